// Workbook model: what all sheets of one Excel workbook share (shared strings,
// cell formats, number formats, built-in style words, the palette) and the
// list of its members (the workbook itself, worksheets and charts). The book
// has no reference count of its own: it lives as long as any member does and
// is freed with its last one.
//
// The record is SheetWorkbook because SheetBook already names the display
// book of a laid-out sheet (engine/layout/sheet_layout.h); its operations keep
// the SheetBook_ prefix.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/error.h"

struct XlsFont;

// One formatting run of a text: from character first on, the font of index font.
struct SheetStringRun {
    std::uint32_t first;
    std::uint16_t font;
};

// A text with its formatting runs: a shared string of the book, a cell's own
// text, or a formatted value (then colour is 1 when the format's section
// asked for a colour).
struct SheetString {
    char16_t* text;        // NUL-terminated
    std::int32_t runCount;
    SheetStringRun* runs;  // owned when runCount > 0
    std::uint32_t colour;
    std::uint32_t reserved;
};

// The shared strings of a book, counted: a sheet that keeps its cells'
// values holds them after the book is gone. A table read from a file has
// every text in one block.
struct SheetStringTable {
    std::atomic<std::uint32_t> refs;
    SheetString* entries;  // owned
    std::uint32_t count;
    char16_t* texts;       // owned: the block every entry's text lies in, or null (each text its own block)
};

// A table of count entries (taken over, also on failure) whose texts lie in
// texts when it is not null; 1 reference. Null when memory runs out.
SheetStringTable* SheetStringTable_create(SheetString* entries, std::uint32_t count, char16_t* texts);
SheetStringTable* SheetStringTable_retain(SheetStringTable* table);
// Drops a reference; the last frees the table. Null accepted.
void SheetStringTable_release(SheetStringTable* table);

// A cell format (one per XF record, in file order). Stored and compared as
// raw bytes, so a record is always zero-filled before its fields are set.
struct SheetCellFormat {
    std::uint16_t fontIndex;
    const XlsFont* font;         // filled after the globals; null until then
    std::uint16_t numberFormat;
    const char16_t* code;        // the book's code of numberFormat, or null
    std::uint32_t style;         // 1 for a style XF
    std::uint16_t alignment;     // horizontal bits 0-2, wrap bit 3, vertical bits 4-6, rotation/orientation 8-15
    std::uint8_t indent;
    std::uint32_t readingOrder;
    std::uint8_t colours[9];     // pattern code, pattern, background, bottom, top, left, right, diagonal x2
    std::uint32_t borders[6];    // bottom, top, left, right, diagonal up, diagonal down
};

enum SheetMemberKind : std::uint32_t {
    SheetMember_worksheet = 0,
    SheetMember_workbook = 1,
    SheetMember_chartSheet = 2,
    SheetMember_embeddedChart = 3,
};

// One member of a book; the name follows the record in the same block.
struct SheetMember {
    std::uint32_t kind;    // SheetMemberKind
    void* object;          // the sheet body or chart placement (not owned); null for the workbook
    SheetMember* next;
    char16_t name[1];      // NUL-terminated, stored inline
};

// The palette: 56 entries a workbook may change, then the 8 fixed colours
// (black, white, red, green, blue, yellow, magenta, cyan) that colour
// indexes 0 to 7 name whatever the workbook's palette holds.
constexpr std::uint32_t SheetBook_paletteSize = 56;
constexpr std::uint32_t SheetBook_fixedColours = 56;
constexpr std::uint32_t SheetBook_paletteEntries = 64;
constexpr std::uint32_t SheetBook_maxNumberFormat = 1024;

struct SheetWorkbook {
    SheetMember* members;          // the workbook's own member first
    SheetStringTable* stringTable;  // one reference, or null
    SheetString* strings;          // the table's entries
    std::uint32_t stringCount;
    std::uint32_t* styleWords;     // owned
    std::uint32_t styleWordCount;
    SheetCellFormat* cellFormats;  // owned
    std::uint32_t cellFormatCount;
    char16_t** numberFormats;      // owned; slots may be null
    std::uint16_t numberFormatCount;
    std::uint8_t palette[SheetBook_paletteEntries][4];  // R, G, B, A
};

// Creates a book with its own member (kind 1). 16 when book is null; nothing
// done when *book is already set; 1 when memory runs out.
[[nodiscard]] ErrorNumber SheetBook_create(SheetWorkbook** book);
// Installs a shared-string table (releasing the book's current one), whose
// texts lie in texts when it is not null (else each in its own block); the
// book takes them over, also on failure. Without a book they are freed.
// Null entries do nothing. 1 when memory runs out.
[[nodiscard]] ErrorNumber SheetBook_setSharedStrings(SheetWorkbook* book, SheetString* entries, std::uint32_t count,
                                                     char16_t* texts = nullptr);
// Frees the texts and runs of count entries, then the array.
void SheetString_freeArray(SheetString* entries, std::uint32_t count);
// Stores text (owned from now on, also on failure; may be null) as the number
// format of index. 16 without a book, 14 above index 1024, 1.
[[nodiscard]] ErrorNumber SheetBook_setNumberFormat(SheetWorkbook* book, std::uint32_t index, char16_t* text);
// The code of a number-format index, or null.
const char16_t* SheetBook_numberFormat(const SheetWorkbook* book, std::uint32_t index);
// Appends a copy of record (or, with dedupe, finds an equal one); its index,
// or -1 when book or record is null or memory runs out.
std::int32_t SheetBook_addCellFormat(SheetWorkbook* book, const SheetCellFormat* record, int dedupe);
// Appends a built-in style word; 1 when memory runs out.
[[nodiscard]] ErrorNumber SheetBook_addWord(SheetWorkbook* book, std::uint32_t word);
// Appends a worksheet member (kind 0) holding sheet and a copy of name (null:
// empty). 16 without a book, 1.
[[nodiscard]] ErrorNumber SheetBook_addSheet(SheetWorkbook* book, void* sheet, const char16_t* name);
// The same for a chart placement: kind 3 when embedded, else 2.
[[nodiscard]] ErrorNumber SheetBook_addChart(SheetWorkbook* book, void* placement, const char16_t* name,
                                             int embedded);
// Unlinks and frees the member that *link points to (link is the book itself
// for the first member: &book->members); frees the book with its tables when
// no member is left. Null arguments do nothing.
void SheetBook_removeMember(SheetWorkbook* book, SheetMember** link);
// Removes the member whose object is object (worksheet or chart), if any.
void SheetBook_removeObject(SheetWorkbook* book, const void* object);
// Removes the workbook's own member when it is first; the importer calls it
// when it has finished with the book.
void SheetBook_release(SheetWorkbook* book);
// The member of that name, or null.
const SheetMember* SheetBook_findByName(const SheetWorkbook* book, const char16_t* name);
// The n-th tab (worksheet or chart sheet, from 0), or null.
const SheetMember* SheetBook_sheetAt(const SheetWorkbook* book, std::uint32_t n);
// SheetBook_sheetAt, but null for a chart sheet.
const SheetMember* SheetBook_worksheetAt(const SheetWorkbook* book, std::uint32_t n);
// A new array (the caller frees it) of the chart members in list order; null
// and 0 when there are none. 1 when memory runs out.
[[nodiscard]] ErrorNumber SheetBook_listCharts(const SheetWorkbook* book, const SheetMember*** array,
                                               std::uint32_t* count);
