#!/usr/bin/env bash
# bandshape-apply is all or nothing: a change that tc or this kernel
# refuses (an address like 192.168.1.300/32, a leaf queue the kernel lacks)
# is found in a throwaway network namespace and leaves the device's tree
# byte for byte as it was, for a full apply and for an update, with the
# whole tree proven and with only its lines proven on a small tree; the
# message names the batch line, the client with its line in the file and
# tc's words. The record of the last apply: an update when the kernel still
# holds that tree (classes, filters and the lists and tables the kernel
# numbers, IPv6 ones too), a full apply (said so) after a change by hand.
# With --upload-ifb the same, the IFB device's tree included.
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
export PATH="$BIN:$PATH" BANDSHAPE_WAIT_DEVICE=0
helper="$SRC/systemd/bandshape-apply"

apply() {  # proof-classes state-dir form cfg: runs the helper in $NS_A
  local options
  case $3 in
    script) options= ;;
    hashed) options="--batch --hashed" ;;
    upload) options="--batch --upload-ifb" ;;
    upload-hashed) options="--batch --hashed --upload-ifb" ;;
    *) options=$3 ;;
  esac
  # --force: bandaudit CHECK would refuse some of these files before the
  # proof sees them, and the proof is what is tried here.
  # shellcheck disable=SC2086
  in_a env BANDSHAPE_PROOF_CLASSES="$1" BANDSHAPE_STATE_DIR="$2" PATH="$PATH" \
    sh "$helper" --force $options "$DEV" 2048 4096 "$4" >"$work/out" 2>"$work/err"
}
tree() {
  in_a tc qdisc show dev "$DEV" | sed 's/ direct_packets_stat [0-9]*//'
  in_a tc class show dev "$DEV"
  in_a tc filter show dev "$DEV"
  in_a tc filter show dev "$DEV" ingress | sed 's/^\tindex [0-9]* ref/\tindex N ref/'
  in_a tc qdisc show dev "ifb-$DEV" 2>/dev/null | sed 's/ direct_packets_stat [0-9]*//'
  in_a tc class show dev "ifb-$DEV" 2>/dev/null
  in_a tc filter show dev "ifb-$DEV" 2>/dev/null
}
# As apply, and a good file that fails is a failure of its own: the
# expectation after it would not run.
applies() {
  apply "$@" && return 0
  echo "FAIL: bandshape-apply of $4 ($3) failed:"; cat "$work/out" "$work/err"; fail=1
  return 1
}
expect() {  # label pattern file
  grep -q -- "$2" "$3" || { echo "FAIL: $1: no '$2' in:"; cat "$work/out" "$work/err"; fail=1; }
}

# The good configuration, and two bad ones made from it: client boss's
# address made impossible, and class office's leaf queue one the kernel
# lacks (sfq).
good=$work/good.cfg bad_addr=$work/bad_addr.cfg bad_que=$work/bad_que.cfg
cp "$SRC/examples/office.cfg" "$good"
sed 's|192.168.1.10/32|192.168.1.300/32|' "$good" >"$bad_addr"
sed '0,/priority 1;/s//priority 1; que sfq;/' "$good" >"$bad_que"
# The same with an upload limit on boss, for --upload-ifb.
good_up=$work/good_up.cfg
sed '0,/limit 256;/s//limit 256; upload 500;/' "$good" >"$good_up"
sed 's|192.168.1.10/32|192.168.1.300/32|' "$good_up" >"$work/bad_addr_up.cfg"
sed '0,/priority 1;/s//priority 1; que sfq;/' "$good_up" >"$work/bad_que_up.cfg"
in_a tc qdisc add dev "$DEV" root handle 1: htb 2>/dev/null && in_a tc qdisc del dev "$DEV" root
sfq_known=0
in_a tc qdisc add dev "$DEV" root sfq 2>/dev/null && sfq_known=1 && in_a tc qdisc del dev "$DEV" root

