#!/usr/bin/env python3
"""Writes the PDF image fixtures of testdata/pdf/images/ and their expected pixels.

Run from the repository:  /usr/bin/python3 tests/pdf/make_image_fixtures.py
It needs reportlab, PIL, ghostscript (gs), ImageMagick (convert), libtiff's
tiff2pdf and poppler's pdfimages, which are only used here: the tests read the
committed files.

- rl-*.pdf: reportlab pages with one image each (Flate RGB, Flate grey, DCT,
  an RGBA picture that becomes an SMask, a colour-key Mask).
- fax-*.pdf: one page drawing a 200 x 90 bilevel picture whose data
  ghostscript's CCITTFaxEncode made with K 0 (also with EndOfLine and
  EncodedByteAlign), K 1, K 4 and K -1; the PDF around it is written here.
- t2p-g4.pdf: a Group 4 TIFF (ImageMagick) turned into a PDF by tiff2pdf.
- samples-*.pdf: sample data written here byte by byte (predictors, Decode,
  bits per component, Indexed, CMYK, image masks).
Each fixture's first image is extracted with `pdfimages` into NAME.ppm/.pgm/
.pbm (lossless ones are compared exactly; DCT within a tolerance).
"""
import glob
import io
import os
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, '..', '..', 'testdata', 'pdf', 'images')


def pdf_with_image(image_dict, data, width_pt, height_pt, content=None, extra_objects=()):
    """A one-page PDF whose resources hold /Im0 (object 4) and whatever extra
    objects (number, bytes) the image refers to (numbered from 6)."""
    objects = {}
    objects[1] = b'<</Type /Catalog /Pages 2 0 R>>'
    objects[2] = b'<</Type /Pages /Kids [3 0 R] /Count 1>>'
    objects[3] = (b'<</Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources <</XObject <</Im0 4 0 R>>>> '
                  b'/Contents 5 0 R>>' % (width_pt, height_pt))
    objects[4] = b'<<' + image_dict + b' /Length %d>>\nstream\n' % len(data) + data + b'\nendstream'
    if content is None:
        content = b'q %d 0 0 %d 0 0 cm /Im0 Do Q' % (width_pt, height_pt)
    objects[5] = b'<</Length %d>>\nstream\n' % len(content) + content + b'\nendstream'
    for number, body in extra_objects:
        objects[number] = body
    out = bytearray(b'%PDF-1.4\n%\xe2\xe3\xcf\xd3\n')
    offsets = {}
    for n in sorted(objects):
        offsets[n] = len(out)
        out += b'%d 0 obj\n' % n + objects[n] + b'\nendobj\n'
    size = max(objects) + 1
    xref = len(out)
    out += b'xref\n0 %d\n0000000000 65535 f \n' % size
    for n in range(1, size):
        if n in offsets:
            out += b'%010d 00000 n \n' % offsets[n]
        else:
            out += b'0000000000 65535 f \n'
    out += b'trailer\n<</Size %d /Root 1 0 R>>\nstartxref\n%d\n%%%%EOF\n' % (size, xref)
    return bytes(out)


def save(name, data):
    with open(os.path.join(OUT, name), 'wb') as f:
        f.write(data)


def extract(name):
    """pdfimages' pixels of the file's first image as NAME.ppm/.pgm/.pbm."""
    base = os.path.splitext(name)[0]
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(['pdfimages', '-f', '1', '-l', '1', os.path.join(OUT, name), os.path.join(tmp, 'x')],
                       check=True)
        first = sorted(glob.glob(os.path.join(tmp, 'x-000.*')))[0]
        ext = os.path.splitext(first)[1]
        with open(first, 'rb') as f:
            data = f.read()
    save(base + ext, data)


# ---- reportlab ----

