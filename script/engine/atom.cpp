// Atoms: the atom table and its key rules, the atomizers, the common atoms
// over the static name table, collection support, atom lists and maps.
#include "script/engine/atom.h"

#include "script/engine/object.h"

#include "script/engine/gc.h"
#include "script/engine/js_char_info.h"
#include "script/engine/js_string.h"
#include "script/engine/static_names.h"

#include <cmath>
#include <cstring>

namespace {

// The callers here use the result without a null check, so the module block must be built before
// the first atom table or list table is made.
JsAtomModuleBlock* atomBlock(ModuleTables* tables)
{
    return tables != nullptr ? static_cast<JsAtomModuleBlock*>(tables->slots[ModuleSlot_atom]) : nullptr;
}

// The atom table's buckets: engine memory of the runtime's tables, counted
// against no limit.
void* allocAtomTable(void* priv, std::size_t bytes)
{
    // priv is the JsAtomState that JsAtom_initState hands to JsHash_newTable, so its runtime must
    // be set before the table exists.
    return Js_tablesAlloc(static_cast<JsAtomState*>(priv)->runtime->moduleTables, bytes);
}
void freeAtomTable(void* priv, void* block)
{
    Js_tablesFree(static_cast<JsAtomState*>(priv)->runtime->moduleTables, block);
}
ChainedHashEntry* allocAtomEntry(void* priv, const void*)
{
    // The table asks for an entry and gets a whole JsAtom. addKey, the marking and the sweep cast
    // the entry pointer straight back, so entry has to stay the first member of JsAtom.
    auto* state = static_cast<JsAtomState*>(priv);
    auto* atom = static_cast<JsAtom*>(Js_allocForRuntime(state->runtime, sizeof(JsAtom)));
    if (atom == nullptr)
        return nullptr;
    atom->entry.value = nullptr;
    atom->flags = 0;
    // Numbers come from a running counter. Atom lists use them as the hash, so an atom keeps its
    // number for as long as it lives.
    atom->number = state->nextNumber++;
    return &atom->entry;
}
void freeAtomEntry(void* priv, ChainedHashEntry* entry, unsigned how)
{
    // Only the atom's own memory goes here, and only when the table asks for the entry itself to
    // be freed. The key's string or double cell belongs to the collector.
    if (how == JsHash_freeEntry)
        Js_runtimeFree(static_cast<JsAtomState*>(priv)->runtime, entry);
}

// List tables and their entries live in the context's temporary arena, which is released in bulk;
// that is why the matching free hooks are empty. An atom list must not be used after its arena
// space is released.
void* allocListTable(void* priv, std::size_t bytes)
{
    auto* cx = static_cast<JsContext*>(priv);
    void* p = JsArena_allocateInline(&cx->tempPool, bytes);
    if (p == nullptr)
        Js_reportOutOfMemory(cx);
    return p;
}
void freeListTable(void*, void*) {}
ChainedHashEntry* allocListEntry(void* priv, const void*)
{
    return static_cast<ChainedHashEntry*>(allocListTable(priv, sizeof(ChainedHashEntry)));
}
void freeListEntry(void*, ChainedHashEntry*, unsigned) {}

// Atoms carry no hash value: allocAtomEntry nulls it and addKey passes null. So any two values may
// count as equal.
int alwaysEqual(const void*, const void*)
{
    return 1;
}

JsHashNumber doubleHash(double d)
{
    // Both halves are folded together because doubles such as 1.0 and 2.0 have an all-zero low
    // half and differ only in the high one. The copy by memcpy reads the bits without breaking the
    // aliasing rules.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    return static_cast<JsHashNumber>(bits >> 32) ^ static_cast<JsHashNumber>(bits);
}

// Common last step of the atomizers: finds the key under the given hash or adds it. An entry that
// exists keeps its old key and number, and the passed key is then not stored. Null means out of
// memory, already reported.
JsAtom* addKey(JsContext* cx, JsValue key, JsHashNumber hash, unsigned flags)
{
    JsAtomState& state = cx->runtime->atomState;
    // The bucket is looked up again even when the caller has just done so, because the caller may
    // have allocated a string or double in between and the link must be current for JsHash_addRaw.
    ChainedHashEntry** at = JsHash_lookupRaw(state.table, hash, reinterpret_cast<const void*>(key));
    ChainedHashEntry* entry = *at;
    if (entry == nullptr) {
        entry = JsHash_addRaw(state.table, at, hash, reinterpret_cast<const void*>(key), nullptr);
        if (entry == nullptr) {
            Js_reportOutOfMemory(cx);
            return nullptr;
        }
    }
    auto* atom = reinterpret_cast<JsAtom*>(entry);
    // Flags only accumulate: asking for a pinned atom without the flag does not unpin it.
    // JsAtom_temporary and JsAtom_noCopy describe a single call and are masked out here.
    atom->flags |= flags & (JsAtom_pinned | JsAtom_interned | JsAtom_hidden);
    cx->lastAtom = atom;
    return atom;
}

// The common atoms, in the order they are made.
struct CommonName {
    const char* name;
    // Byte offset of the field in JsAtomState. JsAtom_registerStaticNames adds it to the state's
    // address to store the finished atom.
    std::size_t offset;
};
#define COMMON(field, text) {text, offsetof(JsAtomState, field)}
// New atoms are numbered in this order, after those of the type names. A text that already has an
// atom gets that same atom, so two fields may share one.
const CommonName k_commonNames[] = {
    COMMON(falseAtom, "false"), COMMON(trueAtom, "true"), COMMON(nullAtom, "null"),
    COMMON(argumentsClassAtom, "Arguments"), COMMON(arrayAtom, "Array"), COMMON(booleanAtom, "Boolean"),
    COMMON(callAtom, "Call"), COMMON(dateAtom, "Date"), COMMON(functionAtom, "Function"),
    COMMON(mathAtom, "Math"), COMMON(numberAtom, "Number"), COMMON(objectAtom, "Object"),
    COMMON(regExpAtom, "RegExp"), COMMON(scriptAtom, "Script"), COMMON(stringAtom, "String"),
    COMMON(anonymousAtom, "anonymous"), COMMON(argumentsAtom, "arguments"), COMMON(arityAtom, "arity"),
    COMMON(calleeAtom, "callee"), COMMON(callerAtom, "caller"), COMMON(prototypeAtom, "prototype"),
    COMMON(constructorAtom, "constructor"), COMMON(countAtom, "__count__"), COMMON(evalAtom, "eval"),
    COMMON(getAtom, "get"), COMMON(getterAtom, "getter"), COMMON(indexAtom, "index"),
    COMMON(inputAtom, "input"), COMMON(lengthAtom, "length"), COMMON(nameAtom, "name"),
    COMMON(noSuchMethodAtom, "__noSuchMethod__"), COMMON(parentAtom, "__parent__"),
    COMMON(protoAtom, "__proto__"), COMMON(setAtom, "set"), COMMON(setterAtom, "setter"),
    COMMON(toLocaleStringAtom, "toLocaleString"), COMMON(toSourceAtom, "toSource"),
    COMMON(toStringAtom, "toString"), COMMON(valueOfAtom, "valueOf"),
};
#undef COMMON

// Start and unit count of each group of the static table, lengths 0 to 23
// then the type names.
struct Group {
    const char16_t* start;
    std::size_t units;
    // Distance from one name to the next in char16_t units, terminator included: names of length 4
    // lie 5 units apart.
    std::size_t slot;
};
#define GROUP(L) {&jsnames::k_table.group##L[0][0], sizeof jsnames::k_table.group##L / 2, L + 1}
// The index equals the name length, which JsAtom_staticName relies on. The type names sit last, at
// index 24, out of reach of its length check, and have a fixed stride of 10 units.
const Group k_groups[] = {
    GROUP(0),  GROUP(1),  GROUP(2),  GROUP(3),  GROUP(4),  GROUP(5),  GROUP(6),  GROUP(7),  GROUP(8),
    GROUP(9),  GROUP(10), GROUP(11), GROUP(12), GROUP(13), GROUP(14), GROUP(15), GROUP(16), GROUP(17),
    GROUP(18), GROUP(19), GROUP(20), GROUP(21), GROUP(22), GROUP(23),
    {&jsnames::k_table.typeNames[0][0], sizeof jsnames::k_table.typeNames / 2, 10},
};
#undef GROUP

}  // namespace

