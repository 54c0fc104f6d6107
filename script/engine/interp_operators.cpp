// The operator family of the bytecode loop (JsInterp_stepOperator):
// arithmetic, bitwise and shift operators, negation and number conversion,
// the relational and equality comparisons, typeof, in and instanceof. The
// loop runs the integer cases of the hot ones itself and comes here for the
// rest; each step here is the whole instruction.
#include "script/engine/interp_internal.h"

#include "script/engine/js_string.h"
#include "script/engine/number.h"
#include "script/engine/quote.h"

#include <cmath>
#include <cstring>

namespace {

// Applies one operator to the value or two values on top of the stack and leaves the result there.
// JsInterp_stepOperator picks the helper by r.op; a binary helper takes its left operand from
// sp[-2] and its right from sp[-1], and calls replacePair once the result exists, so a step that
// fails leaves sp where it was. Unary operators overwrite sp[-1] and do not move sp. Helpers get
// sp as a reference to r.sp, which is how the pop reaches the loop, and they change no other
// register. Objects turn into primitives in their own stack slots, so a local copied earlier must
// be reloaded.
JsErrorLookup const kLookup = JsContext_lookupErrorMessage;

// Text of v for an error report. A failure to quote the value or to get its bytes gives an empty
// string, so the report gets a string to print in either case.
const char* describe(JsContext* cx, JsValue v)
{
    JsString* s = JsQuote_describeValue(cx, -1, v, nullptr);
    const char* bytes = s != nullptr ? JsString_getBytes(cx, s) : nullptr;
    return bytes != nullptr ? bytes : "";
}

// Replaces the value at *vp, an object, by its default value for hint.
bool toPrimitive(JsContext* cx, JsValue* vp, JsType hint)
{
    // Null carries the object tag as well and would be dereferenced here, so callers rule it out
    // first, with JsInterp_isNonNullObject or, in looseEquality, by the null cases that come
    // earlier.
    JsObject* obj = JsValue_toObject(*vp);
    return obj->map->ops->defaultValue(cx, obj, hint, vp);
}

// Pops the right operand and leaves v in place of the left one.
void replacePair(JsValue*& sp, JsValue v)
{
    sp[-2] = v;
    --sp;
}

// Tries the cases in order: two integers, a string with a number, a string with anything else, and
// last plain numbers. Objects must become primitives before the string tests, since an object's
// default value may itself be a string and turn the addition into a concatenation.
bool addValues(JsContext* cx, JsValue*& sp)
{
    JsValue l = sp[-2];
    JsValue r = sp[-1];
    if (JsValue_isInt(l) && JsValue_isInt(r)) {
        std::intptr_t s = JsValue_toInt(l) + JsValue_toInt(r);
        // A sum outside the tagged range is not an error: JsValue_intMax + 1 falls through every
        // test below to the double addition, where JsInterp_storeNumber makes a double of it.
        if (JsValue_intFits(s)) {
            replacePair(sp, JsValue_fromInt(s));
            return true;
        }
    }
    // The left operand converts before the right, and each result replaces its object on the
    // stack.
    if (JsInterp_isNonNullObject(l)) {
        if (!toPrimitive(cx, &sp[-2], JsType_void))
            return false;
        l = sp[-2];
    }
    if (JsInterp_isNonNullObject(r)) {
        if (!toPrimitive(cx, &sp[-1], JsType_void))
            return false;
        r = sp[-1];
    }
    if (JsValue_isString(l) != JsValue_isString(r) && (JsValue_isNumber(l) || JsValue_isNumber(r))) {
        // A string and a number: the number's text joins the string
        // directly, with no string made for it.
        bool numberFirst = JsValue_isNumber(l);
        // Exactly one operand is a string here, so the other must be the number. For 1 + "a"
        // numberFirst is true and the text "1" goes in front; for "a" + 1 it goes behind.
        JsValue number = numberFirst ? l : r;
        char buffer[JsNumber_textSize];
        const char* text;
        if (JsValue_isInt(number)) {
            text = JsNumber_formatInt(static_cast<std::int32_t>(JsValue_toInt(number)), buffer, sizeof buffer);
        } else {
            text = JsNumber_text(cx, *JsValue_toDoublePointer(number), buffer);
            if (text == nullptr)
                return false;
        }
        JsString* s = JsString_concatBytes(cx, JsValue_toString(numberFirst ? r : l), text, std::strlen(text),
                                           numberFirst);
        if (s == nullptr)
            return false;
        replacePair(sp, JsValue_fromString(s));
        return true;
    }
    // Reached by two strings, or by a string with a boolean, null or void.
    if (JsValue_isString(l) || JsValue_isString(r)) {
        JsString* ls = JsValue_isString(l) ? JsValue_toString(l) : JsString_fromValue(cx, l);
        if (ls == nullptr)
            return false;
        // Each string goes back into its stack slot, not only into a local, so it stays reachable
        // from the stack while the next string is made.
        sp[-2] = JsValue_fromString(ls);
        JsString* rs = JsValue_isString(r) ? JsValue_toString(r) : JsString_fromValue(cx, r);
        if (rs == nullptr)
            return false;
        sp[-1] = JsValue_fromString(rs);
        JsString* s = JsString_concat(cx, ls, rs);
        if (s == nullptr)
            return false;
        replacePair(sp, JsValue_fromString(s));
        return true;
    }
    double a = 0;
    double b = 0;
    JsValue v;
    if (!JsInterp_readNumber(cx, l, &a) || !JsInterp_readNumber(cx, r, &b) || !JsInterp_storeNumber(cx, a + b, &v))
        return false;
    replacePair(sp, v);
    return true;
}

// The remainder of integral a and b (nonzero), both below 2^63 in
// magnitude: they convert to 64-bit integers exactly, and the remainder
// (exact, like fmod's, so a double holds it) costs far less than fmod. The
// result has a's sign, -0 included.
double integralRemainder(double a, double b)
{
    // The caller's bounds matter: converting a double beyond the 64-bit range is undefined, as are
    // a zero divisor and the lowest 64-bit integer divided by -1. Integer remainder truncates
    // toward zero, so -7 and 3 give -1.
    std::int64_t r = static_cast<std::int64_t>(a) % static_cast<std::int64_t>(b);
    // An integer zero has no sign, so it is taken from a: -6 and 3 give -0.
    if (r == 0)
        return std::signbit(a) ? -0.0 : 0.0;
    return static_cast<double>(r);
}

// Subtraction, multiplication, division and remainder.
bool arithmetic(JsContext* cx, unsigned op, JsValue*& sp)
{
    JsValue l = sp[-2];
    JsValue r = sp[-1];
    // Division has no integer case: 6 / 2 is computed as doubles, and JsInterp_storeNumber turns
    // 3.0 back into a tagged integer.
    if (JsValue_isInt(l) && JsValue_isInt(r)) {
        std::intptr_t a = JsValue_toInt(l);
        std::intptr_t b = JsValue_toInt(r);
        if (op == JsOp_subtractValues) {
            if (JsValue_intFits(a - b)) {
                replacePair(sp, JsValue_fromInt(a - b));
                return true;
            }
        } else if (op == JsOp_multiplyValues) {
            std::int64_t p = static_cast<std::int64_t>(a) * b;
            // A zero product goes to the double path because its sign counts: -1 * 0 must give -0,
            // which a tagged integer cannot hold.
            if (p != 0 && JsValue_intFits(static_cast<std::intptr_t>(p))) {
                replacePair(sp, JsValue_fromInt(static_cast<std::intptr_t>(p)));
                return true;
            }
        } else if (op == JsOp_remainderValues) {
            // A negative dividend could give -0 and a zero divisor gives NaN, so both are left to
            // the double path. The result is never above a, so it needs no range check.
            if (a >= 0 && b > 0) {
                replacePair(sp, JsValue_fromInt(a % b));
                return true;
            }
        }
    }
    // The right operand is read first, so if neither converts, the right one's failure ends the
    // step.
    double b = 0;
    double a = 0;
    if (!JsInterp_readNumber(cx, r, &b) || !JsInterp_readNumber(cx, l, &a))
        return false;
    double d;
    if (op == JsOp_subtractValues) {
        d = a - b;
    } else if (op == JsOp_multiplyValues) {
        d = a * b;
    } else if (op == JsOp_divideValues) {
        // C++ leaves division by zero undefined, so the results are spelled out. The test also
        // matches -0, and the signs then decide: 1 / -0 gives negative infinity.
        if (b == 0) {
            if (a == 0 || std::isnan(a))
                d = std::nan("");
            else
                d = (std::signbit(a) != std::signbit(b)) ? -HUGE_VAL : HUGE_VAL;
        } else {
            d = a / b;
        }
    } else {
        // Order matters: the zero divisor must be gone before integralRemainder, and the magnitude
        // tests come before its casts. NaN and infinite dividends fail those tests and reach fmod,
        // as do fractions: 5.5 and 2 give 1.5.
        if (b == 0)
            d = std::nan("");
        else if (std::isfinite(a) && std::isinf(b))
            d = a;
        else if (std::fabs(a) < 9223372036854775808.0 && std::fabs(b) < 9223372036854775808.0 &&
                 a == std::trunc(a) && b == std::trunc(b))
            d = integralRemainder(a, b);
        else
            d = std::fmod(a, b);
    }
    JsValue v;
    if (!JsInterp_storeNumber(cx, d, &v))
        return false;
    replacePair(sp, v);
    return true;
}

// Works on 32-bit integers but carries the result as a double, because an unsigned shift can
// exceed the signed range: -1 >>> 0 is 4294967295. JsInterp_storeNumber then picks the
// representation.
bool bitwise(JsContext* cx, unsigned op, JsValue*& sp)
{
    std::int32_t b = 0;
    if (!JsInterp_readInt32(cx, sp[-1], &b))
        return false;
    double d;
    if (op == JsOp_shiftRightUnsigned) {
        std::uint32_t a = 0;
        if (JsValue_isInt(sp[-2]))
            a = static_cast<std::uint32_t>(static_cast<std::int32_t>(JsValue_toInt(sp[-2])));
        else if (!JsNumber_valueToUint32(cx, sp[-2], &a))
            return false;
        // Only the low five bits of the count are used, so a count of 33 shifts by 1. C++ leaves
        // shifts by 32 or more undefined for this width.
        d = static_cast<double>(a >> (b & 31));
    } else {
        std::int32_t a = 0;
        if (!JsInterp_readInt32(cx, sp[-2], &a))
            return false;
        std::int32_t result;
        switch (op) {
        case JsOp_bitwiseOr: result = a | b; break;
        case JsOp_bitwiseXor: result = a ^ b; break;
        case JsOp_bitwiseAnd: result = a & b; break;
        // Shifting as unsigned lets bits fall off the top without signed overflow.
        case JsOp_shiftLeft: result = static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << (b & 31)); break;
        // The signed right shift is the default, so a new opcode routed here without its own case
        // would run as one.
        default: result = a >> (b & 31); break;
        }
        d = result;
    }
    JsValue v;
    if (!JsInterp_storeNumber(cx, d, &v))
        return false;
    replacePair(sp, v);
    return true;
}

