#!/usr/bin/env bash
# CHECK's burst findings against the real tc and kernel, in a network
# namespace: for bursts on each side of the two limits (the size tc refuses,
# the buffer it wraps), bandgen's script is run and the class is read back.
# A burst CHECK calls refused must leave the class out; one it says is
# wrapped must come back from the kernel other than written; any other must
# come back as written.
set -u
. "$SRC/tests/kernel/lib.sh"
kernel_setup

work=$(mktemp -d)
trap 'kernel_cleanup; rm -rf "$work"' EXIT
fail=0

# The burst the kernel holds for class $1, in bytes ("" without the class).
kernel_burst() {
  in_a tc -d class show dev "$DEV" classid "$1" | awk '
    { for (i = 1; i < NF; i++) if ($i == "burst") { s = $(i + 1); break } }
    END {
      if (s == "") exit
      sub(/\/.*/, "", s)
      n = s + 0
      if (s ~ /Kb$/) n *= 1024; else if (s ~ /Mb$/) n *= 1048576; else if (s ~ /Gb$/) n *= 1073741824
      printf "%.0f\n", n
    }'
}

# case NAME CLASSID WRITTEN_KB WHO DEFAULT CLASS_VALUES CLIENT_VALUES
#   WHO: the start of CHECK's finding ("client c", "the default class").
burst_case() {
  local name=$1 id=$2 kb=$3 who=$4
  printf 'class default { bandwidth %s; };\nclass lan { %s\n  client c { %s dst { 10.9.0.1/32; }; };\n};\n' \
    "$5" "$6" "$7" >"$work/$name.cfg"
  local said=as_written took out
  out=$("$BIN/bandaudit" CHECK "$work/$name.cfg")
  grep -q ": error: $who[ ,:].*tc refuses" <<<"$out" && said=refused
  grep -q ": error: $who[ ,:].*tc wraps" <<<"$out" && said=wrapped
  in_a tc qdisc del dev "$DEV" root 2>/dev/null
  "$BIN/bandgen" "$DEV" 100000 100000 "$work/$name.cfg" >"$work/$name.sh" || {
    echo "FAIL: $name: bandgen refused the file"
    fail=1
    return
  }
  in_a sh "$work/$name.sh" >/dev/null 2>&1
  local got
  got=$(kernel_burst "$id")
  if [ -z "$got" ]; then
    took=refused
  else
    # tc prints the burst back from the buffer, rounded: a wrapped buffer
    # gives far less than written.
    took=$(awk -v got="$got" -v kb="$kb" 'BEGIN {
      w = kb * 1024; d = got - w; if (d < 0) d = -d
      print (d <= w / 100 + 1024 ? "as_written" : "wrapped") }')
  fi
  if [ "$said" != "$took" ]; then
    echo "FAIL: $name: CHECK says $said, the kernel holds ${got:-no class} bytes for $id ($took)"
    printf '%s\n' "$out"
    fail=1
  else
    echo "ok: $name: $said (${got:-no class} bytes)"
  fi
}

small='bandwidth 1000; limit 2000; burst 2; priority 1;'
wide='bandwidth 14000000; limit 14000000; burst 2; priority 1;'
# The largest size tc takes, and the first it refuses (at a rate fast enough
# for the buffer to hold it).
burst_case kb_4194303 1:21 4194303 "client c" 1000 "$wide" \
  'bandwidth 200000; limit 200000; burst 4194303; priority 1;'
burst_case kb_4194304 1:21 4194304 "client c" 1000 "$wide" \
  'bandwidth 200000; limit 200000; burst 4194304; priority 1;'
# burst 0 on both sides of the limit where 30 % of it reaches that size.
burst_case zero_13981013 1:21 4194303 "client c" 1000 "$wide" \
  'bandwidth 13981013; limit 13981013; burst 0; priority 1;'
burst_case zero_13981014 1:21 4194304 "client c" 1000 "$wide" \
  'bandwidth 13981013; limit 13981014; burst 0; priority 1;'
# The buffer at 8kbps: 2147 KB take 268 s, 2148 KB more than 2^32 ticks.
burst_case wrap_2147 1:21 2147 "client c" 1000 "$small" \
  'bandwidth 64; limit 64; burst 2147; priority 1;'
burst_case wrap_2148 1:21 2148 "client c" 1000 "$small" \
  'bandwidth 64; limit 64; burst 2148; priority 1;'
# The default class at 64 kbit/s takes the largest class burst: 30 % of 7160
# is 2147 KB, of 7161 2148 KB.
burst_case default_7160 1:10 2147 "the default class" 64 \
  'bandwidth 7160; limit 7160; burst 0; priority 1;' "$small"
burst_case default_7161 1:10 2148 "the default class" 64 \
  'bandwidth 7161; limit 7161; burst 0; priority 1;' "$small"
# A class burst tc refuses is the root class's too: nothing is made.
burst_case root_refused 1:1 4194304 "class lan" 1000 \
  'bandwidth 200000; limit 200000; burst 4194304; priority 1;' "$small"
exit "$fail"
