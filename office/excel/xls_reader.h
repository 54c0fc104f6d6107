// Excel workbook reader: the BIFF5 and BIFF8 record streams of a workbook
// (the "Workbook" or "Book" stream of a compound file) read into the workbook
// model and, sheet by sheet, into worksheet states of cells with their
// cached values, rows, column ranges, merged ranges, margins, header and
// footer. Formulas are never evaluated: only the results the file caches.
#pragma once

#include <cstdint>

#include "office/excel/sheet_book.h"
#include "platform/context.h"
#include "platform/error.h"

struct Chart;
struct CompoundFile;
struct XlsDrawings;
struct CompoundFileStream;

// Record types the reader acts on.
enum XlsRecordType : std::uint16_t {
    XlsRecord_dimensions5 = 0x0000,
    XlsRecord_formula = 0x0006,
    XlsRecord_eof = 0x000A,
    XlsRecord_header = 0x0014,
    XlsRecord_footer = 0x0015,
    XlsRecord_externSheet = 0x0017,
    XlsRecord_dateMode = 0x0022,
    XlsRecord_leftMargin = 0x0026,
    XlsRecord_bottomMargin = 0x0029,
    XlsRecord_filePass = 0x002F,
    XlsRecord_font = 0x0031,
    XlsRecord_continue = 0x003C,
    XlsRecord_defColWidth = 0x0055,
    XlsRecord_colInfo = 0x007D,
    XlsRecord_boundSheet = 0x0085,
    XlsRecord_palette = 0x0092,
    XlsRecord_shrFmla = 0x00BC,
    XlsRecord_mulRk = 0x00BD,
    XlsRecord_mulBlank = 0x00BE,
    XlsRecord_rString = 0x00D6,
    XlsRecord_xf = 0x00E0,
    XlsRecord_mergeCells = 0x00E5,
    XlsRecord_sst = 0x00FC,
    XlsRecord_labelSst = 0x00FD,
    XlsRecord_supBook = 0x01AE,
    XlsRecord_hlink = 0x01B8,
    XlsRecord_dimensions = 0x0200,
    XlsRecord_blank = 0x0201,
    XlsRecord_number = 0x0203,
    XlsRecord_label = 0x0204,
    XlsRecord_boolErr = 0x0205,
    XlsRecord_string = 0x0207,
    XlsRecord_row = 0x0208,
    XlsRecord_font2 = 0x0231,
    XlsRecord_defaultRowHeight = 0x0225,
    XlsRecord_window2 = 0x023E,
    XlsRecord_rk = 0x027E,
    XlsRecord_style = 0x0293,
    XlsRecord_format = 0x041E,
    XlsRecord_shrFmla2 = 0x04BC,
    XlsRecord_bof = 0x0809,
};

constexpr std::uint16_t Xls_biff5 = 0x0500;
constexpr std::uint16_t Xls_biff8 = 0x0600;
// BIFF sheets have 256 columns and 65536 rows.
constexpr std::uint32_t Xls_maxColumns = 256;
constexpr std::uint32_t Xls_maxRows = 65536;

struct XlsRecordHeader {
    std::uint16_t type;
    std::uint16_t length;
};

struct XlsBof {
    std::uint16_t version;
    std::uint16_t type;  // 0x0005 globals, 0x0006 VB module, 0x0010 worksheet, 0x0020 chart, 0x0040 macro, 0x0100 workspace
};

// Kinds of a cell's value.
enum XlsCellKind : std::uint8_t {
    XlsCell_blank = 0,
    XlsCell_boolean = 1,
    XlsCell_integer = 2,
    XlsCell_number = 3,
    XlsCell_error = 4,
    XlsCell_string = 5,
    XlsCell_hiddenResult = 8,  // a formula result that is not shown
};

struct XlsCell {
    std::uint16_t xf;
    std::uint8_t kind;    // XlsCellKind
    std::uint8_t stored;  // 1 for a cell a record gave, 0 for a blank that filled the row out
    std::int32_t owner;   // the shared-string index a string borrows, -1 when the cell owns it
    union {
        std::uint32_t boolean;
        std::int32_t integer;
        double number;
        const char* error;   // static
        SheetString* string; // owned (heap record and text) when owner is -1
    } value;
};

struct XlsRow {
    std::uint16_t row;
    std::uint16_t height;    // twips; bit 15: the default height
    std::uint16_t format;    // the ROW record's cell-format word
    std::uint16_t flags;     // the ROW record's option flags
    std::uint32_t capacity;  // columns the row spans (cells or the ROW record's bound)
    std::uint32_t recorded;  // 1 once the row's ROW record is read (a row is made by its first cell too)
    XlsCell* cells;          // in the sheet's arena, capacity entries once allocated
};

