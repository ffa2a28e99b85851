#!/usr/bin/env bash
# No starved full apply: while the batch of a few thousand clients runs,
# UDP to the last client, sent at 4,000 kbit/s, passes at more than five
# times the default class's 64 kbit/s with bandgen --open-default (as
# bandshape-apply applies it), where without it the default class holds it
# to about 64 kbit/s; once the batch is done the client's own class carries
# it. The tree an opened apply leaves equals that of a plain one, and an
# update (bandgen --update) from it equals a fresh apply of the new file.
# The figures are printed for each form.
#   apply_open_default.sh [CLIENTS]
set -u
: "${BIN:?}" "${SRC:?}"
clients=${1:-4000}
. "$SRC/tests/kernel/lib.sh"
kernel_setup
command -v python3 >/dev/null || kernel_skip "python3 is not installed"
work=$(mktemp -d)
cleanup() { kernel_cleanup; rm -rf "$work"; }
trap cleanup EXIT
fail=0
failed() { echo "FAIL: $*"; fail=1; }
target=10.77.1.5
peer_address "$target"
# Only the datagrams cross the device: no neighbour discovery, no IPv6.
in_a sysctl -qw "net.ipv6.conf.$DEV.disable_ipv6=1"
in_a ip neigh replace "$target" lladdr "$(in_b cat "/sys/class/net/$PEER/address")" dev "$DEV" \
  nud permanent

# $clients clients, the target last: its filter is the batch's last line
# but one, so all the apply long its traffic meets no filter of its own.
write() {  # file target-limit
  python3 - "$@" "$clients" <<'PY'
import sys
path, limit, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
lines = ["class default { bandwidth 64; };",
         "class lan { bandwidth 500000; limit 1000000; burst 1024; priority 1;"]
for i in range(n - 1):
    lines.append("client c%d { bandwidth 64; limit 128; burst 0; priority 1;"
                 " dst { 10.88.%d.%d/32; }; };" % (i, i // 250, i % 250))
lines.append("client target { bandwidth 20000; limit %s; burst 0; priority 1;"
             " dst { 10.77.1.5/32; }; };" % limit)
lines.append("};")
open(path, "w").write("\n".join(lines) + "\n")
PY
}
write "$work/a.cfg" 50000
write "$work/b.cfg" 40000
gen() {  # options... cfg
  "$BIN/bandgen" "${@:1:$#-1}" "$DEV" 1000000 1000000 "${@: -1}" </dev/null
}
gen --batch "$work/a.cfg" >"$work/closed.batch"
gen --batch --open-default "$work/a.cfg" >"$work/open.batch"
tail -n 1 "$work/open.batch" | grep -q '^class change dev .* classid 1:0x10 htb rate 8kbps ceil 8kbps ' ||
  failed "the opened batch does not end with the default class's own rates"

tree() {
  in_a tc qdisc show dev "$DEV" | sed 's/ direct_packets_stat [0-9]*//'
  in_a tc class show dev "$DEV"
  in_a tc filter show dev "$DEV"
}
# Received kbit/s (IP bytes) from the arrivals in [from, to] of seconds.
rate_in() {  # from to
  awk -v from="$1" -v to="$2" '$1 >= from && $1 <= to { bytes += $2 }
    END { printf "%d\n", bytes * 8 / 1000 / (to - from) }' "$work/arrivals"
}
# The lowest received kbit/s over any quarter of a second in [from, to].
lowest_in() {  # from to
  awk -v from="$1" -v to="$2" '$1 >= from && $1 < to { bytes[int(($1 - from) * 4)] += $2 }
    END { low = -1; for (i = 0; i < int((to - from) * 4); ++i) if (low < 0 || bytes[i] < low) low = bytes[i]
          printf "%d\n", low * 8 * 4 / 1000 }' "$work/arrivals"
}
# Runs the command (a tc batch or bandshape-apply) with UDP flowing to the
# target; sets $during (kbit/s while it ran), $lowest (the lowest quarter
# of a second then), $after (in the second after) and $took (seconds).
measure() {  # command...
  in_a tc qdisc del dev "$DEV" root 2>/dev/null
  in_a tc qdisc del dev "$DEV" ingress 2>/dev/null
  rm -f "$work/ready"
  in_b python3 - "$target" 6000 >"$work/arrivals" 2>"$work/ready" <<'PY' &
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], int(sys.argv[2])))
s.settimeout(2.0)
print("ready", file=sys.stderr, flush=True)
out = []
try:
    while True:
        data = s.recv(2048)
        out.append("%.6f %d" % (time.time(), len(data) + 28))
