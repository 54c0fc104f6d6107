// Excel workbook reader: record headers, the BOF walk over the substreams,
// the workbook globals and the worksheet records.
#include "office/excel/xls_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "office/compound_file.h"
#include "office/excel/chart_model.h"
#include "office/excel/chart_reader.h"
#include "office/excel/xls_drawing.h"
#include "platform/heap.h"
#include "platform/pal.h"

namespace {

// The record body being read (a body is at most 65535 bytes).
struct Body {
    // A record's length field is 16 bits, so 65536 bytes hold whatever length a header can claim.
    // That is why readBody copies without a bound check of its own.
    std::uint8_t bytes[65536];
    std::uint32_t length;
};

// Reads a little-endian word byte by byte, so p needs no alignment: the bytes 09 08 give 0x0809.
// The caller must have checked that two bytes are there.
std::uint16_t get16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

std::uint32_t get32(const std::uint8_t* p)
{
    // Each byte is widened to 32 bits unsigned before its shift; shifted as an int, a top byte of
    // 0x80 or more would run into the sign bit.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Builds the 64 bits from two little-endian halves and copies them into the double, which avoids
// both an unaligned read and an aliasing cast.
double getDouble(const std::uint8_t* p)
{
    double value;
    std::uint64_t bits = std::uint64_t(get32(p)) | std::uint64_t(get32(p + 4)) << 32;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// ---------------------------------------------------------------------------
// Records

ErrorNumber readHeader(XlsImportState* state, XlsRecordHeader* header)
{
    // Most headers lie inside the stream's window (it never reaches past
    // the stream): read in place.
    if (state->window != nullptr && state->windowLength - state->windowAt >= 4) {
        // windowAt stays at or below windowLength, so the subtraction in the test cannot wrap.
        // Reading here spares a call and a copy for a step taken once per record.
        const std::uint8_t* p = state->window + state->windowAt;
        header->type = get16(p);
        header->length = get16(p + 2);
        state->windowAt += 4;
        return Err_none;
    }
    // The header straddles the end of the window, or no window exists yet. XlsStream_read collects
    // the four bytes across a refill.
    std::uint8_t bytes[4];
    ERR_TRY(XlsStream_read(state, bytes, 4));
    header->type = get16(bytes);
    header->length = get16(bytes + 2);
    return Err_none;
}

// Reads the whole body into the shared buffer. Bytes past body->length are left over from earlier,
// longer records, so a decoder has to compare its offsets with length before it trusts them.
ErrorNumber readBody(XlsImportState* state, const XlsRecordHeader& header, Body* body)
{
    body->length = header.length;
    if (header.length == 0)
        return Err_none;
    if (state->window != nullptr && state->windowLength - state->windowAt >= header.length) {
        std::memcpy(body->bytes, state->window + state->windowAt, header.length);
        state->windowAt += header.length;
        return Err_none;
    }
    return XlsStream_read(state, body->bytes, header.length);
}

// Moves past the body without reading it. A length that runs beyond the end of the stream fails in
// the seek with Err_cfbSeekPastEnd, so a skipped record still has to fit the stream.
ErrorNumber skipBody(XlsImportState* state, const XlsRecordHeader& header)
{
    if (header.length == 0)
        return Err_none;
    return XlsStream_skip(state, header.length);
}

// Bytes between the position and the end of the stream, 0 at or past the end. readSst and the
// DIMENSIONS case use it to cap counts a record claims before memory is sized by them.
std::uint32_t remainingBytes(const XlsImportState* state)
{
    const std::uint32_t at = XlsStream_tell(state);
    return at < state->streamSize ? state->streamSize - at : 0;
}

// A text of count characters at offset of the body, 16-bit when wide; 13824
// when the body ends before them.
ErrorNumber readText(const Body& body, std::uint32_t offset, std::uint32_t count, bool wide, char16_t** out)
{
    *out = nullptr;
    // The sum is made in 64 bits so that a large count cannot wrap and pass the check. With offset
    // 8 and 5 wide characters, 18 bytes are needed.
    const std::uint64_t need = std::uint64_t(offset) + std::uint64_t(count) * (wide ? 2 : 1);
    if (need > body.length)
        return Err_xlsStructure;
    // One character more than count holds the terminating zero, so a count of 0 gives an empty
    // string, not null. The caller owns the block.
    auto* text = static_cast<char16_t*>(Heap_alloc((count + 1) * sizeof(char16_t)));
    if (text == nullptr)
        return Err_outOfMemory;
    // A narrow character is the low byte of its 16-bit one, with the high byte zero; no code page
    // is applied, whatever the workbook's version.
    for (std::uint32_t i = 0; i < count; ++i)
        text[i] = wide ? char16_t(get16(body.bytes + offset + 2 * i)) : char16_t(body.bytes[offset + i]);
    text[count] = 0;
    *out = text;
    return Err_none;
}

// In the order Xls_paletteIndex produces: colour number 8 of the file is entry 0 here and 63 is
// entry 55. XlsImport_read copies the table into the book before any record is read, so a PALETTE
// record then overrides it.
const std::uint8_t k_defaultPalette[56][3] = {
    {0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0x00, 0x00, 0xFF},
    {0xFF, 0xFF, 0x00}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00},
    {0x00, 0x00, 0x80}, {0x80, 0x80, 0x00}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xC0, 0xC0, 0xC0},
    {0x80, 0x80, 0x80}, {0x99, 0x99, 0xFF}, {0x99, 0x33, 0x66}, {0xFF, 0xFF, 0xCC}, {0xCC, 0xFF, 0xFF},
    {0x66, 0x00, 0x66}, {0xFF, 0x80, 0x80}, {0x00, 0x66, 0xCC}, {0xCC, 0xCC, 0xFF}, {0x00, 0x00, 0x80},
    {0xFF, 0x00, 0xFF}, {0xFF, 0xFF, 0x00}, {0x00, 0xFF, 0xFF}, {0x80, 0x00, 0x80}, {0x80, 0x00, 0x00},
    {0x00, 0x80, 0x80}, {0x00, 0x00, 0xFF}, {0x00, 0xCC, 0xFF}, {0xCC, 0xFF, 0xFF}, {0xCC, 0xFF, 0xCC},
    {0xFF, 0xFF, 0x99}, {0x99, 0xCC, 0xFF}, {0xFF, 0x99, 0xCC}, {0xCC, 0x99, 0xFF}, {0xFF, 0xCC, 0x99},
    {0x33, 0x66, 0xFF}, {0x33, 0xCC, 0xCC}, {0x99, 0xCC, 0x00}, {0xFF, 0xCC, 0x00}, {0xFF, 0x99, 0x00},
    {0xFF, 0x66, 0x00}, {0x66, 0x66, 0x99}, {0x96, 0x96, 0x96}, {0x00, 0x33, 0x66}, {0x33, 0x99, 0x66},
    {0x00, 0x33, 0x00}, {0x33, 0x33, 0x00}, {0x99, 0x33, 0x00}, {0x99, 0x33, 0x66}, {0x33, 0x33, 0x99},
    {0x33, 0x33, 0x33},
};

// Indexed by number format index. The null entries, 23 to 36, have no text here and stay unset
// unless a FORMAT record gives them one. The backslashes in entry 13 keep two question marks and a
// slash from being read as a trigraph.
const char* const k_builtinFormats[50] = {
    "General", "0", "0.00", "#,##0", "#,##0.00", "$#,##0_);($#,##0)", "$#,##0_);[Red]($#,##0)",
    "$#,##0.00_);($#,##0.00)", "$#,##0.00_);[Red]($#,##0.00)", "0%", "0.00%", "0.00E+00", "# ?/?", "# ?\?/?\?",
    "m/d/yy", "d-mmm-yy", "d-mmm", "mmm-yy", "h:mm AM/PM", "h:mm:ss AM/PM", "h:mm", "h:mm:ss", "m/d/yy h:mm",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, "#,##0_);(#,##0)", "#,##0_);[Red](#,##0)", "#,##0.00_);(#,##0.00)",
    "#,##0.00_);[Red](#,##0.00)", "_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)",
    "_($* #,##0_);_($* (#,##0);_($* \"-\"_);_(@_)", "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)",
    "_($* #,##0.00_);_($* (#,##0.00);_($* \"-\"??_);_(@_)", "mm:ss", "[h]:mm:ss", "mm:ss.0", "##0.0E+0", "@",
};

ErrorNumber addBuiltinFormats(SheetWorkbook* book)
{
    // Index 49 is named first, without a text, and gets its real one, the at sign, on the last
    // pass of the loop.
    ERR_TRY(SheetBook_setNumberFormat(book, 49, nullptr));
    for (std::uint32_t i = 0; i < 50; ++i) {
        if (k_builtinFormats[i] == nullptr)
            continue;
        const std::size_t n = std::strlen(k_builtinFormats[i]);
        auto* text = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
        if (text == nullptr)
            return Err_outOfMemory;
        // Runs to k equal to n so that the terminating zero is copied with the characters.
        for (std::size_t k = 0; k <= n; ++k)
            text[k] = char16_t(std::uint8_t(k_builtinFormats[i][k]));
        // The text goes over to the book with this call; nothing here frees it afterwards, so it
        // must be a block of its own for each format.
        ERR_TRY(SheetBook_setNumberFormat(book, i, text));
    }
    return Err_none;
}

// ---------------------------------------------------------------------------
// Globals

ErrorNumber decodeBoundSheet(const Body& body, std::uint16_t version, XlsSheetEntry** out)
{
    *out = nullptr;
    // Four bytes of position, one of visibility, one of type and the name's length make the fixed
    // part of 7 bytes. BIFF8 adds a byte whose lowest bit says whether the name is 16-bit, so its
    // name starts at 8 instead of 7.
    if (body.length < 7)
        return Err_xlsStructure;
    const std::uint32_t count = body.bytes[6];
    char16_t* name = nullptr;
    if (version == Xls_biff8) {
        if (body.length < 8)
            return Err_xlsStructure;
        ERR_TRY(readText(body, 8, count, (body.bytes[7] & 1) != 0, &name));
    } else {
        ERR_TRY(readText(body, 7, count, false, &name));
    }
    auto* entry = static_cast<XlsSheetEntry*>(Heap_calloc(1, sizeof(XlsSheetEntry)));
    if (entry == nullptr) {
        Heap_free(name);
        return Err_outOfMemory;
    }
    // The stream offset of the sheet's own BOF record. readSubstreams seeks straight to it, so the
    // substreams need not follow each other in the order of these entries.
    entry->position = get32(body.bytes);
    entry->visibility = body.bytes[4] & 3;
    // Kept as the entry's type, but readSubstreams decides how to read the sheet from the type in
    // the substream's BOF.
    entry->type = body.bytes[5] & 0x0F;
    entry->name = name;
    *out = entry;
    return Err_none;
}

ErrorNumber decodeFont(const Body& body, std::uint16_t version, XlsFont** out)
{
    *out = nullptr;
    // The fixed part ends with the name's length at offset 14. BIFF8 puts a width byte at 15
    // before the name, which is why the smallest valid body differs by one.
    if (body.length < 15 || (version == Xls_biff8 && body.length < 16))
        return Err_xlsStructure;
    const bool biff8 = version == Xls_biff8;
    const bool wide = biff8 && body.bytes[15] == 1;
    char16_t* name = nullptr;
    ERR_TRY(readText(body, biff8 ? 16 : 15, body.bytes[14], wide, &name));
    auto* font = static_cast<XlsFont*>(Heap_calloc(1, sizeof(XlsFont)));
    if (font == nullptr) {
        Heap_free(name);
        return Err_outOfMemory;
    }
    font->height = get16(body.bytes);
    font->flags = get16(body.bytes + 2);
    // The mask brings the 16-bit colour into the range Xls_paletteIndex knows: 0x7FFF becomes 127
    // and so palette entry 0, while 10 becomes entry 2.
    font->colour = Xls_paletteIndex(body.bytes[4] & 0x7F);
    font->weight = get16(body.bytes + 6);
    font->escapement = get16(body.bytes + 8);
    font->underline = body.bytes[10];
    font->nameWide = wide ? 1 : 0;
    font->name = name;
    *out = font;
    return Err_none;
}

// Splits a FORMAT record into its index and text. BIFF8 has a 16-bit length and a width byte
// before the text at offset 5; the older layout has an 8-bit length and its text at offset 3. On
// success the caller owns the text.
ErrorNumber decodeFormat(const Body& body, std::uint16_t version, std::uint16_t* index, char16_t** text)
{
    *text = nullptr;
    if (body.length < 3)
        return Err_xlsStructure;
    *index = get16(body.bytes);
    if (version == Xls_biff8) {
        if (body.length < 5)
            return Err_xlsStructure;
        return readText(body, 5, get16(body.bytes + 2), body.bytes[4] == 1, text);
    }
    return readText(body, 3, body.bytes[2], false, text);
}

const std::uint8_t k_patternCodes[19] = {0, 1, 3, 2, 4, 7, 8, 10, 9, 11, 12, 13, 14, 15, 16, 17, 18, 5, 6};

ErrorNumber decodeXf(const Body& body, std::uint16_t version, SheetCellFormat* xf)
{
    // Cleared first because the older layout sets fewer fields: its formats keep 0 for the indent,
    // the reading order, and the styles and colours of the diagonals.
    std::memset(xf, 0, sizeof *xf);
    const bool biff8 = version == Xls_biff8;
    if (body.length < (biff8 ? 20u : 16u))
        return Err_xlsStructure;
    const std::uint8_t* b = body.bytes;
    xf->fontIndex = get16(b);
    xf->numberFormat = get16(b + 2);
    // Bit 2 of this word tells a style's format from a cell's.
    xf->style = (get16(b + 4) >> 2) & 1;
    xf->alignment = get16(b + 6);
    std::uint32_t pattern;
    if (biff8) {
        xf->indent = b[8] & 0x0F;
        xf->readingOrder = b[8] & 0xC0;
        const std::uint16_t styles = get16(b + 10);
        const std::uint16_t sides = get16(b + 12);
        const std::uint32_t more = get32(b + 14);
        const std::uint16_t fill = get16(b + 18);
        // Both diagonals share one line style and one colour. The two top bits of sides say which
        // of them are drawn, so the style is stored per diagonal as itself or 0.
        const std::uint32_t diagonal = (more >> 21) & 0x0F;
        // The borders stand in the order bottom, top, left, right, then the two diagonals, and
        // colours 3 to 8 follow the same order. A styles word of 0x1200 gives bottom 1, top 2 and
        // nothing on the left and right.
        xf->borders[0] = (styles >> 12) & 0x0F;
        xf->borders[1] = (styles >> 8) & 0x0F;
        xf->borders[2] = styles & 0x0F;
        xf->borders[3] = (styles >> 4) & 0x0F;
        xf->borders[4] = (sides & 0x8000) != 0 ? diagonal : 0;
        xf->borders[5] = (sides & 0x4000) != 0 ? diagonal : 0;
        pattern = (more >> 26) & 0x3F;
        xf->colours[1] = Xls_paletteIndex(fill & 0x7F);
        xf->colours[2] = Xls_paletteIndex((fill >> 7) & 0x7F);
        xf->colours[3] = Xls_paletteIndex((more >> 7) & 0x7F);
        xf->colours[4] = Xls_paletteIndex(more & 0x7F);
        xf->colours[5] = Xls_paletteIndex(sides & 0x7F);
        xf->colours[6] = Xls_paletteIndex((sides >> 7) & 0x7F);
        xf->colours[7] = xf->colours[8] = Xls_paletteIndex((more >> 14) & 0x7F);
    } else {
        // The older layout packs the same values into two 32-bit words, with three bits for a
        // border style instead of four. The order of borders and colours is kept, so later code
        // need not know the version.
        const std::uint32_t first = get32(b + 8);
        const std::uint32_t second = get32(b + 12);
        pattern = (first >> 16) & 0x3F;
        xf->colours[1] = Xls_paletteIndex(first & 0x7F);
        xf->colours[2] = Xls_paletteIndex((first >> 7) & 0x7F);
        xf->borders[0] = (first >> 22) & 0x07;
        xf->colours[3] = Xls_paletteIndex((first >> 25) & 0x7F);
        xf->borders[1] = second & 0x07;
        xf->borders[2] = (second >> 3) & 0x07;
        xf->borders[3] = (second >> 6) & 0x07;
        xf->colours[4] = Xls_paletteIndex((second >> 9) & 0x7F);
        xf->colours[5] = Xls_paletteIndex((second >> 16) & 0x7F);
        xf->colours[6] = Xls_paletteIndex((second >> 23) & 0x7F);
    }
    // The file's pattern number is only an index into the table. Its six bits reach 63 while the
    // table has 19 entries, so numbers from 19 on become 0.
    xf->colours[0] = pattern < 19 ? k_patternCodes[pattern] : 0;
    return Err_none;
}

// The bytes of a record continued over CONTINUE records: buffer[position..length).
struct Continued {
    // Owned, and replaced when ensureBytes has to grow it, so no pointer into it may be held
    // across a call to ensureBytes.
    std::uint8_t* buffer;
    // position may lie beyond length: that stands for bytes still to be skipped in CONTINUE
    // records not yet read. readSstString uses this to pass over the phonetic data.
    std::uint32_t position, length, capacity;
};

// Makes need bytes available at the position, pulling CONTINUE records; a
// position beyond the length is skipped at the start of the next ones.
ErrorNumber ensureBytes(XlsImportState* state, Continued* c, std::uint32_t need)
{
    // The first test guards the second: with the position beyond the length, the unsigned
    // subtraction would wrap and look like plenty of bytes. Each pass consumes one CONTINUE
    // record, and an empty one just leads to another pass.
    while (c->position > c->length || c->length - c->position < need) {
        XlsRecordHeader header;
        ERR_TRY(readHeader(state, &header));
        // The data must go on in a CONTINUE record. Another record, whose header is consumed by
        // now, means the table was cut short, and the load fails.
        if (header.type != XlsRecord_continue)
            return Err_xlsStructure;
        std::uint32_t skip = 0;
        std::uint32_t available = 0;
        if (c->position > c->length)
            skip = c->position - c->length;
        else
            available = c->length - c->position;
        // The unread tail moves to the front so that a value split between two records becomes
        // contiguous. With 1 byte left and 3 needed, that byte becomes buffer[0] and the new
        // record follows it.
        std::memmove(c->buffer, c->buffer + c->position, available);
        const std::uint32_t skipped = skip < header.length ? skip : header.length;
        if (skipped > 0)
            ERR_TRY(XlsStream_skip(state, skipped));
        const std::uint32_t rest = header.length - skipped;
        // The buffer grows to just the size needed and is not shrunk, so after a large record the
        // following ones usually reuse it.
        if (available + rest > c->capacity) {
            auto* grown = static_cast<std::uint8_t*>(Heap_realloc(c->buffer, available + rest));
            if (grown == nullptr)
                return Err_outOfMemory;
            c->buffer = grown;
            c->capacity = available + rest;
        }
        if (rest > 0)
            ERR_TRY(XlsStream_read(state, c->buffer + available, rest));
        c->length = available + rest;
        // A skip longer than the record carries on into the next. With position 120 and length
        // 100, a record of 50 bytes loses 20 and leaves 30 at position 0; a record of 8 is dropped
        // whole and leaves position 12 with length 0, so the loop goes round again.
        c->position = skip > skipped ? c->length + (skip - skipped) : 0;
    }
    return Err_none;
}

// The texts of the shared strings, in one block that grows by doubling;
// each string's text is its offset + 1 into it (0: none) until the table is read.
struct TextPool {
    // Growing can move this block, so the strings hold offsets while the table is read. readSst
    // turns them into pointers once the block has stopped moving.
    char16_t* texts;
    std::size_t used, capacity;
};

// Room for n characters; their offset. False when memory runs out.
bool poolReserve(TextPool* pool, std::size_t n, std::size_t* offset)
{
    if (pool->capacity - pool->used < n) {
        std::size_t wanted = pool->capacity == 0 ? 4096 : pool->capacity;
        // Doubling keeps the number of moves small for a long table. The test before each doubling
        // refuses a size whose bytes would pass Heap_maxRequest, so the multiplication cannot
        // overflow.
        while (wanted - pool->used < n) {
            if (wanted > Heap_maxRequest / (2 * sizeof(char16_t)))
                return false;
            wanted *= 2;
        }
        auto* grown = static_cast<char16_t*>(Heap_realloc(pool->texts, wanted * sizeof(char16_t)));
        if (grown == nullptr)
            return false;
        pool->texts = grown;
        pool->capacity = wanted;
    }
    *offset = pool->used;
    pool->used += n;
    return true;
}

// Reads one string in the file's order: count and flags, the optional run count and phonetic size,
// the characters, the runs, then the phonetic data. Each fixed piece is requested with ensureBytes
// first, since a CONTINUE boundary may fall between them.
ErrorNumber readSstString(XlsImportState* state, Continued* c, TextPool* pool, SheetString* out)
{
    ERR_TRY(ensureBytes(state, c, 3));
    // c->buffer is read anew after each ensureBytes, which may have replaced the block and reset
    // the position.
    const std::uint32_t count = get16(c->buffer + c->position);
    const std::uint8_t flags = c->buffer[c->position + 2];
    c->position += 3;
    std::uint32_t runCount = 0, phonetic = 0;
    if ((flags & 8) != 0) {
        ERR_TRY(ensureBytes(state, c, 2));
        runCount = get16(c->buffer + c->position);
        c->position += 2;
    }
    if ((flags & 4) != 0) {
        ERR_TRY(ensureBytes(state, c, 4));
        phonetic = get16(c->buffer + c->position);
        c->position += 4;
    }
    std::size_t offset = 0;
    if (!poolReserve(pool, count + 1, &offset))
        return Err_outOfMemory;
    // Not a pointer yet: the offset plus one is kept in the pointer field, so that 0 still means a
    // string whose room was not taken. It must not be dereferenced before readSst converts it.
    out->text = reinterpret_cast<char16_t*>(offset + 1);
    // Ended now: a string cut short by a fault still ends where its read stopped.
    pool->texts[offset] = 0;
    bool wide = (flags & 1) != 0;
    std::uint32_t done = 0;
    while (done < count) {
        char16_t* text = pool->texts + offset;
        const std::uint32_t available = c->length > c->position ? c->length - c->position : 0;
        // Takes what the current record still holds. For 10 narrow characters with 4 bytes left, 4
        // are taken here; if the next record's first byte then says wide, the other 6 take 12
        // bytes there.
        std::uint32_t take = wide ? available / 2 : available;
        if (take > count - done)
            take = count - done;
        for (std::uint32_t i = 0; i < take; ++i)
            text[done + i] = wide ? char16_t(get16(c->buffer + c->position + 2 * i)) : c->buffer[c->position + i];
        done += take;
        text[done] = 0;
        c->position += wide ? 2 * take : take;
        // Reached when a record ended inside the string. A wide string can leave one odd byte,
        // which is passed over so that the width byte is read from the start of the next record.
        if (done < count) {
            // The characters go on in the next CONTINUE record, whose first
            // byte gives their width.
            if (c->position < c->length)
                c->position = c->length;
            ERR_TRY(ensureBytes(state, c, 1));
            wide = (c->buffer[c->position] & 1) != 0;
            c->position += 1;
        }
    }
    if (runCount > 0) {
        auto* runs = static_cast<SheetStringRun*>(Heap_alloc(runCount * sizeof(SheetStringRun)));
        if (runs == nullptr)
            return Err_outOfMemory;
        // The runs are attached before they are filled, so a failure in the loop leaves them with
        // the string and not as a loose block.
        out->runs = runs;
        out->runCount = std::int32_t(runCount);
        for (std::uint32_t i = 0; i < runCount; ++i) {
            ERR_TRY(ensureBytes(state, c, 4));
            runs[i].first = get16(c->buffer + c->position);
            runs[i].font = get16(c->buffer + c->position + 2);
            c->position += 4;
        }
    }
    // The phonetic data is jumped over, not read, and the position may now lie beyond the length.
    // The next string's ensureBytes does the skipping; after the last string nothing has to be
    // skipped.
    c->position += phonetic;
    return Err_none;
}

// Reads the shared string table. The record's body becomes the first piece of a Continued buffer,
// each string is read from it, and the strings and their text block are handed to the book,
// including what was read before an error.
ErrorNumber readSst(XlsImportState* state, const XlsRecordHeader& header, const Body& body)
{
    // At least one byte is asked for, so an empty record does not look like a failed allocation.
    Continued c{static_cast<std::uint8_t*>(Heap_alloc(header.length > 0 ? header.length : 1)), 0, body.length,
                header.length};
    if (c.buffer == nullptr)
        return Err_outOfMemory;
    std::memcpy(c.buffer, body.bytes, body.length);
    // The table starts with two counts of four bytes. The one at offset 4 is the number of strings
    // that follow, and it sizes the array.
    ErrorNumber error = ensureBytes(state, &c, 8);
    std::uint32_t count = error == Err_none ? get32(c.buffer + 4) : 0;
    c.position = 8;
    // Every string takes at least three bytes: no more strings than the
    // record and the rest of the stream can hold.
    const std::uint64_t room = (std::uint64_t(c.length - 8) + remainingBytes(state)) / 3;
    // The count comes from the file and would size an allocation. With 8000 bytes left in the
    // record and 1000 in the stream, no more than 3000 strings are allowed for.
    if (count > room)
        count = std::uint32_t(room);
    if (error == Err_none && count > 0) {
        auto* strings = static_cast<SheetString*>(Heap_calloc(count, sizeof(SheetString)));
        if (strings == nullptr) {
            error = Err_outOfMemory;
        } else {
            // All texts in one block: a table of many short strings is not
            // an allocation each.
            TextPool pool{};
            std::uint32_t read = 0;
            while (read < count && error == Err_none) {
                error = readSstString(state, &c, &pool, &strings[read]);
                // The string that failed is counted as well, because it may already own runs or
                // text that have to go with the table.
                ++read;
            }
            // A string that failed before its room was taken has none.
            for (std::uint32_t i = 0; i < read; ++i) {
                const auto at = reinterpret_cast<std::uintptr_t>(strings[i].text);
                // Undoes the plus one of readSstString. From here on the texts are plain pointers
                // into the one block, so no single string may be freed on its own.
                strings[i].text = at != 0 ? pool.texts + (at - 1) : nullptr;
            }
            // Installed even after an error, so the book, not this function, owns the strings and
            // the text block. An earlier error takes precedence over one from this call.
            const ErrorNumber installed = SheetBook_setSharedStrings(state->book, strings, read, pool.texts);
            if (error == Err_none)
                error = installed;
        }
    }
    Heap_free(c.buffer);
    return error;
}

// Takes the font in every case: it ends up in the list or is freed here, so the caller must not
// touch it after a failure.
ErrorNumber appendFont(XlsImportState* state, XlsFont* font)
{
    if (state->fontCount == state->fontCapacity) {
        // The capacity is a 16-bit number: doubling 0x8000 would wrap it to 0. It starts at 16 in
        // readSubstreams and reaches 0x8000 after eleven doublings; fonts past that are dropped
        // without an error.
        if (state->fontCapacity >= 0x8000) {
            Heap_free(font->name);
            Heap_free(font);
            return Err_none;  // more fonts than any cell format can name
        }
        auto* grown = static_cast<XlsFont**>(Heap_realloc(state->fonts, 2u * state->fontCapacity * sizeof(XlsFont*)));
        if (grown == nullptr) {
            Heap_free(font->name);
            Heap_free(font);
            return Err_outOfMemory;
        }
        state->fonts = grown;
        state->fontCapacity = std::uint16_t(state->fontCapacity * 2);
    }
    state->fonts[state->fontCount++] = font;
    return Err_none;
}

// Handles one record of the globals and must leave the stream at the next header, so each case
// that goes on reads or skips the whole body. done is set by the EOF record.
ErrorNumber readGlobalRecord(XlsImportState* state, const XlsRecordHeader& header, Body* body, bool* done)
{
    const bool biff8 = state->version == Xls_biff8;
    switch (header.type) {
    case XlsRecord_eof:
        *done = true;
        // The font count is final at the end of the globals, so the table of style ids can be
        // sized now, one zeroed entry a font.
        if (state->fontCount > 0) {
            state->fontStyleIds = static_cast<std::uint32_t*>(Heap_calloc(state->fontCount, sizeof(std::uint32_t)));
            if (state->fontStyleIds == nullptr)
                return Err_outOfMemory;
        }
        return skipBody(state, header);
    // An encrypted workbook stops the load here, because the bodies after this record could not be
    // decoded.
    case XlsRecord_filePass: return Err_xlsEncrypted;
    case XlsRecord_externSheet: {
        if (!biff8)
            return skipBody(state, header);
        ERR_TRY(readBody(state, header, body));
        if (body->length < 2)
            return Err_xlsStructure;
        std::uint32_t count = get16(body->bytes);
        // Each entry takes 6 bytes after the 2-byte count, so a body of 20 bytes holds 3 whatever
        // it claims. The load goes on with those that are there.
        if (count > (body->length - 2) / 6)
            count = (body->length - 2) / 6;
        auto* table = static_cast<XlsExternSheet*>(Heap_alloc((count > 0 ? count : 1) * sizeof(XlsExternSheet)));
        if (table == nullptr)
            return Err_outOfMemory;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* p = body->bytes + 2 + 6 * i;
            table[i] = {get16(p), get16(p + 2), get16(p + 4)};
        }
        // A later EXTERNSHEET record replaces the table; the old one is let go only once the new
        // one is complete.
        Heap_free(state->externSheets);
        state->externSheets = table;
        state->externSheetCount = std::uint16_t(count);
        return Err_none;
    }
    case XlsRecord_dateMode:
        ERR_TRY(readBody(state, header, body));
        // A body too short for the flag leaves the 1900 date system, the zeroed default.
        if (body->length >= 2)
            state->date1904 = get16(body->bytes) == 1 ? 1 : 0;
        return Err_none;
    case XlsRecord_font:
    case XlsRecord_font2: {
        ERR_TRY(readBody(state, header, body));
        XlsFont* font = nullptr;
        ERR_TRY(decodeFont(*body, state->version, &font));
        return appendFont(state, font);
    }
    case XlsRecord_boundSheet: {
        ERR_TRY(readBody(state, header, body));
        XlsSheetEntry* entry = nullptr;
        ERR_TRY(decodeBoundSheet(*body, state->version, &entry));
        // Appended at the end to keep the file's order, on which the sheet numbers in
        // readSubstreams and the index of XlsImport_sheetState depend.
        XlsSheetEntry** link = &state->sheets;
        while (*link != nullptr)
            link = &(*link)->next;
        *link = entry;
        return Err_none;
    }
    case XlsRecord_palette: {
        ERR_TRY(readBody(state, header, body));
        if (body->length < 2)
            return Err_xlsStructure;
        const std::uint32_t count = get16(body->bytes);
        // A body shorter than its count of 4-byte colours is ignored as a whole and the default
        // palette stays.
        if (body->length - 2 < 4 * count)
            return Err_none;
        // Stops at SheetBook_paletteSize, so the fixed colours stored after the palette keep their
        // defaults. The fourth byte in the file is not used; the stored one is set to 0xFF.
        for (std::uint32_t k = 0; k < count && k < SheetBook_paletteSize; ++k) {
            std::memcpy(state->book->palette[k], body->bytes + 2 + 4 * k, 3);
            state->book->palette[k][3] = 0xFF;
        }
        return Err_none;
    }
    case XlsRecord_xf: {
        ERR_TRY(readBody(state, header, body));
        SheetCellFormat xf;
        ERR_TRY(decodeXf(*body, state->version, &xf));
        // Cells name a format by its place in the list, so a format that cannot be added stops the
        // load: leaving it out would shift the ones after it.
        return SheetBook_addCellFormat(state->book, &xf, 0) < 0 ? Err_outOfMemory : Err_none;
    }
    case XlsRecord_sst:
        ERR_TRY(readBody(state, header, body));
        // The body buffer holds only the first part of the table; readSst takes the CONTINUE
        // records straight from the stream.
        return readSst(state, header, *body);
    case XlsRecord_supBook: {
        ERR_TRY(readBody(state, header, body));
        if (body->length < 4)
            return Err_none;
        char16_t* name = nullptr;
        // A body of four bytes names no file, yet an entry with a null name is added so that the
        // books after it keep their places.
        if (body->length > 4) {
            std::uint32_t count = get16(body->bytes + 2);
            const bool wide = (body->bytes[4] & 1) != 0;
            const std::uint32_t room = (body->length - 5) / (wide ? 2 : 1);
            // Cut to the characters present, so the length check in readText cannot fail here and
            // a short name is kept.
            if (count > room)
                count = room;
            ERR_TRY(readText(*body, 5, count, wide, &name));
        }
        auto* grown = static_cast<char16_t**>(
            Heap_realloc(state->externalBooks, (state->externalBookCount + 1u) * sizeof(char16_t*)));
        // Growing comes first, so with a full list the block may have moved: the new pointer has
        // to be stored even though this book is dropped. The list stops at 65535 because its count
        // is 16 bits.
        if (grown == nullptr || state->externalBookCount == 0xFFFF) {
            if (grown != nullptr)
                state->externalBooks = grown;
            Heap_free(name);
            return grown == nullptr ? Err_outOfMemory : Err_none;
        }
        state->externalBooks = grown;
        grown[state->externalBookCount++] = name;
        return Err_none;
    }
    case XlsRecord_style:
        ERR_TRY(readBody(state, header, body));
        // Bit 15 marks a built-in style, whose record is exactly four bytes; it is kept as one raw
        // word. Styles with names of their own are ignored.
        if (body->length == 4 && (get16(body->bytes) & 0x8000) != 0)
            return SheetBook_addWord(state->book, get32(body->bytes));
        return Err_none;
    case XlsRecord_format: {
        ERR_TRY(readBody(state, header, body));
        std::uint16_t index = 0;
        char16_t* text = nullptr;
        ERR_TRY(decodeFormat(*body, state->version, &index, &text));
        // A format index the table cannot hold drops that format only.
        if (index > SheetBook_maxNumberFormat) {
            Heap_free(text);
            return Err_none;
        }
        return SheetBook_setNumberFormat(state->book, index, text);
    }
    case XlsRecord_msoDrawingGroup:
        // The drawing group reader consumes the CONTINUE records as well, so the next header read
        // here is the one after the whole group.
        if (biff8)
            return XlsImport_readDrawingGroup(state, header);
        return skipBody(state, header);
    default: return skipBody(state, header);
    }
}

