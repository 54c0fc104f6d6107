// Character sets: the module record, charset names, the converter registry,
// UTF-8 and UTF-16 codecs, the single-byte tables and the whole-text conversions.
#include "runtime/charset.h"

#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/heap.h"
#include "runtime/charset_internal.h"

namespace {

// Takes the place of input that cannot be decoded. The single-byte encoders further down write it
// as '?'.
constexpr char16_t k_replacement = 0xFFFD;

// ---------------------------------------------------------------------------
// Names

struct NameEntry {
    const char* name;
    int id;
};

// Order matters: Charset_nameFromId returns the first entry with a given id, so the preferred name
// must stand before its aliases. Id 21 gives ISO-8859-8, not ISO-8859-8-I, and id 35 gives GBK. A
// lookup by name may hit any entry.
constexpr NameEntry k_names[] = {
    {"ISO-8859-1", 0},    {"UTF-8", 1},         {"UTF-16", 2},        {"UTF-16LE", 4},      {"UTF-16BE", 3},
    {"windows-874", 7},   {"windows-1250", 8},  {"windows-1251", 9},  {"windows-1252", 10}, {"windows-1253", 11},
    {"windows-1254", 12}, {"windows-1255", 13}, {"windows-1256", 14}, {"windows-1257", 15}, {"windows-1258", 16},
    {"ISO-8859-2", 17},   {"ISO-8859-5", 18},   {"ISO-8859-6", 19},   {"ISO-8859-7", 20},   {"ISO-8859-8", 21},
    {"ISO-8859-8-I", 21}, {"ISO-8859-9", 22},   {"TIS-620", 23},      {"KOI8-R", 24},       {"ISO-2022-kr", 25},
    {"ISO-2022-cn", 26},
    // The multi-byte sets under the names pages and servers use for them.
    {"Shift_JIS", 31},    {"shift-jis", 31},    {"sjis", 31},         {"x-sjis", 31},       {"windows-31j", 31},
    {"ms_kanji", 31},     {"csShiftJIS", 31},   {"windows-932", 31},  {"cp932", 31},
    {"ISO-2022-JP", 32},  {"csISO2022JP", 32},
    {"EUC-JP", 33},       {"x-euc-jp", 33},     {"cseucpkdfmtjapanese", 33},
    {"GBK", 35},          {"GB2312", 35},       {"GB18030", 35},      {"x-gbk", 35},        {"cp936", 35},
    {"windows-936", 35},  {"EUC-CN", 35},       {"csGB2312", 35},     {"chinese", 35},      {"gb_2312-80", 35},
    {"Big5", 34},         {"big5-hkscs", 34},   {"x-x-big5", 34},     {"cn-big5", 34},      {"csBig5", 34},
    {"EUC-KR", 30},       {"windows-949", 30},  {"cp949", 30},        {"ks_c_5601-1987", 30}, {"ks_c_5601-1989", 30},
    {"ksc5601", 30},      {"korean", 30},       {"csEUCKR", 30},      {"x-windows-949", 30},
    // Common spellings of the sets above.
    {"utf8", 1},          {"us-ascii", 0},      {"ascii", 0},         {"latin1", 0},        {"iso_8859-1", 0},
    {"cp1251", 9},        {"cp1252", 10},       {"cp1250", 8},        {"koi8", 24},         {"iso_8859-2", 17},
    {"latin2", 17},
};

struct DisplayEntry {
    const char* name;
    const char16_t* display;
};

// Looked up with the name that Charset_nameFromId returns, and with case counted, so an entry
// takes effect when its spelling is exactly the first one k_names has for the id. Id 30 gives
// EUC-KR and from there WINDOWS-949.
constexpr DisplayEntry k_displayNames[] = {
    {"windows-1252", u"WINDOWS-1252"},
    {"ISO-8859-1", u"ISO-8859-1"},
    {"windows-932", u"Shift_JIS"},
    {"Shift_JIS", u"Shift_JIS"},
    {"Shift-JIS", u"Shift_JIS"},
    {"x-sjis", u"Shift_JIS"},
    {"sjis", u"Shift_JIS"},
    {"GBK", u"GBK"},
    {"Big5", u"Big5"},
    {"windows-949", u"WINDOWS-949"},
    {"EUC-KR", u"WINDOWS-949"},
    {"windows-1255", u"WINDOWS-1255"},
    {"windows-1256", u"WINDOWS-1256"},
};
// Stops the build when an entry is added or removed without changing the count here.
static_assert(sizeof k_displayNames / sizeof k_displayNames[0] == 13);

// Folds A to Z and nothing else, whatever the locale, so a look-alike such as U+212A (Kelvin sign)
// does not match the letter k.
char16_t asciiLower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

bool equalsIgnoringCase(const char16_t* a, const char* b)
{
    for (;; a++, b++) {
        char16_t x = asciiLower(*a);
        // The cast keeps a byte of 0x80 or more from being sign-extended to 0xFFxx where char is
        // signed.
        char16_t y = asciiLower(static_cast<unsigned char>(*b));
        if (x != y)
            return false;
        // Both characters are equal at this point, so a zero means that both strings ended
        // together. A name that is just a prefix of the other has already failed the comparison
        // above.
        if (x == 0)
            return true;
    }
}

// ---------------------------------------------------------------------------
// Small helpers

void clearCounts(std::size_t* consumed, std::size_t* produced)
{
    *consumed = 0;
    *produced = 0;
}

// Widens an ASCII run; returns how many bytes it copied (stops at the first
// byte of 0x80 or more or after max bytes).
std::size_t copyAscii(const std::uint8_t* in, char16_t* out, std::size_t max)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Sixteen bytes are handled per step, and only while a full block is left, so neither the load
    // nor the two stores pass max. The unaligned forms are needed because callers start at any
    // offset.
    while (i + 16 <= max) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        // The mask collects the top bit of each byte. If one is set, the block is left to the byte
        // loop below, which finds the exact place to stop.
        if (_mm_movemask_epi8(v) != 0)
            break;
        // Interleaving with zero bytes turns each byte into a 16-bit unit with the same value: the
        // low eight bytes go to the first half, the high eight to the second.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(v, zero));
        i += 16;
    }
