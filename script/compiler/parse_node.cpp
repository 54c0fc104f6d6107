// Parse nodes: storage from the temp pool with lazy recycling through the
// parse context's free list, the binary-or-list builder, the statement
// stack, the stack guard and the tree dump.
#include "script/compiler/parser.h"

#include "platform/pal_thread.h"
#include "script/engine/arena.h"
#include "script/engine/dtoa.h"
#include "script/engine/function.h"
#include "script/engine/object.h"
#include "script/engine/js_string.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Puts a node's direct kids on the free list and goes no deeper. Each kid keeps its own kids until
// it is itself taken for reuse, so releasing a huge tree needs no deep recursion. The arity must
// still match the union member that was last filled in, since it selects which pointers are read.
void recycleKids(JsParseNode* node, JsParseContext* pc)
{
    switch (node->arity) {
    case JsArity_function:
        JsParser_recycleTree(node->u.function.body, pc);
        break;
    case JsArity_name:
        JsParser_recycleTree(node->u.name.expr, pc);
        break;
    case JsArity_list:
        // An empty list has no kid to splice, and writing through its tail would not extend any
        // chain.
        if (node->u.list.head != nullptr) {
            // Splice the whole kid chain onto the free list in one step.
            *node->u.list.tail = pc->nodeFreeList;
            pc->nodeFreeList = node->u.list.head;
        }
        break;
    case JsArity_unary:
        JsParser_recycleTree(node->u.unary.kid, pc);
        break;
    case JsArity_binary:
        JsParser_recycleTree(node->u.binary.left, pc);
        JsParser_recycleTree(node->u.binary.right, pc);
        break;
    case JsArity_ternary:
        JsParser_recycleTree(node->u.ternary.kid1, pc);
        JsParser_recycleTree(node->u.ternary.kid2, pc);
        JsParser_recycleTree(node->u.ternary.kid3, pc);
        break;
    default:
        break;
    }
}

// Adds an addition operand's contribution to the list flags.
void addPlusFlags(JsParseNode* list, const JsParseNode* kid)
{
    // Numbers add no flag. For 1 + "a" only the string flag is set, while x + "a" sets both.
    if (kid->type == TokString)
        list->u.list.listFlags |= JsList_hasString;
    else if (kid->type != TokNumber)
        list->u.list.listFlags |= JsList_hasNonLiteral;
}

}  // namespace

// Prefers a recycled node and falls back to the context's temp pool. Neither path clears the node,
// so the caller must set the header and the union member it uses. Null means that out of memory
// has been reported.
JsParseNode* JsParser_allocateNode(JsContext* cx, JsParseContext* pc)
{
    JsParseNode* node = pc->nodeFreeList;
    if (node != nullptr) {
        // The node is unlinked before its kids are released, because that step pushes onto the
        // same list head.
        pc->nodeFreeList = node->next;
        recycleKids(node, pc);
        return node;
    }
    void* p = JsArena_allocateInline(&cx->tempPool, sizeof(JsParseNode));
    if (p == nullptr) {
        Js_reportOutOfMemory(cx);
        return nullptr;
    }
    return static_cast<JsParseNode*>(p);
}

// Stamps the node with the current token's type and position, so it must be called while that
// token is still current. The union is left as it was.
JsParseNode* JsParser_newNode(JsContext* cx, JsTokenStream* ts, JsParseNodeArity arity, JsParseContext* pc)
{
    JsParseNode* node = JsParser_allocateNode(cx, pc);
    if (node == nullptr)
        return nullptr;
    JsToken* tp = JsTokenStream_current(ts);
    node->type = static_cast<std::uint16_t>(tp->type);
    node->op = 0;
    node->arity = arity;
    node->begin = tp->begin;
    node->end = tp->end;
    node->offset = 0;
    node->next = nullptr;
    return node;
}

// Pushes the node with its kids still attached and returns its former next sibling, which lets a
// caller cut it out of a chain. No pointer to the node or anything below it may be used
// afterwards, as later allocations take them over.
JsParseNode* JsParser_recycleTree(JsParseNode* node, JsParseContext* pc)
{
    if (node == nullptr)
        return nullptr;
    JsParseNode* next = node->next;
    node->next = pc->nodeFreeList;
    pc->nodeFreeList = node;
    return next;
}

