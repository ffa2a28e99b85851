# make bench's sharded tree against one HTB, side by side in one run, on a
# veth with 8 transmit queues (bandgen --shards 8, bandsteer): packets/s of
# 8 senders pinned to 8 CPUs (each to its own subscriber, 60-byte packets),
# then the full apply of CLIENTS one-address clients in one HTB and in 8
# shards, and a bandview poll of the 8-shard tree with its leaf queues;
# with APPLY_LARGE set, also the apply and the poll of that many clients in
# 8 shards. Run by run_bench.py as root, or by hand; prints
# "RESULT key values" lines.
#   BIN=... SRC=... WORK=... [CLIENTS=20000] [APPLY_LARGE=60000] [PACKET_SECONDS=2]
#   bash shards_bench.sh
set -u
. "$SRC/tests/kernel/lib.sh"
KERNEL_TXQUEUES=8
kernel_setup
clients=${CLIENTS:-20000}
large=${APPLY_LARGE:-}
secs=${PACKET_SECONDS:-2}
rate=100000000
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
print("class default { bandwidth 100000000; };")
for i in range(n):
    if i % 1000 == 0:
        if i:
            print("};")
        print("class k%d { bandwidth 100000000; limit 100000000; burst 0; priority 1;" % (i // 1000))
    a = 0x0A100001 + i
    print("  client c%d { bandwidth 1000; limit 100000000; burst 0; priority 1; dst { %d.%d.%d.%d/32; }; };"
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
    "$BIN/bandgen" --batch "$DEV" "$rate" "$rate" "$cfg" >"$WORK/apply.batch"
  else
    in_a "$BIN/bandsteer" load --pin-dir "$bpf/$DEV" "$DEV" "$k" "$cfg" >/dev/null
    "$BIN/bandgen" --batch --shards "$k" --pin-dir "$bpf/$DEV" "$DEV" "$rate" "$rate" "$cfg" \
      >"$WORK/apply.batch"
  fi
  seconds_of in_a tc -force -batch "$WORK/apply.batch"
}
# Packets/s of $senders senders at once, sender i on CPU i to client i * step.
packet_rate() {  # clients
  local i step=$(($1 / senders))
  for i in $(seq 0 $((senders - 1))); do
    in_a taskset -c "$i" "$BIN/packet_sender" "$(dotted $((0x0A100001 + i * step)))" 9 "$secs" 18 \
      >"$WORK/sender.$i" &
  done
  wait
  cat "$WORK"/sender.* | awk '{ pps += $1 / $2 } END { printf "%.0f\n", pps }'
}
# bandview --json --one: reading the file and one poll of every class.
poll() {  # cfg
  seconds_of in_a "$BIN/bandview" -i "$DEV" -f "$1" --json --one
}

in_a sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
mac=$(ip -n "$NS_B" -o link show "$PEER" | grep -o 'link/ether [^ ]*' | cut -d' ' -f2)
in_a ip neigh replace 10.77.0.2 lladdr "$mac" nud permanent dev "$DEV"
in_a ip route add 10.0.0.0/8 via 10.77.0.2
for q in /sys/class/net/"$DEV"/queues/tx-*; do in_a sh -c "echo 0 >$q/xps_cpus" 2>/dev/null; done

config "$clients" >"$WORK/shards.cfg"
result "apply_one_htb_$clients" "$(apply 0 "$WORK/shards.cfg")"
result "rate_one_htb_$clients" "$(packet_rate "$clients")"
result "apply_8_shards_$clients" "$(apply 8 "$WORK/shards.cfg")"
result "rate_8_shards_$clients" "$(packet_rate "$clients")"
result "poll_8_shards_$clients" "$(poll "$WORK/shards.cfg")"
if [ -n "$large" ]; then
  config "$large" >"$WORK/shards-large.cfg"
  result "apply_8_shards_$large" "$(apply 8 "$WORK/shards-large.cfg")"
  result "poll_8_shards_$large" "$(poll "$WORK/shards-large.cfg")"
fi
clear_device
