#!/usr/bin/env bash
# The tc tree reader at the size of a large ISP's router: 60,000 HTB
# classes with a pfifo leaf each and two u32 filters each (120,000, in
# priorities of 2,048 as bandgen places them), built with tc -batch on a
# veth device in a namespace of its own; then tc_tree_dump_perftest reads
# the whole tree (qdiscs, classes, filters, their indexes) over netlink.
# Not run by make check: the build alone takes minutes.
#   BIN=build/release/bin SRC=. bash bench/tc_tree_bench.sh [CLASSES]
set -u
: "${BIN:?}" "${SRC:?}"
. "$SRC/tests/kernel/lib.sh"
kernel_setup
classes=${1:-60000}
work=$(mktemp -d)
cleanup() { kernel_cleanup; rm -rf "$work"; }
trap cleanup EXIT

# Classes 1:10 up, each with its leaf; then every filter, after all the
# classes, which the kernel then has no filters to rebind for.
awk -v n="$classes" -v dev="$DEV" 'BEGIN {
  print "qdisc add dev " dev " root handle 1: htb default 10"
  print "class add dev " dev " parent 1: classid 1:1 htb rate 10gbit ceil 10gbit burst 16k quantum 1536"
  for (i = 0; i < n; i++) {
    id = sprintf("%x", 16 + i)
    printf "class add dev %s parent 1:1 classid 1:%s htb rate 256kbit ceil 1mbit burst 8k prio 2 quantum 1536\n", dev, id
    printf "qdisc add dev %s parent 1:%s handle %s: pfifo limit 5\n", dev, id, id
  }
  for (i = 0; i < n; i++) {
    id = sprintf("%x", 16 + i)
    a = sprintf("10.%d.%d.%d", int(i / 65536) + 1, int(i / 256) % 256, i % 256)
    printf "filter add dev %s protocol ip parent 1:0 prio %d u32 match ip dst %s/32 flowid 1:%s\n", dev, 1 + int(2 * i / 2048), a, id
    printf "filter add dev %s protocol ip parent 1:0 prio %d u32 match ip src %s/32 match ip sport 80 0xffff flowid 1:%s\n", dev, 1 + int((2 * i + 1) / 2048), a, id
  }
}' >"$work/tree.batch"
start=$(date +%s.%N)
in_a tc -force -batch "$work/tree.batch" >"$work/build.log" 2>&1 || {
  echo "tc -batch failed:"; head "$work/build.log"; exit 1
}
echo "built $(grep -c '' "$work/tree.batch") tc commands in $(echo "$(date +%s.%N) - $start" | bc) s"
in_a "$BIN/tc_tree_probe" time "$DEV"
if [ -x "$BIN/tc_tree_dump_perftest" ]; then
  BANDSHAPE_TREE_DEV="$DEV" in_a "$BIN/tc_tree_dump_perftest" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true
else
  echo "tc_tree_dump_perftest is not built (Google Benchmark missing)"
  for _ in 1 2 3 4; do in_a "$BIN/tc_tree_probe" time "$DEV"; done
fi
