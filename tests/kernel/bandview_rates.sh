#!/usr/bin/env bash
# bandview against the real kernel: bandgen's script builds the classes of
# tests/data/bandview/monitor.cfg on a veth device, UDP goes to one client
# at a steady pace, and one screen (--one --all) must show that client's
# rate and packets as the kernel's own counters give them over the same
# time, the idle clients at 0.00, the default line and the configured
# columns. Then the tree is deleted and made again twice under a running
# monitor: the counters start again from 0, and no screen may show more
# than was sent; nor may it after a poll held up for three seconds.
set -u
: "${BIN:?}" "${SRC:?}" "${DATA:?}"
. "$SRC/tests/kernel/lib.sh"
kernel_setup
tmp=$(mktemp -d)
trap 'kill $senders 2>/dev/null; rm -rf "$tmp"; kernel_cleanup' EXIT
senders=
fail=0
failed() { echo "FAIL: $*"; fail=1; }
cfg="$DATA/bandview/monitor.cfg"

# The script's progress lines want an echo that takes -e and -n.
"$BIN/bandgen" "$DEV" 100000 100000 "$cfg" >"$tmp/shape.sh" || { echo "bandgen failed"; exit 1; }
in_a bash "$tmp/shape.sh" >"$tmp/shape.log" 2>&1
classes=$(in_a tc class show dev "$DEV" | grep -c '^class htb')
[ "$classes" -eq 7 ] || { echo "the script built $classes classes, not 7"; cat "$tmp/shape.log"; exit 1; }

# boss is 1:21 (office 1:20, boss 1:21, staff 1:22, servers 1:23, web 1:24).
# 200 datagrams of 1000 bytes a second, for longer than the monitor runs.
peer_address 10.77.1.10
send_udp 10.77.1.10 9 3000 1000 0.005 &
senders=$!
sleep 1

counters() { in_a tc -s class show dev "$DEV" classid 1:21 | awk '/Sent/ { print $2, $4 }'; }
# The sender's own pace slips on a busy machine (a third of a second
# without a datagram empties a rate slot and a packet sample), and the
# kernel's counters are read a little before and after the monitor runs.
# One more run tells that apart from a wrong figure, which is wrong every
# time.
within() {  # got want
  awk -v g="$1" -v w="$2" 'BEGIN { exit !(g >= 0.85 * w && g <= 1.15 * w) }'
}
for attempt in 1 2; do
  read -r b0 p0 < <(counters)
  t0=$EPOCHREALTIME
  in_a "$BIN/bandview" -i "$DEV" -f "$cfg" --one --all >"$tmp/out" 2>"$tmp/err"
  rc=$?
  t1=$EPOCHREALTIME
  read -r b1 p1 < <(counters)
  read -r got got_pkts < <(sed 's/^\x1b\[H\x1b\[J//' "$tmp/out" | awk '$1 == "boss" { print $2, $3 }')
  read -r want want_pkts < <(awk -v b="$((b1 - b0))" -v p="$((p1 - p0))" -v a="$t0" -v e="$t1" \
    'BEGIN { printf "%.2f %.2f\n", b / (e - a) / 128, p / (e - a) / 3 }')
  [ "$rc" -eq 0 ] && within "${got:-0}" "$want" && within "${got_pkts:-0}" "$want_pkts" && break
  echo "run $attempt: status $rc, boss shown ${got:-nothing} ${got_pkts:-}, the kernel gives $want $want_pkts"
done

[ "$rc" -eq 0 ] || failed "status $rc, not 0"
[ -s "$tmp/err" ] && failed "standard error: $(cat "$tmp/err")"
awk -v a="$t0" -v b="$t1" 'BEGIN { s = b - a; exit !(s >= 3.9 && s <= 6) }' ||
  failed "ran $(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')s, not about four"
[ "$(head -c 6 "$tmp/out" | od -An -c | tr -d ' ')" = '033[H033[J' ] ||
  failed "the screen does not start by clearing the terminal"
sed 's/^\x1b\[H\x1b\[J//' "$tmp/out" >"$tmp/screen"
cat "$tmp/screen"

