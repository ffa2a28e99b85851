#!/bin/bash
# The reader as a process: the golden dumps of tests/data/reader, the exit
# statuses, and the one-line diagnostics on standard error.
set -u
probe="$BIN/reader_probe"
data="$DATA/reader"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0

fail() { echo "FAIL: $*"; failed=1; }

# expect NAME STATUS STDERR -- COMMAND...: exact status and standard error.
expect() {
  local name=$1 status=$2 err=$3
  shift 4
  "$@" >"$tmp/out" 2>"$tmp/err"
  local got=$?
  [ "$got" -eq "$status" ] || fail "$name: exit status $got, wanted $status"
  [ "$(cat "$tmp/err")" = "$err" ] || fail "$name: stderr '$(cat "$tmp/err")', wanted '$err'"
}

for cfg in "$data"/*.cfg; do
  name=$(basename "$cfg" .cfg)
  [ -f "$data/$name.out" ] || continue
  "$probe" "$cfg" >"$tmp/out" 2>"$tmp/err"
  cmp -s "$tmp/out" "$data/$name.out" || { fail "$name: output differs"; diff "$data/$name.out" "$tmp/out"; }
  [ -s "$tmp/err" ] && fail "$name: unexpected stderr: $(cat "$tmp/err")"
done

expect "clean read" 0 "" -- "$probe" "$data/office_example.cfg"
expect "configuration error" 1 "" -- "$probe" "$data/missing_priority.cfg"
expect "cut-off copy" 1 "" -- "$probe" "$data/cut_off.cfg"

expect "standard input" 1 \
  "reader_probe: cannot open $tmp/none.cfg: No such file or directory; reading standard input" \
  -- "$probe" "$tmp/none.cfg" <"$data/office_example.cfg"
cmp -s "$data/office_example.out" "$tmp/out" || fail "standard input: lists differ"

expect "directory" 2 "reader_probe: cannot read $tmp: Is a directory" -- "$probe" "$tmp"

head -c 16382 /dev/zero | tr '\0' '\n' >"$tmp/16382"
printf '\n' | cat "$tmp/16382" - >"$tmp/16383"
expect "16382 newlines" 0 "" -- "$probe" "$tmp/16382"
expect "16383 newlines" 2 \
  "reader_probe: $tmp/16383: line 1: text too long to scan (over 16382 characters)" \
  -- "$probe" "$tmp/16383"
[ "$(cat "$tmp/out")" = "" ] || fail "16383 newlines: the lists were printed"

expect "comment line of 16383 bytes" 2 \
  "reader_probe: $data/long_comment.cfg: line 1: text too long to scan (over 16382 characters)" \
  -- "$probe" "$data/long_comment.cfg"

exit $failed
