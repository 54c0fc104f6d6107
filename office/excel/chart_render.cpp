// Excel chart rendering. Geometry is in 16.16 inches from the chart's
// top-left corner, y downward; paths take y upward, so their y is negated.
#include "office/excel/chart_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/style.h"
#include "engine/document/property.h"
#include "engine/document/umo_gradient.h"
#include "graphics/fixed_math.h"
#include "graphics/path.h"
#include "graphics/transform.h"
#include "office/office_art_draw.h"
#include "office/excel/number_format.h"
#include "office/excel/sheet_book.h"
#include "office/excel/xls_reader.h"
#include "platform/heap.h"

namespace {

// Serves as the threshold below which a sum, span or step counts as zero, in pie totals, percent
// totals, logarithms and scale checks. Comparing against it instead of 0 also keeps divisions away
// from tiny rounding leftovers.
constexpr double k_eps = 2.220446049250313e-16;
constexpr std::uint16_t k_paintFill = 193;
constexpr std::uint16_t k_paintGradient = 194;
constexpr std::uint16_t k_paintGradientStroke = 197;
constexpr std::uint16_t k_paintStroke = 195;
constexpr std::uint16_t k_paintFillStroke = 196;
// The cap on title heights: 15000 / 65536 inch is about 0.23 inch, or 16.5 points.
constexpr std::int32_t k_maxLabel = 15000;
// Axis, category and legend labels are at most 10 points high.
constexpr std::int32_t k_maxSmall = 10 * 65536 / 72;

// The state the drawing functions share. paint() puts a styled group in paintGroup and addPath()
// appends to it, so the paint must be set before the paths that need it. The plot area is measured
// from the chart's corner. The destructor gives up the reference to the last paint group, so a
// Draw is passed by reference: a copy would release it a second time.
struct Draw {
    EngineContext* ctx;
    Umo_Document* document;
    Umo_Node* group;
    const Chart* chart;
    std::int32_t px, py, pw, ph;  // the plot area
    Umo_Node* paintGroup;         // where paths go: a group carrying their paint
    // Zero leaves the property out of the style. The chart functions set it before their first
    // paint(), as a later change would not reach a group already made.
    std::uint16_t join;           // the drawing mode of the chart group's paths
    // text() adds these to its positions. The path functions do not: they pass coordinates
    // measured from the chart's corner.
    std::int32_t ox, oy;          // where the group's first child puts the chart's corner
    ~Draw() { Umo_Node_release(document, paintGroup); }
};

// Lays the bytes out in memory order r, g, b, a and leaves the rest of the word zero. On a
// little-endian machine opaque red {255, 0, 0, 255} becomes 0xFF0000FF.
std::intptr_t colourWord(ChartColour c)
{
    const std::uint8_t rgba[4] = {c.r, c.g, c.b, c.a};
    std::intptr_t word = 0;
    std::memcpy(&word, rgba, 4);
    return word;
}

// For a keyword property the type itself carries the value and a is 0, as with the paint mode and
// the text alignment. For a pair, a and b are its two halves.
ErrorNumber addProperty(Umo_Rule* rule, std::uint32_t id, std::uint16_t type, std::intptr_t a, std::intptr_t b = 0)
{
    Umo_Property p{};
    Umo_Property_setValue2(&p, id, type, a, b);
    return Umo_Rule_addProperty(rule, &p);
}

// The paint of the next paths (fill colour, line colour, line width of
// width x 0.01 inch): a group of their own whose style carries it.
// A gradient, when given, fills in place of the fill colour (the mode is
// then the gradient's).
ErrorNumber paint(Draw& d, std::uint16_t mode, ChartColour fill, ChartColour line, double width,
                  Umo_Gradient* gradient = nullptr)
{
    // The rule belongs to this function until the group takes it. Each step runs only while e is
    // still clear, so every path reaches the single clean-up at the end.
    Umo_Rule* rule = nullptr;
    ERR_TRY(Umo_Rule_create(&rule));
    ErrorNumber e = addProperty(rule, UmoProp_position, UmoType_pair, 0, 0);
    if (e == Err_none)
        e = addProperty(rule, UmoProp_engine125, mode, 0);
    if (e == Err_none && gradient != nullptr) {
        Umo_Property p{};
        Umo_Property_setGradient(&p, gradient);  // the rule keeps a copy
        e = Umo_Rule_addProperty(rule, &p);
    } else if (e == Err_none) {
        e = addProperty(rule, UmoProp_color, UmoType_colour, colourWord(fill));
    }
    if (e == Err_none)
        e = addProperty(rule, UmoProp_engine127, UmoType_colour, colourWord(line));
    // The width in hundredths of an inch becomes 16.16 inches: 1.0 gives 655 and 4.0 gives 2621,
    // the fraction being cut off.
    if (e == Err_none)
        e = addProperty(rule, UmoProp_engine128, UmoType_length, std::intptr_t(width * 0.01 * 65536));
    if (e == Err_none && d.join != 0)
        e = addProperty(rule, UmoProp_engine129, d.join, 0);
    Umo_Node* group = nullptr;
    if (e == Err_none)
        e = Umo_Node_create(d.document, d.group, Umo_Insert_lastChild, 0, &group);
    if (e == Err_none) {
        // Once the slot is set the group owns the rule, so the pointer is cleared to keep the free
        // below from destroying a rule in use. If setting it fails, the rule is still ours and is
        // freed.
        e = Umo_Group_setRuleSlot(d.document, group, Umo_RuleSlot_style, rule);
        if (e == Err_none)
            rule = nullptr;
    }
    Umo_Rule_free(rule);
    // Gives up the reference to the previous paint group before the new one takes its place. If no
    // group could be created, paintGroup becomes null and addPath() would fall back to the chart's
    // group, but callers stop on the error first.
    Umo_Node_release(d.document, d.paintGroup);
    d.paintGroup = group;
    return e;
}

// Takes over the path whatever the outcome: the node has it on success, and it is freed here on
// failure. A caller must not use or free it afterwards.
ErrorNumber addPath(Draw& d, GfxPath* path)
{
    ErrorNumber e = Umo_Node_createPath(d.document, d.paintGroup != nullptr ? d.paintGroup : d.group,
                                        Umo_Insert_lastChild, nullptr, path);
    if (e != Err_none)
        GfxPath_free(path);
    return e;
}

ErrorNumber newPath(GfxPath** path)
{
    return GfxPath_create(path, 0x10000);
}

ErrorNumber rect(Draw& d, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h)
{
    // An empty or inverted rectangle is no error and adds no node. A bar of height zero ends here.
    if (w <= 0 || h <= 0)
        return Err_none;
    GfxPath* path = nullptr;
    ERR_TRY(newPath(&path));
    // Negating y swaps the edges, so the bottom edge becomes the smaller value. With y = 100 and h
    // = 50 the rectangle runs from -150 to -100.
    const GfxRect r{x, -(y + h), x + w, -y};
    ErrorNumber e = GfxPath_addRect(path, &r);
    if (e != Err_none) {
        GfxPath_free(path);
        return e;
    }
    return addPath(d, path);
}

ErrorNumber line(Draw& d, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1)
{
    GfxPath* path = nullptr;
    ERR_TRY(newPath(&path));
    ErrorNumber e = GfxPath_moveTo(path, x0, -y0);
    if (e == Err_none)
        e = GfxPath_lineTo(path, x1, -y1);
    if (e != Err_none) {
        GfxPath_free(path);
        return e;
    }
    return addPath(d, path);
}

// Counts UTF-16 units up to the terminator, and takes null as an empty text. Callers rely on that
// for labels that were not filled in.
std::uint32_t length(const char16_t* text)
{
    std::uint32_t n = 0;
    while (text != nullptr && text[n] != 0)
        ++n;
    return n;
}

// A label: its anchor (left, centre or right end by align, y its top), its
// size, black. The label is a group whose style carries its alignment, so
// that the anchor is its middle, right or left end, vertically its middle.
// A label turned by angle degrees (counter-clockwise) turns about its anchor.
ErrorNumber text(Draw& d, const char16_t* chars, std::int32_t x, std::int32_t y, std::int32_t size,
                 std::uint16_t align, std::int32_t angle = 0)
{
    const std::uint32_t n = length(chars);
    // The fitting code can shrink a size to zero or below when there is no room. Such a label is
    // left out without an error.
    if (n == 0 || size <= 0)
        return Err_none;
    Umo_Rule* rule = nullptr;
    ERR_TRY(Umo_Rule_create(&rule));
    ErrorNumber e = addProperty(rule, UmoProp_position, UmoType_pair, 0, 0);
    if (e == Err_none)
        e = addProperty(rule, UmoProp_color, UmoType_colour, colourWord(ChartColour{0, 0, 0, 255}));
    if (e == Err_none)
        e = addProperty(rule, UmoProp_fontSize, UmoType_length, size);
    if (e == Err_none)
        e = addProperty(rule, UmoProp_textAlign, align, 0);
    if (e == Err_none)
        e = addProperty(rule, UmoProp_verticalAlign, UmoKw_middle, 0);
    if (e == Err_none && angle != 0) {
        auto* turn = static_cast<std::int32_t*>(Heap_alloc(Umo_blockSize));
        if (turn == nullptr) {
            e = Err_outOfMemory;
        } else {
            // The cosine is taken as the sine of angle + 90. textAngle() yields -90 to 90, so the
            // arguments stay within -90 to 180. For 90 degrees the sine is one and the cosine
            // zero, giving the matrix 0, 1, -1, 0 with no shift.
            const std::int32_t sine = FixedMath_sinDeg(angle), cosine = FixedMath_sinDeg(angle + 90);
            const std::int32_t words[6] = {cosine, sine, -sine, cosine, 0, 0};
            std::memcpy(turn, words, sizeof words);
            Umo_Property p{};
            Umo_Property_setPointer(&p, UmoProp_engine134, turn);
            e = Umo_Rule_addProperty(rule, &p);  // the rule keeps a copy
            Heap_free(turn);
        }
    }
    Umo_Node* group = nullptr;
    if (e == Err_none)
        e = Umo_Node_create(d.document, d.group, Umo_Insert_lastChild, 0, &group);
    if (e == Err_none) {
        // As in paint(), the group owns the rule from here on, and the pointer is cleared so that
        // the free below skips it.
        e = Umo_Group_setRuleSlot(d.document, group, Umo_RuleSlot_style, rule);
        if (e == Err_none)
            rule = nullptr;
    }
    Umo_Rule_free(rule);
    // y is the label's top but the style aligns by the vertical middle, so half the size is added:
    // a top of 1000 with a size of 600 places the anchor at 1300. This position node must come
    // before the text node it applies to.
    Umo_PropertyValue at{UmoProp_position, UmoType_pair, 0, {d.ox + x, d.oy + y + size / 2}};
    if (e == Err_none)
        e = Umo_Node_createStyle(d.document, group, Umo_Insert_lastChild, nullptr, &at);
    if (e == Err_none)
        e = Umo_Node_createText(d.document, group, Umo_Insert_lastChild, nullptr, chars, n);
    // The position holds for what follows the label in the layout: back to
    // the chart's corner.
    Umo_PropertyValue origin{UmoProp_position, UmoType_pair, 0, {d.ox, d.oy}};
    if (e == Err_none)
        e = Umo_Node_createStyle(d.document, group, Umo_Insert_lastChild, nullptr, &origin);
    // Drops this function's own reference, on success and failure alike.
    Umo_Node_release(d.document, group);
    return e;
}

// A text fitted to the width from left to right and to height, anchored by
// align (left end, centre or right end) and centred vertically on y + height / 2.
ErrorNumber fittedText(Draw& d, const char16_t* chars, std::int32_t left, std::int32_t right, std::int32_t y,
                       std::int32_t height, std::uint16_t align, std::int32_t angle = 0)
{
    const std::uint32_t n = length(chars);
    if (n == 0)
        return Err_none;
    std::int32_t size = height;
    // Takes a character as 10/12 of the size wide, and shrinks the size when the text would
    // overrun. Ten characters in a width of 60000 get 6000 each; a height of 9000 would need 7500,
    // so the size becomes 7200. The caller then centres it 900 below y. If right lies left of
    // left, the size turns negative and text() draws nothing.
    const std::int64_t perChar = (std::int64_t(right) - left) / n;
    if (perChar < size * 10 / 12)
        size = std::int32_t(perChar * 12 / 10);
    const std::int32_t x = align == UmoKw_center ? left + (right - left) / 2 : align == UmoKw_right ? right : left;
    return text(d, chars, x, y + (height - size) / 2, size, align, angle);
}

// A text's turn in degrees, counter-clockwise: 1 to 90 as they are, 91 to
// 180 clockwise by the amount above 90; 0 and stacked text (255) unturned.
std::int32_t textAngle(const ChartText* t)
{
    if (t == nullptr || t->rotation == 0 || t->rotation > 180)
        return 0;
    // 30 stays 30, while 120 gives -30 and 180 gives -90.
    return t->rotation <= 90 ? std::int32_t(t->rotation) : 90 - std::int32_t(t->rotation);
}

// The gradient of a fill (a shade fill, types 5 to 7), through the drawings'
// gradient builder; null for a fill of another type.
// A fill colour's bytes: one that names a palette entry (bit 27) takes the
// book's red, green and blue for it.
void fillRgba(const Chart* chart, std::uint32_t raw, ChartColour c, std::uint8_t out[4])
{
    // The low byte is mapped to a palette entry, and an entry beyond the palette falls back to the
    // first. The alpha of c is kept, since the palette supplies just the three colours. Without a
    // book the colour stays as given.
    if ((raw & 0x08000000) != 0 && chart->book != nullptr) {
        const std::uint8_t entry = Xls_paletteIndex(raw & 0xFF);
        const std::uint8_t* p = chart->book->palette[entry < SheetBook_paletteEntries ? entry : 0];
        c = ChartColour{p[0], p[1], p[2], c.a};
    }
    out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = c.a;
}

ErrorNumber gradientOf(const Chart* chart, const ChartFill* fill, Umo_Gradient** out)
{
    *out = nullptr;
    // A null result without an error tells the caller to use the solid colour. A gradient that is
    // returned belongs to the caller, who frees it.
    if (fill == nullptr || fill->type < 5 || fill->type > 7)
        return Err_none;
    OfficeArtFill f{};
    f.fillType = std::int32_t(fill->type);
    fillRgba(chart, fill->rawColour, fill->colour, f.fillColour);
    fillRgba(chart, fill->rawBackColour, fill->backColour, f.backColour);
    f.shadeType = fill->shadeType;
    if ((fill->shadeType & 8) != 0)
        f.modifier = fill->rawBackColour;
    f.focus = std::int32_t(fill->focus);
    // Only the built-in presets are known: a fill of colours of its own
    // shades from its fill colour to its back colour.
    f.presetOrCount = fill->shadePreset >= 136 && fill->shadePreset <= 159 ? std::int32_t(fill->shadePreset) : 0;
    f.toRight = std::int32_t(fill->toRight);
    f.toBottom = std::int32_t(fill->toBottom);
    f.angleClass = std::int32_t(std::min<std::uint32_t>(fill->angle, 7));
    return OfficeArt_makeGradient(&f, out);
}

// Paints the next paths with the fill's gradient when it makes one, else
// with the solid colours.
ErrorNumber paintFilled(Draw& d, bool stroke, const ChartFill* fill, ChartColour area, ChartColour line)
{
    Umo_Gradient* gradient = nullptr;
    ERR_TRY(gradientOf(d.chart, fill, &gradient));
    if (gradient == nullptr)
        return paint(d, stroke ? k_paintFillStroke : k_paintFill, area, line, 1.0);
    const ErrorNumber e = paint(d, stroke ? k_paintGradientStroke : k_paintGradient, area, line, 1.0, gradient);
    // The rule holds its own copy of the gradient, so it is freed here whether or not paint()
    // succeeded.
    Heap_free(gradient);
    return e;
}

ErrorNumber frame(Draw& d, const ChartFrameFormat& f, std::int32_t x, std::int32_t y, std::int32_t w,
                  std::int32_t h)
{
    // Line pattern 5 means no outline and area pattern 0 no fill, but a gradient fill counts as a
    // fill even with area pattern 0. With neither, the frame adds nothing and leaves the current
    // paint as it was.
    const bool stroke = f.line.pattern != 5;
    const bool shaded = f.fill != nullptr && f.fill->type >= 5 && f.fill->type <= 7;
    const bool fill = f.area.pattern != 0 || shaded;
    if (!stroke && !fill)
        return Err_none;
    if (fill)
        ERR_TRY(paintFilled(d, stroke, f.fill, f.area.foreground, f.line.colour));
    else
        ERR_TRY(paint(d, k_paintStroke, f.area.foreground, f.line.colour, 1.0));
    return rect(d, x, y, w, h);
}

// The fill of the series' first data format, or null.
const ChartFill* seriesFill(const Chart* chart, std::uint32_t s)
{
    // An index past the last series, a missing series and one without formats all give null, which
    // gradientOf() takes as no gradient. The fill is that of the whole series' first format, so
    // the points of a pie share it.
    const ChartSeries* series = s < chart->seriesCount ? chart->series[s] : nullptr;
    return series != nullptr && series->formats != nullptr ? series->formats->fill : nullptr;
}

// Must hold before a series' values are read as numbers; the callers skip a series that fails it.
bool numeric(const ChartSeries* s)
{
    return s->valueType == ChartData_numbers && s->values.values != nullptr;
}

// The two counts can differ. The smaller one limits drawing to points that have both a category
// and a value.
std::uint32_t pointCount(const ChartSeries* s)
{
    return std::min<std::uint32_t>(s->categoryCount, s->valueCount);
}

// Colours of point p of series s: the palette's by number, then the
// series' data formats.
void seriesColours(const Chart* chart, std::uint32_t p, std::uint32_t s, bool wantLine, bool wantArea,
                   ChartColour* lineOut, ChartColour* areaOut)
{
    // These defaults remain when the chart has no book to take a palette from and no format
    // overrides them.
    ChartColour area{0, 0, 0, 255}, stroke{255, 255, 255, 255};
    if (chart->book != nullptr) {
        // A pie colours by point, the other types by series. The colours start at palette entry 16
        // and wrap after 55: k = 0 takes entry 16, k = 39 entry 55 and k = 40 entry 0.
        const std::uint32_t k = chart->type == ChartType_pie ? p : s;
        const std::uint8_t* c = chart->book->palette[(k + 16) % 56];
        area = ChartColour{c[0], c[1], c[2], 255};
        // With both colours wanted, as for bars and slices, the outline takes the chart frame's
        // line colour. A line chart asks for the line alone and gets the palette colour.
        stroke = wantLine && wantArea ? chart->chartFrame.line.colour : area;
    }
    const ChartSeries* series = s < chart->seriesCount ? chart->series[s] : nullptr;
    for (const ChartDataFormat* f = series != nullptr ? series->formats : nullptr; f != nullptr; f = f->next) {
        // 0xFFFF marks a format for the whole series, so those and the point's own format apply,
        // later ones overriding earlier ones. The search ends at the point's own format. Callers
        // that want the series' general look pass 0xFFFE as the point, which leaves out formats
        // meant for ordinary points.
        if (f->point != 0xFFFF && f->point != p)
            continue;
        // Flag bit 0 marks an automatic colour: the format then leaves the colour found so far.
        // The area below works the same way.
        if (f->line != nullptr && (f->line->flags & 1) == 0)
            stroke = f->line->colour;
        if (f->area != nullptr && (f->area->flags & 1) == 0)
            area = f->area->foreground;
        if (f->point == p)
            break;
    }
    *lineOut = stroke;
    *areaOut = area;
}

ErrorNumber format(Draw& d, double value, std::uint32_t index, const char16_t* code, char16_t** out)
{
    SheetString shown{};
    const std::uint32_t flags = SheetFormat_showZeros | (d.chart->date1904 != 0 ? std::uint32_t(SheetFormat_date1904) : 0u);
    ERR_TRY(SheetFormat_formatValue(std::uint16_t(index), code, SheetValue_number, &value, flags, &shown, d.ctx, 2048,
                                    nullptr));
    // Labels are drawn in one style, so the formatting runs are dropped. The text passes to the
    // caller, who frees it.
    Heap_free(shown.runs);
    *out = shown.text;
    return Err_none;
}

// The label of category c: its text, or its number (the 1-based category
// number without values) in the categories' format.
ErrorNumber categoryLabel(Draw& d, std::uint32_t c, char16_t** out)
{
    *out = nullptr;
    // The first series supplies the categories for the whole chart, so there must be at least one
    // series. XlsChart_renderAt() returns before the chart functions when there is none.
    const ChartSeries* first = d.chart->series[0];
    const ChartValueArray* cats = first->categories.values;
    if (first->categoryType == ChartData_texts || ChartValueArray_textAt(cats, c) != nullptr) {
        const char16_t* t = ChartValueArray_textAt(cats, c);
        // A text category without a text gets a null label and no error, and its slot stays blank.
        if (t == nullptr)
            return Err_none;
        const std::uint32_t n = length(t);
        *out = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
        if (*out == nullptr)
            return Err_outOfMemory;
        std::memcpy(*out, t, (n + 1) * sizeof(char16_t));
        return Err_none;
    }
    // A category without a number shows its position, so the first one reads as 1.
    const double value = ChartValueArray_hasNumber(cats, c) ? ChartValueArray_numberAt(cats, c) : double(c + 1);
    return format(d, value, first->categories.numberFormat, first->categories.code, out);
}

// Labels under the plot area, each centred under its slot.
ErrorNumber categoryLabels(Draw& d, std::uint32_t count, std::int32_t slot)
{
    const ChartAxis* axis = d.chart->primary.category;
    // A tick interval of 0 hides the labels of a bar chart but not those of a line chart.
    if (count == 0 || (axis != nullptr && axis->tickInterval == 0 && d.chart->type == ChartType_bar))
        return Err_none;
    const std::int32_t room = (d.chart->bottom - d.chart->top) - (d.py + d.ph);
    std::int32_t size = std::min<std::int32_t>(std::int32_t(room * 0.8), k_maxSmall);
    std::uint32_t longest = 1;
    // Zeroed, so that the loop at the end can pass over every slot even when making the labels
    // stopped halfway.
    char16_t** labels = static_cast<char16_t**>(Heap_calloc(count, sizeof(char16_t*)));
    if (labels == nullptr)
        return Err_outOfMemory;
    ErrorNumber e = Err_none;
    for (std::uint32_t c = 0; e == Err_none && c < count; ++c) {
        e = categoryLabel(d, c, &labels[c]);
        longest = std::max(longest, length(labels[c]));
    }
    // A character is taken as two thirds of the size wide (digits, which
    // dates and numbers are made of, are about that), so the longest label
    // fits its slot and neighbours do not run into each other.
    size = std::min<std::int32_t>(size, std::int32_t(std::int64_t(slot) * 3 / (2 * std::int64_t(longest))));
    // An axis with a font height larger than that draws its labels at that
    // height, but only as many as fit: a label is drawn once the slots since
    // the last one drawn are as wide as the longest label.
    std::int64_t labelWidth = 0;
    if (axis != nullptr && axis->fontHeight != 0) {
        // The font height is in twentieths of a point, 1440 to the inch; adding 720 rounds to the
        // nearest unit. A height of 160, or 8 points, gives 7282.
        const std::int32_t height =
            std::min<std::int32_t>(std::int32_t((std::int64_t(axis->fontHeight) * 65536 + 720) / 1440), k_maxSmall);
        if (height > size) {
            size = height;
            labelWidth = std::int64_t(longest) * height * 2 / 3;
        }
    }
    const bool reverse = axis != nullptr && (axis->categoryFlags & 4) != 0;
    std::int64_t accumulated = labelWidth;  // the first label is drawn
    for (std::uint32_t c = 0; e == Err_none && c < count; ++c) {
        const std::uint32_t at = reverse ? count - 1 - c : c;
        // With a label width of 25000 and slots of 10000, category 0 is drawn, 1 and 2 are skipped
        // while the sum grows to 30000, and category 3 is drawn. When labelWidth is 0 this test
        // fails for each label, so none is skipped.
        if (accumulated < labelWidth) {
            accumulated += slot;
            continue;
        }
        accumulated = slot;
        e = text(d, labels[c], d.px + std::int32_t(at) * slot + slot / 2, d.py + d.ph + room / 10, size, UmoKw_center);
    }
    for (std::uint32_t c = 0; c < count; ++c)
        Heap_free(labels[c]);
    Heap_free(labels);
    return e;
}

ErrorNumber categoryGridlines(Draw& d, std::uint32_t count, std::int32_t slot)
{
    const ChartAxis* axis = d.chart->primary.category;
    if (axis == nullptr || axis->lines[ChartAxisLine_major] == nullptr || count == 0)
        return Err_none;
    const ChartLineFormat& f = *axis->lines[ChartAxisLine_major];
    ERR_TRY(paint(d, k_paintStroke, f.colour, f.colour, 1.0));
    // Draws the boundaries between slots and leaves out the plot's own left and right edges: 4
    // categories give 3 lines.
    for (std::uint32_t c = 1; c < count; ++c)
        ERR_TRY(line(d, d.px + std::int32_t(c) * slot, d.py, d.px + std::int32_t(c) * slot, d.py + d.ph));
    return Err_none;
}

bool logarithmic(const Chart* chart)
{
    const ChartAxis* axis = chart->primary.value;
    return axis != nullptr && axis->range != nullptr && (axis->range->flags & 0x20) != 0;
}

// Turns a value into the axis' own units. On a logarithmic axis 1000 becomes 3, while zero and
// negative values, which have no logarithm, become 0. The scale is computed in the same units, so
// compare a value with it only after this step.
double plotted(const Chart* chart, double v)
{
    if (!logarithmic(chart))
        return v;
    return v < k_eps ? 0 : std::log10(v);
}

// Maps the minimum to the plot's bottom and the maximum to its top. With py = 1000, ph = 8000 and
// a scale of 0 to 40, a value of 10 lands at 9000 - 2000 = 7000. The span must not be zero, which
// XlsChart_computeScale() ensures by refusing such a scale. The clamp keeps the conversion to 32
// bits in range.
std::int32_t yOf(const Draw& d, const ChartScale& scale, double v)
{
    const double span = scale.maximum - scale.minimum;
    const double y = double(d.py + d.ph) - (v - scale.minimum) * d.ph / span;
    return std::int32_t(std::clamp(y, -1e9, 1e9));
}

ErrorNumber valueAxis(Draw& d, const ChartScale& scale)
{
    const Chart* chart = d.chart;
    const ChartAxis* axis = chart->primary.value;
    const ChartSeries* first = chart->seriesCount > 0 ? chart->series[0] : nullptr;
    std::uint32_t index = 15;
    const char16_t* code = nullptr;
    if (first != nullptr) {
        index = first->values.numberFormat;
        code = first->values.code;
    }
    // A format set on the axis replaces the first series' format. Its code is looked up in the
    // book, and stays null without one.
    if (axis != nullptr && axis->numberFormat != 0) {
        index = axis->numberFormat;
        code = chart->book != nullptr ? SheetBook_numberFormat(chart->book, index) : nullptr;
    }
    const std::int32_t n = scale.intervals;
    // One label more than there are intervals, since both ends of the axis are labelled. The scale
    // has at least one interval, so the divisions by n below are valid.
    char16_t** labels = static_cast<char16_t**>(Heap_calloc(std::size_t(n) + 1, sizeof(char16_t*)));
    if (labels == nullptr)
        return Err_outOfMemory;
    ErrorNumber e = Err_none;
    std::uint32_t longest = 1;
    for (std::int32_t i = 0; e == Err_none && i <= n; ++i) {
        double v = scale.minimum + i * scale.major;
        // Rounding can leave a tick beside zero: -0.3 + 3 * 0.1 comes out near 5.6e-17. Such a
        // value is set to exactly zero so that its label reads as zero.
        if (std::fabs(v) < scale.major * 1e-9)
            v = 0;
        // The ticks of a logarithmic axis are exponents; the label shows the power, so tick 2
        // reads as 100.
        if (logarithmic(chart))
            v = std::pow(10.0, v);
        e = format(d, v, index, code, &labels[i]);
        longest = std::max(longest, length(labels[i]));
    }
    std::int32_t size = std::min<std::int32_t>(scale.intervalHeight, k_maxSmall);
    // Here a character is taken as half the size wide. With 12000 left of the plot, a gap of 600
    // and 5 characters, the size is at most 11400 * 2 / 5 = 4560.
    size = std::min<std::int32_t>(size, std::int32_t(std::int64_t(d.px - scale.labelGap) * 2 / longest));
    const ChartColour grid = chart->plotFrame.line.pattern != 5 ? chart->plotFrame.line.colour
                                                                : ChartColour{128, 128, 128, 255};
    // One paint serves all the grid lines. The labels follow in groups of their own and do not
    // disturb it.
    if (e == Err_none)
        e = paint(d, k_paintStroke, grid, grid, 1.0);
    for (std::int32_t i = 0; e == Err_none && i <= n; ++i) {
        // Multiplying before dividing spreads the remainder over the intervals, so the last line
        // falls exactly on the plot's top. The product is taken in 64 bits as it can exceed 32.
        const std::int32_t y = d.py + d.ph - std::int32_t(std::int64_t(i) * d.ph / n);
        // Starts left of the plot by labelGap, so the same line also serves as the tick mark.
        e = line(d, d.px - scale.labelGap, y, d.px + d.pw, y);
    }
    for (std::int32_t i = 0; e == Err_none && i <= n; ++i) {
        const std::int32_t y = d.py + d.ph - std::int32_t(std::int64_t(i) * d.ph / n);
        e = text(d, labels[i], d.px - scale.labelGap * 2, y - size / 2, size, UmoKw_right);
    }
    for (std::int32_t i = 0; i <= n; ++i)
        Heap_free(labels[i]);
    Heap_free(labels);
    return e;
}

ErrorNumber titles(Draw& d)
{
    const Chart* chart = d.chart;
    // Half the room above the plot, up to the cap. The title is then centred in that room.
    const std::int32_t size = std::min<std::int32_t>(std::max(d.py / 2, 0), k_maxLabel);
    const char16_t* title = chart->title != nullptr ? chart->title->text : nullptr;
    // The first series' name stands in when the chart has a title record without a text. A chart
    // with no title record gets no title.
    if (title == nullptr && chart->title != nullptr && chart->seriesCount > 0)
        title = chart->series[0]->title;
    if (title != nullptr)
        ERR_TRY(fittedText(d, title, d.px, d.px + d.pw, (d.py - size) / 2, size, UmoKw_center));
    const std::int32_t room = (chart->bottom - chart->top) - (d.py + d.ph);
    const std::int32_t below = std::min<std::int32_t>(room / 2, k_maxLabel);
    const ChartAxis* category = chart->primary.category;
    // The title's lower edge sits a tenth of the room above the chart's bottom, and its height is
    // at most half the room. A pie has no axes, so their titles are skipped.
    if (category != nullptr && category->title != nullptr && chart->type != ChartType_pie)
        ERR_TRY(fittedText(d, category->title->text, d.px, d.px + d.pw, d.py + d.ph + room - below - room / 10,
                           below, UmoKw_center, textAngle(category->title)));
    const ChartAxis* value = chart->primary.value;
    if (value != nullptr && value->title != nullptr && chart->type != ChartType_pie) {
        const std::int32_t angle = textAngle(value->title);
        if (angle == 90 || angle == -90) {
            // Upright, the title runs along the plot's height, centred on it
            // in the room left of the value labels.
            const std::int32_t thick = std::min(below, std::max(d.px / 3, 1));
            // The turned text's length runs along the plot's height, so that height is passed as
            // the fitting width, spread evenly around x. The centre anchor then falls on x, and
            // the label turns about that point.
            const std::int32_t x = d.px / 6, y = d.py + d.ph / 2;
            ERR_TRY(fittedText(d, value->title->text, x - d.ph / 2, x + d.ph / 2, y - thick / 2, thick, UmoKw_center,
                               angle));
        } else {
            ERR_TRY(fittedText(d, value->title->text, 0, std::max(d.px / 3, 1), d.py + d.ph / 2 - below / 2, below,
                               UmoKw_left, angle));
        }
    }
    return Err_none;
}

// Adds two diagonal strokes to a path the caller keeps: on failure the caller still has to free
// it.
ErrorNumber cross(GfxPath* path, std::int32_t x, std::int32_t y, std::int32_t half)
{
    ERR_TRY(GfxPath_moveTo(path, x - half, -(y - half)));
    ERR_TRY(GfxPath_lineTo(path, x + half, -(y + half)));
    ERR_TRY(GfxPath_moveTo(path, x - half, -(y + half)));
    return GfxPath_lineTo(path, x + half, -(y - half));
}

ErrorNumber lineChart(Draw& d, const ChartScale& scale)
{
    const Chart* chart = d.chart;
    const std::uint32_t count = chart->series[0]->categoryCount;
    if (count == 0)
        return Err_none;  // no categories: nothing to space the points over
    const std::int32_t slot = d.pw / std::int32_t(count);
    // Set before the first paint() so that the groups of all the series carry it.
    d.join = 201;
    for (std::uint32_t s = 0; s < chart->seriesCount; ++s) {
        const ChartSeries* series = chart->series[s];
        if (!numeric(series))
            continue;
        ChartColour stroke, area;
        seriesColours(chart, 0xFFFE, s, true, false, &stroke, &area);
        ERR_TRY(paint(d, k_paintStroke, stroke, stroke, 4.0));
        bool markersOnly = false;
        // Line pattern 5 in a format for the whole series means no connecting line, so the first
        // pass adds nothing to the path and the markers stand alone.
        for (const ChartDataFormat* f = series->formats; f != nullptr; f = f->next)
            if (f->point == 0xFFFF && f->line != nullptr && f->line->pattern == 5)
                markersOnly = true;
        GfxPath* path = nullptr;
        ERR_TRY(newPath(&path));
        ErrorNumber e = Err_none;
        bool open = false;
        const std::uint32_t n = std::min<std::uint32_t>(pointCount(series), count);
        for (std::uint32_t p = 0; e == Err_none && p < n; ++p) {
            const double raw = XlsChart_pointValue(chart, s, p);
            if (!std::isfinite(raw) || !ChartValueArray_hasNumber(series->values.values, p)) {
                // A missing or non-finite value breaks the line: the next drawn point starts with
                // a move instead of a line from the last one.
                open = false;
                continue;
            }
            const double v = plotted(chart, raw);
            const std::int32_t x = d.px + std::int32_t(p) * slot + slot / 2;
            if (v < scale.minimum) {
                open = false;  // below the axis: the line breaks
                continue;
            }
            // A value above the scale is drawn at its top edge, whereas one below the minimum was
            // skipped above. Rounding must not lift the point out of the plot either, hence the
            // limit at d.py.
            const std::int32_t y = std::max(yOf(d, scale, std::min(v, scale.maximum)), d.py);
            if (!markersOnly)
                e = open ? GfxPath_lineTo(path, x, -y) : GfxPath_moveTo(path, x, -y);
            open = true;
        }
        // The markers need a pass of their own. cross() moves the path's current point, so adding
        // them between the line's points would make the next segment start from a marker.
        for (std::uint32_t p = 0; e == Err_none && p < n; ++p) {
            const double raw = XlsChart_pointValue(chart, s, p);
            if (!std::isfinite(raw) || !ChartValueArray_hasNumber(series->values.values, p))
                continue;
            const double v = plotted(chart, raw);
            if (v < scale.minimum)
                continue;
            const std::int32_t x = d.px + std::int32_t(p) * slot + slot / 2;
            e = cross(path, x, std::max(yOf(d, scale, std::min(v, scale.maximum)), d.py), 1600);
        }
        if (e != Err_none) {
            GfxPath_free(path);
            return e;
        }
        // The path is handed over here, so this is also the point after which it must not be
        // freed.
        ERR_TRY(addPath(d, path));
    }
    ERR_TRY(categoryLabels(d, count, slot));
    return categoryGridlines(d, count, slot);
}

ErrorNumber barChart(Draw& d, const ChartScale& scale)
{
    const Chart* chart = d.chart;
    std::uint32_t seriesShown = 0, points = 0;
    for (std::uint32_t s = 0; s < chart->seriesCount; ++s) {
        // Error-bar series get no column of their own and do not count towards the bar widths.
        if (chart->series[s]->errorBar != nullptr)
            continue;
        ++seriesShown;
        points = std::max(points, pointCount(chart->series[s]));
    }
    if (seriesShown < 1 || points < 1)
        return Err_none;  // nothing to draw: the rest of the workbook still loads
    const bool stacked = (chart->groupFlags & 2) != 0;
    const double w = d.pw, g = chart->gap;
    // The gap is a percentage of a bar's width, once per category. With 2 series, 4 categories, a
    // gap of 50 and a width of 50000, the unit is 50000 / (8 + 2) = 5000 and the gaps take 10000
    // in all. Bars are then 40000 / 8 = 5000 wide, or 40000 / 4 = 10000 when stacked.
    const double unit = w / (double(seriesShown) * points + g * points / 100);
    const double gap = unit * g * points / 100;
    const double barWidth = stacked ? (w - gap) / points : (w - gap) / (double(seriesShown) * points);
    const std::int32_t slot = d.pw / std::int32_t(points);
    // The line bars grow from lies belowZero intervals above the plot's bottom, or at the bottom
    // when the scale has none.
    const std::int32_t zero = d.py + d.ph - scale.belowZero * scale.intervalHeight;
    d.join = 200;
    for (std::uint32_t p = 0; p < points; ++p) {
        // Half of a category's gap goes on either side of its bars. In the example of 50000 the
        // slots are 12500 wide and the bars begin 1250 in.
        const double slotLeft = d.px + double(w) * p / points + gap / points / 2;
        std::uint32_t shown = 0;
        for (std::uint32_t s = 0; s < chart->seriesCount; ++s) {
            const ChartSeries* series = chart->series[s];
            if (series->errorBar != nullptr)
                continue;
            // Counted before the value is checked, so a missing value leaves its column empty and
            // the following bars keep their places.
            const std::uint32_t column = shown++;
            if (p >= pointCount(series) || !numeric(series) ||
                !ChartValueArray_hasNumber(series->values.values, p))
                continue;
            const double raw = XlsChart_pointValue(chart, s, p);
            if (!std::isfinite(raw))
                continue;
            const double v = std::clamp(plotted(chart, raw), scale.minimum, scale.maximum);
            double base = 0;
            if (stacked && s > 0)
                base = std::clamp(plotted(chart, XlsChart_pointValue(chart, s - 1, p)), scale.minimum,
                                  scale.maximum);
            if (!std::isfinite(base))
                base = 0;
            const std::int32_t top = yOf(d, scale, v);
            // XlsChart_pointValue() gives running sums for stacked bars, so a bar reaches from the
            // sum of the series before it up to its own. Values of 3 and 4 draw the second bar
            // from 3 to 7.
            const std::int32_t bottom = stacked && s > 0 ? yOf(d, scale, base) : zero;
            const double left = stacked ? slotLeft : slotLeft + barWidth * column;
            ChartColour stroke, area;
            seriesColours(chart, p, s, true, true, &stroke, &area);
            ERR_TRY(paintFilled(d, true, seriesFill(chart, s), area, stroke));
            // A value below the base puts top under bottom on the page, so the smaller y is taken
            // as the upper edge and the height as the distance. A very narrow bar still gets a
            // width of 1.
            ERR_TRY(rect(d, std::int32_t(left), std::min(top, bottom), std::max(std::int32_t(barWidth), 1),
                         std::abs(bottom - top)));
        }
    }
    ERR_TRY(categoryLabels(d, points, slot));
    return categoryGridlines(d, points, slot);
}

ErrorNumber pieSlice(Draw& d, std::int32_t cx, std::int32_t cy, std::int32_t r, std::int32_t start,
                     std::int32_t end)
{
    GfxPath* path = nullptr;
    ERR_TRY(newPath(&path));
    // Angles run clockwise from the top: the sine gives x and the cosine the upward y, so 0 is the
    // top and 90 the right-hand side.
    const double s = start * M_PI / 180, e = end * M_PI / 180;
    const GfxRect box{cx - r, -cy - r, cx + r, -cy + r};
    ErrorNumber err = GfxPath_moveTo(path, cx, -cy);
    // Clockwise from start to end is counter-clockwise from end to start.
    if (err == Err_none)
        err = GfxPath_addArc(path, &box, cx + std::int32_t(r * std::sin(e)), -cy + std::int32_t(r * std::cos(e)),
                             cx + std::int32_t(r * std::sin(s)), -cy + std::int32_t(r * std::cos(s)));
    if (err == Err_none)
        err = GfxPath_close(path);
    if (err != Err_none) {
        GfxPath_free(path);
        return err;
    }
    return addPath(d, path);
}

ErrorNumber pieChart(Draw& d)
{
    const Chart* chart = d.chart;
    const ChartSeries* series = chart->series[0];
    if (!numeric(series))
        return Err_none;
    const std::uint32_t n = pointCount(series);
    double sum = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        const double v = ChartValueArray_numberAt(series->values.values, p);
        if (std::isfinite(v))
            sum += std::fabs(v);
    }
    // Stops before the division below when there is nothing to share out. Written as a negation,
    // the test also refuses a sum that is not a number.
    if (!(sum > k_eps) || !std::isfinite(sum))
        return Err_none;
    d.join = 201;
    const std::int32_t cx = d.px + d.pw / 2, cy = d.py + d.ph / 2;
    const std::int32_t r = std::min(d.pw, d.ph) / 2;
    std::int32_t start = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        const double v = ChartValueArray_numberAt(series->values.values, p);
        if (!std::isfinite(v))
            continue;
        // Slices are sized by absolute value and rounded to whole degrees: 1, 1 and 2 give 90, 90
        // and 180. A share that rounds to 0 degrees is not drawn.
        const std::int32_t end = start + std::int32_t(std::fabs(v) * 360 / sum + 0.5);
        if (end == start)
            continue;
        ChartColour stroke, area;
        seriesColours(chart, p, 0, true, true, &stroke, &area);
        ERR_TRY(paintFilled(d, true, seriesFill(chart, 0), area, chart->chartFrame.line.colour));
        // A single slice of the whole pie is the full circle.
        ERR_TRY(pieSlice(d, cx, cy, r, start, end - start >= 360 ? start : std::min(end, 360)));
        start = end;
    }
    return Err_none;
}

