// Typed property values: names, text forms, copy, compare and release of
// every value type, structured records and the palette.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/document/property.h"
#include "engine/document/umo_gradient.h"
#include "graphics/path.h"
#include "platform/heap.h"
#include "runtime/ustr.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/strings.h"

namespace {

// Test names from the cases' ids.
constexpr auto caseName = [](const auto& param) { return std::string(param.param.id); };

// The value's text form, or "(null)".
std::string formatted(const Umo_Property& value)
{
    // The formatter hands back heap text that the caller owns, so it is copied into the string
    // before it is freed. A value with no text form gives null, which is passed to Heap_free as
    // well.
    char16_t* text = Umo_Property_formatLength(&value);
    std::string out = text != nullptr ? TestStr_utf8(text) : "(null)";
    Heap_free(text);
    return out;
}

// Umo_Property_setString keeps the pointer it is given and Umo_Property_free releases it, so a
// test must pass a fresh heap copy and not a literal.
char16_t* heapText(const char* s)
{
    return UStr_dupNarrow(s);
}

Umo_Property colourValue(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a)
{
    Umo_Property v{};
    // The array order is red, green, blue, alpha, the same order in which the value keeps the
    // bytes in data0.
    const std::uint8_t rgba[4] = {r, g, b, a};
    Umo_Property_setColour(&v, UmoProp_color, rgba);
    return v;
}

// One sample value of every type, owning fresh heap data.
Umo_Property sampleOf(std::uint16_t type)
{
    Umo_Property v{};
    switch (type) {
    case UmoType_none:
        // Only the id is set here; type and data stay zero from the initialiser.
        v.id = UmoProp_width;
        break;
    case UmoType_colour:
        v = colourValue(1, 2, 3, 4);
        break;
    case UmoType_text:
        Umo_Property_setString(&v, UmoProp_fontFamily, heapText("Serif"), 5);
        break;
    case UmoType_pair:
        Umo_Property_setValue2(&v, UmoProp_position, UmoType_pair, -3, 9);
        break;
    case UmoType_block: {
        // The six words written below must fit in Umo_blockSize. The value then owns the block, so
        // it has to come from Heap_alloc.
        auto* block = static_cast<std::uint32_t*>(Heap_alloc(Umo_blockSize));
        for (int i = 0; i < 6; ++i)
            block[i] = 100u + i;
        Umo_Property_setPointer(&v, UmoProp_engine93, block);
        break;
    }
    case UmoType_clipPath:
    // Both path types hold the same kind of object and differ only in the type passed to the
    // setter.
    case UmoType_clipPathAlt: {
        GfxPath* path = nullptr;
        EXPECT_EQ(GfxPath_create(&path, 72), 0u);
        GfxRect r{0, 0, 100, 50};
        EXPECT_EQ(GfxPath_addRect(path, &r), 0u);
        Umo_Property_setClipPath(&v, type, path);
        break;
    }
    case UmoType_tabStops: {
        Umo_TabStops* list = nullptr;
        EXPECT_EQ(Umo_TabStops_create(&list, 3), 0u);
        // The stops lie at 65536, 131072 and 196608, one, two and three inches, with styles 0, 1
        // and 2. The compare test later changes bits in the style of entry 1.
        for (int i = 0; i < 3; ++i)
            Umo_TabStops_setEntry(list, i, Umo_TabStop{65536 * (i + 1), std::uint32_t(i)});
        Umo_Property_setTabStops(&v, list);
        break;
    }
    case UmoType_gradient: {
        Umo_Gradient* g = nullptr;
        EXPECT_EQ(Umo_Gradient_create(&g, 2), 0u);
        // Only the second stop is filled in; the first keeps what the create call left there.
        g->stops[1] = Umo_GradientStop{0xFFFFFFFFu, 0x10000};
        Umo_Property_setGradient(&v, g);
        break;
    }
    case UmoType_columns: {
        Umo_Columns* list = nullptr;
        // The arguments are the count, a second header word and a third one. The compare test
        // changes that third word from 7 to 8 to prove that the header takes part.
        EXPECT_EQ(Umo_Columns_create(&list, 2, 3, 7), 0u);
        Umo_Columns_setEntry(list, 0, Umo_Column{65536, 8192});
        Umo_Columns_setEntry(list, 1, Umo_Column{131072, 0});
        Umo_Property_setColumns(&v, list);
        break;
    }
    case UmoType_lineSpacing: {
        Umo_LineSpacing* ls = nullptr;
        EXPECT_EQ(Umo_Property_newLineSpacing(&ls, 1, 0x18000, 0x10000), 0u);
        Umo_Property_setLineSpacing(&v, ls);
        break;
    }
    case UmoType_marquee: {
        Umo_Marquee* m = nullptr;
        EXPECT_EQ(Umo_Marquee_create(&m), 0u);
        Umo_Property_setMarquee(&v, m);
        break;
    }
    // Keywords land here too. They carry no data, so the 0x12345 matters only to the types that
    // use data0.
    default:  // one-word types, type 6 and keywords
        Umo_Property_setValue(&v, UmoProp_marginTop, type, 0x12345);
        break;
    }
    return v;
}

// Tells whether data0 holds a pointer that copying must duplicate and freeing must release. The
// test relies on the numeric order of the type constants: the owning types run from text to
// marquee, and pair is the one in that range that keeps plain numbers. A new type placed inside
// the range counts as owning unless it is excluded here.
bool ownsBlock(std::uint16_t type)
{
    return (type >= UmoType_text && type <= UmoType_marquee && type != UmoType_pair);
}

// ----------------------------------------------------------------- names

TEST(HeapFaultHelpers, LiveBlocksSeeALeakAndTheHookFailsTheNthAllocation)
{
#if !NIMBO_SYSTEM_HEAP
    std::size_t before = AllocFailure_liveBlocks();
    void* p = Heap_alloc(40);
    EXPECT_EQ(AllocFailure_liveBlocks(), before + 1);
    Heap_free(p);
    EXPECT_EQ(AllocFailure_liveBlocks(), before);
#endif
    // Arming with 2 fails the second allocation and no other: the first and third succeed, and
    // disarm returns true once the failure has happened. Only a and c then have to be freed.
    AllocFailure_arm(2);
    void* a = Heap_alloc(8);
    void* b = Heap_alloc(8);
    void* c = Heap_alloc(8);
    EXPECT_TRUE(AllocFailure_disarm());
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr);
    Heap_free(a);
    Heap_free(c);
}

