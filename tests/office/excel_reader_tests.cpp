// The Excel workbook reader and the workbook model: workbooks laid out by
// hand (each record a test is about, broken ones included), the fixtures of
// testdata/office/xls made by gnumeric, LibreOffice and Spreadsheet::WriteExcel,
// and the model's tables and members.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "net/vfs.h"
#include "office/compound_file.h"
#include "office/excel/number_format.h"
#include "office/excel/sheet_book.h"
#include "office/excel/xls_reader.h"
#include "platform/heap.h"
#include "tests/office/excel_test_support.h"
#include "tests/office/office_test_support.h"
#include "tests/support/alloc_failure.h"

using namespace excel_test;

namespace {

std::pair<int, int> at(int row, int column)
{
    return {row, column};
}

// Gives one char for each UTF-16 unit and '?' for units of 0x80 and above, so expected strings
// stay ASCII; a null text gives an empty string.
std::string narrow(const char16_t* text)
{
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out += *text < 0x80 ? char(*text) : '?';
    return out;
}

// What a test learns of the sheets read: each cell as "kind:value".
struct Sheets {
    // One map for each sheet collected, keyed by row and column. Blank cells are left out, so
    // tests ask count() whether a cell is absent: operator[] would insert an empty string.
    std::vector<std::map<std::pair<int, int>, std::string>> cells;
    std::vector<std::string> names;
    std::vector<int> visibility;
    // Runs on over all sheets in one list, unlike the other members, which hold one entry for each
    // sheet.
    std::vector<std::string> formatted;  // "row,column=text" of the cells that show a value
    std::vector<std::uint32_t> rowEnds;
    std::vector<std::string> headers;
};

// Keeps integer and number apart ("i:" against "n:"), so a test sees which kind the reader chose
// as well as the value. Fifteen significant digits hide binary rounding, so -37 / 100 prints as
// -0.37.
std::string describe(const XlsCell& cell)
{
    char number[64];
    switch (cell.kind) {
    case XlsCell_boolean: return "b:" + std::to_string(cell.value.boolean);
    case XlsCell_integer: return "i:" + std::to_string(cell.value.integer);
    case XlsCell_number: std::snprintf(number, sizeof number, "n:%.15g", cell.value.number); return number;
    case XlsCell_error: return std::string("e:") + cell.value.error;
    case XlsCell_string: return "s:" + narrow(cell.value.string != nullptr ? cell.value.string->text : nullptr);
    case XlsCell_hiddenResult: return "hidden";
    default: return "blank";
    }
}

// The sheet callback handed to the reader. It copies what it needs out of the sheet state into the
// Sheets behind data, and runs numeric cells through the formatter to record the text they would
// show.
ErrorNumber collect(void* data, XlsImportState* state, XlsSheetEntry* entry, std::uint32_t)
{
    auto* sheets = static_cast<Sheets*>(data);
    std::map<std::pair<int, int>, std::string> cells;
    const XlsSheetState* sheet = entry->state;
    for (std::uint32_t i = 0; i < sheet->rowCount; ++i) {
        const XlsRow* row = sheet->rows[i];
        // A row can be present without a cell array, for instance when only its format is known.
        if (row->cells == nullptr)
            continue;
        // Goes over the whole capacity, not a count of used cells; slots that were never filled
        // are passed over by their blank kind.
        for (std::uint32_t c = 0; c < row->capacity; ++c) {
            const XlsCell& cell = row->cells[c];
            if (cell.kind == XlsCell_blank)
                continue;
            cells[{row->row, int(c)}] = describe(cell);
            std::uint32_t kind = SheetValue_none;
            // The formatter takes an untyped pointer into the union, so kind must name the member
            // that is really set. Only numbers and integers go on to it; other kinds leave the
            // loop turn here, already described.
            const void* value = &cell.value;
            if (cell.kind == XlsCell_number)
                kind = SheetValue_number;
            else if (cell.kind == XlsCell_integer)
                kind = SheetValue_integer;
            else
                continue;
            const SheetCellFormat* xf = XlsImport_cellFormat(state, cell.xf);
            SheetString out{};
            // A cell whose format index finds no entry falls back to number format 0 with no
            // format code.
            const ErrorNumber error = SheetFormat_formatValue(xf != nullptr ? xf->numberFormat : 0,
                                                              xf != nullptr ? xf->code : nullptr, kind, value, 1,
                                                              &out, nullptr, 2048, "en-us");
            if (error != 0)
                return error;
            sheets->formatted.push_back(std::to_string(row->row) + "," + std::to_string(c) + "=" + narrow(out.text));
            // The formatted text belongs to the caller, so it is freed once its narrow copy is
            // stored.
            Heap_free(out.text);
        }
    }
    // Stored only after every cell has been formatted: a formatter error returns earlier and
    // leaves no entry for this sheet in the vectors filled here.
    sheets->cells.push_back(cells);
    sheets->names.push_back(narrow(entry->name));
    sheets->visibility.push_back(entry->visibility);
    sheets->rowEnds.push_back(sheet->rowEnd);
    sheets->headers.push_back(narrow(sheet->header));
    return 0;
}

// Takes a whole compound file, such as a fixture; readWorkbook wraps a bare workbook stream first.
// Results are appended to the sheets given, so a test that reads twice into one object must clear
// it before using index 0.
ErrorNumber readBytes(const std::string& bytes, Sheets* sheets)
{
    return excel_test::readWorkbook(bytes, XlsSheetSink{sheets, collect, nullptr, nullptr});
}

ErrorNumber readWorkbook(const std::string& stream, Sheets* sheets, const std::u16string& name = u"Workbook")
{
    return readBytes(compoundFile(stream, name), sheets);
}

// An RK cell record: row, column and format index 15, then the packed 32-bit value. The lowest bit
// means hundredths and the next bit an integer; the other 30 bits hold the integer or the top of a
// double.
std::string rk(std::uint16_t row, std::uint16_t column, std::uint32_t value)
{
    std::string rest;
    add32(&rest, value);
    return record(0x027E, cell(row, column, 15, rest));
}

// ---------------------------------------------------------------------------
// Records

TEST(XlsReader, ReadsCellsOfEveryKind)
{
    // The BOOLERR body ends in a value byte and a flag byte: flag 0 makes the value a boolean,
    // flag 1 an error code, here 7 for #DIV/0!.
    std::string boolErr = cell(3, 0, 15);
    boolErr += char(1);
    boolErr += char(0);
    std::string errorCell = cell(3, 1, 15);
    errorCell += char(0x07);
    errorCell += char(1);
    // The RK values take different paths: 2000 hundredths divide evenly and stay the integer 20,
    // -37 hundredths must become the number -0.37, and 0x3FF00000 has both low bits clear, so it
    // is the upper half of the double 1.0.
    std::string sheet = number(0, 0, 1.5) + label8(0, 1, "hello") + rk(1, 0, (2000u << 2) | 3) +
                        rk(1, 1, std::uint32_t(-37 * 4) | 3) + rk(1, 2, 0x3FF00000) + record(0x0205, boolErr) +
                        record(0x0205, errorCell) + record(0x0201, cell(4, 3, 15));
    Sheets sheets;
    ASSERT_EQ(readWorkbook(workbook(basicGlobals(), {sheet}), &sheets), 0u);
    ASSERT_EQ(sheets.cells.size(), 1u);
    auto& cells = sheets.cells[0];
    EXPECT_EQ(cells[at(0, 0)], "n:1.5");
    EXPECT_EQ(cells[at(0, 1)], "s:hello");
    EXPECT_EQ(cells[at(1, 0)], "i:20");
    EXPECT_EQ(cells[at(1, 1)], "n:-0.37");
    EXPECT_EQ(cells[at(1, 2)], "n:1");
    EXPECT_EQ(cells[at(3, 0)], "b:1");
    EXPECT_EQ(cells[at(3, 1)], "e:#DIV/0!");
    EXPECT_EQ(sheets.names[0], "Sheet1");
}

TEST(XlsReader, DecodesRkValues)
{
    // Covers the four settings of the two low bits. 0x3FF00001 is the double 1.0 with the
    // hundredths bit set, hence 0.01; (5 << 2) | 2 is a plain integer; the negative cases check
    // that the shift down by two keeps the sign.
    struct RkCase {
        std::uint32_t rk;
        std::uint8_t kind;
        double value;
    } const cases[] = {
        {std::uint32_t(-37 * 4) | 3, XlsCell_number, -0.37}, {(2000u << 2) | 3, XlsCell_integer, 20},
        {0x3FF00000, XlsCell_number, 1.0},                     {0x3FF00001, XlsCell_number, 0.01},
        {(5u << 2) | 2, XlsCell_integer, 5},                   {std::uint32_t(-5 * 4) | 2, XlsCell_integer, -5},
    };
    for (const RkCase& c : cases) {
        XlsCell cell{};
        Xls_decodeRk(c.rk, &cell);
        EXPECT_EQ(cell.kind, c.kind) << c.rk;
        // Reads the union member that the decoded kind names, as the other one would give
        // meaningless bits.
        EXPECT_DOUBLE_EQ(cell.kind == XlsCell_integer ? double(cell.value.integer) : cell.value.number, c.value)
            << c.rk;
    }
}

TEST(XlsReader, CustomFormatsReachTheirCells)
{
    // The cell formats added here get indexes 16 and 17, after those of basicGlobals, which end at
    // 15. Cell 0,0 therefore reaches the custom code through two steps: format 16, then number
    // format 164.
    const std::string globals = basicGlobals() + format8(164, "0.000") + xf8(0, 164, false) + xf8(0, 14, false);
    const std::string sheet = number(0, 0, 2.5, 16) + number(0, 1, 40000, 17) + number(0, 2, 0.5, 15);
    Sheets sheets;
    ASSERT_EQ(readWorkbook(workbook(globals, {sheet}), &sheets), 0u);
    EXPECT_EQ(sheets.formatted, (std::vector<std::string>{"0,0=2.500", "0,1=06/07/2009", "0,2=0.5"}));
}

TEST(XlsReader, FormatIndexBeyondTheTableDropsThatFormatOnly)
{
    // Number format 2000 lies past the model's highest index, 1024. The record is dropped without
    // failing the read, and format 164 after it must still arrive.
    const std::string globals = basicGlobals() + format8(2000, "0.0") + format8(164, "0.000") + xf8(0, 164, false);
    Sheets sheets;
    ASSERT_EQ(readWorkbook(workbook(globals, {number(0, 0, 1, 16)}), &sheets), 0u);
    EXPECT_EQ(sheets.formatted, (std::vector<std::string>{"0,0=1.000"}));
}

TEST(XlsReader, FormulaResults)
{
    // Builds a FORMULA record: the cell header, eight bytes of cached result, the options word,
    // four unused bytes and an empty token list. Bit 3 of the options (value 8) marks a shared
    // formula.
    auto formula = [](std::uint16_t row, std::uint16_t column, const std::string& result, std::uint16_t options) {
        std::string rest = result;
        add16(&rest, options);
        rest.append(4, '\0');
        add16(&rest, 0);  // no formula tokens
        return record(0x0006, cell(row, column, 15, rest));
    };
    // A cached result that is not a number has 0xFFFF in its last two bytes. Byte 0 then gives the
    // type (0 string, 1 boolean, 2 error, 3 empty) and byte 2 the boolean or error code.
    auto special = [](std::uint8_t type, std::uint8_t value) {
        std::string result(8, '\0');
        result[0] = char(type);
        result[2] = char(value);
        result[6] = result[7] = char(0xFF);
        return result;
    };
    std::string numberResult;
    addDouble(&numberResult, 6.25);
    std::string stringBody;
    // Body of the STRING record: a 16-bit length, a zero flag byte for 8-bit characters, then the
    // text.
    add16(&stringBody, 3);
    stringBody += '\0';
    stringBody += "abc";
    const std::string sheet = formula(0, 0, numberResult, 0) + formula(0, 1, special(1, 1), 0) +
                              formula(0, 2, special(2, 0x2A), 0) + formula(0, 3, special(2, 0x55), 0) +
                              formula(0, 4, special(3, 0), 0) +
                              // a shared formula: SHRFMLA, then the string result
                              formula(1, 0, special(0, 0), 8) + record(0x04BC, std::string(10, '\0')) +
                              record(0x0207, stringBody) +
                              // a record between the formula and its string
                              formula(1, 1, special(0, 0), 0) + record(0x0221, std::string(14, '\0')) +
                              record(0x0207, stringBody) +
                              // a shared formula whose next record is not SHRFMLA
                              formula(2, 0, numberResult, 8) + number(2, 1, 7);
    Sheets sheets;
    ASSERT_EQ(readWorkbook(workbook(basicGlobals(), {sheet}), &sheets), 0u);
    auto& cells = sheets.cells[0];
    EXPECT_EQ(cells[at(0, 0)], "n:6.25");
    EXPECT_EQ(cells[at(0, 1)], "b:1");
    EXPECT_EQ(cells[at(0, 2)], "e:#N/A");
    // 0x55 is not a known error code, so the name falls back to #NULL!.
    EXPECT_EQ(cells[at(0, 3)], "e:#NULL!");
    EXPECT_EQ(cells.count(at(0, 4)), 0u);
    // A string result only announces that the text follows in a STRING record; the reader has to
    // get past the SHRFMLA or other record in between and still match the text to its formula.
    EXPECT_EQ(cells[at(1, 0)], "s:abc");
    EXPECT_EQ(cells[at(1, 1)], "s:abc");
    EXPECT_EQ(cells[at(2, 0)], "n:6.25");
    // Looking for a SHRFMLA consumes the header of the next record. When it is something else the
    // reader has to step back, or this cell would be lost.
    EXPECT_EQ(cells[at(2, 1)], "n:7");

    // The announced string never comes: the next records are numbers, and the read ends in a
    // structure error rather than an empty cell.
    const std::string missing = formula(0, 0, special(0, 0), 0) + number(0, 1, 1) + number(0, 2, 2);
    EXPECT_EQ(readWorkbook(workbook(basicGlobals(), {missing}), &sheets), Err_xlsStructure);
}

TEST(XlsReader, SharedStringsAcrossContinueRecords)
{
    // Two strings: "ab" + "cd" split over a CONTINUE that switches to 16-bit
    // characters, and a rich string with a phonetic block running into the
    // next CONTINUE.
    std::string sst;
    // The table opens with two counts, total uses and distinct strings, both 3 here.
    add32(&sst, 3);
    add32(&sst, 3);
    add16(&sst, 4);
    sst += '\0';
    sst += "ab";
    std::string first = sst;
    std::string second;
    // When characters are split, the CONTINUE record starts with a fresh flag byte. Here 1
    // switches to two bytes a character, so "c" and "d" each need a zero byte after them, while
    // "ab" before the split took one byte each.
    second += char(1);
    second += "c";
    second += '\0';
    second += "d";
    second += '\0';
    add16(&second, 2);
    second += char(0x0C);  // runs and a phonetic block
    // The fields stand in a fixed order: run count, phonetic size in bytes, characters, the runs
    // at four bytes each (here position 0, font 5), then the phonetic bytes.
    add16(&second, 1);
    add32(&second, 6);
    second += "xy";
    add16(&second, 0);
    add16(&second, 5);
    second += "PHO";  // three of the six phonetic bytes
    // This split falls outside the characters, so no flag byte is repeated. The reader must skip
    // exactly the three phonetic bytes still owed, or the length of "z" would be read from the
    // wrong place.
    std::string third = "NET";
    add16(&third, 1);
    third += '\0';
    third += "z";
    const std::string globals = basicGlobals() + record(0x00FC, first) + record(0x003C, second) +
                                record(0x003C, third);
    std::string sheet;
    // Four cells for three strings, so the last one carries an index past the end of the table.
    for (std::uint32_t i = 0; i < 4; ++i) {
        std::string rest;
        add32(&rest, i);
        sheet += record(0x00FD, cell(0, std::uint16_t(i), 15, rest));
    }
    Sheets sheets;
    ASSERT_EQ(readWorkbook(workbook(globals, {sheet}), &sheets), 0u);
    auto& cells = sheets.cells[0];
    EXPECT_EQ(cells[at(0, 0)], "s:abcd");
    EXPECT_EQ(cells[at(0, 1)], "s:xy");
    EXPECT_EQ(cells[at(0, 2)], "s:z");
    EXPECT_EQ(cells.count(at(0, 3)), 0u);  // beyond the table: blank
}

TEST(XlsReader, SharedStringCountIsCappedByTheBytesLeft)
{
    std::string sst;
    add32(&sst, 0xFFFFFFFF);
    add32(&sst, 0x7FFFFFFF);
    add16(&sst, 1);
    sst += '\0';
    sst += "q";
    std::string rest;
    add32(&rest, 0);
    Sheets sheets;
    // Without the cap the table would ask for 2^31 entries; with it the
    // strings that are there are read and the record runs out.
    const ErrorNumber error =
        readWorkbook(workbook(basicGlobals() + record(0x00FC, sst), {record(0x00FD, cell(0, 0, 15, rest))}), &sheets);
    // Either outcome is accepted; what counts is that the read comes back without having allocated
    // by the claimed count.
    EXPECT_TRUE(error == Err_xlsStructure || error == 0) << error;
}

TEST(XlsReader, ShortRecordBodiesAreStructureErrors)
{
    // Each record is cut short inside its fixed fields: the number has four of its eight value
    // bytes, and the row six of sixteen.
    const std::string shortNumber = record(0x0203, cell(0, 0, 15, "1234"));
    const std::string shortRow = record(0x0208, std::string(6, '\0'));
    const std::string shortXf = record(0x00E0, std::string(8, '\0'));
    Sheets sheets;
    EXPECT_EQ(readWorkbook(workbook(basicGlobals(), {shortNumber}), &sheets), Err_xlsStructure);
    EXPECT_EQ(readWorkbook(workbook(basicGlobals(), {shortRow}), &sheets), Err_xlsStructure);
    EXPECT_EQ(readWorkbook(workbook(basicGlobals() + shortXf, {number(0, 0, 1)}), &sheets), Err_xlsStructure);
    std::string longLabel = cell(0, 0, 15);
    // Claims 200 characters where five follow, so the length has to be checked against the
    // record's end before copying.
    add16(&longLabel, 200);
    longLabel += '\0';
    longLabel += "short";
    EXPECT_EQ(readWorkbook(workbook(basicGlobals(), {record(0x0204, longLabel)}), &sheets), Err_xlsStructure);
}

TEST(XlsReader, DimensionsAreCappedByTheBytesLeft)
{
    // First row, row bound, first column, column bound and a reserved word. The bounds are claims
    // of the file and far exceed what its few records could fill.
    std::string dimensions;
    add32(&dimensions, 0);
    add32(&dimensions, 0xFFFFFFF0);
    add16(&dimensions, 0);
    add16(&dimensions, 0xFFFF);
    add16(&dimensions, 0);
    Sheets sheets;
    ASSERT_EQ(readWorkbook(workbook(basicGlobals(), {record(0x0200, dimensions) + number(0, 0, 1)}), &sheets), 0u);
    // The limit is 1025 rows: one for each four bytes, the size of a record header, in 4096 bytes,
    // plus one. Taken at its word, the record would ask for over four billion.
    EXPECT_LE(sheets.rowEnds[0], 4096u / 4 + 1);
}

TEST(XlsReader, RowsPendingCellsAndRowFormats)
{
    std::string row;
    add16(&row, 2);   // row
    add16(&row, 0);   // first column
    add16(&row, 3);   // column bound
    add16(&row, 300); // height
    row.append(4, '\0');
    // In these options 0x0080 says that the row has a format of its own, whose index is the word
    // that follows: 15 here, and 16 in the second row, the format added to the globals below.
    add16(&row, 0x0180);
    add16(&row, 15);
    std::string formatted;
    add16(&formatted, 4);
    add16(&formatted, 0);
    add16(&formatted, 2);
    // The top bit of the height word marks the default height.
    add16(&formatted, 0x8000);
    formatted.append(4, '\0');
    add16(&formatted, 0x0180);
    add16(&formatted, 16);
    // A cell before its ROW record, a cell of a row with no ROW record, and
    // a second record for the same cell (the latest wins).
    const std::string sheet = number(7, 1, 1) + number(7, 1, 2) + record(0x0208, row) + number(2, 5, 3) +
                              record(0x0208, formatted) + number(4, 12, 4);
    Sheets sheets;
    ASSERT_EQ(readWorkbook(workbook(basicGlobals() + xf8(0, 0, false), {sheet}), &sheets), 0u);
    auto& cells = sheets.cells[0];
    EXPECT_EQ(cells[at(7, 1)], "n:2");
    EXPECT_EQ(cells[at(2, 5)], "n:3");
    EXPECT_EQ(cells[at(4, 12)], "n:4");
}

TEST(XlsReader, EmbeddedChartSubstreamsAreNotTheSheets)
{
    // A chart's substream (with its own cached numbers and a nested
    // substream) sits between the sheet's cells.
    const std::string chart = bof(0x0600, 0x0020) + number(0, 0, 99) + bof(0x0600, 0x0020) + eof() +
                              number(1, 0, 98) + eof();
    // The nested EOF closes only the inner substream. A reader that took it for the chart's end
    // would store 98 at row 1, and one that ignored the chart's BOF would store 99 at row 0; the
    // size check of 2 catches both.
    const std::string sheet = number(0, 1, 1) + chart + number(2, 1, 2);
    Sheets sheets;
    ASSERT_EQ(readWorkbook(workbook(basicGlobals(), {sheet}), &sheets), 0u);
    auto& cells = sheets.cells[0];
    EXPECT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[at(0, 1)], "n:1");
    EXPECT_EQ(cells[at(2, 1)], "n:2");
}

