// The tree emitter: expressions, name binding, statements and switches.
#include "script/compiler/emitter.h"

#include "script/engine/atom.h"
#include "script/engine/class_api.h"
#include "script/engine/function.h"
#include "script/engine/interp.h"
#include "script/engine/object.h"
#include "script/engine/regexp.h"
#include "script/engine/scope.h"

#include <cmath>
#include <cstring>

namespace {

// Walks a parse tree and writes stack bytecode, source notes and try notes into a code generator.
// JsEmitter_emitTree dispatches on the node type, and the helpers call it back for child nodes, so
// operands are pushed before the instruction that consumes them. Names are bound to argument,
// local or global slots where possible, which rewrites the node's op. Statement records on the
// parse state carry the jump chains of loops, switches and try blocks, patched once targets are
// known. The depth count is corrected by hand where paths split. A nested function gets its own
// generator and frame and ends as a script on its JsFunction.
JsErrorLookup const kLookup = JsContext_lookupErrorMessage;

// These macros return false from the enclosing function when emission fails, so they fit functions
// with a bool result. In one that returns an offset, false would become 0, which its caller takes
// for success.
#define EMIT1(op)                                                                                                  \
    do {                                                                                                           \
        if (JsEmitter_emit1(cx, cg, (op)) < 0)                                                                     \
            return false;                                                                                          \
    } while (0)
#define NOTE(type)                                                                                                 \
    do {                                                                                                           \
        if (JsSourceNote_new(cx, cg, (type)) < 0)                                                                  \
            return false;                                                                                          \
    } while (0)
#define NOTE1(type, v)                                                                                             \
    do {                                                                                                           \
        if (JsSourceNote_newWithOperand(cx, cg, (type), static_cast<std::uint32_t>(v)) < 0)                       \
            return false;                                                                                          \
    } while (0)
#define TREE(node)                                                                                                 \
    do {                                                                                                           \
        if (!JsEmitter_emitTree(cx, cg, (node)))                                                                   \
            return false;                                                                                          \
    } while (0)

std::int32_t offsetOf(JsCodeGenerator* cg)
{
    return JsEmitter_offset(cg);
}

// The operand goes out high byte first: 300 becomes the bytes 1 and 44. Bits above the sixteenth
// are dropped without an error, so the caller must have checked the range.
bool emitU16Op(JsContext* cx, JsCodeGenerator* cg, unsigned op, std::uint32_t value)
{
    return JsEmitter_emit3(cx, cg, op, (value >> 8) & 0xFF, value & 0xFF) >= 0;
}

// Records how many bytes back the current expression began, as a note for the instruction emitted
// next. It must therefore be called after the operands are emitted and right before the operation
// that uses them.
bool pcbase(JsContext* cx, JsCodeGenerator* cg, std::int32_t start)
{
    return JsSourceNote_newWithOperand(cx, cg, JsNote_pcbase, static_cast<std::uint32_t>(offsetOf(cg) - start)) >= 0;
}

// The index is what instruction operands carry in place of the atom itself. A false result means
// that the list entry could not be obtained, and callers abandon emission.
bool indexOfAtom(JsContext* cx, JsCodeGenerator* cg, JsAtom* atom, std::uint32_t* index)
{
    ChainedHashEntry* entry = JsAtom_indexInList(cx, atom, &cg->atoms);
    if (entry == nullptr)
        return false;
    *index = static_cast<std::uint32_t>(JsAtomList_index(entry));
    return true;
}

JsFrame* currentFrame(JsContext* cx)
{
    return cx->frame;
}

bool isFunctionClassObject(JsContext* cx, JsObject* obj)
{
    return obj != nullptr && JsObject_getClass(obj) == JsFunction_getClass(cx);
}

// The one-byte element form that follows a 24-bit atom prefix.
unsigned elementFormOf(unsigned op)
{
    switch (op) {
    case JsOp_deleteName:
    case JsOp_deleteProperty: return JsOp_deleteElement;
    case JsOp_preIncrementName:
    case JsOp_preIncrementProperty: return JsOp_preIncrementElement;
    case JsOp_preDecrementName:
    case JsOp_preDecrementProperty: return JsOp_preDecrementElement;
    case JsOp_postIncrementName:
    case JsOp_postIncrementProperty: return JsOp_postIncrementElement;
    case JsOp_postDecrementName:
    case JsOp_postDecrementProperty: return JsOp_postDecrementElement;
    case JsOp_getProperty:
    case JsOp_getName: return JsOp_getElement;
    case JsOp_setProperty:
    case JsOp_assignName: return JsOp_setElement;
    case JsOp_importNamed: return JsOp_importKeyed;
    case JsOp_initialiseProperty: return JsOp_initialiseElement;
    case JsOp_nextKeyToName:
    case JsOp_nextKeyToProperty: return JsOp_nextKeyToElement;
    // Zero means that the op has no element form. emitAtomIndexOp tests for it before choosing the
    // findNameScope24 prefix.
    default: return 0;
    }
}

// The atom's entry in a compiler atom list, or null.
ChainedHashEntry* findInList(JsAtomList* list, JsAtom* atom)
{
    // The list is a linear chain until it has a hash table, and then only the table is searched.
    // The raw lookup returns the address of a bucket pointer, which holds null for a missing atom,
    // hence the dereference.
    if (list->table != nullptr)
        return *JsHash_lookupRaw(list->table, atom->number, atom);
    for (ChainedHashEntry* e = list->list; e != nullptr; e = e->next) {
        if (e->key == atom)
            return e;
    }
    return nullptr;
}

// True means that the error has already been reported, so the caller just returns false.
bool stackExhausted(JsContext* cx, JsCodeGenerator* cg)
{
    if (!JsParser_stackExhausted(&cg->parse))
        return false;
    Js_reportErrorNumber(cx, kLookup, nullptr, JsError_tooMuchRecursion);
    return true;
}

}  // namespace

// ===========================================================================
// Atoms and numbers

bool JsEmitter_emitAtomIndexOp(JsContext* cx, unsigned op, std::uint32_t index, JsCodeGenerator* cg)
{
    // The common form is the op with a 16-bit index, three bytes in all. Indexes from 65536 to
    // 0xFFFFFF need one of the longer sequences below, and anything larger is refused, since three
    // operand bytes cannot hold it.
    if (index < 65536)
        return emitU16Op(cx, cg, op, index);
    if (index > 0xFFFFFF) {
        JsEmitter_reportStatementTooLarge(cx, cg);
        return false;
    }
    unsigned mode = OpcodeSpecTable[op].format & JsOpMode_mask;
    unsigned element = elementFormOf(op);
    unsigned prefix;
    // A wide name or property op is split in two: a prefix that pushes the scope or the key by
    // 24-bit index, then the one-byte element op working on the stack. Other ops keep their own
    // form behind a general prefix. An assignment to a name gets no prefix, because its scope and
    // key must already lie below the value.
    if (op == JsOp_assignName) {
        prefix = 0;  // its findNameScope24 came before the value
    } else if (mode == JsOpMode_name && element != 0) {
        prefix = JsOp_findNameScope24;
    } else if (mode == JsOpMode_property) {
        prefix = JsOp_pushConstant24;
    } else {
        prefix = JsOp_atomIndex24Prefix;
    }
    // findNameScope has a 24-bit twin of its own, so it is replaced outright and no second op
    // follows. Index 70000 is written as the bytes 1, 0x11 and 0x70 after the opcode.
    if (op == JsOp_findNameScope) {
        std::int32_t at = JsEmitter_ensureSpace(cx, cg, JsOp_findNameScope24, 4);
        if (at < 0)
            return false;
        std::uint8_t* p = cg->currentSection->codeNext;
        p[0] = JsOp_findNameScope24;
        p[1] = static_cast<std::uint8_t>(index >> 16);
        p[2] = static_cast<std::uint8_t>(index >> 8);
        p[3] = static_cast<std::uint8_t>(index);
        cg->currentSection->codeNext += 4;
        JsEmitter_updateStackDepth(cx, cg, at);
        return true;
    }
    // The general prefix carries the index and is followed by the original opcode, five bytes in
    // all. ensureSpace only reserves them: writing the bytes, advancing codeNext and accounting
    // for the stack are done here, in that order.
    if (prefix == JsOp_atomIndex24Prefix) {
        std::int32_t at = JsEmitter_ensureSpace(cx, cg, prefix, 5);
        if (at < 0)
            return false;
        std::uint8_t* p = cg->currentSection->codeNext;
        p[0] = JsOp_atomIndex24Prefix;
        p[1] = static_cast<std::uint8_t>(index >> 16);
        p[2] = static_cast<std::uint8_t>(index >> 8);
        p[3] = static_cast<std::uint8_t>(index);
        p[4] = static_cast<std::uint8_t>(op);
        cg->currentSection->codeNext += 5;
        JsEmitter_updateStackDepth(cx, cg, at);
        return true;
    }
    if (prefix != 0) {
        std::int32_t at = JsEmitter_ensureSpace(cx, cg, prefix, 4);
        if (at < 0)
            return false;
        std::uint8_t* p = cg->currentSection->codeNext;
        p[0] = static_cast<std::uint8_t>(prefix);
        p[1] = static_cast<std::uint8_t>(index >> 16);
        p[2] = static_cast<std::uint8_t>(index >> 8);
        p[3] = static_cast<std::uint8_t>(index);
        cg->currentSection->codeNext += 4;
        JsEmitter_updateStackDepth(cx, cg, at);
    }
    // The operands of the element op are on the stack by now: pushed by the prefix just written
    // or, for assignName, by the earlier findNameScope24 and the value expression.
    return JsEmitter_emit1(cx, cg, element) >= 0;
}

bool JsEmitter_emitAtomOp(JsContext* cx, JsParseNode* node, unsigned op, JsCodeGenerator* cg)
{
    // Strings and regular expressions keep their atom in the nullary part of the node, names and
    // dots in the name part. Arity decides which one is valid to read.
    JsAtom* atom = node->arity == JsArity_nullary ? node->u.nullary.atom : node->u.name.atom;
    std::uint32_t index;
    if (!indexOfAtom(cx, cg, atom, &index))
        return false;
    if (op == JsOp_pushRegExp) {
        // Clone slots: functions count their literals, global code uses
        // the literal's atom index.
        JsFrame* fp = currentFrame(cx);
        std::uint32_t slot;
        // The frame pushed by emitFunctionBody has the function object as its variables object,
        // which is how code inside a function is recognised here.
        if (fp != nullptr && fp->function != nullptr && isFunctionClassObject(cx, fp->variablesObject)) {
            slot = fp->function->regExpCount;
            // The limit leaves room for the count, which is slot + 1 and has 16 bits: slot 65534
            // gives 65535, the largest value that fits.
            if (slot > 65534) {
                Js_reportErrorNumber(cx, kLookup, nullptr, 17, "script");
                return false;
            }
            fp->function->regExpCount = static_cast<std::uint16_t>(slot + 1);
        } else {
            slot = index;
            if (slot > 65534) {
                Js_reportErrorNumber(cx, kLookup, nullptr, 17, "script");
                return false;
            }
            // Regular expression slots of global code share their numbering with global variables,
            // as both use atom indexes. The count is raised so that it covers this slot.
            if (cg->parse.globalVarCount < slot + 1)
                cg->parse.globalVarCount = static_cast<std::uint16_t>(slot + 1);
        }
        JsObject* literal = JsValue_toObject(JsAtom_key(atom));
        // The slot is stored in the literal's own private data, since the instruction emitted
        // below carries only the atom index.
        if (auto* re = static_cast<JsRegExp*>(Js_getPrivate(cx, literal)); re != nullptr)
            re->cloneIndex = static_cast<std::uint16_t>(slot);
    }
    return JsEmitter_emitAtomIndexOp(cx, op, index, cg);
}

bool JsEmitter_emitNumber(JsContext* cx, double value, JsCodeGenerator* cg)
{
    // Minus zero compares equal to zero, so the sign bit is tested separately. Otherwise it would
    // be emitted as pushZero and lose its sign. Infinities, NaN, fractions and values outside the
    // engine's integer range also go to the double path.
    bool integral = std::isfinite(value) && value == std::floor(value) && !(value == 0 && std::signbit(value)) &&
                    value >= static_cast<double>(JsValue_intMin) && value <= static_cast<double>(JsValue_intMax);
    JsAtom* atom;
    if (integral) {
        auto i = static_cast<std::int32_t>(value);
        // The shortest form is chosen by size: 0 and 1 take one byte, 2 to 65535 three, and 65536
        // to 16777215 four. Negative integers such as -5 match none of these ranges and become
        // number constants through the atom list.
        if (i == 0)
            return JsEmitter_emit1(cx, cg, JsOp_pushZero) >= 0;
        if (i == 1)
            return JsEmitter_emit1(cx, cg, JsOp_pushOne) >= 0;
        if (i >= 2 && i <= 65535)
            return emitU16Op(cx, cg, JsOp_pushInteger16, static_cast<std::uint32_t>(i));
        if (i >= 65536 && i <= 16777215) {
            std::int32_t at = JsEmitter_ensureSpace(cx, cg, JsOp_pushInteger24, 4);
            if (at < 0)
                return false;
            std::uint8_t* p = cg->currentSection->codeNext;
            p[0] = JsOp_pushInteger24;
            p[1] = static_cast<std::uint8_t>(i >> 16);
            p[2] = static_cast<std::uint8_t>(i >> 8);
            p[3] = static_cast<std::uint8_t>(i);
            cg->currentSection->codeNext += 4;
            JsEmitter_updateStackDepth(cx, cg, at);
            return true;
        }
        atom = JsAtom_atomizeInt(cx, i, 0);
    } else {
        atom = JsAtom_atomizeDouble(cx, value, 0);
    }
    if (atom == nullptr)
        return false;
    std::uint32_t index;
    if (!indexOfAtom(cx, cg, atom, &index))
        return false;
    return JsEmitter_emitAtomIndexOp(cx, JsOp_pushNumberConstant, index, cg);
}

// ===========================================================================
// Name binding

