// The recursive-descent parser: the compile entries with their frames, the
// statement list that folds and emits each top-level statement, every
// statement form, and the expression grammar.
#include "script/compiler/parser.h"
#include "script/compiler/emitter.h"

#include "script/engine/function.h"
#include "script/engine/js_string.h"
#include "script/engine/object.h"

#include <cstring>

namespace {

// Flags for the two reports that need not stop the parse, in JsParser_condition and objectLiteral.
// Both callers give up only when the report call itself returns false; otherwise parsing goes on
// with the source as written.
constexpr unsigned kStrict = JsReport_warning | JsReport_strict;

// Only the low 12 bits hold the version number, so higher bits in cx->version must be masked off
// before a comparison. A value of 0x1096 gives 0x096, which is 150. Callers compare the result
// with plain decimal versions such as 130 and 148.
int versionOf(JsContext* cx)
{
    return cx->version & 0xFFF;
}

bool strictOption(JsContext* cx)
{
    return (cx->options & JsOption_strict) != 0;
}

// The token read last. The pointer goes straight into the stream's state, so anything needed from
// a token must be taken before the next read moves the stream on; the expression code saves
// operator codes for this reason.
JsToken* current(JsTokenStream* ts)
{
    return JsTokenStream_current(ts);
}

// Reports an error and yields null, so a production can report and give up in one return
// statement. Call it only when the tokenizer has not reported already: most callers test for
// TokError or JsStream_error first, so one mistake in the source gives one message.
template <typename... Args>
JsParseNode* fail(JsContext* cx, JsTokenStream* ts, unsigned number, Args... args)
{
    JsTokenizer_reportCompileError(cx, ts, JsReport_error, number, args...);
    return nullptr;
}

// Reads a token at a place where an operand may begin. In JavaScript a "/" divides after an
// operand but opens a regular expression where an operand is due, so the tokenizer has to be told
// which it is. The flag is cleared straight after, since the token that follows an operand must be
// read the other way.
JsTokenType getOperand(JsContext* cx, JsTokenStream* ts)
{
    ts->flags |= JsStream_operandExpected;
    JsTokenType type = JsTokenizer_getToken(cx, ts);
    ts->flags &= ~JsStream_operandExpected;
    return type;
}

// As getOperand, but the token stays unread. The flag must be up during the peek itself, because
// the peek is what scans the text; raising it for the later read would come too late.
JsTokenType peekOperand(JsContext* cx, JsTokenStream* ts)
{
    ts->flags |= JsStream_operandExpected;
    JsTokenType type = JsTokenizer_peekToken(cx, ts);
    ts->flags &= ~JsStream_operandExpected;
    return type;
}

// Takes the next token whether or not it matches, so after false the stream has moved past the
// offending token and the caller can only give up. The error is reported here unless the tokenizer
// has already raised JsStream_error for a bad token. On success the matched token is the current
// one, and callers rely on that to read its atom or its end.
bool mustMatch(JsContext* cx, JsTokenStream* ts, JsTokenType type, unsigned number)
{
    if (JsTokenizer_getToken(cx, ts) == type)
        return true;
    if ((ts->flags & JsStream_error) == 0)
        JsTokenizer_reportCompileError(cx, ts, JsReport_error, number);
    return false;
}

// Parentheses stay in the tree as unary TokRightParen nodes, made in JsParser_primaryExpression.
// Code that needs to know what kind of target it has must look through them: "((a.b))" is two such
// nodes around a TokDot node, and the dot node is returned. The arity test keeps out nodes that
// share the type but have no single kid. Null gives null.
JsParseNode* stripParens(JsParseNode* node)
{
    while (node != nullptr && node->type == TokRightParen && node->arity == JsArity_unary)
        node = node->u.unary.kid;
    return node;
}

// Builds a plain read of a name. Callers adjust it afterwards: JsParser_primaryExpression
// overwrites op with the token's own code, and tryStatement hangs a catch guard on expr. The null
// expr therefore means that nothing is attached, which tryStatement tests for.
JsParseNode* newNameNode(JsContext* cx, JsTokenStream* ts, JsParseContext* pc, JsAtom* atom)
{
    JsParseNode* node = JsParser_newNode(cx, ts, JsArity_name, pc);
    if (node == nullptr)
        return nullptr;
    node->type = TokName;
    node->op = JsOp_getName;
    node->u.name.atom = atom;
    node->u.name.expr = nullptr;
    node->u.name.slot = -1;
    node->u.name.attrs = 0;
    return node;
}

// The atom's entry of the declarations, or null; a hit in the linear list
// moves to its front.
ChainedHashEntry* findDeclaration(JsAtomList* list, JsAtom* atom)
{
    // Once the list has a table, lookup goes through it and the order of entries no longer
    // matters; moving to the front applies only to the linear form.
    if (list->table != nullptr)
        return *JsHash_lookupRaw(list->table, atom->number, atom);
    // link points at whichever pointer leads to entry, the list head or the previous entry's next,
    // so unlinking needs no special case for the first one. With A, B, C and a hit on C, B's next
    // becomes null, C's next becomes A and the order is C, A, B. Keys are compared by address, so
    // atom must be the same atom object and not merely equal text.
    ChainedHashEntry** link = &list->list;
    for (ChainedHashEntry* entry = *link; entry != nullptr; link = &entry->next, entry = *link) {
        if (entry->key == atom) {
            *link = entry->next;
            entry->next = list->list;
            list->list = entry;
            return entry;
        }
    }
    return nullptr;
}

// Lets JsParser_memberExpression turn a["b"] into the same node as a.b. A parenthesised string is
// a unary node and so does not count.
bool isStringNode(const JsParseNode* node)
{
    return node->type == TokString && node->arity == JsArity_nullary;
}

}  // namespace

// ===========================================================================
// Compile entries

bool JsParser_compileTokenStream(JsContext* cx, JsObject* scopeChain, JsTokenStream* ts, JsCodeGenerator* cg)
{
    // Its address is what matters, not its value: it becomes cg->parse.stackBase when the caller
    // has set none. The recursive productions pass the parse context to JsParser_checkStack before
    // they go deeper.
    char stackMark = 0;
    JsFrame* previous = JsParser_currentFrame(cx);
    JsFrame frame{};
    JsFrame* fp = previous;
    // The running frame serves only if it has a variables object and the very scope chain asked
    // for. Otherwise a temporary frame on this C++ stack is linked in front of it, and it must be
    // unlinked before this call returns.
    if (previous == nullptr || previous->variablesObject == nullptr || previous->scopeChain != scopeChain) {
        frame.scopeChain = scopeChain;
        JsObject* variables = scopeChain;
        // With this option the variables object is the outermost parent of scopeChain; without it,
        // scopeChain itself. For a chain of inner, middle and global the walk ends at global, the
        // first object with no parent.
        if ((cx->options & JsOption_varObjectFix) != 0) {
            while (variables != nullptr && JsObject_getParentSlot(variables) != nullptr)
                variables = JsObject_getParentSlot(variables);
        }
        frame.variablesObject = variables;
        frame.down = previous;
        // A new frame takes over just these three flags from the frame below it, so code compiled
        // from a debugger or eval frame keeps that standing. With no frame below it starts from
        // zero.
        frame.flags = previous != nullptr ? (previous->flags & (JsFrame_debugger | JsFrame_evalCode |
                                                                JsFrame_compileAndGo))
                                          : 0;
        fp = &frame;
        cx->frame = fp;
    }
    // fp may be the caller's own live frame, so its flags are saved before the compile flags are
    // added and put back at the end. Left behind, JsFrame_compiling would mark a frame that is
    // merely running.
    std::uintptr_t savedFlags = fp->flags;
    fp->flags |= JsFrame_compiling;
    if ((cx->options & JsOption_compileAndGo) != 0)
        fp->flags |= JsFrame_compileAndGo;
    // Tokens and parse nodes hold bare JsAtom pointers, so the count stays raised for the whole
    // parse. There is no return between here and the matching decrement; keep it so, or the count
    // never comes back down.
    cx->runtime->gcKeepAtoms++;
    if (cg->parse.stackBase == 0)
        cg->parse.stackBase = reinterpret_cast<std::uintptr_t>(&stackMark);

    // The statement list also stops at a "}" without reading it, so its success does not mean that
    // the source is used up. For "a; }" the list ends after a, the match against TokEnd fails and
    // the stray brace becomes a syntax error.
    bool ok = JsParser_statements(cx, ts, &cg->parse) != nullptr;
    if (ok && !JsTokenizer_matchToken(cx, ts, TokEnd)) {
        if ((ts->flags & JsStream_error) == 0)
            JsTokenizer_reportCompileError(cx, ts, JsReport_error, JsError_syntaxError);
        ok = false;
    }

    cx->runtime->gcKeepAtoms--;
    fp->flags = savedFlags;
    // Correct in both cases: it unlinks the temporary frame if one was pushed, and changes nothing
    // if the caller's frame was used. The frame must not stay reachable from cx once this function
    // returns.
    cx->frame = previous;
    return ok;
}

// Compiles a function body in one of two ways. Without a hook it generates code and gives fun a
// new script. With emitTree each finished top-level statement tree goes to the hook, and no script
// is made or replaced. The parse, the frame and the heavyweight mark work the same either way.
bool JsParser_compileFunctionBody(JsContext* cx, JsTokenStream* ts, JsFunction* fun, JsEmitTreeHook emitTree,
                                  void* hookData)
{
    char stackMark = 0;
    // The pools hold the generator's code and notes for this one compile. They must outlive the
    // script creation below, and are released only after JsCodeGenerator_finish.
    ArenaPool codePool;
    ArenaPool notePool;
    JsArena_initPool(cx->runtime->moduleTables, &codePool, "code", 1024, 1);
    JsArena_initPool(cx->runtime->moduleTables, &notePool, "note", 1024, 1);
    JsCodeGenerator cg;
    if (emitTree != nullptr)
        JsCodeGenerator_init(&cg, emitTree, hookData);
    else
        (void)JsCodeGenerator_init(cx, &cg, &codePool, &notePool, ts->fileName, ts->lineNumber, ts->principals);
    cg.parse.stackBase = reinterpret_cast<std::uintptr_t>(&stackMark);
    cx->runtime->gcKeepAtoms++;
    JsFrame* previous = JsParser_currentFrame(cx);
    JsFrame frame{};
    frame.function = fun;
    // The function's object is both scope and variables object here. The non-null function also
    // tells other code that it is inside a body: JsParser_statements then applies the strict
    // return check, and countGlobalUse counts nothing.
    frame.scopeChain = fun->object;
    frame.variablesObject = fun->object;
    frame.down = previous;
    frame.flags = JsFrame_compiling;
    if ((cx->options & JsOption_compileAndGo) != 0)
        frame.flags |= JsFrame_compileAndGo;
    cx->frame = &frame;

    // The body's statement list takes the type of a brace.
    current(ts)->type = TokLeftBrace;
    bool ok = JsParser_functionBody(cx, ts, fun, &cg.parse) != nullptr;
    if (ok && emitTree == nullptr) {
        // The new script is built before the old one is destroyed, so a failure here leaves fun
        // with the script it had.
        JsScript* script = JsScript_newFromCodeGenerator(cx, &cg, fun);
        if (script == nullptr) {
            ok = false;
        } else {
            JsScript_destroy(cx, fun->script);
            fun->script = script;
            fun->interpreted = 1;
        }
    }
    // The parse raises the heavyweight mark for things such as a call of eval, a with statement or
    // an assignment to arguments. It gathers in the parse context, which ends with this call, so
    // it has to be carried over to the function now.
    if (ok && (cg.parse.flags & JsParse_heavyweight) != 0)
        fun->flags |= 0x80;
    cx->frame = previous;
    cx->runtime->gcKeepAtoms--;
    // Finishing the generator belongs to the code-generating form only; the hook form never took
    // that kind of initialisation.
    if (emitTree == nullptr)
        JsCodeGenerator_finish(cx, &cg);
    JsArena_finishPool(&codePool);
    JsArena_finishPool(&notePool);
    return ok;
}

