// Arguments and Call objects: the objects through which scripts reach a
// running function's arguments and variables; live on their frame while it
// runs, then "put" (their values copied into their own properties).
#include "script/engine/arguments.h"

#include "script/engine/atom.h"
#include "script/engine/class_api.h"
#include "script/engine/function.h"
#include "script/engine/interp.h"
#include "script/engine/object.h"
#include "script/engine/scope.h"

#include <initializer_list>

namespace {

// Lets scripts see a running function's frame as objects. Each object's private points to its
// frame, and the class hooks turn property access into reads and writes of argv, variables and
// frame flags. Properties are defined lazily by the resolve hooks, with short ids that tell the
// getters and setters which value is meant. When the frame ends, the put functions first create
// the missing properties and store frame values in them, then clear the private. From then on the
// hooks find no frame and leave the properties' own values alone.
constexpr std::uint32_t kDeletedSlot = 4;  // reserved slot 0 (after the private)
// Short ids of the named properties. They are negative so that they cannot collide with argument
// and variable indexes, which start at 0.
constexpr std::intptr_t kCallArguments = -1;
constexpr std::intptr_t kCallCallee = -2;
constexpr std::intptr_t kArgsLength = -3;
constexpr std::intptr_t kArgsCallee = -4;

JsFrame* frameOf(JsContext* cx, JsObject* obj, const JsClass* cls)
{
    // The class is checked before the private is read, since another class's private need not be a
    // frame. The result is also null once the object has been put.
    if (JsObject_getClass(obj) != cls)
        return nullptr;
    return static_cast<JsFrame*>(Js_getPrivate(cx, obj));
}

JsValue calleeOf(const JsFrame* fp)
{
    // The callee sits two values below the first argument. It can be a clone, whereas the fallback
    // gives the function's own object.
    if (fp->argv != nullptr)
        return fp->argv[-2];
    return fp->function != nullptr ? JsValue_fromObject(fp->function->object) : JsValue_null;
}

// Eval and debugger frames stand for the function frame below them.
JsFrame* functionFrame(JsFrame* fp)
{
    while ((fp->flags & (JsFrame_evalCode | JsFrame_debugger)) != 0 && fp->down != nullptr)
        fp = fp->down;
    return fp;
}

std::uintptr_t callArgumentCount(const JsFrame* fp)
{
    // Declared parameters count even when not passed: a function of three parameters called with
    // one argument gives 3. Arguments objects go by argc alone, which would be 1.
    std::uintptr_t nargs = fp->function != nullptr ? fp->function->nargs : 0;
    return fp->argc > nargs ? fp->argc : nargs;
}

JsValue* heapBitmap(JsValue v)
{
    // Strips the tag bit that JsFunction_markArgDeleted sets on the pointer.
    return reinterpret_cast<JsValue*>(v & ~JsValue{1});
}

}  // namespace

// ===========================================================================
// Deleted indexes

bool JsFunction_isArgDeleted(JsContext*, JsFrame* fp, std::uintptr_t index)
{
    // Deletions are recorded on the arguments object, so without one nothing can have been
    // deleted.
    JsObject* args = fp->argumentsObject;
    if (args == nullptr || index >= fp->argc)
        return false;
    JsValue v = args->slots[kDeletedSlot];
    if (v == JsValue_void)
        return false;
    // The slot holds one of two forms, and only argc tells which: below 32 arguments an integer
    // with one bit per index, otherwise a tagged pointer to a bitmap. Marking, testing and freeing
    // must all use this same limit.
    if (fp->argc < 32)
        return ((static_cast<std::uintptr_t>(JsValue_toInt(v)) >> index) & 1) != 0;
    auto* words = reinterpret_cast<std::uint32_t*>(heapBitmap(v));
    // Index 37 is bit 5 of word 1.
    return ((words[index / 32] >> (index % 32)) & 1) != 0;
}