// Runs until the EOF record. A stream that ends before one fails in readHeader, so the loop ends
// for a cut-off file too.
ErrorNumber readGlobals(XlsImportState* state, Body* body)
{
    for (bool done = false; !done;) {
        XlsRecordHeader header;
        ERR_TRY(readHeader(state, &header));
        ERR_TRY(readGlobalRecord(state, header, body, &done));
    }
    return Err_none;
}

// ---------------------------------------------------------------------------
// Worksheets

void freeCell(XlsCell* cell)
{
    // Only a cell with a negative owner has a string of its own; otherwise owner is an index into
    // the shared strings and the pointer is borrowed from the book. The pointer is cleared after
    // freeing, so a second call on the same cell does nothing.
    if (cell->kind == XlsCell_string && cell->owner < 0 && cell->value.string != nullptr) {
        Heap_free(cell->value.string->text);
        if (cell->value.string->runCount > 0)
            Heap_free(cell->value.string->runs);
        Heap_free(cell->value.string);
        cell->value.string = nullptr;
    }
}

XlsSheetState* newSheetState()
{
    auto* sheet = static_cast<XlsSheetState*>(Heap_calloc(1, sizeof(XlsSheetState)));
    if (sheet == nullptr)
        return nullptr;
    for (double& margin : sheet->margins)
        margin = 1.0;
    // The used range starts inverted, first row and column at their largest and both ends at 0, so
    // the first cell sets all four. A lone cell at row 5, column 2 gives rows 5 to 6 and columns 2
    // to 3, the ends exclusive.
    sheet->firstRow = 0xFFFFFFFF;
    sheet->firstColumn = 0xFFFF;
    // Heights are 16.16 numbers of twips: 255 twips are 12.75 points. A DEFAULTROWHEIGHT record
    // replaces the value.
    sheet->defaultRowHeight = 255u << 16;
    sheet->defaultColumnWidth = 8;
    sheet->windowFlags = 0x13;
    sheet->columnExtent = 10;
    // The one reference belongs to the sheet entry, and freeSheetState drops it.
    sheet->refs = 1;
    return sheet;
}