TEST(XlsReader, HeaderMergesAndHiddenSheets)
{
    auto headerRecord = [](std::uint16_t type, const std::string& text) {
        std::string body;
        add16(&body, std::uint32_t(text.size()));
        body += '\0';
        return record(type, body + text);
    };
    // One merged range, rows 0 to 1 and columns 0 to 2.
    std::string merge;
    add16(&merge, 1);
    add16(&merge, 0);
    add16(&merge, 1);
    add16(&merge, 0);
    add16(&merge, 2);
    // Of two header records in one sheet the first is kept.
    const std::string first = headerRecord(0x0014, "first") + headerRecord(0x0014, "second") +
                              record(0x00E5, merge) + number(0, 0, 1);
    std::string globals = basicGlobals();
    std::string stream = workbook(globals, {first, number(0, 0, 2)});
    // Hide the second sheet: its BOUNDSHEET's hidden-state byte.
    const std::size_t at = stream.find("Sheet2") - 4;
    stream[at] = 1;
    Sheets sheets;
    ASSERT_EQ(readWorkbook(stream, &sheets), 0u);
    ASSERT_EQ(sheets.cells.size(), 2u);
    EXPECT_EQ(sheets.headers[0], "first");
    EXPECT_EQ(sheets.visibility[0], 0);
    EXPECT_EQ(sheets.visibility[1], 1);
}

