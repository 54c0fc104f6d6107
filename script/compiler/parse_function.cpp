// The declaring side of the parser: function definitions with their formal
// parameters and bodies, var and const lists, locals as hidden properties of
// the function's object, redeclaration checks and the strict final-return
// analysis.
#include "script/compiler/parser.h"

#include "script/engine/arguments.h"
#include "script/engine/function.h"
#include "script/engine/interp.h"
#include "script/engine/js_string.h"
#include "script/engine/object.h"

namespace {

// This report level makes a diagnostic a strict-mode warning. A report at this level can still
// return false, so callers must test the result and abandon the construct when it does.
constexpr unsigned kStrict = JsReport_warning | JsReport_strict;

bool strictOption(JsContext* cx)
{
    return (cx->options & JsOption_strict) != 0;
}

// The pointer refers to the token last consumed, so atoms and positions must be read from it
// before the next get or match call moves the stream on.
JsToken* current(JsTokenStream* ts)
{
    return JsTokenStream_current(ts);
}

// Consumes one token whether or not it has the wanted type. When the stream's error flag is
// already up, the tokenizer has reported the trouble itself, and a second message for the same
// spot is suppressed.
bool mustMatch(JsContext* cx, JsTokenStream* ts, JsTokenType type, unsigned number)
{
    if (JsTokenizer_getToken(cx, ts) == type)
        return true;
    if ((ts->flags & JsStream_error) == 0)
        JsTokenizer_reportCompileError(cx, ts, JsReport_error, number);
    return false;
}

// Looks an atom up in a declaration list that has two forms: a hash table when one exists,
// otherwise a linked chain compared by atom pointer. A chain hit is moved to the front, so A, B, C
// becomes C, A, B after finding C. A lookup therefore changes the list, and code walking it must
// not call this midway.
ChainedHashEntry* findDeclaration(JsAtomList* list, JsAtom* atom)
{
    if (list->table != nullptr)
        return *JsHash_lookupRaw(list->table, atom->number, atom);
    ChainedHashEntry** link = &list->list;
    // The link variable trails one step behind the entry and addresses the pointer that leads to
    // it, so unlinking works the same for the head as for a later entry.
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

// The entry's value pointer is not an address: it carries the declaring op as an integer, written
// by setDeclaringOp. It must never be dereferenced or freed.
unsigned declaringOp(const ChainedHashEntry* entry)
{
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(entry->value));
}

void setDeclaringOp(ChainedHashEntry* entry, unsigned op)
{
    entry->value = reinterpret_cast<void*>(std::uintptr_t{op});
}

// Nested and top-level functions share one word, and an op that is neither function nor const
// falls through to "var".
const char* kindWord(unsigned op)
{
    if (op == JsOp_declareFunction || op == JsOp_defineNestedFunction)
        return "function";
    if (op == JsOp_declareConstant)
        return "const";
    return "var";
}

// Reports redeclaration 155 (an error when const is involved, else a strict
// warning); false when the report fails the construct.
bool reportRedeclaration(JsContext* cx, JsTokenStream* ts, unsigned earlierOp, bool isError, JsAtom* atom)
{
    // Turning the atom into text can fail, and that failure stops the construct just as a fatal
    // report would.
    const char* name = JsAtom_toPrintable(cx, atom);
    if (name == nullptr)
        return false;
    // The message names the kind of the earlier declaration, not of the new one: "var f" after
    // "function f" is reported as a function being redeclared.
    return JsTokenizer_reportCompileError(cx, ts, isError ? JsReport_error : kStrict, JsError_redeclaration,
                                          kindWord(earlierOp), name);
}

// Releases what a property lookup handed back. Both pointers may be null, so callers can use it on
// found and not-found paths alike, but they must finish reading the node first.
void dropFound(JsContext* cx, JsObject* holder, JsPropertyNode* node)
{
    if (node != nullptr && holder != nullptr)
        JsObject_dropProperty(cx, holder, node);
}

// Takes the next local slot. The count may reach 65535 and the call after that fails. Callers
// first store the current count as the property's short id and then call this, so the first local
// gets id 0 and leaves the count at 1.
bool countLocal(JsContext* cx, JsFunction* fun)
{
    if (fun->nvars > 65534) {
        Js_reportErrorNumber(cx, JsContext_lookupErrorMessage, nullptr, JsError_tooManyLocals);
        return false;
    }
    fun->nvars++;
    return true;
}

}  // namespace

