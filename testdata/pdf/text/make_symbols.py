import sys
from reportlab.pdfgen import canvas
c = canvas.Canvas(sys.argv[1], pagesize=(300, 160), pageCompression=0)
c.setFont("Symbol", 18)
c.drawString(20, 120, "\u03b1\u03b2\u03b3\u03b4 \u03a3\u03a9 \u2211\u222b\u2264\u221e")
c.setFont("ZapfDingbats", 18)
c.drawString(20, 80, "\u2701\u2708\u2713\u2714\u2717\u2720\u2726\u2756\u2794")
c.setFont("Helvetica", 12)
c.drawString(20, 40, "Helvetica beside them")
c.showPage()
c.save()