TEST(XlsReader, WorkbookStreamAndVersions)
{
    Sheets sheets;
    const std::string stream = workbook(basicGlobals(), {number(0, 0, 1)});
    // Both "Workbook" and "Book" name the stream, whatever the case of the letters.
    EXPECT_EQ(readWorkbook(stream, &sheets, u"Book"), 0u);
    EXPECT_EQ(readWorkbook(stream, &sheets, u"WORKBOOK"), 0u);
    EXPECT_EQ(readWorkbook(stream, &sheets, u"BOOK"), 0u);
    EXPECT_EQ(readWorkbook(stream, &sheets, u"Other"), Err_xlsNoWorkbook);
    std::string beta = stream;
    // The stream opens with the globals' BOF: four bytes of record header, then the version in
    // bytes 4 and 5 and the substream type in bytes 6 and 7, low byte first. This makes the
    // version 0x0680, and the change to the old copy makes it 0x0400.
    beta[4] = char(0x80);
    beta[5] = 0x06;
    EXPECT_EQ(readWorkbook(beta, &sheets), Err_xlsBofBeta);
    std::string old = stream;
    old[5] = 0x04;
    EXPECT_EQ(readWorkbook(old, &sheets), Err_xlsBofVersion);
    // A worksheet whose BOF says BIFF5 is read as the workbook's BIFF8.
    sheets = {};
    // The results are cleared first because reads append; otherwise index 0 would still be the
    // sheet of the first read.
    ASSERT_EQ(readWorkbook(workbook(basicGlobals(), {label8(0, 0, "x")}, 0x0500), &sheets), 0u);
    EXPECT_EQ(sheets.cells[0][std::make_pair(0, 0)], "s:x");
    // The first substream must be the globals.
    std::string notGlobals = stream;
    notGlobals[6] = 0x10;
    EXPECT_EQ(readWorkbook(notGlobals, &sheets), Err_xlsStructure);
}

