// Embedded font programs: glyph names to keys, Type 1 charstrings and
// programs (.t1, PFB, PFA), CFF programs and Type 2 charstrings. The Type 1
// programs and the CFF tables of Debian's fonts-urw-base35 are loaded and
// their outlines compared point for point with what fontTools draws for the
// same glyphs (testdata/pdf/fonts, made by make_font_outlines.py).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fonts/font.h"
#include "fonts/font_engine.h"
#include "fonts/glyph_outline.h"
#include "net/url.h"
#include "pdf/pdf_cff.h"
#include "pdf/pdf_glyph_names.h"
#include "pdf/pdf_type1.h"
#include "platform/heap.h"
#include "runtime/stream.h"
#include "tests/pdf/pdf_layer.h"
#include "tests/support/alloc_failure.h"

namespace {

// The tests for the installed fonts look for NimbusSans-Regular in these folders and skip when it
// is missing, so a machine without the package still passes. Both paths end in a slash because
// file names are appended directly.
const std::string k_t1Dir = "/usr/share/fonts/type1/urw-base35/";
const std::string k_otfDir = "/usr/share/fonts/opentype/urw-base35/";

// Returns the raw bytes in a string, zero bytes included. A file that can't be opened gives an
// empty string and not an error, so callers that depend on the content check for emptiness or let
// the load fail.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path)
{
    std::ifstream in(path);
    return in.good();
}

// The outline as absolute M/L/C/Z text; every contour is closed (a Type 2
// outline has no close records, a Type 1 outline has them).
std::string outlineText(const GlyphOutline* o)
{
    // Outline records hold steps from the current point, so x and y carry the running position
    // from record to record. The text shows absolute positions, which makes a mismatch readable
    // and comparable with the expected files.
    std::string out;
    if (o == nullptr || o->data == nullptr)
        return out;
    std::int32_t x = 0, y = 0;
    bool open = false;
    const std::uint8_t* p = o->data;
    const std::uint8_t* end = o->data + GlyphOutline_length(o);
    // Operand i of a record: a long record holds 16-bit little-endian values, a short one signed
    // bytes. The casts restore the sign, so short byte 0xFF is -1 and long bytes 0x38 0xFF are
    // -200.
    auto value = [&](const std::uint8_t* r, int i) -> std::int32_t {
        return (r[0] & GlyphOp_long) ? static_cast<std::int16_t>(r[1 + 2 * i] | r[2 + 2 * i] << 8)
                                     : static_cast<std::int8_t>(r[1 + i]);
    };
    auto point = [&](std::int32_t px, std::int32_t py) { out += " " + std::to_string(px) + " " + std::to_string(py); };
    while (p < end) {
        int op = p[0] & 15;
        bool isLong = p[0] & GlyphOp_long;
        if (op == GlyphOp_move || op == GlyphOp_line) {
            x += value(p, 0);
            y += value(p, 1);
            // A move while a contour is still open ends that contour, which puts Type 2 outlines,
            // where nothing else closes them, on the same footing as Type 1 outlines. The first
            // move has no open contour and adds no Z.
            if (op == GlyphOp_move && open)
                out += " Z";
            out += op == GlyphOp_move ? " M" : " L";
            point(x, y);
            // A bare move already counts as an open contour, so an outline of a single move to 5,
            // 6 reads as "M 5 6 Z".
            open = true;
            // The step over the record is its operator byte plus two operands of one or two bytes
            // each: 3 or 5. A curve has six operands, which gives 7 or 13. A wrong step would read
            // operands as operators.
            p += isLong ? 5 : 3;
        } else if (op == GlyphOp_curve) {
            out += " C";
            // Each of the three points is relative to the one before it, not to the start of the
            // curve, so x and y move on after every pair.
            for (int i = 0; i < 3; ++i) {
                x += value(p, 2 * i);
                y += value(p, 2 * i + 1);
                point(x, y);
            }
            open = true;
            p += isLong ? 13 : 7;
        } else if (op == GlyphOp_close) {
            if (open)
                out += " Z";
            open = false;
            p += 1;
        } else if (op == GlyphOp_end) {
            break;
        } else {
            // An operator not handled above, such as the accented-glyph record, replaces the whole
            // text by this marker, so a comparison with a path or with the empty string fails
            // visibly.
            return "bad record";
        }
    }
    if (open)
        out += " Z";
    // Every piece was added with a leading space; the first one is cut off here. The empty text is
    // returned as it is, because substr(1) on an empty string throws.
    return out.empty() ? out : out.substr(1);
}

// What the tests compare for one glyph. An existing glyph with nothing to draw has found set and
// an empty path, as a failed outline call also has, so found alone says nothing about the drawing.
struct Glyph {
    bool found = false;
    std::int32_t advance = 0;  // font units
    std::string path;
};

// Takes one key through the font's own calls: key to glyph number, glyph number to advance, then
// the outline. Glyph 0 counts as not found, as does a map call that returns an error.
Glyph glyphOf(Font* font, std::uint16_t key)
{
    Glyph g;
    char16_t c = key;
    std::uint16_t glyph = 0;
    std::uint8_t index = 0;
    std::uint32_t remaining = 1;
    if (font->map(font, &c, 1, 0, &glyph, &index, &remaining) != 0 || glyph == 0)
        return g;
    g.found = true;
    std::int16_t sb = 0;
    std::uint16_t advance = 0;
    (void)font->advance(font, &glyph, 1, 0, &index, &sb, &advance);
    // The font reports the advance in 1/16384 of an em; this turns it back into font units,
    // rounding to nearest. With 1000 units per em, 9830 gives (9830000 + 8192) / 16384 = 600. The
    // product is formed in 64 bits because two large 16-bit factors don't fit a signed 32-bit
    // value.
    g.advance = static_cast<std::int32_t>((advance * std::int64_t{font->unitsPerEm} + 8192) / 16384);
    GlyphOutline* o = nullptr;
    if (font->outline(font, glyph, &o) == 0) {
        g.path = outlineText(o);
        // The outline belongs to the caller once the call has succeeded, so it is freed here after
        // its text has been taken.
        GlyphOutline_free(o);
    }
    return g;
}

// Expected glyphs: name -> (advance, path).
std::map<std::string, std::pair<int, std::string>> expectedOutlines(const std::string& file)
{
    std::map<std::string, std::pair<int, std::string>> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string name;
        int advance = 0;
        // A line holds the glyph name, the advance and then the path, which has spaces of its own
        // and is therefore taken as the rest of the line. A glyph without a contour has an empty
        // rest. If a name comes twice, the later line wins.
        s >> name >> advance;
        std::string rest;
        std::getline(s, rest);
        if (!rest.empty() && rest[0] == ' ')
            rest.erase(0, 1);
        out[name] = {advance, rest};
    }
    return out;
}

std::string testdata(const std::string& name)
{
    return "testdata/pdf/fonts/" + name;
}