bool relational(JsContext* cx, unsigned op, JsValue*& sp)
{
    JsValue l = sp[-2];
    JsValue r = sp[-1];
    bool cond = false;
    // Void can pass this low-bit test too, hence the check inside. A pair with void in it leaves
    // cond false, as a comparison with NaN would.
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
        if (JsInterp_isNonNullObject(l)) {
            if (!toPrimitive(cx, &sp[-2], JsType_number))
                return false;
            l = sp[-2];
        }
        if (JsInterp_isNonNullObject(r)) {
            if (!toPrimitive(cx, &sp[-1], JsType_number))
                return false;
            r = sp[-1];
        }
        // Text order applies only when both are strings: "10" < "9" is true, while "10" < 9
        // compares 10 with 9 and is false.
        if (JsValue_isString(l) && JsValue_isString(r)) {
            std::intptr_t c = JsString_compare(JsValue_toString(l), JsValue_toString(r));
            cond = op == JsOp_lessThan      ? c < 0
                   : op == JsOp_lessOrEqual ? c <= 0
                   : op == JsOp_greaterThan ? c > 0
                                            : c >= 0;
        } else {
            double a = 0;
            double b = 0;
            if (!JsInterp_readNumber(cx, l, &a) || !JsInterp_readNumber(cx, r, &b))
                return false;
            // Each operator has its own comparison, since none is the negation of another once NaN
            // is involved: with a NaN operand all four are false.
            cond = op == JsOp_lessThan      ? a < b
                   : op == JsOp_lessOrEqual ? a <= b
                   : op == JsOp_greaterThan ? a > b
                                            : a >= b;
        }
    }
    replacePair(sp, JsValue_fromBoolean(cond));
    return true;
}

