// PDF objects: the tagged value records the lexer produces, their ownership
// and release, the pool of spare records, the resolution of indirect
// references on first use, deep copies, dictionary building and the typed
// getters through which the rest of the PDF code reads objects.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

struct PdfDoc;
struct PdfLexer;
struct PdfXrefEntry;
struct PdfObject;

// Object kinds; the numbers are those the kind names below are listed by.
enum PdfKind : std::uint32_t {
    PdfKind_null = 0,
    PdfKind_bool = 1,
    PdfKind_int = 2,
    PdfKind_real = 3,
    PdfKind_string = 4,
    PdfKind_name = 5,
    PdfKind_array = 6,
    PdfKind_dictionary = 7,
    PdfKind_stream = 8,
    PdfKind_indirect = 9,
    PdfKind_unresolved = 10,
    PdfKind_operator = 11,
    PdfKind_internalTag = 12,
    PdfKind_unknown = 13,
};

// A string block: the length, then the bytes and one zero byte.
struct PdfString {
    std::uint32_t length;
};
inline std::uint8_t* PdfString_bytes(PdfString* s)
{
    return reinterpret_cast<std::uint8_t*>(s + 1);
}
inline const std::uint8_t* PdfString_bytes(const PdfString* s)
{
    return reinterpret_cast<const std::uint8_t*>(s + 1);
}

// An array block: the count, then count object records.
struct alignas(8) PdfArray {
    std::uint32_t count;
};

// A dictionary block: capacity and count, then capacity entries of which
// count are used.
struct alignas(8) PdfDict {
    std::uint32_t capacity;
    std::uint32_t count;
};

// A stream value: its dictionary block (or none) and the offset of its data
// from the file header.
struct PdfStreamValue {
    PdfDict* dict;
    std::uint32_t offset;
};

// The record behind an internal tag: native data hung in a dictionary, with
// the function that frees it (called with the data and the free-names flag).
using PdfTagDestroyFn = void (*)(void* data, int freeNames);
struct PdfTag {
    PdfTagDestroyFn destroy;
    void* data;
};

// The value of an object; which member holds it follows from the kind.
union PdfValue {
    std::int32_t integer;     // Bool, Number_int, Operator (the keyword index)
    float real;               // Number_float
    PdfString* string;        // String
    const char* name;         // Name: interned (or a heap copy in deep copies)
    PdfArray* array;          // Array (may be none)
    PdfDict* dict;            // Dictionary (may be none)
    PdfStreamValue* stream;   // Stream
    PdfXrefEntry* entry;      // Indirect
    struct {
        std::uint32_t number;
        std::uint32_t generation;
    } ref;                    // UnResolved: a reference not found when it was read
    PdfTag* tag;              // InternalTag (may be none)
};

// An object record: kind, value, and the cross-reference entry of the
// indirect object the value was read from (none for direct reads).
struct PdfObject {
    std::uint32_t kind;
    PdfValue value;
    PdfXrefEntry* owner;
};

// One dictionary entry: the key text and the value record.
struct PdfDictEntry {
    const char* key;
    PdfObject value;
};

inline PdfObject* PdfArray_items(PdfArray* a)
{
    return reinterpret_cast<PdfObject*>(a + 1);
}
inline PdfDictEntry* PdfDict_entries(PdfDict* d)
{
    return reinterpret_cast<PdfDictEntry*>(d + 1);
}
static_assert(sizeof(PdfArray) % alignof(PdfObject) == 0);
static_assert(sizeof(PdfDict) % alignof(PdfDictEntry) == 0);

// Flags of a cross-reference entry.
enum : std::uint16_t {
    PdfXref_inUse = 1,      // an entry of type n
    PdfXref_keep = 2,       // cache trimming never drops the resolved object
    PdfXref_reading = 4,    // the object is being read (a read that comes back here is a ring)
};