bool JsAtom_buildModuleBlock(ModuleTables* tables, ModuleBlockAlloc alloc)
{
    auto* block = static_cast<JsAtomModuleBlock*>(alloc(sizeof(JsAtomModuleBlock)));
    if (block == nullptr)
        return false;
    block->tableOps = {allocAtomTable, freeAtomTable, allocAtomEntry, freeAtomEntry};
    block->listOps = {allocListTable, freeListTable, allocListEntry, freeListEntry};
    tables->slots[ModuleSlot_atom] = block;
    return true;
}

void JsAtom_freeModuleBlock(ModuleTables* tables, ModuleBlockFree free)
{
    // The atom table and the list tables were given the address of the ops inside this block, so
    // they must be destroyed or out of use before it goes.
    free(tables->slots[ModuleSlot_atom]);
    tables->slots[ModuleSlot_atom] = nullptr;
}

// JsAtom_getFromMap returns this atom for a bad index, so its callers get a valid pointer along
// with the reported error.
JsAtom* JsAtom_dummy(JsContext* cx)
{
    return &atomBlock(cx->runtime->moduleTables)->dummyAtom;
}

// Finds the name in the group of its length and returns a pointer into the static table, or null.
// For "null" it walks group 4 in steps of 5 units. An empty name matches the first slot of group 0
// at once.
const char16_t* JsAtom_staticName(const char* ascii)
{
    std::size_t n = std::strlen(ascii);
    // Keeps the index within the groups that are ordered by length; 24 would hit the type names.
    if (n > 23)
        return nullptr;
    const Group& g = k_groups[n];
    for (const char16_t* slot = g.start; slot < g.start + g.units; slot += g.slot) {
        std::size_t i = 0;
        // Going through unsigned char keeps bytes from 0x80 up positive, so they compare as units
        // 0x80 to 0xFF.
        while (i < n && slot[i] == static_cast<unsigned char>(ascii[i]))
            ++i;
        if (i == n)
            return slot;
    }
    return nullptr;
}