line() { grep -E "^$1 " "$tmp/screen"; }
# Name, then rate, packets, bandwidth, limit.
expect_line() {  # pattern bandwidth limit [rate packets]
  local l
  l=$(line "$1") || { failed "no line for '$1'"; return; }
  set -- "$1" "$2" "$3" "${4:-}" "${5:-}" $l
  local name=$1 bw=$2 lim=$3 rate=$4 pkts=$5
  shift 5
  [ "$#" -ge 5 ] || { failed "line '$l'"; return; }
  local n=$(($# - 4))
  local got_rate=${*:n+1:1} got_pkts=${*:n+2:1} got_bw=${*:n+3:1} got_lim=${*:n+4:1}
  [ "$got_bw $got_lim" = "$bw $lim" ] || failed "'$name' shows configured $got_bw $got_lim, not $bw $lim"
  [ -z "$rate" ] || [ "$got_rate $got_pkts" = "$rate $pkts" ] ||
    failed "'$name' shows $got_rate $got_pkts, not $rate $pkts"
}
expect_line office 2000 40000
expect_line '  staff' 500 1500 0.00 0
expect_line servers 1000 3000 0.00 0
expect_line '  web' 800 3000 0.00 0
expect_line ' _DEFAULT_' 64 64
expect_line '  boss' 1000 40000

# The shown rate is bytes a second in units of 1024 bit/s; the packet
# column is packets per tick (a third of a second).
read -r rate pkts < <(line '  boss' | awk '{ print $2, $3 }')
read -r want_rate want_pkts < <(awk -v b="$((b1 - b0))" -v p="$((p1 - p0))" -v a="$t0" -v e="$t1" \
  'BEGIN { s = e - a; printf "%.2f %.2f\n", b / s / 128, p / s / 3 }')
echo "boss: shown $rate and $pkts; the kernel's counters give $want_rate and $want_pkts"
awk -v g="$rate" -v w="$want_rate" 'BEGIN { exit !(w > 1000 && g >= 0.85 * w && g <= 1.15 * w) }' ||
  failed "boss rate $rate is not within 15% of $want_rate"
awk -v g="$pkts" -v w="$want_pkts" 'BEGIN { exit !(w > 30 && g >= 0.85 * w && g <= 1.15 * w) }' ||
  failed "boss packets $pkts are not within 15% of $want_pkts"
# The class carries its client's traffic too.
read -r office < <(line office | awk '{ print $2 }')
awk -v o="$office" -v b="$rate" 'BEGIN { exit !(o >= b) }' || failed "office $office below boss $rate"

# Reloads under a running monitor. boss and the default class (10.77.0.2
# matches no client) each get 200 datagrams of 1000 bytes a second, 1562.5
# units of 1024 bit/s and 67 packets a tick: no line may show more than
# that with room for the senders' bursts, whatever the counters did.
# The boss sender goes on from above; this one lasts as long as the monitor.
send_udp 10.77.0.2 9 2400 1000 0.005 &
to_default=$!
senders="$senders $to_default"
ip netns exec "$NS_A" "$BIN/bandview" -i "$DEV" -f "$cfg" -a >"$tmp/reload" 2>"$tmp/reload.err" </dev/null &
pid=$!
sleep 3.5
for reload in 1 2; do
  in_a bash "$tmp/shape.sh" >"$tmp/shape.log" 2>&1 || failed "reload $reload: the script failed"
  sleep 2
done
sleep 2
kill -TERM "$pid"
wait "$pid"
rc=$?
[ "$rc" -eq 0 ] || failed "reloads: status $rc, not 0"
[ -s "$tmp/reload.err" ] && failed "reloads: standard error: $(cat "$tmp/reload.err")"
sed 's/\x1b\[H\x1b\[J/\n/g' "$tmp/reload" >"$tmp/reload.lines"
screens=$(grep -c '^ _DEFAULT_' "$tmp/reload.lines")
[ "$screens" -ge 8 ] || failed "reloads: $screens screens, not 8 or more"
awk '$0 != "" { rate = $(NF - 3); pkts = $(NF - 2)
       if (rate > 2500 || pkts > 100) { print "FAIL: reloads: " $0; bad = 1 } }
     END { exit bad }' "$tmp/reload.lines" || fail=1
# The traffic was seen: the reloads did not merely leave every line at 0.
grep -E '^ _DEFAULT_ +[1-9]' "$tmp/reload.lines" | tail -1 | grep -q . ||
  failed "reloads: the default class never showed its traffic"
wait $senders 2>/dev/null

# A poll held up for three seconds (the monitor stopped, as a busy machine
# or a kernel slow to answer would hold it): the rate of that poll is the
# traffic over the time that really passed, so no screen shows more than
# boss was sent (divided by the period, the slot would read ten times too
# much and the mean twice the rate).
send_udp 10.77.1.10 9 2600 1000 0.005 &
senders=$!
sleep 0.5
ip netns exec "$NS_A" "$BIN/bandview" -i "$DEV" -f "$cfg" -a >"$tmp/held" 2>"$tmp/held.err" </dev/null &
pid=$!
sleep 4.5
kill -STOP "$pid"
sleep 3
kill -CONT "$pid"
sleep 4
kill -TERM "$pid"
wait "$pid"
rc=$?
[ "$rc" -eq 0 ] || failed "held-up poll: status $rc, not 0"
[ -s "$tmp/held.err" ] && failed "held-up poll: standard error: $(cat "$tmp/held.err")"
sed 's/\x1b\[H\x1b\[J/\n/g' "$tmp/held" | grep '^  boss ' >"$tmp/held.boss"
cat "$tmp/held.boss"
[ "$(wc -l <"$tmp/held.boss")" -ge 6 ] || failed "held-up poll: fewer than six screens"
# 1562.5 units and 67 packets a tick, with room for the sender's pace.
awk '{ if ($2 > 1.4 * 1562.5 || $3 > 1.4 * 67) { print "FAIL: held-up poll: " $0; bad = 1 } }
     END { exit bad }' "$tmp/held.boss" || fail=1
# The screens after the pause still show the traffic.
tail -1 "$tmp/held.boss" | awk '{ exit !($2 > 0.6 * 1562.5) }' ||
  failed "held-up poll: the last screen shows $(tail -1 "$tmp/held.boss")"
wait $senders 2>/dev/null

exit "$fail"
