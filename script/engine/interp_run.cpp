// The bytecode loop (JsInterp_run): registers, the operand stack, dispatch,
// the instructions it runs itself (constants, stack shuffles, frame slots,
// branches, returns, exceptions and finally subroutines, name and property
// reads and writes, inline calls of scripted functions and their returns,
// this and the base object of a call, object initialisers' properties, the
// integer cases of the hot operators), try notes and the failure path. Every other
// instruction runs in the step function of its family (opcodes.def,
// interp_internal.h). Also element keys as ids and the report of an uncaught
// exception.
#include "script/engine/interp_internal.h"

#include "script/builtins/js_string_class.h"

#include "script/engine/arena.h"
#include "script/engine/debug.h"
#include "script/engine/class_api.h"
#include "script/engine/function.h"
#include "script/engine/gc.h"
#include "script/engine/js_string.h"

#include <cstring>

namespace {

// Passed with each error this code reports, whether a depth limit was hit or an exception went
// uncaught.
JsErrorLookup const kLookup = JsContext_lookupErrorMessage;

// Two separate depth limits. This one bounds the inline frames of a single run: 1000 may stand on
// the entry frame and the next call is refused. kRunLimit bounds nested runs on a context through
// cx->interpLevel, which is raised before the test, so the run that brings it to 1000 is refused.
// Both report message 26.
constexpr unsigned kInlineLimit = 1000;
constexpr unsigned kRunLimit = 1000;

// An inline frame: the frame, then the stack mark taken before its block
// and the context's version when it was entered.
struct InlineFrame {
    // Must stay the first member: leaveInlineFrame casts the JsFrame pointer straight back to the
    // record that holds it.
    JsFrame frame;
    // Releasing the pool to this mark frees the whole block, this record included.
    void* mark;
    // The full version word; it is narrowed to 16 bits when the caller's version is put back.
    std::uintptr_t callerVersion;
};
// The record's size rounded up to whole values, so that the variables after it start on a value
// boundary. With 8-byte values, a record of 90 bytes would take (90 + 7) / 8 = 12 slots.
constexpr std::size_t kInlineRecordSlots = (sizeof(InlineFrame) + sizeof(JsValue) - 1) / sizeof(JsValue);

// The out-of-line step of each opcode, by its family in opcodes.def.
constexpr JsInterpStep kSteps[JsOp_count] = {
#define JSOP(name, length, uses, defs, precedence, format, family) JsInterp_step##family,
#include "script/engine/opcodes.def"
#undef JSOP
};

// The frame of an inline call of fun (a scripted function, argc arguments
// at vp + 2), made current; null after a report (the pool is released to
// its mark then). *currentVersion follows the callee's version as the
// loop's does.
JsFrame* enterInlineFrame(JsContext* cx, JsFrame* fp, JsFunction* fun, JsValue* vp, unsigned argc,
                          std::uint16_t* currentVersion)
{
    JsScript* calleeScript = fun->script;
    std::size_t depth = calleeScript->depth;
    void* inlineMark = nullptr;
    // One block holds the record, then the variables, then two halves of depth slots each. With 3
    // variables and depth 4 that is 11 slots after the record: 0 to 2 are variables, 3 to 6 the
    // lower half, and operands start at 7.
    JsValue* block = JsStack_allocate(cx, kInlineRecordSlots + fun->nvars + 2 * depth, &inlineMark);
    if (block == nullptr)
        return nullptr;
    auto* record = reinterpret_cast<InlineFrame*>(block);
    record->mark = inlineMark;
    JsFrame* nf = &record->frame;
    JsFrame_clear(nf);
    nf->script = calleeScript;
    nf->function = fun;
    nf->argc = argc;
    // The arguments are not copied: the callee reads and writes them in place on the caller's
    // operand stack. This is why a call with fewer arguments than the callee has slots for must
    // not come here.
    nf->argv = vp + 2;
    nf->returnValue = JsValue_void;
    nf->variableCount = fun->nvars;
    nf->variables = block + kInlineRecordSlots;
    nf->down = fp;
    // The callee's scope starts at the parent of its function object, not at the caller's scope
    // chain.
    nf->scopeChain = JsObject_getParentSlot(JsValue_toObject(vp[0]));
    // A primitive or null this becomes a null pointer here, which rules out the shortcut below and
    // leaves the choice to JsInterp_computeThis.
    JsObject* thisObj = JsInterp_isNonNullObject(vp[1]) ? JsValue_toObject(vp[1]) : nullptr;
    if (thisObj != nullptr && thisObj->map->ops->getThisObject == nullptr &&
        JsObject_getClass(thisObj) != JsFunction_getCallClass(cx)) {
        // An object that is its own this (the usual base of a call): what
        // the full settling would keep, without the call.
        nf->thisObject = thisObj;
    } else if (!JsInterp_computeThis(cx, thisObj, nf)) {
        // cx->frame still names the caller at this point, so giving back the block is the only
        // undoing needed.
        JsStack_release(cx, inlineMark);
        return nullptr;
    }
    // The block comes without initial values, so the variables are set to undefined before the
    // frame is made current.
    for (std::size_t i = 0; i < fun->nvars; ++i)
        nf->variables[i] = JsValue_void;
    nf->stackBase = nf->variables + fun->nvars + depth;
    nf->sp = nf->stackBase;
    // Saved before the switch below, because leaveInlineFrame restores from it.
    record->callerVersion = cx->version;
    // The version is switched only while the context still has the one the loop last set. If
    // something changed cx->version during the run, the two differ and that choice is left in
    // place.
    if (cx->version == *currentVersion) {
        *currentVersion = calleeScript->version;
        if (cx->version != *currentVersion)
            JsContext_setVersionWord(cx, *currentVersion);
    }
    // Made current as the last step, once the variables, the stack and this are all settled.
    cx->frame = nf;
    return nf;
}

// Leaves the inline frame fp: its Call and arguments objects are put back
// (*ok false when that fails), its return value goes to the callee slot and
// the caller becomes current with sp just above it. Gives the caller.
JsFrame* leaveInlineFrame(JsContext* cx, JsFrame* fp, std::uint16_t* currentVersion, bool* ok)
{
    // Valid because the frame is the first member of its record. fp must be an inline frame; the
    // entry frame of a run has no record around it.
    auto* record = reinterpret_cast<InlineFrame*>(fp);
    // Both objects are put back even if the first attempt fails, and ok is only ever lowered here,
    // so an earlier failure is not lost.
    if (fp->callObject != nullptr && !JsFunction_putCallObject(cx, fp))
        *ok = false;
    if (fp->argumentsObject != nullptr && !JsFunction_putArgumentsObject(cx, fp))
        *ok = false;
    // The mirror of the switch on entry: the caller's version returns only if the callee's is
    // still in force.
    if (cx->version == *currentVersion) {
        *currentVersion = static_cast<std::uint16_t>(record->callerVersion);
        if (cx->version != *currentVersion)
            JsContext_setVersionWord(cx, *currentVersion);
    }
    // argv was set to vp + 2, so this is the callee slot. For f(a, b) the stack held callee, this,
    // a, b; the result replaces the callee, and sp is later set one above it, which drops the
    // other three.
    JsValue* vp = fp->argv - 2;
    *vp = fp->returnValue;
    // Read before the release, since the frame itself lies in the block that is about to go.
    JsFrame* down = fp->down;
    cx->frame = down;
    // fp and record are dead after this call. The return value has already been copied to the
    // caller's stack, which is outside the block.
    JsStack_release(cx, record->mark);
    down->sp = vp + 1;
    return down;
}

// The catch block of a try note of script that covers pc, or null.
std::uint8_t* catchFor(JsScript* script, const std::uint8_t* pc)
{
    // Try notes count from main, so code ahead of main gives a negative offset and has no handler.
    std::ptrdiff_t offset = pc - script->main;
    if (offset < 0 || script->tryNotes == nullptr)
        return nullptr;
    // The table stores no count. The search takes the first note that covers the offset, so where
    // ranges nest, the order of the notes decides which handler wins.
    for (const JsTryNote* tn = script->tryNotes;; ++tn) {
        // One unsigned comparison tests both ends. With start 10 and length 5, offset 12 gives 2
        // and is covered, 15 gives 5 and is not, and 8 wraps to a huge number and is not. A
        // covering note with catchStart 0 ends the search without a handler.
        if (static_cast<std::uint32_t>(offset - tn->start) < static_cast<std::uint32_t>(tn->length))
            return tn->catchStart != 0 ? script->main + tn->catchStart : nullptr;
        // A note that starts at 0 and spans at least the code from main to the end of the script
        // closes the table.
        if (tn->start == 0 && static_cast<std::uint32_t>(tn->length) >=
                                  static_cast<std::uint32_t>(script->length - (script->main - script->code)))
            return nullptr;
    }
}

}  // namespace

