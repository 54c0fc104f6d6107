// The metafile player and importer: WMF and EMF pictures written record by
// record by the tests (each case the records under test), played into a
// document and read back as a list of node kinds; the mapping's arithmetic;
// the importer's sniff and load over the files of testdata/metafile (made by
// LibreOffice and Inkscape from the SVG drawings beside them); hostile
// records; and an allocation-failure sweep.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/importer.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "engine/layout/layout_box.h"
#include "engine/render/recorded_paths.h"
#include "net/vfs.h"
#include "office/metafile.h"
#include "office/metafile/metafile_internal.h"
#include "platform/heap.h"
#include "runtime/event.h"
#include "runtime/task.h"
#include "tests/office/office_layer.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/engine_settle.h"

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void add16(std::string* s, std::uint32_t v)
{
    s->push_back(char(v & 0xFF));
    s->push_back(char(v >> 8 & 0xFF));
}

void add32(std::string* s, std::uint32_t v)
{
    add16(s, v & 0xFFFF);
    add16(s, v >> 16);
}

// A WMF written record by record: parameters are 16-bit words.
struct Wmf {
    std::string records;
    std::uint16_t objects = 4;

    Wmf& rec(std::uint16_t function, std::vector<std::int32_t> words)
    {
        add32(&records, static_cast<std::uint32_t>(3 + words.size()));
        add16(&records, function);
        for (std::int32_t w : words)
            add16(&records, static_cast<std::uint32_t>(w));
        return *this;
    }
    // The 18-byte header and the records with their closing EOF record.
    std::string bare(std::int64_t claimedExtraWords = 0) const
    {
        std::string body = records;
        add32(&body, 3);
        add16(&body, 0);
        std::string out;
        add16(&out, 1);
        add16(&out, 9);
        add16(&out, 0x300);
        add32(&out, static_cast<std::uint32_t>(9 + body.size() / 2 + claimedExtraWords));
        add16(&out, objects);
        add32(&out, 100);
        add16(&out, 0);
        return out + body;
    }
    std::string placeable(std::int16_t l, std::int16_t t, std::int16_t r, std::int16_t b, bool goodSum = true) const
    {
        std::string h;
        add32(&h, 0x9AC6CDD7);
        add16(&h, 0);
        add16(&h, static_cast<std::uint16_t>(l));
        add16(&h, static_cast<std::uint16_t>(t));
        add16(&h, static_cast<std::uint16_t>(r));
        add16(&h, static_cast<std::uint16_t>(b));
        add16(&h, 1440);
        add32(&h, 0);
        std::uint16_t sum = 0;
        for (int i = 0; i < 10; ++i)
            sum ^= static_cast<std::uint16_t>(std::uint8_t(h[2 * i]) | std::uint8_t(h[2 * i + 1]) << 8);
        add16(&h, goodSum ? sum : sum ^ 1);
        return h + bare();
    }
};

// An EMF written record by record: parameters are 32-bit words.
struct Emf {
    std::string records;
    std::uint16_t handles = 4;
    std::int32_t bounds[4] = {0, 0, 1000, 1000};

    Emf& rec(std::uint32_t type, std::vector<std::uint32_t> words)
    {
        add32(&records, type);
        add32(&records, static_cast<std::uint32_t>(8 + 4 * words.size()));
        for (std::uint32_t w : words)
            add32(&records, w);
        return *this;
    }
    Emf& raw(std::uint32_t type, const std::string& params)
    {
        add32(&records, type);
        add32(&records, static_cast<std::uint32_t>(8 + params.size()));
        records += params;
        return *this;
    }
    std::string build() const
    {
        std::string eof;
        add32(&eof, 14);
        add32(&eof, 20);
        add32(&eof, 0);
        add32(&eof, 16);
        add32(&eof, 20);
        std::string h;
        add32(&h, 1);
        add32(&h, 88);
        for (std::int32_t b : bounds)
            add32(&h, static_cast<std::uint32_t>(b));
        for (int i = 0; i < 4; ++i)
            add32(&h, 0);  // frame
        add32(&h, 0x464D4520);
        add32(&h, 0x10000);
        add32(&h, static_cast<std::uint32_t>(88 + records.size() + eof.size()));
        add32(&h, 0);
        add16(&h, handles);
        add16(&h, 0);
        while (h.size() < 88)
            h.push_back('\0');
        return h + records + eof;
    }
};

// EMR_EXTTEXTOUTW parameters for text at (x, y).
std::string textOutW(std::int32_t x, std::int32_t y, const std::u16string& text, std::uint32_t count,
                     std::uint32_t options = 0)
{
    std::string p;
    for (int i = 0; i < 4; ++i)
        add32(&p, 0);  // bounds
    add32(&p, 1);      // graphics mode
    add32(&p, 0);      // scales
    add32(&p, 0);
    add32(&p, static_cast<std::uint32_t>(x));
    add32(&p, static_cast<std::uint32_t>(y));
    add32(&p, count);
    add32(&p, 76);
    add32(&p, options);
    while (p.size() < 68)
        p.push_back('\0');
    for (char16_t c : text)
        add16(&p, c);
    while (p.size() % 4 != 0)
        p.push_back('\0');
    return p;
}

