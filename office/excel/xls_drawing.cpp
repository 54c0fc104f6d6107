// Excel drawings: the drawing group and worksheet drawings joined from their
// BIFF records, OBJ and TXO records, cell anchors, and the shapes, text boxes
// and charts of a sheet drawn over its page.
#include "office/excel/xls_drawing.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "engine/layout/sheet_layout.h"
#include "graphics/transform.h"
#include "office/compound_file.h"
#include "office/excel/chart_model.h"
#include "office/excel/xls_sheet.h"
#include "office/office_art.h"
#include "office/office_art_draw.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"

namespace {

// A BIFF record's length is a 16-bit field, so a buffer of this size holds the body of any single
// record and can be reused from one record to the next.
constexpr std::uint32_t k_bodyRoom = 65536;
// Angles are 16.16 degrees, so this is 5898240.
constexpr std::int32_t k_quarterTurn = 90 << 16;
// The grid's sizes where a sheet has none: a column of 64 pixels and a row
// of 255 twips, in 16.16 inches.
constexpr std::int32_t k_defaultColumnWidth = 43690;
// The division truncates: 16711680 / 1440 gives 11605, about 0.177 inch.
constexpr std::int32_t k_defaultRowHeight = 255 * 65536 / 1440;
// What an empty client record is filled with: a mark and the index of the
// entry in the client list, checked against the list before any use.
constexpr std::uint32_t k_clientMark = 0x434C5358;  // "XSLC"

// Joined from single bytes, so neither the alignment of p nor the byte order of the machine
// matters. The caller must know that two bytes are there.
std::uint16_t get16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

// Each byte is widened before its shift: a top byte of 0x80 or more, shifted by 24 as a plain int,
// would run into the sign bit.
std::uint32_t get32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The drawings are made zeroed on first use and kept in the state. Null means out of memory, which
// the callers turn into an error.
XlsDrawings* drawingsOf(XlsImportState* state)
{
    if (state->drawings == nullptr)
        state->drawings = static_cast<XlsDrawings*>(Heap_calloc(1, sizeof(XlsDrawings)));
    return state->drawings;
}

// A buffer that joins record bodies up to a size fixed by its first header.
struct Joined {
    // The function that declares a Joined owns these bytes and has to free them, also after a
    // failed append.
    std::uint8_t* bytes;
    // held never passes size, and size is set before the first append. capacity may be larger than
    // size, since the first allocation is at least 4096 bytes.
    std::uint32_t held, size, capacity;
};

ErrorNumber append(Joined* j, const std::uint8_t* body, std::uint32_t length)
{
    // A body that overshoots the container is refused, not cut. The subtraction cannot wrap
    // because held stays within size.
    if (length > j->size - j->held)
        return Err_xlsStructure;
    if (j->held + length > j->capacity) {
        std::uint32_t capacity = j->capacity == 0 ? 4096 : j->capacity;
        // Doubles up to the container's size, then stops there. With a size of 100000 the steps
        // are 4096, 8192, 16384, 32768, 65536, 100000. The check above ensures that the last step
        // is enough.
        while (capacity < j->held + length)
            capacity = capacity > j->size / 2 ? j->size : capacity * 2;
        // The result goes to a separate pointer because a failed realloc leaves the old block
        // allocated, and the caller still has to free it through j->bytes.
        auto* grown = static_cast<std::uint8_t*>(Heap_realloc(j->bytes, capacity));
        if (grown == nullptr)
            return Err_outOfMemory;
        j->bytes = grown;
        j->capacity = capacity;
    }
    std::memcpy(j->bytes + j->held, body, length);
    j->held += length;
    return Err_none;
}

// The first body of a drawing container: its OfficeArt header gives the
// container's whole size, which must fit in what is left of the stream.
ErrorNumber start(XlsImportState* state, Joined* j, const std::uint8_t* body, std::uint32_t length)
{
    if (length < 8)
        return Err_xlsStructure;
    OfficeArtRecordHeader header;
    OfficeArt_parseHeader(body, &header);
    // Added in 64 bits: a damaged length near the 32-bit limit would otherwise wrap to a tiny size
    // and pass the checks below.
    const std::uint64_t size = std::uint64_t(header.length) + 8;
    const std::uint32_t at = XlsStream_tell(state);
    // A position at or past the stream's end counts as nothing left instead of wrapping to a huge
    // number.
    const std::uint64_t left = at < state->streamSize ? state->streamSize - at : 0;
    // Every byte past the first body comes in a record of its own.
    if (size < length || size > XlsDrawing_maxSize || size - length > left)
        return Err_xlsStructure;
    // Has to be set before append, which measures the body against it.
    j->size = std::uint32_t(size);
    return append(j, body, length);
}

// Copies the entry as it stands, so the pointers inside it belong to the list once this succeeds.
// On failure the list is unchanged and the caller still owns them. Room starts at 16 entries and
// doubles.
ErrorNumber addClient(XlsClientList* list, const XlsClientEntry& entry)
{
    if (list->count == list->capacity) {
        const std::uint32_t capacity = list->capacity == 0 ? 16 : list->capacity * 2;
        auto* grown = static_cast<XlsClientEntry*>(Heap_realloc(list->entries, capacity * sizeof(XlsClientEntry)));
        if (grown == nullptr)
            return Err_outOfMemory;
        list->entries = grown;
        list->capacity = capacity;
    }
    list->entries[list->count++] = entry;
    return Err_none;
}

// Reads an OBJ or TXO record into a client entry of key and adds it.
ErrorNumber readClient(XlsImportState* state, const XlsRecordHeader& header, std::uint32_t key)
{
    // Zeroed so that both halves can be freed below whichever of them was read. The key is the
    // count of drawing bytes joined when the record came, which XlsImport_clientData later looks
    // for. state->drawings must already exist.
    XlsClientEntry entry{};
    entry.key = key;
    ErrorNumber e;
    if (header.type == XlsRecord_obj) {
        entry.kind = XlsClient_object;
        e = Xls_readObj(state, header, &entry.object);
    } else {
        entry.kind = XlsClient_text;
        e = Xls_readTextObject(state, header, &entry.text);
    }
    if (e == Err_none)
        e = addClient(&state->drawings->clients, entry);
    // Covers a failed read and a failed add alike. Xls_readObj and Xls_readTextObject already
    // clean up after themselves, but they leave the value empty, so a second free finds nothing.
    if (e != Err_none) {
        XlsObj_free(&entry.object);
        XlsTextObject_free(&entry.text);
    }
    return e;
}

// Turns the eight bytes written by XlsImport_clientData back into a list entry. Other lengths, a
// wrong mark or an index past the list give null, which callers take as a shape without client
// data. The pointer holds only until the list grows or is freed.
const XlsClientEntry* clientOf(const XlsDrawings* d, const OfficeArtClientBytes& record)
{
    if (record.data == nullptr || record.length != 8 || get32(record.data) != k_clientMark)
        return nullptr;
    const std::uint32_t index = get32(record.data + 4);
    return index < d->clients.count ? &d->clients.entries[index] : nullptr;
}

}  // namespace

