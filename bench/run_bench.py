#!/usr/bin/env python3
"""`make bench`: times the programs on generated configurations of 1,000,
10,000 and 60,000 clients, runs the benchmark programs, and, as root, the
kernel measurements of kernel_bench.sh; prints one table.

  run_bench.py BIN_DIR [--sizes 1000,10000,60000] [--apply 10000] [--poll 60000]
               [--no-kernel]
"""

import argparse
import hashlib
import json
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.dirname(HERE)
FINDIP_COUNT = 100
MEASURE = None  # bench_measure in the binary folder
ENTRIES = 2


def fmt_int(n):
    return "{:,}".format(n)


def fmt_time(seconds):
    if seconds is None:
        return "-"
    if seconds < 0.001:
        return "%.1f us" % (seconds * 1e6)
    if seconds < 1:
        return "%.1f ms" % (seconds * 1e3)
    return "%.2f s" % seconds


def fmt_mem(kib):
    return "-" if kib is None else "%.1f MB" % (kib / 1024)


class Table:
    def __init__(self):
        self.rows = []
        self.notes = []
        self.verdicts = []
        self.perftest = {}  # (program, benchmark, clients) -> seconds

    def add(self, what, clients, seconds=None, kib=None, target=""):
        self.rows.append((what, fmt_int(clients) if clients else "", fmt_time(seconds), fmt_mem(kib), target))

    def judge(self, what, ok, figures):
        verdict = "met" if ok else "MISSED"
        self.verdicts.append("%-7s %s: %s" % (verdict, what, figures))
        return verdict

    def print(self):
        head = ("measurement", "clients", "time", "peak RSS", "target")
        widths = [max(len(str(r[i])) for r in self.rows + [head]) for i in range(len(head))]
        line = lambda r: "  ".join(
            str(c).ljust(w) if i in (0, 4) else str(c).rjust(w) for i, (c, w) in enumerate(zip(r, widths))
        ).rstrip()
        print(line(head))
        print("  ".join("-" * w for w in widths))
        for r in self.rows:
            print(line(r))
        for n in self.notes:
            print(n)
        if self.verdicts:
            print("\ntargets:")
            for v in self.verdicts:
                print("  " + v)


def measure(argv, repeats):
    """Median wall time and the largest peak RSS (KiB) of `repeats` runs.
    bench_measure starts them: a child of this interpreter would count the
    interpreter's own pages in its peak."""
    out = subprocess.run([MEASURE, str(repeats)] + argv, capture_output=True, text=True, check=True)
    walls, peaks = [], []
    for line in out.stdout.splitlines():
        wall, peak, status = line.split()[:3]
        if status != "0":
            raise SystemExit("bench: %s exited %s" % (" ".join(argv), status))
        walls.append(float(wall))
        peaks.append(int(peak))
    return statistics.median(walls), max(peaks)


def generate(data, clients, uploads=None):
    """Writes the configuration (and its lookup addresses) unless present."""
    tag = "clients-%d-e%d%s" % (clients, ENTRIES, "" if uploads is None else "-u%g" % uploads)
    cfg = os.path.join(data, tag + ".cfg")
    ips = os.path.join(data, tag + ".findip")
    if not (os.path.exists(cfg) and os.path.exists(ips)):
        argv = [sys.executable, os.path.join(HERE, "gen_config.py"), "--clients", str(clients),
                "--entries", str(ENTRIES), "-o", cfg + ".part", "--findip", str(FINDIP_COUNT), ips]
        if uploads is not None:
            argv += ["--uploads", str(uploads)]
        subprocess.run(argv, check=True)
        os.rename(cfg + ".part", cfg)
    with open(ips) as f:
        return cfg, f.read().split()


