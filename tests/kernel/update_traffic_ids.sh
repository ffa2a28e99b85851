#!/usr/bin/env bash
# Traffic to an unchanged client while the edits that used to renumber
# every later class run, by one kept id assignment (bandgen --ids): a
# client inserted in the middle of the first class, one removed from the
# middle of the second ahead of the unchanged one, and one moved from the
# first class to the second, round after round. Each update is a handful
# of lines, the unchanged client keeps its class id throughout, and its
# packets are counted in its class and nowhere else: not in the default
# class, not in any other client's.
#   update_traffic_ids.sh [--hashed]
set -u
: "${BIN:?}" "${SRC:?}"
layout=${1:-}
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

# 400 clients in two classes; "steady" stands in the second class, behind
# "gone" (removed by the second edit); "new" comes into the middle of the
# first class, and "mover" goes from the first class to the second.
write() {  # file inserted removed moved
  python3 - "$@" <<'PY'
import sys
path, inserted, removed, moved = sys.argv[1], *(a == "1" for a in sys.argv[2:5])
body = "bandwidth 64; limit 128; burst 0; priority 1;"
def client(name, address):
    return "client %s { %s dst { %s/32; }; };" % (name, body, address)
lines = ["class default { bandwidth 64; };"]
for k in range(2):
    lines.append("class k%d { bandwidth 50000; limit 100000; burst 0; priority 1;" % k)
    if k == 1 and moved:
        lines.append(client("mover", "10.90.0.3"))
    for i in range(200):
        n = k * 200 + i
        if k == 0 and i == 100 and inserted:
            lines.append(client("new", "10.90.0.1"))
        if k == 0 and i == 150 and not moved:
            lines.append(client("mover", "10.90.0.3"))
        if k == 1 and i == 60 and not removed:
            lines.append(client("gone", "10.90.0.2"))
        if k == 1 and i == 100:
            lines.append("client steady { bandwidth 40000; limit 100000; burst 0; priority 1;"
                         " dst { 10.77.1.5/32; }; };")
        lines.append(client("c%d" % n, "10.88.%d.%d" % (n // 250, n % 250)))
    lines.append("};")
open(path, "w").write("\n".join(lines) + "\n")
PY
}
write "$work/0.cfg" 0 0 0
write "$work/1.cfg" 1 0 0
write "$work/2.cfg" 1 1 0
write "$work/3.cfg" 1 1 1
ids=$work/ids
# shellcheck disable=SC2086
"$BIN/bandgen" --ids "$ids" $layout --batch "$DEV" 100000 100000 "$work/0.cfg" >"$work/0.batch"
in_a tc -force -batch "$work/0.batch" 2>/dev/null
minor_of() {  # cfg kind name: the hex minor by the kept assignment
  "$BIN/bandgen" --ids "$ids" "$1" 2>/dev/null | awk -v kind="$2" -v name="$3" '
    $2 == kind && $4 == name { sub(/^1:0x/, "", $1); print $1 }'
}
steady=$(minor_of "$work/0.cfg" client steady)
parent=$(minor_of "$work/0.cfg" class k1)

# 6,000 datagrams, one per millisecond, while the three edits and their
# undoing run in turn: 0 -> 1 -> 2 -> 3 -> 2 -> 1 -> 0 -> 1 ...
send_udp "$target" 9 6000 64 0.001 &
sender=$!
order=(1 2 3 2 1 0)
at=0 step=0 most=0 most_others=0 moved_steady=
while kill -0 "$sender" 2>/dev/null; do
  next=${order[$((step % ${#order[@]}))]}
  # shellcheck disable=SC2086
  "$BIN/bandgen" --ids "$ids" --update "$work/$at.cfg" $layout "$DEV" 100000 100000 \
    "$work/$next.cfg" >"$work/update" || { echo "FAIL: bandgen --update $at -> $next"; fail=1; break; }
  in_a tc -batch "$work/update" || { echo "FAIL: the update $at -> $next was refused"; fail=1; break; }
  lines=$(grep -cv '^#' "$work/update")
  [ "$lines" -gt "$most" ] && most=$lines
  others=$(grep -cv -e '^#' -e '^filter ' "$work/update")
  [ "$others" -gt "$most_others" ] && most_others=$others
  [ "$(minor_of "$work/$next.cfg" client steady)" = "$steady" ] || moved_steady="$at -> $next"
  at=$next step=$((step + 1))
done
wait "$sender"
sleep 0.5

# Packets each class took (sent and dropped), by class id.
in_a tc -s class show dev "$DEV" | awk '
  /^class htb/ { id = $3 }
  /Sent/ { sent = $4; dropped = $7; sub(/,$/, "", dropped); print id, sent + dropped }' >"$work/counts"
got=$(awk -v id="1:$steady" '$1 == id { print $2 }' "$work/counts")
# The root class 1:1 and steady's class k1 count its packets too.
elsewhere=$(awk -v id="1:$steady" -v parent="1:$parent" '$1 != id && $1 != "1:1" && $1 != parent && $2 > 0' "$work/counts")
echo "${layout:-default layout}: $step updates, at most $most lines each ($most_others not filters);" \
  "steady's class 1:$steady took ${got:-0} of 6000 packets"
# Each of the three edits at least once.
[ "$step" -ge 3 ] || { echo "FAIL: only $step updates while the traffic ran"; fail=1; }
# Each edit touches one or two clients: their classes and queues. The
# hashed layout's filters are one node a client; the default layout still
# moves the nodes behind an insert.
[ "$most_others" -le 4 ] || { echo "FAIL: an update of $most_others lines for classes and queues"; fail=1; }
[ -z "$layout" ] || [ "$most" -le 20 ] || { echo "FAIL: an update of $most lines"; fail=1; }
[ -z "$moved_steady" ] || { echo "FAIL: steady's class id changed ($moved_steady)"; fail=1; }
[ "${got:-0}" -eq 6000 ] || { echo "FAIL: steady's class took ${got:-0} of the 6000 packets"; fail=1; }
[ -z "$elsewhere" ] || { echo "FAIL: other classes took packets:"; echo "$elsewhere"; fail=1; }
[ "$fail" -eq 0 ] && echo "traffic to the unchanged client stayed in its class"
exit "$fail"
