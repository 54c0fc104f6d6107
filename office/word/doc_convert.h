// Word conversion: the converter of one load (class names, default rules and
// the pool of style rules every converted object shares), the stories being
// filled (section bodies, headers and footers), paragraphs, runs of text with
// their special characters and fields, tables, and list numbers.
// doc_convert.cpp: converter, style pool, sections, headers, paragraphs;
// doc_runs.cpp: runs, characters, fields; doc_table.cpp: tables;
// doc_lists.cpp: list tables and numbering; doc_stories.cpp: header ranges
// and field tables of the reader.
#pragma once

#include <cstdint>

#include "office/word/doc_props.h"
#include "platform/error.h"

struct DocDrawings;
struct DocReader;
struct NameDict;
struct Umo_Document;
struct Umo_Node;
struct Umo_Property;
struct Umo_Rule;
struct Umo_StyleSheet;

// Class names of the document's dictionary; a node's tag is one of them.
enum DocTag : std::uint32_t {
    DocTag_columnBreak = 1,
    DocTag_columnSection = 2,
    DocTag_document = 3,
    DocTag_hardLineBreak = 4,
    DocTag_pageBreak = 5,
    DocTag_pageNumber = 6,
    DocTag_paragraph = 7,
    DocTag_picture = 8,
    DocTag_section = 9,
    DocTag_table = 10,
    DocTag_tableCell = 11,
    DocTag_tableRow = 12,
    DocTag_tableRowGroup = 13,
    DocTag_textBox = 14,
    DocTag_textGroup = 15,
    DocTag_count = 15,
};

// Stories of a document, in the order of their lengths in the FIB.
enum DocStoryKind : std::uint32_t {
    DocStory_main = 0,
    DocStory_footnotes = 1,
    DocStory_headers = 2,
    DocStory_macros = 3,
    DocStory_annotations = 4,
    DocStory_endnotes = 5,
    DocStory_textBoxes = 6,
    DocStory_headerTextBoxes = 7,
};

constexpr std::uint32_t DocField_maxDepth = 20;
constexpr std::uint32_t DocField_typePage = 33;

struct DocField {
    std::uint8_t kind;     // 19 in its code, 20 in its result
    std::uint8_t type;     // flt, 255 when unknown
    std::uint8_t visible;  // the visible-text flag when the field opened
    char16_t* instruction;  // owned
    std::uint32_t instructionLength;
};

// A set of pool indices that became one rule.
struct DocPropertySet {
    std::uint32_t count;
    std::uint32_t start;  // in the converter's index pool
    std::uint32_t styleId;
};

// A property list being built: indices into the unique-property table.
struct DocPropertyList {
    std::uint32_t* indices;  // owned
    std::uint32_t count;
    std::uint32_t capacity;
};

struct DocConverter {
    Umo_Document* document;
    Umo_Node* root;
    DocReader* reader;
    std::uint32_t nextClassId;  // ids of pool rules: 16 and up
    Umo_StyleSheet* sheet;      // the import's style sheet (the document holds it)
    std::uint32_t nextHeaderId;
    std::uint8_t visible;
    std::uint32_t fieldDepth;
    DocField fields[DocField_maxDepth];
    std::uint32_t previousHeaders[6];
    Umo_Property* unique;  // owned values
    std::uint32_t uniqueCount;
    std::uint32_t uniqueCapacity;
    DocPropertySet* sets;
    std::uint32_t setCount;
    std::uint32_t setCapacity;
    std::uint32_t* pool;
    std::uint32_t poolCount;
    std::uint32_t poolCapacity;
    DocDrawings* drawings;  // owned, null without a drawing group
};

constexpr std::uint32_t DocTable_maxKeptCells = 200;
constexpr std::uint32_t DocTable_maxEdges = 64;

struct DocKeptCell {
    Umo_Node* node;
    std::int32_t left;
    std::int32_t right;
    std::uint32_t row;    // the table's row number
    std::uint8_t merge;   // DocMerge_*: how the cell takes part in a vertical merge
};

