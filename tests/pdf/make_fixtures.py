#!/usr/bin/env python3
"""Writes the small PDF files of testdata/pdf/ that the PDF tests read.

Run from the repository:  /usr/bin/python3 tests/pdf/make_fixtures.py
(it rewrites testdata/pdf/*.pdf except the gs-*.pdf files, which come from
ghostscript:  ps2pdf -dCompressPages=true tests/pdf/shapes.ps testdata/pdf/gs-shapes.pdf
and the same with -sOwnerPassword=owner -dEncryptionR=3 -dKeyLength=128
(gs-rc4-128.pdf) or -dEncryptionR=2 -dKeyLength=40 (gs-rc4-40.pdf)).

Every file is made here byte by byte: classic cross-reference tables with
offsets computed as the file is written, encryption with the standard
security handler (RC4, revisions 2 and 3) computed with hashlib's MD5 and
the RC4 below, and the broken and hostile files the open must refuse.
"""
import hashlib
import os
import sys
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'testdata', 'pdf')

PAD = bytes([0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
             0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A])


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 255
        s[i], s[j] = s[j], s[i]
    i = j = 0
    out = bytearray()
    for b in data:
        i = (i + 1) & 255
        j = (j + s[i]) & 255
        s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) & 255])
    return bytes(out)


def md5(data):
    return hashlib.md5(data).digest()


class Security:
    """The standard security handler's entries and keys for a password pair."""

    def __init__(self, revision, key_bits, user, owner, file_id, permissions=-4):
        self.revision = revision
        self.n = key_bits // 8
        self.permissions = permissions
        self.file_id = file_id
        # No owner password means the user password serves as both.
        owner_pw = (owner if owner is not None else user).encode()
        digest = md5((owner_pw + PAD)[:32])
        if revision >= 3:
            for _ in range(50):
                digest = md5(digest)
        user_padded = (user.encode() + PAD)[:32]
        if revision == 2:
            self.O = rc4(digest[:5], user_padded)
        else:
            o = user_padded
            for r in range(20):
                o = rc4(bytes(b ^ r for b in digest[:self.n]), o)
            self.O = o
        self.key = self.file_key(user.encode())
        if revision == 2:
            self.U = rc4(self.key, PAD)
        else:
            u = md5(PAD + file_id)
            for r in range(20):
                u = rc4(bytes(b ^ r for b in self.key), u)
            self.U = u + bytes(16)

    def file_key(self, password):
        p = self.permissions & 0xFFFFFFFF
        digest = md5((password + PAD)[:32] + self.O + p.to_bytes(4, 'little') + self.file_id)
        if self.revision >= 3:
            for _ in range(50):
                digest = md5(digest[:self.n])
        return digest[:self.n]

    def object_key(self, number, generation):
        data = self.key + number.to_bytes(4, 'little')[:3] + generation.to_bytes(4, 'little')[:2]
        return md5(data)[:min(self.n + 5, 16)]

    def encrypt(self, number, generation, data):
        return rc4(self.object_key(number, generation), data)


def hexstr(b):
    return b'<' + b.hex().upper().encode() + b'>'


class Writer:
    """Objects appended one by one; xref tables and trailers written with the
    offsets the objects really have."""

    def __init__(self, header=b'%PDF-1.4\n%\xe2\xe3\xcf\xd3\n', prefix=b''):
        self.data = bytearray(prefix)
        self.base = len(prefix)
        self.data += header
        self.offsets = {}

    def obj(self, number, body, generation=0):
        self.offsets[(number, generation)] = len(self.data) - self.base
        self.data += b'%d %d obj\n' % (number, generation) + body + b'\nendobj\n'

    def stream(self, number, data, extra=b'', length_ref=None, generation=0):
        length = b'%d 0 R' % length_ref if length_ref else b'%d' % len(data)
        self.obj(number, b'<</Length ' + length + extra + b'>>\nstream\n' + data + b'\nendstream', generation)

    def xref(self, entries, trailer, size_note=None):
        """entries: list of (first, [(offset, generation, 'n'/'f'), ...]); returns the table's offset."""
        at = len(self.data) - self.base
        self.data += b'xref\n'
        for first, rows in entries:
            self.data += b'%d %d\n' % (first, len(rows))
            for offset, generation, kind in rows:
                self.data += b'%010d %05d %s \n' % (offset, generation, kind.encode())
        self.data += b'trailer\n' + trailer + b'\n'
        return at

    def end(self, startxref):
        self.data += b'startxref\n%d\n%%%%EOF\n' % startxref

    def rows(self, count, generation_of=None):
        out = [(0, 65535, 'f')]
        for n in range(1, count):
            g = (generation_of or {}).get(n, 0)
            if (n, g) in self.offsets:
                out.append((self.offsets[(n, g)], g, 'n'))
            else:
                out.append((0, 1, 'f'))
        return out

    def save(self, name):
        with open(os.path.join(OUT, name), 'wb') as f:
            f.write(self.data)


