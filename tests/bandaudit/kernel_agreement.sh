#!/usr/bin/env bash
# The lookup must name the client whose filter the kernel would pick: for
# each entry, a u32 filter "match ip dst ENTRY" steers traffic into class
# 1:20, a datagram goes to each address, and the class's byte counter says
# whether the kernel matched it. bandaudit must agree. An entry that tc
# refuses matches nothing in the kernel, and must match nothing here either.
set -u
. "$SRC/tests/kernel/lib.sh"
kernel_setup
command -v python3 >/dev/null || kernel_skip "python3 is not installed"

in_a ip route add default via 10.77.0.2
in_a tc qdisc add dev "$DEV" root handle 1: htb default 10
in_a tc class add dev "$DEV" parent 1: classid 1:1 htb rate 10mbit
in_a tc class add dev "$DEV" parent 1:1 classid 1:10 htb rate 5mbit
in_a tc class add dev "$DEV" parent 1:1 classid 1:20 htb rate 5mbit

work=$(mktemp -d)
trap 'kernel_cleanup; rm -rf "$work"' EXIT

class_bytes() {  # classid
  in_a tc -s class show dev "$DEV" classid "$1" | awk '/Sent/ { print $2; exit }'
}

# Whether the kernel puts a datagram to $1, port ${2:-9}, into class
# ${3:-1:20}.
kernel_matches() {
  local before after i class=${3:-1:20}
  before=$(class_bytes "$class")
  send_udp "$1" "${2:-9}" 1 32 0
  for i in 1 2 3 4 5 6 7 8 9 10; do
    after=$(class_bytes "$class")
    [ "$after" != "$before" ] && return 0
    sleep 0.05
  done
  return 1
}

fail=0
check() {  # entry address...
  local entry=$1 filter=yes addr k b
  shift
  printf 'class lan { bandwidth 1; limit 2; burst 1; priority 1;\n client c { bandwidth 1; limit 2; burst 1; priority 1; dst { %s; }; };\n};\n' \
    "$entry" >"$work/one.cfg"
  in_a tc filter del dev "$DEV" parent 1: 2>/dev/null
  in_a tc filter add dev "$DEV" parent 1: protocol ip prio 1 u32 \
    match ip dst "$entry" flowid 1:20 2>/dev/null || filter=no
  for addr in "$@"; do
    k=no b=no
    [ "$filter" = yes ] && kernel_matches "$addr" && k=yes
    [ -n "$("$BIN/bandaudit" FINDIP "$addr" "$work/one.cfg")" ] && b=yes
    if [ "$k" != "$b" ]; then
      echo "FAIL: $entry, $addr: kernel matches: $k, bandaudit reports: $b (tc took the filter: $filter)"
      fail=1
    else
      echo "ok: $entry, $addr: $k"
    fi
  done
}

check 192.168.0.0/16 192.168.0.5 192.168.2.5 192.169.0.1
check 172.16.0.0/12 172.16.9.9 172.17.0.1 172.31.255.255 172.32.0.0 172.15.255.255
check 10.0.0.0/4 10.200.1.1 11.0.0.1 15.255.255.255 16.0.0.0
check 0.0.0.0/0 8.8.8.8 203.0.113.9
check 192.168.1.128/25 192.168.1.200 192.168.1.127
check 192.168.1.10/32 192.168.1.10 192.168.1.11
check 192.168.1.77/24 192.168.1.1 192.168.2.1
check 192.168.010.0/24 192.168.8.1 192.168.10.1
check 192.168.08.0/24 192.168.8.1 192.168.0.1
check 192.168.256.0/24 192.168.0.1
check 10.0.0.1/33 10.0.0.1
check 10.0.0.0/40 10.0.0.1
# tc reads a prefix with a leading 0 as octal.
check 10.0.0.0/010 10.200.0.1 11.0.0.1
check 10.0.0.0/024 10.0.15.1 10.0.16.1
check 10.0.0.0/08 10.0.0.1

# Entries with ports, through the lines bandgen writes: the script is run
# and the client's class 1:0x21 counts what its filters took. A datagram
# goes to each address at the port given.
check_script() {  # entry port address...
  local entry=$1 port=$2 addr k b
  shift 2
  printf 'class default { bandwidth 1000; };\nclass lan { bandwidth 1000; limit 2000; burst 2; priority 1;\n client c { bandwidth 1000; limit 2000; burst 2; priority 1; dst { %s; }; };\n};\n' \
    "$entry" >"$work/one.cfg"
  "$BIN/bandgen" "$DEV" 10000 10000 "$work/one.cfg" >"$work/one.sh"
  in_a sh "$work/one.sh" >/dev/null 2>&1
  for addr in "$@"; do
    k=no b=no
    kernel_matches "$addr" "$port" 1:0x21 && k=yes
    [ -n "$("$BIN/bandaudit" FINDIP "$addr" "$work/one.cfg")" ] && b=yes
    if [ "$k" != "$b" ]; then
      echo "FAIL: $entry, $addr port $port: kernel matches: $k, bandaudit reports: $b"
      fail=1
    else
      echo "ok: $entry, $addr port $port: $k"
    fi
  done
}

# A wildcard in a line with a port: bandgen leaves the address out.
check_script "0.0.0.0/32 9" 9 203.0.113.9 10.9.9.9
check_script "0.0.0.0/0 9" 9 198.51.100.1
check_script "0.0.0.0/32" 9 203.0.113.9
check_script "10.0.0.0/8 9" 9 10.1.1.1 11.1.1.1
# A port tc refuses leaves no line; the other port's line stands.
check_script "10.0.0.0/8 70000" 9 10.1.1.1
check_script "0.0.0.0/0 70000" 9 10.1.1.1
check_script "10.0.0.0/8 70000, 9" 9 10.1.1.1
exit "$fail"
