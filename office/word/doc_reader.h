// Word documents (Word 6/95 and 97-2003): the reader state of one sniff or
// load, the file information block (FIB) of both versions in one form, the
// piece table and the text, the character and paragraph bin tables with their
// property pages (FKPs), the section table and the document properties.
// doc_reader.cpp holds the DocReader_ and Doc_ functions of the streams, the
// FIB and the text; doc_tables.cpp those of the bin tables, property pages
// and sections.
#pragma once

#include <cstdint>

#include "office/word/doc_props.h"
#include "platform/context.h"
#include "platform/error.h"

struct CompoundFile;
struct CompoundFileStream;
struct VfsHandle;

enum DocVersion : std::uint8_t {
    DocVersion_word6 = 6,    // Word 6/95, FIB magic 0xA5DC
    DocVersion_word97 = 97,  // Word 97-2003, FIB magic 0xA5EC
};

constexpr std::uint16_t DocFib_magic6 = 0xA5DC;
constexpr std::uint16_t DocFib_magic97 = 0xA5EC;
constexpr std::uint16_t DocFib_complex = 0x0004;
constexpr std::uint16_t DocFib_encrypted = 0x0100;
constexpr std::uint16_t DocFib_table1 = 0x0200;

// Numbers of the (fc, lcb) pairs in the Word 97 arrangement that the reader uses.
enum DocFibPair : std::uint8_t {
    DocPair_stshf = 1,
    DocPair_plcfSed = 6,
    DocPair_plcfHdd = 11,
    DocPair_plcfBteChpx = 12,
    DocPair_plcfBtePapx = 13,
    DocPair_sttbfFfn = 15,
    DocPair_plcfFldMom = 16,
    DocPair_dop = 31,
    DocPair_clx = 33,
    DocPair_count = 93,
};

// The FIB in the Word 97 arrangement; a Word 6 FIB is mapped into it.
struct DocFib {
    std::uint16_t wIdent;
    std::uint16_t nFib;
    std::uint16_t nProduct;
    std::uint16_t lid;
    std::int16_t pnNext;
    std::uint16_t flags;  // Word 6: masked with 0x1DFF
    std::uint16_t nFibBack;
    std::uint32_t lKey;
    std::uint8_t envr;
    std::uint16_t chse;
    std::uint16_t chseTables;
    std::int32_t fcMin;
    std::int32_t fcMac;
    std::uint16_t csw;
    std::uint32_t cbMac;
    std::int32_t ccp[8];  // the lengths of the eight stories, in story order
    std::int32_t pnChpFirst;
    std::int32_t pnPapFirst;
    std::uint32_t cpnBteChp;
    std::uint32_t cpnBtePap;
    std::int32_t fc[DocPair_count];
    std::uint32_t lcb[DocPair_count];
};

// The piece table of the CLX: CPs and piece descriptors, and where each
// property group (Prc) of the CLX starts.
struct DocPieces {
    std::uint8_t* clx;             // the CLX bytes (owned), null without one
    std::uint32_t clxLength;
    std::uint32_t* groups;         // offset into clx of each property group's 16-bit size (owned)
    std::uint32_t groupCount;
    const std::uint8_t* cps;       // pieceCount + 1 CPs, inside clx
    const std::uint8_t* pcds;      // pieceCount 8-byte descriptors, inside clx
    std::uint32_t pieceCount;
    std::uint8_t present;          // 0: no CLX, text at fcMin + cp as 8-bit
};

// One bin table: count + 1 file positions, and count property pages of 512 bytes.
struct DocBinTable {
    std::uint32_t count;
    std::uint32_t* positions;  // count + 1 (owned)
    std::uint8_t* pages;       // count × 512 (owned)
    std::uint32_t pageInUse;   // the page of the last lookup
    bool runsRise;             // every page's run positions rise (never fall)
};

// One section: [firstCp, endCp) and its property block (16-bit size, then the
// modifiers), or none.
struct DocSection {
    std::uint32_t firstCp;
    std::uint32_t endCp;
    std::uint8_t* block;  // owned, null for none
};

// The document properties the conversion uses, and the raw bytes read.
struct DocDop {
    std::uint8_t bytes[500];
    std::uint8_t fFacingPages;
    std::uint8_t grpfIhdt;
    std::uint8_t fRMView;
    std::uint16_t dxaTab;
};

// The text cache: count characters from firstCp, 8-bit or 16-bit.
struct DocTextCache {
    std::uint32_t firstCp;
    std::uint32_t count;
    std::uint8_t wide;
    std::uint8_t* buffer;  // owned
};

