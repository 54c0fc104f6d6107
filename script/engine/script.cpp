// Compiled scripts (one block each), their line numbers, the runtime's
// file-name table and the Script class.
#include "script/engine/script.h"

#include "script/engine/atom.h"
#include "script/engine/bytecode.h"
#include "script/engine/class_api.h"
#include "script/engine/debug.h"
#include "script/engine/function.h"
#include "script/engine/interp.h"
#include "script/engine/js_printf.h"
#include "script/engine/js_string.h"
#include "script/engine/quote.h"

#include <cstring>

namespace {

// Operand counts of the source-note types.
constexpr std::uint8_t kNoteArity[JsNote_typeCount] = {
    0, 0, 1, 1, 3, 0, 0, 1, 0, 1, 0, 0, 1, 1, 1, 0, 1, 1, 2, 1, 1, 0, 0, 1, 0,
};

JsScriptModuleBlock* scriptBlock(JsContext* cx)
{
    // A null context or a runtime without tables gives null instead of a crash, and
    // JsScript_getClass passes that null on to its caller.
    ModuleTables* tables = cx != nullptr ? cx->runtime->moduleTables : nullptr;
    return tables != nullptr ? static_cast<JsScriptModuleBlock*>(tables->slots[ModuleSlot_script]) : nullptr;
}

// A file-name entry: the chained entry, its mark and the text itself.
struct FileNameEntry {
    // Has to stay the first member: the table hands out ChainedHashEntry pointers, and the code
    // below casts them straight to FileNameEntry and back.
    ChainedHashEntry entry;  // value word: the file flags (0 here)
    std::uint8_t marked;
    // The text runs on past this one declared char; fileNameAllocEntry sizes each block for the
    // whole string and its final zero.
    char name[1];
};

// Steps back from the text to the entry around it. This works only for pointers that
// JsScript_saveFileName returned, since JsScript_markFileName writes through the result.
FileNameEntry* entryOfName(const char* name)
{
    return reinterpret_cast<FileNameEntry*>(const_cast<char*>(name) - offsetof(FileNameEntry, name));
}

// The file-name table's private word is the runtime's module tables.
void* fileNameAllocTable(void* tables, std::size_t bytes)
{
    return Js_tablesAlloc(static_cast<ModuleTables*>(tables), bytes);
}

void fileNameFreeTable(void* tables, void* block)
{
    Js_tablesFree(static_cast<ModuleTables*>(tables), block);
}

// Sizes the block from the key, because the text is stored inside the entry. The text itself is
// not copied here; JsScript_saveFileName does that once the entry is in the table.
ChainedHashEntry* fileNameAllocEntry(void* tables, const void* key)
{
    std::size_t length = std::strlen(static_cast<const char*>(key));
    std::size_t bytes = offsetof(FileNameEntry, name) + length + 1;
    return static_cast<ChainedHashEntry*>(Js_tablesAlloc(static_cast<ModuleTables*>(tables), bytes < 16 ? 16 : bytes));
}

void fileNameFreeEntry(void* tables, ChainedHashEntry* entry, unsigned how)
{
    // The text lives in the entry, so one free releases both. Without the flag the entry stays
    // allocated.
    if ((how & JsHash_freeEntry) != 0)
        Js_tablesFree(static_cast<ModuleTables*>(tables), entry);
}

// The table wants nonzero for equal keys, the reverse of strcmp.
int compareNames(const void* a, const void* b)
{
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0 ? 1 : 0;
}

// JsScript_saveFileName calls the same hash function directly for its raw lookup, so the two must
// change together or saved names would no longer be found.
JsHashNumber hashName(const void* key)
{
    return JsHash_hashString(static_cast<const char*>(key));
}

}  // namespace

// ===========================================================================
// Source notes

unsigned JsSourceNote_arity(unsigned type)
{
    // An out-of-range type counts as having no operands, which makes such a note one byte long.
    return type < JsNote_typeCount ? kNoteArity[type] : 0;
}

