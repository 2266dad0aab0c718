#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) in a build folder of their own and runs each for a bounded time,
# starting from its checked-in seed corpus. Usage: tools/fuzz.sh [target...]
# Environment: BM_FUZZ_SECONDS (per target, default 60), BM_FUZZ_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${BM_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
SECONDS_PER_TARGET=${BM_FUZZ_SECONDS:-60}

# One line per target: the CMake target (declared with bm_fuzz_target) and its
# seed corpus folder, relative to the repository.
TARGETS=(
  "fuzz_pickle src/content/fuzz/corpus/pickle"
  "fuzz_rpa_index src/content/fuzz/corpus/rpa_index"
  "fuzz_zip src/engine/zip/testdata"
  "fuzz_bundle src/engine/fuzz/corpus/bundle"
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
ninja -C "$BUILD" "${selected[@]%% *}"

for t in "${selected[@]}"; do
  name=${t%% *}
  seeds=$ROOT/${t#* }
  # New inputs go to a scratch corpus; the checked-in seeds stay as they are.
  work=$(mktemp -d)
  echo "== $name for ${SECONDS_PER_TARGET}s"
  status=0
  "$BUILD/fuzz/$name" -max_total_time="$SECONDS_PER_TARGET" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$BUILD/fuzz/$name-" "$work" "$seeds" || status=$?
  rm -rf "$work"
  if [ $status -ne 0 ]; then
    echo "$name failed; the input that did it is in $BUILD/fuzz/$name-*" >&2
    exit $status
  fi
done