// ===========================================================================
// The loop

bool JsInterp_run(JsContext* cx, std::uint8_t* startPc, JsValue* result)
{
    *result = JsValue_void;
    JsRuntime* rt = cx->runtime;
    // fp, script, pc, end and sp are the loop's working copies. They must change together whenever
    // the current frame changes, as the inline call and the end of a frame do.
    JsFrame* fp = cx->frame;
    JsScript* script = fp->script;
    unsigned inlineCount = 0;
    // Kept for the exit, which puts this version back if the run changed it and nothing else did
    // since.
    std::uint16_t entryVersion = cx->version;
    std::uint16_t currentVersion = script->version;
    if (currentVersion != cx->version)
        JsContext_setVersionWord(cx, currentVersion);
    // A cached copy; it is read again after each out-of-line step, so a callback installed by a
    // called function takes effect then.
    JsBranchCallback onBranch = cx->branchCallback;
    bool ok = true;
    // Non-null means that this run allocated the entry frame's operand stack. It decides whether
    // the run may catch exceptions in that frame and whether it releases the stack at the end.
    void* mark = nullptr;
    std::uint8_t* pc = startPc;
    std::uint8_t* end = script->code + script->length;
    JsValue* sp;
    // The object the last name or property read was made on. pushBaseObject turns it into the this
    // of a call, so instructions that leave a plain value clear it.
    JsObject* objReg = nullptr;
    unsigned op = 0;
    std::ptrdiff_t length = 0;
    bool prefixed = false;
    unsigned prefixIndex = 0;
    JsInterpRegs regs{};

    ++cx->interpLevel;
    // These early failures go to exit and not to failure: the frame may have no operand stack yet,
    // and no instruction has run whose try note could apply. The exit still lowers interpLevel,
    // which was raised above.
    if (cx->interpLevel >= kRunLimit) {
        Js_reportErrorNumber(cx, kLookup, nullptr, 26);
        ok = false;
        goto exit;
    }
    if (!JsInterp_checkStackGuard(cx)) {
        ok = false;
        goto exit;
    }
    // A frame that already has a stack is being run again by code that owns that stack, so the run
    // goes on from its saved sp and allocates nothing.
    if (fp->stackBase == nullptr) {
        std::size_t depth = script->depth;
        // The lower half keeps room for a record per operand value.
        JsValue* block = JsStack_allocate(cx, 2 * depth + 1, &mark);
        if (block == nullptr) {
            ok = false;
            goto exit;
        }
        // Operands begin in the middle of the block. For depth 4 the block has 9 slots and the
        // first operand goes to slot 4.
        fp->stackBase = block + depth;
        fp->sp = fp->stackBase;
    }
    sp = fp->sp;

// Gives the atom index of the current instruction. Under the prefix, pc still points at the prefix
// byte, so the 16 bits at pc + 1 would be just a part of the wide index.
#define ATOM_INDEX() (prefixed ? prefixIndex : JsBytecode_u16(pc + 1))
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
// Polls the branch callback on jumps that go backwards or stay in place, so a loop can be
// interrupted while forward jumps cost nothing. sp is stored first, so the frame is up to date
// while the callback runs. A false result fails the run.
#define BRANCH_BACK()                                                               \
    do {                                                                            \
        if (length <= 0 && onBranch != nullptr) {                                   \
            SYNC_SP();                                                              \
            if (!onBranch(cx, script))                                              \
                FAIL();                                                             \
        }                                                                           \
    } while (0)

    // A case that breaks goes to advance, which adds length to pc. Cases that can't finish an
    // operation jump to outOfLine with the operands still on the stack, and errors go to failure,
    // which either moves to a catch block or falls into endOfFrame. Ending an inline frame resumes
    // the caller in the same loop; ending the entry frame leaves it.
    for (;;) {
        // Running past the last byte is a normal end: ok is still true and the frame's returnValue
        // stands as it is.
        if (pc >= end)
            goto endOfFrame;
        // The saved pc is also the return address of an inline call: when the callee ends, the
        // caller's instruction is found again through it.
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
            // Clears the base left by an earlier read, so a pushBaseObject after this constant
            // would push null and not an unrelated object.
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
            // pushConstant24 carries its own 24-bit index; the other three use a 16-bit index or
            // the one from the prefix.
            unsigned index = op == JsOp_pushConstant24 ? JsBytecode_u24(pc + 1) : ATOM_INDEX();
            JsAtom* atom = nullptr;
            CHECK(JsInterp_atomAt(cx, script, index, &atom));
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
        // Goes to the caller's result and not to fp->returnValue; the two are separate outputs of
        // a run.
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
        // The integer cases of the hot operators; the rest runs out of line
        case JsOp_addValues: {
            JsValue l = sp[-2];
            JsValue r = sp[-1];
            // A sum that no longer fits an integer value falls through to the out-of-line step. sp
            // has not moved, so that step finds both operands in place.
            if (JsValue_isInt(l) && JsValue_isInt(r)) {
                std::intptr_t s = JsValue_toInt(l) + JsValue_toInt(r);
                if (JsValue_intFits(s)) {
                    sp[-2] = JsValue_fromInt(s);
                    --sp;
                    break;
                }
            }
            goto outOfLine;
        }
        case JsOp_subtractValues:
        case JsOp_multiplyValues:
        case JsOp_remainderValues: {
            JsValue l = sp[-2];
            JsValue r = sp[-1];
            if (!JsValue_isInt(l) || !JsValue_isInt(r))
                goto outOfLine;
            std::intptr_t a = JsValue_toInt(l);
            std::intptr_t b = JsValue_toInt(r);
            std::intptr_t v;
            if (op == JsOp_subtractValues) {
                v = a - b;
            } else if (op == JsOp_multiplyValues) {
                // A zero product may be -0: out of line.
                std::int64_t p = static_cast<std::int64_t>(a) * b;
                if (p == 0)
                    goto outOfLine;
                v = static_cast<std::intptr_t>(p);
            } else {
                // A negative dividend can give -0 (-4 % 2), which an integer can't hold, and a
                // zero divisor gives NaN. What is left, such as 7 % 3 = 1, is plain integer
                // remainder.
                if (a < 0 || b <= 0)
                    goto outOfLine;
                v = a % b;
            }
            if (!JsValue_intFits(v))
                goto outOfLine;
            sp[-2] = JsValue_fromInt(v);
            --sp;
            break;
        }
        case JsOp_lessThan:
        case JsOp_lessOrEqual:
        case JsOp_greaterThan:
        case JsOp_greaterOrEqual: {
            JsValue l = sp[-2];
            JsValue r = sp[-1];
            // The low bit marks an integer, and one AND tests it in both operands. undefined
            // carries that bit too, so it is ruled out by name.
            if ((l & r & 1) == 0 || l == JsValue_void || r == JsValue_void)
                goto outOfLine;
            std::intptr_t a = JsValue_toInt(l);
            std::intptr_t b = JsValue_toInt(r);
            bool cond = op == JsOp_lessThan      ? a < b
                        : op == JsOp_lessOrEqual ? a <= b
                        : op == JsOp_greaterThan ? a > b
                                                 : a >= b;
            sp[-2] = JsValue_fromBoolean(cond);
            --sp;
            break;
        }
        case JsOp_looseEqual:
        case JsOp_looseNotEqual: {
            // Equal tags other than strings and doubles compare their words.
            JsValue l = sp[-2];
            JsValue r = sp[-1];
            // Different tags may need conversion. Strings and doubles are references, so two
            // different words can still stand for equal values.
            if ((l & JsValue_tagMask) != (r & JsValue_tagMask) || JsValue_isString(l) || JsValue_isDouble(l))
                goto outOfLine;
            // One expression serves both operators. For two equal words, looseEqual gives true ==
            // true, which is true, and looseNotEqual gives true == false, which is false.
            sp[-2] = JsValue_fromBoolean((l == r) == (op == JsOp_looseEqual));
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
        case JsOp_logicalNot: {
            bool b = false;
            CHECK(JsInterp_truthOf(cx, sp[-1], &b));
            sp[-1] = JsValue_fromBoolean(!b);
            break;
        }

        // ---------------------------------------------------------------
        // Branches
        case JsOp_jump:
            // The offset replaces the instruction's own length and counts from the jump's first
            // byte. A jump at offset 40 with -12 lands on 28, and being negative it polls the
            // callback first.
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
            CHECK(JsInterp_truthOf(cx, sp[-1], &b));
            // The condition is popped whether or not the jump is taken. When it is not, length
            // still holds the size of the instruction and the loop simply moves on.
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
            CHECK(JsInterp_truthOf(cx, sp[-1], &b));
            bool want = op == JsOp_orJump || op == JsOp_orJumpWide;
            // A deciding value stays on the stack as the result of the whole expression. In 3 || 5
            // the 3 is kept and the jump skips the right side; in 0 || 5 the 0 is dropped and the
            // code that follows supplies the result.
            if (b == want)
                length = op == JsOp_orJump || op == JsOp_andJump ? JsBytecode_s16(pc + 1) : JsBytecode_s32(pc + 1);
            else
                --sp;
            break;
        }
        case JsOp_caseJump:
        case JsOp_caseJumpWide: {
            // The switch value lies under the case value. The case value is dropped at once, while
            // the switch value stays for the next comparison and goes only on a match.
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
            // No case matched, so the switch value is still on the stack and is dropped here.
            --sp;
            length = op == JsOp_defaultJump ? JsBytecode_s16(pc + 1) : JsBytecode_s32(pc + 1);
            BRANCH_BACK();
            break;

        // ---------------------------------------------------------------
        // Exceptions, finally subroutines, returns
        case JsOp_throwValue:
            // The value becomes the pending exception before the jump to failure, which looks for
            // a handler only when cx->throwing is set. A failure without that flag passes through
            // catch blocks.
            cx->throwing = true;
            cx->exception = *--sp;
            FAIL();
        case JsOp_pushException:
            *sp++ = cx->exception;
            // The exception counts as handled from here. Forgetting the throw site lets a later
            // throw of the same value record its own place.
            cx->throwing = false;
            cx->throwSiteSet = false;
            break;
        // Only the flag is raised and control goes on; cx->exception must still hold the value. A
        // callFinally reached with the flag set stores that exception for the finally block.
        case JsOp_resumeThrowing:
            cx->throwing = true;
            break;
        case JsOp_callFinally:
        case JsOp_callFinallyWide:
            // Two values are pushed for the finally block: the exception to throw again, or a
            // marker for none, and above it the offset from main to return to. An instruction 30
            // bytes into main with length 3 would leave 33. throwing is cleared so that the block
            // runs in a normal state.
            if (cx->throwing) {
                *sp++ = cx->exception;
                cx->throwing = false;
            } else {
                *sp++ = JsInterp_noException;
            }
            *sp++ = JsValue_fromInt(pc + length - script->main);
            // Changed only now, because the return offset above needed the instruction's own
            // length.
            length = op == JsOp_callFinally ? JsBytecode_s16(pc + 1) : JsBytecode_s32(pc + 1);
            break;
        case JsOp_returnFromFinally: {
            // Popped in the reverse order of callFinally: the offset first, then the exception or
            // the marker.
            JsValue offset = *--sp;
            JsValue slot = *--sp;
            if (slot == JsInterp_noException) {
                pc = script->main + JsValue_toInt(offset);
                // pc is already the target, so the advance must add nothing.
                length = 0;
            } else {
                cx->throwing = true;
                cx->exception = slot;
                FAIL();
            }
            break;
        }
        case JsOp_storeReturnValue:
            fp->returnValue = *--sp;
            break;
        case JsOp_returnStoredValue:
            ok = true;
            goto endOfFrame;
        case JsOp_returnTopValue:
            // Returns poll the callback as well, so code that makes many calls but has no backward
            // jump is still reached. The value is popped after the poll, so it is still on the
            // stack while the callback runs.
            if (onBranch != nullptr) {
                SYNC_SP();
                if (!onBranch(cx, script))
                    FAIL();
            }
            fp->returnValue = *--sp;
            ok = true;
            goto endOfFrame;

        // ---------------------------------------------------------------
        // Debugger traps and the 24-bit atom prefix
        case JsOp_debuggerTrap: {
            JsValue rv = JsValue_void;
            SYNC_SP();
            // The status selects what follows: 0 fails, 1 runs the instruction the trap stands
            // for, 2 returns rv from the frame, and 3 throws rv.
            int status = JsDebug_handleTrap(cx, script, pc, &rv);
            if (status == 0)
                FAIL();
            if (status == 1) {
                // rv carries the replaced opcode. pc does not move, so the operands are read from
                // behind the trap byte, and length is worked out anew for that opcode.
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
            // The wide index takes the three bytes after the prefix, so the opcode it applies to
            // is the fifth byte.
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
                // pc stays on the prefix byte while the target runs. An opcode may be listed here
                // only if its code takes the index through ATOM_INDEX or, out of line, from
                // prefixIndex in the registers.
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
        // Names: reads, the scope of an assignment, assignments
        case JsOp_getName: {
            JsAtom* atom = nullptr;
            CHECK(JsInterp_atomAt(cx, script, ATOM_INDEX(), &atom));
            JsId id = JsId_fromAtom(atom);
            // A name the first object of the scope chain has in the
            // property cache (a global function called from a function
            // whose scope is the global object): the chain's walk would
            // stop there with the same property. A name is never an index.
            if (JsObject* first = fp->scopeChain; first != nullptr && JsObject_isNative(cx, first)) {
                if (JsPropertyNode* cached = JsPropertyCache_test(&rt->propertyCache, first, id)) {
                    JsValue v = JsValue_void;
                    CHECK(JsInterp_readThroughNode(cx, first, first, cached, &v));
                    *sp++ = v;
                    objReg = first;
                    break;
                }
            }
            JsObject* scopeObj = nullptr;
            JsObject* holder = nullptr;
            JsPropertyNode* node = nullptr;
            // On a hit, scopeObj is the scope object through which the name was found and holder
            // the object that has the property. The node must be given back with
            // JsObject_dropProperty on both paths below.
            CHECK(JsObject_findPropertyFrom(cx, fp->scopeChain, id, &scopeObj, &holder, &node));
            if (node == nullptr) {
                // typeof of an undeclared name is "undefined", not an error.
                if (JsInterp_followedByTypeof(pc, end)) {
                    *sp++ = JsValue_void;
                    objReg = nullptr;
                    break;
                }
                JsInterp_reportNotDefined(cx, atom);
                FAIL();
            }
            JsValue v = JsValue_void;
            // With two native objects the value is read through the node already found, without a
            // second lookup. The drop comes before the check so that a failed read gives the node
            // back too.
            if (JsObject_isNative(cx, scopeObj) && JsObject_isNative(cx, holder)) {
                bool got = JsInterp_readThroughNode(cx, holder, scopeObj, node, &v);
                JsObject_dropProperty(cx, holder, node);
                CHECK(got);
            } else {
                // For other objects the node is only proof that the name exists. It is dropped
                // first, and the object's own read operation then fetches the value by id.
                JsObject_dropProperty(cx, holder, node);
                CHECK(scopeObj->map->ops->readProperty(cx, scopeObj, id, &v));
            }
            *sp++ = v;
            // If the value is called next, this object is the base that pushBaseObject supplies.
            objReg = scopeObj;
            break;
        }
        case JsOp_findNameScope: {
            JsAtom* atom = nullptr;
            CHECK(JsInterp_atomAt(cx, script, ATOM_INDEX(), &atom));
            // Pushes the object that assignName later writes to, so the target is fixed before the
            // instructions in between compute the value.
            JsObject* obj = JsObject_findIdentifierBase(cx, fp->scopeChain, JsId_fromAtom(atom));
            CHECK(obj != nullptr);
            *sp++ = JsValue_fromObject(obj);
            objReg = obj;
            break;
        }
        case JsOp_assignName: {
            JsAtom* atom = nullptr;
            CHECK(JsInterp_atomAt(cx, script, ATOM_INDEX(), &atom));
            JsObject* obj = JsValue_toObject(sp[-2]);
            // The write gets a copy by address and may change it. The result of the expression is
            // taken from the stack, so x = v yields v itself.
            JsValue v = sp[-1];
            CHECK(JsInterp_cachedSet(cx, obj, JsId_fromAtom(atom), &v));
            sp[-2] = sp[-1];
            --sp;
            objReg = nullptr;
            break;
        }

        // ---------------------------------------------------------------
        // Properties and elements
        case JsOp_getProperty: {
            JsAtom* atom = nullptr;
            CHECK(JsInterp_atomAt(cx, script, ATOM_INDEX(), &atom));
            if (JsValue_isString(sp[-1]) && pc + length < end && pc[length] == JsOp_pushBaseObject) {
                // A method call on a string value: a String.prototype native
                // that reads its this as a string gets the string itself, and
                // the String object a call would otherwise make is skipped.
                // Both instructions run here, the string standing as this.
                JsValue method = JsValue_void;
                bool found = false;
                CHECK(JsString_findValueMethod(cx, JsId_fromAtom(atom), &method, &found));
                // The stack goes from the string alone to the method with the string above it, the
                // same layout that getProperty and pushBaseObject leave together. length then
                // covers both instructions, so the second is not run again.
                if (found) {
                    *sp = sp[-1];
                    sp[-1] = method;
                    ++sp;
                    objReg = nullptr;
                    length += OpcodeSpecTable[JsOp_pushBaseObject].length;
                    break;
                }
            }
            JsObject* obj = nullptr;
            // A primitive base is replaced in its stack slot by its object, which therefore stays
            // on the stack while the read runs.
            CHECK(JsInterp_toObjectInPlace(cx, &sp[-1], &obj));
            JsValue v = JsValue_void;
            CHECK(JsInterp_cachedGet(cx, obj, JsId_fromAtom(atom), &v));
            sp[-1] = v;
            objReg = obj;
            break;
        }
        case JsOp_getElement: {
            JsId id = 0;
            CHECK(JsInterp_keyToId(cx, sp[-1], &id));
            JsObject* obj = nullptr;
            CHECK(JsInterp_toObjectInPlace(cx, &sp[-2], &obj));
            JsValue v = JsValue_void;
            CHECK(JsInterp_cachedGet(cx, obj, id, &v));
            // Base and key make way for one value: the key is popped and the result overwrites the
            // base.
            --sp;
            sp[-1] = v;
            objReg = obj;
            break;
        }
        case JsOp_setProperty: {
            JsAtom* atom = nullptr;
            CHECK(JsInterp_atomAt(cx, script, ATOM_INDEX(), &atom));
            JsObject* obj = nullptr;
            CHECK(JsInterp_toObjectInPlace(cx, &sp[-2], &obj));
            JsValue v = sp[-1];
            CHECK(JsInterp_cachedSet(cx, obj, JsId_fromAtom(atom), &v));
            sp[-2] = sp[-1];
            --sp;
            objReg = nullptr;
            break;
        }
        case JsOp_setElement: {
            JsId id = 0;
            CHECK(JsInterp_keyToId(cx, sp[-2], &id));
            JsObject* obj = nullptr;
            CHECK(JsInterp_toObjectInPlace(cx, &sp[-3], &obj));
            JsValue v = sp[-1];
            CHECK(JsInterp_cachedSet(cx, obj, id, &v));
            // Base, key and value shrink to the value alone, which is what the assignment
            // expression yields.
            sp[-3] = sp[-1];
            sp -= 2;
            objReg = nullptr;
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
            // The overwritten slot may have held the last reference to something, so the
            // collector's flag is raised. Integer steps on locals replace one number with another
            // and leave the flag alone.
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
        case JsOp_preIncrementLocal:
        case JsOp_preDecrementLocal:
        case JsOp_postIncrementLocal:
        case JsOp_postDecrementLocal: {
            // The integer case away from the limits; the rest out of line.
            JsValue* slot = &fp->variables[JsBytecode_u16(pc + 1)];
            JsValue v = *slot;
            // Both limits are refused for both directions, which is stricter than needed but keeps
            // the test the same for all four opcodes. Beyond it, adding or subtracting 1 stays in
            // range.
            if (!JsValue_isInt(v) || JsValue_toInt(v) == JsValue_intMin || JsValue_toInt(v) == JsValue_intMax)
                goto outOfLine;
            // The slot is changed first and the pushed value chosen after. With 5 in the slot, the
            // postfix increment stores 6 and pushes the old 5, and the prefix one pushes 6.
            bool increment = op == JsOp_preIncrementLocal || op == JsOp_postIncrementLocal;
            *slot = JsValue_fromInt(JsValue_toInt(v) + (increment ? 1 : -1));
            *sp++ = op == JsOp_postIncrementLocal || op == JsOp_postDecrementLocal ? v : *slot;
            break;
        }

        // ---------------------------------------------------------------
        // Global slots: a cached slot of the variables object, or the name
        case JsOp_readGlobalSlot: {
            unsigned index = JsBytecode_u16(pc + 1);
            // The frame variable holds a slot number as an integer value, and the word 0 means
            // that none is cached. Slot 0 can't be confused with that, since integers carry a tag
            // bit and its word is not 0.
            JsValue cached = index < fp->variableCount ? fp->variables[index] : 0;
            if (cached == 0) {
                // The same 16 bits serve as the cache index and the atom index, so getName can run
                // on this instruction unchanged.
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
                JsAtom* atom = nullptr;
                CHECK(JsInterp_atomAt(cx, script, ATOM_INDEX(), &atom));
                // Without a cached slot the write goes to the frame's variables object by name;
                // the scope chain is not searched.
                JsObject* vars = JsInterp_variablesOf(cx, fp);
                CHECK(vars != nullptr);
                CHECK(JsInterp_cachedSet(cx, vars, JsId_fromAtom(atom), &v));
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
                // The matching name opcode has no case in this loop, so the new dispatch sends it
                // to its family's step, with length taken from its own table entry.
                op = op == JsOp_preIncrementGlobalSlot    ? JsOp_preIncrementName
                     : op == JsOp_preDecrementGlobalSlot  ? JsOp_preDecrementName
                     : op == JsOp_postIncrementGlobalSlot ? JsOp_postIncrementName
                                                          : JsOp_postDecrementName;
                goto redispatch;
            }
            JsValue rv;
            // The slot is updated in place, and the opcode's format is what tells the helper which
            // of the four forms to apply.
            CHECK(JsInterp_incrementSlot(cx, &fp->variablesObject->slots[JsValue_toInt(cached)],
                                         OpcodeSpecTable[op].format, &rv));
            *sp++ = rv;
            break;
        }

        // ---------------------------------------------------------------
        // Calls: a scripted callee runs in an inline frame of this loop;
        // every other call goes through invoke, out of line.
        case JsOp_callFunction:
        case JsOp_callEval: {
            unsigned argc = JsBytecode_u16(pc + 1);
            // Callee, this and the arguments lie in a row at the top of the stack. With two
            // arguments, vp is sp - 4 and the arguments are vp[2] and vp[3].
            JsValue* vp = sp - (argc + 2);
            JsValue callee = vp[0];
            JsFunction* fun = nullptr;
            if (JsInterp_isNonNullObject(callee) &&
                JsObject_getClass(JsValue_toObject(callee)) == JsFunction_getClass(cx))
                fun = JsFunction_ofFunctionObject(JsValue_toObject(callee));
            // An inline frame uses the arguments where they lie, so there must be a slot for each
            // declared one and the extra ones. A call with 2 arguments to a function that declares
            // 3 goes out of line.
            if (fun == nullptr || fun->interpreted == 0 || fun->script == nullptr || (fun->flags & 0xC0) != 0 ||
                argc < std::size_t{fun->nargs} + fun->extra)
                goto outOfLine;
            if (inlineCount >= kInlineLimit) {
                Js_reportErrorNumber(cx, kLookup, nullptr, 26);
                FAIL();
            }
            JsFrame* nf = enterInlineFrame(cx, fp, fun, vp, argc, &currentVersion);
            // On failure fp is still the caller, so the search for a handler uses the caller's
            // script and the pc of this call.
            CHECK(nf != nullptr);
            fp = nf;
            script = fun->script;
            // A callee starts at code and not at main, so whatever precedes main in its script is
            // run first.
            pc = script->code;
            end = script->code + script->length;
            sp = nf->sp;
            ++inlineCount;
            objReg = nullptr;
            // Skips the advance: pc already points at the callee's first instruction. The caller's
            // pc stays on the call and is moved past it when the callee returns.
            continue;
        }

        case JsOp_pushBaseObject: {
            // The register may hold a marker in place of an object. The arguments object is then
            // created here, when it is first needed as a base.
            JsObject* obj = objReg;
            if (obj == JsInterp_lazyArguments) {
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
                // The flag must be tested before the cast, since a plain class lacks the extended
                // part. The hook may substitute another object for this, and a null from it fails
                // the instruction.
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

        // ---------------------------------------------------------------
        // Initialisers: the properties of an object initialiser and its end
        case JsOp_initialiseProperty: {
            JsAtom* atom = nullptr;
            CHECK(JsInterp_atomAt(cx, script, ATOM_INDEX(), &atom));
            JsObject* obj = JsValue_toObject(sp[-2]);
            JsValue v = sp[-1];
            // Calls the object's own write operation directly. The object stays on the stack under
            // the popped value, ready for its next property.
            CHECK(obj->map->ops->writeProperty(cx, obj, JsId_fromAtom(atom), &v));
            --sp;
            break;
        }
        case JsOp_endInitialiser:
            // The shared object is dropped when the outermost initialiser ends, so nested ones can
            // still use it.
            if (fp->sharpNesting > 0 && --fp->sharpNesting == 0)
                fp->sharpObject = nullptr;
            cx->newborn[JsGcKind_object] = sp[-1];
            break;

        default:
            goto outOfLine;
        }
        goto advance;

    outOfLine:
        // The instruction's family step (opcodes.def) on a copy of the
        // registers; it may move sp and change the object register and the
        // length to the next instruction.
        regs.fp = fp;
        regs.script = script;
        regs.pc = pc;
        regs.end = end;
        regs.sp = sp;
        regs.objReg = objReg;
        regs.length = length;
        regs.op = op;
        regs.prefixed = prefixed;
        regs.prefixIndex = prefixIndex;
        // Chosen by op and not by the byte at pc, so replaced and prefixed opcodes reach the right
        // step. sp, objReg and length are read back, while fp, script, pc and end are not, so a
        // step can't move to another frame.
        ok = kSteps[op](cx, regs);
        sp = regs.sp;
        objReg = regs.objReg;
        length = regs.length;
        // A call may have changed the branch callback.
        onBranch = cx->branchCallback;
        if (!ok)
            goto failure;

    advance:
        pc += length;
        continue;

    failure:
        if (cx->throwing)
            JsExn_noteThrowSite(cx, script, pc);
        // A pending exception may be caught by a try note of this frame.
        if (cx->throwing && (inlineCount > 0 || mark != nullptr)) {
            // Only pc moves: sp keeps its height, and the exception stays pending until the
            // handler's pushException takes it. An entry frame whose stack came from outside this
            // run is not searched, and its failure goes to the caller.
            if (std::uint8_t* handler = catchFor(script, pc)) {
                pc = handler;
                ok = true;
                goto nextInstruction;
            }
        }
        // Fall into the end of the frame with ok false.

    endOfFrame:
        if (inlineCount > 0) {
            // Return from an inline frame into its caller's call instruction.
            fp = leaveInlineFrame(cx, fp, &currentVersion, &ok);
            sp = fp->sp;
            script = fp->script;
            // The saved pc is that of the call, so success steps over it, while a failure below
            // searches the caller's try notes at that place. An exception thus unwinds one inline
            // frame at a time until a handler is found or the entry frame ends.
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
        // The stack this run allocated is released and stackBase is nulled, so a later run of the
        // frame allocates afresh. A stack from elsewhere is kept, and its owner gets the final sp.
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
    // Put back only if the version is still the one this run set; a change made by a called
    // function outlives the run.
    if (cx->version == currentVersion && currentVersion != entryVersion)
        JsContext_setVersionWord(cx, entryVersion);
    --cx->interpLevel;
    return ok;

#undef ATOM_INDEX
#undef FAIL
#undef CHECK
#undef SYNC_SP
#undef BRANCH_BACK
}

// ===========================================================================
// Element keys, uncaught exceptions

bool JsInterp_elementKeyToId(JsContext* cx, JsValue key, JsId* idp)
{
    // The key goes by its text, so true and "true" name the same property. If either step fails,
    // *idp is left untouched.
    JsString* s = JsString_fromValue(cx, key);
    if (s == nullptr)
        return false;
    JsAtom* atom = JsAtom_atomizeString(cx, s, 0);
    if (atom == nullptr)
        return false;
    *idp = JsId_fromAtom(atom);
    return true;
}

// Records where the pending exception was thrown, for the report. failure calls this again for
// each frame that the exception unwinds through; because the value is unchanged and the site is
// set, the innermost place is kept. pushException resets the site.
void JsExn_noteThrowSite(JsContext* cx, JsScript* script, const std::uint8_t* pc)
{
    // A finally block that rethrows keeps the first site of its exception.
    if (cx->throwSiteSet && cx->throwSiteValue == cx->exception)
        return;
    cx->throwSiteSet = true;
    cx->throwSiteValue = cx->exception;
    cx->throwSiteLine = JsScript_pcToLineNumber(cx, script, pc);
    const char* name = script->fileName;
    // The copy already held has the same text, so a throw from the same script allocates nothing.
    if (cx->throwSiteFile != nullptr && name != nullptr && std::strcmp(cx->throwSiteFile, name) == 0)
        return;
    // The context owns this string, so the old copy is freed before the pointer is replaced.
    Js_free(cx, cx->throwSiteFile);
    // Without memory for the name the report names no file.
    cx->throwSiteFile = name != nullptr ? Js_tablesStrdup(cx->runtime->moduleTables, name) : nullptr;
}

// Turns the pending exception into an error report and clears it. Gives true when nothing was
// pending, and false only if the stack segment can't be had, in which case the exception is still
// pending.
bool JsExn_reportUncaught(JsContext* cx)
{
    if (!cx->throwing)
        return true;
    JsValue exception = cx->exception;
    void* mark = nullptr;
    JsValue* segment = nullptr;
    // Converting an object can run scripts, so the object is held in a stack segment for that
    // time, and the string made from it joins it in the next slot.
    if (JsInterp_isNonNullObject(exception)) {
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
    // The name now belongs to the local siteFile. If the pointer stayed here, a throw during the
    // conversion could free it.
    cx->throwSiteFile = nullptr;
    JsString* s = JsString_fromValue(cx, exception);
    const char* text = nullptr;
    if (s != nullptr) {
        if (segment != nullptr)
            segment[1] = JsValue_fromString(s);
        text = JsString_getBytes(cx, s);
    }
    // Covers both a failed conversion and a string whose bytes could not be had, so the report has
    // text either way.
    if (text == nullptr)
        text = "unknown (can't convert to string)";
    // A conversion that threw leaves its own exception pending; it is dropped in favour of the
    // original one.
    cx->throwing = false;
    // Frees a name recorded during the conversion before the saved one takes its place again;
    // otherwise that copy would leak.
    Js_free(cx, cx->throwSiteFile);
    cx->throwSiteSet = siteSet;
    cx->throwSiteLine = siteLine;
    cx->throwSiteFile = siteFile;
    // The reporter sees the uncaught exception as the context's exception,
    // not a value the conversion's scripts threw and caught meanwhile.
    cx->exception = exception;
    Js_reportErrorFlagsNumber(cx, JsReport_exception, kLookup, nullptr, JsError_uncaughtException, text);
    Js_clearPendingException(cx);
    // Popped after the report, because text may point into the string that the segment holds.
    if (segment != nullptr)
        JsStack_pop(cx, mark);
    return true;
}
