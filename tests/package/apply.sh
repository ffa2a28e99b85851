#!/usr/bin/env bash
# bandshape-apply, the helper of bandshape@.service, against the real tc in
# a network namespace: it applies a configuration as a script and as a
# batch with the same result, and a configuration or device that bandgen
# refuses leaves the device's shaping as it was.
set -u
# shellcheck source=../kernel/lib.sh
source "$SRC/tests/kernel/lib.sh"
kernel_setup

fails=0
ok() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
check() {
  local what=$1; shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"; kernel_cleanup' EXIT
cfg=$work/office.cfg
cp "$SRC/examples/office.cfg" "$cfg"

# The helper takes bandgen from PATH when it is not installed beside it.
apply() {  # args... ; sets status, out, err
  in_a env PATH="$BIN:$PATH" BANDSHAPE_WAIT_DEVICE=0 sh "$SRC/systemd/bandshape-apply" "$@" \
    >"$work/out" 2>"$work/err"
  status=$?
  out=$(cat "$work/out") err=$(cat "$work/err")
}
classes() { in_a tc class show dev "$DEV" | sort; }

apply "$DEV" 2048 4096 "$cfg"
check "the script form applies office.cfg (status 0)" [ "$status" -eq 0 ]
[ "$status" -eq 0 ] || echo "$err"
check "and says so on standard output" grep -q "^bandshape-apply: $DEV shaped from $cfg: 7 classes" <<<"$out"
check "the HTB root qdisc is on $DEV" grep -q '^qdisc htb 1: root' <(in_a tc qdisc show dev "$DEV")
for id in 1:1 1:10 1:20 1:21 1:22 1:23 1:24; do
  check "class $id is there" grep -q "^class htb $id " <(classes)
done
check "client boss (1:21) hangs under office (1:20)" \
  grep -q '^class htb 1:21 parent 1:20 ' <(classes)
check "the root class has 2048 kbit/s and ceiling 4096 kbit/s" \
  grep -Eq '^class htb 1:1 root rate 2048Kbit ceil 4096Kbit ' <(classes)
script_classes=$(classes | sed 's/ leaf [0-9a-f]*://')
script_filters=$(in_a tc filter show dev "$DEV" | grep -c 'flowid')

in_a tc qdisc del dev "$DEV" root
apply --batch "$DEV" 2048 4096 "$cfg"
check "the batch form applies office.cfg (status 0)" [ "$status" -eq 0 ]
[ "$status" -eq 0 ] || echo "$err"
check "and builds the same classes" [ "$(classes | sed 's/ leaf [0-9a-f]*://')" = "$script_classes" ]
check "and as many filters" [ "$(in_a tc filter show dev "$DEV" | grep -c 'flowid')" = "$script_filters" ]

before=$(classes)
# A configuration error: bandgen exits 1, and nothing is applied.
sed 's/priority 3;//' "$cfg" >"$work/broken.cfg"
apply "$DEV" 512 1024 "$work/broken.cfg"
check "a configuration error fails (status 1)" [ "$status" -eq 1 ]
check "and shows the reader's message" grep -q '^Error at line [0-9]* (Missing one or more statements)\.$' <<<"$err"
check "and leaves the shaping as it was" [ "$(classes)" = "$before" ]

apply 'veth0;true' 2048 4096 "$cfg"
check "an unsafe device name fails (status 1)" [ "$status" -eq 1 ]
check "with bandgen's own reason" grep -q 'unusable device name' <<<"$err"
check "and leaves the shaping as it was" [ "$(classes)" = "$before" ]

apply "$DEV" 2048 4096 "$work/no-such.conf"
check "a configuration that cannot be read fails (status 1), not read from standard input" \
  [ "$status" -eq 1 ]
check "naming the path" grep -q "cannot read configuration file $work/no-such.conf" <<<"$err"

apply "$DEV" '' 4096 "$cfg"
check "a missing rate (RATE unset in the .env file) fails (status 1)" [ "$status" -eq 1 ]
check "and says to set RATE and CEIL" grep -q 'set RATE and CEIL' <<<"$err"

apply nosuch0 2048 4096 "$cfg"
check "a device that does not appear fails (status 1)" [ "$status" -eq 1 ]
check "with the message users know from bandview" grep -q 'Cannot find device "nosuch0"' <<<"$err"

apply "$DEV" 2048 4096
check "a wrong command line is status 2" [ "$status" -eq 2 ]
check "with the usage line" grep -q '^Usage: bandshape-apply \[--batch\] <device>' <<<"$err"
check "none of these touched the shaping" [ "$(classes)" = "$before" ]

if [ "$fails" -ne 0 ]; then echo "$fails failed"; exit 1; fi
echo "all passed"
