#!/usr/bin/python3
"""Draws the two wizard pictures and writes them as binary PPM files beside this script.

icon.ppm (104 x 103): a white refresh arrow round a check mark, on the brand red.
logo.ppm (163 x 49): the word "Freshtrack" in white on the brand red.

Every shape is a union of round-ended strokes, rings and polygons, sampled SS x SS times per
pixel so that the edges come out smooth. Standard library only.

    /usr/bin/python3 make_pictures.py [--preview DIR]

--preview also writes icon.png and logo.png (enlarged 4 times) to DIR for a quick look.
"""

import math
import os
import struct
import sys
import zlib

BRAND_RED = (0xF7, 0x29, 0x21)
WHITE = (0xFF, 0xFF, 0xFF)
SS = 8  # samples per pixel along each axis


class Canvas:
    """Coverage mask at SS times the pixel resolution; y grows downwards."""

    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.sw = width * SS
        self.sh = height * SS
        self.mask = bytearray(self.sw * self.sh)

    def _samples(self, x0, y0, x1, y1):
        """Sample indices whose centres may lie in the pixel box [x0, x1] x [y0, y1]."""
        i0 = max(0, int(math.floor(x0 * SS)))
        i1 = min(self.sw - 1, int(math.ceil(x1 * SS)))
        j0 = max(0, int(math.floor(y0 * SS)))
        j1 = min(self.sh - 1, int(math.ceil(y1 * SS)))
        for j in range(j0, j1 + 1):
            y = (j + 0.5) / SS
            for i in range(i0, i1 + 1):
                yield i, j, (i + 0.5) / SS, y

    def stroke(self, ax, ay, bx, by, radius):
        """Segment with round ends: every point within `radius` of it."""
        dx, dy = bx - ax, by - ay
        length2 = dx * dx + dy * dy
        r2 = radius * radius
        for i, j, x, y in self._samples(min(ax, bx) - radius, min(ay, by) - radius,
                                        max(ax, bx) + radius, max(ay, by) + radius):
            t = 0.0 if length2 == 0 else ((x - ax) * dx + (y - ay) * dy) / length2
            t = min(1.0, max(0.0, t))
            ex, ey = x - (ax + t * dx), y - (ay + t * dy)
            if ex * ex + ey * ey <= r2:
                self.mask[j * self.sw + i] = 1

    def polyline(self, points, radius):
        for (ax, ay), (bx, by) in zip(points, points[1:]):
            self.stroke(ax, ay, bx, by, radius)

    def ring(self, cx, cy, inner, outer, start, sweep):
        """Part of an annulus; angles in degrees, counter-clockwise as seen on screen."""
        for i, j, x, y in self._samples(cx - outer, cy - outer, cx + outer, cy + outer):
            dx, dy = x - cx, cy - y
            d2 = dx * dx + dy * dy
            if d2 < inner * inner or d2 > outer * outer:
                continue
            angle = math.degrees(math.atan2(dy, dx))
            offset = (angle - start) % 360.0 if sweep >= 0 else (start - angle) % 360.0
            if offset <= abs(sweep):
                self.mask[j * self.sw + i] = 1

    def polygon(self, points):
        """Filled polygon (even-odd rule)."""
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        n = len(points)
        for i, j, x, y in self._samples(min(xs), min(ys), max(xs), max(ys)):
            inside = False
            for k in range(n):
                ax, ay = points[k]
                bx, by = points[(k + 1) % n]
                if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                    inside = not inside
            if inside:
                self.mask[j * self.sw + i] = 1

    def coverage(self):
        """Share of covered samples per pixel, rows top first."""
        rows = []
        for py in range(self.height):
            row = []
            for px in range(self.width):
                total = 0
                for j in range(py * SS, py * SS + SS):
                    base = j * self.sw + px * SS
                    total += sum(self.mask[base:base + SS])
                row.append(total / (SS * SS))
            rows.append(row)
        return rows


def paint(coverage, ink=WHITE, paper=BRAND_RED):
    """RGB bytes, rows top first, blending ink over paper by coverage."""
    out = bytearray()
    for row in coverage:
        for c in row:
            for k in range(3):
                out.append(int(round(paper[k] + (ink[k] - paper[k]) * c)))
    return bytes(out)


# ---------------------------------------------------------------------------------------------
# Icon


def draw_icon():
    width, height = 104, 103
    canvas = Canvas(width, height)
    cx, cy = width / 2.0, height / 2.0
    outer, inner = 39.0, 29.5
    mid = (outer + inner) / 2.0
    # The arrow runs clockwise through 300 degrees from its tail at the top right to its head
    # at the top left, leaving the gap at the top for the arrowhead.
    tail = 45.0
    head = tail + 60.0
    canvas.ring(cx, cy, inner, outer, tail, -300.0)
    # Round the tail so that it does not end in a hard cut.
    tx, ty = cx + mid * math.cos(math.radians(tail)), cy - mid * math.sin(math.radians(tail))
    canvas.stroke(tx, ty, tx, ty, (outer - inner) / 2.0)
    # Arrowhead: base across the ring at the head, tip ahead along the clockwise tangent.
    a = math.radians(head)
    radial = (math.cos(a), -math.sin(a))
    tangent = (math.sin(a), math.cos(a))  # clockwise on screen
    hx, hy = cx + mid * radial[0], cy + mid * radial[1]
    half = (outer - inner) / 2.0 + 7.5
    reach = 16.5
    back = 1.0  # overlap the ring a little so that no seam shows
    base_l = (hx + radial[0] * half - tangent[0] * back, hy + radial[1] * half - tangent[1] * back)
    base_r = (hx - radial[0] * half - tangent[0] * back, hy - radial[1] * half - tangent[1] * back)
    tip = (hx + tangent[0] * reach, hy + tangent[1] * reach)
    canvas.polygon([base_l, tip, base_r])
    # Check mark in the middle.
    canvas.polyline([(cx - 13.0, cy + 1.5), (cx - 4.5, cy + 10.0), (cx + 13.5, cy - 8.5)], 4.0)
    return width, height, paint(canvas.coverage())


