// Name dictionary: maps names to small 16-bit ids and back, case-insensitively,
// starting from a compiled keyword list and growing with names met at run time.
// Lookups go through a hash index; the sorted index serves the order.
#pragma once

#include <cstddef>
#include <cstdint>

// Keyword ids are their positions from 1; added names take the next ids.
// Id 0 means no name.
struct NameDict {
    const char* keywords;         // not owned: packed NUL-terminated names ending with an empty one
    char16_t* added;              // added names, each followed by a 0 unit
    std::size_t addedUse;         // units used in added
    std::size_t addedSize;        // units allocated in added
    std::uint32_t keywordCount;
    std::uint32_t addedCount;
    std::int32_t* sorted;         // name references in case-insensitive order
    std::int32_t* byId;           // name references by id - 1
    std::uint16_t* idBySorted;    // ids parallel to sorted
    std::uint32_t capacity;       // allocated length of the three arrays
    // Hash index over the folded names: ids in open-addressed slots (0
    // empty), hashSlots entries a power of two, at most half full. Null
    // when two keywords fold alike: the bisection then answers alone.
    std::uint16_t* hash;
    std::uint32_t hashSlots;
};

// Most names a dictionary holds: ids are 16-bit and positive as 16-bit
// signed values.
constexpr std::uint32_t NameDict_maxNames = 32767;

// A dictionary over the keyword list (sorted case-insensitively; not copied,
// must outlive the dictionary), or an empty one for null. Null when memory
// fails or the list holds more than NameDict_maxNames names.
NameDict* NameDict_create(const char* keywords);
// Frees everything but the keyword list; null ignored.
void NameDict_destroy(NameDict* dict);

// Id of the name's first length units (case-insensitive), or 0.
std::uint16_t NameDict_lookupN(const NameDict* dict, const char16_t* name, std::size_t length);
std::uint16_t NameDict_lookup(const NameDict* dict, const char16_t* name);

// Id of an existing equal name, or of the name added now; 0 when memory
// fails or the dictionary is full (NameDict_maxNames). The dictionary keeps
// working after a failed addition.
std::uint16_t NameDict_addN(NameDict* dict, const char16_t* name, std::size_t length);
std::uint16_t NameDict_add(NameDict* dict, const char16_t* name);

// Whether id names the ASCII name (case-insensitively): NameDict_lookup of
// the name giving id, without its search; false for id 0 or out of range.
bool NameDict_idIs(const NameDict* dict, std::uint16_t id, const char* name);

// New UTF-16 copy of the name of id (caller frees with Heap_free), or null
// for id 0, an id out of range or when memory fails.
char16_t* NameDict_nameOf(const NameDict* dict, std::uint16_t id);

// Id of the name made by joining the names of the 0-terminated id list, in
// order, without separators; 0 when it is not in the dictionary (it is not
// added), for an empty list, an empty joined name or an unknown id.
std::uint16_t NameDict_lookupJoined(const NameDict* dict, const std::uint16_t* ids);

// Reallocates the three index arrays to capacity; on failure the capacity
// stays as it was (callers compare it with the one they asked for).
void NameDict_growIndex(NameDict* dict, std::uint32_t capacity);
