#!/usr/bin/python3
"""Draws the two logos of the identity page (our own drawings, part of this
project): torvex-ident.gif, the product's mark, and custom-logo.gif, the
engine's badge that the custom logo slot shows unless a device maker puts
its own there. GIF with one transparent colour, drawn with Debian's
python3-pil; the output is committed, so run it again only to change them:

    /usr/bin/python3 tools/gen/make_logos.py resources/logo
"""
import os
import sys

from PIL import Image, ImageDraw

SCALE = 4  # drawn larger, then reduced, for smooth edges


def finish(image, path):
    """Reduces a drawing to its size and writes it with black as the
    transparent colour (the page is black)."""
    size = (image.width // SCALE, image.height // SCALE)
    small = image.resize(size, Image.LANCZOS)
    paletted = small.convert('RGB').quantize(colors=63, dither=Image.Dither.NONE)
    background = paletted.getpixel((0, 0))  # a corner is always page
    paletted.save(path, transparency=background, optimize=False)


def identity_logo(path):
    w = h = 160 * SCALE
    img = Image.new('RGB', (w, h), (0, 0, 0))
    d = ImageDraw.Draw(img)
    c = w // 2
    r = 70 * SCALE
    # A globe: a blue disc with light meridians and parallels.
    d.ellipse((c - r, c - r, c + r, c + r), fill=(32, 96, 200))
    line = (150, 200, 255)
    t = 3 * SCALE
    for k in (0.35, 0.7):
        d.ellipse((c - r * k, c - r, c + r * k, c + r), outline=line, width=t)
    for y in (-0.5, 0.0, 0.5):
        half = int(r * (1 - y * y) ** 0.5)
        d.line((c - half, c + y * r, c + half, c + y * r), fill=line, width=t)
    d.ellipse((c - r, c - r, c + r, c + r), outline=(200, 225, 255), width=t)
    # An orange swoosh across it: the browser in motion.
    d.arc((c - r - 18 * SCALE, c - r // 2, c + r + 18 * SCALE, c + r // 2 + 30 * SCALE), 190, 350,
          fill=(255, 150, 30), width=9 * SCALE)
    finish(img, path)


def custom_logo(path):
    w, h = 240 * SCALE, 60 * SCALE
    img = Image.new('RGB', (w, h), (0, 0, 0))
    d = ImageDraw.Draw(img)
    # A cloud of three discs and a base: the engine's badge.
    white = (235, 240, 250)
    for x, y, r in ((60, 34, 16), (84, 24, 20), (108, 34, 16)):
        d.ellipse(((x - r) * SCALE, (y - r) * SCALE, (x + r) * SCALE, (y + r) * SCALE), fill=white)
    d.rectangle((60 * SCALE, 34 * SCALE, 108 * SCALE, 50 * SCALE), fill=white)
    # Four bars of rising height: pages.
    for i, bar in enumerate((14, 22, 30, 38)):
        x = 136 + i * 22
        d.rectangle((x * SCALE, (50 - bar) * SCALE, (x + 14) * SCALE, 50 * SCALE), fill=(90, 170, 255))
    finish(img, path)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else 'resources/logo'
    os.makedirs(folder, exist_ok=True)
    identity_logo(os.path.join(folder, 'torvex-ident.gif'))
    custom_logo(os.path.join(folder, 'custom-logo.gif'))


if __name__ == '__main__':
    main()
