// The formatted-print engine: format parsing, integer, string and UTF-16
// conversions, exact float digits, padding, registered conversion letters and
// the debug output.
#include "runtime/format.h"


#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/pal_file.h"
#include "runtime/ustr.h"

namespace {

// ===========================================================================
// Output record

// Where formatted text goes: bytes are stored in [pos, end); a byte that
// would be written at end first calls flush, which either makes room (and
// returns 0) or stops the formatting (any other value).
struct Output {
    // The next free byte. It never passes end, so end - pos is the room left, and a zero
    // difference means full.
    char* pos;
    // One past the last byte that may be stored. In buffer mode this is the buffer's final byte,
    // kept back for the terminator.
    char* end;
    char* start;
    std::uint64_t flushed;  // bytes produced before the current [start, pos)
    int (*flush)(Output*);
    bool counting;  // nothing is kept; only the count matters
};

// The buffer's flush: the text is cut here.
int stopFlush(Output*)
{
    // A nonzero result makes put, putChar and fill return false, which unwinds formatEngine with
    // -1. The bytes already stored stay in place.
    return 1;
}

// The counting flush: forget the scratch bytes, keep their count.
int countFlush(Output* o)
{
    // The count must be added before pos is reset, because produced() adds the two parts together.
    o->flushed += static_cast<std::uint64_t>(o->pos - o->start);
    o->pos = o->start;
    return 0;
}

// The characters produced so far, for %n and the final count. In buffer mode flushed stays 0, so
// this is simply the stored length.
inline std::uint64_t produced(const Output& o)
{
    return o.flushed + static_cast<std::uint64_t>(o.pos - o.start);
}

// The path for text larger than the room left. A real buffer takes the part that fits before flush
// is asked, so cut text still fills it: with 3 bytes free, "abcdef" stores "abc" and then fails.
bool putSlow(Output& o, const char* s, std::size_t n)
{
    // Counting needs no copy, so the cost does not grow with n. The scratch bytes between start
    // and pos stay valid and are still counted by produced().
    if (o.counting) {
        o.flushed += n;
        return true;
    }
    for (;;) {
        std::size_t room = static_cast<std::size_t>(o.end - o.pos);
        if (n <= room) {
            std::memcpy(o.pos, s, n);
            o.pos += n;
            return true;
        }
        std::memcpy(o.pos, s, room);
        o.pos += room;
        s += room;
        n -= room;
        if (o.flush(&o) != 0)
            return false;
    }
}

// The fast path for short pieces. Text that exactly fills the room succeeds without a flush, so a
// result of size - 1 characters does not count as cut.
inline bool put(Output& o, const char* s, std::size_t n)
{
    if (n <= static_cast<std::size_t>(o.end - o.pos)) {
        std::memcpy(o.pos, s, n);
        o.pos += n;
        return true;
    }
    return putSlow(o, s, n);
}

// Flushes only when a byte is waiting and there is no room, the same rule that put follows. After
// a flush that returns 0 there must be room at pos.
inline bool putChar(Output& o, char c)
{
    if (o.pos == o.end && o.flush(&o) != 0)
        return false;
    *o.pos++ = c;
    return true;
}

// Writes n copies of c. n is 64 bits wide because widths and precisions go up to INT_MAX and are
// combined with lengths.
bool fill(Output& o, char c, std::uint64_t n)
{
    // A huge width costs nothing here when only the length is wanted.
    if (o.counting) {
        o.flushed += n;
        return true;
    }
    while (n > 0) {
        std::size_t room = static_cast<std::size_t>(o.end - o.pos);
        if (room == 0) {
            if (o.flush(&o) != 0)
                return false;
            // A successful flush has changed pos, so the room is measured again before anything is
            // stored.
            continue;
        }
        std::size_t k = n < room ? static_cast<std::size_t>(n) : room;
        std::memset(o.pos, c, k);
        o.pos += k;
        n -= k;
    }
    return true;
}

// ===========================================================================
// Conversion directive and padding

enum : unsigned {
    // Single bits, so that flags may come in any order and be repeated in a directive.
    F_left = 1,
    F_plus = 2,
    F_space = 4,
    F_alt = 8,
    F_zero = 16,
};

// How wide an integer argument is read: h selects L_short, while l, q and z all select L_long, a
// 64-bit read.
enum Length { L_int, L_short, L_long };

// One parsed directive. The width is never negative, since the parser turns a negative argument
// into the left flag and a positive width. Precision 0 differs from -1: "%.0f" prints no fraction,
// "%f" prints six digits.
struct Spec {
    unsigned flags = 0;
    int width = 0;
    int precision = -1;  // -1: none given
    Length length = L_int;
};

// Writes prefix (sign or "0x"), zeros leading zeros, then body, padded to the
// width: on the left with spaces, or after the prefix with '0' when the '0'
// flag is set and zero padding applies; on the right when left-aligned (with
// '0' under the '0' flag).
bool emitPadded(Output& o, const Spec& sp, const char* prefix, std::size_t prefixLen, std::uint64_t zeros,
                const char* body, std::size_t bodyLen, bool zeroPadAllowed)
{
    // Example: width 8, prefix "-" and body "42" give total 3 and pad 5, so the result is "
    // -42", or "-0000042" with the '0' flag. Summing in 64 bits keeps a precision near INT_MAX
    // from overflowing.
    const std::uint64_t total = prefixLen + zeros + bodyLen;
    // The comparison comes first because the subtraction is unsigned and would wrap when the text
    // is wider than the width.
    const std::uint64_t pad = static_cast<std::uint64_t>(sp.width) > total ? sp.width - total : 0;
    const char padChar = (zeroPadAllowed && (sp.flags & F_zero) != 0) ? '0' : ' ';
    if ((sp.flags & F_left) == 0 && padChar == ' ' && pad != 0 && !fill(o, ' ', pad))
        return false;
    if (prefixLen != 0 && !put(o, prefix, prefixLen))
        return false;
    // Zero padding must follow the prefix, or the sign or "0x" would end up in the middle of the
    // digits.
    if ((sp.flags & F_left) == 0 && padChar == '0' && pad != 0 && !fill(o, '0', pad))
        return false;
    if (zeros != 0 && !fill(o, '0', zeros))
        return false;
    if (!put(o, body, bodyLen))
        return false;
    if ((sp.flags & F_left) != 0 && pad != 0 && !fill(o, padChar, pad))
        return false;
    return true;
}

// ===========================================================================
// Integers

constexpr char k_digitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal digits of v so that they end at end; returns their start.
char* decimalBackwards(std::uint64_t v, char* end)
{
    // Takes two digits per division, working from the low end: 12345 stores "45", then "23", then
    // the single digit '1'. The caller must leave 20 bytes before end for the largest 64-bit
    // value. Nothing is terminated.
    char* p = end;
    while (v >= 100) {
        const unsigned pair = static_cast<unsigned>(v % 100) * 2;
        v /= 100;
        p -= 2;
        p[0] = k_digitPairs[pair];
        p[1] = k_digitPairs[pair + 1];
    }
    // At least one digit is written, so 0 gives "0". The two-digit case keeps 10 to 99 free of a
    // leading zero.
    if (v >= 10) {
        p -= 2;
        p[0] = k_digitPairs[v * 2];
        p[1] = k_digitPairs[v * 2 + 1];
    } else {
        *--p = static_cast<char>('0' + v);
    }
    return p;
}

// Writes v in base 16 so that it ends at end, four bits at a time, and returns the start. The test
// comes after the first digit so that 0 gives "0"; a 64-bit value needs at most 16 bytes.
char* hexBackwards(std::uint64_t v, char* end, const char* digits)
{
    char* p = end;
    do {
        *--p = digits[v & 15];
        v >>= 4;
    } while (v != 0);
    return p;
}

constexpr char k_hexLower[] = "0123456789abcdef";
constexpr char k_hexUpper[] = "0123456789ABCDEF";

// Builds the digits backwards in a local buffer, picks a prefix and leaves the padding to
// emitPadded. The sign arrives apart from the magnitude, so the smallest 64-bit integer needs no
// special case.
bool emitInteger(Output& o, const Spec& sp, char conv, std::uint64_t magnitude, bool negative)
{
    // Octal is the longest form: 64 bits at three per digit make 22 digits.
    char buffer[24];
    char* end = buffer + sizeof buffer;
    char* digits;
    char prefix[2];
    std::size_t prefixLen = 0;
    switch (conv) {
    case 'o':
        digits = end;
        do {
            *--digits = static_cast<char>('0' + (magnitude & 7));
            magnitude >>= 3;
        } while (magnitude != 0);
        break;
    case 'x':
    case 'X':
        // Zero gets no "0x" even under '#'. The prefix takes the case of the conversion letter, so
        // %#X of 255 gives "0XFF".
        if ((sp.flags & F_alt) != 0 && magnitude != 0) {
            prefix[0] = '0';
            prefix[1] = conv;
            prefixLen = 2;
        }
        digits = hexBackwards(magnitude, end, conv == 'x' ? k_hexLower : k_hexUpper);
        break;
    default:  // d, i, u
        digits = decimalBackwards(magnitude, end);
        // A minus sign wins over '+', and '+' wins over a space, so at most one sign character is
        // written. Unsigned values take none.
        if (negative)
            prefix[prefixLen++] = '-';
        else if ((sp.flags & F_plus) != 0 && conv != 'u')
            prefix[prefixLen++] = '+';
        else if ((sp.flags & F_space) != 0 && conv != 'u')
            prefix[prefixLen++] = ' ';
        break;
    }
    const std::size_t count = static_cast<std::size_t>(end - digits);
    // Precision is a minimum digit count: 42 with precision 5 gets three leading zeros, "00042". A
    // number that is already longer is not cut.
    std::uint64_t zeros = sp.precision > 0 && static_cast<std::size_t>(sp.precision) > count
                              ? static_cast<std::uint64_t>(sp.precision) - count
                              : 0;
    // '#' asks for a leading 0 in octal, added only when none is there yet: 8 gives "010", 0 stays
    // "0", and 8 with precision 4 is already "0010".
    if (conv == 'o' && (sp.flags & F_alt) != 0 && zeros == 0 && digits[0] != '0')
        zeros = 1;
    return emitPadded(o, sp, prefix, prefixLen, zeros, digits, count, true);
}

// ===========================================================================
// Floating point: exact decimal digits

// Largest float precision; the work area holds 309 integer digits, the point
// and this many fraction digits.
constexpr int k_maxFloatDigits = 78;
// The longest text is the 'f' form: 309 integer digits, one more for a rounding carry, the point
// and 78 fraction digits, 389 bytes in all.
constexpr int k_workSize = 512;

// The exact decimal expansion of a finite, non-negative double: its integer
// part as text, then its fraction one digit at a time.
class DecimalDigits {
public:
    // Splits v into m * 2^e with an integer m, then separates the integer part from the fraction.
    // For 2.5, dropping zero bits leaves m = 5 and e = -1, so k_ is 1, the integer part is 5 >> 1
    // = 2 and the fraction numerator is 1, meaning 1/2.
    explicit DecimalDigits(double v)
    {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
        const int biased = static_cast<int>(bits >> 52 & 0x7FF);
        std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
        // Subnormal numbers share this fixed exponent and have no implicit top bit; normal numbers
        // get that bit added below.
        int e = -1074;
        if (biased != 0) {
            m |= std::uint64_t{1} << 52;
            e = biased - 1075;
        }
        if (m == 0) {
            zero_ = true;
            return;
        }
        // A smaller k_ lets more values use the cheap 128-bit path. The limit -e stops the shift
        // once the value is an integer.
        if (e < 0) {  // drop trailing zero bits of the fraction
            const int t = std::min(std::countr_zero(m), -e);
            m >>= t;
            e += t;
        }
        if (e >= 0) {
            setIntegerBig(m, e);
            return;
        }
        // m has at most 53 bits, so from k_ = 64 on the integer part is 0 and all of m is
        // fraction. The tests also avoid shifting a 64-bit value by 64 or more, which is
        // undefined.
        k_ = -e;
        setInteger(k_ >= 64 ? 0 : m >> k_);
        const std::uint64_t r = k_ >= 64 ? m : m & ((std::uint64_t{1} << k_) - 1);
        // The numerator is below 2^k_, and ten times it is below 2^(k_ + 4), so 124 is the largest
        // k_ for which the multiplication by 10 fits in 128 bits.
        if (k_ <= 124) {
            r128_ = r;
        } else {
            big_ = true;
            // Multiplying by 10^9 adds up to 30 bits, and this count leaves at least 33 bits above
            // the point. The largest k_ is 1074, which needs 35 limbs of the 36.
            limbs_ = k_ / 32 + 2;
            limb_[0] = static_cast<std::uint32_t>(r);
            limb_[1] = static_cast<std::uint32_t>(r >> 32);
        }
    }

