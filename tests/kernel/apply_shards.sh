#!/usr/bin/env bash
# bandshape-apply --shards on a veth with 4 transmit queues: 8 shards are
# refused before the device is touched; with XPS set on a queue, 4 shards
# clear it, pin the steering, and shape each client's traffic in its class
# whatever its flow; an edit is an update of the tree the kernel holds;
# --stop takes the tree, clsact and the pins
# away.
set -u
: "${BIN:?}" "${SRC:?}"
. "$SRC/tests/kernel/lib.sh"
KERNEL_TXQUEUES=4
kernel_setup
command -v python3 >/dev/null || kernel_skip "python3 is not installed"
. "$SRC/tests/kernel/shards_lib.sh"
apply() {
  in_a env PATH="$BIN:$PATH" BANDSHAPE_WAIT_DEVICE=0 BANDSHAPE_STATE_DIR="$work/state" \
    BANDSHAPE_PIN_DIR="$work/bpf/$DEV" sh "$SRC/systemd/bandshape-apply" "$@" >"$work/out" 2>"$work/err"
}
queues="/sys/class/net/$DEV/queues"

{
  echo "class default { bandwidth 100000; };"
  for c in 0 1 2 3 4 5; do
    echo "class k$c {"
    echo "  bandwidth 200000; limit 400000; burst 0; priority 1;"
    echo "  client c$c { bandwidth 100000; limit 200000; burst 0; priority 1; dst { 10.77.9.$((c + 1))/32; }; };"
    echo "};"
  done
} >"$work/cfg"
for c in 1 2 3 4 5 6; do peer_address "10.77.9.$c"; done

apply --batch --shards 8 "$DEV" 1000000 1000000 "$work/cfg" &&
  failed "8 shards on 4 queues applied: $(cat "$work/out")"
grep -q "has 4 transmit queues, fewer than the 8 shards" "$work/err" ||
  failed "the refusal says: $(cat "$work/err")"
in_a tc qdisc show dev "$DEV" | grep -q "^qdisc mq 1: root" && failed "the refused apply left mq"

in_a sh -c "echo 1 >$queues/tx-1/xps_cpus" || kernel_skip "this kernel has no XPS"
apply --batch --shards 4 "$DEV" 1000000 1000000 "$work/cfg" ||
  failed "the apply of 4 shards: $(cat "$work/out" "$work/err")"
grep -q "cleared xps_cpus of tx-1" "$work/out" || failed "XPS was not cleared: $(cat "$work/out")"
[ "$(in_a cat "$queues/tx-1/xps_cpus" | tr -d '0,\n')" = "" ] || failed "xps_cpus is still set"
[ -e "$work/bpf/$DEV/steer" ] && [ -e "$work/bpf/$DEV/prefixes" ] || failed "nothing pinned"
grep -q "shards=4" "$work/state/$DEV/applied" || failed "the shards are not recorded"

# Every client's flows (five source ports) in its class, in its shard.
in_a tc -s class show dev "$DEV" >"$work/before"
in_a python3 - <<'PY'
import socket
for c in range(1, 7):
    for port in range(5):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("", 41000 + port))
        s.sendto(b"x" * 40, ("10.77.9.%d" % c, 5000 + port))
        s.close()
PY
in_a tc -s class show dev "$DEV" >"$work/after"
python3 - "$work/before" "$work/after" <<'PY' || failed "the flows did not land in their classes"
import sys
def leaf(path):
    out, h = {}, None
    for line in open(path):
        f = line.split()
        if f[:2] == ["class", "htb"]:
            h = f[2] if "leaf" in f else None
        elif f and f[0] == "Sent" and h:
            out[h] = int(f[3])
    return out
b, a = leaf(sys.argv[1]), leaf(sys.argv[2])
clients = {h: a[h] - b.get(h, 0) for h in a if int(h.split(":")[1], 16) >= 0x20}
bad = [h for h, n in clients.items() if n != 5]
if len(clients) != 6 or bad:
    print(clients); sys.exit(1)
PY

# An edit of one client is an update of the tree the kernel holds, the
# steering map first, and the device checked whole after it.
sed -i 's/^  client c3 { bandwidth 100000;/  client c3 { bandwidth 90000;/' "$work/cfg"
apply --batch --shards 4 "$DEV" 1000000 1000000 "$work/cfg" ||
  failed "the update of 4 shards: $(cat "$work/out" "$work/err")"
grep -q "updating $DEV from the tree it holds: 1 tc commands" "$work/out" ||
  failed "no update of the sharded tree: $(cat "$work/out" "$work/err")"
grep -q "prefixes added, 0 moved, 0 removed, 6 kept" "$work/out" ||
  failed "the steering map: $(cat "$work/out")"
grep -q "shaped from" "$work/out" || failed "the update is not said to shape: $(cat "$work/out")"

apply --stop "$DEV" || failed "--stop: $(cat "$work/err")"
in_a tc qdisc show dev "$DEV" | grep -q -e "^qdisc mq 1: root" -e "^qdisc clsact" &&
  failed "--stop left $(in_a tc qdisc show dev "$DEV")"
[ -e "$work/bpf/$DEV/steer" ] && failed "--stop left the pins"
[ "$fail" -eq 0 ] && echo "apply_shards: ok"
exit "$fail"
