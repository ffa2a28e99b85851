# Updates on a device that holds the whole tree of BASE_CFG (as
# kernel_bench.sh leaves the poll's 60,000 clients): one client's rate
# changed, one client's entries changed (a port changed; ports added; an
# address moved to another network), one client added at the end of the last class (and the
# same client in a network no client had), one client inserted at the start
# of the first class (which moves every id); see update_edit.py. Each is
# generated (bandgen --update, which reads both files),
# then applied (tc -force -batch: police rules may fail on a kernel without
# the police action), each timed on its own, and checked: the kernel holds
# the classes and filters of the new file afterwards. The update back to
# BASE_CFG follows, untimed. Then the filters are replaced by the hashed
# layout's (the classes are the same) and the three updates run again with
# --hashed. Prints "RESULT update_<layout>_<edit> <generate wall> <apply
# wall> <apply sys> <lines> <generate peak KiB>" and "RESULT
# update_<layout>_<edit>_ok yes|no". UPDATE_LAYOUTS=hashed leaves out the
# default layout's updates (the device then needs only the classes and
# leaf queues of BASE_CFG).
#   NS_A=... DEV=... BIN=... SRC=... WORK=... ROOT_RATE=... bash update_bench.sh BASE_CFG
set -u
base=$1
# The namespace is kernel_bench.sh's; lib.sh lends its runner.
. "$SRC/tests/kernel/lib.sh"
classes() { in_a tc class show dev "$DEV" | wc -l; }
filters() { in_a tc filter show dev "$DEV" | grep -c flowid; }
python3 "$SRC/bench/update_edit.py" "$base" "$WORK/update"

updates() {  # layout [--hashed]
  local layout=$1 option=${2:-} edit new gen apply ok
  for edit in rate entries ports moved added network inserted; do
    new=$WORK/update-$edit.cfg
    gen=$("$BIN/bench_measure" -o "$WORK/update-$layout-$edit.batch" 1 \
      "$BIN/bandgen" --update "$base" $option "$DEV" "$ROOT_RATE" "$ROOT_RATE" "$new")
    apply=$(in_a "$BIN/bench_measure" -o "$WORK/update-$layout-$edit.log" 1 \
      tc -force -batch "$WORK/update-$layout-$edit.batch" | awk '{ print $1, $5 }')
    echo "RESULT update_${layout}_$edit ${gen%% *} $apply" \
      "$(wc -l <"$WORK/update-$layout-$edit.batch") $(echo "$gen" | awk '{ print $2 }')"
    "$BIN/bandgen" $option --batch "$DEV" "$ROOT_RATE" "$ROOT_RATE" "$new" \
      >"$WORK/update-$layout-$edit.full" 2>/dev/null
    ok=no
    [ "$(classes)" -eq "$(grep -c '^class add' "$WORK/update-$layout-$edit.full")" ] &&
      [ "$(filters)" -eq "$(grep -c 'flowid 1:' "$WORK/update-$layout-$edit.full")" ] && ok=yes
    echo "RESULT update_${layout}_${edit}_ok $ok"
    "$BIN/bandgen" --update "$new" $option "$DEV" "$ROOT_RATE" "$ROOT_RATE" "$base" \
      >"$WORK/update-$layout-$edit.back"
    in_a tc -force -batch "$WORK/update-$layout-$edit.back" >/dev/null 2>&1
  done
}

case ${UPDATE_LAYOUTS:-default hashed} in *default*) updates default ;; esac
if "$BIN/bandgen" --hashed --batch "$DEV" "$ROOT_RATE" "$ROOT_RATE" "$base" \
  >"$WORK/update-hashed.full" 2>/dev/null; then
  in_a tc filter del dev "$DEV" parent 1: 2>/dev/null
  in_a tc filter del dev "$DEV" parent ffff: 2>/dev/null
  grep '^filter ' "$WORK/update-hashed.full" >"$WORK/update-hashed.filters"
  echo "RESULT update_hashed_filters $(in_a "$BIN/bench_measure" -o "$WORK/update-hashed.log" 1 \
    tc -force -batch "$WORK/update-hashed.filters" | awk '{ print $1 }')"
  updates hashed --hashed
fi
