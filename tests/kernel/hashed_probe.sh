#!/usr/bin/env bash
# The hashed layout against the default one on the real kernel: seeded
# random configurations whose entries overlap in every way the reader
# allows (prefixes /0 to /32, ports, wildcards, source and destination
# entries on one client, marks, octal octets that tc reads its own way),
# and one past 4,095 filters and past one priority's root list; IPv6
# entries among them (prefixes /0 to /128 in a few shared networks), and a
# dual-stack one whose IPv6 lines form long runs in hash tables (delegated
# /56 prefixes beside /64 and /128 lines, a /48 over them), and seeded
# address plans of several IPv4 pools and IPv6 allocations in billing order
# (/32 and /29 subscribers, /56, /64, /48 and /40 prefixes, business ranges
# over earlier subscribers). Each is applied as the default batch and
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
import random, socket, sys
seed, kind, cfg_path, probe_path, nprobes = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
rng = random.Random(seed)
nets = ["10.1.2", "10.1.3", "10.2.0", "192.168.7", "10.1.250"]
# Networks of IPv6 entries: two share their first 24 bits and differ in
# the next byte, one is apart.
nets6 = ["2001:db8:1", "2001:db8:2", "2001:db9:1", "fd77:5"]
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

def host6():
    return "%s:%x:%x::%x" % (rng.choice(nets6), rng.randrange(4) << 8 | rng.randrange(3),
                             rng.randrange(3), rng.randrange(1, 6))

def prefix6():
    r = rng.random()
    if r < 0.4: n = 128
    elif r < 0.7: n = 56
    elif r < 0.85: n = 64
    elif r < 0.95: n = rng.choice([48, 52, 60, 62, 120])
    else: n = rng.choice([0, 16, 32, 40])
    return "%s/%d" % (host6(), n)

def entry6(kind):
    if rng.random() < 0.04:
        text, ps = "::/0", [rng.choice(ports)]
    else:
        text = prefix6()
        ps = rng.sample(ports, rng.choice([0, 0, 0, 1, 2]))
    entries.append((kind, text.split("/")[0], ps))
    return text + ("" if not ps else " " + ",".join(map(str, ps)))

def entry(kind, long_only=False):
    if ipv6_share and rng.random() < ipv6_share and not long_only:
        return entry6(kind)
    if rng.random() < 0.04 and not long_only:
        text, ps = "0.0.0.0/0", [rng.choice(ports)]
    else:
        text = prefix(long_only or rng.random() < 0.7)
        ps = rng.sample(ports, rng.choice([0, 0, 0, 1, 2]))
    entries.append((kind, text.split("/")[0], ps))
    return text + ("" if not ps else " " + ",".join(map(str, ps)))

