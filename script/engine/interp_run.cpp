// The bytecode loop (JsInterp_run): registers, the operand stack, dispatch,
// inline calls of scripted functions, names and properties through the
// property cache, operators, declarations, initialisers and for-in, try
// notes and finally subroutines; and the small services beside it: the
// for-in iterator class, import of exported properties, element keys as ids
// and the report of an uncaught exception.
#include "script/engine/interp.h"

#include "script/builtins/regexp_class.h"
#include "script/engine/arena.h"
#include "script/engine/arguments.h"
#include "script/engine/atom.h"
#include "script/engine/bytecode.h"
#include "script/engine/class_api.h"
#include "script/engine/debug.h"
#include "script/engine/function.h"
#include "script/engine/gc.h"
#include "script/engine/js_printf.h"
#include "script/engine/js_string.h"
#include "script/engine/number.h"
#include "script/engine/object.h"
#include "script/engine/quote.h"
#include "script/engine/regexp.h"
#include "script/engine/script.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

JsErrorLookup const kLookup = JsContext_lookupErrorMessage;

// The marker a finally subroutine finds when no exception is pending: the
// boolean-tagged word with payload 2.
constexpr JsValue kNoException = 22;
// The object register's stand-in for the frame's arguments read directly.
JsObject* const kLazyArguments = reinterpret_cast<JsObject*>(std::uintptr_t{1});
constexpr unsigned kInlineLimit = 1000;
constexpr unsigned kRunLimit = 1000;

// An inline frame: the frame, then the stack mark taken before its block
// and the context's version when it was entered.
struct InlineFrame {
    JsFrame frame;
    void* mark;
    std::uintptr_t callerVersion;
};
constexpr std::size_t kInlineRecordSlots = (sizeof(InlineFrame) + sizeof(JsValue) - 1) / sizeof(JsValue);

inline bool isNonNullObject(JsValue v)
{
    return JsValue_isObject(v) && v != JsValue_null;
}

inline bool readNumber(JsContext* cx, JsValue v, double* dp)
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

inline bool readInt32(JsContext* cx, JsValue v, std::int32_t* ip)
{
    if (JsValue_isInt(v)) {
        *ip = static_cast<std::int32_t>(JsValue_toInt(v));
        return true;
    }
    return JsNumber_valueToInt32(cx, v, ip);
}

// The number store rule: a tagged integer when it fits, the runtime's shared
// NaN and infinities, else a new double.
inline bool storeNumber(JsContext* cx, double d, JsValue* vp)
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

inline bool truthOf(JsContext* cx, JsValue v, bool* bp)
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

inline JsPropertyCache* cacheOf(JsContext* cx)
{
    return &cx->runtime->propertyCache;
}

// A tagged integer key is its own id; any other key becomes an atom.
inline bool keyToId(JsContext* cx, JsValue key, JsId* idp)
{
    if (JsValue_isInt(key)) {
        *idp = key;
        return true;
    }
    return JsInterp_elementKeyToId(cx, key, idp);
}

// Replaces *vp by its object (error 39 for null and undefined).
inline bool toObjectInPlace(JsContext* cx, JsValue* vp, JsObject** objp)
{
    if (isNonNullObject(*vp)) {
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

bool slotInUse(JsObject* obj, JsPropertyNode* node)
{
    return node->slot != JsSlot_none && node->slot < JsObject_scope(obj)->map.firstFreeSlot;
}

// Reads a native property through its node (the slot, then a getter),
// writing a gotten value back into a slot in use.
bool readThroughNode(JsContext* cx, JsObject* slotHolder, JsObject* target, JsPropertyNode* node, JsValue* vp)
{
    *vp = node->slot != JsSlot_none ? slotHolder->slots[node->slot] : JsValue_void;
    if ((node->attributes & JsProp_getter) == 0 && node->getter == nullptr)
        return true;
    if (!JsObject_callGetter(cx, target, node, vp))
        return false;
    if (slotInUse(slotHolder, node))
        slotHolder->slots[node->slot] = *vp;
    return true;
}

bool cachedGet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    if (JsObject_isNative(cx, obj)) {
        JsPropertyNode* node = JsPropertyCache_test(cacheOf(cx), obj, id);
        if (node != nullptr)
            return readThroughNode(cx, obj, obj, node, vp);
    }
    return obj->map->ops->readProperty(cx, obj, id, vp);
}

bool cachedSet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    if (JsObject_isNative(cx, obj)) {
        JsPropertyNode* node = JsPropertyCache_test(cacheOf(cx), obj, id);
        if (node != nullptr && (node->attributes & JsProp_readOnly) == 0 &&
            (JsObject_scope(obj)->flags & JsScope_sealed) == 0) {
            if ((node->attributes & (JsProp_getter | JsProp_setter)) != 0 || node->setter != nullptr) {
                if (!JsObject_callSetter(cx, obj, node, vp))
                    return false;
            }
            if (slotInUse(obj, node)) {
                obj->slots[node->slot] = *vp;
                cx->runtime->gcPoke = true;
            }
            return true;
        }
    }
    return obj->map->ops->writeProperty(cx, obj, id, vp);
}

// The common increment and decrement steps on base[id]; *resultp gets the
// new value, or the old one as a number for the postfix forms.
bool incrementProperty(JsContext* cx, JsFrame* fp, JsObject* base, JsId id, std::uint32_t format, JsValue* resultp)
{
    JsValue v = JsValue_void;
    if (!cachedGet(cx, base, id, &v))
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
        ok = cachedSet(cx, base, id, &stored);
        fp->flags &= ~std::uintptr_t{JsFrame_assigning};
        *resultp = result;
    }
    JsContext_popTempRoot(cx, &root);
    return ok;
}

// Increment or decrement of a frame slot in place; pushes through *resultp.
bool incrementSlot(JsContext* cx, JsValue* slot, std::uint32_t format, JsValue* resultp)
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

bool reportOpcode(JsContext* cx, unsigned op)
{
    char text[12];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(op));
    Js_reportErrorNumber(cx, kLookup, nullptr, 32, text);
    return false;
}

const char* describe(JsContext* cx, JsValue v)
{
    JsString* s = JsQuote_describeValue(cx, -1, v, nullptr);
    const char* bytes = s != nullptr ? JsString_getBytes(s) : nullptr;
    return bytes != nullptr ? bytes : "";
}

// Whether the code after pc (past parenthesis markers) is typeof.
bool followedByTypeof(const std::uint8_t* pc, const std::uint8_t* end)
{
    const std::uint8_t* at = pc + OpcodeSpecTable[*pc].length;
    while (at < end && *at == JsOp_parenthesisMarker)
        ++at;
    return at < end && *at == JsOp_typeNameOf;
}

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
    unsigned accessor = fun->flags & (JsProp_getter | JsProp_setter);
    if (accessor != 0) {
        attributes |= accessor | JsProp_shared;
        value = JsValue_void;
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

bool addExported(JsContext* cx, JsObject* obj, JsId id, JsObject* holder, JsPropertyNode* node)
{
    unsigned attrs = 0;
    bool ok = holder->map->ops->getAttributes(cx, holder, id, node, &attrs);
    if (ok) {
        attrs |= JsProp_exported;
        ok = holder->map->ops->setAttributes(cx, holder, id, node, &attrs);
    }
    JsObject_dropProperty(cx, holder, node);
    (void)obj;
    return ok;
}

const JsClass* propertyIteratorClass(JsContext*);

// The frame's variables object; a function frame without one gets its Call
// object now (null after a report).
JsObject* variablesOf(JsContext* cx, JsFrame* fp)
{
    if (fp->variablesObject != nullptr)
        return fp->variablesObject;
    if (fp->function == nullptr) {
        Js_reportErrorNumber(cx, kLookup, nullptr, 39, "");
        return nullptr;
    }
    return JsFunction_getCallObject(cx, fp, nullptr);
}

}  // namespace

// ===========================================================================
// The loop

