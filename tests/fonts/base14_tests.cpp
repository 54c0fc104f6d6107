// Standard-font metrics: the generated "psbase14.bfm" checked against the AFM
// files it was made from, synthesised-metrics fonts over a device face, the
// file's decoders, and damaged or missing files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "font_test_support.h"
#include "fonts/base14.h"
#include "fonts/base14_internal.h"
#include "fonts/font_engine.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "runtime/inflate.h"
#include "runtime/mathutil.h"
#include "tests/support/alloc_failure.h"

namespace {

using fonttest::readFile;

// The face whose glyphs and outlines the synthesised fonts borrow. It must be installed, because
// SetUp opens it for each fixture test and fails the test when nothing is opened.
const char* const faceFile = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

// ---------------------------------------------------------------------------
// AFM files, read here on their own

struct Afm {
    std::map<std::string, int> widths;                          // glyph name -> width
    // Filled just for glyphs with a code of 0 or more; AFM files give unencoded glyphs the code
    // -1, and those can be looked up by name alone.
    std::map<int, int> widthsByCode;                            // encoding code -> width
    std::map<std::pair<std::string, std::string>, int> kerning;  // KPX pairs
};

// Reads line by line and keeps two kinds of line: character metrics starting with "C " and kerning
// pairs starting with "KPX ". A file that cannot be opened gives empty maps and no error, so a
// caller has to notice that itself, as WidthsAndKerningEqualTheAfm does by asking for more than
// 100 widths.
Afm readAfm(const std::string& name)
{
    Afm afm;
    std::ifstream in(std::string(URW_AFM_DIR) + "/" + name + ".afm");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("C ", 0) == 0) {
            int code = std::atoi(line.c_str() + 2);
            // A line such as "C 65 ; WX 667 ; N A ; B ..." gives code 65, width 667 and the name
            // "A": the name starts two characters after the found "N " and runs to the next space.
            std::size_t wx = line.find("WX "), n = line.find("N ");
            std::string glyph = line.substr(n + 2, line.find(' ', n + 2) - n - 2);
            int width = std::atoi(line.c_str() + wx + 3);
            afm.widths[glyph] = width;
            if (code >= 0)
                afm.widthsByCode[code] = width;
        } else if (line.rfind("KPX ", 0) == 0) {
            // The 63 in the scan format leaves room for the terminating zero in these 64-byte
            // buffers, so the two numbers have to change together.
            char a[64], b[64];
            int v;
            if (std::sscanf(line.c_str(), "KPX %63s %63s %d", a, b, &v) == 3)
                afm.kerning[{a, b}] = v;
        }
    }
    return afm;
}

