#!/bin/sh


DEV=eth0
TC=/sbin/tc
U32="filter add dev $DEV protocol ip parent 1:0 prio 1 u32"
U32u="filter add dev $DEV protocol ip parent ffff:fff2 prio 1 u32"


echo Delete previous root qdisc
$TC qdisc del dev $DEV root >/dev/null 2>&1
$TC qdisc del dev $DEV ingress  >/dev/null 2>&1
$TC qdisc del dev $DEV clsact >/dev/null 2>&1

echo Add root qdisc
$TC qdisc add dev $DEV handle ffff: clsact
$TC qdisc add dev $DEV root handle 1: mq
$TC qdisc add dev $DEV parent 1:1 handle 2: htb default 10
$TC qdisc add dev $DEV parent 1:2 handle 3: htb default 11
echo Add root class
$TC class add dev $DEV parent 2: classid 2:1 htb rate 1024kbps ceil 1024kbps burst 2457k quantum 1536
$TC class add dev $DEV parent 3: classid 3:1 htb rate 1024kbps ceil 1024kbps burst 2457k quantum 1536
echo Add default class
$TC class add dev $DEV parent 2:1 classid 2:0x10 htb rate 64kbps ceil 64kbps burst 2457k quantum 1536
$TC qdisc add dev $DEV parent 2:0x10 handle 0x10: pfifo limit 5
$TC class add dev $DEV parent 3:1 classid 3:0x11 htb rate 64kbps ceil 64kbps burst 2457k quantum 1536
$TC qdisc add dev $DEV parent 3:0x11 handle 0x11: pfifo limit 5
$TC filter add dev $DEV egress prio 1 handle 1 bpf object-pinned /sys/fs/bpf/bandshape/eth0/steer direct-action

 echo ""
 echo Add class office, que pfifo limit 5
  $TC class add dev $DEV parent 2:1 classid 2:0x20 htb rate 512kbps ceil 1024kbps burst 2457k prio 1 quantum 1536
      echo -e -n "" Add client desk"                 "
   $TC class add dev $DEV parent 2:0x20 classid 2:0x21 htb rate 128kbps ceil 512kbps burst 1228k prio 2 quantum 1536
    $TC filter add dev $DEV protocol ip parent 2:0 prio 1 u32 match ip dst 10.1.0.5/32 flowid 2:0x21
    $TC ${U32u} match ip src 10.1.0.5/32 police rate 512kbit burst 153k drop flowid :1 
    $TC filter add dev $DEV protocol ipv6 parent 2:0 prio 32768 u32 match ip6 dst 2001:db8:1::/56 flowid 2:0x21
    $TC filter add dev $DEV protocol ipv6 parent ffff:fff2 prio 32768 u32 match ip6 src 2001:db8:1::/56 police rate 512kbit burst 153k drop flowid :1 
    $TC qdisc add dev $DEV parent 2:0x21 handle 0x21: pfifo limit 5
      echo -e -n "" Add client printer"                 "
   $TC class add dev $DEV parent 2:0x20 classid 2:0x22 htb rate 32kbps ceil 64kbps burst 153k prio 3 quantum 1536
    $TC filter add dev $DEV protocol ip parent 2:0 prio 1 u32 match ip dst 10.1.0.6/32 match ip dport 80 0xffff  flowid 2:0x22
    $TC filter add dev $DEV protocol ip parent 2:0 prio 1 u32 match ip dst 10.1.0.6/32 match ip dport 443 0xffff  flowid 2:0x22
    $TC qdisc add dev $DEV parent 2:0x22 handle 0x22: pfifo limit 5

 echo ""
 echo ""
 echo Add class lab, que pfifo limit 5
  $TC class add dev $DEV parent 3:1 classid 3:0x23 htb rate 256kbps ceil 512kbps burst 1228k prio 2 quantum 1536
      echo -e -n "" Add client rack"                 "
   $TC class add dev $DEV parent 3:0x23 classid 3:0x24 htb rate 128kbps ceil 256kbps burst 614k prio 1 quantum 1536
    $TC filter add dev $DEV protocol ip parent 3:0 prio 1 u32 match ip dst 10.2.0.0/24 flowid 3:0x24
    $TC filter add dev $DEV protocol ipv6 parent 3:0 prio 32768 u32 match ip6 dst 2001:db8:2::/48 flowid 3:0x24
    $TC qdisc add dev $DEV parent 3:0x24 handle 0x24: pfifo limit 5
      echo -e -n "" Add client bench"                 "
   $TC class add dev $DEV parent 3:0x23 classid 3:0x25 htb rate 64kbps ceil 128kbps burst 307k prio 1 quantum 1536
    $TC filter add dev $DEV protocol ip parent 3:0 prio 1 u32 match ip dst 10.2.1.0/24 flowid 3:0x25
    $TC ${U32u} match ip src 10.2.1.0/24 police rate 256kbit burst 76k drop flowid :1 
    $TC qdisc add dev $DEV parent 3:0x25 handle 0x25: pfifo limit 5

 echo ""
 echo ""
 echo Add class wifi, que pfifo limit 5
  $TC class add dev $DEV parent 2:1 classid 2:0x26 htb rate 128kbps ceil 512kbps burst 1228k prio 3 quantum 1536
      echo -e -n "" Add client guests"                 "
   $TC class add dev $DEV parent 2:0x26 classid 2:0x27 htb rate 64kbps ceil 128kbps burst 307k prio 3 quantum 1536
    $TC filter add dev $DEV protocol ip parent 2:0 prio 1 u32 match ip dst 10.1.0.0/24 flowid 2:0x27
    $TC qdisc add dev $DEV parent 2:0x27 handle 0x27: pfifo limit 5

 echo ""
