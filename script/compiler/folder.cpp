// Constant folding of a finished statement tree in place: arithmetic, shifts
// and bitwise not of number literals, additions with string literals, logical
// not of numbers, and if statements and conditionals on a literal condition.
#include "script/compiler/parser.h"

#include "script/engine/dtoa.h"
#include "script/engine/js_string.h"
#include "script/engine/number.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace {

// Needs an atom whose key is a string. Callers meet this by passing the atom of a node already
// known to be a string literal.
JsString* atomString(const JsAtom* atom)
{
    return JsValue_toString(JsAtom_key(atom));
}

// Rewrites the node in place, so the parent's pointer and the sibling link stay good. The write to
// u destroys whatever kid pointers were there, so callers must have copied or recycled the kids
// first. makeString follows the same rule.
void makeNumber(JsParseNode* node, double d)
{
    node->type = TokNumber;
    node->op = JsOp_pushNumberConstant;
    node->arity = JsArity_nullary;
    node->u.number.number = d;
}

void makeString(JsParseNode* node, JsAtom* atom)
{
    node->type = TokString;
    node->op = JsOp_pushStringConstant;
    node->arity = JsArity_nullary;
    node->u.nullary.atom = atom;
}

bool isNumberLiteral(const JsParseNode* node)
{
    return node->type == TokNumber && node->arity == JsArity_nullary;
}

bool isStringLiteral(const JsParseNode* node)
{
    return node->type == TokString && node->arity == JsArity_nullary;
}

// 1 true, 0 false, -1 not a constant.
int literalTruth(const JsParseNode* node)
{
    if (node == nullptr || node->arity != JsArity_nullary)
        return -1;
    if (node->type == TokNumber) {
        double d = node->u.number.number;
        // NaN needs its own test because NaN == 0 is false in C++, yet a NaN condition counts as
        // false in the script.
        return d == 0 || std::isnan(d) ? 0 : 1;
    }
    if (node->type == TokString)
        return JsString_length(atomString(node->u.nullary.atom)) != 0 ? 1 : 0;
    // Keywords other than true, false and null fall through to -1, since their value is not known
    // at compile time.
    if (node->type == TokValueKeyword) {
        if (node->op == JsOp_pushTrue)
            return 1;
        if (node->op == JsOp_pushFalse || node->op == 64)  // pushNull
            return 0;
    }
    return -1;
}

// Folds a flattened chain from left to right, using node itself as the accumulator: for 20 / 2 / 5
// it holds 10 after the first step and 2 after the second. A kid that is no numeric literal ends
// the attempt with true and the list kept, though earlier string literals may by then have become
// numbers.
bool foldNumericList(JsContext* cx, JsParseNode* node, JsParseContext* pc)
{
    for (JsParseNode* kid = node->u.list.head; kid != nullptr; kid = kid->next) {
        if (!JsFolder_convertLiteral(cx, kid, TokNumber))
            return false;
        if (!isNumberLiteral(kid))
            return true;
    }
    // The list must have at least two kids; second is dereferenced without a check.
    JsParseNode* first = node->u.list.head;
    JsParseNode* second = first->next;
    // The remaining siblings and the operator must be read before the first fold. That fold
    // recycles first and second and turns node into a number, overwriting both its list and its
    // op.
    JsParseNode* rest = second->next;
    unsigned op = node->op;
    if (!JsFolder_foldBinaryNumeric(cx, op, first, second, node, pc))
        return false;
    while (rest != nullptr) {
        // Fetched first because the fold recycles rest, after which its next link may not be used.
        JsParseNode* following = rest->next;
        if (!JsFolder_foldBinaryNumeric(cx, op, node, rest, node, pc))
            return false;
        rest = following;
    }
    return true;
}

