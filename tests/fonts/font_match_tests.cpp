// Font matching and fallback: family scoring, style choice, [Defaults],
// fallback families, override faces, the spaces font, the 8-font bound,
// standard metrics and the synthesised slant; per-character fallback with
// the program's own font map over the installed Debian fonts.
#include "tests/fonts/font_map_support.h"

#include "fonts/font_match.h"
#include "fonts/glyph_outline.h"

#include <sys/stat.h>

using namespace fontmaptest;

namespace {

constexpr int spaces = -1;  // the spaces font in an expected list

std::string lib(const std::string& family, const std::string& slant, const std::string& weight,
                const std::string& path)
{
    return family + ", " + slant + ", , " + weight + ", , , file://root" + path + "\n";
}

// Faces of the matching map, by index.
const std::string matchingMap = "[Library]\n" +
                                lib("Alpha", "", "", dejavu) +                 // 0: style 3
                                lib("Alpha", "", "Bold", dejavuBold) +         // 1: style 6
                                lib("Beta", "Italic", "", liberationItalic) +  // 2: style 0x103
                                lib("Beta", "", "", liberationSans) +          // 3: style 3
                                lib("Gamma", "", "", liberationSerif) +        // 4
                                lib("Gamma", "", "", liberationMono) +         // 5: ties with 4
                                lib("lang-th_th", "", "", garuda) +            // 6: a fallback family
                                "[Defaults]\nPair:Missing, Gamma\nBoth:Beta,Gamma\n";

class FontMatchTest : public FontDirTest {
protected:
    void useMap(const std::string& text)
    {
        write("map", text);
        ASSERT_EQ(configure(), 0u);
    }

    int indexOf(const Font* font) const
    {
        if (font == FontEngine_spacesFont(&const_cast<EngineContext&>(ctx)))
            return spaces;
        const FontMap* map = engineMap();
        for (std::uint32_t i = 0; i < map->faces.count; ++i)
            if (map->faces.items[i].font == font)
                return static_cast<int>(i);
        return -100;
    }