// Expects the function keyword to be the current token. It declares the name in the enclosing
// context, creates the function object, adds the parameters to it as hidden properties, and then
// parses the body through JsParser_functionBody. The parameters must be in place before the body,
// because JsParser_variables looks them up there. Null means failure, with no partial tree handed
// back.
JsParseNode* JsParser_functionDefinition(JsContext* cx, JsTokenStream* ts, JsParseContext* pc, bool isExpression)
{
    JsParseNode* node = JsParser_newNode(cx, ts, JsArity_function, pc);
    if (node == nullptr)
        return nullptr;
    JsAtom* name = nullptr;
    // A failed match has two meanings, no name here or a broken token, and only the stream's error
    // flag tells them apart. The same test follows the other optional matches.
    if (JsTokenizer_matchToken(cx, ts, TokName))
        name = current(ts)->value.s.atom;
    else if ((ts->flags & JsStream_error) != 0)
        return nullptr;

    JsFrame* fp = JsParser_currentFrame(cx);
    // A statement on the stack means the definition sits inside a block, loop or similar
    // construct, so it gets the nested op and is treated differently from one directly in the
    // body.
    bool nested = pc->topStatement != nullptr;
    // Only statements declare their name in the enclosing scope; the name of a function expression
    // stays out of this list.
    if (name != nullptr && !isExpression) {
        ChainedHashEntry* entry = findDeclaration(&pc->declarations, name);
        if (entry != nullptr) {
            unsigned earlier = declaringOp(entry);
            bool isConst = earlier == JsOp_declareConstant;
            // Replacing a const is an error in either mode. Other clashes, even a function over a
            // function, are mentioned only under the strict option.
            if ((strictOption(cx) || isConst) && !reportRedeclaration(cx, ts, earlier, isConst, name))
                return nullptr;
            // This records a nested function and a var sharing a name. JsParser_variables raises
            // the same flag when the two come in the opposite order.
            if (nested && earlier == JsOp_declareVariable)
                pc->flags |= JsParse_functionVsVar;
        } else {
            entry = JsAtom_indexInList(cx, name, &pc->declarations);
            if (entry == nullptr)
                return nullptr;
        }
        // The newest declaration overwrites the recorded op, so a later clash is judged against
        // this one and not against the first.
        setDeclaringOp(entry, nested ? JsOp_defineNestedFunction : JsOp_declareFunction);

        if (!nested && (pc->flags & JsParse_inFunction) != 0 && fp != nullptr && fp->function != nullptr) {
            // The function's name becomes a local of the enclosing function.
            JsObject* variables = fp->variablesObject;
            JsObject* holder = nullptr;
            JsPropertyNode* found = nullptr;
            if (!JsObject_lookupHiddenProperty(cx, variables, JsId_fromAtom(name), &holder, &found))
                return nullptr;
            // Only an own property with the variable getter counts as an existing local. An
            // inherited property or a parameter of the same name does not, and a slot is then
            // added. The answer is worked out before the drop because the node is not to be read
            // afterwards.
            bool isLocal = found != nullptr && holder == variables && found->getter == JsInterp_getVariableStub;
            dropFound(cx, holder, found);
            if (!isLocal) {
                // The current local count becomes the short id and is raised only afterwards. With
                // two locals already present, this name gets id 2 and the count goes to 3.
                if (!JsObject_addHiddenProperty(cx, variables, JsId_fromAtom(name), JsInterp_getVariableStub,
                                                JsInterp_setVariableStub, JsSlot_none, JsProp_sharedPermanent,
                                                JsNode_hasShortId, fp->function->nvars))
                    return nullptr;
                if (!countLocal(cx, fp->function))
                    return nullptr;
            }
        }
    }

    JsObject* parent = fp != nullptr ? fp->variablesObject : cx->globalObject;
    JsFunction* fun = JsFunction_new(cx, nullptr, nullptr, 0, isExpression ? unsigned{JsFun_lambda} : 0u, parent, name);
    if (fun == nullptr)
        return nullptr;
    fun->interpreted = 1;
    // The function object is wrapped in an atom because that is how the parse node carries it; the
    // tree dump unwraps it again to find the name.
    JsAtom* funAtom = JsAtom_atomizeObject(cx, fun->object, 0);
    if (funAtom == nullptr)
        return nullptr;

    // Formal parameters.
    if (!mustMatch(cx, ts, TokLeftParen, 69))
        return nullptr;
    // An empty list is settled here, so the loop can insist on a name each time round. That also
    // rejects a trailing comma, as in "f(a,)".
    if (!JsTokenizer_matchToken(cx, ts, TokRightParen)) {
        if ((ts->flags & JsStream_error) != 0)
            return nullptr;
        for (;;) {
            if (!mustMatch(cx, ts, TokName, 70))
                return nullptr;
            JsAtom* parameter = current(ts)->value.s.atom;
            JsObject* holder = nullptr;
            JsPropertyNode* found = nullptr;
            if (!JsObject_lookupHiddenProperty(cx, fun->object, JsId_fromAtom(parameter), &holder, &found))
                return nullptr;
            unsigned duplicate = 0;
            // The holder test keeps a property inherited from the function's prototype from being
            // mistaken for an earlier parameter.
            if (found != nullptr && holder == fun->object && found->getter == JsInterp_getArgumentStub) {
                const char* printable = JsAtom_toPrintable(cx, parameter);
                if (printable == nullptr ||
                    !JsTokenizer_reportCompileError(cx, ts, kStrict, 111, printable)) {
                    dropFound(cx, holder, found);
                    return nullptr;
                }
                // A repeated parameter is allowed and still takes its own argument position. For
                // f(a, b, a) the ids are 0, 1 and 2, the third property carries the duplicate
                // mark, and the argument count ends at 3.
                duplicate = JsNode_duplicate;
            }
            dropFound(cx, holder, found);
            if (!JsObject_addHiddenProperty(cx, fun->object, JsId_fromAtom(parameter), JsInterp_getArgumentStub,
                                            JsInterp_setArgumentStub, JsSlot_none, JsProp_sharedPermanent,
                                            JsNode_hasShortId | duplicate, fun->nargs))
                return nullptr;
            if (fun->nargs > 65534) {
                Js_reportErrorNumber(cx, JsContext_lookupErrorMessage, nullptr, JsError_tooManyArguments);
                return nullptr;
            }
            fun->nargs++;
            JsTokenType type = JsTokenizer_getToken(cx, ts);
            if (type == TokComma)
                continue;
            // An error token was already reported by the tokenizer, so only a well-formed but
            // unexpected token gets a message here.
            if (type != TokRightParen) {
                if (type != TokError)
                    JsTokenizer_reportCompileError(cx, ts, JsReport_error, 71);
                return nullptr;
            }
            break;
        }
    }

    // The body, in a parse context of its own.
    if (!mustMatch(cx, ts, TokLeftBrace, 72))
        return nullptr;
    // The node's range is moved from the keyword to the braces: it begins at the opening brace and
    // ends at the closing one.
    node->begin = current(ts)->begin;
    // A zeroed context gives the body its own declarations, statement stack and node free list, so
    // nothing declared inside leaks out. Only the stack base is carried over, which lets the
    // recursion guard keep measuring depth from the same compile entry however deeply functions
    // nest.
    JsParseContext bodyContext{};
    bodyContext.stackBase = pc->stackBase;
    JsParseNode* body = JsParser_functionBody(cx, ts, fun, &bodyContext);
    if (body == nullptr)
        return nullptr;
    if (!mustMatch(cx, ts, TokRightBrace, 73))
        return nullptr;
    node->end = current(ts)->end;

    // Heavyweight spreads outward: a heavyweight body marks both this function and the code around
    // it. A nested named statement, or a body that uses non-local names, marks only the
    // surrounding code.
    if ((bodyContext.flags & JsParse_heavyweight) != 0) {
        fun->flags |= 0x80;
        pc->flags |= JsParse_heavyweight;
    } else if ((!isExpression && name != nullptr && nested) || (bodyContext.flags & JsParse_usesNonLocals) != 0) {
        pc->flags |= JsParse_heavyweight;
    }

    node->type = TokFunction;
    node->u.function.functionAtom = funAtom;
    node->u.function.body = body;
    // The body's context ends with this call, so the flags and try count that later stages need
    // are copied into the node here.
    node->u.function.bodyFlags = bodyContext.flags & JsParse_keptFlags;
    node->u.function.bodyTryCount = bodyContext.tryCount;
    if (isExpression) {
        // A named expression has an op of its own because its name was not declared in the
        // enclosing scope.
        node->op = name != nullptr ? JsOp_pushNamedFunctionObject : JsOp_pushFunctionObject;
        return node;
    }
    if (name != nullptr) {
        node->op = nested ? JsOp_defineNestedFunction : 0;
        return node;
    }
    // An unnamed function statement makes a function object and drops it.
    node->op = JsOp_pushFunctionObject;
    // JsParser_newNode would stamp the closing brace's type and position on the wrapper, so a raw
    // node is taken instead. Raw nodes may hold leftovers from an earlier use, which is why each
    // header field is set by hand.
    JsParseNode* statement = JsParser_allocateNode(cx, pc);
    if (statement == nullptr)
        return nullptr;
    statement->type = TokSemicolon;
    statement->op = 0;
    statement->arity = JsArity_unary;
    statement->begin = node->begin;
    statement->end = node->end;
    statement->offset = 0;
    statement->next = nullptr;
    statement->u.unary.kid = node;
    return statement;
}

