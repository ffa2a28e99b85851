#!/usr/bin/env bash
# What the daily sync relies on: bandimport's output is read back by
# bandaudit CHECK without an error or a warning and by bandgen without a
# message; the same list gives the same bytes whatever the order of its
# rows; a list with one row changed gives a file that differs in that
# client's lines alone, which bandgen --update turns into a few commands.
set -u
fails=0
ok() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data=$DATA/bandimport
import() { "$BIN/bandimport" "$@"; }

# 1. The goldens read back clean.
for cfg in "$data"/devices.out "$data"/devices_derived.out "$data"/devices_ids_sqm.out \
  "$data"/clients.out "$data"/quoting.out; do
  out=$("$BIN/bandaudit" CHECK --strict "$cfg")
  status=$?
  if [ "$status" -eq 0 ] && [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] &&
    printf '%s\n' "$out" | grep -q "^$cfg: 0 errors, 0 warnings; "; then
    ok "CHECK --strict finds nothing in $(basename "$cfg")"
  else
    fail "CHECK --strict on $(basename "$cfg") (status $status): $out"
  fi
  "$BIN/bandgen" eth0 10000000 10000000 "$cfg" >"$work/script" 2>"$work/gen.err"
  status=$?
  if [ "$status" -eq 0 ] && [ ! -s "$work/gen.err" ] && ! grep -q '^Error' "$work/script"; then
    ok "bandgen reads $(basename "$cfg") without a message"
  else
    fail "bandgen on $(basename "$cfg") (status $status): $(cat "$work/gen.err")"
  fi
done

# The ids and queues come back: exported and imported again with the same
# options, the configuration is the same bytes.
if "$BIN/bandimport" --export "$data/devices_ids_sqm.out" >"$work/ids_sqm.csv" &&
  "$BIN/bandimport" --ids --sqm --nodes "$data/nodes.csv" "$work/ids_sqm.csv" |
  cmp -s - "$data/devices_ids_sqm.out"; then
  ok "devices_ids_sqm.out exported and imported with --ids --sqm is the same file"
else
  fail "the round trip of devices_ids_sqm.out through --export and --ids --sqm differs"
fi

# The nodes as JSON give the classes the nodes CSV gives.
if "$BIN/bandimport" --nodes "$data/nodes.json" "$data/devices.csv" | cmp -s - "$data/devices.out"; then
  ok "the nodes as JSON give the same configuration as the nodes CSV"
else
  fail "--nodes nodes.json differs from devices.out"
fi

# A list of N circuits of one or two devices in four towers, written by
# awk (deterministic); $2 changes the download max of circuit $3.
generate() {
  awk -v n="$1" -v changed="${2:-}" -v which="${3:-0}" 'BEGIN {
    print "Circuit ID,Circuit Name,Device ID,Device Name,Parent Node,MAC,IPv4,IPv6,Download Min Mbps,Upload Min Mbps,Download Max Mbps,Upload Max Mbps,Comment"
    for (i = 1; i <= n; i++) {
      max = (i == which && changed != "") ? changed : 25 + i % 4 * 25
      tower = "Tower " (i % 4)
      v4 = sprintf("100.%d.%d.%d", 64 + int(i / 65536), int(i / 256) % 256, i % 256)
      v6 = sprintf("2001:db8:%x:%x00::/56", int(i / 256), i % 256)
      printf "%d,Subscriber %d,dev-%d-a,cpe,%s,,%s,%s,%d.5,2,%s,10,\r\n", i, i, i, tower, v4, v6, 5 + i % 7, max
      if (i % 3 == 0)
        printf "%d,Subscriber %d,dev-%d-b,phone,%s,,%s,,%d.5,2,%s,10,\r\n", i, i, i, tower, \
          sprintf("100.%d.%d.%d", 96 + int(i / 65536), int(i / 256) % 256, i % 256), 5 + i % 7, max
    }
  }'
}
printf '%s\n' 'Node,Download Min Mbps,Download Max Mbps' 'Tower 0,8000,10000' 'Tower 1,8000,10000' \
  'Tower 2,8000,10000' 'Tower 3,8000,10000' >"$work/nodes.csv"
