// Name dictionary: a hash index over the folded names answers lookups; one
// bisection over the names in case-insensitive order places an addition;
// keywords stay in read-only data.
#include "runtime/name_dict.h"

#include <cstring>

#include "platform/heap.h"

namespace {

constexpr std::uint32_t k_initialCapacity = 20;
constexpr std::size_t k_joinedLocal = 20;

// Lower-case mapping of the units below 384, as the engine's case-insensitive
// string functions use it; other units map to themselves.
unsigned foldUnit(unsigned u)
{
    if (u < 0x80)
        return (u >= 'A' && u <= 'Z') ? u + 32 : u;
    if (u >= 384)
        return u;
    if (u >= 0xC0 && u <= 0xDE && u != 0xD7)
        return u + 32;
    if ((u >= 0x100 && u <= 0x12F) || (u >= 0x14A && u <= 0x177))
        return u | 1;
    if (u == 0x130)
        return 0x69;
    if ((u >= 0x132 && u <= 0x137))
        return u | 1;
    if (u >= 0x139 && u <= 0x148)
        return (u & 1) != 0 ? u + 1 : u;
    if (u == 0x178)
        return 0xFF;
    if (u >= 0x179 && u <= 0x17E)
        return (u & 1) != 0 ? u + 1 : u;
    return u;
}

// Whether keyword a sorts before keyword b in the search order (folded
// units, a prefix first).
bool keywordBefore(const char* a, const char* b)
{
    for (std::size_t i = 0;; ++i) {
        unsigned x = foldUnit(static_cast<unsigned char>(a[i]));
        unsigned y = foldUnit(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y;
        if (x == 0)
            return false;
    }
}

// One entry of the dictionary as the search sees it.
struct EntryView {
    const char* narrow;     // keyword, or null
    const char16_t* wide;   // added name, or null
};

EntryView viewOf(const NameDict* dict, std::int32_t reference)
{
    if (reference >= 0)
        return {dict->keywords + reference, nullptr};
    return {nullptr, dict->added + ~reference};
}

unsigned unitAt(const EntryView& e, std::size_t i)
{
    return e.narrow != nullptr ? static_cast<unsigned char>(e.narrow[i]) : e.wide[i];
}

// Compares name (n units) with the entry over at most n units; when they
// agree there, *entryLonger tells whether the entry goes on (1), ends at n
// (0). A shorter entry compares before the name.
int compareEntry(const char16_t* name, std::size_t n, const EntryView& e, int* entryLonger)
{
    for (std::size_t i = 0; i < n; i++) {
        unsigned b = unitAt(e, i);
        if (b == 0)
            return 1;  // entry shorter: the name sorts after it
        int d = static_cast<int>(foldUnit(name[i])) - static_cast<int>(foldUnit(b));
        if (d != 0)
            return d;
    }
    *entryLonger = unitAt(e, n) != 0 ? 1 : 0;
    return 0;
}

// Bisection over sorted; true when found at *position, else *position is
// the insertion point.
bool search(const NameDict* dict, const char16_t* name, std::size_t n, std::uint32_t* position)
{
    std::uint32_t low = 0;
    std::uint32_t high = dict->keywordCount + dict->addedCount;
    while (low < high) {
        std::uint32_t middle = low + (high - low) / 2;
        int longer = 0;
        int c = compareEntry(name, n, viewOf(dict, dict->sorted[middle]), &longer);
        if (c > 0) {
            low = middle + 1;
        } else if (c < 0 || longer != 0) {
            high = middle;
        } else {
            *position = middle;
            return true;
        }
    }
    *position = low;
    return false;
}

// ---- Hash index ----

std::uint32_t hashFolded(const char16_t* name, std::size_t n)
{
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < n; ++i)
        h = (h ^ foldUnit(name[i])) * 16777619u;
    return h ^ (h >> 15);
}

std::uint32_t hashEntry(const EntryView& e)
{
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0;; ++i) {
        unsigned u = unitAt(e, i);
        if (u == 0)
            break;
        h = (h ^ foldUnit(u)) * 16777619u;
    }
    return h ^ (h >> 15);
}