TEST(PropertyNames, IdsAndKeywordsFollowTheirTables)
{
    int named = 0;
    // Every id below UmoProp_count is tried, so an id without a name adds nothing: 92 less the
    // nine gaps gives 83. A name added to or taken from the table must be matched here.
    for (std::uint32_t id = 0; id < UmoProp_count; ++id)
        named += Umo_Property_cssName(id) != nullptr;
    EXPECT_EQ(named, 92 - 9);  // 1-92 less 4, 5, 12, 13, 25-28 and 70
    EXPECT_STREQ(Umo_Property_cssName(UmoProp_fontSize), "font-size");
    // These fixed numbers catch an enumerator inserted in the middle, which would shift the ids
    // after it away from their table entries.
    EXPECT_EQ(UmoProp_fontSize, 38u);
    EXPECT_EQ(UmoProp_zIndex, 92u);
    EXPECT_EQ(UmoProp_clipPath, 136u);
    EXPECT_EQ(Umo_Property_cssName(UmoProp_backgroundPositionX), nullptr);
    EXPECT_EQ(Umo_Property_cssName(155), nullptr);

    // Codes 21 and 160 lie just outside the named range of 22 to 159 and must give null, which
    // guards both ends of the table. Weights take one code per hundred, so "900" is 22 + 8 = 30.
    struct Case {
        std::uint32_t code;
        const char* text;
    } cases[] = {{22, "100"},         {30, "900"},    {40, "bold"},     {72, "inherit"},
                 {102, "normal"},     {146, "transparent"}, {159, "xx-small"}, {21, nullptr},
                 {160, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        if (c.text == nullptr) {
            EXPECT_EQ(Umo_Keyword_text(c.code), nullptr);
        } else {
            EXPECT_STREQ(Umo_Keyword_text(c.code), c.text);
        }
    }
    EXPECT_EQ(UmoKw_bold, 40);
    EXPECT_EQ(UmoKw_static, 129);
    EXPECT_EQ(UmoKw_xxSmall, 159);
}

// ----------------------------------------------------------------- text forms

struct FormatCase {
    // One row of the text form table. Apart from integers and rows without a text form, data0 is a
    // fixed-point number with 65536 as one unit, so 98304 in em reads as 1.50.
    const char* id;
    std::uint16_t type;
    std::int32_t data0;
    const char* text;  // null: no text form
};

class PropertyFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PropertyFormat, TextForm)
{
    const FormatCase& c = GetParam();
    Umo_Property v{};
    // This setter fills a single data word, which is enough for the types in the table. Colours
    // and texts need their own setters and are tested separately below.
    Umo_Property_setValue(&v, UmoProp_width, c.type, c.data0);
    EXPECT_EQ(formatted(v), c.text != nullptr ? c.text : "(null)");
}

