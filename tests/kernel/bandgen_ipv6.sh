#!/usr/bin/env bash
# A dual-stack configuration applied with the real tc, as a script and as a
# batch: IPv4 and IPv6 packets (UDP datagrams and TCP SYNs) must each be
# counted in the class the file's order gives. The IPv6 filters stand in
# their own u32 priorities, so an early /128 beats a later /48 around it, a
# port-only IPv6 wildcard takes what no earlier IPv6 filter took, a pair of
# an IPv4 destination and an IPv6 source makes no filter at all, and IPv4
# packets never meet an IPv6 filter.
set -u
: "${BIN:?}" "${SRC:?}"
. "$SRC/tests/kernel/lib.sh"
. "$SRC/tests/kernel/lib6.sh"
command -v python3 >/dev/null || kernel_skip "python3 is not installed"
work=$(mktemp -d)
cleanup() { kernel_cleanup; rm -rf "$work"; }
fail=0
failed() { echo "FAIL: $*"; fail=1; }

cat >"$work/dual.cfg" <<'CFG'
class default { bandwidth 100000; };
class all {
    bandwidth 100000; limit 100000; burst 10; priority 1; que pfifo;
    client v4one { bandwidth 8; limit 8; burst 1; priority 1; dst { 10.77.1.1/32; }; };
    client sub { bandwidth 8; limit 8; burst 1; priority 1;
        dst { 10.77.2.0/24; fd77:100::/56; }; };
    client early6 { bandwidth 8; limit 8; burst 1; priority 1; dst { fd77:200::5; }; };
    client catch6 { bandwidth 8; limit 8; burst 1; priority 1; dst { fd77:200::/48; }; };
    client https6 { bandwidth 8; limit 8; burst 1; priority 1; dst { fd77:300::/64 443; }; };
    client dns6 { bandwidth 8; limit 8; burst 1; priority 1; dst { ::/0 53; }; };
    client pair { bandwidth 8; limit 8; burst 1; priority 1;
        dst { fd77:500::/64; 10.77.5.0/24; }; src { fd77::1; }; };
    client from6 { bandwidth 8; limit 8; burst 1; priority 1; src { fd77::/64 7000; }; };
};
CFG
# address protocol port class label
cat >"$work/probes" <<'PROBES'
10.77.1.1 udp 9 21 IPv4-client
10.77.2.9 udp 9 22 dual-stack-IPv4
fd77:100::9 udp 9 22 dual-stack-IPv6
fd77:100:0:ff::1 udp 9 22 inside-the-/56
fd77:100::9 tcp 9 22 dual-stack-IPv6-SYN
fd77:200::5 udp 9 23 /128-before-its-/48
fd77:200::6 udp 9 24 the-/48
fd77:300::1 tcp 443 25 IPv6-port-SYN
fd77:300::1 udp 9 10 IPv6-other-port
fd77:400::1 udp 53 26 IPv6-wildcard-port
fd77:100::9 udp 53 22 earlier-than-the-wildcard
fd77:500::1 udp 9 27 IPv6-pair
10.77.5.1 udp 9 10 IPv4-with-an-IPv6-source
fd77:600::1 udp 9 10 IPv6-no-filter
PROBES

counts() {
  in_a tc -s class show dev "$DEV" | awk '
    /^class htb/ { split($3, id, ":"); minor = id[2] }
    /^ Sent / { print minor, $4 }' | sort
}

# Like bandgen_filters.sh's probe: the class must rise by the count and no
# other leaf class may move; the default class also gets ARP and IPv6
# neighbour and multicast chatter.
probe() {  # addr protocol port want label
  local addr=$1 proto=$2 port=$3 want=$4 label=$5 n=3 got
  counts >"$work/before"
  if [ "$proto" = tcp ] || [ "${addr#*:}" != "$addr" ]; then
    send6 "$proto" "$addr" "$port" "$n"
  else
    send_udp "$addr" "$port" "$n" 64 0.01
  fi
  sleep 0.2
  counts >"$work/after"
  got=$(join "$work/before" "$work/after" | awk -v want="$want" -v n="$n" '
    $3 != $2 && $1 != "1" && $1 != "20" && ($1 != "10" || want == "10") {
      d = $3 - $2; if ($1 == "10" && d >= n) d = n
      printf "%s%s+%d", sep, $1, d; sep = " " }')
  [ "$got" = "$want+$n" ] || failed "$6: $label: $proto to $addr port $port should be counted in 1:$want alone, went to: ${got:-nowhere}"
}

run() {  # form
  kernel_setup
  trap cleanup EXIT
  kernel_ipv6
  for a in 10.77.1.1 10.77.2.9 10.77.5.1; do peer_address "$a"; done
  if [ "$1" = batch ]; then
    "$BIN/bandgen" --batch "$DEV" 1000000 1000000 "$work/dual.cfg" >"$work/dual.batch" ||
      failed "bandgen --batch"
    in_a tc -force -batch "$work/dual.batch" 2>"$work/err"
    # Only the first two lines, the deletes of a fresh device, may fail.
    grep -o 'Command failed [^ ]*:[0-9]*' "$work/err" | sed 's/.*://' | grep -vx -e 1 -e 2 |
      while read -r n; do sed -n "${n}p" "$work/dual.batch"; done | head -3 >"$work/failed"
  else
    "$BIN/bandgen" "$DEV" 1000000 1000000 "$work/dual.cfg" >"$work/dual.sh" || failed "bandgen"
    in_a sh "$work/dual.sh" >/dev/null 2>"$work/err"
    grep -v -e '^RTNETLINK answers: No such file or directory' -e '^Error: Cannot delete qdisc' \
      -e 'Add client' -e '^$' "$work/err" | head -3 >"$work/failed"
  fi
  [ -s "$work/failed" ] && failed "$1: tc refused: $(cat "$work/failed")"
  # IPv6 filters only in the IPv6 priorities, IPv4 ones only in priority 1.
  in_a tc filter show dev "$DEV" | awk '/flowid/ { print $5, $7 }' | sort | uniq -c >"$work/prios"
  printf '      2 ip 1\n      7 ipv6 32768\n' | cmp -s - "$work/prios" ||
    failed "$1: filters per protocol and priority: $(tr -s ' \n' ' ' <"$work/prios")"
  # Settle the neighbour entries before counting.
  send_udp 10.77.1.1 9 1 8 0
  send6 udp fd77:600::1 9 1
  sleep 0.3
  while read -r addr proto port want label; do
    probe "$addr" "$proto" "$port" "$want" "$label" "$1"
  done <"$work/probes"
  kernel_cleanup
}

run script
run batch
[ "$fail" -eq 0 ] && echo "IPv4 and IPv6 packets land where the file's order sends them"
exit "$fail"
