#!/usr/bin/env bash
# Runs the README's removal steps, as written, in a home of its own that holds
# what a member has after installing with the prefix ~/.local and using the
# launcher: its files, its handler entries, a games folder and the sign-in in
# the keyring (a keyring of its own, in a D-Bus session of its own). Every step
# succeeds, again when nothing is left to remove; afterwards nothing of the
# launcher's is left, and everything else of the member's stays. It does so for
# each of these homes: as a member has it; without a mimeapps.list at all; and
# with the games folder chosen in Settings, ~/Games, shared with another
# program's games (one of them shaped like the launcher's <slug>/<platform>).
#   data/removal_test.sh <build dir> <source dir>
set -euo pipefail
BUILD=$1
SOURCE=$2
WORK=$(mktemp -d)
source "$SOURCE/tools/test_desktop.sh"
trap 'end_desktop "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
APP=com.brindlemoth.launcher

# The removal steps: the indented block after "To remove everything".
awk '/^To remove everything the launcher leaves/ { on = 1; next }
     on && /^    / { print substr($0, 5); seen = 1; next }
     on && seen && !/^$/ { exit }' "$SOURCE/README.md" >"$WORK/steps.sh"
grep -q "secret-tool" "$WORK/steps.sh" || fail "no removal steps found in the README"

# The home of one case: the member's own things, the launcher installed and run
# once, a game it installed, the sign-in; then the steps, twice.
#   run_case NAME MIMEAPPS(yes: the member has one | no: none at all) GAMES(folder below the home)
#            LOCAL(theirs: ~/.local holds the member's own program, entry and icon | none: no ~/.local)
run_case() {
  local name=$1 mimeapps=$2 games=$3 local_dir=$4
  echo "case: $name"
  home=$WORK/$games-$mimeapps-$local_dir
  # The runtime folder lies outside the home, as a desktop's does: the document
  # portal mounts its store there, which the walk of the home must not meet.
  local run=$WORK/run-$games-$mimeapps-$local_dir
  mkdir -p "$home/.config" "$home/.cache" "$home/keyring/keyrings" "$run"
  chmod 700 "$run"
  # The member's own things, which the steps must leave alone.
  printf '[Default Applications]\nx-scheme-handler/http=member-browser.desktop\n' \
    >"$home/.config/mimeapps.list"
  if [ "$local_dir" = theirs ]; then
    mkdir -p "$home/.local/share/applications" "$home/.local/bin" \
      "$home/.local/share/icons/hicolor/32x32/apps"
    printf '[Desktop Entry]\nType=Application\nName=Browser\nExec=true %%u\n' \
      >"$home/.local/share/applications/member-browser.desktop"
    echo theirs >"$home/.local/bin/member-tool"
    echo theirs >"$home/.local/share/icons/hicolor/32x32/apps/member-browser.png"
  fi
  echo "the member's notes" >"$home/notes.txt"
  # Another program's games in a shared folder; one is shaped like the launcher's.
  if [ "$games" != BrindlemothGames ]; then
    mkdir -p "$home/$games/salt-and-sails/pc" "$home/$games/other-game"
    echo theirs >"$home/$games/salt-and-sails/pc/game.exe"
    echo theirs >"$home/$games/other-game/play.sh"
  fi
  # The steps as the member runs them, with the games folder they chose.
  sed "s|^games=~/BrindlemothGames |games=~/$games |" "$WORK/steps.sh" >"$home/steps.sh"
  grep -q "^games=~/$games " "$home/steps.sh" || fail "the steps name no games folder"

  local folders_before
  folders_before=$(cd "$home" && find . -type d | sort)
  cmake --install "$BUILD" --prefix "$home/.local" >/dev/null
  local program=$home/.local/bin/brindlemoth-launcher
  [ -x "$program" ] || fail "nothing installed"

  (
    export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
    export XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$run NO_AT_BRIDGE=1
    # The graphics driver's shader cache is neither the install's nor the launcher's.
    export MESA_SHADER_CACHE_DISABLE=true
    unset BRINDLEMOTH_APP_ID
    export APP KEYRING_DATA=$home/keyring MIMEAPPS=$mimeapps GAMES=$games
    # Nothing answers there: the launcher starts signed out and stays so.
    export BRINDLEMOTH_SERVICE_ORIGIN=http://127.0.0.1:9
    session_bus_config "$run" >"$run/session.conf"
    BM_DESKTOP=$WORK dbus-run-session --config-file="$run/session.conf" -- bash -c '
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
      [ "$MIMEAPPS" = yes ] || rm "$XDG_CONFIG_HOME/mimeapps.list"
      # A finished install, with the marker the launcher writes last.
      mkdir -p "$HOME/$GAMES/lantern-keep/pc"
      echo game >"$HOME/$GAMES/lantern-keep/pc/lantern-keep.exe"
      printf "{\"slug\":\"lantern-keep\",\"version\":\"1.0\",\"platform\":\"pc\",\"files\":[]}" \
        >"$HOME/$GAMES/lantern-keep/pc/.zrk-game.json"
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
    ' bash "$program" "$home"
  ) || exit 1

  local left
  left=$(cd "$home" && find . -iname "*brindlemoth*" -o -name lantern-keep)
  [ -z "$left" ] || fail "the steps left these: $left"
  if [ "$mimeapps" = yes ]; then
    ! grep -q "$APP" "$home/.config/mimeapps.list" ||
      fail "a handler entry is left: $(cat "$home/.config/mimeapps.list")"
    grep -qx 'x-scheme-handler/http=member-browser.desktop' "$home/.config/mimeapps.list" ||
      fail "the member's handler is gone: $(cat "$home/.config/mimeapps.list")"
  else
    [ ! -e "$home/.config/mimeapps.list" ] || fail "the steps made a mimeapps.list"
  fi
  if [ "$games" != BrindlemothGames ]; then
    [ "$(cat "$home/$games/salt-and-sails/pc/game.exe")" = theirs ] &&
      [ "$(cat "$home/$games/other-game/play.sh")" = theirs ] ||
      fail "another program's games are gone: $(cd "$home" && find "$games")"
  fi
  if [ "$local_dir" = theirs ]; then
    [ -f "$home/.local/share/applications/member-browser.desktop" ] || fail "the member's entry is gone"
    [ "$(cat "$home/.local/bin/member-tool")" = theirs ] &&
      [ "$(cat "$home/.local/share/icons/hicolor/32x32/apps/member-browser.png")" = theirs ] ||
      fail "the member's program or icon is gone"
  fi
  # The folders the install made go when nothing else is in them; the member's stay.
  local folders_after
  folders_after=$(cd "$home" && find . -type d | sort)
  [ "$folders_after" = "$folders_before" ] ||
    fail "the folders differ from those before the install: $(diff <(echo "$folders_before") <(echo "$folders_after") | grep '^[<>]' | tr '\n' ' ')"
  [ "$(cat "$home/notes.txt")" = "the member's notes" ] || fail "the member's notes changed"
}

run_case "as a member has it" yes BrindlemothGames theirs
run_case "without a mimeapps.list" no BrindlemothGames theirs
run_case "with a games folder shared with other programs" yes Games theirs
run_case "in a home without ~/.local" yes BrindlemothGames none
echo "removal steps: ok"
