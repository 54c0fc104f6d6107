// The declaration family of the bytecode loop (JsInterp_stepDeclaration):
// var, const and function declarations, function objects and the clones
// that bind them to the running scope, regular-expression literals, catch
// variables, the elements of initialisers and sharp variables (the loop
// runs their properties itself). Also JsInterp_variablesOf.
#include "script/engine/interp_internal.h"

#include "script/builtins/regexp_class.h"
#include "script/engine/class_api.h"
#include "script/engine/function.h"
#include "script/engine/gc.h"
#include "script/engine/regexp.h"

#include <cstdio>

namespace {

// Carries out one declaration opcode per call: the step function at the end switches on r.op and
// passes most opcodes to a helper, which reads its atom through the script, its operands below
// r.sp and its scope from r.fp. Names are bound on the object JsInterp_variablesOf returns, while
// function clones are parented to the frame's current scopeChain, and the two objects can differ.
// Stack changes come last, after the calls that can fail, so a false return leaves the operands in
// place. Property nodes handed back by a define or a redeclaration check must be dropped on the
// object that holds them.
JsErrorLookup const kLookup = JsContext_lookupErrorMessage;

// Returns the function itself when its parent is already the wanted scope, so the result may be
// the very object the script's atom holds and not a fresh copy. Null means the clone could not be
// made.
JsObject* cloneForScope(JsContext* cx, JsObject* funObj, JsObject* parent)
{
    if (JsObject_getParentSlot(funObj) == parent)
        return funObj;
    return JsFunction_cloneObject(cx, funObj, parent);
}

// Defines a function's name on target: the function as the value, or as a
// getter and/or setter when the function was declared as one.
bool defineFunctionProperty(JsContext* cx, JsObject* target, JsFunction* fun, JsObject* funObj, unsigned attributes)
{
    JsId id = JsId_fromAtom(fun->name);
    JsValue value = JsValue_fromObject(funObj);
    JsPropertyOp getter = nullptr;
    JsPropertyOp setter = nullptr;
    // The function's flags use the same getter and setter bits as property attributes, so the
    // masked value can be merged into attributes as it stands.
    unsigned accessor = fun->flags & (JsProp_getter | JsProp_setter);
    if (accessor != 0) {
        // An accessor property keeps no value of its own: it is defined void and shared, and the
        // function is reached through getter or setter instead.
        attributes |= accessor | JsProp_shared;
        value = JsValue_void;
        // The object pointer travels in a parameter typed as a native hook. The getter or setter
        // bit merged above marks it as a function object, so bit and pointer must be passed
        // together.
        if ((accessor & JsProp_getter) != 0)
            getter = reinterpret_cast<JsPropertyOp>(funObj);
        if ((accessor & JsProp_setter) != 0)
            setter = reinterpret_cast<JsPropertyOp>(funObj);
    }
    JsPropertyNode* node = nullptr;
    if (!target->map->ops->defineProperty(cx, target, id, value, getter, setter, attributes, &node))
        return false;
    if (node != nullptr)
        JsObject_dropProperty(cx, target, node);
    return true;
}

// The object (a function or a regular expression) the instruction's atom holds.
bool objectOfAtom(JsContext* cx, const JsInterpRegs& r, JsObject** funObjp)
{
    // The atom's key is converted to an object without a type test, so this may be used just for
    // opcodes whose atom was made from an object.
    JsAtom* atom = nullptr;
    if (!JsInterp_loadAtom(cx, r, &atom))
        return false;
    *funObjp = JsValue_toObject(JsAtom_key(atom));
    return true;
}

// Defines the constant with the value on top of the stack and leaves that value there. No
// redeclaration check runs here, and the property is permanent in eval code too, unlike one made
// by declareVariable.
bool initConstant(JsContext* cx, JsInterpRegs& r)
{
    JsAtom* atom = nullptr;
    if (!JsInterp_loadAtom(cx, r, &atom))
        return false;
    JsObject* vars = JsInterp_variablesOf(cx, r.fp);
    if (vars == nullptr)
        return false;
    JsPropertyNode* node = nullptr;
    if (!vars->map->ops->defineProperty(cx, vars, JsId_fromAtom(atom), r.sp[-1], nullptr, nullptr,
                                        JsProp_enumerate | JsProp_readOnly | JsProp_permanent, &node))
        return false;
    if (node != nullptr)
        JsObject_dropProperty(cx, vars, node);
    return true;
}

// Declares a name without assigning to it. A property that the redeclaration check finds is kept
// with its value, so running "var x" again does not reset x; a missing one is defined as void.
bool declareVariable(JsContext* cx, JsInterpRegs& r)
{
    JsFrame* fp = r.fp;
    // The index is kept, not just the atom, because it also selects the frame variable that
    // records the global slot below.
    unsigned index = JsInterp_atomIndex(r);
    JsAtom* atom = nullptr;
    if (!JsInterp_atomAt(cx, r.script, index, &atom))
        return false;
    JsId id = JsId_fromAtom(atom);
    bool eval = (fp->flags & JsFrame_evalCode) != 0;
    // Eval code leaves out the permanent bit, so its variables can be deleted. For example, var in
    // eval gets enumerate alone, while const outside eval gets enumerate, permanent and readOnly.
    unsigned attrs = JsProp_enumerate | (eval ? 0u : unsigned{JsProp_permanent}) |
                     (r.op == JsOp_declareConstant ? unsigned{JsProp_readOnly} : 0u);
    JsObject* vars = JsInterp_variablesOf(cx, fp);
    if (vars == nullptr)
        return false;
    JsObject* holder = nullptr;
    JsPropertyNode* node = nullptr;
    if (!JsInterp_checkRedeclaration(cx, vars, id, attrs, &holder, &node))
        return false;
    if (node == nullptr) {
        if (!vars->map->ops->defineProperty(cx, vars, id, JsValue_void, nullptr, nullptr, attrs, &node))
            return false;
        // The new property lives on vars, so holder is set to match for the slot test and the drop
        // that follow.
        holder = vars;
    }
    // What gets stored is the slot number as an integer, not the variable's value. The number
    // stays good because a permanent property cannot be deleted, and a property with a getter or
    // setter is left out because direct slot access would bypass it. Both index bounds are needed:
    // one limits it to the script's global variables, the other to the frame's array.
    if (node != nullptr) {
        // Global slots: the slot of a permanent variable of the global
        // code's own native variables object.
        if (!r.prefixed && index < r.script->globalVarCount && index < fp->variableCount && !eval &&
            fp->function == nullptr && holder == vars && (node->attributes & JsProp_permanent) != 0 &&
            JsObject_isNative(cx, vars) && JsInterp_slotInUse(vars, node) && node->getter == nullptr &&
            node->setter == nullptr)
            fp->variables[index] = JsValue_fromInt(node->slot);
        // The drop waits until here because the test above reads the node. It goes to holder,
        // which need not be vars.
        JsObject_dropProperty(cx, holder, node);
    }
    return true;
}

// declareFunction and defineNestedFunction: the function, cloned for the
// scope, becomes a property of the variables object.
bool declareFunction(JsContext* cx, JsInterpRegs& r)
{
    JsFrame* fp = r.fp;
    JsObject* funObj = nullptr;
    if (!objectOfAtom(cx, r, &funObj))
        return false;
    JsObject* chain = fp->scopeChain;
    JsObject* clone = cloneForScope(cx, funObj, chain);
    if (clone == nullptr)
        return false;
    JsFunction* fun = JsFunction_ofObject(cx, clone);
    bool eval = (fp->flags & JsFrame_evalCode) != 0;
    // Just declareFunction in eval code yields a deletable property; defineNestedFunction makes a
    // permanent one in eval code as well.
    unsigned attrs = JsProp_enumerate;
    if (r.op == JsOp_defineNestedFunction || !eval)
        attrs |= JsProp_permanent;
    JsObject* vars = JsInterp_variablesOf(cx, fp);
    if (vars == nullptr)
        return false;
    // While the scope chain points at the clone, the frame keeps it reachable for the collector
    // during the check and the define, which may allocate. All paths from here must pass the line
    // that restores chain.
    fp->scopeChain = clone;
    bool done = true;
    // The accessor bits are included so the check sees the kind of property about to be defined.
    // The null arguments say that an existing node is not wanted back, so there is nothing to
    // drop.
    if (r.op == JsOp_declareFunction)
        done = JsInterp_checkRedeclaration(cx, vars, JsId_fromAtom(fun->name),
                                           attrs | (fun->flags & (JsProp_getter | JsProp_setter)), nullptr, nullptr);
    if (done)
        done = defineFunctionProperty(cx, vars, fun, clone, attrs);
    fp->scopeChain = chain;
    if (!done) {
        // Clears the newborn entry, so a clone that was never bound is not kept alive by it.
        if (r.op == JsOp_defineNestedFunction)
            cx->newborn[JsGcKind_object] = JsValue_null;
        return false;
    }
    return true;
}

// A named function expression: its name is bound, read-only, in an object
// of its own between the function and the running scope.
bool pushNamedFunctionObject(JsContext* cx, JsInterpRegs& r)
{
    JsFrame* fp = r.fp;
    JsObject* funObj = nullptr;
    if (!objectOfAtom(cx, r, &funObj))
        return false;
    JsObject* chain = fp->scopeChain;
    // The scope object must exist before the clone, since it becomes the clone's parent. In "var f
    // = function g() {}", g is defined on this object, so the body can see it but the running
    // scope gains no g.
    JsObject* scopeObj = JsObject_create(cx, JsObject_getObjectClass(cx), nullptr, chain);
    if (scopeObj == nullptr)
        return false;
    fp->scopeChain = scopeObj;
    JsObject* clone = JsFunction_cloneObject(cx, funObj, scopeObj);
    bool done = clone != nullptr;
    if (done) {
        // The clone's parent is scopeObj, so pointing the frame at the clone keeps both objects
        // reachable while the name is defined.
        fp->scopeChain = clone;
        JsFunction* fun = JsFunction_ofObject(cx, clone);
        done = defineFunctionProperty(cx, scopeObj, fun, clone, JsProp_enumerate | JsProp_readOnly | JsProp_permanent);
    }
    // Restored before the result is tested, so success and failure both leave the frame with its
    // own scope chain.
    fp->scopeChain = chain;
    if (!done) {
        cx->newborn[JsGcKind_object] = JsValue_null;
        return false;
    }
    *r.sp++ = JsValue_fromObject(clone);
    r.objReg = nullptr;
    return true;
}

// The literal's object for this function object (or this run of global
// code) and the running global object, made once.
bool pushRegExp(JsContext* cx, JsInterpRegs& r)
{
    JsFrame* fp = r.fp;
    JsObject* literal = nullptr;
    if (!objectOfAtom(cx, r, &literal))
        return false;
    // A literal without private data falls back to index 0.
    auto* re = static_cast<JsRegExp*>(Js_getPrivate(cx, literal));
    std::uint32_t cloneIndex = re != nullptr ? re->cloneIndex : 0;
    JsObject* callee = nullptr;
    JsValue held = JsValue_null;
    // In a function call the object is kept in a reserved slot of the callee, found at argv[-2].
    // Those slots come after the ones the callee's class reserves itself: with a class count of 2
    // and a cloneIndex of 1, slot 3 is used. Otherwise the frame's variables hold it, if the index
    // fits.
    if (fp->function != nullptr && fp->argv != nullptr && JsInterp_isNonNullObject(fp->argv[-2])) {
        callee = JsValue_toObject(fp->argv[-2]);
        if (!Js_getReservedSlot(cx, callee, cloneIndex + JsClass_reservedCount(JsObject_getClass(callee)), &held))
            return false;
    } else if (cloneIndex < fp->variableCount) {
        held = fp->variables[cloneIndex];
    }
    // Anything but an object means the literal has not been evaluated here yet. Later evaluations
    // push the same object, so state such as lastIndex carries over from one pass of a loop to the
    // next.
    if (!JsInterp_isNonNullObject(held)) {
        // The last object on the parent chain is the global one. The literal itself serves when
        // that is already its parent, and a clone is made otherwise.
        JsObject* global = fp->scopeChain;
        while (global != nullptr && JsObject_getParentSlot(global) != nullptr)
            global = JsObject_getParentSlot(global);
        JsObject* object = literal;
        if (global != nullptr && JsObject_getParentSlot(literal) != global) {
            object = JsRegExp_cloneObject(cx, literal, global);
            if (object == nullptr)
                return false;
        }
        held = JsValue_fromObject(object);
        if (callee != nullptr) {
            if (!Js_setReservedSlot(cx, callee, cloneIndex + JsClass_reservedCount(JsObject_getClass(callee)), held))
                return false;
        } else if (cloneIndex < fp->variableCount) {
            fp->variables[cloneIndex] = held;
        }
    }
    *r.sp++ = held;
    r.objReg = nullptr;
    return true;
}

// Expects the scope object at sp[-2] and the caught value at sp[-1]; pops the value and leaves the
// object.
bool bindCatchVariable(JsContext* cx, JsInterpRegs& r)
{
    JsAtom* atom = nullptr;
    if (!JsInterp_loadAtom(cx, r, &atom))
        return false;
    JsId id = JsId_fromAtom(atom);
    JsObject* obj = JsValue_toObject(r.sp[-2]);
    unsigned attrs = 0;
    if (!obj->map->ops->getAttributes(cx, obj, id, nullptr, &attrs))
        return false;
    // A property that is already read-only, permanent or an accessor is left untouched, yet the
    // value is still popped. Otherwise the variable is defined with the caught value and made
    // permanent.
    if ((attrs & (JsProp_readOnly | JsProp_permanent | JsProp_getter | JsProp_setter)) == 0) {
        JsPropertyNode* node = nullptr;
        if (!obj->map->ops->defineProperty(cx, obj, id, r.sp[-1], nullptr, nullptr, JsProp_permanent, &node))
            return false;
        if (node != nullptr)
            JsObject_dropProperty(cx, obj, node);
    }
    --r.sp;
    return true;
}

// recordSharpObject (#n=) and pushSharpObject (#n#).
bool sharpObject(JsContext* cx, JsInterpRegs& r)
{
    JsFrame* fp = r.fp;
    unsigned n = JsBytecode_u16(r.pc + 1);
    // n comes from 16 bits, so at most "65535" and its terminator are written, six of the twelve
    // bytes.
    char text[12];
    std::snprintf(text, sizeof text, "%u", n);
    if (r.op == JsOp_recordSharpObject) {
        // The array is made when the frame records its first sharp object, so frames that use none
        // do without it.
        if (fp->sharpObject == nullptr) {
            fp->sharpObject = Js_newArrayObject(cx, 0, nullptr);
            if (fp->sharpObject == nullptr)
                return false;
        }
        if (!JsInterp_isNonNullObject(r.sp[-1])) {
            Js_reportErrorNumber(cx, kLookup, nullptr, 29, text);
            return false;
        }
        // The object stays on the stack; the write is given the address of a local copy.
        JsValue v = r.sp[-1];
        return fp->sharpObject->map->ops->writeProperty(cx, fp->sharpObject, JsId_fromInt(n), &v);
    }
    JsValue v = JsValue_void;
    if (fp->sharpObject != nullptr &&
        !fp->sharpObject->map->ops->readProperty(cx, fp->sharpObject, JsId_fromInt(n), &v))
        return false;
    // A number that was never recorded leaves v void, whether the array or just the element is
    // absent. With #1= alone recorded, #2# therefore ends in this error.
    if (!JsValue_isObject(v)) {
        Js_reportErrorNumber(cx, kLookup, nullptr, 30, text);
        return false;
    }
    *r.sp++ = v;
    return true;
}

}  // namespace

