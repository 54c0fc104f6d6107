// Font records, glyph outlines and their paths, Forge fonts, memory
// TrueType fonts and the font engine's instances and measuring.
#include <cstring>

#include "font_test_support.h"
#include "graphics/path.h"
#include "runtime/mathutil.h"
#include "runtime/ustr.h"

using namespace fonttest;

namespace {

// Exercises the font code from single records up to text measuring: font records and their file
// counts, outline encoding and conversion to paths, fonts built or loaded in memory, and instances
// that measure text. Engine tests run on a context started and stopped by EngineFixture, and fonts
// go in through openFile, Font_createForge or FontEngine_createTrueTypeFont. Glyph codes pass
// through mapOne, then on to advances or paths, whose bounds are compared with hand-worked
// numbers. Order matters at the end: instances close before their fonts are destroyed, and fonts
// go before the engine stops. Expected advances are in units of 16384 to the em, and measured
// widths in 1/65536 inch.
const char* liberation = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

// ---------------------------------------------------------------------------
// Font records

TEST(FontRecord, CompletedDefaults)
{
    Font* font;
    // No context, base font or stream is needed for a bare record; its metrics stay unknown until
    // Font_completeMetrics fills them in.
    ASSERT_EQ(Font_create(nullptr, FontKind_forge, 0, nullptr, &font), 0u);
    EXPECT_EQ(font->ascent, Font_unknown);
    Font_completeMetrics(font);
    EXPECT_EQ(font->ascent, 14600);
    EXPECT_EQ(font->descent, -3536);
    EXPECT_EQ(font->underlinePosition, -1784);
    EXPECT_EQ(font->lineThickness, 800);
    EXPECT_EQ(font->overlinePosition, 14600);
    const std::int32_t box[4] = {-9312, -5024, 33232, 16496};
    EXPECT_EQ(0, std::memcmp(font->bbox, box, sizeof box));
    // A valid box but no line height: the box gives ascent and descent.
    font->bbox[1] = -4000;
    font->bbox[3] = 15000;
    // Ascent minus descent is 100 - 100 = 0, so the pair counts as missing and is replaced by the
    // top and bottom of the box, 15000 and -4000.
    font->ascent = font->descent = 100;
    Font_completeMetrics(font);
    EXPECT_EQ(font->ascent, 15000);
    EXPECT_EQ(font->descent, -4000);
    Font_destroy(font);
    Font_destroy(nullptr);
}

// Font_appendName joins names with one separator, so two names of 100 give 100 + 1 + 100 = 201
// characters. A name that doesn't fit is dropped whole, not cut, and the call still returns 0, so
// a caller can't learn of the skip from the result.
TEST(FontRecord, NameListStaysBelow256)
{
    Font* font;
    ASSERT_EQ(Font_create(nullptr, FontKind_forge, 0, nullptr, &font), 0u);
    std::u16string name(100, u'x');
    ASSERT_EQ(Font_appendName(font, name.c_str(), 3), 0u);
    ASSERT_EQ(Font_appendName(font, name.c_str(), 3), 0u);
    EXPECT_EQ(UStr_len(Font_names(font)), 201u);
    // 201 + 1 + 100 would reach 256: skipped, but the style is set.
    ASSERT_EQ(Font_appendName(font, name.c_str(), 6), 0u);
    EXPECT_EQ(UStr_len(Font_names(font)), 201u);
    EXPECT_EQ(font->style, 6u);
    char16_t small[8];
    // The size passed counts the terminator: a buffer of 8 receives seven characters and a zero,
    // which is what lets the next line build a string from it.
    Font_getName(font, small, 8);
    EXPECT_EQ(std::u16string(small), u"xxxxxxx");
    Font_destroy(font);
}

// Follows the open count of a base font that a derived font also holds. The count goes 1 on
// acquire, 2 when the derived font is created, 1 on release and 0 when the derived font is
// destroyed, and the file closes only at that last step.
TEST_F(EngineFixture, TemplateFontHoldsTheBaseFile)
{
    std::vector<Font*> faces;
    ASSERT_EQ(openFile(&ctx, liberation, &faces), 0u);
    Font* base = faces[0];
    // Acquiring only raises the count; it is the read inside mapOne below that is expected to have
    // the file open.
    Font_acquireFile(base);
    std::uint16_t glyph;
    ASSERT_EQ(mapOne(base, u'A', &glyph), 0u);  // reads: the file is open
    EXPECT_EQ(base->stream->isOpen, 1);
    Font* derived;
    ASSERT_EQ(Font_create(&ctx, FontKind_alter, base->fillRule, base, &derived), 0u);
    EXPECT_EQ(derived->base, base);
    EXPECT_EQ(derived->unitsPerEm, base->unitsPerEm);
    EXPECT_EQ(derived->ascent, base->ascent);
    EXPECT_EQ(base->openCount, 2);
    // The test gives up its own hold while the derived font still has one, so the count falls to 1
    // and the file has to stay open.
    Font_releaseFile(base);
    EXPECT_EQ(base->stream->isOpen, 1);
    Font_destroy(derived);  // the last open count: the file closes
    EXPECT_EQ(base->openCount, 0);
    EXPECT_EQ(base->stream->isOpen, 0);
    // Reading again reopens it.
    std::uint16_t advance;
    std::int16_t lsb;
    // Reads work at an open count of 0 as well: the stream opens itself on demand, so the count
    // governs when a file is closed, not whether it may be read.
    EXPECT_EQ(advanceOf(base, glyph, &advance, &lsb), 0u);
    destroyAll(faces);
}

// ---------------------------------------------------------------------------
// Outlines and paths

TEST(GlyphOutline, RecordForms)
{
    // A record is an operation byte followed by its coordinates, one byte each in the short form
    // and two in the long form. The sizes below follow from that: 1 + 2 = 3 or 1 + 4 = 5 for one
    // point, and 1 + 12 = 13 for a long curve of three points.
    GlyphOutline* o;
    ASSERT_EQ(GlyphOutline_create(&o, GlyphOutline_bytes), 0u);
    ASSERT_EQ(GlyphOutline_lineTo(o, 5, 5), 0u);  // a move by (0, 0) comes first
    EXPECT_EQ(GlyphOutline_length(o), 6u);
    EXPECT_EQ(o->data[0], GlyphOp_move);
    EXPECT_EQ(o->data[3], GlyphOp_line);
    // 127 and -128 are the ends of the signed byte range, so this is the largest move that still
    // takes the short form; 128 on the next call is the first value to need the long one.
    ASSERT_EQ(GlyphOutline_moveTo(o, 127, -128), 0u);
    EXPECT_EQ(o->lastSize, 3u);
    ASSERT_EQ(GlyphOutline_moveTo(o, 128, 0), 0u);
    EXPECT_EQ(o->lastSize, 5u);
    EXPECT_EQ(o->data[o->lastStart], GlyphOp_move | GlyphOp_long);
    // One coordinate out of byte range, here 300, makes all six long, since a record has a single
    // flag for its width.
    ASSERT_EQ(GlyphOutline_curveTo(o, 1, 2, 3, 4, 5, 300), 0u);
    EXPECT_EQ(o->lastSize, 13u);
    ASSERT_EQ(GlyphOutline_finish(o), 0u);
    EXPECT_EQ(o->data[GlyphOutline_length(o) - 1], GlyphOp_end);
    GlyphOutline_free(o);
    GlyphOutline_free(nullptr);
}

// One decoded path step: the operation and its coordinates laid out as x, y pairs.
struct Segment {
    std::int32_t op;
    std::vector<std::int32_t> points;
};

// Splits the word stream of a path into steps. Each step starts with a word whose low four bits
// are the operation, and the lowest two of those bits are also its number of points. A quadratic
// has two points and so takes 1 + 2 * 2 = 5 words, while a close has none and takes one. The loop
// relies on this count to find the next operation, so an operation that broke the pattern would
// put every later step out of line.
std::vector<Segment> segmentsOf(const GfxPath* path)
{
    std::vector<Segment> out;
    const std::int32_t* w = GfxPath_data(path);
    std::uint32_t n = GfxPath_wordCount(path);
    for (std::uint32_t i = 0; i < n;) {
        std::int32_t op = w[i] & 15;
        int count = w[i] & 3;
        out.push_back({op, std::vector<std::int32_t>(w + i + 1, w + i + 1 + 2 * count)});
        i += 1 + 2 * count;
    }
    return out;
}

// With no on-curve point to start from, the path begins at the midpoint of the first two points:
// (0, 100) and (100, 0) give (50, 50). Each later point is then the control of a quadratic ending
// halfway to the next, so (100, 0) ends at (50, -50). The first point is used last, as the control
// of the curve back to (50, 50), making one move, four curves and a close.
TEST(GlyphOutline, OffCurveContourBecomesQuadraticsThroughMidpoints)
{
    GlyphOutline* o;
    ASSERT_EQ(GlyphOutline_create(&o, GlyphOutline_points), 0u);
    // Four off-curve points of a diamond around (0, 0).
    const std::int32_t pts[4][2] = {{0, 100}, {100, 0}, {0, -100}, {-100, 0}};
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(GlyphOutline_addPoint(o, static_cast<std::uint8_t>(GlyphPoint_absolute | (i == 3 ? GlyphPoint_endContour : 0)),
                                        pts[i][0], pts[i][1]),
                  0u);
    ASSERT_EQ(GlyphOutline_finish(o), 0u);
    GfxPath* path;
    ASSERT_EQ(GlyphOutline_toPath(o, &path), 0u);
    std::vector<Segment> s = segmentsOf(path);
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s[0].op, GfxPathOp_moveTo);
    EXPECT_EQ(s[0].points, (std::vector<std::int32_t>{50, 50}));
    EXPECT_EQ(s[1].points, (std::vector<std::int32_t>{100, 0, 50, -50}));
    EXPECT_EQ(s[2].points, (std::vector<std::int32_t>{0, -100, -50, -50}));
    EXPECT_EQ(s[3].points, (std::vector<std::int32_t>{-100, 0, -50, 50}));
    EXPECT_EQ(s[4].points, (std::vector<std::int32_t>{0, 100, 50, 50}));
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(s[i].op, GfxPathOp_quadTo);
    EXPECT_EQ(s[5].op, GfxPathOp_close);
    GfxPath_free(path);
    GlyphOutline_free(o);
}

