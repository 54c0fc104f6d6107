// Character maps of sfnt fonts: the choice of one cmap subtable at open, the
// format drivers (0, 2, 4, 6 and the 8-bit code table) loaded on first use,
// the identity map and the document code table of memory fonts.
#include <algorithm>
#include <cstring>

#include "fonts/sfnt.h"
#include "fonts/sfnt_internal.h"
#include "platform/heap.h"

namespace {

using LookupFn = std::uint16_t (*)(const void* data, std::uint32_t c);

// The loaded character map of a font, held through font->codeTable. The type behind data depends
// on format, so only the matching lookup and free may touch it; free releases data, while
// Cmap_release frees the record itself.
struct CmapData {
    std::uint32_t format;
    void (*free)(void* data);
    void* data;
    LookupFn lookup;
};

// One way of reading a subtable. load is called with the stream just behind the 6-byte header and
// the window set to the subtable's stated length; it writes *data only on success, and what it
// writes must suit lookup and free of the same row.
struct CmapDriver {
    std::uint32_t format;
    LookupFn lookup;
    ErrorNumber (*load)(FontStream* r, void** data);
    void (*free)(void* data);
};

// ---------------------------------------------------------------------------
// Format 0: 256 glyph bytes.

std::uint16_t lookup0(const void* data, std::uint32_t c)
{
    // A code above 255 gives 0, which all lookups here use for "no glyph".
    return c < 256 ? static_cast<const std::uint8_t*>(data)[c] : 0;
}

ErrorNumber load0(FontStream* r, void** data)
{
    std::uint8_t* table = static_cast<std::uint8_t*>(Heap_alloc(256));
    if (table == nullptr)
        return Err_outOfMemory;
    ErrorNumber e = FontStream_read(r, table, 256);
    if (e != 0) {
        Heap_free(table);
        return e;
    }
    *data = table;
    return 0;
}

// Reads n big-endian words into a new array.
ErrorNumber readWords(FontStream* r, std::uint32_t n, std::uint16_t** out)
{
    *out = nullptr;
    // At least one word is requested even for n = 0, so a null result can be read as out of
    // memory.
    std::uint16_t* words = static_cast<std::uint16_t*>(Heap_alloc((n != 0 ? n : 1) * sizeof(std::uint16_t)));
    if (words == nullptr)
        return Err_outOfMemory;
    for (std::uint32_t i = 0; i < n; ++i) {
        ErrorNumber e = FontStream_readU16(r, &words[i]);
        if (e != 0) {
            Heap_free(words);
            return e;
        }
    }
    *out = words;
    return 0;
}

// ---------------------------------------------------------------------------
// Format 2: high-byte mapping through subheaders.

struct Format2 {
    std::uint16_t keys[256];  // subheader index per high byte
    std::uint32_t subCount;
    struct Sub {
        std::uint16_t firstCode, entryCount;
        std::int16_t idDelta;
        std::uint32_t start;  // byte position in the glyph index array
    } * subs;
    std::uint16_t* array;
    std::uint32_t arrayLength;
};

// Also cleans up after a failed load2: the record comes zeroed from Heap_calloc, so arrays not
// reached yet are null here.
void free2(void* data)
{
    Format2* f = static_cast<Format2*>(data);
    if (f == nullptr)
        return;
    Heap_free(f->subs);
    Heap_free(f->array);
    Heap_free(f);
}

std::uint16_t lookup2(const void* data, std::uint32_t c)
{
    const Format2* f = static_cast<const Format2*>(data);
    std::uint32_t high = c >> 8 & 0xFF, low = c & 0xFF;
    if (c > 0xFFFF)
        return 0;
    if (high == 0) {
        // Single-byte codes index the array directly; a code beyond the
        // array (hostile subheader 0) has no glyph.
        std::uint32_t index = low + f->subs[0].start / 2;
        return index < f->arrayLength ? f->array[index] : 0;
    }
    const Format2::Sub& s = f->subs[f->keys[high]];
    // The subtraction is unsigned, so a low byte below firstCode wraps to a huge number and this
    // one test rejects both ends of the range.
    if (low - s.firstCode >= s.entryCount)
        return 0;
    std::uint32_t index = s.start / 2 - s.firstCode + low;
    if (index >= f->arrayLength)
        return 0;
    std::uint16_t g = f->array[index];
    // idDelta is added modulo 65536, and only to a nonzero entry; otherwise a missing glyph would
    // turn into glyph idDelta.
    return g != 0 ? static_cast<std::uint16_t>(g + s.idDelta) : 0;
}

ErrorNumber load2(FontStream* r, void** data)
{
    Format2* f = static_cast<Format2*>(Heap_calloc(1, sizeof(Format2)));
    if (f == nullptr)
        return Err_outOfMemory;
    ErrorNumber e = 0;
    std::uint32_t m = 0;
    for (std::uint16_t& key : f->keys) {
        if ((e = FontStream_readU16(r, &key)) != 0)
            break;
        // The file stores byte offsets into the 8-byte subheaders, so a key of 16 becomes index 2.
        key = static_cast<std::uint16_t>(key / 8);
        m = std::max<std::uint32_t>(m, key);
    }
    if (e == 0) {
        // The file gives no subheader count. It follows from the largest key: with keys 0, 8 and
        // 24, m is 3 and four subheaders are read.
        f->subCount = m + 1;
        f->subs = static_cast<Format2::Sub*>(Heap_calloc(f->subCount, sizeof(Format2::Sub)));
        if (f->subs == nullptr)
            e = Err_outOfMemory;
    }
    for (std::uint32_t k = 0; e == 0 && k < f->subCount; ++k) {
        std::uint16_t w[4];
        for (std::uint16_t& v : w)
            if (e == 0)
                e = FontStream_readU16(r, &v);
        if (e != 0)
            break;
        Format2::Sub& s = f->subs[k];
        s.firstCode = w[0];
        s.entryCount = w[1];
        s.idDelta = static_cast<std::int16_t>(w[2]);
        // The file's offset counts from its own word, the last of subheader k, but lookups need a
        // position in the glyph array behind subheader m. The difference is 2 bytes for the word
        // itself plus 8 for each later subheader. With m = 1 and k = 0, an offset of 10 gives 10 -
        // (8 + 2) = 0, the first glyph. Signed 64-bit arithmetic keeps an offset that points
        // before the array negative, and it is then set to 0.
        std::int64_t start = static_cast<std::int64_t>(w[3]) - (8 * (static_cast<std::int64_t>(m) - k) + 2);
        s.start = start < 0 ? 0 : static_cast<std::uint32_t>(start);
    }
    if (e == 0) {
        // The glyph array has no stated length and takes what is left of the window; an odd last
        // byte is dropped.
        f->arrayLength = static_cast<std::uint32_t>(FontStream_left(r) / 2);
        e = readWords(r, f->arrayLength, &f->array);
    }
    if (e != 0) {
        free2(f);
        return e;
    }
    *data = f;
    return 0;
}

// ---------------------------------------------------------------------------
// Format 4: segments.

// Text is mostly Latin-1: the glyphs of its codes are looked up once when
// the table loads, and a run's characters then cost one read each instead
// of a search through the segments.
constexpr std::uint32_t k_format4Direct = 256;

// The first four arrays run in parallel with segCount entries each, and glyphs holds the words
// behind them. direct repeats the answers of search4 for codes 0..255, so it must be refilled if
// the arrays ever change.
struct Format4 {
    std::uint32_t segCount;
    std::uint16_t *endCode, *startCode, *idDelta, *idRangeOffset, *glyphs;
    std::uint32_t glyphCount;
    std::uint16_t direct[k_format4Direct];
};

void free4(void* data)
{
    Format4* f = static_cast<Format4*>(data);
    if (f == nullptr)
        return;
    Heap_free(f->endCode);
    Heap_free(f->startCode);
    Heap_free(f->idDelta);
    Heap_free(f->idRangeOffset);
    Heap_free(f->glyphs);
    Heap_free(f);
}

// Looks c up in the segments. The binary search relies on endCode being in ascending order; it
// finds the one segment that could hold c, and startCode then tells whether c lies in it or in the
// gap before it.
std::uint16_t search4(const Format4* f, std::uint32_t c)
{
    std::uint32_t lo = 0, hi = f->segCount;
    while (lo < hi) {  // first segment whose end is at or above c
        std::uint32_t mid = (lo + hi) / 2;
        if (f->endCode[mid] < c)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo >= f->segCount || f->startCode[lo] > c)
        return 0;
    std::uint32_t seg = lo;
    // Without a range offset the glyph is code plus delta modulo 65536: code 65 with delta 65500
    // gives 65565 - 65536 = 29.
    if (f->idRangeOffset[seg] == 0)
        return static_cast<std::uint16_t>(c + f->idDelta[seg]);
    // idRangeOffset counts bytes from its own entry, and segCount - seg words lie between that
    // entry and the start of glyphs. With 3 segments, seg 1 and an offset of 4, the segment's
    // first code gets 2 + 1 - 3 = 0, the first word of glyphs. The sum is signed so that an offset
    // pointing before glyphs is caught by the test below.
    std::int64_t index = f->idRangeOffset[seg] / 2 + static_cast<std::int64_t>(seg) - f->segCount + c - f->startCode[seg];
    if (index < 0 || index >= f->glyphCount)
        return 0;
    std::uint16_t g = f->glyphs[index];
    return g != 0 ? static_cast<std::uint16_t>(g + f->idDelta[seg]) : 0;
}

std::uint16_t lookup4(const void* data, std::uint32_t c)
{
    const Format4* f = static_cast<const Format4*>(data);
    return c < k_format4Direct ? f->direct[c] : search4(f, c);
}

ErrorNumber load4(FontStream* r, void** data)
{
    Format4* f = static_cast<Format4*>(Heap_calloc(1, sizeof(Format4)));
    if (f == nullptr)
        return Err_outOfMemory;
    std::uint16_t segX2 = 0;
    ErrorNumber e = FontStream_readU16(r, &segX2);
    // The file stores twice the segment count.
    f->segCount = segX2 / 2u;
    // Passes over three words of search hints; search4 works out its bounds from segCount alone.
    if (e == 0)
        e = FontStream_skip(r, 6);
    if (e == 0)
        e = readWords(r, f->segCount, &f->endCode);
    // A padding word separates endCode from startCode; without this skip the three arrays that
    // follow would be read one word out of step.
    if (e == 0)
        e = FontStream_skip(r, 2);
    if (e == 0)
        e = readWords(r, f->segCount, &f->startCode);
    if (e == 0)
        e = readWords(r, f->segCount, &f->idDelta);
    if (e == 0)
        e = readWords(r, f->segCount, &f->idRangeOffset);
    if (e == 0) {
        f->glyphCount = static_cast<std::uint32_t>(FontStream_left(r) / 2);
        e = readWords(r, f->glyphCount, &f->glyphs);
    }
    if (e != 0) {
        free4(f);
        return e;
    }
    // Must come after all five arrays are read, since search4 uses them. lookup4 then never
    // searches for these codes, not even for those without a glyph.
    for (std::uint32_t c = 0; c < k_format4Direct; ++c)
        f->direct[c] = search4(f, c);
    *data = f;
    return 0;
}

// ---------------------------------------------------------------------------
// Format 6: a trimmed array.

struct Format6 {
    std::uint16_t firstCode, entryCount;
    std::uint16_t* glyphs;
};

void free6(void* data)
{
    Format6* f = static_cast<Format6*>(data);
    if (f != nullptr)
        Heap_free(f->glyphs);
    Heap_free(f);
}

std::uint16_t lookup6(const void* data, std::uint32_t c)
{
    const Format6* f = static_cast<const Format6*>(data);
    // This wraps when c is below firstCode, so i counts only together with the comparison in the
    // next line.
    std::uint32_t i = c - f->firstCode;
    return c >= f->firstCode && i < f->entryCount ? f->glyphs[i] : 0;
}

ErrorNumber load6(FontStream* r, void** data)
{
    Format6* f = static_cast<Format6*>(Heap_calloc(1, sizeof(Format6)));
    if (f == nullptr)
        return Err_outOfMemory;
    ErrorNumber e = FontStream_readU16(r, &f->firstCode);
    if (e == 0)
        e = FontStream_readU16(r, &f->entryCount);
    if (e == 0)
        e = readWords(r, f->entryCount, &f->glyphs);
    if (e != 0) {
        free6(f);
        return e;
    }
    *data = f;
    return 0;
}

// ---------------------------------------------------------------------------
// Format 9998: sorted {code, glyph} pairs (symbol fonts, document code tables).

struct CodePair {
    std::uint16_t code, glyph;
};

// A header with its pairs in the same allocation, so a single free releases it. Codes must be
// strictly ascending, as lookupPairs searches by halving.
struct CodeTable {
    std::uint32_t count;
    CodePair pairs[1];
};

std::uint16_t lookupPairs(const void* data, std::uint32_t c)
{
    const CodeTable* t = static_cast<const CodeTable*>(data);
    std::uint32_t lo = 0, hi = t->count;
    while (lo < hi) {
        std::uint32_t mid = (lo + hi) / 2;
        if (t->pairs[mid].code < c)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < t->count && t->pairs[lo].code == c ? t->pairs[lo].glyph : 0;
}

// Makes an empty table with room for count pairs. t->count is the number filled so far; the
// capacity is not recorded, so the caller must not append more than it asked for.
CodeTable* newCodeTable(std::uint32_t count)
{
    CodeTable* t = static_cast<CodeTable*>(Heap_alloc(sizeof(CodeTable) + sizeof(CodePair) * (count != 0 ? count : 1)));
    if (t != nullptr)
        t->count = 0;
    return t;
}

void freePlain(void* data)
{
    Heap_free(data);
}

// Rows without a load function cannot come from a file: loadSubtable accepts format numbers up to
// 6 only.
constexpr CmapDriver drivers[6] = {
    {0, lookup0, load0, freePlain},
    {2, lookup2, load2, free2},
    {4, lookup4, load4, free4},
    {6, lookup6, load6, free6},
    {9998, lookupPairs, nullptr, freePlain},
    {9999, nullptr, nullptr, nullptr},
};

// Runs the mapping protocol with lookup over data.
ErrorNumber mapWith(const CmapData* m, const char16_t* characters, std::uint32_t count, std::uint32_t fontIndex,
                    std::uint16_t* glyphs, std::uint8_t* fontIndexBytes, std::uint32_t* remaining)
{
    // Only places whose glyph is still 0 are looked up, so several fonts can be tried in turn over
    // the same run. The loop ends early once *remaining, the number of open places, reaches 0;
    // characters without a glyph stay open and are no error.
    for (std::uint32_t i = 0; i < count && *remaining != 0; ++i) {
        if (glyphs[i] != 0)
            continue;
        std::uint16_t g = m->lookup(m->data, characters[i]);
        if (g != 0) {
            glyphs[i] = g;
            // The font index takes the low three bits and the upper five are kept: 0xAB with font
            // index 2 becomes 0xAA.
            fontIndexBytes[i] = static_cast<std::uint8_t>((fontIndexBytes[i] & ~7u) | (fontIndex & 7u));
            --*remaining;
        }
    }
    return 0;
}

ErrorNumber loadedMap(Font* font, const char16_t* characters, std::uint32_t count, std::uint32_t fontIndex,
                      std::uint16_t* glyphs, std::uint8_t* fontIndexBytes, std::uint32_t* remaining)
{
    return mapWith(static_cast<const CmapData*>(font->codeTable), characters, count, fontIndex, glyphs,
                   fontIndexBytes, remaining);
}

// Takes ownership of data whether it succeeds or not: when the record cannot be allocated, data is
// freed here and the font keeps the map it had.
ErrorNumber installData(Font* font, std::uint32_t format, void (*freeFn)(void*), void* data, LookupFn lookup)
{
    CmapData* m = static_cast<CmapData*>(Heap_alloc(sizeof(CmapData)));
    if (m == nullptr) {
        if (freeFn != nullptr)
            freeFn(data);
        return Err_outOfMemory;
    }
    m->format = format;
    m->free = freeFn;
    m->data = data;
    m->lookup = lookup;
    // Has to precede the two assignments, because Cmap_release clears codeTable and may reset map
    // to the lazy or identity function.
    Cmap_release(font);
    font->codeTable = m;
    font->map = loadedMap;
    return 0;
}

// Loads the chosen subtable.
ErrorNumber loadSubtable(Font* font)
{
    // A shallow copy shares the data its base has loaded.
    if ((font->flags & FontFlag_shallowCopy) && font->base != nullptr && font->base->codeTable != nullptr) {
        // The pointer is shared, not the contents, so the base must keep its table for as long as
        // this copy maps through it.
        font->codeTable = font->base->codeTable;
        font->map = font->base->map;
        return 0;
    }
    SfntDirectory* dir = Sfnt_directory(font);
    FontStream* r = font->stream;
    if (dir == nullptr || r == nullptr)
        return Err_fontUnsupported;
    // The subtable's length is unknown until its header is read, so the window first covers only
    // the three header words and is widened below.
    ERR_TRY(FontStream_beginWindow(r, dir->cmapSubtable, 6));
    std::uint16_t format, length, language;
    ERR_TRY(FontStream_readU16(r, &format));
    ERR_TRY(FontStream_readU16(r, &length));
    ERR_TRY(FontStream_readU16(r, &language));
    const CmapDriver* driver = nullptr;
    // The format number comes from the file; the bound of 6 keeps it from selecting the in-memory
    // format 9998.
    for (const CmapDriver& d : drivers)
        if (d.format == format && format <= 6)
            driver = &d;
    if (driver == nullptr || driver->load == nullptr)
        return Err_fontUnsupported;
    // The stated length includes the 6 header bytes already read, so a smaller value cannot be
    // right.
    if (length < 6)
        return Err_fontUnsupported;
    // The format 2 and 4 loaders size their glyph arrays by what is left in this window, so it
    // must be set before load runs.
    ERR_TRY(FontStream_setWindowLength(r, length));
    void* data = nullptr;
    ERR_TRY(driver->load(r, &data));
    FontStream_endWindow(r);
    return installData(font, format, driver->free, data, driver->lookup);
}

// Gives a cmap entry a code that also serves as its rank, higher being better. Platform 3 encoding
// 1 (63) beats platform 0 (62), symbol encoding 3/0 (61) and 1/0 (60); platform 30003 gives 68
// down to 64 for encodings 0..4. Anything else gets 59.
std::int32_t choiceCode(std::uint16_t platform, std::uint16_t encoding)
{
    if (platform == 0)
        return 62;
    if (platform == 1 && encoding == 0)
        return 60;
    if (platform == 3 && encoding == 0)
        return 61;
    if (platform == 3 && encoding == 1)
        return 63;
    if (platform == 30003 && encoding <= 4)
        return 68 - encoding;
    return 59;
}

}  // namespace

// Reads just the cmap directory and records the best entry's code and position; the subtable
// itself is loaded by the first mapping call. Among entries of equal rank the first one wins.
ErrorNumber Cmap_chooseSubtable(Font* font, std::int32_t preference)
{
    SfntDirectory* dir = Sfnt_directory(font);
    font->cmapChoice = CmapChoice_none;
    // A memory font may lack a cmap, and its choice then stays none, which Cmap_release later
    // takes as the sign for the identity map.
    if (dir->length[SfntTable_cmap] == 0)
        return font->kind == FontKind_sfntMemory ? 0 : Err_fontNoCmap;
    FontStream* r = font->stream;
    ERR_TRY(Sfnt_beginTable(font, SfntTable_cmap));
    std::uint16_t version, count;
    ERR_TRY(FontStream_readU16(r, &version));
    ERR_TRY(FontStream_readU16(r, &count));
    std::int32_t bestRank = CmapChoice_none;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint16_t platform, encoding;
        std::uint32_t offset;
        ERR_TRY(FontStream_readU16(r, &platform));
        ERR_TRY(FontStream_readU16(r, &encoding));
        ERR_TRY(FontStream_readU32(r, &offset));
        std::int32_t code = choiceCode(platform, encoding);
        // 69 lies above the highest code, 68, so an entry of the preferred kind beats every other
        // whatever its place in the directory.
        std::int32_t rank = code == preference ? 69 : code;
        if (code != CmapChoice_none && rank > bestRank) {
            bestRank = rank;
            font->cmapChoice = code;
            // Widened before the addition, so that a large offset from the file cannot wrap round
            // 32 bits.
            dir->cmapSubtable = static_cast<std::uint64_t>(dir->offset[SfntTable_cmap]) + offset;
        }
    }
    FontStream_endWindow(r);
    return font->cmapChoice == CmapChoice_none ? Err_fontNoCmap : 0;
}