# ---------------------------------------------------------------------------------------------
# Logo: a small stroke font. Glyphs are drawn in font units with y up from the baseline;
# X is the x-height and A the ascender height.

X = 5.0
A = 7.5
ARC_STEPS = 48


def arc(cx, cy, rx, ry, start, end):
    """Points along an elliptic arc from `start` to `end` degrees (counter-clockwise if end > start)."""
    steps = max(2, int(ARC_STEPS * abs(end - start) / 360.0) + 1)
    return [(cx + rx * math.cos(math.radians(start + (end - start) * k / steps)),
             cy + ry * math.sin(math.radians(start + (end - start) * k / steps)))
            for k in range(steps + 1)]


# Each glyph: (advance width of its strokes, list of polylines).
GLYPHS = {
    "F": (3.9, [[(0, 0), (0, A), (3.9, A)], [(0, 3.9), (3.3, 3.9)]]),
    "r": (3.9, [[(0, 0), (0, X)], arc(2.5, 2.5, 2.5, 2.5, 180, 55)]),
    "e": (4.8, [[(0.0, 2.4), (4.8, 2.4)] + arc(2.4, 2.5, 2.4, 2.5, 0, 315)[1:]]),
    "s": (4.2, [arc(2.1, 3.75, 2.1, 1.25, 25, 270) + arc(2.1, 1.25, 2.1, 1.25, 90, -155)[1:]]),
    "h": (4.6, [[(0, 0), (0, A)], arc(2.3, 2.7, 2.3, 2.3, 180, 0) + [(4.6, 0)]]),
    "t": (3.0, [[(1.1, 6.7), (1.1, 1.3)] + arc(2.35, 1.3, 1.25, 1.3, 180, 300)[1:],
                [(0, X), (2.9, X)]]),
    "a": (4.5, [arc(2.2, 3.3, 2.2, 1.7, 160, 0) + [(4.4, 0)],
                arc(2.2, 1.4, 2.2, 1.4, 0, 360)]),
    "c": (4.4, [arc(2.5, 2.5, 2.5, 2.5, 45, 315)]),
    "k": (4.0, [[(0, 0), (0, A)], [(3.9, X), (0, 1.6)], [(1.4, 2.9), (4.0, 0)]]),
}
GAP = 1.9  # between the strokes' centre-line extents of neighbouring glyphs
WEIGHT = 1.3  # stroke width in font units


def draw_logo():
    width, height = 163, 49
    text = "Freshtrack"
    units = sum(GLYPHS[ch][0] for ch in text) + GAP * (len(text) - 1)
    scale = 2.55
    stroke_r = WEIGHT * scale / 2.0
    left = (width - units * scale) / 2.0
    # Centre the ink (ascender to baseline) vertically.
    baseline = (height + A * scale) / 2.0
    canvas = Canvas(width, height)
    x = left
    for ch in text:
        advance, lines = GLYPHS[ch]
        for line in lines:
            canvas.polyline([(x + px * scale, baseline - py * scale) for px, py in line], stroke_r)
        x += (advance + GAP) * scale
    return width, height, paint(canvas.coverage())


# ---------------------------------------------------------------------------------------------
# Output


def write_ppm(path, width, height, rgb):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(rgb)


def write_png(path, width, height, rgb, zoom=1):
    """Minimal truecolour PNG, each pixel enlarged to zoom x zoom."""
    raw = bytearray()
    for y in range(height * zoom):
        row = rgb[(y // zoom) * width * 3:(y // zoom + 1) * width * 3]
        raw.append(0)
        for x in range(width * zoom):
            k = (x // zoom) * 3
            raw += row[k:k + 3]

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width * zoom, height * zoom, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        f.write(chunk(b"IEND", b""))


def main(argv):
    preview = None
    if len(argv) == 3 and argv[1] == "--preview":
        preview = argv[2]
    elif len(argv) != 1:
        sys.stderr.write("usage: make_pictures.py [--preview DIR]\n")
        return 2
    here = os.path.dirname(os.path.abspath(__file__))
    for name, draw in (("icon", draw_icon), ("logo", draw_logo)):
        width, height, rgb = draw()
        write_ppm(os.path.join(here, name + ".ppm"), width, height, rgb)
        if preview:
            write_png(os.path.join(preview, name + ".png"), width, height, rgb, zoom=4)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