// The blocks the rows and cells of a sheet are taken from, freed together.
struct XlsArenaChunk {
    XlsArenaChunk* next;
    std::size_t used, size;  // bytes after the record
};

struct XlsRange {
    std::uint16_t firstRow, lastRow, firstColumn, lastColumn;
};

struct XlsColumnRange {
    std::uint16_t first, last, width, xf;
};

struct XlsSheetState {
    char16_t* header;        // owned
    char16_t* footer;        // owned
    double margins[4];       // left, right, top, bottom; inches
    std::uint32_t firstRow;  // used range: rows firstRow..rowEnd-1, columns firstColumn..columnEnd-1
    std::uint32_t rowEnd;
    std::uint16_t firstColumn;
    std::uint16_t columnEnd;
    std::uint32_t defaultRowHeight;  // twips in the upper 16 bits
    std::uint32_t* rowHeights;       // owned, made at the finish
    std::uint16_t defaultColumnWidth;  // characters
    std::uint16_t* columnWidths;     // owned, 1/256 character, made at the finish
    XlsRow** rows;                   // owned (the rows in the arena), sorted by row number
    std::uint32_t rowCount, rowCapacity;
    std::uint32_t lastRowFound;
    XlsArenaChunk* arena;            // owned: the rows and their cell arrays
    std::uint32_t ownedStrings;      // string cells that own their text were stored (freed one by one)
    std::uint32_t implicitRows;      // rows made by their cells, not (yet) by a ROW record
    std::uint32_t columnsLate;       // a column range came after such a row
    std::uint32_t refs;              // the reader's reference, and those of sheets that keep its cells
    XlsRange* merges;                // owned
    std::uint32_t mergeCount;
    XlsColumnRange* columns;         // owned, in file order
    std::uint32_t columnCount;
    std::uint16_t windowFlags;       // bit 1 grid lines, bit 4 zero values, bit 6 right to left
    std::uint32_t columnExtent;      // the widest row's capacity (at least 10)
};

struct XlsSheetEntry {
    std::uint32_t position;    // of the sheet's BOF in the workbook stream
    std::int32_t type;         // 0 worksheet, 1 macro, 2 chart, 6 VB module; -1 once read
    std::uint8_t visibility;   // 0 visible, 1 hidden, 2 very hidden
    XlsSheetState* state;      // worksheets only
    XlsSheetEntry* next;
    char16_t* name;            // owned
};

struct XlsFont {
    std::uint16_t height;  // twips
    std::uint16_t weight;
    std::uint8_t colour;   // palette entry
    std::uint32_t escapement;
    std::uint32_t underline;
    std::uint16_t flags;   // bit 1 italic, bit 3 strike-out
    std::uint8_t nameWide;
    char16_t* name;        // owned
};

struct XlsExternSheet {
    std::uint16_t book, first, last;
};

struct XlsImportState;

// What becomes of each worksheet once it is read: the importer builds it into
// the document, nimbo xlscells prints it. number counts sheets from 1.
// chartSheetRead (may be null) gets each chart sheet, finished (may be null)
// the whole workbook once every substream is read and the charts' sheet
// references are resolved, while the worksheets' cells are still at hand.
struct XlsSheetSink {
    void* data;
    ErrorNumber (*sheetRead)(void* data, XlsImportState* state, XlsSheetEntry* entry, std::uint32_t number);
    ErrorNumber (*chartSheetRead)(void* data, XlsImportState* state, XlsSheetEntry* entry, std::uint32_t number,
                                  Chart* chart);
    ErrorNumber (*finished)(void* data, XlsImportState* state);
};

// A chart read from the workbook: a chart sheet's, or one embedded in the
// worksheet of tab number sheet (from 1).
struct XlsChartEntry {
    Chart* chart;  // one reference held
    std::uint32_t sheet;
    std::uint32_t embedded;  // 0 a chart sheet, 1 embedded, XlsChart_anchored
};

// An embedded chart placed over its sheet at its drawing anchor: it takes no
// page of its own.
constexpr std::uint32_t XlsChart_anchored = 2;