// Lengths print as whole pixels at 96 to the inch. After the rounding step the fraction is cut
// toward zero: -341 becomes -389, and -389 * 96 / 65536 is above -1, so it prints 0px. The largest
// length needs arithmetic wider than 32 bits, since 2147483647 + 48 no longer fits; it comes out
// as 32768 * 96 = 3145728.
INSTANTIATE_TEST_SUITE_P(
    Types, PropertyFormat,
    ::testing::Values(FormatCase{"integerNegative", UmoType_integer, -7, "-7"},
                      FormatCase{"integerZero", UmoType_integer, 0, "0"},
                      FormatCase{"lengthZero", UmoType_length, 0, "0px"},
                      FormatCase{"lengthInch", UmoType_length, 65536, "96px"},
                      FormatCase{"lengthMinusInch", UmoType_length, -65536, "-96px"},
                      FormatCase{"lengthOnePixel", UmoType_length, 65536 / 96 + 1, "1px"},
                      FormatCase{"lengthMinusHalfPixel", UmoType_length, -341, "0px"},
                      // 48/65536 inch is added away from zero before the cut: 635 reaches
                      // one pixel (683 * 96 >= 65536), 634 does not.
                      FormatCase{"lengthRoundedUpToOnePixel", UmoType_length, 635, "1px"},
                      FormatCase{"lengthJustBelowOnePixel", UmoType_length, 634, "0px"},
                      FormatCase{"lengthRoundedDownToMinusOnePixel", UmoType_length, -635, "-1px"},
                      FormatCase{"lengthJustAboveMinusOnePixel", UmoType_length, -634, "0px"},
                      FormatCase{"lengthLargest", UmoType_length, 0x7FFFFFFF, "3145728px"},
                      FormatCase{"em", UmoType_em, 98304, "1.50Em"},
                      FormatCase{"ex", UmoType_ex, 32768, "0.50Ex"},
                      FormatCase{"inches", UmoType_inches, -131072, "-2.00in"},
                      FormatCase{"percent", UmoType_percent, 6553600, "100.00%"},
                      FormatCase{"pair", UmoType_pair, 5, nullptr},
                      FormatCase{"noData", UmoType_noData, 0, nullptr},
                      FormatCase{"none", UmoType_none, 0, nullptr},
                      FormatCase{"keyword", UmoKw_bold, 0, nullptr}),
    caseName);

TEST(PropertyFormatColourAndText, HexColourAndTextCopy)
{
    EXPECT_EQ(formatted(colourValue(0, 128, 0, 255)), "#008000");
    EXPECT_EQ(formatted(colourValue(255, 0, 0, 255)), "#ff0000");
    // Alpha is not part of the text form, so a fully transparent black prints like an opaque one.
    EXPECT_EQ(formatted(colourValue(0, 0, 0, 0)), "#000000");

    Umo_Property v{};
    Umo_Property_setString(&v, UmoProp_fontFamily, heapText("Times New"), 5);  // length cuts the text
    EXPECT_EQ(formatted(v), "Times");
    Umo_Property_free(&v);
    Umo_Property_setString(&v, UmoProp_fontFamily, heapText(""), 0);
    EXPECT_EQ(formatted(v), "(null)");
    Umo_Property_free(&v);
}

