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
$TC class add dev $DEV parent 1: classid 1:1 htb rate 256kbps ceil 512kbps burst 614k quantum 1536
echo Add default class
$TC class add dev $DEV parent 1:1 classid 1:0x10 htb rate 8kbps ceil 8kbps burst 614k quantum 1536
$TC qdisc add dev $DEV parent 1:0x10 handle 0x10: pfifo limit 5
 $TC class add dev $DEV parent 1:1 classid 1:0x11 htb rate 2kbps ceil 512kbps burst 614k prio 0 quantum 1536
    $TC qdisc add dev $DEV parent 1:0x11 handle 0x11: pfifo limit 100

 echo ""
 echo Add class home, que pfifo limit 5
  $TC class add dev $DEV parent 1:1 classid 1:0x20 htb rate 128kbps ceil 256kbps burst 614k prio 1 quantum 1536
      echo -e -n "" Add client alice"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x21 htb rate 32kbps ceil 64kbps burst 153k prio 2 quantum 1536
    $TC ${U32} match ip dst 203.0.113.10/32 flowid 1:0x21
    $TC ${U32u} match ip src 203.0.113.10/32 police rate 128kbit burst 38k drop flowid :1 
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32768 u32 match ip6 dst 2001:db8:100::/56 flowid 1:0x21
    $TC filter add dev $DEV protocol ipv6 parent ffff: prio 32768 u32 match ip6 src 2001:db8:100::/56 police rate 128kbit burst 38k drop flowid :1 
    $TC qdisc add dev $DEV parent 1:0x21 handle 0x21: pfifo limit 5
      echo -e -n "" Add client web"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x22 htb rate 16kbps ceil 32kbps burst 76k prio 3 quantum 1536
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32768 u32 match ip6 dst 2001:db8::80/128 match ip6 dport 80 0xffff  match mark 5 0xffff  flowid 1:0x22
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32768 u32 match ip6 dst 2001:db8::80/128 match ip6 dport 443 0xffff  match mark 5 0xffff  flowid 1:0x22
    $TC ${U32} match ip dst 198.51.100.80/32 match ip dport 80 0xffff  match mark 5 0xffff  flowid 1:0x22
    $TC qdisc add dev $DEV parent 1:0x22 handle 0x22: pfifo limit 5
      echo -e -n "" Add client mirror"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x23 htb rate 8kbps ceil 16kbps burst 38k prio 4 quantum 1536
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32768 u32 match ip6 src 2001:db8:ffff::/48 flowid 1:0x23
     $TC ${U32} match ip src 10.9.0.0/16  match ip sport 873 0xffff flowid 1:0x23
     $TC qdisc add dev $DEV parent 1:0x23 handle 0x23: pfifo limit 5
      echo -e -n "" Add client pairs"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x24 htb rate 8kbps ceil 16kbps burst 38k prio 4 quantum 1536
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32768 u32 match ip6 dst 2001:db8:200::/56 match ip6 dport 22 0xffff  match ip6 src 2001:db8:300::1/128 flowid 1:0x24
    $TC ${U32} match ip dst 10.1.0.0/16 match ip src 10.2.0.0/16 match ip sport 1024 0xffff  flowid 1:0x24
    $TC qdisc add dev $DEV parent 1:0x24 handle 0x24: pfifo limit 5
      echo -e -n "" Add client dns"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x25 htb rate 4kbps ceil 8kbps burst 19k prio 5 quantum 1536
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32768 u32 match ip6 dport 53 0xffff  flowid 1:0x25
    $TC qdisc add dev $DEV parent 1:0x25 handle 0x25: pfifo limit 5

 echo ""
    $TC filter add dev $DEV protocol arp parent 1:0 prio 32766 u32 match u32 0x0 0x0 at 0 flowid 1:0x11
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32767 u32 match u32 0x3aff 0xffff at 4 match u32 0x85000000 0xff000000 at 40 flowid 1:0x11
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32767 u32 match u32 0x3aff 0xffff at 4 match u32 0x86000000 0xff000000 at 40 flowid 1:0x11
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32767 u32 match u32 0x3aff 0xffff at 4 match u32 0x87000000 0xff000000 at 40 flowid 1:0x11
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32767 u32 match u32 0x3aff 0xffff at 4 match u32 0x88000000 0xff000000 at 40 flowid 1:0x11
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32767 u32 match u32 0x3aff 0xffff at 4 match u32 0x89000000 0xff000000 at 40 flowid 1:0x11
