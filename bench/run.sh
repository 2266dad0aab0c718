#!/usr/bin/env bash
# Runs every benchmark against a build: bench/run.sh <build dir>
set -euo pipefail
BUILD=$(realpath "${1:?usage: bench/run.sh <build dir>}")
cd "$(dirname "$0")"
# Stopping this stops the bench under way, which then removes its scratch.
source ./scratch.sh
./hash_bench.sh "$BUILD"
./unzip_bench.sh "$BUILD"
./install_file_bench.sh "$BUILD"
./sync_bench.sh "$BUILD"
./patch_bench.sh "$BUILD"
./boot_bench.sh "$BUILD"
./start_bench.sh "$BUILD"
./views_bench.sh "$BUILD"
./hostile_service_bench.sh "$BUILD"
./watch_bench.sh "$BUILD"
