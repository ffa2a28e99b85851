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
        wall, peak, status = line.split()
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
            t.add("%s: %s" % (name.replace("_perftest", ""), base.replace("BM_", "")), clients,
                  seconds(b))
            t.perftest[(name, base, clients)] = seconds(b)


def kernel_rows(t, bin_dir, data, apply_n, poll_n):
    apply_cfg, _ = generate(data, apply_n, uploads=0)
    poll_cfg, _ = generate(data, poll_n, uploads=0)
    work = os.path.join(data, "kernel")
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, BIN=bin_dir, SRC=SRC, WORK=work, APPLY_CFG=apply_cfg, POLL_CFG=poll_cfg)
    r = subprocess.run(["bash", os.path.join(HERE, "kernel_bench.sh")], env=env,
                       capture_output=True, text=True)
    if r.returncode == 77:
        t.notes.append("kernel rows skipped: " + r.stdout.strip().replace("skipped: ", ""))
        return
    res = {}
    for line in r.stdout.splitlines():
        if line.startswith("RESULT "):
            _, key, value = line.split(" ", 2)
            res[key] = value
    if r.returncode != 0 and "poll_build_s" not in res:
        t.notes.append("kernel rows failed (status %d): %s" % (r.returncode, r.stderr.strip()[-300:]))
    if "apply_script_s" in res:
        script, batch, classes = (float(res[k]) for k in ("apply_script_s", "apply_batch_s", "apply_classes_s"))
        how = "bandgen --batch" if res.get("batch_source") == "bandgen" else "converted script"
        t.add("kernel: apply as script (sh)", apply_n, script, None,
              "%s classes, %s error lines" % (res["apply_script_n"], res["apply_script_errors"]))
        ratio = script / batch
        t.add("kernel: apply as batch (tc -force -batch, %s)" % how, apply_n, batch, None,
              "script/batch %.1fx >= 15x: %s" % (ratio, t.judge(
                  "batch vs script, %s clients" % fmt_int(apply_n), ratio >= 15,
                  "%.1fx (script %s, batch %s, of which the kernel's class adds %s)"
                  % (ratio, fmt_time(script), fmt_time(batch), fmt_time(classes)))))
        t.add("kernel: class adds only (kernel's share)", apply_n, classes, None,
              "%s classes" % res["apply_classes_n"])
    if "poll_build_s" in res:
        t.add("kernel: class adds only (poll setup)", poll_n, float(res["poll_build_s"]), None,
              "%s classes" % res["poll_classes_n"])
    if "poll_skipped" in res:
        t.notes.append("poll rows skipped: " + res["poll_skipped"])
    if "poll_json" in res:
        with open(res["poll_json"]) as f:
            bms = json.load(f)["benchmarks"]
        med = {b["run_name"]: seconds(b) for b in bms if b.get("aggregate_name") == "median"}
        poll = next((v for k, v in med.items() if "qclass_list" in k), None)
        tc = next((v for k, v in med.items() if "tc_class_show" in k), None)
        if poll and tc:
            t.add("kernel: bandview poll (qclass_list)", poll_n, poll)
            t.add("kernel: tc -s class show > /dev/null", poll_n, tc, None,
                  "poll/tc %.2f <= 1: %s" % (poll / tc, t.judge(
                      "bandview poll vs tc -s class show, %s classes" % res.get("poll_classes_n", "?"),
                      poll <= tc, "poll %s, tc %s, ratio %.2f" % (fmt_time(poll), fmt_time(tc), poll / tc))))
        else:
            t.notes.append("poll benchmark gave no figures; see %s" % os.path.join(work, "poll.log"))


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
    program_rows(t, bin_dir, data, sizes)
    perftest_rows(t, bin_dir, data)
    if args.no_kernel:
        t.notes.append("kernel rows skipped: --no-kernel")
    else:
        kernel_rows(t, bin_dir, data, args.apply, args.poll)
    t.notes.append("%s in all; times are medians, peak RSS the largest of the runs"
                   % fmt_time(time.perf_counter() - started))
    t.print()


if __name__ == "__main__":
    main()
