// Sheet grids over sheets built here (the spreadsheet importer is not
// written yet): line geometry of the grid item, pattern blends, rotation
// shifts, free space beside cells, text that runs on into blank cells or
// is cut, vertical alignment, and a golden render of a sheet with merged
// ranges, slanted borders, fills and the palette.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "engine/document/module_hooks.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/document/style.h"
#include "engine/layout/layout.h"
#include "engine/layout/hit_test.h"
#include "engine/layout/item_list.h"
#include "engine/layout/layout_context.h"
#include "engine/layout/layout_item.h"
#include "engine/layout/sheet_layout.h"
#include "engine/layout/text_style.h"
#include "engine/render/renderer.h"
#include "graphics/bitmap.h"
#include "graphics/surface.h"
#include "graphics/transform.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"
#include "tests/engine/layout/layout_suite.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/golden.h"

namespace {

constexpr std::int32_t inch = 0x10000;
constexpr std::int32_t in(double v)
{
    return static_cast<std::int32_t>(v * inch);
}

constexpr char k_suiteName[] = "sheets";

enum : std::uint32_t {
    A_bottom = 43,
    A_center = 45,
    A_left = 85,
    A_nowrap = 103,
    A_right = 116,
    A_top = 145,
    A_general = 193,
};

// Builds a sheet in the engine heap, as the importer will.
struct SheetBuilder {
    Sheet* sheet = nullptr;
    std::vector<SheetCell> cells;
    std::vector<SheetRange> merges;
    std::vector<SheetFillRange> fills;
    std::vector<SheetBorder> h, v;
    std::vector<SheetFormat> formats;
    std::vector<SheetFont> fonts;

