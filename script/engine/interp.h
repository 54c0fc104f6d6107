// Stack frames, the interpreter stack ("stack" pool and rooted segments),
// invocation of functions from the interpreter and from native code,
// execution of compiled scripts, the property cache controls, and the small
// routines the interpreter shares: redeclaration checks, strict equality and
// the argument and variable property stubs. The bytecode loop that runs a
// scripted frame, JsInterp_run, and the services beside it (the for-in
// iterator class, import, element keys, uncaught exceptions) are in
// interp_run.cpp.
#pragma once

#include "script/engine/runtime.h"
#include "script/engine/scope.h"

#include <cstdint>

struct JsObject;
struct JsFunction;
struct JsScript;

// One activation of script code or of a native called from script. Lives in
// the native storage of the routine that made it; every field is one word.
struct JsFrame {
    JsObject* callObject;        // made at entry or on demand; put at exit
    JsObject* argumentsObject;   // made on first use; put at exit
    JsObject* variablesObject;   // receives var and function declarations
    JsScript* script;            // null for a native call
    JsFunction* function;        // null for global code
    JsObject* thisObject;
    std::uintptr_t argc;
    JsValue* argv;               // argv[-2] the callee, argv[-1] this
    JsValue returnValue;
    std::uintptr_t variableCount;
    JsValue* variables;
    JsFrame* down;               // the frame current when this one began
    JsObject* scopeChain;
    std::uint8_t* pc;
    JsValue* sp;
    JsValue* stackBase;          // operand stack; null until the loop makes it
    std::uintptr_t sharpNesting;
    JsObject* sharpObject;
    std::uintptr_t flags;
    JsFrame* dormantLink;
};

// Empties a frame field by field: every call makes one, and a block fill
// of the whole record costs more than these stores.
inline void JsFrame_clear(JsFrame* f)
{
    f->callObject = nullptr;
    f->argumentsObject = nullptr;
    f->variablesObject = nullptr;
    f->script = nullptr;
    f->function = nullptr;
    f->thisObject = nullptr;
    f->argc = 0;
    f->argv = nullptr;
    f->returnValue = 0;
    f->variableCount = 0;
    f->variables = nullptr;
    f->down = nullptr;
    f->scopeChain = nullptr;
    f->pc = nullptr;
    f->sp = nullptr;
    f->stackBase = nullptr;
    f->sharpNesting = 0;
    f->sharpObject = nullptr;
    f->flags = 0;
    f->dormantLink = nullptr;
}
static_assert(sizeof(JsFrame) == 20 * sizeof(void*), "JsFrame_clear sets every field");

// Frame flags.
enum : std::uintptr_t {
    JsFrame_constructing = 0x1,
    JsFrame_internalCall = 0x2,
    JsFrame_callOrApply = 0x4,  // skipped when a function's caller is looked for
    JsFrame_assigning = 0x8,
    JsFrame_debugger = 0x10,
    JsFrame_evalCode = 0x20,
    JsFrame_compiling = 0x40,
    JsFrame_compileAndGo = 0x80,
    JsFrame_compilingScript = 0x100,
    // Set once a script set or deleted the special property: the object's
    // own value then wins over the frame's.
    JsFrame_overrideArguments = 1u << 24,
    JsFrame_overrideCallee = 1u << 25,
    JsFrame_overrideLength = 1u << 26,
    JsFrame_overrideArgsCallee = 1u << 27,
};

// The flags of invoke and internalCall are frame flags.
enum : unsigned {
    JsInvoke_constructing = JsFrame_constructing,
    JsInvoke_internal = JsFrame_internalCall,
    JsInvoke_skipCaller = JsFrame_callOrApply,
};

// A rooted run of interpreter-stack slots; the collector marks them all.
struct JsStackSegment {
    std::uintptr_t slotCount;
    JsStackSegment* previous;
};

// ---------------------------------------------------------------------------
// The interpreter stack

// n slots from the "stack" pool (uninitialised); *markp (optional) gets the
// mark before them. Null after error 24 naming the running function.
JsValue* JsStack_allocate(JsContext* cx, std::size_t n, void** markp);
// n zeroed slots the collector sees until JsStack_pop(cx, *markp). n = 0
// allocates nothing and gives mark null.
JsValue* JsStack_push(JsContext* cx, std::size_t n, void** markp);
void JsStack_pop(JsContext* cx, void* mark);
void JsStack_release(JsContext* cx, void* mark);

// ---------------------------------------------------------------------------
// Calls

// Calls the callee at the current frame's sp - argc - 2 (this after it, the
// arguments above); the result replaces the callee and sp ends just above
// it. flags: JsFrame_constructing, JsFrame_internalCall, JsFrame_callOrApply.
bool JsInterp_invoke(JsContext* cx, unsigned argc, unsigned flags);
// The same for a call laid out at vp on a stack segment (JsStack_push): the
// result goes to vp[0] and the current frame's sp is left as it is.
bool JsInterp_invokeOnSegment(JsContext* cx, JsValue* vp, unsigned argc, unsigned flags);
// Settles the this object of a frame being entered (its argv[-2] is the
// callee); stores it in the frame and argv[-1].
bool JsInterp_computeThis(JsContext* cx, JsObject* thisp, JsFrame* fp);
// The same for a bare vector (a native called without a frame of its own).
bool JsInterp_computeThisOfVector(JsContext* cx, JsObject* thisp, JsValue* argv);
// Calls a function value from native code; *rval is rooted (local roots or
// the context's last internal result). Works without a current frame.
bool JsInterp_internalCall(JsContext* cx, JsObject* object, JsValue fval, unsigned flags, unsigned argc,
                           JsValue* argv, JsValue* rval);
