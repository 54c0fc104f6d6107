#!/usr/bin/python3
# Writes what the font tests compare against: values fontTools reads from the
# installed Debian fonts (cmap lookups, advances, glyph points, kerning pairs,
# collection faces) into expected.txt, and small hostile fonts made from a
# fontTools-built base font with single tables replaced by crafted bytes.
# Usage: make_font_data.py OUTDIR
import io
import os
import struct
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTCollection, TTFont

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)

FONTS = [
    # path, glyph sampling step, cmap sampling step
    ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 7, 5),
    ("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", 1, 1),
    ("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", 97, 29),
    ("/usr/share/fonts/truetype/tlwg/Garuda.ttf", 1, 1),
]
COLLECTION = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"


def font_units(v, upem):
    q = abs(v) * 16384 // upem
    return -q if v < 0 else q


def choice_code(platform, encoding):
    if platform == 0:
        return 62
    if platform == 1 and encoding == 0:
        return 60
    if platform == 3 and encoding == 0:
        return 61
    if platform == 3 and encoding == 1:
        return 63
    if platform == 30003 and encoding <= 4:
        return 68 - encoding
    return 59


def chosen_cmap(font, preference):
    best, table = 59, None
    for t in font["cmap"].tables:
        code = choice_code(t.platformID, t.platEncID)
        rank = 69 if code == preference else code
        if code != 59 and rank > best:
            best, table = rank, t
    return table


def names_of(font):
    out = []
    for rec in font["name"].names:
        if rec.platformID == 3 and rec.platEncID in (0, 1) and rec.langID == 0x409 and rec.nameID in (1, 4, 6):
            s = rec.toUnicode()[:255].lstrip(" \t\n\r\v\f").replace(":", ";")
            if len(":".join(out + [s])) < 256:
                out.append(s)
    return ":".join(out)


