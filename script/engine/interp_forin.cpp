// The for-in family of the bytecode loop (JsInterp_stepForIn): the subject's
// conversion, the next key of an enumeration stored into an argument, a
// local, a name, a property or an element, and export and import of
// properties; with the for-in iterator class (the interpreter's module
// block) and JsInterp_importProperty.
#include "script/engine/interp_internal.h"

#include "script/engine/class_api.h"
#include "script/engine/function.h"
#include "script/engine/gc.h"
#include "script/engine/js_string.h"
#include "script/engine/quote.h"

namespace {

// Advances for-in loops one key at a time and moves properties between objects for export and
// import. An enumeration survives between steps on the stack: the first step finds the iterator
// slot void and fills it with a PropertyIterator, whose parent slot holds the object being
// enumerated and whose private slot holds the enumeration state. The two slots must change
// together, because the finalizer uses them to close an unfinished enumeration. The iterator's
// class lives in the runtime's module block, which must be built before a loop runs. Export sets
// an attribute bit, and import refuses or skips properties without it.
JsErrorLookup const kLookup = JsContext_lookupErrorMessage;

const JsClass* propertyIteratorClass(JsContext* cx);

// Where the next key of a for-in enumeration goes, and whether there was
// one: the subject is below the iterator slot (below the target object too
// for the property form), the key is stored by the opcode's form and the
// loop's condition pushed.
bool nextKey(JsContext* cx, JsInterpRegs& r)
{
    JsFrame* fp = r.fp;
    JsValue*& sp = r.sp;
    unsigned op = r.op;
    // The property form has its target object on top, so the subject is at sp[-2] and the iterator
    // slot at sp[-3]. In the other forms they are at sp[-1] and sp[-2].
    std::ptrdiff_t i = op == JsOp_nextKeyToProperty ? -2 : -1;
    JsValue subjectValue = sp[i];
    // Pushes the loop's condition, first dropping the target in the property form. Above the
    // subject this leaves just the boolean, except that the element form has pushed its key below
    // it when one was found.
    auto finish = [&](bool stored) {
        if (op == JsOp_nextKeyToProperty)
            --sp;
        *sp++ = JsValue_fromBoolean(stored);
        return true;
    };
    // Null or a primitive has no keys to give, so the loop ends without an iterator being made.
    if (subjectValue == JsValue_null || !JsValue_isObject(subjectValue))
        return finish(false);
    JsObject* subject = JsValue_toObject(subjectValue);
    JsValue* iterSlot = &sp[i - 1];
    JsObject* iter;
    JsObject* enumerated;
    JsValue state;
    // The name form stores into the object found when the step begins.
    JsObject* nameTarget = nullptr;
    JsAtom* atom = nullptr;
    if (op == JsOp_nextKeyToName) {
        if (!JsInterp_loadAtom(cx, r, &atom))
            return false;
        JsObject* holder = nullptr;
        JsPropertyNode* node = nullptr;
        if (!JsObject_findPropertyFrom(cx, fp->scopeChain, JsId_fromAtom(atom), &nameTarget, &holder, &node))
            return false;
        // Just nameTarget is needed, so the node is released at once.
        if (node != nullptr)
            JsObject_dropProperty(cx, holder, node);
    }
    // A void slot marks the first step of the loop. Later steps find the iterator there and resume
    // from its two slots.
    if (*iterSlot == JsValue_void) {
        iter = JsObject_create(cx, propertyIteratorClass(cx), nullptr, nullptr);
        if (iter == nullptr)
            return false;
        iter->slots[JsSlot_parent] = subjectValue;
        // Zero says that no enumeration is open, so if the start below fails the finalizer will
        // not try to close one.
        iter->slots[JsSlot_private] = 0;
        *iterSlot = JsValue_fromObject(iter);
        // The root keeps the enumerated object alive until the finalizer has closed its
        // enumeration. It is registered by the slot's address, and the finalizer removes it by the
        // same address, so the slots must not move in between.
        if (!JsGc_addRootWithName(cx, &iter->slots[JsSlot_parent], "propobj->parent"))
            return false;
        state = 0;
        if (!subject->map->ops->enumerate(cx, subject, JsEnumerate_start, &state, nullptr))
            return false;
        iter->slots[JsSlot_private] = state;
        enumerated = subject;
    } else {
        iter = JsValue_toObject(*iterSlot);
        enumerated = JsObject_getParentSlot(iter);
        state = iter->slots[JsSlot_private];
    }
    // The next id of the enumerated object (then of its prototypes) that the
    // subject still has, found on that object.
    JsId id = 0;
    bool found = false;
    for (;;) {
        // Zero or null means the current object has no more ids. The test is made before asking
        // for the next id, since a start may already return an empty state, and again afterwards,
        // since asking may use up the last one.
        if (state != 0 && state != JsValue_null) {
            if (!enumerated->map->ops->enumerate(cx, enumerated, JsEnumerate_next, &state, &id))
                return false;
            // Saved before the id is examined, so an error further down leaves the iterator
            // holding the current state.
            iter->slots[JsSlot_private] = state;
        }
        if (state != 0 && state != JsValue_null) {
            // A dense element of the subject hides the same id further up.
            JsValue element = JsValue_void;
            if (JsDense_get(subject, id, &element)) {
                // With subject [7], index 0 is accepted from the array itself. A 0 on its
                // prototype arrives after enumerated has moved on and is skipped.
                if (subject != enumerated)
                    continue;
                found = true;
                break;
            }
            JsObject* holder = nullptr;
            JsPropertyNode* node = nullptr;
            // The lookup starts at the subject, not at the enumerated object. This drops ids
            // deleted since the enumeration began and shows which object really supplies the
            // property.
            if (!subject->map->ops->lookupProperty(cx, subject, id, &holder, &node))
                return false;
            if (node == nullptr)
                continue;
            JsObject_dropProperty(cx, holder, node);
            // An id counts when its holder is the object being enumerated. For a subject {a: 1}
            // whose prototype is {a: 2, b: 3}, the prototype's a is found on the subject and
            // skipped, while b is accepted.
            if (holder == enumerated) {
                found = true;
                break;
            }
            // A holder can be represented by a different outer object, so that one is compared
            // too. The flag has to be tested first, because just an extended class may be cast to
            // the larger structure.
            const JsClass* hc = JsObject_getClass(holder);
            if ((hc->flags & JsClass_extended) != 0) {
                auto* ext = reinterpret_cast<const JsExtendedClass*>(hc);
                if (ext->outerObject != nullptr && ext->outerObject(cx, holder) == enumerated) {
                    found = true;
                    break;
                }
            }
            continue;
        }
        // This object is exhausted, so the search goes on with its prototype; running out of
        // prototypes ends the loop.
        JsObject* proto = JsObject_getProto(enumerated);
        if (proto == nullptr)
            break;
        state = 0;
        if (!proto->map->ops->enumerate(cx, proto, JsEnumerate_start, &state, nullptr))
            return false;
        // State and object are replaced together once the new enumeration has started, so the
        // finalizer never ends a state on an object it does not belong to.
        iter->slots[JsSlot_private] = state;
        iter->slots[JsSlot_parent] = JsValue_fromObject(proto);
        enumerated = proto;
    }
    if (!found) {
        // Marks the enumeration as closed; a further step would again find nothing once the last
        // object has no prototype.
        iter->slots[JsSlot_private] = 0;
        return finish(false);
    }
    JsValue key;
    if (JsId_isAtom(id)) {
        key = JsAtom_key(JsId_toAtom(id));
    } else if (JsId_isInt(id)) {
        // Integer ids normally become strings, so index 3 gives "3". When the low twelve bits of
        // the version equal 120 the number itself is given; an integer id has the same form as an
        // integer value and needs no conversion.
        if ((cx->version & 0xFFF) == 120) {
            key = id;
        } else {
            JsString* s = JsNumber_toString(cx, static_cast<double>(JsValue_toInt(id)));
            if (s == nullptr)
                return false;
            key = JsValue_fromString(s);
        }
    } else {
        key = JsId_toValue(id);
    }
    switch (op) {
    case JsOp_nextKeyToArgument:
        fp->argv[JsBytecode_u16(r.pc + 1)] = key;
        break;
    case JsOp_nextKeyToLocal:
        fp->variables[JsBytecode_u16(r.pc + 1)] = key;
        break;
    // The key is pushed, not stored. JsOp_assignForInElement takes its value from beneath an
    // object and a key, which is where this push leaves it.
    case JsOp_nextKeyToElement:
        *sp++ = key;
        break;
    default: {
        // The name form writes to the object found above, the property form
        // to the object on top.
        JsObject* target = nameTarget;
        // The atom and the target are resolved here, after a key has been found, so the last,
        // empty step of a loop does not convert the target object.
        if (op == JsOp_nextKeyToProperty &&
            (!JsInterp_loadAtom(cx, r, &atom) || !JsInterp_toObjectInPlace(cx, &sp[-1], &target)))
            return false;
        JsValue v = key;
        // The flag covers just this write and is cleared before the result is tested, so a failed
        // write does not leave it set.
        fp->flags |= JsFrame_assigning;
        bool done = target->map->ops->writeProperty(cx, target, JsId_fromAtom(atom), &v);
        // The bit is widened before it is inverted, so the higher bits of flags are not masked
        // away.
        fp->flags &= ~std::uintptr_t{JsFrame_assigning};
        if (!done)
            return false;
        break;
    }
    }
    return finish(true);
}

// Adds the exported bit to the attributes the property already has. It takes over the node and
// drops it on success and failure alike, so callers must not drop it again.
bool addExported(JsContext* cx, JsObject* holder, JsId id, JsPropertyNode* node)
{
    unsigned attrs = 0;
    bool ok = holder->map->ops->getAttributes(cx, holder, id, node, &attrs);
    if (ok) {
        attrs |= JsProp_exported;
        ok = holder->map->ops->setAttributes(cx, holder, id, node, &attrs);
    }
    JsObject_dropProperty(cx, holder, node);
    return ok;
}

bool exportAllVariables(JsContext* cx, JsInterpRegs& r)
{
    JsObject* vars = JsInterp_variablesOf(cx, r.fp);
    if (vars == nullptr)
        return false;
    // The ids are collected before attributes are changed. They belong to this function and are
    // freed below whether or not the loop succeeded.
    JsIdArray* ids = Js_enumerate(cx, vars);
    if (ids == nullptr)
        return false;
    bool done = true;
    for (std::intptr_t k = 0; k < ids->length && done; ++k) {
        JsObject* holder = nullptr;
        JsPropertyNode* node = nullptr;
        // An id may be held by another object than vars, or be gone by now; the bit goes on the
        // actual holder, and a missing id is passed over. The first failure stops the loop, with
        // earlier properties already exported.
        done = vars->map->ops->lookupProperty(cx, vars, ids->ids[k], &holder, &node);
        if (done && node != nullptr)
            done = addExported(cx, holder, ids->ids[k], node);
    }
    Js_free(cx, ids);
    return done;
}

bool exportVariable(JsContext* cx, JsInterpRegs& r)
{
    JsAtom* atom = nullptr;
    if (!JsInterp_loadAtom(cx, r, &atom))
        return false;
    JsId id = JsId_fromAtom(atom);
    JsObject* vars = JsInterp_variablesOf(cx, r.fp);
    if (vars == nullptr)
        return false;
    JsObject* holder = nullptr;
    JsPropertyNode* node = nullptr;
    if (!vars->map->ops->lookupProperty(cx, vars, id, &holder, &node))
        return false;
    if (node != nullptr)
        return addExported(cx, holder, id, node);
    // Exporting a name that does not exist yet creates it as void, with the exported bit as its
    // sole attribute.
    if (!vars->map->ops->defineProperty(cx, vars, id, JsValue_void, nullptr, nullptr, JsProp_exported, &node))
        return false;
    if (node != nullptr)
        JsObject_dropProperty(cx, vars, node);
    return true;
}

}  // namespace

