// Excel drawings: the workbook's drawing group (MSODRAWINGGROUP and its
// CONTINUE records), each worksheet's drawing (MSODRAWING records with the
// OBJ and TXO records between them) joined into one buffer for the Office
// drawing reader, the shapes placed over the sheet's page by their cell
// anchors and drawn by the shape renderer, and text boxes and embedded
// charts turned into document content.
#pragma once

#include <cstdint>

#include "office/excel/xls_reader.h"
#include "platform/error.h"

struct Chart;
struct OfficeArtAnchor;
struct OfficeArtClientBytes;
struct OfficeArtDrawingGroup;
struct OfficeArtShape;
struct OfficeArtShapeList;
struct Sheet;
struct Umo_Document;
struct Umo_Node;
struct Umo_Rule;
struct XlsDocumentBuild;

// Record types of drawings.
enum : std::uint16_t {
    XlsRecord_obj = 0x005D,
    XlsRecord_imData = 0x007F,
    XlsRecord_msoDrawingGroup = 0x00EB,
    XlsRecord_msoDrawing = 0x00EC,
    XlsRecord_txo = 0x01B6,
};

// Object types (the OBJ record's ot) the drawings act on.
enum : std::uint32_t {
    XlsObject_chart = 5,
    XlsObject_picture = 8,
    XlsObject_comment = 25,
};

// The picture data that follows a picture's OBJ record (IMDATA).
struct XlsImageData {
    std::uint32_t length;
    std::uint16_t format;
    std::uint16_t environment;
    std::uint8_t* bytes;  // owned, length bytes
};

// An OBJ record.
struct XlsObj {
    std::uint32_t type;
    std::uint16_t id;
    Chart* chart;          // one reference, for a chart object, else null
    XlsImageData* image;   // owned, for a picture followed by IMDATA, else null
    // An Excel 5/95 object's own fields: the object count, ten 16-bit words
    // from offset 6 (the id, then an 18-byte cell anchor: flags, left
    // column and offset, top row and offset, right column and offset,
    // bottom row and offset), the macro formula's length and the option
    // bytes that follow it.
    std::uint32_t count;
    std::uint16_t fields[10];
    std::uint16_t macroLength;
    std::uint8_t options[6];
};

// The words of an Excel 5/95 object that make its cell anchor.
constexpr std::uint32_t XlsObj_anchorField = 1;

struct XlsTextRun {
    std::uint32_t first;  // the first character the run formats
    std::uint16_t font;   // font index
};

// A TXO record with its text and formatting runs.
struct XlsTextObject {
    std::uint16_t count;    // characters
    char16_t* text;         // owned, count characters, null without text
    std::uint32_t runCount;
    XlsTextRun* runs;       // owned
    std::uint16_t rotation;
    std::uint16_t flags;    // bits 1-3 horizontal alignment, 4-6 vertical
};

enum : std::uint32_t {
    XlsClient_text = 0,
    XlsClient_object = 1,
};

// An OBJ or TXO record met inside a drawing: key is the number of drawing
// bytes held when it appeared, which is where the reader stands when it
// meets the empty client record of the shape it belongs to.
struct XlsClientEntry {
    std::uint32_t key;
    std::uint32_t kind;  // XlsClient_
    XlsTextObject text;
    XlsObj object;
};

struct XlsClientList {
    std::uint32_t count, capacity;
    XlsClientEntry* entries;  // owned
};

// Places a chart of a drawing over the page: the chart's rectangle is set,
// parent is the fixed-layout group of the sheet's drawing. The importer
// takes a reference of its own when it keeps the chart.
using XlsChartPlacer = ErrorNumber (*)(void* data, XlsImportState* state, Umo_Node* parent, Chart* chart);

// What the drawings of one workbook hold while it loads (the state's
// drawings).
struct XlsDrawings {
    std::uint8_t* groupBuffer;      // the drawing group's bytes, owned
    std::uint32_t groupSize;
    OfficeArtDrawingGroup* group;   // owned, null without a drawing group
    XlsClientList clients;          // of the current worksheet's drawing
    // The current worksheet's Excel 5/95 objects (OBJ records among its
    // cells), in file order.
    XlsObj* sheetObjects;           // owned
    std::uint32_t sheetObjectCount, sheetObjectCapacity;
    OfficeArtShapeList* shapes;     // the current worksheet's drawing, owned
    // While a sheet's page is drawn: where its text boxes and charts go.
    XlsDocumentBuild* build;
    XlsChartPlacer placer;
    void* placerData;
    std::uint32_t lineStyle;        // the style id of a text box's lines, once made
};

