// Multi-byte character sets: Shift_JIS, ISO-2022-JP, EUC-JP and the
// double-byte sets of the table slots (windows-949, Big5, GBK / GB 18030),
// their table lookup, the built-in tables and the reverse maps for encoding.
#include <algorithm>
#include <cstring>

#include "platform/heap.h"
#include "runtime/charset.h"
#include "runtime/charset_internal.h"

// Code point to code of one slot, sorted by code point: (code point << 16) | code.
struct CharsetReverseMap {
    // Identity of the table the map was built from. reverseLookup compares this pointer with the
    // slot's current table and bypasses the map when they differ.
    const CharsetTable* table;
    // Entries in use after duplicates are dropped, so it can be lower than the number the block
    // was allocated for.
    std::uint32_t count;
    // Trailing array: the allocation is extended past the struct, so the map must stay on the heap
    // and can't be copied by value.
    std::uint32_t entries[1];
};

// Code points of one slot by lead byte, then trail byte; 0 where the table has none.
struct CharsetDecodeCache {
    const CharsetTable* table;
    // The pointers lead into data of the same block, so one free releases everything and the block
    // must not be moved.
    const char16_t* rows[256];  // null for a lead byte without codes
    char16_t data[1];
};

namespace {

constexpr char16_t k_replacement = 0xFFFD;

// ---------------------------------------------------------------------------
// Lookup

// Index of the last range in [lo, hi) whose first code is not above code, or -1.
template <typename Range>
long lastNotAbove(const Range* ranges, std::uint32_t lo, std::uint32_t hi, std::uint16_t code)
{
    // Invariant: ranges before lo start at or below code, ranges from hi on start above it. This
    // needs the ranges sorted by firstCode.
    while (lo < hi) {
        std::uint32_t mid = lo + (hi - lo) / 2;
        if (ranges[mid].firstCode <= code)
            lo = mid + 1;
        else
            hi = mid;
    }
    // With no match lo is still the caller's lower bound, so the result is one below it. Callers
    // must therefore compare with their own lo, not just with -1.
    return static_cast<long>(lo) - 1;
}

// Code point of a code, or 0 when the table lacks it.
inline std::uint32_t tableLookup(const CharsetTable* t, std::uint16_t code)
{
    std::uint32_t lead = code >> 8;
    std::uint32_t lo = 0;
    std::uint32_t hi = t->linearRangeCount;
    // The lead array narrows the search to the ranges of one lead byte. Its entry lead + 1 is the
    // end bound, so it needs 257 entries for lead 0xFF to be readable.
    if (t->leadLinear != nullptr) {
        lo = t->leadLinear[lead];
        hi = t->leadLinear[lead + 1];
    }
    long k = lastNotAbove(t->linearRanges, lo, hi, code);
    if (k >= static_cast<long>(lo)) {
        std::uint32_t offset = code - t->linearRanges[k].firstCode;
        // The search finds the nearest range start, which says nothing about the range's end. A
        // code in the gap behind a short range has to fall through here.
        if (offset < t->linearLengths[k])
            return t->linearRanges[k].firstCodePoint + offset;
    }
    // The value ranges are tried second, so a linear range wins when both hold the code.
    // buildReverse gives linear ranges the higher priority to match.
    lo = 0;
    hi = t->indexRangeCount;
    if (t->leadIndex != nullptr) {
        lo = t->leadIndex[lead];
        hi = t->leadIndex[lead + 1];
    }
    k = lastNotAbove(t->indexRanges, lo, hi, code);
    if (k >= static_cast<long>(lo)) {
        // A value range stores no length: it ends where the next range's values begin, and the
        // last one ends at valueCount. With firstValue 100 followed by 150, offsets 0 to 49 belong
        // to the range and offset 50 is a miss. This needs firstValue to ascend along with
        // firstCode.
        std::uint32_t first = t->indexRanges[k].firstValue;
        std::uint32_t end =
            static_cast<std::uint32_t>(k) + 1 < t->indexRangeCount ? t->indexRanges[k + 1].firstValue : t->valueCount;
        std::uint32_t offset = code - t->indexRanges[k].firstCode;
        if (offset < end - first && first + offset < t->valueCount)
            return t->values[first + offset];
    }
    return 0;
}

inline std::uint32_t lookup(const CharsetTable* t, std::uint16_t code, const CharsetModule* module)
{
    std::uint32_t c = tableLookup(t, code);
    if (c != 0)
        return c;
    // The hook is asked about codes the table lacks. A table value of U+FFFD is nonzero and was
    // already returned as it stands.
    if (module != nullptr && module->fallbackHook != nullptr)
        return module->fallbackHook(code, t);
    return k_replacement;
}

// Builds the two-level table of a slot from its ranges; null when out of memory.
CharsetDecodeCache* buildDecodeCache(const CharsetTable* t)
{
    // The first pass finds which lead bytes have codes, so that the block can be sized before any
    // row is filled.
    bool used[256] = {};
    auto mark = [&used](std::uint32_t first, std::uint32_t last) {
        // A range may cross lead bytes: 0x81FC to 0x8240 marks 0x81 and 0x82. The test against 256
        // keeps the index inside the array when a range runs past 0xFFFF.
        for (std::uint32_t lead = first >> 8; lead <= (last >> 8) && lead < 256; lead++)
            used[lead] = true;
    };
    for (std::uint32_t k = 0; k < t->linearRangeCount; k++) {
        // An empty range has no last code: length - 1 would name the code before the first one.
        if (t->linearLengths[k] > 0)
            mark(t->linearRanges[k].firstCode, t->linearRanges[k].firstCode + t->linearLengths[k] - 1u);
    }
    for (std::uint32_t k = 0; k < t->indexRangeCount; k++) {
        std::uint32_t end = k + 1 < t->indexRangeCount ? t->indexRanges[k + 1].firstValue : t->valueCount;
        if (end > t->indexRanges[k].firstValue)
            mark(t->indexRanges[k].firstCode, t->indexRanges[k].firstCode + (end - t->indexRanges[k].firstValue) - 1u);
    }
    std::size_t rows = 0;
    for (bool u : used)
        rows += u;
    // The struct already contains one unit of data, hence the - 1. With no rows nothing is added,
    // because the unsigned subtraction would wrap.
    auto* cache = static_cast<CharsetDecodeCache*>(
        Heap_alloc(sizeof(CharsetDecodeCache) + (rows > 0 ? rows * 256 - 1 : 0) * sizeof(char16_t)));
    if (cache == nullptr)
        return nullptr;
    cache->table = t;
    char16_t* row = cache->data;
    for (std::uint32_t lead = 0; lead < 256; lead++) {
        if (!used[lead]) {
            cache->rows[lead] = nullptr;
            continue;
        }
        // Each cell comes from tableLookup, so the cache answers exactly as the range search does.
        // Gaps stay 0 rather than U+FFFD, which lets the module's hook still be asked at decoding
        // time.
        for (std::uint32_t trail = 0; trail < 256; trail++)
            row[trail] = static_cast<char16_t>(tableLookup(t, static_cast<std::uint16_t>(lead << 8 | trail)));
        cache->rows[lead] = row;
        row += 256;
    }
    return cache;
}

// Where the pairs of one decoding are looked up.
struct PairSource {
    const CharsetTable* table;
    const CharsetDecodeCache* cache;  // null: search the table's ranges
    const CharsetModule* module;

