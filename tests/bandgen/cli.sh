#!/usr/bin/env bash
# bandgen's command line and its refusals: the usage line, --help and
# --version, the unsigned root rates and their warnings, unsafe device
# names, too many classes for HTB's minor numbers, an id asked twice, the
# entry with blanks around its "/", the largest mark, and a write error.
set -u
: "${BIN:?}" "${DATA:?}" "${SRC:?}"
bg="$BIN/bandgen"
cfg="$DATA/bandgen/office.cfg"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
failed() { echo "FAIL: $*"; fail=1; }

run() {  # bandgen arguments...; leaves $tmp/out, $tmp/err and $rc
  "$bg" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
  rc=$?
}

# Usage: any count but four (or --batch and four); the file is not opened.
# Four words are always the script form, even when the first is --batch.
usage="Usage: $bg <device> <root_class_rate> <root_class_limit> <cfg_file>"
for args in "" "eth0 1 2" "eth0 1 2 $tmp/absent extra" "--batch eth0 1 2 $tmp/absent extra" \
    "-b eth0 1 2 $tmp/absent"; do
  # shellcheck disable=SC2086
  run $args
  [ "$rc" -eq 1 ] || failed "'$args' exited $rc, not 1"
  [ "$(cat "$tmp/out")" = "$usage" ] || failed "'$args' printed: $(cat "$tmp/out")"
  [ -s "$tmp/err" ] && failed "'$args' wrote on standard error: $(cat "$tmp/err")"
done

# --help and --version wherever they stand: standard output, status 0;
# neither is ever a device or a path.
version=$(sed -n 's/^project(bandshape VERSION \([0-9.]*\).*/\1/p' "$SRC/CMakeLists.txt")
for args in "--help" "eth0 2048 --help" "--batch eth0 1 2 --help" "--help --version"; do
  # shellcheck disable=SC2086
  run $args
  [ "$rc" -eq 0 ] && cmp -s "$DATA/bandgen/help.out" "$tmp/out" && [ ! -s "$tmp/err" ] ||
    failed "'$args': exit $rc, $(head -n 2 "$tmp/out" "$tmp/err")"
done
for args in "--version" "eth0 1 2 --version" "--version --help"; do
  # shellcheck disable=SC2086
  run $args
  [ "$rc" -eq 0 ] && [ -n "$version" ] && [ "$(cat "$tmp/out")" = "bandgen $version" ] &&
    [ ! -s "$tmp/err" ] || failed "'$args': exit $rc, $(cat "$tmp/out" "$tmp/err")"
done
if [ -w /dev/full ]; then
  "$bg" --help >/dev/full 2>"$tmp/err"
  rc=$?
  [ "$rc" -eq 1 ] && grep -q '^bandgen: cannot write the help text: ' "$tmp/err" ||
    failed "--help to a full disk: exit $rc, $(cat "$tmp/err")"
fi

# Root rates are atoi'd, then unsigned 32-bit; anything but plain digits
# draws one warning line per rate that says what it was read as.
run eth0 -8 2048kbit "$cfg"
grep -qxF '$TC class add dev $DEV parent 1: classid 1:1 htb rate 536870911kbps ceil 256kbps burst 614k quantum 1536' \
  "$tmp/out" || failed "root class line for -8 and 2048kbit"
cat >"$tmp/want" <<'LINES'
bandgen: warning: root class rate "-8" is not a plain decimal number; read as 4294967288 kbit/s
bandgen: warning: root class limit "2048kbit" is not a plain decimal number; read as 2048 kbit/s
LINES
[ "$rc" -eq 0 ] && cmp -s "$tmp/want" "$tmp/err" || failed "warnings for -8 and 2048kbit: $(cat "$tmp/err")"
"$bg" --batch eth0 10 0 "$cfg" >"$tmp/plain" 2>/dev/null
run --batch eth0 10mbit abc "$cfg"
cmp -s "$tmp/plain" "$tmp/out" || failed "10mbit and abc are not read as 10 and 0"
[ "$rc" -eq 0 ] && [ "$(wc -l <"$tmp/err")" -eq 2 ] &&
  grep -qF 'rate "10mbit" is not a plain decimal number; read as 10 kbit/s' "$tmp/err" &&
  grep -qF 'limit "abc" is not a plain decimal number; read as 0 kbit/s' "$tmp/err" ||
  failed "warnings for 10mbit and abc: $(cat "$tmp/err")"
run eth0 0002048 4096 "$cfg"
[ "$rc" -eq 0 ] && [ ! -s "$tmp/err" ] || failed "plain rates drew: $(cat "$tmp/err")"

