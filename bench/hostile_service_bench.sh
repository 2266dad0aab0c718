#!/usr/bin/env bash
# The launcher's memory against huge library and sprite answers, then its descriptors and
# threads while a sign-in waits on a silent service, inside a D-Bus session with
# a keyring and an X server.
# usage: bench/hostile_service_bench.sh <build dir> [pairing minutes, default 15] [memory|sprites|pairing|all]
set -euo pipefail
BUILD=$(realpath "$1")
MINUTES=${2:-15}
PART=${3:-all}
[ -x "$BUILD/bench/hostile_service_bench" ] || ninja -C "$BUILD" hostile_service_bench >/dev/null
source "$(dirname "$0")/scratch.sh"
bench_scratch HOME_DIR hostile_service_bench
mkdir -p "$HOME_DIR/keyrings" "$HOME_DIR/run"
chmod 700 "$HOME_DIR/run"
XDG_DATA_HOME=$HOME_DIR XDG_RUNTIME_DIR=$HOME_DIR/run BM_BUILD_DIR=$BUILD \
  dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
  "$BUILD/bench/hostile_service_bench" "$PART" "$MINUTES"
