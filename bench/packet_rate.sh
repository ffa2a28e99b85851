# make bench's packet rate through a veth pair: N one-address clients (0,
# 10,000 and 60,000 by default), the same tree first without filters, then
# with the default layout's filters, then with the hashed layout's; packets
# go to the last client (and, hashed, also to the first). Also the time to
# apply each filter part on the built tree, and each whole batch on a fresh
# device. Then DS_SIZES dual-stack clients (an IPv4 /32 and an IPv6 /56
# each): IPv6 and IPv4 packets to the last client, hashed; and ISP_SIZES
# clients of gen_isp.py's address plan (three IPv4 pools, four IPv6
# allocations, billing order, mixed lengths): IPv4 and IPv6 packets to the
# last client and ISP_PROBES - 1 others, hashed, and bandgen's time for the
# batch. Run by run_bench.py as root; prints "RESULT key values" lines.
#
# Every packet row with filters is measured against a reference: the same
# tree in a namespace of its own, with one u32 filter that sends the packet
# into the same client class. A packet that lands in a client class costs
# HTB more than one for the default class, whatever the filters, so only
# that class's own reference says what the layout's filters cost. The
# layout and its reference are sampled in turn, three times each, so that
# the machine's load falls on both alike; a row is "packets/s, ns of
# system time a packet" for the layout, then the same for the reference.
#
# The kernel's class creation is quadratic (each new class walks every
# class there is), so past FULL_TREE_MAX clients the tree holds only the
# root, default and configured classes and the probed clients' classes: a
# filter whose class is missing sends its packet to the default class
# after the same u32 walk, so the classification costs what it costs on
# the whole tree, and the probed packets still land in their classes.
#   BIN=... SRC=... WORK=... [RATE_SIZES="0 10000 60000"] [DS_SIZES=60000] [ISP_SIZES=60000]
#   [ISP_PROBES=4] [FULL_APPLY_MAX=10000] [FULL_TREE_MAX=10000] [PACKET_SECONDS=1.5]
#   bash packet_rate.sh
set -u
. "$SRC/tests/kernel/lib.sh"
kernel_setup
# The reference's namespace: a device of the same name, its peer in $NS_B.
NS_R="bs$$r"
kernel_namespace "$NS_R"
ip -n "$NS_R" link add "$DEV" type veth peer name veth2 netns "$NS_B"
ip -n "$NS_R" addr add 10.78.0.1/16 dev "$DEV"
ip -n "$NS_B" addr add 10.78.0.2/16 dev veth2
ip -n "$NS_R" link set lo up
ip -n "$NS_R" link set "$DEV" up
ip -n "$NS_B" link set veth2 up
in_r() { ip netns exec "$NS_R" "$@"; }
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
  local ns
  for ns in "$NS_A" "$NS_R"; do
    ip netns exec "$ns" tc qdisc del dev "$DEV" root 2>/dev/null
    ip netns exec "$ns" tc qdisc del dev "$DEV" ingress 2>/dev/null
  done
  return 0
}

# One run of the sender in a namespace: packets/s, and its system time per
# packet in nanoseconds.
sample() {  # namespace address
  ip netns exec "$1" "$BIN/packet_sender" "$2" 9 "$secs" |
    awk '{ printf "%.0f %.1f\n", $1 / $2, $4 / $1 * 1e9 }'
}
median() { sort -n -k2 | sed -n 2p; }

# Three runs of the sender: the median packets/s, and its system time per
# packet in nanoseconds.
packet_rate() {  # address
  for _ in 1 2 3; do sample "$NS_A" "$1"; done | median
}

# The reference: one filter that sends the address into class 1:MINOR.
set_reference() {  # address minor
  in_r tc filter del dev "$DEV" parent 1: 2>/dev/null
  case $1 in
    *:*) in_r tc filter add dev "$DEV" protocol ipv6 parent 1:0 prio 1 u32 \
      match ip6 dst "$1/128" flowid "1:$2" ;;
    *) in_r tc filter add dev "$DEV" protocol ip parent 1:0 prio 1 u32 \
      match ip dst "$1/32" flowid "1:$2" ;;
  esac
}

# The layout's filters and the reference's one filter in turn, three runs
# each: the layout's median, then the reference's.
paired_rate() {  # address minor
  set_reference "$1" "$2"
  local layout="" reference="" i
  for i in 1 2 3; do
    reference="$reference$(sample "$NS_R" "$1")
"
    layout="$layout$(sample "$NS_A" "$1")
"
  done
  echo "$(printf '%s' "$layout" | median) $(printf '%s' "$reference" | median)"
}

