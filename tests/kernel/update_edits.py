"""Seeded random configurations and edits between them, for the update
tests: python3 update_edits.py SEED STEPS CLIENTS OUTDIR [ENTRIES [IPV6]] [upload]
writes OUTDIR/0.cfg .. OUTDIR/STEPS.cfg, each one edit (or a few) from the
last, and prints one line per step naming its edits. With IPV6 (one in
IPV6 entries is an IPv6 one; 0, the default, for none) the edits also drop
every IPv6 entry of the file, and put a client of IPv6 entries only first.
With "upload", upload limits are also changed, added and removed (the same
seed then gives other edits). With "middle", every edit is a client added,
removed or moved to another class anywhere but at either end of a class."""
import copy
import random
import sys

seed, steps, clients, outdir = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
# Destination entries of each new client: at least this many (5th argument).
least = int(sys.argv[5]) if len(sys.argv) > 5 else 1
ipv6 = int(sys.argv[6]) if len(sys.argv) > 6 and sys.argv[6].isdigit() else 0
uploads = "upload" in sys.argv[6:]
middle = "middle" in sys.argv[6:]
rnd = random.Random(seed)
serial = [0]
# No que statement gives "pfifo limit 5".
QUES = [None, "pfifo", "bfifo"]


def name(prefix):
    serial[0] += 1
    return "%s%d" % (prefix, serial[0])


def entry6():
    net = "2001:db8:%x" % rnd.randrange(1, 4096)
    kind = rnd.randrange(6)
    if kind == 0:
        return "%s::%x" % (net, rnd.randrange(1, 65536))
    if kind == 1:
        return "%s:%x00::/56" % (net, rnd.randrange(1, 256))
    if kind == 2:
        return "%s::%x/128 %d,%d" % (net, rnd.randrange(1, 65536), rnd.randrange(1, 9999),
                                    rnd.randrange(1, 9999))
    if kind == 3:
        return "::/0 %d" % rnd.randrange(1, 9999)
    if kind == 4:
        return "%s::/48" % net
    return "%s:%x::/64 %d" % (net, rnd.randrange(1, 65536), rnd.randrange(1, 9999))


def entry():
    if ipv6 and rnd.randrange(ipv6) == 0:
        return entry6()
    net = "10.%d.%d" % (rnd.randrange(1, 250), rnd.randrange(256))
    kind = rnd.randrange(6)
    if kind == 0:
        return "%s.%d/32" % (net, rnd.randrange(1, 255))
    if kind == 1:
        return "%s.0/24" % net
    if kind == 2:
        return "%s.%d/32 %d,%d" % (net, rnd.randrange(1, 255), rnd.randrange(1, 9999), rnd.randrange(1, 9999))
    if kind == 3:
        return "0.0.0.0/0 %d" % rnd.randrange(1, 9999)
    if kind == 4:
        return "%s.128/25" % net
    return "%s.%d/32 %d" % (net, rnd.randrange(1, 255), rnd.randrange(1, 9999))


def client():
    c = {"name": name("c"), "rates": rates(), "dst": [], "src": [], "mark": 0, "upload": 0}
    kind = rnd.randrange(5)
    if kind in (0, 1, 4):
        c["dst"] = [entry() for _ in range(rnd.randrange(least, least + 2))]
    if kind in (2, 4):
        c["src"] = [entry() for _ in range(rnd.randrange(1, 3))]
    if kind == 3 or rnd.randrange(6) == 0:
        c["mark"] = rnd.randrange(1, 500)
    # With upload edits, every client of destinations alone may have a
    # limit, so that the IFB's list is long enough for the hashed layout.
    if kind in ((0, 1) if uploads else (1,)) and rnd.randrange(2):
        c["upload"] = rnd.choice([64, 128, 256])
    return c


def rates():
    return [rnd.choice([64, 96, 128, 256]), rnd.choice([256, 512, 1000]), rnd.randrange(3), rnd.randrange(8)]


def klass(n):
    return {"name": name("k"), "rates": [2048, 4096, rnd.randrange(3), rnd.randrange(8)],
            "que": rnd.choice(QUES), "clients": [client() for _ in range(n)]}


