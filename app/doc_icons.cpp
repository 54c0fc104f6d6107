// Document type icons: the extension table and the icon table.
#include "app/doc_icons.h"

#include "engine/engine_api.h"
#include "runtime/ustr.h"

namespace {

// Maps a file name to a document type by its extension, and a type to the number of the skin slot
// that pictures it. The two lookups chain: the type DocType_fromName finds in the extension table
// can be handed to DocType_icon, which picks a row of slots by type and then one column of it.
// They share only constant tables, so no call order is needed.
struct ExtensionRow {
    // Room for seven characters and the closing zero.
    char extension[8];
    std::uint32_t type;
};

// Searched in order; the first match wins; ends at an empty extension.
constexpr ExtensionRow k_extensions[] = {
    {"xls", DocType_spreadsheet}, {"wbmp", DocType_wbmp}, {"bmp", DocType_bmp},
    {"gif", DocType_gif},         {"jpeg", DocType_jpeg}, {"jpg", DocType_jpeg},
    {"png", DocType_png},         {"html", DocType_html}, {"htm", DocType_html},
    {"mhtml", DocType_webArchive}, {"mht", DocType_webArchive}, {"pdf", DocType_pdf},
    {"ppt", DocType_presentation}, {"txt", DocType_text},  {"wmf", DocType_metafile},
    {"emf", DocType_metafile},    {"doc", DocType_word},  {"", 0},
};

struct IconRow {
    std::int32_t small, large, thumbnail;
};

constexpr IconRow k_imageIcons{47, 53, 60};
constexpr IconRow k_htmlIcons{46, 52, 59};
constexpr IconRow k_pdfIcons{48, 54, 61};
constexpr IconRow k_presentationIcons{49, 55, 62};
constexpr IconRow k_wordIcons{50, 56, 63};
constexpr IconRow k_spreadsheetIcons{140, 141, 64};
constexpr IconRow k_textIcons{119, 120, 65};
constexpr IconRow k_defaultIcons{42, 44, 57};

// The case numbers are DocType values, so 13, a metafile, shares the image row; type 0 and
// unlisted ones get the default row.
IconRow iconsOf(std::uint32_t type)
{
    switch (type) {
    case 1: case 3: case 6: case 8: case 13: case 20: return k_imageIcons;
    case 4: case 14: return k_htmlIcons;
    case 7: return k_pdfIcons;
    case 9: return k_presentationIcons;
    case 10: return k_wordIcons;
    case 11: return k_spreadsheetIcons;
    case 12: case 21: return k_textIcons;
    default: return k_defaultIcons;
    }
}

}  // namespace

std::uint32_t DocType_fromName(const char16_t* name)
{
    if (name == nullptr)
        return DocType_none;
    const char16_t* point = UStr_findLastChar(name, u'.');
    if (point == nullptr)
        return DocType_none;
    // "report.final.PDF" is compared as "PDF" and gives 7. A name ending in a point leaves an
    // empty text, which matches no row because the loop stops before the empty one.
    for (const ExtensionRow* row = k_extensions; row->extension[0] != 0; ++row)
        if (UStr_compareNarrowNoCase(point + 1, row->extension) == 0)
            return row->type;
    return DocType_none;
}

std::int32_t DocType_icon(std::uint32_t type, int thumbnail, int large)
{
    IconRow row = iconsOf(type);
    // The thumbnail flag outranks large: type 7 gives 61 with it, whatever large says, else 54 or
    // 48.
    if (thumbnail != 0)
        return row.thumbnail;
    return large != 0 ? row.large : row.small;
}

std::int32_t DocType_sortIcon(std::uint32_t key)
{
    return key >= 1 && key <= 4 ? static_cast<std::int32_t>(237 + key) : 238;
}

ErrorNumber DocType_fileThumbnail(const char16_t* path, void** image)
{
    if (image == nullptr)
        return Err_nullArgument;
    *image = nullptr;
    return Umo_getFileThumbnail(path, image);
}
