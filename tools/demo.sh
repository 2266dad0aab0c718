#!/usr/bin/env bash
# Starts the launcher for a person to try, against the local publisher service
# on a free loopback port, wholly apart from a launcher in real use: it gets a
# home folder of its own (data, games, cache, its desktop entry and default
# handlers), a D-Bus session of its own with an unlocked keyring of its own,
# and an application identifier of its own; all of it is removed at the end,
# after every process it started (games and the browser included) has ended.
# The member's own settings are only read: their choice of browser still
# opens the pairing page. The terminal shows only what to do and the pairing
# page's address; the messages of the launcher and of the desktop services it
# starts go to a log file.
#   tools/demo.sh <build dir>
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/process_tree.sh"
BUILD=$(cd "${1:-build}" && pwd)
# A folder made by hand may lack a program, or hold a link to none (a link made
# from `command -v` of a program not on PATH names nothing).
built=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build
for program in "brindlemoth-launcher:~/.local/bin" "brindlemoth-devserver:$built"; do
  name=${program%%:*}
  if [ ! -f "$BUILD/$name" ] || [ ! -x "$BUILD/$name" ]; then
    echo "demo: no program at $BUILD/$name (missing, or a link to nothing):" \
      "link it there by its full path, such as ${program#*:}/$name" >&2
    exit 1
  fi
done
LOG=$BUILD/demo.log
WORK=$(mktemp -d)
# Every program the demo starts inherits this mark, and so do theirs, even
# those that leave its process group (a game, a daemon): its end finds them all.
MARK="BM_DEMO=$WORK"
export "$MARK"
SERVICE_PID=""
LAUNCH_PID=""
interrupted=""

# The processes that carry the mark (not this script: it was started without it).
marked=()
find_marked() {
  marked=()
  local dir entry
  for dir in /proc/[0-9]*; do
    while IFS= read -r -d '' entry; do
      if [ "$entry" = "$MARK" ]; then
        marked+=("${dir#/proc/}")
        break
      fi
    done 2>/dev/null <"$dir/environ" || true
  done
}

