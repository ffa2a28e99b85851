#!/usr/bin/env bash
# bandview --prometheus against the real kernel and a real scrape:
# bandgen's tree of tests/data/bandview/monitor.cfg, paced UDP to one
# client, the textfile of --one checked by promtool (also that of
# --prometheus-all, which adds the derived families; the example dashboard's
# queries find their families in the default one), then served by
# prometheus-node-exporter's textfile collector on a free local port and
# fetched from /metrics, where the client's byte counter must stand as the
# file has it. A running monitor rewrites the file every second without
# leaving its temporary file behind. Skipped without promtool or the
# node exporter (Debian packages prometheus and prometheus-node-exporter).
set -u
: "${BIN:?}" "${SRC:?}" "${DATA:?}"
. "$SRC/tests/kernel/lib.sh"
missing=
command -v promtool >/dev/null || missing=" prometheus"
exporter=$(command -v prometheus-node-exporter) || missing="$missing prometheus-node-exporter"
[ -z "$missing" ] ||
  kernel_skip "promtool or the node exporter is not installed (apt-get install -y$missing)"
kernel_setup
tmp=$(mktemp -d)
trap 'kill "$sender" "$node" "$monitor" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"; kernel_cleanup' EXIT
sender= node= monitor=
fail=0
failed() { echo "FAIL: $*"; fail=1; }
cfg="$DATA/bandview/monitor.cfg"
"$BIN/bandgen" "$DEV" 100000 100000 "$cfg" >"$tmp/shape.sh" || { echo "bandgen failed"; exit 1; }
in_a bash "$tmp/shape.sh" >"$tmp/shape.log" 2>&1
peer_address 10.77.1.10
send_udp 10.77.1.10 9 3000 1000 0.005 2>/dev/null &
sender=$!
sleep 1

mkdir "$tmp/textfile"
prom="$tmp/textfile/bandview.prom"
in_a "$BIN/bandview" -i "$DEV" -f "$cfg" --prometheus "$prom" --one >"$tmp/out" 2>"$tmp/err"
rc=$?
[ "$rc" -eq 0 ] || failed "status $rc, not 0"
[ -s "$tmp/err" ] && failed "standard error: $(cat "$tmp/err")"
[ -s "$tmp/out" ] && failed "standard output is not empty: $(head -c 200 "$tmp/out")"
[ -s "$prom" ] || { echo "FAIL: no $prom"; exit 1; }
promtool check metrics <"$prom" >"$tmp/promtool" 2>&1 || failed "promtool: $(cat "$tmp/promtool")"
# The exporter writes the labels in its own order.
boss_bytes() { grep '^bandview_bytes_total{' "$1" | grep -F 'client="boss"' | awk '{ print $2 }'; }
in_file=$(boss_bytes "$prom")
[ -n "$in_file" ] && [ "$in_file" -gt 100000 ] || failed "boss's byte counter in the file: '${in_file}'"

# The example dashboard reads the default file: every family its queries
# name is there, with clients' samples where a query picks clients.
python3 - "$SRC/examples/grafana-bandview.json" "$prom" >"$tmp/dashboard" 2>&1 <<'PY' ||
import json, re, sys
panels = json.load(open(sys.argv[1]))["panels"]
samples = [l for l in open(sys.argv[2]) if not l.startswith("#")]
wrong = []
for panel in panels:
    for target in panel["targets"]:
        for name in re.findall(r"bandview_[a-z_]+", target["expr"]):
            lines = [l for l in samples if l.startswith(name + "{")]
            if not lines:
                wrong.append("%s: no %s in the file" % (panel["title"], name))
            elif 'client!=""' in target["expr"] and not any(
                    re.search(r'client="[^"]', l) for l in lines):
                wrong.append("%s: no client of %s in the file" % (panel["title"], name))
print("\n".join(wrong))
sys.exit(1 if wrong else 0)
PY
  failed "the dashboard's queries: $(cat "$tmp/dashboard")"

# By default the rate gauges and HTB's tokens are left out; --prometheus-all
# writes them too, as valid a file.
grep -q '^bandview_rate_bytes_per_second{\|^bandview_htb_tokens{' "$prom" &&
  failed "derived families in the default file"
in_a "$BIN/bandview" -i "$DEV" -f "$cfg" --prometheus "$tmp/all.prom" --prometheus-all --one \
  >"$tmp/out" 2>"$tmp/err" || failed "--prometheus-all: status $?: $(cat "$tmp/err")"
promtool check metrics <"$tmp/all.prom" >"$tmp/promtool" 2>&1 ||
  failed "promtool, --prometheus-all: $(cat "$tmp/promtool")"
for family in bandview_rate_bytes_per_second bandview_htb_tokens bandview_htb_ctokens; do
  grep '^'"$family"'{' "$tmp/all.prom" | grep -qF 'client="boss"' ||
    failed "no $family of boss with --prometheus-all"
done
[ "$(boss_bytes "$tmp/all.prom")" -ge "$in_file" ] || failed "--prometheus-all: boss's bytes went down"

# The exporter in the shaping namespace, on a port nothing there uses.
port=$(in_a python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
ip netns exec "$NS_A" "$exporter" --collector.disable-defaults --collector.textfile \
  --collector.textfile.directory="$tmp/textfile" --web.listen-address="127.0.0.1:$port" \
  >"$tmp/node.log" 2>&1 &
node=$!
in_a python3 - "$port" "$tmp/metrics" <<'PY' || failed "no scrape: $(tail -3 "$tmp/node.log")"
import sys, time, urllib.request
port, out = sys.argv[1], sys.argv[2]
for _ in range(100):
    try:
        body = urllib.request.urlopen("http://127.0.0.1:%s/metrics" % port, timeout=2).read()
        open(out, "wb").write(body)
        sys.exit(0)
    except OSError:
        time.sleep(0.1)
sys.exit(1)
PY
scraped=$(boss_bytes "$tmp/metrics")
echo "boss: $in_file bytes in the file, ${scraped:-nothing} in the scrape"
# The exporter writes large values in exponent form: compared as numbers.
awk -v s="${scraped:-x}" -v f="$in_file" 'BEGIN { exit !(s ~ /^[0-9.e+]+$/ && s + 0 == f + 0) }' ||
  failed "scraped ${scraped:-nothing}, the file has $in_file"
grep -q '^node_textfile_scrape_error 0$' "$tmp/metrics" ||
  failed "the collector reports an error: $(grep node_textfile "$tmp/metrics")"

# A running monitor: the file is rewritten each second, whole.
ip netns exec "$NS_A" "$BIN/bandview" -i "$DEV" -f "$cfg" --prometheus "$prom" \
  >"$tmp/out" 2>"$tmp/err" </dev/null &
monitor=$!
stamps=()
for i in 1 2 3 4; do
  sleep 1
  stamps+=("$(awk '/^bandview_last_poll_timestamp_seconds/ { print $2 }' "$prom")")
  promtool check metrics <"$prom" >"$tmp/promtool" 2>&1 || failed "promtool, second $i: $(cat "$tmp/promtool")"
done
kill -TERM "$monitor"
wait "$monitor"
rc=$?
monitor=
[ "$rc" -eq 0 ] || failed "running monitor: status $rc after SIGTERM"
[ "$(printf '%s\n' "${stamps[@]}" | sort -u | wc -l)" -ge 3 ] ||
  failed "the file was not rewritten every second: ${stamps[*]}"
[ -e "$prom.tmp" ] && failed "the temporary file was left behind"
[ -s "$tmp/err" ] && failed "running monitor: standard error: $(cat "$tmp/err")"
exit "$fail"
