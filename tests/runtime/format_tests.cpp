// The formatter: its own rules as tables, differential runs against the C
// library's snprintf where both define the same text, UTF-16 conversions,
// registered letters, truncation and the debug output.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/heap.h"
#include "runtime/format.h"
#include "runtime/str.h"

namespace {

// Formats with a roomy buffer and returns exactly the bytes produced.
std::string F(const char* format, ...)
{
    // The buffer is shared by every call, so the bytes are copied out into the returned string
    // before the next call can overwrite them. That is what lets one table hold many calls to F
    // side by side.
    static char buffer[8192];
    va_list ap;
    va_start(ap, format);
    const int n = Format_vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    // A cut text is reported as the buffer size itself, so a result equal to the size already
    // means that the text did not fit.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer)
        return "<overflow>";
    // The length comes from the returned count, not from the terminator, so a wrong count or an
    // embedded zero byte shows up in the comparison.
    return std::string(buffer, static_cast<std::size_t>(n));
}

// One table line. Both strings are computed while the initializer list is built, so every F call
// of a table has run before its first row is checked.
struct Row {
    const char* id;
    std::string expected;
    std::string actual;
};

// Uses EXPECT rather than ASSERT so that one failing row does not hide the rows after it; the id
// tells which one failed.
void checkRows(std::initializer_list<Row> rows)
{
    for (const Row& r : rows)
        EXPECT_EQ(r.actual, r.expected) << "row " << r.id;
}

// ---------------------------------------------------------------------------
// Buffer, counting and cutting

TEST(FormatBuffer, SizesAndResults)
{
    char buf[16];
    // The filler makes bytes the formatter did not write recognisable.
    std::memset(buf, '#', sizeof buf);
    // Size 4 leaves room for three characters and the terminator. The C library would return the
    // full length 5 here; this formatter returns 4, the size.
    EXPECT_EQ(Format_snprintf(buf, 4, "%d", 12345), 4);  // cut: size returned
    EXPECT_STREQ(buf, "123");
    EXPECT_EQ(Format_snprintf(buf, 4, "abc"), 3);  // fits exactly
    EXPECT_STREQ(buf, "abc");
    // The result 4 is the buffer size as well as the text length, and the text is still cut to
    // "abc". Only a result below the size means the text fits.
    EXPECT_EQ(Format_snprintf(buf, 4, "abcd"), 4);
    EXPECT_STREQ(buf, "abc");
    // Size 1 holds just the terminator, so the text becomes empty and the result is 1.
    EXPECT_EQ(Format_snprintf(buf, 1, "abc"), 1);
    EXPECT_STREQ(buf, "");
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(Format_snprintf(buf, 0, "abc"), 0);
    EXPECT_EQ(buf[0], '#');  // size 0 writes nothing
    // With a null buffer and a non-zero size the formatter only counts, and the full length comes
    // back.
    EXPECT_EQ(Format_snprintf(nullptr, 100, "%s-%d", "ab", 7), 4);
    // The size of 1 does not limit the count when the buffer is null. The last 42 is "1." followed
    // by the 40 decimals requested through the star.
    EXPECT_EQ(Format_snprintf(nullptr, 1, "%500d|%-300s|%.*f", 1, "x", 40, 1.0), 500 + 1 + 300 + 1 + 42);
    EXPECT_EQ(Format_snprintf(nullptr, 0, "abc"), 0);
    // Cut in the middle of padding, of a number and of a string.
    EXPECT_EQ(Format_snprintf(buf, 6, "%10d", 42), 6);
    EXPECT_STREQ(buf, "     ");
    // The whole text would be "ab00000042"; five characters and the terminator fit, so the cut
    // falls inside the zero padding.
    EXPECT_EQ(Format_snprintf(buf, 6, "ab%08d", 42), 6);
    EXPECT_STREQ(buf, "ab000");
}

TEST(FormatBuffer, HugeWidthOnlyCounts)
{
    // Counting a huge padding must not touch memory or take long.
    EXPECT_EQ(Format_snprintf(nullptr, 1, "%*d", INT_MAX, 1), INT_MAX);
    // The width has more digits than an int can hold. It must stop at INT_MAX rather than wrap to
    // a small or negative width.
    EXPECT_EQ(Format_snprintf(nullptr, 1, "%99999999999d", 1), INT_MAX);  // saturating width
    char buf[8];
    EXPECT_EQ(Format_snprintf(buf, sizeof buf, "%*d", INT_MAX, 1), 8);
    EXPECT_STREQ(buf, "       ");
}

// ---------------------------------------------------------------------------
// The formatter's own rules

TEST(FormatRules, Integers)
{
    // Several rows differ from C on purpose. A '0' flag with '-' fills on the right (42 in width 5
    // gives 42000), '0' still pads when a precision is given, and a zero value with precision 0
    // prints "0" instead of nothing. Brace groups before the width are skipped, and an unclosed
    // one swallows the rest of the format, leaving "%". The differential integer test steers
    // around the C differences.
    checkRows({
        {"zero_pad_negative", "-0042", F("%05d", -42)},
        {"left_zero_pads_right", "42000", F("%-05d", 42)},
        {"plus", "+5", F("%+d", 5)},
        {"space", " 5", F("% d", 5)},
        {"plus_beats_space", "+5", F("% +d", 5)},
        {"alt_hex_zero", "0", F("%#x", 0)},
        {"alt_hex", "0XFF", F("%#X", 255)},
        {"alt_hex_zero_pad", "0x0000ff", F("%#08x", 255)},
        {"alt_octal", "010", F("%#o", 8)},
        {"alt_octal_precision", "00010", F("%#.5o", 8)},
        {"precision_zero_prints_zero", "0", F("%.0d", 0)},
        {"zero_flag_with_precision", "00000042", F("%08.3d", 42)},
        {"precision", "-00042", F("%.5d", -42)},
        {"int_min", "-2147483648", F("%d", INT_MIN)},
        {"unsigned_wrap", "4294967295", F("%u", -1)},
        {"short", "1", F("%hd", 65537)},
        {"short_negative", "-1", F("%hi", 65535)},
        {"unsigned_short", "65535", F("%hu", -1)},
        {"short_hex", "ffff", F("%hx", -1)},
        {"long", "-9223372036854775808", F("%ld", LONG_MIN)},
        {"long_long", "18446744073709551615", F("%llu", ULLONG_MAX)},
        {"quad", "-5", F("%qd", -5LL)},
        {"size", "18446744073709551615", F("%zu", SIZE_MAX)},
        {"plus_ignored_for_unsigned", "5", F("%+u", 5u)},
        {"star_width_negative", "7   |", F("%*d|", -4, 7)},
        {"star_precision_negative", "7", F("%.*d", -3, 7)},
        {"dot_alone", "7", F("%.d", 7)},
        {"brace_group_skipped", "[   5]", F("[%{fmt}4d]", 5)},
        {"brace_group_with_flags", "[5   ]", F("[%-{a}{b}4d]", 5)},
        {"brace_unclosed", "%", F("%{abc")},
    });
}

TEST(FormatRules, CharactersStringsPointers)
{
    // An unknown letter is echoed as a percent sign and the letter, without its width, while a
    // format that ends inside a conversion leaves a lone "%". Zero padding turns into spaces for
    // text and pointers. %c keeps the low byte only: 0x141 becomes 0x41, which is 'A'.
    checkRows({
        {"string_precision_width", "    a", F("%5.1s", "abc")},
        {"char_left", "x   ", F("%-4c", 'x')},
        {"char_zero_flag_pads_space", "   x", F("%04c", 'x')},
        {"char_low_byte", "A", F("%c", 0x141)},
        {"null_string", "(NULL)", F("%s", static_cast<const char*>(nullptr))},
        {"null_string_width", "  (NULL)", F("%8s", static_cast<const char*>(nullptr))},
        {"string_zero_flag_pads_space", "   ab", F("%05s", "ab")},
        {"string_precision_unterminated", "ab", F("%.2s", "abcdef")},
        {"pointer", "1234abc", F("%p", reinterpret_cast<void*>(0x1234abc))},
        {"pointer_null", "0", F("%p", nullptr)},
        {"pointer_padded_with_spaces", "    beef", F("%08p", reinterpret_cast<void*>(0xbeef))},
        {"percent", "100%", F("100%%")},
        {"percent_width", "    %", F("%5%")},
        {"unknown_letter", "%k", F("%k")},
        {"unknown_letter_ignores_width", "%w", F("%5w")},
        {"unknown_upper_letter", "a%Yb", F("a%Yb")},
        {"trailing_percent", "abc%", F("abc%")},
        {"trailing_percent_after_flags", "%", F("%-5")},
        {"trailing_length", "%", F("%l")},
    });
}

TEST(FormatRules, CountStored)
{
    // The three targets have different sizes, and each length modifier must match its target, or
    // the store would write too many or too few bytes. Starting at -1 shows that a store really
    // happened.
    int n = -1;
    short h = -1;
    long long l = -1;
    EXPECT_EQ(F("ab%ncd%hn%s%lln", &n, &h, "xyz", &l), "abcdxyz");
    // Each count covers the characters produced before its own %n: "ab" is 2, "abcd" is 4 and
    // "abcdxyz" is 7.
    EXPECT_EQ(n, 2);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(l, 7);
}

TEST(FormatRules, Floats)
{
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    // Ties round half up, so 2.5 gives 3 where the C library gives 2. Negative values very close
    // to zero lose their sign: -2e-16 does, -3e-16 keeps it. For %g the default precision is 11,
    // the exponent has no leading zeros, and the form follows the digits: 12345678901234 stays
    // fixed as 12345678901000, while 15000000 becomes 1.5e+7. Precision stops at 78 digits, and
    // NaN never shows a sign in these rows.
    checkRows({
        {"e_zero", "0.000000e+00", F("%e", 0.0)},
        {"e_upper", "1.500000E-07", F("%E", 1.5e-7)},
        {"e_three_digit_exponent", "1.0e+100", F("%.1e", 1e100)},
        {"e_precision_zero", "2e+00", F("%.0e", 2.0)},
        {"e_precision_zero_alt", "2.e+00", F("%#.0e", 2.0)},
        {"g_100000", "100000", F("%g", 100000.0)},
        {"g_1000000", "1e+6", F("%g", 1000000.0)},
        {"g_0.0001", "0.0001", F("%g", 0.0001)},
        {"g_0.00001", "1e-5", F("%g", 0.00001)},
        {"g_default_precision_11", "3.1415926536", F("%g", 3.14159265358979)},
        {"g_fixed_past_precision", "12345678901000", F("%g", 12345678901234.0)},
        {"g_exponent_by_zero_run", "1.5e+7", F("%g", 15000000.0)},
        {"g_seven_digits_fixed", "1234567", F("%g", 1234567.0)},
        {"g_precision_zero", "3", F("%.0g", 3.4)},
        {"g_round_to_next_power", "1e+6", F("%.3g", 999999.0)},
        {"g_zero", "0", F("%g", 0.0)},
        {"g_alt_keeps_point", "1.", F("%#g", 1.0)},
        {"g_alt_exponent", "1.e+6", F("%#g", 1e6)},
        {"g_alt_strips_zeros", "1.5", F("%#g", 1.5)},
        {"g_upper", "1E-10", F("%G", 1e-10)},
        {"g_negative_exponent_digits", "2.5e-300", F("%g", 2.5e-300)},
        {"g_smallest_denormal", "4.9406564584e-324", F("%g", 4.9406564584124654e-324)},
        {"f_default", "3.141593", F("%f", 3.14159265)},
        {"f_alt_precision_zero", "3.", F("%#.0f", 3.0)},
        {"f_half_up", "3", F("%.0f", 2.5)},
        {"f_half_up_below_one", "1", F("%.0f", 0.5)},
        {"f_half_up_exact_binary", "0.13", F("%.2f", 0.125)},
        {"f_carry_into_new_digit", "10.0", F("%.1f", 9.96)},
        {"f_not_a_tie", "0.1", F("%.1f", 0.15)},  // 0.1499999... in binary
        {"e_half_up", "3e+01", F("%.0e", 25.0)},
        {"f_tiny_negative_is_zero", "0.000000", F("%f", -1e-20)},
        {"f_negative_zero", "0.000000", F("%f", -0.0)},
        {"f_negative_zero_plus", "+0.000000", F("%+f", -0.0)},
        {"f_just_below_band", "-0.000000", F("%f", -3e-16)},
        {"e_tiny_negative_is_zero", "0.000000e+00", F("%e", -2e-16)},
        {"f_precision_capped", "1." + std::string(78, '0'), F("%.100f", 1.0)},
        {"f_zero_pad_sign", "-0001.50", F("%08.2f", -1.5)},
        {"f_left_zero_pads_right", "1.50000", F("%-07.2f", 1.5)},
        {"inf", "inf", F("%f", inf)},
        {"inf_upper_negative", "-INF", F("%E", -inf)},
        {"inf_no_zero_pad", "  inf", F("%05f", inf)},
        {"nan", "  nan", F("%5g", nan)},
        {"nan_upper", "NAN", F("%G", -nan)},
    });
    // DBL_MAX has 309 digits before the point, so with two decimals it needs 312 characters and
    // fits.
    char reference[400];
    std::snprintf(reference, sizeof reference, "%.2f", DBL_MAX);
    EXPECT_EQ(F("%.2f", DBL_MAX), reference);
    // 78 is the largest precision the formatter honours. DBL_MIN is about 2.2e-308, so every one
    // of those decimals must come out as zero.
    std::snprintf(reference, sizeof reference, "%.78f", DBL_MIN);
    EXPECT_EQ(F("%.78f", DBL_MIN), reference);
    EXPECT_EQ(F("%.3e", 4.9406564584124654e-324), "4.941e-324");
}

TEST(FormatRules, Utf16)
{
    // The first two characters fit in one Latin-1 byte each; the third does not and becomes a
    // question mark.
    const char16_t* mixed = u"a\u00E9\u20AC";
    // A low surrogate with nothing before it, then a high surrogate followed by an ordinary
    // letter. Each must give one question mark, and the 'a' must not be swallowed as the second
    // half of a pair. The explicit 0 ends the string, since this is not a literal.
    static const char16_t lone[] = {0xDC00, 0xD800, u'a', 0};
    // Width and precision count code points, not 16-bit units: a surrogate pair in width 3 gets
    // two spaces, and precision 2 keeps the pair plus one letter.
    checkRows({
        {"latin1_and_beyond", "a\xE9?", F("%S", mixed)},
        {"pair_is_one_code_point", "x?y", F("%S", u"x\U0001F600y")},
        {"precision_counts_code_points", "?a", F("%.2S", u"\U0001F600ab")},
        {"width", "   ab", F("%5S", u"ab")},
        {"width_counts_code_points", "  ?", F("%3S", u"\U0001F600")},
        {"left", "ab   |", F("%-5S|", u"ab")},
        {"zero_flag_pads_space", "   ab", F("%05S", u"ab")},
        {"lone_surrogates", "??a", F("%S", lone)},
        {"null", "(NULL)", F("%S", static_cast<const char16_t*>(nullptr))},
        {"empty", "", F("%S", u"")},
        {"unit_latin1", "\xE9", F("%C", 0xE9)},
        {"unit_beyond", "?", F("%C", 0x20AC)},
        {"unit_width", "  x", F("%3C", u'x')},
        {"unit_left", "x  |", F("%-3C|", u'x')},
    });
    // Longer than the formatter's piece buffer, and cut by a small buffer.
    std::u16string longText(1000, u'\u00E9');
    // A different last character proves that the conversion reached the end of the long text and
    // did not stop after an earlier piece.
    longText[999] = u'\u4E00';
    EXPECT_EQ(F("%S", longText.c_str()), std::string(999, '\xE9') + "?");
    char small[10];
    EXPECT_EQ(Format_snprintf(small, sizeof small, "%S", longText.c_str()), 10);
    EXPECT_EQ(std::string(small), std::string(9, '\xE9'));
    // Each of the 1000 units yields one output byte, so the count equals the number of units.
    EXPECT_EQ(Format_snprintf(nullptr, 1, "%S", longText.c_str()), 1000);
}

// ---------------------------------------------------------------------------
// Registered letters

struct Thing {
    int value;
};

// Conversion function for a registered letter. The text is built in a local array, so a heap copy
// from Str_dup is returned; a pointer to the array would dangle.
char* printThing(const void* argument)
{
    char text[32];
    std::snprintf(text, sizeof text, "<%d>", static_cast<const Thing*>(argument)->value);
    return Str_dup(text);
}

// Returns null to show how the formatter treats a function without a result: it prints "(NULL)",
// as for a null string.
char* printNothing(const void*)
{
    return nullptr;
}

TEST(FormatRegistered, LettersComeAndGo)
{
    Thing thing{7};
    // Before registration the letter is unknown, so it is echoed and its argument is left unused.
    EXPECT_EQ(F("%k", &thing), "%k");
    ASSERT_EQ(Format_registerConversion('k', printThing), 1);
    // The second registration must fail and also leave the first function in place, which the
    // "<7>" outputs below confirm.
    EXPECT_EQ(Format_registerConversion('k', printNothing), 0);  // letter taken
    EXPECT_EQ(Format_registerConversion('q', nullptr), 0);
    ASSERT_EQ(Format_registerConversion('K', printNothing), 1);  // case-sensitive
    // The argument is pointer-sized: the next argument after it is read right.
    EXPECT_EQ(F("%k|%d|%K|%6k|%-6.2k|", &thing, 99, &thing, &thing, &thing), "<7>|99|(NULL)|   <7>|<7    |");
    // A letter the formatter knows is never handed to a registered function.
    ASSERT_EQ(Format_registerConversion('d', printNothing), 1);
    EXPECT_EQ(F("%d", 5), "5");
    Format_unregisterConversion('d', printNothing);
    Format_unregisterConversion('k', printNothing);  // wrong function: ignored
    EXPECT_EQ(F("%k", &thing), "<7>");
    Format_unregisterConversion('k', printThing);
    EXPECT_EQ(F("%k", &thing), "%k");
    EXPECT_EQ(F("%K", &thing), "(NULL)");
    // 'd' and 'k' are already gone, so this removes the last registered letter. The two calls
    // after it rely on that order to reach the state without a table.
    Format_removeConversion('K', printNothing);
    EXPECT_EQ(F("%K", &thing), "%K");
    Format_unregisterConversion('K', printNothing);  // table already gone: ignored
    ASSERT_EQ(Format_registerConversion('k', printThing), 1);  // a new table
    EXPECT_EQ(F("%k", &thing), "<7>");
    // Registrations outlive a test. The rules table expects an unregistered %k to be echoed, so
    // the letter must not stay behind.
    Format_unregisterConversion('k', printThing);
}

// ---------------------------------------------------------------------------
// Files and the debug output

class FormatFiles : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/format_tests.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // A value inherited from the shell would send debug output to a file and break the checks
        // that expect none.
        unsetenv("NIMBO_DEBUG_LOG");
    }
    void TearDown() override
    {
        unsetenv("NIMBO_DEBUG_LOG");
        // rmdir removes only empty directories, so the files go first. A file that a test never
        // created makes remove fail harmlessly.
        std::remove((dir_ + "/out.txt").c_str());
        std::remove((dir_ + "/debug.log").c_str());
        rmdir(dir_.c_str());
    }
    // Reads in binary mode so bytes compare exactly. A missing file yields an empty string.
    static std::string slurp(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string dir_;
};