# Sets `started` to the start time of process $1 (fails once it is gone or a zombie).
start_time() {
  local stat
  local -a fields
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  fields=(${stat##*) })
  [ "${fields[0]}" != Z ] || return 1
  started=${fields[19]}
}

# Every process to end, as pid -> start time, so that a reused pid is never hit.
declare -A targets=()
add_target() {
  local started
  [ -n "${targets[$1]:-}" ] && return 0
  start_time "$1" && targets[$1]=$started || true
}
# The marked processes, the browsers the opener started (a browser may write
# over its own environment) and all their children; the dead leave the list.
find_targets() {
  local pid start started line
  find_marked
  for pid in "${marked[@]}"; do add_target "$pid"; done
  if [ -f "$WORK/browsers" ]; then
    while read -r pid start; do
      start_time "$pid" && [ "$started" = "$start" ] && add_target "$pid"
    done <"$WORK/browsers"
  fi
  found_descendants=()
  for pid in "${!targets[@]}"; do descendants "$pid"; done
  for pid in "${found_descendants[@]}"; do add_target "$pid"; done
  for pid in "${!targets[@]}"; do
    start_time "$pid" && [ "$started" = "${targets[$pid]}" ] || unset "targets[$pid]"
  done
}

# Asks everything the demo started to end (once each, so that a program may end
# in its own time), waits until it has, and makes sure.
end_started() {
  local _ pid
  local -A asked=()
  for _ in {1..100}; do
    find_targets
    [ ${#targets[@]} -eq 0 ] && return 0
    for pid in "${!targets[@]}"; do
      [ -n "${asked[$pid]:-}" ] && continue
      asked[$pid]=1
      kill -TERM "$pid" 2>/dev/null || true
    done
    sleep 0.1
  done
  while find_targets; [ ${#targets[@]} -ne 0 ]; do
    kill -KILL "${!targets[@]}" 2>/dev/null || true
    sleep 0.1
  done
}

cleanup() {
  trap '' INT TERM
  end_started
  for pid in $LAUNCH_PID $SERVICE_PID; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
# Ctrl+C (or a TERM) ends the demo as closing the window does.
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
mkdir -p "$home/.config" "$home/.local/share/applications" "$home/.cache" "$WORK/run" \
  "$WORK/tmp"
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

# The browsers open web pages through this: it shows a pairing page's address in
# this terminal (to be opened by hand where no browser shows it) and, for root,
# starts a Chromium-based browser without its sandbox, the only way it runs there.
opener=$WORK/open-page
cat >"$opener" <<'SH'
#!/bin/sh
for arg; do
  case $arg in
    *[?\&]zrk_pair=*) printf '  Pairing page: %s\n' "$arg" >>"$BM_DEMO_TERMINAL" 2>/dev/null ;;
  esac
done
browser=$1
shift
# The browser keeps this process's id: the demo's end finds it by that and its
# start time, since a browser may write over its own environment.
echo "$$ $(awk '{ sub(/.*\) /, ""); print $20 }' /proc/$$/stat)" >>"$BM_DEMO_BROWSERS"
if [ "$(id -u)" -eq 0 ]; then
  case ${browser##*/} in
    chromium | chromium-browser | google-chrome* | brave-browser* | microsoft-edge* | vivaldi*)
      exec "$browser" --no-sandbox "$@" ;;
  esac
fi
exec "$browser" "$@"
SH
chmod 755 "$opener"
export BM_DEMO_TERMINAL=/proc/$$/fd/1 BM_DEMO_BROWSERS=$WORK/browsers
# Each browser entry the demo's home sees gets a copy there, of the same name
# (so that it shadows the original and the member's choice still holds), that
# starts the browser through the opener.
browsers=0
IFS=: read -r -a data_dirs <<<"$XDG_DATA_DIRS"
for dir in "${data_dirs[@]}"; do
  [ -d "$dir/applications" ] || continue
  for entry in "$dir"/applications/*.desktop; do
    [ -f "$entry" ] || continue
    shadow=$home/.local/share/applications/${entry##*/}
    [ -e "$shadow" ] && continue
    grep -q '^MimeType=.*x-scheme-handler/https\?;' "$entry" || continue
    sed -e "s|^Exec=|Exec=\"$opener\" |" -e '/^DBusActivatable=/d' "$entry" >"$shadow"
    browsers=$((browsers + 1))
  done
done
if [ "$browsers" -eq 0 ]; then
  # No browser at all: the address shows in the terminal only.
  printf '[Desktop Entry]\nType=Application\nName=Pairing page\nExec="%s" true %%u\nNoDisplay=true\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n' \
    "$opener" >"$home/.local/share/applications/brindlemoth-demo-page.desktop"
fi
# GLib finds a folder's handlers of a scheme through its index.
update-desktop-database "$home/.local/share/applications"

# From here on everything the demo starts, the services of its D-Bus session
# included, keeps its files in the demo's folder.
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
export XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$WORK/run TMPDIR=$WORK/tmp
export BRINDLEMOTH_SERVICE_ORIGIN=$origin BRINDLEMOTH_APP_ID=com.brindlemoth.launcher.demo

# The session bus listens in the demo's folder, not in /tmp, so that its socket
# goes with the folder even when the bus is killed.
cat >"$WORK/session.conf" <<XML
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$WORK/run</listen>
  <auth>EXTERNAL</auth>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
XML
# A D-Bus session with its own keyring, always, so that the demo's sign-in never
# replaces the one a launcher in real use keeps in the member's keyring.
launch=(dbus-run-session --config-file="$WORK/session.conf" -- bash -c '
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
  opens the service's pairing page (in a profile of the demo's own), and its address
  shows here too, to open by hand if no browser does: press "Approve" there, and the
  launcher shows the demo library.
  The demo keeps its sign-in, settings and games apart from a launcher in real use,
  and removes them when it ends, after ending the games and the browser it started.
  To quit, close the window or press Ctrl+C here.
  Messages of the launcher and the desktop services: $LOG
TEXT
[ -n "${note:-}" ] && echo "  $note"
[ -n "$interrupted" ] && exit 0

"${launch[@]}" >>"$LOG" 2>&1 &
LAUNCH_PID=$!
status=0
# A signal the demo traps ends this wait early; the launcher is then ended with the rest.
wait "$LAUNCH_PID" || status=$?
# An end the member asked for is a success; a launcher that failed by itself is not.
if [ -z "$interrupted" ] && [ "$status" -ne 0 ]; then
  echo "The launcher ended with status $status; see $LOG" >&2
  exit "$status"
fi
exit 0
