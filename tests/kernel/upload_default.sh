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
UPLOAD_PORT=5300
. "$SRC/tests/kernel/upload_lib.sh"

cfg=$DATA/bandgen/upload_default_kernel.cfg
unknown=10.77.7.1 limited=10.77.5.1
peer_address "$unknown"
peer_address "$limited"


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