ipv6_share = 0.35 if kind == "random" and seed % 2 == 0 else 0
# The default class takes most probes one after the other: at a low rate
# they would wait in its queue and be counted late.
out = ["class default { bandwidth 100000; };"]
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
elif kind == "dual":
    # Dual-stack subscribers with delegated /56 prefixes in two networks:
    # an early /128 inside one of them and a /48 over some of them stand
    # between the runs, a few /64 and port lines go in the runs, and a
    # source run of upload-limited clients follows.
    out.append("class dual { bandwidth 8000; limit 100000; burst 0; priority 1;")
    client("early6", "dst { 2001:db8:7:1205::9; };")
    entries.append(("dst", "2001:db8:7:1205::9", []))
    for c in range(300):
        net = "2001:db8:%x:%x00" % (7 + c // 200, c % 200) if c < 280 else "fd77:5:%x:%x00" % (c, c % 200)
        extra = ""
        if c % 37 == 5:
            extra = " 2001:db8:%x:%x42::/64 443;" % (7 + c // 200, c % 200)
            entries.append(("dst", "2001:db8:%x:%x42::1" % (7 + c // 200, c % 200), [443]))
        if c == 150:
            client("wide6", "dst { 2001:db8:7::/48; };")
            entries.append(("dst", "2001:db8:7:ff00::1", []))
        client("s%d" % c, "dst { 10.60.%d.%d/32; %s::/56;%s };%s" % (
            c // 200, c % 200 + 1, net, extra, " upload 400;" if c % 3 == 0 else ""))
        entries.append(("dst", "%s::%x" % (net, rng.randrange(1, 9)), []))
        entries.append(("dst", "10.60.%d.%d" % (c // 200, c % 200 + 1), []))
    for c in range(40):
        client("up%d" % c, "src { 2001:db8:9:%x00::/56 %d; };" % (c, 1000 + c % 3))
        entries.append(("src", "2001:db8:9:%x00::7" % c, [1000 + c % 3]))
    out.append("};")
elif kind == "alloc":
    # An ISP's plan: three IPv4 pools and four IPv6 allocations, each
    # handed out in turn, the clients then listed in billing order; a few
    # business ranges later in the file cover earlier subscribers.
    pools4 = ["10.40", "100.64", "185.12"]
    pools6 = ["fd01:1", "fd02:1", "fd03:1", "2001:db8"]
    used4, used6, subs = [0] * 3, [0] * 4, []
    for c in range(260):
        p4, p6 = rng.randrange(3), rng.randrange(4)
        n4, n6 = used4[p4], used6[p6]
        used4[p4] += 1
        used6[p6] += 1
        r = rng.random()
        if r < 0.1:
            v4 = "%s.%d.%d/29" % (pools4[p4], 128 + n4 // 32, n4 % 32 * 8)
        else:
            v4 = "%s.%d.%d/32" % (pools4[p4], n4 // 250, 1 + n4 % 250)
        r = rng.random()
        if r < 0.7: v6 = "%s:%x:%x00::/56" % (pools6[p6], n6 // 16, n6 % 16)
        elif r < 0.85: v6 = "%s:%x:%x42::/64" % (pools6[p6], n6 // 16, n6 % 16)
        elif r < 0.95: v6 = "%s:%x::/48" % (pools6[p6], 0x8000 + n6)
        else: v6 = "%s:%x00::/40" % (pools6[p6], 0xc0 + n6 % 64)
        subs.append([v4, v6])
    rng.shuffle(subs)
    for k in range(3):
        # Over an earlier subscriber: later in the file, in its own window.
        a, b = subs[rng.randrange(100)]
        if a.endswith("/32"):
            subs.append(["%s/29" % ".".join(a.split("/")[0].split(".")[:3] + [str(int(a.split(".")[3].split("/")[0]) & ~7)]), ""])
        if b.endswith("/56"):
            subs.append(["", b.split("::")[0].rsplit(":", 1)[0] + "::/48"])
    rng.shuffle(subs[-6:])
    out.append("class alloc { bandwidth 8000; limit 100000; burst 0; priority 1;")
    for c, (v4, v6) in enumerate(subs):
        es = [e for e in (v4, v6) if e]
        client("a%d" % c, "dst { %s };" % " ".join(e + ";" for e in es))
        for e in es:
            addr = e.split("/")[0]
            if ":" in addr:
                raw = socket.inet_pton(socket.AF_INET6, addr)
                addr = socket.inet_ntop(socket.AF_INET6, raw[:15] + bytes([rng.randrange(1, 250)]))
            entries.append(("dst", addr, []))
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

def near6(addr):
    r = rng.random()
    if r < 0.6 and addr != "::": return addr
    groups = socket.inet_pton(socket.AF_INET6, addr if addr != "::" else host6())
    if r < 0.9:
        # Another host in the same /56, or the next /56.
        b = bytearray(groups)
        if rng.random() < 0.5: b[7] = rng.randrange(256); b[15] = rng.randrange(256)
        else: b[6] = (b[6] + rng.choice([1, 255])) % 256
        return socket.inet_ntop(socket.AF_INET6, bytes(b))
    return host6()

def near(addr):
    # The entry's own address, a neighbour or a stranger.
    if ":" in addr:
        return near6(addr)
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
        # The other address of the probe is of the same version.
        other = rng.choice([e for e in entries if (":" in e[1]) == (":" in addr)])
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
import ipaddress, sys
def addr(text):
    if ":" in text:
        return int(ipaddress.IPv6Address(text))
    v = 0
    parts = text.split(".")
    for p in parts:
        base = 16 if p.startswith("0x") else 8 if p.startswith("0") and len(p) > 1 else 10
        v = v << 8 | int(p, base)
    return v << 8 * (4 - len(parts))
def prefix(text):
    a, n = text.split("/")
    bits = 128 if ":" in a else 32
    mask = (((1 << bits) - 1) << (bits - int(n))) & ((1 << bits) - 1)
    return addr(a) & mask, mask
lines = []
for line in open(sys.argv[1]):
    w = line.split()
    if w[:2] != ["filter", "add"] or "parent" not in w or w[w.index("parent") + 1] != "1:0":
        continue
    m = {}
    v6 = w[w.index("protocol") + 1] == "ipv6"
    i = w.index("u32") + 1
    while w[i] == "match":
        if w[i + 1] in ("ip", "ip6"):
            m[w[i + 2]] = prefix(w[i + 3]) if w[i + 2] in ("dst", "src") else int(w[i + 3])
            i += 4 + (w[i + 2] in ("dport", "sport"))
        else:  # mark: not matched by this kernel's u32
            i += 4
    lines.append((v6, m, w[w.index("flowid") + 1].replace("0x", "")))
for p in open(sys.argv[2]):
    src, dst, sport, dport = p.split()
    k = {"src": addr(src), "dst": addr(dst), "sport": int(sport), "dport": int(dport)}
    cls = "1:10"
    for v6, m, flowid in lines:
        if v6 == (":" in src) and all(k[f] & v[1] == v[0] if f in ("src", "dst") else k[f] == v for f, v in m.items()):
            cls = flowid
            break
    print(cls)
PY
}

# Sends each probe alone and prints the leaf class whose packet count rose.
# The counts come from one rtnetlink class dump per probe (what tc -s
# class show reads), without a tc process each time.
probe() {  # probes
  in_a python3 - "$DEV" "$1" "$PEER_MAC" <<'PY'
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
# IPv6 is off on the device: its probes go out as whole frames to the
# peer's address, through the device's queueing like any other packet.
s6 = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s6.bind((dev, 0))
peer = bytes.fromhex(sys.argv[3].replace(":", ""))
own = bytes.fromhex(open("/sys/class/net/%s/address" % dev).read().strip().replace(":", ""))
before, inner = counts()
for line in open(path):
    src, dst, sport, dport = line.split()
    udp = struct.pack("!HHHH", int(sport), int(dport), 12, 0) + b"prob"
    if ":" in src:
        ip6 = struct.pack("!IHBB16s16s", 6 << 28, len(udp), 17, 64,
                          socket.inet_pton(socket.AF_INET6, src), socket.inet_pton(socket.AF_INET6, dst))
        s6.send(peer + own + b"\x86\xdd" + ip6 + udp)
    else:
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
  PEER_MAC=$(ip -n "$NS_B" -o link show "$PEER" | grep -o 'link/ether [^ ]*' | cut -d' ' -f2)
  in_a ip neigh replace 10.77.0.2 lladdr "$PEER_MAC" nud permanent dev "$DEV"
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
check_config 98 dual
for seed in 1 2; do check_config "$((200 + seed))" alloc; done
check_config 99 big
[ "$fail" -eq 0 ] && echo "every probe in the class the file order gives, in every layout"
exit "$fail"
