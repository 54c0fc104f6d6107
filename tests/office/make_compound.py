#!/usr/bin/python3
"""Writes the compound files the office tests read, laid out on purpose.

A small writer of the structured-storage format: streams of given bytes under
the root or under storages, regular and mini sectors, the FAT with as many
FAT sectors as asked (more than 109 bring the DIFAT chain), the directory
first or last in the file, little- or big-endian fields, any sector shift.
Each layout the tests need is one call at the end, written into the folder
named by the only argument. The bytes of every stream follow from fixed seeds,
so that the tests can compute them again.

Usage: make_compound.py OUT-DIR
       make_compound.py --repack IN OUT NAME...   (IN's streams, those named left out)
"""

import os
import struct
import sys

FREESECT = 0xFFFFFFFF
ENDOFCHAIN = 0xFFFFFFFE
FATSECT = 0xFFFFFFFD
DIFSECT = 0xFFFFFFFC
NOSTREAM = 0xFFFFFFFF


def pattern(seed, size):
    """The bytes of a stream: a simple generator the C++ tests share."""
    out = bytearray(size)
    x = seed & 0xFFFFFFFF
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (x >> 16) & 0xFF
    return bytes(out)


class Entry:
    def __init__(self, name, kind, data=b"", parent=None):
        self.name = name
        self.kind = kind  # 1 storage, 2 stream, 5 root
        self.data = data
        self.parent = parent
        self.children = []
        self.index = 0
        self.start = ENDOFCHAIN
        self.left = self.right = self.child = NOSTREAM


