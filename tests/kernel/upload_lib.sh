# The upload tests' setup, sourced after lib.sh: namespaces, an IFB check,
# a work folder, and the helpers below. UPLOAD_PORT is the first of the
# hundred ports a test's flows take (tests that run side by side keep
# apart).
kernel_setup
command -v python3 >/dev/null || kernel_skip "python3 is not installed"
work=$(mktemp -d)
cleanup() { kernel_cleanup; rm -rf "$work"; }
trap cleanup EXIT
in_a ip link add "ifb$$" type ifb 2>/dev/null || kernel_skip "this kernel has no IFB devices"
in_a ip link del "ifb$$"
fail=0
failed() { echo "FAIL: $*"; fail=1; }
flow=$SRC/tests/kernel/upload_flow.py
ifb=ifb-$DEV

apply() {  # helper arguments...
  # A record of its own each time: every apply here builds the tree anew,
  # never an update from the one before.
  in_a env PATH="$BIN:$PATH" BANDSHAPE_WAIT_DEVICE=0 BANDSHAPE_STATE_DIR="$(mktemp -d -p "$work")" \
    "$BIN/bandshape-apply" "$@" >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -eq 0 ] || { failed "bandshape-apply $* exited $status"; cat "$work/out" "$work/err"; }
}

# The rate in kbit/s that the router side receives from SRC, counted from
# SKIP to SECONDS after the first byte: on the wire, then the payload.
rate() {  # tcp|udp src skip seconds [udp-kbit]
  local proto=$1 src=$2 skip=$3 seconds=$4 port=$((UPLOAD_PORT + RANDOM % 100))
  rm -f "$work/ready"
  in_a python3 "$flow" receive "$proto" 10.77.0.1 "$port" "$skip" "$seconds" \
    >"$work/rate" 2>"$work/ready" &
  local receiver=$!
  for _ in $(seq 50); do grep -q ready "$work/ready" 2>/dev/null && break; sleep 0.1; done
  in_b python3 "$flow" send "$proto" "$src" 10.77.0.1 "$port" "$(awk "BEGIN { print $seconds + 1 }")" \
    "${5:-0}" 2>/dev/null
  wait "$receiver"
  cat "$work/rate"
}

within() {  # what "wire payload" want percent
  local lo=$(($3 * (100 - $4) / 100)) hi=$(($3 * (100 + $4) / 100)) wire=${2% *}
  echo "$1: $wire kbit/s on the wire, ${2#* } kbit/s payload (limit $3, allowed $lo to $hi)"
  [ -n "$wire" ] && [ "$wire" -ge "$lo" ] && [ "$wire" -le "$hi" ] || failed "$1: $2 kbit/s"
}