bool looseEquality(JsContext* cx, unsigned op, JsValue*& sp)
{
    JsValue l = sp[-2];
    JsValue r = sp[-1];
    bool cond;
    unsigned lt = l & JsValue_tagMask;
    unsigned rtag = r & JsValue_tagMask;
    if (lt == rtag) {
        // With equal tags nothing is converted. Doubles compare by number, so NaN differs from
        // itself even when both words are the same; objects, booleans and integers compare as
        // words, which for objects means identity.
        if (JsValue_isString(l))
            cond = JsString_compare(JsValue_toString(l), JsValue_toString(r)) == 0;
        else if (JsValue_isDouble(l))
            cond = *JsValue_toDoublePointer(l) == *JsValue_toDoublePointer(r);
        else
            cond = l == r;
    } else if (l == JsValue_null || l == JsValue_void) {
        // Null and void equal each other and nothing else, so null == 0 is false without a
        // conversion.
        cond = r == JsValue_null || r == JsValue_void;
    } else if (r == JsValue_null || r == JsValue_void) {
        cond = false;
    } else {
        // At most one operand is an object here, since two would have had equal tags, and null was
        // handled above.
        if (JsValue_isObject(l)) {
            if (!toPrimitive(cx, &sp[-2], JsType_void))
                return false;
            l = sp[-2];
        } else if (JsValue_isObject(r)) {
            if (!toPrimitive(cx, &sp[-1], JsType_void))
                return false;
            r = sp[-1];
        }
        if (JsValue_isString(l) && JsValue_isString(r)) {
            cond = JsString_compare(JsValue_toString(l), JsValue_toString(r)) == 0;
        } else {
            double a = 0;
            double b = 0;
            if (!JsInterp_readNumber(cx, l, &a) || !JsInterp_readNumber(cx, r, &b))
                return false;
            cond = a == b;
        }
    }
    // Inverting at the end holds for NaN too: its equality is false, so != gives true.
    if (op == JsOp_looseNotEqual)
        cond = !cond;
    replacePair(sp, JsValue_fromBoolean(cond));
    return true;
}

