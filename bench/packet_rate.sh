# make bench's packet rate through a veth pair: N one-address clients (0,
# 10,000 and 60,000 by default), the same tree first without filters, then
# with the default layout's filters, then with the hashed layout's; packets
# go to the last client (and, hashed, also to the first). Also the time to
# apply each filter part on the built tree, and each whole batch on a fresh
# device. Then DS_SIZES dual-stack clients (an IPv4 /32 and an IPv6 /56
# each): IPv6 packets to the last client's /56 on the tree without
# filters and hashed, side by side. Run by run_bench.py as root; prints
# "RESULT key values" lines.
#
# The kernel's class creation is quadratic (each new class walks every
# class there is), so past FULL_TREE_MAX clients the tree holds only the
# root, default and configured classes and the first and last clients'
# classes: a filter whose class is missing sends its packet to the default
# class after the same u32 walk, so the classification costs what it costs
# on the whole tree, and packets to the last client still land in its
# class.
#   BIN=... SRC=... WORK=... [RATE_SIZES="0 10000 60000"] [DS_SIZES=60000] [FULL_APPLY_MAX=10000]
#   [FULL_TREE_MAX=10000] [PACKET_SECONDS=1.5] bash packet_rate.sh
set -u
. "$SRC/tests/kernel/lib.sh"
kernel_setup
sizes=${RATE_SIZES:-"0 10000 60000"}
full_max=${FULL_APPLY_MAX:-10000}
tree_max=${FULL_TREE_MAX:-10000}
secs=${PACKET_SECONDS:-1.5}
rate=10000000
result() { echo "RESULT $*"; }

# Classes of 1,000 clients, each one /32 in 10.16.0.0/12 upwards; every
# ceiling is far above what one sender can push, so no packet waits for
# tokens and the figures are the classification's.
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
if n:
    print("};")
PY
}

# The same with an IPv6 /56 for every client as well, in 2001:db8::/32 as
# bench's generator gives them.
ds_config() {  # clients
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
    print("  client c%d { bandwidth 1000; limit 10000000; burst 0; priority 1; "
          "dst { %d.%d.%d.%d/32; 2001:db8:%x:%x::/56; }; };"
          % (i, a >> 24, a >> 16 & 255, a >> 8 & 255, a & 255, i >> 8, (i & 255) << 8))
if n:
    print("};")
PY
}
ds_last() {  # clients: an address in the last client's /56
  local i=$(($1 - 1))
  printf '2001:db8:%x:%x::9' $((i >> 8)) $(((i & 255) << 8))
}

dotted() { printf '%d.%d.%d.%d' $(($1 >> 24)) $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)); }

# Wall, peak KiB, user and system seconds of one run inside the namespace.
measured() {  # log command...
  local log=$1
  shift
  in_a timeout 1800 "$BIN/bench_measure" -o "$log" 1 "$@" | awk '{ print $1, $2, $4, $5 }'
}

clear_device() {
  in_a tc qdisc del dev "$DEV" root 2>/dev/null
  in_a tc qdisc del dev "$DEV" ingress 2>/dev/null
  return 0
}

# Three runs of the sender: the median packets/s, and its system time per
# packet in nanoseconds.
packet_rate() {  # address
  for _ in 1 2 3; do
    in_a "$BIN/packet_sender" "$1" 9 "$secs" | awk '{ printf "%.0f %.1f\n", $1 / $2, $4 / $1 * 1e9 }'
  done | sort -n | sed -n 2p
}

# The tree batch without the client classes and leaf queues other than
# the first and the last client's.
reduced_tree() {  # tree-batch
  awk '
    /^class add .* parent 1:0x[0-9a-f]+ classid 1:0x/ || /^qdisc add .* parent 1:0x[0-9a-f]+ handle/ {
      match($0, /(classid|handle) (1:)?0x[0-9a-f]+/)
      minor = substr($0, RSTART, RLENGTH); sub(/.*0x/, "", minor)
      if ($0 ~ /^class/ && first == "") first = minor
      held[NR] = $0; minor_of[NR] = minor
      if ($0 ~ /^class/) last = minor
      next
    }
    { held[NR] = $0; minor_of[NR] = "" }
    END {
      for (i = 1; i <= NR; i++)
        if (minor_of[i] == "" || minor_of[i] == first || minor_of[i] == last || minor_of[i] == "10")
          print held[i]
    }' "$1"
}

count_filters() { in_a tc filter show dev "$DEV" | grep -c 'flowid'; }

in_a sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
mac=$(ip -n "$NS_B" -o link show "$PEER" | grep -o 'link/ether [^ ]*' | cut -d' ' -f2)
in_a ip neigh replace 10.77.0.2 lladdr "$mac" nud permanent dev "$DEV"
in_a ip route add 10.0.0.0/8 via 10.77.0.2

