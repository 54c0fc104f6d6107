// Frames and invocation: the interpreter stack, invoke, internal calls,
// execute, the redeclaration check, strict equality and the stubs.
#include "script/engine/interp.h"

#include "script/builtins/js_string_class.h"

#include "script/engine/arena.h"
#include "script/engine/atom.h"
#include "script/engine/class_api.h"
#include "script/engine/function.h"
#include "script/engine/gc.h"
#include "script/engine/js_string.h"
#include "script/engine/object.h"
#include "script/engine/script.h"
#include "platform/pal_thread.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Handed to the reporter along with each numbered error raised here, so that the message text
// comes from one lookup function.
JsErrorLookup const kLookup = JsContext_lookupErrorMessage;

// The null value also passes JsValue_isObject, so it has to be ruled out here before a caller
// turns the value into a pointer and reads its class or map.
bool isNonNullObject(JsValue v)
{
    return JsValue_isObject(v) && v != JsValue_null;
}

// Compares class pointers, so a callable host object of another class is not a function value;
// invokeAt handles those through their call or construct operation.
bool isFunctionValue(JsContext* cx, JsValue v)
{
    return isNonNullObject(v) && JsObject_getClass(JsValue_toObject(v)) == JsFunction_getClass(cx);
}

const char* runningFunctionName(JsContext* cx)
{
    JsFrame* fp = cx->frame;
    if (fp == nullptr || fp->function == nullptr)
        return "script";
    return Js_getFunctionNameBytes(cx, fp->function);
}

// Peeks at the next free slot of the current arena without reserving it. invokeAt compares it with
// the block it then gets, to learn whether the pool grew in place.
JsValue* freePointer(JsContext* cx)
{
    return reinterpret_cast<JsValue*>(cx->stackPool.current->avail);
}

// Slots between p and the current arena's free pointer, when p lies in the
// current arena; -1 otherwise.
std::ptrdiff_t slotsBeforeFree(JsContext* cx, const JsValue* p)
{
    const JsArena* a = cx->stackPool.current;
    auto at = reinterpret_cast<std::uintptr_t>(p);
    // An address equal to avail still counts as inside and yields 0, while three slots below it
    // yields 3. The pool's embedded first arena is excluded, so a pointer is not matched against
    // it.
    if (a == &cx->stackPool.first || at < a->base || at > a->avail)
        return -1;
    return static_cast<std::ptrdiff_t>((a->avail - at) / sizeof(JsValue));
}

}  // namespace

// ===========================================================================
// The interpreter stack

JsValue* JsStack_allocate(JsContext* cx, std::size_t n, void** markp)
{
    // The mark is taken before the allocation, so releasing to it gives back the new slots as
    // well. A caller that passes null must already hold an earlier mark that covers them.
    if (markp != nullptr)
        *markp = JsArena_mark(&cx->stackPool);
    void* p = nullptr;
    // A count whose byte size would wrap around skips the allocation and leaves p null, so it ends
    // in the same report as an exhausted pool.
    if (n <= SIZE_MAX / sizeof(JsValue))
        p = JsArena_allocateInline(&cx->stackPool, n * sizeof(JsValue));
    if (p == nullptr) {
        Js_reportErrorNumber(cx, kLookup, nullptr, 24, runningFunctionName(cx));
        return nullptr;
    }
    return static_cast<JsValue*>(p);
}

// Reserves n zeroed slots that the collector will scan, by recording them in a segment header kept
// in the two slots in front of them. Each push needs a matching JsStack_pop with its mark, in
// reverse order, because the pop works on the newest segment alone.
JsValue* JsStack_push(JsContext* cx, std::size_t n, void** markp)
{
    // An empty push reserves nothing; its null mark tells JsStack_pop that there is nothing to
    // undo. The returned pointer is not null, so it does not look like a failure, but no slot may
    // be written through it.
    if (n == 0) {
        *markp = nullptr;
        return freePointer(cx);
    }
    // The 2 leaves room for the header, so that n + 2 below cannot wrap to a small count.
    if (n > SIZE_MAX / sizeof(JsValue) - 2) {
        Js_reportErrorNumber(cx, kLookup, nullptr, 24, runningFunctionName(cx));
        return nullptr;
    }
    JsValue* block = JsStack_allocate(cx, n + 2, markp);
    if (block == nullptr)
        return nullptr;
    JsStackSegment* head = cx->stackSegments;
    // The segment's slots start right after its header. With 5 slots in the newest segment and a
    // push of 3, a block of 5 starting at slot 5 raises the count to 8, and the two slots meant
    // for a header go back to the pool.
    if (head != nullptr && reinterpret_cast<JsValue*>(head + 1) + head->slotCount == block) {
        // Contiguous with the newest segment: extend it, give the header back.
        head->slotCount += n;
        cx->stackPool.current->avail -= 2 * sizeof(JsValue);
        std::memset(block, 0, n * sizeof(JsValue));
        return block;
    }
    JsFrame* fp = cx->frame;
    if (fp != nullptr && fp->script != nullptr && fp->stackBase != nullptr) {
        // The collector scans operand slots only up to sp; the rest of the
        // operand stack must hold nothing stale once a segment sits above.
        for (JsValue* at = fp->sp; at < fp->stackBase + fp->script->depth; ++at)
            *at = JsValue_void;
    }
    auto* segment = reinterpret_cast<JsStackSegment*>(block);
    segment->slotCount = n;
    segment->previous = head;
    cx->stackSegments = segment;
    JsValue* slots = block + 2;
    // The whole segment is scanned from now on, whether or not the caller has filled it, so
    // leftovers from an earlier use must be gone before anything can collect.
    std::memset(slots, 0, n * sizeof(JsValue));
    return slots;
}