TEST(XlsReader, SheetSubstreamTypes)
{
    const std::string stream = workbook(basicGlobals(), {number(0, 0, 1)});
    // The sheet's BOF is the last BOF in the stream; its type word follows the version.
    const std::size_t sheetBof = stream.rfind(std::string("\x09\x08", 2));
    for (std::uint16_t type : {0x0040, 0x0100, 0x0006}) {
        std::string changed = stream;
        changed[sheetBof + 6] = char(type & 0xFF);
        changed[sheetBof + 7] = char(type >> 8);
        Sheets sheets;
        EXPECT_EQ(readWorkbook(changed, &sheets), 0u) << type;
        // These substream types are passed over: the read succeeds, but the sheet callback is not
        // called. A type the reader does not know is an error instead.
        EXPECT_TRUE(sheets.cells.empty()) << type;
    }
    std::string unknown = stream;
    unknown[sheetBof + 6] = 0x30;
    Sheets sheets;
    EXPECT_EQ(readWorkbook(unknown, &sheets), Err_xlsStructure);
}

TEST(XlsReader, EncryptedWorkbookFails)
{
    Sheets sheets;
    const std::string globals = basicGlobals() + record(0x002F, std::string(6, '\0'));
    EXPECT_EQ(readWorkbook(workbook(globals, {number(0, 0, 1)}), &sheets), Err_xlsEncrypted);
    // The error comes while the globals are read, before any sheet reaches the callback.
    EXPECT_TRUE(sheets.cells.empty());
}