bool JsFunction_markArgDeleted(JsContext* cx, JsFrame* fp, std::uintptr_t index)
{
    JsObject* args = fp->argumentsObject;
    // An index outside the passed arguments has no bit to set, which counts as success; false
    // means only that memory ran out.
    if (args == nullptr || index >= fp->argc)
        return true;
    JsValue& v = args->slots[kDeletedSlot];
    if (fp->argc < 32) {
        std::uintptr_t bits = v == JsValue_void ? 0 : static_cast<std::uintptr_t>(JsValue_toInt(v));
        // At most 31 arguments get here, so the highest bit used is 30.
        v = JsValue_fromInt(static_cast<std::intptr_t>(bits | (std::uintptr_t{1} << index)));
        return true;
    }
    if (v == JsValue_void) {
        // Rounds up to whole words: 33 arguments need (33 + 31) / 32 = 2. The bitmap is made at
        // the first deletion only and is owned by the slot until the object is put.
        std::size_t words = (fp->argc + 31) / 32;
        auto* bitmap = static_cast<std::uint32_t*>(Js_alloc(cx, words * sizeof(std::uint32_t)));
        if (bitmap == nullptr)
            return false;
        for (std::size_t i = 0; i < words; ++i)
            bitmap[i] = 0;
        // Bit 0 set: the collector takes the word for a non-pointer.
        v = reinterpret_cast<JsValue>(bitmap) | 1;
    }
    auto* words = reinterpret_cast<std::uint32_t*>(heapBitmap(v));
    words[index / 32] |= std::uint32_t{1} << (index % 32);
    return true;
}

// ===========================================================================
// Arguments objects

bool JsFunction_argsGetProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    JsFrame* fp = frameOf(cx, obj, JsFunction_getArgumentsClass(cx));
    if (fp == nullptr || !JsId_isInt(id))
        return true;
    std::intptr_t n = JsValue_toInt(id);
    if (n == kArgsCallee) {
        // Once a script has replaced or deleted the property, *vp is left as the caller passed it
        // instead of being overwritten from the frame.
        if ((fp->flags & JsFrame_overrideArgsCallee) == 0)
            *vp = calleeOf(fp);
    } else if (n == kArgsLength) {
        if ((fp->flags & JsFrame_overrideLength) == 0)
            *vp = JsValue_fromInt(static_cast<std::intptr_t>(fp->argc));
    } else if (n >= 0 && static_cast<std::uintptr_t>(n) < fp->argc &&
               !JsFunction_isArgDeleted(cx, fp, static_cast<std::uintptr_t>(n))) {
        *vp = fp->argv[n];
    }
    return true;
}

bool JsFunction_argsSetProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    JsFrame* fp = frameOf(cx, obj, JsFunction_getArgumentsClass(cx));
    if (fp == nullptr || !JsId_isInt(id))
        return true;
    std::intptr_t n = JsValue_toInt(id);
    if (n == kArgsCallee) {
        // Only the override is noted here, not the value. The getter and the resolve hook stop
        // answering from the frame from now on.
        fp->flags |= JsFrame_overrideArgsCallee;
    } else if (n == kArgsLength) {
        fp->flags |= JsFrame_overrideLength;
    } else if (n >= 0 && static_cast<std::uintptr_t>(n) < fp->argc &&
               !JsFunction_isArgDeleted(cx, fp, static_cast<std::uintptr_t>(n)) && fp->function != nullptr &&
               fp->function->interpreted != 0) {
        // The argument and the named parameter share this storage, so arguments[0] = 5 also
        // changes the first parameter. For a function that is not interpreted, argv stays as it
        // is.
        fp->argv[n] = *vp;
    }
    return true;
}

bool JsFunction_argsDelProperty(JsContext* cx, JsObject* obj, JsId id, JsValue*)
{
    JsFrame* fp = frameOf(cx, obj, JsFunction_getArgumentsClass(cx));
    if (fp == nullptr || !JsId_isInt(id))
        return true;
    std::intptr_t n = JsValue_toInt(id);
    // Deleting callee or length counts as an override too; otherwise the resolve hook would bring
    // the property back at the next lookup.
    if (n == kArgsCallee)
        fp->flags |= JsFrame_overrideArgsCallee;
    else if (n == kArgsLength)
        fp->flags |= JsFrame_overrideLength;
    else if (n >= 0 && static_cast<std::uintptr_t>(n) < fp->argc)
        return JsFunction_markArgDeleted(cx, fp, static_cast<std::uintptr_t>(n));
    return true;
}

