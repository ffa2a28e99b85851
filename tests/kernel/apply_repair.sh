#!/bin/bash
# The kernel's tree is the truth: after an apply, each change by hand (a
# class's rate, a leaf queue swapped, a filter moved to another class, a
# filter added, a client's class removed, an old record restored in the
# state folder) is named by bandgen --diff, and the next bandshape-apply
# names it, repairs it from the tree the device holds and ends with the
# device equal to a fresh apply in the other namespace, tc's words for it.
set -u
: "${BIN:?}" "${SRC:?}"
. "$SRC/tests/kernel/lib.sh"
kernel_setup
export PATH="$BIN:$PATH" BANDSHAPE_WAIT_DEVICE=0

work=$(mktemp -d)
trap 'rm -rf "$work"; kernel_cleanup' EXIT
good=$work/good.cfg faster=$work/faster.cfg
cp "$SRC/examples/office.cfg" "$good"
sed 's/bandwidth 128;/bandwidth 160;/' "$good" >"$faster"
mkdir -m 0700 "$work/state" "$work/fresh"
fail=0
failed() { echo "FAIL: $*"; fail=1; }

apply() {  # ns device cfg [state]: bandshape-apply --batch, output in $work/out
  ip netns exec "$1" env BANDSHAPE_STATE_DIR="${4:-$work/state}" \
    "$BIN/bandshape-apply" --batch "$2" 2048 4096 "$3" >"$work/out" 2>&1
}
shown() {  # ns device: what tc shows of the device's tree
  for what in qdisc class; do ip netns exec "$1" tc "$what" show dev "$2" | sed 's/ refcnt [0-9]*//'; done
  ip netns exec "$1" tc filter show dev "$2" parent 1:
}
fresh() {  # cfg: a fresh apply on the other namespace's device
  rm -rf "$work/fresh/$PEER"
  apply "$NS_B" "$PEER" "$1" "$work/fresh" || { failed "fresh apply of $1"; cat "$work/out"; }
  shown "$NS_B" "$PEER" | sort >"$work/fresh.tree"
}
diff_of() { in_a "$BIN/bandgen" --diff "$DEV" 2048 4096 "$1" 2>/dev/null; }

fresh "$good"
# case | the change by hand | what --diff names
while IFS='|' read -r name change named; do
  [ -n "$name" ] || continue
  apply "$NS_A" "$DEV" "$good" || { failed "$name: apply"; cat "$work/out"; continue; }
  diff_of "$good" >"$work/d" || failed "$name: differs before the change: $(head -n 3 "$work/d")"
  cfg=$good
  eval "$change"
  diff_of "$cfg" >"$work/d"
  status=$?
  [ "$status" -eq 1 ] || failed "$name: bandgen --diff gave $status, not 1"
  grep -q -- "$named" "$work/d" || failed "$name: --diff does not name '$named': $(cat "$work/d")"
  apply "$NS_A" "$DEV" "$cfg" || { failed "$name: the repairing apply failed"; cat "$work/out"; }
  grep -q "^bandshape-apply: updating $DEV from the tree it holds" "$work/out" ||
    failed "$name: not repaired from the tree: $(cat "$work/out")"
  grep -q -- "^bandshape-apply: differs: .*$named" "$work/out" ||
    failed "$name: the apply does not name '$named'"
  grep -q "^bandshape-apply: $DEV shaped from " "$work/out" || failed "$name: not shaped"
  diff_of "$cfg" >"$work/d" || failed "$name: differs after the repair: $(cat "$work/d")"
  [ "$cfg" = "$good" ] || fresh "$cfg"
  shown "$NS_A" "$DEV" | sort | cmp -s - "$work/fresh.tree" ||
    { failed "$name: the device is not as a fresh apply leaves it"; shown "$NS_A" "$DEV" | sort | diff - "$work/fresh.tree"; }
  [ "$cfg" = "$good" ] || fresh "$good"
  echo "ok: $name"
done <<'CASES'
class rate|in_a tc class change dev "$DEV" parent 1:0x20 classid 1:0x21 htb rate 40kbps ceil 32kbps burst 2k prio 1 quantum 1536|class 1:0x21: rate 40kbps in the kernel, 16kbps in the file
leaf swapped|in_a tc qdisc del dev "$DEV" parent 1:0x21 handle 0x21: && in_a tc qdisc add dev "$DEV" parent 1:0x21 handle 0x21: bfifo limit 3000|qdisc 0x21: .* in the file, bfifo limit 3000 in the kernel
filter replaced|in_a tc filter replace dev "$DEV" parent 1: protocol ip prio 1 handle 800::800 u32 match ip dst 192.168.1.10/32 flowid 1:0x24|filter prio 1 handle 800::800: flowid 1:0x24 in the kernel, 1:0x21 in the file
filter added|in_a tc filter add dev "$DEV" parent 1: protocol ip prio 1 u32 match ip dst 10.9.9.9/32 flowid 1:0x10|filter prio 1 handle 800::805: not in the file
class removed|in_a tc filter del dev "$DEV" parent 1: protocol ip prio 1 handle 800::804 u32 && in_a tc qdisc del dev "$DEV" parent 1:0x24 handle 0x24: && in_a tc class del dev "$DEV" classid 1:0x24|class 1:0x24: missing
old record|cp -r "$work/state/$DEV" "$work/old" && apply "$NS_A" "$DEV" "$faster" && rm -rf "$work/state/$DEV" && cp -r "$work/old" "$work/state/$DEV" && rm -rf "$work/old"|class 1:0x21: rate 20kbps in the kernel, 16kbps in the file
CASES
exit "$fail"