// ----------------------------------------------------------------- copy, compare, free

struct TypeCase {
    // One row per value type, shared by the copy test and the allocation failure test.
    const char* id;
    std::uint16_t type;
    bool copyEqual;  // whether a copy compares equal to its source
};

class PropertyTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(PropertyTypes, CopyCompareFree)
{
    const TypeCase& c = GetParam();
    // The count is taken before the sample is made, so the final check covers the blocks of both
    // the source and its copy.
    std::size_t before = AllocFailure_liveBlocks();
    Umo_Property source = sampleOf(c.type);
    // A flag is set so that a copy which dropped the flags would be noticed.
    source.flags = UmoFlag_important;
    Umo_Property copy{};
    ASSERT_EQ(Umo_Property_copy(&copy, &source), 0u);
    EXPECT_EQ(copy.id, source.id);
    EXPECT_EQ(copy.type, source.type);
    EXPECT_EQ(copy.flags, source.flags);
    if (ownsBlock(c.type)) {
        ASSERT_NE(copy.data0, 0);
        EXPECT_NE(copy.data0, source.data0);  // deep copy
    }
    // Compared in both directions because the result must not depend on which value comes first.
    EXPECT_EQ(Umo_Property_compare(&copy, &source), c.copyEqual);
    EXPECT_EQ(Umo_Property_compare(&source, &copy), c.copyEqual);

    // Another id never compares equal.
    Umo_Property other = copy;
    // This is a plain struct assignment, so it shares any heap block with copy. It must not be
    // freed itself, or the block would be released twice.
    other.id = copy.id + 1;
    EXPECT_FALSE(Umo_Property_compare(&other, &source));

    Umo_Property_free(&copy);
    // Freeing resets the type, and for owning types clears the pointer as well; that is what makes
    // the repeated free of the source below harmless.
    EXPECT_EQ(copy.type, UmoType_none);
    if (ownsBlock(c.type)) {
        EXPECT_EQ(copy.data0, 0);
    }
    Umo_Property_free(&source);
    Umo_Property_free(&source);  // a freed value frees nothing more
    EXPECT_EQ(AllocFailure_liveBlocks(), before);
}

TEST_P(PropertyTypes, CopyUnderAllocationFailure)
{
    const TypeCase& c = GetParam();
    // The source is built outside the loop, so the injected failures strike the copy and not the
    // sample.
    Umo_Property source = sampleOf(c.type);
    long failing = AllocFailure_loop(
        [&] {
            Umo_Property copy{};
            ErrorNumber err = Umo_Property_copy(&copy, &source);
            if (err != 0) {
                // A failed copy already has the source's type, but its data0 must be 0. Had it
                // kept the source's pointer, the free below would release a block that the source
                // still owns.
                EXPECT_EQ(copy.type, source.type);
                EXPECT_EQ(copy.data0, 0);
            }
            Umo_Property_free(&copy);
            return err;
        });
    // Failures must occur for exactly the types that own a block. The others copy without
    // allocating, so there is nothing to make fail.
    EXPECT_EQ(failing > 0, ownsBlock(c.type));
    Umo_Property_free(&source);
}