bool JsEmitter_bindNameToSlot(JsContext* cx, JsCodeGenerator* cg, JsParseNode* node)
{
    if (node->u.name.slot >= 0 || node->op == JsOp_pushArguments)
        return true;
    JsFrame* fp = currentFrame(cx);
    JsAtom* atom = node->u.name.atom;
    int slot = -1;
    unsigned attributes = 0;
    unsigned column = 0;  // 1 global slot, 2 argument, 3 local
    // No slot is looked for without a frame, while the frame is marked as compiling a script, or
    // when the parser has flagged a clash of a function and a variable.
    if (fp != nullptr && (fp->flags & JsFrame_compilingScript) == 0 &&
        (cg->parse.flags & JsParse_functionVsVar) == 0) {
        JsObject* variables = fp->variablesObject;
        const JsClass* cls = variables != nullptr ? JsObject_getClass(variables) : nullptr;
        bool functionLike = cls == JsFunction_getClass(cx) || cls == JsFunction_getCallClass(cx);
        bool optimise = false;
        if (!functionLike) {
            // Global slots are used when the code reads globals often: at least 100 uses, or about
            // half of them in loops. With 9 uses the integer division gives 4, so 4 uses in loops
            // are enough. The test against zero stops a program with a single use outside loops
            // from passing, since 1 / 2 is 0.
            optimise = cg->parse.globalUses >= 100 ||
                       (cg->parse.loopyGlobalUses != 0 && cg->parse.loopyGlobalUses >= cg->parse.globalUses / 2);
        }
        // A slot is valid only if the name surely means the variable of this frame. An enclosing
        // with statement, or a catch clause binding the same name, could supply another object at
        // run time.
        bool reachable = variables != nullptr && fp->scopeChain == variables &&
                         !JsEmitter_inWithStatement(&cg->parse) && !JsEmitter_inCatchBlock(&cg->parse, atom);
        if (reachable && !functionLike && optimise) {
            ChainedHashEntry* declared = findInList(&cg->parse.declarations, atom);
            if (declared != nullptr) {
                // Bit 2 marks a binding that must not be written, and the assignment and increment
                // code test it. A constant gets 7, which contains it, and a variable 5, which does
                // not.
                attributes = reinterpret_cast<std::uintptr_t>(declared->value) == JsOp_declareConstant ? 7u : 5u;
                std::uint32_t index;
                if (!indexOfAtom(cx, cg, atom, &index))
                    return false;
                // The slot of a global is its atom index, and the count of index + 1 must fit in
                // 16 bits. With a larger index the name stays unbound and is looked up by name.
                if (index + 1 <= 65535) {
                    slot = static_cast<int>(index);
                    column = 1;
                    if (cg->parse.globalVarCount < index + 1)
                        cg->parse.globalVarCount = static_cast<std::uint16_t>(index + 1);
                }
            }
        } else if (reachable && functionLike) {
            JsObject* holder = nullptr;
            JsPropertyNode* found = nullptr;
            if (!JsObject_lookupHiddenProperty(cx, variables, JsId_fromAtom(atom), &holder, &found))
                return false;
            if (found != nullptr) {
                // A property inherited from another object is no variable of this function, so
                // only one held by the variables object gives a slot. The found property is
                // dropped in either case.
                if (holder == variables) {
                    JsPropertyOp getter = found->getter;
                    attributes = found->attributes;
                    slot = (found->flags & JsNode_hasShortId) != 0 ? found->shortId : -1;
                    // The getter tells arguments from locals, because both are hidden properties
                    // of the same object and their short ids each start their own numbering.
                    if (getter == JsInterp_getArgumentStub) {
                        column = 2;
                    } else if (getter == JsInterp_getVariableStub) {
                        column = 3;
                    } else if (cls == JsFunction_getCallClass(cx) && getter == cls->getProperty) {
                        // On a call object the getter is shared by both kinds, so the slot is
                        // compared with nargs. With two parameters, slots 0 and 1 count as
                        // arguments and slot 2 as a local.
                        column = fp->function != nullptr && slot >= 0 && slot < fp->function->nargs ? 2 : 3;
                    }
                }
                JsObject_dropProperty(cx, holder, found);
            }
        }
    }
    if (column != 0 && slot >= 0) {
        static constexpr struct {
            std::uint8_t name, global, argument, local;
        } kMap[] = {
            {JsOp_getName, JsOp_readGlobalSlot, JsOp_getArgument, JsOp_getLocal},
            {JsOp_assignName, JsOp_writeGlobalSlot, JsOp_setArgument, JsOp_setLocal},
            {JsOp_initConstant, JsOp_initConstant, JsOp_initConstant, JsOp_setLocal},
            {JsOp_preIncrementName, JsOp_preIncrementGlobalSlot, JsOp_preIncrementArgument, JsOp_preIncrementLocal},
            {JsOp_preDecrementName, JsOp_preDecrementGlobalSlot, JsOp_preDecrementArgument, JsOp_preDecrementLocal},
            {JsOp_postIncrementName, JsOp_postIncrementGlobalSlot, JsOp_postIncrementArgument,
             JsOp_postIncrementLocal},
            {JsOp_postDecrementName, JsOp_postDecrementGlobalSlot, JsOp_postDecrementArgument,
             JsOp_postDecrementLocal},
            {JsOp_nextKeyToName, JsOp_nextKeyToName, JsOp_nextKeyToArgument, JsOp_nextKeyToLocal},
            {JsOp_deleteName, JsOp_deleteName, JsOp_pushFalse, JsOp_pushFalse},
        };
        unsigned op = node->op;
        for (const auto& row : kMap) {
            if (row.name != op)
                continue;
            unsigned replaced = column == 1 ? row.global : column == 2 ? row.argument : row.local;
            // The slot is stored only when the op changes. Ops such as initConstant on a global
            // keep their name form, whose operand is an atom index, so the node must remain
            // unbound. For deleteName on an argument or local the result is the constant
            // pushFalse.
            if (replaced != op) {
                node->op = static_cast<std::uint8_t>(replaced);
                node->u.name.slot = slot;
            }
            break;
        }
        // The attributes are kept even when the op did not change.
        node->u.name.attrs = attributes;
    }
    // A plain read of the arguments name becomes its own op. Any other unbound name marks the
    // function as using non-locals, which emitFunction passes on to the enclosing generator as the
    // heavyweight flag.
    if (node->u.name.slot < 0) {
        if (node->op == JsOp_getName && atom == cx->runtime->atomState.argumentsAtom)
            node->op = JsOp_pushArguments;
        else
            cg->parse.flags |= JsParse_usesNonLocals;
    }
    return true;
}

namespace {

// Emits a name node's own operation: pushArguments alone, the slot when
// bound, else the atom index.
bool emitNameOp(JsContext* cx, JsCodeGenerator* cg, JsParseNode* node, unsigned op)
{
    if (op == JsOp_pushArguments)
        return JsEmitter_emit1(cx, cg, op) >= 0;
    if (node->u.name.slot >= 0)
        return emitU16Op(cx, cg, op, static_cast<std::uint32_t>(node->u.name.slot));
    return JsEmitter_emitAtomOp(cx, node, op, cg);
}

bool isLogical(const JsParseNode* node)
{
    return node->type == TokLogicalOr || node->type == TokLogicalAnd;
}

}  // namespace

// ===========================================================================
// Compile-time constants

bool JsEmitter_defineCompileTimeConstant(JsContext* cx, JsCodeGenerator* cg, JsAtom* atom, JsParseNode* value)
{
    if (value->type != TokNumber)
        return true;
    double d = value->u.number.number;
    JsAtom* valueAtom;
    bool integral = std::isfinite(d) && d == std::floor(d) && !(d == 0 && std::signbit(d)) &&
                    d >= static_cast<double>(JsValue_intMin) && d <= static_cast<double>(JsValue_intMax);
    valueAtom = integral ? JsAtom_atomizeInt(cx, static_cast<std::intptr_t>(d), 0) : JsAtom_atomizeDouble(cx, d, 0);
    if (valueAtom == nullptr)
        return false;
    ChainedHashEntry* entry = JsAtom_indexInList(cx, atom, &cg->compileTimeConstants);
    if (entry == nullptr)
        return false;
    // The value word holds the number; the index is not needed any more.
    entry->value = reinterpret_cast<void*>(JsAtom_key(valueAtom));
    return true;
}

// Finds the value of a constant while compiling. The outcome has three cases: false for an error,
// true with a void value when the name has no known constant, and true with the value otherwise.
// Callers must test for void.
bool JsEmitter_lookupCompileTimeConstant(JsContext* cx, JsCodeGenerator* cg, JsAtom* atom, JsValue* value)
{
    *value = JsValue_void;
    JsFrame* fp = currentFrame(cx);
    // Generators and frames are walked in step, since emitFunctionBody pushes one frame for one
    // nested generator. The walk ends when either runs out.
    for (; cg != nullptr && fp != nullptr; cg = cg->enclosing, fp = fp->down) {
        JsObject* variables = fp->variablesObject;
        // A level whose scope chain is not its variables object is passed over, and so is one
        // inside a with statement or a catch clause for this name. The search then goes on in the
        // enclosing function.
        if (variables == nullptr || variables != fp->scopeChain)
            continue;
        if (JsEmitter_inWithStatement(&cg->parse) || JsEmitter_inCatchBlock(&cg->parse, atom))
            continue;
        if (ChainedHashEntry* e = findInList(&cg->compileTimeConstants, atom)) {
            *value = reinterpret_cast<JsValue>(e->value);
            return true;
        }
        const JsObjectOps* ops = variables->map->ops;
        if (ops == JsObject_getNativeOps(cx)) {
            JsObject* holder = nullptr;
            JsPropertyNode* found = nullptr;
            if (!JsObject_lookupHiddenProperty(cx, variables, JsId_fromAtom(atom), &holder, &found))
                return false;
            // An argument or local of this name hides outer constants, so the search stops here
            // and the value stays void.
            if (found != nullptr) {
                JsObject_dropProperty(cx, holder, found);
                return true;
            }
        }
        JsObject* holder = nullptr;
        JsPropertyNode* found = nullptr;
        if (!ops->lookupProperty(cx, variables, JsId_fromAtom(atom), &holder, &found))
            return false;
        if (found != nullptr) {
            bool ok = true;
            // An existing property can be folded only if it is both read-only and permanent, and
            // if the code runs against this very object, as eval and compile-and-go code do.
            // Attributes 7 pass the mask of 6, while 5 leaves only 4 and fails. Any other property
            // still ends the search, with a void value.
            if (holder == variables && (fp->flags & (JsFrame_evalCode | JsFrame_compileAndGo)) != 0 &&
                (found->attributes & 6) == 6)
                ok = ops->readProperty(cx, variables, JsId_fromAtom(atom), value);
            JsObject_dropProperty(cx, holder, found);
            return ok;
        }
    }
    return true;
}

// ===========================================================================
// Side effects

bool JsEmitter_checkSideEffects(JsContext* cx, JsCodeGenerator* cg, JsParseNode* node, bool* answer)
{
    if (node == nullptr || *answer)
        return true;
    switch (node->arity) {
    case JsArity_function:
        // A function expression merely creates an object. A function node with another op declares
        // something, which counts as an effect.
        if (node->op != JsOp_pushFunctionObject)
            *answer = true;
        return true;
    case JsArity_list:
        // Calls and constructions run arbitrary code, and an element access in list form may reach
        // a getter, so none of them is examined further.
        if (node->type == TokNew || node->type == TokLeftParen || node->type == TokLeftBracket) {
            *answer = true;
            return true;
        }
        for (JsParseNode* kid = node->u.list.head; kid != nullptr && !*answer; kid = kid->next) {
            if (!JsEmitter_checkSideEffects(cx, cg, kid, answer))
                return false;
        }
        return true;
    case JsArity_name:
        if (node->type == TokName) {
            if (!JsEmitter_bindNameToSlot(cx, cg, node))
                return false;
            // A name without a slot is looked up at run time, where it may run a getter or fail as
            // undefined. Slots and the arguments object do neither.
            if (node->u.name.slot < 0 && node->op != JsOp_pushArguments)
                *answer = true;
        } else if (node->type == TokDot) {
            JsParseNode* object = node->u.name.expr;
            if (object != nullptr && object->type == TokName) {
                if (!JsEmitter_bindNameToSlot(cx, cg, object))
                    return false;
                // Reading a property may run a getter. The one form accepted as free of effects is
                // the length of arguments.
                if (!(object->op == JsOp_pushArguments && node->u.name.atom == cx->runtime->atomState.lengthAtom))
                    *answer = true;
            } else {
                *answer = true;
            }
        }
        return JsEmitter_checkSideEffects(cx, cg, node->u.name.expr, answer);
    case JsArity_nullary:
        return true;
    case JsArity_unary:
        switch (node->type) {
        // These operators change a variable or property, throw, or record a sharp object, so the
        // operand need not be looked at.
        case TokIncrement:
        case TokDecrement:
        case TokDelete:
        case TokThrow:
        case TokSharpDefine:
            *answer = true;
            return true;
        default:
            return JsEmitter_checkSideEffects(cx, cg, node->u.unary.kid, answer);
        }
    case JsArity_binary:
        if (node->type == TokAssign) {
            *answer = true;
            return true;
        }
        if (node->type == TokLeftBracket) {
            JsParseNode* object = node->u.binary.left;
            if (object->type == TokName && !JsEmitter_bindNameToSlot(cx, cg, object))
                return false;
            // Element access is free of effects only on the arguments object, and even then the
            // key is checked below.
            if (object->op != JsOp_pushArguments)
                *answer = true;
        }
        return JsEmitter_checkSideEffects(cx, cg, node->u.binary.left, answer) &&
               JsEmitter_checkSideEffects(cx, cg, node->u.binary.right, answer);
    case JsArity_ternary:
        return JsEmitter_checkSideEffects(cx, cg, node->u.ternary.kid1, answer) &&
               JsEmitter_checkSideEffects(cx, cg, node->u.ternary.kid2, answer) &&
               JsEmitter_checkSideEffects(cx, cg, node->u.ternary.kid3, answer);
    default:
        return true;
    }
}

// ===========================================================================
// Property and element access

namespace {

// Tells through result whether the node reads arguments.length, while the return value reports
// errors. The op must be a plain read, because the shortcut instruction cannot delete or
// increment. Binding the object is what turns its op into pushArguments.
bool isArgumentsLength(JsContext* cx, JsCodeGenerator* cg, JsParseNode* node, unsigned op, bool* result)
{
    *result = false;
    JsParseNode* object = node->u.name.expr;
    if (op != JsOp_getProperty || object == nullptr || object->type != TokName ||
        node->u.name.atom != cx->runtime->atomState.lengthAtom)
        return true;
    if (!JsEmitter_bindNameToSlot(cx, cg, object))
        return false;
    *result = object->op == JsOp_pushArguments;
    return true;
}

}  // namespace

