#!/usr/bin/env bash
# bandaudit --version: "bandaudit VERSION", the project's version, status 0,
# wherever the option stands; never read as a path or an address.
set -u
: "${BIN:?}" "${SRC:?}"
version=$(sed -n 's/^project(bandshape VERSION \([0-9.]*\).*/\1/p' "$SRC/CMakeLists.txt")
[ -n "$version" ] || { echo "no version in $SRC/CMakeLists.txt"; exit 1; }
fail=0
for args in "--version" "FINDIP 10.0.0.1 --version" "--version a.cfg" "FINDIP --version 10.0.0.1 a.cfg"; do
  # shellcheck disable=SC2086
  out=$("$BIN/bandaudit" $args 2>&1 </dev/null)
  rc=$?
  [ "$rc" -eq 0 ] && [ "$out" = "bandaudit $version" ] ||
    { echo "FAIL: bandaudit $args: exit $rc, $out"; fail=1; }
done
exit "$fail"
