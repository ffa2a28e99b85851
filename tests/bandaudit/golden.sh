#!/usr/bin/env bash
# Runs bandaudit on one case and compares it with its golden files.
#   golden.sh NAME STATUS [ARG...]
# The program runs in $DATA/bandaudit under the name "bandaudit", with
# @SRC@ in an argument standing for the source root. It must exit with
# STATUS and print exactly NAME.out on standard output. Standard error must
# be empty, or, when NAME.err.pattern exists, one line matching that
# extended regular expression. NAME.in, when it exists, is standard input
# (otherwise /dev/null).
set -u
name=$1 status=$2
shift 2
dir="$DATA/bandaudit"
args=()
for a in "$@"; do args+=("${a//@SRC@/$SRC}"); done

input=/dev/null
[ -f "$dir/$name.in" ] && input="$dir/$name.in"
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

cd "$dir" || exit 1
(exec -a bandaudit "$BIN/bandaudit" "${args[@]}") <"$input" >"$out" 2>"$err"
got=$?

fail=0
if [ "$got" -ne "$status" ]; then
  echo "exit status $got, expected $status"
  fail=1
fi
if ! cmp -s "$out" "$dir/$name.out"; then
  echo "standard output differs from $name.out:"
  diff <(cat -A "$dir/$name.out") <(cat -A "$out")
  fail=1
fi
if [ -f "$dir/$name.err.pattern" ]; then
  if [ "$(wc -l <"$err")" -ne 1 ] || ! grep -Eq -f "$dir/$name.err.pattern" "$err"; then
    echo "standard error is not one line matching $name.err.pattern:"
    cat "$err"
    fail=1
  fi
elif [ -s "$err" ]; then
  echo "unexpected standard error:"
  cat "$err"
  fail=1
fi
exit "$fail"