// The bounds are only checked loosely, but the lower edge must be below zero because the round
// bottom of an O dips under the baseline.
TEST_F(EngineFixture, TrueTypeGlyphPathHasTheGlyphBounds)
{
    std::vector<Font*> faces;
    ASSERT_EQ(openFile(&ctx, liberation, &faces), 0u);
    std::uint16_t glyph;
    ASSERT_EQ(mapOne(faces[0], u'O', &glyph), 0u);
    GfxPath* path;
    ASSERT_EQ(FontEngine_glyphPath(&ctx, faces[0], glyph, &path), 0u);
    GfxRect r;
    ASSERT_EQ(GfxPath_rawBounds(&ctx, path, &r), 0u);
    // The O of a 2048-unit font: rounded contours of about 1.3 em by 1.4 em.
    EXPECT_GT(r.x1 - r.x0, 1000);
    EXPECT_GT(r.y1 - r.y0, 1000);
    EXPECT_LT(r.y0, 0);
    GfxPath_free(path);
    destroyAll(faces);
}

// ---------------------------------------------------------------------------
// Forge fonts

GlyphOutline* square(std::int32_t size)
{
    GlyphOutline* o;
    EXPECT_EQ(GlyphOutline_create(&o, GlyphOutline_bytes), 0u);
    EXPECT_EQ(GlyphOutline_moveTo(o, 0, 0), 0u);
    EXPECT_EQ(GlyphOutline_lineTo(o, size, 0), 0u);
    EXPECT_EQ(GlyphOutline_lineTo(o, 0, size), 0u);
    EXPECT_EQ(GlyphOutline_lineTo(o, -size, 0), 0u);
    EXPECT_EQ(GlyphOutline_close(o), 0u);
    EXPECT_EQ(GlyphOutline_finish(o), 0u);
    return o;
}

