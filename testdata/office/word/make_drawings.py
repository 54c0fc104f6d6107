#!/usr/bin/python3
# Writes drawings.fodt and drawings.fods: a page with an anchored PNG, an
# inline JPEG, a WMF picture, a text box and drawn shapes (a rectangle and an
# ellipse), for the Word and Excel drawing fixtures. LibreOffice then makes
# the binaries (see ../README.md and xls/README.md):
#   cd testdata/office/word && /usr/bin/python3 make_drawings.py
#   soffice --headless --convert-to 'doc:MS Word 97' drawings.fodt
#   soffice --headless --convert-to 'xls:MS Excel 97' drawings.fods  (then moved to ../xls)
import base64
import io
import struct

from PIL import Image, ImageDraw


def png_bytes():
    im = Image.new("RGB", (48, 32), (255, 255, 255))
    d = ImageDraw.Draw(im)
    d.rectangle([0, 0, 23, 31], fill=(220, 30, 30))
    d.rectangle([24, 0, 47, 31], fill=(30, 60, 220))
    out = io.BytesIO()
    im.save(out, "PNG")
    return out.getvalue()


def jpeg_bytes():
    im = Image.new("RGB", (40, 40), (40, 170, 60))
    d = ImageDraw.Draw(im)
    d.ellipse([8, 8, 31, 31], fill=(250, 220, 20))
    out = io.BytesIO()
    im.save(out, "JPEG", quality=80)
    return out.getvalue()


def wmf_bytes():
    # A placeable metafile: a yellow-filled blue-edged rectangle and a red
    # diagonal over a 1000 x 600 window.
    records = []

    def rec(function, *words):
        records.append(struct.pack("<IH", 3 + len(words), function) + b"".join(struct.pack("<h", w) for w in words))

    rec(0x020B, 0, 0)            # SetWindowOrg
    rec(0x020C, 600, 1000)       # SetWindowExt (y, x)
    records.append(struct.pack("<IHHIH", 7, 0x02FC, 0, 0x0000FFFF, 0))  # CreateBrushIndirect yellow
    rec(0x012D, 0)               # SelectObject
    records.append(struct.pack("<IHHhhI", 8, 0x02FA, 0, 40, 0, 0x00FF0000))  # CreatePenIndirect blue
    rec(0x012D, 1)
    rec(0x041B, 550, 950, 50, 50)  # Rectangle (bottom, right, top, left)
    records.append(struct.pack("<IHHhhI", 8, 0x02FA, 0, 30, 0, 0x000000FF))  # red pen
    rec(0x012D, 2)
    rec(0x0214, 50, 50)          # MoveTo (y, x)
    rec(0x0213, 550, 950)        # LineTo
    rec(0x0000)
    body = b"".join(records)
    size_words = (18 + len(body)) // 2
    max_record = max(len(r) for r in records) // 2
    header = struct.pack("<HHHIHI", 1, 9, 0x300, size_words, 3, max_record) + struct.pack("<H", 0)
    placeable = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, 0, 0, 1000, 600, 1440, 0)
    checksum = 0
    for (w,) in struct.iter_unpack("<H", placeable[:20]):
        checksum ^= w
    placeable += struct.pack("<H", checksum)
    return placeable + header + body


def image(mime, data):
    return ('<office:binary-data>%s</office:binary-data>' % base64.b64encode(data).decode())


NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
      'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
      'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
      'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" '
      'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
      'xmlns:xlink="http://www.w3.org/1999/xlink"')

GRAPHIC_STYLES = '''
  <style:style style:name="fr1" style:family="graphic"><style:graphic-properties style:wrap="parallel" style:vertical-pos="from-top" style:vertical-rel="paragraph" style:horizontal-pos="from-left" style:horizontal-rel="paragraph"/></style:style>
  <style:style style:name="fr2" style:family="graphic"><style:graphic-properties style:vertical-pos="top" style:vertical-rel="baseline"/></style:style>
  <style:style style:name="tb" style:family="graphic"><style:graphic-properties draw:stroke="solid" svg:stroke-color="#000000" draw:fill="solid" draw:fill-color="#ffffcc" style:wrap="parallel" style:vertical-pos="from-top" style:vertical-rel="paragraph" style:horizontal-pos="from-left" style:horizontal-rel="paragraph"/></style:style>
  <style:style style:name="gr1" style:family="graphic"><style:graphic-properties draw:stroke="solid" svg:stroke-color="#000080" svg:stroke-width="0.05cm" draw:fill="solid" draw:fill-color="#80c0ff" style:wrap="none" style:vertical-pos="from-top" style:vertical-rel="paragraph" style:horizontal-pos="from-left" style:horizontal-rel="paragraph"/></style:style>
  <style:style style:name="gr2" style:family="graphic"><style:graphic-properties draw:stroke="solid" svg:stroke-color="#800000" draw:fill="solid" draw:fill-color="#ffa040" style:wrap="none" style:vertical-pos="from-top" style:vertical-rel="paragraph" style:horizontal-pos="from-left" style:horizontal-rel="paragraph"/></style:style>
'''