// The key is the left operand and the object the right. The object is checked first, so a bad
// right operand is reported before the key is converted.
bool hasProperty(JsContext* cx, JsValue*& sp)
{
    JsValue r = sp[-1];
    if (!JsInterp_isNonNullObject(r)) {
        Js_reportErrorNumber(cx, kLookup, nullptr, 27, describe(cx, r));
        return false;
    }
    JsId id = 0;
    if (!JsInterp_keyToId(cx, sp[-2], &id))
        return false;
    JsObject* obj = JsValue_toObject(r);
    JsValue element = JsValue_void;
    // Only the presence of the element matters; its value is discarded.
    if (JsDense_get(obj, id, &element)) {
        replacePair(sp, JsValue_true);
        return true;
    }
    JsObject* holder = nullptr;
    JsPropertyNode* node = nullptr;
    if (!obj->map->ops->lookupProperty(cx, obj, id, &holder, &node))
        return false;
    replacePair(sp, JsValue_fromBoolean(node != nullptr));
    // A found node has to be given back through its holder; when nothing was found there is
    // nothing to drop.
    if (node != nullptr)
        JsObject_dropProperty(cx, holder, node);
    return true;
}

bool testInstance(JsContext* cx, JsValue*& sp)
{
    JsValue r = sp[-1];
    JsObject* obj = JsInterp_isNonNullObject(r) ? JsValue_toObject(r) : nullptr;
    // An object whose class has no hasInstance hook gets the same report as a value that is no
    // object.
    if (obj == nullptr || obj->map->ops->hasInstance == nullptr) {
        Js_reportErrorNumber(cx, kLookup, nullptr, 31, describe(cx, r));
        return false;
    }
    bool b = false;
    if (!obj->map->ops->hasInstance(cx, obj, sp[-2], &b))
        return false;
    replacePair(sp, JsValue_fromBoolean(b));
    return true;
}

}  // namespace

