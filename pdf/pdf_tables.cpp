// The name table of a PdfDoc (names interned in 1024 chains, found ones
// moved to the front) and its two open-addressed page caches: graphic
// items keyed by the MD5 digest of their words, and images keyed by the
// stream or content position they came from.
#include "pdf/pdf_tables.h"

#include <cstring>

#include "engine/document/node.h"
#include "image/image_manager.h"
#include "pdf/pdf_image.h"
#include "pdf/pdf_lexer.h"
#include "pdf/pdf_doc.h"
#include "platform/heap.h"
#include "runtime/md5.h"

// ---- Name table ------------------------------------------------------------------

namespace {

// The text lies directly behind its record in the same allocation, so freeing the record frees the
// name.
char* recordText(PdfNameRecord* record)
{
    return reinterpret_cast<char*>(record + 1);
}

// Cuts the text at its first zero byte, because names are stored and compared as C strings: the 7
// bytes "Foo", zero, "Bar" have length 3.
std::size_t textLength(const char* text, std::size_t length)
{
    const void* zero = std::memchr(text, 0, length);
    return zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : length;
}

}  // namespace

// Multiplies by 33 and adds each byte, then spreads the result with a second multiplication, all
// modulo 2^32. The shift by 22 keeps the top 10 bits, so the result is 0 to 1023 and matches the
// 1024 chains; changing their number means changing the shift. An empty name gives 656.
std::uint32_t PdfNames_chainOf(const char* text, std::size_t length)
{
    std::uint32_t h = 5381;
    for (std::size_t i = 0; i < length && text[i] != 0; ++i)
        h = h * 33 + static_cast<unsigned char>(text[i]);
    return (h * 2654435769u) >> 22;
}

PdfNames* PdfNames_create()
{
    return static_cast<PdfNames*>(Heap_calloc(1, sizeof(PdfNames)));
}

void PdfNames_free(PdfNames* table)
{
    if (table == nullptr)
        return;
    for (PdfNameRecord*& head : table->chains) {
        while (head != nullptr) {
            PdfNameRecord* next = head->next;
            Heap_free(head);
            head = next;
        }
    }
    Heap_free(table);
}

// Returns the one stored copy of a name, adding it if it is new; null when memory runs out.
// Records are relinked but not moved in memory, so the pointer holds until PdfNames_free, and
// equal names from one table have equal pointers.
const char* PdfNames_intern(PdfNames* table, const char* text, std::size_t length)
{
    length = textLength(text, length);
    std::uint32_t chain = PdfNames_chainOf(text, length);
    PdfNameRecord** link = &table->chains[chain];
    for (PdfNameRecord* record = *link; record != nullptr; link = &record->next, record = record->next) {
        const char* known = recordText(record);
        // strncmp alone would accept a stored "Type1" for "Type". The test of known[length]
        // rejects such longer names, and is reached only when known has at least length
        // characters.
        if (std::strncmp(known, text, length) != 0 || known[length] != 0)
            continue;
        if (link != &table->chains[chain]) {  // to the front of its chain
            *link = record->next;
            // The line above has unlinked the record through link, the pointer that led to it.
            // Doing this after relinking would lose the rest of the chain.
            record->next = table->chains[chain];
            table->chains[chain] = record;
        }
        return known;
    }
    auto* record = static_cast<PdfNameRecord*>(Heap_alloc(sizeof(PdfNameRecord) + length + 1));
    if (record == nullptr)
        return nullptr;
    std::memcpy(recordText(record), text, length);
    recordText(record)[length] = 0;
    record->next = table->chains[chain];
    table->chains[chain] = record;
    return recordText(record);
}

const char* PdfNames_internText(PdfNames* table, const char* text)
{
    return PdfNames_intern(table, text, std::strlen(text));
}

// ---- Open addressing -------------------------------------------------------------

