// The script engine's two records of state: the runtime (one per engine:
// collected heap, roots, atoms, contexts) and the context (one per document
// script context), with the engine allocator, roots, collection requests and
// error reports.
#pragma once

#include "script/engine/arena.h"
#include "script/engine/chained_hash.h"
#include "script/engine/double_hash.h"
#include "script/engine/module_tables.h"
#include "script/engine/regexp_statics.h"
#include "script/engine/scope.h"
#include "script/engine/value.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct EngineContext;
struct JsContext;
struct JsRuntime;
struct JsAtom;
struct JsGcArena;
struct JsStaticRange;
struct JsFrame;
struct JsStackSegment;
struct JsScript;

// ---------------------------------------------------------------------------
// Atoms' state (kept in the runtime)

struct JsAtomState {
    JsRuntime* runtime;
    ChainedHashTable* table;
    std::uint32_t nextNumber;
    std::uint32_t liveAtoms;
    JsAtom* typeAtoms[8];
    JsAtom* falseAtom;
    JsAtom* trueAtom;
    JsAtom* nullAtom;
    // Class names (one slot left empty).
    JsAtom* argumentsClassAtom;
    JsAtom* arrayAtom;
    JsAtom* booleanAtom;
    JsAtom* callAtom;
    JsAtom* dateAtom;
    JsAtom* emptyClassSlot;
    JsAtom* functionAtom;
    JsAtom* mathAtom;
    JsAtom* numberAtom;
    JsAtom* objectAtom;
    JsAtom* regExpAtom;
    JsAtom* scriptAtom;
    JsAtom* stringAtom;
    // Property names.
    JsAtom* anonymousAtom;
    JsAtom* argumentsAtom;
    JsAtom* arityAtom;
    JsAtom* calleeAtom;
    JsAtom* callerAtom;
    JsAtom* prototypeAtom;
    JsAtom* constructorAtom;
    JsAtom* countAtom;
    JsAtom* evalAtom;
    JsAtom* getAtom;
    JsAtom* getterAtom;
    JsAtom* indexAtom;
    JsAtom* inputAtom;
    JsAtom* lengthAtom;
    JsAtom* nameAtom;
    JsAtom* noSuchMethodAtom;
    JsAtom* parentAtom;
    JsAtom* protoAtom;
    JsAtom* setAtom;
    JsAtom* setterAtom;
    JsAtom* toLocaleStringAtom;
    JsAtom* toSourceAtom;
    JsAtom* toStringAtom;
    JsAtom* valueOfAtom;
    JsAtom* furtherSlots[29];  // kept empty for later modules
};

// ---------------------------------------------------------------------------
// Collector state

constexpr unsigned JsGc_classCount = 10;

// Host callback statuses.
enum JsGcStatus : int { JsGc_begin = 0, JsGc_end = 1, JsGc_markEnd = 2, JsGc_finalizeEnd = 3 };
using JsGcCallback = bool (*)(JsContext* cx, JsGcStatus status);

struct JsGcSizeClass {
    JsGcArena* arenas;       // newest first
    JsGcArena* current;      // the arena bump allocation uses
    void* freeList;          // cells whose flag byte is 0x20
};

// ---------------------------------------------------------------------------
// The property cache: {object, property node} by object address and id.

constexpr std::size_t JsPropertyCache_size = 1024;
struct JsPropertyCacheEntry {
    JsObject* object;
    JsPropertyNode* node;
};
struct JsPropertyCache {
    JsPropertyCacheEntry table[JsPropertyCache_size];
    bool empty;
    bool disabled;
};

// Called for every object made (isNew) and finalized.
using JsObjectHook = void (*)(JsContext* cx, JsObject* object, bool isNew, void* data);
// The runtime's access check for objects whose class has none.
using JsCheckObjectAccess = bool (*)(JsContext* cx, JsObject* object, JsValue id, unsigned mode, JsValue* vp);
struct JsPrincipals;
struct JsCompilerHooks;
using JsPrincipalsFinder = JsPrincipals* (*)(JsContext* cx, JsObject* object);

// ---------------------------------------------------------------------------
// Runtime

// Math.random's 48-bit linear congruential generator, one per runtime,
// seeded from the clock at its first use.
struct JsRandomState {
    std::uint32_t initialised;
    std::uint64_t multiplier;
    std::uint64_t addend;
    std::uint64_t mask;
    std::uint64_t seed;
    double divisor;
};