TEST_F(FormatFiles, LongTextIsCutWithMarker)
{
    const struct {
        // The lengths sit around the limit: 1007 is written unchanged, while 1008 already gets the
        // marker.
        std::size_t length;
        std::string written;
        // The result is not the number of bytes written. For 2000 characters the file receives
        // 1008 plus the 15-character marker, 1023 in all, yet the call returns 1024; for 1008 the
        // same bytes are written and 1008 is returned.
        int result;
    } rows[] = {
        {2000, std::string(1008, 'x') + "** truncated **", 1024},
        {1008, std::string(1008, 'x') + "** truncated **", 1008},
        {1007, std::string(1007, 'x'), 1007},
        {0, "", 0},
    };
    const std::string path = dir_ + "/out.txt";
    for (const auto& r : rows) {
        // Opening with "wb" empties the file, so each row starts fresh under the same name.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(Format_fprintf(f, "%s", std::string(r.length, 'x').c_str()), r.result) << r.length;
        // Closing flushes the stream; reading the file before that could miss buffered text.
        std::fclose(f);
        EXPECT_EQ(slurp(path), r.written) << r.length;
    }
}

TEST_F(FormatFiles, DebugOutputGoesToTheNamedFileOrNowhere)
{
    const std::string log = dir_ + "/debug.log";
    // Dropped output still reports its length: "dropped 1" and the newline are 10 characters.
    EXPECT_EQ(Format_printf("dropped %d\n", 1), 10);
    EXPECT_EQ(Format_fprintf(stderr, "dropped too\n"), 12);
    struct stat st;
    EXPECT_NE(stat(log.c_str(), &st), 0);

    // The variable is set after output has already been dropped, so the checks below need the
    // formatter to notice it between calls.
    setenv("NIMBO_DEBUG_LOG", log.c_str(), 1);
    EXPECT_EQ(Format_printf("one %S\n", u"\u00E9"), 6);
    EXPECT_EQ(Format_fprintf(stdout, "two\n"), 4);
    // A null stream is treated like stdout and stderr: the text goes to the debug log.
    EXPECT_EQ(Format_fprintf(nullptr, "three\n"), 6);
    EXPECT_EQ(Format_printf("%s", std::string(1500, 'y').c_str()), 1024);
    // The log is read without closing anything, so each call must have appended its text and made
    // it visible by the time it returned. The long text is cut with the same marker as in an
    // ordinary file.
    EXPECT_EQ(slurp(log), "one \xE9\ntwo\nthree\n" + std::string(1008, 'y') + "** truncated **");
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    // Only the owner may read or write the log. The mask drops the file type bits from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// ---------------------------------------------------------------------------
// Differential runs against the C library

// Exact decimal digits of |v| in "%.1100e" form: whether rounding v to
// `digits` significant digits (or `digits` places after the point when fixed)
// is an exact tie. Ties are where this formatter rounds half up and the C
// library rounds half to even; they are checked in the tables above.
bool isTie(double v, bool fixed, int digits)
{
    // A double has at most 1074 decimal places, so 1100 places show its exact value. The longest
    // fixed form, 309 digits, the point and 1100 decimals, fits in the array.
    static char exact[1500];
    std::snprintf(exact, sizeof exact, fixed ? "%.1100f" : "%.1100e", std::fabs(v));
    std::string d;
    std::size_t at;
    if (fixed) {
        const char* dot = std::strchr(exact, '.');
        // Only the decimals matter here, and index `digits` is the first one dropped. For 2.5 with
        // 0 places, d starts "50" and at is 0, so this is a tie.
        d = dot + 1;
        at = static_cast<std::size_t>(digits);
    } else {
        // Joins the leading digit and the decimals, leaving out the point and the exponent. For 25
        // with one significant digit, d starts "250" and index 1 holds the 5, a tie.
        d = std::string(1, exact[0]) + std::string(exact + 2, std::strchr(exact, 'e'));
        at = static_cast<std::size_t>(digits);
    }
    if (at >= d.size() || d[at] != '5')
        return false;
    // A 5 is a tie only when nothing but zeros follows. 0.15 is stored as 0.1499..., so its first
    // dropped digit is 4 and it never gets this far.
    return d.find_first_not_of('0', at + 1) == std::string::npos;
}

// Base for the random comparisons: the tests build formats from these helpers and hand them to
// compare, keeping to formats where both libraries follow the same rules.
class Differential : public testing::Test {
protected:
    // The fixed seed makes failures repeatable, and each test gets a fresh fixture and so the same
    // start. Adding or removing one draw changes every case after it.
    std::mt19937_64 rng{20261214};

    // Both ends are included: pick(0, 5) gives 0 to 5. lo must not exceed hi; with hi one below lo
    // the modulus would be zero.
    int pick(int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); }
    bool chance(int percent) { return pick(0, 99) < percent; }

    // Random flags from the allowed set, each at most once, in random order.
    std::string flags(const char* allowed)
    {
        // The insert position may be anywhere from the front to the end, so the order of the flags
        // varies as well as their choice.
        std::string f;
        for (const char* p = allowed; *p != 0; ++p)
            if (chance(30))
                f.insert(f.begin() + pick(0, static_cast<int>(f.size())), *p);
        return f;
    }

    // Formats with both, compares text, the full count, and the cut text and
    // result in a random small buffer.
    template <class... A>
    void compare(const std::string& ours, const std::string& theirs, A... args)
    {
        // The arguments go to both formatters unchanged, so their types must match the format
        // exactly. A failed ASSERT leaves only this function; the calling loop carries on.
        char a[2048], b[2048];
        const int na = Format_snprintf(a, sizeof a, ours.c_str(), args...);
        const int nb = std::snprintf(b, sizeof b, theirs.c_str(), args...);
        ASSERT_LT(nb, static_cast<int>(sizeof b));
        // Building both strings from the returned counts compares lengths too, and keeps zero
        // bytes from %c in the comparison.
        ASSERT_EQ(std::string(a, static_cast<std::size_t>(na)), std::string(b, static_cast<std::size_t>(nb)))
            << "format " << ours;
        ASSERT_EQ(Format_snprintf(nullptr, 1, ours.c_str(), args...), nb) << "format " << ours;
        // The range covers a cut text, an exact fit at nb + 1 and one spare byte.
        const std::size_t size = static_cast<std::size_t>(pick(1, nb + 2));
        char c[2048], d[2048];
        const int nc = Format_snprintf(c, size, ours.c_str(), args...);
        std::snprintf(d, size, theirs.c_str(), args...);
        // Compares up to and including the terminator; bytes after it were never written and may
        // differ.
        ASSERT_EQ(std::memcmp(c, d, std::min<std::size_t>(size, static_cast<std::size_t>(nb) + 1)), 0)
            << "format " << ours << " size " << size;
        // The C library returns the full length even when it cuts, this one returns the size. With
        // ten characters and size 4 the expected result is 4; with three characters it is 3.
        ASSERT_EQ(nc, static_cast<std::size_t>(nb) < size ? nb : static_cast<int>(size)) << "format " << ours;
    }
};