    template <typename T>
    static T* copy(const std::vector<T>& v)
    {
        if (v.empty())
            return nullptr;
        auto* out = static_cast<T*>(Heap_calloc(v.size(), sizeof(T)));
        for (std::size_t i = 0; i < v.size(); ++i)
            out[i] = v[i];
        return out;
    }
    static char16_t* text(const std::u16string& s)
    {
        auto* out = static_cast<char16_t*>(Heap_calloc(s.size() + 1, sizeof(char16_t)));
        for (std::size_t i = 0; i < s.size(); ++i)
            out[i] = s[i];
        return out;
    }
    SheetBuilder(std::vector<double> widths, std::vector<double> heights)
    {
        sheet = static_cast<Sheet*>(Heap_calloc(1, sizeof(Sheet)));
        sheet->columnCount = static_cast<std::int32_t>(widths.size());
        sheet->columnWidths = static_cast<std::int32_t*>(Heap_calloc(widths.size(), sizeof(std::int32_t)));
        for (std::size_t i = 0; i < widths.size(); ++i)
            sheet->columnWidths[i] = in(widths[i]);
        sheet->rowCount = static_cast<std::int32_t>(heights.size());
        sheet->rowTops = static_cast<std::int32_t*>(Heap_calloc(heights.size() + 1, sizeof(std::int32_t)));
        for (std::size_t i = 0; i < heights.size(); ++i)
            sheet->rowTops[i + 1] = sheet->rowTops[i] + in(heights[i]);
        sheet->book = static_cast<SheetBook*>(Heap_calloc(1, sizeof(SheetBook)));
        // The palette: black, white, the primaries and a spread of tints.
        ItemColour* p = sheet->book->palette;
        p[0] = ItemColour_make(0, 0, 0);
        p[1] = ItemColour_make(0, 0, 0);
        p[2] = ItemColour_make(255, 255, 255);
        p[3] = ItemColour_make(220, 40, 40);
        p[4] = ItemColour_make(40, 160, 60);
        p[5] = ItemColour_make(40, 70, 200);
        p[6] = ItemColour_make(250, 220, 60);
        for (std::uint32_t i = 7; i < SheetPalette_size; ++i)
            p[i] = ItemColour_make(120 + (i * 37) % 136, 120 + (i * 59) % 136, 120 + (i * 83) % 136);
        fonts.push_back(SheetFont{text(u"DejaVu Sans"), 10 * inch, 0, 0, 1});
        fonts.push_back(SheetFont{text(u"DejaVu Sans"), 11 * inch, 1, 0, 5});
        formats.push_back(SheetFormat{0, A_general, A_bottom, A_nowrap, 0, 0});
    }
    ~SheetBuilder() { SheetModel_free(sheet); }
    std::uint32_t format(SheetFormat f)
    {
        formats.push_back(f);
        return static_cast<std::uint32_t>(formats.size() - 1);
    }
    void cell(std::int32_t r, std::int32_t c, const std::u16string& s, std::uint32_t fmt, std::int32_t mr = -1,
              std::int32_t mc = -1, std::uint32_t kind = 0)
    {
        cells.push_back(SheetCell{r, c, s.empty() ? SheetCell_blank : kind, s.empty() ? nullptr : text(s),
                                  static_cast<std::uint32_t>(s.size()), fmt, mr, mc});
        if (mr >= 0)
            merges.push_back(SheetRange{r, c, mr, mc});
    }
    // Gives the cells to a row source that makes each row when it is shown,
    // then the other records to the sheet.
    const Sheet* onDemand();
    // Gives the records to the sheet.
    const Sheet* done()
    {
        sheet->cells = copy(cells);
        sheet->cellCount = static_cast<std::uint32_t>(cells.size());
        sheet->merges = copy(merges);
        sheet->mergeCount = static_cast<std::uint32_t>(merges.size());
        sheet->fills = copy(fills);
        sheet->fillCount = static_cast<std::uint32_t>(fills.size());
        sheet->hBorders = copy(h);
        sheet->hBorderCount = static_cast<std::uint32_t>(h.size());
        sheet->vBorders = copy(v);
        sheet->vBorderCount = static_cast<std::uint32_t>(v.size());
        sheet->book->fonts = copy(fonts);
        sheet->book->fontCount = static_cast<std::uint32_t>(fonts.size());
        sheet->book->formats = copy(formats);
        sheet->book->formatCount = static_cast<std::uint32_t>(formats.size());
        cells.clear();
        fonts.clear();
        return sheet;
    }
};

// A row source over a table of cells, as an importer that keeps its cells'
// values serves them: each row's cells copied out with their texts in one
// block. It counts the rows asked for.
struct CellTable {
    std::vector<SheetCell> cells;
    std::vector<std::u16string> texts;
    long asked = 0;
    // Rows made from a pattern instead: "row N" and N x 2 in two columns.
    bool generated = false;
    std::uint32_t left = 0, right = 0;
};

ErrorNumber tableRow(void* data, std::int32_t row, SheetRowCells* out)
{
    auto* t = static_cast<CellTable*>(data);
    *out = SheetRowCells{};
    ++t->asked;
    std::vector<SheetCell> picked;
    std::u16string chars;
    auto add = [&](SheetCell c, const std::u16string& text) {
        c.text = reinterpret_cast<char16_t*>(chars.size());
        chars += text;
        picked.push_back(c);
    };
    if (t->generated) {
        std::u16string n;
        for (char c : std::to_string(row))
            n += char16_t(c);
        std::u16string twice;
        for (char c : std::to_string(2L * row))
            twice += char16_t(c);
        add(SheetCell{row, 0, 1, nullptr, std::uint32_t(n.size() + 4), t->left, -1, -1}, u"row " + n);
        add(SheetCell{row, 1, 1, nullptr, std::uint32_t(twice.size()), t->right, -1, -1}, twice);
    } else {
        for (std::size_t i = 0; i < t->cells.size(); ++i)
            if (t->cells[i].row == row)
                add(t->cells[i], t->texts[i]);
    }
    if (picked.empty())
        return Err_none;
    out->cells = static_cast<SheetCell*>(Heap_alloc(picked.size() * sizeof(SheetCell)));
    out->texts = static_cast<char16_t*>(Heap_alloc((chars.size() + 1) * sizeof(char16_t)));
    if (out->cells == nullptr || out->texts == nullptr) {
        SheetRowCells_free(out);
        return Err_outOfMemory;
    }
    std::copy(chars.begin(), chars.end(), out->texts);
    for (std::size_t i = 0; i < picked.size(); ++i) {
        out->cells[i] = picked[i];
        out->cells[i].text = picked[i].length > 0 ? out->texts + reinterpret_cast<std::uintptr_t>(picked[i].text)
                                                  : nullptr;
    }
    out->count = static_cast<std::uint32_t>(picked.size());
    return Err_none;
}

constexpr SheetRowSourceClass k_tableSource = {tableRow, [](void* data) { delete static_cast<CellTable*>(data); }};

const Sheet* SheetBuilder::onDemand()
{
    auto* table = new CellTable;
    for (SheetCell& c : cells) {
        std::u16string text(c.text != nullptr ? c.text : u"", c.length);
        Heap_free(c.text);
        c.text = nullptr;
        table->cells.push_back(c);
        table->texts.push_back(text);
    }
    cells.clear();
    sheet->source = SheetRowSource{&k_tableSource, table};
    return done();
}

// The sheet payload's class as the spreadsheet importer registers it: the
// node's sheet is freed with the node.
constexpr Umo_PayloadClass k_sheetPayload = {
    .destroy = [](Umo_Document*, void* payload) { SheetModel_free(static_cast<Sheet*>(payload)); },
    .release = nullptr,
    .clone = nullptr,
};

class SheetGrid : public layouttest::DocumentSuite<k_suiteName> {
protected:
    static void SetUpTestSuite()
    {
        DocumentSuite::SetUpTestSuite();
        ASSERT_EQ(Umo_registerPayloadClass(ctx, Umo_Payload_sheet, &k_sheetPayload), 0u);
    }
    void SetUp() override
    {
        DocumentSuite::SetUp();
        context = LayoutContext_create(doc);
        ASSERT_NE(context, nullptr);
        context->items = ItemList_create();
        context->layoutCache = LayoutCache_get(doc);
        context->block.linePosition = in(0.1);
    }
    void TearDown() override
    {
        if (context != nullptr) {
            ItemList_freeItems(context->items);
            ItemList_free(context->items);
            LayoutContext_free(context);
        }
        if (surface != nullptr)
            GfxSurface_destroy(surface);
        GfxBitmap_release(bitmap);
        DocumentSuite::TearDown();
    }
    std::vector<RenderItem*> items()
    {
        std::vector<RenderItem*> out;
        for (ItemLayer* l = context->items->first; l != nullptr; l = l->next)
            for (RenderItem* it = l->first; it != nullptr; it = it->next)
                out.push_back(it);
        return out;
    }
    std::vector<TextItem*> texts()
    {
        std::vector<TextItem*> out;
        for (RenderItem* it : items())
            if (LayoutItem_is(it, &TextItem_class))
                out.push_back(reinterpret_cast<TextItem*>(it));
        return out;
    }
    SheetGridItem* grid()
    {
        for (RenderItem* it : items())
            if (LayoutItem_is(it, &SheetGridItem_class))
                return reinterpret_cast<SheetGridItem*>(it);
        return nullptr;
    }
    void clear()
    {
        ItemList_freeItems(context->items);
    }
    RenderItem* cellsItem()
    {
        for (RenderItem* it : items())
            if (LayoutItem_is(it, &SheetCellsItem_class))
                return it;
        return nullptr;
    }
    // What a text item shows and where.
    struct Shown {
        std::u16string text;
        std::int32_t dx, dy;
        Rect box;
        const TextFont* font;
        ItemColour colour;
        bool operator==(const Shown& o) const
        {
            return text == o.text && dx == o.dx && dy == o.dy && box.x0 == o.box.x0 && box.y0 == o.box.y0 &&
                   box.x1 == o.box.x1 && box.y1 == o.box.y1 && font == o.font && colour == o.colour;
        }
    };
    static Shown shown(const RenderItem* it, std::int32_t dx = 0, std::int32_t dy = 0)
    {
        const auto* t = reinterpret_cast<const TextItem*>(it);
        return Shown{std::u16string(t->text, t->length), it->dx + dx, it->dy + dy, it->box, t->font, t->colour};
    }
    static void collect(const RenderItem* it, void* data)
    {
        auto* out = static_cast<std::vector<Shown>*>(data);
        out->push_back(shown(it));
    }
    void dropPicture()
    {
        GfxSurface_destroy(surface);
        surface = nullptr;
        GfxBitmap_release(bitmap);
        bitmap = nullptr;
    }
    // The top of the picture lies shift below the sheet's top.
    TestImage render(int w, int h, std::int32_t shift = 0)
    {
        EXPECT_EQ(GfxBitmap_create(&bitmap, w, h, PixelFormat_rgb565, 96), 0u);
        EXPECT_EQ(GfxSurface_createForBitmap(ctx, &surface, bitmap), 0u);
        EXPECT_EQ(GfxSurface_fillColour(surface, GfxColour_make(255, 255, 255)), 0u);
        GfxTransform t;
        GfxTransform_setIdentity(&t);
        GfxTransform_translate(&t, 0, h * inch / 96 - in(0.1) + shift);
        RenderTarget target{surface, nullptr, 0, 0};
        RenderSettings settings = RenderSettings_defaults;
        // The layers in key order: the grid below the text.
        for (ItemLayer* l = context->items->first; l != nullptr; l = l->next)
            EXPECT_EQ(Renderer_renderList(ctx, l->first, nullptr, &t, &target, &settings, nullptr), 0u);
        TestImage image;
        image.width = w;
        image.height = h;
        image.rgb.resize(static_cast<std::size_t>(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                auto p = reinterpret_cast<const std::uint16_t*>(bitmap->pixels + y * bitmap->stride)[x];
                std::uint8_t* o = &image.rgb[(static_cast<std::size_t>(y) * w + x) * 3];
                o[0] = static_cast<std::uint8_t>((p >> 11) * 255 / 31);
                o[1] = static_cast<std::uint8_t>((p >> 5 & 63) * 255 / 63);
                o[2] = static_cast<std::uint8_t>((p & 31) * 255 / 31);
            }
        return image;
    }

    LayoutContext* context = nullptr;
    GfxBitmap* bitmap = nullptr;
    GfxSurface* surface = nullptr;
};

TEST_F(SheetGrid, LinesTakeTheThicknessOfTheirStyleAndDoubleLinesLeaveTheMiddleThirdEmpty)
{
    struct Case {
        std::uint32_t style;
        double unit;
        double across;  // inches
    } cases[] = {{5, 0.02, 0.04}, {7, 0.02, 0.005}, {1, 0.02, 0.01}, {2, 0.02, 0.02}, {0, 0.02, 0}};
    for (const Case& c : cases) {
        SheetHLine l{0, 0, in(1), 0, in(c.unit), 10u | c.style << 4};
        std::int32_t x[4], y[4];
        int has = 0;
        SheetHLine_quad(&l, 0, x, y, &has);
        EXPECT_NEAR(static_cast<double>(y[2] - y[0]) / inch, c.across, 0.0002) << c.style;
        EXPECT_EQ(x[0], 0);  // square ends
        EXPECT_EQ(x[1], in(1));
        SheetHLine_quad(&l, 1, x, y, &has);
        EXPECT_EQ(has, 0);
    }
    // Double: two strips of 0.01 inch with 0.01 inch between them.
    SheetHLine d{0, 0, in(1), 0, in(0.06), 10u | 6u << 4};
    std::int32_t x[4], y[4];
    int has = 0;
    SheetHLine_quad(&d, 0, x, y, &has);
    EXPECT_NEAR(static_cast<double>(y[2]) / inch, 0.015, 0.0002);
    SheetHLine_quad(&d, 1, x, y, &has);
    ASSERT_EQ(has, 1);
    // The inner quadrilateral is traversed the other way: its first corner is above.
    EXPECT_NEAR(static_cast<double>(y[0]) / inch, 0.005, 0.0002);
    EXPECT_NEAR(static_cast<double>(y[3]) / inch, -0.005, 0.0002);
    // A mitred start (code 0): the upper corner moves out, the lower one in.
    SheetVLine v{0, 0, 0, -in(1), in(0.04), 0u | 2u << 2 | 5u << 4};
    SheetVLine_quad(&v, 0, x, y, &has);
    EXPECT_EQ(x[0], -in(0.04));
    EXPECT_EQ(y[3], in(0.04));   // start, right side: outward (up, away from the end)
    EXPECT_EQ(y[0], -in(0.04));  // start, left side: inward
    EXPECT_EQ(y[1], -in(1));     // the far end stays square
}

// A long sheet's grid drawn from its middle walks only the lines near the
// rows in view, and shows what a walk over every line shows: the picture's
// edges cut through thin, thick and double lines in three colours.
TEST_F(SheetGrid, ALongGridDrawnFromItsMiddleShowsWhatAWholeWalkShows)
{
    SheetBuilder b({0.5, 0.7, 0.6}, std::vector<double>(400, 0.1));
    const std::uint32_t styles[] = {1, 2, 5, 6};
    for (std::int32_t edge = 0; edge <= 400; ++edge)
        for (std::int32_t c = 0; c < 3; ++c)
            b.h.push_back(SheetBorder{edge, c, c, styles[(edge + c) % 4], 3u + std::uint32_t(edge % 3), 0});
    b.v.push_back(SheetBorder{1, 0, 399, 1, 5, 0});
    ASSERT_EQ(SheetLayout_layoutSheet(context, b.done(), nullptr), 0u);
    SheetGridItem* g = grid();
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->lines->hOrdered, 1u);
    // The picture's top and bottom a pixel beside a row's line.
    for (const std::int32_t shift : {in(20.0) + inch / 96, in(20.0) - inch / 96, in(39.5) + inch / 96}) {
        const TestImage some = render(200, 48, shift);
        GfxSurface_destroy(surface);
        surface = nullptr;
        GfxBitmap_release(bitmap);
        bitmap = nullptr;
        g->lines->hOrdered = 0;
        const TestImage all = render(200, 48, shift);
        GfxSurface_destroy(surface);
        surface = nullptr;
        GfxBitmap_release(bitmap);
        bitmap = nullptr;
        g->lines->hOrdered = 1;
        EXPECT_EQ(some.rgb, all.rgb) << shift;
        std::size_t inked = 0;
        for (std::uint8_t v : some.rgb)
            inked += v < 200 ? 1 : 0;
        EXPECT_GT(inked, 200u) << shift;
    }
}

TEST_F(SheetGrid, PatternsBlendTheirColoursAndSlantedCellsShiftByTheirAngle)
{
    EXPECT_EQ(SheetLayout_blend(ItemColour_make(0, 0, 0), ItemColour_make(255, 255, 255)),
              ItemColour_make(127, 127, 127, 127));
    EXPECT_EQ(SheetLayout_rotationShift(in(1), 45), in(1));
    EXPECT_EQ(SheetLayout_rotationShift(in(1), -45), -in(1));
    EXPECT_EQ(SheetLayout_rotationShift(in(1), 0), 0);
    EXPECT_EQ(SheetLayout_rotationShift(in(1), 90), 0);
    EXPECT_EQ(SheetLayout_rotationShift(in(1), -90), 0);
    EXPECT_EQ(SheetLayout_rotationShift(in(1), 0x10000 + 45), in(1));  // read as a 16-bit angle
    EXPECT_EQ(SheetLayout_charWidthOf(0), 10922);
    EXPECT_EQ(SheetLayout_charWidthOf(-5), 10922);
    EXPECT_EQ(SheetLayout_charWidthOf(95), 10);
}

TEST_F(SheetGrid, NonWrappingTextRunsOnIntoBlankCellsAndGeneralTextIsCutAtItsCell)
{
    SheetBuilder b({0.6, 0.6, 0.6, 0.6}, {0.3, 0.3});
    std::uint32_t left = b.format(SheetFormat{0, A_left, A_bottom, A_nowrap, 0, 0});
    const std::u16string longText = u"A long note that runs on past its cell";
    b.cell(0, 0, longText, left);
    b.cell(0, 1, u"", 0);
    b.cell(0, 3, u"42", 0);
    b.cell(1, 0, longText, 0);  // general: cut at the cell's edge
    const Sheet* sheet = b.done();
    SheetLayoutState s{};
    s.sheet = sheet;
    s.left = in(0.1);
    std::int32_t lf = 0, rf = 0;
    SheetLayout_overflow(&s, 0, &lf, &rf);
    EXPECT_EQ(lf, 0);
    EXPECT_EQ(rf, 2 * in(0.6));  // up to the cell of column 3
    SheetLayout_overflow(&s, 2, &lf, &rf);
    EXPECT_EQ(lf, 2 * in(0.6));
    EXPECT_EQ(rf, 0x1FFFFFFF);  // the last column
    Rect r;
    SheetLayout_rangeRect(&s, 0, 1, 1, 9, &r);
    EXPECT_EQ(r.x0, in(0.1) + in(0.6));
    EXPECT_EQ(r.x1, in(0.1) + 4 * in(0.6));  // clamped to the last column
    EXPECT_EQ(r.y1, 0);
    EXPECT_EQ(r.y0, -2 * in(0.3));

    ASSERT_EQ(SheetLayout_layoutSheet(context, sheet, nullptr), 0u);
    std::vector<TextItem*> t = texts();
    ASSERT_EQ(t.size(), 3u);
    auto right = [](TextItem* i) { return i->header.dx + i->header.box.x1; };
    // Row 0: past its own cell, not past the start of column 3.
    EXPECT_GT(right(t[0]), in(0.7));
    EXPECT_LE(right(t[0]), in(0.1) + 3 * in(0.6));
    EXPECT_LT(t[0]->length, longText.size());
    // Row 1: general alignment keeps it inside column 0.
    EXPECT_LE(right(t[2]), in(0.1) + in(0.6));
    EXPECT_GT(t[2]->length, 0u);
    // A grid with no lines or fills still moves the line position past the sheet.
    ASSERT_NE(grid(), nullptr);
    EXPECT_EQ(context->block.linePosition, in(0.1) + 4 * in(0.6));
}

// A number wider than its cell shows "###" in the cell's middle instead of
// running on or being cut (fewer "#", or nothing, where three do not fit);
// one that fits, and text, show as they are.
TEST_F(SheetGrid, ANumberTooWideForItsCellShowsHashesInItsMiddle)
{
    SheetBuilder b({0.5, 2, 0.5, 0.04}, {0.3, 0.3});
    const std::u16string date = u"2024-03-15";
    b.cell(0, 0, date, 0, -1, -1, SheetCell_number);
    b.cell(0, 1, date, 0, -1, -1, SheetCell_number);
    b.cell(0, 3, date, 0, -1, -1, SheetCell_number);
    b.cell(1, 0, date, 0);  // text: cut at its cell, as before
    const Sheet* sheet = b.done();
    ASSERT_EQ(SheetLayout_layoutSheet(context, sheet, nullptr), 0u);
    std::vector<TextItem*> t = texts();
    ASSERT_EQ(t.size(), 3u) << "nothing in a cell too narrow for one #";
    EXPECT_EQ(std::u16string(t[0]->text, t[0]->length), u"###");
    const std::int64_t middle = t[0]->header.dx + (t[0]->header.box.x0 + t[0]->header.box.x1) / 2;
    EXPECT_NEAR(middle, in(0.1) + in(0.25), in(0.02)) << "in the middle of the cell (the grid starts 0.1 inch in)";
    EXPECT_EQ(std::u16string(t[1]->text, t[1]->length), date);
    EXPECT_NE(std::u16string(t[2]->text, t[2]->length), u"###");
}

// Text turned up or down in a cell merged over rows starts inside the
// cell: turned up its letters reach left of their baseline by their ascent,
// turned down by their descent, and neither comes out past the cell's left
// edge nor far from it.
TEST_F(SheetGrid, TurnedTextStartsInsideItsMergedCell)
{
    SheetBuilder b({0.6, 0.6}, {0.3, 0.3, 0.3});
    std::uint32_t up = b.format(SheetFormat{0, A_general, A_bottom, A_nowrap, 0, 90});
    std::uint32_t down = b.format(SheetFormat{0, A_general, A_bottom, A_nowrap, 0, -90});
    b.cell(0, 0, u"Up", up, 2, 0);
    b.cell(0, 1, u"Down", down, 2, 1);
    const Sheet* sheet = b.done();
    ASSERT_EQ(SheetLayout_layoutSheet(context, sheet, nullptr), 0u);
    std::vector<TextItem*> t = texts();
    ASSERT_EQ(t.size(), 2u);
    // The items' boxes are turned with them.
    const std::int64_t upLeft = t[0]->header.dx + t[0]->header.box.x0;
    const std::int64_t downLeft = t[1]->header.dx + t[1]->header.box.x0;
    EXPECT_GE(upLeft, in(0.1));
    EXPECT_LT(upLeft, in(0.1) + in(0.1));
    EXPECT_GE(downLeft, in(0.1) + in(0.6));
    EXPECT_LT(downLeft, in(0.1) + in(0.6) + in(0.1));
}

TEST_F(SheetGrid, BottomAlignedTextMovesDownByTheFreeHeightAndCentredByHalf)
{
    std::int32_t dy[3] = {};
    const std::uint32_t aligns[3] = {A_top, A_bottom, A_center};
    for (int k = 0; k < 3; ++k) {
        clear();
        SheetBuilder b({1.5}, {0.6});
        std::uint32_t f = b.format(SheetFormat{0, A_left, aligns[k], A_nowrap, 0, 0});
        b.cell(0, 0, u"Text", f);
        ASSERT_EQ(SheetLayout_layoutSheet(context, b.done(), nullptr), 0u);
        std::vector<TextItem*> t = texts();
        ASSERT_EQ(t.size(), 1u);
        dy[k] = t[0]->header.dy;
    }
    std::int32_t free = dy[0] - dy[1];
    EXPECT_GT(free, in(0.3));
    EXPECT_NEAR(dy[0] - dy[2], free / 2, 1);
}

TEST_F(SheetGrid, ASheetWithMergedRangesSlantedBordersFillsAndThePaletteRendersAsReviewed)
{
    SheetBuilder b({1.0, 0.8, 0.8, 0.8, 0.9}, {0.35, 0.28, 0.28, 0.28, 0.5, 0.28});
    std::uint32_t header = b.format(SheetFormat{1, A_center, A_center, A_nowrap, 0, 0});
    std::uint32_t left = b.format(SheetFormat{0, A_left, A_center, A_nowrap, 0, 0});
    std::uint32_t right = b.format(SheetFormat{0, A_right, A_center, A_nowrap, 0, 0});
    std::uint32_t wrap = b.format(SheetFormat{0, A_left, A_top, 0, 0, 0});
    std::uint32_t slanted = b.format(SheetFormat{0, A_left, A_bottom, A_nowrap, 0, 45});
    b.cell(0, 0, u"Region", header);
    b.cell(0, 1, u"Quarterly totals", header, 0, 3);  // merged over three columns
    b.cell(0, 4, u"Note", header);
    b.cell(1, 0, u"North", left);
    b.cell(1, 1, u"1,204", right);
    b.cell(1, 2, u"987", right);
    b.cell(1, 3, u"1,530", right);
    b.cell(1, 4, u"Note", left);
    b.cell(2, 0, u"South", left);
    b.cell(2, 1, u"842", right);
    b.cell(2, 2, u"1,113", right);
    b.cell(2, 3, u"760", right);
    b.cell(3, 0, u"East and west together", wrap, 4, 0);  // merged down
    b.cell(3, 1, u"2,400", right, 3, 2);                  // merged pair
    b.cell(3, 3, u"Runs on into blank cells", left);
    b.cell(3, 4, u"", 0);
    b.cell(4, 1, u"Slanted", slanted);
    b.cell(4, 2, u"Slanted", slanted);
    b.cell(5, 0, u"Total", header);
    b.cell(5, 1, u"4,646", right);
    // Fills: the header row, a grey pattern (black over white), the slanted cells, a palette strip.
    b.fills.push_back(SheetFillRange{{0, 0, 0, 4}, 7, 0, 0, 0, 0});
    b.fills.push_back(SheetFillRange{{5, 0, 5, 4}, 1, 2, 2, 0, 0});
    b.fills.push_back(SheetFillRange{{4, 1, 4, 2}, 6, 0, 0, 45, 45});
    b.fills.push_back(SheetFillRange{{5, 4, 5, 4}, 99, 0, 0, 0, 0});  // out of range: entry 0
    for (int c = 0; c < 5; ++c)
        b.fills.push_back(SheetFillRange{{2, c, 2, c}, static_cast<std::uint32_t>(10 + 9 * c), 0, 0, 0, 0});
    // Grid lines: thin everywhere, double under the header, thick round the outside.
    for (int e = 0; e <= 6; ++e) {
        std::uint32_t style = e == 0 || e == 6 ? 5u : e == 1 ? 6u : 1u;
        if (e == 4) {
            // Across the slanted cells the edge leans with them; none inside the merged-down cell.
            b.h.push_back(SheetBorder{e, 1, 2, style, 1, 45});
            b.h.push_back(SheetBorder{e, 3, 4, style, 1, 0});
            continue;
        }
        b.h.push_back(SheetBorder{e, 0, 4, style, e == 1 ? 5u : 1u, 0});
    }
    for (int e = 0; e <= 5; ++e) {
        std::uint32_t style = e == 0 || e == 5 ? 5u : 1u;
        if (e != 2 && e != 3)
            b.v.push_back(SheetBorder{e, 0, 0, style, 1, 0});  // not inside the merged header
        b.v.push_back(SheetBorder{e, 1, 2, style, 1, 0});
        if (e != 2 && e != 4)
            b.v.push_back(SheetBorder{e, 3, 3, style, 1, 0});  // not inside the merged pair nor the run-on text
        // The row of slanted cells: slanted segments at columns 1 to 3.
        b.v.push_back(SheetBorder{e, 4, 4, style, e >= 1 && e <= 3 ? 3u : 1u,
                                  static_cast<std::int16_t>(e >= 1 && e <= 3 ? 45 : 0)});
        b.v.push_back(SheetBorder{e, 5, 5, style, 1, 0});
    }
    ASSERT_EQ(SheetLayout_layoutSheet(context, b.done(), nullptr), 0u);
    SheetGridItem* g = grid();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->fills->count, 9u);
    EXPECT_EQ(g->fills->fills[1].colour, ItemColour_make(127, 127, 127, 127));
    EXPECT_EQ(g->fills->fills[3].colour, ItemColour_make(0, 0, 0));  // index 99 reads entry 0
    EXPECT_EQ(g->lines->sCount, 3u);
    EXPECT_EQ(g->lines->hCount, 8u);
    EXPECT_EQ(g->lines->h[1].width, 2 * g->lines->h[2].width);  // double lines twice as wide
    EXPECT_EQ(g->lines->s[0].width, 819);
    // The slanted fill leans right by the row's height.
    const SheetFill& lean = g->fills->fills[2];
    EXPECT_EQ(lean.x[2] - lean.x[1], in(0.5));
    EXPECT_EQ(context->block.linePosition, g->header.box.x1);
    TestImage image = render(440, 200);
    EXPECT_TRUE(Golden_compare("sheet-grid", image, "testdata/layout/sheet-grid.png", GoldenTolerance{}));
}