std::size_t JsSourceNote_length(const std::uint8_t* note)
{
    unsigned arity = JsSourceNote_arity(JsSourceNote_type(note));
    std::size_t length = 1;
    // An operand takes one byte, or three when its first byte has the top bit set. A note with one
    // operand starting 0x81 is thus 1 + 3 = 4 bytes long.
    for (unsigned i = 0; i < arity; ++i)
        length += (note[length] & 0x80) != 0 ? 3 : 1;
    return length;
}

std::uint32_t JsSourceNote_getOffset(const std::uint8_t* note, unsigned which)
{
    // Earlier operands vary in size, so they have to be stepped over one by one. The caller must
    // keep which below the arity of the note; it is not checked here.
    const std::uint8_t* p = note + 1;
    for (unsigned i = 0; i < which; ++i)
        p += (*p & 0x80) != 0 ? 3 : 1;
    if ((*p & 0x80) == 0)
        return *p;
    // The long form holds 23 bits, high byte first, with the top bit masked off. Bytes 0x81 0x02
    // 0x03 give 65536 + 512 + 3 = 66051.
    return (std::uint32_t{p[0] & 0x7Fu} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

// ===========================================================================
// Scripts

JsScript* JsScript_new(JsContext* cx, std::uint32_t length, std::uint32_t noteBytes, std::uint32_t tryNoteCount)
{
    // Summed in 64 bits so that large lengths cannot wrap to a small block. The block holds the
    // header, the code, the source notes and then the try notes.
    std::uint64_t bytes = std::uint64_t{sizeof(JsScript)} + length + noteBytes;
    // The 3 extra bytes leave room to move the try notes up to a 4-byte boundary.
    if (tryNoteCount > 0)
        bytes += 3 + std::uint64_t{sizeof(JsTryNote)} * tryNoteCount;
    if (bytes > 0x7FFFFFFF) {
        Js_reportOutOfMemory(cx);
        return nullptr;
    }
    auto* script = static_cast<JsScript*>(Js_alloc(cx, static_cast<std::size_t>(bytes)));
    if (script == nullptr)
        return nullptr;
    // Clears the header only; the code and note bytes are left for the caller to fill. The null
    // pointers and zero counts let JsScript_destroy and JsScript_mark handle a script that is only
    // partly set up.
    std::memset(script, 0, sizeof *script);
    script->code = script->main = reinterpret_cast<std::uint8_t*>(script + 1);
    script->length = length;
    script->version = cx->version;
    if (tryNoteCount > 0) {
        auto at = reinterpret_cast<std::uintptr_t>(script->code + length + noteBytes);
        // Rounds up to a multiple of 4: an address ending in 0x1D moves to 0x20, while one ending
        // in 0x20 stays put.
        at = (at + 3) & ~std::uintptr_t{3};
        script->tryNotes = reinterpret_cast<JsTryNote*>(at);
        std::memset(script->tryNotes, 0, sizeof(JsTryNote) * tryNoteCount);
    }
    return script;
}

// Code, notes and try notes go with the single block, while the atom map and the principals are
// released on their own. The file name is not freed, because it belongs to the runtime's table and
// may be shared with other scripts.
void JsScript_destroy(JsContext* cx, JsScript* script)
{
    if (script == nullptr)
        return;
    // Done first, while the script's memory is still valid.
    JsDebug_clearScriptTraps(cx, script);
    if (script->atomVector != nullptr) {
        JsAtomMap map{script->atomVector, script->atomCount};
        JsAtom_freeMap(cx, &map);
    }
    // Gives back one reference; the principals are destroyed only when the count reaches zero and
    // they have a destroy function.
    if (JsPrincipals* principals = script->principals) {
        if (--principals->referenceCount == 0 && principals->destroy != nullptr)
            principals->destroy(cx, principals);
    }
    Js_free(cx, script);
}

void JsScript_mark(JsContext* cx, JsScript* script)
{
    for (std::uint32_t i = 0; i < script->atomCount; ++i) {
        // Slots of the atom vector may be null, so each is tested before it is marked.
        if (script->atomVector[i] != nullptr)
            JsGc_markAtom(cx, script->atomVector[i]);
    }
    // This mark is what keeps the name through the next JsScript_sweepFileNames; without it the
    // script would be left with a dangling fileName.
    if (script->fileName != nullptr)
        JsScript_markFileName(script->fileName);
}

// Walks the source notes from the start of the script, so the cost grows with the distance to pc.
// Returns 0 when there is no script or no pc.
unsigned JsScript_pcToLineNumber(JsContext* cx, JsScript* script, const std::uint8_t* pc)
{
    if (script == nullptr || pc == nullptr)
        return 0;
    // The test on pc + 2 makes sure that both bytes of the atom index lie inside the code before
    // they are read.
    if (pc >= script->code && pc + 2 < script->code + script->length && *pc == JsOp_declareFunction &&
        script->atomVector != nullptr) {
        // A function declaration reports the first line of the function.
        // (Error reports ask for lines: no report of a bad index from here.)
        unsigned index = JsBytecode_u16(pc + 1);
        // An index past the atom vector becomes the void value, which leads to the ordinary note
        // walk below instead of an error.
        JsValue v = index < script->atomCount ? JsAtom_key(script->atomVector[index]) : JsValue_void;
        JsFunction* fun = JsValue_isObject(v) ? JsFunction_ofObject(cx, JsValue_toObject(v)) : nullptr;
        if (fun != nullptr && fun->interpreted != 0 && fun->script != nullptr)
            return fun->script->lineNumber;
    }
    std::ptrdiff_t target = pc - script->code;
    unsigned line = script->lineNumber;
    std::ptrdiff_t offset = 0;
    for (const std::uint8_t* note = JsScript_notes(script); *note != 0; note += JsSourceNote_length(note)) {
        offset += JsSourceNote_delta(note);
        // A note exactly at the target still counts, since only a larger offset ends the walk.
        if (offset > target)
            break;
        unsigned type = JsSourceNote_type(note);
        // A setline note replaces the line outright, discarding what was counted so far; a newline
        // note only adds one.
        if (type == JsNote_setline)
            line = JsSourceNote_getOffset(note, 0);
        else if (type == JsNote_newline)
            ++line;
    }
    return line;
}

// ===========================================================================
// File names

bool JsScript_initFileNameTable(JsRuntime* rt)
{
    // Calling this again is harmless: an existing table is kept with its names.
    if (rt->scriptFileNames != nullptr)
        return true;
    JsScriptModuleBlock* block = static_cast<JsScriptModuleBlock*>(rt->moduleTables->slots[ModuleSlot_script]);
    if (block == nullptr)
        return false;
    // The last argument comes back to the four callbacks as their tables parameter, so table and
    // entries are allocated from the same engine memory.
    rt->scriptFileNames = JsHash_newTable(16, hashName, compareNames, nullptr, &block->fileNameOps, rt->moduleTables);
    return rt->scriptFileNames != nullptr;
}

void JsScript_finishFileNameTable(JsRuntime* rt)
{
    JsHash_destroyTable(rt->scriptFileNames);
    // The null lets JsScript_initFileNameTable build a fresh table later.
    rt->scriptFileNames = nullptr;
}

void JsScript_freeFileNames(JsRuntime* rt)
{
    // The prefix list is never filled here: only the table goes.
    JsScript_finishFileNameTable(rt);
}

// Equal texts share one stored copy, so the same pointer comes back for the same name. The table
// owns it, and callers must not free it; it stays valid until a sweep finds it unmarked or the
// table is destroyed.
const char* JsScript_saveFileName(JsContext* cx, const char* name)
{
    ChainedHashTable* table = cx->runtime->scriptFileNames;
    // The table is made on first use if set-up has not happened yet.
    if (table == nullptr && (!JsScript_initFileNameTable(cx->runtime) ||
                             (table = cx->runtime->scriptFileNames) == nullptr)) {
        Js_reportOutOfMemory(cx);
        return nullptr;
    }
    JsHashNumber hash = JsHash_hashString(name);
    ChainedHashEntry** at = JsHash_lookupRaw(table, hash, name);
    if (*at != nullptr)
        return reinterpret_cast<FileNameEntry*>(*at)->name;
    ChainedHashEntry* added = JsHash_addRaw(table, at, hash, name, nullptr);
    if (added == nullptr) {
        Js_reportOutOfMemory(cx);
        return nullptr;
    }
    auto* entry = reinterpret_cast<FileNameEntry*>(added);
    std::strcpy(entry->name, name);
    // The entry was added under the caller's pointer, which may not outlive this call. The key is
    // moved to the entry's own copy; the text is equal, so the hash still fits.
    entry->entry.key = entry->name;
    entry->entry.value = nullptr;
    // A new name starts unmarked, so it is dropped by the next sweep unless a script or
    // JsScript_markFileNames marks it first.
    entry->marked = 0;
    return entry->name;
}

void JsScript_markFileName(const char* name)
{
    entryOfName(name)->marked = 1;
}

void JsScript_markFileNames(JsRuntime* rt, unsigned flags)
{
    // Only bit 0 of flags matters here. When it is set every name is kept; otherwise names survive
    // only through the scripts that mark them.
    if (rt->scriptFileNames == nullptr || (flags & 1) == 0)
        return;
    JsHash_enumerateEntries(
        rt->scriptFileNames,
        [](ChainedHashEntry* entry, int, void*) {
            reinterpret_cast<FileNameEntry*>(entry)->marked = 1;
            return int{JsHash_next};
        },
        nullptr);
}

// Must run after marking is complete, since it removes each entry whose mark is still clear.
void JsScript_sweepFileNames(JsRuntime* rt)
{
    if (rt->scriptFileNames == nullptr)
        return;
    JsHash_enumerateEntries(
        rt->scriptFileNames,
        [](ChainedHashEntry* entry, int, void*) {
            auto* e = reinterpret_cast<FileNameEntry*>(entry);
            if (e->marked == 0)
                return int{JsHash_remove};
            // Clearing the mark readies the entry for the next collection, where it has to be
            // marked again to survive.
            e->marked = 0;
            return int{JsHash_next};
        },
        nullptr);
}

// ===========================================================================
// The Script class

namespace {

JsScript* heldScript(JsContext* cx, JsObject* obj)
{
    return static_cast<JsScript*>(Js_getPrivate(cx, obj));
}

// Script methods check their this object first (error 8 otherwise).
bool checkThis(JsContext* cx, JsObject* obj, JsValue* argv)
{
    return Js_instanceOf(cx, obj, JsScript_getClass(cx), argv);
}

bool isObject(JsValue v)
{
    // The null value also passes JsValue_isObject, so it is ruled out before the caller reads an
    // object from it.
    return JsValue_isObject(v) && v != JsValue_null;
}

}  // namespace

const JsClass* JsScript_getClass(JsContext* cx)
{
    JsScriptModuleBlock* block = scriptBlock(cx);
    return block != nullptr ? &block->scriptClass : nullptr;
}

bool JsScript_construct(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    // Called as a plain function rather than with new, so there is no fresh object to fill and one
    // is created here.
    if (cx->frame == nullptr || (cx->frame->flags & JsFrame_constructing) == 0) {
        obj = JsObject_create(cx, JsScript_getClass(cx), nullptr, nullptr);
        if (obj == nullptr)
            return false;
        // Puts the new object in the this slot, where the argument vector holds it while
        // JsScript_compile runs.
        argv[-1] = JsValue_fromObject(obj);
    }
    *rval = JsValue_fromObject(obj);
    // With no arguments this succeeds and leaves an object without a script, which JsScript_exec
    // accepts.
    return JsScript_compile(cx, obj, argc, argv, rval);
}

bool JsScript_compile(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    if (!checkThis(cx, obj, argv))
        return false;
    // Without source text the object is returned as it is, keeping any script it already holds.
    if (argc == 0) {
        *rval = JsValue_fromObject(obj);
        return true;
    }
    JsString* source = JsString_fromValue(cx, argv[0]);
    if (source == nullptr)
        return false;
    // The converted string goes back into the argument vector, which keeps it reachable during
    // compilation.
    argv[0] = JsValue_fromString(source);
    JsFrame* caller = JsDebug_getScriptedCaller(cx, nullptr);
    JsObject* scope = nullptr;
    if (argc >= 2) {
        if (!JsObject_fromValue(cx, argv[1], &scope))
            return false;
        argv[1] = JsValue_fromObject(scope);
    }
    const char* fileName = nullptr;
    unsigned line = 0;
    JsPrincipals* principals = nullptr;
    if (caller != nullptr) {
        // A scope given as the second argument wins over the caller's scope chain.
        if (scope == nullptr)
            scope = caller->scopeChain;
        fileName = caller->script->fileName;
        line = JsScript_pcToLineNumber(cx, caller->script, caller->pc);
        // The text takes the principals of the code that compiles it.
        principals = JsDebug_evalFramePrincipals(cx, cx->frame, caller);
    }
    scope = JsObject_checkScopeChain(cx, scope, u"compile");
    if (scope == nullptr)
        return false;
    if (cx->frame != nullptr)
        cx->frame->flags |= JsFrame_compilingScript;
    JsScript* script = Js_compileUtf16ScriptForPrincipals(cx, scope, principals, JsString_chars(source),
                                                          JsString_length(source), fileName, line);
    if (script == nullptr)
        return false;
    // The old script is fetched before its slot is overwritten and destroyed only after the new
    // one is installed. A failed compile or store therefore leaves the object with its previous
    // script.
    JsScript* old = heldScript(cx, obj);
    if (!Js_setPrivate(cx, obj, script)) {
        JsScript_destroy(cx, script);
        return false;
    }
    JsScript_destroy(cx, old);
    script->object = obj;
    *rval = JsValue_fromObject(obj);
    return true;
}

bool JsScript_exec(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    if (!checkThis(cx, obj, argv))
        return false;
    JsScript* script = heldScript(cx, obj);
    // An object that holds no script runs as a successful no-op, and rval is left untouched.
    if (script == nullptr)
        return true;
    JsObject* scope = nullptr;
    if (argc > 0) {
        if (!JsObject_fromValue(cx, argv[0], &scope))
            return false;
        argv[0] = JsValue_fromObject(scope);
    }
    JsFrame* caller = JsDebug_getScriptedCaller(cx, nullptr);
    // A caller without a variables object gets its call object first, because the script is
    // executed with that caller's frame.
    if (caller != nullptr && caller->variablesObject == nullptr) {
        JsObject* parent = nullptr;
        // The callee sits in argv[-2]; its parent is passed on for the call object, or null when
        // there is no such object.
        if (caller->argv != nullptr && isObject(caller->argv[-2]))
            parent = JsObject_getParentSlot(JsValue_toObject(caller->argv[-2]));
        if (JsFunction_getCallObject(cx, caller, parent) == nullptr)
            return false;
    }
    // Read after the call object step, so the chain used is the one that step leaves on the
    // caller. With no caller either, the global object serves.
    if (scope == nullptr)
        scope = caller != nullptr ? caller->scopeChain : cx->globalObject;
    scope = JsObject_checkScopeChain(cx, scope, u"exec");
    if (scope == nullptr)
        return false;
    // Has to come before execution: it tests the scope against the principals the script was
    // compiled with.
    if (!JsObject_checkPrincipalsAccess(cx, scope, script->principals, u"exec"))
        return false;
    return JsInterp_execute(cx, scope, script, caller, JsFrame_evalCode, rval);
}

bool JsScript_callObject(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    // The callee in argv[-2] is the Script object itself, so calling s(scope) does the same as
    // s.exec(scope). The this object of the call is ignored.
    return JsScript_exec(cx, JsValue_toObject(argv[-2]), argc, argv, rval);
}

bool JsScript_toSource(JsContext* cx, JsObject* obj, unsigned, JsValue* argv, JsValue* rval)
{
    if (!checkThis(cx, obj, argv))
        return false;
    // The longest result, (new Script('')), takes 16 characters and a final zero. A longer class
    // name would need a larger buffer.
    char text[32];
    // The engine keeps no source text: a held script shows as ''.
    int n = JsPrintf_snprintf(text, sizeof text, "(new %hs(%s))", JsScript_getClass(cx)->name,
                              heldScript(cx, obj) != nullptr ? "''" : "");
    JsString* s = Js_newStringFromBytes(cx, text, static_cast<std::size_t>(n));
    if (s == nullptr)
        return false;
    *rval = JsValue_fromString(s);
    return true;
}

bool JsScript_toString(JsContext* cx, JsObject* obj, unsigned, JsValue* argv, JsValue* rval)
{
    if (!checkThis(cx, obj, argv))
        return false;
    *rval = JsValue_fromString(Js_getEmptyString(cx));
    return true;
}

// The object owns its script, so both end together. An object that never compiled anything holds
// null, which JsScript_destroy ignores.
void JsScript_finalizeObject(JsContext* cx, JsObject* obj)
{
    JsScript_destroy(cx, heldScript(cx, obj));
}

// The script is reached through its object, so this is how its atoms and file name get marked
// while the object is live.
std::uint32_t JsScript_markObject(JsContext* cx, JsObject* obj, void*)
{
    if (JsScript* script = heldScript(cx, obj))
        JsScript_mark(cx, script);
    return 0;
}

// JsScript_buildModuleBlock must have run for these tables, since the class and the method list
// are taken from the block.
JsObject* JsScript_initClass(JsContext* cx, JsObject* global)
{
    JsScriptModuleBlock* block = scriptBlock(cx);
    return Js_initClass(cx, global, nullptr, &block->scriptClass, JsScript_construct, 1, nullptr,
                        block->methodSpecs, nullptr, nullptr);
}

bool JsScript_buildModuleBlock(ModuleTables* tables, ModuleBlockAlloc alloc)
{
    auto* block = static_cast<JsScriptModuleBlock*>(alloc(sizeof(JsScriptModuleBlock)));
    if (block == nullptr)
        return false;
    JsClass& sc = block->scriptClass;
    sc.name = u"Script";
    sc.flags = JsClass_hasPrivate;
    sc.addProperty = sc.delProperty = sc.getProperty = sc.setProperty = Js_propertyStub;
    sc.enumerate = Js_enumerateStub;
    sc.resolve = Js_resolveStub;
    sc.convert = Js_convertStub;
    sc.finalize = JsScript_finalizeObject;
    sc.call = JsScript_callObject;
    sc.mark = JsScript_markObject;
    block->methodSpecs[0] = {u"toSource", JsScript_toSource, 0, 0, 0};
    block->methodSpecs[1] = {u"toString", JsScript_toString, 0, 0, 0};
    block->methodSpecs[2] = {u"compile", JsScript_compile, 2, 0, 0};
    block->methodSpecs[3] = {u"exec", JsScript_exec, 1, 0, 0};
    // The empty entry ends the method list; new methods go before it.
    block->methodSpecs[4] = {};
    block->fileNameOps = {fileNameAllocTable, fileNameFreeTable, fileNameAllocEntry, fileNameFreeEntry};
    // The block is published only once it is filled in, so a failed allocation leaves the slot
    // unchanged.
    tables->slots[ModuleSlot_script] = block;
    return true;
}

void JsScript_freeModuleBlock(ModuleTables* tables, ModuleBlockFree free)
{
    free(tables->slots[ModuleSlot_script]);
    // After this scriptBlock returns null instead of a pointer to freed memory.
    tables->slots[ModuleSlot_script] = nullptr;
}

void Js_destroyScript(JsContext* cx, JsScript* script)
{
    JsScript_destroy(cx, script);
}