// Prefers the object already set on the frame. Without one, a function frame gets its call object
// and a frame with no function gets a reported error, so callers must stop on null without
// reporting again.
JsObject* JsInterp_variablesOf(JsContext* cx, JsFrame* fp)
{
    if (fp->variablesObject != nullptr)
        return fp->variablesObject;
    if (fp->function == nullptr) {
        Js_reportErrorNumber(cx, kLookup, nullptr, 39, "");
        return nullptr;
    }
    return JsFunction_getCallObject(cx, fp, nullptr);
}

bool JsInterp_stepDeclaration(JsContext* cx, JsInterpRegs& r)
{
    // A reference, so the cases that move sp move r.sp itself.
    JsValue*& sp = r.sp;
    switch (r.op) {
    case JsOp_initConstant:
        return initConstant(cx, r);
    case JsOp_declareVariable:
    case JsOp_declareConstant:
        return declareVariable(cx, r);
    case JsOp_declareFunction:
    case JsOp_defineNestedFunction:
        return declareFunction(cx, r);
    case JsOp_storeLocalFunction: {
        // The local slot, then the function's atom (under the prefix: the
        // prefix's atom and the slot after the prefixed opcode).
        unsigned slot = r.prefixed ? JsBytecode_u16(r.pc + 5) : JsBytecode_u16(r.pc + 1);
        unsigned index = r.prefixed ? r.prefixIndex : JsBytecode_u16(r.pc + 3);
        // The prefixed slot operand fills bytes 5 and 6, so the whole instruction is 7 bytes long.
        // The plain form has its slot at bytes 1 and 2 and its atom index at 3 and 4.
        if (r.prefixed)
            r.length = 7;
        JsAtom* atom = nullptr;
        if (!JsInterp_atomAt(cx, r.script, index, &atom))
            return false;
        JsObject* clone = cloneForScope(cx, JsValue_toObject(JsAtom_key(atom)), r.fp->scopeChain);
        if (clone == nullptr)
            return false;
        // The clone goes straight into the frame's variable; no property is defined and no
        // redeclaration check is made.
        r.fp->variables[slot] = JsValue_fromObject(clone);
        return true;
    }
    // Pushes the function without binding its name, so unlike the named form it needs no scope
    // object of its own.
    case JsOp_pushFunctionObject: {
        JsObject* funObj = nullptr;
        if (!objectOfAtom(cx, r, &funObj))
            return false;
        JsObject* clone = cloneForScope(cx, funObj, r.fp->scopeChain);
        if (clone == nullptr)
            return false;
        *sp++ = JsValue_fromObject(clone);
        r.objReg = nullptr;
        return true;
    }
    case JsOp_pushNamedFunctionObject:
        return pushNamedFunctionObject(cx, r);
    case JsOp_pushRegExp:
        return pushRegExp(cx, r);
    case JsOp_bindCatchVariable:
        return bindCatchVariable(cx, r);
    // Takes object, key and value from sp[-3] up and pops two, leaving the object on the stack for
    // the next element of the initialiser.
    case JsOp_initialiseElement: {
        JsId id = 0;
        if (!JsInterp_keyToId(cx, sp[-2], &id))
            return false;
        JsObject* obj = JsValue_toObject(sp[-3]);
        JsValue v = sp[-1];
        if (!obj->map->ops->writeProperty(cx, obj, id, &v))
            return false;
        sp -= 2;
        return true;
    }
    case JsOp_recordSharpObject:
    case JsOp_pushSharpObject:
        return sharpObject(cx, r);
    default:
        return JsInterp_stepInvalid(cx, r);
    }
}