void JsStack_pop(JsContext* cx, void* mark)
{
    if (mark == nullptr)
        return;
    JsStackSegment* head = cx->stackSegments;
    if (head != nullptr) {
        auto first = reinterpret_cast<std::uintptr_t>(head + 1);
        // k is the mark's slot index within the newest segment. After 5 slots were extended by 3,
        // the second push's mark gives k = 5, below 8, and the count drops back to 5. The first
        // push's mark lies at the header, before the first slot, so the unsigned difference wraps
        // to a huge k and the segment is unlinked.
        std::uintptr_t k = (reinterpret_cast<std::uintptr_t>(mark) - first) / sizeof(JsValue);
        if (k >= head->slotCount)
            cx->stackSegments = head->previous;
        else
            head->slotCount = k;
    }
    JsStack_release(cx, mark);
}

// Frees pool space only and leaves the segment list alone, so slots obtained through JsStack_push
// must go through JsStack_pop instead.
void JsStack_release(JsContext* cx, void* mark)
{
    ArenaPool* pool = &cx->stackPool;
    JsArena* a = pool->current;
    auto at = reinterpret_cast<std::uintptr_t>(mark);
    // The usual case, a mark inside the current arena, just moves the free pointer down, rounded
    // up to the pool's alignment. A mark in an older arena needs the full release, which also
    // deals with the arenas after it.
    if (a != &pool->first && at >= a->base && at <= a->avail)
        a->avail = (at + pool->mask) & ~pool->mask;
    else
        JsArena_release(pool, mark);
}

// ===========================================================================
// This objects

namespace {

// Steps shared by frames and bare vectors; *thisp settled.
bool settleThis(JsContext* cx, JsObject** thisp, JsValue* argv)
{
    JsObject* thisObj = *thisp;
    // A Call object takes the same path as a missing this, so its own getThisObject operation is
    // not consulted.
    if (thisObj != nullptr && JsObject_getClass(thisObj) != JsFunction_getCallClass(cx)) {
        if (thisObj->map->ops->getThisObject != nullptr) {
            // The object may name another one to stand in for it as this; a null answer means the
            // call fails.
            thisObj = thisObj->map->ops->getThisObject(cx, thisObj);
            if (thisObj == nullptr)
                return false;
        }
    } else {
        // A missing this, or a Call object (which must never escape as this):
        // the outermost object of the callee's parent line.
        JsValue callee = argv[-2];
        JsObject* at = isNonNullObject(callee) ? JsValue_toObject(callee) : nullptr;
        if (at != nullptr && JsObject_getParentSlot(at) != nullptr) {
            JsId parentId = JsId_fromAtom(cx->runtime->atomState.parentAtom);
            for (;;) {
                JsValue v = JsValue_void;
                unsigned attrs = 0;
                // The parent is read through the object's access check, so a refusal at any step
                // of the walk fails the call. When the check passes but supplies no value, the raw
                // parent slot is used. The walk stops at the first object without a parent, and
                // that object becomes this.
                if (!at->map->ops->checkAccess(cx, at, parentId, 1, &v, &attrs))
                    return false;
                if (v == JsValue_void)
                    v = at->slots[JsSlot_parent];
                if (!isNonNullObject(v))
                    break;
                at = JsValue_toObject(v);
            }
            thisObj = at;
        } else {
            // Without a callee object, or with one that has no parent, there is no line to climb,
            // so the context's global object serves.
            thisObj = cx->globalObject;
        }
    }
    *thisp = thisObj;
    argv[-1] = JsValue_fromObject(thisObj);
    return true;
}

}  // namespace

// Needs fp->argv set beforehand, since the callee is read from in front of it and the result is
// written there too.
bool JsInterp_computeThis(JsContext* cx, JsObject* thisp, JsFrame* fp)
{
    if (!settleThis(cx, &thisp, fp->argv))
        return false;
    fp->thisObject = thisp;
    // A construction starts out with the new object as its return value, so a callee that sets no
    // other result yields that object.
    if ((fp->flags & JsFrame_constructing) != 0 && thisp != nullptr)
        fp->returnValue = JsValue_fromObject(thisp);
    return true;
}

