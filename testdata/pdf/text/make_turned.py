import math
import sys
from reportlab.pdfgen import canvas
c = canvas.Canvas(sys.argv[1], pagesize=(300, 300), pageCompression=0)


def line(matrix, text, scale=100):
    t = c.beginText()
    t.setFont("Helvetica", 14)
    t.setHorizScale(scale)
    t.setTextTransform(*matrix)
    t.textOut(text)
    c.drawText(t)


a = math.radians(30)
line((math.cos(a), math.sin(a), -math.sin(a), math.cos(a), 30, 30), "Turned thirty")
line((0, 1, -1, 0, 270, 40), "Upward ninety")
line((1, 0, 0.45, 1, 30, 260), "Slanted text")
line((1, 0, 0, 1, 30, 230), "Narrow fifty percent", 50)
line((1.6, 0, 0, 0.8, 30, 200), "Stretched")
line((1, 0, 0, 1, 30, 170), "Upright plain")
c.showPage()
c.save()