generate 3000 >"$work/list.csv"
generate 3000 333 1500 >"$work/changed.csv"
{ head -n 1 "$work/list.csv"; tail -n +2 "$work/list.csv" | tac; } >"$work/reversed.csv"

import --nodes "$work/nodes.csv" "$work/list.csv" >"$work/a.cfg" || fail "the generated list imports"
import --nodes "$work/nodes.csv" "$work/list.csv" >"$work/b.cfg"
if cmp -s "$work/a.cfg" "$work/b.cfg"; then ok "the same list gives the same bytes"; else fail "two runs differ"; fi
import --nodes "$work/nodes.csv" "$work/reversed.csv" >"$work/r.cfg"
if cmp -s "$work/a.cfg" "$work/r.cfg"; then ok "the rows in reverse order give the same bytes"
else fail "the order of the rows changes the output"; fi
out=$("$BIN/bandaudit" CHECK --strict "$work/a.cfg")
if [ $? -eq 0 ] && grep -q ': 0 errors, 0 warnings; 4 classes, 3000 clients;' <<<"$out"; then
  ok "CHECK --strict finds nothing in 3000 generated circuits"
else
  fail "CHECK on the generated list: $(head -n 3 <<<"$out")"
fi

# 2. One changed row: every changed line, in the old file and the new,
# lies in the block of circuit 1500 (its comment to its close).
import --nodes "$work/nodes.csv" "$work/changed.csv" >"$work/c.cfg" || fail "the changed list imports"
# block_lines FILE KEY: the line numbers of the client whose comment names KEY.
block_lines() {
  awk -v key="$2" '$0 ~ "^    // " key ": " { inside = 1 } inside { print NR } inside && /^    };$/ { inside = 0 }' "$1"
}
changed_lines() {  # which side (old new) of diff -U0's hunks
  diff -U0 "$work/a.cfg" "$work/c.cfg" | awk -v side="$1" '/^@@/ {
    split(side == "old" ? $2 : $3, r, ","); start = substr(r[1], 2); count = (2 in r) ? r[2] : 1
    for (i = 0; i < count; i++) print start + i }'
}
old_changed=$(changed_lines old) new_changed=$(changed_lines new)
outside_old=$(comm -23 <(sort <<<"$old_changed") <(block_lines "$work/a.cfg" 1500 | sort))
outside_new=$(comm -23 <(sort <<<"$new_changed") <(block_lines "$work/c.cfg" 1500 | sort))
if [ -n "$new_changed" ] && [ -z "$outside_old$outside_new" ]; then
  ok "one changed row changes its client alone ($(wc -l <<<"$new_changed") line)"
else
  fail "the diff reaches beyond circuit 1500:"
  diff -U0 "$work/a.cfg" "$work/c.cfg" | head -n 20
fi
# The update bandshape-apply would run for it: a handful of commands.
"$BIN/bandgen" --update "$work/a.cfg" eth0 40000 40000 "$work/c.cfg" >"$work/update.tc"
status=$?
commands=$(grep -cv '^#' "$work/update.tc")
if [ "$status" -eq 0 ] && [ "$commands" -ge 1 ] && [ "$commands" -le 4 ]; then
  ok "bandgen --update turns it into $commands tc command(s)"
else
  fail "bandgen --update (status $status) writes $commands commands"
  head -n 10 "$work/update.tc"
fi

# 3. Nothing half written: a list with one bad row writes nothing at all.
{ cat "$work/list.csv"; echo '9999,Late,d,cpe,Tower 1,,100.64.0.1,,1,1,2,2,'; } >"$work/bad.csv"
import --nodes "$work/nodes.csv" "$work/bad.csv" >"$work/bad.cfg" 2>"$work/bad.err"
status=$?
if [ "$status" -eq 1 ] && [ ! -s "$work/bad.cfg" ] &&
  grep -q "bad.csv:$(wc -l <"$work/bad.csv"):7: error: 100.64.0.1/32 is given twice: also at line 2 (circuit \"1\")" "$work/bad.err"; then
  ok "a duplicate address in the last row: status 1, its line named, nothing written"
else
  fail "the duplicate in the last row (status $status, $(wc -c <"$work/bad.cfg") bytes out): $(cat "$work/bad.err")"
fi
exit $((fails > 0))
