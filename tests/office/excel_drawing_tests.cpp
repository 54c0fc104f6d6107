// Excel drawings: the drawing group and the worksheet drawings joined from
// their records (LibreOffice's drawings.xls and drawings laid out by hand,
// broken ones included), the client objects the shapes find, and cell
// anchors turned into page rectangles.
#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

#include "engine/layout/sheet_layout.h"
#include "net/vfs.h"
#include "office/compound_file.h"
#include "office/excel/xls_drawing.h"
#include "office/excel/xls_reader.h"
#include "office/office_art.h"
#include "platform/error.h"
#include "tests/office/excel_test_support.h"
#include "tests/office/office_test_support.h"
#include "tests/support/alloc_failure.h"

using namespace excel_test;

namespace {

std::string narrow(const char16_t* text, std::uint32_t count)
{
    std::string out;
    for (std::uint32_t i = 0; text != nullptr && i < count; ++i)
        out += text[i] < 0x80 ? char(text[i]) : '?';
    return out;
}

// What a test learns of each worksheet's drawing while it is read.
struct Shape {
    std::uint16_t type;
    bool picture;
    std::vector<std::uint16_t> anchor;  // the cell anchor's nine words after the flags
    std::uint32_t objectType;           // of the client data's OBJ, 0 without
    std::string text;                   // of the client text box's TXO
};

struct Drawings {
    std::vector<std::vector<Shape>> sheets;
};

const XlsClientEntry* client(const XlsImportState* state, const OfficeArtClientBytes& record)
{
    if (record.data == nullptr || record.length != 8)
        return nullptr;
    std::uint32_t index = 0;
    std::memcpy(&index, record.data + 4, 4);
    const XlsClientList& list = state->drawings->clients;
    return index < list.count ? &list.entries[index] : nullptr;
}

ErrorNumber collect(void* data, XlsImportState* state, XlsSheetEntry*, std::uint32_t)
{
    auto* out = static_cast<Drawings*>(data);
    out->sheets.emplace_back();
    if (state->drawings == nullptr || state->drawings->shapes == nullptr)
        return 0;
    const OfficeArtShapeList* list = state->drawings->shapes;
    for (std::uint32_t i = 1; i <= list->count; ++i) {
        const OfficeArtShape& s = list->entries[i];
        if (s.level != 1)
            continue;
        Shape shape{s.shapeType, OfficeArt_getProperty(260, s.properties) != nullptr, {}, 0, {}};
        if (s.clientAnchor.length == 18)
            for (int k = 1; k < 9; ++k)
                shape.anchor.push_back(std::uint16_t(s.clientAnchor.data[2 * k] | s.clientAnchor.data[2 * k + 1] << 8));
        if (const XlsClientEntry* e = client(state, s.clientData); e != nullptr && e->kind == XlsClient_object)
            shape.objectType = e->object.type;
        if (const XlsClientEntry* e = client(state, s.clientTextbox); e != nullptr && e->kind == XlsClient_text)
            shape.text = narrow(e->text.text, e->text.count);
        out->sheets.back().push_back(shape);
    }
    return 0;
}

ErrorNumber readBytes(const std::string& bytes, Drawings* drawings)
{
    return excel_test::readWorkbook(bytes, XlsSheetSink{drawings, collect, nullptr, nullptr});
}

std::string fixture()
{
    return office_test::readFile(std::string(OFFICE_TESTDATA) + "/xls/drawings.xls");
}

// OfficeArt records laid out by hand.
std::string art(std::uint16_t verInstance, std::uint16_t type, const std::string& body)
{
    std::string out;
    add16(&out, verInstance);
    add16(&out, type);
    add32(&out, std::uint32_t(body.size()));
    return out + body;
}

std::string anchorBytes(std::uint16_t c1, std::uint16_t dx1, std::uint16_t r1, std::uint16_t dy1, std::uint16_t c2,
                        std::uint16_t dx2, std::uint16_t r2, std::uint16_t dy2)
{
    std::string out;
    for (std::uint16_t v : {std::uint16_t(0), c1, dx1, r1, dy1, c2, dx2, r2, dy2})
        add16(&out, v);
    return out;
}

// A shape container: FSP (rectangle, anchored), client anchor, then an empty
// client record of type clientType.
std::string shapeContainer(std::uint32_t id, std::uint16_t clientType)
{
    std::string fsp;
    add32(&fsp, id);
    add32(&fsp, 0xA00);  // anchored, has a shape type
    return art(0x000F, 0xF004,
               art(0x0012, 0xF00A, fsp) + art(0x0000, 0xF010, anchorBytes(1, 0, 1, 0, 3, 512, 4, 128)) +
                   art(0x0000, clientType, ""));
}

std::string groupRecords()
{
    std::string fdgg;
    add32(&fdgg, 1026);
    add32(&fdgg, 2);
    add32(&fdgg, 2);
    add32(&fdgg, 1);
    return record(XlsRecord_msoDrawingGroup, art(0x000F, 0xF000, art(0x0000, 0xF006, fdgg)));
}

// A TXO of text (8-bit characters) with its two CONTINUE records.
std::string textObject(const std::string& text)
{
    std::string body;
    add16(&body, 0x0012);
    add16(&body, 0);
    body.append(6, '\0');
    add16(&body, std::uint32_t(text.size()));
    add16(&body, 16);
    add32(&body, 0);
    std::string runs;
    for (std::uint32_t first : {0u, std::uint32_t(text.size())}) {
        add16(&runs, first);
        add16(&runs, 0);
        add32(&runs, 0);
    }
    return record(XlsRecord_txo, body) + record(XlsRecord_continue, std::string(1, '\0') + text) +
           record(XlsRecord_continue, runs);
}

std::string objRecord(std::uint16_t type, std::uint16_t id)
{
    std::string body;
    add16(&body, 0x15);
    add16(&body, 0x12);
    add16(&body, type);
    add16(&body, id);
    body.append(14, '\0');
    add32(&body, 0);  // ftEnd
    return record(XlsRecord_obj, body);
}

// A sheet drawing of two shapes split as a writer splits it: the first
// shape's records end with its client data (an OBJ follows), the second's
// client text box is in a second MSODRAWING record (its TXO follows).
std::string sheetDrawing()
{
    std::string fdg;
    add32(&fdg, 2);
    add32(&fdg, 1026);
    const std::string first = shapeContainer(1025, 0xF011);
    const std::string second = shapeContainer(1026, 0xF00D);
    std::string fspgr(16, '\0'), patriarchFsp;
    add32(&patriarchFsp, 1024);
    add32(&patriarchFsp, 0x5);  // group, patriarch
    const std::string patriarch = art(0x000F, 0xF004, art(0x0001, 0xF009, fspgr) + art(0x0002, 0xF00A, patriarchFsp));
    const std::string group = art(0x000F, 0xF003, patriarch + first + second);
    const std::string whole = art(0x000F, 0xF002, art(0x0010, 0xF008, fdg) + group);
    const std::size_t split = whole.size() - second.size();
    return record(XlsRecord_msoDrawing, whole.substr(0, split)) + objRecord(XlsObject_picture, 1) +
           record(XlsRecord_msoDrawing, whole.substr(split)) + textObject("Boxed");
}

std::string bookWith(const std::string& group, const std::string& sheet)
{
    return compoundFile(workbook(basicGlobals() + group, {number(0, 0, 1) + sheet}));
}

}  // namespace

