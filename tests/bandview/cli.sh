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

run() {  # bandview arguments...; leaves $tmp/out, $tmp/err, $rc and $secs
  local t0=$EPOCHREALTIME
  "$bv" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
  rc=$?
  secs=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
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

# Texts that end the program at once with status 0. Options before --help
# are read, those after it are not.
while IFS='|' read -r what file args; do
  # shellcheck disable=SC2086
  run $args
  status "$what" 0
  golden "$what" "$file"
  no_errors "$what"
done <<EOF2
help|help.out|--help
help after options|help.out|-i lo -f /nonexistent -k -h -V
short version|version.out|-V --help
version|version.out|--version
no arguments|no_interface.out|
no interface but a file|no_interface.out|-f $cfg -a
missing file|no_config.out|-i lo -f $tmp/absent.cfg
later file wins|no_config.out|-i lo -f $cfg -f $tmp/absent.cfg
EOF2

# An unknown option is reported by the option parser and ignored.
run -i lo -f "$tmp/absent.cfg" --bogus
status "unknown option" 0
golden "unknown option" no_config.out
grep -q "unrecognized option '--bogus'" "$tmp/err" || failed "unknown option: $(cat "$tmp/err")"

# An unknown device passes start-up and ends the first tick.
run -i no-such-dev0 -f "$cfg"
status "unknown device" 1
[ "$(cat "$tmp/err")" = 'Cannot find device "no-such-dev0"' ] ||
  failed "unknown device said: $(cat "$tmp/err")"
[ -s "$tmp/out" ] && failed "unknown device drew a screen"
between "unknown device" 0.3 2

# One screen, drawn on the twelfth tick: about four seconds.
run -i lo -f "$cfg" --one --all
status "--one --all" 0
golden "--one --all" one_all.out
no_errors "--one --all"
between "--one" 3.9 6

# Idle clients are hidden without --all; --kbytes divides the configured
# rates of classes and clients but not the default's; --match filters class
# and client names on their own.
run -i lo -f "$cfg" -1 -a -k -m boss,serv
status "--kbytes --match" 0
golden "--kbytes --match" one_kbytes_match.out
run -i lo -f "$cfg" -1 -c -D
status "--classes --nodefault" 0
golden "--classes --nodefault" one_classes.out

# A configuration error stays on the screen until the first screen, which
# shows the classes read before it.
run -i lo -f "$d/broken.cfg" -1 -a
status "broken configuration" 0
golden "broken configuration" broken.out

# Standard input closed, at its end, or full of typing: the monitor keeps
# waiting for its timer without spinning, and throws the input away.
for how in closed eof typing; do
  t0=$EPOCHREALTIME
  case "$how" in
    closed) /usr/bin/time -f '%U %S' -o "$tmp/cpu" "$bv" -i lo -f "$cfg" -1 -a >"$tmp/out" 2>"$tmp/err" <&- ;;
    eof) /usr/bin/time -f '%U %S' -o "$tmp/cpu" "$bv" -i lo -f "$cfg" -1 -a >"$tmp/out" 2>"$tmp/err" </dev/null ;;
    typing) yes typing | /usr/bin/time -f '%U %S' -o "$tmp/cpu" "$bv" -i lo -f "$cfg" -1 -a >"$tmp/out" 2>"$tmp/err" ;;
  esac
  rc=$?
  secs=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
  status "stdin $how" 0
  golden "stdin $how" one_all.out
  between "stdin $how" 3.9 6
  # Spinning on a readable end of file would burn the whole four seconds.
  [ "$how" = typing ] || awk '{ exit !($1 + $2 < 1) }' "$tmp/cpu" ||
    failed "stdin $how: used $(cat "$tmp/cpu") seconds of processor"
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

# A signal while the configuration is being read (from a pipe that has
# nothing yet) is held back until the loop takes it: status 0, not death by
# the signal, and no screen.
mkfifo "$tmp/slow.cfg"
"$bv" -i lo -f "$tmp/slow.cfg" >"$tmp/out" 2>"$tmp/err" </dev/null &
pid=$!
sleep 0.5
kill -TERM "$pid"
sleep 0.2
cat "$cfg" >"$tmp/slow.cfg"
wait "$pid"
rc=$?
status "SIGTERM while reading" 0
[ -s "$tmp/out" ] && failed "SIGTERM while reading: drew a screen"

exit "$fail"