def fodt(png, jpeg, wmf):
    return f'''<?xml version="1.0" encoding="UTF-8"?>
<office:document {NS} office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:font-face-decls>
  <style:font-face style:name="Liberation Serif" svg:font-family="'Liberation Serif'"/>
 </office:font-face-decls>
 <office:styles>
  <style:default-style style:family="paragraph"><style:text-properties style:font-name="Liberation Serif" fo:font-size="12pt"/></style:default-style>
  <style:style style:name="Standard" style:family="paragraph"/>
 </office:styles>
 <office:automatic-styles>{GRAPHIC_STYLES}
  <style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm" fo:margin-top="2cm" fo:margin-bottom="2cm" fo:margin-left="2cm" fo:margin-right="2cm"/></style:page-layout>
 </office:automatic-styles>
 <office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1"/></office:master-styles>
 <office:body><office:text>
  <text:p text:style-name="Standard">Drawings: an anchored PNG on the right of this paragraph.<draw:frame draw:style-name="fr1" draw:name="png" text:anchor-type="paragraph" svg:x="11cm" svg:y="0cm" svg:width="4.8cm" svg:height="3.2cm"><draw:image>{image("image/png", png)}</draw:image></draw:frame></text:p>
  <text:p text:style-name="Standard">An inline JPEG <draw:frame draw:style-name="fr2" draw:name="jpeg" text:anchor-type="as-char" svg:width="2cm" svg:height="2cm"><draw:image>{image("image/jpeg", jpeg)}</draw:image></draw:frame> between words.</text:p>
  <text:p text:style-name="Standard">An inline WMF <draw:frame draw:style-name="fr2" draw:name="wmf" text:anchor-type="as-char" svg:width="5cm" svg:height="3cm"><draw:image>{image("image/x-wmf", wmf)}</draw:image></draw:frame> picture.</text:p>
  <text:p text:style-name="Standard">A text box:<draw:frame draw:style-name="tb" draw:name="box" text:anchor-type="paragraph" svg:x="1cm" svg:y="1cm" svg:width="6cm" svg:height="2cm"><draw:text-box><text:p text:style-name="Standard">Text in a box.</text:p><text:p text:style-name="Standard">Second line.</text:p></draw:text-box></draw:frame></text:p>
  <text:p text:style-name="Standard"/>
  <text:p text:style-name="Standard"/>
  <text:p text:style-name="Standard"/>
  <text:p text:style-name="Standard">Drawn shapes:<draw:rect draw:style-name="gr1" text:anchor-type="paragraph" svg:x="1cm" svg:y="1cm" svg:width="4cm" svg:height="2cm"/><draw:ellipse draw:style-name="gr2" text:anchor-type="paragraph" svg:x="7cm" svg:y="1cm" svg:width="3cm" svg:height="2cm"/></text:p>
 </office:text></office:body>
</office:document>
'''


def fods(png, jpeg, wmf):
    return f'''<?xml version="1.0" encoding="UTF-8"?>
<office:document {NS} office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:automatic-styles>{GRAPHIC_STYLES}
 </office:automatic-styles>
 <office:body><office:spreadsheet>
  <table:table table:name="Drawings">
   <table:shapes>
    <draw:frame draw:style-name="fr1" table:end-cell-address="Drawings.C6" table:end-x="0cm" table:end-y="0cm" svg:x="0cm" svg:y="0cm" svg:width="4.8cm" svg:height="2.5cm"><draw:image>{image("image/png", png)}</draw:image></draw:frame>
   </table:shapes>
   <table:table-column table:number-columns-repeated="8"/>
   <table:table-row><table:table-cell office:value-type="string"><text:p>Drawings</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="1"><text:p>1</text:p><office:annotation><text:p>A comment</text:p></office:annotation></table:table-cell></table:table-row>
   <table:table-row><table:table-cell/><table:table-cell/><table:table-cell/><table:table-cell/><table:table-cell>
     <draw:frame draw:style-name="fr2" table:end-cell-address="Drawings.F5" table:end-x="0cm" table:end-y="0cm" svg:x="0cm" svg:y="0cm" svg:width="2cm" svg:height="2cm"><draw:image>{image("image/jpeg", jpeg)}</draw:image></draw:frame>
   </table:table-cell></table:table-row>
   <table:table-row table:number-rows-repeated="6"><table:table-cell table:number-columns-repeated="8"/></table:table-row>
   <table:table-row><table:table-cell/><table:table-cell>
     <draw:frame draw:style-name="tb" svg:x="0cm" svg:y="0cm" svg:width="4cm" svg:height="1.5cm"><draw:text-box><text:p>Text in a box.</text:p></draw:text-box></draw:frame>
     <draw:rect draw:style-name="gr1" svg:x="5cm" svg:y="0cm" svg:width="3cm" svg:height="1.5cm"/>
     <draw:ellipse draw:style-name="gr2" svg:x="9cm" svg:y="0cm" svg:width="3cm" svg:height="1.5cm"/>
   </table:table-cell></table:table-row>
   <table:table-row table:number-rows-repeated="5"><table:table-cell table:number-columns-repeated="8"/></table:table-row>
   <table:table-row><table:table-cell/><table:table-cell>
     <draw:frame draw:style-name="fr2" svg:x="0cm" svg:y="0cm" svg:width="5cm" svg:height="3cm"><draw:image>{image("image/x-wmf", wmf)}</draw:image></draw:frame>
   </table:table-cell></table:table-row>
  </table:table>
 </office:spreadsheet></office:body>
</office:document>
'''


if __name__ == "__main__":
    png, jpeg, wmf = png_bytes(), jpeg_bytes(), wmf_bytes()
    with open("drawings.fodt", "w") as f:
        f.write(fodt(png, jpeg, wmf))
    with open("drawings.fods", "w") as f:
        f.write(fods(png, jpeg, wmf))
