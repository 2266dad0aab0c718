# Sourced by the benches: `bench_scratch VAR NAME` makes a scratch folder
# ${TMPDIR:-/tmp}/NAME.XXXXXX, sets VAR to it and points TMPDIR into it, so
# that the programs a bench starts keep their temporary files there too. On any
# end of the bench (done, failed, Ctrl+C, SIGTERM, SIGHUP) every process it
# started is ended and waited for, and only then the folder removed: a program
# still writing would otherwise refill it.
BENCH_SCRATCH=()

source "$(dirname "${BASH_SOURCE[0]}")/../tools/process_tree.sh"

bench_alive() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

bench_end_children() {
  local pid round left
  found_descendants=()
  descendants $$
  [ ${#found_descendants[@]} -eq 0 ] && return 0
  kill -TERM "${found_descendants[@]}" 2>/dev/null || true
  for round in {1..100}; do
    left=()
    for pid in "${found_descendants[@]}"; do bench_alive "$pid" && left+=("$pid"); done
    [ ${#left[@]} -eq 0 ] && break
    [ "$round" -eq 100 ] && kill -KILL "${left[@]}" 2>/dev/null
    sleep 0.1
  done
  wait 2>/dev/null || true
}

bench_end() {
  local status=$?
  trap '' INT TERM HUP
  bench_end_children
  [ ${#BENCH_SCRATCH[@]} -eq 0 ] || rm -rf "${BENCH_SCRATCH[@]}"
  exit "$status"
}
# Left at their defaults, INT, TERM and HUP end the shell at once (a trap on
# them would wait for the program in the foreground) and run this on the way.
trap bench_end EXIT

bench_scratch() {
  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/$2.XXXXXX")
  BENCH_SCRATCH+=("$dir")
  printf -v "$1" '%s' "$dir"
  mkdir "$dir/tmp"
  export TMPDIR=$dir/tmp
}