TEST_F(Differential, Integers)
{
    const char convs[] = "diuxXo";
    for (int i = 0; i < 30000; ++i) {
        const char conv = convs[pick(0, 5)];
        const int lengthKind = pick(0, 2);  // none, h, l
        // C defines '#' for x, X and o but not for d, i and u, so it is offered only to the
        // former.
        std::string f = flags(conv == 'x' || conv == 'X' || conv == 'o' ? "-+ #0" : "-+ 0");
        std::string width, precision;
        int starWidth = 0;
        bool hasStarWidth = false;
        if (chance(50)) {
            // A width of 0 is read as the '0' flag without a width, which is harmless because
            // there is nothing to pad.
            width = std::to_string(pick(0, 25));
        } else if (chance(20)) {
            hasStarWidth = true;
            // A negative star width means left alignment with the absolute value, so it counts as
            // a '-' flag when '0' is filtered below.
            starWidth = pick(-25, 25);
            width = "*";
        }
        int prec = -1;
        bool starPrecision = false;
        if (chance(40)) {
            prec = pick(0, 25);
            starPrecision = chance(30);
            // A lone "." means precision 0, so both spellings are tried.
            precision = starPrecision ? ".*" : (prec == 0 && chance(50) ? "." : "." + std::to_string(prec));
        }
        // Where the C library's rules differ: '0' with a precision or with
        // left alignment, and a zero value with precision 0.
        const bool left = f.find('-') != std::string::npos || (hasStarWidth && starWidth < 0);
        if (prec >= 0 || left)
            f.erase(std::remove(f.begin(), f.end(), '0'), f.end());
        long long value;
        switch (pick(0, 4)) {
        case 0: value = pick(-9, 9); break;
        case 1: value = static_cast<long long>(rng()); break;
        case 2: value = static_cast<int>(rng()); break;
        case 3: value = pick(0, 1) ? LLONG_MIN : LLONG_MAX; break;
        default: value = pick(0, 1) ? INT_MIN : INT_MAX; break;
        }
        const std::string length = lengthKind == 1 ? "h" : lengthKind == 2 ? "l" : "";
        // Without 'l' the argument is passed as an int, so it is narrowed before the zero test:
        // LLONG_MIN becomes 0 and must be caught there.
        if (lengthKind != 2)
            value = static_cast<int>(value);
        // With 'h' only the low 16 bits print, so 65536 counts as zero too.
        if (prec == 0 && (lengthKind == 1 ? static_cast<short>(value) == 0 : value == 0))
            value = 1;
        const std::string format = "[%" + f + width + precision + length + conv + "]";
        // Variadic arguments carry no type information, so the 64-bit and int values need separate
        // calls. Star arguments come first, width before precision.
        if (lengthKind == 2) {
            if (hasStarWidth && starPrecision)
                compare(format, format, starWidth, prec, value);
            else if (hasStarWidth)
                compare(format, format, starWidth, value);
            else if (starPrecision)
                compare(format, format, prec, value);
            else
                compare(format, format, value);
        } else {
            const int v = static_cast<int>(value);
            if (hasStarWidth && starPrecision)
                compare(format, format, starWidth, prec, v);
            else if (hasStarWidth)
                compare(format, format, starWidth, v);
            else if (starPrecision)
                compare(format, format, prec, v);
            else
                compare(format, format, v);
        }
    }
}