bool JsInterp_run(JsContext* cx, std::uint8_t* startPc, JsValue* result)
{
    *result = JsValue_void;
    JsRuntime* rt = cx->runtime;
    JsFrame* fp = cx->frame;
    JsScript* script = fp->script;
    unsigned inlineCount = 0;
    std::uint16_t entryVersion = cx->version;
    std::uint16_t currentVersion = script->version;
    if (currentVersion != cx->version)
        JsContext_setVersionWord(cx, currentVersion);
    JsBranchCallback onBranch = cx->branchCallback;
    bool ok = true;
    void* mark = nullptr;
    std::uint8_t* pc = startPc;
    std::uint8_t* end = script->code + script->length;
    JsValue* sp;
    JsObject* objReg = nullptr;
    unsigned op = 0;
    std::ptrdiff_t length = 0;
    bool prefixed = false;
    unsigned prefixIndex = 0;

    ++cx->interpLevel;
    if (cx->interpLevel >= kRunLimit) {
        Js_reportErrorNumber(cx, kLookup, nullptr, 26);
        ok = false;
        goto exit;
    }
    if (!JsInterp_checkStackGuard(cx)) {
        ok = false;
        goto exit;
    }
    if (fp->stackBase == nullptr) {
        std::size_t depth = script->depth;
        // The lower half keeps room for a record per operand value.
        JsValue* block = JsStack_allocate(cx, 2 * depth + 1, &mark);
        if (block == nullptr) {
            ok = false;
            goto exit;
        }
        fp->stackBase = block + depth;
        fp->sp = fp->stackBase;
    }
    sp = fp->sp;

#define ATOM_INDEX() (prefixed ? prefixIndex : JsBytecode_u16(pc + 1))
#define LOAD_ATOM(var)                                          \
    do {                                                        \
        unsigned ix_ = ATOM_INDEX();                            \
        if (ix_ >= script->atomCount) {                         \
            JsAtomMap map_{script->atomVector, script->atomCount}; \
            (void)JsAtom_getFromMap(cx, &map_, ix_);            \
            FAIL();                                             \
        }                                                       \
        (var) = script->atomVector[ix_];                        \
    } while (0)
#define FAIL()            \
    do {                  \
        ok = false;       \
        goto failure;     \
    } while (0)
#define CHECK(expr)       \
    do {                  \
        if (!(expr))      \
            FAIL();       \
    } while (0)
#define SYNC_SP() (fp->sp = sp)
#define RELOAD_SP()                              \
    do {                                         \
        sp = fp->sp;                             \
        onBranch = cx->branchCallback;           \
    } while (0)
#define BRANCH_BACK()                                                               \
    do {                                                                            \
        if (length <= 0 && onBranch != nullptr) {                                   \
            SYNC_SP();                                                              \
            if (!onBranch(cx, script))                                              \
                FAIL();                                                             \
        }                                                                           \
    } while (0)

    for (;;) {
        if (pc >= end)
            goto endOfFrame;
        fp->pc = pc;
        fp->sp = sp;
        op = *pc;
        prefixed = false;
    redispatch:
        // Under the 24-bit prefix the body runs with the prefix's length
        // (seven bytes when a local slot follows).
        length = !prefixed ? OpcodeSpecTable[op].length : op == JsOp_storeLocalFunction ? 7 : 5;
        switch (op) {
        case JsOp_noOperation:
        case JsOp_caseChainMarker:
        case JsOp_parenthesisMarker:
        case JsOp_tryBlockMarker:
        case JsOp_finallyBlockMarker:
            break;

        // ---------------------------------------------------------------
        // Constants and stack shuffles
        case JsOp_pushUndefined:
            *sp++ = JsValue_void;
            break;
        case JsOp_pushNull:
            *sp++ = JsValue_null;
            objReg = nullptr;
            break;
        case JsOp_pushFalse:
            *sp++ = JsValue_false;
            objReg = nullptr;
            break;
        case JsOp_pushTrue:
            *sp++ = JsValue_true;
            objReg = nullptr;
            break;
        case JsOp_pushZero:
            *sp++ = JsValue_fromInt(0);
            objReg = nullptr;
            break;
        case JsOp_pushOne:
            *sp++ = JsValue_fromInt(1);
            objReg = nullptr;
            break;
        case JsOp_pushInteger16:
            *sp++ = JsValue_fromInt(JsBytecode_u16(pc + 1));
            objReg = nullptr;
            break;
        case JsOp_pushInteger24:
            *sp++ = JsValue_fromInt(JsBytecode_u24(pc + 1));
            break;
        case JsOp_pushNumberConstant:
        case JsOp_pushStringConstant:
        case JsOp_pushObjectConstant:
        case JsOp_pushConstant24: {
            unsigned index = op == JsOp_pushConstant24 ? JsBytecode_u24(pc + 1) : ATOM_INDEX();
            JsAtomMap map{script->atomVector, script->atomCount};
            JsAtom* atom = index < script->atomCount ? script->atomVector[index] : JsAtom_getFromMap(cx, &map, index);
            if (index >= script->atomCount)
                FAIL();
            *sp++ = JsAtom_key(atom);
            objReg = nullptr;
            break;
        }
        case JsOp_popValue:
            --sp;
            break;
        case JsOp_popTwo:
            sp -= 2;
            break;
        case JsOp_popToResult:
            *result = *--sp;
            break;
        case JsOp_duplicate:
            sp[0] = sp[-1];
            ++sp;
            break;
        case JsOp_duplicatePair:
            sp[0] = sp[-2];
            sp[1] = sp[-1];
            sp += 2;
            break;
        case JsOp_swapTop: {
            JsValue t = sp[-1];
            sp[-1] = sp[-2];
            sp[-2] = t;
            break;
        }
        case JsOp_discardToUndefined:
            sp[-1] = JsValue_void;
            break;

        // ---------------------------------------------------------------
        // Arithmetic
        case JsOp_addValues: {
            JsValue l = sp[-2];
            JsValue r = sp[-1];
            if (JsValue_isInt(l) && JsValue_isInt(r)) {
                std::intptr_t s = JsValue_toInt(l) + JsValue_toInt(r);
                if (JsValue_intFits(s)) {
                    sp[-2] = JsValue_fromInt(s);
                    --sp;
                    break;
                }
            }
            if (isNonNullObject(l)) {
                CHECK(JsValue_toObject(l)->map->ops->defaultValue(cx, JsValue_toObject(l), JsType_void, &sp[-2]));
                l = sp[-2];
            }
            if (isNonNullObject(r)) {
                CHECK(JsValue_toObject(r)->map->ops->defaultValue(cx, JsValue_toObject(r), JsType_void, &sp[-1]));
                r = sp[-1];
            }
            if (JsValue_isString(l) || JsValue_isString(r)) {
                JsString* ls = JsValue_isString(l) ? JsValue_toString(l) : JsString_fromValue(cx, l);
                CHECK(ls != nullptr);
                sp[-2] = JsValue_fromString(ls);
                JsString* rs = JsValue_isString(r) ? JsValue_toString(r) : JsString_fromValue(cx, r);
                CHECK(rs != nullptr);
                sp[-1] = JsValue_fromString(rs);
                JsString* s = JsString_concat(cx, ls, rs);
                CHECK(s != nullptr);
                sp[-2] = JsValue_fromString(s);
                --sp;
                break;
            }
            double a = 0;
            double b = 0;
            CHECK(readNumber(cx, l, &a));
            CHECK(readNumber(cx, r, &b));
            JsValue v;
            CHECK(storeNumber(cx, a + b, &v));
            sp[-2] = v;
            --sp;
            break;
        }
        case JsOp_subtractValues:
        case JsOp_multiplyValues:
        case JsOp_divideValues:
        case JsOp_remainderValues: {
            JsValue l = sp[-2];
            JsValue r = sp[-1];
            if (JsValue_isInt(l) && JsValue_isInt(r)) {
                std::intptr_t a = JsValue_toInt(l);
                std::intptr_t b = JsValue_toInt(r);
                if (op == JsOp_subtractValues) {
                    if (JsValue_intFits(a - b)) {
                        sp[-2] = JsValue_fromInt(a - b);
                        --sp;
                        break;
                    }
                } else if (op == JsOp_multiplyValues) {
                    std::int64_t p = static_cast<std::int64_t>(a) * b;
                    if (p != 0 && JsValue_intFits(static_cast<std::intptr_t>(p))) {
                        sp[-2] = JsValue_fromInt(static_cast<std::intptr_t>(p));
                        --sp;
                        break;
                    }
                } else if (op == JsOp_remainderValues) {
                    if (a >= 0 && b > 0) {
                        sp[-2] = JsValue_fromInt(a % b);
                        --sp;
                        break;
                    }
                }
            }
            double b = 0;
            double a = 0;
            CHECK(readNumber(cx, r, &b));
            CHECK(readNumber(cx, l, &a));
            double d;
            if (op == JsOp_subtractValues) {
                d = a - b;
            } else if (op == JsOp_multiplyValues) {
                d = a * b;
            } else if (op == JsOp_divideValues) {
                if (b == 0) {
                    if (a == 0 || std::isnan(a))
                        d = std::nan("");
                    else
                        d = (std::signbit(a) != std::signbit(b)) ? -HUGE_VAL : HUGE_VAL;
                } else {
                    d = a / b;
                }
            } else {
                if (b == 0)
                    d = std::nan("");
                else if (std::isfinite(a) && std::isinf(b))
                    d = a;
                else
                    d = std::fmod(a, b);
            }
            JsValue v;
            CHECK(storeNumber(cx, d, &v));
            sp[-2] = v;
            --sp;
            break;
        }
        case JsOp_bitwiseOr:
        case JsOp_bitwiseXor:
        case JsOp_bitwiseAnd:
        case JsOp_shiftLeft:
        case JsOp_shiftRightSigned:
        case JsOp_shiftRightUnsigned: {
            std::int32_t b = 0;
            CHECK(readInt32(cx, sp[-1], &b));
            double d;
            if (op == JsOp_shiftRightUnsigned) {
                std::uint32_t a = 0;
                if (JsValue_isInt(sp[-2]))
                    a = static_cast<std::uint32_t>(static_cast<std::int32_t>(JsValue_toInt(sp[-2])));
                else
                    CHECK(JsNumber_valueToUint32(cx, sp[-2], &a));
                d = static_cast<double>(a >> (b & 31));
            } else {
                std::int32_t a = 0;
                CHECK(readInt32(cx, sp[-2], &a));
                std::int32_t r;
                switch (op) {
                case JsOp_bitwiseOr: r = a | b; break;
                case JsOp_bitwiseXor: r = a ^ b; break;
                case JsOp_bitwiseAnd: r = a & b; break;
                case JsOp_shiftLeft:
                    r = static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << (b & 31));
                    break;
                default: r = a >> (b & 31); break;
                }
                d = r;
            }
            JsValue v;
            CHECK(storeNumber(cx, d, &v));
            sp[-2] = v;
            --sp;
            break;
        }
        case JsOp_negateValue: {
            JsValue v = sp[-1];
            if (JsValue_isInt(v) && JsValue_toInt(v) != 0) {
                sp[-1] = JsValue_fromInt(-JsValue_toInt(v));
                break;
            }
            double d = 0;
            CHECK(readNumber(cx, v, &d));
            CHECK(storeNumber(cx, -d, &sp[-1]));
            break;
        }
        case JsOp_toNumber: {
            JsValue v = sp[-1];
            if (JsValue_isNumber(v))
                break;
            double d = 0;
            CHECK(readNumber(cx, v, &d));
            CHECK(storeNumber(cx, d, &sp[-1]));
            break;
        }
        case JsOp_bitwiseNot: {
            std::int32_t a = 0;
            CHECK(readInt32(cx, sp[-1], &a));
            CHECK(storeNumber(cx, static_cast<double>(~a), &sp[-1]));
            break;
        }
        case JsOp_logicalNot: {
            bool b = false;
            CHECK(truthOf(cx, sp[-1], &b));
            sp[-1] = JsValue_fromBoolean(!b);
            break;
        }

        // ---------------------------------------------------------------
        // Comparisons
        case JsOp_lessThan:
        case JsOp_lessOrEqual:
        case JsOp_greaterThan:
        case JsOp_greaterOrEqual: {
            JsValue l = sp[-2];
            JsValue r = sp[-1];
            bool cond = false;
            if ((l & r & 1) != 0) {
                if (l != JsValue_void && r != JsValue_void) {
                    std::intptr_t a = JsValue_toInt(l);
                    std::intptr_t b = JsValue_toInt(r);
                    cond = op == JsOp_lessThan      ? a < b
                           : op == JsOp_lessOrEqual ? a <= b
                           : op == JsOp_greaterThan ? a > b
                                                    : a >= b;
                }
            } else {
                if (isNonNullObject(l)) {
                    CHECK(JsValue_toObject(l)->map->ops->defaultValue(cx, JsValue_toObject(l), JsType_number,
                                                                     &sp[-2]));
                    l = sp[-2];
                }
                if (isNonNullObject(r)) {
                    CHECK(JsValue_toObject(r)->map->ops->defaultValue(cx, JsValue_toObject(r), JsType_number,
                                                                     &sp[-1]));
                    r = sp[-1];
                }
                if (JsValue_isString(l) && JsValue_isString(r)) {
                    std::intptr_t c = JsString_compare(JsValue_toString(l), JsValue_toString(r));
                    cond = op == JsOp_lessThan      ? c < 0
                           : op == JsOp_lessOrEqual ? c <= 0
                           : op == JsOp_greaterThan ? c > 0
                                                    : c >= 0;
                } else {
                    double a = 0;
                    double b = 0;
                    CHECK(readNumber(cx, l, &a));
                    CHECK(readNumber(cx, r, &b));
                    cond = op == JsOp_lessThan      ? a < b
                           : op == JsOp_lessOrEqual ? a <= b
                           : op == JsOp_greaterThan ? a > b
                                                    : a >= b;
                }
            }
            sp[-2] = JsValue_fromBoolean(cond);
            --sp;
            break;
        }
        case JsOp_looseEqual:
        case JsOp_looseNotEqual: {
            JsValue l = sp[-2];
            JsValue r = sp[-1];
            bool cond;
            unsigned lt = l & JsValue_tagMask;
            unsigned rtag = r & JsValue_tagMask;
            if (lt == rtag) {
                if (JsValue_isString(l))
                    cond = JsString_compare(JsValue_toString(l), JsValue_toString(r)) == 0;
                else if (JsValue_isDouble(l))
                    cond = *JsValue_toDoublePointer(l) == *JsValue_toDoublePointer(r);
                else
                    cond = l == r;
            } else if (l == JsValue_null || l == JsValue_void) {
                cond = r == JsValue_null || r == JsValue_void;
            } else if (r == JsValue_null || r == JsValue_void) {
                cond = false;
            } else {
                if (JsValue_isObject(l)) {
                    CHECK(JsValue_toObject(l)->map->ops->defaultValue(cx, JsValue_toObject(l), JsType_void, &sp[-2]));
                    l = sp[-2];
                } else if (JsValue_isObject(r)) {
                    CHECK(JsValue_toObject(r)->map->ops->defaultValue(cx, JsValue_toObject(r), JsType_void, &sp[-1]));
                    r = sp[-1];
                }
                if (JsValue_isString(l) && JsValue_isString(r)) {
                    cond = JsString_compare(JsValue_toString(l), JsValue_toString(r)) == 0;
                } else {
                    double a = 0;
                    double b = 0;
                    CHECK(readNumber(cx, l, &a));
                    CHECK(readNumber(cx, r, &b));
                    cond = a == b;
                }
            }
            if (op == JsOp_looseNotEqual)
                cond = !cond;
            sp[-2] = JsValue_fromBoolean(cond);
            --sp;
            break;
        }
        case JsOp_strictEqual:
        case JsOp_strictNotEqual: {
            bool cond = JsInterp_strictlyEqual(sp[-2], sp[-1]);
            if (op == JsOp_strictNotEqual)
                cond = !cond;
            sp[-2] = JsValue_fromBoolean(cond);
            --sp;
            break;
        }
        case JsOp_typeNameOf: {
            JsType type = Js_getValueType(cx, sp[-1]);
            sp[-1] = JsAtom_key(rt->atomState.typeAtoms[type]);
            break;
        }
        case JsOp_hasProperty: {
            JsValue r = sp[-1];
            if (!isNonNullObject(r)) {
                Js_reportErrorNumber(cx, kLookup, nullptr, 27, describe(cx, r));
                FAIL();
            }
            JsId id = 0;
            CHECK(keyToId(cx, sp[-2], &id));
            JsObject* obj = JsValue_toObject(r);
            JsObject* holder = nullptr;
            JsPropertyNode* node = nullptr;
            CHECK(obj->map->ops->lookupProperty(cx, obj, id, &holder, &node));
            sp[-2] = JsValue_fromBoolean(node != nullptr);
            --sp;
            if (node != nullptr)
                JsObject_dropProperty(cx, holder, node);
            break;
        }
        case JsOp_testInstance: {
            JsValue r = sp[-1];
            JsObject* obj = isNonNullObject(r) ? JsValue_toObject(r) : nullptr;
            if (obj == nullptr || obj->map->ops->hasInstance == nullptr) {
                Js_reportErrorNumber(cx, kLookup, nullptr, 31, describe(cx, r));
                FAIL();
            }
            bool b = false;
            CHECK(obj->map->ops->hasInstance(cx, obj, sp[-2], &b));
            sp[-2] = JsValue_fromBoolean(b);
            --sp;
            break;
        }

        // ---------------------------------------------------------------
        // Branches
        case JsOp_jump:
            length = JsBytecode_s16(pc + 1);
            BRANCH_BACK();
            break;
        case JsOp_jumpWide:
            length = JsBytecode_s32(pc + 1);
            BRANCH_BACK();
            break;
        case JsOp_jumpIfFalse:
        case JsOp_jumpIfTrue:
        case JsOp_jumpIfFalseWide:
        case JsOp_jumpIfTrueWide: {
            bool b = false;
            CHECK(truthOf(cx, sp[-1], &b));
            --sp;
            bool want = op == JsOp_jumpIfTrue || op == JsOp_jumpIfTrueWide;
            if (b == want) {
                length = op == JsOp_jumpIfFalse || op == JsOp_jumpIfTrue ? JsBytecode_s16(pc + 1)
                                                                         : JsBytecode_s32(pc + 1);
                BRANCH_BACK();
            }
            break;
        }
        case JsOp_orJump:
        case JsOp_andJump:
        case JsOp_orJumpWide:
        case JsOp_andJumpWide: {
            bool b = false;
            CHECK(truthOf(cx, sp[-1], &b));
            bool want = op == JsOp_orJump || op == JsOp_orJumpWide;
            if (b == want)
                length = op == JsOp_orJump || op == JsOp_andJump ? JsBytecode_s16(pc + 1) : JsBytecode_s32(pc + 1);
            else
                --sp;
            break;
        }
        case JsOp_caseJump:
        case JsOp_caseJumpWide: {
            bool equal = JsInterp_strictlyEqual(sp[-2], sp[-1]);
            --sp;
            if (equal) {
                --sp;
                length = op == JsOp_caseJump ? JsBytecode_s16(pc + 1) : JsBytecode_s32(pc + 1);
                BRANCH_BACK();
            }
            break;
        }
        case JsOp_defaultJump:
        case JsOp_defaultJumpWide:
            --sp;
            length = op == JsOp_defaultJump ? JsBytecode_s16(pc + 1) : JsBytecode_s32(pc + 1);
            BRANCH_BACK();
            break;
        case JsOp_jumpByTable:
        case JsOp_jumpByTableWide: {
            bool wide = op == JsOp_jumpByTableWide;
            const std::uint8_t* at = pc + 1;
            length = wide ? JsBytecode_s32(at) : JsBytecode_s16(at);
            at += wide ? 4 : 2;
            std::int32_t low = JsBytecode_s16(at);
            std::int32_t high = JsBytecode_s16(at + 2);
            at += 4;
            JsValue v = *--sp;
            bool selects = false;
            std::int32_t i = 0;
            unsigned version = cx->version & 0xFFF;
            if (version != 0 && version < 140) {
                CHECK(JsNumber_valueToInt32(cx, v, &i));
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
                        length = off;
                }
            }
            break;
        }
        case JsOp_jumpByLookup:
        case JsOp_jumpByLookupWide: {
            bool wide = op == JsOp_jumpByLookupWide;
            const std::uint8_t* at = pc + 1;
            length = wide ? JsBytecode_s32(at) : JsBytecode_s16(at);
            at += wide ? 4 : 2;
            unsigned count = JsBytecode_u16(at);
            at += 2;
            JsValue v = *--sp;
            if (JsValue_isObject(v) || v == JsValue_void)
                break;
            for (unsigned k = 0; k < count; ++k, at += wide ? 6 : 4) {
                unsigned index = JsBytecode_u16(at);
                if (index >= script->atomCount) {
                    JsAtomMap map{script->atomVector, script->atomCount};
                    (void)JsAtom_getFromMap(cx, &map, index);
                    FAIL();
                }
                JsValue key = JsAtom_key(script->atomVector[index]);
                bool match;
                if (JsValue_isString(v))
                    match = key == v ||
                            (JsValue_isString(key) && JsString_compare(JsValue_toString(v), JsValue_toString(key)) == 0);
                else if (JsValue_isDouble(v))
                    match = JsValue_isDouble(key) && *JsValue_toDoublePointer(key) == *JsValue_toDoublePointer(v);
                else
                    match = key == v;
                if (match) {
                    length = wide ? JsBytecode_s32(at + 2) : JsBytecode_s16(at + 2);
                    break;
                }
            }
            break;
        }

        // ---------------------------------------------------------------
        // Exceptions, finally subroutines, returns
        case JsOp_throwValue:
            cx->throwing = true;
            cx->exception = *--sp;
            FAIL();
        case JsOp_pushException:
            *sp++ = cx->exception;
            cx->throwing = false;
            cx->throwSiteSet = false;
            break;
        case JsOp_resumeThrowing:
            cx->throwing = true;
            break;
        case JsOp_callFinally:
        case JsOp_callFinallyWide:
            if (cx->throwing) {
                *sp++ = cx->exception;
                cx->throwing = false;
            } else {
                *sp++ = kNoException;
            }
            *sp++ = JsValue_fromInt(pc + length - script->main);
            length = op == JsOp_callFinally ? JsBytecode_s16(pc + 1) : JsBytecode_s32(pc + 1);
            break;
        case JsOp_returnFromFinally: {
            JsValue offset = *--sp;
            JsValue slot = *--sp;
            if (slot == kNoException) {
                pc = script->main + JsValue_toInt(offset);
                length = 0;
            } else {
                cx->throwing = true;
                cx->exception = slot;
                FAIL();
            }
            break;
        }
        case JsOp_resetStack: {
            unsigned n = JsBytecode_u16(pc + 1);
            sp = fp->stackBase + n;
            JsObject* chain = fp->scopeChain;
            const JsClass* withClass = JsObject_getWithClass(cx);
            while (chain != nullptr && JsObject_getClass(chain) == withClass &&
                   chain->slots[JsSlot_private] == (reinterpret_cast<JsValue>(fp) | 1) &&
                   JsValue_toInt(chain->slots[JsSlot_private + 1]) >= static_cast<std::intptr_t>(n))
                chain = JsObject_getParentSlot(chain);
            fp->scopeChain = chain;
            break;
        }
        case JsOp_storeReturnValue:
            fp->returnValue = *--sp;
            break;
        case JsOp_returnStoredValue:
            ok = true;
            goto endOfFrame;
        case JsOp_returnTopValue:
            if (onBranch != nullptr) {
                SYNC_SP();
                if (!onBranch(cx, script))
                    FAIL();
            }
            fp->returnValue = *--sp;
            ok = true;
            goto endOfFrame;

        // ---------------------------------------------------------------
        // With scopes
        case JsOp_pushWithScope: {
            JsObject* obj = nullptr;
            CHECK(toObjectInPlace(cx, &sp[-1], &obj));
            JsObject* with = JsObject_newWithObject(cx, obj, fp->scopeChain,
                                                    static_cast<int>(sp - fp->stackBase - 1));
            CHECK(with != nullptr);
            sp[-1] = JsValue_fromObject(with);
            fp->scopeChain = with;
            break;
        }
        case JsOp_popWithScope: {
            JsValue v = *--sp;
            if (isNonNullObject(v)) {
                JsObject* with = JsValue_toObject(v);
                fp->scopeChain = JsObject_getParentSlot(with);
                Js_setPrivate(cx, with, nullptr);
            }
            break;
        }

        // ---------------------------------------------------------------
        // Debugger traps
        case JsOp_debuggerTrap: {
            JsValue rv = JsValue_void;
            SYNC_SP();
            int status = JsDebug_handleTrap(cx, script, pc, &rv);
            if (status == 0)
                FAIL();
            if (status == 1) {
                op = static_cast<unsigned>(JsValue_toInt(rv)) & 0xFF;
                goto redispatch;
            }
            if (status == 2) {
                fp->returnValue = rv;
                ok = true;
                goto endOfFrame;
            }
            if (status == 3) {
                cx->throwing = true;
                cx->exception = rv;
                FAIL();
            }
            length = 1;
            break;
        }

        case JsOp_atomIndex24Prefix: {
            unsigned index = JsBytecode_u24(pc + 1);
            unsigned target = pc[4];
            switch (target) {
            case JsOp_initConstant:
            case JsOp_pushNumberConstant:
            case JsOp_pushStringConstant:
            case JsOp_defineNestedFunction:
            case JsOp_exportVariable:
            case JsOp_pushObjectConstant:
            case JsOp_findNameScope:
            case JsOp_declareFunction:
            case JsOp_declareConstant:
            case JsOp_declareVariable:
            case JsOp_pushFunctionObject:
            case JsOp_pushNamedFunctionObject:
            case JsOp_bindCatchVariable:
            case JsOp_storeLocalFunction:
            case JsOp_pushRegExp:
                prefixed = true;
                prefixIndex = index;
                op = target;
                goto redispatch;
            default:
                length = 5;
                break;
            }
            break;
        }

        // ---------------------------------------------------------------
        // Names
        case JsOp_getName: {
            JsAtomMap map{script->atomVector, script->atomCount};
            unsigned index = ATOM_INDEX();
            if (index >= script->atomCount) {
                (void)JsAtom_getFromMap(cx, &map, index);
                FAIL();
            }
            JsAtom* atom = script->atomVector[index];
            JsId id = JsId_fromAtom(atom);
            JsObject* scopeObj = nullptr;
            JsObject* holder = nullptr;
            JsPropertyNode* node = nullptr;
            CHECK(JsObject_findPropertyFrom(cx, fp->scopeChain, id, &scopeObj, &holder, &node));
            if (node == nullptr) {
                if (followedByTypeof(pc, end)) {
                    *sp++ = JsValue_void;
                    objReg = nullptr;
                    break;
                }
                const char* name = JsAtom_toPrintable(cx, atom);
                JsContext_reportNotDefined(cx, name != nullptr ? name : "");
                FAIL();
            }
            JsValue v = JsValue_void;
            if (JsObject_isNative(cx, scopeObj) && JsObject_isNative(cx, holder)) {
                bool got = readThroughNode(cx, holder, scopeObj, node, &v);
                JsObject_dropProperty(cx, holder, node);
                CHECK(got);
            } else {
                JsObject_dropProperty(cx, holder, node);
                CHECK(scopeObj->map->ops->readProperty(cx, scopeObj, id, &v));
            }
            *sp++ = v;
            objReg = scopeObj;
            break;
        }
        case JsOp_findNameScope24: {
            unsigned index = JsBytecode_u24(pc + 1);
            if (index >= script->atomCount) {
                JsAtomMap map{script->atomVector, script->atomCount};
                (void)JsAtom_getFromMap(cx, &map, index);
                FAIL();
            }
            JsAtom* atom = script->atomVector[index];
            JsObject* obj = JsObject_findIdentifierBase(cx, fp->scopeChain, JsId_fromAtom(atom));
            CHECK(obj != nullptr);
            *sp++ = JsValue_fromObject(obj);
            *sp++ = JsAtom_key(atom);
            objReg = obj;
            break;
        }
        case JsOp_assignName: {
            JsAtom* atomHere_ = nullptr;
            LOAD_ATOM(atomHere_);
            JsAtom* atom = atomHere_;
            JsObject* obj = JsValue_toObject(sp[-2]);
            JsValue v = sp[-1];
            CHECK(cachedSet(cx, obj, JsId_fromAtom(atom), &v));
            sp[-2] = sp[-1];
            --sp;
            objReg = nullptr;
            break;
        }
        case JsOp_deleteName: {
            JsAtom* atomHere_ = nullptr;
            LOAD_ATOM(atomHere_);
            JsId id = JsId_fromAtom(atomHere_);
            JsObject* scopeObj = nullptr;
            JsObject* holder = nullptr;
            JsPropertyNode* node = nullptr;
            CHECK(JsObject_findPropertyFrom(cx, fp->scopeChain, id, &scopeObj, &holder, &node));
            if (node == nullptr) {
                // A function without a Call object still has its permanent
                // arguments; any other name that is not found deletes.
                bool kept = atomHere_ == cx->runtime->atomState.argumentsAtom && fp->function != nullptr;
                *sp++ = kept ? JsValue_false : JsValue_true;
                break;
            }
            JsObject_dropProperty(cx, holder, node);
            JsValue rv = JsValue_true;
            CHECK(scopeObj->map->ops->removeProperty(cx, scopeObj, id, &rv));
            *sp++ = rv;
            break;
        }
        case JsOp_preIncrementName:
        case JsOp_preDecrementName:
        case JsOp_postIncrementName:
        case JsOp_postDecrementName: {
            JsAtom* atomHere_ = nullptr;
            LOAD_ATOM(atomHere_);
            JsAtom* atom = atomHere_;
            JsId id = JsId_fromAtom(atom);
            JsObject* scopeObj = nullptr;
            JsObject* holder = nullptr;
            JsPropertyNode* node = nullptr;
            CHECK(JsObject_findPropertyFrom(cx, fp->scopeChain, id, &scopeObj, &holder, &node));
            if (node == nullptr) {
                const char* name = JsAtom_toPrintable(cx, atom);
                JsContext_reportNotDefined(cx, name != nullptr ? name : "");
                FAIL();
            }
            JsObject_dropProperty(cx, holder, node);
            JsValue rv;
            CHECK(incrementProperty(cx, fp, scopeObj, id, OpcodeSpecTable[op].format, &rv));
            *sp++ = rv;
            objReg = scopeObj;
            break;
        }

        // ---------------------------------------------------------------
        // Properties and elements
        case JsOp_getProperty: {
            JsAtom* atomHere_ = nullptr;
            LOAD_ATOM(atomHere_);
            JsId id = JsId_fromAtom(atomHere_);
            JsObject* obj = nullptr;
            CHECK(toObjectInPlace(cx, &sp[-1], &obj));
            JsValue v = JsValue_void;
            CHECK(cachedGet(cx, obj, id, &v));
            sp[-1] = v;
            objReg = obj;
            break;
        }
        case JsOp_getElement: {
            JsId id = 0;
            CHECK(keyToId(cx, sp[-1], &id));
            JsObject* obj = nullptr;
            CHECK(toObjectInPlace(cx, &sp[-2], &obj));
            JsValue v = JsValue_void;
            CHECK(cachedGet(cx, obj, id, &v));
            --sp;
            sp[-1] = v;
            objReg = obj;
            break;
        }
        case JsOp_setProperty: {
            JsAtom* atomHere_ = nullptr;
            LOAD_ATOM(atomHere_);
            JsId id = JsId_fromAtom(atomHere_);
            JsObject* obj = nullptr;
            CHECK(toObjectInPlace(cx, &sp[-2], &obj));
            JsValue v = sp[-1];
            CHECK(cachedSet(cx, obj, id, &v));
            sp[-2] = sp[-1];
            --sp;
            objReg = nullptr;
            break;
        }
        case JsOp_setElement: {
            JsId id = 0;
            CHECK(keyToId(cx, sp[-2], &id));
            JsObject* obj = nullptr;
            CHECK(toObjectInPlace(cx, &sp[-3], &obj));
            JsValue v = sp[-1];
            CHECK(cachedSet(cx, obj, id, &v));
            sp[-3] = sp[-1];
            sp -= 2;
            objReg = nullptr;
            break;
        }
        case JsOp_deleteProperty: {
            JsAtom* atomHere_ = nullptr;
            LOAD_ATOM(atomHere_);
            JsId id = JsId_fromAtom(atomHere_);
            JsObject* obj = nullptr;
            CHECK(toObjectInPlace(cx, &sp[-1], &obj));
            JsValue rv = JsValue_true;
            CHECK(obj->map->ops->removeProperty(cx, obj, id, &rv));
            sp[-1] = rv;
            break;
        }
        case JsOp_deleteElement: {
            JsId id = 0;
            CHECK(keyToId(cx, sp[-1], &id));
            JsObject* obj = nullptr;
            CHECK(toObjectInPlace(cx, &sp[-2], &obj));
            JsValue rv = JsValue_true;
            CHECK(obj->map->ops->removeProperty(cx, obj, id, &rv));
            --sp;
            sp[-1] = rv;
            break;
        }
        case JsOp_preIncrementProperty:
        case JsOp_preDecrementProperty:
        case JsOp_postIncrementProperty:
        case JsOp_postDecrementProperty: {
            JsAtom* atomHere_ = nullptr;
            LOAD_ATOM(atomHere_);
            JsId id = JsId_fromAtom(atomHere_);
            JsObject* obj = nullptr;
            CHECK(toObjectInPlace(cx, &sp[-1], &obj));
            JsValue rv;
            CHECK(incrementProperty(cx, fp, obj, id, OpcodeSpecTable[op].format, &rv));
            sp[-1] = rv;
            objReg = obj;
            break;
        }
        case JsOp_preIncrementElement:
        case JsOp_preDecrementElement:
        case JsOp_postIncrementElement:
        case JsOp_postDecrementElement: {
            JsId id = 0;
            CHECK(keyToId(cx, sp[-1], &id));
            JsObject* obj = nullptr;
            CHECK(toObjectInPlace(cx, &sp[-2], &obj));
            JsValue rv;
            CHECK(incrementProperty(cx, fp, obj, id, OpcodeSpecTable[op].format, &rv));
            --sp;
            sp[-1] = rv;
            objReg = obj;
            break;
        }

        // ---------------------------------------------------------------
        // Frame slots
        case JsOp_getArgument:
            *sp++ = fp->argv[JsBytecode_u16(pc + 1)];
            objReg = nullptr;
            break;
        case JsOp_setArgument:
            fp->argv[JsBytecode_u16(pc + 1)] = sp[-1];
            rt->gcPoke = true;
            objReg = nullptr;
            break;
        case JsOp_getLocal:
            *sp++ = fp->variables[JsBytecode_u16(pc + 1)];
            objReg = nullptr;
            break;
        case JsOp_setLocal:
            fp->variables[JsBytecode_u16(pc + 1)] = sp[-1];
            rt->gcPoke = true;
            objReg = nullptr;
            break;
        case JsOp_preIncrementArgument:
        case JsOp_preDecrementArgument:
        case JsOp_postIncrementArgument:
        case JsOp_postDecrementArgument: {
            JsValue rv;
            CHECK(incrementSlot(cx, &fp->argv[JsBytecode_u16(pc + 1)], OpcodeSpecTable[op].format, &rv));
            *sp++ = rv;
            break;
        }
        case JsOp_preIncrementLocal:
        case JsOp_preDecrementLocal:
        case JsOp_postIncrementLocal:
        case JsOp_postDecrementLocal: {
            JsValue rv;
            CHECK(incrementSlot(cx, &fp->variables[JsBytecode_u16(pc + 1)], OpcodeSpecTable[op].format, &rv));
            *sp++ = rv;
            break;
        }

        // ---------------------------------------------------------------
        // Global slots
        case JsOp_readGlobalSlot: {
            unsigned index = JsBytecode_u16(pc + 1);
            JsValue cached = index < fp->variableCount ? fp->variables[index] : 0;
            if (cached == 0) {
                op = JsOp_getName;
                goto redispatch;
            }
            *sp++ = fp->variablesObject->slots[JsValue_toInt(cached)];
            objReg = fp->variablesObject;
            break;
        }
        case JsOp_writeGlobalSlot: {
            unsigned index = JsBytecode_u16(pc + 1);
            JsValue cached = index < fp->variableCount ? fp->variables[index] : 0;
            if (cached != 0) {
                fp->variablesObject->slots[JsValue_toInt(cached)] = sp[-1];
                rt->gcPoke = true;
            } else {
                JsValue v = sp[-1];
                JsAtom* atomHere_ = nullptr;
                LOAD_ATOM(atomHere_);
                JsObject* vars = variablesOf(cx, fp);
                CHECK(vars != nullptr);
                CHECK(cachedSet(cx, vars, JsId_fromAtom(atomHere_), &v));
            }
            objReg = nullptr;
            break;
        }
        case JsOp_preIncrementGlobalSlot:
        case JsOp_preDecrementGlobalSlot:
        case JsOp_postIncrementGlobalSlot:
        case JsOp_postDecrementGlobalSlot: {
            unsigned index = JsBytecode_u16(pc + 1);
            JsValue cached = index < fp->variableCount ? fp->variables[index] : 0;
            if (cached == 0) {
                op = op == JsOp_preIncrementGlobalSlot   ? JsOp_preIncrementName
                     : op == JsOp_preDecrementGlobalSlot ? JsOp_preDecrementName
                     : op == JsOp_postIncrementGlobalSlot ? JsOp_postIncrementName
                                                          : JsOp_postDecrementName;
                goto redispatch;
            }
            JsValue rv;
            CHECK(incrementSlot(cx, &fp->variablesObject->slots[JsValue_toInt(cached)], OpcodeSpecTable[op].format,
                                &rv));
            *sp++ = rv;
            break;
        }

        // ---------------------------------------------------------------
        // Calls and construction
        case JsOp_callFunction:
        case JsOp_callEval: {
            unsigned argc = JsBytecode_u16(pc + 1);
            JsValue* vp = sp - (argc + 2);
            JsValue callee = vp[0];
            JsFunction* fun = nullptr;
            if (isNonNullObject(callee) && JsObject_getClass(JsValue_toObject(callee)) == JsFunction_getClass(cx))
                fun = JsFunction_ofObject(cx, JsValue_toObject(callee));
            if (fun != nullptr && fun->interpreted != 0 && fun->script != nullptr && (fun->flags & 0xC0) == 0 &&
                argc >= std::size_t{fun->nargs} + fun->extra) {
                if (inlineCount >= kInlineLimit) {
                    Js_reportErrorNumber(cx, kLookup, nullptr, 26);
                    FAIL();
                }
                JsScript* callee_script = fun->script;
                std::size_t depth = callee_script->depth;
                void* inlineMark = nullptr;
                JsValue* block =
                    JsStack_allocate(cx, kInlineRecordSlots + fun->nvars + 2 * depth, &inlineMark);
                CHECK(block != nullptr);
                auto* record = reinterpret_cast<InlineFrame*>(block);
                std::memset(static_cast<void*>(record), 0, sizeof *record);
                record->mark = inlineMark;
                JsFrame* nf = &record->frame;
                nf->script = callee_script;
                nf->function = fun;
                nf->argc = argc;
                nf->argv = vp + 2;
                nf->returnValue = JsValue_void;
                nf->variableCount = fun->nvars;
                nf->variables = block + kInlineRecordSlots;
                nf->down = fp;
                nf->scopeChain = JsObject_getParentSlot(JsValue_toObject(callee));
                JsObject* thisObj = isNonNullObject(vp[1]) ? JsValue_toObject(vp[1]) : nullptr;
                if (!JsInterp_computeThis(cx, thisObj, nf)) {
                    JsStack_release(cx, inlineMark);
                    FAIL();
                }
                for (std::size_t i = 0; i < fun->nvars; ++i)
                    nf->variables[i] = JsValue_void;
                nf->stackBase = nf->variables + fun->nvars + depth;
                nf->sp = nf->stackBase;
                record->callerVersion = cx->version;
                if (cx->version == currentVersion) {
                    currentVersion = callee_script->version;
                    if (cx->version != currentVersion)
                        JsContext_setVersionWord(cx, currentVersion);
                }
                fp = nf;
                cx->frame = nf;
                script = callee_script;
                pc = script->code;
                end = script->code + script->length;
                sp = nf->sp;
                ++inlineCount;
                objReg = nullptr;
                continue;
            }
            SYNC_SP();
            ok = JsInterp_invoke(cx, argc, 0);
            RELOAD_SP();
            if (!ok)
                goto failure;
            objReg = nullptr;
            if (cx->secondResultSet) {
                JsValue key = cx->secondResult;
                cx->secondResultSet = false;
                *sp++ = key;
                JsId id = 0;
                CHECK(keyToId(cx, key, &id));
                JsObject* obj = nullptr;
                CHECK(toObjectInPlace(cx, &sp[-2], &obj));
                JsValue v = JsValue_void;
                CHECK(obj->map->ops->readProperty(cx, obj, id, &v));
                --sp;
                sp[-1] = v;
            }
            break;
        }
        case JsOp_callAsReference: {
            unsigned argc = JsBytecode_u16(pc + 1);
            SYNC_SP();
            ok = JsInterp_invoke(cx, argc, 0);
            RELOAD_SP();
            if (!ok)
                goto failure;
            objReg = nullptr;
            if (!cx->secondResultSet) {
                Js_reportErrorNumber(cx, kLookup, nullptr, 129);
                FAIL();
            }
            *sp++ = cx->secondResult;
            cx->secondResultSet = false;
            break;
        }
        case JsOp_beginInitialiser:
        case JsOp_constructObject: {
            unsigned argc = 0;
            if (op == JsOp_beginInitialiser)
                ++fp->sharpNesting;
            else
                argc = JsBytecode_u16(pc + 1);
            JsValue* vp = sp - (argc + 2);
            JsValue callee = vp[0];
            JsFunction* fun = nullptr;
            JsObject* calleeObj = isNonNullObject(callee) ? JsValue_toObject(callee) : nullptr;
            bool selfConstructing = calleeObj != nullptr && JsObject_getClass(calleeObj) != JsFunction_getClass(cx) &&
                                    calleeObj->map->ops->construct != nullptr;
            if (!selfConstructing) {
                fun = JsFunction_fromValue(cx, &vp[0], 1);
                CHECK(fun != nullptr);
                callee = vp[0];
                calleeObj = isNonNullObject(callee) ? JsValue_toObject(callee) : nullptr;
            }
            const JsClass* cls = JsObject_getObjectClass(cx);
            JsObject* proto = nullptr;
            JsObject* parent = nullptr;
            if (calleeObj != nullptr) {
                CHECK(calleeObj->map->ops->readProperty(cx, calleeObj, JsId_fromAtom(rt->atomState.prototypeAtom),
                                                        &vp[1]));
                proto = isNonNullObject(vp[1]) ? JsValue_toObject(vp[1]) : nullptr;
                parent = JsObject_getParentSlot(calleeObj);
                if (JsObject_getClass(calleeObj) == JsFunction_getClass(cx)) {
                    JsFunction* f = JsFunction_ofObject(cx, calleeObj);
                    if (f != nullptr && f->constructedClass != nullptr)
                        cls = f->constructedClass;
                }
            }
            JsObject* made = JsObject_create(cx, cls, proto, parent);
            CHECK(made != nullptr);
            vp[1] = JsValue_fromObject(made);
            SYNC_SP();
            ok = JsInterp_invoke(cx, argc, JsInvoke_constructing);
            RELOAD_SP();
            if (!ok) {
                cx->newborn[JsGcKind_object] = JsValue_null;
                goto failure;
            }
            if (isNonNullObject(vp[0])) {
                objReg = JsValue_toObject(vp[0]);
            } else {
                unsigned version = cx->version & 0xFFF;
                if (fun == nullptr && (version == 0 || version >= 130)) {
                    const char* text = JsString_valueToPrintable(cx, vp[0]);
                    Js_reportErrorNumber(cx, kLookup, nullptr, 28, text != nullptr ? text : "");
                    FAIL();
                }
                vp[0] = JsValue_fromObject(made);
                objReg = made;
            }
            break;
        }
        case JsOp_endInitialiser:
            if (fp->sharpNesting > 0 && --fp->sharpNesting == 0)
                fp->sharpObject = nullptr;
            cx->newborn[JsGcKind_object] = sp[-1];
            break;
        case JsOp_pushBaseObject: {
            JsObject* obj = objReg;
            if (obj == kLazyArguments) {
                obj = JsFunction_getArgumentsObject(cx, fp);
                CHECK(obj != nullptr);
            }
            *sp++ = JsValue_fromObject(obj);
            break;
        }
        case JsOp_pushThis: {
            JsObject* obj = fp->thisObject;
            if (obj != nullptr) {
                const JsClass* cls = JsObject_getClass(obj);
                if ((cls->flags & JsClass_extended) != 0) {
                    auto* ext = reinterpret_cast<const JsExtendedClass*>(cls);
                    if (ext->outerObject != nullptr) {
                        obj = ext->outerObject(cx, obj);
                        CHECK(obj != nullptr);
                    }
                }
            }
            *sp++ = JsValue_fromObject(obj);
            objReg = nullptr;
            break;
        }
        case JsOp_pushArguments: {
            JsValue v = JsValue_void;
            CHECK(JsFunction_getArgumentsValue(cx, fp, &v));
            *sp++ = v;
            break;
        }
        case JsOp_getArgumentsElement:
        case JsOp_getArgumentsLength: {
            JsId id = op == JsOp_getArgumentsElement ? JsId_fromInt(JsBytecode_u16(pc + 1))
                                                     : JsId_fromAtom(rt->atomState.lengthAtom);
            JsObject* obj = nullptr;
            JsValue v = JsValue_void;
            CHECK(JsFunction_getArgumentsProperty(cx, fp, id, &obj, &v));
            *sp++ = v;
            objReg = obj != nullptr ? obj : kLazyArguments;
            break;
        }

        // ---------------------------------------------------------------
        // Declarations, function objects, initialisers, for-in, import and
        // export, and the opcodes the prefix can lead to.
        default:
            goto prefixedBody;
        }
        goto advance;

    prefixedBody:
        switch (op) {
        case JsOp_initConstant: {
            JsAtom* atomHere_ = nullptr;
            LOAD_ATOM(atomHere_);
            JsId id = JsId_fromAtom(atomHere_);
            JsObject* vars = variablesOf(cx, fp);
            CHECK(vars != nullptr);
            JsPropertyNode* node = nullptr;
            CHECK(vars->map->ops->defineProperty(cx, vars, id, sp[-1], nullptr, nullptr,
                                                 JsProp_enumerate | JsProp_readOnly | JsProp_permanent, &node));
            if (node != nullptr)
                JsObject_dropProperty(cx, vars, node);
            break;
        }
        case JsOp_declareVariable:
        case JsOp_declareConstant: {
            unsigned index = ATOM_INDEX();
            JsId id = JsId_fromAtom(script->atomVector[index]);
            bool eval = (fp->flags & JsFrame_evalCode) != 0;
            unsigned attrs = JsProp_enumerate | (eval ? 0u : unsigned{JsProp_permanent}) |
                             (op == JsOp_declareConstant ? unsigned{JsProp_readOnly} : 0u);
            JsObject* vars = variablesOf(cx, fp);
            CHECK(vars != nullptr);
            JsObject* holder = nullptr;
            JsPropertyNode* node = nullptr;
            CHECK(JsInterp_checkRedeclaration(cx, vars, id, attrs, &holder, &node));
            if (node == nullptr) {
                CHECK(vars->map->ops->defineProperty(cx, vars, id, JsValue_void, nullptr, nullptr, attrs, &node));
                holder = vars;
            }
            if (node != nullptr) {
                // Global slots: the slot of a permanent variable of the
                // global code's own native variables object.
                if (!prefixed && index < script->globalVarCount && index < fp->variableCount && !eval &&
                    fp->function == nullptr && holder == vars && (node->attributes & JsProp_permanent) != 0 &&
                    JsObject_isNative(cx, vars) && slotInUse(vars, node) && node->getter == nullptr &&
                    node->setter == nullptr)
                    fp->variables[index] = JsValue_fromInt(node->slot);
                JsObject_dropProperty(cx, holder, node);
            }
            break;
        }
        case JsOp_declareFunction:
        case JsOp_defineNestedFunction: {
            JsAtom* atomHere_ = nullptr;
            LOAD_ATOM(atomHere_);
            JsValue fv = JsAtom_key(atomHere_);
            JsObject* funObj = JsValue_toObject(fv);
            JsObject* chain = fp->scopeChain;
            JsObject* clone = cloneForScope(cx, funObj, chain);
            CHECK(clone != nullptr);
            JsFunction* fun = JsFunction_ofObject(cx, clone);
            bool eval = (fp->flags & JsFrame_evalCode) != 0;
            unsigned attrs = JsProp_enumerate;
            if (op == JsOp_defineNestedFunction || !eval)
                attrs |= JsProp_permanent;
            JsObject* vars = variablesOf(cx, fp);
            CHECK(vars != nullptr);
            fp->scopeChain = clone;
            bool done = true;
            if (op == JsOp_declareFunction)
                done = JsInterp_checkRedeclaration(cx, vars, JsId_fromAtom(fun->name),
                                                   attrs | (fun->flags & (JsProp_getter | JsProp_setter)), nullptr,
                                                   nullptr);
            if (done)
                done = defineFunctionProperty(cx, vars, fun, clone, attrs);
            fp->scopeChain = chain;
            if (!done) {
                if (op == JsOp_defineNestedFunction)
                    cx->newborn[JsGcKind_object] = JsValue_null;
                FAIL();
            }
            break;
        }
        case JsOp_storeLocalFunction: {
            unsigned slot = prefixed ? JsBytecode_u16(pc + 5) : JsBytecode_u16(pc + 1);
            unsigned index = prefixed ? prefixIndex : JsBytecode_u16(pc + 3);
            if (prefixed)
                length = 7;
            JsObject* funObj = JsValue_toObject(JsAtom_key(script->atomVector[index]));
            JsObject* clone = cloneForScope(cx, funObj, fp->scopeChain);
            CHECK(clone != nullptr);
            fp->variables[slot] = JsValue_fromObject(clone);
            break;
        }
        case JsOp_pushFunctionObject: {
            JsAtom* atomHere_ = nullptr;
            LOAD_ATOM(atomHere_);
            JsObject* funObj = JsValue_toObject(JsAtom_key(atomHere_));
            JsObject* clone = cloneForScope(cx, funObj, fp->scopeChain);
            CHECK(clone != nullptr);
            *sp++ = JsValue_fromObject(clone);
            objReg = nullptr;
            break;
        }
        case JsOp_pushNamedFunctionObject: {
            JsAtom* atomHere_ = nullptr;
            LOAD_ATOM(atomHere_);
            JsObject* funObj = JsValue_toObject(JsAtom_key(atomHere_));
            JsObject* chain = fp->scopeChain;
            JsObject* scopeObj = JsObject_create(cx, JsObject_getObjectClass(cx), nullptr, chain);
            CHECK(scopeObj != nullptr);
            fp->scopeChain = scopeObj;
            JsObject* clone = JsFunction_cloneObject(cx, funObj, scopeObj);
            bool done = clone != nullptr;
            if (done) {
                fp->scopeChain = clone;
                JsFunction* fun = JsFunction_ofObject(cx, clone);
                done = defineFunctionProperty(cx, scopeObj, fun, clone,
                                              JsProp_enumerate | JsProp_readOnly | JsProp_permanent);
            }
            fp->scopeChain = chain;
            if (!done) {
                cx->newborn[JsGcKind_object] = JsValue_null;
                FAIL();
            }
            *sp++ = JsValue_fromObject(clone);
            objReg = nullptr;
            break;
        }
        case JsOp_pushRegExp: {
            JsAtom* atomHere_ = nullptr;
            LOAD_ATOM(atomHere_);
            JsObject* literal = JsValue_toObject(JsAtom_key(atomHere_));
            // The literal's object for this function object (or this run of
            // global code) and the running global object, made once.
            auto* re = static_cast<JsRegExp*>(Js_getPrivate(cx, literal));
            std::uint32_t cloneIndex = re != nullptr ? re->cloneIndex : 0;
            JsObject* callee = nullptr;
            JsValue held = JsValue_null;
            if (fp->function != nullptr && fp->argv != nullptr && isNonNullObject(fp->argv[-2])) {
                callee = JsValue_toObject(fp->argv[-2]);
                CHECK(Js_getReservedSlot(cx, callee, cloneIndex + JsClass_reservedCount(JsObject_getClass(callee)),
                                         &held));
            } else if (cloneIndex < fp->variableCount) {
                held = fp->variables[cloneIndex];
            }
            if (!isNonNullObject(held)) {
                JsObject* global = fp->scopeChain;
                while (global != nullptr && JsObject_getParentSlot(global) != nullptr)
                    global = JsObject_getParentSlot(global);
                JsObject* object = literal;
                if (global != nullptr && JsObject_getParentSlot(literal) != global) {
                    object = JsRegExp_cloneObject(cx, literal, global);
                    CHECK(object != nullptr);
                }
                held = JsValue_fromObject(object);
                if (callee != nullptr)
                    CHECK(Js_setReservedSlot(cx, callee, cloneIndex + JsClass_reservedCount(JsObject_getClass(callee)),
                                             held));
                else if (cloneIndex < fp->variableCount)
                    fp->variables[cloneIndex] = held;
            }
            *sp++ = held;
            objReg = nullptr;
            break;
        }
        case JsOp_bindCatchVariable: {
            JsAtom* atomHere_ = nullptr;
            LOAD_ATOM(atomHere_);
            JsId id = JsId_fromAtom(atomHere_);
            JsObject* obj = JsValue_toObject(sp[-2]);
            unsigned attrs = 0;
            CHECK(obj->map->ops->getAttributes(cx, obj, id, nullptr, &attrs));
            if ((attrs & (JsProp_readOnly | JsProp_permanent | JsProp_getter | JsProp_setter)) == 0) {
                JsPropertyNode* node = nullptr;
                CHECK(obj->map->ops->defineProperty(cx, obj, id, sp[-1], nullptr, nullptr, JsProp_permanent, &node));
                if (node != nullptr)
                    JsObject_dropProperty(cx, obj, node);
            }
            --sp;
            break;
        }
        case JsOp_initialiseProperty: {
            JsAtom* atomHere_ = nullptr;
            LOAD_ATOM(atomHere_);
            JsId id = JsId_fromAtom(atomHere_);
            JsObject* obj = JsValue_toObject(sp[-2]);
            JsValue v = sp[-1];
            CHECK(obj->map->ops->writeProperty(cx, obj, id, &v));
            --sp;
            break;
        }
        case JsOp_initialiseElement: {
            JsId id = 0;
            CHECK(keyToId(cx, sp[-2], &id));
            JsObject* obj = JsValue_toObject(sp[-3]);
            JsValue v = sp[-1];
            CHECK(obj->map->ops->writeProperty(cx, obj, id, &v));
            sp -= 2;
            break;
        }
        case JsOp_recordSharpObject: {
            unsigned n = JsBytecode_u16(pc + 1);
            if (fp->sharpObject == nullptr) {
                fp->sharpObject = Js_newArrayObject(cx, 0, nullptr);
                CHECK(fp->sharpObject != nullptr);
            }
            if (!isNonNullObject(sp[-1])) {
                char text[12];
                std::snprintf(text, sizeof text, "%u", n);
                Js_reportErrorNumber(cx, kLookup, nullptr, 29, text);
                FAIL();
            }
            JsValue v = sp[-1];
            CHECK(fp->sharpObject->map->ops->writeProperty(cx, fp->sharpObject, JsId_fromInt(n), &v));
            break;
        }
        case JsOp_pushSharpObject: {
            unsigned n = JsBytecode_u16(pc + 1);
            JsValue v = JsValue_void;
            if (fp->sharpObject != nullptr)
                CHECK(fp->sharpObject->map->ops->readProperty(cx, fp->sharpObject, JsId_fromInt(n), &v));
            if (!JsValue_isObject(v)) {
                char text[12];
                std::snprintf(text, sizeof text, "%u", n);
                Js_reportErrorNumber(cx, kLookup, nullptr, 30, text);
                FAIL();
            }
            *sp++ = v;
            break;
        }

        // For-in
        case JsOp_convertToObject: {
            JsValue v = sp[-1];
            if (!isNonNullObject(v)) {
                JsObject* obj = nullptr;
                CHECK(JsObject_fromValue(cx, v, &obj));
                sp[-1] = JsValue_fromObject(obj);
            }
            break;
        }
        case JsOp_nextKeyToArgument:
        case JsOp_nextKeyToLocal:
        case JsOp_nextKeyToName:
        case JsOp_nextKeyToProperty:
        case JsOp_nextKeyToElement: {
            std::ptrdiff_t i = op == JsOp_nextKeyToProperty ? -2 : -1;
            JsValue subjectValue = sp[i];
            auto finish = [&](bool stored) {
                if (op == JsOp_nextKeyToProperty)
                    --sp;
                *sp++ = JsValue_fromBoolean(stored);
            };
            if (subjectValue == JsValue_null || !JsValue_isObject(subjectValue)) {
                finish(false);
                break;
            }
            JsObject* subject = JsValue_toObject(subjectValue);
            JsValue* iterSlot = &sp[i - 1];
            JsObject* iter;
            JsObject* enumerated;
            JsValue state;
            // The name form stores into the object found when the step
            // begins.
            JsObject* nameTarget = nullptr;
            if (op == JsOp_nextKeyToName) {
                JsAtom* atomHere_ = nullptr;
                LOAD_ATOM(atomHere_);
                JsId nameId = JsId_fromAtom(atomHere_);
                JsObject* holder = nullptr;
                JsPropertyNode* node = nullptr;
                CHECK(JsObject_findPropertyFrom(cx, fp->scopeChain, nameId, &nameTarget, &holder, &node));
                if (node != nullptr)
                    JsObject_dropProperty(cx, holder, node);
            }
            if (*iterSlot == JsValue_void) {
                iter = JsObject_create(cx, propertyIteratorClass(cx), nullptr, nullptr);
                CHECK(iter != nullptr);
                iter->slots[JsSlot_parent] = subjectValue;
                iter->slots[JsSlot_private] = 0;
                *iterSlot = JsValue_fromObject(iter);
                CHECK(JsGc_addRootWithName(cx, &iter->slots[JsSlot_parent], "propobj->parent"));
                state = 0;
                CHECK(subject->map->ops->enumerate(cx, subject, JsEnumerate_start, &state, nullptr));
                iter->slots[JsSlot_private] = state;
                enumerated = subject;
            } else {
                iter = JsValue_toObject(*iterSlot);
                enumerated = JsObject_getParentSlot(iter);
                state = iter->slots[JsSlot_private];
            }
            JsId id = 0;
            bool found = false;
            for (;;) {
                if (state != 0 && state != JsValue_null) {
                    CHECK(enumerated->map->ops->enumerate(cx, enumerated, JsEnumerate_next, &state, &id));
                    iter->slots[JsSlot_private] = state;
                }
                if (state != 0 && state != JsValue_null) {
                    JsObject* holder = nullptr;
                    JsPropertyNode* node = nullptr;
                    CHECK(subject->map->ops->lookupProperty(cx, subject, id, &holder, &node));
                    if (node == nullptr)
                        continue;
                    JsObject_dropProperty(cx, holder, node);
                    if (holder == enumerated) {
                        found = true;
                        break;
                    }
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
                JsObject* proto = JsObject_getProto(enumerated);
                if (proto == nullptr)
                    break;
                state = 0;
                CHECK(proto->map->ops->enumerate(cx, proto, JsEnumerate_start, &state, nullptr));
                iter->slots[JsSlot_private] = state;
                iter->slots[JsSlot_parent] = JsValue_fromObject(proto);
                enumerated = proto;
            }
            if (!found) {
                iter->slots[JsSlot_private] = 0;
                finish(false);
                break;
            }
            JsValue key;
            if (JsId_isAtom(id)) {
                key = JsAtom_key(JsId_toAtom(id));
            } else if (JsId_isInt(id)) {
                if ((cx->version & 0xFFF) == 120) {
                    key = id;
                } else {
                    JsString* s = JsNumber_toString(cx, static_cast<double>(JsValue_toInt(id)));
                    CHECK(s != nullptr);
                    key = JsValue_fromString(s);
                }
            } else {
                key = JsId_toValue(id);
            }
            switch (op) {
            case JsOp_nextKeyToArgument:
                fp->argv[JsBytecode_u16(pc + 1)] = key;
                break;
            case JsOp_nextKeyToLocal:
                fp->variables[JsBytecode_u16(pc + 1)] = key;
                break;
            case JsOp_nextKeyToElement:
                *sp++ = key;
                break;
            case JsOp_nextKeyToName: {
                JsAtom* atomHere_ = nullptr;
                LOAD_ATOM(atomHere_);
                JsId nameId = JsId_fromAtom(atomHere_);
                JsValue v = key;
                fp->flags |= JsFrame_assigning;
                bool done = nameTarget->map->ops->writeProperty(cx, nameTarget, nameId, &v);
                fp->flags &= ~std::uintptr_t{JsFrame_assigning};
                CHECK(done);
                break;
            }
            default: {
                JsAtom* atomHere_ = nullptr;
                LOAD_ATOM(atomHere_);
                JsId nameId = JsId_fromAtom(atomHere_);
                JsObject* target = nullptr;
                CHECK(toObjectInPlace(cx, &sp[-1], &target));
                JsValue v = key;
                fp->flags |= JsFrame_assigning;
                bool done = target->map->ops->writeProperty(cx, target, nameId, &v);
                fp->flags &= ~std::uintptr_t{JsFrame_assigning};
                CHECK(done);
                break;
            }
            }
            finish(true);
            break;
        }
        case JsOp_assignForInElement: {
            JsId id = 0;
            CHECK(keyToId(cx, sp[-1], &id));
            JsObject* obj = nullptr;
            CHECK(toObjectInPlace(cx, &sp[-2], &obj));
            JsValue v = sp[-3];
            CHECK(obj->map->ops->writeProperty(cx, obj, id, &v));
            sp -= 3;
            break;
        }

        // Export and import
        case JsOp_exportAllVariables: {
            JsObject* vars = variablesOf(cx, fp);
            CHECK(vars != nullptr);
            JsIdArray* ids = Js_enumerate(cx, vars);
            CHECK(ids != nullptr);
            bool done = true;
            for (std::intptr_t k = 0; k < ids->length && done; ++k) {
                JsObject* holder = nullptr;
                JsPropertyNode* node = nullptr;
                done = vars->map->ops->lookupProperty(cx, vars, ids->ids[k], &holder, &node);
                if (done && node != nullptr)
                    done = addExported(cx, vars, ids->ids[k], holder, node);
            }
            Js_free(cx, ids);
            CHECK(done);
            break;
        }
        case JsOp_exportVariable: {
            JsAtom* atomHere_ = nullptr;
            LOAD_ATOM(atomHere_);
            JsId id = JsId_fromAtom(atomHere_);
            JsObject* vars = variablesOf(cx, fp);
            CHECK(vars != nullptr);
            JsObject* holder = nullptr;
            JsPropertyNode* node = nullptr;
            CHECK(vars->map->ops->lookupProperty(cx, vars, id, &holder, &node));
            if (node != nullptr) {
                CHECK(addExported(cx, vars, id, holder, node));
            } else {
                CHECK(vars->map->ops->defineProperty(cx, vars, id, JsValue_void, nullptr, nullptr, JsProp_exported,
                                                     &node));
                if (node != nullptr)
                    JsObject_dropProperty(cx, vars, node);
            }
            break;
        }
        case JsOp_importAllFrom:
        case JsOp_importNamed: {
            JsObject* obj = nullptr;
            CHECK(toObjectInPlace(cx, &sp[-1], &obj));
            JsAtom* atomHere_ = nullptr;
            LOAD_ATOM(atomHere_);
            JsId id = op == JsOp_importAllFrom ? JsValue_void : JsId_fromAtom(atomHere_);
            CHECK(JsInterp_importProperty(cx, obj, id));
            --sp;
            break;
        }
        case JsOp_importKeyed: {
            JsId id = 0;
            CHECK(keyToId(cx, sp[-1], &id));
            JsObject* obj = nullptr;
            CHECK(toObjectInPlace(cx, &sp[-2], &obj));
            CHECK(JsInterp_importProperty(cx, obj, id));
            sp -= 2;
            break;
        }
        case JsOp_findNameScope: {
            JsAtom* atomHere_ = nullptr;
            LOAD_ATOM(atomHere_);
            JsObject* obj = JsObject_findIdentifierBase(cx, fp->scopeChain, JsId_fromAtom(atomHere_));
            CHECK(obj != nullptr);
            *sp++ = JsValue_fromObject(obj);
            objReg = obj;
            break;
        }

        default:
            reportOpcode(cx, op);
            FAIL();
        }

    advance:
        pc += length;
        continue;

    failure:
        if (cx->throwing)
            JsExn_noteThrowSite(cx, script, pc);
        // A pending exception may be caught by a try note of this frame.
        if (cx->throwing && (inlineCount > 0 || mark != nullptr) && script->tryNotes != nullptr) {
            std::ptrdiff_t offset = pc - script->main;
            if (offset >= 0) {
                for (const JsTryNote* tn = script->tryNotes;; ++tn) {
                    if (static_cast<std::uint32_t>(offset - tn->start) < static_cast<std::uint32_t>(tn->length)) {
                        if (tn->catchStart != 0) {
                            pc = script->main + tn->catchStart;
                            ok = true;
                            goto nextInstruction;
                        }
                        break;
                    }
                    if (tn->start == 0 && static_cast<std::uint32_t>(tn->length) >=
                                              static_cast<std::uint32_t>(script->length - (script->main - script->code)))
                        break;
                }
            }
        }
        // Fall into the end of the frame with ok false.

    endOfFrame:
        if (inlineCount > 0) {
            auto* record = reinterpret_cast<InlineFrame*>(fp);
            if (fp->callObject != nullptr && !JsFunction_putCallObject(cx, fp))
                ok = false;
            if (fp->argumentsObject != nullptr && !JsFunction_putArgumentsObject(cx, fp))
                ok = false;
            if (cx->version == currentVersion) {
                currentVersion = static_cast<std::uint16_t>(record->callerVersion);
                if (cx->version != currentVersion)
                    JsContext_setVersionWord(cx, currentVersion);
            }
            JsValue* vp = fp->argv - 2;
            *vp = fp->returnValue;
            JsFrame* down = fp->down;
            cx->frame = down;
            JsStack_release(cx, record->mark);
            fp = down;
            fp->sp = vp + 1;
            sp = fp->sp;
            script = fp->script;
            pc = fp->pc;
            end = script->code + script->length;
            op = *pc;
            length = OpcodeSpecTable[op].length;
            --inlineCount;
            objReg = nullptr;
            if (ok) {
                pc += length;
                continue;
            }
            goto failure;
        }
        if (mark != nullptr) {
            fp->sp = fp->stackBase;
            fp->stackBase = nullptr;
            JsStack_release(cx, mark);
        } else {
            fp->sp = sp;
        }
        goto exit;

    nextInstruction:
        continue;
    }