// For a vector that has no frame yet. The caller gets the settled object from argv[-1], as
// JsInterp_beginRepeatedCall does, because thisp is only a local copy here.
bool JsInterp_computeThisOfVector(JsContext* cx, JsObject* thisp, JsValue* argv)
{
    return settleThis(cx, &thisp, argv);
}

// ===========================================================================
// Invoke

namespace {

// A returning frame gives its Call and Arguments objects their own copies of
// the values they reflected; false when either failed.
bool putFrameObjects(JsContext* cx, JsFrame* frame)
{
    bool ok = true;
    if (frame->callObject != nullptr)
        ok = JsFunction_putCallObject(cx, frame);
    // The call stands to the left of ok so that the Arguments object is still given its copies
    // when the Call object's step has failed.
    if (frame->argumentsObject != nullptr)
        ok = JsFunction_putArgumentsObject(cx, frame) && ok;
    return ok;
}

// The call whose callee is at vp (this after it, then the argc arguments),
// made from the current frame, caller. A call on the caller's own operand
// stack (onCallerStack) ends with the caller's sp just above the result; a
// call laid out on a stack segment leaves the caller's sp alone, so that the
// caller's operand stack keeps its own extent while the callee runs.
bool invokeAt(JsContext* cx, JsFrame* caller, JsValue* vp, unsigned argc, unsigned flags, bool onCallerStack)
{
    // Padding and variables are allocated below without marks of their own; releasing to this one
    // mark at the end frees them on success and failure alike.
    void* mark = JsArena_mark(&cx->stackPool);
    // One past the last argument. With argc 2 the callee is vp[0], this is vp[1], the arguments
    // are vp[2] and vp[3], and top is vp + 4.
    JsValue* top = vp + 2 + argc;
    bool constructing = (flags & JsFrame_constructing) != 0;
    JsFrame frame;
    JsFrame_clear(&frame);
    frame.returnValue = JsValue_void;
    JsObject* thisObj = isNonNullObject(vp[1]) ? JsValue_toObject(vp[1]) : nullptr;
    JsFunction* fun = nullptr;
    JsScript* script = nullptr;
    JsNative native = nullptr;
    std::size_t missing = 0;
    std::size_t variableCount = 0;
    bool ok = false;
    bool entered = false;

    if (!JsInterp_checkStackGuard(cx))
        goto out;
    if (!isNonNullObject(vp[0])) {
        JsFunction_reportNotFunction(cx, vp[0], constructing ? 1 : 0);
        goto out;
    }
    if (!isFunctionValue(cx, vp[0])) {
        JsObject* callee = JsValue_toObject(vp[0]);
        const JsObjectOps* ops = callee->map->ops;
        const JsClass* cls = JsObject_getClass(callee);
        // At version 120 the convert operation is tried for whatever object is called; otherwise
        // only for one that has a call operation. Convert may replace vp[0] in place with a real
        // function, which is why the function test is repeated afterwards.
        bool convert = (cx->version & 0xFFF) == 120;
        if (!convert) {
            JsNative hook = JsObject_opsAreNative(cx, ops) ? cls->call : ops->call;
            convert = hook != nullptr;
        }
        if (convert) {
            if (cls->convert != nullptr && !cls->convert(cx, callee, JsType_function, &vp[0]))
                goto out;
        }
        if (!isFunctionValue(cx, vp[0])) {
            // A host object: its call or construct operation runs as a native.
            JsObject* now = isNonNullObject(vp[0]) ? JsValue_toObject(vp[0]) : callee;
            native = constructing ? now->map->ops->construct : now->map->ops->call;
            if (native == nullptr) {
                JsFunction_reportNotFunction(cx, vp[0], constructing ? 1 : 0);
                goto out;
            }
        }
    }
    if (native == nullptr) {
        JsObject* funObj = JsValue_toObject(vp[0]);
        fun = JsFunction_ofObject(cx, funObj);
        if (fun == nullptr) {
            // Function.prototype before its record exists: a no-op callee.
        } else {
            if (fun->interpreted != 0)
                script = fun->script;
            else
                native = fun->native;
            // Slots to add after the arguments: the formals not passed, plus the function's extra
            // slots. With nargs 3, extra 2 and argc 1 this gives 4; with argc 5 it gives just the
            // 2 extra slots.
            missing = fun->nargs > argc ? fun->nargs - argc : 0;
            missing += fun->extra;
            variableCount = fun->nvars;
            // A function with this flag runs with its parent object as this, whatever the caller
            // supplied.
            if ((fun->flags & 0x40) != 0)
                thisObj = JsObject_getParentSlot(funObj);
        }
    }

    frame.script = script;
    frame.function = fun;
    frame.argc = argc;
    frame.argv = vp + 2;
    frame.variableCount = variableCount;
    frame.variables = top;
    frame.sp = top;
    frame.down = caller;
    frame.flags = flags;
    if (JsValue_isString(vp[1]) && native != nullptr && !constructing && JsString_takesStringThis(native)) {
        // The native reads the string value it was called on from argv[-1].
        frame.thisObject = nullptr;
    } else {
        // thisObj can already be set here for a string this when the callee's flag chose its
        // parent, and then no String object is made. Storing the new object in vp[1] puts it in
        // the call's own vector.
        if (JsValue_isString(vp[1]) && thisObj == nullptr) {
            // Every other callee on a string value gets a String object of
            // its own, made for this call.
            thisObj = JsObject_fromValueNonNull(cx, vp[1]);
            if (thisObj == nullptr)
                goto out;
            vp[1] = JsValue_fromObject(thisObj);
        }
        if (!JsInterp_computeThis(cx, thisObj, &frame))
            goto out;
    }
    // From here on the collector and error reports see the new frame. Exits before this point
    // leave cx->frame untouched, and entered tells the common exit whether there is a frame to
    // unwind.
    cx->frame = &frame;
    entered = true;

    // The added slots must directly follow the arguments, because the callee reaches formals and
    // extras by index from argv.
    if (missing > 0) {
        std::ptrdiff_t room = slotsBeforeFree(cx, frame.sp);
        std::size_t need;
        const JsArena* a = cx->stackPool.current;
        // The padding can grow in place only when the arguments end in the current arena and the
        // space up to its limit holds all of it.
        bool fits = room >= 0 && missing <= (a->limit - reinterpret_cast<std::uintptr_t>(frame.sp)) / sizeof(JsValue);
        if (fits)
            need = static_cast<std::size_t>(room) < missing ? missing - static_cast<std::size_t>(room) : 0;
        else
            need = missing + argc + 2;
        if (need > 0) {
            JsValue* oldFree = freePointer(cx);
            JsValue* block = JsStack_allocate(cx, need, nullptr);
            if (block == nullptr)
                goto out;
            if (block != oldFree) {
                // The pool moved to a new arena: copy the call over.
                std::memcpy(block, vp, (argc + 2) * sizeof(JsValue));
                frame.argv = block + 2;
                frame.sp = frame.variables = frame.argv + argc;
            }
        }
        for (std::size_t i = 0; i < missing; ++i)
            frame.sp[i] = JsValue_void;
        frame.sp += missing;
        frame.variables = frame.sp;
    }
    if (variableCount > 0) {
        std::ptrdiff_t room = slotsBeforeFree(cx, frame.variables);
        // Unlike the padding, the variables need not adjoin the arguments, since the frame keeps a
        // separate pointer to them. When there is too little room, a full block is allocated and
        // used wherever it falls.
        if (room < 0 || static_cast<std::size_t>(room) < variableCount) {
            JsValue* block = JsStack_allocate(cx, variableCount, nullptr);
            if (block == nullptr)
                goto out;
            if (block != frame.sp)
                frame.variables = frame.sp = block;
        }
        for (std::size_t i = 0; i < variableCount; ++i)
            frame.variables[i] = JsValue_void;
    }
    frame.sp = frame.variables + variableCount;

    if (native != nullptr) {
        cx->secondResultSet = false;
        // A native has no scope of its own and borrows the caller's. A script instead gets the
        // callee's parent as its scope, so it resolves names where the function was defined and
        // not where it was called.
        frame.variablesObject = caller->variablesObject;
        frame.scopeChain = caller->scopeChain;
        ok = native(cx, frame.thisObject, argc, frame.argv, &frame.returnValue);
    } else if (script != nullptr) {
        frame.scopeChain = JsObject_getParentSlot(JsValue_toObject(vp[0]));
        ok = true;
        // Functions with this flag need their Call object before the first instruction runs. If it
        // cannot be made, the script is skipped but the common exit still unwinds the frame.
        if ((fun->flags & 0x80) != 0 && JsFunction_getCallObject(cx, &frame, nullptr) == nullptr)
            ok = false;
        // The run's completion values are dropped in function code; the
        // return value (the new object of a construction) stays.
        JsValue completion = JsValue_void;
        if (ok)
            ok = JsInterp_interpret(cx, &frame, &completion);
    } else {
        ok = true;
    }

out:
    if (entered) {
        // This must come before the release below, because the values being copied still live in
        // the frame's pool slots.
        ok = putFrameObjects(cx, &frame) && ok;
        cx->frame = caller;
    }
    JsStack_release(cx, mark);
    // The result replaces the callee in the caller's vector, even if the arguments were moved to
    // another arena. It is written on failure too, so vp[0] no longer holds the callee after any
    // call.
    vp[0] = frame.returnValue;
    if (onCallerStack) {
        caller->sp = vp + 1;
        // A script's frame keeps a parallel row of program counters, depth slots below its operand
        // stack. With depth 10 and vp at stackBase + 3, the caller's pc lands at stackBase - 7,
        // entry 3 of that row, tying the result to the instruction that made it. Internal calls
        // leave the row alone.
        if (caller->script != nullptr && caller->stackBase != nullptr && (flags & JsFrame_internalCall) == 0)
            vp[-static_cast<std::ptrdiff_t>(caller->script->depth)] = reinterpret_cast<JsValue>(caller->pc);
    }
    return ok;
}

}  // namespace

