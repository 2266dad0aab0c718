#!/usr/bin/env bash
# The ZIP reader against unzip, bsdtar and 7z, extracting one generated archive of about 1 GiB
# in 5,000 files of mixed sizes (deflate, made by Info-ZIP zip). Every run extracts into a new
# folder; the archive is read once before timing, so every run reads it from the page cache.
# usage: bench/unzip_bench.sh <build dir> [runs]
set -euo pipefail
BUILD=$(realpath "$1")
RUNS=${2:-3}
DRIVER=$BUILD/src/engine/zip/unzip_bench
[ -x "$DRIVER" ] || ninja -C "$BUILD" unzip_bench >/dev/null

source "$(dirname "$0")/scratch.sh"
bench_scratch WORK unzip_bench

# 4,900 files of 1-64 KiB, 80 of 1-8 MiB, 20 of 16-32 MiB: about 1 GiB. Each file mixes
# incompressible stretches with text, so deflate saves about a third, as with game data.
python3 - "$WORK/tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(11)
noise = os.urandom(1 << 20)
text = b"".join(b"%d: the lantern keeper walks the shore at dusk\n" % i for i in range(30000))
def write(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        while size > 0:
            src = noise if rng.random() < 0.5 else text
            n = min(size, rng.randint(4 << 10, 256 << 10), len(src))
            off = rng.randrange(0, len(src) - n + 1)
            f.write(src[off:off + n]); size -= n
sizes = [rng.randint(1 << 10, 64 << 10) for _ in range(4900)]
sizes += [rng.randint(1 << 20, 8 << 20) for _ in range(80)]
sizes += [rng.randint(16 << 20, 32 << 20) for _ in range(20)]
rng.shuffle(sizes)
for i, size in enumerate(sizes):
    write(os.path.join(root, "d%02d" % (i % 50), "s%02d" % (i % 7), "f%04d.bin" % i), size)
print("tree: %d files, %.2f GiB" % (len(sizes), sum(sizes) / (1 << 30)))
PY
ARCHIVE=$WORK/game.zip
(cd "$WORK/tree" && zip -q -r "$ARCHIVE" .)
rm -rf "$WORK/tree"
printf 'archive: %.2f GiB\n' "$(awk -v b="$(stat -c %s "$ARCHIVE")" 'BEGIN {print b / 2^30}')"
cat "$ARCHIVE" > /dev/null  # warm the page cache

now() { date +%s.%N; }
# Seconds one extraction takes into a fresh folder; the folder is removed untimed.
timed() {
  local out=$WORK/out t0 t1
  rm -rf "$out" && mkdir "$out"
  sync
  t0=$(now)
  "$@" "$out" > /dev/null
  t1=$(now)
  rm -rf "$out"
  awk -v a="$t1" -v b="$t0" 'BEGIN {print a - b}'
}
ours() { "$DRIVER" "$ARCHIVE" "$1"; }
info_unzip() { unzip -q "$ARCHIVE" -d "$1"; }
bsd_tar() { bsdtar -xf "$ARCHIVE" -C "$1"; }
seven_zip() { 7z x -y -bd "-o$1" "$ARCHIVE"; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }

declare -A runs
for ((r = 1; r <= RUNS; r++)); do
  for tool in ours info_unzip bsd_tar seven_zip; do runs[$tool]+="$(timed $tool) "; done
done
for tool in ours info_unzip bsd_tar seven_zip; do
  declare "m_$tool=$(printf '%s\n' ${runs[$tool]} | median)"
done
fastest=$(printf '%s\n' "$m_info_unzip" "$m_bsd_tar" "$m_seven_zip" | sort -g | head -1)
printf 'unzip_bench: %d runs, %d cores, medians of wall time (whole process)\n' "$RUNS" "$(nproc)"
printf '  extract_all             %8.3f s\n' "$m_ours"
printf '  unzip -q                %8.3f s   ratio %s\n' "$m_info_unzip" "$(ratio "$m_ours" "$m_info_unzip")"
printf '  bsdtar -xf              %8.3f s   ratio %s\n' "$m_bsd_tar" "$(ratio "$m_ours" "$m_bsd_tar")"
printf '  7z x                    %8.3f s   ratio %s\n' "$m_seven_zip" "$(ratio "$m_ours" "$m_seven_zip")"
printf '  ratio to the fastest    %8s  (goal: at most 0.5)\n' "$(ratio "$m_ours" "$fastest")"