// ===========================================================================
// Statements

JsParseNode* JsParser_statements(JsContext* cx, JsTokenStream* ts, JsParseContext* pc)
{
    // Parses statements up to, but not including, a "}" or the end of input; the caller matches
    // the terminator. At the top level of a compile-and-emit parse each statement is folded,
    // emitted and recycled at once, so memory does not grow with the script and the returned list
    // stays empty. Elsewhere the statements are collected in the list for the enclosing node.
    if (!JsParser_checkStack(cx, ts, pc))
        return nullptr;
    JsParseNode* list = JsParser_newNode(cx, ts, JsArity_list, pc);
    if (list == nullptr)
        return nullptr;
    JsParser_initList(list);
    JsTokenType type;
    for (;;) {
        type = peekOperand(cx, ts);
        // Relies on TokError and TokEnd being the lowest token types, so one comparison catches
        // both. The two are told apart after the loop: an error gives null, while the end of input
        // is a normal finish.
        if (type <= TokEnd || type == TokRightBrace)
            break;
        JsParseNode* statement = JsParser_statement(cx, ts, pc);
        if (statement == nullptr) {
            // Marks that the statement failed with the input already used up, which sets an
            // unfinished source apart from one that is wrong in the middle.
            if ((ts->flags & JsStream_endOfInput) != 0)
                ts->flags |= JsStream_parserEndError;
            return nullptr;
        }
        // An open statement record means this list lies inside a block, try or similar, whose
        // parent node still needs the trees. Emitting and recycling here would free nodes that the
        // parent is about to link to.
        if (pc->topStatement != nullptr || (pc->flags & JsParse_compileAndEmit) == 0) {
            JsParser_append(list, statement);
            continue;
        }
        auto* fp = JsParser_currentFrame(cx);
        if (fp != nullptr && fp->function != nullptr && strictOption(cx) &&
            (pc->flags & JsParse_returnsValue) != 0) {
            // The final-return check needs the statement's tree, so it comes before folding
            // changes the tree and recycling gives it up. It runs only when this statement is the
            // last of the body, followed by the end of input or "}".
            JsTokenType next = JsTokenizer_peekToken(cx, ts);
            if ((next == TokEnd || next == TokRightBrace) && !JsParser_checkFinalReturn(cx, ts, statement))
                return nullptr;
            pc->flags &= ~JsParse_returnsValue;
        }
        if (!JsFolder_foldConstants(cx, statement, pc))
            return nullptr;
        // The code generator's record holds this parse context first.
        auto* cg = reinterpret_cast<JsCodeGenerator*>(pc);
        // The codeArena test skips try-note allocation for a generator without a code arena. The
        // allocation comes before emission, so the notes have their space by the time the
        // statement is emitted.
        if (cg->codeArena != nullptr && !JsTryNote_allocate(cx, cg)) {
            Js_reportOutOfMemory(cx);
            return nullptr;
        }
        if (cg->emitTree != nullptr && !cg->emitTree(cx, cg, statement))
            return nullptr;
        // After this the statement's nodes may be handed out again by the allocator; nothing may
        // keep a pointer into the tree, an emitTree hook included.
        JsParser_recycleTree(statement, pc);
    }
    if (type == TokError)
        return nullptr;
    list->end = current(ts)->end;
    return list;
}

// Parses the bracketed condition of if, while and do, and looks out for an assignment written
// where a comparison was probably meant. Extra parentheses silence the report: "if ((a = b))"
// gives a TokRightParen node, not a TokAssign one, so the test does not match.
JsParseNode* JsParser_condition(JsContext* cx, JsTokenStream* ts, JsParseContext* pc)
{
    if (!mustMatch(cx, ts, TokLeftParen, 74))
        return nullptr;
    JsParseNode* node = JsParser_expression(cx, ts, pc);
    if (node == nullptr)
        return nullptr;
    if (!mustMatch(cx, ts, TokRightParen, 75))
        return nullptr;
    // Just the plain assignment, with op 0, is considered, and only when the right side's token
    // type ranks above TokEquality. The comparison depends on the order of the token enumeration,
    // so adding or moving token types there can change which conditions are reported.
    if (node->type == TokAssign && node->op == 0 && node->u.binary.right->type > TokEquality) {
        int version = versionOf(cx);
        // Version 120 is non-zero and below 130, so the assignment becomes a test; versions 0 and
        // 130 only get the report and keep assigning.
        bool rewrite = version != 0 && version < 130;
        if (!JsTokenizer_reportCompileError(cx, ts, kStrict, 112, rewrite ? "\nAssuming equality test" : ""))
            return nullptr;
        if (rewrite) {
            node->type = TokEquality;
            node->op = cx->looseEqualOp;
            // JsParser_assignExpression has already turned the left side into a store. As an
            // operand of the equality it has to be read, so each store code goes back to its
            // loading counterpart; otherwise the comparison would have a store for an operand.
            JsParseNode* left = node->u.binary.left;
            if (left->op == JsOp_setProperty)
                left->op = JsOp_getProperty;
            else if (left->op == JsOp_setElement)
                left->op = JsOp_getElement;
            else if (left->op == JsOp_assignName)
                left->op = JsOp_getName;
        }
    }
    return node;
}

// Reads the optional label of break and continue. The label has to stand on the same line: in
// "break" followed by "a" on the next line, a begins a new statement. node's atom is set in either
// case, null meaning no label, and breakOrContinue tests that. False is returned only for a token
// error.
bool JsParser_matchLabel(JsContext* cx, JsTokenStream* ts, JsParseNode* node)
{
    JsAtom* label = nullptr;
    JsTokenType type = JsTokenizer_peekTokenSameLine(cx, ts);
    if (type == TokError)
        return false;
    if (type == TokName) {
        (void)JsTokenizer_getToken(cx, ts);
        label = current(ts)->value.s.atom;
        node->end = current(ts)->end;
    }
    node->u.nullary.atom = label;
    return true;
}

// Parses one import path, such as a.b, a[b] or a.*, as an ordinary member chain. Which link is the
// last is known only when the chain ends, so every link is first built as a normal access and the
// final one is turned into the import operation afterwards.
JsParseNode* JsParser_importExpression(JsContext* cx, JsTokenStream* ts, JsParseContext* pc)
{
    if (JsTokenizer_getToken(cx, ts) != TokName) {
        if ((ts->flags & JsStream_error) != 0)
            return nullptr;
        return fail(cx, ts, 76);
    }
    JsParseNode* item = newNameNode(cx, ts, pc, current(ts)->value.s.atom);
    if (item == nullptr)
        return nullptr;
    for (;;) {
        JsTokenType type = getOperand(cx, ts);
        if (type != TokDot && type != TokLeftBracket) {
            if (type == TokError)
                return nullptr;
            JsTokenizer_ungetToken(ts);
            break;
        }
        // A "*" must end the path: after a.* another "." or "[" is an error.
        if (item->op == JsOp_importAllFrom)
            return fail(cx, ts, 113);
        if (type == TokLeftBracket) {
            JsParseNode* index = JsParser_expression(cx, ts, pc);
            if (index == nullptr)
                return nullptr;
            item = JsParser_newBinaryOrList(cx, TokLeftBracket, JsOp_getElement, item, index, pc);
            if (item == nullptr)
                return nullptr;
            if (!mustMatch(cx, ts, TokRightBracket, 78))
                return nullptr;
            continue;
        }
        JsParseNode* dot = JsParser_newNode(cx, ts, JsArity_name, pc);
        if (dot == nullptr)
            return nullptr;
        type = JsTokenizer_getToken(cx, ts);
        if (type == TokStar) {
            dot->op = JsOp_importAllFrom;
            dot->u.name.atom = nullptr;
        } else if (type == TokName) {
            dot->op = JsOp_getProperty;
            dot->u.name.atom = current(ts)->value.s.atom;
        } else {
            if (type == TokError)
                return nullptr;
            return fail(cx, ts, JsError_noNameAfterDot);
        }
        dot->type = TokDot;
        // The chain built so far becomes the new node's base, so the tree leans left: for a.b.c
        // the outer node holds c and its expr is a.b. begin is taken from the base so that the
        // node covers the whole path.
        dot->u.name.expr = item;
        dot->u.name.slot = -1;
        dot->u.name.attrs = 0;
        dot->begin = item->begin;
        dot->end = current(ts)->end;
        item = dot;
    }
    // Only the outermost link changes: for a.b.c the access to c becomes the import and a.b stays
    // a plain read. A lone name such as "import a" has none of these codes and is refused, since
    // there is no object to import from.
    if (item->op == JsOp_getProperty)
        item->op = JsOp_importNamed;
    else if (item->op == JsOp_getElement)
        item->op = JsOp_importKeyed;
    else if (item->op != JsOp_importAllFrom)
        return fail(cx, ts, 113);
    return item;
}

// The false marks the statement form; JsParser_functionExpression passes true for the same
// grammar. JsParser_statement returns this result directly, without the end rule, so a function
// statement needs no ";" after its body.
JsParseNode* JsParser_functionStatement(JsContext* cx, JsTokenStream* ts, JsParseContext* pc)
{
    return JsParser_functionDefinition(cx, ts, pc, false);
}