enum : std::uint8_t {
    DocMerge_none = 0,
    DocMerge_first = 1,   // the cell a vertical merge starts with
    DocMerge_merged = 2,  // a cell merged into the one above it
};

// The table being built in a story.
struct DocTableState {
    Umo_Node* table;
    Umo_Node* rowGroup;
    Umo_Node* row;
    std::uint32_t rowNumber;
    DocTap tap;     // the modifiers of every paragraph apply to it
    DocTap rowTap;  // copied at each row end
    std::uint32_t cellCount;
    std::uint8_t cellEnded;
    std::uint8_t rowEndPending;
    Umo_Node* cells[DocTap_maxCells];
    std::int32_t edges[DocTable_maxEdges];
    std::uint32_t edgeCount;
    DocKeptCell* kept;  // owned, DocTable_maxKeptCells entries once needed
    std::uint32_t keptCount;
};

struct DocStory {
    DocConverter* converter;
    Umo_Node* group;
    DocSep sep;
    std::uint32_t sectionEnd;  // the CP after the section's last character, 0 outside the main story
    std::uint32_t headers[6];
    DocTableState table;
    std::uint8_t inTextBox;  // paragraphs end at the story's end
};

struct DocParagraph {
    DocStory* story;
    Umo_Node* node;  // null for a row-end paragraph
    DocPap pap;
    DocChp markChp;
    std::uint8_t textWritten;
    std::uint8_t cellEnd;
    std::uint8_t numberWritten;
    char16_t* numberText;  // owned, null for none
    std::uint32_t numberLength;
    DocChp numberChp;
    std::uint32_t firstStyleId;  // the node's pool style, for a paragraph cut by a page break
    // The drawn object placed last in the paragraph, open until the next one
    // or the paragraph's end: its two groups, pool style, wrap rule and box.
    Umo_Node* floatOuter;
    Umo_Node* floatInner;
    std::uint32_t floatStyleId;
    Umo_Rule* floatWrap;
    std::int32_t floatBox[4];
};

// ---- Converter and style pool (doc_convert.cpp) ----

// A converter over document and its root node: the class-name dictionary,
// the root's tag and the import's style sheet with the default rules.
// 1 when out of memory; the document's errors.
[[nodiscard]] ErrorNumber DocConverter_create(Umo_Document* document, Umo_Node* root, DocReader* reader,
                                              DocConverter** converter);
// Frees the converter (not the rules it gave the document); null accepted.
void DocConverter_free(DocConverter** converter);

// Appends the record (the list takes its value) to list, sharing an equal
// record already in the pool; a record with property id 0 is dropped.
[[nodiscard]] ErrorNumber DocStyle_addProperty(DocConverter* converter, DocPropertyList* list,
                                               Umo_Property* record);
// The pool style id of list (0 for an empty list); an equal list gives the
// same id. 3845 for a value without a conversion. The list is emptied.
[[nodiscard]] ErrorNumber DocStyle_idOf(DocConverter* converter, DocPropertyList* list, std::uint32_t* id);
void DocStyle_freeList(DocPropertyList* list);
// Sets node's tag when tag is not 0 and adds the style id when not 0.
[[nodiscard]] ErrorNumber DocStyle_setNode(DocConverter* converter, Umo_Node* node, std::uint32_t tag,
                                           std::uint32_t styleId);
// Short forms that add one record of a kind.
[[nodiscard]] ErrorNumber DocStyle_addKeyword(DocConverter* c, DocPropertyList* list, std::uint32_t id,
                                              std::uint16_t keyword);
[[nodiscard]] ErrorNumber DocStyle_addLength(DocConverter* c, DocPropertyList* list, std::uint32_t id,
                                             std::int32_t length);
[[nodiscard]] ErrorNumber DocStyle_addInteger(DocConverter* c, DocPropertyList* list, std::uint32_t id,
                                              std::int32_t value);
[[nodiscard]] ErrorNumber DocStyle_addColour(DocConverter* c, DocPropertyList* list, std::uint32_t id,
                                             const std::uint8_t* rgba);
// A copy of length code units of text (an empty text for length 0).
[[nodiscard]] ErrorNumber DocStyle_addText(DocConverter* c, DocPropertyList* list, std::uint32_t id,
                                           const char16_t* text, std::uint32_t length);
