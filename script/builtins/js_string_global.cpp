// The global string functions: escape and unescape (the language's percent
// and %u escapes), uneval, and the UTF-8 percent-encoding of encodeURI,
// encodeURIComponent, decodeURI and decodeURIComponent.
#include "script/builtins/js_string_class.h"

#include "script/engine/class_api.h"
#include "script/engine/js_printf.h"
#include "script/engine/js_string.h"
#include "script/engine/number.h"
#include "script/engine/object.h"
#include "script/engine/runtime.h"

#include <cmath>
#include <cstring>

namespace {

// Converts text between plain UTF-16 units and percent-escaped forms. escape and unescape work
// unit by unit, fill a heap buffer whose size is settled before writing, and hand it to
// finishString. The four URI natives just pick character sets for encodeUri and decodeUri, which
// go through UTF-8 one code point at a time and grow their result in a UriBuffer, since its length
// is not known in advance. Both routes first turn the argument into a string with argumentString.
// A false or null from a helper ends the native at once with false.
JsErrorLookup const kLookup = JsContext_lookupErrorMessage;

constexpr unsigned kBadEscapeMask = 61;
constexpr unsigned kMalformedUri = 159;

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Serves both directions: encodeURI leaves these units bare, and decodeURI leaves escapes that
// stand for them undecoded. Changing it for one changes the other.
constexpr char16_t kReservedSet[] = u";/?:@&=+$,#";
constexpr char16_t kUnescapedSet[] = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_.!~*'()";
constexpr char16_t kEmptySet[] = u"";

// Escape classes of the units below 128: 7 for letters, digits and @*_-.,
// 4 for + and /, none for the rest.
constexpr std::uint8_t escapeClass(char16_t u)
{
    // The class is a bit set tested against escape's mask, and a shared bit leaves the unit
    // literal. Letters carry all three bits, so any mask from 1 to 7 keeps them, while + stays
    // literal just for masks with bit 4.
    if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9'))
        return 7;
    if (u == u'@' || u == u'*' || u == u'_' || u == u'-' || u == u'.')
        return 7;
    if (u == u'+' || u == u'/')
        return 4;
    return 0;
}

// Takes either case of hex digit, although the encoders write upper case. The -1 for a non-digit
// lets callers test validity and value with the same call.
int hexValue(char16_t u)
{
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

// The argument as a string, stored back into argv[0].
JsString* argumentString(JsContext* cx, JsValue* argv)
{
    JsString* s = JsString_fromValue(cx, argv[0]);
    // Storing the converted string in the argument slot keeps it reachable from there while
    // callers hold a raw pointer to its units and allocate their output.
    if (s != nullptr)
        argv[0] = JsValue_fromString(s);
    return s;
}

// Takes over chars, which must have room for n + 1 units because the terminator is written here.
// If making the string fails the buffer is freed, so callers must not touch it after the call
// whatever the outcome.
bool finishString(JsContext* cx, char16_t* chars, std::size_t n, JsValue* rval)
{
    chars[n] = 0;
    JsString* s = JsString_newFromChars(cx, chars, n, 0);
    if (s == nullptr) {
        Js_free(cx, chars);
        return false;
    }
    *rval = JsValue_fromString(s);
    return true;
}

// The growing result of the URI functions: a flat string extended in place
// by JsString_appendToBuffer, rooted in the result slot while it grows.
struct UriBuffer {
    JsContext* cx;
    JsValue* rval;
    JsString* string = nullptr;

    // Must succeed before the first append, which needs the string made here. From then on *rval
    // refers to the partial result, even if the conversion later fails.
    bool start()
    {
        string = JsString_newFromChars(cx, nullptr, 0, 0);
        if (string == nullptr)
            return false;
        *rval = JsValue_fromString(string);
        return true;
    }
    // Must not be called after finish: JsString_appendToBuffer works out the capacity from the
    // length in whole blocks of 64, and that no longer holds once the spare units are gone.
    bool append(const char16_t* units, std::size_t n) { return JsString_appendToBuffer(cx, string, units, n); }
    bool append(char16_t unit) { return append(&unit, 1); }
    // Gives back the spare units behind the text (a failure keeps them).
    void finish()
    {
        auto* shrunk = static_cast<char16_t*>(
            Js_tablesRealloc(cx->runtime->moduleTables, string->chars, (string->length + 1) * sizeof(char16_t)));
        if (shrunk != nullptr)
            string->chars = shrunk;
    }
};

bool reportMalformed(JsContext* cx)
{
    Js_reportErrorNumber(cx, kLookup, nullptr, kMalformedUri);
    return false;
}

// A unit found in set1 or set2 is copied; any other becomes the %XX escapes of its code point's
// UTF-8 bytes. set2 may be null. Empty input returns the runtime's empty string without starting a
// buffer.
bool encodeUri(JsContext* cx, JsValue* argv, const char16_t* set1, const char16_t* set2, JsValue* rval)
{
    JsString* s = argumentString(cx, argv);
    if (s == nullptr)
        return false;
    std::size_t n = JsString_length(s);
    if (n == 0) {
        *rval = JsValue_fromString(cx->runtime->emptyString);
        return true;
    }
    const char16_t* chars = JsString_chars(s);
    UriBuffer out{cx, rval};
    if (!out.start())
        return false;
    for (std::size_t k = 0; k < n; ++k) {
        char16_t u = chars[k];
        if (JsString_findUtf16Char(set1, u) != nullptr || (set2 != nullptr && JsString_findUtf16Char(set2, u) != nullptr)) {
            if (!out.append(u))
                return false;
            continue;
        }
        std::uint32_t value = u;
        // A low surrogate met here has no high one before it, because a valid pair is consumed
        // whole below.
        if (u >= 0xDC00 && u <= 0xDFFF)
            return reportMalformed(cx);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (k + 1 >= n || chars[k + 1] < 0xDC00 || chars[k + 1] > 0xDFFF)
                return reportMalformed(cx);
            // Joins the pair into one code point: D83D DE00 gives 0x3D * 1024 + 0x200 + 0x10000 =
            // 0x1F600, which comes out as %F0%9F%98%80. The extra ++k skips the low half.
            value = (u - 0xD800u) * 1024 + (chars[k + 1] - 0xDC00u) + 0x10000;
            ++k;
        }
        std::uint8_t bytes[6];
        int count = JsString_encodeUtf8Char(bytes, value);
        for (int b = 0; b < count; ++b) {
            char16_t escaped[3] = {u'%', static_cast<char16_t>(kHexDigits[bytes[b] >> 4]),
                                   static_cast<char16_t>(kHexDigits[bytes[b] & 15])};
            if (!out.append(escaped, 3))
                return false;
        }
    }
    out.finish();
    return true;
}

// The byte of a %XX escape at chars[k] (k at the %), or -1.
int escapedByte(const char16_t* chars, std::size_t n, std::size_t k)
{
    // Both digits must lie inside the string, so the last usable k is n - 3.
    if (k + 2 >= n)
        return -1;
    if (chars[k] != u'%')
        return -1;
    int hi = hexValue(chars[k + 1]);
    int lo = hexValue(chars[k + 2]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// Undoes percent-encoding, except that an escape whose decoded unit is in reserved is copied as
// written. With decodeURI, %41 becomes A but %2F stays %2F, since decoding it would turn data into
// a separator.
bool decodeUri(JsContext* cx, JsValue* argv, const char16_t* reserved, JsValue* rval)
{
    JsString* s = argumentString(cx, argv);
    if (s == nullptr)
        return false;
    std::size_t n = JsString_length(s);
    if (n == 0) {
        *rval = JsValue_fromString(cx->runtime->emptyString);
        return true;
    }
    const char16_t* chars = JsString_chars(s);
    UriBuffer out{cx, rval};
    if (!out.start())
        return false;
    for (std::size_t k = 0; k < n; ++k) {
        char16_t u = chars[k];
        if (u != u'%') {
            if (!out.append(u))
                return false;
            continue;
        }
        // Remembers the % so that the whole escape can be copied unchanged if its unit proves to
        // be reserved.
        std::size_t start = k;
        int b = escapedByte(chars, n, k);
        if (b < 0)
            return reportMalformed(cx);
        // Leaves k on the last hex digit; the loop's own ++k then moves to the next unit. The
        // continuation loop keeps k in the same position.
        k += 2;
        char16_t d = static_cast<char16_t>(b);
        if (b >= 0x80) {
            int count = 0;
            // The leading one bits of the first byte give the sequence length: E2 is 11100010, so
            // 3 bytes. A count of 1 is a continuation byte with no lead, and 7 or 8 (FE, FF) start
            // no sequence.
            while (count < 8 && (b & (0x80 >> count)) != 0)
                ++count;
            if (count == 1 || count >= 7)
                return reportMalformed(cx);
            // Each further byte needs three more units. For %E2%82, n is 6 and k is 2, and 2 + 3 *
            // 2 = 8 is past the end, so the sequence is cut short.
            if (k + 3 * static_cast<std::size_t>(count - 1) >= n)
                return reportMalformed(cx);
            std::uint8_t bytes[6] = {static_cast<std::uint8_t>(b)};
            for (int j = 1; j < count; ++j) {
                int t = escapedByte(chars, n, k + 1);
                // A continuation byte must have the form 10xxxxxx.
                if (t < 0 || (t & 0xC0) != 0x80)
                    return reportMalformed(cx);
                bytes[j] = static_cast<std::uint8_t>(t);
                k += 3;
            }
            // An overlong form is not an error here: %C0%AF would give 2F, below the two-byte
            // minimum, so it decodes to U+FFFD and not to a slash.
            std::uint32_t v = JsString_decodeUtf8Char(bytes, count);
            if (v >= 0x10000) {
                v -= 0x10000;
                // Five- and six-byte forms, and four-byte ones above 0x10FFFF, do not fit a
                // surrogate pair. F4 90 80 80 is 0x110000, which leaves 0x100000 here and is
                // refused.
                if (v > 0xFFFFF)
                    return reportMalformed(cx);
                // The high half is written at once, and the low half goes through the shared
                // append below as d.
                if (!out.append(static_cast<char16_t>(0xD800 + (v >> 10))))
                    return false;
                d = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
            } else {
                d = static_cast<char16_t>(v);
            }
        }
        bool ok = JsString_findUtf16Char(reserved, d) != nullptr ? out.append(chars + start, k - start + 1)
                                                                  : out.append(d);
        if (!ok)
            return false;
    }
    out.finish();
    return true;
}

const JsFunctionSpec kGlobalFunctions[] = {
    {u"escape", JsString_escape, 1, 0, 0},
    {u"unescape", JsString_unescape, 1, 0, 0},
    {u"uneval", JsString_uneval, 1, 0, 0},
    {u"decodeURI", JsString_decodeURI, 1, 0, 0},
    {u"encodeURI", JsString_encodeURI, 1, 0, 0},
    {u"decodeURIComponent", JsString_decodeURIComponent, 1, 0, 0},
    {u"encodeURIComponent", JsString_encodeURIComponent, 1, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

}  // namespace

const JsFunctionSpec* JsString_globalFunctionSpecs()
{
    return kGlobalFunctions;
}

// ---------------------------------------------------------------------------
// escape and unescape

bool JsString_escape(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    // The default mask has all three class bits set. The mask is converted and checked before the
    // string, so a bad mask is reported without converting argv[0].
    std::int64_t mask = 7;
    if (argc >= 2) {
        double d = 0;
        if (!JsNumber_fromValue(cx, argv[1], &d))
            return false;
        bool bad = !std::isfinite(d);
        if (!bad) {
            double t = std::trunc(d);
            // Casting a double outside the 64-bit range is undefined, so huge values become -1,
            // which the range test rejects. Fractions such as 1.5 fail t != d.
            mask = std::fabs(t) < 9.0e18 ? static_cast<std::int64_t>(t) : -1;
            bad = t != d || mask < 0 || mask > 7;
        }
        if (bad) {
            // The text names the mask as a 32-bit hexadecimal word.
            char text[12];
            JsPrintf_snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(static_cast<std::uint32_t>(mask)));
            Js_reportErrorNumber(cx, kLookup, nullptr, kBadEscapeMask, text);
            return false;
        }
    }
    JsString* s = argumentString(cx, argv);
    if (s == nullptr)
        return false;
    std::size_t n = JsString_length(s);
    const char16_t* chars = JsString_chars(s);
    // First pass: counts the exact output length, with 5 extra units for %uXXXX and 2 for %XX. Its
    // tests must match those of the writing loop below, or the buffer would overrun. The 64-bit
    // count is checked against the limit before allocating.
    std::uint64_t count = n;
    for (std::size_t i = 0; i < n; ++i) {
        char16_t u = chars[i];
        if (u < 128 && (escapeClass(u) & mask) != 0)
            continue;
        if (u >= 256)
            count += 5;
        else if (u == u' ' && mask == 2)
            continue;
        else
            count += 2;
    }
    if (count > JsString_maxLength) {
        Js_reportOutOfMemory(cx);
        return false;
    }
    auto* out = static_cast<char16_t*>(Js_alloc(cx, (count + 1) * sizeof(char16_t)));
    if (out == nullptr)
        return false;
    std::size_t j = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char16_t u = chars[i];
        if (u < 128 && (escapeClass(u) & mask) != 0) {
            out[j++] = u;
        } else if (u >= 256) {
            out[j++] = u'%';
            out[j++] = u'u';
            for (int shift = 12; shift >= 0; shift -= 4)
                out[j++] = static_cast<char16_t>(kHexDigits[(u >> shift) & 15]);
        } else if (u == u' ' && mask == 2) {
            // Mask 2 writes a space as +. A real + has class 4, which mask 2 does not share, so it
            // becomes %2B and the two stay distinct.
            out[j++] = u'+';
        } else {
            out[j++] = u'%';
            out[j++] = static_cast<char16_t>(kHexDigits[u >> 4]);
            out[j++] = static_cast<char16_t>(kHexDigits[u & 15]);
        }
    }
    return finishString(cx, out, j, rval);
}

bool JsString_unescape(JsContext* cx, JsObject*, unsigned, JsValue* argv, JsValue* rval)
{
    JsString* s = argumentString(cx, argv);
    if (s == nullptr)
        return false;
    std::size_t n = JsString_length(s);
    const char16_t* chars = JsString_chars(s);
    // An escape always shrinks to one unit, so the input length plus a terminator is enough.
    auto* out = static_cast<char16_t*>(Js_alloc(cx, (n + 1) * sizeof(char16_t)));
    if (out == nullptr)
        return false;
    std::size_t j = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char16_t u = chars[i];
        if (u == u'%') {
            // The two forms cannot be confused, as u is not a hex digit. A % that starts neither
            // is copied alone and scanning resumes right after it, so %%41 gives %A.
            if (i + 2 < n && hexValue(chars[i + 1]) >= 0 && hexValue(chars[i + 2]) >= 0) {
                u = static_cast<char16_t>(hexValue(chars[i + 1]) * 16 + hexValue(chars[i + 2]));
                i += 2;
            } else if (i + 5 < n && chars[i + 1] == u'u' && hexValue(chars[i + 2]) >= 0 && hexValue(chars[i + 3]) >= 0 &&
                       hexValue(chars[i + 4]) >= 0 && hexValue(chars[i + 5]) >= 0) {
                u = static_cast<char16_t>((hexValue(chars[i + 2]) << 12) | (hexValue(chars[i + 3]) << 8) |
                                          (hexValue(chars[i + 4]) << 4) | hexValue(chars[i + 5]));
                i += 5;
            }
        }
        out[j++] = u;
    }
    return finishString(cx, out, j, rval);
}

bool JsGlobal_escape(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    return JsString_escape(cx, obj, argc, argv, rval);
}

bool JsGlobal_unescape(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    return JsString_unescape(cx, obj, argc, argv, rval);
}

bool JsString_uneval(JsContext* cx, JsObject*, unsigned, JsValue* argv, JsValue* rval)
{
    // The value is passed on as it is, without the string conversion the other natives do first.
    JsString* s = JsString_valueToSource(cx, argv[0]);
    if (s == nullptr)
        return false;
    *rval = JsValue_fromString(s);
    return true;
}

// ---------------------------------------------------------------------------
// UTF-8 and the URI functions

bool JsString_appendToBuffer(JsContext* cx, JsString* s, const char16_t* units, std::size_t n)
{
    std::size_t length = s->length;
    // Checked before anything grows: a length of 2^30 would run into the
    // length word's flag bits.
    if (n > JsString_maxLength - length) {
        Js_reportOutOfMemory(cx);
        return false;
    }
    // The capacity is not stored but derived from the length, terminator included. At length 63
    // one block is full, so appending one unit needs 65 places and grows the buffer to two blocks.
    std::size_t blocks = (length + 1 + 63) / 64;
    std::size_t needed = (length + n + 1 + 63) / 64;
    if (s->chars == nullptr || needed > blocks) {
        auto* grown = static_cast<char16_t*>(Js_realloc(cx, s->chars, needed * 64 * sizeof(char16_t)));
        if (grown == nullptr)
            return false;
        s->chars = grown;
    }
    if (n != 0)
        std::memcpy(s->chars + length, units, n * sizeof(char16_t));
    s->length = length + n;
    s->chars[length + n] = 0;
    return true;
}

int JsString_encodeUtf8Char(std::uint8_t* bytes, std::uint32_t value)
{
    if (value < 0x80) {
        bytes[0] = static_cast<std::uint8_t>(value);
        return 1;
    }
    int n = 2;
    // Two bytes hold 11 bits, and each further byte adds 5 net: six payload bits less one lost
    // from the lead byte.
    for (std::uint32_t rest = value >> 11; rest != 0; rest >>= 5)
        ++n;
    // Fills from the end, six bits at a time, leaving the top bits for the lead byte. For 0x20AC
    // this gives AC, then 82, then E0 + 2 = E2.
    for (int i = n - 1; i > 0; --i) {
        bytes[i] = static_cast<std::uint8_t>(0x80 | (value & 0x3F));
        value >>= 6;
    }
    bytes[0] = static_cast<std::uint8_t>((256 - (1u << (8 - n))) + value);
    return n;
}

// n must be 1 to 6 and match the lead byte, and the continuation bytes must already be checked, as
// decodeUri does; here their top bits are just masked off.
std::uint32_t JsString_decodeUtf8Char(const std::uint8_t* bytes, int n)
{
    if (n == 1)
        return bytes[0];
    // Smallest value that needs n bytes, indexed by n; anything lower is an overlong form.
    static constexpr std::uint32_t kMinimum[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    std::uint32_t v = bytes[0] & ((1u << (7 - n)) - 1);
    for (int i = 1; i < n; ++i)
        v = (v << 6) | (bytes[i] & 0x3F);
    if (v < kMinimum[n] || v == 0xFFFE || v == 0xFFFF)
        return 0xFFFD;
    return v;
}

bool JsString_encodeURI(JsContext* cx, JsObject*, unsigned, JsValue* argv, JsValue* rval)
{
    return encodeUri(cx, argv, kReservedSet, kUnescapedSet, rval);
}

bool JsString_encodeURIComponent(JsContext* cx, JsObject*, unsigned, JsValue* argv, JsValue* rval)
{
    // Without the reserved set, separators such as / and & are escaped too, so the result can
    // stand as one component of a URI.
    return encodeUri(cx, argv, kUnescapedSet, nullptr, rval);
}

bool JsString_decodeURI(JsContext* cx, JsObject*, unsigned, JsValue* argv, JsValue* rval)
{
    return decodeUri(cx, argv, kReservedSet, rval);
}

bool JsString_decodeURIComponent(JsContext* cx, JsObject*, unsigned, JsValue* argv, JsValue* rval)
{
    return decodeUri(cx, argv, kEmptySet, rval);
}