// The rows with false are types for which compare reports a difference even between a value and
// its own deep copy. Callers that use compare to detect a change will therefore see one each time.
// Add a row here, and a case in sampleOf, when a type is added.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, PropertyTypes,
    ::testing::Values(TypeCase{"none", UmoType_none, true}, TypeCase{"integer", UmoType_integer, true},
                      TypeCase{"length", UmoType_length, true}, TypeCase{"em", UmoType_em, true},
                      TypeCase{"ex", UmoType_ex, true}, TypeCase{"inches", UmoType_inches, true},
                      TypeCase{"noData", UmoType_noData, true}, TypeCase{"percent", UmoType_percent, true},
                      TypeCase{"colour", UmoType_colour, true}, TypeCase{"text", UmoType_text, true},
                      TypeCase{"pair", UmoType_pair, true}, TypeCase{"block", UmoType_block, false},
                      TypeCase{"clipPath", UmoType_clipPath, false},
                      TypeCase{"clipPathAlt", UmoType_clipPathAlt, false},
                      TypeCase{"tabStops", UmoType_tabStops, true}, TypeCase{"gradient", UmoType_gradient, false},
                      TypeCase{"columns", UmoType_columns, true}, TypeCase{"lineSpacing", UmoType_lineSpacing, true},
                      TypeCase{"marquee", UmoType_marquee, true}, TypeCase{"keyword", UmoKw_italic, true},
                      TypeCase{"engineKeyword", 200, true}),
    caseName);

TEST(PropertyCopy, DataLessTypesLeaveDestinationData)
{
    Umo_Property source{};
    Umo_Property_set(&source, UmoProp_fontWeight, UmoKw_bold);
    Umo_Property dest{};
    // The destination starts with recognisable numbers. A keyword lives entirely in the type
    // field, so copying one replaces id and type and leaves 11 and 22 behind; data0 means
    // something only after the type has been checked.
    Umo_Property_setValue2(&dest, UmoProp_width, UmoType_pair, 11, 22);
    ASSERT_EQ(Umo_Property_copy(&dest, &source), 0u);
    EXPECT_EQ(dest.id, UmoProp_fontWeight);
    EXPECT_EQ(dest.type, UmoKw_bold);
    EXPECT_EQ(dest.data0, 11);
    EXPECT_EQ(dest.data1, 22);
}

TEST(PropertyCopy, TextWithEarlyTerminatorStaysInBounds)
{
    // The length claims 6 units but the text ends after 2: the copy holds 6
    // units (zeros past the end) so that comparing over the length is safe.
    auto* text = static_cast<char16_t*>(Heap_calloc(3, sizeof(char16_t)));
    text[0] = u'a';
    text[1] = u'b';
    Umo_Property source{};
    // The block holds three units, 'a', 'b' and the terminator, while the length says six.
    Umo_Property_setString(&source, UmoProp_content, text, 6);
    Umo_Property copy{};
    ASSERT_EQ(Umo_Property_copy(&copy, &source), 0u);  // reads only up to the terminator
    Umo_Property again{};
    // The second copy is made from the first so that both sides of the compare really have six
    // units. Comparing with the source could read past its three.
    ASSERT_EQ(Umo_Property_copy(&again, &copy), 0u);
    EXPECT_TRUE(Umo_Property_compare(&again, &copy));  // over all 6 units of each copy
    // The returned string is a separate heap block, so it is freed on its own beside the three
    // values.
    char16_t* s = Umo_Property_getString(&again);
    EXPECT_EQ(TestStr_utf8(s), "ab");
    Heap_free(s);
    Umo_Property_free(&again);
    Umo_Property_free(&copy);
    Umo_Property_free(&source);
}

