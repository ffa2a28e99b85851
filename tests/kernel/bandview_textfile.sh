#!/usr/bin/env bash
# bandview --prometheus run by root into a folder that another user
# (nobody) may write, and onto a file system that fills up. Links that
# user plants at the temporary names, pointing at a root-owned file, are
# never written through: before a one-shot run (at the name earlier
# versions used and at the run's own FILE.PID.tmp) and while a monitor
# runs and the user plants them again and again. On a full tmpfs, mounted
# in a mount namespace of the test's own, a running monitor goes on, says
# so once, and writes the file again once there is room; a one-shot run
# ends with status 1.
set -u
: "${BIN:?}" "${SRC:?}" "${DATA:?}"
. "$SRC/tests/kernel/lib.sh"
command -v setpriv >/dev/null || kernel_skip "setpriv (util-linux) is not installed"
command -v unshare >/dev/null || kernel_skip "unshare (util-linux) is not installed"
kernel_setup
umask 022
tmp=$(mktemp -d)
trap 'kill "$monitor" "$planter" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"; kernel_cleanup' EXIT
monitor= planter=
fail=0
failed() { echo "FAIL: $*"; fail=1; }
cfg="$DATA/bandview/monitor.cfg"
"$BIN/bandgen" "$DEV" 100000 100000 "$cfg" >"$tmp/shape.sh" || { echo "bandgen failed"; exit 1; }
in_a bash "$tmp/shape.sh" >"$tmp/shape.log" 2>&1
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }

chmod 755 "$tmp"
secret="$tmp/secret"
printf 'root only\n' >"$secret"
chmod 600 "$secret"
mkdir "$tmp/textfile"
chown nobody:nogroup "$tmp/textfile"
prom="$tmp/textfile/bandview.prom"
secret_kept() {
  [ "$(cat "$secret")" = "root only" ] && [ "$(stat -c '%U %a' "$secret")" = "root 600" ] ||
    failed "$1: the root-owned file was written: $(stat -c '%U %a %s' "$secret")"
}
# A regular file owned by root with the samples, the mode of the file as
# it always was.
file_written() {
  [ -f "$prom" ] && [ ! -L "$prom" ] || { failed "$1: $prom is no file"; return; }
  [ "$(stat -c '%U %a' "$prom")" = "root 644" ] || failed "$1: $(stat -c '%U %a' "$prom")"
  grep -q '^bandview_bytes_total{device="'"$DEV"'"' "$prom" || failed "$1: no samples in $prom"
}

# One shot; the shell's process id is the run's once it execs bandview.
in_a sh -c 'setpriv --reuid=nobody --regid=nogroup --clear-groups \
    sh -c "ln -s \"\$1\" \"\$2.tmp\" && ln -s \"\$1\" \"\$2.\$3.tmp\"" sh "$1" "$2" "$$" &&
  exec "$3" -i "$4" -f "$5" --prometheus "$2" --one' sh "$secret" "$prom" "$BIN/bandview" \
  "$DEV" "$cfg" >"$tmp/out" 2>"$tmp/err"
rc=$?
[ "$rc" -eq 0 ] || failed "one shot: status $rc: $(cat "$tmp/err")"
[ -s "$tmp/err" ] && failed "one shot: standard error: $(cat "$tmp/err")"
secret_kept "one shot"
file_written "one shot"
[ -L "$prom.tmp" ] || failed "the link at $prom.tmp, not bandview's, was removed"
ls "$tmp/textfile" | grep -q '^bandview\.prom\.[0-9]*\.tmp$' && failed "a temporary file was left"

# The textfile itself a link: the link is replaced, its target untouched.
rm -f "$prom"
as_nobody ln -s "$secret" "$prom"
in_a "$BIN/bandview" -i "$DEV" -f "$cfg" --prometheus "$prom" --one >"$tmp/out" 2>"$tmp/err" ||
  failed "the textfile a link: status $?: $(cat "$tmp/err")"
secret_kept "the textfile a link"
file_written "the textfile a link"