// Stands in font->map until a table is there. A successful load replaces font->map, so the call at
// the end reaches the real map and not this function again; after a failed load map is unchanged
// and the next call tries once more.
ErrorNumber Cmap_lazyMap(Font* font, const char16_t* characters, std::uint32_t count, std::uint32_t fontIndex,
                         std::uint16_t* glyphs, std::uint8_t* fontIndexBytes, std::uint32_t* remaining)
{
    ErrorNumber e = loadSubtable(font);
    if (e != 0) {
        FontStream_endWindow(font->stream);
        return e;
    }
    return font->map(font, characters, count, fontIndex, glyphs, fontIndexBytes, remaining);
}

// Uses the character code itself as the glyph index. All open places count as answered, even code
// 0, whose glyph stays 0, so *remaining ends at 0 and nothing is left for another font.
ErrorNumber Cmap_identityMap(Font*, const char16_t* characters, std::uint32_t count, std::uint32_t fontIndex,
                             std::uint16_t* glyphs, std::uint8_t* fontIndexBytes, std::uint32_t* remaining)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        if (glyphs[i] != 0)
            continue;
        glyphs[i] = characters[i];
        fontIndexBytes[i] = static_cast<std::uint8_t>((fontIndexBytes[i] & ~7u) | (fontIndex & 7u));
    }
    *remaining = 0;
    return 0;
}