TEST(PropertyCompare, ByTypeRules)
{
    Umo_Property a{}, b{};
    // Texts: same length and units.
    Umo_Property_setString(&a, UmoProp_fontFamily, heapText("Arial"), 5);
    // The two texts differ only in the fifth unit, which lies inside the length at first.
    Umo_Property_setString(&b, UmoProp_fontFamily, heapText("Arian"), 5);
    EXPECT_FALSE(Umo_Property_compare(&a, &b));
    // data1 is the text's length. With 4 against 5 the values differ by length alone; once both
    // say 4, the differing last letter is no longer looked at. The blocks themselves are untouched
    // and are freed as usual.
    b.data1 = 4;
    EXPECT_FALSE(Umo_Property_compare(&a, &b));
    a.data1 = 4;
    EXPECT_TRUE(Umo_Property_compare(&a, &b));  // "Aria" both
    Umo_Property_free(&a);
    Umo_Property_free(&b);

    // Tab stops: higher style bits are not compared, alignment and leader are.
    Umo_Property ta = sampleOf(UmoType_tabStops), tb = sampleOf(UmoType_tabStops);
    auto* lb = reinterpret_cast<Umo_TabStops*>(tb.data0);
    // Entry 1 starts with style 1. Setting 0x40 makes it 0x41 and must go unnoticed; flipping 0x08
    // then makes it 0x49 and must be seen.
    lb->entries[1].style |= 0x40;
    EXPECT_TRUE(Umo_Property_compare(&ta, &tb));
    lb->entries[1].style ^= 0x08;  // leader bit
    EXPECT_FALSE(Umo_Property_compare(&ta, &tb));
    Umo_Property_free(&ta);
    Umo_Property_free(&tb);

    // Columns: the header words count.
    Umo_Property ca = sampleOf(UmoType_columns), cb = sampleOf(UmoType_columns);
    reinterpret_cast<Umo_Columns*>(cb.data0)->third = 8;
    EXPECT_FALSE(Umo_Property_compare(&ca, &cb));
    Umo_Property_free(&ca);
    Umo_Property_free(&cb);

    // Marquees compare their settings.
    Umo_Property ma = sampleOf(UmoType_marquee), mb = sampleOf(UmoType_marquee);
    EXPECT_TRUE(Umo_Property_compare(&ma, &mb));
    // A new marquee has behaviour 0, so this changes one setting and leaves the rest equal.
    reinterpret_cast<Umo_Marquee*>(mb.data0)->behaviour = 2;
    EXPECT_FALSE(Umo_Property_compare(&ma, &mb));
    Umo_Property_free(&ma);
    Umo_Property_free(&mb);

    // Colours: four bytes.
    Umo_Property c1 = colourValue(1, 2, 3, 4), c2 = colourValue(1, 2, 3, 5);
    EXPECT_FALSE(Umo_Property_compare(&c1, &c2));
    // Keywords: any two of the same id and code.
    Umo_Property k1{}, k2{};
    Umo_Property_set(&k1, UmoProp_fontStyle, UmoKw_italic);
    Umo_Property_set(&k2, UmoProp_fontStyle, UmoKw_italic);
    // The stray number must be ignored, since a keyword's code is its type. A copy can leave such
    // old data behind, as the copy test above shows.
    k2.data0 = 99;
    EXPECT_TRUE(Umo_Property_compare(&k1, &k2));
    Umo_Property_set(&k2, UmoProp_fontStyle, UmoKw_oblique);
    EXPECT_FALSE(Umo_Property_compare(&k1, &k2));
}

TEST(PropertyRecords, MalformedCountsAreRefused)
{
    // The pointer starts as a non-null dummy to prove that a refused create writes null to it.
    // Without that, a caller could go on to free a pointer it never got.
    Umo_TabStops* t = reinterpret_cast<Umo_TabStops*>(1);
    EXPECT_EQ(Umo_TabStops_create(&t, -1), Err_badArgument);
    EXPECT_EQ(t, nullptr);
    Umo_Columns* c = reinterpret_cast<Umo_Columns*>(1);
    EXPECT_EQ(Umo_Columns_create(&c, -5, 0, 0), Err_badArgument);
    EXPECT_EQ(c, nullptr);
    Umo_Gradient* g = nullptr;
    EXPECT_EQ(Umo_Gradient_create(&g, 21), Err_badArgument);

    // A value whose record claims an impossible count copies to an error,
    // never a huge read.
    Umo_Property v = sampleOf(UmoType_columns);
    // The count is damaged after creation, so the check has to happen in the copy itself and not
    // only in the create call. The failed copy holds no block, and the damaged source can still be
    // freed.
    reinterpret_cast<Umo_Columns*>(v.data0)->count = -3;
    Umo_Property copy{};
    EXPECT_EQ(Umo_Property_copy(&copy, &v), Err_badArgument);
    EXPECT_EQ(copy.data0, 0);
    Umo_Property_free(&v);
}

