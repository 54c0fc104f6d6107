// UTF-16 and 8-bit string functions: tables of cases per behaviour, the
// vector scans at every alignment and against unreadable pages, and the
// search against a plain reference.
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/heap.h"
#include "runtime/str.h"
#include "runtime/ustr.h"
#include "runtime/ustr_internal.h"
#include "tests/support/strings.h"

namespace {

using U = std::u16string;

// Owns a heap string from the module under test.
struct HeapU16 {
    char16_t* p;
    explicit HeapU16(char16_t* q) : p(q) {}
    // Takes ownership of the pointer given to the constructor and returns it to the module's heap,
    // so a string held here must not also be freed or grown by the test.
    ~HeapU16() { Heap_free(p); }
    // A copy would free the same block twice.
    HeapU16(const HeapU16&) = delete;
    HeapU16& operator=(const HeapU16&) = delete;
    // Returns a copy, so HeapU16(f()).str() stays valid after the temporary has freed the block.
    // An unexpected null shows up as a readable mismatch and not as a crash.
    U str() const { return p == nullptr ? U(u"<null>") : U(p); }
};

// The same ownership for 8-bit strings. It has no str(), since the tests read p directly, partly
// with explicit lengths to see embedded zeros.
struct Heap8 {
    char* p;
    explicit Heap8(char* q) : p(q) {}
    ~Heap8() { Heap_free(p); }
    Heap8(const Heap8&) = delete;
    Heap8& operator=(const Heap8&) = delete;
};

// Two pages, the second unreadable: text placed to end right at the
// boundary shows any read past the terminator into the next page.
class GuardPage {
public:
    GuardPage()
    {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        // Both pages are mapped in one call so that they are adjacent; only then does the first
        // byte after the text fall on the protected page.
        base_ = static_cast<char*>(mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base_ != MAP_FAILED)
            mprotect(base_ + page_, page_, PROT_NONE);
    }
    ~GuardPage()
    {
        if (base_ != MAP_FAILED)
            munmap(base_, 2 * page_);
    }
    bool ok() const { return base_ != MAP_FAILED; }
    // Copies s with its terminator so that the terminator is the last unit of
    // the readable page.
    char16_t* place(const U& s)
    {
        // Counts back from the page boundary in units. With 4096-byte pages, a text of 3 units
        // starts 8 bytes before the boundary and its terminator fills the last 2. The text plus
        // terminator has to fit in one page, and the next place() on the same object overwrites
        // it.
        char16_t* at = reinterpret_cast<char16_t*>(base_ + page_) - (s.size() + 1);
        std::memcpy(at, s.c_str(), (s.size() + 1) * sizeof(char16_t));
        return at;
    }

private:
    std::size_t page_;
    char* base_;
};

// ---------------------------------------------------------------------------
// Length and comparison

// The vector scans run at every level this processor has: 0 SSE2 (or plain
// loops), 1 AVX2, 2 AVX-512BW.
class ScanLevel : public testing::TestWithParam<int> {
protected:
    // setScanLevel returns 0 when the processor cannot run the level. The test is then skipped,
    // since it would otherwise repeat another level's result under this name.
    void SetUp() override
    {
        if (ustr_detail::setScanLevel(GetParam()) == 0)
            GTEST_SKIP() << "processor lacks scan level " << GetParam();
    }
    // The chosen level is kept in the module and not in the fixture, so the forced level is taken
    // off again; otherwise later tests would go on using it.
    void TearDown() override { ustr_detail::setScanLevel(-1); }
};

INSTANTIATE_TEST_SUITE_P(Levels, ScanLevel, testing::Values(0, 1, 2));

TEST_P(ScanLevel, LenEveryAlignmentAndLength)
{
    std::vector<char16_t> buffer(700, u'x');
    // 40 offsets of 2 bytes span 80 bytes, more than a 64-byte vector, so every start position
    // inside a block of any of the levels occurs.
    for (std::size_t offset = 0; offset < 40; ++offset) {
        for (std::size_t len = 0; len < 300; ++len) {
            // Refilled each time, because the terminator of the previous round would otherwise
            // still stand in the buffer and end a longer text too early.
            std::fill(buffer.begin(), buffer.end(), u'x');
            buffer[offset + len] = 0;
            ASSERT_EQ(UStr_len(buffer.data() + offset), len) << "offset " << offset;
        }
    }
    EXPECT_EQ(UStr_len(nullptr), 0u);
    // Units with only one byte zero are not terminators.
    const char16_t mixed[] = {0x0100, 0x0001, 0xFF00, 0x00FF, 0x8000, 0};
    // On a little-endian machine 0x0001 followed by 0xFF00 also puts two zero bytes side by side
    // across the unit border. A scan that looked for zero byte pairs without regard to units would
    // stop there and not at 5.
    EXPECT_EQ(UStr_len(mixed), 5u);
}

TEST_P(ScanLevel, LenStopsAtAnUnreadablePage)
{
    GuardPage guard;
    ASSERT_TRUE(guard.ok());
    // Each extra unit moves the start back by 2 bytes while the terminator stays on the last
    // readable unit. The lengths thus also go through all start alignments, and a block read that
    // crosses the boundary faults.
    for (std::size_t len = 0; len < 200; ++len)
        ASSERT_EQ(UStr_len(guard.place(U(len, u'a'))), len);
}

TEST_P(ScanLevel, CompareAtUnreadablePages)
{
    // Two guards, because both texts have to end at a boundary of their own in the first
    // comparison.
    GuardPage ga, gb;
    ASSERT_TRUE(ga.ok() && gb.ok());
    std::vector<char16_t> heapSide(300);
    for (std::size_t len = 0; len < 100; ++len) {
        U s(len, u'q');
        char16_t* a = ga.place(s);
        ASSERT_EQ(UStr_compare(a, gb.place(s)), 0) << len;
        // Longer other side, at every offset of a 16-unit block.
        U longer = s + u"r";
        // a stays at the page end while the other side moves unit by unit, so the two sides have
        // different alignments and a block that fits one may not fit the other.
        for (std::size_t off = 0; off < 16; ++off) {
            std::memcpy(heapSide.data() + off, longer.c_str(), (longer.size() + 1) * 2);
            ASSERT_EQ(UStr_compare(a, heapSide.data() + off), -u'r') << len << "/" << off;
            ASSERT_EQ(UStr_compare(heapSide.data() + off, a), u'r') << len << "/" << off;
        }
    }
}

TEST_P(ScanLevel, CompareDifferenceAtEveryPosition)
{
    std::vector<char16_t> a(200), b(200);
    for (std::size_t len = 1; len < 150; ++len) {
        // Every position for lengths below 40, where the short paths and block edges lie; every
        // seventh for longer texts to limit the run time.
        for (std::size_t at = 0; at < len; at += (len < 40 ? 1 : 7)) {
            for (std::size_t i = 0; i < len; ++i)
                a[i] = b[i] = static_cast<char16_t>(0x4000 + i);
            a[len] = b[len] = 0;
            b[at] = 0xF000;  // above: a - b is negative, beyond the signed 16-bit range
            ASSERT_EQ(UStr_compare(a.data(), b.data()), static_cast<int>(a[at]) - 0xF000);
            // Starting one unit later skips a difference at position 0, so the texts are equal
            // then; any other difference must give the same result from this odd start.
            ASSERT_EQ(UStr_compare(a.data() + 1, b.data() + 1), at == 0 ? 0 : static_cast<int>(a[at]) - 0xF000);
        }
    }
}

// Copy at every pair of alignments and many lengths: the copy matches and
// not one unit past the terminator is written.
TEST_P(ScanLevel, CopyEveryAlignmentNoWritePastTerminator)
{
    std::vector<char16_t> src(1200), dst(1300);
    // Mostly lengths on and next to multiples of 8, 16 and 32 units, which are the 16, 32 and 64
    // byte vectors, so that each switch between block and tail copying is crossed.
    for (std::size_t len : {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 95, 127, 128, 129, 200, 255, 256, 257, 511,
                            1000}) {
        for (std::size_t so = 0; so < 34; so += 3) {
            for (std::size_t dof = 0; dof < 34; dof += 5) {
                for (std::size_t i = 0; i < len; ++i)
                    src[so + i] = static_cast<char16_t>(0x100 + (i * 7919) % 0xD000);
                src[so + len] = 0;
                // A unit other than '#' behind the terminator: if the copy carried on past the
                // end, it would appear in the destination.
                src[so + len + 1] = u'Z';
                std::fill(dst.begin(), dst.end(), u'#');
                ASSERT_EQ(UStr_copy(dst.data() + dof, src.data() + so), dst.data() + dof);
                // len + 1 units, so the terminator is compared as well.
                ASSERT_EQ(std::memcmp(dst.data() + dof, src.data() + so, (len + 1) * 2), 0) << len << "/" << so << "/" << dof;
                // Looks at the whole destination, including the part before dof, since a copy that
                // aligns its first block could also write in front of the start.
                for (std::size_t i = 0; i < dst.size(); ++i) {
                    if (i < dof || i > dof + len) {
                        ASSERT_EQ(dst[i], u'#') << "written at " << i << " for " << len << "/" << so << "/" << dof;
                    }
                }
            }
        }
    }
}

TEST_P(ScanLevel, CopyFromTheEndOfAReadablePage)
{
    GuardPage guard;
    ASSERT_TRUE(guard.ok());
    std::vector<char16_t> dst(400);
    for (std::size_t len = 0; len < 300; ++len) {
        const U s(len, u'k');
        // len % 9 varies the destination's alignment as the source's changes with the length.
        // UStr_copy returns its destination, so the string built here is read from the copy.
        ASSERT_EQ(U(UStr_copy(dst.data() + len % 9, guard.place(s))), s);
    }
}

// Long strings whose blocks cross pages at every relative offset, against a
// reference comparison.
TEST_P(ScanLevel, CompareLongStringsAgainstReference)
{
    // A fixed seed, so the round number printed on a failure leads to the same texts again.
    std::mt19937 rng(7);
    std::vector<char16_t> a(6000), b(6000);
    for (int round = 0; round < 300; ++round) {
        const std::size_t len = rng() % 5000;
        const std::size_t oa = rng() % 64, ob = rng() % 64;
        // 1 + rng() % 0xFFFF lies between 1 and 0xFFFF, so no unit ends the text by accident. Both
        // sides start out equal at different offsets.
        for (std::size_t i = 0; i < len; ++i)
            a[oa + i] = b[ob + i] = static_cast<char16_t>(1 + rng() % 0xFFFF);
        a[oa + len] = 0;
        b[ob + len] = 0;
        int expected = 0;
        // Every fourth round stays equal. The others replace one unit, which may by chance draw
        // the old value; expected is computed from the units themselves and is then correctly 0.
        if (len > 0 && round % 4 != 0) {
            const std::size_t at = rng() % len;
            b[ob + at] = static_cast<char16_t>(1 + rng() % 0xFFFF);
            // In some rounds b ends at this position instead, so a longer a meets a terminator in
            // the middle and the result is a's own unit.
            if (round % 5 == 0)
                b[ob + at] = 0;
            expected = static_cast<int>(a[oa + at]) - static_cast<int>(b[ob + at]);
        }
        ASSERT_EQ(UStr_compare(a.data() + oa, b.data() + ob), expected) << round;
        ASSERT_EQ(UStr_len(a.data() + oa), len);
    }
}

// One row for all comparison functions. Each uses only some of the fields: b or s8 is the
// right-hand side, and n matters to the bounded forms alone.
struct CompareCase {
    const char* id;
    int (*fn)(const char16_t*, const char16_t*, const char*, std::size_t);
    const char16_t* a;
    const char16_t* b;
    const char* s8;
    std::size_t n;
    int expected;
};

// The adapters give eight functions one signature so that a table row can name any of them;
// arguments that a function does not take are dropped here.
int callCompare(const char16_t* a, const char16_t* b, const char*, std::size_t) { return UStr_compare(a, b); }
int callCompareN(const char16_t* a, const char16_t* b, const char*, std::size_t n) { return UStr_compareN(a, b, n); }
int callNarrow(const char16_t* a, const char16_t*, const char* s, std::size_t) { return UStr_compareNarrow(a, s); }
int callNarrowN(const char16_t* a, const char16_t*, const char* s, std::size_t n) { return UStr_compareNarrowN(a, s, n); }
int callNoCase(const char16_t* a, const char16_t* b, const char*, std::size_t) { return UStr_compareNoCase(a, b); }
int callNoCaseN(const char16_t* a, const char16_t* b, const char*, std::size_t n) { return UStr_compareNoCaseN(a, b, n); }
int callNarrowNoCase(const char16_t* a, const char16_t*, const char* s, std::size_t) { return UStr_compareNarrowNoCase(a, s); }
int callNarrowNoCaseN(const char16_t* a, const char16_t*, const char* s, std::size_t n)
{
    return UStr_compareNarrowNoCaseN(a, s, n);
}

class UStrCompareTable : public testing::TestWithParam<CompareCase> {};

TEST_P(UStrCompareTable, Result)
{
    const CompareCase& c = GetParam();
    EXPECT_EQ(c.fn(c.a, c.b, c.s8, c.n), c.expected);
}

// Results are the difference of the first unequal units: "ab" against "abc" gives 0 - 'c'. A null
// on either side gives -1, but a count of 0 is looked at first and gives 0 even for null. Most
// forms that ignore case subtract the lower-case units, so 'B' against 'c' is 'b' - 'c', or -1.
// UStr_compareNarrowNoCase is the exception: it returns the difference of the original units, 'B'
// - 'c', or -33, while its bounded form gives -1.
const CompareCase k_compareCases[] = {
    {"equal", callCompare, u"abc", u"abc", nullptr, 0, 0},
    {"prefix_shorter", callCompare, u"ab", u"abc", nullptr, 0, -'c'},
    {"unit_difference", callCompare, u"a\u00E9", u"a\u00E8", nullptr, 0, 1},
    {"null_left", callCompare, nullptr, u"a", nullptr, 0, -1},
    {"null_right", callCompare, u"a", nullptr, nullptr, 0, -1},
    {"n_zero_before_null", callCompareN, nullptr, u"a", nullptr, 0, 0},
    {"n_null", callCompareN, nullptr, u"a", nullptr, 1, -1},
    {"n_stops", callCompareN, u"abcX", u"abcY", nullptr, 3, 0},
    {"n_sees", callCompareN, u"abcX", u"abcY", nullptr, 4, 'X' - 'Y'},
    {"n_past_end", callCompareN, u"ab", u"ab", nullptr, 10, 0},
    {"narrow_equal", callNarrow, u"caf\u00E9", nullptr, "caf\xE9", 0, 0},
    {"narrow_latin1_widening", callNarrow, u"\u00FF", nullptr, "\xFE", 0, 1},
    {"narrow_null", callNarrow, nullptr, nullptr, "a", 0, -1},
    {"narrow_n_zero", callNarrowN, nullptr, nullptr, "a", 0, 0},
    {"narrow_n", callNarrowN, u"abz", nullptr, "aby", 2, 0},
    {"narrow_n_null", callNarrowN, u"a", nullptr, nullptr, 1, -1},
    {"nocase_ascii", callNoCase, u"HeLLo", u"hello", nullptr, 0, 0},
    {"nocase_latin1", callNoCase, u"\u00C4bc", u"\u00E4BC", nullptr, 0, 0},
    {"nocase_no_folding", callNoCase, u"Stra\u00DFe", u"STRASSE", nullptr, 0, 0xDF - 's'},
    {"nocase_times_sign_unmapped", callNoCase, u"\u00D7", u"\u00F7", nullptr, 0, 0xD7 - 0xF7},
    {"nocase_extended_a", callNoCase, u"\u0139\u0100", u"\u013A\u0101", nullptr, 0, 0},
    {"nocase_dotted_i", callNoCase, u"\u0130", u"i", nullptr, 0, 0},
    {"nocase_dotless_i_differs", callNoCase, u"\u0131", u"I", nullptr, 0, 0x131 - 'i'},
    {"nocase_y_diaeresis", callNoCase, u"\u0178", u"\u00FF", nullptr, 0, 0},
    {"nocase_above_range", callNoCase, u"\u0410", u"\u0430", nullptr, 0, 0x410 - 0x430},
    {"nocase_result_after_mapping", callNoCase, u"B", u"c", nullptr, 0, 'b' - 'c'},
    {"nocase_n", callNoCaseN, u"ABx", u"aby", nullptr, 2, 0},
    {"nocase_n_zero", callNoCaseN, u"a", u"b", nullptr, 0, 0},
    {"narrow_nocase_equal", callNarrowNoCase, u"\u00C9T\u00C9", nullptr, "\xE9t\xE9", 0, 0},
    {"narrow_nocase_unmapped_result", callNarrowNoCase, u"B", nullptr, "c", 0, 'B' - 'c'},
    {"narrow_nocase_null", callNarrowNoCase, u"a", nullptr, nullptr, 0, -1},
    {"narrow_nocase_n_mapped_result", callNarrowNoCaseN, u"B", nullptr, "c", 1, 'b' - 'c'},
    {"narrow_nocase_n_stops", callNarrowNoCaseN, u"ABx", nullptr, "aby", 2, 0},
    {"narrow_nocase_n_zero", callNarrowNoCaseN, nullptr, nullptr, nullptr, 0, 0},
};

// The row ids become the test names, so each has to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, UStrCompareTable, testing::ValuesIn(k_compareCases),
                         [](const testing::TestParamInfo<CompareCase>& p) { return std::string(p.param.id); });