// Drops the loaded map and puts back the function that fits the font without it, so a later
// mapping call loads the chosen subtable again. With no table loaded, map is left as it is.
void Cmap_release(Font* font)
{
    CmapData* m = static_cast<CmapData*>(font->codeTable);
    font->codeTable = nullptr;
    if (m == nullptr)
        return;
    // A shallow copy may be pointing at its base's table, so it only forgets the pointer; freeing
    // it here would pull the table from under the base.
    if ((font->flags & FontFlag_shallowCopy) == 0) {
        if (m->free != nullptr)
            m->free(m->data);
        Heap_free(m);
    }
    font->map = font->cmapChoice == CmapChoice_none && font->kind == FontKind_sfntMemory ? Cmap_identityMap
                                                                                          : Cmap_lazyMap;
}

// Maps a run of one character. A code without a glyph is success with *glyph 0; an error comes
// from the map function, for instance when the first call has to load the subtable.
ErrorNumber Cmap_lookup(Font* font, char16_t c, std::uint16_t* glyph)
{
    *glyph = 0;
    std::uint8_t index = 0;
    std::uint32_t remaining = 1;
    return font->map(font, &c, 1, 0, glyph, &index, &remaining);
}

// Replaces the font's map by a pair table of at most 512 entries that answers for both pages. A
// font that maps only 0xF041, to glyph 36, then gives 36 for 0x41 as well. Codes outside the two
// pages have no glyph afterwards.
ErrorNumber Cmap_buildSymbolTable(Font* font)
{
    // Map the low page and the private-use page F0xx through the loaded map.
    char16_t codes[512];
    std::uint16_t glyphs[512] = {};
    std::uint8_t index[512] = {};
    for (std::uint32_t i = 0; i < 256; ++i) {
        codes[i] = static_cast<char16_t>(i);
        codes[256 + i] = static_cast<char16_t>(0xF000 + i);
    }
    std::uint32_t remaining = 512;
    ERR_TRY(font->map(font, codes, 512, 0, glyphs, index, &remaining));
    CodeTable* t = newCodeTable(512);
    if (t == nullptr)
        return Err_outOfMemory;
    // A low code's own glyph goes before that of its private-use twin. Writing all low codes first
    // and the F0xx codes after them leaves the table in ascending order, so no sort is needed.
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint16_t g = glyphs[i] != 0 ? glyphs[i] : glyphs[256 + i];
        if (g != 0)
            t->pairs[t->count++] = {static_cast<std::uint16_t>(i), g};
    }
    for (std::uint32_t i = 0; i < 256; ++i)
        if (glyphs[256 + i] != 0)
            t->pairs[t->count++] = {static_cast<std::uint16_t>(0xF000 + i), glyphs[256 + i]};
    // The old map is released only here, after all 512 codes have been read through it.
    return installData(font, 9998, freePlain, t, lookupPairs);
}