TEST(XlsReader, CellFormatNamingAMissingFontFails)
{
    Sheets sheets;
    const std::string globals = basicGlobals() + xf8(9, 0, false);
    EXPECT_EQ(readWorkbook(workbook(globals, {number(0, 0, 1)}), &sheets), Err_xlsNoSuchFont);
    // Font index 5 is the fifth FONT record: there is no font 4.
    const std::string fifth = basicGlobals() + xf8(5, 0, false);
    EXPECT_EQ(readWorkbook(workbook(fifth, {number(0, 0, 1)}), &sheets), 0u);
}

TEST(XlsReader, PaletteAndHelpers)
{
    // Indexes 0 to 7 name the fixed colours, kept apart from the entries a
    // PALETTE record may change.
    EXPECT_EQ(Xls_paletteIndex(0), SheetBook_fixedColours);
    EXPECT_EQ(Xls_paletteIndex(2), SheetBook_fixedColours + 2);
    EXPECT_EQ(Xls_paletteIndex(7), SheetBook_fixedColours + 7);
    EXPECT_EQ(Xls_paletteIndex(8), 0);
    // Indexes 8 to 63 map to the 56 changeable entries by taking away 8. Of the higher ones tried,
    // 64 and 127 give entry 0 and 100 gives entry 1.
    EXPECT_EQ(Xls_paletteIndex(63), 55);
    EXPECT_EQ(Xls_paletteIndex(64), 0);
    EXPECT_EQ(Xls_paletteIndex(127), 0);
    EXPECT_EQ(Xls_paletteIndex(100), 1);
    EXPECT_STREQ(Xls_errorName(0x17), "#REF!");
    EXPECT_STREQ(Xls_errorName(0x99), "#NULL!");
    XlsBof bof;
    // Version 0x0600 and type 0x0010, low byte first, in the four bytes that the decoder is given.
    const std::uint8_t biff8[4] = {0x00, 0x06, 0x10, 0x00};
    EXPECT_EQ(Xls_decodeBof(biff8, 4, &bof), 0u);
    EXPECT_EQ(bof.type, 0x10);
}

