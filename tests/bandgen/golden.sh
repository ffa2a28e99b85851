#!/usr/bin/env bash
# bandgen's output byte for byte: the worked example and its three
# fragments as scripts, two of them as batch files, a dual-stack file in
# both forms, the script written after a configuration error (reader's
# message first, status 1), and a batch file whose clients ask for their
# ids; with --upload-ifb, the office example, upload.cfg and the dual-stack
# file (its IPv6 upload on the IFB too) in both forms; with --shards, a
# file of three classes over two shards in both forms and layouts, and
# with --upload-ifb.
set -u
: "${BIN:?}" "${DATA:?}"
data="$DATA/bandgen"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
fail=0

check() {  # golden expected_status bandgen-arguments...
  local golden=$1 want=$2
  shift 2
  "$BIN/bandgen" "$@" >"$out"
  local rc=$?
  if [ "$rc" -ne "$want" ]; then
    echo "FAIL: bandgen $* exited $rc, not $want"
    fail=1
  fi
  if ! cmp -s "$golden" "$out"; then
    echo "FAIL: bandgen $* differs from $golden (cat -A, expected then actual):"
    diff <(cat -A "$golden") <(cat -A "$out") | head -20
    fail=1
  fi
}

for name in office fragment_src fragment_both fragment_wildcard dual_stack; do
  check "$data/$name.sh" 0 eth0 2048 4096 "$data/$name.cfg"
done
for name in office fragment_src dual_stack; do
  check "$data/$name.batch" 0 --batch eth0 2048 4096 "$data/$name.cfg"
done
check "$data/error.sh" 1 eth0 2048 4096 "$data/error.cfg"
# Clients that ask for their ids (`id N;`): numbered by them without --ids.
check "$data/asked_ids.batch" 0 --batch eth0 2048 4096 "$data/asked_ids.cfg"
# Upload limits shaped on an IFB device: both forms, options in either order.
for name in office upload dual_stack; do
  golden=$data/upload_$name
  [ "$name" = upload ] && golden=$data/upload
  [ "$name" = dual_stack ] && golden=$data/upload_dual
  check "$golden.sh" 0 --upload-ifb eth0 2048 4096 "$data/$name.cfg"
  check "$golden.batch" 0 --upload-ifb --batch eth0 2048 4096 "$data/$name.cfg"
  check "$golden.batch" 0 --batch --upload-ifb eth0 2048 4096 "$data/$name.cfg"
done

# Leaf queues with parameters, a client's own among them.
check "$data/que.sh" 0 eth0 2048 4096 "$data/que.cfg"
# The control class and its filters; with --upload-default the IFB's
# default class held to the default bandwidth.
check "$data/control_dual.sh" 0 --control eth0 2048 4096 "$data/dual_stack.cfg"
check "$data/control_upload_dual.batch" 0 --upload-default --batch --control --upload-ifb eth0 2048 \
  4096 "$data/dual_stack.cfg"
# Sharded over mq (bandgen --shards).
check "$data/shards.sh" 0 --shards 2 eth0 8192 8192 "$data/shards.cfg"
check "$data/shards.batch" 0 --batch --shards 2 eth0 8192 8192 "$data/shards.cfg"
check "$data/shards_hashed.sh" 0 --shards 2 --hashed eth0 8192 8192 "$data/shards.cfg"
check "$data/shards_hashed.batch" 0 --hashed --batch --shards 2 eth0 8192 8192 "$data/shards.cfg"
check "$data/shards_upload.batch" 0 --upload-ifb --batch --shards 2 eth0 8192 8192 "$data/shards.cfg"

[ "$fail" -eq 0 ] && echo "golden outputs match"
exit "$fail"