def describe_font(path, glyph_step, cmap_step, lines):
    font = TTFont(path)
    upem = font["head"].unitsPerEm
    order = font.getGlyphOrder()
    lines.append("font %s %d %d" % (path, upem, font["maxp"].numGlyphs))
    table = chosen_cmap(font, 62)
    codes = sorted(c for c in table.cmap if c <= 0xFFFF)
    for c in codes[::cmap_step]:
        lines.append("cmap %d %d" % (c, font.getGlyphID(table.cmap[c])))
    for c in (0x0001, 0xFFFE, 0xE7FF):
        if c not in table.cmap:
            lines.append("cmap %d 0" % c)
    hmtx = font["hmtx"]
    glyf = font["glyf"]
    correct = (font["head"].flags & 2) == 0
    for gid in list(range(0, len(order), glyph_step)) + [len(order) - 1]:
        name = order[gid]
        advance, lsb = hmtx[name]
        lines.append("adv %d %d %d" % (gid, font_units(advance, upem), font_units(lsb, upem)))
        lines.append("loca %d %d" % (gid, font["loca"][gid]))
        g = glyf[name]
        if g.numberOfContours == 0:
            lines.append("pts %d 0 0" % gid)
            continue
        coords, ends, flags = g.getCoordinates(glyf)
        tolerance = 0
        if g.isComposite():
            for comp in g.components:
                if hasattr(comp, "transform"):
                    tolerance = 1
        shift = 0
        if correct and len(coords) > 0:
            shift = lsb - g.xMin
        points = []
        end_set = set(ends)
        for i, (x, y) in enumerate(coords):
            points.append("%d %d %d %d" % (round(x) + shift, round(y), flags[i] & 1, 1 if i in end_set else 0))
        lines.append("pts %d %d %d %s" % (gid, tolerance, len(points), " ".join(points)))
    if "kern" in font:
        for sub in font["kern"].kernTables:
            if sub.version == 0 and getattr(sub, "coverage", 0) == 1 and sub.format == 0:
                pairs = sorted(sub.kernTable.items())
                for (left, right), value in pairs[:: max(1, len(pairs) // 400)]:
                    lines.append("kern %d %d %d" % (font.getGlyphID(left), font.getGlyphID(right),
                                                    font_units(value, upem)))
                break


def describe_collection(path, lines):
    coll = TTCollection(path)
    lines.append("collection %s %d" % (path, len(coll.fonts)))
    for i, font in enumerate(coll.fonts):
        lines.append("face %d %d %s" % (i, font["maxp"].numGlyphs, names_of(font)))
        table = chosen_cmap(font, 58)
        for c in (0x41, 0x4E2D, 0x6587, 0x3042):
            lines.append("facecmap %d %d %d" % (i, c, font.getGlyphID(table.cmap[c]) if c in table.cmap else 0))


# ---------------------------------------------------------------------------
# Hostile fonts

def base_font():
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder([".notdef", "A", "B", "C", "D"])
    fb.setupCharacterMap({0x41: "A", 0x42: "B", 0x43: "C", 0x44: "D"})
    glyphs = {}
    for name, box in ((".notdef", (50, 0, 450, 700)), ("A", (100, 0, 500, 700)), ("B", (0, 0, 300, 300))):
        pen = TTGlyphPen(None)
        x0, y0, x1, y1 = box
        pen.moveTo((x0, y0))
        pen.lineTo((x0, y1))
        pen.lineTo((x1, y1))
        pen.lineTo((x1, y0))
        pen.closePath()
        glyphs[name] = pen.glyph()
    pen = TTGlyphPen(glyphs)
    pen.addComponent("A", (1, 0, 0, 1, 0, 0))
    pen.addComponent("B", (1, 0, 0, 1, 600, 0))
    glyphs["C"] = pen.glyph()
    glyphs["D"] = TTGlyphPen(None).glyph()
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({n: (1000, 0) for n in [".notdef", "A", "B", "C", "D"]})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Hostile", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    buf = io.BytesIO()
    fb.save(buf)
    font = TTFont(io.BytesIO(buf.getvalue()))
    return {tag: font.reader[tag] for tag in font.reader.keys()}


def sfnt(tables, start=0):
    # start: where the font begins in its file (table offsets count from the
    # file's start, as in collections).
    tags = sorted(tables)
    n = len(tags)
    out = struct.pack(">IHHHH", 0x00010000, n, 16, 4, n * 16 - 16)
    offset = start + 12 + 16 * n
    body = b""
    for tag in tags:
        data = tables[tag]
        out += struct.pack(">4sIII", tag.encode("latin-1"), 0, offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    return out + body


def glyf_loca(glyphs, long_offsets=True):
    glyf = b""
    offsets = []
    for g in glyphs:
        offsets.append(len(glyf))
        glyf += g + b"\0" * (-len(g) % 4)
    offsets.append(len(glyf))
    loca = b"".join(struct.pack(">I" if long_offsets else ">H", o if long_offsets else o // 2) for o in offsets)
    return glyf, loca


def square(x0=0, y0=0, x1=100, y1=100):
    head = struct.pack(">hhhhh", 1, x0, y0, x1, y1)
    ends = struct.pack(">HH", 3, 0)  # endPts[0] = 3, no instructions
    flags = bytes([1, 1, 1, 1])  # on curve, 16-bit coordinates
    xs = struct.pack(">hhhh", x0, 0, x1 - x0, 0)
    ys = struct.pack(">hhhh", y0, y1 - y0, 0, y0 - y1)
    return head + ends + flags + xs + ys


def composite(components):
    # components: (glyph, dx, dy, by_points)
    data = struct.pack(">hhhhh", -1, 0, 0, 100, 100)
    for i, (glyph, a1, a2, by_points) in enumerate(components):
        flags = 0x0001  # 16-bit arguments
        if not by_points:
            flags |= 0x0002
        if i + 1 < len(components):
            flags |= 0x0020
        data += struct.pack(">HHhh", flags, glyph, a1, a2)
    return data


def with_glyphs(base, glyphs):
    t = dict(base)
    glyf, loca = glyf_loca(glyphs)
    head = bytearray(t["head"])
    struct.pack_into(">h", head, 50, 1)
    t["head"] = bytes(head)
    t["glyf"], t["loca"] = glyf, loca
    maxp = bytearray(t["maxp"])
    struct.pack_into(">H", maxp, 4, len(glyphs))
    t["maxp"] = bytes(maxp)
    hhea = bytearray(t["hhea"])
    struct.pack_into(">H", hhea, 34, len(glyphs))
    t["hhea"] = bytes(hhea)
    t["hmtx"] = b"".join(struct.pack(">Hh", 500, 0) for _ in glyphs)
    return t


def cmap_with(subtable, platform=3, encoding=1, offset=None):
    head = struct.pack(">HHHHI", 0, 1, platform, encoding, 12 if offset is None else offset)
    return head + subtable


def write(name, tables):
    with open(os.path.join(OUT, name + ".ttf"), "wb") as f:
        f.write(sfnt(tables))


def hostile():
    base = base_font()
    sq = square()
    # Composite cycles and nesting.
    write("cycle-self", with_glyphs(base, [sq, sq, sq, composite([(3, 0, 0, False)]), sq]))
    write("cycle-two", with_glyphs(base, [sq, sq, sq, composite([(4, 0, 0, False)]), composite([(3, 0, 0, False)])]))
    chain = [sq]
    for i in range(1, 25):
        chain.append(composite([(i + 1, 10, 0, False)]) if i < 24 else sq)
    write("chain-deep", with_glyphs(base, chain))
    shallow = [sq] + [composite([(i + 1, 10, 0, False)]) for i in range(1, 8)] + [sq]
    write("chain-shallow", with_glyphs(base, shallow))
    # Point matching: the second component's point 0 meets point 2 of the first.
    write("point-match", with_glyphs(base, [sq, square(0, 0, 300, 200), sq,
                                            composite([(1, 0, 0, False), (1, 2, 0, True)]), sq]))
    write("point-match-empty", with_glyphs(base, [sq, sq, sq, composite([(1, 2, 0, True)]), sq]))
    write("point-match-range", with_glyphs(base, [sq, sq, sq, composite([(1, 0, 0, False), (1, 40, 0, True)]), sq]))
    # A composite of 2 x 2 x ... components, each sharing one glyph.
    fan = [sq]
    for i in range(1, 20):
        fan.append(composite([(i + 1, 1, 0, False), (i + 1, 0, 1, False)]) if i < 19 else sq)
    fan_tables = with_glyphs(base, fan[:16] + [sq])
    write("fan-out", fan_tables)
    # Flags whose repeat count overruns the points.
    bad = struct.pack(">hhhhh", 1, 0, 0, 100, 100) + struct.pack(">HH", 3, 0) + bytes([1 | 8, 200]) + b"\0" * 16
    write("flag-overrun", with_glyphs(base, [sq, bad, sq, sq, sq]))
    ends = struct.pack(">hhhhh", 2, 0, 0, 100, 100) + struct.pack(">HHH", 5, 3, 0) + b"\1" * 6 + b"\0" * 24
    write("ends-unordered", with_glyphs(base, [sq, ends, sq, sq, sq]))
    # Glyph locations outside glyf, and going backwards.
    t = with_glyphs(base, [sq, sq, sq, sq, sq])
    loca = list(struct.unpack(">6I", t["loca"]))
    loca[1], loca[2] = len(t["glyf"]) + 4000, len(t["glyf"]) + 4040
    t["loca"] = struct.pack(">6I", *loca)
    write("loca-beyond", t)
    t = with_glyphs(base, [sq, sq, sq, sq, sq])
    loca = list(struct.unpack(">6I", t["loca"]))
    loca[2] = 0
    t["loca"] = struct.pack(">6I", *loca)
    write("loca-backwards", t)
    t = with_glyphs(base, [sq, sq, sq, sq, sq])
    t["loca"] = t["loca"][:8]
    write("loca-short", t)
    # A loca table whose directory entry points beyond the file.
    t = with_glyphs(base, [sq, sq, sq, sq, sq])
    data = bytearray(sfnt(t))
    entry = 12 + 16 * sorted(t).index("loca")
    struct.pack_into(">I", data, entry + 8, 0x7FFFFFF0)
    with open(os.path.join(OUT, "loca-unreadable.ttf"), "wb") as f:
        f.write(bytes(data))
    # A glyph table beyond 2^24 bytes with odd glyph offsets: locations need
    # all 32 bits.
    t = with_glyphs(base, [sq, sq, sq, sq, sq])
    pad = struct.pack(">hhhhh", 0, 0, 0, 0, 0) + b"\0" * (0x1000001 - 10)
    glyf = sq + pad + sq + sq
    offsets = [0, len(sq), len(sq) + len(pad), len(sq) * 2 + len(pad), len(glyf), len(glyf)]
    t["glyf"], t["loca"] = glyf, struct.pack(">6I", *offsets)
    write("glyf-large", t)
    # Character map subtables.
    keys = [0] * 256
    keys[0x81] = 8  # high byte 0x81 uses subheader 1
    sub0 = struct.pack(">HHhH", 0, 256, 0, 60000)  # single-byte codes far outside the array
    sub1 = struct.pack(">HHhH", 0x40, 4, 0, 2 + 4000)
    body = struct.pack(">256H", *keys) + sub0 + sub1 + struct.pack(">4H", 1, 2, 3, 4)
    fmt2 = struct.pack(">HHH", 2, 6 + len(body), 0) + body
    write("cmap-format2", dict(base, cmap=cmap_with(fmt2)))
    seg = 2
    fmt4_body = struct.pack(">HHHH", seg * 2, 2, 0, 0) + struct.pack(">2H", 0x45, 0xFFFF) + b"\0\0" + \
        struct.pack(">2H", 0x41, 0xFFFF) + struct.pack(">2h", 0, 1) + struct.pack(">2H", 5000, 0) + struct.pack(">2H", 1, 2)
    fmt4 = struct.pack(">HHH", 4, 6 + len(fmt4_body), 0) + fmt4_body
    write("cmap-format4-range", dict(base, cmap=cmap_with(fmt4)))
    fmt4_long = struct.pack(">HHH", 4, 60000, 0) + fmt4_body
    write("cmap-length-beyond", dict(base, cmap=cmap_with(fmt4_long)))
    write("cmap-offset-beyond", dict(base, cmap=cmap_with(fmt4, offset=0x7FFFFFF0)))
    fmt12 = struct.pack(">HHIII", 12, 0, 28, 0, 1) + struct.pack(">III", 0x41, 0x44, 1)
    write("cmap-format12", dict(base, cmap=cmap_with(fmt12)))
    fmt6 = struct.pack(">HHHHH", 6, 10 + 2 * 3, 0, 0x41, 60) + struct.pack(">3H", 1, 2, 3)
    write("cmap-format6-short", dict(base, cmap=cmap_with(fmt6)))
    write("cmap-none", dict(base, cmap=cmap_with(fmt4, platform=3, encoding=10)))
    # Kerning whose pair count disagrees with its length.
    kern = struct.pack(">HH", 0, 1) + struct.pack(">HHH", 0, 6 + 8 + 6 * 3, 1) + struct.pack(">HHHH", 5, 0, 0, 0) + \
        struct.pack(">HHh", 1, 2, -50) * 3
    write("kern-count", dict(base, kern=kern))
    good_kern = struct.pack(">HH", 0, 1) + struct.pack(">HHH", 0, 6 + 8 + 6 * 2, 1) + struct.pack(">HHHH", 2, 0, 0, 0) + \
        struct.pack(">HHh", 2, 1, 30) + struct.pack(">HHh", 1, 2, -50)
    write("kern-unsorted", dict(base, kern=good_kern))
    # Header faults.
    head = bytearray(base["head"])
    struct.pack_into(">H", head, 18, 0)
    write("upem-zero", dict(base, head=bytes(head)))
    data = bytearray(sfnt(base))
    struct.pack_into(">H", data, 4, 4000)
    with open(os.path.join(OUT, "numtables-huge.ttf"), "wb") as f:
        f.write(data)
    data = bytearray(sfnt(base))
    struct.pack_into(">I", data, 0, 0x4F54544F)  # "OTTO"
    with open(os.path.join(OUT, "signature.ttf"), "wb") as f:
        f.write(data)
    missing = dict(base)
    del missing["hhea"]
    write("missing-hhea", missing)
    with open(os.path.join(OUT, "faces-huge.ttc"), "wb") as f:
        f.write(b"ttcf" + struct.pack(">III", 0x00010000, 0xFFFFFFFF, 12))
    with open(os.path.join(OUT, "faces-bad.ttc"), "wb") as f:
        f.write(b"ttcf" + struct.pack(">IIII", 0x00010000, 2, 20, 0x7FFFFF00) + sfnt(base, 20))
    write("base", base)


lines = []
for path, glyph_step, cmap_step in FONTS:
    describe_font(path, glyph_step, cmap_step, lines)
describe_collection(COLLECTION, lines)
with open(os.path.join(OUT, "expected.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
hostile()