enum JsRuntimeState : int { JsRuntime_down = 0, JsRuntime_starting = 1, JsRuntime_up = 2, JsRuntime_stopping = 3 };

struct JsContextLinks {
    JsContextLinks* next;
    JsContextLinks* previous;
};

struct JsRegExp;
constexpr unsigned JsRuntime_regExpCacheSize = 32;
constexpr unsigned JsRuntime_classProtoCacheSize = 8;
constexpr unsigned JsRuntime_classNameCacheSize = 4;
constexpr unsigned JsRuntime_atomTwinCacheSize = 64;

// A name's atom and its hidden twin, found from the atom's own key string.
struct JsAtomTwinEntry {
    JsString* key;
    JsAtom* plain;
    JsAtom* hidden;
};

struct JsClassProtoCacheEntry {
    JsObject* global;
    JsAtom* name;
    JsPropertyNode* node;  // the global's property of the name
    JsObject* constructor;
    JsObject* prototype;
    std::uint32_t prototypeSlot;  // the constructor's slot of its prototype
};

struct JsRuntime {
    int state;
    // Collector.
    JsGcSizeClass gcClasses[JsGc_classCount];
    DoubleHashTable gcRoots;      // named roots; ops null until made
    DoubleHashTable* gcLocks;     // never made (things lock by their flag)
    std::uint32_t gcKeepAtoms;
    std::size_t gcBytes;
    std::size_t gcLastBytes;
    std::size_t gcMaxBytes;
    std::size_t gcMaxMallocBytes;
    std::uint32_t gcLevel;
    std::uint32_t gcNumber;
    bool gcPoke;
    bool gcRunning;
    JsGcCallback gcCallback;
    std::size_t gcMallocBytes;
    std::size_t gcPrivateBytes;
    JsStaticRange* staticRanges;
    JsStaticRange* staticRangesLast;
    // The explicit mark stack, and its cap in entries (0: the heap's limit).
    void** gcMarkStack;
    std::size_t gcMarkStackCapacity;
    std::size_t gcMarkStackLimit;
    std::uint32_t gcDelayedArenas;     // arenas flagged for a rescan
    std::uint32_t gcDelayedMarkRuns;   // rescans done (statistics)
    double gcLongestMicros;            // longest collection seen
    bool gcMostlyLive;                 // the last collection kept over 7/8 of the heap
    // Shared values and state.
    JsAtomState atomState;
    JsValue nanValue;
    JsValue negativeInfinityValue;
    JsValue positiveInfinityValue;
    JsString* emptyString;
    JsAtom* emptyAtom;
    JsContextLinks contextList;
    // Objects: the property tree behind every scope, the property cache,
    // the live native enumerations (for marking) and the embedder's hooks.
    JsPropertyTree propertyTree;
    bool propertyTreeReady;
    JsPropertyCache propertyCache;
    // The atoms of the class names that new objects without a prototype
    // were last made for (a String object for each string a method is read
    // from): valid until the next collection, which empties the list.
    const JsClass* classNameKeys[JsRuntime_classNameCacheSize];
    JsAtom* classNameAtoms[JsRuntime_classNameCacheSize];
    // The class prototypes last found through a global object's constructor
    // of a class name (JsObject_getClassPrototype): kept only for
    // constructors whose prototype cannot change, and used while the global
    // still binds the name to the same constructor through the same node;
    // emptied by every collection (a dead object's address may come back).
    JsClassProtoCacheEntry classProtoCache[JsRuntime_classProtoCacheSize];
    // The atoms of the names that Call objects were last asked to resolve
    // (a resolve hook gets the key string, and a closure asks for the same
    // outer names over and over): emptied by every collection, the only time
    // atoms and strings die.
    JsAtomTwinEntry atomTwinCache[JsRuntime_atomTwinCacheSize];
    void* nativeEnumerators;
    JsObjectHook objectHook;
    void* objectHookData;
    // The script compiler's entries, registered by the compiler (it sits
    // above the engine); null: compiling fails with a report.
    const JsCompilerHooks* compiler;
    JsCheckObjectAccess checkObjectAccess;
    JsPrincipalsFinder findObjectPrincipals;
    // The marker's stack depth, shared by nested marks (hooks that mark
    // while a drain runs push onto the same stack).
    std::size_t gcMarkDepth;
    bool gcDraining;
    // Scripts: the shared copies of their file names. Debugger lists of
    // traps and watchpoints (circular through their heads; empty here).
    ChainedHashTable* scriptFileNames;
    void* trapList[2];
    void* watchPointList[2];
    // Regexps compiled from text while scripts run (the RegExp constructor,
    // match and replace given a string), in slots by a hash of pattern and
    // flags: compiling the same pattern again hands out the same record.
    // Each record is held by its slot, and its source is marked.
    JsRegExp* regExpCache[JsRuntime_regExpCacheSize];
    bool regExpCacheFlat[JsRuntime_regExpCacheSize];
    // Stress testing: collect before every Nth thing allocated (0: never).
    std::uint32_t gcStressInterval;
    std::uint32_t gcStressCount;
    JsRandomState randomState;
    // The clock of Date and Math.random's seed: microseconds since
    // 1970-01-01 00:00 UTC; null reads the platform's (tests set their own).
    std::int64_t (*timeClock)();
    // The module tables the runtime runs on, and whether it made them
    // (Js_createRuntime: freed with the runtime) or was given them.
    bool ownsModuleTables;
    ModuleTables* moduleTables;  // last field
};