// The caller must have pushed callee, this and the arguments in that order. With argc 2 the callee
// is found four slots below sp, and afterwards the result stands there with sp just above it.
bool JsInterp_invoke(JsContext* cx, unsigned argc, unsigned flags)
{
    JsFrame* caller = cx->frame;
    if (caller == nullptr || caller->sp == nullptr) {
        Js_reportError(cx, "%s: no frame to call from", "invoke");
        return false;
    }
    return invokeAt(cx, caller, caller->sp - argc - 2, argc, flags, true);
}

// Takes a vector the caller laid out itself, normally from JsStack_push so that the collector sees
// it. Only a current frame is required, not an operand stack; the result is left in vp[0].
bool JsInterp_invokeOnSegment(JsContext* cx, JsValue* vp, unsigned argc, unsigned flags)
{
    JsFrame* caller = cx->frame;
    if (caller == nullptr) {
        Js_reportError(cx, "%s: no frame to call from", "invoke");
        return false;
    }
    return invokeAt(cx, caller, vp, argc, flags, false);
}

namespace {

// The result of a call from native code kept alive for its caller.
bool rootInternalResult(JsContext* cx, JsValue result)
{
    if (!JsValue_isGcThing(result))
        return true;
    // With a local root stack the result is pushed there, and a negative index means the push
    // failed. Without one it goes into a single slot on the context, so the next collector thing
    // returned this way replaces it; a caller that needs it longer must root it itself.
    if (cx->localRootStack != nullptr)
        return JsContext_pushLocalRoot(cx, cx->localRootStack, result) >= 0;
    cx->lastInternalResult = result;
    return true;
}

}  // namespace