// Turns a glyph into a path and returns its raw bounds. An empty path isn't asked for bounds and
// gives a rectangle of zeros, so a test that must tell a blank glyph apart has to look at the path
// itself.
GfxRect boundsOf(EngineContext* ctx, Font* font, std::uint32_t glyph)
{
    GfxPath* path = nullptr;
    GfxRect r = {};
    EXPECT_EQ(FontEngine_glyphPath(ctx, font, glyph, &path), 0u);
    if (path != nullptr && !GfxPath_isEmpty(path)) {
        EXPECT_EQ(GfxPath_rawBounds(ctx, path, &r), 0u);
    }
    GfxPath_free(path);
    return r;
}

TEST_F(EngineFixture, ForgeFontGlyphsAppearWhenFinished)
{
    Font* font;
    ASSERT_EQ(Font_createForge(&ctx, nullptr, 1000, 1, &font), 0u);
    EXPECT_EQ(font->kind, FontKind_forge);
    EXPECT_EQ(font->fillRule, 1);
    EXPECT_EQ(UStr_compareNarrowN(Font_names(font), "torvexEmbedded:Forge:", 21), 0);
    // Adding a glyph stores it without making it visible to mapping; FontEngine_registerFont below
    // finishes the font, after which 'a' maps to glyph 1, as glyph 0 is the default box.
    ASSERT_EQ(ForgeFont_addGlyph(font, u'a', square(500), 10, 600), 0u);
    std::uint16_t glyph;
    ASSERT_EQ(mapOne(font, u'a', &glyph), 0u);
    EXPECT_EQ(glyph, 0u);  // not finished yet
    ASSERT_EQ(FontEngine_registerFont(&ctx, font), 0u);
    ASSERT_EQ(mapOne(font, u'a', &glyph), 0u);
    EXPECT_EQ(glyph, 1u);
    std::uint16_t advance;
    std::int16_t lsb;
    ASSERT_EQ(advanceOf(font, glyph, &advance, &lsb), 0u);
    // Advance and bearing are given in the font's own 1000 units and read back in 16384 units to
    // the em, cut to whole numbers: 600 becomes 9830 and 10 becomes 163.
    EXPECT_EQ(advance, 600 * 16384 / 1000);
    EXPECT_EQ(lsb, 10 * 16384 / 1000);
    ASSERT_EQ(advanceOf(font, Glyph_removed, &advance, &lsb), 0u);
    EXPECT_EQ(advance, 0u);
    GfxRect r = boundsOf(&ctx, font, 1);
    EXPECT_EQ(r.x0, 0);
    EXPECT_EQ(r.y0, 0);
    // The edge may land one unit short of 500 after scaling, hence 499.
    EXPECT_GE(r.x1, 499);
    // Glyph 0 is the default box: 1024 x 1280 from (256, 0).
    r = boundsOf(&ctx, font, 0);
    EXPECT_EQ(r.x0, 256);
    EXPECT_EQ(r.y0, 0);
    EXPECT_GE(r.x1, 1279);
    EXPECT_EQ(FontEngine_mappedCodeCount(font), 2);
    EXPECT_EQ(FontEngine_mappedCodeAt(font, 1), static_cast<std::uint32_t>(u'a'));
    FontEngine_releaseFont(&ctx, font);
}

