#!/usr/bin/env bash
# Interface names are chosen by whoever holds CAP_NET_ADMIN, so the
# completion must treat them as data: in a network namespace of its own,
# this test gives veth devices names that hold a command substitution,
# backquotes, glob characters, shell operators, quotes and a leading dash,
# completes them as bash does (COMP_WORDS, COMP_CWORD, the function,
# COMPREPLY) and reads each reply back as the shell reads the command line.
# Nothing may run, and every word must come back as the kernel has it.
# Then one real interactive bash on a terminal completes a hostile name
# with Tab, to see what readline puts on the line.
# With the argument "full", bash-completion's library is loaded first.
# The kernel refuses blanks in interface names (and "/" and ":"), so blanks
# are left to the file tests in completion.sh.
set -u
mode=${1:-}
skip() { echo "skipped: $*"; exit 77; }

if [ -z "${BANDSHAPE_IN_NS:-}" ]; then
  # shellcheck source=../kernel/lib.sh
  . "$SRC/tests/kernel/lib.sh"
  kernel_require
  ns="bs$$c"
  trap kernel_cleanup EXIT
  kernel_namespace "$ns"
  names=('x$(id>pwn)' 'x`id>pwn2`' 'g*[x]?' '*' '?' '[ab]' 'a;b|c&d' '-W' '~root'
         '$HOME' "q'\"\\z" 'x')
  i=0
  for name in "${names[@]}"; do
    i=$((i + 1))
    # The peers keep plain names; they are completed too and are expected.
    if ! ip -n "$ns" link add "$name" type veth peer name "peer$i"; then
      echo "FAIL: cannot create an interface named $name"
      exit 1
    fi
  done
  BANDSHAPE_IN_NS=1 ip netns exec "$ns" bash "$0" "$@"
  exit $?
fi

# From here on inside the namespace, whose /sys/class/net ip netns exec
# mounted for us.
if [ "$mode" = full ]; then
  lib=/usr/share/bash-completion/bash_completion
  [ -r "$lib" ] || skip "bash-completion is not installed (apt-get install -y bash-completion)"
  # shellcheck source=/dev/null
  source "$lib"