// Strings, ints, doubles and objects must hash here exactly as in their atomizers, which pass the
// hash to the raw table calls themselves. For a string this is the hash of the plain atom; the
// hidden one is stored under a changed hash.
JsHashNumber JsAtom_hashKey(const void* key)
{
    auto v = reinterpret_cast<JsValue>(key);
    if (JsValue_isString(v))
        return JsString_hash(JsValue_toString(v));
    if (JsValue_isInt(v))
        return static_cast<JsHashNumber>(JsValue_toInt(v));
    if (JsValue_isDouble(v))
        return doubleHash(*JsValue_toDoublePointer(v));
    if (JsValue_isObject(v) || JsValue_isBoolean(v))
        return static_cast<JsHashNumber>(v >> 3);
    return static_cast<JsHashNumber>(v);
}

// Strings compare by content and doubles by value; other keys must be the same value bit for bit.
// The int 1 and the double 1.0 are therefore different keys.
int JsAtom_compareKeys(const void* a, const void* b)
{
    auto va = reinterpret_cast<JsValue>(a);
    auto vb = reinterpret_cast<JsValue>(b);
    if (va == vb)
        return 1;
    if (JsValue_isString(va) && JsValue_isString(vb))
        return JsString_equal(JsValue_toString(va), JsValue_toString(vb)) ? 1 : 0;
    if (JsValue_isDouble(va) && JsValue_isDouble(vb)) {
        double x = *JsValue_toDoublePointer(va);
        double y = *JsValue_toDoublePointer(vb);
        // NaN never equals itself, so without the extra test a NaN in one cell would not match the
        // atom whose key is a NaN in another.
        return (std::isnan(x) && std::isnan(y)) || x == y ? 1 : 0;
    }
    return 0;
}

