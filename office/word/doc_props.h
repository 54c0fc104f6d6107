// Word property records (paragraph, character, section, table row) and the
// interpreter of property-modifier lists (sprms) that changes them, with the
// appliers of each group and the Word 6 one-byte code table; the style sheet
// whose styles are built with them (doc_styles.cpp: Doc_readStyleSheet,
// Doc_buildStyle, Doc_applyCharacterStyle, Doc_stylePap, Doc_styleChp).
#pragma once

#include <cstdint>

#include "platform/error.h"

struct DocReader;

// A border: type 255 is no border; width and space in 1/65536 inch.
struct DocBrc {
    std::uint8_t type;
    std::uint8_t colour;
    std::uint32_t width;
    std::uint32_t space;
};

struct DocShd {
    std::uint8_t icoFore;
    std::uint8_t icoBack;
    std::uint8_t ipat;
};

constexpr int DocPap_maxTabs = 64;
constexpr int DocTap_maxCells = 64;
constexpr int DocSep_maxColumns = 45;

struct DocTabStop {
    std::uint8_t jc;
    std::uint8_t tlc;
};

// Paragraph properties. Lengths in twips.
struct DocPap {
    std::uint16_t istd;
    std::uint8_t jc;
    std::uint8_t fKeep, fKeepFollow, fPageBreakBefore;
    std::uint8_t pcVert, pcHorz;
    std::uint8_t brcp, brcl;
    std::uint8_t ilvl;
    std::uint16_t ilfo;
    std::uint8_t fNoLnn;
    std::uint8_t fSideBySide;
    std::uint8_t fWidowControl;
    std::int32_t dxaRight, dxaLeft, dxaLeft1;
    std::int16_t dyaLine;
    std::uint16_t fMultLinespace;
    std::int32_t dyaBefore, dyaAfter;
    std::uint8_t fBiDi;
    std::uint8_t fInTable, fTtp;
    std::int32_t dxaAbs, dyaAbs, dxaWidth;
    DocBrc borders[4];
    std::int32_t dxaFromText, dyaFromText;
    std::int8_t outlineLevel;
    // The numbering record's bytes as they came; the lists module
    // (doc_lists.cpp) reads them when it numbers the paragraph.
    std::uint8_t anld[84];
    std::uint8_t anldLength;
    std::int16_t itbdMac;
    std::int16_t rgdxaTab[DocPap_maxTabs];
    DocTabStop rgtbd[DocPap_maxTabs];
    std::int32_t sectionLeftMargin;
};

// Character properties. hps in half-points.
struct DocChp {
    std::uint8_t fBold, fItalic, fRMarkDel, fOutline, fFldVanish, fSmallCaps, fCaps, hidden, fRMark, fSpec, fStrike;
    std::uint8_t fObj, fShadow, fLowerCase, fData, fOle2, fBiDi, fEmboss, fImprint, fDStrike, fUsePgsuSettings;
    std::uint16_t ftc, ftcFE, ftcOther;
    std::uint16_t hps;
    std::int32_t dxaSpace;
    std::uint8_t iss, kul, ico;
    std::uint8_t red, green, blue;
    std::int16_t hpsPos;
    std::uint16_t lid, lidFE;
    std::uint16_t scale;
    std::uint32_t fcPic, fcObj;
    std::uint16_t ibstRMark, ibstRMarkDel;
    std::uint32_t dttmRMark, dttmRMarkDel;
    std::uint16_t idslRMark;
    std::uint16_t istd;
    std::uint16_t ftcSym, xchSym;
    std::uint16_t hpsKern;
    std::uint8_t icoHighlight, fHighlight;
    std::uint8_t fChsDiff;
    std::uint16_t chs;
    std::uint8_t fPropRMark;
    std::uint16_t ibstPropRMark;
    std::uint32_t dttmPropRMark;
    std::uint8_t sfxText;
    std::uint8_t fDispFldRMark;
    std::uint16_t ibstDispFldRMark;
    std::uint32_t dttmDispFldRMark;
    char16_t xstDispFldRMark[16];
    std::uint8_t idctHint;
    DocShd shd;
};

struct DocColumn {
    std::int32_t width;
    std::int32_t spacing;
};

// Section properties.
struct DocSep {
    std::uint8_t bkc, titlePage, nfcPgn, grpfIhdt;
    std::int32_t xaPage, yaPage;
    std::int32_t dxaLeft, dxaRight, dyaTop, dyaBottom;
    std::int32_t dyaHdrTop, dyaHdrBottom;
    DocBrc borders[4];
    std::uint16_t ccolM1;
    std::uint8_t fEvenlySpaced, fLBetween;
    std::int32_t dxaColumns;
    DocColumn columns[DocSep_maxColumns];
    // The outline numbering record's bytes; the lists module reads them.
    std::uint8_t olstAnm[212];
    std::uint8_t olstLength;
    std::uint8_t cnsPgn, iHeadingPgn, fUnlocked, fAutoPgn, fPgnRestart, fEndnote, lnc, vjc, dmOrientPage;
    std::uint8_t fBiDi, fRTLGutter;
    std::uint16_t dmBinFirst, dmBinOther, nLnnMod, lnnMin, pgnStart, dmPaperReq, wTextFlow, pgbProp;
    std::int32_t dyaPgn, dxaPgn, dxaLnn, dyaLinePitch, dzaGutter, dxtCharSpace;
    std::int32_t xaPage2, yaPage2;
};