namespace {

// The end rule of simple statements: what follows on the same line must end
// the statement; one ";" is taken.
bool endStatement(JsContext* cx, JsTokenStream* ts)
{
    JsToken* last = current(ts);
    if (last->end.line == static_cast<std::uint16_t>(ts->lineNumber)) {
        JsTokenType type = JsTokenizer_peekTokenSameLine(cx, ts);
        if (type == TokError)
            return false;
        if (type != TokEnd && type != TokEndOfLine && type != TokSemicolon && type != TokRightBrace) {
            JsTokenizer_reportCompileError(cx, ts, JsReport_error, JsError_statementNotEnded);
            return false;
        }
    }
    (void)JsTokenizer_matchToken(cx, ts, TokSemicolon);
    // The match above may have scanned a bad token, which shows only in the stream's error flag
    // and not in its result.
    return (ts->flags & JsStream_error) == 0;
}

// The "{" has been read and is the current token. The pushed record makes pc->topStatement
// non-null, and that is what tells the nested JsParser_statements to collect the statements rather
// than emit them. The record is local storage, so it is popped before the list is handed back.
JsParseNode* blockStatement(JsContext* cx, JsTokenStream* ts, JsParseContext* pc)
{
    JsStatementInfo info;
    JsEmitter_pushStatement(pc, &info, JsStmt_block);
    JsParseNode* list = JsParser_statements(cx, ts, pc);
    if (list == nullptr)
        return nullptr;
    if (!mustMatch(cx, ts, TokRightBrace, 101))
        return nullptr;
    JsEmitter_popStatement(pc);
    return list;
}

// Builds a binary node with the discriminant on the left and a list of clauses on the right. Each
// clause has its case expression on the left, null for default, and a statement list on the right
// that is present even when empty. Clauses stay in source order, so falling from one into the next
// follows the list.
JsParseNode* switchStatement(JsContext* cx, JsTokenStream* ts, JsParseContext* pc)
{
    JsParseNode* node = JsParser_newNode(cx, ts, JsArity_binary, pc);
    if (node == nullptr)
        return nullptr;
    if (!mustMatch(cx, ts, TokLeftParen, 80))
        return nullptr;
    JsParseNode* discriminant = JsParser_expression(cx, ts, pc);
    if (discriminant == nullptr)
        return nullptr;
    if (!mustMatch(cx, ts, TokRightParen, 81) || !mustMatch(cx, ts, TokLeftBrace, 82))
        return nullptr;
    JsParseNode* cases = JsParser_newNode(cx, ts, JsArity_list, pc);
    if (cases == nullptr)
        return nullptr;
    JsParser_initList(cases);
    JsStatementInfo info;
    // The record is pushed after the discriminant, so only the clauses lie inside the switch;
    // breakOrContinue finds it as a target for an unlabelled break.
    JsEmitter_pushStatement(pc, &info, JsStmt_switch);
    bool seenDefault = false;
    JsTokenType type;
    while ((type = JsTokenizer_getToken(cx, ts)) != TokRightBrace) {
        JsParseNode* clause;
        switch (type) {
        case TokDefault:
            if (seenDefault)
                return fail(cx, ts, 114);
            seenDefault = true;
            clause = JsParser_newNode(cx, ts, JsArity_binary, pc);
            if (clause == nullptr)
                return nullptr;
            clause->u.binary.left = nullptr;
            break;
        case TokCase:
            clause = JsParser_newNode(cx, ts, JsArity_binary, pc);
            if (clause == nullptr)
                return nullptr;
            clause->u.binary.left = JsParser_expression(cx, ts, pc);
            if (clause->u.binary.left == nullptr)
                return nullptr;
            break;
        case TokError:
            return nullptr;
        default:
            return fail(cx, ts, 116);
        }
        clause->u.binary.right = nullptr;
        JsParser_append(cases, clause);
        // The clause has already been appended, so the 65536th is refused and 65535 is the most
        // that gets through; default counts as one of them.
        if (cases->u.list.count >= 65536)
            return fail(cx, ts, JsError_tooManyCases);
        if (!mustMatch(cx, ts, TokColon, 83))
            return nullptr;
        JsParseNode* body = JsParser_newNode(cx, ts, JsArity_list, pc);
        if (body == nullptr)
            return nullptr;
        // The current token is the ":" at this point, so the brace type has to be set by hand; it
        // makes a clause body look like the list of an ordinary block.
        body->type = TokLeftBrace;
        JsParser_initList(body);
        for (;;) {
            JsTokenType next = peekOperand(cx, ts);
            if (next == TokRightBrace || next == TokCase || next == TokDefault)
                break;
            if (next == TokError)
                return nullptr;
            if (next == TokEnd)
                break;  // the missing "}" is reported by the loop above
            JsParseNode* statement = JsParser_statement(cx, ts, pc);
            if (statement == nullptr)
                return nullptr;
            // The body starts out at the position of the colon, so its range is fitted to its
            // statements: begin from the first, end from each in turn. An empty body keeps the
            // initial range.
            if (body->u.list.count == 0)
                body->begin = statement->begin;
            body->end = statement->end;
            JsParser_append(body, statement);
        }
        clause->u.binary.right = body;
        if (body->u.list.count > 0)
            clause->end = body->end;
    }
    if (type == TokError)
        return nullptr;
    JsEmitter_popStatement(pc);
    node->u.binary.left = discriminant;
    node->u.binary.right = cases;
    node->end = current(ts)->end;
    cases->end = current(ts)->end;
    return node;
}

// Parses both for forms. The initialiser is read before it is known which form this is; an "in"
// after it decides. The left kid of the result is the head, either a binary TokIn node or a
// ternary TokReserved node with three optional parts, and the right kid is the body.
JsParseNode* forStatement(JsContext* cx, JsTokenStream* ts, JsParseContext* pc)
{
    JsParseNode* node = JsParser_newNode(cx, ts, JsArity_binary, pc);
    if (node == nullptr)
        return nullptr;
    JsStatementInfo info;
    // Pushed before the head is read, so names used in the head already lie inside a loop record
    // when countGlobalUse looks for one.
    JsEmitter_pushStatement(pc, &info, JsStmt_forLoop);
    if (!mustMatch(cx, ts, TokLeftParen, 85))
        return nullptr;
    JsParseNode* init = nullptr;
    JsTokenType type = peekOperand(cx, ts);
    if (type == TokError)
        return nullptr;
    if (type != TokSemicolon) {
        // While this flag is up, "in" at the outer level of the initialiser is not an operator.
        // Without it "x in o" would be swallowed as a membership test and the for-in form would
        // never be seen. It comes down before the null check, so a failed initialiser does not
        // leave it set.
        pc->flags |= JsParse_inForInit;
        if (type == TokVar) {
            (void)JsTokenizer_getToken(cx, ts);
            init = JsParser_variables(cx, ts, pc);
        } else {
            init = JsParser_expression(cx, ts, pc);
        }
        pc->flags &= ~JsParse_inForInit;
        if (init == nullptr)
            return nullptr;
    }
    JsParseNode* head;
    if (init != nullptr && JsTokenizer_matchToken(cx, ts, TokIn)) {
        // The record was pushed as a plain for loop; its kind is corrected in place before the
        // object and the body are parsed inside it.
        info.kind = JsStmt_forInLoop;
        JsParseNode* target = stripParens(init);
        bool valid;
        // A declaration may bring just one variable and may not be a constant, because each round
        // assigns to it: "var a, b in o" is refused. Without var, the target must be a name, a
        // member, an element or a call.
        if (target->type == TokVar) {
            valid = target->u.list.count == 1 && target->op != JsOp_declareConstant;
        } else {
            valid = target->type == TokName || target->type == TokDot || target->type == TokLeftParen ||
                    target->type == TokLeftBracket;
        }
        if (!valid)
            return fail(cx, ts, 117);
        if (target->type == TokVar) {
            target->u.list.listFlags |= JsList_forInTarget;
            // A variable with an initialiser, as in "var i = 0 in o", leaves a value that must be
            // dropped before the loop starts; the list flag asks for that.
            if (target->u.list.head->u.name.expr != nullptr)
                target->u.list.listFlags |= JsList_popsValue;
        } else if (target->type == TokLeftParen) {
            // A call as the loop target has to yield something that can be assigned to, not a
            // plain value.
            target->op = JsOp_callAsReference;
        } else if (target->type == TokName && target->u.name.atom == cx->runtime->atomState.argumentsAtom) {
            pc->flags |= JsParse_heavyweight;
        }
        JsToken* inToken = current(ts);
        JsParseNode* object = JsParser_expression(cx, ts, pc);
        if (object == nullptr)
            return nullptr;
        // The node is allocated bare and filled in by hand, so that it begins at the "in" token
        // and not at wherever the stream now stands. Every common field must be set here, next and
        // offset included.
        head = JsParser_allocateNode(cx, pc);
        if (head == nullptr)
            return nullptr;
        head->type = TokIn;
        head->op = 0;
        head->arity = JsArity_binary;
        head->begin = inToken->begin;
        head->end = object->end;
        head->offset = 0;
        head->next = nullptr;
        head->u.binary.left = target;
        head->u.binary.right = object;
    } else {
        if ((ts->flags & JsStream_error) != 0)
            return nullptr;
        if (!mustMatch(cx, ts, TokSemicolon, 86))
            return nullptr;
        JsParseNode* cond = nullptr;
        JsParseNode* update = nullptr;
        type = peekOperand(cx, ts);
        if (type == TokError)
            return nullptr;
        if (type != TokSemicolon) {
            cond = JsParser_expression(cx, ts, pc);
            if (cond == nullptr)
                return nullptr;
        }
        if (!mustMatch(cx, ts, TokSemicolon, 87))
            return nullptr;
        type = peekOperand(cx, ts);
        if (type == TokError)
            return nullptr;
        if (type != TokRightParen) {
            update = JsParser_expression(cx, ts, pc);
            if (update == nullptr)
                return nullptr;
        }
        head = JsParser_newNode(cx, ts, JsArity_ternary, pc);
        if (head == nullptr)
            return nullptr;
        head->type = TokReserved;
        // Each part may be null, and null means that it was left out: "for (;;)" gives three null
        // kids.
        head->u.ternary.kid1 = init;
        head->u.ternary.kid2 = cond;
        head->u.ternary.kid3 = update;
    }
    if (!mustMatch(cx, ts, TokRightParen, 88))
        return nullptr;
    JsParseNode* body = JsParser_statement(cx, ts, pc);
    if (body == nullptr)
        return nullptr;
    JsEmitter_popStatement(pc);
    node->u.binary.left = head;
    node->u.binary.right = body;
    node->end = body->end;
    return node;
}

// Builds a ternary node of try block, first catch clause and finally block, the last two null when
// absent. Further catch clauses hang on the first as a chain through kid2. At least one catch or a
// finally has to follow.
JsParseNode* tryStatement(JsContext* cx, JsTokenStream* ts, JsParseContext* pc)
{
    JsParseNode* node = JsParser_newNode(cx, ts, JsArity_ternary, pc);
    if (node == nullptr)
        return nullptr;
    node->u.ternary.kid1 = node->u.ternary.kid2 = node->u.ternary.kid3 = nullptr;
    if (!mustMatch(cx, ts, TokLeftBrace, 89))
        return nullptr;
    JsStatementInfo info;
    JsEmitter_pushStatement(pc, &info, JsStmt_try);
    node->u.ternary.kid1 = JsParser_statements(cx, ts, pc);
    if (node->u.ternary.kid1 == nullptr)
        return nullptr;
    if (!mustMatch(cx, ts, TokRightBrace, 90))
        return nullptr;
    JsEmitter_popStatement(pc);

    // link is the place where the next clause goes: first the try node's kid2, then the kid2 of
    // each clause just read. Clauses thus join the chain in source order with no search for its
    // end.
    JsParseNode** link = &node->u.ternary.kid2;
    JsParseNode* lastClause = nullptr;
    while (JsTokenizer_peekToken(cx, ts) == TokCatch) {
        // A clause without a guard catches everything, so no other may follow it. The guard sits
        // in the expr of the clause's name node, null when there is none: "catch (e if x) {} catch
        // (e) {}" passes and the reverse order fails.
        if (lastClause != nullptr && lastClause->u.ternary.kid1->u.name.expr == nullptr)
            return fail(cx, ts, 118);
        (void)JsTokenizer_getToken(cx, ts);
        JsParseNode* clause = JsParser_newNode(cx, ts, JsArity_ternary, pc);
        if (clause == nullptr)
            return nullptr;
        clause->u.ternary.kid1 = clause->u.ternary.kid2 = clause->u.ternary.kid3 = nullptr;
        if (!mustMatch(cx, ts, TokLeftParen, 91) || !mustMatch(cx, ts, TokName, 92))
            return nullptr;
        JsParseNode* variable = newNameNode(cx, ts, pc, current(ts)->value.s.atom);
        if (variable == nullptr)
            return nullptr;
        if (JsTokenizer_matchToken(cx, ts, TokIf)) {
            variable->u.name.expr = JsParser_expression(cx, ts, pc);
            if (variable->u.name.expr == nullptr)
                return nullptr;
        }
        if ((ts->flags & JsStream_error) != 0)
            return nullptr;
        if (!mustMatch(cx, ts, TokRightParen, 93) || !mustMatch(cx, ts, TokLeftBrace, 94))
            return nullptr;
        JsStatementInfo catchInfo;
        JsEmitter_pushStatement(pc, &catchInfo, JsStmt_catch);
        // The catch variable's name goes into the record so that scope searches can find it. This
        // does not make it a label, because the label searches check for JsStmt_label before they
        // compare atoms.
        catchInfo.labelAtom = variable->u.name.atom;
        JsParseNode* block = JsParser_statements(cx, ts, pc);
        if (block == nullptr)
            return nullptr;
        if (!mustMatch(cx, ts, TokRightBrace, 95))
            return nullptr;
        JsEmitter_popStatement(pc);
        clause->u.ternary.kid1 = variable;
        clause->u.ternary.kid3 = block;
        *link = clause;
        link = &clause->u.ternary.kid2;
        lastClause = clause;
    }
    if ((ts->flags & JsStream_error) != 0)
        return nullptr;
    if (JsTokenizer_matchToken(cx, ts, TokFinally)) {
        // A finally adds one and the try itself adds one more below, so try with finally counts 2
        // and try with catch alone counts 1, however many clauses it has.
        pc->tryCount++;
        if (!mustMatch(cx, ts, TokLeftBrace, 96))
            return nullptr;
        JsStatementInfo finallyInfo;
        JsEmitter_pushStatement(pc, &finallyInfo, JsStmt_finally);
        node->u.ternary.kid3 = JsParser_statements(cx, ts, pc);
        if (node->u.ternary.kid3 == nullptr)
            return nullptr;
        if (!mustMatch(cx, ts, TokRightBrace, 97))
            return nullptr;
        JsEmitter_popStatement(pc);
    }
    if ((ts->flags & JsStream_error) != 0)
        return nullptr;
    if (node->u.ternary.kid2 == nullptr && node->u.ternary.kid3 == nullptr)
        return fail(cx, ts, 98);
    pc->tryCount++;
    return node;
}

// Accepts "*" or a comma-separated list of names; the star is a nullary node with a null atom.
// Exporting makes the enclosing code heavyweight, as importing does.
JsParseNode* exportStatement(JsContext* cx, JsTokenStream* ts, JsParseContext* pc)
{
    JsParseNode* list = JsParser_newNode(cx, ts, JsArity_list, pc);
    if (list == nullptr)
        return nullptr;
    JsParser_initList(list);
    JsTokenType type = JsTokenizer_getToken(cx, ts);
    if (type == TokStar) {
        JsParseNode* star = JsParser_newNode(cx, ts, JsArity_nullary, pc);
        if (star == nullptr)
            return nullptr;
        star->u.nullary.atom = nullptr;
        JsParser_append(list, star);
    } else {
        for (;;) {
            if (type != TokName) {
                if (type == TokError)
                    return nullptr;
                return fail(cx, ts, 79);
            }
            JsParseNode* name = newNameNode(cx, ts, pc, current(ts)->value.s.atom);
            if (name == nullptr)
                return nullptr;
            JsParser_append(list, name);
            if (!JsTokenizer_matchToken(cx, ts, TokComma))
                break;
            type = JsTokenizer_getToken(cx, ts);
        }
        if ((ts->flags & JsStream_error) != 0)
            return nullptr;
    }
    list->end = current(ts)->end;
    pc->flags |= JsParse_heavyweight;
    return list;
}

// Parses one or more import paths separated by commas. The flag check after the loop is needed
// because a failed match looks the same whether the list has ended or the next token was bad.
JsParseNode* importStatement(JsContext* cx, JsTokenStream* ts, JsParseContext* pc)
{
    JsParseNode* list = JsParser_newNode(cx, ts, JsArity_list, pc);
    if (list == nullptr)
        return nullptr;
    JsParser_initList(list);
    do {
        JsParseNode* item = JsParser_importExpression(cx, ts, pc);
        if (item == nullptr)
            return nullptr;
        JsParser_append(list, item);
        list->end = item->end;
    } while (JsTokenizer_matchToken(cx, ts, TokComma));
    if ((ts->flags & JsStream_error) != 0)
        return nullptr;
    pc->flags |= JsParse_heavyweight;
    return list;
}

// Checks at parse time that the jump has somewhere to go, walking the open statement records from
// the innermost outward. The result is just a node with the label or null. The loop tests rely on
// the loop kinds being numbered from JsStmt_doLoop up, so a new kind that is not a loop must be
// placed below it.
JsParseNode* breakOrContinue(JsContext* cx, JsTokenStream* ts, JsParseContext* pc, bool isBreak)
{
    JsParseNode* node = JsParser_newNode(cx, ts, JsArity_nullary, pc);
    if (node == nullptr)
        return nullptr;
    if (!JsParser_matchLabel(cx, ts, node))
        return nullptr;
    JsAtom* label = node->u.nullary.atom;
    JsStatementInfo* stmt = pc->topStatement;
    if (label != nullptr) {
        for (;; stmt = stmt->enclosing) {
            if (stmt == nullptr)
                return fail(cx, ts, 121);
            if (stmt->kind == JsStmt_label && stmt->labelAtom == label)
                break;
        }
        // A labelled break may leave any labelled statement, but continue needs a loop there. In
        // "a: for (;;) { for (;;) continue a; }" the walk ends with the outer for, which is
        // accepted; in "a: { for (;;) continue a; }" it ends with the block, which is refused.
        if (!isBreak) {
            // The labelled statement itself: the outermost non-label record
            // inside the label.
            JsStatementInfo* labelled = nullptr;
            for (JsStatementInfo* s = pc->topStatement; s != stmt; s = s->enclosing) {
                if (s->kind != JsStmt_label)
                    labelled = s;
            }
            if (labelled == nullptr || labelled->kind < JsStmt_doLoop)
                return fail(cx, ts, JsError_badContinue);
        }
    } else {
        // Without a label, the nearest loop is the target; a break also stops at a switch, while a
        // continue passes through it to the loop outside.
        for (;; stmt = stmt->enclosing) {
            if (stmt == nullptr)
                return fail(cx, ts, isBreak ? 122u : unsigned{JsError_badContinue});
            if (stmt->kind >= JsStmt_doLoop || (isBreak && stmt->kind == JsStmt_switch))
                break;
        }
    }
    return node;
}

}  // namespace

