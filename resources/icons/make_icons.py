#!/usr/bin/env python3
"""Draws the program's icons (application, no updates, updates) as 48x48 PNG files.

Run from this folder: python3 make_icons.py. The PNG files are committed; this script is how
they were made.
"""
import math
import struct
import zlib

SIZE = 48
SUPER = 4  # samples per pixel edge


def png(path, pixels):
    raw = b"".join(b"\0" + bytes(row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def in_arrow(x, y):
    # An upward arrow: head triangle and shaft, in unit coordinates centred on 0.
    if -0.42 <= y <= 0.02 and abs(x) <= y + 0.42:
        return True
    return 0.0 <= y <= 0.45 and abs(x) <= 0.15


def in_check(x, y):
    # A tick mark made of two thick strokes.
    def near(ax, ay, bx, by, w):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        px, py = ax + t * dx, ay + t * dy
        return math.hypot(x - px, y - py) <= w
    return near(-0.38, 0.0, -0.1, 0.3, 0.1) or near(-0.1, 0.3, 0.4, -0.3, 0.1)


def draw(path, ring, fill, symbol):
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SUPER):
                for sx in range(SUPER):
                    x = ((px + (sx + 0.5) / SUPER) / SIZE) * 2 - 1
                    y = ((py + (sy + 0.5) / SUPER) / SIZE) * 2 - 1
                    r = math.hypot(x, y)
                    if r > 0.96:
                        continue
                    colour = ring if r > 0.84 else fill
                    if r <= 0.84 and symbol(x, y):
                        colour = (255, 255, 255)
                    for i in range(3):
                        acc[i] += colour[i]
                    acc[3] += 255
            n = SUPER * SUPER
            alpha = acc[3] / n
            if alpha:
                row += [int(acc[i] / (acc[3] / 255)) for i in range(3)] + [int(alpha)]
            else:
                row += [0, 0, 0, 0]
        rows.append(row)
    png(path, rows)


draw("128.png", (20, 70, 140), (40, 110, 200), in_arrow)
draw("134.png", (90, 100, 110), (140, 150, 160), in_check)
draw("135.png", (180, 80, 10), (240, 130, 30), in_arrow)