// Largest drawing the reader joins from its records: beyond it a drawing is
// refused with 13824 rather than gathered.
constexpr std::uint32_t XlsDrawing_maxSize = 64u << 20;

// MSODRAWINGGROUP in the globals (its header just read): the group's
// container joined from its CONTINUE and MSODRAWINGGROUP records and opened
// as the workbook's drawing group. 13824 for a container continued by
// another record or overrunning its length, the drawing reader's errors, 1.
[[nodiscard]] ErrorNumber XlsImport_readDrawingGroup(XlsImportState* state, const XlsRecordHeader& header);
// MSODRAWING in a worksheet (its header just read): the sheet's drawing with
// its OBJ and TXO records, read into the state's shape list and client list.
// Without a drawing group, or for a body shorter than 9 bytes, the record is
// skipped. 13824, the chart reader's and the drawing reader's errors, 1.
[[nodiscard]] ErrorNumber XlsImport_readDrawing(XlsImportState* state, const XlsRecordHeader& header);
// An OBJ record (header just read; biff5: the Excel 5/95 layout, else the
// BIFF8 one) with the records that belong to it: a chart's substream, a
// picture's IMDATA. 13824, chart errors, 1.
[[nodiscard]] ErrorNumber Xls_readObj(XlsImportState* state, const XlsRecordHeader& header, XlsObj* object,
                                      bool biff5 = false);
// An Excel 5/95 OBJ record among a worksheet's cells (header just read),
// kept in the current worksheet's object list until its page is drawn; an
// object past the list's 65535 is read and let go. Xls_readObj's errors.
[[nodiscard]] ErrorNumber XlsImport_readSheetObject(XlsImportState* state, const XlsRecordHeader& header);
// A TXO record (header just read) with its CONTINUE records: the text, then
// the formatting runs. 13824 when they are missing, 1.
[[nodiscard]] ErrorNumber Xls_readTextObject(XlsImportState* state, const XlsRecordHeader& header,
                                             XlsTextObject* text);
void XlsObj_free(XlsObj* object);
void XlsTextObject_free(XlsTextObject* text);
void XlsClientList_free(XlsClientList* list);
// Drops the current worksheet's shape and client lists (null accepted).
void XlsDrawings_dropSheet(XlsDrawings* drawings);
// Frees the state's drawings (null accepted).
void XlsDrawings_free(XlsDrawings* drawings);

// The page rectangle {left, top, right, bottom} (16.16 inches) of an
// 18-byte cell anchor over sheet's grid, offset by x and y. Columns and rows
// beyond the grid take its last width and height; a sheet running right to
// left counts columns from the right edge.
void XlsAnchor_toRect(const Sheet* sheet, std::int32_t x, std::int32_t y, std::int32_t rect[4],
                      const std::uint8_t anchor[18]);

// Draws the current worksheet's drawing over its page: a fixed-layout group
// made first in page holds the shapes at their anchors (x and y offsets
// from the sheet's top-left corner), text boxes and, through placer, charts.
// Comments are not drawn. The shape and client lists are freed. Document
// errors, 1.
[[nodiscard]] ErrorNumber XlsImport_drawSheetShapes(XlsImportState* state, XlsDocumentBuild* build,
                                                    const Sheet* sheet, Umo_Node* page, XlsChartPlacer placer,
                                                    void* placerData);

// The drawing group's callbacks. The rule callback gives a rule the next
// style id of the workbook's base style sheet (which takes the rule, also on
// failure); the shape callback places a shape's text box or chart; the
// client callback fills an empty client record with the client entry whose
// key is the reader's position.
[[nodiscard]] ErrorNumber XlsImport_addStyleRule(void* user, Umo_Rule* rule, std::uint32_t* styleId);
[[nodiscard]] ErrorNumber XlsImport_shapeClient(void* user, Umo_Node* node, OfficeArtShape* shape,
                                                OfficeArtAnchor* anchor, std::int32_t rotation);
[[nodiscard]] ErrorNumber XlsImport_clientData(void* user, OfficeArtClientBytes* record);
// The style id of font index's rule (made once a font); 0 for an index
// beyond the font list.
[[nodiscard]] ErrorNumber XlsImport_fontStyleId(XlsImportState* state, std::uint32_t* styleId, std::uint32_t font);