struct XlsImportState {
    EngineContext* ctx;
    std::uint32_t date1904;
    CompoundFileStream* stream;
    CompoundFile* file;
    std::uint32_t streamSize;
    // The workbook stream is read through a window of it: a sheet's records
    // are a few bytes each, and each read of the compound file looks its
    // sector up and copies it out again.
    std::uint8_t* window;      // owned, XlsStream_windowSize bytes once the first record is read
    std::uint32_t windowStart;  // the stream position of window[0]
    std::uint32_t windowLength, windowAt;  // bytes held, and the read position in them
    std::uint16_t version;
    XlsSheetEntry* sheets;
    XlsExternSheet* externSheets;
    std::uint16_t externSheetCount;
    XlsFont** fonts;
    std::uint16_t fontCount, fontCapacity;
    SheetWorkbook* book;
    std::uint32_t* fontStyleIds;
    char16_t** externalBooks;  // names, null for a book that gives none
    std::uint16_t externalBookCount;
    const XlsSheetSink* sink;
    XlsChartEntry* charts;  // owned, in reading order
    std::uint32_t chartCount, chartCapacity;
    std::uint32_t currentSheet;  // the tab being read, from 1
    XlsDrawings* drawings;       // owned: the drawing group and the current sheet's drawing, or null
};

constexpr std::uint32_t XlsStream_windowSize = 64 * 1024;

// The workbook stream through the state's window, with the compound file's
// results: an exact read (3599 past the stream's end, the rest read), a seek
// to a position (3601 beyond the size) or by a step (modulo 2^32, so a two's
// complement moves back), and the position.
[[nodiscard]] ErrorNumber XlsStream_read(XlsImportState* state, void* bytes, std::uint32_t n);
[[nodiscard]] ErrorNumber XlsStream_seek(XlsImportState* state, std::uint32_t position);
[[nodiscard]] ErrorNumber XlsStream_skip(XlsImportState* state, std::uint32_t step);
std::uint32_t XlsStream_tell(const XlsImportState* state);

// Reads the workbook of a compound file: the globals, then every sheet in
// order, handing each worksheet to sink (may be null). 13825 without a
// workbook stream, 13824 and the other Excel errors, the compound file's
// errors, 1.
[[nodiscard]] ErrorNumber XlsImport_read(EngineContext* ctx, CompoundFile* file, const XlsSheetSink* sink);

// Record access for the chart reader: the 4-byte header, a body read whole
// into bytes (65536 bytes of room), a body skipped, and a step back over a
// header just read.
[[nodiscard]] ErrorNumber Xls_readRecordHeader(XlsImportState* state, XlsRecordHeader* header);
[[nodiscard]] ErrorNumber Xls_readRecordBody(XlsImportState* state, const XlsRecordHeader& header,
                                             std::uint8_t* bytes);
[[nodiscard]] ErrorNumber Xls_skipRecord(XlsImportState* state, const XlsRecordHeader& header);
[[nodiscard]] ErrorNumber Xls_stepBack(XlsImportState* state);
// An embedded chart's substream whose BOF was just read, kept with the
// state's charts (the state holds the reference; *out borrows it).
[[nodiscard]] ErrorNumber Xls_readEmbeddedChart(XlsImportState* state, Chart** out);
// The worksheet state of tab index (from 0) while the workbook is read, or
// null for other sheet kinds and tabs beyond the list.
const XlsSheetState* XlsImport_sheetState(const XlsImportState* state, std::uint32_t index);

// True when the compound file has a workbook stream ("Workbook" or "Book",
// in any case) directly under its root.
bool XlsImport_hasWorkbook(const CompoundFile* file);
// Decodes a BOF body: 0 for BIFF5 and BIFF8, 13836 for 0x0680, 13830 else.
[[nodiscard]] ErrorNumber Xls_decodeBof(const std::uint8_t* body, std::uint32_t length, XlsBof* out);
// The RK value as a cell's kind and value.
void Xls_decodeRk(std::uint32_t rk, XlsCell* cell);
// The static text of a BIFF error code ("#NULL!" for unknown codes).
const char* Xls_errorName(std::uint8_t code);
// The palette entry of a BIFF colour index.
std::uint8_t Xls_paletteIndex(std::uint32_t colour);
// The book's cell format of an XF index, or null.
const SheetCellFormat* XlsImport_cellFormat(const XlsImportState* state, std::uint32_t index);
// The row record of a row number, or null.
const XlsRow* XlsRows_find(XlsRow* const* rows, std::uint32_t count, std::uint32_t row);
// A further reference to a finished worksheet state: a sheet that makes its
// rows' texts when they are shown reads the cells in place. Read-only from
// then on; freed by the last release.
XlsSheetState* XlsSheetState_retain(XlsSheetState* sheet);
void XlsSheetState_release(XlsSheetState* sheet);
// The cell at (row, column) of a finished sheet; a blank cell formatted by
// its row or column range where the sheet stores none.
XlsCell XlsSheetState_cellAt(const XlsSheetState* sheet, std::uint32_t row, std::uint32_t column);