// Waits until no image node under node is still loading (at most 10 s), so
// that a document is not closed while the image manager still reports to
// its nodes.
void waitForImages(Umo_Node* node)
{
    for (Umo_Node* c = Umo_Node_firstChildLink(node); c != nullptr; c = Umo_Node_nextLink(c)) {
        if (Umo_Node_getType(c) == Umo_Node_group)
            waitForImages(c);
        if (Umo_Node_getType(c) != Umo_Node_image)
            continue;
        auto* image = reinterpret_cast<Umo_ImageNode*>(c);
        for (int i = 0; i < 10000 && (__atomic_load_n(&image->loadState, __ATOMIC_ACQUIRE) & 4) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The WMF stock object index of an EMF stock object n (as selected).
constexpr std::uint32_t stock(std::uint32_t n)
{
    return 0x80000000u + n;
}

class Metafile : public OfficeFixture {
protected:
    void SetUp() override
    {
        OfficeFixture::SetUp();
        ASSERT_EQ(Umo_Document_createForApp(ctx, &doc, &root), 0u);
    }
    void TearDown() override
    {
        waitForImages(root);
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        OfficeFixture::TearDown();
    }

    static ErrorNumber takeRule(void* data, Umo_Rule** rule, std::uint32_t* id)
    {
        auto* self = static_cast<Metafile*>(data);
        Umo_Rule_free(*rule);
        *rule = nullptr;
        *id = ++self->rules;
        return 0;
    }

    // Plays the bytes into a 1 x 1 inch output (no aspect kept) under root.
    ErrorNumber play(const std::string& bytes, const std::int32_t* window = nullptr, int keepAspect = 0,
                     const std::int32_t* output = nullptr)
    {
        static constexpr std::int32_t k_inch[4] = {0, 0, 65536, 65536};
        return Metafile_play(ctx, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             static_cast<std::uint32_t>(bytes.size()), doc, root, output != nullptr ? output : k_inch,
                             window, keepAspect, takeRule, this);
    }

    Umo_Node* picture()
    {
        Umo_Node* last = nullptr;
        for (Umo_Node* c = Umo_Node_firstChildLink(root); c != nullptr; c = Umo_Node_nextLink(c))
            last = c;
        return last;
    }

    // The picture's children after the five opening style nodes: "item<N>" a
    // graphic item of N paths, "pos" a position, "text" a text node, "group"
    // a group, "clip" a clip, "end" a clip end, "s<id>" other style nodes.
    std::string children(Umo_Node* group = nullptr, int skip = 5)
    {
        if (group == nullptr)
            group = picture();
        std::string out;
        int n = 0;
        for (Umo_Node* c = group != nullptr ? Umo_Node_firstChildLink(group) : nullptr; c != nullptr;
             c = Umo_Node_nextLink(c), ++n) {
            if (n < skip)
                continue;
            if (!out.empty())
                out += ' ';
            std::uint32_t type = Umo_Node_getType(c);
            if (type == Umo_Node_graphicItem) {
                out += "item" + std::to_string(paths(c).size());
            } else if (type == Umo_Node_text) {
                out += "text";
            } else if (type == Umo_Node_group) {
                out += "group";
            } else if (type == Umo_Node_style) {
                const Umo_PropertyValue* p = Umo_Node_propertyPayload(c);
                if (p->id == UmoProp_position)
                    out += "pos";
                else if (p->id == UmoProp_clipPath)
                    out += p->type == UmoType_clipPath ? "clip" : "end";
                else
                    out += "s" + std::to_string(p->id);
            } else {
                out += "other";
            }
        }
        return out;
    }

    struct Drawn {
        RecordedPaint paint;
        Rect box;
    };
    // The paths of a graphic item with their paint and raw bounds.
    std::vector<Drawn> paths(Umo_Node* item)
    {
        std::vector<Drawn> out;
        const Umo_GraphicItem* body = reinterpret_cast<Umo_GraphicItemNode*>(item)->item;
        RecordedPathsCursor cursor{reinterpret_cast<const std::int32_t*>(body->words),
                                   reinterpret_cast<const std::int32_t*>(body->words) + body->wordCount};
        RecordedPaint paint = RecordedPaint_default();
        RecordedPathView view;
        while (cursor.pos < cursor.end && RecordedPaths_nextRecord(&cursor, &view, &paint) == 0) {
            GfxPath path = RecordedPathView_path(&view);
            Rect box{};
            EXPECT_EQ(GfxPath_rawBounds(ctx, &path, &box), 0u);
            out.push_back({paint, box});
        }
        return out;
    }
    // Every path drawn by the picture, in order.
    std::vector<Drawn> allPaths()
    {
        std::vector<Drawn> out;
        for (Umo_Node* c = Umo_Node_firstChildLink(picture()); c != nullptr; c = Umo_Node_nextLink(c))
            if (Umo_Node_getType(c) == Umo_Node_graphicItem)
                for (const Drawn& d : paths(c))
                    out.push_back(d);
        return out;
    }
    // The n-th style node of the property in the picture (or null).
    const Umo_PropertyValue* style(std::uint32_t id, int n = 0, Umo_Node* group = nullptr)
    {
        for (Umo_Node* c = Umo_Node_firstChildLink(group != nullptr ? group : picture()); c != nullptr;
             c = Umo_Node_nextLink(c))
            if (Umo_Node_getType(c) == Umo_Node_style && Umo_Node_propertyPayload(c)->id == id && n-- == 0)
                return Umo_Node_propertyPayload(c);
        return nullptr;
    }
    std::u16string text(int n = 0)
    {
        for (Umo_Node* c = Umo_Node_firstChildLink(picture()); c != nullptr; c = Umo_Node_nextLink(c))
            if (Umo_Node_getType(c) == Umo_Node_text && n-- == 0) {
                char16_t* s = nullptr;
                EXPECT_EQ(Umo_Text_getString(doc, c, &s), 0u);
                std::u16string out = s != nullptr ? s : u"";
                Heap_free(s);
                return out;
            }
        return u"<none>";
    }

    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    std::uint32_t rules = 0;
};

// ---------------------------------------------------------------------------
// Recognition

// A solid red brush and a rectangle (10, 20)-(110, 70).
Wmf rectangleWmf()
{
    Wmf w;
    w.rec(0x02FC, {0, 0x00FF, 0, 0});  // brush: solid, red
    w.rec(0x012D, {0});
    w.rec(0x041B, {70, 110, 20, 10});
    return w;
}

TEST_F(Metafile, TheFormsOfWmfAndEmfAreRecognised)
{
    const std::string bare = rectangleWmf().bare();
    std::string header8;
    add16(&header8, 8);  // mapping mode
    add16(&header8, 2000);
    add16(&header8, 1000);
    add16(&header8, 0);
    std::string header16;
    add32(&header16, 8);
    add32(&header16, 2000);
    add32(&header16, 1000);
    add32(&header16, 0);
    Emf emf;
    emf.rec(39, {1, 0, 0x00FF00, 0}).rec(37, {1}).rec(43, {10, 20, 110, 70});
    struct Case {
        const char* id;
        std::string bytes;
        ErrorNumber result;
        std::int32_t right;  // the rectangle's right edge, output units
    };
    const Case cases[] = {
        {"bare over 0..1000", bare, 0, 110 * 65536 / 1000},
        {"placeable over 0..220", rectangleWmf().placeable(0, 0, 220, 140), 0, 32768},
        {"placeable with a bad sum is not bare either", rectangleWmf().placeable(0, 0, 220, 140, false),
         Err_metaUnknownFormat, 0},
        {"8-byte picture header", header8 + bare, 0, 110 * 65536 / 2000},
        {"16-byte picture header", header16 + bare, 0, 110 * 65536 / 2000},
        {"EMF over its header's bounds", emf.build(), 0, 110 * 65536 / 1000},
        {"no metafile", std::string(200, 'x'), Err_metaUnknownFormat, 0},
        {"empty", std::string(), Err_metaUnknownFormat, 0},
        {"cut bare header", bare.substr(0, 17), Err_metaUnknownFormat, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_EQ(play(c.bytes), c.result);
        ASSERT_NE(picture(), nullptr);  // the picture group stays, empty or not
        if (c.result != 0)
            continue;
        std::vector<Drawn> drawn = allPaths();
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_NEAR(drawn[0].box.x1, c.right, 2);
    }
}

// ---------------------------------------------------------------------------
// Nodes, paint and objects

TEST_F(Metafile, ShapesBetweenFlushesShareOneItemAndTextFollowsIt)
{
    Wmf w = rectangleWmf();
    w.rec(0x041B, {100, 300, 80, 200});
    w.rec(0x0418, {400, 600, 300, 500});  // ellipse
    // Font: height 40, weight 700, italic, charset 204, face "Arial".
    w.rec(0x02FB, {40, 0, 0, 0, 700, 0x0001, 0xCC00, 0, 0, 0x7241, 0x6169, 0x006C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                   0, 0, 0, 0});
    w.rec(0x012D, {1});
    w.rec(0x0209, {0x00FF, 0x0000});  // text colour red... as COLORREF 0x000000FF
    w.rec(0x0521, {3, 0xE1E0, 0x00E2, 100, 50});  // TEXTOUT "абв" in windows-1251 at (50, 100)
    ASSERT_EQ(play(w.bare()), 0u);
    // The opening styles, then the batch of three shapes, the changed text
    // styles (colour, family, size, weight, style, decoration: the last two
    // start from a value no font has), the position, the text.
    EXPECT_EQ(children(), "pos item3 s29 s37 s38 s43 s41 s80 pos text");
    EXPECT_EQ(text(), u"абв");
    const Umo_PropertyValue* size = style(UmoProp_fontSize);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->data[0], 40 * 65536 / 1000);
    EXPECT_EQ(style(UmoProp_fontWeight)->type, UmoKw_w100 + 6);
    EXPECT_EQ(style(UmoProp_fontStyle)->type, UmoKw_italic);
    const Umo_PropertyValue* pos = style(UmoProp_position, 1);
    EXPECT_NEAR(pos->data[0], 50 * 65536 / 1000, 1);
    EXPECT_NEAR(pos->data[1], 100 * 65536 / 1000, 1);
    const Umo_PropertyValue* colour = style(UmoProp_color, 1);
    std::uint8_t rgba[4];
    std::memcpy(rgba, &colour->data[0], 4);
    EXPECT_EQ(rgba[0], 255);
    EXPECT_EQ(rgba[3], 255);
}

// Text aligned to follow the current position (TA_UPDATECP) is written at
// that position, not at the record's point: formula pictures move to each
// piece and write it at (0, 0). Without the flag the record's point counts.
TEST_F(Metafile, TextThatFollowsTheCurrentPositionIsWrittenThere)
{
    Wmf w;
    w.rec(0x02FB, {40, 0, 0, 0, 400, 0, 0, 0, 0, 0x7241, 0x6169, 0x006C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                   0});
    w.rec(0x012D, {0});
    w.rec(0x0214, {200, 300});                     // move to (300, 200)
    w.rec(0x012E, {0x19});                         // baseline, update the current position
    w.rec(0x0A32, {0, 0, 2, 0, 'H' | 'i' << 8});   // EXTTEXTOUT "Hi" at (0, 0)
    w.rec(0x0214, {400, 600});                     // move to (600, 400)
    w.rec(0x0521, {2, 'O' | 'k' << 8, 0, 0});      // TEXTOUT "Ok" at (0, 0)
    w.rec(0x012E, {0x18});                         // baseline only
    w.rec(0x0A32, {100, 50, 2, 0, 'N' | 'o' << 8});  // "No" at (50, 100)
    ASSERT_EQ(play(w.bare()), 0u);
    const std::int32_t expected[3][2] = {{300, 200}, {600, 400}, {50, 100}};
    for (int i = 0; i < 3; ++i) {
        const Umo_PropertyValue* pos = style(UmoProp_position, i);
        ASSERT_NE(pos, nullptr) << i;
        EXPECT_NEAR(pos->data[0], expected[i][0] * 65536 / 1000, 1) << i;
        EXPECT_NEAR(pos->data[1], expected[i][1] * 65536 / 1000, 1) << i;
    }
    EXPECT_EQ(text(0), u"Hi");
    EXPECT_EQ(text(1), u"Ok");
    EXPECT_EQ(text(2), u"No");
}

TEST_F(Metafile, PaintFollowsThePenAndBrush)
{
    Wmf w;
    w.rec(0x02FA, {0, 0, 0, 0x3300, 0x0011});  // pen: solid, width 0, colour 0x113300
    w.rec(0x012D, {0});
    w.rec(0x041B, {20, 20, 10, 10});        // no brush: stroked only
    w.rec(0x02FC, {1, 0, 0, 0});            // null brush
    w.rec(0x012D, {1});
    w.rec(0x041B, {40, 40, 30, 30});        // still stroked only
    w.rec(0x02FA, {5, 0, 0, 0, 0});         // pen of style 5 (none)
    w.rec(0x012D, {2});
    w.rec(0x02FC, {0, 0x00FF, 0x00FF, 0});  // solid magenta, 0x00FF00FF
    w.rec(0x012D, {3});
    w.rec(0x041B, {60, 60, 50, 50});        // filled only
    ASSERT_EQ(play(w.bare()), 0u);
    std::vector<Drawn> d = allPaths();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].paint.words[RecordedPaint_fill], 0u);
    EXPECT_EQ(d[0].paint.words[RecordedPaint_stroke], 0xFF003311u);
    EXPECT_EQ(d[0].paint.words[RecordedPaint_width], 65u);  // one picture unit, 65536 / 1000
    EXPECT_EQ(d[1].paint.words[RecordedPaint_fill], 0u);
    EXPECT_EQ(d[1].paint.words[RecordedPaint_stroke], 0xFF003311u);
    EXPECT_EQ(d[2].paint.words[RecordedPaint_fill], 0xFFFF00FFu);
    EXPECT_EQ(d[2].paint.words[RecordedPaint_stroke], 0u);
}

// A DIB pattern brush paints as the average colour of its pattern (the grey
// of a black-and-white dither), in WMF and EMF; a pattern whose bits run past
// its record is an object that paints nothing, and playback goes on.
TEST_F(Metafile, PatternBrushesPaintTheirAverageColour)
{
    // 8 x 8, 1 bit per pixel, black and white, every other pixel white.
    std::vector<std::int32_t> pattern = {5, 0, 40, 0, 8, 0, 8, 0, 1, 1, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0, 0, 0xFFFF, 0x00FF};
    for (int row = 0; row < 8; ++row) {
        pattern.push_back(row % 2 == 0 ? 0x00AA : 0x0055);
        pattern.push_back(0);
    }
    Wmf w;
    w.rec(0x02FA, {5, 0, 0, 0, 0});  // no pen
    w.rec(0x012D, {0});
    w.rec(0x0142, pattern);
    w.rec(0x012D, {1});
    w.rec(0x041B, {60, 60, 50, 50});
    std::vector<std::int32_t> cut(pattern.begin(), pattern.end() - 12);
    w.rec(0x0142, cut);  // its bits run past the record
    w.rec(0x012D, {2});
    w.rec(0x041B, {80, 80, 70, 70});
    ASSERT_EQ(play(w.bare()), 0u);
    std::vector<Drawn> d = allPaths();
    ASSERT_GE(d.size(), 1u);
    EXPECT_EQ(d[0].paint.words[RecordedPaint_fill], 0xFF7F7F7Fu);

    // EMF: header and palette after the record's fixed part, then the bits;
    // colour 1 of the palette (blue) everywhere.
    Emf e;
    e.rec(37, {stock(8)});
    std::vector<std::uint32_t> emfPattern = {1, 0, 32, 48, 80, 32, 40, 8, 8, 1 | 1u << 16, 0, 32, 0, 0, 0, 0,
                                             0x00FF0000, 0x000000FF};
    for (int row = 0; row < 8; ++row)
        emfPattern.push_back(0xFF);
    e.rec(94, emfPattern);
    e.rec(37, {1});
    e.rec(43, {10, 10, 20, 20});
    ASSERT_EQ(play(e.build()), 0u);
    d = allPaths();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d.back().paint.words[RecordedPaint_fill], 0xFF0000FFu);  // blue
}

