#!/usr/bin/env bash
# Class levels on the IFB (bandgen --upload-classes, through
# bandshape-apply): two clients of one class, each allowed 2,000 kbit/s of
# upload under the class's `upload 3000;`, together upload within 10 % of
# 3,000 kbit/s (TCP, then UDP), where without the option they take their
# 4,000; a client with `upload 1000 2000;` uploads 2,000 alone (TCP and
# UDP). Rates on the wire, counted after the first second and a half.
set -u
: "${BIN:?}" "${SRC:?}" "${DATA:?}"
. "$SRC/tests/kernel/lib.sh"
UPLOAD_PORT=5300
. "$SRC/tests/kernel/upload_lib.sh"

cfg=$DATA/bandgen/upload_classes_kernel.cfg
north=10.77.5.1 south=10.77.5.2 lone=10.77.6.1
for a in "$north" "$south" "$lone"; do peer_address "$a"; done

# The wire rate of each source's flow, all at once; their sum.
rates() {  # tcp|udp skip seconds udp-kbit src...
  local proto=$1 skip=$2 seconds=$3 kbit=$4 i=0 src port
  shift 4
  local receivers=()
  for src in "$@"; do
    port=$((UPLOAD_PORT + RANDOM % 100 + 100 * i))
    rm -f "$work/ready$i"
    in_a python3 "$flow" receive "$proto" 10.77.0.1 "$port" "$skip" "$seconds" \
      >"$work/rate$i" 2>"$work/ready$i" &
    receivers+=($!)
    for _ in $(seq 50); do grep -q ready "$work/ready$i" 2>/dev/null && break; sleep 0.1; done
    in_b python3 "$flow" send "$proto" "$src" 10.77.0.1 "$port" \
      "$(awk "BEGIN { print $seconds + 1 }")" "$kbit" 2>/dev/null &
    i=$((i + 1))
  done
  wait
  local sum=0 r
  for ((j = 0; j < i; j++)); do
    r=$(cut -d' ' -f1 "$work/rate$j")
    sum=$((sum + ${r:-0}))
  done
  echo "$sum"
}

within() {  # what kbit want percent
  local lo=$(($3 * (100 - $4) / 100)) hi=$(($3 * (100 + $4) / 100))
  echo "$1: $2 kbit/s on the wire (allowed $lo to $hi)"
  [ -n "$2" ] && [ "$2" -ge "$lo" ] && [ "$2" -le "$hi" ] || failed "$1: $2 kbit/s"
}

apply --upload-ifb "$DEV" 1000000 1000000 "$cfg"
within "without --upload-classes, UDP of both tower clients at 5,000 kbit/s each" \
  "$(rates udp 1 2.5 5000 "$north" "$south")" 4000 10

apply --upload-ifb --upload-classes "$DEV" 1000000 1000000 "$cfg"
in_a tc class show dev "$ifb" classid 1:0x20 | grep -q "parent 1:1 .*rate 3Mbit ceil 3Mbit" ||
  failed "the tower's IFB class: $(in_a tc class show dev "$ifb" classid 1:0x20)"
in_a tc class show dev "$ifb" classid 1:0x21 | grep -q "parent 1:20 .*rate 1500Kbit ceil 2Mbit" ||
  failed "north's IFB class: $(in_a tc class show dev "$ifb" classid 1:0x21)"
in_a tc class show dev "$ifb" classid 1:0x24 | grep -q "parent 1:23 .*rate 1Mbit ceil 2Mbit" ||
  failed "lone's IFB class: $(in_a tc class show dev "$ifb" classid 1:0x24)"
# The comparison with the device reads the same plan: nothing differs; and
# an update that gives the tower another upload changes its IFB class.
in_a "$BIN/bandgen" --diff --upload-ifb --upload-classes "$DEV" 1000000 1000000 "$cfg" \
  >"$work/diff" 2>&1 || failed "bandgen --diff after the apply: $(head -c 400 "$work/diff")"
sed 's/^    upload 3000;/    upload 2500 2800;/' "$cfg" >"$work/tower.cfg"
in_a "$BIN/bandgen" --update "$cfg" --upload-ifb --upload-classes "$DEV" 1000000 1000000 \
  "$work/tower.cfg" >"$work/update.batch" 2>"$work/err" || failed "bandgen --update: $(cat "$work/err")"
in_a tc -batch "$work/update.batch" 2>"$work/err" || failed "the update batch: $(cat "$work/err")"
in_a tc class show dev "$ifb" classid 1:0x20 | grep -q "rate 2500Kbit ceil 2800Kbit" ||
  failed "the tower's IFB class after the update: $(in_a tc class show dev "$ifb" classid 1:0x20)"
in_a "$BIN/bandgen" --diff --upload-ifb --upload-classes "$DEV" 1000000 1000000 "$work/tower.cfg" \
  >"$work/diff" 2>&1 || failed "bandgen --diff after the update: $(head -c 400 "$work/diff")"
in_a tc -batch <(in_a "$BIN/bandgen" --update "$work/tower.cfg" --upload-ifb --upload-classes \
  "$DEV" 1000000 1000000 "$cfg") 2>"$work/err" || failed "the update back: $(cat "$work/err")"
within "TCP upload of both tower clients" "$(rates tcp 1.5 4 0 "$north" "$south")" 3000 10
within "UDP upload of both at 5,000 kbit/s each" \
  "$(rates udp 1.5 3 5000 "$north" "$south")" 3000 10
within "TCP upload of the client with upload 1000 2000" "$(rates tcp 1.5 4 0 "$lone")" 2000 10
within "UDP upload of it at 6,000 kbit/s" "$(rates udp 1.5 3 6000 "$lone")" 2000 10
# bandview --upload credits the IFB's class levels and the clients below
# them, with their upload rates and ceilings.
in_a "$BIN/bandview" --upload --json --one -i "$DEV" -f "$cfg" >"$work/view" 2>"$work/err" </dev/null
python3 - "$work/view" <<'PY' || failed "bandview --upload: $(head -c 300 "$work/view") $(cat "$work/err")"
import json, sys
rec = {(r["kind"], r.get("name")): r for r in json.loads(open(sys.argv[1]).readline())["classes"]}
tower, north, lone = rec[("class", "tower")], rec[("client", "north")], rec[("client", "lone")]
assert (tower["parent"], tower["rate_kbit"], tower["ceil_kbit"]) == ("1:1", 3000, 3000), tower
assert (north["parent"], north["rate_kbit"], north["ceil_kbit"]) == ("1:20", 2000, 2000), north
assert north["bytes"] > 0 and (lone["parent"], lone["ceil_kbit"]) == ("1:23", 2000), (north, lone)
PY
grep -q "not credited" "$work/err" && failed "bandview --upload: $(cat "$work/err")"
exit "$fail"
