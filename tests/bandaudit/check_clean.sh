#!/usr/bin/env bash
# bandaudit CHECK must find nothing in the shipped examples and in the
# worked examples, with the root rates the worked script is made with:
# status 0 and the summary line alone.
set -u
fail=0
for cfg in "$SRC"/examples/*.cfg "$DATA"/bandgen/office.cfg "$DATA"/bandaudit/classful_agree.cfg; do
  out=$("$BIN/bandaudit" CHECK --rate 2048 --limit 4096 --strict "$cfg")
  status=$?
  if [ "$status" -ne 0 ] || [ "$(printf '%s\n' "$out" | wc -l)" -ne 1 ] ||
    ! printf '%s\n' "$out" | grep -q "^$cfg: 0 errors, 0 warnings; "; then
    echo "FAIL: $cfg (status $status):"
    printf '%s\n' "$out"
    fail=1
  else
    echo "ok: $out"
  fi
done
exit "$fail"