// ---------------------------------------------------------------------------
// Context

struct JsErrorReport {
    const char* fileName;
    unsigned line;
    const char* lineText;
    const char* token;
    const char16_t* utf16Line;
    const char16_t* utf16Token;
    unsigned flags;
    unsigned errorNumber;
    const char16_t* utf16Message;
    const char16_t** messageArguments;
};

enum : unsigned {
    JsReport_error = 0,
    JsReport_warning = 1,
    JsReport_exception = 2,
    JsReport_strict = 4,
};

enum : std::uint32_t {
    JsOption_strict = 1,
    JsOption_warningsAsErrors = 2,
    JsOption_varObjectFix = 4,
    JsOption_compileAndGo = 16,
    JsOption_atLine = 32,
    JsOption_xml = 64,
    JsOption_nativeBranchCallback = 128,
};

using JsErrorReporter = void (*)(JsContext* cx, const char* message, JsErrorReport* report);
using JsBranchCallback = bool (*)(JsContext* cx, void* script);

struct JsTempValueRoot {
    JsTempValueRoot* previous;
    std::intptr_t count;   // -1: one value in value; else count values at array
    union {
        JsValue value;
        JsValue* array;
    };
};

constexpr std::uint32_t JsLocalRoot_chunkSize = 256;

struct JsLocalRootChunk {
    JsValue roots[JsLocalRoot_chunkSize];
    JsLocalRootChunk* down;
};

// Values pushed by functions that allocate several things in a row. An entry
// with the scope-mark tag records where a scope began and is not a value.
struct JsLocalRootStack {
    std::uint32_t scopeMark;
    std::uint32_t rootCount;
    JsLocalRootChunk* topChunk;
    JsLocalRootChunk firstChunk;
};

// Resolving guard key and entry.
struct JsResolveKey {
    JsObject* object;
    std::uintptr_t id;
};
struct JsResolveEntry {
    DoubleHashEntryHeader header;
    JsResolveKey key;
    std::uint32_t flags;
};

constexpr unsigned JsGc_newbornCount = 16;
constexpr unsigned JsContext_resolvingNestSize = 8;

