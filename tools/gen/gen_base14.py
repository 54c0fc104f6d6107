#!/usr/bin/python3
"""Writes the standard-font metrics file "psbase14.bfm".

Source data: the AFM metric files of Debian's fonts-urw-base35 (metric twins
of the 14 standard PostScript fonts) in AFM_DIR; glyph names become Unicode
code points through fontTools' Adobe glyph list (fontTools.agl).

    gen_base14.py AFM_DIR OUTPUT

File layout (all numbers unsigned 16-bit little-endian): total size, end of
the directory (130), 21 directory entries {size, packedSize, offset}, data.
"""

import struct
import sys
import zlib

from fontTools import agl

# Standard font -> the AFM of its metric twin. Helvetica-Oblique and
# Helvetica-BoldOblique share the upright fonts' tables; the four Courier
# fonts need none (every glyph is 600/1000 em wide).
TIMES_HELVETICA = [
    ("Times-Roman", "NimbusRoman-Regular"),
    ("Times-Italic", "NimbusRoman-Italic"),
    ("Times-Bold", "NimbusRoman-Bold"),
    ("Times-BoldItalic", "NimbusRoman-BoldItalic"),
    ("Helvetica", "NimbusSans-Regular"),
    ("Helvetica-Bold", "NimbusSans-Bold"),
]
SYMBOL = "StandardSymbolsPS"
DINGBATS = "D050000L"

# The Latin character set of the standard text fonts: ASCII, Latin-1 and
# Latin Extended-A, and these others.
LATIN_EXTRA = {
    0x0192, 0x0218, 0x0219, 0x021A, 0x021B, 0x02C6, 0x02C7, 0x02C9, 0x02D8, 0x02D9, 0x02DA, 0x02DB, 0x02DC,
    0x02DD, 0x2013, 0x2014, 0x2018, 0x2019, 0x201A, 0x201C, 0x201D, 0x201E, 0x2020, 0x2021, 0x2022, 0x2026,
    0x2030, 0x2039, 0x203A, 0x2044, 0x20AC, 0x2122, 0x2202, 0x2206, 0x2211, 0x2212, 0x221A, 0x2260, 0x2264,
    0x2265, 0x25CA, 0xFB01, 0xFB02,
}

# The kerned codes are stored as an ascending list whose last four entries
# are raised by 0x1D00 when read: the four curly quotes. Every other kerned
# code lies below U+0318.
RAISED_QUOTES = [0x2018, 0x2019, 0x201C, 0x201D]
RAISE = 0x1D00

KERN_START = -180
KERN_DELTAS = [1, 2, 3, 4, 5, 10, 20, 32]


def fail(message):
    sys.stderr.write("gen_base14: " + message + "\n")
    sys.exit(1)


def read_afm(path):
    """Returns ([(code, name, width)], [(left, right, amount)])."""
    glyphs, pairs = [], []
    with open(path, encoding="latin-1") as f:
        for line in f:
            if line.startswith("C "):
                fields = {}
                for part in line.split(";"):
                    part = part.strip()
                    if part:
                        key, _, value = part.partition(" ")
                        fields[key] = value.strip()
                glyphs.append((int(fields["C"]), fields["N"], int(round(float(fields["WX"])))))
            elif line.startswith("KPX "):
                _, left, right, amount = line.split()
                pairs.append((left, right, int(round(float(amount)))))
    return glyphs, pairs


def unicode_of(name):
    text = agl.toUnicode(name)
    return ord(text) if len(text) == 1 else None


def latin(code):
    return 0x20 <= code < 0x180 or code in LATIN_EXTRA


def by_unicode(glyphs, keep):
    """{code: width} of the glyphs whose names map to one kept code point."""
    widths = {}
    for _, name, width in glyphs:
        code = unicode_of(name)
        if code is not None and keep(code) and code not in widths:
            widths[code] = width
    return widths


# ---------------------------------------------------------------------------
# Encoders (the inverse of the engine's decoders)


