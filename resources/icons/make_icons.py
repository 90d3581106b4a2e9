#!/usr/bin/env python3
"""Draws the program's icons (application, no updates, updates, check failed): the 48x48 PNG files the
program embeds, and the desktop's icon theme files under hicolor/ (PNG at each size the
desktop asks for, and SVG for any other size).

Run from this folder: python3 make_icons.py. The files are committed; this script is how
they were made.
"""
import os
import math
import struct
import zlib

SIZE = 48
SUPER = 4  # samples per pixel edge


def png(path, pixels, size):
    raw = b"".join(b"\0" + bytes(row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)))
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


def in_bang(x, y):
    # An exclamation mark: a bar and a dot.
    if -0.45 <= y <= 0.12 and abs(x) <= 0.12:
        return True
    return math.hypot(x, y - 0.34) <= 0.13


def draw(path, ring, fill, symbol, size=SIZE):
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SUPER):
                for sx in range(SUPER):
                    x = ((px + (sx + 0.5) / SUPER) / size) * 2 - 1
                    y = ((py + (sy + 0.5) / SUPER) / size) * 2 - 1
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
    png(path, rows, size)


ARROW_SVG = '<path d="M 0 -0.42 L 0.44 0.02 L 0.15 0.02 L 0.15 0.45 L -0.15 0.45 L -0.15 0.02 L -0.44 0.02 Z" fill="#fff"/>'
CHECK_SVG = ('<path d="M -0.38 0 L -0.1 0.3 L 0.4 -0.3" fill="none" stroke="#fff" stroke-width="0.2" '
             'stroke-linecap="round" stroke-linejoin="round"/>')

BANG_SVG = '<rect x="-0.12" y="-0.45" width="0.24" height="0.57" fill="#fff"/><circle cy="0.34" r="0.13" fill="#fff"/>'

def svg(path, ring, fill, symbol):
    def hexc(c):
        return "#%02x%02x%02x" % c
    with open(path, "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="-1 -1 2 2">\n'
                f'<circle r="0.96" fill="{hexc(ring)}"/>\n<circle r="0.84" fill="{hexc(fill)}"/>\n{symbol}\n</svg>\n')


ICONS = [
    ("128.png", "apps/freshtrack", (20, 70, 140), (40, 110, 200), in_arrow, ARROW_SVG),
    ("134.png", "status/freshtrack-no-updates", (90, 100, 110), (140, 150, 160), in_check, CHECK_SVG),
    ("135.png", "status/freshtrack-updates", (180, 80, 10), (240, 130, 30), in_arrow, ARROW_SVG),
    ("246.png", "status/freshtrack-check-failed", (150, 30, 30), (205, 55, 45), in_bang, BANG_SVG),
]

for embedded, themed, ring, fill, symbol, symbol_svg in ICONS:
    draw(embedded, ring, fill, symbol)
    for size in (16, 24, 32, 48, 64, 128, 256):
        path = f"hicolor/{size}x{size}/{themed}.png"
        os.makedirs(os.path.dirname(path), exist_ok=True)
        draw(path, ring, fill, symbol, size)
    path = f"hicolor/scalable/{themed}.svg"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    svg(path, ring, fill, symbol_svg)
