#!/usr/bin/env bash
# The update of a 512 MiB file with 3,000 scattered edits through its zstd patch (made by
# `zstd --patch-from --long=31`): applied by the engine (the installed file memory-mapped as the
# reference, then the digest of the result, as an update does) next to
# `zstd -d --long=31 --patch-from` on the same files. Every file is read once before timing.
# usage: bench/patch_bench.sh <build dir> [runs]
set -euo pipefail
BUILD=$(realpath "$1")
RUNS=${2:-5}
DRIVER=$BUILD/src/engine/patch_bench
[ -x "$DRIVER" ] || ninja -C "$BUILD" patch_bench >/dev/null

source "$(dirname "$0")/scratch.sh"
bench_scratch WORK patch_bench
"$DRIVER" generate "$WORK/old" "$WORK/new" 512 3000
zstd -q -f --long=31 --patch-from="$WORK/old" "$WORK/new" -o "$WORK/patch"
cat "$WORK/old" "$WORK/patch" > /dev/null
printf 'patch: %s bytes for 512 MiB\n' "$(stat -c %s "$WORK/patch")"

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
declare -a decode hashed anon rss cli cli_rss
for ((r = 1; r <= RUNS; r++)); do
  rm -f "$WORK/out"; sync
  read -r d h a < <(/usr/bin/time -f '%M' -o "$WORK/time" "$DRIVER" apply "$WORK/old" "$WORK/patch" "$WORK/out")
  cmp -s "$WORK/out" "$WORK/new" || { echo "the engine's result differs" >&2; exit 1; }
  decode+=("$d"); hashed+=("$(awk -v a="$d" -v b="$h" 'BEGIN {print a + b}')"); anon+=("$a")
  rss+=("$(cat "$WORK/time")")

  rm -f "$WORK/out"; sync
  /usr/bin/time -f '%e %M' -o "$WORK/time" \
    zstd -q -f -d --long=31 --patch-from="$WORK/old" "$WORK/patch" -o "$WORK/out"
  read -r t kb < "$WORK/time"
  cli+=("$t"); cli_rss+=("$kb")
done
M_DECODE=$(printf '%s\n' "${decode[@]}" | median)
M_HASHED=$(printf '%s\n' "${hashed[@]}" | median)
M_CLI=$(printf '%s\n' "${cli[@]}" | median)
PEAK_ANON=$(printf '%s\n' "${anon[@]}" | sort -g | tail -1)
PEAK_RSS=$(printf '%s\n' "${rss[@]}" | sort -g | tail -1)
PEAK_CLI=$(printf '%s\n' "${cli_rss[@]}" | sort -g | tail -1)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
printf 'patch_bench: 512 MiB, 3,000 edits, %d runs, medians of wall time\n' "$RUNS"
printf '  engine apply_zstd_patch              %8.3f s\n' "$M_DECODE"
printf '  engine apply + sha256 of the result  %8.3f s\n' "$M_HASHED"
printf '  zstd -d --long=31 --patch-from       %8.3f s   peak %s MiB\n' "$M_CLI" "$(mib "$PEAK_CLI")"
printf '  ratio engine apply / zstd            %8s  (goal: at most 0.333)\n' "$(ratio "$M_DECODE" "$M_CLI")"
printf '  ratio engine apply+sha256 / zstd     %8s\n' "$(ratio "$M_HASHED" "$M_CLI")"
printf '  engine peak anonymous memory         %8s MiB (goal: under 64)\n' "$PEAK_ANON"
printf '  engine peak resident, mapped files included %s MiB\n' "$(mib "$PEAK_RSS")"
