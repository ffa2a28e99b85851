#!/bin/sh
# Runs every libFuzzer target in a bin directory for a fixed time, each on
# its own corpus (fuzz-corpus/NAME) seeded with the files under tests/data
# (the reply parser's with the reply datagrams under tests/data/bandview).
# Crashes, leaks and timeouts are kept under fuzz-corpus/NAME-findings; any
# finding makes the script fail.
#   scripts/run-fuzz.sh BIN_DIR SECONDS
set -eu

[ $# -eq 2 ] || { echo "usage: $0 BIN_DIR SECONDS" >&2; exit 2; }
bin=$1
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)

targets=$(find "$bin" -maxdepth 1 -type f -name '*_fuzz' -perm -u+x | sort)
[ -n "$targets" ] || { echo "run-fuzz: no fuzz targets in $bin" >&2; exit 1; }

status=0
for target in $targets; do
  name=$(basename "$target")
  corpus="$root/fuzz-corpus/$name"
  findings="$root/fuzz-corpus/$name-findings"
  mkdir -p "$corpus" "$findings"
  # Seeds: every file under the target's seed folder small enough to be a
  # corpus entry, named by its path there so that equal base names do not
  # collide.
  seeds="$root/tests/data"
  [ "$name" = reply_fuzz ] && seeds="$root/tests/data/bandview/replies"
  [ "$name" = csv_fuzz ] && seeds="$root/tests/data/bandimport"
  (cd "$seeds" && find . -type f -size -64k) | while read -r f; do
    cp -f "$seeds/$f" "$corpus/seed$(echo "${f#.}" | tr / _)"
  done
  dict=""
  [ -f "$root/tests/data/reader/$name.dict" ] && dict="-dict=$root/tests/data/reader/$name.dict"
  echo "== $name for ${seconds}s"
  # -max_len above the reader's 16383-byte buffer so that the limit is
  # explored; one worker per target keeps the run reproducible.
  if ! "$target" $dict -max_total_time="$seconds" -max_len=40000 -timeout=25 \
      -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$findings/" "$corpus"; then
    echo "run-fuzz: $name found a problem; see $findings" >&2
    status=1
  fi
done
exit $status
