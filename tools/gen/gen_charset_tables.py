#!/usr/bin/python3
"""Builds the character-set tables of runtime/charset from Python's codecs.

Source data: the codecs of the Python standard library (the interpreter that
runs this script, /usr/bin/python3 on Debian): cp874, cp1250-cp1258,
iso8859_2/5/6/7/8/9/11 and koi8_r for the single-byte sets, and cp932
(Shift_JIS with the Windows extensions), cp949 (Unified Hangul Code, a
superset of EUC-KR), cp950 (Big5) and gb18030 for the double-byte sets.
The Symbol and Wingdings font encodings are not codecs; they live in
runtime/charset_fonts.cpp.

Usage: gen_charset_tables.py OUTPUT.cpp
"""
import sys

SINGLE_BYTE = [  # charset id, codec
    (7, "cp874"), (8, "cp1250"), (9, "cp1251"), (10, "cp1252"), (11, "cp1253"),
    (12, "cp1254"), (13, "cp1255"), (14, "cp1256"), (15, "cp1257"), (16, "cp1258"),
    (17, "iso8859_2"), (18, "iso8859_5"), (19, "iso8859_6"), (20, "iso8859_7"),
    (21, "iso8859_8"), (22, "iso8859_9"), (23, "iso8859_11"), (24, "koi8_r"),
]

# Double-byte tables: name, codec, lead bytes, trail bytes.
DOUBLE_BYTE = [
    ("Jis", "cp932", range(0x81, 0x100), range(0x40, 0x100)),
    ("Kr", "cp949", range(0x81, 0x100), range(0x41, 0x100)),
    ("Big5", "cp950", range(0x81, 0x100), range(0x40, 0x100)),
    ("Gb", "gb18030", range(0x81, 0x100), range(0x40, 0x100)),
]

MIN_LINEAR = 6   # shorter runs cost more as a linear range than as values
MAX_HOLE = 2     # unmapped codes filled with U+FFFD inside one index range


def single_byte_row(codec):
    row = []
    for b in range(0x80, 0x100):
        try:
            s = bytes([b]).decode(codec)
            row.append(ord(s) if len(s) == 1 else 0xFFFD)
        except UnicodeDecodeError:
            row.append(0xFFFD)
    return row


def double_byte_map(codec, leads, trails):
    """code -> BMP code point for every pair the codec decodes to one character."""
    m = {}
    for lead in leads:
        for trail in trails:
            try:
                s = bytes([lead, trail]).decode(codec)
            except UnicodeDecodeError:
                continue
            if len(s) == 1 and ord(s) < 0x10000 and ord(s) >= 0x80:
                m[(lead << 8) | trail] = ord(s)
    return m


def compress(m):
    """Splits one lead byte's codes at a time into linear ranges (runs of
    consecutive code points) and index ranges (values); no range crosses a
    lead byte."""
    values, index_ranges, linear, lengths = [], [], [], []
    lead_linear, lead_index = [0] * 257, [0] * 257
    for lead in range(256):
        lead_linear[lead] = len(linear)
        lead_index[lead] = len(index_ranges)
        codes = sorted(c for c in m if c >> 8 == lead)
        i = 0
        open_range = False   # an index range is open and may be extended
        last = None          # last code stored in the open index range
        while i < len(codes):
            c = codes[i]
            run = 1
            while (i + run < len(codes) and run < 255 and codes[i + run] == c + run
                   and m[c + run] == m[c] + run):
                run += 1
            if run >= MIN_LINEAR:
                linear.append((c, m[c]))
                lengths.append(run)
                open_range = False
                i += run
                continue
            if open_range and c - last - 1 <= MAX_HOLE:
                values.extend([0xFFFD] * (c - last - 1))
            else:
                index_ranges.append((c, len(values)))
                open_range = True
            values.append(m[c])
            last = c
            i += 1
    lead_linear[256] = len(linear)
    lead_index[256] = len(index_ranges)
    return values, index_ranges, linear, lengths, lead_linear, lead_index


def check(m, values, index_ranges, linear, lengths, ends):
    """Every code of the map reads back through the tables: a linear range
    that holds it first, else an index range (of several that hold a code,
    the last one counts). The ranges are spread into two maps once: a scan
    of every range for each code took most of a build's first minute."""
    by_linear, by_index = {}, {}
    for (first, base), n in zip(linear, lengths):
        for k in range(n):
            by_linear[first + k] = base + k
    for k, (first, vi) in enumerate(index_ranges):
        for j in range(ends[k] - vi):
            by_index[first + j] = values[vi + j]
    for code, cp in m.items():
        found = by_linear.get(code, by_index.get(code))
        assert found == cp, (hex(code), hex(cp), found)


