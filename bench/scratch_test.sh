#!/usr/bin/env bash
# Stops `bench/run.sh` with SIGTERM, as a member stops `./run bench`, while its
# first bench fills its scratch folder: every process it started has ended
# when it exits, and no scratch is left.
#   bench/scratch_test.sh <build dir>
set -euo pipefail
BUILD=$(realpath "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
mkdir "$top/tmp"
TMPDIR=$top/tmp "$HERE/run.sh" "$BUILD" >"$top/out" 2>&1 &
pid=$!
# Waits for the first files of the bench's own (ctest's time-out bounds this).
until [ -n "$(find "$top/tmp" -mindepth 3 -type f -print -quit 2>/dev/null)" ]; do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "the benches ended before writing anything: $(cat "$top/out")" >&2
    exit 1
  fi
  sleep 0.05
done
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -ne 0 ] || { echo "the benches ended well after SIGTERM" >&2; exit 1; }
left=$(find "$top/tmp" -mindepth 1)
[ -z "$left" ] || { echo "left behind: $left" >&2; exit 1; }
for dir in /proc/[0-9]*; do
  while IFS= read -r -d '' entry; do
    if [[ $entry == "TMPDIR=$top/tmp"* ]]; then
      echo "still running: $(tr '\0' ' ' <"$dir/cmdline")" >&2
      exit 1
    fi
  done 2>/dev/null <"$dir/environ" || true
done
