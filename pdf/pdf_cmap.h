// CMaps of composite PDF fonts: predefined CMaps loaded by name from the
// CMap folders (compact binary files or PostScript-style text), embedded
// code-to-CID CMaps, ToUnicode CMaps and the CID-to-Unicode tables of the
// character collections; and the decoder that turns the bytes of a string
// into Unicode characters or glyph keys (CID + 1).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

struct EngineContext;
struct Stream;

// Lookup tables hold 65536 16-bit entries; the lookup of key k gives entry
// k - 1, and a missing table gives k - 1.
constexpr std::uint32_t PdfCmap_tableEntries = 65536;

// A range of codes of 3 to 6 bytes.
struct PdfCmapRange {
    std::uint8_t low[6];   // padded with 0x00
    std::uint8_t high[6];  // padded with 0xFF
    std::uint16_t length;
    std::uint16_t firstCid;
};
static_assert(sizeof(PdfCmapRange) == 16);

enum : std::int32_t {
    PdfCmap_codeToCid = -1,
    PdfCmap_ucs2 = 2,  // the string is UCS-2 itself
};

struct PdfCmap {
    std::int32_t kind;
    std::int32_t identity;      // two-byte codes are CIDs
    char ordering[32];
    std::uint16_t* cidToUnicode;  // of the character collection, or null
    std::uint16_t* oneByte;       // code -> CID (0 none), made on first use
    std::uint16_t* twoByte;
    PdfCmapRange* ranges;
    std::uint32_t rangeCapacity, rangeCount;
    char* usecmapName;
    PdfCmap* used;
    std::int32_t writingMode;  // an embedded CMap's own /WMode: 1 vertical, else 0
};

// The character collection a composite font names (strings as given).
struct PdfCidSystemInfo {
    const char* registry;
    const char* ordering;
    std::int32_t supplement;
};

// CMap files are looked for in the binary folder, then the text folder:
// the settings "Fonts_Bincmaps" and "Fonts_Cmaps" of section "Paths"
// (default "bincmaps/" and "cmaps/"), relative to the font folder.
// Names are lower-cased and get ".dat".

// Reads a file of a folder of the font folder: the folder is the setting
// key of section "Paths" (fallback when unset), relative to the font
// folder. No data (and no error) when the file cannot be read; 1.
[[nodiscard]] ErrorNumber PdfCmap_readResource(EngineContext* ctx, const char16_t* key, const char16_t* fallback,
                                               const char* file, std::uint8_t** data, std::size_t* size);

// Loads a CMap by name: Identity-H and Identity-V are built in; other
// names are read from the folders (binary first, then text). toUnicode
// (or null) is the font's ToUnicode data, which serves as the table of an
// Identity CMap whose collection has none. 3085 a name that is not a plain
// file name, 3076 no such CMap, parse errors, 1.
[[nodiscard]] ErrorNumber PdfCmap_load(EngineContext* ctx, const PdfCidSystemInfo* info, const char* name,
                                       const std::uint8_t* toUnicode, std::size_t toUnicodeLength,
                                       PdfCmap** out);
// A text code-to-CID CMap from a stream (an embedded Encoding).
[[nodiscard]] ErrorNumber PdfCmap_parseEmbedded(EngineContext* ctx, const PdfCidSystemInfo* info, Stream* stream, PdfCmap** out);
// A ToUnicode CMap (bfchar and bfrange sections) into a new table.
[[nodiscard]] ErrorNumber PdfCmap_parseToUnicode(Stream* stream, std::uint16_t** table);
// The CID-to-Unicode table of a collection by its ordering (Japan1, GB1,
// CNS1, Korea1); other orderings give no table and 0; a missing file 0
// with no table (the text goes on without it).
[[nodiscard]] ErrorNumber PdfCmap_loadCidToUnicode(EngineContext* ctx, const char* ordering, std::uint16_t** table);
// The CID of the code at the start of the 6-byte window and its length in
// bytes (0 when no table matches).
void PdfCmap_lookup(const PdfCmap* cmap, const std::uint8_t window[6], std::uint32_t* cid, std::uint32_t* length);
// Decodes length bytes into a new NUL-terminated UTF-16 text: mode 1
// Unicode, mode 0 glyph keys (CID + 1). *count gets the characters. 1.
[[nodiscard]] ErrorNumber PdfCmap_decode(const PdfCmap* cmap, int mode, const std::uint8_t* bytes,
                                         std::uint32_t length, char16_t** text, std::uint32_t* count);
const std::uint16_t* PdfCmap_cidToUnicodeTable(const PdfCmap* cmap);
std::uint16_t PdfCmap_tableLookup(const std::uint16_t* table, std::uint32_t key);
[[nodiscard]] ErrorNumber PdfCmap_copyTable(std::uint16_t** copy, const std::uint16_t* table);
void PdfCmap_freeTable(std::uint16_t* table);
void PdfCmap_free(PdfCmap* cmap);

// Binary file magics.
constexpr char PdfCmap_magicTable[] = "BINCMAP0";
constexpr char PdfCmap_magicCmap[] = "BINCMAP1";
constexpr char PdfCmap_magicPackedTable[] = "BINCMAP2";
constexpr char PdfCmap_magicPackedCmap[] = "BINCMAP3";
