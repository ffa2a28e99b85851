#!/usr/bin/env bash
# bandshape-apply --strict (the default of bandshape.env) refuses a file in
# which bandaudit CHECK finds a warning, an entry that never matches above
# all: a prefix given to two subscribers, or one that an overlapping prefix
# before it takes whole. The device keeps its tree; without --strict, or
# with --force, the file is applied. A client's own que of parameters goes
# to its leaf queue, and one of a kind this kernel lacks (a kind the reader
# takes: fq_codel) is refused by the proof, naming the client and its line.
set -u
: "${BIN:?}" "${SRC:?}" "${DATA:?}"
. "$SRC/tests/kernel/lib.sh"
kernel_setup
command -v unshare >/dev/null || kernel_skip "unshare (util-linux) is not installed"
unshare --net true 2>/dev/null || kernel_skip "cannot create network namespaces with unshare"
work=$(mktemp -d)
cleanup() { kernel_cleanup; rm -rf "$work"; }
trap cleanup EXIT
fail=0
check() {
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; cat "$work/out" "$work/err"; fail=1; fi
}
mkdir "$work/state"
apply() {  # args... ; sets status, out, err
  in_a env PATH="$BIN:$PATH" BANDSHAPE_WAIT_DEVICE=0 BANDSHAPE_STATE_DIR="$work/state" \
    sh "$SRC/systemd/bandshape-apply" "$@" >"$work/out" 2>"$work/err"
  status=$?
  out=$(cat "$work/out") err=$(cat "$work/err")
}
tree() { in_a tc class show dev "$DEV"; in_a tc filter show dev "$DEV"; in_a tc qdisc show dev "$DEV"; }

apply --strict --control "$DEV" 2048 4096 "$SRC/examples/office.cfg"
check "a clean file is applied under --strict (status 0)" [ "$status" -eq 0 ]
before=$(tree)

# Three subscribers: b's prefix is a's, c's falls inside the /23 before it.
cat >"$work/never.cfg" <<'CFG'
class default { bandwidth 64; };
class lan { bandwidth 1000; limit 2000; burst 2; priority 1;
  client a { bandwidth 100; limit 200; burst 2; priority 1; dst { 10.1.0.0/23; }; };
  client b { bandwidth 100; limit 200; burst 2; priority 1; dst { 10.1.0.0/23; }; };
  client c { bandwidth 100; limit 200; burst 2; priority 1; dst { 10.1.1.0/24; }; };
};
CFG
apply --strict --control "$DEV" 2048 4096 "$work/never.cfg"
check "--strict refuses entries that never match (status 1)" [ "$status" -eq 1 ]
check "naming b" grep -q "never.cfg:4: warning: client b: no packet reaches its class" <<<"$err"
check "and c" grep -q "never.cfg:5: warning: client c: no packet reaches its class" <<<"$err"
check "and why" grep -q "found errors or warnings (--strict) in .*nothing applied to $DEV" <<<"$err"
check "the device keeps its tree" [ "$(tree)" = "$before" ]

apply --control "$DEV" 2048 4096 "$work/never.cfg"
check "without --strict the file is applied (status 0)" [ "$status" -eq 0 ]
check "its warnings shown" grep -q "client b: no packet reaches its class" <<<"$err"
apply --strict --force --control "$DEV" 2048 4096 "$work/never.cfg"
check "--force applies it under --strict (status 0)" [ "$status" -eq 0 ]

# Per-client leaf queues: b's own, with parameters, beside its class's.
cat >"$work/que.cfg" <<'CFG'
class default { bandwidth 64; };
class lan { bandwidth 1000; limit 2000; burst 2; priority 1; que bfifo limit 30000;
  client a { bandwidth 100; limit 200; burst 2; priority 1; dst { 10.1.0.0/24; }; };
  client b { bandwidth 100; limit 200; burst 2; priority 1;
    que pfifo limit 40; dst { 10.1.1.0/24; }; };
};
CFG
apply --strict --control "$DEV" 2048 4096 "$work/que.cfg"
check "client leaf queues applied (status 0)" [ "$status" -eq 0 ]
leaves=$(in_a tc qdisc show dev "$DEV")
check "a has its class's" grep -q "qdisc bfifo 21: parent 1:21 limit 30000b" <<<"$leaves"
check "b its own" grep -q "qdisc pfifo 22: parent 1:22 limit 40p" <<<"$leaves"
check "the control class its pfifo" grep -q "qdisc pfifo 11: parent 1:11 limit 100p" <<<"$leaves"
before=$(tree)

if in_a tc qdisc add dev lo root fq_codel 2>/dev/null; then
  in_a tc qdisc del dev lo root
  echo "skipped the refused leaf: this kernel has fq_codel"
else
  sed 's/que pfifo limit 40;/que fq_codel limit 100 target 5ms;/' "$work/que.cfg" >"$work/lacks.cfg"
  apply --strict --control "$DEV" 2048 4096 "$work/lacks.cfg"
  check "a leaf kind this kernel lacks is refused (status 1)" [ "$status" -eq 1 ]
  check "naming client b and its line" grep -q "client b.*line 4" <<<"$err"
  check "and the leaf" grep -q "fq_codel limit 100 target 5ms" <<<"$err"
  check "the device keeps its tree" [ "$(tree)" = "$before" ]
fi
exit "$fail"
