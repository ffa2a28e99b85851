#!/usr/bin/env bash
# CHECK counts the filters of each list as bandgen writes them: its summary
# line against the filter and police lines of bandgen's real script, for
# the test configurations that bandgen takes and a generated one past 2,048
# filters.
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$SRC/bench/gen_config.py" --clients 3000 --entries 3 -o "$work/generated.cfg" || exit 1
fail=0
for cfg in "$SRC"/examples/*.cfg "$DATA"/bandgen/*.cfg "$DATA"/bandaudit/*.cfg "$work/generated.cfg"; do
  # Only a file bandgen takes whole gives a script to count.
  script=$("$BIN/bandgen" eth0 1 1 "$cfg" 2>/dev/null) || continue
  # Past 2,048 filters a list goes on in later u32 priorities, written out.
  filters=$(grep -cE '\$TC (\$\{U32\} |filter add dev \$DEV protocol ip(v6)? parent 1:0 prio )' <<<"$script")
  police=$(grep -cE '\$TC (\$\{U32u\} |filter add dev \$DEV protocol ip(v6)? parent ffff: prio )' <<<"$script")
  summary=$("$BIN/bandaudit" CHECK "$cfg" | tail -1)
  said_filters=$(sed -nE 's/.*; ([0-9]+) filters? in .*/\1/p; s/.*; no filters.*/0/p' <<<"$summary")
  said_police=$(sed -nE 's/.*; ([0-9]+) police filters? in .*/\1/p' <<<"$summary")
  if [ "$said_filters" != "$filters" ] || [ "${said_police:-0}" != "$police" ]; then
    echo "FAIL: $cfg: bandgen writes $filters filters and $police police lines; CHECK says: $summary"
    fail=1
  else
    echo "ok: $cfg: $filters filters, $police police lines"
  fi
done
# 2,048 filters to a u32 priority.
summary=$("$BIN/bandaudit" CHECK "$work/generated.cfg" | tail -1)
filters=$(sed -nE 's/.*; ([0-9]+) filters in ([0-9]+) u32 priorities.*/\1 \2/p' <<<"$summary")
set -- $filters
if [ "$#" -ne 2 ] || [ "$2" -ne $((($1 + 2047) / 2048)) ] || [ "$1" -le 2048 ]; then
  echo "FAIL: priorities in: $summary"
  fail=1
fi
exit "$fail"
