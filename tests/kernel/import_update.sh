#!/usr/bin/env bash
# The billing sync against the kernel: a list of 240 circuits imported and
# applied; then one row changed (a circuit's download max, then a device's
# address), imported again, and the update bandgen --update writes for it
# applied. Each change must be a one-client diff of the configuration, an
# update of a handful of tc commands, and leave the device in the state of
# a fresh apply of the new list on a second device.
set -u
: "${BIN:?}" "${SRC:?}"
. "$SRC/tests/kernel/lib.sh"
kernel_setup
NS_C="bs$$c"
work=$(mktemp -d)
cleanup() { kernel_cleanup; rm -rf "$work"; }
trap cleanup EXIT
kernel_namespace "$NS_C"
ip -n "$NS_C" link add "$DEV" type veth peer name vethc1
ip -n "$NS_C" link set "$DEV" up
in_c() { ip netns exec "$NS_C" "$@"; }
fails=0
ok() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# 240 circuits in three towers, one in three with a second device; $1 is
# the download max of circuit 150, $2 the first device's IPv4 of circuit 200.
generate() {
  awk -v max150="$1" -v addr200="$2" 'BEGIN {
    print "Circuit ID,Circuit Name,Device ID,Device Name,Parent Node,MAC,IPv4,IPv6,Download Min Mbps,Upload Min Mbps,Download Max Mbps,Upload Max Mbps,Comment"
    for (i = 1; i <= 240; i++) {
      max = i == 150 ? max150 : 20 + i % 3 * 10
      v4 = i == 200 ? addr200 : sprintf("100.64.%d.%d", int(i / 256), i % 256)
      printf "%d,Subscriber %d,d%d,cpe,Tower %d,,%s,2001:db8:%x::/48,%d.5,1,%s,5,\r\n", i, i, i, i % 3, v4, i, 2 + i % 4, max
      if (i % 3 == 0)
        printf "%d,Subscriber %d,e%d,phone,Tower %d,,100.65.%d.%d,,%d.5,1,%s,5,\r\n", i, i, i, i % 3, int(i / 256), i % 256, 2 + i % 4, max
    }
  }'
}
printf '%s\n' '{"Tower 0": {"Download Min Mbps": 300, "Download Max Mbps": 1000},' \
  ' "Tower 1": {"Download Min Mbps": 300, "Download Max Mbps": 1000},' \
  ' "Tower 2": {"Download Min Mbps": 300, "Download Max Mbps": 1000}}' >"$work/nodes.json"

snapshot() {  # runner name
  $1 tc qdisc show dev "$DEV" | sed 's/ direct_packets_stat [0-9]*//' | sort >"$work/$2.qdisc"
  $1 tc class show dev "$DEV" | sort >"$work/$2.class"
  $1 tc filter show dev "$DEV" >"$work/$2.filter"
  $1 tc filter show dev "$DEV" ingress | sed 's/^\tindex [0-9]* ref/\tindex N ref/' >"$work/$2.ingress"
}
# A kernel without the police action refuses every upload filter, each
# after trying to load the module: then the batches go without them (and
# without the deletes of the ingress filters they would have made).
in_a tc qdisc add dev "$DEV" handle ffff: ingress
police=1
in_a tc filter add dev "$DEV" parent ffff: protocol ip prio 1 u32 match ip src 10.0.0.1/32 \
  police rate 1mbit burst 10k drop flowid :1 2>/dev/null || police=0
in_a tc qdisc del dev "$DEV" ingress
[ "$police" -eq 1 ] || echo "note: this kernel has no police action; upload filters left out"
apply() {  # runner batch label
  local batch=$2
  if [ "$police" -eq 0 ]; then
    grep -v -e ' police ' -e ' parent ffff: ' "$2" >"$work/batch"
    batch=$work/batch
  fi
  # A fresh batch first deletes the qdiscs a device may have: only those
  # lines may fail.
  $1 tc -force -batch "$batch" 2>"$work/err"
  local refused
  refused=$(grep -o 'Command failed [^ ]*:[0-9]*' "$work/err" | sed 's/.*://' | while read -r n; do
    sed -n "${n}p" "$batch"
  done | grep -v '^qdisc del ')
  if [ -n "$refused" ]; then
    fail "$3: tc refused:"
    head -n 6 <<<"$refused"
  fi
}
import_list() {  # csv cfg
  "$BIN/bandimport" --nodes "$work/nodes.json" "$1" >"$2" || fail "$(basename "$1") imports"
}

generate 40 100.64.0.200 >"$work/0.csv"
import_list "$work/0.csv" "$work/0.cfg"
"$BIN/bandgen" --batch "$DEV" 4000000 4000000 "$work/0.cfg" >"$work/0.batch"
apply in_a "$work/0.batch" "the first apply"
echo "applied: $(grep -c '^class add' "$work/0.batch") classes, $(grep -c '^filter add' "$work/0.batch") filters"

step() {  # n label max150 addr200 expected_in_class_show
  local n=$1 label=$2 prev=$(($1 - 1)) diffs commands
  generate "$3" "$4" >"$work/$n.csv"
  import_list "$work/$n.csv" "$work/$n.cfg"
  # The configuration differs in one client's block alone.
  diffs=$(diff "$work/$prev.cfg" "$work/$n.cfg" | grep -c '^[<>]')
  if diff "$work/$prev.cfg" "$work/$n.cfg" | grep '^[<>]' | grep -qv '^[<>]         '; then
    fail "$label: the configuration changes outside a client's statements:"
    diff "$work/$prev.cfg" "$work/$n.cfg" | head -n 10
  else
    ok "$label: $diffs changed line(s), inside one client"
  fi
  if ! "$BIN/bandgen" --update "$work/$prev.cfg" "$DEV" 4000000 4000000 "$work/$n.cfg" \
    >"$work/$n.update" 2>"$work/$n.err"; then
    fail "$label: bandgen --update: $(cat "$work/$n.err")"
    return
  fi
  commands=$(grep -cv '^#' "$work/$n.update")
  if [ "$commands" -ge 1 ] && [ "$commands" -le 6 ]; then
    ok "$label: an update of $commands tc command(s)"
  else
    fail "$label: the update has $commands tc commands"
    head -n 12 "$work/$n.update"
  fi
  apply in_a "$work/$n.update" "$label: the update"
  "$BIN/bandgen" --batch "$DEV" 4000000 4000000 "$work/$n.cfg" >"$work/$n.batch"
  apply in_c "$work/$n.batch" "$label: the fresh apply"
  snapshot in_a updated
  snapshot in_c fresh
  local part same=1
  for part in qdisc class filter ingress; do
    if ! cmp -s "$work/updated.$part" "$work/fresh.$part"; then
      fail "$label: the $part state after the update differs from a fresh apply:"
      diff "$work/updated.$part" "$work/fresh.$part" | head -n 10
      same=0
    fi
  done
  [ "$same" -eq 1 ] && ok "$label: the device is in the state of a fresh apply"
  if grep -q -- "$5" "$work/updated.$6"; then
    ok "$label: the kernel has it"
  else
    fail "$label: no \"$5\" in tc $6 show"
  fi
}

step 1 "circuit 150's download max 40 -> 75 Mbps" 75 100.64.0.200 "ceil 75Mbit" class
step 2 "circuit 200's address 100.64.0.200 -> 100.66.0.200" 75 100.66.0.200 "match 644200c8/ffffffff at 16" filter
exit $((fails > 0))