// Glyph names of a sample of the Latin set with their characters.
std::vector<std::pair<std::string, char16_t>> sampleNames()
{
    // In the AFM files a letter is its own glyph name, whereas digits and punctuation are spelled
    // out, so those come from tables. The extra entries reach past Latin-1 to carons and curly
    // quotes, which puts codes from several separate ranges into the sample: 86 characters in
    // total.
    std::vector<std::pair<std::string, char16_t>> names;
    for (char c = 'A'; c <= 'Z'; ++c)
        names.push_back({std::string(1, c), static_cast<char16_t>(c)});
    for (char c = 'a'; c <= 'z'; ++c)
        names.push_back({std::string(1, c), static_cast<char16_t>(c)});
    const char* digits[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
    for (int d = 0; d < 10; ++d)
        names.push_back({digits[d], static_cast<char16_t>('0' + d)});
    const std::pair<const char*, char16_t> others[] = {
        {"space", 0x20},        {"exclam", 0x21},      {"ampersand", 0x26},    {"quotesingle", 0x27},
        {"parenleft", 0x28},    {"parenright", 0x29},  {"comma", 0x2C},        {"hyphen", 0x2D},
        {"period", 0x2E},       {"slash", 0x2F},       {"colon", 0x3A},        {"semicolon", 0x3B},
        {"question", 0x3F},     {"germandbls", 0xDF},  {"Aacute", 0xC1},       {"eacute", 0xE9},
        {"odieresis", 0xF6},    {"Lcaron", 0x13D},     {"tcaron", 0x165},      {"Tcaron", 0x164},
        {"quoteleft", 0x2018},  {"quoteright", 0x2019}, {"quotedblleft", 0x201C}, {"quotedblright", 0x201D},
    };
    for (const auto& o : others)
        names.push_back({o.first, o.second});
    return names;
}

// Converts AFM thousandths of an em to the 16384 units per em of the engine. The division
// truncates towards zero for both signs: 600 gives 9830 (from 9830.4) and -100 gives -1638 (from
// -1638.4). Expected values must be rounded this way glyph by glyph, since converting a sum could
// differ by a few units.
std::int32_t units(int thousandths)
{
    return thousandths * 16384 / 1000;
}

// ---------------------------------------------------------------------------
// Fixture: an engine with the font engine configured on a font directory

std::string makeTempDir()
{
    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal. The check is an EXPECT because a fatal ASSERT cannot be used in a
    // function that returns a value.
    char pattern[] = "/tmp/base14-tests-XXXXXX";
    EXPECT_NE(::mkdtemp(pattern), nullptr);
    return pattern;
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    // Truncation matters when a file of the same name exists: without it a shorter content would
    // keep the tail of the old one.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Owns the context, the temporary directory, the opened faces and the synthesised fonts. SetUp
// leaves the font engine initialised but not configured, so a test first picks its metrics file
// through configure() or configureGood(), or configures the engine directly, and then asks for
// fonts.
class Base14 : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = makeTempDir();
        ASSERT_EQ(Pal_init(&ctx_), 0u);
        ASSERT_EQ(Vfs_init(&ctx_), 0u);
        ASSERT_EQ(FontEngine_init(&ctx_), 0u);
        ASSERT_EQ(fonttest::openFile(&ctx_, faceFile, &faces_), 0u);
        ASSERT_FALSE(faces_.empty());
    }

    void TearDown() override
    {
        // Synthesised fonts go first because each one holds its face open; then the faces, and
        // last the three layers in the reverse of the order SetUp started them.
        for (Font* f : made_)
            Font_destroy(f);
        fonttest::destroyAll(faces_);
        FontEngine_final(&ctx_);
        Vfs_final(&ctx_);
        Pal_final(&ctx_);
        std::string command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    // Configures the engine on the temporary directory holding bytes as its
    // metrics file (none when null).
    ErrorNumber configure(const std::vector<std::uint8_t>* bytes)
    {
        // With null nothing is written, so the directory exists but has no metrics file. That is a
        // different case from configuring with no directory at all.
        if (bytes != nullptr)
            writeFile(dir_ + "/psbase14.bfm", *bytes);
        // The trailing slash makes the URL name a folder, against which a file name can be
        // resolved. The test's own URL is destroyed once configuration returns, whatever the
        // result.
        Url* url = nullptr;
        EXPECT_EQ(Url_fromSystemPath((dir_ + "/").c_str(), &url), 0u);
        ErrorNumber e = FontEngine_configure(&ctx_, url);
        Url_destroy(url);
        return e;
    }

    // A failing ASSERT in here leaves this helper but not the calling test, which then carries on
    // with an engine that was not set up.
    void configureGood()
    {
        std::vector<std::uint8_t> bytes = readFile(BASE14_FILE);
        ASSERT_FALSE(bytes.empty());
        ASSERT_EQ(configure(&bytes), 0u);
        ASSERT_TRUE(StandardMetrics_filePresent(metrics()));
    }

    // Read through the context on each call and not cached, so it follows whatever the font
    // manager holds at that moment.
    StandardMetrics* metrics() { return ctx_.fontManager->standardMetrics; }

    // A synthesised font for family over the face (null when none is made).
    Font* synthesise(const char16_t* family)
    {
        Font* f = nullptr;
        // A name that is not a standard one is no error: the call returns 0 and leaves the font
        // null. Fonts that are made go into made_, so TearDown destroys them even when a test
        // stops early.
        EXPECT_EQ(StandardMetrics_synthesise(&ctx_, family, faces_[0], &f), 0u);
        if (f != nullptr)
            made_.push_back(f);
        return f;
    }

    // Destroys a font before the end of the test. It has to leave made_ as well, otherwise
    // TearDown would destroy it a second time.
    void destroy(Font* f)
    {
        std::erase(made_, f);
        Font_destroy(f);
    }

    // The character code is passed directly as the glyph id, because a synthesised font uses codes
    // as its glyph ids. The bearing starts at -1 so that the check for 0 proves the font wrote it.
    static std::uint16_t advanceOf(Font* f, char16_t code)
    {
        std::uint16_t glyph = code, advance = 0;
        std::int16_t bearing = -1;
        std::uint8_t index = 0;
        EXPECT_EQ(f->advance(f, &glyph, 1, 0, &index, &bearing, &advance), 0u);
        EXPECT_EQ(bearing, 0);
        return advance;
    }

    // The kerning the font adds to the first of the pair.
    static std::int32_t kerningOf(Font* f, char16_t a, char16_t b)
    {
        // Kerning is added to unsigned 16-bit advances, so both start at 20000 to keep a negative
        // adjustment from wrapping. A pair of -70 thousandths is -1146 units: the advance becomes
        // 18854, and subtracting 20000 as int gives -1146 back.
        std::uint16_t glyphs[2] = {a, b}, advances[2] = {20000, 20000};
        std::uint8_t index[2] = {0, 0};
        EXPECT_EQ(f->kerning(f, glyphs, 2, 0, index, advances), 0u);
        return advances[0] - 20000;
    }

    EngineContext ctx_;
    std::string dir_;
    // Opened by SetUp from faceFile; the tests use the first one as the base of their synthesised
    // fonts.
    std::vector<Font*> faces_;
    std::vector<Font*> made_;
};

// ---------------------------------------------------------------------------
// Widths and kerning against the AFM files

struct AfmCase {
    // Becomes the last part of the test name through caseName, so it must be unique in its table
    // and made of letters and digits.
    const char* id;
    const char16_t* standard;
    const char* afm;
    // When false, the test demands a kerning of 0 for the whole sample, even for pairs the AFM
    // file might list.
    bool kerned;
};

// Helvetica-Oblique is compared with the upright AFM on purpose: the two share widths and kerning.
// The Courier row covers a font without kerning.
const AfmCase afmCases[] = {
    {"Helvetica", u"Helvetica", "NimbusSans-Regular", true},
    {"HelveticaBold", u"Helvetica-Bold", "NimbusSans-Bold", true},
    {"HelveticaObliqueSharesUpright", u"Helvetica-Oblique", "NimbusSans-Regular", true},
    {"TimesRoman", u"Times-Roman", "NimbusRoman-Regular", true},
    {"TimesItalic", u"Times-Italic", "NimbusRoman-Italic", true},
    {"TimesBoldItalic", u"Times-BoldItalic", "NimbusRoman-BoldItalic", true},
    {"CourierBold", u"Courier-Bold", "NimbusMonoPS-Bold", false},
};

class Base14Afm : public Base14, public ::testing::WithParamInterface<AfmCase> {};

// Compares the advance of each sample character, then the kerning of each ordered pair of them, 86
// times 86 or 7396 pairs. Pairs absent from the AFM must give 0, so kerning that lands on the
// wrong pair is caught as well as kerning that is lost.
TEST_P(Base14Afm, WidthsAndKerningEqualTheAfm)
{
    const AfmCase& c = GetParam();
    configureGood();
    Afm afm = readAfm(c.afm);
    // Guards against an AFM file that was not found, which would otherwise show up later as a row
    // of misleading per-glyph failures.
    ASSERT_GT(afm.widths.size(), 100u) << c.afm;
    Font* f = synthesise(c.standard);
    ASSERT_NE(f, nullptr);
    auto names = sampleNames();
    for (const auto& [name, code] : names) {
        // Has to come before the lookup by operator[], which would insert a missing name with
        // width 0 and compare against that.
        ASSERT_TRUE(afm.widths.count(name)) << name;
        EXPECT_EQ(advanceOf(f, code), units(afm.widths[name])) << name;
    }
    int kernedPairs = 0;
    for (const auto& [first, a] : names) {
        for (const auto& [second, b] : names) {
            auto it = afm.kerning.find({first, second});
            int expected = c.kerned && it != afm.kerning.end() ? units(it->second) : 0;
            // Counts the pairs that really carry kerning. Without the lower bound checked after
            // the loops, a sample that happened to contain no kerned pair would pass by comparing
            // zeros.
            kernedPairs += expected != 0;
            ASSERT_EQ(kerningOf(f, a, b), expected) << first << " " << second;
        }
    }
    if (c.kerned) {
        EXPECT_GT(kernedPairs, 200);
    }
}

template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& param)
{
    // The parameter type is a template argument, so the same function names the cases of both
    // tables; it needs just a member called id.
    return param.param.id;
}

