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
$TC class add dev $DEV parent 1: classid 1:1 htb rate 256kbps ceil 512kbps burst 2457k quantum 1536
echo Add default class
$TC class add dev $DEV parent 1:1 classid 1:0x10 htb rate 8kbps ceil 8kbps burst 2457k quantum 1536
$TC qdisc add dev $DEV parent 1:0x10 handle 0x10: pfifo limit 5

 echo ""
 echo Add class home, que pfifo limit 5
  $TC class add dev $DEV parent 1:1 classid 1:0x20 htb rate 512kbps ceil 1024kbps burst 2457k prio 1 quantum 1536
      echo -e -n "" Add client server"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x21 htb rate 32kbps ceil 64kbps burst 153k prio 1 quantum 1536
    $TC qdisc add dev $DEV parent 1:0x21 handle 0x21: pfifo limit 5
      echo -e -n "" Add client s0"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x22 htb rate 16kbps ceil 32kbps burst 76k prio 2 quantum 1536
    $TC qdisc add dev $DEV parent 1:0x22 handle 0x22: pfifo limit 5
      echo -e -n "" Add client s1"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x23 htb rate 16kbps ceil 32kbps burst 76k prio 2 quantum 1536
    $TC qdisc add dev $DEV parent 1:0x23 handle 0x23: pfifo limit 5
      echo -e -n "" Add client s2"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x24 htb rate 16kbps ceil 32kbps burst 76k prio 2 quantum 1536
    $TC qdisc add dev $DEV parent 1:0x24 handle 0x24: pfifo limit 5
      echo -e -n "" Add client s3"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x25 htb rate 16kbps ceil 32kbps burst 76k prio 2 quantum 1536
    $TC qdisc add dev $DEV parent 1:0x25 handle 0x25: pfifo limit 5
      echo -e -n "" Add client s4"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x26 htb rate 16kbps ceil 32kbps burst 76k prio 2 quantum 1536
    $TC qdisc add dev $DEV parent 1:0x26 handle 0x26: pfifo limit 5
      echo -e -n "" Add client s5"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x27 htb rate 16kbps ceil 32kbps burst 76k prio 2 quantum 1536
    $TC qdisc add dev $DEV parent 1:0x27 handle 0x27: pfifo limit 5
      echo -e -n "" Add client s6"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x28 htb rate 16kbps ceil 32kbps burst 76k prio 2 quantum 1536
    $TC qdisc add dev $DEV parent 1:0x28 handle 0x28: pfifo limit 5
      echo -e -n "" Add client s7"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x29 htb rate 16kbps ceil 32kbps burst 76k prio 2 quantum 1536
    $TC qdisc add dev $DEV parent 1:0x29 handle 0x29: pfifo limit 5
      echo -e -n "" Add client rest"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x2a htb rate 8kbps ceil 16kbps burst 38k prio 3 quantum 1536
    $TC qdisc add dev $DEV parent 1:0x2a handle 0x2a: pfifo limit 5

 echo ""
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 4: u32 divisor 256
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 3: u32 divisor 256
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 2: u32 divisor 256
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 1: u32 divisor 256
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 800:0:1 u32 match u32 0 0 at 0 hashkey mask 0xff000000 at 16 link 1:
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 1:c6:1 u32 ht 1:c6: match ip dst 198.0.0.0/8 hashkey mask 0x00ff0000 at 16 link 2:
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 2:33:1 u32 ht 2:33: match ip dst 198.51.0.0/16 hashkey mask 0x0000ff00 at 16 link 3:
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 3:64:1 u32 ht 3:64: match ip dst 198.51.100.0/24 hashkey mask 0x000000ff at 16 link 4:
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 4:50:1 u32 ht 4:50: match ip dst 198.51.100.80/32 match ip dport 443 0xffff  flowid 1:0x21
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 7: u32 divisor 256
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 6: u32 divisor 256
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 5: u32 divisor 256
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 1:cb:1 u32 ht 1:cb: match ip dst 203.0.0.0/8 hashkey mask 0x00ff0000 at 16 link 5:
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 5:0:1 u32 ht 5:0: match ip dst 203.0.0.0/16 hashkey mask 0x0000ff00 at 16 link 6:
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 6:71:1 u32 ht 6:71: match ip dst 203.0.113.0/24 hashkey mask 0x000000ff at 16 link 7:
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 7:a:1 u32 ht 7:a: match ip dst 203.0.113.10/32 flowid 1:0x22
    $TC filter add dev $DEV protocol ip parent ffff: prio 1 handle 800:0:1 u32 match ip src 203.0.113.10/32 police rate 64kbit burst 19k drop flowid :1 
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 7:b:1 u32 ht 7:b: match ip dst 203.0.113.11/32 flowid 1:0x23
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 7:c:1 u32 ht 7:c: match ip dst 203.0.113.12/32 flowid 1:0x24
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 7:d:1 u32 ht 7:d: match ip dst 203.0.113.13/32 flowid 1:0x25
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 7:e:1 u32 ht 7:e: match ip dst 203.0.113.14/32 flowid 1:0x26
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 7:f:1 u32 ht 7:f: match ip dst 203.0.113.15/32 flowid 1:0x27
    $TC filter add dev $DEV protocol ip parent ffff: prio 1 handle 800:0:2 u32 match ip src 203.0.113.15/32 police rate 64kbit burst 19k drop flowid :1 
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 7:10:1 u32 ht 7:10: match ip dst 203.0.113.16/32 flowid 1:0x28
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 7:11:1 u32 ht 7:11: match ip dst 203.0.113.17/32 flowid 1:0x29
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32768 handle 7fc: u32 divisor 256
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32768 handle 7fd: u32 divisor 256
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32768 handle 7fe: u32 divisor 256
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32768 handle 7ff: u32 divisor 256
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32768 handle 801:0:1 u32 match ip6 dst 2001:d00::/24 hashkey mask 0x000000ff at 24 link 7ff:
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32768 handle 7ff:b8:1 u32 ht 7ff:b8: match ip6 dst 2001:db8::/32 hashkey mask 0xff000000 at 28 link 7fe:
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32768 handle 7fe:0:1 u32 ht 7fe:0: match ip6 dst 2001:db8::/40 hashkey mask 0x00ff0000 at 28 link 7fd:
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32768 handle 7fd:12:1 u32 ht 7fd:12: match ip6 dst 2001:db8:12::/48 hashkey mask 0x0000ff00 at 28 link 7fc:
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32768 handle 7fc:34:1 u32 ht 7fc:34: match ip6 dst 2001:db8:12:3405::80/128 match ip6 dport 443 0xffff  flowid 1:0x21
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32768 handle 7fc:30:1 u32 ht 7fc:30: match ip6 dst 2001:db8:12:3000::/56 flowid 1:0x22
    $TC filter add dev $DEV protocol ipv6 parent ffff: prio 32768 handle 801:0:1 u32 match ip6 src 2001:db8:12:3000::/56 police rate 64kbit burst 19k drop flowid :1 
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32768 handle 7fc:31:1 u32 ht 7fc:31: match ip6 dst 2001:db8:12:3100::/56 flowid 1:0x23
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32768 handle 7fc:32:1 u32 ht 7fc:32: match ip6 dst 2001:db8:12:3200::/56 flowid 1:0x24
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32768 handle 7fc:33:1 u32 ht 7fc:33: match ip6 dst 2001:db8:12:3300::/56 flowid 1:0x25
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32768 handle 7fc:34:2 u32 ht 7fc:34: match ip6 dst 2001:db8:12:3400::/56 flowid 1:0x26
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32768 handle 7fc:35:1 u32 ht 7fc:35: match ip6 dst 2001:db8:12:3500::/56 flowid 1:0x27
    $TC filter add dev $DEV protocol ipv6 parent ffff: prio 32768 handle 801:0:2 u32 match ip6 src 2001:db8:12:3500::/56 police rate 64kbit burst 19k drop flowid :1 
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32768 handle 7fc:36:1 u32 ht 7fc:36: match ip6 dst 2001:db8:12:3600::/56 flowid 1:0x28
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32768 handle 7fc:37:1 u32 ht 7fc:37: match ip6 dst 2001:db8:12:3700::/56 flowid 1:0x29
    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio 32768 handle 801:0:2 u32 match ip6 dst 2001:db8::/32 flowid 1:0x2a
