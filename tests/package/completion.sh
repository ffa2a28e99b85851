#!/usr/bin/env bash
# The bash completion of the three programs, driven the way bash drives it:
# COMP_WORDS and COMP_CWORD set, the completion function called, COMPREPLY
# read back.
# With the argument "full", bash-completion's own library is loaded first,
# as in an interactive shell that has it; otherwise the file stands alone.
set -u
fails=0
if [ "${1:-}" = full ]; then
  lib=/usr/share/bash-completion/bash_completion
  [ -r "$lib" ] || { echo "skipped: bash-completion is not installed"; exit 77; }
  # shellcheck source=/dev/null
  source "$lib"
fi
# shellcheck source=/dev/null
source "$SRC/completion/bandshape"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$SRC/examples/office.cfg" "$work/office.cfg"
mkdir "$work/etc"

# complete FUNCTION WORD... : the sorted candidates for the last word.
complete_() {
  local fn=$1; shift
  COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=()
  "$fn" 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}" | sort
}
expect() {  # description expected actual
  if [ "$2" = "$3" ]; then echo "ok: $1"
  else echo "FAIL: $1"; echo "  expected: $(echo $2)"; echo "  got:      $(echo $3)"; fails=$((fails + 1)); fi
}
lines() { printf '%s\n' "$@" | sort; }

interfaces=$(ls /sys/class/net | sort)
[ -n "$interfaces" ] || { echo "skipped: no network interfaces in /sys/class/net"; exit 77; }
first=$(echo "$interfaces" | head -n 1)

expect "bandview completes every long and short option" \
  "$(lines --interface --file --all --threshold --match --help --version --kbytes --one \
           --nodefault --classes -i -f -a -t -m -h -V -k -1 -D -c)" \
  "$(complete_ _bandview bandview -)"
expect "bandview completes long options by prefix" "$(lines --nodefault)" \
  "$(complete_ _bandview bandview --nod)"
expect "bandview -i completes interface names" "$interfaces" "$(complete_ _bandview bandview -i '')"
expect "bandview --interface=PREFIX completes interface names" \
  "$(echo "$interfaces" | grep "^${first:0:1}")" \
  "$(complete_ _bandview bandview --interface = "${first:0:1}")"
expect "bandview -f completes files and directories" "$(lines "$work/etc" "$work/office.cfg")" \
  "$(complete_ _bandview bandview -i "$first" -f "$work/")"
expect "bandview --file=PATH completes files" "$work/office.cfg" \
  "$(complete_ _bandview bandview --file = "$work/off")"
expect "bandview -m completes the class and client names of the -f file" \
  "$(lines boss office servers staff web)" \
  "$(complete_ _bandview bandview -f "$work/office.cfg" -m '')"
expect "bandview -m takes the names by prefix" "$(lines servers staff)" \
  "$(complete_ _bandview bandview --file = "$work/office.cfg" --match s)"
expect "bandview -t offers nothing" "" "$(complete_ _bandview bandview -t '')"

expect "bandgen's device argument completes interface names" "$interfaces" \
  "$(complete_ _bandgen bandgen '')"
expect "bandgen offers --batch for a leading dash" "--batch" "$(complete_ _bandgen bandgen --)"
expect "bandgen --batch is followed by the device" "$interfaces" \
  "$(complete_ _bandgen bandgen --batch '')"
expect "bandgen's rates offer nothing" "" "$(complete_ _bandgen bandgen "$first" '')"
expect "bandgen's fourth argument completes files" "$work/office.cfg" \
  "$(complete_ _bandgen bandgen "$first" 2048 4096 "$work/o")"
expect "bandgen --batch shifts the file to the fifth word" "$work/office.cfg" \
  "$(complete_ _bandgen bandgen --batch "$first" 2048 4096 "$work/o")"

expect "bandshape-apply completes like bandgen" "$work/office.cfg" \
  "$(complete_ _bandgen bandshape-apply --batch "$first" 2048 4096 "$work/o")"
check_registered() { complete -p "$1" 2>/dev/null | grep -q -- "-F $2 $1\$"; }
for pair in bandview:_bandview bandgen:_bandgen bandaudit:_bandaudit bandshape-apply:_bandgen; do
  if check_registered "${pair%%:*}" "${pair#*:}"; then echo "ok: ${pair%%:*} is registered"
  else echo "FAIL: ${pair%%:*} is not registered with ${pair#*:}"; fails=$((fails + 1)); fi
done

expect "bandaudit's first argument offers FINDIP" "FINDIP" "$(complete_ _bandaudit bandaudit FI)"
expect "bandaudit's first argument completes files" "$work/office.cfg" \
  "$(complete_ _bandaudit bandaudit "$work/of")"
expect "the address after FINDIP offers nothing" "" "$(complete_ _bandaudit bandaudit FINDIP '')"
expect "after an address, the configuration file" "$work/office.cfg" \
  "$(complete_ _bandaudit bandaudit findip 10.1.2.3 "$work/of")"
expect "a summary takes one argument only" "" \
  "$(complete_ _bandaudit bandaudit "$work/office.cfg" '')"

if [ "$fails" -ne 0 ]; then echo "$fails failed"; exit 1; fi