# Ordinary names give the usual script; anything the shell would not take
# literally, or the kernel would not take as a name, gives nothing on
# standard output, one line on standard error and status 1.
# --upload-ifb: at most once, before the four words, beside --batch; the
# IFB device's name must fit in 15 bytes.
for args in "--upload-ifb --upload-ifb eth0 1 2 $cfg" "--batch --batch eth0 1 2 $cfg" \
    "eth0 --upload-ifb 1 2 $cfg" "--upload-ifb --batch --batch eth0 1 2 $cfg"; do
  # shellcheck disable=SC2086
  run $args
  [ "$rc" -eq 1 ] && [ "$(cat "$tmp/out")" = "$usage" ] || failed "'$args': exit $rc, $(cat "$tmp/out")"
done
run --upload-ifb enp3s0f1np1 2048 4096 "$cfg"
[ "$rc" -eq 0 ] && grep -qxF "IFB=ifb-enp3s0f1np1" "$tmp/out" || failed "an 11-byte device with --upload-ifb"
run --batch --upload-ifb enp3s0f1np12 2048 4096 "$cfg"
[ "$rc" -eq 1 ] && [ ! -s "$tmp/out" ] &&
  grep -qxF 'bandgen: --upload-ifb needs the device "ifb-enp3s0f1np12" beside "enp3s0f1np12", which is longer than 15 bytes: use a device name of at most 11 bytes' "$tmp/err" ||
  failed "a 12-byte device with --upload-ifb: exit $rc, $(cat "$tmp/err")"

for dev in eth0 enp3s0 wan.100 ppp0 br-lan veth_0 123456789012345; do
  run "$dev" 2048 4096 "$cfg"
  [ "$rc" -eq 0 ] && grep -qxF "DEV=$dev" "$tmp/out" || failed "device $dev refused"
done
for dev in 'eth0;reboot' "eth0;touch $tmp/owned" '$(touch x)' '`id`' 'a b' 'eth0|x' 'a&' \
    'x>y' "a'b" 'a"b' 'eth0:1' 'a/b' '' '.' '..' '1234567890123456' $'eth0\nreboot' '*' \
    '-' '-eth0' '--batch'; do
  for form in "" --batch; do
    run $form "$dev" 2048 4096 "$cfg"
    [ "$rc" -eq 1 ] || failed "device '$dev' ($form) exited $rc"
    [ -s "$tmp/out" ] && failed "device '$dev' ($form) wrote on standard output"
    [ "$(wc -l <"$tmp/err")" -eq 1 ] && grep -q '^bandgen: unusable device name "' "$tmp/err" ||
      failed "device '$dev' ($form): $(cat "$tmp/err")"
  done
done
[ -e "$tmp/owned" ] && failed "a device name ran a command"
# One argument short of the batch form: "--batch" would be the device.
run --batch eth0 2048 "$cfg"
[ "$rc" -eq 1 ] && [ ! -s "$tmp/out" ] &&
  [ "$(cat "$tmp/err")" = "bandgen: unusable device name \"--batch\": use 1 to 15 letters, digits, '.', '_', '-', '+' or '@', not beginning with '-' (and not \".\" or \"..\")" ] ||
  failed "--batch with three more arguments: exit $rc, $(cat "$tmp/out" "$tmp/err")"

# Minor numbers: 0x20 up to 0xfffe is 65503 classes and clients; 0xffff
# would give a leaf queue the ingress qdisc's handle ffff:.
many() {  # clients in one class
  python3 - "$1" <<'PY'
import sys
n = int(sys.argv[1])
print("class all { bandwidth 8; limit 8; burst 1; priority 1;")
for i in range(n):
    print("client c%d { bandwidth 8; limit 8; burst 1; priority 1; mark %d; };" % (i, i + 1))
print("};")
PY
}
many 65502 >"$tmp/fits.cfg"
run eth0 2048 4096 "$tmp/fits.cfg"
[ "$rc" -eq 0 ] && grep -q 'parent 1:0x20 classid 1:0xfffe ' "$tmp/out" &&
  grep -q 'parent 1:0xfffe handle 0xfffe: ' "$tmp/out" ||
  failed "65503 classes and clients: exit $rc, $(tail -c 300 "$tmp/out")"
many 65503 >"$tmp/over.cfg"
for form in "" --batch; do
  run $form eth0 2048 4096 "$tmp/over.cfg"
  [ "$rc" -eq 1 ] || failed "65504 classes and clients ($form) exited $rc"
  [ -s "$tmp/out" ] && failed "65504 classes and clients ($form) wrote on standard output"
  [ "$(cat "$tmp/err")" = "bandgen: 65504 classes and clients need class ids up to 1:0xffff, but they end at 1:0xfffe, since a client's leaf queue takes its id as handle and ffff: is the ingress qdisc's (at most 65503 classes and clients)" ] ||
    failed "overflow message: $(cat "$tmp/err")"