// Reads one statement by its first token. Forms that end with a nested statement or a brace return
// at once; simple forms leave the switch and go through the end rule at the bottom. A new form has
// to choose between the two: returning a simple one directly would let another statement follow it
// on the same line.
JsParseNode* JsParser_statement(JsContext* cx, JsTokenStream* ts, JsParseContext* pc)
{
    if (!JsParser_checkStack(cx, ts, pc))
        return nullptr;
    JsTokenType type = getOperand(cx, ts);
    JsParseNode* node = nullptr;
    switch (type) {
    case TokError:
        return nullptr;
    case TokEndOfLine:
    case TokSemicolon:
        // An empty statement is an expression statement with no kid, so users of TokSemicolon
        // nodes must expect a null kid.
        node = JsParser_newNode(cx, ts, JsArity_unary, pc);
        if (node == nullptr)
            return nullptr;
        node->type = TokSemicolon;
        node->u.unary.kid = nullptr;
        return node;
    case TokLeftBrace:
        return blockStatement(cx, ts, pc);
    case TokFunction:
        return JsParser_functionStatement(cx, ts, pc);
    case TokExport:
        node = exportStatement(cx, ts, pc);
        break;
    case TokImport:
        node = importStatement(cx, ts, pc);
        break;
    case TokIf: {
        node = JsParser_newNode(cx, ts, JsArity_ternary, pc);
        if (node == nullptr)
            return nullptr;
        JsParseNode* cond = JsParser_condition(cx, ts, pc);
        if (cond == nullptr)
            return nullptr;
        JsStatementInfo info;
        JsEmitter_pushStatement(pc, &info, JsStmt_if);
        JsParseNode* thenPart = JsParser_statement(cx, ts, pc);
        if (thenPart == nullptr)
            return nullptr;
        JsParseNode* elsePart = nullptr;
        if (JsTokenizer_matchToken(cx, ts, TokElse)) {
            // The same record serves both branches, its kind changed in place before the else part
            // is parsed. An else goes to the nearest open if, because the inner call gets the
            // first chance to match it.
            info.kind = JsStmt_else;
            elsePart = JsParser_statement(cx, ts, pc);
            if (elsePart == nullptr)
                return nullptr;
            node->end = elsePart->end;
        } else {
            if ((ts->flags & JsStream_error) != 0)
                return nullptr;
            node->end = thenPart->end;
        }
        JsEmitter_popStatement(pc);
        node->u.ternary.kid1 = cond;
        node->u.ternary.kid2 = thenPart;
        node->u.ternary.kid3 = elsePart;
        return node;
    }
    case TokSwitch:
        return switchStatement(cx, ts, pc);
    case TokWhile: {
        node = JsParser_newNode(cx, ts, JsArity_binary, pc);
        if (node == nullptr)
            return nullptr;
        JsStatementInfo info;
        // Pushed before the condition is read, so that the condition lies inside the loop too: it
        // is evaluated on every round, and names used in it count as loop uses.
        JsEmitter_pushStatement(pc, &info, JsStmt_whileLoop);
        JsParseNode* cond = JsParser_condition(cx, ts, pc);
        if (cond == nullptr)
            return nullptr;
        JsParseNode* body = JsParser_statement(cx, ts, pc);
        if (body == nullptr)
            return nullptr;
        JsEmitter_popStatement(pc);
        node->u.binary.left = cond;
        node->u.binary.right = body;
        node->end = body->end;
        return node;
    }
    case TokDo: {
        node = JsParser_newNode(cx, ts, JsArity_binary, pc);
        if (node == nullptr)
            return nullptr;
        JsStatementInfo info;
        JsEmitter_pushStatement(pc, &info, JsStmt_doLoop);
        JsParseNode* body = JsParser_statement(cx, ts, pc);
        if (body == nullptr)
            return nullptr;
        if (!mustMatch(cx, ts, TokWhile, 84))
            return nullptr;
        JsParseNode* cond = JsParser_condition(cx, ts, pc);
        if (cond == nullptr)
            return nullptr;
        JsEmitter_popStatement(pc);
        node->u.binary.left = body;
        node->u.binary.right = cond;
        node->end = cond->end;
        // Version 148 puts do-while under the end rule, so something else on the same line is an
        // error. Other versions take a ";" if there is one and accept "do a(); while (b) c();" as
        // two statements.
        if (versionOf(cx) == 148)
            break;  // the end rule
        (void)JsTokenizer_matchToken(cx, ts, TokSemicolon);
        if ((ts->flags & JsStream_error) != 0)
            return nullptr;
        return node;
    }
    case TokFor:
        return forStatement(cx, ts, pc);
    case TokBreak:
        node = breakOrContinue(cx, ts, pc, true);
        break;
    case TokContinue:
        node = breakOrContinue(cx, ts, pc, false);
        break;
    case TokVar:
        node = JsParser_variables(cx, ts, pc);
        if (node == nullptr)
            return nullptr;
        // As a statement of its own the declaration must leave no value behind. forStatement calls
        // the same JsParser_variables without this flag and decides for itself.
        node->u.list.listFlags |= JsList_popsValue;
        break;
    case TokWith: {
        node = JsParser_newNode(cx, ts, JsArity_binary, pc);
        if (node == nullptr)
            return nullptr;
        if (!mustMatch(cx, ts, TokLeftParen, 99))
            return nullptr;
        JsParseNode* object = JsParser_expression(cx, ts, pc);
        if (object == nullptr)
            return nullptr;
        if (!mustMatch(cx, ts, TokRightParen, 100))
            return nullptr;
        JsStatementInfo info;
        JsEmitter_pushStatement(pc, &info, JsStmt_with);
        JsParseNode* body = JsParser_statement(cx, ts, pc);
        if (body == nullptr)
            return nullptr;
        JsEmitter_popStatement(pc);
        node->u.binary.left = object;
        node->u.binary.right = body;
        node->end = body->end;
        // Inside with, a name may turn out to be a property of the object, which cannot be known
        // when compiling, so the enclosing code is marked heavyweight.
        pc->flags |= JsParse_heavyweight;
        return node;
    }
    case TokReturn: {
        if ((pc->flags & JsParse_inFunction) == 0)
            return fail(cx, ts, JsError_returnOutsideFunction);
        node = JsParser_newNode(cx, ts, JsArity_unary, pc);
        if (node == nullptr)
            return nullptr;
        node->u.unary.kid = nullptr;
        // The value must start on the same line: "return" followed by a line break returns
        // nothing, and the next line is a statement of its own. The operand flag is up for the
        // peek so that a regular expression can be the returned value.
        ts->flags |= JsStream_operandExpected;
        JsTokenType next = JsTokenizer_peekTokenSameLine(cx, ts);
        ts->flags &= ~JsStream_operandExpected;
        if (next == TokError)
            return nullptr;
        if (next != TokEnd && next != TokEndOfLine && next != TokSemicolon && next != TokRightBrace) {
            JsParseNode* value = JsParser_expression(cx, ts, pc);
            if (value == nullptr)
                return nullptr;
            pc->flags |= JsParse_returnsValue;
            node->u.unary.kid = value;
            node->end = value->end;
        } else {
            pc->flags |= JsParse_returnsVoid;
        }
        // The two flags gather over the whole body, so this sees a return with a value in one
        // place and one without in another. It runs after this statement's own flag was added, so
        // the report comes at the return that completes the mix.
        if (strictOption(cx) && (pc->flags & (JsParse_returnsValue | JsParse_returnsVoid)) ==
                                    (JsParse_returnsValue | JsParse_returnsVoid)) {
            if (!JsParser_reportNoReturnValue(cx, ts))
                return nullptr;
        }
        break;
    }
    case TokTry:
        return tryStatement(cx, ts, pc);
    case TokCatch:
        return fail(cx, ts, 119);
    case TokFinally:
        return fail(cx, ts, 120);
    case TokThrow: {
        node = JsParser_newNode(cx, ts, JsArity_unary, pc);
        if (node == nullptr)
            return nullptr;
        ts->flags |= JsStream_operandExpected;
        JsTokenType next = JsTokenizer_peekTokenSameLine(cx, ts);
        ts->flags &= ~JsStream_operandExpected;
        if (next == TokError)
            return nullptr;
        // Unlike return, throw needs its value, and on the same line; a line break here is an
        // error and not an empty throw.
        if (next == TokEnd || next == TokEndOfLine || next == TokSemicolon || next == TokRightBrace)
            return fail(cx, ts, JsError_syntaxError);
        JsParseNode* value = JsParser_expression(cx, ts, pc);
        if (value == nullptr)
            return nullptr;
        node->op = JsOp_throwValue;
        node->u.unary.kid = value;
        node->end = value->end;
        break;
    }
    default: {
        // A label cannot be told from an expression by its first token, so the token goes back and
        // an expression is read; a ":" after it then makes it a label. Only a bare name will do:
        // "(a): b" is refused, since parentheses give a different node.
        JsTokenizer_ungetToken(ts);
        JsParseNode* expr = JsParser_expression(cx, ts, pc);
        if (expr == nullptr)
            return nullptr;
        if (JsTokenizer_peekToken(cx, ts) == TokColon) {
            if (expr->type != TokName)
                return fail(cx, ts, 125);
            JsAtom* label = expr->u.name.atom;
            // Only the labels still open around this point matter. "a: a: b" is an error, while
            // two separate statements one after the other may both use a, because the first record
            // is popped by then.
            for (JsStatementInfo* s = pc->topStatement; s != nullptr; s = s->enclosing) {
                if (s->kind == JsStmt_label && s->labelAtom == label)
                    return fail(cx, ts, 126);
            }
            (void)JsTokenizer_getToken(cx, ts);
            JsStatementInfo info;
            JsEmitter_pushStatement(pc, &info, JsStmt_label);
            info.labelAtom = label;
            JsParseNode* statement = JsParser_statement(cx, ts, pc);
            if (statement == nullptr)
                return nullptr;
            JsEmitter_popStatement(pc);
            // The name node is reused as the label's node: its atom is already the label, and the
            // statement goes into expr. It returns without the end rule, which the inner statement
            // has already met.
            expr->type = TokColon;
            expr->u.name.expr = statement;
            expr->end = statement->end;
            return expr;
        }
        if ((ts->flags & JsStream_error) != 0)
            return nullptr;
        // Allocated bare so that the statement takes its range from the expression; by now the
        // stream may have peeked further ahead.
        node = JsParser_allocateNode(cx, pc);
        if (node == nullptr)
            return nullptr;
        node->type = TokSemicolon;
        node->op = 0;
        node->arity = JsArity_unary;
        node->begin = expr->begin;
        node->end = expr->end;
        node->offset = 0;
        node->next = nullptr;
        node->u.unary.kid = expr;
        break;
    }
    }
    if (node == nullptr)
        return nullptr;
    if (!endStatement(cx, ts))
        return nullptr;
    return node;
}