JsParseNode* JsParser_functionBody(JsContext* cx, JsTokenStream* ts, JsFunction* fun, JsParseContext* pc)
{
    JsFrame* previous = JsParser_currentFrame(cx);
    JsFrame frame{};
    bool entered = false;
    // A frame is pushed only if the current one does not already describe this function with its
    // object as both scope and variables object. Declarations in the body find their target
    // through the current frame, so without it they would land in the enclosing code.
    if (previous == nullptr || previous->function != fun || previous->variablesObject != fun->object ||
        previous->scopeChain != fun->object) {
        frame.function = fun;
        frame.scopeChain = fun->object;
        frame.variablesObject = fun->object;
        frame.down = previous;
        // Only the compile-and-go bit is inherited; debugger or eval bits would make
        // JsParser_variables skip this frame.
        frame.flags = previous != nullptr ? (previous->flags & JsFrame_compileAndGo) : 0;
        cx->frame = &frame;
        entered = true;
    }
    std::uint16_t saved = pc->flags;
    // The return bits are cleared first so that the later test reflects this body alone.
    pc->flags &= ~(JsParse_returnsValue | JsParse_returnsVoid);
    pc->flags |= JsParse_inFunction;
    JsParseNode* body = JsParser_statements(cx, ts, pc);
    // The final-return check runs only under the strict option and only if some return carried a
    // value. A body whose last statement is a while loop containing "return 1" gets the report,
    // since control can leave the loop without returning.
    if (body != nullptr && strictOption(cx) && (pc->flags & JsParse_returnsValue) != 0 &&
        !JsParser_checkFinalReturn(cx, ts, body))
        body = nullptr;
    // The pushed frame lives on this call's stack, so it has to be unlinked on failure as well as
    // on success.
    if (entered)
        cx->frame = previous;
    // Kept bits come from the body and the rest go back to their earlier state, so the in-function
    // and return marks do not outlast the call unless they belong to the kept set.
    pc->flags = static_cast<std::uint16_t>((saved & ~JsParse_keptFlags) | (pc->flags & JsParse_keptFlags));
    return body;
}