    // Callers looking for the first nonzero digit must test this first, since a zero would give
    // them 0 digits without end.
    bool isZero() const { return zero_; }
    // The integer digits are not terminated and must be read together with intLen().
    const char* intDigits() const { return int_ + intStart_; }
    // Is 0 for a value below one: the integer part is then empty, not "0".
    int intLen() const { return static_cast<int>(sizeof int_) - intStart_; }

    // The next fraction digit; 0 once the fraction is used up.
    int nextFraction()
    {
        // Zero and integers leave k_ at 0 and have no fraction to deliver.
        if (k_ == 0)
            return 0;
        if (!big_) {
            // Multiplying by ten moves one decimal digit above the binary point; it is taken off
            // and the rest kept. With 1/2, 1 * 10 >> 1 gives 5 and leaves 0. Each call consumes
            // its digit, so the fraction can be read only once.
            r128_ *= 10;
            const int d = static_cast<int>(r128_ >> k_);
            r128_ &= (static_cast<unsigned __int128>(1) << k_) - 1;
            return d;
        }
        if (chunkPos_ == 9)
            nextChunk();
        return chunk_[chunkPos_++];
    }

private:
    void setInteger(std::uint64_t v)
    {
        // A zero integer part leaves intStart_ at the end of int_, which is how intLen() comes to
        // report 0.
        if (v != 0)
            intStart_ = static_cast<int>(decimalBackwards(v, int_ + sizeof int_) - int_);
    }

