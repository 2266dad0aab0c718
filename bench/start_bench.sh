#!/usr/bin/env bash
# The launcher's start, as a member starts it, to first content and to its drawn
# shell with 30 and 1,000 games, against a bare WebKitGTK window; then idle CPU
# and memory per tab, the launcher driven by X input as a hand drives it. Runs
# inside an X server whose bare screen is black; needs xdotool.
# usage: bench/start_bench.sh <build dir> [runs]   (runs 0: only the idle phase)
set -euo pipefail
BUILD=$(realpath "$1")
RUNS=${2:-5}
[ -x "$BUILD/bench/start_bench" ] || ninja -C "$BUILD" start_bench bare_window >/dev/null
source "$(dirname "$0")/scratch.sh"
bench_scratch HOME_DIR start_bench
mkdir -p "$HOME_DIR/keyrings" "$HOME_DIR/run"
chmod 700 "$HOME_DIR/run"
# The desktop services' messages go to a log, shown when the bench fails.
XDG_DATA_HOME=$HOME_DIR XDG_RUNTIME_DIR=$HOME_DIR/run BM_BUILD_DIR=$BUILD \
  dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -br" \
  "$BUILD/bench/start_bench" "$RUNS" 2>"$HOME_DIR/log" && status=0 || status=$?
# A start that failed is printed with its reason; a bench that could not run shows its whole log.
if grep -q -a '^run .*failed, not timed' "$HOME_DIR/log" || [ "$status" = 0 ]; then
  grep -a -e '^run ' -e '^no ' -e '^warning' -e '^calibrated' -e '^the screen did not' \
    "$HOME_DIR/log" >&2 || true
else
  cat "$HOME_DIR/log" >&2
fi
exit "$status"
