// Word reader tables that only the conversion needs: the header and footer
// positions, the field tables of the stories, and the lists.
#include <bit>

#include "office/word/doc_convert.h"
#include "office/word/doc_reader.h"
#include "platform/heap.h"

namespace {

// Assembles the value byte by byte, low byte first, so p needs no alignment and the host's byte
// order does not matter; 01 02 00 00 gives 513. The caller must have checked that four bytes are
// there.
std::uint32_t get32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The FIB pair of each story's field table; 0 for the macro story, which has none.
constexpr std::uint8_t k_fieldPairs[8] = {16, 18, 17, 0, 19, 48, 57, 59};

}  // namespace

ErrorNumber Doc_readConversionTables(DocReader* reader)
{
    reader->currentStory = DocStory_main;
    reader->headerBase = 0;
    const DocFib& fib = reader->fib;
    ERR_TRY(Doc_readTable(reader->tableStream, fib.fc[DocPair_plcfHdd], fib.lcb[DocPair_plcfHdd],
                          &reader->headerTable));
    // Counts positions, not ranges: a range also needs the position after it, which is why
    // Doc_headerRange tests index + 1 against this count.
    reader->headerCount = reader->headerTable != nullptr ? fib.lcb[DocPair_plcfHdd] / 4 : 0;
    if (reader->version == DocVersion_word6)
        reader->headerBase = std::uint32_t(std::popcount(std::uint32_t(reader->dop.grpfIhdt & 0xE0)));
    // The lists come before the field tables; a document whose lists cannot
    // be read has none.
    if (ErrorNumber err = Doc_readLists(reader); err != Err_none) {
        // A failed read can leave a partly built list object. Its contents go first, then the
        // object, and the null pointer keeps Doc_freeConversionTables from freeing it again. Only
        // running out of memory stops the conversion.
        if (reader->lists != nullptr) {
            Doc_freeLists(reader->lists);
            Heap_free(reader->lists);
            reader->lists = nullptr;
        }
        if (err == Err_outOfMemory)
            return err;
    }
    for (std::uint32_t story = 0; story < 8; ++story) {
        const std::uint8_t pair = k_fieldPairs[story];
        // A table shorter than one position is skipped, since the subtraction of 4 below would
        // wrap around.
        if (pair == 0 || fib.lcb[pair] < 4)
            continue;
        ERR_TRY(Doc_readTable(reader->tableStream, fib.fc[pair], fib.lcb[pair], &reader->fieldTables[story]));
        // n entries take n + 1 positions of 4 bytes and n descriptors of 2 bytes, so 6n + 4 in
        // all: 22 bytes hold 3 entries.
        reader->fieldCounts[story] = (fib.lcb[pair] - 4) / 6;
    }
    return Err_none;
}

// Pointers and counts are cleared together, so a later Doc_headerRange yields an empty range and
// Doc_fieldMark reports a missing field.
void Doc_freeConversionTables(DocReader* reader)
{
    Heap_free(reader->headerTable);
    reader->headerTable = nullptr;
    reader->headerCount = 0;
    for (std::uint32_t story = 0; story < 8; ++story) {
        Heap_free(reader->fieldTables[story]);
        reader->fieldTables[story] = nullptr;
        reader->fieldCounts[story] = 0;
    }
    if (reader->lists != nullptr) {
        Doc_freeLists(reader->lists);
        Heap_free(reader->lists);
        reader->lists = nullptr;
    }
}

void Doc_headerRange(DocReader* reader, std::uint32_t section, std::uint32_t kind, std::uint32_t* first,
                     std::uint32_t* end)
{
    *first = 0;
    *end = 0;
    std::uint64_t index = 0;
    if (reader->version == DocVersion_word6) {
        const std::uint32_t bits = reader->sectionHeaderBits;
        if ((bits & (1u << kind)) == 0)
            return;
        // Only headers that exist have an entry, so the place is the number of set bits below this
        // kind. With bits 1010 binary and kind 3, one lower bit is set and the index is headerBase
        // + 1.
        index = std::uint64_t(reader->headerBase) + std::uint32_t(std::popcount(bits & ((1u << kind) - 1)));
    } else {
        // Here each section has six fixed places, after six that belong to no section: section 0,
        // kind 2 is entry 8.
        index = (std::uint64_t(section) + 1) * 6 + kind;
    }
    if (index + 1 >= reader->headerCount)
        return;
    const std::uint32_t a = get32(reader->headerTable + 4 * index);
    const std::uint32_t b = get32(reader->headerTable + 4 * (index + 1));
    if (b <= a)
        return;
    // Header CPs count from the start of the header story.
    const std::uint64_t base = reader->storyCp[DocStory_headers];
    const std::uint64_t limit = reader->storyCp[DocStory_headers + 1];
    if (base + b > limit)
        return;
    *first = std::uint32_t(base + a);
    *end = std::uint32_t(base + b);
}

ErrorNumber Doc_fieldMark(DocReader* reader, std::uint32_t cp, std::uint32_t story, std::uint8_t* kind,
                          std::uint8_t* data)
{
    *kind = 0;
    *data = 0;
    if (story > 7 || story == DocStory_macros)
        return Err_docBadStory;
    // Checked before the subtraction, which is unsigned and would wrap for a position ahead of the
    // story.
    if (cp < reader->storyCp[story])
        return Err_docFieldMissing;
    const std::uint32_t relative = cp - reader->storyCp[story];
    const std::uint8_t* table = reader->fieldTables[story];
    const std::uint32_t n = reader->fieldCounts[story];
    if (table == nullptr || n == 0)
        return Err_docFieldMissing;
    // The CPs are ascending: binary search.
    std::uint32_t lo = 0, hi = n;
    // Ends with lo at the first position not below relative. For positions 3, 9, 14 and relative
    // 9, hi falls to 1, then lo rises to 1. A position between two marks is caught by the equality
    // test afterwards.
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        const std::uint32_t at = get32(table + 4 * mid);
        if (at < relative)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo >= n || get32(table + 4 * lo) != relative)
        return Err_docFieldMissing;
    // The descriptors follow the n + 1 positions: with n = 3 and lo = 1 the entry is at byte 16 +
    // 2 = 18.
    const std::uint8_t* entry = table + 4 * (n + 1) + 2 * lo;
    *kind = entry[0] & 0x1F;
    *data = entry[1];
    return Err_none;
}
