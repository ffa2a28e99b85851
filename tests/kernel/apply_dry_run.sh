#!/bin/bash
# bandshape-apply says what a change will do to traffic before it applies
# it: the classes and filters it adds, changes and deletes, and a warning
# when a filter list is deleted and rebuilt (every client in it meets the
# default class meanwhile), never for a rate change. --dry-run says the
# same and shows the batch (the script of a full apply) and leaves the
# device byte for byte as it was, counters aside, and the state folder as
# it was (none made). Every apply has one time line per phase.
set -u
: "${BIN:?}" "${SRC:?}"
. "$SRC/tests/kernel/lib.sh"
kernel_setup
command -v unshare >/dev/null || kernel_skip "unshare (util-linux) is not installed"
export PATH="$BIN:$PATH" BANDSHAPE_WAIT_DEVICE=0

work=$(mktemp -d)
trap 'rm -rf "$work"; kernel_cleanup' EXIT
fail=0
failed() { echo "FAIL: $*"; fail=1; }
state=$work/state
mkdir -m 0700 "$state"

apply() {  # options... cfg: bandshape-apply, stdout in $work/out, stderr in $work/err
  local cfg
  cfg=${*: -1}
  in_a env BANDSHAPE_STATE_DIR="$state" "$BIN/bandshape-apply" "${@:1:$#-1}" "$DEV" 2048 4096 \
    "$cfg" >"$work/out" 2>"$work/err"
}
# The device's tree with its counters and timers left out.
dump() {
  {
    for what in qdisc class filter; do in_a tc -s -d "$what" show dev "$DEV"; done
    in_a tc -s -d filter show dev "$DEV" ingress
  } | sed -e '/^ *Sent /d' -e '/^ *backlog /d' -e '/^ *lended: /d' -e '/^ *tokens: /d' \
    -e '/^ *rate .*pps/d' -e '/(rule hit /d' -e 's/ direct_packets_stat [0-9]*//'
}
has() {  # label file pattern
  grep -q -- "$3" "$2" || { failed "$1: no '$3' in:"; cat "$work/out" "$work/err"; }
}
lacks() {  # label file pattern
  ! grep -q -- "$3" "$2" || { failed "$1: '$3' in:"; cat "$work/out" "$work/err"; }
}
phases() {  # label: one time line for each phase, in the order they run
  local want=${2:-generate proof apply check} got
  got=$(sed -n 's/^bandshape-apply: \([a-z]*\) took [0-9]*\.[0-9][0-9][0-9] s$/\1/p' "$work/out" | xargs)
  [ "$got" = "$want" ] || { failed "$1: phase times '$got', not '$want'"; cat "$work/out"; }
}

# Client boss dual-stack; its IPv6 entry is the file's only one, so that
# the IPv6 priority goes with it, and the kernel would name the next one
# made otherwise than a fresh apply: the list is rebuilt whole.
good=$work/good.cfg faster=$work/faster.cfg ipv4=$work/ipv4.cfg
sed 's|192.168.1.10/32;|&\n\t\t\t2001:db8::10/128;|' "$SRC/examples/office.cfg" >"$good"
sed "0,/bandwidth 128;/s//bandwidth 160;/" "$good" >"$faster"
cp "$SRC/examples/office.cfg" "$ipv4"

# With no record, a dry run is a full apply's: the whole script, and
# neither the device nor the state folder is touched.
dump >"$work/before"
apply --dry-run "$good" || failed "dry run on a bare device: status $?"
has "dry, bare" "$work/out" "full apply on $DEV: no earlier apply"
has "dry, bare" "$work/out" "the full apply touches $DEV: classes 7 added; filters 6 added$"
has "dry, bare" "$work/out" "dry run, nothing applied: the script of the full apply on $DEV follows"
bandgen --open-default "$DEV" 2048 4096 "$good" >"$work/script" 2>/dev/null
sed '1,/^bandshape-apply: dry run, nothing applied: /d' "$work/out" | cmp -s - "$work/script" ||
  failed "dry, bare: the script shown is not bandgen's"
phases "dry, bare" generate
dump | cmp -s - "$work/before" || failed "dry, bare: the device changed"
[ -z "$(ls -A "$state")" ] || failed "dry, bare: the state folder got $(ls -A "$state")"

apply --batch "$good" || { failed "first apply"; cat "$work/out" "$work/err"; }
has "full" "$work/out" "the full apply touches $DEV: classes 7 added; filters 6 added$"
has "full" "$work/out" "proven in a network namespace: the whole batch"
phases "full"
cp -r "$state" "$work/state.before"
dump >"$work/before"

# case | options | file | what it touches | the update's lines | warned
while IFS='|' read -r name options cfg touches lines warned; do
  [ -n "$name" ] || continue
  cfg=$(eval echo "$cfg")
  # shellcheck disable=SC2086
  apply --dry-run $options "$cfg" || failed "$name: dry run: status $?"
  has "$name, dry" "$work/out" "the update touches $DEV: $touches"
  has "$name, dry" "$work/out" "dry run, nothing applied: the update of $DEV follows ($lines tc commands)"
  [ "$(sed '1,/^bandshape-apply: dry run, nothing applied: /d' "$work/out" | wc -l)" -eq "$lines" ] ||
    failed "$name, dry: not the $lines lines of the update"
  lacks "$name, dry" "$work/out" "proven in\|updating $DEV\|applied the"
  phases "$name, dry" generate
  dump | cmp -s - "$work/before" ||
    { failed "$name, dry: the device changed"; dump | diff "$work/before" - | head; }
  diff -r "$state" "$work/state.before" >/dev/null || failed "$name, dry: the state folder changed"
  rebuilt="warning: the update deletes and rebuilds 1 filter lists or tables of $DEV: while it runs"
  if [ "$warned" = yes ]; then has "$name, dry" "$work/err" "$rebuilt"
  else lacks "$name, dry" "$work/err" "warning: the update deletes"; fi
  # The apply itself says the same, and then applies it.
  # shellcheck disable=SC2086
  apply $options "$cfg" || { failed "$name: apply"; cat "$work/out" "$work/err"; }
  has "$name" "$work/out" "the update touches $DEV: $touches"
  has "$name" "$work/out" "proven in a network namespace: the update on a tree of what it touches"
  has "$name" "$work/out" "updating $DEV from the tree it holds: $lines tc commands"
  has "$name" "$work/out" "$DEV shaped from "
  phases "$name"
  if [ "$warned" = yes ]; then has "$name" "$work/err" "$rebuilt"
  else lacks "$name" "$work/err" "warning: the update deletes"; fi
  apply --batch "$good" || failed "$name: back"
  dump >"$work/before"
  cp -r "$state/." "$work/state.before"
  echo "ok: $name"
done <<'CASES'
a rate|--batch|$faster|classes 0 added, 1 changed, 0 deleted; leaf queues 0 changed; filters 0 added, 0 changed, 0 deleted|1|no
the IPv6 entry gone|--batch|$ipv4|classes 0 added, 0 changed, 0 deleted; leaf queues 0 changed; filters 5 added, 0 changed, 6 deleted; tables 0 added, 0 deleted; rebuilt 1|6|yes
a rate, script form||$faster|classes 0 added, 1 changed, 0 deleted|1|no
CASES
exit "$fail"