def pages_tree(w, count, first_page=3, content=None):
    kids = b' '.join(b'%d 0 R' % (first_page + i) for i in range(count))
    w.obj(1, b'<</Type /Catalog /Pages 2 0 R>>')
    w.obj(2, b'<</Type /Pages /Kids [' + kids + b'] /Count %d /MediaBox [0 0 612 792]>>' % count)
    for i in range(count):
        c = b' /Contents %d 0 R' % content if content else b''
        w.obj(first_page + i, b'<</Type /Page /Parent 2 0 R' + c + b'>>')


def classic():
    w = Writer()
    pages_tree(w, 3, content=6)
    text = b'BT /F1 12 Tf 72 720 Td (Hello, PDF) Tj ET'
    w.stream(6, zlib.compress(text), b' /Filter /FlateDecode', length_ref=7)
    w.obj(7, b'%d' % len(zlib.compress(text)))
    w.obj(8, b'<</Title (A \\(test\\) title\\n) /Author <416C696365> /Name /A#42#20c /Real -.5 /List [1 2.5 true null]>>')
    w.obj(9, b'42')
    w.obj(10, b'<</Length 9 0 R /Answer 9 0 R /Ratio 0.25>>')
    # PNG predictors under Flate: rows of four bytes filtered Up, Up, Sub.
    plain = [b'ABCD', b'EFGH', b'IJKL']
    filtered = b''
    previous = bytes(4)
    for n, row in enumerate(plain):
        if n < 2:
            filtered += b'\x02' + bytes((row[i] - previous[i]) & 255 for i in range(4))
        else:
            filtered += b'\x01' + bytes((row[i] - (row[i - 1] if i else 0)) & 255 for i in range(4))
        previous = row
    w.stream(11, zlib.compress(filtered), b' /Filter /FlateDecode /DecodeParms <</Predictor 12 /Columns 4>>')
    # Two filters by their abbreviations: hex text of zlib data.
    w.stream(12, zlib.compress(b'chained filters').hex().encode() + b'>', b' /Filter [/AHx /Fl]')
    rows = w.rows(13)
    at = w.xref([(0, rows)], b'<</Size 13 /Root 1 0 R /Info 8 0 R>>')
    w.end(at)
    w.save('classic.pdf')


def incremental():
    w = Writer()
    pages_tree(w, 1)
    w.obj(4, b'(original)')
    w.obj(5, b'(to be freed)')
    first = w.xref([(0, w.rows(6))], b'<</Size 6 /Root 1 0 R>>')
    # The update: object 4 rewritten, object 5 freed (generation 1), object 6 new.
    w.obj(4, b'(updated)')
    w.obj(6, b'[4 0 R 5 0 R]')
    rows4 = [(w.offsets[(4, 0)], 0, 'n')]
    second = w.xref([(0, [(5, 65535, 'f')]), (4, rows4 + [(0, 1, 'f'), (w.offsets[(6, 0)], 0, 'n')])],
                    b'<</Size 7 /Root 1 0 R /Prev %d>>' % first)
    w.end(second)
    w.save('incremental.pdf')


def encrypted(name, revision, bits, user, owner, v=None, length=None):
    file_id = md5(name.encode())
    sec = Security(revision, bits, user, owner, file_id)
    w = Writer()
    pages_tree(w, 1, content=5)
    content = b'BT /F1 12 Tf 72 720 Td (Secret text) Tj ET'
    w.stream(5, sec.encrypt(5, 0, content))
    w.obj(6, b'<</Title ' + hexstr(sec.encrypt(6, 0, b'Encrypted title')) + b'>>')
    v = v if v is not None else (1 if revision == 2 else 2)
    length = length if length is not None else bits
    enc = b'<</Filter /Standard /V %d /R %d /Length %d /P -4 /O %s /U %s>>' % (v, revision, length, hexstr(sec.O),
                                                                                   hexstr(sec.U))
    w.obj(7, enc)
    at = w.xref([(0, w.rows(8))], b'<</Size 8 /Root 1 0 R /Info 6 0 R /Encrypt 7 0 R /ID [%s %s]>>' %
                (hexstr(file_id), hexstr(file_id)))
    w.end(at)
    w.save(name)


def header_variants():
    w = Writer(header=b'%!PS-Adobe-3.0 PDF-1.3\n')
    pages_tree(w, 1)
    w.end(w.xref([(0, w.rows(4))], b'<</Size 4 /Root 1 0 R>>'))
    w.save('ps-header.pdf')
    for name, junk in (('prefixed-500.pdf', 500), ('prefixed-1100.pdf', 1100)):
        w = Writer(prefix=b'J' * (junk - 1) + b'\n')
        pages_tree(w, 1)
        w.end(w.xref([(0, w.rows(4))], b'<</Size 4 /Root 1 0 R>>'))
        w.save(name)