void freeSheetState(XlsSheetState* sheet)
{
    // Drops the entry's reference only. The state lives on if someone else retained it, and null
    // is accepted.
    XlsSheetState_release(sheet);
}

// n bytes (a multiple of 16) from the sheet's arena. A long sheet's rows
// and cells are then a few blocks, not two allocations a row.
void* arenaAlloc(XlsSheetState* sheet, std::size_t n)
{
    XlsArenaChunk* chunk = sheet->arena;
    if (chunk == nullptr || chunk->size - chunk->used < n) {
        // Each block twice the last (16 KB to 1 MB), or one that fits n.
        std::size_t size = chunk == nullptr ? 16384 : std::min<std::size_t>(2 * chunk->size, 1u << 20);
        if (size < n)
            size = n;
        // The 16 bytes extra leave room to move the payload up to a 16-byte boundary and still
        // have size bytes after it.
        auto* made = static_cast<XlsArenaChunk*>(Heap_alloc(sizeof(XlsArenaChunk) + 16 + size));
        if (made == nullptr)
            return nullptr;
        // The newest block is first and the only one served from. Whatever was left in the older
        // ones stays unused until the sheet is released.
        made->next = chunk;
        made->size = size;
        // The payload starts 16-byte aligned after the record.
        made->used = 0;
        sheet->arena = made;
        chunk = made;
    }
    auto* base = reinterpret_cast<std::uint8_t*>(chunk) + sizeof(XlsArenaChunk);
    base += (16 - reinterpret_cast<std::uintptr_t>(base) % 16) % 16;
    void* p = base + chunk->used;
    // Rounded up so that the next piece is aligned as well: 24 bytes use up 32.
    chunk->used += (n + 15) & ~std::size_t(15);
    return p;
}

