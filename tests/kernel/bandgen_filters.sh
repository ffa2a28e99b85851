#!/usr/bin/env bash
# First match past one u32 list's worth of filters. The kernel numbers the
# filters of one priority from 800::800 and wraps after 2,048, sorting a
# later filter before an earlier one, and past 4,095 they share a handle;
# bandgen therefore puts at most 2,048 filters into each priority. Here a
# batch of more than 4,095 filters and a script of more than 2,048 are
# applied, packets go to chosen addresses, and each must be counted in the
# class that the file's order gives: an early client, clients in the second
# and third priority, a catch-all in the middle that takes the specific
# clients after it, and an address no filter claims (the default class).
# Every filter must be present afterwards with a handle of its own.
set -u
: "${BIN:?}" "${SRC:?}"
. "$SRC/tests/kernel/lib.sh"
kernel_setup
command -v python3 >/dev/null || kernel_skip "python3 is not installed"
work=$(mktemp -d)
cleanup() { kernel_cleanup; rm -rf "$work"; }
trap cleanup EXIT
fail=0
failed() { echo "FAIL: $*"; fail=1; }

# make_cfg CFG PROBES ITEM...: one class whose clients come in the order
# of the items. "fill:N" is N filters' worth of filler clients (ten
# destination entries each, outside the test's network, never probed); an
# address is a client of its own with that one entry; "catch-all" is the
# client with 10.77.128.0/17. Writes the probes (address, the minor that
# must count it, a label) to PROBES: each client's own address, and the
# catch-all's and the specific clients after it that it takes.
make_cfg() {
  python3 - "$@" <<'PY'
import sys
cfg, probes, items = sys.argv[1], sys.argv[2], sys.argv[3:]
clients, filters, out = [], 0, []
catch_all = None
for item in items:
    if item.startswith("fill:"):
        n = int(item[5:])
        while n > 0:
            k = min(10, n)
            base = len(clients)
            clients.append(["10.200.%d.%d/32" % (base % 250, e + 1) for e in range(k)])
            n -= k
            filters += k
        continue
    minor = 0x21 + len(clients)
    if item == "catch-all":
        catch_all = minor
        clients.append(["10.77.128.0/17"])
        out.append("10.77.129.9 %x catch-all-itself(filter-%d)" % (minor, filters))
    else:
        clients.append([item + "/32"])
        taken = catch_all if catch_all and item.startswith("10.77.1") and \
            int(item.split(".")[2]) >= 128 else None
        out.append("%s %x %s(filter-%d)" % (item, taken or minor,
                                            "after-the-catch-all" if taken else "own-class", filters))
    filters += 1
with open(cfg, "w") as f:
    f.write("class default { bandwidth 64; };\n")
    f.write("class all { bandwidth 100000; limit 100000; burst 10; priority 1; que pfifo;\n")
    for i, entries in enumerate(clients):
        f.write("client c%d { bandwidth 8; limit 8; burst 1; priority 1; dst { %s; }; };\n"
                % (i, "; ".join(entries)))
    f.write("};\n")
with open(probes, "w") as f:
    f.write("".join(line + "\n" for line in out))
    f.write("10.77.4.1 10 no-filter\n")
print(filters)
PY
}

# Packets per class as "minor packets" lines.
counts() {
  in_a tc -s class show dev "$DEV" | awk '
    /^class htb/ { split($3, id, ":"); minor = id[2] }
    /^ Sent / { print minor, $4 }' | sort
}

