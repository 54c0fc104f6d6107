#!/usr/bin/python3
"""Writes the programs that draw the Symbol, ZapfDingbats and Courier fonts
of PDF files that do not embed them: the CFF font programs of OpenType
fonts of Debian's fonts-urw-base35 package, taken out of their "CFF "
tables unchanged, into OUTPUT_DIR (the "pdf/" folder beside the font map):

    StandardSymbolsPS.otf       -> symbol.cff
    D050000L.otf                -> zapfdingbats.cff
    NimbusMonoPS-Regular.otf    -> courier.cff
    NimbusMonoPS-Bold.otf       -> courier-bold.cff
    NimbusMonoPS-Italic.otf     -> courier-oblique.cff
    NimbusMonoPS-BoldItalic.otf -> courier-boldoblique.cff

Licence of the source fonts: (URW)++ Design & Development and URW
Software, GNU Affero General Public License version 3 with the font
exception (see /usr/share/doc/fonts-urw-base35/copyright). The programs
are made in the build tree from the installed package and are not kept in
the sources.

    gen_pdf_symbol_fonts.py FONT_DIR OUTPUT_DIR
"""

import os
import struct
import sys

FONTS = [("StandardSymbolsPS.otf", "symbol.cff"), ("D050000L.otf", "zapfdingbats.cff"),
         ("NimbusMonoPS-Regular.otf", "courier.cff"), ("NimbusMonoPS-Bold.otf", "courier-bold.cff"),
         ("NimbusMonoPS-Italic.otf", "courier-oblique.cff"), ("NimbusMonoPS-BoldItalic.otf", "courier-boldoblique.cff")]


def cff_table(path):
    data = open(path, "rb").read()
    if data[:4] != b"OTTO":
        raise SystemExit("%s: not an OpenType font with CFF outlines" % path)
    count = struct.unpack(">H", data[4:6])[0]
    for i in range(count):
        tag, _, offset, length = struct.unpack(">4sIII", data[12 + 16 * i:28 + 16 * i])
        if tag == b"CFF ":
            return data[offset:offset + length]
    raise SystemExit("%s: no CFF table" % path)


def main():
    source, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    for font, name in FONTS:
        open(os.path.join(out_dir, name), "wb").write(cff_table(os.path.join(source, font)))


main()
