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

# A kernel without sfq or the police action: the tree still shapes, and
# the helper says what is missing without failing. Where the kernel has
# them, there is nothing to warn about.
in_a tc qdisc del dev "$DEV" root 2>/dev/null
if in_a tc qdisc add dev "$DEV" root sfq 2>/dev/null; then has_sfq=1; else has_sfq=0; fi
in_a tc qdisc del dev "$DEV" root 2>/dev/null
in_a tc qdisc add dev "$DEV" handle ffff: ingress 2>/dev/null
if in_a tc filter add dev "$DEV" parent ffff: protocol ip prio 1 u32 match ip src 10.9.9.9/32 \
  police rate 64kbit burst 10k drop flowid :1 2>/dev/null; then has_police=1; else has_police=0; fi
in_a tc qdisc del dev "$DEV" ingress 2>/dev/null
cat >"$work/sfq.cfg" <<'EOF'
class default { bandwidth 64; };
class web {
    bandwidth 512; limit 1024; burst 16; priority 1;
    que sfq;
    client office {
        bandwidth 256; limit 512; burst 8; priority 2;
        upload 128;
        dst { 192.168.10.0/24; 192.168.11.0/24 80,443; };
    };
};
EOF
apply "$DEV" 2048 4096 "$work/sfq.cfg"
check "a configuration with sfq and upload limits is applied (status 0)" [ "$status" -eq 0 ]
check "with its 3 filters" grep -q ": 4 classes, 3 filters," <<<"$out"
lacks() { ! grep -q "$1" <<<"$err"; }
if [ "$has_sfq" = 0 ]; then
  check "without sfq in the kernel, a warning about the leaf queues" \
    grep -q "warning: $DEV has 1 of the 2 leaf queues" <<<"$err"
else
  check "with sfq in the kernel, no warning about leaf queues" lacks 'leaf queues'
fi
if [ "$has_police" = 0 ]; then
  check "without the police action, a warning about the upload limits" \
    grep -q "warning: $DEV polices 0 of the 2 upload entries" <<<"$err"
else
  check "with the police action, no warning about upload limits" lacks 'upload entries'
fi

if [ "$fails" -ne 0 ]; then echo "$fails failed"; exit 1; fi
echo "all passed"
