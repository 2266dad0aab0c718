#!/usr/bin/env bash
# Start of the launcher window to its drawn shell with 1,000 games, against the
# window's first screen, and with 10 installed PC builds of 5,000 files each;
# `scan_installs` over those builds recorded as "pc" against "mac"; inside a
# D-Bus session with a keyring and an X server.
# usage: bench/boot_bench.sh <build dir> [runs]
set -euo pipefail
BUILD=$(realpath "$1")
RUNS=${2:-5}
[ -x "$BUILD/bench/boot_bench" ] || ninja -C "$BUILD" boot_bench >/dev/null
source "$(dirname "$0")/scratch.sh"
bench_scratch HOME_DIR boot_bench
mkdir -p "$HOME_DIR/keyrings" "$HOME_DIR/run"
chmod 700 "$HOME_DIR/run"
XDG_DATA_HOME=$HOME_DIR XDG_RUNTIME_DIR=$HOME_DIR/run BM_BUILD_DIR=$BUILD \
  dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
  "$BUILD/bench/boot_bench" "$RUNS"