struct JsContext {
    JsContextLinks links;  // first: the runtime's list links through it
    std::uint16_t version;
    std::uint8_t looseEqualOp;
    std::uint8_t looseNotEqualOp;
    JsRuntime* runtime;
    ArenaPool stackPool;
    JsFrame* frame;        // the current frame, or null outside any call
    ArenaPool tempPool;
    JsObject* globalObject;
    JsValue newborn[JsGc_newbornCount];
    // The open toSource pass: objects to sharp words, the nesting depth and
    // the last sharp number handed out (object source text).
    ChainedHashTable* sharpTable;
    std::uint32_t sharpDepth;
    std::uint32_t sharpLast;
    JsAtom* lastAtom;
    JsValue lastInternalResult;
    char* lastMessage;
    JsBranchCallback branchCallback;
    JsErrorReporter errorReporter;
    void* data;
    bool throwing;
    JsValue exception;
    // Where the pending exception first left a script statement (its file
    // name copied, since the script may be gone by the time nobody caught
    // it): the uncaught-exception report names that line. The value is only
    // compared, never read.
    bool throwSiteSet;
    JsValue throwSiteValue;
    unsigned throwSiteLine;
    char* throwSiteFile;
    std::uint32_t options;
    // The keys being resolved now: the innermost few in resolvingNest (a
    // lookup nests a resolve or two at a time, and a short scan is much
    // cheaper than the table), the rest in resolvingTable. An entry of the
    // nest with no flags is free; resolvingDepth counts up to the last used.
    DoubleHashTable* resolvingTable;
    JsResolveEntry resolvingNest[JsContext_resolvingNestSize];
    std::uint32_t resolvingDepth;
    JsLocalRootStack* localRootStack;
    JsTempValueRoot* tempValueRoots;
    // Frames pushed aside by execute (linked through dormantLink), rooted
    // runs of the interpreter stack, and a native's second result.
    JsFrame* dormantFrames;
    JsStackSegment* stackSegments;
    bool secondResultSet;
    JsValue secondResult;
    // Interpreter runs active on this context (nested through natives).
    std::uint32_t interpLevel;
    // The last successful regular-expression match on this context.
    JsRegExpStatics regExpStatics;
    // The matcher's working memory: its first arena stays between matches
    // (a global replace matches once per hit), released past it after each.
    ArenaPool regExpPool;
};

// ---------------------------------------------------------------------------
// Module tables and the runtime

// The byte limit of a runtime's collected heap: the setting
// "Core"/"ScriptHeapLimit" (bytes), 256 MiB when unset or unusable.
std::size_t Js_heapLimitSetting(EngineContext* ctx);
constexpr std::size_t Js_defaultHeapLimit = std::size_t{256} << 20;

[[nodiscard]] ModuleTables* Js_buildModuleTables();
void Js_freeModuleTables(ModuleTables* tables);
// The small-block pool of tables; false when it cannot be had.
[[nodiscard]] bool Js_initSmallBlockPool(ModuleTables* tables);
// Releases the string caches of tables, then their pool.
void Js_destroySmallBlockPool(ModuleTables* tables);

// A runtime whose collected heap may grow to maxBytes, on module tables and
// a small-block pool of its own; null on failure. Owner: Js_destroyRuntime,
// which frees the tables too.
[[nodiscard]] JsRuntime* Js_createRuntime(std::size_t maxBytes);
// The same on tables the caller built and keeps (a host that outlives its
// runtimes, tests that shape the pool); their pool is set up when missing.
[[nodiscard]] JsRuntime* Js_createRuntimeOn(ModuleTables* tables, std::size_t maxBytes);
// Null is accepted. Destroy every context first.
void Js_destroyRuntime(JsRuntime* rt);

JsGcCallback Js_setGcCallback(JsContext* cx, JsGcCallback callback);

// ---------------------------------------------------------------------------
// Contexts

// A context; the first one of a runtime makes the atoms and the empty
// string. Null on failure (the runtime stays usable).
[[nodiscard]] JsContext* Js_newContext(JsRuntime* rt, std::size_t stackChunkSize);
// Destroys with a full collection (the last context collects until nothing
// more is worth it).
void Js_destroyContext(JsContext* cx);
// 0 nothing, 1 maybe collect, 2 collect.
void Js_destroyContextWithMode(JsContext* cx, int mode);
// The context after *iterp (the first for null), stored back; null at the end.
JsContext* JsContext_iterate(JsRuntime* rt, JsContext** iterp);
void* Js_getContextPrivate(JsContext* cx);
void Js_setContextPrivate(JsContext* cx, void* data);
void Js_setGlobalObject(JsContext* cx, JsObject* object);
// Returns the old version (bits 0-11).
int Js_setVersion(JsContext* cx, int version);
// Sets the whole 16-bit version word.
void JsContext_setVersionWord(JsContext* cx, std::uint16_t version);
std::uint32_t Js_setOptions(JsContext* cx, std::uint32_t options);
JsBranchCallback Js_setBranchCallback(JsContext* cx, JsBranchCallback callback);
JsErrorReporter Js_setErrorReporter(JsContext* cx, JsErrorReporter reporter);

// ---------------------------------------------------------------------------
// Engine memory (small-block pool for small requests, the heap otherwise)