// Emits the object and then the property op. The op is passed separately from the node, so that
// deletion, increments and for-in can reuse a dot node that was parsed as a read.
bool emitPropertyOp(JsContext* cx, JsParseNode* node, unsigned op, JsCodeGenerator* cg)
{
    bool shortcut;
    if (!isArgumentsLength(cx, cg, node, op, &shortcut))
        return false;
    if (shortcut)
        return JsEmitter_emit1(cx, cg, JsOp_getArgumentsLength) >= 0;
    JsParseNode* object = node->u.name.expr;
    if (object != nullptr && object->type == TokDot) {
        // A chain of dots, emitted without recursion: reverse the links
        // (each dot's expr points at its outer dot), emit the innermost
        // object, then walk back out restoring them.
        JsParseNode* prev = nullptr;
        JsParseNode* cur = node;
        JsParseNode* next = object;
        do {
            // The dots of a chain do not pass through emitTree on their own, so their offsets are
            // set here. They all begin where the innermost object begins.
            cur->offset = static_cast<std::uint32_t>(offsetOf(cg));
            cur->u.name.expr = prev;
            prev = cur;
            cur = next;
            next = cur->u.name.expr;
        } while (cur->type == TokDot);
        // cur is the innermost object; prev the innermost dot.
        std::int32_t top = offsetOf(cg);
        bool ok = JsEmitter_emitTree(cx, cg, cur);
        JsParseNode* inner = cur;
        JsParseNode* dot = prev;
        bool first = true;
        // The links are restored even when emission has failed, so the tree keeps its shape for
        // the caller. Only the emitting part depends on ok.
        while (dot != nullptr) {
            JsParseNode* outer = dot->u.name.expr;
            dot->u.name.expr = inner;
            if (ok) {
                // Only the innermost dot can be arguments.length, since its object is the plain
                // name.
                if (first) {
                    bool lengthShortcut = false;
                    ok = isArgumentsLength(cx, cg, dot, dot->op, &lengthShortcut);
                    if (ok && lengthShortcut) {
                        // The pushArguments already emitted is replaced.
                        cg->currentSection->codeNext--;
                        cg->currentDepth--;
                        ok = JsEmitter_emit1(cx, cg, JsOp_getArgumentsLength) >= 0;
                        inner = dot;
                        dot = outer;
                        first = false;
                        continue;
                    }
                }
                // The outermost dot uses the op asked for by the caller, the inner ones their own
                // op. For delete a.b.c, b is fetched normally and only c is deleted.
                ok = ok && pcbase(cx, cg, top) &&
                     JsEmitter_emitAtomOp(cx, dot, dot == node ? op : dot->op, cg);
            }
            first = false;
            inner = dot;
            dot = outer;
        }
        return ok;
    }
    std::int32_t top = offsetOf(cg);
    if (object != nullptr)
        TREE(object);
    if (!pcbase(cx, cg, top))
        return false;
    // Without an atom there is no operand, and the bare op goes out.
    if (node->u.name.atom == nullptr)
        return JsEmitter_emit1(cx, cg, op) >= 0;
    return JsEmitter_emitAtomOp(cx, node, op, cg);
}

namespace {

// Accepts a whole number that fits the 16-bit operand. The range test is written in negated form
// so that NaN, for which both comparisons are false, is rejected too. Minus zero is rejected by
// its sign bit.
bool literalIndex(const JsParseNode* key, std::uint32_t* n)
{
    if (key->type != TokNumber)
        return false;
    double d = key->u.number.number;
    if (!(d >= 0 && d <= 65535) || d != std::floor(d) || (d == 0 && std::signbit(d)))
        return false;
    *n = static_cast<std::uint32_t>(d);
    return true;
}

// Emits an access such as arguments[2] as one instruction. When done comes back true, neither the
// object nor the key may be emitted again. When it is false nothing was emitted, although the
// object may have been bound.
bool argumentsElement(JsContext* cx, JsCodeGenerator* cg, JsParseNode* object, JsParseNode* key, bool* done)
{
    *done = false;
    std::uint32_t n;
    if (object->type != TokName || !literalIndex(key, &n))
        return true;
    if (!JsEmitter_bindNameToSlot(cx, cg, object))
        return false;
    if (object->op != JsOp_pushArguments)
        return true;
    *done = true;
    return emitU16Op(cx, cg, JsOp_getArgumentsElement, n);
}

}  // namespace

bool emitElementOp(JsContext* cx, JsParseNode* node, unsigned op, JsCodeGenerator* cg)
{
    std::int32_t top = offsetOf(cg);
    JsParseNode* key;
    // The list form holds an object followed by one or more keys, as in a[i][j]. The inner steps
    // are plain reads and the last key is left for the op that was asked for.
    if (node->arity == JsArity_list) {
        JsParseNode* object = node->u.list.head;
        JsParseNode* mid = object->next;
        bool done = false;
        // The shortcut reads an element, so it is tried only when a further key follows. In
        // arguments[0][i] it covers the first step, and i becomes the key for op.
        if (mid != nullptr && mid->next != nullptr && !argumentsElement(cx, cg, object, mid, &done))
            return false;
        if (done) {
            mid = mid->next;
        } else {
            TREE(object);
        }
        while (mid->next != nullptr) {
            TREE(mid);
            if (!pcbase(cx, cg, top))
                return false;
            EMIT1(JsOp_getElement);
            mid = mid->next;
        }
        key = mid;
        TREE(key);
    } else if (node->arity == JsArity_name) {
        // A dot used as an element (for-in targets): object, string key.
        TREE(node->u.name.expr);
        std::uint32_t index;
        if (!indexOfAtom(cx, cg, node->u.name.atom, &index) ||
            !JsEmitter_emitAtomIndexOp(cx, JsOp_pushStringConstant, index, cg))
            return false;
    } else {
        JsParseNode* object = node->u.binary.left;
        key = node->u.binary.right;
        // Other ops need the object and the key on the stack, so the single-instruction form is
        // limited to reads.
        if (op == JsOp_getElement) {
            bool done = false;
            if (!argumentsElement(cx, cg, object, key, &done))
                return false;
            if (done)
                return true;
        }
        TREE(object);
        TREE(key);
    }
    if (!pcbase(cx, cg, top))
        return false;
    return JsEmitter_emit1(cx, cg, op) >= 0;
}

// ===========================================================================
// Statements: helpers

