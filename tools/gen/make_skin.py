#!/usr/bin/python3
"""Makes the interface skin: strip images cut into the 243 numbered slots and
the map file image-map.txt that names, for each strip, its slots and their
heights from the top down ("name,slot,height,slot,height,...").

The icons are Tango icons of Debian's tango-icon-theme package (public
domain), read from /usr/share/icons/Tango; the buttons, scroll-bar pieces,
page frames, the padlock and the list backgrounds are shapes this script
draws. Drawn with
python3-cairo; the output is committed, so run it again only to change the
skin:

    /usr/bin/python3 tools/gen/make_skin.py resources/skin

With --check it makes the skin in a temporary folder and fails unless the
map, the README and every strip's pixels equal those of the folder given
(a test runs it, so the committed skin is always what the sources make).
"""
import io
import math
import os
import struct
import sys
import tempfile
import zlib

import cairo

TANGO = '/usr/share/icons/Tango'

# Slot -> Tango icon (size folder, category, name).
TOOLBAR = {
    3: ('32x32', 'status', 'network-idle'),          # idle
    4: ('32x32', 'status', 'network-receive'),       # loading, frame 0
    5: ('32x32', 'status', 'network-transmit-receive'),  # loading, frame 1
    8: ('32x32', 'actions', 'process-stop'),
    9: ('32x32', 'actions', 'gtk-refresh'),
    10: ('32x32', 'actions', 'go-jump'),
    11: ('32x32', 'actions', 'bookmark-new'),
    14: ('32x32', 'actions', 'bookmarks_list_add'),
    15: ('32x32', 'actions', 'appointment'),
    16: ('32x32', 'places', 'folder'),
    18: ('32x32', 'actions', 'view-refresh'),
    20: ('32x32', 'categories', 'preferences-system'),
    29: ('32x32', 'actions', 'view-fullscreen'),
    30: ('32x32', 'actions', 'format-justify-fill'),
    31: ('24x24', 'actions', 'go-first'),
    32: ('24x24', 'actions', 'go-last'),
    40: ('32x32', 'actions', 'go-up'),
    155: ('32x32', 'mimetypes', 'x-office-document'),
    156: ('32x32', 'actions', 'format-justify-fill'),
}

# The list panes' background tiles (the state slots 0, 1 and 2): the
# history view's, the bookmark view's and the plain one the others fall back
# to. Each is a 32 x 32 tile: a near-white ground with faint marks, so rows of icons and small text stay readable over it.
BACKGROUNDS = {
    0: ((246, 247, 239), (222, 223, 214), 'lines'),  # history: ruled paper
    1: ((239, 243, 246), (214, 223, 239), 'dots'),   # bookmarks: dotted blue-grey
    2: ((246, 247, 246), None, 'plain'),
}
# (The colours are ones the 16-bit display shows unchanged, so the ground
# keeps its tint on screen.)

# The pictures of bookmark and history entries without a thumbnail of their
# own, pages as big as the thumbnail stand-ins (48): with the web-page icon
# (69) and with the folder icon for a bookmark category (192).
ENTRY_PICTURES = {
    69: ('32x32', 'mimetypes', 'text-html'),
    192: ('32x32', 'places', 'folder'),
}

# Document type icons: small (16), large (32), thumbnail stand-in (48, a
# page frame with the 32-pixel icon on it).
DOCTYPES = [
    ((47, 53, 60), 'image-x-generic'),
    ((46, 52, 59), 'text-html'),
    ((48, 54, 61), 'gnome-mime-application-pdf'),
    ((49, 55, 62), 'x-office-presentation'),
    ((50, 56, 63), 'x-office-document'),
    ((140, 141, 64), 'x-office-spreadsheet'),
    ((119, 120, 65), 'text-x-generic'),
    ((42, 44, 57), 'unknown'),
]

# Folder sort keys: date, name, size, type.
SORT_ICONS = {
    238: ('16x16', 'mimetypes', 'x-office-calendar'),
    239: ('16x16', 'actions', 'format-text-bold'),
    240: ('16x16', 'actions', 'go-bottom'),
    241: ('16x16', 'mimetypes', 'package-x-generic'),
}

# The folder view's folders and up entries: slot -> Tango icon.
FOLDER_ICONS = {
    41: ('32x32', 'places', 'folder'),     # a folder among large icons
    43: ('16x16', 'places', 'folder'),     # a folder in the list
    185: ('16x16', 'actions', 'go-up'),    # an up entry in the list
}

# Push buttons drawn here: slot -> (width, height, pressed).
# 66 is the bookmark view's Delete bookmark button, which carries its label.
BUTTONS = {67: (72, 24, False), 68: (72, 24, True), 34: (96, 24, False), 35: (96, 24, False),
           36: (96, 24, False), 66: (96, 24, False)}

