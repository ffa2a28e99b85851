#!/usr/bin/env bash
# Control traffic past a full default class (bandgen --control). A UDP
# flood towards an address of the link that no client claims fills the
# default class; then, four times over, the subscriber's neighbour entry is
# flushed and a datagram sent to it, IPv4 and IPv6, and the entry must be
# resolved within a second. Without --control the router's ARP requests and
# neighbour solicitations queue behind the flood in the default class and
# are lost; with it they pass in the control class. The hashed batch makes
# the same tree, as bandgen --diff finds it.
set -u
: "${BIN:?}" "${SRC:?}" "${DATA:?}"
. "$SRC/tests/kernel/lib.sh"
. "$SRC/tests/kernel/lib6.sh"
kernel_setup
kernel_ipv6
command -v python3 >/dev/null || kernel_skip "python3 is not installed"
work=$(mktemp -d)
cleanup() {
  [ -n "${flooder:-}" ] && kill "$flooder" 2>/dev/null
  kernel_cleanup
  rm -rf "$work"
}
trap cleanup EXIT
fail=0
failed() { echo "FAIL: $*"; fail=1; }
cfg=$DATA/bandgen/control_kernel.cfg
# Directly on the link, not routed through the peer as lib6.sh does.
ip -n "$NS_A" -6 route del fd77::/16 via fd77::2 dev "$DEV"

# The flood's target answers no neighbour solicitation: a permanent entry
# sends the flood out at once, into the default class.
sink=10.77.9.9
in_a ip neigh add "$sink" lladdr 02:00:00:00:09:09 dev "$DEV" nud permanent

# About 40 Mbit/s against the default class's 64 kbit/s, for `seconds`.
flood() {  # seconds
  in_a python3 - "$sink" "$1" <<'PY' &
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
payload, end = b"x" * 1400, time.monotonic() + float(sys.argv[2])
while time.monotonic() < end:
    for _ in range(100):
        try:
            s.sendto(payload, (sys.argv[1], 9))
        except OSError:
            pass
    time.sleep(0.003)
PY
  flooder=$!
}

# Of 4 tries, how many resolve the subscriber's neighbour entry within a
# second of a datagram sent to it (through its own class).
resolved() {  # address
  in_a python3 - "$1" "$DEV" <<'PY'
import socket, subprocess, sys, time
addr, dev = sys.argv[1], sys.argv[2]
family = socket.AF_INET6 if ":" in addr else socket.AF_INET
s = socket.socket(family, socket.SOCK_DGRAM)
got = 0
for _ in range(4):
    subprocess.run(["ip", "neigh", "del", addr, "dev", dev], stderr=subprocess.DEVNULL)
    s.sendto(b"x", (addr, 9))
    end = time.monotonic() + 1
    while time.monotonic() < end:
        out = subprocess.run(["ip", "neigh", "show", "to", addr, "dev", dev],
                             capture_output=True, text=True).stdout
        if "lladdr" in out:
            got += 1
            break
        time.sleep(0.05)
    time.sleep(max(0, end - time.monotonic()))
print(got)
PY
}

shaped() {  # bandgen options...
  in_a "$BIN/bandgen" "$@" "$DEV" 1000000 1000000 "$cfg" >"$work/tree" 2>"$work/err" ||
    failed "bandgen $*: $(cat "$work/err")"
  case " $* " in
    *" --batch "*) in_a tc -force -batch "$work/tree" >/dev/null 2>&1 ;;
    *) in_a sh "$work/tree" >/dev/null 2>&1 ;;
  esac
  local same=()
  for o in "$@"; do [ "$o" = --batch ] || same+=("$o"); done
  in_a "$BIN/bandgen" --diff "${same[@]}" "$DEV" 1000000 1000000 "$cfg" >"$work/diff" 2>&1 ||
    failed "bandgen --diff $*: the device differs: $(head -n 5 "$work/diff")"
}

# Both families of the subscriber answer through the full default class.
through_flood() {  # label want-at-least want-at-most
  flood 10
  sleep 1
  local drops4 v4 v6
  drops4=$(in_a tc -s class show dev "$DEV" classid 1:0x10 | awk '/dropped/ { print $7 }')
  v4=$(resolved 10.77.0.2)
  v6=$(resolved fd77::2)
  kill "$flooder" 2>/dev/null
  wait "$flooder" 2>/dev/null
  flooder=
  echo "$1: IPv4 $v4 of 4, IPv6 $v6 of 4 resolved; the default class dropped ${drops4%,}"
  for got in "${v4:-0}" "${v6:-0}"; do
    [ "$got" -ge "$2" ] && [ "$got" -le "$3" ] || failed "$1: $got of 4 resolved"
  done
}

shaped
through_flood "without --control" 0 1
shaped --control
grep -q "protocol arp parent 1:0 prio 32766 u32 match u32 0x0 0x0 at 0 flowid 1:0x11" \
  "$work/tree" || failed "no ARP filter in the script"
through_flood "with --control" 4 4
sent=$(in_a tc -s class show dev "$DEV" classid 1:0x11 | awk '/Sent/ { print $4 }')
[ "${sent:-0}" -gt 0 ] || failed "the control class passed no packet"
echo "the control class passed $sent packets"
shaped --batch --hashed --control
exit "$fail"