// An accented outline has no drawing of its own; it names a base code, an accent code and an
// offset for the accent. Composition goes one level deep, which also keeps a glyph that names
// itself from recursing.
TEST_F(EngineFixture, ForgeAccentedGlyphsCompose)
{
    Font* font;
    ASSERT_EQ(Font_createForge(&ctx, nullptr, 1000, 0, &font), 0u);
    ASSERT_EQ(ForgeFont_addGlyph(font, u'a', square(400), 0, 500), 0u);
    ASSERT_EQ(ForgeFont_addGlyph(font, 0x60, square(100), 0, 300), 0u);
    GlyphOutline* accented;
    ASSERT_EQ(GlyphOutline_create(&accented, GlyphOutline_bytes), 0u);
    // The accent is a square of 100 moved by (150, 600), so the composed glyph reaches from the
    // base's bottom at 0 to 600 + 100 = 700.
    ASSERT_EQ(GlyphOutline_setAccented(accented, u'a', 0x60, 150, 600), 0u);
    ASSERT_EQ(ForgeFont_addGlyph(font, 0xE0, accented, 0, 500), 0u);
    // An accented glyph whose accent is itself accented, and one naming
    // itself: composition never nests.
    GlyphOutline* nested;
    ASSERT_EQ(GlyphOutline_create(&nested, GlyphOutline_bytes), 0u);
    // The accent named here, 0xE0, reaches 700 when drawn by itself, so a top of at most 400 shows
    // that only the base 'a' was drawn.
    ASSERT_EQ(GlyphOutline_setAccented(nested, u'a', 0xE0, 0, 0), 0u);
    ASSERT_EQ(ForgeFont_addGlyph(font, 0xE1, nested, 0, 500), 0u);
    GlyphOutline* self;
    ASSERT_EQ(GlyphOutline_create(&self, GlyphOutline_bytes), 0u);
    ASSERT_EQ(GlyphOutline_setAccented(self, 0xE2, 0xE2, 0, 0), 0u);
    ASSERT_EQ(ForgeFont_addGlyph(font, 0xE2, self, 0, 500), 0u);
    ASSERT_EQ(FontEngine_registerFont(&ctx, font), 0u);

    std::uint16_t g;
    ASSERT_EQ(mapOne(font, 0xE0, &g), 0u);
    GfxRect r = boundsOf(&ctx, font, g);
    EXPECT_EQ(r.x0, 0);
    EXPECT_EQ(r.y0, 0);
    EXPECT_GE(r.y1, 699);  // the accent's top: 600 + 100
    EXPECT_LE(r.y1, 700);
    ASSERT_EQ(mapOne(font, 0xE1, &g), 0u);
    r = boundsOf(&ctx, font, g);
    EXPECT_LE(r.y1, 400);  // the nested accent is left out
    ASSERT_EQ(mapOne(font, 0xE2, &g), 0u);
    GfxPath* path;
    ASSERT_EQ(FontEngine_glyphPath(&ctx, font, g, &path), 0u);
    // Base and accent are both the glyph itself, so neither part is drawn, yet the call still
    // succeeds and gives back a path that must be freed.
    EXPECT_TRUE(GfxPath_isEmpty(path));
    GfxPath_free(path);
    FontEngine_releaseFont(&ctx, font);
}

