#!/usr/bin/env bash
# A tree sharded over mq (bandgen --shards K, bandsteer) on a veth with 8
# transmit queues: a seeded configuration whose classes overlap in groups
# (a /24 over another class's hosts, an IPv6 /48 over another's /64, ports
# on some entries), IPv4 and IPv6. For K = 1, 4 and 8 it is applied, and
# probes, each sent as three flows (three source ports), are counted per
# class over every shard: each probe must land in the class that the first
# matching entry of the file names, or, matching none, in the default
# class of the shard its longest matching prefix steers it to (shard 0
# when none does); every flow of a probe therefore in one shard. No packet
# may reach one of the queues without a shard. bandview --json reads every
# shard: each class and client named and labelled as the kernel names its
# class (its shard's major), with its packets as tc counts them; each
# shard's default class is a default record; only mq's classes and the
# shards' root classes are nobody's.
#   shards_probe.sh [LAYOUT...]   (--hashed for the hashed layout)
set -u
: "${BIN:?}" "${SRC:?}"
layout=("$@")
. "$SRC/tests/kernel/lib.sh"
. "$SRC/tests/kernel/lib6.sh"
KERNEL_TXQUEUES=8
kernel_setup
command -v python3 >/dev/null || kernel_skip "python3 is not installed"
kernel_ipv6
. "$SRC/tests/kernel/shards_lib.sh"
ip -n "$NS_A" route add 10.50.0.0/16 via 10.77.0.2 dev "$DEV"

python3 - "$work/cfg" "$work/probes" <<'PY'
import random, sys
rng = random.Random(28)
out, probes = [], []
hosts = {}
def entry(text, ports=()):
    return text + ("" if not ports else " " + ",".join(map(str, ports)))
out.append("class default { bandwidth 100000; };")
for c in range(14):
    out.append("class k%d {\n    bandwidth 500000; limit 1000000; burst 0; priority 1;" % c)
    for n in range(rng.randrange(1, 4)):
        entries = []
        a = "10.50.%d.%d" % (c, 10 + n)
        ports = rng.sample([53, 80, 443], rng.choice([0, 0, 1, 2]))
        entries.append(entry(a + "/32", ports))
        probes.append(a)
        six = "fd77:%x:%x::" % (0x100 + c, n)
        entries.append(six + "/64")
        probes.append(six + "5")
        if c % 5 == 4 and n == 0:
            # Over the hosts of the class before: that class and this one
            # must share their shard.
            entries.append("10.50.%d.0/24" % (c - 1))
            entries.append("fd77:%x::/32" % (0x100 + c - 1))
            probes.append("10.50.%d.200" % (c - 1))
        out.append("    client k%dc%d {\n        bandwidth 100000; limit 200000; burst 0; priority 1;\n"
                   "        dst { %s; };\n    };" % (c, n, "; ".join(entries)))
    out.append("};")
probes += ["10.50.99.1", "fd77:999::1"]  # in no entry
open(sys.argv[1], "w").write("\n".join(out) + "\n")
open(sys.argv[2], "w").write("\n".join(probes) + "\n")
PY

# The oracle and the count: check CFG PROBES BEFORE AFTER QDISCS_BEFORE QDISCS.
# Prints the mismatches; BEFORE and AFTER are `tc -s class show` outputs,
# QDISCS that of `tc -json -s qdisc show`.
check() {
  python3 - "$@" <<'PY'
import ipaddress, json, sys
cfg, probe_path, before, after, qdiscs_before, qdiscs = sys.argv[1:7]
clients = []  # (minor, [(network, ports)])
minor = 0x20
klass = None
for line in open(cfg):
    t = line.strip()
    if t.startswith("class ") and "default" not in t:
        klass = minor; minor += 1
    elif t.startswith("client "):
        clients.append([minor, []]); minor += 1
    elif t.startswith("dst {"):
        for e in t[5:].rstrip("};").split(";"):
            e = e.strip()
            if not e: continue
            parts = e.split()
            ports = [int(p) for p in parts[1].split(",")] if len(parts) > 1 else []
            clients[-1][1].append((ipaddress.ip_network(parts[0], strict=False), ports))
def counts(path):
    # tc writes no JSON for classes here: "class htb 2:21 ..." then " Sent B bytes P pkt".
    out, handle = {}, None
    for line in open(path):
        f = line.split()
        if f[:2] == ["class", "htb"] and "leaf" in f:
            handle = [int(x, 16) for x in f[2].split(":")]
        elif f[:1] == ["class"]:
            handle = None
        elif f and f[0] == "Sent" and handle:
            out[handle[1]] = (handle[0], int(f[3]))
            handle = None
    return out
b, a = counts(before), counts(after)
major_of = {m: v[0] for m, v in a.items()}
expected = {}
sent_ports = [53, 80, 9999]
for p in open(probe_path).read().split():
    addr = ipaddress.ip_address(p)
    for port in sent_ports:
        hit = None
        for m, entries in clients:
            if any(addr in n and (not ps or port in ps) for n, ps in entries):
                hit = m; break
        if hit is None:
            best = None
            for m, entries in clients:
                for n, ps in entries:
                    if addr in n and (best is None or n.prefixlen > best[0]):
                        best = (n.prefixlen, m)
            shard = major_of[best[1]] - 2 if best else 0
            hit = 0x10 + shard
        expected[hit] = expected.get(hit, 0) + 3  # three flows
bad = 0
for m in sorted(set(expected) | set(a)):
    got = a[m][1] - b.get(m, (0, 0))[1]
    want = expected.get(m, 0)
    slack = 12 if m == 0x10 else 0  # neighbour and listener reports
    if not (want <= got <= want + slack):
        print("class %x:%x: %d packets, expected %d" % (a[m][0], m, got, want)); bad = 1
# (What the kernel sent while the batch made mq and before it attached the
# steering may have taken any queue.)
earlier = {(q["kind"], q.get("parent")): q.get("packets", 0) for q in json.load(open(qdiscs_before))}
for q in json.load(open(qdiscs)):
    carried = q.get("packets", 0) - earlier.get((q["kind"], q.get("parent")), 0)
    if q["kind"] not in ("htb", "mq", "clsact", "pfifo") and carried:
        print("%s on %s carried %d packets" % (q["kind"], q.get("parent"), carried)); bad = 1
sys.exit(bad)
PY
}

