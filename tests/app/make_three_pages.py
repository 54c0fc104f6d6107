#!/usr/bin/env python3
"""Writes testdata/app/three-pages.pdf: three pages of 200 x 300 points, each
filled with its own colour (red, green, blue), for the page pictures of the
document set.

Run from the repository:  /usr/bin/python3 tests/app/make_three_pages.py
"""
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'testdata', 'app', 'three-pages.pdf')
COLOURS = [b'1 0 0', b'0 1 0', b'0 0 1']


def main():
    objects = {1: b'<</Type /Catalog /Pages 2 0 R>>'}
    kids = []
    for i, colour in enumerate(COLOURS):
        page, content = 3 + 2 * i, 4 + 2 * i
        kids.append(b'%d 0 R' % page)
        stream = colour + b' rg 0 0 200 300 re f'
        objects[page] = b'<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents %d 0 R>>' % content
        objects[content] = b'<</Length %d>>\nstream\n%s\nendstream' % (len(stream), stream)
    objects[2] = b'<</Type /Pages /Kids [' + b' '.join(kids) + b'] /Count %d>>' % len(COLOURS)
    data = bytearray(b'%PDF-1.4\n')
    offsets = {}
    for n in sorted(objects):
        offsets[n] = len(data)
        data += b'%d 0 obj\n%s\nendobj\n' % (n, objects[n])
    size = max(objects) + 1
    xref = len(data)
    data += b'xref\n0 %d\n0000000000 65535 f \n' % size
    for n in range(1, size):
        data += b'%010d 00000 n \n' % offsets[n]
    data += b'trailer\n<</Size %d /Root 1 0 R>>\nstartxref\n%d\n%%%%EOF\n' % (size, xref)
    with open(OUT, 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    main()
