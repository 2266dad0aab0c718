#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) in a build folder of their own and runs each, starting from its
# checked-in seed corpus, until it has executed BM_FUZZ_RUNS inputs (or spent
# BM_FUZZ_SECONDS; a target run by several processes counts the inputs of all).
# Prints one line per target: executions, crashes and peak memory.
# Usage: tools/fuzz.sh [target...]
# Environment: BM_FUZZ_RUNS (default 1000000), BM_FUZZ_SECONDS (per target,
# default 3600), BM_FUZZ_JOBS (fuzzing processes at once, default 3),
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

# One line per target: the CMake target (declared with bm_fuzz_target), its
# seed corpus folder, relative to the repository, and the number of processes
# that fuzz it together ("all": BM_FUZZ_JOBS of them, once nothing else runs).
# The ZIP target decodes and extracts every member of each input, a thousand
# times the work of the others, so it gets the whole machine share and comes last.
TARGETS=(
  "fuzz_pickle src/content/fuzz/corpus/pickle 1"
  "fuzz_rpa_index src/content/fuzz/corpus/rpa_index 1"
  "fuzz_sprite_address src/content/fuzz/corpus/sprite_address 1"
  "fuzz_bundle src/engine/fuzz/corpus/bundle 1"
  "fuzz_records src/engine/fuzz/corpus/records 1"
  "fuzz_service_records src/service/fuzz/corpus/service_records 1"
  "fuzz_minisign src/service/update/fuzz/corpus/minisign 1"
  "fuzz_text_decode src/platform/fuzz/corpus/text_decode 1"
  "fuzz_zip src/engine/zip/testdata all"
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

# Runs one target with `procs` processes sharing one scratch corpus (each picks
# up what the others add), each executing its share of BM_FUZZ_RUNS; their logs
# and any input that broke it stay in $BUILD/fuzz.
run_target() {
  local name=$1 seeds=$2 procs=$3 work status=0 i pids=()
  # New inputs go to a scratch corpus; the checked-in seeds stay as they are.
  work=$(mktemp -d)
  rm -f "$BUILD/fuzz/$name".*log "$BUILD/fuzz/$name"-crash-* "$BUILD/fuzz/$name"-leak-* \
    "$BUILD/fuzz/$name"-timeout-* "$BUILD/fuzz/$name"-oom-*
  local started=$SECONDS
  for ((i = 1; i <= procs; i++)); do
    "$BUILD/fuzz/$name" -runs="$(((RUNS + procs - 1) / procs))" \
      -max_total_time="$SECONDS_PER_TARGET" -rss_limit_mb=2048 -timeout="$TIMEOUT" \
      -print_final_stats=1 -artifact_prefix="$BUILD/fuzz/$name-" "$work" "$seeds" \
      >"$BUILD/fuzz/$name.$i.log" 2>&1 &
    pids+=($!)
  done
  for i in "${pids[@]}"; do wait "$i" || status=$?; done
  rm -rf "$work"
  echo "$status $((SECONDS - started)) $procs" >"$BUILD/fuzz/$name.status"
}

for t in "${selected[@]}"; do
  read -r name seeds procs <<<"$t"
  if [ "$procs" = all ]; then
    wait
    echo "== $name ($JOBS processes)"
    run_target "$name" "$ROOT/$seeds" "$JOBS"
    continue
  fi
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n || true; done
  echo "== $name"
  run_target "$name" "$ROOT/$seeds" "$procs" &
done
wait

failed=0
printf '%-22s %12s %8s %9s %10s %8s\n' target executions crashes timeouts "peak MB" seconds
for t in "${selected[@]}"; do
  read -r name _ <<<"$t"
  read -r status took procs <"$BUILD/fuzz/$name.status"
  # A final statistic of every process of the target, one a line.
  stat() { sed -n "s/^stat::$1: *//p" "$BUILD/fuzz/$name".*.log; }
  found() { find "$BUILD/fuzz" -maxdepth 1 -type f -name "$name-$1-*" | wc -l; }
  crashes=$(($(found crash) + $(found leak) + $(found oom)))
  timeouts=$(found timeout)
  [ "$status" -ne 0 ] && [ "$crashes" -eq 0 ] && [ "$timeouts" -eq 0 ] && crashes=1
  execs=$(stat number_of_executed_units | awk '{n += $1} END {if (NR) print n}')
  [ "$(stat number_of_executed_units | wc -l)" -eq "$procs" ] || execs="${execs:-0}?"
  peak=$(stat peak_rss_mb | sort -n | tail -1)
  printf '%-22s %12s %8s %9s %10s %8s' "$name" "${execs:-?}" "$crashes" "$timeouts" \
    "${peak:-?}" "$took"
  [ "$procs" -gt 1 ] && printf '  (%s processes: executions summed, peak of one)' "$procs"
  echo
  if [ "$crashes" -ne 0 ] || [ "$timeouts" -ne 0 ]; then
    echo "  $name failed; its logs are $BUILD/fuzz/$name.*.log, the input in $BUILD/fuzz/$name-*" >&2
    failed=1
  elif [ "${execs%\?}" -lt "$RUNS" ] || [ "$execs" != "${execs%\?}" ]; then
    echo "  $name ran only ${execs%\?} inputs in ${took}s" >&2
  fi
done
exit $failed