TEST_F(EngineFixture, MemoryTrueTypeFonts)
{
    std::vector<std::uint8_t> bytes = readFile(dataFile("base.ttf"));
    Font* font;
    // The font takes over the data block, which is why it is given a heap copy rather than the
    // vector's own memory.
    ASSERT_EQ(FontEngine_createTrueTypeFont(heapCopy(bytes.data(), bytes.size()), bytes.size(), &ctx, &font,
                                            CmapChoice_unicode, TrueTypeFlag_symbolTable),
              0u);
    EXPECT_EQ(font->kind, FontKind_sfntMemory);
    EXPECT_EQ(UStr_compareNarrowN(Font_names(font), "torvexEmbedded:TrueType:", 24), 0);
    // The 8-bit table keeps the codes of the low page.
    std::uint16_t g;
    ASSERT_EQ(mapOne(font, u'B', &g), 0u);
    EXPECT_EQ(g, 2u);
    EXPECT_EQ(FontEngine_mappedCodeCount(font), 4);
    // A document code table: glyph 3 and 4 both claim 'x'; glyph 4 is empty,
    // so the first one keeps it.
    const std::uint16_t codes[5] = {0, u'q', u'r', u'x', u'x'};
    ASSERT_EQ(Font_setCodeTable(font, codes, 5), 0u);
    ASSERT_EQ(mapOne(font, u'x', &g), 0u);
    EXPECT_EQ(g, 3u);
    // Setting the code table replaces the font's earlier mapping instead of adding to it, so 'A'
    // no longer finds a glyph.
    ASSERT_EQ(mapOne(font, u'A', &g), 0u);
    EXPECT_EQ(g, 0u);
    EXPECT_EQ(FontEngine_mappedCodeCount(font), 3);
    EXPECT_EQ(FontEngine_mappedCodeAt(font, 0), static_cast<std::uint32_t>(u'q'));
    FontEngine_releaseFont(&ctx, font);
    // Bad data is freed on failure.
    void* junk = Heap_alloc(64);
    std::memset(junk, 0, 64);
    EXPECT_EQ(FontEngine_createTrueTypeFont(junk, 64, &ctx, &font, CmapChoice_unicode, 0), Err_fontUnsupported);
    EXPECT_EQ(font, nullptr);
}

// ---------------------------------------------------------------------------
// Instances and measuring

class Measure : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        ASSERT_EQ(openFile(&ctx, liberation, &faces), 0u);
        Font* set[2] = {faces[0], FontEngine_spacesFont(&ctx)};
        ASSERT_EQ(FontEngine_openFontSet(&ctx, set, 2, nullptr, &instance), 0u);
    }
    void TearDown() override
    {
        // The instance goes first because its entries hold the faces open; the engine is stopped
        // last, after the faces are gone.
        FontEngine_closeFont(instance);
        destroyAll(faces);
        EngineFixture::TearDown();
    }
    // Width of text at 12 points without a limit.
    std::int32_t width(const std::u16string& text, std::uint32_t flags = 0, std::int32_t size = 12 << 16)
    {
        std::int32_t box[4];
        std::uint32_t fit = 0;
        EXPECT_EQ(FontEngine_measureText(instance, size, flags, nullptr, 0x7FFFFFFF, text.data(),
                                         static_cast<std::uint32_t>(text.size()), 0, 0, &fit, box),
                  0u);
        EXPECT_EQ(fit, text.size());
        return box[2] - box[0];
    }
    std::vector<Font*> faces;
    FontInstance* instance = nullptr;
};

TEST_F(Measure, EmptyTextTouchesNoFont)
{
    // The outputs start with nonzero values so that the zeros checked below must have been written
    // by the call. The length of 0 decides, not the text pointer, which points at a real
    // character.
    std::int32_t box[4] = {1, 2, 3, 4};
    std::uint32_t fit = 9;
    ASSERT_EQ(FontEngine_measureText(instance, 12 << 16, 0, nullptr, 100, u"x", 0, 0, 0, &fit, box), 0u);
    EXPECT_EQ(fit, 0u);
    EXPECT_EQ(box[0] | box[1] | box[2] | box[3], 0);
}

