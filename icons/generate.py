#!/usr/bin/env python3
"""Draws the launcher's pictures: the window icons and the interface logo.

  icons/32x32.png, icons/128x128.png, icons/128x128@2x.png   the emblem
  ui/src/assets/logo.png                                     388 x 250, the emblem and a bar

Run again after changing the drawing; the PNG files are committed.
"""
import math
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def png(path, width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))
    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def wing(u, v, cx, cy, rx, ry, tilt):
    """Inside-ness (0..1, soft edge) of a tilted ellipse in unit coordinates."""
    c, s = math.cos(tilt), math.sin(tilt)
    du, dv = u - cx, v - cy
    a = (du * c + dv * s) / rx
    b = (-du * s + dv * c) / ry
    d = math.sqrt(a * a + b * b)
    return max(0.0, min(1.0, (1.0 - d) * 12.0))


def emblem(u, v):
    """RGBA of the moth emblem at (u, v) in [-1, 1]^2, or None outside it."""
    au = abs(u)
    upper = wing(au, v, 0.42, -0.22, 0.46, 0.30, -0.5)
    lower = wing(au, v, 0.30, 0.34, 0.28, 0.22, 0.6)
    body = wing(u, v, 0.0, 0.05, 0.08, 0.52, 0.0)
    spot = wing(au, v, 0.50, -0.25, 0.11, 0.11, 0.0)
    if body > 0:
        return (42, 30, 58, int(255 * body))
    if spot > 0 and upper > 0:
        return (250, 232, 190, int(255 * upper))
    if upper > 0:
        t = min(1.0, au)
        return (int(232 - 60 * t), int(150 - 40 * t), int(60 + 60 * t), int(255 * upper))
    if lower > 0:
        return (150, 96, 196, int(255 * lower))
    return None


def icon(size):
    def pixel(x, y):
        u = (x + 0.5) / size * 2 - 1
        v = (y + 0.5) / size * 2 - 1
        r = max(abs(u), abs(v))
        inside = max(0.0, min(1.0, (0.97 - r) * size / 2))
        if inside <= 0:
            return (0, 0, 0, 0)
        e = emblem(u * 1.1, v * 1.1)
        if e and e[3] > 0:
            a = e[3] / 255
            bg = (29, 25, 43)
            return tuple(int(e[i] * a + bg[i] * (1 - a)) for i in range(3)) + (int(255 * inside),)
        return (29, 25, 43, int(255 * inside))
    return pixel


def logo(width, height):
    def pixel(x, y):
        # The emblem on the left, three bars of "text" on the right.
        u = (x - 125) / 110
        v = (y - 125) / 110
        e = emblem(u, v)
        if e:
            return e
        if 250 <= x <= 372:
            for top, bottom, shade in ((88, 112, 255), (124, 138, 190), (150, 162, 150)):
                if top <= y <= bottom and x <= 372 - (0 if shade == 255 else 30):
                    return (244, 236, 255, shade)
        return (0, 0, 0, 0)
    return pixel


def main():
    for size, name in ((32, "32x32.png"), (128, "128x128.png"), (256, "128x128@2x.png")):
        png(os.path.join(ROOT, "icons", name), size, size, icon(size))
    assets = os.path.join(ROOT, "ui", "src", "assets")
    os.makedirs(assets, exist_ok=True)
    png(os.path.join(assets, "logo.png"), 388, 250, logo(388, 250))


if __name__ == "__main__":
    main()
