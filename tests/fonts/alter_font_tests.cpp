// Alter fonts: the width table, the default width, the name list made at
// completion, and instances opened on an Alter font's name.
#include "tests/fonts/font_map_support.h"

#include "fonts/alter_font.h"
#include "fonts/font_match.h"
#include "runtime/format.h"

using namespace fontmaptest;

namespace {

// Checks fonts that take their advances from a table of character widths while a real face beneath
// them supplies the glyphs. The fixture writes a font map with two families and configures the
// engine from it, so each test starts with known root faces. A test then makes an Alter font over
// a family, fills in widths, default width and name, and registers it. After that it reads
// advances from the font itself or through an instance opened on the font's name list. Names and
// widths are set before registration, and a registered font is given back with
// FontEngine_releaseFont, while one that was never registered goes to Font_destroy.
class AlterFontTest : public FontDirTest {
protected:
    void SetUp() override
    {
        FontDirTest::SetUp();
        // The order of the entries fixes the indices that face() takes: Alpha (DejaVu) becomes
        // face 0 and Beta (Liberation) face 1. Swapping or inserting lines here would break the
        // comparisons with face(0) and face(1).
        write("map", "[Library]\nAlpha, , , , , , file://root" + dejavu + "\nBeta, , , , , , file://root" +
                         liberationSans + "\n");
        ASSERT_EQ(configure(), 0u);
    }

    // The caller owns the result. The check is an EXPECT because the fatal ASSERT macros only work
    // in functions returning void, so after a failed creation the function still returns, with
    // whatever is in font.
    Font* makeAlter(const char16_t* family = u"Alpha")
    {
        Font* font = nullptr;
        EXPECT_EQ(FontEngine_createAlterForFamily(&ctx, &family, 1, 3, &font), 0u);
        return font;
    }

    // Advances and side bearings the font gives for text.
    static std::vector<std::pair<int, int>> widths(Font* font, const std::u16string& text)
    {
        std::vector<std::uint16_t> advances(text.size());
        std::vector<std::int16_t> sides(text.size());
        std::vector<std::uint8_t> index(text.size());
        EXPECT_EQ(font->advance(font, reinterpret_cast<const std::uint16_t*>(text.data()),
                                static_cast<std::uint32_t>(text.size()), 0, index.data(), sides.data(),
                                advances.data()),
                  0u);
        std::vector<std::pair<int, int>> out;
        for (std::size_t i = 0; i < text.size(); ++i)
            out.emplace_back(advances[i], sides[i]);
        return out;
    }

    // Valid only after configure() in SetUp has loaded the map. The pointer is borrowed from the
    // engine's map, so tests compare against it and do not free it.
    Font* face(std::uint32_t i) const { return engineMap()->faces.items[i].font; }
};

TEST_F(AlterFontTest, WidthsDefaultsAndOrder)
{
    Font* font = makeAlter();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->kind, FontKind_alter);
    EXPECT_EQ(font->base, face(0));
    EXPECT_EQ(font->ascent, face(0)->ascent);
    // Each record is a character code, a width and a side bearing, the last two in thousandths of
    // the em. A width of 0 adds no entry, so 32 and 66 later get the default width rather than an
    // advance of 0.
    const AlterWidth zeroSkipped[] = {{32, 0, 0}, {65, 600, 0}, {66, 0, 0}};
    ASSERT_EQ(AlterFont_addWidths(font, zeroSkipped, 3), 0u);
    // Given out of order, a negative side bearing, a width too large for
    // an advance.
    const AlterWidth more[] = {{0x4E2D, 1000, -50}, {67, 250, 20}, {68, 100000, 0}};
    ASSERT_EQ(AlterFont_addWidths(font, more, 3), 0u);
    // The default carries a side bearing as well as a width, and both are used for a character
    // without an entry: 500 becomes 8192 and 10 becomes 163.
    const AlterWidth fallback = {0, 500, 10};
    ASSERT_EQ(AlterFont_setDefaultWidth(font, &fallback), 0u);
    ASSERT_EQ(AlterFont_setName(font, u"Foo"), 0u);
    ASSERT_EQ(FontEngine_registerAlterFont(&ctx, font), 0u);
    // Advances are in units of 16384 to the em, and fractions are cut off towards zero: 20 x 16384
    // / 1000 = 327.68 gives 327, and -50 gives -819, not -820. The width 100000 would scale to
    // 1638400, which does not fit 16 bits, so it is held at 65535.
    EXPECT_EQ(widths(font, u" ABC\u4E2DD"), (std::vector<std::pair<int, int>>{
                                                 {8192, 163},    // 32: width 0 was skipped, default
                                                 {9830, 0},      // 600 x 16384 / 1000
                                                 {8192, 163},    // 66: skipped
                                                 {4096, 327},
                                                 {16384, -819},
                                                 {65535, 0},     // clamped
                                             }));
    // Registering again changes nothing.
    ASSERT_EQ(FontEngine_registerAlterFont(&ctx, font), 0u);
    // The second registration adds no second entry, so the single release below is enough to empty
    // the list.
    EXPECT_EQ(ctx.fontManager->registeredFonts.count, 1u);
    FontEngine_releaseFont(&ctx, font);
    EXPECT_EQ(ctx.fontManager->registeredFonts.count, 0u);
}