// One font of the font table.
struct DocFont {
    std::uint8_t prq;
    std::uint8_t fTrueType;
    std::uint8_t ff;
    std::uint16_t wWeight;
    std::uint8_t chs;
    std::uint8_t panose[10];     // Word 97 only
    std::uint32_t signature[6];  // Word 97 only
    char16_t* name;              // owned: the name, and ",ALTERNATIVE" when there is one
};

struct DocStyle;
struct DocLists;

// The reader state of one sniff or load.
struct DocReader {
    EngineContext* ctx;
    void* converter;  // the DocConverter of a load, null during a sniff
    CompoundFile* file;
    CompoundFileStream* mainStream;   // "WordDocument"
    CompoundFileStream* tableStream;  // "0Table" or "1Table"; Word 6: the main stream
    CompoundFileStream* dataStream;   // "Data"; Word 6: the main stream; may be null
    DocVersion version;
    DocFib fib;
    DocDop dop;
    // Nine story boundaries: story k is [storyCp[k], storyCp[k + 1]).
    std::uint32_t storyCp[9];
    DocPieces pieces;
    DocBinTable chpBins;
    DocBinTable papBins;
    DocFont* fonts;  // owned
    std::uint32_t fontCount;
    std::uint16_t symbolFont;     // the font named "Symbol", 65535 for none
    std::uint16_t wingdingsFont;  // the font named "Wingdings", 65535 for none
    DocSection* sections;  // owned
    std::uint32_t sectionCount;
    // The style sheet: its bytes stay for the whole load (character styles
    // are applied from them while runs are converted).
    std::uint8_t* styleBytes;  // owned
    std::uint32_t styleLength;
    std::uint16_t cstd;
    std::uint16_t cbSTDBaseInFile;
    std::uint16_t styleFlags;
    std::uint16_t stiMaxWhenSaved;
    std::uint16_t istdMaxFixedWhenSaved;
    std::uint16_t nVerBuiltInNamesWhenSaved;
    std::uint16_t defaultFonts[3];
    std::uint32_t stylesStart;  // where the first STD's size lies
    std::uint32_t* styleOffsets;  // cstd offsets of the STDs' sizes in styleBytes (owned)
    DocStyle* styles;           // cstd entries (owned)
    std::uint16_t normalStyle;  // the style with sti 0
    std::uint16_t defaultCharStyle;  // the style with sti 65
    std::uint32_t hugePapxDepth;     // huge paragraph property lists being applied
    DocTextCache cache;
    // The tables of the conversion (doc_stories.cpp, doc_lists.cpp).
    std::uint32_t currentStory;
    std::uint32_t headerBase;         // Word 6: header entries used by the sections before
    std::uint8_t sectionHeaderBits;   // the grpfIhdt of the section being converted
    std::uint8_t* headerTable;        // PlcfHdd CPs (owned)
    std::uint32_t headerCount;
    std::uint8_t* fieldTables[8];     // per story (owned), null for none
    std::uint32_t fieldCounts[8];
    DocLists* lists;                  // owned, null without lists
};

// Makes a reader over file (owned by the caller, not closed with the reader).
// 1 when out of memory.
[[nodiscard]] ErrorNumber DocReader_create(EngineContext* ctx, CompoundFile* file, DocReader** reader);
// Frees the reader, its tables and its streams, and sets *reader to null.
void DocReader_free(DocReader** reader);

// Opens "WordDocument", reads the FIB, opens the table and data streams and
// computes the story boundaries. The stream open's error (3586 without
// "WordDocument"), 3843 for another magic, the FIB read's error.
[[nodiscard]] ErrorNumber DocImport_openStreams(DocReader* reader);
// Read 682 (Word 6) or 898 (Word 97) bytes at 0 of the main stream into reader->fib.
[[nodiscard]] ErrorNumber DocImport_readFib6(DocReader* reader);
[[nodiscard]] ErrorNumber DocImport_readFib97(DocReader* reader);

// Opens the file over loader, the streams and the FIB, and reads the
// table-stream structures the text and its properties need (DOP, sections,
// piece table, bin tables, style sheet). 3844 for an encrypted file. On
// failure *reader is null and the compound file closed.
[[nodiscard]] ErrorNumber DocReader_open(EngineContext* ctx, VfsHandle* loader, DocReader** reader);
// Closes what DocReader_open opened (reader and compound file); null accepted.
void DocReader_close(DocReader** reader);