// ---------------------------------------------------------------------------
// Files made by spreadsheet programs

std::string xlsFixture(const char* name)
{
    return office_test::readFile(std::string(OFFICE_TESTDATA) + "/xls/" + name);
}

TEST(XlsReader, FilesOfBothVersions)
{
    for (const char* name : {"values-biff5.xls", "values-biff8.xls"}) {
        Sheets sheets;
        ASSERT_EQ(readBytes(xlsFixture(name), &sheets), 0u) << name;
        ASSERT_EQ(sheets.cells.size(), 1u) << name;
        auto& cells = sheets.cells[0];
        EXPECT_EQ(cells[std::make_pair(0, 0)], "s:Name") << name;
        EXPECT_EQ(cells[std::make_pair(3, 2)], "n:100.75") << name;
        // Seven characters, four of them outside ASCII. This checks that the text decodes to the
        // right number of characters in both versions, not which letters they are.
        EXPECT_EQ(cells[std::make_pair(4, 3)], "s:?n?c?d?") << name;
    }
}

// A sheet far longer than the reader's 64 KB window on the workbook stream,
// a cell in every row to the last one. Before each of the first ten window
// edges a shared formula ends two bytes short of the edge, so the header of
// the record after it lies across the edge, and the reader, finding no
// SHRFMLA there, steps back over that header into the window before.
TEST(XlsReader, ALongSheetReadsToItsLastRow)
{
    // The offset at which the sheet's own records start: a workbook with an empty sheet, less the
    // EOF that closes it. The window edges below are counted from the start of the stream, so this
    // must be exact.
    const std::size_t prefix = workbook(basicGlobals(), {""}).size() - eof().size();
    std::string result;
    addDouble(&result, 0.25);
    // The result 0.25 never equals the row + 0.5 of the plain cells, so these formulas can be
    // counted afterwards.
    auto sharedFormula = [&](std::uint16_t row) {
        std::string rest = result;
        add16(&rest, 8);
        rest.append(4, '\0');
        add16(&rest, 0);
        return record(0x0006, cell(row, 0, 15, rest));
    };
    const std::size_t formulaSize = sharedFormula(0).size();
    std::string sheet;
    // Wider than the 16-bit row field, because the last loop has to reach 65536; a 16-bit counter
    // would wrap to 0 and never end.
    std::uint32_t row = 0;
    auto addNumber = [&]() {
        sheet += number(std::uint16_t(row), 0, row + 0.5);
        ++row;
    };
    for (std::size_t edge = 65536; edge <= 10 * 65536; edge += 65536) {
        // With two bytes left before the edge, the next four-byte record header is split into two
        // and two.
        const std::size_t formulaAt = edge - 2 - formulaSize;
        // A number record takes 18 bytes, so the loop stops with a gap of 283 to 300. The margin
        // keeps the unsigned subtraction from wrapping and leaves room for the label that fills
        // the rest.
        while (formulaAt - (prefix + sheet.size()) > 300)
            addNumber();
        const std::size_t gap = formulaAt - (prefix + sheet.size());
        // The label is padded by its text length to fill the gap to the byte, which number records
        // of fixed size could not do.
        sheet += label8(std::uint16_t(row++), 0, std::string(gap - label8(0, 0, "").size(), 'x'));
        sheet += sharedFormula(std::uint16_t(row++));
        ASSERT_EQ(prefix + sheet.size(), edge - 2);
    }
    while (row < 65536)
        addNumber();
    Sheets sheets;
    ASSERT_EQ(readWorkbook(workbook(basicGlobals(), {sheet}), &sheets), 0u);
    ASSERT_EQ(sheets.cells.size(), 1u);
    auto& cells = sheets.cells[0];
    // 65536 is the most rows a 16-bit row number can address.
    EXPECT_EQ(sheets.rowEnds[0], 65536u);
    EXPECT_EQ(cells.size(), 65536u);
    EXPECT_EQ(cells[at(65535, 0)], "n:65535.5");
    EXPECT_EQ(sheets.formatted.back(), "65535,0=65535.5");
    int formulas = 0;
    for (const auto& entry : cells)
        formulas += entry.second == "n:0.25" ? 1 : 0;
    // One formula for each of the ten edges: none was lost or read twice when the reader stepped
    // back.
    EXPECT_EQ(formulas, 10);
}