// A true result means that no error happened, not that the node was folded. Nodes of other arities
// and operands that are not literals simply stay for run time.
bool foldNumeric(JsContext* cx, JsParseNode* node, JsParseContext* pc)
{
    if (node->arity == JsArity_list)
        return foldNumericList(cx, node, pc);
    if (node->arity != JsArity_binary)
        return true;
    JsParseNode* left = node->u.binary.left;
    JsParseNode* right = node->u.binary.right;
    if (!JsFolder_convertLiteral(cx, left, TokNumber) || !JsFolder_convertLiteral(cx, right, TokNumber))
        return false;
    if (isNumberLiteral(left) && isNumberLiteral(right))
        return JsFolder_foldBinaryNumeric(cx, node->op, left, right, node, pc);
    return true;
}

// Works in two passes: the first turns the kids into string literals and sums their lengths, the
// second copies the characters into one buffer and recycles the kids. Nothing is recycled until
// the whole list has proved to be literal, so the early exits leave a usable list.
bool foldStringList(JsContext* cx, JsParseNode* node, JsParseContext* pc)
{
    std::size_t length = 0;
    for (JsParseNode* kid = node->u.list.head; kid != nullptr; kid = kid->next) {
        if (!JsFolder_convertLiteral(cx, kid, TokString))
            return false;
        if (!isStringLiteral(kid))
            return true;
        length += JsString_length(atomString(kid->u.nullary.atom));
        // Checked after each addition, so the total stays below 2^30 and the byte size computed
        // below, at most 2^31, fits even a 32-bit size_t.
        if (length >= (std::size_t{1} << 30)) {
            Js_reportOutOfMemory(cx);
            return false;
        }
    }
    auto* chars = static_cast<char16_t*>(Js_alloc(cx, (length + 1) * sizeof(char16_t)));
    if (chars == nullptr)
        return false;
    char16_t* at = chars;
    for (JsParseNode* kid = node->u.list.head; kid != nullptr;) {
        JsString* s = atomString(kid->u.nullary.atom);
        std::size_t n = JsString_length(s);
        std::memcpy(at, JsString_chars(s), n * sizeof(char16_t));
        at += n;
        // Recycling hands back the next sibling, which drives the loop; reading kid->next
        // afterwards would touch a recycled node.
        kid = JsParser_recycleTree(kid, pc);
    }
    *at = 0;
    // The kids are gone by now, so the head is cleared in case a later step fails and the node is
    // left as a list.
    node->u.list.head = nullptr;
    JsString* str = JsString_newFromChars(cx, chars, length, 0);
    if (str == nullptr) {
        // The buffer is freed here only when no string could be made from it; past this point it
        // is left to the string.
        Js_free(cx, chars);
        return false;
    }
    JsAtom* atom = JsAtom_atomizeString(cx, str, 0);
    if (atom == nullptr)
        return false;
    makeString(node, atom);
    return true;
}

// The caller has seen a string literal on at least one side, so a number on the other side is
// turned into text: "a" + 1 becomes "a1". The operands are recycled last, which keeps the tree
// whole if joining or atomizing fails.
bool foldStringBinary(JsContext* cx, JsParseNode* node, JsParseContext* pc)
{
    JsParseNode* left = node->u.binary.left;
    JsParseNode* right = node->u.binary.right;
    if (!JsFolder_convertLiteral(cx, left, TokString) || !JsFolder_convertLiteral(cx, right, TokString))
        return false;
    if (!isStringLiteral(left) || !isStringLiteral(right))
        return true;
    JsString* joined = JsString_concat(cx, atomString(left->u.nullary.atom), atomString(right->u.nullary.atom));
    if (joined == nullptr)
        return false;
    JsAtom* atom = JsAtom_atomizeString(cx, joined, 0);
    if (atom == nullptr)
        return false;
    makeString(node, atom);
    JsParser_recycleTree(left, pc);
    JsParser_recycleTree(right, pc);
    return true;
}