bool JsInterp_stepForIn(JsContext* cx, JsInterpRegs& r)
{
    JsValue*& sp = r.sp;
    switch (r.op) {
    // Objects stay as they are and other values are replaced in place. nextKey gives up at once on
    // a primitive, so a string, for instance, has to be converted here before its properties can
    // be listed.
    case JsOp_convertToObject: {
        JsValue v = sp[-1];
        if (!JsInterp_isNonNullObject(v)) {
            JsObject* obj = nullptr;
            if (!JsObject_fromValue(cx, v, &obj))
                return false;
            sp[-1] = JsValue_fromObject(obj);
        }
        return true;
    }
    case JsOp_nextKeyToArgument:
    case JsOp_nextKeyToLocal:
    case JsOp_nextKeyToName:
    case JsOp_nextKeyToProperty:
    case JsOp_nextKeyToElement:
        return nextKey(cx, r);
    // Reads a value, an object and a key from sp[-3] up. The key is converted before the object,
    // and all three are popped once the write succeeds.
    case JsOp_assignForInElement: {
        JsId id = 0;
        if (!JsInterp_keyToId(cx, sp[-1], &id))
            return false;
        JsObject* obj = nullptr;
        if (!JsInterp_toObjectInPlace(cx, &sp[-2], &obj))
            return false;
        JsValue v = sp[-3];
        if (!obj->map->ops->writeProperty(cx, obj, id, &v))
            return false;
        sp -= 3;
        return true;
    }
    case JsOp_exportAllVariables:
        return exportAllVariables(cx, r);
    case JsOp_exportVariable:
        return exportVariable(cx, r);
    case JsOp_importAllFrom:
    case JsOp_importNamed: {
        JsObject* obj = nullptr;
        if (!JsInterp_toObjectInPlace(cx, &sp[-1], &obj))
            return false;
        // Void is the marker for importing all exported properties; the named form replaces it
        // with the atom's id.
        JsId id = JsValue_void;
        if (r.op == JsOp_importNamed) {
            JsAtom* atom = nullptr;
            if (!JsInterp_loadAtom(cx, r, &atom))
                return false;
            id = JsId_fromAtom(atom);
        }
        if (!JsInterp_importProperty(cx, obj, id))
            return false;
        --sp;
        return true;
    }
    // The object is at sp[-2] and the key at sp[-1]; both are popped after a successful import.
    case JsOp_importKeyed: {
        JsId id = 0;
        if (!JsInterp_keyToId(cx, sp[-1], &id))
            return false;
        JsObject* obj = nullptr;
        if (!JsInterp_toObjectInPlace(cx, &sp[-2], &obj))
            return false;
        if (!JsInterp_importProperty(cx, obj, id))
            return false;
        sp -= 2;
        return true;
    }
    default:
        return JsInterp_stepInvalid(cx, r);
    }
}