// A cross-reference entry: where an indirect object is and, once it was
// used, the object itself.
struct PdfXrefEntry {
    std::uint16_t flags;
    std::uint16_t generation;
    std::uint32_t number;
    std::uint32_t offset;   // from the file header
    PdfObject* resolved;    // none until first use
};

// References followed in a row before resolution gives up: a longer chain
// can only be a ring of objects that refer to each other.
constexpr int PdfObject_maxReferenceChain = 64;
// Arrays and dictionaries nested deeper than this are refused (the readers,
// copies and printers recurse once per level).
constexpr int PdfObject_maxDepth = 256;
// Most records one deep copy (or merge) makes.
constexpr std::uint32_t PdfObject_maxCopied = 1u << 18;

// ---- Reading and release ----

// Takes a pooled record, sets its owner and reads the next object into it.
// At a clean end of the source *out is null and 0 is returned; on an error
// *out is null too. The lexer's errors, 1 out of memory.
[[nodiscard]] ErrorNumber PdfObject_readOwned(PdfDoc* doc, PdfLexer* lexer, PdfObject** out, PdfXrefEntry* owner);
[[nodiscard]] ErrorNumber PdfObject_read(PdfDoc* doc, PdfLexer* lexer, PdfObject** out);
// Frees what the value owns (name texts only with freeNames) and makes the
// record Null. Null is ignored.
void PdfObject_freeContents(PdfObject* object, int freeNames);
// Contents (names kept), then the record back to the document's pool, or
// freed when there is no document or the pool is full. Null ignored.
void PdfObject_release(PdfDoc* doc, PdfObject* object);
// The same for deep copies, which own their name texts.
void PdfObject_releaseCopy(PdfDoc* doc, PdfObject* object);
// Frees the contents and keeps the record (Null afterwards).
void PdfObject_clear(PdfObject* object);
// A record from the pool or the heap, Null with no owner; null when memory
// runs out.
PdfObject* PdfObject_take(PdfDoc* doc);
// Frees every pooled record.
void PdfObject_emptyPool(PdfDoc* doc);

// ---- Resolution ----

// While *object is a reference: an UnResolved one is looked up again (and
// becomes Indirect or Null in place); an Indirect one is read from the file
// on first use and *object becomes the entry's object. A reference to a
// free or missing object ends as the Null record; an object that cannot be
// read past the end of the file leaves *object null with 0. 7255 without a
// document; 7266 for a ring of references; the lexer's errors.
[[nodiscard]] ErrorNumber PdfObject_resolve(PdfDoc* doc, PdfObject** object);
// Keeps the object's owner entry from cache trimming. Null ignored.
void PdfObject_markKept(PdfObject* object);
// The entry of object number/generation in the document's sections (newest
// first), or null.
PdfXrefEntry* PdfDoc_findEntry(const PdfDoc* doc, std::uint32_t number, std::uint32_t generation);

// ---- Typed getters (each resolves first) ----

[[nodiscard]] ErrorNumber PdfObject_getString(PdfDoc* doc, PdfObject* object, PdfString** out);
[[nodiscard]] ErrorNumber PdfObject_getInt(PdfDoc* doc, PdfObject* object, std::int32_t* out);
[[nodiscard]] ErrorNumber PdfObject_getReal(PdfDoc* doc, PdfObject* object, float* out);
[[nodiscard]] ErrorNumber PdfObject_getName(PdfDoc* doc, PdfObject* object, const char** out);
[[nodiscard]] ErrorNumber PdfObject_getBool(PdfDoc* doc, PdfObject* object, std::int32_t* out);
[[nodiscard]] ErrorNumber PdfObject_getTag(PdfDoc* doc, PdfObject* object, void** out);
// The kind of the resolved object, 0 for a missing one.
[[nodiscard]] ErrorNumber PdfObject_getKind(PdfDoc* doc, PdfObject* object, std::uint32_t* out);
// Elements of an array, entries of a dictionary or of a stream's dictionary.
[[nodiscard]] ErrorNumber PdfObject_getCount(PdfDoc* doc, PdfObject* object, std::uint32_t* out);
// Object number and generation of the resolved object's owner, -1 and -1
// without one.
[[nodiscard]] ErrorNumber PdfObject_getOwnerId(PdfDoc* doc, PdfObject* object, std::int32_t* number,
                                               std::int32_t* generation);
