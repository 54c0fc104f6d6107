import sys
from reportlab.pdfgen import canvas
from reportlab.pdfbase.cidfonts import UnicodeCIDFont
from reportlab.pdfbase import pdfmetrics
pdfmetrics.registerFont(UnicodeCIDFont('HeiseiMin-W3', isVertical=True))
pdfmetrics.registerFont(UnicodeCIDFont('STSong-Light'))
c = canvas.Canvas(sys.argv[1], pagesize=(200, 240), pageCompression=0)
c.setFont('HeiseiMin-W3', 20)
c.drawString(60, 220, "日本語の縦書き")
c.drawString(120, 220, "テキスト")
c.setFont('STSong-Light', 16)
c.drawString(20, 20, "中文文本")
c.showPage()
c.save()