bool JsFunction_argsResolve(JsContext* cx, JsObject* obj, JsValue id, unsigned, JsObject** objp)
{
    *objp = nullptr;
    JsFrame* fp = frameOf(cx, obj, JsFunction_getArgumentsClass(cx));
    if (fp == nullptr)
        return true;
    JsAtomState& atoms = cx->runtime->atomState;
    if (JsValue_isInt(id)) {
        std::intptr_t n = JsValue_toInt(id);
        // Leaving *objp null reports the property as not found, so a deleted index is not defined
        // again.
        if (n < 0 || static_cast<std::uintptr_t>(n) >= fp->argc ||
            JsFunction_isArgDeleted(cx, fp, static_cast<std::uintptr_t>(n)))
            return true;
        // The low 12 bits carry the version number. Versions 1 to 129 get enumerable indexes;
        // version 0 and those from 130 up do not.
        int version = cx->version & 0xFFF;
        unsigned attrs = version != 0 && version < 130 ? unsigned{JsProp_enumerate} : 0u;
        if (!JsObject_defineProperty(cx, obj, JsId_fromInt(n), fp->argv[n], JsFunction_argsGetProperty,
                                     JsFunction_argsSetProperty, attrs, nullptr))
            return false;
        *objp = obj;
        return true;
    }
    bool isLength = id == JsAtom_key(atoms.lengthAtom);
    bool isCallee = id == JsAtom_key(atoms.calleeAtom);
    if (!isLength && !isCallee)
        return true;
    if ((fp->flags & (isLength ? JsFrame_overrideLength : JsFrame_overrideArgsCallee)) != 0)
        return true;
    JsValue value = isLength ? JsValue_fromInt(static_cast<std::intptr_t>(fp->argc)) : calleeOf(fp);
    JsAtom* atom = isLength ? atoms.lengthAtom : atoms.calleeAtom;
    // The short id makes the shared getter and setter see kArgsLength or kArgsCallee instead of
    // the name. With attributes 0 the property is not enumerable.
    if (!JsObject_defineNativeProperty(cx, obj, JsId_fromAtom(atom), value, JsFunction_argsGetProperty,
                                       JsFunction_argsSetProperty, 0, JsNode_hasShortId,
                                       static_cast<int>(isLength ? kArgsLength : kArgsCallee), nullptr))
        return false;
    *objp = obj;
    return true;
}

bool JsFunction_argsEnumerate(JsContext* cx, JsObject* obj)
{
    JsFrame* fp = frameOf(cx, obj, JsFunction_getArgumentsClass(cx));
    if (fp == nullptr)
        return true;
    JsAtomState& atoms = cx->runtime->atomState;
    auto touch = [&](JsId id) {
        JsObject* holder = nullptr;
        JsPropertyNode* node = nullptr;
        // The lookup is made for its side effect: a property not there yet goes through the
        // resolve hook, which defines it. The node itself is not needed and is dropped at once.
        if (!obj->map->ops->lookupProperty(cx, obj, id, &holder, &node))
            return false;
        JsObject_dropProperty(cx, holder, node);
        return true;
    };
    if (!touch(JsId_fromAtom(atoms.lengthAtom)) || !touch(JsId_fromAtom(atoms.calleeAtom)))
        return false;
    // Deleted indexes are looked up as well, but the resolve hook declines them and they stay
    // absent.
    for (std::uintptr_t i = 0; i < fp->argc; ++i) {
        if (!touch(JsId_fromInt(static_cast<std::intptr_t>(i))))
            return false;
    }
    return true;
}