namespace {

// Emits the cleanup a jump needs when it leaves statements between the current one and the target,
// innermost first. A null target means leaving the function. For a return, returnOp points to the
// op to be used, which may be changed here; for other jumps it is null.
bool emitNonLocalJumpFixup(JsContext* cx, JsCodeGenerator* cg, JsStatementInfo* to, unsigned* returnOp)
{
    if (returnOp != nullptr) {
        JsStatementInfo* s = cg->parse.topStatement;
        for (; s != to; s = s->enclosing) {
            if (s->kind == JsStmt_finally) {
                // The finally code works on the same stack, so the return value is moved out of
                // its way first, and the return later takes the stored one. This is needed once,
                // however many finally blocks are crossed.
                EMIT1(JsOp_storeReturnValue);
                *returnOp = JsOp_returnStoredValue;
                break;
            }
        }
        // With no finally block on the way, a return needs no cleanup, because the whole frame
        // ends.
        if (s == to && *returnOp == JsOp_returnTopValue)
            return true;
    }
    std::int32_t depth = cg->currentDepth;
    for (JsStatementInfo* s = cg->parse.topStatement; s != to; s = s->enclosing) {
        switch (s->kind) {
        case JsStmt_finally:
            NOTE(JsNote_hidden);
            // The jump joins the finally chain of its try statement. emitTry later turns the
            // placeholders of that chain into callFinally, once the block's position is known.
            if (JsEmitter_emitBackPatchOp(cx, cg, JsOp_placeholderJump, &s->finallyCallChain) < 0)
                return false;
            break;
        case JsStmt_with:
        case JsStmt_catch:
            NOTE(JsNote_hidden);
            EMIT1(JsOp_popWithScope);
            break;
        case JsStmt_subroutine:
            NOTE(JsNote_hidden);
            // A jump out of a running finally block drops the two slots that emitTry counts for
            // its call.
            EMIT1(JsOp_popTwo);
            break;
        case JsStmt_forInLoop:
            // A for-in loop keeps two values on the stack while it runs. Its own exit pops them,
            // so a jump that bypasses this exit has to do so here.
            EMIT1(JsOp_popTwo);
            break;
        default:
            break;
        }
    }
    // The cleanup belongs to the path that jumps away. Code emitted next is reached with the stack
    // as it was, so the former depth is put back.
    cg->currentDepth = depth;
    return true;
}

// Emits the cleanup, an optional note and a placeholder jump that is linked into chain. The result
// is the jump's offset, or -1 on failure, so tests must be for a negative value, not for zero. A
// noteType of -1 means no note and is valid only without a label.
std::int32_t emitGoto(JsContext* cx, JsCodeGenerator* cg, JsStatementInfo* to, std::int32_t* chain, JsAtom* label,
                      int noteType)
{
    if (!emitNonLocalJumpFixup(cx, cg, to, nullptr))
        return -1;
    if (label != nullptr) {
        std::uint32_t index;
        if (!indexOfAtom(cx, cg, label, &index) ||
            JsSourceNote_newWithOperand(cx, cg, static_cast<unsigned>(noteType), index) < 0)
            return -1;
    } else if (noteType >= 0 && JsSourceNote_new(cx, cg, static_cast<unsigned>(noteType)) < 0) {
        return -1;
    }
    return JsEmitter_emitBackPatchOp(cx, cg, JsOp_placeholderJump, chain);
}

// Sets the continue target of the innermost loop and the label records
// directly around it.
void setContinueTargets(JsCodeGenerator* cg, JsStatementInfo* loop, std::int32_t target)
{
    for (JsStatementInfo* s = loop; s != nullptr; s = s->enclosing) {
        // Labels placed directly on the loop share its target. For a label on a label on a loop
        // both records are set, and the walk stops at the first statement of another kind.
        if (s != loop && s->kind != JsStmt_label)
            break;
        s->continueTarget = target;
    }
    (void)cg;
}

// Emits the declarators of a var or const list. The last value stays on the stack unless the list
// is flagged to pop it, and earlier values are popped between declarators. In a for-in head a
// declarator without an initialiser ends the function early with declaredOnly set and nothing
// pushed.
bool emitVariables(JsContext* cx, JsCodeGenerator* cg, JsParseNode* list, bool forInTarget, bool* declaredOnly)
{
    bool isConst = list->op == JsOp_declareConstant;
    std::int32_t previousNote = -1;
    std::int32_t previousPop = 0;
    bool firstDone = false;
    *declaredOnly = false;
    for (JsParseNode* d = list->u.list.head; d != nullptr; d = d->next) {
        if (!JsEmitter_bindNameToSlot(cx, cg, d))
            return false;
        unsigned op = d->op;
        std::uint32_t index = 0;
        if (op != JsOp_pushArguments) {
            bool bound = d->u.name.slot >= 0;
            if (bound) {
                index = static_cast<std::uint32_t>(d->u.name.slot);
            } else if (!indexOfAtom(cx, cg, d->u.name.atom, &index)) {
                return false;
            }
            // A global slot is the atom's index: it is declared in the prolog
            // like an unbound name, so that its slot is cached and the
            // variable exists before the code reads it.
            bool takesAtom = !bound || op == JsOp_readGlobalSlot || op == JsOp_writeGlobalSlot;
            // Inside a function that is not heavyweight the name needs no declaring instruction.
            // At top level and in heavyweight functions it is declared by name in the prolog,
            // which lies before the main code.
            if (takesAtom && ((cg->parse.flags & JsParse_inFunction) == 0 ||
                              (cg->parse.flags & JsParse_heavyweight) != 0)) {
                JsCodeSection* saved = cg->currentSection;
                std::int32_t depth = cg->currentDepth;
                // The section is switched for one instruction and switched back before ok is
                // tested, so that an error does not leave the generator writing to the prolog. The
                // depth is restored as well, because it counts for the main code.
                cg->currentSection = &cg->prologSection;
                bool ok = JsEmitter_updateLineNumberNotes(cx, cg, d) &&
                          JsEmitter_emitAtomIndexOp(cx, list->op, index, cg);
                cg->currentSection = saved;
                cg->currentDepth = depth;
                if (!ok)
                    return false;
            }
        }
        if (d->u.name.expr != nullptr) {
            // The scope is found before the initialiser is evaluated, and stays below the value on
            // the stack. The wide form of assignName depends on that order.
            if (op == JsOp_assignName && !JsEmitter_emitAtomIndexOp(cx, JsOp_findNameScope, index, cg))
                return false;
            // The constant is recorded as soon as its initialiser is reached, so later code, such
            // as a case label, can use the number.
            if (isConst && !JsEmitter_defineCompileTimeConstant(cx, cg, d->u.name.atom, d->u.name.expr))
                return false;
            TREE(d->u.name.expr);
        } else if (forInTarget) {
            *declaredOnly = true;
            return true;
        }
        if (!firstDone) {
            firstDone = true;
            NOTE(isConst ? JsNote_const : JsNote_var);
        }
        if (op == JsOp_pushArguments) {
            EMIT1(op);
        } else if (d->u.name.slot >= 0) {
            if (!emitU16Op(cx, cg, op, index))
                return false;
        } else if (!JsEmitter_emitAtomIndexOp(cx, op, index, cg)) {
            return false;
        }
        // The note on the previous pop is completed now, because its operand is the distance from
        // that pop to the end of this declarator.
        if (previousNote >= 0 &&
            !JsSourceNote_setOffset(cx, cg, previousNote, 0, offsetOf(cg) - previousPop))
            return false;
        if (d->next != nullptr) {
            previousNote = JsSourceNote_new(cx, cg, JsNote_pcdelta);
            if (previousNote < 0)
                return false;
            previousPop = offsetOf(cg);
            EMIT1(JsOp_popValue);
        }
    }
    if ((list->u.list.listFlags & JsList_popsValue) != 0)
        EMIT1(JsOp_popValue);
    return true;
}

// Compiles a nested function with a generator of its own, then emits what the enclosing code needs
// to create or declare it. The inner generator lives in the temporary pool and is gone before the
// outer instructions are written.
bool emitFunction(JsContext* cx, JsCodeGenerator* cg, JsParseNode* node)
{
    void* mark = JsArena_mark(&cx->tempPool);
    JsArena* markArena = JsArena_markArena(&cx->tempPool);
    void* p = JsArena_allocateInline(&cx->tempPool, sizeof(JsCodeGenerator));
    if (p == nullptr) {
        Js_reportOutOfMemory(cx);
        return false;
    }
    auto* inner = static_cast<JsCodeGenerator*>(p);
    JsObject* funObject = JsValue_toObject(JsAtom_key(node->u.function.functionAtom));
    JsFunction* fun = JsFunction_ofObject(cx, funObject);
    bool ok = JsCodeGenerator_init(cx, inner, cg->codeArena, cg->noteArena, cg->fileName, node->begin.line,
                                   cg->principals);
    if (ok) {
        // The flags and try count gathered by the parser are carried over before emission. The
        // stack base is copied from the outer generator, so the recursion limit covers the nesting
        // as a whole instead of starting afresh for the inner function.
        inner->parse.flags = static_cast<std::uint16_t>(node->u.function.bodyFlags | JsParse_inFunction);
        inner->parse.tryCount = node->u.function.bodyTryCount;
        inner->parse.stackBase = cg->parse.stackBase;
        inner->enclosing = cg;
        ok = fun != nullptr && JsEmitter_emitFunctionBody(cx, inner, node->u.function.body, fun);
        // If the inner function uses names from outside, or is itself heavyweight, the outer one
        // must keep its variables reachable by name. This must be read before the inner generator
        // is finished and its memory released.
        if ((inner->parse.flags & (JsParse_usesNonLocals | JsParse_heavyweight)) != 0)
            cg->parse.flags |= JsParse_heavyweight;
        JsCodeGenerator_finish(cx, inner);
    }
    JsArena_releaseFrom(&cx->tempPool, markArena, mark);
    if (!ok)
        return false;
    std::uint32_t index;
    if (!indexOfAtom(cx, cg, node->u.function.functionAtom, &index))
        return false;
    // A node with an op is an expression or closure and is emitted in place. The rest of the
    // function deals with op 0, a plain declaration.
    if (node->op != 0)
        return JsEmitter_emitAtomIndexOp(cx, node->op, index, cg);
    // A declaration leaves just a marked no-operation at its position. The defining instruction
    // goes to the prolog, which precedes the main code, so the function can be called above the
    // place where it is written.
    NOTE1(JsNote_funcdef, index);
    EMIT1(JsOp_noOperation);
    JsCodeSection* saved = cg->currentSection;
    std::int32_t depth = cg->currentDepth;
    cg->currentSection = &cg->prologSection;
    if ((cg->parse.flags & JsParse_inFunction) == 0) {
        ok = JsEmitter_emitAtomIndexOp(cx, JsOp_declareFunction, index, cg);
    } else {
        JsFrame* fp = currentFrame(cx);
        JsObject* parent = fp != nullptr ? fp->variablesObject : nullptr;
        int slot = -1;
        JsObject* holder = nullptr;
        JsPropertyNode* found = nullptr;
        // The local slot is found under the function's name among the hidden properties of the
        // enclosing function object, where the parser's variables live.
        ok = parent != nullptr && fun != nullptr && fun->name != nullptr &&
             JsObject_lookupHiddenProperty(cx, parent, JsId_fromAtom(fun->name), &holder, &found);
        if (ok && found != nullptr) {
            if ((found->flags & JsNode_hasShortId) != 0)
                slot = found->shortId;
            JsObject_dropProperty(cx, holder, found);
        }
        if (ok && slot < 0) {
            // No local to store into: declare it by name instead.
            ok = JsEmitter_emitAtomIndexOp(cx, JsOp_declareFunction, index, cg);
        } else if (ok && index < 65536) {
            // The operands are the slot and then the atom index, two bytes each with the high byte
            // first. Slot 3 and index 300 give 0, 3, 1 and 44.
            std::int32_t at = JsEmitter_emitN(cx, cg, JsOp_storeLocalFunction, 4);
            ok = at >= 0;
            if (ok) {
                std::uint8_t* q = JsEmitter_code(cg, at);
                q[1] = static_cast<std::uint8_t>(slot >> 8);
                q[2] = static_cast<std::uint8_t>(slot);
                q[3] = static_cast<std::uint8_t>(index >> 8);
                q[4] = static_cast<std::uint8_t>(index);
            }
        } else if (ok) {
            // An index over 16 bits moves into the prefix. The sequence is prefix, three index
            // bytes, the opcode and two slot bytes, seven in all.
            std::int32_t at = JsEmitter_ensureSpace(cx, cg, JsOp_atomIndex24Prefix, 7);
            ok = at >= 0;
            if (ok) {
                std::uint8_t* q = cg->currentSection->codeNext;
                q[0] = JsOp_atomIndex24Prefix;
                q[1] = static_cast<std::uint8_t>(index >> 16);
                q[2] = static_cast<std::uint8_t>(index >> 8);
                q[3] = static_cast<std::uint8_t>(index);
                q[4] = JsOp_storeLocalFunction;
                q[5] = static_cast<std::uint8_t>(slot >> 8);
                q[6] = static_cast<std::uint8_t>(slot);
                cg->currentSection->codeNext += 7;
                JsEmitter_updateStackDepth(cx, cg, at);
            }
        }
    }
    // Both are restored on failure too, as the caller's generator must not be left in the prolog
    // section.
    cg->currentSection = saved;
    cg->currentDepth = depth;
    return ok;
}

// Emits the try block, its catch clauses and the finally block. Paths that end normally call the
// finally block, if there is one, and jump to the common end. Two chains collect these jumps, one
// for the finally calls and one for the exits, and both are patched when the targets are known.
bool emitTry(JsContext* cx, JsCodeGenerator* cg, JsParseNode* node)
{
    JsStatementInfo info;
    JsParseNode* finallyBlock = node->u.ternary.kid3;
    // With a finally block the record's kind makes break, continue and return inside the statement
    // call it through emitNonLocalJumpFixup. Without one a plain block is enough.
    JsEmitter_pushStatement(cg, &info, finallyBlock != nullptr ? JsStmt_finally : JsStmt_block, offsetOf(cg));
    // The depth at entry is remembered because an exception can arrive with any number of operands
    // on the stack. resetStack cuts it back to this value.
    std::int32_t depth = cg->currentDepth;
    EMIT1(JsOp_tryBlockMarker);
    std::int32_t start = offsetOf(cg);
    TREE(node->u.ternary.kid1);
    if (finallyBlock != nullptr) {
        NOTE(JsNote_hidden);
        if (JsEmitter_emitBackPatchOp(cx, cg, JsOp_placeholderJump, &info.finallyCallChain) < 0)
            return false;
    }
    NOTE(JsNote_hidden);
    if (JsEmitter_emitBackPatchOp(cx, cg, JsOp_placeholderJump, &info.catchExitChain) < 0)
        return false;
    // This offset ends the protected range and is also where the first handler begins.
    std::int32_t afterTry = offsetOf(cg);
    std::int32_t guardJump = -1;
    bool lastGuarded = false;
    JsParseNode* clause = node->u.ternary.kid2;
    for (; clause != nullptr; clause = clause->u.ternary.kid2) {
        if (!JsEmitter_updateLineNumberNotes(cx, cg, clause))
            return false;
        // The guard of the previous clause failed. Its jump is directed here, the exception is put
        // back in flight so that this clause can fetch it again, and the scope object of the
        // former clause is removed. The depth is raised first, since that object is still on the
        // stack on this path.
        if (guardJump >= 0) {
            if (!JsEmitter_setJumpOffset(cx, cg, guardJump, offsetOf(cg) - guardJump))
                return false;
            guardJump = -1;
            EMIT1(JsOp_resumeThrowing);
            cg->currentDepth += 1;
            NOTE(JsNote_hidden);
            EMIT1(JsOp_popWithScope);
        } else {
            if (!emitU16Op(cx, cg, JsOp_resetStack, static_cast<std::uint32_t>(depth)))
                return false;
            cg->currentDepth = depth;
        }
        JsParseNode* variable = clause->u.ternary.kid1;
        std::int32_t catchNote = JsSourceNote_new(cx, cg, JsNote_catch);
        if (catchNote < 0)
            return false;
        // The no-operation gives the catch note an instruction of its own. The note's operand is
        // filled in later with the length of the guard, if there is one.
        EMIT1(JsOp_noOperation);
        std::uint32_t objectIndex;
        std::uint32_t variableIndex;
        // The catch variable lives as a property of a fresh object, which is then pushed as a with
        // scope. The body therefore finds it by name, ahead of variables of the enclosing
        // function.
        if (!indexOfAtom(cx, cg, cx->runtime->atomState.objectAtom, &objectIndex) ||
            !JsEmitter_emitAtomIndexOp(cx, JsOp_getName, objectIndex, cg))
            return false;
        EMIT1(JsOp_pushBaseObject);
        EMIT1(JsOp_beginInitialiser);
        EMIT1(JsOp_pushException);
        if (!indexOfAtom(cx, cg, variable->u.name.atom, &variableIndex) ||
            !JsEmitter_emitAtomIndexOp(cx, JsOp_bindCatchVariable, variableIndex, cg))
            return false;
        NOTE(JsNote_hidden);
        EMIT1(JsOp_pushWithScope);
        lastGuarded = variable->u.name.expr != nullptr;
        if (lastGuarded) {
            std::int32_t guardStart = offsetOf(cg);
            TREE(variable->u.name.expr);
            // The distance covers only the guard expression, measured from just after the scope
            // was entered.
            if (!JsSourceNote_setOffset(cx, cg, catchNote, 0, offsetOf(cg) - guardStart))
                return false;
            guardJump = JsEmitter_emitJump(cx, cg, JsOp_jumpIfFalse, 0);
            if (guardJump < 0)
                return false;
        }
        JsStatementInfo catchInfo;
        JsEmitter_pushStatement(cg, &catchInfo, JsStmt_catch, offsetOf(cg));
        // The variable's name is kept in the label field, so the catch record can be matched to
        // the name. A break to a label of the same spelling is not confused by it, because that
        // search also checks the record's kind.
        catchInfo.labelAtom = variable->u.name.atom;
        TREE(clause->u.ternary.kid3);
        if (!JsEmitter_popStatementAndPatch(cx, cg))
            return false;
        // The operand is the stack depth without the scope object that the next instruction
        // removes.
        NOTE1(JsNote_catch, cg->currentDepth - 1);
        EMIT1(JsOp_popWithScope);
        if (finallyBlock != nullptr &&
            JsEmitter_emitBackPatchOp(cx, cg, JsOp_placeholderJump, &info.finallyCallChain) < 0)
            return false;
        NOTE(JsNote_hidden);
        if (JsEmitter_emitBackPatchOp(cx, cg, JsOp_placeholderJump, &info.catchExitChain) < 0)
            return false;
    }
    std::int32_t finallyStart = 0;
    if (finallyBlock != nullptr || (lastGuarded && guardJump >= 0)) {
        if (guardJump >= 0) {
            if (!JsEmitter_setJumpOffset(cx, cg, guardJump, offsetOf(cg) - guardJump))
                return false;
            guardJump = -1;
            if (finallyBlock != nullptr)
                EMIT1(JsOp_resumeThrowing);
        }
        finallyStart = offsetOf(cg);
        if (!emitU16Op(cx, cg, JsOp_resetStack, static_cast<std::uint32_t>(depth)))
            return false;
        cg->currentDepth = depth;
        if (finallyBlock == nullptr) {
            NOTE(JsNote_hidden);
            EMIT1(JsOp_pushException);
            NOTE(JsNote_hidden);
            EMIT1(JsOp_throwValue);
        } else if (JsEmitter_emitBackPatchOp(cx, cg, JsOp_placeholderJump, &info.finallyCallChain) < 0) {
            return false;
        }
    }
    if (finallyBlock != nullptr) {
        // The placeholders collected so far, including those made by jumps out of the statement,
        // become calls to the block that starts here.
        if (!JsEmitter_backPatch(cx, cg, info.finallyCallChain, offsetOf(cg), JsOp_callFinally))
            return false;
        // The call leaves two slots on the stack for the length of the block. No emitted
        // instruction accounts for them at this point, so the depth and its maximum are adjusted
        // by hand.
        cg->currentDepth += 2;
        if (cg->currentDepth > static_cast<std::int32_t>(cg->maxDepth))
            cg->maxDepth = static_cast<std::uint32_t>(cg->currentDepth);
        // Changing the kind matters for jumps inside the finally block itself: they must drop the
        // two call slots and must not call the same block again.
        info.kind = JsStmt_subroutine;
        if (!JsEmitter_updateLineNumberNotes(cx, cg, finallyBlock))
            return false;
        EMIT1(JsOp_finallyBlockMarker);
        TREE(finallyBlock);
        EMIT1(JsOp_returnFromFinally);
        cg->currentDepth = depth;
    }
    if (!JsEmitter_popStatementAndPatch(cx, cg))
        return false;
    NOTE(JsNote_endbrace);
    EMIT1(JsOp_noOperation);
    if (!JsEmitter_backPatch(cx, cg, info.catchExitChain, offsetOf(cg), JsOp_jump))
        return false;
    // The catch range covers the try block. The finally range, recorded after it, runs to
    // finallyStart and so also covers the catch clauses, whose own exceptions must pass through
    // the finally code.
    if (node->u.ternary.kid2 != nullptr && JsTryNote_new(cx, cg, start, afterTry, afterTry) == nullptr)
        return false;
    if (finallyBlock != nullptr && JsTryNote_new(cx, cg, start, finallyStart, finallyStart) == nullptr)
        return false;
    return true;
}

// The loop keeps two values on the stack, an undefined slot and the object being walked. Each
// round asks for the next key, stores it in the target and leaves when there is none. The record
// was pushed by emitFor as a plain loop and is changed to the for-in kind here, so that jumps
// across it pop both values.
bool emitForIn(JsContext* cx, JsCodeGenerator* cg, JsParseNode* node, JsStatementInfo* info)
{
    JsParseNode* head = node->u.binary.left;
    JsParseNode* target = head->u.binary.left;
    info->kind = JsStmt_forInLoop;
    JsParseNode* first = target;
    bool declaredOnly = false;
    if (target->type == TokVar) {
        if (!emitVariables(cx, cg, target, true, &declaredOnly))
            return false;
        first = target->u.list.head;
    }
    EMIT1(JsOp_pushUndefined);
    TREE(head->u.binary.right);
    EMIT1(JsOp_convertToObject);
    // Each round returns here, after the object has been evaluated and converted, so the
    // right-hand expression runs once. A continue comes back to the same place.
    std::int32_t top = offsetOf(cg);
    info->continueTarget = top;
    info->breakChain = info->continueChain = -1;
    std::int32_t exitJump;
    if (first->type == TokName) {
        if (target->type == TokVar && first->u.name.expr == nullptr)
            NOTE(JsNote_var);
        unsigned op = first->op;
        // An unbound name gets its op first, so that binding can pick the matching slot form. A
        // name bound earlier returns from binding unchanged, which is why its op is translated by
        // the switch instead.
        if (first->u.name.slot < 0) {
            first->op = JsOp_nextKeyToName;
            if (!JsEmitter_bindNameToSlot(cx, cg, first))
                return false;
            op = first->op;
        } else {
            switch (op) {
            case JsOp_readGlobalSlot:
            case JsOp_writeGlobalSlot:
                // There is no next-key form for global slots, so the global is stored by name.
                // This agrees with the binding table, which keeps nextKeyToName for globals.
                op = JsOp_nextKeyToName;
                break;
            case JsOp_getArgument:
            case JsOp_setArgument:
                op = JsOp_nextKeyToArgument;
                break;
            case JsOp_getLocal:
            case JsOp_setLocal:
                op = JsOp_nextKeyToLocal;
                break;
            default:
                break;
            }
        }
        if (first->u.name.slot >= 0 && op != JsOp_nextKeyToName) {
            if ((first->u.name.attrs & 2) != 0)
                op = JsOp_getLocal;
            if (!emitU16Op(cx, cg, op, static_cast<std::uint32_t>(first->u.name.slot)))
                return false;
        } else if (!JsEmitter_emitAtomOp(cx, first, JsOp_nextKeyToName, cg)) {
            return false;
        }
        if (JsSourceNote_new(cx, cg, JsNote_while) < 0)
            return false;
        exitJump = JsEmitter_emitJump(cx, cg, JsOp_jumpIfFalse, 0);
    } else {
        bool effects = false;
        if (target->type == TokDot && !JsEmitter_checkSideEffects(cx, cg, target->u.name.expr, &effects))
            return false;
        // If evaluating the object has no effects, it may be emitted before the test for a further
        // key. Otherwise the key is fetched and tested first and the target is evaluated after the
        // exit jump, so its effects do not occur once more when the keys run out.
        if (target->type == TokDot && !effects) {
            if (!emitPropertyOp(cx, target, JsOp_nextKeyToProperty, cg))
                return false;
            if (JsSourceNote_new(cx, cg, JsNote_while) < 0)
                return false;
            exitJump = JsEmitter_emitJump(cx, cg, JsOp_jumpIfFalse, 0);
        } else {
            EMIT1(JsOp_nextKeyToElement);
            if (JsSourceNote_new(cx, cg, JsNote_while) < 0)
                return false;
            exitJump = JsEmitter_emitJump(cx, cg, JsOp_jumpIfFalse, 0);
            if (exitJump < 0)
                return false;
            // A call as target is emitted whole and leaves what assignForInElement consumes. Other
            // targets go through the element form, where a dot contributes its name as a string
            // key.
            if (target->type == TokLeftParen) {
                TREE(target);
                EMIT1(JsOp_assignForInElement);
            } else if (!emitElementOp(cx, target, JsOp_assignForInElement, cg)) {
                return false;
            }
        }
    }
    if (exitJump < 0)
        return false;
    // The "while" note is the one just before the exit jump.
    std::int32_t whileNote = -1;
    {
        // Find it: the last "while" head written in this section.
        JsCodeSection* s = cg->currentSection;
        // Notes vary in length, so the search has to step from the start, and the last match wins.
        // It must come before the body is emitted, since a loop in the body would add later notes
        // of the same type.
        for (std::uint32_t i = 0; i < s->noteCount;) {
            if (JsSourceNote_type(s->noteBytes + i) == JsNote_while)
                whileNote = static_cast<std::int32_t>(i);
            i += static_cast<std::uint32_t>(JsSourceNote_length(s->noteBytes + i));
        }
    }
    TREE(node->u.binary.right);
    std::int32_t back = JsEmitter_emitJump(cx, cg, JsOp_jump, top - offsetOf(cg));
    if (back < 0)
        return false;
    if (!JsEmitter_setJumpOffset(cx, cg, exitJump, offsetOf(cg) - exitJump))
        return false;
    if (whileNote >= 0 && !JsSourceNote_setOffset(cx, cg, whileNote, 0, back - exitJump))
        return false;
    // The chains are patched before the pop, so a break lands on it just like the normal exit, and
    // the two loop values are dropped exactly once.
    if (!JsEmitter_popStatementAndPatch(cx, cg))
        return false;
    EMIT1(JsOp_popTwo);
    (void)declaredOnly;
    return true;
}

// Lays out initialiser, condition, body, update and a jump back to the condition. The single "for"
// note receives three distances from the loop's top: the end of the condition, the start of the
// update, and the closing jump.
bool emitFor(JsContext* cx, JsCodeGenerator* cg, JsParseNode* node)
{
    JsStatementInfo info;
    JsEmitter_pushStatement(cg, &info, JsStmt_forLoop, offsetOf(cg));
    JsParseNode* head = node->u.binary.left;
    if (head->type == TokIn)
        return emitForIn(cx, cg, node, &info);
    JsParseNode* init = head->u.ternary.kid1;
    std::int32_t forNote;
    if (init != nullptr) {
        TREE(init);
        forNote = JsSourceNote_new(cx, cg, JsNote_for);
        if (forNote < 0)
            return false;
        // The note needs an instruction to sit on: the pop of the initialiser's value, or a
        // no-operation when there is no initialiser.
        EMIT1(JsOp_popValue);
    } else {
        forNote = JsSourceNote_new(cx, cg, JsNote_for);
        if (forNote < 0)
            return false;
        EMIT1(JsOp_noOperation);
    }
    std::int32_t top = offsetOf(cg);
    // Without an update expression a continue can go straight to the top. If there is one, the
    // target is moved to it after the body.
    info.continueTarget = top;
    info.breakChain = info.continueChain = -1;
    // The value -1 marks a loop without a condition, which has no exit jump to patch and ends only
    // through a jump from its body.
    std::int32_t exitJump = -1;
    if (head->u.ternary.kid2 != nullptr) {
        TREE(head->u.ternary.kid2);
        if (!JsSourceNote_setOffset(cx, cg, forNote, 0, offsetOf(cg) - top))
            return false;
        exitJump = JsEmitter_emitJump(cx, cg, JsOp_jumpIfFalse, 0);
        if (exitJump < 0)
            return false;
    }
    TREE(node->u.binary.right);
    if (!JsSourceNote_setOffset(cx, cg, forNote, 1, offsetOf(cg) - top))
        return false;
    if (head->u.ternary.kid3 != nullptr) {
        setContinueTargets(cg, &info, offsetOf(cg));
        TREE(head->u.ternary.kid3);
        EMIT1(JsOp_popValue);
        unsigned endLine = node->end.line;
        // The update is written in the head but emitted after the body, so the line count has gone
        // back. The note sets it to the last line of the loop for the code that follows.
        if (cg->currentSection->lineNumber != endLine) {
            NOTE1(JsNote_setline, endLine);
            cg->currentSection->lineNumber = endLine;
        }
    }
    if (!JsSourceNote_setOffset(cx, cg, forNote, 2, offsetOf(cg) - top))
        return false;
    if (JsEmitter_emitJump(cx, cg, JsOp_jump, top - offsetOf(cg)) < 0)
        return false;
    if (exitJump >= 0 && !JsEmitter_setJumpOffset(cx, cg, exitJump, offsetOf(cg) - exitJump))
        return false;
    return JsEmitter_popStatementAndPatch(cx, cg);
}

// A chain of else-if parts is handled by this loop instead of recursion, with one statement record
// for the whole chain. For if (a) x; else if (b) y; else z; a false a jumps to the test of b, a
// false b to z, and the jumps after x and y meet at the end through one break chain.
bool emitIf(JsContext* cx, JsCodeGenerator* cg, JsParseNode* node)
{
    JsStatementInfo info;
    bool pushed = false;
    std::int32_t ifNote = -1;
    std::int32_t branch = -1;
    for (;;) {
        TREE(node->u.ternary.kid1);
        if (!pushed) {
            // The record is pushed after the first condition, because its starting offset is that
            // of the branch. Later rounds reuse it.
            JsEmitter_pushStatement(cg, &info, JsStmt_if, offsetOf(cg));
            pushed = true;
        } else {
            info.kind = JsStmt_if;
            // The earlier note's distance to its jump over the else part.
        }
        JsParseNode* elsePart = node->u.ternary.kid3;
        std::int32_t previousNote = ifNote;
        std::int32_t previousBranch = branch;
        (void)previousNote;
        (void)previousBranch;
        ifNote = JsSourceNote_new(cx, cg, elsePart != nullptr ? JsNote_ifElse : JsNote_if);
        if (ifNote < 0)
            return false;
        branch = JsEmitter_emitJump(cx, cg, JsOp_jumpIfFalse, 0);
        if (branch < 0)
            return false;
        TREE(node->u.ternary.kid2);
        if (elsePart == nullptr) {
            if (!JsEmitter_setJumpOffset(cx, cg, branch, offsetOf(cg) - branch))
                return false;
            return JsEmitter_popStatementAndPatch(cx, cg);
        }
        info.kind = JsStmt_else;
        // No statement lies between the current record and this one, so the goto emits no cleanup,
        // just the placeholder. It is patched when the record is popped.
        std::int32_t jump = emitGoto(cx, cg, &info, &info.breakChain, nullptr, -1);
        if (jump < 0)
            return false;
        // The false branch is aimed behind the jump, at the first instruction of the else part.
        // Patching it earlier would make a false condition skip the else part as well.
        if (!JsEmitter_setJumpOffset(cx, cg, branch, offsetOf(cg) - branch))
            return false;
        if (!JsSourceNote_setOffset(cx, cg, ifNote, 0, jump - branch))
            return false;
        if (elsePart->type == TokIf) {
            node = elsePart;
            // The nested if does not pass through emitTree, so its line note and offset are
            // handled here.
            if (!JsEmitter_updateLineNumberNotes(cx, cg, node))
                return false;
            node->offset = static_cast<std::uint32_t>(offsetOf(cg));
            continue;
        }
        TREE(elsePart);
        return JsEmitter_popStatementAndPatch(cx, cg);
    }
}

// Emits a right-leaning chain such as a || b || c without recursion on the right side. The
// placeholder jumps are linked by distance until the end is known, and then each receives its
// target and its real opcode. The chain may mix both operators, since in a || (b && c) either jump
// leads to the same end.
bool emitLogical(JsContext* cx, JsCodeGenerator* cg, JsParseNode* node)
{
    TREE(node->u.binary.left);
    std::int32_t first = JsEmitter_emitJump(cx, cg, JsOp_placeholderPopJump, 0);
    if (first < 0)
        return false;
    std::int32_t last = first;
    JsParseNode* right = node->u.binary.right;
    while (isLogical(right)) {
        TREE(right->u.binary.left);
        std::int32_t jump = JsEmitter_emitJump(cx, cg, JsOp_placeholderPopJump, 0);
        if (jump < 0 || !JsEmitter_setBackPatchDelta(cx, cg, last, jump - last))
            return false;
        last = jump;
        right = right->u.binary.right;
    }
    TREE(right);
    std::int32_t end = offsetOf(cg);
    std::int32_t pc = first;
    JsParseNode* owner = node;
    for (;;) {
        // The distance to the next jump is stored where the target will go, so it has to be read
        // before setJumpOffset overwrites it. With jumps at 10 and 16 and the end at 22, the first
        // holds 6 and then becomes 12, and the second becomes 6.
        std::int32_t link = pc == last ? 0 : JsEmitter_getJumpOffset(cg, pc);
        if (!JsEmitter_setJumpOffset(cx, cg, pc, end - pc))
            return false;
        *JsEmitter_code(cg, pc) = static_cast<std::uint8_t>(owner->op);
        if (link <= 0)
            break;
        pc += link;
        // The owner moves down the right side together with pc, so the opcode written belongs to
        // the operator that made the jump.
        owner = owner->u.binary.right;
    }
    return true;
}

// Works in stages: the reference to the target, a copy and a read of it for compound operators,
// the right side, the operator, and the store. A node op of 0 means plain assignment. The result
// stays on the stack as the value of the expression.
bool emitAssignment(JsContext* cx, JsCodeGenerator* cg, JsParseNode* node)
{
    JsParseNode* target = node->u.binary.left;
    std::int32_t top = offsetOf(cg);
    std::uint32_t index = 0;
    switch (target->type) {
    case TokDot:
        TREE(target->u.name.expr);
        if (!indexOfAtom(cx, cg, target->u.name.atom, &index))
            return false;
        break;
    case TokLeftBracket:
        TREE(target->u.binary.left);
        TREE(target->u.binary.right);
        break;
    // A call as target is treated from here on like an object and key pair.
    case TokLeftParen:
        TREE(target);
        break;
    case TokName:
        if (!JsEmitter_bindNameToSlot(cx, cg, target))
            return false;
        // For an unbound name the scope is found before the right side is evaluated, so the
        // assignment goes to the object that held the name at that moment.
        if (target->u.name.slot < 0) {
            if (!indexOfAtom(cx, cg, target->u.name.atom, &index) ||
                !JsEmitter_emitAtomIndexOp(cx, JsOp_findNameScope, index, cg))
                return false;
        } else {
            index = static_cast<std::uint32_t>(target->u.name.slot);
        }
        break;
    default:
        break;
    }
    if (node->op != 0) {
        switch (target->type) {
        case TokDot:
            // The reference is duplicated because the read uses up one copy and the store needs
            // the other. Evaluating the target a second time would repeat its effects.
            EMIT1(JsOp_duplicate);
            if (!JsEmitter_emitAtomIndexOp(cx, JsOp_getProperty, index, cg))
                return false;
            break;
        case TokLeftBracket:
        case TokLeftParen:
            EMIT1(JsOp_duplicatePair);
            EMIT1(JsOp_getElement);
            break;
        case TokName:
            // The scope object is already on the stack, so the old value is read as its property.
            // Read and store thus use the same object.
            if (target->u.name.slot < 0) {
                EMIT1(JsOp_duplicate);
                if (!JsEmitter_emitAtomIndexOp(cx, JsOp_getProperty, index, cg))
                    return false;
            } else {
                // Binding turned the target's op into a store, so the matching read is chosen for
                // the same slot.
                unsigned fetch = target->op == JsOp_writeGlobalSlot ? JsOp_readGlobalSlot
                                 : target->op == JsOp_setArgument   ? JsOp_getArgument
                                                                    : JsOp_getLocal;
                if (!emitU16Op(cx, cg, fetch, index))
                    return false;
            }
            break;
        default:
            break;
        }
    }
    TREE(node->u.binary.right);
    if (node->op != 0) {
        NOTE(JsNote_assignop);
        EMIT1(node->op);
    }
    if (target->type != TokName && !pcbase(cx, cg, top))
        return false;
    switch (target->type) {
    case TokDot:
        return JsEmitter_emitAtomIndexOp(cx, target->op, index, cg);
    case TokLeftBracket:
    case TokLeftParen:
        return JsEmitter_emit1(cx, cg, JsOp_setElement) >= 0;
    case TokName:
        if (target->u.name.slot >= 0) {
            // The value is already on the stack and serves as the result, so leaving out the store
            // is enough.
            if ((target->u.name.attrs & 2) != 0)
                return true;  // a const slot keeps its value
            return emitU16Op(cx, cg, target->op, index);
        }
        return JsEmitter_emitAtomIndexOp(cx, target->op, index, cg);
    default:
        return true;
    }
}

// Emits prefix and postfix increments and decrements. Dots and elements reuse the access helpers,
// with the increment op in place of the read.
bool emitIncrement(JsContext* cx, JsCodeGenerator* cg, JsParseNode* node)
{
    JsParseNode* target = node->u.unary.kid;
    unsigned op = node->op;
    switch (target->type) {
    case TokDot:
        if (!emitPropertyOp(cx, target, op, cg))
            return false;
        break;
    case TokLeftBracket:
        if (!emitElementOp(cx, target, op, cg))
            return false;
        break;
    case TokLeftParen: {
        std::int32_t top = offsetOf(cg);
        TREE(target);
        if (!pcbase(cx, cg, top))
            return false;
        EMIT1(op);
        break;
    }
    case TokName:
        // The op must be set before binding, as the binding table selects the slot form by it. The
        // parsed op of the name is a read or store and would give the wrong row.
        target->op = static_cast<std::uint8_t>(op);
        if (!JsEmitter_bindNameToSlot(cx, cg, target))
            return false;
        if (target->u.name.slot >= 0) {
            unsigned emitted = target->op;
            // A constant is only read, never changed. The range test relies on the increment and
            // decrement ops for global slots being numbered without gaps, from
            // preIncrementGlobalSlot to postDecrementGlobalSlot.
            if ((target->u.name.attrs & 2) != 0)
                emitted = (emitted >= JsOp_preIncrementGlobalSlot && emitted <= JsOp_postDecrementGlobalSlot)
                              ? JsOp_readGlobalSlot
                              : JsOp_getLocal;
            return emitU16Op(cx, cg, emitted, static_cast<std::uint32_t>(target->u.name.slot));
        }
        return JsEmitter_emitAtomOp(cx, target, target->op, cg);
    default:
        break;
    }
    // When a postfix op leaves the depth at its maximum, one more slot is reserved. The maximum
    // becomes the script's depth.
    if ((OpcodeSpecTable[op].format & JsOpFlag_postfix) != 0 &&
        cg->currentDepth == static_cast<std::int32_t>(cg->maxDepth))
        cg->maxDepth++;
    return true;
}

// Emits an array or object literal. The class is looked up by name and called for a new object,
// the entries are stored one by one, and endInitialiser leaves the object on the stack.
bool emitInitialiser(JsContext* cx, JsCodeGenerator* cg, JsParseNode* node, bool isArray)
{
    std::uint32_t index;
    JsAtom* classAtom = isArray ? cx->runtime->atomState.arrayAtom : cx->runtime->atomState.objectAtom;
    if (!indexOfAtom(cx, cg, classAtom, &index) || !JsEmitter_emitAtomIndexOp(cx, JsOp_getName, index, cg))
        return false;
    EMIT1(JsOp_pushBaseObject);
    EMIT1(JsOp_beginInitialiser);
    JsParseNode* kid = node->u.list.head;
    // A sharp definition comes as the first kid and must be recorded before the entries, so that
    // an entry can refer to the object that contains it.
    if (kid != nullptr && kid->type == TokSharpDefine) {
        if (kid->u.unary.num < 0 || kid->u.unary.num > 65535) {
            Js_reportErrorNumber(cx, kLookup, nullptr, JsError_sharpTooLarge);
            return false;
        }
        if (!emitU16Op(cx, cg, JsOp_recordSharpObject, static_cast<std::uint32_t>(kid->u.unary.num)))
            return false;
        kid = kid->next;
    }
    std::uint32_t i = 0;
    for (; kid != nullptr; kid = kid->next, ++i) {
        if (isArray) {
            if (!JsEmitter_emitNumber(cx, i, cg))
                return false;
            // An empty place still takes an index. For [a,,b] the stores go to 0, 1 and 2, with
            // undefined at 1.
            if (kid->type == TokComma && kid->arity == JsArity_nullary) {
                EMIT1(JsOp_pushUndefined);
            } else {
                TREE(kid);
            }
            EMIT1(JsOp_initialiseElement);
            continue;
        }
        JsParseNode* key = kid->u.binary.left;
        // A numeric key goes on the stack before its value and uses the element store. Other keys
        // are atoms carried in the instruction, so just the value is pushed.
        if (key->type == TokNumber) {
            if (!JsEmitter_emitNumber(cx, key->u.number.number, cg))
                return false;
            TREE(kid->u.binary.right);
            NOTE1(JsNote_label, 0);
            EMIT1(JsOp_initialiseElement);
        } else {
            TREE(kid->u.binary.right);
            if (!JsEmitter_emitAtomOp(cx, key, JsOp_initialiseProperty, cg))
                return false;
        }
    }
    if (isArray && (node->u.list.listFlags & JsList_endsWithComma) != 0)
        NOTE(JsNote_continue);
    return JsEmitter_emit1(cx, cg, JsOp_endInitialiser) >= 0;
}

// Emits a statement that consists of an expression. Where its value may be the result of the code,
// it is kept through popToResult. Elsewhere the expression is emitted only for its effects, and
// one without effects is dropped with a strict warning.
bool emitExpressionStatement(JsContext* cx, JsCodeGenerator* cg, JsParseNode* node)
{
    JsParseNode* kid = node->u.unary.kid;
    if (kid == nullptr)
        return true;
    JsFrame* fp = currentFrame(cx);
    // The value is wanted outside functions, for a function not marked as interpreted, and in
    // debugger or eval frames.
    bool wanted = fp == nullptr || fp->function == nullptr || fp->function->interpreted == 0 ||
                  (fp->flags & (JsFrame_debugger | JsFrame_evalCode)) != 0;
    bool useful = wanted;
    if (!wanted && !JsEmitter_checkSideEffects(cx, cg, kid, &useful))
        return false;
    if (useful) {
        TREE(kid);
        return JsEmitter_emit1(cx, cg, wanted ? JsOp_popToResult : JsOp_popValue) >= 0;
    }
    // No code is emitted for the expression, so the line is set by hand for the warning.
    cg->currentSection->lineNumber = kid->begin.line;
    return JsTokenizer_reportCompileError(cx, cg, JsReport_warning | JsReport_strict | JsReport_sourceCodeGenerator,
                                          163);
}

// Finds the statement record a jump belongs to and adds the jump to its chain. The comparisons
// with JsStmt_doLoop rely on the loop kinds being numbered from doLoop upwards.
bool emitBreakOrContinue(JsContext* cx, JsCodeGenerator* cg, JsParseNode* node, bool isBreak)
{
    JsAtom* label = node->u.nullary.atom;
    JsStatementInfo* s = cg->parse.topStatement;
    if (isBreak) {
        // A labelled break leaves the labelled statement itself, which may be a block, so the
        // chain of the label's record is used. Without a label the nearest switch or loop is
        // taken.
        if (label != nullptr) {
            while (s != nullptr && !(s->kind == JsStmt_label && s->labelAtom == label))
                s = s->enclosing;
        } else {
            while (s != nullptr && !(s->kind == JsStmt_switch || s->kind >= JsStmt_doLoop))
                s = s->enclosing;
        }
        if (s == nullptr) {
            JsEmitter_reportStatementTooLarge(cx, cg);
            return false;
        }
        return emitGoto(cx, cg, s, &s->breakChain, label, label != nullptr ? static_cast<std::int32_t>(JsNote_break2label) : -1) >= 0;
    }
    JsStatementInfo* loop = nullptr;
    if (label != nullptr) {
        for (; s != nullptr; s = s->enclosing) {
            if (s->kind == JsStmt_label && s->labelAtom == label)
                break;
            // Walking outwards, the last loop seen before the label is the one directly under it.
            // In a: for (...) for (...) continue a; the inner loop is noted first and then
            // replaced by the outer one.
            if (s->kind >= JsStmt_doLoop)
                loop = s;
        }
    } else {
        while (s != nullptr && s->kind < JsStmt_doLoop)
            s = s->enclosing;
        loop = s;
    }
    if (loop == nullptr) {
        JsEmitter_reportStatementTooLarge(cx, cg);
        return false;
    }
    return emitGoto(cx, cg, loop, &loop->continueChain, label,
                    label != nullptr ? JsNote_continue2label : JsNote_continue) >= 0;
}

}  // namespace