TEST(StrCompareNoCaseN, LatinOneAndLimits)
{
    EXPECT_EQ(Str_compareNoCaseN("HTTP/1.1", "http/1.0", 7), 0);
    // The eighth character is the first that differs, so the same pair is equal with a limit of 7
    // and gives 1 with 8.
    EXPECT_EQ(Str_compareNoCaseN("HTTP/1.1", "http/1.0", 8), '1' - '0');
    EXPECT_EQ(Str_compareNoCaseN("\xC9t\xC9", "\xE9T\xE9", 3), 0);
    EXPECT_EQ(Str_compareNoCaseN("A", "b", 1), 'a' - 'b');
    // The shorter text ends inside the limit of 5: the third step compares a terminator with 'c'
    // and the comparison stops there.
    EXPECT_EQ(Str_compareNoCaseN("ab", "abc", 5), -'c');
    // The two codes lie 0x20 apart like a letter pair but are not one, so they must stay
    // different.
    EXPECT_EQ(Str_compareNoCaseN("\xFF", "\xDF", 1), 0xFF - 0xDF);
    EXPECT_EQ(Str_compareNoCaseN(nullptr, "a", 0), 0);
    EXPECT_EQ(Str_compareNoCaseN(nullptr, "a", 1), -1);
}

TEST(UStrCase, MappingTable)
{
    struct Row {
        char16_t unit, lower, upper;
    };
    // The rows sit at the edges of the mapping. 0xD7 and 0xF7 lie among the Latin-1 letters but do
    // not change. From 0x139 to 0x148 the odd unit is the upper case, while around 0x100 and 0x14A
    // it is the even one, so one parity rule does not fit all. Some pairs work in one direction
    // only: 0x130 lowers to 'i', but 'i' does not come back to 0x130. Units such as 0x0410 lie
    // outside the mapping and stay.
    const Row rows[] = {
        {u'A', u'a', u'A'},       {u'z', u'z', u'Z'},       {u'@', u'@', u'@'},
        {0xC0, 0xE0, 0xC0},       {0xDE, 0xFE, 0xDE},       {0xD7, 0xD7, 0xD7},
        {0xF7, 0xF7, 0xF7},       {0xDF, 0xDF, 0xDF},       {0xB5, 0xB5, 0xB5},
        {0xFF, 0xFF, 0x178},      {0x178, 0xFF, 0x178},     {0x100, 0x101, 0x100},
        {0x12F, 0x12F, 0x12E},    {0x130, u'i', 0x130},     {0x131, 0x131, u'I'},
        {0x132, 0x133, 0x132},    {0x137, 0x137, 0x136},    {0x138, 0x138, 0x138},
        {0x139, 0x13A, 0x139},    {0x148, 0x148, 0x147},    {0x149, 0x149, 0x149},
        {0x14A, 0x14B, 0x14A},    {0x177, 0x177, 0x176},    {0x179, 0x17A, 0x179},
        {0x17E, 0x17E, 0x17D},    {0x17F, 0x17F, u'S'},     {0x180, 0x180, 0x180},
        {0x0410, 0x0410, 0x0410}, {0xFF21, 0xFF21, 0xFF21},
    };
    for (const Row& r : rows) {
        char16_t s[2] = {r.unit, 0};
        UStr_toLower(s);
        EXPECT_EQ(s[0], r.lower) << std::hex << unsigned(r.unit);
        // The first call changed the unit in place, so it is set back; otherwise the upper-case
        // check would start from the lowered unit.
        s[0] = r.unit;
        UStr_toUpper(s);
        EXPECT_EQ(s[0], r.upper) << std::hex << unsigned(r.unit);
    }
    UStr_toLower(nullptr);
    UStr_toUpper(nullptr);
}

