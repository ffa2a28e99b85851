#!/usr/bin/env bash
# bandview --listen against the real kernel, a real browser and a real
# Prometheus server: bandgen's tree of tests/data/bandview/monitor.cfg,
# bandview serving it as an unprivileged user (no capability, as its unit
# runs it), paced UDP to two clients and, with the IFB device of
# bandgen --upload-ifb, from one of them. Headless Chromium finds each
# client by its address on the page and reads its rate within 10 % of what
# the kernel's byte counters give over the same seconds, the upload beside
# the download from the IFB device's class, then sees them fall when the
# traffic stops, and takes the screenshot of the page (page.png; with
# BANDSHAPE_SCREENSHOT=FILE it is copied there); hostile requests (huge headers, slow and silent
# clients, path tricks) leave the server answering; Prometheus scrapes
# /metrics and a query returns the client's byte counter. Skipped
# without Chromium, its driver, Selenium or Prometheus (Debian packages
# chromium chromium-driver python3-selenium prometheus).
set -u
: "${BIN:?}" "${SRC:?}" "${DATA:?}"
. "$SRC/tests/kernel/lib.sh"
missing=
[ -x /usr/bin/chromium ] || missing=" chromium"
[ -x /usr/bin/chromedriver ] || missing="$missing chromium-driver"
/usr/bin/python3 -c 'import selenium' 2>/dev/null || missing="$missing python3-selenium"
command -v prometheus >/dev/null || missing="$missing prometheus"
[ -z "$missing" ] || kernel_skip "the browser test needs apt-get install -y$missing"
kernel_setup
tmp=$(mktemp -d)
chmod 755 "$tmp"
trap 'kill "$monitor" "$prom" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"; kernel_cleanup' EXIT
monitor= prom=
fail=0
failed() { echo "FAIL: $*"; fail=1; }
# staff's upload is limited to 800 kbit/s.
cfg=$tmp/monitor.cfg
sed '0,/limit 1500;/s//limit 1500;\n\t\tupload 800;/' "$DATA/bandview/monitor.cfg" >"$cfg"
upload=--upload-ifb
if ! in_a ip link add "ifb$$" type ifb 2>/dev/null; then
  upload=
  echo "this kernel has no IFB devices: the download alone is checked"
fi
in_a ip link del "ifb$$" 2>/dev/null
"$BIN/bandgen" $upload "$DEV" 100000 100000 "$cfg" >"$tmp/shape.sh" || { echo "bandgen failed"; exit 1; }
in_a bash "$tmp/shape.sh" >"$tmp/shape.log" 2>&1
peer_address 10.77.1.10
peer_address 10.77.1.20
free_port() { in_a python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
port=$(free_port)

# The dump needs no privilege: the monitor runs as nobody, without
# capabilities.
ip netns exec "$NS_A" setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all --bounding-set=-all \
  "$BIN/bandview" -i "$DEV" -f "$cfg" --listen "127.0.0.1:$port" </dev/null >"$tmp/out" 2>"$tmp/err" &
monitor=$!

# Prometheus scrapes bandview itself; it starts while the browser works.
pport=$(free_port)
cat >"$tmp/prometheus.yml" <<YML
global:
  scrape_interval: 1s
scrape_configs:
  - job_name: bandview
    static_configs:
      - targets: ["127.0.0.1:$port"]
YML
ip netns exec "$NS_A" prometheus --config.file="$tmp/prometheus.yml" \
  --storage.tsdb.path="$tmp/tsdb" --web.listen-address="127.0.0.1:$pport" >"$tmp/prom.log" 2>&1 &
prom=$!
in_a /usr/bin/python3 "$SRC/tests/kernel/web_browser.py" "$port" "$DEV" "$tmp" \
  ${upload:+"$NS_B" "$SRC/tests/kernel/upload_flow.py"} ||
  failed "the browser's and the server's checks (above)"
if [ -n "${BANDSHAPE_SCREENSHOT:-}" ]; then
  cp "$tmp/page.png" "$BANDSHAPE_SCREENSHOT" || failed "no screenshot for $BANDSHAPE_SCREENSHOT"
fi

in_a /usr/bin/python3 - "$pport" <<'PY' || failed "no byte counter of boss from Prometheus: $(tail -3 "$tmp/prom.log")"
import json, sys, time, urllib.parse, urllib.request
port = sys.argv[1]
query = urllib.parse.quote('bandview_bytes_total{client="boss"}')
for _ in range(150):
    try:
        url = "http://127.0.0.1:%s/api/v1/query?query=%s" % (port, query)
        result = json.load(urllib.request.urlopen(url, timeout=2))["data"]["result"]
        if result and float(result[0]["value"][1]) > 100000:
            print("Prometheus: boss has sent %s bytes (%s)" % (result[0]["value"][1], result[0]["metric"]))
            sys.exit(0)
    except OSError:
        pass
    time.sleep(0.1)
sys.exit(1)
PY

kill -TERM "$monitor"
wait "$monitor"
rc=$?
monitor=
[ "$rc" -eq 0 ] || failed "the monitor ended with status $rc after SIGTERM"
[ -s "$tmp/err" ] && failed "the monitor's standard error: $(head -c 500 "$tmp/err")"
[ -s "$tmp/out" ] && failed "the monitor wrote to standard output: $(head -c 200 "$tmp/out")"
exit "$fail"