exit:
    if (cx->version == currentVersion && currentVersion != entryVersion)
        JsContext_setVersionWord(cx, entryVersion);
    --cx->interpLevel;
    return ok;

#undef ATOM_INDEX
#undef LOAD_ATOM
#undef FAIL
#undef CHECK
#undef SYNC_SP
#undef RELOAD_SP
#undef BRANCH_BACK
}

// ===========================================================================
// The for-in iterator class

namespace {

struct JsInterpModuleBlock {
    JsClass propertyIteratorClass;
};

const JsClass* propertyIteratorClass(JsContext* cx)
{
    auto* block = static_cast<JsInterpModuleBlock*>(cx->runtime->moduleTables->slots[ModuleSlot_interpreter]);
    return &block->propertyIteratorClass;
}

}  // namespace

void JsInterp_finalizePropertyIterator(JsContext* cx, JsObject* iterator)
{
    JsValue state = iterator->slots[JsSlot_private];
    JsValue enumerated = iterator->slots[JsSlot_parent];
    if (state != 0 && state != JsValue_null && isNonNullObject(enumerated)) {
        JsObject* obj = JsValue_toObject(enumerated);
        (void)obj->map->ops->enumerate(cx, obj, JsEnumerate_end, &state, nullptr);
    }
    iterator->slots[JsSlot_private] = 0;
    JsGc_removeRoot(cx->runtime, &iterator->slots[JsSlot_parent]);
}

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
    tables->slots[ModuleSlot_interpreter] = nullptr;
}