TEST(UStrCase, Capitalise)
{
    // A word goes on over both kinds of apostrophe but starts anew after a hyphen or space. A
    // digit counts as part of the word, so "3rd" keeps its small r.
    const struct {
        const char16_t* in;
        const char16_t* out;
    } rows[] = {
        {u"o'neil's", u"O'neil's"},
        {u"x-ray", u"X-Ray"},
        {u"hello  world", u"Hello  World"},
        {u"rock\u2019n roll", u"Rock\u2019n Roll"},
        {u"3rd time", u"3rd Time"},
        {u"caf\u00E9 bar", u"Caf\u00E9 Bar"},
        {u"\u00E9a", u"\u00C9A"},  // units of 127 and above start a word
        {u"", u""},
    };
    for (const auto& r : rows) {
        // A copy, because the function writes into its argument and the rows are literals.
        U s = r.in;
        UStr_capitalise(s.data());
        EXPECT_EQ(s, U(r.out)) << TestStr_utf8(r.in);
    }
    UStr_capitalise(nullptr);
}

// ---------------------------------------------------------------------------
// Copying, appending, duplication

TEST(UStrCopy, CopyAndConcat)
{
    char16_t buf[32];
    // The marks show which units a call really wrote. Results are therefore read with a fixed
    // length, as a bounded copy may leave no terminator.
    std::fill(std::begin(buf), std::end(buf), u'#');
    EXPECT_EQ(UStr_copy(buf, u"abc"), buf);
    EXPECT_EQ(U(buf), u"abc");

    std::fill(std::begin(buf), std::end(buf), u'#');
    UStr_copyN(buf, u"abcdef", 3);
    EXPECT_EQ(U(buf, 4), u"abc#");  // no terminator after n units
    UStr_copyN(buf, u"ab", 5);
    EXPECT_EQ(U(buf, 4), U(u"ab\0#", 4));  // one terminator, no zero fill

    std::fill(std::begin(buf), std::end(buf), u'#');
    UStr_copyNarrowN(buf, "x\xE9yz", 3);
    EXPECT_EQ(U(buf, 4), u"x\u00E9y#");
    UStr_copyNarrowN(buf, "q", 3);
    EXPECT_EQ(U(buf, 3), U(u"q\0y", 3));

    UStr_copy(buf, u"ab");
    EXPECT_EQ(UStr_concat(buf, u"cd"), buf);
    EXPECT_EQ(U(buf), u"abcd");
    EXPECT_EQ(UStr_concat(nullptr, u"x"), nullptr);
    EXPECT_EQ(UStr_concat(buf, nullptr), nullptr);
    // Takes only "ef" from the four units and, unlike UStr_copyN, ends the result with a
    // terminator.
    EXPECT_EQ(UStr_concatN(buf, u"efgh", 2), buf);
    EXPECT_EQ(U(buf), u"abcdef");
    EXPECT_EQ(UStr_concatN(buf, u"", 4), buf);
    // A count of 0 is accepted before the null is looked at; with a count of 1 the same null makes
    // the call return null.
    EXPECT_EQ(UStr_concatN(buf, nullptr, 0), buf);
    EXPECT_EQ(UStr_concatN(buf, nullptr, 1), nullptr);
    // The refused calls above have not changed the text.
    EXPECT_EQ(U(buf), u"abcdef");
}