# case: proof-classes form bad-cfg what-is-refused tc-words
while read -r classes form bad refused words; do
  case $bad in bad_que*) [ "$sfq_known" -eq 1 ] && continue ;; esac
  base=$good
  case $bad in *_up) base=$good_up ;; esac
  label="$bad, ${form#--}, proof up to $classes classes"
  state=$work/state.$classes$form$bad
  in_a tc qdisc del dev "$DEV" root 2>/dev/null
  in_a tc qdisc del dev "$DEV" ingress 2>/dev/null
  in_a ip link del dev "ifb-$DEV" 2>/dev/null
  # A full apply refused on a bare device leaves it bare; on a shaped one
  # (the update case, and a full apply without a record) it leaves the tree.
  for kind in update full; do
    apply "$classes" "$state" "$form" "$base" || { echo "FAIL: $label: the good file"; cat "$work/err"; fail=1; continue; }
    [ "$kind" = full ] && rm -rf "$state"
    tree >"$work/before"
    if apply "$classes" "$state" "$form" "$work/$bad.cfg"; then
      echo "FAIL: $label ($kind): the refused change was applied"; fail=1
    fi
    tree >"$work/after"
    cmp -s "$work/before" "$work/after" ||
      { echo "FAIL: $label ($kind): the tree changed:"; diff "$work/before" "$work/after" | head; fail=1; }
    expect "$label ($kind)" "tc refuses line [0-9]* of the" "$work/err"
    expect "$label ($kind)" "$refused" "$work/err"
    expect "$label ($kind)" "it is client boss of class office, line 9 of $work/$bad.cfg" "$work/err"
    expect "$label ($kind)" "tc: .*$words" "$work/err"
    expect "$label ($kind)" "nothing applied to $DEV" "$work/err"
  done
  echo "$label: refused, the tree as it was"
done <<'CASES'
2000 --batch bad_addr 192.168.1.300/32 Illegal
0 --batch bad_addr 192.168.1.300/32 Illegal
2000 script bad_addr 192.168.1.300/32 Illegal
2000 --batch bad_que handle.0x21:.sfq unknown
0 --batch bad_que handle.0x21:.sfq unknown
2000 hashed bad_addr 192.168.1.300/32 Illegal
0 hashed bad_addr 192.168.1.300/32 Illegal
0 hashed bad_que handle.0x21:.sfq unknown
2000 upload bad_addr_up 192.168.1.300/32 Illegal
0 upload bad_addr_up 192.168.1.300/32 Illegal
2000 upload-hashed bad_que_up handle.0x21:.sfq unknown
0 upload bad_que_up handle.0x21:.sfq unknown
CASES

# The record: an update while the kernel holds the tree last applied; a
# change by hand is repaired by the next apply, from the tree the kernel
# holds.
state=$work/state.record
in_a ip link del dev "ifb-$DEV" 2>/dev/null
applies 2000 "$state" --batch "$good" && expect "first apply" "full apply on $DEV: no earlier apply" "$work/out"
sed 's/bandwidth 128;/bandwidth 160;/' "$good" >"$work/faster.cfg"
applies 2000 "$state" --batch "$work/faster.cfg" && expect "record" "updating $DEV from the tree it holds: 2 tc commands" "$work/out"
in_a tc filter del dev "$DEV" parent 1: prio 1 handle 800::800 u32
applies 2000 "$state" --batch "$work/faster.cfg" &&
  expect "by hand" "updating $DEV from the tree it holds: 1 tc commands" "$work/out"
applies 2000 "$state" --batch "$good" && expect "again" "updating $DEV" "$work/out"
in_a tc class show dev "$DEV" | grep -q '^class htb 1:21 .* rate 128Kbit' ||
  { echo "FAIL: the update back did not reach the kernel"; in_a tc class show dev "$DEV"; fail=1; }
