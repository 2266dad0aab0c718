#!/usr/bin/env bash
# Peak memory and time of json::parse plus the record read for realistic
# answers and for 63 MiB documents of tiny tokens or long strings.
# usage: bench/json_bench.sh <build dir> [runs] [case pattern]
set -euo pipefail
BUILD=$(realpath "$1")
RUNS=${2:-3}
ONLY=${3:-.}
DRIVER=$BUILD/src/engine/json_bench
[ -x "$DRIVER" ] || ninja -C "$BUILD" json_bench >/dev/null

source "$(dirname "$0")/scratch.sh"
bench_scratch DIR json_bench

python3 - "$DIR" <<'PY'
import hashlib, json, os, sys
d = sys.argv[1]
CAP = 63 << 20
def game(i, description):
    return {"slug": "game-%d" % i, "title": "Game number %d" % i, "requiredTier": i % 3,
            "version": "1.%d.0" % i, "distribution": "files", "displayVersion": "v1.%d" % i,
            "unlocked": True, "platform": "pc", "platforms": {"pc": True, "android": False},
            "updatedAt": "2026-01-01T00:00:00Z", "description": description,
            "cover": "https://cdn.example/c/%d.png" % i, "banner": "https://cdn.example/b/%d.png" % i,
            "screenshots": ["https://cdn.example/s/%d/%d.png" % (i, k) for k in range(6)],
            "changelog": "Fixes and more. " * 8, "patchNotes": "Notes. " * 8,
            "storeLinks": [{"name": "Store", "url": "https://store.example/%d" % i}],
            "pending": None, "olderRelease": False,
            "versionsNewestFirst": ["1.%d.0" % i, "1.0.0"], "versionAliases": {"latest": "1.%d.0" % i},
            "releaseDate": 1700000000 + i, "rating": {"avg": 4.5, "ratingCount": 10, "reviewCount": 3}}
def write(name, text):
    with open(os.path.join(d, name), "w") as f:
        f.write(text)
def tiny(n_bytes):  # "0,0,0,...,0" of about n_bytes
    return ",".join(["0"] * (n_bytes // 2))
files = [{"path": "data/d%02d/file%05d.bin" % (i % 40, i), "size": 1000 + i * 37,
          "sha256": hashlib.sha256(b"%d" % i).hexdigest()} for i in range(5000)]
write("a_manifest", json.dumps({"game": "g", "version": "1.0.0", "platform": "pc",
                                "distribution": "files", "files": files}, separators=(",", ":")))
write("a_library", json.dumps({"tier": 2, "games": [game(i, "A story. " * 60) for i in range(1000)]},
                              separators=(",", ":")))
small = json.dumps([game(i, "x") for i in range(3)], separators=(",", ":"))
write("b_ignored", '{"tier":2,"junk":[' + tiny(CAP - 4096) + '],"games":' + small + '}')
write("c_read", '{"tier":2,"games":[' + tiny(CAP - 64) + ']}')
write("d_toplevel", '[' + tiny(CAP - 8) + ']')
big = "y" * (1 << 20)
write("e_strings", json.dumps({"tier": 2, "games": [game(i, big) for i in range(60)]},
                              separators=(",", ":")))
PY

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
printf 'json_bench: %d runs, medians; peak = max resident set of the process (text read once)\n' "$RUNS"
printf '  %-11s %9s %9s %9s %9s  %s\n' case text_MB peak_MB parse_s read_s answer
for c in a_manifest:manifest a_library:library b_ignored:library c_read:library \
         d_toplevel:library e_strings:library; do
  name=${c%%:*}; kind=${c##*:}; file=$DIR/$name
  [[ $name =~ $ONLY ]] || continue
  declare -a peaks=() parses=() reads=()
  for ((r = 1; r <= RUNS; r++)); do
    out=$( { /usr/bin/time -f 'PEAK %M' "$DRIVER" "$kind" "$file"; } 2>&1 )
    peaks+=("$(awk '/^PEAK/ {print $2 / 1024}' <<<"$out")")
    line=$(grep -v '^PEAK' <<<"$out")
    parses+=("$(awk '{print $1}' <<<"$line")")
    reads+=("$(awk '{print $2}' <<<"$line")")
    answer=$(cut -d' ' -f3- <<<"$line" | cut -c1-70)
  done
  printf '  %-11s %9.1f %9.1f %9.4f %9.4f  %s\n' "$name" "$(stat -c %s "$file" | awk '{print $1 / 1048576}')" \
    "$(printf '%s\n' "${peaks[@]}" | median)" "$(printf '%s\n' "${parses[@]}" | median)" \
    "$(printf '%s\n' "${reads[@]}" | median)" "$answer"
done
