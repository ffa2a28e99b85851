#!/usr/bin/env bash
# One apply per device at a time. Two applies of different files started
# together on one device, round after round in the script and the batch
# form: the second waits for the first (saying so once), then updates from
# what the first recorded, and the device ends with the second file's tree
# alone, classes and filters as a fresh apply of that file makes them.
# While another holds the device's lock, --no-wait fails at once with the
# tree as it was, and --stop waits like an apply.
set -u
# shellcheck source=../kernel/lib.sh
source "$SRC/tests/kernel/lib.sh"
kernel_setup
command -v flock >/dev/null || kernel_skip "flock (util-linux) is not installed"
command -v python3 >/dev/null || kernel_skip "python3 is not installed"

fails=0
ok() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
check() {
  local what=$1; shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}

work=$(mktemp -d)
holder=
cleanup() {
  [ -n "$holder" ] && kill "$holder" 2>/dev/null && wait "$holder" 2>/dev/null
  rm -rf "$work"
  kernel_cleanup
}
trap cleanup EXIT
state=$work/state
mkdir -m 0700 "$state"

# A class of COUNT clients, one address each under 10.OCTET.0.0/16: two
# files different in classes and filters.
clients_cfg() {  # count octet
  echo 'class default { bandwidth 64; };'
  echo "class lab$2 { bandwidth 2048; limit 4096; burst 16; priority 2;"
  for ((i = 1; i <= $1; i++)); do
    echo "  client c$2x$i { bandwidth 8; limit 64; burst 2; priority 2;"
    echo "    dst { 10.$2.$((i / 250)).$((i % 250 + 1))/32; }; };"
  done
  echo '};'
}
clients_cfg 40 21 >"$work/a.cfg"
clients_cfg 30 22 >"$work/b.cfg"

run() {  # name state-dir options...: the helper in $NS_A, output in $work/name.*
  local name=$1 dir=$2
  shift 2
  in_a env PATH="$BIN:$PATH" BANDSHAPE_WAIT_DEVICE="${wait_device:-0}" BANDSHAPE_STATE_DIR="$dir" \
    "$BIN/bandshape-apply" "$@" >"$work/$name.out" 2>"$work/$name.err"
}
tree() {
  in_a tc class show dev "$DEV" | sed 's/ leaf [0-9a-f]*://'
  in_a tc filter show dev "$DEV"
}
bare() { in_a tc qdisc del dev "$DEV" root 2>/dev/null; }
# What a fresh apply of each file leaves, with a record of its own.
for f in a b; do
  bare
  run fresh "$(mktemp -d -p "$work")" --batch "$DEV" 4096 8192 "$work/$f.cfg" ||
    { cat "$work/fresh.err"; fail "a fresh apply of $f.cfg"; exit 1; }
  tree >"$work/$f.tree"
done
differ() { ! cmp -s "$1" "$2"; }
check "the two files make different classes and filters" differ "$work/a.tree" "$work/b.tree"

waits() { grep -c "^bandshape-apply: waiting for another apply of $DEV to end$" "$work/$1.out" 2>/dev/null; }
for round in 1 2 3 4 5 6; do
  opt=; ((round % 2)) && opt=--batch
  first=a second=b
  ((round > 3)) && first=b second=a
  # Without a record the first run is a full apply in its form. It takes
  # the lock and then waits for the device, which is away under another
  # name until the second run waits for the lock too: the two overlap
  # however fast the machine.
  rm -f "$state/$DEV/applied"
  in_a ip link set "$DEV" down
  in_a ip link set "$DEV" name bsaway0
  wait_device=30 run first "$state" $opt "$DEV" 4096 8192 "$work/$first.cfg" &
  one=$!
  for ((i = 0; i < 600; i++)); do
    # Read from /proc/locks by the file's inode: a probe with flock would
    # hold the lock for a moment itself, and the first run could meet it
    # there (the holder, flock(1), has ended, so lslocks names no path).
    ino=$(stat -c %i "$state/$DEV/lock" 2>/dev/null) && grep -q ":$ino " /proc/locks && break
    sleep 0.05
  done
  run second "$state" $opt "$DEV" 4096 8192 "$work/$second.cfg" &
  two=$!
  for ((i = 0; i < 600; i++)); do [ "$(waits second)" = 0 ] || break; sleep 0.05; done
  in_a ip link set bsaway0 name "$DEV"
  in_a ip link set "$DEV" up
  wait "$one"; s1=$?
  wait "$two"; s2=$?
  what="round $round (${opt:-script}, $first.cfg then $second.cfg)"
  check "$what: both succeed (status $s1 and $s2)" [ "$s1$s2" = 00 ]
  [ "$s1$s2" = 00 ] || cat "$work/first.err" "$work/second.err"
  check "$what: the second waited, once" [ "$(waits second)" = 1 ]
  check "$what: the first did not" [ "$(waits first)" = 0 ]
  check "$what: the second updates from what the first recorded" \
    grep -q "^bandshape-apply: updating $DEV from the tree it holds" "$work/second.out"
  # By the class ids and filter places the helper keeps, which carry over
  # from the first run's file: bandgen --diff judges class for class and
  # filter for filter.
  check "$what: $DEV holds $second.cfg's classes and filters, as a fresh apply with its ids does" \
    in_a "$BIN/bandgen" --ids "$state/$DEV/ids" --diff "$DEV" 4096 8192 "$work/$second.cfg"
done

# Another holds the lock: --no-wait fails at once and touches nothing;
# --stop waits for it like an apply.
python3 - "$state/$DEV/lock" >"$work/held" <<'PY' &
import fcntl, sys, time
lock = open(sys.argv[1], "a")
fcntl.flock(lock, fcntl.LOCK_EX)
print("held", flush=True)
time.sleep(120)
PY
holder=$!
for ((i = 0; i < 200; i++)); do [ -s "$work/held" ] && break; sleep 0.05; done
before=$(tree)
for args in "--no-wait $DEV 4096 8192 $work/a.cfg" "--batch --no-wait $DEV 4096 8192 $work/a.cfg" \
  "--no-wait --stop $DEV"; do
  # shellcheck disable=SC2086
  SECONDS=0 && run nowait "$state" $args
  status=$? took=$SECONDS
  check "$args while another holds the lock: status 1 at once ($status, ${took}s)" \
    [ "$status:$((took < 5))" = 1:1 ]
  check "saying another apply runs" grep -q "^bandshape-apply: another apply of $DEV is running" "$work/nowait.err"
  check "and the tree is as it was" [ "$(tree)" = "$before" ]
done
run stop "$state" --stop "$DEV" &
stop=$!
for ((i = 0; i < 100; i++)); do [ "$(waits stop)" = 1 ] && break; sleep 0.05; done
check "--stop waits for the lock (saying so)" [ "$(waits stop)" = 1 ]
check "and leaves the tree meanwhile" [ "$(tree)" = "$before" ]
kill "$holder" && wait "$holder" 2>/dev/null
holder=
wait "$stop"
status=$?
check "once the lock is free it ends (status $status)" [ "$status" -eq 0 ]
check "having removed the shaping" [ -z "$(in_a tc qdisc show dev "$DEV" | grep '^qdisc htb')" ]

if [ "$fails" -ne 0 ]; then echo "$fails failed"; exit 1; fi
echo "all passed"
