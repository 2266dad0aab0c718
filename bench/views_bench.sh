#!/usr/bin/env bash
# The Library view with 1,000 installed games in the real window (Xvfb), against
# the floor of inserting its final markup; and the script time of progress events.
# usage: bench/views_bench.sh <build dir> [runs]
set -euo pipefail
BUILD=$(realpath "$1")
DRIVER=$BUILD/tests/views_bench
[ -x "$DRIVER" ] || ninja -C "$BUILD" views_bench >/dev/null
export BM_BENCH_RUNS=${2:-7}

# The window needs a D-Bus session with an unlocked keyring and an X server.
source "$(dirname "$0")/scratch.sh"
bench_scratch home views_bench
export XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache
export XDG_RUNTIME_DIR=$home/runtime
mkdir -p "$XDG_DATA_HOME/keyrings" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
out=$(dbus-run-session -- bash -c '
  eval "$(echo -n pass | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
  export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$1"' bash "$DRIVER" 2>&1) || {
  printf '%s\n' "$out" >&2
  exit 1
}
printf '%s\n' "$out" | grep -e '^views_bench' -e '^  [A-Za-z]'