TEST_F(Differential, CharactersAndStrings)
{
    for (int i = 0; i < 20000; ++i) {
        const bool isString = chance(70);
        // C leaves the other flags undefined for %s and %c, so only '-' can be compared.
        std::string f = flags("-");
        std::string width = chance(60) ? std::to_string(pick(0, 30)) : "";
        std::string precision = isString && chance(50) ? "." + std::to_string(pick(0, 30)) : "";
        const std::string format = "<%" + f + width + precision + (isString ? "s" : "c") + ">";
        if (isString) {
            std::string s;
            const int len = pick(0, 40);
            // Bytes start at 1 because a zero would end the string early; values above 127 check
            // that bytes pass through unchanged.
            for (int k = 0; k < len; ++k)
                s += static_cast<char>(pick(1, 255));
            compare(format, format, s.c_str());
        } else {
            compare(format, format, pick(0, 255));
        }
    }
    // Several conversions in one format, literal text between them.
    for (int i = 0; i < 2000; ++i) {
        const int n = pick(-100000, 100000);
        const std::string s(static_cast<std::size_t>(pick(0, 20)), static_cast<char>('a' + pick(0, 25)));
        compare("id=%d name='%s' hex=%#x pad=%-6d|%c", "id=%d name='%s' hex=%#x pad=%-6d|%c", n, s.c_str(), n, n, 'a' + pick(0, 25));
    }
}

