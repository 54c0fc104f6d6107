// Document kinds, MIME types and classes of file-name extensions: one
// constant table keyed by extension.
#pragma once

#include <cstddef>
#include <cstdint>

// Document kinds. 3 to 30 are the formats of the extension table.
enum DocKind : std::uint32_t {
    DocKind_unknownYet = 0,
    DocKind_directory = 1,
    DocKind_systemDirectory = 2,
    DocKind_avi = 3,
    DocKind_bmp = 4,
    DocKind_csv = 5,
    DocKind_word = 6,
    DocKind_draw = 7,
    DocKind_emf = 8,
    DocKind_flash = 9,
    DocKind_gif = 10,
    DocKind_html = 11,
    DocKind_jpeg = 12,
    DocKind_mimeArchive = 13,
    DocKind_quickTime = 14,
    DocKind_mp3 = 15,
    DocKind_mpeg = 16,
    DocKind_wuv = 17,
    DocKind_pdf = 18,
    DocKind_png = 19,
    DocKind_powerPoint = 20,
    DocKind_text = 21,
    DocKind_amr = 22,
    DocKind_wav = 23,
    DocKind_wmf = 24,
    DocKind_excel = 25,
    DocKind_xml = 26,
    DocKind_zip = 27,
    DocKind_tilq = 28,
    DocKind_wbmp = 29,
    DocKind_mcf = 30,
    DocKind_unknown = 31,
};

// Classes of extensions, also passed as open flags.
enum : std::uint32_t {
    DocClass_media = 0x400,
    DocClass_document = 0x800,
};

// One row of the extension table.
struct DocKindRow {
    char extension[12];
    const char16_t* mimeType;
    std::uint32_t kind;
    std::uint32_t docClass;
};

// The table, its final row (empty extension, "application/octet-stream",
// kind 31) included; *count gets the number of rows.
const DocKindRow* Vfs_extensionTable(std::size_t* count);

// Kind of a file name's extension (the text after its last '.', compared
// without regard to case); *mimeType (may be null) gets the row's static MIME
// type. No '.' or no match: "application/octet-stream" and 31.
std::uint32_t Vfs_mimeFromExtension(const char16_t* name, const char16_t** mimeType);
// Kind of the first row whose MIME type equals the first length units of text
// exactly (case matters); 31 when none.
std::uint32_t Vfs_kindFromMimeType(const char16_t* text, std::size_t length);
// Class of the name's extension; 0x800 without '.' or without a match.
std::uint32_t Vfs_classFromExtension(const char16_t* name);
// MIME type of the first row of a kind (static); null for 31 and unknown kinds.
void Vfs_mimeFromKind(std::uint32_t kind, const char16_t** mimeType);
inline void Vfs_mimeOfKind(std::uint32_t kind, const char16_t** mimeType)
{
    Vfs_mimeFromKind(kind, mimeType);
}
