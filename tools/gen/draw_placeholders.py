#!/usr/bin/python3
"""Draws the four placeholder pictures that stand in for images without
pixels: resources/image/placeholder.png (not loaded yet), broken.png (the
data could not be decoded), unreachable.png (the source could not be read)
and unknown.png (no decoder knows the data).

Each is a 16 x 16 opaque RGB picture: a small framed "photo" (sky, hill and
sun) in grey for the one still loading, and the same photo with a red mark
for the three failures (a crack, a cross, a question mark). Written with
Python's zlib only, so the result is the same on every machine:

    python3 tools/gen/draw_placeholders.py resources/image
"""
import os
import struct
import sys
import zlib

SIZE = 16
WHITE = (255, 255, 255)
FRAME = (96, 96, 96)
SKY = (200, 214, 230)
HILL = (120, 160, 110)
SUN = (236, 200, 80)
RED = (204, 32, 32)
GREY_SKY = (222, 222, 222)
GREY_HILL = (168, 168, 168)
GREY_SUN = (196, 196, 196)

# A 5 x 7 question mark, drawn at (6, 4).
QUESTION = ["01110", "10001", "00001", "00110", "00100", "00000", "00100"]


def photo(sky, hill, sun):
    """The framed photo every placeholder starts from, as rows of RGB."""
    px = [[WHITE for _ in range(SIZE)] for _ in range(SIZE)]
    for y in range(1, SIZE - 1):
        for x in range(1, SIZE - 1):
            px[y][x] = sky
    for x in range(1, SIZE - 1):
        # A hill whose top follows a shallow curve.
        top = 10 + abs(x - 6) // 3
        for y in range(top, SIZE - 1):
            px[y][x] = hill
    for y in range(3, 7):
        for x in range(10, 14):
            if (x - 11.5) ** 2 + (y - 4.5) ** 2 <= 3.0:
                px[y][x] = sun
    for i in range(SIZE):
        px[0][i] = px[SIZE - 1][i] = px[i][0] = px[i][SIZE - 1] = FRAME
    return px


def crack(px):
    """A jagged red line from the top edge to the bottom edge."""
    x = 7
    for y in range(0, SIZE):
        px[y][x] = RED
        px[y][x + 1] = RED
        x += (1, -1, 0, 1)[y % 4]


def cross(px):
    """A red cross over the whole photo."""
    for i in range(2, SIZE - 2):
        for d in (0, 1):
            px[i][min(SIZE - 2, i + d)] = RED
            px[i][max(1, SIZE - 1 - i - d)] = RED


def question(px):
    """A red question mark on a white square."""
    for y in range(3, 12):
        for x in range(5, 12):
            px[y][x] = WHITE
    for y, row in enumerate(QUESTION):
        for x, c in enumerate(row):
            if c == "1":
                px[4 + y][6 + x] = RED


def write_png(path, px):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in px)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "resources/image"
    os.makedirs(out, exist_ok=True)
    write_png(os.path.join(out, "placeholder.png"), photo(GREY_SKY, GREY_HILL, GREY_SUN))
    for name, mark in (("broken.png", crack), ("unreachable.png", cross), ("unknown.png", question)):
        px = photo(SKY, HILL, SUN)
        mark(px)
        write_png(os.path.join(out, name), px)


if __name__ == "__main__":
    main()
