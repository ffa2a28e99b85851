#!/usr/bin/env bash
# bandgen --update against a fresh apply: seeded random sequences of edits
# (rates, entries, clients and classes added and removed at the start, the
# middle and the end, clients moved to another class, queues, the default
# rate). After each update the updated device must hold the same qdiscs,
# classes and filters, handles included, as a second device that got a
# fresh apply of the new file. One long sequence is past 2,048 filters, so
# the updates cross priority blocks. The dual-stack seeds give one entry
# in three an IPv6 prefix, drop every IPv6 entry now and then and put a
# client of IPv6 entries only first, so that IPv6 priorities come and go
# and are made before or after the IPv4 ones.
# With --hashed, both devices get the hashed layout; with dual, every seed
# is dual-stack, one entry in two an IPv6 one (the layout word is then
# "default" or --hashed). With --upload-ifb (after --hashed or alone, as one
# argument), both devices shape upload on their IFB device, the edits
# change upload limits too, and the IFB's qdiscs, classes and filters must
# be equal as well.
# With ids, every bandgen run numbers by one kept id assignment (bandgen
# --ids), the fresh apply by the assignment the update left, and the
# updated device must also equal the file by bandgen --ids --diff. In the
# default layout the filters then keep their places too: a sequence of
# 2,000 clients added, removed and moved in the middle of their classes
# must update in a handful of lines each, and every fresh batch must place
# its filters in rising priority and node order, the order in which the
# kernel matches them, so that the first match is the file's.
#   update_equal.sh [SEEDS] [STEPS] [CLIENTS] [--hashed|default|"--hashed --upload-ifb"] [dual|ipv4] [ids]
set -u
: "${BIN:?}" "${SRC:?}"
seeds=${1:-4} steps=${2:-10} clients=${3:-16} layout=${4:-} family=${5:-} ids=${6:-}
[ "$layout" = default ] && layout=
# CTest drops an empty argument: "ipv4" stands for no family word.
[ "$family" = ipv4 ] && family=
upload= placed=
case " $layout " in *" --upload-ifb "*) upload=upload ;; esac
case " $layout " in *" --hashed "*) ;; *) [ -n "$ids" ] && placed=yes ;; esac
. "$SRC/tests/kernel/lib.sh"
kernel_setup
command -v python3 >/dev/null || kernel_skip "python3 is not installed"
IFB=ifb-$DEV
NS_C="bs$$c"
work=$(mktemp -d)
cleanup() { kernel_cleanup; rm -rf "$work"; }
trap cleanup EXIT
# The device of the fresh apply, in a namespace of its own under the same name.
kernel_namespace "$NS_C"
ip -n "$NS_C" link add "$DEV" type veth peer name vethc1
ip -n "$NS_C" link set "$DEV" up
in_c() { ip netns exec "$NS_C" "$@"; }
if [ -n "$upload" ]; then
  # tc cannot make the IFB device that the batch shapes.
  for run in in_a in_c; do
    $run ip link add "$IFB" type ifb 2>/dev/null || kernel_skip "this kernel has no IFB devices"
    $run ip link set "$IFB" up
  done
fi
fail=0

# u32 lists a priority's tables newest first, and a fresh apply makes them
# in the order its nodes need them, where an update keeps the tables that
# stay and makes only the new ones: each table with its nodes, which the
# kernel keeps in handle order, is compared in table order.
tables_in_order() {
  python3 -c '
import re, sys
blocks, out = {}, []
def flush():
    for t in sorted(blocks): out.extend(blocks[t])
    blocks.clear()
table = None
for line in sys.stdin:
    m = re.search(r" fh ([0-9a-f]+): ht divisor ", line)
    if m:
        table = int(m.group(1), 16)
    elif line.startswith("filter ") and " fh " not in line:
        flush()
        table = None
    if table is None:
        out.append(line)
    else:
        blocks.setdefault(table, []).append(line)
flush()
sys.stdout.write("".join(out))'
}

