#!/usr/bin/env bash
# bandgen --hashed byte for byte: the layout's cases side by side
# (hashed_run.cfg) as script and batch, with the line on standard error
# that its unhashed lines earn, the worked example, whose three lines are
# too few for a run and stay in the root list without a word, a dual-stack
# file whose IPv6 lines are hashed too, and upload limits shaped on the IFB
# (IPv6 ones included).
set -u
: "${BIN:?}" "${DATA:?}"
data="$DATA/bandgen"
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
fail=0

check() {  # golden expected-stderr bandgen-arguments...
  local golden=$1 want_err=$2
  shift 2
  "$BIN/bandgen" "$@" >"$out" 2>"$err"
  local rc=$?
  [ "$rc" -eq 0 ] || { echo "FAIL: bandgen $* exited $rc"; fail=1; }
  if ! cmp -s "$golden" "$out"; then
    echo "FAIL: bandgen $* differs from $golden (cat -A, expected then actual):"
    diff <(cat -A "$golden") <(cat -A "$out") | head -20
    fail=1
  fi
  if [ "$(cat "$err")" != "$want_err" ]; then
    echo "FAIL: bandgen $* wrote on standard error: $(cat "$err")"
    fail=1
  fi
}

# The note names each line it could not hash, and why.
note="bandgen: 3 of 28 filter lines and 0 of 8 police lines are not hashed; a packet may visit up to 19 u32 nodes on the way out and 5 on the way in
bandgen: not hashed: client all, dst 10.16.0.0/16: a prefix shorter than /24
bandgen: not hashed: client ssh, sport 22: no address to key on
bandgen: not hashed: client marked, mark 9: no address to key on"
check "$data/hashed_run.sh" "$note" --hashed eth0 2048 4096 "$data/hashed_run.cfg"
check "$data/hashed_run.batch" "$note" --hashed --batch eth0 2048 4096 "$data/hashed_run.cfg"
check "$data/hashed_run.batch" "$note" --batch --hashed eth0 2048 4096 "$data/hashed_run.cfg"
check "$data/hashed_office.sh" "" --hashed eth0 2048 4096 "$data/office.cfg"
# Dual-stack subscribers: the IPv6 /56 prefixes in tables of their own
# priority, keyed on the address bytes 3 to 6.
check "$data/hashed_dual.sh" "" --hashed eth0 2048 4096 "$data/hashed_dual.cfg"
check "$data/hashed_dual.batch" "" --hashed --batch eth0 2048 4096 "$data/hashed_dual.cfg"
# With --upload-ifb the IFB's filters take the police rules' layout (and
# their place in the note): upload.cfg's too few for a run, and the run of
# hashed_run.cfg's upload client on the IFB.
for form in "" --batch; do
  ext=sh
  [ -n "$form" ] && ext=batch
  check "$data/upload_hashed.$ext" "" --upload-ifb --hashed $form eth0 2048 4096 "$data/upload.cfg"
  check "$data/upload_hashed_run.$ext" "$note" $form --hashed --upload-ifb eth0 2048 4096 \
    "$data/hashed_run.cfg"
done
# The dual-stack subscribers' IPv6 upload on the IFB, in its IPv6 priority.
check "$data/upload_hashed_dual.batch" "" --hashed --upload-ifb --batch eth0 2048 4096 \
  "$data/hashed_dual.cfg"

[ "$fail" -eq 0 ] && echo "hashed outputs match"
exit "$fail"