    std::uint32_t operator()(std::uint32_t lead, std::uint32_t trail) const
    {
        std::uint32_t c;
        // Both branches yield 0 for a pair without a code, so the fallback below works the same
        // with and without the cache.
        if (cache != nullptr) {
            const char16_t* row = cache->rows[lead & 0xFF];
            c = row != nullptr ? row[trail & 0xFF] : 0;
        } else {
            c = tableLookup(table, static_cast<std::uint16_t>(lead << 8 | trail));
        }
        if (c != 0)
            return c;
        if (module != nullptr && module->fallbackHook != nullptr)
            return module->fallbackHook(static_cast<std::uint16_t>(lead << 8 | trail), table);
        return k_replacement;
    }

    // The character of a JIS X 0208 row and cell (0x21-0x7E each), which
    // the module's pair hook turns into this table's pair; U+FFFD when the
    // module has no hook or the hook does not know the pair.
    std::uint32_t jis(std::uint32_t row, std::uint32_t cell) const
    {
        std::uint16_t code = 0;
        // The module is used without a null test. Callers check the table first, and slotOf yields
        // no table for a null module.
        if (module->jisPairHook == nullptr ||
            !module->jisPairHook(static_cast<int>(row), static_cast<int>(cell), &code))
            return k_replacement;
        return (*this)(code >> 8, code & 0xFF);
    }
};

}  // namespace

std::uint32_t Charset_rangeSearch(const CharsetTable* table, std::uint16_t code, const CharsetModule* module)
{
    // Without a table the hook isn't asked, since it is called with the table it should stand in
    // for.
    if (table == nullptr)
        return k_replacement;
    return lookup(table, code, module);
}

// ---------------------------------------------------------------------------
// JIS X 0208 and Shift_JIS codes

