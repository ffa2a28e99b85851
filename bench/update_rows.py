"""make bench's rows for bandgen --update (bench/update_bench.sh): each edit
on the 60,000 clients' tree, in the default and the hashed layout, against
the full apply of the same tree in the same run (class adds, leaf queues
and filters)."""

TARGET = 0.050  # seconds, each update's apply
EDITS = (("rate", "one client's rate changed"),
         ("entries", "one client's entries changed (a port)"),
         ("ports", "two ports added to one client's entry"),
         ("moved", "one client's address moved to another /24"),
         ("added", "one client added at the end of the last class"),
         ("network", "the same in a network no client had"),
         ("inserted", "one client inserted at the start of the first class"))


def update_rows(t, res, run, clients, fmt_time):
    keys = ("poll_build", "poll_leaves")
    if not all(k in res for k in keys):
        return
    tree = sum(run(k)[0] for k in keys)
    fulls = {}
    if "poll_filters" in res:
        fulls["default"] = tree + run("poll_filters")[0]
    if "update_hashed_filters" in res:
        fulls["hashed"] = tree + float(res["update_hashed_filters"])
    for layout, full in fulls.items():
        for edit, what in EDITS:
            key = "update_%s_%s" % (layout, edit)
            if key not in res:
                continue
            gen, apply, apply_sys, lines, gen_kib = (float(x) for x in res[key].split())
            ok = res.get(key + "_ok") == "yes"
            t.add("kernel: update, %s, %s (tc -batch)" % (layout, what), clients, apply, None,
                  "%d tc lines, %s in the kernel; bandgen --update %s, %.0f MiB; full apply %s"
                  % (lines, fmt_time(apply_sys), fmt_time(gen), gen_kib / 1024, fmt_time(full)))
            # The targets: a rate, an entry changed in place, a client added at
            # the end; the other edits show what renumbering costs.
            judged = edit in ("rate", "entries", "added")
            if judged and (layout == "hashed" or "update_hashed_filters" not in res):
                t.judge("update under 50 ms, %s layout: %s, %d clients" % (layout, what, clients),
                        ok and apply < TARGET,
                        "%s against %s for the full apply (%.0fx)%s"
                        % (fmt_time(apply), fmt_time(full), full / max(apply, 1e-9),
                           "" if ok else "; the kernel does not hold the new tree"))
