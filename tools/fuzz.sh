#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) in a build folder of their own and runs each, starting from its
# checked-in seed corpus, until it has executed BM_FUZZ_RUNS inputs (or spent
# BM_FUZZ_SECONDS). Prints one line per target: executions, crashes and peak
# memory. Usage: tools/fuzz.sh [target...]
# Environment: BM_FUZZ_RUNS (default 1000000), BM_FUZZ_SECONDS (per target,
# default 3600), BM_FUZZ_JOBS (targets run at once, default 3),
# BM_FUZZ_TIMEOUT (seconds one input may take, default 60: on a machine busy
# with other builds even a trivial input can wait seconds for the processor),
# BM_FUZZ_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${BM_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
RUNS=${BM_FUZZ_RUNS:-1000000}
SECONDS_PER_TARGET=${BM_FUZZ_SECONDS:-3600}
JOBS=${BM_FUZZ_JOBS:-3}
TIMEOUT=${BM_FUZZ_TIMEOUT:-60}

# One line per target: the CMake target (declared with bm_fuzz_target) and its
# seed corpus folder, relative to the repository.
TARGETS=(
  "fuzz_pickle src/content/fuzz/corpus/pickle"
  "fuzz_rpa_index src/content/fuzz/corpus/rpa_index"
  "fuzz_sprite_address src/content/fuzz/corpus/sprite_address"
  "fuzz_zip src/engine/zip/testdata"
  "fuzz_bundle src/engine/fuzz/corpus/bundle"
  "fuzz_records src/engine/fuzz/corpus/records"
  "fuzz_service_records src/service/fuzz/corpus/service_records"
  "fuzz_minisign src/service/update/fuzz/corpus/minisign"
  "fuzz_text_decode src/platform/fuzz/corpus/text_decode"
)

selected=()
for t in "${TARGETS[@]}"; do
  name=${t%% *}
  if [ $# -eq 0 ] || [[ " $* " == *" $name "* ]]; then selected+=("$t"); fi
done
[ ${#selected[@]} -gt 0 ] || { echo "no such fuzz target: $*" >&2; exit 2; }

flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1"
cmake -S . -B "$BUILD" -G Ninja -DBM_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" >/dev/null
ninja -C "$BUILD" -j "$((JOBS + 1))" "${selected[@]%% *}"

# Targets that write files (their fixtures, extracted members) get a memory-backed
# temporary folder where there is one: a busy disk would slow them a hundredfold.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  TMPDIR=$(mktemp -d /dev/shm/bm-fuzz.XXXXXX)
  export TMPDIR
  trap 'rm -rf "$TMPDIR"' EXIT
fi

# Runs one target; its log and any input that broke it stay in $BUILD/fuzz.
run_target() {
  local name=$1 seeds=$2 work status=0
  # New inputs go to a scratch corpus; the checked-in seeds stay as they are.
  work=$(mktemp -d)
  rm -f "$BUILD/fuzz/$name"-crash-* "$BUILD/fuzz/$name"-leak-* "$BUILD/fuzz/$name"-timeout-* \
    "$BUILD/fuzz/$name"-oom-*
  local started=$SECONDS
  "$BUILD/fuzz/$name" -runs="$RUNS" -max_total_time="$SECONDS_PER_TARGET" -rss_limit_mb=2048 \
    -timeout="$TIMEOUT" -print_final_stats=1 -artifact_prefix="$BUILD/fuzz/$name-" "$work" "$seeds" \
    >"$BUILD/fuzz/$name.log" 2>&1 || status=$?
  rm -rf "$work"
  echo "$status $((SECONDS - started))" >"$BUILD/fuzz/$name.status"
}

for t in "${selected[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n || true; done
  echo "== ${t%% *}"
  run_target "${t%% *}" "$ROOT/${t#* }" &
done
wait

failed=0
printf '%-22s %12s %8s %9s %10s %8s\n' target executions crashes timeouts "peak MB" seconds
for t in "${selected[@]}"; do
  name=${t%% *}
  read -r status took <"$BUILD/fuzz/$name.status"
  stat() { sed -n "s/^stat::$1: *//p" "$BUILD/fuzz/$name.log" | tail -1; }
  found() { find "$BUILD/fuzz" -maxdepth 1 -type f -name "$name-$1-*" | wc -l; }
  crashes=$(($(found crash) + $(found leak) + $(found oom)))
  timeouts=$(found timeout)
  [ "$status" -ne 0 ] && [ "$crashes" -eq 0 ] && [ "$timeouts" -eq 0 ] && crashes=1
  execs=$(stat number_of_executed_units)
  printf '%-22s %12s %8s %9s %10s %8s\n' "$name" "${execs:-?}" "$crashes" "$timeouts" \
    "$(stat peak_rss_mb)" "$took"
  if [ "$crashes" -ne 0 ] || [ "$timeouts" -ne 0 ]; then
    echo "  $name failed; its log is $BUILD/fuzz/$name.log, the input in $BUILD/fuzz/$name-*" >&2
    failed=1
  elif [ "${execs:-0}" -lt "$RUNS" ]; then
    echo "  $name ran only ${execs:-0} inputs in ${SECONDS_PER_TARGET}s" >&2
  fi
done
exit $failed
