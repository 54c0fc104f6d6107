// Workbook model: the book's tables and its member list.
#include "office/excel/sheet_book.h"

#include <cstring>
#include <new>

#include "platform/heap.h"

namespace {

// A null text counts as empty, so addMember can take a null name without a test of its own.
std::size_t textLength(const char16_t* text)
{
    std::size_t n = 0;
    if (text != nullptr)
        while (text[n] != 0)
            ++n;
    return n;
}

// Runs once the member list is empty. The string table loses just the book's reference, so a
// holder that retained it can go on reading the strings; book->strings points into that table and
// needs no free here.
void freeTables(SheetWorkbook* book)
{
    SheetStringTable_release(book->stringTable);
    Heap_free(book->cellFormats);
    for (std::uint32_t i = book->numberFormatCount; i-- > 0;)
        Heap_free(book->numberFormats[i]);
    Heap_free(book->numberFormats);
    Heap_free(book->styleWords);
    Heap_free(book);
}

// Appends at the tail, so list order is order of insertion, which the tab numbers of
// SheetBook_sheetAt depend on. Names are not checked for duplicates; SheetBook_findByName returns
// the earliest match.
ErrorNumber addMember(SheetWorkbook* book, std::uint32_t kind, void* object, const char16_t* name)
{
    if (book == nullptr)
        return Err_nullArgument;
    const std::size_t n = textLength(name);
    // SheetMember already has room for one character, which holds the terminator: a name of 2
    // characters needs sizeof(SheetMember) plus 4 bytes.
    auto* member = static_cast<SheetMember*>(Heap_alloc(sizeof(SheetMember) + n * sizeof(char16_t)));
    if (member == nullptr)
        return Err_outOfMemory;
    member->kind = kind;
    member->object = object;
    member->next = nullptr;
    if (n > 0)
        std::memcpy(member->name, name, n * sizeof(char16_t));
    member->name[n] = 0;
    // Walking the address of the link rather than the member lets an empty list and a filled one
    // share the same final store.
    SheetMember** link = &book->members;
    while (*link != nullptr)
        link = &(*link)->next;
    *link = member;
    return Err_none;
}

}  // namespace

ErrorNumber SheetBook_create(SheetWorkbook** book)
{
    if (book == nullptr)
        return Err_nullArgument;
    // The caller must set *book to null before the first call; a pointer already there is kept and
    // reported as success.
    if (*book != nullptr)
        return Err_none;
    auto* made = static_cast<SheetWorkbook*>(Heap_calloc(1, sizeof(SheetWorkbook)));
    if (made == nullptr)
        return Err_outOfMemory;
    // Zeroed memory gives this member a null object, no successor and an empty name. It keeps the
    // book alive while no sheet has been added.
    auto* own = static_cast<SheetMember*>(Heap_calloc(1, sizeof(SheetMember)));
    if (own == nullptr) {
        Heap_free(made);
        return Err_outOfMemory;
    }
    own->kind = SheetMember_workbook;
    made->members = own;
    // Palette entries start as 0xFF in all four bytes, opaque white, until they are overwritten.
    std::memset(made->palette, 0xFF, sizeof(made->palette));
    *book = made;
    return Err_none;
}

void SheetString_freeArray(SheetString* entries, std::uint32_t count)
{
    if (entries == nullptr)
        return;
    for (std::uint32_t i = count; i-- > 0;) {
        Heap_free(entries[i].text);
        if (entries[i].runCount > 0)
            Heap_free(entries[i].runs);
    }
    Heap_free(entries);
}

namespace {

// Frees entries by the way their texts were allocated. Without a common block each text is freed
// separately; with one, the texts are parts of that block, so just the runs, the array and the
// block may be passed to Heap_free.
void freeStrings(SheetString* entries, std::uint32_t count, char16_t* texts)
{
    if (texts == nullptr) {
        SheetString_freeArray(entries, count);
        return;
    }
    for (std::uint32_t i = 0; entries != nullptr && i < count; ++i)
        if (entries[i].runCount > 0)
            Heap_free(entries[i].runs);
    Heap_free(entries);
    Heap_free(texts);
}

}  // namespace

