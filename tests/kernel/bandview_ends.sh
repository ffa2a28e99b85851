#!/usr/bin/env bash
# How bandview ends on the real kernel: an unknown device on the first
# tick, a device that disappears while it runs (status 1 and the message),
# SIGTERM during a run (status 0).
set -u
: "${BIN:?}" "${SRC:?}" "${DATA:?}"
. "$SRC/tests/kernel/lib.sh"
kernel_setup
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"; kernel_cleanup' EXIT
fail=0
failed() { echo "FAIL: $*"; fail=1; }
cfg="$DATA/bandview/monitor.cfg"
"$BIN/bandgen" "$DEV" 100000 100000 "$cfg" >"$tmp/shape.sh" || { echo "bandgen failed"; exit 1; }
in_a bash "$tmp/shape.sh" >"$tmp/shape.log" 2>&1

# The first tick, a third of a second after start-up.
t0=$EPOCHREALTIME
in_a "$BIN/bandview" -i nosuch0 -f "$cfg" >"$tmp/out" 2>"$tmp/err"
rc=$?
secs=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')
[ "$rc" -eq 1 ] || failed "unknown device: status $rc, not 1"
[ "$(cat "$tmp/err")" = 'Cannot find device "nosuch0"' ] || failed "unknown device: $(cat "$tmp/err")"
awk -v s="$secs" 'BEGIN { exit !(s >= 0.3 && s < 2) }' || failed "unknown device took ${secs}s"

# SIGTERM while the table is shown. Not through in_a: a function put in the
# background runs in a subshell, and the signal would end that instead.
ip netns exec "$NS_A" "$BIN/bandview" -i "$DEV" -f "$cfg" -a >"$tmp/out" 2>"$tmp/err" </dev/null &
pid=$!
sleep 2.2
kill -TERM "$pid"
wait "$pid"
rc=$?
[ "$rc" -eq 0 ] || failed "SIGTERM: status $rc, not 0"
[ "$(grep -c ' _DEFAULT_' "$tmp/out")" -ge 2 ] || failed "SIGTERM: fewer than two screens drawn"
[ -s "$tmp/err" ] && failed "SIGTERM: standard error: $(cat "$tmp/err")"

# The device goes away under a running monitor: the next poll says so.
ip netns exec "$NS_A" "$BIN/bandview" -i "$DEV" -f "$cfg" >"$tmp/out" 2>"$tmp/err" </dev/null &
pid=$!
sleep 1.2
ip -n "$NS_A" link del "$DEV"
wait "$pid"
rc=$?
[ "$rc" -eq 1 ] || failed "device removed: status $rc, not 1"
grep -qxF "Cannot find device \"$DEV\"" "$tmp/err" || failed "device removed: $(cat "$tmp/err")"

exit "$fail"