ErrorNumber legendLabel(const Chart* chart, std::uint32_t i, char16_t** out)
{
    *out = nullptr;
    const char16_t* name = nullptr;
    const bool pie = chart->type == ChartType_pie;
    // A pie's entries are its categories, those of other charts the series. An entry without a
    // name gets a numbered one, counted from 1.
    if (pie)
        name = ChartValueArray_textAt(chart->series[0]->categories.values, i);
    else if (!pie)
        name = chart->series[i]->title;
    if (name != nullptr && name[0] != 0) {
        const std::uint32_t n = length(name);
        *out = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
        if (*out == nullptr)
            return Err_outOfMemory;
        std::memcpy(*out, name, (n + 1) * sizeof(char16_t));
        return Err_none;
    }
    char buffer[24];
    const int n = std::snprintf(buffer, sizeof buffer, "Series%u", i + 1);
    *out = static_cast<char16_t*>(Heap_alloc((std::size_t(n) + 1) * sizeof(char16_t)));
    if (*out == nullptr)
        return Err_outOfMemory;
    // Widens the ASCII characters one by one, and runs to n inclusive to bring the terminator
    // along.
    for (int k = 0; k <= n; ++k)
        (*out)[k] = char16_t(buffer[k]);
    return Err_none;
}

ErrorNumber legend(Draw& d, std::uint32_t entries)
{
    const Chart* chart = d.chart;
    const ChartLegend& l = *chart->legend;
    if (entries == 0 || l.dx <= 0 || l.dy <= 0)
        return Err_none;
    ERR_TRY(frame(d, l.frame, l.x, l.y, l.dx, l.dy));
    // Without the flag, the entries are stacked when a row would be too cramped: 3 entries with dy
    // = 3000 and dx = 4000 give 9000 > 8000, so they go one below the other.
    const bool vertical = (l.flags & 0x10) != 0 || std::int64_t(entries) * l.dy > 2 * std::int64_t(l.dx);
    const std::int32_t entry = vertical ? l.dy / std::int32_t(entries) : l.dx / std::int32_t(entries);
    const std::int32_t sample = vertical ? entry / 2 : l.dy / 2;
    char16_t** labels = static_cast<char16_t**>(Heap_calloc(entries, sizeof(char16_t*)));
    if (labels == nullptr)
        return Err_outOfMemory;
    ErrorNumber e = Err_none;
    std::uint32_t longest = 1;
    for (std::uint32_t i = 0; e == Err_none && i < entries; ++i) {
        e = legendLabel(chart, i, &labels[i]);
        longest = std::max(longest, length(labels[i]));
    }
    // A label starts two samples in from the entry's edge: half a sample of margin, the sample
    // itself and another half. What remains is its room.
    const std::int32_t room = vertical ? l.dx - 2 * sample : entry - 2 * sample;
    // The size is also limited by the sample's height. When the room is negative the size is too,
    // and text() leaves the labels out while the samples are still drawn.
    std::int32_t size = std::min<std::int32_t>(std::min(sample, k_maxSmall), std::int32_t(std::int64_t(room) * 12 / 10 * 2 / longest));
    for (std::uint32_t i = 0; e == Err_none && i < entries; ++i) {
        const std::int32_t x = vertical ? l.x + sample / 2 : l.x + std::int32_t(i) * entry + sample / 2;
        const std::int32_t y = vertical ? l.y + std::int32_t(i) * entry + (entry - sample) / 2 : l.y + l.dy / 4;
        ChartColour stroke, area;
        if (chart->type == ChartType_line) {
            seriesColours(chart, 0xFFFE, i, true, false, &stroke, &area);
            e = paint(d, k_paintStroke, stroke, stroke, 4.0);
            GfxPath* path = nullptr;
            if (e == Err_none)
                e = newPath(&path);
            if (e == Err_none) {
                // The sample line reaches a quarter of a sample beyond either side, with a marker
                // in the middle like those on the chart's own lines.
                e = GfxPath_moveTo(path, x - sample / 4, -(y + sample / 2));
                if (e == Err_none)
                    e = GfxPath_lineTo(path, x + sample + sample / 4, -(y + sample / 2));
                if (e == Err_none)
                    e = cross(path, x + sample / 2, y + sample / 2, 1600);
                // The path is freed here only if building it failed; addPath() deals with its own
                // failure, so freeing again would be a double free.
                if (e != Err_none)
                    GfxPath_free(path);
                else
                    e = addPath(d, path);
            }
        } else {
            const bool pie = chart->type == ChartType_pie;
            // A pie entry takes the colours of its point in the first series, other charts those
            // of the series as a whole.
            seriesColours(chart, pie ? i : 0xFFFE, pie ? 0 : i, true, true, &stroke, &area);
            e = paint(d, k_paintFillStroke, area, stroke, 1.0);
            if (e == Err_none)
                e = rect(d, x, y, sample, sample);
        }
        if (e == Err_none)
            e = text(d, labels[i], x + sample * 3 / 2, y + (sample - size) / 2, size, UmoKw_left);
    }
    for (std::uint32_t i = 0; i < entries; ++i)
        Heap_free(labels[i]);
    Heap_free(labels);
    return e;
}

}  // namespace

