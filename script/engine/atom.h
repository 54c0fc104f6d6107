// Atoms: unique hashed keys (names, literals) in the runtime's atom table,
// the common atoms, the static name table, and the compiler's atom lists
// and maps.
#pragma once

#include "script/engine/runtime.h"

#include <cstddef>
#include <cstdint>

struct JsString;

struct JsAtom {
    ChainedHashEntry entry;  // key: the atom's value; value: 0 (or a twin/keyword)
    std::uint32_t flags;
    std::uint32_t number;    // serial number
};

enum : unsigned {
    JsAtom_pinned = 1,
    JsAtom_interned = 2,
    JsAtom_marked = 4,
    JsAtom_hidden = 8,
    // Request bits, never stored.
    JsAtom_noCopy = 64,
    JsAtom_temporary = 128,
};

inline JsValue JsAtom_key(const JsAtom* atom)
{
    return reinterpret_cast<JsValue>(atom->entry.key);
}

[[nodiscard]] bool JsAtom_initState(JsContext* cx, JsAtomState* state);
[[nodiscard]] bool JsAtom_registerStaticNames(JsContext* cx, JsAtomState* state);
void JsAtom_freeState(JsContext* cx, JsAtomState* state);
void JsAtom_finishState(JsAtomState* state);
void JsAtom_markAll(JsAtomState* state, unsigned flags, void (*mark)(void* thing, void* arg), void* arg);
void JsAtom_sweep(JsAtomState* state);
void JsAtom_unpinAll(JsAtomState* state);

JsHashNumber JsAtom_hashKey(const void* key);
int JsAtom_compareKeys(const void* a, const void* b);

// Each returns the atom (and makes it the context's last atom) or null after
// reporting out of memory.
[[nodiscard]] JsAtom* JsAtom_atomizeString(JsContext* cx, JsString* s, unsigned flags);
[[nodiscard]] JsAtom* JsAtom_atomizeChars(JsContext* cx, const char16_t* chars, std::size_t length, unsigned flags);
[[nodiscard]] JsAtom* JsAtom_atomizeCharsZ(JsContext* cx, const char16_t* chars, unsigned flags);
[[nodiscard]] JsAtom* JsAtom_atomizeBytes(JsContext* cx, const char* bytes, std::size_t length, unsigned flags);
[[nodiscard]] JsAtom* JsAtom_atomizeInt(JsContext* cx, std::intptr_t i, unsigned flags);
[[nodiscard]] JsAtom* JsAtom_atomizeBoolean(JsContext* cx, bool b, unsigned flags);
[[nodiscard]] JsAtom* JsAtom_atomizeObject(JsContext* cx, JsObject* object, unsigned flags);
[[nodiscard]] JsAtom* JsAtom_atomizeDouble(JsContext* cx, double d, unsigned flags);
[[nodiscard]] JsAtom* JsAtom_atomizeValue(JsContext* cx, JsValue v, unsigned flags);
[[nodiscard]] JsAtom* JsAtom_valueToStringAtom(JsContext* cx, JsValue v);
// The atom of the name s and its hidden twin (JsObject_hiddenAtom), through
// the runtime's small cache when s is the atom's own key string (as the id a
// resolve hook gets is); false after reporting out of memory.
[[nodiscard]] bool JsAtom_twinsOf(JsContext* cx, JsString* s, JsAtom** plain, JsAtom** hidden);
// Quoted printable 8-bit text of the key (owned by the bytes cache), or null.
const char* JsAtom_toPrintable(JsContext* cx, JsAtom* atom);
// Whether s is a name by the character table (letters, "_", "$", then also
// digits, combining marks and connectors).
bool Js_isIdentifier(JsString* s);

// The static name table: the slot of a name (ASCII text), or null when the
// table does not hold it. Every slot is NUL-terminated and never freed.
const char16_t* JsAtom_staticName(const char* ascii);

// ---------------------------------------------------------------------------
// Compiler atom lists and maps

struct JsAtomList {
    ChainedHashEntry* list;   // entries: key the atom, value the index
    ChainedHashTable* table;  // from the eleventh atom on
    std::uint32_t count;
};

struct JsAtomMap {
    JsAtom** vector;
    std::size_t length;
};

inline std::uintptr_t JsAtomList_index(const ChainedHashEntry* entry)
{
    return reinterpret_cast<std::uintptr_t>(entry->value);
}

// The atom's entry, added with the next index when new; null after out of
// memory (reported). Storage comes from the context's temp pool.
[[nodiscard]] ChainedHashEntry* JsAtom_indexInList(JsContext* cx, JsAtom* atom, JsAtomList* list);
[[nodiscard]] bool JsAtom_initMap(JsContext* cx, JsAtomMap* map, JsAtomList* list);
// Never null: an index out of range reports error 13 and gives the dummy atom.
JsAtom* JsAtom_getFromMap(JsContext* cx, JsAtomMap* map, std::size_t index);
void JsAtom_freeMap(JsContext* cx, JsAtomMap* map);

struct JsAtomModuleBlock {
    ChainedHashAllocOps tableOps;
    ChainedHashAllocOps listOps;
    JsAtom dummyAtom;
};
bool JsAtom_buildModuleBlock(ModuleTables* tables, ModuleBlockAlloc alloc);
void JsAtom_freeModuleBlock(ModuleTables* tables, ModuleBlockFree free);
JsAtom* JsAtom_dummy(JsContext* cx);