// The script heap of rt: its collected things and every block of engine
// memory (Js_alloc and the others below) that the tables it runs on hold,
// whatever runtime, if any, asked for them. Every allocation counts against
// rt's limit ("ScriptHeapLimit"): a request that does not fit fails and
// reports out of memory, instead of the process growing without bound; new
// cells collect the heap early once it is half full (JsGc_newThing).
std::size_t Js_heapBytes(const JsRuntime* rt);
// The bytes left under rt's limit now, and whether n more bytes fit.
std::size_t Js_heapRoom(const JsRuntime* rt);
bool Js_heapHasRoom(const JsRuntime* rt, std::size_t n);
// Engine memory for rt, null when it does not fit under rt's limit (no
// collection), memory runs out or rt is null. Null rt frees nothing.
[[nodiscard]] void* Js_allocForRuntime(JsRuntime* rt, std::size_t n);
void Js_runtimeFree(JsRuntime* rt, void* block);
[[nodiscard]] char* Js_strdup(JsContext* cx, const char* text);

// ---------------------------------------------------------------------------
// Roots and collection

[[nodiscard]] bool Js_addRoot(JsContext* cx, void* address);
[[nodiscard]] bool Js_addRootWithName(JsContext* cx, void* address, const char* name);
bool Js_removeRoot(JsContext* cx, void* address);
bool Js_isRooted(JsContext* cx, void* address);
void Js_clearNewbornRoots(JsContext* cx);
void Js_markGcThing(JsContext* cx, void* thing);
void Js_gc(JsContext* cx);
void Js_maybeGc(JsContext* cx);
// Whether Js_maybeGc would collect now: the script heap (Js_heapBytes: cells,
// slot vectors and engine memory) grew past what survived the last collection
// by half of that (all of it when that collection found over seven eighths
// of the heap alive) or by the growth floor (Js_gcMinGrowth), whichever is
// more, or the allocation count passed its limit.
bool Js_gcWorthwhile(const JsRuntime* rt);
// Least growth of the collected heap between collections by Js_maybeGc: the
// floor, or an eighth of the heap limit when that is less.
constexpr std::size_t Js_gcGrowthFloor = std::size_t{1} << 17;
std::size_t Js_gcMinGrowth(const JsRuntime* rt);

// Pushes a value; its index, or -1 (out of memory or a full stack, reported).
std::intptr_t JsContext_pushLocalRoot(JsContext* cx, JsLocalRootStack* stack, JsValue value);
void JsContext_markLocalRoots(JsContext* cx, JsLocalRootStack* stack);
// Installs a new local root stack on cx (false when one is set or out of
// memory); Js_leaveLocalRootScope... pop by count.
[[nodiscard]] bool Js_enterLocalRootScope(JsContext* cx);
void Js_leaveLocalRootScope(JsContext* cx);

inline void JsContext_pushTempRoot(JsContext* cx, JsTempValueRoot* root)
{
    root->previous = cx->tempValueRoots;
    cx->tempValueRoots = root;
}
inline void JsContext_popTempRoot(JsContext* cx, JsTempValueRoot* root)
{
    cx->tempValueRoots = root->previous;
}

// Resolving guard: null *entryp means the key already carries the flag
// (a recursive resolve). False only when out of memory (reported).
[[nodiscard]] bool JsContext_startResolving(JsContext* cx, const JsResolveKey* key, std::uint32_t flag,
                                            JsResolveEntry** entryp);
void JsContext_stopResolving(JsContext* cx, const JsResolveKey* key, std::uint32_t flag, JsResolveEntry* entry);
// Whether any key is being resolved on cx.
bool JsContext_isResolving(const JsContext* cx);

// ---------------------------------------------------------------------------
// Error reports. The engine has no message texts: a numbered report reads
// "No error message available for error number N".

constexpr unsigned JsError_outOfMemory = 137;
constexpr unsigned JsError_uncaughtException = 147;

using JsErrorLookup = const void* (*)(void* userRef, const char* locale, unsigned number);
const void* JsContext_lookupErrorMessage(void* userRef, const char* locale, unsigned number);

void Js_reportError(JsContext* cx, const char* format, ...);
void Js_reportErrorNumber(JsContext* cx, JsErrorLookup lookup, void* userRef, unsigned number, ...);
void Js_reportErrorNumberUtf16(JsContext* cx, JsErrorLookup lookup, void* userRef, unsigned number, ...);
// True when the report stayed a warning (or a strict warning was dropped).
bool Js_reportErrorFlagsNumber(JsContext* cx, unsigned flags, JsErrorLookup lookup, void* userRef, unsigned number,
                               ...);
