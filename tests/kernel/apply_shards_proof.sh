#!/usr/bin/env bash
# The proof of a sharded tree (4 shards on a veth with 4 transmit queues):
# a full apply larger than BANDSHAPE_PROOF_CLASSES is proven on a small tree
# that keeps mq and the shards; an edit is proven on a tree of what it
# touches, mq and the shard HTBs included, whichever shard the client is
# in; what tc refuses there (an impossible address, a leaf queue the
# kernel lacks) names the client and leaves the device as it was.
# Usage: apply_shards_proof.sh [--hashed]
set -u
layout=${1:-}
: "${BIN:?}" "${SRC:?}"
. "$SRC/tests/kernel/lib.sh"
KERNEL_TXQUEUES=4
kernel_setup
command -v unshare >/dev/null || kernel_skip "unshare (util-linux) is not installed"
unshare --net true 2>/dev/null || kernel_skip "cannot create network namespaces with unshare"
. "$SRC/tests/kernel/shards_lib.sh"
apply() {  # options... cfg
  local cfg=${*: -1}
  in_a env PATH="$BIN:$PATH" BANDSHAPE_WAIT_DEVICE=0 BANDSHAPE_STATE_DIR="$work/state" \
    BANDSHAPE_PIN_DIR="$work/bpf/$DEV" BANDSHAPE_PROOF_CLASSES=20 sh "$SRC/systemd/bandshape-apply" \
    --batch $layout --shards 4 "${@:1:$#-1}" "$DEV" 1000000 1000000 "$cfg" >"$work/out" 2>"$work/err"
}
has() {  # label pattern
  grep -q -- "$2" "$work/out" "$work/err" || { failed "$1: no '$2' in:"; cat "$work/out" "$work/err"; }
}
tree() {
  for what in qdisc class filter; do in_a tc "$what" show dev "$DEV"; done |
    sed 's/ direct_packets_stat [0-9]*//'
}

# Eight classes of three clients: two classes to a shard.
cfg=$work/cfg
{
  echo "class default { bandwidth 100000; };"
  for k in 0 1 2 3 4 5 6 7; do
    echo "class k$k { bandwidth 200000; limit 400000; burst 0; priority 1;"
    for c in 0 1 2; do
      echo "  client c${k}_$c { bandwidth 1000; limit 20000; burst 0; priority 1;" \
        "dst { 10.77.$((10 + k)).$((c + 1))/32; }; };"
    done
    echo "};"
  done
} >"$cfg"

apply "$cfg" || failed "the full apply: $(cat "$work/out" "$work/err")"
has "full apply" "proven in a network namespace: the lines of the batch on a small tree, "
grep -q "unproven" "$work/err" && failed "full apply: $(cat "$work/err")"
[ "$(in_a tc qdisc show dev "$DEV" | grep -c '^qdisc htb [2-5]: parent 1:')" -eq 4 ] ||
  failed "the device lacks its shards: $(in_a tc qdisc show dev "$DEV")"

# case | the edit (sed on the file) | what is proven: the update, or the
# batch where the edit moves clients between shards (bandgen cannot repair)
while IFS='|' read -r name edit what; do
  [ -n "$name" ] || continue
  sed "$edit" "$cfg" >"$work/edited.cfg"
  cmp -s "$cfg" "$work/edited.cfg" && { failed "$name: the edit changes nothing"; continue; }
  tree >"$work/before"
  apply --force "$work/edited.cfg"
  status=$?
  [ "$what" = batch ] || has "$name" "the update touches $DEV: "
  grep -q "unproven" "$work/err" && failed "$name: $(cat "$work/err")"
  case $name in
    refused*)
      [ "$status" -eq 1 ] || failed "$name: status $status, not 1"
      has "$name" "tc refuses line [0-9]* of the $what for $DEV: "
      has "$name" "it is client c"
      has "$name" "nothing applied to $DEV"
      tree | cmp -s - "$work/before" || failed "$name: the device changed"
      ;;
    *)
      [ "$status" -eq 0 ] || failed "$name: status $status: $(cat "$work/out" "$work/err")"
      has "$name" "proven in a network namespace: the update on a tree of what it touches, "
      has "$name" "$DEV shaped from "
      apply "$cfg" || failed "$name: back: $(cat "$work/out" "$work/err")"
      ;;
  esac
  echo "ok: $name"
done <<'CASES'
a rate, first shard|/client c0_1 /s/bandwidth 1000;/bandwidth 900;/|update
an address, last shard|s#10.77.17.3/32#10.77.17.9/32#|update
a class added|$a class k8 { bandwidth 1000; limit 2000; burst 0; priority 1; client c8_0 { bandwidth 500; limit 1000; burst 0; priority 1; dst { 10.77.18.1/32; }; }; };|update
refused, an address tc refuses|s#10.77.15.2/32#10.77.15.300/32#|batch
refused, a leaf queue the kernel lacks|/^class k6 /s/priority 1;/priority 1; que nosuchq;/|update
CASES
exit "$fail"