double XlsChart_pointValue(const Chart* chart, std::uint32_t series, std::uint32_t point)
{
    // An unknown or non-numeric series counts as 0, so callers may ask without checking first.
    if (series >= chart->seriesCount || !numeric(chart->series[series]))
        return 0;
    const std::uint32_t flags = chart->groupFlags;
    // The same bits mean different things by chart type: a line chart stacks by bit 0 and takes
    // percentages by bit 1, a bar chart uses bits 1 and 2. A pie does neither.
    const bool stacked = chart->type == ChartType_line ? (flags & 1) != 0 : chart->type == ChartType_bar && (flags & 2) != 0;
    const bool percent = chart->type == ChartType_line ? (flags & 2) != 0 : chart->type == ChartType_bar && (flags & 4) != 0;
    if (!stacked && !percent)
        return ChartValueArray_numberAt(chart->series[series]->values.values, point);
    double sum = 0, total = 0;
    for (std::uint32_t s = 0; s < chart->seriesCount; ++s) {
        if (!numeric(chart->series[s]))
            continue;
        const double v = ChartValueArray_numberAt(chart->series[s]->values.values, point);
        if (!std::isfinite(v))
            continue;
        // sum runs up to and including the asked series, total over all of them. Values that are
        // not finite add to neither.
        if (s <= series)
            sum += v;
        total += v;
    }
    // The running sum as a share of the total: for 10, 30 and 40, the second series gives 40 * 100
    // / 80 = 50. A total near zero gives 0 instead of a division by it.
    if (percent)
        return std::fabs(total) > k_eps ? sum * 100 / total : 0;
    return sum;
}

