#!/usr/bin/env python3
"""Draws the product mark (ui/mark.svg) as a square RGBA PNG for the app's icon.

Usage: python3 tools/artwork/make_mark.py SIZE OUT.png
The shapes and colours are those of ui/mark.svg on its 256-unit canvas: the rounded plate
with its diagonal gradient and top sheen, and the white strokes with round caps. Edges are
antialiased from each shape's distance, one sample per pixel, so 1024 pixels take seconds.
The macOS build scales this picture into the bundle's .icns.
"""
import math
import struct
import sys
import zlib

CANVAS = 256.0
PLATE_RADIUS = 58.0
PLATE_FROM, PLATE_TO = (0xFF, 0xB4, 0x66), (0xE2, 0x54, 0x0B)
SHEEN_OPACITY, SHEEN_END = 0.22, 0.55
# (points of the stroke's path, stroke width, opacity), as in the mark's <path> elements.
STROKES = [
    ([(70, 70), (186, 70)], 30, 1.0),
    ([(128, 78), (128, 164)], 30, 1.0),
    ([(88, 130), (128, 170), (168, 130)], 26, 1.0),
    ([(74, 204), (182, 204)], 16, 0.6),
]


def rounded_rect_distance(x, y):
    half = CANVAS / 2
    qx = abs(x - half) - (half - PLATE_RADIUS)
    qy = abs(y - half) - (half - PLATE_RADIUS)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - PLATE_RADIUS


def segment_distance(x, y, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def coverage(distance, unit):
    # distance in canvas units; one pixel is `unit` canvas units.
    return min(max(0.5 - distance / unit, 0.0), 1.0)


def over(dst, colour, alpha):
    r, g, b, a = dst
    out_a = alpha + a * (1 - alpha)
    if out_a == 0:
        return (0.0, 0.0, 0.0, 0.0)
    mixed = [(c * alpha + d * a * (1 - alpha)) / out_a for c, d in zip(colour, (r, g, b))]
    return (mixed[0], mixed[1], mixed[2], out_a)


def render(size):
    unit = CANVAS / size
    rows = []
    for py in range(size):
        y = (py + 0.5) * unit
        row = bytearray([0])  # PNG filter: none
        for px in range(size):
            x = (px + 0.5) * unit
            plate = coverage(rounded_rect_distance(x, y), unit)
            pixel = (0.0, 0.0, 0.0, 0.0)
            if plate > 0:
                t = (x + y) / (2 * CANVAS)
                base = tuple(f + (e - f) * t for f, e in zip(PLATE_FROM, PLATE_TO))
                pixel = over(pixel, base, plate)
                sheen = SHEEN_OPACITY * max(0.0, 1 - (y / CANVAS) / SHEEN_END)
                pixel = over(pixel, (255, 255, 255), sheen * plate)
                for points, width, opacity in STROKES:
                    d = min(segment_distance(x, y, points[i], points[i + 1])
                            for i in range(len(points) - 1))
                    ink = coverage(d - width / 2, unit) * opacity
                    if ink > 0:
                        pixel = over(pixel, (255, 255, 255), ink * plate)
            r, g, b, a = pixel
            row += bytes([round(r), round(g), round(b), round(a * 255)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 3 or not sys.argv[1].isdigit() or int(sys.argv[1]) < 16:
        sys.exit("usage: make_mark.py SIZE OUT.png (SIZE at least 16)")
    size = int(sys.argv[1])
    with open(sys.argv[2], "wb") as out:
        out.write(png(size, render(size)))


if __name__ == "__main__":
    main()
