#!/bin/bash
# The check after an update starts from the tree its repair read and reads
# again only what the update's lines touched (bandgen --tree, --touched).
# For edits of every kind in both layouts, with the IFB: a line of the
# update left out is named, as the whole comparison names it; with every
# line run, both find the device equal to the file. A hand change to a
# part no line touched is past its sight, by design, and the whole
# comparison still names it.
set -u
: "${BIN:?}" "${SRC:?}"
. "$SRC/tests/kernel/lib.sh"
kernel_setup
command -v /usr/bin/python3 >/dev/null || kernel_skip "python3 is not installed"

work=$(mktemp -d)
trap 'rm -rf "$work"; kernel_cleanup' EXIT
fail=0
failed() { echo "FAIL: $*"; fail=1; }
gen() { /usr/bin/python3 "$SRC/bench/gen_config.py" "$@"; }
# A file of 300 clients, and four edits of it: a client added in front, a
# client removed from the middle, one moved to the next class, a rate.
gen --clients 300 --classes 6 --entries 2 --marks 0 >"$work/base.cfg"
/usr/bin/python3 "$SRC/bench/update_edit.py" "$work/base.cfg" "$work/e"
mv "$work/e-inserted.cfg" "$work/inserted.cfg" && mv "$work/e-rate.cfg" "$work/rate.cfg"
/usr/bin/python3 - "$work" <<'PY'
import re, sys
work = sys.argv[1]
text = open(work + "/base.cfg").read()
starts = [m.start() for m in re.finditer(r"\n\tclient ", text)]
a = starts[len(starts) // 2]
b = text.index("\n\t};", a) + len("\n\t};")
rest = text[:a] + text[b:]
open(work + "/removed.cfg", "w").write(rest)
at = rest.index("\n\tclient ", rest.index("\nclass ", a))
open(work + "/moved.cfg", "w").write(rest[:at] + text[a:b] + rest[at:])
PY

for layout in "" --hashed; do
  in_a tc qdisc del dev "$DEV" root 2>/dev/null
  in_a ip link del "ifb-$DEV" 2>/dev/null
  rm -f "$work/ids"
  in_a ip link add "ifb-$DEV" type ifb && in_a ip link set "ifb-$DEV" alias bandshape up
  in_a "$BIN/bandgen" --ids "$work/ids" --batch $layout --upload-ifb "$DEV" 100000 100000 "$work/base.cfg" \
    >"$work/base.batch" 2>/dev/null
  in_a tc -force -batch "$work/base.batch" 2>/dev/null
  now=$work/base.cfg
  for edit in inserted removed moved rate base; do
    cfg=$work/$edit.cfg
    name="${layout:-default} $edit"
    opts="$layout --upload-ifb $DEV 100000 100000 $cfg"
    # shellcheck disable=SC2086
    in_a "$BIN/bandgen" --ids "$work/ids" --repair --tree "$work/tree" $opts >"$work/update" 2>/dev/null ||
      { failed "$name: no repair"; continue; }
    [ -s "$work/update" ] || failed "$name: an empty update"
    # The update without its last line: named through the kept tree.
    head -n -1 "$work/update" >"$work/part"
    in_a tc -force -batch "$work/part" 2>/dev/null
    # shellcheck disable=SC2086
    in_a "$BIN/bandgen" --ids "$work/ids" --diff --tree "$work/tree" --touched "$work/update" $opts \
      >"$work/touched.out" 2>/dev/null
    status=$?
    # shellcheck disable=SC2086
    in_a "$BIN/bandgen" --ids "$work/ids" --diff $opts >"$work/whole.out" 2>/dev/null
    [ "$status" -eq 1 ] || failed "$name: a line left out, the touched check gave $status"
    cmp -s "$work/touched.out" "$work/whole.out" ||
      failed "$name: the touched check names $(cat "$work/touched.out"), the whole one $(cat "$work/whole.out")"
    tail -n 1 "$work/update" >"$work/last"
    in_a tc -force -batch "$work/last" 2>/dev/null
    # shellcheck disable=SC2086
    in_a "$BIN/bandgen" --ids "$work/ids" --diff --tree "$work/tree" --touched "$work/update" $opts \
      >"$work/touched.out" 2>/dev/null || failed "$name: touched check: $(head -n 3 "$work/touched.out")"
    # shellcheck disable=SC2086
    in_a "$BIN/bandgen" --ids "$work/ids" --diff $opts >"$work/whole.out" 2>/dev/null ||
      failed "$name: whole check: $(head -n 3 "$work/whole.out")"
    now=$cfg
  done
  # A hand change where the update touched nothing.
  in_a "$BIN/bandgen" --ids "$work/ids" --repair --tree "$work/tree" $layout --upload-ifb "$DEV" 100000 100000 \
    "$now" >"$work/update" 2>/dev/null
  class=$(in_a tc class show dev "$DEV" | sed -n 's/^class htb \(1:[0-9a-f]*\) parent 1:[0-9a-f]* .*/\1/p' | tail -n 1)
  in_a tc class change dev "$DEV" classid "$class" htb rate 9kbit
  in_a "$BIN/bandgen" --ids "$work/ids" --diff --tree "$work/tree" --touched "$work/update" $layout --upload-ifb \
    "$DEV" 100000 100000 "$now" >/dev/null 2>&1 || failed "${layout:-default}: the kept tree saw a part no line touched"
  in_a "$BIN/bandgen" --ids "$work/ids" --diff $layout --upload-ifb "$DEV" 100000 100000 "$now" 2>/dev/null |
    grep -q "class 1:0x${class#1:}:" || failed "${layout:-default}: the whole check does not name class $class"
done
[ "$fail" -eq 0 ] && echo "all passed"
exit "$fail"