#endif
    // Does the whole job without SSE2; with it, the last bytes under sixteen and the block that
    // holds a non-ASCII byte.
    while (i < max && in[i] < 0x80) {
        out[i] = in[i];
        i++;
    }
    return i;
}

}  // namespace

// ---------------------------------------------------------------------------
// Module life cycle

ErrorNumber Charset_init(EngineContext* ctx)
{
    if (ctx == nullptr)
        return Err_badArgument;
    // Cleared before the allocation, so after a failure Charset_final finds null and returns.
    ctx->charsets = nullptr;
    auto* module = static_cast<CharsetModule*>(Heap_calloc(1, sizeof(CharsetModule)));
    if (module == nullptr)
        return Err_outOfMemory;
    // Relaxed order is enough, since no other thread can reach the module before it is stored in
    // the context.
    for (auto& r : module->reverse)
        r.store(nullptr, std::memory_order_relaxed);
    for (auto& d : module->decodeCache)
        d.store(nullptr, std::memory_order_relaxed);
    ctx->charsets = module;
    return Err_none;
}

namespace {

void freeTable(CharsetTable* table)
{
    if (table == nullptr)
        return;
    // A table may point at arrays it does not own; then just the record itself is freed. The casts
    // drop the const that the fields carry for readers.
    if (table->ownsArrays) {
        Heap_free(const_cast<std::uint16_t*>(table->values));
        Heap_free(const_cast<CharsetIndexRange*>(table->indexRanges));
        Heap_free(const_cast<CharsetLinearRange*>(table->linearRanges));
        Heap_free(const_cast<std::uint8_t*>(table->linearLengths));
        Heap_free(const_cast<std::uint16_t*>(table->leadLinear));
        Heap_free(const_cast<std::uint16_t*>(table->leadIndex));
    }
    Heap_free(table);
}

}  // namespace

// Frees the four slot tables and the reverse maps before the module that holds them. The pointer
// is cleared last, so a second call does nothing. No lock is taken: conversions that use the
// module must have ended.
void Charset_final(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->charsets == nullptr)
        return;
    CharsetModule* module = ctx->charsets;
    freeTable(module->slot0);
    freeTable(module->slot1);
    freeTable(module->slot2);
    freeTable(module->slot3);
    Charset_freeReverseMaps(module);
    Heap_free(module);
    ctx->charsets = nullptr;
}

// ---------------------------------------------------------------------------
// Names

ErrorNumber Charset_idFromName(const char16_t* name, int* id)
{
    if (id == nullptr)
        return Err_nullArgument;
    *id = 0;
    if (name == nullptr)
        return Err_badArgument;
    // The whole name must match apart from ASCII case; blanks around it are not trimmed. When
    // nothing matches, the id stays 0, which is also the id of ISO-8859-1, so callers must look at
    // the result and not at the id.
    for (const NameEntry& entry : k_names) {
        if (equalsIgnoringCase(name, entry.name)) {
            *id = entry.id;
            return Err_none;
        }
    }
    return Err_charsetUnknown;
}

// Walks the name table for a caller that counts index up from 0 until null comes back. Aliases are
// listed too, so the same id can turn up several times.
const char* Charset_nameAt(std::size_t index, int* id)
{
    if (index >= std::size(k_names))
        return nullptr;
    if (id != nullptr)
        *id = k_names[index].id;
    return k_names[index].name;
}

// Returns the first name listed for the id. An id without a name gives the text "unknown", not
// null, so the result can be compared without a check.
const char* Charset_nameFromId(int id)
{
    for (const NameEntry& entry : k_names) {
        if (entry.id == id)
            return entry.name;
    }
    return "unknown";
}

// Goes from id to first name and from there to the display text. A set without an entry gets the
// fallback at the end, so the result is never null.
const char16_t* Charset_displayName(int id)
{
    const char* name = Charset_nameFromId(id);
    for (const DisplayEntry& entry : k_displayNames) {
        if (std::strcmp(entry.name, name) == 0)
            return entry.display;
    }
    return u"WINDOWS-1252";
}

// ---------------------------------------------------------------------------
// Tables

const char16_t* Charset_highTable(int id)
{
    if (id < Charset_firstSingleByteId || id > Charset_lastSingleByteId)
        return nullptr;
    // The range check above keeps the index inside the table list. The entry may itself be null,
    // and callers test for that.
    return Charset_singleByteTables[id - Charset_firstSingleByteId];
}

// Unlike the tables of Charset_highTable, which start at byte 0x80, these have an entry for each
// of the 256 byte values, because bytes below 0x80 are not ASCII in these sets.
const char16_t* Charset_fullTable(int id)
{
    if (id == Charset_symbol)
        return Charset_symbolTable;
    if (id == Charset_wingdings)
        return Charset_wingdingsTable;
    return nullptr;
}