// The name (n units) equals the entry, folded, and the entry ends there.
bool equalsEntry(const char16_t* name, std::size_t n, const EntryView& e)
{
    int longer = 0;
    return compareEntry(name, n, e, &longer) == 0 && longer == 0;
}

bool equalsEntries(const EntryView& a, const EntryView& b)
{
    for (std::size_t i = 0;; ++i) {
        unsigned x = foldUnit(unitAt(a, i));
        if (x != foldUnit(unitAt(b, i)))
            return false;
        if (x == 0)
            return true;
    }
}

void dropHash(NameDict* dict)
{
    Heap_free(dict->hash);
    dict->hash = nullptr;
    dict->hashSlots = 0;
}

// Puts id in the index; false when an entry of another id folds alike.
bool hashInsert(NameDict* dict, std::uint16_t id)
{
    EntryView e = viewOf(dict, dict->byId[id - 1]);
    std::uint32_t mask = dict->hashSlots - 1;
    for (std::uint32_t at = hashEntry(e) & mask;; at = (at + 1) & mask) {
        std::uint16_t held = dict->hash[at];
        if (held == 0) {
            dict->hash[at] = id;
            return true;
        }
        if (equalsEntries(viewOf(dict, dict->byId[held - 1]), e))
            return false;
    }
}

// A table for count names (at most half full) holding the ids 1 to
// known, in place of the old one. False when memory fails (the old table
// stays) and when two of the names fold alike (the index is dropped: which
// of them the bisection finds depends on the order, so it alone decides).
bool rebuildHash(NameDict* dict, std::uint32_t count, std::uint32_t known, bool* alike)
{
    *alike = false;
    std::uint32_t slots = 64;
    while (slots < count * 2 + 2)
        slots *= 2;
    auto* table = static_cast<std::uint16_t*>(Heap_calloc(slots, sizeof(std::uint16_t)));
    if (table == nullptr)
        return false;
    Heap_free(dict->hash);
    dict->hash = table;
    dict->hashSlots = slots;
    for (std::uint32_t id = 1; id <= known; ++id) {
        if (!hashInsert(dict, static_cast<std::uint16_t>(id))) {
            dropHash(dict);
            *alike = true;
            return false;
        }
    }
    return true;
}

// Id of the name through the index; 0 when it is not there.
std::uint16_t hashFind(const NameDict* dict, const char16_t* name, std::size_t n)
{
    std::uint32_t mask = dict->hashSlots - 1;
    for (std::uint32_t at = hashFolded(name, n) & mask;; at = (at + 1) & mask) {
        std::uint16_t id = dict->hash[at];
        if (id == 0 || equalsEntry(name, n, viewOf(dict, dict->byId[id - 1])))
            return id;
    }
}

std::size_t wideLength(const char16_t* s)
{
    std::size_t n = 0;
    while (s[n] != 0)
        n++;
    return n;
}

std::size_t entryLength(const EntryView& e)
{
    return e.narrow != nullptr ? std::strlen(e.narrow) : wideLength(e.wide);
}

}  // namespace

void NameDict_growIndex(NameDict* dict, std::uint32_t capacity)
{
    if (dict == nullptr || capacity == 0)
        return;
    auto* sorted = static_cast<std::int32_t*>(Heap_realloc(dict->sorted, capacity * sizeof(std::int32_t)));
    if (sorted == nullptr)
        return;
    dict->sorted = sorted;
    auto* byId = static_cast<std::int32_t*>(Heap_realloc(dict->byId, capacity * sizeof(std::int32_t)));
    if (byId == nullptr)
        return;
    dict->byId = byId;
    auto* ids = static_cast<std::uint16_t*>(Heap_realloc(dict->idBySorted, capacity * sizeof(std::uint16_t)));
    if (ids == nullptr)
        return;
    dict->idBySorted = ids;
    dict->capacity = capacity;
}