bool JsInterp_internalCall(JsContext* cx, JsObject* object, JsValue fval, unsigned flags, unsigned argc,
                           JsValue* argv, JsValue* rval)
{
    JsFrame* previous = cx->frame;
    // Cleared only when used: a comparator's or getter's call from a
    // running script skips a 20-word fill.
    JsFrame blank;
    JsFrame* fp = previous;
    // The invoke step needs a current frame to act as caller, so a call made with nothing running
    // gets an empty one for its duration.
    if (fp == nullptr) {
        JsFrame_clear(&blank);
        blank.returnValue = JsValue_void;
        fp = &blank;
        cx->frame = fp;
    }
    void* mark = nullptr;
    JsValue* vp = JsStack_push(cx, std::size_t{argc} + 2, &mark);
    bool ok = false;
    if (vp != nullptr) {
        vp[0] = fval;
        vp[1] = JsValue_fromObject(object);
        for (unsigned i = 0; i < argc; ++i)
            vp[2 + i] = argv[i];
        // The call runs on the segment: the current frame's sp keeps the
        // top of its own operand stack, which is all the collector scans of
        // it (the segment is marked as a segment).
        ok = JsInterp_invokeOnSegment(cx, vp, argc, flags | JsFrame_internalCall);
        if (ok) {
            *rval = vp[0];
            // The result is rooted before the pop, since until then the segment holding vp[0] is
            // what keeps it reachable. On failure of the call itself *rval is not written.
            ok = rootInternalResult(cx, vp[0]);
        }
        JsStack_pop(cx, mark);
    }
    // The blank frame lives in this function's own storage and must not stay reachable through the
    // context after the return.
    if (fp == &blank)
        cx->frame = previous;
    return ok;
}

// Prepares one argument vector to be reused over many calls of the same scripted function, such as
// a comparator. For any other callee, or with no current frame, it still succeeds but leaves
// call->function null, which makes each call an ordinary internal call. Pair it with
// JsInterp_endRepeatedCall.
bool JsInterp_beginRepeatedCall(JsContext* cx, JsRepeatedCall* call, JsObject* object, JsValue fval,
                                unsigned argc)
{
    *call = JsRepeatedCall{};
    call->callee = fval;
    call->object = object;
    call->argc = argc;
    JsFrame* caller = cx->frame;
    JsFunction* fun = nullptr;
    if (caller != nullptr && isFunctionValue(cx, fval)) {
        fun = JsFunction_ofObject(cx, JsValue_toObject(fval));
        if (fun != nullptr && (fun->interpreted == 0 || fun->script == nullptr))
            fun = nullptr;
    }
    if (fun == nullptr)
        return true;
    // Room for the larger of passed and declared arguments, plus the extras. With argc 2, nargs 1,
    // no extras and 3 variables, slots is 2 and the push takes 7: callee, this, 2 arguments and 3
    // variables.
    std::size_t slots = std::max<std::size_t>(argc, fun->nargs) + fun->extra;
    JsValue* vp = JsStack_push(cx, 2 + slots + fun->nvars, &call->mark);
    if (vp == nullptr)
        return false;
    vp[0] = fval;
    JsObject* funObj = JsValue_toObject(fval);
    JsObject* thisObj = object;
    if ((fun->flags & 0x40) != 0)
        thisObj = JsObject_getParentSlot(funObj);
    // The callee's parent line cannot change between the calls, so this is
    // settled once, as each call would settle it.
    if (!JsInterp_computeThisOfVector(cx, thisObj, vp + 2)) {
        JsStack_pop(cx, call->mark);
        // Cleared so that a later JsInterp_endRepeatedCall does not pop the same mark twice.
        call->mark = nullptr;
        return false;
    }
    call->vp = vp;
    call->function = fun;
    // Read back from the vector, where the settling step stored its choice, which may differ from
    // the object passed in.
    call->thisObject = JsValue_isObject(vp[1]) && vp[1] != JsValue_null ? JsValue_toObject(vp[1]) : nullptr;
    call->scopeChain = JsObject_getParentSlot(funObj);
    call->argumentSlots = slots;
    return true;
}