// The three properties of one side of a border (0 top, 1 left, 2 bottom, 3 right), or none.
[[nodiscard]] ErrorNumber DocStyle_addBorder(DocConverter* c, const DocBrc& border, int side, DocPropertyList* list);
// The colour of a colour index (ico), opaque.
void Doc_icoColour(std::uint32_t ico, std::uint8_t rgba[4]);
// Twips as a length (1/65536 inch), rounded toward zero.
constexpr std::int32_t Doc_twips(std::int64_t twips)
{
    return std::int32_t(twips * 65536 / 1440);
}

// ---- Sections, stories and paragraphs (doc_convert.cpp) ----

// Converts every section of the main story.
[[nodiscard]] ErrorNumber Doc_convertSections(DocConverter* converter);
// Converts the paragraphs starting in [cp, end) into story.
[[nodiscard]] ErrorNumber Doc_convertParagraphs(std::uint32_t cp, std::uint32_t end, DocStory* story);
// Ends the open table, releases the group and frees the story; null accepted.
void Doc_closeStory(DocStory* story);

// ---- Runs (doc_runs.cpp) ----

// The runs of the paragraph in [cp, end).
[[nodiscard]] ErrorNumber Doc_convertRuns(std::uint32_t cp, std::uint32_t end, DocParagraph* paragraph);
// Writes count UTF-16 characters of the paragraph starting at cp as one run
// with chp: special characters, field marks and the list number as the run
// loop writes them. 3896, 3897, 3899, node errors.
[[nodiscard]] ErrorNumber Doc_writeRun(DocParagraph* paragraph, const DocChp& chp, std::uint32_t cp,
                                       const char16_t* chars, std::uint32_t count);
// Writes count characters with chp as a run group of their own, visible.
[[nodiscard]] ErrorNumber Doc_writeTextWithChp(const DocChp& chp, DocParagraph* paragraph, const char16_t* text,
                                               std::uint32_t count);
// Frees the instruction texts of the converter's field stack.
void Doc_clearFields(DocConverter* converter);

// ---- Pictures, drawn objects and text boxes ----

// Reads the drawn-object anchors, the text-box tables and the drawing group
// with its drawings (Word 97 files only). A drawing group that cannot be read
// leaves the document without drawings; only 46 and 1 are returned.
[[nodiscard]] ErrorNumber Doc_readDrawings(DocConverter* converter);
// Frees what Doc_readDrawings read; null accepted.
void Doc_freeDrawings(DocConverter* converter);
// The drawn object anchored at cp (character 0x08) and the inline picture of
// chp (character 0x01). Only 1 and 46 are returned: any other failure only
// leaves the object out.
[[nodiscard]] ErrorNumber Doc_drawnObject(DocParagraph* paragraph, std::uint32_t cp);
[[nodiscard]] ErrorNumber Doc_inlinePicture(DocParagraph* paragraph, const DocChp& chp);
// Closes the paragraph's open drawn object (its wrap rule kept unless
// dropWrap); nothing without one.
[[nodiscard]] ErrorNumber Doc_closeDrawnObject(DocParagraph* paragraph, bool dropWrap);

// ---- Tables (doc_table.cpp) ----

// The parent of an opened paragraph: its table cell, or the story's group.
[[nodiscard]] ErrorNumber DocTable_parentOf(DocParagraph* paragraph, Umo_Node** parent);
// Cell and row ends of a closed paragraph.
[[nodiscard]] ErrorNumber DocTable_paragraphClosed(DocParagraph* paragraph);
// Ends the open table (its pending row as the last); nothing without one.
[[nodiscard]] ErrorNumber DocTable_end(DocStory* story);
// The background of cell index of a row (rowKind 1 first, 2 and 3 bands, 4 last, 5 only row).
void DocTable_cellShading(const DocTap& tap, std::uint32_t index, std::uint32_t rowKind, std::uint8_t rgba[4],
                          bool* none);
