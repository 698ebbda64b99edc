#!/usr/bin/env python3
"""Draws ui/brand-mark.png, the overlay's logo mark: a waveform of rounded vertical bars in
#6f85ff on a transparent ground, 77 x 41 pixels, cropped to the glyph with no margin.

The overlay draws the mark 20.4 px high, so one image pixel is 20.4/41 of a page pixel. The
bars are laid out in page pixels (2.4 px wide, 1.2 px apart, the tallest 20.4 px, the right
tail falling 13.8 -> 7 -> 3.5 px) and rasterised with 8 x 8 supersampling for smooth edges.

Run: python3 scripts/draw-brand-mark.py ui/brand-mark.png
"""
import struct
import sys
import zlib

WIDTH, HEIGHT = 77, 41
SCALE = HEIGHT / 20.4           # image pixels per page pixel
BAR_W, GAP = 2.4, 1.2           # page pixels
HEIGHTS = [7.0, 11.6, 16.2, 20.4, 14.6, 18.4, 12.2, 17.0, 13.8, 7.0, 3.5]
COLOUR = (0x6F, 0x85, 0xFF)
SUB = 8


def coverage(px, py):
    """Fraction of image pixel (px, py) covered by the bars."""
    pitch = BAR_W + GAP
    width_page = len(HEIGHTS) * pitch - GAP
    offset = (WIDTH / SCALE - width_page) / 2  # centre the glyph in the 77 px width
    hits = 0
    for sy in range(SUB):
        for sx in range(SUB):
            x = (px + (sx + 0.5) / SUB) / SCALE - offset
            y = (py + (sy + 0.5) / SUB) / SCALE
            i = int(x // pitch)
            if x < 0 or i >= len(HEIGHTS):
                continue
            bx = x - i * pitch
            if bx > BAR_W:
                continue
            h = HEIGHTS[i]
            top = (20.4 - h) / 2
            if y < top or y > top + h:
                continue
            r = BAR_W / 2  # fully rounded ends
            cx = r
            cy = min(max(y, top + r), top + h - r)
            if (bx - cx) ** 2 + (y - cy) ** 2 <= r * r:
                hits += 1
    return hits / (SUB * SUB)


def png(path):
    rows = bytearray()
    for py in range(HEIGHT):
        rows.append(0)
        for px in range(WIDTH):
            a = round(255 * coverage(px, py))
            rows += bytes((*COLOUR, a))

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        out.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    png(sys.argv[1] if len(sys.argv) > 1 else "ui/brand-mark.png")
