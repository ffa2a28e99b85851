#!/bin/sh


DEV=eth0
TC=/sbin/tc
U32="filter add dev $DEV protocol ip parent 1:0 prio 1 u32"
U32u="filter add dev $DEV protocol ip parent ffff: prio 1 u32"


echo Delete previous root qdisc
$TC qdisc del dev $DEV root >/dev/null 2>&1
$TC qdisc del dev $DEV ingress  >/dev/null 2>&1

echo Add root qdisc
$TC qdisc add dev $DEV handle ffff: ingress;  >/dev/null 2>&1
$TC qdisc add dev $DEV root handle 1: htb default 10
echo Add root class
$TC class add dev $DEV parent 1: classid 1:1 htb rate 256kbps ceil 512kbps burst 59999k quantum 1536
echo Add default class
$TC class add dev $DEV parent 1:1 classid 1:0x10 htb rate 8kbps ceil 8kbps burst 59999k quantum 1536
$TC qdisc add dev $DEV parent 1:0x10 handle 0x10: pfifo limit 5

 echo ""
 echo Add class lan, que fq_codel limit 1000 target 5ms interval 100ms ecn
  $TC class add dev $DEV parent 1:1 classid 1:0x20 htb rate 12500kbps ceil 25000kbps burst 59999k prio 1 quantum 1536
      echo -e -n "" Add client home"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x21 htb rate 6250kbps ceil 12500kbps burst 29999k prio 1 quantum 1536
    $TC ${U32} match ip dst 10.1.0.0/24 flowid 1:0x21
    $TC qdisc add dev $DEV parent 1:0x21 handle 0x21: fq_codel limit 1000 target 5ms interval 100ms ecn
      echo -e -n "" Add client shop"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x22 htb rate 6250kbps ceil 12500kbps burst 29999k prio 1 quantum 1536
    $TC ${U32} match ip dst 10.2.0.0/24 flowid 1:0x22
    $TC qdisc add dev $DEV parent 1:0x22 handle 0x22: pfifo limit 170

 echo ""