// Loads font programs for a test and keeps each font that loaded until TearDown. The glyph name
// table is shared by all loads of one test, so private keys handed out for one font stay taken for
// the next.
class FontPrograms : public PdfFixture {
protected:
    void SetUp() override
    {
        PdfFixture::SetUp();
        Url* fonts = nullptr;
        ASSERT_EQ(Url_fromSystemPath(NIMBO_FONTS_DIR, &fonts), 0u);
        // The font engine is given its font folder before any program is loaded. The URL is
        // destroyed right after the call, so the fixture has nothing more to clean up for it.
        ASSERT_EQ(FontEngine_configure(ctx, fonts), 0u);
        Url_destroy(fonts);
        names = PdfGlyphNameTable_create();
        ASSERT_NE(names, nullptr);
    }
    void TearDown() override
    {
        // Fonts go back to the engine while the context still exists; the base class is torn down
        // last for that reason.
        for (Font* f : loaded)
            FontEngine_releaseFont(ctx, f);
        PdfGlyphNameTable_free(names);
        PdfFixture::TearDown();
    }
    // Loads through a memory stream that is closed whether or not the load worked. A font is
    // recorded only on success, so TearDown won't touch the pointer of a failed load. An encoding
    // map returned through map is the caller's to release with Heap_free.
    ErrorNumber loadType1(const std::string& bytes, Font** font, std::uint16_t** map = nullptr)
    {
        Stream* s = Stream_memory(bytes.data(), bytes.size());
        ErrorNumber e = PdfType1_load(s, ctx, names, font, map);
        Stream_close(s);
        if (e == 0)
            loaded.push_back(*font);
        return e;
    }
    // Opens the program, loads its first font and frees the program again before the caller draws
    // a glyph. The tests therefore also show that a loaded font works without the PdfCff object. A
    // failed open skips the load and its error is returned.
    ErrorNumber loadCff(const std::string& bytes, Font** font, std::uint16_t** map = nullptr,
                        std::int32_t keys = PdfCffKeys_byName)
    {
        PdfCff* cff = nullptr;
        ErrorNumber e = PdfCff_open(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &cff);
        if (e == 0)
            e = PdfCff_load(cff, 0, ctx, names, font, map, keys);
        PdfCff_free(cff);
        if (e == 0)
            loaded.push_back(*font);
        return e;
    }
    // Each glyph of the expected file, found by its name, drawn the same.
    void compare(Font* font, const std::string& expectedFile)
    {
        auto expected = expectedOutlines(expectedFile);
        // An expected file that is missing reads as an empty map, and the loop below would then
        // pass without comparing anything. Requiring a few entries turns that into a failure.
        ASSERT_GT(expected.size(), 5u) << expectedFile;
        for (const auto& [name, want] : expected) {
            std::uint16_t key = 0;
            // The 0 asks for a lookup without adding the name. Names outside the glyph list must
            // already have got their private key while the font was loaded; otherwise the key
            // comes back as 0 and the glyph isn't found.
            ASSERT_EQ(PdfGlyphName_lookup(names, name.c_str(), 0, &key), 0u);
            Glyph g = glyphOf(font, key);
            SCOPED_TRACE(name);
            ASSERT_TRUE(g.found);
            // One unit of tolerance covers the rounding of the advance to 1/16384 of an em and
            // back. The path has no tolerance: every coordinate must be equal.
            EXPECT_NEAR(g.advance, want.first, 1);
            EXPECT_EQ(g.path, want.second);
        }
    }

    PdfGlyphNameTable* names = nullptr;
    std::vector<Font*> loaded;
};

// Each name is used as a .t1 file, as an .otf file and as the start of two expected files,
// .t1.outlines and .cff.outlines. A name added here needs all four.
const char* const k_fonts[] = {"NimbusSans-Regular", "NimbusRoman-Italic", "C059-Bold", "URWGothic-Book",
                               "Z003-MediumItalic"};

// The CFF table of an OpenType file.
std::string cffTable(const std::string& otf)
{
    if (otf.size() < 12)
        return {};
    // Big-endian reads. Each char is made unsigned before it is shifted or combined, since a byte
    // above 0x7F could otherwise be sign-extended and spoil the upper bits.
    auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(otf[at]) << 8 | static_cast<std::uint8_t>(otf[at + 1])); };
    auto u32 = [&](std::size_t at) { return u16(at) << 16 | u16(at + 2); };
    std::uint32_t tables = u16(4);
    // The table directory starts after a 12-byte header and has 16 bytes per table: tag, checksum,
    // offset at 8 and length at 12. The fourth character of the tag is a space. A font without the
    // table gives an empty string.
    for (std::uint32_t i = 0; i < tables; ++i) {
        std::size_t r = 12 + 16 * i;
        if (otf.compare(r, 4, "CFF ") == 0)
            return otf.substr(u32(r + 8), u32(r + 12));
    }
    return {};
}

// ---------------------------------------------------------------------------
// Glyph names

TEST(PdfGlyphNames, ListedNamesAndPrivateKeys)
{
    struct Case {
        const char* name;
        std::uint16_t code;
    };
    // Listed names have fixed codes, even where the code lies in a private-use area, as with
    // zerooldstyle. Looking them up takes none of the keys from 0xFD00 on, so the first unlisted
    // name below still gets 0xFD00.
    const Case listed[] = {{"space", 0x20}, {"Delta", 0x2206}, {"Omega", 0x2126}, {"hyphen", 0x2D},
                           {"A", 0x41},     {"quoteright", 0x2019}, {"fi", 0xFB01}, {"Euro", 0x20AC},
                           {"dotlessi", 0x131}, {"afii10017", 0x410}, {"a1", 0x2701}, {"zerooldstyle", 0xF730},
                           {"mu", 0xB5}, {"periodcentered", 0xB7}};
    PdfGlyphNameTable* t = PdfGlyphNameTable_create();
    ASSERT_NE(t, nullptr);
    for (const Case& c : listed) {
        // Starting from 1 makes it visible that the lookup writes a result, including the 0 that
        // stands for no key.
        std::uint16_t code = 1;
        ASSERT_EQ(PdfGlyphName_lookup(t, c.name, 1, &code), 0u);
        EXPECT_EQ(code, c.code) << c.name;
    }
    std::uint16_t code = 1;
    // An unlisted name, no table and no name each give key 0 with success. None of these calls
    // uses up a private key, which the next result, 0xFD00, confirms.
    ASSERT_EQ(PdfGlyphName_lookup(t, "uni20AC", 0, &code), 0u);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(PdfGlyphName_lookup(nullptr, "uni20AC", 1, &code), 0u);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(PdfGlyphName_lookup(t, nullptr, 1, &code), 0u);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(PdfGlyphName_lookup(t, "uni20AC", 1, &code), 0u);
    EXPECT_EQ(code, 0xFD00);
    ASSERT_EQ(PdfGlyphName_lookup(t, "g123", 1, &code), 0u);
    EXPECT_EQ(code, 0xFD01);
    // Once a name has its key, a lookup that doesn't add finds the same key again.
    ASSERT_EQ(PdfGlyphName_lookup(t, "uni20AC", 0, &code), 0u);
    EXPECT_EQ(code, 0xFD00);
    // The private keys end at 0xFFFF: later names get none.
    for (int i = 2; i < 800; ++i) {
        std::string name = "x" + std::to_string(i);
        // Two keys are taken already, so name number i gets 0xFD00 + i. The last is i = 767 with
        // 0xFFFF; from 768 on the call still succeeds but gives 0, and does not wrap round to keys
        // in use.
        ASSERT_EQ(PdfGlyphName_lookup(t, name.c_str(), 1, &code), 0u);
        EXPECT_EQ(code, i < 768 ? 0xFD00 + i : 0) << name;
    }
    PdfGlyphNameTable_free(t);
    EXPECT_GT(PdfGlyphName_listSize(), 1252u);
}

// ---------------------------------------------------------------------------
// Type 1 charstrings

// Charstring bytes: numbers (as the 5-byte form when large), operators as
// negative values (-(op) or -(1200 + escape)).
std::vector<std::uint8_t> t1(std::initializer_list<int> items)
{
    std::vector<std::uint8_t> out;
    for (int v : items) {
        // The order of these tests decides how a value is read. DIV, -1212, becomes bytes 12 12;
        // RLINETO, -5, becomes byte 5. Operands from -31 to -1 and from -1200 down can't be
        // written with this helper, because they are taken as operators.
        if (v <= -1200) {
            out.push_back(12);
            out.push_back(static_cast<std::uint8_t>(-v - 1200));
        } else if (v < 0 && v > -32) {
            out.push_back(static_cast<std::uint8_t>(-v));
        } else if (v >= 0 && v <= 107) {
            // Small numbers take one byte, so 100 becomes 239. Others use byte 255 and four bytes,
            // highest first: 500 becomes 255 0 0 1 244.
            out.push_back(static_cast<std::uint8_t>(v + 139));
        } else {
            out.push_back(255);
            for (int i = 3; i >= 0; --i)
                out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
        }
    }
    return out;
}