INSTANTIATE_TEST_SUITE_P(Fonts, Base14Afm, ::testing::ValuesIn(afmCases), caseName<AfmCase>);

TEST_F(Base14, SymbolAndDingbatsWidths)
{
    configureGood();
    Font* symbol = synthesise(u"Symbol");
    ASSERT_NE(symbol, nullptr);
    Afm symbolAfm = readAfm("StandardSymbolsPS");
    // Symbol is addressed by Unicode values, here U+03B1 for alpha, while its AFM file is searched
    // by glyph name.
    EXPECT_EQ(advanceOf(symbol, 0x03B1), units(symbolAfm.widths["alpha"]));
    EXPECT_EQ(advanceOf(symbol, 0x2211), units(symbolAfm.widths["summation"]));
    EXPECT_EQ(advanceOf(symbol, 0x0020), units(symbolAfm.widths["space"]));
    EXPECT_EQ(kerningOf(symbol, 0x03B1, 0x03B2), 0);

    // ZapfDingbats measures font codes; Unicode dingbats are mapped to them.
    Font* dingbats = synthesise(u"ZapfDingbats");
    ASSERT_NE(dingbats, nullptr);
    Afm dingbatAfm = readAfm("D050000L");
    // The circled numbers run in parallel with the font codes: U+2460 is 0xAC and U+2469, nine
    // further, is 0xB5. Testing both ends catches a wrong start as well as a range cut short.
    EXPECT_EQ(advanceOf(dingbats, 0x2460), units(dingbatAfm.widthsByCode[0xAC]));
    EXPECT_EQ(advanceOf(dingbats, 0x2469), units(dingbatAfm.widthsByCode[0xAC + 9]));
    EXPECT_EQ(advanceOf(dingbats, 0x2701), units(dingbatAfm.widthsByCode[0x21]));
    // 0x41 is already a font code and must be measured unchanged, while 0xF8E4 below has to be
    // mapped, to 0x8D.
    EXPECT_EQ(advanceOf(dingbats, 0x0041), units(dingbatAfm.widthsByCode[0x41]));
    EXPECT_EQ(advanceOf(dingbats, 0xF8E4), units(dingbatAfm.widthsByCode[0x80 + 13]));
}