TEST_F(Measure, WidthIsTheSumOfAdvances)
{
    // An em space of the spaces font at 72 points is one inch.
    EXPECT_EQ(width(u"\u2003", 0, 72 << 16), 0x10000);
    std::u16string text = u"Hello";
    std::int64_t sum = 0;
    for (char16_t c : text) {
        std::uint16_t g, a;
        std::int16_t l;
        ASSERT_EQ(mapOne(faces[0], c, &g), 0u);
        ASSERT_EQ(advanceOf(faces[0], g, &a, &l), 0u);
        // Advances are added up in font units and scaled once, as the measuring does; scaling each
        // glyph by itself would round five times and could differ from the measured width.
        sum += a;
    }
    // Font units become 1/65536 inch through a 16.16 factor: size / 72 / 16384 * 65536 is size /
    // 18, and adding 9 first rounds it to nearest. For 12 points that is 786432 / 18, or 43691.
    EXPECT_EQ(width(text), MathUtil_mulFixed(static_cast<std::int32_t>(sum), ((12 << 16) + 9) / 18));
    std::int32_t ascent, descent;
    ASSERT_EQ(FontEngine_getMetrics(instance, 12 << 16, &ascent, &descent), 0u);
    EXPECT_GT(ascent, 0);
    EXPECT_LT(descent, 0);
    std::int32_t box[4];
    ASSERT_EQ(FontEngine_textBounds(instance, 12 << 16, 0, nullptr, u"Hello", 5, 0, 0, nullptr, box), 0u);
    EXPECT_EQ(box[1], descent);
    EXPECT_EQ(box[3], ascent);
}

TEST_F(Measure, CollapsedSpaceAndKerning)
{
    // Two spaces and a tab count as a single space when the flag is set, and keep their separate
    // widths without it.
    EXPECT_EQ(width(u"a  \tb", RunFlag_collapseSpace), width(u"a b"));
    EXPECT_GT(width(u"a  \tb"), width(u"a b"));
    // Liberation Sans kerns "AV" tighter.
    EXPECT_LT(width(u"AV", RunFlag_kerning), width(u"AV"));
    // The two direction marks after the pair add no width and don't undo its kerning.
    EXPECT_EQ(width(u"AV\u200F\u200E", RunFlag_kerning), width(u"AV", RunFlag_kerning));
}

TEST_F(Measure, FirstGlyphWithoutAdvance)
{
    std::int32_t box[4];
    ASSERT_EQ(FontEngine_measureText(instance, 12 << 16, 0, nullptr, 0x7FFFFFFF, u"\u200Bx", 2, 0, 0, nullptr, box),
              0u);
    // A zero width space in first place pushes the left edge of the box out by 4096, a sixteenth
    // of an inch, so a box may start left of 0 even without a negative bearing in the text.
    EXPECT_EQ(box[0], -4096);
}

TEST_F(Measure, LimitGivesTheCharactersThatFit)
{
    std::u16string text;
    // Every sixth character is a space and the others run through the alphabet, so the limits fall
    // among glyphs of varied widths.
    for (int i = 0; i < 300; ++i)
        text += i % 6 == 5 ? u' ' : static_cast<char16_t>(u'a' + i % 26);
    std::int32_t whole = width(text);
    for (std::int32_t limit : {whole / 7, whole / 3, whole - 1, whole}) {
        std::int32_t box[4];
        std::uint32_t fit = 0;
        ASSERT_EQ(FontEngine_measureText(instance, 12 << 16, 0, nullptr, limit, text.data(),
                                         static_cast<std::uint32_t>(text.size()), 0, 0, &fit, box),
                  0u);
        ASSERT_GT(fit, 0u);
        ASSERT_LE(fit, text.size());
        // The fitted part fits, one more character does not.
        EXPECT_LE(width(text.substr(0, fit)), limit + 1) << limit;
        // The limit is rounded to font units, so the whole text may fit a
        // limit a unit short of its width.
        if (fit < text.size()) {
            EXPECT_GT(width(text.substr(0, fit + 1)), limit) << limit;
        } else {
            EXPECT_GE(limit, whole - 2);
        }
    }
}