// Type 1 charstring encryption with lenIV leading bytes.
std::vector<std::uint8_t> encrypt(const std::vector<std::uint8_t>& plain, int lenIV = 4)
{
    std::vector<std::uint8_t> out;
    std::uint16_t r = 4330;
    // The leading bytes are encrypted together with the text, because each cipher byte changes the
    // key for the next. The reader must therefore decrypt them before dropping them, and not
    // simply start further on.
    std::vector<std::uint8_t> in(static_cast<std::size_t>(lenIV), 0);
    in.insert(in.end(), plain.begin(), plain.end());
    for (std::uint8_t p : in) {
        std::uint8_t c = static_cast<std::uint8_t>(p ^ (r >> 8));
        r = static_cast<std::uint16_t>((c + r) * 52845 + 22719);
        out.push_back(c);
    }
    return out;
}

// Operator codes in the form t1 expects: negated, with 1200 added to the second byte of a two-byte
// operator. CALLOTHERSUBR is thus 12 16.
enum : int {
    HSBW = -13, RMOVETO = -21, HMOVETO = -22, VMOVETO = -4, RLINETO = -5, CLOSEPATH = -9, CALLSUBR = -10,
    RETURN = -11, ENDCHAR = -14, RRCURVETO = -8, DIV = -1212, CALLOTHERSUBR = -1216, POP = -1217, SEAC = -1206,
    SETCURRENTPOINT = -1233,
};

struct Type1Run {
    ErrorNumber error;
    std::string path;
    std::int32_t sb, width;
};

// Runs one charstring on a fresh outline. A lenIV of -1 means the bytes are not encrypted;
// otherwise the same setting has to match the one given to encrypt. The path is read after an
// error too, so it can hold what was drawn up to that point.
Type1Run runType1(const std::vector<std::uint8_t>& cs, std::vector<std::vector<std::uint8_t>> subrs = {},
                  int lenIV = -1)
{
    std::vector<PdfCharstring> items;
    // The items only point into subrs, which this function owns as a by-value parameter, so the
    // bytes stay in place until the run is over.
    for (auto& s : subrs)
        items.push_back(PdfCharstring{s.data(), static_cast<std::uint32_t>(s.size())});
    PdfType1Subrs list{items.data(), static_cast<std::uint32_t>(items.size())};
    GlyphOutline* o = nullptr;
    EXPECT_EQ(GlyphOutline_create(&o, GlyphOutline_bytes), 0u);
    Type1Run r{};
    r.error = PdfType1_runGlyph(o, subrs.empty() ? nullptr : &list, cs.data(), static_cast<std::uint32_t>(cs.size()),
                                &r.sb, &r.width, lenIV);
    (void)GlyphOutline_finish(o);
    r.path = outlineText(o);
    GlyphOutline_free(o);
    return r;
}

TEST(PdfType1Charstrings, OperatorsAndErrors)
{
    // A square, encrypted and plain.
    auto square = t1({10, 500, HSBW, 0, 0, RMOVETO, 100, 0, RLINETO, 0, 100, RLINETO, CLOSEPATH, ENDCHAR});
    Type1Run r = runType1(encrypt(square), {}, 4);
    EXPECT_EQ(r.error, 0u);
    // hsbw puts the starting point at the side bearing, x = 10. The move by 0, 0 stays there, and
    // the two lines lead to 110, 0 and 110, 100.
    EXPECT_EQ(r.path, "M 10 0 L 110 0 L 110 100 Z");
    EXPECT_EQ(r.sb, 10);
    EXPECT_EQ(r.width, 500);
    EXPECT_EQ(runType1(square).path, r.path);
    EXPECT_EQ(runType1(encrypt(square, 0), {}, 0).path, r.path);
    // Exactly lenIV bytes: nothing runs, no side bearing.
    EXPECT_EQ(runType1(encrypt({}, 4), {}, 4).error, ErrorNumber{Err_t1NoSideBearing});
    // Two bytes are fewer than the four to be dropped. That is a damaged charstring, while exactly
    // four bytes are an empty one with its own error.
    EXPECT_EQ(runType1(encrypt({}, 2), {}, 4).error, ErrorNumber{Err_t1BadCharstring});
    // seac draws nothing but keeps the width.
    r = runType1(t1({0, 600, HSBW, 0, 0, 0, 65, 194, SEAC, ENDCHAR}));
    EXPECT_EQ(r.error, 0u);
    // An accented-glyph record would show up as "bad record" here, so the empty path confirms that
    // no record was written for the base and accent codes 65 and 194.
    EXPECT_EQ(r.path, "");
    EXPECT_EQ(r.width, 600);
    // div, and div by zero.
    r = runType1(t1({0, 700, 2, DIV, HSBW, ENDCHAR}));
    EXPECT_EQ(r.width, 350);
    EXPECT_EQ(runType1(t1({0, 700, 0, DIV, HSBW, ENDCHAR})).error, ErrorNumber{Err_t1DivideByZero});
    // A subroutine calling itself stops at depth 20.
    EXPECT_EQ(runType1(t1({0, 500, HSBW, 0, CALLSUBR}), {t1({0, CALLSUBR})}).error, ErrorNumber{Err_t1SubrDepth});
    // Subroutine 1 of a list holding one is out of range, and the next line has no list at all;
    // both must give the same error.
    EXPECT_EQ(runType1(t1({0, 500, HSBW, 1, CALLSUBR}), {t1({RETURN})}).error, ErrorNumber{Err_t1Subr});
    EXPECT_EQ(runType1(t1({0, 500, HSBW, 0, CALLSUBR})).error, ErrorNumber{Err_t1Subr});
    EXPECT_EQ(runType1(t1({0, 500, HSBW, RETURN})).error, ErrorNumber{Err_t1Return});
    EXPECT_EQ(runType1(t1({0, RLINETO})).error, ErrorNumber{Err_t1FewArguments});
    // The top value is the number of the other subroutine and the one below it the argument count.
    // Number 0 with a count of 0 lacks the flex end's arguments, and number 9 claims five that
    // aren't there.
    EXPECT_EQ(runType1(t1({0, 500, HSBW, 0, 0, CALLOTHERSUBR})).error, ErrorNumber{Err_t1OtherSubr});
    EXPECT_EQ(runType1(t1({0, 500, HSBW, 5, 9, CALLOTHERSUBR})).error, ErrorNumber{Err_t1OtherSubr});
    // Three kinds of damaged bytes: a code that is no operator, an escape without its second byte,
    // and a five-byte number cut after two of its four value bytes.
    EXPECT_EQ(runType1({0}).error, ErrorNumber{Err_t1BadCharstring});
    EXPECT_EQ(runType1({12}).error, ErrorNumber{Err_t1BadCharstring});
    EXPECT_EQ(runType1({255, 0, 0}).error, ErrorNumber{Err_t1BadCharstring});
    // No operator takes these zeros away, so the operand stack overflows. The error has to come
    // from that and not from the missing hsbw, which has the different code tested next.
    EXPECT_EQ(runType1(t1({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})).error,
              ErrorNumber{Err_t1BadCharstring});
    EXPECT_EQ(runType1(t1({ENDCHAR})).error, ErrorNumber{Err_t1NoSideBearing});
    // Large numbers, and endchar does not stop the run.
    r = runType1(t1({0, 100000, HSBW, ENDCHAR, 5, 6, RMOVETO}));
    EXPECT_EQ(r.width, 100000);
    EXPECT_EQ(r.path, "M 5 6 Z");
}

