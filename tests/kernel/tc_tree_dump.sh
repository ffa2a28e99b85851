#!/usr/bin/env bash
# The tc tree reader against the kernel: a tree built with /sbin/tc on a
# veth device (an HTB root with default 10, classes of many rates, bursts
# and priorities, fifo leaves, u32 filters of every clause kind bandgen
# writes, a hash table with its link, ingress rules that police and
# redirect to an IFB) and on the IFB, read back with tc_tree_probe: every
# field equals what tc was given, each buffer the ticks htb_buffer_ticks
# computes and each filter's keys those add_match computes.
set -u
: "${BIN:?}" "${SRC:?}"
. "$SRC/tests/kernel/lib.sh"
kernel_setup
work=$(mktemp -d)
cleanup() { kernel_cleanup; rm -rf "$work"; }
trap cleanup EXIT
probe=$BIN/tc_tree_probe
ifb=ifbt$$
in_a ip link add "$ifb" type ifb 2>/dev/null || kernel_skip "this kernel has no IFB devices"
in_a ip link set "$ifb" up
fail=0
failed() { echo "FAIL: $*"; fail=1; }

tc_a() { in_a tc "$@" || failed "tc $*"; }
tree() { in_a "$probe" tree "$1" >"$work/tree" || failed "tc_tree_probe tree $1"; }
has() {  # fixed text of one line of the tree
  grep -qF -- "$1" "$work/tree" || { failed "no line with: $1"; grep -F "${2:-$1}" "$work/tree"; }
}
line_of() { grep -E -- "$1" "$work/tree"; }

tc_a qdisc add dev "$DEV" root handle 1: htb default 10
tc_a class add dev "$DEV" parent 1: classid 1:1 htb rate 100gbit ceil 100gbit burst 16k quantum 1536
tc_a qdisc add dev "$DEV" handle ffff: ingress