// ===========================================================================
// The walker

bool JsEmitter_emitTree(JsContext* cx, JsCodeGenerator* cg, JsParseNode* node)
{
    if (stackExhausted(cx, cg))
        return false;
    cg->nestingLevel++;
    node->offset = static_cast<std::uint32_t>(offsetOf(cg));
    bool ok = JsEmitter_updateLineNumberNotes(cx, cg, node);
    if (ok) {
        switch (node->type) {
        case TokFunction:
            ok = emitFunction(cx, cg, node);
            break;
        case TokIf:
            ok = emitIf(cx, cg, node);
            break;
        case TokSwitch: {
            JsStatementInfo info;
            ok = JsEmitter_emitSwitch(cx, cg, node, &info);
            break;
        }
        case TokWhile: {
            JsStatementInfo info;
            std::int32_t top = offsetOf(cg);
            JsEmitter_pushStatement(cg, &info, JsStmt_whileLoop, top);
            // The condition is emitted at the top, and the jump at the end goes back to it. With
            // the top at 10 and that jump at 30 its offset is -20. The note's operand is the
            // distance between the two jumps.
            ok = JsEmitter_emitTree(cx, cg, node->u.binary.left);
            std::int32_t note = ok ? JsSourceNote_new(cx, cg, JsNote_while) : -1;
            std::int32_t exitJump = note >= 0 ? JsEmitter_emitJump(cx, cg, JsOp_jumpIfFalse, 0) : -1;
            ok = exitJump >= 0 && JsEmitter_emitTree(cx, cg, node->u.binary.right);
            std::int32_t back = ok ? JsEmitter_emitJump(cx, cg, JsOp_jump, top - offsetOf(cg)) : -1;
            ok = back >= 0 && JsEmitter_setJumpOffset(cx, cg, exitJump, offsetOf(cg) - exitJump) &&
                 JsSourceNote_setOffset(cx, cg, note, 0, back - exitJump) && JsEmitter_popStatementAndPatch(cx, cg);
            break;
        }
        case TokDo: {
            // The note and its no-operation lie before the top, so they are passed once and are
            // not repeated in each round.
            ok = JsSourceNote_new(cx, cg, JsNote_while) >= 0 && JsEmitter_emit1(cx, cg, JsOp_noOperation) >= 0;
            if (!ok)
                break;
            std::int32_t top = offsetOf(cg);
            JsStatementInfo info;
            JsEmitter_pushStatement(cg, &info, JsStmt_doLoop, top);
            ok = JsEmitter_emitTree(cx, cg, node->u.binary.left);
            if (!ok)
                break;
            // A continue in a do loop goes to the condition, whose offset is known only after the
            // body.
            setContinueTargets(cg, &info, offsetOf(cg));
            ok = JsEmitter_emitTree(cx, cg, node->u.binary.right) &&
                 JsEmitter_emitJump(cx, cg, JsOp_jumpIfTrue, top - offsetOf(cg)) >= 0 &&
                 JsEmitter_popStatementAndPatch(cx, cg);
            break;
        }
        case TokFor:
            ok = emitFor(cx, cg, node);
            break;
        case TokBreak:
            ok = emitBreakOrContinue(cx, cg, node, true);
            break;
        case TokContinue:
            ok = emitBreakOrContinue(cx, cg, node, false);
            break;
        case TokWith: {
            // The object is evaluated before the record is pushed, because it does not yet lie
            // inside the with scope and its names may still be bound to slots.
            ok = JsEmitter_emitTree(cx, cg, node->u.binary.left);
            if (!ok)
                break;
            JsStatementInfo info;
            JsEmitter_pushStatement(cg, &info, JsStmt_with, offsetOf(cg));
            ok = JsEmitter_emit1(cx, cg, JsOp_pushWithScope) >= 0 &&
                 JsEmitter_emitTree(cx, cg, node->u.binary.right) &&
                 JsEmitter_emit1(cx, cg, JsOp_popWithScope) >= 0 && JsEmitter_popStatementAndPatch(cx, cg);
            break;
        }
        case TokTry:
            ok = emitTry(cx, cg, node);
            break;
        case TokVar: {
            bool declaredOnly;
            ok = emitVariables(cx, cg, node, false, &declaredOnly);
            break;
        }
        case TokReturn: {
            if (node->u.unary.kid != nullptr)
                ok = JsEmitter_emitTree(cx, cg, node->u.unary.kid);
            else
                ok = JsEmitter_emit1(cx, cg, JsOp_pushUndefined) >= 0;
            // The value is on the stack before the fixup runs. If a finally block is crossed, the
            // fixup stores the value away and changes op to match.
            unsigned op = JsOp_returnTopValue;
            ok = ok && emitNonLocalJumpFixup(cx, cg, nullptr, &op) && JsEmitter_emit1(cx, cg, op) >= 0;
            break;
        }
        case TokLeftBrace: {
            JsStatementInfo info;
            JsEmitter_pushStatement(cg, &info, JsStmt_block, static_cast<std::int32_t>(node->offset));
            for (JsParseNode* kid = node->u.list.head; ok && kid != nullptr; kid = kid->next)
                ok = JsEmitter_emitTree(cx, cg, kid);
            ok = ok && JsEmitter_popStatementAndPatch(cx, cg);
            break;
        }
        case TokSemicolon:
            ok = emitExpressionStatement(cx, cg, node);
            break;
        case TokColon:
            if (node->arity == JsArity_name) {
                // The label note sits on a no-operation of its own. A braced statement gets a
                // second marked one at its end, so its extent can be seen from the notes.
                JsParseNode* statement = node->u.name.expr;
                std::uint32_t index;
                ok = indexOfAtom(cx, cg, node->u.name.atom, &index) &&
                     JsSourceNote_newWithOperand(cx, cg,
                                                 statement->type == TokLeftBrace ? JsNote_labelbrace : JsNote_label,
                                                 index) >= 0 &&
                     JsEmitter_emit1(cx, cg, JsOp_noOperation) >= 0;
                if (!ok)
                    break;
                JsStatementInfo info;
                JsEmitter_pushStatement(cg, &info, JsStmt_label, offsetOf(cg));
                info.labelAtom = node->u.name.atom;
                ok = JsEmitter_emitTree(cx, cg, statement) && JsEmitter_popStatementAndPatch(cx, cg);
                if (ok && statement->type == TokLeftBrace)
                    ok = JsSourceNote_new(cx, cg, JsNote_endbrace) >= 0 &&
                         JsEmitter_emit1(cx, cg, JsOp_noOperation) >= 0;
            }
            break;
        case TokComma: {
            std::int32_t previousNote = -1;
            std::int32_t previousPop = 0;
            // Values except the last are popped, and the note on each pop gets the distance to the
            // end of the following expression.
            for (JsParseNode* kid = node->u.list.head; ok && kid != nullptr; kid = kid->next) {
                ok = JsEmitter_emitTree(cx, cg, kid);
                if (ok && previousNote >= 0)
                    ok = JsSourceNote_setOffset(cx, cg, previousNote, 0, offsetOf(cg) - previousPop);
                if (ok && kid->next != nullptr) {
                    previousNote = JsSourceNote_new(cx, cg, JsNote_pcdelta);
                    previousPop = offsetOf(cg);
                    ok = previousNote >= 0 && JsEmitter_emit1(cx, cg, JsOp_popValue) >= 0;
                }
            }
            break;
        }
        case TokAssign:
            ok = emitAssignment(cx, cg, node);
            break;
        case TokQuestion: {
            ok = JsEmitter_emitTree(cx, cg, node->u.ternary.kid1);
            std::int32_t note = ok ? JsSourceNote_new(cx, cg, JsNote_cond) : -1;
            std::int32_t elseJump = note >= 0 ? JsEmitter_emitJump(cx, cg, JsOp_jumpIfFalse, 0) : -1;
            ok = elseJump >= 0 && JsEmitter_emitTree(cx, cg, node->u.ternary.kid2);
            std::int32_t endJump = ok ? JsEmitter_emitJump(cx, cg, JsOp_jump, 0) : -1;
            ok = endJump >= 0 && JsEmitter_setJumpOffset(cx, cg, elseJump, offsetOf(cg) - elseJump);
            if (!ok)
                break;
            // Only one arm runs, but both are emitted in turn and each pushes one value. The depth
            // is lowered before the second arm, so the value is counted once.
            cg->currentDepth--;
            ok = JsEmitter_emitTree(cx, cg, node->u.ternary.kid3) &&
                 JsEmitter_setJumpOffset(cx, cg, endJump, offsetOf(cg) - endJump) &&
                 JsSourceNote_setOffset(cx, cg, note, 0, endJump - elseJump);
            break;
        }
        case TokLogicalOr:
        case TokLogicalAnd:
            ok = emitLogical(cx, cg, node);
            break;
        case TokBitOr:
        case TokBitXor:
        case TokBitAnd:
        case TokEquality:
        case TokRelational:
        case TokIn:
        case TokInstanceof:
        case TokShift:
        case TokPlus:
        case TokMinus:
        case TokStar:
        case TokDivide:
            // A list stands for a left-associative run of one operator: a + b + c becomes a, b,
            // plus, c, plus.
            if (node->arity == JsArity_list) {
                JsParseNode* kid = node->u.list.head;
                ok = JsEmitter_emitTree(cx, cg, kid);
                for (kid = kid->next; ok && kid != nullptr; kid = kid->next)
                    ok = JsEmitter_emitTree(cx, cg, kid) && JsEmitter_emit1(cx, cg, node->op) >= 0;
            } else {
                ok = JsEmitter_emitTree(cx, cg, node->u.binary.left) &&
                     JsEmitter_emitTree(cx, cg, node->u.binary.right) && JsEmitter_emit1(cx, cg, node->op) >= 0;
            }
            break;
        case TokUnary:
        case TokThrow:
            ok = JsEmitter_emitTree(cx, cg, node->u.unary.kid) && JsEmitter_emit1(cx, cg, node->op) >= 0;
            break;
        case TokIncrement:
        case TokDecrement:
            ok = emitIncrement(cx, cg, node);
            break;
        case TokDot:
            ok = emitPropertyOp(cx, node, node->op, cg);
            break;
        case TokLeftBracket:
            ok = emitElementOp(cx, node, node->op, cg);
            break;
        case TokNew:
        case TokLeftParen: {
            // The callee and its base object come first, then the arguments. The list counts the
            // callee too, so f(x, y) has three kids and an operand of 2.
            std::int32_t top = offsetOf(cg);
            JsParseNode* kid = node->u.list.head;
            ok = JsEmitter_emitTree(cx, cg, kid) && JsEmitter_emit1(cx, cg, JsOp_pushBaseObject) >= 0;
            for (kid = kid->next; ok && kid != nullptr; kid = kid->next)
                ok = JsEmitter_emitTree(cx, cg, kid);
            ok = ok && pcbase(cx, cg, top) && emitU16Op(cx, cg, node->op, node->u.list.count - 1);
            break;
        }
        case TokRightParen:
            ok = JsEmitter_emitTree(cx, cg, node->u.unary.kid) && JsEmitter_emit1(cx, cg, JsOp_parenthesisMarker) >= 0;
            break;
        case TokName:
            ok = JsEmitter_bindNameToSlot(cx, cg, node) && emitNameOp(cx, cg, node, node->op);
            break;
        case TokNumber:
            ok = JsEmitter_emitNumber(cx, node->u.number.number, cg);
            break;
        case TokString:
        case TokRegExp:
            ok = JsEmitter_emitAtomOp(cx, node, node->op, cg);
            break;
        case TokValueKeyword:
            ok = JsEmitter_emit1(cx, cg, node->op) >= 0;
            break;
        case TokRightBracket:
            ok = emitInitialiser(cx, cg, node, true);
            break;
        case TokRightBrace:
            ok = emitInitialiser(cx, cg, node, false);
            break;
        case TokSharpDefine:
        case TokSharpUse: {
            std::int32_t n = node->type == TokSharpDefine ? node->u.unary.num : node->u.sharp.num;
            if (n < 0 || n > 65535) {
                // The operand is 16 bits: a larger number would alias a
                // smaller one.
                Js_reportErrorNumber(cx, kLookup, nullptr, JsError_sharpTooLarge);
                ok = false;
                break;
            }
            if (node->type == TokSharpDefine)
                ok = JsEmitter_emitTree(cx, cg, node->u.unary.kid) &&
                     emitU16Op(cx, cg, JsOp_recordSharpObject, static_cast<std::uint32_t>(n));
            else
                ok = emitU16Op(cx, cg, JsOp_pushSharpObject, static_cast<std::uint32_t>(n));
            break;
        }
        case TokDelete: {
            JsParseNode* kid = node->u.unary.kid;
            if (kid->type == TokDot) {
                ok = emitPropertyOp(cx, kid, JsOp_deleteProperty, cg);
            } else if (kid->type == TokLeftBracket) {
                ok = emitElementOp(cx, kid, JsOp_deleteElement, cg);
            } else if (kid->type == TokName) {
                kid->op = JsOp_deleteName;
                ok = JsEmitter_bindNameToSlot(cx, cg, kid);
                if (ok)
                    ok = kid->op == JsOp_pushFalse ? JsEmitter_emit1(cx, cg, JsOp_pushFalse) >= 0
                                                   : JsEmitter_emitAtomOp(cx, kid, kid->op, cg);
            } else {
                // Deleting something that is no reference gives true. The operand is emitted only
                // if it has effects, and its value is then popped.
                bool effects = false;
                ok = JsEmitter_checkSideEffects(cx, cg, kid, &effects);
                if (ok && effects)
                    ok = JsEmitter_emitTree(cx, cg, kid) && JsEmitter_emit1(cx, cg, JsOp_popValue) >= 0;
                ok = ok && JsEmitter_emit1(cx, cg, JsOp_pushTrue) >= 0;
            }
            break;
        }
        case TokExport:
            for (JsParseNode* kid = node->u.list.head; ok && kid != nullptr; kid = kid->next) {
                if (kid->type == TokStar)
                    ok = JsEmitter_emit1(cx, cg, JsOp_exportAllVariables) >= 0;
                else
                    ok = JsEmitter_emitAtomOp(cx, kid, JsOp_exportVariable, cg);
            }
            break;
        case TokImport:
            for (JsParseNode* kid = node->u.list.head; ok && kid != nullptr; kid = kid->next)
                ok = JsEmitter_emitTree(cx, cg, kid);
            break;
        default:
            break;
        }
    }
    if (!ok)
        return false;
    cg->nestingLevel--;
    // Jump widening moves code, so it waits until the outermost node is complete and runs only if
    // span records were made.
    if (cg->nestingLevel == 0 && cg->spanDependencies != nullptr)
        return JsEmitter_widenJumps(cx, cg);
    return true;
}

