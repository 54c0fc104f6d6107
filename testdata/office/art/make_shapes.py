#!/usr/bin/env python3
"""Writes shapes.fodp: preset shapes at default and changed adjust values,
gradient fills of every kind, and turned and mirrored shapes, one slide each, a slide of shapes whose
outlines overlap themselves, and one of symbols.
LibreOffice saves it as shapes.ppt (see README.md)."""
import sys

# (ODF shape type, modifiers or None)
PRESETS = [
    "rectangle", "round-rectangle", "ellipse", "diamond", "isosceles-triangle", "right-triangle",
    "parallelogram", "trapezoid", "hexagon", "octagon", "cross", "star5",
    "right-arrow", "left-arrow", "up-arrow", "down-arrow", "left-right-arrow", "up-down-arrow",
    "pentagon", "chevron", "cube", "can", "ring", "mso-spt21",
    "star4", "star8", "star24", "bang", "heart", "lightning",
    "paper", "quad-bevel", "wave", "left-bracket", "right-brace", "striped-right-arrow",
    "notched-right-arrow", "rectangular-callout", "round-rectangular-callout", "round-callout", "line-callout-2",
    "flowchart-document", "flowchart-magnetic-disk", "flowchart-punched-tape", "flowchart-or", "flowchart-delay",
    "flowchart-terminator", "flowchart-multidocument",
]

ADJUSTED = [
    ("round-rectangle", "7000"), ("isosceles-triangle", "2000"), ("parallelogram", "9000"),
    ("trapezoid", "2000"), ("hexagon", "2000"), ("octagon", "2000"),
    ("cross", "2000"), ("right-arrow", "10000 8000"), ("left-arrow", "10000 2000"),
    ("up-arrow", "10000 2000"), ("down-arrow", "12000 8000"), ("left-right-arrow", "2000 8000"),
    ("pentagon", "10000"), ("chevron", "8000"), ("cube", "2500"), ("can", "9000"),
    ("ring", "1500"), ("mso-spt21", "7000"), ("star8", "5000"), ("star24", "6000"),
    ("paper", "14000"), ("quad-bevel", "5000"), ("wave", "1500 12000"), ("left-bracket", "5000"),
    ("right-brace", "3000 6000"), ("striped-right-arrow", "12000 3000"), ("notched-right-arrow", "12000 8000"),
    ("rectangular-callout", "25000 -6000"), ("round-rectangular-callout", "-3000 18000"), ("round-callout", "22000 22000"),
]

# Shapes computed in code added later: ribbons, the no-smoking sign, quad
# arrows, arrow callouts, bent, circular and curved arrows, block arc,
# scrolls, the cloud callout, ellipse ribbons, the left-right-up arrow, sun
# and double wave (slide 6 at their defaults, slide 7 at other values).
CODED = [
    "mso-spt53", "mso-spt54", "forbidden", "quad-arrow", "quad-arrow-callout", "left-arrow-callout",
    "right-arrow-callout", "up-arrow-callout", "down-arrow-callout", "left-right-arrow-callout",
    "up-down-arrow-callout", "mso-spt91", "block-arc", "circular-arrow", "vertical-scroll", "horizontal-scroll",
    "mso-spt102", "mso-spt103", "mso-spt104", "mso-spt105", "cloud-callout", "mso-spt107", "mso-spt108",
    "mso-spt182", "sun", "mso-spt188",
]

CODED_ADJUSTED = [
    ("mso-spt53", "3000 5000"), ("mso-spt54", "8000 16000"), ("forbidden", "5000"), ("quad-arrow", "4000 7000 2000"),
    ("quad-arrow-callout", "4000 7000 2000 9000"), ("left-arrow-callout", "9000 3000 3500 7000"),
    ("right-arrow-callout", "12000 3000 17000 7000"), ("up-arrow-callout", "9000 3000 3500 7000"),
    ("down-arrow-callout", "12000 3000 17000 7000"), ("left-right-arrow-callout", "4000 3000 3500 7000"),
    ("up-down-arrow-callout", "4000 3000 3500 7000"), ("mso-spt91", "12000 3000"),
    ("block-arc", "-90 3000"), ("circular-arrow", "-45 -200 3500"), ("vertical-scroll", "4500"),
    ("horizontal-scroll", "1500"), ("mso-spt102", "12000 19000 15000"), ("mso-spt103", "12000 19000 6600"),
    ("mso-spt104", "12000 19000 6600"), ("mso-spt105", "12000 19000 15000"), ("cloud-callout", "3000 24000"),
    ("mso-spt107", "3000 8000 15000"), ("mso-spt108", "3000 13600 6600"), ("mso-spt182", "5000 9000 5000"),
    ("sun", "7000"), ("mso-spt188", "2500 12000"),
]

