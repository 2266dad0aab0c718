#!/usr/bin/env bash
# hash_files against sha256sum over a generated tree of about 1 GiB in 5,000
# files (many small, a few large). Files are read once before timing, so every
# run hashes from the page cache.
# usage: bench/hash_bench.sh <build dir> [runs]
set -euo pipefail
BUILD=$(realpath "$1")
RUNS=${2:-5}
DRIVER=$BUILD/src/library/hash_bench
[ -x "$DRIVER" ] || ninja -C "$BUILD" hash_bench >/dev/null

source "$(dirname "$0")/scratch.sh"
bench_scratch SCRATCH hash_bench
TREE=$SCRATCH/tree
mkdir "$TREE"

# 4,900 files of 1-64 KiB, 80 of 1-8 MiB, 20 of 16-32 MiB: about 1 GiB.
python3 - "$TREE" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(7)
block = os.urandom(1 << 20)
def write(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        while size > 0:
            n = min(size, len(block))
            off = rng.randrange(0, len(block) - n + 1)
            f.write(block[off:off + n]); size -= n
sizes = [rng.randint(1 << 10, 64 << 10) for _ in range(4900)]
sizes += [rng.randint(1 << 20, 8 << 20) for _ in range(80)]
sizes += [rng.randint(16 << 20, 32 << 20) for _ in range(20)]
rng.shuffle(sizes)
for i, size in enumerate(sizes):
    write(os.path.join(root, "d%02d" % (i % 50), "s%02d" % (i % 7), "f%04d.bin" % i), size)
print("tree: %d files, %.2f GiB" % (len(sizes), sum(sizes) / (1 << 30)))
PY

LIST=$SCRATCH/tree.list
find "$TREE" -type f -print0 > "$LIST"
cat "$LIST" | xargs -0 cat > /dev/null  # warm the page cache
NPROC=$(nproc)
FILES=$(tr -cd '\0' < "$LIST" | wc -c)
PER_CALL=$(( (FILES + NPROC * 4 - 1) / (NPROC * 4) ))

now() { date +%s.%N; }
elapsed() { local t0; t0=$(now); "$@" > /dev/null; awk -v a="$(now)" -v b="$t0" 'BEGIN {print a - b}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

declare -a ours one par
for ((r = 1; r <= RUNS; r++)); do
  ours+=("$(elapsed "$DRIVER" "$TREE")")
  one+=("$(elapsed sh -c "xargs -0 -n 100000 sha256sum < '$LIST'")")
  par+=("$(elapsed sh -c "xargs -0 -n $PER_CALL -P $NPROC sha256sum < '$LIST'")")
done
M_OURS=$(printf '%s\n' "${ours[@]}" | median)
M_ONE=$(printf '%s\n' "${one[@]}" | median)
M_PAR=$(printf '%s\n' "${par[@]}" | median)
printf 'hash_bench: %d runs, %d cores, medians of wall time (whole process)\n' "$RUNS" "$NPROC"
printf '  hash_files (scan + hash)           %8.3f s\n' "$M_OURS"
printf '  sha256sum, one process             %8.3f s\n' "$M_ONE"
printf '  xargs -0 -n %d -P %d sha256sum     %8.3f s\n' "$PER_CALL" "$NPROC" "$M_PAR"
printf '  ratio hash_files / one sha256sum   %8s\n' "$(ratio "$M_OURS" "$M_ONE")"
printf '  ratio hash_files / parallel        %8s  (goal: at most 0.333)\n' "$(ratio "$M_OURS" "$M_PAR")"
