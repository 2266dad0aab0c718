#!/usr/bin/env bash
# First install of a generated file set of about 1 GiB in 5,000 files, the engine measured
# alone: the local service (manifest, signing, bundle) is the devserver, a process of its own.
#   loopback: the engine's bundle stream, and its per-file road (the service refuses the
#     bundle, the files come from nginx), next to curl fetching the same files from nginx
#     (batches of 250 addresses per process, one kept-alive connection each, one process after
#     another) and aria2c -j24 with an input list;
#   delayed: every answer of the devserver waits 20 ms before its first byte, as over a real
#     network, and the devserver serves the files itself; the engine's per-file road next to
#     aria2c -j24 and curl --parallel-max 24 fetching the same signed addresses from it.
# Every tool runs once per round, the rounds one after another, so a change in the machine's
# load meets them all; the figures are medians. The files are read once before timing, so
# every run reads them from the page cache; every run installs into a new folder.
# usage: bench/sync_bench.sh <build dir> [runs]
set -euo pipefail
BUILD=$(realpath "$1")
RUNS=${2:-5}
DELAY_MS=20
DRIVER=$BUILD/src/engine/sync_bench
SERVER=$BUILD/brindlemoth-devserver
[ -x "$DRIVER" ] && [ -x "$SERVER" ] || ninja -C "$BUILD" sync_bench brindlemoth-devserver >/dev/null
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

source "$(dirname "$0")/scratch.sh"
bench_scratch WORK sync_bench

# The release as nginx serves it: <web>/files/bench/pc/<path>.
SET=$WORK/web/files/bench/pc
LIST=$WORK/release.tsv
"$DRIVER" generate "$SET" "$LIST"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
PORT=$(free_port)
mkdir -p "$WORK/nginx"
cat > "$WORK/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
user root;
worker_processes 4;
error_log $WORK/nginx/error.log;
pid $WORK/nginx/pid;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 100000;
  client_body_temp_path $WORK/nginx/tmp;
  proxy_temp_path $WORK/nginx/tmp;
  fastcgi_temp_path $WORK/nginx/tmp;
  uwsgi_temp_path $WORK/nginx/tmp;
  scgi_temp_path $WORK/nginx/tmp;
  server { listen 127.0.0.1:$PORT; root $WORK/web; }
}
CONF
"$NGINX" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" &
NGINX_ORIGIN=http://127.0.0.1:$PORT
FIRST=$(sed -n 2p "$LIST" | cut -f1)
for _ in $(seq 100); do curl -sf -o /dev/null "$NGINX_ORIGIN/files/bench/pc/$FIRST" && break; sleep 0.1; done
curl -sf -o /dev/null "$NGINX_ORIGIN/files/bench/pc/$FIRST" || { echo "nginx did not start" >&2; exit 1; }

# start_service NAME FILES_ORIGIN [devserver flags]: a devserver publishing the file set, its
# signed addresses on FILES_ORIGIN (empty: its own); sets NAME to its API base.
start_service() {
  local name=$1 files=$2 log=$WORK/$1.log
  shift 2
  mkdir -p "$WORK/data-$name"
  env ${files:+DEVSERVER_FILES_ORIGIN=$files} "$SERVER" --port 0 --data "$WORK/data-$name" --grant bench --publish "$LIST" "$@" > "$log" 2>&1 &
  for _ in $(seq 100); do grep -q '^listening on ' "$log" && break; sleep 0.1; done
  local origin
  origin=$(sed -n 's/^listening on //p' "$log")
  [ -n "$origin" ] || { echo "devserver $name did not start: $(cat "$log")" >&2; exit 1; }
  printf -v "$name" '%s' "$origin/wp-json/zrk-launcher/v1"
}
start_service BUNDLE_API "$NGINX_ORIGIN"
start_service PERFILE_API "$NGINX_ORIGIN" --refuse-bundle 503
start_service DELAYED_API "" --refuse-bundle 503 --delay-ms "$DELAY_MS"
find "$SET" -type f -exec cat {} + > /dev/null

# curl: one config per batch of 250 files; aria2c: one input list (both from nginx).
mkdir -p "$WORK/curl"
tail -n +2 "$LIST" | cut -f1 > "$WORK/paths"
awk -v o="$NGINX_ORIGIN/files/bench/pc/" -v w="$WORK/curl" \
  '{ f = sprintf("%s/batch%03d", w, int((NR - 1) / 250)); print "url = \"" o $1 "\"\noutput = \"" $1 "\"" > f }' "$WORK/paths"
awk -v o="$NGINX_ORIGIN/files/bench/pc/" '{ print o $1 "\n  out=" $1 }' "$WORK/paths" > "$WORK/aria2.txt"
# The delayed devserver's own signed addresses (valid for an hour), for aria2c and curl.
python3 - "$WORK/paths" "$WORK/sign.json" <<'PY'
import json, sys
paths = open(sys.argv[1]).read().split()
json.dump({"game": "bench", "paths": paths, "platform": "pc"}, open(sys.argv[2], "w"))
PY
curl -sf -H 'Authorization: Bearer bench' -H 'Content-Type: application/json' \
  --data-binary @"$WORK/sign.json" "$DELAYED_API/sign" > "$WORK/signed.json"