TEST(XlsReader, ReadSurvivesEveryAllocationFailure)
{
    // The fixture is loaded outside the loop, so that only the reading is repeated under failing
    // allocations.
    const std::string bytes = xlsFixture("book.xls");
    const long runs = AllocFailure_loop([&]() -> ErrorNumber {
        Sheets sheets;
        return readBytes(bytes, &sheets);
    });
    // Guards against a loop that ends at once and would prove nothing.
    EXPECT_GT(runs, 20);
}

// ---------------------------------------------------------------------------
// The workbook model

TEST(SheetBook, MembersKeepTheBookAlive)
{
    SheetWorkbook* book = nullptr;
    ASSERT_EQ(SheetBook_create(&book), 0u);
    SheetWorkbook* same = book;
    // Creating into a pointer that already holds a book succeeds and changes nothing, not even the
    // members: a single release below is enough to drop the workbook's own member.
    ASSERT_EQ(SheetBook_create(&same), 0u);
    EXPECT_EQ(same, book);
    EXPECT_EQ(SheetBook_create(nullptr), Err_nullArgument);
    EXPECT_EQ(book->palette[0][0], 0xFF);
    // Only the addresses of these variables matter; they stand for the objects by which members
    // are found and removed.
    int sheetA = 0, sheetB = 0, chart = 0, embedded = 0;
    ASSERT_EQ(SheetBook_addSheet(book, &sheetA, u"A"), 0u);
    ASSERT_EQ(SheetBook_addChart(book, &embedded, u"E", 1), 0u);
    ASSERT_EQ(SheetBook_addChart(book, &chart, u"C", 0), 0u);
    ASSERT_EQ(SheetBook_addSheet(book, &sheetB, nullptr), 0u);
    EXPECT_EQ(SheetBook_sheetAt(book, 0)->object, &sheetA);
    // Positions count sheets and chart sheets in the order added. The embedded chart was added
    // second but takes no position, so "C" is at 1.
    EXPECT_EQ(SheetBook_sheetAt(book, 1)->object, &chart);
    EXPECT_EQ(SheetBook_sheetAt(book, 2)->object, &sheetB);
    EXPECT_EQ(SheetBook_sheetAt(book, 3), nullptr);
    // Position 1 is the chart sheet. Worksheets share that numbering, so this gives null rather
    // than the second worksheet.
    EXPECT_EQ(SheetBook_worksheetAt(book, 1), nullptr);
    EXPECT_EQ(SheetBook_findByName(book, u"E")->object, &embedded);
    EXPECT_EQ(SheetBook_findByName(book, u"")->kind, SheetMember_workbook);
    const SheetMember** charts = nullptr;
    std::uint32_t count = 0;
    ASSERT_EQ(SheetBook_listCharts(book, &charts, &count), 0u);
    // Embedded charts are listed along with chart sheets. The caller frees the array alone; its
    // entries point to members the book still owns.
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(charts[0]->object, &embedded);
    Heap_free(charts);
    EXPECT_EQ(SheetBook_addWord(book, 0x8000), 0u);
    // The workbook's own member goes; the book lives through the others.
    SheetBook_release(book);
    EXPECT_EQ(book->members->object, &sheetA);
    SheetBook_removeObject(book, &sheetA);
    SheetBook_removeObject(book, &embedded);
    SheetBook_removeObject(book, &chart);
    SheetBook_removeObject(book, &sheetB);  // the last one frees the book (the sanitizer sees a leak otherwise)
}

