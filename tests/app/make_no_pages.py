#!/usr/bin/env python3
"""Writes testdata/app/no-pages.pdf: a well-formed PDF whose page tree holds
no page, a document that loads and lays out to nothing to show.

Run from the repository:  /usr/bin/python3 tests/app/make_no_pages.py
"""
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'testdata', 'app', 'no-pages.pdf')


def main():
    objects = [b'<< /Type /Catalog /Pages 2 0 R >>', b'<< /Type /Pages /Kids [] /Count 0 >>']
    out = b'%PDF-1.4\n'
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b'%d 0 obj\n' % number + body + b'\nendobj\n'
    xref = len(out)
    out += b'xref\n0 %d\n0000000000 65535 f \n' % (len(objects) + 1)
    for offset in offsets:
        out += b'%010d 00000 n \n' % offset
    out += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objects) + 1, xref)
    with open(OUT, 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