// codes[g] is the character code of glyph g, with 0 for none; entries beyond the font's glyph
// count are ignored. The pairs are gathered by glyph, sorted by code and thinned to one per code
// before they replace the current map.
ErrorNumber Font_setCodeTable(Font* font, const std::uint16_t* codes, std::uint32_t count)
{
    if (font == nullptr || font->kind != FontKind_sfntMemory)
        return Err_badArgument;
    std::uint32_t n = std::min<std::uint32_t>(count, font->glyphCount);
    CodeTable* t = newCodeTable(n);
    if (t == nullptr)
        return Err_outOfMemory;
    for (std::uint32_t g = 0; g < n; ++g)
        if (codes[g] != 0)
            t->pairs[t->count++] = {codes[g], static_cast<std::uint16_t>(g)};
    // The sort must be stable: glyphs sharing a code stay in ascending order, and the choice below
    // depends on that order.
    std::stable_sort(t->pairs, t->pairs + t->count,
                     [](const CodePair& a, const CodePair& b) { return a.code < b.code; });
    // Several glyphs with one code: the code goes to the first later glyph
    // of the run that has an outline.
    for (std::uint32_t i = 0; i < t->count;) {
        std::uint32_t j = i + 1;
        while (j < t->count && t->pairs[j].code == t->pairs[i].code)
            ++j;
        for (std::uint32_t k = i + 1; k < j; ++k) {
            std::uint32_t a = 0, b = 0;
            std::uint16_t g = t->pairs[k].glyph;
            // A glyph's data ends where the next glyph's begins, so equal positions mean an empty
            // glyph. If glyphs 5 and 9 share a code and glyph 9 has data, the code goes to 9; if
            // no later glyph qualifies, or its position cannot be read, glyph 5 keeps it.
            if (font->glyphLocation(font, g, &a) == 0 && font->glyphLocation(font, g + 1u, &b) == 0 && a != b) {
                t->pairs[i].glyph = g;
                break;
            }
        }
        // Keep one pair per code.
        if (j > i + 1) {
            // Closes the gap behind the kept pair. With i = 2, j = 5 and 9 pairs, pairs 5..8 move
            // to 3..6 and the count drops by 2 to 7. The two areas can overlap, hence memmove.
            std::memmove(&t->pairs[i + 1], &t->pairs[j], (t->count - j) * sizeof(CodePair));
            t->count -= j - i - 1;
        }
        ++i;
    }
    return installData(font, 9998, freePlain, t, lookupPairs);
}

// Gives -1 when the font has no pair table, which differs from 0 for an empty one.
std::int32_t Sfnt_mappedCodeCount(const Font* font)
{
    if (font == nullptr || font->kind != FontKind_sfntMemory || font->codeTable == nullptr)
        return -1;
    const CmapData* m = static_cast<const CmapData*>(font->codeTable);
    // Only format 9998 stores a CodeTable behind data; the cast below would misread the data of a
    // subtable loaded from a file.
    if (m->format != 9998)
        return -1;
    return static_cast<std::int32_t>(static_cast<const CodeTable*>(m->data)->count);
}

// Codes come in ascending order of index. An index out of range gives 0, which can also be a
// stored code after Cmap_buildSymbolTable, so callers should take the bound from
// Sfnt_mappedCodeCount.
std::uint32_t Sfnt_mappedCodeAt(const Font* font, std::uint32_t index)
{
    std::int32_t n = Sfnt_mappedCodeCount(font);
    if (n < 0 || index >= static_cast<std::uint32_t>(n))
        return 0;
    const CmapData* m = static_cast<const CmapData*>(font->codeTable);
    return static_cast<const CodeTable*>(m->data)->pairs[index].code;
}