TEST(UStrDup, Variants)
{
    EXPECT_EQ(HeapU16(UStr_dup(u"hello")).str(), u"hello");
    EXPECT_EQ(UStr_dup(nullptr), nullptr);
    EXPECT_EQ(HeapU16(UStr_dupN(u"hello", 3)).str(), u"hel");
    // The count is an upper limit: the copy ends at the terminator after 2 units and the remaining
    // 28 are not read.
    EXPECT_EQ(HeapU16(UStr_dupN(u"he", 30)).str(), u"he");
    EXPECT_EQ(HeapU16(UStr_dupN(u"he", 0)).str(), u"");
    EXPECT_EQ(UStr_dupN(nullptr, 3), nullptr);
    EXPECT_EQ(HeapU16(UStr_dupNarrow("a\xE9")).str(), u"a\u00E9");
    EXPECT_EQ(UStr_dupNarrow(nullptr), nullptr);
    {
        HeapU16 d(UStr_dupNarrowN("a\0b", 3));  // exactly n bytes, zeros included
        ASSERT_NE(d.p, nullptr);
        // Four units are compared, the three copied ones and the terminator added behind them,
        // since a comparison by terminator would stop after the a.
        EXPECT_EQ(U(d.p, 4), U(u"a\0b\0", 4));
    }
    {
        Heap8 d(UStr_dupToNarrowN(u"A\u00E9\u20AC\0z", 5));
        ASSERT_NE(d.p, nullptr);
        // Each unit keeps only its low byte, so 0x20AC becomes 0xAC. The zero among the five units
        // is copied like the others, and a sixth byte ends the string.
        EXPECT_EQ(std::string(d.p, 6), std::string("A\xE9\xAC\0z\0", 6));
    }
    Heap8 s(Str_dup("text"));
    EXPECT_STREQ(s.p, "text");
    Heap8 sn(Str_dupN("text", 2));
    EXPECT_STREQ(sn.p, "te");
    Heap8 sl(Str_dupN("te", 99));
    EXPECT_STREQ(sl.p, "te");
    EXPECT_EQ(Str_dup(nullptr), nullptr);
}

TEST(UStrDup, OversizedRequestsFailCleanly)
{
    (void)Heap_takeOutOfMemoryFlag();
    // The sizes overflow or exceed the heap's limit: no allocation, no read.
    EXPECT_EQ(UStr_dupNarrowN("x", SIZE_MAX / 2), nullptr);
    // The terminator and the unit size are what overflow: with a 64-bit size, SIZE_MAX / 2 + 1
    // units of 2 bytes come to 2^64, which wraps to 0. The request has to be refused and flagged,
    // and not served with a tiny block.
    EXPECT_EQ(Heap_takeOutOfMemoryFlag(), 1);
    // Here adding one byte for the terminator already wraps to 0.
    EXPECT_EQ(UStr_dupToNarrowN(u"x", SIZE_MAX), nullptr);
    EXPECT_EQ(Heap_takeOutOfMemoryFlag(), 1);
}

