// Metrics of the 14 standard PostScript fonts: the built-in vertical metrics,
// the decoder of "psbase14.bfm" (advance widths, kerning pairs, code ranges)
// and the synthesised-metrics fonts that lay text out with them.
#include "fonts/base14.h"

#include <bit>
#include <cstring>

#include "fonts/base14_internal.h"
#include "fonts/font_engine.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/context.h"
#include "platform/heap.h"
#include "runtime/inflate.h"
#include "runtime/ustr.h"

namespace {

// Lays text out with the measurements of the standard fonts while a separate face supplies the
// shapes. Opening the record only probes for the metrics file; the first request for a font other
// than Courier reads it, decodes the tables shared by the fonts and inflates that font's own index
// tables. A synthesised font maps characters through its face but hands on character codes as
// glyph ids, so advances and kerning are looked up by code and the outline callback maps the code
// back. Use counts free a font's index tables with its last user, while the file and the shared
// tables stay until the record is freed.
constexpr ErrorNumber Err_damaged = Err_fontUnsupported;  // a metrics file that does not hold together
constexpr std::uint32_t maxFileSize = 0xFFFF;             // the size field is 16 bits

// ---------------------------------------------------------------------------
// Built-in values

struct BuiltIn {
    // Measures are in font units of 16384 to the em, ready to be copied into a Font without
    // scaling.
    const char16_t* name;
    std::int16_t bbox[4];
    std::int16_t underlinePosition, underlineThickness, ascent, descent;
};

// The position in this table is the font's index everywhere: isCourier, symbolIndex, dingbatsIndex
// and widthEntry depend on this order.
constexpr BuiltIn builtIn[StandardFont_count] = {
    {u"Courier", {-376, -4096, 11714, 13189}, -1638, 819, 10305, -2572},
    {u"Courier-Bold", {-1851, -4096, 12271, 13123}, -1638, 819, 10305, -2572},
    {u"Courier-Oblique", {-442, -4096, 13910, 13189}, -1638, 819, 10305, -2572},
    {u"Courier-BoldOblique", {-933, -4096, 14237, 13123}, -1638, 819, 10305, -2572},
    {u"Helvetica", {-2719, -3686, 16384, 15253}, -1638, 819, 11763, -3391},
    {u"Helvetica-Bold", {-2785, -3735, 16433, 15761}, -1638, 819, 11763, -3391},
    {u"Helvetica-Oblique", {-2785, -3686, 18284, 15253}, -1638, 819, 11763, -3391},
    {u"Helvetica-BoldOblique", {-2850, -3735, 18251, 15761}, -1638, 819, 11763, -3391},
    {u"Symbol", {-2949, -4800, 17858, 16547}, -1638, 819, 11190, -3555},
    {u"Times-Roman", {-2752, -3571, 16384, 14712}, -1638, 819, 11190, -3555},
    {u"Times-Bold", {-2752, -3571, 16384, 15319}, -1638, 819, 11190, -3555},
    {u"Times-Italic", {-2768, -3555, 16547, 14467}, -1638, 819, 11190, -3555},
    {u"Times-BoldItalic", {-3276, -3571, 16318, 15089}, -1638, 819, 11190, -3555},
    {u"ZapfDingbats", {-16, -2342, 16072, 13434}, -1638, 819, 11190, -3555},
};

enum : std::int32_t { symbolIndex = 8, dingbatsIndex = 13 };

bool isCourier(std::int32_t index)
{
    return index >= 0 && index <= 3;
}

// The width-index entry of each font (its kerning indices follow it), 0 for
// Courier; and its code-range table (0 Times and Helvetica, 1 Symbol, 2
// ZapfDingbats).
constexpr std::uint8_t widthEntry[StandardFont_count] = {
    0, 0, 0, 0, Base14Entry_helvetica, Base14Entry_helveticaBold, Base14Entry_helvetica, Base14Entry_helveticaBold,
    Base14Entry_symbol, Base14Entry_timesRoman, Base14Entry_timesBold, Base14Entry_timesItalic,
    Base14Entry_timesBoldItalic, Base14Entry_dingbats,
};

std::uint32_t rangeGroup(std::int32_t index)
{
    return index == symbolIndex ? 1 : index == dingbatsIndex ? 2 : 0;
}

// Unicode dingbats (and the private-use parentheses) to ZapfDingbats codes.
struct DingbatRange {
    // A run of consecutive characters maps to consecutive codes starting at target.
    char16_t first, last;
    std::uint8_t target;
};

constexpr DingbatRange dingbatMap[] = {
    {0x0020, 0x0020, 0x20}, {0x2192, 0x2192, 0xD5}, {0x2194, 0x2194, 0xD6}, {0x2195, 0x2195, 0xD7},
    {0x2460, 0x2469, 0xAC}, {0x25A0, 0x25A0, 0x6E}, {0x25B2, 0x25B2, 0x73}, {0x25BC, 0x25BC, 0x74},
    {0x25C6, 0x25C6, 0x75}, {0x25CF, 0x25CF, 0x6C}, {0x25D7, 0x25D7, 0x77}, {0x2605, 0x2605, 0x48},
    {0x260E, 0x260E, 0x25}, {0x261B, 0x261B, 0x2A}, {0x261E, 0x261E, 0x2B}, {0x2660, 0x2660, 0xAB},
    {0x2663, 0x2663, 0xA8}, {0x2665, 0x2665, 0xAA}, {0x2666, 0x2666, 0xA9}, {0x2701, 0x2704, 0x21},
    {0x2706, 0x2709, 0x26}, {0x270C, 0x2727, 0x2C}, {0x2729, 0x274B, 0x49}, {0x274D, 0x274D, 0x6D},
    {0x274F, 0x274F, 0x6F}, {0x2750, 0x2752, 0x70}, {0x2756, 0x2756, 0x76}, {0x2758, 0x275E, 0x78},
    {0x2761, 0x2767, 0xA1}, {0x2776, 0x27AF, 0xB6}, {0x27B1, 0x27BE, 0xF1}, {0xF8D7, 0xF8E4, 0x80},
};

std::uint32_t dingbatCode(std::uint32_t code)
{
    for (const DingbatRange& r : dingbatMap) {
        // 0x2465 falls in the run from 0x2460 and gives 0x2465 - 0x2460 + 0xAC = 0xB1. A character
        // outside the runs is returned unchanged and left for the range table to accept or refuse.
        if (code >= r.first && code <= r.last)
            return code - r.first + r.target;
    }
    return code;
}

std::uint16_t readU16(const std::uint8_t* p)
{
    // The file stores its numbers low byte first.
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::int32_t toFontUnits(std::int32_t thousandths)
{
    // 600 gives 9830 (from 9830.4) and -180 gives -2949. Even the largest 16-bit input, 65535,
    // keeps the product inside 32 bits.
    return thousandths * 16384 / 1000;  // truncated toward 0
}

// ---------------------------------------------------------------------------
// Advances and kerning of a standard font (the callbacks of its synthesised
// fonts: glyph ids are the character codes).

StandardFont* standardOf(const Font* font)
{
    // In a synthesised font this field points to a StandardFont inside the StandardMetrics record;
    // the font holds a use count on it and does not own it.
    return static_cast<StandardFont*>(font->sharedOutlineTable);
}

ErrorNumber courierAdvance(Font*, const std::uint16_t*, std::uint32_t count, std::uint32_t fontIndex,
                           const std::uint8_t* fontIndexBytes, std::int16_t* sideBearings, std::uint16_t* advances)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        // The low three bits tell which font of the run mapped the character. Entries of other
        // fonts are left untouched for those fonts to fill.
        if ((fontIndexBytes[i] & 7u) != fontIndex)
            continue;
        sideBearings[i] = 0;
        advances[i] = StandardFont_fixedAdvance;
    }
    return 0;
}