// A long sheet: text running on into blank cells, cut, wrapped, rotated,
// right-aligned, and merged ranges, one of them from row 2 down to row 140,
// its text halfway down, far below the rows where it opens.
void longSheet(SheetBuilder& b)
{
    const std::uint32_t left = b.format(SheetFormat{0, A_left, A_bottom, A_nowrap, 0, 0});
    const std::uint32_t right = b.format(SheetFormat{1, A_right, A_center, A_nowrap, 0, 0});
    const std::uint32_t wrap = b.format(SheetFormat{0, A_left, A_top, 0, 0, 0});
    const std::uint32_t middle = b.format(SheetFormat{1, A_center, A_center, A_nowrap, 0, 0});
    const std::uint32_t slanted = b.format(SheetFormat{0, A_left, A_bottom, A_nowrap, 0, 45});
    for (std::int32_t r = 0; r < 80; ++r) {
        std::u16string n;
        for (char c : std::to_string(r))
            n += char16_t(c);
        b.cell(r, 0, u"Row " + n, r % 3 == 0 ? left : 0);
        if (r % 4 == 1)
            b.cell(r, 1, u"A note running on past its cell " + n, left);
        if (r % 4 == 2)
            b.cell(r, 1, u"Wrapped words in a narrow cell " + n, wrap);
        if (r % 5 == 0)
            b.cell(r, 2, n + u"0.5", right);
        if (r % 4 == 3)
            b.cell(r, 1, u"Turned " + n, slanted);
        if (r % 9 == 4)
            b.cell(r, 2, u"", 0);
    }
    b.cell(2, 3, u"Merged far down", middle, 140, 3);
    b.cell(70, 1, u"Merged across", middle, 70, 3);
}

