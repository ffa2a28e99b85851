#!/usr/bin/env bash
# bandview's netlink socket against a hostile process in its namespace:
# while the monitor runs, a raw NETLINK_ROUTE socket sends to every port id
# in the namespace (the monitor's is its pid, or one it lists in
# /proc/net/netlink) a flood of harmless datagrams, forged NLMSG_ERROR
# replies with any sequence number, and messages whose length runs past
# their datagram. The one screen of --one must still come, on time, with
# status 0 and nothing on standard error.
set -u
: "${BIN:?}" "${SRC:?}" "${DATA:?}"
. "$SRC/tests/kernel/lib.sh"
kernel_setup
tmp=$(mktemp -d)
trap 'kill "$sender" 2>/dev/null; wait "$sender" 2>/dev/null; rm -rf "$tmp"; kernel_cleanup' EXIT
sender=
fail=0
failed() { echo "FAIL: $*"; fail=1; }
cfg="$DATA/bandview/monitor.cfg"
"$BIN/bandgen" "$DEV" 100000 100000 "$cfg" >"$tmp/shape.sh" || { echo "bandgen failed"; exit 1; }
in_a bash "$tmp/shape.sh" >"$tmp/shape.log" 2>&1

# The sender starts before the monitor and waits for the monitor's pid in
# a file, so that it floods from the first tick on.
in_a python3 - "$tmp/pid" "$tmp/sent" <<'PY' &
import os, socket, struct, sys, time
pid_file, sent_file = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, socket.NETLINK_ROUTE)
s.bind((0, 0))
s.setblocking(False)
mine = s.getsockname()[0]
while not os.path.exists(pid_file) or not open(pid_file).read().strip():
    time.sleep(0.01)
target = int(open(pid_file).read())

def ports():
    found = {target}
    try:
        with open("/proc/net/netlink") as f:
            for line in list(f)[1:]:
                fields = line.split()
                if fields[1] == "0" and int(fields[2]) not in (0, mine):
                    found.add(int(fields[2]))
    except OSError:
        pass
    return found

def msg(type_, seq, pid, payload=b"", length=None):
    n = 16 + len(payload) if length is None else length
    return struct.pack("=IHHII", n, type_, 0x2, seq, pid) + payload

NLMSG_NOOP, NLMSG_ERROR, NLMSG_DONE = 1, 2, 3
sent = refused = 0
deadline = time.monotonic() + 30
while time.monotonic() < deadline:
    try:
        os.kill(target, 0)
    except OSError:
        break
    for port in ports():
        seq = int(time.time()) & 0xffffffff
        batch = [msg(NLMSG_NOOP, 0, 0) * 64]
        for guess in (0, seq - 1, seq, seq + 1):
            batch.append(msg(NLMSG_ERROR, guess, port, struct.pack("=i", -19) + b"\0" * 16))
            batch.append(msg(NLMSG_ERROR, guess, 0, struct.pack("=i", -2147483648) + b"\0" * 16))
            batch.append(msg(NLMSG_DONE, guess, port, struct.pack("=i", 0)))
        batch.append(bytes.fromhex("140000d54b00000000d54b000000000000"))
        batch.append(msg(42, seq, port, b"\0" * 20, length=0x80000010))
        for b in batch:
            try:
                s.sendto(b, (port, 0))
                sent += 1
            except OSError:
                refused += 1
with open(sent_file, "w") as f:
    f.write("%d %d\n" % (sent, refused))
PY
sender=$!

t0=$EPOCHREALTIME
ip netns exec "$NS_A" bash -c 'echo $$ >"$1"; exec "$2" -i "$3" -f "$4" --one --all' \
  _ "$tmp/pid" "$BIN/bandview" "$DEV" "$cfg" >"$tmp/out" 2>"$tmp/err" </dev/null
rc=$?
t1=$EPOCHREALTIME
wait "$sender"
read -r sent refused <"$tmp/sent"
echo "sender: $sent datagrams delivered, $refused refused by the kernel"

[ "$rc" -eq 0 ] || failed "status $rc, not 0"
[ -s "$tmp/err" ] && failed "standard error: $(head -c 300 "$tmp/err")"
grep -q ' _DEFAULT_' "$tmp/out" || failed "no screen drawn"
grep -q '^  boss ' "$tmp/out" || failed "no line for boss"
awk -v a="$t0" -v b="$t1" 'BEGIN { s = b - a; exit !(s >= 3.9 && s <= 8) }' ||
  failed "ran $(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')s, not about four"
[ $((sent + refused)) -gt 1000 ] || failed "the sender sent only $((sent + refused)) datagrams"
exit "$fail"