bool JsAtom_initState(JsContext* cx, JsAtomState* state)
{
    // Has to come first, since the table's allocation hooks reach the runtime through the state.
    state->runtime = cx->runtime;
    state->table = JsHash_newTable(1024, JsAtom_hashKey, JsAtom_compareKeys, alwaysEqual,
                                   &atomBlock(cx->runtime->moduleTables)->tableOps, state);
    if (state->table == nullptr) {
        Js_reportOutOfMemory(cx);
        return false;
    }
    // The atomizers called in there work on cx->runtime->atomState, so state must be that very
    // object. On failure everything is undone here, and the caller has nothing to free.
    if (!JsAtom_registerStaticNames(cx, state)) {
        JsAtom_freeState(cx, state);
        return false;
    }
    return true;
}

bool JsAtom_registerStaticNames(JsContext* cx, JsAtomState* state)
{
    // The ranges are registered before the first atom is made, because the atoms below have key
    // strings that point straight into the static table, and that is not memory to be freed.
    for (const Group& g : k_groups) {
        if (!JsGc_addStaticStringRange(cx->runtime, g.start, g.units))
            return false;
    }
    for (int t = 0; t < 8; ++t) {
        const char16_t* name = jsnames::k_table.typeNames[t];
        // With JsAtom_noCopy the key string uses the static characters themselves, and pinning
        // makes JsAtom_markAll keep the atom at each collection.
        state->typeAtoms[t] = JsAtom_atomizeCharsZ(cx, name, JsAtom_pinned | JsAtom_noCopy);
        if (state->typeAtoms[t] == nullptr)
            return false;
    }
    for (const CommonName& common : k_commonNames) {
        // A common name found in the static table shares its characters; one that is not there is
        // widened from ASCII and gets a copy of its own.
        const char16_t* name = JsAtom_staticName(common.name);
        JsAtom* atom = name != nullptr ? JsAtom_atomizeCharsZ(cx, name, JsAtom_pinned | JsAtom_noCopy)
                                       : JsAtom_atomizeBytes(cx, common.name, std::strlen(common.name), JsAtom_pinned);
        if (atom == nullptr)
            return false;
        *reinterpret_cast<JsAtom**>(reinterpret_cast<char*>(state) + common.offset) = atom;
    }
    for (JsAtom*& slot : state->furtherSlots)
        slot = nullptr;
    return true;
}

void JsAtom_freeState(JsContext*, JsAtomState* state)
{
    // The table goes before the state is wiped, because the free hooks still read state->runtime.
    // That pointer is put back afterwards, unlike in JsAtom_finishState.
    if (state->table != nullptr)
        JsHash_destroyTable(state->table);
    JsRuntime* rt = state->runtime;
    std::memset(state, 0, sizeof *state);
    state->runtime = rt;
}

void JsAtom_finishState(JsAtomState* state)
{
    // The keys' strings are finalized with the collector's cells.
    if (state->table != nullptr)
        JsHash_destroyTable(state->table);
    std::memset(state, 0, sizeof *state);
}

namespace {

// The enumeration takes a plain callback, which cannot capture, so the arguments of JsAtom_markAll
// travel in this record.
struct MarkArgs {
    unsigned flags;
    void (*mark)(void*, void*);
    void* arg;
};

}  // namespace

