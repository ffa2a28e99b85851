#!/usr/bin/env bash
# The Debian package, as an administrator meets it: cpack builds the .deb
# from this build tree; the package's control data is checked, and lintian
# (where it is installed) must report no error and no warning; it is
# unpacked into a scratch root and its programs, hardening, licence,
# changelog, manual pages, completion and unit are tried there. Only with
# BANDSHAPE_CI_INSTALL=1 (as .ci/run sets it) is it then installed for real
# with dpkg -i, its programs run from /usr/sbin, and removed with dpkg -r:
# otherwise the machine's packages are left alone.
#   package.sh BUILD_DIR VERSION
# Needs root, dpkg and cpack; otherwise it is skipped (exit 77). So it is,
# after every other check has passed, without lintian or systemd-analyze.
set -u
build=$1 version=$2
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root"
for tool in cpack dpkg dpkg-deb dpkg-shlibdeps groff man gzip; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

fails=0
unchecked=""  # the packages of the checks left out
ok() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
# quiet STATUS TEXT: the command ended with 0 and said nothing.
quiet() { [ "$1" -eq 0 ] && [ -z "$2" ]; }
check() {  # description command...
  local what=$1; shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}

work=$(mktemp -d)
installed_here=0
cleanup() {
  if [ "$installed_here" = 1 ]; then dpkg -r bandshape >/dev/null 2>&1; fi
  rm -rf "$work"
}
trap cleanup EXIT

# 1. Build the package.
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack could not build the package"
  exit 1
