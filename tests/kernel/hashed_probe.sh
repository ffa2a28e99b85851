#!/usr/bin/env bash
# The hashed layout against the default one on the real kernel: seeded
# random configurations whose entries overlap in every way the reader
# allows (prefixes /0 to /32, ports, wildcards, source and destination
# entries on one client, marks, octal octets that tc reads its own way),
# and one past 4,095 filters and past one priority's root list. Each is applied as the default batch and
# hashed as script and as batch; a few hundred probe packets, one at a
# time, are counted per class. Every probe must land in the class that the
# first matching line of the default batch names, under every layout.
# (u32 on this kernel has no mark match: tc takes "match mark" and the
# kernel leaves it out, so a line with a mark matches as if it had none,
# in both layouts alike.)
#   hashed_probe.sh [SEEDS] [PROBES]
set -u
: "${BIN:?}" "${SRC:?}"
seeds=${1:-4}
probes=${2:-300}
. "$SRC/tests/kernel/lib.sh"
kernel_setup
command -v python3 >/dev/null || kernel_skip "python3 is not installed"
work=$(mktemp -d)
cleanup() { kernel_cleanup; rm -rf "$work"; }
trap cleanup EXIT
fail=0

# A configuration and its probes: generate SEED KIND CFG PROBES N.
generate() {
  python3 - "$@" <<'PY'
import random, sys
seed, kind, cfg_path, probe_path, nprobes = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
rng = random.Random(seed)
nets = ["10.1.2", "10.1.3", "10.2.0", "192.168.7", "10.1.250"]
ports = [53, 80, 443, 8080, 25]
entries = []  # (kind, address text, ports) of every client, for the probes

def host():
    return "%s.%d" % (rng.choice(nets), rng.randrange(256))

def prefix(long_only):
    r = rng.random()
    if r < 0.55: n = 32
    elif r < 0.9 or long_only: n = rng.choice([24, 26, 28, 28, 29, 29, 30, 30, 30, 31, 31])
    else: n = rng.choice([0, 1, 8, 12, 16, 20, 22, 23])
    a = host()
    if rng.random() < 0.03:
        # tc reads a leading zero as octal: 010 is 8.
        parts = a.split(".")
        parts[3] = "0%o" % int(parts[3]) if int(parts[3]) > 7 else parts[3]
        a = ".".join(parts)
    return "%s/%d" % (a, n)

def entry(kind, long_only=False):
    if rng.random() < 0.04 and not long_only:
        text, ps = "0.0.0.0/0", [rng.choice(ports)]
    else:
        text = prefix(long_only or rng.random() < 0.7)
        ps = rng.sample(ports, rng.choice([0, 0, 0, 1, 2]))
    entries.append((kind, text.split("/")[0], ps))
    return text + ("" if not ps else " " + ",".join(map(str, ps)))

out = ["class default { bandwidth 800; };"]
def client(name, body):
    out.append("  client %s { bandwidth 800; limit 100000; burst 0; priority 1; %s };" % (name, body))

if kind == "big":
    # Past 4,095 filters: every client's one-address lines, an early
    # specific client and a later catch-all, with the rest around them.
    out.append("class big { bandwidth 8000; limit 100000; burst 0; priority 1;")
    client("early", "dst { 10.60.3.7/32; };")
    for c in range(12):
        if c == 6:
            client("catchall", "dst { 10.60.0.0/16; };")
        lines = " ".join("10.60.%d.%d/32;" % (c, h) for h in range(1, 61))
        client("c%d" % c, "dst { %s };" % lines)
        for h in range(1, 61):
            entries.append(("dst", "10.60.%d.%d" % (c, h), []))
    # Past 4,095 lines in the root list: /16 lines with ports, which no run
    # takes, push the hashed layout's last run into a second priority.
    wide = ["%d.%d.0.0/16 1,2,3,4" % (11 + k // 256, k % 256) for k in range(1030)]
    client("wide", "dst { %s };" % " ".join(e + ";" for e in wide))
    for k in range(0, 1030, 7):
        entries.append(("dst", "%d.%d.0.1" % (11 + k // 256, k % 256), [1, 2, 3, 4]))
    lines = " ".join("10.61.0.%d/32;" % h for h in range(1, 41))
    client("late", "dst { %s };" % lines)
    for h in range(1, 41):
        entries.append(("dst", "10.61.0.%d" % h, []))
    client("tail", "src { 10.1.2.0/24 80; }; dst { %s; };" % prefix(False))
    out.append("};")
else:
    # Classes lean one way (destinations, sources, both) so that runs of
    # either kind form, with the odd short prefix, wildcard and mark
    # breaking them.
    n = 0
    for k in range(rng.randrange(3, 6)):
        out.append("class k%d { bandwidth 8000; limit 100000; burst 0; priority %d;" % (k, k))
        lean = rng.choice(["dst", "dst", "src", "both"])
        for c in range(rng.randrange(4, 12)):
            r = rng.random()
            extra = " mark %d;" % rng.randrange(1, 9) if rng.random() < 0.15 else ""
            kind_ = lean if r < 0.8 else rng.choice(["dst", "src", "both"])
            if kind_ == "dst":
                body = "dst { %s };" % " ".join(entry("dst") + ";" for _ in range(rng.randrange(1, 5)))
                if rng.random() < 0.2: body += " upload 400;"
            elif kind_ == "src":
                body = "src { %s };" % " ".join(entry("src") + ";" for _ in range(rng.randrange(1, 4)))
            else:
                body = "dst { %s }; src { %s };" % (
                    " ".join(entry("dst") + ";" for _ in range(rng.randrange(1, 3))),
                    " ".join(entry("src") + ";" for _ in range(rng.randrange(1, 3))))
            client("c%d" % n, body + extra)
            n += 1
        out.append("};")
    if rng.random() < 0.5:
        # A mark-only line matches every packet on this kernel: last.
        out.append("class tail { bandwidth 800; limit 100000; burst 0; priority 1;")
        client("marked", "mark %d;" % rng.randrange(1, 9))
        out.append("};")
open(cfg_path, "w").write("\n".join(out) + "\n")

def near(addr):
    # The entry's own address, a neighbour or a stranger.
    parts = addr.split(".")
    if len(parts) != 4 or not all(p.isdigit() for p in parts) or any(p.startswith("0") and p != "0" for p in parts):
        return host()
    r = rng.random()
    if r < 0.6: return addr if addr != "0.0.0.0" else host()
    if r < 0.9: return "%s.%s.%s.%d" % (parts[0], parts[1], parts[2], rng.randrange(256))
    return host()

with open(probe_path, "w") as f:
    for _ in range(nprobes):
        kind_, addr, ps = rng.choice(entries)
        other = rng.choice(entries)
        a, b = near(addr), near(other[1])
        src, dst = (a, b) if kind_ == "src" else (b, a)
        sport = rng.choice(ps + ports + [1000]) if kind_ == "src" else rng.choice(ports + [1000])
        dport = rng.choice(ps + ports + [1000]) if kind_ == "dst" else rng.choice(ports + [1000])
        f.write("%s %s %d %d\n" % (src, dst, sport, dport))
PY
}

# The class each probe should reach: the first line of the default batch
# that matches it, as tc reads its addresses.
expected() {  # batch probes
  python3 - "$@" <<'PY'
import sys
def addr(text):
    v = 0
    parts = text.split(".")
    for p in parts:
        base = 16 if p.startswith("0x") else 8 if p.startswith("0") and len(p) > 1 else 10
        v = v << 8 | int(p, base)
    return v << 8 * (4 - len(parts))
def prefix(text):
    a, n = text.split("/")
    mask = (0xffffffff << (32 - int(n))) & 0xffffffff
    return addr(a) & mask, mask
lines = []
for line in open(sys.argv[1]):
    w = line.split()
    if w[:2] != ["filter", "add"] or "parent" not in w or w[w.index("parent") + 1] != "1:0":
        continue
    m = {}
    i = w.index("u32") + 1
    while w[i] == "match":
        if w[i + 1] == "ip":
            m[w[i + 2]] = prefix(w[i + 3]) if w[i + 2] in ("dst", "src") else int(w[i + 3])
            i += 4 + (w[i + 2] in ("dport", "sport"))
        else:  # mark: not matched by this kernel's u32
            i += 4
    lines.append((m, w[w.index("flowid") + 1].replace("0x", "")))
for p in open(sys.argv[2]):
    src, dst, sport, dport = p.split()
    k = {"src": addr(src), "dst": addr(dst), "sport": int(sport), "dport": int(dport)}
    cls = "1:10"
    for m, flowid in lines:
        if all(k[f] & v[1] == v[0] if f in ("src", "dst") else k[f] == v for f, v in m.items()):
            cls = flowid
            break
    print(cls)
PY
}

# Sends each probe alone and prints the leaf class whose packet count rose.
# The counts come from one rtnetlink class dump per probe (what tc -s
# class show reads), without a tc process each time.
probe() {  # probes
  in_a python3 - "$DEV" "$1" <<'PY'
import socket, struct, sys
dev, path = sys.argv[1], sys.argv[2]
ifindex = socket.if_nametoindex(dev)
RTM_GETTCLASS, NLMSG_DONE, NLMSG_ERROR, TCA_STATS = 42, 3, 2, 3
nl = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, socket.NETLINK_ROUTE)
nl.bind((0, 0))
seq = 0
def name(handle):
    return "%x:%x" % (handle >> 16, handle & 0xffff)
def counts():
    global seq
    seq += 1
    body = struct.pack("=BBHiIII", 0, 0, 0, ifindex, 0, 0, 0)
    nl.send(struct.pack("=IHHII", 16 + len(body), RTM_GETTCLASS, 0x301, seq, 0) + body)
    c, inner = {}, set()
    while True:
        data = nl.recv(65536)
        off = 0
        while off < len(data):
            length, kind, _, _, _ = struct.unpack_from("=IHHII", data, off)
            if kind == NLMSG_DONE:
                return c, inner
            if kind == NLMSG_ERROR:
                raise SystemExit("class dump refused")
            _, _, _, _, handle, parent, _ = struct.unpack_from("=BBHiIII", data, off + 16)
            a = off + 36
            while a < off + length:
                alen, atype = struct.unpack_from("=HH", data, a)
                if atype == TCA_STATS:
                    c[name(handle)] = struct.unpack_from("=QI", data, a + 4)[1]
                a += (alen + 3) & ~3
            if parent != 0xffffffff:
                inner.add(name(parent))
            off += (length + 3) & ~3
s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
before, inner = counts()
for line in open(path):
    src, dst, sport, dport = line.split()
    udp = struct.pack("!HHHH", int(sport), int(dport), 12, 0) + b"prob"
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0,
                     socket.inet_aton(src), socket.inet_aton(dst))
    s.sendto(ip + udp, (dst, 0))
    after, _ = counts()
    rose = [k for k in after if after[k] != before.get(k, 0) and k not in inner]
    print(rose[0] if len(rose) == 1 else "?" + ",".join(sorted(rose)))
    before = after
PY
}

fresh_device() {
  kernel_cleanup
  kernel_setup
  trap cleanup EXIT
  # Nothing but the probes leaves the device: no IPv6 chatter, and a fixed
  # neighbour instead of ARP (which would count in the default class).
  in_a sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  local mac
  mac=$(ip -n "$NS_B" -o link show "$PEER" | grep -o 'link/ether [^ ]*' | cut -d' ' -f2)
  in_a ip neigh replace 10.77.0.2 lladdr "$mac" nud permanent dev "$DEV"
  in_a ip route add 0.0.0.0/1 via 10.77.0.2
  in_a ip route add 128.0.0.0/1 via 10.77.0.2
}

# Only the two deletes (nothing to delete on a fresh device) and the police
# lines (this kernel may lack the action) may fail in a batch.
batch_failures() {  # batch tc-output
  grep -o 'Command failed [^ ]*:[0-9]*' "$2" | sed 's/.*://' | while read -r n; do
    case "$(sed -n "${n}p" "$1")" in
      "qdisc del "* | *" police "*) ;;
      *) sed -n "${n}p" "$1" ;;
    esac
  done
}

# Applies one layout and checks every probe against the expected class.
run_layout() {  # label kind file cfg-label
  local label=$1 kind=$2 file=$3 name=$4
  fresh_device
  if [ "$kind" = script ]; then
    in_a sh "$file" >"$work/apply.out" 2>&1
  else
    in_a tc -force -batch "$file" >"$work/apply.out" 2>&1
    batch_failures "$file" "$work/apply.out" >"$work/failed"
    if [ -s "$work/failed" ]; then
      echo "FAIL: $name, $label: tc refused:"
      head -5 "$work/failed"
      fail=1
    fi
  fi
  in_a tc filter show dev "$DEV" >"$work/filters.$label"
  probe "$work/probes" >"$work/got.$label"
  if ! cmp -s "$work/expected" "$work/got.$label"; then
    echo "FAIL: $name, $label: probes in other classes than the file order gives" \
      "(probe, expected, got):"
    paste "$work/probes" "$work/expected" "$work/got.$label" | awk -F'\t' '$2 != $3' | head -10
    fail=1
  fi
}

check_config() {  # seed kind
  local name="seed $1 ($2)"
  generate "$1" "$2" "$work/cfg" "$work/probes" "$probes"
  "$BIN/bandgen" --batch "$DEV" 100000 100000 "$work/cfg" >"$work/default.batch" &&
    "$BIN/bandgen" --hashed "$DEV" 100000 100000 "$work/cfg" >"$work/hashed.sh" 2>"$work/hashed.err" &&
    "$BIN/bandgen" --hashed --batch "$DEV" 100000 100000 "$work/cfg" >"$work/hashed.batch" \
      2>/dev/null ||
    { echo "FAIL: bandgen on $name"; fail=1; return; }
  expected "$work/default.batch" "$work/probes" >"$work/expected"
  local filters
  filters=$(grep -c ' parent 1:0 .* flowid ' "$work/default.batch")
  # Past 2,048 lines in one priority the kernel's own handles put later
  # lines first; the default layout is compared only where it keeps order.
  if [ "$filters" -le 2048 ] || grep -q ' parent 1:0 prio 2 ' "$work/default.batch"; then
    run_layout default batch "$work/default.batch" "$name"
  fi
  # One tc process per line: the script of thousands of filters only
  # repeats what the small ones show, at minutes of kernel time.
  [ "$2" = big ] || run_layout hashed-script script "$work/hashed.sh" "$name"
  run_layout hashed-batch batch "$work/hashed.batch" "$name"
  # The script builds what the batch builds, node for node.
  if [ "$2" != big ] && ! cmp -s "$work/filters.hashed-script" "$work/filters.hashed-batch"; then
    echo "FAIL: $name: the hashed script and batch leave different filters:"
    diff "$work/filters.hashed-script" "$work/filters.hashed-batch" | head -10
    fail=1
  fi
  echo "$name: $filters filter lines, $(sort -u "$work/expected" | wc -l) classes reached" \
    "by $probes probes; $(cat "$work/hashed.err")"
}

[ "$seeds" -gt 0 ] && for seed in $(seq 1 "$seeds"); do check_config "$seed" random; done
check_config 99 big
[ "$fail" -eq 0 ] && echo "every probe in the class the file order gives, in every layout"
exit "$fail"
