#!/usr/bin/env bash
# bandshape-apply while a deploy rewrites its configuration: a writer in
# the background swaps the file between two valid configurations, old and
# new, by unlink and create and by truncate and write (each leaves moments
# with no file or an empty one). After each of 150 applies, one in five as
# a script and the others as a batch, the device holds exactly the old
# tree or the new one, never a torn one; an apply that fails leaves the
# tree it found. The file is read before the form matters, so most tries
# take the batch form, which needs one tc instead of one per command.
set -u
# shellcheck source=../kernel/lib.sh
source "$SRC/tests/kernel/lib.sh"
kernel_setup

fails=0
ok() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

work=$(mktemp -d)
writer=
cleanup() {
  [ -n "$writer" ] && kill "$writer" 2>/dev/null && wait "$writer" 2>/dev/null
  rm -rf "$work"
  kernel_cleanup
}
trap cleanup EXIT

old_cfg=$(cat "$SRC/examples/office.cfg")
# The new configuration changes a rate and adds a class with a client, so
# that a tree from either is told apart from the other and from a torn one.
new_cfg="$(sed 's/bandwidth 96;/bandwidth 104;/' "$SRC/examples/office.cfg")
class lab {
    bandwidth 64; limit 256; burst 4; priority 3;
    client bench { bandwidth 32; limit 64; burst 2; priority 3; dst { 192.168.9.0/24; }; };
};"
live=$work/live.cfg

apply() {  # form...; sets status
  in_a env PATH="$BIN:$PATH" BANDSHAPE_WAIT_DEVICE=0 BANDSHAPE_STATE_DIR="$work/state" \
    "$BIN/bandshape-apply" "$@" \
    "$DEV" 2048 4096 "$live" >"$work/out" 2>"$work/err"
  status=$?
}
# The device's shaping without statistics and without the counters that
# traffic moves, read with one tc.
tree() {
  printf '%s\n' "qdisc show dev $DEV" "class show dev $DEV" "filter show dev $DEV parent 1:" \
    "filter show dev $DEV parent ffff:" | in_a tc -batch - |
    sed 's/ direct_packets_stat [0-9]*//; s/ leaf [0-9a-f]*://'
}

# With the class ids and filter places the helper keeps, a tree returned
# to the old file need not name its filters as the first apply did: the
# device is judged by bandgen --diff against each file, by those ids.
printf '%s\n' "$old_cfg" >"$work/old.cfg"
printf '%s\n' "$new_cfg" >"$work/new.cfg"
holds() {  # cfg: the device equals that file's tree by the kept ids
  in_a "$BIN/bandgen" --ids "$work/state/$DEV/ids" --diff "$DEV" 2048 4096 "$1" >/dev/null 2>&1
}
printf '%s\n' "$old_cfg" >"$live"
apply --batch
[ "$status" -eq 0 ] || { cat "$work/err"; fail "the old configuration applies"; exit 1; }
old_tree=$(tree)
printf '%s\n' "$new_cfg" >"$live"
apply --batch
[ "$status" -eq 0 ] || { cat "$work/err"; fail "the new configuration applies"; exit 1; }
new_tree=$(tree)
if [ "$old_tree" != "$new_tree" ]; then ok "the two configurations make two different trees"
else fail "the two configurations make the same tree"; exit 1; fi

# The writer: a file that is missing or empty for a moment, then whole,
# a moment later again. Each content is one write, as a deploy's copy of a
# small file is. One process without forks, and a pause after each whole
# file, so that it races the helper without loading the machine.
python3 - "$live" "$old_cfg" "$new_cfg" <<'PY' &
import os, sys, time
live, contents = sys.argv[1], [c.encode() + b"\n" for c in sys.argv[2:]]
while True:
    for content in contents:
        os.unlink(live)                                  # unlink and create
        fd = os.open(live, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        os.write(fd, content)
        os.close(fd)
        time.sleep(0.0005)
        fd = os.open(live, os.O_WRONLY | os.O_TRUNC)     # truncate and write
        os.write(fd, content)
        os.close(fd)
        time.sleep(0.0005)
PY
writer=$!

tries=150 old=0 new=0 refused=0 torn=0
before=$new_tree
for ((i = 1; i <= tries; i++)); do
  if ((i % 5)); then apply --batch; else apply; fi
  now=$(tree)
  if [ "$status" -ne 0 ]; then
    refused=$((refused + 1))
    if [ "$now" != "$before" ]; then
      torn=$((torn + 1))
      fail "try $i: the apply failed (status $status) and changed the tree: $(head -n 3 "$work/err")"
    fi
  elif holds "$work/old.cfg"; then old=$((old + 1))
  elif holds "$work/new.cfg"; then new=$((new + 1))
  else
    torn=$((torn + 1))
    fail "try $i: status 0 and a tree that is neither: $(echo "$now" | head -n 4 | tr '\n' ' ')"
  fi
  before=$now
done
echo "   $tries tries: $old old trees, $new new trees, $refused refused (file missing or empty), $torn torn"
if [ "$torn" -eq 0 ]; then ok "every apply left the old tree or the new one"; fi

if [ "$fails" -ne 0 ]; then echo "$fails failed"; exit 1; fi
echo "all passed"
