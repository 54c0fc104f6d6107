# Standard fonts without programs under the encodings and operators other
# writers use: WinAnsi named, WinAnsi with Differences, Tj and TJ strings,
# the WinAnsi bullet 0x95, and Widths arrays that also list a width for the
# unused code 0x7F (which WinAnsi maps to the bullet as well).
# Usage: /usr/bin/python3 make_std14_encodings.py OUT.pdf (reportlab gives
# the standard fonts' widths).
import sys
from reportlab.pdfbase.pdfmetrics import stringWidth


def widths(font):
    out = []
    for code in range(32, 256):
        if code == 0x7F:
            out.append(778)  # a width for a code the text does not use
            continue
        try:
            ch = bytes([code]).decode("cp1252")
        except UnicodeDecodeError:
            out.append(0)
            continue
        out.append(int(round(stringWidth(ch, font, 1000))))
    return b"[" + b" ".join(b"%d" % w for w in out) + b"]"


content = b"""BT
/F1 14 Tf 10 180 Td (\\225 caf\\351 \\350\\374\\337\\346\\370 Mixed) Tj
/F2 14 Tf 0 -22 Td [(\\225 caf) 20 (\\351 \\350) -30 (\\374\\337\\346\\370) 100 ( Mixed)] TJ
/F3 14 Tf 0 -22 Td (\\007 caf\\001 \\002\\003\\004\\005\\006 Mixed) Tj
/F4 14 Tf 0 -22 Td [(\\007 caf) (\\001 \\002\\003) 50 (\\004\\005\\006 Mixed)] TJ
/F5 14 Tf 0 -22 Td (\\225 caf\\351 \\350\\374\\337\\346\\370 \\225 Mixed) Tj
/F6 14 Tf 0 -22 Td (\\225 iiii MMMM 0123456789) Tj
/F7 14 Tf 0 -22 Td (\\225 iiii MMMM \\351\\350 0123456789) Tj
ET
"""
differences = (b"<< /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences "
               b"[ 1 /eacute /egrave /udieresis /germandbls /ae /oslash /bullet ] >>")
objects = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 360 200] /Resources << /Font << /F1 5 0 R /F2 6 0 R "
    b"/F3 7 0 R /F4 8 0 R /F5 9 0 R /F6 10 0 R /F7 11 0 R >> >> /Contents 4 0 R >>",
    b"<< /Length %d >>\nstream\n" % len(content) + content + b"endstream",
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Italic /Encoding /WinAnsiEncoding >>",
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-BoldItalic /Encoding /WinAnsiEncoding >>",
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Italic /Encoding 12 0 R >>",
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-BoldItalic /Encoding 12 0 R >>",
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Italic /Encoding /WinAnsiEncoding /FirstChar 32 "
    b"/LastChar 255 /Widths 13 0 R /FontDescriptor 14 0 R >>",
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>",
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding /FirstChar 32 "
    b"/LastChar 255 /Widths 15 0 R >>",
    differences,
    widths("Times-Italic"),
    b"<< /Type /FontDescriptor /FontName /Times-Italic /Flags 98 /FontBBox [-169 -217 1010 883] "
    b"/ItalicAngle -15.5 /Ascent 683 /Descent -217 /CapHeight 653 /StemV 76 >>",
    widths("Courier"),
]
out = bytearray(b"%PDF-1.4\n")
offsets = []
for number, body in enumerate(objects, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
for offset in offsets:
    out += b"%010d 00000 n \n" % offset
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
with open(sys.argv[1], "wb") as f:
    f.write(out)
