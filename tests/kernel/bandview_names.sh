#!/usr/bin/env bash
# Device names beyond ASCII in both machine-readable outputs, on real
# devices: one whose name is UTF-8 (rt3 e-acute euro) and two whose names
# are not and differ in one byte. The JSON line must parse as strict
# UTF-8 JSON, the textfile must pass promtool, and the device each says
# must be the same: the UTF-8 name itself, a stray byte as the four
# characters \xNN, so that the two others keep apart.
set -u
: "${BIN:?}" "${SRC:?}" "${DATA:?}"
. "$SRC/tests/kernel/lib.sh"
kernel_setup
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"; kernel_cleanup' EXIT
fail=0
failed() { echo "FAIL: $*"; fail=1; }
cfg="$DATA/bandview/monitor.cfg"
names=($'rt3\xc3\xa9\xe2\x82\xac' $'rt3\xfe' $'rt3\xff')
i=0
for name in "${names[@]}"; do
  i=$((i + 1))
  ip -n "$NS_A" link add "$name" type veth peer name "name$i" ||
    { echo "cannot make device $i"; exit 1; }
  in_a "$BIN/bandview" -i "$name" -f "$cfg" --json --one >"$tmp/$i.json" 2>"$tmp/err" ||
    failed "--json, device $i: status $?: $(cat -v "$tmp/err")"
  in_a "$BIN/bandview" -i "$name" -f "$cfg" --prometheus "$tmp/$i.prom" --one 2>"$tmp/err" ||
    failed "--prometheus, device $i: status $?: $(cat -v "$tmp/err")"
  if command -v promtool >/dev/null; then
    promtool check metrics <"$tmp/$i.prom" >"$tmp/promtool" 2>&1 ||
      failed "promtool, device $i: $(cat "$tmp/promtool")"
  fi
done
python3 - "$tmp" <<'PY' || fail=1
import json, re, sys
tmp = sys.argv[1]
want = ["rt3\u00e9\u20ac", "rt3\\xfe", "rt3\\xff"]
label = re.compile(r'device="((?:[^"\\]|\\.)*)"')
unescape = lambda v: re.sub(r'\\(.)', lambda m: "\n" if m.group(1) == "n" else m.group(1), v)
wrong = []
for i, name in enumerate(want, 1):
    line = json.loads(open("%s/%d.json" % (tmp, i), encoding="utf-8", errors="strict").read())
    if line["device"] != name:
        wrong.append("device %d in the JSON line: %r, not %r" % (i, line["device"], name))
    text = open("%s/%d.prom" % (tmp, i), encoding="utf-8", errors="strict").read()
    devices = {unescape(v) for v in label.findall(text)}
    if devices != {name}:
        wrong.append("device %d in the textfile: %r, not %r" % (i, devices, name))
print("\n".join("FAIL: " + w for w in wrong))
sys.exit(1 if wrong else 0)
PY
exit "$fail"