// Expects the var or const keyword to be the current token and takes the kind of declaration from
// it. Each name is checked against the context's declarations, gets a name node in the list and,
// inside a function, is matched to or added as a property of the variables object. An initializer
// is parsed last.
JsParseNode* JsParser_variables(JsContext* cx, JsTokenStream* ts, JsParseContext* pc)
{
    JsParseNode* list = JsParser_newNode(cx, ts, JsArity_list, pc);
    if (list == nullptr)
        return nullptr;
    list->type = TokVar;
    list->op = static_cast<std::uint8_t>(current(ts)->value.s.op);
    JsParser_initList(list);
    bool listIsConst = list->op == JsOp_declareConstant;

    // The frame of the code being compiled.
    JsFrame* fp = JsParser_currentFrame(cx);
    // Debugger and eval frames are passed over to reach the code they run for. The walk stops at
    // the outermost frame, even if that one has such a flag.
    while (fp != nullptr && (fp->flags & (JsFrame_debugger | JsFrame_evalCode)) != 0 && fp->down != nullptr)
        fp = fp->down;
    JsObject* variables = fp != nullptr ? fp->variablesObject : cx->globalObject;
    JsFunction* fun = fp != nullptr ? fp->function : nullptr;
    const JsClass* cls = variables != nullptr ? JsObject_getClass(variables) : nullptr;
    JsPropertyOp defaultGetter = cls != nullptr ? cls->getProperty : nullptr;
    JsPropertyOp defaultSetter = cls != nullptr ? cls->setProperty : nullptr;
    const JsClass* callClass = JsFunction_getCallClass(cx);
    // A variables object of the function class means a function body is being compiled, so its
    // names are backed by the hidden-property stubs.
    if (fun != nullptr && cls == JsFunction_getClass(cx)) {
        defaultGetter = JsInterp_getVariableStub;
        defaultSetter = JsInterp_setVariableStub;
    } else if (fun != nullptr && cls == callClass) {
        // Code run by eval inside a function: its variables object is the
        // function's Call object, whose locals live in the frame.
        defaultGetter = JsFunction_getCallVariable;
        defaultSetter = JsFunction_setCallVariable;
    }

    do {
        // The accessors are reset for each name because the lookup below may replace them for one
        // name only.
        JsPropertyOp getter = defaultGetter;
        JsPropertyOp setter = defaultSetter;
        JsTokenType type = JsTokenizer_getToken(cx, ts);
        if (type != TokName) {
            if (type != TokError)
                JsTokenizer_reportCompileError(cx, ts, JsReport_error, 102);
            return nullptr;
        }
        JsAtom* atom = current(ts)->value.s.atom;
        ChainedHashEntry* entry = findDeclaration(&pc->declarations, atom);
        if (entry != nullptr) {
            unsigned earlier = declaringOp(entry);
            bool earlierConst = earlier == JsOp_declareConstant;
            // Under the strict option only var over var passes silently. Without it a report is
            // made only if one side is const, and that one is an error in both modes. So "var f"
            // after "function f" passes quietly or warns, while "var c" after "const c" fails.
            bool report = strictOption(cx)
                              ? !(list->op == JsOp_declareVariable && earlier == JsOp_declareVariable)
                              : (listIsConst || earlierConst);
            if (report && !reportRedeclaration(cx, ts, earlier, listIsConst || earlierConst, atom))
                return nullptr;
            if (list->op == JsOp_declareVariable && earlier == JsOp_defineNestedFunction)
                pc->flags |= JsParse_functionVsVar;
        } else {
            entry = JsAtom_indexInList(cx, atom, &pc->declarations);
            if (entry == nullptr)
                return nullptr;
        }
        // A later var also replaces a function's recorded op, so the flag for that clash has to be
        // raised before this line.
        setDeclaringOp(entry, list->op);

        JsParseNode* declarator = JsParser_newNode(cx, ts, JsArity_name, pc);
        if (declarator == nullptr)
            return nullptr;
        declarator->op = JsOp_getName;
        declarator->u.name.atom = atom;
        // JsParser_newNode leaves the union untouched, so the name fields need values before the
        // node joins the list. The null expression stays if no initializer follows.
        declarator->u.name.expr = nullptr;
        declarator->u.name.slot = -1;
        declarator->u.name.attrs = listIsConst ? 6u : 4u;
        JsParser_append(list, declarator);

        // Outside a function no property is made at this point; the declaration exists only in the
        // tree and in the declaration list.
        if (fun != nullptr) {
            JsObject* holder = nullptr;
            JsPropertyNode* found = nullptr;
            bool native = JsObject_isNative(cx, variables);
            // A variables object that is not native is searched through its own operations, and
            // the branches that read the found node's accessors stay closed to it.
            bool looked = native
                              ? JsObject_lookupHiddenProperty(cx, variables, JsId_fromAtom(atom), &holder, &found)
                              : variables->map->ops->lookupProperty(cx, variables, JsId_fromAtom(atom), &holder,
                                                                    &found);
            if (!looked)
                return nullptr;
            if (found != nullptr && holder == variables && native) {
                if (found->getter == JsInterp_getArgumentStub) {
                    // A const may not take over a parameter's name, whatever the options. The
                    // found property is released before the report because this path leaves at
                    // once.
                    if (listIsConst) {
                        dropFound(cx, holder, found);
                        const char* name = JsAtom_toPrintable(cx, atom);
                        if (name != nullptr)
                            JsTokenizer_reportCompileError(cx, ts, JsReport_error, JsError_constRedeclaresParameter,
                                                           name);
                        return nullptr;
                    }
                    // A var that repeats a parameter keeps the argument accessors, so the name
                    // still reaches the passed value and takes no local slot. Under the strict
                    // option this is worth a warning.
                    getter = JsInterp_getArgumentStub;
                    setter = JsInterp_setArgumentStub;
                    const char* name = JsAtom_toPrintable(cx, atom);
                    if (name == nullptr || !JsTokenizer_reportCompileError(cx, ts, kStrict, 127, name)) {
                        dropFound(cx, holder, found);
                        return nullptr;
                    }
                } else if (cls == callClass && found->getter != JsFunction_getCallVariable) {
                    // A property of the Call object that is not one of the
                    // frame's locals keeps its own accessors.
                    getter = found->getter;
                    setter = found->setter;
                }
                // The own property is updated in place, so no slot is counted. In "var a; var a;"
                // the second pass comes through here and the local count stays at 1.
                JsPropertyNode* changed =
                    JsObject_changeNativeAttributes(cx, variables, found, 0, ~0u, getter, setter);
                dropFound(cx, holder, found);
                if (changed == nullptr)
                    return nullptr;
            } else {
                // This branch also handles a name found only on the prototype chain, which must be
                // released before an own property can shadow it.
                dropFound(cx, holder, found);
                if (getter == JsFunction_getCallVariable) {
                    // A new name of eval code is no local of the frame.
                    getter = cls->getProperty;
                    setter = cls->setProperty;
                }
                // A hidden local is added only when the variables object is also the head of the
                // scope chain and no with statement encloses the declaration. The name "arguments"
                // never takes a slot here.
                if (getter == JsInterp_getVariableStub && atom != cx->runtime->atomState.argumentsAtom &&
                    fp->scopeChain == variables && !JsEmitter_inWithStatement(pc)) {
                    if (!JsObject_addHiddenProperty(cx, variables, JsId_fromAtom(atom), getter, setter, JsSlot_none,
                                                    declarator->u.name.attrs | JsProp_shared, JsNode_hasShortId,
                                                    fun->nvars))
                        return nullptr;
                    if (!countLocal(cx, fun))
                        return nullptr;
                }
            }
        }

        if (JsTokenizer_matchToken(cx, ts, TokAssign)) {
            // An assignment token that carries an op is a compound form, such as "+=", and cannot
            // initialize a declaration.
            if (current(ts)->value.s.op != 0) {
                JsTokenizer_reportCompileError(cx, ts, JsReport_error, 128);
                return nullptr;
            }
            JsParseNode* init = JsParser_assignExpression(cx, ts, pc);
            if (init == nullptr)
                return nullptr;
            declarator->u.name.expr = init;
            // The separate op marks the one store that is allowed to give a const its value.
            declarator->op = listIsConst ? JsOp_initConstant : JsOp_assignName;
            declarator->end = init->end;
            // Initializing "arguments" makes the enclosing code heavyweight; declaring it without
            // a value does not.
            if (atom == cx->runtime->atomState.argumentsAtom)
                pc->flags |= JsParse_heavyweight;
        } else if ((ts->flags & JsStream_error) != 0) {
            return nullptr;
        }
        list->end = declarator->end;
    } while (JsTokenizer_matchToken(cx, ts, TokComma));
    // The loop ends both when no comma follows and when the tokenizer fails, so a broken token
    // must not pass for a finished list.
    if ((ts->flags & JsStream_error) != 0)
        return nullptr;
    return list;
}

