#!/usr/bin/python3
# Makes lo-charts.xls with LibreOffice (packages libreoffice-calc-nogui and
# python3-uno): a data sheet and four charts embedded in it (clustered bar,
# stacked bar, line, pie), saved as Excel 97-2003.
# Run: /usr/bin/python3 lo_charts.py lo-charts.xls
import sys

from lo_calc import calc_document, prop
from com.sun.star.awt import Rectangle
from com.sun.star.table import CellRangeAddress


with calc_document(sys.argv[1] if len(sys.argv) > 1 else "lo-charts.xls", "lo-charts", 2813) as doc:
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
    charts = sheet.Charts

    def add(name, column, row, columns, diagram, stacked=False):
        area = CellRangeAddress()
        area.Sheet, area.StartColumn, area.StartRow, area.EndColumn, area.EndRow = 0, 0, 0, columns, 4
        rect = Rectangle(column * 2300, row * 450, 11000, 7000)
        charts.addNewByName(name, rect, (area,), True, True)
        chart = charts.getByName(name).EmbeddedObject
        chart.setDiagram(chart.createInstance("com.sun.star.chart." + diagram))
        chart.HasMainTitle = True
        chart.Title.String = name
        if stacked:
            chart.Diagram.Stacked = True

    add("Bar", 4, 0, 2, "BarDiagram")
    add("Stacked", 4, 17, 2, "BarDiagram", stacked=True)
    add("Line", 10, 0, 2, "LineDiagram")
    add("Pie", 10, 17, 1, "PieDiagram")