// The arena's memory is not zeroed, so the row is set to its defaults here. Rows are not freed one
// by one; they go with the sheet's arena.
XlsRow* newRow(XlsSheetState* sheet)
{
    auto* row = static_cast<XlsRow*>(arenaAlloc(sheet, sizeof(XlsRow)));
    if (row != nullptr)
        *row = XlsRow{};
    return row;
}

// The index of row number in the sorted row array, or where it would go.
std::uint32_t rowSlot(const XlsSheetState* sheet, std::uint32_t number, bool* found)
{
    std::uint32_t low = 0, high = sheet->rowCount;
    // Rows mostly come in order: the end first.
    if (high > 0 && sheet->rows[high - 1]->row < number)
        low = high;
    // Finds the first row whose number is not below the one wanted. In rows 2, 5, 9, number 5
    // gives slot 1 and found, and 7 gives slot 2 and not found, which is where insertRow must put
    // it to keep the order.
    while (low < high) {
        const std::uint32_t middle = (low + high) / 2;
        if (sheet->rows[middle]->row < number)
            low = middle + 1;
        else
            high = middle;
    }
    *found = low < sheet->rowCount && sheet->rows[low]->row == number;
    return low;
}

std::uint16_t columnFormat(const XlsSheetState* sheet, std::uint32_t column)
{
    // The first range that covers the column decides. Without one the answer is 15, the default
    // cell format of a workbook.
    for (std::uint32_t i = 0; i < sheet->columnCount; ++i)
        if (column >= sheet->columns[i].first && column <= sheet->columns[i].last)
            return sheet->columns[i].xf;
    return 15;
}

// Puts the row into the array at the slot rowSlot gave, which must still be current: the array has
// to stay sorted for the binary searches. Only pointers move, so XlsRow pointers held elsewhere
// stay valid.
ErrorNumber insertRow(XlsSheetState* sheet, XlsRow* row, std::uint32_t slot)
{
    if (sheet->rowCount == sheet->rowCapacity) {
        const std::uint32_t capacity = sheet->rowCapacity == 0 ? 256 : sheet->rowCapacity * 2;
        auto* grown = static_cast<XlsRow**>(Heap_realloc(sheet->rows, capacity * sizeof(XlsRow*)));
        if (grown == nullptr)
            return Err_outOfMemory;
        sheet->rows = grown;
        sheet->rowCapacity = capacity;
    }
    std::memmove(sheet->rows + slot + 1, sheet->rows + slot, (sheet->rowCount - slot) * sizeof(XlsRow*));
    sheet->rows[slot] = row;
    ++sheet->rowCount;
    // The insertion shifted the rows from slot on, so a remembered index could now name another
    // row; it is pointed at the new one.
    sheet->lastRowFound = slot;
    if (row->capacity > sheet->columnExtent)
        sheet->columnExtent = row->capacity;
    return Err_none;
}

// Grows the cells of a row to at least columns, new ones blank. A row made
// by its cells grows to what it needs and leaves the sheet's extent alone:
// it spans the used columns once the sheet is read.
ErrorNumber growCells(XlsSheetState* sheet, XlsRow* row, std::uint32_t columns)
{
    std::uint32_t capacity = sheet->columnExtent > columns ? sheet->columnExtent : columns;
    // For a row without a record: a first cell in column 3, with 4 columns used so far, gives 10
    // cells. A later cell in column 20 grows it to 21.
    if (row->recorded == 0)
        capacity = std::max<std::uint32_t>({columns, sheet->columnEnd, 10});
    if (capacity > Xls_maxColumns)
        capacity = Xls_maxColumns;
    // A recorded row has a capacity before it has cells, taken from its ROW record, so the
    // capacity counts as existing cells only when the array is there.
    const std::uint32_t had = row->cells != nullptr ? row->capacity : 0;
    if (capacity <= had)
        return Err_none;
    auto* grown = static_cast<XlsCell*>(arenaAlloc(sheet, capacity * sizeof(XlsCell)));
    if (grown == nullptr)
        return Err_outOfMemory;
    // The strings move with the copied cells. The old array is not freed, as the arena cannot take
    // single pieces back, and must not be used any more.
    if (had > 0)
        std::memcpy(grown, row->cells, had * sizeof(XlsCell));
    for (std::uint32_t k = had; k < capacity; ++k) {
        grown[k] = XlsCell{};
        // Sets owner to -1 for a cell that refers to no shared string; a zero would name shared
        // string 0.
        grown[k].owner = -1;
        grown[k].xf = columnFormat(sheet, k);
    }
    row->cells = grown;
    row->capacity = capacity;
    if (row->recorded != 0 && capacity > sheet->columnExtent)
        sheet->columnExtent = capacity;
    return Err_none;
}

ErrorNumber storeCell(XlsSheetState* sheet, XlsRow* row, XlsCell* cell, std::uint32_t column)
{
    if (row->cells == nullptr || column >= row->capacity) {
        const ErrorNumber error = growCells(sheet, row, column + 1);
        if (error != Err_none)
            return error;
    }
    // A second record for the same cell replaces the first, whose own string has to be freed
    // before it is overwritten.
    freeCell(&row->cells[column]);
    row->cells[column] = *cell;
    // Tells a cell given by a record from filler. readRow and finishSheet give only unstored cells
    // the format of the row or column.
    row->cells[column].stored = 1;
    // Counts strings put in and is not lowered when one is replaced. XlsSheetState_release needs
    // to know only whether there were any.
    if (cell->kind == XlsCell_string && cell->owner < 0)
        ++sheet->ownedStrings;
    return Err_none;
}

// Stores a cell; on failure the caller still owns the cell's string. Cells
// beyond the 256 columns and 65536 rows of a BIFF sheet are dropped.
ErrorNumber addCell(XlsSheetState* sheet, XlsCell* cell, std::uint32_t rowNumber, std::uint32_t column)
{
    if (column >= Xls_maxColumns || rowNumber >= Xls_maxRows) {
        freeCell(cell);
        return Err_none;
    }
    // The used range is widened before the row is looked up, because growCells sizes a row without
    // a record by columnEnd.
    if (rowNumber < sheet->firstRow)
        sheet->firstRow = rowNumber;
    if (rowNumber + 1 > sheet->rowEnd)
        sheet->rowEnd = rowNumber + 1;
    if (column < sheet->firstColumn)
        sheet->firstColumn = std::uint16_t(column);
    if (column + 1 > sheet->columnEnd)
        sheet->columnEnd = std::uint16_t(column + 1);
    XlsRow* row = nullptr;
    // Cells come mostly row by row, so the row of the previous cell is tried before the binary
    // search.
    if (sheet->lastRowFound < sheet->rowCount && sheet->rows[sheet->lastRowFound]->row == rowNumber) {
        row = sheet->rows[sheet->lastRowFound];
    } else {
        bool found = false;
        const std::uint32_t slot = rowSlot(sheet, rowNumber, &found);
        if (found) {
            row = sheet->rows[slot];
            sheet->lastRowFound = slot;
        }
    }
    if (row == nullptr) {
        // A cell before its row's record, or of a row that has none: the
        // row is made now, and its record, when it comes, sets its height
        // and format without undoing its cells.
        bool found = false;
        const std::uint32_t slot = rowSlot(sheet, rowNumber, &found);
        row = newRow(sheet);
        if (row == nullptr)
            return Err_outOfMemory;
        // The number is set before the insertion, since the array is searched by it. Rows at or
        // past Xls_maxRows were turned away above, so it fits 16 bits.
        row->row = std::uint16_t(rowNumber);
        ERR_TRY(insertRow(sheet, row, slot));
        ++sheet->implicitRows;
    }
    return storeCell(sheet, row, cell, column);
}

// A cell stored, or freed when it cannot be.
ErrorNumber addCellOrFree(XlsSheetState* sheet, XlsCell* cell, std::uint32_t row, std::uint32_t column)
{
    // For cells that own a string. The other cell records call addCell directly, because their
    // cells have nothing to free.
    const ErrorNumber error = addCell(sheet, cell, row, column);
    if (error != Err_none)
        freeCell(cell);
    return error;
}

XlsCell newCell(std::uint16_t xf, std::uint8_t kind)
{
    XlsCell cell{};
    cell.xf = xf;
    cell.kind = kind;
    // No shared string: a cell given a string of its own later is then freed properly by freeCell.
    cell.owner = -1;
    return cell;
}

// Takes text and runs in every case: the cell owns them on success and they are freed on failure,
// when the cell is left as it was. A null text is allowed and makes an empty string result.
ErrorNumber ownedStringCell(char16_t* text, SheetStringRun* runs, std::uint32_t runCount, XlsCell* cell)
{
    auto* string = static_cast<SheetString*>(Heap_calloc(1, sizeof(SheetString)));
    if (string == nullptr) {
        Heap_free(text);
        Heap_free(runs);
        return Err_outOfMemory;
    }
    string->text = text;
    string->runs = runs;
    string->runCount = std::int32_t(runCount);
    cell->kind = XlsCell_string;
    cell->value.string = string;
    return Err_none;
}