TEST_F(AlterFontTest, WithoutWidthsEverythingIsZero)
{
    Font* font = makeAlter();
    ASSERT_EQ(FontEngine_registerAlterFont(&ctx, font), 0u);
    // With neither a table nor a default, the advance is 0; the width of the base face is not used
    // in its place.
    EXPECT_EQ(widths(font, u"AB"), (std::vector<std::pair<int, int>>{{0, 0}, {0, 0}}));
    FontEngine_releaseFont(&ctx, font);
}

TEST_F(AlterFontTest, NameListFormat)
{
    struct {
        const char* id;
        const char16_t* name;
        bool tagged;         // the Alter tag and the address come first
        const char* suffix;  // what follows them (or the whole list)
    } cases[] = {
        {"single-name", u"Foo", true, ":Foo"},
        {"empty", nullptr, true, ""},
        {"already-a-list", u"A:B", false, "A:B"},
    };
    // A plain name follows the tag and address after a colon, and a null name leaves the list
    // ending at the address with no colon after it. A name that already contains a colon is taken
    // whole as the list and gets no tag.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Font* font = makeAlter();
        ASSERT_EQ(AlterFont_setName(font, c.name), 0u);
        ASSERT_EQ(FontEngine_registerAlterFont(&ctx, font), 0u);
        char address[32];
        // The address is printed with the runtime's own formatter, because the text the standard
        // library gives for %p differs between platforms.
        Format_snprintf(address, sizeof address, "%p", static_cast<void*>(font));
        std::string expected = std::string(c.tagged ? "torvexEmbedded:Alter:" : "") + (c.tagged ? address : "") +
                               c.suffix;
        EXPECT_EQ(TestStr_utf8(Font_names(font)), expected);
        FontEngine_releaseFont(&ctx, font);
    }
}

TEST_F(AlterFontTest, InstanceOnTheNameUsesTheRootFaceWithTheseWidths)
{
    Font* font = makeAlter(u"Beta");
    const AlterWidth w[] = {{'A', 600, 0}};
    ASSERT_EQ(AlterFont_addWidths(font, w, 1), 0u);
    const AlterWidth fallback = {0, 250, 0};
    ASSERT_EQ(AlterFont_setDefaultWidth(font, &fallback), 0u);
    ASSERT_EQ(AlterFont_setName(font, u"Document Font"), 0u);
    ASSERT_EQ(FontEngine_registerAlterFont(&ctx, font), 0u);
    std::u16string name = Font_names(font);
    // Points into name's buffer, so name must stay alive and unchanged as long as family is used,
    // including for the second font made further down.
    const char16_t* family = name.c_str();
    FontInstance* instance = nullptr;
    ASSERT_EQ(FontEngine_openFont(&ctx, &family, 1, 3, nullptr, &instance), 0u);
    EXPECT_EQ(instance->entries[0]->font, face(1));
    EXPECT_EQ(instance->alterFont, font);
    for (std::uint32_t i = 0; i < instance->entryCount; ++i)
        EXPECT_NE(instance->entries[i]->font, font);  // never one of the instance's fonts
    FontEngine_lock(&ctx);
    GlyphRun run;
    // Three characters cover three sources of an advance: A has its own entry (600 gives 9830), B
    // falls back to the default (250 gives 4096), and U+200E is removed from the run, so not even
    // the default width applies to it.
    ASSERT_EQ(FontEngine_buildRun(instance, 0, u"AB\u200E", 3, &run), 0u);
    EXPECT_NE(run.glyphs[0], 0u);
    EXPECT_EQ(run.advances[0], 9830u);
    EXPECT_EQ(run.advances[1], 4096u);  // the default width, not the face's
    EXPECT_EQ(run.advances[2], 0u);     // a removed character stays empty
    FontEngine_unlock(&ctx);
    FontEngine_closeFont(instance);
    // An Alter font over an Alter family's face still sits on the root face.
    Font* second = nullptr;
    // The family asked for is the first Alter font's own name list, so the lookup passes through
    // that font. The base must still be Beta's face, or Alter fonts would stack on one another.
    ASSERT_EQ(FontEngine_createAlterForFamily(&ctx, &family, 1, 3, &second), 0u);
    EXPECT_EQ(second->base, face(1));
    Font_destroy(second);
    FontEngine_releaseFont(&ctx, font);
}