NameDict* NameDict_create(const char* keywords)
{
    auto* dict = static_cast<NameDict*>(Heap_calloc(1, sizeof(NameDict)));
    if (dict == nullptr)
        return nullptr;
    dict->keywords = keywords;
    NameDict_growIndex(dict, k_initialCapacity);
    if (dict->capacity != k_initialCapacity) {
        NameDict_destroy(dict);
        return nullptr;
    }
    if (keywords != nullptr) {
        std::size_t offset = 0;
        while (keywords[offset] != '\0') {
            std::uint32_t position = dict->keywordCount;
            if (position >= NameDict_maxNames) {
                NameDict_destroy(dict);
                return nullptr;
            }
            if (position == dict->capacity) {
                std::uint32_t wanted = dict->capacity * 2;
                NameDict_growIndex(dict, wanted);
                if (dict->capacity != wanted) {
                    NameDict_destroy(dict);
                    return nullptr;
                }
            }
            dict->sorted[position] = static_cast<std::int32_t>(offset);
            dict->byId[position] = static_cast<std::int32_t>(offset);
            dict->idBySorted[position] = static_cast<std::uint16_t>(position + 1);
            dict->keywordCount++;
            offset += std::strlen(keywords + offset) + 1;
        }
        // The keywords come in id order, which need not be the search order
        // (a list may keep its own names out of alphabetical order): sort the
        // search index by the folded names.
        std::uint32_t n = dict->keywordCount;
        std::int32_t* sorted = dict->sorted;
        std::uint16_t* ids = dict->idBySorted;
        for (std::uint32_t i = 1; i < n; ++i) {
            std::int32_t offsetAt = sorted[i];
            std::uint16_t idAt = ids[i];
            std::uint32_t j = i;
            while (j > 0 && keywordBefore(keywords + offsetAt, keywords + sorted[j - 1])) {
                sorted[j] = sorted[j - 1];
                ids[j] = ids[j - 1];
                --j;
            }
            sorted[j] = offsetAt;
            ids[j] = idAt;
        }
    }
    bool alike = false;
    if (!rebuildHash(dict, dict->keywordCount, dict->keywordCount, &alike) && !alike) {
        NameDict_destroy(dict);
        return nullptr;
    }
    return dict;
}

void NameDict_destroy(NameDict* dict)
{
    if (dict == nullptr)
        return;
    Heap_free(dict->sorted);
    Heap_free(dict->byId);
    Heap_free(dict->idBySorted);
    Heap_free(dict->added);
    Heap_free(dict->hash);
    Heap_free(dict);
}

std::uint16_t NameDict_lookupN(const NameDict* dict, const char16_t* name, std::size_t length)
{
    if (dict == nullptr || name == nullptr)
        return 0;
    if (dict->hash != nullptr)
        return hashFind(dict, name, length);
    std::uint32_t position;
    if (!search(dict, name, length, &position))
        return 0;
    return dict->idBySorted[position];
}

std::uint16_t NameDict_lookup(const NameDict* dict, const char16_t* name)
{
    return name != nullptr ? NameDict_lookupN(dict, name, wideLength(name)) : 0;
}