def pair_coded(values, plus_one):
    """Pair-coded ascending list; each value follows the previous by a step
    of 0..255 (plain) or 1..256 (+1 form)."""
    out = bytearray()
    steps = []
    previous = 0
    for v in values:
        step = v - previous - (1 if plus_one else 0)
        if not 0 <= step <= 255:
            fail("step %d out of range in a pair-coded list" % step)
        steps.append(step)
        previous = v
    if len(steps) % 2:
        steps.append(0)  # the extra value of an odd count
    for k in range(0, len(steps), 2):
        low, high = steps[k], steps[k + 1]
        high_nibble = high if high < 15 else 15
        if low < 15:
            out.append(low | high_nibble << 4)
        else:
            out.append((low & 0xF0) | 0x0F)
            out.append((low & 0x0F) | high_nibble << 4)
        if high_nibble == 15:
            out.append(high)
    return bytes(out)


def with_fillers(values, largest_step):
    """Inserts values so that no step exceeds largest_step."""
    out, previous = [], 0
    for v in values:
        while v - previous > largest_step:
            previous += largest_step
            out.append(previous)
        out.append(v)
        previous = v
    return out


def nibble_delta(targets):
    """Kerning values from -180 in steps of KERN_DELTAS: returns (values,
    bytes). Each byte gives the current value c and c + delta[low], then c
    moves on by delta[high] > delta[low], so the values ascend; values not
    asked for fill the gaps."""
    targets = sorted(set(targets))
    current = KERN_START
    values, out = [], bytearray()

    def first_above(v):
        for t in targets:
            if t > v:
                return t
        return None

    while True:
        pending = first_above(values[-1] if values else current - 1)
        if pending is None:
            break
        best = None
        for lo, dl in enumerate(KERN_DELTAS):
            second = current + dl
            nxt = first_above(current)
            if nxt is not None and second > nxt:
                continue  # would step over a wanted value
            after = first_above(second)
            for hi, dh in enumerate(KERN_DELTAS):
                if dh <= dl or (after is not None and current + dh > after):
                    continue
                score = (1 if second == nxt else 0, dh)
                if best is None or score > best[0]:
                    best = (score, lo, hi, dl, dh)
        _, lo, hi, dl, dh = best
        values += [current, current + dl]
        out.append(lo | hi << 4)
        current += dh
    missing = set(targets) - set(values)
    if missing:
        fail("kerning values not encoded: %r" % sorted(missing))
    return values, bytes(out)


def range_table(codes):
    """{start, firstIndex} pairs over code - 32 for the sorted codes, closed
    by a last pair; returns (table bytes, codes in position order)."""
    codes = sorted(codes)
    pairs, position, k = [], 0, 0
    while k < len(codes):
        run = k
        while run + 1 < len(codes) and codes[run + 1] == codes[run] + 1:
            run += 1
        pairs.append((codes[k] - 32, position))
        position += run - k + 1
        k = run + 1
    pairs.append((codes[-1] - 32 + 1, position))
    return b"".join(struct.pack("<HH", s, f) for s, f in pairs), codes


def packed(data):
    return zlib.compress(bytes(data), 9)


# ---------------------------------------------------------------------------