// ===========================================================================
// The for-in iterator class

namespace {

// One block hangs in each runtime's module table, so iterators made in the same runtime share one
// class.
struct JsInterpModuleBlock {
    JsClass propertyIteratorClass;
};

const JsClass* propertyIteratorClass(JsContext* cx)
{
    // The slot is used without a null test, so JsInterp_buildModuleBlock must have succeeded for
    // this runtime first.
    auto* block = static_cast<JsInterpModuleBlock*>(cx->runtime->moduleTables->slots[ModuleSlot_interpreter]);
    return &block->propertyIteratorClass;
}

}  // namespace

// Closes an enumeration that was left early, for example by a break; one that ran to its end has
// state zero and needs no closing. The root on the parent slot is removed last, because until then
// it keeps the enumerated object usable for the closing call.
void JsInterp_finalizePropertyIterator(JsContext* cx, JsObject* iterator)
{
    JsValue state = iterator->slots[JsSlot_private];
    JsValue enumerated = iterator->slots[JsSlot_parent];
    if (state != 0 && state != JsValue_null && JsInterp_isNonNullObject(enumerated)) {
        JsObject* obj = JsValue_toObject(enumerated);
        (void)obj->map->ops->enumerate(cx, obj, JsEnumerate_end, &state, nullptr);
    }
    iterator->slots[JsSlot_private] = 0;
    JsGc_removeRoot(cx->runtime, &iterator->slots[JsSlot_parent]);
}

