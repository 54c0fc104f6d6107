// The control family of the bytecode loop (JsInterp_stepControl): the table
// and lookup switches, With scopes and resetStack; and JsInterp_stepInvalid,
// the step of the reserved opcodes. The jumps, returns and finally
// subroutines stay in the loop, which owns the frame registers they change.
#include "script/engine/interp_internal.h"

#include "script/engine/class_api.h"
#include "script/engine/js_string.h"

#include <cstdio>

namespace {

JsErrorLookup const kLookup = JsContext_lookupErrorMessage;

// jumpByTable: the case of an integer selector within [low, high] with a
// non-zero offset; every other value takes the default.
bool jumpByTable(JsContext* cx, JsInterpRegs& r)
{
    bool wide = r.op == JsOp_jumpByTableWide;
    const std::uint8_t* at = r.pc + 1;
    r.length = wide ? JsBytecode_s32(at) : JsBytecode_s16(at);
    at += wide ? 4 : 2;
    std::int32_t low = JsBytecode_s16(at);
    std::int32_t high = JsBytecode_s16(at + 2);
    at += 4;
    JsValue v = *--r.sp;
    bool selects = false;
    std::int32_t i = 0;
    unsigned version = cx->version & 0xFFF;
    if (version != 0 && version < 140) {
        if (!JsNumber_valueToInt32(cx, v, &i))
            return false;
        selects = true;
    } else if (JsValue_isInt(v)) {
        i = static_cast<std::int32_t>(JsValue_toInt(v));
        selects = true;
    }
    if (selects) {
        auto index = static_cast<std::uint32_t>(i - low);
        if (index < static_cast<std::uint32_t>(high - low + 1)) {
            std::int32_t off = wide ? JsBytecode_s32(at + 4 * index) : JsBytecode_s16(at + 2 * index);
            if (off != 0)
                r.length = off;
        }
    }
    return true;
}

// jumpByLookup: the first case whose constant equals the selector strictly
// (no object and no undefined selects one).
bool jumpByLookup(JsContext* cx, JsInterpRegs& r)
{
    bool wide = r.op == JsOp_jumpByLookupWide;
    const std::uint8_t* at = r.pc + 1;
    r.length = wide ? JsBytecode_s32(at) : JsBytecode_s16(at);
    at += wide ? 4 : 2;
    unsigned count = JsBytecode_u16(at);
    at += 2;
    JsValue v = *--r.sp;
    if (JsValue_isObject(v) || v == JsValue_void)
        return true;
    for (unsigned k = 0; k < count; ++k, at += wide ? 6 : 4) {
        JsAtom* atom = nullptr;
        if (!JsInterp_atomAt(cx, r.script, JsBytecode_u16(at), &atom))
            return false;
        JsValue key = JsAtom_key(atom);
        bool match;
        if (JsValue_isString(v))
            match = key == v ||
                    (JsValue_isString(key) && JsString_compare(JsValue_toString(v), JsValue_toString(key)) == 0);
        else if (JsValue_isDouble(v))
            match = JsValue_isDouble(key) && *JsValue_toDoublePointer(key) == *JsValue_toDoublePointer(v);
        else
            match = key == v;
        if (match) {
            r.length = wide ? JsBytecode_s32(at + 2) : JsBytecode_s16(at + 2);
            break;
        }
    }
    return true;
}

}  // namespace

bool JsInterp_stepControl(JsContext* cx, JsInterpRegs& r)
{
    JsFrame* fp = r.fp;
    JsValue*& sp = r.sp;
    switch (r.op) {
    case JsOp_jumpByTable:
    case JsOp_jumpByTableWide:
        return jumpByTable(cx, r);
    case JsOp_jumpByLookup:
    case JsOp_jumpByLookupWide:
        return jumpByLookup(cx, r);
    case JsOp_pushWithScope: {
        JsObject* obj = nullptr;
        if (!JsInterp_toObjectInPlace(cx, &sp[-1], &obj))
            return false;
        JsObject* with =
            JsObject_newWithObject(cx, obj, fp->scopeChain, static_cast<int>(sp - fp->stackBase - 1));
        if (with == nullptr)
            return false;
        sp[-1] = JsValue_fromObject(with);
        fp->scopeChain = with;
        return true;
    }
    case JsOp_popWithScope: {
        JsValue v = *--sp;
        if (JsInterp_isNonNullObject(v)) {
            JsObject* with = JsValue_toObject(v);
            fp->scopeChain = JsObject_getParentSlot(with);
            Js_setPrivate(cx, with, nullptr);
        }
        return true;
    }
    case JsOp_resetStack: {
        // The stack back to n values, leaving the With scopes that began
        // above them.
        unsigned n = JsBytecode_u16(r.pc + 1);
        sp = fp->stackBase + n;
        JsObject* chain = fp->scopeChain;
        const JsClass* withClass = JsObject_getWithClass(cx);
        while (chain != nullptr && JsObject_getClass(chain) == withClass &&
               chain->slots[JsSlot_private] == (reinterpret_cast<JsValue>(fp) | 1) &&
               JsValue_toInt(chain->slots[JsSlot_private + 1]) >= static_cast<std::intptr_t>(n))
            chain = JsObject_getParentSlot(chain);
        fp->scopeChain = chain;
        return true;
    }
    default:
        return JsInterp_stepInvalid(cx, r);
    }
}

bool JsInterp_stepInvalid(JsContext* cx, JsInterpRegs& r)
{
    char text[12];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(r.op));
    Js_reportErrorNumber(cx, kLookup, nullptr, 32, text);
    return false;
}