def main():
    if len(sys.argv) != 3:
        fail("usage: gen_base14.py AFM_DIR OUTPUT")
    afm_dir, output = sys.argv[1], sys.argv[2]

    text_fonts = []  # (name, {code: width}, {(left, right): amount})
    for standard, twin in TIMES_HELVETICA:
        glyphs, kpx = read_afm("%s/%s.afm" % (afm_dir, twin))
        widths = by_unicode(glyphs, latin)
        pairs = {}
        for left, right, amount in kpx:
            a, b = unicode_of(left), unicode_of(right)
            if a in widths and b in widths and amount != 0:
                pairs[(a, b)] = max(amount, KERN_START)
        text_fonts.append((standard, widths, pairs))

    # Symbol is measured by Unicode code point (its faces map Unicode);
    # ZapfDingbats by its own font codes, to which the engine maps the
    # Unicode dingbats.
    symbol_glyphs, _ = read_afm("%s/%s.afm" % (afm_dir, SYMBOL))
    symbol = by_unicode(symbol_glyphs, lambda code: code >= 32)
    dingbat_glyphs, _ = read_afm("%s/%s.afm" % (afm_dir, DINGBATS))
    dingbats = {code: width for code, _, width in dingbat_glyphs if 32 <= code <= 255}

    # The Times and Helvetica fonts share one code range table: the codes
    # that all of them have.
    shared = set(text_fonts[0][1])
    for _, widths, _ in text_fonts[1:]:
        shared &= set(widths)
    latin_table, latin_codes = range_table(shared)
    symbol_table, symbol_codes = range_table(symbol)
    dingbat_table, dingbat_codes = range_table(dingbats)

    advances = set(symbol.values()) | set(dingbats.values())
    for _, widths, _ in text_fonts:
        advances |= {widths[c] for c in shared}
    advance_list = with_fillers(sorted(advances), 256)
    if len(advance_list) > 256:
        fail("%d advance values do not fit one byte of index" % len(advance_list))
    advance_index = {v: i for i, v in enumerate(advance_list)}

    # Kerned codes: both codes in the shared set and either below U+0318 or
    # one of the curly quotes (pairs with other codes are not kept); the
    # quotes go last.
    def kernable(code):
        return code in shared and (code < RAISED_QUOTES[0] - RAISE or code in RAISED_QUOTES)

    kerned = set()
    for _, _, pairs in text_fonts:
        for a, b in pairs:
            if kernable(a) and kernable(b):
                kerned |= {a, b}
    if not set(RAISED_QUOTES) <= kerned:
        fail("the curly quotes are not all kerned")
    low_codes = sorted(c for c in kerned if c not in RAISED_QUOTES)
    stored_codes = with_fillers(low_codes + [q - RAISE for q in RAISED_QUOTES], 255)
    kern_codes = stored_codes[:-4] + RAISED_QUOTES
    if len(kern_codes) > 256:
        fail("%d kerned codes do not fit the pair bitmap" % len(kern_codes))
    code_index = {c: i for i, c in enumerate(kern_codes)}

    bits = set()
    for _, _, pairs in text_fonts:
        for a, b in pairs:
            if a in code_index and b in code_index:
                bits.add(code_index[a] * 256 + code_index[b])
    bits = sorted(bits)
    if len(bits) > 4095:
        fail("%d kerning pairs overflow the rank index" % len(bits))
    words = [0] * (bits[-1] // 32 + 1)
    for bit in bits:
        words[bit // 32] |= 0x80000000 >> (bit & 31)
    bitmap = b"".join(struct.pack("<I", w) for w in words)

    kern_amounts = {0}
    for _, _, pairs in text_fonts:
        kern_amounts |= set(pairs.values())
    kern_values, kern_bytes = nibble_delta(kern_amounts)
    if len(kern_values) > 256:
        fail("%d kerning values do not fit one byte of index" % len(kern_values))
    kern_index = {}
    for i, v in enumerate(kern_values):
        kern_index.setdefault(v, i)

    entries = [None] * 21
    entries[0] = (len(advance_list), 0, pair_coded(advance_list, True))
    entries[1] = (len(kern_values), 0, kern_bytes)
    entries[2] = (len(bitmap), None, bitmap)
    entries[3] = (len(stored_codes), 0, pair_coded(stored_codes, False))
    entries[4] = (len(latin_table), 0, latin_table)
    entries[5] = (len(symbol_table), 0, symbol_table)
    entries[6] = (len(dingbat_table), 0, dingbat_table)

    for slot, (_, widths, pairs) in enumerate(text_fonts):
        width_bytes = bytes(advance_index[widths[c]] for c in latin_codes)
        # One kerning index per set bit, in bit order (a pair this font does
        # not kern gets the index of 0).
        kern_bytes_font = bytearray()
        for bit in bits:
            a, b = kern_codes[bit // 256], kern_codes[bit % 256]
            kern_bytes_font.append(kern_index[pairs.get((a, b), 0)])
        entries[7 + 2 * slot] = (len(width_bytes), None, width_bytes)
        entries[8 + 2 * slot] = (len(kern_bytes_font), None, bytes(kern_bytes_font))
    entries[19] = (len(symbol_codes), None, bytes(advance_index[symbol[c]] for c in symbol_codes))
    entries[20] = (len(dingbat_codes), None, bytes(advance_index[dingbats[c]] for c in dingbat_codes))

    directory_end = 4 + 6 * len(entries)
    data = bytearray()
    directory = bytearray()
    for size, packed_size, content in entries:
        if packed_size is None:  # zlib entries: inflated size, stream size
            content = packed(content)
            packed_size = len(content)
        directory += struct.pack("<HHH", size, packed_size, directory_end + len(data))
        data += content
    total = directory_end + len(data)
    if total > 0xFFFF:
        fail("the file would be %d bytes" % total)
    with open(output, "wb") as f:
        f.write(struct.pack("<HH", total, directory_end) + directory + data)


if __name__ == "__main__":
    main()
