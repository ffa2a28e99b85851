#!/usr/bin/env bash
# The batch form against the script: each applied to a fresh device, the
# kernel must hold the same qdiscs, classes and filters. Run on the kernel
# test configuration and on a generated one of CLIENTS clients (default
# 2,000), printing how long each way of applying took. The times are
# reported, not judged: other work on the machine's rtnetlink lock slows
# both alike.
#   bandgen_batch.sh [CLIENTS]
set -u
: "${BIN:?}" "${SRC:?}" "${DATA:?}"
clients=${1:-2000}
. "$SRC/tests/kernel/lib.sh"
kernel_setup
command -v python3 >/dev/null || kernel_skip "python3 is not installed"
work=$(mktemp -d)
cleanup() { kernel_cleanup; rm -rf "$work"; }
trap cleanup EXIT
fail=0

# Classes of 50 clients: destinations with and without ports, wildcards,
# sources with ports, marks and upload limits; pfifo leaves.
python3 - "$clients" >"$work/generated.cfg" <<'PY'
import sys
n = int(sys.argv[1])
print("class default { bandwidth 64; };")
for i in range(n):
    if i % 50 == 0:
        if i:
            print("};")
        print("class k%d { bandwidth 4096; limit 8192; burst 0; priority %d; que pfifo;"
              % (i // 50, i // 50 % 8))
    net = "10.%d.%d" % (100 + i // 256, i % 256)
    body = "bandwidth %d; limit %d; burst %d; priority %d; " % (
        64 + i % 7 * 8, 128 + i % 5 * 80, i % 3, i % 8)
    kind = i % 5
    if kind == 0:
        body += "dst { %s.0/24; };" % net
    elif kind == 1:
        body += "upload 256; dst { %s.0/25 80,443; };" % net
    elif kind == 2:
        body += "src { %s.1/32 25; };" % net
    elif kind == 3:
        body += "mark %d; dst { %s.128/25; };" % (i % 100 + 1, net)
    else:
        body += "dst { 0.0.0.0/0 %d; }; src { %s.0/24; };" % (1000 + i, net)
    print("client c%d { %s };" % (i, body))
print("};")
PY

# What the kernel holds, without statistics: qdiscs sorted (the dump order
# is the kernel's hash order), classes as text sorted, filters in order.
snapshot() {  # name
  in_a tc -j qdisc show dev "$DEV" | python3 -c '
import json, sys
qdiscs = json.load(sys.stdin)
for q in qdiscs:
    # A counter (packets sent while HTB had no class for them), not shaping.
    q.get("options", {}).pop("direct_packets_stat", None)
for line in sorted(json.dumps(q, sort_keys=True) for q in qdiscs):
    print(line)' >"$work/$1.qdisc"
  in_a tc class show dev "$DEV" | sort >"$work/$1.class"
  in_a tc -j filter show dev "$DEV" >"$work/$1.filter"
  in_a tc -j filter show dev "$DEV" ingress >"$work/$1.ingress"
}

now() { date +%s.%N; }

# Only the two deletes (nothing to delete on a fresh device) and the police
# lines (this kernel may lack the action) may fail in the batch.
check_batch_failures() {  # batch-file tc-stderr
  grep -o 'Command failed [^ ]*:[0-9]*' "$2" | sed 's/.*://' | while read -r n; do
    line=$(sed -n "${n}p" "$1")
    case "$line" in
      "qdisc del "* | *" police "*) ;;
      *) echo "FAIL: batch line $n failed: $line"; grep -B2 "Command failed [^ ]*:$n\$" "$2" ;;
    esac
  done
}

compare() {  # cfg label
  local cfg=$1 label=$2
  "$BIN/bandgen" "$DEV" 2048 4096 "$cfg" >"$work/script" &&
    "$BIN/bandgen" --batch "$DEV" 2048 4096 "$cfg" >"$work/batch" ||
    { echo "FAIL: bandgen on $label"; fail=1; return; }

  kernel_cleanup; kernel_setup; trap cleanup EXIT
  local t0 t1 t1b t2
  t0=$(now)
  in_a sh "$work/script" >/dev/null 2>"$work/script.err"
  t1=$(now)
  snapshot script

  kernel_cleanup; kernel_setup; trap cleanup EXIT
  t1b=$(now)
  in_a tc -force -batch "$work/batch" 2>"$work/batch.err"
  t2=$(now)
  snapshot batch
  check_batch_failures "$work/batch" "$work/batch.err" | tee "$work/failures"
  [ -s "$work/failures" ] && fail=1

  for part in qdisc class filter ingress; do
    if ! cmp -s "$work/script.$part" "$work/batch.$part"; then
      echo "FAIL: $label: the $part state differs (script, then batch):"
      diff "$work/script.$part" "$work/batch.$part" | head -20
      fail=1
    fi
  done
  local script_secs batch_secs
  script_secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
  batch_secs=$(awk -v a="$t1b" -v b="$t2" 'BEGIN { printf "%.2f", b - a }')
  echo "$label: $(wc -l <"$work/script.class") classes," \
    "$(grep -o '"flowid"' "$work/script.filter" | wc -l) filters;" \
    "sh script $script_secs s, tc -force -batch $batch_secs s"
}

compare "$DATA/bandgen/kernel.cfg" "kernel.cfg"
compare "$work/generated.cfg" "$clients clients"
[ "$fail" -eq 0 ] && echo "script and batch build the same shaping"
exit "$fail"
