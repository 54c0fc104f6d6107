// What the bytecode loop (interp_run.cpp) shares with the files that run its
// opcode families out of line: the register record a step works on, the
// step functions (one per family of opcodes.def), and the small value,
// property and slot helpers both sides use.
#pragma once

#include "script/engine/atom.h"
#include "script/engine/bytecode.h"
#include "script/engine/interp.h"
#include "script/engine/number.h"
#include "script/engine/object.h"
#include "script/engine/runtime.h"
#include "script/engine/script.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

// The loop's registers while a step runs. The loop keeps them in locals and
// copies them here around each out-of-line step; a step may change sp, the
// object register and length (the distance to the next instruction, which
// jumps set), and works on the frame, its script and the stack through them.
struct JsInterpRegs {
    JsFrame* fp;
    JsScript* script;
    std::uint8_t* pc;
    const std::uint8_t* end;
    JsValue* sp;
    JsObject* objReg;
    std::ptrdiff_t length;
    unsigned op;
    // Under the 24-bit atom prefix: the atom index the prefix gave.
    bool prefixed;
    unsigned prefixIndex;
};

// An out-of-line step: runs the instruction at r.pc (opcode r.op). False
// after a report or with an exception pending; the loop then runs its
// failure path.
using JsInterpStep = bool (*)(JsContext* cx, JsInterpRegs& r);

// The step functions, one per family named in opcodes.def.
// interp_operators.cpp: arithmetic, bitwise and shift operators, negation,
// conversions, comparisons, typeof, in and instanceof.
bool JsInterp_stepOperator(JsContext* cx, JsInterpRegs& r);
// interp_control.cpp: table and lookup switches, With scopes, resetStack.
bool JsInterp_stepControl(JsContext* cx, JsInterpRegs& r);
// interp_names.cpp: names, property deletion and increments, and the
// increments of argument and local slots.
bool JsInterp_stepName(JsContext* cx, JsInterpRegs& r);
// interp_calls.cpp: calls through invoke, construction and initialisers'
// objects, this, the base object and arguments.
bool JsInterp_stepCall(JsContext* cx, JsInterpRegs& r);
// interp_declarations.cpp: declarations, function objects, regular
// expression literals, catch variables, initialisers and sharp variables.
bool JsInterp_stepDeclaration(JsContext* cx, JsInterpRegs& r);
// interp_forin.cpp: for-in, export and import.
bool JsInterp_stepForIn(JsContext* cx, JsInterpRegs& r);
// interp_control.cpp: reports error 32 naming the opcode (reserved and
// placeholder opcodes, and any the loop should have run itself).
bool JsInterp_stepInvalid(JsContext* cx, JsInterpRegs& r);
// The step table's entry for the Loop family: the loop runs those opcodes
// itself, so reaching the table with one is reported like an unknown opcode.
inline constexpr JsInterpStep JsInterp_stepLoop = JsInterp_stepInvalid;

// The marker a finally subroutine finds when no exception is pending: the
// boolean-tagged word with payload 2.
constexpr JsValue JsInterp_noException = 22;
// The object register's stand-in for the frame's arguments read directly.
inline JsObject* const JsInterp_lazyArguments = reinterpret_cast<JsObject*>(std::uintptr_t{1});

// ---------------------------------------------------------------------------
// Values

inline bool JsInterp_isNonNullObject(JsValue v)
{
    return JsValue_isObject(v) && v != JsValue_null;
}

inline bool JsInterp_readNumber(JsContext* cx, JsValue v, double* dp)
{
    if (JsValue_isInt(v)) {
        *dp = static_cast<double>(JsValue_toInt(v));
        return true;
    }
    if (JsValue_isDouble(v)) {
        *dp = *JsValue_toDoublePointer(v);
        return true;
    }
    return JsNumber_fromValue(cx, v, dp);
}

inline bool JsInterp_readInt32(JsContext* cx, JsValue v, std::int32_t* ip)
{
    if (JsValue_isInt(v)) {
        *ip = static_cast<std::int32_t>(JsValue_toInt(v));
        return true;
    }
    return JsNumber_valueToInt32(cx, v, ip);
}

// The number store rule: a tagged integer when it fits, the runtime's shared
// NaN and infinities, else a new double.
inline bool JsInterp_storeNumber(JsContext* cx, double d, JsValue* vp)
{
    if (d >= static_cast<double>(JsValue_intMin) && d <= static_cast<double>(JsValue_intMax)) {
        auto i = static_cast<std::intptr_t>(d);
        if (static_cast<double>(i) == d && (i != 0 || !std::signbit(d))) {
            *vp = JsValue_fromInt(i);
            return true;
        }
    }
    JsRuntime* rt = cx->runtime;
    if (std::isnan(d) && rt->nanValue != 0) {
        *vp = rt->nanValue;
        return true;
    }
    if (std::isinf(d) && rt->positiveInfinityValue != 0) {
        *vp = d > 0 ? rt->positiveInfinityValue : rt->negativeInfinityValue;
        return true;
    }
    return JsNumber_newDouble(cx, d, vp);
}

inline bool JsInterp_truthOf(JsContext* cx, JsValue v, bool* bp)
{
    if (v == JsValue_null) {
        *bp = false;
        return true;
    }
    if (JsValue_isBoolean(v)) {
        *bp = JsValue_toBoolean(v);
        return true;
    }
    if (JsValue_isInt(v)) {
        *bp = JsValue_toInt(v) != 0;
        return true;
    }
    return JsBool_fromValue(cx, v, bp);
}