TEST_F(SheetGrid, RowsMadeWhenShownLayOutAndDrawAsTheSheetsOwnCells)
{
    const std::vector<double> widths{0.9, 0.8, 0.8, 0.9};
    const std::vector<double> heights(300, 0.2);
    // The pictures' tops: the sheet's top, around the text of the merged
    // range that opens blocks of rows above (in row 71), and further down.
    const std::int32_t shifts[] = {0, in(14.0), in(20.0)};
    std::vector<Shown> eager;
    std::vector<TestImage> eagerPictures;
    {
        SheetBuilder b(widths, heights);
        longSheet(b);
        ASSERT_EQ(SheetLayout_layoutSheet(context, b.done(), nullptr), 0u);
        for (TextItem* t : texts())
            eager.push_back(shown(&t->header));
        for (std::int32_t shift : shifts) {
            eagerPictures.push_back(render(300, 160, shift));
            dropPicture();
        }
        clear();
        context->block.linePosition = in(0.1);
    }
    ASSERT_GT(eager.size(), 150u);
    SheetBuilder b(widths, heights);
    longSheet(b);
    const Sheet* sheet = b.onDemand();
    ASSERT_EQ(SheetLayout_layoutSheet(context, sheet, nullptr), 0u);
    EXPECT_TRUE(texts().empty());
    RenderItem* cells = cellsItem();
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(SheetCellsItem_madeRows(cells), 0u);
    const auto* table = static_cast<const CellTable*>(sheet->source.data);
    for (std::size_t k = 0; k < std::size(shifts); ++k) {
        SCOPED_TRACE(k);
        const TestImage picture = render(300, 160, shifts[k]);
        dropPicture();
        EXPECT_EQ(picture.rgb, eagerPictures[k].rgb);
    }
    // Three pictures of 1.7 inches (8.5 rows) made a few blocks of rows,
    // not the whole sheet.
    EXPECT_LT(table->asked, 300);
    EXPECT_EQ(SheetCellsItem_madeRows(cells), static_cast<std::uint32_t>(table->asked));
    std::vector<Shown> made;
    ASSERT_EQ(SheetCellsItem_walk(cells, collect, &made), 0u);
    EXPECT_EQ(table->asked, 300);
    // The same items, in row order rather than the sheet's cell order.
    auto byPlace = [](const Shown& x, const Shown& y) {
        return std::tie(x.dy, x.dx, x.text) < std::tie(y.dy, y.dx, y.text);
    };
    std::sort(made.begin(), made.end(), byPlace);
    std::sort(eager.begin(), eager.end(), byPlace);
    EXPECT_TRUE(made == eager);
}

