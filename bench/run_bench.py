#!/usr/bin/env python3
"""`make bench`: times the programs on generated configurations of 1,000,
10,000 and 60,000 clients, runs the benchmark programs, and, as root, the
kernel measurements of kernel_bench.sh; prints one table.

  run_bench.py BIN_DIR [--sizes 1000,10000,60000] [--apply 10000] [--poll 60000]
               [--no-kernel] [--rate-sizes 0,10000,60000] [--ds-sizes 60000]
               [--isp-sizes 60000] [--isp-probes 4] [--no-rate]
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

from update_rows import update_rows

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
        self.written = {}  # the same -> bytes a tick writes, where it says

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


def generate(data, clients, uploads=None, dual_stack=False):
    """Writes the configuration (and its lookup addresses) unless present."""
    tag = "clients-%d-e%d%s%s" % (clients, ENTRIES, "" if uploads is None else "-u%g" % uploads,
                                  "-ds" if dual_stack else "")
    cfg = os.path.join(data, tag + ".cfg")
    ips = os.path.join(data, tag + ".findip")
    if not (os.path.exists(cfg) and os.path.exists(ips)):
        argv = [sys.executable, os.path.join(HERE, "gen_config.py"), "--clients", str(clients),
                "--entries", str(ENTRIES), "-o", cfg + ".part", "--findip", str(FINDIP_COUNT), ips]
        if uploads is not None:
            argv += ["--uploads", str(uploads)]
        if dual_stack:
            argv += ["--dual-stack"]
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
        s, m = measure([os.path.join(bin_dir, "bandaudit"), "CHECK", cfg], repeats)
        t.add("bandaudit CHECK", clients, s, m)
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
        if big:
            # Every client with an IPv6 /56 beside its IPv4 entries.
            ds_cfg, _ = generate(data, clients, dual_stack=True)
            s, m = measure(gen[:-1] + [ds_cfg], repeats)
            t.add("bandgen (script), dual-stack", clients, s, m,
                  "<2 s: " + t.judge("bandgen dual-stack script, %s clients" % fmt_int(clients),
                                     s < 2, fmt_time(s)))
            s, m = measure(gen[:1] + ["--hashed", "--batch"] + gen[1:-1] + [ds_cfg], repeats)
            t.add("bandgen --hashed --batch, dual-stack", clients, s, m,
                  "<2 s: " + t.judge("bandgen --hashed dual-stack, %s clients" % fmt_int(clients),
                                     s < 2, fmt_time(s)))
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
    ("lookup_perftest", "BM_findip_100_addresses"): (0.050, "FINDIP of 100 addresses after reading"),
}

UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def seconds(b):
    return b["real_time"] * UNITS[b.get("time_unit", "ns")]


# Programs whose figures are compared with each other as ratios: run
# several times, and their medians taken, so that one slow run on a busy
# machine does not decide a verdict.
REPEATED = {"bandview_tick_perftest": 5}


def perftest_rows(t, bin_dir, data):
    names = sorted(f for f in os.listdir(bin_dir) if f.endswith("_perftest"))
    for name in names:
        if name == "bandview_poll_perftest":
            continue  # needs the kernel's classes: run by kernel_bench.sh
        argv = [os.path.join(bin_dir, name), "--benchmark_min_time=0.2"]
        if name in REPEATED:
            argv += ["--benchmark_repetitions=%d" % REPEATED[name],
                     "--benchmark_report_aggregates_only=true"]
        benchmarks, err = gbench(argv, os.path.join(data, name + ".json"))
        if err:
            t.notes.append("%s failed: %s" % (name, err[0]))
            continue
        for b in benchmarks:
            if b.get("error_occurred"):
                t.notes.append("%s: %s" % (b["name"], b.get("error_message", "error")))
                continue
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") != "median":
                    continue
                b = dict(b, name=b["run_name"])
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
            t.written[(name, base, clients)] = b.get("bytes_written")
    machine_output_rows(t)


# The machine-readable outputs' tick against the screen's, measured in the
# same run: the ratio is the target, not the absolute time. The last is
# the option that writes every family, reported beside the target.
MACHINE_TICKS = (("BM_tick_json", "--json", True), ("BM_tick_prometheus", "--prometheus", True),
                 ("BM_tick_prometheus_all", "--prometheus --prometheus-all", False))


def machine_output_rows(t):
    for (name, base, clients), screen in list(t.perftest.items()):
        if name != "bandview_tick_perftest" or base != "BM_tick" or clients < 60000:
            continue
        runs = REPEATED.get(name, 1)
        for bench, option, target in MACHINE_TICKS:
            other = t.perftest.get((name, bench, clients))
            if other is None:
                continue
            ratio = other / screen
            written = t.written.get((name, bench, clients))
            figures = "%s vs the screen's %s, %.2fx%s%s, median of %d runs" % (
                fmt_time(other), fmt_time(screen), ratio, " (<= 2x)" if target else "",
                "" if written is None else ", %.1f MB written a tick" % (written / 1e6), runs)
            what = "bandview %s tick vs the screen's, %s clients" % (option, fmt_int(clients))
            if target:
                t.judge(what, ratio <= 2, figures)
            else:
                t.notes.append("%s (no target): %s" % (what, figures))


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
        self.split_rows(t, res, run)
        update_rows(t, res, run, self.poll_n, fmt_time)

    def split_rows(self, t, res, run):
        """The batch's apply in parts at both sizes: classes and leaf queues,
        then the filters (which the batch adds after every class past one
        block of filters). The kernel's share is the system time of tc."""
        per_filter = {}
        for n, tree_keys, filters_key, count_key in (
                (self.apply_n, ("apply_tree",), "apply_filters", "apply_filters_n"),
                (self.poll_n, ("poll_build", "poll_leaves"), "poll_filters", "poll_filters_n")):
            if filters_key not in res or any(k not in res for k in tree_keys):
                continue
            tree = [run(k) for k in tree_keys]
            tree_wall, tree_sys = sum(x[0] for x in tree), sum(x[3] for x in tree)
            f_wall, _, _, f_sys = run(filters_key)
            filters = int(res[count_key])
            total = tree_wall + f_wall
            t.add("kernel: batch apply, classes and leaf queues", n, tree_wall, None,
                  "%s in the kernel (%.0f%% of the apply)"
                  % (fmt_time(tree_sys), 100 * tree_wall / max(total, 1e-9)))
            t.add("kernel: batch apply, filters", n, f_wall, None,
                  "%s filters, %s in the kernel, %.1f us per filter"
                  % (fmt_int(filters), fmt_time(f_sys), 1e6 * f_wall / max(filters, 1)))
            t.add("kernel: batch apply in all", n, total, None,
                  "%s in the kernel" % fmt_time(tree_sys + f_sys))
            per_filter[n] = f_wall / max(filters, 1)
        if len(per_filter) == 2:
            small, big = sorted(per_filter)
            ratio = per_filter[big] / per_filter[small]
            t.judge("filters' apply grows linearly, %s to %s clients" % (fmt_int(small), fmt_int(big)),
                    ratio <= 2, "%.1f us per filter at %s, %.1f us at %s (%.2fx)"
                    % (1e6 * per_filter[small], fmt_int(small), 1e6 * per_filter[big],
                       fmt_int(big), ratio))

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


