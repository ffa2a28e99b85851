#!/usr/bin/env bash
# The IPv6 lookup must name the client whose filter the kernel would pick,
# as kernel_agreement.sh checks for IPv4: for each entry, a u32 filter
# "protocol ipv6 ... match ip6 dst ENTRY" steers traffic into class 1:20, a
# datagram goes to each address, and the class's byte counter says whether
# the kernel matched it; bandaudit FINDIP must agree. Then entries with
# ports through the script bandgen writes, where :: with a port takes any
# IPv6 address, and an IPv4 entry that must take no IPv6 packet.
set -u
. "$SRC/tests/kernel/lib.sh"
. "$SRC/tests/kernel/lib6.sh"
kernel_setup
kernel_ipv6
command -v python3 >/dev/null || kernel_skip "python3 is not installed"

in_a tc qdisc add dev "$DEV" root handle 1: htb default 10
in_a tc class add dev "$DEV" parent 1: classid 1:1 htb rate 10mbit
in_a tc class add dev "$DEV" parent 1:1 classid 1:10 htb rate 5mbit
in_a tc class add dev "$DEV" parent 1:1 classid 1:20 htb rate 5mbit

work=$(mktemp -d)
trap 'kernel_cleanup; rm -rf "$work"' EXIT

class_bytes() {  # classid
  in_a tc -s class show dev "$DEV" classid "$1" | awk '/Sent/ { print $2; exit }'
}

kernel_matches() {  # address [port [class]]
  local before after i class=${3:-1:20}
  before=$(class_bytes "$class")
  send6 udp "$1" "${2:-9}" 1
  for i in 1 2 3 4 5 6 7 8 9 10; do
    after=$(class_bytes "$class")
    [ "$after" != "$before" ] && return 0
    sleep 0.05
  done
  return 1
}

fail=0
verdict() {  # what address kernel bandaudit
  if [ "$3" != "$4" ]; then
    echo "FAIL: $1, $2: kernel matches: $3, bandaudit reports: $4"
    fail=1
  else
    echo "ok: $1, $2: $3"
  fi
}

check() {  # entry address...
  local entry=$1 addr k b
  shift
  printf 'class lan { bandwidth 1; limit 2; burst 1; priority 1;\n client c { bandwidth 1; limit 2; burst 1; priority 1; dst { %s; }; };\n};\n' \
    "$entry" >"$work/one.cfg"
  in_a tc filter del dev "$DEV" parent 1: 2>/dev/null
  in_a tc filter add dev "$DEV" parent 1: protocol ipv6 prio 32768 u32 \
    match ip6 dst "$entry" flowid 1:20 || { echo "FAIL: tc refuses $entry"; fail=1; }
  for addr in "$@"; do
    k=no b=no
    kernel_matches "$addr" && k=yes
    [ -n "$("$BIN/bandaudit" FINDIP "$addr" "$work/one.cfg")" ] && b=yes
    verdict "$entry" "$addr" "$k" "$b"
  done
}

check fd77:100::/56 fd77:100::9 fd77:100:0:ff::1 fd77:100:100::1 fd77:101::1
check fd77:200::5 fd77:200::5 fd77:200::4
check fd77:200::5/128 fd77:200::5 fd77:200::6
check fd77:300::/127 fd77:300::1 fd77:300::2
check fd77:400::/33 fd77:400::1 fd77:400:7fff::1 fd77:400:8000::1
check fd77:500::ff/120 fd77:500::1 fd77:500::1:1
check fd00::/8 fd77:600::1 fd77:6000::1
check ::/0 fd77:700::1
check FD77:0800:0000::0001 fd77:800::1 fd77:800::2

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
    verdict "$entry port $port" "$addr" "$k" "$b"
  done
}

check_script "::/0 9" 9 fd77:900::1
check_script "::/128 9" 9 fd77:900::2
check_script "fd77:a00::/64 9" 9 fd77:a00::1 fd77:b00::1
check_script "fd77:a00::/64 70000" 9 fd77:a00::1
check_script "fd77:a00::/64 70000, 9" 9 fd77:a00::1
# IPv4 entries take no IPv6 packet, the wildcard with a port included.
check_script "0.0.0.0/0 9" 9 fd77:c00::1
check_script "0.0.0.0/0" 9 fd77:c00::1
exit "$fail"