TEST_F(Metafile, PolygonsAndPolyPolygons)
{
    Wmf w;
    w.rec(0x02FC, {0, 0, 0, 0});
    w.rec(0x012D, {0});
    w.rec(0x0324, {1, 10, 10});                        // one point: nothing
    w.rec(0x0324, {4, 10, 10, 100, 10, 100, 100, 10, 10});  // last repeats the first
    w.rec(0x0538, {2, 3, 4, 0, 0, 500, 0, 0, 500, 600, 600, 900, 600, 900, 900, 600, 900});
    ASSERT_EQ(play(w.bare()), 0u);
    std::vector<Drawn> d = allPaths();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_NEAR(d[1].box.x1, 900 * 65536 / 1000, 2);
}

TEST_F(Metafile, StockObjectsOfEmf)
{
    struct Case {
        std::uint32_t object;
        std::uint32_t fill;
        std::uint32_t stroke;
    };
    const Case cases[] = {
        {0, 0xFFFFFFFF, 0}, {1, 0xFFB9B9B9, 0}, {2, 0xFFAFAFAF, 0}, {3, 0xFFAAAAAA, 0},
        {4, 0xFF000000, 0}, {5, 0, 0},          {6, 0, 0xFFFFFFFF}, {7, 0, 0xFF000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        Emf e;
        e.rec(37, {stock(8)});  // the null pen first
        e.rec(37, {stock(c.object)});
        e.rec(43, {10, 10, 500, 500});
        ASSERT_EQ(play(e.build()), 0u);
        std::vector<Drawn> d = allPaths();
        if (c.fill == 0 && c.stroke == 0) {
            EXPECT_TRUE(d.empty() || (d[0].paint.words[0] == 0 && d[0].paint.words[1] == 0));
            continue;
        }
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].paint.words[RecordedPaint_fill], c.fill);
        EXPECT_EQ(d[0].paint.words[RecordedPaint_stroke], c.stroke);
        if (c.stroke != 0) {
            EXPECT_EQ(d[0].paint.words[RecordedPaint_width], 65u);  // one picture unit
        }
    }
}