// Decodes one byte to one unit. A full table decides for every byte; otherwise bytes below 0x80
// are ASCII and the rest go through the high table. If the id has neither table, bytes from 0x80
// up become U+FFFD.
ErrorNumber Charset_decodeTable(const std::uint8_t* in, std::size_t inLength, char16_t* out, std::size_t outCapacity,
                                std::size_t* consumed, std::size_t* produced, int id)
{
    clearCounts(consumed, produced);
    const char16_t* high = Charset_highTable(id);
    const char16_t* full = Charset_fullTable(id);
    // Capacities are in bytes, and so is the produced count; an odd last byte of room is not used.
    // With 10 input bytes and 7 bytes of room, 3 units are written, consumed is 3 and produced is
    // 6.
    std::size_t units = outCapacity / 2;
    std::size_t n = inLength < units ? inLength : units;
    std::size_t i = 0;
    if (full != nullptr) {
        for (; i < n; i++)
            out[i] = full[in[i]];
    } else {
        // ASCII runs and runs of high bytes alternate. copyAscii stops at a high byte or at n, and
        // the inner loop then takes at least that byte, so each round moves forward.
        while (i < n) {
            i += copyAscii(in + i, out + i, n - i);
            for (; i < n && in[i] >= 0x80; i++)
                out[i] = high != nullptr ? high[in[i] - 0x80] : k_replacement;
        }
    }
    *consumed = n;
    *produced = n * 2;
    // Not a failure of the text: the counts are valid, and the caller can go on from the consumed
    // position with fresh room.
    return n < inLength ? Err_charsetOutputFull : Err_none;
}

namespace {

ErrorNumber decodeLatin1(const std::uint8_t* in, std::size_t inLength, char16_t* out, std::size_t outCapacity,
                         std::size_t* consumed, std::size_t* produced)
{
    std::size_t units = outCapacity / 2;
    std::size_t n = inLength < units ? inLength : units;
    // The first 256 code points are those of Latin-1, so widening the byte is the whole conversion
    // and no input can fail.
    for (std::size_t i = 0; i < n; i++)
        out[i] = in[i];
    *consumed = n;
    *produced = n * 2;
    return n < inLength ? Err_charsetOutputFull : Err_none;
}

// A CharsetConverter has no parameter for the id, so the id is fixed as a template argument and
// each set gets a function of its own. State and context go unused, since one byte is decoded
// without regard to the others.
template <int Id>
ErrorNumber tableConverter(const std::uint8_t* in, std::size_t inLength, void* out, std::size_t outCapacity,
                           std::size_t* consumed, std::size_t* produced, std::uint32_t*, EngineContext*)
{
    return Charset_decodeTable(in, inLength, static_cast<char16_t*>(out), outCapacity, consumed, produced, Id);
}

template <int... Ids>
constexpr CharsetConverter k_tableConverters[] = {tableConverter<Ids>...};
// The position in this list is the id minus 6, so the ids must stay consecutive and agree with the
// bounds in Charset_tableToUtf16.
constexpr auto& k_tables =
    k_tableConverters<6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28>;

}  // namespace

CharsetConverter Charset_tableToUtf16(int id)
{
    // Has to match the first and last id of k_tables; a wider range would index past its end.
    if (id < 6 || id > 28)
        return nullptr;
    return k_tables[id - 6];
}

ErrorNumber Charset_latin1ToUtf16(const std::uint8_t* in, std::size_t inLength, void* out, std::size_t outCapacity,
                                  std::size_t* consumed, std::size_t* produced, std::uint32_t*, EngineContext*)
{
    clearCounts(consumed, produced);
    return decodeLatin1(in, inLength, static_cast<char16_t*>(out), outCapacity, consumed, produced);
}

ErrorNumber Charset_symbolToUtf16(const std::uint8_t* in, std::size_t inLength, void* out, std::size_t outCapacity,
                                  std::size_t* consumed, std::size_t* produced, std::uint32_t*, EngineContext*)
{
    return Charset_decodeTable(in, inLength, static_cast<char16_t*>(out), outCapacity, consumed, produced,
                               Charset_symbol);
}

ErrorNumber Charset_dingbatsToUtf16(const std::uint8_t* in, std::size_t inLength, void* out, std::size_t outCapacity,
                                    std::size_t* consumed, std::size_t* produced, std::uint32_t*, EngineContext*)
{
    return Charset_decodeTable(in, inLength, static_cast<char16_t*>(out), outCapacity, consumed, produced,
                               Charset_wingdings);
}

// Used when both sides are the same set. The bytes are not checked, so malformed input passes
// through unchanged.
ErrorNumber Charset_copyConverter(const std::uint8_t* in, std::size_t inLength, void* out, std::size_t outCapacity,
                                  std::size_t* consumed, std::size_t* produced, std::uint32_t*, EngineContext*)
{
    clearCounts(consumed, produced);
    std::size_t n = inLength < outCapacity ? inLength : outCapacity;
    // Skipping an empty copy matters because memcpy must not be given null pointers, even for zero
    // bytes.
    if (n > 0)
        std::memcpy(out, in, n);
    *consumed = n;
    *produced = n;
    return outCapacity < inLength ? Err_charsetOutputFull : Err_none;
}

// ---------------------------------------------------------------------------
// UTF-8 to UTF-16