// ===========================================================================
// Expressions

namespace {

JsParseNode* conditionalExpression(JsContext* cx, JsTokenStream* ts, JsParseContext* pc);
JsParseNode* orExpression(JsContext* cx, JsTokenStream* ts, JsParseContext* pc);
JsParseNode* parenExpression(JsContext* cx, JsTokenStream* ts, JsParseContext* pc);

// Makes a node with a given type and range, for cases where the current token is not where the
// node begins, as with a member access that starts at its base. The payload u is left unset: the
// caller must fill in every field of it that the arity uses.
JsParseNode* newNodeAt(JsContext* cx, JsParseContext* pc, JsTokenType type, unsigned op, JsParseNodeArity arity,
                       JsTokenPos begin, JsTokenPos end)
{
    JsParseNode* node = JsParser_allocateNode(cx, pc);
    if (node == nullptr)
        return nullptr;
    node->type = static_cast<std::uint16_t>(type);
    node->op = static_cast<std::uint8_t>(op);
    node->arity = arity;
    node->begin = begin;
    node->end = end;
    node->offset = 0;
    node->next = nullptr;
    return node;
}

// The binary operators from | up to * and /, by binding strength (each binds
// its operands tighter than the one above it; all of them group from the
// left): | 1, ^ 2, & 3, equality 4, relational (with in and instanceof) 5,
// shifts 6, + and - 7, *, / and % 8. 0 for any other token, and for "in"
// where it may not be an operator (the initialiser of a for head). op is set
// to the operator's code.
int binaryStrength(JsTokenType type, const JsToken* token, bool inAllowed, unsigned* op)
{
    // Where a code is taken from token, several operators share one token type and the tokenizer
    // has recorded which one it read. For such types token must be the token that type came from.
    switch (type) {
    case TokBitOr:
        *op = JsOp_bitwiseOr;
        return 1;
    case TokBitXor:
        *op = JsOp_bitwiseXor;
        return 2;
    case TokBitAnd:
        *op = JsOp_bitwiseAnd;
        return 3;
    case TokEquality:
        *op = token->value.s.op;
        return 4;
    case TokRelational:
        *op = token->value.s.op;
        return 5;
    case TokInstanceof:
        *op = JsOp_testInstance;
        return 5;
    case TokIn:
        *op = JsOp_hasProperty;
        // Strength 0 makes binaryOperands stop and put the token back, so the "in" is still there
        // for forStatement to match.
        return inAllowed ? 5 : 0;
    case TokShift:
        *op = token->value.s.op;
        return 6;
    case TokPlus:
        *op = JsOp_addValues;
        return 7;
    case TokMinus:
        *op = JsOp_subtractValues;
        return 7;
    case TokStar:
    case TokDivide:
        *op = token->value.s.op;
        return 8;
    default:
        return 0;
    }
}

// A unary expression and the binary operators of at least strength weakest
// after it, each taking as its right operand what binds tighter than itself:
// the tree a level-by-level descent gives, built in the same order, with one
// call per operand instead of one per level.
JsParseNode* binaryOperands(JsContext* cx, JsTokenStream* ts, JsParseContext* pc, int weakest, bool inAllowed)
{
    // For "a + b * c" the "+" has strength 7 and its right side is read with weakest 8; there "*"
    // qualifies and takes c, giving a + (b * c). For "a - b - c" the right side of the first "-"
    // is again read with 8, so the second "-" stops it and the loop goes on, giving (a - b) - c.
    // The "+ 1" in the recursion is what makes equal strengths group from the left.
    JsParseNode* node = JsParser_unaryExpression(cx, ts, pc);
    while (node != nullptr) {
        JsTokenType type = JsTokenizer_getToken(cx, ts);
        unsigned op = 0;
        int strength = binaryStrength(type, current(ts), inAllowed, &op);
        if (strength < weakest || strength == 0) {
            JsTokenizer_ungetToken(ts);
            break;
        }
        node = JsParser_newBinaryOrList(cx, type, op, node, binaryOperands(cx, ts, pc, strength + 1, inAllowed), pc);
    }
    // Putting an error token back ends the loop like any other token that does not fit, so the
    // flag has to be checked before node is passed off as good.
    return (ts->flags & JsStream_error) != 0 ? nullptr : node;
}

// An operand of &&: the binary operators from | down.
JsParseNode* bitOrExpression(JsContext* cx, JsTokenStream* ts, JsParseContext* pc)
{
    // "in" is an operator here unless this is a for head's initialiser; the
    // operands themselves (inside brackets, calls, functions) may use it.
    std::uint16_t inForInit = pc->flags & JsParse_inForInit;
    // The answer travels on as the inAllowed argument and the flag itself goes down, so an
    // expression nested in brackets starts afresh. It is put back with an OR, which leaves alone
    // the flags raised meanwhile, such as JsParse_heavyweight.
    pc->flags &= ~JsParse_inForInit;
    JsParseNode* node = binaryOperands(cx, ts, pc, 1, inForInit == 0);
    pc->flags |= inForInit;
    return node;
}

// The right operand is the whole rest of the chain, by recursion: "a && b && c" is read as a && (b
// && c). The value and the order of evaluation are the same as with grouping from the left.
// orExpression does likewise one level up, so && binds tighter than ||.
JsParseNode* andExpression(JsContext* cx, JsTokenStream* ts, JsParseContext* pc)
{
    JsParseNode* node = bitOrExpression(cx, ts, pc);
    if (node != nullptr && JsTokenizer_matchToken(cx, ts, TokLogicalAnd))
        node = JsParser_newBinaryOrList(cx, TokLogicalAnd, JsOp_andJump, node, andExpression(cx, ts, pc), pc);
    return (ts->flags & JsStream_error) != 0 ? nullptr : node;
}

JsParseNode* orExpression(JsContext* cx, JsTokenStream* ts, JsParseContext* pc)
{
    JsParseNode* node = andExpression(cx, ts, pc);
    if (node != nullptr && JsTokenizer_matchToken(cx, ts, TokLogicalOr))
        node = JsParser_newBinaryOrList(cx, TokLogicalOr, JsOp_orJump, node, orExpression(cx, ts, pc), pc);
    return (ts->flags & JsStream_error) != 0 ? nullptr : node;
}

JsParseNode* conditionalExpression(JsContext* cx, JsTokenStream* ts, JsParseContext* pc)
{
    JsParseNode* cond = orExpression(cx, ts, pc);
    if (cond == nullptr)
        return nullptr;
    if (!JsTokenizer_matchToken(cx, ts, TokQuestion))
        return (ts->flags & JsStream_error) != 0 ? nullptr : cond;
    JsParseNode* node = JsParser_newNode(cx, ts, JsArity_ternary, pc);
    if (node == nullptr)
        return nullptr;
    // The part between "?" and ":" is closed off on both sides, so "in" is an operator there even
    // in a for head; the part after ":" is open and keeps the restriction. Afterwards the
    // JsParse_keptFlags bits are taken from the state after the parse, so marks raised inside are
    // not lost, and the rest from the state before it.
    std::uint16_t saved = pc->flags;
    pc->flags &= ~JsParse_inForInit;
    JsParseNode* thenPart = JsParser_assignExpression(cx, ts, pc);
    pc->flags = static_cast<std::uint16_t>((saved & ~JsParse_keptFlags) | (pc->flags & JsParse_keptFlags));
    if (thenPart == nullptr)
        return nullptr;
    if (!mustMatch(cx, ts, TokColon, 103))
        return nullptr;
    JsParseNode* elsePart = JsParser_assignExpression(cx, ts, pc);
    if (elsePart == nullptr)
        return nullptr;
    node->type = TokQuestion;
    node->begin = cond->begin;
    node->end = elsePart->end;
    node->u.ternary.kid1 = cond;
    node->u.ternary.kid2 = thenPart;
    node->u.ternary.kid3 = elsePart;
    return node;
}

// Chooses the operation for ++ and -- by what the target is and by which side the operator stands
// on, and hangs the target on node. Both forms of JsParser_unaryExpression use it. An operand that
// cannot be assigned to is reported here and gives false.
bool setIncrementOperand(JsContext* cx, JsTokenStream* ts, JsParseContext* pc, JsParseNode* node,
                         JsParseNode* target, JsTokenType type, bool prefix)
{
    target = stripParens(target);
    static constexpr std::uint8_t ops[4][4] = {
        // ++pre, ++post, --pre, --post
        {JsOp_preIncrementName, JsOp_postIncrementName, JsOp_preDecrementName, JsOp_postDecrementName},
        {JsOp_preIncrementProperty, JsOp_postIncrementProperty, JsOp_preDecrementProperty,
         JsOp_postDecrementProperty},
        {JsOp_preIncrementElement, JsOp_postIncrementElement, JsOp_preDecrementElement, JsOp_postDecrementElement},
        {JsOp_preIncrementElement, JsOp_postIncrementElement, JsOp_preDecrementElement, JsOp_postDecrementElement},
    };
    int row;
    if (target->type == TokName)
        row = 0;
    else if (target->type == TokDot)
        row = 1;
    else if (target->type == TokLeftBracket)
        row = 2;
    else if (target->type == TokLeftParen && target->op == JsOp_callFunction)
        row = 3;
    else {
        JsTokenizer_reportCompileError(cx, ts, JsReport_error, JsError_badIncrementOperand,
                                       type == TokIncrement ? "increment" : "decrement");
        return false;
    }
    if (row == 3)
        target->op = JsOp_callAsReference;
    if (row == 0 && target->u.name.atom == cx->runtime->atomState.argumentsAtom)
        pc->flags |= JsParse_heavyweight;
    // The column order is ++pre, ++post, --pre, --post. For "x--" on a name the row is 0 and the
    // column 2 + 1 = 3, which gives JsOp_postDecrementName.
    int column = (type == TokIncrement ? 0 : 2) + (prefix ? 0 : 1);
    node->op = ops[row][column];
    node->u.unary.kid = target;
    return true;
}

// Expects the "(" to have been read and leaves the ")" as the current token, so a caller can take
// the end of the call from it. Arguments are appended to list after whatever it holds, the callee
// or constructor. Each is read below the comma operator, so a comma separates, and "f(a,)" fails
// because an argument is due after it.
bool argumentList(JsContext* cx, JsTokenStream* ts, JsParseContext* pc, JsParseNode* list)
{
    if (peekOperand(cx, ts) == TokRightParen) {
        (void)JsTokenizer_getToken(cx, ts);
        return true;
    }
    if ((ts->flags & JsStream_error) != 0)
        return false;
    do {
        JsParseNode* argument = JsParser_assignExpression(cx, ts, pc);
        if (argument == nullptr)
            return false;
        JsParser_append(list, argument);
    } while (JsTokenizer_matchToken(cx, ts, TokComma));
    return mustMatch(cx, ts, TokRightParen, 104);
}

// Counts a use of a declared top-level name.
void countGlobalUse(JsContext* cx, JsParseContext* pc, JsAtom* atom)
{
    // Counts only in code outside functions whose scope is its variables object; anywhere else the
    // name could be bound to something else.
    JsFrame* fp = JsParser_currentFrame(cx);
    if (fp == nullptr || fp->function != nullptr || fp->scopeChain != fp->variablesObject)
        return;
    // Only names declared so far are found, so a use that stands before its declaration in the
    // source is not counted.
    if (findDeclaration(&pc->declarations, atom) == nullptr)
        return;
    // Inside with, or in a catch block whose variable has this name, the name may mean something
    // other than the global.
    if (JsEmitter_inWithStatement(pc) || JsEmitter_inCatchBlock(pc, atom))
        return;
    pc->globalUses++;
    for (JsStatementInfo* s = pc->topStatement; s != nullptr; s = s->enclosing) {
        // A use counts at most once as a loop use, however deeply the loops are nested, so
        // loopyGlobalUses never exceeds globalUses.
        if (s->kind >= JsStmt_doLoop) {
            pc->loopyGlobalUses++;
            break;
        }
    }
}

JsParseNode* arrayLiteral(JsContext* cx, JsTokenStream* ts, JsParseContext* pc, JsParseNode** sharp)
{
    JsParseNode* list = JsParser_newNode(cx, ts, JsArity_list, pc);
    if (list == nullptr)
        return nullptr;
    list->type = TokRightBracket;
    JsParser_initList(list);
    // The sharp definition becomes the first child, and the caller's pointer is cleared to show
    // that it has been placed. JsParser_primaryExpression would otherwise wrap the literal in the
    // same node a second time.
    if (*sharp != nullptr) {
        JsParser_append(list, *sharp);
        *sharp = nullptr;
    }
    if (peekOperand(cx, ts) == TokRightBracket) {
        (void)JsTokenizer_getToken(cx, ts);
    } else {
        if ((ts->flags & JsStream_error) != 0)
            return nullptr;
        // Each round reads an element with its comma, or a lone comma as a hole. "[1,,2]" gives 1,
        // a hole and 2. In "[1,2,]" the comma after 2 leads to a "]", so the list has two elements
        // and is flagged as ending with a comma. Holes count towards the limit of 0x800000, which
        // is 8388608.
        for (std::uint32_t index = 0;; ++index) {
            if (index == 0x800000)
                return fail(cx, ts, JsError_tooManyElements);
            JsTokenType type = peekOperand(cx, ts);
            if (type == TokError)
                return nullptr;
            if (type == TokRightBracket) {
                list->u.list.listFlags |= JsList_endsWithComma;
                break;
            }
            if (type == TokComma) {
                (void)JsTokenizer_getToken(cx, ts);
                JsParseNode* hole = JsParser_newNode(cx, ts, JsArity_nullary, pc);
                if (hole == nullptr)
                    return nullptr;
                hole->u.nullary.atom = nullptr;
                JsParser_append(list, hole);
                continue;
            }
            JsParseNode* element = JsParser_assignExpression(cx, ts, pc);
            if (element == nullptr)
                return nullptr;
            JsParser_append(list, element);
            if (!JsTokenizer_matchToken(cx, ts, TokComma))
                break;
        }
        if (!mustMatch(cx, ts, TokRightBracket, 105))
            return nullptr;
    }
    list->end = current(ts)->end;
    return list;
}

JsParseNode* objectLiteral(JsContext* cx, JsTokenStream* ts, JsParseContext* pc, JsParseNode** sharp)
{
    JsParseNode* list = JsParser_newNode(cx, ts, JsArity_list, pc);
    if (list == nullptr)
        return nullptr;
    list->type = TokRightBrace;
    JsParser_initList(list);
    if (*sharp != nullptr) {
        JsParser_append(list, *sharp);
        *sharp = nullptr;
    }
    if (!JsTokenizer_matchToken(cx, ts, TokRightBrace)) {
        if ((ts->flags & JsStream_error) != 0)
            return nullptr;
        for (bool first = true;; first = false) {
            JsTokenType type = JsTokenizer_getToken(cx, ts);
            JsParseNode* key;
            if (type == TokName || type == TokString) {
                key = JsParser_newNode(cx, ts, JsArity_nullary, pc);
                if (key == nullptr)
                    return nullptr;
                // The tokenizer has already chosen the operation for a name or a string, so both
                // kinds of key share this path. Number keys keep their numeric value and are not
                // turned into atoms here.
                key->op = static_cast<std::uint8_t>(current(ts)->value.s.op);
                key->u.nullary.atom = current(ts)->value.s.atom;
            } else if (type == TokNumber) {
                key = JsParser_newNode(cx, ts, JsArity_nullary, pc);
                if (key == nullptr)
                    return nullptr;
                key->op = JsOp_pushNumberConstant;
                key->u.number.number = current(ts)->value.number;
            } else if (type == TokRightBrace && !first) {
                if (!JsTokenizer_reportCompileError(cx, ts, kStrict, 161))
                    return nullptr;
                break;
            } else {
                if (type == TokError)
                    return nullptr;
                return fail(cx, ts, 131);
            }
            if (!mustMatch(cx, ts, TokColon, 106))
                return nullptr;
            // Taken before the value is parsed, because after that the current token is no longer
            // the colon.
            unsigned colonOp = current(ts)->value.s.op;
            JsParseNode* value = JsParser_assignExpression(cx, ts, pc);
            if (value == nullptr)
                return nullptr;
            JsParseNode* property = JsParser_newBinaryOrList(cx, TokColon, colonOp, key, value, pc);
            if (property == nullptr)
                return nullptr;
            JsParser_append(list, property);
            type = JsTokenizer_getToken(cx, ts);
            if (type == TokComma)
                continue;
            if (type != TokRightBrace) {
                if (type == TokError)
                    return nullptr;
                return fail(cx, ts, 107);
            }
            break;
        }
    }
    list->end = current(ts)->end;
    return list;
}

// Inside parentheses "in" is an operator again, even within a for head. The flags are merged as in
// conditionalExpression: the kept ones from after the parse, the others from before it.
JsParseNode* parenExpression(JsContext* cx, JsTokenStream* ts, JsParseContext* pc)
{
    std::uint16_t saved = pc->flags;
    pc->flags &= ~JsParse_inForInit;
    JsParseNode* node = JsParser_expression(cx, ts, pc);
    pc->flags = static_cast<std::uint16_t>((saved & ~JsParse_keptFlags) | (pc->flags & JsParse_keptFlags));
    return node;
}

}  // namespace