bool JsInterp_stepOperator(JsContext* cx, JsInterpRegs& r)
{
    JsValue*& sp = r.sp;
    switch (r.op) {
    case JsOp_addValues:
        return addValues(cx, sp);
    case JsOp_subtractValues:
    case JsOp_multiplyValues:
    case JsOp_divideValues:
    case JsOp_remainderValues:
        return arithmetic(cx, r.op, sp);
    case JsOp_bitwiseOr:
    case JsOp_bitwiseXor:
    case JsOp_bitwiseAnd:
    case JsOp_shiftLeft:
    case JsOp_shiftRightSigned:
    case JsOp_shiftRightUnsigned:
        return bitwise(cx, r.op, sp);
    case JsOp_negateValue: {
        JsValue v = sp[-1];
        // Zero is left out because its negation is -0, which JsInterp_storeNumber keeps as a
        // double.
        if (JsValue_isInt(v) && JsValue_toInt(v) != 0) {
            sp[-1] = JsValue_fromInt(-JsValue_toInt(v));
            return true;
        }
        double d = 0;
        return JsInterp_readNumber(cx, v, &d) && JsInterp_storeNumber(cx, -d, &sp[-1]);
    }
    case JsOp_toNumber: {
        JsValue v = sp[-1];
        // Integers and doubles stay as they are, so no new double is made for them.
        if (JsValue_isNumber(v))
            return true;
        double d = 0;
        return JsInterp_readNumber(cx, v, &d) && JsInterp_storeNumber(cx, d, &sp[-1]);
    }
    case JsOp_bitwiseNot: {
        std::int32_t a = 0;
        return JsInterp_readInt32(cx, sp[-1], &a) && JsInterp_storeNumber(cx, static_cast<double>(~a), &sp[-1]);
    }
    case JsOp_lessThan:
    case JsOp_lessOrEqual:
    case JsOp_greaterThan:
    case JsOp_greaterOrEqual:
        return relational(cx, r.op, sp);
    case JsOp_looseEqual:
    case JsOp_looseNotEqual:
        return looseEquality(cx, r.op, sp);
    case JsOp_typeNameOf: {
        JsType type = Js_getValueType(cx, sp[-1]);
        sp[-1] = JsAtom_key(cx->runtime->atomState.typeAtoms[type]);
        return true;
    }
    case JsOp_hasProperty:
        return hasProperty(cx, sp);
    case JsOp_testInstance:
        return testInstance(cx, sp);
    default:
        return JsInterp_stepInvalid(cx, r);
    }
}
