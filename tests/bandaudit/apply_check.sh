#!/usr/bin/env bash
# bandshape-apply runs bandaudit CHECK before it touches the device, in a
# network namespace with the real tc: errors leave the shaping as it was,
# warnings are shown and the file is applied, --force applies it anyway.
set -u
# shellcheck source=../kernel/lib.sh
source "$SRC/tests/kernel/lib.sh"
kernel_setup

fails=0
check() {
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fails=$((fails + 1)); fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"; kernel_cleanup' EXIT

# The helper takes bandgen and bandaudit from PATH outside an installation,
# and keeps its copies in the test's own folder, not the system's.
mkdir "$work/state"
apply() {  # args... ; sets status, out, err
  in_a env PATH="$BIN:$PATH" BANDSHAPE_WAIT_DEVICE=0 BANDSHAPE_STATE_DIR="$work/state" \
    sh "$SRC/systemd/bandshape-apply" "$@" \
    >"$work/out" 2>"$work/err"
  status=$?
  out=$(cat "$work/out") err=$(cat "$work/err")
}
classes() { in_a tc class show dev "$DEV" | sort; }

apply "$DEV" 2048 4096 "$SRC/examples/office.cfg"
check "a clean file is applied (status 0)" [ "$status" -eq 0 ]
check "without a word from CHECK" [ -z "$err" ]
before=$(classes)

# A client whose limit is below its bandwidth: tc takes it, CHECK does not.
cat >"$work/ceiling.cfg" <<'CFG'
class default { bandwidth 64; };
class lan { bandwidth 512; limit 1024; burst 2; priority 1;
  client pc { bandwidth 256; limit 128; burst 2; priority 1; dst { 10.1.0.0/16; }; };
};
CFG
apply "$DEV" 2048 4096 "$work/ceiling.cfg"
check "an error CHECK finds fails (status 1)" [ "$status" -eq 1 ]
check "with CHECK's finding" grep -q "ceiling.cfg:3: error: client pc: limit 128 is below" <<<"$err"
check "and the reason" grep -q "bandaudit CHECK found errors in .*nothing applied to $DEV" <<<"$err"
check "and leaves the shaping as it was" [ "$(classes)" = "$before" ]

apply --force "$DEV" 2048 4096 "$work/ceiling.cfg"
check "--force applies it all the same (status 0)" [ "$status" -eq 0 ]
check "with its client 1:21 under 1:20" grep -q '^class htb 1:21 parent 1:20 ' <(classes)

# Overbooked and a name used twice: warnings, shown, and applied.
cat >"$work/warned.cfg" <<'CFG'
class default { bandwidth 64; };
class lan { bandwidth 512; limit 1024; burst 2; priority 1;
  client pc { bandwidth 400; limit 512; burst 2; priority 1; dst { 10.1.0.0/16; }; };
  client pc { bandwidth 400; limit 512; burst 2; priority 1; dst { 10.2.0.0/16; }; };
};
CFG
apply --batch "$DEV" 2048 4096 "$work/warned.cfg"
check "warnings do not stop the batch form (status 0)" [ "$status" -eq 0 ]
check "they are shown" grep -q "warned.cfg:2: warning: class lan is overbooked" <<<"$err"
check "the summary with them" grep -q "warned.cfg: 0 errors, 2 warnings;" <<<"$err"
check "and the file is applied" grep -q "^bandshape-apply: $DEV shaped from $work/warned.cfg: 5 classes" <<<"$out"

# The root rates are CHECK's --rate and --limit.
apply "$DEV" 256 4096 "$work/warned.cfg"
check "classes above the root rate are a warning only (status 0)" [ "$status" -eq 0 ]
check "naming --rate" grep -q "above --rate 256" <<<"$err"

if [ "$fails" -ne 0 ]; then echo "$fails failed"; exit 1; fi
echo "all passed"