TEST(PdfType1Charstrings, FlexAndHintReplacement)
{
    // Subroutine 1 starts the flex, 2 follows each point, 0 ends it; 3 is
    // the hint replacement.
    std::vector<std::vector<std::uint8_t>> subrs = {
        t1({3, 0, CALLOTHERSUBR, POP, POP, SETCURRENTPOINT, RETURN}), t1({0, 1, CALLOTHERSUBR, RETURN}),
        t1({0, 2, CALLOTHERSUBR, RETURN}), t1({100, 0, RLINETO, RETURN})};
    auto cs = t1({0, 500, HSBW, 10, 20, RMOVETO, 1, CALLSUBR,
                  5, 0, RMOVETO, 2, CALLSUBR,  // reference point offset
                  1, 2, RMOVETO, 2, CALLSUBR, 3, 4, RMOVETO, 2, CALLSUBR, 5, 6, RMOVETO, 2, CALLSUBR,
                  7, 8, RMOVETO, 2, CALLSUBR, 9, 10, RMOVETO, 2, CALLSUBR, 11, 12, RMOVETO, 2, CALLSUBR,
                  50, 46, 62, 0, CALLSUBR, 0, RLINETO, ENDCHAR});
    // The last rlineto finds one argument: 0 from the flex end's clear
    // stack, so push a second.
    cs = t1({0, 500, HSBW, 10, 20, RMOVETO, 1, CALLSUBR, 5, 0, RMOVETO, 2, CALLSUBR, 1, 2, RMOVETO, 2, CALLSUBR,
             3, 4, RMOVETO, 2, CALLSUBR, 5, 6, RMOVETO, 2, CALLSUBR, 7, 8, RMOVETO, 2, CALLSUBR, 9, 10, RMOVETO,
             2, CALLSUBR, 11, 12, RMOVETO, 2, CALLSUBR, 50, 46, 62, 0, CALLSUBR, CLOSEPATH, ENDCHAR});
    // The eight moves are first a real one to 10, 20, then the offset of the reference point, then
    // six curve points. Adding the steps gives the end 51, 62. The 46 pushed for subroutine 0
    // differs from that x on purpose of no drawing: the end comes from the moves.
    Type1Run r = runType1(cs, subrs);
    ASSERT_EQ(r.error, 0u);
    // First control point: (10, 20) + (5, 0) + (1, 2).
    EXPECT_EQ(r.path, "M 10 20 C 16 22 19 26 24 32 C 31 40 40 50 51 62 Z");
    // Whatever subroutine number is pushed, the replacement calls 3.
    r = runType1(t1({0, 500, HSBW, 0, 0, RMOVETO, 77, 1, 3, CALLOTHERSUBR, POP, CALLSUBR, ENDCHAR}), subrs);
    ASSERT_EQ(r.error, 0u);
    // The line by 100, 0 is drawn by subroutine 3. Had the pushed 77 been called, the run would
    // have failed, since there are just four subroutines.
    EXPECT_EQ(r.path, "M 0 0 L 100 0 Z");
    // Flex with too few values left.
    EXPECT_EQ(runType1(t1({0, 500, HSBW, 1, CALLSUBR, 1, 2, 0, CALLSUBR}), subrs).error,
              ErrorNumber{Err_t1FewArguments});
}

// ---------------------------------------------------------------------------
// Type 1 programs

TEST_F(FontPrograms, Type1OutlinesMatchFontTools)
{
    if (!exists(k_t1Dir + "NimbusSans-Regular.t1"))
        GTEST_SKIP() << "fonts-urw-base35 is not installed";
    for (const char* name : k_fonts) {
        SCOPED_TRACE(name);
        Font* font = nullptr;
        std::uint16_t* map = nullptr;
        ASSERT_EQ(loadType1(readFile(k_t1Dir + name + ".t1"), &font, &map), 0u);
        // A null map stands for the standard encoding; a map is returned for a program with an
        // encoding array of its own.
        EXPECT_EQ(map, nullptr);  // StandardEncoding
        EXPECT_EQ(font->unitsPerEm, 1000);
        compare(font, testdata(std::string(name) + ".t1.outlines"));
    }
}

// The same program as PFB (binary segments) and PFA (hexadecimal eexec
// part with line breaks) gives the same glyphs.
TEST_F(FontPrograms, PfbAndPfaLoadLikeTheirSource)
{
    const std::string source = k_t1Dir + "NimbusSans-Regular.t1";
    // The two converters are external programs, so the test is skipped unless both can be found on
    // the path.
    if (!exists(source) || std::system("command -v t1binary >/dev/null && command -v t1ascii >/dev/null") != 0)
        GTEST_SKIP() << "fonts-urw-base35 or t1utils is not installed";
    std::string dir = folders.root();
    std::string pfb = dir + "/f.pfb", pfa = dir + "/f.pfa";
    ASSERT_EQ(std::system(("t1binary " + source + " " + pfb + " && t1ascii " + source + " " + pfa).c_str()), 0);
    std::string pfbBytes = readFile(pfb), pfaBytes = readFile(pfa);
    // A PFB segment starts with byte 0x80. The check makes sure that the converter really wrote
    // the segmented form, so the loop doesn't test the plain form twice.
    ASSERT_EQ(static_cast<std::uint8_t>(pfbBytes[0]), 0x80);
    for (const std::string* bytes : {&pfbBytes, &pfaBytes}) {
        Font* font = nullptr;
        ASSERT_EQ(loadType1(*bytes, &font), 0u);
        compare(font, testdata("NimbusSans-Regular.t1.outlines"));
    }
}

// A small program in clear text, with charstrings that are not encrypted
// (lenIV -1), an Encoding array and Subrs.
std::string smallProgram(const std::string& lenIV, const std::string& matrix, const std::string& encoding,
                         const std::string& subrs, const std::string& extraGlyph = "")
{
    // The number before RD is the byte count of the data, and exactly one space separates RD from
    // it. The data may contain any byte, spaces and brackets included, so the reader has to go by
    // the count and not by delimiters.
    auto entry = [](const std::string& name, const std::vector<std::uint8_t>& cs) {
        return "/" + name + " " + std::to_string(cs.size()) + " RD " + std::string(cs.begin(), cs.end()) + " ND\n";
    };
    // Only the first matrix coefficient varies, and it decides the units per em: 0.0005 gives 2000
    // although the fourth stays 0.001. An empty encoding leaves the entry out altogether.
    std::string p = "%!PS-AdobeFont-1.0: Small\n/FontName /Small def\n/FontMatrix [" + matrix +
                    " 0 0 0.001 0 0] def\n" + (encoding.empty() ? "" : "/Encoding " + encoding) + "\n/Private 8 dict dup begin\n/lenIV " + lenIV +
                    " def\n" + subrs + "/CharStrings 3 dict dup begin\n";
    p += entry("A", t1({10, 600, HSBW, 0, 0, RMOVETO, 100, 0, RLINETO, 0, 100, RLINETO, CLOSEPATH, ENDCHAR}));
    p += entry("odd.name", t1({0, 300, HSBW, 0, 0, RMOVETO, 50, 50, RLINETO, CLOSEPATH, ENDCHAR}));
    p += entry("nowidth", t1({0, 0, RMOVETO, ENDCHAR}));
    p += extraGlyph;
    // The open bracket after closefile would be a syntax error if it were read, so every program
    // built here also checks that reading stops at closefile.
    p += "end\nend\nclosefile\ngarbage ( that is never read\n";
    return p;
}