fi
# shellcheck source=/dev/null
source "$SRC/completion/bandshape"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Globs that go astray would match these, and "pwn" files would show code
# that ran.
cd "$work" || exit 1
touch a b x1 xy
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# read_back QUOTE REPLY: the word the shell reads from QUOTE REPLY QUOTE,
# QUOTE being the quote the user opened ("" for none), in a subshell in the
# scratch directory; prints it, or "NOT ONE WORD" if it is not one word.
read_back() {
  (eval "set -- $1$2$1" && if [ $# -eq 1 ]; then printf '%s' "$1"; else printf 'NOT ONE WORD'; fi)
}

# case_ FUNCTION TYPED EXPECTED... -- WORD...: completes the last WORD typed
# as TYPED, and wants exactly the EXPECTED interface names back.
case_() {
  local fn=$1 typed=$2 quote= got=() want=() reply w
  shift 2
  while [ "$1" != -- ]; do want+=("$1"); shift; done
  shift
  case $typed in \'* | \"*) quote=${typed:0:1} ;; esac
  COMP_WORDS=("$@" "$typed"); COMP_CWORD=$#; COMPREPLY=()
  "$fn" 2>/dev/null
  for reply in "${COMPREPLY[@]}"; do got+=("$(read_back "$quote" "$reply")"); done
  local g w2
  g=$(printf '%s\n' "${got[@]}" | sort)
  w2=$(printf '%s\n' "${want[@]}" | sort)
  if [ "$g" = "$w2" ]; then
    echo "ok: $* [$typed] gives ${#want[@]} names back intact"
  else
    fail "$* [$typed]"; echo "  expected: $(echo "$w2" | tr '\n' ' ')"
    echo "  got:      $(echo "$g" | tr '\n' ' ')"
    echo "  replies:  ${COMPREPLY[*]}"
  fi
}

all=()
for dev in /sys/class/net/*; do all+=("${dev##*/}"); done
[ "${#all[@]}" -ge 12 ] || { fail "the namespace shows ${#all[@]} interfaces"; exit 1; }

case_ _bandview '' "${all[@]}" -- bandview -i
case_ _bandgen '' "${all[@]}" -- bandgen
case_ _bandgen '' "${all[@]}" -- bandgen --batch
case_ _bandshape_apply '' "${all[@]}" -- bandshape-apply --verbose
# The device after the options that take none, and after --stop.
case_ _bandgen '' "${all[@]}" -- bandgen --hashed --upload-ifb
case_ _bandgen '' "${all[@]}" -- bandgen --update old.cfg --hashed
case_ _bandshape_apply '' "${all[@]}" -- bandshape-apply --hashed --force
case_ _bandshape_apply '' "${all[@]}" -- bandshape-apply --stop
case_ _bandshape_apply "'x\$(" 'x$(id>pwn)' -- bandshape-apply --stop
case_ _bandgen '"x`' 'x`id>pwn2`' -- bandgen --update old.cfg --upload-ifb
# By prefix, typed plain, with backslashes, and inside an opened quote.
case_ _bandview x 'x$(id>pwn)' 'x`id>pwn2`' x -- bandview -i
case_ _bandview 'x$' 'x$(id>pwn)' -- bandview -i
case_ _bandview 'x\$\(' 'x$(id>pwn)' -- bandview -i
case_ _bandview "'x\$(" 'x$(id>pwn)' -- bandview -i
case_ _bandview '"x`' 'x`id>pwn2`' -- bandview -i
case_ _bandview '"x\`' 'x`id>pwn2`' -- bandview -i
case_ _bandview g 'g*[x]?' -- bandview --interface =
case_ _bandview '*' '*' -- bandview -i
case_ _bandview '\*' '*' -- bandview -i
case_ _bandview '[' '[ab]' -- bandview -i
case_ _bandview '-' '-W' -- bandview -i
case_ _bandview '~' '~root' -- bandview -i
case_ _bandview '$' '$HOME' -- bandview -i
case_ _bandview "q'" "q'\"\\z" -- bandview -i
case_ _bandview "\"q'\\\"" "q'\"\\z" -- bandview -i
case_ _bandview "'q'\\''\"\\" "q'\"\\z" -- bandview -i
case_ _bandgen 'a;' 'a;b|c&d' -- bandgen
case_ _bandview nosuch -- bandview -i

# What readline writes on the line when Tab is pressed in a real
# interactive bash, and what the command then receives.
if command -v python3 >/dev/null; then
  for pair in 'x$:x$(id>pwn)' "'x\$:x\$(id>pwn)" '"x$:x$(id>pwn)' '"x`:x`id>pwn2`' \
              "\"q':q'\"\\z"; do
    typed=${pair%%:*} want=${pair#*:}
    line=$(python3 - "$SRC/completion/bandshape" "bandview -i $typed" "${lib:-}" <<'PY'
import os, pty, select, sys, time
completion, typed, lib = sys.argv[1:4]
pid, fd = pty.fork()
if pid == 0:
    os.execvp("bash", ["bash", "--norc", "--noprofile", "-i"])
out = b""
def until(marker, seconds=20):
    global out
    end = time.monotonic() + seconds
    while marker not in out and time.monotonic() < end:
        if select.select([fd], [], [], 0.1)[0]:
            try:
                out += os.read(fd, 4096)
            except OSError:
                return
setup = ("PS1='$ '; bind 'set bell-style none'; "
         + (f"source {lib}; " if lib else "")
         + f"source '{completion}'; "
         + "bandview() { printf 'GOT<%s>\\n' \"$2\"; echo DONE; }; echo READY\n")
os.write(fd, setup.encode())
until(b"READY\r\n")
os.write(fd, (typed + "\t").encode())
os.write(fd, b"\n")
until(b"DONE\r\n")
os.write(fd, b"exit\n")
os.waitpid(pid, 0)
for l in out.decode(errors="replace").splitlines():
    if l.startswith("GOT<"):
        print(l[4:-1] if l.endswith(">") else l)
PY
)
    if [ "$line" = "$want" ]; then echo "ok: Tab after [$typed] gives bandview [$want] intact"
    else fail "Tab after [$typed] gives bandview [$line], not [$want]"; fi
  done
else
  echo "not checked: readline's insertion (python3 is missing)"
fi

ran=$(ls "$work" | grep -v -x -e a -e b -e x1 -e xy)
[ -z "$ran" ] || fail "a completion ran code: $ran"
[ -z "$ran" ] && echo "ok: nothing ran"
if [ "$fails" -ne 0 ]; then echo "$fails failed"; exit 1; fi
echo "all passed"