// A code without a width of its own gets the fixed advance, not an error or 0. The cases are
// control characters, a code in no range, a code between two ranges, and the highest 16-bit value.
TEST_F(Base14, ControlCharactersAndUnknownCodesAre600)
{
    configureGood();
    Font* f = synthesise(u"Times-Roman");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(advanceOf(f, 0x09), StandardFont_fixedAdvance);
    EXPECT_EQ(advanceOf(f, 0x1F), StandardFont_fixedAdvance);
    EXPECT_EQ(advanceOf(f, 0x4E2D), StandardFont_fixedAdvance);  // outside every range
    EXPECT_EQ(advanceOf(f, 0x7F), StandardFont_fixedAdvance);    // in a gap between ranges
    EXPECT_EQ(advanceOf(f, 0xFFFF), StandardFont_fixedAdvance);
}

TEST_F(Base14, SynthesisedFontTakesGlyphsFromTheFace)
{
    configureGood();
    Font* f = synthesise(u"Helvetica");
    ASSERT_NE(f, nullptr);
    Font* face = faces_[0];
    EXPECT_EQ(f->kind, FontKind_synthesised);
    EXPECT_EQ(f->base, face);
    EXPECT_EQ(f->cmapChoice, CmapChoice_unicode);
    EXPECT_EQ(std::u16string(Font_names(f)), u"SynthesisMetrics:Helvetica");
    // The vertical metrics belong to the standard font and not to the face. They follow the same
    // truncating conversion as units(): 718 thousandths give 11763, -207 give -3391, -100 give
    // -1638 and 50 give 819.
    EXPECT_EQ(f->ascent, 11763);
    EXPECT_EQ(f->descent, -3391);
    EXPECT_EQ(f->underlinePosition, -1638);
    EXPECT_EQ(f->lineThickness, 819);
    EXPECT_EQ(f->bbox[0], -2719);
    EXPECT_EQ(f->bbox[3], 15253);

    // Mapping: what the face maps gets the code as its glyph id; earlier
    // fonts' glyphs and unmapped characters stay.
    const char16_t text[] = u"Ab\uE000z";
    // The font maps as number 1 in a set, so it may touch the three entries marked 1. The last
    // entry belongs to font 0 and must keep its glyph 77 although the face could map "z". The face
    // maps "A" and "b" but not U+E000, so the remaining count falls from 3 to 1.
    std::uint16_t glyphs[4] = {0, 0, 0, 77};
    std::uint8_t index[4] = {1, 1, 1, 0};
    std::uint32_t remaining = 3;
    ASSERT_EQ(f->map(f, text, 4, 1, glyphs, index, &remaining), 0u);
    EXPECT_EQ(glyphs[0], u'A');
    EXPECT_EQ(glyphs[1], u'b');
    EXPECT_EQ(glyphs[2], 0);
    EXPECT_EQ(glyphs[3], 77);
    EXPECT_EQ(remaining, 1u);

    // The outline of a code is the face's outline of its glyph.
    std::uint16_t faceGlyph = 0;
    ASSERT_EQ(fonttest::mapOne(face, u'A', &faceGlyph), 0u);
    ASSERT_NE(faceGlyph, 0);
    GlyphOutline* expected = nullptr;
    GlyphOutline* got = nullptr;
    // Both outlines belong to the test and are freed below. They are compared by decoded points,
    // since they are separate objects.
    ASSERT_EQ(face->outline(face, faceGlyph, &expected), 0u);
    ASSERT_EQ(f->outline(f, u'A', &got), 0u);
    ASSERT_NE(expected, nullptr);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(fonttest::decodePoints(got), fonttest::decodePoints(expected));
    GlyphOutline_free(expected);
    GlyphOutline_free(got);
    // A non-null start value shows that the call itself stores null: a character the face lacks
    // has no outline, yet the request succeeds.
    GlyphOutline* none = reinterpret_cast<GlyphOutline*>(1);
    EXPECT_EQ(f->outline(f, 0xE000, &none), 0u);
    EXPECT_EQ(none, nullptr);
}

