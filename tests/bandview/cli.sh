#!/usr/bin/env bash
# bandview as its users meet it without shaping: options, help and version
# texts, start-up errors, an unknown device, one screen of the loopback
# device (which has no classes), the termination signals and standard input
# at its end or closed. Needs no root: every namespace has a loopback device
# whose classes anyone may dump.
set -u
: "${BIN:?}" "${DATA:?}"
bv="$BIN/bandview"
d="$DATA/bandview"
cfg="$d/monitor.cfg"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
failed() { echo "FAIL: $*"; fail=1; }

since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }'; }
run() {  # bandview arguments...; leaves $tmp/out, $tmp/err, $rc and $secs
  local t0=$EPOCHREALTIME
  "$bv" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
  rc=$?
  secs=$(since "$t0")
}
# A run that waits for its one screen takes four seconds: those runs start
# side by side in the background, each with files of its own, and finish
# hands each one's results on as run leaves them. (The test runs alone, so
# the only company of each is the others.)
start() {  # name stdin-file bandview arguments...
  local name=$1 input=$2
  shift 2
  (
    t0=$EPOCHREALTIME
    "$bv" "$@" >"$tmp/$name.out" 2>"$tmp/$name.err" <"$input"
    echo "$? $(since "$t0")" >"$tmp/$name.rc"
  ) &
}
# Standard input closed, at its end, full of typing or without end, with
# the processor time used.
start_stdin() {  # how
  local how=$1
  (
    t0=$EPOCHREALTIME
    case "$how" in
      closed) /usr/bin/time -f '%U %S' -o "$tmp/$how.cpu" "$bv" -i lo -f "$cfg" -1 -a >"$tmp/$how.out" 2>"$tmp/$how.err" <&- ;;
      eof) /usr/bin/time -f '%U %S' -o "$tmp/$how.cpu" "$bv" -i lo -f "$cfg" -1 -a >"$tmp/$how.out" 2>"$tmp/$how.err" </dev/null ;;
      typing) yes typing | /usr/bin/time -f '%U %S' -o "$tmp/$how.cpu" "$bv" -i lo -f "$cfg" -1 -a >"$tmp/$how.out" 2>"$tmp/$how.err" ;;
      zero) /usr/bin/time -f '%U %S' -o "$tmp/$how.cpu" "$bv" -i lo -f "$cfg" -1 -a >"$tmp/$how.out" 2>"$tmp/$how.err" </dev/zero ;;
    esac
    echo "$? $(since "$t0")" >"$tmp/$how.rc"
  ) &
}
finish() {  # name: waits for every run started; leaves $tmp/out, $tmp/err, $rc and $secs
  wait
  cp "$tmp/$1.out" "$tmp/out"
  cp "$tmp/$1.err" "$tmp/err"
  read -r rc secs <"$tmp/$1.rc"
}
golden() {  # what file
  cmp -s "$tmp/out" "$d/$2" || { failed "$1: standard output differs from $2"; diff "$tmp/out" "$d/$2" | cat -v | head -20; }
}
status() {  # what want
  [ "$rc" -eq "$2" ] || failed "$1: status $rc, not $2"
}
no_errors() {  # what
  [ -s "$tmp/err" ] && failed "$1 wrote on standard error: $(cat "$tmp/err")"
  return 0
}
between() {  # what low high: the run took from low to high seconds
  awk -v s="$secs" -v l="$2" -v h="$3" 'BEGIN { exit !(s >= l && s <= h) }' ||
    failed "$1 took ${secs}s, not ${2}s to ${3}s"
}

# Texts that end the program at once: help and version with status 0, the
# start-up errors with 1. Options before --help are read, those after it
# are not.
while IFS='|' read -r what want file args; do
  # shellcheck disable=SC2086
  run $args
  status "$what" "$want"
  golden "$what" "$file"
  no_errors "$what"
done <<EOF2
help|0|help.out|--help
help after options|0|help.out|-i lo -f /nonexistent -k -h -V
short version|0|version.out|-V --help
version|0|version.out|--version
no arguments|1|no_interface.out|
no interface but a file|1|no_interface.out|-f $cfg -a
missing file|1|no_config.out|-i lo -f $tmp/absent.cfg
later file wins|1|no_config.out|-i lo -f $cfg -f $tmp/absent.cfg
EOF2

# Options the parser refuses are its own message and status 1; the
# start-up tests still say theirs first.
while IFS='|' read -r what file message args; do
  # shellcheck disable=SC2086
  run $args
  status "$what" 1
  if [ -n "$file" ]; then golden "$what" "$file"; else [ -s "$tmp/out" ] && failed "$what: wrote $(cat "$tmp/out")"; fi
  grep -qF "$message" "$tmp/err" || failed "$what: $(cat "$tmp/err")"
  [ "$(wc -l <"$tmp/err")" -eq 1 ] || failed "$what: more than one line on standard error"
