// Excel chart substream reader. Each block level (chart body, series, text,
// axis parent, chart group, axis, frame, data format) reads its records
// until its END; nested BEGIN ... END blocks a level does not handle are
// skipped whole and records it does not name are skipped. Only what the
// renderer uses is kept.
#include "office/excel/chart_reader.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "office/excel/number_format.h"
#include "platform/heap.h"
#include "platform/pal.h"

namespace {

// BIFF record types the block handlers switch on. Rec_begin and Rec_end carry the nesting:
// readBlock and skipBlock use them to find where a block stops, whereas the other values just
// select a handler. A type not handled at a given level falls to the default branch there and is
// skipped.
enum : std::uint16_t {
    Rec_printSize = 0x0033,
    Rec_number = 0x0203,
    Rec_label = 0x0204,
    Rec_chart = 0x1002,
    Rec_series = 0x1003,
    Rec_dataFormat = 0x1006,
    Rec_lineFormat = 0x1007,
    Rec_markerFormat = 0x1009,
    Rec_areaFormat = 0x100A,
    Rec_pieFormat = 0x100B,
    Rec_seriesText = 0x100D,
    Rec_chartFormat = 0x1014,
    Rec_legend = 0x1015,
    Rec_bar = 0x1017,
    Rec_line = 0x1018,
    Rec_pie = 0x1019,
    Rec_axis = 0x101D,
    Rec_tick = 0x101E,
    Rec_valueRange = 0x101F,
    Rec_catSerRange = 0x1020,
    Rec_axisLine = 0x1021,
    Rec_text = 0x1025,
    Rec_fontX = 0x1026,
    Rec_objectLink = 0x1027,
    Rec_frame = 0x1032,
    Rec_begin = 0x1033,
    Rec_end = 0x1034,
    Rec_plotArea = 0x1035,
    Rec_axisParent = 0x1041,
    Rec_serToCrt = 0x1045,
    Rec_axesUsed = 0x1046,
    Rec_ifmt = 0x104E,
    Rec_pos = 0x104F,
    Rec_serParent = 0x104A,
    Rec_brai = 0x1051,
    Rec_serAuxErrBar = 0x105B,
    Rec_axcExt = 0x1062,
    Rec_siIndex = 0x1065,
    Rec_gelFrame = 0x1066,
    Rec_multiplier = 0x0857,
};

// Substreams nest in a chart at most this deep.
constexpr std::uint32_t k_maxDepth = 64;
// A chart draws at most 255 series (more are read and dropped) and holds at
// most this many value cells over all of them (longer series are cut), so
// that a few bytes of records cannot ask for gigabytes of cells or for
// drawing loops without end.
constexpr std::uint32_t k_maxSeries = 255;
constexpr std::uint32_t k_maxCells = 1u << 20;

// State passed through the block readers. There is one body buffer, so each call of body
// overwrites bytes and length; a handler copies what it needs out of bytes before it reads another
// record or enters a nested block.
struct Reader {
    XlsImportState* state;
    Chart* chart;
    bool biff8;
    // Allocated and freed by XlsChart_readChart. Bytes past length are left over from earlier,
    // longer records, so the parsers compare length with the offsets they need before reading.
    std::uint8_t* bytes;  // the current body, 65536 bytes of room
    std::uint32_t length;
    // Grows by the clamped counts of each kept series, so it stays at or below k_maxCells and the
    // subtraction k_maxCells - cells cannot wrap.
    std::uint32_t cells;  // value cells given to the chart's series so far
};

// Little-endian word at p, read bytewise because record fields may stand at odd offsets. Signed
// fields are cast by the caller: bytes FF FF give 65535 here and -1 after the std::int16_t cast in
// lineFormat.
std::uint16_t get16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

std::uint32_t get32(const std::uint8_t* p)
{
    // Each byte is widened before its shift; p[3] << 24 done in int could run into the sign bit.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

double getDouble(const std::uint8_t* p)
{
    // Assembles the low half first, then copies the bits rather than casting the pointer, which
    // avoids alignment and aliasing trouble. Bytes 00 00 00 00 00 00 F0 3F give 1.0.
    const std::uint64_t bits = std::uint64_t(get32(p)) | std::uint64_t(get32(p + 4)) << 32;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Takes red, green and blue in that order; the fourth byte of the file's colour is not used and
// alpha is set to 255.
ChartColour colourAt(const std::uint8_t* p)
{
    return ChartColour{p[0], p[1], p[2], 255};
}

// Reads just the header. The caller must then either read the body, skip the record, or step back,
// or the next header would be taken from the wrong place.
ErrorNumber next(Reader& r, XlsRecordHeader* header)
{
    return Xls_readRecordHeader(r.state, header);
}

// Reads the body of the record just met; 13824 when it is shorter than need.
ErrorNumber body(Reader& r, const XlsRecordHeader& header, std::uint32_t need)
{
    r.length = header.length;
    // The body is consumed before its length is checked, so the length test fails with the stream
    // already past the record. Callers pass need 0 when the parser they call next checks the
    // length itself.
    ERR_TRY(Xls_readRecordBody(r.state, header, r.bytes));
    return r.length < need ? Err_xlsStructure : Err_none;
}

// The next record must be BEGIN.
ErrorNumber expectBegin(Reader& r)
{
    XlsRecordHeader header;
    ERR_TRY(next(r, &header));
    if (header.type != Rec_begin)
        return Err_xlsStructure;
    return Xls_skipRecord(r.state, header);
}

// Skips a block whose BEGIN was just met, with its nested blocks.
ErrorNumber skipBlock(Reader& r, const XlsRecordHeader& begin)
{
    ERR_TRY(Xls_skipRecord(r.state, begin));
    // The BEGIN already skipped counts as depth 1. For BEGIN BEGIN END END the depth runs 1, 2, 1,
    // 0, and the last END is consumed before the loop stops, leaving the stream on the record
    // after the block.
    for (std::uint32_t depth = 1; depth > 0;) {
        Pal_yield(r.state->ctx);
        XlsRecordHeader header;
        ERR_TRY(next(r, &header));
        if (header.type == Rec_begin)
            ++depth;
        else if (header.type == Rec_end)
            --depth;
        else if (header.type == XlsRecord_eof)
            return Err_xlsStructure;
        ERR_TRY(Xls_skipRecord(r.state, header));
    }
    return Err_none;
}

// Reads records of one block until its END; handle returns 1 in *done for
// a record it consumed, else the record is skipped (a BEGIN with its block).
template <typename Handle>
ErrorNumber readBlock(Reader& r, Handle handle)
{
    for (;;) {
        Pal_yield(r.state->ctx);
        XlsRecordHeader header;
        ERR_TRY(next(r, &header));
        // Nested ENDs do not reach this test, since a nested block is consumed either by its
        // handler or by skipBlock; the END seen here is the one that closes this level.
        if (header.type == Rec_end)
            return Xls_skipRecord(r.state, header);
        if (header.type == XlsRecord_eof)
            return Err_xlsStructure;  // a block left open
        bool done = false;
        ERR_TRY(handle(header, &done));
        if (done)
            continue;
        if (header.type == Rec_begin)
            ERR_TRY(skipBlock(r, header));
        else
            ERR_TRY(Xls_skipRecord(r.state, header));
    }
}

// Returns a heap copy with its terminator, or null when memory runs out. The text must not be
// null.
char16_t* copyText(const char16_t* text)
{
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    auto* copy = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
    if (copy != nullptr)
        std::memcpy(copy, text, (n + 1) * sizeof(char16_t));
    return copy;
}

// count characters at offset, 16-bit when wide; 13824 past the body.
ErrorNumber textAt(const Reader& r, std::uint32_t offset, std::uint32_t count, bool wide, char16_t** out)
{
    *out = nullptr;
    // The sum is formed in 64 bits so that it cannot wrap before the comparison. With offset 4,
    // count 3 and wide characters the body must hold at least 10 bytes.
    if (std::uint64_t(offset) + std::uint64_t(count) * (wide ? 2 : 1) > r.length)
        return Err_xlsStructure;
    auto* text = static_cast<char16_t*>(Heap_alloc((count + 1) * sizeof(char16_t)));
    if (text == nullptr)
        return Err_outOfMemory;
    // Narrow characters are zero-extended byte by byte, so byte E9 becomes U+00E9; no code page is
    // applied.
    for (std::uint32_t i = 0; i < count; ++i)
        text[i] = wide ? char16_t(get16(r.bytes + offset + 2 * i)) : char16_t(r.bytes[offset + i]);
    text[count] = 0;
    *out = text;
    return Err_none;
}

// A SERIESTEXT body: 0, cch, then the characters; null when the first word
// is not 0.
ErrorNumber seriesText(const Reader& r, char16_t** out)
{
    *out = nullptr;
    // Leaves *out null and reports success, so the callers keep whatever text they already had.
    if (r.length < 3 || get16(r.bytes) != 0)
        return Err_none;
    const std::uint32_t count = r.bytes[2];
    if (r.biff8) {
        // An empty BIFF8 string is accepted without its option byte and yields an allocated empty
        // text, which differs from null: callers replace their earlier text with it.
        if (count == 0)
            return textAt(r, 3, 0, false, out);
        if (r.length < 4)
            return Err_xlsStructure;
        // Bit 0 of the option byte chooses 16-bit characters. The body 00 00 02 01 41 00 42 00 has
        // count 2 and wide set, and reads as "AB" from offset 4.
        return textAt(r, 4, count, (r.bytes[3] & 1) != 0, out);
    }
    return textAt(r, 3, count, false, out);
}

// Overwrites the whole structure, so a second LINEFORMAT in the same block replaces the first. The
// weight is sign-extended because hairline is stored as FFFF and has to come out as -1.
ErrorNumber lineFormat(const Reader& r, ChartLineFormat* out)
{
    if (r.length < 10)
        return Err_xlsStructure;
    *out = ChartLineFormat{colourAt(r.bytes), 0, get16(r.bytes + 4), std::int16_t(get16(r.bytes + 6)),
                           get16(r.bytes + 8)};
    // The colour index was set to 0 above and stays so for BIFF5 and for short BIFF8 bodies.
    if (r.biff8 && r.length >= 12)
        out->icv = get16(r.bytes + 10);
    return Err_none;
}

// Parses the body already in the buffer and replaces the whole structure; the colour indexes
// remain 0 unless a BIFF8 body is long enough to hold both.
ErrorNumber areaFormat(const Reader& r, ChartAreaFormat* out)
{
    if (r.length < 12)
        return Err_xlsStructure;
    *out = ChartAreaFormat{colourAt(r.bytes), colourAt(r.bytes + 4), get16(r.bytes + 8), 0, 0, get16(r.bytes + 10)};
    if (r.biff8 && r.length >= 16) {
        out->foregroundIcv = get16(r.bytes + 12);
        out->backgroundIcv = get16(r.bytes + 14);
    }
    return Err_none;
}

// Turns a 16.16 fraction into an alpha byte: 0x8000, one half, gives 128, and 0x10000, fully
// opaque, gives 255. Without the upper case 0x10000 >> 8 would be 256 and wrap to 0 in the byte.
std::uint8_t opacity(std::uint32_t value)
{
    return value > 65535 ? 255 : std::uint8_t(value >> 8);
}

// The fill properties of a GELFRAME's OfficeArt property table.
void parseFillProperties(const Reader& r, ChartFill* fill)
{
    // Starts after the 8-byte header; each entry is a 16-bit id word followed by a 32-bit value.
    // The bound at + 6 keeps a cut-off last entry from being read.
    for (std::uint32_t at = 8; at + 6 <= r.length; at += 6) {
        // The top four bits of the word are masked off, so entries that differ just in those bits
        // are treated alike.
        const std::uint32_t id = get16(r.bytes + at) & 0x0FFF;
        const std::uint32_t value = get32(r.bytes + at + 2);
        switch (id) {
        case 0x0180: fill->type = value; break;
        case 0x0181:
            fill->rawColour = value;
            // The low byte is red. The alpha is carried over because opacity is a property of its
            // own and may come before or after the colour.
            fill->colour = ChartColour{std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                                       fill->colour.a};
            break;
        case 0x0182: fill->colour.a = opacity(value); break;
        case 0x0183:
            fill->rawBackColour = value;
            fill->backColour = ChartColour{std::uint8_t(value), std::uint8_t(value >> 8),
                                           std::uint8_t(value >> 16), fill->backColour.a};
            break;
        case 0x0184: fill->backColour.a = opacity(value); break;
        case 0x018B: {
            // Widened to 64 bits so that negating the smallest 32-bit value cannot overflow. The
            // sign is dropped and the division truncates: -90 degrees, stored as -5898240, gives
            // 2, and 100 degrees also gives 2.
            const std::int64_t angle = std::int32_t(value);
            fill->angle = std::uint32_t((angle < 0 ? -angle : angle) / (45 * 65536));
            break;
        }
        case 0x018C: fill->focus = value; break;
        case 0x018F: fill->toRight = value; break;
        case 0x0190: fill->toBottom = value; break;
        case 0x0196: fill->shadePreset = value; break;
        case 0x0197: fill->shadeColours = 0; break;
        case 0x019C: fill->shadeType = value; break;
        default: break;
        }
        // Entries after this id are not examined.
        if (id == 0x01BF)
            break;
    }
}

// The first GELFRAME with a body becomes the fill; later ones are skipped.
ErrorNumber gelFrame(Reader& r, const XlsRecordHeader& header, ChartFill** slot)
{
    // Keeping the first fill also keeps the ownership simple: *slot is written once and no earlier
    // fill has to be freed.
    if (*slot != nullptr || header.length == 0)
        return Xls_skipRecord(r.state, header);
    ERR_TRY(body(r, header, 0));
    auto* fill = static_cast<ChartFill*>(Heap_calloc(1, sizeof(ChartFill)));
    if (fill == nullptr)
        return Err_outOfMemory;
    // Opaque is the default for a table without opacity entries; it must be set before parsing,
    // which may lower it.
    fill->colour.a = fill->backColour.a = 255;
    // Nothing between the allocation and the store in *slot can fail, so the fill cannot be lost.
    parseFillProperties(r, fill);
    *slot = fill;
    return Err_none;
}

// Expects the FRAME's BEGIN to be consumed. Records that are absent leave the frame as it was, so
// the defaults put there by the template or by the legend code remain in force.
ErrorNumber readFrameFormat(Reader& r, ChartFrameFormat* frame)
{
    return readBlock(r, [&](const XlsRecordHeader& header, bool* done) -> ErrorNumber {
        switch (header.type) {
        case Rec_lineFormat:
            *done = true;
            ERR_TRY(body(r, header, 0));
            return lineFormat(r, &frame->line);
        case Rec_areaFormat:
            *done = true;
            ERR_TRY(body(r, header, 0));
            return areaFormat(r, &frame->area);
        case Rec_gelFrame:
            *done = true;
            return gelFrame(r, header, &frame->fill);
        default: return Err_none;
        }
    });
}

// Creates a zeroed T on first use and reuses it when a record is repeated, so a duplicate
// overwrites the values instead of leaking the older structure. Meant for plain structures, since
// no constructor runs.
template <typename T>
ErrorNumber allocate(T** slot)
{
    if (*slot == nullptr)
        *slot = static_cast<T*>(Heap_calloc(1, sizeof(T)));
    return *slot == nullptr ? Err_outOfMemory : Err_none;
}

// A DATAFORMAT whose header was just read, appended to list.
ErrorNumber readDataFormat(Reader& r, const XlsRecordHeader& header, ChartDataFormat** list)
{
    ERR_TRY(body(r, header, 6));
    auto* format = static_cast<ChartDataFormat*>(Heap_calloc(1, sizeof(ChartDataFormat)));
    if (format == nullptr)
        return Err_outOfMemory;
    format->point = get16(r.bytes);
    format->series = get16(r.bytes + 2);
    format->number = get16(r.bytes + 4);
    ChartDataFormat** tail = list;
    // Walks to the end so that the formats keep file order. The new format is linked before its
    // block is read; if the block then fails, the owner of the list still reaches it and frees it.
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = format;
    XlsRecordHeader begin;
    ERR_TRY(next(r, &begin));
    // A DATAFORMAT may come without a block. The header just read belongs to the enclosing level,
    // so it is handed back for that level's readBlock to meet again.
    if (begin.type != Rec_begin)
        return Xls_stepBack(r.state);  // an empty data format
    ERR_TRY(Xls_skipRecord(r.state, begin));
    return readBlock(r, [&](const XlsRecordHeader& h, bool* done) -> ErrorNumber {
        switch (h.type) {
        case Rec_lineFormat:
            *done = true;
            ERR_TRY(body(r, h, 0));
            ERR_TRY(allocate(&format->line));
            return lineFormat(r, format->line);
        case Rec_areaFormat:
            *done = true;
            ERR_TRY(body(r, h, 0));
            ERR_TRY(allocate(&format->area));
            return areaFormat(r, format->area);
        case Rec_markerFormat: {
            *done = true;
            ERR_TRY(body(r, h, 12));
            ERR_TRY(allocate(&format->marker));
            ChartMarkerFormat& m = *format->marker;
            // The marker body is parsed here in place: two colours, then the type. Colour indexes
            // and size start at 0 and are filled in just below for BIFF8 bodies of 20 bytes or
            // more.
            m = ChartMarkerFormat{colourAt(r.bytes), colourAt(r.bytes + 4), get16(r.bytes + 8), 0, 0, 0};
            if (r.biff8 && r.length >= 20) {
                m.foregroundIcv = get16(r.bytes + 12);
                m.backgroundIcv = get16(r.bytes + 14);
                m.size = get32(r.bytes + 16);
            }
            return Err_none;
        }
        case Rec_pieFormat:
            *done = true;
            ERR_TRY(body(r, h, 2));
            format->explosion = get16(r.bytes);
            return Err_none;
        case Rec_gelFrame:
            *done = true;
            return gelFrame(r, h, &format->fill);
        default: return Err_none;
        }
    });
}

// A TEXT whose header was just read; context 0 the chart, 1 an axis parent.
ErrorNumber readText(Reader& r, const XlsRecordHeader& header, int context, ChartAxisParent* parent)
{
    ERR_TRY(body(r, header, 26));
    auto* text = static_cast<ChartText*>(Heap_calloc(1, sizeof(ChartText)));
    if (text == nullptr)
        return Err_outOfMemory;
    text->horizontal = r.bytes[0];
    text->vertical = r.bytes[1];
    text->colour = colourAt(r.bytes + 4);
    text->x = std::int32_t(get32(r.bytes + 8));
    text->y = std::int32_t(get32(r.bytes + 12));
    text->dx = std::int32_t(get32(r.bytes + 16));
    text->dy = std::int32_t(get32(r.bytes + 20));
    // The rotation word ends at byte 32, which is why one length test covers both fields.
    if (r.biff8 && r.length >= 32) {
        text->icv = get16(r.bytes + 26);
        text->rotation = get16(r.bytes + 30);
    }
    // Stays 0 when the block has no OBJECTLINK; 0 matches no slot, so such a text is dropped.
    std::uint32_t link = 0;
    ErrorNumber error = expectBegin(r);
    if (error == Err_none)
        error = readBlock(r, [&](const XlsRecordHeader& h, bool* done) -> ErrorNumber {
            switch (h.type) {
            case Rec_seriesText: {
                *done = true;
                ERR_TRY(body(r, h, 0));
                char16_t* chars = nullptr;
                ERR_TRY(seriesText(r, &chars));
                if (chars != nullptr) {
                    // A repeated SERIESTEXT replaces the earlier characters, which are freed
                    // first.
                    Heap_free(text->text);
                    text->text = chars;
                }
                return Err_none;
            }
            case Rec_objectLink:
                *done = true;
                ERR_TRY(body(r, h, 6));
                link = get16(r.bytes);
                return Err_none;
            case Rec_pos:
                *done = true;
                ERR_TRY(body(r, h, 20));
                // POS replaces the position taken from the TEXT body; its first four bytes are
                // passed over.
                text->x = std::int32_t(get32(r.bytes + 4));
                text->y = std::int32_t(get32(r.bytes + 8));
                text->dx = std::int32_t(get32(r.bytes + 12));
                text->dy = std::int32_t(get32(r.bytes + 16));
                return Err_none;
            default: return Err_none;
            }
        });
    // Link 1 is the chart title, 2 the value axis title, 3 the category axis title and, once that
    // is taken or there is no category axis, the series axis title. An axis has to be read before
    // its text, since a link to an axis that does not exist yet finds no slot.
    ChartText** slot = nullptr;
    if (error == Err_none) {
        if (context == 0 && link == 1)
            slot = &r.chart->title;
        else if (context == 1 && link == 2 && parent->value != nullptr)
            slot = &parent->value->title;
        else if (context == 1 && link == 3 && parent->category != nullptr && parent->category->title == nullptr)
            slot = &parent->category->title;
        else if (context == 1 && link == 3 && parent->series != nullptr)
            slot = &parent->series->title;
    }
    // The first text for a slot wins. A later one falls through to the frees below and returns
    // success, because error is still Err_none there.
    if (slot != nullptr && *slot == nullptr) {
        *slot = text;
        return Err_none;
    }
    Heap_free(text->text);
    Heap_free(text);
    return error;
}

// Fills one axis from its block. Optional parts such as the range, the lines and the date words
// stay null until their record turns up, so users of the axis must test them.
ErrorNumber readAxis(Reader& r, ChartAxis* axis)
{
    return readBlock(r, [&](const XlsRecordHeader& h, bool* done) -> ErrorNumber {
        switch (h.type) {
        case Rec_tick:
            *done = true;
            ERR_TRY(body(r, h, 8));
            axis->majorTick = r.bytes[0];
            axis->minorTick = r.bytes[1];
            axis->labelPosition = r.bytes[2];
            axis->labelColour = colourAt(r.bytes + 4);
            // The colour index sits at bytes 26 and 27, hence the minimum of 28 bytes.
            if (r.biff8 && r.length >= 28)
                axis->labelIcv = get16(r.bytes + 26);
            return Err_none;
        case Rec_valueRange:
            *done = true;
            ERR_TRY(body(r, h, 42));
            ERR_TRY(allocate(&axis->range));
            *axis->range = ChartValueRange{getDouble(r.bytes), getDouble(r.bytes + 8), getDouble(r.bytes + 16),
                                           getDouble(r.bytes + 24), getDouble(r.bytes + 32), get16(r.bytes + 40)};
            return Err_none;
        case Rec_catSerRange:
            *done = true;
            ERR_TRY(body(r, h, 8));
            axis->crossing = get16(r.bytes);
            axis->labelInterval = get16(r.bytes + 2);
            axis->tickInterval = get16(r.bytes + 4);
            axis->categoryFlags = get16(r.bytes + 6);
            return Err_none;
        case Rec_axisLine: {
            *done = true;
            ERR_TRY(body(r, h, 2));
            // Copied out before the next record is read, because that record's body overwrites the
            // buffer. The range check that follows protects the four-entry lines array.
            const std::uint32_t id = get16(r.bytes);
            if (id > ChartAxisLine_walls)
                return Err_xlsStructure;
            XlsRecordHeader line;
            // The LINEFORMAT has to follow its AXISLINE at once: the two records form a pair, and
            // the line is stored under the id of the first.
            ERR_TRY(next(r, &line));
            if (line.type != Rec_lineFormat)
                return Err_xlsStructure;
            ERR_TRY(body(r, line, 0));
            ERR_TRY(allocate(&axis->lines[id]));
            return lineFormat(r, axis->lines[id]);
        }
        case Rec_fontX: {
            *done = true;
            ERR_TRY(body(r, h, 2));
            // Font indexes are 1-based and skip 4, as in cell formats.
            std::uint32_t index = get16(r.bytes);
            index = index >= 5 ? index - 1 : index;
            // An index outside the workbook's fonts is ignored and the height stays as it was, 0
            // on a new axis.
            if (index >= 1 && index <= r.state->fontCount)
                axis->fontHeight = r.state->fonts[index - 1]->height;
            return Err_none;
        }
        case Rec_ifmt:
            *done = true;
            ERR_TRY(body(r, h, 2));
            axis->numberFormat = get16(r.bytes);
            return Err_none;
        case Rec_axcExt:
            *done = true;
            ERR_TRY(body(r, h, 18));
            // The eight words are allocated once and overwritten by a repeated record. Heap_alloc
            // does not need to clear them, as the loop below writes each one.
            if (axis->dateExtension == nullptr) {
                axis->dateExtension = static_cast<std::uint16_t*>(Heap_alloc(8 * sizeof(std::uint16_t)));
                if (axis->dateExtension == nullptr)
                    return Err_outOfMemory;
            }
            for (int i = 0; i < 8; ++i)
                axis->dateExtension[i] = get16(r.bytes + 2 * i);
            return Err_none;
        case Rec_multiplier: {
            *done = true;
            ERR_TRY(body(r, h, 16));
            XlsCell cell{};
            Xls_decodeRk(get32(r.bytes + 10), &cell);
            // The decoded value arrives as an integer or as a double, depending on how it was
            // packed; a cell of another kind gives 0. Without this record the multiplier keeps the
            // 1.0 set by newAxis.
            axis->multiplier = cell.kind == XlsCell_integer ? double(cell.value.integer)
                               : cell.kind == XlsCell_number ? cell.value.number
                                                             : 0;
            return Err_none;
        }
        default: return Err_none;
        }
    });
}

// Writes into the chart itself, not into the axis parent it was met under. When both axis parents
// hold a chart group, the type, gap and flags of the later one remain, while the data formats of
// both collect in one list.
ErrorNumber readChartGroup(Reader& r)
{
    Chart* chart = r.chart;
    return readBlock(r, [&](const XlsRecordHeader& h, bool* done) -> ErrorNumber {
        switch (h.type) {
        case Rec_dataFormat:
            *done = true;
            return readDataFormat(r, h, &chart->formats);
        case Rec_legend: {
            *done = true;
            ERR_TRY(body(r, h, 20));
            auto* legend = static_cast<ChartLegend*>(Heap_calloc(1, sizeof(ChartLegend)));
            if (legend == nullptr)
                return Err_outOfMemory;
            legend->x = std::int32_t(get32(r.bytes));
            legend->y = std::int32_t(get32(r.bytes + 4));
            legend->dx = std::int32_t(get32(r.bytes + 8));
            legend->dy = std::int32_t(get32(r.bytes + 12));
            legend->type = r.bytes[16];
            legend->spacing = r.bytes[17];
            legend->flags = get16(r.bytes + 18);
            // Defaults for a legend whose block has no FRAME, or a FRAME without line or area:
            // opaque black line, white area with pattern 1.
            legend->frame.line = ChartLineFormat{{0, 0, 0, 255}, 0, 0, 0, 0};
            legend->frame.area = ChartAreaFormat{{255, 255, 255, 255}, {0, 0, 0, 255}, 1, 0, 0, 0};
            // A chart keeps one legend, the last. The replaced one owns a fill, which has to be
            // freed before the legend itself.
            if (chart->legend != nullptr) {
                Heap_free(chart->legend->frame.fill);
                Heap_free(chart->legend);
            }
            // Stored before its block is read, so that the chart owns it if the block fails.
            chart->legend = legend;
            ERR_TRY(expectBegin(r));
            return readBlock(r, [&](const XlsRecordHeader& f, bool* inner) -> ErrorNumber {
                if (f.type != Rec_frame)
                    return Err_none;
                *inner = true;
                ERR_TRY(body(r, f, 2));
                legend->frameType = get16(r.bytes);
                ERR_TRY(expectBegin(r));
                return readFrameFormat(r, &legend->frame);
            });
        }
        case Rec_bar:
            *done = true;
            ERR_TRY(body(r, h, 6));
            chart->type = ChartType_bar;
            chart->overlap = get16(r.bytes);
            chart->gap = get16(r.bytes + 2);
            chart->groupFlags = get16(r.bytes + 4);
            return Err_none;
        case Rec_line:
            *done = true;
            ERR_TRY(body(r, h, 2));
            chart->type = ChartType_line;
            chart->groupFlags = get16(r.bytes);
            return Err_none;
        case Rec_pie:
            *done = true;
            ERR_TRY(body(r, h, 4));
            chart->overlap = get16(r.bytes);
            chart->gap = get16(r.bytes + 2);
            // The flags word is a BIFF8 addition at byte 4; other bodies get 0 rather than bytes
            // left in the buffer.
            chart->groupFlags = r.biff8 && r.length >= 6 ? get16(r.bytes + 4) : 0;
            // The hole size decides: 0 makes a pie, anything else, such as 50, a doughnut. overlap
            // holds the start angle for both.
            chart->type = chart->gap != 0 ? ChartType_doughnut : ChartType_pie;
            // A pie's plot area draws neither line nor area.
            chart->plotFrame.line = ChartLineFormat{{0, 0, 0, 0}, 0, 5, -1, 0};
            chart->plotFrame.area.pattern = 0;
            chart->plotFrame.area.foreground.a = 0;
            chart->plotFrame.area.flags = 0;
            return Err_none;
        default: return Err_none;
        }
    });
}

// Refuses to fill a slot twice, since overwriting it would lose the first axis along with its
// range, lines and title.
ErrorNumber newAxis(ChartAxis** slot)
{
    if (*slot != nullptr)
        return Err_xlsStructure;  // one axis of a kind per axis parent
    auto* axis = static_cast<ChartAxis*>(Heap_calloc(1, sizeof(ChartAxis)));
    if (axis == nullptr)
        return Err_outOfMemory;
    axis->multiplier = 1.0;
    *slot = axis;
    return Err_none;
}

ErrorNumber readAxisParent(Reader& r, ChartAxisParent* parent)
{
    return readBlock(r, [&](const XlsRecordHeader& h, bool* done) -> ErrorNumber {
        switch (h.type) {
        case Rec_chartFormat:
            *done = true;
            ERR_TRY(body(r, h, 0));
            ERR_TRY(expectBegin(r));
            return readChartGroup(r);
        case Rec_axis: {
            *done = true;
            ERR_TRY(body(r, h, 2));
            const std::uint32_t type = get16(r.bytes);
            // Axis type 0 is category, 1 value and 2 series; each has one slot in this parent. The
            // slot is filled before the axis block is read, so an axis left half read still
            // belongs to the chart.
            ChartAxis** slot = type == 0 ? &parent->category : type == 1 ? &parent->value
                               : type == 2                    ? &parent->series
                                                              : nullptr;
            if (slot == nullptr)
                return Err_xlsStructure;
            ERR_TRY(newAxis(slot));
            ERR_TRY(expectBegin(r));
            return readAxis(r, *slot);
        }
        case Rec_text:
            *done = true;
            return readText(r, h, 1, parent);
        case Rec_plotArea: {
            *done = true;
            // PLOTAREA acts as a marker: its body is not needed, and the FRAME that must follow it
            // directly describes the plot area. The result goes into the chart's single plotFrame,
            // whichever axis parent it came from.
            ERR_TRY(Xls_skipRecord(r.state, h));
            XlsRecordHeader frame;
            ERR_TRY(next(r, &frame));
            if (frame.type != Rec_frame)
                return Err_xlsStructure;
            ERR_TRY(body(r, frame, 2));
            r.chart->plotFrameType = get16(r.bytes);
            ERR_TRY(expectBegin(r));
            return readFrameFormat(r, &r.chart->plotFrame);
        }
        default: return Err_none;
        }
    });
}

// The number format of a series reference: the referred cell's own format
// when the formula names a cell of a worksheet, else ifmt.
void seriesNumberFormat(Reader& r, const std::uint8_t* formula, std::uint32_t length, std::uint16_t ifmt,
                        ChartDataRef* reference);

// Fills a series the caller still owns; on failure readChartBody frees it together with whatever
// was attached here. The value arrays do not exist yet at this point.
ErrorNumber readSeries(Reader& r, ChartSeries* series)
{
    return readBlock(r, [&](const XlsRecordHeader& h, bool* done) -> ErrorNumber {
        switch (h.type) {
        case Rec_dataFormat:
            *done = true;
            return readDataFormat(r, h, &series->formats);
        case Rec_seriesText: {
            *done = true;
            ERR_TRY(body(r, h, 0));
            char16_t* text = nullptr;
            ERR_TRY(seriesText(r, &text));
            if (text != nullptr) {
                Heap_free(series->title);
                series->title = text;
            }
            return Err_none;
        }
        case Rec_serParent:
            *done = true;
            ERR_TRY(body(r, h, 2));
            series->parent = get16(r.bytes);
            return Err_none;
        case Rec_brai: {
            *done = true;
            ERR_TRY(body(r, h, 8));
            const std::uint32_t id = r.bytes[0];
            const std::uint32_t count = get16(r.bytes + 6);
            // The formula length comes from the file, so it is checked against the body before
            // copying: with count 11 the body must be at least 19 bytes long.
            if (8 + count > r.length)
                return Err_xlsStructure;
            // Ids 0, 1 and 2 name the series name, the values and the categories. Other ids are
            // accepted and ignored.
            ChartDataRef* reference = id == 0 ? &series->name : id == 1 ? &series->values
                                              : id == 2                 ? &series->categories
                                                                        : nullptr;
            if (reference == nullptr)
                return Err_none;
            // A repeated reference replaces the earlier one. The pointer and length are cleared at
            // once, so that a failed allocation does not leave the series pointing at freed
            // memory.
            Heap_free(reference->formula);
            reference->formula = nullptr;
            reference->formulaLength = 0;
            if (count > 0) {
                reference->formula = static_cast<std::uint8_t*>(Heap_alloc(count));
                if (reference->formula == nullptr)
                    return Err_outOfMemory;
                std::memcpy(reference->formula, r.bytes + 8, count);
                reference->formulaLength = std::uint16_t(count);
            }
            reference->type = r.bytes[1];
            seriesNumberFormat(r, reference->formula, count, get16(r.bytes + 4), reference);
            return Err_none;
        }
        case Rec_serAuxErrBar:
            *done = true;
            ERR_TRY(body(r, h, 14));
            ERR_TRY(allocate(&series->errorBar));
            *series->errorBar = ChartErrorBar{r.bytes[0], r.bytes[1], getDouble(r.bytes + 4), get16(r.bytes + 12)};
            return Err_none;
        default: return Err_none;
        }
    });
}

// On success the chart owns the series; on failure the caller still does. The count is raised
// after the growth has succeeded, and a failed realloc leaves the old array in place.
ErrorNumber appendSeries(Chart* chart, ChartSeries* series)
{
    if (chart->seriesCount == 0xFFFF)
        return Err_xlsStructure;
    auto* grown = static_cast<ChartSeries**>(
        Heap_realloc(chart->series, (std::size_t(chart->seriesCount) + 1) * sizeof(ChartSeries*)));
    if (grown == nullptr)
        return Err_outOfMemory;
    chart->series = grown;
    chart->series[chart->seriesCount++] = series;
    return Err_none;
}

// Frees a series that never reached the chart. Parts not yet read are null from Heap_calloc. The
// formats' code pointers in the references belong to the book and are left alone.
void freeSeries(ChartSeries* series)
{
    for (ChartDataRef* ref : {&series->name, &series->values, &series->categories}) {
        Heap_free(ref->formula);
        ChartValueArray_free(ref->values);
    }
    ChartDataFormat_freeList(series->formats);
    Heap_free(series->errorBar);
    Heap_free(series->title);
    Heap_free(series);
}

ErrorNumber readChartBody(Reader& r)
{
    Chart* chart = r.chart;
    // The template's title has to go first: readText fills a title slot only while it is null, so
    // the file's own title would otherwise be dropped.
    if (chart->title != nullptr) {
        Heap_free(chart->title->text);
        Heap_free(chart->title);
        chart->title = nullptr;
    }
    return readBlock(r, [&](const XlsRecordHeader& h, bool* done) -> ErrorNumber {
        switch (h.type) {
        case Rec_series: {
            *done = true;
            ERR_TRY(body(r, h, 8));
            auto* series = static_cast<ChartSeries*>(Heap_calloc(1, sizeof(ChartSeries)));
            if (series == nullptr)
                return Err_outOfMemory;
            // The counts and types are taken before expectBegin and readSeries, which reuse the
            // buffer.
            series->categoryType = get16(r.bytes);
            series->valueType = get16(r.bytes + 2);
            series->categoryCount = get16(r.bytes + 4);
            series->valueCount = get16(r.bytes + 6);
            ErrorNumber error = expectBegin(r);
            if (error == Err_none)
                error = readSeries(r, series);
            // Other types are refused because resolveReference and seriesCell distinguish just
            // these two.
            auto known = [](std::uint32_t t) { return t == ChartData_numbers || t == ChartData_texts; };
            if (error == Err_none && (!known(series->categoryType) || !known(series->valueType)))
                error = Err_xlsStructure;
            // Surplus series are dropped after their block has been read, so the stream stands at
            // the next record. Their cached cells are dropped too, since seriesCell ignores
            // columns beyond seriesCount.
            if (error == Err_none && chart->seriesCount >= k_maxSeries) {
                freeSeries(series);
                return Err_none;
            }
            if (error == Err_none) {
                // Categories are served first, values get what remains. With 1048000 cells used,
                // 576 are left: a series asking for 1000 categories and 1000 values gets 576 and
                // 0. The stored counts are cut as well, so they agree with the arrays.
                series->categoryCount = std::uint16_t(std::min<std::uint32_t>(series->categoryCount, k_maxCells - r.cells));
                r.cells += series->categoryCount;
                series->valueCount = std::uint16_t(std::min<std::uint32_t>(series->valueCount, k_maxCells - r.cells));
                r.cells += series->valueCount;
                // Both arrays are created before the series joins the chart; seriesCell and the
                // reference resolver then find them ready, if possibly empty.
                series->categories.values = ChartValueArray_create(series->categoryCount);
                series->values.values = ChartValueArray_create(series->valueCount);
                if (series->categories.values == nullptr || series->values.values == nullptr)
                    error = Err_outOfMemory;
            }
            if (error == Err_none)
                error = appendSeries(chart, series);
            // One exit for the failures above. appendSeries has not stored the series when it
            // fails, so this is its sole release.
            if (error != Err_none)
                freeSeries(series);
            return error;
        }
        case Rec_text:
            *done = true;
            return readText(r, h, 0, nullptr);
        case Rec_frame:
            *done = true;
            ERR_TRY(body(r, h, 2));
            chart->chartFrameType = get16(r.bytes);
            ERR_TRY(expectBegin(r));
            return readFrameFormat(r, &chart->chartFrame);
        case Rec_axisParent: {
            *done = true;
            ERR_TRY(body(r, h, 18));
            const std::uint32_t index = get16(r.bytes);
            if (index > 1)
                return Err_xlsStructure;
            // Index 0 is the axis parent built into the chart; index 1 is allocated on first use
            // and reused if it appears again. Other indexes are refused.
            ChartAxisParent* parent = &chart->primary;
            if (index == 1) {
                if (chart->secondary == nullptr) {
                    chart->secondary = static_cast<ChartAxisParent*>(Heap_calloc(1, sizeof(ChartAxisParent)));
                    if (chart->secondary == nullptr)
                        return Err_outOfMemory;
                    chart->secondary->chart = chart;
                }
                parent = chart->secondary;
            }
            // Kept in 1/4000 of the chart here; XlsChart_scaleLayout converts them.
            parent->x = std::int32_t(get32(r.bytes + 2));
            parent->y = std::int32_t(get32(r.bytes + 6));
            parent->dx = std::int32_t(get32(r.bytes + 10));
            parent->dy = std::int32_t(get32(r.bytes + 14));
            ERR_TRY(expectBegin(r));
            return readAxisParent(r, parent);
        }
        default: return Err_none;
        }
    });
}

// A NUMBER or LABEL cached in the substream, into the series of its column.
ErrorNumber seriesCell(Reader& r, bool number)
{
    Chart* chart = r.chart;
    const std::uint32_t row = get16(r.bytes), column = get16(r.bytes + 2);
    // Cells that come before a usable SIINDEX, or whose column has no series, are ignored without
    // error.
    if (chart->seriesCount == 0 || (chart->dataKind != 1 && chart->dataKind != 2) || column >= chart->seriesCount)
        return Err_none;
    ChartSeries* series = chart->series[column];
    ChartValueArray* array = nullptr;
    std::uint32_t type = 0, index = row;
    if (r.biff8) {
        // In BIFF8 the last SIINDEX says whether the cell is a value or a category, and the row is
        // the index as it stands. In BIFF5 both share one column, categories first, and the row
        // has to be split between them.
        const bool values = chart->dataKind == 1;
        array = values ? series->values.values : series->categories.values;
        type = values ? series->valueType : series->categoryType;
    } else if (row < series->categoryCount) {
        array = series->categories.values;
        type = series->categoryType;
    } else {
        array = series->values.values;
        type = series->valueType;
        // With 4 categories, row 5 is value 1.
        index = row - series->categoryCount;
        if (number) {
            // For numbers the index is also moved back by the largest surplus of values over
            // categories among the series, never below 0. If one series has 3 categories and 5
            // values, widest is 2: its row 5 gives index 2 and then 0, and row 4 gives index 1,
            // which is dropped. When the counts match, nothing moves.
            std::int32_t widest = 0;
            for (std::uint32_t i = 0; i < chart->seriesCount; ++i)
                widest = std::max(widest, std::int32_t(chart->series[i]->valueCount) -
                                              std::int32_t(chart->series[i]->categoryCount));
            if (std::int64_t(index) - widest < 0)
                return Err_none;
            index -= std::uint32_t(widest);
            if (index >= series->valueCount)
                return Err_none;
        }
    }
    // A cached number in a text list, or a text in a number list, contradicts the type declared by
    // the SERIES record and ends the read.
    if (type != (number ? ChartData_numbers : ChartData_texts))
        return Err_xlsStructure;
    if (number) {
        const ErrorNumber e = ChartValueArray_setNumber(array, index, getDouble(r.bytes + 6));
        return e == Err_badArgument ? Err_none : e;  // a cell beyond the series' count is dropped
    }
    const std::uint32_t count = get16(r.bytes + 6);
    if (count == 0)
        return Err_none;
    char16_t* text = nullptr;
    if (r.biff8) {
        if (r.length < 9)
            return Err_xlsStructure;
        // The characters begin after the option byte at 8, whose bit 0 marks 16-bit text; in the
        // branch below there is no option byte and they begin at 8.
        ERR_TRY(textAt(r, 9, count, (r.bytes[8] & 1) != 0, &text));
    } else {
        ERR_TRY(textAt(r, 8, count, false, &text));
    }
    // text must not be freed here, even on an error, because the array takes it in either case.
    const ErrorNumber e = ChartValueArray_setText(array, index, text);
    return e == Err_badArgument ? Err_none : e;
}

// The worksheet state of a formula's sheet index (BIFF8: an EXTERNSHEET
// entry), or null.
const XlsSheetState* sheetForIndex(const XlsImportState* state, std::uint32_t index)
{
    if (state->version == Xls_biff8) {
        if (index >= state->externSheetCount)
            return nullptr;
        const XlsExternSheet& entry = state->externSheets[index];
        if (entry.book < state->externalBookCount && state->externalBooks[entry.book] != nullptr)
            return nullptr;  // another workbook's sheet
        if (entry.first == 0xFFFF)
            return XlsImport_sheetState(state, state->currentSheet - 1);
        // When the entry spans several sheets, the first one is used.
        index = entry.first;
    } else if (index == 0xFFFF) {
        return XlsImport_sheetState(state, state->currentSheet - 1);
    }
    return XlsImport_sheetState(state, index);
}

// Sets the file's own format first, so each early return leaves a valid number and code. The code
// is borrowed from the book or from a cell format and is not freed with the reference.
void seriesNumberFormat(Reader& r, const std::uint8_t* formula, std::uint32_t length, std::uint16_t ifmt,
                        ChartDataRef* reference)
{
    reference->numberFormat = ifmt;
    reference->code = SheetBook_numberFormat(r.state->book, ifmt);
    // Just the area token of BIFF8 is followed; its cell is the area's first row, at offset 3, and
    // first column, the low byte at offset 7. A 9-byte formula covers both.
    if (formula == nullptr || length < 9 || formula[0] != 0x3B || r.biff8 == false)
        return;
    const XlsSheetState* sheet = sheetForIndex(r.state, get16(formula + 1));
    if (sheet == nullptr)
        return;
    const XlsCell cell = XlsSheetState_cellAt(sheet, get16(formula + 3), formula[7]);
    const SheetCellFormat* format = XlsImport_cellFormat(r.state, cell.xf);
    if (format != nullptr) {
        // A chart inside a worksheet is read before the sheet's cell formats
        // are given their codes: the book's code of the format's number.
        reference->numberFormat = format->numberFormat;
        reference->code =
            format->code != nullptr ? format->code : SheetBook_numberFormat(r.state->book, format->numberFormat);
    }
}

// The range a series reference names: ptgRef3d or ptgArea3d (BIFF8
// layout: the sheet index, then rows and columns of 16 bits).
struct CellRange {
    const XlsSheetState* sheet;
    std::uint32_t firstRow, lastRow, firstColumn, lastColumn;
};

// False means there is nothing to read: no formula, another kind of token, a body too short, or a
// sheet that cannot be found. On false the contents of *out must not be used.
bool referenceRange(const XlsImportState* state, const ChartDataRef& reference, CellRange* out)
{
    const std::uint8_t* f = reference.formula;
    const std::uint32_t n = reference.formulaLength;
    if (f == nullptr || n < 1 || (f[0] != 0x3A && f[0] != 0x3B))
        return false;
    if (state->version == Xls_biff8) {
        if ((f[0] == 0x3A && n < 7) || (f[0] == 0x3B && n < 11))
            return false;
        out->sheet = sheetForIndex(state, get16(f + 1));
        if (f[0] == 0x3A) {
            out->firstRow = out->lastRow = get16(f + 3);
            // The upper byte of a BIFF8 column word holds flags, not part of the column, so C001
            // is column 1.
            out->firstColumn = out->lastColumn = get16(f + 5) & 0xFF;
        } else {
            out->firstRow = get16(f + 3);
            out->lastRow = get16(f + 5);
            out->firstColumn = get16(f + 7) & 0xFF;
            out->lastColumn = get16(f + 9) & 0xFF;
        }
    } else {
        // BIFF5: the external sheet index, 8 reserved bytes, the first and
        // last sheet, then the cell or area with flags in the row words.
        if ((f[0] == 0x3A && n < 18) || (f[0] == 0x3B && n < 21))
            return false;
        const std::int16_t first = std::int16_t(get16(f + 11));
        // A negative sheet index has no sheet here, and the final test then rejects the reference.
        out->sheet = first < 0 ? nullptr : XlsImport_sheetState(state, std::uint32_t(first));
        if (f[0] == 0x3A) {
            // The two top bits of a BIFF5 row word are flags, so C005 is row 5; the mask leaves
            // rows 0 to 16383.
            out->firstRow = out->lastRow = get16(f + 15) & 0x3FFF;
            out->firstColumn = out->lastColumn = f[17];
        } else {
            out->firstRow = get16(f + 15) & 0x3FFF;
            out->lastRow = get16(f + 17) & 0x3FFF;
            out->firstColumn = f[19];
            out->lastColumn = f[20];
        }
    }
    // Corners may be stored in reverse. Ordering them keeps the loops in resolveReference, which
    // count upward, from ending before the first cell.
    if (out->firstRow > out->lastRow)
        std::swap(out->firstRow, out->lastRow);
    if (out->firstColumn > out->lastColumn)
        std::swap(out->firstColumn, out->lastColumn);
    return out->sheet != nullptr;
}

// The text a cell shows: its string, or its value in its number format.
ErrorNumber cellText(XlsImportState* state, const XlsCell& cell, char16_t** out)
{
    *out = nullptr;
    if (cell.kind == XlsCell_string) {
        if (cell.value.string != nullptr && cell.value.string->text != nullptr)
            *out = copyText(cell.value.string->text);
        // Separates a string cell without characters, which is fine, from a copy that failed for
        // lack of memory.
        return cell.value.string != nullptr && cell.value.string->text != nullptr && *out == nullptr
                   ? Err_outOfMemory
                   : Err_none;
    }
    if (cell.kind != XlsCell_number && cell.kind != XlsCell_integer)
        return Err_none;
    const SheetCellFormat* format = XlsImport_cellFormat(state, cell.xf);
    // A cell without a format is shown with format number 0 and no code.
    const std::uint16_t index = format != nullptr ? format->numberFormat : 0;
    const char16_t* code = format != nullptr ? format->code : nullptr;
    const double value = cell.kind == XlsCell_number ? cell.value.number : double(cell.value.integer);
    SheetString shown{};
    ERR_TRY(SheetFormat_formatValue(index, code, SheetValue_number, &value,
                                    SheetFormat_showZeros | (state->date1904 != 0 ? std::uint32_t(SheetFormat_date1904) : 0u),
                                    &shown, state->ctx, 0x2000, nullptr));
    // The formatted result owns both the runs and the text; the runs are not needed, and the text
    // passes to the caller.
    Heap_free(shown.runs);
    *out = shown.text;
    return Err_none;
}

// Fills array from the referred cells: numbers from the cells' values,
// texts from what the cells show (a text cell stays a text, so categories
// that writers type as numbers keep their labels). A range of several rows and columns is
// read row by row, and a text range keeps only its first column.
ErrorNumber resolveReference(XlsImportState* state, const ChartDataRef& reference, std::uint32_t type,
                             ChartValueArray* array)
{
    CellRange range{};
    // These cases leave the array untouched, so values cached in the chart's substream remain.
    if (array == nullptr || array->count == 0 || reference.type != 2 || !referenceRange(state, reference, &range))
        return Err_none;
    // For texts over A1:B3 this leaves A1, A2 and A3. A single-row range such as A1:C1 keeps its
    // three columns, as its labels run across.
    if (type != ChartData_numbers && range.lastRow > range.firstRow)
        range.lastColumn = range.firstColumn;
    std::uint32_t index = 0;
    // Both loops stop when the array is full, so a range reaching far past the series' count costs
    // no more than count cells.
    for (std::uint32_t row = range.firstRow; row <= range.lastRow && index < array->count; ++row) {
        for (std::uint32_t column = range.firstColumn; column <= range.lastColumn && index < array->count;
             ++column, ++index) {
            Pal_yield(state->ctx);
            const XlsCell cell = XlsSheetState_cellAt(range.sheet, row, column);
            if (type == ChartData_numbers && cell.kind != XlsCell_string) {
                if (cell.kind == XlsCell_number)
                    ERR_TRY(ChartValueArray_setNumber(array, index, cell.value.number));
                else if (cell.kind == XlsCell_integer)
                    ERR_TRY(ChartValueArray_setNumber(array, index, cell.value.integer));
                // An empty cell writes nothing but still advances index, so the cells after it
                // keep their places.
                continue;
            }
            // Reached by text lists and by string cells within number lists; the latter are stored
            // as texts, which ChartValueArray_numberAt reads as 0.
            char16_t* text = nullptr;
            ERR_TRY(cellText(state, cell, &text));
            if (text != nullptr)
                ERR_TRY(ChartValueArray_setText(array, index, text));
        }
    }
    return Err_none;
}

}  // namespace

// Reads from just after the chart's BOF through its EOF. On an error the chart is left partly
// filled but consistent in ownership, and releasing it is up to the caller. Cell references are
// not resolved here: XlsChart_resolveReferences does that.
ErrorNumber XlsChart_readChart(XlsImportState* state, Chart* chart)
{
    if (state == nullptr || chart == nullptr)
        return Err_nullArgument;
    XlsSheetEntry* entry = state->sheets;
    // currentSheet counts from 1, so sheet 3 is reached in two steps; a number past the list ends
    // with a null entry and the margins stay as they are.
    for (std::uint32_t i = 1; entry != nullptr && i < state->currentSheet; ++i)
        entry = entry->next;
    if (entry != nullptr && entry->state != nullptr) {
        chart->leftMargin = entry->state->margins[0];
        chart->topMargin = entry->state->margins[2];
    }
    chart->date1904 = state->date1904;
    chart->book = state->book;
    // The buffer is on the heap because 64 KB is much for a stack frame. From here on each path
    // leads to the Heap_free at the end, which is why the loop breaks on errors instead of
    // returning.
    Reader r{state, chart, state->version == Xls_biff8, static_cast<std::uint8_t*>(Heap_alloc(65536)), 0, 0};
    if (r.bytes == nullptr)
        return Err_outOfMemory;
    ErrorNumber error = Err_none;
    for (;;) {
        Pal_yield(state->ctx);
        XlsRecordHeader header;
        error = next(r, &header);
        if (error != Err_none)
            break;
        if (header.type == XlsRecord_eof) {
            // The EOF is consumed too, leaving the stream after the substream; this is the loop's
            // successful way out.
            error = Xls_skipRecord(state, header);
            break;
        }
        switch (header.type) {
        case Rec_number:
            error = body(r, header, 14);
            if (error == Err_none)
                error = seriesCell(r, true);
            break;
        case Rec_label:
            error = body(r, header, 8);
            if (error == Err_none)
                error = seriesCell(r, false);
            break;
        case Rec_chart:
            error = body(r, header, 16);
            if (error == Err_none) {
                // 16.16 points into 16.16 inches.
                const std::int64_t x = std::int32_t(get32(r.bytes)), y = std::int32_t(get32(r.bytes + 4));
                const std::int64_t w = std::int32_t(get32(r.bytes + 8)), h = std::int32_t(get32(r.bytes + 12));
                chart->left = std::int32_t(x / 72);
                chart->top = std::int32_t(y / 72);
                chart->right = std::int32_t((x + w) / 72);
                chart->bottom = std::int32_t((y + h) / 72);
                error = expectBegin(r);
            }
            if (error == Err_none)
                error = readChartBody(r);
            break;
        case Rec_siIndex:
            error = body(r, header, 2);
            // Applies to the NUMBER and LABEL records that follow, until the next SIINDEX.
            if (error == Err_none)
                chart->dataKind = get16(r.bytes);
            break;
        case XlsRecord_bof: {
            // A substream nested in the chart is not the chart's.
            error = Xls_skipRecord(state, header);
            for (std::uint32_t depth = 1; error == Err_none && depth > 0 && depth < k_maxDepth;) {
                XlsRecordHeader h;
                error = next(r, &h);
                if (error == Err_none) {
                    // The nested BOF raises the depth and its EOF lowers it; each EOF is consumed
                    // here, since otherwise the outer loop would take it for the end of the chart.
                    depth += h.type == XlsRecord_bof ? 1 : h.type == XlsRecord_eof ? -1 : 0;
                    error = Xls_skipRecord(state, h);
                }
            }
            break;
        }
        default: error = Xls_skipRecord(state, header); break;
        }
        if (error != Err_none)
            break;
    }
    Heap_free(r.bytes);
    return error;
}

// To be called once the worksheets' cells have been read, as the references look them up. Cells
// found replace values cached in the substream.
ErrorNumber XlsChart_resolveReferences(XlsImportState* state)
{
    if (state == nullptr)
        return Err_nullArgument;
    for (std::uint32_t c = 0; c < state->chartCount; ++c) {
        Chart* chart = state->charts[c].chart;
        // sheetForIndex resolves references to the chart's own sheet through currentSheet, so it
        // is set to the chart's sheet for the duration and put back.
        const std::uint32_t saved = state->currentSheet;
        state->currentSheet = state->charts[c].sheet;
        ErrorNumber error = Err_none;
        for (std::uint32_t s = 0; error == Err_none && s < chart->seriesCount; ++s) {
            ChartSeries* series = chart->series[s];
            error = resolveReference(state, series->values, series->valueType, series->values.values);
            if (error == Err_none)
                error = resolveReference(state, series->categories, series->categoryType,
                                         series->categories.values);
        }
        // Restored before the error is examined, so that a failure does not leave the importer on
        // the wrong sheet.
        state->currentSheet = saved;
        ERR_TRY(error);
    }
    return Err_none;
}
