// The engine printf: conversions, flags, cutting into small buffers,
// positional arguments, UTF-16 strings and the growing buffer.
#include "engine_fixture.h"
#include "script/engine/js_printf.h"

#include <gtest/gtest.h>


#include <climits>
#include <cstring>
#include <string>

using namespace enginetest;

namespace {

// Formats through the va_list entry point and turns a negative result into "<rejected>", so the
// tests can compare a refusal as plain text. The buffer holds 63 characters and the terminator;
// longer output would be cut.
std::string format12(const char* format, ...)
{
    char buffer[64];
    va_list arguments;
    va_start(arguments, format);
    int n = JsPrintf_vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    if (n < 0)
        return "<rejected>";
    // The count returned leaves out the terminator.
    EXPECT_EQ(static_cast<std::size_t>(n), std::strlen(buffer));
    return buffer;
}

}  // namespace

TEST(JsPrintf, Integers)
{
    char buffer[12];
    EXPECT_EQ(JsPrintf_snprintf(buffer, sizeof(buffer), "%d", -5), 2);
    EXPECT_STREQ(buffer, "-5");
    EXPECT_EQ(format12("%lu", 4294967295ul), "4294967295");
    // This value needs a 64-bit unsigned long, so the case fails where long has 32 bits.
    EXPECT_EQ(format12("%lu", ULONG_MAX), "18446744073709551615");
    EXPECT_EQ(format12("%lld|%lld", LLONG_MIN, 42ll), "-9223372036854775808|42");
    EXPECT_EQ(format12("%d", INT_MIN), "-2147483648");
    EXPECT_EQ(format12("%u", -1), "4294967295");
    EXPECT_EQ(format12("%x %X %o", 255, 255, 8), "ff FF 10");
    EXPECT_EQ(format12("%lx", 0xFEDCBA9876ul), "fedcba9876");
    EXPECT_EQ(format12("%p", reinterpret_cast<void*>(0xbeef)), "beef");
    EXPECT_EQ(format12("%.0d|", 0), "|");
    // Precision pads with zeros to three digits first, then width pads with blanks to five.
    EXPECT_EQ(format12("%5.3d", 7), "  007");
    EXPECT_EQ(format12("%-4d|", 1), "1   |");
    EXPECT_EQ(format12("%+d %+ d % d", 3, 3, 3), "+3 +3  3");
    // The zeros go after the sign. A minus flag or an explicit precision turns zero fill off, so
    // the last number gets four blanks.
    EXPECT_EQ(format12("%05d|%-05d|%05.1d", -42, 42, 3), "-0042|42   |    3");
    EXPECT_EQ(format12("%*d|%-*d", 4, 1, 3, 2), "   1|2  ");
    // The h size keeps the low 16 bits: 0x12345 becomes 0x2345, which is 9029.
    EXPECT_EQ(format12("%hu %hd", 0x12345, 7), "9029 7");
}

TEST(JsPrintf, CharactersStringsAndOthers)
{
    EXPECT_EQ(format12("%c%3c%-3c|", 'a', 'b', 'c'), "a  bc  |");
    EXPECT_EQ(format12("%3lc|", 'x'), "  |");  // a long character prints only its fill
    EXPECT_EQ(format12("%s", static_cast<const char*>(nullptr)), "(null)");
    EXPECT_EQ(format12("%.2s", "abc"), "ab");
    EXPECT_EQ(format12("%.0s|", "abc"), "|");
    // The 0 flag fills strings too, not just numbers.
    EXPECT_EQ(format12("%5s|%-5s|%05s", "ab", "ab", "ab"), "   ab|ab   |000ab");
    // U+00E9 comes out as the single byte E9, not as a two-byte UTF-8 sequence.
    EXPECT_EQ(format12("%hs", u"h\u00e9llo"), "h\xe9llo");
    EXPECT_EQ(format12("(new %hs(%s))", u"Boolean", "true"), "(new Boolean(true))");
    EXPECT_EQ(format12("%.3hs", u"wxyz"), "wxy");
    // An unknown conversion is copied out with its percent sign and takes no argument.
    EXPECT_EQ(format12("%q%%"), "%q%");
    EXPECT_EQ(format12("%.3f %e %g", 3.14159, 1.5, 0.25), "3.142 1.500000e+00 0.25");
    int written = -1;
    EXPECT_EQ(format12("abc%n", &written), "abc");
    EXPECT_EQ(written, 3);
    EXPECT_EQ(format12("x%n", static_cast<int*>(nullptr)), "x");
}

