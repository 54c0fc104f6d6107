// Glyph names to glyph keys: the built-in glyph list searched by halving, and
// the per-font list of private keys.
#include "pdf/pdf_glyph_names.h"

#include <cstddef>
#include <cstring>

#include "platform/heap.h"

namespace {

// Turns a glyph name into a 16-bit key in two stages. The compiled-in rows are asked first, and a
// character found there wins over the font's own list. A name they lack is searched in the font's
// linked list, and if it is new and the caller asked to add it, it takes the next private key.
// List and counter live in the font's table, so a private key has a meaning only together with
// that table.
struct GlyphListRow {
    const char* name;
    std::uint16_t unicode;
};

#include "pdf/pdf_glyph_list.inc"

constexpr std::uint32_t k_lastPrivate = 0xFFFF;

}  // namespace

std::uint16_t PdfGlyphName_listed(const char* name)
{
    if (name == nullptr)
        return 0;
    std::size_t lo = 0, hi = sizeof k_glyphList / sizeof k_glyphList[0];
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        // The rows must stand in strcmp order, by byte value, or the halving misses names that are
        // present.
        int c = std::strcmp(k_glyphList[mid].name, name);
        if (c == 0)
            return k_glyphList[mid].unicode;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return 0;
}

std::uint32_t PdfGlyphName_listSize()
{
    return sizeof k_glyphList / sizeof k_glyphList[0];
}

PdfGlyphNameTable* PdfGlyphNameTable_create()
{
    auto* t = static_cast<PdfGlyphNameTable*>(Heap_calloc(1, sizeof(PdfGlyphNameTable)));
    if (t != nullptr)
        t->nextPrivate = PdfGlyphName_firstPrivate;
    return t;
}

void PdfGlyphNameTable_free(PdfGlyphNameTable* table)
{
    if (table == nullptr)
        return;
    for (PdfGlyphNameEntry* e = table->entries; e != nullptr;) {
        PdfGlyphNameEntry* next = e->next;
        Heap_free(e);
        e = next;
    }
    Heap_free(table);
}

ErrorNumber PdfGlyphName_lookup(PdfGlyphNameTable* table, const char* name, int add, std::uint16_t* code)
{
    *code = 0;
    if (name == nullptr)
        return Err_none;
    std::uint16_t listed = PdfGlyphName_listed(name);
    if (listed != 0 || table == nullptr) {
        *code = listed;
        return Err_none;
    }
    for (const PdfGlyphNameEntry* e = table->entries; e != nullptr; e = e->next)
        if (std::strcmp(e->name, name) == 0) {
            *code = e->code;
            return Err_none;
        }
    // The private keys end at 0xFFFF: later names get no key, and their
    // glyphs are left out of the font.
    if (!add || table->nextPrivate > k_lastPrivate)
        return Err_none;
    std::size_t length = std::strlen(name);
    // The offset of the name plus its characters and the NUL: "foo" takes 4 bytes from that
    // offset.
    auto* e = static_cast<PdfGlyphNameEntry*>(Heap_alloc(offsetof(PdfGlyphNameEntry, name) + length + 1));
    if (e == nullptr)
        return Err_outOfMemory;
    std::memcpy(e->name, name, length + 1);
    // The counter is wider than the key, so after 0xFFFF it reaches 0x10000, which the test above
    // sees as used up, instead of wrapping to 0.
    e->code = static_cast<std::uint16_t>(table->nextPrivate++);
    e->next = table->entries;
    table->entries = e;
    *code = e->code;
    return Err_none;
}