// ===========================================================================
// Import, element keys, uncaught exceptions

bool JsInterp_importProperty(JsContext* cx, JsObject* object, JsId id)
{
    JsIdArray* ids = nullptr;
    auto describeId = [&](JsId which) {
        JsString* s = JsQuote_describeValue(cx, -1, JsId_toValue(which), nullptr);
        const char* bytes = s != nullptr ? JsString_getBytes(s) : nullptr;
        return bytes != nullptr ? bytes : "";
    };
    if (id == JsValue_void) {
        ids = Js_enumerate(cx, object);
        if (ids == nullptr)
            return false;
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
    JsObject* target = variablesOf(cx, cx->frame);
    if (target == nullptr) {
        if (ids != nullptr)
            Js_free(cx, ids);
        return false;
    }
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
        ok = object->map->ops->checkAccess(cx, object, which, 2, &value, &attrs);
        if (!ok)
            break;
        if (isNonNullObject(value) && JsObject_getClass(JsValue_toObject(value)) == JsFunction_getClass(cx)) {
            JsObject* clone = JsFunction_cloneObject(cx, JsValue_toObject(value), object);
            if (clone == nullptr) {
                ok = false;
                break;
            }
            value = JsValue_fromObject(clone);
        }
        JsObject* holder = nullptr;
        JsPropertyNode* node = nullptr;
        if (JsObject_getClass(target) == JsFunction_getCallClass(cx)) {
            ok = target->map->ops->lookupProperty(cx, target, which, &holder, &node);
            if (!ok)
                break;
        }
        if (node != nullptr && holder == target) {
            ok = target->map->ops->writeProperty(cx, target, which, &value);
        } else {
            JsPropertyNode* made = nullptr;
            ok = target->map->ops->defineProperty(cx, target, which, value, nullptr, nullptr,
                                                  attrs & ~unsigned{JsProp_exported}, &made);
            if (ok && made != nullptr)
                JsObject_dropProperty(cx, target, made);
        }
        if (node != nullptr)
            JsObject_dropProperty(cx, holder, node);
    }
    if (ids != nullptr)
        Js_free(cx, ids);
    return ok;
}