TEST(XlsDrawing, FixtureShowsPicturesShapesTextBoxAndComment)
{
    Drawings drawings;
    ASSERT_EQ(readBytes(fixture(), &drawings), 0u);
    ASSERT_EQ(drawings.sheets.size(), 1u);
    const std::vector<Shape>& shapes = drawings.sheets[0];
    int pictures = 0, comments = 0, ellipses = 0;
    std::string text;
    for (const Shape& s : shapes) {
        EXPECT_EQ(s.anchor.size(), 8u);
        pictures += s.picture && s.objectType == XlsObject_picture;
        comments += s.objectType == XlsObject_comment;
        ellipses += s.type == 3;
        if (!s.text.empty() && s.objectType != XlsObject_comment)
            text = s.text;
    }
    EXPECT_EQ(pictures, 3);  // the PNG, the JPEG and the metafile
    EXPECT_EQ(comments, 1);
    EXPECT_EQ(ellipses, 1);
    EXPECT_EQ(text, "Text in a box.");
    // The JPEG sits from E2 to F5 (columns and rows counted from 0).
    bool jpeg = false;
    for (const Shape& s : shapes)
        jpeg |= s.picture && s.anchor.size() == 8 && s.anchor[0] == 4 && s.anchor[2] == 1;
    EXPECT_TRUE(jpeg);
}

TEST(XlsDrawing, DrawingSplitOverRecordsFindsItsObjects)
{
    Drawings drawings;
    ASSERT_EQ(readBytes(bookWith(groupRecords(), sheetDrawing()), &drawings), 0u);
    ASSERT_EQ(drawings.sheets.size(), 1u);
    ASSERT_EQ(drawings.sheets[0].size(), 2u);
    EXPECT_EQ(drawings.sheets[0][0].objectType, XlsObject_picture);
    EXPECT_EQ(drawings.sheets[0][0].text, "");
    EXPECT_EQ(drawings.sheets[0][1].objectType, 0u);
    EXPECT_EQ(drawings.sheets[0][1].text, "Boxed");
    EXPECT_EQ(drawings.sheets[0][1].anchor, (std::vector<std::uint16_t>{1, 0, 1, 0, 3, 512, 4, 128}));
}

TEST(XlsDrawing, WithoutADrawingGroupTheDrawingIsSkipped)
{
    Drawings drawings;
    ASSERT_EQ(readBytes(bookWith("", sheetDrawing()), &drawings), 0u);
    ASSERT_EQ(drawings.sheets.size(), 1u);
    EXPECT_TRUE(drawings.sheets[0].empty());
}