TEST_F(Metafile, EmfCoordinatesCountByTheirLow16Bits)
{
    Emf e;
    e.rec(37, {stock(7)});
    e.rec(27, {0, 0});
    e.rec(54, {65536 + 100, 200});
    ASSERT_EQ(play(e.build()), 0u);
    std::vector<Drawn> d = allPaths();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_NEAR(d[0].box.x1, 100 * 65536 / 1000, 2);
}

TEST_F(Metafile, EmfTextAndBeziers)
{
    Emf e;
    e.rec(37, {stock(7)});
    e.rec(27, {0, 0});
    // Seven points: two curves, the seventh ignored.
    e.rec(88, {0, 0, 0, 0, 7, 100 | 100u << 16, 200 | 100u << 16, 300, 400 | 100u << 16, 500 | 100u << 16, 600,
               900 | 900u << 16});
    e.raw(84, textOutW(10, 20, u"", 0));            // no characters: nothing
    e.raw(84, textOutW(10, 20, u"Hi", 2, 0x80));    // turns right-to-left on
    ASSERT_EQ(play(e.build()), 0u);
    std::vector<Drawn> d = allPaths();
    ASSERT_EQ(d.size(), 2u);  // each curve its own shape
    EXPECT_NEAR(d[1].box.x1, 600 * 65536 / 1000, 2);  // not out to the seventh point
    EXPECT_EQ(text(), u"Hi");
    EXPECT_EQ(text(1), u"<none>");
}

