// PowerPoint text records: character and paragraph properties, the master
// text styles, the style runs and rulers of a text, and the header/footer
// settings of the document and of a slide.
#pragma once

#include <cstdint>

#include "platform/error.h"

// Paragraph properties. set-mask bits name the fields that are set.
enum PptParaMask : std::uint16_t {
    PptPara_bulletFlags = 0x1,
    PptPara_bulletFont = 0x2,
    PptPara_bulletColour = 0x4,
    PptPara_bulletSize = 0x8,
    PptPara_bulletChar = 0x10,
    PptPara_align = 0x20,
    PptPara_lineSpacing = 0x40,
    PptPara_spaceBefore = 0x80,
    PptPara_spaceAfter = 0x100,
    PptPara_leftMargin = 0x200,
    PptPara_indent = 0x400,
    PptPara_tab = 0x800,
    PptPara_direction = 0x4000,
};

// Bullet flags.
enum : std::uint16_t {
    PptBullet_has = 0x1,
    PptBullet_hasFont = 0x2,
    PptBullet_hasColour = 0x4,
    PptBullet_hasSize = 0x8,
};

struct PptParaProps {
    std::uint16_t mask;
    std::uint16_t bulletFlags;
    std::uint32_t bulletColour;  // bytes R, G, B and a scheme index byte
    std::uint16_t bulletFont;
    std::uint16_t bulletSize;    // percent
    std::uint16_t bulletChar;
    std::uint16_t align;         // 0 left, 1 centre, 2 right, 3 justify
    std::int16_t lineSpacing;    // percent, or master units when negative
    std::int16_t spaceBefore;
    std::int16_t spaceAfter;
    std::uint16_t leftMargin;    // master units
    std::uint16_t indent;
    std::uint16_t tab;
    std::uint16_t largestSize;   // the paragraph's largest character size
    std::uint16_t direction;
};
static_assert(sizeof(PptParaProps) == 32);

enum PptCharMask : std::uint8_t {
    PptChar_style = 0x1,
    PptChar_font = 0x2,
    PptChar_symbolFont = 0x8,
    PptChar_size = 0x10,
    PptChar_colour = 0x20,
    PptChar_position = 0x40,
};

enum : std::uint8_t {
    PptStyle_bold = 0x1,
    PptStyle_italic = 0x2,
    PptStyle_underline = 0x4,
    PptStyle_shadow = 0x10,
};

struct PptCharProps {
    std::uint8_t mask;
    std::uint8_t style;
    std::uint16_t font;
    std::uint16_t font2;       // read, not used
    std::uint16_t symbolFont;
    std::uint16_t size;        // points
    std::int16_t position;     // above 0 superscript, below 0 subscript
    std::uint32_t colour;      // bytes R, G, B and an index byte (below 8: a scheme colour)
};
static_assert(sizeof(PptCharProps) == 16);

struct PptParaRun {
    std::uint32_t count;
    std::uint16_t level;
    PptParaProps props;
};

struct PptCharRun {
    std::uint32_t count;
    PptCharProps props;
};

// The runs of one text, in file order; heap arrays.
struct PptRuns {
    std::uint32_t paraCount;
    PptParaRun* paras;
    std::uint32_t charCount;
    PptCharRun* chars;
};

void PptRuns_free(PptRuns* runs);

// Text types: title, body, notes, not used, other, centre body, centre
// title, half body, quarter body.
constexpr std::uint32_t PptText_typeCount = 9;
constexpr std::uint32_t PptText_levelCount = 5;

struct PptMasterStyle {
    PptCharProps chars;
    PptParaProps para;
};

struct PptMasterStyles {
    PptMasterStyle styles[PptText_typeCount][PptText_levelCount];
};

// The header/footer settings of the document or of one slide.
struct PptHeadersFooters {
    std::uint32_t unread;  // 1 until a container was read
    std::uint8_t hasDate;
    std::uint8_t hasTodayDate;
    std::uint8_t hasUserDate;
    std::uint8_t hasSlideNumber;
    std::uint8_t hasHeader;
    std::uint8_t hasFooter;
    std::uint16_t formatId;
    char16_t* userDate;  // owned, NUL-terminated, or null
    char16_t* footer;
    char16_t* header;
};

void PptHeadersFooters_clear(PptHeadersFooters* record);

// The uses of a paragraph property record: its field order.
enum PptParaUse : int {
    PptParaUse_styleRun = 0,    // style runs of slide text
    PptParaUse_masterFirst = 1, // first level of a master style, types 0 to 4
    PptParaUse_masterLevel = 2, // further levels, types 0 to 4
    PptParaUse_masterCentre = 3 // every level of types 5 to 8
};

// One character property record at data (length bytes); the bytes used, 0
// when a field runs past the data. centreOrder: the field order of the
// master styles of types 5 to 8.
std::uint32_t PptImport_readCharProps(const std::uint8_t* data, std::uint32_t length, bool centreOrder,
                                      PptCharProps* out);
// One paragraph property record of the given use; the bytes used, 0 on failure.
std::uint32_t PptImport_readParaProps(const std::uint8_t* data, std::uint32_t length, PptParaUse use,
                                      PptParaProps* out);
// Unset fields of target taken from source.
void PptImport_mergeCharProps(PptCharProps* target, const PptCharProps* source);
void PptImport_mergeParaProps(PptParaProps* target, const PptParaProps* source);

// A TextMasterStyleAtom of text type (its instance): 7424 when it is 301
// bytes or more or malformed.
[[nodiscard]] ErrorNumber PptImport_readMasterStyle(PptMasterStyles* styles, std::uint32_t type,
                                                    const std::uint8_t* data, std::uint32_t length);
// Completes the master styles from each other; rightToLeft is the document's flag.
void PptImport_inheritMasterStyles(PptMasterStyles* styles, std::uint8_t rightToLeft);
// The paragraph and character runs of a text of textLength characters. 1 out
// of memory; running out of data ends the lists.
[[nodiscard]] ErrorNumber PptImport_readStyleRuns(PptRuns* runs, std::uint32_t textLength, const std::uint8_t* data,
                                                  std::uint32_t length);
// Gives every paragraph run the indent and left margin of its level.
void PptImport_applyRuler(PptRuns* runs, const std::uint8_t* data, std::uint32_t length);
// A HeadersFooters container's data. 7424 when its first child is not a
// 4-byte atom or a later child is not a CString atom; 1.
[[nodiscard]] ErrorNumber PptImport_readHeadersFooters(PptHeadersFooters* record, const std::uint8_t* data,
                                                       std::uint32_t length);