TEST_F(Base14, MeasuredRunUsesStandardWidthsAndKerning)
{
    configureGood();
    Font* f = synthesise(u"Times-Roman");
    ASSERT_NE(f, nullptr);
    Afm afm = readAfm("NimbusRoman-Regular");
    const char16_t text[] = u"AVATAR To";
    const char* glyphNames[] = {"A", "V", "A", "T", "A", "R", "space", "T", "o"};
    // Builds the expected width from the AFM: nine advances plus the kerning of the eight
    // neighbouring pairs, each converted on its own as the font does it. The sum is scaled once,
    // at the end.
    std::int64_t sum = 0;
    for (int i = 0; i < 9; ++i) {
        sum += units(afm.widths[glyphNames[i]]);
        if (i + 1 < 9) {
            auto it = afm.kerning.find({glyphNames[i], glyphNames[i + 1]});
            if (it != afm.kerning.end())
                sum += units(it->second);
        }
    }
    FontInstance* instance = nullptr;
    ASSERT_EQ(FontEngine_openFontSet(&ctx_, &f, 1, nullptr, &instance), 0u);
    std::int32_t size = 12 << 16;
    // Turns the 16.16 point size into a factor for 16384-unit widths; adding 9, half of 18, rounds
    // the division to nearest. For 12 points the size is 786432 and the scale 43691, about two
    // thirds in 16.16, so one em measures about 10923, which is 12/72 in 16.16.
    std::int32_t scale = (size + 9) / 18;
    std::uint32_t fit = 0;
    std::int32_t box[4];
    // The width limit is the largest 32-bit value, so nothing is cut off and all nine characters
    // must fit.
    ASSERT_EQ(FontEngine_measureText(instance, size, RunFlag_kerning, nullptr, 0x7FFFFFFF, text, 9, 0, 0, &fit, box),
              0u);
    EXPECT_EQ(fit, 9u);
    EXPECT_EQ(box[2], MathUtil_mulFixed(static_cast<std::int32_t>(sum), scale));
    // 0x120000 is 18 in 16.16, so at 12 points the ascent of 11190 becomes 7460 and the descent of
    // -3555 becomes -2370. The product needs 64 bits: 11190 times 786432 is about 8.8 billion.
    EXPECT_EQ(box[3], static_cast<std::int32_t>(static_cast<std::int64_t>(11190) * size / 0x120000));
    EXPECT_EQ(box[1], static_cast<std::int32_t>(static_cast<std::int64_t>(-3555) * size / 0x120000));
    // Closed inside the test because the instance uses f, which TearDown destroys.
    FontEngine_closeFont(instance);
}

// ---------------------------------------------------------------------------
// Names, the missing file and the use count

TEST_F(Base14, OnlyExactStandardNamesSynthesise)
{
    configureGood();
    // The lookup is exact: another case, a trailing space, a bare family name and null give -1.
    // The positions matter elsewhere, because the memory failure test reaches into the font table
    // by number.
    EXPECT_EQ(StandardMetrics_indexOf(u"Courier"), 0);
    EXPECT_EQ(StandardMetrics_indexOf(u"Times-Roman"), 9);
    EXPECT_EQ(StandardMetrics_indexOf(u"ZapfDingbats"), 13);
    EXPECT_EQ(StandardMetrics_indexOf(u"helvetica"), -1);
    EXPECT_EQ(StandardMetrics_indexOf(u"Helvetica "), -1);
    EXPECT_EQ(StandardMetrics_indexOf(u"Times"), -1);
    EXPECT_EQ(StandardMetrics_indexOf(nullptr), -1);
    EXPECT_EQ(synthesise(u"helvetica"), nullptr);
    EXPECT_EQ(synthesise(u"Arial"), nullptr);
    // Takes each name from the table itself, so a standard font whose data cannot be loaded from
    // the good file is found here even if no other test asks for it.
    for (std::int32_t i = 0; i < StandardFont_count; ++i) {
        Font* f = synthesise(StandardMetrics_name(i));
        ASSERT_NE(f, nullptr) << i;
        EXPECT_GT(advanceOf(f, u'a'), 0);
    }
}

// Courier needs no file because its characters share one advance: 600 thousandths, or 9830 units,
// for "i", "W" and a character outside the font alike. For other standard names a missing file
// means no font, not an error.
TEST_F(Base14, WithoutTheFileOnlyCourierIsSynthesised)
{
    ASSERT_EQ(configure(nullptr), 0u);
    EXPECT_FALSE(StandardMetrics_filePresent(metrics()));
    EXPECT_EQ(synthesise(u"Helvetica"), nullptr);
    EXPECT_EQ(synthesise(u"Symbol"), nullptr);
    Font* courier = synthesise(u"Courier");
    ASSERT_NE(courier, nullptr);
    EXPECT_EQ(advanceOf(courier, u'i'), 9830);
    EXPECT_EQ(advanceOf(courier, u'W'), 9830);
    EXPECT_EQ(advanceOf(courier, 0x4E2D), 9830);
    EXPECT_EQ(kerningOf(courier, u'A', u'V'), 0);
    EXPECT_EQ(courier->ascent, 10305);
}

