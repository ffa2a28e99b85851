#!/usr/bin/env bash
# A report that cannot be written is a failure, not a clean run.
set -u
[ -w /dev/full ] || { echo "skipped: no /dev/full"; exit 77; }
err=$(mktemp)
trap 'rm -f "$err"' EXIT
"$BIN/bandaudit" "$SRC/examples/office.cfg" >/dev/full 2>"$err"
got=$?
if [ "$got" -ne 2 ]; then
  echo "exit status $got, expected 2"
  exit 1
fi
if ! grep -q '^bandaudit: cannot write the report: ' "$err" || [ "$(wc -l <"$err")" -ne 1 ]; then
  echo "standard error is not the one write-error line:"
  cat "$err"
  exit 1
fi