    // m * 2^e by repeated division by 10^9.
    void setIntegerBig(std::uint64_t m, int e)
    {
        // m is below 2^53, so a shift of up to 10 still fits in 64 bits.
        if (e <= 10) {
            setInteger(m << e);
            return;
        }
        // The number as 32-bit words, lowest first. e is at most 971, so word is at most 30 and
        // the three words written below stay inside the array.
        std::uint32_t n[34] = {};
        const int word = e / 32, off = e % 32;
        const unsigned __int128 shifted = static_cast<unsigned __int128>(m) << off;
        n[word] = static_cast<std::uint32_t>(shifted);
        n[word + 1] = static_cast<std::uint32_t>(shifted >> 32);
        n[word + 2] = static_cast<std::uint32_t>(shifted >> 64);
        int top = word + 2;
        char* p = int_ + sizeof int_;
        while (top >= 0) {
            // One pass divides the whole number by 10^9 from the top word down, and the remainder
            // is the next nine digits from the right. rem stays below 10^9, so each quotient fits
            // back into 32 bits.
            std::uint64_t rem = 0;
            for (int i = top; i >= 0; --i) {
                const std::uint64_t cur = rem << 32 | n[i];
                n[i] = static_cast<std::uint32_t>(cur / 1000000000u);
                rem = cur % 1000000000u;
            }
            // Dropping empty top words shortens the later passes and ends the outer loop, with top
            // at -1, once the quotient is 0.
            while (top >= 0 && n[top] == 0)
                --top;
            for (int i = 0; i < 9; ++i) {
                *--p = static_cast<char>('0' + rem % 10);
                rem /= 10;
            }
        }
        // Each pass writes nine digits, so the last one can leave leading zeros. The number is not
        // zero, so a nonzero digit stops this loop. The 309 digits of the largest double take 35
        // passes, 315 of the 320 bytes.
        while (*p == '0')
            ++p;
        intStart_ = static_cast<int>(p - int_);
    }