snapshot() {  # runner name
  local run=$1 name=$2 order=cat
  case " $layout " in *" --hashed "*) order=tables_in_order ;; esac
  $run tc qdisc show dev "$DEV" | sed 's/ direct_packets_stat [0-9]*//' | sort >"$work/$name.qdisc"
  $run tc class show dev "$DEV" | sort >"$work/$name.class"
  $run tc filter show dev "$DEV" | $order >"$work/$name.filter"
  # The redirect's action gets the next free index of the namespace each
  # time a fresh apply makes it anew.
  $run tc filter show dev "$DEV" ingress | sed 's/^\tindex [0-9]* ref/\tindex N ref/' | $order \
    >"$work/$name.ingress"
  [ -n "$upload" ] || return 0
  $run tc qdisc show dev "$IFB" | sed 's/ direct_packets_stat [0-9]*//' | sort >"$work/$name.ifb_qdisc"
  $run tc class show dev "$IFB" | sort >"$work/$name.ifb_class"
  $run tc filter show dev "$IFB" | $order >"$work/$name.ifb_filter"
}

# This kernel may lack the police action: only police lines may fail. The
# kernel frees a hash table's links after a grace period, so a table that
# an update deletes may be refused as in use for a moment: such lines are
# tried again, as bandshape-apply does, and count only if they keep failing.
failed_lines() {  # err batch: the lines that failed
  grep -o 'Command failed [^ ]*:[0-9]*' "$1" | sed 's/.*://' | while read -r n; do
    sed -n "${n}p" "$2"
  done
}
apply() {  # runner batch label
  local run=$1 batch=$2 label=$3 round line
  $run tc -force -batch "$batch" 2>"$work/err" || true
  failed_lines "$work/err" "$batch" >"$work/failed"
  for round in $(seq 40); do
    grep ' handle [0-9a-f]*: u32$' "$work/failed" >"$work/again" || break
    grep -v ' handle [0-9a-f]*: u32$' "$work/failed" >"$work/kept"
    sleep 0.05
    $run tc -force -batch "$work/again" 2>"$work/again.err" || true
    failed_lines "$work/again.err" "$work/again" >>"$work/kept"
    mv "$work/kept" "$work/failed"
  done
  while read -r line; do
    case "$line" in
      *" police "* | "filter del dev $DEV protocol ip"*" parent ffff:"* | \
        "filter del dev $DEV parent ffff:" | "qdisc del dev $DEV "* | \
        "qdisc del dev $IFB root") ;;
      *) echo "FAIL: $label: refused: $line"; grep -F -B2 "$line" "$work/err" | head -3 ;;
    esac
  done <"$work/failed"
}

# The filter lines of a batch whose handles do not rise in file order
# within their list (parent, protocol family): none where the filters keep
# their places.
unordered_places() {  # batch
  python3 - "$1" <<'PY'
import sys
last = {}
for n, line in enumerate(open(sys.argv[1]), 1):
    w = line.split()
    if w[:2] != ["filter", "add"] or "handle" not in w or "flowid" not in w:
        continue
    prio = int(w[w.index("prio") + 1])
    table, bucket, node = (int(x or "0", 16) for x in w[w.index("handle") + 1].split(":"))
    # The IPv4 and IPv6 priorities of one list are apart: a packet meets one family's only.
    key = (w[w.index("parent") + 1], w[w.index("dev") + 1], prio >= 32768)
    if key in last and last[key] >= (prio, node):
        print("line %d: %s" % (n, line.strip()))
    last[key] = (prio, node)
PY
}