TEST_F(SheetGrid, ScrollingToTheLastOf65536RowsShowsItsTextAndMakesOnlyTheRowsNearIt)
{
    SheetBuilder b({1.0, 1.0}, std::vector<double>(65536, 0.2));
    auto* table = new CellTable;
    table->generated = true;
    table->left = b.format(SheetFormat{0, A_left, A_bottom, A_nowrap, 0, 0});
    table->right = b.format(SheetFormat{0, A_right, A_bottom, A_nowrap, 0, 0});
    b.sheet->source = SheetRowSource{&k_tableSource, table};
    const Sheet* sheet = b.done();
    ASSERT_EQ(SheetLayout_layoutSheet(context, sheet, nullptr), 0u);
    RenderItem* cells = cellsItem();
    ASSERT_NE(cells, nullptr);
    // The item stands for the whole grid.
    EXPECT_EQ(cells->box.y0, -sheet->rowTops[65536]);
    EXPECT_EQ(cells->box.x0, in(0.1));
    EXPECT_EQ(cells->box.x1, in(2.1));
    // The last row's rectangle, as the view shows it.
    const Rect last{in(0.1), -sheet->rowTops[65536], in(2.1), -sheet->rowTops[65535]};
    std::vector<Shown> seen;
    ASSERT_EQ(SheetCellsItem_walkVisible(cells, &last, collect, &seen), 0u);
    const Shown* row = nullptr;
    for (const Shown& s : seen)
        if (s.text == u"row 65535")
            row = &s;
    ASSERT_NE(row, nullptr);
    EXPECT_LE(row->dy, last.y1);
    EXPECT_GE(row->dy, last.y0);
    EXPECT_LE(table->asked, 2 * 32);
    // Drawn from there, the picture shows the last rows' text.
    const TestImage picture = render(200, 48, sheet->rowTops[65534]);
    std::size_t inked = 0;
    for (std::uint8_t v : picture.rgb)
        inked += v < 128 ? 1 : 0;
    EXPECT_GT(inked, 100u);
    EXPECT_LE(table->asked, 3 * 32);
}