namespace {

constexpr std::uint32_t k_firstCapacity = 256;

// The slot of key in a table of capacity slots holding entries that match
// (found) or the first free one on the way (not found).
template <typename Entry, typename Match>
std::uint32_t probe(Entry** slots, std::uint32_t capacity, std::uint32_t key, Match match, bool* found)
{
    // The mask replaces a modulo and works only for a power of two, which 256 and its doublings
    // are.
    std::uint32_t i = key & (capacity - 1);
    // Ends because makeRoom keeps free slots in the table. A free slot also means "not present",
    // so emptying a single slot would hide the entries that were placed beyond it.
    while (slots[i] != nullptr) {
        if (match(slots[i])) {
            *found = true;
            return i;
        }
        i = (i + 1) & (capacity - 1);
    }
    *found = false;
    return i;
}

// Makes room for one more entry: the table made at first use, doubled when
// the count exceeds half the capacity. false when memory runs out.
template <typename Table, typename Entry, typename Key>
bool makeRoom(Table** slot, Key keyOf)
{
    // Has to run before an insertion, which relies on finding a free slot. keyOf must give the
    // same key as the lookup, or entries would be missed after growing.
    Table* table = *slot;
    if (table == nullptr) {
        table = static_cast<Table*>(Heap_calloc(1, sizeof(Table)));
        if (table == nullptr)
            return false;
        table->slots = static_cast<Entry**>(Heap_calloc(k_firstCapacity, sizeof(Entry*)));
        if (table->slots == nullptr) {
            Heap_free(table);
            return false;
        }
        table->capacity = k_firstCapacity;
        *slot = table;
        return true;
    }
    // At 256 slots a count of 128 still passes; the next call, with 129 entries, doubles the table
    // to 512.
    if (table->count <= table->capacity / 2)
        return true;
    std::uint32_t capacity = table->capacity * 2;
    auto** slots = static_cast<Entry**>(Heap_calloc(capacity, sizeof(Entry*)));
    // The old table is untouched at this point, so a failure loses no entries.
    if (slots == nullptr)
        return false;
    for (std::uint32_t i = 0; i < table->capacity; ++i) {
        if (Entry* entry = table->slots[i]) {
            // The slot depends on the capacity, so entries are placed afresh instead of copied
            // across: key 300 sits at 44 of 256 slots but at 300 of 512.
            std::uint32_t j = keyOf(entry) & (capacity - 1);
            while (slots[j] != nullptr)
                j = (j + 1) & (capacity - 1);
            slots[j] = entry;
        }
    }
    Heap_free(table->slots);
    table->slots = slots;
    table->capacity = capacity;
    return true;
}

// The first four digest bytes, lowest first, whatever the machine's byte order. A digest starting
// 01 02 03 04 gives 0x04030201 and begins at slot 1 of 256.
std::uint32_t digestKey(const std::uint8_t digest[16])
{
    return static_cast<std::uint32_t>(digest[0]) | static_cast<std::uint32_t>(digest[1]) << 8 |
           static_cast<std::uint32_t>(digest[2]) << 16 | static_cast<std::uint32_t>(digest[3]) << 24;
}

// Must stay equal to the key PdfImageCache_find probes with. secondKey is left out, so images
// differing only in it share a start slot and are told apart by the match. The sum may wrap.
std::uint32_t imageKey(const PdfImageEntry* e)
{
    return e->tag + e->firstKey;
}

}  // namespace

// ---- Graphic-item cache ----------------------------------------------------------

Umo_Node* PdfItemCache_find(PdfDoc* doc, const std::uint32_t* words, std::uint32_t count, std::uint8_t digest[16])
{
    // The digest is filled in before the table is looked at, so the caller has it for
    // PdfItemCache_add even after a miss.
    Md5_digest(digest, words, std::size_t{count} * sizeof(std::uint32_t));
    PdfItemCache* table = doc->itemCache;
    if (table == nullptr)
        return nullptr;
    bool found = false;
    std::uint32_t i = probe(
        table->slots, table->capacity, digestKey(digest),
        [&](const PdfItemEntry* e) {
            // The digest is a quick filter; the comparison with the words decides, so two items
            // with one digest are not confused.
            return std::memcmp(e->digest, digest, 16) == 0 && Umo_GraphicItem_compareCb(words, count, e->item) == 0;
        },
        &found);
    // The item is returned without raising its reference count.
    return found ? table->slots[i]->item : nullptr;
}

// Takes over the caller's reference to item, on failure too. Duplicates are not looked for, so it
// belongs after a PdfItemCache_find that missed.
ErrorNumber PdfItemCache_add(PdfDoc* doc, Umo_Document* document, Umo_Node* item, const std::uint8_t digest[16])
{
    auto* entry = static_cast<PdfItemEntry*>(Heap_alloc(sizeof(PdfItemEntry)));
    if (entry == nullptr ||
        !makeRoom<PdfItemCache, PdfItemEntry>(&doc->itemCache, [](const PdfItemEntry* e) { return digestKey(e->digest); })) {
        // The reference is given back just as PdfItemCache_free does it, so the caller has nothing
        // to undo.
        Heap_free(entry);
        (void)Umo_GraphicItem_adjustRef(document, item, -1);
        Umo_Node_release(document, item);
        return Err_outOfMemory;
    }
    entry->item = item;
    std::memcpy(entry->digest, digest, 16);
    // Read after makeRoom, which may have created the table or replaced its slots.
    PdfItemCache* table = doc->itemCache;
    std::uint32_t i = digestKey(digest) & (table->capacity - 1);
    while (table->slots[i] != nullptr)
        i = (i + 1) & (table->capacity - 1);
    table->slots[i] = entry;
    ++table->count;
    return Err_none;
}