// A measure kept from a whole-text measure answers a later measure of that
// text exactly as measuring again would, and only for the same text, font,
// size, flags, decoration and spacing.
TEST_F(Measure, AKeptMeasureAnswersOnlyWhatMeasuringAgainWouldGive)
{
    const std::u16string text = u"Wavy AV, To";
    const auto n = static_cast<std::uint32_t>(text.size());
    const std::int32_t size = 12 << 16;
    for (std::int32_t spacing : {0, 3000}) {
        SCOPED_TRACE(spacing);
        FontKeptMeasure kept{};
        std::int32_t whole[4];
        // The same call measures and fills the kept record; its box has to equal that of a plain
        // measure without a limit, which is checked just below.
        ASSERT_EQ(FontEngine_measureAndKeep(instance, size, RunFlag_kerning, nullptr, text.data(), n, spacing, spacing,
                                            whole, &kept),
                  0u);
        ASSERT_EQ(kept.instance, instance);
        std::int32_t plain[4];
        ASSERT_EQ(FontEngine_measureText(instance, size, RunFlag_kerning, nullptr, 0x7FFFFFFF, text.data(), n, spacing,
                                         spacing, nullptr, plain),
                  0u);
        EXPECT_EQ(std::vector<std::int32_t>(whole, whole + 4), std::vector<std::int32_t>(plain, plain + 4));
        // Around the whole width the limit decides in font units: the kept
        // measure answers exactly when the whole text fits.
        const std::int32_t w = whole[2] - whole[0];
        for (std::int32_t limit : {0x7FFFFFFF, w + 500, w + 1, w, w - 1, w - 2, w - 3, w / 2, 0}) {
            SCOPED_TRACE(limit);
            std::uint32_t fit = 0;
            std::int32_t box[4] = {0, 0, 0, 0};
            ASSERT_EQ(FontEngine_measureText(instance, size, RunFlag_kerning, nullptr, limit, text.data(), n, spacing,
                                             spacing, &fit, box),
                      0u);
            // 99 and the sevens mark the outputs as untouched: a refused lookup must leave them
            // alone, because the caller then goes on to measure for itself.
            std::uint32_t keptFit = 99;
            std::int32_t keptBox[4] = {7, 7, 7, 7};
            bool used = FontEngine_useKept(&kept, instance, size, RunFlag_kerning, nullptr, limit, text.data(), n,
                                           spacing, spacing, &keptFit, keptBox);
            // The kept record only knows the whole width, not where the text would break, so it
            // may answer exactly when a real measure finds that all n characters fit.
            EXPECT_EQ(used, fit == n);
            if (used) {
                EXPECT_EQ(keptFit, fit);
                EXPECT_EQ(std::vector<std::int32_t>(keptBox, keptBox + 4), std::vector<std::int32_t>(box, box + 4));
            } else {
                EXPECT_EQ(keptFit, 99u) << "nothing written";
            }
        }
    }

    // Anything different is measured again.
    FontKeptMeasure kept{};
    std::int32_t box[4];
    ASSERT_EQ(FontEngine_measureAndKeep(instance, size, RunFlag_kerning, nullptr, text.data(), n, 0, 0, box, &kept),
              0u);
    // This instance holds the same face, so it would likely give the same widths, but a kept
    // measure is tied to the instance it came from and not to the fonts inside it.
    Font* alone[1] = {faces[0]};
    FontInstance* other = nullptr;
    ASSERT_EQ(FontEngine_openFontSet(&ctx, alone, 1, nullptr, &other), 0u);
    const TextDecoration underline{1, 0, 0};
    // Same length as the kept text and different only at index 6, W in place of V, so comparing
    // lengths alone wouldn't tell them apart.
    const std::u16string same = u"Wavy AW, To";
    // One set of arguments for FontEngine_useKept. Each case below changes a single argument from
    // the call that filled the record, so a wrong acceptance points to the one comparison that
    // failed.
    struct Case {
        const char* name;
        FontInstance* instance;
        std::int32_t size;
        std::uint32_t flags;
        const TextDecoration* decoration;
        const char16_t* text;
        std::uint32_t length;
        std::int32_t letter, word;
    };
    const Case cases[] = {
        {"another character", instance, size, RunFlag_kerning, nullptr, same.data(), n, 0, 0},
        {"a shorter text", instance, size, RunFlag_kerning, nullptr, text.data(), n - 1, 0, 0},
        {"another instance", other, size, RunFlag_kerning, nullptr, text.data(), n, 0, 0},
        {"another size", instance, size + 1, RunFlag_kerning, nullptr, text.data(), n, 0, 0},
        {"other flags", instance, size, 0, nullptr, text.data(), n, 0, 0},
        {"a decoration", instance, size, RunFlag_kerning, &underline, text.data(), n, 0, 0},
        {"letter spacing", instance, size, RunFlag_kerning, nullptr, text.data(), n, 1, 0},
        {"word spacing", instance, size, RunFlag_kerning, nullptr, text.data(), n, 0, 1},
    };
    for (const Case& c : cases) {
        std::uint32_t fit = 0;
        std::int32_t out[4];
        EXPECT_FALSE(FontEngine_useKept(&kept, c.instance, c.size, c.flags, c.decoration, 0x7FFFFFFF, c.text, c.length,
                                        c.letter, c.word, &fit, out))
            << c.name;
    }
    FontEngine_closeFont(other);
    // An empty decoration record is no decoration; nothing kept answers nothing.
    const TextDecoration none{};
    std::uint32_t fit = 0;
    EXPECT_TRUE(FontEngine_useKept(&kept, instance, size, RunFlag_kerning, &none, 0x7FFFFFFF, text.data(), n, 0, 0,
                                   &fit, box));
    EXPECT_FALSE(FontEngine_useKept(nullptr, instance, size, RunFlag_kerning, nullptr, 0x7FFFFFFF, text.data(), n, 0,
                                    0, &fit, box));

    // Too long a text, or a negative spacing (a part could then be wider
    // than the whole), is measured but not kept.
    const std::u16string longer(FontKeptMeasure_maxLength + 1, u'x');
    for (std::int32_t spacing : {0, -2000}) {
        const std::u16string& t = spacing == 0 ? longer : text;
        // The record is made to look filled before each round, so the null checked afterwards
        // proves that the call itself cleared it; otherwise the second round would pass on the
        // null left by the first.
        kept.instance = instance;
        ASSERT_EQ(FontEngine_measureAndKeep(instance, size, 0, nullptr, t.data(), static_cast<std::uint32_t>(t.size()),
                                            spacing, 0, box, &kept),
                  0u);
        EXPECT_EQ(kept.instance, nullptr);
        EXPECT_GT(box[2] - box[0], 0);
    }
}