# minor, parent, rate and ceil as tc reads them and in bytes/s, burst in
# KiB (- for none), prio, the level the kernel gives, leaf queue. 1:25's
# buffer is past tc's 32 bits of ticks, which tc writes wrapped.
classes="10 1 8kbps 8000 8kbps 8000 16 - 0 pfifo_limit_5
20 1 64kbps 64000 128kbps 128000 16 1 6 -
21 20 32kbps 32000 64kbps 64000 8 2 0 pfifo
22 20 3kbit 375 7kbit 875 7 3 0 bfifo_limit_3000
23 20 123456kbit 15432000 999999kbit 124999875 99 7 0 -
24 1 40gbit 5000000000 40gbit 5000000000 1000 0 0 -
25 1 33kbit 4125 33kbit 4125 4000 0 0 -
26 1 1kbit 125 2kbit 250 - 4 0 -"
while read -r minor parent rate rate_b ceil ceil_b burst prio level que; do
  args="rate $rate ceil $ceil"
  [ "$burst" = - ] || args="$args burst ${burst}k"
  [ "$prio" = - ] || args="$args prio $prio"
  tc_a class add dev "$DEV" parent "1:$parent" classid "1:$minor" htb $args quantum 1536
  [ "$que" = - ] || tc_a qdisc add dev "$DEV" parent "1:$minor" handle "$minor:" ${que//_/ }
done <<<"$classes"

# handle, protocol, prio, clauses. The kernel names the root list of the
# first priority made 800:, of the next 801:, then 802:, where the hashed
# layout's table 1: is linked from; its node in bucket 5 comes last.
filters="800::a ip 1 match ip dst 192.168.10.0/24
800::b ip 1 match ip dst 192.168.11.7/24 match ip dport 80 0xffff
800::c ip 1 match ip src 010.1.0x10.3/16 match ip sport 22 0xffff
800::d ip 1 match mark 7 0xffff
800::e ip 1 match ip dst 10.9.0.1/32 match mark 9 0xffff
800::f ip 1 match ip sport 1 0xffff match ip dport 2 0xffff
800::10 ip 1 match u32 0 0
800::11 ip 1 match ip dst 0.0.0.0/0 match ip dport 53 0xffff
801::a ipv6 32768 match ip6 dst 2001:db8::/56 match ip6 dport 443 0xffff
801::b ipv6 32768 match ip6 src 2001:db8::5/128 match ip6 sport 22 0xffff
801::c ipv6 32768 match ip6 dst 2001:db8:1:2:3:4:5:6/100
801::d ipv6 32768 match ip6 dst ::/0 match ip6 dport 53 0xffff
1:5:1 ip 2 match ip dst 10.0.5.0/24"
while read -r handle protocol prio clauses; do
  ht=
  if [ "${handle%%:*}" = 1 ]; then
    tc_a filter add dev "$DEV" parent 1: prio 2 handle 1: protocol ip u32 divisor 256
    tc_a filter add dev "$DEV" parent 1: protocol ip prio 2 handle 802::1 u32 ht 802:: \
      match ip dst 10.0.0.0/8 hashkey mask 0x0000ff00 at 16 link 1:
    ht="ht 1:5:"
  fi
  tc_a filter add dev "$DEV" parent 1: protocol "$protocol" prio "$prio" handle "$handle" u32 \
    $ht $clauses flowid 1:21
done <<<"$filters"
tc_a filter add dev "$DEV" parent ffff: protocol ip prio 1 handle 800::1 u32 match u32 0 0 \
  action mirred egress redirect dev "$ifb"
police=yes
in_a tc filter add dev "$DEV" parent ffff: protocol ip prio 2 handle 803::1 u32 \
  match ip src 192.168.10.0/24 police rate 100kbit burst 29k drop flowid :1 2>/dev/null ||
  police=no

tree "$DEV"
has "qdisc 1: parent root htb default 0x10 r2q 10"
has "qdisc 10: parent 1:10 pfifo limit 5"
has "qdisc 21: parent 1:21 pfifo limit $(in_a cat /sys/class/net/"$DEV"/tx_queue_len)"
has "qdisc 22: parent 1:22 bfifo limit 3000"
has "qdisc ffff: parent ingress ingress"

# Each buffer is the ticks of the burst given, or of the one tc takes.
while read -r minor parent rate rate_b ceil ceil_b burst prio level que; do
  if [ "$burst" = - ]; then burst_b=$(in_a "$probe" default_burst "$rate_b")
  else burst_b=$((burst * 1024)); fi
  cburst_b=$(in_a "$probe" default_burst "$ceil_b")
  buffer=$(in_a "$probe" buffer "$rate_b" "$burst_b" | cut -d' ' -f1)
  cbuffer=$(in_a "$probe" buffer "$ceil_b" "$cburst_b" | cut -d' ' -f1)
  leaf=0:
  [ "$que" = - ] || leaf=$minor:
  [ "$prio" = - ] && prio=0
  has "class 1:$minor parent 1:$parent leaf $leaf htb rate $rate_b ceil $ceil_b buffer $buffer cbuffer $cbuffer prio $prio quantum 1536 level $level " "class 1:$minor "
done <<<"$classes"
has "class 1:1 parent root leaf 0: htb rate 12500000000 ceil 12500000000 "

# This kernel may keep no u32 marks (CONFIG_CLS_U32_MARK): then a mark
# clause adds nothing the kernel reports.
marks=yes
line_of "handle 800:0:d u32" | grep -q " mark " || {
  marks=no
  echo "note: this kernel keeps no u32 marks"
}
while read -r handle protocol prio clauses; do
  IFS=: read -r table bucket node <<<"$handle"
  shown="handle $table:${bucket:-0}:$node u32"
  # shellcheck disable=SC2086
  keys=$(in_a "$probe" keys $clauses)
  [ "$marks" = yes ] || keys=${keys%% mark *}
  got=$(line_of "$shown " | sed -e 's/.* hmask 0x[0-9a-f]*//')
  [ "$got" = "$keys" ] || failed "$shown ($clauses): keys '$got', tc writes '$keys'"
  line_of "$shown " | grep -q " flowid 1:21 .* sel 1 " || failed "$shown: no flowid 1:21 or no terminal selector"
done <<<"$filters"
has "filter 1: ip prio 2 chain 0 handle 1:0:0 u32 divisor 0x100"
has "filter 1: ip prio 2 chain 0 handle 802:0:1 u32 hash 0x80200000 link 0x100000 flags 0x8 sel 0 nkeys 1 offshift 0 offmask 0x0 off 0 offoff 0 hoff 16 hmask 0xff00 key 0a000000/ff000000@16/0"
has "filter 1: ip prio 2 chain 0 handle 1:5:1 u32 hash 0x105000 flowid 1:21"
has "filter 1: ipv6 prio 32768 chain 0 handle 801:0:0 u32 divisor 0x1"
ifb_index=$(in_a cat /sys/class/net/"$ifb"/ifindex)
has "filter ffff: ip prio 1 chain 0 handle 800:0:1 u32 hash 0x80000000 flags 0x8 sel 1 nkeys 1 offshift 0 offmask 0x0 off 0 offoff 0 hoff 0 hmask 0x0 key 00000000/00000000@0/0 action 1 mirred eaction 1 ifindex $ifb_index then 4"
if [ "$police" = yes ]; then
  burst=$(in_a "$probe" buffer 12500 $((29 * 1024)) | cut -d' ' -f1)
  has "filter ffff: ip prio 2 chain 0 handle 803:0:1 u32 hash 0x80300000 flowid 0:1"
  line_of "handle 803:0:1 " | grep -qE " police rate 12500 burst $burst .* action 2 " ||
    failed "police rule: $(line_of "handle 803:0:1 ")"
else
  echo "note: this kernel has no police action"
fi
# Every record once: the filters of the root and the ingress only.
[ "$(grep -c '' "$work/tree")" -eq "$(sort -u "$work/tree" | grep -c '')" ] || failed "a record twice"

# The IFB's own tree, read on its own.
tc_a qdisc add dev "$ifb" root handle 1: htb default 10
tc_a class add dev "$ifb" parent 1: classid 1:1 htb rate 1mbit ceil 1mbit burst 2k
tc_a filter add dev "$ifb" parent 1: protocol ip prio 1 handle 800::1 u32 \
  match ip src 192.168.10.0/24 flowid 1:1
tree "$ifb"
has "class 1:1 parent root leaf 0: htb rate 125000 ceil 125000 buffer $(in_a "$probe" buffer 125000 2048 | cut -d' ' -f1) "
has "filter 1: ip prio 1 chain 0 handle 800:0:1 u32 hash 0x80000000 flowid 1:1 flags 0x8 sel 1 nkeys 1 offshift 0 offmask 0x0 off 0 offoff 0 hoff 0 hmask 0x0 key c0a80a00/ffffff00@12/0"
[ "$(grep -c '' "$work/tree")" -eq 5 ] || failed "the IFB's tree: $(cat "$work/tree")"

# A device without a tree has none; one that does not exist is an error.
in_b "$probe" tree "$PEER" >"$work/peer" || failed "tc_tree_probe tree $PEER"
grep -E '^(class|filter)' "$work/peer" && failed "classes or filters on $PEER"
in_a "$probe" tree nosuchdev >/dev/null 2>"$work/err" && failed "a tree for nosuchdev"
grep -qx "tc_tree_probe: no device nosuchdev" "$work/err" || failed "nosuchdev: $(cat "$work/err")"

exit "$fail"