for n in $sizes; do
  config "$n" >"$WORK/rate-$n.cfg"
  "$BIN/bandgen" --batch "$DEV" "$rate" "$rate" "$WORK/rate-$n.cfg" >"$WORK/rate-$n.default"
  "$BIN/bandgen" --hashed --batch "$DEV" "$rate" "$rate" "$WORK/rate-$n.cfg" \
    >"$WORK/rate-$n.hashed" 2>"$WORK/rate-$n.hashed.err"
  grep -v '^filter ' "$WORK/rate-$n.default" >"$WORK/rate-$n.tree"
  if [ "$n" -gt "$tree_max" ]; then
    reduced_tree "$WORK/rate-$n.tree" >"$WORK/rate-$n.tree.part"
    mv "$WORK/rate-$n.tree.part" "$WORK/rate-$n.tree"
  fi
  result "tree_classes_$n" "$(grep -c '^class add' "$WORK/rate-$n.tree")"
  grep '^filter ' "$WORK/rate-$n.default" >"$WORK/rate-$n.default-filters"
  grep '^filter ' "$WORK/rate-$n.hashed" >"$WORK/rate-$n.hashed-filters"
  last=$(dotted $((0x0A100000 + (n > 0 ? n : 1))))
  first=$(dotted $((0x0A100001)))

  clear_device
  result "tree_$n" "$(measured "$WORK/rate-$n.tree.log" tc -force -batch "$WORK/rate-$n.tree")"
  result "rate_none_$n" "$(packet_rate "$last")"
  result "apply_default_filters_$n" \
    "$(measured "$WORK/rate-$n.df.log" tc -force -batch "$WORK/rate-$n.default-filters")"
  result "filters_default_$n" "$(count_filters) $(wc -l <"$WORK/rate-$n.default-filters")"
  result "rate_default_$n" "$(packet_rate "$last")"
  in_a tc filter del dev "$DEV" parent 1: 2>/dev/null
  in_a tc filter del dev "$DEV" parent ffff: 2>/dev/null
  result "apply_hashed_filters_$n" \
    "$(measured "$WORK/rate-$n.hf.log" tc -force -batch "$WORK/rate-$n.hashed-filters")"
  result "filters_hashed_$n" "$(count_filters) $(grep -c 'flowid' "$WORK/rate-$n.hashed-filters")"
  result "rate_hashed_$n" "$(packet_rate "$last")"
  result "rate_hashed_first_$n" "$(packet_rate "$first")"
  result "hashed_note_$n" "$(tr '\n' ' ' <"$WORK/rate-$n.hashed.err")"

  if [ "$n" -le "$full_max" ]; then
    clear_device
    result "full_default_$n" "$(measured "$WORK/rate-$n.fd.log" tc -force -batch "$WORK/rate-$n.default")"
    clear_device
    result "full_hashed_$n" "$(measured "$WORK/rate-$n.fh.log" tc -force -batch "$WORK/rate-$n.hashed")"
  fi
  clear_device
done

# Dual-stack: IPv6 on, the peer a fixed neighbour, 2001:db8::/32 routed
# through it; the tree as above, then the hashed filters on it.
ds_sizes=${DS_SIZES:-60000}
if [ -n "$ds_sizes" ]; then
  in_a sysctl -qw net.ipv6.conf.all.disable_ipv6=0 net.ipv6.conf.default.disable_ipv6=0 \
    "net.ipv6.conf.$DEV.disable_ipv6=0"
  in_a ip addr add fd77::1/64 dev "$DEV" nodad
  in_a ip -6 neigh replace fd77::2 lladdr "$mac" nud permanent dev "$DEV"
  in_a ip -6 route add 2001:db8::/32 via fd77::2 dev "$DEV"
fi
for n in $ds_sizes; do
  ds_config "$n" >"$WORK/ds-$n.cfg"
  "$BIN/bandgen" --hashed --batch "$DEV" "$rate" "$rate" "$WORK/ds-$n.cfg" \
    >"$WORK/ds-$n.hashed" 2>"$WORK/ds-$n.hashed.err"
  grep -v '^filter ' "$WORK/ds-$n.hashed" >"$WORK/ds-$n.tree"
  if [ "$n" -gt "$tree_max" ]; then
    reduced_tree "$WORK/ds-$n.tree" >"$WORK/ds-$n.tree.part"
    mv "$WORK/ds-$n.tree.part" "$WORK/ds-$n.tree"
  fi
  grep '^filter ' "$WORK/ds-$n.hashed" >"$WORK/ds-$n.hashed-filters"
  last6=$(ds_last "$n")
  clear_device
  in_a tc -force -batch "$WORK/ds-$n.tree" >/dev/null 2>&1
  result "ds_rate_none6_$n" "$(packet_rate "$last6")"
  result "ds_apply_hashed_filters_$n" \
    "$(measured "$WORK/ds-$n.hf.log" tc -force -batch "$WORK/ds-$n.hashed-filters")"
  result "ds_filters_hashed_$n" "$(count_filters) $(grep -c 'flowid' "$WORK/ds-$n.hashed-filters")"
  result "ds_rate_hashed6_$n" "$(packet_rate "$last6")"
  result "ds_rate_hashed4_$n" "$(packet_rate "$(dotted $((0x0A100000 + n)))")"
  result "ds_hashed_note_$n" "$(tr '\n' ' ' <"$WORK/ds-$n.hashed.err")"
  clear_device
done
