#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop needs of
# it: the entry and the metainfo validate, the icons lie where the entry's Icon
# finds them, and the entry the installed program writes at start is the
# installed one, letter for letter.
#   data/install_test.sh <build dir> <application id>
set -euo pipefail
BUILD=$1
APP=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$WORK/prefix
cmake --install "$BUILD" --prefix "$prefix" >/dev/null
entry=$prefix/share/applications/$APP.desktop
metainfo=$prefix/share/metainfo/$APP.metainfo.xml
[ -x "$prefix/bin/brindlemoth-launcher" ] || fail "no program in $prefix/bin"
desktop-file-validate "$entry" || fail "the desktop entry does not validate"
appstreamcli validate --no-net "$metainfo" >"$WORK/appstream.out" ||
  fail "the metainfo does not validate: $(cat "$WORK/appstream.out")"

value() { sed -n "s/^$1=//p" "$entry"; }
[ "$(value Exec)" = "\"$prefix/bin/brindlemoth-launcher\" %u" ] || fail "Exec is $(value Exec)"
[ "$(value Icon)" = "$APP" ] || fail "Icon is $(value Icon)"
[ "$(value MimeType)" = "x-scheme-handler/brindlemoth;" ] || fail "MimeType is $(value MimeType)"
for key in Name Comment Categories StartupWMClass; do
  [ -n "$(value $key)" ] || fail "no $key"
done
for size in 32x32 128x128 256x256; do
  icon=$prefix/share/icons/hicolor/$size/apps/$APP.png
  [ -f "$icon" ] || fail "no $size icon"
  drawn=$(python3 -c 'import struct, sys
print("%dx%d" % struct.unpack(">II", open(sys.argv[1], "rb").read(24)[16:24]))' "$icon")
  [ "$drawn" = "$size" ] || fail "the $size icon is $drawn"
done
grep -q "<launchable type=\"desktop-id\">$APP.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not name the entry"

# The installed program, started in a home of its own, writes its entry there.
home=$WORK/home
mkdir -p "$home"
written=$home/data/applications/$APP.desktop
env -u BRINDLEMOTH_APP_ID HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_CACHE_HOME="$home/cache" NO_AT_BRIDGE=1 \
  dbus-run-session -- sh -c '
    "$1" >/dev/null 2>&1 &
    program=$!
    # A loaded machine may take long to start it: this is a wait, not a measure.
    for _ in $(seq 1200); do
      [ -f "$2" ] && break
      kill -0 "$program" 2>/dev/null || break
      sleep 0.1
    done
    kill "$program" 2>/dev/null
    wait "$program" 2>/dev/null
    exit 0' sh "$prefix/bin/brindlemoth-launcher" "$written" 2>/dev/null
[ -f "$written" ] || fail "the program wrote no entry at start"
cmp "$entry" "$written" || fail "the program's entry differs: $(diff "$entry" "$written")"
echo "install into $prefix: ok"
