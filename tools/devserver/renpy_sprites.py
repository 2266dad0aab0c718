#!/usr/bin/env python3
"""Writes the sprite files of the devserver's Ren'Py demo game.

    renpy_sprites.py OUT LIVE2D_SAMPLE

Under OUT/game: layered PNG and WebP images of a composite character (some
loose under images/sprites, the rest inside images.rpa, an RPA-3.0 archive
with a zlib-compressed pickle index as Ren'Py writes it), and the Live2D
sample model copied from LIVE2D_SAMPLE (the npm package's runtime folder)
with an expression file of our own.
"""
import math
import os
import pickle
import shutil
import struct
import subprocess
import sys
import zlib

W, H = 260, 230


def png(pixel):
    rows = bytearray()
    for y in range(H):
        rows.append(0)
        for x in range(W):
            rows.extend(pixel(x, y))
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data
                                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def shape(inside, rgb):
    def pixel(x, y):
        return (*rgb, 255) if inside(x, y) else (0, 0, 0, 0)
    return pixel


def ellipse(cx, cy, rx, ry):
    return lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1


def union(*parts):
    return lambda x, y: any(p(x, y) for p in parts)


LAYERS = {
    "body": shape(union(ellipse(130, 70, 38, 44), ellipse(130, 190, 62, 70)), (240, 205, 180)),
    "coat": shape(lambda x, y: y > 135 and ((x - 130) / 66) ** 2 + ((y - 195) / 72) ** 2 <= 1,
                  (120, 70, 160)),
    "apron": shape(lambda x, y: y > 145 and abs(x - 130) < 44 - (y - 145) * 0.05, (230, 230, 215)),
    "hair_short": shape(lambda x, y: ellipse(130, 56, 42, 34)(x, y) and y < 60, (90, 50, 30)),
    "hair_long": shape(union(lambda x, y: ellipse(130, 56, 42, 34)(x, y) and y < 60,
                             lambda x, y: 88 < x < 102 and 56 < y < 150,
                             lambda x, y: 158 < x < 172 and 56 < y < 150), (200, 150, 60)),
    "calm": shape(union(ellipse(116, 72, 4, 3), ellipse(144, 72, 4, 3),
                        lambda x, y: abs(y - 92) < 2 and abs(x - 130) < 10), (40, 30, 40)),
    "grin": shape(union(ellipse(116, 70, 5, 5), ellipse(144, 70, 5, 5),
                        lambda x, y: ellipse(130, 88, 14, 9)(x, y) and y > 88), (150, 20, 40)),
}
# Where each layer goes: loose under images/sprites, or inside images.rpa;
# the WebP ones are converted by cwebp.
LOOSE = {"wren/body.png"}
FILES = {
    "body": "wren/body.png",
    "coat": "wren/coat.png",
    "apron": "wren/apron.webp",
    "hair_short": "wren/hair_short.png",
    "hair_long": "wren/hair_long.webp",
    "calm": "wren/calm.png",
    "grin": "wren/grin.webp",
}

EXPRESSION = b"""{"Type":"Live2D Expression","Parameters":[
{"Id":"ParamMouthForm","Value":1,"Blend":"Overwrite"},
{"Id":"ParamEyeLSmile","Value":1,"Blend":"Add"},
{"Id":"ParamEyeRSmile","Value":1,"Blend":"Add"}]}
"""


def write_rpa(path, members):
    """RPA-3.0: header line, member bytes, then the index, offsets XOR the key."""
    key = 0x42A7C3E1
    with open(path, "wb") as f:
        f.write(b" " * 34)
        index = {}
        for name, data in members:
            index[name] = [(f.tell() ^ key, len(data) ^ key, b"")]
            f.write(data)
        offset = f.tell()
        f.write(zlib.compress(pickle.dumps(index, 2)))
        f.seek(0)
        f.write(b"RPA-3.0 %016x %08x\n" % (offset, key))


def main(out, sample):
    game = os.path.join(out, "game")
    sprites = os.path.join(game, "images", "sprites")
    os.makedirs(os.path.join(sprites, "wren"), exist_ok=True)
    members = []
    for layer, name in FILES.items():
        data = png(LAYERS[layer])
        if name.endswith(".webp"):
            src = os.path.join(out, layer + ".png")
            dst = os.path.join(out, layer + ".webp")
            with open(src, "wb") as f:
                f.write(data)
            subprocess.run(["cwebp", "-quiet", "-lossless", src, "-o", dst], check=True)
            with open(dst, "rb") as f:
                data = f.read()
            os.remove(src)
            os.remove(dst)
        if name in LOOSE:
            with open(os.path.join(sprites, name), "wb") as f:
                f.write(data)
        else:
            members.append(("images/sprites/" + name, data))
    write_rpa(os.path.join(game, "images.rpa"), members)

    haru = os.path.join(sprites, "haru")
    shutil.copytree(sample, haru)
    with open(os.path.join(haru, "smile.exp3.json"), "wb") as f:
        f.write(EXPRESSION)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
