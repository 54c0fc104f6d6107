// The name family of the bytecode loop (JsInterp_stepName): the 24-bit find,
// deletions and increments of names on the scope chain (the loop runs the
// reads, finds and assignments itself); the
// deletions and increments of properties and elements; the increments of
// argument and local slots (the loop runs their integer case itself). Also
// JsInterp_incrementSlot, shared with the loop's global-slot increments.
#include "script/engine/interp_internal.h"

namespace {

// The common increment and decrement steps on base[id]; *resultp gets the
// new value, or the old one as a number for the postfix forms.
bool incrementProperty(JsContext* cx, JsFrame* fp, JsObject* base, JsId id, std::uint32_t format, JsValue* resultp)
{
    JsValue v = JsValue_void;
    if (!JsInterp_cachedGet(cx, base, id, &v))
        return false;
    int delta = (format & JsOpFlag_increment) != 0 ? 1 : -1;
    bool postfix = (format & JsOpFlag_postfix) != 0;
    JsValue newValue;
    JsValue result;
    JsTempValueRoot root{};
    root.count = -1;
    root.value = JsValue_void;
    JsContext_pushTempRoot(cx, &root);
    bool ok = true;
    if (JsValue_isInt(v) && JsValue_toInt(v) != JsValue_intMin && JsValue_toInt(v) != JsValue_intMax) {
        newValue = JsValue_fromInt(JsValue_toInt(v) + delta);
        result = postfix ? v : newValue;
    } else {
        double d = 0;
        ok = JsNumber_fromValue(cx, v, &d);
        if (ok && postfix) {
            if (JsValue_isNumber(v))
                root.value = v;
            else
                ok = JsNumber_newValue(cx, d, &root.value);
        }
        if (ok)
            ok = JsNumber_newValue(cx, d + delta, &newValue);
        result = postfix ? root.value : newValue;
    }
    if (ok) {
        fp->flags |= JsFrame_assigning;
        JsValue stored = newValue;
        ok = JsInterp_cachedSet(cx, base, id, &stored);
        fp->flags &= ~std::uintptr_t{JsFrame_assigning};
        *resultp = result;
    }
    JsContext_popTempRoot(cx, &root);
    return ok;
}

// The name of the instruction's atom looked up along the scope chain.
struct NameLookup {
    JsAtom* atom = nullptr;
    JsId id = 0;
    JsObject* scopeObj = nullptr;
    JsObject* holder = nullptr;
    JsPropertyNode* node = nullptr;  // null: not found
};

bool lookUpName(JsContext* cx, JsInterpRegs& r, NameLookup* n)
{
    if (!JsInterp_loadAtom(cx, r, &n->atom))
        return false;
    n->id = JsId_fromAtom(n->atom);
    return JsObject_findPropertyFrom(cx, r.fp->scopeChain, n->id, &n->scopeObj, &n->holder, &n->node);
}

bool deleteName(JsContext* cx, JsInterpRegs& r)
{
    NameLookup n;
    if (!lookUpName(cx, r, &n))
        return false;
    if (n.node == nullptr) {
        // A function without a Call object still has its permanent
        // arguments; any other name that is not found deletes.
        bool kept = n.atom == cx->runtime->atomState.argumentsAtom && r.fp->function != nullptr;
        *r.sp++ = kept ? JsValue_false : JsValue_true;
        return true;
    }
    JsObject_dropProperty(cx, n.holder, n.node);
    JsValue rv = JsValue_true;
    if (!n.scopeObj->map->ops->removeProperty(cx, n.scopeObj, n.id, &rv))
        return false;
    *r.sp++ = rv;
    return true;
}

bool incrementName(JsContext* cx, JsInterpRegs& r)
{
    NameLookup n;
    if (!lookUpName(cx, r, &n))
        return false;
    if (n.node == nullptr) {
        JsInterp_reportNotDefined(cx, n.atom);
        return false;
    }
    JsObject_dropProperty(cx, n.holder, n.node);
    JsValue rv;
    if (!incrementProperty(cx, r.fp, n.scopeObj, n.id, OpcodeSpecTable[r.op].format, &rv))
        return false;
    *r.sp++ = rv;
    r.objReg = n.scopeObj;
    return true;
}

// findNameScope24: the object on the scope chain that has the name (or the
// last one), pushed with the name for an assignment (the 16-bit form runs
// in the loop).
bool findNameScope24(JsContext* cx, JsInterpRegs& r)
{
    JsAtom* atom = nullptr;
    if (!JsInterp_atomAt(cx, r.script, JsBytecode_u24(r.pc + 1), &atom))
        return false;
    JsObject* obj = JsObject_findIdentifierBase(cx, r.fp->scopeChain, JsId_fromAtom(atom));
    if (obj == nullptr)
        return false;
    *r.sp++ = JsValue_fromObject(obj);
    *r.sp++ = JsAtom_key(atom);
    r.objReg = obj;
    return true;
}

// Deletion and increments of base.name (property) and base[key] (element):
// the base below, for elements the key on top.
bool propertyStep(JsContext* cx, JsInterpRegs& r)
{
    JsValue*& sp = r.sp;
    bool element = (OpcodeSpecTable[r.op].format & JsOpMode_mask) == JsOpMode_element;
    JsId id = 0;
    if (element) {
        if (!JsInterp_keyToId(cx, sp[-1], &id))
            return false;
    } else {
        JsAtom* atom = nullptr;
        if (!JsInterp_loadAtom(cx, r, &atom))
            return false;
        id = JsId_fromAtom(atom);
    }
    JsValue* base = element ? &sp[-2] : &sp[-1];
    JsObject* obj = nullptr;
    if (!JsInterp_toObjectInPlace(cx, base, &obj))
        return false;
    JsValue rv = JsValue_true;
    if ((OpcodeSpecTable[r.op].format & JsOpFlag_delete) != 0) {
        if (!obj->map->ops->removeProperty(cx, obj, id, &rv))
            return false;
    } else {
        if (!incrementProperty(cx, r.fp, obj, id, OpcodeSpecTable[r.op].format, &rv))
            return false;
        r.objReg = obj;
    }
    if (element)
        --sp;
    sp[-1] = rv;
    return true;
}

}  // namespace