bool XlsChart_tickSearch(double minimum, double maximum, double step, bool widen, std::int32_t* count,
                         double* major)
{
    double span = maximum - minimum;
    // Leaves five percent of headroom, so that the highest value does not touch the end of an
    // automatic axis.
    if (widen)
        span *= 1.05;
    // The negated comparisons refuse NaN along with negative spans and steps that are not
    // positive. count and major are not written when the search fails.
    if (!std::isfinite(span) || !std::isfinite(step) || !(step > 0) || !(span >= 0))
        return false;
    // Each round doubles or quintuples the step: a finite span is reached
    // within a few hundred rounds.
    for (int round = 0; round < 4096 && std::isfinite(step); ++round) {
        for (std::int32_t n = 4; n <= 10; ++n) {
            if (span <= n * step) {
                *count = n;
                *major = step;
                return true;
            }
        }
        // Doubles when ten intervals of the doubled step would exceed the span, else multiplies by
        // five. For a span of 44.1 and a step of 1, 20 is too little, so the step becomes 5 and 9
        // intervals reach 45. For 94.5, 1 becomes 5 and then 10, with 10 intervals.
        step = 10 * 2 * step > span ? 2 * step : 5 * step;
    }
    return false;
}

bool XlsChart_computeScale(const Chart* chart, std::int32_t plotHeight, std::int32_t plotLeft, ChartScale* out)
{
    *out = ChartScale{};
    const ChartAxis* axis = chart->primary.value;
    const ChartValueRange* range = axis != nullptr ? axis->range : nullptr;
    // Starting from zero and the smallest positive normal number keeps zero in the range and the
    // span above zero. If all values are 0, the search settles on 4 intervals of 0.1.
    double high = 2.2250738585072014e-308, low = 0;
    for (std::uint32_t s = 0; s < chart->seriesCount; ++s) {
        const ChartSeries* series = chart->series[s];
        if (!numeric(series))
            continue;
        for (std::uint32_t p = 0; p < series->valueCount; ++p) {
            // Goes through XlsChart_pointValue(), so a stacked chart is scaled to its running sums
            // and not to its single values.
            const double v = plotted(chart, XlsChart_pointValue(chart, s, p));
            if (!std::isfinite(v))
                continue;  // never scaled over
            high = std::max(high, v);
            low = std::min(low, v);
        }
    }
    // The scale is worked out in multiples of this factor and multiplied back at the end. A factor
    // of 1 or less, or one that is not finite, counts as 1.
    double multiplier = axis != nullptr ? axis->multiplier : 1;
    if (!(multiplier > 1 + k_eps) || !std::isfinite(multiplier))
        multiplier = 1;
    high /= multiplier;
    low /= multiplier;
    double unit = 1;
    // Finds a power of ten that brings the range to at most ten units, and the search starts from
    // a tenth of it. A range of 42 gives a unit of 10 and a first step of 1.
    for (int i = 0; i < 700 && (high - low) / unit > 10 + k_eps; ++i)
        unit *= 10;
    const double step = unit / 10;
    const bool autoMin = range == nullptr || (range->flags & 1) != 0;
    const bool autoMax = range == nullptr || (range->flags & 2) != 0;
    std::int32_t count = 0;
    double major = 0;
    if (autoMin || autoMax) {
        if (!autoMin)
            low = range->minimum / multiplier;
        if (!autoMax)
            high = range->maximum / multiplier;
        if (!XlsChart_tickSearch(low, high, step, true, &count, &major))
            return false;
    } else {
        low = range->minimum / multiplier;
        high = range->maximum / multiplier;
        if ((range->flags & 4) != 0) {
            if (!XlsChart_tickSearch(low, high, step, false, &count, &major))
                return false;
        } else {
            major = range->major / multiplier;
            // Refuses an interval near zero and more than 1000 intervals, which bounds the number
            // of labels and grid lines in valueAxis().
            if (!(major > k_eps) || !std::isfinite((high - low) / major) || (high - low) / major > 1000)
                return false;
            count = std::int32_t((high - low) / major);
        }
    }
    std::int32_t below = 0;
    if (autoMin || autoMax) {
        if (low < 0) {
            // Counts the whole intervals needed below zero, so that zero falls on a tick. Values
            // from -12 to 20 give 7 intervals of 5; 1 + 12 / 5 cuts to 3, so the axis runs from
            // -15 to 20.
            below = std::int32_t(1 - low / major);
            low = -below * major;
            high = (count - below) * major;
        } else {
            low = 0;
            high = count * major;
        }
    }
    if (count < 1 || below > count)
        return false;
    out->intervals = count;
    out->belowZero = below;
    out->intervalHeight = plotHeight / count;
    out->major = major * multiplier;
    out->labelGap = plotLeft / 20;
    out->minimum = low * multiplier;
    out->maximum = high * multiplier;
    // yOf() divides by this span, so a scale that is not finite or has no extent is reported as
    // unusable.
    return std::isfinite(out->minimum) && std::isfinite(out->maximum) && out->maximum - out->minimum > k_eps;
}