# The class a line of the batch sends ADDRESS/LEN to: its first filter's.
minor_of() {  # batch address/len
  grep -m1 -F " $2 " "$1" | grep -o 'flowid 1:[0-9a-fx]*' | cut -d: -f2
}

# Both namespaces get the tree; the reference none of the filters.
apply_tree() {  # tree-batch
  in_a tc -force -batch "$1" >/dev/null 2>&1
  in_r tc -force -batch "$1" >/dev/null 2>&1
}

# The tree batch without the client classes and leaf queues other than
# the first and the last client's.
reduced_tree() {  # tree-batch [minors to keep, as 0x1f...]
  awk -v keep="${2:-}" '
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
      n = split(keep, k, " ")
      for (j = 1; j <= n; j++) { sub(/^0x/, "", k[j]); kept[k[j]] = 1 }
      for (i = 1; i <= NR; i++)
        if (minor_of[i] == "" || minor_of[i] == first || minor_of[i] == last || minor_of[i] == "10" ||
          minor_of[i] in kept)
          print held[i]
    }' "$1"
}

count_filters() { in_a tc filter show dev "$DEV" | grep -c 'flowid'; }

in_a sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
in_r sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
mac=$(ip -n "$NS_B" -o link show "$PEER" | grep -o 'link/ether [^ ]*' | cut -d' ' -f2)
mac_r=$(ip -n "$NS_B" -o link show veth2 | grep -o 'link/ether [^ ]*' | cut -d' ' -f2)
in_a ip neigh replace 10.77.0.2 lladdr "$mac" nud permanent dev "$DEV"
in_r ip neigh replace 10.78.0.2 lladdr "$mac_r" nud permanent dev "$DEV"
# Every address the configurations use, through the peer.
for net in 0.0.0.0/1 128.0.0.0/1; do
  in_a ip route add "$net" via 10.77.0.2
  in_r ip route add "$net" via 10.78.0.2
done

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
  last_minor=$(minor_of "$WORK/rate-$n.default" "$last/32")
  first_minor=$(minor_of "$WORK/rate-$n.default" "$first/32")

  clear_device
  in_r tc -force -batch "$WORK/rate-$n.tree" >/dev/null 2>&1
  result "tree_$n" "$(measured "$WORK/rate-$n.tree.log" tc -force -batch "$WORK/rate-$n.tree")"
  result "rate_none_$n" "$(packet_rate "$last")"
  if [ "$n" -gt 0 ]; then
    result "apply_default_filters_$n" \
      "$(measured "$WORK/rate-$n.df.log" tc -force -batch "$WORK/rate-$n.default-filters")"
    result "filters_default_$n" "$(count_filters) $(wc -l <"$WORK/rate-$n.default-filters")"
    result "rate_default_$n" "$(paired_rate "$last" "$last_minor")"
    in_a tc filter del dev "$DEV" parent 1: 2>/dev/null
    in_a tc filter del dev "$DEV" parent ffff: 2>/dev/null
    result "apply_hashed_filters_$n" \
      "$(measured "$WORK/rate-$n.hf.log" tc -force -batch "$WORK/rate-$n.hashed-filters")"
    result "filters_hashed_$n" "$(count_filters) $(grep -c 'flowid' "$WORK/rate-$n.hashed-filters")"
    result "rate_hashed_$n" "$(paired_rate "$last" "$last_minor")"
    result "rate_hashed_first_$n" "$(paired_rate "$first" "$first_minor")"
    result "hashed_note_$n" "$(tr '\n' ' ' <"$WORK/rate-$n.hashed.err")"
  fi

  if [ "$n" -le "$full_max" ]; then
    clear_device
    result "full_default_$n" "$(measured "$WORK/rate-$n.fd.log" tc -force -batch "$WORK/rate-$n.default")"
    clear_device
    result "full_hashed_$n" "$(measured "$WORK/rate-$n.fh.log" tc -force -batch "$WORK/rate-$n.hashed")"
  fi
  clear_device
done