void PdfItemCache_free(PdfItemCache* table, Umo_Document* document)
{
    if (table == nullptr)
        return;
    for (std::uint32_t i = 0; i < table->capacity; ++i) {
        if (PdfItemEntry* entry = table->slots[i]) {
            Umo_Node* item = entry->item;
            (void)Umo_GraphicItem_adjustRef(document, item, -1);
            Umo_Node_release(document, item);
            Heap_free(entry);
        }
    }
    Heap_free(table->slots);
    Heap_free(table);
}

// ---- Image cache -----------------------------------------------------------------

ErrorNumber PdfImageCache_find(PdfDoc* doc, std::uint32_t* tag, std::uint32_t firstKey, std::uint32_t secondKey,
                               ImageHandle** handle, std::int32_t* width, std::int32_t* height)
{
    *handle = nullptr;
    PdfImageCache* table = doc->imageCache;
    if (table == nullptr)
        return Err_none;
    // *tag goes in as part of the key and comes back as the entry's extra value on a hit. A miss
    // returns no error, a null handle and an unchanged *tag.
    const std::uint32_t wanted = *tag;
    bool found = false;
    std::uint32_t i = probe(
        table->slots, table->capacity, wanted + firstKey,
        [&](const PdfImageEntry* e) { return e->tag == wanted && e->firstKey == firstKey && e->secondKey == secondKey; },
        &found);
    if (!found)
        return Err_none;
    PdfImageEntry* entry = table->slots[i];
    // The caller gets a handle of its own and the cache keeps the stored one. If cloning fails,
    // width, height and tag are not written.
    ERR_TRY(Image_cloneHandle(doc->ctx, entry->handle, handle));
    *width = entry->width;
    *height = entry->height;
    *tag = entry->extra;
    return Err_none;
}

// Takes over handle: the cache releases it in PdfImageCache_free, or right here when memory runs
// out.
ErrorNumber PdfImageCache_add(PdfDoc* doc, ImageHandle* handle, std::int32_t width, std::int32_t height,
                              std::uint32_t tag, std::uint32_t extra, std::uint32_t firstKey, std::uint32_t secondKey)
{
    auto* entry = static_cast<PdfImageEntry*>(Heap_alloc(sizeof(PdfImageEntry)));
    if (entry == nullptr || !makeRoom<PdfImageCache, PdfImageEntry>(&doc->imageCache, imageKey)) {
        Heap_free(entry);
        Image_release(handle);
        return Err_outOfMemory;
    }
    *entry = PdfImageEntry{handle, width, height, tag, extra, firstKey, secondKey};
    PdfImageCache* table = doc->imageCache;
    std::uint32_t i = imageKey(entry) & (table->capacity - 1);
    while (table->slots[i] != nullptr)
        i = (i + 1) & (table->capacity - 1);
    table->slots[i] = entry;
    ++table->count;
    return Err_none;
}

ErrorNumber PdfImageCache_open(PdfDoc* doc, PdfObject* image, PdfLexer* content, std::uint32_t fill,
                               ImageHandle** handle, std::int32_t* width, std::int32_t* height, std::uint32_t tag,
                               std::uint32_t firstKey, std::uint32_t secondKey)
{
    *handle = nullptr;
    ImageHandle* opened = nullptr;
    // For an inline image this also moves content past the image data, so the position asked for
    // below is the one after it.
    ERR_TRY(PdfImage_open(doc, image, content, fill, &opened, width, height));
    std::uint32_t extra = tag;
    if (content != nullptr) {
        // An inline image is kept only while its content stream is the one
        // the keys name, under the position reached after its data.
        std::uint32_t offset = 0, number = 0, generation = 0;
        if (PdfLexer_sourceInfo(content, &offset, &number, &generation) != Err_none || number != firstKey ||
            generation != secondKey) {
            *handle = opened;
            return Err_none;
        }
        // On a later hit PdfImageCache_find returns this offset through *tag, so the caller learns
        // where the inline data ends without decoding it again.
        extra = offset;
    }
    ImageHandle* clone = nullptr;
    // Two handles are needed, one for the cache and one for the caller. Cloning first means a
    // failure here leaves nothing in the cache to take back.
    ErrorNumber e = Image_cloneHandle(doc->ctx, opened, &clone);
    if (e != Err_none) {
        Image_release(opened);
        *width = *height = 0;
        return e;
    }
    e = PdfImageCache_add(doc, opened, *width, *height, tag, extra, firstKey, secondKey);
    if (e != Err_none) {
        // PdfImageCache_add has already released opened, so only the clone is left to release.
        Image_release(clone);
        *width = *height = 0;
        return e;
    }
    *handle = clone;
    return Err_none;
}

void PdfImageCache_free(PdfImageCache* table)
{
    if (table == nullptr)
        return;
    for (std::uint32_t i = 0; i < table->capacity; ++i) {
        if (PdfImageEntry* entry = table->slots[i]) {
            Image_release(entry->handle);
            Heap_free(entry);
        }
    }
    Heap_free(table->slots);
    Heap_free(table);
}
