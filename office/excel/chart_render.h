// Excel chart rendering: a Chart drawn into a fixed-layout group of the
// document as style, path and text nodes: the chart and plot frames, the
// value axis with its gridlines and labels, titles, line, bar (clustered or
// stacked) and pie charts, category labels and the legend.
#pragma once

#include <cstdint>

#include "office/excel/chart_model.h"
#include "platform/context.h"
#include "platform/error.h"

struct Umo_Document;
struct Umo_Node;

// The value axis scale of a line or bar chart.
struct ChartScale {
    std::int32_t intervals;       // major intervals on the axis
    std::int32_t belowZero;       // of them, below zero
    std::int32_t intervalHeight;  // 16.16 inches
    double major;
    std::int32_t labelGap;
    double minimum, maximum;
};

// The interval count n (4 to 10) and major unit of a span from minimum to
// maximum, starting from step and widening the span by 5 % when asked.
// False when no finite scale exists (non-finite or empty input).
bool XlsChart_tickSearch(double minimum, double maximum, double step, bool widen, std::int32_t* count,
                         double* major);
// The scale of the chart's primary value axis over its series' values;
// non-finite values are left out. False when there is nothing to scale.
bool XlsChart_computeScale(const Chart* chart, std::int32_t plotHeight, std::int32_t plotLeft, ChartScale* out);
// A point's value as the chart plots it (stacked and 100 % groups sum the
// series before it).
double XlsChart_pointValue(const Chart* chart, std::uint32_t series, std::uint32_t point);

// Draws chart into group (a fixed-layout group whose first child places it).
// The document's errors; 1.
[[nodiscard]] ErrorNumber XlsChart_render(EngineContext* ctx, Umo_Document* document, Umo_Node* group,
                                          const Chart* chart);
// The same for a group whose first child puts the chart's corner at x, y
// (16.16 inches): the labels, which move the position, put it back there.
[[nodiscard]] ErrorNumber XlsChart_renderAt(EngineContext* ctx, Umo_Document* document, Umo_Node* group,
                                            const Chart* chart, std::int32_t x, std::int32_t y);
