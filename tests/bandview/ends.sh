#!/usr/bin/env bash
# How bandview ends where it has to wait: the termination signals end it
# while its screen waits for a pipe that nobody reads and while its
# configuration waits for a FIFO that nobody writes; a screen that cannot
# be written ends it with status 1 and one line. `timeout` stands for the
# service manager or the user: it sends the signal, and KILL five seconds
# later if that did nothing, which shows as status 137.
set -u
: "${BIN:?}" "${DATA:?}"
bv="$BIN/bandview"
cfg="$DATA/bandview/monitor.cfg"
tmp=$(mktemp -d)
trap 'exec 3>&- 4>&-; rm -rf "$tmp"' EXIT
fail=0
failed() { echo "FAIL: $*"; fail=1; }
command -v timeout >/dev/null || { echo "skipped: no timeout"; exit 77; }

# One screen of this is larger than a pipe holds (64 KiB): 1000 client
# lines of 75 bytes with --all.
{
  echo 'class default { bandwidth 64; };'
  echo 'class big { bandwidth 1000; limit 2000; burst 2; priority 1; que pfifo;'
  for i in $(seq 0 999); do
    echo "client c$i { bandwidth 8; limit 16; burst 2; priority 1; dst { 10.1.$((i / 250)).$((i % 250))/32; }; };"
  done
  echo '};'
} >"$tmp/big.cfg"

for sig in TERM INT; do
  # The reading end stays open in this shell and is never read.
  rm -f "$tmp/pipe"
  mkfifo "$tmp/pipe"
  exec 3<>"$tmp/pipe"
  timeout --preserve-status -s "$sig" -k 5 2.5 "$bv" -i lo -f "$tmp/big.cfg" -a \
    >"$tmp/pipe" 2>"$tmp/err" </dev/null
  rc=$?
  [ "$rc" -eq 0 ] || failed "SIG$sig with the output blocked: status $rc, not 0"
  [ -s "$tmp/err" ] && failed "SIG$sig with the output blocked: $(cat "$tmp/err")"
  held=$(timeout 2 head -c 65536 <&3 | wc -c)
  [ "$held" -eq 65536 ] || failed "SIG$sig: the pipe held $held bytes, so the output was not blocked"
  exec 3>&-
done

# A configuration FIFO with no writer (waiting to open it) and with a
# writer that sends nothing (waiting to read it).
for how in "no writer" "a silent writer"; do
  rm -f "$tmp/cfg.fifo"
  mkfifo "$tmp/cfg.fifo"
  [ "$how" = "a silent writer" ] && exec 4<>"$tmp/cfg.fifo"
  for sig in TERM INT; do
    timeout --preserve-status -s "$sig" -k 5 1 "$bv" -i lo -f "$tmp/cfg.fifo" \
      >"$tmp/out" 2>"$tmp/err" </dev/null
    rc=$?
    [ "$rc" -eq 0 ] || failed "SIG$sig with $how: status $rc, not 0"
    [ -s "$tmp/out" ] && failed "SIG$sig with $how: drew a screen"
    [ -s "$tmp/err" ] && failed "SIG$sig with $how: $(cat "$tmp/err")"
  done
  exec 4>&-
done

# A screen that cannot be written: the first one, a second after the start,
# ends the monitor; with --one the only one does.
while IFS='|' read -r what reason args; do
  if [ "$what" = "closed" ]; then
    # shellcheck disable=SC2086
    timeout -k 5 10 "$bv" -i lo -f "$cfg" $args 2>"$tmp/err" </dev/null >&-
  else
    [ -w /dev/full ] || continue
    # shellcheck disable=SC2086
    timeout -k 5 10 "$bv" -i lo -f "$cfg" $args 2>"$tmp/err" </dev/null >/dev/full
  fi
  rc=$?
  [ "$rc" -eq 1 ] || failed "$what $args: status $rc, not 1"
  [ "$(cat "$tmp/err")" = "bandview: cannot write the screen: $reason" ] ||
    failed "$what $args: standard error: $(cat "$tmp/err")"
done <<EOF2
closed|Bad file descriptor|
closed|Bad file descriptor|-1
full|No space left on device|
full|No space left on device|-1 -a
EOF2

exit "$fail"