// Replaces an if or conditional by the branch its literal condition takes.
void foldCondition(JsParseNode* node, JsParseContext* pc)
{
    int truth = literalTruth(node->u.ternary.kid1);
    if (truth < 0)
        return;
    JsParseNode* chosen = truth != 0 ? node->u.ternary.kid2 : node->u.ternary.kid3;
    // Set only for a true condition, where the else branch is the one to drop. For a false
    // condition the dropped branch is kid2, which is recycled separately below.
    JsParseNode* other = truth != 0 ? node->u.ternary.kid3 : nullptr;
    JsParseNode* condition = node->u.ternary.kid1;
    // A false condition without an else branch leaves nothing to run, so if (0) f(); turns into an
    // empty statement. The node itself must remain because its parent still links to it.
    if (chosen == nullptr) {
        JsParser_recycleTree(condition, pc);
        JsParser_recycleTree(node->u.ternary.kid2, pc);
        node->type = TokSemicolon;
        node->op = 0;
        node->arity = JsArity_unary;
        node->u.unary.kid = nullptr;
        return;
    }
    JsParser_recycleTree(condition, pc);
    if (truth == 0)
        JsParser_recycleTree(node->u.ternary.kid2, pc);
    // The chosen branch is copied into node rather than linked in its place, so the parent and the
    // sibling chain need no change.
    node->type = chosen->type;
    node->op = chosen->op;
    node->arity = chosen->arity;
    std::memcpy(&node->u, &chosen->u, sizeof node->u);
    // An empty list has its tail pointing at its own head field. After the raw copy that address
    // would still lie inside chosen, which is about to be recycled, so a later append would write
    // into the wrong node.
    if (chosen->arity == JsArity_list && chosen->u.list.tail == &chosen->u.list.head)
        node->u.list.tail = &node->u.list.head;
    // node now owns the kids of chosen. Blanking chosen to a nullary node first keeps the
    // recycling from taking those kids along.
    chosen->type = 0;
    chosen->op = 0;
    chosen->arity = JsArity_nullary;
    JsParser_recycleTree(chosen, pc);
    if (other != nullptr)
        JsParser_recycleTree(other, pc);
}

}  // namespace

// Converts a number or string literal in place. A node that cannot be converted is left alone and
// still gives true, so callers must check the node's type afterwards; false means an error.
bool JsFolder_convertLiteral(JsContext* cx, JsParseNode* node, JsTokenType type)
{
    if (node->type == type)
        return true;
    if (type == TokNumber && isStringLiteral(node)) {
        JsString* s = atomString(node->u.nullary.atom);
        double d = 0;
        if (!JsNumber_charsToNumber(cx, JsString_chars(s), JsString_length(s), &d))
            return false;
        makeNumber(node, d);
        return true;
    }
    if (type == TokString && isNumberLiteral(node)) {
        char buffer[40];
        const char* text = JsDtoa_doubleToString(cx->runtime->moduleTables, buffer, sizeof buffer, DtoaStyle_standard,
                                                 0, node->u.number.number);
        if (text == nullptr) {
            Js_reportOutOfMemory(cx);
            return false;
        }
        JsAtom* atom = JsAtom_atomizeBytes(cx, text, std::strlen(text), 0);
        if (atom == nullptr)
            return false;
        makeString(node, atom);
    }
    return true;
}