TEST(XlsDrawing, BrokenRecordsAreRefused)
{
    std::string fdg;
    add32(&fdg, 1);
    add32(&fdg, 1025);
    const std::string drawing = art(0x000F, 0xF002, art(0x0010, 0xF008, fdg));
    // A container claiming more bytes than the stream holds.
    std::string huge = drawing;
    huge[4] = char(0xF0);
    huge[7] = char(0x7F);
    // A drawing cut short and continued by a cell record.
    const std::string cut = record(XlsRecord_msoDrawing, drawing.substr(0, 12)) + number(1, 0, 2);
    // A CONTINUE that runs past the drawing's size.
    const std::string overrun = record(XlsRecord_msoDrawing, drawing.substr(0, 12)) +
                                record(XlsRecord_continue, drawing.substr(12) + std::string(40, 'x'));
    // A TXO whose text record is missing.
    std::string txo;
    add16(&txo, 0);
    add16(&txo, 0);
    txo.append(6, '\0');
    add16(&txo, 5);
    add16(&txo, 16);
    add32(&txo, 0);
    const std::string noText =
        record(XlsRecord_msoDrawing, drawing) + record(XlsRecord_txo, txo) + number(1, 0, 2);
    // A chart object without its substream.
    const std::string noBof = record(XlsRecord_msoDrawing, drawing.substr(0, 12)) +
                              objRecord(XlsObject_chart, 1) + number(1, 0, 2);
    struct Case {
        const char* name;
        std::string group, sheet;
    } cases[] = {
        {"group larger than the stream", record(XlsRecord_msoDrawingGroup, huge.substr(0, 8)), ""},
        {"group continued by another record",
         record(XlsRecord_msoDrawingGroup, art(0x000F, 0xF000, std::string(16, '\0')).substr(0, 12)) +
             number(0, 0, 1),
         ""},
        {"drawing larger than the stream", groupRecords(), record(XlsRecord_msoDrawing, huge.substr(0, 12))},
        {"drawing continued by a cell", groupRecords(), cut},
        {"continue past the drawing", groupRecords(), overrun},
        {"text object without its text", groupRecords(), noText},
        {"chart object without its BOF", groupRecords(), noBof},
    };
    for (const Case& c : cases) {
        Drawings drawings;
        EXPECT_EQ(readBytes(bookWith(c.group, c.sheet), &drawings), Err_xlsStructure) << c.name;
    }
}

TEST(XlsDrawing, ReadSurvivesEveryAllocationFailure)
{
    const std::string bytes = fixture();
    const long runs = AllocFailure_loop([&]() -> ErrorNumber {
        Drawings drawings;
        return readBytes(bytes, &drawings);
    });
    EXPECT_GT(runs, 20);
}

TEST(XlsAnchor, RectanglesOverTheGrid)
{
    std::int32_t widths[3] = {65536, 131072, 65536};
    std::int32_t tops[3] = {0, 16384, 49152};
    Sheet sheet{};
    sheet.columnCount = 3;
    sheet.columnWidths = widths;
    sheet.rowCount = 2;
    sheet.rowTops = tops;
    const std::string cells[] = {
        anchorBytes(1, 0, 1, 0, 2, 512, 1, 128),   // B2 to the middle of C2
        anchorBytes(0, 256, 0, 64, 0, 1024, 0, 256),  // a quarter into A1 to its far corner
        anchorBytes(4, 0, 3, 0, 5, 0, 4, 0),       // beyond the grid: last column and row repeat
        anchorBytes(0, 4000, 0, 900, 1, 0, 1, 0),  // offsets past the cell end at its far edge
    };
    const std::int32_t expected[][4] = {
        {65536 + 1000, 16384 + 2000, 196608 + 32768 + 1000, 16384 + 16384 + 2000},
        {16384 + 1000, 4096 + 2000, 65536 + 1000, 16384 + 2000},
        {262144 + 65536 + 1000, 49152 + 32768 + 2000, 262144 + 131072 + 1000, 49152 + 65536 + 2000},
        {65536 + 1000, 16384 + 2000, 65536 + 1000, 16384 + 2000},
    };
    for (int i = 0; i < 4; ++i) {
        std::int32_t rect[4];
        XlsAnchor_toRect(&sheet, 1000, 2000, rect, reinterpret_cast<const std::uint8_t*>(cells[i].data()));
        EXPECT_EQ(std::vector<std::int32_t>(rect, rect + 4), std::vector<std::int32_t>(expected[i], expected[i] + 4))
            << "case " << i;
    }
    // Right to left: columns counted from the grid's right edge (4 inches wide).
    sheet.rtl = 1;
    std::int32_t rect[4];
    XlsAnchor_toRect(&sheet, 0, 0, rect, reinterpret_cast<const std::uint8_t*>(cells[0].data()));
    EXPECT_EQ(rect[0], 262144 - 196608 - 32768);
    EXPECT_EQ(rect[2], 262144 - 65536);
}
