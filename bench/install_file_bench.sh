#!/usr/bin/env bash
# A 1 GiB "file" release served by nginx on loopback: installed by the engine
# (manifest, signing, verified download, state file and marker; the service is
# the devserver, a process of its own) next to `curl -o` of the same file,
# alone and followed by `sha256sum`, the two interleaved. The file is read once
# before timing, so every run serves it from the page cache.
# usage: bench/install_file_bench.sh <build dir> [runs]
set -euo pipefail
BUILD=$(realpath "$1")
RUNS=${2:-5}
# The engine's install, as the file-set bench drives it.
DRIVER=$BUILD/src/engine/sync_bench
SERVER=$BUILD/brindlemoth-devserver
[ -x "$DRIVER" ] && [ -x "$SERVER" ] || ninja -C "$BUILD" sync_bench brindlemoth-devserver >/dev/null
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

source "$(dirname "$0")/scratch.sh"
bench_scratch WORK install_file_bench

ROOT=$WORK/root
FILE=$ROOT/files/bench/pc/game.bin
mkdir -p "$(dirname "$FILE")" "$WORK/nginx/logs"
head -c $((1 << 30)) /dev/urandom > "$FILE"
SHA=$(sha256sum "$FILE" | cut -d' ' -f1)
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$WORK/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
user root;
worker_processes 1;
error_log $WORK/nginx/logs/error.log;
pid $WORK/nginx/nginx.pid;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server {
    listen 127.0.0.1:$PORT;
    root $ROOT;
    location / { }
  }
}
CONF
"$NGINX" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" &
ORIGIN=http://127.0.0.1:$PORT
URL=$ORIGIN/files/bench/pc/game.bin
for _ in $(seq 50); do curl -sf -o /dev/null -r 0-0 "$URL" && break; sleep 0.1; done
printf 'bench\tpc\t1.0\tfile\ngame.bin\t%s\t%s\t%s\n' "$(stat -c %s "$FILE")" "$SHA" "$FILE" > "$WORK/release.tsv"
mkdir -p "$WORK/data"
DEVSERVER_FILES_ORIGIN=$ORIGIN "$SERVER" --port 0 --data "$WORK/data" --grant bench \
  --publish "$WORK/release.tsv" > "$WORK/service.log" 2>&1 &
for _ in $(seq 100); do grep -q '^listening on ' "$WORK/service.log" && break; sleep 0.1; done
API=$(sed -n 's/^listening on //p' "$WORK/service.log")/wp-json/zrk-launcher/v1
cat "$FILE" > /dev/null

OUT=$WORK/out
# Wall seconds and peak resident kilobytes of a command.
measure() { /usr/bin/time -f '%e %M' -o "$WORK/time" "$@" > /dev/null; cat "$WORK/time"; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

declare -a engine engine_kb curl_s both_s curl_kb
LOAD_START=$(cut -d' ' -f1-3 /proc/loadavg)
for ((r = 1; r <= RUNS; r++)); do
  rm -rf "$OUT"; sync
  read -r t kb < <(measure "$DRIVER" install "$API" "$OUT")
  [ "$(sha256sum "$OUT/game.bin" | cut -d' ' -f1)" = "$SHA" ] || { echo "engine wrote a wrong file" >&2; exit 1; }
  engine+=("$t"); engine_kb+=("$kb")

  rm -rf "$OUT"; mkdir -p "$OUT"; sync
  read -r t kb < <(measure curl -s -o "$OUT/game.bin" "$URL")
  read -r h _ < <(measure sha256sum "$OUT/game.bin")
  curl_s+=("$t"); curl_kb+=("$kb"); both_s+=("$(awk -v a="$t" -v b="$h" 'BEGIN {print a + b}')")
done
LOAD_END=$(cut -d' ' -f1-3 /proc/loadavg)
M_ENGINE=$(printf '%s\n' "${engine[@]}" | median)
M_CURL=$(printf '%s\n' "${curl_s[@]}" | median)
M_BOTH=$(printf '%s\n' "${both_s[@]}" | median)
PEAK=$(printf '%s\n' "${engine_kb[@]}" | sort -g | tail -1)
PEAK_CURL=$(printf '%s\n' "${curl_kb[@]}" | sort -g | tail -1)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
printf 'install_file_bench: 1 GiB over loopback from nginx, %d runs, medians of wall time\n' "$RUNS"
printf '  load average (1, 5, 15 min) on %d cores: %s at the start, %s at the end\n' \
  "$(nproc)" "$LOAD_START" "$LOAD_END"
printf '  engine install_game ("file")        %8.3f s   peak %6.1f MiB\n' "$M_ENGINE" "$(awk -v k="$PEAK" 'BEGIN {print k / 1024}')"
printf '  curl -o                             %8.3f s   peak %6.1f MiB\n' "$M_CURL" "$(awk -v k="$PEAK_CURL" 'BEGIN {print k / 1024}')"
printf '  curl -o, then sha256sum             %8.3f s\n' "$M_BOTH"
printf '  ratio engine / curl -o              %8s  (goal: at most 1.000)\n' "$(ratio "$M_ENGINE" "$M_CURL")"
printf '  ratio engine / curl + sha256sum     %8s\n' "$(ratio "$M_ENGINE" "$M_BOTH")"
printf '  engine peak memory                  %8.1f MiB (goal: under 64)\n' "$(awk -v k="$PEAK" 'BEGIN {print k / 1024}')"
