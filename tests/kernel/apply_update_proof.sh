#!/bin/bash
# The proof of a small update on a large tree: 2,001 clients in the hashed
# layout, and a change of one client is proven on a tree of what it
# touches (its classes' ids and parents, the hash tables its filters stand
# in, an empty table for each priority), not on the file's every table
# and class, and says so; the proof tree stays a few lines whatever the
# file's size. Such a proof still refuses what tc or the kernel refuses
# (an impossible address, a leaf queue the kernel lacks) and applies
# nothing, the device left byte for byte as it was.
set -u
: "${BIN:?}" "${SRC:?}"
. "$SRC/tests/kernel/lib.sh"
kernel_setup
command -v unshare >/dev/null || kernel_skip "unshare (util-linux) is not installed"
unshare --net true 2>/dev/null || kernel_skip "cannot create network namespaces with unshare"
export PATH="$BIN:$PATH" BANDSHAPE_WAIT_DEVICE=0

work=$(mktemp -d)
trap 'rm -rf "$work"; kernel_cleanup' EXIT
fail=0
failed() { echo "FAIL: $*"; fail=1; }
mkdir -m 0700 "$work/state"

apply() {  # options... cfg
  local cfg
  cfg=${*: -1}
  in_a env BANDSHAPE_STATE_DIR="$work/state" "$BIN/bandshape-apply" --batch --hashed \
    "${@:1:$#-1}" "$DEV" 1000000 1000000 "$cfg" >"$work/out" 2>"$work/err"
}
tree() {
  for what in qdisc class filter; do in_a tc "$what" show dev "$DEV"; done |
    sed 's/ direct_packets_stat [0-9]*//'
}
has() {  # label pattern
  grep -q -- "$2" "$work/out" "$work/err" || { failed "$1: no '$2' in:"; cat "$work/out" "$work/err"; }
}

# Four classes of 500 clients, one address each, and a class of one at the
# end, whose client the edits change.
cfg=$work/base.cfg
awk 'BEGIN {
  print "class default { bandwidth 1024; };"
  for (k = 0; k < 4; ++k) {
    printf "class plan%d {\n\tbandwidth 240000;\n\tlimit 1000000;\n\tburst 64;\n\tpriority 1;\n", k
    for (c = 0; c < 500; ++c) {
      printf "\tclient c%d_%d {\n\t\tbandwidth 400; limit 2000; burst 16; priority 1;\n", k, c
      printf "\t\tdst {\n\t\t\t10.%d.%d.%d/32;\n\t\t};\n\t};\n", 16 + k, int(c / 200), c % 200 + 1
    }
    print "};"
  }
  printf "class tail {\n\tbandwidth 1000;\n\tlimit 2000;\n\tburst 16;\n\tpriority 2;\n"
  printf "\tclient last {\n\t\tbandwidth 500; limit 2000; burst 16; priority 2;\n"
  printf "\t\tdst {\n\t\t\t10.99.0.1/32;\n\t\t};\n\t};\n};\n"
}' >"$cfg"
apply "$cfg" || { echo "FAIL: the first apply"; cat "$work/out" "$work/err"; exit 1; }
grep -q "^bandshape-apply: $DEV shaped from .*: 2008 classes, 2001 filters" "$work/out" ||
  { echo "FAIL: the first apply:"; cat "$work/out"; exit 1; }
full_lines=$(bandgen --batch --hashed "$DEV" 1000000 1000000 "$cfg" 2>/dev/null | wc -l)

# case | the edit (sed on the file) | what the update touches | --force
# (An address the layout cannot hash leaves its table empty, and how much
# of the list goes with it is the layout's business.)
while IFS='|' read -r name edit touches force; do
  [ -n "$name" ] || continue
  sed "$edit" "$cfg" >"$work/edited.cfg"
  cmp -s "$cfg" "$work/edited.cfg" && { failed "$name: the edit changes nothing"; continue; }
  tree >"$work/before"
  # shellcheck disable=SC2086
  apply $force "$work/edited.cfg"
  status=$?
  has "$name" "the update touches $DEV: .*$touches"
  case $name in
    refused*)
      [ "$status" -eq 1 ] || failed "$name: status $status, not 1"
      has "$name" "tc refuses line [0-9]* of the update for $DEV: "
      has "$name" "it is client last of class tail, line "
      has "$name" "nothing applied to $DEV"
      tree | cmp -s - "$work/before" || failed "$name: the device changed"
      ;;
    *)
      [ "$status" -eq 0 ] || failed "$name: status $status"
      lines=$(sed -n "s/^bandshape-apply: proven in a network namespace: the update on a tree of what it touches, \([0-9]*\) lines$/\1/p" "$work/out")
      if [ -z "$lines" ]; then
        failed "$name: not proven on a tree of what it touches:"
        cat "$work/out"
      elif [ "$((lines * 100))" -gt "$full_lines" ]; then
        failed "$name: the proof tree has $lines lines, the file's batch $full_lines"
      fi
      has "$name" "$DEV shaped from "
      apply "$cfg" || failed "$name: back"
      ;;
  esac
  echo "ok: $name"
done <<CASES
a rate|/client last/,/};/s/bandwidth 500;/bandwidth 600;/|classes 0 added, 1 changed, 0 deleted; leaf queues 0 changed; filters 0 added, 0 changed, 0 deleted|
an address|s#10.99.0.1/32#10.99.7.9/32#|classes 0 added, 0 changed, 0 deleted; leaf queues 0 changed; filters 2 added, 0 changed, 2 deleted|
refused, an address tc refuses|s#10.99.0.1/32#10.99.0.300/32#|classes 0 added, 0 changed, 0 deleted; leaf queues 0 changed; filters |--force
refused, a leaf queue the kernel lacks|/^class tail/,/priority 2;/s/priority 2;/priority 2;\tque nosuchq;/|leaf queues 1 changed|--force
CASES
exit "$fail"