// Mixes several distributions, because one range would rarely reach short fractions, extreme
// exponents and plain whole numbers together. Results are never negative except in the first case;
// callers flip signs themselves.
double randomDouble(std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    switch (rng() % 6) {
    case 0: return static_cast<double>(static_cast<int>(rng() % 2000001) - 1000000) / 8.0;  // short binary fractions
    case 1: return mantissa(rng) * std::pow(10.0, static_cast<int>(rng() % 41) - 20);
    case 2: return mantissa(rng) * std::pow(10.0, static_cast<int>(rng() % 601) - 300);
    // The mask clears the sign and the lowest exponent bit, so the exponent can never be all ones,
    // which would mean infinity or NaN.
    case 3: return std::bit_cast<double>(rng() & 0x7FEFFFFFFFFFFFFFull);  // any finite bit pattern
    case 4: return static_cast<double>(rng() % 1000000) / 1000.0;
    default: return static_cast<double>(rng() % 100);
    }
}

TEST_F(Differential, FixedAndExponent)
{
    const char convs[] = "efE";
    int compared = 0;
    for (int i = 0; i < 30000; ++i) {
        const char conv = convs[pick(0, 2)];
        double v = randomDouble(rng);
        if (chance(40))
            v = -v;
        // The limit is wider than the band that loses its sign, -3e-16 being outside it already,
        // so no borderline value is compared.
        if (v <= 0 && v > -1e-15)
            v = std::fabs(v);  // this formatter prints these (and -0.0) as an unsigned zero
        std::string f = flags("-+ #0");
        // With '-' this formatter pads zeros on the right, while C ignores the '0'.
        if (f.find('-') != std::string::npos)
            f.erase(std::remove(f.begin(), f.end(), '0'), f.end());
        const std::string width = chance(50) ? std::to_string(pick(0, 30)) : "";
        int prec = 6;
        std::string precision;
        if (chance(70)) {
            prec = chance(10) ? pick(0, 78) : pick(0, 17);
            precision = "." + std::to_string(prec);
        }
        if (conv == 'f' && std::fabs(v) > 1e200 && prec > 30)
            continue;  // keep the reference buffer small
        // The precision of %e counts decimals, so one more digit, the leading one, is significant;
        // %f passes its places directly.
        if (isTie(v, conv == 'f', conv == 'f' ? prec : prec + 1))
            continue;
        const std::string format = "%" + f + width + precision + conv;
        compare(format, format, v);
        ++compared;
    }
    // Guards against the skips above growing until the test passes while comparing little.
    EXPECT_GT(compared, 25000);
}