COLOURS = ["#729fcf", "#ff972f", "#77bc65", "#ff6d6d", "#ffd428", "#a1467e", "#5eb91e", "#2a6099"]


def grid(items, with_modifiers):
    out = []
    cols, w, h, gx, gy = 8, 2.6, 2.0, 3.4, 2.5
    for i, item in enumerate(items):
        kind, mods = (item, None) if not with_modifiers else item
        x, y = 0.6 + (i % cols) * gx, 0.5 + (i // cols) * gy
        style = "c%d" % (i % len(COLOURS))
        m = ' draw:modifiers="%s"' % mods if mods else ""
        out.append('<draw:custom-shape draw:style-name="%s" svg:x="%.2fcm" svg:y="%.2fcm" svg:width="%.2fcm" '
                   'svg:height="%.2fcm"><draw:enhanced-geometry draw:type="%s"%s/></draw:custom-shape>'
                   % (style, x, y, w, h, kind, m))
    return out


def angled_gradients():
    out = []
    for i in range(8):
        x, y = 0.7 + (i % 4) * 6.8, 0.5 + (i // 4) * 3.6
        out.append('<draw:custom-shape draw:style-name="a%d" svg:x="%.2fcm" svg:y="%.2fcm" svg:width="5.5cm" '
                   'svg:height="3.0cm"><draw:enhanced-geometry draw:type="rectangle"/></draw:custom-shape>' % (i, x, y))
    return out


def gradients():
    kinds = [("linear", 0), ("linear", 450), ("linear", 900), ("axial", 0), ("radial", 0),
             ("ellipsoid", 0), ("square", 0), ("rectangular", 0)]
    out = []
    for i, _ in enumerate(kinds):
        x, y = 0.7 + (i % 4) * 6.8, 0.5 + (i // 4) * 3.6
        out.append('<draw:custom-shape draw:style-name="g%d" svg:x="%.2fcm" svg:y="%.2fcm" svg:width="5.5cm" '
                   'svg:height="3.0cm"><draw:enhanced-geometry draw:type="%s"/></draw:custom-shape>'
                   % (i, x, y, "rectangle" if i % 2 == 0 else "ellipse"))
    # Turned and mirrored shapes: an arrow and a right triangle.
    turns = [("right-arrow", 0, ""), ("right-arrow", 30, ""), ("right-arrow", 90, ""), ("right-arrow", 0, "h"),
             ("right-triangle", 0, ""), ("right-triangle", 0, "h"), ("right-triangle", 0, "v"), ("right-triangle", 45, "")]
    for i, (kind, angle, flip) in enumerate(turns):
        x, y = 0.7 + (i % 4) * 6.8, 7.8 + (i // 4) * 3.9
        attrs = ""
        if flip == "h":
            attrs += ' draw:mirror-horizontal="true"'
        if flip == "v":
            attrs += ' draw:mirror-vertical="true"'
        transform = ""
        w, h = 4.5, 2.6
        if angle:
            import math
            cx, cy = x + w / 2, y + h / 2
            a = math.radians(angle)
            # Turn about the centre: ODF turns about the origin, then moves.
            transform = (' draw:transform="rotate (%.6f) translate (%.4fcm %.4fcm)"'
                         % (a, cx - (w / 2 * math.cos(a) + h / 2 * math.sin(a)),
                            cy - (-w / 2 * math.sin(a) + h / 2 * math.cos(a))))
            pos = ""
        else:
            pos = ' svg:x="%.2fcm" svg:y="%.2fcm"' % (x, y)
        out.append('<draw:custom-shape draw:style-name="c%d"%s svg:width="%.2fcm" svg:height="%.2fcm"%s>'
                   '<draw:enhanced-geometry draw:type="%s"%s/></draw:custom-shape>'
                   % (i % len(COLOURS), pos, w, h, transform, kind, attrs))
    return out


def main(path):
    styles = []
    for i, c in enumerate(COLOURS):
        styles.append('<style:style style:name="c%d" style:family="graphic"><style:graphic-properties '
                      'draw:fill="solid" draw:fill-color="%s" svg:stroke-color="#000000" '
                      'svg:stroke-width="0.03cm" draw:stroke="solid"/></style:style>' % (i, c))
    kinds = [("linear", 0), ("linear", 450), ("linear", 900), ("axial", 0), ("radial", 0),
             ("ellipsoid", 0), ("square", 0), ("rectangular", 0)]
    grads = []
    for i, (kind, angle) in enumerate(kinds):
        grads.append('<draw:gradient draw:name="gr%d" draw:style="%s" draw:start-color="#2a6099" '
                     'draw:end-color="#ffd428" draw:angle="%d" draw:border="0%%" draw:cx="50%%" draw:cy="50%%"/>'
                     % (i, kind, angle))
        styles.append('<style:style style:name="g%d" style:family="graphic"><style:graphic-properties '
                      'draw:fill="gradient" draw:fill-gradient-name="gr%d" svg:stroke-color="#000000" '
                      'draw:stroke="solid"/></style:style>' % (i, i))
    # Linear gradients at angles between and beyond the 45-degree steps
    # (slide 8), and two axial ones.
    angles = [("linear", 300), ("linear", 1200), ("linear", 1800), ("linear", 2250), ("linear", 2700),
              ("linear", 3300), ("axial", 300), ("axial", 1350)]
    for i, (kind, angle) in enumerate(angles):
        grads.append('<draw:gradient draw:name="ga%d" draw:style="%s" draw:start-color="#a1467e" '
                     'draw:end-color="#77bc65" draw:angle="%d" draw:border="0%%" draw:cx="50%%" draw:cy="50%%"/>'
                     % (i, kind, angle))
        styles.append('<style:style style:name="a%d" style:family="graphic"><style:graphic-properties '
                      'draw:fill="gradient" draw:fill-gradient-name="ga%d" svg:stroke-color="#000000" '
                      'draw:stroke="solid"/></style:style>' % (i, i))
    # Overlapping outlines of one shape: filled by the winding rule, with no
    # holes where its parts cross.
    overlaps = ['<draw:custom-shape draw:style-name="c7" svg:x="1cm" svg:y="1cm" svg:width="16cm" svg:height="13cm">'
                '<draw:enhanced-geometry draw:type="flowchart-multidocument"/></draw:custom-shape>',
                '<draw:custom-shape draw:style-name="c2" svg:x="18cm" svg:y="1cm" svg:width="9cm" svg:height="9cm">'
                '<draw:enhanced-geometry draw:type="ring" draw:modifiers="3000"/></draw:custom-shape>']
    # Symbols whose outlines are computed: at their default and at other adjust values.
    symbols = grid([("bracket-pair", None), ("brace-pair", None), ("moon", None), ("smiley", None),
                    ("bracket-pair", "5000"), ("brace-pair", "3000"), ("moon", "4000"), ("smiley", "15510")], True)
    pages = [grid(PRESETS, False), grid(ADJUSTED, True), gradients(), overlaps, symbols, grid(CODED, False),
             grid(CODED_ADJUSTED, True), angled_gradients()]
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<office:document '
                'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
                'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
                'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
                'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
                'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
                'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" '
                'xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" '
                'office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">\n')
        f.write(' <office:styles>\n  %s\n </office:styles>\n' % "\n  ".join(grads))
        f.write(' <office:automatic-styles>\n  %s\n </office:automatic-styles>\n' % "\n  ".join(styles))
        f.write(' <office:body>\n  <office:presentation>\n')
        for n, shapes in enumerate(pages):
            f.write('   <draw:page draw:name="p%d">\n    %s\n   </draw:page>\n' % (n + 1, "\n    ".join(shapes)))
        f.write('  </office:presentation>\n </office:body>\n</office:document>\n')


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "shapes.fodp")