ErrorNumber Charset_decodeUtf8(const std::uint8_t* in, std::size_t inLength, char16_t* out, std::size_t outCapacity,
                               std::size_t* consumed, std::size_t* produced)
{
    // Smallest value that needs a sequence with the given number of trail bytes, indexed by that
    // number. A smaller value is an overlong form: C0 80 has one trail and yields 0, which is
    // below 0x80, and so becomes U+FFFD.
    static constexpr std::uint32_t k_minimum[6] = {0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    clearCounts(consumed, produced);
    const std::size_t units = outCapacity / 2;
    std::size_t i = 0;
    std::size_t o = 0;
    ErrorNumber result = Err_none;
    while (i < inLength) {
        // One free unit is guaranteed from here on; only a surrogate pair has to check for a
        // second one.
        if (o >= units) {
            result = Err_charsetOutputFull;
            break;
        }
        std::uint32_t b = in[i];
        if (b < 0x80) {
            // Limited by both the input left and the room left, so copyAscii needs no other
            // bounds. It takes at least the byte just tested.
            std::size_t room = units - o;
            std::size_t left = inLength - i;
            std::size_t n = copyAscii(in + i, out + o, left < room ? left : room);
            i += n;
            o += n;
            continue;
        }
        // Well-formed two- and three-byte sequences, the bulk of non-ASCII text.
        if (b >= 0xC2 && b < 0xE0 && i + 1 < inLength && (in[i + 1] & 0xC0) == 0x80) {
            // Lead bytes C0 and C1 are kept out of this path, since they can only start overlong
            // forms. C3 A9 gives 3 << 6 | 0x29, which is U+00E9.
            out[o++] = static_cast<char16_t>((b & 0x1F) << 6 | (in[i + 1] & 0x3F));
            i += 2;
            continue;
        }
        if (b >= 0xE0 && b < 0xF0 && i + 2 < inLength) {
            std::uint32_t b1 = in[i + 1];
            std::uint32_t b2 = in[i + 2];
            if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80) {
                std::uint32_t v = (b & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
                // E2 82 AC gives 0x2000 | 0x80 | 0x2C, which is U+20AC, and is written here.
                // Overlong values and surrogates fall through to the general path, which replaces
                // the three bytes with one U+FFFD.
                if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
                    out[o++] = static_cast<char16_t>(v);
                    i += 3;
                    continue;
                }
            }
        }
        int trails;
        std::uint32_t value;
        // A trail byte without a lead, or FE and FF, which start no sequence. One byte is replaced
        // and decoding resumes at the next.
        if (b < 0xC0 || b >= 0xFE) {
            out[o++] = k_replacement;
            i++;
            continue;
        } else if (b < 0xE0) {
            trails = 1;
            value = b & 0x1F;
        } else if (b < 0xF0) {
            trails = 2;
            value = b & 0x0F;
        } else if (b < 0xF8) {
            trails = 3;
            value = b & 0x07;
        } else if (b < 0xFC) {
            // Five- and six-byte forms are still read as one sequence, so they yield a single
            // U+FFFD and not one for each byte. Even the longest holds 31 bits, which fits the
            // 32-bit value.
            trails = 4;
            value = b & 0x03;
        } else {
            trails = 5;
            value = b & 0x01;
        }
        // Take the trail bytes while they are 10xxxxxx.
        int taken = 0;
        while (taken < trails && i + 1 + taken < inLength && (in[i + 1 + taken] & 0xC0) == 0x80) {
            value = (value << 6) | (in[i + 1 + taken] & 0x3F);
            taken++;
        }
        // Two cases: the input ended, or another kind of byte came too early. In the first, i
        // stays on the lead byte, so the consumed count tells the caller to present the whole
        // sequence again.
        if (taken < trails) {
            if (i + 1 + taken >= inLength) {
                // Cut by the end of the input while still well formed: wait for more.
                result = Err_charsetIncomplete;
                break;
            }
            // A byte that is not a trail broke the sequence; it is decoded next.
            out[o++] = k_replacement;
            // Skips the lead and the trails that did fit. E2 82 41 gives one U+FFFD for the first
            // two bytes, and then the letter A.
            i += 1 + taken;
            continue;
        }
        if (value < k_minimum[trails] || value >= 0x110000 || (value >= 0xD800 && value <= 0xDFFF)) {
            out[o++] = k_replacement;
        } else if (value >= 0x10000) {
            // Tested before either half is written and before i moves, so a pair is never split
            // between two calls.
            if (units - o < 2) {
                result = Err_charsetOutputFull;
                break;
            }
            // F0 9F 98 80 decodes to 0x1F600. Less 0x10000 that is 0xF600; its upper ten bits,
            // 0x3D, give D83D and its lower ten, 0x200, give DE00.
            value -= 0x10000;
            out[o++] = static_cast<char16_t>(0xD800 + (value >> 10));
            out[o++] = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
        } else {
            out[o++] = static_cast<char16_t>(value);
        }
        i += 1 + trails;
    }
    *consumed = i;
    *produced = o * 2;
    return result;
}

ErrorNumber Charset_utf8ToUtf16(const std::uint8_t* in, std::size_t inLength, void* out, std::size_t outCapacity,
                                std::size_t* consumed, std::size_t* produced, std::uint32_t*, EngineContext*)
{
    return Charset_decodeUtf8(in, inLength, static_cast<char16_t*>(out), outCapacity, consumed, produced);
}

// ---------------------------------------------------------------------------
// UTF-16 byte pairs to UTF-16