// %g: this formatter differs from C in its default precision (11), in the
// choice of exponent form and in the exponent's digits. Compared with an
// explicit precision, without '#' and width, when both chose the same form,
// after dropping the C library's leading exponent zeros.
TEST_F(Differential, General)
{
    int compared = 0;
    for (int i = 0; i < 30000; ++i) {
        const bool upper = chance(30);
        double v = randomDouble(rng);
        if (chance(40))
            v = -v;
        if (v <= 0 && v > -1e-15)
            v = std::fabs(v);
        const int prec = pick(1, 17);
        const bool defaultPrecision = chance(20);
        const std::string f = flags("+ ");
        const std::string ours = "%" + f + (defaultPrecision ? "" : "." + std::to_string(prec)) + (upper ? "G" : "g");
        // The C library's default is 6, so 11 is spelled out to match this formatter's default.
        const std::string theirs = "%" + f + "." + std::to_string(defaultPrecision ? 11 : prec) + (upper ? "G" : "g");
        // For %g the precision is already the number of significant digits, so nothing is added.
        if (isTie(v, false, defaultPrecision ? 11 : prec))
            continue;
        std::string a = F(ours.c_str(), v);
        char b[512];
        std::snprintf(b, sizeof b, theirs.c_str(), v);
        std::string c = b;
        const char e = upper ? 'E' : 'e';
        const std::size_t ea = a.find(e), ec = c.find(e);
        // For example, 1000000 with precision 11 is 1e+6 here and 1000000 in C, so there is no
        // common text to compare.
        if ((ea == std::string::npos) != (ec == std::string::npos))
            continue;  // the forms differ by rule
        if (ec != std::string::npos) {
            // Skips the letter and the sign, then drops zeros but keeps the last digit: 1e-05
            // becomes 1e-5.
            std::size_t digit = ec + 2;
            while (digit + 1 < c.size() && c[digit] == '0')
                c.erase(digit, 1);
        }
        ASSERT_EQ(a, c) << ours << " of " << v;
        ++compared;
    }
    EXPECT_GT(compared, 20000);
}

}  // namespace