def check_valid(bin_dir, cfg, clients):
    """The generated file must read without a message: bandaudit's summary
    then counts every client."""
    out = subprocess.run([os.path.join(bin_dir, "bandaudit"), cfg], capture_output=True, text=True)
    errors = [l for l in (out.stdout + out.stderr).splitlines() if "Error" in l]
    counted = sum(int(m) for m in re.findall(r"\*\* (\d+) clients", out.stdout))
    if out.returncode != 0 or errors or out.stderr or counted != clients:
        raise SystemExit("bench: %s is not read cleanly (status %d, %d clients counted): %s"
                         % (cfg, out.returncode, counted, (errors or [out.stderr])[:1]))


def findip_hits(bin_dir, cfg, ips):
    out = subprocess.run([os.path.join(bin_dir, "bandaudit"), "FINDIP"] + ips + [cfg],
                         capture_output=True, text=True).stdout
    return len({l for l in out.splitlines() if l and not l.startswith("\t")})


def has_batch(bin_dir, cfg):
    out = subprocess.run([os.path.join(bin_dir, "bandgen"), "--batch", "eth0", "1", "1", cfg],
                         capture_output=True, text=True)
    return out.returncode == 0 and not out.stdout.startswith("Usage")


def program_rows(t, bin_dir, data, sizes):
    batch = None
    for clients in sizes:
        cfg, ips = generate(data, clients)
        check_valid(bin_dir, cfg, clients)
        if batch is None:
            batch = has_batch(bin_dir, cfg)
        repeats = 3 if clients > 20000 else 5
        big = clients == max(sizes) and clients >= 60000
        s, m = measure([os.path.join(bin_dir, "bandaudit"), cfg], repeats)
        target = ""
        if big:
            target = "<0.5 s, <100 MB: " + t.judge("bandaudit summary, %s clients" % fmt_int(clients),
                                                  s < 0.5 and m < 100 * 1024,
                                                  "%s, %s peak" % (fmt_time(s), fmt_mem(m)))
        t.add("bandaudit (summary)", clients, s, m, target)
        s, m = measure([os.path.join(bin_dir, "bandaudit"), "FINDIP"] + ips + [cfg], repeats)
        t.add("bandaudit FINDIP, %d addresses (%d found)" % (len(ips), findip_hits(bin_dir, cfg, ips)),
              clients, s, m)
        gen = [os.path.join(bin_dir, "bandgen"), "eth0", "10000000", "10000000", cfg]
        s, m = measure(gen, repeats)
        target = ""
        if big:
            target = "<1 s: " + t.judge("bandgen script, %s clients" % fmt_int(clients), s < 1,
                                        fmt_time(s))
        t.add("bandgen (script)", clients, s, m, target)
        if batch:
            s, m = measure(gen[:1] + ["--batch"] + gen[1:], repeats)
            t.add("bandgen --batch", clients, s, m)
    if batch is False:
        t.notes.append("bandgen has no --batch yet: its rows are missing, and the kernel rows "
                       "apply a batch converted from the script")