// The poly records with 32-bit points (the curves and most polygons that
// LibreOffice and Inkscape write) draw what their 16-bit forms draw; the
// polylines of a poly-polyline are figures of their own, and a poly-Bezier
// starts at its first point, curving through each group of three.
TEST_F(Metafile, ThePolyRecordsOf32BitPointsDrawLikeThoseOf16)
{
    struct Case {
        const char* id;
        std::uint32_t wide, narrow;
        std::vector<std::uint32_t> counts;  // figures' point counts (poly-poly records), else one
        std::vector<std::int32_t> points;   // x, y pairs
        std::size_t paths;
        std::int32_t right;  // of the last path, in picture units
    };
    const Case cases[] = {
        {"polygon", 3, 86, {}, {10, 10, 500, 10, 250, 400}, 1, 500},
        {"polyline", 4, 87, {}, {10, 10, 600, 10, 250, 400}, 1, 600},
        {"polyBezierTo", 5, 88, {}, {100, 100, 200, 100, 300, 700, 400, 100, 500, 100, 800, 600}, 2, 800},
        {"polylineTo", 6, 89, {}, {10, 10, 700, 10, 250, 400}, 1, 700},
        {"polyPolyline", 7, 90, {2, 3}, {10, 10, 100, 10, 200, 200, 300, 200, 900, 300}, 2, 900},
        {"polyPolygon", 8, 91, {3, 3}, {0, 0, 500, 0, 0, 500, 600, 600, 900, 600, 600, 900}, 1, 900},
        {"polyBezier", 2, 85, {}, {10, 10, 100, 100, 200, 100, 400, 10, 500, 100, 600, 100, 850, 10}, 1, 850},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::vector<Drawn> drawn[2];
        for (int wide = 0; wide < 2; ++wide) {
            Emf e;
            e.rec(37, {stock(7)});
            e.rec(27, {0, 0});
            std::vector<std::uint32_t> words = {0, 0, 1000, 1000};
            std::uint32_t n = static_cast<std::uint32_t>(c.points.size() / 2);
            if (c.counts.empty()) {
                words.push_back(n);
            } else {
                words.push_back(static_cast<std::uint32_t>(c.counts.size()));
                words.push_back(n);
                words.insert(words.end(), c.counts.begin(), c.counts.end());
            }
            for (std::size_t i = 0; i < c.points.size(); i += 2) {
                if (wide != 0) {
                    words.push_back(static_cast<std::uint32_t>(c.points[i]));
                    words.push_back(static_cast<std::uint32_t>(c.points[i + 1]));
                } else {
                    words.push_back((static_cast<std::uint32_t>(c.points[i]) & 0xFFFF) |
                                    static_cast<std::uint32_t>(c.points[i + 1]) << 16);
                }
            }
            e.rec(wide != 0 ? c.wide : c.narrow, words);
            ASSERT_EQ(play(e.build()), 0u);
            drawn[wide] = allPaths();  // of the picture just played, the last one
        }
        ASSERT_EQ(drawn[1].size(), c.paths);
        ASSERT_EQ(drawn[0].size(), c.paths);
        EXPECT_NEAR(drawn[1].back().box.x1, c.right * 65536 / 1000, 2);
        for (std::size_t i = 0; i < c.paths; ++i) {
            EXPECT_EQ(drawn[1][i].box.x0, drawn[0][i].box.x0);
            EXPECT_EQ(drawn[1][i].box.y1, drawn[0][i].box.y1);
        }
    }
}

TEST_F(Metafile, ClipsEndWhenTheirStateIsRestored)
{
    Wmf w;
    w.rec(0x001E, {});                    // save
    w.rec(0x0416, {100, 100, 0, 0});      // clip
    w.rec(0x02FC, {0, 0, 0, 0});
    w.rec(0x012D, {0});
    w.rec(0x041B, {50, 50, 0, 0});
    w.rec(0x0127, {-3});                  // a relative count of -3 pops one level
    w.rec(0x041B, {90, 90, 60, 60});
    w.rec(0x0127, {-1});                  // nothing left to restore
    ASSERT_EQ(play(w.bare()), Err_metaNoSavedState);
    // What was drawn before the failing record stays; the pending path is
    // not flushed.
    EXPECT_EQ(children(), "pos clip item1 end");
}

TEST_F(Metafile, RotatedTextSitsInAGroupWithItsTransform)
{
    Wmf w;
    w.rec(0x02FB, {40, 0, 900, 0, 400, 0, 0, 0, 0, 0});  // escapement 900, face empty: "Times"
    w.rec(0x012D, {0});
    w.rec(0x0521, {1, 'A', 10, 10});
    ASSERT_EQ(play(w.bare()), 0u);
    const Umo_PropertyValue* face = style(UmoProp_fontFamily);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(face->data[0])), u"Times");
    Umo_Node* group = nullptr;
    for (Umo_Node* c = Umo_Node_firstChildLink(picture()); c != nullptr; c = Umo_Node_nextLink(c))
        if (Umo_Node_getType(c) == Umo_Node_group)
            group = c;
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(children(group, 0), "s134 s86 text");
    const Umo_PropertyValue* t = style(UmoProp_engine134, 0, group);
    const auto* m = reinterpret_cast<const std::int32_t*>(t->data[0]);
    EXPECT_EQ(m[0], 0);
    EXPECT_EQ(m[1], 65536);
    EXPECT_EQ(m[2], -65536);
    EXPECT_EQ(m[3], 0);
}

TEST_F(Metafile, BitmapsBecomeImagesInTwoStyledGroups)
{
    // A 2 x 2 24-bit DIB.
    std::vector<std::int32_t> words = {0x0020, 0x00CC, 2, 2, 0, 0, 100, 100, 50, 50};  // rop, src, dest
    std::string dib;
    add32(&dib, 40);
    add32(&dib, 2);
    add32(&dib, 2);
    add16(&dib, 1);
    add16(&dib, 24);
    for (int i = 0; i < 6; ++i)
        add32(&dib, 0);
    for (int i = 0; i < 16; ++i)
        dib.push_back(char(i * 16));
    Wmf w;
    std::vector<std::int32_t> params = {0x0020, 0x00CC, 2, 2, 0, 0, 100, 100, 50, 50};
    for (std::size_t i = 0; i < dib.size(); i += 2)
        params.push_back(std::uint8_t(dib[i]) | std::uint8_t(dib[i + 1]) << 8);
    w.rec(0x0B41, params);
    // A DIB with a 124-byte header is skipped and playback goes on.
    std::vector<std::int32_t> v5 = {0x0020, 0x00CC, 2, 2, 0, 0, 100, 100, 50, 50, 124, 0};
    w.rec(0x0B41, v5);
    ASSERT_EQ(play(w.bare()), 0u);
    EXPECT_EQ(children(), "pos group");
    EXPECT_EQ(rules, 2u);
}