def rate_of(res, key):
    """A packet row's figures: (packets/s, ns of system time a packet) of the
    layout, then of its one-filter reference where the row has one."""
    v = res.get(key)
    if not v or len(v) < 2:
        return None, None
    try:
        own = (float(v[0]), float(v[1]))
        ref = (float(v[2]), float(v[3])) if len(v) >= 4 else None
    except ValueError:
        return None, None
    return own, ref


def fmt_rate(r):
    return "-" if r is None else "%s packets/s, %s ns system time a packet" % (
        fmt_int(int(r[0])), fmt_int(int(r[1])))


def fmt_paired(own, ref):
    """The layout's rate and its cost against the one filter into the same
    class, sampled in turn with it."""
    if own is None:
        return "-"
    if ref is None:
        return fmt_rate(own)
    return "%s; %.2fx the one-filter reference (%s packets/s, %s ns)" % (
        fmt_rate(own), own[1] / max(ref[1], 1e-9), fmt_int(int(ref[0])), fmt_int(int(ref[1])))


def ratio_of(own, ref):
    return own[1] / max(ref[1], 1e-9) if own and ref else None


class PacketRate:
    """packet_rate.sh, after everything else: packets/s through a veth pair
    and the apply time of the filters, default layout against hashed, for
    one-address clients, dual-stack ones and an ISP's address plan, each
    packet row against one filter into the same class; and the hashed
    layout's bound on the generated files."""

    def __init__(self, bin_dir, data, sizes, isp_cfg, ds_sizes=(), ds_cfg=None, isp_sizes=(),
                 isp_probes=4):
        self.bin_dir, self.data, self.sizes, self.isp_cfg = bin_dir, data, sizes, isp_cfg
        self.ds_sizes, self.ds_cfg = ds_sizes, ds_cfg
        self.isp_sizes, self.isp_probes = isp_sizes, isp_probes

    def run(self, t):
        self.bound(t, (self.isp_cfg, self.ds_cfg))
        work = os.path.join(self.data, "rate")
        os.makedirs(work, exist_ok=True)
        env = dict(os.environ, BIN=self.bin_dir, SRC=SRC, WORK=work,
                   RATE_SIZES=" ".join(str(n) for n in self.sizes),
                   DS_SIZES=" ".join(str(n) for n in self.ds_sizes),
                   ISP_SIZES=" ".join(str(n) for n in self.isp_sizes),
                   ISP_PROBES=str(self.isp_probes))
        r = subprocess.run(["bash", os.path.join(HERE, "packet_rate.sh")], env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if r.returncode == 77:
            t.notes.append("packet-rate rows skipped: " + r.stdout.strip().replace("skipped: ", ""))
            return
        res = {}
        for line in r.stdout.splitlines():
            if line.startswith("RESULT "):
                _, key, value = (line.split(" ", 2) + [""])[:3]
                res[key] = value.split()
        if r.returncode != 0:
            t.notes.append("packet_rate.sh exited %d: %s" % (r.returncode, r.stderr.strip()[-300:]))
        for n in self.sizes:
            self.rows(t, res, n)
        for n in self.ds_sizes:
            self.ds_rows(t, res, n)
        for n in self.isp_sizes:
            self.isp_rows(t, res, n, os.path.join(work, "isp-%d.cfg" % n))

    def bound(self, t, cfgs):
        """hashed_bound on each file: the most nodes of each list."""
        worst = 0
        for cfg in filter(None, cfgs):
            out = subprocess.run([os.path.join(self.bin_dir, "hashed_bound"), cfg],
                                 capture_output=True, text=True)
            for line in out.stdout.splitlines():
                w = line.split()
                worst = max(worst, int(w[10]))
                t.notes.append("hashed layout of %s, %s: %s lines, %s not hashed, %s tables, %s "
                               "runs; a packet visits at most %s u32 nodes"
                               % (os.path.basename(cfg), w[0], w[2], w[4], w[6], w[8], w[10]))
        return worst

    def ds_rows(self, t, res, n):
        """IPv6 and IPv4 packets to the last of n dual-stack clients (an IPv4
        /32 and an IPv6 /56 each), hashed."""
        none6, _ = rate_of(res, "ds_rate_none6_%d" % n)
        t.add("kernel: IPv6 packets to the last dual-stack client, no filters (default class)", n,
              None, None, fmt_rate(none6))
        for family in ("6", "4"):
            own, ref = rate_of(res, "ds_rate_hashed%s_%d" % (family, n))
            t.add("kernel: IPv%s packets to the last dual-stack client, hashed" % family, n, None,
                  None, fmt_paired(own, ref))
            ratio = ratio_of(own, ref)
            if n >= 60000 and ratio is not None:
                t.judge("hashed IPv%s packet to the last of %s dual-stack clients within 1.3x of "
                        "one filter into its class" % (family, fmt_int(n)), ratio <= 1.3,
                        "%.2fx the system time a packet" % ratio)
        v = res.get("ds_apply_hashed_filters_%d" % n)
        present = res.get("ds_filters_hashed_%d" % n, ["?", "?"])
        if v:
            t.add("kernel: dual-stack filters applied on the built tree, hashed", n, float(v[0]),
                  None, "%s of %s filters present, %s in the kernel"
                  % (present[0], present[1], fmt_time(float(v[3]))))
        note = " ".join(res.get("ds_hashed_note_%d" % n, []))
        if note:
            t.notes.append("bandgen --hashed, %s dual-stack clients: %s" % (fmt_int(n), note))

    def isp_rows(self, t, res, n, cfg):
        """gen_isp.py's plan: bandgen's time, each probed client's IPv4 and
        IPv6 packets against one filter into its class, and the bound."""
        v = res.get("isp_bandgen_%d" % n)
        if v:
            seconds = float(v[0])
            t.add("bandgen --hashed --batch, ISP plan", n, seconds, float(v[1]),
                  "<2 s: " + t.judge("bandgen --hashed --batch on the ISP plan, %s clients"
                                     % fmt_int(n), seconds < 2, fmt_time(seconds))
                  if n >= 60000 else "")
        worst_ratio = {}
        for family in ("4", "6"):
            for k in range(self.isp_probes):
                key = "isp_rate%s_%d_%d" % (family, n, k)
                own, ref = rate_of(res, key)
                if own is None:
                    continue
                who = " ".join(res[key][4:6])
                t.add("kernel: IPv%s packets to ISP client %s, hashed" % (family, who), n, None,
                      None, fmt_paired(own, ref))
                ratio = ratio_of(own, ref)
                if ratio is not None:
                    worst_ratio[family] = max(worst_ratio.get(family, 0), ratio)
        for family, ratio in sorted(worst_ratio.items()):
            if n >= 60000:
                t.judge("every hashed IPv%s packet of the ISP plan (%s clients) within 1.3x of one "
                        "filter into its class" % (family, fmt_int(n)), ratio <= 1.3,
                        "at most %.2fx the system time a packet" % ratio)
            else:
                t.notes.append("ISP plan, %s clients: IPv%s packets at most %.2fx the one-filter "
                               "reference" % (fmt_int(n), family, ratio))
        v = res.get("isp_apply_hashed_filters_%d" % n)
        present = res.get("isp_filters_hashed_%d" % n, ["?", "?"])
        if v:
            t.add("kernel: ISP plan's filters applied on the built tree, hashed", n, float(v[0]),
                  None, "%s of %s filters present, %s in the kernel"
                  % (present[0], present[1], fmt_time(float(v[3]))))
        if os.path.exists(cfg):
            worst = self.bound(t, (cfg,))
            if n >= 60000:
                t.judge("at most 16 u32 nodes a packet on the ISP plan, %s clients" % fmt_int(n),
                        worst <= 16, "%d nodes (hashed_bound)" % worst)
        note = " ".join(res.get("isp_hashed_note_%d" % n, []))
        if note:
            t.notes.append("bandgen --hashed, ISP plan of %s clients: %s" % (fmt_int(n), note))

    def rows(self, t, res, n):
        none, _ = rate_of(res, "rate_none_%d" % n)
        t.add("kernel: packets to the last client, no filters (default class)", n, None, None,
              fmt_rate(none))
        rows = (("rate_default", "packets to the last client, default layout"),
                ("rate_hashed", "packets to the last client, hashed"),
                ("rate_hashed_first", "packets to the first client, hashed"))
        figures = {}
        for key, what in rows:
            own, ref = rate_of(res, "%s_%d" % (key, n))
            figures[key] = (own, ref)
            if own is not None:
                t.add("kernel: " + what, n, None, None, fmt_paired(own, ref))
        own, ref = figures["rate_hashed"]
        ratio = ratio_of(own, ref)
        if n >= 60000 and ratio is not None:
            default = figures["rate_default"][0]
            t.judge("hashed packet to the last of %s clients within 1.3x of one filter into its "
                    "class" % fmt_int(n), ratio <= 1.3,
                    "%.2fx the system time a packet (%s against %s packets/s; default layout %s "
                    "packets/s)" % (ratio, fmt_int(int(own[0])), fmt_int(int(ref[0])),
                                    fmt_int(int(default[0])) if default else "-"))
        for layout in ("default", "hashed"):
            v = res.get("apply_%s_filters_%d" % (layout, n))
            present = res.get("filters_%s_%d" % (layout, n), ["?", "?"])
            if v:
                t.add("kernel: filters applied on the built tree, %s" % layout, n, float(v[0]),
                      None, "%s of %s filters present, %s in the kernel"
                      % (present[0], present[1], fmt_time(float(v[3]))))
        fd, fh = res.get("full_default_%d" % n), res.get("full_hashed_%d" % n)
        if fd and fh:
            t.add("kernel: whole batch applied, default", n, float(fd[0]))
            t.add("kernel: whole batch applied, hashed", n, float(fh[0]))
            if n >= 60000:
                t.judge("hashed apply of %s clients no slower than default" % fmt_int(n),
                        float(fh[0]) <= float(fd[0]),
                        "hashed %s, default %s" % (fmt_time(float(fh[0])), fmt_time(float(fd[0]))))
        note = " ".join(res.get("hashed_note_%d" % n, []))
        if note:
            t.notes.append("bandgen --hashed, %s clients: %s" % (fmt_int(n), note))


class Shards:
    """shards_bench.sh, last: one HTB against 8 shards under mq on a veth
    with 8 transmit queues, side by side in one run: 8 pinned senders, the
    full apply, and a bandview poll of the sharded tree."""

    def __init__(self, bin_dir, data, clients, large):
        self.bin_dir, self.data, self.clients, self.large = bin_dir, data, clients, large

    def run(self, t):
        work = os.path.join(self.data, "shards")
        os.makedirs(work, exist_ok=True)
        env = dict(os.environ, BIN=self.bin_dir, SRC=SRC, WORK=work, CLIENTS=str(self.clients),
                   APPLY_LARGE=str(self.large or ""))
        r = subprocess.run(["bash", os.path.join(HERE, "shards_bench.sh")], env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if r.returncode == 77:
            t.notes.append("shard rows skipped: " + r.stdout.strip().replace("skipped: ", ""))
            return
        res = {}
        for line in r.stdout.splitlines():
            if line.startswith("RESULT "):
                _, key, value = (line.split(" ", 2) + [""])[:3]
                res[key] = value.split()
        if r.returncode != 0:
            t.notes.append("shards_bench.sh exited %d: %s" % (r.returncode, r.stderr.strip()[-300:]))
        self.rows(t, res)

    def rows(self, t, res):
        n, big = self.clients, self.large
        def value(key):
            v = res.get(key)
            return float(v[0]) if v else None
        one, eight = value("rate_one_htb_%d" % n), value("rate_8_shards_%d" % n)
        for what, key in (("one HTB", "rate_one_htb_%d"), ("8 shards", "rate_8_shards_%d")):
            v = res.get(key % n)
            t.add("kernel: 8 pinned senders, %s" % what, n, None, None,
                  "-" if not v else "%s packets/s passed, %s offered" % (
                      fmt_int(int(float(v[0]))), fmt_int(int(float(v[-1])))))
        if one and eight:
            t.judge("8 shards pass at least 4x the packets/s of one HTB", eight >= 4 * one,
                    "%.2fx (%s against %s packets/s)" % (eight / one, fmt_int(int(eight)),
                                                         fmt_int(int(one))))
        def held(key):
            v = res.get(key, ["?", "?"])
            return "%s of %s classes in the kernel" % (v[0], v[1] if len(v) > 1 else "?")
        a1, a8 = value("apply_one_htb_%d" % n), value("apply_8_shards_%d" % n)
        t.add("kernel: full apply, one HTB", n, a1, None, held("classes_one_htb_%d" % n))
        t.add("kernel: full apply, 8 shards", n, a8, None, held("classes_8_shards_%d" % n))
        if a1 and a8:
            t.judge("full apply of %s clients in 8 shards at most 1/4 of one HTB's" % fmt_int(n),
                    a8 * 4 <= a1, "%s against %s" % (fmt_time(a8), fmt_time(a1)))
        probes = [res.get("class_probe_%s_%d" % (w, n)) for w in ("one_htb", "8_shards")]
        if all(p and len(p) > 1 for p in probes):
            # Per class, against what the apply spent per class of the tree.
            each = [float(p[0]) / float(p[1]) for p in probes]
            t.notes.append(
                "a class add on an empty veth, before each apply: %s (one HTB), %s (8 shards); "
                "the kernel walks a list of every tc block on the machine for each one, "
                "so trees held elsewhere cost both layouts alike" %
                (fmt_time(each[0]), fmt_time(each[1])))
        for size in (n, big) if big else (n,):
            if size == big:
                t.add("kernel: full apply, one HTB", big, value("apply_one_htb_%d" % big), None,
                      held("classes_one_htb_%d" % big))
                ab = value("apply_8_shards_%d" % big)
                t.add("kernel: full apply, 8 shards", big, ab, None,
                      held("classes_8_shards_%d" % big))
                if ab:
                    t.judge("full apply of %s clients in 8 shards under 5 minutes" % fmt_int(big),
                            ab < 300, fmt_time(ab))
            for what, key in (("one HTB", "poll_one_htb_%d"), ("8 shards", "poll_8_shards_%d")):
                v = value(key % size)
                t.add("kernel: bandview poll with leaf queues, %s" % what, size, v)
                if v is not None and size >= 60000:
                    t.judge("bandview poll of %s classes with leaf queues, %s, under 300 ms"
                            % (fmt_int(size), what), v < 0.3, fmt_time(v))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("bin_dir")
    p.add_argument("--sizes", default="1000,10000,60000")
    p.add_argument("--apply", type=int, default=10000, help="clients applied to the kernel")
    p.add_argument("--poll", type=int, default=60000, help="kernel classes the poll reads")
    p.add_argument("--no-kernel", action="store_true")
    p.add_argument("--rate-sizes", default="0,10000,60000",
                   help="one-address clients of the packet-rate rows")
    p.add_argument("--no-rate", action="store_true", help="no packet-rate rows")
    p.add_argument("--ds-sizes", default="60000",
                   help="dual-stack clients of the IPv6 packet-rate rows (empty: none)")
    p.add_argument("--shard-clients", type=int, default=20000,
                   help="clients of the one-HTB against 8-shards rows (0: none)")
    p.add_argument("--shard-large", type=int, default=60000,
                   help="clients of the 8-shard apply and poll at scale (0: none)")
    p.add_argument("--isp-sizes", default="60000",
                   help="clients of gen_isp.py's address plan in the packet-rate rows (empty: none)")
    p.add_argument("--isp-probes", type=int, default=4,
                   help="clients probed on the ISP plan, the last one first")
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
    if not (args.no_kernel or args.no_rate):
        isp_cfg, _ = generate(data, max(sizes))
        ds_cfg, _ = generate(data, max(sizes), dual_stack=True)
        PacketRate(bin_dir, data, [int(n) for n in args.rate_sizes.split(",")], isp_cfg,
                   [int(n) for n in args.ds_sizes.split(",") if n], ds_cfg,
                   [int(n) for n in args.isp_sizes.split(",") if n], args.isp_probes).run(t)
    if not args.no_kernel and args.shard_clients:
        Shards(bin_dir, data, args.shard_clients, args.shard_large).run(t)
    t.notes.append("%s in all; times are medians, peak RSS the largest of the runs"
                   % fmt_time(time.perf_counter() - started))
    t.print()


if __name__ == "__main__":
    main()