// Builds a binary node, or flattens a left-associative run into one list. For a - b - c the first
// call gives a binary node of a and b; the second turns that same node into a list and appends c,
// giving three kids. Long chains thus do not deepen the tree.
JsParseNode* JsParser_newBinaryOrList(JsContext* cx, JsTokenType type, unsigned op, JsParseNode* left,
                                      JsParseNode* right, JsParseContext* pc)
{
    // Operands can be passed in straight from a parse call: a null from a failed one is simply
    // handed on.
    if (left == nullptr || right == nullptr)
        return nullptr;
    if (left->type == type && left->op == op && JsOp_isLeftAssociative(op)) {
        if (left->arity != JsArity_list) {
            // Both operands are read out first because the list fields share the union with them
            // and JsParser_initList would overwrite them.
            JsParseNode* first = left->u.binary.left;
            JsParseNode* second = left->u.binary.right;
            JsParser_initList(left);
            JsParser_append(left, first);
            JsParser_append(left, second);
            // The operands of the former binary node have not been counted yet, so their flags are
            // gathered on conversion; later operands are added one at a time.
            if (type == TokPlus) {
                addPlusFlags(left, first);
                addPlusFlags(left, second);
            }
        }
        JsParser_append(left, right);
        left->end = right->end;
        if (type == TokPlus)
            addPlusFlags(left, right);
        return left;
    }
    // Two number literals are folded into the left node, so 1 + 2 + x becomes 3 + x. In "a" + 1 +
    // 2 the left side is already an addition and takes the list path, so the numbers are not
    // summed, which keeps the string result right.
    if (type == TokPlus && left->type == TokNumber && right->type == TokNumber) {
        left->u.number.number += right->u.number.number;
        left->end = right->end;
        // The right node may be reused from here on, so callers must continue with the returned
        // node only.
        JsParser_recycleTree(right, pc);
        return left;
    }
    JsParseNode* node = JsParser_allocateNode(cx, pc);
    if (node == nullptr)
        return nullptr;
    node->type = static_cast<std::uint16_t>(type);
    node->op = static_cast<std::uint8_t>(op);
    node->arity = JsArity_binary;
    node->begin = left->begin;
    node->end = right->end;
    node->offset = 0;
    node->u.binary.left = left;
    node->u.binary.right = right;
    node->next = nullptr;
    return node;
}

// ---------------------------------------------------------------------------
// Statement stack

void JsEmitter_pushStatement(JsParseContext* pc, JsStatementInfo* stmt, JsStatementType type)
{
    // The record belongs to the caller and is only linked in, so it must stay alive until it is
    // popped. The label starts out null and has to be set after the push.
    stmt->kind = type;
    stmt->labelAtom = nullptr;
    stmt->enclosing = pc->topStatement;
    pc->topStatement = stmt;
}

void JsEmitter_popStatement(JsParseContext* pc)
{
    // Popping an empty stack does nothing. Records come off in reverse order of pushing, and none
    // is freed here.
    if (pc->topStatement != nullptr)
        pc->topStatement = pc->topStatement->enclosing;
}

bool JsEmitter_inWithStatement(JsParseContext* pc)
{
    // The search goes from the innermost statement outward through the whole stack, so a with at
    // any depth counts. JsParser_variables relies on this when it decides whether a name gets a
    // local slot.
    for (JsStatementInfo* s = pc->topStatement; s != nullptr; s = s->enclosing) {
        if (s->kind == JsStmt_with)
            return true;
    }
    return false;
}