# Tango icons for the slots nobody above names, in order.
GENERIC = ['edit-copy', 'edit-cut', 'edit-paste', 'edit-find', 'edit-undo', 'edit-redo', 'go-home',
           'go-next', 'go-previous', 'go-down', 'go-top', 'go-bottom', 'list-add', 'list-remove',
           'document-new', 'document-save', 'document-print', 'mail-message-new', 'system-search',
           'format-text-italic', 'format-text-underline',
           'media-playback-start', 'media-playback-pause', 'appointment-new', 'contact-new']


def icon_path(size, category, name):
    path = os.path.join(TANGO, size, category, name + '.png')
    if not os.path.exists(path):
        sys.exit(f'make_skin: {path} is missing (install tango-icon-theme)')
    return path


def load_icon(size, category, name):
    return cairo.ImageSurface.create_from_png(icon_path(size, category, name))


def find_generic(name):
    for category in ('actions', 'apps', 'status', 'places', 'mimetypes'):
        path = os.path.join(TANGO, '16x16', category, name + '.png')
        if os.path.exists(path):
            return cairo.ImageSurface.create_from_png(path)
    sys.exit(f'make_skin: no 16x16 Tango icon {name} (install tango-icon-theme)')


def png_chunks(data):
    at = 8
    while at < len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        yield kind, data[at + 8:at + 8 + length]
        at += 12 + length


def unfilter(raw, height, stride, bpp):
    """The rows of a non-interlaced 8-bit PNG's inflated data, unfiltered."""
    rows, prev, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return rows


def write_unfiltered(surface, path):
    """Writes the surface as a PNG whose rows carry no filter: the same
    pixels as cairo's own file (about a tenth larger), which the program
    decodes at every start about a third faster (no Paeth predictor to undo)."""
    buffer = io.BytesIO()
    surface.write_to_png(buffer)
    data = buffer.getvalue()
    chunks = list(png_chunks(data))
    width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', dict(chunks)[b'IHDR'])
    assert depth == 8 and interlace == 0 and colour in (2, 6)
    bpp = 4 if colour == 6 else 3
    raw = zlib.decompress(b''.join(body for kind, body in chunks if kind == b'IDAT'))
    rows = unfilter(raw, height, width * bpp, bpp)

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))

    out = data[:8] + b''.join(chunk(kind, body) for kind, body in chunks if kind not in (b'IDAT', b'IEND'))
    out += chunk(b'IDAT', zlib.compress(b''.join(b'\0' + row for row in rows), 9)) + chunk(b'IEND', b'')
    with open(path, 'wb') as f:
        f.write(out)


class Strip:
    """A vertical strip of pieces of one width, each a slot."""

    def __init__(self, name, width):
        self.name, self.width, self.pieces = name, width, []

    def add(self, slot, height, draw):
        self.pieces.append((slot, height, draw))

    def write(self, folder):
        height = sum(h for _, h, _ in self.pieces)
        surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, self.width, height)
        cr = cairo.Context(surface)
        y = 0
        for _, h, draw in self.pieces:
            cr.save()
            cr.translate(0, y)
            cr.rectangle(0, 0, self.width, h)
            cr.clip()
            draw(cr, self.width, h)
            cr.restore()
            y += h
        write_unfiltered(surface, os.path.join(folder, self.name))
        return self.name + ''.join(f',{s},{h}' for s, h, _ in self.pieces)


