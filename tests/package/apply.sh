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
# The helper's records go here, not into the system's folder.
mkdir "$work/state"

# The helper takes bandgen from PATH when it is not installed beside it.
apply() {  # args... ; sets status, out, err
  # A record of its own each time: every apply here is a full one, never an
  # update from the one before.
  in_a env PATH="$BIN:$PATH" BANDSHAPE_WAIT_DEVICE=0 BANDSHAPE_STATE_DIR="$(mktemp -d -p "$work")" \
    "$BIN/bandshape-apply" "$@" >"$work/out" 2>"$work/err"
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
check "with the usage line" grep -q '^Usage: bandshape-apply \[--batch\] \[--hashed\] \[--upload-ifb\] \[--force\] \[--full\] \[--no-wait\] \[--dry-run\] \[--verbose\] <device>' <<<"$err"
check "none of these touched the shaping" [ "$(classes)" = "$before" ]

# Trees that tc would refuse only after the old root is gone are refused
# before anything is touched: no classes (an empty file is a valid, empty
# configuration), a default bandwidth of 0 (under 8 kbit/s: the rates are
# written in kbyte/s), any class or a root class of rate 0.
printf 'class default { bandwidth 0; };\nclass web { bandwidth 64; limit 128; burst 4; priority 1; };\n' \
  >"$work/default0.cfg"
printf 'class default { bandwidth 7; };\nclass web { bandwidth 64; limit 128; burst 4; priority 1; };\n' \
  >"$work/default7.cfg"
printf 'class default { bandwidth 64; };\n' >"$work/noclass.cfg"
: >"$work/empty.cfg"
printf 'class default { bandwidth 64; };\nclass web { bandwidth 4; limit 128; burst 4; priority 1; };\n' \
  >"$work/class0.cfg"
while IFS='|' read -r file rate message; do
  apply "$DEV" "$rate" 4096 "$work/$file"
  check "$file at root rate $rate is refused (status 1)" [ "$status" -eq 1 ]
  check "saying: $message" grep -qF -- "$message" <<<"$err"
  check "and leaves the shaping as it was" [ "$(classes)" = "$before" ]
done <<EOF
empty.cfg|2048|$work/empty.cfg has no classes: nothing to shape, nothing applied to $DEV
noclass.cfg|2048|$work/noclass.cfg has no classes
default0.cfg|2048|the default class of $work/default0.cfg has a bandwidth of 0 (under 8 kbit/s)
default7.cfg|2048|the default class of $work/default7.cfg has a bandwidth of 0
class0.cfg|2048|class 1:0x20 of $work/class0.cfg has a bandwidth of 0
office.cfg|7|a root class rate of 0 (under 8 kbit/s) is refused by tc
EOF

# A wait that is not a number of seconds is refused at once, not looped on.
for wait in abc -1 1.5 12345678901; do
  status=$(in_a env PATH="$BIN:$PATH" BANDSHAPE_WAIT_DEVICE="$wait" \
    timeout 20 "$BIN/bandshape-apply" nosuch0 2048 4096 "$cfg" 2>"$work/err" >/dev/null; echo $?)
  check "BANDSHAPE_WAIT_DEVICE=$wait is refused at once (status $status)" [ "$status" -eq 1 ]
  check "naming the variable" grep -q "BANDSHAPE_WAIT_DEVICE is a whole number of seconds, not '$wait'" "$work/err"
done
check "none of these touched the shaping" [ "$(classes)" = "$before" ]

# What the journal gets: one line per phase, what the apply touches, the
# proof made, the time of each phase (N s here) and the summary, nothing on
# standard error when all goes well (not even for the old qdiscs that are
# not there to delete), in both forms; the script's per-client progress
# only with --verbose.
phases() {  # form [shaped]: the tree the device held is deleted first
  printf '%s\n' \
    "bandshape-apply: generated the $1 for $DEV from $cfg: 7 classes, 5 filters" \
    "bandshape-apply: $DEV is there" \
    "bandshape-apply: the full apply touches $DEV: classes 7 added; filters 5 added${2:+; the tree $DEV holds deleted first}" \
    "bandshape-apply: while it runs, the packets of clients whose filters are not in place yet pass the default class, opened to the root class's rates" \
    "bandshape-apply: generate took N s" \
    "bandshape-apply: proven in a network namespace: the whole batch, 21 lines" \
    "bandshape-apply: proof took N s" \
    "bandshape-apply: applied the $1 to $DEV" \
    "bandshape-apply: apply took N s" \
    "bandshape-apply: checked $DEV: 7 of 7 classes, 5 of 5 filters, 4 of 4 leaf queues, 0 of 0 upload entries" \
    "bandshape-apply: check took N s" \
    "bandshape-apply: $DEV shaped from $cfg: 7 classes, 5 filters, root rate 2048 kbit/s, ceiling 4096 kbit/s"
}
timeless() { sed 's/^\(bandshape-apply: [a-z]* took \)[0-9]*\.[0-9][0-9][0-9] s$/\1N s/'; }
for form in script batch; do
  opt=; [ "$form" = batch ] && opt=--batch
  for fresh in 1 0; do
    [ "$fresh" = 1 ] && in_a tc qdisc del dev "$DEV" root 2>/dev/null
    # shellcheck disable=SC2086
    apply $opt "$DEV" 2048 4096 "$cfg"
    what="the $form form on a device $([ "$fresh" = 1 ] && echo without || echo with) shaping"
    check "$what: status 0" [ "$status" -eq 0 ]
    check "$what: one line per phase and the summary" \
      [ "$(grep -v "^bandshape-apply: full apply on $DEV: " <<<"$out" | timeless)" = \
        "$(phases "$form" "$([ "$fresh" = 0 ] && echo shaped)")" ]
    check "$what: and one saying it is a full apply" \
      [ "$(grep -c "^bandshape-apply: full apply on $DEV: no earlier apply" <<<"$out")" = 1 ]
    check "$what: nothing on standard error${err:+: $err}" [ -z "$err" ]
  done
done
for opt in --verbose -v; do
  apply "$opt" "$DEV" 2048 4096 "$cfg"
  check "$opt: status 0" [ "$status" -eq 0 ]
  check "$opt adds the script's progress" grep -q '^Add root class$' <<<"$out"
  check "$opt keeps the phases and the summary" \
    [ "$(grep '^bandshape-apply: ' <<<"$out" | grep -v "^bandshape-apply: full apply on " | timeless)" = \
      "$(phases script shaped)" ]
done
apply --batch --verbose "$DEV" 2048 4096 "$cfg"
check "--batch --verbose in either order applies (status 0)" [ "$status" -eq 0 ]
apply --verbose --batch "$DEV" 2048 4096 "$cfg"
check "--verbose --batch as well" [ "$status" -eq 0 ]
check "and says the batch form" grep -q "applied the batch to $DEV" <<<"$out"

# A device that appears while the helper waits (a hot-plug, a late
# rename): the wait's own phase line says how long it took.
late=late$$
in_a env PATH="$BIN:$PATH" BANDSHAPE_WAIT_DEVICE=60 BANDSHAPE_STATE_DIR="$work/state" "$BIN/bandshape-apply" "$late" 2048 4096 "$cfg" \
  >"$work/late.out" 2>"$work/late.err" &
helper=$!
for ((i = 0; i < 600; i++)); do
  grep -q "generated the script for $late" "$work/late.out" && break
  sleep 0.1
done
ip -n "$NS_A" link add "$late" type veth peer name "p$late"
wait "$helper"
status=$?
check "a device that appears during the wait is shaped (status $status)" [ "$status" -eq 0 ]
check "and the wait's line says so" grep -Eq "^bandshape-apply: $late appeared after [0-9]+s$" "$work/late.out"
ip -n "$NS_A" link del "$late"

# The unit gives the helper no capability but CAP_NET_ADMIN and, for the
# proof's network namespace, CAP_SYS_ADMIN, without new privileges: the
# helper, bandgen and tc need no more.
if command -v setpriv >/dev/null; then
  in_a setpriv --no-new-privs --bounding-set -all,+net_admin,+sys_admin --inh-caps -all \
    env PATH="$BIN:$PATH" BANDSHAPE_WAIT_DEVICE=0 BANDSHAPE_STATE_DIR="$work/state" "$BIN/bandshape-apply" --batch "$DEV" 2048 4096 "$cfg" \
    >"$work/out" 2>"$work/err"
  status=$?
  check "with CAP_NET_ADMIN and CAP_SYS_ADMIN alone the batch form applies (status $status)" [ "$status" -eq 0 ]
  check "and says nothing on standard error" [ ! -s "$work/err" ]
  in_a setpriv --no-new-privs --bounding-set -all,+net_admin,+sys_admin --inh-caps -all \
    env PATH="$BIN:$PATH" BANDSHAPE_WAIT_DEVICE=0 BANDSHAPE_STATE_DIR="$work/state" "$BIN/bandshape-apply" "$DEV" 2048 4096 "$cfg" \
    >"$work/out" 2>"$work/err"
  status=$?
  check "so does the script form (status $status)" [ "$status" -eq 0 ]
  check "and says nothing on standard error" [ ! -s "$work/err" ]
  # Its check counts what is on the device, so that starts empty here.
  in_a tc qdisc del dev "$DEV" root
  in_a setpriv --no-new-privs --bounding-set -all --inh-caps -all \
    env PATH="$BIN:$PATH" BANDSHAPE_WAIT_DEVICE=0 BANDSHAPE_STATE_DIR="$work/state" "$BIN/bandshape-apply" --batch "$DEV" 2048 4096 "$cfg" \
    >"$work/out" 2>"$work/err"
  status=$?
  check "without it the helper fails (status $status), so the test shows what it needs" [ "$status" -eq 1 ]
  check "as tc is not permitted" grep -q 'Operation not permitted' "$work/err"
else
  echo "not checked: the helper with CAP_NET_ADMIN and CAP_SYS_ADMIN alone (setpriv is missing)"
fi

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
apply --force "$DEV" 2048 4096 "$work/sfq.cfg"
lacks() { ! grep -q "$1" <<<"$err"; }
if [ "$has_sfq" = 0 ]; then
  # The proof finds the missing leaf queue before the device is touched.
  check "without sfq in the kernel, the configuration is refused (status $status)" [ "$status" -eq 1 ]
  check "naming the leaf queue line and tc's message" \
    grep -q "tc refuses line .*sfq" <<<"$err"
  check "with tc's own words" grep -q "tc: Error: Specified qdisc kind is unknown" <<<"$err"
  # Without the leaf queues, the police warning is tried on a tree without sfq.
  sed -i '/que sfq;/d' "$work/sfq.cfg"
  apply --force "$DEV" 2048 4096 "$work/sfq.cfg"
fi
check "a configuration with upload limits is applied (status $status)" [ "$status" -eq 0 ]
check "with its 3 filters" grep -q ": 4 classes, 3 filters," <<<"$out"
if [ "$has_sfq" = 1 ]; then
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
