#!/usr/bin/env bash
# Runs the README's removal steps, as written, in a home of its own that holds
# what a member has after installing with the prefix ~/.local and using the
# launcher: its files, its handler entries, a games folder and the sign-in in
# the keyring (a keyring of its own, in a D-Bus session of its own). Every step
# succeeds, again when nothing is left to remove; afterwards nothing of the
# launcher's is left, and everything else of the member's stays.
#   data/removal_test.sh <build dir> <source dir>
set -euo pipefail
BUILD=$1
SOURCE=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
APP=com.brindlemoth.launcher

# The removal steps: the indented block after "To remove everything".
awk '/^To remove everything the launcher leaves/ { on = 1; next }
     on && /^    / { print substr($0, 5); seen = 1; next }
     on && seen && !/^$/ { exit }' "$SOURCE/README.md" >"$WORK/steps.sh"
grep -q "secret-tool" "$WORK/steps.sh" || fail "no removal steps found in the README"

home=$WORK/home
mkdir -p "$home/.config" "$home/.local/share/applications" "$WORK/keyring/keyrings" "$WORK/run"
chmod 700 "$WORK/run"
# The member's own things, which the steps must leave alone.
printf '[Default Applications]\nx-scheme-handler/http=member-browser.desktop\n' \
  >"$home/.config/mimeapps.list"
printf '[Desktop Entry]\nType=Application\nName=Browser\nExec=true %%u\n' \
  >"$home/.local/share/applications/member-browser.desktop"
echo "the member's notes" >"$home/notes.txt"

cmake --install "$BUILD" --prefix "$home/.local" >/dev/null
program=$home/.local/bin/brindlemoth-launcher
[ -x "$program" ] || fail "nothing installed"

export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
export XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$WORK/run NO_AT_BRIDGE=1
unset BRINDLEMOTH_APP_ID
export APP KEYRING_DATA=$WORK/keyring
# Nothing answers there: the launcher starts signed out and stays so.
export BRINDLEMOTH_SERVICE_ORIGIN=http://127.0.0.1:9

dbus-run-session -- bash -c '
  set -euo pipefail
  fail() { echo "FAIL: $*" >&2; exit 1; }
  eval "$(echo -n pass | XDG_DATA_HOME=$KEYRING_DATA gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
  # The launcher in use: it writes its handler entries, its data and its cache.
  "$1" >"$2/program.log" 2>&1 &
  pid=$!
  # A loaded machine may take long to start it: this is a wait, not a measure.
  for _ in $(seq 1200); do
    grep -qs "$APP.desktop" "$XDG_CONFIG_HOME/mimeapps.list" &&
      [ -d "$XDG_DATA_HOME/$APP" ] && [ -d "$XDG_CACHE_HOME/$APP" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  grep -q "$APP.desktop" "$XDG_CONFIG_HOME/mimeapps.list" ||
    fail "the launcher made no handler entry: $(cat "$2/program.log")"
  mkdir -p "$HOME/BrindlemothGames/lantern-keep/pc"
  echo game >"$HOME/BrindlemothGames/lantern-keep/pc/lantern-keep.exe"
  # The sign-in, and a secret of another program beside it.
  printf token | secret-tool store --label="Brindlemoth Launcher" service zrk-launcher account token
  printf other | secret-tool store --label=Other service other-program account token

  for round in "with everything there" "with nothing left"; do
    bash -eux "$2/steps.sh" >"$2/steps.out" 2>&1 ||
      fail "a removal step failed $round: $(cat "$2/steps.out")"
  done
  ! secret-tool lookup service zrk-launcher account token >/dev/null ||
    fail "the sign-in is still in the keyring"
  [ "$(secret-tool lookup service other-program account token)" = other ] ||
    fail "another program lost its secret"
' bash "$program" "$WORK" || exit 1

left=$(cd "$home" && find . -iname "*brindlemoth*")
[ -z "$left" ] || fail "the steps left these: $left"
! grep -q "$APP" "$home/.config/mimeapps.list" ||
  fail "a handler entry is left: $(cat "$home/.config/mimeapps.list")"
grep -qx 'x-scheme-handler/http=member-browser.desktop' "$home/.config/mimeapps.list" ||
  fail "the member's handler is gone: $(cat "$home/.config/mimeapps.list")"
[ -f "$home/.local/share/applications/member-browser.desktop" ] || fail "the member's entry is gone"
[ "$(cat "$home/notes.txt")" = "the member's notes" ] || fail "the member's notes changed"
echo "removal steps: ok"
