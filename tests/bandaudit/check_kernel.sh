#!/usr/bin/env bash
# CHECK against the real tc and kernel, in network namespaces:
# - every entry (and mark) CHECK calls refused is refused by tc, and every
#   one it accepts tc accepts: bandgen's script for a one-client file is
#   run and the client's filters are counted;
# - for every "never matches" finding, a datagram to that entry lands in
#   the class of the earlier client CHECK names, and a datagram to an entry
#   it leaves alone lands in its own client's class.
set -u
. "$SRC/tests/kernel/lib.sh"
kernel_setup
command -v python3 >/dev/null || kernel_skip "python3 is not installed"
in_a ip route add default via 10.77.0.2

work=$(mktemp -d)
trap 'kernel_cleanup; rm -rf "$work"' EXIT
fail=0

apply() {  # cfg
  "$BIN/bandgen" "$DEV" 100000 100000 "$1" >"$work/apply.sh" || return 1
  in_a sh "$work/apply.sh" >/dev/null 2>&1
}

# Filters of client 1:0x21 in the kernel.
client_filters() {
  in_a tc filter show dev "$DEV" parent 1: | grep -c 'flowid 1:21 '
}

one_client() {  # body of client c
  printf 'class default { bandwidth 1000; };\nclass lan { bandwidth 1000; limit 2000; burst 2; priority 1;\n  client c { bandwidth 1000; limit 2000; burst 2; priority 1; %s };\n};\n' \
    "$1" >"$work/one.cfg"
}

refusal() {  # client body
  local body=$1 said took
  one_client "$body"
  said=accepted
  "$BIN/bandaudit" CHECK "$work/one.cfg" | grep -q 'tc refuses' && said=refused
  apply "$work/one.cfg"
  took=refused
  [ "$(client_filters)" -gt 0 ] && took=accepted
  if [ "$said" != "$took" ]; then
    echo "FAIL: $body: CHECK says $said, tc $took"
    fail=1
  else
    echo "ok: $body: $said"
  fi
}

refusal 'dst { 192.168.1.300/32; };'
refusal 'dst { 10.0.0.0/33; };'
refusal 'dst { 10.0.0.0/32 70000; };'
refusal 'dst { 10.0.0.0/8 65535; };'
refusal 'dst { 10.0.0.0/8 0; };'
refusal 'dst { 192.168.08.0/24; };'
refusal 'dst { 192.168.010.0/24; };'
refusal 'dst { 10.0.0.0/08; };'
refusal 'dst { 10.0.0.0/010; };'
refusal 'dst { 10.0.0.0/024; };'
refusal 'dst { 10.0.0.0/0; };'
refusal 'dst { 4294967296.0.0.0/8; };'
refusal 'dst { 0.0.0.0/0 53; };'
refusal 'dst { 0.0.0.0/33 53; };'
refusal 'src { 10.0.0.0/99; };'
refusal 'src { 10.0.0.0/8 99999; };'
refusal 'src { 10.0.0.0/8 25; }; dst { 10.1.0.0/16; };'
refusal 'mark 70000; dst { 10.0.0.0/8; };'
refusal 'mark 65535; dst { 10.0.0.0/8; };'

# First match. Each client's probe: an address of its first entry and the
# port the datagram goes to.
cat >"$work/order.cfg" <<'CFG'
class default { bandwidth 1000; };
class lan { bandwidth 10000; limit 20000; burst 2; priority 1;
  client wide { bandwidth 100; limit 200; burst 2; priority 1; dst { 10.1.0.0/16; }; };
  client inner { bandwidth 100; limit 200; burst 2; priority 1; dst { 10.1.2.0/24; 10.5.0.0/16; }; };
  client host { bandwidth 100; limit 200; burst 2; priority 1; dst { 10.1.2.3/32 80; }; };
  client web { bandwidth 100; limit 200; burst 2; priority 1; dst { 10.2.0.0/16 80; }; };
  client webs { bandwidth 100; limit 200; burst 2; priority 1; dst { 10.2.0.0/16 80,443; }; };
  client dns { bandwidth 100; limit 200; burst 2; priority 1; dst { 0.0.0.0/0 53; }; };
  client late { bandwidth 100; limit 200; burst 2; priority 1; dst { 10.3.0.0/16 53; }; };
  client again { bandwidth 100; limit 200; burst 2; priority 1; dst { 10.2.0.0/16 80; }; };
};
CFG
declare -A minor=([wide]=21 [inner]=22 [host]=23 [web]=24 [webs]=25 [dns]=26 [late]=27 [again]=28)
declare -A probe=([inner]="10.1.2.9 9" [host]="10.1.2.3 80" [late]="10.3.4.5 53" [again]="10.2.7.7 80")
# Entries CHECK must leave alone, with the client that takes their packets.
own=("10.5.0.1 9 inner" "10.2.7.7 443 webs" "10.1.9.9 9 wide")

class_bytes() {
  in_a tc -s class show dev "$DEV" classid "1:$1" | awk '/Sent/ { print $2; exit }'
}

# Whether a datagram to $1:$2 lands in class 1:$3.
lands_in() {
  local before after i
  before=$(class_bytes "$3")
  send_udp "$1" "$2" 1 32 0
  for i in 1 2 3 4 5 6 7 8 9 10; do
    after=$(class_bytes "$3")
    [ "$after" != "$before" ] && return 0
    sleep 0.05
  done
  return 1
}

apply "$work/order.cfg"
"$BIN/bandaudit" CHECK "$work/order.cfg" >"$work/order.out"
found=0
while IFS= read -r line; do
  victim=$(sed -E 's/.*: warning: client ([^:]+): .*/\1/' <<<"$line")
  earlier=$(sed -E 's/.* taken earlier by client ([^ ]+) \(line.*/\1/' <<<"$line")
  found=$((found + 1))
  if [ -z "${probe[$victim]:-}" ] || [ -z "${minor[$earlier]:-}" ]; then
    echo "FAIL: unexpected finding: $line"
    fail=1
    continue
  fi
  set -- ${probe[$victim]}
  if lands_in "$1" "$2" "${minor[$earlier]}"; then
    echo "ok: $1 port $2 of $victim lands in $earlier's class"
  else
    echo "FAIL: $1 port $2 of $victim does not land in $earlier's class: $line"
    fail=1
  fi
done < <(grep 'taken earlier by client' "$work/order.out")
if [ "$found" -ne "${#probe[@]}" ]; then
  echo "FAIL: $found first-match findings, expected ${#probe[@]}:"
  cat "$work/order.out"
  fail=1
fi
for o in "${own[@]}"; do
  set -- $o
  if lands_in "$1" "$2" "${minor[$3]}"; then
    echo "ok: $1 port $2 lands in $3's own class"
  else
    echo "FAIL: $1 port $2 does not land in $3's class"
    fail=1
  fi
done
exit "$fail"
