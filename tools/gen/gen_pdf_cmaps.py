#!/usr/bin/python3
"""Writes the predefined CMaps and the CID-to-Unicode tables of PDF
composite fonts in the engine's compact binary form, one file each, into
OUTPUT_DIR (the "bincmaps/" folder beside the font map).

Source data: Debian's poppler-data package (cMap/ and cidToUnicode/ under
/usr/share/poppler), Adobe's CMap resources under the BSD 3-clause licence
(Copyright 1990-2018 Adobe Systems Incorporated).

Only what composite fonts name is compiled: the horizontal and vertical
CMaps ("H", "V" and the names ending in "-H" or "-V", but for the UTF-8 and
UTF-32 ones, which PDF does not name) of the four character collections
Adobe-CNS1, Adobe-GB1, Adobe-Japan1 and Adobe-Korea1, the CMaps they use,
and the four CID-to-Unicode tables ("adobe-cns1-ucs2.dat" ...). The
writing direction is not stored: the PDF reader takes a name ending in
"-V" as vertical.

    gen_pdf_cmaps.py POPPLER_DATA_DIR OUTPUT_DIR

Code-to-CID file ("BINCMAP3", numbers big-endian): magic, ordering name and
usecmap name (NUL-terminated), then a zlib stream of blocks: count (2
bytes, 0 ends), flags (bits 0-2 the code length L, bit 7 a range block),
records {CID 2, code L} or {first CID 2, low L, high L}; for L of 1 or 2
they are delta-coded against the running next code P and next CID Q.
CID-to-Unicode file ("BINCMAP2"): magic, N (2 bytes), a zlib stream of N
16-bit deltas (entry i = delta i + entry i-1 + 1).
"""

import os
import re
import struct
import sys
import zlib

COLLECTIONS = ["Adobe-CNS1", "Adobe-GB1", "Adobe-Japan1", "Adobe-Korea1"]
TOKEN = re.compile(rb"<[0-9A-Fa-f\s]*>|\([^)]*\)|/[^\s/<>\[\]()]+|[^\s/<>\[\]()]+")


def parse(path):
    data = open(path, "rb").read()
    tokens = TOKEN.findall(data)
    ordering, use, records = b"", b"", []
    i = 0
    while i < len(tokens):
        t = tokens[i]
        if t == b"/Ordering" and i + 1 < len(tokens) and tokens[i + 1].startswith(b"("):
            ordering = tokens[i + 1][1:-1]
        elif t == b"usecmap" and i > 0 and tokens[i - 1].startswith(b"/"):
            use = tokens[i - 1][1:]
        elif t in (b"begincidrange", b"begincidchar"):
            step = 3 if t == b"begincidrange" else 2
            i += 1
            while tokens[i] not in (b"endcidrange", b"endcidchar"):
                lo = bytes.fromhex(tokens[i][1:-1].decode())
                hi = bytes.fromhex(tokens[i + 1][1:-1].decode()) if step == 3 else lo
                cid = int(tokens[i + step - 1])
                records.append((lo, hi, cid))
                i += step
        i += 1
    return ordering, use, records


def blocks(records):
    out = bytearray()
    P = Q = 0
    groups = []
    for lo, hi, cid in records:
        L = len(lo)
        key = (L, lo != hi)
        if groups and groups[-1][0] == key and len(groups[-1][1]) < 65535:
            groups[-1][1].append((lo, hi, cid))
        else:
            groups.append((key, [(lo, hi, cid)]))
    for (L, rng), items in groups:
        out += struct.pack(">HB", len(items), L | (0x80 if rng else 0))
        mask = (1 << (8 * L)) - 1
        for lo, hi, cid in items:
            low, high = int.from_bytes(lo, "big"), int.from_bytes(hi, "big")
            if L <= 2:
                out += struct.pack(">H", (cid - Q) & 0xFFFF)
                out += ((low - P) & mask).to_bytes(L, "big")
                if rng:
                    out += ((high - low - 1) & mask).to_bytes(L, "big")
                    Q, P = cid + (high - low), high + 1
                else:
                    Q, P = cid + 1, low + 1
            else:
                out += struct.pack(">H", cid & 0xFFFF) + lo + (hi if rng else b"")
    out += b"\0\0"
    return bytes(out)


def write_cmap(path, out_dir):
    ordering, use, records = parse(path)
    name = os.path.basename(path).lower() + ".dat"
    body = b"BINCMAP3" + ordering[:31] + b"\0" + use[:64] + b"\0" + zlib.compress(blocks(records), 9)
    open(os.path.join(out_dir, name), "wb").write(body)
    return use.decode()


def write_table(path, name, out_dir):
    values = [int(line.split()[0], 16) & 0xFFFF for line in open(path) if line.strip()]
    values = values[:65535]
    deltas = bytearray()
    previous = 0
    for i, v in enumerate(values):
        d = v if i == 0 else (v - previous - 1) & 0xFFFF
        deltas += struct.pack(">H", d)
        previous = v
    body = b"BINCMAP2" + struct.pack(">H", len(values)) + zlib.compress(bytes(deltas), 9)
    open(os.path.join(out_dir, name), "wb").write(body)


def main():
    source, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    for collection in COLLECTIONS:
        folder = os.path.join(source, "cMap", collection)
        wanted = [n for n in sorted(os.listdir(folder))
                  if n in ("H", "V") or n.endswith(("-H", "-V"))
                  if "UTF8" not in n and "UTF32" not in n]
        done = set()
        while wanted:
            n = wanted.pop()
            if n in done or not os.path.exists(os.path.join(folder, n)):
                continue
            done.add(n)
            use = write_cmap(os.path.join(folder, n), out_dir)
            if use:
                wanted.append(use)
        short = collection.split("-")[1][:-1].lower()
        write_table(os.path.join(source, "cidToUnicode", collection), "adobe-%s1-ucs2.dat" % short, out_dir)


main()