python3 - "$WORK/paths" "$WORK/signed.json" "$WORK/aria2-delayed.txt" "$WORK/curl-delayed" <<'PY'
import json, sys
paths = open(sys.argv[1]).read().split()
urls = json.load(open(sys.argv[2]))["urls"]
with open(sys.argv[3], "w") as aria, open(sys.argv[4], "w") as curl:
    for p in paths:
        aria.write(f"{urls[p]}\n  out={p}\n")
        curl.write(f'url = "{urls[p]}"\noutput = "{p}"\n')
PY

OUT=$WORK/out
# Wall seconds, peak resident kilobytes and exit status of a command.
measure() { /usr/bin/time -f '%e %M %x' -o "$WORK/time" "$@" > /dev/null 2>"$WORK/stderr" || true; tail -1 "$WORK/time"; }
fresh() { rm -rf "$OUT"; mkdir -p "$OUT"; sync; }
# The engine verified every file itself; the others are counted.
count() { [ "$(find "$OUT" -type f -name 'f*.bin' | wc -l)" -eq 5000 ] || { echo "$1 left files out" >&2; exit 1; }; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
ARIA=(aria2c -q -j24 -x1 --file-allocation=none --allow-overwrite=true --auto-file-renaming=false -d "$OUT")

declare -A secs kib
# run KEY command...: one timed run into a fresh folder.
run() {
  local key=$1 t kb rc
  shift
  fresh
  read -r t kb rc < <(measure "$@")
  [ "$rc" = 0 ] || { echo "$key failed: $(cat "$WORK/stderr")" >&2; exit 1; }
  count "$key"
  secs[$key]+="$t "; kib[$key]+="$kb "
}
LOAD_START=$(cut -d' ' -f1-3 /proc/loadavg)
for ((r = 1; r <= RUNS; r++)); do
  run bundle "$DRIVER" install "$BUNDLE_API" "$OUT"
  run perfile "$DRIVER" install "$PERFILE_API" "$OUT"
  run curl bash -c 'cd "$1" && for b in "$2"/batch*; do curl -sf --create-dirs -K "$b" || exit 1; done' _ "$OUT" "$WORK/curl"
  run aria "${ARIA[@]}" -i "$WORK/aria2.txt"
  run delayed "$DRIVER" install "$DELAYED_API" "$OUT"
  run delayed_aria "${ARIA[@]}" -i "$WORK/aria2-delayed.txt"
  run delayed_curl bash -c 'cd "$1" && curl -sf --create-dirs -Z --parallel-max 24 -K "$2"' _ "$OUT" "$WORK/curl-delayed"
done
LOAD_END=$(cut -d' ' -f1-3 /proc/loadavg)

med() { printf '%s\n' ${secs[$1]} | median; }
peak() { printf '%s\n' ${kib[$1]} | sort -g | tail -1 | awk '{printf "%.1f", $1 / 1024}'; }
ratio() { awk -v a="$(med "$1")" -v b="$(med "$2")" 'BEGIN {printf "%.3f", a / b}'; }
line() { printf '  %-40s %8.3f s   peak %6s MiB\n' "$1" "$(med "$2")" "$(peak "$2")"; }
printf 'sync_bench: first install of 5,000 files (0.94 GiB), %d rounds, medians of wall time\n' "$RUNS"
printf '  load average (1, 5, 15 min) on %d cores: %s at the start, %s at the end\n' \
  "$(nproc)" "$LOAD_START" "$LOAD_END"
printf ' loopback\n'
line 'engine, bundle stream' bundle
line 'engine, per-file road (bundle refused)' perfile
line 'curl, 250 addresses per process' curl
line 'aria2c -j24' aria
printf ' every answer %d ms late, files from the devserver\n' "$DELAY_MS"
line 'engine, per-file road' delayed
line 'aria2c -j24' delayed_aria
line 'curl --parallel-max 24' delayed_curl
printf ' ratios\n'
printf '  bundle / curl                            %8s  (goal: at most 0.500)\n' "$(ratio bundle curl)"
printf '  per-file / curl                          %8s  (goal: at most 0.800)\n' "$(ratio perfile curl)"
printf '  bundle / aria2c                          %8s\n' "$(ratio bundle aria)"
printf '  per-file / aria2c                        %8s\n' "$(ratio perfile aria)"
printf '  delayed per-file / aria2c -j24           %8s  (goal: at most 1.000)\n' "$(ratio delayed delayed_aria)"
printf '  delayed per-file / curl --parallel-max 24%8s\n' "$(ratio delayed delayed_curl)"
printf '  engine peak memory: the whole process, the service not in it (goal: under 64 MiB)\n'
