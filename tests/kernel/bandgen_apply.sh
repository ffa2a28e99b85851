#!/usr/bin/env bash
# A generated script applied with the real tc to a veth device: the kernel
# must then hold the tree, rates, leaf queues and filters the configuration
# asks for, and count a client's traffic in that client's class alone.
set -u
: "${BIN:?}" "${SRC:?}" "${DATA:?}"
. "$SRC/tests/kernel/lib.sh"
kernel_setup
command -v python3 >/dev/null || kernel_skip "python3 is not installed"

work=$(mktemp -d)
trap 'kernel_cleanup; rm -rf "$work"' EXIT
cfg="$DATA/bandgen/kernel.cfg"
"$BIN/bandgen" "$DEV" 2048 4096 "$cfg" >"$work/script" || { echo "FAIL: bandgen"; exit 1; }
# The police line fails on a kernel without the police action; the script
# goes on past it.
in_a sh "$work/script" >"$work/log" 2>&1 || { echo "FAIL: the script:"; cat "$work/log"; exit 1; }
fail=0

# Tree, parents, leaves, priorities, rates and bursts (tc prints classes as
# text only). kbit/s in the file, kbps (bytes) in the script, Kbit here.
in_a tc class show dev "$DEV" | sed 's/ cburst .*//' | sort >"$work/classes"
sort >"$work/want" <<'CLASSES'
class htb 1:1 root rate 2048Kbit ceil 4096Kbit burst 614Kb
class htb 1:10 parent 1:1 leaf 10: prio 0 rate 64Kbit ceil 64Kbit burst 614Kb
class htb 1:20 parent 1:1 rate 1024Kbit ceil 2048Kbit burst 614Kb
class htb 1:21 parent 1:20 leaf 21: prio 2 rate 256Kbit ceil 512Kbit burst 153Kb
class htb 1:22 parent 1:20 leaf 22: prio 3 rate 128Kbit ceil 1024Kbit burst 4Kb
class htb 1:23 parent 1:20 leaf 23: prio 1 rate 64Kbit ceil 128Kbit burst 38Kb
class htb 1:24 parent 1:20 leaf 24: prio 4 rate 64Kbit ceil 128Kbit burst 38Kb
class htb 1:25 parent 1:1 prio 5 rate 64Kbit ceil 64Kbit burst 2Kb
class htb 1:26 parent 1:1 rate 512Kbit ceil 512Kbit burst 153Kb
class htb 1:27 parent 1:26 leaf 27: prio 2 rate 256Kbit ceil 512Kbit burst 153Kb
CLASSES
if ! cmp -s "$work/want" "$work/classes"; then
  echo "FAIL: classes (expected, then the kernel's):"
  diff "$work/want" "$work/classes"
  fail=1
fi

# Queues and filters, from tc's JSON. A u32 filter with several keys
# repeats "match" in one object, so the pairs are kept in order.
in_a tc -j qdisc show dev "$DEV" >"$work/qdiscs.json"
in_a tc -j filter show dev "$DEV" >"$work/filters.json"
in_a tc -j filter show dev "$DEV" ingress >"$work/ingress.json"
python3 - "$work" <<'PY' || fail=1
import json, sys
work = sys.argv[1]
def load(name):
    with open("%s/%s" % (work, name)) as f:
        return json.load(f, object_pairs_hook=lambda pairs: pairs)
def get(pairs, key, default=None):
    for k, v in pairs:
        if k == key:
            return v
    return default
bad = False
def expect(what, got, want):
    global bad
    if got != want:
        print("FAIL: %s\n  expected %s\n  got      %s" % (what, want, got))
        bad = True

qdiscs = sorted((get(q, "kind"), get(q, "handle"), get(q, "parent", "root"),
                 get(get(q, "options", []), "limit")) for q in load("qdiscs.json"))
expect("qdiscs", qdiscs, sorted([
    ("htb", "1:", "root", None), ("ingress", "ffff:", "ffff:fff1", None),
    ("pfifo", "10:", "1:10", 5), ("pfifo", "21:", "1:21", 1000), ("pfifo", "22:", "1:22", 1000),
    ("pfifo", "23:", "1:23", 1000), ("pfifo", "24:", "1:24", 1000), ("pfifo", "27:", "1:27", 5)]))

def keys(filters):
    out = []
    for f in filters:
        opts = get(f, "options", [])
        if get(f, "kind") != "u32" or get(opts, "flowid") is None:
            continue
        matches = [(int(get(m, "value"), 16), int(get(m, "mask"), 16), get(m, "off"))
                   for k, m in opts if k == "match"]
        out.append((get(f, "parent"), get(f, "pref"), get(opts, "flowid"), matches))
    return out

a = lambda *octets: (octets[0] << 24) | (octets[1] << 16) | (octets[2] << 8) | octets[3]
root = [
    ("1:21", [(a(10, 77, 1, 1), 0xffffffff, 16)]),                         # dst /32
    ("1:22", [(a(10, 77, 2, 0), 0xffffff00, 16), (5000, 0xffff, 20)]),      # dst and dport
    ("1:22", [(a(10, 77, 2, 0), 0xffffff00, 16), (5001, 0xffff, 20)]),
    ("1:23", []),                                                          # mark only
    ("1:24", [(a(10, 77, 0, 1), 0xffffffff, 12), (6000 << 16, 0xffff0000, 20)]),  # src, sport
    ("1:27", [(a(10, 77, 3, 0), 0xffffff00, 16), ((1024 << 16) | 25, 0xffffffff, 20)]),
    ("1:27", [(a(10, 77, 4, 4), 0xffffffff, 16), (1024 << 16, 0xffff0000, 20)]),  # "/" mend
]
expect("filters on 1:", keys(load("filters.json")),
       [("1:", 1, flowid, m) for flowid, m in root])
ingress = keys(load("ingress.json"))
if ingress:
    expect("ingress police", [(f, m) for _, _, f, m in ingress],
           [(":1", [(a(10, 77, 2, 0), 0xffffff00, 12)])])
else:
    print("note: no ingress filter (this kernel has no police action)")
sys.exit(1 if bad else 0)
PY

# Traffic: each flow must be counted in its client's class and in no other
# leaf class.
packets() {  # prints "classid packets" for every class
  in_a tc -s class show dev "$DEV" | awk '$1 == "class" { id = $3 } $1 == "Sent" { print id, $4 }'
}
flow() {  # address port client-class
  peer_address "$1"
  packets | sort >"$work/before"
  send_udp "$1" "$2" 20 200 0.01
  packets | sort >"$work/after"
  join "$work/before" "$work/after" | while read -r id old new; do
    delta=$((new - old))
    case "$id" in
      "$3") [ "$delta" -ge 15 ] || echo "FAIL: $1:$2 gave $delta packets in its class $3" ;;
      # The root, the default class (ARP goes there) and the inner classes
      # of the two clients.
      1:1 | 1:10 | 1:20 | 1:26) ;;
      *) [ "$delta" -eq 0 ] || echo "FAIL: $1:$2 gave $delta packets in $id, not only in $3" ;;
    esac
  done >>"$work/traffic"
}
: >"$work/traffic"
flow 10.77.1.1 9 1:21
flow 10.77.2.7 5001 1:22
if [ -s "$work/traffic" ]; then
  cat "$work/traffic"
  fail=1
fi

[ "$fail" -eq 0 ] && echo "the kernel holds what the configuration says"
exit "$fail"
