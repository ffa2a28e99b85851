#!/usr/bin/env bash
# bandgen --update --shards 4 between two files on a veth with 4 transmit
# queues: a client added to the last class evens the shards out, so that
# the small first class moves from the last shard to the first with its
# class id. The steering map updated (bandsteer update) and the update's
# batch run end equal (bandgen --diff) to a fresh apply of the new file;
# the moved client's leaf is added last, and every flow of the moved
# client is counted in its class in the new shard.
#   shards_update.sh [LAYOUT...]   (--hashed for the hashed layout)
set -u
: "${BIN:?}" "${SRC:?}"
layout=("$@")
. "$SRC/tests/kernel/lib.sh"
KERNEL_TXQUEUES=4
kernel_setup
command -v python3 >/dev/null || kernel_skip "python3 is not installed"
. "$SRC/tests/kernel/shards_lib.sh"
ip -n "$NS_A" route add 10.60.0.0/14 via 10.77.0.2 dev "$DEV"
sharded=("${layout[@]}" --shards 4 --pin-dir "$bpf/$DEV")
bandgen() { in_a "$BIN/bandgen" "$@" "$DEV" 1000000 1000000 "$work/cfg"; }

# Four big classes of 10, 10, 10 and N clients after the small one: with
# N = 9 small shares the last big class's shard; with N = 10 the shards
# are even and small goes to the first. Small stands first, so that the
# added client moves no class id.
write_cfg() {  # the last big class's client count
  {
    echo "class default { bandwidth 100000; };"
    echo "class small {"
    echo "  bandwidth 200000; limit 400000; burst 0; priority 1;"
    echo "  client s1 { bandwidth 100000; limit 200000; burst 0; priority 1; dst { 10.62.0.1/32; fd62::1/128; }; };"
    echo "};"
    for c in 0 1 2 3; do
      n=10
      [ "$c" -eq 3 ] && n=$1
      echo "class big$c {"
      echo "  bandwidth 200000; limit 400000; burst 0; priority 1;"
      for i in $(seq 1 "$n"); do
        echo "  client b${c}_$i { bandwidth 1000; limit 2000; burst 0; priority 1;" \
          "dst { 10.6$c.1.$i/32; fd60:$c::$i/128; }; };"
      done
      echo "};"
    done
  } >"$work/cfg"
}
small_class() {
  bandgen "${sharded[@]}" --batch 2>/dev/null |
    sed -n 's/.*match ip dst 10.62.0.1\/32 .*flowid \([0-9a-f]*:0x[0-9a-f]*\).*/\1/p'
}

write_cfg 9
cp "$work/cfg" "$work/old.cfg"
in_a "$BIN/bandsteer" load --pin-dir "$bpf/$DEV" "$DEV" 4 "$work/cfg" >/dev/null ||
  failed "bandsteer load"
bandgen "${sharded[@]}" --batch >"$work/batch" || failed "bandgen --batch"
in_a tc -force -batch "$work/batch" 2>"$work/tc.err"
grep -v -e "Cannot delete qdisc with handle of zero" -e "Cannot find specified qdisc" \
  -e "Command failed $work/batch:[123]$" -e "Invalid qdisc name" "$work/tc.err" &&
  failed "tc refused lines of the fresh apply"
small_before=$(small_class)

write_cfg 10
small_after=$(small_class)
[ "${small_before%%:*}" != "${small_after%%:*}" ] && [ "${small_before#*:}" = "${small_after#*:}" ] ||
  failed "small does not move shards with its id: $small_before, then $small_after"
bandgen --update "$work/old.cfg" --summary "${sharded[@]}" >"$work/update" 2>"$work/update.err" ||
  failed "bandgen --update --shards: $(cat "$work/update.err")"
grep -q "^bandgen: summary: $DEV: " "$work/update.err" || failed "no summary: $(cat "$work/update.err")"
in_a "$BIN/bandsteer" update --pin-dir "$bpf/$DEV" "$DEV" 4 "$work/cfg" >/dev/null ||
  failed "bandsteer update"
in_a tc -batch "$work/update" 2>"$work/tc.err" ||
  failed "tc refused the update: $(cat "$work/tc.err") in $(cat "$work/update")"
bandgen "${sharded[@]}" --diff >"$work/diff" 2>&1 ||
  failed "the update differs from a fresh apply: $(cat "$work/diff")"
tail -n 1 "$work/update" | grep -q "^qdisc add dev $DEV parent $small_after handle ${small_after#*:}: " ||
  failed "the moved client's leaf is not added last: $(cat "$work/update")"
grep -q "^class del dev $DEV classid ${small_before%%:*}:" "$work/update" ||
  failed "the moved class is not deleted in its old shard: $(cat "$work/update")"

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
[ "$fail" -eq 0 ] && echo "shards_update ${layout[*]}: ok"
exit "$fail"
