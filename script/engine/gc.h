// The garbage collector: per-size arenas of cells with one flag byte each,
// mark from roots with an explicit stack, sweep, finalize, and the runtime's
// static character ranges.
#pragma once

#include "script/engine/runtime.h"
#include "script/engine/scope.h"

#include <cstddef>
#include <cstdint>

// Flag byte: bits 0-3 the kind, then these.
enum : std::uint8_t {
    JsGcFlag_kindMask = 0x0F,
    JsGcFlag_marked = 0x10,
    JsGcFlag_final = 0x20,
    JsGcFlag_delayed = 0x40,  // marked, children not scanned yet (mark stack was full)
    JsGcFlag_locked = 0x80,
};

// Kinds. A string kind with bit 1 is mutable; with bit 2 (kinds 5 and 7) its
// flat buffer was made by concatenation and carries a capacity word in front.
enum : unsigned {
    JsGcKind_object = 0,
    JsGcKind_string = 1,
    JsGcKind_double = 2,
    JsGcKind_mutableString = 3,
    JsGcKind_private = 4,
    JsGcKind_roomString = 5,
    JsGcKind_mutableRoomString = 7,
    JsGcKind_externalString = 8,
};

constexpr bool JsGcKind_isString(unsigned kind)
{
    return kind == 1 || kind == 3 || kind == 5 || kind == 7 || kind >= 8;
}

// Cells are sized in units of two words (16 bytes here, 8 on 32-bit
// machines): ten classes of 1 to 10 units; an arena holds eight pages.
constexpr std::size_t JsGc_cellUnit = 2 * sizeof(void*);
constexpr std::size_t JsGc_maxThingSize = JsGc_classCount * JsGc_cellUnit;
constexpr std::size_t JsGc_pageSize = 128 * JsGc_cellUnit;
constexpr std::size_t JsGc_pagesPerArena = 8;
constexpr std::size_t JsGc_flagsPerArena = JsGc_pagesPerArena * JsGc_pageSize / JsGc_cellUnit;

// The object layout the collector scans: the map, then the slot vector
// (when it is collector memory, the count word lies just before slot 0).
struct JsObject {
    JsObjectMap* map;
    JsValue* slots;
};

// Each page starts with this header: its arena and its first flag byte.
struct JsGcPageHeader {
    JsGcArena* arena;
    std::uint8_t* flags;
};

struct JsGcArena {
    JsGcArena* next;
    std::uint8_t* firstPage;
    std::uint8_t* flags;      // JsGc_flagsPerArena bytes
    std::uint8_t* bump;       // next never-used cell position
    std::size_t thingSize;
    std::uint32_t classIndex;
    bool markDelayed;         // holds cells flagged delayed
};

struct JsStaticRange {
    JsStaticRange* next;
    const char16_t* start;
    std::size_t length;  // in UTF-16 units
};

using JsGcFinalizer = void (*)(JsContext* cx, void* thing);

// The collector's module block: one finalizer per kind.
struct JsGcModuleBlock {
    JsGcFinalizer finalizers[16];
};

bool JsGc_buildModuleBlock(ModuleTables* tables, ModuleBlockAlloc alloc);
void JsGc_freeModuleBlock(ModuleTables* tables, ModuleBlockFree free);
// The finalizer table of the runtime's tables (tests and later modules set
// entries; 0 objects, 1/3/5/7 strings).
JsGcFinalizer* JsGc_finalizers(JsRuntime* rt);

// Collection flags.
enum : unsigned { JsGc_keepAtoms = 1, JsGc_lastContext = 2, JsGc_lastDitch = 5 };

[[nodiscard]] bool JsGc_init(JsRuntime* rt, std::size_t maxBytes);
void JsGc_finish(JsRuntime* rt);

// A cell of size bytes (1 to JsGc_maxThingSize) of kind flags & 15, its
// first two words zeroed, rooted as the context's newborn (or on its local
// root stack). Null while a collection runs (no report) or, after one
// last-ditch collection, out of memory (reported).
[[nodiscard]] void* JsGc_newThing(JsContext* cx, unsigned flags, std::size_t size);
std::uint8_t* JsGc_getThingFlags(const void* thing);
// Whether p is the address of a cell of a live arena of rt (test help).
bool JsGc_isThing(JsRuntime* rt, const void* p);

[[nodiscard]] bool JsGc_addRootWithName(JsContext* cx, void* address, const char* name);
[[nodiscard]] bool JsGc_addRoot(JsRuntime* rt, void* address, const char* name);
bool JsGc_removeRoot(JsRuntime* rt, void* address);
bool JsGc_isRoot(JsRuntime* rt, void* address);
bool JsGc_unlockThing(JsRuntime* rt, void* thing);

void JsGc_markThing(JsContext* cx, void* thing);
void JsGc_markValue(JsContext* cx, JsValue v);
void JsGc_markAtom(JsContext* cx, JsAtom* atom);

void JsGc_collect(JsContext* cx, unsigned flags);
void JsGc_forceCollect(JsContext* cx, unsigned flags);

[[nodiscard]] bool JsGc_addStaticStringRange(JsRuntime* rt, const char16_t* start, std::size_t length);
bool JsGc_isStaticChars(const JsRuntime* rt, const void* address);

// A locked double of value d (the runtime's NaN and infinities), or null.
[[nodiscard]] double* JsGc_newDouble(JsContext* cx, double d, unsigned extraFlags);