ErrorNumber readRow(XlsImportState* state, XlsSheetState* sheet, const Body& body)
{
    if (body.length < 16)
        return Err_xlsStructure;
    const std::uint32_t number = get16(body.bytes);
    bool found = false;
    const std::uint32_t slot = rowSlot(sheet, number, &found);
    // The first ROW record of a row counts; a repeated one is ignored.
    if (found && sheet->rows[slot]->recorded != 0)
        return Err_none;
    // The column after the last one the row uses, so it serves directly as a capacity, cut to the
    // 256 columns a sheet can have.
    std::uint32_t bound = get16(body.bytes + 4);
    if (bound > Xls_maxColumns)
        bound = Xls_maxColumns;
    XlsRow* row = found ? sheet->rows[slot] : newRow(sheet);
    if (row == nullptr)
        return Err_outOfMemory;
    row->row = std::uint16_t(number);
    row->height = get16(body.bytes + 6);
    row->flags = get16(body.bytes + 12);
    row->format = get16(body.bytes + 14);
    row->recorded = 1;
    if (found) {
        // A row its cells made: it takes the record's bound as a new row would.
        --sheet->implicitRows;
        // With cells present the capacity is the length of their array and must not be overwritten
        // by the record's bound, or later code would run past the array.
        if (row->cells == nullptr)
            row->capacity = bound;
        if (bound > sheet->columnExtent)
            sheet->columnExtent = bound;
        sheet->lastRowFound = slot;
    } else {
        // Set before insertRow, which raises the sheet's extent from it. The cells themselves are
        // made by the first one stored.
        row->capacity = bound;
        ERR_TRY(insertRow(sheet, row, slot));
    }
    // Applies when the flag word is exactly 0x0180 and the format is one of the book's beyond the
    // default 15. The formats are complete by now, since the globals come before the sheets.
    if (row->flags == 0x0180 && row->format >= 16 && row->format < state->book->cellFormatCount) {
        // The row's format fills the cells no record gave (those read
        // before the row's record stay).
        const std::uint32_t columns = bound > 10 ? bound : 10;
        for (std::uint32_t column = 0; column < columns; ++column) {
            if (row->cells != nullptr && column < row->capacity && row->cells[column].stored != 0)
                continue;
            // Stored through addCell like cells of the file, so they widen the sheet's used range
            // too.
            XlsCell cell = newCell(row->format, XlsCell_blank);
            ERR_TRY(addCell(sheet, &cell, number, column));
        }
    }
    return Err_none;
}

// The cached result of a FORMULA record and the records that belong to it.
ErrorNumber readFormula(XlsImportState* state, Body& body, XlsCell* cell, std::uint32_t* row,
                        std::uint32_t* column)
{
    *cell = newCell(0, XlsCell_hiddenResult);
    // The fixed part is row, column, format, an 8-byte result and the flags at 14, 16 bytes in
    // all. The formula itself is not read.
    if (body.length < 16)
        return Err_xlsStructure;
    *row = get16(body.bytes);
    *column = get16(body.bytes + 2);
    cell->xf = get16(body.bytes + 4);
    const std::uint8_t* result = body.bytes + 6;
    // A top word of 0xFFFF would make the double not a number, so it can mark the other kinds of
    // result: the first byte gives the kind and the third the value. An unknown kind leaves the
    // cell as XlsCell_hiddenResult.
    if (get16(result + 6) == 0xFFFF) {
        switch (result[0]) {
        case 0: cell->kind = XlsCell_string; break;
        case 1: cell->kind = XlsCell_boolean; cell->value.boolean = result[2]; break;
        case 2: cell->kind = XlsCell_error; cell->value.error = Xls_errorName(result[2]); break;
        case 3: cell->kind = XlsCell_blank; break;
        default: break;
        }
    } else {
        cell->kind = XlsCell_number;
        cell->value.number = getDouble(result);
    }
    XlsRecordHeader header;
    const bool shared = (get16(body.bytes + 14) & 0x0008) != 0;
    // A shared formula's own record may follow its first cell and is skipped. If the next record
    // is something else, the header just read is given back by moving 4 bytes back.
    if (shared) {
        ERR_TRY(readHeader(state, &header));
        if (header.type == XlsRecord_shrFmla || header.type == XlsRecord_shrFmla2)
            ERR_TRY(skipBody(state, header));
        else
            ERR_TRY(XlsStream_skip(state, std::uint32_t(-4)));
    }
    if (cell->kind != XlsCell_string)
        return Err_none;
    cell->value.string = nullptr;
    ERR_TRY(readHeader(state, &header));
    // The text of a string result stands in a STRING record after the formula. One other record in
    // between is tolerated; if the next is not a STRING either, the sheet is malformed.
    if (header.type != XlsRecord_string) {
        ERR_TRY(skipBody(state, header));
        ERR_TRY(readHeader(state, &header));
        if (header.type != XlsRecord_string)
            return Err_xlsStructure;
    }
    // The FORMULA body is no longer needed: the STRING record takes its place.
    Body* text = &body;
    // Overwrites the FORMULA body, which result still points into; row, column, format and kind
    // have been taken out of it before.
    ErrorNumber error = readBody(state, header, text);
    char16_t* chars = nullptr;
    if (error == Err_none && text->length < 2)
        error = Err_xlsStructure;
    if (error == Err_none) {
        const std::uint32_t count = get16(text->bytes);
        if (state->version == Xls_biff8) {
            if (count > 0 && text->length < 3)
                error = Err_xlsStructure;
            else if (count > 0)
                error = readText(*text, 3, count, text->bytes[2] == 1, &chars);
        } else if (count > 0) {
            error = readText(*text, 2, count, false, &chars);
        }
    }
    if (error != Err_none)
        return error;
    // An empty result has no characters to read: chars is still null and the cell gets a string
    // without text.
    return ownedStringCell(chars, nullptr, 0, cell);
}

ErrorNumber readHeaderText(XlsImportState* state, const Body& body, char16_t** out)
{
    if (*out != nullptr || body.length == 0)
        return Err_none;  // only the first one counts
    if (state->version == Xls_biff8) {
        if (body.length < 2)
            return Err_xlsStructure;
        // A body of just the length word has no text, and the field stays null, so a later record
        // can still fill it.
        if (body.length == 2)
            return Err_none;
        return readText(body, 3, get16(body.bytes), (body.bytes[2] & 1) != 0, out);
    }
    return readText(body, 1, body.bytes[0], false, out);
}

// An embedded chart's substream (its own BOF to its EOF) inside a worksheet:
// its records are the chart's, not the sheet's. Substreams of other kinds are
// skipped whole, with the substreams nested in them.
ErrorNumber skipSubstream(XlsImportState* state)
{
    // Starts at 1 for the BOF the caller has read. A BOF inside raises the depth and its EOF
    // lowers it, so the loop ends at the EOF that belongs to the first.
    for (std::uint32_t depth = 1; depth > 0;) {
        XlsRecordHeader header;
        ERR_TRY(readHeader(state, &header));
        if (header.type == XlsRecord_bof)
            ++depth;
        else if (header.type == XlsRecord_eof)
            --depth;
        ERR_TRY(skipBody(state, header));
    }
    return Err_none;
}

// Takes over the caller's reference to the chart: it goes into the list, or is released when the
// list cannot grow. freeState releases the list's references.
ErrorNumber keepChart(XlsImportState* state, Chart* chart, std::uint32_t embedded)
{
    if (state->chartCount == state->chartCapacity) {
        const std::uint32_t capacity = state->chartCapacity + 8;
        auto* grown = static_cast<XlsChartEntry*>(Heap_realloc(state->charts, capacity * sizeof(XlsChartEntry)));
        if (grown == nullptr) {
            XlsChart_release(chart);
            return Err_outOfMemory;
        }
        state->charts = grown;
        state->chartCapacity = capacity;
    }
    // The entry remembers the number of the sheet being read, counted from 1, and whether the
    // chart lies in a worksheet (1) or is a sheet of its own (0).
    state->charts[state->chartCount++] = XlsChartEntry{chart, state->currentSheet, embedded};
    return Err_none;
}

// A chart substream whose BOF header was just read: the chart is read and
// kept with the state.
ErrorNumber readChartSubstream(XlsImportState* state, std::uint32_t embedded, Chart** out)
{
    Chart* chart = XlsChart_create();
    if (chart == nullptr)
        return Err_outOfMemory;
    const ErrorNumber error = XlsChart_readChart(state, chart);
    if (error != Err_none) {
        XlsChart_release(chart);
        return error;
    }
    // The chart is lent, not given: no reference is taken for out, and the one from
    // XlsChart_create goes to the state's list.
    if (out != nullptr)
        *out = chart;
    return keepChart(state, chart, embedded);
}

// Called with the header of a BOF met among a worksheet's records. Everything up to the matching
// EOF is consumed either way, so the sheet's reading resumes behind the substream.
ErrorNumber readEmbeddedSubstream(XlsImportState* state, const XlsRecordHeader& bof)
{
    std::uint8_t bytes[4];
    if (bof.length < 4) {
        ERR_TRY(skipBody(state, bof));
        return skipSubstream(state);
    }
    ERR_TRY(XlsStream_read(state, bytes, 4));
    ERR_TRY(XlsStream_skip(state, bof.length - 4u));
    XlsBof decoded;
    // A BOF that does not decode is treated like a substream of another kind: it is passed over
    // instead of failing the sheet. 0x0020 is the chart type.
    if (Xls_decodeBof(bytes, 4, &decoded) != Err_none || decoded.type != 0x0020)
        return skipSubstream(state);
    return readChartSubstream(state, 1, nullptr);
}

// Minimum body lengths of the cell records.
std::uint32_t minimumLength(std::uint16_t type, bool biff8)
{
    // These lengths cover the fixed offsets readSheetRecord reads. For MULRK and MULBLANK the 6
    // also keeps its subtraction of 6 from wrapping. Texts, runs and lists are checked where they
    // are read.
    switch (type) {
    case XlsRecord_blank: return 6;
    case XlsRecord_number: return 14;
    case XlsRecord_rk: return 10;
    case XlsRecord_boolErr: return 8;
    case XlsRecord_labelSst: return 10;
    case XlsRecord_label: return biff8 ? 9 : 8;
    case XlsRecord_rString: return 8;
    case XlsRecord_mulRk: return 6;
    case XlsRecord_mulBlank: return 6;
    case XlsRecord_mergeCells: return 2;
    case XlsRecord_colInfo: return 8;
    case XlsRecord_defColWidth: return 2;
    case XlsRecord_defaultRowHeight: return 4;
    case XlsRecord_window2: return 2;
    default: return 0;
    }
}

