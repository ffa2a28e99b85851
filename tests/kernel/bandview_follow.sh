#!/usr/bin/env bash
# bandview --json --ids --follow across an insert in the middle of a
# running tree: bandview started on the first file and its kept ids, a
# client inserted in the middle of the first class by bandgen --ids
# --update, and the file replaced, as bandshape-apply does. The JSON line
# before the edit and the last one after it label every class as the
# kernel holds it, by the ids in force, and every client that is in both
# files keeps its class id, so its series keep their labels.
set -u
: "${BIN:?}" "${SRC:?}"
. "$SRC/tests/kernel/lib.sh"
kernel_setup
command -v python3 >/dev/null || kernel_skip "python3 is not installed"
work=$(mktemp -d)
viewer=
cleanup() {
  [ -n "$viewer" ] && kill "$viewer" 2>/dev/null && wait "$viewer" 2>/dev/null
  kernel_cleanup
  rm -rf "$work"
}
trap cleanup EXIT
fail=0
failed() { echo "FAIL: $*"; fail=1; }

write() {  # file inserted
  python3 - "$@" <<'PY'
import sys
path, inserted = sys.argv[1], sys.argv[2] == "1"
body = "bandwidth 64; limit 128; burst 0; priority 1;"
lines = ["class default { bandwidth 64; };"]
for k in range(3):
    lines.append("class k%d { bandwidth 5000; limit 10000; burst 0; priority 1;" % k)
    for i in range(30):
        n = k * 30 + i
        if k == 0 and i == 15 and inserted:
            lines.append("client new { %s dst { 10.90.0.1/32; }; };" % body)
        lines.append("client c%d { %s dst { 10.88.0.%d/32; }; };" % (n, body, n + 1))
    lines.append("};")
open(path, "w").write("\n".join(lines) + "\n")
PY
}
write "$work/old.cfg" 0
write "$work/new.cfg" 1
cfg=$work/shaping.cfg ids=$work/ids
cp "$work/old.cfg" "$cfg"
"$BIN/bandgen" --ids "$ids" --batch "$DEV" 100000 100000 "$cfg" >"$work/full.batch"
in_a tc -force -batch "$work/full.batch" 2>/dev/null
"$BIN/bandgen" --ids "$ids" "$cfg" >"$work/old.ids"

in_a "$BIN/bandview" -i "$DEV" -f "$cfg" --ids "$ids" --follow --json >"$work/lines" 2>"$work/err" &
viewer=$!
lines() { wc -l <"$work/lines"; }
wait_for() {  # condition: up to 10 s
  for _ in $(seq 100); do eval "$1" && return 0; sleep 0.1; done
  return 1
}
wait_for '[ "$(lines)" -ge 1 ]' || failed "no JSON line from bandview: $(cat "$work/err")"
head -n 1 "$work/lines" >"$work/before"

# The edit as bandshape-apply makes it: the update by the kept ids, then
# the file and the ids replaced, each in one rename.
"$BIN/bandgen" --ids "$ids" --update "$cfg" "$DEV" 100000 100000 "$work/new.cfg" >"$work/update"
in_a tc -batch "$work/update" || failed "the update was refused"
cp "$work/new.cfg" "$cfg.new" && mv "$cfg.new" "$cfg"
"$BIN/bandgen" --ids "$ids" "$cfg" >"$work/new.ids"
wait_for 'grep -q "read .* again" "$work/err"' || failed "bandview did not read the file again: $(cat "$work/err")"
seen=$(lines)
wait_for '[ "$(lines)" -ge $((seen + 2)) ]' || failed "no JSON lines after the reread"
tail -n 1 "$work/lines" >"$work/after"
kill "$viewer" && wait "$viewer" 2>/dev/null
viewer=
# Between the update and the file's replacement the kernel holds a class
# the old file lacks, which bandview may say until it reads the new one.
new=$(awk '$2 == "client" && $4 == "new" { print $1 }' "$work/new.ids")
grep -v -e "read .* again" -e "fits .* again" \
  -e "warning: class $new is in the kernel's tree but not in the file" "$work/err" | grep . &&
  failed "other warnings on standard error"

python3 - "$work" <<'PY' || fail=1
import json, sys
work = sys.argv[1]
def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)
def ids(name):  # "1:0x20 class 2 k0" or "1:0x21 client 3 c0 k0" -> {"1:20": (kind, name, class)}
    out = {}
    for line in open("%s/%s" % (work, name)):
        w = line.split()
        cid = "1:%x" % int(w[0][4:], 16)
        out[cid] = (w[1], w[3], w[4] if w[1] == "client" else None)
    return out
def labels(name):
    line = json.loads(open("%s/%s" % (work, name)).read())
    return {c["classid"]: c for c in line["classes"] if "classid" in c}
for when, want in (("before", ids("old.ids")), ("after", ids("new.ids"))):
    got = labels(when)
    class_id = {v[1]: cid for cid, v in want.items() if v[0] == "class"}
    for cid, (kind, name, cls) in want.items():
        c = got.get(cid, {})
        label = (c.get("kind"), c.get("name"), c.get("class"), c.get("missing"))
        if label != (kind, name, cls, None):
            fail("%s the edit, %s is %r, not %r" % (when, cid, label, (kind, name, cls)))
        # The kernel's parent of each client is its class as the file has it.
        if kind == "client" and c.get("parent") != class_id[cls]:
            fail("%s the edit, %s's parent is %r, not %s" % (when, cid, c.get("parent"), class_id[cls]))
    extra = {cid: g for cid, g in got.items()
             if cid not in want and g["kind"] not in ("default", "unknown")}
    if extra:
        fail("%s the edit, entries the file lacks: %r" % (when, extra))
old, new = ids("old.ids"), ids("new.ids")
by_name = {v: cid for cid, v in new.items()}
moved = [(v, cid, by_name.get(v)) for cid, v in old.items() if by_name.get(v) != cid]
if moved:
    fail("entries whose class id changed: %r" % moved[:5])
print("%d entries labelled alike before and after the insert; new is %s"
      % (len(old), by_name[("client", "new", "k0")]))
PY
exit "$fail"