namespace {

// The state word's bit 0 is set once the first pair of the stream was read,
// so a U+FEFF is skipped only at the very start.
ErrorNumber decodeUtf16Bytes(const std::uint8_t* in, std::size_t inLength, char16_t* out, std::size_t outCapacity,
                             std::size_t* consumed, std::size_t* produced, std::uint32_t* state, bool bigEndian)
{
    clearCounts(consumed, produced);
    const std::size_t units = outCapacity / 2;
    // Puts a unit together from two bytes, so neither the alignment of the input nor the byte
    // order of the machine matters. The caller must make sure that k + 1 is inside the input.
    auto unitAt = [&](std::size_t k) -> char16_t {
        return bigEndian ? static_cast<char16_t>(in[k] << 8 | in[k + 1])
                         : static_cast<char16_t>(in[k + 1] << 8 | in[k]);
    };
    // Without a state word, each call counts as the start of a stream, and a leading U+FEFF is
    // skipped each time.
    std::uint32_t started = state != nullptr ? (*state & 1) : 0;
    std::size_t i = 0;
    std::size_t o = 0;
    ErrorNumber result = Err_none;
    // With fewer than two bytes the start is still open, so the flag stays clear and the next call
    // can find the mark. The mark counts as consumed although it produces nothing.
    if (!started && inLength >= 2) {
        if (unitAt(0) == 0xFEFF)
            i = 2;
        started = 1;
    }
    while (i + 1 < inLength) {
        if (o >= units) {
            result = Err_charsetOutputFull;
            break;
        }
        char16_t u = unitAt(i);
        if (u < 0xD800 || u > 0xDFFF) {
            out[o++] = u;
            i += 2;
        } else if (u >= 0xDC00) {
            // A low surrogate with no high one before it.
            out[o++] = k_replacement;
            // Moves past this unit alone; whatever follows is judged afresh.
            i += 2;
        } else if (i + 3 >= inLength) {
            // A high surrogate whose partner is not there yet. It is left unconsumed so that the
            // next call sees both halves together.
            result = Err_charsetIncomplete;
            break;
        } else {
            char16_t low = unitAt(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // With room for one unit only, neither half is written and i stays on the pair.
                if (units - o < 2) {
                    result = Err_charsetOutputFull;
                    break;
                }
                out[o++] = u;
                out[o++] = low;
                i += 4;
            } else {
                // A lone high surrogate; the unit after it is read by itself.
                out[o++] = k_replacement;
                i += 2;
            }
        }
    }
    // An odd byte left over is the first half of a unit the next call
    // completes: the caller must keep it, as for a cut pair.
    if (result == Err_none && i < inLength)
        result = Err_charsetIncomplete;
    // Stored after every outcome, also when the output was full or the input cut, because the mark
    // may already be consumed. The other bits of the word are kept.
    if (state != nullptr)
        *state = (*state & ~1u) | started;
    *consumed = i;
    *produced = o * 2;
    return result;
}

}  // namespace

ErrorNumber Charset_utf16beToUtf16(const std::uint8_t* in, std::size_t inLength, void* out, std::size_t outCapacity,
                                   std::size_t* consumed, std::size_t* produced, std::uint32_t* state, EngineContext*)
{
    return decodeUtf16Bytes(in, inLength, static_cast<char16_t*>(out), outCapacity, consumed, produced, state, true);
}

ErrorNumber Charset_utf16leToUtf16(const std::uint8_t* in, std::size_t inLength, void* out, std::size_t outCapacity,
                                   std::size_t* consumed, std::size_t* produced, std::uint32_t* state, EngineContext*)
{
    return decodeUtf16Bytes(in, inLength, static_cast<char16_t*>(out), outCapacity, consumed, produced, state, false);
}

// ---------------------------------------------------------------------------
// UTF-16 to 8-bit

ErrorNumber Charset_readUtf16CodePoint(const char16_t* text, std::size_t units, std::size_t* pos,
                                       std::uint32_t* codePoint)
{
    // Reads without a check, so the caller must have *pos below units.
    std::size_t p = *pos;
    std::uint32_t u = text[p];
    *codePoint = u;
    if (u < 0xD800 || u > 0xDFFF) {
        *pos = p + 1;
        return Err_none;
    }
    // A low surrogate on its own is replaced and passed over, and that counts as success.
    if (u >= 0xDC00) {
        *codePoint = k_replacement;
        *pos = p + 1;
        return Err_none;
    }
    // A high surrogate as the last unit is the one case that fails, and the position does not
    // move. A caller that wants to go on must advance it itself, or it would loop on the same
    // unit.
    if (p + 1 >= units) {
        *codePoint = 0;
        return Err_charsetIncomplete;
    }
    std::uint32_t low = text[p + 1];
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is 0x1F600, and the position moves by
    // two. If the second unit is no low surrogate, just the first is replaced.
    if (low >= 0xDC00 && low <= 0xDFFF) {
        *codePoint = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        *pos = p + 2;
    } else {
        *codePoint = k_replacement;
        *pos = p + 1;
    }
    return Err_none;
}

namespace {

// Must agree with writeUtf8 for every value: Charset_fromUtf16 sizes its buffer with this and then
// fills it without checking bounds.
int utf8Length(std::uint32_t c)
{
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : c < 0x200000 ? 4 : 1;
}

// Writes up to four bytes and checks no room, so the caller has to provide it. The lead byte
// carries the length in its top bits and each later byte six bits of the value: 0x20AC becomes E2
// 82 AC.
std::size_t writeUtf8(std::uint32_t c, std::uint8_t* out)
{
    if (c < 0x80) {
        out[0] = static_cast<std::uint8_t>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<std::uint8_t>(0xC0 | c >> 6);
        out[1] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<std::uint8_t>(0xE0 | c >> 12);
        out[1] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
        return 3;
    }
    if (c < 0x200000) {
        out[0] = static_cast<std::uint8_t>(0xF0 | c >> 18);
        out[1] = static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F));
        out[2] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
        out[3] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
        return 4;
    }
    // Values too large for four bytes become one '?', which is why utf8Length ends with 1.
    out[0] = '?';
    return 1;
}

