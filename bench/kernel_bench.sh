# The kernel half of `make bench`, run by run_bench.py: applies generated
# shaping to a veth device in a namespace of its own, and times the monitor's
# poll against tc on the classes that makes. Prints "RESULT key value" lines
# for the table and leaves its logs in $WORK.
#   BIN=... SRC=... WORK=... APPLY_CFG=... POLL_CFG=... bash kernel_bench.sh
set -u
. "$SRC/tests/kernel/lib.sh"
kernel_setup

# The root class has room for every configured rate, so no class is refused
# for exceeding its parent.
ROOT_RATE=10000000

result() { echo "RESULT $*"; }

# Seconds taken by the command, to the microsecond.
timed() {
  local t0=$EPOCHREALTIME
  "$@"
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }'
}

clear_device() {
  in_a tc qdisc del dev "$DEV" root 2>/dev/null
  in_a tc qdisc del dev "$DEV" ingress 2>/dev/null
  return 0
}

count_classes() { in_a tc class show dev "$DEV" | wc -l; }

# The same shaping as one tc batch: bandgen's own batch form where it has
# one, otherwise the script's tc commands with its variables put in.
make_batch() {  # cfg out
  if "$BIN/bandgen" --batch "$DEV" "$ROOT_RATE" "$ROOT_RATE" "$1" >"$2" 2>/dev/null &&
    ! head -1 "$2" | grep -q '^Usage'; then
    echo bandgen
    return
  fi
  "$BIN/bandgen" "$DEV" "$ROOT_RATE" "$ROOT_RATE" "$1" | sed -n \
    -e 's/;  >\/dev\/null 2>&1$//' -e 's/ *>\/dev\/null 2>&1$//' \
    -e 's/\${U32u}/filter add dev $DEV protocol ip parent ffff: prio 1 u32/' \
    -e 's/\${U32}/filter add dev $DEV protocol ip parent 1:0 prio 1 u32/' \
    -e "s/\\\$DEV/$DEV/g" -e 's/^ *\$TC //p' >"$2"
  echo converted
}

# Only what builds the classes: the root qdisc and the class adds. The
# kernel's cost of adding classes grows with the classes already there, and
# this batch shows that share alone.
class_batch() { grep -E '^(qdisc add dev [^ ]+ root |class add )' "$1" >"$2"; }

apply_batch() { in_a tc -force -batch "$1" >"$WORK/$2.log" 2>&1; }
apply_script() { in_a sh "$1" >"$WORK/$2.log" 2>&1; }

# Applying the same clients three ways, one after the other on a clean device.
"$BIN/bandgen" "$DEV" "$ROOT_RATE" "$ROOT_RATE" "$APPLY_CFG" >"$WORK/apply.sh"
result batch_source "$(make_batch "$APPLY_CFG" "$WORK/apply.batch")"
class_batch "$WORK/apply.batch" "$WORK/apply-classes.batch"
clear_device
result apply_classes_s "$(timed apply_batch "$WORK/apply-classes.batch" apply-classes)"
result apply_classes_n "$(count_classes)"
clear_device
result apply_batch_s "$(timed apply_batch "$WORK/apply.batch" apply-batch)"
result apply_batch_n "$(count_classes)"
result apply_batch_errors "$(grep -c -i -E "error|rtnetlink" "$WORK/apply-batch.log")"
clear_device
result apply_script_s "$(timed apply_script "$WORK/apply.sh" apply-script)"
result apply_script_n "$(count_classes)"
result apply_script_errors "$(grep -c -i -E "error|rtnetlink" "$WORK/apply-script.log")"
clear_device

# The monitor's poll needs the classes only; filters and leaf queues would
# add minutes of kernel time and nothing to a class dump.
make_batch "$POLL_CFG" "$WORK/poll.batch" >/dev/null
class_batch "$WORK/poll.batch" "$WORK/poll-classes.batch"
result poll_build_s "$(timed apply_batch "$WORK/poll-classes.batch" poll-classes)"
result poll_classes_n "$(count_classes)"
if [ -x "$BIN/bandview_poll_perftest" ]; then
  BANDSHAPE_POLL_DEV="$DEV" BANDSHAPE_POLL_CFG="$POLL_CFG" in_a \
    "$BIN/bandview_poll_perftest" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$WORK/poll.json" --benchmark_out_format=json >"$WORK/poll.log" 2>&1
  result poll_json "$WORK/poll.json"
else
  result poll_skipped "bandview_poll_perftest is not built"
fi
