#!/usr/bin/env bash
# Runs bandimport on one case and compares it with its golden files.
#   golden.sh NAME STATUS [ARG...]
# The program runs in $DATA/bandimport. It must exit with STATUS, print
# exactly NAME.out on standard output (nothing when there is no NAME.out)
# and exactly NAME.err on standard error (nothing when there is none).
set -u
name=$1 status=$2
shift 2
dir="$DATA/bandimport"
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

cd "$dir" || exit 1
"$BIN/bandimport" "$@" </dev/null >"$out" 2>"$err"
got=$?

fail=0
if [ "$got" -ne "$status" ]; then
  echo "exit status $got, expected $status"
  fail=1
fi
for stream in out err; do
  file=$out
  [ "$stream" = err ] && file=$err
  expected=/dev/null
  [ -f "$dir/$name.$stream" ] && expected="$dir/$name.$stream"
  if ! cmp -s "$file" "$expected"; then
    echo "standard $stream differs from $name.$stream:"
    diff <(cat -A "$expected") <(cat -A "$file")
    fail=1
  fi
done
exit "$fail"