// Shared loop of the UTF-16 to 8-bit converters; the input is char16_t units
// given as bytes (a final odd byte is left unconsumed).
template <typename Write>
ErrorNumber encodeUnits(const std::uint8_t* in, std::size_t inLength, void* outBytes, std::size_t outCapacity,
                        std::size_t* consumed, std::size_t* produced, Write write)
{
    clearCounts(consumed, produced);
    const std::size_t units = inLength / 2;
    auto* out = static_cast<std::uint8_t*>(outBytes);
    std::size_t pos = 0;
    std::size_t o = 0;
    ErrorNumber result = Err_none;
    while (pos < units) {
        char16_t first;
        // Copied and not read through a char16_t pointer, because the input is a byte pointer that
        // need not be aligned.
        std::memcpy(&first, in + pos * 2, 2);
        // If the output is full, an ASCII unit drops to the general path below, and the room check
        // there reports it.
        if (first < 0x80 && o < outCapacity) {  // ASCII is one byte in both encodings
            out[o++] = static_cast<std::uint8_t>(first);
            ++pos;
            continue;
        }
        std::uint32_t c = first;
        std::size_t next = pos + 1;
        if (first >= 0xD800 && first <= 0xDFFF) {
            char16_t pair[2];
            // Two units are copied when there are two, so that the pair can be read; with one
            // left, a high surrogate is reported as incomplete, while a low one is still replaced.
            std::size_t have = units - pos >= 2 ? 2 : 1;
            std::memcpy(pair, in + pos * 2, have * 2);
            std::size_t p = 0;
            if (Charset_readUtf16CodePoint(pair, have, &p, &c) != Err_none) {
                result = Err_charsetIncomplete;
                break;
            }
            // p is 2 after a pair and 1 after a replaced surrogate.
            next = pos + p;
        }
        std::uint8_t bytes[4];
        std::size_t n = write(c, bytes);
        // The character is built in a local buffer first, so it is written whole or not at all. On
        // a full output pos still points at it, and the next call starts there.
        if (outCapacity - o < n) {
            result = Err_charsetOutputFull;
            break;
        }
        std::memcpy(out + o, bytes, n);
        o += n;
        pos = next;
    }
    *consumed = pos * 2;
    *produced = o;
    return result;
}

}  // namespace

ErrorNumber Charset_utf16ToLatin1(const std::uint8_t* in, std::size_t inLength, void* out, std::size_t outCapacity,
                                  std::size_t* consumed, std::size_t* produced, std::uint32_t*, EngineContext*)
{
    return encodeUnits(in, inLength, out, outCapacity, consumed, produced, [](std::uint32_t c, std::uint8_t* b) {
        // Code points above 0xFF have no byte here. That includes U+FFFD, so a lone surrogate also
        // ends up as '?'.
        b[0] = c <= 0xFF ? static_cast<std::uint8_t>(c) : '?';
        return std::size_t{1};
    });
}

ErrorNumber Charset_utf16ToUtf8(const std::uint8_t* in, std::size_t inLength, void* out, std::size_t outCapacity,
                                std::size_t* consumed, std::size_t* produced, std::uint32_t*, EngineContext*)
{
    return encodeUnits(in, inLength, out, outCapacity, consumed, produced,
                       [](std::uint32_t c, std::uint8_t* b) { return writeUtf8(c, b); });
}

// ---------------------------------------------------------------------------
// Registry

namespace {

struct RegistryEntry {
    int from;
    int to;
    CharsetConverter convert;
};

// One side of each pair is 2, UTF-16, so a conversion between two byte sets takes two steps
// through it. Ids 30 to 35 are not listed; their decoders come from Charset_decoderForId.
constexpr RegistryEntry k_registry[] = {
    {0, 2, Charset_latin1ToUtf16},    {1, 2, Charset_utf8ToUtf16}, {3, 2, Charset_utf16beToUtf16},
    {4, 2, Charset_utf16leToUtf16},   {7, 2, tableConverter<7>},   {8, 2, tableConverter<8>},
    {9, 2, tableConverter<9>},        {10, 2, tableConverter<10>}, {11, 2, tableConverter<11>},
    {12, 2, tableConverter<12>},      {13, 2, tableConverter<13>}, {14, 2, tableConverter<14>},
    {15, 2, tableConverter<15>},      {16, 2, tableConverter<16>}, {27, 2, Charset_symbolToUtf16},
    {28, 2, Charset_dingbatsToUtf16}, {17, 2, tableConverter<17>}, {18, 2, tableConverter<18>},
    {19, 2, tableConverter<19>},      {20, 2, tableConverter<20>}, {21, 2, tableConverter<21>},
    {22, 2, tableConverter<22>},      {23, 2, tableConverter<23>}, {24, 2, tableConverter<24>},
    {25, 2, tableConverter<25>},      {26, 2, tableConverter<26>}, {2, 0, Charset_utf16ToLatin1},
    {2, 1, Charset_utf16ToUtf8},
};
static_assert(sizeof k_registry / sizeof k_registry[0] == 28);

// Fixes the id at compile time, as tableConverter does, but passes on the state, which sets with
// shift sequences need between calls, and the module of the context. Without a context the decoder
// gets a null module.
template <int Id>
ErrorNumber multiByteConverter(const std::uint8_t* in, std::size_t inLength, void* out, std::size_t outCapacity,
                               std::size_t* consumed, std::size_t* produced, std::uint32_t* state, EngineContext* ctx)
{
    return Charset_decodeMultiByte(in, inLength, out, outCapacity, consumed, produced, Id, state,
                                   ctx != nullptr ? ctx->charsets : nullptr);
}

}  // namespace

CharsetConverter Charset_findConverter(int from, int to, std::uint32_t* state, CharsetConverter previous)
{
    // Answered before the table search, so equal ids succeed even if the set is not registered.
    // The state word is left alone.
    if (from == to)
        return Charset_copyConverter;
    CharsetConverter found = nullptr;
    for (const RegistryEntry& entry : k_registry) {
        if (entry.from == from && entry.to == to) {
            found = entry.convert;
            break;
        }
    }
    // State left by one converter means nothing to another, so it is cleared on a change. When the
    // caller passes the converter it already uses, the state survives and a stream can go on.
    if (state != nullptr && previous != found)
        *state = 0;
    return found;
}

