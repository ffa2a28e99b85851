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
 echo Add class homes, que pfifo limit 5
  $TC class add dev $DEV parent 1:1 classid 1:0x20 htb rate 512kbps ceil 1024kbps burst 2457k prio 1 quantum 1536
      echo -e -n "" Add client h1"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x21 htb rate 32kbps ceil 64kbps burst 153k prio 1 quantum 1536
    $TC qdisc add dev $DEV parent 1:0x21 handle 0x21: pfifo limit 5
      echo -e -n "" Add client h2"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x22 htb rate 32kbps ceil 64kbps burst 153k prio 1 quantum 1536
    $TC qdisc add dev $DEV parent 1:0x22 handle 0x22: pfifo limit 5
      echo -e -n "" Add client h3"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x23 htb rate 32kbps ceil 64kbps burst 153k prio 1 quantum 1536
    $TC qdisc add dev $DEV parent 1:0x23 handle 0x23: pfifo limit 5
      echo -e -n "" Add client h4"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x24 htb rate 32kbps ceil 64kbps burst 153k prio 1 quantum 1536
    $TC qdisc add dev $DEV parent 1:0x24 handle 0x24: pfifo limit 5
      echo -e -n "" Add client h5"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x25 htb rate 32kbps ceil 64kbps burst 153k prio 1 quantum 1536
    $TC qdisc add dev $DEV parent 1:0x25 handle 0x25: pfifo limit 5
      echo -e -n "" Add client all"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x26 htb rate 32kbps ceil 64kbps burst 153k prio 1 quantum 1536
    $TC qdisc add dev $DEV parent 1:0x26 handle 0x26: pfifo limit 5
      echo -e -n "" Add client up"                 "
   $TC class add dev $DEV parent 1:0x20 classid 1:0x27 htb rate 32kbps ceil 64kbps burst 153k prio 1 quantum 1536
    $TC class add dev $IFB parent 1:1 classid 1:0x27 htb rate 128kbit ceil 128kbit burst 38k quantum 1536
    $TC qdisc add dev $DEV parent 1:0x27 handle 0x27: pfifo limit 5
    $TC qdisc add dev $IFB parent 1:0x27 handle 0x27: pfifo limit 5

 echo ""
 echo ""
 echo Add class servers, que pfifo limit 5
  $TC class add dev $DEV parent 1:1 classid 1:0x28 htb rate 512kbps ceil 1024kbps burst 2457k prio 2 quantum 1536
      echo -e -n "" Add client s1"                 "
   $TC class add dev $DEV parent 1:0x28 classid 1:0x29 htb rate 32kbps ceil 64kbps burst 153k prio 1 quantum 1536
    $TC qdisc add dev $DEV parent 1:0x29 handle 0x29: pfifo limit 5
      echo -e -n "" Add client s2"                 "
   $TC class add dev $DEV parent 1:0x28 classid 1:0x2a htb rate 32kbps ceil 64kbps burst 153k prio 1 quantum 1536
    $TC qdisc add dev $DEV parent 1:0x2a handle 0x2a: pfifo limit 5
      echo -e -n "" Add client s3"                 "
   $TC class add dev $DEV parent 1:0x28 classid 1:0x2b htb rate 32kbps ceil 64kbps burst 153k prio 1 quantum 1536
    $TC qdisc add dev $DEV parent 1:0x2b handle 0x2b: pfifo limit 5
      echo -e -n "" Add client ssh"                 "
   $TC class add dev $DEV parent 1:0x28 classid 1:0x2c htb rate 32kbps ceil 64kbps burst 153k prio 1 quantum 1536
    $TC qdisc add dev $DEV parent 1:0x2c handle 0x2c: pfifo limit 5
      echo -e -n "" Add client marked"                 "
   $TC class add dev $DEV parent 1:0x28 classid 1:0x2d htb rate 32kbps ceil 64kbps burst 153k prio 1 quantum 1536
    $TC qdisc add dev $DEV parent 1:0x2d handle 0x2d: pfifo limit 5

 echo ""
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 4: u32 divisor 256
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 3: u32 divisor 256
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 2: u32 divisor 256
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 1: u32 divisor 256
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 800:0:1 u32 match u32 0 0 at 0 hashkey mask 0xff000000 at 16 link 1:
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 1:a:1 u32 ht 1:a: match ip dst 10.0.0.0/8 hashkey mask 0x00ff0000 at 16 link 2:
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 2:10:1 u32 ht 2:10: match ip dst 10.16.0.0/16 hashkey mask 0x0000ff00 at 16 link 3:
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 3:1:1 u32 ht 3:1: match ip dst 10.16.1.0/24 hashkey mask 0x000000ff at 16 link 4:
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 4:1:1 u32 ht 4:1: match ip dst 10.16.1.1/32 match ip dport 80 0xffff  flowid 1:0x21
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 4:1:2 u32 ht 4:1: match ip dst 10.16.1.1/32 match ip dport 443 0xffff  flowid 1:0x21
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 4:2:1 u32 ht 4:2: match ip dst 10.16.1.2/32 match mark 3 0xffff  flowid 1:0x22
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 4:4:1 u32 ht 4:4: match ip dst 10.16.1.4/30 flowid 1:0x23
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 4:5:1 u32 ht 4:5: match ip dst 10.16.1.4/30 flowid 1:0x23
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 4:6:1 u32 ht 4:6: match ip dst 10.16.1.4/30 flowid 1:0x23
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 4:7:1 u32 ht 4:7: match ip dst 10.16.1.4/30 flowid 1:0x23
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 5: u32 divisor 256
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 3:2:1 u32 ht 3:2: match ip dst 10.16.2.0/24 hashkey mask 0x000000ff at 16 link 5:
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 5:9:1 u32 ht 5:9: match ip dst 10.16.2.9/32 flowid 1:0x23
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 4:5:2 u32 ht 4:5: match ip dst 10.16.1.5/32 match ip src 192.168.0.1/32 match ip sport 25 0xffff  flowid 1:0x24
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 5:1:1 u32 ht 5:1: match ip dst 10.16.2.1/32 flowid 1:0x25
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 5:2:1 u32 ht 5:2: match ip dst 10.16.2.2/32 flowid 1:0x25
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 800:0:2 u32 match ip dst 10.16.0.0/16 flowid 1:0x26
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 9: u32 divisor 256
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 8: u32 divisor 256
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 7: u32 divisor 256
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 6: u32 divisor 256
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 800:0:3 u32 match u32 0 0 at 0 hashkey mask 0xff000000 at 16 link 6:
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 6:a:1 u32 ht 6:a: match ip dst 10.0.0.0/8 hashkey mask 0x00ff0000 at 16 link 7:
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 7:10:1 u32 ht 7:10: match ip dst 10.16.0.0/16 hashkey mask 0x0000ff00 at 16 link 8:
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 8:3:1 u32 ht 8:3: match ip dst 10.16.3.0/24 hashkey mask 0x000000ff at 16 link 9:
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 9:1:1 u32 ht 9:1: match ip dst 10.16.3.1/32 flowid 1:0x27
    $TC filter add dev $IFB protocol ip parent 1:0 prio 1 handle 4: u32 divisor 256
    $TC filter add dev $IFB protocol ip parent 1:0 prio 1 handle 3: u32 divisor 256
    $TC filter add dev $IFB protocol ip parent 1:0 prio 1 handle 2: u32 divisor 256
    $TC filter add dev $IFB protocol ip parent 1:0 prio 1 handle 1: u32 divisor 256
    $TC filter add dev $IFB protocol ip parent 1:0 prio 1 handle 800:0:1 u32 match u32 0 0 at 0 hashkey mask 0xff000000 at 12 link 1:
    $TC filter add dev $IFB protocol ip parent 1:0 prio 1 handle 1:a:1 u32 ht 1:a: match ip src 10.0.0.0/8 hashkey mask 0x00ff0000 at 12 link 2:
    $TC filter add dev $IFB protocol ip parent 1:0 prio 1 handle 2:10:1 u32 ht 2:10: match ip src 10.16.0.0/16 hashkey mask 0x0000ff00 at 12 link 3:
    $TC filter add dev $IFB protocol ip parent 1:0 prio 1 handle 3:3:1 u32 ht 3:3: match ip src 10.16.3.0/24 hashkey mask 0x000000ff at 12 link 4:
    $TC filter add dev $IFB protocol ip parent 1:0 prio 1 handle 4:1:1 u32 ht 4:1: match ip src 10.16.3.1/32 flowid 1:0x27
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 9:2:1 u32 ht 9:2: match ip dst 10.16.3.2/32 flowid 1:0x27
    $TC filter add dev $IFB protocol ip parent 1:0 prio 1 handle 4:2:1 u32 ht 4:2: match ip src 10.16.3.2/32 flowid 1:0x27
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 9:3:1 u32 ht 9:3: match ip dst 10.16.3.3/32 flowid 1:0x27
    $TC filter add dev $IFB protocol ip parent 1:0 prio 1 handle 4:3:1 u32 ht 4:3: match ip src 10.16.3.3/32 flowid 1:0x27
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 9:4:1 u32 ht 9:4: match ip dst 10.16.3.4/32 flowid 1:0x27
    $TC filter add dev $IFB protocol ip parent 1:0 prio 1 handle 4:4:1 u32 ht 4:4: match ip src 10.16.3.4/32 flowid 1:0x27
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 9:5:1 u32 ht 9:5: match ip dst 10.16.3.5/32 flowid 1:0x27
    $TC filter add dev $IFB protocol ip parent 1:0 prio 1 handle 4:5:1 u32 ht 4:5: match ip src 10.16.3.5/32 flowid 1:0x27
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 9:6:1 u32 ht 9:6: match ip dst 10.16.3.6/32 flowid 1:0x27
    $TC filter add dev $IFB protocol ip parent 1:0 prio 1 handle 4:6:1 u32 ht 4:6: match ip src 10.16.3.6/32 flowid 1:0x27
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 9:7:1 u32 ht 9:7: match ip dst 10.16.3.7/32 flowid 1:0x27
    $TC filter add dev $IFB protocol ip parent 1:0 prio 1 handle 4:7:1 u32 ht 4:7: match ip src 10.16.3.7/32 flowid 1:0x27
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 9:8:1 u32 ht 9:8: match ip dst 10.16.3.8/32 flowid 1:0x27
    $TC filter add dev $IFB protocol ip parent 1:0 prio 1 handle 4:8:1 u32 ht 4:8: match ip src 10.16.3.8/32 flowid 1:0x27
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle d: u32 divisor 256
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle c: u32 divisor 256
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle b: u32 divisor 256
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle a: u32 divisor 256
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 800:0:4 u32 match u32 0 0 at 0 hashkey mask 0xff000000 at 12 link a:
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle a:ac:1 u32 ht a:ac: match ip src 172.0.0.0/8 hashkey mask 0x00ff0000 at 12 link b:
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle b:10:1 u32 ht b:10: match ip src 172.16.0.0/16 hashkey mask 0x0000ff00 at 12 link c:
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle c:0:1 u32 ht c:0: match ip src 172.16.0.0/24 hashkey mask 0x000000ff at 12 link d:
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle d:1:1 u32 ht d:1: match ip src 172.16.0.1/32 flowid 1:0x29
     $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle d:2:1 u32 ht d:2: match ip src 172.16.0.2/32 flowid 1:0x29
     $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle d:3:1 u32 ht d:3: match ip src 172.16.0.3/32  match ip sport 53 0xffff flowid 1:0x2a
     $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle e: u32 divisor 256
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle c:1:1 u32 ht c:1: match ip src 172.16.1.0/24 hashkey mask 0x000000ff at 12 link e:
    $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle e:1:1 u32 ht e:1: match ip src 172.16.1.1/32 flowid 1:0x2b
     $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle e:2:1 u32 ht e:2: match ip src 172.16.1.2/32 flowid 1:0x2b
     $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle e:3:1 u32 ht e:3: match ip src 172.16.1.3/32 flowid 1:0x2b
     $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle e:4:1 u32 ht e:4: match ip src 172.16.1.4/32 flowid 1:0x2b
     $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle e:5:1 u32 ht e:5: match ip src 172.16.1.5/32 flowid 1:0x2b
     $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle e:6:1 u32 ht e:6: match ip src 172.16.1.6/32 flowid 1:0x2b
     $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 800:0:5 u32 match ip sport 22 0xffff flowid 1:0x2c
     $TC filter add dev $DEV protocol ip parent 1:0 prio 1 handle 800:0:6 u32 match mark 9 0xffff flowid 1:0x2d
