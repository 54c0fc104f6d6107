import sys
from reportlab.pdfgen import canvas
c = canvas.Canvas(sys.argv[1], pagesize=(360, 200), pageCompression=0)
y = 180
for f in ["Times-Roman", "Times-Italic", "Times-BoldItalic", "Helvetica", "Courier", "Courier-Bold"]:
    c.setFont(f, 14)
    c.drawString(10, y, "\u2022 \u00e9\u00e8\u00fc\u00df\u00e6\u00f8 Mixed iiii MMMM")
    y -= 24
c.setFont("Courier", 14)
c.drawString(10, y, "0123456789" * 3)
c.showPage()
c.save()