SheetStringTable* SheetStringTable_create(SheetString* entries, std::uint32_t count, char16_t* texts)
{
    auto* table = static_cast<SheetStringTable*>(Heap_alloc(sizeof(SheetStringTable)));
    if (table == nullptr) {
        freeStrings(entries, count, texts);
        return nullptr;
    }
    // The block comes raw from the heap, so the counter has to be constructed in place before it
    // is used. It starts at 1, the reference handed to the caller.
    new (&table->refs) std::atomic<std::uint32_t>(1);
    table->entries = entries;
    table->count = count;
    table->texts = texts;
    return table;
}

SheetStringTable* SheetStringTable_retain(SheetStringTable* table)
{
    // Relaxed order is enough because the caller must already hold a reference, so the count
    // cannot reach zero meanwhile.
    if (table != nullptr)
        table->refs.fetch_add(1, std::memory_order_relaxed);
    return table;
}

void SheetStringTable_release(SheetStringTable* table)
{
    // fetch_sub returns the count before the drop, so 1 marks the last holder. Acquire-release
    // order makes other threads' earlier use of the table finish before it is freed.
    if (table == nullptr || table->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    freeStrings(table->entries, table->count, table->texts);
    Heap_free(table);
}

ErrorNumber SheetBook_setSharedStrings(SheetWorkbook* book, SheetString* entries, std::uint32_t count,
                                       char16_t* texts)
{
    if (entries == nullptr) {
        Heap_free(texts);
        return Err_none;
    }
    if (book == nullptr) {
        freeStrings(entries, count, texts);
        return Err_none;
    }
    SheetStringTable* table = SheetStringTable_create(entries, count, texts);
    // SheetStringTable_create has already freed entries and texts here, and the book still has its
    // former table.
    if (table == nullptr)
        return Err_outOfMemory;
    SheetStringTable_release(book->stringTable);
    book->stringTable = table;
    book->strings = entries;
    book->stringCount = count;
    return Err_none;
}

ErrorNumber SheetBook_setNumberFormat(SheetWorkbook* book, std::uint32_t index, char16_t* text)
{
    if (book == nullptr) {
        Heap_free(text);
        return Err_nullArgument;
    }
    if (index > SheetBook_maxNumberFormat) {
        Heap_free(text);
        return Err_indexTooLarge;
    }
    // Grows just far enough for index and nulls the new slots, since they are later read and
    // freed. With no slots yet, index 5 gives slots 0 to 5 and a count of 6.
    if (index >= book->numberFormatCount) {
        auto* grown = static_cast<char16_t**>(Heap_realloc(book->numberFormats, (index + 1) * sizeof(char16_t*)));
        if (grown == nullptr) {
            Heap_free(text);
            return Err_outOfMemory;
        }
        for (std::uint32_t i = book->numberFormatCount; i <= index; ++i)
            grown[i] = nullptr;
        book->numberFormats = grown;
        book->numberFormatCount = std::uint16_t(index + 1);
    }
    // Replacing a format ends the life of its old text, so a pointer got earlier from
    // SheetBook_numberFormat for this index must not be used afterwards.
    Heap_free(book->numberFormats[index]);
    book->numberFormats[index] = text;
    return Err_none;
}

const char16_t* SheetBook_numberFormat(const SheetWorkbook* book, std::uint32_t index)
{
    if (book == nullptr || index >= book->numberFormatCount)
        return nullptr;
    return book->numberFormats[index];
}

std::int32_t SheetBook_addCellFormat(SheetWorkbook* book, const SheetCellFormat* record, int dedupe)
{
    if (book == nullptr || record == nullptr)
        return -1;
    // The byte comparison covers padding and pointers too: two records match only if font and code
    // hold the same addresses.
    if (dedupe != 0)
        for (std::uint32_t i = 0; i < book->cellFormatCount; ++i)
            if (std::memcmp(&book->cellFormats[i], record, sizeof(SheetCellFormat)) == 0)
                return std::int32_t(i);
    // Caps the table at 65535 records, so the highest index is 65534.
    if (book->cellFormatCount >= 0xFFFF)
        return -1;
    auto* grown = static_cast<SheetCellFormat*>(
        Heap_realloc(book->cellFormats, (book->cellFormatCount + 1) * sizeof(SheetCellFormat)));
    if (grown == nullptr)
        return -1;
    std::memcpy(&grown[book->cellFormatCount], record, sizeof(SheetCellFormat));
    book->cellFormats = grown;
    return std::int32_t(book->cellFormatCount++);
}

ErrorNumber SheetBook_addWord(SheetWorkbook* book, std::uint32_t word)
{
    auto* grown =
        static_cast<std::uint32_t*>(Heap_realloc(book->styleWords, (book->styleWordCount + 1) * sizeof(std::uint32_t)));
    if (grown == nullptr)
        return Err_outOfMemory;
    grown[book->styleWordCount++] = word;
    book->styleWords = grown;
    return Err_none;
}

ErrorNumber SheetBook_addSheet(SheetWorkbook* book, void* sheet, const char16_t* name)
{
    return addMember(book, SheetMember_worksheet, sheet, name);
}

ErrorNumber SheetBook_addChart(SheetWorkbook* book, void* placement, const char16_t* name, int embedded)
{
    return addMember(book, embedded != 0 ? SheetMember_embeddedChart : SheetMember_chartSheet, placement, name);
}

void SheetBook_removeMember(SheetWorkbook* book, SheetMember** link)
{
    if (book == nullptr || link == nullptr || *link == nullptr)
        return;
    SheetMember* member = *link;
    *link = member->next;
    Heap_free(member);
    // The book may be gone when this returns; a caller must not touch book or link after removing
    // the last member.
    if (book->members == nullptr)
        freeTables(book);
}

void SheetBook_removeObject(SheetWorkbook* book, const void* object)
{
    if (book == nullptr || object == nullptr)
        return;
    for (SheetMember** link = &book->members; *link != nullptr; link = &(*link)->next)
        if ((*link)->kind != SheetMember_workbook && (*link)->object == object) {
            SheetBook_removeMember(book, link);
            // Must leave at once: link may lie inside the freed book, so the loop cannot advance
            // from it.
            return;
        }
}

void SheetBook_release(SheetWorkbook* book)
{
    // The kind test makes a repeated call harmless while other members keep the book alive. If
    // none are left, the first call frees the book.
    if (book != nullptr && book->members != nullptr && book->members->kind == SheetMember_workbook)
        SheetBook_removeMember(book, &book->members);
}

const SheetMember* SheetBook_findByName(const SheetWorkbook* book, const char16_t* name)
{
    if (book == nullptr || name == nullptr)
        return nullptr;
    for (const SheetMember* member = book->members; member != nullptr; member = member->next) {
        std::size_t i = 0;
        while (member->name[i] != 0 && member->name[i] == name[i])
            ++i;
        // The loop stops at the first difference or at the end of the member's name, so equality
        // here means both strings ended together. An empty name finds the workbook's own member
        // while it is listed.
        if (member->name[i] == name[i])
            return member;
    }
    return nullptr;
}

const SheetMember* SheetBook_sheetAt(const SheetWorkbook* book, std::uint32_t n)
{
    if (book == nullptr)
        return nullptr;
    // Embedded charts and the workbook's member take no tab number. For workbook, worksheet A,
    // embedded chart, chart sheet B, n = 1 gives B.
    for (const SheetMember* member = book->members; member != nullptr; member = member->next)
        if (member->kind == SheetMember_worksheet || member->kind == SheetMember_chartSheet) {
            if (n == 0)
                return member;
            --n;
        }
    return nullptr;
}

const SheetMember* SheetBook_worksheetAt(const SheetWorkbook* book, std::uint32_t n)
{
    // n still counts chart sheets, so it is a tab position and not the n-th worksheet.
    const SheetMember* member = SheetBook_sheetAt(book, n);
    return member != nullptr && member->kind == SheetMember_worksheet ? member : nullptr;
}

ErrorNumber SheetBook_listCharts(const SheetWorkbook* book, const SheetMember*** array, std::uint32_t* count)
{
    *array = nullptr;
    *count = 0;
    if (book == nullptr)
        return Err_none;
    std::uint32_t n = 0;
    for (const SheetMember* member = book->members; member != nullptr; member = member->next)
        if (member->kind == SheetMember_chartSheet || member->kind == SheetMember_embeddedChart)
            ++n;
    if (n == 0)
        return Err_none;
    // The array holds pointers to the book's own members, so an entry is valid just until that
    // member is removed.
    auto* list = static_cast<const SheetMember**>(Heap_alloc(n * sizeof(SheetMember*)));
    if (list == nullptr)
        return Err_outOfMemory;
    std::uint32_t i = 0;
    for (const SheetMember* member = book->members; member != nullptr; member = member->next)
        if (member->kind == SheetMember_chartSheet || member->kind == SheetMember_embeddedChart)
            list[i++] = member;
    *array = list;
    *count = n;
    return Err_none;
}