// A single expression comes back as it is; a list node is made only once a comma has been seen.
// Places where a comma separates items, such as arguments and array elements, must call
// JsParser_assignExpression instead, or the items would run together into one.
JsParseNode* JsParser_expression(JsContext* cx, JsTokenStream* ts, JsParseContext* pc)
{
    JsParseNode* first = JsParser_assignExpression(cx, ts, pc);
    if (first == nullptr)
        return nullptr;
    if (!JsTokenizer_matchToken(cx, ts, TokComma))
        return (ts->flags & JsStream_error) != 0 ? nullptr : first;
    JsParseNode* list = JsParser_newNode(cx, ts, JsArity_list, pc);
    if (list == nullptr)
        return nullptr;
    JsParser_initList(list);
    list->begin = first->begin;
    JsParser_append(list, first);
    do {
        JsParseNode* next = JsParser_assignExpression(cx, ts, pc);
        if (next == nullptr)
            return nullptr;
        JsParser_append(list, next);
        list->end = next->end;
    } while (JsTokenizer_matchToken(cx, ts, TokComma));
    return (ts->flags & JsStream_error) != 0 ? nullptr : list;
}

// Reads the left side as an ordinary expression and finds out only at the assignment token that it
// is a target. Its node is then changed from a load to a store. The right side is read by
// recursion, so "a = b = c" assigns c to b first and then to a.
JsParseNode* JsParser_assignExpression(JsContext* cx, JsTokenStream* ts, JsParseContext* pc)
{
    if (!JsParser_checkStack(cx, ts, pc))
        return nullptr;
    JsParseNode* node = conditionalExpression(cx, ts, pc);
    if (node == nullptr)
        return nullptr;
    if (JsTokenizer_getToken(cx, ts) != TokAssign) {
        JsTokenizer_ungetToken(ts);
        return (ts->flags & JsStream_error) != 0 ? nullptr : node;
    }
    // Saved at once, since reading the right side replaces the current token. It tells a compound
    // assignment from a plain one.
    unsigned op = current(ts)->value.s.op;
    // Parentheses around a target are dropped, so "(a) = 1" stores to a. Anything that is not a
    // name, member, element or call is refused before the right side is read.
    JsParseNode* target = stripParens(node);
    switch (target->type) {
    case TokDot:
        target->op = JsOp_setProperty;
        break;
    case TokLeftBracket:
        target->op = JsOp_setElement;
        break;
    case TokLeftParen:
        target->op = JsOp_callAsReference;
        break;
    case TokName:
        target->op = JsOp_assignName;
        // Assigning to arguments replaces the function's arguments binding, so the code is marked
        // heavyweight, as it is for ++, -- and a for-in loop on that name.
        if (target->u.name.atom == cx->runtime->atomState.argumentsAtom)
            pc->flags |= JsParse_heavyweight;
        break;
    default:
        return fail(cx, ts, JsError_badAssignmentTarget);
    }
    JsParseNode* value = JsParser_assignExpression(cx, ts, pc);
    return JsParser_newBinaryOrList(cx, TokAssign, op, target, value, pc);
}