// Works in two steps. The first switch handles records with a reader or checks of their own; those
// that break out of it have their body read and measured once, and the second switch decodes them.
ErrorNumber readSheetRecord(XlsImportState* state, XlsSheetState* sheet, const XlsRecordHeader& header, Body* body)
{
    const bool biff8 = state->version == Xls_biff8;
    switch (header.type) {
    case XlsRecord_dimensions5:
    case XlsRecord_dimensions: {
        ERR_TRY(readBody(state, header, body));
        const std::uint32_t need = biff8 ? 14 : 10;
        // The older record type is used only at its exact length and otherwise ignored, while the
        // newer one fails when it is too short.
        if (header.type == XlsRecord_dimensions5 ? body->length != need : body->length < need)
            return header.type == XlsRecord_dimensions5 ? Err_none : Err_xlsStructure;
        std::uint32_t rows[2], columns[2];
        if (biff8) {
            rows[0] = get32(body->bytes);
            rows[1] = get32(body->bytes + 4);
            columns[0] = get16(body->bytes + 8);
            columns[1] = get16(body->bytes + 10);
        } else {
            rows[0] = get16(body->bytes);
            rows[1] = get16(body->bytes + 2);
            columns[0] = get16(body->bytes + 4);
            columns[1] = get16(body->bytes + 6);
        }
        // The two bounds are put in order first, so that the subtraction further down cannot wrap.
        std::uint32_t lowRow = rows[0] < rows[1] ? rows[0] : rows[1];
        std::uint32_t highRow = rows[0] < rows[1] ? rows[1] : rows[0];
        std::uint32_t lowColumn = columns[0] < columns[1] ? columns[0] : columns[1];
        std::uint32_t highColumn = columns[0] < columns[1] ? columns[1] : columns[0];
        // A row exists only through a record of at least four bytes: the
        // range claims no more rows than the rest of the stream can hold.
        if (lowRow >= Xls_maxRows || lowColumn >= Xls_maxColumns)
            return Err_none;
        const std::uint32_t room = remainingBytes(state) / 4;
        // With 400 bytes left the range may reach 100 rows past its first. This matters because
        // finishSheet allocates a height for each row up to rowEnd.
        if (highRow - lowRow > room)
            highRow = lowRow + room;
        if (highRow >= Xls_maxRows)
            highRow = Xls_maxRows - 1;
        if (highColumn >= Xls_maxColumns)
            highColumn = Xls_maxColumns - 1;
        // The record only widens the range, as cells do, so its place among the cells makes no
        // difference.
        if (lowRow < sheet->firstRow)
            sheet->firstRow = lowRow;
        if (highRow + 1 > sheet->rowEnd)
            sheet->rowEnd = highRow + 1;
        if (lowColumn < sheet->firstColumn)
            sheet->firstColumn = std::uint16_t(lowColumn);
        if (highColumn + 1 > sheet->columnEnd)
            sheet->columnEnd = std::uint16_t(highColumn + 1);
        return Err_none;
    }
    case XlsRecord_formula: {
        ERR_TRY(readBody(state, header, body));
        XlsCell cell;
        std::uint32_t row = 0, column = 0;
        ERR_TRY(readFormula(state, *body, &cell, &row, &column));
        return addCellOrFree(sheet, &cell, row, column);
    }
    case XlsRecord_header:
    case XlsRecord_footer:
        ERR_TRY(readBody(state, header, body));
        return readHeaderText(state, *body, header.type == XlsRecord_header ? &sheet->header : &sheet->footer);
    case 0x0026: case 0x0027: case 0x0028: case 0x0029:
        ERR_TRY(readBody(state, header, body));
        if (body->length < 8)
            return Err_xlsStructure;
        // The margins' four record types are consecutive, so the difference from the left one's
        // type is the index.
        sheet->margins[header.type - XlsRecord_leftMargin] = getDouble(body->bytes);
        return Err_none;
    case XlsRecord_defColWidth:
    case XlsRecord_colInfo:
    case XlsRecord_mulRk:
    case XlsRecord_mulBlank:
    case XlsRecord_rString:
    case XlsRecord_mergeCells:
    case XlsRecord_labelSst:
    case XlsRecord_blank:
    case XlsRecord_number:
    case XlsRecord_label:
    case XlsRecord_boolErr:
    case XlsRecord_defaultRowHeight:
    case XlsRecord_window2:
    case XlsRecord_rk:
        break;
    case XlsRecord_row:
        ERR_TRY(readBody(state, header, body));
        return readRow(state, sheet, *body);
    case XlsRecord_bof:
        return readEmbeddedSubstream(state, header);
    case XlsRecord_msoDrawing:
        // The drawing with the OBJ and TXO records inside it.
        if (biff8)
            return XlsImport_readDrawing(state, header);
        return skipBody(state, header);
    case XlsRecord_obj:
        // An Excel 5/95 object stands among the cells, a chart's substream
        // after it; later OBJ records belong inside a drawing.
        if (!biff8)
            return XlsImport_readSheetObject(state, header);
        return skipBody(state, header);
    default:
        // TXO records outside a drawing, comments' NOTE records and
        // hyperlinks are consumed unread.
        return skipBody(state, header);
    }
    ERR_TRY(readBody(state, header, body));
    if (body->length < minimumLength(header.type, biff8))
        return Err_xlsStructure;
    const std::uint8_t* b = body->bytes;
    // Fetched before the record types are told apart. Records that do not start with a row, column
    // and format ignore these values.
    const std::uint32_t row = get16(b), column = get16(b + 2);
    const std::uint16_t xf = get16(b + 4);
    switch (header.type) {
    case XlsRecord_defColWidth: sheet->defaultColumnWidth = get16(b); return Err_none;
    case XlsRecord_defaultRowHeight: sheet->defaultRowHeight = std::uint32_t(get16(b + 2)) << 16; return Err_none;
    case XlsRecord_window2: sheet->windowFlags = get16(b); return Err_none;
    case XlsRecord_colInfo: {
        auto* grown = static_cast<XlsColumnRange*>(
            Heap_realloc(sheet->columns, (sheet->columnCount + 1) * sizeof(XlsColumnRange)));
        if (grown == nullptr)
            return Err_outOfMemory;
        sheet->columns = grown;
        grown[sheet->columnCount++] = {get16(b), get16(b + 2), get16(b + 4), get16(b + 6)};
        // Rows already made by their cells took their blank cells' formats before this range was
        // known; the mark makes finishSheet give them out again.
        if (sheet->implicitRows > 0)
            sheet->columnsLate = 1;
        return Err_none;
    }
    case XlsRecord_mergeCells: {
        std::uint32_t count = get16(b);
        // Each merged range takes 8 bytes after the count, so a count larger than the body can
        // hold is cut to what is there.
        if (count > (body->length - 2) / 8)
            count = (body->length - 2) / 8;
        if (count == 0)
            return Err_none;
        auto* grown = static_cast<XlsRange*>(Heap_realloc(sheet->merges, (sheet->mergeCount + count) * sizeof(XlsRange)));
        if (grown == nullptr)
            return Err_outOfMemory;
        sheet->merges = grown;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* p = b + 2 + 8 * i;
            grown[sheet->mergeCount++] = {get16(p), get16(p + 2), get16(p + 4), get16(p + 6)};
        }
        return Err_none;
    }
    case XlsRecord_mulRk: {
        const std::uint32_t last = get16(b + body->length - 2);
        // The last column stands in the body's final two bytes and each cell takes 6, format and
        // value. Columns 2 to 4 make 3 cells in a body of 24 bytes. The smaller of claim and room
        // counts, and a last column before the first gives none.
        std::uint32_t count = last >= column ? last - column + 1 : 0;
        if (count > (body->length - 6) / 6)
            count = (body->length - 6) / 6;
        for (std::uint32_t i = 0; i < count; ++i) {
            XlsCell cell = newCell(get16(b + 4 + 6 * i), XlsCell_blank);
            Xls_decodeRk(get32(b + 6 + 6 * i), &cell);
            ERR_TRY(addCell(sheet, &cell, row, column + i));
        }
        return Err_none;
    }
    case XlsRecord_mulBlank: {
        const std::uint32_t last = get16(b + body->length - 2);
        // As for MULRK, with 2 bytes a cell: just the format.
        std::uint32_t count = last >= column ? last - column + 1 : 0;
        if (count > (body->length - 6) / 2)
            count = (body->length - 6) / 2;
        for (std::uint32_t i = 0; i < count; ++i) {
            XlsCell cell = newCell(get16(b + 4 + 2 * i), XlsCell_blank);
            ERR_TRY(addCell(sheet, &cell, row, column + i));
        }
        return Err_none;
    }
    case XlsRecord_blank: {
        XlsCell cell = newCell(xf, XlsCell_blank);
        return addCell(sheet, &cell, row, column);
    }
    case XlsRecord_number: {
        XlsCell cell = newCell(xf, XlsCell_number);
        cell.value.number = getDouble(b + 6);
        return addCell(sheet, &cell, row, column);
    }
    case XlsRecord_rk: {
        XlsCell cell = newCell(xf, XlsCell_blank);
        Xls_decodeRk(get32(b + 6), &cell);
        return addCell(sheet, &cell, row, column);
    }
    case XlsRecord_boolErr: {
        XlsCell cell = newCell(xf, XlsCell_boolean);
        // The second byte says what the first one is: an error code when set, else the truth
        // value.
        if (b[7] != 0) {
            cell.kind = XlsCell_error;
            cell.value.error = Xls_errorName(b[6]);
        } else {
            cell.value.boolean = b[6];
        }
        return addCell(sheet, &cell, row, column);
    }
    case XlsRecord_labelSst: {
        const std::uint32_t index = get32(b + 6);
        XlsCell cell = newCell(xf, XlsCell_blank);
        // An index outside the table leaves a blank cell with its format. Otherwise the cell
        // points into the book's array, which the globals have completed, and owner, being 0 or
        // more, keeps freeCell from freeing it.
        if (state->book->strings != nullptr && index < state->book->stringCount) {
            cell.kind = XlsCell_string;
            cell.owner = std::int32_t(index);
            cell.value.string = &state->book->strings[index];
        }
        return addCell(sheet, &cell, row, column);
    }
    case XlsRecord_label: {
        const std::uint32_t count = get16(b + 6);
        char16_t* text = nullptr;
        if (biff8)
            ERR_TRY(readText(*body, 9, count, b[8] == 1, &text));
        else
            ERR_TRY(readText(*body, 8, count, false, &text));
        XlsCell cell = newCell(xf, XlsCell_blank);
        ERR_TRY(ownedStringCell(text, nullptr, 0, &cell));
        return addCellOrFree(sheet, &cell, row, column);
    }
    case XlsRecord_rString: {
        const std::uint32_t count = get16(b + 6);
        char16_t* text = nullptr;
        ERR_TRY(readText(*body, 8, count, false, &text));
        std::uint32_t runCount = 0;
        SheetStringRun* runs = nullptr;
        // Where the run count stands, right behind the text. With 5 characters it is at 13, and 2
        // runs of 2 bytes each then need a body of 18 bytes. A body that ends with the text has no
        // runs.
        const std::uint32_t at = 8 + count;
        if (at < body->length) {
            runCount = b[at];
            if (at + 1 + 2 * runCount > body->length) {
                Heap_free(text);
                return Err_xlsStructure;
            }
            if (runCount > 0) {
                runs = static_cast<SheetStringRun*>(Heap_alloc(runCount * sizeof(SheetStringRun)));
                if (runs == nullptr) {
                    Heap_free(text);
                    return Err_outOfMemory;
                }
                for (std::uint32_t i = 0; i < runCount; ++i)
                    runs[i] = {b[at + 1 + 2 * i], b[at + 2 + 2 * i]};
            }
        }
        XlsCell cell = newCell(xf, XlsCell_blank);
        // Frees text and runs itself when it fails, so nothing is left to release on that path.
        ERR_TRY(ownedStringCell(text, runs, runCount, &cell));
        return addCellOrFree(sheet, &cell, row, column);
    }
    default: return Err_none;
    }
}

ErrorNumber resolveCellFormats(XlsImportState* state)
{
    SheetWorkbook* book = state->book;
    if (book->cellFormats == nullptr || state->fonts == nullptr)
        return Err_xlsNoCellFormats;
    for (std::uint32_t i = 0; i < book->cellFormatCount; ++i) {
        SheetCellFormat* xf = &book->cellFormats[i];
        if (xf->font == nullptr) {
            // Font number 4 is not used in these files, so the numbers from 5 on are one ahead of
            // the list: 3 means entry 3 and 5 means entry 4.
            const std::uint32_t index = xf->fontIndex >= 4 ? xf->fontIndex - 1u : xf->fontIndex;
            if (index >= state->fontCount)
                return Err_xlsNoSuchFont;
            // A borrowed pointer: the font belongs to the state and is freed by freeState. Being
            // set also makes the calls for later sheets pass over this format.
            xf->font = state->fonts[index];
        }
        // A number format the table does not have leaves code null and is no error.
        if (xf->code == nullptr && xf->numberFormat < book->numberFormatCount)
            xf->code = book->numberFormats[xf->numberFormat];
    }
    return Err_none;
}

