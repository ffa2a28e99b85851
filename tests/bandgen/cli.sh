#!/usr/bin/env bash
# bandgen's command line and its refusals: the usage line, the unsigned root
# rates, unsafe device names, too many classes for HTB's minor numbers, the
# entry with blanks around its "/", and a write error.
set -u
: "${BIN:?}" "${DATA:?}"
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

# Root rates are atoi'd, then unsigned 32-bit.
run eth0 -8 2048kbit "$cfg"
grep -qxF '$TC class add dev $DEV parent 1: classid 1:1 htb rate 536870911kbps ceil 256kbps burst 614k quantum 1536' \
  "$tmp/out" || failed "root class line for -8 and 2048kbit"

# Ordinary names give the usual script; anything the shell would not take
# literally, or the kernel would not take as a name, gives nothing on
# standard output, one line on standard error and status 1.
for dev in eth0 enp3s0 wan.100 ppp0 br-lan veth_0 123456789012345; do
  run "$dev" 2048 4096 "$cfg"
  [ "$rc" -eq 0 ] && grep -qxF "DEV=$dev" "$tmp/out" || failed "device $dev refused"
done
for dev in 'eth0;reboot' "eth0;touch $tmp/owned" '$(touch x)' '`id`' 'a b' 'eth0|x' 'a&' \
    'x>y' "a'b" 'a"b' 'eth0:1' 'a/b' '' '.' '..' '1234567890123456' $'eth0\nreboot' '*'; do
  for form in "" --batch; do
    run $form "$dev" 2048 4096 "$cfg"
    [ "$rc" -eq 1 ] || failed "device '$dev' ($form) exited $rc"
    [ -s "$tmp/out" ] && failed "device '$dev' ($form) wrote on standard output"
    [ "$(wc -l <"$tmp/err")" -eq 1 ] && grep -q '^bandgen: unusable device name "' "$tmp/err" ||
      failed "device '$dev' ($form): $(cat "$tmp/err")"
  done
done
[ -e "$tmp/owned" ] && failed "a device name ran a command"

# Minor numbers: 0x20 up to 0xffff is 65504 classes and clients.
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
many 65503 >"$tmp/fits.cfg"
run eth0 2048 4096 "$tmp/fits.cfg"
[ "$rc" -eq 0 ] && grep -q 'parent 1:0x20 classid 1:0xffff ' "$tmp/out" ||
  failed "65504 classes and clients: exit $rc, $(tail -c 300 "$tmp/out")"
many 65504 >"$tmp/over.cfg"
for form in "" --batch; do
  run $form eth0 2048 4096 "$tmp/over.cfg"
  [ "$rc" -eq 1 ] || failed "65505 classes and clients ($form) exited $rc"
  [ -s "$tmp/out" ] && failed "65505 classes and clients ($form) wrote on standard output"
  [ "$(cat "$tmp/err")" = "bandgen: 65505 classes and clients need class ids up to 1:0x10000, but HTB minor numbers end at 0xffff (at most 65504 classes and clients)" ] ||
    failed "overflow message: $(cat "$tmp/err")"
done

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

# A script cut short is not a success.
if [ -w /dev/full ]; then
  "$bg" eth0 2048 4096 "$cfg" >/dev/full 2>"$tmp/err"
  rc=$?
  [ "$rc" -eq 1 ] && grep -q '^bandgen: cannot write the script: ' "$tmp/err" ||
    failed "write error: exit $rc, $(cat "$tmp/err")"
fi

[ "$fail" -eq 0 ] && echo "command line behaves"
exit "$fail"