TEST_F(FontPrograms, Type1ProgramsInClearText)
{
    // The array starts with .notdef everywhere and then names codes 65 and 66. Code 300 lies
    // outside the 256 entries and must not make the load fail.
    const std::string encoding = "256 array 0 1 255 {1 index exch /.notdef put} for\ndup 65 /A put\n"
                                 "dup 66 /odd.name put\ndup 300 /A put\nreadonly def";
    Font* font = nullptr;
    std::uint16_t* map = nullptr;
    ASSERT_EQ(loadType1(smallProgram("-1", "0.0005", encoding, ""), &font, &map), 0u);
    EXPECT_EQ(font->unitsPerEm, 2000);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map[65], 0x41);
    // Names outside the glyph list get keys in the order the glyphs are
    // walked, the last of the program first: nowidth, then odd.name.
    EXPECT_EQ(map[66], 0xFD01);
    // Code 67 kept .notdef from the loop, which gives key 0, no glyph.
    EXPECT_EQ(map[67], 0);
    Glyph a = glyphOf(font, 0x41);
    EXPECT_EQ(a.path, "M 10 0 L 110 0 L 110 100 Z");
    EXPECT_EQ(a.advance, 600);
    EXPECT_TRUE(glyphOf(font, 0xFD01).found);
    EXPECT_FALSE(glyphOf(font, 0xFD00).found);  // no hsbw: left out
    // The map belongs to the test, while the font is released in TearDown.
    Heap_free(map);

    struct Case {
        const char* id;
        std::string program;
        ErrorNumber error;
    };
    // Each subroutine is a single byte, 0x8b, which is the number 0. The two strings differ just
    // in order: 0 then 1 loads, 1 then 0 is refused.
    const std::string subrs01 = "/Subrs 2 array\ndup 0 1 RD \x8b NP\ndup 1 1 RD \x8b NP\n";
    const std::string subrs10 = "/Subrs 2 array\ndup 1 1 RD \x8b NP\ndup 0 1 RD \x8b NP\n";
    // Each program departs from a loadable one in one respect. A matrix coefficient of 2 would
    // mean less than one unit per em and fails, while 0 falls back to 1000. The lengths of
    // 4000000000 exceed a signed 32-bit value and must be compared with the bytes left without
    // wrapping round.
    const Case cases[] = {
        {"subrs-in-order", smallProgram("-1", "0.001", "StandardEncoding def", subrs01), 0},
        {"subrs-out-of-order", smallProgram("-1", "0.001", "StandardEncoding def", subrs10), Err_t1Subrs},
        {"no-encoding", smallProgram("-1", "0.001", "", ""), Err_t1NoEncoding},
        {"bad-encoding", smallProgram("-1", "0.001", "foo def", ""), Err_t1Encoding},
        {"matrix-above-one", smallProgram("-1", "2", "StandardEncoding def", ""), Err_t1UnitsPerEm},
        {"zero-matrix", smallProgram("-1", "0", "StandardEncoding def", ""), 0},
        {"second-charstrings",
         smallProgram("-1", "0.001", "StandardEncoding def", "", "end /CharStrings 1 dict dup begin\n"),
         Err_t1SecondCharStrings},
        {"cut-charstring", "/Encoding StandardEncoding def /CharStrings 1 dict dup begin /A 40 RD abc",
         Err_t1CharStrings},
        {"huge-length", "/Encoding StandardEncoding def /CharStrings 1 dict dup begin /A 4000000000 RD abc",
         Err_t1CharStrings},
        {"huge-subr", "/Subrs 1 array dup 0 4000000000 RD abc", Err_t1CharStrings},
        {"no-charstrings", "/Encoding StandardEncoding def", Err_t1NoCharStrings},
        {"font-name", "/FontName 3 def", Err_t1FontName},
        {"syntax", "/Encoding StandardEncoding def ( unbalanced", Err_psSyntax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Font* f = nullptr;
        std::uint16_t* m = nullptr;
        EXPECT_EQ(loadType1(c.program, &f, &m), c.error);
        // The programs that load use the standard encoding, so no map is returned and there is
        // nothing to free here.
        if (c.error == 0) {
            EXPECT_EQ(m, nullptr);
            EXPECT_EQ(f->unitsPerEm, 1000);
            EXPECT_TRUE(glyphOf(f, 0x41).found);
        }
    }
    // lenIV 4 with plain charstrings decrypts them into nothing useful: the
    // glyphs are left out, the font still loads.
    ASSERT_EQ(loadType1(smallProgram("4", "0.001", "StandardEncoding def", ""), &font), 0u);
    EXPECT_FALSE(glyphOf(font, 0x41).found);
}

// The eexec part in hexadecimal with line breaks, binary, and binary behind
// a segment header.
TEST_F(FontPrograms, EexecForms)
{
    std::string clear = "%!FontType1\n/FontName /E def /Encoding StandardEncoding def\ncurrentfile eexec\n";
    // The private part built below sets no lenIV, so the loader has to assume 4, which is also
    // what encrypt uses by default.
    auto cs = encrypt(t1({0, 400, HSBW, 0, 0, RMOVETO, 10, 10, RLINETO, CLOSEPATH, ENDCHAR}));
    std::string secret = "/Private 2 dict dup begin /CharStrings 1 dict dup begin\n/B " + std::to_string(cs.size()) +
                         " -| " + std::string(cs.begin(), cs.end()) + " |-\nend end\nmark currentfile closefile\n";
    // The eexec layer uses the same scheme as charstrings with another starting key. The four
    // bytes "abcd" in front are dropped by the reader. The first becomes 0x61 ^ 0xD9 = 0xB8, which
    // is no hexadecimal digit, so the raw form is recognised as binary.
    auto eexec = [](const std::string& plain) {
        std::string cipher;
        std::uint16_t r = 55665;
        for (char ch : "abcd" + plain) {
            std::uint8_t c = static_cast<std::uint8_t>(static_cast<std::uint8_t>(ch) ^ (r >> 8));
            r = static_cast<std::uint16_t>((c + r) * 52845 + 22719);
            cipher += static_cast<char>(c);
        }
        return cipher;
    };
    std::string cipher = eexec(secret);
    std::string hex;
    // Upper and lower case digits alternate by byte, and a line break follows every 32 bytes or 64
    // digits, so the reader has to accept both cases and skip the breaks.
    for (std::size_t i = 0; i < cipher.size(); ++i) {
        char buf[3];
        std::snprintf(buf, sizeof buf, i % 2 ? "%02x" : "%02X", static_cast<std::uint8_t>(cipher[i]));
        hex += buf;
        if (i % 32 == 31)
            hex += "\r\n";
    }
    // Binary data that starts with hexadecimal-looking bytes would be read as
    // hexadecimal: the test cipher starts otherwise.
    ASSERT_FALSE(std::isxdigit(static_cast<unsigned char>(cipher[0])) &&
                 std::isxdigit(static_cast<unsigned char>(cipher[1])) &&
                 std::isxdigit(static_cast<unsigned char>(cipher[2])) &&
                 std::isxdigit(static_cast<unsigned char>(cipher[3])));
    // A PFB segment header: 0x80, the type (1 for text, 2 for binary) and the size in four bytes,
    // lowest first. Text of 300 bytes thus starts 80 01 2C 01 00 00.
    auto segment = [](int type, std::size_t size) {
        std::string h = {static_cast<char>(0x80), static_cast<char>(type)};
        for (int i = 0; i < 4; ++i)
            h += static_cast<char>(size >> (8 * i));
        return h;
    };
    // One and the same font in three wrappings: hexadecimal with its trailer of zeros, raw binary
    // running to the end of the data, and PFB segments. The charstring inside stays encrypted in
    // all three, so both layers of decryption are needed each time.
    const std::string forms[] = {clear + hex + "\n" + std::string(64, '0') + "\ncleartomark\n", clear + cipher,
                                 segment(1, clear.size()) + clear + segment(2, cipher.size()) + cipher +
                                     segment(1, 14) + "\ncleartomark\n" + "\x80\x03"};
    for (const std::string& program : forms) {
        Font* font = nullptr;
        ASSERT_EQ(loadType1(program, &font), 0u);
        Glyph b = glyphOf(font, 'B');
        EXPECT_EQ(b.path, "M 0 0 L 10 10 Z");
        EXPECT_EQ(b.advance, 400);
    }
    Font* cut = nullptr;
    // The cipher is four bytes longer than the text because of the lead bytes. Cutting at the
    // marker plus 10 keeps 6 characters from the marker on: "-|", the space and three bytes of the
    // charstring, fewer than its stated length.
    EXPECT_EQ(loadType1(clear + cipher.substr(0, secret.find("-|") + 10), &cut), ErrorNumber{Err_t1CharStrings});
    Font* twice = nullptr;
    // An eexec inside the part that is already encrypted is refused, so the layers can't be
    // nested.
    EXPECT_EQ(loadType1(clear + eexec("/A eexec "), &twice), ErrorNumber{Err_t1Eexec});
}