# IPv6 from here on: on in both namespaces, the peer a fixed neighbour,
# every address the configurations use routed through it.
ds_sizes=${DS_SIZES:-60000}
isp_sizes=${ISP_SIZES:-60000}
if [ -n "$ds_sizes$isp_sizes" ]; then
  for ns in "$NS_A" "$NS_R"; do
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=0 \
      net.ipv6.conf.default.disable_ipv6=0 "net.ipv6.conf.$DEV.disable_ipv6=0"
  done
  in_a ip addr add fd77::1/64 dev "$DEV" nodad
  in_r ip addr add fd78::1/64 dev "$DEV" nodad
  in_a ip -6 neigh replace fd77::2 lladdr "$mac" nud permanent dev "$DEV"
  in_r ip -6 neigh replace fd78::2 lladdr "$mac_r" nud permanent dev "$DEV"
  for net in 2001:db8::/32 fd00::/8; do
    in_a ip -6 route add "$net" via fd77::2 dev "$DEV"
    in_r ip -6 route add "$net" via fd78::2 dev "$DEV"
  done
fi

# Dual-stack: the tree as above, then the hashed filters on it.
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
  last4=$(dotted $((0x0A100000 + n)))
  minor=$(minor_of "$WORK/ds-$n.hashed" "$last4/32")
  clear_device
  apply_tree "$WORK/ds-$n.tree"
  result "ds_rate_none6_$n" "$(packet_rate "$last6")"
  result "ds_apply_hashed_filters_$n" \
    "$(measured "$WORK/ds-$n.hf.log" tc -force -batch "$WORK/ds-$n.hashed-filters")"
  result "ds_filters_hashed_$n" "$(count_filters) $(grep -c 'flowid' "$WORK/ds-$n.hashed-filters")"
  result "ds_rate_hashed6_$n" "$(paired_rate "$last6" "$minor")"
  result "ds_rate_hashed4_$n" "$(paired_rate "$last4" "$minor")"
  result "ds_hashed_note_$n" "$(tr '\n' ' ' <"$WORK/ds-$n.hashed.err")"
  clear_device
done

# An ISP's address plan (gen_isp.py): the last client and a few others,
# IPv4 and IPv6, hashed; bandgen's own time for the batch; the classes of
# the probed clients kept in a reduced tree.
isp_probes=${ISP_PROBES:-4}
for n in $isp_sizes; do
  python3 "$SRC/bench/gen_isp.py" --clients "$n" -o "$WORK/isp-$n.cfg" \
    --probes "$isp_probes" "$WORK/isp-$n.probes"
  result "isp_bandgen_$n" "$("$BIN/bench_measure" -o "$WORK/isp-$n.bandgen.log" 1 \
    sh -c '"$0" --hashed --batch "$1" "$2" "$2" "$3" >"$4" 2>"$4.err"' \
    "$BIN/bandgen" "$DEV" "$rate" "$WORK/isp-$n.cfg" "$WORK/isp-$n.hashed" |
    awk '{ print $1, $2 }')"
  # Client k (c-k) is the k-th class under a configured class.
  grep '^class add' "$WORK/isp-$n.hashed" | grep -v ' parent 1: \| parent 1:1 ' |
    grep -o 'classid 1:[0-9a-fx]*' | cut -d: -f2 >"$WORK/isp-$n.minors"
  minors=""
  while read -r name _ _; do
    minors="$minors $(sed -n "$((10#${name#c-} + 1))p" "$WORK/isp-$n.minors")"
  done <"$WORK/isp-$n.probes"
  grep -v '^filter ' "$WORK/isp-$n.hashed" >"$WORK/isp-$n.tree"
  if [ "$n" -gt "$tree_max" ]; then
    reduced_tree "$WORK/isp-$n.tree" "$minors" >"$WORK/isp-$n.tree.part"
    mv "$WORK/isp-$n.tree.part" "$WORK/isp-$n.tree"
  fi
  grep '^filter ' "$WORK/isp-$n.hashed" >"$WORK/isp-$n.hashed-filters"
  clear_device
  apply_tree "$WORK/isp-$n.tree"
  result "isp_apply_hashed_filters_$n" \
    "$(measured "$WORK/isp-$n.hf.log" tc -force -batch "$WORK/isp-$n.hashed-filters")"
  result "isp_filters_hashed_$n" "$(count_filters) $(grep -c 'flowid' "$WORK/isp-$n.hashed-filters")"
  k=0
  while read -r name probe4 probe6; do
    minor=$(sed -n "$((10#${name#c-} + 1))p" "$WORK/isp-$n.minors")
    result "isp_rate4_${n}_$k" "$(paired_rate "$probe4" "$minor") $name $probe4"
    result "isp_rate6_${n}_$k" "$(paired_rate "$probe6" "$minor") $name $probe6"
    k=$((k + 1))
  done <"$WORK/isp-$n.probes"
  result "isp_hashed_note_$n" "$(tr '\n' ' ' <"$WORK/isp-$n.hashed.err")"
  clear_device
done
