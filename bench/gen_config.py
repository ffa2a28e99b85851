#!/usr/bin/env python3
"""Writes a configuration shaped like an ISP's: a handful of plans (classes),
thousands of subscribers (clients) in them, each selected by a few address
entries. The same arguments and seed give the same bytes on every machine,
so timings taken on two checkouts compare the same input.

  gen_config.py --clients 60000 [--classes K] [--entries 2] [--seed 1]
                [--uploads 0.2] [--marks 0.1] [--dual-stack] [-o FILE]
                [--findip N FILE]

--dual-stack gives every client a delegated IPv6 /56 as well, a dst entry
after its others (2001:db8:XXXX:XX00::/56 from the client's number); the
rest of the file is the same bytes as without it.

--findip also writes N addresses, one a line, for the lookup: nine in ten
are some client's own address, the rest lie in no pool below (only the
wildcard source entries cover them).
"""

import argparse
import random
import sys

# Plans an ISP sells: name stem, guaranteed and ceiling rate per subscriber
# in kbit/s. Classes cycle through them. The checker sums rates in 32 bits;
# these keep the sums of 60,000 clients well inside that.
PLANS = [
    ("home-basic", 2048, 8192),
    ("home-plus", 8192, 20480),
    ("home-max", 10240, 30720),
    ("biz-office", 10240, 20480),
    ("biz-fibre", 20480, 40960),
    ("campus", 1024, 4096),
]
PORT_SETS = ["80,443", "443", "25", "53", "80, 8080", "1194", "22,2222,443"]
QUES = [None, None, None, "pfifo", "bfifo"]


def pick(rng, seq):
    # random.choice's algorithm has changed between Python releases;
    # indexing by random() keeps the output the same on all of them.
    return seq[int(rng.random() * len(seq))]


def dotted(n):
    return "%d.%d.%d.%d" % (n >> 24 & 255, n >> 16 & 255, n >> 8 & 255, n & 255)


def ip(a, b, c, d):
    return a << 24 | b << 16 | c << 8 | d


# Address pools, one per kind of entry; client i takes the i-th slot of each,
# so no two clients share a destination and the lookup's hits stay
# predictable. Sources wrap after 65,536 slots: many clients may be fed from
# one upstream host.
SUBSCRIBER = ip(10, 16, 0, 0)  # class A, one /32 per home subscriber
BUSINESS = ip(172, 16, 0, 0)  # class B, one /29 per business subscriber
SERVICE = ip(100, 64, 0, 0)  # class A, hosted services reached with ports
UPSTREAM = ip(192, 168, 0, 0)  # class C, sources of a client's traffic


def client_entries(rng, i, entries, first_of_class):
    """Returns (dst, src, own address) of client i."""
    business = rng.random() < 0.1
    if business:
        own = BUSINESS + 8 * i
        first = "%s/29" % dotted(own)
    else:
        own = SUBSCRIBER + 1 + i
        first = "%s/32" % dotted(own)
    dst, src = [first], []
    for k in range(1, entries):
        r = rng.random()
        if first_of_class and k == 1:
            # One client of each plan takes DNS from anywhere: the wildcard
            # source of the script's port-only filters.
            src.append("0.0.0.0/0 53")
        elif r < 0.55:
            addr = dotted(SERVICE + i * 4 + k % 4)
            dst.append("%s/32 %s" % (addr, pick(rng, PORT_SETS)))
        elif r < 0.75:
            dst.append("%s/32" % dotted(SUBSCRIBER + 0x100000 + i * 4 + k % 4))
        else:
            addr = dotted(UPSTREAM + (i * 4 + k) % 65536)
            ports = " " + pick(rng, PORT_SETS) if rng.random() < 0.3 else ""
            src.append("%s/32%s" % (addr, ports))
    return dst, src, own


