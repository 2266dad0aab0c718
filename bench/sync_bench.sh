#!/usr/bin/env bash
# First install of a generated file set of about 1 GiB in 5,000 files: through the engine's
# bundle stream, and through the engine's per-file road (the service refuses the bundle, the
# files come from nginx), next to curl fetching the same files from nginx (batches of 250
# addresses per process, one kept-alive connection each, one process after another) and
# aria2c -j24 with an input list. The files are read once before timing, so every run reads
# them from the page cache; every run installs into a new folder.
# usage: bench/sync_bench.sh <build dir> [runs]
set -euo pipefail
BUILD=$(realpath "$1")
RUNS=${2:-3}
DRIVER=$BUILD/src/engine/sync_bench
[ -x "$DRIVER" ] || ninja -C "$BUILD" sync_bench >/dev/null
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

WORK=$(mktemp -d "${TMPDIR:-/tmp}/sync_bench.XXXXXX")
NGINX_PID=
cleanup() {
  if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# The release as nginx serves it: <web>/files/bench/pc/<path>.
SET=$WORK/web/files/bench/pc
LIST=$WORK/list.tsv
"$DRIVER" generate "$SET" "$LIST"

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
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
NGINX_PID=$!
ORIGIN=http://127.0.0.1:$PORT
FIRST=$(head -1 "$LIST" | cut -f1)
for _ in $(seq 50); do curl -sf -o /dev/null "$ORIGIN/files/bench/pc/$FIRST" && break; sleep 0.1; done
find "$SET" -type f -exec cat {} + > /dev/null

# curl: one config per batch of 250 files; aria2c: one input list.
mkdir -p "$WORK/curl"
awk -F'\t' -v o="$ORIGIN/files/bench/pc/" -v w="$WORK/curl" \
  '{ f = sprintf("%s/batch%03d", w, int((NR - 1) / 250)); print "url = \"" o $1 "\"\noutput = \"" $1 "\"" > f }' "$LIST"
awk -F'\t' -v o="$ORIGIN/files/bench/pc/" '{ print o $1 "\n  out=" $1 }' "$LIST" > "$WORK/aria2.txt"

OUT=$WORK/out
measure() { /usr/bin/time -f '%e %M' -o "$WORK/time" "$@" > /dev/null 2>&1; cat "$WORK/time"; }
fresh() { rm -rf "$OUT"; mkdir -p "$OUT"; sync; }
# The engine verified every file itself; the others are counted.
count() { [ "$(find "$OUT" -type f -name 'f*.bin' | wc -l)" -eq 5000 ] || { echo "$1 left files out" >&2; exit 1; }; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

declare -a bundle bundle_kb perfile perfile_kb curl_s curl_kb aria aria_kb
for ((r = 1; r <= RUNS; r++)); do
  fresh; read -r t kb < <(measure "$DRIVER" install "$SET" "$LIST" "$ORIGIN" "$OUT" bundle)
  count engine; bundle+=("$t"); bundle_kb+=("$kb")
  fresh; read -r t kb < <(measure "$DRIVER" install "$SET" "$LIST" "$ORIGIN" "$OUT" perfile)
  count engine; perfile+=("$t"); perfile_kb+=("$kb")
  fresh; read -r t kb < <(measure bash -c 'cd "$1" && for b in "$2"/batch*; do curl -sf --create-dirs -K "$b" || exit 1; done' _ "$OUT" "$WORK/curl")
  count curl; curl_s+=("$t"); curl_kb+=("$kb")
  fresh; read -r t kb < <(measure aria2c -q -j24 -x1 --file-allocation=none --allow-overwrite=true --auto-file-renaming=false -d "$OUT" -i "$WORK/aria2.txt")
  count aria2c; aria+=("$t"); aria_kb+=("$kb")
done
med() { printf '%s\n' "$@" | median; }
peak() { printf '%s\n' "$@" | sort -g | tail -1 | awk '{printf "%.1f", $1 / 1024}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
M_BUNDLE=$(med "${bundle[@]}"); M_PERFILE=$(med "${perfile[@]}")
M_CURL=$(med "${curl_s[@]}"); M_ARIA=$(med "${aria[@]}")
printf 'sync_bench: first install of 5,000 files (1 GiB) over loopback, %d runs, medians of wall time\n' "$RUNS"
printf '  engine, bundle stream              %8.3f s   peak %6s MiB\n' "$M_BUNDLE" "$(peak "${bundle_kb[@]}")"
printf '  engine, per-file (bundle refused)  %8.3f s   peak %6s MiB\n' "$M_PERFILE" "$(peak "${perfile_kb[@]}")"
printf '  curl, 250 addresses per process    %8.3f s   peak %6s MiB\n' "$M_CURL" "$(peak "${curl_kb[@]}")"
printf '  aria2c -j24                        %8.3f s   peak %6s MiB\n' "$M_ARIA" "$(peak "${aria_kb[@]}")"
printf '  ratio bundle / curl                %8s  (goal: at most 0.500)\n' "$(ratio "$M_BUNDLE" "$M_CURL")"
printf '  ratio per-file / curl              %8s  (goal: at most 1.000)\n' "$(ratio "$M_PERFILE" "$M_CURL")"
printf '  ratio bundle / aria2c              %8s\n' "$(ratio "$M_BUNDLE" "$M_ARIA")"
printf '  ratio per-file / aria2c            %8s\n' "$(ratio "$M_PERFILE" "$M_ARIA")"
printf '  engine peak memory (both roads; the in-process service included; goal: under 256 MiB)\n'
