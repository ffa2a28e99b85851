#!/usr/bin/env bash
# --upload-ifb touches only an IFB device that bandshape made: a device
# named ifb-<dev> that is a veth (with its peer) or an IFB device without
# bandshape's alias is refused with status 1 before anything is touched,
# by bandgen's script run by hand and by bandshape-apply in the script and
# the batch form: the shaping already on the device, the foreign device and
# its tree stay byte for byte as they were. bandshape-apply --stop and a
# full apply without --upload-ifb leave the foreign device alone too; the
# IFB device that bandshape makes bears the alias, and is replaced and
# removed as before.
set -u
: "${BIN:?}" "${SRC:?}" "${DATA:?}"
. "$SRC/tests/kernel/lib.sh"
kernel_setup
work=$(mktemp -d)
cleanup() { kernel_cleanup; rm -rf "$work"; }
trap cleanup EXIT
in_a ip link add "ifb$$" type ifb 2>/dev/null || kernel_skip "this kernel has no IFB devices"
in_a ip link del "ifb$$"
fail=0
failed() { echo "FAIL: $*"; fail=1; }

cfg=$DATA/bandgen/upload_kernel.cfg
ifb=ifb-$DEV
helper() {  # arguments...: bandshape-apply in $NS_A, a record of its own
  in_a env PATH="$BIN:$PATH" BANDSHAPE_WAIT_DEVICE=0 BANDSHAPE_STATE_DIR="$(mktemp -d -p "$work")" \
    sh "$SRC/systemd/bandshape-apply" "$@" >"$work/out" 2>"$work/err"
}
# Everything the kernel holds that the runs could touch, counters aside.
state() {
  for d in "$DEV" "$ifb" bsforeign; do
    in_a ip -d link show dev "$d" 2>&1 | sed 's/^[0-9]*: //'
    in_a tc qdisc show dev "$d" 2>&1 | sed 's/ direct_packets_stat [0-9]*//'
    in_a tc class show dev "$d" 2>&1
    in_a tc filter show dev "$d" 2>&1
    in_a tc filter show dev "$d" ingress 2>&1 | sed 's/^\tindex [0-9]* ref/\tindex N ref/'
  done
}
# A foreign device of the IFB's name, with a tree of its own.
make_foreign() {  # veth|ifb
  if [ "$1" = veth ]; then
    in_a ip link add "$ifb" type veth peer name bsforeign
    in_a ip link set bsforeign up
  else
    in_a ip link add "$ifb" type ifb
  fi
  in_a ip link set "$ifb" up
  in_a tc qdisc add dev "$ifb" root handle 7: htb default 1
  in_a tc class add dev "$ifb" parent 7: classid 7:1 htb rate 1mbit
}

# A working shaping on the device, without upload shaping, to be kept.
helper "$DEV" 1000000 1000000 "$cfg" || failed "the first apply: $(cat "$work/err")"
for kind in veth ifb; do
  make_foreign "$kind"
  state >"$work/before"
  runs=("bandgen's script" "bandshape-apply" "bandshape-apply --batch")
  for run in "${runs[@]}"; do
    case $run in
      "bandgen's script")
        "$BIN/bandgen" --upload-ifb "$DEV" 1000000 1000000 "$cfg" >"$work/script.sh"
        in_a sh "$work/script.sh" >"$work/out" 2>"$work/err" ;;
      "bandshape-apply") helper --upload-ifb "$DEV" 1000000 1000000 "$cfg" ;;
      *) helper --batch --upload-ifb "$DEV" 1000000 1000000 "$cfg" ;;
    esac
    status=$?
    echo "$run, a foreign $kind $ifb: status $status: $(cat "$work/err")"
    [ "$status" -eq 1 ] || failed "$run, foreign $kind: status $status, not 1"
    grep -q "$ifb is there and " "$work/err" || failed "$run, foreign $kind: no refusal said"
    state >"$work/after"
    cmp -s "$work/before" "$work/after" ||
      failed "$run, foreign $kind: touched: $(diff "$work/before" "$work/after" | head -20)"
  done
  # Neither a stop nor a full apply without upload shaping removes it.
  helper "$DEV" 1000000 1000000 "$cfg" || failed "an apply without --upload-ifb: $(cat "$work/err")"
  helper --stop "$DEV" || failed "--stop: $(cat "$work/err")"
  in_a ip link show dev "$ifb" >/dev/null 2>&1 || failed "foreign $kind: removed by --stop"
  in_a tc class show dev "$ifb" | grep -q '^class htb 7:1 ' || failed "foreign $kind: its tree went"
  in_a ip link del "$ifb"
  helper "$DEV" 1000000 1000000 "$cfg" || failed "the apply after foreign $kind: $(cat "$work/err")"
done

# bandshape's own IFB device: marked, replaced by the next apply in either
# form, removed by --stop.
for form in "" --batch; do
  helper $form --upload-ifb "$DEV" 1000000 1000000 "$cfg" ||
    failed "${form:-script}: own IFB: $(cat "$work/err")"
  in_a ip link show dev "$ifb" type ifb | grep -q -x '    alias bandshape' ||
    failed "${form:-script}: $ifb lacks the mark: $(in_a ip link show dev "$ifb")"
done
helper --upload-ifb "$DEV" 1000000 1000000 "$cfg" || failed "own IFB, again: $(cat "$work/err")"
helper --stop "$DEV" || failed "--stop: $(cat "$work/err")"
in_a ip link show dev "$ifb" >/dev/null 2>&1 && failed "--stop left bandshape's own $ifb"

[ "$fail" -eq 0 ] && echo "a foreign $ifb is never touched"
exit "$fail"
