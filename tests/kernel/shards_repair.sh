#!/usr/bin/env bash
# A tree sharded over mq compared with its file and repaired from what the
# kernel holds (bandgen --diff and --repair with --shards 2), on a veth
# with 4 transmit queues: a fresh apply equals its file; each hand change
# of a table is named and the repair ends equal again; a missing steering
# filter leaves only a full apply. Then a client added to one class makes
# a small class move to the other shard: the steering map updated and the
# repair from the kernel's tree end equal to a fresh apply of the new file,
# and every flow of the moved client is counted in its class in the new
# shard.
#   shards_repair.sh [LAYOUT...]   (--hashed for the hashed layout)
set -u
: "${BIN:?}" "${SRC:?}"
layout=("$@")
. "$SRC/tests/kernel/lib.sh"
KERNEL_TXQUEUES=4
kernel_setup
command -v python3 >/dev/null || kernel_skip "python3 is not installed"
. "$SRC/tests/kernel/shards_lib.sh"
ip -n "$NS_A" route add 10.60.0.0/14 via 10.77.0.2 dev "$DEV"
sharded=(--ids "$work/ids" "${layout[@]}" --shards 2 --pin-dir "$bpf/$DEV")
bandgen() { in_a "$BIN/bandgen" "$@" "$DEV" 1000000 1000000 "$work/cfg"; }
diff_status() {
  bandgen "${sharded[@]}" --diff >"$work/diff" 2>"$work/diff.err"
  echo $?
}

# big0 has 10 clients, big1 9 and small 1: small shares big1's shard.
# With a tenth client in big1 the two big classes are even and small goes
# to the first shard.
write_cfg() {  # big1's client count
  {
    echo "class default { bandwidth 100000; };"
    for c in 0 1; do
      n=10
      [ "$c" -eq 1 ] && n=$1
      echo "class big$c {"
      echo "  bandwidth 200000; limit 400000; burst 0; priority 1;"
      for i in $(seq 1 "$n"); do
        echo "  client b${c}_$i { bandwidth 1000; limit 2000; burst 0; priority 1;" \
          "dst { 10.6$c.0.$i/32; fd60:$c::$i/128; }; };"
      done
      echo "};"
    done
    echo "class small {"
    echo "  bandwidth 200000; limit 400000; burst 0; priority 1;"
    echo "  client s1 { bandwidth 100000; limit 200000; burst 0; priority 1; dst { 10.62.0.1/32; }; };"
    echo "};"
  } >"$work/cfg"
}

apply_fresh() {
  in_a "$BIN/bandsteer" load --pin-dir "$bpf/$DEV" "$DEV" 2 "$work/cfg" >/dev/null ||
    failed "bandsteer load"
  bandgen "${sharded[@]}" --batch >"$work/batch" || failed "bandgen --batch"
  in_a tc -force -batch "$work/batch" 2>"$work/tc.err"
  grep -v -e "Cannot delete qdisc with handle of zero" -e "Cannot find specified qdisc" \
    -e "Command failed $work/batch:[123]$" -e "Invalid qdisc name" \
    -e "Action police" -e "police" -e "Command failed $work/batch:" "$work/tc.err" &&
    failed "tc refused lines of the fresh apply"
}

repair() {
  bandgen "${sharded[@]}" --repair >"$work/repair" 2>"$work/repair.err"
  local status=$?
  [ "$status" -eq 0 ] || return "$status"
  in_a tc -batch "$work/repair" 2>"$work/tc.err" ||
    failed "tc refused the repair: $(cat "$work/tc.err") in $(cat "$work/repair")"
}

write_cfg 9
apply_fresh
[ "$(diff_status)" -eq 0 ] || failed "a fresh apply differs: $(cat "$work/diff" "$work/diff.err")"

# big1's first client, in its shard, and the handle of its IPv4 filter.
flowid=$(bandgen "${sharded[@]}" --batch |
  sed -n 's/.*match ip dst 10.61.0.1\/32 .*flowid \([0-9a-f]*:0x[0-9a-f]*\).*/\1/p')