bool JsInterp_callRepeated(JsContext* cx, JsRepeatedCall* call, const JsValue* argv, JsValue* rval)
{
    JsFunction* fun = call->function;
    if (fun == nullptr)
        return JsInterp_internalCall(cx, call->object, call->callee, 0, call->argc,
                                     const_cast<JsValue*>(argv), rval);
    // The callee may have assigned to its formals and variables and left
    // its return value over the callee slot: all of it is written afresh.
    JsValue* vp = call->vp;
    vp[0] = call->callee;
    vp[1] = JsValue_fromObject(call->thisObject);
    JsValue* args = vp + 2;
    std::size_t i = 0;
    for (; i < call->argc; ++i)
        args[i] = argv[i];
    // Covers unpassed formals, extras and variables in one run, as they are adjacent. With argc 2,
    // 3 argument slots and 1 variable, args[0] and args[1] are copied and args[2] and args[3]
    // become void.
    for (; i < call->argumentSlots + fun->nvars; ++i)
        args[i] = JsValue_void;

    JsFrame* caller = cx->frame;
    // The vector itself stays reserved between calls; this mark covers only what the run allocates
    // on top of it.
    void* mark = JsArena_mark(&cx->stackPool);
    JsFrame frame;
    JsFrame_clear(&frame);
    frame.returnValue = JsValue_void;
    frame.script = fun->script;
    frame.function = fun;
    // The frame is filled in directly from what the begin step settled, so the callee tests, the
    // search for this and the slot allocation of an ordinary invoke are not repeated.
    frame.thisObject = call->thisObject;
    frame.argc = call->argc;
    frame.argv = args;
    frame.variableCount = fun->nvars;
    frame.variables = args + call->argumentSlots;
    frame.sp = frame.variables + fun->nvars;
    frame.down = caller;
    frame.flags = JsFrame_internalCall;
    frame.scopeChain = call->scopeChain;
    cx->frame = &frame;
    bool ok = true;
    if ((fun->flags & 0x80) != 0 && JsFunction_getCallObject(cx, &frame, nullptr) == nullptr)
        ok = false;
    JsValue completion = JsValue_void;
    if (ok)
        ok = JsInterp_interpret(cx, &frame, &completion);
    ok = putFrameObjects(cx, &frame) && ok;
    cx->frame = caller;
    JsStack_release(cx, mark);
    if (!ok)
        return false;
    *rval = frame.returnValue;
    return rootInternalResult(cx, frame.returnValue);
}

// Must run after the last call, and before anything pushed earlier is popped. The reset leaves a
// null mark, so ending twice does nothing.
void JsInterp_endRepeatedCall(JsContext* cx, JsRepeatedCall* call)
{
    if (call->mark != nullptr)
        JsStack_pop(cx, call->mark);
    *call = JsRepeatedCall{};
}

bool JsInterp_internalGetOrSet(JsContext* cx, JsObject* object, JsId, JsValue fval, unsigned, unsigned argc,
                               JsValue* argv, JsValue* rval)
{
    // The id and mode are for an object-access hook on interpreted getters;
    // nothing installs one, so the call goes straight through.
    return JsInterp_internalCall(cx, object, fval, 0, argc, argv, rval);
}

// ===========================================================================
// Execute