JsObject* JsFunction_getArgumentsObject(JsContext* cx, JsFrame* fp)
{
    // The object belongs to the function, so code run by eval inside it gets the same one. Keeping
    // it on the frame also makes repeated calls return the same object.
    fp = functionFrame(fp);
    if (fp->argumentsObject != nullptr)
        return fp->argumentsObject;
    JsObject* args = JsObject_create(cx, JsFunction_getArgumentsClass(cx), nullptr, nullptr);
    if (args == nullptr)
        return nullptr;
    // No parent: the arguments object belongs to no scope.
    args->slots[JsSlot_parent] = JsValue_null;
    if (!Js_setPrivate(cx, args, fp)) {
        // Without its private the object is of no use; clearing the newborn entry stops that entry
        // from keeping it alive.
        cx->newborn[JsGcKind_object] = JsValue_null;
        return nullptr;
    }
    fp->argumentsObject = args;
    return args;
}

bool JsFunction_putArgumentsObject(JsContext* cx, JsFrame* fp)
{
    JsObject* args = fp->argumentsObject;
    if (args == nullptr)
        return true;
    // This has to run while the private and the deleted bits are still in place, because the
    // resolve hook needs both to define the remaining indexes.
    bool ok = JsFunction_argsEnumerate(cx, args);
    JsValue deleted = args->slots[kDeletedSlot];
    if (fp->argc >= 32 && deleted != JsValue_void)
        Js_free(cx, heapBitmap(deleted));
    // Void both drops the stale pointer and reads as nothing deleted.
    args->slots[kDeletedSlot] = JsValue_void;
    JsAtomState& atoms = cx->runtime->atomState;
    for (JsAtom* atom : {atoms.calleeAtom, atoms.lengthAtom}) {
        JsValue v = JsValue_void;
        JsId id = JsId_fromAtom(atom);
        // Reading goes through the getter and fetches the frame's value; writing it back stores it
        // in the property. Having ok last makes both names get their turn even after a failure.
        ok = args->map->ops->readProperty(cx, args, id, &v) && args->map->ops->writeProperty(cx, args, id, &v) && ok;
    }
    // The link is cut last, since the reads above depend on it.
    Js_setPrivate(cx, args, nullptr);
    fp->argumentsObject = nullptr;
    return ok;
}

// ===========================================================================
// Call objects

bool JsFunction_callGetProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    JsFrame* fp = frameOf(cx, obj, JsFunction_getCallClass(cx));
    if (fp == nullptr || !JsId_isInt(id))
        return true;
    std::intptr_t n = JsValue_toInt(id);
    if (n == kCallCallee) {
        if ((fp->flags & JsFrame_overrideCallee) == 0)
            *vp = calleeOf(fp);
    } else if (n == kCallArguments) {
        if ((fp->flags & JsFrame_overrideArguments) == 0) {
            // The arguments object is made at the first read of the name, so this getter can fail
            // for lack of memory.
            JsObject* args = JsFunction_getArgumentsObject(cx, fp);
            if (args == nullptr)
                return false;
            *vp = JsValue_fromObject(args);
        }
    } else if (n >= 0 && static_cast<std::uintptr_t>(n) < callArgumentCount(fp)) {
        *vp = fp->argv[n];
    }
    return true;
}

bool JsFunction_callSetProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    JsFrame* fp = frameOf(cx, obj, JsFunction_getCallClass(cx));
    if (fp == nullptr || !JsId_isInt(id))
        return true;
    std::intptr_t n = JsValue_toInt(id);
    if (n == kCallCallee)
        fp->flags |= JsFrame_overrideCallee;
    else if (n == kCallArguments)
        fp->flags |= JsFrame_overrideArguments;
    else if (n >= 0 && static_cast<std::uintptr_t>(n) < callArgumentCount(fp))
        fp->argv[n] = *vp;
    return true;
}

bool JsFunction_getCallVariable(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    JsFrame* fp = frameOf(cx, obj, JsFunction_getCallClass(cx));
    // Variables need accessors of their own: their indexes start at 0 like those of arguments, and
    // the class hooks would take index 0 for argv[0].
    if (fp != nullptr && JsId_isInt(id)) {
        std::intptr_t n = JsValue_toInt(id);
        if (n >= 0 && static_cast<std::uintptr_t>(n) < fp->variableCount)
            *vp = fp->variables[n];
    }
    return true;
}