std::uint16_t NameDict_addN(NameDict* dict, const char16_t* name, std::size_t length)
{
    if (dict == nullptr || name == nullptr)
        return 0;
    if (dict->hash != nullptr) {
        std::uint16_t found = hashFind(dict, name, length);
        if (found != 0)
            return found;
    }
    std::uint32_t position;
    if (search(dict, name, length, &position))
        return dict->idBySorted[position];

    std::uint32_t count = dict->keywordCount + dict->addedCount;
    if (count >= NameDict_maxNames)
        return 0;  // full: a wrapped id would alias an older name
    // Make room first so that a failure leaves the dictionary as it was.
    if (count + 1 >= dict->capacity) {
        std::uint32_t wanted = dict->capacity * 2;
        NameDict_growIndex(dict, wanted);
        if (dict->capacity != wanted)
            return 0;
    }
    if (dict->hash != nullptr && (count + 1) * 2 + 2 > dict->hashSlots) {
        bool alike = false;
        if (!rebuildHash(dict, count + 1, count, &alike))
            return 0;  // only memory: the names fold alike from the start or never
    }
    if (length + 1 > Heap_maxRequest / sizeof(char16_t) - dict->addedUse)
        return 0;
    std::size_t use = dict->addedUse + length + 1;
    if (use > dict->addedSize) {
        std::size_t size = dict->addedSize < 64 ? 64 : dict->addedSize;
        while (size < use)
            size = size * 2 > Heap_maxRequest / sizeof(char16_t) ? use : size * 2;
        auto* grown = static_cast<char16_t*>(Heap_realloc(dict->added, size * sizeof(char16_t)));
        if (grown == nullptr)
            return 0;
        dict->added = grown;
        dict->addedSize = size;
    }
    std::size_t start = dict->addedUse;
    std::memcpy(dict->added + start, name, length * sizeof(char16_t));
    dict->added[start + length] = 0;
    dict->addedUse = use;
    dict->addedCount++;

    auto id = static_cast<std::uint16_t>(count + 1);
    auto reference = ~static_cast<std::int32_t>(start);
    std::memmove(dict->sorted + position + 1, dict->sorted + position, (count - position) * sizeof(std::int32_t));
    std::memmove(dict->idBySorted + position + 1, dict->idBySorted + position,
                 (count - position) * sizeof(std::uint16_t));
    dict->sorted[position] = reference;
    dict->idBySorted[position] = id;
    dict->byId[id - 1] = reference;
    if (dict->hash != nullptr)
        (void)hashInsert(dict, id);  // new (the bisection found none like it): it takes a free slot
    return id;
}

std::uint16_t NameDict_add(NameDict* dict, const char16_t* name)
{
    return name != nullptr ? NameDict_addN(dict, name, wideLength(name)) : 0;
}

bool NameDict_idIs(const NameDict* dict, std::uint16_t id, const char* name)
{
    if (dict == nullptr || name == nullptr || id == 0 || id > dict->keywordCount + dict->addedCount)
        return false;
    EntryView e = viewOf(dict, dict->byId[id - 1]);
    for (std::size_t i = 0;; i++) {
        unsigned a = unitAt(e, i);
        unsigned b = static_cast<unsigned char>(name[i]);
        if (foldUnit(a) != foldUnit(b))
            return false;
        if (a == 0)
            return true;
    }
}

char16_t* NameDict_nameOf(const NameDict* dict, std::uint16_t id)
{
    if (dict == nullptr || id == 0 || id > dict->keywordCount + dict->addedCount)
        return nullptr;
    EntryView e = viewOf(dict, dict->byId[id - 1]);
    std::size_t n = entryLength(e);
    auto* copy = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
    if (copy == nullptr)
        return nullptr;
    for (std::size_t i = 0; i < n; i++)
        copy[i] = static_cast<char16_t>(unitAt(e, i));
    copy[n] = 0;
    return copy;
}

std::uint16_t NameDict_lookupJoined(const NameDict* dict, const std::uint16_t* ids)
{
    if (dict == nullptr || ids == nullptr || ids[0] == 0)
        return 0;
    std::uint32_t count = dict->keywordCount + dict->addedCount;
    std::uint64_t total = 0;
    for (const std::uint16_t* id = ids; *id != 0; id++) {
        if (*id > count)
            return 0;
        total += entryLength(viewOf(dict, dict->byId[*id - 1]));
    }
    if (total == 0 || total > Heap_maxRequest / sizeof(char16_t))
        return 0;
    char16_t local[k_joinedLocal];
    char16_t* joined = local;
    if (total > k_joinedLocal) {
        joined = static_cast<char16_t*>(Heap_alloc(static_cast<std::size_t>(total) * sizeof(char16_t)));
        if (joined == nullptr)
            return 0;
    }
    std::size_t at = 0;
    for (const std::uint16_t* id = ids; *id != 0; id++) {
        EntryView e = viewOf(dict, dict->byId[*id - 1]);
        for (std::size_t i = 0; unitAt(e, i) != 0; i++)
            joined[at++] = static_cast<char16_t>(unitAt(e, i));
    }
    std::uint16_t result = NameDict_lookupN(dict, joined, at);
    if (joined != local)
        Heap_free(joined);
    return result;
}