void JsAtom_markAll(JsAtomState* state, unsigned flags, void (*mark)(void* thing, void* arg), void* arg)
{
    if (state->table == nullptr)
        return;
    MarkArgs args{flags, mark, arg};
    JsHash_enumerateEntries(
        state->table,
        [](ChainedHashEntry* entry, int, void* p) -> int {
            auto* a = static_cast<MarkArgs*>(p);
            auto* atom = reinterpret_cast<JsAtom*>(entry);
            // Pinned and interned atoms are roots. With JsGc_keepAtoms each atom in the table is
            // kept, whatever its flags.
            if ((atom->flags & (JsAtom_pinned | JsAtom_interned)) != 0 || (a->flags & JsGc_keepAtoms) != 0) {
                atom->flags |= JsAtom_marked;
                JsValue key = JsAtom_key(atom);
                // Int and boolean keys have no cell to mark; for them the flag on the atom is
                // enough.
                if (JsValue_isGcThing(key))
                    a->mark(JsValue_toPointer(key), a->arg);
            }
            return JsHash_next;
        },
        &args);
}

// Runs after marking: an atom without the mark is dropped, so pinned atoms survive only if
// JsAtom_markAll came first. The mark is cleared on survivors to leave them ready for the next
// collection, and they are counted anew.
void JsAtom_sweep(JsAtomState* state)
{
    state->liveAtoms = 0;
    if (state->table == nullptr)
        return;
    JsHash_enumerateEntries(
        state->table,
        [](ChainedHashEntry* entry, int, void* p) -> int {
            auto* atom = reinterpret_cast<JsAtom*>(entry);
            if ((atom->flags & JsAtom_marked) != 0) {
                atom->flags &= ~JsAtom_marked;
                ++static_cast<JsAtomState*>(p)->liveAtoms;
                return JsHash_next;
            }
            // Makes the table unlink the entry and free it through freeAtomEntry. Pointers to this
            // atom are invalid from here on.
            return JsHash_remove;
        },
        state);
}

void JsAtom_unpinAll(JsAtomState* state)
{
    if (state->table == nullptr)
        return;
    JsHash_enumerateEntries(
        state->table,
        [](ChainedHashEntry* entry, int, void* ) -> int {
            // The atom is not freed now; it merely stops being a root and goes at a later sweep
            // unless it is interned or marked otherwise.
            reinterpret_cast<JsAtom*>(entry)->flags &= ~JsAtom_pinned;
            return JsHash_next;
        },
        nullptr);
}

// ---------------------------------------------------------------------------
// Atomizers

JsAtom* JsAtom_atomizeString(JsContext* cx, JsString* s, unsigned flags)
{
    JsAtomState& state = cx->runtime->atomState;
    JsHashNumber hash = JsString_hash(s);
    // A hidden atom has the same key text as its plain twin, so the changed hash is what keeps the
    // two apart in the table. The same constant must be used on each lookup.
    if ((flags & JsAtom_hidden) != 0)
        hash ^= 0x6a09e667u;
    JsValue key = JsValue_fromString(s);
    ChainedHashEntry** at = JsHash_lookupRaw(state.table, hash, reinterpret_cast<const void*>(key));
    if (*at == nullptr) {
        // The string may live on the caller's stack and must not become a key, so a permanent one
        // is made, but only when no atom exists yet. With JsAtom_noCopy it takes over the
        // characters instead of copying them.
        if ((flags & JsAtom_temporary) != 0) {
            JsString* permanent =
                (flags & JsAtom_noCopy) != 0
                    ? JsString_newFromChars(cx, const_cast<char16_t*>(JsString_chars(s)), JsString_length(s), 0)
                    : JsString_newCopyN(cx, JsString_chars(s), JsString_length(s), 0);
            if (permanent == nullptr)
                return nullptr;
            key = JsValue_fromString(permanent);
            JsAtom* atom = addKey(cx, key, hash, flags);
            if (atom == nullptr && (flags & JsAtom_noCopy) != 0) {
                // The caller keeps (and frees) the characters it handed over.
                permanent->chars = nullptr;
                permanent->length = 0;
            }
            return atom;
        }
        // This string becomes the key itself. Its text must not change afterwards, or it would no
        // longer fit the hash it is stored under.
        Js_makeStringImmutable(s);
    }
    return addKey(cx, key, hash, flags);
}