TEST_F(Base14, WithoutADirectoryOnlyCourierIsSynthesised)
{
    // A null URL is accepted and means there is no directory to look in.
    ASSERT_EQ(FontEngine_configure(&ctx_, nullptr), 0u);
    EXPECT_EQ(synthesise(u"Times-Bold"), nullptr);
    EXPECT_NE(synthesise(u"Courier-Oblique"), nullptr);
}

TEST_F(Base14, TablesAreFreedWithTheLastFontAndLoadedAgain)
{
    configureGood();
    Font* a = synthesise(u"Helvetica");
    Font* b = synthesise(u"Helvetica");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Both fonts share one record, which outlives them: destroying the last one frees its tables
    // but not the record, so sf can still be read afterwards.
    StandardFont* sf = StandardMetrics_fontOf(a);
    ASSERT_EQ(sf, StandardMetrics_fontOf(b));
    EXPECT_EQ(StandardFont_useCount(sf), 2);
    std::uint16_t width = advanceOf(a, u'W');
    destroy(a);
    EXPECT_EQ(StandardFont_useCount(sf), 1);
    // With one user left the tables must survive; freeing them at the first destroy would leave b
    // with dangling data.
    EXPECT_NE(sf->widthIndices, nullptr);
    destroy(b);
    EXPECT_EQ(StandardFont_useCount(sf), 0);
    EXPECT_EQ(sf->widthIndices, nullptr);
    EXPECT_EQ(sf->kernIndices, nullptr);
    EXPECT_EQ(sf->loaded, 0);
    // Checks that the cleared record can be filled again and gives the same width as before, with
    // a count that restarts at 1.
    Font* c = synthesise(u"Helvetica");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(advanceOf(c, u'W'), width);
    EXPECT_EQ(StandardFont_useCount(sf), 1);
}

TEST_F(Base14, FaceStaysOpenWhileASynthesisedFontHoldsIt)
{
    configureGood();
    Font* face = faces_[0];
    // Compared with the count beforehand and not with a fixed number, since opening the face in
    // SetUp has already set it.
    std::int32_t before = face->openCount;
    Font* f = synthesise(u"Times-Italic");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(face->openCount, before + 1);
    destroy(f);
    EXPECT_EQ(face->openCount, before);
}

// ---------------------------------------------------------------------------
// Decoders

TEST(Base14Decode, PairCodedLists)
{
    std::uint16_t v[8];
    // Values are stored as differences, two per pair and low nibble first, and added up. 0x21
    // gives 1 and 3. 0x3F escapes the low value: with 0x52 it becomes 0x32 or 50, giving 53, and
    // the 5 gives 58. In 0xF1 the low 1 gives 59 and the high F takes 200 from the next byte,
    // giving 259.
    const std::uint8_t plain[] = {0x21, 0x3F, 0x52, 0xF1, 200};
    ASSERT_EQ(Base14_decodePairList(plain, sizeof plain, 6, 0, v), 0u);
    // low 1, high 2; low 0x32 (escaped), high 5; low 1, high 200 (escaped)
    const std::uint16_t plainExpected[] = {1, 3, 53, 58, 59, 259};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(v[i], plainExpected[i]) << i;
    // The fourth argument is added to each difference: 0 + 1 + 1 is 2, then 2 + 2 + 1 is 5, then 5
    // + 50 + 1 is 56.
    ASSERT_EQ(Base14_decodePairList(plain, sizeof plain, 6, 1, v), 0u);
    const std::uint16_t plusOneExpected[] = {2, 5, 56, 62, 64, 265};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(v[i], plusOneExpected[i]) << i;
    // An odd count reads a whole pair.
    ASSERT_EQ(Base14_decodePairList(plain, 1, 1, 0, v), 0u);
    EXPECT_EQ(v[1], 3);
    // Bytes that run out: an escape without its second byte, a wide high
    // value without its byte, a count beyond the data.
    EXPECT_EQ(Base14_decodePairList(plain, 2, 4, 0, v), Err_fontUnsupported);
    EXPECT_EQ(Base14_decodePairList(plain, 4, 6, 0, v), Err_fontUnsupported);
    EXPECT_EQ(Base14_decodePairList(plain, 5, 8, 0, v), Err_fontUnsupported);
}

TEST(Base14Decode, NibbleDeltaKerningValues)
{
    std::int16_t v[6];
    // Each byte yields two values, so three bytes give six rising values, and the same request on
    // two bytes further down has to fail for lack of data.
    const std::uint8_t bytes[] = {0x10, 0x75, 0x00};
    ASSERT_EQ(Base14_decodeKernValues(bytes, sizeof bytes, 6, v), 0u);
    const std::int16_t expected[] = {-180, -179, -178, -168, -146, -145};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(v[i], expected[i]) << i;
    // An undefined nibble is refused in either half of the byte: here the low half is 8, in the
    // next case the high half is 9.
    const std::uint8_t undefined[] = {0x08};
    EXPECT_EQ(Base14_decodeKernValues(undefined, 1, 2, v), Err_fontUnsupported);
    const std::uint8_t undefinedHigh[] = {0x90};
    EXPECT_EQ(Base14_decodeKernValues(undefinedHigh, 1, 2, v), Err_fontUnsupported);
    EXPECT_EQ(Base14_decodeKernValues(bytes, 2, 6, v), Err_fontUnsupported);
}