// ---------------------------------------------------------------------------
// Mapping

TEST(MetafileMapping, FloatToFixed)
{
    struct Case {
        float value;
        int fraction;
        std::int32_t out;
    };
    const Case cases[] = {
        {1.0f, 16, 65536}, {0.5f, 16, 32768}, {-2.0f, 16, -131072}, {65536.0f, 16, 0},
        {0.0f, 16, 0},     {-0.0f, 16, 0},    {123.75f, 0, 123},    {1e-9f, 16, 0},
    };
    for (const Case& c : cases) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &c.value, 4);
        EXPECT_EQ(Metafile_floatToFixed(bits, c.fraction), c.out) << c.value;
    }
}

TEST_F(Metafile, KeepAspectCentresThePicture)
{
    Wmf w;
    w.rec(0x02FC, {0, 0, 0, 0});
    w.rec(0x012D, {0});
    w.rec(0x041B, {100, 200, 0, 0});  // the whole picture
    const std::int32_t window[4] = {0, 0, 200, 100};
    ASSERT_EQ(play(w.bare(), window, 1), 0u);
    std::vector<Drawn> d = allPaths();
    ASSERT_EQ(d.size(), 1u);
    // Twice as wide as high in a square: scaled by the width, centred
    // vertically (y up: from -0.25 to -0.75 inch).
    EXPECT_NEAR(d[0].box.x1, 65536, 2);
    EXPECT_NEAR(d[0].box.y1, -16384, 2);
    EXPECT_NEAR(d[0].box.y0, -49152, 2);
    ASSERT_EQ(play(w.bare(), window, 0), 0u);
    d = allPaths();
    EXPECT_NEAR(d[0].box.y0, -65536, 2);  // stretched
}

TEST_F(Metafile, AnisotropicMappingGivesOneTransformWhateverTheOrder)
{
    std::vector<Rect> boxes;
    for (int order = 0; order < 2; ++order) {
        SCOPED_TRACE(order);
        Wmf w;
        w.rec(0x0103, {8});
        if (order == 0)
            w.rec(0x020C, {2000, 4000}).rec(0x020E, {500, 1000});
        else
            w.rec(0x020E, {500, 1000}).rec(0x020C, {2000, 4000});
        w.rec(0x02FC, {0, 0, 0, 0});
        w.rec(0x012D, {0});
        w.rec(0x041B, {2000, 4000, 0, 0});
        ASSERT_EQ(play(w.bare()), 0u);
        std::vector<Drawn> d = allPaths();
        ASSERT_EQ(d.size(), 1u);
        boxes.push_back(d[0].box);
    }
    EXPECT_EQ(boxes[0].x0, boxes[1].x0);
    EXPECT_EQ(boxes[0].y0, boxes[1].y0);
    EXPECT_EQ(boxes[0].x1, boxes[1].x1);
    EXPECT_EQ(boxes[0].y1, boxes[1].y1);
}