// Run once after the sheet's last record. Rows made by cells are completed, rows and cells outside
// the used range are cut, then heights and widths are laid out as arrays. The cut has to precede
// the heights, which are indexed by row number.
ErrorNumber finishSheet(XlsImportState* state, XlsSheetState* sheet)
{
    // Rows made by their cells alone take the default height and span the
    // used columns, their blank cells the formats of their columns.
    if (sheet->implicitRows > 0) {
        if (sheet->columnEnd > sheet->columnExtent)
            sheet->columnExtent = sheet->columnEnd;
        for (std::uint32_t i = 0; i < sheet->rowCount; ++i) {
            XlsRow* row = sheet->rows[i];
            if (row->recorded != 0)
                continue;
            // The default is a 16.16 number, while a row keeps the whole part as its record would.
            row->height = std::uint16_t(sheet->defaultRowHeight >> 16);
            row->format = 15;
            // Such a row may have been made when fewer columns were in use; it now gets cells up
            // to the final end.
            ERR_TRY(growCells(sheet, row, sheet->columnEnd));
            if (sheet->columnsLate != 0)
                for (std::uint32_t k = 0; k < row->capacity; ++k)
                    if (row->cells[k].stored == 0)
                        row->cells[k].xf = columnFormat(sheet, k);
        }
    }
    // A sheet without a used range gets no arrays, and rowHeights and columnWidths stay null.
    if (sheet->rowEnd > sheet->firstRow) {
        // A ROW record does not widen the used range, so rows may lie behind it: with rowEnd 10, a
        // recorded row 20 is dropped. The array is sorted, so they are all at its end.
        while (sheet->rowCount > 0 && sheet->rows[sheet->rowCount - 1]->row >= sheet->rowEnd) {
            XlsRow* row = sheet->rows[--sheet->rowCount];
            if (row->cells != nullptr)
                for (std::uint32_t k = 0; k < row->capacity; ++k)
                    freeCell(&row->cells[k]);
            row->capacity = 0;
        }
        for (std::uint32_t i = 0; i < sheet->rowCount; ++i) {
            XlsRow* row = sheet->rows[i];
            if (row->capacity > sheet->columnEnd) {
                // Strings past the new end are freed before the capacity is lowered, as the
                // release stops at the capacity.
                if (row->cells != nullptr)
                    for (std::uint32_t k = sheet->columnEnd; k < row->capacity; ++k)
                        freeCell(&row->cells[k]);
                row->capacity = sheet->columnEnd;
            }
        }
        sheet->rowHeights = static_cast<std::uint32_t*>(Heap_alloc(sheet->rowEnd * sizeof(std::uint32_t)));
        if (sheet->rowHeights == nullptr)
            return Err_outOfMemory;
        // Each row starts at the default. A row whose height has bit 15 set keeps it; the others
        // write their own, and the rows cut above ensure that each index lies below rowEnd.
        for (std::uint32_t r = 0; r < sheet->rowEnd; ++r)
            sheet->rowHeights[r] = sheet->defaultRowHeight;
        for (std::uint32_t i = 0; i < sheet->rowCount; ++i)
            if (sheet->rows[i]->height < 0x8000)
                sheet->rowHeights[sheet->rows[i]->row] = std::uint32_t(sheet->rows[i]->height) << 16;
        if (sheet->columnEnd > 0) {
            sheet->columnWidths = static_cast<std::uint16_t*>(Heap_alloc(sheet->columnEnd * sizeof(std::uint16_t)));
            if (sheet->columnWidths == nullptr)
                return Err_outOfMemory;
            // Widths are in 256ths of a character: the default of 8 characters gives 2048.
            for (std::uint32_t c = 0; c < sheet->columnEnd; ++c)
                sheet->columnWidths[c] = std::uint16_t(sheet->defaultColumnWidth * 256u);
        }
    }
    ERR_TRY(resolveCellFormats(state));
    // Ranges are cut at the used columns. Where two of them overlap, the later one sets the width.
    if (sheet->columnWidths != nullptr)
        for (std::uint32_t i = 0; i < sheet->columnCount; ++i)
            for (std::uint32_t c = sheet->columns[i].first; c <= sheet->columns[i].last && c < sheet->columnEnd; ++c)
                sheet->columnWidths[c] = sheet->columns[i].width;
    return Err_none;
}

ErrorNumber readWorksheet(XlsImportState* state, XlsSheetEntry* entry, std::uint32_t number)
{
    if (entry->state == nullptr) {
        entry->state = newSheetState();
        if (entry->state == nullptr)
            return Err_outOfMemory;
    }
    XlsSheetState* sheet = entry->state;
    // A sheet before this one that was not drawn leaves its drawing behind.
    XlsDrawings_dropSheet(state->drawings);
    // On the heap because the buffer is over 64 KB, and made once for all the sheet's records.
    auto* body = static_cast<Body*>(Heap_alloc(sizeof(Body)));
    if (body == nullptr)
        return Err_outOfMemory;
    ErrorNumber error = Err_none;
    for (;;) {
        Pal_yield(state->ctx);
        XlsRecordHeader header;
        error = readHeader(state, &header);
        // The EOF record's body is not consumed: the next sheet is reached by a seek to its
        // position.
        if (error != Err_none || header.type == XlsRecord_eof)
            break;
        error = readSheetRecord(state, sheet, header, body);
        if (error != Err_none)
            break;
    }
    // Freed before the error is looked at, so the failing path gives it back too.
    Heap_free(body);
    ERR_TRY(error);
    ERR_TRY(finishSheet(state, sheet));
    // The sheet is complete at this point, formats and sizes included, though sheets after it have
    // not been read.
    if (state->sink != nullptr && state->sink->sheetRead != nullptr)
        return state->sink->sheetRead(state->sink->data, state, entry, number);
    return Err_none;
}

// Reads the BOF that must stand at the current position. Version and type are its first four
// bytes; the rest, whose length varies, is skipped.
ErrorNumber readBof(XlsImportState* state, XlsBof* bof)
{
    XlsRecordHeader header;
    ERR_TRY(readHeader(state, &header));
    if (header.type != XlsRecord_bof)
        return Err_xlsStructure;
    std::uint8_t bytes[4];
    if (header.length < 4)
        return Err_xlsStructure;
    ERR_TRY(XlsStream_read(state, bytes, 4));
    ERR_TRY(XlsStream_skip(state, header.length - 4u));
    return Xls_decodeBof(bytes, 4, bof);
}

ErrorNumber readSubstreams(XlsImportState* state)
{
    XlsBof bof;
    ERR_TRY(readBof(state, &bof));
    state->fonts = static_cast<XlsFont**>(Heap_alloc(16 * sizeof(XlsFont*)));
    if (state->fonts == nullptr)
        return Err_outOfMemory;
    // appendFont grows the list by doubling, so it needs a capacity other than 0 to start from.
    state->fontCapacity = 16;
    // Before the globals, so that a FORMAT record with the index of a built-in format replaces its
    // text.
    ERR_TRY(addBuiltinFormats(state->book));
    if (bof.type != 0x0005)
        return Err_xlsStructure;
    // The version of the globals holds for the whole workbook: the BOF records of the sheets do
    // not change it.
    state->version = bof.version;
    auto* body = static_cast<Body*>(Heap_alloc(sizeof(Body)));
    if (body == nullptr)
        return Err_outOfMemory;
    const ErrorNumber error = readGlobals(state, body);
    Heap_free(body);
    ERR_TRY(error);
    // The fonts become the book's font rules as each sheet is built
    // (xls_sheet.cpp), once the palette they name is read too.
    std::uint32_t number = 0;
    for (XlsSheetEntry* entry = state->sheets; entry != nullptr; entry = entry->next) {
        // Counts each entry, also those that are not read as sheets, so the numbers match the
        // places in the workbook's list.
        ++number;
        state->currentSheet = number;
        ERR_TRY(XlsStream_seek(state, entry->position));
        ERR_TRY(readBof(state, &bof));
        switch (bof.type) {
        case 0x0010:
            // The sheet's cells stay until the end of the load: charts read
            // their series from them.
            ERR_TRY(readWorksheet(state, entry, number));
            break;
        case 0x0020: {
            freeSheetState(entry->state);
            entry->state = nullptr;
            Chart* chart = nullptr;
            // The chart belongs to the state's list; the sink borrows it for the call.
            ERR_TRY(readChartSubstream(state, 0, &chart));
            if (state->sink != nullptr && state->sink->chartSheetRead != nullptr)
                ERR_TRY(state->sink->chartSheetRead(state->sink->data, state, entry, number, chart));
            break;
        }
        case 0x0006:
            freeSheetState(entry->state);
            entry->state = nullptr;
            break;
        // Macro sheets and workspaces: nothing after the BOF is read, since the next entry is
        // found by its own position.
        case 0x0040:
        case 0x0100: break;
        default: return Err_xlsStructure;
        }
    }
    return Err_none;
}

// Opens the root's stream of that name; compound-file names compare without
// regard to case, and writers store "WORKBOOK" and "BOOK" as well.
ErrorNumber openWorkbookStream(XlsImportState* state, const char16_t* name)
{
    auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    for (std::uint32_t i = 0; i < state->file->entryCount; ++i) {
        const CompoundFileEntry& entry = state->file->entries[i];
        // Looks at streams directly under the root only. Entry 0 is the root itself.
        if (entry.objectType != CompoundFileObject_stream || entry.parentIndex != 0 || entry.index == 0)
            continue;
        std::size_t k = 0;
        while (name[k] != 0 && upper(entry.name[k]) == upper(name[k]))
            ++k;
        // Both names must end together, or an entry whose name merely begins with the one sought
        // would match.
        if (name[k] == 0 && entry.name[k] == 0)
            return CompoundFile_openIndex(state->file, &state->stream, entry.index);
    }
    return Err_cfbNoStream;
}

// Frees whatever the load got to, as the state starts zeroed and its counts say what is there.
// Sheet states are released, not freed, so one retained by a document outlives this.
void freeState(XlsImportState* state)
{
    while (state->sheets != nullptr) {
        XlsSheetEntry* next = state->sheets->next;
        freeSheetState(state->sheets->state);
        Heap_free(state->sheets->name);
        Heap_free(state->sheets);
        state->sheets = next;
    }
    Heap_free(state->externSheets);
    for (std::uint32_t i = 0; i < state->fontCount; ++i) {
        Heap_free(state->fonts[i]->name);
        Heap_free(state->fonts[i]);
    }
    Heap_free(state->fonts);
    Heap_free(state->fontStyleIds);
    Heap_free(state->window);
    (void)CompoundFile_closeStream(&state->stream);
    for (std::uint32_t i = 0; i < state->externalBookCount; ++i)
        Heap_free(state->externalBooks[i]);
    Heap_free(state->externalBooks);
    for (std::uint32_t i = 0; i < state->chartCount; ++i)
        XlsChart_release(state->charts[i].chart);
    Heap_free(state->charts);
    XlsDrawings_free(state->drawings);
    Heap_free(state);
}

}  // namespace

// Version and type are filled in even when the version is refused, and a body that is too short
// leaves both 0. 0x0680 has an error of its own.
ErrorNumber Xls_decodeBof(const std::uint8_t* body, std::uint32_t length, XlsBof* out)
{
    *out = XlsBof{};
    if (length < 4)
        return Err_xlsStructure;
    out->version = get16(body);
    out->type = get16(body + 2);
    if (out->version == Xls_biff5 || out->version == Xls_biff8)
        return Err_none;
    return out->version == 0x0680 ? Err_xlsBofBeta : Err_xlsBofVersion;
}

void Xls_decodeRk(std::uint32_t rk, XlsCell* cell)
{
    const bool hundredths = (rk & 1) != 0;
    // Bit 1 clear means the upper 30 bits are the top of a double whose remaining bits are 0:
    // 0x3FF00000 is 1, and with bit 0 set, 0x3FF00001, it is 0.01.
    if ((rk & 2) == 0) {
        const std::uint64_t bits = std::uint64_t(rk & 0xFFFFFFFCu) << 32;
        double value;
        std::memcpy(&value, &bits, sizeof value);
        cell->kind = XlsCell_number;
        cell->value.number = hundredths ? value / 100 : value;
        return;
    }
    // The shift of a signed number keeps the sign, so the 30-bit integer can be negative.
    const std::int32_t integer = std::int32_t(rk) >> 2;
    if (!hundredths) {
        cell->kind = XlsCell_integer;
        cell->value.integer = integer;
    } else if (integer % 100 == 0) {
        // Whole results stay integers: 1200 hundredths become the integer 12, while 0x134B, which
        // holds 1234 hundredths, becomes the number 12.34.
        cell->kind = XlsCell_integer;
        cell->value.integer = integer / 100;
    } else {
        cell->kind = XlsCell_number;
        cell->value.number = integer / 100.0;
    }
}

// Returns constant strings, so a cell's error text needs no freeing. Code 0 and codes not listed
// give the null error.
const char* Xls_errorName(std::uint8_t code)
{
    switch (code) {
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    default: return "#NULL!";
    }
}