bool JsAtom_twinsOf(JsContext* cx, JsString* s, JsAtom** plain, JsAtom** hidden)
{
    JsRuntime* rt = cx->runtime;
    const auto bits = reinterpret_cast<std::uintptr_t>(s);
    // The cache has one place per index, and a newcomer replaces what was there. Address 0x12340
    // gives 0x1234 ^ 0x48 = 0x127C before the mask, which works only while the cache size is a
    // power of two.
    JsAtomTwinEntry& entry = rt->atomTwinCache[(bits >> 4 ^ bits >> 10) & (JsRuntime_atomTwinCacheSize - 1)];
    // An unused entry has a null key, so a null string must not count as a hit.
    if (entry.key == s && s != nullptr) {
        *plain = entry.plain;
        *hidden = entry.hidden;
        return true;
    }
    *plain = JsAtom_atomizeString(cx, s, 0);
    *hidden = *plain != nullptr ? JsObject_hiddenAtom(cx, *plain) : nullptr;
    // Covers both failures, since hidden is also null when the plain atom could not be made.
    if (*hidden == nullptr)
        return false;
    // Only the key string itself stands for the atom: while the atom lives
    // (until the next collection empties the cache) so does its key, and no
    // other string can have that address.
    if (JsAtom_key(*plain) == JsValue_fromString(s))
        entry = {s, *plain, *hidden};
    return true;
}

JsAtom* JsAtom_atomizeChars(JsContext* cx, const char16_t* chars, std::size_t length, unsigned flags)
{
    // A string header on the stack is enough for the lookup. JsAtom_temporary makes
    // JsAtom_atomizeString replace it before anything is stored. With JsAtom_noCopy the characters
    // pass to the atom only if it is new; otherwise they stay the caller's.
    JsString temporary;
    temporary.length = length;
    temporary.chars = const_cast<char16_t*>(chars);
    return JsAtom_atomizeString(cx, &temporary, flags | JsAtom_temporary);
}

JsAtom* JsAtom_atomizeCharsZ(JsContext* cx, const char16_t* chars, unsigned flags)
{
    std::size_t n = 0;
    while (chars[n] != 0)
        ++n;
    return JsAtom_atomizeChars(cx, chars, n, flags);
}

JsAtom* JsAtom_atomizeBytes(JsContext* cx, const char* bytes, std::size_t length, unsigned flags)
{
    // Leaves room for the terminator: 31 bytes fill units[0] to units[30] and the zero goes into
    // units[31].
    if (length < 32) {
        char16_t units[32];
        for (std::size_t i = 0; i < length; ++i)
            units[i] = static_cast<unsigned char>(bytes[i]);
        units[length] = 0;
        // The units are on the stack, so JsAtom_noCopy must be removed or the atom would point at
        // dead memory.
        return JsAtom_atomizeChars(cx, units, length, flags & ~JsAtom_noCopy);
    }
    char16_t* chars = JsString_inflate(cx, bytes, length);
    if (chars == nullptr)
        return nullptr;
    JsAtom* atom = JsAtom_atomizeChars(cx, chars, length, flags | JsAtom_noCopy);
    // The buffer was taken over only if the atom's key points to it. If an older atom matched, or
    // none could be made, it is still owned here and must be freed.
    if (atom == nullptr || JsString_chars(JsValue_toString(JsAtom_key(atom))) != chars)
        Js_free(cx, chars);
    return atom;
}

JsAtom* JsAtom_atomizeInt(JsContext* cx, std::intptr_t i, unsigned flags)
{
    return addKey(cx, JsValue_fromInt(i), static_cast<JsHashNumber>(i), flags);
}

JsAtom* JsAtom_atomizeBoolean(JsContext* cx, bool b, unsigned flags)
{
    return addKey(cx, JsValue_fromBoolean(b), b ? 1 : 0, flags);
}

JsAtom* JsAtom_atomizeObject(JsContext* cx, JsObject* object, unsigned flags)
{
    // Objects are keyed by identity, so two objects with equal contents get two atoms. The shift
    // must match the one in JsAtom_hashKey.
    JsValue key = JsValue_fromObject(object);
    return addKey(cx, key, static_cast<JsHashNumber>(key >> 3), flags);
}

