#!/usr/bin/env bash
# bandview --json against the real kernel: bandgen's tree of
# tests/data/bandview/monitor.cfg on a veth device, paced UDP to one client,
# and one line of --json --one, which must parse as JSON, name every
# configured class and client with its class id, list the root class as
# unknown, and carry for that client the kernel's byte counter as
# tc -s class show gives it within the last poll's interval.
set -u
: "${BIN:?}" "${SRC:?}" "${DATA:?}"
. "$SRC/tests/kernel/lib.sh"
kernel_setup
tmp=$(mktemp -d)
trap 'kill "$sender" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"; kernel_cleanup' EXIT
sender=
fail=0
failed() { echo "FAIL: $*"; fail=1; }
cfg="$DATA/bandview/monitor.cfg"
"$BIN/bandgen" "$DEV" 100000 100000 "$cfg" >"$tmp/shape.sh" || { echo "bandgen failed"; exit 1; }
in_a bash "$tmp/shape.sh" >"$tmp/shape.log" 2>&1

# boss is 1:21: 200 datagrams of 1000 bytes a second.
peer_address 10.77.1.10
send_udp 10.77.1.10 9 3000 1000 0.005 2>/dev/null &
sender=$!
sleep 1

tc_bytes() { in_a tc -s class show dev "$DEV" classid 1:21 | awk '/Sent/ { print $2 }'; }
in_a "$BIN/bandview" -i "$DEV" -f "$cfg" --json --one >"$tmp/out" 2>"$tmp/err"
rc=$?
after=$(tc_bytes)
[ "$rc" -eq 0 ] || failed "status $rc, not 0"
[ -s "$tmp/err" ] && failed "standard error: $(cat "$tmp/err")"
[ "$(wc -l <"$tmp/out")" -eq 1 ] || failed "$(wc -l <"$tmp/out") lines, not one"

python3 - "$tmp/out" "$after" "$DEV" <<'PY' || fail=1
import json, sys
path, after, dev = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)
try:
    line = json.loads(open(path).read())
except ValueError as e:
    fail("not JSON: %s" % e)
if line["device"] != dev or not isinstance(line["time"], float):
    fail("device or time: %r %r" % (line["device"], line["time"]))
by_id = {c["classid"]: c for c in line["classes"]}
want = {"1:20": ("class", "office", None), "1:21": ("client", "boss", "office"),
        "1:22": ("client", "staff", "office"), "1:23": ("class", "servers", None),
        "1:24": ("client", "web", "servers"), "1:10": ("default", None, None),
        "1:1": ("unknown", None, None)}
for cid, (kind, name, cls) in want.items():
    c = by_id.get(cid)
    if c is None:
        fail("no entry for %s" % cid)
    if c["kind"] != kind or c.get("name") != name or c.get("class") != cls or c.get("missing"):
        fail("entry %s: %r" % (cid, c))
boss = by_id["1:21"]
if (boss["rate_kbit"], boss["ceil_kbit"], boss["prio"], boss["parent"]) != (1000, 40000, 1, "1:20"):
    fail("boss configured figures: %r" % boss)
for key in ("packets", "drops", "overlimits", "requeues", "backlog_bytes", "backlog_packets",
            "lends", "borrows", "tokens", "ctokens"):
    if not isinstance(boss.get(key), int):
        fail("boss has no %s: %r" % (key, boss))
# The monitor's last poll came at most one tick (a third of a second) and
# its writing before tc's count: at 200 datagrams of 1042 bytes a second
# that is about 70,000 bytes; a second's worth is allowed.
behind = after - boss["bytes"]
print("boss: %d bytes in the line, %d from tc after it, %d behind; %.0f bytes/s shown"
      % (boss["bytes"], after, behind, boss["bytes_per_second"]))
if not 0 <= behind <= 210000:
    fail("boss bytes %d are not within a second of tc's %d" % (boss["bytes"], after))
if not 0.85 * 208400 <= boss["bytes_per_second"] <= 1.15 * 208400:
    fail("boss rate %.0f bytes/s, not about 208,400" % boss["bytes_per_second"])
if by_id["1:22"]["bytes"] != 0 or by_id["1:22"]["bytes_per_second"] != 0:
    fail("idle staff: %r" % by_id["1:22"])
PY
exit "$fail"
