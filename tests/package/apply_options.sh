#!/usr/bin/env bash
# bandshape-apply's command line without a device: --help on standard output
# with status 0 (the text is tests/package/bandshape-apply.help), --version as
# "bandshape-apply VERSION", and a wrong command line with today's usage line
# on standard error and status 2.
#   apply_options.sh VERSION
set -u
version=$1
helper=$BIN/bandshape-apply
fails=0
usage='Usage: bandshape-apply [--batch] [--hashed] [--upload-ifb] [--force] [--full] [--no-wait] [--dry-run] [--verbose] <device> <root_class_rate> <root_class_limit> <cfg_file>
   or: bandshape-apply [--no-wait] --stop <device>'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# case_ STATUS STDOUT-FILE STDERR-TEXT ARGS...: both streams byte for byte.
case_() {
  local want_status=$1 want_out=$2 want_err=$3 status
  shift 3
  "$helper" "$@" >"$work/out" 2>"$work/err" </dev/null
  status=$?
  printf '%s' "$want_err" >"$work/want_err"
  if [ "$status" -eq "$want_status" ] && cmp -s "$work/out" "$want_out" &&
     cmp -s <(printf '%s' "$(cat "$work/err")") "$work/want_err"; then
    echo "ok: bandshape-apply $* (status $status)"
  else
    echo "FAIL: bandshape-apply $*: status $status (want $want_status)"
    diff "$want_out" "$work/out" | head -n 5
    diff "$work/want_err" <(printf '%s' "$(cat "$work/err")") | head -n 5
    fails=$((fails + 1))
  fi
}
help=$SRC/tests/package/bandshape-apply.help
printf 'bandshape-apply %s\n' "$version" >"$work/version"
: >"$work/empty"

for args in --help -h '--batch --help' '--verbose -h eth0'; do
  # shellcheck disable=SC2086
  case_ 0 "$help" '' $args
done
for args in --version -V '--batch --version'; do
  # shellcheck disable=SC2086
  case_ 0 "$work/version" '' $args
done
case_ 2 "$work/empty" "$usage"
case_ 2 "$work/empty" "$usage" eth0 2048 4096
case_ 2 "$work/empty" "$usage" --batch eth0 2048 4096
case_ 2 "$work/empty" "$usage" eth0 2048 4096 cfg extra
case_ 2 "$work/empty" "bandshape-apply: unknown option '--frob'
$usage" --frob eth0 2048 4096 cfg
case_ 2 "$work/empty" "bandshape-apply: unknown option '-x'
$usage" -x eth0 2048 4096 cfg
# Options come before the device; afterwards a word is an argument.
case_ 2 "$work/empty" "$usage" eth0 --help
# A dry run of --stop has nothing to show.
case_ 2 "$work/empty" "$usage" --dry-run --stop eth0

if [ "$fails" -ne 0 ]; then echo "$fails failed"; exit 1; fi
echo "all passed"
