// Document type icons: a file name's document type by its extension, and
// the skin slot that pictures a type in the folder view's list, its large
// icons or in place of a page thumbnail; the sort keys' slots and the file
// thumbnail request of the folder view.
#pragma once

#include <cstdint>

#include "platform/error.h"

// Document types the extension table gives (0: none).
enum : std::uint32_t {
    DocType_none = 0,
    DocType_bmp = 1,
    DocType_gif = 3,
    DocType_html = 4,
    DocType_jpeg = 6,
    DocType_pdf = 7,
    DocType_png = 8,
    DocType_presentation = 9,
    DocType_word = 10,
    DocType_spreadsheet = 11,
    DocType_text = 12,
    DocType_metafile = 13,
    DocType_webArchive = 14,
    DocType_wbmp = 20,
};

// The type of a file name by the text after its last point, compared with
// the table's extensions ignoring case; 0 for null, a name without a point
// or an unknown extension.
std::uint32_t DocType_fromName(const char16_t* name);
// The skin slot of type: the thumbnail picture when thumbnail is non-zero,
// else the large icon when large is non-zero, else the small icon. Types
// the table does not produce get the default pictures.
std::int32_t DocType_icon(std::uint32_t type, int thumbnail, int large);
// The skin slot of folder sort key 1 to 4 (238 to 241); 238 for any other.
std::int32_t DocType_sortIcon(std::uint32_t key);
// The engine's thumbnail of a file; the engine has none, so *image is null
// and the result 0.
[[nodiscard]] ErrorNumber DocType_fileThumbnail(const char16_t* path, void** image);