TEST(UStrAppend, GrowsAndKeepsOnNull)
{
    // Appending to null starts a new heap string, so a caller can build up a text without a
    // special first step.
    char16_t* s = UStr_append(nullptr, u"ab");
    ASSERT_NE(s, nullptr);
    // The result replaces s. The block may have moved, so the old pointer must not be used after a
    // successful append.
    s = UStr_append(s, u"cd");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(UStr_append(s, nullptr), s);
    s = UStr_appendNarrow(s, "\xE9!");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(U(s), u"abcd\u00E9!");
    EXPECT_EQ(UStr_appendNarrow(s, nullptr), s);
    // Appending a tail of itself survives the move of the block.
    U expected = u"abcd\u00E9!";
    for (int i = 0; i < 6; ++i) {
        // s + 4 points into the block that is about to grow, so the source has to be found again
        // if the block moves. The tail doubles from 2 to 64 units over the six rounds and the text
        // goes from 6 to 132 units, which makes a move likely.
        char16_t* grown = UStr_append(s, s + 4);
        ASSERT_NE(grown, nullptr);
        s = grown;
        expected += expected.substr(4);
    }
    EXPECT_EQ(U(s), expected);
    // Freed by hand because s was replaced along the way; an owner set up at the start would hold
    // an outdated pointer.
    Heap_free(s);
}

TEST(UStrJoin, Cases)
{
    const char16_t* three[] = {u"x", u"y", u"z"};
    EXPECT_EQ(HeapU16(UStr_join(three, u", ", 3)).str(), u"x, y, z");
    EXPECT_EQ(HeapU16(UStr_join(three, u", ", 1)).str(), u"x");
    // With a count of 0 or less the array is not looked at and may be null. The result is still an
    // empty heap string that the caller frees.
    EXPECT_EQ(HeapU16(UStr_join(nullptr, u", ", 0)).str(), u"");
    EXPECT_EQ(HeapU16(UStr_join(nullptr, u", ", -4)).str(), u"");
    // A null entry counts as an empty one and keeps its separators: a, nothing, nothing, b joined
    // by three slashes gives a///b.
    const char16_t* holes[] = {u"a", nullptr, u"", u"b"};
    EXPECT_EQ(HeapU16(UStr_join(holes, u"/", 4)).str(), u"a///b");
    EXPECT_EQ(HeapU16(UStr_join(three, nullptr, 3)).str(), u"xyz");
}

// ---------------------------------------------------------------------------
// Searching

TEST(UStrFind, Characters)
{
    const char16_t* s = u"a/b/c";
    EXPECT_EQ(UStr_findChar(s, u'/'), s + 1);
    EXPECT_EQ(UStr_findLastChar(s, u'/'), s + 3);
    EXPECT_EQ(UStr_findChar(s, u'z'), nullptr);
    EXPECT_EQ(UStr_findChar(s, 0), nullptr);  // the terminator is not found
    EXPECT_EQ(UStr_findLastChar(s, u'z'), nullptr);
    // The count covers a/b/ only. The c at index 4 is first included with a count of 5.
    EXPECT_EQ(UStr_findCharN(s, u'c', 4), nullptr);
    EXPECT_EQ(UStr_findCharN(s, u'c', 5), s + 4);
    EXPECT_EQ(UStr_findCharN(u"ab\0c", u'c', 4), nullptr);  // stops at the terminator
    // The cast picks the const overload; a bare nullptr would fit the mutable one as well.
    EXPECT_EQ(UStr_findChar(static_cast<const char16_t*>(nullptr), u'a'), nullptr);
    char16_t mutableText[] = u"xyz";
    // A writable text gives a writable result, so the caller can change the unit it found without
    // a cast.
    char16_t* hit = UStr_findChar(mutableText, u'y');
    ASSERT_NE(hit, nullptr);
    *hit = u'Y';
    EXPECT_EQ(U(mutableText), u"xYz");
}

TEST(UStrFind, Substrings)
{
    const char16_t* hay = u"abcabcabd";
    EXPECT_EQ(UStr_find(hay, u"abd"), hay + 6);
    EXPECT_EQ(UStr_find(hay, u"abc"), hay);
    EXPECT_EQ(UStr_find(hay, u""), hay);
    // The needle matches up to the end of the text and then wants one more unit, so the terminator
    // has to end the attempt.
    EXPECT_EQ(UStr_find(hay, u"abdx"), nullptr);
    EXPECT_EQ(UStr_find(u"", u"a"), nullptr);
    const char16_t* cafe = u"caf\u00E9!";
    EXPECT_EQ(UStr_findNarrow(cafe, "\xE9!"), cafe + 3);
    EXPECT_EQ(UStr_findNarrow(hay, "cab"), hay + 2);
    EXPECT_EQ(UStr_findNarrow(hay, ""), hay);
    // A zero in the middle: the counted search must go past it and find the first bc at index 2.
    const char16_t text[] = {u'a', 0, u'b', u'c', u'b', u'c'};
    EXPECT_EQ(UStr_findNarrowN(text, 6, "bc", 2), text + 2);
    EXPECT_EQ(UStr_findNarrowN(text, 6, std::string("\0b", 2).c_str(), 2), text + 1);  // zeros are units
    // The first three units end with b, so the match would need a unit outside the count and is
    // not reported.
    EXPECT_EQ(UStr_findNarrowN(text, 3, "bc", 2), nullptr);
    EXPECT_EQ(UStr_findNarrowN(text, 6, "bc", 0), text);
    // An empty or null needle is found at the start of the text.
    EXPECT_EQ(UStr_findNarrowN(text, 6, nullptr, 2), text);
}

// The search against std::u16string::find over random texts of a two-letter
// alphabet, with needles long enough to take the prefix-table path.
TEST(UStrFind, AgreesWithReference)
{
    std::mt19937 rng(1234);
    for (int round = 0; round < 400; ++round) {
        const std::size_t hayLen = rng() % 300;
        const std::size_t needleLen = 1 + rng() % 40;
        U hay, needle;
        // One unit in eight is a 'b', the rest are 'a'. Long runs of 'a' give many partial
        // matches, which is where a wrong step back in the search would show.
        for (std::size_t i = 0; i < hayLen; ++i)
            hay += static_cast<char16_t>(u'a' + (rng() % 8 == 0));
        for (std::size_t i = 0; i < needleLen; ++i)
            needle += static_cast<char16_t>(u'a' + (rng() % 8 == 0));
        // Long needles seldom occur by chance, so every third round plants one. The position is
        // below hayLen - needleLen, so the replacement fits and the length stays the same.
        if (round % 3 == 0 && hayLen > needleLen)
            hay.replace(rng() % (hayLen - needleLen), needleLen, needle);
        const std::size_t expected = hay.find(needle);
        const char16_t* found = UStr_find(hay.c_str(), needle.c_str());
        // Both sides are turned into an offset, with npos for no match, so the earliest position
        // is checked and not just whether there is one.
        ASSERT_EQ(found == nullptr ? U::npos : static_cast<std::size_t>(found - hay.c_str()), expected)
            << TestStr_utf8(hay) << " / " << TestStr_utf8(needle);
        // The units are only 'a' and 'b', so narrowing them loses nothing and the 8-bit search
        // must give the same offset.
        std::string needle8(needle.begin(), needle.end());
        const char16_t* found8 = UStr_findNarrowN(hay.data(), hay.size(), needle8.c_str(), needle8.size());
        ASSERT_EQ(found8 == nullptr ? U::npos : static_cast<std::size_t>(found8 - hay.c_str()), expected);
    }
}

