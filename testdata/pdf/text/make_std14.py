import sys
from reportlab.pdfgen import canvas
from reportlab.pdfbase.cidfonts import UnicodeCIDFont
from reportlab.pdfbase import pdfmetrics
c = canvas.Canvas(sys.argv[1], pagesize=(400, 400), pageCompression=0)
fonts = ["Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic", "Helvetica", "Helvetica-Bold",
         "Helvetica-Oblique", "Helvetica-BoldOblique", "Courier", "Courier-Bold", "Courier-Oblique",
         "Courier-BoldOblique"]
y = 380
for f in fonts:
    c.setFont(f, 12)
    c.drawString(20, y, "%s: Quick fox" % f)
    y -= 20
c.setFont("Symbol", 12)
c.drawString(20, y, "abgd")
y -= 20
c.setFont("ZapfDingbats", 12)
c.drawString(20, y, "3456")
y -= 30
c.setFont("Helvetica", 10)
c.drawString(20, y, "Caf\u00e9 \u20ac5 \u2013 na\u00efve")
t = c.beginText(20, y - 20)
t.setFont("Times-Roman", 14)
t.setCharSpace(1)
t.setWordSpace(3)
t.textLine("spaced words here")
t.setHorizScale(150)
t.textLine("wide")
c.drawText(t)
c.saveState()
c.translate(300, 100)
c.rotate(30)
c.setFont("Helvetica", 12)
c.drawString(0, 0, "rotated")
c.restoreState()
c.showPage()
c.save()