def gb18030_ranges():
    """{first four-byte index, base} for the BMP code points that GB 18030
    writes with four bytes; the code point is index + base."""
    entries = []
    last = None
    for cp in range(0x80, 0x10000):
        if 0xD800 <= cp < 0xE000:
            continue
        b = chr(cp).encode("gb18030")
        if len(b) != 4:
            continue
        idx = (((b[0] - 0x81) * 10 + (b[1] - 0x30)) * 126 + (b[2] - 0x81)) * 10 + (b[3] - 0x30)
        if last is not None and idx == last[0] + 1 and cp - idx == entries[-1][1]:
            last = (idx, cp)
            continue
        entries.append((idx, cp - idx))
        last = (idx, cp)
    return entries


def words(seq, per_line=12, fmt="0x{:04x}"):
    out = []
    for k in range(0, len(seq), per_line):
        out.append("    " + ", ".join(fmt.format(v) for v in seq[k:k + per_line]) + ",")
    return "\n".join(out)


def main():
    out = []
    out.append("// Generated by tools/gen/gen_charset_tables.py from Python's codecs; do not edit.")
    out.append('#include "runtime/charset_internal.h"')
    out.append("")
    out.append("// 0x80-0xFF of the single-byte sets, ids %d to %d." % (SINGLE_BYTE[0][0], SINGLE_BYTE[-1][0]))
    out.append("extern const char16_t Charset_singleByteTables[%d][128] = {" % len(SINGLE_BYTE))
    for cid, codec in SINGLE_BYTE:
        out.append("  { // %d %s" % (cid, codec))
        out.append(words(single_byte_row(codec)))
        out.append("  },")
    out.append("};")
    out.append("")
    sizes = []
    for name, codec, leads, trails in DOUBLE_BYTE:
        m = double_byte_map(codec, leads, trails)
        values, idx, linear, lengths, ll, li = compress(m)
        ends = [idx[k + 1][1] for k in range(len(idx) - 1)] + [len(values)]
        check(m, values, idx, linear, lengths, ends)
        p = "k_" + name.lower()
        out.append("// %s: %d pairs" % (codec, len(m)))
        out.append("static const std::uint16_t %sValues[] = {\n%s\n};" % (p, words(values)))
        out.append("static const CharsetIndexRange %sIndex[] = {\n%s\n};" % (
            p, "\n".join("    {0x%04x, %d}," % r for r in idx)))
        out.append("static const CharsetLinearRange %sLinear[] = {\n%s\n};" % (
            p, "\n".join("    {0x%04x, 0x%04x}," % r for r in linear)))
        out.append("static const std::uint8_t %sLinearLengths[] = {\n%s\n};" % (p, words(lengths, 16, "{}")))
        out.append("static const std::uint16_t %sLeadLinear[257] = {\n%s\n};" % (p, words(ll, 16, "{}")))
        out.append("static const std::uint16_t %sLeadIndex[257] = {\n%s\n};" % (p, words(li, 16, "{}")))
        out.append("extern const CharsetTable Charset_builtin%s = {" % name)
        out.append("    %sValues, %d, %sIndex, %d, %sLinear, %sLinearLengths, %d, %sLeadLinear, %sLeadIndex, 0," % (
            p, len(values), p, len(idx), p, p, len(linear), p, p))
        out.append("};")
        out.append("extern const unsigned Charset_builtin%sPairs = %d;" % (name, len(m)))
        out.append("")
        sizes.append((codec, len(m), len(values), len(idx), len(linear)))
    gb = gb18030_ranges()
    out.append("// GB 18030 four-byte ranges of the BMP: {first index, base}.")
    out.append("extern const CharsetGbRange Charset_builtinGbRanges[%d] = {\n%s\n};" % (
        len(gb), "\n".join("    {%d, 0x%04x}," % e for e in gb)))
    out.append("extern const unsigned Charset_builtinGbRangeCount = %d;" % len(gb))
    for s in sizes:
        out.append("// %s: %d pairs in %d values, %d index ranges, %d linear ranges" % s)
    text = "\n".join(out) + "\n"
    with open(sys.argv[1], "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