TEST(UStrFind, LongPeriodicNeedleIsLinear)
{
    // A text that makes a direct search quadratic: 200000 'a' and a needle of
    // 5000 'a' closed by a 'b'.
    U hay(200000, u'a');
    U needle = U(5000, u'a') + u"b";
    // The text has no b yet, so the search must go through all of it. Trying every start directly
    // would take about 200000 times 5000, or a thousand million, comparisons.
    EXPECT_EQ(UStr_find(hay.c_str(), needle.c_str()), nullptr);
    hay += u'b';
    // The b closes the text at index 200000 and the needle has 5000 units before it, so the match
    // starts at 195000. The addresses are taken anew because the append may have moved the buffer.
    EXPECT_EQ(UStr_find(hay.c_str(), needle.c_str()), hay.c_str() + 200000 - 5000);
}

// ---------------------------------------------------------------------------
// Classification and in-place changes

TEST(UStrMisc, RemoveClassifyReverse)
{
    char16_t s[] = u"a-b--c-";
    // The kept units move to the front in order and their number is returned; the caller has to
    // use that 3, as the check below does by reading a fixed length.
    EXPECT_EQ(UStr_removeChar(s, 7, u'-'), 3u);
    EXPECT_EQ(U(s, 3), u"abc");
    EXPECT_EQ(s[7], 0);  // nothing written past the kept units' old places

    // 0x7F is the last unit that still counts as ASCII.
    EXPECT_EQ(UStr_isAscii(u"plain text~\x7F"), 1);
    EXPECT_EQ(UStr_isAscii(u"caf\u00E9"), 0);
    EXPECT_EQ(UStr_isAscii(nullptr), 1);

    EXPECT_EQ(UStr_hasRtl(u"abc\u05D0", 4), 1);
    // The Hebrew letter is the fourth unit, so a count of 3 does not reach it.
    EXPECT_EQ(UStr_hasRtl(u"abc\u05D0", 3), 0);
    // These rows fix the edges of the ranges: U+0E5B still counts as right-to-left while U+0E5C
    // and U+058F do not, and in the upper range U+FB1D counts and U+FEFD does not.
    EXPECT_EQ(UStr_hasRtl(u"\u0E5B", 1), 1);
    EXPECT_EQ(UStr_hasRtl(u"\u0E5C\u058F", 2), 0);
    EXPECT_EQ(UStr_hasRtl(u"\uFB1D", 1), 1);
    EXPECT_EQ(UStr_hasRtl(u"\uFEFD", 1), 0);
    const char16_t withZero[] = {u'a', 0, 0x0627};
    EXPECT_EQ(UStr_hasRtl(withZero, 3), 1);  // terminators are not special
    EXPECT_EQ(UStr_hasRtl(nullptr, 3), 0);
    EXPECT_EQ(UStr_hasRtl(u"\u05D0", 0), 0);

    char16_t r[] = u"abcde";
    // Only the first three units change places, giving cbade; reversing that whole text then gives
    // edabc.
    UStr_reverseN(r, 3);
    EXPECT_EQ(U(r), u"cbade");
    UStr_reverse(r);
    EXPECT_EQ(U(r), u"edabc");
    UStr_reverse(nullptr);
}

TEST(UStrCollapseSpace, Cases)
{
    // Runs of white space become one space and those at the ends vanish. The count cuts the input
    // first: four units of "x  y  z" are x, two spaces and y, which gives "x y". The text may also
    // end before the count, at its terminator.
    const struct {
        const char* id;
        const char16_t* in;
        std::size_t n;
        const char16_t* out;
    } rows[] = {
        {"runs_and_ends", u"  a \t b  ", 9, u"a b"},
        {"all_space", u" \r\n\t\v\f ", 7, u""},
        {"prefix_only", u"x  y  z", 4, u"x y"},
        {"zero_n", u"abc", 0, u""},
        {"stops_at_terminator", u"a  b", 100, u"a b"},
        {"no_space", u"abc", 3, u"abc"},
        {"nbsp_is_not_space", u"a\u00A0 b", 4, u"a\u00A0 b"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id);
        EXPECT_EQ(HeapU16(UStr_collapseSpaceN(r.in, r.n)).str(), U(r.out));
    }
    EXPECT_EQ(HeapU16(UStr_collapseSpace(u"\t lead and trail \n")).str(), u"lead and trail");
    // Null gives null and not an empty string, so the two can be told apart.
    EXPECT_EQ(UStr_collapseSpace(nullptr), nullptr);
    EXPECT_EQ(UStr_collapseSpaceN(nullptr, 4), nullptr);
}

// ---------------------------------------------------------------------------
// Percent escapes

TEST(UStrPercent, Unescape)
{
    // Only % with two hex digits is replaced; anything else stays as it is. In "%%41" the first %
    // is followed by another % and stays, then %41 becomes A. %00 is left alone, since a zero unit
    // would end the text there.
    const struct {
        const char16_t* in;
        const char16_t* out;
    } rows[] = {
        {u"a%41%zz%00", u"aA%zz%00"},
        {u"%e9%E9", u"\u00E9\u00E9"},
        {u"%", u"%"},
        {u"%4", u"%4"},
        {u"100%", u"100%"},
        {u"%%41", u"%A"},
        {u"%c3%a9", u"\u00C3\u00A9"},  // no multi-byte decoding
        {u"%2", u"%2"},
    };
    for (const auto& r : rows) {
        U s = r.in;
        EXPECT_EQ(UStr_unescapePercent(s.data()), s.data());
        // Read through c_str() up to the new terminator: the result is shorter than the input, and
        // s itself still has the old length.
        EXPECT_EQ(U(s.c_str()), U(r.out)) << TestStr_utf8(r.in);
    }
    EXPECT_EQ(UStr_unescapePercent(nullptr), nullptr);
}