// Two instances over the same font set share one entry with a use count of 2, yet each holds the
// file open for itself, so the font's open count is 2 as well. Closing the first leaves the file
// open; closing the second closes it and removes the entry from the manager.
TEST_F(EngineFixture, InstancesShareEntries)
{
    std::vector<Font*> faces;
    ASSERT_EQ(openFile(&ctx, liberation, &faces), 0u);
    Font* set[1] = {faces[0]};
    FontInstance *a, *b;
    ASSERT_EQ(FontEngine_openFontSet(&ctx, set, 1, nullptr, &a), 0u);
    ASSERT_EQ(FontEngine_openFontSet(&ctx, set, 1, nullptr, &b), 0u);
    EXPECT_EQ(a->entries[0], b->entries[0]);
    EXPECT_EQ(a->entries[0]->useCount, 2);
    EXPECT_EQ(faces[0]->openCount, 2);
    std::int32_t box[4];
    ASSERT_EQ(FontEngine_measureText(a, 12 << 16, 0, nullptr, 0x7FFFFFFF, u"x", 1, 0, 0, nullptr, box), 0u);
    FontEngine_closeFont(a);
    EXPECT_EQ(faces[0]->stream->isOpen, 1);
    FontEngine_closeFont(b);
    EXPECT_EQ(faces[0]->openCount, 0);
    EXPECT_EQ(faces[0]->stream->isOpen, 0);
    EXPECT_EQ(ctx.fontManager->entryCount, 0u);
    FontInstance* none;
    // An empty set is refused, and the output is set to null rather than left as it was, so
    // closing it afterwards does nothing.
    EXPECT_EQ(FontEngine_openFontSet(&ctx, set, 0, nullptr, &none), Err_badArgument);
    EXPECT_EQ(none, nullptr);
    FontEngine_closeFont(nullptr);
    destroyAll(faces);
}

TEST(FontEngine, ScriptMetrics)
{
    // These metrics work without an instance and scale with the size: 39322 is 0.6 of 0x10000,
    // rounded, and 182 is 1/360 of it. Selector 7 hands the size back unchanged.
    EXPECT_EQ(FontEngine_scriptMetric(nullptr, 0, 0x10000), 39322);
    EXPECT_EQ(FontEngine_scriptMetric(nullptr, 1, 0x10000), 182);
    EXPECT_EQ(FontEngine_scriptMetric(nullptr, 3, 0x10000), 501);
    EXPECT_EQ(FontEngine_scriptMetric(nullptr, 7, 1234), 1234);
    EngineContext ctx;
    // Stopping the engine is accepted on a context where it was never started, as well as on null.
    FontEngine_final(&ctx);
    FontEngine_final(nullptr);
}

}  // namespace
