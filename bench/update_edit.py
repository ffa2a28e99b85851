#!/usr/bin/env python3
"""The three edits that make bench's update rows apply to a generated
configuration: python3 update_edit.py CFG OUT_PREFIX writes
OUT_PREFIX-rate.cfg (one client's rate changed, in the middle of the file),
OUT_PREFIX-entries.cfg (one port of a client's entry changed, from the
middle on), OUT_PREFIX-ports.cfg (the middle client's first destination
entry given two ports), OUT_PREFIX-moved.cfg (that entry's address changed to the next free
address of the subscribers' pool, in another /24),
OUT_PREFIX-added.cfg (one client more, at the end of the last class, with
the address after that), OUT_PREFIX-network.cfg (the same client in a
network no client had before) and OUT_PREFIX-inserted.cfg (the same client
with the next address at the start of the first class, which moves the id
of every client)."""
import re
import sys

cfg, prefix = sys.argv[1], sys.argv[2]
text = open(cfg).read()
clients = [m.start() for m in re.finditer(r"\n\tclient ", text)]
middle = clients[len(clients) // 2]


def write(name, body):
    with open("%s-%s.cfg" % (prefix, name), "w") as f:
        f.write(body)


# The bandwidth of the middle client, one step up.
at = text.index("bandwidth ", middle)
end = text.index(";", at)
rate = int(text[at + len("bandwidth "):end])
write("rate", text[:at] + "bandwidth %d" % (rate + 8) + text[end:])

# gen_config.py hands out the subscribers' addresses (10.16.0.0/16) in
# turn: the next free ones.
hosts = [tuple(int(x) for x in m.groups())
         for m in re.finditer(r"\b(10)\.(16)\.(\d+)\.(\d+)/32;", text)]
top = max(a << 24 | b << 16 | c << 8 | d for a, b, c, d in hosts)
free = ["%d.%d.%d.%d/32" % (n >> 24, n >> 16 & 255, n >> 8 & 255, n & 255)
        for n in (top + 1, top + 2, top + 3)]

# From the middle on, the first destination entry with ports: its first
# port another one (as many filters as before, in the same places).
ported = re.compile(r"(\d+\.\d+\.\d+\.\d+/\d+) (\d+)").search(text, middle)
write("entries", text[:ported.start(2)] + str(int(ported.group(2)) + 1) + text[ported.end(2):])

# The middle client's first destination entry: two ports on it (two
# filters for one), and then its address moved to another network.
at = text.index("dst {", middle)
entry = re.compile(r"\d+\.\d+\.\d+\.\d+/\d+").search(text, at)
write("ports", text[:entry.end()] + " 80,443" + text[entry.end():])
write("moved", text[:entry.start()] + free[0] + text[entry.end():])

# One client more before the last class's closing brace.
last = text.rstrip().rindex("};")
client = ("\tclient added-at-end {\n\t\tbandwidth 2048; limit 8192; burst 0; priority 1;\n"
          "\t\tdst {\n\t\t\t%s;\n\t\t};\n\t};\n")
write("added", text[:last] + client % free[1] + text[last:])
write("network", text[:last] + client % "198.18.0.2/32" + text[last:])
first = clients[0] + 1
write("inserted", text[:first] + client % free[2] + text[first:])