// Prefix operators recurse into this function, so "- - a" nests from the right. Anything else goes
// to JsParser_memberExpression, and then a postfix ++ or -- is looked for. All of these bind
// tighter than the binary operators, since binaryOperands calls here for each operand.
JsParseNode* JsParser_unaryExpression(JsContext* cx, JsTokenStream* ts, JsParseContext* pc)
{
    if (!JsParser_checkStack(cx, ts, pc))
        return nullptr;
    JsTokenType type = getOperand(cx, ts);
    switch (type) {
    case TokUnary:
    case TokPlus:
    case TokMinus: {
        JsParseNode* node = JsParser_newNode(cx, ts, JsArity_unary, pc);
        if (node == nullptr)
            return nullptr;
        // Plus and minus get the common unary type here, so they cannot be mistaken for the binary
        // operators of the same token; op still tells them apart.
        node->type = TokUnary;
        node->op = static_cast<std::uint8_t>(current(ts)->value.s.op);
        JsParseNode* kid = JsParser_unaryExpression(cx, ts, pc);
        if (kid == nullptr)
            return nullptr;
        node->u.unary.kid = kid;
        node->end = kid->end;
        return node;
    }
    case TokIncrement:
    case TokDecrement: {
        JsParseNode* node = JsParser_newNode(cx, ts, JsArity_unary, pc);
        if (node == nullptr)
            return nullptr;
        // The operand is a member expression and not another unary one, so "++a.b" works while "++
        // ++a" is a syntax error.
        JsParseNode* target = JsParser_memberExpression(cx, ts, pc, true);
        if (target == nullptr)
            return nullptr;
        if (!setIncrementOperand(cx, ts, pc, node, target, type, true))
            return nullptr;
        node->end = target->end;
        return node;
    }
    case TokDelete: {
        JsParseNode* node = JsParser_newNode(cx, ts, JsArity_unary, pc);
        if (node == nullptr)
            return nullptr;
        JsParseNode* kid = JsParser_unaryExpression(cx, ts, pc);
        if (kid == nullptr)
            return nullptr;
        node->end = kid->end;
        // The parentheses come off so that "delete (a.b)" still shows the member access that is to
        // be deleted.
        node->u.unary.kid = stripParens(kid);
        return node;
    }
    case TokError:
        return nullptr;
    default:
        break;
    }
    JsTokenizer_ungetToken(ts);
    JsParseNode* node = JsParser_memberExpression(cx, ts, pc, true);
    if (node == nullptr)
        return nullptr;
    // A postfix operator must stand on the line where its operand ends. With a on one line and
    // "++b" on the next, the ++ belongs to b.
    if (node->end.line == static_cast<std::uint16_t>(ts->lineNumber)) {
        JsTokenType next = JsTokenizer_peekTokenSameLine(cx, ts);
        if (next == TokError)
            return nullptr;
        if (next == TokIncrement || next == TokDecrement) {
            (void)JsTokenizer_getToken(cx, ts);
            JsParseNode* postfix = JsParser_newNode(cx, ts, JsArity_unary, pc);
            if (postfix == nullptr)
                return nullptr;
            if (!setIncrementOperand(cx, ts, pc, postfix, node, next, false))
                return nullptr;
            postfix->begin = node->begin;
            return postfix;
        }
    }
    return node;
}

