# make bench's sharded tree against one HTB, side by side in one run, on a
# veth with 8 transmit queues (bandgen --shards 8, bandsteer), both in the
# hashed layout, so that a packet costs a few u32 nodes either way and the
# figures are the lock's, not the filter walk's: packets/s of
# 8 senders pinned to 8 CPUs (each to its own subscriber, 60-byte packets),
# then the full apply of CLIENTS one-address clients in one HTB and in 8
# shards, and a bandview poll of each tree with its leaf queues;
# with APPLY_LARGE set, also the apply and the poll of that many clients,
# one HTB against 8 shards. Run by run_bench.py as root, or by hand; prints
# "RESULT key values" lines.
#   BIN=... SRC=... WORK=... [CLIENTS=20000] [APPLY_LARGE=60000 [LARGE_ONE_HTB=no]]
#   [PACKET_SECONDS=2]
#   [PROBE_CLASSES=500]
#   bash shards_bench.sh
set -u
. "$SRC/tests/kernel/lib.sh"
KERNEL_TXQUEUES=8
kernel_setup
clients=${CLIENTS:-20000}
large=${APPLY_LARGE:-}
secs=${PACKET_SECONDS:-2}
rate=10000000
senders=8
bpf=$WORK/bpf
mkdir -p "$bpf"
mountpoint -q "$bpf" || mount -t bpf bpf "$bpf" || kernel_skip "cannot mount a BPF file system"
trap 'umount "$bpf" 2>/dev/null; kernel_cleanup' EXIT
result() { echo "RESULT $*"; }