    // Nine more fraction digits: multiply the numerator by 10^9 and take
    // what rises above the binary point.
    void nextChunk()
    {
        // No carry is left after the last limb, because the constructor chose limbs_ with room for
        // the product.
        std::uint64_t carry = 0;
        for (int i = 0; i < limbs_; ++i) {
            const std::uint64_t t = static_cast<std::uint64_t>(limb_[i]) * 1000000000u + carry;
            limb_[i] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        // The binary point lies at bit off of limb word. The part above it is below 10^9 but may
        // straddle two limbs, so both are joined.
        const int word = k_ / 32, off = k_ % 32;
        std::uint64_t above = static_cast<std::uint64_t>(limb_[word]) >> off;
        if (word + 1 < limbs_)
            above |= static_cast<std::uint64_t>(limb_[word + 1]) << (32 - off);
        // What was taken must be cleared, leaving the numerator below 2^k_ again for the next
        // chunk. With off 0 the whole limb lies above the point.
        limb_[word] &= off == 0 ? 0u : (std::uint32_t{1} << off) - 1;
        for (int i = word + 1; i < limbs_; ++i)
            limb_[i] = 0;
        // Filled from the last place so that leading zeros are kept. The entries are the numbers 0
        // to 9, not characters.
        for (int i = 8; i >= 0; --i) {
            chunk_[i] = static_cast<char>(above % 10);
            above /= 10;
        }
        chunkPos_ = 0;
    }

    bool zero_ = false;
    // The integer digits are set flush right, from intStart_ to the end.
    char int_[320];
    int intStart_ = sizeof int_;
    int k_ = 0;  // the fraction is numerator / 2^k_
    // The fraction's numerator while k_ is at most 124; for a larger k_ it is held in limb_
    // instead.
    unsigned __int128 r128_ = 0;
    bool big_ = false;
    int limbs_ = 0;
    std::uint32_t limb_[36] = {};
    char chunk_[9] = {};
    // The position 9 means that the chunk is used up, so the first request computes one.
    int chunkPos_ = 9;
};

// Adds one unit in the last place of digits[0..n); returns true when the
// carry ran out of the front (all nines became zeros).
bool roundUp(char* digits, int n)
{
    // "199" becomes "200" and returns false; "999" becomes "000" and returns true, and the caller
    // then puts the 1 in front.
    for (int i = n - 1; i >= 0; --i) {
        if (digits[i] != '9') {
            ++digits[i];
            return false;
        }
        digits[i] = '0';
    }
    return true;
}

// n significant digits of the value, rounded half up, into sig; returns the
// decimal exponent of the first digit.
int significantDigits(DecimalDigits& dd, char* sig, int n)
{
    // Without this the search for a first nonzero digit below would not end.
    if (dd.isZero()) {
        std::memset(sig, '0', static_cast<std::size_t>(n));
        return 0;
    }
    int exponent;
    int i = 0;
    int next;
    const int intLen = dd.intLen();
    // The first digit's exponent follows from the integer length: 1234.5 with n = 2 gives "12" and
    // exponent 3.
    if (intLen > 0) {
        exponent = intLen - 1;
        const char* in = dd.intDigits();
        for (; i < n && i < intLen; ++i)
            sig[i] = in[i];
        for (; i < n; ++i)
            sig[i] = static_cast<char>('0' + dd.nextFraction());
        // The digit after the last kept one decides the rounding. It may still lie in the integer
        // part: for 1234.5 with n = 2 it is the 3, so nothing is rounded up.
        next = n < intLen ? in[n] - '0' : dd.nextFraction();
    } else {
        int d = dd.nextFraction();
        exponent = -1;
        // Each skipped zero lowers the exponent by one: 0.00123 skips two and ends at -3.
        while (d == 0) {
            d = dd.nextFraction();
            --exponent;
        }
        sig[i++] = static_cast<char>('0' + d);
        for (; i < n; ++i)
            sig[i] = static_cast<char>('0' + dd.nextFraction());
        next = dd.nextFraction();
    }
    // One further digit is enough because the digits are exact, not already rounded. If all were
    // nines they are now zeros, so a leading 1 and a higher exponent give the right value: 9.96875
    // with n = 2 becomes "10" with exponent 1.
    if (next >= 5 && roundUp(sig, n)) {
        sig[0] = '1';
        ++exponent;
    }
    return exponent;
}

// Writes the exponent as 'e', its sign and at least minDigits digits.
char* writeExponent(char* p, char letter, int exponent, int minDigits)
{
    *p++ = letter;
    *p++ = exponent < 0 ? '-' : '+';
    // %e asks for two digits and %g for one, so an exponent of 6 prints as "e+06" or "e+6".
    unsigned magnitude = exponent < 0 ? static_cast<unsigned>(-exponent) : static_cast<unsigned>(exponent);
    char digits[8];
    char* end = digits + sizeof digits;
    char* d = decimalBackwards(magnitude, end);
    for (int count = static_cast<int>(end - d); count < minDigits; ++count)
        *p++ = '0';
    std::memcpy(p, d, static_cast<std::size_t>(end - d));
    return p + (end - d);
}

// Formats a finite non-negative value for e, E, f, g or G into out (at least
// k_workSize bytes); returns the length.
int formatFinite(char* out, double v, char conv, int precision, unsigned flags)
{
    // Requires a finite value that is not negative; emitFloat deals with the sign, infinity and
    // NaN beforehand.
    DecimalDigits dd(v);
    const bool alt = (flags & F_alt) != 0;
    char* p = out;
    // Integer and fraction digits are first written without a point, so that a rounding carry can
    // run through both. For 9.96875 with precision 1, "99" is followed by a 6, becomes "00" and
    // then "100", and the point goes in after two digits: "10.0".
    if (conv == 'f') {
        int intLen = dd.intLen();
        char* digits = p;
        // A value below one has no integer digits, so the 0 before the point is supplied here.
        if (intLen == 0) {
            *p++ = '0';
            intLen = 1;
        } else {
            std::memcpy(p, dd.intDigits(), static_cast<std::size_t>(intLen));
            p += intLen;
        }
        for (int i = 0; i < precision; ++i)
            *p++ = static_cast<char>('0' + dd.nextFraction());
        if (dd.nextFraction() >= 5 && roundUp(digits, static_cast<int>(p - digits))) {
            std::memmove(digits + 1, digits, static_cast<std::size_t>(p - digits));
            digits[0] = '1';
            // The integer part has grown by a digit, and the point must be placed after it.
            ++intLen;
            ++p;
        }
        if (precision > 0 || alt) {
            // Moves the fraction digits one place right to open a gap for the point.
            std::memmove(digits + intLen + 1, digits + intLen, static_cast<std::size_t>(precision));
            digits[intLen] = '.';
            ++p;
        }
        return static_cast<int>(p - out);
    }
    const char expLetter = (conv == 'E' || conv == 'G') ? 'E' : 'e';
    // One digit more than the largest precision, because %e prints a digit before the point as
    // well.
    char sig[k_maxFloatDigits + 1];
    if (conv == 'e' || conv == 'E') {
        const int exponent = significantDigits(dd, sig, precision + 1);
        *p++ = sig[0];
        if (precision > 0 || alt)
            *p++ = '.';
        std::memcpy(p, sig + 1, static_cast<std::size_t>(precision));
        p += precision;
        return static_cast<int>(writeExponent(p, expLetter, exponent, 2) - out);
    }
    // g, G
    const int n = precision == 0 ? 1 : precision;
    const int exponent = significantDigits(dd, sig, n);
    // Trailing zeros are dropped for g and G, also under '#', but one digit is kept so that zero
    // still prints as "0".
    int kept = n;
    while (kept > 1 && sig[kept - 1] == '0')
        --kept;
    // The form is chosen after rounding and trimming. 100000 has one kept digit and exponent 5, a
    // difference of 4, and prints in full; 1000000 has a difference of 5 and prints as "1e+6". On
    // the small side 0.0001 is written out and 0.00001 becomes "1e-5".
    if (exponent < -4 || exponent - kept > 4) {
        *p++ = sig[0];
        if (kept > 1 || alt)
            *p++ = '.';
        std::memcpy(p, sig + 1, static_cast<std::size_t>(kept - 1));
        p += kept - 1;
        return static_cast<int>(writeExponent(p, expLetter, exponent, 1) - out);
    }
    if (exponent < 0) {
        *p++ = '0';
        *p++ = '.';
        // Writes the zeros between the point and the first digit: 0.0025 has exponent -3 and needs
        // two.
        for (int i = -1; i > exponent; --i)
            *p++ = '0';
        std::memcpy(p, sig, static_cast<std::size_t>(kept));
        return static_cast<int>(p + kept - out);
    }
    // Integer places beyond the kept digits were trimmed zeros and are put back here.
    for (int i = 0; i <= exponent; ++i)
        *p++ = i < kept ? sig[i] : '0';
    if (kept > exponent + 1 || alt)
        *p++ = '.';
    if (kept > exponent + 1) {
        std::memcpy(p, sig + exponent + 1, static_cast<std::size_t>(kept - exponent - 1));
        p += kept - exponent - 1;
    }
    return static_cast<int>(p - out);
}

// Negative values closer to zero than this print as an unsigned zero.
constexpr double k_negativeZeroBand = -2.220446049250313e-16;

// Settles the sign first, then formats the magnitude into a work area on the stack and pads it.
// '+' and space apply to infinity and NaN too.
bool emitFloat(Output& o, const Spec& sp, char conv, double v)
{
    char sign = 0;
    // NaN fails both comparisons and passes through unchanged to the test below.
    if (v < k_negativeZeroBand) {
        sign = '-';
        v = -v;
    } else if (v <= 0) {
        v = 0;  // also -0.0; NaN keeps no sign either
    }
    if (sign == 0)
        sign = (sp.flags & F_plus) != 0 ? '+' : (sp.flags & F_space) != 0 ? ' ' : 0;
    const bool upper = conv == 'E' || conv == 'G';
    char work[k_workSize];
    int len;
    bool finite = true;
    // v is no longer negative here, so a single comparison with the largest double finds infinity.
    if (v != v || v > 1.7976931348623157e308) {
        std::memcpy(work, v != v ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf"), 3);
        len = 3;
        finite = false;
    } else {
        int precision = sp.precision < 0 ? (conv == 'g' || conv == 'G' ? 11 : 6) : sp.precision;
        // Larger precisions are lowered to this limit, which the sizes of sig and work depend on.
        // No zeros are added for the digits left out.
        if (precision > k_maxFloatDigits)
            precision = k_maxFloatDigits;
        len = formatFinite(work, v, conv, precision, sp.flags);
    }
    // Infinity and NaN are padded with spaces even under the '0' flag: "%05f" gives "  inf".
    return emitPadded(o, sp, &sign, sign != 0 ? 1 : 0, 0, work, static_cast<std::size_t>(len), finite);
}

// ===========================================================================
// Strings

constexpr char k_null[] = "(NULL)";

// Null prints as a fixed text that obeys width and precision like any other string, so "%.3s" of
// null gives "(NU".
bool emitString(Output& o, const Spec& sp, const char* s)
{
    if (s == nullptr)
        s = k_null;
    // With a precision, reading stops after that many bytes, so the text need not be terminated if
    // it is at least that long.
    const std::size_t len = sp.precision >= 0 ? strnlen(s, static_cast<std::size_t>(sp.precision)) : std::strlen(s);
    return emitPadded(o, sp, nullptr, 0, 0, s, len, false);
}

// UTF-16 text, code point by code point: up to 255 as that byte, others '?'.
// Counted first (for the padding), then written in pieces.
bool emitUtf16(Output& o, const Spec& sp, const char16_t* s)
{
    if (s == nullptr)
        return emitString(o, sp, nullptr);
    // Precision and width count code points, not UTF-16 units, so a surrogate pair takes one
    // column and prints as one '?'.
    const std::uint64_t limit = sp.precision >= 0 ? static_cast<std::uint64_t>(sp.precision) : UINT64_MAX;
    std::uint64_t count = 0;
    const char16_t* cursor = s;
    std::uint32_t cp;
    while (count < limit && *cursor != 0) {
        (void)UStr_readCodePoint(&cursor, &cp, nullptr);
        ++count;
    }
    const std::uint64_t pad = static_cast<std::uint64_t>(sp.width) > count ? sp.width - count : 0;
    if ((sp.flags & F_left) == 0 && pad != 0 && !fill(o, ' ', pad))
        return false;
    char piece[256];
    std::size_t used = 0;
    // The second pass starts over and reads exactly the code points counted, so text and padding
    // agree.
    cursor = s;
    for (std::uint64_t i = 0; i < count; ++i) {
        (void)UStr_readCodePoint(&cursor, &cp, nullptr);
        piece[used++] = cp < 256 ? static_cast<char>(cp) : '?';
        if (used == sizeof piece) {
            if (!put(o, piece, used))
                return false;
            used = 0;
        }
    }
    if (used != 0 && !put(o, piece, used))
        return false;
    return (sp.flags & F_left) == 0 || pad == 0 || fill(o, ' ', pad);
}

// ===========================================================================
// Registered conversion letters

struct ConversionEntry {
    char letter;
    FormatConversionFn function;
};

// entries is a heap array of the registered letters, in order of registration and without
// duplicates. It is null while count is 0.
struct ConversionTable {
    int count = 0;
    ConversionEntry* entries = nullptr;
};

// Process-wide. Registration normally happens during start-up on one thread;
// the lock keeps a late registration safe against formatting elsewhere.
std::mutex g_conversionLock;
ConversionTable g_conversions;

// The lock is released before the caller runs the function, so a conversion may itself format text
// or register letters. For the same reason, unregistering does not wait for a call already under
// way.
FormatConversionFn findConversion(char letter)
{
    std::lock_guard<std::mutex> guard(g_conversionLock);
    for (int i = 0; i < g_conversions.count; ++i)
        if (g_conversions.entries[i].letter == letter)
            return g_conversions.entries[i].function;
    return nullptr;
}

// ===========================================================================
// The engine

// Saturating decimal for widths and precisions.
int readCount(const char*& p)
{
    // No digits at all give 0, so "%.f" has precision 0.
    int value = 0;
    while (*p >= '0' && *p <= '9') {
        const int d = *p++ - '0';
        // The test comes before the multiplication so that nothing overflows. From 214748364 a
        // further 7 gives exactly INT_MAX, while an 8 saturates, and INT_MAX then stays put
        // however many digits follow.
        value = value > (INT_MAX - d) / 10 ? INT_MAX : value * 10 + d;
    }
    return value;
}

// Formats into o. Returns the number of characters produced, or -1 when a
// flush stopped the output.
std::int64_t formatEngine(Output& o, const char* format, va_list ap)
{
    const char* p = format;
    for (;;) {
        // Finds the next '%' or the terminator, so that plain text is copied in one piece.
        const char* percent = strchrnul(p, '%');
        if (percent != p && !put(o, p, static_cast<std::size_t>(percent - p)))
            return -1;
        if (*percent == 0)
            break;
        p = percent + 1;
        Spec sp;
        // A lowercase letter right after '%' means no flags, width or precision, so that parsing
        // is skipped.
        if (!(*p >= 'a' && *p <= 'z')) {
            for (;; ++p) {
                switch (*p) {
                // Here continue goes on to the next flag character, while break leaves the switch
                // and then the loop. Leading zeros are taken as flags, so "%08d" is the '0' flag
                // with width 8.
                case '-': sp.flags |= F_left; continue;
                case '+': sp.flags |= F_plus; continue;
                case ' ': sp.flags |= F_space; continue;
                case '#': sp.flags |= F_alt; continue;
                case '0': sp.flags |= F_zero; continue;
                // A group in braces is skipped without effect. If the closing brace is missing,
                // the scan stops just before the terminator, so the format is not read past its
                // end.
                case '{':
                    while (p[1] != 0 && p[1] != '}')
                        ++p;
                    if (p[1] == '}')
                        ++p;
                    continue;
                default: break;
                }
                break;
            }
            if (*p == '*') {
                ++p;
                const int w = va_arg(ap, int);
                if (w < 0) {
                    sp.flags |= F_left;
                    // INT_MIN has no positive counterpart, so it becomes the largest width.
                    sp.width = w == INT_MIN ? INT_MAX : -w;
                } else {
                    sp.width = w;
                }
            } else {
                sp.width = readCount(p);
            }
            if (*p == '.') {
                ++p;
                if (*p == '*') {
                    ++p;
                    const int q = va_arg(ap, int);
                    sp.precision = q < 0 ? 0 : q;
                } else {
                    sp.precision = readCount(p);
                }
            }
        }
        // Several length letters may follow one another and the last one counts, so "ll" reads the
        // same as "l".
        for (;; ++p) {
            if (*p == 'h')
                sp.length = L_short;
            else if (*p == 'l' || *p == 'q' || *p == 'z')
                sp.length = L_long;
            else
                break;
        }
        const char conv = *p;
        if (conv == 0) {  // the format ends inside a conversion
            // Whatever was parsed of the unfinished directive is dropped: "100%5" prints "100%".
            if (!putChar(o, '%'))
                return -1;
            break;
        }
        ++p;
        bool ok;
        switch (conv) {
        case 'd':
        case 'i': {
            std::int64_t v;
            // Variable arguments arrive promoted, so a short is read as int and then narrowed: %hd
            // of 65535 prints -1.
            if (sp.length == L_long)
                v = va_arg(ap, long long);
            else if (sp.length == L_short)
                v = static_cast<short>(va_arg(ap, int));
            else
                v = va_arg(ap, int);
            const bool negative = v < 0;
            // Negating after the conversion to unsigned is defined for every value; negating
            // INT64_MIN as a signed number would overflow.
            const std::uint64_t magnitude =
                negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
            ok = emitInteger(o, sp, conv, magnitude, negative);
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            std::uint64_t v;
            if (sp.length == L_long)
                v = va_arg(ap, unsigned long long);
            else if (sp.length == L_short)
                v = static_cast<unsigned short>(va_arg(ap, unsigned));
            else
                v = va_arg(ap, unsigned);
            ok = emitInteger(o, sp, conv, v, false);
            break;
        }
        case 'p': {
            // Holds the 16 hexadecimal digits of a 64-bit pointer. No "0x" is added, and null
            // prints as "0".
            char buffer[16];
            char* end = buffer + sizeof buffer;
            char* digits = hexBackwards(reinterpret_cast<std::uintptr_t>(va_arg(ap, void*)), end, k_hexLower);
            ok = emitPadded(o, sp, nullptr, 0, 0, digits, static_cast<std::size_t>(end - digits), false);
            break;
        }
        case 'c': {
            // A zero character is output and counted like any other, so the returned count can be
            // larger than strlen of the result.
            const char c = static_cast<char>(va_arg(ap, int));
            ok = emitPadded(o, sp, nullptr, 0, 0, &c, 1, false);
            break;
        }
        case 'C': {
            const unsigned unit = static_cast<unsigned>(va_arg(ap, int));
            // A negative argument becomes a large unsigned value and so also prints as '?'.
            const char c = unit < 256 ? static_cast<char>(unit) : '?';
            ok = emitPadded(o, sp, nullptr, 0, 0, &c, 1, false);
            break;
        }
        case 's':
            ok = emitString(o, sp, va_arg(ap, const char*));
            break;
        case 'S':
            ok = emitUtf16(o, sp, va_arg(ap, const char16_t*));
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
            ok = emitFloat(o, sp, conv, va_arg(ap, double));
            break;
        case 'n': {
            // Prints nothing. The count covers all text before this directive, including what the
            // counting mode has discarded.
            const std::uint64_t count = produced(o);
            if (sp.length == L_short)
                *va_arg(ap, short*) = static_cast<short>(count);
            else if (sp.length == L_long)
                *va_arg(ap, long long*) = static_cast<long long>(count);
            else
                *va_arg(ap, int*) = static_cast<int>(count);
            ok = true;
            break;
        }
        case '%':
            ok = emitPadded(o, sp, nullptr, 0, 0, "%", 1, false);
            break;
        default: {
            // Reached only for letters without a case above, so registering one of the built-in
            // letters does not replace it.
            const FormatConversionFn function = findConversion(conv);
            if (function == nullptr) {
                // An unknown letter is echoed without its flags and width, and no argument is read
                // for it; the next directive gets that argument.
                const char text[2] = {'%', conv};
                ok = put(o, text, 2);
                break;
            }
            // The function hands over ownership of its text, which must come from the Heap
            // functions because it is released here, also when the output has stopped.
            char* text = function(va_arg(ap, const void*));
            ok = emitString(o, sp, text);
            Heap_free(text);
            break;
        }
        }
        if (!ok)
            return -1;
    }
    const std::uint64_t total = produced(o);
    return total > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(total);
}

// The public functions return int, so a longer count is reported as INT_MAX.
int clampToInt(std::uint64_t n)
{
    return n > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

// ===========================================================================
// Debug output

constexpr std::size_t k_workBufferSize = 1024;
constexpr char k_truncated[] = "** truncated **";
static_assert(sizeof k_truncated == 16);

void debugSink(const char* text, std::size_t n)
{
    Pal_debugWrite(text, n);
}

// Formats into the 1024-byte work buffer and marks a text that did not fit.
int formatWork(char* work, const char* format, va_list ap)
{
    const int count = Format_vsnprintf(work, k_workBufferSize, format, ap);
    // The marker is written every time, over the last 16 bytes. A text of up to 1007 characters
    // has its terminator before offset 1008, so strlen stops ahead of the marker. A longer one
    // loses its tail and ends with the marker, 1023 characters in all.
    std::memcpy(work + k_workBufferSize - sizeof k_truncated, k_truncated, sizeof k_truncated);
    return count;
}

}  // namespace

// ===========================================================================
// Entry points

int Format_vsnprintf(char* buffer, std::size_t size, const char* format, va_list arguments)
{
    // A null buffer asks for the length, but size must still be nonzero, or the answer is 0.
    if (size == 0 || format == nullptr) {
        if (buffer != nullptr && size != 0)
            buffer[0] = 0;
        return 0;
    }
    va_list ap;
    // Working on a copy leaves the caller's list where it was, so the same arguments can be
    // measured first and then formatted.
    va_copy(ap, arguments);
    Output o;
    char scratch[64];
    if (buffer == nullptr) {
        // The counting flush does not stop the engine, so the result here is not negative and is
        // the full length.
        o = {scratch, scratch + sizeof scratch, scratch, 0, countFlush, true};
        const std::int64_t n = formatEngine(o, format, ap);
        va_end(ap);
        return clampToInt(static_cast<std::uint64_t>(n));
    }
    // One byte is held back so that the terminator fits even when the text is cut.
    o = {buffer, buffer + size - 1, buffer, 0, stopFlush, false};
    const std::int64_t n = formatEngine(o, format, ap);
    va_end(ap);
    *o.pos = 0;
    // Cut text returns size, not the length it would have needed, so a result of size or more
    // means that it did not fit. "abcdef" into 4 bytes stores "abc" and returns 4.
    return n < 0 ? clampToInt(size) : clampToInt(static_cast<std::uint64_t>(n));
}

int Format_snprintf(char* buffer, std::size_t size, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int n = Format_vsnprintf(buffer, size, format, ap);
    va_end(ap);
    return n;
}

// Formats into the fixed work buffer first, so text for a real file has the same 1023-character
// limit. A null file and the two standard streams go to the debug output.
int Format_vfprintf(std::FILE* file, const char* format, va_list arguments)
{
    char work[k_workBufferSize];
    const int count = formatWork(work, format, arguments);
    const std::size_t len = std::strlen(work);
    if (file == nullptr || file == stdout || file == stderr)
        debugSink(work, len);
    else
        std::fwrite(work, 1, len, file);
    // This is the formatter's count, which for cut text is the buffer size and not the number of
    // characters written.
    return count;
}

int Format_fprintf(std::FILE* file, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int n = Format_vfprintf(file, format, ap);
    va_end(ap);
    return n;
}

int Format_vprintf(const char* format, va_list arguments)
{
    char work[k_workBufferSize];
    const int count = formatWork(work, format, arguments);
    debugSink(work, std::strlen(work));
    return count;
}

int Format_printf(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int n = Format_vprintf(format, ap);
    va_end(ap);
    return n;
}

// Returns 1 when the letter was added, and 0 for a null function, a letter already taken or a
// failed allocation. The search and the insertion happen under one lock, so two threads cannot
// both claim a letter.
int Format_registerConversion(char letter, FormatConversionFn function)
{
    if (function == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(g_conversionLock);
    for (int i = 0; i < g_conversions.count; ++i)
        if (g_conversions.entries[i].letter == letter)
            return 0;
    auto* grown = static_cast<ConversionEntry*>(
        Heap_realloc(g_conversions.entries, (static_cast<std::size_t>(g_conversions.count) + 1) * sizeof(ConversionEntry)));
    if (grown == nullptr)
        return 0;
    grown[g_conversions.count] = {letter, function};
    // The table changes only after the allocation has succeeded, and the count goes up once the
    // new entry is filled in.
    g_conversions.entries = grown;
    ++g_conversions.count;
    return 1;
}

// Letter and function must both match, so a caller cannot remove a letter registered with another
// function. Without a match nothing happens.
void Format_unregisterConversion(char letter, FormatConversionFn function)
{
    std::lock_guard<std::mutex> guard(g_conversionLock);
    for (int i = 0; i < g_conversions.count; ++i) {
        if (g_conversions.entries[i].letter != letter || g_conversions.entries[i].function != function)
            continue;
        // Closes the gap and keeps the order of the others; for the last entry this moves 0 bytes.
        std::memmove(&g_conversions.entries[i], &g_conversions.entries[i + 1],
                     static_cast<std::size_t>(g_conversions.count - i - 1) * sizeof(ConversionEntry));
        if (--g_conversions.count == 0) {
            // The empty table returns to its initial state, with no memory held.
            Heap_free(g_conversions.entries);
            g_conversions.entries = nullptr;
        }
        return;
    }
}