TEST_F(SheetGrid, EveryAllocationFailureWhileMakingRowsIsReported)
{
    SheetBuilder b({0.9, 0.8, 0.8, 0.9}, std::vector<double>(80, 0.2));
    longSheet(b);
    const Sheet* sheet = b.onDemand();
    auto run = [&]() -> ErrorNumber {
        ErrorNumber e = SheetLayout_layoutSheet(context, sheet, nullptr);
        RenderItem* cells = e == Err_none ? cellsItem() : nullptr;
        std::vector<Shown> made;
        if (cells != nullptr)
            e = SheetCellsItem_walk(cells, collect, &made);
        if (e == Err_none && made.size() < 150)
            e = Err_badArgument;
        clear();
        return e;
    };
    // Once unfailed first: the fonts and styles the cache keeps.
    ASSERT_EQ(run(), 0u);
    const long runs = AllocFailure_loop(run);
    EXPECT_GT(runs, 20);
}

TEST_F(SheetGrid, ASheetNodeInAFlowIsLaidOutByThePassAsOneObjectOnItsLine)
{
    auto* b = new SheetBuilder({0.8, 0.8}, {0.25, 0.25});
    b->cell(0, 0, u"Cell", 0);
    b->h.push_back(SheetBorder{2, 0, 1, 1, 1, 0});
    Sheet* sheet = const_cast<Sheet*>(b->done());
    b->sheet = nullptr;  // the node owns it now
    delete b;
    Umo_Node* flow = nullptr;
    ASSERT_EQ(Umo_Node_create(doc, root, Umo_Insert_lastChild, 1, &flow), 0u);
    held.push_back(flow);
    Umo_Node* text = nullptr;
    ASSERT_EQ(Umo_Node_createText(doc, flow, Umo_Insert_lastChild, &text, u"Before ", 7), 0u);
    held.push_back(text);
    Umo_Node* node = nullptr;
    ASSERT_EQ(Umo_Node_createSheet(doc, flow, Umo_Insert_lastChild, &node, sheet), 0u);
    held.push_back(node);
    ASSERT_EQ(Umo_Document_propagateChanges(doc), 0u);
    Umo_readLock(doc);
    ErrorNumber e = Layout_document(doc);
    Umo_readUnlock(doc);
    ASSERT_EQ(e, 0u);
    Umo_PageEntry* entry = nullptr;
    ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
    ASSERT_NE(entry, nullptr);
    RenderItem* gridItem = nullptr;
    std::int32_t textRight = 0;
    for (auto* it = static_cast<RenderItem*>(entry->page->items); it != nullptr; it = it->next) {
        if (LayoutItem_is(it, &SheetGridItem_class))
            gridItem = it;
        else if (LayoutItem_is(it, &TextItem_class) && reinterpret_cast<TextItem*>(it)->text[0] == u'B')
            textRight = it->dx + it->box.x1;
    }
    ASSERT_NE(gridItem, nullptr);
    EXPECT_EQ(gridItem->node, node);
    // The sheet follows the text on its line and hangs below the line's top.
    EXPECT_GE(gridItem->dx + gridItem->box.x0, textRight - in(0.05));
    EXPECT_LT(gridItem->dy + gridItem->box.y0, -in(0.45));
    Umo_PageList_release(entry, 0);
}

