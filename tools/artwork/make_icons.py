#!/usr/bin/env python3
"""Draws the six tool icons of the page as 128 x 128 RGBA PNG files.

Run from the repository root: python3 tools/artwork/make_icons.py
Each icon is a plate (rounded square or disc) with a white emblem. The plate's
size sets how many of the 128 pixels the artwork covers; the page's ICONS table
holds the same numbers and tests/ui/icons.test.mjs checks the shipped files.
Straight plate edges sit on pixel borders, so no antialiasing spills outside.
"""
import math
import os
import struct
import sys
import zlib

SIZE = 128
SUB = 4  # samples per pixel along each axis


def rounded_square(margin, radius):
    lo, hi = margin, SIZE - margin

    def inside(x, y):
        if x < lo or x > hi or y < lo or y > hi:
            return False
        cx = min(max(x, lo + radius), hi - radius)
        cy = min(max(y, lo + radius), hi - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius

    return inside


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r_in, r_out, sx=1.0, sy=1.0):
    def inside(x, y):
        d = ((x - cx) / sx) ** 2 + ((y - cy) / sy) ** 2
        return r_in * r_in <= d <= r_out * r_out

    return inside


def ellipse(cx, cy, rx, ry):
    return lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def box(x0, y0, x1, y1, r):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

    return inside


def polygon(points):
    def inside(x, y):
        hit = False
        j = len(points) - 1
        for i, (xi, yi) in enumerate(points):
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                hit = not hit
            j = i
        return hit

    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(a, b):
    return lambda x, y: a(x, y) and not b(x, y)


def lower_half(shape, cy):
    return lambda x, y: y >= cy and shape(x, y)


def hexc(s):
    return tuple(int(s[i:i + 2], 16) for i in (1, 3, 5))


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


# Each icon: plate shape, two gradient colours (top-left to bottom-right), and
# emblem layers of (shape, colour, opacity) painted in order.
WHITE = (255, 255, 255)


def icons():
    drop = union(disc(64, 74, 24), polygon([(64, 28), (43.5, 62), (84.5, 62)]))
    yield "ambrel", rounded_square(7, 26), ("#ffbe5c", "#e8660f"), [
        (drop, WHITE, 1.0),
        (disc(56, 78, 6), hexc("#f7913a"), 0.55),
    ]
    yield "tessary", rounded_square(7, 26), ("#37c6b4", "#0f6f86"), [
        (box(36, 36, 60, 60, 6), WHITE, 1.0),
        (box(68, 36, 92, 60, 6), WHITE, 0.55),
        (box(36, 68, 60, 92, 6), WHITE, 0.55),
        (box(68, 68, 92, 92, 6), WHITE, 1.0),
    ]
    yield "lumbra", rounded_square(7, 26), ("#8b7cff", "#3f2fb8"), [
        (minus(disc(62, 66, 28), disc(76, 54, 23)), WHITE, 1.0),
        (disc(84, 80, 4), WHITE, 0.8),
        (disc(92, 40, 3), WHITE, 0.6),
    ]
    yield "dovrik", rounded_square(4, 28), ("#4f9bff", "#1b4fc4"), [
        (polygon([(28, 64), (100, 32), (80, 98), (64, 76)]), WHITE, 1.0),
        (polygon([(64, 76), (100, 32), (56, 92)]), hexc("#cfe0ff"), 1.0),
    ]
    nest = lower_half(ring(64, 60, 22, 29), 60)
    nest2 = lower_half(ring(64, 60, 34, 40), 60)
    yield "nessel", rounded_square(8, 24), ("#4fd88c", "#15864d"), [
        (ellipse(64, 52, 14, 18), WHITE, 1.0),
        (nest, WHITE, 0.95),
        (nest2, WHITE, 0.6),
    ]
    yield "orvik", disc(64, 64, 52), ("#ff7a6e", "#cf2f52"), [
        (ring(64, 64, 28, 34, 1.0, 0.62), WHITE, 0.75),
        (disc(64, 64, 15), WHITE, 1.0),
        (disc(92, 54, 6), WHITE, 1.0),
    ]


def render(plate, colours, layers):
    top, bottom = hexc(colours[0]), hexc(colours[1])
    rows = []
    n = SUB * SUB
    for py in range(SIZE):
        row = bytearray([0])  # filter type None
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0]
            cover = 0
            for sy in range(SUB):
                y = py + (sy + 0.5) / SUB
                for sx in range(SUB):
                    x = px + (sx + 0.5) / SUB
                    if not plate(x, y):
                        continue
                    cover += 1
                    t = min(max((x + y - 16) / (2 * SIZE - 32), 0.0), 1.0)
                    c = mix(top, bottom, t)
                    # a soft sheen over the upper half
                    if y < 64:
                        c = mix(c, WHITE, 0.08 * (64 - y) / 64)
                    for shape, colour, alpha in layers:
                        if shape(x, y):
                            c = mix(c, colour, alpha)
                    acc[0] += c[0]
                    acc[1] += c[1]
                    acc[2] += c[2]
            if cover:
                row += bytes(round(v / cover) for v in acc)
                row.append(round(255 * cover / n))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return b"".join(rows)


def png(raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join("ui", "icons")
    os.makedirs(out, exist_ok=True)
    for name, plate, colours, layers in icons():
        with open(os.path.join(out, name + ".png"), "wb") as f:
            f.write(png(render(plate, colours, layers)))
        print("wrote", name)


if __name__ == "__main__":
    main()
