#!/usr/bin/env bash
# Upload shaping on an IFB device (bandgen --upload-ifb), applied by
# bandshape-apply to a veth device: a client limited to 2,000 kbit/s sends
# TCP and then UDP towards the router side, which receives within 10 % of
# the limit (counted after the first second and a half, once the class's
# burst and TCP's start are past, as the bytes were on the wire where HTB
# counts them: the payload is about 4 % less); a client without a limit is
# not slowed;
# no police rule is involved; bandview --upload credits the IFB's classes. The
# batch form builds the same IFB tree, and the helper's --stop and every
# later full apply leave no IFB device and no redirect behind. IPv6 from a
# client's prefix is shaped in its IFB class as well.
set -u
: "${BIN:?}" "${SRC:?}" "${DATA:?}"
. "$SRC/tests/kernel/lib.sh"
UPLOAD_PORT=5200
. "$SRC/tests/kernel/upload_lib.sh"

cfg=$DATA/bandgen/upload_kernel.cfg
limited=10.77.5.1 free=10.77.6.1
peer_address "$limited"
peer_address "$free"


apply --upload-ifb "$DEV" 1000000 1000000 "$cfg"
grep -q "^bandshape-apply: checked $ifb: 3 of 3 upload classes, 1 of 1 upload filters, 2 of 2 leaf queues$" \
  "$work/out" || failed "the helper's check of $ifb: $(cat "$work/out")"
in_a tc filter show dev "$DEV" ingress >"$work/ingress"
grep -q "mirred (Egress Redirect to device $ifb)" "$work/ingress" ||
  failed "no redirect on $DEV's ingress: $(cat "$work/ingress")"
grep -q police "$work/ingress" && failed "a police rule on ingress"

within "TCP upload of the limited client" "$(rate tcp "$limited" 1.5 5)" 2000 10
within "UDP upload of the limited client at 6,000 kbit/s" "$(rate udp "$limited" 1.5 5 6000)" \
  2000 10
# bandview --upload credits the IFB's classes to the clients.
in_a "$BIN/bandview" --upload --json --one -i "$DEV" -f "$cfg" >"$work/view" 2>&1 </dev/null
sent=$(in_a tc -s class show dev "$ifb" classid 1:21 | awk '/Sent/ { print $2 }')
python3 - "$work/view" "$sent" <<'PY' || failed "bandview --upload: $(head -c 300 "$work/view")"
import json, sys
line = json.loads(open(sys.argv[1]).readline())
assert line["direction"] == "upload", line["direction"]
limited = [r for r in line["classes"] if r.get("name") == "limited"][0]
assert limited["classid"] == "1:21" and limited["bytes"] == int(sys.argv[2]) > 0, limited
print("bandview --upload: the limited client's upload class has sent %d bytes" % limited["bytes"])
PY
in_a tc -s class show dev "$ifb" classid 1:21 >"$work/class"
grep -q 'Sent [1-9]' "$work/class" || failed "class 1:21 of $ifb counted nothing"
free_rate=$(rate tcp "$free" 0.5 2)
free_rate=${free_rate% *}
echo "TCP upload of the client without a limit: $free_rate kbit/s"
[ -n "$free_rate" ] && [ "$free_rate" -ge 20000 ] || failed "the client without a limit is slowed"

# The batch form: the same classes and filters on the IFB device.
show_ifb() { in_a tc class show dev "$ifb" | sort; in_a tc filter show dev "$ifb" | sed 's/ fh [^ ]*//'; }
show_ifb >"$work/script.tree"
apply --batch --upload-ifb "$DEV" 1000000 1000000 "$cfg"
show_ifb >"$work/batch.tree"
cmp -s "$work/script.tree" "$work/batch.tree" ||
  failed "the batch's IFB tree differs: $(diff "$work/script.tree" "$work/batch.tree")"

# IPv6 upload on the IFB too: a client's /48 beside its IPv4 address, in
# both forms. IPv6 datagrams from the prefix land in its IFB class.
. "$SRC/tests/kernel/lib6.sh"
kernel_ipv6
ip -n "$NS_B" addr add fd77:5::1/128 dev "$PEER" nodad
cat >"$work/dual.cfg" <<'EOF'
class default { bandwidth 64; };
class lan {
    bandwidth 100000; limit 1000000; burst 1024; priority 1;
    que pfifo;
    client limited {
        bandwidth 50000; limit 1000000; burst 0; priority 1;
        upload 2000;
        dst { 10.77.5.1/32; fd77:5::/48; };
    };
};
EOF
packets() { in_a tc -s class show dev "$ifb" classid 1:21 | awk '/Sent/ { print $4 }'; }
for form in "" --batch; do
  apply $form --upload-ifb "$DEV" 1000000 1000000 "$work/dual.cfg"
  grep -q "^bandshape-apply: checked $ifb: 3 of 3 upload classes, 2 of 2 upload filters," \
    "$work/out" || failed "IPv6 ${form:-script}: the helper's check of $ifb: $(cat "$work/out")"
  in_a tc filter show dev "$DEV" ingress | grep -q '^filter parent ffff: protocol ipv6 pref 32768 ' ||
    failed "IPv6 ${form:-script}: no IPv6 redirect on $DEV's ingress"
  before=$(packets)
  in_b python3 - <<'PY'
import socket, time
s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
s.bind(("fd77:5::1", 0))
for _ in range(20):
    s.sendto(b"x" * 64, ("fd77::1", 5000))
    time.sleep(0.01)
PY
  sleep 0.2
  after=$(packets)
  echo "IPv6 ${form:-script}: class 1:21 of $ifb counted $((after - before)) packets of 20 sent from fd77:5::1"
  [ "$((after - before))" -ge 20 ] || failed "IPv6 ${form:-script}: the datagrams missed class 1:21"
done

no_upload_left() {  # when
  [ -z "$(in_a ip link show dev "$ifb" 2>/dev/null)" ] || failed "$1: $ifb is still there"
  in_a tc filter show dev "$DEV" ingress | grep -q mirred && failed "$1: the redirect is still there"
}
apply --stop "$DEV"
no_upload_left "after --stop"
in_a tc qdisc show dev "$DEV" | grep -q htb && failed "after --stop: the HTB tree is still there"
apply --upload-ifb "$DEV" 1000000 1000000 "$cfg"
apply --batch "$DEV" 1000000 1000000 "$cfg"
no_upload_left "after a batch apply without --upload-ifb"
apply --upload-ifb --batch "$DEV" 1000000 1000000 "$cfg"
apply "$DEV" 1000000 1000000 "$cfg"
no_upload_left "after a script apply without --upload-ifb"

[ "$fail" -eq 0 ] && echo "upload shaping on $ifb holds"
exit "$fail"