except socket.timeout:
    pass
print("\n".join(out))
PY
  local receiver=$!
  for _ in $(seq 50); do grep -q ready "$work/ready" 2>/dev/null && break; sleep 0.1; done
  # 500 datagrams of 1,000 bytes a second: 4,000 kbit/s of payload.
  # It stops when $work/stop is there (or after a minute).
  rm -f "$work/stop"
  in_a python3 - "$target" 6000 "$work/stop" <<'PY' &
import os, socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
start = time.monotonic()
i = 0
while time.monotonic() - start < 60 and (i % 50 or not os.path.exists(sys.argv[3])):
    try:
        s.sendto(b"x" * 1000, (sys.argv[1], int(sys.argv[2])))
    except OSError:
        pass
    i += 1
    delay = start + i / 500 - time.monotonic()
    if delay > 0:
        time.sleep(delay)
PY
  local sender=$!
  sleep 0.5
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >"$work/out" 2>"$work/err"
  t1=$(date +%s.%N)
  sleep 1.2
  : >"$work/stop"
  wait "$sender"
  wait "$receiver"
  during=$(rate_in "$t0" "$t1")
  lowest=$(lowest_in "$t0" "$t1")
  after=$(rate_in "$(echo "$t1 + 0.2" | bc)" "$(echo "$t1 + 1.2" | bc)")
  took=$(echo "$t1 - $t0" | bc)
}

batch() { in_a tc -force -batch "$1"; }
measure batch "$work/closed.batch"
echo "plain batch, $clients clients: tc ran ${took}s; the last client received $during kbit/s" "(lowest quarter of a second $lowest)" \
  "during the apply, $after kbit/s after it (sent 4,000; the default class's rate is 64)"
closed_during=$during
tree >"$work/closed.tree"
measure batch "$work/open.batch"
echo "--open-default batch, $clients clients: tc ran ${took}s; the last client received $during" \
  "kbit/s during the apply (at least $lowest in every quarter of a second), $after kbit/s after it"
[ "$during" -gt 320 ] || failed "--open-default: $during kbit/s during the apply, held near 64"
[ "$after" -gt 3000 ] || failed "--open-default: $after kbit/s after the apply"
[ "$closed_during" -lt 200 ] ||
  echo "note: the plain batch was not held to the default class's rate ($closed_during kbit/s)"
tree >"$work/open.tree"
cmp -s "$work/closed.tree" "$work/open.tree" ||
  failed "the opened apply's tree differs: $(diff "$work/closed.tree" "$work/open.tree" | head)"

# Through bandshape-apply (which opens the default class itself), from the
# first moment to the last: no quarter of a second held near 64 kbit/s.
helper() {
  in_a env PATH="$BIN:$PATH" BANDSHAPE_WAIT_DEVICE=0 BANDSHAPE_STATE_DIR="$work/state" \
    sh "$SRC/systemd/bandshape-apply" "$@"
}
measure helper --batch "$DEV" 1000000 1000000 "$work/a.cfg"
grep -q "shaped from" "$work/out" || failed "bandshape-apply --batch: $(cat "$work/out" "$work/err")"
echo "bandshape-apply --batch, $clients clients: ran ${took}s; the last client received $during" \
  "kbit/s during it, at least $lowest kbit/s in every quarter of a second, $after kbit/s after it"
[ "$lowest" -gt 320 ] || failed "bandshape-apply --batch: $lowest kbit/s in a quarter of a second"
tree >"$work/helper.tree"
cmp -s "$work/closed.tree" "$work/helper.tree" ||
  failed "bandshape-apply's tree differs: $(diff "$work/closed.tree" "$work/helper.tree" | head)"

# An update from the opened tree ends as a fresh apply of the new file.
gen --update "$work/a.cfg" "$work/b.cfg" >"$work/update.batch"
in_a tc -force -batch "$work/update.batch" || failed "the update failed"
tree >"$work/updated.tree"
gen --batch "$work/b.cfg" >"$work/fresh.batch"
in_a tc qdisc del dev "$DEV" root
in_a tc qdisc del dev "$DEV" ingress
in_a tc -force -batch "$work/fresh.batch" 2>/dev/null
tree >"$work/fresh.tree"
cmp -s "$work/updated.tree" "$work/fresh.tree" ||
  failed "the update from the opened tree: $(diff "$work/updated.tree" "$work/fresh.tree" | head)"

[ "$fail" -eq 0 ] && echo "a full apply holds no one to the default class's rate"
exit "$fail"
