# Shell functions for the test desktops (sourced by ./run and by script tests).

# The processes started in the desktop rooted at $1: each carries BM_DESKTOP=$1
# in its environment, the services its D-Bus session started included.
desktop_pids() {
  grep -lsxzF "BM_DESKTOP=$1" /proc/[0-9]*/environ | cut -d/ -f3 || true
}

# Ends what the desktop rooted at $1 left: its processes, the file systems
# mounted below it (the document portal mounts its store in the runtime
# folder), then the folder itself, with the read-only folders a test made.
end_desktop() {
  local dir=$1 pids mounted
  pids=$(desktop_pids "$dir")
  if [ -n "$pids" ]; then
    kill $pids 2>/dev/null || true
    for _ in $(seq 50); do
      [ -z "$(desktop_pids "$dir")" ] && break
      sleep 0.1
    done
    pids=$(desktop_pids "$dir")
    [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
  fi
  # Deepest first; root detaches any mount, a plain user its own FUSE mounts.
  mounted=$(awk -v d="$dir" '$5 == d || index($5, d "/") == 1 { print $5 }' /proc/self/mountinfo |
    sort -r)
  for point in $mounted; do
    umount -l "$point" 2>/dev/null || fusermount3 -u -z "$point" 2>/dev/null ||
      fusermount -u -z "$point" 2>/dev/null || echo "cannot unmount $point" >&2
  done
  chmod -R u+rwx "$dir" 2>/dev/null || true
  rm -rf "$dir"
}

# The desktop's session bus configuration, as the system's but listening in the
# desktop's folder $1 (the system's listens in /tmp, where a bus that is killed
# leaves its socket).
session_bus_config() {
  sed -e "s|<listen>[^<]*</listen>|<listen>unix:dir=$1</listen>|" \
    -e 's|<includedir>session.d</includedir>|<includedir>/usr/share/dbus-1/session.d</includedir>|' \
    /usr/share/dbus-1/session.conf
}
