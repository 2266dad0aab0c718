#!/usr/bin/env bash
# Starts the launcher for a person to try, with the local publisher service
# (when it is built) on a free loopback port and a temporary data folder.
#   tools/demo.sh <build dir>
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
WORK=$(mktemp -d)
SERVICE_PID=""
cleanup() {
  [ -n "$SERVICE_PID" ] && kill "$SERVICE_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

if [ -x "$BUILD/brindlemoth-devserver" ]; then
  mkdir -p "$WORK/service"
  "$BUILD/brindlemoth-devserver" --port 0 --data "$WORK/service" >"$WORK/service.log" 2>&1 &
  SERVICE_PID=$!
  origin=""
  for _ in $(seq 100); do
    origin=$(sed -n 's/^listening on \(http:[^ ]*\)$/\1/p' "$WORK/service.log")
    [ -n "$origin" ] && break
    kill -0 "$SERVICE_PID" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$origin" ]; then
    echo "the local publisher service did not start:" >&2
    cat "$WORK/service.log" >&2
    exit 1
  fi
  echo "local publisher service: $origin"
  export BRINDLEMOTH_SERVICE_ORIGIN=$origin
fi

launch=("$BUILD/brindlemoth-launcher")
# Without a desktop session, bring the pieces the program needs.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: running under Xvfb"
  launch=(xvfb-run -a -s "-screen 0 1920x1080x24" "${launch[@]}")
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  launch=(dbus-run-session -- "${launch[@]}")
fi
"${launch[@]}"
