#!/usr/bin/env bash
# Builds the ZIP fixtures of zip_test from a generated tree, with the archivers users meet:
# Info-ZIP zip (stored, deflate, ZIP64, links and modes, encryption) and 7z (deflate64, bzip2,
# LZMA). xz and zstd members come from the test's own writer, as no archiver here makes them.
# The tree's bytes come from a small generator that zip_extract_test.cpp repeats.
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tree" "$work/unix"
python3 - "$work/tree" <<'PY'
import os, sys
root = sys.argv[1]

def noise(seed, n):
    # xorshift64*, one byte per step: the same generator as the test's.
    x, out = seed, bytearray()
    mask = (1 << 64) - 1
    for _ in range(n):
        x ^= x >> 12
        x ^= (x << 25) & mask
        x ^= x >> 27
        out.append(((x * 0x2545F4914F6CDD1D) & mask) >> 56)
    return bytes(out)

def put(path, data):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, 'wb') as f:
        f.write(data)

put('hello.txt', b'Hello from the archive.\n')
put('empty.txt', b'')
put('docs/notes.txt', b''.join(b'line %d of the notes\n' % i for i in range(500)))
# A repeat 33,000 bytes back needs deflate64's far distances, the zero run its long lengths.
block = noise(1, 33000)
put('data/noise.bin', block + block + bytes(66000) + noise(2, 500))
os.makedirs(os.path.join(root, 'emptydir'))
PY

cd "$work/unix"
printf '#!/bin/sh\necho tool\n' > tool.sh && chmod 0755 tool.sh
printf '#!/bin/sh\necho setuid\n' > setuid.sh && chmod 04755 setuid.sh
printf 'read only\n' > readonly.txt && chmod 0444 readonly.txt
mkdir -p lib docs
printf 'library\n' > lib/libfoo.so.1
ln -s libfoo.so.1 lib/libfoo.so
printf 'notes\n' > docs/notes.txt
ln -s docs docslink
ln -s ../tool.sh lib/tool-link

touch -h -d 2024-01-01T00:00:00Z "$work"/tree/* "$work"/tree/*/* "$work"/unix/* "$work"/unix/*/*
rm -f "$out"/*.zip
cd "$work/tree"
zip -q -X -0 -r "$out/stored.zip" hello.txt empty.txt docs emptydir
zip -q -X -9 -r "$out/deflate.zip" .
zip -q -X -fz -r "$out/zip64.zip" hello.txt empty.txt docs emptydir
7z a -tzip -mm=Deflate64 "$out/deflate64.zip" . >/dev/null
7z a -tzip -mm=BZip2 "$out/bzip2.zip" . >/dev/null
7z a -tzip -mm=LZMA "$out/lzma.zip" . >/dev/null
zip -q -X -P secret "$out/encrypted.zip" hello.txt
cd "$work/unix"
zip -q -X -y -r "$out/unix.zip" .

# Seeds for the fuzz target, which starts from this folder: one xz and one zstd member.
python3 - "$out/xz-zstd.zip" <<'PY'
import lzma, struct, subprocess, sys, zlib
members = [('notes.xz.txt', 95, b'xz member\n' * 20), ('notes.zst.txt', 93, b'zstd member\n' * 20)]
body, central = b'', b''
for name, method, data in members:
    packed = (lzma.compress(data, format=lzma.FORMAT_XZ) if method == 95 else
              subprocess.run(['zstd', '-19', '-q', '-c'], input=data, capture_output=True,
                             check=True).stdout)
    fields = struct.pack('<HHHIIIIHH', 63, 0, method, 0, zlib.crc32(data), len(packed),
                         len(data), len(name), 0)
    central += (b'PK\x01\x02' + struct.pack('<H', 63) + fields +
                struct.pack('<HHHII', 0, 0, 0, 0, len(body)) + name.encode())
    body += b'PK\x03\x04' + fields + name.encode() + packed
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 2, 2, len(central), len(body), 0)
open(sys.argv[1], 'wb').write(body + central + end)
PY
ls -l "$out"/*.zip