bool JsFunction_setCallVariable(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    JsFrame* fp = frameOf(cx, obj, JsFunction_getCallClass(cx));
    // Without a frame or with an index out of range nothing is written to the frame, and the call
    // still succeeds.
    if (fp != nullptr && JsId_isInt(id)) {
        std::intptr_t n = JsValue_toInt(id);
        if (n >= 0 && static_cast<std::uintptr_t>(n) < fp->variableCount)
            fp->variables[n] = *vp;
    }
    return true;
}

namespace {

// The record of an argument or variable of funObj's function, by the hidden
// twin of its name: the hidden property that the function object holds, or
// a clone of it (whose prototype is the function object) holds. Only the
// objects of that one function are searched: a hidden name is never a
// property of anything else, so the rest of the prototype chain
// (Function.prototype, Object.prototype) cannot answer and is not asked.
// Null node when none.
void findOwnVariable(JsContext* cx, JsObject* funObj, JsAtom* hidden, JsObject** holderp, JsPropertyNode** nodep)
{
    *holderp = nullptr;
    *nodep = nullptr;
    const JsId id = JsId_fromAtom(hidden);
    JsFunction* fun = JsFunction_ofObject(cx, funObj);
    if (fun == nullptr)
        return;
    // Follows prototypes from a clone to the function object and stops at the first object that
    // does not stand for the same function.
    for (JsObject* o = funObj; o != nullptr && JsObject_isNative(cx, o) && JsFunction_ofObject(cx, o) == fun;
         o = JsObject_getProto(o)) {
        JsScope* scope = JsObject_scope(o);
        // An object without a scope of its own shows its prototype's. It is skipped, as the owner
        // comes later in the walk.
        if (scope->object != o)
            continue;
        if (JsPropertyNode* node = JsScope_lookup(cx, scope, id); node != nullptr) {
            *holderp = o;
            *nodep = node;
            return;
        }
    }
}

}  // namespace

bool JsFunction_callResolve(JsContext* cx, JsObject* obj, JsValue id, unsigned, JsObject** objp)
{
    *objp = nullptr;
    JsFrame* fp = frameOf(cx, obj, JsFunction_getCallClass(cx));
    if (fp == nullptr || !JsValue_isString(id))
        return true;
    JsValue callee = calleeOf(fp);
    if (!JsValue_isObject(callee) || callee == JsValue_null)
        return true;
    JsObject* funObj = JsValue_toObject(callee);
    JsAtom* atom = nullptr;
    JsAtom* twin = nullptr;
    // Gives the plain atom and its hidden twin. Records on the function object are kept under the
    // twin, while the Call object's property gets the plain name.
    if (!JsAtom_twinsOf(cx, JsValue_toString(id), &atom, &twin))
        return false;
    if (atom == cx->runtime->atomState.argumentsAtom) {
        // "arguments" is the Call object's own permanent property: a var or
        // an assignment of that name replaces the value through the class
        // hooks (which note the override on the frame), and delete fails.
        if (!JsObject_defineNativeProperty(cx, obj, JsId_fromAtom(atom), JsValue_void, nullptr, nullptr,
                                           JsProp_permanent, JsNode_hasShortId, static_cast<int>(kCallArguments),
                                           nullptr))
            return false;
        *objp = obj;
        return true;
    }
    JsObject* holder = nullptr;
    JsPropertyNode* node = nullptr;
    findOwnVariable(cx, funObj, twin, &holder, &node);
    if (node == nullptr)
        return true;
    JsPropertyOp getter = node->getter;
    // Without the shared attribute the new property can have a slot of its own, which
    // copyFrameValues needs for storing the final value.
    unsigned attrs = node->attributes & ~unsigned{JsProp_shared};
    int shortId = node->shortId;
    const bool record = (node->flags & JsNode_hidden) != 0;
    // Everything needed from the node has been copied out above, because it must not be used after
    // the drop.
    JsObject_dropProperty(cx, holder, node);
    if (!record)
        return true;
    JsFunction* fun = JsFunction_ofObject(cx, funObj);
    if (holder != funObj && JsFunction_ofObject(cx, holder) != fun)
        return true;
    // The getter stub serves as a marker of the record's kind. Both kinds number from 0, so it
    // also decides between argv and variables.
    bool isArgument = getter == JsInterp_getArgumentStub;
    std::uintptr_t count = isArgument ? callArgumentCount(fp) : fp->variableCount;
    // Null accessors leave arguments to the class hooks, which index argv; variables get the pair
    // that indexes the frame's variables.
    JsPropertyOp get = isArgument ? nullptr : JsFunction_getCallVariable;
    JsPropertyOp set = isArgument ? nullptr : JsFunction_setCallVariable;
    JsValue value = JsValue_void;
    unsigned flags = 0;
    // A record whose index the frame does not cover still yields a property, but one with value
    // void and no short id, so it is not tied to a frame value.
    if (shortId >= 0 && static_cast<std::uintptr_t>(shortId) < count) {
        value = isArgument ? fp->argv[shortId] : fp->variables[shortId];
        flags = JsNode_hasShortId;
    } else {
        shortId = 0;
    }
    if (!JsObject_defineNativeProperty(cx, obj, JsId_fromAtom(atom), value, get, set, attrs, flags, shortId, nullptr))
        return false;
    *objp = obj;
    return true;
}

