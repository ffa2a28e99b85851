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
  [ -r "$lib" ] || { echo "skipped: bash-completion is not installed (apt-get install -y bash-completion)"; exit 77; }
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
           --nodefault --classes --json --prometheus --prometheus-all --upload --ids --follow \
           --listen --listen-auth -i -f -a -t -m -h -V -k -1 -D -c)" \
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
expect "bandgen offers its options for a leading dash" \
  "$(lines --batch --hashed --upload-ifb --open-default --update --diff --repair --ids --help --version)" \
  "$(complete_ _bandgen bandgen --)"
expect "bandgen offers each option once" "$(lines --batch --hashed --open-default)" \
  "$(complete_ _bandgen bandgen --upload-ifb --)"
expect "bandgen --upload-ifb --batch shifts the file to the sixth word" "$work/office.cfg" \
  "$(complete_ _bandgen bandgen --upload-ifb --batch "$first" 2048 4096 "$work/o")"
expect "bandgen --batch is followed by the device" "$interfaces" \
  "$(complete_ _bandgen bandgen --batch '')"
expect "bandgen's rates offer nothing" "" "$(complete_ _bandgen bandgen "$first" '')"
expect "bandgen's fourth argument completes files" "$work/office.cfg" \
  "$(complete_ _bandgen bandgen "$first" 2048 4096 "$work/o")"
expect "bandgen --batch shifts the file to the fifth word" "$work/office.cfg" \
  "$(complete_ _bandgen bandgen --batch "$first" 2048 4096 "$work/o")"

expect "bandshape-apply completes like bandgen" "$work/office.cfg" \
  "$(complete_ _bandshape_apply bandshape-apply --batch "$first" 2048 4096 "$work/o")"
expect "bandshape-apply offers its options for a leading dash" \
  "$(lines --batch --hashed --upload-ifb --force --full --no-wait --dry-run --stop --verbose --help --version)" \
  "$(complete_ _bandshape_apply bandshape-apply -)"
expect "bandshape-apply offers the options left by prefix" "$(lines --verbose --version)" \
  "$(complete_ _bandshape_apply bandshape-apply --batch --v)"
expect "bandshape-apply's device comes after its options" "$interfaces" \
  "$(complete_ _bandshape_apply bandshape-apply --verbose --batch '')"
expect "bandshape-apply's file comes after the options and three arguments" "$work/office.cfg" \
  "$(complete_ _bandshape_apply bandshape-apply -v --batch "$first" 2048 4096 "$work/o")"
expect "bandshape-apply's rates offer nothing" "" \
  "$(complete_ _bandshape_apply bandshape-apply -v "$first" '')"
expect "no options after the device" "" "$(complete_ _bandshape_apply bandshape-apply "$first" -)"
expect "nothing after --help" "" "$(complete_ _bandshape_apply bandshape-apply --help '')"
check_registered() { complete -p "$1" 2>/dev/null | grep -q -- "-F $2 $1\$"; }
for pair in bandview:_bandview bandgen:_bandgen bandaudit:_bandaudit bandimport:_bandimport bandshape-apply:_bandshape_apply; do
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