// Kerning applies to the run's advances whichever font gave them: with an
// Alter font, its widths first, then the face's kerning of the pair.
TEST_F(AlterFontTest, AKernedPairKeepsItsKerningOverAlterWidths)
{
    const char16_t* plain = u"Beta";
    FontInstance* face = nullptr;
    ASSERT_EQ(FontEngine_openFont(&ctx, &plain, 1, 3, nullptr, &face), 0u);
    FontEngine_lock(&ctx);
    // Find a pair the face kerns (the Liberation faces kern "AV" and "To").
    const char16_t* pairs[] = {u"AV", u"To", u"LT", u"Yo"};
    const char16_t* pair = nullptr;
    int kern = 0;
    // Builds each pair without and then with kerning; the change in the first advance is the
    // kerning. The first result is kept in unkerned because the second call writes into the same
    // run. The search stops at the first pair that differs, so kern is never 0 once pair is set.
    for (const char16_t* p : pairs) {
        GlyphRun run;
        ASSERT_EQ(FontEngine_buildRun(face, 0, p, 2, &run), 0u);
        const int unkerned = run.advances[0];
        ASSERT_EQ(FontEngine_buildRun(face, RunFlag_kerning, p, 2, &run), 0u);
        if (run.advances[0] != unkerned) {
            pair = p;
            kern = run.advances[0] - unkerned;
            break;
        }
    }
    FontEngine_unlock(&ctx);
    FontEngine_closeFont(face);
    ASSERT_NE(pair, nullptr) << "no kerned pair in the face";

    Font* font = makeAlter(u"Beta");
    // The two widths differ from each other, so advances given to the wrong character would show:
    // 700 scales to 11468 and 400 to 6553.
    const AlterWidth w[] = {{pair[0], 700, 0}, {pair[1], 400, 0}};
    ASSERT_EQ(AlterFont_addWidths(font, w, 2), 0u);
    ASSERT_EQ(AlterFont_setName(font, u"Kerned Document Font"), 0u);
    ASSERT_EQ(FontEngine_registerAlterFont(&ctx, font), 0u);
    std::u16string name = Font_names(font);
    const char16_t* family = name.c_str();
    FontInstance* instance = nullptr;
    ASSERT_EQ(FontEngine_openFont(&ctx, &family, 1, 3, nullptr, &instance), 0u);
    ASSERT_EQ(instance->alterFont, font);
    const auto alterWidths = widths(font, std::u16string(pair, 2));
    FontEngine_lock(&ctx);
    GlyphRun run;
    ASSERT_EQ(FontEngine_buildRun(instance, 0, pair, 2, &run), 0u);
    EXPECT_EQ(run.advances[0], alterWidths[0].first);
    EXPECT_EQ(run.advances[1], alterWidths[1].first);
    ASSERT_EQ(FontEngine_buildRun(instance, RunFlag_kerning, pair, 2, &run), 0u);
    // Kerning is added to the first character's advance only; the second keeps its plain Alter
    // width. kern is signed, and a pair drawn closer together makes it negative.
    EXPECT_EQ(int(run.advances[0]), alterWidths[0].first + kern);
    EXPECT_EQ(run.advances[1], alterWidths[1].first);
    FontEngine_unlock(&ctx);
    FontEngine_closeFont(instance);
    FontEngine_releaseFont(&ctx, font);
}