done <<EOF2
unknown option||unrecognized option '--bogus'|-i lo -f $cfg --bogus
unknown short option||invalid option -- 'x'|-x -i lo -f $cfg
missing argument||option requires an argument -- 't'|-i lo -f $cfg -t
unknown option and missing file|no_config.out|unrecognized option '--bogus'|-i lo -f $tmp/absent.cfg --bogus
unknown option and no interface|no_interface.out|unrecognized option '--bogus'|--bogus
EOF2

# The texts that end the program are no success when they cannot be written.
if [ -w /dev/full ]; then
  for args in --help --version "-i lo -f $tmp/absent.cfg"; do
    # shellcheck disable=SC2086
    "$bv" $args >/dev/full 2>"$tmp/err"
    rc=$?
    [ "$rc" -eq 1 ] || failed "$args >/dev/full: status $rc, not 1"
    [ "$(cat "$tmp/err")" = "bandview: cannot write standard output: No space left on device" ] ||
      failed "$args >/dev/full: $(cat "$tmp/err")"
  done
fi

# A configuration path that exists but cannot be opened (a socket, which
# not even root can open): the reader says so and reads standard input,
# the monitor runs on what it read and ends with status 1. From a terminal
# nothing would come in time: it says why and ends at once.
sock="$tmp/config.sock"
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$sock"
cannot_open="bandview: cannot open $sock: No such device or address"

# Every run below that waits for its screen starts now.
start unopenable "$cfg" -i lo -f "$sock" -1 -a
start one /dev/null -i lo -f "$cfg" --one --all
start kbytes /dev/null -i lo -f "$cfg" -1 -a -k -m boss,serv
start classes /dev/null -i lo -f "$cfg" -1 -c -D
start broken /dev/null -i lo -f "$d/broken.cfg" -1 -a
for how in closed eof typing zero; do start_stdin "$how"; done

finish unopenable
status "unopenable file, configuration on standard input" 1
golden "unopenable file, configuration on standard input" one_all.out
[ "$(cat "$tmp/err")" = "$cannot_open; reading standard input" ] ||
  failed "unopenable file: $(cat "$tmp/err")"
"$bv" -i lo -f "$sock" </dev/null >"$tmp/out" 2>"$tmp/err" &
pid=$!
sleep 1.5
kill -TERM "$pid"
wait "$pid"
rc=$?
status "unopenable file, SIGTERM" 1
grep -q ' _DEFAULT_' "$tmp/out" || failed "unopenable file, SIGTERM: no screen"
if command -v script >/dev/null; then
  timeout -k 2 10 script -qec "$bv -i lo -f $sock" /dev/null >"$tmp/out" 2>&1 </dev/null
  rc=$?
  status "unopenable file, terminal" 1
  [ "$(tr -d '\r' <"$tmp/out")" = "$cannot_open" ] || failed "unopenable file, terminal: $(cat -v "$tmp/out")"
fi

# An unknown device passes start-up and ends the first tick.
run -i no-such-dev0 -f "$cfg"
status "unknown device" 1
[ "$(cat "$tmp/err")" = 'Cannot find device "no-such-dev0"' ] ||
  failed "unknown device said: $(cat "$tmp/err")"
[ -s "$tmp/out" ] && failed "unknown device drew a screen"
between "unknown device" 0.3 2

# One screen, drawn on the twelfth tick: about four seconds.
finish one
status "--one --all" 0
golden "--one --all" one_all.out
no_errors "--one --all"
between "--one" 3.9 6

# Idle clients are hidden without --all; --kbytes divides the configured
# rates of classes and clients but not the default's; --match filters class
# and client names on their own.
finish kbytes
status "--kbytes --match" 0
golden "--kbytes --match" one_kbytes_match.out
finish classes
status "--classes --nodefault" 0
golden "--classes --nodefault" one_classes.out

# A configuration error stays on the screen until the first screen, which
# shows the classes read before it.
finish broken
status "broken configuration" 0
golden "broken configuration" broken.out

# Standard input closed, at its end, full of typing or without end: the
# monitor keeps waiting for its timer without spinning, and throws the
# input away.
for how in closed eof typing zero; do
  finish "$how"
  status "stdin $how" 0
  golden "stdin $how" one_all.out
  between "stdin $how" 3.9 6
  # Spinning on a readable end of file, or reading /dev/zero as fast as it
  # gives, would burn the whole four seconds.
  awk '{ exit !($1 + $2 < 1) }' "$tmp/$how.cpu" ||
    failed "stdin $how: used $(cat "$tmp/$how.cpu") seconds of processor"
done

# The termination signals end a running monitor with status 0, also when
# it was started in the background (where SIGINT starts out ignored).
for sig in INT HUP TERM; do
  "$bv" -i lo -f "$cfg" >"$tmp/out" 2>"$tmp/err" </dev/null &
  pid=$!
  sleep 1.5
  kill -"$sig" "$pid"
  wait "$pid"
  rc=$?
  status "SIG$sig" 0
  no_errors "SIG$sig"
  grep -q ' _DEFAULT_' "$tmp/out" || failed "SIG$sig: no screen drawn before the signal"
done

# A signal while the configuration is still being read: tests/bandview/ends.sh.

exit "$fail"