// The first entry under key (resolved in place), or null with 0 when there
// is none or its value is Null. 7194 no dictionary, 7195 another kind.
[[nodiscard]] ErrorNumber PdfDict_get(PdfDoc* doc, const char* key, PdfObject* dictionary, PdfObject** out);
// Element index (resolved), or null with 0 past the end. 7185, 7200.
[[nodiscard]] ErrorNumber PdfArray_get(PdfDoc* doc, std::uint32_t index, PdfObject* array, PdfObject** out);
// The array's block when it has at least n elements (n = 0: 0 at once,
// *out untouched); 7251 when shorter; 7185, 7200.
[[nodiscard]] ErrorNumber PdfArray_check(PdfDoc* doc, PdfObject* array, std::uint32_t n, PdfArray** out);
[[nodiscard]] ErrorNumber PdfArray_getInts(PdfDoc* doc, PdfObject* array, std::uint32_t n, std::int32_t* out);
[[nodiscard]] ErrorNumber PdfArray_getReals(PdfDoc* doc, PdfObject* array, std::uint32_t n, float* out);
// "Null", "Bool", ... "BROKEN" for a missing object and kinds without a name.
const char* PdfObject_kindName(const PdfObject* object);

// ---- Copies and building ----

// Deep copy of source (resolved first) into target, which owns its name
// texts; with contents a stream's decoded data (also of a stream held in an
// array) is added under
// "/StreamContents". 7251 for kinds that cannot be copied, 7267 too deep,
// 7271 more than PdfObject_maxCopied records (parts shared by references),
// 1 out of memory (target then Null).
[[nodiscard]] ErrorNumber PdfObject_copy(PdfDoc* doc, PdfObject* target, PdfObject* source, int contents);
// The same into a new pooled record; a null source gives null and 0.
[[nodiscard]] ErrorNumber PdfObject_newCopy(PdfDoc* doc, PdfObject** out, PdfObject* source, int contents);
void PdfObject_swap(PdfObject* a, PdfObject* b);
// A new heap record of kind Dictionary with no block and no owner.
[[nodiscard]] ErrorNumber PdfDict_new(PdfObject** out);
// Room for n more entries in *block (made with capacity max(n, 4) when
// missing, doubled until they fit). 1 out of memory.
[[nodiscard]] ErrorNumber PdfDict_reserve(PdfDict** block, std::uint32_t n);
// Appends {key's name, value}; both records go back to the pool. The key
// must be a Name (7251).
[[nodiscard]] ErrorNumber PdfDict_put(PdfDoc* doc, PdfObject* dictionary, PdfObject* key, PdfObject* value);
// Appends an entry under the interned key text (copyKey 0) or a heap copy
// (1): mode 0 an integer value, mode 1 an internal tag {destroy, value}.
[[nodiscard]] ErrorNumber PdfDict_add(PdfDoc* doc, PdfObject* dictionary, const char* key, void* value,
                                      PdfTagDestroyFn destroy, int mode, int copyKey);
[[nodiscard]] ErrorNumber PdfDict_addInt(PdfDoc* doc, PdfObject* dictionary, const char* key, std::int32_t value,
                                         int copyKey);
[[nodiscard]] ErrorNumber PdfDict_addTag(PdfDoc* doc, PdfObject* dictionary, const char* key,
                                         PdfTagDestroyFn destroy, void* data);
// Appends deep copies of source's entries to target. 7251 for a source of
// another kind.
[[nodiscard]] ErrorNumber PdfDict_merge(PdfDoc* doc, PdfObject* target, PdfObject* source);
void PdfDict_shrink(PdfObject* dictionary);
