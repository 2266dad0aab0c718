#!/usr/bin/env bash
# Starts the launcher for a person to try, against the local publisher service
# on a free loopback port. The terminal shows only what to do; the messages of
# the launcher and of the desktop services it starts go to a log file.
#   tools/demo.sh <build dir>
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
LOG=$BUILD/demo.log
WORK=$(mktemp -d)
SERVICE_PID=""
cleanup() {
  [ -n "$SERVICE_PID" ] && kill "$SERVICE_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
: >"$LOG"

"$BUILD/brindlemoth-devserver" --port 0 --data "$WORK/service" >"$WORK/service.out" 2>>"$LOG" &
SERVICE_PID=$!
origin=""
for _ in $(seq 100); do
  origin=$(sed -n 's/^listening on \(http:[^ ]*\)$/\1/p' "$WORK/service.out")
  [ -n "$origin" ] && break
  kill -0 "$SERVICE_PID" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$origin" ]; then
  echo "The local publisher service did not start; see $LOG" >&2
  exit 1
fi
export BRINDLEMOTH_SERVICE_ORIGIN=$origin
# Its own data folder and single-instance name, apart from a launcher in real use.
export BRINDLEMOTH_APP_ID=com.brindlemoth.launcher.demo

launch=("$BUILD/brindlemoth-launcher")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  note="No display here: the window opens on a virtual screen (Xvfb) that nobody sees."
  launch=(xvfb-run -a -s "-screen 0 1920x1080x24" "${launch[@]}")
fi

# The sign-in is kept by a Secret Service. Without one on the session bus, the
# demo runs in a D-Bus session of its own with its own unlocked keyring, kept in
# the demo's temporary folder.
secret_service_running() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true
}
if ! secret_service_running; then
  mkdir -p "$WORK/keyring/keyrings" "$WORK/keyring-run"
  chmod 700 "$WORK/keyring-run"
  export BM_DEMO_KEYRING=$WORK/keyring BM_DEMO_KEYRING_RUN=$WORK/keyring-run
  launch=(dbus-run-session -- bash -c '
    eval "$(printf demo | XDG_DATA_HOME=$BM_DEMO_KEYRING XDG_RUNTIME_DIR=$BM_DEMO_KEYRING_RUN \
      gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
    export GNOME_KEYRING_CONTROL
    exec "$@"' bash "${launch[@]}")
  keyring_note="No keyring was running: the demo keeps the sign-in in a keyring of its own."
fi

cat <<TEXT
Brindlemoth Launcher demo
  Local publisher service: $origin
  In the launcher window, press "Log in with Patreon / SubscribeStar". Your browser
  opens the service's pairing page: press "Approve" there, and the launcher shows the
  demo library.
  To quit, close the window or press Ctrl+C here.
  Messages of the launcher and the desktop services: $LOG
TEXT
[ -n "${note:-}" ] && echo "  $note"
[ -n "${keyring_note:-}" ] && echo "  $keyring_note"

set +e
"${launch[@]}" >>"$LOG" 2>&1
status=$?
set -e
[ "$status" -eq 0 ] || [ "$status" -eq 130 ] || echo "The launcher ended with status $status; see $LOG" >&2
exit 0