def gbench(argv, out_json, env=None):
    """Runs a Google Benchmark program; returns its benchmarks by name."""
    r = subprocess.run(argv + ["--benchmark_out=" + out_json, "--benchmark_out_format=json"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
    if r.returncode != 0 or not os.path.exists(out_json):
        return None, r.stderr.strip().splitlines()[-1:] or ["exit %d" % r.returncode]
    with open(out_json) as f:
        return json.load(f)["benchmarks"], None


# Benchmarks that carry a target at 60,000 clients: the limit in seconds
# and what it bounds.
PERFTEST_TARGETS = {
    ("bandview_tick_perftest", "BM_tick"): (0.020, "bandview crediting plus drawing"),
}

UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def seconds(b):
    return b["real_time"] * UNITS[b.get("time_unit", "ns")]


def perftest_rows(t, bin_dir, data):
    names = sorted(f for f in os.listdir(bin_dir) if f.endswith("_perftest"))
    for name in names:
        if name == "bandview_poll_perftest":
            continue  # needs the kernel's classes: run by kernel_bench.sh
        benchmarks, err = gbench([os.path.join(bin_dir, name), "--benchmark_min_time=0.2"],
                                 os.path.join(data, name + ".json"))
        if err:
            t.notes.append("%s failed: %s" % (name, err[0]))
            continue
        for b in benchmarks:
            if b.get("error_occurred"):
                t.notes.append("%s: %s" % (b["name"], b.get("error_message", "error")))
                continue
            base, _, arg = b["name"].partition("/")
            clients = int(arg.split("/")[0]) if arg.split("/")[0].isdigit() else 0
            target = ""
            limit = PERFTEST_TARGETS.get((name, base))
            if limit and clients >= 60000:
                target = "<%s: %s" % (fmt_time(limit[0]), t.judge(
                    "%s, %s clients" % (limit[1], fmt_int(clients)), seconds(b) < limit[0],
                    fmt_time(seconds(b))))
            t.add("%s: %s" % (name.replace("_perftest", ""), base.replace("BM_", "")), clients,
                  seconds(b), None, target)
            t.perftest[(name, base, clients)] = seconds(b)


class Kernel:
    """kernel_bench.sh, started before the programs are timed: building the
    poll's classes keeps the kernel busy for minutes, and the script waits
    for go() before it times anything itself."""

    def __init__(self, bin_dir, data, apply_n, poll_n):
        self.apply_n, self.poll_n = apply_n, poll_n
        apply_cfg, _ = generate(data, apply_n, uploads=0)
        poll_cfg, _ = generate(data, poll_n, uploads=0)
        self.work = os.path.join(data, "kernel")
        os.makedirs(self.work, exist_ok=True)
        for stale in ("go", "poll.json"):
            if os.path.exists(os.path.join(self.work, stale)):
                os.remove(os.path.join(self.work, stale))
        env = dict(os.environ, BIN=bin_dir, SRC=SRC, WORK=self.work, APPLY_CFG=apply_cfg,
                   POLL_CFG=poll_cfg)
        self.out = open(os.path.join(self.work, "kernel_bench.out"), "w+")
        self.err = open(os.path.join(self.work, "kernel_bench.err"), "w+")
        self.proc = subprocess.Popen(["bash", os.path.join(HERE, "kernel_bench.sh")], env=env,
                                     stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err)

    def go(self):
        open(os.path.join(self.work, "go"), "w").close()

    def rows(self, t):
        status = self.proc.wait()
        self.out.seek(0)
        self.err.seek(0)
        stdout, stderr = self.out.read(), self.err.read()
        if status == 77:
            t.notes.append("kernel rows skipped: " + stdout.strip().replace("skipped: ", ""))
            return
        res = {}
        for line in stdout.splitlines():
            if line.startswith("RESULT "):
                _, key, value = line.split(" ", 2)
                res[key] = value
        if status != 0:
            t.notes.append("kernel_bench.sh exited %d: %s" % (status, stderr.strip()[-300:]))
        run = lambda key: [float(x) for x in res[key].split()]  # wall, KiB, user, sys
        if "poll_build" in res:
            wall, kib, _, sys_s = run("poll_build")
            t.add("kernel: class adds only (the poll's classes)", self.poll_n, wall, kib,
                  "%s classes, %s in the kernel" % (res["poll_classes_n"], fmt_time(sys_s)))
        self.poll_rows(t, res)
        if "apply_script" in res:
            self.apply_rows(t, res, run)

    def poll_rows(self, t, res):
        if "poll_skipped" in res:
            t.notes.append("poll rows skipped: " + res["poll_skipped"])
        if "poll_json" not in res:
            return
        try:
            with open(res["poll_json"]) as f:
                bms = json.load(f)["benchmarks"]
        except (OSError, ValueError):
            bms = []
        med = {b["run_name"]: seconds(b) for b in bms if b.get("aggregate_name") == "median"}
        poll = next((v for k, v in med.items() if "qclass_list" in k), None)
        tc = next((v for k, v in med.items() if "tc_class_show" in k), None)
        if not (poll and tc):
            t.notes.append("the poll benchmark gave no figures; see %s" % os.path.join(self.work, "poll.log"))
            return
        t.add("kernel: bandview poll (qclass_list)", self.poll_n, poll)
        verdict = t.judge("bandview poll vs tc -s class show, %s classes" % res.get("poll_classes_n", "?"),
                          poll <= tc, "poll %s, tc %s, ratio %.2f" % (fmt_time(poll), fmt_time(tc), poll / tc))
        t.add("kernel: tc -s class show > /dev/null", self.poll_n, tc, None,
              "poll/tc %.2f <= 1: %s" % (poll / tc, verdict))

    def apply_rows(self, t, res, run):
        script, script_kib, _, script_sys = run("apply_script")
        batch, batch_kib, batch_user, batch_sys = run("apply_batch")
        classes, classes_kib, _, classes_sys = run("apply_classes")
        how = "bandgen --batch" if res.get("batch_source") == "bandgen" else "converted script"
        t.add("kernel: apply as script (sh)", self.apply_n, script, None,
              "%s classes, %s error lines, %s in the kernel"
              % (res["apply_script_n"], res["apply_script_errors"], fmt_time(script_sys)))
        ratio = script / batch
        verdict = t.judge(
            "batch vs script, %s clients" % fmt_int(self.apply_n), ratio >= 15,
            "%.1fx (script %s, batch %s; the batch's tc spent %s in the kernel and %s in itself, "
            "the class adds alone take %s; the ratio cannot pass script / kernel time = %.1fx)"
            % (ratio, fmt_time(script), fmt_time(batch), fmt_time(batch_sys), fmt_time(batch_user),
               fmt_time(classes), script / max(batch_sys, 1e-6)))
        t.add("kernel: apply as batch (tc -force -batch, %s)" % how, self.apply_n, batch, batch_kib,
              "script/batch %.1fx >= 15x: %s; %s in the kernel" % (ratio, verdict, fmt_time(batch_sys)))
        t.add("kernel: class adds only (the kernel's share)", self.apply_n, classes, classes_kib,
              "%s classes, %s in the kernel" % (res["apply_classes_n"], fmt_time(classes_sys)))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("bin_dir")
    p.add_argument("--sizes", default="1000,10000,60000")
    p.add_argument("--apply", type=int, default=10000, help="clients applied to the kernel")
    p.add_argument("--poll", type=int, default=60000, help="kernel classes the poll reads")
    p.add_argument("--no-kernel", action="store_true")
    args = p.parse_args()
    bin_dir = os.path.abspath(args.bin_dir)
    # Keyed by the generator's text, so that a changed generator never
    # times yesterday's files.
    with open(os.path.join(HERE, "gen_config.py"), "rb") as f:
        stamp = hashlib.sha1(f.read()).hexdigest()[:12]
    data = os.environ.get("BANDSHAPE_BENCH_DATA") or os.path.join(
        os.path.dirname(bin_dir), "bench-data", stamp)
    os.makedirs(data, exist_ok=True)
    # The benchmark programs read the same files.
    os.environ["BANDSHAPE_BENCH_DATA"] = data
    sizes = [int(s) for s in args.sizes.split(",")]
    global MEASURE
    MEASURE = os.path.join(bin_dir, "bench_measure")
    for prog in ("bandaudit", "bandgen", "bench_measure"):
        if not os.access(os.path.join(bin_dir, prog), os.X_OK):
            raise SystemExit("bench: %s/%s is not built" % (bin_dir, prog))
    t = Table()
    started = time.perf_counter()
    kernel = None if args.no_kernel else Kernel(bin_dir, data, args.apply, args.poll)
    try:
        program_rows(t, bin_dir, data, sizes)
        perftest_rows(t, bin_dir, data)
    finally:
        if kernel:
            kernel.go()
    if kernel:
        kernel.rows(t)
    else:
        t.notes.append("kernel rows skipped: --no-kernel")
    t.notes.append("%s in all; times are medians, peak RSS the largest of the runs"
                   % fmt_time(time.perf_counter() - started))
    t.print()


if __name__ == "__main__":
    main()
