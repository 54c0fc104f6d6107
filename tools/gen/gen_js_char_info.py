#!/usr/bin/python3
"""Builds the script engine's character table (Unicode 2.1 content).

Source data: Debian's unicode-data (/usr/share/unicode/UnicodeData.txt and
DerivedAge.txt). Only code points of the Basic Multilingual Plane assigned by
Unicode 2.1 are kept; categories that changed after 2.1 are put back through
the reviewed list CATEGORY_AS_OF_2_1 below. Case mappings are kept when both
ends were assigned by 2.1 and the difference fits the signed 10-bit field.

Layout: 1024 block numbers (unit >> 6), blocks of 64 entry numbers, and the
32-bit entries: bits 0-4 the category, bits 16-18 the kind (4: white space),
bit 20 an upper-case mapping (unit - delta), bit 21 a lower-case mapping
(unit + delta), bits 22-31 the signed delta.

Usage: gen_js_char_info.py OUTPUT.inc [UNICODE-DIRECTORY]
"""
import os
import sys

CATEGORIES = {
    'Cn': 0, 'Lu': 1, 'Ll': 2, 'Lt': 3, 'Lm': 4, 'Lo': 5, 'Mn': 6, 'Me': 7, 'Mc': 8, 'Nd': 9,
    'Nl': 10, 'No': 11, 'Zs': 12, 'Zl': 13, 'Zp': 14, 'Cc': 15, 'Cf': 16, 'Co': 18, 'Cs': 19,
    'Pd': 20, 'Ps': 21, 'Pe': 22, 'Pc': 23, 'Po': 24, 'Sm': 25, 'Sc': 26, 'Sk': 27, 'So': 28,
    # Categories added after 2.1 for points already assigned then.
    'Pi': 24, 'Pf': 24,
}

# Points assigned by 2.1 whose category changed later, with the 2.1 one.
CATEGORY_AS_OF_2_1 = {
    0x00AD: 'Pd',  # soft hyphen: a dash until 3.2 made it a format control
    0x200B: 'Zs',  # zero width space: a space separator until 4.0.1
    0x00AA: 'Ll',  # ordinal indicators: lower-case letters until 6.1
    0x00BA: 'Ll',
    0x30FB: 'Pc',  # katakana middle dots: connectors until 4.1
    0xFF65: 'Pc',
}

# Quotation marks that 2.1 filed as Ps/Pe before Pi/Pf existed.
INITIAL_FINAL_AS_OF_2_1 = {
    0x00AB: 'Ps', 0x00BB: 'Pe', 0x2018: 'Ps', 0x2019: 'Pe', 0x201B: 'Ps',
    0x201C: 'Ps', 0x201D: 'Pe', 0x201F: 'Ps', 0x2039: 'Ps', 0x203A: 'Pe',
}

WHITE_SPACE = set(range(0x09, 0x0E)) | {0x20, 0xA0} | set(range(0x2000, 0x200C)) | {0x2028, 0x2029, 0x3000}


def parse_version(text):
    major, minor = text.split('.')[:2]
    return int(major), int(minor)


def read_ages(directory):
    assigned = set()
    with open(os.path.join(directory, 'DerivedAge.txt'), encoding='utf-8') as source:
        for line in source:
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            points, age = (part.strip() for part in line.split(';'))
            if parse_version(age) > (2, 1):
                continue
            first, _, last = points.partition('..')
            lo = int(first, 16)
            hi = int(last, 16) if last else lo
            for cp in range(lo, min(hi, 0xFFFF) + 1):
                assigned.add(cp)
    return assigned


def read_data(directory):
    records = {}
    range_start = None
    with open(os.path.join(directory, 'UnicodeData.txt'), encoding='utf-8') as source:
        for line in source:
            fields = line.rstrip('\n').split(';')
            cp = int(fields[0], 16)
            if cp > 0xFFFF:
                break
            record = (fields[2], fields[12], fields[13])
            if fields[1].endswith(', First>'):
                range_start = cp
                continue
            if fields[1].endswith(', Last>'):
                for point in range(range_start, cp + 1):
                    records[point] = (fields[2], '', '')
                continue
            records[cp] = record
    return records


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    directory = sys.argv[2] if len(sys.argv) == 3 else '/usr/share/unicode'
    assigned = read_ages(directory)
    records = read_data(directory)
    words = []
    for cp in range(0x10000):
        word = 0
        if cp in assigned and cp in records:
            category, upper, lower = records[cp]
            category = CATEGORY_AS_OF_2_1.get(cp, INITIAL_FINAL_AS_OF_2_1.get(cp, category))
            word = CATEGORIES[category]
            delta = None
            flags = 0
            if upper and int(upper, 16) in assigned and int(upper, 16) <= 0xFFFF:
                d = cp - int(upper, 16)
                if -512 <= d < 512:
                    delta, flags = d, flags | (1 << 20)
            if lower and int(lower, 16) in assigned and int(lower, 16) <= 0xFFFF:
                d = int(lower, 16) - cp
                if -512 <= d < 512 and (delta is None or delta == d):
                    delta, flags = d, flags | (1 << 21)
            if delta is not None:
                word |= flags | ((delta & 0x3FF) << 22)
        if cp in WHITE_SPACE:
            word |= 4 << 16
        words.append(word)
    entries = []
    entry_of = {}
    blocks = []
    block_of = {}
    index = []
    for b in range(1024):
        block = []
        for w in words[b * 64:(b + 1) * 64]:
            if w not in entry_of:
                entry_of[w] = len(entries)
                entries.append(w)
            block.append(entry_of[w])
        key = tuple(block)
        if key not in block_of:
            block_of[key] = len(blocks)
            blocks.append(key)
        index.append(block_of[key])
    if len(blocks) > 256 or len(entries) > 256:
        sys.exit('gen_js_char_info: the table no longer fits byte indexes')
    with open(sys.argv[1], 'w', encoding='utf-8') as out:
        out.write('// Generated by tools/gen/gen_js_char_info.py from Debian\'s unicode-data\n')
        out.write('// (Unicode 2.1 content); do not edit. %d blocks, %d entries.\n' % (len(blocks), len(entries)))
        out.write('constexpr unsigned JsCharInfo_blockCount = %d;\n' % len(blocks))
        out.write('constexpr unsigned JsCharInfo_entryCount = %d;\n' % len(entries))
        out.write('constexpr unsigned char JsCharInfo_blockIndex[1024] = {\n')
        for i in range(0, 1024, 16):
            out.write('    ' + ' '.join('%d,' % v for v in index[i:i + 16]) + '\n')
        out.write('};\n')
        out.write('constexpr unsigned char JsCharInfo_blocks[%d] = {\n' % (len(blocks) * 64))
        for block in blocks:
            for i in range(0, 64, 16):
                out.write('    ' + ' '.join('%d,' % v for v in block[i:i + 16]) + '\n')
        out.write('};\n')
        out.write('constexpr std::uint32_t JsCharInfo_entries[%d] = {\n' % len(entries))
        for i in range(0, len(entries), 6):
            out.write('    ' + ' '.join('0x%08X,' % v for v in entries[i:i + 6]) + '\n')
        out.write('};\n')
    print('gen_js_char_info: %d blocks, %d entries' % (len(blocks), len(entries)))


if __name__ == '__main__':
    main()
