#!/usr/bin/env bash
# What bandshape-apply writes as root, it writes where no one else can
# plant a name. A state folder that others may write to, or that another
# user owns or can swap (a folder above it, a symbolic link in theirs), is
# refused before the device is touched, as is a temporary folder others
# may write to; symbolic links planted at every state name, by another
# user or even by root, are refused and never followed: the root-owned
# files they point at stay as they were. A work folder left by an apply
# killed with kill -9 is removed by the next run, and only folders of this
# program whose process is gone are.
set -u
# shellcheck source=../kernel/lib.sh
source "$SRC/tests/kernel/lib.sh"
kernel_setup
id nobody >/dev/null 2>&1 || kernel_skip "there is no user nobody"
command -v setpriv >/dev/null || kernel_skip "setpriv (util-linux) is not installed"

fails=0
ok() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
check() {
  local what=$1; shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"; kernel_cleanup' EXIT
# Others may enter the test's folders; what they may write is set below.
chmod 0755 "$work"
cfg=$work/office.cfg
cp "$SRC/examples/office.cfg" "$cfg"
as_nobody() { setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups "$@"; }
mkdir "$work/theirs" && chown nobody "$work/theirs"
# What a planted link points at: a root file and a root folder.
victim=$work/victim victims=$work/victims
printf "root's own\n" >"$victim" && chmod 0600 "$victim"
mkdir -m 0700 "$victims" && printf 'kept\n' >"$victims/kept"
snapshot() { stat -c '%n %s %Y %a' "$victim" "$victims"; cat "$victim"; ls -lA "$victims" | sed 1d; }
snapshot >"$work/victims.before"

run() {  # state-dir [tmpdir]: the helper in $NS_A on a bare device
  in_a tc qdisc del dev "$DEV" root 2>/dev/null
  in_a env PATH="$BIN:$PATH" BANDSHAPE_WAIT_DEVICE=0 BANDSHAPE_STATE_DIR="$1" TMPDIR="${2:-/tmp}" \
    "$BIN/bandshape-apply" "$DEV" 2048 4096 "$cfg" >"$work/out" 2>"$work/err"
  status=$?
}
unshaped() { ! in_a tc qdisc show dev "$DEV" | grep -q '^qdisc htb 1: root'; }
present() { [ -e "$1" ] || [ -L "$1" ]; }
refused() {  # what message: status 1, the message, the device bare, the victims as they were
  check "$1: refused (status $status)" [ "$status" -eq 1 ]
  check "$1: saying so" grep -qF -- "$2" "$work/err"
  [ "$status" -eq 1 ] && grep -qF -- "$2" "$work/err" || cat "$work/err"
  check "$1: nothing applied" unshaped
  check "$1: nothing outside written" cmp -s "$work/victims.before" <(snapshot)
}

# State folders that others could change. "link" is a link of theirs, in
# their folder, to a folder that would pass on its own.
mkdir -m 0700 "$work/good"
while read -r name setup message; do
  dir=$work/st-$name
  case $setup in
    mode=*) mkdir "$dir" && chmod "${setup#mode=}" "$dir" ;;
    owner) mkdir -m 0700 "$dir" && chown nobody "$dir" ;;
    above) dir=$work/theirs/state && mkdir -m 0700 "$dir" ;;
    link) dir=$work/theirs/link && as_nobody ln -s "$work/good" "$dir" ;;
  esac
  run "$dir"
  refused "a state folder $name" "$message"
done <<EOF
writable-by-others mode=0757 refusing BANDSHAPE_STATE_DIR $work/st-writable-by-others: others than its owner may write to $work/st-writable-by-others (mode 757)
writable-by-group mode=0770 others than its owner may write to
sticky mode=1777 others than its owner may write to
of-another-user owner belongs to user $(id -u nobody), not to user 0
in-a-folder-of-theirs above $work/theirs belongs to user $(id -u nobody)
linked-from-their-folder link $work/theirs/link is a symbolic link in a folder that others can change
EOF
mkdir "$work/tmp-open" && chmod 0757 "$work/tmp-open"
run "$work/good" "$work/tmp-open"
refused "a temporary folder others may write to" \
  "refusing the temporary folder $work/tmp-open: others than its owner may write to"

# Another user's state folder with links at every state name: the device's
# folder itself, or each file in it.
for layout in folder files; do
  dir=$work/theirs/$layout
  as_nobody mkdir "$dir"
  if [ "$layout" = folder ]; then
    as_nobody ln -s "$victims" "$dir/$DEV"
  else
    as_nobody mkdir "$dir/$DEV"
    for name in lock config applied config.new applied.new; do as_nobody ln -s "$victim" "$dir/$DEV/$name"; done
  fi
  run "$dir"
  refused "links of another user at the state names ($layout)" "refusing BANDSHAPE_STATE_DIR $dir"