fi
deb=$(ls "$work"/out/bandshape_"$version"_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { cat "$work/cpack.log"; echo "FAIL: no bandshape_${version}_*.deb"; exit 1; }
ok "cpack built $(basename "$deb")"

# 2. Its control data.
field() { dpkg-deb -f "$deb" "$1"; }
check "Package is bandshape" [ "$(field Package)" = bandshape ]
check "Version is $version" [ "$(field Version)" = "$version" ]
check "Section is net" [ "$(field Section)" = net ]
check "Architecture is the machine's" [ "$(field Architecture)" = "$(dpkg --print-architecture)" ]
check "Maintainer is set" [ -n "$(field Maintainer)" ]
check "Description has a summary and a long text" \
  [ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 2 ]
depends=$(field Depends)
echo "   Depends: $depends"
check "Depends names libmnl0" grep -q '\blibmnl0\b' <<<"$depends"
check "Depends names libc6" grep -q '\blibc6\b' <<<"$depends"

# What Debian's own checker says: not one error or warning (information
# and pedantic tags are not failures, overrides carry their reasons).
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb" >"$work/lintian.out" 2>"$work/lintian.err"
  status=$?
  cat "$work/lintian.out"
  grep -v 'running with root privileges' "$work/lintian.err"
  lintian_clean() { [ "$status" -eq 0 ] && ! grep -q '^[EW]: ' "$work/lintian.out"; }
  check "lintian reports no errors and no warnings (status $status)" lintian_clean
else
  echo "not checked: lintian (not installed)"
  unchecked="$unchecked lintian"
fi

# 3. Unpacked into a scratch root.
root=$work/root
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x"; exit 1; }
expected_files="
usr/sbin/bandgen
usr/sbin/bandview
usr/sbin/bandaudit
usr/sbin/bandimport
usr/sbin/bandsteer
usr/sbin/bandshape-apply
usr/share/man/man8/bandgen.8.gz
usr/share/man/man8/bandview.8.gz
usr/share/man/man8/bandaudit.8.gz
usr/share/man/man8/bandimport.8.gz
usr/share/man/man8/bandsteer.8.gz
usr/share/man/man8/bandshape-apply.8.gz
usr/share/man/man5/bandshape.conf.5.gz
usr/share/doc/bandshape/examples/office.cfg
usr/share/doc/bandshape/examples/bandshape.env
usr/share/doc/bandshape/copyright
usr/share/doc/bandshape/changelog.gz
usr/share/lintian/overrides/bandshape
usr/share/bash-completion/completions/bandgen
usr/share/bash-completion/completions/bandview
usr/share/bash-completion/completions/bandaudit
usr/share/bash-completion/completions/bandimport
usr/share/bash-completion/completions/bandsteer
usr/share/bash-completion/completions/bandshape-apply
usr/lib/systemd/system/bandshape@.service
usr/lib/systemd/system/bandview-web@.service
"
for f in $expected_files; do
  if [ -f "$root/$f" ]; then :; else fail "missing /$f"; fi
done
ok "every file is in place"
for p in bandgen bandview bandaudit bandimport bandshape-apply; do
  check "/usr/sbin/$p is executable" [ -x "$root/usr/sbin/$p" ]
done
unexpected=$(cd "$root" && find . -type f | sed 's|^\./||' | sort |
  grep -vxF -f <(printf '%s\n' $expected_files) | grep -v '^usr/share/doc/bandshape/examples/.*\.cfg$')
check "no other files${unexpected:+: $unexpected}" [ -z "$unexpected" ]
check "the programs are stripped" \
  bash -c "! file '$root/usr/sbin/bandgen' | grep -q 'with debug_info'"

# Hardening, as the build flags give it: position independent, full RELRO
# (read-only after relocation, every symbol bound at start), the stack
# protector, and fortified libc calls (not in the debug preset, where the
# sanitizers check more than fortification would without optimisation).
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
for p in bandgen bandview bandaudit bandimport; do
  elf=$root/usr/sbin/$p
  check "$p is position independent" grep -q 'Type: *DYN' <(readelf -h "$elf")
  check "$p has RELRO" grep -q 'GNU_RELRO' <(readelf -lW "$elf")
  check "$p binds every symbol at start (now)" grep -Eq '\(BIND_NOW\)|\(FLAGS\).*NOW' <(readelf -dW "$elf")
  check "$p has the stack protector" grep -q '__stack_chk_fail' <(readelf --dyn-syms -W "$elf")
  if [ "$build_type" = Debug ]; then
    echo "not checked: fortified calls in $p (the debug preset builds without them)"
  else
    check "$p calls fortified libc functions" grep -Eq ' __[a-z_0-9]+_chk(@|$)' <(readelf --dyn-syms -W "$elf")
  fi
done

# The licence: GPL-2.0-or-later, machine-readable for Debian; the changelog
# in Debian's format, its latest entry this version.
doc=$root/usr/share/doc/bandshape
check "copyright is in the machine-readable format" \
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright"
check "copyright gives every file GPL-2.0-or-later" \
  bash -c "grep -A2 -x 'Files: \*' '$doc/copyright' | grep -qx 'License: GPL-2.0-or-later'"
check "copyright points at the full text on Debian systems" grep -q '/usr/share/common-licenses/GPL-2' "$doc/copyright"
if [ -r /usr/share/common-licenses/GPL-2 ]; then
  check "LICENSE at the top of the tree is the GPL version 2" cmp -s "$SRC/LICENSE" /usr/share/common-licenses/GPL-2
fi
check "the changelog's latest entry is $version" \
  [ "$(zcat "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version 2>/dev/null)" = "$version" ]

sbin=$root/usr/sbin
example=$root/usr/share/doc/bandshape/examples/office.cfg
# The installed programs behave like the ones in the build tree.
"$sbin/bandaudit" "$example" >"$work/audit.out" 2>&1
check "installed bandaudit reads the installed example (status 0)" [ $? -eq 0 ]
check "its summary is the build tree's" cmp -s "$work/audit.out" <("$build/bin/bandaudit" "$example" 2>&1)
check "its summary ends with the totals" \
  grep -qx '2 classes; CIR / MIR = 384 / 896; CIR2 / MIR2 = 288 / 896' "$work/audit.out"
"$sbin/bandaudit" FINDIP 192.168.2.5 "$example" >"$work/find.out" 2>&1
check "installed bandaudit FINDIP finds 192.168.2.5 in servers/web" \
  grep -q 'Client: web (96/384)' "$work/find.out"
"$sbin/bandgen" eth0 2048 4096 "$example" >"$work/gen.out" 2>&1
check "installed bandgen writes the script (status 0)" [ $? -eq 0 ]
check "its script is the build tree's" cmp -s "$work/gen.out" <("$build/bin/bandgen" eth0 2048 4096 "$example" 2>&1)
check "the script starts as a shell script for eth0" \
  [ "$(sed -n '1p;4p' "$work/gen.out" | tr '\n' ' ')" = "#!/bin/sh DEV=eth0 " ]
check "bandgen --batch writes tc batch lines" \
  grep -q '^class add dev eth0 parent 1: classid 1:1 htb rate 256kbps ceil 512kbps' \
  <("$sbin/bandgen" --batch eth0 2048 4096 "$example")
"$sbin/bandgen" 'eth0;reboot' 2048 4096 "$example" >"$work/unsafe.out" 2>/dev/null
status=$?
check "installed bandgen refuses an unsafe device name (status 1)" [ "$status" -eq 1 ]
check "and writes nothing on standard output" [ ! -s "$work/unsafe.out" ]
check "installed bandimport --version prints bandimport $version" \
  [ "$("$sbin/bandimport" --version)" = "bandimport $version" ]
check "installed bandimport writes the build tree's configuration" \
  cmp -s <("$sbin/bandimport" "$SRC/tests/data/bandimport/devices.csv" 2>&1) \
  <("$build/bin/bandimport" "$SRC/tests/data/bandimport/devices.csv" 2>&1)
check "installed bandview --version prints $version" \
  [ "$("$sbin/bandview" --version)" = "version: $version" ]
check "installed bandshape-apply --version prints bandshape-apply $version" \
  [ "$("$sbin/bandshape-apply" --version)" = "bandshape-apply $version" ]
check "installed bandshape-apply --help is the build tree's" \
  cmp -s <("$sbin/bandshape-apply" --help) <("$build/bin/bandshape-apply" --help)

# Manual pages: the compressed pages render without a warning.
for page in "$root"/usr/share/man/man*/*.gz; do
  name=$(basename "$page" .gz)
  warnings=$(zcat "$page" | groff -man -ww -z 2>&1)
  check "groff -man -ww -z reports nothing for $name${warnings:+: $warnings}" [ -z "$warnings" ]
  MANWIDTH=80 man -l "$page" >"$work/man.out" 2>"$work/man.err"
  check "man -l renders $name" grep -q '^NAME' "$work/man.out"
  check "man -l says nothing on standard error for $name" [ ! -s "$work/man.err" ]
  check "$name carries version $version" grep -q "bandshape $version" <(zcat "$page" | head -n 3)
done
check "bandgen(8) names its exit statuses" grep -q '^EXIT STATUS' \
  <(MANWIDTH=80 man -l "$root/usr/share/man/man8/bandgen.8.gz" 2>/dev/null)

# Completion: each file sets up every program under bash.
for p in bandgen bandview bandaudit bandimport bandshape-apply; do
  check "the completion file for $p completes $p" \
    bash -c "source '$root/usr/share/bash-completion/completions/$p' && complete -p $p >/dev/null"
done

# The unit names the helper where the package puts it.
unit=$root/usr/lib/systemd/system/bandshape@.service
check "the unit runs /usr/sbin/bandshape-apply" grep -q '^ExecStart=/usr/sbin/bandshape-apply ' "$unit"
check "the unit is a oneshot" grep -qx 'Type=oneshot' "$unit"
check "the unit remains active after its run" grep -qx 'RemainAfterExit=yes' "$unit"
check "bandshape-apply is valid sh" sh -n "$sbin/bandshape-apply"
if command -v systemd-analyze >/dev/null; then
  # systemd-analyze looks for the programs and manual pages on this
  # machine: point the unit at the scratch root's helper; the pages are
  # looked up once the package is installed.
  mkdir -p "$work/units"
  sed "s|/usr/sbin/bandshape-apply|$sbin/bandshape-apply|" "$unit" >"$work/units/bandshape@.service"
  out=$(systemd-analyze verify --man=no "$work/units/bandshape@eth0.service" 2>&1)
  status=$?
  check "systemd-analyze verify passes on the unit${out:+: $out}" quiet "$status" "$out"
else
  echo "not checked: systemd-analyze verify (systemd is not installed)"
  unchecked="$unchecked systemd"
fi

# 4. Installed for real, then removed, only when asked. An installation that
# was here before the test is left alone, and so is the machine when another
# dpkg is busy.
real_install() {
  if [ "${BANDSHAPE_CI_INSTALL:-}" != 1 ]; then
    echo "not checked: dpkg -i and dpkg -r (BANDSHAPE_CI_INSTALL=1 installs the package on this machine)"
    return
  fi
  if dpkg-query -W -f='${Status}' bandshape 2>/dev/null | grep -q ' installed$'; then
    echo "not checked: dpkg -i and dpkg -r (bandshape is already installed here)"
    return
  fi
  if ! dpkg -i "$deb" >"$work/dpkg-i.log" 2>&1; then
    cat "$work/dpkg-i.log"
    if grep -q 'lock' "$work/dpkg-i.log"; then
      echo "not checked: dpkg -i and dpkg -r (the dpkg database is locked)"
      return
    fi
    installed_here=1
    fail "dpkg -i installs the package"
    return
  fi
  installed_here=1
  ok "dpkg -i installs the package"
  check "dpkg reports it installed at $version" \
    [ "$(dpkg-query -W -f='${Status} ${Version}' bandshape)" = "install ok installed $version" ]
  check "/usr/sbin/bandaudit runs the installed example" \
    cmp -s <(/usr/sbin/bandaudit /usr/share/doc/bandshape/examples/office.cfg 2>&1) "$work/audit.out"
  check "/usr/sbin/bandgen runs the installed example" \
    cmp -s <(/usr/sbin/bandgen eth0 2048 4096 /usr/share/doc/bandshape/examples/office.cfg 2>&1) \
    "$work/gen.out"
  check "/usr/sbin/bandview --version runs" [ "$(/usr/sbin/bandview --version)" = "version: $version" ]
  check "man finds bandshape.conf(5)" [ "$(man -w 5 bandshape.conf 2>/dev/null)" = \
    /usr/share/man/man5/bandshape.conf.5.gz ]
  if command -v systemd-analyze >/dev/null; then
    out=$(systemd-analyze verify /usr/lib/systemd/system/bandshape@eth0.service 2>&1)
    status=$?
    check "systemd-analyze verify passes on the installed unit${out:+: $out}" \
      quiet "$status" "$out"
  fi
  if dpkg -r bandshape >"$work/dpkg-r.log" 2>&1; then
    installed_here=0
    ok "dpkg -r removes the package"
  else
    cat "$work/dpkg-r.log"
    fail "dpkg -r removes the package"
  fi
  check "dpkg no longer lists it" \
    bash -c "! dpkg-query -W -f='\${Status}' bandshape 2>/dev/null | grep -q ' installed\$'"
  left=""
  for f in $expected_files; do [ -e "/$f" ] && left="$left /$f"; done
  check "dpkg -r leaves none of its files${left:+:$left}" [ -z "$left" ]
  check "dpkg -r leaves no /usr/share/doc/bandshape" [ ! -e /usr/share/doc/bandshape ]
}
# One dpkg at a time among concurrent runs of this test.
exec 9>/run/lock/bandshape-package-test.lock 2>/dev/null || exec 9>"$work/lock"
flock -w 300 9
real_install

if [ "$fails" -ne 0 ]; then echo "$fails failed"; exit 1; fi
[ -z "$unchecked" ] || skip "all else passed; to check the rest: apt-get install -y$unchecked"
echo "all passed"