void Charset_resetState(std::uint32_t* state)
{
    if (state != nullptr)
        *state = 0;
}

// Lets the charset codes through and turns everything else into Err_none. It relies on their
// numbers forming one run from Err_charsetUnknown to Err_charsetNoTable, so a new charset code has
// to lie between those two.
ErrorNumber Charset_normaliseResult(ErrorNumber result)
{
    return (result >= Err_charsetUnknown && result <= Err_charsetNoTable) ? result : Err_none;
}

// Finds the converter from a set to UTF-16, including the multi-byte sets that
// Charset_findConverter does not know.
CharsetConverter Charset_decoderForId(int id)
{
    switch (id) {
    case Charset_latin1:
        return Charset_latin1ToUtf16;
    case Charset_utf8:
        return Charset_utf8ToUtf16;
    case Charset_utf16be:
        return Charset_utf16beToUtf16;
    case Charset_utf16le:
        return Charset_utf16leToUtf16;
    case Charset_slot2:
        return multiByteConverter<Charset_slot2>;
    case Charset_shiftJis:
        return multiByteConverter<Charset_shiftJis>;
    case Charset_iso2022jp:
        return multiByteConverter<Charset_iso2022jp>;
    case Charset_eucJp:
        return multiByteConverter<Charset_eucJp>;
    case Charset_slot1:
        return multiByteConverter<Charset_slot1>;
    case Charset_gb18030:
        return multiByteConverter<Charset_gb18030>;
    default:
        // The single-byte sets. An id outside 6 to 28 that has no case above gives null, so
        // callers must check.
        return Charset_tableToUtf16(id);
    }
}

// ---------------------------------------------------------------------------
// Whole-text conversions

ErrorNumber Charset_toUtf16(const std::uint8_t* bytes, std::size_t length, char16_t** text, int id, EngineContext* ctx)
{
    if (text == nullptr)
        return Err_nullArgument;
    *text = nullptr;
    if (id < 0 || id >= Charset_idCount)
        return Err_charsetUnknown;
    // Null bytes with length 0 are accepted and count as empty text.
    if (bytes == nullptr && length > 0)
        return Err_badArgument;
    // Keeps length * 2 below the heap's limit, so the size computed next cannot overflow.
    if (length >= Heap_maxRequest / 2)
        return Err_outOfMemory;
    // One unit per input byte is enough for the decoders in this file: four UTF-8 bytes make two
    // units, and a replaced byte makes one. The two bytes added in the allocation hold the
    // terminator.
    const std::size_t capacity = length * 2;
    auto* out = static_cast<char16_t*>(Heap_alloc(capacity + 2));
    if (out == nullptr)
        return Err_outOfMemory;
    std::size_t consumed = 0;
    std::size_t produced = 0;
    std::uint32_t state = 0;
    ErrorNumber result = Err_none;
    switch (id) {
    case Charset_latin1:
        result = decodeLatin1(bytes, length, out, capacity, &consumed, &produced);
        break;
    case Charset_utf8:
        // An incomplete sequence at the end is dropped.
        (void)Charset_decodeUtf8(bytes, length, out, capacity, &consumed, &produced);
        break;
    case Charset_utf16:
        // Low byte first and with no checks: lone surrogates and a leading U+FEFF are kept, and an
        // odd last byte is dropped. Five bytes give two units.
        for (std::size_t k = 0; k + 1 < length; k += 2)
            out[k / 2] = static_cast<char16_t>(bytes[k] | bytes[k + 1] << 8);
        produced = length / 2 * 2;
        break;
    case Charset_utf16be:
    case Charset_utf16le:
        (void)decodeUtf16Bytes(bytes, length, out, capacity, &consumed, &produced, &state, id == Charset_utf16be);
        break;
    // Nothing is decoded for these ids, so the result is an empty string and not an error.
    case 5:
    case 29:
        break;
    case Charset_slot2:
    case Charset_shiftJis:
    case Charset_iso2022jp:
    case Charset_eucJp:
    case Charset_slot1:
    case Charset_gb18030:
        result = Charset_decodeMultiByte(bytes, length, out, capacity, &consumed, &produced, id, &state,
                                         ctx != nullptr ? ctx->charsets : nullptr);
        // The text is complete, so a cut sequence at its end cannot be continued; what came before
        // it is kept. A missing table is reported as an unknown set.
        if (result == Err_charsetIncomplete)
            result = Err_none;
        else if (result == Err_charsetNoTable)
            result = Err_charsetUnknown;
        break;
    default:
        result = Charset_decodeTable(bytes, length, out, capacity, &consumed, &produced, id);
        break;
    }
    // The buffer has not been handed out yet, so it is freed here, and the caller's pointer is
    // still null.
    if (result != Err_none) {
        Heap_free(out);
        return result;
    }
    // produced counts bytes, and half of it is the index just past the last unit. The block then
    // belongs to the caller, who has to free it.
    out[produced / 2] = 0;
    *text = out;
    return Err_none;
}

