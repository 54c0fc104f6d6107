import sys
from reportlab.pdfgen import canvas
from reportlab.pdfbase.cidfonts import UnicodeCIDFont
from reportlab.pdfbase import pdfmetrics
pdfmetrics.registerFont(UnicodeCIDFont('HeiseiMin-W3'))
pdfmetrics.registerFont(UnicodeCIDFont('STSong-Light'))
c = canvas.Canvas(sys.argv[1], pagesize=(300, 120), pageCompression=0)
c.setFont('HeiseiMin-W3', 16)
c.drawString(20, 80, "日本語のテキスト")
c.setFont('STSong-Light', 16)
c.drawString(20, 40, "中文文本")
c.showPage()
c.save()
