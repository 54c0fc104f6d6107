#!/usr/bin/python3
# Makes lo-gradients.xls with LibreOffice (packages libreoffice-calc-nogui and
# python3-uno): a data sheet and a column chart embedded in it whose chart
# area, plot area (wall), legend and first series are filled with linear
# gradients, with a category axis title and a value axis title turned by 90
# degrees, saved as Excel 97-2003.
# Run: /usr/bin/python3 lo_gradients.py lo-gradients.xls
import sys

from lo_calc import calc_document, prop
from com.sun.star.awt import Gradient, Rectangle
from com.sun.star.awt.GradientStyle import LINEAR
from com.sun.star.drawing.FillStyle import GRADIENT
from com.sun.star.table import CellRangeAddress



def gradient(start, end, angle):
    g = Gradient()
    g.Style = LINEAR
    g.StartColor, g.EndColor = start, end
    g.Angle = angle  # tenths of a degree
    g.Border, g.XOffset, g.YOffset = 0, 50, 50
    g.StartIntensity = g.EndIntensity = 100
    g.StepCount = 0
    return g


def shade(chart, target, start, end, angle):
    # The chart's parts name their gradient in the chart's gradient table.
    table = chart.createInstance("com.sun.star.drawing.GradientTable")
    name = "shade%06x%06x%d" % (start, end, angle)
    if not table.hasByName(name):
        table.insertByName(name, gradient(start, end, angle))
    target.setPropertyValue("FillStyle", GRADIENT)
    target.setPropertyValue("FillGradientName", name)


with calc_document(sys.argv[1] if len(sys.argv) > 1 else "lo-gradients.xls", "lo-gradients", 2814) as doc:
    sheet = doc.Sheets.getByIndex(0)
    sheet.Name = "Data"
    rows = [["Month", "North", "South"], ["Jan", 10, 30], ["Feb", 40, 25], ["Mar", 50, 15], ["Apr", 20, 35]]
    for r, row in enumerate(rows):
        for c, value in enumerate(row):
            cell = sheet.getCellByPosition(c, r)
            if isinstance(value, str):
                cell.String = value
            else:
                cell.Value = value
    area = CellRangeAddress()
    area.Sheet, area.StartColumn, area.StartRow, area.EndColumn, area.EndRow = 0, 0, 0, 2, 4
    sheet.Charts.addNewByName("Shaded", Rectangle(3 * 2300, 0, 9500, 7500), (area,), True, True)
    chart = sheet.Charts.getByName("Shaded").EmbeddedObject
    chart.setDiagram(chart.createInstance("com.sun.star.chart.BarDiagram"))
    chart.HasMainTitle = True
    chart.Title.String = "Shaded"
    chart.HasLegend = True
    diagram = chart.Diagram
    diagram.HasXAxisTitle = True
    diagram.XAxisTitle.String = "Month"
    diagram.HasYAxisTitle = True
    diagram.YAxisTitle.String = "Sales"
    diagram.YAxisTitle.TextRotation = 9000
    shade(chart, chart.Area, 0xFFFFFF, 0x9FC5E8, 0)
    shade(chart, diagram.Wall, 0xFFF2CC, 0xF6B26B, 900)
    shade(chart, chart.Legend, 0xFFFFFF, 0xB6D7A8, 0)
    shade(chart, diagram.getDataRowProperties(0), 0x1C4587, 0x6FA8DC, 0)
