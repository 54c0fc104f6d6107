// Excel importer: its registration (MIME score, sniff, load), which reads a
// workbook and builds each visible worksheet into a page holding a sheet
// node, and the sheet body of sheet nodes.
#include "office/xls_import.h"

#include "engine/document/doc_props.h"
#include "engine/document/importer.h"
#include "engine/document/module_hooks.h"
#include "engine/layout/sheet_layout.h"
#include "net/doc_kind.h"
#include "net/vfs.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "office/compound_file.h"
#include "office/excel/chart_model.h"
#include "office/excel/chart_render.h"
#include "office/excel/xls_drawing.h"
#include "office/excel/xls_reader.h"
#include "office/excel/xls_sheet.h"
#include "platform/heap.h"

namespace {

constexpr Umo_PayloadClass k_sheetClass = {
    .destroy = [](Umo_Document*, void* payload) { Sheet_free(static_cast<Sheet*>(payload)); },
    .release = nullptr,
    .clone = nullptr,
};

// A chart waiting in its group until the whole workbook is read: its
// series may refer to sheets after it.
struct ChartPlace {
    Chart* chart;     // one reference
    Umo_Node* group;  // one reference
    std::int32_t x, y;  // where the group's first child puts the chart's corner
};

struct ImportBuild {
    XlsDocumentBuild build;
    ChartPlace* places;
    std::uint32_t count, capacity;
    std::uint32_t serial;  // names the book's chart members
    SheetWorkbook* book;   // kept alive by the charts' members until they are drawn
};

void releasePlace(ImportBuild* b, const ChartPlace& place)
{
    // The last member gone frees the book.
    SheetBook_removeObject(b->book, place.chart);
    XlsChart_release(place.chart);
    Umo_Node_release(b->build.document, place.group);
}

// An empty fixed-layout group for chart under page, drawn once the load has
// read every sheet, its content placed from x, y; the chart becomes a member
// of the book, named from a counter.
ErrorNumber placeChart(ImportBuild* b, XlsImportState* state, Umo_Node* page, Chart* chart, std::uint32_t embedded,
                       std::int32_t x = 0, std::int32_t y = 0)
{
    if (b->count == b->capacity) {
        const std::uint32_t capacity = b->capacity + 8;
        auto* grown = static_cast<ChartPlace*>(Heap_realloc(b->places, capacity * sizeof(ChartPlace)));
        if (grown == nullptr)
            return Err_outOfMemory;
        b->places = grown;
        b->capacity = capacity;
    }
    ERR_TRY(XlsChart_addMember(state->book, chart, &b->serial, int(embedded)));
    b->book = state->book;
    Umo_Node* group = nullptr;
    ErrorNumber e = XlsChart_addRef(chart);
    if (e == Err_none) {
        e = Umo_Node_create(b->build.document, page, Umo_Insert_lastChild, 0, &group);
        // The first child places the group's content at fixed positions.
        Umo_PropertyValue origin{UmoProp_position, UmoType_pair, 0, {x, y}};
        if (e == Err_none)
            e = Umo_Node_createStyle(b->build.document, group, Umo_Insert_lastChild, nullptr, &origin);
        if (e != Err_none) {
            releasePlace(b, ChartPlace{chart, group, x, y});
            return e;
        }
    } else {
        SheetBook_removeObject(state->book, chart);
        return e;
    }
    b->places[b->count++] = ChartPlace{chart, group, x, y};
    return Err_none;
}

// A chart of a sheet's drawing, at the top-left corner of its rectangle.
ErrorNumber placeAnchoredChart(void* data, XlsImportState* state, Umo_Node* parent, Chart* chart)
{
    return placeChart(static_cast<ImportBuild*>(data), state, parent, chart, 1, chart->left, chart->top);
}

// Each visible worksheet becomes a page of the document with its drawing
// over the grid; an embedded chart that the drawing does not place follows
// on a page of its own after the sheet's grid.
ErrorNumber buildSheet(void* data, XlsImportState* state, XlsSheetEntry* entry, std::uint32_t number)
{
    auto* b = static_cast<ImportBuild*>(data);
    if (entry->visibility != 0 || entry->state == nullptr)
        return Err_none;
    Sheet* sheet = nullptr;
    ERR_TRY(XlsImport_buildSheet(state, entry->state, &sheet));
    const bool drawn = state->drawings != nullptr &&
                       (state->drawings->shapes != nullptr || state->drawings->sheetObjectCount > 0);
    if (sheet != nullptr || drawn) {
        Umo_Node* page = nullptr;
        ERR_TRY(XlsImport_buildPage(&b->build, state, entry->state, sheet, number, entry->name, &page));
        // The page's node holds the sheet from here on.
        ErrorNumber e = XlsImport_drawSheetShapes(state, &b->build, sheet, page, placeAnchoredChart, b);
        Umo_Node_release(b->build.document, page);
        ERR_TRY(e);
    }
    static const XlsSheetState k_noSheet{};
    for (std::uint32_t i = 0; i < state->chartCount; ++i) {
        if (state->charts[i].embedded != 1 || state->charts[i].sheet != number)
            continue;
        Umo_Node* page = nullptr;
        ERR_TRY(XlsImport_buildPage(&b->build, state, &k_noSheet, nullptr, number, entry->name, &page));
        const ErrorNumber e = placeChart(b, state, page, state->charts[i].chart, 1);
        Umo_Node_release(b->build.document, page);
        ERR_TRY(e);
    }
    return Err_none;
}

// A visible chart sheet is a page of its own.
ErrorNumber buildChartSheet(void* data, XlsImportState* state, XlsSheetEntry* entry, std::uint32_t number,
                            Chart* chart)
{
    auto* b = static_cast<ImportBuild*>(data);
    if (entry->visibility != 0)
        return Err_none;
    static const XlsSheetState k_noSheet{};
    Umo_Node* page = nullptr;
    ERR_TRY(XlsImport_buildPage(&b->build, state, &k_noSheet, nullptr, number, entry->name, &page));
    ErrorNumber e = placeChart(b, state, page, chart, 0);
    Umo_Node_release(b->build.document, page);
    return e;
}

// Once every sheet is read, each chart is drawn into its group.
ErrorNumber drawCharts(void* data, XlsImportState* state)
{
    auto* b = static_cast<ImportBuild*>(data);
    ErrorNumber first = Err_none;
    for (std::uint32_t i = 0; i < b->count; ++i) {
        ChartPlace& place = b->places[i];
        if (first == Err_none) {
            XlsChart_scaleLayout(place.chart);
            first = XlsChart_renderAt(state->ctx, b->build.document, place.group, place.chart, place.x, place.y);
        }
        releasePlace(b, place);
    }
    b->count = 0;
    return first;
}

}  // namespace

