#!/usr/bin/env bash
# While updates that move no class id run, one after another, traffic to a
# client that none of them changes is counted in that client's class and
# nowhere else: not in the default class, not in any other client's. The
# updates change an earlier client's entries (so the unchanged client's
# filter moves to another node, back and forth), another client's rate,
# and add and remove a client at the end of the last class.
set -u
: "${BIN:?}" "${SRC:?}"
. "$SRC/tests/kernel/lib.sh"
kernel_setup
command -v python3 >/dev/null || kernel_skip "python3 is not installed"
work=$(mktemp -d)
cleanup() { kernel_cleanup; rm -rf "$work"; }
trap cleanup EXIT
fail=0
target=10.77.1.5
peer_address "$target"
# Only the datagrams cross the device: no neighbour discovery, no IPv6.
in_a sysctl -qw "net.ipv6.conf.$DEV.disable_ipv6=1"
mac=$(in_b cat "/sys/class/net/$PEER/address")
in_a ip neigh replace "$target" lladdr "$mac" dev "$DEV" nud permanent
in_b ip neigh replace 10.77.0.1 lladdr "$(in_a cat "/sys/class/net/$DEV/address")" dev "$PEER" nud permanent

# 200 clients in two classes; the unchanged one, "steady", stands in the
# second class behind "mover", whose entries the updates change.
write() {  # file mover-entries rate tail-client
  python3 - "$@" <<'PY'
import sys
path, mover, rate, tail = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "1"
lines = ["class default { bandwidth 64; };"]
for k in range(2):
    lines.append("class k%d { bandwidth 50000; limit 100000; burst 0; priority 1;" % k)
    for i in range(100):
        n = k * 100 + i
        body = "bandwidth 64; limit 128; burst 0; priority 1;"
        if k == 1 and i == 10:
            lines.append("client mover { %s dst { %s }; };" % (body, mover))
            continue
        if k == 1 and i == 50:
            lines.append("client steady { bandwidth 40000; limit 100000; burst 0; priority 1;"
                         " dst { 10.77.1.5/32; }; };")
            continue
        if k == 0 and i == 3:
            body = "bandwidth %s; limit 128; burst 0; priority 1;" % rate
        lines.append("client c%d { %s dst { 10.88.%d.%d/32; }; };" % (n, body, n // 250, n % 250))
    if k == 1 and tail:
        lines.append("client tail { bandwidth 64; limit 128; burst 0; priority 1; dst { 10.89.0.1/32; }; };")
    lines.append("};")
open(path, "w").write("\n".join(lines) + "\n")
PY
}
write "$work/a.cfg" "10.90.0.1/32;" 64 0
write "$work/b.cfg" "10.90.0.1/32; 10.90.0.2/32; 10.90.0.3/32;" 96 1
"$BIN/bandgen" --update "$work/a.cfg" "$DEV" 100000 100000 "$work/b.cfg" >"$work/ab"
"$BIN/bandgen" --update "$work/b.cfg" "$DEV" 100000 100000 "$work/a.cfg" >"$work/ba"
"$BIN/bandgen" --batch "$DEV" 100000 100000 "$work/a.cfg" >"$work/a.batch"
in_a tc -force -batch "$work/a.batch" 2>/dev/null
steady=$("$BIN/bandgen" --ids "$work/a.cfg" | awk '$4 == "steady" { sub(/^1:0x/, "", $1); print $1 }')

# 4,000 datagrams, one per millisecond, while the updates flip the tree.
send_udp "$target" 9 4000 64 0.001 &
sender=$!
rounds=0
while kill -0 "$sender" 2>/dev/null; do
  in_a tc -batch "$work/ab" || { echo "FAIL: an update was refused"; fail=1; break; }
  in_a tc -batch "$work/ba" || { echo "FAIL: an update was refused"; fail=1; break; }
  rounds=$((rounds + 1))
done
wait "$sender"
sleep 0.5

# Packets each class took (sent and dropped), by class id.
in_a tc -s class show dev "$DEV" | awk '
  /^class htb/ { id = $3 }
  /Sent/ { sent = $4; dropped = $7; sub(/,$/, "", dropped); print id, sent + dropped }' >"$work/counts"
got=$(awk -v id="1:$steady" '$1 == id { print $2 }' "$work/counts")
# The root class 1:1 and steady's class k1 count its packets too.
parent=$("$BIN/bandgen" --ids "$work/a.cfg" | awk '$2 == "class" && $4 == "k1" { sub(/^1:0x/, "", $1); print $1 }')
elsewhere=$(awk -v id="1:$steady" -v parent="1:$parent" '$1 != id && $1 != "1:1" && $1 != parent && $2 > 0' "$work/counts")
echo "$rounds rounds of two updates; steady's class 1:$steady took $got of 4000 packets"
[ "$rounds" -ge 1 ] || { echo "FAIL: only $rounds rounds of updates while the traffic ran"; fail=1; }
[ "${got:-0}" -eq 4000 ] || { echo "FAIL: steady's class took ${got:-0} of the 4000 packets"; fail=1; }
[ -z "$elsewhere" ] || { echo "FAIL: other classes took packets:"; echo "$elsewhere"; fail=1; }
[ "$fail" -eq 0 ] && echo "traffic to the unchanged client stayed in its class"
exit "$fail"
