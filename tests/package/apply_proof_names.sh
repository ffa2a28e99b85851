#!/usr/bin/env bash
# The proof is never skipped for a device name its new namespace already
# has: lo (and the fallback tunnel devices, gre0, sit0 ..., where their
# modules are loaded) is renamed out of the way there. On the loopback
# device lo and on a veth device named lo, a refused line leaves the
# device as it was (bare, and shaped) with status 1, and a good file goes
# on proven, without a warning. Where no namespace can be made at all
# (no CAP_SYS_ADMIN), the warning says that, not that a proof failed.
set -u
# shellcheck source=../kernel/lib.sh
source "$SRC/tests/kernel/lib.sh"
kernel_setup
command -v unshare >/dev/null || kernel_skip "unshare (util-linux) is not installed"

fails=0
ok() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
check() {
  local what=$1; shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"; kernel_cleanup' EXIT
good=$work/good.cfg bad=$work/bad.cfg
cp "$SRC/examples/office.cfg" "$good"
sed 's|192.168.1.10/32|192.168.1.300/32|' "$good" >"$bad"

run() {  # device cfg [setpriv options]: --force, as CHECK would refuse the bad file first
  local dev=$1 file=$2 pre=()
  shift 2
  [ $# -eq 0 ] || pre=(setpriv "$@")
  in_a "${pre[@]}" env PATH="$BIN:$PATH" BANDSHAPE_WAIT_DEVICE=0 BANDSHAPE_STATE_DIR="$work/state" \
    "$BIN/bandshape-apply" --force --batch "$dev" 2048 4096 "$file" >"$work/out" 2>"$work/err"
  status=$?
}
lacks() { ! grep -q "$1" "$2"; }
tree() { in_a tc qdisc show dev lo; in_a tc class show dev lo; in_a tc filter show dev lo; }
mkdir -m 0700 "$work/state"

for kind in loopback veth; do
  if [ "$kind" = veth ]; then
    in_a tc qdisc del dev lo root 2>/dev/null
    in_a ip link set lo down
    in_a ip link set lo name loopback0
    in_a ip link set "$DEV" down
    in_a ip link set "$DEV" name lo
    in_a ip link set lo up
  fi
  rm -rf "$work/state/lo"
  for shaped in bare shaped; do
    what="$kind lo, $shaped"
    tree >"$work/before"
    run lo "$bad"
    check "$what: a refused line fails (status $status)" [ "$status" -eq 1 ]
    check "$what: named by the proof" \
      grep -Eq '^bandshape-apply: tc refuses line [0-9]+ of the (batch|update) for lo: .*192.168.1.300/32' "$work/err"
    check "$what: proven in a namespace" \
      grep -q "^bandshape-apply: nothing applied to lo (proven in a network namespace on a .* device)$" "$work/err"
    check "$what: and not skipped" lacks 'unproven\|warning' "$work/err"
    check "$what: lo is as it was" cmp -s "$work/before" <(tree)
    [ "$shaped" = shaped ] && break
    run lo "$good"
    check "$what: the good file goes on (status $status)" [ "$status" -eq 0 ]
    check "$what: proven, without a warning" [ ! -s "$work/err" ]
  done
done

# No CAP_SYS_ADMIN: no namespace at all, and the warning says so (lo is
# shaped with the good file by now: a rate changed is an update, and one
# without a line would have nothing to prove).
if command -v setpriv >/dev/null; then
  sed '0,/bandwidth 128;/s//bandwidth 160;/' "$good" >"$work/faster.cfg"
  run lo "$work/faster.cfg" --no-new-privs --bounding-set -all,+net_admin --inh-caps -all
  check "without a namespace the apply goes on (status $status)" [ "$status" -eq 0 ]
  check "with the warning that none can be made" \
    grep -q '^bandshape-apply: warning: cannot create a network namespace for the proof (.*): the update goes to lo unproven$' "$work/err"
else
  echo "not checked: an apply without CAP_SYS_ADMIN (setpriv is missing)"
fi

if [ "$fails" -ne 0 ]; then echo "$fails failed"; exit 1; fi
echo "all passed"