// Emits a function's body and attaches the finished script to fun. A temporary frame on the C++
// stack makes the function object the variables object, which lets names bind to its arguments and
// locals.
bool JsEmitter_emitFunctionBody(JsContext* cx, JsCodeGenerator* cg, JsParseNode* body, JsFunction* fun)
{
    if (!JsTryNote_allocate(cx, cg)) {
        Js_reportOutOfMemory(cx);
        return false;
    }
    JsFrame frame{};
    frame.function = fun;
    frame.variablesObject = frame.scopeChain = fun->object;
    frame.down = cx->frame;
    frame.flags = JsFrame_compiling | ((cx->options & JsOption_compileAndGo) != 0 ? static_cast<int>(JsFrame_compileAndGo) : 0);
    JsFrame* previous = cx->frame;
    cx->frame = &frame;
    bool ok = JsEmitter_emitTree(cx, cg, body);
    // The frame is unlinked before the result is looked at, since it ceases to exist when this
    // function returns, on failure too.
    cx->frame = previous;
    if (!ok)
        return false;
    JsScript* script = JsScript_newFromCodeGenerator(cx, cg, fun);
    if (script == nullptr)
        return false;
    // The function is marked interpreted only after a script exists, so a failed compile does not
    // leave it with a half-made one.
    fun->script = script;
    fun->interpreted = 1;
    // The flag is tested after the body was emitted, since nested functions can set it during
    // emission.
    if ((cg->parse.flags & JsParse_heavyweight) != 0)
        fun->flags |= 0x80;
    return true;
}