TEST(UStrPercent, Escape)
{
    EXPECT_EQ(HeapU16(UStr_escapeChar(u"a b", u' ')).str(), u"a%20b");
    EXPECT_EQ(HeapU16(UStr_escapeChar(u"  ", u' ')).str(), u"%20%20");
    // The escape has two digits only, so 0x20AC is written as %AC. Unescaping that gives 0xAC and
    // not the original unit.
    EXPECT_EQ(HeapU16(UStr_escapeChar(u"x\u20ACy", 0x20AC)).str(), u"x%ACy");  // low byte of the unit
    EXPECT_EQ(HeapU16(UStr_escapeChar(u"", u' ')).str(), u"");
    EXPECT_EQ(UStr_escapeChar(nullptr, u' '), nullptr);
    EXPECT_EQ(HeapU16(UStr_escapeChars(u"a b#c?", u" #?")).str(), u"a%20b%23c%3F");
    // An empty set escapes nothing and still returns a new string, whereas a null set returns
    // null.
    EXPECT_EQ(HeapU16(UStr_escapeChars(u"abc", u"")).str(), u"abc");
    EXPECT_EQ(UStr_escapeChars(u"abc", nullptr), nullptr);
    EXPECT_EQ(UStr_escapeChars(nullptr, u"a"), nullptr);
}

// ---------------------------------------------------------------------------
// Numbers

enum class Parser { U16, UInt, Int };

// One row for all three parsers. stopOffset is where the parser must leave the stop pointer, on
// success and on failure; value counts only when ok is set.
struct ParseCase {
    const char* id;
    Parser parser;
    const char16_t* text;
    int endOffset;  // -1: no end pointer
    bool ok;
    long long value;
    int stopOffset;
};

class UStrParse : public testing::TestWithParam<ParseCase> {};

TEST_P(UStrParse, Result)
{
    const ParseCase& c = GetParam();
    const char16_t* end = c.endOffset < 0 ? nullptr : c.text + c.endOffset;
    const char16_t* stop = nullptr;
    // Stands for an untouched result. Each branch presets its variable to 4242 and, on failure,
    // keeps -777 if that is still there or reports -1 if the parser wrote to it.
    long long value = -777;
    int ok = 0;
    switch (c.parser) {
    case Parser::U16: {
        std::uint16_t v = 4242;
        ok = UStr_parseU16(c.text, end, &stop, &v);
        value = ok ? static_cast<long long>(v) : (v == 4242 ? -777LL : -1LL);
        break;
    }
    case Parser::UInt: {
        std::uint32_t v = 4242;
        ok = UStr_parseUInt(c.text, end, &stop, &v);
        value = ok ? static_cast<long long>(v) : (v == 4242 ? -777LL : -1LL);
        break;
    }
    case Parser::Int: {
        std::int32_t v = 4242;
        ok = UStr_parseInt(c.text, end, &stop, &v);
        value = ok ? static_cast<long long>(v) : (v == 4242 ? -777LL : -1LL);
        break;
    }
    }
    EXPECT_EQ(ok != 0, c.ok);
    EXPECT_EQ(value, c.ok ? c.value : -777) << "value must stay untouched on failure";
    // Checked for failures too: the stop pointer is set to the unit that could not be taken.
    EXPECT_EQ(stop - c.text, c.stopOffset);
}

