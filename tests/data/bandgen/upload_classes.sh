#!/bin/sh


DEV=eth0
TC=/sbin/tc
U32="filter add dev $DEV protocol ip parent 1:0 prio 1 u32"
U32u="filter add dev $DEV protocol ip parent ffff: prio 1 u32"
IFB=ifb-eth0
IP=/sbin/ip
U32i="filter add dev $IFB protocol ip parent 1:0 prio 1 u32"


if $IP link show dev $IFB >/dev/null 2>&1 &&
  ! $IP link show dev $IFB type ifb | grep -q -x '    alias bandshape'; then
  echo "$IFB is there and is not an IFB device made by bandshape: refused, nothing changed" >&2
  exit 1
fi
echo Delete previous root qdisc
$TC qdisc del dev $DEV root >/dev/null 2>&1
$TC qdisc del dev $DEV ingress  >/dev/null 2>&1
$IP link del dev $IFB >/dev/null 2>&1

echo Add root qdisc
$TC qdisc add dev $DEV handle ffff: ingress;  >/dev/null 2>&1
$TC qdisc add dev $DEV root handle 1: htb default 10
echo Add root class
$TC class add dev $DEV parent 1: classid 1:1 htb rate 256kbps ceil 512kbps burst 1228k quantum 1536
echo Add default class
$TC class add dev $DEV parent 1:1 classid 1:0x10 htb rate 8kbps ceil 8kbps burst 1228k quantum 1536
$TC qdisc add dev $DEV parent 1:0x10 handle 0x10: pfifo limit 5
echo Add upload device $IFB
$IP link add dev $IFB type ifb
$IP link set dev $IFB alias bandshape
$IP link set dev $IFB up
$TC ${U32u} match u32 0 0 action mirred egress redirect dev $IFB
$TC filter add dev $DEV protocol ipv6 parent ffff: prio 32768 u32 match u32 0 0 action mirred egress redirect dev $IFB
$TC qdisc add dev $IFB root handle 1: htb default 10
$TC class add dev $IFB parent 1: classid 1:1 htb rate 256kbps ceil 512kbps burst 1228k quantum 1536
$TC class add dev $IFB parent 1:1 classid 1:0x10 htb rate 16kbps ceil 16kbps burst 1228k quantum 1536
$TC qdisc add dev $IFB parent 1:0x10 handle 0x10: pfifo limit 64

 echo ""
 echo Add class tower, que pfifo limit 5
  $TC class add dev $DEV parent 1:1 classid 1:0x20 htb rate 256kbps ceil 512kbps burst 1228k prio 1 quantum 1536
  $TC class add dev $IFB parent 1:1 classid 1:0x20 htb rate 2400kbit ceil 3000kbit burst 36k quantum 1536
      echo -e -n "" Add client north"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x21 htb rate 64kbps ceil 128kbps burst 307k prio 2 quantum 1536
    $TC class add dev $IFB parent 1:0x20 classid 1:0x21 htb rate 1600kbit ceil 2000kbit burst 24k quantum 1536
    $TC ${U32} match ip dst 10.1.0.10/32 flowid 1:0x21
    $TC ${U32i} match ip src 10.1.0.10/32 flowid 1:0x21
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32768 u32 match ip6 dst 2001:db8:1::/56 flowid 1:0x21
    $TC filter add dev $IFB protocol ipv6 parent 1:0 prio 32768 u32 match ip6 src 2001:db8:1::/56 flowid 1:0x21
    $TC qdisc add dev $DEV parent 1:0x21 handle 0x21: pfifo limit 5
    $TC qdisc add dev $IFB parent 1:0x21 handle 0x21: pfifo limit 5
      echo -e -n "" Add client south"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x22 htb rate 64kbps ceil 128kbps burst 307k prio 2 quantum 1536
    $TC class add dev $IFB parent 1:0x20 classid 1:0x22 htb rate 800kbit ceil 2000kbit burst 24k quantum 1536
    $TC ${U32} match ip dst 10.1.0.11/32 match ip dport 80 0xffff  flowid 1:0x22
    $TC ${U32} match ip dst 10.1.0.11/32 match ip dport 443 0xffff  flowid 1:0x22
    $TC ${U32i} match ip src 10.1.0.11/32 flowid 1:0x22
    $TC qdisc add dev $DEV parent 1:0x22 handle 0x22: pfifo limit 5
    $TC qdisc add dev $IFB parent 1:0x22 handle 0x22: pfifo limit 5

 echo ""
 echo ""
 echo Add class village, que pfifo limit 5
  $TC class add dev $DEV parent 1:1 classid 1:0x23 htb rate 128kbps ceil 256kbps burst 614k prio 3 quantum 1536
  $TC class add dev $IFB parent 1:1 classid 1:0x23 htb rate 500kbit ceil 4096kbit burst 50k quantum 1536
      echo -e -n "" Add client lone"                 "
   $TC class add dev $DEV parent 1:0x23 classid 1:0x24 htb rate 32kbps ceil 64kbps burst 153k prio 4 quantum 1536
    $TC class add dev $IFB parent 1:0x23 classid 1:0x24 htb rate 500kbit ceil 1500kbit burst 18k quantum 1536
    $TC ${U32} match ip dst 10.2.0.1/32 flowid 1:0x24
    $TC ${U32i} match ip src 10.2.0.1/32 flowid 1:0x24
    $TC qdisc add dev $DEV parent 1:0x24 handle 0x24: pfifo limit 5
    $TC qdisc add dev $IFB parent 1:0x24 handle 0x24: pfifo limit 5
      echo -e -n "" Add client quiet"                 "
   $TC class add dev $DEV parent 1:0x23 classid 1:0x25 htb rate 32kbps ceil 64kbps burst 153k prio 4 quantum 1536
    $TC ${U32} match ip dst 10.2.0.2/32 flowid 1:0x25
    $TC qdisc add dev $DEV parent 1:0x25 handle 0x25: pfifo limit 5

 echo ""
 echo ""
 echo Add class hub, que pfifo limit 5
  $TC class add dev $DEV parent 1:1 classid 1:0x26 htb rate 128kbps ceil 256kbps burst 614k prio 3 quantum 1536
  $TC class add dev $IFB parent 1:1 classid 1:0x26 htb rate 800kbit ceil 1600kbit burst 19k quantum 1536
      echo -e -n "" Add client one"                 "
   $TC class add dev $DEV parent 1:0x26 classid 1:0x27 htb rate 32kbps ceil 64kbps burst 153k prio 4 quantum 1536
    $TC class add dev $IFB parent 1:0x26 classid 1:0x27 htb rate 400kbit ceil 400kbit burst 119k quantum 1536
    $TC ${U32} match ip dst 10.3.0.1/32 flowid 1:0x27
    $TC ${U32i} match ip src 10.3.0.1/32 flowid 1:0x27
    $TC qdisc add dev $DEV parent 1:0x27 handle 0x27: pfifo limit 5
    $TC qdisc add dev $IFB parent 1:0x27 handle 0x27: pfifo limit 5

 echo ""
 echo ""
 echo Add class idle, que pfifo limit 5
  $TC class add dev $DEV parent 1:1 classid 1:0x28 htb rate 64kbps ceil 128kbps burst 307k prio 5 quantum 1536
      echo -e -n "" Add client marked"                 "
   $TC class add dev $DEV parent 1:0x28 classid 1:0x29 htb rate 16kbps ceil 32kbps burst 76k prio 5 quantum 1536
    $TC ${U32} match mark 7 0xffff flowid 1:0x29
    $TC qdisc add dev $DEV parent 1:0x29 handle 0x29: pfifo limit 5

 echo ""