TEST(JsPrintf, CutsToTheBuffer)
{
    char buffer[8];
    std::memset(buffer, 'z', sizeof(buffer));
    // The result is the 3 characters kept, not the 6 that C's snprintf would report, so it can't
    // be used to size a larger buffer.
    EXPECT_EQ(JsPrintf_snprintf(buffer, 4, "abcdef"), 3);
    EXPECT_STREQ(buffer, "abc");
    // Index 3 holds the terminator, so index 4 is the first byte past the size given and must keep
    // its fill.
    EXPECT_EQ(buffer[4], 'z');
    EXPECT_EQ(JsPrintf_snprintf(buffer, 0, "abc"), 0);
    EXPECT_EQ(buffer[0], 'a');  // size 0 writes nothing
    EXPECT_EQ(JsPrintf_snprintf(buffer, 1, "abc"), 0);
    EXPECT_STREQ(buffer, "");
}

TEST(JsPrintf, PositionalArguments)
{
    EXPECT_EQ(format12("%2$s %1$s", "world", "hello"), "hello world");
    EXPECT_EQ(format12("%3$d-%1$s-%2$.1f-%1$s", "a", 2.5, 7), "7-a-2.5-a");
    // Mixed widths on the stack: each argument is read by its own type.
    EXPECT_EQ(format12("%2$lld %1$d %3$hs", 5, 1ll << 40, u"w"), "1099511627776 5 w");
    // Once one conversion names its position, the others must as well.
    EXPECT_EQ(format12("%1$s %s", "a", "b"), "<rejected>");
    EXPECT_EQ(format12("%0$d", 1), "<rejected>");
    EXPECT_EQ(format12("%3$d %1$d", 1, 2, 3), "<rejected>");  // 3 above the count of 2
    EXPECT_EQ(format12("%1$*d", 1, 2), "<rejected>");
    // The plain form echoes %q, but here it is refused: without a known type an argument can't be
    // stepped over in a va_list.
    EXPECT_EQ(format12("%1$q", 1), "<rejected>");
    // More than the 20 kept on the stack.
    std::string format;
    // Counting down makes the first conversion need the last argument, so all 22 types must be
    // known before anything prints.
    for (int i = 22; i >= 1; --i)
        format += "%" + std::to_string(i) + "$d,";
    EXPECT_EQ(format12(format.c_str(), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22)
                  .substr(0, 15),
              "22,21,20,19,18,");
}

class JsPrintfGrowing : public EngineFixture {};

TEST_F(JsPrintfGrowing, SmprintfGrowsAndFailsCleanly)
{
    std::string big(1000, 'q');
    char* text = JsPrintf_smprintf(tables_, "[%s|%d|%hs]", big.c_str(), 12, u"ok");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "[" + big + "|12|ok]");
    // The caller owns the text and gives it back to the same tables that made it.
    Js_tablesFree(tables_, text);
    EXPECT_EQ(JsPrintf_smprintf(tables_, "%1$d %d", 1, 2), nullptr);
    useOneBlockChunks();
    // Each pass refuses an allocation one later than the pass before, until a run ends without
    // reaching the nth. A refused run may return null but must leave no small block live.
    for (long n = 1;; ++n) {
        bool reached;
        char* result;
        {
            FailNth fail(n);
            result = JsPrintf_smprintf(tables_, "%s-%s", big.c_str(), big.c_str());
            reached = fail.reached();
        }
        if (result != nullptr) {
            EXPECT_EQ(std::strlen(result), 2 * big.size() + 1);
        }
        Js_tablesFree(tables_, result);
        ASSERT_EQ(liveSmallBlocks(pool()), 0u);
        if (!reached) {
            // Ending at n means passes 1 to n - 1 each met a refusal, so at least two did.
            EXPECT_GT(n, 2);  // the loop did refuse allocations
            break;
        }
    }
}