ErrorNumber XlsImport_mimeScore(EngineContext*, Importer*, const char16_t* mimeType, std::int32_t* score)
{
    *score = Importer_mimeTypeScore(mimeType, "application/vnd.ms-excel");
    if (*score == 0)
        *score = Importer_mimeTypeScore(mimeType, "application/excel");
    return Err_none;
}

ErrorNumber XlsImport_sniff(EngineContext*, Importer*, VfsHandle* stream, std::int32_t* score, std::uint32_t* kind)
{
    *score = 0;
    *kind = 0;
    bool compound = false;
    ERR_TRY(CompoundFile_sniff(stream, &compound));
    if (!compound)
        return Err_none;
    CompoundFile* file = nullptr;
    ErrorNumber err = CompoundFile_open(stream, &file);
    if (err == Err_none && XlsImport_hasWorkbook(file)) {
        *score = 100;
        *kind = DocKind_excel;
    }
    CompoundFile_close(&file);
    if (err == Err_outOfMemory)
        return err;
    return Vfs_seek(stream, 0, 0);
}

ErrorNumber XlsImport_load(EngineContext* ctx, Importer*, void*, VfsHandle* stream, Umo_Document* document,
                           Umo_Node* node)
{
    CompoundFile* file = nullptr;
    ErrorNumber err = CompoundFile_open(stream, &file);
    if (err == Err_none)
        err = Umo_Document_setKind(document, Umo_DocKind_excel);
    if (err == Err_none)
        err = Umo_Document_takeStreamInfo(document, stream);
    ImportBuild build{{document, node, nullptr, 0}, nullptr, 0, 0, 0, nullptr};
    const XlsSheetSink sink{&build, buildSheet, buildChartSheet, drawCharts};
    if (err == Err_none)
        err = XlsImport_read(ctx, file, &sink);
    // A load that failed before its charts were drawn leaves their groups
    // empty.
    for (std::uint32_t i = 0; i < build.count; ++i)
        releasePlace(&build, build.places[i]);
    Heap_free(build.places);
    CompoundFile_close(&file);
    ErrorNumber closed = Vfs_close(stream);
    return err != Err_none ? err : closed;
}

void XlsImport_release(EngineContext*, Importer*) {}

ErrorNumber XlsImport_register(EngineContext*, Importer* record, void*)
{
    record->mimeScore = XlsImport_mimeScore;
    record->sniff = XlsImport_sniff;
    record->load = XlsImport_load;
    record->loadPage = nullptr;
    record->dropState = nullptr;
    record->release = XlsImport_release;
    record->privateData = nullptr;
    record->enabled = 1;
    return Err_none;
}

void Sheet_free(Sheet* sheet)
{
    SheetModel_free(sheet);
}

ErrorNumber XlsImport_registerPayload(EngineContext* ctx)
{
    return Umo_registerPayloadClass(ctx, Umo_Payload_sheet, &k_sheetClass);
}