bool JsEmitter_inCatchBlock(JsParseContext* pc, JsAtom* atom)
{
    for (JsStatementInfo* s = pc->topStatement; s != nullptr; s = s->enclosing) {
        // Atoms are compared by pointer. A catch record matches only once its label has been
        // filled in, since pushing leaves it null.
        if (s->kind == JsStmt_catch && s->labelAtom == atom)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Stack guard

bool JsParser_stackExhausted(const JsParseContext* pc)
{
    // The thread's own record is preferred; zero means there is none. If the context has no base
    // either, use stays zero.
    std::uint32_t used = PalThread_stackUsed(nullptr);
    if (used == 0 && pc->stackBase != 0) {
        // Threads started elsewhere (the main thread, test runners) have no
        // record: measure from the compile entry instead.
        char here = 0;
        auto sp = reinterpret_cast<std::uintptr_t>(&here);
        // The stack is taken to grow downward: with a base of 0x5000 and a local at 0x4000, 4096
        // bytes are in use. An address at or above the base counts as zero, which avoids a huge
        // unsigned difference.
        used = sp < pc->stackBase ? static_cast<std::uint32_t>(pc->stackBase - sp) : 0;
    }
    return used >= JsParser_stackLimit;
}

// Meant to be called before recursing further: false means the error has been reported and the
// caller should unwind.
bool JsParser_checkStack(JsContext* cx, JsTokenStream* ts, const JsParseContext* pc)
{
    if (!JsParser_stackExhausted(pc))
        return true;
    JsTokenizer_reportCompileError(cx, ts, JsReport_error, JsError_tooMuchRecursion);
    return false;
}

// ---------------------------------------------------------------------------
// Dump

namespace {

std::string atomDumpText(const JsAtom* atom)
{
    if (atom == nullptr)
        return "null";
    JsValue key = JsAtom_key(atom);
    if (!JsValue_isString(key))
        return JsValue_isObject(key) ? "<object>" : "<atom>";
    JsString* s = JsValue_toString(key);
    const char16_t* chars = JsString_chars(s);
    std::string out = "\"";
    for (std::size_t i = 0; i < JsString_length(s); ++i) {
        char16_t c = chars[i];
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out += static_cast<char>(c);
        } else {
            // The longest escape is a backslash, the letter u and four hex digits, which with the
            // terminator makes seven bytes.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
            out += escape;
        }
    }
    return out + "\"";
}

const char* arityName(int arity)
{
    switch (arity) {
    case JsArity_function:
        return "function";
    case JsArity_list:
        return "list";
    case JsArity_name:
        return "name";
    case JsArity_nullary:
        return "nullary";
    case JsArity_unary:
        return "unary";
    case JsArity_binary:
        return "binary";
    case JsArity_ternary:
        return "ternary";
    default:
        return "?";
    }
}

}  // namespace

// Writes one line per node, parent before kids, indented by two spaces per level. The sink gets a
// pointer into a local string, so it must use or copy the text before it returns, and it should go
// by the given length.
void JsParser_dumpTree(JsContext* cx, const JsParseNode* node, int depth, JsParseDumpSink sink, void* data)
{
    std::string line(static_cast<std::size_t>(depth) * 2, ' ');
    if (node == nullptr) {
        line += "(null)\n";
        sink(line.data(), line.size(), data);
        return;
    }
    line += JsToken_typeName(node->type);
    line += ' ';
    line += arityName(node->arity);
    line.append(" op ").append(std::to_string(node->op));
    switch (node->arity) {
    case JsArity_function: {
        // The function's own name, from the function object the atom holds.
        JsFunction* fun = nullptr;
        // The key is checked to be an object before it is unwrapped. A missing function or name is
        // shown as anonymous.
        if (node->u.function.functionAtom != nullptr && JsValue_isObject(JsAtom_key(node->u.function.functionAtom)))
            fun = JsFunction_ofObject(cx, JsValue_toObject(JsAtom_key(node->u.function.functionAtom)));
        line += ' ';
        line += (fun != nullptr && fun->name != nullptr ? atomDumpText(fun->name) : std::string("anonymous")) +
                " flags " +
                std::to_string(node->u.function.bodyFlags) + " tries " + std::to_string(node->u.function.bodyTryCount);
        break;
    }
    case JsArity_list:
        line.append(" count ")
            .append(std::to_string(node->u.list.count))
            .append(" flags ")
            .append(std::to_string(node->u.list.listFlags));
        break;
    case JsArity_name:
        line += ' ';
        line += atomDumpText(node->u.name.atom);
        if (node->u.name.attrs != 0)
            line.append(" attrs ").append(std::to_string(node->u.name.attrs));
        break;
    case JsArity_nullary:
        if (node->type == TokNumber) {
            char buffer[40];
            const char* text = JsDtoa_doubleToString(cx->runtime->moduleTables, buffer, sizeof buffer,
                                                     DtoaStyle_standard, 0, node->u.number.number);
            line += " ";
            // The text may point into the local buffer, so it is copied into the line before the
            // buffer goes out of scope. A failed conversion shows a question mark.
            line += text != nullptr ? text : "?";
        } else if (node->type == TokSharpUse) {
            line.append(" #").append(std::to_string(node->u.sharp.num));
        } else if (node->type == TokString || node->type == TokRegExp ||
                   ((node->type == TokBreak || node->type == TokContinue || node->type == TokName) &&
                    node->u.nullary.atom != nullptr)) {
            line.append(" ").append(atomDumpText(node->u.nullary.atom));
        }
        break;
    case JsArity_unary:
        if (node->type == TokSharpDefine)
            line.append(" #").append(std::to_string(node->u.unary.num));
        break;
    default:
        break;
    }
    char pos[64];
    std::snprintf(pos, sizeof pos, " @%u:%u-%u:%u\n", node->begin.line, node->begin.index, node->end.line,
                  node->end.index);
    line += pos;
    // The parent's line goes out before the recursion, which is what puts it above its kids.
    sink(line.data(), line.size(), data);
    switch (node->arity) {
    case JsArity_function:
        JsParser_dumpTree(cx, node->u.function.body, depth + 1, sink, data);
        break;
    case JsArity_list:
        for (const JsParseNode* kid = node->u.list.head; kid != nullptr; kid = kid->next)
            JsParser_dumpTree(cx, kid, depth + 1, sink, data);
        break;
    case JsArity_name:
        // Name and unary nodes skip an absent kid. Function, binary and ternary nodes pass it on
        // and print a null line, so each remaining kid's position can still be told.
        if (node->u.name.expr != nullptr)
            JsParser_dumpTree(cx, node->u.name.expr, depth + 1, sink, data);
        break;
    case JsArity_unary:
        if (node->u.unary.kid != nullptr)
            JsParser_dumpTree(cx, node->u.unary.kid, depth + 1, sink, data);
        break;
    case JsArity_binary:
        JsParser_dumpTree(cx, node->u.binary.left, depth + 1, sink, data);
        JsParser_dumpTree(cx, node->u.binary.right, depth + 1, sink, data);
        break;
    case JsArity_ternary:
        JsParser_dumpTree(cx, node->u.ternary.kid1, depth + 1, sink, data);
        JsParser_dumpTree(cx, node->u.ternary.kid2, depth + 1, sink, data);
        JsParser_dumpTree(cx, node->u.ternary.kid3, depth + 1, sink, data);
        break;
    default:
        break;
    }
}