def reportlab_fixtures():
    from PIL import Image, ImageDraw
    from reportlab.lib.utils import ImageReader
    from reportlab.pdfgen import canvas

    def picture(mode, size=(48, 32)):
        im = Image.new('RGB', size, (250, 240, 10))
        d = ImageDraw.Draw(im)
        for x in range(size[0]):
            d.line([(x, 0), (x, size[1] // 2)], fill=(x * 5 % 256, 255 - x * 5 % 256, 90))
        d.ellipse([4, 12, 30, 30], fill=(0, 0, 255))
        d.rectangle([34, 18, 46, 30], fill=(5, 6, 7))
        return im.convert(mode) if mode != 'RGB' else im

    def page(name, image, **kw):
        buf = io.BytesIO()
        c = canvas.Canvas(buf, pagesize=(120, 90), pageCompression=0)
        c.drawImage(ImageReader(image), 10, 10, width=96, height=64, **kw)
        c.showPage()
        c.save()
        save(name, buf.getvalue())
        extract(name)

    page('rl-rgb.pdf', picture('RGB'))
    page('rl-grey.pdf', picture('L'))
    jpeg = io.BytesIO()
    picture('RGB').save(jpeg, 'JPEG', quality=90)
    jpeg.seek(0)
    page('rl-dct.pdf', Image.open(jpeg))
    rgba = picture('RGB').convert('RGBA')
    alpha = Image.new('L', rgba.size, 255)
    ImageDraw.Draw(alpha).rectangle([0, 0, 20, 31], fill=0)
    rgba.putalpha(alpha)
    page('rl-smask.pdf', rgba, mask='auto')
    page('rl-colourkey.pdf', picture('RGB'), mask=[0, 10, 0, 10, 0, 10])


# ---- CCITT ----

FAX_PS = r'''
/enc { %% k eol align name
  /nm exch def /al exch def /eol exch def /k exch def
  /out nm (w) file def
  /f out << /K k /Columns 200 /Rows 90 /BlackIs1 true /EndOfBlock true
            /EndOfLine eol /EncodedByteAlign al >> /CCITTFaxEncode filter def
  /in (fax.raw) (r) file def
  /buf 25 string def
  { in buf readstring exch f exch writestring not {exit} if } loop
  f closefile out closefile
} def
0 false false (k0.bin) enc
0 true true (k0-eol.bin) enc
2 true false (k2.bin) enc
4 true false (k4.bin) enc
-1 false false (km1.bin) enc
quit
'''


def fax_fixtures():
    with tempfile.TemporaryDirectory() as tmp:
        pbm = os.path.join(tmp, 'fax.pbm')
        subprocess.run(['convert', '-size', '200x90', 'xc:white', '-font', 'DejaVu-Sans', '-pointsize', '30',
                        '-draw', "text 8,40 'Fax K0'", '-draw', 'rectangle 10,55 190,60',
                        '-draw', 'circle 150,72 160,80', '-monochrome', pbm], check=True)
        with open(pbm, 'rb') as f:
            raw = f.read()[-25 * 90:]
        with open(os.path.join(tmp, 'fax.raw'), 'wb') as f:
            f.write(raw)
        with open(os.path.join(tmp, 'enc.ps'), 'w') as f:
            f.write(FAX_PS)
        subprocess.run(['gs', '-q', '-dNOSAFER', '-dNODISPLAY', 'enc.ps'], cwd=tmp, check=True)
        for name, k, eol, align in (('k0', 0, False, False), ('k0-eol', 0, True, True), ('k2', 2, True, False),
                                    ('k4', 4, True, False), ('km1', -1, False, False)):
            with open(os.path.join(tmp, name + '.bin'), 'rb') as f:
                data = f.read()
            parms = b'/K %d /Columns 200 /Rows 90 /BlackIs1 true' % k
            if eol:
                parms += b' /EndOfLine true'
            if align:
                parms += b' /EncodedByteAlign true'
            d = (b'/Type /XObject /Subtype /Image /Width 200 /Height 90 /ColorSpace /DeviceGray '
                 b'/BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms <<' + parms + b'>>')
            save('fax-%s.pdf' % name, pdf_with_image(d, data, 200, 90))
            extract('fax-%s.pdf' % name)
        # The same Group 4 data as an image mask painted in red.
        with open(os.path.join(tmp, 'km1.bin'), 'rb') as f:
            data = f.read()
        d = (b'/Type /XObject /Subtype /Image /Width 200 /Height 90 /ImageMask true '
             b'/Filter /CCITTFaxDecode /DecodeParms <</K -1 /Columns 200 /Rows 90 /BlackIs1 true>>')
        save('fax-mask.pdf', pdf_with_image(d, data, 200, 90, content=b'1 0 0 rg q 200 0 0 90 0 0 cm /Im0 Do Q'))
        extract('fax-mask.pdf')
        # tiff2pdf's Group 4 page.
        tif = os.path.join(tmp, 'g4.tif')
        subprocess.run(['convert', pbm, '-compress', 'Group4', tif], check=True)
        subprocess.run(['tiff2pdf', '-o', os.path.join(OUT, 't2p-g4.pdf'), tif], check=True)
        extract('t2p-g4.pdf')


# ---- Sample data written by hand ----

def png_predict(rows, bpp, types):
    out = bytearray()
    prev = bytes(len(rows[0]))
    for row, t in zip(rows, types):
        enc = bytearray()
        for i, x in enumerate(row):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if t == 0:
                p = 0
            elif t == 1:
                p = a
            elif t == 2:
                p = b
            elif t == 3:
                p = (a + b) // 2
            else:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            enc.append((x - p) & 255)
        out.append(t)
        out += enc
        prev = row
    return bytes(out)


def sample_fixtures():
    w, h = 20, 10
    rgb_rows = [bytes((x * 12 + y * 7) % 256 if c == 0 else (x * y * 3 + c * 40) % 256 for x in range(w) for c in range(3))
                for y in range(h)]
    # PNG predictors, every filter type used.
    data = zlib.compress(png_predict(rgb_rows, 3, [0, 1, 2, 3, 4] * 2))
    d = (b'/Type /XObject /Subtype /Image /Width 20 /Height 10 /ColorSpace /DeviceRGB /BitsPerComponent 8 '
         b'/Filter /FlateDecode /DecodeParms <</Predictor 15 /Colors 3 /Columns 20>>')
    save('samples-png.pdf', pdf_with_image(d, data, 20, 10))
    extract('samples-png.pdf')
    # TIFF predictor on 4-bit grey, and a Decode that inverts.
    grey = [[(x + y) % 16 for x in range(w)] for y in range(h)]
    packed = bytearray()
    for row in grey:
        diffs = [row[0]] + [(row[i] - row[i - 1]) % 16 for i in range(1, w)]
        for i in range(0, w, 2):
            packed.append(diffs[i] << 4 | diffs[i + 1])
    d = (b'/Type /XObject /Subtype /Image /Width 20 /Height 10 /ColorSpace /DeviceGray /BitsPerComponent 4 '
         b'/Decode [1 0] /Filter /FlateDecode /DecodeParms <</Predictor 2 /Colors 1 /BitsPerComponent 4 /Columns 20>>')
    save('samples-tiff4.pdf', pdf_with_image(d, zlib.compress(bytes(packed)), 20, 10))
    extract('samples-tiff4.pdf')
    # Indexed, 2 bits, its lookup in a stream.
    idx = [[(x // 3 + y) % 4 for x in range(w)] for y in range(h)]
    packed = bytearray()
    for row in idx:
        row = row + [0] * (-len(row) % 4)
        for i in range(0, len(row), 4):
            packed.append(row[i] << 6 | row[i + 1] << 4 | row[i + 2] << 2 | row[i + 3])
    lookup = bytes([0, 0, 0, 255, 0, 0, 10, 200, 30, 20, 30, 40])
    d = (b'/Type /XObject /Subtype /Image /Width 20 /Height 10 /ColorSpace [/Indexed /DeviceRGB 3 6 0 R] '
         b'/BitsPerComponent 2')
    extra = [(6, b'<</Length %d>>\nstream\n' % len(lookup) + lookup + b'\nendstream')]
    save('samples-indexed.pdf', pdf_with_image(d, bytes(packed), 20, 10, extra_objects=extra))
    extract('samples-indexed.pdf')
    # 8-bit CMYK through RunLength (poppler converts CMYK its own way: the
    # tests compute the expected colours themselves).
    cmyk = bytes((x * 13 + c * 50 + y) % 256 for y in range(h) for x in range(w) for c in range(4))
    rl = bytearray()
    for i in range(0, len(cmyk), 100):
        chunk = cmyk[i:i + 100]
        rl.append(len(chunk) - 1)
        rl += chunk
    rl.append(128)
    d = (b'/Type /XObject /Subtype /Image /Width 20 /Height 10 /ColorSpace /DeviceCMYK /BitsPerComponent 8 '
         b'/Filter /RunLengthDecode')
    save('samples-cmyk.pdf', pdf_with_image(d, bytes(rl), 20, 10))
    extract('samples-cmyk.pdf')


def main():
    os.makedirs(OUT, exist_ok=True)
    reportlab_fixtures()
    fax_fixtures()
    sample_fixtures()


if __name__ == '__main__':
    sys.exit(main())