// A tagged integer key is its own id; any other key becomes an atom.
inline bool JsInterp_keyToId(JsContext* cx, JsValue key, JsId* idp)
{
    if (JsValue_isInt(key)) {
        *idp = key;
        return true;
    }
    return JsInterp_elementKeyToId(cx, key, idp);
}

// Replaces *vp by its object (error 39 for null and undefined).
inline bool JsInterp_toObjectInPlace(JsContext* cx, JsValue* vp, JsObject** objp)
{
    if (JsInterp_isNonNullObject(*vp)) {
        *objp = JsValue_toObject(*vp);
        return true;
    }
    JsObject* obj = JsObject_fromValueNonNull(cx, *vp);
    if (obj == nullptr)
        return false;
    *vp = JsValue_fromObject(obj);
    *objp = obj;
    return true;
}

// ---------------------------------------------------------------------------
// Atoms of the instruction

// The atom index of the instruction: the prefix's, else its u16 immediate.
inline unsigned JsInterp_atomIndex(const JsInterpRegs& r)
{
    return r.prefixed ? r.prefixIndex : JsBytecode_u16(r.pc + 1);
}

// The atom at index of the running script; false after the report of an
// index past the script's atoms.
inline bool JsInterp_atomAt(JsContext* cx, const JsScript* script, unsigned index, JsAtom** atomp)
{
    if (index >= script->atomCount) {
        JsAtomMap map{script->atomVector, script->atomCount};
        (void)JsAtom_getFromMap(cx, &map, index);
        return false;
    }
    *atomp = script->atomVector[index];
    return true;
}

// The instruction's atom (JsInterp_atomIndex).
inline bool JsInterp_loadAtom(JsContext* cx, const JsInterpRegs& r, JsAtom** atomp)
{
    return JsInterp_atomAt(cx, r.script, JsInterp_atomIndex(r), atomp);
}

// Whether the code after pc (past parenthesis markers) is typeof.
inline bool JsInterp_followedByTypeof(const std::uint8_t* pc, const std::uint8_t* end)
{
    const std::uint8_t* at = pc + OpcodeSpecTable[*pc].length;
    while (at < end && *at == JsOp_parenthesisMarker)
        ++at;
    return at < end && *at == JsOp_typeNameOf;
}

// Reports the name as not defined.
inline void JsInterp_reportNotDefined(JsContext* cx, JsAtom* atom)
{
    const char* name = JsAtom_toPrintable(cx, atom);
    JsContext_reportNotDefined(cx, name != nullptr ? name : "");
}

// ---------------------------------------------------------------------------
// Properties through the cache

inline bool JsInterp_slotInUse(JsObject* obj, JsPropertyNode* node)
{
    return node->slot != JsSlot_none && node->slot < JsObject_scope(obj)->map.firstFreeSlot;
}

// Reads a native property through its node (the slot, then a getter),
// writing a gotten value back into a slot in use.
inline bool JsInterp_readThroughNode(JsContext* cx, JsObject* slotHolder, JsObject* target, JsPropertyNode* node,
                                     JsValue* vp)
{
    *vp = node->slot != JsSlot_none ? slotHolder->slots[node->slot] : JsValue_void;
    if ((node->attributes & JsProp_getter) == 0 && node->getter == nullptr)
        return true;
    if (!JsObject_callGetter(cx, target, node, vp))
        return false;
    if (JsInterp_slotInUse(slotHolder, node))
        slotHolder->slots[node->slot] = *vp;
    return true;
}

inline bool JsInterp_cachedGet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    if (JsDense_get(obj, id, vp))
        return true;
    if (JsObject_isNative(cx, obj)) {
        JsPropertyNode* node = JsPropertyCache_test(&cx->runtime->propertyCache, obj, id);
        if (node != nullptr)
            return JsInterp_readThroughNode(cx, obj, obj, node, vp);
    }
    return obj->map->ops->readProperty(cx, obj, id, vp);
}

inline bool JsInterp_cachedSet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    if (JsId_isInt(id)) {
        // An element of a dense array: overwritten in place, or added when
        // no prototype has one to defer to.
        if (JsDense_overwrite(cx, obj, id, *vp))
            return true;
        bool stored = false;
        if (!JsDense_set(cx, obj, id, *vp, &stored))
            return false;
        if (stored)
            return true;
    }
    if (JsObject_isNative(cx, obj)) {
        JsPropertyNode* node = JsPropertyCache_test(&cx->runtime->propertyCache, obj, id);
        if (node != nullptr && (node->attributes & JsProp_readOnly) == 0 &&
            (JsObject_scope(obj)->flags & JsScope_sealed) == 0) {
            if ((node->attributes & (JsProp_getter | JsProp_setter)) != 0 || node->setter != nullptr) {
                if (!JsObject_callSetter(cx, obj, node, vp))
                    return false;
            }
            if (JsInterp_slotInUse(obj, node)) {
                obj->slots[node->slot] = *vp;
                cx->runtime->gcPoke = true;
            }
            return true;
        }
    }
    return obj->map->ops->writeProperty(cx, obj, id, vp);
}

// Increment or decrement (format's flags) of a value slot in place; *resultp
// gets the new value, or the old one as a number for the postfix forms.
bool JsInterp_incrementSlot(JsContext* cx, JsValue* slot, std::uint32_t format, JsValue* resultp);

// The frame's variables object; a function frame without one gets its Call
// object now (null after a report).
JsObject* JsInterp_variablesOf(JsContext* cx, JsFrame* fp);