// The class differs from a plain one just in its finalizer, and the other hooks are stubs.
// Resetting the structure first gives the members not named here a defined value, as the
// allocator's memory is not assumed to be cleared.
void JsInterp_initPropertyIteratorClass(JsClass* cls)
{
    *cls = JsClass{};
    cls->name = u"PropertyIterator";
    cls->flags = 0;
    cls->addProperty = cls->delProperty = cls->getProperty = cls->setProperty = Js_propertyStub;
    cls->enumerate = Js_enumerateStub;
    cls->resolve = Js_resolveStub;
    cls->convert = Js_convertStub;
    cls->finalize = JsInterp_finalizePropertyIterator;
}

// The table's slot is set after the class is complete and stays untouched when allocation fails.
// The block must be released through JsInterp_freeModuleBlock, with the free function that matches
// alloc.
bool JsInterp_buildModuleBlock(ModuleTables* tables, ModuleBlockAlloc alloc)
{
    auto* block = static_cast<JsInterpModuleBlock*>(alloc(sizeof(JsInterpModuleBlock)));
    if (block == nullptr)
        return false;
    JsInterp_initPropertyIteratorClass(&block->propertyIteratorClass);
    tables->slots[ModuleSlot_interpreter] = block;
    return true;
}

void JsInterp_freeModuleBlock(ModuleTables* tables, ModuleBlockFree free)
{
    free(tables->slots[ModuleSlot_interpreter]);
    // Cleared so the table does not keep a pointer to released memory.
    tables->slots[ModuleSlot_interpreter] = nullptr;
}

