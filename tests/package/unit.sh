#!/usr/bin/env bash
# bandshape@.service as systemd reads it, without installing it: the unit
# with the helper's path filled in passes systemd-analyze verify, for a
# plain device name and an escaped one; it follows its device (bound to it,
# ordered after it, and hung under it by systemctl enable); and its sandbox
# keeps the exposure that systemd-analyze security gives it at 2.0 or less.
# That leaves room for the rights a proof in a namespace of its own needs
# (CAP_SYS_ADMIN, a network namespace), not for undoing the sandbox. The
# web view's unit likewise, unprivileged.
set -u
skip() { echo "skipped: $*"; exit 77; }
command -v systemd-analyze >/dev/null ||
  skip "systemd-analyze is not installed (apt-get install -y systemd)"

fails=0
ok() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
check() {
  local what=$1; shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}
quiet() { [ "$1" -eq 0 ] && [ -z "$2" ]; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
helper=$BIN/bandshape-apply
[ -x "$helper" ] || helper=$SRC/systemd/bandshape-apply
unit=$work/bandshape@.service
sed "s|@SBINDIR@|$(dirname "$helper")|" "$SRC/systemd/bandshape@.service.in" >"$unit"
check "the helper's path is filled in" grep -q "^ExecStart=$helper " "$unit"

for instance in eth0 'eth\x2dlan' 'eth0.100'; do
  cp "$unit" "$work/bandshape@$instance.service"
  out=$(cd "$work" && systemd-analyze verify --man=no "./bandshape@$instance.service" 2>&1)
  status=$?
  check "systemd-analyze verify passes on bandshape@$instance.service${out:+: $out}" quiet "$status" "$out"
done

line() { grep -qx "$1" "$unit"; }
check "bound to its device" line 'BindsTo=sys-subsystem-net-devices-%i.device'
check "started after its device" line 'After=sys-subsystem-net-devices-%i.device'
check "wanted by its device when enabled" line 'WantedBy=sys-subsystem-net-devices-%i.device'
check "the device's name (unescaped) is what the helper gets" \
  grep -q '^ExecStart=.* \$OPTIONS %I \${RATE} \${CEIL} /etc/bandshape/%I.conf$' "$unit"
check "no capability but CAP_NET_ADMIN and, for the proof's network namespace, CAP_SYS_ADMIN" \
  line 'CapabilityBoundingSet=CAP_NET_ADMIN CAP_SYS_ADMIN'
check "no namespaces but network ones" line 'RestrictNamespaces=net'
check "its record of the last apply writable" line 'StateDirectory=bandshape'
check "stopping removes the shaping, its IFB device included" \
  line "ExecStop=-$helper --stop %I"

# Enabling it, as systemctl does on a machine (here into a scratch root),
# hangs it under the device's own unit, for a plain and an escaped name.
root=$work/root
mkdir -p "$root/usr/lib/systemd/system"
sed "s|@SBINDIR@|/usr/sbin|" "$SRC/systemd/bandshape@.service.in" \
  >"$root/usr/lib/systemd/system/bandshape@.service"
for instance in eth0 'eth\x2dlan'; do
  systemctl --root="$root" enable "bandshape@$instance.service" >/dev/null 2>&1
  link=$root/etc/systemd/system/sys-subsystem-net-devices-$instance.device.wants/bandshape@$instance.service
  check "systemctl enable bandshape@$instance hangs it under sys-subsystem-net-devices-$instance.device" \
    [ -L "$link" ]
  systemctl --root="$root" disable "bandshape@$instance.service" >/dev/null 2>&1
  check "and systemctl disable takes it away" [ ! -e "$link" ]
done

cp "$unit" "$work/bandshape@eth0.service"
report=$(cd "$work" && systemd-analyze security --offline=yes --threshold=20 "./bandshape@eth0.service" 2>&1)
status=$?
figure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$report")
echo "   systemd-analyze security: exposure $figure"
if [ -z "$figure" ]; then
  echo "$report" | tail -n 5
  fail "systemd-analyze security gives an exposure figure"
else
  check "the exposure is at most 2.0 (status $status)" [ "$status" -eq 0 ]
  [ "$status" -eq 0 ] || grep '✗' <<<"$report"
fi

# The web view's unit: valid, unprivileged, on loopback unless told
# otherwise, and sandboxed at least as tightly as the apply unit.
web=$work/bandview-web@.service
sed "s|@SBINDIR@|$(dirname "$helper")|" "$SRC/systemd/bandview-web@.service.in" >"$web"
cp "$web" "$work/bandview-web@eth0.service"
out=$(cd "$work" && systemd-analyze verify --man=no "./bandview-web@eth0.service" 2>&1)
status=$?
check "systemd-analyze verify passes on bandview-web@eth0.service${out:+: $out}" quiet "$status" "$out"
wline() { grep -qx "$1" "$web"; }
check "the web view runs as a dynamic user" wline 'DynamicUser=yes'
check "with no capability" wline 'CapabilityBoundingSet='
check "serving loopback by default" wline 'Environment=LISTEN=127.0.0.1:9108'
check "and reachable from loopback alone unless a drop-in says otherwise" \
  eval 'wline IPAddressDeny=any && wline IPAddressAllow=localhost'
report=$(cd "$work" && systemd-analyze security --offline=yes --threshold=20 "./bandview-web@eth0.service" 2>&1)
status=$?
figure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$report")
echo "   systemd-analyze security (web view): exposure $figure"
check "the web view's exposure is at most 2.0 (status $status)" [ -n "$figure" ] && [ "$status" -eq 0 ]
[ "$status" -eq 0 ] || grep '✗' <<<"$report"

if [ "$fails" -ne 0 ]; then echo "$fails failed"; exit 1; fi
echo "all passed"
