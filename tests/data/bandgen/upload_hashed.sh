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
$TC class add dev $DEV parent 1: classid 1:1 htb rate 256kbps ceil 512kbps burst 2457k quantum 1536
echo Add default class
$TC class add dev $DEV parent 1:1 classid 1:0x10 htb rate 8kbps ceil 8kbps burst 2457k quantum 1536
$TC qdisc add dev $DEV parent 1:0x10 handle 0x10: pfifo limit 5
echo Add upload device $IFB
$IP link add dev $IFB type ifb
$IP link set dev $IFB alias bandshape
$IP link set dev $IFB up
$TC ${U32u} match u32 0 0 action mirred egress redirect dev $IFB
$TC qdisc add dev $IFB root handle 1: htb default 10
$TC class add dev $IFB parent 1: classid 1:1 htb rate 256kbps ceil 512kbps burst 2457k quantum 1536
$TC class add dev $IFB parent 1:1 classid 1:0x10 htb rate 8kbps ceil 512kbps burst 2457k quantum 1536
$TC qdisc add dev $IFB parent 1:0x10 handle 0x10: pfifo limit 5

 echo ""
 echo Add class lan, que pfifo
  $TC class add dev $DEV parent 1:1 classid 1:0x20 htb rate 512kbps ceil 1024kbps burst 2457k prio 1 quantum 1536
      echo -e -n "" Add client pc1"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x21 htb rate 64kbps ceil 128kbps burst 307k prio 2 quantum 1536
    $TC class add dev $IFB parent 1:1 classid 1:0x21 htb rate 2000kbit ceil 2000kbit burst 599k quantum 1536
    $TC qdisc add dev $DEV parent 1:0x21 handle 0x21: pfifo
    $TC qdisc add dev $IFB parent 1:0x21 handle 0x21: pfifo
      echo -e -n "" Add client both"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x22 htb rate 32kbps ceil 64kbps burst 153k prio 3 quantum 1536
    $TC qdisc add dev $DEV parent 1:0x22 handle 0x22: pfifo
      echo -e -n "" Add client dns"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x23 htb rate 8kbps ceil 16kbps burst 4k prio 4 quantum 1536
    $TC class add dev $IFB parent 1:1 classid 1:0x23 htb rate 64kbit ceil 64kbit burst 19k quantum 1536
    $TC qdisc add dev $DEV parent 1:0x23 handle 0x23: pfifo
    $TC qdisc add dev $IFB parent 1:0x23 handle 0x23: pfifo

 echo ""
 echo ""
 echo Add class empty, que pfifo limit 5
  $TC class add dev $DEV parent 1:1 classid 1:0x24 htb rate 8kbps ceil 8kbps burst 2k prio 5 quantum 1536

 echo ""
 echo ""
 echo Add class guests, que pfifo limit 5
  $TC class add dev $DEV parent 1:1 classid 1:0x25 htb rate 128kbps ceil 256kbps burst 614k prio 6 quantum 1536
      echo -e -n "" Add client free"                 "
   $TC class add dev $DEV parent 1:0x25 classid 1:0x26 htb rate 16kbps ceil 32kbps burst 76k prio 1 quantum 1536
    $TC qdisc add dev $DEV parent 1:0x26 handle 0x26: pfifo limit 5
      echo -e -n "" Add client guest"                 "
   $TC class add dev $DEV parent 1:0x25 classid 1:0x27 htb rate 16kbps ceil 32kbps burst 76k prio 1 quantum 1536
    $TC class add dev $IFB parent 1:1 classid 1:0x27 htb rate 1000kbit ceil 1000kbit burst 299k quantum 1536
    $TC qdisc add dev $DEV parent 1:0x27 handle 0x27: pfifo limit 5
    $TC qdisc add dev $IFB parent 1:0x27 handle 0x27: pfifo limit 5

 echo ""
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 800:0:1 u32 match ip dst 10.1.0.10/32 match ip dport 80 0xffff  flowid 1:0x21
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 800:0:2 u32 match ip dst 10.1.0.10/32 match ip dport 443 0xffff  flowid 1:0x21
    $TC filter add dev $IFB protocol ip parent 1:0 prio 1 handle 800:0:1 u32 match ip src 10.1.0.10/32 flowid 1:0x21
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 800:0:3 u32 match ip dst 10.1.0.11/32 flowid 1:0x21
    $TC filter add dev $IFB protocol ip parent 1:0 prio 1 handle 800:0:2 u32 match ip src 10.1.0.11/32 flowid 1:0x21
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 800:0:4 u32 match ip dst 10.1.1.0/24 match ip src 10.9.0.0/16 flowid 1:0x22
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 800:0:5 u32 match ip dport 53 0xffff  flowid 1:0x23
    $TC filter add dev $IFB protocol ip parent 1:0 prio 1 handle 800:0:3 u32 match ip src 0.0.0.0/0 flowid 1:0x23
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 800:0:6 u32 match ip dst 10.2.0.0/24 flowid 1:0x26
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 800:0:7 u32 match ip dst 10.2.1.0/24 flowid 1:0x27
    $TC filter add dev $IFB protocol ip parent 1:0 prio 1 handle 800:0:4 u32 match ip src 10.2.1.0/24 flowid 1:0x27
