#!/usr/bin/env bash
# The IFB's filters of --upload-ifb in the hashed layout against the
# default one on the real kernel: seeded configurations of upload clients
# (runs of /32 and longer prefixes in a few /24 networks, a /16 and a
# wildcard with a port that stay in the root list, clients without a limit
# or with source entries, which the IFB leaves out), and seeded address
# plans of three pools in billing order (/32 and /29 subscribers, business
# ranges over earlier ones), applied as the default
# batch, the hashed batch and the hashed script. Probe packets, one at a
# time, come from the receiving side with the probe's source address; each
# must land in the IFB class that the first matching IFB line of the
# default batch names (the default class 1:10 when none does).
#   upload_hashed_probe.sh [SEEDS] [PROBES]
set -u
: "${BIN:?}" "${SRC:?}"
seeds=${1:-3}
probes=${2:-150}
. "$SRC/tests/kernel/lib.sh"
kernel_setup
command -v python3 >/dev/null || kernel_skip "python3 is not installed"
in_a ip link add "ifb$$" type ifb 2>/dev/null || kernel_skip "this kernel has no IFB devices"
in_a ip link del "ifb$$"
IFB=ifb-$DEV
work=$(mktemp -d)
cleanup() { kernel_cleanup; rm -rf "$work"; }
trap cleanup EXIT
fail=0

generate() {  # seed cfg probes n
  python3 - "$@" <<'PY'
import random, sys
seed, cfg_path, probe_path, nprobes = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
rng = random.Random(seed)
nets = ["10.1.2", "10.1.3", "10.2.0", "192.168.7"]
seen = []

# The catch-alls only past the first class, so that they take over late.
def entry(late):
    r = rng.random() if late else 1
    net = rng.choice(nets)
    if r < 0.03:
        return "0.0.0.0/0 53"
    if r < 0.08:
        return "%s.0.0/16" % ".".join(net.split(".")[:2])
    n = rng.choice([32] * 8 + [31, 30, 29, 28, 26, 24])
    a = "%s.%d" % (net, rng.randrange(256))
    seen.append(a)
    return "%s/%d" % (a, n) + (" 80,443" if rng.random() < 0.2 else "")

out = ["class default { bandwidth 800; };"]
n = 0
if seed >= 100:
    # Three pools handed out in turn, the clients in billing order; a few
    # business /29s later in the file over earlier subscribers.
    nets = ["10.40.0", "100.64.1", "185.12.3"]
    used, subs = [0] * 3, []
    for c in range(90):
        p = rng.randrange(3)
        k = used[p]
        used[p] += 1
        a = "%s.%d" % (nets[p], 1 + k % 250)
        seen.append(a)
        subs.append("%s/%d" % (a, 32 if rng.random() < 0.85 else 30))
    rng.shuffle(subs)
    for k in range(3):
        a = rng.choice(subs[:40]).split("/")[0].split(".")
        subs.append("%s.%d/29" % (".".join(a[:3]), int(a[3]) & ~7))
    out.append("class alloc { bandwidth 8000; limit 100000; burst 0; priority 1;")
    for e in subs:
        out.append("  client c%d { bandwidth 800; limit 100000; burst 0; priority 1; "
                   "dst { %s; }; upload 100000; };" % (n, e))
        n += 1
    out.append("};")
for k in range(0 if seed >= 100 else 3):
    out.append("class k%d { bandwidth 8000; limit 100000; burst 0; priority %d;" % (k, k))
    for c in range(rng.randrange(6, 14)):
        dst = " ".join(entry(k > 0) + ";" for _ in range(rng.randrange(1, 4)))
        r = rng.random()
        body = "dst { %s };" % dst
        if r < 0.75:
            body += " upload 100000;"
        elif r < 0.85:
            body += " upload 100000; src { 10.9.0.0/16; };"  # no IFB line
        out.append("  client c%d { bandwidth 800; limit 100000; burst 0; priority 1; %s };" % (n, body))
        n += 1
    out.append("};")
open(cfg_path, "w").write("\n".join(out) + "\n")
with open(probe_path, "w") as f:
    for _ in range(nprobes):
        r = rng.random()
        if r < 0.6 and seen:
            f.write(rng.choice(seen) + "\n")
        elif r < 0.9:
            f.write("%s.%d\n" % (rng.choice(nets), rng.randrange(256)))
        else:
            f.write("172.%d.%d.%d\n" % (rng.randrange(16, 32), rng.randrange(256), rng.randrange(1, 255)))
PY
}

# The class of each probe: the first IFB line of the batch that matches its
# source address.
expected() {  # batch probes
  python3 - "$@" "$IFB" <<'PY'
import sys
def addr(text):
    v = 0
    for p in text.split("."):
        v = v << 8 | int(p)
    return v
lines = []
for line in open(sys.argv[1]):
    w = line.split()
    if w[:4] != ["filter", "add", "dev", sys.argv[3]] or "flowid" not in w:
        continue
    a, n = w[w.index("src") + 1].split("/")
    mask = (0xffffffff << (32 - int(n))) & 0xffffffff
    lines.append((addr(a) & mask, mask, w[w.index("flowid") + 1].replace("0x", "")))
for p in open(sys.argv[2]):
    a = addr(p.strip())
    print(next((c for net, mask, c in lines if a & mask == net), "1:10"))
PY
}