// node may be the same object as left, which is how foldNumericList accumulates. Both values are
// therefore read before anything is written, and both operands must already be number literals.
bool JsFolder_foldBinaryNumeric(JsContext* cx, unsigned op, JsParseNode* left, JsParseNode* right,
                                JsParseNode* node, JsParseContext* pc)
{
    (void)cx;
    double d1 = left->u.number.number;
    double d2 = right->u.number.number;
    double result;
    switch (op) {
    case JsOp_shiftLeft:
        // The shift is done on unsigned bits so that negative operands and bits moved into the
        // sign are well defined. The count is taken modulo 32: 1 << 33 gives 2, and 1 << 31 gives
        // -2147483648.
        result = static_cast<double>(
            static_cast<std::int32_t>(static_cast<std::uint32_t>(JsNumber_doubleToInt32(d1)) << (JsNumber_doubleToInt32(d2) & 31)));
        break;
    case JsOp_shiftRightSigned:
        result = static_cast<double>(JsNumber_doubleToInt32(d1) >> (JsNumber_doubleToInt32(d2) & 31));
        break;
    case JsOp_shiftRightUnsigned:
        // The left operand is read as unsigned, so -1 >>> 28 gives 15, and -1 >>> 0 gives
        // 4294967295 rather than -1.
        result = static_cast<double>(JsNumber_doubleToUint32(d1) >> (JsNumber_doubleToInt32(d2) & 31));
        break;
    case JsOp_addValues:
        result = d1 + d2;
        break;
    case JsOp_subtractValues:
        result = d1 - d2;
        break;
    case JsOp_multiplyValues:
        result = d1 * d2;
        break;
    case JsOp_divideValues:
        // Division by zero is undefined in C++, so the script's results are built by hand. Zero
        // has a sign that matters: 1 / 0 is Infinity, while 1 / -0 is -Infinity.
        if (d2 == 0) {
            if (d1 == 0 || std::isnan(d1))
                result = std::numeric_limits<double>::quiet_NaN();
            else
                result = std::signbit(d1) == std::signbit(d2) ? std::numeric_limits<double>::infinity()
                                                              : -std::numeric_limits<double>::infinity();
        } else {
            result = d1 / d2;
        }
        break;
    case JsOp_remainderValues:
        // A finite dividend with an infinite divisor is its own remainder. Otherwise fmod gives
        // the result the sign of the dividend, so -5 % 3 is -2.
        if (d2 == 0)
            result = std::numeric_limits<double>::quiet_NaN();
        else if (std::isfinite(d1) && std::isinf(d2))
            result = d1;
        else
            result = std::fmod(d1, d2);
        break;
    default:
        result = d1;
        break;
    }
    // When node is the accumulator it must survive, so an operand is recycled only if it is a
    // separate node.
    if (left != node)
        JsParser_recycleTree(left, pc);
    if (right != node)
        JsParser_recycleTree(right, pc);
    makeNumber(node, result);
    return true;
}

// Tells whether dropping a branch could lose a declaration. A var is hoisted to its function even
// when its statement cannot run, so x in if (0) { var x; } must still be declared.
bool JsFolder_containsVarStatement(const JsParseNode* node)
{
    if (node == nullptr)
        return false;
    switch (node->arity) {
    case JsArity_list:
        if (node->type == TokVar)
            return true;
        for (const JsParseNode* kid = node->u.list.head; kid != nullptr; kid = kid->next) {
            if (JsFolder_containsVarStatement(kid))
                return true;
        }
        return false;
    case JsArity_unary:
        return node->op == 0 && JsFolder_containsVarStatement(node->u.unary.kid);
    case JsArity_binary:
        return node->op == 0 && (JsFolder_containsVarStatement(node->u.binary.left) ||
                                 JsFolder_containsVarStatement(node->u.binary.right));
    case JsArity_ternary:
        return JsFolder_containsVarStatement(node->u.ternary.kid1) ||
               JsFolder_containsVarStatement(node->u.ternary.kid2) ||
               JsFolder_containsVarStatement(node->u.ternary.kid3);
    // Function nodes end here unsearched: a var inside a nested function belongs to that function
    // and does not tie down the branch.
    default:
        return false;
    }
}