def write_client(out, rng, i, plan, args, addresses, first_of_class):
    _, rate, ceil = plan
    dst, src, own = client_entries(rng, i, args.entries, first_of_class)
    addresses.append(own)
    out.append("\tclient sub-%06d {\n" % i)
    burst = 0 if rng.random() < 0.5 else 8 + int(rng.random() * 56)
    out.append(
        "\t\tbandwidth %d; limit %d; burst %d; priority %d;\n"
        % (rate, ceil, burst, 1 + int(rng.random() * 7))
    )
    if rng.random() < args.marks:
        out.append("\t\tmark %d;\n" % (1 + i % 4000))
    if rng.random() < args.uploads:
        out.append("\t\tupload %d;\n" % (rate // 2))
    if args.dual_stack:
        dst = dst + ["2001:db8:%x:%x::/56" % (i >> 8, (i & 255) << 8)]
    for kind, entries in (("dst", dst), ("src", src)):
        if entries:
            out.append("\t\t%s {\n" % kind)
            out.extend("\t\t\t%s;\n" % e for e in entries)
            out.append("\t\t};\n")
    out.append("\t};\n")


def generate(args):
    rng = random.Random(args.seed)
    classes = args.classes or max(4, round(args.clients / 600))
    out = [
        "// Generated: %d clients in %d classes, %d entries each, seed %d.\n"
        % (args.clients, classes, args.entries, args.seed),
        "class default { bandwidth 1024; };\n",
    ]
    addresses = []
    i = 0
    for c in range(classes):
        plan = PLANS[c % len(PLANS)]
        n = args.clients // classes + (1 if c < args.clients % classes else 0)
        out.append("\nclass %s-%03d {\n" % (plan[0], c))
        # A plan guarantees part of what its subscribers could use at once.
        # Its burst is given: 30 % of a ceiling this size would be a burst of
        # gigabytes, which the root class would then take over too.
        bandwidth = max(plan[1], plan[1] * n // 4)
        out.append(
            "\tbandwidth %d;\n\tlimit %d;\n\tburst %d;\n\tpriority %d;\n"
            % (bandwidth, max(plan[2], plan[2] * n // 2), 64 << c % 4, 1 + c % 5)
        )
        que = pick(rng, QUES)
        if que:
            out.append("\tque %s;\n" % que)
        for k in range(n):
            write_client(out, rng, i, plan, args, addresses, k == 0)
            i += 1
        out.append("};\n")
    return "".join(out), addresses


def findip(addresses, n, seed):
    rng = random.Random(seed + 7919)
    picked = []
    for k in range(n):
        if k % 10 == 9 or not addresses:
            # Documentation range: inside no pool above.
            picked.append("198.51.100.%d" % (k % 256))
        else:
            picked.append(dotted(pick(rng, addresses)))
    return picked


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--clients", type=int, default=1000)
    p.add_argument("--classes", type=int, default=0, help="default: one per 600 clients, at least 4")
    p.add_argument("--entries", type=int, default=2, help="dst and src entries per client")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--uploads", type=float, default=0.2, help="share of clients with an upload limit")
    p.add_argument("--marks", type=float, default=0.1, help="share of clients with a mark")
    p.add_argument("--dual-stack", action="store_true", help="an IPv6 /56 for every client too")
    p.add_argument("-o", "--output", default="-")
    p.add_argument("--findip", nargs=2, metavar=("N", "FILE"))
    args = p.parse_args()
    if args.clients < 0 or args.entries < 1 or args.entries > 1024 or args.classes < 0:
        p.error("need clients >= 0, 1 <= entries <= 1024, classes >= 0")
    if args.clients > 1 << 20:
        p.error("at most %d clients: the address pools would overlap" % (1 << 20))
    text, addresses = generate(args)
    if args.output == "-":
        sys.stdout.write(text)
    else:
        with open(args.output, "w") as f:
            f.write(text)
    if args.findip:
        with open(args.findip[1], "w") as f:
            f.writelines(a + "\n" for a in findip(addresses, int(args.findip[0]), args.seed))


if __name__ == "__main__":
    main()