done

# Root's own state folder, a link at one name at a time.
for name in "" lock config applied config.new applied.new; do
  dir=$work/st-root-link-${name:-folder}
  mkdir -m 0700 "$dir"
  if [ -z "$name" ]; then
    ln -s "$victims" "$dir/$DEV"
    message="refusing the state folder $dir/$DEV: $dir/$DEV is not a folder"
  else
    mkdir -m 0700 "$dir/$DEV"
    ln -s "$victim" "$dir/$DEV/$name"
    message="$dir/$DEV/$name is not a plain file: refused"
  fi
  run "$dir"
  refused "a link of root's at ${name:-the folder of the device}" "$message"
done

# A good folder: made when missing, private, and the record goes in.
run "$work/good/made"
check "a missing state folder is made (status $status)" [ "$status" -eq 0 ]
check "private to root" [ "$(stat -c '%U %a' "$work/good/made/$DEV")" = "root 700" ]
check "with the configuration recorded" [ -f "$work/good/made/$DEV/config" ]
check "and what it applied" [ -f "$work/good/made/$DEV/applied" ]
check "and no file left half made" [ -z "$(find "$work/good/made" -name '*.new')" ]

# Work folders. A dead process id, a folder of this program's for it, and
# what must stay: a link and a folder of another user's by such a name,
# the folder of a process that runs, a folder of another name.
tmp=$work/tmp
mkdir "$tmp" && chmod 1777 "$tmp"
sh -c 'exit 0' &
dead=$!
wait "$dead"
mkdir -m 0700 "$tmp/bandshape-apply.$dead.stale1" && touch "$tmp/bandshape-apply.$dead.stale1/shaping"
as_nobody ln -s "$victims" "$tmp/bandshape-apply.$dead.link01"
as_nobody mkdir "$tmp/bandshape-apply.$dead.nobody"
mkdir -m 0700 "$tmp/bandshape-apply.$$.living" "$tmp/bandshape.other"
run "$work/good" "$tmp"
check "an apply beside other work folders succeeds (status $status)" [ "$status" -eq 0 ]
check "the folder of a dead apply is removed" [ ! -e "$tmp/bandshape-apply.$dead.stale1" ]
for name in "bandshape-apply.$dead.link01" "bandshape-apply.$dead.nobody" "bandshape-apply.$$.living" bandshape.other; do
  check "$name stays" present "$tmp/$name"
done
check "and nothing of what a link points at goes" cmp -s "$work/victims.before" <(snapshot)
check "its own work folder is gone after it" [ -z "$(find "$tmp" -maxdepth 1 -name 'bandshape-apply.*' -user 0 ! -name "*.$$.living")" ]

# kill -9 in the middle of a full apply: no trap runs, its folder stays
# until the next apply.
{
  echo 'class default { bandwidth 64; };'
  echo 'class lab { bandwidth 1800; limit 2048; burst 16; priority 2;'
  for ((i = 1; i <= 200; i++)); do echo "  client c$i { bandwidth 8; limit 64; burst 2; priority 2; dst { 10.9.0.$i/32; }; };"; done
  echo '};'
} >"$work/big.cfg"
rm -rf "$work/good/$DEV"
ip netns exec "$NS_A" env PATH="$BIN:$PATH" BANDSHAPE_WAIT_DEVICE=0 BANDSHAPE_STATE_DIR="$work/good" \
  TMPDIR="$tmp" "$BIN/bandshape-apply" "$DEV" 2048 4096 "$work/big.cfg" >"$work/killed.out" 2>&1 &
killed=$!
for ((i = 0; i < 600; i++)); do
  grep -q "full apply on $DEV" "$work/killed.out" && break
  sleep 0.05
done
kill -9 "$killed"
wait "$killed" 2>/dev/null
check "a killed apply leaves its work folder" [ -d "$(echo "$tmp/bandshape-apply.$killed".*)" ]
run "$work/good" "$tmp"
check "the next apply succeeds (status $status)" [ "$status" -eq 0 ]
check "and has removed it" [ -z "$(find "$tmp" -maxdepth 1 -name "bandshape-apply.$killed.*")" ]

if [ "$fails" -ne 0 ]; then echo "$fails failed"; exit 1; fi
echo "all passed"
