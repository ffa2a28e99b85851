#!/usr/bin/env bash
# bandgen on large input: thousands of clients with ported entries, an
# entry with 2,000 ports, and one client with 1,000 destination and 1,000
# source entries (a million filter lines), which must stream in linear
# time and flat memory. Prints what it measured.
set -u
: "${BIN:?}"
exec python3 - "$BIN/bandgen" <<'PY'
import os, subprocess, sys, tempfile, time

bandgen = sys.argv[1]
tmp = tempfile.mkdtemp()
failures = []

def client(name, dst=(), src=(), extra=""):
    out = "client %s { bandwidth 64; limit 128; burst 0; priority 1; %s" % (name, extra)
    if dst:
        out += "dst {\n" + "".join("%s;\n" % d for d in dst) + "};\n"
    if src:
        out += "src {\n" + "".join("%s;\n" % s for s in src) + "};\n"
    return out + "};\n"

def write_cfg(name, classes):
    path = os.path.join(tmp, name + ".cfg")
    with open(path, "w") as f:
        f.write("class default { bandwidth 64; };\n")
        for i, clients in enumerate(classes):
            f.write("class k%d { bandwidth 512; limit 1024; burst 0; priority 1;\n" % i)
            f.write("".join(clients))
            f.write("};\n")
    return path

def peak_kib(pid):
    # VmHWM belongs to the program's own image; wait4's ru_maxrss would
    # still carry this interpreter's from before the exec.
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0

def run(path):
    """Lines and filter lines on stdout, exit status, seconds, peak RSS in KiB."""
    start = time.monotonic()
    p = subprocess.Popen([bandgen, "eth0", "2048", "4096", path], stdout=subprocess.PIPE)
    lines = filters = peak = 0
    tail = []
    for line in p.stdout:
        lines += 1
        # The first 2,048 filters go through ${U32}, later priorities
        # write the command out.
        if b"${U32} " in line or b"$TC filter add dev $DEV protocol ip parent 1:0 " in line:
            filters += 1
        if lines % 50000 == 0:
            peak = max(peak, peak_kib(p.pid))
        tail.append(line)
        if len(tail) > 8:
            del tail[0]
    peak = max(peak, peak_kib(p.pid))
    rc = p.wait()
    return lines, filters, rc, time.monotonic() - start, peak, b"".join(tail)

def expect(what, cond):
    if not cond:
        failures.append(what)
        print("FAIL:", what)

# 50 classes of 100 clients: two destination entries with five ports and a
# source entry with three (30 lines each), an upload limit and a mark.
ports5 = " 20,21,22,23,24"
classes = [[client("c%d_%d" % (k, i),
                   dst=("10.%d.%d.0/24%s" % (k, i, ports5), "10.%d.%d.128/25%s" % (k, i, ports5)),
                   src=("172.16.%d.%d/32 1,2,3" % (k, i),), extra="mark %d; upload 64; " % (i + 1))
            for i in range(100)] for k in range(50)]
lines, filters, rc, secs, rss, tail = run(write_cfg("thousands", classes))
print("5,000 clients, 150,000 filter lines: %.2f s, %d KiB peak" % (secs, rss))
expect("thousands: exit %d" % rc, rc == 0)
expect("thousands: %d filter lines" % filters, filters == 150000)
last = 0x20 + 50 * 101 - 1
expect("thousands: last client 0x%x" % last,
       (b"handle 0x%x: pfifo limit 5\n\n echo \"\"\n" % last) in tail)

# One destination entry with 2,000 ports and an upload limit.
many = "10.9.0.0/16 " + ",".join(str(p) for p in range(1, 2001))
lines, filters, rc, secs, rss, tail = run(write_cfg("ports", [[client("p", dst=(many,),
                                                                      extra="upload 100; ")]]))
print("an entry with 2,000 ports: %.2f s" % secs)
expect("ports: exit %d, %d filter lines" % (rc, filters), rc == 0 and filters == 2000)
expect("ports: the last port and the police line", b"dport 2000 0xffff  flowid 1:0x21\n" in tail
       and b"police rate 100kbit burst 29k" in tail)

def pairs(n_dst, n_src):
    dst = ["10.%d.%d.0/24" % (i // 256, i % 256) for i in range(n_dst)]
    src = ["172.16.%d.%d/32" % (i // 256, i % 256) for i in range(n_src)]
    return write_cfg("pairs%dx%d" % (n_dst, n_src), [[client("huge", dst, src)]])

big = run(pairs(1000, 1000))
tenth = run(pairs(1000, 100))
for label, (lines, filters, rc, secs, rss, _) in (("100,000", tenth), ("1,000,000", big)):
    print("%s filter lines: %.2f s, %d KiB peak" % (label, secs, rss))
expect("million: exit %d" % big[2], big[2] == 0)
expect("million: %d filter lines" % big[1], big[1] == 1000000)
expect("million: %d lines in all" % big[0], big[0] == 1000000 + 30)
expect("million: the last filter in priority %d" % (999999 // 2048 + 1),
       (b"parent 1:0 prio %d u32 match ip dst 10.3.231.0/24 match ip src 172.16.3.231/32 "
        b"flowid 1:0x21\n" % (999999 // 2048 + 1)) in big[5])
# Streaming: ten times the lines may not take more memory than a few
# buffers' worth beyond the 100,000 run.
expect("million: peak %d KiB against %d KiB for 100,000" % (big[4], tenth[4]),
       0 < tenth[4] and big[4] <= tenth[4] + 4096)
# Linear: ten times the lines of the 100,000 run within a generous factor.
expect("million: %.2f s against %.2f s for 100,000" % (big[3], tenth[3]),
       big[3] <= 25 * max(tenth[3], 0.05))

sys.exit(1 if failures else 0)
PY