// Goes from code to position in the range table, from there to the font's width index, and from
// that to the shared advance value in 1/1000 em.
std::uint16_t tableAdvance(const StandardFont* sf, std::uint32_t code)
{
    if (code < 32)
        return StandardFont_fixedAdvance;
    // Codes below 256 are taken as ZapfDingbats codes already, so just the higher ones are
    // translated.
    if (sf->index == dingbatsIndex && code >= 256)
        code = dingbatCode(code);
    std::int32_t position = Base14_rangePosition(sf->ranges, code);
    // The range table is shared between fonts and may reach further than this font's widths, so
    // the position is checked against both ends.
    if (position < 0 || static_cast<std::uint32_t>(position) >= sf->widthCount)
        return StandardFont_fixedAdvance;
    // The index needs no check here, because loadFontTables refuses a font with an index beyond
    // advanceValues.
    std::int32_t advance = toFontUnits(sf->owner->advanceValues[sf->widthIndices[position]]);
    // Values from 4000 upwards exceed the 16-bit advance (4000 x 16.384 = 65536) and are held at
    // 0xFFFF.
    return static_cast<std::uint16_t>(advance > 0xFFFF ? 0xFFFF : advance);
}

ErrorNumber rangeAdvance(Font* font, const std::uint16_t* glyphs, std::uint32_t count, std::uint32_t fontIndex,
                         const std::uint8_t* fontIndexBytes, std::int16_t* sideBearings, std::uint16_t* advances)
{
    const StandardFont* sf = standardOf(font);
    for (std::uint32_t i = 0; i < count; ++i) {
        if ((fontIndexBytes[i] & 7u) != fontIndex)
            continue;
        sideBearings[i] = 0;
        advances[i] = tableAdvance(sf, glyphs[i]);
    }
    return 0;
}

// The index of code in kernCodes, or -1; the last answer is remembered
// because runs look up each character twice (as second, then first).
std::int32_t kernCodeIndex(StandardMetrics* sm, std::uint32_t code)
{
    // The starting value 0xFFFFFFFF matches no 16-bit code, so an empty memory gives no false
    // answer. A hit updates the shared record, so lookups on fonts of one record must not run at
    // the same time.
    if (code == sm->lastCode)
        return static_cast<std::int32_t>(sm->lastIndex);
    // Binary search over a power-of-two span: the first probe splits off the
    // rest so that the remaining span is a power of two.
    const std::uint16_t* codes = sm->kernCodes;
    if (sm->kernCodeCount == 0)
        return -1;
    // With 200 codes the power is 128 and the rest 72: a code at or above codes[72] is sought in
    // 72 to 199, others in 0 to 127. The spans overlap, which does no harm.
    std::uint32_t base = (sm->kernRest != 0 && code >= codes[sm->kernRest]) ? sm->kernRest : 0;
    // Halving steps (64, 32, down to 1) keep base on the last code not above the one sought and
    // cannot leave the span.
    for (std::uint32_t step = sm->kernPower >> 1; step != 0; step >>= 1) {
        if (code >= codes[base + step])
            base += step;
    }
    // Misses are not remembered; the previous hit stays in place.
    if (codes[base] != code)
        return -1;
    sm->lastCode = code;
    sm->lastIndex = base;
    return static_cast<std::int32_t>(base);
}