TEST(Base14Decode, RangePositions)
{
    // Codes 0x41..0x43 at 0, 0x61..0x62 at 3; closed at 0x63.
    std::uint16_t pairs[] = {0x21, 0, 0x41, 3, 0x43, 5};
    // Each pair holds a start code less 0x20 and the position of that code; the last pair just
    // closes the table. The gap shows through the positions: 0x43 is 2 past 0x41, below the next
    // position 3, so it is inside, but 0x44 would be 3 and belongs to the next range. 0x1F lies
    // below the 0x20 offset and must not wrap.
    Base14Ranges ranges = {pairs, 3};
    EXPECT_EQ(Base14_rangePosition(&ranges, 0x41), 0);
    EXPECT_EQ(Base14_rangePosition(&ranges, 0x43), 2);
    EXPECT_EQ(Base14_rangePosition(&ranges, 0x44), -1);  // in the gap
    EXPECT_EQ(Base14_rangePosition(&ranges, 0x40), -1);  // below the first start
    EXPECT_EQ(Base14_rangePosition(&ranges, 0x61), 3);
    EXPECT_EQ(Base14_rangePosition(&ranges, 0x62), 4);
    EXPECT_EQ(Base14_rangePosition(&ranges, 0x63), -1);  // the closing pair
    EXPECT_EQ(Base14_rangePosition(&ranges, 0x1F), -1);
}

// ---------------------------------------------------------------------------
// Damaged files fail the request cleanly

struct DamageCase {
    const char* id;
    // Changes the good file in place. The table's lambdas capture nothing, which is what lets them
    // convert to this plain function pointer.
    void (*damage)(std::vector<std::uint8_t>& file);
    ErrorNumber error;
};