bool Js_reportErrorFlagsNumberUtf16(JsContext* cx, unsigned flags, JsErrorLookup lookup, void* userRef,
                                    unsigned number, ...);
bool JsContext_reportErrorNumberVA(JsContext* cx, unsigned flags, JsErrorLookup lookup, void* userRef,
                                   unsigned number, bool bytes, va_list arguments);
void Js_reportOutOfMemory(JsContext* cx);
void JsContext_reportNotDefined(JsContext* cx, const char* name);
// The message of a numbered report into new engine memory (*message);
// *warning says whether the report stays a warning. False when out of memory.
bool JsContext_expandErrorArguments(JsContext* cx, JsErrorLookup lookup, void* userRef, unsigned number,
                                    char** message, JsErrorReport* report, bool* warning, bool bytes,
                                    va_list arguments);
void JsContext_reportErrorAgain(JsContext* cx, const char* message, JsErrorReport* report);

bool Js_isExceptionPending(JsContext* cx);
bool Js_getPendingException(JsContext* cx, JsValue* vp);
void Js_setPendingException(JsContext* cx, JsValue v);
void Js_clearPendingException(JsContext* cx);
// Reports a pending exception as uncaught (error 147 with the exception
// flag) and clears it; true when none was pending.
bool JsExn_reportUncaught(JsContext* cx);
// Notes the line of pc in script as the pending exception's throw site,
// unless that exception already has one.
void JsExn_noteThrowSite(JsContext* cx, JsScript* script, const std::uint8_t* pc);
// What the outermost call does after an entry point ran: outside any script
// the last internal result is cleared and a failure reports a pending
// exception as uncaught.
void JsContext_finishOutermostCall(JsContext* cx, bool ok);

// ---------------------------------------------------------------------------
// Compile and execute entries
struct JsScript;
struct JsFunction;

// The compiler's entries as the runtime reaches them (JsCompiler_install).
struct JsCompilerHooks {
    JsScript* (*compileScript)(JsContext* cx, JsObject* obj, JsPrincipals* principals, const char16_t* chars,
                               std::size_t length, const char* fileName, unsigned line);
    JsFunction* (*compileFunction)(JsContext* cx, JsObject* obj, JsPrincipals* principals, const char* name,
                                   unsigned nargs, const char** argNames, const char16_t* chars, std::size_t length,
                                   const char* fileName, unsigned line);
    // The Function constructor's compile: params is the comma-separated
    // parameter text, body the body text; fun receives both.
    bool (*compileFunctionText)(JsContext* cx, JsFunction* fun, const char16_t* params, std::size_t paramsLength,
                                const char16_t* body, std::size_t bodyLength, const char* fileName, unsigned line);
};

// Without a registered compiler these report a plain error and fail (null).
[[nodiscard]] JsScript* Js_compileUtf16Script(JsContext* cx, JsObject* obj, const char16_t* chars, std::size_t length,
                                              const char* fileName, unsigned line);
// The same, the script taking principals (a reference; null: none): eval and
// Script.compile give the text the principals of the code that runs them.
[[nodiscard]] JsScript* Js_compileUtf16ScriptForPrincipals(JsContext* cx, JsObject* obj, JsPrincipals* principals,
                                                           const char16_t* chars, std::size_t length,
                                                           const char* fileName, unsigned line);
[[nodiscard]] JsFunction* Js_compileUtf16Function(JsContext* cx, JsObject* obj, const char* name, unsigned nargs,
                                                  const char** argNames, const char16_t* chars, std::size_t length,
                                                  const char* fileName, unsigned line);
// Execution goes through the frames module's execute and internal call,
// which run the bytecode in the interpreter loop (JsInterp_run).
[[nodiscard]] bool Js_executeScript(JsContext* cx, JsObject* obj, JsScript* script, JsValue* rval);
[[nodiscard]] bool Js_evaluateUtf16(JsContext* cx, JsObject* obj, const char16_t* chars, std::size_t length,
                                    const char* fileName, unsigned line, JsValue* rval);
[[nodiscard]] bool Js_callFunctionValue(JsContext* cx, JsObject* obj, JsValue callee, unsigned argc, JsValue* argv,
                                        JsValue* rval);