JsAtom* JsAtom_atomizeDouble(JsContext* cx, double d, unsigned flags)
{
    JsAtomState& state = cx->runtime->atomState;
    // The lookup uses a double on the stack, so a known number costs no collector cell. The
    // alignment keeps the low bits of the address free, as a tagged pointer needs.
    alignas(8) double temporary = d;
    JsHashNumber hash = doubleHash(d);
    JsValue key = JsValue_fromDoublePointer(&temporary);
    if (*JsHash_lookupRaw(state.table, hash, reinterpret_cast<const void*>(key)) == nullptr) {
        double* cell = JsGc_newDouble(cx, d, 0);
        if (cell == nullptr)
            return nullptr;
        key = JsValue_fromDoublePointer(cell);
    }
    // If the lookup hit, key still points to the local double. That is harmless because addKey
    // finds the existing entry and does not store the key.
    return addKey(cx, key, hash, flags);
}

JsAtom* JsAtom_atomizeValue(JsContext* cx, JsValue v, unsigned flags)
{
    if (JsValue_isString(v))
        return JsAtom_atomizeString(cx, JsValue_toString(v), flags);
    if (JsValue_isInt(v))
        return JsAtom_atomizeInt(cx, JsValue_toInt(v), flags);
    if (JsValue_isDouble(v))
        return JsAtom_atomizeDouble(cx, *JsValue_toDoublePointer(v), flags);
    if (JsValue_isBoolean(v))
        return JsAtom_atomizeBoolean(cx, JsValue_toBoolean(v), flags);
    if (JsValue_isObject(v))
        return JsAtom_atomizeObject(cx, JsValue_toObject(v), flags);
    // What is left, such as null, is hashed by its raw bits, just as JsAtom_hashKey does.
    return addKey(cx, v, static_cast<JsHashNumber>(v), flags);
}

// Converts first, so the int 1 yields the atom of the string "1", whereas JsAtom_atomizeValue
// would yield the atom of the int itself.
JsAtom* JsAtom_valueToStringAtom(JsContext* cx, JsValue v)
{
    JsString* s = JsString_fromValue(cx, v);
    return s != nullptr ? JsAtom_atomizeString(cx, s, 0) : nullptr;
}

const char* JsAtom_toPrintable(JsContext* cx, JsAtom* atom)
{
    return JsString_valueToPrintable(cx, JsAtom_key(atom));
}

