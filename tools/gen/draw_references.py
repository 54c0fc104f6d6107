#!/usr/bin/python3
"""Draws the reference images of the drawing golden tests with cairo.

Reads sheet descriptions (the format of tools/nimbo/gfx_sheet.cpp) and draws
each with cairo into an RGB image of the sheet's size, so that the engine's
rasteriser and stroker can be compared with an independent renderer. Run with
Debian's python3-cairo:

    /usr/bin/python3 tools/gen/draw_references.py testdata/graphics/demo-sheet.txt \
        testdata/graphics/demo-sheet.cairo.png

Arrow caps have no cairo counterpart; they are drawn as a butt cap plus the
arrow's triangle, which is the outline the engine builds for them.
"""
import math
import sys

import cairo

UNITS = 16  # the engine's path units per pixel; coordinates are rounded alike


def q(v):
    """Rounds a coordinate to the engine's 1/16 pixel, as the sheet parser does."""
    return math.trunc(v * UNITS + (0.5 if v >= 0 else -0.5)) / UNITS


def build_path(cr, tokens):
    """Adds the path commands to cr; returns the list of (subpath points) of
    straight polylines for arrow caps."""
    i = 0
    first_seg = None
    last_seg = None
    cur = None
    while i < len(tokens):
        c = tokens[i]
        i += 1
        n = {"M": 2, "L": 2, "Q": 4, "C": 6, "R": 4, "O": 4, "Z": 0}[c]
        a = [float(t) for t in tokens[i:i + n]]
        i += n
        if c == "M":
            cur = (q(a[0]), q(a[1]))
            cr.move_to(*cur)
        elif c == "L":
            p = (q(a[0]), q(a[1]))
            if first_seg is None:
                first_seg = (cur, p)
            last_seg = (cur, p)
            cr.line_to(*p)
            cur = p
        elif c == "Q":
            x0, y0 = cur
            cx, cy, x, y = q(a[0]), q(a[1]), q(a[2]), q(a[3])
            cr.curve_to(x0 + 2 / 3 * (cx - x0), y0 + 2 / 3 * (cy - y0),
                        x + 2 / 3 * (cx - x), y + 2 / 3 * (cy - y), x, y)
            cur = (x, y)
        elif c == "C":
            cr.curve_to(q(a[0]), q(a[1]), q(a[2]), q(a[3]), q(a[4]), q(a[5]))
            cur = (q(a[4]), q(a[5]))
        elif c == "Z":
            cr.close_path()
        elif c == "R":
            x, y, w, h = a
            # The engine's rectangle: lower-left, lower-right, upper-right, upper-left.
            cr.move_to(q(x), q(y + h))
            cr.line_to(q(x + w), q(y + h))
            cr.line_to(q(x + w), q(y))
            cr.line_to(q(x), q(y))
            cr.close_path()
        elif c == "O":
            k = 0.5522847498
            cx, cy, rx, ry = a
            cr.move_to(q(cx + rx), q(cy))
            cr.curve_to(q(cx + rx), q(cy + k * ry), q(cx + k * rx), q(cy + ry), q(cx), q(cy + ry))
            cr.curve_to(q(cx - k * rx), q(cy + ry), q(cx - rx), q(cy + k * ry), q(cx - rx), q(cy))
            cr.curve_to(q(cx - rx), q(cy - k * ry), q(cx - k * rx), q(cy - ry), q(cx), q(cy - ry))
            cr.curve_to(q(cx + k * rx), q(cy - ry), q(cx + rx), q(cy - k * ry), q(cx + rx), q(cy))
            cr.close_path()
    return first_seg, last_seg


def arrow(cr, tip_end, other, half, length):
    """The triangle of an arrow cap at tip_end of the segment other-tip_end."""
    dx, dy = tip_end[0] - other[0], tip_end[1] - other[1]
    d = math.hypot(dx, dy)
    ux, uy = dx / d, dy / d
    nx, ny = -uy, ux
    x, y = tip_end
    cr.move_to(x + nx * half, y + ny * half)
    cr.line_to(x + ux * length, y + uy * length)
    cr.line_to(x - nx * half, y - ny * half)
    cr.close_path()
    cr.fill()


def draw(text, out):
    surface = None
    cr = None
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        words = line.split()
        if words[0] == "sheet":
            surface = cairo.ImageSurface(cairo.FORMAT_RGB24, int(words[1]), int(words[2]))
            cr = cairo.Context(surface)
            cr.set_source_rgb(1, 1, 1)
            cr.paint()
            continue
        head, path = line.split(" : ")
        words = head.split()
        kind = words[0]
        colour = words[-1]
        cr.set_source_rgb(int(colour[1:3], 16) / 255, int(colour[3:5], 16) / 255, int(colour[5:7], 16) / 255)
        cr.new_path()
        if kind in ("fill", "mask"):
            rule = words[1] if kind == "fill" else "nz"
            cr.set_fill_rule(cairo.FILL_RULE_EVEN_ODD if rule == "eo" else cairo.FILL_RULE_WINDING)
            build_path(cr, path.split())
            cr.fill()
            continue
        width = float(words[1])
        join = {"miter": cairo.LINE_JOIN_MITER, "round": cairo.LINE_JOIN_ROUND,
                "bevel": cairo.LINE_JOIN_BEVEL}[words[2]]
        caps = words[3].split("/")
        start_cap, end_cap = caps[0], caps[-1]
        if start_cap != end_cap and "arrow" not in (start_cap, end_cap):
            raise SystemExit("different start and end caps need arrow: " + line)
        cap = {"butt": cairo.LINE_CAP_BUTT, "round": cairo.LINE_CAP_ROUND, "square": cairo.LINE_CAP_SQUARE,
               "arrow": cairo.LINE_CAP_BUTT}
        miter = width * 4
        dashes = []
        arrow_size = (0, 0)
        for w in words[4:-1]:
            if w.startswith("miter="):
                miter = float(w[6:])
            elif w.startswith("dash="):
                dashes = [float(v) for v in w[5:].split(",")]
            elif w.startswith("arrow="):
                arrow_size = tuple(float(v) for v in w[6:].split(","))
        cr.set_line_width(width)
        cr.set_line_join(join)
        cr.set_line_cap(cap[start_cap if start_cap != "arrow" else end_cap])
        cr.set_miter_limit(miter / width)
        cr.set_dash(dashes, 0)
        first_seg, last_seg = build_path(cr, path.split())
        cr.stroke()
        cr.set_dash([], 0)
        if start_cap == "arrow":
            arrow(cr, first_seg[0], first_seg[1], *arrow_size)
        if end_cap == "arrow":
            arrow(cr, last_seg[1], last_seg[0], *arrow_size)
    surface.write_to_png(out)


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: draw_references.py SHEET.txt OUT.png")
    with open(sys.argv[1], encoding="utf-8") as f:
        draw(f.read(), sys.argv[2])


if __name__ == "__main__":
    main()