# Classes of 1,000 clients, each one /32 in 10.16.0.0/12 upwards, every
# ceiling far above what the senders push.
config() {  # clients
  python3 - "$1" <<'PY'
import sys
n = int(sys.argv[1])
print("class default { bandwidth 10000000; };")
for i in range(n):
    if i % 1000 == 0:
        if i:
            print("};")
        print("class k%d { bandwidth 10000000; limit 10000000; burst 0; priority 1;" % (i // 1000))
    a = 0x0A100001 + i
    print("  client c%d { bandwidth 1000; limit 10000000; burst 0; priority 1; dst { %d.%d.%d.%d/32; }; };"
          % (i, a >> 24, a >> 16 & 255, a >> 8 & 255, a & 255))
print("};")
PY
}
dotted() { printf '%d.%d.%d.%d' $(($1 >> 24)) $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)); }
clear_device() {
  in_a tc qdisc del dev "$DEV" root 2>/dev/null
  in_a tc qdisc del dev "$DEV" ingress 2>/dev/null
  in_a tc qdisc del dev "$DEV" clsact 2>/dev/null
  return 0
}
seconds_of() {  # command...: wall seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
apply() {  # shards (0: one HTB) cfg
  local k=$1 cfg=$2
  clear_device
  if [ "$k" -eq 0 ]; then
    "$BIN/bandgen" --hashed --batch "$DEV" "$rate" "$rate" "$cfg" >"$WORK/apply.batch" 2>/dev/null
  else
    in_a "$BIN/bandsteer" load --pin-dir "$bpf/$DEV" "$DEV" "$k" "$cfg" >/dev/null
    "$BIN/bandgen" --hashed --batch --shards "$k" --pin-dir "$bpf/$DEV" "$DEV" "$rate" "$rate" \
      "$cfg" >"$WORK/apply.batch" 2>/dev/null
  fi
  seconds_of in_a tc -force -batch "$WORK/apply.batch"
}
# What a class add costs here before any tree of ours: wall seconds for
# PROBE_CLASSES classes of one HTB on a veth of their own. Each HTB class
# binds a filter block, and on a device without tc offload (veth) the
# kernel walks one list of every such block on the machine, all
# namespaces', under one lock, for each bind: trees held elsewhere slow
# both layouts' applies alike, which sharding does not shorten; this
# figure says by how much, beside each apply.
probe_classes=${PROBE_CLASSES:-500}
class_probe() {
  local i
  in_a ip link add bsprobe0 type veth peer name bsprobe1 || return
  {
    echo "qdisc add dev bsprobe0 root handle 1: htb"
    for i in $(seq 1 "$probe_classes"); do
      printf 'class add dev bsprobe0 parent 1: classid 1:%x htb rate 1mbit\n' "$i"
    done
  } >"$WORK/probe.batch"
  seconds_of in_a tc -batch "$WORK/probe.batch"
  in_a ip link del bsprobe0
}
# The classes the kernel holds, against those of the batch: a figure of a
# tree that tc refused is none.
classes() {
  echo "$(in_a tc class show dev "$DEV" | grep -c '^class htb') $(grep -c '^class add' "$WORK/apply.batch")"
}
# The packets the root qdisc (HTB or mq, handle 1: both) has passed on.
root_sent() {
  in_a tc -s qdisc show dev "$DEV" | awk '/^qdisc [a-z_]+ 1: root/ { getline; print $4; exit }'
}
# $senders senders at once, sender i on CPU i to the first client of class
# i, which the 8-shard split puts in shard i (classes of 1,000 clients each,
# the largest first and in file order when equal): the packets/s the root
# qdisc passed on, and those the senders offered (a packet the qdisc drops
# still took its lock and its classification).
packet_rate() {
  local i before after start end
  before=$(root_sent)
  start=$(date +%s.%N)
  for i in $(seq 0 $((senders - 1))); do
    in_a taskset -c "$i" "$BIN/packet_sender" "$(dotted $((0x0A100001 + i * 1000)))" 9 "$secs" 18 \
      >"$WORK/sender.$i" &
  done
  wait
  end=$(date +%s.%N)
  after=$(root_sent)
  local offered
  offered=$(cat "$WORK"/sender.* | awk '{ pps += $1 / $2 } END { printf "%.0f", pps }')
  echo "$(echo "($after - $before) / ($end - $start)" | bc) $offered"
}
# One tick's poll of bandview (every shard's dump and the crediting): the
# median of bandview_poll_perftest's repetitions, in seconds.
poll() {  # cfg
  BANDSHAPE_POLL_DEV="$DEV" BANDSHAPE_POLL_CFG="$1" in_a "$BIN/bandview_poll_perftest" \
    --benchmark_filter=BM_qclass_list --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_out="$WORK/poll.json" \
    --benchmark_out_format=json >/dev/null 2>&1
  python3 -c 'import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median": print(b["real_time"] / 1000)' "$WORK/poll.json"
}

in_a sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
mac=$(ip -n "$NS_B" -o link show "$PEER" | grep -o 'link/ether [^ ]*' | cut -d' ' -f2)
in_a ip neigh replace 10.77.0.2 lladdr "$mac" nud permanent dev "$DEV"
in_a ip route add 10.0.0.0/8 via 10.77.0.2
for q in /sys/class/net/"$DEV"/queues/tx-*; do in_a sh -c "echo 0 >$q/xps_cpus" 2>/dev/null; done

config "$clients" >"$WORK/shards.cfg"
result "class_probe_one_htb_$clients" "$(class_probe)" "$probe_classes"
result "apply_one_htb_$clients" "$(apply 0 "$WORK/shards.cfg")"
result "classes_one_htb_$clients" "$(classes)"
result "rate_one_htb_$clients" "$(packet_rate)"
result "poll_one_htb_$clients" "$(poll "$WORK/shards.cfg")"
result "class_probe_8_shards_$clients" "$(class_probe)" "$probe_classes"
result "apply_8_shards_$clients" "$(apply 8 "$WORK/shards.cfg")"
result "classes_8_shards_$clients" "$(classes)"
result "rate_8_shards_$clients" "$(packet_rate)"
result "poll_8_shards_$clients" "$(poll "$WORK/shards.cfg")"
if [ -n "$large" ]; then
  config "$large" >"$WORK/shards-large.cfg"
  # The one HTB of that size takes ten minutes or more: LARGE_ONE_HTB=no
  # leaves it out.
  if [ "${LARGE_ONE_HTB:-yes}" != no ]; then
    result "apply_one_htb_$large" "$(apply 0 "$WORK/shards-large.cfg")"
    result "classes_one_htb_$large" "$(classes)"
    result "poll_one_htb_$large" "$(poll "$WORK/shards-large.cfg")"
  fi
  result "apply_8_shards_$large" "$(apply 8 "$WORK/shards-large.cfg")"
  result "classes_8_shards_$large" "$(classes)"
  result "poll_8_shards_$large" "$(poll "$WORK/shards-large.cfg")"
fi
clear_device