bool JsFunction_callConvert(JsContext* cx, JsObject* obj, JsType hint, JsValue* vp)
{
    JsFrame* fp = frameOf(cx, obj, JsFunction_getCallClass(cx));
    // Where a function is asked for, the Call object stands for its callee. For other hints *vp is
    // left as it was.
    if (fp != nullptr && hint == JsType_function)
        *vp = calleeOf(fp);
    return true;
}

namespace {

// Copies the frame's value of each argument and variable recorded on records
// into the Call object's property of that name, where it has one.
bool copyFrameValues(JsContext* cx, JsObject* obj, JsFrame* fp, JsObject* records)
{
    // Starts at the property added last and follows the parent links through the whole scope.
    for (JsPropertyNode* node = JsObject_scope(records)->lastProp; node != nullptr; node = node->parent) {
        bool isArgument = node->getter == JsInterp_getArgumentStub;
        if (!isArgument && node->getter != JsInterp_getVariableStub)
            continue;
        if (!JsId_isAtom(node->id))
            continue;
        // The hidden atom links its plain twin.
        auto* plain = static_cast<JsAtom*>(JsId_toAtom(node->id)->entry.value);
        if (plain == nullptr)
            continue;
        JsObject* holder = nullptr;
        JsPropertyNode* found = nullptr;
        // This lookup can itself define the property through JsFunction_callResolve, so names the
        // script never touched are also captured.
        if (!obj->map->ops->lookupProperty(cx, obj, JsId_fromAtom(plain), &holder, &found))
            return false;
        // Only a property on the Call object itself, with a slot and a short id, is tied to the
        // frame. The value goes straight into the slot, as a write through the setter would go
        // back to the frame.
        if (found != nullptr && holder == obj && found->slot != JsSlot_none && found->shortId >= 0) {
            std::uintptr_t n = static_cast<std::uintptr_t>(found->shortId);
            if (isArgument && n < callArgumentCount(fp))
                obj->slots[found->slot] = fp->argv[n];
            else if (!isArgument && n < fp->variableCount)
                obj->slots[found->slot] = fp->variables[n];
        }
        // Dropped only after the slot has been written, since found is in use until then.
        JsObject_dropProperty(cx, holder, found);
    }
    return true;
}

}  // namespace