// ---------------------------------------------------------------------------
// CFF programs

TEST_F(FontPrograms, CffOutlinesMatchFontTools)
{
    if (!exists(k_otfDir + "NimbusSans-Regular.otf"))
        GTEST_SKIP() << "fonts-urw-base35 is not installed";
    for (const char* name : k_fonts) {
        SCOPED_TRACE(name);
        std::string cff = cffTable(readFile(k_otfDir + name + ".otf"));
        // A font without the table gives an empty string; stopping here names that cause before
        // the load reports a less telling error.
        ASSERT_FALSE(cff.empty());
        Font* font = nullptr;
        std::uint16_t* map = nullptr;
        ASSERT_EQ(loadCff(cff, &font, &map), 0u);
        // Unlike the Type 1 loader, this one returns a map for the standard encoding too, so it
        // must be freed. Code 0x27 shows which encoding it is: there it means quoteright, 0x2019,
        // and not the ASCII apostrophe.
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map['A'], 'A');  // the Standard encoding
        EXPECT_EQ(map[0x27], 0x2019);
        Heap_free(map);
        compare(font, testdata(std::string(name) + ".cff.outlines"));
    }
}

// Type 2 charstring bytes: numbers (the 28 form when large), operators
// -(10000 + op) or -(11200 + escape).
std::vector<std::uint8_t> t2(std::initializer_list<int> items)
{
    std::vector<std::uint8_t> out;
    for (int v : items) {
        // Operators start at -10000 here, not at -1 as in t1, so small negative operands can be
        // written directly. FLEX1, -11237, becomes 12 37 and RMOVETO, -10021, becomes 21.
        if (v <= -11200) {
            out.push_back(12);
            out.push_back(static_cast<std::uint8_t>(-v - 11200));
        } else if (v <= -10000) {
            out.push_back(static_cast<std::uint8_t>(-v - 10000));
        } else if (v >= -107 && v <= 107) {
            out.push_back(static_cast<std::uint8_t>(v + 139));
        } else {
            // Numbers beyond one byte take 28 and 16 bits, highest byte first: 500 becomes 28 1
            // 244. They have to fit 16 bits and stay above -10000, where the operators begin.
            out.push_back(28);
            out.push_back(static_cast<std::uint8_t>(v >> 8));
            out.push_back(static_cast<std::uint8_t>(v));
        }
    }
    return out;
}

struct Type2Run {
    ErrorNumber error;
    std::string path;
    std::int32_t width;
};

// Runs one charstring with localCount local subroutines and no global ones. All the local entries
// point to the same bytes, so a test can reach the limits of the numbering without building a
// thousand subroutines.
Type2Run runType2(const std::vector<std::uint8_t>& cs, std::uint32_t localCount = 0,
                  const std::vector<std::uint8_t>& subr = {})
{
    std::vector<const std::uint8_t*> items(localCount, subr.empty() ? nullptr : subr.data());
    std::vector<std::uint32_t> lengths(localCount, static_cast<std::uint32_t>(subr.size()));
    CffItemArray global{};
    // The 100 is the width of a glyph that gives none, and 500 is added to a width that is given.
    // The identity matrix leaves the coordinates as they are.
    CffFontInfo info{100, 500, {1, 0, 0, 1, 0, 0}, {items.data(), lengths.data(), localCount}, &global};
    GlyphOutline* o = nullptr;
    EXPECT_EQ(GlyphOutline_create(&o, GlyphOutline_bytes), 0u);
    Type2Run r{};
    r.error = PdfCff_runGlyph(o, cs.data(), static_cast<std::uint32_t>(cs.size()), &info, &r.width);
    (void)GlyphOutline_finish(o);
    r.path = outlineText(o);
    GlyphOutline_free(o);
    return r;
}

enum : int {
    T2_HSTEM = -10001, T2_VSTEM = -10003, T2_HINTMASK = -10019, T2_RMOVETO = -10021, T2_HMOVETO = -10022,
    T2_RLINETO = -10005, T2_CALLSUBR = -10010, T2_RETURN = -10011, T2_ENDCHAR = -10014, T2_VVCURVETO = -10026,
    T2_DIV = -11212, T2_FLEX1 = -11237, T2_ROLL = -11230, T2_INDEX = -11229, T2_PUT = -11220, T2_GET = -11221,
};

