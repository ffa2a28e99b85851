#!/usr/bin/env bash
# A configuration path that cannot be opened, as each program meets it:
# standard input is read in its place, the output is what the file would
# have given, one line on standard error says so, and the status is 1. With
# a terminal on standard input nothing is read and the program ends at once.
set -u
: "${BIN:?}" "${DATA:?}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
failed() { echo "FAIL: $*"; fail=1; }
cfg="$DATA/reader/office_example.cfg"
absent="$tmp/absent.cfg"
reason="No such file or directory"

# Runs PROGRAM ARGS... with standard input a fresh pseudo-terminal that
# nobody writes to, standard output and error into $tmp/out and $tmp/err;
# leaves the exit status in $rc, or 124 when the program still waits on the
# terminal after a minute.
on_terminal() {
  python3 - "$tmp" "$@" <<'PY'
import os, subprocess, sys
tmp, argv = sys.argv[1], sys.argv[2:]
master, slave = os.openpty()
with open(tmp + "/out", "wb") as out, open(tmp + "/err", "wb") as err:
    child = subprocess.Popen(argv, stdin=slave, stdout=out, stderr=err)
    try:
        code = child.wait(timeout=60)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
        code = 124
os.close(slave)
os.close(master)
sys.exit(code)
PY
  rc=$?
}

# name, then the command line with @CFG@ where the configuration path goes.
cases=(
  "reader_probe|$BIN/reader_probe @CFG@"
  "bandgen|$BIN/bandgen eth0 2048 4096 @CFG@"
  "bandgen|$BIN/bandgen --batch eth0 2048 4096 @CFG@"
  "bandaudit|$BIN/bandaudit @CFG@"
  "bandaudit|$BIN/bandaudit FINDIP 192.168.10.1 @CFG@"
)
for c in "${cases[@]}"; do
  prog=${c%%|*} line=${c#*|}
  read -ra with_file <<<"${line//@CFG@/$cfg}"
  read -ra with_absent <<<"${line//@CFG@/$absent}"

  "${with_file[@]}" >"$tmp/want" 2>/dev/null </dev/null
  "${with_absent[@]}" >"$tmp/out" 2>"$tmp/err" <"$cfg"
  rc=$?
  [ "$rc" -eq 1 ] || failed "$line, configuration on standard input: exit $rc, not 1"
  cmp -s "$tmp/want" "$tmp/out" || { failed "$line: output differs from the file's"; diff "$tmp/want" "$tmp/out" | head -5; }
  [ "$(cat "$tmp/err")" = "$prog: cannot open $absent: $reason; reading standard input" ] ||
    failed "$line, configuration on standard input: stderr $(cat "$tmp/err")"

  on_terminal "${with_absent[@]}"
  [ "$rc" -eq 1 ] || failed "$line, terminal on standard input: exit $rc, not 1"
  [ -s "$tmp/out" ] && failed "$line, terminal on standard input: wrote $(head -c 200 "$tmp/out")"
  [ "$(cat "$tmp/err")" = "$prog: cannot open $absent: $reason; standard input is a terminal, nothing read" ] ||
    failed "$line, terminal on standard input: stderr $(cat "$tmp/err")"
done

# A file that opens is read as usual, whatever standard input is.
on_terminal "$BIN/bandaudit" "$cfg"
[ "$rc" -eq 0 ] && [ ! -s "$tmp/err" ] || failed "bandaudit with a terminal and a good file: exit $rc"

[ "$fail" -eq 0 ] && echo "unopened paths end with status 1"
exit "$fail"