bool JsFunction_callEnumerate(JsContext* cx, JsObject* obj)
{
    JsFrame* fp = frameOf(cx, obj, JsFunction_getCallClass(cx));
    if (fp == nullptr)
        return true;
    JsValue callee = calleeOf(fp);
    if (!JsValue_isObject(callee) || callee == JsValue_null)
        return true;
    JsObject* funObj = JsValue_toObject(callee);
    JsFunction* fun = JsFunction_ofObject(cx, funObj);
    if (fun == nullptr)
        return true;
    // The argument and variable records sit on the function object, or on
    // the function object a clone stands for when the clone was given
    // properties of its own (and so a scope of its own without them).
    for (JsObject* o = funObj; o != nullptr && JsObject_isNative(cx, o) && JsFunction_ofObject(cx, o) == fun;
         o = JsObject_getProto(o)) {
        // Clones that share a scope are passed over, because the walk reaches the scope's owner
        // anyway and its records would be copied twice.
        if (JsObject_ownsScope(o) && !copyFrameValues(cx, obj, fp, o))
            return false;
    }
    return true;
}

JsObject* JsFunction_getCallObject(JsContext* cx, JsFrame* fp, JsObject* parent)
{
    // One Call object per frame: functions created during the same run share it and so see each
    // other's changes to the variables.
    if (fp->callObject != nullptr)
        return fp->callObject;
    // With no parent given, the callee's own parent is taken, so outer names resolve where the
    // function was created and not where it was called.
    if (parent == nullptr) {
        JsValue callee = calleeOf(fp);
        if (JsValue_isObject(callee) && callee != JsValue_null)
            parent = JsObject_getParentSlot(JsValue_toObject(callee));
    }
    JsObject* call = JsObject_create(cx, JsFunction_getCallClass(cx), nullptr, parent);
    if (call == nullptr)
        return nullptr;
    if (!Js_setPrivate(cx, call, fp)) {
        cx->newborn[JsGcKind_object] = JsValue_null;
        return nullptr;
    }
    // Set only after the private has been attached, so a failure above leaves the frame's scope
    // chain untouched.
    fp->callObject = fp->scopeChain = fp->variablesObject = call;
    return call;
}

bool JsFunction_putCallObject(JsContext* cx, JsFrame* fp)
{
    JsObject* call = fp->callObject;
    if (call == nullptr)
        return true;
    // Copies arguments and variables while the getters can still reach the frame. A failure is
    // remembered in ok, but the steps below go on so that the object is always detached.
    bool ok = JsFunction_callEnumerate(cx, call);
    if (fp->argumentsObject != nullptr) {
        JsValue v = JsValue_void;
        JsId id = JsId_fromAtom(cx->runtime->atomState.argumentsAtom);
        // Reads the arguments object through the getter and stores it in the property. This must
        // come before JsFunction_putArgumentsObject, which clears the frame's pointer; a later
        // read would make a second object.
        ok = call->map->ops->readProperty(cx, call, id, &v) && call->map->ops->writeProperty(cx, call, id, &v) && ok;
        ok = JsFunction_putArgumentsObject(cx, fp) && ok;
    }
    // A closure that outlives the call keeps using this object, which now answers from its own
    // slots and no longer touches the ended frame.
    Js_setPrivate(cx, call, nullptr);
    fp->callObject = nullptr;
    return ok;
}

bool JsFunction_getArgumentsValue(JsContext* cx, JsFrame* fp, JsValue* vp)
{
    // After a script has assigned to the name, the current value is found only in the Call
    // object's property. In other cases the frame's arguments object is returned, and made if
    // necessary.
    if ((fp->flags & JsFrame_overrideArguments) != 0 && fp->callObject != nullptr) {
        JsObject* call = fp->callObject;
        return call->map->ops->readProperty(cx, call, JsId_fromAtom(cx->runtime->atomState.argumentsAtom), vp);
    }
    JsObject* args = JsFunction_getArgumentsObject(cx, fp);
    if (args == nullptr)
        return false;
    *vp = JsValue_fromObject(args);
    return true;
}