bool JsInterp_incrementSlot(JsContext* cx, JsValue* slot, std::uint32_t format, JsValue* resultp)
{
    JsValue v = *slot;
    int delta = (format & JsOpFlag_increment) != 0 ? 1 : -1;
    bool postfix = (format & JsOpFlag_postfix) != 0;
    if (JsValue_isInt(v) && (delta > 0 ? JsValue_toInt(v) < JsValue_intMax : JsValue_toInt(v) > JsValue_intMin)) {
        *slot = JsValue_fromInt(JsValue_toInt(v) + delta);
        *resultp = postfix ? v : *slot;
        return true;
    }
    double d = 0;
    if (!JsNumber_fromValue(cx, v, &d))
        return false;
    JsValue old = v;
    if (postfix && !JsValue_isNumber(v)) {
        if (!JsNumber_newValue(cx, d, &old))
            return false;
        *slot = old;
    }
    JsValue newValue;
    if (!JsNumber_newValue(cx, d + delta, &newValue))
        return false;
    *slot = newValue;
    *resultp = postfix ? old : newValue;
    return true;
}

bool JsInterp_stepName(JsContext* cx, JsInterpRegs& r)
{
    switch (r.op) {
    case JsOp_findNameScope24:
        return findNameScope24(cx, r);
    case JsOp_deleteName:
        return deleteName(cx, r);
    case JsOp_preIncrementName:
    case JsOp_preDecrementName:
    case JsOp_postIncrementName:
    case JsOp_postDecrementName:
        return incrementName(cx, r);
    case JsOp_deleteProperty:
    case JsOp_deleteElement:
    case JsOp_preIncrementProperty:
    case JsOp_preDecrementProperty:
    case JsOp_postIncrementProperty:
    case JsOp_postDecrementProperty:
    case JsOp_preIncrementElement:
    case JsOp_preDecrementElement:
    case JsOp_postIncrementElement:
    case JsOp_postDecrementElement:
        return propertyStep(cx, r);
    case JsOp_preIncrementArgument:
    case JsOp_preDecrementArgument:
    case JsOp_postIncrementArgument:
    case JsOp_postDecrementArgument:
    case JsOp_preIncrementLocal:
    case JsOp_preDecrementLocal:
    case JsOp_postIncrementLocal:
    case JsOp_postDecrementLocal: {
        std::uint32_t format = OpcodeSpecTable[r.op].format;
        JsValue* slots = JsOp_kind(format) == JsOpKind_argument16 ? r.fp->argv : r.fp->variables;
        JsValue rv;
        if (!JsInterp_incrementSlot(cx, &slots[JsBytecode_u16(r.pc + 1)], format, &rv))
            return false;
        *r.sp++ = rv;
        return true;
    }
    default:
        return JsInterp_stepInvalid(cx, r);
    }
}
