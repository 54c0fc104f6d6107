// The extension table and its lookups by extension, MIME type and kind.
#include "net/doc_kind.h"

#include "runtime/ustr.h"


namespace {

// Relates file extensions, MIME types and document kinds through one constant table, searched from
// the top. The first match wins, so row order matters wherever a value repeats: "ppt" and kind 20
// both answer with application/powerpoint, though all four MIME types in that group lead to kind
// 20. Lookups by name share rowOfName, while those by MIME type and by kind scan the rows
// themselves. The last row is a fallback that no search visits.
constexpr DocKindRow k_rows[] = {
    {"html", u"text/html", 11, 0x800},
    {"htm", u"text/html", 11, 0x800},
    {"shtml", u"text/html", 11, 0x800},
    {"php", u"text/html", 11, 0x800},
    {"xml", u"text/xml", 26, 0x800},
    {"xml", u"application/xml", 26, 0x800},
    {"doc", u"application/msword", 6, 0x800},
    {"swf", u"application/x-shockwave-flash", 9, 0x800},
    {"pdf", u"application/pdf", 18, 0x800},
    {"txt", u"text/plain", 21, 0x800},
    {"gif", u"image/gif", 10, 0x800},
    {"jpg", u"image/jpeg", 12, 0x800},
    {"jpeg", u"image/jpeg", 12, 0x800},
    {"png", u"image/png", 19, 0x800},
    {"bmp", u"image/x-ms-bmp", 4, 0x800},
    {"bmp", u"image/x-windows-bmp", 4, 0x800},
    {"wbmp", u"image/vnd.wap.wbmp", 29, 0x800},
    {"draw", u"application/vnd.riscos.drawfile", 7, 0x800},
    {"ppt", u"application/powerpoint", 20, 0x800},
    {"ppt", u"application/vnd.ms-powerpoint", 20, 0x800},
    {"ppt", u"application/mspowerpoint", 20, 0x800},
    {"ppt", u"application/x-mspowerpoint", 20, 0x800},
    {"zip", u"application/zip", 27, 0x800},
    {"wmf", u"image/x-wmf", 24, 0x800},
    {"wmf", u"application/x-msmetafile", 24, 0x800},
    {"wmf", u"windows/metafile", 24, 0x800},
    {"emf", u"image/x-emf", 8, 0x800},
    {"csv", u"text/comma-separated-values", 5, 0x800},
    {"mpg", u"video/mpeg", 16, 0x400},
    {"mpeg", u"video/mpeg", 16, 0x400},
    {"wuv", u"video/vnd.torvex.wuv", 17, 0x400},
    {"avi", u"video/x-msvideo", 3, 0x400},
    {"mov", u"video/quicktime", 14, 0x400},
    {"amr", u"audio/amr", 22, 0x400},
    {"wav", u"audio/x-wav", 23, 0x400},
    {"mp3", u"audio/mpeg", 15, 0x400},
    {"xls", u"application/vnd.ms-excel", 25, 0x800},
    {"xls", u"application/excel", 25, 0x800},
    {"xls", u"application/x-excel", 25, 0x800},
    {"xls", u"application/x-msexcel", 25, 0x800},
    {"tilq", u"application/vnd.torvex", 28, 0x800},
    {"mht", u"multipart/related", 13, 0x800},
    {"mhtml", u"multipart/related", 13, 0x800},
    {"eml", u"multipart/related", 13, 0x800},
    {"mcf", u"application/vnd.torvex.mcf", 30, 0x800},
    {"", u"application/octet-stream", 31, 0x800},
};
constexpr std::size_t k_rowCount = sizeof k_rows / sizeof k_rows[0];
// The fallback must stay the last row: the loops stop one short of the end, and a row added after
// it would become the fallback instead.
constexpr const DocKindRow& k_last = k_rows[k_rowCount - 1];

// The matching row of a name's extension, or null.
const DocKindRow* rowOfName(const char16_t* name)
{
    if (name == nullptr)
        return nullptr;
    // The last dot decides, so "a.tar.zip" is looked up as "zip". A name without a dot has no row.
    const char16_t* dot = nullptr;
    for (const char16_t* p = name; *p != 0; ++p) {
        if (*p == u'.')
            dot = p;
    }
    if (dot == nullptr)
        return nullptr;
    for (std::size_t i = 0; i + 1 < k_rowCount; ++i) {
        // Case is ignored here, unlike in the MIME type lookup. The row returned belongs to the
        // constant table, so it stays valid and must not be freed.
        if (UStr_compareNarrowNoCase(dot + 1, k_rows[i].extension) == 0)
            return &k_rows[i];
    }
    return nullptr;
}

}  // namespace

const DocKindRow* Vfs_extensionTable(std::size_t* count)
{
    // The count includes the fallback row.
    if (count != nullptr)
        *count = k_rowCount;
    return k_rows;
}

std::uint32_t Vfs_mimeFromExtension(const char16_t* name, const char16_t** mimeType)
{
    const DocKindRow* row = rowOfName(name);
    // An unlisted extension still yields a type and a kind: "notes.xyz" gives
    // application/octet-stream and 31.
    if (row == nullptr)
        row = &k_last;
    if (mimeType != nullptr)
        *mimeType = row->mimeType;
    return row->kind;
}

std::uint32_t Vfs_kindFromMimeType(const char16_t* text, std::size_t length)
{
    if (text == nullptr)
        return DocKind_unknown;
    for (std::size_t i = 0; i + 1 < k_rowCount; ++i) {
        const char16_t* m = k_rows[i].mimeType;
        std::size_t n = UStr_len(m);
        // Equal lengths are required first, so the comparison stays within the caller's length and
        // text needs no terminator. Parameters must be cut off beforehand: "text/html;
        // charset=utf-8" does not match.
        if (n != length)
            continue;
        std::size_t k = 0;
        // Compared unit by unit, so "Image/PNG" does not match "image/png".
        while (k < n && m[k] == text[k])
            ++k;
        if (k == n)
            return k_rows[i].kind;
    }
    return DocKind_unknown;
}

std::uint32_t Vfs_classFromExtension(const char16_t* name)
{
    const DocKindRow* row = rowOfName(name);
    // Without a match the class is DocClass_document; the fallback row is not consulted.
    return row != nullptr ? row->docClass : DocClass_document;
}

void Vfs_mimeFromKind(std::uint32_t kind, const char16_t** mimeType)
{
    if (mimeType == nullptr)
        return;
    *mimeType = nullptr;
    // A kind found in no searched row leaves the result null, and so does 31, which only the
    // fallback row carries. Callers must therefore test the pointer.
    for (std::size_t i = 0; i + 1 < k_rowCount; ++i) {
        if (k_rows[i].kind == kind) {
            *mimeType = k_rows[i].mimeType;
            return;
        }
    }
}