TEST(PdfType2Charstrings, OperatorsAndErrors)
{
    // The width comes from the first candidate only.
    Type2Run r = runType2(t2({7, 10, T2_HMOVETO, 3, 20, 30, T2_RMOVETO, T2_ENDCHAR}));
    EXPECT_EQ(r.error, 0u);
    // hmoveto needs one value and finds two, so the 7 in front is the width: 500 + 7.
    EXPECT_EQ(r.width, 507);
    EXPECT_EQ(r.path, "M 10 0 Z M 13 20 Z");  // the second rmoveto takes no width: 3 20
    r = runType2(t2({10, 0, T2_RMOVETO, T2_ENDCHAR}));
    EXPECT_EQ(r.width, 100);  // defaultWidthX
    // hintmask after three stem pairs skips one byte; with nine stems two.
    r = runType2(t2({1, 2, 3, 4, T2_HSTEM, 5, 6, T2_HINTMASK}));
    r = runType2([] {
        // The four values before hstem make two stems, and the 5 6 waiting at hintmask count as a
        // third. Three stems need (3 + 7) / 8 = 1 mask byte. Left unskipped, 0xFF would start a
        // number and swallow the next four bytes.
        auto v = t2({1, 2, 3, 4, T2_HSTEM, 5, 6, T2_HINTMASK});
        v.push_back(0xFF);  // a mask byte that would be a number
        auto rest = t2({0, 0, T2_RMOVETO, 10, 0, T2_RLINETO, T2_ENDCHAR});
        v.insert(v.end(), rest.begin(), rest.end());
        return v;
    }());
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.path, "M 0 0 L 10 0 Z");
    r = runType2([] {
        // Sixteen values make eight stems and 17 18 the ninth, so (9 + 7) / 8 = 2 mask bytes
        // follow.
        auto v = t2({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, T2_HSTEM, 17, 18, T2_HINTMASK});
        v.push_back(0xFF);
        v.push_back(0xFF);
        auto rest = t2({0, 0, T2_RMOVETO, T2_ENDCHAR});
        v.insert(v.end(), rest.begin(), rest.end());
        return v;
    }());
    EXPECT_EQ(r.error, 0u);
    // A 16.16 operand of -1.5 pushes -1.
    r = runType2({255, 0xFF, 0xFE, 0x80, 0x00, 139, 21, 14});
    // The four bytes 0xFFFE8000 are -98304, and divided by 65536 that is -1.5. The fraction is
    // dropped towards zero; rounding down would give -2.
    EXPECT_EQ(r.path, "M -1 0 Z");
    // Subroutine bias: 1239 subroutines -107 runs 0; 100 subroutines 0 is out of range.
    auto line = t2({5, 5, T2_RLINETO, T2_RETURN});
    // The bias depends on the number of subroutines: 107 below 1240 and 1131 from there on. So
    // -107 means 0 here, and with 1240 it means 1024, which is still in range. With 100
    // subroutines, 0 means 107 and is beyond the end.
    EXPECT_EQ(runType2(t2({0, 0, T2_RMOVETO, -107, T2_CALLSUBR, T2_ENDCHAR}), 1239, line).path, "M 0 0 L 5 5 Z");
    EXPECT_EQ(runType2(t2({0, 0, T2_RMOVETO, -107, T2_CALLSUBR, T2_ENDCHAR}), 1240, line).error, 0u);
    EXPECT_EQ(runType2(t2({0, 0, T2_RMOVETO, 0, T2_CALLSUBR}), 100, line).error, ErrorNumber{Err_t2Subr});
    // A subroutine calling itself stops at depth 10.
    EXPECT_EQ(runType2(t2({-107, T2_CALLSUBR}), 1, t2({-107, T2_CALLSUBR})).error, ErrorNumber{Err_t2SubrDepth});
    EXPECT_EQ(runType2(t2({T2_RETURN})).error, ErrorNumber{Err_t2Return});
    EXPECT_EQ(runType2(t2({4, 0, T2_DIV, T2_HMOVETO})).error, ErrorNumber{Err_t2DivideByZero});
    r = runType2(t2({-9, 2, T2_DIV, 0, T2_RMOVETO}));
    // -9 / 2 is -4.5, cut to -4. The charstring has no endchar, and the move is still in the
    // outline.
    EXPECT_EQ(r.path, "M -4 0 Z");
    // vvcurveto with a leading dx.
    r = runType2(t2({0, 0, T2_RMOVETO, 3, 10, 20, 30, 40, T2_VVCURVETO}));
    // The extra first value, 3, shifts only the first control point sideways. The steps are 3, 10
    // then 20, 30 then 0, 40, which lead to 3, 10, to 23, 40 and to 23, 80.
    EXPECT_EQ(r.path, "M 0 0 C 3 10 23 40 23 80 Z");
    // flex1 with the larger dx sum ends at the starting y.
    r = runType2(t2({0, 0, T2_RMOVETO, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, T2_FLEX1}));
    // The five pairs add up to 50 across and 5 up. Since 50 is larger, the last value is a step
    // across, to x = 60, and y returns to its value at the start, 0.
    EXPECT_EQ(r.path, "M 0 0 C 10 1 20 2 30 3 C 40 4 50 5 60 0 Z");
    // Stack operators: index, roll, put/get.
    r = runType2(t2({0, 0, T2_RMOVETO, 5, 7, 1, T2_INDEX, 0, T2_RLINETO}));
    // index counts down from the top: with 5 7 on the stack, 1 copies the 5. The 0 pushed after it
    // completes the second pair, a step of 5, 0.
    EXPECT_EQ(r.path, "M 0 0 L 5 7 L 10 7 Z");
    r = runType2(t2({0, 0, T2_RMOVETO, 1, 2, 3, 4, 4, 1, T2_ROLL, T2_RLINETO}));
    // Rolling four values by 1 moves the top one to the bottom: 1 2 3 4 becomes 4 1 2 3. By -1, as
    // in the next case, it becomes 2 3 4 1.
    EXPECT_EQ(r.path, "M 0 0 L 4 1 L 6 4 Z");
    r = runType2(t2({0, 0, T2_RMOVETO, 1, 2, 3, 4, 4, -1, T2_ROLL, T2_RLINETO}));
    EXPECT_EQ(r.path, "M 0 0 L 2 3 L 6 4 Z");
    // After the count 3 and the shift 1 are taken off, two values are left for a roll of three.
    EXPECT_EQ(runType2(t2({1, 2, 3, 1, T2_ROLL})).error, ErrorNumber{Err_t2FewArguments});
    EXPECT_EQ(runType2(t2({1, 40, T2_PUT})).error, ErrorNumber{Err_t2Transient});
    // get leaves the stored value in place, so reading entry 3 twice gives 8 for both coordinates.
    r = runType2(t2({8, 3, T2_PUT, 3, T2_GET, 3, T2_GET, T2_RMOVETO}));
    EXPECT_EQ(r.path, "M 8 8 Z");
    EXPECT_EQ(runType2(t2({-1, 1, T2_ROLL})).error, ErrorNumber{Err_t2Roll});
    EXPECT_EQ(runType2({12}).error, ErrorNumber{Err_t2BadCharstring});
    EXPECT_EQ(runType2({0}).error, ErrorNumber{Err_t2BadCharstring});
    EXPECT_EQ(runType2({28, 1}).error, ErrorNumber{Err_t2BadCharstring});
    EXPECT_EQ(runType2(t2({1, T2_RLINETO})).error, ErrorNumber{Err_t2FewArguments});
    // endchar with four arguments makes an accented glyph of A and acute.
    GlyphOutline* o = nullptr;
    // This run is set up by hand because the helper turns an outline into text, and the text form
    // knows no accented-glyph record.
    ASSERT_EQ(GlyphOutline_create(&o, GlyphOutline_bytes), 0u);
    CffItemArray none{};
    CffFontInfo info{100, 500, {1, 0, 0, 1, 0, 0}, {}, &none};
    auto accent = t2({10, 20, 65, 194, T2_ENDCHAR});
    std::int32_t width = 0;
    ASSERT_EQ(PdfCff_runGlyph(o, accent.data(), static_cast<std::uint32_t>(accent.size()), &info, &width), 0u);
    ASSERT_EQ(GlyphOutline_finish(o), 0u);
    ASSERT_EQ(GlyphOutline_length(o), 9u);
    EXPECT_EQ(o->data[0] & 15, GlyphOp_accented);
    // The operands 65 and 194 are codes of the standard encoding, but the record holds character
    // codes, lowest byte first. For A the two agree; acute changes from 194 to 0xB4.
    EXPECT_EQ(o->data[1] | o->data[2] << 8, 0x41);
    EXPECT_EQ(o->data[3] | o->data[4] << 8, 0xB4);
    GlyphOutline_free(o);
    // Three values are too few for an accented glyph; the glyph simply ends, without an error.
    EXPECT_EQ(runType2(t2({10, 20, 65, T2_ENDCHAR})).error, 0u);
}

}  // namespace