// Blends fore and back by a shading pattern; ipat 0 is handled by the caller.
void DocTable_blend(const std::uint8_t fore[4], const std::uint8_t back[4], std::uint32_t ipat, std::uint8_t out[4]);

// ---- Lists (doc_lists.cpp) ----

struct DocListLevel {
    std::int32_t iStartAt;
    std::uint8_t nfc;
    std::uint8_t jc;
    std::uint8_t flags;  // bit 0 fLegal, 1 fNoRestart, 2 fPrev, 3 fPrevSpace, 4 fWord6
    std::uint8_t rgbxchNums[9];
    std::uint8_t ixchFollow;
    std::int32_t dxaSpace;
    std::int32_t dxaIndent;
    std::uint8_t* chpx;  // owned: 16-bit size, then the modifiers
    std::uint8_t* papx;  // owned: same form
    char16_t* text;      // owned, placeholders hold their level + 1
    std::uint32_t cch;
    char16_t placeholders[9];
};

struct DocList {
    std::uint32_t lsid;
    std::uint32_t tplc;
    std::uint16_t rgistdPara[9];
    std::uint8_t flags;  // bit 0 simple, bit 1 restart after a heading
    DocListLevel* levels[9];
    std::int32_t current[9];
    std::uint8_t started[9];
    std::uint8_t indentRecorded;
    std::int32_t recordedParagraphIndent;
    std::int32_t recordedLevelIndent;
};

struct DocLevelOverride {
    std::int32_t iStartAt;
    std::uint8_t flags;  // level in bits 0-3, 0x10 fStartAt, 0x20 fFormatting
    DocListLevel* level;  // owned, with fFormatting
};

struct DocListOverride {
    std::uint32_t lsid;
    std::uint32_t count;
    DocLevelOverride* overrides[9];
};

struct DocLists {
    DocList* lists;  // owned
    std::uint32_t listCount;
    DocListOverride* overrides;  // owned
    std::uint32_t overrideCount;
};

// Reads the list and override tables into reader->lists (Word 6: the four
// fixed lists). 3861, 3842, 1; the caller goes on without lists on failure.
[[nodiscard]] ErrorNumber Doc_readLists(DocReader* reader);
void Doc_freeLists(DocLists* lists);
// Every level of list index with a definition back to its start, not started. 3847.
[[nodiscard]] ErrorNumber DocList_reset(DocLists* lists, std::uint32_t index);
// The number text and its CHP of a paragraph (none: *text null); the level's
// paragraph block is applied to pap. 3847, 3848.
[[nodiscard]] ErrorNumber DocList_number(DocReader* reader, DocPap* pap, char16_t** text, std::uint32_t* length,
                                         DocChp* chp);
// The list properties of a list paragraph.
[[nodiscard]] ErrorNumber DocList_properties(DocConverter* converter, const DocPap& pap, DocPropertyList* list);
// Applies a section's outline numbering record (Word 6) or resets the lists.
[[nodiscard]] ErrorNumber DocList_sectionOutline(DocReader* reader, const DocSep& sep);
// The formatted number (for nfc) into buffer (at least 64 units); its length.
std::uint32_t DocList_formatNumber(std::int32_t number, std::uint32_t nfc, char16_t* buffer);

// ---- Reader tables of the conversion (doc_stories.cpp) ----

// Header positions, field tables and the lists. Failures of the lists are dropped.
[[nodiscard]] ErrorNumber Doc_readConversionTables(DocReader* reader);
void Doc_freeConversionTables(DocReader* reader);
// The range of header kind (0 even header, 1 odd header, 2 even footer, 3
// odd footer, 4 first header, 5 first footer) of section index; empty when absent.
void Doc_headerRange(DocReader* reader, std::uint32_t section, std::uint32_t kind, std::uint32_t* first,
                     std::uint32_t* end);
// The field mark at cp of story: kind 19, 20 or 21 and the type or flags byte.
// 3850 for the macro story, 3900 when cp is not in the table.
[[nodiscard]] ErrorNumber Doc_fieldMark(DocReader* reader, std::uint32_t cp, std::uint32_t story,
                                        std::uint8_t* kind, std::uint8_t* data);
