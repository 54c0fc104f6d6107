"""Writes a placeable WMF file: the placeable header with its checksum, the
metafile header, the records given and the end record. Shared by the
fixture makers of this folder."""
import struct


def write(out, records, objects, width, height, units_per_inch=1440):
    """records: the encoded records; objects: the size of the object table;
    width, height: the picture's bounds in units_per_inch."""
    body = b"".join(records) + struct.pack("<IH", 3, 0)
    size_words = (18 + len(body)) // 2
    header = struct.pack("<HHHIHIH", 1, 9, 0x300, size_words, objects, max(len(r) // 2 for r in records), 0)
    placeable = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, 0, 0, width, height, units_per_inch, 0)
    checksum = 0
    for i in range(10):
        checksum ^= struct.unpack_from("<H", placeable, 2 * i)[0]
    with open(out, "wb") as f:
        f.write(placeable + struct.pack("<H", checksum) + header + body)