// One function called many times in a row from native code (a sort's
// comparator): the callee, this and argument slots and the function's
// variables are laid out once on a stack segment and this is settled once;
// each call then writes its arguments in place and runs the function's
// script on a frame filled from what was settled. A callee that is not a
// scripted function, or a begin without a current frame, takes the full
// internal call each time. The record stays on the caller's C++ stack
// between JsInterp_beginRepeatedCall and JsInterp_endRepeatedCall, which
// pops the segment; nothing else may push to the interpreter stack below it
// in between, and calls of other functions made meanwhile nest above it.
struct JsRepeatedCall {
    JsValue callee;
    JsObject* object;         // this as given, for the full path
    JsValue* vp;              // callee, this, arguments, variables (segment)
    void* mark;               // the segment's mark
    JsFunction* function;     // the scripted function of the quick path, or null
    JsObject* thisObject;     // settled this of the quick path
    JsObject* scopeChain;
    std::size_t argumentSlots; // the arguments and the formals missing from them
    unsigned argc;
};
// False after a report (nothing to end then).
bool JsInterp_beginRepeatedCall(JsContext* cx, JsRepeatedCall* call, JsObject* object, JsValue fval,
                                unsigned argc);
// Calls it with argv[0 .. argc-1]; *rval is rooted as JsInterp_internalCall
// roots it.
bool JsInterp_callRepeated(JsContext* cx, JsRepeatedCall* call, const JsValue* argv, JsValue* rval);
void JsInterp_endRepeatedCall(JsContext* cx, JsRepeatedCall* call);
// A getter (mode 4) or setter (mode 8) that is a function object.
bool JsInterp_internalGetOrSet(JsContext* cx, JsObject* object, JsId id, JsValue fval, unsigned mode, unsigned argc,
                               JsValue* argv, JsValue* rval);
// Runs a script as global code (down null) or as eval code in down's
// variables. Frames current before it stay on the dormant chain meanwhile.
bool JsInterp_execute(JsContext* cx, JsObject* chain, JsScript* script, JsFrame* down, unsigned flags,
                      JsValue* result);
// Runs fp (the current frame)'s script from its first instruction into
// *result.
bool JsInterp_interpret(JsContext* cx, JsFrame* fp, JsValue* result);

// The bytecode loop: runs the current frame from pc, and the scripted
// functions it calls in inline frames. *result gets undefined, then each
// value popped to the run's result. False when an error was reported or an
// exception is pending (error 26 at the 1000th nested run or inline frame).
bool JsInterp_run(JsContext* cx, std::uint8_t* pc, JsValue* result);

// The for-in iterator class (the interpreter's module block).
bool JsInterp_buildModuleBlock(ModuleTables* tables, ModuleBlockAlloc alloc);
void JsInterp_freeModuleBlock(ModuleTables* tables, ModuleBlockFree free);
void JsInterp_initPropertyIteratorClass(JsClass* cls);
// Ends the enumeration a loop left early and drops the root of its parent.
void JsInterp_finalizePropertyIterator(JsContext* cx, JsObject* iterator);
// import: copies object's exported property id (every exported one when id
// is undefined) into the current frame's variables object. Errors 1 and 25.
bool JsInterp_importProperty(JsContext* cx, JsObject* object, JsId id);
// A key that is not an integer as a property id (its string's atom).
bool JsInterp_elementKeyToId(JsContext* cx, JsValue key, JsId* idp);

// Error 155 for a declaration that conflicts with an existing property of
// object (a strict warning where the language allows it). holderp and
// nodep are optional and receive the property found (held).
bool JsInterp_checkRedeclaration(JsContext* cx, JsObject* object, JsId id, unsigned attributes, JsObject** holderp,
                                 JsPropertyNode** nodep);
// ===: 1 and 1.0 are equal, NaN is equal to nothing, +0 equals -0.
bool JsInterp_strictlyEqual(JsValue a, JsValue b);

// The runtime's property cache (JsPropertyCache_flush in object.h).
void JsPropertyCache_disable(JsContext* cx);
void JsPropertyCache_enable(JsContext* cx);

// Getter and setter stubs of the hidden argument and variable properties:
// the values live in the frame, so they do nothing.
bool JsInterp_getArgumentStub(JsContext* cx, JsObject* object, JsId id, JsValue* vp);
bool JsInterp_setArgumentStub(JsContext* cx, JsObject* object, JsId id, JsValue* vp);
bool JsInterp_getVariableStub(JsContext* cx, JsObject* object, JsId id, JsValue* vp);
bool JsInterp_setVariableStub(JsContext* cx, JsObject* object, JsId id, JsValue* vp);

// The collector's marking of a context's frames (current and dormant
// chains) and stack segments.
void JsInterp_markFrames(JsContext* marking, JsContext* acx);

// Refuses (error 26) once 92160 bytes or more of the thread's stack are in
// use: deep recursion fails cleanly instead of overflowing the stack.
bool JsInterp_checkStackGuard(JsContext* cx);
constexpr std::uint32_t EngineStackGuard_limit = 92160;