bool JsInterp_execute(JsContext* cx, JsObject* chain, JsScript* script, JsFrame* down, unsigned flags,
                      JsValue* result)
{
    JsFrame* previous = cx->frame;
    JsFrame frame{};
    frame.script = script;
    frame.returnValue = JsValue_void;
    frame.down = down;
    frame.scopeChain = chain;
    frame.sp = previous != nullptr ? previous->sp : nullptr;
    frame.flags = flags;
    void* mark = nullptr;
    bool allocated = false;
    // Code run on behalf of another frame shares that frame's function, this, arguments and
    // variables instead of getting its own. The variables pointer is the same one, which markFrame
    // checks to avoid scanning them twice.
    if (down != nullptr) {
        frame.variablesObject = down->variablesObject;
        frame.function = down->function;
        frame.thisObject = down->thisObject;
        frame.argc = down->argc;
        frame.argv = down->argv;
        frame.variableCount = down->variableCount;
        frame.variables = down->variables;
        frame.sharpObject = down->sharpObject;
    } else {
        JsObject* vars = chain;
        // With this option, declared variables go to the outermost object of the chain's parent
        // line instead of to the chain object itself.
        if ((cx->options & JsOption_varObjectFix) != 0) {
            while (vars != nullptr && JsObject_getParentSlot(vars) != nullptr)
                vars = JsObject_getParentSlot(vars);
        }
        frame.variablesObject = vars;
        frame.thisObject = chain;
        frame.variableCount = script->globalVarCount;
        if (frame.variableCount > 0) {
            frame.variables = JsStack_allocate(cx, frame.variableCount, &mark);
            if (frame.variables == nullptr)
                return false;
            allocated = true;
            // 0: no global slot cached yet.
            std::memset(frame.variables, 0, frame.variableCount * sizeof(JsValue));
            frame.sp = frame.variables + frame.variableCount;
        }
    }
    // The collector follows down links, so a running frame that is not the new frame's down would
    // drop out of its sight. It is put on the dormant list for the run; when previous is down
    // itself, the link already reaches it.
    bool parked = previous != nullptr && previous != down;
    if (parked) {
        previous->dormantLink = cx->dormantFrames;
        cx->dormantFrames = previous;
    }
    cx->frame = &frame;
    bool ok = JsInterp_interpret(cx, &frame, &frame.returnValue);
    *result = frame.returnValue;
    if (allocated)
        JsStack_release(cx, mark);
    cx->frame = previous;
    if (parked) {
        // Executions nest, so the frame parked here is again at the head of the list and can be
        // unlinked directly.
        cx->dormantFrames = previous->dormantLink;
        previous->dormantLink = nullptr;
    }
    return ok;
}

// The run is told only the code to start at and works on the context's frame, so cx->frame must
// already be fp.
bool JsInterp_interpret(JsContext* cx, JsFrame* fp, JsValue* result)
{
    return JsInterp_run(cx, fp->script->code, result);
}

// ===========================================================================
// Redeclaration, strict equality, the cache and the stubs

bool JsInterp_checkRedeclaration(JsContext* cx, JsObject* object, JsId id, unsigned attributes, JsObject** holderp,
                                 JsPropertyNode** nodep)
{
    JsObject* holder = nullptr;
    JsPropertyNode* node = nullptr;
    if (!object->map->ops->lookupProperty(cx, object, id, &holder, &node))
        return false;
    if (holderp != nullptr) {
        *holderp = holder;
        *nodep = node;
    }
    if (node == nullptr)
        return true;
    // Shared exit for failures after the lookup found something: the caller's outputs are cleared
    // before the property is dropped, so that no pointer to it is left behind.
    auto fail = [&]() {
        if (holderp != nullptr) {
            *holderp = nullptr;
            *nodep = nullptr;
        }
        JsObject_dropProperty(cx, holder, node);
        return false;
    };
    unsigned old = 0;
    if (!holder->map->ops->getAttributes(cx, holder, id, node, &old))
        return fail();
    constexpr unsigned accessors = JsProp_getter | JsProp_setter;
    bool error = ((old | attributes) & JsProp_readOnly) != 0;
    if (!error) {
        if ((attributes & accessors) == 0)
            return true;
        // True when one side is only a getter and the other only a setter: the differing bits are
        // then both accessor bits. Such a pair complete each other and do not conflict.
        if (((old ^ attributes) & accessors) == accessors)
            return true;
        if ((old & JsProp_permanent) == 0)
            return true;
        error = true;
    }
    // An existing accessor counts as a function without reading the property, which would
    // otherwise fetch its value.
    bool isFunction = (old & accessors) != 0;
    if (!isFunction) {
        JsValue v = JsValue_void;
        if (!object->map->ops->readProperty(cx, object, id, &v))
            return fail();
        isFunction = isFunctionValue(cx, v);
    }
    const char16_t* kind = (old & attributes & JsProp_getter) != 0   ? u"getter"
                           : (old & attributes & JsProp_setter) != 0 ? u"setter"
                           : (old & JsProp_readOnly) != 0            ? u"const"
                           : isFunction                              ? u"function"
                                                                     : u"var";
    // An id that is not an atom, or whose atom is not a string, is reported with an empty name.
    JsValue key = JsId_isAtom(id) ? JsAtom_key(JsId_toAtom(id)) : JsValue_void;
    const char16_t* name = JsValue_isString(key) ? JsString_chars(JsValue_toString(key)) : u"";
    unsigned reportFlags = error ? unsigned{JsReport_error} : unsigned{JsReport_warning | JsReport_strict};
    // The report stays a warning only for the allowed cases above.
    if (!Js_reportErrorFlagsNumberUtf16(cx, reportFlags, kLookup, nullptr, 155, kind, name))
        return fail();
    return true;
}