namespace {

// Row/cell bytes of JIS X 0208 (0x21-0x7E) to the Shift_JIS code.
int jisPairToShiftJis(int first, int second, std::uint16_t* code)
{
    *code = 0;
    if (first < 0x21 || first > 0x7E || second < 0x21 || second > 0x7E)
        return 0;
    // Two rows share one lead byte: 0x21 and 0x22 both give 0x81. Rows from 0x5F on use the larger
    // offset, so the lead jumps from 0x9F to 0xE0 and leaves 0xA0-0xDF to the single-byte
    // katakana.
    int lead = ((first + 1) >> 1) + (first <= 0x5E ? 0x70 : 0xB0);
    // An odd row takes the lower trail bytes from 0x40, an even row those from 0x9F. The step from
    // 0x1F to 0x20 skips 0x7F: cell 0x5F becomes 0x7E and cell 0x60 becomes 0x80. Row 0x21, cell
    // 0x21 thus gives 0x8140, and row 0x30, cell 0x21 gives 0x889F.
    int trail = second + ((first & 1) ? (second < 0x60 ? 0x1F : 0x20) : 0x7E);
    *code = static_cast<std::uint16_t>(lead << 8 | trail);
    return 1;
}

// Shift_JIS bytes written for EUC-JP become the JIS X 0208 bytes plus 0x80.
int shiftJisToEuc(std::uint8_t* first, std::uint8_t* second)
{
    // Inverse of jisPairToShiftJis. The bytes are overwritten on success alone, so after a return
    // of 0 the caller still holds the Shift_JIS pair.
    int lead = *first;
    int trail = *second;
    int row;
    // The formula yields the odd row of the two that share the lead: 0x88 gives 0x2F. Leads from
    // 0xF0 up lie outside the 94 rows and are refused.
    if (lead >= 0x81 && lead <= 0x9F)
        row = (lead - 0x70) * 2 - 1;
    else if (lead >= 0xE0 && lead <= 0xEF)
        row = (lead - 0xB0) * 2 - 1;
    else
        return 0;
    if (trail < 0x40 || trail == 0x7F || trail > 0xFC)
        return 0;
    int cell;
    // Trail bytes from 0x9F belong to the even row. For 0x889F the row moves from 0x2F to 0x30 and
    // the cell is 0x21, written as 0xB0 0xA1.
    if (trail >= 0x9F) {
        row++;
        cell = trail - 0x7E;
    } else {
        cell = trail - (trail < 0x7F ? 0x1F : 0x20);
    }
    if (row < 0x21 || row > 0x7E || cell < 0x21 || cell > 0x7E)
        return 0;
    *first = static_cast<std::uint8_t>(row + 0x80);
    *second = static_cast<std::uint8_t>(cell + 0x80);
    return 1;
}

int compareGb(std::uint32_t codePoint, const CharsetGbRange* entry)
{
    // base is the distance from index to code point within a range, so this sum is the first code
    // point the entry covers.
    std::uint32_t first = static_cast<std::uint32_t>(entry->firstIndex) + entry->base;
    return codePoint < first ? -1 : codePoint > first ? 1 : 0;
}

// Code point of a four-byte index below 39420 through the range array, or U+FFFD.
std::uint32_t gbIndexToCodePoint(const CharsetModule* m, std::uint32_t index)
{
    std::uint32_t lo = 0;
    std::uint32_t hi = m->gbRangeCount;
    while (lo < hi) {
        std::uint32_t mid = lo + (hi - lo) / 2;
        if (m->gbRanges[mid].firstIndex <= index)
            lo = mid + 1;
        else
            hi = mid;
    }
    // The index lies before the first range, or there are no ranges at all; entry lo - 1 would not
    // exist.
    if (lo == 0)
        return k_replacement;
    std::uint32_t c = index + m->gbRanges[lo - 1].base;
    return c <= 0xFFFF ? c : k_replacement;
}

// Four-byte index of a code point through the range array, or -1.
long gbCodePointToIndex(const CharsetModule* m, std::uint32_t c)
{
    CharsetGbCompare compare = m->gbCompare != nullptr ? m->gbCompare : compareGb;
    std::uint32_t lo = 0;
    std::uint32_t hi = m->gbRangeCount;
    while (lo < hi) {
        std::uint32_t mid = lo + (hi - lo) / 2;
        // This search runs by code point while gbIndexToCodePoint runs by index, so the ranges
        // must ascend in both.
        if (compare(c, &m->gbRanges[mid]) >= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0)
        return -1;
    const CharsetGbRange& e = m->gbRanges[lo - 1];
    std::uint32_t index = c - e.base;
    // Code points between two ranges have no four-byte form, and the next range's firstIndex
    // exposes them. If one range has index 0 and base 0x80 and the next starts at index 36, U+00A3
    // gives 35 and is accepted, while U+00A4 gives 36 and is refused. The encoder then turns to
    // the two-byte table.
    std::uint32_t end = lo < m->gbRangeCount ? m->gbRanges[lo].firstIndex : Charset_gbBmpIndexes;
    return index < end ? static_cast<long>(index) : -1;
}

CharsetTable* slotOf(const CharsetModule* m, int id)
{
    if (m == nullptr)
        return nullptr;
    // The three Japanese sets share one table, held as Shift_JIS codes when the built-in one is
    // installed. The other two reach it through jisPairHook and eucOutputHook.
    switch (id) {
    case Charset_shiftJis:
    case Charset_iso2022jp:
    case Charset_eucJp:
        return m->slot0;
    case Charset_slot1:
        return m->slot1;
    case Charset_slot2:
        return m->slot2;
    case Charset_gb18030:
        return m->slot3;
    default:
        return nullptr;
    }
}

int slotNumber(int id)
{
    // Index into the module's decodeCache and reverse arrays; it must agree with slotOf. Unknown
    // ids also yield 0, so callers make sure slotOf found a table before using the number.
    switch (id) {
    case Charset_slot1:
        return 1;
    case Charset_slot2:
        return 2;
    case Charset_gb18030:
        return 3;
    default:
        return 0;
    }
}

// The slot's two-level table, built on first use; null when memory runs out
// or the slot holds another table than the one it was built from.
const CharsetDecodeCache* decodeCacheOf(CharsetModule* m, int slot, const CharsetTable* t)
{
    // The acquire load pairs with the release in the exchange below: whoever sees the pointer also
    // sees the filled rows.
    CharsetDecodeCache* cache = m->decodeCache[slot].load(std::memory_order_acquire);
    if (cache == nullptr) {
        CharsetDecodeCache* built = buildDecodeCache(t);
        if (built == nullptr)
            return nullptr;
        CharsetDecodeCache* expected = nullptr;
        // Several threads may build at once, and the first to store wins. A loser finds the
        // winner's pointer in expected, frees its own block and uses the shared one.
        if (m->decodeCache[slot].compare_exchange_strong(expected, built, std::memory_order_acq_rel)) {
            cache = built;
        } else {
            Heap_free(built);
            cache = expected;
        }
    }
    // A published cache isn't replaced when the slot's table changes. Returning null makes the
    // decoders search the new table's ranges, which is slower but gives the right codes.
    return cache->table == t ? cache : nullptr;
}

// ---------------------------------------------------------------------------
// Decoders

struct Out {
    // Output cursor counted in UTF-16 units, not bytes. put does no bounds check, so each write
    // must follow a test of full or of the units left.
    char16_t* p;
    std::size_t o;
    std::size_t units;
    bool full() const { return o >= units; }
    void put(std::uint32_t c) { p[o++] = static_cast<char16_t>(c); }
};

inline bool inRange(std::uint32_t b, std::uint32_t lo, std::uint32_t hi)
{
    return b >= lo && b <= hi;
}

// Kept out of line so that its loop has the registers to itself.
[[gnu::noinline]] ErrorNumber decodeShiftJis(const std::uint8_t* in, std::size_t n, Out& out, std::size_t& pos,
                                             const PairSource& pairs)
{
    // Locals rather than the records, so that the loop stays in registers.
    char16_t* const p = out.p;
    // The state is copied back at the single exit after the loop, which is why errors leave
    // through break and not through return.
    const std::size_t units = out.units;
    const CharsetDecodeCache* const cache = pairs.cache;
    std::size_t o = out.o;
    std::size_t i = pos;
    ErrorNumber result = Err_none;
    while (i < n) {
        // Tested before the byte is consumed, so on a full buffer pos still points at the first
        // undecoded byte and the caller can go on from there.
        if (o >= units) {
            result = Err_charsetOutputFull;
            break;
        }
        std::uint32_t b = in[i];
        if (b < 0x80) {
            p[o++] = static_cast<char16_t>(b);
            i++;
            continue;
        }
        // The unsigned subtraction wraps for bytes below 0xA0, so one comparison selects
        // 0xA0-0xDF. Adding 0xFEC0 then maps 0xA1 to U+FF61 and 0xDF to U+FF9F.
        if (static_cast<std::uint32_t>(b - 0xA0) <= 0x3F || b == 0x80 || b >= 0xFD) {
            // Half-width katakana; 0x80, 0xA0 and 0xFD-0xFF are not characters of the set.
            p[o++] = (b >= 0xA1 && b <= 0xDF) ? static_cast<char16_t>(b + 0xFEC0) : k_replacement;
            i++;
            continue;
        }
        // A lead byte at the end of the block isn't consumed; the caller can present it again
        // together with the bytes that follow.
        if (i + 1 >= n) {
            result = Err_charsetIncomplete;
            break;
        }
        // Checked this late because ASCII and half-width katakana decode without a table.
        if (pairs.table == nullptr) {
            result = Err_charsetNoTable;
            break;
        }
        std::uint32_t trail = in[i + 1];
        std::uint32_t c = 0;
        if (cache != nullptr) {
            const char16_t* row = cache->rows[b];
            c = row != nullptr ? row[trail] : 0;
        }
        // The step does not wait for the table: a pair is the likely case.
        if (__builtin_expect(c == 0 || c == k_replacement, 0)) {
            // A 0 goes through PairSource so that the module's hook gets its chance. A U+FFFD
            // stored in the table is final and skips it.
            if (c == 0)
                c = pairs(b, trail);
            // Swallowing the trail here could lose a real ASCII character, such as a quote or an
            // angle bracket, after one damaged byte. With a trail from 0x80 up, the pair becomes
            // one replacement.
            if (c == k_replacement && trail < 0x80) {
                // An ASCII byte after a lead that forms no pair is decoded by itself.
                p[o++] = k_replacement;
                i++;
                continue;
            }
        }
        p[o++] = static_cast<char16_t>(c);
        i += 2;
    }
    out.o = o;
    pos = i;
    return result;
}

ErrorNumber decodeEucJp(const std::uint8_t* in, std::size_t n, Out& out, std::size_t& i, const PairSource& pairs)
{
    // i and out are the caller's own records, so a return at any point reports exactly the
    // characters finished so far.
    const CharsetTable* table = pairs.table;
    while (i < n) {
        if (out.full())
            return Err_charsetOutputFull;
        std::uint32_t b = in[i];
        if (b < 0x80) {
            out.put(b);
            i++;
        } else if (b == 0x8E) {
            // 0x8E announces one half-width katakana in the next byte.
            if (i + 1 >= n)
                return Err_charsetIncomplete;
            std::uint32_t b2 = in[i + 1];
            if (inRange(b2, 0xA1, 0xDF)) {
                out.put(b2 + 0xFEC0);
                i += 2;
            } else {
                out.put(k_replacement);
                // A second byte of 0xE0-0xFE is taken as part of the bad pair; any other one is
                // read again as the start of a character.
                i += inRange(b2, 0xE0, 0xFE) ? 2 : 1;
            }
        } else if (b == 0x8F) {
            // JIS X 0212: no table; one replacement for the three bytes.
            if (i + 1 >= n || (inRange(in[i + 1], 0xA1, 0xFE) && i + 2 >= n))
                return Err_charsetIncomplete;
            out.put(k_replacement);
            // in[i + 2] is in reach here, because the test above returned when the second byte was
            // valid and the third was absent. If either following byte is out of range, just 0x8F
            // is skipped.
            i += (inRange(in[i + 1], 0xA1, 0xFE) && inRange(in[i + 2], 0xA1, 0xFE)) ? 3 : 1;
        } else if (inRange(b, 0xA1, 0xFE)) {
            if (i + 1 >= n)
                return Err_charsetIncomplete;
            std::uint32_t b2 = in[i + 1];
            // Only the lead is dropped, so an ASCII byte or a new lead in second place is decoded
            // on the next turn.
            if (!inRange(b2, 0xA1, 0xFE)) {
                out.put(k_replacement);
                i++;
                continue;
            }
            if (table == nullptr)
                return Err_charsetNoTable;
            // Clearing the high bits gives the row and cell: 0xB0 0xA1 becomes 0x30 0x21, which
            // the built-in pair hook turns into 0x889F for the lookup.
            out.put(pairs.jis(b - 0x80, b2 - 0x80));
            i += 2;
        } else {
            out.put(k_replacement);
            i++;
        }
    }
    return Err_none;
}

// The state word holds the mode: 0 ASCII, 1 JIS X 0201 Roman, 2 JIS X 0208.
ErrorNumber decodeIso2022Jp(const std::uint8_t* in, std::size_t n, Out& out, std::size_t& i, const PairSource& pairs,
                            std::uint32_t& mode)
{
    const CharsetTable* table = pairs.table;
    while (i < n) {
        std::uint32_t b = in[i];
        // Escapes are handled before the test for a full buffer: a recognised one writes nothing
        // and can be consumed even when no room is left.
        if (b == 0x1B) {
            // ESC alone, or ESC with 0x24 or 0x28, can still grow into a known sequence, so the
            // decoder waits for more bytes instead of judging it.
            if (i + 1 >= n || ((in[i + 1] == 0x24 || in[i + 1] == 0x28) && i + 2 >= n))
                return Err_charsetIncomplete;
            std::uint32_t b1 = in[i + 1];
            // The 0 stands in only when the second byte is neither 0x24 nor 0x28, and then neither
            // test below looks at b2.
            std::uint32_t b2 = i + 2 < n ? in[i + 2] : 0;
            if (b1 == 0x24 && (b2 == 0x40 || b2 == 0x42)) {
                // The mode changes in the caller's variable at once. It stays in step with i even
                // if a later character ends the call with an error.
                mode = 2;
                i += 3;
                continue;
            }
            if (b1 == 0x28 && (b2 == 0x42 || b2 == 0x4A)) {
                mode = b2 == 0x42 ? 0 : 1;
                i += 3;
                continue;
            }
            // Another escape: the ESC byte is not shown as a character.
            if (out.full())
                return Err_charsetOutputFull;
            out.put(k_replacement);
            // Just the ESC is skipped; the bytes after it are decoded as text in the current mode.
            i++;
            continue;
        }
        if (out.full())
            return Err_charsetOutputFull;
        // A line end returns to ASCII in every mode, so a lost escape garbles no more than the
        // rest of its line.
        if (b == 0x0D || b == 0x0A) {
            mode = 0;
            out.put(b);
            i++;
        } else if (b >= 0x80) {
            out.put(k_replacement);
            i++;
        } else if (mode == 2 && inRange(b, 0x21, 0x7E)) {
            if (i + 1 >= n)
                return Err_charsetIncomplete;
            std::uint32_t b2 = in[i + 1];
            // The second byte may be an ESC or a line end, which has to be seen by the next turn
            // for the mode to recover.
            if (!inRange(b2, 0x21, 0x7E)) {
                out.put(k_replacement);
                i++;
                continue;
            }
            if (table == nullptr)
                return Err_charsetNoTable;
            // The bytes already are row and cell in 0x21-0x7E, so nothing is subtracted as it is
            // for EUC-JP.
            out.put(pairs.jis(b, b2));
            i += 2;
        } else if (mode == 1 && b == 0x5C) {
            // JIS X 0201 Roman differs from ASCII in two places: 0x5C is the yen sign and 0x7E the
            // overline.
            out.put(0x00A5);
            i++;
        } else if (mode == 1 && b == 0x7E) {
            out.put(0x203E);
            i++;
        } else {
            out.put(b);
            i++;
        }
    }
    return Err_none;
}

ErrorNumber decodeDoubleByte(const std::uint8_t* in, std::size_t n, Out& out, std::size_t& i, const PairSource& pairs,
                             int id)
{
    const CharsetTable* table = pairs.table;
    const CharsetModule* m = pairs.module;
    // Unlike the Japanese decoders, this one refuses any non-empty input without a table, plain
    // ASCII included. The early return also guarantees a non-null module for the line below.
    if (table == nullptr)
        return n > 0 ? Err_charsetNoTable : Err_none;
    // Without a range array GB 18030 is read as plain two-byte pairs, and the stricter byte checks
    // below are off too.
    const bool fourByte = id == Charset_gb18030 && m->gbRanges != nullptr;
    while (i < n) {
        if (out.full())
            return Err_charsetOutputFull;
        std::uint32_t b = in[i];
        if (b < 0x80) {
            out.put(b);
            i++;
            continue;
        }
        if (fourByte && (b == 0x80 || b == 0xFF)) {
            out.put(k_replacement);
            i++;
            continue;
        }
        if (i + 1 >= n)
            return Err_charsetIncomplete;
        std::uint32_t b2 = in[i + 1];
        // A digit in second place marks the four-byte form, since two-byte codes have a second
        // byte from 0x40 up.
        if (fourByte && inRange(b2, 0x30, 0x39)) {
            if (i + 2 >= n || (inRange(in[i + 2], 0x81, 0xFE) && i + 3 >= n))
                return Err_charsetIncomplete;
            std::uint32_t b3 = in[i + 2];
            // The fourth byte can be absent here only if the third is already invalid. The
            // substitute keeps the read inside the buffer and can't change the outcome of the test
            // below.
            std::uint32_t b4 = in[i + 3 < n ? i + 3 : i + 2];
            if (!inRange(b3, 0x81, 0xFE) || !inRange(b4, 0x30, 0x39)) {
                // Not a four-byte form: the lead alone is bad, the rest is read again.
                out.put(k_replacement);
                i++;
                continue;
            }
            // The four bytes are digits of a mixed-radix number with 126, 10, 126 and 10 values.
            // 81 30 81 30 gives 0, 84 31 A4 39 gives 39419, the last BMP index, and 90 30 81 30
            // gives 189000, which is U+10000.
            std::uint32_t index = (((b - 0x81) * 10 + (b2 - 0x30)) * 126 + (b3 - 0x81)) * 10 + (b4 - 0x30);
            if (index >= Charset_gbSupplementaryBase && index < Charset_gbSupplementaryBase + 0x100000) {
                // The test at the top of the loop promised one unit, but a surrogate pair needs
                // two. Returning before either is written keeps the pair whole.
                if (out.units - out.o < 2)
                    return Err_charsetOutputFull;
                // v is the code point less 0x10000, which is the 20-bit value split over the two
                // surrogates.
                std::uint32_t v = index - Charset_gbSupplementaryBase;
                out.put(0xD800 + (v >> 10));
                out.put(0xDC00 + (v & 0x3FF));
            } else if (index < Charset_gbBmpIndexes) {
                out.put(gbIndexToCodePoint(m, index));
            } else {
                // Well-formed but unassigned index: all four bytes are consumed for one
                // replacement.
                out.put(k_replacement);
            }
            i += 4;
            continue;
        }
        // The valid digits were dealt with above, so what remains outside 0x40-0xFE, along with
        // 0x7F, can't be a trail byte.
        if (fourByte && (!inRange(b2, 0x40, 0xFE) || b2 == 0x7F)) {
            out.put(k_replacement);
            i++;
            continue;
        }
        std::uint32_t c = pairs(b, b2);
        out.put(c);
        if (__builtin_expect(c == k_replacement && b2 < 0x80, 0))
            i++;  // an ASCII byte after a lead that forms no pair is decoded by itself
        else
            i += 2;
    }
    return Err_none;
}

}  // namespace

ErrorNumber Charset_decodeJapanese(const std::uint8_t* in, std::size_t inLength, void* out, std::size_t outCapacity,
                                   std::size_t* consumed, std::size_t* produced, int id, std::uint32_t* state,
                                   CharsetModule* module)
{
    *consumed = 0;
    *produced = 0;
    // The capacity arrives in bytes and is halved to units; an odd last byte stays unused.
    Out o{static_cast<char16_t*>(out), 0, outCapacity / 2};
    std::size_t i = 0;
    ErrorNumber result;
    PairSource pairs{slotOf(module, id), nullptr, module};
    // An empty call doesn't trigger the building of the cache. A null result isn't an error: the
    // pairs are then searched in the ranges.
    if (pairs.table != nullptr && inLength > 0)
        pairs.cache = decodeCacheOf(module, slotNumber(id), pairs.table);
    switch (id) {
    case Charset_shiftJis:
        result = decodeShiftJis(in, inLength, o, i, pairs);
        break;
    case Charset_eucJp:
        result = decodeEucJp(in, inLength, o, i, pairs);
        break;
    case Charset_iso2022jp: {
        // Without a state word each call starts in ASCII mode, so a text split over several calls
        // needs one to carry the mode across.
        std::uint32_t mode = state != nullptr ? *state : 0;
        result = decodeIso2022Jp(in, inLength, o, i, pairs, mode);
        if (state != nullptr)
            *state = mode;
        break;
    }
    case Charset_slot2:
    case Charset_slot1:
    case Charset_gb18030:
        result = decodeDoubleByte(in, inLength, o, i, pairs, id);
        break;
    default:
        return Err_charsetUnknown;
    }
    *consumed = i;
    *produced = o.o * 2;
    // Both counts are filled in for errors too. After a full buffer or an incomplete character the
    // caller resumes at consumed, with produced bytes already valid.
    return result;
}

ErrorNumber Charset_decodeMultiByte(const std::uint8_t* in, std::size_t inLength, void* out, std::size_t outCapacity,
                                    std::size_t* consumed, std::size_t* produced, int id, std::uint32_t* state,
                                    CharsetModule* module)
{
    // A module's hook replaces the whole decoder, not just the lookup. The default serves the
    // double-byte ids as well as the Japanese ones.
    CharsetDecodeHook hook =
        (module != nullptr && module->decodeHook != nullptr) ? module->decodeHook : Charset_decodeJapanese;
    return hook(in, inLength, out, outCapacity, consumed, produced, id, state, module);
}

// ---------------------------------------------------------------------------
// Reverse maps and encoders

namespace {

// The code a table gives a code point: the last linear range that holds it,
// else the last value equal to it; built once per slot.
CharsetReverseMap* buildReverse(const CharsetTable* t)
{
    // Upper bound on the number of keys: skipped values make the real count n smaller.
    std::size_t total = t->valueCount;
    for (std::uint32_t k = 0; k < t->linearRangeCount; k++)
        total += t->linearLengths[k];
    // Sort keys: code point, then priority (values in order, then linear ranges), then code.
    auto* keys = static_cast<std::uint64_t*>(Heap_alloc(total * sizeof(std::uint64_t) + 8));
    if (keys == nullptr)
        return nullptr;
    std::size_t n = 0;
    std::uint64_t priority = 0;
    for (std::uint32_t k = 0; k < t->indexRangeCount; k++) {
        std::uint32_t first = t->indexRanges[k].firstValue;
        std::uint32_t end = k + 1 < t->indexRangeCount ? t->indexRanges[k + 1].firstValue : t->valueCount;
        for (std::uint32_t v = first; v < end && v < t->valueCount; v++, priority++) {
            std::uint32_t c = t->values[v];
            // U+FFFD and 0 stand for codes without a character; keeping them would let the encoder
            // write such a code.
            if (c == k_replacement || c == 0)
                continue;
            std::uint32_t code = t->indexRanges[k].firstCode + (v - first);
            // Code point in bits 48-63, priority in bits 16-47, code in bits 0-15. U+4E9C with
            // code 0x889F at priority 5 becomes 0x4E9C00000005889F, so a plain integer sort groups
            // equal code points and orders them by priority.
            keys[n++] = static_cast<std::uint64_t>(c) << 48 | priority << 16 | (code & 0xFFFF);
        }
    }
    // Coming after the values, the linear ranges get higher priorities and win for a code point
    // that both contain.
    for (std::uint32_t k = 0; k < t->linearRangeCount; k++) {
        for (std::uint32_t off = 0; off < t->linearLengths[k]; off++, priority++) {
            std::uint32_t c = t->linearRanges[k].firstCodePoint + off;
            std::uint32_t code = t->linearRanges[k].firstCode + off;
            keys[n++] = static_cast<std::uint64_t>(c & 0xFFFF) << 48 | priority << 16 | (code & 0xFFFF);
        }
    }
    std::sort(keys, keys + n);
    auto* map = static_cast<CharsetReverseMap*>(
        Heap_alloc(sizeof(CharsetReverseMap) + (n > 0 ? n - 1 : 0) * sizeof(std::uint32_t)));
    if (map == nullptr) {
        Heap_free(keys);
        return nullptr;
    }
    map->table = t;
    std::uint32_t count = 0;
    for (std::size_t k = 0; k < n; k++) {
        // Keep the highest priority of each code point: the last of its run.
        if (k + 1 < n && keys[k + 1] >> 48 == keys[k] >> 48)
            continue;
        // Dropping the priority leaves 32 bits, code point above code. The entries stay sorted by
        // code point, as the binary search in reverseLookup requires.
        map->entries[count++] = static_cast<std::uint32_t>((keys[k] >> 48) << 16 | (keys[k] & 0xFFFF));
    }
    map->count = count;
    Heap_free(keys);
    return map;
}

// Code of a code point in the slot's table, or 0; 1 when out of memory.
ErrorNumber reverseLookup(CharsetModule* m, int slot, const CharsetTable* t, std::uint32_t c, std::uint16_t* code)
{
    *code = 0;
    CharsetReverseMap* map = m->reverse[slot].load(std::memory_order_acquire);
    if (map == nullptr || map->table != t) {
        // The map is built on the first lookup that needs it. If two threads build at once, the
        // loser frees its map and takes the stored one from expected.
        if (map == nullptr) {
            CharsetReverseMap* built = buildReverse(t);
            if (built == nullptr)
                return Err_outOfMemory;
            CharsetReverseMap* expected = nullptr;
            if (m->reverse[slot].compare_exchange_strong(expected, built, std::memory_order_acq_rel))
                map = built;
            else {
                Heap_free(built);
                map = expected;
            }
        }
        if (map->table != t) {
            // The slot was given another table after the map was built: search it directly.
            for (long k = static_cast<long>(t->linearRangeCount) - 1; k >= 0; k--) {
                std::uint32_t first = t->linearRanges[k].firstCodePoint;
                if (c >= first && c - first < t->linearLengths[k]) {
                    *code = static_cast<std::uint16_t>(t->linearRanges[k].firstCode + (c - first));
                    return Err_none;
                }
            }
            for (long k = static_cast<long>(t->indexRangeCount) - 1; k >= 0; k--) {
                std::uint32_t first = t->indexRanges[k].firstValue;
                std::uint32_t end = static_cast<std::uint32_t>(k) + 1 < t->indexRangeCount
                                        ? t->indexRanges[k + 1].firstValue
                                        : t->valueCount;
                for (std::uint32_t v = end; v > first; v--) {
                    if (t->values[v - 1] == c) {
                        *code = static_cast<std::uint16_t>(t->indexRanges[k].firstCode + (v - 1 - first));
                        return Err_none;
                    }
                }
            }
            // A code point the table lacks isn't an error: code stays 0, and the encoder treats
            // that as no mapping.
            return Err_none;
        }
    }
    std::uint32_t lo = 0;
    std::uint32_t hi = map->count;
    while (lo < hi) {
        std::uint32_t mid = lo + (hi - lo) / 2;
        // Keys have 16 bits, so c must lie in the BMP; the encoder checks that before calling.
        std::uint32_t key = map->entries[mid] >> 16;
        if (key == c) {
            *code = static_cast<std::uint16_t>(map->entries[mid] & 0xFFFF);
            return Err_none;
        }
        if (key < c)
            lo = mid + 1;
        else
            hi = mid;
    }
    return Err_none;
}

}  // namespace

void Charset_freeReverseMaps(CharsetModule* module)
{
    // Exchanging in null empties the slots, so a later conversion builds them anew. Conversions
    // use the maps through plain pointers, so none may be running on this module meanwhile.
    for (auto& r : module->reverse)
        Heap_free(r.exchange(nullptr));
    // The decoding caches are released here as well, not just the reverse maps.
    for (auto& d : module->decodeCache)
        Heap_free(d.exchange(nullptr));
}

ErrorNumber Charset_encodeJapanese(const char16_t* in, std::size_t inUnits, std::uint8_t* out, std::size_t outCapacity,
                                   std::size_t* consumedUnits, std::size_t* produced, int id, CharsetModule* module)
{
    *consumedUnits = 0;
    *produced = 0;
    // ISO-2022-JP can be decoded but is refused here, as there is no escape output.
    if (id != Charset_slot2 && id != Charset_shiftJis && id != Charset_eucJp && id != Charset_slot1 &&
        id != Charset_gb18030)
        return Err_charsetUnknown;
    const CharsetTable* table = slotOf(module, id);
    if (table == nullptr)
        return Err_charsetNoTable;
    const int slot = slotNumber(id);
    const bool fourByte = id == Charset_gb18030 && module->gbRanges != nullptr;
    std::size_t pos = 0;
    std::size_t o = 0;
    ErrorNumber result = Err_none;
    while (pos < inUnits) {
        // Reading advances next, and pos follows only once the bytes are written. A failure in
        // between leaves the character unconsumed.
        std::size_t next = pos;
        std::uint32_t c = 0;
        if (Charset_readUtf16CodePoint(in, inUnits, &next, &c) != Err_none) {
            result = Err_charsetIncomplete;
            break;
        }
        std::uint8_t bytes[4];
        std::size_t n = 0;
        long gbIndex = -1;
        if (c < 0x80) {
            bytes[n++] = static_cast<std::uint8_t>(c);
        } else if ((id == Charset_shiftJis || id == Charset_eucJp) && c >= 0xFF61 && c <= 0xFF9F) {
            if (id == Charset_eucJp)
                bytes[n++] = 0x8E;
            bytes[n++] = static_cast<std::uint8_t>(c - 0xFEC0);
        } else if (fourByte && (c >= 0x10000 || (gbIndex = gbCodePointToIndex(module, c)) >= 0)) {
            std::uint32_t index =
                c >= 0x10000 ? c - 0x10000 + Charset_gbSupplementaryBase : static_cast<std::uint32_t>(gbIndex);
            // Reverses the decoder's arithmetic: 12600 is 10 * 126 * 10 and 1260 is 126 * 10.
            // U+10000 has index 189000, which splits into 15, 0, 0 and 0 and is written as 90 30
            // 81 30.
            bytes[0] = static_cast<std::uint8_t>(0x81 + index / 12600);
            bytes[1] = static_cast<std::uint8_t>(0x30 + (index % 12600) / 1260);
            bytes[2] = static_cast<std::uint8_t>(0x81 + (index % 1260) / 10);
            bytes[3] = static_cast<std::uint8_t>(0x30 + index % 10);
            n = 4;
        } else {
            std::uint16_t code = 0;
            // Supplementary characters skip the lookup, because the map's 16-bit keys can't hold
            // them, and end up as a question mark.
            if (c <= 0xFFFF) {
                ErrorNumber e = reverseLookup(module, slot, table, c, &code);
                if (e != Err_none) {
                    result = e;
                    break;
                }
            }
            if (code != 0) {
                bytes[0] = static_cast<std::uint8_t>(code >> 8);
                bytes[1] = static_cast<std::uint8_t>(code & 0xFF);
                n = 2;
                // The hook rewrites the two Shift_JIS bytes in place, for example 0x88 0x9F to
                // 0xB0 0xA1.
                if (id == Charset_eucJp && module->eucOutputHook != nullptr &&
                    !module->eucOutputHook(&bytes[0], &bytes[1])) {
                    bytes[0] = '?';  // the code has no EUC-JP form
                    n = 1;
                }
            } else {
                // Unmappable characters don't stop the conversion or show in the result; the
                // question mark is the sole trace.
                bytes[n++] = '?';
            }
        }
        // A character is written whole or not at all. o never exceeds outCapacity, so the
        // subtraction can't wrap.
        if (outCapacity - o < n) {
            result = Err_charsetOutputFull;
            break;
        }
        std::memcpy(out + o, bytes, n);
        o += n;
        pos = next;
    }
    *consumedUnits = pos;
    *produced = o;
    return result;
}

ErrorNumber Charset_encodeMultiByte(const char16_t* in, std::size_t inUnits, std::uint8_t* out, std::size_t outCapacity,
                                    std::size_t* consumedUnits, std::size_t* produced, int id, CharsetModule* module)
{
    *consumedUnits = 0;
    *produced = 0;
    // The module is dereferenced below, so null is settled here, with the same results the default
    // encoder gives for a missing table and for an unknown id.
    if (module == nullptr)
        return (id == Charset_slot2 || id == Charset_shiftJis || id == Charset_eucJp || id == Charset_slot1 ||
                id == Charset_gb18030)
                   ? Err_charsetNoTable
                   : Err_charsetUnknown;
    CharsetEncodeHook hook = module->encodeHook != nullptr ? module->encodeHook : Charset_encodeJapanese;
    return hook(in, inUnits, out, outCapacity, consumedUnits, produced, id, module);
}

// ---------------------------------------------------------------------------
// Built-in tables

ErrorNumber Charset_installTables(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->charsets == nullptr)
        return Err_badArgument;
    CharsetModule* m = ctx->charsets;
    struct Slot {
        CharsetTable** slot;
        const CharsetTable* builtin;
    };
    // Note the order: slot1 holds Big5 and slot2 the Korean table.
    const Slot slots[] = {{&m->slot0, &Charset_builtinJis},
                          {&m->slot1, &Charset_builtinBig5},
                          {&m->slot2, &Charset_builtinKr},
                          {&m->slot3, &Charset_builtinGb}};
    for (const Slot& s : slots) {
        // Tables already in place are kept. Calling again fills just the empty slots, which also
        // makes a retry after a memory failure possible, since slots filled before it stay filled.
        if (*s.slot != nullptr)
            continue;
        // The slot receives a heap copy of the record alone; arrays it points to, such as
        // leadLinear, remain shared with the built-in table.
        auto* copy = static_cast<CharsetTable*>(Heap_alloc(sizeof(CharsetTable)));
        if (copy == nullptr)
            return Err_outOfMemory;
        *copy = *s.builtin;
        *s.slot = copy;
    }
    // Array, count and comparison are installed as a set, so a range array that is already present
    // keeps its own count and comparison.
    if (m->gbRanges == nullptr) {
        m->gbRanges = Charset_builtinGbRanges;
        m->gbRangeCount = Charset_builtinGbRangeCount;
        m->gbCompare = compareGb;
    }
    // The two hooks are inverse conversions around the Shift_JIS codes of the built-in table: this
    // one serves decoding of EUC-JP and ISO-2022-JP, the next one EUC-JP output.
    if (m->jisPairHook == nullptr)
        m->jisPairHook = jisPairToShiftJis;
    if (m->eucOutputHook == nullptr)
        m->eucOutputHook = shiftJisToEuc;
    return Err_none;
}