def build(streams, shift=9, mini_shift=6, cutoff=4096, big_endian=False, major=3, minor=0x3E,
          fat_sectors=0, directory_last=False):
    """streams: list of (path, bytes); a path 'A/B' puts stream B in storage A."""
    ss = 1 << shift
    ms = 1 << mini_shift
    per = ss // 4
    e32 = ">I" if big_endian else "<I"
    e16 = ">H" if big_endian else "<H"

    root = Entry("Root Entry", 5)
    entries = [root]
    storages = {"": root}
    for path, data in streams:
        parts = path.split("/")
        parent = root
        for depth in range(1, len(parts)):
            key = "/".join(parts[:depth])
            if key not in storages:
                storage = Entry(parts[depth - 1], 1, parent=parent)
                parent.children.append(storage)
                entries.append(storage)
                storages[key] = storage
            parent = storages[key]
        stream = Entry(parts[-1], 2, data, parent)
        parent.children.append(stream)
        entries.append(stream)
    for i, entry in enumerate(entries):
        entry.index = i
    # Each storage's children hang as a chain of right siblings.
    for entry in entries:
        kids = entry.children
        if kids:
            entry.child = kids[0].index
            for a, b in zip(kids, kids[1:]):
                a.right = b.index

    # The mini stream: small streams in 64-byte mini sectors.
    mini_fat = []
    mini_stream = bytearray()
    for entry in entries:
        if entry.kind == 2 and len(entry.data) < cutoff:
            if not entry.data:
                entry.start = ENDOFCHAIN
                continue
            first = len(mini_stream) // ms
            count = (len(entry.data) + ms - 1) // ms
            entry.start = first
            mini_fat.extend(range(first + 1, first + count))
            mini_fat.append(ENDOFCHAIN)
            mini_stream += entry.data + bytes(count * ms - len(entry.data))
    root.data = bytes(mini_stream)

    # Regular data: big streams, then the mini stream.
    blobs = [e for e in entries if e.kind == 2 and len(e.data) >= cutoff]
    if mini_stream:
        blobs.append(root)
    data_sectors = sum((len(e.data) + ss - 1) // ss for e in blobs)
    dir_sectors = (len(entries) * 128 + ss - 1) // ss
    minifat_sectors = (len(mini_fat) * 4 + ss - 1) // ss
    fat = max(fat_sectors, 1)
    difat = 0
    while True:
        total = data_sectors + dir_sectors + minifat_sectors + fat + difat
        need_fat = max((total + per - 1) // per, fat_sectors)
        need_difat = 0 if need_fat <= 109 else (need_fat - 109 + per - 2) // (per - 1)
        if need_fat == fat and need_difat == difat:
            break
        fat, difat = need_fat, need_difat

    table = {}
    sectors = []  # bytes of each sector in file order
    def place(kind, count):
        first = len(sectors)
        for _ in range(count):
            sectors.append(None)
        return list(range(first, first + count))

    fat_numbers = place("fat", fat)
    difat_numbers = place("difat", difat)
    order = ["minifat", "data", "dir"] if directory_last else ["dir", "minifat", "data"]
    dir_numbers = minifat_numbers = []
    data_numbers = {}
    for what in order:
        if what == "dir":
            dir_numbers = place("dir", dir_sectors)
        elif what == "minifat":
            minifat_numbers = place("minifat", minifat_sectors)
        else:
            for e in blobs:
                data_numbers[e.index] = place("data", (len(e.data) + ss - 1) // ss)

    def chain(numbers):
        for a, b in zip(numbers, numbers[1:]):
            table[a] = b
        if numbers:
            table[numbers[-1]] = ENDOFCHAIN

    for n in fat_numbers:
        table[n] = FATSECT
    for n in difat_numbers:
        table[n] = DIFSECT
    chain(dir_numbers)
    chain(minifat_numbers)
    for e in blobs:
        chain(data_numbers[e.index])
        e.start = data_numbers[e.index][0]
    if not mini_stream:
        root.start = ENDOFCHAIN

    # FAT sectors.
    fat_values = [table.get(i, FREESECT) for i in range(fat * per)]
    for k, n in enumerate(fat_numbers):
        sectors[n] = b"".join(struct.pack(e32, v) for v in fat_values[k * per:(k + 1) * per])
    # DIFAT sectors: FAT sectors 109 on, per - 1 a sector, then the next link.
    rest = fat_numbers[109:]
    for k, n in enumerate(difat_numbers):
        part = rest[k * (per - 1):(k + 1) * (per - 1)]
        part = part + [FREESECT] * (per - 1 - len(part))
        link = difat_numbers[k + 1] if k + 1 < difat else ENDOFCHAIN
        sectors[n] = b"".join(struct.pack(e32, v) for v in part + [link])
    # Mini FAT.
    values = mini_fat + [FREESECT] * (minifat_sectors * per - len(mini_fat))
    for k, n in enumerate(minifat_numbers):
        sectors[n] = b"".join(struct.pack(e32, v) for v in values[k * per:(k + 1) * per])
    # Data.
    for e in blobs:
        padded = e.data + bytes(len(data_numbers[e.index]) * ss - len(e.data))
        for k, n in enumerate(data_numbers[e.index]):
            sectors[n] = padded[k * ss:(k + 1) * ss]
    # Directory.
    raw = bytearray()
    for e in entries:
        name = e.name.encode("utf-16-be" if big_endian else "utf-16-le")
        record = bytearray(128)
        record[0:len(name)] = name
        struct.pack_into(e16, record, 64, len(name) + 2)
        record[66] = e.kind
        record[67] = 1  # black
        struct.pack_into(e32, record, 68, e.left)
        struct.pack_into(e32, record, 72, e.right)
        struct.pack_into(e32, record, 76, e.child)
        struct.pack_into(e32, record, 116, e.start)
        struct.pack_into(e32, record, 120, len(e.data))
        raw += record
    for _ in range(dir_sectors * ss // 128 - len(entries)):
        record = bytearray(128)
        struct.pack_into(e32, record, 68, NOSTREAM)
        struct.pack_into(e32, record, 72, NOSTREAM)
        struct.pack_into(e32, record, 76, NOSTREAM)
        raw += record
    for k, n in enumerate(dir_numbers):
        sectors[n] = bytes(raw[k * ss:(k + 1) * ss])

    header = bytearray(512)
    header[0:8] = bytes.fromhex("D0CF11E0A1B11AE1")
    struct.pack_into(e16, header, 24, minor)
    struct.pack_into(e16, header, 26, major)
    struct.pack_into("<H", header, 28, 0xFEFF if big_endian else 0xFFFE)
    struct.pack_into(e16, header, 30, shift)
    struct.pack_into(e16, header, 32, mini_shift)
    struct.pack_into(e32, header, 40, dir_sectors if major == 4 else 0)
    struct.pack_into(e32, header, 44, fat)
    struct.pack_into(e32, header, 48, dir_numbers[0])
    struct.pack_into(e32, header, 56, cutoff)
    struct.pack_into(e32, header, 60, minifat_numbers[0] if minifat_numbers else ENDOFCHAIN)
    struct.pack_into(e32, header, 64, minifat_sectors)
    struct.pack_into(e32, header, 68, difat_numbers[0] if difat_numbers else ENDOFCHAIN)
    struct.pack_into(e32, header, 72, difat)
    for k in range(109):
        struct.pack_into(e32, header, 76 + 4 * k, fat_numbers[k] if k < fat else FREESECT)
    # Version 4 headers fill a whole 4096-byte sector.
    head = bytes(header) + bytes(ss - 512 if major == 4 else 0)
    return head + b"".join(sectors), {"fat": fat_numbers, "difat": difat_numbers, "dir": dir_numbers}


def standard_streams():
    """A small workbook-like set: a big stream, small ones, one in a storage."""
    return [
        ("Workbook", pattern(1, 9000)),
        ("\x05SummaryInformation", pattern(2, 300)),
        ("Small4095", pattern(3, 4095)),
        ("Exact4096", pattern(4, 4096)),
        ("Empty", b""),
        ("ObjectPool/_1/Ole", pattern(5, 20)),
        ("ObjectPool/_1/Contents", pattern(6, 5000)),
    ]


def repack(source, target, dropped):
    """Writes target with the streams of source (read by python3-olefile),
    leaving out the streams named (at any depth)."""
    import olefile
    ole = olefile.OleFileIO(source)
    streams = []
    for parts in ole.listdir(streams=True, storages=False):
        if parts[-1] not in dropped:
            streams.append(("/".join(parts), ole.openstream(parts).read()))
    ole.close()
    with open(target, "wb") as f:
        f.write(build(streams)[0])


def record(rtype, instance, body, version=0):
    """An OfficeArt record: its 8-byte header and body."""
    return struct.pack("<HHI", instance << 4 | version, rtype, len(body)) + body


def inline_picture():
    """A Word picture's bytes, 10 bytes into a "Data" stream: one shape
    container (a picture frame whose pib names BLIP 1), its FBSE and the PNG
    BLIP right after the FBSE."""
    fsp = record(0xF00A, 75, struct.pack("<II", 1025, 0xA00), 2)
    fopt = record(0xF00B, 1, struct.pack("<HI", 0x4000 | 260, 1), 3)
    shape = record(0xF004, 0, fsp + fopt, 0xF)
    data = pattern(9, 300)
    blip = record(0xF01E, 0x6E0, b"U" * 16 + b"\xff" + data)
    fbse = bytearray(36)
    fbse[0] = fbse[1] = 6
    struct.pack_into("<I", fbse, 20, len(blip))
    return b"leading.." + b"!" + shape + record(0xF007, 6, bytes(fbse), 2) + blip


def word_huge_papx():
    """A Word 97 document of one paragraph, "Hello" and its mark, whose
    paragraph properties are a huge list in the Data stream: it sets the
    justification and names itself again as a huge list."""
    wd = bytearray(2560)
    struct.pack_into("<HH", wd, 0, 0xA5EC, 0xC1)
    struct.pack_into("<ii", wd, 0x18, 1024, 1030)  # fcMin, fcMac: the text, 8-bit, without a piece table
    struct.pack_into("<i", wd, 0x4C, 6)  # ccpText
    struct.pack_into("<I", wd, 0x74, 1)  # cpnBteChp
    struct.pack_into("<I", wd, 0x80, 1)  # cpnBtePap
    struct.pack_into("<iI", wd, 0x9A + 8 * 12, 0, 12)  # character bin table
    struct.pack_into("<iI", wd, 0x9A + 8 * 13, 12, 12)  # paragraph bin table
    wd[1024:1030] = b"Hello\r"
    chp = 3 * 512  # one run without properties
    struct.pack_into("<II", wd, chp, 1024, 1030)
    wd[chp + 511] = 1
    pap = 4 * 512  # one paragraph: istd 0, then sprmPHugePapx naming Data offset 0
    struct.pack_into("<II", wd, pap, 1024, 1030)
    wd[pap + 8] = 100
    wd[pap + 200:pap + 210] = bytes([5, 0, 0, 0x46, 0x66, 0, 0, 0, 0, 0])
    wd[pap + 511] = 1
    table = struct.pack("<IIIIII", 1024, 1030, 3, 1024, 1030, 4)
    data = struct.pack("<H", 9) + bytes([0x03, 0x24, 0x01, 0x46, 0x66, 0, 0, 0, 0])
    return build([("WordDocument", bytes(wd)), ("0Table", table), ("Data", data)])[0]


def word_pages_past_text():
    """A Word 97 document of three paragraphs, "One", "Two" and "Three" with
    their marks, whose paragraph page gives its runs at twice the positions of
    the text (the bin table's own range is the text's): no run covers any of
    the text."""
    wd = bytearray(2560)
    text = b"One\rTwo\rThree\r"
    start, end = 1024, 1024 + len(text)
    struct.pack_into("<HH", wd, 0, 0xA5EC, 0xC1)
    struct.pack_into("<ii", wd, 0x18, start, end)  # fcMin, fcMac: the text, 8-bit, without a piece table
    struct.pack_into("<i", wd, 0x4C, len(text))  # ccpText
    struct.pack_into("<I", wd, 0x74, 1)  # cpnBteChp
    struct.pack_into("<I", wd, 0x80, 1)  # cpnBtePap
    struct.pack_into("<iI", wd, 0x9A + 8 * 12, 0, 12)  # character bin table
    struct.pack_into("<iI", wd, 0x9A + 8 * 13, 12, 12)  # paragraph bin table
    wd[start:end] = text
    chp = 3 * 512  # one run without properties
    struct.pack_into("<II", wd, chp, start, end)
    wd[chp + 511] = 1
    pap = 4 * 512  # a run per paragraph, every position doubled, none with properties
    struct.pack_into("<IIII", wd, pap, 2 * start, 2 * (start + 4), 2 * (start + 8), 2 * end)
    wd[pap + 511] = 3
    table = struct.pack("<IIIIII", start, end, 3, start, end, 4)
    return build([("WordDocument", bytes(wd)), ("0Table", table)])[0]


def main():
    if sys.argv[1] == "--repack":
        repack(sys.argv[2], sys.argv[3], set(sys.argv[4:]))
        return
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)

    def write(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)

    streams = standard_streams()
    write("layout-mini.cfb", build(streams)[0])
    write("layout-bigendian.cfb", build(streams, big_endian=True)[0])
    write("layout-directory-last.cfb", build(streams, directory_last=True)[0])
    write("layout-sector4096.cfb", build(streams, shift=12)[0])
    write("layout-version4.cfb", build(streams, shift=12, major=4)[0])
    difat, places = build(streams, fat_sectors=240)
    write("layout-difat.cfb", difat)

    # A DIFAT chain one sector short of the announced count.
    short = bytearray(difat)
    struct.pack_into("<I", short, 72, len(places["difat"]) + 1)
    write("hostile-difat-short.cfb", bytes(short))
    # A DIFAT chain that comes back to its first sector, announced as long.
    loop = bytearray(difat)
    first = places["difat"][0]
    struct.pack_into("<I", loop, 512 + first * 512 + 508, first)
    struct.pack_into("<I", loop, 72, 0x7FFFFFFF)
    write("hostile-difat-loop.cfb", bytes(loop))
    # A directory chain that comes back to its own sector: the FAT names it
    # as its own next sector.
    data, places = build(streams)
    looped = bytearray(data)
    d = places["dir"][0]
    fat0 = places["fat"][0]
    struct.pack_into("<I", looped, 512 + fat0 * 512 + 4 * d, d)
    write("hostile-directory-loop.cfb", bytes(looped))
    write("inline-picture.cfb", build([("Data", inline_picture())])[0])
    write("word-huge-papx.doc", word_huge_papx())
    write("word-pages-past-text.doc", word_pages_past_text())


if __name__ == "__main__":
    main()