// A point over a sheet's text finds the character under it, also when the
// sheet makes its rows only when they are shown.
TEST_F(SheetGrid, APointOverTextMadeOnDemandFindsItsCharacter)
{
    auto* b = new SheetBuilder({0.8, 1.2}, {0.25, 0.25});
    const std::uint32_t left = b->format(SheetFormat{0, A_left, A_bottom, A_nowrap, 0, 0});
    b->cell(0, 0, u"Cell", left);
    b->cell(1, 1, u"Another", left);
    Sheet* sheet = const_cast<Sheet*>(b->onDemand());
    b->sheet = nullptr;  // the node owns it now
    delete b;
    Umo_Node* flow = nullptr;
    ASSERT_EQ(Umo_Node_create(doc, root, Umo_Insert_lastChild, 1, &flow), 0u);
    held.push_back(flow);
    Umo_Node* node = nullptr;
    ASSERT_EQ(Umo_Node_createSheet(doc, flow, Umo_Insert_lastChild, &node, sheet), 0u);
    held.push_back(node);
    ASSERT_EQ(Umo_Document_propagateChanges(doc), 0u);
    Umo_readLock(doc);
    ErrorNumber e = Layout_document(doc);
    Umo_readUnlock(doc);
    ASSERT_EQ(e, 0u);
    Umo_PageEntry* entry = nullptr;
    ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
    RenderItem* cells = nullptr;
    for (auto* it = static_cast<RenderItem*>(entry->page->items); it != nullptr; it = it->next)
        if (LayoutItem_is(it, &SheetCellsItem_class))
            cells = it;
    ASSERT_NE(cells, nullptr);
    std::vector<const RenderItem*> made;
    ASSERT_EQ(SheetCellsItem_walk(cells, [](const RenderItem* t, void* d) {
                  static_cast<std::vector<const RenderItem*>*>(d)->push_back(t);
              }, &made), 0u);
    ASSERT_EQ(made.size(), 2u);
    const RenderItem* another = made[1];
    Umo_PageList_release(entry, 0);
    // Across "Another": its first letter, and one near its end.
    const std::int32_t x0 = cells->dx + another->dx + another->box.x0;
    const std::int32_t width = another->box.x1 - another->box.x0;
    const std::int32_t y = cells->dy + another->dy + (another->box.y0 + another->box.y1) / 2;
    for (const auto& [x, low, high] : {std::tuple{x0 + width / 20, 0, 0}, std::tuple{x0 + width * 19 / 20, 5, 6}}) {
        const RectPoint p{x, y};
        Umo_HitResult r{};
        ASSERT_EQ(Umo_Document_hitPoint(doc, 0, 0, &p, &r), 0u);
        EXPECT_EQ(r.node, node);
        EXPECT_GE(r.textPosition, low);
        EXPECT_LE(r.textPosition, high);
        EXPECT_EQ(r.item, another);
        if (r.node != nullptr)
            Umo_Node_release(doc, r.node);
    }
}