// Strings compare by content and numbers by value, so the integer 1 equals a separately stored
// double 1.0. Everything else compares as a raw word: objects are equal only to themselves.
bool JsInterp_strictlyEqual(JsValue a, JsValue b)
{
    auto number = [](JsValue v) {
        return JsValue_isInt(v) ? static_cast<double>(JsValue_toInt(v)) : *JsValue_toDoublePointer(v);
    };
    if (JsValue_isString(a) && JsValue_isString(b))
        return JsString_equal(JsValue_toString(a), JsValue_toString(b));
    if (JsValue_isNumber(a) && JsValue_isNumber(b)) {
        if (JsValue_isInt(a) && JsValue_isInt(b))
            return a == b;
        return number(a) == number(b);  // NaN compares unequal
    }
    return a == b;
}

// A plain switch on the runtime, shared by its contexts and not counted: a single enable undoes
// any number of disables.
void JsPropertyCache_disable(JsContext* cx)
{
    cx->runtime->propertyCache.disabled = true;
}

void JsPropertyCache_enable(JsContext* cx)
{
    cx->runtime->propertyCache.disabled = false;
}

// Like the three stubs after it, reports success and leaves the value as it was passed in.
bool JsInterp_getArgumentStub(JsContext*, JsObject*, JsId, JsValue*)
{
    return true;
}
bool JsInterp_setArgumentStub(JsContext*, JsObject*, JsId, JsValue*)
{
    return true;
}
bool JsInterp_getVariableStub(JsContext*, JsObject*, JsId, JsValue*)
{
    return true;
}
bool JsInterp_setVariableStub(JsContext*, JsObject*, JsId, JsValue*)
{
    return true;
}

// Bounds recursion through native code: invokeAt asks before it builds a frame, and a false answer
// means the error has already been reported.
bool JsInterp_checkStackGuard(JsContext* cx)
{
    if (PalThread_stackUsed(nullptr) < EngineStackGuard_limit)
        return true;
    Js_reportErrorNumber(cx, kLookup, nullptr, 26);
    return false;
}

// ===========================================================================
// Marking

namespace {

void markObject(JsContext* cx, JsObject* object)
{
    if (object != nullptr)
        JsGc_markThing(cx, object);
}

void markFrame(JsContext* cx, JsFrame* fp)
{
    markObject(cx, fp->callObject);
    markObject(cx, fp->argumentsObject);
    markObject(cx, fp->variablesObject);
    markObject(cx, fp->thisObject);
    markObject(cx, fp->scopeChain);
    markObject(cx, fp->sharpObject);
    if (fp->script != nullptr)
        JsScript_mark(cx, fp->script);
    if (fp->function != nullptr)
        JsGc_markThing(cx, fp->function);
    JsGc_markValue(cx, fp->returnValue);
    if (fp->argv != nullptr) {
        // Callee, this, the arguments and the slots padded after them.
        std::size_t count = fp->argc;
        if (fp->function != nullptr && fp->function->interpreted == 0) {
            std::size_t padded = std::size_t{fp->function->nargs} + fp->function->extra;
            if (padded > count)
                count = padded;
        }
        for (std::ptrdiff_t i = -2; i < static_cast<std::ptrdiff_t>(count); ++i)
            JsGc_markValue(cx, fp->argv[i]);
    }
    // Variables borrowed from the frame below are left to that frame's own marking.
    if (fp->variables != nullptr && (fp->down == nullptr || fp->variables != fp->down->variables)) {
        for (std::size_t i = 0; i < fp->variableCount; ++i)
            JsGc_markValue(cx, fp->variables[i]);
    }
    // A frame may have an sp before it has an operand stack, as JsInterp_execute starts it with
    // the previous frame's sp; without a stackBase there is nothing of its own to scan.
    if (fp->script != nullptr && fp->stackBase != nullptr && fp->sp != nullptr) {
        for (JsValue* at = fp->stackBase; at < fp->sp; ++at)
            JsGc_markValue(cx, *at);
    }
}

void markChain(JsContext* cx, JsFrame* fp)
{
    for (; fp != nullptr; fp = fp->down)
        markFrame(cx, fp);
}

}  // namespace

// Marks what the context acx holds on its stacks, on behalf of the collecting context. The current
// chain, the chains parked by JsInterp_execute and the stack segments are separate lists, so each
// needs its own walk.
void JsInterp_markFrames(JsContext* marking, JsContext* acx)
{
    markChain(marking, acx->frame);
    for (JsFrame* fp = acx->dormantFrames; fp != nullptr; fp = fp->dormantLink)
        markChain(marking, fp);
    for (JsStackSegment* segment = acx->stackSegments; segment != nullptr; segment = segment->previous) {
        auto* slots = reinterpret_cast<JsValue*>(segment + 1);
        for (std::size_t i = 0; i < segment->slotCount; ++i)
            JsGc_markValue(marking, slots[i]);
    }
}
