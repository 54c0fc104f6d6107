// Excel chart substream reader: the records of a chart sheet's or an
// embedded chart's substream into a Chart, and the series' worksheet
// references resolved into their values once every sheet is read.
#pragma once

#include "office/excel/chart_model.h"
#include "office/excel/xls_reader.h"

// Reads the records after a chart substream's BOF up to its EOF into chart.
// 13824 for a chart structure the reader refuses (a missing BEGIN where one
// is required, an axis, axis line or axis parent of an unknown kind, series
// data of an unknown type, a cached cell that does not fit its series), the
// stream's errors, 1.
[[nodiscard]] ErrorNumber XlsChart_readChart(XlsImportState* state, Chart* chart);
// Fills the values and categories of every series of the state's charts
// that refer to worksheet cells from those cells. 1 when memory runs out.
[[nodiscard]] ErrorNumber XlsChart_resolveReferences(XlsImportState* state);