std::uint32_t rankOfWord(const StandardMetrics* sm, std::uint32_t word)
{
    // Two 12-bit ranks share three bytes: the even word has its low byte in r[0], the odd word in
    // r[2], and r[1] holds the top four bits of both, the odd word's in the upper half.
    const std::uint8_t* r = sm->rankIndex + (word >> 1) * 3;
    return (word & 1) ? (r[2] | (r[1] & 0xF0u) << 4) : (r[0] | (r[1] & 0x0Fu) << 8);
}

// The kerning amount (font units) of the pair, 0 when it is not kerned.
std::int32_t pairKerning(StandardFont* sf, std::uint32_t first, std::uint32_t second)
{
    StandardMetrics* sm = sf->owner;
    std::int32_t j = kernCodeIndex(sm, second);
    if (j < 0)
        return 0;
    std::int32_t i = kernCodeIndex(sm, first);
    if (i < 0)
        return 0;
    // The bitmap has a row of 256 bits for each first character. For i = 2 and j = 37 the bit is
    // 549, in word 17.
    std::uint32_t bit = static_cast<std::uint32_t>(i) * 256 + static_cast<std::uint32_t>(j);
    std::uint32_t word = bit / 32;
    if (word >= sm->bitmapWords)
        return 0;
    // Bits count from the top of the word, so j = 37 is the sixth bit, mask 0x04000000.
    std::uint32_t mask = 0x80000000u >> (j & 31);
    std::uint32_t bits = sm->bitmap[word];
    if (!(bits & mask))
        return 0;
    // Keeps the set bits above the mask, which are the pairs with a smaller j in this word. For
    // mask 0x04000000 that is bits & 0xF8000000; for the top bit nothing remains.
    std::uint32_t higher = bits & ~static_cast<std::uint32_t>((static_cast<std::uint64_t>(mask) << 1) - 1);
    // The rank is the number of kerned pairs before this one in the whole bitmap. The bitmap is
    // shared, while kernIndices gives each font its own amount for that rank.
    std::uint32_t rank = rankOfWord(sm, word) + static_cast<std::uint32_t>(std::popcount(higher));
    if (rank >= sf->kernCount)
        return 0;
    return toFontUnits(sm->kernValues[sf->kernIndices[rank]]);
}

