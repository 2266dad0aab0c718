#!/usr/bin/env bash
# Starts the launcher for a person to try, against the local publisher service
# on a free loopback port, wholly apart from a launcher in real use: it gets a
# home folder of its own (data, games, cache, its desktop entry and default
# handlers), a D-Bus session of its own with an unlocked keyring of its own,
# and an application identifier of its own; all of it is removed at the end.
# The member's own settings are only read: their choice of browser still
# opens the pairing page. The terminal shows only what to do; the messages of
# the launcher and of the desktop services it starts go to a log file.
#   tools/demo.sh <build dir>
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
LOG=$BUILD/demo.log
WORK=$(mktemp -d)
SERVICE_PID=""
interrupted=""
cleanup() {
  if [ -n "$SERVICE_PID" ]; then
    kill "$SERVICE_PID" 2>/dev/null || true
    wait "$SERVICE_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
# Ctrl+C reaches the launcher as well; the demo then ends as on closing the window.
trap 'interrupted=1' INT TERM
: >"$LOG"

# Downloads flow at about 1 MiB/s, so that progress, pause and resume can be watched.
"$BUILD/brindlemoth-devserver" --port 0 --data "$WORK/service" --rate-kib 1024 \
  >"$WORK/service.out" 2>>"$LOG" &
SERVICE_PID=$!
origin=""
for _ in $(seq 100); do
  [ -n "$interrupted" ] && exit 0
  origin=$(sed -n 's/^listening on \(http:[^ ]*\)$/\1/p' "$WORK/service.out")
  [ -n "$origin" ] && break
  kill -0 "$SERVICE_PID" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$origin" ]; then
  echo "The local publisher service did not start; see $LOG" >&2
  exit 1
fi

home=$WORK/home
mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$WORK/run"
chmod 700 "$WORK/run"
member_config=${XDG_CONFIG_HOME:-$HOME/.config}
member_data=${XDG_DATA_HOME:-$HOME/.local/share}
# A copy of the member's default handlers: the demo's own entry becomes the
# handler of its links there, and the member's file stays as it is.
if [ -f "$member_config/mimeapps.list" ]; then
  cp "$member_config/mimeapps.list" "$home/.config/mimeapps.list"
fi
# The display's key and socket stay where the member's session has them.
if [ -z "${XAUTHORITY:-}" ] && [ -f "$HOME/.Xauthority" ]; then export XAUTHORITY=$HOME/.Xauthority; fi
if [ -n "${WAYLAND_DISPLAY:-}" ] && [ "${WAYLAND_DISPLAY#/}" = "$WAYLAND_DISPLAY" ]; then
  export WAYLAND_DISPLAY=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$WAYLAND_DISPLAY
fi
# The member's own desktop entries (a browser installed for them alone) stay visible.
export XDG_DATA_DIRS="$member_data:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
# From here on everything the demo starts, the services of its D-Bus session
# included, keeps its files in the demo's home.
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
export XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$WORK/run
export BRINDLEMOTH_SERVICE_ORIGIN=$origin BRINDLEMOTH_APP_ID=com.brindlemoth.launcher.demo

# A D-Bus session with its own keyring, always, so that the demo's sign-in never
# replaces the one a launcher in real use keeps in the member's keyring.
launch=(dbus-run-session -- bash -c '
  eval "$(printf demo | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
  export GNOME_KEYRING_CONTROL
  gdbus wait --session --timeout 20 org.freedesktop.secrets
  exec "$@"' bash "$BUILD/brindlemoth-launcher")
# Without a display the demo brings its own X server, and its D-Bus session
# lives inside it, so that what the session starts finds the display.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  note="No display here: the window opens on a virtual screen (Xvfb) that nobody sees."
  launch=(xvfb-run -a -s "-screen 0 1920x1080x24" "${launch[@]}")
fi

cat <<TEXT
Brindlemoth Launcher demo
  Local publisher service: $origin
  In the launcher window, press "Log in with Patreon / SubscribeStar". Your browser
  opens the service's pairing page (in a profile of the demo's own): press "Approve"
  there, and the launcher shows the demo library.
  The demo keeps its sign-in, settings and games apart from a launcher in real use,
  and removes them when it ends.
  To quit, close the window or press Ctrl+C here.
  Messages of the launcher and the desktop services: $LOG
TEXT
[ -n "${note:-}" ] && echo "  $note"
[ -n "$interrupted" ] && exit 0

set +e
"${launch[@]}" >>"$LOG" 2>&1
status=$?
set -e
if [ -z "$interrupted" ] && [ "$status" -ne 0 ]; then
  echo "The launcher ended with status $status; see $LOG" >&2
fi
exit 0