ErrorNumber Charset_fromUtf16(const char16_t* text, std::size_t units, char** bytes, int id, EngineContext* ctx)
{
    if (bytes == nullptr)
        return Err_nullArgument;
    *bytes = nullptr;
    if (text == nullptr)
        return Err_badArgument;
    if (id < 0 || id >= Charset_idCount)
        return Err_charsetUnknown;
    // Keeps units * 4, the largest size per unit used below, from overflowing.
    if (units >= Heap_maxRequest / 4)
        return Err_outOfMemory;

    // A range test, so the ids of the multi-byte sets must stay consecutive from Charset_slot2 to
    // Charset_gb18030.
    if (id >= Charset_slot2 && id <= Charset_gb18030) {
        // GB 18030 writes up to four bytes for one unit, the others two.
        const std::size_t capacity = units * (id == Charset_gb18030 ? 4 : 2) + 2;
        auto* out = static_cast<std::uint8_t*>(Heap_alloc(capacity));
        if (out == nullptr)
            return Err_outOfMemory;
        std::size_t consumed = 0;
        std::size_t produced = 0;
        // The encoder is told of one byte less than was allocated, which keeps a place for the
        // terminator.
        ErrorNumber result = Charset_encodeMultiByte(text, units, out, capacity - 1, &consumed, &produced, id,
                                                     ctx != nullptr ? ctx->charsets : nullptr);
        // These results mean that there is no usable text, so the buffer is freed. A missing table
        // is reported as an unknown set, as in Charset_toUtf16.
        if (result == Err_charsetUnknown || result == Err_charsetNoTable || result == Err_outOfMemory) {
            Heap_free(out);
            return result == Err_outOfMemory ? Err_outOfMemory : Err_charsetUnknown;
        }
        if (result == Err_charsetIncomplete)
            out[produced++] = '?';  // a high surrogate as the last unit
        out[produced] = 0;
        *bytes = reinterpret_cast<char*>(out);
        return Err_none;
    }

    std::size_t length = 0;
    if (id == Charset_utf8) {
        // First of two passes: this one adds up the exact UTF-8 length, the loop below writes.
        // Both must treat a trailing high surrogate alike, as U+FFFD with three bytes, or the
        // buffer would have the wrong size.
        for (std::size_t pos = 0; pos < units;) {
            std::uint32_t c = 0;
            if (Charset_readUtf16CodePoint(text, units, &pos, &c) != Err_none) {
                c = k_replacement;  // a high surrogate as the last unit
                pos++;
            }
            length += static_cast<std::size_t>(utf8Length(c));
        }
    } else {
        // A surrogate pair takes two units and yields one byte, so the buffer can be larger than
        // the text.
        length = units;  // one byte per code point at most
    }
    auto* out = static_cast<std::uint8_t*>(Heap_alloc(length + 1));
    if (out == nullptr)
        return Err_outOfMemory;
    std::size_t o = 0;
    const char16_t* high = Charset_highTable(id);
    const char16_t* full = Charset_fullTable(id);
    // Sets that are encoded as plain ASCII here: where there is no high table, code points from
    // 0x80 up become '?'.
    const bool asciiBased = id == Charset_asciiOnly || id == Charset_iso2022kr || id == Charset_iso2022cn;
    // An id that meets none of these conditions skips the loop and gives an empty string with
    // Err_none.
    if (id == Charset_latin1 || id == Charset_utf8 || high != nullptr || full != nullptr || asciiBased) {
        for (std::size_t pos = 0; pos < units;) {
            std::uint32_t c = 0;
            if (Charset_readUtf16CodePoint(text, units, &pos, &c) != Err_none) {
                c = k_replacement;
                // The failed read did not move the position; without this step the loop would not
                // end.
                pos++;
            }
            if (id == Charset_utf8) {
                o += writeUtf8(c, out + o);
                continue;
            }
            std::uint8_t b = '?';
            if (id == Charset_latin1) {
                if (c <= 0xFF)
                    b = static_cast<std::uint8_t>(c);
            } else if (full != nullptr) {
                // A linear search for each character, in which the lowest matching byte wins.
                // U+FFFD is not searched for, so damaged input becomes '?' even if the table uses
                // U+FFFD for a byte without a character.
                for (int k = 0; k < 256 && c != k_replacement; k++) {
                    if (full[k] == c) {
                        b = static_cast<std::uint8_t>(k);
                        break;
                    }
                }
            } else if (c < 0x80) {
                b = static_cast<std::uint8_t>(c);
            } else if (high != nullptr && c != k_replacement) {
                // The index counts from byte 0x80, so a match at k = 0x69 writes 0xE9. With no
                // match, b keeps its '?'.
                for (int k = 0; k < 128; k++) {
                    if (high[k] == c) {
                        b = static_cast<std::uint8_t>(0x80 + k);
                        break;
                    }
                }
            }
            out[o++] = b;
        }
    }
    out[o] = 0;
    *bytes = reinterpret_cast<char*>(out);
    return Err_none;
}

ErrorNumber Charset_toUtf16Str(const char* text, char16_t** out, int id, EngineContext* ctx)
{
    // Null text is given length 0, which Charset_toUtf16 accepts with a null pointer, so null and
    // "" are treated alike. The encoding direction below differs: it refuses null.
    std::size_t length = text != nullptr ? std::strlen(text) : 0;
    return Charset_toUtf16(reinterpret_cast<const std::uint8_t*>(text), length, out, id, ctx);
}

ErrorNumber Charset_fromUtf16Str(const char16_t* text, char** out, int id, EngineContext* ctx)
{
    if (out == nullptr)
        return Err_nullArgument;
    *out = nullptr;
    if (text == nullptr)
        return Err_badArgument;
    // Counts units up to the zero, not characters, because Charset_fromUtf16 expects the length in
    // units. The text must be terminated; one with zeros inside has to go to Charset_fromUtf16
    // directly.
    std::size_t units = 0;
    while (text[units] != 0)
        units++;
    return Charset_fromUtf16(text, units, out, id, ctx);
}