TEST(PropertyRecords, ColumnsAndMarqueeAccessors)
{
    Umo_Columns* list = nullptr;
    ASSERT_EQ(Umo_Columns_create(&list, 2, 1, 42), 0u);
    // With a count of 2 the valid indexes are 0 and 1. The setter drops an index of 2 silently,
    // whereas the getter reports it by returning false.
    Umo_Columns_setEntry(list, 1, Umo_Column{10, 20});
    Umo_Columns_setEntry(list, 2, Umo_Column{99, 99});  // out of range: ignored
    Umo_Column e{};
    EXPECT_TRUE(Umo_Columns_getEntry(list, 1, &e));
    EXPECT_EQ(e.width, 10);
    EXPECT_EQ(e.gap, 20);
    EXPECT_FALSE(Umo_Columns_getEntry(list, 2, &e));
    std::int32_t count = 0, third = 0;
    // Null is accepted for a header word the caller does not want.
    Umo_Columns_getHeader(list, &count, nullptr, &third);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(third, 42);
    Umo_Columns_free(list);

    Umo_Marquee* m = nullptr;
    ASSERT_EQ(Umo_Marquee_create(&m), 0u);
    EXPECT_EQ(m->behaviour, 0);
    EXPECT_EQ(m->direction, 1);
    EXPECT_EQ(m->amount, 6);
    EXPECT_EQ(m->delay, 85);
    EXPECT_EQ(m->loop, 0);
    Umo_Marquee_free(m);
}

TEST(PropertyFlags, SetAndTest)
{
    Umo_Property v{};
    Umo_Property_setInteger(&v, UmoProp_zIndex, 3);
    // The second argument gives the bits and the third the mask of bits that may change. Value 0
    // with the important bit as mask therefore clears just that bit: 0x5 becomes 0x4.
    Umo_Property_setFlags(&v, 0x5, 0x7);
    EXPECT_EQ(v.flags, 0x5);
    EXPECT_TRUE(Umo_Property_hasFlag(&v, UmoFlag_important));
    Umo_Property_setFlags(&v, 0, UmoFlag_important);
    EXPECT_FALSE(Umo_Property_hasFlag(&v, UmoFlag_important));
    EXPECT_TRUE(Umo_Property_hasFlag(&v, 0x4));
    Umo_Property_setInteger(&v, UmoProp_zIndex, 4);  // setters clear the flags
    EXPECT_EQ(v.flags, 0);
}

// ----------------------------------------------------------------- colours

TEST(Palette, EntriesAndWords)
{
    struct Case {
        std::uint32_t index;
        Colour colour;
    } cases[] = {{Palette_aqua, {0, 255, 255, 255}},   {Palette_black, {0, 0, 0, 255}},
                 {Palette_orange, {255, 165, 0, 255}}, {Palette_yellow, {255, 255, 0, 255}},
                 {Palette_white, {255, 255, 255, 255}}, {Palette_transparent, {0, 0, 0, 0}},
                 {99, {0, 0, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // Starting from nines shows that all four bytes are written, also for index 99, which is
        // not in the palette and gives transparent black.
        Colour got{9, 9, 9, 9};
        Colour_fromPalette(&got, c.index);
        EXPECT_TRUE(Colour_equal(&got, &c.colour));
    }
    Colour c{1, 2, 3, 4};
    // The word has red in its highest byte and alpha in its lowest.
    EXPECT_EQ(Colour_toWord(&c), 0x01020304u);
    Colour back{};
    Colour_fromWord(&back, 0x01020304u);
    EXPECT_TRUE(Colour_equal(&back, &c));
    Colour d{1, 2, 3, 5};
    EXPECT_FALSE(Colour_equal(&c, &d));

    // A colour value keeps its bytes in R, G, B, A memory order.
    Umo_Property v = colourValue(0x11, 0x22, 0x33, 0x44);
    // Memory order and word order are different things: on a little-endian machine data0 read as a
    // number would be 0x44332211. Go through getColour and toWord to get 0x11223344.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&v.data0);
    EXPECT_EQ(bytes[0], 0x11);
    EXPECT_EQ(bytes[3], 0x44);
    Colour got = Umo_Property_getColour(&v);
    EXPECT_EQ(Colour_toWord(&got), 0x11223344u);
}

}  // namespace