sequence() {  # seed steps clients [entries [ipv6 [middle]]]
  local seed=$1 n=$2 size=$3 dir="$work/s$1" step prev renamed=0 kept= most=0 bound=
  mkdir -p "$dir"
  python3 "$SRC/tests/kernel/update_edits.py" "$seed" "$n" "$size" "$dir" "${4:-1}" "${5:-0}" $upload \
    ${6:-} >"$dir/edits"
  # A client added, removed or moved: its class, leaf queue and filters.
  [ "${6:-}" = middle ] && bound=30
  [ -n "$ids" ] && kept="--ids $dir/ids"
  if [ -n "$bound" ]; then
    # Places kept from the start, with room between them, as an update
    # gives them to new lines; a device applied without places first moves
    # up to half a priority block once where a line comes into its middle.
    echo "class default { bandwidth 64; };" >"$dir/none.cfg"
    "$BIN/bandgen" $kept --update "$dir/none.cfg" "$DEV" 2048 4096 "$dir/0.cfg" >/dev/null 2>&1
  fi
  "$BIN/bandgen" $kept $layout --batch "$DEV" 2048 4096 "$dir/0.cfg" >"$dir/0.batch" 2>/dev/null
  apply in_a "$dir/0.batch" "seed $seed fresh 0" | tee -a "$work/failures"
  while read -r step edits; do
    prev=$((step - 1))
    if ! "$BIN/bandgen" $kept --update "$dir/$prev.cfg" $layout "$DEV" 2048 4096 "$dir/$step.cfg" \
      >"$dir/$step.update" 2>"$dir/$step.err"; then
      # Where the IPv4 priorities come or go beside IPv6 ones, the update
      # declines, and the whole tree is applied (as bandshape-apply does).
      if grep -q "would rename the IPv6 filters' lists" "$dir/$step.err"; then
        renamed=$((renamed + 1))
        cp "$dir/$step.batch" "$dir/$step.update"
      else
        echo "FAIL: seed $seed step $step ($edits): bandgen --update failed" | tee -a "$work/failures"
        return
      fi
    fi
    # The fresh apply by the assignment the update left, which numbers
    # the same file the same way again.
    "$BIN/bandgen" $kept $layout --batch "$DEV" 2048 4096 "$dir/$step.cfg" >"$dir/$step.batch" 2>/dev/null
    [ "$(wc -l <"$dir/$step.update")" -gt "$most" ] && most=$(wc -l <"$dir/$step.update")
    if [ -n "$bound" ] && [ "$(wc -l <"$dir/$step.update")" -gt "$bound" ]; then
      echo "FAIL: seed $seed step $step ($edits): $(wc -l <"$dir/$step.update") update lines," \
        "more than $bound" | tee -a "$work/failures"
    fi
    if [ -n "$placed" ]; then
      unordered_places "$dir/$step.batch" >"$dir/$step.unordered"
      if [ -s "$dir/$step.unordered" ]; then
        echo "FAIL: seed $seed step $step ($edits): filters out of the file's order:" \
          "$(head -2 "$dir/$step.unordered")" | tee -a "$work/failures"
      fi
    fi
    apply in_a "$dir/$step.update" "seed $seed step $step ($edits)" | tee -a "$work/failures"
    apply in_c "$dir/$step.batch" "seed $seed fresh $step" | tee -a "$work/failures"
    if [ -n "$ids" ] && ! in_a "$BIN/bandgen" $kept --diff $layout "$DEV" 2048 4096 "$dir/$step.cfg" \
      >"$dir/$step.diff" 2>&1; then
      echo "FAIL: seed $seed step $step ($edits): bandgen --ids --diff: $(head -3 "$dir/$step.diff")" |
        tee -a "$work/failures"
      return
    fi
    snapshot in_a updated
    snapshot in_c fresh
    for part in qdisc class filter ingress ${upload:+ifb_qdisc ifb_class ifb_filter}; do
      if ! cmp -s "$work/updated.$part" "$work/fresh.$part"; then
        echo "FAIL: seed $seed step $step ($edits): the $part state differs (update, then fresh):"
        diff "$work/updated.$part" "$work/fresh.$part" | head -20
        echo x >>"$work/failures"
        return
      fi
    done
  done <"$dir/edits"
  echo "seed $seed: $n updates of $size clients equal to fresh applies" \
    "($(grep -c flowid "$work/fresh.filter") filters at the end${upload:+, $(grep -c flowid \
      "$work/fresh.ifb_filter") on $IFB}; $renamed applied in full; at most $most update lines)"
}

: >"$work/failures"
ipv6=0
[ "$family" = dual ] && ipv6=2
for seed in $(seq 1 "$seeds"); do sequence "$seed" "$steps" "$clients" 1 "$ipv6"; done
for seed in $(seq 1 "$seeds"); do sequence "$((50 + seed))" "$steps" "$clients" 1 3; done
# Past one priority block of the default layout: 450 clients of five or
# six destinations make about 2,500 filters; 1,000 dual-stack ones of six or
# seven, past one block of each family. (The hashed layout keeps them in
# tables of one priority; its seeds above cover it.)
[ -z "$layout" ] && [ -z "$family" ] && [ -z "$ids" ] && sequence 100 3 450 5 && sequence 101 3 1000 6 2
# Filters that keep their places: edits in the middle of 2,000 dual-stack
# clients, past one priority block of IPv4 filters.
[ -z "$layout" ] && [ -z "$family" ] && [ -n "$ids" ] && sequence 200 5 2000 1 3 middle
[ -s "$work/failures" ] && fail=1
[ "$fail" -eq 0 ] && echo "every update ends in the state of a fresh apply"
exit "$fail"