// ---------------------------------------------------------------------------
// Final return

int JsParser_hasFinalReturn(const JsParseNode* node)
{
    // The result is a small bit set: 1 for a return or throw, 2 for a break, 0 for falling
    // through. Branches are combined with a bitwise and, so 1 and 1 stay 1, while a return in one
    // branch and a break in the other give 0. A missing node counts as falling through.
    if (node == nullptr)
        return 0;
    switch (node->type) {
    case TokReturn:
    case TokThrow:
        return 1;
    case TokBreak:
        return 2;
    case TokLeftBrace: {
        if (node->arity != JsArity_list || node->u.list.head == nullptr)
            return 0;
        // Only the last statement of a block decides; an earlier return followed by other code is
        // not considered.
        const JsParseNode* last = node->u.list.head;
        while (last->next != nullptr)
            last = last->next;
        return JsParser_hasFinalReturn(last);
    }
    case TokIf: {
        int result = JsParser_hasFinalReturn(node->u.ternary.kid2);
        if (node->u.ternary.kid3 != nullptr)
            result &= JsParser_hasFinalReturn(node->u.ternary.kid3);
        return result;
    }
    case TokSwitch: {
        // Starts at 1 and can only lose bits. A clause ending in a break turns it to 0, since
        // control then continues after the switch.
        int result = 1;
        bool seenDefault = false;
        for (const JsParseNode* clause = node->u.binary.right->u.list.head; result != 0 && clause != nullptr;
             clause = clause->next) {
            if (clause->type == TokDefault)
                seenDefault = true;
            const JsParseNode* body = clause->u.binary.right;
            if (body != nullptr && body->u.list.head != nullptr) {
                const JsParseNode* last = body->u.list.head;
                while (last->next != nullptr)
                    last = last->next;
                int r = JsParser_hasFinalReturn(last);
                // A clause that falls through is excused if another follows, as that one then
                // decides. "case 1: f(); default: return 2;" thus yields 1, but a last clause that
                // falls through yields 0.
                if (!(r == 0 && clause->next != nullptr))
                    result &= r;
            }
        }
        // Without a default clause some value may match nothing and skip the whole switch, so the
        // result is 0.
        return seenDefault ? (result & 1) : 0;
    }
    case TokTry: {
        // A finally block that returns settles the matter whatever the try and catch parts do.
        // Otherwise the try block and the catch clauses must agree.
        if (node->u.ternary.kid3 != nullptr && JsParser_hasFinalReturn(node->u.ternary.kid3) == 1)
            return 1;
        int result = JsParser_hasFinalReturn(node->u.ternary.kid1);
        if (node->u.ternary.kid2 != nullptr)
            result &= JsParser_hasFinalReturn(node->u.ternary.kid2);
        return result;
    }
    case TokCatch: {
        int result = JsParser_hasFinalReturn(node->u.ternary.kid3);
        // Catch clauses are chained through their second kid with the block in the third, and one
        // clause that falls through spoils the result for all.
        for (const JsParseNode* clause = node->u.ternary.kid2; clause != nullptr; clause = clause->u.ternary.kid2)
            result &= JsParser_hasFinalReturn(clause->u.ternary.kid3);
        return result;
    }
    case TokWith:
        return JsParser_hasFinalReturn(node->u.binary.right);
    case TokColon:
        return JsParser_hasFinalReturn(node->u.name.expr);
    default:
        return 0;
    }
}

bool JsParser_checkFinalReturn(JsContext* cx, JsTokenStream* ts, const JsParseNode* node)
{
    // A bare break (2) is no better than falling through here; only exactly 1 is accepted.
    if (JsParser_hasFinalReturn(node) == 1)
        return true;
    // The report's own result is passed on, so a body without a final return is rejected only if
    // the report says so.
    return JsParser_reportNoReturnValue(cx, ts);
}

bool JsParser_reportNoReturnValue(JsContext* cx, JsTokenStream* ts)
{
    JsFrame* fp = JsParser_currentFrame(cx);
    JsFunction* fun = fp != nullptr ? fp->function : nullptr;
    // The function being compiled is taken from the current frame, so this must run before
    // JsParser_functionBody takes its frame off again. Unnamed functions and code outside
    // functions use the message without a name.
    if (fun != nullptr && fun->name != nullptr) {
        JsValue key = JsAtom_key(fun->name);
        const char* name = JsValue_isString(key) ? JsString_getBytes(cx, JsValue_toString(key)) : "";
        return JsTokenizer_reportCompileError(cx, ts, kStrict, 110, name);
    }
    return JsTokenizer_reportCompileError(cx, ts, kStrict, 157);
}