// Reads a primary expression or a new expression and then wraps it in each ".name", "[index]" and
// "(arguments)" that follows, so the tree leans left. allowCall is false only while the
// constructor of a new is read, so that the first "(" goes to the new and not to a call.
JsParseNode* JsParser_memberExpression(JsContext* cx, JsTokenStream* ts, JsParseContext* pc, bool allowCall)
{
    if (!JsParser_checkStack(cx, ts, pc))
        return nullptr;
    JsTokenType type = peekOperand(cx, ts);
    if (type == TokError)
        return nullptr;
    JsParseNode* node;
    if (type == TokNew) {
        (void)JsTokenizer_getToken(cx, ts);
        node = JsParser_newNode(cx, ts, JsArity_list, pc);
        if (node == nullptr)
            return nullptr;
        JsParser_initList(node);
        node->op = JsOp_constructObject;
        // In "new a.b(c)" the constructor is a.b and the "(" is left for the match below. In "new
        // new A(1)(2)" the inner new takes (1) and, as calls are off there too, leaves (2) for the
        // outer one.
        JsParseNode* constructor = JsParser_memberExpression(cx, ts, pc, false);
        if (constructor == nullptr)
            return nullptr;
        JsParser_append(node, constructor);
        node->begin = constructor->begin;
        node->end = constructor->end;
        if (JsTokenizer_matchToken(cx, ts, TokLeftParen)) {
            if (!argumentList(cx, ts, pc, node))
                return nullptr;
            // The list holds the constructor as well, so 65536 entries mean 65535 arguments, and
            // that is the most allowed; calls have the same limit.
            if (node->u.list.count > 65536) {
                Js_reportErrorNumber(cx, JsContext_lookupErrorMessage, nullptr, JsError_tooManyConstructorArguments);
                return nullptr;
            }
            JsParseNode* last = node->u.list.head;
            while (last->next != nullptr)
                last = last->next;
            node->end = last->end;
        }
        if ((ts->flags & JsStream_error) != 0)
            return nullptr;
    } else {
        node = JsParser_primaryExpression(cx, ts, pc);
        if (node == nullptr)
            return nullptr;
    }
    for (;;) {
        type = JsTokenizer_getToken(cx, ts);
        if (type == TokEnd)
            break;
        if (type == TokError)
            return nullptr;
        if (type == TokDot) {
            if (JsTokenizer_getToken(cx, ts) != TokName) {
                if ((ts->flags & JsStream_error) != 0)
                    return nullptr;
                return fail(cx, ts, JsError_noNameAfterDot);
            }
            JsParseNode* dot =
                newNodeAt(cx, pc, TokDot, JsOp_getProperty, JsArity_name, node->begin, current(ts)->end);
            if (dot == nullptr)
                return nullptr;
            dot->u.name.atom = current(ts)->value.s.atom;
            dot->u.name.expr = node;
            dot->u.name.slot = -1;
            dot->u.name.attrs = 0;
            node = dot;
        } else if (type == TokLeftBracket) {
            JsParseNode* index = JsParser_expression(cx, ts, pc);
            if (index == nullptr)
                return nullptr;
            if (!mustMatch(cx, ts, TokRightBracket, 78))
                return nullptr;
            // A literal string index becomes a named member, so a["b"] and a.b give the same node
            // and later stages need handle only one form. The atom has to be taken from index
            // before index is recycled.
            if (isStringNode(index)) {
                JsParseNode* dot =
                    newNodeAt(cx, pc, TokDot, JsOp_getProperty, JsArity_name, node->begin, current(ts)->end);
                if (dot == nullptr)
                    return nullptr;
                dot->u.name.atom = index->u.nullary.atom;
                dot->u.name.expr = node;
                dot->u.name.slot = -1;
                dot->u.name.attrs = 0;
                JsParser_recycleTree(index, pc);
                node = dot;
            } else {
                JsParseNode* element = newNodeAt(cx, pc, TokLeftBracket, JsOp_getElement, JsArity_binary,
                                                 node->begin, current(ts)->end);
                if (element == nullptr)
                    return nullptr;
                element->u.binary.left = node;
                element->u.binary.right = index;
                node = element;
            }
        } else if (type == TokLeftParen && allowCall) {
            JsParseNode* call =
                newNodeAt(cx, pc, TokLeftParen, JsOp_callFunction, JsArity_list, node->begin, node->end);
            if (call == nullptr)
                return nullptr;
            JsParser_initList(call);
            // Only the bare name counts as a direct eval: "(eval)(s)" has a parenthesis node as
            // callee and "o.eval(s)" a member node, and both stay ordinary calls. The code run by
            // eval can reach the caller's variables, hence the heavyweight mark.
            if (node->type == TokName && node->op == JsOp_getName &&
                node->u.name.atom == cx->runtime->atomState.evalAtom) {
                call->op = JsOp_callEval;
                pc->flags |= JsParse_heavyweight;
            }
            JsParser_append(call, node);
            if (!argumentList(cx, ts, pc, call))
                return nullptr;
            if (call->u.list.count > 65536) {
                Js_reportErrorNumber(cx, JsContext_lookupErrorMessage, nullptr, JsError_tooManyArguments);
                return nullptr;
            }
            call->end = current(ts)->end;
            node = call;
        } else {
            JsTokenizer_ungetToken(ts);
            break;
        }
    }
    return node;
}

// Reads a literal, a name, a function or a parenthesised expression. A sharp definition comes
// before the value it marks, so it is set aside and the loop goes round once more for the value;
// in the other cases one pass is enough.
JsParseNode* JsParser_primaryExpression(JsContext* cx, JsTokenStream* ts, JsParseContext* pc)
{
    JsParseNode* sharp = nullptr;
    JsParseNode* node = nullptr;
    bool mayCarrySharp = true;
    for (;;) {
        if (!JsParser_checkStack(cx, ts, pc))
            return nullptr;
        JsTokenType type = getOperand(cx, ts);
        JsToken* tp = current(ts);
        switch (type) {
        case TokSharpDefine:
            // Two definitions in a row cannot mark the same value.
            if (sharp != nullptr)
                return fail(cx, ts, JsError_badSharp);
            sharp = JsParser_newNode(cx, ts, JsArity_unary, pc);
            if (sharp == nullptr)
                return nullptr;
            sharp->u.unary.kid = nullptr;
            sharp->u.unary.num = static_cast<std::int32_t>(tp->value.number);
            continue;
        case TokSharpUse:
            node = JsParser_newNode(cx, ts, JsArity_nullary, pc);
            if (node == nullptr)
                return nullptr;
            node->u.sharp.unused = nullptr;
            node->u.sharp.num = static_cast<std::int32_t>(tp->value.number);
            // Sharp uses, keyword values, strings and numbers may not carry a definition, so each
            // clears the flag and the check at the end refuses them.
            mayCarrySharp = false;
            break;
        case TokFunction:
            node = JsParser_functionExpression(cx, ts, pc);
            if (node == nullptr)
                return nullptr;
            break;
        case TokRegExp:
            node = JsParser_newNode(cx, ts, JsArity_nullary, pc);
            if (node == nullptr)
                return nullptr;
            node->op = static_cast<std::uint8_t>(tp->value.s.op);
            node->u.nullary.atom = tp->value.s.atom;
            break;
        case TokValueKeyword:
            node = JsParser_newNode(cx, ts, JsArity_nullary, pc);
            if (node == nullptr)
                return nullptr;
            node->op = static_cast<std::uint8_t>(tp->value.s.op);
            node->u.nullary.atom = nullptr;
            mayCarrySharp = false;
            break;
        case TokString:
            node = JsParser_newNode(cx, ts, JsArity_nullary, pc);
            if (node == nullptr)
                return nullptr;
            node->op = static_cast<std::uint8_t>(tp->value.s.op);
            node->u.nullary.atom = tp->value.s.atom;
            mayCarrySharp = false;
            break;
        case TokName: {
            JsAtom* atom = tp->value.s.atom;
            node = newNameNode(cx, ts, pc, atom);
            if (node == nullptr)
                return nullptr;
            // The token's own code replaces the one newNameNode put in.
            node->op = static_cast<std::uint8_t>(tp->value.s.op);
            const JsAtomState& atoms = cx->runtime->atomState;
            // These two names reach into the scope or prototype chain, so the code is marked
            // heavyweight; such a use is not counted as a global one.
            if (atom == atoms.parentAtom || atom == atoms.protoAtom)
                pc->flags |= JsParse_heavyweight;
            else
                countGlobalUse(cx, pc, atom);
            break;
        }
        case TokNumber:
            node = JsParser_newNode(cx, ts, JsArity_nullary, pc);
            if (node == nullptr)
                return nullptr;
            node->op = JsOp_pushNumberConstant;
            node->u.number.number = tp->value.number;
            mayCarrySharp = false;
            break;
        case TokLeftParen: {
            node = JsParser_newNode(cx, ts, JsArity_unary, pc);
            if (node == nullptr)
                return nullptr;
            // Kept as a node and not dropped, because others depend on seeing it:
            // JsParser_condition for its assignment report, labels and eval for telling "(a)" from
            // "a". Those who do not care use stripParens.
            node->type = TokRightParen;
            JsParseNode* kid = parenExpression(cx, ts, pc);
            if (kid == nullptr)
                return nullptr;
            if (!mustMatch(cx, ts, TokRightParen, 108))
                return nullptr;
            node->u.unary.kid = kid;
            node->end = current(ts)->end;
            break;
        }
        case TokLeftBracket:
            node = arrayLiteral(cx, ts, pc, &sharp);
            if (node == nullptr)
                return nullptr;
            break;
        case TokLeftBrace:
            node = objectLiteral(cx, ts, pc, &sharp);
            if (node == nullptr)
                return nullptr;
            break;
        case TokError:
            return nullptr;
        default:
            return fail(cx, ts, JsError_syntaxError);
        }
        break;
    }
    // Array and object literals have taken the definition as their first child and cleared sharp,
    // so this is reached for the remaining kinds, where the definition node wraps the value and
    // becomes the result.
    if (sharp != nullptr) {
        if (!mayCarrySharp)
            return fail(cx, ts, JsError_badSharp);
        sharp->u.unary.kid = node;
        sharp->end = node->end;
        return sharp;
    }
    return node;
}

// The true marks the expression form. It is reached when "function" turns up where an operand is
// due; at the start of a statement JsParser_statement takes the token first.
JsParseNode* JsParser_functionExpression(JsContext* cx, JsTokenStream* ts, JsParseContext* pc)
{
    return JsParser_functionDefinition(cx, ts, pc, true);
}