    // The fonts an instance gets for families and style, as face indexes.
    std::vector<int> resolve(const std::vector<std::u16string>& families, std::uint32_t style,
                             const GfxTransform* transform = nullptr, GfxTransform* instanceTransform = nullptr)
    {
        std::vector<const char16_t*> names;
        for (const auto& f : families)
            names.push_back(f.c_str());
        FontInstance* instance = nullptr;
        std::vector<int> out;
        ErrorNumber e = FontEngine_openFont(&ctx, names.data(), static_cast<std::uint32_t>(names.size()), style,
                                            transform, &instance);
        EXPECT_EQ(e, 0u);
        if (e != 0)
            return out;
        for (std::uint32_t i = 0; i < instance->entryCount; ++i)
            out.push_back(indexOf(instance->entries[i]->font));
        if (instanceTransform != nullptr)
            *instanceTransform = instance->transform;
        FontEngine_closeFont(instance);
        return out;
    }
};

struct MatchCase {
    const char* id;
    std::vector<std::u16string> families;
    std::uint32_t style;
    std::vector<int> fonts;
};

TEST_F(FontMatchTest, ScoringFallbacksAndDefaults)
{
    useMap(matchingMap);
    // After the scan "unicode" names face 0, the face with the most glyphs.
    const MatchCase cases[] = {
        {"two-families-then-fallbacks", {u"Gamma", u"Beta"}, 3, {4, 3, 6, 0, spaces}},
        {"bold-picks-weight-6", {u"Alpha"}, 6, {1, 6, 0, spaces}},
        {"regular-picks-weight-3", {u"alpha"}, 3, {0, 6, spaces}},
        {"italic-bold-prefers-italic", {u"Beta"}, 0x106, {2, 6, 0, spaces}},
        {"standard-metrics-bit-ignored", {u"Beta"}, 0x1106, {2, 6, 0, spaces}},
        {"equal-scores-earlier-wins", {u"Gamma"}, 3, {4, 6, 0, spaces}},
        {"duplicates-once", {u"Alpha", u"ALPHA"}, 3, {0, 6, spaces}},
        {"defaults-second-exists", {u"Pair"}, 3, {4, 6, 0, spaces}},
        {"defaults-both-exist-first-only", {u"both"}, 3, {3, 6, 0, spaces}},
        {"defaults-not-used-when-named", {u"Pair", u"Beta"}, 3, {3, 6, 0, spaces}},
        {"nothing-matches-best-for-sans-serif", {u"Nothing"}, 3, {0, 6, spaces}},
        {"no-families", {}, 6, {1, 6, 0, spaces}},
        {"missing-embedded-font", {u"torvexEmbedded:none"}, 3, {0, 6, spaces}},
        {"fallback-family-asked-directly", {u"lang-th_th"}, 3, {6, 0, spaces}},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(resolve(c.families, c.style), c.fonts);
    }
}

TEST_F(FontMatchTest, LookupScores)
{
    useMap(matchingMap);
    struct {
        const char16_t* name;
        std::uint32_t style;
        int face;
        std::uint32_t score;
    } cases[] = {
        {u"Beta", 0x106, 2, 3},
        {u"Beta", 3, 3, 0},
        {u"Alpha", 0x203, 0, 0x200},
        {u"DejaVu Sans", 3, 0, 0},  // the font's own name
        {u"Nothing", 0x103, 2, 0xF000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(TestStr_utf8(c.name));
        Font* font = nullptr;
        std::uint32_t score = 0;
        ASSERT_EQ(FontMatch_lookup(ctx.fontManager, c.name, c.style, &font, &score), 0u);
        EXPECT_EQ(indexOf(font), c.face);
        EXPECT_EQ(score, c.score);
    }
}

// Lookups made before a later scan do not hide what the scan brings: a face
// added later answers its name (in any case), and the alias "unicode",
// which the scan moves to its face with the most glyphs, answers with it.
TEST_F(FontMatchTest, LaterScansReachLookups)
{
    useMap("[Library]\n" + lib("Alpha", "", "", dejavu));
    auto lookup = [&](const char16_t* name) {
        Font* font = nullptr;
        std::uint32_t score = 0;
        EXPECT_EQ(FontMatch_lookup(ctx.fontManager, name, 3, &font, &score), 0u);
        return std::make_pair(indexOf(font), score);
    };
    EXPECT_EQ(lookup(u"Droid Sans Fallback"), std::make_pair(0, 0xF000u));
    EXPECT_EQ(lookup(u"unicode"), std::make_pair(0, 0u));
    ASSERT_EQ(::mkdir(path("more").c_str(), 0700), 0);
    link("more/droid.ttf", droid);
    ASSERT_EQ(FontEngine_scanDirectory(&ctx, folderUrl("more").get()), 0u);
    EXPECT_EQ(lookup(u"droid sans FALLBACK"), std::make_pair(1, 0u));
    EXPECT_EQ(lookup(u"unicode"), std::make_pair(1, 0u));
    EXPECT_EQ(lookup(u"alpha"), std::make_pair(0, 0u));
}

// A family with only an oblique face answers an italic request with it, and
// one with only an italic face an oblique request: a face of the other slant
// stands nearer than the upright one.
TEST_F(FontMatchTest, ObliqueAndItalicStandInForEachOther)
{
    useMap("[Library]\n" + lib("Delta", "", "", dejavu) + lib("Delta", "Oblique", "", dejavuBold) +
           lib("Epsilon", "", "", liberationSans) + lib("Epsilon", "Italic", "", liberationItalic));
    struct {
        const char16_t* name;
        std::uint32_t style;
        int face;
        std::uint32_t score;
    } cases[] = {
        {u"Delta", 0x103, 1, 0x80},
        {u"Delta", 0x106, 1, 0x83},
        {u"Delta", 3, 0, 0},
        {u"Epsilon", 0x203, 3, 0x80},
        {u"Epsilon", 0x103, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(TestStr_utf8(c.name) + " " + std::to_string(c.style));
        Font* font = nullptr;
        std::uint32_t score = 0;
        ASSERT_EQ(FontMatch_lookup(ctx.fontManager, c.name, c.style, &font, &score), 0u);
        EXPECT_EQ(indexOf(font), c.face);
        EXPECT_EQ(score, c.score);
    }
}

TEST_F(FontMatchTest, DefaultFamilyFromTheStarKey)
{
    useMap(matchingMap + "*x:Gamma\n");
    EXPECT_EQ(resolve({u"Nothing"}, 3), (std::vector<int>{4, 6, 0, spaces}));
}

TEST_F(FontMatchTest, NoFacesAtAll)
{
    useMap("");
    const char16_t* family = u"Anything";
    FontInstance* instance = nullptr;
    EXPECT_EQ(FontEngine_openFont(&ctx, &family, 1, 3, nullptr, &instance), Err_fontNoFaces);
    EXPECT_EQ(instance, nullptr);
}

TEST_F(FontMatchTest, OverrideFaceGoesFirstAndLendsItsLineMetrics)
{
    // The override face holds the first name of face 0 and "override".
    ::mkdir(path("extra").c_str(), 0700);
    link("extra/over.ttf", liberationMono);
    useMap(matchingMap + "[Supplements]\nover.ttf:DejaVu Sans:override\n");
    ASSERT_EQ(FontEngine_scanDirectory(&ctx, folderUrl("extra").get()), 0u);
    const FontMap* map = engineMap();
    ASSERT_EQ(map->faces.count, 8u);
    Font* over = map->faces.items[7].font;
    EXPECT_NE(map->faces.items[0].font->ascent, over->ascent);
    EXPECT_EQ(resolve({u"Alpha"}, 3), (std::vector<int>{7, 0, 6, spaces}));
    EXPECT_EQ(map->faces.items[0].font->ascent, over->ascent);
    EXPECT_EQ(map->faces.items[0].font->descent, over->descent);
    // A first font without an override face keeps its place.
    EXPECT_EQ(resolve({u"Gamma"}, 3), (std::vector<int>{4, 6, 0, spaces}));
}

TEST_F(FontMatchTest, AtMostEightFonts)
{
    std::string text = "[Library]\n";
    std::vector<std::u16string> families;
    for (int i = 0; i < 10; ++i) {
        text += lib(std::string("F").append(std::to_string(i)), "", "", i % 2 ? dejavu : liberationSans);
        families.push_back(u"F" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
    }
    text += lib("lang-th_th", "", "", garuda);
    useMap(text);
    // Seven requested faces, then one fallback; no room for the spaces font.
    EXPECT_EQ(resolve(families, 3), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 10}));
}

TEST_F(FontMatchTest, ForgeFontTakesNoFallbacks)
{
    useMap(matchingMap);
    Font* forge = nullptr;
    ASSERT_EQ(Font_createForge(&ctx, nullptr, 1000, 1, &forge), 0u);
    ASSERT_EQ(FontEngine_registerFont(&ctx, forge), 0u);
    std::u16string name = Font_names(forge);
    FontInstance* instance = nullptr;
    const char16_t* family = name.c_str();
    ASSERT_EQ(FontEngine_openFont(&ctx, &family, 1, 3, nullptr, &instance), 0u);
    ASSERT_EQ(instance->entryCount, 2u);
    EXPECT_EQ(instance->entries[0]->font, forge);
    EXPECT_EQ(instance->entries[1]->font, FontEngine_spacesFont(&ctx));
    FontEngine_closeFont(instance);
    // The embedded name must match the whole list exactly.
    name.pop_back();
    EXPECT_EQ(resolve({name}, 3), (std::vector<int>{0, 6, spaces}));
    FontEngine_releaseFont(&ctx, forge);
}

TEST_F(FontMatchTest, SynthesisedSlant)
{
    useMap(matchingMap);
    GfxTransform identity, t;
    GfxTransform_setIdentity(&identity);
    struct {
        const char* id;
        const char16_t* family;
        std::uint32_t style;
        bool transformGiven;
        std::int32_t c;
    } cases[] = {
        {"italic-asked-upright-face", u"Alpha", 0x103, true, 0x366A},
        {"oblique-asked-upright-face", u"Alpha", 0x203, true, 0x366A},
        {"italic-face-found", u"Beta", 0x103, true, 0},
        {"upright-asked", u"Alpha", 3, true, 0},
        {"no-transform-given", u"Alpha", 0x103, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        resolve({c.family}, c.style, c.transformGiven ? &identity : nullptr, &t);
        EXPECT_EQ(t.c, c.c);
        EXPECT_EQ(t.a, 0x10000);
        EXPECT_EQ(t.d, 0x10000);
        EXPECT_EQ(t.b, 0);
    }
}

// Standard metrics through the hooks: a font of kind 52 over the requested
// family's face replaces it and goes when its entry goes.
struct HookLog {
    int made = 0, released = 0;
};
HookLog hookLog;

ErrorNumber makeSynthesised(EngineContext* ctx, const char16_t*, std::uint32_t, Font* base, Font** out)
{
    ErrorNumber e = Font_create(ctx, FontKind_synthesised, base->fillRule, base, out);
    if (e == 0)
        ++hookLog.made;
    return e;
}

void releaseSynthesised(EngineContext*, Font* font)
{
    ++hookLog.released;
    Font_destroy(font);
}

TEST_F(FontMatchTest, StandardMetricsReplaceTheRequestedFace)
{
    useMap(matchingMap + "Helvetica:Beta\n");
    hookLog = {};
    FontStandardHooks hooks = {makeSynthesised, releaseSynthesised};
    FontEngine_setStandardHooks(&ctx, &hooks);
    const char16_t* families[] = {u"Helvetica"};
    FontInstance* instance = nullptr;
    ASSERT_EQ(FontEngine_openFont(&ctx, families, 1, 0x1003, nullptr, &instance), 0u);
    EXPECT_EQ(hookLog.made, 1);
    EXPECT_EQ(instance->entries[0]->font->kind, FontKind_synthesised);
    EXPECT_EQ(instance->entries[0]->font->base, engineMap()->faces.items[3].font);
    FontEngine_closeFont(instance);
    EXPECT_EQ(hookLog.released, 1);
    // Without the bit, or for a name that is not a standard font, nothing is made.
    EXPECT_EQ(resolve({u"Helvetica"}, 3), (std::vector<int>{3, 6, 0, spaces}));
    EXPECT_EQ(resolve({u"Beta"}, 0x1003), (std::vector<int>{3, 6, 0, spaces}));
    EXPECT_EQ(hookLog.made, 1);
    FontEngine_setStandardHooks(&ctx, nullptr);
}

TEST_F(FontMatchTest, SpacesFontAnswersTypographicSpaces)
{
    useMap("[Library]\n" + lib("Thai", "", "", garuda));
    const char16_t* family = u"Thai";
    FontInstance* instance = nullptr;
    ASSERT_EQ(FontEngine_openFont(&ctx, &family, 1, 3, nullptr, &instance), 0u);
    ASSERT_EQ(instance->entryCount, 2u);
    const char16_t text[] = u"\u0E01\u2004\u205F\u2060";
    FontEngine_lock(&ctx);
    GlyphRun run;
    ASSERT_EQ(FontEngine_buildRun(instance, 0, text, 4, &run), 0u);
    EXPECT_EQ(run.fontIndex[0] & 7, 0);  // Garuda
    const std::uint16_t advances[] = {5461, 3640, 0};
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(run.fontIndex[i] & 7, 1) << i;  // the spaces font
        EXPECT_EQ(run.advances[i], advances[i - 1]) << i;
    }
    FontEngine_unlock(&ctx);
    FontEngine_closeFont(instance);
}

TEST_F(FontMatchTest, OpeningTheSameFamilyTwiceSharesEntries)
{
    useMap(matchingMap);
    const char16_t* family = u"Gamma";
    FontInstance* a = nullptr;
    FontInstance* b = nullptr;
    ASSERT_EQ(FontEngine_openFont(&ctx, &family, 1, 3, nullptr, &a), 0u);
    ASSERT_EQ(FontEngine_openFont(&ctx, &family, 1, 3, nullptr, &b), 0u);
    EXPECT_EQ(a->entries[0], b->entries[0]);
    EXPECT_EQ(a->entries[0]->useCount, 2);
    FontEngine_closeFont(a);
    FontEngine_closeFont(b);
    EXPECT_EQ(ctx.fontManager->entryCount, 0u);
}

// ---------------------------------------------------------------------------
// The program's own font map over the installed fonts

class ShippedMapTest : public FontDirTest {
protected:
    void SetUp() override
    {
        FontDirTest::SetUp();
        ::setenv("NIMBO_DIRECTORY_RO", NIMBO_RESOURCES_DIR, 1);
        Url* url = Url_create(u"file://resource/fonts/");
        ASSERT_EQ(FontEngine_configure(&ctx, url), 0u);
        Url_destroy(url);
        ASSERT_EQ(FontEngine_scanSystemFonts(&ctx), 0u);
    }

    void TearDown() override
    {
        ::unsetenv("NIMBO_DIRECTORY_RO");
        FontDirTest::TearDown();
    }

    // The first name of the font that draws each character of text.
    std::vector<std::string> fontsFor(const char16_t* family, std::uint32_t style, const std::u16string& text)
    {
        FontInstance* instance = nullptr;
        std::vector<std::string> out;
        EXPECT_EQ(FontEngine_openFont(&ctx, &family, 1, style, nullptr, &instance), 0u);
        if (instance == nullptr)
            return out;
        FontEngine_lock(&ctx);
        GlyphRun run;
        EXPECT_EQ(FontEngine_buildRun(instance, 0, text.data(), static_cast<std::uint32_t>(text.size()), &run), 0u);
        for (std::uint32_t i = 0; i < run.count; ++i) {
            if (run.glyphs[i] == 0) {
                out.push_back("(none)");
                continue;
            }
            const Font* f = instance->entries[run.fontIndex[i] & 7]->font;
            std::string names = TestStr_utf8(Font_names(f));
            out.push_back(names.substr(0, names.find(':')) + (f->style & 0x300 ? " slanted" : "") +
                          ((f->style & 0xF) >= 5 ? " bold" : ""));
        }
        FontEngine_unlock(&ctx);
        FontEngine_closeFont(instance);
        return out;
    }
};

// Over every installed face, a lookup of each name a face answers to (as
// written, upper-cased, lower-cased), of names no face has and of odd names
// gives the face and score of a walk over every face's name list: the
// earliest face of the nearest style among those holding the name, else
// the earliest face of the nearest style at all.
TEST_F(ShippedMapTest, LookupsAgreeWithAWalkOverEveryName)
{
    const FontMap* map = engineMap();
    ASSERT_GT(map->faces.count, 20u);
    auto distance = [](std::uint32_t a, std::uint32_t b, std::uint32_t mask) {
        std::uint32_t x = a & mask, y = b & mask;
        return x > y ? x - y : y - x;
    };
    auto walk = [&](const std::u16string& name, std::uint32_t style) {
        std::pair<const Font*, std::uint32_t> best{nullptr, UINT32_MAX};
        for (std::uint32_t i = 0; i < map->faces.count; ++i) {
            const Font* f = map->faces.items[i].font;
            std::uint32_t slant = distance(f->style, style, 0xF00);
            if ((f->style & 0x300) != 0 && (style & 0x300) != 0 && slant != 0)
                slant = 0x80;
            std::uint32_t s = (FontMap_namesHold(f->names, name.c_str(), name.size()) ? 0 : 0xF000) + slant +
                              distance(f->style, style, 0xF0) + distance(f->style, style, 0xF);
            if (s < best.second)
                best = {f, s};
        }
        return best;
    };
    std::vector<std::u16string> names = {u"No Such Family", u"", u"Dejavu Sans:Bold", u"unicode", u"UNICODE"};
    for (std::uint32_t i = 0; i < map->faces.count; ++i) {
        for (const std::string& name : split(TestStr_utf8(Font_names(map->faces.items[i].font)))) {
            std::u16string wide = TestStr_u16(name);
            names.push_back(wide);
            std::u16string upper = wide, lower = wide;
            for (char16_t& c : upper)
                c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
            for (char16_t& c : lower)
                c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
            names.push_back(upper);
            names.push_back(lower);
        }
    }
    for (const std::u16string& name : names) {
        for (std::uint32_t style : {3u, 6u, 0x103u, 0x106u, 0x203u, 0x1103u}) {
            SCOPED_TRACE(TestStr_utf8(name) + " style " + std::to_string(style));
            Font* font = nullptr;
            std::uint32_t score = 0;
            ASSERT_EQ(FontMatch_lookup(ctx.fontManager, name.c_str(), style, &font, &score), 0u);
            EXPECT_EQ(std::make_pair(static_cast<const Font*>(font), score), walk(name, style));
        }
    }
}

TEST_F(ShippedMapTest, FamiliesAndPerCharacterFallback)
{
    struct {
        const char* id;
        const char16_t* family;
        std::uint32_t style;
        std::u16string text;
        std::vector<std::string> fonts;
    } cases[] = {
        {"sans-serif-latin-thai-cjk", u"sans-serif", 3, u"A\u0E01\u4E2D",
         {"DejaVu Sans", "Garuda", "WenQuanYi Micro Hei"}},
        {"serif", u"serif", 3, u"A", {"DejaVu Serif"}},
        {"monospace-bold", u"monospace", 6, u"A", {"DejaVu Sans Mono bold"}},
        // Each default family has its italic (or oblique) and bold italic faces.
        {"sans-serif-italic", u"sans-serif", 0x103, u"A", {"DejaVu Sans slanted"}},
        {"sans-serif-bold-italic", u"sans-serif", 0x106, u"A", {"DejaVu Sans slanted bold"}},
        {"serif-italic", u"serif", 0x103, u"A", {"DejaVu Serif slanted"}},
        {"serif-bold-italic", u"serif", 0x106, u"A", {"DejaVu Serif slanted bold"}},
        {"monospace-italic", u"monospace", 0x103, u"A", {"DejaVu Sans Mono slanted"}},
        {"monospace-bold-italic", u"monospace", 0x106, u"A", {"DejaVu Sans Mono slanted bold"}},
        {"arial", u"Arial", 3, u"A", {"Liberation Sans"}},
        {"helvetica-bold-italic", u"Helvetica", 0x106, u"A", {"Liberation Sans slanted bold"}},
        {"times", u"Times", 3, u"A\u0E01", {"Liberation Serif", "Garuda"}},
        {"times-new-roman-italic", u"Times New Roman", 0x103, u"A", {"Liberation Serif slanted"}},
        {"courier", u"Courier", 3, u"A", {"Liberation Mono"}},
        // The names PDF files give these families, without spaces.
        {"pdf-times-new-roman-bold-italic", u"TimesNewRoman", 0x106, u"A", {"Liberation Serif slanted bold"}},
        {"pdf-times-new-roman-ps-mt", u"TimesNewRomanPSMT", 3, u"A", {"Liberation Serif"}},
        {"pdf-arial-mt", u"ArialMT", 3, u"A", {"Liberation Sans"}},
        {"pdf-courier-new", u"CourierNew", 3, u"A", {"Liberation Mono"}},
        {"unknown-family", u"No Such Family", 3, u"A\u4E2D", {"DejaVu Sans", "WenQuanYi Micro Hei"}},
        {"thai-bold", u"lang-th_th", 6, u"\u0E01", {"Garuda bold"}},
        {"cjk-by-language-name", u"lang-ja_jp", 3, u"\u4E2D", {"WenQuanYi Micro Hei"}},
        {"nothing-maps", u"sans-serif", 3, std::u16string(1, 0xD800), {"(none)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(fontsFor(c.family, c.style, c.text), c.fonts);
    }
}

}  // namespace

// A measure's box takes the heights of every font the whole text uses, also
// of characters past those that fit: here the letters come from the second
// font (the first has no Latin letters) and only the space, past the fit,
// from the first, whose ascent differs.
TEST_F(FontMatchTest, ABoxHasTheFontsOfTheCharactersPastTheFit)
{
    useMap("[Library]\n" + lib("Wide", "", "", droid) + lib("Alpha", "", "", dejavu));
    const std::u16string families[] = {u"Wide", u"Alpha"};
    const char16_t* names[] = {families[0].c_str(), families[1].c_str()};
    FontInstance* instance = nullptr;
    ASSERT_EQ(FontEngine_openFont(&ctx, names, 2, 3, nullptr, &instance), 0u);
    ASSERT_GE(instance->entryCount, 2u);
    ASSERT_NE(instance->entries[0]->font->ascent, instance->entries[1]->font->ascent);
    const std::u16string text = u"aaaaaaaaaaaaaaaaaaaaaaaa bbbb";
    const std::int32_t size = 12 << 16;
    std::int32_t whole[4] = {}, narrow[4] = {}, letters[4] = {};
    std::uint32_t fit = 0;
    ASSERT_EQ(FontEngine_measureText(instance, size, 0, nullptr, 0x7FFFFFFF, text.c_str(),
                                     static_cast<std::uint32_t>(text.size()), 0, 0, &fit, whole),
              0u);
    EXPECT_EQ(fit, text.size());
    ASSERT_EQ(FontEngine_measureText(instance, size, 0, nullptr, (whole[2] - whole[0]) / 8, text.c_str(),
                                     static_cast<std::uint32_t>(text.size()), 0, 0, &fit, narrow),
              0u);
    EXPECT_GT(fit, 0u);
    EXPECT_LT(fit, 24u);  // the space is past the fit
    EXPECT_EQ(narrow[1], whole[1]);
    EXPECT_EQ(narrow[3], whole[3]);
    // The letters alone have the second font's heights only.
    ASSERT_EQ(FontEngine_measureText(instance, size, 0, nullptr, 0x7FFFFFFF, text.c_str(), 24, 0, 0, nullptr, letters),
              0u);
    EXPECT_TRUE(letters[1] != whole[1] || letters[3] != whole[3]);
    FontEngine_closeFont(instance);
}
