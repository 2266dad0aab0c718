#!/usr/bin/env bash
# The launcher's CPU with three games followed by their process groups among
# about 2,000 processes, against the launcher with no game, inside a D-Bus
# session with a keyring and an X server.
# usage: bench/watch_bench.sh <build dir> [seconds per phase, default 60] [processes, default 2000]
set -euo pipefail
BUILD=$(realpath "$1")
[ -x "$BUILD/bench/watch_bench" ] || ninja -C "$BUILD" watch_bench >/dev/null
source "$(dirname "$0")/scratch.sh"
bench_scratch HOME_DIR watch_bench
mkdir -p "$HOME_DIR/keyrings" "$HOME_DIR/run"
chmod 700 "$HOME_DIR/run"
XDG_DATA_HOME=$HOME_DIR XDG_RUNTIME_DIR=$HOME_DIR/run BM_BUILD_DIR=$BUILD \
  dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
  "$BUILD/bench/watch_bench" "${2:-60}" "${3:-2000}"