htb=${flowid%%:*} minor=${flowid#*:}
short=$htb:$(printf %x "$minor")
handle=$(in_a tc filter show dev "$DEV" parent "$htb:" | sed -n "s/.* fh \([0-9a-f:]*\) .*flowid $short .*/\1/p" | head -n 1)
[ -n "$handle" ] || failed "no filter of $short in $(in_a tc filter show dev "$DEV" parent "$htb:")"
# Each: what is done by hand, then what --diff must say of it.
while IFS='|' read -r change expected; do
  in_a sh -c "$change" || { failed "the hand change $change"; continue; }
  [ "$(diff_status)" -eq 1 ] || failed "$change: --diff does not differ"
  grep -q -e "$expected" "$work/diff" || failed "$change: --diff says $(cat "$work/diff")"
  repair || failed "$change: the repair: $(cat "$work/repair.err")"
  [ "$(diff_status)" -eq 0 ] || failed "$change: after the repair: $(cat "$work/diff")"
done <<EOF
tc class change dev $DEV classid $flowid htb rate 9kbit ceil 2000kbit burst 10k prio 1 quantum 1536|^class $flowid: rate
tc qdisc del dev $DEV parent $flowid handle ${minor#0x}: && tc qdisc add dev $DEV parent $flowid handle ${minor#0x}: bfifo limit 9000|^qdisc $minor: pfifo limit 5 in the file, bfifo
tc filter replace dev $DEV parent $htb: protocol ip prio 1 handle $handle u32 match ip dst 10.61.0.1/32 flowid $htb:0x11|^filter parent $htb: prio 1 handle $handle: flowid
EOF

in_a tc filter del dev "$DEV" egress
[ "$(diff_status)" -eq 1 ] && grep -q "^filter egress prio 1 handle 1: the steering program missing" \
  "$work/diff" || failed "the missing steering filter: $(cat "$work/diff")"
repair
[ $? -eq 3 ] || failed "a repair without the steering filter: $(cat "$work/repair.err")"
apply_fresh

# small moves from big1's shard to big0's when the shards are balanced
# anew (--rebalance); the shards kept in the id file would keep it.
small_before=$(bandgen "${sharded[@]}" --batch 2>/dev/null | sed -n 's/.*match ip dst 10.62.0.1\/32 .*flowid \([0-9a-f]*:0x[0-9a-f]*\).*/\1/p')
write_cfg 10
small_after=$(bandgen "${sharded[@]}" --rebalance --batch 2>/dev/null | sed -n 's/.*match ip dst 10.62.0.1\/32 .*flowid \([0-9a-f]*:0x[0-9a-f]*\).*/\1/p')
[ "${small_before%%:*}" != "${small_after%%:*}" ] && [ "${small_before#*:}" = "${small_after#*:}" ] ||
  failed "small does not move shards with its id: $small_before, then $small_after"
in_a "$BIN/bandsteer" update --pin-dir "$bpf/$DEV" "$DEV" 2 "$work/cfg" >/dev/null ||
  failed "bandsteer update"
repair || failed "the repair of the move: $(cat "$work/repair.err")"
[ "$(diff_status)" -eq 0 ] || failed "after the move: $(cat "$work/diff")"
tail -n 1 "$work/repair" | grep -q "^qdisc add dev $DEV parent $small_after handle ${small_after#*:}: " ||
  failed "the moved client's leaf is not added last: $(cat "$work/repair")"

peer_address 10.62.0.1
in_a tc -s class show dev "$DEV" classid "$small_after" >"$work/before"
in_a python3 - <<'PY'
import socket
for port in range(6):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("", 42000 + port))
    s.sendto(b"x" * 40, ("10.62.0.1", 6000 + port))
    s.close()
PY
in_a tc -s class show dev "$DEV" classid "$small_after" >"$work/after"
sent() { sed -n 's/^ Sent [0-9]* bytes \([0-9]*\) pkt.*/\1/p' "$1"; }
[ "$(($(sent "$work/after") - $(sent "$work/before")))" -eq 6 ] ||
  failed "the moved client's flows in $small_after: $(cat "$work/before" "$work/after")"
[ "$fail" -eq 0 ] && echo "shards_repair: ok"
exit "$fail"