// Turns a colour number of the file into an index of the book's palette: 0 to 7 are the fixed
// colours after the palette, 8 to 63 its entries 0 to 55, 64 and 127 the first entry. Other
// numbers give entry 1.
std::uint8_t Xls_paletteIndex(std::uint32_t colour)
{
    if (colour < 8)
        return std::uint8_t(SheetBook_fixedColours + colour);
    if (colour == 64 || colour == 127)
        return 0;
    if (colour >= 8 && colour <= 63)
        return std::uint8_t(colour - 8);
    return 1;
}

// The pointer leads into the book's table and is good only while the book lives. Null is returned
// for an index the workbook does not define, so callers must test it.
const SheetCellFormat* XlsImport_cellFormat(const XlsImportState* state, std::uint32_t index)
{
    if (state->book == nullptr || index >= state->book->cellFormatCount)
        return nullptr;
    return &state->book->cellFormats[index];
}

// A binary search over rows sorted by number, as insertRow keeps them; null when the row is not
// there. It only reads, and takes the bare array so that it does not depend on a sheet state.
const XlsRow* XlsRows_find(XlsRow* const* rows, std::uint32_t count, std::uint32_t number)
{
    std::uint32_t low = 0, high = count;
    while (low < high) {
        const std::uint32_t middle = (low + high) / 2;
        if (rows[middle]->row < number)
            low = middle + 1;
        else
            high = middle;
    }
    return low < count && rows[low]->row == number ? rows[low] : nullptr;
}

XlsSheetState* XlsSheetState_retain(XlsSheetState* sheet)
{
    // Relaxed order is enough, because a caller who can retain already holds a reference that
    // keeps the state alive.
    if (sheet != nullptr)
        std::atomic_ref<std::uint32_t>(sheet->refs).fetch_add(1, std::memory_order_relaxed);
    return sheet;
}

void XlsSheetState_release(XlsSheetState* sheet)
{
    // The last holder must see everything the others wrote before it frees the state, hence
    // acquire and release order. All but the last return here.
    if (sheet == nullptr || std::atomic_ref<std::uint32_t>(sheet->refs).fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    Heap_free(sheet->header);
    Heap_free(sheet->footer);
    Heap_free(sheet->rowHeights);
    Heap_free(sheet->columnWidths);
    // Only cells that own their text need a look each.
    for (std::uint32_t i = 0; sheet->ownedStrings > 0 && i < sheet->rowCount; ++i) {
        XlsRow* row = sheet->rows[i];
        if (row->cells != nullptr)
            for (std::uint32_t k = 0; k < row->capacity; ++k)
                freeCell(&row->cells[k]);
    }
    // Rows and cells lie in these blocks, so the walk that frees the cells' own strings has to
    // come first.
    while (sheet->arena != nullptr) {
        XlsArenaChunk* next = sheet->arena->next;
        Heap_free(sheet->arena);
        sheet->arena = next;
    }
    Heap_free(sheet->rows);
    Heap_free(sheet->merges);
    Heap_free(sheet->columns);
    Heap_free(sheet);
}

// Returns a copy, but a string in it still belongs to the sheet or the book and must not be freed.
// A place without a cell reads as blank with its column's format.
XlsCell XlsSheetState_cellAt(const XlsSheetState* sheet, std::uint32_t row, std::uint32_t column)
{
    const XlsRow* found = XlsRows_find(sheet->rows, sheet->rowCount, row);
    if (found != nullptr && found->cells != nullptr && column < found->capacity)
        return found->cells[column];
    return newCell(columnFormat(sheet, column), XlsCell_blank);
}

namespace {

// Fills the window from the position on, with at least need bytes. A read
// that fails after some bytes came keeps those (the next refill, which
// starts where it stopped, meets the fault again), unless memory ran out;
// one that fails at once is tried again for need bytes only, so a record in
// the readable part of a damaged sector reads as it did without the window.
ErrorNumber refillWindow(XlsImportState* state, std::uint32_t need)
{
    // Allocated at the first read and reused afterwards; freeState gives it back.
    if (state->window == nullptr) {
        state->window = static_cast<std::uint8_t*>(Heap_alloc(XlsStream_windowSize));
        if (state->window == nullptr)
            return Err_outOfMemory;
    }
    // The position is taken before the window is reset, and the empty window then starts there. A
    // failure below therefore leaves XlsStream_tell unchanged.
    const std::uint32_t at = XlsStream_tell(state);
    state->windowStart = at;
    state->windowLength = state->windowAt = 0;
    ERR_TRY(CompoundFile_seek(state->stream, at, 0));
    const std::uint32_t left = at < state->streamSize ? state->streamSize - at : 0;
    const std::uint32_t want = std::min(XlsStream_windowSize, left);
    need = std::min(need, want);
    std::uint32_t got = 0;
    ErrorNumber error = want > 0 ? CompoundFile_read(state->stream, want, &got, state->window) : Err_none;
    if (error != Err_none && error != Err_outOfMemory && got == 0 && need < want) {
        ERR_TRY(CompoundFile_seek(state->stream, at, 0));
        error = CompoundFile_read(state->stream, need, &got, state->window);
    }
    state->windowLength = got;
    // Enough bytes count as success even if the read reported an error further on. At the end of
    // the stream want is 0, so this succeeds with an empty window, which XlsStream_read has to
    // notice.
    return got >= need && error != Err_outOfMemory ? Err_none : error;
}

}  // namespace

std::uint32_t XlsStream_tell(const XlsImportState* state)
{
    // The position of the reader, not of the compound file's stream, which stands at the end of
    // the window after a refill. Without a window both parts still add up to the position.
    return state->windowStart + state->windowAt;
}

ErrorNumber XlsStream_read(XlsImportState* state, void* bytes, std::uint32_t n)
{
    // Most reads lie inside the window (it never reaches past the stream).
    if (state->window != nullptr && state->windowLength - state->windowAt >= n) {
        std::memcpy(bytes, state->window + state->windowAt, n);
        state->windowAt += n;
        return Err_none;
    }
    const std::uint32_t at = XlsStream_tell(state);
    const std::uint32_t left = at < state->streamSize ? state->streamSize - at : 0;
    // A read past the end still delivers the bytes that exist and then returns Err_cfbReadPastEnd.
    std::uint32_t want = std::min(n, left);
    auto* out = static_cast<std::uint8_t*>(bytes);
    while (want > 0) {
        // The window is emptied before it is refilled: with 3 bytes left and 4 wanted, 3 are
        // copied, the window is refilled and the last one follows. A refill that brings nothing
        // ends the loop with an error, or it would spin.
        if (state->windowAt == state->windowLength) {
            ERR_TRY(refillWindow(state, want));
            if (state->windowAt == state->windowLength)
                return Err_cfbShortRead;
        }
        const std::uint32_t take = std::min(want, state->windowLength - state->windowAt);
        std::memcpy(out, state->window + state->windowAt, take);
        out += take;
        state->windowAt += take;
        want -= take;
    }
    return n > left ? Err_cfbReadPastEnd : Err_none;
}

ErrorNumber XlsStream_seek(XlsImportState* state, std::uint32_t position)
{
    if (position > state->streamSize)
        return Err_cfbSeekPastEnd;
    // Moves within the window cost no reading, and its end counts as inside. Testing against
    // windowStart first keeps the subtraction from wrapping on a backward move.
    if (position >= state->windowStart && position - state->windowStart <= state->windowLength) {
        state->windowAt = position - state->windowStart;
    } else {
        // The next read fills the window from there.
        state->windowStart = position;
        state->windowLength = state->windowAt = 0;
    }
    return Err_none;
}

ErrorNumber XlsStream_skip(XlsImportState* state, std::uint32_t step)
{
    // The sum is unsigned and wraps, which is what allows a step back: from 100, a step of
    // 0xFFFFFFFC leads to 96. A result beyond the stream's size is refused by the seek.
    return XlsStream_seek(state, XlsStream_tell(state) + step);
}

ErrorNumber Xls_readRecordHeader(XlsImportState* state, XlsRecordHeader* header)
{
    return readHeader(state, header);
}

// bytes must have room for header.length bytes; nothing here can check that.
ErrorNumber Xls_readRecordBody(XlsImportState* state, const XlsRecordHeader& header, std::uint8_t* bytes)
{
    if (header.length == 0)
        return Err_none;
    return XlsStream_read(state, bytes, header.length);
}

ErrorNumber Xls_skipRecord(XlsImportState* state, const XlsRecordHeader& header)
{
    return skipBody(state, header);
}

ErrorNumber Xls_readEmbeddedChart(XlsImportState* state, Chart** out)
{
    *out = nullptr;
    // The chart is also entered in the state's list as an embedded one, and that entry holds the
    // reference.
    return readChartSubstream(state, 1, out);
}

// Gives back a record header just read, so that the next reader meets it again. It fits only
// directly after the header, before any of the body is consumed.
ErrorNumber Xls_stepBack(XlsImportState* state)
{
    return XlsStream_skip(state, 0xFFFFFFFCu);  // back 4 bytes
}

// The index counts from 0, while the numbers given to the sink count from 1. Null is returned past
// the last sheet and for entries without cells, such as chart sheets.
const XlsSheetState* XlsImport_sheetState(const XlsImportState* state, std::uint32_t index)
{
    std::uint32_t i = 0;
    for (const XlsSheetEntry* entry = state->sheets; entry != nullptr; entry = entry->next, ++i)
        if (i == index)
            return entry->state;
    return nullptr;
}

// Tells whether XlsImport_read would find a stream to open, by the same rules as
// openWorkbookStream, without opening it. The names are upper case already, so only the entry's
// characters are folded. A null file gives false.
bool XlsImport_hasWorkbook(const CompoundFile* file)
{
    auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    static constexpr const char16_t* k_names[2] = {u"WORKBOOK", u"BOOK"};
    for (const char16_t* name : k_names) {
        for (std::uint32_t i = 0; file != nullptr && i < file->entryCount; ++i) {
            const CompoundFileEntry& entry = file->entries[i];
            if (entry.objectType != CompoundFileObject_stream || entry.parentIndex != 0 || entry.index == 0)
                continue;
            std::size_t k = 0;
            while (name[k] != 0 && upper(entry.name[k]) == name[k])
                ++k;
            if (name[k] == 0 && entry.name[k] == 0)
                return true;
        }
    }
    return false;
}

// Loads the workbook and reports through the sink as it goes. State and book are let go before it
// returns, whatever the outcome, so a sink that wants a sheet's cells afterwards must retain its
// state during a callback.
ErrorNumber XlsImport_read(EngineContext* ctx, CompoundFile* file, const XlsSheetSink* sink)
{
    auto* state = static_cast<XlsImportState*>(Heap_calloc(1, sizeof(XlsImportState)));
    if (state == nullptr)
        return Err_outOfMemory;
    state->ctx = ctx;
    state->file = file;
    state->sink = sink;
    ErrorNumber error = openWorkbookStream(state, u"Workbook");
    // The older name is tried only when the first is missing, so a file holding both streams is
    // read from its Workbook one. Other errors are not covered up by a second try.
    if (error == Err_cfbNoStream)
        error = openWorkbookStream(state, u"Book");
    if (error == Err_cfbNoStream)
        error = Err_xlsNoWorkbook;
    if (error == Err_none) {
        state->streamSize = CompoundFile_size(state->stream);
        error = SheetBook_create(&state->book);
    }
    if (error == Err_none) {
        for (std::uint32_t i = 0; i < SheetBook_paletteEntries; ++i) {
            // The fixed colours are the default palette's first eight.
            std::memcpy(state->book->palette[i], k_defaultPalette[i < SheetBook_paletteSize ? i : i - SheetBook_paletteSize], 3);
            state->book->palette[i][3] = 0xFF;
        }
        error = readSubstreams(state);
    }
    // Done after all sheets, since a chart may take its series from a sheet that comes later in
    // the file.
    if (error == Err_none)
        error = XlsChart_resolveReferences(state);
    if (error == Err_none && sink != nullptr && sink->finished != nullptr)
        error = sink->finished(sink->data, state);
    // Reached on success and failure alike. The cell formats borrow the state's fonts, so the book
    // is released before the state is freed.
    SheetBook_release(state->book);
    freeState(state);
    return error;
}
