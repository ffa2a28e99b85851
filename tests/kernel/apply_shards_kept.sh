#!/usr/bin/env bash
# bandshape-apply --shards 4 keeps each class in its shard across applies:
# a client added to a class is an update of a few tc commands that moves
# no other class to another shard, and no prefix of the steering map,
# where the shards balanced anew would move most classes of this file.
set -u
: "${BIN:?}" "${SRC:?}"
. "$SRC/tests/kernel/lib.sh"
KERNEL_TXQUEUES=4
kernel_setup
. "$SRC/tests/kernel/shards_lib.sh"
apply() {
  in_a env PATH="$BIN:$PATH" BANDSHAPE_WAIT_DEVICE=0 BANDSHAPE_STATE_DIR="$work/state" \
    BANDSHAPE_PIN_DIR="$work/bpf/$DEV" sh "$SRC/systemd/bandshape-apply" --batch --shards 4 \
    "$DEV" 1000000 1000000 "$work/cfg" >"$work/out" 2>"$work/err"
}
# Classes of 1, 3, 1, 1, 1 and 1 clients: one client more in the last one
# changes the greedy balance of five of the six.
config() {  # clients of the last class
  echo "class default { bandwidth 100000; };"
  n=0
  for c in 0 1 2 3 4 5; do
    clients=1
    [ "$c" = 1 ] && clients=3
    [ "$c" = 5 ] && clients=$1
    echo "class k$c {"
    echo "  bandwidth 200000; limit 400000; burst 0; priority 1;"
    for _ in $(seq "$clients"); do
      n=$((n + 1))
      echo "  client c$n { bandwidth 1000; limit 2000; burst 0; priority 1; dst { 10.77.9.$n/32; }; };"
    done
    echo "};"
  done
}
# "minor major" of every class of the file, from the kernel or a batch.
majors_held() {
  in_a tc class show dev "$DEV" | awk '$1 == "class" && $2 == "htb" {
    split($3, id, ":"); if (length(id[2]) >= 2) print id[2], id[1] }' | sort
}
majors_made() {
  awk '$1 == "class" && $2 == "add" {
    for (i = 3; i < NF; ++i) if ($i == "classid") { split($(i + 1), id, ":"); m = id[2] }
    sub(/^0x/, "", m); if (length(m) >= 2) print m, id[1] }' "$1" | sort
}

config 1 >"$work/cfg"
apply || failed "the first apply: $(cat "$work/out" "$work/err")"
grep -q '^shards 4$' "$work/state/$DEV/ids" || failed "no shards kept: $(cat "$work/state/$DEV/ids")"
majors_held >"$work/before"

config 2 >"$work/cfg"
apply || failed "the apply of one client more: $(cat "$work/out" "$work/err")"
commands=$(sed -n "s/.*updating $DEV from the tree it holds: \([0-9]*\) tc commands.*/\1/p" "$work/out")
[ -n "$commands" ] && [ "$commands" -le 4 ] ||
  failed "not an update of a few commands: $(cat "$work/out" "$work/err")"
grep -q "1 prefixes added, 0 moved, 0 removed, 8 kept" "$work/out" ||
  failed "the steering map: $(cat "$work/out")"
majors_held >"$work/after"
[ "$(join "$work/before" "$work/after" | awk '$2 != $3' | wc -l)" -eq 0 ] ||
  failed "classes moved shards: $(join "$work/before" "$work/after" | awk '$2 != $3')"
[ "$(wc -l <"$work/after")" -eq $(($(wc -l <"$work/before") + 1)) ] ||
  failed "not one class more: $(cat "$work/before" "$work/after")"

# The same file balanced anew would have moved classes: the test sees it.
in_a env PATH="$BIN:$PATH" bandgen --batch --shards 4 --pin-dir "$work/bpf/$DEV" "$DEV" 1000000 \
  1000000 "$work/cfg" >"$work/fresh.batch" 2>/dev/null
majors_made "$work/fresh.batch" >"$work/fresh"
[ "$(join "$work/before" "$work/fresh" | awk '$2 != $3' | wc -l)" -ge 3 ] ||
  failed "the fixture does not move classes when balanced anew: $(cat "$work/fresh")"

apply --stop "$DEV" 2>/dev/null
[ "$fail" -eq 0 ] && echo "apply_shards_kept: ok"
exit "$fail"