// Writes the low 16 bits, low byte first, as the file stores its numbers. Both bytes must lie
// inside the file, so cases that shorten it have to keep the fields they patch.
void put16(std::vector<std::uint8_t>& file, std::size_t at, std::uint32_t value)
{
    file[at] = static_cast<std::uint8_t>(value);
    file[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint32_t get16(const std::vector<std::uint8_t>& file, std::size_t at)
{
    return file[at] | file[at + 1] << 8;
}

// Directory fields of entry: 0 size, 1 packed size, 2 offset.
std::size_t field(std::uint32_t entry, std::uint32_t which)
{
    // The directory follows a 4-byte header and has 6 bytes per entry, so the offset of entry 15
    // is at 4 + 90 + 4 = 98.
    return 4 + 6 * entry + 2 * which;
}

// Leaves the length recorded in the first two bytes as it was, so the file no longer agrees with
// its own header.
void truncateKeepingSize(std::vector<std::uint8_t>& f, std::size_t n)
{
    f.resize(n);
}

// Structural damage has to give Err_fontUnsupported. Err_inflateData is expected in the two cases
// where the directory still looks plausible and the fault shows while unpacking a stream. The last
// case uses 70000 bytes because a 16-bit length field cannot describe more than 65535.
const DamageCase damageCases[] = {
    {"empty", [](std::vector<std::uint8_t>& f) { f.clear(); }, Err_fontUnsupported},
    {"truncatedHeader", [](std::vector<std::uint8_t>& f) { truncateKeepingSize(f, 3); }, Err_fontUnsupported},
    {"truncatedDirectory", [](std::vector<std::uint8_t>& f) { truncateKeepingSize(f, 129); }, Err_fontUnsupported},
    {"truncatedHalf", [](std::vector<std::uint8_t>& f) { truncateKeepingSize(f, f.size() / 2); },
     Err_fontUnsupported},
    {"lastByteMissing", [](std::vector<std::uint8_t>& f) { truncateKeepingSize(f, f.size() - 1); },
     Err_fontUnsupported},
    {"truncatedWithSizeFieldMended",
     [](std::vector<std::uint8_t>& f) {
         f.resize(f.size() / 2);
         // Storing the new length gets the file past the comparison with its header, so the
         // missing half has to be noticed through the directory or the data.
         put16(f, 0, static_cast<std::uint32_t>(f.size()));
     },
     Err_fontUnsupported},
    {"directoryEndTooSmall", [](std::vector<std::uint8_t>& f) { put16(f, 2, 4); }, Err_fontUnsupported},
    {"entryBeyondTheFile", [](std::vector<std::uint8_t>& f) { put16(f, field(15, 2), f.size() - 10); },
     Err_fontUnsupported},
    {"bitmapStreamDamaged",
     [](std::vector<std::uint8_t>& f) {
         // Aims at the middle of the packed data of entry 2, leaving the directory intact. XOR
         // with a non-zero value is certain to change each of the eight bytes.
         std::size_t at = get16(f, field(2, 2)) + get16(f, field(2, 1)) / 2;
         for (int k = 0; k < 8; ++k)
             f[at + k] ^= 0x5A;
     },
     Err_inflateData},
    {"widthStreamShorterThanSaid",
     [](std::vector<std::uint8_t>& f) { put16(f, field(15, 0), get16(f, field(15, 0)) + 10); }, Err_inflateData},
    {"tooManyKernedCodes", [](std::vector<std::uint8_t>& f) { put16(f, field(3, 0), 300); }, Err_fontUnsupported},
    {"kernedCodesRunOffTheEnd",
     [](std::vector<std::uint8_t>& f) {
         // The list starts two bytes before the end and claims 200 codes. That is below the 300
         // refused in the case above, so this one tests the data running out and not the limit on
         // the count.
         put16(f, field(3, 2), f.size() - 2);
         put16(f, field(3, 0), 200);
     },
     Err_fontUnsupported},
    {"widthIndexBeyondTheValues", [](std::vector<std::uint8_t>& f) { put16(f, field(0, 0), 2); },
     Err_fontUnsupported},
    {"kernIndexBeyondTheValues", [](std::vector<std::uint8_t>& f) { put16(f, field(1, 0), 2); },
     Err_fontUnsupported},
    {"undefinedKernNibble", [](std::vector<std::uint8_t>& f) { f[get16(f, field(1, 2))] = 0x88; },
     Err_fontUnsupported},
    {"rangeTableOddSize", [](std::vector<std::uint8_t>& f) { put16(f, field(4, 0), 6); }, Err_fontUnsupported},
    {"longerThanAnyMetricsFile", [](std::vector<std::uint8_t>& f) { f.resize(70000, 0); }, Err_fontUnsupported},
};

class Base14Damaged : public Base14, public ::testing::WithParamInterface<DamageCase> {};

// A damaged file is accepted by configuration and fails when a font is requested. The same error
// must come from both entry points, so a first failed load may not be mistaken for a loaded font
// on the second request. Courier must keep working because it does not use the file.
TEST_P(Base14Damaged, RequestFailsAndCourierStillWorks)
{
    std::vector<std::uint8_t> bytes = readFile(BASE14_FILE);
    ASSERT_GT(bytes.size(), 1000u);
    GetParam().damage(bytes);
    ASSERT_EQ(configure(&bytes), 0u);  // only opened at configuration
    // Starts as a non-null dummy so that the check below proves the failing call cleared the
    // result; f is treated the same way.
    StandardFont* sf = reinterpret_cast<StandardFont*>(1);
    EXPECT_EQ(StandardMetrics_getFont(metrics(), 4, &sf), GetParam().error);
    EXPECT_EQ(sf, nullptr);
    Font* f = reinterpret_cast<Font*>(1);
    EXPECT_EQ(StandardMetrics_synthesise(&ctx_, u"Helvetica", faces_[0], &f), GetParam().error);
    EXPECT_EQ(f, nullptr);
    EXPECT_NE(synthesise(u"Courier-Bold"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Files, Base14Damaged, ::testing::ValuesIn(damageCases), caseName<DamageCase>);

// ---------------------------------------------------------------------------
// Memory failures while loading

TEST_F(Base14, MemoryFailureWhileLoadingLeavesNothingHalfLoaded)
{
    configureGood();
    Font* f = nullptr;
    const long failing = AllocFailure_loop(
        [&] {
            // Reset for each round, so that a font left from an earlier round cannot hide a
            // failing call that does not store null.
            f = nullptr;
            return StandardMetrics_synthesise(&ctx_, u"Times-Bold", faces_[0], &f);
        },
        [&](const AllocFailureStep& step) {
            if (step.error == 0) {
                ASSERT_NE(f, nullptr);
                EXPECT_EQ(advanceOf(f, u'W'), units(readAfm("NimbusRoman-Bold").widths["W"]));
                // This font is not in made_, so it is destroyed here, which also unloads the
                // tables it was the last to use.
                Font_destroy(f);
                return;
            }
            ASSERT_EQ(step.error, Err_outOfMemory) << "allocation " << step.n;
            ASSERT_EQ(f, nullptr);
            // Entry 10 is Times-Bold, one after Times-Roman at 9. After a failed round it must not
            // count as loaded, or the next request would use incomplete tables.
            ASSERT_FALSE(metrics()->fonts[10].loaded);
        },
        {200, false, true});
    // The lower bound shows that failures really reached the loading steps; a font already loaded
    // would need fewer allocations and test less.
    EXPECT_GE(failing, 5);  // the file, its decoded lists and the font's tables
}

}  // namespace