TEST_F(SheetGrid, AStopRequestEndsDrawingTheGridWith46)
{
    SheetBuilder b({0.5, 0.5}, {0.3});
    b.fills.push_back(SheetFillRange{{0, 0, 0, 0}, 3, 0, 0, 0, 0});
    b.fills.push_back(SheetFillRange{{0, 1, 0, 1}, 4, 0, 0, 0, 0});
    b.h.push_back(SheetBorder{0, 0, 1, 1, 1, 0});
    ASSERT_EQ(SheetLayout_layoutSheet(context, b.done(), nullptr), 0u);
    ASSERT_NE(grid(), nullptr);
    ASSERT_EQ(GfxBitmap_create(&bitmap, 100, 40, PixelFormat_rgb565, 96), 0u);
    ASSERT_EQ(GfxSurface_createForBitmap(ctx, &surface, bitmap), 0u);
    struct Run {
        EngineContext* ctx;
        RenderItem* item;
        GfxSurface* surface;
        ErrorNumber stopped = 0, after = 0;
    } run{ctx, &grid()->header, surface};
    PalThread* thread = nullptr;
    ASSERT_EQ(PalThread_create(
                  ctx, &thread, 1,
                  [](void* arg) {
                      auto* r = static_cast<Run*>(arg);
                      RenderTarget target{r->surface, nullptr, 0, 0};
                      RenderSettings settings = RenderSettings_defaults;
                      (void)PalThread_stop(PalThread_current(r->ctx));
                      r->stopped = SheetGridItem_class.render(r->ctx, r->item, nullptr, nullptr, &target, &settings,
                                                              nullptr);
                      (void)PalThread_clearStop(r->ctx);
                      r->after = SheetGridItem_class.render(r->ctx, r->item, nullptr, nullptr, &target, &settings,
                                                            nullptr);
                  },
                  &run, "sheetStop"),
              0u);
    ASSERT_EQ(PalThread_join(thread), 0u);
    EXPECT_EQ(run.stopped, Err_stopped);
    EXPECT_EQ(run.after, 0u);
}

}  // namespace