ErrorNumber XlsChart_render(EngineContext* ctx, Umo_Document* document, Umo_Node* group, const Chart* chart)
{
    return XlsChart_renderAt(ctx, document, group, chart, 0, 0);
}

ErrorNumber XlsChart_renderAt(EngineContext* ctx, Umo_Document* document, Umo_Node* group, const Chart* chart,
                              std::int32_t x, std::int32_t y)
{
    if (document == nullptr || group == nullptr || chart == nullptr)
        return Err_nullArgument;
    Draw d{ctx, document, group, chart, chart->primary.x, chart->primary.y, chart->primary.dx, chart->primary.dy,
           nullptr, 0, x, y};
    const std::int32_t w = chart->right - chart->left, h = chart->bottom - chart->top;
    if (w <= 0 || h <= 0)
        return Err_none;
    // Refuses a plot area that is empty or reaches outside the chart.
    if (d.pw <= 0 || d.ph <= 0 || d.px < 0 || d.py < 0 || d.px + d.pw > w || d.py + d.ph > h) {
        // No usable plot position: the plot takes the middle of the chart.
        d.px = w / 8;
        d.py = h / 8;
        d.pw = w * 5 / 8;
        d.ph = h * 3 / 4;
    }
    // Nodes are appended as last children, so the order of calls is the order in the document: the
    // frames come first, then the axis and titles, then the series and the legend.
    ERR_TRY(frame(d, chart->chartFrame, 0, 0, w, h));
    ERR_TRY(frame(d, chart->plotFrame, d.px, d.py, d.pw, d.ph));
    ChartScale scale{};
    bool scaled = false;
    if (chart->type == ChartType_line || chart->type == ChartType_bar) {
        // When no usable scale can be found, the value axis and the series are left out, while the
        // frames, titles and legend are still made. A pie needs no scale.
        scaled = XlsChart_computeScale(chart, d.ph, d.px, &scale);
        if (scaled)
            ERR_TRY(valueAxis(d, scale));
    }
    ERR_TRY(titles(d));
    // The chart functions and the pie's legend read the first series without checking, so a chart
    // without series must stop here.
    if (chart->seriesCount == 0)
        return Err_none;
    if (chart->type == ChartType_line && scaled)
        ERR_TRY(lineChart(d, scale));
    else if (chart->type == ChartType_bar && scaled)
        ERR_TRY(barChart(d, scale));
    else if (chart->type == ChartType_pie)
        ERR_TRY(pieChart(d));
    if (chart->legend != nullptr) {
        const std::uint32_t entries =
            chart->type == ChartType_pie ? chart->series[0]->categoryCount : chart->seriesCount;
        ERR_TRY(legend(d, entries));
    }
    return Err_none;
}