TEST_F(Metafile, ViewportScalingAndItsZeroDenominator)
{
    struct Case {
        const char* id;
        std::vector<std::uint32_t> scale;  // x num, x denom, y num, y denom
        std::int32_t right;
        std::int32_t bottom;
    };
    const Case cases[] = {
        {"x doubled", {2, 1, 1, 1}, 2 * 65536 / 4, -65536 / 4},
        // A zero denominator has no scale: the record is ignored.
        {"zero denominator", {2, 0, 1, 1}, 65536 / 4, -65536 / 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Emf e;
        e.rec(17, {8});
        e.rec(9, {1000, 1000});
        e.rec(11, {1000, 1000});
        e.rec(31, c.scale);
        e.rec(37, {stock(4)});
        e.rec(37, {stock(8)});
        e.rec(43, {0, 0, 250, 250});
        ASSERT_EQ(play(e.build()), 0u);
        std::vector<Drawn> d = allPaths();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_NEAR(d[0].box.x1, c.right, 2);
        EXPECT_NEAR(d[0].box.y0, c.bottom, 2);
    }
}

TEST_F(Metafile, WorldTransformScalesAndIdentityBringsItBack)
{
    const float two = 2.0f, one = 1.0f;
    std::uint32_t b2 = 0, b1 = 0;
    std::memcpy(&b2, &two, 4);
    std::memcpy(&b1, &one, 4);
    Emf e;
    e.rec(37, {stock(4)});
    e.rec(37, {stock(8)});
    e.rec(35, {b2, 0, 0, b1, 0, 0});
    e.rec(43, {0, 0, 100, 100});
    e.rec(36, {0, 0, 0, 0, 0, 0, 4});  // mode 4: nothing changes
    e.rec(43, {0, 0, 100, 100});
    e.rec(36, {0, 0, 0, 0, 0, 0, 1});  // identity
    e.rec(43, {0, 0, 100, 100});
    ASSERT_EQ(play(e.build()), 0u);
    std::vector<Drawn> d = allPaths();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_NEAR(d[0].box.x1, 200 * 65536 / 1000, 2);
    EXPECT_NEAR(d[1].box.x1, 200 * 65536 / 1000, 2);
    EXPECT_NEAR(d[2].box.x1, 100 * 65536 / 1000, 2);
}

// ---------------------------------------------------------------------------
// Hostile and malformed records

TEST_F(Metafile, MalformedRecordsFailCleanly)
{
    struct Case {
        const char* id;
        std::string bytes;
        ErrorNumber result;
    };
    std::vector<Case> cases;
    auto wmf = [&](const char* id, std::function<void(Wmf&)> fill, ErrorNumber result) {
        Wmf w;
        fill(w);
        cases.push_back({id, w.bare(), result});
    };
    auto emf = [&](const char* id, std::function<void(Emf&)> fill, ErrorNumber result) {
        Emf e;
        fill(e);
        cases.push_back({id, e.build(), result});
    };
    wmf("SETMAPMODE with 4 bytes", [](Wmf& w) { w.rec(0x0103, {8, 0}); }, Err_metaBadRecord);
    wmf("two pens on a table of one", [](Wmf& w) {
        w.objects = 1;
        w.rec(0x02FA, {0, 1, 0, 0, 0}).rec(0x02FA, {0, 1, 0, 0, 0});
    }, Err_metaNoFreeObject);
    wmf("brush style 3", [](Wmf& w) { w.rec(0x02FC, {3, 0, 0, 0}); }, Err_metaBadBrushStyle);
    wmf("fill mode 3", [](Wmf& w) { w.rec(0x0106, {3}); }, Err_metaBadFillMode);
    wmf("TEXTOUT longer than its record", [](Wmf& w) { w.rec(0x0521, {40, 0x4141, 0, 0}); }, Err_metaBadRecord);
    wmf("TEXTOUT of negative length", [](Wmf& w) { w.rec(0x0521, {-2, 0x4141, 0, 0}); }, Err_metaBadRecord);
    wmf("EXTTEXTOUT string past the record", [](Wmf& w) { w.rec(0x0A32, {0, 0, 30, 0, 0x4141}); },
        Err_metaBadRecord);
    wmf("EXTTEXTOUT clipped reads after the rectangle",
        [](Wmf& w) { w.rec(0x0A32, {0, 0, 2, 6, 0, 0, 0, 0, 0x4141}); }, 0);
    wmf("POLYGON count past the record", [](Wmf& w) { w.rec(0x0324, {50, 0, 0, 10, 10}); }, Err_metaBadRecord);
    wmf("POLYPOLYGON counts past the record", [](Wmf& w) { w.rec(0x0538, {2, 300, 300, 0, 0}); },
        Err_metaBadRecord);
    wmf("STRETCHDIB shorter than its fixed part", [](Wmf& w) { w.rec(0x0F43, {0, 0, 0}); }, Err_metaBadRecord);
    wmf("record function 0x0B0B is a window origin", [](Wmf& w) { w.rec(0x0B0B, {0, 0}); }, 0);
    wmf("delete outside the table", [](Wmf& w) { w.rec(0x01F0, {9}); }, Err_metaBadObjectIndex);
    cases.push_back({"header claims more records than there are", rectangleWmf().bare(1000), 0});
    {
        std::string b = rectangleWmf().bare();
        add32(&b, 0x7FFFFFFF);  // a record past the data ends playback normally
        add16(&b, 0x041B);
        cases.push_back({"record past the data", b, 0});
    }
    emf("EXTTEXTOUTW count past the record", [](Emf& e) { e.raw(84, textOutW(0, 0, u"ab", 0x40000000)); },
        Err_metaBadRecord);
    emf("EXTTEXTOUTA count past the record", [](Emf& e) { e.raw(83, textOutW(0, 0, u"ab", 9)); },
        Err_metaBadRecord);
    emf("pen on the last handle", [](Emf& e) { e.rec(38, {4, 0, 1, 0, 0}); }, 0);
    emf("pen one past the handles", [](Emf& e) { e.rec(38, {5, 0, 1, 0, 0}); }, Err_metaBadObjectIndex);
    emf("deleting a stock object", [](Emf& e) { e.rec(40, {stock(4)}); }, Err_metaBadObjectIndex);
    emf("POLYGON16 count past the record", [](Emf& e) { e.rec(86, {0, 0, 0, 0, 1000, 0}); }, Err_metaBadRecord);
    emf("POLYGON's 32-bit points past the record", [](Emf& e) { e.rec(3, {0, 0, 0, 0, 2, 1, 2, 3}); },
        Err_metaBadRecord);
    emf("POLYPOLYLINE counts past the record", [](Emf& e) { e.rec(7, {0, 0, 0, 0, 1, 2, 2, 0, 0, 5}); },
        Err_metaBadRecord);
    emf("POLYPOLYGON16 counts past the record", [](Emf& e) { e.rec(91, {0, 0, 0, 0, 2, 8, 4, 4}); },
        Err_metaBadRecord);
    emf("POLYPOLYGON16 polygon count past the record",
        [](Emf& e) { e.rec(91, {0, 0, 0, 0, 0x40000000, 8, 4}); }, Err_metaBadRecord);
    emf("BITBLT shorter than its fixed part", [](Emf& e) { e.rec(76, {0, 0, 0, 0}); }, Err_metaBadRecord);
    emf("SETMAPMODE of 8 bytes", [](Emf& e) { e.rec(17, {8, 0}); }, Err_metaBadRecord);
    emf("restore without save", [](Emf& e) { e.rec(34, {0xFFFFFFFF}); }, Err_metaNoSavedState);
    emf("record size below its header ends playback", [](Emf& e) { e.rec(43, {0, 0, 10, 10}); e.records[4] = 4; },
        0);
    emf("scale with a zero denominator", [](Emf& e) { e.rec(31, {0, 0, 0, 0}); }, 0);
    {
        std::string b = Emf().build();
        b[4] = char(0xF0);  // the header record claims more than the data hold
        b[5] = char(0xFF);
        cases.push_back({"header record past the data", b, 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(play(c.bytes), c.result);
    }
}

TEST_F(Metafile, SavedStatesAreBounded)
{
    Wmf w;
    for (int i = 0; i < Metafile_maxSavedStates + 1; ++i)
        w.rec(0x001E, {});
    EXPECT_EQ(play(w.bare()), Err_metaTooManyStates);
}

// The fixtures with bytes overwritten and cut at random (a fixed seed):
// every run ends with success or one of the player's own errors, and the
// sanitizers see no overread or leak.
TEST_F(Metafile, DamagedFixturesFailCleanly)
{
    std::uint32_t x = 12345;
    auto next = [&x] {
        x = x * 1103515245u + 12345u;
        return x >> 8;
    };
    for (const char* name : {"shapes-lo.wmf", "shapes-inkscape.wmf", "text-lo.wmf", "text-lo.emf", "shapes-lo.emf",
                             "text-inkscape.emf", "bitmap-lo.wmf"}) {
        SCOPED_TRACE(name);
        const std::string base = readFile(std::string("testdata/metafile/") + name);
        ASSERT_FALSE(base.empty());
        for (int round = 0; round < 300; ++round) {
            std::string b = base;
            for (int k = 0; k < 1 + round % 8; ++k)
                b[next() % b.size()] = char(next());
            if (round % 5 == 0)
                b.resize(next() % b.size());
            ErrorNumber e = play(b, nullptr, round & 1);
            EXPECT_TRUE(e == 0 || (e >= Err_metaHeader && e <= Err_metaTooManyStates)) << round << ": " << e;
        }
    }
}

// ---------------------------------------------------------------------------
// The importer

TEST(MetafileImport, Sniff)
{
    std::string wmf = rectangleWmf().bare();
    std::string emf = Emf().build();
    std::string placeableBadSum = rectangleWmf().placeable(0, 0, 10, 10, false);
    struct Case {
        const char* id;
        std::string bytes;
        bool haveSize;
        std::uint64_t size;
        int score;
    };
    const Case cases[] = {
        {"bare WMF of its size", wmf, true, wmf.size(), 100},
        {"bare WMF of another size", wmf, true, wmf.size() + 2, 0},
        {"bare WMF, no size", wmf, false, 0, 100},
        {"placeable", rectangleWmf().placeable(0, 0, 10, 10), true, 1, 100},
        {"placeable with a bad sum and no header after 0, 8, 16", placeableBadSum, true, placeableBadSum.size(), 0},
        {"EMF of its size", emf, true, emf.size(), 100},
        {"EMF of another size", emf, true, emf.size() + 4, 50},
        {"EMF, no size", emf, false, 0, 0},
        {"short", wmf.substr(0, 51), true, 51, 0},
    };
    for (const Case& c : cases) {
        std::string bytes = c.bytes.size() >= 52 ? c.bytes : c.bytes + std::string(52 - c.bytes.size(), '\0');
        std::size_t length = c.bytes.size() >= 52 ? bytes.size() : c.bytes.size();
        EXPECT_EQ(MetafileImport_sniffBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), length, c.haveSize,
                                            c.size),
                  c.score)
            << c.id;
    }
}

class MetafileImportLoad : public Metafile {
protected:
    ErrorNumber load(const std::string& bytes, Umo_Document* d, Umo_Node* r)
    {
        void* copy = Heap_alloc(bytes.size() + 1);
        if (copy == nullptr)
            return Err_outOfMemory;
        std::memcpy(copy, bytes.data(), bytes.size());
        VfsHandle* handle = nullptr;
        ERR_TRY(Vfs_openMemory(copy, bytes.size(), 1, VfsOpen_read, &handle, nullptr, ctx));
        Importer record{};
        EXPECT_EQ(MetafileImport_register(ctx, &record, nullptr), 0u);
        std::int32_t score = 0;
        EXPECT_EQ(record.mimeScore(ctx, &record, u"IMAGE/X-WMF", &score), 0u);
        EXPECT_EQ(score, 100);
        return record.load(ctx, &record, nullptr, handle, d, r);
    }
};

TEST_F(MetafileImportLoad, TheFixturesLoad)
{
    for (const char* name : {"shapes-lo.wmf", "shapes-inkscape.wmf", "text-lo.wmf", "text-inkscape.wmf",
                             "shapes-lo.emf", "shapes-inkscape.emf", "text-lo.emf", "text-inkscape.emf",
                             "bitmap-lo.wmf", "bitmap-inkscape.emf"}) {
        SCOPED_TRACE(name);
        std::string bytes = readFile(std::string("testdata/metafile/") + name);
        ASSERT_FALSE(bytes.empty());
        Umo_Document* d = nullptr;
        Umo_Node* r = nullptr;
        ASSERT_EQ(Umo_Document_createForApp(ctx, &d, &r), 0u);
        EXPECT_EQ(load(bytes, d, r), 0u);
        EXPECT_EQ(Umo_Document_getKind(d), 228u);
        waitForImages(r);
        Umo_Node_release(d, r);
        Umo_Document_close(d);
    }
}

TEST_F(MetafileImportLoad, StreamsOfWholeWindowsAndEmptyOnes)
{
    // An empty stream reaches the player and is no metafile.
    EXPECT_EQ(load("", doc, root), Err_metaUnknownFormat);
    // A stream of exactly two windows is read whole: a bare WMF padded with
    // skipped records to 8192 bytes.
    Wmf w = rectangleWmf();
    std::size_t now = w.bare().size();
    std::size_t pad = (8192 - now) / 2 - 3;
    w.rec(0x0001, std::vector<std::int32_t>(pad, 0));
    std::string bytes = w.bare();
    ASSERT_EQ(bytes.size(), 8192u);
    Umo_Document* d = nullptr;
    Umo_Node* r = nullptr;
    ASSERT_EQ(Umo_Document_createForApp(ctx, &d, &r), 0u);
    EXPECT_EQ(load(bytes, d, r), 0u);
    Umo_Node_release(d, r);
    Umo_Document_close(d);
}

// Every allocation of a load failing in turn, into a fresh document each
// time: out of memory or the clean result, nothing left behind.
TEST_F(MetafileImportLoad, AllocationFailuresFailCleanly)
{
    for (const char* name : {"text-lo.wmf", "text-lo.emf", "bitmap-lo.wmf"}) {
        SCOPED_TRACE(name);
        const std::string bytes = readFile(std::string("testdata/metafile/") + name);
        ASSERT_FALSE(bytes.empty());
        auto run = [&]() -> ErrorNumber {
            Umo_Document* d = nullptr;
            Umo_Node* r = nullptr;
            ErrorNumber e = Umo_Document_createForApp(ctx, &d, &r);
            if (e != 0)
                return e;
            e = load(bytes, d, r);
            waitForImages(r);
            Umo_Node_release(d, r);
            Umo_Document_close(d);
            EngineTest_settleAfterClose(ctx);
            return e;
        };
        // The layout's default box is made once per process, when a pass
        // first begins: whether one begins before the close depends on the
        // picture's decode, so it is made here, not by some failed run.
        (void)LayoutBox_defaults();
        ASSERT_EQ(run(), 0u);
        long failed = AllocFailure_loop(run, [&](const AllocFailureStep& step) {
            SCOPED_TRACE(testing::Message() << "failing allocation " << step.n);
            EXPECT_EQ(step.blocksAfter, step.blocksBefore);
            if (step.error != 0) {
                EXPECT_EQ(step.error, ErrorNumber{Err_outOfMemory});
            }
        });
        EXPECT_GT(failed, 20);
    }
}

}  // namespace