// Copies one property, or with a void id all exported ones, into the variables object of the
// current frame. A named property that is missing or not exported is an error, whereas the bulk
// form silently skips properties without the exported bit.
bool JsInterp_importProperty(JsContext* cx, JsObject* object, JsId id)
{
    JsIdArray* ids = nullptr;
    // Falls back to an empty string when the id cannot be turned into text, so the error reports
    // get a usable pointer.
    auto describeId = [&](JsId which) {
        JsString* s = JsQuote_describeValue(cx, -1, JsId_toValue(which), nullptr);
        const char* bytes = s != nullptr ? JsString_getBytes(cx, s) : nullptr;
        return bytes != nullptr ? bytes : "";
    };
    if (id == JsValue_void) {
        ids = Js_enumerate(cx, object);
        if (ids == nullptr)
            return false;
        // With nothing to import the call succeeds before a target is looked up.
        if (ids->length <= 0) {
            Js_free(cx, ids);
            return true;
        }
    } else {
        JsObject* holder = nullptr;
        JsPropertyNode* node = nullptr;
        if (!object->map->ops->lookupProperty(cx, object, id, &holder, &node))
            return false;
        if (node == nullptr) {
            JsContext_reportNotDefined(cx, describeId(id));
            return false;
        }
        unsigned attrs = 0;
        bool ok = holder->map->ops->getAttributes(cx, holder, id, node, &attrs);
        JsObject_dropProperty(cx, holder, node);
        if (!ok)
            return false;
        if ((attrs & JsProp_exported) == 0) {
            Js_reportErrorNumber(cx, kLookup, nullptr, 25, describeId(id));
            return false;
        }
    }
    JsObject* target = JsInterp_variablesOf(cx, cx->frame);
    if (target == nullptr) {
        if (ids != nullptr)
            Js_free(cx, ids);
        return false;
    }
    // A null ids means the named form, which runs the same loop once with id itself.
    std::intptr_t count = ids != nullptr ? ids->length : 1;
    bool ok = true;
    for (std::intptr_t k = 0; k < count && ok; ++k) {
        JsId which = ids != nullptr ? ids->ids[k] : id;
        unsigned attrs = 0;
        if (ids != nullptr) {
            ok = object->map->ops->getAttributes(cx, object, which, nullptr, &attrs);
            if (!ok)
                break;
            if ((attrs & JsProp_exported) == 0)
                continue;
        }
        JsValue value = JsValue_void;
        // Supplies the value and also fills attrs, which the named form has not set inside this
        // loop; the define below depends on it.
        ok = object->map->ops->checkAccess(cx, object, which, 2, &value, &attrs);
        if (!ok)
            break;
        // A function is cloned with the exporting object as its parent, so its free names still
        // resolve there and not in the importing scope.
        if (JsInterp_isNonNullObject(value) && JsObject_getClass(JsValue_toObject(value)) == JsFunction_getClass(cx)) {
            JsObject* clone = JsFunction_cloneObject(cx, JsValue_toObject(value), object);
            if (clone == nullptr) {
                ok = false;
                break;
            }
            value = JsValue_fromObject(clone);
        }
        JsObject* holder = nullptr;
        JsPropertyNode* node = nullptr;
        // Just a call object is searched for an existing property. For other targets node stays
        // null and the property is defined anew.
        if (JsObject_getClass(target) == JsFunction_getCallClass(cx)) {
            ok = target->map->ops->lookupProperty(cx, target, which, &holder, &node);
            if (!ok)
                break;
        }
        // A property the call object itself holds is assigned to, which keeps its place and
        // attributes. One found on another object does not count, so a new one is defined on
        // target.
        if (node != nullptr && holder == target) {
            ok = target->map->ops->writeProperty(cx, target, which, &value);
        } else {
            JsPropertyNode* made = nullptr;
            // The exported bit is removed, so an import is not exported in turn: enumerate with
            // exported becomes plain enumerate.
            ok = target->map->ops->defineProperty(cx, target, which, value, nullptr, nullptr,
                                                  attrs & ~unsigned{JsProp_exported}, &made);
            if (ok && made != nullptr)
                JsObject_dropProperty(cx, target, made);
        }
        if (node != nullptr)
            JsObject_dropProperty(cx, holder, node);
    }
    // The breaks above all lead here, so the id list is freed on failure as well.
    if (ids != nullptr)
        Js_free(cx, ids);
    return ok;
}