// ===========================================================================
// Switch statements

namespace {

// The three forms of a switch: a jump table over a dense range of small
// integer cases, a lookup of (constant, offset) pairs, or a chain of
// compare-and-jump instructions when some case is not a constant.
enum SwitchForm { kTable, kPairs, kChain };

// A clause's case value, kept in the clause while the switch is emitted.
struct ClauseValue {
    JsParseNode* clause;
    JsValue value;
};

// What the stages of one switch share. The clauses' values and the table
// are freed by release.
struct SwitchPlan {
    std::int32_t top = 0;  // offset of the switch's first instruction
    std::uint32_t clauseCount = 0;
    std::uint32_t caseCount = 0;  // clauses with a case expression
    SwitchForm form = kTable;
    // The starting pair 0 and -1 gives a table length of 0, which suits a switch without cases.
    std::int32_t low = 0;
    std::int32_t high = -1;
    bool propagated = false;  // a case is a name of a compile-time constant
    ClauseValue* values = nullptr;
    std::int32_t switchNote = -1;
    // Offset of the switch instruction. It equals top, since only a note is added between the two.
    std::int32_t switchPc = -1;
    std::uint32_t tableLength = 0;
    JsParseNode** table = nullptr;  // the clause of each table entry, or null
    std::int32_t defaultJump = -1;  // the chain's defaultJump