send_probes() {
  in_a python3 - "$work/probes" <<'PY'
import socket, sys
for p in open(sys.argv[1]).read().split():
    fam = socket.AF_INET6 if ":" in p else socket.AF_INET
    for port in (53, 80, 9999):
        for flow in range(3):
            s = socket.socket(fam, socket.SOCK_DGRAM)
            s.bind(("", 40000 + flow))
            s.sendto(b"x" * 32, (p, port))
            s.close()
PY
}

for k in 1 4 8; do
  "$BIN/bandgen" --batch "${layout[@]}" --shards "$k" --pin-dir "$bpf/$DEV" "$DEV" 1000000 1000000 \
    "$work/cfg" >"$work/batch" || { echo "FAIL: bandgen --shards $k"; fail=1; continue; }
  in_a "$BIN/bandsteer" load --pin-dir "$bpf/$DEV" "$DEV" "$k" "$work/cfg" >/dev/null ||
    { echo "FAIL: bandsteer load, $k shards"; fail=1; continue; }
  in_a tc -force -batch "$work/batch" 2>"$work/tc.err"
  if grep -v -e "Cannot delete qdisc with handle of zero" -e "Cannot find specified qdisc" \
    -e "Command failed $work/batch:[123]$" -e "Invalid qdisc name" "$work/tc.err"; then
    echo "FAIL: tc refused lines of the $k-shard batch"; fail=1
  fi
  in_a tc -s class show dev "$DEV" >"$work/before"
  in_a tc -json -s qdisc show dev "$DEV" >"$work/qdiscs.before"
  send_probes
  in_a tc -s class show dev "$DEV" >"$work/after"
  in_a tc -json -s qdisc show dev "$DEV" >"$work/qdiscs"
  if ! check "$work/cfg" "$work/probes" "$work/before" "$work/after" "$work/qdiscs.before" "$work/qdiscs"; then
    echo "FAIL: probes through $k shards ${layout[*]}"; fail=1
  fi
  in_a "$BIN/bandview" -i "$DEV" -f "$work/cfg" --json --one >"$work/json" 2>&1
  python3 - "$work/cfg" "$work/after" "$work/json" "$k" <<'PY' || { echo "FAIL: bandview over $k shards"; fail=1; }
import json, sys
# Each class and client of the file by its minor, as bandgen numbers them.
names, minor = {}, 0x20
for line in open(sys.argv[1]):
    t = line.split()
    if t[:1] in (["class"], ["client"]) and t[1] != "default":
        names[minor] = (t[0], t[1]); minor += 1
tc = {}
for line in open(sys.argv[2]):
    f = line.split()
    if f[:1] == ["class"]:
        handle = f[2] if f[1] == "htb" else None
    elif f and f[0] == "Sent" and handle:
        tc[int(handle.split(":")[1], 16)] = (handle, int(f[3]))
seen = higher = 0
defaults = set()
for c in json.loads(open(sys.argv[3]).readline())["classes"]:
    major, minor = (int(x, 16) for x in c["classid"].split(":"))
    handle = tc.get(minor, ("none", None))[0]
    if c["kind"] == "default":
        defaults.add(c["classid"])
        # (Neighbour and listener reports may come after tc's count.)
        if not tc[minor][1] <= c["packets"] <= tc[minor][1] + 12:
            print("bandview: default %s %d packets, tc %s" % (c["classid"], c["packets"], tc[minor])); sys.exit(1)
    if c["kind"] == "unknown":
        # Only mq's classes and each shard's root class are nobody's.
        if minor > 0x1 and not (major == 1 and minor <= 8):
            print("bandview: %s unowned" % c["classid"]); sys.exit(1)
        continue
    if c["kind"] not in ("class", "client"): continue
    # Labelled as the kernel names it, with the file's name for the minor.
    if c["classid"] != handle or names.get(minor) != (c["kind"], c["name"]):
        print("bandview: %s %s as %s, tc %s, the file %s" % (c["kind"], c["name"], c["classid"], handle, names.get(minor)))
        sys.exit(1)
    if c["kind"] != "client": continue
    seen += 1
    higher += major >= 3
    if c["packets"] != tc[minor][1]:
        print("bandview: %s %d packets, tc %s" % (c["name"], c["packets"], tc[minor])); sys.exit(1)
shards = int(sys.argv[4])
want = {"%x:%x" % (s + 2, 0x10 + s) for s in range(shards)} if shards > 1 else None
if want and defaults != want:
    print("bandview: default classes %s, the shards' %s" % (sorted(defaults), sorted(want))); sys.exit(1)
sys.exit(0 if seen == sum(1 for k, _ in names.values() if k == "client") and (shards == 1 or higher) else 1)
PY
done
[ "$fail" -eq 0 ] && echo "shards_probe ${layout[*]}: ok"
exit "$fail"