# Dual-stack, hashed: the kernel names the IPv6 priorities' lists after the
# IPv4 ones, as a fresh apply's record expects, so the next apply is an
# update too. (Without upload limits: this kernel may lack the police
# action, and then has no ingress lists at all.)
state=$work/state.dual
sed '/upload/d' "$DATA/bandgen/dual_stack.cfg" >"$work/dual.cfg"
sed 's/bandwidth 256;/bandwidth 300;/' "$work/dual.cfg" >"$work/dual2.cfg"
applies 2000 "$state" hashed "$work/dual.cfg" &&
  expect "dual-stack first apply" "full apply on $DEV: no earlier apply" "$work/out"
applies 2000 "$state" hashed "$work/dual2.cfg" &&
  expect "dual-stack record" "updating $DEV from the tree it holds" "$work/out"

# The same with --upload-ifb: a changed upload limit is one class change on
# the IFB device; a change there by hand, or the IFB device gone, makes the
# next apply a full one.
ifb=ifb-$DEV
state=$work/state.upload
in_a tc qdisc del dev "$DEV" root 2>/dev/null
applies 2000 "$state" upload "$good_up" &&
  expect "upload, first apply" "full apply on $DEV: no earlier apply" "$work/out"
sed 's/upload 500;/upload 700;/' "$good_up" >"$work/up_faster.cfg"
applies 2000 "$state" upload "$work/up_faster.cfg" &&
  expect "upload, record" "updating $DEV from the tree it holds: 1 tc commands" "$work/out"
in_a tc class show dev "$ifb" | grep -q '^class htb 1:21 .* rate 700Kbit' ||
  { echo "FAIL: the upload update did not reach $ifb"; in_a tc class show dev "$ifb"; fail=1; }
expect "upload, checked" "checked $ifb: 3 of 3 upload classes, 1 of 1 upload filters" "$work/out"
in_a tc filter del dev "$ifb" parent 1: prio 1 handle 800::800 u32
applies 2000 "$state" upload "$work/up_faster.cfg" &&
  expect "upload, by hand" "updating $DEV from the tree it holds: 1 tc commands" "$work/out"
applies 2000 "$state" upload "$good_up" && expect "upload, again" "updating $DEV" "$work/out"
in_a ip link del dev "$ifb"
applies 2000 "$state" upload "$good_up" &&
  expect "upload, IFB gone" "full apply on $DEV: $ifb is not there, or not up" "$work/out"
applies 2000 "$state" upload-hashed "$good_up" &&
  expect "upload, hashed" "full apply on $DEV: the root rates or the layout differ from the last apply (2048 4096 default upload-ifb)" "$work/out"
applies 2000 "$state" upload-hashed "$work/up_faster.cfg" &&
  expect "upload, hashed update" "updating $DEV from the tree it holds: 1 tc commands" "$work/out"
# Dual stack, both layouts: the kernel numbers the IPv6 lists and tables
# as a fresh apply does, so a rate and then an IPv6 entry are updates too.
for form in --batch hashed; do
  state=$work/state.dual$form dual=$work/dual.cfg
  applies 2000 "$state" "$form" "$DATA/bandgen/dual_stack.cfg" &&
    expect "dual stack, $form, first apply" "full apply on $DEV" "$work/out"
  sed 's/bandwidth 128; limit 256;/bandwidth 160; limit 256;/' "$DATA/bandgen/dual_stack.cfg" >"$dual"
  applies 2000 "$state" "$form" "$dual" && expect "dual stack, $form, a rate" "updating $DEV" "$work/out"
  sed -i 's|2001:db8:ffff::/48|2001:db8:fffe::/48|' "$dual"
  applies 2000 "$state" "$form" "$dual" &&
    expect "dual stack, $form, an IPv6 entry" "updating $DEV" "$work/out"
  applies 2000 "$state" "$form" "$DATA/bandgen/dual_stack.cfg" &&
    expect "dual stack, $form, back" "updating $DEV" "$work/out"
  in_a tc filter show dev "$DEV" | grep -q 'protocol ipv6 pref 32768 u32 chain 0 fh 801: ht divisor 1' ||
    { echo "FAIL: dual stack, $form: no IPv6 list 801: after the updates"; fail=1; }
done
[ "$fail" -eq 0 ] && echo "refused changes leave the device as it was; the record is kept and checked"
exit "$fail"