bool JsFunction_getArgumentsProperty(JsContext* cx, JsFrame* fp, JsId id, JsObject** objp, JsValue* vp)
{
    if ((fp->flags & JsFrame_overrideArguments) != 0 && fp->callObject != nullptr) {
        JsValue v = JsValue_void;
        if (!JsFunction_getArgumentsValue(cx, fp, &v))
            return false;
        // A replaced arguments may hold any value, so it is converted first; a value that gives no
        // object makes the access fail.
        JsObject* obj = JsObject_fromValueNonNull(cx, v);
        if (obj == nullptr)
            return false;
        *objp = obj;
        return obj->map->ops->readProperty(cx, obj, id, vp);
    }
    *objp = nullptr;
    *vp = JsValue_void;
    // May be null and is not created here: arguments[i] and arguments.length are answered from the
    // frame without making an object.
    JsObject* args = fp->argumentsObject;
    if (JsId_isInt(id)) {
        std::intptr_t n = JsValue_toInt(id);
        bool inRange = n >= 0 && static_cast<std::uintptr_t>(n) < fp->argc;
        // The frame is read directly only for passed arguments that are not deleted; a deleted one
        // must not reappear through this shortcut.
        if (inRange && !(args != nullptr && JsFunction_isArgDeleted(cx, fp, static_cast<std::uintptr_t>(n)))) {
            *vp = fp->argv[n];
            return true;
        }
        // An index that is deleted or out of range may still have been assigned by the script, for
        // example arguments[10] after two arguments. Such a property lives on the object; with no
        // object the result stays void.
        return args == nullptr || args->map->ops->readProperty(cx, args, id, vp);
    }
    if (id == JsId_fromAtom(cx->runtime->atomState.lengthAtom)) {
        // An overridden length is kept on the object, while an untouched one is simply argc.
        if (args != nullptr && (fp->flags & JsFrame_overrideLength) != 0)
            return args->map->ops->readProperty(cx, args, id, vp);
        *vp = JsValue_fromInt(static_cast<std::intptr_t>(fp->argc));
    }
    return true;
}

JsObject* JsFunction_initCallClass(JsContext* cx, JsObject* obj)
{
    // The ids -1 and -2 fit the signed byte of the table, and the empty entry ends it.
    static const JsPropertySpec kSpecs[] = {
        {u"arguments", static_cast<std::int8_t>(kCallArguments), JsProp_permanent, nullptr, nullptr},
        {u"__callee__", static_cast<std::int8_t>(kCallCallee), 0, nullptr, nullptr},
        {},
    };
    JsObject* proto =
        Js_initClass(cx, obj, nullptr, JsFunction_getCallClass(cx), nullptr, 0, kSpecs, nullptr, nullptr, nullptr);
    // Ends the prototype chain here, so that looking up a variable in a Call object cannot find
    // names inherited from further up.
    if (proto != nullptr)
        proto->slots[JsSlot_proto] = JsValue_null;
    return proto;
}

void JsFunction_fillArgumentsAndCallClasses(JsClass* args, JsClass* call)
{
    args->name = u"Object";
    // The one reserved slot is the one at kDeletedSlot that holds the deleted bits. Call objects
    // reserve none.
    args->flags = JsClass_hasPrivate | JsClass_newResolve | JsClass_reservedSlots(1);
    args->addProperty = Js_propertyStub;
    args->delProperty = JsFunction_argsDelProperty;
    args->getProperty = JsFunction_argsGetProperty;
    args->setProperty = JsFunction_argsSetProperty;
    args->enumerate = JsFunction_argsEnumerate;
    // The cast goes with the JsClass_newResolve flag: the hook takes flags and an objp output
    // besides the id.
    args->resolve = JsHook_cast<JsResolveOp>(JsFunction_argsResolve);
    args->convert = Js_convertStub;
    args->finalize = Js_finalizeStub;
    call->name = u"Call";
    call->flags = JsClass_hasPrivate | JsClass_newResolve;
    // Deleting a property of a Call object goes through the plain stub, so unlike with arguments
    // objects nothing is noted on the frame.
    call->addProperty = call->delProperty = Js_propertyStub;
    call->getProperty = JsFunction_callGetProperty;
    call->setProperty = JsFunction_callSetProperty;
    call->enumerate = JsFunction_callEnumerate;
    call->resolve = JsHook_cast<JsResolveOp>(JsFunction_callResolve);
    call->convert = JsFunction_callConvert;
    call->finalize = Js_finalizeStub;
}