# The options of each program's own parser, one case a line:
# "what | the candidates | the words", the last word being completed. In
# the words '' is an empty word, %W/ the scratch directory and %DEV the
# first interface; in the candidates %IF stands for every interface.
while IFS='|' read -r what want words; do
  read -r -a w <<<"$words"
  for i in "${!w[@]}"; do
    case ${w[i]} in
      "''") w[i]= ;;
      %DEV) w[i]=$first ;;
      %W/*) w[i]=$work/${w[i]#%W/} ;;
    esac
  done
  read -r -a c <<<"$want"
  expected=$(for x in "${c[@]}"; do
    case $x in %IF) echo "$interfaces" ;; %W/*) echo "$work/${x#%W/}" ;; *) echo "$x" ;; esac
  done | sort)
  what=${what%"${what##*[! ]}"}
  expect "$what" "$(echo "$expected" | sed '/^$/d')" "$(complete_ "_${w[0]//-/_}" "${w[@]}")"
done <<'EOF'
bandgen --hashed leaves the other three           | --batch --open-default --upload-ifb | bandgen --hashed -
bandgen offers nothing once all four are given    | | bandgen --batch --upload-ifb --open-default --hashed -
bandgen --hashed --batch is followed by the device | %IF | bandgen --hashed --batch ''
bandgen with all three options completes the file | %W/office.cfg | bandgen --hashed --upload-ifb --batch %DEV 2048 4096 %W/o
bandgen --update by prefix                        | --update | bandgen --upd
bandgen --diff and --repair offer their options   | --hashed --upload-ifb | bandgen --diff -
bandgen --repair offers --summary as well         | --hashed --upload-ifb --summary | bandgen --repair -
bandgen --repair takes the device next            | %IF | bandgen --repair --hashed ''
bandgen --diff's configuration comes last         | %W/office.cfg | bandgen --diff %DEV 2048 4096 %W/o
bandgen --update completes the old configuration  | %W/office.cfg | bandgen --update %W/o
bandgen --update offers no --batch                | --hashed --upload-ifb --summary | bandgen --update %W/office.cfg -
bandgen --update offers each option once          | --upload-ifb --summary | bandgen --update %W/office.cfg --hashed -
bandgen --update's options precede the device     | %IF | bandgen --update %W/office.cfg --hashed ''
bandgen --update's new configuration comes last   | %W/office.cfg | bandgen --update %W/office.cfg --upload-ifb %DEV 2048 4096 %W/o
bandgen --update's rates offer nothing            | | bandgen --update %W/office.cfg %DEV ''
bandgen --batch after --update is no option       | | bandgen --update %W/office.cfg --batch ''
bandgen --ids completes its configuration         | %W/office.cfg | bandgen --ids %W/o
bandgen --ids takes one file only                 | | bandgen --ids %W/office.cfg ''
bandgen offers nothing after --help               | | bandgen --help ''
bandview's long-only options by prefix            | --prometheus --prometheus-all | bandview --pro
bandview --json by prefix                         | --json | bandview --j
bandview --upload by prefix                       | --upload | bandview --up
bandview --prometheus completes files             | %W/etc %W/office.cfg | bandview -i %DEV --json --prometheus %W/
bandview --prometheus=FILE completes files        | %W/office.cfg | bandview --prometheus = %W/o
bandshape-apply offers --hashed and --help        | --hashed --help | bandshape-apply --h
bandshape-apply offers --force and --full         | --force --full | bandshape-apply --f
bandshape-apply offers --no-wait                  | --no-wait | bandshape-apply --n
bandshape-apply offers each option once           | --batch --upload-ifb --full --no-wait --dry-run --stop --help --version | bandshape-apply --force -v --hashed -
bandshape-apply offers --dry-run                  | --dry-run | bandshape-apply --batch --d
bandshape-apply --stop is followed by the device  | %IF | bandshape-apply --stop ''
bandshape-apply --stop offers no other option     | | bandshape-apply --stop -
bandshape-apply --stop takes the device alone     | | bandshape-apply --stop %DEV ''
bandshape-apply --stop then a file offers nothing | | bandshape-apply --stop %DEV 1 2 %W/o
bandshape-apply with new options finds the file   | %W/office.cfg | bandshape-apply --hashed --upload-ifb --force %DEV 2048 4096 %W/o
bandshape-apply after -- takes the arguments      | %W/office.cfg | bandshape-apply --batch -- %DEV 2048 4096 %W/o
bandaudit offers its options for a leading dash   | --json --help --version | bandaudit -
bandaudit's first argument offers CHECK           | CHECK | bandaudit CH
bandaudit --json is followed by FINDIP            | FINDIP | bandaudit --json FI
bandaudit --json goes with no CHECK               | | bandaudit --json CH
bandaudit --json is followed by a file            | %W/office.cfg | bandaudit --json %W/of
bandaudit --json once                             | --help --version | bandaudit --json -
bandaudit --json summary takes one file           | | bandaudit --json %W/office.cfg ''
bandaudit --json FINDIP wants an address first    | | bandaudit --json FINDIP ''
bandaudit --json FINDIP then the file             | %W/office.cfg | bandaudit --json FINDIP 10.1.2.3 %W/of
bandaudit CHECK offers its options                | --rate --limit --strict | bandaudit CHECK -
bandaudit check in any case, each option once     | --rate --limit | bandaudit check --strict -
bandaudit CHECK --rate wants a number             | | bandaudit CHECK --rate ''
bandaudit CHECK after --rate N                    | --limit --strict | bandaudit CHECK --rate 2048 -
bandaudit CHECK --rate=N and --limit=N            | --strict | bandaudit CHECK --rate = 2048 --limit = 4096 -
bandaudit CHECK --limit= wants a number           | | bandaudit CHECK --limit = ''
bandaudit CHECK completes the file                | %W/office.cfg | bandaudit CHECK --rate 2048 --strict %W/of
bandaudit CHECK's file comes last                 | | bandaudit CHECK %W/office.cfg ''
bandaudit CHECK takes no option after the file    | | bandaudit CHECK %W/office.cfg -
bandaudit offers nothing after --version          | | bandaudit FINDIP --version ''
bandimport offers its options for a leading dash  | --nodes --class-rate --class-ceil --default-rate --name-with-id --ids --sqm --verbose --export --help --version | bandimport -
bandimport offers each option once                | --class-rate --class-ceil --default-rate --name-with-id --sqm --verbose --help --version | bandimport --ids --nodes %W/office.cfg -
bandimport --nodes completes files                | %W/etc %W/office.cfg | bandimport --nodes %W/
bandimport --nodes=FILE completes files           | %W/office.cfg | bandimport --nodes = %W/o
bandimport --class-rate wants a number            | | bandimport --class-rate ''
bandimport completes the list after its options   | %W/office.cfg | bandimport --class-rate 50 --sqm %W/o
bandimport's list comes last                      | | bandimport %W/office.cfg ''
bandimport offers nothing after --help            | | bandimport --help ''
bandimport --export completes its configuration   | %W/office.cfg | bandimport --export %W/o
bandimport --export takes no other option         | | bandimport --export -
EOF

# File names and file contents are data too: a path with blanks and glob
# characters, typed quoted as a user types it, still finds its names; a
# name line that is not a name ("client x$(id>pwn) {") is not offered;
# the replies are read back as the shell reads the command line, and
# nothing may run. The scratch directory holds files that stray globs
# would match.
hostile=$work/hostile
mkdir "$hostile"
touch "$hostile/a" "$hostile/b"
cfg_name='my conf*[1]?.cfg'
cat >"$hostile/$cfg_name" <<'EOF'
class web {
    bandwidth 64; limit 128; burst 4; priority 1;
    client a-b { bandwidth 8; limit 16; burst 2; priority 2; dst { 10.0.0.1/32; }; };
    client x$(id>pwn) {
    client `id>pwn2` {
    client x_1
    {
        bandwidth 8; limit 16; burst 2; priority 2; dst { 10.0.0.2/32; };
    };
};
class Default { bandwidth 64; };
EOF
names_of() {  # typed -m prefix, the -f path as typed
  (cd "$hostile" && COMP_WORDS=(bandview -f "$2" -m "$1") COMP_CWORD=4 COMPREPLY=() &&
    _bandview 2>/dev/null && for r in "${COMPREPLY[@]}"; do eval "printf '%s\n' $r"; done) | sort
}
for typed in "$hostile/my\\ conf\\*\\[1\\]\\?.cfg" "'$hostile/$cfg_name'" "\"$hostile/$cfg_name\""; do
  expect "bandview -f $typed -m completes its names" "$(lines a-b web x_1)" "$(names_of '' "$typed")"
done
expect "bandview -m by prefix from a quoted path" "$(lines x_1)" \
  "$(names_of x "'$hostile/$cfg_name'")"
# Files with blanks, globs and a command substitution in their names.
for f in 'x$(id>pwn).cfg' 'two words.cfg' '*.cfg'; do touch "$hostile/$f"; done
files_of() {
  (cd "$hostile" && COMP_WORDS=(bandgen eth0 1 2 "$1") COMP_CWORD=4 COMPREPLY=() &&
    _bandgen 2>/dev/null && printf '%s\n' "${COMPREPLY[@]}") | sort
}
expect "bandgen's file argument gives file names with blanks and globs intact" \
  "$(lines 'x$(id>pwn).cfg')" "$(files_of 'x')"
expect "and the file with a blank" "$(lines 'two words.cfg')" "$(files_of 'tw')"
for form in 'bandgen --update' 'bandgen --ids' 'bandview --prometheus' 'bandaudit CHECK --strict' \
            'bandaudit --json' 'bandshape-apply --hashed eth0 1 2'; do
  read -r -a words <<<"$form"
  got=$(cd "$hostile" && COMP_WORDS=("${words[@]}" x) COMP_CWORD=${#words[@]} COMPREPLY=() &&
    "_${words[0]//-/_}" 2>/dev/null && printf '%s\n' "${COMPREPLY[@]}")
  expect "$form gives the file name with \$(...) intact" 'x$(id>pwn).cfg' "$got"
done
expect "and the one named *.cfg among all" \
  "$(lines '*.cfg' a b "$cfg_name" 'two words.cfg' 'x$(id>pwn).cfg')" "$(files_of '')"
ran=$(ls "$hostile" | grep -v -x -F -e a -e b -e "$cfg_name" -e 'x$(id>pwn).cfg' \
  -e 'two words.cfg' -e '*.cfg')
expect "no completion ran code" "" "$ran"

if [ "$fails" -ne 0 ]; then echo "$fails failed"; exit 1; fi