# probe ADDRESS WANT_MINOR LABEL: three datagrams to ADDRESS must raise
# WANT's packet count by three and no other leaf class's. The root 1:1 and
# the class 1:20 count their clients' packets too; the default class also
# gets the ARP request for the address (and any IPv6 chatter), so it must
# rise by three at least.
probe() {
  local addr=$1 want=$2 label=$3
  counts >"$work/before"
  send_udp "$addr" 9 3 64 0.01
  sleep 0.2
  counts >"$work/after"
  local got
  got=$(join "$work/before" "$work/after" | awk -v want="$want" '
    $3 != $2 && $1 != "1" && $1 != "20" && ($1 != "10" || want == "10") {
      d = $3 - $2; if ($1 == "10" && d >= 3) d = 3
      printf "%s%s+%d", sep, $1, d; sep = " " }')
  [ "$got" = "$want+3" ] || failed "$label: a packet to $addr should be counted in 1:$want alone, went to: ${got:-nowhere}"
}

probe_all() {  # probes-file form
  while read -r addr want label; do
    probe "$addr" "$want" "$1, $label"
  done <"$2"
}

# Handles: one line per filter, none shared within a priority.
check_handles() {  # label expected-count
  in_a tc filter show dev "$DEV" | awk '/ fh [0-9a-f]+::[0-9a-f]+ .*flowid/ {
      for (i = 1; i <= NF; i++) { if ($i == "pref") p = $(i + 1); if ($i == "fh") h = $(i + 1) }
      print p, h }' >"$work/handles"
  local n unique prios
  n=$(wc -l <"$work/handles")
  unique=$(sort -u "$work/handles" | wc -l)
  prios=$(cut -d' ' -f1 "$work/handles" | sort -u | tr '\n' ' ')
  [ "$n" -eq "$2" ] || failed "$1: $n filters present, $2 written"
  [ "$unique" -eq "$n" ] || failed "$1: $((n - unique)) filters share a handle"
  echo "$1: $n filters in priorities ${prios% }, $unique distinct handles"
}

apply_failures() {  # file tc-stderr: only the two deletes of a fresh device may fail
  grep -o 'Command failed [^ ]*:[0-9]*' "$2" | sed 's/.*://' | while read -r line; do
    case "$(sed -n "${line}p" "$1")" in
      "qdisc del "*) ;;
      *) echo "line $line: $(sed -n "${line}p" "$1")" ;;
    esac
  done
}

add_peers() {  # probes-file
  while read -r addr _; do peer_address "$addr"; done <"$1"
}

# The batch: past 4,095 filters, priorities 1 to 3. The catch-all sits in
# the second priority; a client in the first inside its range must keep
# its own class, and a client in the third inside its range goes to it.
n=$(make_cfg "$work/big.cfg" "$work/big.probes" 10.77.1.1 fill:1000 10.77.132.1 fill:1099 \
  10.77.2.1 fill:400 10.77.130.1 fill:400 catch-all fill:1300 10.77.131.1 fill:500 10.77.3.1 \
  fill:50)
"$BIN/bandgen" --batch "$DEV" 1000000 1000000 "$work/big.cfg" >"$work/big.batch" ||
  failed "bandgen --batch"
add_peers "$work/big.probes"
in_a tc -force -batch "$work/big.batch" 2>"$work/big.err"
apply_failures "$work/big.batch" "$work/big.err" >"$work/big.failed"
[ -s "$work/big.failed" ] && failed "the batch: $(head -3 "$work/big.failed")"
check_handles "batch" "$n"
probe_all batch "$work/big.probes"

# The script, smaller: past 2,048 filters, the catch-all in the second
# priority.
kernel_cleanup
kernel_setup
trap cleanup EXIT
n=$(make_cfg "$work/small.cfg" "$work/small.probes" 10.77.1.1 fill:1000 10.77.130.1 fill:1049 \
  catch-all fill:10 10.77.131.1 fill:10 10.77.5.1)
"$BIN/bandgen" "$DEV" 1000000 1000000 "$work/small.cfg" >"$work/small.sh" || failed "bandgen"
add_peers "$work/small.probes"
in_a sh "$work/small.sh" >/dev/null 2>"$work/small.err"
grep -v -e '^RTNETLINK answers: No such file or directory' -e '^Error: Cannot delete qdisc' \
  -e 'Add client' -e '^$' "$work/small.err" | head -3 >"$work/small.failed"
[ -s "$work/small.failed" ] && failed "the script: $(cat "$work/small.failed")"
check_handles "script" "$n"
probe_all script "$work/small.probes"

[ "$fail" -eq 0 ] && echo "first match holds past one list of filters"
exit "$fail"