    // The pointers are cleared after freeing, so a second call would do no harm.
    void release(JsContext* cx)
    {
        Js_free(cx, table);
        table = nullptr;
        Js_free(cx, values);
        values = nullptr;
    }
};

// The constant a case expression has at compile time (void with form kChain
// when it has none).
bool caseValue(JsContext* cx, JsCodeGenerator* cg, SwitchPlan& plan, JsParseNode* expr, JsValue* vp)
{
    JsValue v = JsValue_void;
    switch (expr->type) {
    case TokName:
        if (expr->u.name.expr == nullptr) {
            if (!JsEmitter_lookupCompileTimeConstant(cx, cg, expr->u.name.atom, &v))
                return false;
            // The name is remembered as propagated so that a note can later name the constant, as
            // the operands hold only its value.
            if (v != JsValue_void)
                plan.propagated = true;
            else
                plan.form = kChain;
        } else {
            plan.form = kChain;
        }
        break;
    case TokNumber: {
        double d = expr->u.number.number;
        if (std::isfinite(d) && d == std::floor(d) && !(d == 0 && std::signbit(d)) &&
            d >= static_cast<double>(JsValue_intMin) && d <= static_cast<double>(JsValue_intMax)) {
            v = JsValue_fromInt(static_cast<std::intptr_t>(d));
        } else {
            JsAtom* atom = JsAtom_atomizeDouble(cx, d, 0);
            if (atom == nullptr)
                return false;
            v = JsAtom_key(atom);
        }
        break;
    }
    case TokString:
        v = JsAtom_key(expr->u.nullary.atom);
        break;
    case TokValueKeyword:
        // Other keywords have no value recorded here and lead to the chain.
        if (expr->op == JsOp_pushTrue)
            v = JsValue_true;
        else if (expr->op == JsOp_pushFalse)
            v = JsValue_false;
        else
            plan.form = kChain;
        break;
    default:
        plan.form = kChain;
        break;
    }
    *vp = v;
    return true;
}

// The clauses' values and the switch's form: a table while every case is a
// distinct integer of 16 bits and the range is at most twice the cases.
bool planSwitch(JsContext* cx, JsCodeGenerator* cg, JsParseNode* cases, SwitchPlan& plan)
{
    plan.clauseCount = cases->u.list.count;
    plan.caseCount = plan.clauseCount;
    bool hasDefault = false;
    if (plan.clauseCount > 0) {
        plan.values = static_cast<ClauseValue*>(Js_alloc(cx, sizeof(ClauseValue) * plan.clauseCount));
        if (plan.values == nullptr)
            return false;
    }
    std::uint32_t at = 0;
    for (JsParseNode* c = cases->u.list.head; c != nullptr; c = c->next, ++at) {
        plan.values[at].clause = c;
        plan.values[at].value = JsValue_void;
        if (c->u.binary.left == nullptr)
            hasDefault = true;
    }
    // With no case to compare, the empty table form is used, whose default distance alone decides
    // where to go.
    if (plan.clauseCount == 0 || (plan.clauseCount == 1 && hasDefault)) {
        plan.low = 0;
        plan.high = -1;
        if (hasDefault)
            plan.caseCount = 0;
        return true;
    }
    // The integer cases seen, one bit each (from -32768 as 32768 up).
    std::uint8_t smallMap[8192 / 8];
    std::uint8_t* bigMap = nullptr;
    std::uint8_t* map = smallMap;
    std::size_t mapBits = 8192;
    plan.low = static_cast<std::int32_t>(JsValue_intMax);
    plan.high = static_cast<std::int32_t>(-JsValue_intMax);
    std::memset(smallMap, 0, sizeof smallMap);
    bool ok = true;
    for (std::uint32_t i = 0; i < plan.clauseCount && ok; ++i) {
        JsParseNode* expr = plan.values[i].clause->u.binary.left;
        if (expr == nullptr) {
            plan.caseCount--;
            continue;
        }
        if (plan.form == kChain)
            continue;
        ok = caseValue(cx, cg, plan, expr, &plan.values[i].value);
        JsValue v = plan.values[i].value;
        if (!ok || plan.form != kTable)
            continue;
        // The bounds are stored in 16-bit operands, so an integer outside -32768 to 32767, or a
        // value of another type, rules the table out.
        if (!JsValue_isInt(v) || JsValue_toInt(v) < -32768 || JsValue_toInt(v) > 32767) {
            plan.form = kPairs;
            continue;
        }
        auto n = static_cast<std::int32_t>(JsValue_toInt(v));
        if (n < plan.low)
            plan.low = n;
        if (n > plan.high)
            plan.high = n;
        // Negative numbers are moved up by 65536 to get a bit of their own: -1 uses bit 65535 and
        // -32768 uses bit 32768.
        std::uint32_t bit = n < 0 ? static_cast<std::uint32_t>(n + 65536) : static_cast<std::uint32_t>(n);
        // The small map on the stack serves the values 0 to 8191. A larger bit allocates the full
        // map of 65536 bits, once, and copies the bits seen so far, so that earlier duplicates are
        // still noticed.
        if (bit >= mapBits) {
            bigMap = static_cast<std::uint8_t*>(Js_alloc(cx, 65536 / 8));
            if (bigMap == nullptr) {
                ok = false;
                continue;
            }
            std::memset(bigMap, 0, 65536 / 8);
            std::memcpy(bigMap, smallMap, sizeof smallMap);
            map = bigMap;
            mapBits = 65536;
        }
        // A table has one entry per value, so a repeated case could not be kept in it.
        if ((map[bit >> 3] & (1u << (bit & 7))) != 0) {
            plan.form = kPairs;
            continue;
        }
        map[bit >> 3] = static_cast<std::uint8_t>(map[bit >> 3] | (1u << (bit & 7)));
    }
    Js_free(cx, bigMap);
    if (!ok)
        return false;
    if (plan.form == kTable) {
        // The table may hold at most two entries per case. Cases 1, 2 and 4 span 4 entries, within
        // the limit of 6, and stay a table; 1, 2 and 10 span 10 and become pairs.
        std::int64_t length = std::int64_t{plan.high} - plan.low + 1;
        if (length >= 65536 || length > 2 * std::int64_t{plan.caseCount})
            plan.form = kPairs;
    }
    return true;
}

// The switch note and the switch instruction with room for its operands
// (the table's bounds and clauses, or the pair count), and span records for
// its operands when the code already has them.
bool emitSwitchHead(JsContext* cx, JsCodeGenerator* cg, SwitchPlan& plan)
{
    plan.switchNote = JsSourceNote_new(cx, cg, JsNote_switch);
    if (plan.switchNote < 0)
        return false;
    SwitchForm form = plan.form;
    plan.tableLength = form == kTable ? static_cast<std::uint32_t>(plan.high - plan.low + 1) : 0;
    // The table form has the default distance, the low and the high bound, two bytes each, then
    // two bytes per entry: 14 bytes for 4 entries. The pair form has the default distance and the
    // count, then four bytes per pair: 16 bytes for 3 pairs.
    std::uint32_t operandBytes =
        form == kChain ? 0 : form == kTable ? (plan.tableLength + 3) * 2 : 4 * plan.caseCount + 4;
    unsigned switchOp = form == kChain ? JsOp_caseChainMarker : form == kTable ? JsOp_jumpByTable : JsOp_jumpByLookup;
    plan.switchPc = JsEmitter_emitN(cx, cg, switchOp, operandBytes);
    if (plan.switchPc < 0)
        return false;
    if (form == kTable) {
        std::uint8_t* p = JsEmitter_code(cg, plan.switchPc);
        // Bytes 1 and 2 are left for the default distance. The bounds go out in two's complement,
        // so a low bound of -2 is written as 0xFF and 0xFE.
        p[3] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(plan.low) >> 8);
        p[4] = static_cast<std::uint8_t>(plan.low);
        p[5] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(plan.high) >> 8);
        p[6] = static_cast<std::uint8_t>(plan.high);
        if (plan.tableLength > 0) {
            plan.table = static_cast<JsParseNode**>(Js_alloc(cx, sizeof(JsParseNode*) * plan.tableLength));
            if (plan.table == nullptr)
                return false;
            // Entries that no case claims remain null and later keep the distance 0.
            std::memset(plan.table, 0, sizeof(JsParseNode*) * plan.tableLength);
            for (std::uint32_t i = 0; i < plan.clauseCount; ++i) {
                if (plan.values[i].clause->u.binary.left != nullptr)
                    plan.table[JsValue_toInt(plan.values[i].value) - plan.low] = plan.values[i].clause;
            }
        }
    } else if (form == kPairs) {
        std::uint8_t* p = JsEmitter_code(cg, plan.switchPc);
        p[3] = static_cast<std::uint8_t>(plan.caseCount >> 8);
        p[4] = static_cast<std::uint8_t>(plan.caseCount);
    }
    // Operands of a switch emitted while span records exist get records.
    if (cg->spanDependencies != nullptr && form != kChain) {
        // The first record is for the default distance, and those of the entries follow in operand
        // order. The operand address is one byte before the distance, as if an opcode stood there,
        // so that the jump helpers can treat it like a jump.
        if (!JsEmitter_addSpanDependency(cx, cg, plan.switchPc, plan.switchPc, 0))
            return false;
        std::uint32_t n = form == kTable ? plan.tableLength : plan.caseCount;
        for (std::uint32_t i = 0; i < n; ++i) {
            std::int32_t operand = form == kTable ? plan.switchPc + 6 + 2 * static_cast<std::int32_t>(i)
                                                  : plan.switchPc + 6 + 4 * static_cast<std::int32_t>(i);
            if (!JsEmitter_addSpanDependency(cx, cg, plan.switchPc, operand, 0))
                return false;
        }
    }
    return true;
}

// "label" notes naming the compile-time constants at their entries.
bool noteConstantCases(JsContext* cx, JsCodeGenerator* cg, const SwitchPlan& plan)
{
    std::uint32_t n = plan.form == kTable ? plan.tableLength : plan.caseCount;
    std::uint32_t pair = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        JsParseNode* clause = nullptr;
        if (plan.form == kTable) {
            clause = plan.table[i];
        } else {
            // Finds the clause of pair i by counting the clauses that are not the default, in
            // source order. fillSwitchOperands uses the same order, so the note falls on the right
            // pair.
            for (std::uint32_t k = 0, seen = 0; k < plan.clauseCount; ++k) {
                if (plan.values[k].clause->u.binary.left == nullptr)
                    continue;
                if (seen++ == pair) {
                    clause = plan.values[k].clause;
                    break;
                }
            }
            pair++;
        }
        if (clause == nullptr || clause->u.binary.left->type != TokName)
            continue;
        std::int32_t entry = plan.form == kTable ? plan.switchPc + 7 + 2 * static_cast<std::int32_t>(i)
                                                 : plan.switchPc + 7 + 4 * static_cast<std::int32_t>(i);
        std::uint32_t index;
        if (!indexOfAtom(cx, cg, clause->u.binary.left->u.name.atom, &index))
            return false;
        std::uint8_t* saved = cg->currentSection->codeNext;
        // A note is attached at the current end of the code, so codeNext is set back to the entry
        // for a moment. This works only while no later code has been emitted, and the pointer is
        // restored before the result is tested.
        cg->currentSection->codeNext = cg->currentSection->codeStart + entry - 1;
        bool noted = JsSourceNote_newWithOperand(cx, cg, JsNote_label, index) >= 0;
        cg->currentSection->codeNext = saved;
        if (!noted)
            return false;
    }
    return true;
}

// The chain form: each case expression and its caseJump (the clause keeps
// the jump's offset until its body is placed), then the defaultJump.
bool emitCaseChain(JsContext* cx, JsCodeGenerator* cg, SwitchPlan& plan)
{
    std::int32_t previousNote = -1;
    std::int32_t previousJump = 0;
    for (std::uint32_t i = 0; i < plan.clauseCount; ++i) {
        JsParseNode* clause = plan.values[i].clause;
        if (clause->u.binary.left != nullptr && !JsEmitter_emitTree(cx, cg, clause->u.binary.left))
            return false;
        // The note of the previous case gets the distance from its jump to the end of this case's
        // expression.
        if (previousNote >= 0 && !JsSourceNote_setOffset(cx, cg, previousNote, 0, offsetOf(cg) - previousJump))
            return false;
        if (clause->u.binary.left != nullptr) {
            previousNote = JsSourceNote_new(cx, cg, JsNote_pcdelta);
            if (previousNote < 0)
                return false;
            std::int32_t jump = JsEmitter_emitJump(cx, cg, JsOp_caseJump, 0);
            if (jump < 0)
                return false;
            // A previousJump of 0 means that no case has been emitted yet, since no caseJump can
            // lie at offset 0 behind the switch instruction. The second operand of the switch note
            // then gets the distance to the first caseJump.
            if (previousJump == 0 && !JsSourceNote_setOffset(cx, cg, plan.switchNote, 1, jump - plan.top))
                return false;
            previousJump = jump;
            clause->offset = static_cast<std::uint32_t>(jump);
        }
    }
    // Emitted even without a default clause, because a value that matches no case has to be sent
    // past the bodies.
    plan.defaultJump = JsEmitter_emitJump(cx, cg, JsOp_defaultJump, 0);
    return plan.defaultJump >= 0;
}

// The clauses' bodies in order (each clause then keeps its body's offset),
// and the jump to the default clause, or past the switch without one.
bool emitClauseBodies(JsContext* cx, JsCodeGenerator* cg, const SwitchPlan& plan)
{
    std::int32_t defaultDistance = -1;
    for (std::uint32_t i = 0; i < plan.clauseCount; ++i) {
        JsParseNode* clause = plan.values[i].clause;
        if (plan.form == kChain && clause->u.binary.left != nullptr) {
            // The jump's offset must be read before the clause's offset is overwritten with its
            // body's position below.
            std::int32_t jump = static_cast<std::int32_t>(clause->offset);
            if (!JsEmitter_setJumpOffset(cx, cg, jump, offsetOf(cg) - jump))
                return false;
        }
        // Bodies follow one another without jumps between them, so a clause without a break runs
        // on into the next one.
        std::int32_t bodyStart = offsetOf(cg);
        if (clause->u.binary.right != nullptr && !JsEmitter_emitTree(cx, cg, clause->u.binary.right))
            return false;
        clause->offset = static_cast<std::uint32_t>(bodyStart);
        if (clause->u.binary.left == nullptr)
            defaultDistance = bodyStart - plan.top;
    }
    // Without a default clause the target is the end of the last body. A real default has a
    // positive distance, since it lies behind the switch instruction.
    if (defaultDistance < 0)
        defaultDistance = offsetOf(cg) - plan.top;
    if (plan.form == kChain)
        return JsEmitter_setJumpOffset(cx, cg, plan.defaultJump, plan.top + defaultDistance - plan.defaultJump);
    return JsEmitter_setJumpOffset(cx, cg, plan.switchPc, defaultDistance);
}

// The table's offsets, or the pairs' constants and offsets, now that the
// bodies are placed.
bool fillSwitchOperands(JsContext* cx, JsCodeGenerator* cg, const SwitchPlan& plan)
{
    if (plan.form == kTable) {
        for (std::uint32_t i = 0; i < plan.tableLength; ++i) {
            std::int32_t operand = plan.switchPc + 6 + 2 * static_cast<std::int32_t>(i);
            // A gap gets distance 0. No clause can have that distance, because the bodies lie
            // behind the switch instruction, so the two cases stay distinct.
            std::int32_t distance =
                plan.table[i] != nullptr ? static_cast<std::int32_t>(plan.table[i]->offset) - plan.top : 0;
            // A short distance is written directly: 300 becomes 1 and 44. With span records, or a
            // distance beyond 16 bits, setJumpOffset does the work.
            if (cg->spanDependencies == nullptr && distance >= -32768 && distance <= 32767) {
                std::uint8_t* p = JsEmitter_code(cg, operand);
                p[1] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(distance) >> 8);
                p[2] = static_cast<std::uint8_t>(distance);
            } else if (distance != 0 && !JsEmitter_setJumpOffset(cx, cg, operand, distance)) {
                return false;
            }
        }
    } else if (plan.form == kPairs) {
        std::uint32_t pair = 0;
        for (std::uint32_t i = 0; i < plan.clauseCount; ++i) {
            JsParseNode* clause = plan.values[i].clause;
            if (clause->u.binary.left == nullptr)
                continue;
            // The constant is stored as an atom index, and the pair has just two bytes for it,
            // with no wide form. A larger index is therefore an error.
            JsAtom* atom = JsAtom_atomizeValue(cx, plan.values[i].value, 0);
            std::uint32_t index;
            if (atom == nullptr || !indexOfAtom(cx, cg, atom, &index))
                return false;
            if (index > 65535) {
                JsEmitter_reportStatementTooLarge(cx, cg);
                return false;
            }
            // Pair k keeps its atom index in bytes 5 and 6 and its distance in bytes 7 and 8, each
            // moved on by 4 * k. The operand address is the byte before the distance.
            std::int32_t operand = plan.switchPc + 6 + 4 * static_cast<std::int32_t>(pair);
            std::uint8_t* p = JsEmitter_code(cg, operand - 1);
            p[0] = static_cast<std::uint8_t>(index >> 8);
            p[1] = static_cast<std::uint8_t>(index);
            std::int32_t distance = static_cast<std::int32_t>(clause->offset) - plan.top;
            if (!JsEmitter_setJumpOffset(cx, cg, operand, distance))
                return false;
            pair++;
        }
    }
    return true;
}

}  // namespace

// Runs the stages in a fixed order: plan, instruction head, notes on constants, chain of tests,
// bodies, operands. Operands come last because they need the positions of the bodies.
bool JsEmitter_emitSwitch(JsContext* cx, JsCodeGenerator* cg, JsParseNode* node, JsStatementInfo* info)
{
    TREE(node->u.binary.left);
    SwitchPlan plan;
    plan.top = offsetOf(cg);
    // The record is pushed after the value being switched on, and is popped at the end, where the
    // breaks inside the bodies are patched to.
    JsEmitter_pushStatement(cg, info, JsStmt_switch, plan.top);
    bool ok = planSwitch(cx, cg, node->u.binary.right, plan) && emitSwitchHead(cx, cg, plan) &&
              (!plan.propagated || plan.form == kChain || noteConstantCases(cx, cg, plan)) &&
              (plan.form != kChain || emitCaseChain(cx, cg, plan)) && emitClauseBodies(cx, cg, plan) &&
              JsSourceNote_setOffset(cx, cg, plan.switchNote, 0, offsetOf(cg) - plan.top) &&
              fillSwitchOperands(cx, cg, plan);
    // Reached after success and failure alike, as the stages above are joined by && and do not
    // return early from this function.
    plan.release(cx);
    return ok && JsEmitter_popStatementAndPatch(cx, cg);
}
