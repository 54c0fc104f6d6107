#!/usr/bin/python3
# Makes lo-dates.xls with LibreOffice (packages libreoffice-calc-nogui and
# python3-uno): a data sheet whose categories are dates (numbers in a date
# format) and a line chart of them embedded in it, saved as Excel 97-2003.
# Run: /usr/bin/python3 lo_dates.py lo-dates.xls
import sys

import uno
from lo_calc import calc_document, prop
from com.sun.star.awt import Rectangle
from com.sun.star.table import CellRangeAddress


with calc_document(sys.argv[1] if len(sys.argv) > 1 else "lo-dates.xls", "lo-dates", 2814) as doc:
    sheet = doc.Sheets.getByIndex(0)
    sheet.Name = "Data"
    # 45292 is 2024-01-01 (days since 1899-12-30).
    rows = [["Day", "Sales"], [45292, 10], [45293, 40], [45294, 50], [45295, 20]]
    formats = doc.NumberFormats
    locale = uno.createUnoStruct("com.sun.star.lang.Locale")
    dateFormat = formats.queryKey("YYYY-MM-DD", locale, False)
    if dateFormat == -1:
        dateFormat = formats.addNew("YYYY-MM-DD", locale)
    for r, row in enumerate(rows):
        for c, value in enumerate(row):
            cell = sheet.getCellByPosition(c, r)
            if isinstance(value, str):
                cell.String = value
            else:
                cell.Value = value
                if c == 0:
                    cell.NumberFormat = dateFormat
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

    add("Line", 3, 0, 1, "LineDiagram")