// An Alter font gives advances by character over whole runs, so its
// instance has no advance table: parts of a text measured together are
// measured each by itself, with the Alter widths.
TEST_F(AlterFontTest, PartsOfATextMeasureWithTheAlterWidths)
{
    Font* font = makeAlter(u"Beta");
    const AlterWidth w[] = {{'A', 700, 0}, {'V', 400, 0}, {' ', 300, 0}};
    ASSERT_EQ(AlterFont_addWidths(font, w, 3), 0u);
    ASSERT_EQ(AlterFont_setName(font, u"Parts Document Font"), 0u);
    ASSERT_EQ(FontEngine_registerAlterFont(&ctx, font), 0u);
    std::u16string name = Font_names(font);
    const char16_t* family = name.c_str();
    FontInstance* instance = nullptr;
    ASSERT_EQ(FontEngine_openFont(&ctx, &family, 1, 3, nullptr, &instance), 0u);
    ASSERT_EQ(instance->alterFont, font);
    const std::u16string text = u"AV VA A";
    // Each span runs from its first index up to but not including its last. They overlap, are not
    // in text order, and include the whole text, single words and a lone space, so no span can
    // depend on the one before it.
    const FontSpan spans[] = {{0, 7}, {0, 2}, {3, 5}, {6, 7}, {2, 3}};
    const TextRunStyle style = {12 << 16, RunFlag_kerning | RunFlag_collapseSpace, nullptr, 0, 0};
    std::int32_t widths[5] = {};
    FontKeptMeasure kept{};
    ASSERT_EQ(FontEngine_measureSpans(instance, &style, text.data(), spans, 5, widths, &kept), 0u);
    EXPECT_EQ(kept.instance, instance);
    // Measures each span again as a separate text; the width is the right edge of the box less the
    // left, and must match the joint measurement exactly.
    for (std::size_t k = 0; k < 5; ++k) {
        std::int32_t box[4] = {};
        ASSERT_EQ(FontEngine_measureText(instance, style.size, style.flags, nullptr, 0x7FFFFFFF,
                                         text.data() + spans[k].from, spans[k].to - spans[k].from, 0, 0, nullptr,
                                         box),
                  0u);
        EXPECT_EQ(widths[k], box[2] - box[0]) << k;
    }
    // The Alter widths, not the face's: "A" is 700 of 1000 at 12 points.
    EXPECT_NEAR(widths[3], 12 * 65536 / 72 * 7 / 10, 2);
    FontEngine_closeFont(instance);
    FontEngine_releaseFont(&ctx, font);
}

TEST_F(AlterFontTest, StandardMetricsFontIsSkippedToTheRoot)
{
    FontStandardHooks hooks = {
        [](EngineContext* c, const char16_t*, std::uint32_t, Font* base, Font** out) -> ErrorNumber {
            // The synthesised font is laid over the base it is handed, which puts one more layer
            // between the Alter font and the real face. The test needs that layer to see it
            // skipped.
            return Font_create(c, FontKind_synthesised, base->fillRule, base, out);
        },
        [](EngineContext*, Font* f) { Font_destroy(f); },
    };
    FontEngine_setStandardHooks(&ctx, &hooks);
    const char16_t* family = u"Helvetica";
    Font* font = nullptr;
    ASSERT_EQ(FontEngine_createAlterForFamily(&ctx, &family, 1, 0x1003, &font), 0u);
    EXPECT_EQ(font->base, face(0));  // the default family's face under the synthesised font
    Font_destroy(font);
    // Destroying the Alter font must also give up its hold on the face, leaving no open count
    // behind.
    EXPECT_EQ(face(0)->openCount, 0);
}

TEST_F(AlterFontTest, RefusesOtherKinds)
{
    // The record itself is valid, with a non-zero width, so the font's kind is the reason for the
    // refusal.
    AlterWidth w = {65, 500, 0};
    EXPECT_EQ(AlterFont_addWidths(face(0), &w, 1), Err_badArgument);
    EXPECT_EQ(AlterFont_setDefaultWidth(face(0), &w), Err_badArgument);
    EXPECT_EQ(AlterFont_setName(face(0), u"x"), Err_badArgument);
    EXPECT_EQ(FontEngine_registerAlterFont(&ctx, face(0)), Err_badArgument);
}

TEST_F(AlterFontTest, ManyWidthsGrowTheTable)
{
    Font* font = makeAlter();
    std::vector<AlterWidth> records;
    // Codes go in from highest to lowest, so the table has to order them as well as grow. The + 1
    // keeps each width above 0, since a zero width would be skipped: code 1 gets 2, code 999 gets
    // 1000, and code 5000 gets 1, which scale to 32, 16384 and 16.
    for (int code = 5000; code > 0; --code)
        records.push_back({static_cast<std::uint16_t>(code), code % 1000 + 1, 0});
    ASSERT_EQ(AlterFont_addWidths(font, records.data(), static_cast<std::uint32_t>(records.size())), 0u);
    ASSERT_EQ(FontEngine_registerAlterFont(&ctx, font), 0u);
    EXPECT_EQ(widths(font, u"\u0001\u03E7\u1388"),
              (std::vector<std::pair<int, int>>{{32, 0}, {16384, 0}, {16, 0}}));
    FontEngine_releaseFont(&ctx, font);
}

}  // namespace