struct DocCell {
    std::uint16_t flags;
    DocBrc borders[4];  // top, left, bottom, right
};

struct DocCellColour {
    std::uint8_t fore[4];
    std::uint8_t back[4];
    DocShd shd;
};

// Table-row properties.
struct DocTap {
    std::uint16_t jc;
    std::int32_t dxaGapHalf;
    std::int32_t dyaRowHeight;
    std::uint8_t fCantSplit, fTableHeader;
    std::int16_t itl;
    std::uint16_t grfatl;
    std::int16_t itcMac;
    std::int16_t rgdxaCenter[DocTap_maxCells + 1];
    DocCell rgtc[DocTap_maxCells];
    std::uint32_t fullColour;
    std::uint16_t fBiDi;
    DocShd rgshd[DocTap_maxCells];
    DocCellColour colours[DocTap_maxCells];
    DocBrc borders[6];
};

// Property block kinds (where a block comes from, and so its layout).
enum DocBlockKind : std::uint8_t {
    DocBlock_styleParagraph = 1,   // 16-bit size, 16-bit istd, size − 2 bytes
    DocBlock_papx = 2,             // cw byte (Word 97: 0 then the real cw), 16-bit istd, 2 × cw − 2 bytes
    DocBlock_paragraphList = 3,    // 16-bit size, size bytes
    DocBlock_styleCharacter = 6,   // 16-bit size, size bytes
    DocBlock_chpx = 7,             // byte size, size bytes
    DocBlock_characterList = 8,    // 16-bit size, size bytes
    DocBlock_sepx = 11,            // 16-bit size, size bytes
    DocBlock_sectionList = 12,     // 16-bit size, size bytes
};

void DocPap_setDefaults(DocPap* pap);
void DocChp_setDefaults(DocChp* chp);
void DocSep_setDefaults(DocSep* sep);

// Unpacks a block of that kind (the bytes at block, of which available may
// be read) and applies its modifiers to the records given (any may be null).
// A block that runs past available is cut there. 3868 for another kind.
[[nodiscard]] ErrorNumber Doc_applyPropertyBlock(DocSep* sep, DocPap* pap, DocChp* chp, DocTap* tap, int kind,
                                                 const std::uint8_t* block, std::uint32_t available,
                                                 DocReader* reader);
// Walks length bytes of modifiers. 3869 for a file of another version, 3874
// for a short operand, an applier's error; stops quietly at a list's end.
[[nodiscard]] ErrorNumber Doc_applyGrpprl(DocSep* sep, DocPap* pap, DocChp* chp, DocTap* tap, int kind,
                                          std::uint32_t length, const std::uint8_t* modifiers, DocReader* reader);
// Applies a piece's PRM as a list of kind 3, 8 or 12.
[[nodiscard]] ErrorNumber Doc_applyPrm(DocSep* sep, DocPap* pap, DocChp* chp, DocTap* tap, int kind,
                                       std::uint16_t prm, DocReader* reader);
// The Word 97 code of a Word 6 one-byte code, 0xFFFF for none.
std::uint16_t Doc_word6Code(std::uint8_t code);

// The style sheet.
struct DocStyle {
    std::uint8_t built;
    std::uint8_t building;
    std::uint16_t sti;
    std::uint8_t sgc;
    std::uint16_t istdBase;
    char16_t* name;  // owned, NUL-terminated
    DocPap pap;
    DocChp chp;
};

// Reads the header at fcStshf and builds every style. 3862, 3863, 3843.
[[nodiscard]] ErrorNumber Doc_readStyleSheet(DocReader* reader);
// Builds the styles of the style sheet bytes already in reader->styleBytes.
[[nodiscard]] ErrorNumber Doc_loadStyleSheet(DocReader* reader);
// Builds style istd (and the bases it needs first). 3864 beyond the styles.
[[nodiscard]] ErrorNumber Doc_buildStyle(DocReader* reader, std::uint32_t istd);
// Applies character style istd (its bases first) on top of chp.
[[nodiscard]] ErrorNumber Doc_applyCharacterStyle(DocReader* reader, std::uint32_t istd, DocChp* chp);
// The paragraph and character properties of a style, or of the Normal /
// Default Paragraph Font style when istd is not usable; null without styles.
const DocPap* Doc_stylePap(const DocReader* reader, std::uint32_t istd);
const DocChp* Doc_styleChp(const DocReader* reader, std::uint32_t istd);
