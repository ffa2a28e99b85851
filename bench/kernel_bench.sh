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

# One run of a command inside the namespace, its output in LOG: prints the
# wall time, peak RSS (KiB), then the user and system CPU time of it and
# its children.
measured() {  # log command...
  local log=$1
  shift
  in_a "$BIN/bench_measure" -o "$log" 1 "$@" | awk '{ print $1, $2, $4, $5 }'
}

clear_device() {
  in_a tc qdisc del dev "$DEV" root 2>/dev/null
  in_a tc qdisc del dev "$DEV" ingress 2>/dev/null
  return 0
}

count_classes() { in_a tc class show dev "$DEV" | wc -l; }
count_filters() { in_a tc filter show dev "$DEV" | grep -c flowid; }
count_errors() { grep -c -i -E 'error|rtnetlink' "$1"; }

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
# kernel's cost of adding a class grows with the classes already there
# (it walks them all to rebind filters), and this batch shows that share.
class_batch() { grep -E '^(qdisc add dev [^ ]+ root |class add )' "$1" >"$2"; }

# The monitor's poll runs on the classes with their leaf queues, as a
# router has them: a class dump that named no qdisc would walk every leaf
# queue for each datagram, and only a tree with them shows that. Filters
# add nothing to a class dump. Building this takes minutes, so
# run_bench.py times the programs meanwhile and says "go" when it is done,
# lest the two disturb each other's figures.
make_batch "$POLL_CFG" "$WORK/poll.batch" >/dev/null
class_batch "$WORK/poll.batch" "$WORK/poll-classes.batch"
result poll_build "$(measured "$WORK/poll-classes.log" tc -force -batch "$WORK/poll-classes.batch")"
result poll_classes_n "$(count_classes)"
grep -E '^qdisc add dev [^ ]+ parent ' "$WORK/poll.batch" >"$WORK/poll-leaves.batch"
result poll_leaves "$(measured "$WORK/poll-leaves.log" tc -force -batch "$WORK/poll-leaves.batch")"
waited=0
while [ ! -e "$WORK/go" ] && [ "$waited" -lt 3600 ]; do
  sleep 1
  waited=$((waited + 1))
done
if [ -x "$BIN/bandview_poll_perftest" ]; then
  BANDSHAPE_POLL_DEV="$DEV" BANDSHAPE_POLL_CFG="$POLL_CFG" in_a \
    "$BIN/bandview_poll_perftest" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$WORK/poll.json" --benchmark_out_format=json >"$WORK/poll.log" 2>&1
  result poll_json "$WORK/poll.json"
else
  result poll_skipped "bandview_poll_perftest is not built"
fi
# The rest of the poll's configuration: the filters, as the batch adds
# them past one block of filters. With the class adds and leaf queues
# above this is the batch's apply in three parts.
grep '^filter ' "$WORK/poll.batch" >"$WORK/poll-filters.batch"
result poll_filters "$(measured "$WORK/poll-filters.log" tc -force -batch "$WORK/poll-filters.batch")"
result poll_filters_n "$(count_filters)"
result poll_filters_errors "$(count_errors "$WORK/poll-filters.log")"
# Updates of one client on that whole tree.
NS_A=$NS_A DEV=$DEV ROOT_RATE=$ROOT_RATE bash "$SRC/bench/update_bench.sh" "$POLL_CFG" | grep '^RESULT '
clear_device

# Applying the same clients three ways, one after the other on a clean
# device: the class adds alone, the batch, the script.
"$BIN/bandgen" "$DEV" "$ROOT_RATE" "$ROOT_RATE" "$APPLY_CFG" >"$WORK/apply.sh"
result batch_source "$(make_batch "$APPLY_CFG" "$WORK/apply.batch")"
class_batch "$WORK/apply.batch" "$WORK/apply-classes.batch"
result apply_classes "$(measured "$WORK/apply-classes.log" tc -force -batch "$WORK/apply-classes.batch")"
result apply_classes_n "$(count_classes)"
clear_device
# The batch in two parts: its qdiscs and classes, then its filters.
grep -v '^filter ' "$WORK/apply.batch" >"$WORK/apply-tree.batch"
grep '^filter ' "$WORK/apply.batch" >"$WORK/apply-filters.batch"
result apply_tree "$(measured "$WORK/apply-tree.log" tc -force -batch "$WORK/apply-tree.batch")"
result apply_filters "$(measured "$WORK/apply-filters.log" tc -force -batch "$WORK/apply-filters.batch")"
result apply_filters_n "$(count_filters)"
clear_device
result apply_batch "$(measured "$WORK/apply-batch.log" tc -force -batch "$WORK/apply.batch")"
result apply_batch_n "$(count_classes)"
result apply_batch_errors "$(count_errors "$WORK/apply-batch.log")"
clear_device
result apply_script "$(measured "$WORK/apply-script.log" sh "$WORK/apply.sh")"
result apply_script_n "$(count_classes)"
result apply_script_errors "$(count_errors "$WORK/apply-script.log")"
clear_device