def paint_icon(icon):
    def draw(cr, w, h):
        cr.set_source_surface(icon, (w - icon.get_width()) // 2, (h - icon.get_height()) // 2)
        cr.paint()
    return draw


def rounded(cr, x, y, w, h, r):
    cr.new_sub_path()
    cr.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    cr.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    cr.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    cr.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    cr.close_path()


def button(pressed):
    def draw(cr, w, h):
        top, bottom = ((0.62, 0.70, 0.80), (0.80, 0.86, 0.93)) if pressed else \
            ((0.96, 0.97, 0.99), (0.78, 0.83, 0.90))
        gradient = cairo.LinearGradient(0, 0, 0, h)
        gradient.add_color_stop_rgb(0, *top)
        gradient.add_color_stop_rgb(1, *bottom)
        rounded(cr, 0.5, 0.5, w - 1, h - 1, 5)
        cr.set_source(gradient)
        cr.fill_preserve()
        cr.set_source_rgb(0.30, 0.38, 0.50)
        cr.set_line_width(1)
        cr.stroke()
    return draw


def page_frame(icon):
    def draw(cr, w, h):
        cr.rectangle(4.5, 1.5, w - 9, h - 3)
        cr.set_source_rgb(1, 1, 1)
        cr.fill_preserve()
        cr.set_source_rgb(0.45, 0.45, 0.45)
        cr.set_line_width(1)
        cr.stroke()
        cr.set_source_surface(icon, (w - icon.get_width()) // 2, (h - icon.get_height()) // 2)
        cr.paint()
    return draw


def background_tile(ground, mark, marks):
    def draw(cr, w, h):
        cr.set_source_rgb(*(c / 255 for c in ground))
        cr.rectangle(0, 0, w, h)
        cr.fill()
        if marks == 'plain':
            return
        cr.set_source_rgb(*(c / 255 for c in mark))
        if marks == 'lines':
            cr.rectangle(0, h - 1, w, 1)
        else:
            for x, y in ((w // 4, h // 4), (3 * w // 4, 3 * h // 4)):
                cr.rectangle(x, y, 1, 1)
        cr.fill()
    return draw


def padlock(cr, w, h):
    """The secure-address padlock (slot 26): a gold body under a grey
    shackle, drawn to fill a 24 x 24 piece beside two lines of small text."""
    cr.set_line_width(2.5)
    cr.set_source_rgb(0.45, 0.47, 0.50)
    cr.arc(w / 2, h * 0.42, w * 0.22, math.pi, 0)
    cr.line_to(w / 2 + w * 0.22, h * 0.50)
    cr.move_to(w / 2 - w * 0.22, h * 0.50)
    cr.line_to(w / 2 - w * 0.22, h * 0.42)
    cr.stroke()
    gradient = cairo.LinearGradient(0, h * 0.45, 0, h - 2)
    gradient.add_color_stop_rgb(0, 0.99, 0.86, 0.35)
    gradient.add_color_stop_rgb(1, 0.85, 0.62, 0.10)
    rounded(cr, 3.5, h * 0.45 + 0.5, w - 7, h * 0.55 - 2, 2)
    cr.set_source(gradient)
    cr.fill_preserve()
    cr.set_source_rgb(0.55, 0.40, 0.05)
    cr.set_line_width(1)
    cr.stroke()
    cr.set_source_rgb(0.40, 0.28, 0.02)
    cr.arc(w / 2, h * 0.66, 1.8, 0, 2 * math.pi)
    cr.fill()
    cr.rectangle(w / 2 - 0.75, h * 0.66, 1.5, h * 0.16)
    cr.fill()


def bar_piece(kind, vertical):
    """Scroll-bar pieces: trough start, tile, end; thumb start, tile, end."""
    def draw(cr, w, h):
        trough = kind.startswith('trough')
        fill = (0.86, 0.88, 0.91) if trough else (0.42, 0.55, 0.75)
        edge = (0.62, 0.65, 0.70) if trough else (0.22, 0.32, 0.50)
        cr.set_source_rgb(*fill)
        cr.rectangle(0, 0, w, h)
        cr.fill()
        cr.set_source_rgb(*edge)
        cr.set_line_width(1)
        # The long sides of the bar run along every piece; the ends close it.
        if vertical:
            cr.move_to(0.5, 0), cr.line_to(0.5, h)
            cr.move_to(w - 0.5, 0), cr.line_to(w - 0.5, h)
            if kind.endswith('start'):
                cr.move_to(0, 0.5), cr.line_to(w, 0.5)
            if kind.endswith('end'):
                cr.move_to(0, h - 0.5), cr.line_to(w, h - 0.5)
        else:
            cr.move_to(0, 0.5), cr.line_to(w, 0.5)
            cr.move_to(0, h - 0.5), cr.line_to(w, h - 0.5)
            if kind.endswith('start'):
                cr.move_to(0.5, 0), cr.line_to(0.5, h)
            if kind.endswith('end'):
                cr.move_to(w - 0.5, 0), cr.line_to(w - 0.5, h)
        cr.stroke()
        if kind == 'thumb-tile':
            cr.set_source_rgba(1, 1, 1, 0.5)
            if vertical:
                cr.move_to(3, h / 2), cr.line_to(w - 3, h / 2)
            else:
                cr.move_to(w / 2, 3), cr.line_to(w / 2, h - 3)
            cr.stroke()
    return draw


def main(folder):
    os.makedirs(folder, exist_ok=True)
    strips = []
    used = set()

    icons32 = Strip('icons32.png', 32)
    icons24 = Strip('icons24.png', 24)
    for slot, (ground, mark, marks) in sorted(BACKGROUNDS.items()):
        icons32.add(slot, 32, background_tile(ground, mark, marks))
        used.add(slot)
    for slot, (size, category, name) in sorted(TOOLBAR.items()):
        target = icons24 if size == '24x24' else icons32
        target.add(slot, int(size.split('x')[0]), paint_icon(load_icon(size, category, name)))
        used.add(slot)
    icons24.add(26, 24, padlock)
    used.add(26)
    strips += [icons32, icons24]

    small, large, thumbs = Strip('types16.png', 16), Strip('types32.png', 32), Strip('types48.png', 48)
    for (s16, s32, s48), name in DOCTYPES:
        small.add(s16, 16, paint_icon(load_icon('16x16', 'mimetypes', name)))
        large.add(s32, 32, paint_icon(load_icon('32x32', 'mimetypes', name)))
        thumbs.add(s48, 48, page_frame(load_icon('32x32', 'mimetypes', name)))
        used.update((s16, s32, s48))
    for slot, (size, category, name) in sorted(SORT_ICONS.items()):
        small.add(slot, 16, paint_icon(load_icon(size, category, name)))
        used.add(slot)
    strips += [small, large, thumbs]

    for width in sorted({w for w, _, _ in BUTTONS.values()}):
        strip = Strip(f'buttons{width}.png', width)
        for slot, (w, h, pressed) in sorted(BUTTONS.items()):
            if w == width:
                strip.add(slot, h, button(pressed))
                used.add(slot)
        strips.append(strip)

    vbar, hbar = Strip('vbar.png', 14), Strip('hbar.png', 8)
    kinds = ['trough-start', 'trough-tile', 'trough-end', 'thumb-start', 'thumb-tile', 'thumb-end']
    for i, kind in enumerate(kinds):
        vbar.add(163 + i, 8, bar_piece(kind, True))
        hbar.add(157 + i, 14, bar_piece(kind, False))
        used.update((163 + i, 157 + i))
    strips += [vbar, hbar]

    # The folder icons join the strips of their sizes; the generic tiles
    # keep the icons they had before these slots were taken.
    free = [slot for slot in range(243) if slot not in used]
    for slot, (size, category, name) in sorted(FOLDER_ICONS.items()):
        target = icons32 if size == '32x32' else small
        target.add(slot, int(size.split('x')[0]), paint_icon(load_icon(size, category, name)))
        used.add(slot)
    for slot, (size, category, name) in sorted(ENTRY_PICTURES.items()):
        icon = load_icon(size, category, name)
        thumbs.add(slot, 48, page_frame(icon))
        used.add(slot)

    generic = Strip('generic16.png', 16)
    for i, slot in enumerate(free):
        if slot not in used:
            generic.add(slot, 16, paint_icon(find_generic(GENERIC[i % len(GENERIC)])))
    strips.append(generic)

    lines = [strip.write(folder) for strip in strips]
    with open(os.path.join(folder, 'image-map.txt'), 'w', encoding='ascii', newline='\n') as out:
        out.write(''.join(line + '\n' for line in lines))
    with open(os.path.join(folder, 'README'), 'w', encoding='utf-8') as out:
        out.write(README)


README = """The interface skin: strip images cut into the 243 numbered slots by
image-map.txt (one line per strip: file name, then slot and height pairs
from the top down). Generated by tools/gen/make_skin.py; do not edit.

Sources:
- Icons: the Tango icons of Debian's package tango-icon-theme
  (/usr/share/icons/Tango), released into the public domain by the Tango
  Desktop Project (licence: public-domain, see
  /usr/share/doc/tango-icon-theme/copyright).
- Push buttons, scroll-bar pieces, page frames, the padlock and the list
  backgrounds: shapes drawn by the script itself (part of this project).
"""

def pixels(path):
    surface = cairo.ImageSurface.create_from_png(path)
    return surface.get_width(), surface.get_height(), bytes(surface.get_data())


def check(folder):
    with tempfile.TemporaryDirectory() as fresh:
        main(fresh)
        made = sorted(os.listdir(fresh))
        if made != sorted(os.listdir(folder)):
            sys.exit(f'make_skin --check: {folder} holds {sorted(os.listdir(folder))}, the script makes {made}')
        for name in made:
            a, b = os.path.join(fresh, name), os.path.join(folder, name)
            if name.endswith('.png'):
                same = pixels(a) == pixels(b)
            else:
                with open(a, 'rb') as x, open(b, 'rb') as y:
                    same = x.read() == y.read()
            if not same:
                sys.exit(f'make_skin --check: {b} differs from what the script makes')
    print(f'make_skin --check: {folder} is what the script makes ({len(made)} files)')


if __name__ == '__main__':
    if len(sys.argv) == 3 and sys.argv[1] == '--check':
        check(sys.argv[2])
    elif len(sys.argv) == 2:
        main(sys.argv[1])
    else:
        sys.exit('usage: make_skin.py [--check] FOLDER')