def where(items):
    if middle and len(items) > 2:
        return rnd.randrange(1, len(items) - 1)
    return rnd.choice([0, len(items) // 2, len(items)])


def edit(cfg):
    classes = cfg["classes"]
    everyone = [(k, c) for k in classes for c in k["clients"]]
    kinds = ["rate", "class_rate", "entries", "add_client", "del_client", "move", "add_class",
             "del_class", "que", "default"] + (["upload", "upload"] if uploads else [])
    if ipv6:
        kinds += ["no_ipv6", "ipv6_first"]
    if middle:
        kinds = ["add_client", "del_client", "move"]
        everyone = [(k, c) for k in classes for i, c in enumerate(k["clients"])
                    if 0 < i < len(k["clients"]) - 1]
    kind = rnd.choice(kinds)
    if kind == "rate" and everyone:
        k, c = rnd.choice(everyone)
        i = rnd.randrange(4)
        c["rates"][i] = rates()[i]
    elif kind == "class_rate" and classes:
        k = rnd.choice(classes)
        i = rnd.randrange(4)
        k["rates"][i] = [rnd.choice([1024, 3000]), rnd.choice([4096, 5000]), rnd.randrange(3),
                         rnd.randrange(8)][i]
    elif kind == "entries" and everyone:
        k, c = rnd.choice(everyone)
        field = "dst" if c["dst"] or not c["src"] else "src"
        if c[field] and rnd.randrange(2):
            del c[field][rnd.randrange(len(c[field]))]
            if not c["dst"] and not c["src"] and not c["mark"]:
                c["dst"].append(entry())
        else:
            c[field].insert(where(c[field]), entry())
    elif kind == "add_client" and classes:
        k = rnd.choice(classes)
        k["clients"].insert(where(k["clients"]), client())
    elif kind == "del_client" and everyone:
        k, c = rnd.choice(everyone)
        k["clients"].remove(c)
    elif kind == "move" and everyone and len(classes) > 1:
        k, c = rnd.choice(everyone)
        k["clients"].remove(c)
        other = rnd.choice([x for x in classes if x is not k])
        other["clients"].insert(where(other["clients"]), c)
    elif kind == "add_class":
        classes.insert(where(classes), klass(rnd.randrange(0, 4)))
    elif kind == "del_class" and len(classes) > 1:
        del classes[where(classes[:-1])]
    elif kind == "que" and classes:
        rnd.choice(classes)["que"] = rnd.choice(QUES)
    elif kind == "default":
        cfg["default"] = rnd.choice([64, 128, 96])
    elif kind == "upload" and everyone:
        # A limit changed, added or removed; the IFB shapes only clients
        # with destination entries alone, others keep the limit unused.
        k, c = rnd.choice(everyone)
        c["upload"] = rnd.choice([x for x in [0, 64, 128, 256, 1000] if x != c["upload"]])
    elif kind == "no_ipv6" and rnd.randrange(3) == 0:
        for k, c in everyone:
            for field in ("dst", "src"):
                c[field] = [e for e in c[field] if ":" not in e]
            if not c["dst"] and not c["src"] and not c["mark"]:
                c["dst"].append("10.250.%d.%d/32" % (rnd.randrange(256), rnd.randrange(1, 255)))
    elif kind == "ipv6_first" and classes:
        c = client()
        c["dst"], c["src"], c["mark"] = [entry6()], [], 0
        classes[0]["clients"].insert(0, c)
    else:
        return edit(cfg)
    return kind


def write(cfg, path):
    with open(path, "w") as f:
        f.write("class default { bandwidth %d; };\n" % cfg["default"])
        for k in cfg["classes"]:
            r = k["rates"]
            que = " que %s;" % k["que"] if k["que"] else ""
            f.write("class %s { bandwidth %d; limit %d; burst %d; priority %d;%s\n"
                    % (k["name"], r[0], r[1], r[2], r[3], que))
            for c in k["clients"]:
                r = c["rates"]
                body = "bandwidth %d; limit %d; burst %d; priority %d;" % tuple(r)
                if c["mark"]:
                    body += " mark %d;" % c["mark"]
                if c["upload"]:
                    body += " upload %d;" % c["upload"]
                if c["dst"]:
                    body += " dst { %s; };" % "; ".join(c["dst"])
                if c["src"]:
                    body += " src { %s; };" % "; ".join(c["src"])
                f.write("  client %s { %s };\n" % (c["name"], body))
            f.write("};\n")


per_class = max(1, clients // 4)
cfg = {"default": 64, "classes": [klass(per_class) for _ in range(4)]}
write(cfg, "%s/0.cfg" % outdir)
for step in range(1, steps + 1):
    done = [edit(cfg) for _ in range(rnd.choice([1, 1, 1, 2, 3]))]
    write(cfg, "%s/%d.cfg" % (outdir, step))
    print("%d %s" % (step, " ".join(done)))
