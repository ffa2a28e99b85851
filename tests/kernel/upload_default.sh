#!/usr/bin/env bash
# The IFB's default class with the default section's bandwidth (bandgen
# --upload-ifb --upload-default, bandshape-apply --upload-default): an
# address in no client's entries uploads, TCP and then UDP, within 10 % of
# the default class's 2,000 kbit/s (on the wire, counted after the first
# second and a half), where without the option it takes what the root
# allows; a client's own upload limit is untouched.
set -u
: "${BIN:?}" "${SRC:?}" "${DATA:?}"
. "$SRC/tests/kernel/lib.sh"
kernel_setup
command -v python3 >/dev/null || kernel_skip "python3 is not installed"
work=$(mktemp -d)
cleanup() { kernel_cleanup; rm -rf "$work"; }
trap cleanup EXIT
in_a ip link add "ifb$$" type ifb 2>/dev/null || kernel_skip "this kernel has no IFB devices"
in_a ip link del "ifb$$"
fail=0
failed() { echo "FAIL: $*"; fail=1; }

cfg=$DATA/bandgen/upload_default_kernel.cfg
flow=$SRC/tests/kernel/upload_flow.py
ifb=ifb-$DEV
unknown=10.77.7.1 limited=10.77.5.1
peer_address "$unknown"
peer_address "$limited"

apply() {  # helper arguments...
  in_a env PATH="$BIN:$PATH" BANDSHAPE_WAIT_DEVICE=0 BANDSHAPE_STATE_DIR="$(mktemp -d -p "$work")" \
    "$BIN/bandshape-apply" "$@" >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -eq 0 ] || { failed "bandshape-apply $* exited $status"; cat "$work/out" "$work/err"; }
}

rate() {  # tcp|udp src skip seconds [udp-kbit]
  local proto=$1 src=$2 skip=$3 seconds=$4 port=$((5300 + RANDOM % 100))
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
  echo "$1: $wire kbit/s on the wire, ${2#* } kbit/s payload (allowed $lo to $hi)"
  [ -n "$wire" ] && [ "$wire" -ge "$lo" ] && [ "$wire" -le "$hi" ] || failed "$1: $2 kbit/s"
}

apply --upload-ifb "$DEV" 1000000 1000000 "$cfg"
wire=$(rate udp "$unknown" 1 3 20000)
echo "without --upload-default, UDP from $unknown at 20,000 kbit/s: ${wire% *} kbit/s"
[ "${wire% *}" -gt 10000 ] || failed "the unknown address was held without --upload-default: $wire"

apply --upload-ifb --upload-default "$DEV" 1000000 1000000 "$cfg"
in_a tc class show dev "$ifb" classid 1:0x10 | grep -q "rate 2Mbit ceil 2Mbit" ||
  failed "the IFB's default class: $(in_a tc class show dev "$ifb" classid 1:0x10)"
within "TCP upload of an address no client claims" "$(rate tcp "$unknown" 1.5 4.5)" 2000 10
within "UDP upload of it at 6,000 kbit/s" "$(rate udp "$unknown" 1.5 4 6000)" 2000 10
within "UDP upload of the limited client at 30,000 kbit/s" \
  "$(rate udp "$limited" 1 3 30000)" 20000 10
exit "$fail"