// Without an end pointer the digits must run up to the terminator, so "12a" fails at offset 2,
// while an end at 2 makes it 12. On overflow the stop is at the digit that no longer fits: "65536"
// gives 6553 after four digits, and the last 6 would exceed 65535. A minus sign counts in the
// offset, so "-2147483649" stops at 10. "4294967297" would wrap to 1 in 32 bits and has to be
// refused.
const ParseCase k_parseCases[] = {
    {"u16_max", Parser::U16, u"65535", -1, true, 65535, 5},
    {"u16_over", Parser::U16, u"65536", -1, false, 0, 4},
    {"u16_leading_zeros", Parser::U16, u"0000065535", -1, true, 65535, 10},
    {"u16_trailing_letter", Parser::U16, u"12a", -1, false, 0, 2},
    {"u16_end_before_letter", Parser::U16, u"12a", 2, true, 12, 2},
    {"u16_empty", Parser::U16, u"", -1, false, 0, 0},
    {"u16_end_at_start", Parser::U16, u"12", 0, false, 0, 0},
    {"u16_no_sign", Parser::U16, u"-1", -1, false, 0, 0},
    {"uint_max", Parser::UInt, u"4294967295", -1, true, 4294967295LL, 10},
    {"uint_over", Parser::UInt, u"4294967296", -1, false, 0, 9},
    {"uint_far_over", Parser::UInt, u"99999999999999999999", -1, false, 0, 9},
    {"uint_space", Parser::UInt, u" 1", -1, false, 0, 0},
    {"uint_plus", Parser::UInt, u"+1", -1, false, 0, 0},
    {"int_min", Parser::Int, u"-2147483648", -1, true, INT_MIN, 11},
    {"int_max", Parser::Int, u"2147483647", -1, true, INT_MAX, 10},
    {"int_over", Parser::Int, u"2147483648", -1, false, 0, 9},
    {"int_under", Parser::Int, u"-2147483649", -1, false, 0, 10},
    {"int_wrap_value", Parser::Int, u"4294967297", -1, false, 0, 9},
    {"int_minus_zero", Parser::Int, u"-0", -1, true, 0, 2},
    {"int_plus", Parser::Int, u"+5", -1, false, 0, 0},
    {"int_minus_alone", Parser::Int, u"-", -1, false, 0, 1},
    {"int_double_minus", Parser::Int, u"--1", -1, false, 0, 1},
    {"int_end_after_minus", Parser::Int, u"-12", 1, false, 0, 1},
    {"int_end_mid", Parser::Int, u"-123", 3, true, -12, 3},
    {"int_fullwidth_digit", Parser::Int, u"1\uFF12", -1, false, 0, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, UStrParse, testing::ValuesIn(k_parseCases),
                         [](const testing::TestParamInfo<ParseCase>& p) { return std::string(p.param.id); });

TEST(UStrParseExtra, NullTextAndNullStop)
{
    std::int32_t v = 5;
    // Starts as a non-null pointer, so the check shows that the parser really set it to null for a
    // null text.
    const char16_t* stop = u"x";
    EXPECT_EQ(UStr_parseInt(nullptr, nullptr, &stop, &v), 0);
    EXPECT_EQ(stop, nullptr);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(UStr_parseInt(u"17", nullptr, nullptr, &v), 1);
    EXPECT_EQ(v, 17);
}

TEST(UStrParseFloat, Cases)
{
    // Leading white space is skipped and reading ends at the first unit that does not fit.
    // Exponents are not read, so "1e5" gives 1. A sign must be followed directly by the number, so
    // "- 3" gives 0, as does any text without digits.
    const struct {
        const char16_t* in;
        float out;
    } rows[] = {
        {u"1.5", 1.5f},      {u"  -2.25xyz", -2.25f}, {u"+.5", 0.5f},    {u"12", 12.0f},
        {u"abc", 0.0f},      {u"", 0.0f},             {u"-", 0.0f},      {u"1e5", 1.0f},
        {u"0.001", 0.001f},  {u"\t\n7.", 7.0f},       {u"- 3", 0.0f},
    };
    for (const auto& r : rows)
        EXPECT_FLOAT_EQ(UStr_parseFloat(r.in), r.out) << TestStr_utf8(r.in);
    EXPECT_EQ(UStr_parseFloat(nullptr), 0.0f);
    // A long fraction neither overflows to infinity over infinity nor loses
    // the value.
    U longFraction = u"1." + U(80, u'0') + u"1";
    // The fraction has 81 digits, and 10 to the 81st is beyond the range of a float, which ends
    // near 3.4e38. Scaling digits and divisor in float would turn both into infinity.
    EXPECT_FLOAT_EQ(UStr_parseFloat(longFraction.c_str()), 1.0f);
    U tiny = u"0." + U(60, u'0') + u"1";
    // The value is 1e-61, far below the smallest float, so exactly 0 is expected and not a small
    // remainder.
    EXPECT_EQ(UStr_parseFloat(tiny.c_str()), 0.0f);
}

TEST(UStrFormatInt, Cases)
{
    // A radix outside 2 to 36, here 1 and 37, falls back to decimal. INT_MIN has no positive
    // counterpart in 32 bits, so its digits cannot be made by simply negating the value.
    const struct {
        std::int32_t value;
        int radix;
        const char16_t* out;
    } rows[] = {
        {255, 16, u"ff"},
        {-12, 10, u"-12"},
        {42, 1, u"42"},
        {42, 37, u"42"},
        {0, 2, u"0"},
        {INT_MIN, 2, u"-10000000000000000000000000000000"},
        {INT_MIN, 10, u"-2147483648"},
        {INT_MAX, 36, u"zik0zj"},
        {-35, 36, u"-z"},
    };
    for (const auto& r : rows) {
        // The longest result is INT_MIN in radix 2: a sign, 32 digits and the terminator make
        // exactly 34 units.
        char16_t buffer[34];
        EXPECT_EQ(UStr_formatInt(r.value, buffer, r.radix), buffer);
        EXPECT_EQ(U(buffer), U(r.out)) << r.value << " radix " << r.radix;
    }
}

// ---------------------------------------------------------------------------
// Code points

TEST(UStrCodePoint, Read)
{
    // A pair is joined as 0x10000 plus ten bits from each half: 0xD83D gives 0x3D times 0x400,
    // 0xDE00 gives 0x200, together 0x1F600. A lone half reads as 0xFFFD and uses up one unit, so
    // the unit after it is read on its own next. A pair cut by the end returns 1 and leaves the
    // cursor where it was. Without an end pointer the terminator is read as code point 0.
    const struct {
        const char* id;
        std::vector<char16_t> units;
        int endOffset;  // -1: no end
        int result;
        std::uint32_t codePoint;
        int advance;
    } rows[] = {
        {"pair", {0xD83D, 0xDE00, 0}, -1, 0, 0x1F600, 2},
        {"pair_split_by_end", {0xD83D, 0xDE00}, 1, 1, 0, 0},
        {"at_end", {u'a'}, 0, 1, 0, 0},
        {"bmp", {u'\u20AC', 0}, 1, 0, 0x20AC, 1},
        {"high_then_other", {0xD800, u'a', 0}, -1, 0, 0xFFFD, 1},
        {"high_then_terminator", {0xDBFF, 0}, -1, 0, 0xFFFD, 1},
        {"lone_low", {0xDC00, u'a'}, -1, 0, 0xFFFD, 1},
        {"highest", {0xDBFF, 0xDFFF}, 2, 0, 0x10FFFF, 2},
        {"terminator_read_without_end", {0}, -1, 0, 0, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id);
        const char16_t* cursor = r.units.data();
        std::uint32_t cp = 0;
        const int result = UStr_readCodePoint(&cursor, &cp, r.endOffset < 0 ? nullptr : r.units.data() + r.endOffset);
        EXPECT_EQ(result, r.result);
        EXPECT_EQ(cursor - r.units.data(), r.advance);
        // The code point is compared only after a successful read; a failed one promises nothing
        // about it.
        if (r.result == 0) {
            EXPECT_EQ(cp, r.codePoint);
        }
    }
}

TEST(UStrCodePoint, Write)
{
    // Values that cannot be written, surrogates and those above the range, become 0xFFFD and still
    // return 0. 0x10FFFF is replaced in the same way, although the reader accepts its pair. A
    // return of 1 means only that the room was too small.
    const struct {
        const char* id;
        std::uint32_t codePoint;
        int room;  // -1: no end
        int result;
        std::vector<char16_t> units;
    } rows[] = {
        {"bmp", 0x20AC, 1, 0, {0x20AC}},
        {"pair", 0x1F600, 2, 0, {0xD83D, 0xDE00}},
        {"pair_no_room", 0x1F600, 1, 1, {}},
        {"no_room", u'a', 0, 1, {}},
        {"surrogate_value", 0xD800, -1, 0, {0xFFFD}},
        {"beyond_range", 0x110000, -1, 0, {0xFFFD}},
        {"last_code_point_replaced", 0x10FFFF, -1, 0, {0xFFFD}},
        {"first_supplementary", 0x10000, -1, 0, {0xD800, 0xDC00}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id);
        char16_t buffer[4] = {u'#', u'#', u'#', u'#'};
        char16_t* cursor = buffer;
        EXPECT_EQ(UStr_writeCodePoint(&cursor, r.codePoint, r.room < 0 ? nullptr : buffer + r.room), r.result);
        EXPECT_EQ(static_cast<std::size_t>(cursor - buffer), r.units.size());
        EXPECT_EQ(std::vector<char16_t>(buffer, cursor), r.units);
        // For the rows without room units is empty, so this checks buffer[0]: a pair that does not
        // fit must not leave its first half behind.
        EXPECT_EQ(buffer[r.units.size()], u'#');
    }
}

TEST(UStrCodePoint, RoundTripEveryPlaneBoundary)
{
    // Surrogates and 0x10FFFF are left out because the writer replaces them, so they would not
    // come back as themselves.
    const std::uint32_t samples[] = {0, 0x7F, 0xFF, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0xFFFFF, 0x10FFFE};
    for (std::uint32_t cp : samples) {
        char16_t buffer[3] = {};
        char16_t* w = buffer;
        ASSERT_EQ(UStr_writeCodePoint(&w, cp, buffer + 3), 0);
        const char16_t* r = buffer;
        std::uint32_t back = 0;
        // w is the end of what was written, so the reader has exactly one code point to take. For
        // 0 this means that a zero unit before the end is read as a value and not as the end of
        // the text.
        ASSERT_EQ(UStr_readCodePoint(&r, &back, w), 0);
        EXPECT_EQ(back, cp);
        EXPECT_EQ(r, w);
    }
}

}  // namespace