// Folds the kids before the node itself, so inner results feed outer ones: in 1 + 2 * 3 the
// product becomes 6 first and the sum then sees two literals and becomes 7. Since nodes are
// rewritten in place, callers keep their pointers. False means an error such as too deep nesting.
bool JsFolder_foldConstants(JsContext* cx, JsParseNode* node, JsParseContext* pc)
{
    if (JsParser_stackExhausted(pc)) {
        Js_reportErrorNumber(cx, JsContext_lookupErrorMessage, nullptr, JsError_tooMuchRecursion);
        return false;
    }
    switch (node->arity) {
    case JsArity_function: {
        // The body is folded under its own flags. The outer flags are put back before the result
        // is tested, so a failure does not leave them changed.
        std::uint16_t saved = pc->flags;
        pc->flags = static_cast<std::uint16_t>(node->u.function.bodyFlags);
        bool ok = node->u.function.body == nullptr || JsFolder_foldConstants(cx, node->u.function.body, pc);
        pc->flags = saved;
        if (!ok)
            return false;
        break;
    }
    case JsArity_list:
        for (JsParseNode* kid = node->u.list.head; kid != nullptr; kid = kid->next) {
            if (!JsFolder_foldConstants(cx, kid, pc))
                return false;
        }
        break;
    case JsArity_name: {
        JsParseNode* expr = node->u.name.expr;
        // Walks down a run of name nodes in a loop instead of recursing, so a long chain such as
        // a.b.c.d uses no extra native stack.
        while (expr != nullptr && expr->arity == JsArity_name)
            expr = expr->u.name.expr;
        if (expr != nullptr && !JsFolder_foldConstants(cx, expr, pc))
            return false;
        break;
    }
    case JsArity_unary:
        if (node->u.unary.kid != nullptr && !JsFolder_foldConstants(cx, node->u.unary.kid, pc))
            return false;
        break;
    case JsArity_binary:
        if (node->u.binary.left != nullptr && !JsFolder_foldConstants(cx, node->u.binary.left, pc))
            return false;
        if (node->u.binary.right != nullptr && !JsFolder_foldConstants(cx, node->u.binary.right, pc))
            return false;
        break;
    case JsArity_ternary:
        for (JsParseNode* kid : {node->u.ternary.kid1, node->u.ternary.kid2, node->u.ternary.kid3}) {
            if (kid != nullptr && !JsFolder_foldConstants(cx, kid, pc))
                return false;
        }
        break;
    default:
        break;
    }

    switch (node->type) {
    case TokIf:
        // A var in either branch keeps the whole statement, even if it sits in the branch that
        // would be taken. Conditionals below need no such test because their branches are
        // expressions.
        if (JsFolder_containsVarStatement(node->u.ternary.kid2) || JsFolder_containsVarStatement(node->u.ternary.kid3))
            break;
        foldCondition(node, pc);
        break;
    case TokQuestion:
        foldCondition(node, pc);
        break;
    case TokPlus:
        if (node->arity == JsArity_list) {
            std::uint32_t flags = node->u.list.listFlags;
            // The flags describe the list as a whole, so one operand that is no literal rules out
            // folding without a walk over the kids.
            if ((flags & JsList_hasNonLiteral) != 0)
                break;
            if (flags == JsList_hasString)
                return foldStringList(cx, node, pc);
            return foldNumeric(cx, node, pc);
        }
        if (node->arity == JsArity_binary) {
            if (isStringLiteral(node->u.binary.left) || isStringLiteral(node->u.binary.right))
                return foldStringBinary(cx, node, pc);
            return foldNumeric(cx, node, pc);
        }
        break;
    case TokStar:
        if (node->arity == JsArity_nullary)
            break;  // export *
        return foldNumeric(cx, node, pc);
    case TokShift:
    case TokMinus:
    case TokDivide:
        return foldNumeric(cx, node, pc);
    case TokUnary: {
        JsParseNode* kid = node->u.unary.kid;
        if (kid == nullptr || !isNumberLiteral(kid))
            break;
        double d = kid->u.number.number;
        switch (node->op) {
        case JsOp_logicalNot:
            // The result is a keyword rather than a number, so this case returns without reaching
            // the makeNumber step below.
            node->type = TokValueKeyword;
            node->op = (d == 0 || std::isnan(d)) ? JsOp_pushTrue : JsOp_pushFalse;
            node->arity = JsArity_nullary;
            node->u.nullary.atom = nullptr;
            return true;
        case JsOp_bitwiseNot:
            // The operand is cut to a 32-bit integer first, so ~5.7 gives -6.
            d = static_cast<double>(~JsNumber_doubleToInt32(d));
            break;
        case JsOp_negateValue:
            // Negating the double keeps the sign of zero, so -0 stays distinct from 0.
            d = -d;
            break;
        case JsOp_toNumber:
            break;
        default:
            return true;
        }
        JsParser_recycleTree(kid, pc);
        makeNumber(node, d);
        break;
    }
    default:
        break;
    }
    return true;
}