namespace {

// A small CID-keyed CFF: three glyphs (the second a line), one or two Font
// DICTs, FDSelect format 0 with fds, and extra Top DICT bytes.
std::string cidCff(const std::vector<std::uint8_t>& fds, std::uint32_t fontDicts = 1,
                   const std::string& extraTop = "")
{
    // The five-byte integer form keeps its length for any value. The Top DICT therefore has the
    // same size with zeros as with the real offsets, which is what makes the two passes below
    // work.
    auto int32 = [](std::uint32_t v) {
        return std::string{29, static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    // Builds an INDEX with a two-byte count and one-byte offsets that start at 1. The items of one
    // INDEX may total at most 254 bytes, since the last offset has to fit one byte. An empty INDEX
    // is just a count of zero.
    auto index = [](const std::vector<std::string>& items) {
        if (items.empty())
            return std::string(2, '\0');
        std::string out{0, static_cast<char>(items.size()), 1};
        std::uint32_t offset = 1;
        out += static_cast<char>(offset);
        for (const auto& i : items)
            out += static_cast<char>(offset += static_cast<std::uint32_t>(i.size()));
        for (const auto& i : items)
            out += i;
        return out;
    };
    // The second glyph decodes to 10 20 rmoveto, 100 0 rlineto, endchar, as each one-byte number
    // is its value plus 139. The other two are a lone endchar.
    const std::string glyphs = index({"\x0e", std::string("\x95\x9f\x15\xef\x8b\x05\x0e", 7), "\x0e"});
    const std::string priv = std::string("\x1c\x01\xf4\x14", 4);  // defaultWidthX 500
    // Sizes first (every offset is a 5-byte integer), then the offsets.
    std::string top = "\x8b\x8b\x8b\x0c\x1e" + int32(0) + "\x11" + int32(0) + "\x0c\x24" + int32(0) + "\x0c\x25" +
                      extraTop;
    std::string fontDict = int32(static_cast<std::uint32_t>(priv.size())) + int32(0) + "\x12";
    // The name INDEX for "X" takes 6 bytes: two for the count, one for the offset size, two
    // offsets and the letter.
    std::uint32_t header = 4, names = 6;
    std::uint32_t topIndex = static_cast<std::uint32_t>(index({top}).size());
    // The two 2s are the empty string INDEX and the empty global subroutine INDEX. Each later
    // offset adds the size of the block before it, so these sums must follow the order in which
    // out is put together.
    std::uint32_t charStrings = header + names + topIndex + 2 + 2;
    std::uint32_t fdArray = charStrings + static_cast<std::uint32_t>(glyphs.size());
    std::uint32_t fdArraySize = static_cast<std::uint32_t>(index(std::vector<std::string>(fontDicts, fontDict)).size());
    std::uint32_t privateAt = fdArray + fdArraySize;
    std::uint32_t fdSelect = privateAt + static_cast<std::uint32_t>(priv.size());
    top = "\x8b\x8b\x8b\x0c\x1e" + int32(charStrings) + "\x11" + int32(fdArray) + "\x0c\x24" + int32(fdSelect) +
          "\x0c\x25" + extraTop;
    fontDict = int32(static_cast<std::uint32_t>(priv.size())) + int32(privateAt) + "\x12";
    // The last byte before the font numbers is the FDSelect format, 0. One byte per glyph follows
    // up to the end of the data, so a short fds makes a program that ends too early.
    std::string out = std::string("\x01\x00\x04\x01", 4) + index({"X"}) + index({top}) + index({}) + index({}) +
                      glyphs + index(std::vector<std::string>(fontDicts, fontDict)) + priv + std::string(1, '\0');
    for (std::uint8_t fd : fds)
        out += static_cast<char>(fd);
    return out;
}

TEST_F(FontPrograms, CidKeyedCffAndFdSelect)
{
    Font* font = nullptr;
    ASSERT_EQ(loadCff(cidCff({0, 0, 0}), &font, nullptr, PdfCffKeys_byNumber), 0u);
    // Keys by number are the CID plus one, so the line glyph, CID 1, answers to 2 and the last
    // glyph to 3.
    Glyph g = glyphOf(font, 2);  // CID 1
    ASSERT_TRUE(g.found);
    EXPECT_EQ(g.path, "M 10 20 L 110 20 Z");
    // The charstring gives no width, so the 500 comes from the private dictionary of the Font DICT
    // that FDSelect names.
    EXPECT_EQ(g.advance, 500);
    EXPECT_TRUE(glyphOf(font, 3).found);
    // A glyph whose Font DICT number is beyond the FDArray.
    EXPECT_EQ(loadCff(cidCff({0, 0, 1}), &font, nullptr, PdfCffKeys_byNumber), ErrorNumber{Err_cffFdSelectFont});
    // The same glyph assignment is valid once a second Font DICT exists. The font pointer is
    // reused for several loads; the fixture has recorded each font and releases them all.
    ASSERT_EQ(loadCff(cidCff({0, 0, 1}, 2), &font, nullptr, PdfCffKeys_byNumber), 0u);
    EXPECT_EQ(loadCff(cidCff({0, 0}), &font, nullptr, PdfCffKeys_byNumber), ErrorNumber{Err_cffFdSelectEnded});
    // FontMatrix: units per em from the largest coefficient; one above 1
    // gives none.
    const std::string half = std::string("\x1e\x0a\x5f\x8b\x8b\x1e\x0a\x5f\x8b\x8b\x0c\x07", 12);
    ASSERT_EQ(loadCff(cidCff({0, 0, 0}, 1, half), &font, nullptr, PdfCffKeys_byNumber), 0u);
    // The real number 1e 0a 5f is made of half-bytes: 0, decimal point, 5, end. The matrix thus
    // has coefficients of 0.5, and 1 / 0.5 gives 2 units per em.
    EXPECT_EQ(font->unitsPerEm, 2);
    const std::string two = std::string("\x8d\x8b\x8b\x8d\x8b\x8b\x0c\x07", 8);
    EXPECT_EQ(loadCff(cidCff({0, 0, 0}, 1, two), &font, nullptr, PdfCffKeys_byNumber), ErrorNumber{Err_cffUnitsPerEm});
    // The same coefficient of 2 with five operands, one short of a matrix: the entry is passed
    // over and the default of 1000 applies, so there is no error.
    const std::string five = std::string("\x8d\x8b\x8b\x8d\x8b\x0c\x07", 7);
    ASSERT_EQ(loadCff(cidCff({0, 0, 0}, 1, five), &font, nullptr, PdfCffKeys_byNumber), 0u);
    EXPECT_EQ(font->unitsPerEm, 1000);
    // The half-bytes are two decimal points and an end, which make no number. The case after it
    // adds 0x16, a byte that is no operator of the Top DICT.
    EXPECT_EQ(loadCff(cidCff({0, 0, 0}, 1, std::string("\x1e\xaa\xff", 3)), &font, nullptr, PdfCffKeys_byNumber),
              ErrorNumber{Err_cffReal});
    EXPECT_EQ(loadCff(cidCff({0, 0, 0}, 1, "\x16"), &font, nullptr, PdfCffKeys_byNumber),
              ErrorNumber{Err_cffTopOperator});
    // Cut anywhere, the program fails cleanly.
    const std::string whole = cidCff({0, 0, 0});
    // FDSelect is the last block and has one byte for each glyph, so even leaving out the final
    // byte removes something the load needs. That is why every shorter length must fail.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        Font* f = nullptr;
        EXPECT_NE(loadCff(whole.substr(0, n), &f, nullptr, PdfCffKeys_byNumber), 0u) << n;
    }
}

// Type 1 and CFF loads with each allocation failing in turn: out of memory
// or the clean result, nothing left once the font is released.
TEST_F(FontPrograms, AllocationFailuresFailCleanly)
{
    const std::string type1 = readFile("fuzz/corpus/pdf_type1/seed.pfa");
    const std::string cff = readFile("fuzz/corpus/pdf_cff/nimbus-sans-subset.cff");
    ASSERT_FALSE(type1.empty());
    ASSERT_FALSE(cff.empty());
    const std::string cid = cidCff({0, 0, 0});
    // 0 is the Type 1 program, 1 the CFF program keyed by name with an encoding map, 2 the
    // CID-keyed one, which is loaded without a name table or a map.
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        auto run = [&]() -> ErrorNumber {
            // The table is made anew in every pass. Its own allocations then take their turn at
            // failing, and no keys or memory are carried over from an earlier pass into the block
            // count.
            PdfGlyphNameTable* table = PdfGlyphNameTable_create();
            if (table == nullptr)
                return Err_outOfMemory;
            Font* font = nullptr;
            std::uint16_t* map = nullptr;
            ErrorNumber e = 0;
            if (which == 0) {
                Stream* s = Stream_memory(type1.data(), type1.size());
                e = s == nullptr ? ErrorNumber{Err_outOfMemory} : PdfType1_load(s, ctx, table, &font, &map);
                Stream_close(s);
            } else {
                const std::string& bytes = which == 1 ? cff : cid;
                PdfCff* program = nullptr;
                e = PdfCff_open(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &program);
                if (e == 0)
                    e = PdfCff_load(program, 0, ctx, which == 1 ? table : nullptr, &font, which == 1 ? &map : nullptr,
                                    which == 1 ? PdfCffKeys_byName : PdfCffKeys_byNumber);
                PdfCff_free(program);
            }
            // The font is released only when the load succeeded. The map and the table are freed
            // on either path, so whatever remains afterwards was left behind by the loader.
            if (e == 0) {
                EXPECT_TRUE(which == 2 || map != nullptr);
                FontEngine_releaseFont(ctx, font);
            }
            Heap_free(map);
            PdfGlyphNameTable_free(table);
            return e;
        };
        // One pass without a forced failure comes first. If the input itself didn't load, the loop
        // would report errors that have nothing to do with memory.
        ASSERT_EQ(run(), 0u);
        long failed = AllocFailure_loop(run, [&](const AllocFailureStep& step) {
            SCOPED_TRACE(testing::Message() << "failing allocation " << step.n);
            // A failed trim of an outline's buffer keeps the larger buffer:
            // such runs succeed.
            EXPECT_TRUE(step.error == 0 || step.error == Err_outOfMemory) << step.error;
            // As many blocks must be in use after a pass as before it, whether it failed or went
            // through, so a partly built font has to be taken down completely.
            EXPECT_EQ(step.blocksAfter, step.blocksBefore);
        });
        // Without this, a loop that forced hardly any failure would pass unnoticed.
        EXPECT_GT(failed, 5);
    }
}

}  // namespace