bool JsInterp_elementKeyToId(JsContext* cx, JsValue key, JsId* idp)
{
    JsString* s = JsString_fromValue(cx, key);
    if (s == nullptr)
        return false;
    JsAtom* atom = JsAtom_atomizeString(cx, s, 0);
    if (atom == nullptr)
        return false;
    *idp = JsId_fromAtom(atom);
    return true;
}

void JsExn_noteThrowSite(JsContext* cx, JsScript* script, const std::uint8_t* pc)
{
    // A finally block that rethrows keeps the first site of its exception.
    if (cx->throwSiteSet && cx->throwSiteValue == cx->exception)
        return;
    cx->throwSiteSet = true;
    cx->throwSiteValue = cx->exception;
    cx->throwSiteLine = JsScript_pcToLineNumber(cx, script, pc);
    const char* name = script->fileName;
    if (cx->throwSiteFile != nullptr && name != nullptr && std::strcmp(cx->throwSiteFile, name) == 0)
        return;
    Js_free(nullptr, cx->throwSiteFile);
    // Without memory for the name the report names no file.
    cx->throwSiteFile = name != nullptr ? Js_strdup(nullptr, name) : nullptr;
}

bool JsExn_reportUncaught(JsContext* cx)
{
    if (!cx->throwing)
        return true;
    JsValue exception = cx->exception;
    void* mark = nullptr;
    JsValue* segment = nullptr;
    if (isNonNullObject(exception)) {
        segment = JsStack_push(cx, 5, &mark);
        if (segment == nullptr)
            return false;
        segment[0] = exception;
    }
    // The conversion must not see the exception as pending; scripts that it
    // runs may throw and catch exceptions of their own, so the throw site is
    // set aside until the report.
    cx->throwing = false;
    bool siteSet = cx->throwSiteSet;
    unsigned siteLine = cx->throwSiteLine;
    char* siteFile = cx->throwSiteFile;
    cx->throwSiteSet = false;
    cx->throwSiteFile = nullptr;
    JsString* s = JsString_fromValue(cx, exception);
    const char* text = nullptr;
    if (s != nullptr) {
        if (segment != nullptr)
            segment[1] = JsValue_fromString(s);
        text = JsString_getBytes(s);
    }
    if (text == nullptr)
        text = "unknown (can't convert to string)";
    cx->throwing = false;
    Js_free(nullptr, cx->throwSiteFile);
    cx->throwSiteSet = siteSet;
    cx->throwSiteLine = siteLine;
    cx->throwSiteFile = siteFile;
    // The reporter sees the uncaught exception as the context's exception,
    // not a value the conversion's scripts threw and caught meanwhile.
    cx->exception = exception;
    Js_reportErrorFlagsNumber(cx, JsReport_exception, kLookup, nullptr, JsError_uncaughtException, text);
    Js_clearPendingException(cx);
    if (segment != nullptr)
        JsStack_pop(cx, mark);
    return true;
}