def broken():
    # startxref points into the middle of an object.
    w = Writer()
    pages_tree(w, 1)
    w.xref([(0, w.rows(4))], b'<</Size 4 /Root 1 0 R>>')
    w.end(w.offsets[(2, 0)] + 3)
    w.save('broken-startxref.pdf')
    # No end marker at all.
    w = Writer()
    pages_tree(w, 1)
    at = w.xref([(0, w.rows(4))], b'<</Size 4 /Root 1 0 R>>')
    w.data += b'startxref\n%d\n' % at
    w.save('no-eof.pdf')
    # An entry of type x.
    w = Writer()
    pages_tree(w, 1)
    rows = w.rows(4)
    rows[3] = (rows[3][0], 0, 'x')
    w.end(w.xref([(0, rows)], b'<</Size 4 /Root 1 0 R>>'))
    w.save('bad-entry-type.pdf')


def xref_stream():
    # A PDF 1.5 file whose cross-reference table is a stream (uncompressed
    # rows of type 1, offset 2 bytes, generation 1 byte).
    w = Writer(header=b'%PDF-1.5\n')
    pages_tree(w, 1)
    at = len(w.data) - w.base
    rows = bytearray(b'\x00\x00\x00\xff')
    for n in range(1, 4):
        rows += b'\x01' + w.offsets[(n, 0)].to_bytes(2, 'big') + b'\x00'
    rows += b'\x01' + at.to_bytes(2, 'big') + b'\x00'
    w.stream(4, bytes(rows), b' /Type /XRef /Size 5 /W [1 2 1] /Root 1 0 R')
    w.end(at)
    w.save('xref-stream.pdf')


def hostile():
    # A Prev chain that comes back: the older table's Prev is the newer one.
    w = Writer()
    pages_tree(w, 1)
    first_at = len(w.data) - w.base
    rows = w.rows(4)
    # The older table is written second, its Prev pointing at the first.
    table = b'xref\n0 4\n' + b''.join(b'%010d %05d %s \n' % (o, g, k.encode()) for o, g, k in rows)
    second_at = first_at + len(table) + len(b'trailer\n<</Size 4 /Root 1 0 R /Prev 0000000000>>\n')
    w.data += table + b'trailer\n<</Size 4 /Root 1 0 R /Prev %010d>>\n' % second_at
    w.data += table + b'trailer\n<</Size 4 /Root 1 0 R /Prev %010d>>\n' % first_at
    w.end(first_at)
    w.save('prev-loop.pdf')
    # A ring of references: Root's Pages is 5 0 R, 5 is 6 0 R, 6 is 5 0 R;
    # and an object whose value is a reference to itself.
    w = Writer()
    w.obj(1, b'<</Type /Catalog /Pages 5 0 R /Self 7 0 R>>')
    w.obj(5, b'6 0 R')
    w.obj(6, b'5 0 R')
    w.obj(7, b'[7 0 R]')
    rows = [(0, 65535, 'f'), (w.offsets[(1, 0)], 0, 'n')]
    w.end(w.xref([(0, rows), (5, [(w.offsets[(n, 0)], 0, 'n') for n in (5, 6, 7)])], b'<</Size 8 /Root 1 0 R>>'))
    w.save('ref-ring.pdf')
    # A subsection that claims far more entries than the file can hold.
    w = Writer()
    pages_tree(w, 1)
    at = len(w.data) - w.base
    w.data += b'xref\n0 2000000000\n0000000000 65535 f \ntrailer\n<</Size 4 /Root 1 0 R>>\n'
    w.end(at)
    w.save('huge-subsection.pdf')


def ten_pages():
    w = Writer()
    pages_tree(w, 10)
    w.end(w.xref([(0, w.rows(13))], b'<</Size 13 /Root 1 0 R>>'))
    w.save('ten-pages.pdf')


def main():
    os.makedirs(OUT, exist_ok=True)
    classic()
    incremental()
    encrypted('rc4-40.pdf', 2, 40, '', 'owner')
    encrypted('rc4-128.pdf', 3, 128, '', 'owner')
    encrypted('rc4-128-user.pdf', 3, 128, 'user', '')  # an empty owner password, given
    encrypted('rc4-128-both.pdf', 3, 128, 'user', 'owner')
    encrypted('rc4-length44.pdf', 3, 128, '', 'owner', length=44)
    encrypted('rc4-v4.pdf', 3, 128, '', 'owner', v=4)
    header_variants()
    broken()
    xref_stream()
    hostile()
    ten_pages()
    return 0


if __name__ == '__main__':
    sys.exit(main())