ErrorNumber tableKerning(Font* font, const std::uint16_t* glyphs, std::uint32_t count, std::uint32_t fontIndex,
                         const std::uint8_t* fontIndexBytes, std::uint16_t* advances)
{
    StandardFont* sf = standardOf(font);
    // Writing the test as i + 1 < count keeps an empty run from wrapping below zero.
    for (std::uint32_t i = 0; i + 1 < count; ++i) {
        // A pair is kerned when both of its characters were mapped by this font.
        if ((fontIndexBytes[i] & 7u) != fontIndex || (fontIndexBytes[i + 1] & 7u) != fontIndex)
            continue;
        std::uint16_t a = glyphs[i], b = glyphs[i + 1];
        if (a == 0 || b == 0 || a == Glyph_removed || b == Glyph_removed)
            continue;
        std::int32_t k = pairKerning(sf, a, b);
        if (k != 0) {
            // Kerning changes the advance of the first glyph in the pair, so the advances must
            // have been filled in before. The sum is clamped because a negative amount could take
            // a narrow glyph below 0.
            std::int32_t v = advances[i] + k;
            advances[i] = static_cast<std::uint16_t>(v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v);
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The file

ErrorNumber readWholeFile(StandardMetrics* sm)
{
    Url* url = Url_create(sm->fileUrl);
    if (url == nullptr)
        return Err_outOfMemory;
    VfsHandle* handle = nullptr;
    ErrorNumber e = Vfs_open(url, VfsOpen_read, &handle, nullptr, sm->ctx);
    Url_destroy(url);
    if (e != 0)
        return e;
    // One block of the largest possible size takes the whole file and is cut to fit afterwards.
    std::uint8_t* block = static_cast<std::uint8_t*>(Heap_alloc(maxFileSize));
    std::uint32_t size = 0;
    if (block == nullptr)
        e = Err_outOfMemory;
    // A failed allocation has set e, so the loop is skipped and the handle is still closed below.
    while (e == 0) {
        const std::uint8_t* window = nullptr;
        std::size_t length = 0;
        e = Vfs_read(handle, Vfs_maxWindow, &window, &length);
        // A window of length 0 marks the end of the file.
        if (e != 0 || length == 0)
            break;
        // Comparing with the room left, not with a sum, cannot overflow, since size stays at or
        // below maxFileSize.
        if (length > maxFileSize - size) {
            e = Err_damaged;  // longer than any metrics file can be
            break;
        }
        std::memcpy(block + size, window, length);
        size += static_cast<std::uint32_t>(length);
        e = Vfs_consume(handle, length);
    }
    Vfs_close(handle);
    if (e != 0) {
        Heap_free(block);
        return e;
    }
    // An empty file still asks for one byte; loadFile then rejects it by its size. If shrinking
    // fails, the full block is kept.
    std::uint8_t* fitted = static_cast<std::uint8_t*>(Heap_realloc(block, size != 0 ? size : 1));
    sm->fileBlock = fitted != nullptr ? fitted : block;
    sm->fileSize = size;
    return 0;
}

// Reads the file and checks its header and directory.
ErrorNumber loadFile(StandardMetrics* sm)
{
    // A block that is present has passed the checks below, because a failed check frees it again.
    if (sm->fileBlock != nullptr)
        return 0;
    ERR_TRY(readWholeFile(sm));
    const std::uint8_t* d = sm->fileBlock;
    ErrorNumber e = 0;
    // The first field must equal the real length of the file, which catches a cut or extended
    // file. The second is where the data begins, and it may not lie inside the directory.
    if (sm->fileSize < Base14_directoryEnd || readU16(d) != sm->fileSize || readU16(d + 2) < Base14_directoryEnd ||
        readU16(d + 2) > sm->fileSize)
        e = Err_damaged;
    for (std::uint32_t i = 0; e == 0 && i < Base14_entryCount; ++i) {
        Base14Entry& entry = sm->directory[i];
        // A directory entry takes six bytes after the four of the header: size, packed size and
        // offset. Entry 2 starts at byte 16.
        entry.size = readU16(d + 4 + 6 * i);
        entry.packedSize = readU16(d + 6 + 6 * i);
        entry.offset = readU16(d + 8 + 6 * i);
        // Inflated entries are checked by their stream size, raw tables by
        // their byte size, lists as they are decoded.
        std::uint32_t extent = i >= Base14Entry_timesRoman || i == Base14Entry_kernBitmap ? entry.packedSize
                               : i >= Base14Entry_latinRanges                          ? entry.size
                                                                                       : 0;
        if (entry.offset < readU16(d + 2) || entry.offset + extent > sm->fileSize)
            e = Err_damaged;
    }
    if (e != 0) {
        // Dropping the block lets a later request read the file afresh.
        Heap_free(sm->fileBlock);
        sm->fileBlock = nullptr;
        sm->fileSize = 0;
    }
    return e;
}

// A new block with the inflated content of entry (size bytes); an empty
// entry gives null and 0.
ErrorNumber inflateEntry(const StandardMetrics* sm, std::uint32_t index, std::uint8_t** out, std::uint32_t* size)
{
    *out = nullptr;
    *size = 0;
    const Base14Entry& entry = sm->directory[index];
    if (entry.size == 0)
        return 0;
    std::uint8_t* block = static_cast<std::uint8_t*>(Heap_alloc(entry.size));
    if (block == nullptr)
        return Err_outOfMemory;
    // loadFile has checked that offset plus packedSize lies within the file, so the input range is
    // valid here.
    ErrorNumber e = Inflater_inflateBuffer(sm->fileBlock + entry.offset, entry.packedSize, block, entry.size);
    if (e != 0) {
        Heap_free(block);
        return e;
    }
    *out = block;
    *size = entry.size;
    return 0;
}

// Returns the shared tables to their empty state, also from a decodeShared that stopped half way;
// the file block stays for another attempt.
void freeDecoded(StandardMetrics* sm)
{
    Heap_free(sm->bitmap);
    Heap_free(sm->rankIndex);
    Heap_free(sm->kernCodes);
    Heap_free(sm->advanceValues);
    Heap_free(sm->kernValues);
    sm->bitmap = nullptr;
    sm->rankIndex = nullptr;
    sm->kernCodes = nullptr;
    sm->advanceValues = nullptr;
    sm->kernValues = nullptr;
    sm->bitmapWords = sm->setBits = sm->kernCodeCount = sm->advanceCount = sm->kernValueCount = 0;
    sm->decoded = 0;
}

// Fills the record as it goes and leaves partial results behind on error; loadFontTables then
// calls freeDecoded.
ErrorNumber decodeShared(StandardMetrics* sm)
{
    const std::uint8_t* d = sm->fileBlock;
    const Base14Entry* dir = sm->directory;

    // The kerning-pair bitmap and its rank index.
    std::uint8_t* bytes;
    std::uint32_t size;
    ERR_TRY(inflateEntry(sm, Base14Entry_kernBitmap, &bytes, &size));
    sm->bitmapWords = size / 4;
    sm->bitmap = static_cast<std::uint32_t*>(Heap_alloc((sm->bitmapWords != 0 ? sm->bitmapWords : 1) * 4));
    // Three zeroed bytes for every two words, rounded up, with one group to spare.
    sm->rankIndex = static_cast<std::uint8_t*>(Heap_calloc((sm->bitmapWords + 1) / 2 + 1, 3));
    if (sm->bitmap == nullptr || sm->rankIndex == nullptr) {
        Heap_free(bytes);
        return Err_outOfMemory;
    }
    for (std::uint32_t w = 0; w < sm->bitmapWords; ++w) {
        const std::uint8_t* p = bytes + 4 * w;
        sm->bitmap[w] = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }
    Heap_free(bytes);
    std::uint32_t before = 0;
    for (std::uint32_t w = 0; w < sm->bitmapWords; ++w) {
        // Tested before the word's rank is stored. The pairs in the last word may still take the
        // total past 4095, as no later word has to record it.
        if (before > 0xFFF)
            return Err_damaged;  // the rank index holds 12 bits per word
        std::uint8_t* r = sm->rankIndex + (w >> 1) * 3;
        // The even word of a group comes first and sets r[1] outright; the odd one then adds its
        // upper half. Rank 0x1A3 in an odd word is stored as r[2] = 0xA3 and 0x10 in r[1].
        if (w & 1) {
            r[2] = static_cast<std::uint8_t>(before);
            r[1] = static_cast<std::uint8_t>(r[1] | (before >> 4 & 0xF0));
        } else {
            r[0] = static_cast<std::uint8_t>(before);
            r[1] = static_cast<std::uint8_t>(before >> 8 & 0x0F);
        }
        before += static_cast<std::uint32_t>(std::popcount(sm->bitmap[w]));
    }
    sm->setBits = before;

    // The three lists; each may run to the end of the file.
    std::uint32_t n = dir[Base14Entry_kernCodes].size;
    if (n > 256)
        return Err_damaged;  // a pair is i x 256 + j
    // One spare element, because the list decoder writes two values at a time and goes one past an
    // odd count. The two lists below need it too.
    sm->kernCodes = static_cast<std::uint16_t*>(Heap_alloc((n + 1) * sizeof(std::uint16_t)));
    if (sm->kernCodes == nullptr)
        return Err_outOfMemory;
    ERR_TRY(Base14_decodePairList(d + dir[Base14Entry_kernCodes].offset,
                              sm->fileSize - dir[Base14Entry_kernCodes].offset, n, 0, sm->kernCodes));
    // The last four codes are stored 0x1D00 too low, as a step of the list spans at most 255 and
    // could not bridge the gap. A decoded 0x0319 becomes 0x2019.
    for (std::uint32_t k = n >= 4 ? n - 4 : 0; k < n; ++k)
        sm->kernCodes[k] = static_cast<std::uint16_t>(sm->kernCodes[k] + 0x1D00);
    // Checked after the shift above, since the search sees the shifted codes.
    for (std::uint32_t k = 1; k < n; ++k) {
        if (sm->kernCodes[k] < sm->kernCodes[k - 1])
            return Err_damaged;  // the search needs ascending codes
    }
    sm->kernCodeCount = n;
    // For 200 codes the power is 128 and the rest 72; for a count that is a power of two the rest
    // is 0, and the search covers the list from the start.
    sm->kernPower = n != 0 ? std::bit_floor(n) : 0;
    sm->kernRest = n - sm->kernPower;
    // A remembered index would refer to an earlier list, so the memory is cleared together with
    // the new codes.
    sm->lastCode = 0xFFFFFFFFu;
    sm->lastIndex = 0;

    n = dir[Base14Entry_advanceValues].size;
    sm->advanceValues = static_cast<std::uint16_t*>(Heap_alloc((n + 1) * sizeof(std::uint16_t)));
    if (sm->advanceValues == nullptr)
        return Err_outOfMemory;
    // With plusOne set the values rise by at least 1, so this list spends no code on a step of 0.
    ERR_TRY(Base14_decodePairList(d + dir[Base14Entry_advanceValues].offset,
                              sm->fileSize - dir[Base14Entry_advanceValues].offset, n, 1, sm->advanceValues));
    sm->advanceCount = n;

    n = dir[Base14Entry_kernValues].size;
    sm->kernValues = static_cast<std::int16_t*>(Heap_alloc((n + 1) * sizeof(std::int16_t)));
    if (sm->kernValues == nullptr)
        return Err_outOfMemory;
    ERR_TRY(Base14_decodeKernValues(d + dir[Base14Entry_kernValues].offset,
                                sm->fileSize - dir[Base14Entry_kernValues].offset, n, sm->kernValues));
    sm->kernValueCount = n;
    // Set last, so that a record marked as decoded has all its shared tables.
    sm->decoded = 1;
    return 0;
}

// Loads a range table once and keeps it in the record, because the fonts of a group point to the
// same one. The three tables lie next to each other in the directory in group order.
ErrorNumber loadRanges(StandardMetrics* sm, std::uint32_t group)
{
    Base14Ranges& ranges = sm->ranges[group];
    if (ranges.pairs != nullptr)
        return 0;
    const Base14Entry& entry = sm->directory[Base14Entry_latinRanges + group];
    // A pair is two 16-bit numbers, so the size must be a multiple of four bytes.
    if (entry.size % 4 != 0 || entry.size == 0)
        return Err_damaged;
    std::uint32_t count = entry.size / 4;
    ranges.pairs = static_cast<std::uint16_t*>(Heap_alloc(count * 2 * sizeof(std::uint16_t)));
    if (ranges.pairs == nullptr)
        return Err_outOfMemory;
    const std::uint8_t* p = sm->fileBlock + entry.offset;
    for (std::uint32_t k = 0; k < count * 2; ++k)
        ranges.pairs[k] = readU16(p + 2 * k);
    ranges.count = count;
    return 0;
}

// Clearing loaded and the callbacks as well makes StandardMetrics_getFont build the font anew on
// the next request. Range and shared tables are not touched, since other fonts may use them.
void freeFontTables(StandardFont* sf)
{
    Heap_free(sf->widthIndices);
    Heap_free(sf->kernIndices);
    sf->widthIndices = nullptr;
    sf->kernIndices = nullptr;
    sf->widthCount = sf->kernCount = 0;
    sf->advance = nullptr;
    sf->kerning = nullptr;
    sf->loaded = 0;
}

// Loads what a non-Courier font needs. On failure the font keeps nothing.
ErrorNumber loadFontTables(StandardMetrics* sm, StandardFont* sf)
{
    // The order matters: the directory comes from the file, and the index checks below need the
    // counts that decodeShared sets.
    ERR_TRY(loadFile(sm));
    if (!sm->decoded) {
        ErrorNumber e = decodeShared(sm);
        if (e != 0) {
            freeDecoded(sm);
            return e;
        }
    }
    std::uint32_t group = rangeGroup(sf->index);
    ERR_TRY(loadRanges(sm, group));
    std::uint32_t entry = widthEntry[sf->index];
    ErrorNumber e = inflateEntry(sm, entry, &sf->widthIndices, &sf->widthCount);
    // Only the Times and Helvetica group has kerning indices, in the entry after its widths.
    // Symbol and ZapfDingbats keep a count of 0 and get no kerning callback.
    if (e == 0 && group == 0)
        e = inflateEntry(sm, entry + 1, &sf->kernIndices, &sf->kernCount);
    // Checking the indices once at load lets tableAdvance and pairKerning use them without a test
    // per character.
    for (std::uint32_t k = 0; e == 0 && k < sf->widthCount; ++k) {
        if (sf->widthIndices[k] >= sm->advanceCount)
            e = Err_damaged;
    }
    for (std::uint32_t k = 0; e == 0 && k < sf->kernCount; ++k) {
        if (sf->kernIndices[k] >= sm->kernValueCount)
            e = Err_damaged;
    }
    if (e != 0) {
        freeFontTables(sf);
        return e;
    }
    sf->ranges = &sm->ranges[group];
    sf->advance = rangeAdvance;
    sf->kerning = sf->kernCount != 0 ? tableKerning : nullptr;
    return 0;
}

// ---------------------------------------------------------------------------
// Synthesised-metrics fonts

ErrorNumber synthMap(Font* font, const char16_t* characters, std::uint32_t count, std::uint32_t fontIndex,
                     std::uint16_t* glyphs, std::uint8_t* fontIndexBytes, std::uint32_t* remaining)
{
    Font* base = font->base;
    // The face decides which characters it can show; those it leaves at glyph 0 stay unmapped.
    ERR_TRY(base->map(base, characters, count, fontIndex, glyphs, fontIndexBytes, remaining));
    // What the face mapped is measured by code: the glyph id becomes the code.
    for (std::uint32_t i = 0; i < count; ++i) {
        // Entries mapped by another font of the run keep their glyph ids, as that font measures
        // them itself.
        if (glyphs[i] != 0 && glyphs[i] != Glyph_removed && (fontIndexBytes[i] & 7u) == fontIndex &&
            characters[i] != 0)
            glyphs[i] = characters[i];
    }
    return 0;
}

ErrorNumber synthOutline(Font* font, std::uint32_t glyph, GlyphOutline** out)
{
    *out = nullptr;
    Font* base = font->base;
    // The id is the character code that synthMap put there, so it has to go through the face's map
    // once more to find the shape.
    char16_t code = static_cast<char16_t>(glyph);
    std::uint16_t baseGlyph = 0;
    std::uint8_t index = 0;
    std::uint32_t remaining = 1;
    // The code is mapped as a run of one character with font index 0.
    ERR_TRY(base->map(base, &code, 1, 0, &baseGlyph, &index, &remaining));
    // A character the face does not map gives a null outline and no error.
    if (baseGlyph == 0 || baseGlyph == Glyph_removed)
        return 0;
    return base->outline(base, baseGlyph, out);
}

// Gives back one use. With the last one the index tables are freed, but the StandardFont itself
// stays, as it is part of the record.
void releaseStandardFont(StandardFont* sf)
{
    if (sf == nullptr || --sf->useCount > 0)
        return;
    sf->useCount = 0;
    freeFontTables(sf);
}

void synthDestroy(Font* font)
{
    // Comes before the font is freed, because the standard font is reached through it.
    releaseStandardFont(standardOf(font));
    Heap_free(font);
}

}  // namespace

// ---------------------------------------------------------------------------
// Decoders

ErrorNumber Base14_decodePairList(const std::uint8_t* data, std::size_t length, std::uint32_t count, int plusOne,
                                  std::uint16_t* values)
{
    std::size_t at = 0;
    std::uint32_t value = 0;
    std::uint32_t step = plusOne ? 1 : 0;
    for (std::uint32_t k = 0; k < count; k += 2) {
        if (at >= length)
            return Err_damaged;
        std::uint32_t b = data[at++];
        // The low half is the first step and the high half the second: 0x23 gives the values 3 and
        // 5, or 4 and 7 with plusOne.
        std::uint32_t low = b & 0x0F;
        // A low half of 15 means that the step takes two halves, the upper from this byte and the
        // lower from the next, whose own high half becomes the second step. 0x4F 0x21 gives steps
        // 0x41 and 2.
        if (low == 15) {
            if (at >= length)
                return Err_damaged;
            std::uint32_t b2 = data[at++];
            low = (b & 0xF0) | (b2 & 0x0F);
            b = b2;
        }
        std::uint32_t high = b >> 4;
        // A high half of 15 takes the whole next byte as the step: 0xF3 0x50 gives steps 3 and 80.
        // This can follow the long form of the first step as well.
        if (high == 15) {
            if (at >= length)
                return Err_damaged;
            high = data[at++];
        }
        value += low + step;
        values[k] = static_cast<std::uint16_t>(value);
        value += high + step;
        values[k + 1] = static_cast<std::uint16_t>(value);
    }
    return 0;
}

// Each byte gives two amounts in 1/1000 em, starting from -180. Like the pair list, it writes one
// value beyond an odd count.
ErrorNumber Base14_decodeKernValues(const std::uint8_t* data, std::size_t length, std::uint32_t count,
                                    std::int16_t* values)
{
    static constexpr std::int32_t delta[8] = {1, 2, 3, 4, 5, 10, 20, 32};
    std::int32_t current = -180;
    std::size_t at = 0;
    for (std::uint32_t k = 0; k < count; k += 2) {
        if (at >= length)
            return Err_damaged;
        std::uint32_t b = data[at++];
        if ((b & 0x08) || (b & 0x80))
            return Err_damaged;  // nibbles 8 to 15 name no delta
        // Leaves room for the largest delta, 32, so that neither the second value nor the next
        // start overflows 16 bits.
        if (current > 0x7FFF - 64)
            return Err_damaged;
        // Both halves count from the same start. Byte 0x42 at -180 gives -180 and -177 (delta 3),
        // and the next pair starts at -175 (delta 5).
        values[k] = static_cast<std::int16_t>(current);
        values[k + 1] = static_cast<std::int16_t>(current + delta[b & 7]);
        current += delta[b >> 4];
    }
    return 0;
}

// Finds where a code stands in the tables that hold one item per covered character. A pair is a
// start (code less 32) and the position of its first item; the last pair just closes the list.
std::int32_t Base14_rangePosition(const Base14Ranges* ranges, std::uint32_t code)
{
    if (ranges == nullptr || ranges->count < 2 || code < 32)
        return -1;
    std::uint32_t x = code - 32;
    const std::uint16_t* p = ranges->pairs;
    // The last pair whose start is at or below x; the closing pair has none after it.
    std::uint32_t lo = 0, hi = ranges->count;
    // The loop keeps the answer in lo to hi - 1 and ends when one pair is left.
    while (hi - lo > 1) {
        std::uint32_t mid = (lo + hi) / 2;
        if (p[2 * mid] <= x)
            lo = mid;
        else
            hi = mid;
    }
    if (p[2 * lo] > x || lo + 1 >= ranges->count)
        return -1;
    std::uint32_t position = x - p[2 * lo] + p[2 * lo + 1];
    // The next pair's position marks the end of this range, so codes in a gap are refused. With
    // pairs (0, 0) and (129, 95), code 126 gives position 94, while 127 would give 95 and returns
    // -1.
    return position < p[2 * lo + 3] ? static_cast<std::int32_t>(position) : -1;
}

// ---------------------------------------------------------------------------
// The record

std::int32_t StandardMetrics_indexOf(const char16_t* family)
{
    if (family == nullptr)
        return -1;
    for (std::int32_t i = 0; i < StandardFont_count; ++i) {
        if (UStr_compare(family, builtIn[i].name) == 0)
            return i;
    }
    return -1;
}

const char16_t* StandardMetrics_name(std::int32_t index)
{
    return index >= 0 && index < StandardFont_count ? builtIn[index].name : nullptr;
}

// Prepares the record without reading the metrics; the file is opened here just to learn whether
// it exists.
ErrorNumber StandardMetrics_open(EngineContext* ctx, const Url* fontDirectory, StandardMetrics** out)
{
    *out = nullptr;
    StandardMetrics* sm = static_cast<StandardMetrics*>(Heap_calloc(1, sizeof(StandardMetrics)));
    if (sm == nullptr)
        return Err_outOfMemory;
    sm->ctx = ctx;
    // Zero would not do, as it would pass for a remembered answer to code 0.
    sm->lastCode = 0xFFFFFFFFu;
    for (std::int32_t i = 0; i < StandardFont_count; ++i) {
        // The fonts point back into the record, so it must stay at its address.
        sm->fonts[i].owner = sm;
        sm->fonts[i].index = i;
    }
    if (fontDirectory != nullptr) {
        Url* url = Url_resolveText(ctx, u"psbase14.bfm", fontDirectory);
        // The address is kept as text, because readWholeFile opens the file later.
        sm->fileUrl = url != nullptr ? Url_toString(url, 31) : nullptr;
        if (url == nullptr || sm->fileUrl == nullptr) {
            Url_destroy(url);
            StandardMetrics_free(sm);
            return Err_outOfMemory;
        }
        VfsHandle* handle = nullptr;
        ErrorNumber e = Vfs_open(url, VfsOpen_read, &handle, nullptr, ctx);
        Url_destroy(url);
        // A stop or lack of memory says nothing about the file and is passed on. Other errors
        // count as an absent file, and the record then serves the Courier fonts alone.
        if (e == Err_stopped || e == Err_outOfMemory) {
            StandardMetrics_free(sm);
            return e;
        }
        sm->filePresent = e == 0;
        Vfs_close(handle);
    }
    *out = sm;
    return 0;
}

// The fonts live inside the record, so synthesised fonts made from them must be destroyed first:
// their destroy callback still lowers a count in here.
void StandardMetrics_free(StandardMetrics* sm)
{
    if (sm == nullptr)
        return;
    for (StandardFont& sf : sm->fonts)
        freeFontTables(&sf);
    freeDecoded(sm);
    for (Base14Ranges& r : sm->ranges)
        Heap_free(r.pairs);
    Heap_free(sm->fileBlock);
    Heap_free(sm->fileUrl);
    Heap_free(sm);
}

int StandardMetrics_filePresent(const StandardMetrics* sm)
{
    return sm != nullptr && sm->filePresent;
}

// A null result with error 0 means that no metrics are available, for a bad index or a missing
// file; an error means that loading failed. A returned font has no use counted yet.
ErrorNumber StandardMetrics_getFont(StandardMetrics* sm, std::int32_t index, StandardFont** out)
{
    *out = nullptr;
    if (sm == nullptr || index < 0 || index >= StandardFont_count)
        return 0;
    StandardFont* sf = &sm->fonts[index];
    if (sf->loaded) {
        *out = sf;
        return 0;
    }
    const BuiltIn& b = builtIn[index];
    sf->name = b.name;
    for (int k = 0; k < 4; ++k)
        sf->bbox[k] = b.bbox[k];
    sf->underlinePosition = b.underlinePosition;
    sf->underlineThickness = b.underlineThickness;
    sf->ascent = b.ascent;
    sf->descent = b.descent;
    if (isCourier(index)) {
        sf->advance = courierAdvance;
        sf->kerning = nullptr;
    } else {
        // Without the file the Courier fonts still work, because they have one fixed advance and
        // need no tables.
        if (!sm->filePresent)
            return 0;
        ERR_TRY(loadFontTables(sm, sf));
    }
    // Set after loading succeeded, so a failed font is tried again on the next request.
    sf->loaded = 1;
    *out = sf;
    return 0;
}

ErrorNumber StandardMetrics_createFont(EngineContext* ctx, StandardFont* standard, Font* face, Font** out)
{
    *out = nullptr;
    // A null advance callback marks a font that is not loaded or whose tables have been freed.
    if (standard == nullptr || face == nullptr || standard->advance == nullptr)
        return Err_nullArgument;
    char16_t name[64];
    UStr_copy(name, u"SynthesisMetrics:");  // the longest standard name has 21 units
    UStr_concat(name, standard->name);
    Font* font;
    ERR_TRY(Font_create(ctx, FontKind_synthesised, face->fillRule, face, &font));
    ErrorNumber e = Font_setNames(font, name);
    if (e != 0) {
        // synthDestroy is not installed yet, so this does not lower a use count that was not
        // raised.
        Font_destroy(font);
        return e;
    }
    font->cmapChoice = CmapChoice_unicode;
    font->underlinePosition = standard->underlinePosition;
    font->lineThickness = standard->underlineThickness;
    font->ascent = standard->ascent;
    font->descent = standard->descent;
    std::memcpy(font->bbox, standard->bbox, sizeof font->bbox);
    // The callbacks find their tables through this pointer, so it has to be set before the font is
    // used.
    font->sharedOutlineTable = standard;
    font->map = synthMap;
    font->outline = synthOutline;
    font->advance = standard->advance;
    font->kerning = standard->kerning != nullptr ? standard->kerning : Font_noKerning;
    font->destroy = synthDestroy;
    // Counted after the last step that can fail, to match the one release in synthDestroy.
    ++standard->useCount;
    Font_completeMetrics(font);
    *out = font;
    return 0;
}

// A family that is not a standard name, or whose metrics are missing, gives error 0 and a null
// font, so the caller can go on with the plain face.
ErrorNumber StandardMetrics_synthesise(EngineContext* ctx, const char16_t* family, Font* face, Font** out)
{
    *out = nullptr;
    std::int32_t index = StandardMetrics_indexOf(family);
    if (index < 0 || face == nullptr || ctx == nullptr || ctx->fontManager == nullptr)
        return 0;
    StandardFont* sf;
    ERR_TRY(StandardMetrics_getFont(ctx->fontManager->standardMetrics, index, &sf));
    if (sf == nullptr)
        return 0;
    ErrorNumber e = StandardMetrics_createFont(ctx, sf, face, out);
    // Tables loaded for this request have no user when creation fails, so nothing else would free
    // them before the record goes. With other users they must stay.
    if (e != 0 && sf->useCount == 0)
        freeFontTables(sf);
    return e;
}

StandardFont* StandardMetrics_fontOf(const Font* font)
{
    // The kind is tested first, because standardOf merely casts the field and other kinds need not
    // keep a StandardFont there.
    return font != nullptr && font->kind == FontKind_synthesised ? standardOf(font) : nullptr;
}

std::int32_t StandardFont_useCount(const StandardFont* font)
{
    return font != nullptr ? font->useCount : 0;
}