done

# A client asking for an id the numbering cannot give (`id N;`): no tree at
# all, the reason on standard error, in both forms.
printf '%s\n' 'class default { bandwidth 64; };' 'class lan {' \
  'bandwidth 512; limit 1024; burst 0; priority 1;' \
  'client a { bandwidth 8; limit 16; burst 0; priority 1; id 40; dst { 10.0.0.1/32; }; };' \
  'client b { bandwidth 8; limit 16; burst 0; priority 1; id 40; dst { 10.0.0.2/32; }; };' \
  '};' >"$tmp/asked.cfg"
for form in "" --batch; do
  run $form eth0 2048 4096 "$tmp/asked.cfg"
  [ "$rc" -eq 1 ] && [ ! -s "$tmp/out" ] &&
    [ "$(cat "$tmp/err")" = "bandgen: client b in class lan asks for id 40, which another client asked for first" ] ||
    failed "an id asked twice ($form): exit $rc, $(head -c 300 "$tmp/out" "$tmp/err")"
done

# A configuration error in the batch form: nothing at all on standard
# output, so that `bandgen --batch ... >f; tc -force -batch f` applies no
# half tree; the reader's message goes to standard error, status 1. (The
# script form keeps the message ahead of its script: golden.sh.)
run --batch eth0 2048 4096 "$DATA/bandgen/error.cfg"
[ "$rc" -eq 1 ] || failed "batch with a configuration error exited $rc"
[ -s "$tmp/out" ] && failed "batch with a configuration error wrote: $(head -3 "$tmp/out")"
[ "$(cat "$tmp/err")" = "Error at line 14 (Duplicate limit)." ] ||
  failed "batch with a configuration error said: $(cat "$tmp/err")"

# Blanks or tabs around "/" still make one network; no port 0 appears.
printf '%s\n' 'class k { bandwidth 8; limit 8; burst 1; priority 1;' \
  'client c { bandwidth 8; limit 8; burst 1; priority 1;' \
  $'dst { 10.0.0.0 / 24 80; 10.1.0.0\t/24; 10.2.0.0/ 16 443, 444 ; };' \
  'src { 10.3.0.0 /8; }; }; };' >"$tmp/slash.cfg"
run eth0 2048 4096 "$tmp/slash.cfg"
grep 'U32}' "$tmp/out" | sed 's/^ *//' >"$tmp/filters"
cat >"$tmp/want" <<'LINES'
$TC ${U32} match ip dst 10.0.0.0/24 match ip dport 80 0xffff  match ip src 10.3.0.0/8 flowid 1:0x21
$TC ${U32} match ip dst 10.1.0.0/24 match ip src 10.3.0.0/8 flowid 1:0x21
$TC ${U32} match ip dst 10.2.0.0/16 match ip dport 443 0xffff  match ip src 10.3.0.0/8 flowid 1:0x21
$TC ${U32} match ip dst 10.2.0.0/16 match ip dport 444 0xffff  match ip src 10.3.0.0/8 flowid 1:0x21
LINES
[ "$rc" -eq 0 ] && cmp -s "$tmp/want" "$tmp/filters" ||
  { failed "entries with blanks around /:"; diff "$tmp/want" "$tmp/filters"; }

# A mark is matched under the mask 0xffff: 65535 is the largest that works.
for mark in 65535 65536; do
  printf '%s\n' 'class k { bandwidth 8; limit 8; burst 1; priority 1;' \
    "client c { bandwidth 8; limit 8; burst 1; priority 1; mark $mark; }; };" >"$tmp/mark.cfg"
  run eth0 2048 4096 "$tmp/mark.cfg"
  if [ "$mark" = 65535 ]; then
    [ "$rc" -eq 0 ] && grep -q "match mark 65535 0xffff flowid 1:0x21" "$tmp/out" ||
      failed "mark 65535: exit $rc"
  else
    [ "$rc" -eq 1 ] && [ "$(head -n 1 "$tmp/out")" = "Error at line 2 (Mark above 65535)." ] &&
      ! grep -q "match mark" "$tmp/out" || failed "mark 65536: exit $rc, $(head -n 1 "$tmp/out")"
  fi
done

# A script cut short is not a success.
if [ -w /dev/full ]; then
  "$bg" eth0 2048 4096 "$cfg" >/dev/full 2>"$tmp/err"
  rc=$?
  [ "$rc" -eq 1 ] && grep -q '^bandgen: cannot write the script: ' "$tmp/err" ||
    failed "write error: exit $rc, $(cat "$tmp/err")"
fi

[ "$fail" -eq 0 ] && echo "command line behaves"
exit "$fail"