# A running monitor, with links planted at its own name all the while.
# Not through a shell function, so that $! is the monitor's process id.
ip netns exec "$NS_A" "$BIN/bandview" -i "$DEV" -f "$cfg" --prometheus "$prom" \
  >"$tmp/out" 2>"$tmp/err" </dev/null &
monitor=$!
setpriv --reuid=nobody --regid=nogroup --clear-groups \
  sh -c 'while :; do ln -sf "$1" "$2"; done' sh "$secret" "$prom.$monitor.tmp" 2>/dev/null &
planter=$!
sleep 3.5
kill "$planter"
wait "$planter" 2>/dev/null
planter=
stamp=$(awk '/^bandview_last_poll_timestamp_seconds/ { print $2 }' "$prom")
sleep 1.5
kill -0 "$monitor" 2>/dev/null || failed "the monitor ended among the links: $(cat "$tmp/err")"
[ "$(awk '/^bandview_last_poll_timestamp_seconds/ { print $2 }' "$prom")" != "$stamp" ] ||
  failed "the file was not written again once the links stopped"
kill -TERM "$monitor"
wait "$monitor"
rc=$?
monitor=
[ "$rc" -eq 0 ] || failed "running monitor: status $rc after SIGTERM"
secret_kept "running monitor"
file_written "running monitor"
# What the links cost is at most a write refused now and then, told once
# a spell.
grep -v '^bandview: cannot write \|^bandview: .* written again$' "$tmp/err" &&
  failed "running monitor: other messages"

# A full file system, in a mount namespace of its own.
mkdir "$tmp/full"
cat >"$tmp/full.sh" <<'EOF'
set -u
tmp=$1 bandview=$2 ns=$3 dev=$4 cfg=$5
dir=$tmp/full prom=$tmp/full/bandview.prom
fail=0
failed() { echo "FAIL: $*"; fail=1; }
mount -t tmpfs -o size=64k tmpfs "$dir" || { echo "cannot mount a tmpfs"; exit 1; }
dd if=/dev/zero of="$dir/filler" bs=4k 2>/dev/null
no_space="bandview: cannot write $prom: No space left on device"

ip netns exec "$ns" "$bandview" -i "$dev" -f "$cfg" --prometheus "$prom" --one \
  >"$tmp/out" 2>"$tmp/err"
rc=$?
[ "$rc" -eq 1 ] || failed "one shot on a full disk: status $rc, not 1"
[ "$(cat "$tmp/err")" = "$no_space" ] || failed "one shot on a full disk: $(cat "$tmp/err")"

ip netns exec "$ns" "$bandview" -i "$dev" -f "$cfg" --prometheus "$prom" \
  >"$tmp/out" 2>"$tmp/err" </dev/null &
monitor=$!
sleep 3.5
kill -0 "$monitor" 2>/dev/null || failed "the monitor ended on a full disk: $(cat "$tmp/err")"
[ "$(cat "$tmp/err")" = "$no_space" ] || failed "three seconds on a full disk: $(cat "$tmp/err")"
[ -e "$prom" ] && failed "a file on a full disk"
[ -n "$(ls "$dir" | grep -v '^filler$')" ] && failed "left in the folder: $(ls "$dir")"
rm "$dir/filler"
sleep 2
grep -q '^bandview_bytes_total{device="'"$dev"'"' "$prom" 2>/dev/null ||
  failed "no file once there is room"
[ "$(cat "$tmp/err")" = "$no_space"$'\n'"bandview: $prom written again" ] ||
  failed "once there is room: $(cat "$tmp/err")"
kill -TERM "$monitor"
wait "$monitor"
rc=$?
[ "$rc" -eq 0 ] || failed "on a disk that was full: status $rc after SIGTERM"
umount "$dir"
exit "$fail"
EOF
unshare --mount --propagation private bash "$tmp/full.sh" "$tmp" "$BIN/bandview" "$NS_A" "$DEV" \
  "$cfg" >"$tmp/full.log" 2>&1 </dev/null || failed "full tmpfs: $(cat "$tmp/full.log")"
exit "$fail"
