#!/usr/bin/env python3
"""Writes the presentations of the PowerPoint importer's tests as flat
OpenDocument files, which LibreOffice saves as .ppt (see README.md):
deck.fodp, a title slide, a bullet slide of two levels and a slide of shapes
with text, over a master with a footer and slide numbers; picture.fodp, a
slide with a picture over the same master; hundred.fodp, 100 slides of a title and two bullets each."""
import base64
import struct
import sys
import zlib


def png(width, height):
    """A small PNG: a red and blue checkerboard."""
    rows = b""
    for y in range(height):
        rows += b"\x00"
        for x in range(width):
            rows += b"\xd0\x30\x30" if (x // 8 + y // 8) % 2 == 0 else b"\x30\x50\xd0"

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:xlink="http://www.w3.org/1999/xlink"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:styles>
 <style:style style:name="Default-title" style:family="presentation">
  <style:paragraph-properties fo:text-align="center"/>
  <style:text-properties fo:font-size="36pt" fo:color="#1f3864" style:font-name="Liberation Sans" fo:font-family="'Liberation Sans'"/>
 </style:style>
 <style:style style:name="Default-outline1" style:family="presentation">
  <style:graphic-properties draw:stroke="none" draw:fill="none"/>
  <style:text-properties fo:font-size="24pt" fo:color="#000000" fo:font-family="'Liberation Sans'"/>
 </style:style>
 <style:style style:name="Default-outline2" style:family="presentation" style:parent-style-name="Default-outline1">
  <style:text-properties fo:font-size="20pt"/>
 </style:style>
</office:styles>
<office:automatic-styles>
 <style:page-layout style:name="PM1"><style:page-layout-properties fo:page-width="25.4cm" fo:page-height="19.05cm" style:print-orientation="landscape"/></style:page-layout>
 <style:style style:name="dp1" style:family="drawing-page">
  <style:drawing-page-properties presentation:display-footer="true" presentation:display-page-number="true" presentation:display-date-time="false"/>
 </style:style>
 <style:style style:name="bg" style:family="drawing-page">
  <style:drawing-page-properties draw:fill="solid" draw:fill-color="#f2f2e6"/>
 </style:style>
 <style:style style:name="gr1" style:family="graphic"><style:graphic-properties draw:fill="solid" draw:fill-color="#77bc65" svg:stroke-color="#2a6099" draw:stroke="solid" svg:stroke-width="0.05cm"/></style:style>
 <style:style style:name="gr2" style:family="graphic"><style:graphic-properties draw:fill="solid" draw:fill-color="#ffd428" draw:stroke="solid" svg:stroke-color="#a1467e"/></style:style>
 <style:style style:name="gr3" style:family="graphic"><style:graphic-properties draw:fill="none" draw:stroke="none"/></style:style>
 <style:style style:name="P1" style:family="paragraph"><style:paragraph-properties fo:text-align="center"/></style:style>
 <style:style style:name="P2" style:family="paragraph"><style:paragraph-properties fo:text-align="end"/></style:style>
 <style:style style:name="T1" style:family="text"><style:text-properties fo:font-weight="bold" fo:color="#c9211e"/></style:style>
 <style:style style:name="T2" style:family="text"><style:text-properties fo:font-style="italic"/></style:style>
 <style:style style:name="T3" style:family="text"><style:text-properties style:text-underline-style="solid" style:text-underline-width="auto" style:text-underline-color="font-color" fo:font-size="28pt"/></style:style>
</office:automatic-styles>
<office:master-styles>
 <style:master-page style:name="Default" style:page-layout-name="PM1" draw:style-name="bg">
  <draw:frame presentation:style-name="Default-title" presentation:class="title" svg:x="1.4cm" svg:y="0.8cm" svg:width="22.6cm" svg:height="3.2cm"><draw:text-box/></draw:frame>
  <draw:frame presentation:style-name="Default-outline1" presentation:class="outline" svg:x="1.4cm" svg:y="4.5cm" svg:width="22.6cm" svg:height="12cm"><draw:text-box/></draw:frame>
  <draw:frame presentation:class="footer" svg:x="8.7cm" svg:y="17.4cm" svg:width="8cm" svg:height="1.3cm"><draw:text-box><text:p text:style-name="P1"><presentation:footer/></text:p></draw:text-box></draw:frame>
  <draw:frame presentation:class="page-number" svg:x="18.2cm" svg:y="17.4cm" svg:width="5.8cm" svg:height="1.3cm"><draw:text-box><text:p text:style-name="P2"><text:page-number>&lt;number&gt;</text:page-number></text:p></draw:text-box></draw:frame>
  <draw:rect draw:style-name="gr2" svg:x="0cm" svg:y="16.9cm" svg:width="25.4cm" svg:height="0.25cm"/>
 </style:master-page>
</office:master-styles>
<office:body><office:presentation>
 <presentation:footer-decl presentation:name="ftr1">Torvex test deck</presentation:footer-decl>
"""

TAIL = """</office:presentation></office:body></office:document>
"""


def title(text):
    return ('<draw:frame presentation:style-name="Default-title" draw:layer="layout" svg:width="22.6cm" '
            'svg:height="3.2cm" svg:x="1.4cm" svg:y="0.8cm" presentation:class="title"><draw:text-box>'
            '<text:p>%s</text:p></draw:text-box></draw:frame>' % text)


def outline(items):
    body = ""
    for level, text in items:
        inner = '<text:list-item><text:p>%s</text:p></text:list-item>' % text
        for _ in range(level):
            inner = '<text:list-item><text:list>%s</text:list></text:list-item>' % inner
        body += '<text:list>%s</text:list>' % inner
    return ('<draw:frame presentation:style-name="Default-outline1" draw:layer="layout" svg:width="22.6cm" '
            'svg:height="12cm" svg:x="1.4cm" svg:y="4.5cm" presentation:class="outline"><draw:text-box>%s'
            '</draw:text-box></draw:frame>' % body)


def page(n, content):
    return ('<draw:page draw:name="page%d" draw:style-name="dp1" draw:master-page-name="Default" '
            'presentation:use-footer-name="ftr1">%s</draw:page>\n' % (n, content))


def deck():
    slides = [
        title("Torvex Browser") +
        '<draw:frame presentation:style-name="Default-outline1" draw:layer="layout" svg:width="22.6cm" '
        'svg:height="3cm" svg:x="1.4cm" svg:y="6cm" presentation:class="subtitle"><draw:text-box>'
        '<text:p text:style-name="P1">Slides, shapes and <text:span text:style-name="T1">bold red</text:span> '
        'and <text:span text:style-name="T2">italic</text:span> text</text:p></draw:text-box></draw:frame>',
        title("Bullets") + outline([(0, "First point"), (1, "A detail of the first point"),
                                    (1, "Another detail"), (0, "Second point"),
                                    (0, '<text:span text:style-name="T3">Third point, underlined</text:span>')]),
        title("Shapes") +
        '<draw:rect draw:style-name="gr1" svg:x="2cm" svg:y="5cm" svg:width="8cm" svg:height="4cm">'
        '<text:p>A rectangle</text:p></draw:rect>'
        '<draw:ellipse draw:style-name="gr2" svg:x="13cm" svg:y="5cm" svg:width="9cm" svg:height="5cm">'
        '<text:p>An ellipse</text:p></draw:ellipse>'
        '<draw:frame draw:style-name="gr3" svg:x="2cm" svg:y="11cm" svg:width="20cm" svg:height="2cm">'
        '<draw:text-box><text:p>A text box under the shapes</text:p></draw:text-box></draw:frame>',
    ]
    return HEAD + "".join(page(i + 1, s) for i, s in enumerate(slides)) + TAIL


def picture():
    data = base64.b64encode(png(64, 48)).decode()
    slide = (title("A picture") +
             '<draw:frame svg:x="6cm" svg:y="5cm" svg:width="12cm" svg:height="9cm"><draw:image>'
             '<office:binary-data>%s</office:binary-data></draw:image></draw:frame>' % data)
    return HEAD + page(1, slide) + TAIL


def hundred():
    slides = [title("Slide %d" % (i + 1)) + outline([(0, "Point one of slide %d" % (i + 1)),
                                                     (0, "Point two of slide %d" % (i + 1))])
              for i in range(100)]
    return HEAD + "".join(page(i + 1, s) for i, s in enumerate(slides)) + TAIL


if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    with open(folder + "/deck.fodp", "w") as f:
        f.write(deck())
    with open(folder + "/picture.fodp", "w") as f:
        f.write(picture())
    with open(folder + "/hundred.fodp", "w") as f:
        f.write(hundred())