# Sends each probe alone from the receiving side towards $DEV and prints
# the IFB leaf class whose packet count rose, from a class dump of the IFB.
probe() {  # probes
  local ifindex
  ifindex=$(in_a cat "/sys/class/net/$IFB/ifindex")
  in_b python3 - "$ifindex" "$1" "$NS_A" <<'PY'
import ctypes, os, socket, struct, sys, time
ifindex, path, ns_a = int(sys.argv[1]), sys.argv[2], sys.argv[3]
# The probes leave from here; the counts are read in the shaping side's
# namespace, through a netlink socket opened there (a socket stays in the
# namespace it was made in).
send = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
libc = ctypes.CDLL(None, use_errno=True)
CLONE_NEWNET = 0x40000000
with open("/run/netns/" + ns_a) as f:
    if libc.setns(f.fileno(), CLONE_NEWNET) != 0:
        raise SystemExit("setns: %s" % os.strerror(ctypes.get_errno()))
nl = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, socket.NETLINK_ROUTE)
nl.bind((0, 0))
RTM_GETTCLASS, NLMSG_DONE, NLMSG_ERROR, TCA_STATS = 42, 3, 2, 3
seq = 0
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
                return {k: v for k, v in c.items() if k not in inner}
            if kind == NLMSG_ERROR:
                raise SystemExit("class dump refused")
            _, _, _, _, handle, parent, _ = struct.unpack_from("=BBHiIII", data, off + 16)
            name = "%x:%x" % (handle >> 16, handle & 0xffff)
            a = off + 36
            while a < off + length:
                alen, atype = struct.unpack_from("=HH", data, a)
                if atype == TCA_STATS:
                    c[name] = struct.unpack_from("=QI", data, a + 4)[1]
                a += (alen + 3) & ~3
            if parent != 0xffffffff:
                inner.add("%x:%x" % (parent >> 16, parent & 0xffff))
            off += (length + 3) & ~3
before = counts()
for line in open(path):
    src = line.strip()
    udp = struct.pack("!HHHH", 4000, 5000, 12, 0) + b"prob"
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0,
                     socket.inet_aton(src), socket.inet_aton("10.77.0.1"))
    send.sendto(ip + udp, ("10.77.0.1", 0))
    # The IFB sends on from its own queue: wait until it has.
    for _ in range(100):
        after = counts()
        rose = [k for k in after if after[k] != before.get(k, 0)]
        if rose:
            break
        time.sleep(0.005)
    print(rose[0] if len(rose) == 1 else "?" + ",".join(sorted(rose)))
    before = after
PY
}

fresh_device() {
  kernel_cleanup
  kernel_setup
  trap cleanup EXIT
  # Only the probes reach the IFB's classes: no ARP, and no IPv6 on either
  # side (the IFB's own router solicitations and listener reports would
  # go out through its HTB tree, into the default class).
  in_b sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  in_a sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  local mac
  mac=$(ip -n "$NS_A" -o link show "$DEV" | grep -o 'link/ether [^ ]*' | cut -d' ' -f2)
  in_b ip neigh replace 10.77.0.1 lladdr "$mac" nud permanent dev "$PEER"
}

run_layout() {  # label script|batch file name
  local label=$1 kind=$2 file=$3 name=$4
  fresh_device
  if [ "$kind" = script ]; then
    in_a sh "$file" >"$work/apply.out" 2>&1
  else
    in_a ip link add "$IFB" type ifb && in_a ip link set "$IFB" up
    in_a tc -force -batch "$file" >"$work/apply.out" 2>&1
    grep -o 'Command failed [^ ]*:[0-9]*' "$work/apply.out" | sed 's/.*://' | while read -r n; do
      case "$(sed -n "${n}p" "$file")" in
        "qdisc del "*) ;;
        *) echo "FAIL: $name, $label: tc refused: $(sed -n "${n}p" "$file")" ;;
      esac
    done | tee -a "$work/refused"
  fi
  probe "$work/probes" >"$work/got.$label"
  if ! cmp -s "$work/expected" "$work/got.$label"; then
    echo "FAIL: $name, $label: probes in other IFB classes than the file order gives" \
      "(source, expected, got):"
    paste "$work/probes" "$work/expected" "$work/got.$label" | awk -F'\t' '$2 != $3' | head -10
    fail=1
  fi
}

for seed in $(seq 1 "$seeds") 101 102; do
  name="seed $seed"
  generate "$seed" "$work/cfg" "$work/probes" "$probes"
  "$BIN/bandgen" --upload-ifb --batch "$DEV" 100000 100000 "$work/cfg" >"$work/default.batch" &&
    "$BIN/bandgen" --upload-ifb --hashed --batch "$DEV" 100000 100000 "$work/cfg" \
      >"$work/hashed.batch" 2>/dev/null &&
    "$BIN/bandgen" --upload-ifb --hashed "$DEV" 100000 100000 "$work/cfg" >"$work/hashed.sh" \
      2>/dev/null || { echo "FAIL: bandgen on $name"; fail=1; continue; }
  expected "$work/default.batch" "$work/probes" >"$work/expected"
  run_layout default batch "$work/default.batch" "$name"
  run_layout hashed-batch batch "$work/hashed.batch" "$name"
  run_layout hashed-script script "$work/hashed.sh" "$name"
  echo "$name: $(grep -c "^filter add dev $IFB .*flowid" "$work/default.batch") IFB lines," \
    "$(grep -c "^filter add dev $IFB .*divisor" "$work/hashed.batch") hash tables on $IFB," \
    "$(sort -u "$work/expected" | wc -l) classes reached by $probes probes"
done
[ -s "$work/refused" ] && fail=1
[ "$fail" -eq 0 ] && echo "every probe in the IFB class the file order gives, in every layout"
exit "$fail"