TEST(SheetBook, TablesAndFormats)
{
    SheetWorkbook* book = nullptr;
    ASSERT_EQ(SheetBook_create(&book), 0u);
    // Makes heap copies because the book takes the text over and frees it with its tables. The
    // test frees none of them itself, rejected ones included, so it relies on ownership passing
    // even when the call fails.
    auto text = [](const char16_t* source) {
        std::size_t n = 0;
        while (source[n] != 0)
            ++n;
        auto* copy = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
        for (std::size_t i = 0; i <= n; ++i)
            copy[i] = source[i];
        return copy;
    };
    EXPECT_EQ(SheetBook_setNumberFormat(book, 1024, text(u"0.0")), 0u);
    EXPECT_EQ(SheetBook_setNumberFormat(book, 1025, text(u"0.0")), Err_indexTooLarge);
    // The count is the highest index set plus one, so the entries skipped below 1024 exist and
    // read as null.
    EXPECT_EQ(book->numberFormatCount, 1025);
    EXPECT_EQ(SheetBook_numberFormat(book, 500), nullptr);
    EXPECT_EQ(SheetBook_setNumberFormat(nullptr, 3, text(u"x")), Err_nullArgument);
    SheetCellFormat a{}, b{};
    b.fontIndex = 3;
    EXPECT_EQ(SheetBook_addCellFormat(book, &a, 0), 0);
    EXPECT_EQ(SheetBook_addCellFormat(book, &b, 0), 1);
    // With a last argument of 0 an equal format is added again, which keeps indexes in step with
    // the order of adding; with 1 the equal entry already there is returned, so b gives 1 and the
    // count stays 3.
    EXPECT_EQ(SheetBook_addCellFormat(book, &a, 0), 2);
    EXPECT_EQ(SheetBook_addCellFormat(book, &b, 1), 1);
    EXPECT_EQ(book->cellFormatCount, 3u);
    EXPECT_EQ(SheetBook_addCellFormat(nullptr, &a, 0), -1);
    // The array, its texts and the runs are separate heap blocks, and all pass to the book, which
    // frees them on its last release.
    auto* strings = static_cast<SheetString*>(Heap_calloc(2, sizeof(SheetString)));
    strings[0].text = text(u"one");
    strings[1].text = text(u"two");
    strings[1].runCount = 1;
    strings[1].runs = static_cast<SheetStringRun*>(Heap_calloc(1, sizeof(SheetStringRun)));
    ASSERT_EQ(SheetBook_setSharedStrings(book, strings, 2), Err_none);
    EXPECT_EQ(book->stringCount, 2u);
    SheetBook_release(book);  // the only member: the book and its tables go
}

TEST(SheetBook, OperationsSurviveAllocationFailure)
{
    AllocFailure_loop([]() -> ErrorNumber {
        SheetWorkbook* book = nullptr;
        ErrorNumber error = SheetBook_create(&book);
        if (error != 0)
            return error;
        int sheet = 0;
        error = SheetBook_addSheet(book, &sheet, u"Sheet");
        if (error == 0)
            error = SheetBook_setNumberFormat(book, 40, nullptr);
        if (error == 0)
            error = SheetBook_addWord(book, 1);
        if (error == 0) {
            SheetCellFormat format{};
            // This call reports failure by a negative index, not an error number, so it is
            // translated for the loop to see the run as failed.
            if (SheetBook_addCellFormat(book, &format, 0) < 0)
                error = Err_outOfMemory;
        }
        // Runs on success and failure alike, even when the sheet was never added. The release must
        // come last: without the sheet the workbook's member is the only one, and releasing it
        // frees the book that the removal still reads.
        SheetBook_removeObject(book, &sheet);
        SheetBook_release(book);
        return error;
    });
}

}  // namespace