// Reads lcb bytes at fc of stream into a new heap block (*bytes null for
// lcb 0). 3849 when the stream does not hold them all.
[[nodiscard]] ErrorNumber Doc_readTable(CompoundFileStream* stream, std::int32_t fc, std::uint32_t lcb,
                                        std::uint8_t** bytes);

[[nodiscard]] ErrorNumber Doc_readDop(DocReader* reader);
[[nodiscard]] ErrorNumber Doc_readPieceTable(DocReader* reader);
[[nodiscard]] ErrorNumber Doc_readSections(DocReader* reader);
[[nodiscard]] ErrorNumber Doc_readBinTables(DocReader* reader);
// The font table: 3857 when malformed, 3858 for a font without a name (the
// table is then dropped).
[[nodiscard]] ErrorNumber Doc_readFonts(DocReader* reader);
// Reads a font table from its bytes (what Doc_readFonts read).
[[nodiscard]] ErrorNumber Doc_parseFonts(DocReader* reader, const std::uint8_t* bytes, std::uint32_t length);

// CP to file position and back. 3840 / 3841 when no piece holds it.
[[nodiscard]] ErrorNumber Doc_cpToFc(DocReader* reader, std::uint32_t cp, std::uint32_t* fc, bool* wide);
[[nodiscard]] ErrorNumber Doc_fcToCp(DocReader* reader, std::uint32_t fc, std::uint32_t* cp);
// The piece holding cp: [*first, *end) and its width. 3840 when none.
[[nodiscard]] ErrorNumber Doc_pieceOf(DocReader* reader, std::uint32_t cp, std::uint32_t* first, std::uint32_t* end,
                                      bool* wide, std::uint32_t* index);
// The PRM of piece index (0 without a piece table).
std::uint16_t Doc_piecePrm(const DocReader* reader, std::uint32_t index);

// Text from cp up to limit through the cache: *reached is the CP reached
// (limit, or the end of cp's piece or of the cache if that comes first),
// *chars points at (*reached − cp) characters of 1 byte, or 2 when *wide.
[[nodiscard]] ErrorNumber Doc_fetchText(DocReader* reader, std::uint32_t cp, std::uint32_t limit,
                                        std::uint32_t* reached, const std::uint8_t** chars, bool* wide);

// The property block in force at cp in the character (CHPX) or paragraph
// (PAPX) bin table: *block points into its page (null when the run has none)
// and *available is how many bytes of the page follow it. 3842 when the
// tables do not cover cp.
[[nodiscard]] ErrorNumber Doc_chpxAt(DocReader* reader, std::uint32_t cp, const std::uint8_t** block,
                                     std::uint32_t* available);
[[nodiscard]] ErrorNumber Doc_papxAt(DocReader* reader, std::uint32_t cp, const std::uint8_t** block,
                                     std::uint32_t* available);
// The CP after the paragraph mark of cp's paragraph, and after cp's run;
// never past the end of cp's story.
[[nodiscard]] ErrorNumber Doc_paragraphEnd(DocReader* reader, std::uint32_t cp, std::uint32_t* end);
[[nodiscard]] ErrorNumber Doc_runEnd(DocReader* reader, std::uint32_t cp, std::uint32_t* end);

// The properties in force at cp: the paragraph's (style, PAPX, piece PRM),
// and the run's (paragraph style's character part, CHPX, piece PRM); the
// table row's modifiers of the paragraph go to tap when given.
[[nodiscard]] ErrorNumber Doc_paragraphProperties(DocReader* reader, std::uint32_t cp, DocPap* pap, DocTap* tap);
[[nodiscard]] ErrorNumber Doc_runProperties(DocReader* reader, std::uint32_t cp, const DocPap& pap, DocChp* chp);
// The section properties of cp (sep prepared with the defaults): 3842 when no section holds it.
[[nodiscard]] ErrorNumber Doc_sectionProperties(DocReader* reader, std::uint32_t cp, DocSep* sep);
// The properties of the section of that index (sep prepared with the
// defaults), an empty one (no text: its first and end positions equal, as
// other writers put before and after a section of columns) included.
[[nodiscard]] ErrorNumber Doc_sectionPropertiesOf(DocReader* reader, std::uint32_t index, DocSep* sep);

// The story of a CP (0 to 7) and its end.
std::uint32_t Doc_storyEnd(const DocReader* reader, std::uint32_t cp);