// Checks characters only: "a1" passes, "1a" and the empty string fail, and a reserved word such as
// "while" passes.
bool Js_isIdentifier(JsString* s)
{
    std::size_t n = JsString_length(s);
    if (n == 0)
        return false;
    const char16_t* chars = JsString_chars(s);
    if (!JsChar_isIdentifierStart(chars[0]))
        return false;
    for (std::size_t i = 1; i < n; ++i) {
        if (!JsChar_isIdentifierPart(chars[i]))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Atom lists and maps

namespace {

JsHashNumber atomNumberHash(const void* key)
{
    return static_cast<const JsAtom*>(key)->number;
}

}  // namespace

// Returns the atom's entry, adding it if absent; the entry's value holds its index. Indexes run
// from 0 without gaps in order of first use. Index 0 is stored as a null value, so test the entry
// and not its value. Null means out of memory.
ChainedHashEntry* JsAtom_indexInList(JsContext* cx, JsAtom* atom, JsAtomList* list)
{
    if (list->table != nullptr) {
        ChainedHashEntry** at = JsHash_lookupRaw(list->table, atom->number, atom);
        if (*at != nullptr)
            return *at;
        ChainedHashEntry* entry = JsHash_addRaw(list->table, at, atom->number, atom,
                                                reinterpret_cast<void*>(std::uintptr_t{list->count}));
        if (entry == nullptr)
            return nullptr;
        ++list->count;
        return entry;
    }
    // link is the address of the pointer that leads to the current entry, so unlinking needs no
    // special case for the head. A hit moves to the front, which shortens the next search for it
    // but leaves its index alone.
    ChainedHashEntry** link = &list->list;
    for (ChainedHashEntry* entry = *link; entry != nullptr; link = &entry->next, entry = *link) {
        if (entry->key == atom) {
            *link = entry->next;
            entry->next = list->list;
            list->list = entry;
            return entry;
        }
    }
    // The eleventh distinct atom turns the chain into a hash table. The old values are carried
    // over, so indexes already handed out stay valid.
    if (list->count >= 10) {
        ChainedHashTable* table = JsHash_newTable(list->count + 1, atomNumberHash, JsHash_compareIdentity,
                                                  JsHash_compareIdentity, &atomBlock(cx->runtime->moduleTables)->listOps, cx);
        if (table == nullptr)
            return nullptr;
        for (ChainedHashEntry* entry = list->list; entry != nullptr; entry = entry->next) {
            auto* a = static_cast<const JsAtom*>(entry->key);
            if (JsHash_addRaw(table, JsHash_lookupRaw(table, a->number, a), a->number, a, entry->value) == nullptr)
                return nullptr;
        }
        // Switched only once all entries are in, so a failure above leaves the chain usable. The
        // call below then takes the table branch and goes no deeper.
        list->table = table;
        list->list = nullptr;
        return JsAtom_indexInList(cx, atom, list);
    }
    ChainedHashEntry* entry = allocListEntry(cx, atom);
    if (entry == nullptr)
        return nullptr;
    entry->keyHash = atom->number;
    entry->key = atom;
    entry->value = reinterpret_cast<void*>(std::uintptr_t{list->count});
    entry->next = list->list;
    list->list = entry;
    ++list->count;
    return entry;
}

// Turns the list around: the atom with index i ends up in vector[i]. On success the list is
// emptied and the map owns the vector until JsAtom_freeMap. On failure the map is empty and the
// list untouched. An empty list succeeds with a null vector.
bool JsAtom_initMap(JsContext* cx, JsAtomMap* map, JsAtomList* list)
{
    map->vector = nullptr;
    map->length = 0;
    if (list->count == 0)
        return true;
    // Bounds the allocation as well: with 8-byte pointers the vector stays below 64 MiB.
    if (list->count >= 0x800000) {
        Js_reportErrorNumber(cx, JsContext_lookupErrorMessage, nullptr, 14);
        return false;
    }
    auto* vector = static_cast<JsAtom**>(Js_alloc(cx, list->count * sizeof(JsAtom*)));
    if (vector == nullptr)
        return false;
    // The indexes are exactly 0 to count - 1, each used once, so the enumeration order does not
    // matter and no element stays unset.
    auto store = [](ChainedHashEntry* entry, int, void* p) -> int {
        static_cast<JsAtom**>(p)[JsAtomList_index(entry)] = static_cast<JsAtom*>(const_cast<void*>(entry->key));
        return JsHash_next;
    };
    if (list->table != nullptr) {
        JsHash_enumerateEntries(list->table, store, vector);
    } else {
        for (ChainedHashEntry* entry = list->list; entry != nullptr; entry = entry->next)
            store(entry, 0, vector);
    }
    map->vector = vector;
    map->length = list->count;
    *list = {};
    return true;
}

JsAtom* JsAtom_getFromMap(JsContext* cx, JsAtomMap* map, std::size_t index)
{
    // A null vector also covers the map of an empty list, for which each index is an error. The
    // result is not null even then, so callers cannot detect the error by a null test.
    if (map->vector == nullptr || index >= map->length) {
        Js_reportErrorNumber(cx, JsContext_lookupErrorMessage, nullptr, 13, static_cast<unsigned long>(index));
        return JsAtom_dummy(cx);
    }
    return map->vector[index];
}

void JsAtom_freeMap(JsContext* cx, JsAtomMap* map)
{
    // Only the vector is freed; the atoms belong to the atom table.
    Js_free(cx, map->vector);
    map->vector = nullptr;
    map->length = 0;
}