// Frees what belongs to one worksheet: shapes, client records and Excel 5/95 objects. The drawing
// group stays for the next sheet. Since the shapes are freed through the group, this has to run
// before the group itself is dropped. Pointers and counts are cleared, so calling it again does no
// harm.
void XlsDrawings_dropSheet(XlsDrawings* d)
{
    if (d == nullptr)
        return;
    if (d->shapes != nullptr) {
        if (d->group != nullptr)
            OfficeArt_freeShapeListAndBlips(d->group, d->shapes);
        else
            OfficeArt_freeShapeList(d->shapes);
        d->shapes = nullptr;
    }
    XlsClientList_free(&d->clients);
    for (std::uint32_t i = 0; i < d->sheetObjectCount; ++i)
        XlsObj_free(&d->sheetObjects[i]);
    Heap_free(d->sheetObjects);
    d->sheetObjects = nullptr;
    d->sheetObjectCount = d->sheetObjectCapacity = 0;
}

namespace {

// Holds a 64-bit sum at the limits of 32 bits. In 16.16 inches that is about 32768 inches either
// way, so a far-off anchor ends at the limit instead of wrapping to the other side.
std::int32_t clampLength(std::int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : std::int32_t(v);
}

// The property word is unsigned but carries a signed length, hence the inner cast. An inch is
// 914400 EMU or 65536 here, so 91440 EMU gives 6553.
std::int32_t emuLength(std::uint32_t emu)
{
    return std::int32_t(std::int64_t(std::int32_t(emu)) * 65536 / 914400);
}

// An index that still falls outside the palette after mapping takes entry 0, so the array is never
// read past its end.
void paletteRgb(const XlsImportState* state, std::uint32_t index, std::uint8_t out[3])
{
    const std::uint8_t entry = Xls_paletteIndex(index);
    const std::uint8_t* c = state->book->palette[entry < SheetBook_paletteEntries ? entry : 0];
    out[0] = c[0];
    out[1] = c[1];
    out[2] = c[2];
}

// Colours of the shapes' line and fills that name a palette entry become
// that entry's red, green and blue.
void resolveColours(const XlsImportState* state, OfficeArtShapeList* list)
{
    // OfficeArt property ids: 448 is the line colour, 385 the fill colour and 387 the fill's back
    // colour.
    static const std::uint16_t k_ids[] = {448, 385, 387};
    // Shape entries count from 1, so the last index is count itself.
    for (std::uint32_t i = 1; i <= list->count; ++i) {
        OfficeArtPropertyTable* table = list->entries[i].properties;
        if (table == nullptr || list->entries[i].level != 1)
            continue;
        for (std::uint16_t id : k_ids) {
            // The property is changed in place, through the const, so that the renderer, which is
            // given the same list, later finds plain colours.
            auto* p = const_cast<OfficeArtProperty*>(OfficeArt_getProperty(id, table));
            // This flag marks a colour stored as an index in the low byte: 0x0800000A names entry
            // 10. Other colours are left alone. The value written back has the flag clear, so a
            // second pass would skip it.
            if (p == nullptr || (p->op & 0x08000000) == 0)
                continue;
            std::uint8_t rgb[3];
            paletteRgb(state, p->op & 0xFF, rgb);
            p->op = std::uint32_t(rgb[0]) | std::uint32_t(rgb[1]) << 8 | std::uint32_t(rgb[2]) << 16;
        }
    }
}

// ---------------------------------------------------------------------------
// Text boxes

ErrorNumber addRule(XlsImportState* state, const Umo_Property* properties, std::uint32_t count, std::uint32_t* id)
{
    // The rule is freed here only if adding a property fails. After that XlsImport_addStyleRule
    // takes it over and frees it on success and failure alike. Callers still free their own
    // properties afterwards.
    Umo_Rule* rule = nullptr;
    ERR_TRY(Umo_Rule_create(&rule));
    ErrorNumber e = Err_none;
    for (std::uint32_t i = 0; e == Err_none && i < count; ++i)
        e = Umo_Rule_addProperty(rule, &properties[i]);
    if (e != Err_none) {
        Umo_Rule_free(rule);
        return e;
    }
    return XlsImport_addStyleRule(state, rule, id);
}

ErrorNumber addText(Umo_Document* document, Umo_Node* parent, std::uint32_t styleId, const char16_t* text,
                    std::uint32_t count)
{
    Umo_Node* group = nullptr;
    ERR_TRY(Umo_Node_create(document, parent, Umo_Insert_lastChild, 0, &group));
    // Style id 0 stands for no style, as XlsImport_fontStyleId returns for an unknown font. The
    // group then adds nothing to what the text inherits.
    ErrorNumber e = styleId != 0 ? Umo_Group_addStyleId(document, group, styleId) : Err_none;
    if (e == Err_none)
        e = Umo_Node_createText(document, group, Umo_Insert_lastChild, nullptr, text, count);
    Umo_Node_release(document, group);
    return e;
}

// The font style id of the run covering character i (the first run's
// before it).
ErrorNumber runStyle(XlsImportState* state, const XlsTextObject& t, std::uint32_t i, std::uint32_t* id)
{
    // Needs at least one run and runs in rising order; the callers check the count. With runs
    // starting at 0, 5 and 9, character 6 stops at the second run.
    std::uint32_t k = 0;
    while (k + 1 < t.runCount && t.runs[k + 1].first <= i)
        ++k;
    return XlsImport_fontStyleId(state, id, t.runs[k].font);
}

// The text as paragraphs, one block a line; inside a line a group for each
// stretch of one run, styled with its font.
ErrorNumber addParagraphs(XlsImportState* state, Umo_Document* document, Umo_Node* box, const XlsTextObject& t,
                          std::uint32_t lineStyle)
{
    std::uint32_t end = t.count;
    // The last run only marks where the text ends.
    if (t.runCount > 1 && t.runs[t.runCount - 1].first < end)
        end = t.runs[t.runCount - 1].first;
    // A no-break space, because an ordinary one would collapse under the box's normal white-space
    // setting and the empty line would lose its height.
    static const char16_t k_space = 0x00A0;
    std::uint32_t i = 0;
    // The test for 0 lets the body run once when the end mark sits at the very start, giving one
    // empty line. A line break that ends the text adds no further line: for "a" and a newline, i
    // becomes 2, equal to end, and the loop stops.
    while (i < end || i == 0) {
        std::uint32_t lineEnd = i;
        while (lineEnd < end && t.text[lineEnd] != u'\n' && t.text[lineEnd] != u'\r')
            ++lineEnd;
        Umo_Node* line = nullptr;
        ERR_TRY(Umo_Node_create(document, box, Umo_Insert_lastChild, 0, &line));
        ErrorNumber e = Umo_Group_addStyleId(document, line, lineStyle);
        if (e == Err_none && lineEnd == i) {
            // An empty line keeps its height.
            std::uint32_t id = 0;
            if (t.runCount > 0)
                e = runStyle(state, t, i, &id);
            if (e == Err_none)
                e = addText(document, line, id, &k_space, 1);
        }
        for (std::uint32_t at = i; e == Err_none && at < lineEnd;) {
            std::uint32_t id = 0;
            // The stretch ends at the nearest run start after at, or at the line's end. A line of
            // 8 characters with runs at 0 and 5 gives 0 to 5, then 5 to 8. Only starts beyond at
            // count, so each pass moves forward.
            std::uint32_t stop = lineEnd;
            if (t.runCount > 0) {
                e = runStyle(state, t, at, &id);
                for (std::uint32_t k = 0; k < t.runCount; ++k)
                    if (t.runs[k].first > at && t.runs[k].first < stop)
                        stop = t.runs[k].first;
            }
            if (e == Err_none)
                e = addText(document, line, id, t.text + at, stop - at);
            at = stop;
        }
        // The line is released before the error is looked at, so a failure inside it does not leak
        // the reference.
        Umo_Node_release(document, line);
        ERR_TRY(e);
        if (lineEnd >= end)
            break;
        i = lineEnd + 1;
        // A carriage return followed by a line feed is one break; either of them alone is a break
        // too. The test against end comes first, so no character past the text is read.
        if (t.text[lineEnd] == u'\r' && i < end && t.text[i] == u'\n')
            ++i;
    }
    return Err_none;
}

// Builds a block of the rectangle's width at a fixed position in parent, styled by a rule of its
// own, and fills it with paragraphs. turn is in 16.16 degrees, and rect must already be swapped
// for turned text, as XlsImport_shapeClient does.
ErrorNumber placeText(XlsImportState* state, Umo_Node* parent, const std::int32_t rect[4], std::int32_t turn,
                      const XlsTextObject& t)
{
    XlsDrawings* d = state->drawings;
    const std::int32_t w = clampLength(std::int64_t(rect[2]) - rect[0]);
    const std::int32_t h = clampLength(std::int64_t(rect[3]) - rect[1]);
    // No box is made for empty text or for a rectangle that the insets have used up. build is set
    // only while XlsImport_drawSheetShapes runs.
    if (w < 1 || h < 1 || t.count == 0 || t.text == nullptr || d->build == nullptr)
        return Err_none;
    Umo_Document* document = d->build->document;
    // Bits 4 to 6 hold the vertical alignment and bits 1 to 3 the horizontal one. Flags of 0x0212
    // give 1 and 1: top and left.
    const std::uint32_t vertical = (t.flags >> 4) & 7, horizontal = (t.flags >> 1) & 7;
    // y is the point the box is tied to, and the keyword says which part of the box sits there.
    // Between 0 and 65536 the middle case gives 32768. Vertical values other than 1 and 3 stay in
    // the middle.
    std::uint16_t anchoring = UmoKw_middle;
    std::int32_t y = clampLength(std::int64_t(rect[1]) + h / 2);
    if (vertical == 1) {
        anchoring = UmoKw_top;
        y = rect[1];
    } else if (vertical == 3) {
        anchoring = UmoKw_bottom;
        y = rect[3];
    }
    // Horizontal values other than 1, 3 and 4 are centred.
    const std::uint16_t align = horizontal == 1 ? UmoKw_left
                                : horizontal == 3 ? UmoKw_right
                                : horizontal == 4 ? UmoKw_justify
                                                  : UmoKw_center;
    Umo_PropertyValue position{UmoProp_position, UmoType_pair, 0, {rect[0], y}};
    ERR_TRY(Umo_Node_createStyle(document, parent, Umo_Insert_lastChild, nullptr, &position));
    // A turned box fills all eight places and an unturned one six, so another property needs a
    // larger array.
    Umo_Property properties[8];
    std::uint32_t n = 0;
    properties[n++] = Umo_Property_length(UmoProp_width, w);
    GfxTransform* turned = nullptr;
    if (turn != 0) {
        turned = static_cast<GfxTransform*>(Heap_alloc(Umo_blockSize));
        if (turned == nullptr)
            return Err_outOfMemory;
        GfxTransform_setIdentity(turned);
        GfxTransform_rotate(turned, -turn);
        Umo_Property_setPointer(&properties[n++], UmoProp_engine134, turned);
        properties[n++] = Umo_Property_length(UmoProp_height, h);
    }
    properties[n++] = Umo_Property_keyword(UmoProp_engine135, anchoring);
    properties[n++] = Umo_Property_keyword(UmoProp_overflow, UmoKw_hidden);
    properties[n++] = Umo_Property_keyword(UmoProp_display, UmoKw_block);
    properties[n++] = Umo_Property_keyword(UmoProp_textAlign, align);
    properties[n++] = Umo_Property_keyword(UmoProp_whiteSpace, UmoKw_normal);
    std::uint32_t boxStyle = 0;
    ErrorNumber e = addRule(state, properties, n, &boxStyle);
    // The properties are freed before the rule's error is checked, so both outcomes clean up.
    for (std::uint32_t i = 0; i < n; ++i)
        Umo_Property_free(&properties[i]);
    ERR_TRY(e);
    Umo_Node* box = nullptr;
    ERR_TRY(Umo_Node_create(document, parent, Umo_Insert_lastChild, 0, &box));
    e = Umo_Group_addStyleId(document, box, boxStyle);
    // One block style serves the lines of text boxes: it is made for the first box and its id is
    // kept in d->lineStyle, where 0 means not made yet.
    if (e == Err_none && d->lineStyle == 0) {
        const Umo_Property line[] = {Umo_Property_keyword(UmoProp_display, UmoKw_block)};
        e = addRule(state, line, 1, &d->lineStyle);
    }
    if (e == Err_none)
        e = addParagraphs(state, document, box, t, d->lineStyle);
    Umo_Node_release(document, box);
    return e;
}

// The chart of a chart object over the rectangle, handed to the importer.
ErrorNumber placeChart(XlsImportState* state, Umo_Node* parent, const std::int32_t rect[4], Chart* chart)
{
    XlsDrawings* d = state->drawings;
    // Without a placer the caller does not want charts drawn over the sheet. The chart then keeps
    // its embedded setting, since this returns before the loop below.
    if (d->placer == nullptr || chart == nullptr)
        return Err_none;
    // The placer gets no rectangle as an argument; it finds the place in the chart itself, so
    // these four have to be set before the call.
    chart->left = rect[0];
    chart->top = rect[1];
    chart->right = rect[2];
    chart->bottom = rect[3];
    // The chart no longer takes a page of its own after the sheet.
    for (std::uint32_t i = 0; i < state->chartCount; ++i)
        if (state->charts[i].chart == chart)
            state->charts[i].embedded = XlsChart_anchored;
    return d->placer(d->placerData, state, parent, chart);
}

// A null entry is normal and draws nothing, as do objects that are not charts.
// XlsImport_drawSheetShapes handles the chart objects of level 1 shapes itself, so the chart case
// here is for those met through the shape callback.
ErrorNumber placeClient(XlsImportState* state, Umo_Node* parent, const std::int32_t rect[4], std::int32_t turn,
                        const XlsClientEntry* entry)
{
    if (entry == nullptr)
        return Err_none;
    if (entry->kind == XlsClient_text)
        return placeText(state, parent, rect, turn, entry->text);
    if (entry->object.type == XlsObject_chart && entry->object.chart != nullptr)
        return placeChart(state, parent, rect, entry->object.chart);
    return Err_none;
}

// The text insets of a shape applied to rect.
void inset(const OfficeArtShape* shape, std::int32_t rect[4])
{
    // Properties 129 to 132 are the left, top, right and bottom text insets in EMU. An absent one
    // counts as 1310 at the sides, about 0.02 inch, and 655 above and below, about 0.01 inch.
    auto value = [&](std::uint32_t id, std::int32_t absent) {
        const OfficeArtProperty* p = OfficeArt_getProperty(id, shape->properties);
        return p != nullptr ? emuLength(p->op) : absent;
    };
    rect[0] = clampLength(std::int64_t(rect[0]) + value(129, 1310));
    rect[1] = clampLength(std::int64_t(rect[1]) + value(130, 655));
    // Insets wider than the shape leave the right edge left of the left one; placeText sees a
    // width below 1 and draws nothing.
    rect[2] = clampLength(std::int64_t(rect[2]) - value(131, 1310));
    rect[3] = clampLength(std::int64_t(rect[3]) - value(132, 655));
}

// ---------------------------------------------------------------------------
// Anchors

std::int64_t columnWidth(const Sheet* sheet, std::uint32_t column)
{
    // Columns past the last known one take its width, and a sheet without widths uses the default.
    // columnLeft relies on this when it asks for the width of column count.
    if (sheet == nullptr || sheet->columnCount <= 0 || sheet->columnWidths == nullptr)
        return k_defaultColumnWidth;
    const std::uint32_t count = std::uint32_t(sheet->columnCount);
    return sheet->columnWidths[column < count ? column : count - 1];
}

// Where column starts, from the grid's left edge.
std::int64_t columnLeft(const Sheet* sheet, std::uint32_t column)
{
    // Sums the known widths, then adds the last width for each column beyond them. With widths
    // 40000 and 50000, column 4 starts at 90000 + 2 * 50000 = 190000. The column itself is not
    // included.
    std::int64_t x = 0;
    const std::uint32_t count = sheet != nullptr && sheet->columnWidths != nullptr && sheet->columnCount > 0
                                    ? std::uint32_t(sheet->columnCount)
                                    : 0;
    for (std::uint32_t c = 0; c < column && c < count; ++c)
        x += sheet->columnWidths[c];
    if (column > count)
        x += std::int64_t(column - count) * columnWidth(sheet, count);
    return x;
}

// The sum of the known columns only, or 0 if there are none. Right-to-left anchors are measured
// back from this edge.
std::int64_t gridWidth(const Sheet* sheet)
{
    const std::uint32_t count = sheet != nullptr && sheet->columnWidths != nullptr && sheet->columnCount > 0
                                    ? std::uint32_t(sheet->columnCount)
                                    : 0;
    return columnLeft(sheet, count);
}

// Where row starts and its height.
void rowSpan(const Sheet* sheet, std::uint32_t row, std::int64_t* top, std::int64_t* height)
{
    if (sheet == nullptr || sheet->rowTops == nullptr || sheet->rowCount <= 0) {
        *top = std::int64_t(row) * k_defaultRowHeight;
        *height = k_defaultRowHeight;
        return;
    }
    const std::uint32_t count = std::uint32_t(sheet->rowCount);
    // rowTops must hold one entry more than rowCount, the last being the bottom of the last row;
    // both this branch and the next read it.
    if (row < count) {
        *top = sheet->rowTops[row];
        *height = std::int64_t(sheet->rowTops[row + 1]) - sheet->rowTops[row];
        return;
    }
    // Rows past the end repeat the last row's height. With tops 0, 100 and 250 for two rows, row 4
    // starts at 250 + 2 * 150 = 550.
    const std::int64_t last = std::int64_t(sheet->rowTops[count]) - sheet->rowTops[count - 1];
    *top = sheet->rowTops[count] + std::int64_t(row - count) * last;
    *height = last;
}

// Offsets past the end of their cell are held at its far edge.
std::int64_t part(std::int64_t size, std::uint32_t offset, std::uint32_t whole)
{
    // Multiplies before dividing, in 64 bits, to keep the fraction. For a size of 43690, offset
    // 512 of 1024 gives 21845 and offset 2000 gives the full 43690.
    return size * (offset < whole ? offset : whole) / whole;
}

// ---------------------------------------------------------------------------
// Records

ErrorNumber readImageData(XlsImportState* state, std::uint8_t* body, XlsImageData** out)
{
    XlsRecordHeader header;
    ERR_TRY(Xls_readRecordHeader(state, &header));
    // A picture object without image data is no error: the record is handed back to the stream for
    // the next reader and the object's image stays null.
    if (header.type != XlsRecord_imData)
        return Xls_stepBack(state);
    ERR_TRY(Xls_readRecordBody(state, header, body));
    if (header.length < 8)
        return Err_xlsStructure;
    const std::uint32_t length = get32(body + 4);
    const std::uint32_t at = XlsStream_tell(state);
    const std::uint32_t left = at < state->streamSize ? state->streamSize - at : 0;
    // The declared length must fit in the rest of this body plus what is left of the stream. This
    // stops a damaged length before memory is taken for it. The sum is made in 64 bits so that it
    // cannot wrap.
    if (length > std::uint64_t(left) + header.length - 8)
        return Err_xlsStructure;
    auto* image = static_cast<XlsImageData*>(Heap_calloc(1, sizeof(XlsImageData)));
    if (image == nullptr)
        return Err_outOfMemory;
    image->format = get16(body);
    image->environment = get16(body + 2);
    image->length = length;
    // Empty data still asks for one byte, so a null result can only mean that memory ran out.
    image->bytes = static_cast<std::uint8_t*>(Heap_alloc(length > 0 ? length : 1));
    if (image->bytes == nullptr) {
        Heap_free(image);
        return Err_outOfMemory;
    }
    *out = image;
    // The image already hangs on the object, so the error returns below need no cleanup here:
    // Xls_readObj frees it with the object. Data past the declared length is dropped.
    std::uint32_t held = std::min<std::uint32_t>(header.length - 8, length);
    std::memcpy(image->bytes, body + 8, held);
    while (held < length) {
        ERR_TRY(Xls_readRecordHeader(state, &header));
        if (header.type != XlsRecord_continue)
            return Err_xlsStructure;
        ERR_TRY(Xls_readRecordBody(state, header, body));
        const std::uint32_t n = std::min<std::uint32_t>(header.length, length - held);
        std::memcpy(image->bytes + held, body, n);
        held += n;
    }
    return Err_none;
}

// body is scratch room that later records overwrite, so the fields needed from the OBJ record are
// copied out before the chart or picture is read.
ErrorNumber readObj(XlsImportState* state, const XlsRecordHeader& header, XlsObj* object, std::uint8_t* body,
                    bool biff5)
{
    ERR_TRY(Xls_readRecordBody(state, header, body));
    if (biff5) {
        // The object count, the type, ten words (the id and the cell
        // anchor), the macro formula's length, then option bytes.
        if (header.length < 28)
            return Err_xlsStructure;
        object->count = get32(body);
        object->type = get16(body + 4);
        for (std::uint32_t k = 0; k < 10; ++k)
            object->fields[k] = get16(body + 6 + 2 * k);
        object->id = object->fields[0];
        object->macroLength = get16(body + 26);
        // Option bytes beyond the array are dropped; a shorter record leaves the rest of the array
        // zero.
        const std::uint32_t options = std::min<std::uint32_t>(header.length - 28, sizeof object->options);
        std::memcpy(object->options, body + 28, options);
    } else {
        // The common object data (FtCmo) comes first: its type and id.
        if (header.length < 8)
            return Err_xlsStructure;
        // The first four bytes are the sub-record's own type and length, so the object's type is
        // at 4 and its id at 6.
        object->type = get16(body + 4);
        object->id = get16(body + 6);
    }
    if (object->type == XlsObject_chart) {
        XlsRecordHeader bof;
        ERR_TRY(Xls_readRecordHeader(state, &bof));
        // An Excel 5/95 chart object without its substream keeps no chart:
        // the record after it is the worksheet's.
        if (biff5 && bof.type != XlsRecord_bof)
            return Xls_stepBack(state);
        if (bof.type != XlsRecord_bof || bof.length < 4)
            return Err_xlsStructure;
        ERR_TRY(Xls_readRecordBody(state, bof, body));
        XlsBof decoded;
        // The decoded BOF is not used further; the call is there so that a body that does not
        // decode ends the read before the chart's records.
        ERR_TRY(Xls_decodeBof(body, bof.length, &decoded));
        Chart* chart = nullptr;
        ERR_TRY(Xls_readEmbeddedChart(state, &chart));
        // The object takes a reference of its own, which XlsObj_free gives back. The pointer is
        // stored only after this succeeds, so a failure does not release a reference that was
        // never taken.
        ERR_TRY(XlsChart_addRef(chart));
        object->chart = chart;
        return Err_none;
    }
    if (object->type == XlsObject_picture)
        return readImageData(state, body, &object->image);
    return Err_none;
}

ErrorNumber readTextObject(XlsImportState* state, const XlsRecordHeader& header, XlsTextObject* text,
                           std::uint8_t* body)
{
    ERR_TRY(Xls_readRecordBody(state, header, body));
    if (header.length < 14)
        return Err_xlsStructure;
    // The flags are at 0, the rotation at 2, the character count at 10 and the size of the run
    // data at 12, so 14 bytes are the least that will do.
    text->flags = get16(body);
    text->rotation = get16(body + 2);
    const std::uint16_t count = get16(body + 10);
    const std::uint32_t runBytes = get16(body + 12);
    // Without characters no CONTINUE record is read here, neither for text nor for runs; whatever
    // follows stays in the stream.
    if (count == 0)
        return Err_none;
    text->text = static_cast<char16_t*>(Heap_alloc(std::size_t(count) * sizeof(char16_t)));
    if (text->text == nullptr)
        return Err_outOfMemory;
    text->count = count;
    std::uint32_t held = 0;
    XlsRecordHeader next;
    while (held < count) {
        ERR_TRY(Xls_readRecordHeader(state, &next));
        if (next.type != XlsRecord_continue)
            return Err_xlsStructure;
        ERR_TRY(Xls_readRecordBody(state, next, body));
        // An empty record lacks even the flag byte, so it is passed over.
        if (next.length < 1)
            continue;
        // Each CONTINUE record starts with its own flag byte, so one text can change between 8-bit
        // and 16-bit characters. A record of 11 bytes holds 5 wide or 10 narrow ones. Narrow bytes
        // become the characters of the same number.
        const bool wide = (body[0] & 1) != 0;
        const std::uint32_t room = (next.length - 1) / (wide ? 2 : 1);
        const std::uint32_t n = std::min<std::uint32_t>(room, count - held);
        for (std::uint32_t i = 0; i < n; ++i)
            text->text[held + i] = wide ? char16_t(get16(body + 1 + 2 * i)) : char16_t(body[1 + i]);
        held += n;
    }
    // The formatting runs come in a CONTINUE record of their own after the text, and once there is
    // text that record is required.
    ERR_TRY(Xls_readRecordHeader(state, &next));
    if (next.type != XlsRecord_continue)
        return Err_xlsStructure;
    ERR_TRY(Xls_readRecordBody(state, next, body));
    // A run takes 8 bytes, of which the first character and the font are used. Both the real and
    // the declared size limit the count: 24 bytes present with 16 declared give 2 runs.
    std::uint32_t runs = next.length / 8;
    if (runs > runBytes / 8)
        runs = runBytes / 8;
    if (runs == 0)
        return Err_none;
    text->runs = static_cast<XlsTextRun*>(Heap_alloc(runs * sizeof(XlsTextRun)));
    if (text->runs == nullptr)
        return Err_outOfMemory;
    for (std::uint32_t i = 0; i < runs; ++i)
        text->runs[i] = XlsTextRun{get16(body + 8 * i), get16(body + 8 * i + 2)};
    // Set last, so the count never covers runs that have not been filled in.
    text->runCount = runs;
    return Err_none;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

ErrorNumber Xls_readObj(XlsImportState* state, const XlsRecordHeader& header, XlsObj* object, bool biff5)
{
    *object = XlsObj{};
    // The object was emptied first, so the cleanup after a failure meets only fields that were
    // really set. This one scratch body serves the OBJ record and the records readObj reads after
    // it.
    auto* body = static_cast<std::uint8_t*>(Heap_alloc(k_bodyRoom));
    if (body == nullptr)
        return Err_outOfMemory;
    const ErrorNumber e = readObj(state, header, object, body, biff5);
    Heap_free(body);
    if (e != Err_none)
        XlsObj_free(object);
    return e;
}

ErrorNumber XlsImport_readSheetObject(XlsImportState* state, const XlsRecordHeader& header)
{
    XlsObj object{};
    ERR_TRY(Xls_readObj(state, header, &object, true));
    XlsDrawings* d = drawingsOf(state);
    // Beyond 65535 objects the record has still been read, so the stream stands at the next one,
    // but the object is dropped without an error.
    if (d == nullptr || d->sheetObjectCount >= 0xFFFF) {
        XlsObj_free(&object);
        return d == nullptr ? ErrorNumber{Err_outOfMemory} : ErrorNumber{Err_none};
    }
    if (d->sheetObjectCount == d->sheetObjectCapacity) {
        const std::uint32_t grown = d->sheetObjectCapacity == 0 ? 16 : d->sheetObjectCapacity * 2;
        auto* bigger = static_cast<XlsObj*>(Heap_realloc(d->sheetObjects, grown * sizeof(XlsObj)));
        if (bigger == nullptr) {
            XlsObj_free(&object);
            return Err_outOfMemory;
        }
        d->sheetObjects = bigger;
        d->sheetObjectCapacity = grown;
    }
    // The array takes over the object's chart and image, so the local copy must not be freed after
    // this.
    d->sheetObjects[d->sheetObjectCount++] = object;
    return Err_none;
}

ErrorNumber Xls_readTextObject(XlsImportState* state, const XlsRecordHeader& header, XlsTextObject* text)
{
    *text = XlsTextObject{};
    auto* body = static_cast<std::uint8_t*>(Heap_alloc(k_bodyRoom));
    if (body == nullptr)
        return Err_outOfMemory;
    const ErrorNumber e = readTextObject(state, header, text, body);
    Heap_free(body);
    if (e != Err_none)
        XlsTextObject_free(text);
    return e;
}

// Gives back the chart reference and frees the image, its bytes first since they are reached
// through it. The object is left empty; readClient counts on that when it frees an entry that
// Xls_readObj has already cleaned up.
void XlsObj_free(XlsObj* object)
{
    XlsChart_release(object->chart);
    if (object->image != nullptr)
        Heap_free(object->image->bytes);
    Heap_free(object->image);
    *object = XlsObj{};
}

void XlsTextObject_free(XlsTextObject* text)
{
    Heap_free(text->text);
    Heap_free(text->runs);
    *text = XlsTextObject{};
}

// Each entry has both an object and a text half, and the one not in use is empty. The list ends up
// empty and ready for the next worksheet, whose indexes start from 0 again.
void XlsClientList_free(XlsClientList* list)
{
    for (std::uint32_t i = 0; i < list->count; ++i) {
        XlsObj_free(&list->entries[i].object);
        XlsTextObject_free(&list->entries[i].text);
    }
    Heap_free(list->entries);
    *list = XlsClientList{};
}

void XlsDrawings_free(XlsDrawings* d)
{
    if (d == nullptr)
        return;
    // The order matters: the shapes are freed through the group, and the group's picture stream
    // reads from groupBuffer, so the buffer is freed after both.
    XlsDrawings_dropSheet(d);
    OfficeArt_dropDrawingGroup(d->group);
    Heap_free(d->groupBuffer);
    Heap_free(d);
}

ErrorNumber XlsImport_readDrawingGroup(XlsImportState* state, const XlsRecordHeader& header)
{
    XlsDrawings* d = drawingsOf(state);
    if (d == nullptr)
        return Err_outOfMemory;
    auto* body = static_cast<std::uint8_t*>(Heap_alloc(k_bodyRoom));
    if (body == nullptr)
        return Err_outOfMemory;
    Joined j{};
    ErrorNumber e = Xls_readRecordBody(state, header, body);
    if (e == Err_none)
        e = start(state, &j, body, header.length);
    while (e == Err_none && j.held < j.size) {
        XlsRecordHeader next;
        e = Xls_readRecordHeader(state, &next);
        // A group too large for one record goes on in CONTINUE records or in further drawing group
        // records; both are joined the same way until the size from the first header is reached.
        if (e == Err_none && next.type != XlsRecord_continue && next.type != XlsRecord_msoDrawingGroup)
            e = Err_xlsStructure;
        if (e == Err_none)
            e = Xls_readRecordBody(state, next, body);
        if (e == Err_none)
            e = append(&j, body, next.length);
    }
    Heap_free(body);
    OfficeArtDrawingGroup* group = nullptr;
    // Registers the three callbacks of this module with the state as their user pointer; the
    // drawing code uses them to add styles, place text and charts, and fill client records.
    if (e == Err_none)
        e = OfficeArt_openDrawingGroupMem(state->ctx, j.bytes, j.size, &group, XlsImport_addStyleRule,
                                          XlsImport_shapeClient, XlsImport_clientData, state);
    // The old group has not been touched yet, so a new one that cannot be read leaves the earlier
    // pictures and shapes as they were.
    if (e != Err_none) {
        Heap_free(j.bytes);
        return e;
    }
    // A second group replaces the first.
    XlsDrawings_dropSheet(d);
    OfficeArt_dropDrawingGroup(d->group);
    Heap_free(d->groupBuffer);
    // The pictures are read through the second stream from now on; the
    // main stream serves each worksheet's drawing in turn.
    group->blipStream = group->main;
    // With main emptied the two streams do not share one position. XlsImport_readDrawing points
    // main at a sheet's bytes and empties it again when done.
    RecordStream_initNone(&group->main);
    d->group = group;
    // The buffer is kept, not freed, because blipStream goes on reading pictures from it for as
    // long as the group lives.
    d->groupBuffer = j.bytes;
    d->groupSize = j.size;
    return Err_none;
}

ErrorNumber XlsImport_readDrawing(XlsImportState* state, const XlsRecordHeader& header)
{
    XlsDrawings* d = state->drawings;
    // Shapes cannot be read without a drawing group, and a useful drawing has more than its 8-byte
    // header. Such a record is skipped without an error.
    if (d == nullptr || d->group == nullptr || header.length < 9) {
        if (d != nullptr && d->group != nullptr)
            RecordStream_initNone(&d->group->main);
        return Xls_skipRecord(state, header);
    }
    // Only one worksheet's drawing is held at a time.
    XlsDrawings_dropSheet(d);
    auto* body = static_cast<std::uint8_t*>(Heap_alloc(k_bodyRoom));
    if (body == nullptr)
        return Err_outOfMemory;
    Joined j{};
    ErrorNumber e = Xls_readRecordBody(state, header, body);
    if (e == Err_none)
        e = start(state, &j, body, header.length);
    while (e == Err_none && j.held < j.size) {
        XlsRecordHeader next;
        e = Xls_readRecordHeader(state, &next);
        if (e != Err_none)
            break;
        // The container is broken up by OBJ and TXO records that belong to the shapes just read.
        // Their place is kept as the number of bytes joined so far: after a first body of 200
        // bytes an OBJ gets key 200, and after 120 more the next gets 320.
        switch (next.type) {
        case XlsRecord_continue:
        case XlsRecord_msoDrawing:
            e = Xls_readRecordBody(state, next, body);
            if (e == Err_none)
                e = append(&j, body, next.length);
            break;
        case XlsRecord_obj:
        case XlsRecord_txo: e = readClient(state, next, j.held); break;
        default: e = Err_xlsStructure;
        }
    }
    Heap_free(body);
    // The OBJ or TXO record of the drawing's last shape follows it.
    if (e == Err_none) {
        XlsRecordHeader next;
        e = Xls_readRecordHeader(state, &next);
        if (e == Err_none) {
            // With the container complete, the key is its whole size. Any other record is not part
            // of the drawing and goes back to the stream.
            if (next.type == XlsRecord_obj || next.type == XlsRecord_txo)
                e = readClient(state, next, j.size);
            else
                e = Xls_stepBack(state);
        }
    }
    if (e == Err_none) {
        // The shapes are read only now, with the client list complete, because
        // XlsImport_clientData searches that list while the parse goes on.
        RecordStream_initMemory(&d->group->main, j.bytes, j.size);
        e = OfficeArt_readDrawing(d->group, &d->shapes);
    }
    // The stream has to let go of the bytes before they are freed, or the group would keep
    // pointing at freed memory. This runs after errors too.
    RecordStream_initNone(&d->group->main);
    Heap_free(j.bytes);
    return e;
}

// Links an empty client record to the OBJ or TXO record that followed it in the file. The stream's
// position equals the number of bytes joined when that record came, which is its key. Without a
// match the record stays empty.
ErrorNumber XlsImport_clientData(void* user, OfficeArtClientBytes* record)
{
    auto* state = static_cast<XlsImportState*>(user);
    XlsDrawings* d = state != nullptr ? state->drawings : nullptr;
    if (d == nullptr || d->group == nullptr)
        return Err_none;
    const std::uint32_t at = RecordStream_tell(&d->group->main);
    // Searched from the end, so of several records with the same key the last one read wins.
    for (std::uint32_t i = d->clients.count; i-- > 0;) {
        if (d->clients.entries[i].key != at)
            continue;
        auto* bytes = static_cast<std::uint8_t*>(Heap_alloc(8));
        if (bytes == nullptr)
            return Err_outOfMemory;
        const std::uint32_t words[2] = {k_clientMark, i};
        // Written low byte first to match get32 in clientOf: index 2 becomes 58 53 4C 43 02 00 00
        // 00. An index is stored and not a pointer because the list's memory may move.
        for (int k = 0; k < 8; ++k)
            bytes[k] = std::uint8_t(words[k / 4] >> (8 * (k % 4)));
        record->data = bytes;
        record->length = 8;
        return Err_none;
    }
    return Err_none;
}

// ---------------------------------------------------------------------------
// Placing

void XlsAnchor_toRect(const Sheet* sheet, std::int32_t x, std::int32_t y, std::int32_t rect[4],
                      const std::uint8_t anchor[18])
{
    // The anchor is nine 16-bit words. The first is not used here; then come column, offset, row
    // and offset for the top-left corner and the same for the bottom-right. Column offsets are in
    // 1024ths of the width, row offsets in 256ths of the height.
    const std::uint32_t leftColumn = get16(anchor + 2), leftOffset = get16(anchor + 4);
    const std::uint32_t topRow = get16(anchor + 6), topOffset = get16(anchor + 8);
    const std::uint32_t rightColumn = get16(anchor + 10), rightOffset = get16(anchor + 12);
    const std::uint32_t bottomRow = get16(anchor + 14), bottomOffset = get16(anchor + 16);
    std::int64_t left, right;
    if (sheet != nullptr && sheet->rtl != 0) {
        // Counted from the grid's right edge towards its left.
        const std::int64_t width = gridWidth(sheet);
        // The sides change places. With three columns of 100, an anchor from the middle of column
        // 0 to the start of column 2 gives left = 300 - 200 = 100 and right = 300 - 50 = 250.
        left = width - columnLeft(sheet, rightColumn) - part(columnWidth(sheet, rightColumn), rightOffset, 1024);
        right = width - columnLeft(sheet, leftColumn) - part(columnWidth(sheet, leftColumn), leftOffset, 1024);
    } else {
        // With default widths, column 2 at offset 256 gives 2 * 43690 + 10922 = 98302.
        left = columnLeft(sheet, leftColumn) + part(columnWidth(sheet, leftColumn), leftOffset, 1024);
        right = columnLeft(sheet, rightColumn) + part(columnWidth(sheet, rightColumn), rightOffset, 1024);
    }
    std::int64_t top, topHeight, bottom, bottomHeight;
    rowSpan(sheet, topRow, &top, &topHeight);
    rowSpan(sheet, bottomRow, &bottom, &bottomHeight);
    top += part(topHeight, topOffset, 256);
    bottom += part(bottomHeight, bottomOffset, 256);
    // The sums stay in 64 bits up to this point and are held to 32 bits only at the end.
    rect[0] = clampLength(x + left);
    rect[1] = clampLength(y + top);
    rect[2] = clampLength(x + right);
    rect[3] = clampLength(y + bottom);
}

// Draws the drawing read last, then lets go of it, so a second call without new records draws
// nothing. The caller's build and placer are kept in d only for the length of this call.
ErrorNumber XlsImport_drawSheetShapes(XlsImportState* state, XlsDocumentBuild* build, const Sheet* sheet,
                                      Umo_Node* page, XlsChartPlacer placer, void* placerData)
{
    XlsDrawings* d = state->drawings;
    if (d == nullptr)
        return Err_none;
    OfficeArtShapeList* list = d->group != nullptr ? d->shapes : nullptr;
    if (list == nullptr && d->sheetObjectCount == 0) {
        // Client records may be there without any shape, so they are still freed.
        XlsDrawings_dropSheet(d);
        return Err_none;
    }
    if (list != nullptr)
        resolveColours(state, list);
    // The callbacks and placeText, placeChart and addRule find the document and the placer here.
    // This has to come before the first shape is rendered.
    d->build = build;
    d->placer = placer;
    d->placerData = placerData;
    Umo_Document* document = build->document;
    // The drawing's own fixed-layout group, first in the page so that the
    // sheet's top-left corner is its origin.
    Umo_Node* drawing = nullptr;
    ErrorNumber e = Umo_Node_create(document, page, Umo_Insert_firstChild, 0, &drawing);
    if (e == Err_none) {
        Umo_PropertyValue origin{UmoProp_position, UmoType_pair, 0, {0, 0}};
        e = Umo_Node_createStyle(document, drawing, Umo_Insert_lastChild, nullptr, &origin);
    }
    for (std::uint32_t i = 0; e == Err_none && list != nullptr && i < list->count; ++i) {
        OfficeArtShape& shape = list->entries[i + 1];
        // Only level 1 shapes with an 18-byte cell anchor are placed here. Shapes on deeper levels
        // are left to OfficeArt_renderShape, which gets the whole list.
        if (shape.level != 1 || (shape.flags & OfficeArtShape_hasAnchor) == 0 ||
            (shape.flags & OfficeArtShape_deleted) != 0 || shape.clientAnchor.length != 18)
            continue;
        // Asked before each shape, so a long drawing can be stopped. The stop comes back as the
        // error, and the cleanup below still runs.
        e = PalThread_stopRequested(state->ctx);
        if (e != Err_none)
            break;
        std::int32_t rect[4];
        XlsAnchor_toRect(sheet, 0, 0, rect, shape.clientAnchor.data);
        const XlsClientEntry* client = clientOf(d, shape.clientData);
        if (client != nullptr && client->kind == XlsClient_object) {
            if (client->object.type == XlsObject_comment)
                continue;  // comments show only when asked for
            if (client->object.type == XlsObject_chart) {
                // A chart takes the inset rectangle directly and the shape around it is not
                // rendered.
                inset(&shape, rect);
                e = placeChart(state, drawing, rect, client->object.chart);
                continue;
            }
        }
        // An OfficeArtAnchor wants width and height instead of right and bottom edges.
        OfficeArtAnchor a{rect[0], rect[1], clampLength(std::int64_t(rect[2]) - rect[0]),
                          clampLength(std::int64_t(rect[3]) - rect[1])};
        // Takes the index from 0, although the entries count from 1. XlsImport_shapeClient adds
        // the shape's text from within the rendering.
        e = OfficeArt_renderShape(document, drawing, d->group, list, std::int32_t(i), &a, 0);
    }
    // Excel 5/95 objects: a chart over the cells its anchor names. Their
    // other kinds carry no drawing this reader knows (a picture's data is
    // kept, not shown).
    for (std::uint32_t i = 0; e == Err_none && i < d->sheetObjectCount; ++i) {
        const XlsObj& object = d->sheetObjects[i];
        if (object.type != XlsObject_chart || object.chart == nullptr)
            continue;
        std::uint8_t anchor[18];
        // The nine anchor words are written back as bytes, low byte first, so that
        // XlsAnchor_toRect can serve both file versions.
        for (std::uint32_t k = 0; k < 9; ++k) {
            anchor[2 * k] = std::uint8_t(object.fields[XlsObj_anchorField + k]);
            anchor[2 * k + 1] = std::uint8_t(object.fields[XlsObj_anchorField + k] >> 8);
        }
        std::int32_t rect[4];
        XlsAnchor_toRect(sheet, 0, 0, rect, anchor);
        e = placeChart(state, drawing, rect, object.chart);
    }
    // From here on the steps run after errors as well. The pointers are cleared because they
    // belong to the caller and may not outlive this call.
    Umo_Node_release(document, drawing);
    d->build = nullptr;
    d->placer = nullptr;
    d->placerData = nullptr;
    XlsDrawings_dropSheet(d);
    return e;
}

// Owns the rule from the moment it is called and frees it on every path, so callers must not touch
// it again. It works only while XlsImport_drawSheetShapes has set a build; otherwise it fails with
// Err_nullArgument.
ErrorNumber XlsImport_addStyleRule(void* user, Umo_Rule* rule, std::uint32_t* styleId)
{
    auto* state = static_cast<XlsImportState*>(user);
    XlsDrawings* d = state != nullptr ? state->drawings : nullptr;
    if (d == nullptr || d->build == nullptr || d->build->base == nullptr) {
        Umo_Rule_free(rule);
        return Err_nullArgument;
    }
    XlsDocumentBuild* build = d->build;
    const std::uint32_t id = build->nextStyleId;
    ErrorNumber e = Umo_Rule_addIdPart(rule, id);
    if (e == Err_none)
        e = Umo_StyleSheet_addRule(build->base, &rule);
    // The style sheet was given the address of the pointer, so the free comes after that call and
    // uses the pointer as the call left it.
    Umo_Rule_free(rule);
    ERR_TRY(e);
    // The number is used up only on success, so after a failed rule the next one gets the same id.
    ++build->nextStyleId;
    *styleId = id;
    return Err_none;
}

ErrorNumber XlsImport_shapeClient(void* user, Umo_Node* node, OfficeArtShape* shape, OfficeArtAnchor* anchor,
                                  std::int32_t)
{
    auto* state = static_cast<XlsImportState*>(user);
    XlsDrawings* d = state != nullptr ? state->drawings : nullptr;
    if (d == nullptr)
        return Err_none;
    const XlsClientEntry* data = clientOf(d, shape->clientData);
    const XlsClientEntry* text = clientOf(d, shape->clientTextbox);
    if (data == nullptr && text == nullptr)
        return Err_none;
    std::int64_t x0 = anchor->x, y0 = anchor->y;
    // A negative width or height gives edges in the wrong order; the swaps below restore left
    // before right and top before bottom.
    std::int64_t x1 = x0 + anchor->width, y1 = y0 + anchor->height;
    if (x1 < x0)
        std::swap(x0, x1);
    if (y1 < y0)
        std::swap(y0, y1);
    std::int32_t turn = 0;
    // Property 136 is the text flow. Values 1, 3 and 5 turn the text a quarter one way and 2 the
    // other way; the rest, or no property, leave it level.
    if (const OfficeArtProperty* flow = OfficeArt_getProperty(136, shape->properties)) {
        if (flow->op == 1 || flow->op == 3 || flow->op == 5)
            turn = k_quarterTurn;
        else if (flow->op == 2)
            turn = -k_quarterTurn;
    }
    if (turn != 0) {
        // Turned about the box's centre.
        const std::int64_t cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
        // Half the height becomes half the width and the reverse. A box of 400 by 100 at the
        // origin has its centre at 200, 50 and becomes x 150 to 250, y -150 to 250; turning the
        // text then fits it to the shape again.
        const std::int64_t hw = (y1 - y0) / 2, hh = (x1 - x0) / 2;
        x0 = cx - hw;
        x1 = cx + hw;
        y0 = cy - hh;
        y1 = cy + hh;
    }
    std::int32_t rect[4] = {clampLength(x0), clampLength(y0), clampLength(x1), clampLength(y1)};
    // Applied after the swap, so the insets act on the edges of the rectangle the text is laid out
    // in.
    inset(shape, rect);
    ERR_TRY(placeClient(state, node, rect, turn, data));
    return placeClient(state, node, rect, turn, text);
}

ErrorNumber XlsImport_fontStyleId(XlsImportState* state, std::uint32_t* styleId, std::uint32_t font)
{
    *styleId = 0;
    // Font index 4 is never written: the indexes after it are one lower.
    if (font >= 4)
        --font;
    // An index past the font table is no error: the id stays 0 and the text goes in without a font
    // style.
    if (font >= state->fontCount || state->fontStyleIds == nullptr)
        return Err_none;
    // Each font gets its rule once; later runs with the same font reuse the id.
    if (state->fontStyleIds[font] != 0) {
        *styleId = state->fontStyleIds[font];
        return Err_none;
    }
    const XlsFont* f = state->fonts[font];
    Umo_Property properties[5];
    std::uint32_t n = 0;
    std::uint32_t nameLength = 0;
    while (f->name != nullptr && f->name[nameLength] != 0)
        ++nameLength;
    if (nameLength > 0) {
        // The property gets a copy of its own, terminator included, so that freeing the properties
        // below leaves the font's name alone. A font without a name gets no family at all.
        auto* copy = static_cast<char16_t*>(Heap_alloc((std::size_t(nameLength) + 1) * sizeof(char16_t)));
        if (copy == nullptr)
            return Err_outOfMemory;
        std::memcpy(copy, f->name, (std::size_t(nameLength) + 1) * sizeof(char16_t));
        properties[n] = Umo_Property{};
        Umo_Property_setString(&properties[n++], UmoProp_fontFamily, copy, nameLength);
    }
    // Heights are in twips, 1440 to the inch: 200, which is 10 points, gives 9102.
    properties[n++] = Umo_Property_length(UmoProp_fontSize, clampLength(std::int64_t(f->height) * 65536 / 1440));
    properties[n++] = Umo_Property_keyword(UmoProp_fontWeight, f->weight >= 600 ? UmoKw_bold : UmoKw_normal);
    properties[n++] = Umo_Property_keyword(UmoProp_fontStyle, (f->flags & 2) != 0 ? UmoKw_italic : UmoKw_normal);
    // Opaque black unless the font's colour lies in the palette. Only three bytes are copied over
    // it, so the alpha of 255 stays.
    std::uint8_t rgba[4] = {0, 0, 0, 255};
    if (f->colour < SheetBook_paletteEntries)
        std::memcpy(rgba, state->book->palette[f->colour], 3);
    properties[n] = Umo_Property{};
    Umo_Property_setColour(&properties[n++], UmoProp_color, rgba);
    const ErrorNumber e = addRule(state, properties, n, styleId);
    for (std::uint32_t i = 0; i < n; ++i)
        Umo_Property_free(&properties[i]);
    ERR_TRY(e);
    // Stored only after success, so a failed attempt is made again the next time the font is
    // needed.
    state->fontStyleIds[font] = *styleId;
    return Err_none;
}
