// The code generator's record: bytecode sections and their growth, the
// modelled operand-stack depth, statement records and backpatch chains,
// source notes, try notes and jump widening.
#include "script/compiler/emitter.h"

#include "script/engine/js_printf.h"
#include "script/engine/module_tables.h"

#include <cstdio>
#include <cstring>

namespace {

// This lookup is passed with each error number in this file, so the two constants below are
// message numbers within its table.
JsErrorLookup const kLookup = JsContext_lookupErrorMessage;
// Takes one argument, the statement name from JsEmitter_statementName.
constexpr unsigned kTooLarge = 17;
// Takes two arguments, the file name and the bytecode offset as decimal text.
constexpr unsigned kStackUnderflow = 16;

// Bytecode operands are stored high byte first. A negative span arrives as its two's complement
// bits and only the low 16 are kept, so -2 is written as FF FE.
void putU16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

// Four-byte counterpart of putU16 for widened jumps, also high byte first. Going through unsigned
// keeps the shifts well defined for negative spans.
void putS32(std::uint8_t* p, std::int32_t v)
{
    auto u = static_cast<std::uint32_t>(v);
    p[0] = static_cast<std::uint8_t>(u >> 24);
    p[1] = static_cast<std::uint8_t>(u >> 16);
    p[2] = static_cast<std::uint8_t>(u >> 8);
    p[3] = static_cast<std::uint8_t>(u);
}

// Takes 64 bits so that callers can pass differences of grown offsets without wrapping. 32767 and
// -32768 still fit; 32768 does not.
bool fits16(std::int64_t v)
{
    return v >= -32768 && v <= 32767;
}

// An opcode without a wide form is returned unchanged, and so is one that is already wide.
// JsEmitter_widenJumps relies on that, because it calls this once per record and a switch has
// several records sharing one opcode.
unsigned wideFormOf(unsigned op)
{
    switch (op) {
    case JsOp_jump: return JsOp_jumpWide;
    case JsOp_jumpIfFalse: return JsOp_jumpIfFalseWide;
    case JsOp_jumpIfTrue: return JsOp_jumpIfTrueWide;
    case JsOp_orJump: return JsOp_orJumpWide;
    case JsOp_andJump: return JsOp_andJumpWide;
    case JsOp_callFinally: return JsOp_callFinallyWide;
    case JsOp_caseJump: return JsOp_caseJumpWide;
    case JsOp_defaultJump: return JsOp_defaultJumpWide;
    case JsOp_jumpByTable: return JsOp_jumpByTableWide;
    case JsOp_jumpByLookup: return JsOp_jumpByLookupWide;
    default: return op;
    }
}

// Indexed by the statement's kind, so the order must follow JsStatementType up to
// JsStmt_whileLoop. Two adjacent kinds share the name "finally".
constexpr const char* kStatementNames[] = {
    "block", "label", "if", "else", "switch", "with", "try", "catch", "finally", "finally", "do loop", "for",
    "for/in", "while",
};

}  // namespace

// The row index is the note type, stored in the top five bits of a note's head byte. Type 24,
// xdelta, therefore begins at 24 << 3 = 0xC0. Arity is the number of operands that follow the
// head. The last column is spanDependent: 1 measures forward from the note, -1 backward, and 0
// marks operands that jump widening leaves alone.
const JsSourceNoteSpec SourceNoteSpecTable[JsNote_typeCount] = {
    {"null", 0, 0, 0},     {"if", 0, 0, 0},        {"if-else", 1, 0, 1},   {"while", 1, 0, 1},
    {"for", 3, 1, 1},      {"continue", 0, 0, 0},  {"var", 0, 0, 0},       {"pcdelta", 1, 0, 1},
    {"assignop", 0, 0, 0}, {"cond", 1, 0, 1},      {"reserved", 0, 0, 0},  {"hidden", 0, 0, 0},
    {"pcbase", 1, 0, -1},  {"label", 1, 0, 0},     {"labelbrc", 1, 0, 0},  {"endbrace", 0, 0, 0},
    {"brk2lab", 1, 0, 0},  {"cont2lab", 1, 0, 0},  {"switch", 2, 0, 1},    {"funcdef", 1, 0, 0},
    {"catch", 1, 11, 1},   {"const", 0, 0, 0},     {"newline", 0, 0, 0},   {"setline", 1, 0, 0},
    {"xdelta", 0, 0, 0},
};

// ===========================================================================
// The record

void JsCodeGenerator_init(JsCodeGenerator* cg, JsEmitTreeHook emitTree, void* hookData)
{
    // Unlike the overload below, this form sets no arenas, marks or note capacity; it leaves them
    // zero and takes the tree hook from the caller.
    std::memset(cg, 0, sizeof *cg);
    cg->parse.flags = JsParse_compileAndEmit;
    cg->currentSection = &cg->mainSection;
    cg->emitTree = emitTree;
    cg->hookData = hookData;
}

// Marks the code, note and temporary arenas as they stand now. JsCodeGenerator_finish rolls back
// to these marks, so anything allocated from the three arenas in between lives only as long as
// this generator.
bool JsCodeGenerator_init(JsContext* cx, JsCodeGenerator* cg, ArenaPool* codeArena, ArenaPool* noteArena,
                          const char* fileName, unsigned firstLine, JsPrincipals* principals)
{
    std::memset(cg, 0, sizeof *cg);
    cg->parse.flags = JsParse_compileAndEmit;
    cg->codeArena = codeArena;
    cg->noteArena = noteArena;
    cg->codeArenaMark = JsArena_mark(codeArena);
    cg->noteArenaMark = JsArena_mark(noteArena);
    cg->tempArenaMark = JsArena_mark(&cx->tempPool);
    cg->codeArenaAt = JsArena_markArena(codeArena);
    cg->noteArenaAt = JsArena_markArena(noteArena);
    cg->tempArenaAt = JsArena_markArena(&cx->tempPool);
    cg->currentSection = &cg->mainSection;
    cg->fileName = fileName;
    cg->firstLineNumber = firstLine;
    // Both sections start on the first line. The note finishing code later compares the prolog's
    // line with firstLineNumber to learn whether the prolog moved it.
    cg->prologSection.lineNumber = cg->mainSection.lineNumber = firstLine;
    cg->principals = principals;
    // The mask is the capacity minus one, so 63 means 64 bytes. It must keep the form of a power
    // of two minus one, because JsSourceNote_allocate uses it to detect a full buffer.
    cg->prologSection.noteCapacityMask = cg->mainSection.noteCapacityMask = 63;
    cg->emitTree = JsEmitter_emitTree;
    return true;
}

// Releases the code, notes, span records and try notes together by returning each arena to its
// mark. Results must be copied out first, for example with JsSourceNote_finishTaking and
// JsTryNote_finishTaking. The generator record itself is not freed.
void JsCodeGenerator_finish(JsContext* cx, JsCodeGenerator* cg)
{
    JsArena_releaseFrom(cg->codeArena, cg->codeArenaAt, cg->codeArenaMark);
    JsArena_releaseFrom(cg->noteArena, cg->noteArenaAt, cg->noteArenaMark);
    JsArena_releaseFrom(&cx->tempPool, cg->tempArenaAt, cg->tempArenaMark);
}

// ===========================================================================
// Emission

std::int32_t JsEmitter_ensureSpace(JsContext* cx, JsCodeGenerator* cg, unsigned, std::uint32_t n)
{
    // Makes room for n more bytes in the current section and returns the offset where they will
    // start, without advancing codeNext. Growth may move the buffer, so raw pointers into the code
    // must be fetched again after this call; offsets stay valid. On failure it reports an error
    // and returns -1.
    JsCodeSection* s = cg->currentSection;
    auto length = static_cast<std::uint32_t>(s->codeNext - s->codeStart);
    if (s->codeStart == nullptr || static_cast<std::size_t>(s->codeLimit - s->codeNext) < n) {
        std::uint64_t required = std::uint64_t{length} + n;
        // The 1 GiB limit keeps offsets within a signed 32-bit integer and the rounded capacity
        // below the range of the shift.
        if (required > 0x40000000) {
            JsEmitter_reportStatementTooLarge(cx, cg);
            return -1;
        }
        // Capacities are powers of two with a floor of 256. With 250 bytes used and 10 more
        // wanted, 260 rounds up to 512.
        std::uint32_t capacity = required <= 256 ? 256u : (1u << Js_ceilingLog2(static_cast<std::uint32_t>(required)));
        void* p;
        if (s->codeStart == nullptr) {
            p = JsArena_allocateInline(cg->codeArena, capacity);
        } else {
            auto old = static_cast<std::size_t>(s->codeLimit - s->codeStart);
            // The arena call takes the old size and the increase, not the new total.
            p = JsArena_growInline(cg->codeArena, s->codeStart, old, capacity - old);
        }
        if (p == nullptr) {
            Js_reportOutOfMemory(cx);
            return -1;
        }
        // Rebase the three pointers together, since codeNext and codeLimit still refer to the old
        // block.
        s->codeStart = static_cast<std::uint8_t*>(p);
        s->codeLimit = s->codeStart + capacity;
        s->codeNext = s->codeStart + length;
    }
    return static_cast<std::int32_t>(length);
}

// Applies the stack effect of the instruction at offset in the current section. It reads the
// instruction back from the buffer, so the emit functions must write the opcode and operands
// before calling it.
void JsEmitter_updateStackDepth(JsContext* cx, JsCodeGenerator* cg, std::int32_t offset)
{
    const std::uint8_t* pc = cg->currentSection->codeStart + offset;
    unsigned op = *pc;
    if (op == JsOp_atomIndex24Prefix)
        op = pc[4];  // the prefixed instruction's own counts
    const JsOpcodeSpec& row = OpcodeSpecTable[op];
    int uses = row.uses;
    // A negative count marks an instruction whose uses depend on its 16-bit operand. With an
    // operand of 3 it pops 2 + 3 = 5 values.
    if (uses < 0)
        uses = 2 + static_cast<int>(JsBytecode_u16(pc + 1));
    // Pops are applied before pushes, so the low point of the instruction is what gets tested for
    // underflow, and maxDepth records the depth after its results are pushed.
    cg->currentDepth -= uses;
    if (cg->currentDepth < 0) {
        // Twelve bytes hold the longest 32-bit decimal, "-2147483648", and its terminator.
        char number[12];
        std::snprintf(number, sizeof number, "%d", static_cast<int>(offset));
        // Underflow is raised as a warning and emission goes on; this function has no failure
        // result.
        Js_reportErrorFlagsNumber(cx, JsReport_warning, kLookup, nullptr, kStackUnderflow,
                                  cg->fileName != nullptr ? cg->fileName : "stdin", number);
    }
    cg->currentDepth += row.defs;
    if (cg->currentDepth > static_cast<std::int32_t>(cg->maxDepth))
        cg->maxDepth = static_cast<std::uint32_t>(cg->currentDepth);
}

// Returns the offset of the new instruction, or -1 with nothing written and the depth unchanged.
std::int32_t JsEmitter_emit1(JsContext* cx, JsCodeGenerator* cg, unsigned op)
{
    std::int32_t offset = JsEmitter_ensureSpace(cx, cg, op, 1);
    if (offset >= 0) {
        *cg->currentSection->codeNext++ = static_cast<std::uint8_t>(op);
        JsEmitter_updateStackDepth(cx, cg, offset);
    }
    return offset;
}

// The operand bytes are stored before the depth update because a variable-use opcode takes its
// count from them.
std::int32_t JsEmitter_emit3(JsContext* cx, JsCodeGenerator* cg, unsigned op, unsigned b1, unsigned b2)
{
    std::int32_t offset = JsEmitter_ensureSpace(cx, cg, op, 3);
    if (offset >= 0) {
        std::uint8_t* p = cg->currentSection->codeNext;
        p[0] = static_cast<std::uint8_t>(op);
        p[1] = static_cast<std::uint8_t>(b1);
        p[2] = static_cast<std::uint8_t>(b2);
        cg->currentSection->codeNext = p + 3;
        JsEmitter_updateStackDepth(cx, cg, offset);
    }
    return offset;
}

// Emits an opcode with n zeroed operand bytes for the caller to fill in. The stack effect is
// computed here, while the operands are still zero, so an opcode with a variable use count is
// charged for a count of 0, that is 2 uses.
std::int32_t JsEmitter_emitN(JsContext* cx, JsCodeGenerator* cg, unsigned op, std::uint32_t n)
{
    std::int32_t offset = JsEmitter_ensureSpace(cx, cg, op, n + 1);
    if (offset >= 0) {
        std::uint8_t* p = cg->currentSection->codeNext;
        p[0] = static_cast<std::uint8_t>(op);
        std::memset(p + 1, 0, n);
        cg->currentSection->codeNext = p + 1 + n;
        JsEmitter_updateStackDepth(cx, cg, offset);
    }
    return offset;
}

// ===========================================================================
// Statements

void JsEmitter_pushStatement(JsCodeGenerator* cg, JsStatementInfo* info, JsStatementType kind, std::int32_t start)
{
    // Links the caller's record into the statement stack without copying it, so info must stay
    // alive until it is popped. A chain head of -1 means an empty chain, which is where
    // JsEmitter_backPatch stops.
    info->kind = kind;
    info->continueTarget = start;
    info->breakChain = info->continueChain = info->finallyCallChain = info->catchExitChain = -1;
    info->labelAtom = nullptr;
    info->enclosing = cg->parse.topStatement;
    cg->parse.topStatement = info;
}

// Only unlinks the top statement and patches nothing. The stack must not be empty.
void JsEmitter_popStatement(JsCodeGenerator* cg)
{
    cg->parse.topStatement = cg->parse.topStatement->enclosing;
}

// Breaks are sent to the current end of the code and continues to continueTarget, so call this
// once the whole statement has been emitted. The statement is popped only after both chains are
// patched; on failure it stays on the stack.
bool JsEmitter_popStatementAndPatch(JsContext* cx, JsCodeGenerator* cg)
{
    JsStatementInfo* info = cg->parse.topStatement;
    if (!JsEmitter_backPatch(cx, cg, info->breakChain, JsEmitter_offset(cg), JsOp_jump) ||
        !JsEmitter_backPatch(cx, cg, info->continueChain, info->continueTarget, JsOp_jump))
        return false;
    JsEmitter_popStatement(cg);
    return true;
}

// Falls back to "script" when no statement is open or when its kind has no entry in the name
// table.
const char* JsEmitter_statementName(JsCodeGenerator* cg)
{
    JsStatementInfo* info = cg->parse.topStatement;
    if (info == nullptr || info->kind < 0 || info->kind > JsStmt_whileLoop)
        return "script";
    return kStatementNames[info->kind];
}

// Shared by the size limits in this file: code, notes, note operands and jump spans. It names the
// innermost open statement, so it should be called before that statement is popped.
void JsEmitter_reportStatementTooLarge(JsContext* cx, JsCodeGenerator* cg)
{
    Js_reportErrorNumber(cx, kLookup, nullptr, kTooLarge, JsEmitter_statementName(cg));
}

// ===========================================================================
// Jumps, backpatch chains and span records

namespace {

// Span records keep two kinds of value in one field, told apart by the low bit. Odd values are
// absolute targets: 10 becomes (10 + 1) * 2 + 1 = 23. Even values are twice a backpatch delta. The
// value 1 is left free to mean no target yet, since target 0 encodes as 3.
std::int64_t encodeTarget(std::int64_t target)
{
    return (target + 1) * 2 + 1;
}

}  // namespace

// Emits a jump with a 16-bit operand and returns its offset. A span that does not fit, or an
// existing span table, makes the jump's real target live in a span record, with widening left to
// JsEmitter_widenJumps.
std::int32_t JsEmitter_emitJump(JsContext* cx, JsCodeGenerator* cg, unsigned op, std::int32_t offset)
{
    // The table is built before the jump is emitted so that the scan does not meet this jump.
    // Otherwise it would be recorded twice, once by the scan and once below.
    if (!fits16(offset) && cg->spanDependencies == nullptr && !JsEmitter_buildSpanDependencyTable(cx, cg))
        return -1;
    auto bits = static_cast<std::uint32_t>(offset);
    std::int32_t pc = JsEmitter_emit3(cx, cg, op, (bits >> 8) & 0xFF, bits & 0xFF);
    if (pc < 0)
        return -1;
    // The record can be added only after the opcode is in the buffer, because
    // JsEmitter_addSpanDependency reads the opcode back.
    if (cg->spanDependencies != nullptr && !JsEmitter_addSpanDependency(cx, cg, pc, pc, offset))
        return -1;
    return pc;
}

// Links an unresolved jump into a chain threaded through the jump operands; each operand holds the
// distance back to the previous link. Starting from -1, a jump at 10 stores 11 and a following one
// at 25 stores 15. The chain head is then 25.
std::int32_t JsEmitter_emitBackPatchOp(JsContext* cx, JsCodeGenerator* cg, unsigned op, std::int32_t* chain)
{
    std::int32_t offset = JsEmitter_offset(cg);
    std::int32_t delta = offset - *chain;
    *chain = offset;
    return JsEmitter_emitJump(cx, cg, op, delta);
}

// Walks a chain from its newest jump back to its oldest, aims each at target and replaces the
// placeholder opcode with op. For jumps at 10 and 25 and target 40, the one at 25 gets 15, then 25
// - 15 = 10 gets 30, then 10 - 11 = -1 ends the walk.
bool JsEmitter_backPatch(JsContext* cx, JsCodeGenerator* cg, std::int32_t head, std::int32_t target, unsigned op)
{
    std::int32_t pc = head;
    while (pc != -1) {
        // The link must be read first, because setting the jump offset overwrites the same operand
        // or record.
        std::int32_t link = JsEmitter_getJumpOffset(cg, pc);
        // This call may build the span table in the middle of a chain. The opcode is still the
        // placeholder at that point, so the scan records the links not yet patched as deltas and
        // the rest of the walk reads them from the records.
        if (!JsEmitter_setJumpOffset(cx, cg, pc, target - pc))
            return false;
        *JsEmitter_code(cg, pc) = static_cast<std::uint8_t>(op);
        if (link <= 0)
            break;  // a broken chain; never expected
        pc -= link;
    }
    return true;
}

// Finds the record for a main-section operand; operandPc is the byte just before that operand. The
// operand itself holds the record's index, which is checked against the record before use. Returns
// null if no record matches.
JsSpanDependency* JsEmitter_getSpanDependency(JsCodeGenerator* cg, std::int32_t operandPc)
{
    const std::uint8_t* p = cg->mainSection.codeStart + operandPc + 1;
    unsigned index = JsBytecode_u16(p);
    // 65535 stands for an index too large for the 16-bit operand. That case, or a mismatch, falls
    // through to the search.
    if (index != 65535 && index < cg->spanDependencyCount &&
        cg->spanDependencies[index].earlierOperandOffset == static_cast<std::uint32_t>(operandPc))
        return &cg->spanDependencies[index];
    // Binary search works because records are appended in code order, which keeps
    // earlierOperandOffset ascending. Adding a record out of order would break this and the
    // copying in JsEmitter_widenJumps.
    std::uint32_t low = 0;
    std::uint32_t high = cg->spanDependencyCount;
    while (low < high) {
        std::uint32_t mid = low + (high - low) / 2;
        std::uint32_t at = cg->spanDependencies[mid].earlierOperandOffset;
        if (at == static_cast<std::uint32_t>(operandPc))
            return &cg->spanDependencies[mid];
        if (at < static_cast<std::uint32_t>(operandPc))
            low = mid + 1;
        else
            high = mid;
    }
    return nullptr;
}

// Returns the jump's span, or its chain delta while it is still unpatched. While a span table
// exists, a main-section operand holds a record index, so it must not be read as a span directly.
std::int32_t JsEmitter_getJumpOffset(JsCodeGenerator* cg, std::int32_t pc)
{
    if (cg->spanDependencies == nullptr || cg->currentSection != &cg->mainSection)
        return JsBytecode_s16(JsEmitter_code(cg, pc) + 1);
    JsSpanDependency* sd = JsEmitter_getSpanDependency(cg, pc);
    if (sd == nullptr)
        return JsBytecode_s16(JsEmitter_code(cg, pc) + 1);
    // Even values are chain deltas: 30 gives back 15.
    if ((sd->target & 1) == 0)
        return static_cast<std::int32_t>(sd->target / 2);
    if (sd->target == 1)
        return 0;
    // Undo encodeTarget, then make the result relative to the opcode. For a jump at 100 stored as
    // 243, the target is 120 and the span 20.
    std::int64_t target = (sd->target - 1) / 2 - 1;
    return static_cast<std::int32_t>(target - sd->opcodeOffset);
}

// Writes the span in place while no table exists and the value fits. The first span that does not
// fit builds the table, and from then on targets are stored in records until JsEmitter_widenJumps
// runs.
bool JsEmitter_setJumpOffset(JsContext* cx, JsCodeGenerator* cg, std::int32_t pc, std::int32_t offset)
{
    if (cg->spanDependencies == nullptr) {
        if (fits16(offset)) {
            putU16(JsEmitter_code(cg, pc) + 1, static_cast<std::uint32_t>(offset));
            return true;
        }
        if (!JsEmitter_buildSpanDependencyTable(cx, cg))
            return false;
    }
    JsSpanDependency* sd = JsEmitter_getSpanDependency(cg, pc);
    if (sd == nullptr) {
        JsEmitter_reportStatementTooLarge(cx, cg);
        return false;
    }
    // The base is the opcode's offset, not the operand's, so switch cases are measured from the
    // start of their switch.
    sd->target = encodeTarget(std::int64_t{sd->opcodeOffset} + offset);
    return true;
}

// Stores a chain delta rather than a final span, so the record form is the even one. With a table
// active, 15 is stored as 30 and JsEmitter_getJumpOffset returns 15 again.
bool JsEmitter_setBackPatchDelta(JsContext* cx, JsCodeGenerator* cg, std::int32_t pc, std::int32_t delta)
{
    if (cg->spanDependencies == nullptr && delta < 32767) {
        putU16(JsEmitter_code(cg, pc) + 1, static_cast<std::uint32_t>(delta));
        return true;
    }
    // Keep large deltas out of the records so that chain distances stay within 32-bit offsets.
    if (delta >= 0x40000000) {
        JsEmitter_reportStatementTooLarge(cx, cg);
        return false;
    }
    if (cg->spanDependencies == nullptr && !JsEmitter_buildSpanDependencyTable(cx, cg))
        return false;
    JsSpanDependency* sd = JsEmitter_getSpanDependency(cg, pc);
    if (sd == nullptr) {
        JsEmitter_reportStatementTooLarge(cx, cg);
        return false;
    }
    sd->target = std::int64_t{delta} * 2;
    return true;
}

// Appends one record for one jump operand in the main section. pc is the opcode and operandPc the
// byte before the operand; they are equal for a plain jump and differ for the entries of a switch.
// Calls must come in ascending operandPc order.
bool JsEmitter_addSpanDependency(JsContext* cx, JsCodeGenerator* cg, std::int32_t pc, std::int32_t operandPc,
                                 std::int32_t offset)
{
    std::uint32_t index = cg->spanDependencyCount;
    if (index == 0xFFFFFFFFu) {
        JsEmitter_reportStatementTooLarge(cx, cg);
        return false;
    }
    // The capacity is not stored but follows from the count: 256 at first, then doubled whenever
    // the count reaches 256, 512, 1024 and so on. An allocation made elsewhere must keep to the
    // same schedule.
    if (index == 0 || (index >= 256 && (index & (index - 1)) == 0)) {
        std::size_t count = index == 0 ? 256 : std::size_t{index} * 2;
        std::size_t bytes = count * sizeof(JsSpanDependency);
        void* p = index == 0 ? JsArena_allocateInline(&cx->tempPool, bytes)
                             : JsArena_growInline(&cx->tempPool, cg->spanDependencies,
                                                  std::size_t{index} * sizeof(JsSpanDependency),
                                                  bytes - std::size_t{index} * sizeof(JsSpanDependency));
        if (p == nullptr) {
            Js_reportOutOfMemory(cx);
            return false;
        }
        // Growth may move the array, so a JsSpanDependency pointer obtained earlier must not be
        // used after this.
        cg->spanDependencies = static_cast<JsSpanDependency*>(p);
    }
    JsSpanDependency* sd = &cg->spanDependencies[index];
    sd->opcodeOffset = static_cast<std::uint32_t>(pc);
    sd->operandOffset = sd->earlierOperandOffset = static_cast<std::uint32_t>(operandPc);
    unsigned op = cg->mainSection.codeStart[pc];
    // A placeholder opcode is still in a backpatch chain, so its operand is a delta and not a
    // span. Marking it as a target would make the chain unreadable.
    if ((OpcodeSpecTable[op].format & JsOpFlag_placeholder) != 0) {
        if (offset > 0x3FFFFFFF || offset < 0) {
            JsEmitter_reportStatementTooLarge(cx, cg);
            return false;
        }
        sd->target = std::int64_t{offset} * 2;
    } else {
        // A span of 0 is taken as not yet set. Otherwise pc 100 with span 20 becomes the encoded
        // target 120, which is 243.
        sd->target = offset != 0 ? encodeTarget(std::int64_t{pc} + offset) : 1;
    }
    // The span now lives in the record, so the operand is reused to hold the record's index. Until
    // JsEmitter_widenJumps writes the real spans back, these code bytes cannot be executed.
    putU16(cg->mainSection.codeStart + operandPc + 1, index < 65535 ? index : 65535u);
    cg->spanDependencyCount = index + 1;
    return true;
}

// Switches from spans held in the code to span records by scanning the main section for 16-bit
// jump operands. It is called when some span no longer fits, and it refuses if another section is
// current, since records describe main-section code only.
bool JsEmitter_buildSpanDependencyTable(JsContext* cx, JsCodeGenerator* cg)
{
    JsCodeSection* s = &cg->mainSection;
    if (cg->currentSection != s) {
        JsEmitter_reportStatementTooLarge(cx, cg);
        return false;
    }
    // A placeholder record so that an empty scan still makes the table.
    std::uint8_t* end = s->codeNext;
    // Code before unscannedOffset was already finished by an earlier JsEmitter_widenJumps and
    // holds real spans and possibly wide forms, so it must not be recorded again.
    std::uint8_t* pc = s->codeStart + cg->unscannedOffset;
    bool any = false;
    while (s->codeStart != nullptr && pc < end) {
        // A length of 0 means no complete instruction could be measured here, and the scan stops.
        std::size_t length = JsBytecode_instructionLength(pc, end);
        if (length == 0)
            break;
        const JsOpcodeSpec& row = OpcodeSpecTable[*pc];
        auto at = static_cast<std::int32_t>(pc - s->codeStart);
        switch (JsOp_kind(row.format)) {
        case JsOpKind_jump16:
            // The span is read as an argument, before the call replaces the operand with an index.
            if (!JsEmitter_addSpanDependency(cx, cg, at, at, JsBytecode_s16(pc + 1)))
                return false;
            any = true;
            break;
        case JsOpKind_table16: {
            if (!JsEmitter_addSpanDependency(cx, cg, at, at, JsBytecode_s16(pc + 1)))
                return false;
            // Layout after the opcode: default span, low, high, then one 16-bit span for each
            // value from low to high. Low 3 and high 5 give three entries, at offsets 7, 9 and 11
            // from the opcode.
            std::int32_t low = JsBytecode_s16(pc + 3);
            std::int32_t high = JsBytecode_s16(pc + 5);
            // One less than the first entry's offset, because a record's operand starts one byte
            // after operandPc.
            std::int32_t operand = at + 6;
            for (std::int32_t i = low; i <= high; ++i, operand += 2) {
                if (!JsEmitter_addSpanDependency(cx, cg, at, operand,
                                                 JsBytecode_s16(s->codeStart + operand + 1)))
                    return false;
            }
            any = true;
            break;
        }
        case JsOpKind_lookup16: {
            if (!JsEmitter_addSpanDependency(cx, cg, at, at, JsBytecode_s16(pc + 1)))
                return false;
            // Here a count follows the default span, and then four-byte pairs with the span in the
            // second half. The first span is thus 7 bytes from the opcode and the next 11.
            unsigned count = JsBytecode_u16(pc + 3);
            std::int32_t operand = at + 6;
            for (unsigned i = 0; i < count; ++i, operand += 4) {
                if (!JsEmitter_addSpanDependency(cx, cg, at, operand,
                                                 JsBytecode_s16(s->codeStart + operand + 1)))
                    return false;
            }
            any = true;
            break;
        }
        default:
            break;
        }
        pc += length;
    }
    // Other functions test the pointer, not the count, to see whether the table is active, so it
    // must not stay null after success. The 256 entries match the first step in
    // JsEmitter_addSpanDependency.
    if (!any && cg->spanDependencies == nullptr) {
        // No jump yet: an empty array still marks the table as active.
        void* p = JsArena_allocateInline(&cx->tempPool, 256 * sizeof(JsSpanDependency));
        if (p == nullptr) {
            Js_reportOutOfMemory(cx);
            return false;
        }
        cg->spanDependencies = static_cast<JsSpanDependency*>(p);
        cg->spanDependencyCount = 0;
    }
    return true;
}

namespace {

// Main-section offsets from before widening to after: every widened record
// before x adds two bytes.
struct Growth {
    // For a plain jump or a switch's default this is the opcode's own offset; for a switch entry
    // it lies inside the instruction.
    const std::uint32_t* widenedAt;  // earlierOperandOffset of widened records, ascending
    std::uint32_t count;
    // Counts by binary search the widened records strictly before x. With a jump widened at 10,
    // offset 10 stays 10, since an instruction does not move its own opcode, while offset 13
    // becomes 15.
    std::int64_t operator()(std::int64_t x) const
    {
        std::uint32_t low = 0;
        std::uint32_t high = count;
        while (low < high) {
            std::uint32_t mid = low + (high - low) / 2;
            if (static_cast<std::int64_t>(widenedAt[mid]) < x)
                low = mid + 1;
            else
                high = mid;
        }
        return x + 2 * std::int64_t{low};
    }
};

// Gives the absolute target in old offsets, or -1 for a chain delta or an unset jump. Such records
// do not cause widening and are written out with span 0.
std::int64_t targetOf(const JsSpanDependency& sd)
{
    if ((sd.target & 1) == 0 || sd.target == 1)
        return -1;
    return (sd.target - 1) / 2 - 1;
}

// Writes a note head and its operands at the end of the section's stream.
bool appendRawNote(JsContext* cx, JsCodeGenerator* cg, std::uint32_t delta, unsigned type,
                   const std::uint32_t* operands)
{
    // A note head has three bits for its delta, so larger distances are carried by leading xdelta
    // bytes of up to 63 each. A distance of 70 becomes one xdelta of 63 and a head with delta 7.
    while (delta >= 8) {
        std::uint32_t step = delta < 63 ? delta : 63;
        std::int32_t at = JsSourceNote_allocate(cx, cg);
        if (at < 0)
            return false;
        cg->currentSection->noteBytes[at] = static_cast<std::uint8_t>(0xC0 | step);
        delta -= step;
    }
    std::int32_t at = JsSourceNote_allocate(cx, cg);
    if (at < 0)
        return false;
    cg->currentSection->noteBytes[at] = static_cast<std::uint8_t>((type << 3) | delta);
    for (int i = 0; i < SourceNoteSpecTable[type].arity; ++i) {
        std::uint32_t v = operands[i];
        // Small operands take one byte. Larger ones take three, with the top bit of the first as
        // the marker: 300 is written 80 01 2C.
        if (v < 128) {
            std::int32_t b = JsSourceNote_allocate(cx, cg);
            if (b < 0)
                return false;
            cg->currentSection->noteBytes[b] = static_cast<std::uint8_t>(v);
        } else {
            for (int k = 0; k < 3; ++k) {
                std::int32_t b = JsSourceNote_allocate(cx, cg);
                if (b < 0)
                    return false;
                cg->currentSection->noteBytes[b] = static_cast<std::uint8_t>(
                    k == 0 ? (0x80 | (v >> 16)) : k == 1 ? ((v >> 8) & 0xFF) : (v & 0xFF));
            }
        }
    }
    return true;
}

}  // namespace

// Turns span records back into real operands, gives the wide form to instructions whose spans
// exceed 16 bits, and moves the main section's notes and the try notes to match. Offsets into the
// main section held elsewhere are not adjusted, so they may be stale afterwards. The span table is
// dropped whether this succeeds or fails.
bool JsEmitter_widenJumps(JsContext* cx, JsCodeGenerator* cg)
{
    JsCodeSection* s = &cg->mainSection;
    std::uint32_t count = cg->spanDependencyCount;
    JsSpanDependency* records = cg->spanDependencies;
    bool ok = true;
    std::uint32_t* widenedAt = nullptr;
    std::uint8_t* wideInstruction = nullptr;  // per record: its instruction widens
    std::uint8_t* newCode = nullptr;
    if (count > 0) {
        widenedAt = static_cast<std::uint32_t*>(Js_alloc(cx, sizeof(std::uint32_t) * count));
        wideInstruction = static_cast<std::uint8_t*>(Js_alloc(cx, count));
        if (widenedAt == nullptr || wideInstruction == nullptr)
            ok = false;
    }
    std::uint32_t widened = 0;
    if (ok && count > 0) {
        std::memset(wideInstruction, 0, count);
        // Passes until nothing more widens: spans measured with the growth
        // of the instructions widened so far.
        for (bool changed = true; changed;) {
            changed = false;
            // Growth is fixed for one pass and recomputed after it. Suppose a jump spans 32766
            // bytes and another jump inside that range widens: the span becomes 32768, and the
            // next pass widens the outer jump too. A widened instruction is not narrowed again, so
            // the passes must end.
            Growth growth{widenedAt, widened};
            for (std::uint32_t i = 0; i < count;) {
                std::uint32_t first = i;
                std::uint32_t opcodeOffset = records[i].opcodeOffset;
                std::uint32_t last = i;
                // Records of one instruction are adjacent and share its opcode offset. They are
                // treated as a group because a switch has one operand width for its default and
                // its entries, so one far entry widens them together.
                while (last + 1 < count && records[last + 1].opcodeOffset == opcodeOffset)
                    ++last;
                i = last + 1;
                if (wideInstruction[first] != 0)
                    continue;
                bool wide = false;
                for (std::uint32_t r = first; r <= last && !wide; ++r) {
                    std::int64_t target = targetOf(records[r]);
                    if (target >= 0 && !fits16(growth(target) - growth(opcodeOffset)))
                        wide = true;
                }
                if (!wide)
                    continue;
                for (std::uint32_t r = first; r <= last; ++r)
                    wideInstruction[r] = 1;
                changed = true;
            }
            if (changed) {
                // Rebuilding the list from the flags in record order keeps it ascending, as the
                // search in Growth requires.
                widened = 0;
                for (std::uint32_t r = 0; r < count; ++r) {
                    if (wideInstruction[r] != 0)
                        widenedAt[widened++] = records[r].earlierOperandOffset;
                }
            }
        }
    }
    // This final mapping serves the code, the source notes and the try notes, so the three agree
    // on where each old offset went.
    Growth growth{widenedAt, widened};
    auto oldLength = static_cast<std::uint32_t>(s->codeNext - s->codeStart);
    std::uint32_t totalGrowth = 2 * widened;
    if (ok && count > 0) {
        // The new code is built in a separate buffer, because the old bytes are still being read
        // and the result may be longer.
        newCode = static_cast<std::uint8_t*>(Js_alloc(cx, std::size_t{oldLength} + totalGrowth + 1));
        if (newCode == nullptr)
            ok = false;
    }
    if (ok && count > 0) {
        // Copy the code, writing every recorded operand in its final form.
        std::uint32_t from = 0;
        std::uint32_t to = 0;
        // Copy the bytes up to each operand, write the operand, and skip the two old bytes that
        // held the record index. This needs the records in ascending order, or the length operand
        // - from would wrap.
        for (std::uint32_t r = 0; r < count; ++r) {
            const JsSpanDependency& sd = records[r];
            std::uint32_t operand = sd.earlierOperandOffset + 1;
            std::memcpy(newCode + to, s->codeStart + from, operand - from);
            to += operand - from;
            from = operand + 2;
            std::int64_t target = targetOf(sd);
            // Both ends are mapped to new offsets, so the span includes growth between them. A
            // wide jump at 10 to old offset 40, with nothing else widened, gets 42 - 10 = 32.
            std::int64_t span = target >= 0 ? growth(target) - growth(sd.opcodeOffset) : 0;
            if (wideInstruction[r] != 0) {
                putS32(newCode + to, static_cast<std::int32_t>(span));
                to += 4;
            } else {
                putU16(newCode + to, static_cast<std::uint32_t>(span));
                to += 2;
            }
        }
        std::memcpy(newCode + to, s->codeStart + from, oldLength - from);
        // Opcodes are replaced in the copy, at their new positions. The old code still has the
        // narrow forms if a later step fails to get memory.
        for (std::uint32_t r = 0; r < count; ++r) {
            if (wideInstruction[r] != 0) {
                std::uint8_t* op = newCode + growth(records[r].opcodeOffset);
                *op = static_cast<std::uint8_t>(wideFormOf(*op));
            }
        }
        if (totalGrowth > 0) {
            // JsEmitter_ensureSpace works on the current section, so the main section is selected
            // for the call and the old choice restored.
            JsCodeSection* saved = cg->currentSection;
            cg->currentSection = s;
            s->codeNext = s->codeStart + oldLength;
            if (JsEmitter_ensureSpace(cx, cg, JsOp_noOperation, totalGrowth) < 0)
                ok = false;
            cg->currentSection = saved;
        }
        // The copy back is needed even when nothing widened, because the operands in the section
        // still hold record indexes instead of spans.
        if (ok) {
            std::memcpy(s->codeStart, newCode, std::size_t{oldLength} + totalGrowth);
            s->codeNext = s->codeStart + oldLength + totalGrowth;
        }
    }
    if (ok && totalGrowth > 0 && s->noteBytes != nullptr) {
        // Rewrite the main section's notes with moved offsets and spans.
        std::uint32_t noteCount = s->noteCount;
        // The notes are re-encoded into the same buffer they are read from, and longer deltas or
        // operands can overtake the read position, so they are read from a copy.
        auto* copy = static_cast<std::uint8_t*>(Js_alloc(cx, noteCount + 1));
        if (copy == nullptr) {
            ok = false;
        } else {
            std::memcpy(copy, s->noteBytes, noteCount);
            copy[noteCount] = 0;
            // Restart the stream so that appendRawNote, which allocates through the current
            // section, writes it again from the beginning.
            s->noteCount = 0;
            JsCodeSection* saved = cg->currentSection;
            cg->currentSection = s;
            std::int64_t oldOffset = 0;
            std::int64_t lastNew = 0;
            std::int64_t pendingOld = 0;
            for (std::uint32_t i = 0; ok && i < noteCount;) {
                const std::uint8_t* note = copy + i;
                unsigned type = JsSourceNote_type(note);
                // Deltas are relative to the previous note, so the old offset is a running sum
                // that includes xdelta bytes.
                oldOffset += JsSourceNote_delta(note);
                std::size_t length = JsSourceNote_length(note);
                i += static_cast<std::uint32_t>(length);
                // The distance of an xdelta is already in the sum. appendRawNote produces new ones
                // as the moved offsets require.
                if (type == JsNote_xdelta)
                    continue;
                // Three is the largest arity in SourceNoteSpecTable; a row with more operands
                // needs a larger array.
                std::uint32_t operands[3] = {0, 0, 0};
                const JsSourceNoteSpec& row = SourceNoteSpecTable[type];
                std::int64_t newOffset = growth(oldOffset);
                for (int k = 0; k < row.arity; ++k) {
                    std::uint32_t v = JsSourceNote_getOffset(note, static_cast<unsigned>(k));
                    // Zero is the value of an operand that was not set, so it stays zero.
                    if (row.spanDependent != 0 && v != 0) {
                        std::int64_t base = oldOffset + row.offsetBias;
                        std::int64_t oldTarget = base + std::int64_t{v} * row.spanDependent;
                        // Map both ends and measure again. A forward operand of 20 at offset 10
                        // points to 30; with a jump at 12 widened, the end moves to 32 and the
                        // operand becomes 22. Multiplying by spanDependent again keeps a backward
                        // operand positive.
                        std::int64_t moved = (growth(oldTarget) - (newOffset + row.offsetBias)) * row.spanDependent;
                        v = static_cast<std::uint32_t>(moved);
                    }
                    operands[k] = v;
                }
                ok = appendRawNote(cx, cg, static_cast<std::uint32_t>(newOffset - lastNew), type, operands);
                lastNew = newOffset;
                pendingOld = oldOffset;
            }
            (void)pendingOld;
            // The next note in this section measures its delta from lastNoteAt, so this has to be
            // in new offsets as well.
            s->lastNoteAt = static_cast<std::uint32_t>(growth(s->lastNoteAt));
            if (lastNew > s->lastNoteAt)
                s->lastNoteAt = static_cast<std::uint32_t>(lastNew);
            cg->currentSection = saved;
            Js_free(cx, copy);
        }
    }
    if (ok && totalGrowth > 0) {
        for (JsTryNote* tn = cg->tryNotesBase; tn != nullptr && tn < cg->tryNotesNext; ++tn) {
            std::int64_t start = growth(tn->start);
            // The end is mapped separately from the start so that the length takes in growth
            // inside the range. Start 10 and length 20 with a jump at 15 widened gives length 22.
            std::int64_t end = growth(std::int64_t{tn->start} + tn->length);
            tn->start = static_cast<std::int32_t>(start);
            tn->length = static_cast<std::int32_t>(end - start);
            if (tn->catchStart != 0)
                tn->catchStart = static_cast<std::int32_t>(growth(tn->catchStart));
        }
    }
    Js_free(cx, widenedAt);
    Js_free(cx, wideInstruction);
    Js_free(cx, newCode);
    cg->spanDependencies = nullptr;
    cg->spanDependencyCount = 0;
    cg->jumpTargetCount = 0;
    cg->jumpTargetRoot = nullptr;
    // Everything up to here is in final form. A table built later starts its scan after this
    // point.
    cg->unscannedOffset = static_cast<std::uint32_t>(s->codeNext - s->codeStart);
    return ok;
}

// ===========================================================================
// Source notes

std::int32_t JsSourceNote_allocate(JsContext* cx, JsCodeGenerator* cg)
{
    // Reserves one byte in the current section's notes and returns its index, or -1 after
    // reporting an error. The buffer may move, so callers index noteBytes afresh after each call.
    JsCodeSection* s = cg->currentSection;
    // True for an empty stream and for a full one: with mask 63, count 64 gives 0, and after
    // doubling the same count is nonzero against mask 127.
    if ((s->noteCount & s->noteCapacityMask) == 0) {
        if (s->noteBytes == nullptr) {
            void* p = JsArena_allocateInline(cg->noteArena, std::size_t{s->noteCapacityMask} + 1);
            if (p == nullptr) {
                Js_reportOutOfMemory(cx);
                return -1;
            }
            s->noteBytes = static_cast<std::uint8_t*>(p);
        } else if (!JsSourceNote_grow(cx, cg)) {
            return -1;
        }
    }
    return static_cast<std::int32_t>(s->noteCount++);
}

// Doubles the current section's note buffer. To grow another section's notes, currentSection must
// be switched around the call, as JsSourceNote_addToDelta does.
bool JsSourceNote_grow(JsContext* cx, JsCodeGenerator* cg)
{
    JsCodeSection* s = cg->currentSection;
    std::size_t size = std::size_t{s->noteCapacityMask} + 1;
    if (size >= 0x40000000) {
        JsEmitter_reportStatementTooLarge(cx, cg);
        return false;
    }
    void* p = JsArena_growInline(cg->noteArena, s->noteBytes, size, size);
    if (p == nullptr) {
        Js_reportOutOfMemory(cx);
        return false;
    }
    s->noteBytes = static_cast<std::uint8_t*>(p);
    // 63 becomes 127, which keeps the mask one below a power of two.
    s->noteCapacityMask = s->noteCapacityMask * 2 + 1;
    return true;
}

// Adds a note at the current code offset and returns the index of its head byte, not of any xdelta
// before it. That index is what JsSourceNote_setOffset expects. The operands start as zero and are
// filled in later.
std::int32_t JsSourceNote_new(JsContext* cx, JsCodeGenerator* cg, unsigned type)
{
    JsCodeSection* s = cg->currentSection;
    std::int32_t index = JsSourceNote_allocate(cx, cg);
    if (index < 0)
        return -1;
    auto offset = static_cast<std::uint32_t>(JsEmitter_offset(cg));
    std::uint32_t delta = offset - s->lastNoteAt;
    // Store the new position now, so that the next note is measured from this one.
    s->lastNoteAt = offset;
    while (delta >= 8) {
        std::uint32_t step = delta < 63 ? delta : 63;
        // The byte already reserved becomes an xdelta, and a fresh byte is taken for what is left.
        // A distance of 100 gives xdeltas of 63 and 37 and a head with delta 0.
        s->noteBytes[index] = static_cast<std::uint8_t>(0xC0 | step);
        delta -= step;
        index = JsSourceNote_allocate(cx, cg);
        if (index < 0)
            return -1;
    }
    s->noteBytes[index] = static_cast<std::uint8_t>((type << 3) | delta);
    for (int i = 0; i < SourceNoteSpecTable[type].arity; ++i) {
        std::int32_t b = JsSourceNote_allocate(cx, cg);
        if (b < 0)
            return -1;
        // A zero byte has its top bit clear, so each operand begins in the one-byte form that
        // JsSourceNote_setOffset can step over or widen.
        s->noteBytes[b] = 0;
    }
    return index;
}

std::int32_t JsSourceNote_newWithOperand(JsContext* cx, JsCodeGenerator* cg, unsigned type, std::uint32_t op0)
{
    std::int32_t index = JsSourceNote_new(cx, cg, type);
    if (index >= 0 && !JsSourceNote_setOffset(cx, cg, index, 0, op0))
        return -1;
    return index;
}

// Operand 0 may widen to three bytes when set. This is harmless to index, since the head lies
// before the bytes that move, and setting operand 1 steps over whatever width operand 0 has by
// then.
std::int32_t JsSourceNote_newWithOperands(JsContext* cx, JsCodeGenerator* cg, unsigned type, std::uint32_t op0,
                                          std::uint32_t op1)
{
    std::int32_t index = JsSourceNote_new(cx, cg, type);
    if (index >= 0 && (!JsSourceNote_setOffset(cx, cg, index, 0, op0) ||
                       !JsSourceNote_setOffset(cx, cg, index, 1, op1)))
        return -1;
    return index;
}

// Sets operand number which of the note whose head is at index in the current section. Widening an
// operand shifts the bytes after it by two, so indexes of later notes held by a caller become
// stale.
bool JsSourceNote_setOffset(JsContext* cx, JsCodeGenerator* cg, std::int32_t index, unsigned which,
                            std::int64_t value)
{
    // 0x7FFFFF is 23 bits, what three bytes can hold once the top bit is used as the width marker.
    if (value < 0 || value > 0x7FFFFF) {
        JsEmitter_reportStatementTooLarge(cx, cg);
        return false;
    }
    JsCodeSection* s = cg->currentSection;
    std::uint32_t at = static_cast<std::uint32_t>(index) + 1;
    for (unsigned i = 0; i < which; ++i)
        at += (s->noteBytes[at] & 0x80) != 0 ? 3 : 1;
    auto v = static_cast<std::uint32_t>(value);
    // An operand already in the three-byte form keeps it even for a small value, so nothing has to
    // be moved back.
    if (v > 127 || (s->noteBytes[at] & 0x80) != 0) {
        if ((s->noteBytes[at] & 0x80) == 0) {
            // Make room for the three-byte form.
            if (((s->noteCount + 1) & s->noteCapacityMask) < 2 && !JsSourceNote_grow(cx, cg))
                return false;
            std::memmove(s->noteBytes + at + 3, s->noteBytes + at + 1, s->noteCount - at - 1);
            s->noteCount += 2;
        }
        // The marker bit goes in the first byte: 300 is stored as 80 01 2C.
        s->noteBytes[at] = static_cast<std::uint8_t>(0x80 | (v >> 16));
        s->noteBytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
        s->noteBytes[at + 2] = static_cast<std::uint8_t>(v);
    } else {
        s->noteBytes[at] = static_cast<std::uint8_t>(v);
    }
    return true;
}

// Moves a main-section note and those after it further along by delta. If the note's own delta has
// no room, an xdelta is inserted before it and the note's new index, index + 1, is returned. An
// inserted byte carries six bits, so delta must be at most 63.
std::int32_t JsSourceNote_addToDelta(JsContext* cx, JsCodeGenerator* cg, std::int32_t index, unsigned delta)
{
    JsCodeSection* s = &cg->mainSection;
    std::uint8_t* note = s->noteBytes + index;
    bool extended = JsSourceNote_type(note) == JsNote_xdelta;
    unsigned base = JsSourceNote_delta(note);
    unsigned limit = extended ? 64 : 8;
    // Limits are exclusive: an ordinary note holds up to 7 and an xdelta up to 63. A note with
    // delta 3 can take 4 more in place, but not 5.
    if (base + delta < limit) {
        *note = static_cast<std::uint8_t>(extended ? (0xC0 | (base + delta)) : ((*note & ~7u) | (base + delta)));
        return index;
    }
    JsCodeSection* saved = cg->currentSection;
    cg->currentSection = s;
    bool grown = (s->noteCount & s->noteCapacityMask) != 0 || JsSourceNote_grow(cx, cg);
    cg->currentSection = saved;
    if (!grown)
        return -1;
    // Growing may have moved the buffer, so from here on the bytes are reached through
    // s->noteBytes and not through note.
    std::memmove(s->noteBytes + index + 1, s->noteBytes + index, s->noteCount - static_cast<std::uint32_t>(index));
    s->noteCount++;
    s->noteBytes[index] = static_cast<std::uint8_t>(0xC0 | (delta & 63));
    return index + 1;
}

namespace {

// Room left in the delta of the first note of a stream.
unsigned firstNoteRoom(const std::uint8_t* note)
{
    // Counterpart of the limits in JsSourceNote_addToDelta. An ordinary note with delta 3 has room
    // for 4, an xdelta of 60 has room for 3.
    return JsSourceNote_type(note) == JsNote_xdelta ? 63 - (note[0] & 63u) : 7 - (note[0] & 7u);
}

}  // namespace

// Gives the buffer size for JsSourceNote_finishTaking, including the closing zero byte. It
// predicts bytes that function will add, so it must be called before it, and a change to either
// has to be matched in the other.
std::uint32_t JsSourceNote_finalCount(const JsCodeGenerator* cg)
{
    const JsCodeSection& prolog = cg->prologSection;
    const JsCodeSection& main = cg->mainSection;
    std::uint32_t n = prolog.noteCount + main.noteCount + 1;
    auto prologLength = static_cast<std::uint32_t>(prolog.codeNext - prolog.codeStart);
    // Code between the last prolog note and the end of the prolog. Main-section deltas count from
    // the start of the main code, so this distance must be added when the two streams are joined.
    std::uint32_t gap = prologLength - prolog.lastNoteAt;
    if (prolog.noteCount > 0 && prolog.lineNumber != cg->firstLineNumber) {
        // The setline note takes up to 7 of the gap in its head, and each xdelta takes up to 63
        // more. A gap of 70 needs one xdelta, 71 needs two.
        if (gap > 7)
            n += (gap - 7 + 62) / 63;
        // One byte for the setline head and one for its operand. A line above 127 needs the
        // three-byte operand, two bytes more.
        n += 2;
        if (cg->firstLineNumber > 127)
            n += 2;
    } else if (gap > 0) {
        if (main.noteCount > 0) {
            unsigned room = firstNoteRoom(main.noteBytes);
            // The first main note absorbs what it can, and the rest is rounded up to whole
            // xdeltas.
            gap = gap > room ? gap - room : 0;
        }
        n += (gap + 62) / 63;
    }
    return n;
}

// Joins the prolog and main notes into buffer and adds a closing zero byte. It changes the
// sections while doing so, so it is meant to run once, after JsSourceNote_finalCount has given the
// buffer size.
bool JsSourceNote_finishTaking(JsContext* cx, JsCodeGenerator* cg, std::uint8_t* buffer)
{
    JsCodeSection* prolog = &cg->prologSection;
    JsCodeSection* main = &cg->mainSection;
    auto prologLength = static_cast<std::uint32_t>(prolog->codeNext - prolog->codeStart);
    if (prolog->noteCount > 0 && prolog->lineNumber != cg->firstLineNumber) {
        cg->currentSection = prolog;
        // The prolog moved to another line, so a setline returns to the first line. It is added at
        // the end of the prolog code and covers the gap itself, which leaves the main notes
        // unchanged.
        std::int32_t index = JsSourceNote_newWithOperand(cx, cg, JsNote_setline, cg->firstLineNumber);
        cg->currentSection = main;
        if (index < 0)
            return false;
    } else {
        std::uint32_t extra = prologLength - prolog->lastNoteAt;
        if (extra > 0 && main->noteCount > 0) {
            unsigned room = firstNoteRoom(main->noteBytes);
            // Fill the first main note before inserting bytes. With a gap of 6 and room for 4, the
            // note takes 4 and one xdelta carries the remaining 2, as the count predicted.
            unsigned first = extra < room ? extra : room;
            if (first > 0 && JsSourceNote_addToDelta(cx, cg, 0, first) < 0)
                return false;
            extra -= first;
            while (extra > 0) {
                unsigned step = extra < 63 ? extra : 63;
                if (JsSourceNote_addToDelta(cx, cg, 0, step) < 0)
                    return false;
                extra -= step;
            }
        }
    }
    if (prolog->noteCount > 0)
        std::memcpy(buffer, prolog->noteBytes, prolog->noteCount);
    if (main->noteCount > 0)
        std::memcpy(buffer + prolog->noteCount, main->noteBytes, main->noteCount);
    buffer[prolog->noteCount + main->noteCount] = 0;
    return true;
}

// Records a change of source line before the node's code is emitted, using whichever encoding is
// shorter.
bool JsEmitter_updateLineNumberNotes(JsContext* cx, JsCodeGenerator* cg, const JsParseNode* node)
{
    JsCodeSection* s = cg->currentSection;
    unsigned line = node->begin.line;
    // Unsigned on purpose of the test below: a step back to an earlier line wraps to a huge value
    // and so takes the setline path.
    unsigned delta = line - s->lineNumber;
    if (delta == 0)
        return true;
    s->lineNumber = line;
    if (delta < (line < 128 ? 2u : 4u)) {
        for (unsigned i = 0; i < delta; ++i) {
            if (JsSourceNote_new(cx, cg, JsNote_newline) < 0)
                return false;
        }
        return true;
    }
    return JsSourceNote_newWithOperand(cx, cg, JsNote_setline, line) >= 0;
}

// ===========================================================================
// Try notes

bool JsTryNote_allocate(JsContext* cx, JsCodeGenerator* cg)
{
    // Makes room for tryCount notes in total, so it must run after the parser has counted them and
    // before JsTryNote_new. Capacity is kept in bytes, not notes. Failure returns false without
    // reporting an error here.
    std::uint64_t needed = std::uint64_t{cg->parse.tryCount} * sizeof(JsTryNote);
    if (needed <= cg->tryNotesCapacity)
        return true;
    if (needed > 0x40000000)
        return false;
    // Space grows in steps of 64 notes. Needing 65 when 64 fit adds a whole step and gives 128.
    constexpr std::uint32_t kStep = 64 * sizeof(JsTryNote);
    if (cg->tryNotesBase == nullptr) {
        auto size = static_cast<std::uint32_t>((needed + kStep - 1) / kStep * kStep);
        void* p = JsArena_allocateInline(&cx->tempPool, size);
        if (p == nullptr)
            return false;
        cg->tryNotesBase = cg->tryNotesNext = static_cast<JsTryNote*>(p);
        cg->tryNotesCapacity = size;
        return true;
    }
    std::uint64_t more = (needed - cg->tryNotesCapacity + kStep - 1) / kStep * kStep;
    // Keep the fill position as a count, because the array may move and tryNotesNext has to be
    // rebuilt from the new base.
    std::ptrdiff_t used = cg->tryNotesNext - cg->tryNotesBase;
    void* p = JsArena_growInline(&cx->tempPool, cg->tryNotesBase, cg->tryNotesCapacity, more);
    if (p == nullptr)
        return false;
    cg->tryNotesBase = static_cast<JsTryNote*>(p);
    cg->tryNotesNext = cg->tryNotesBase + used;
    cg->tryNotesCapacity += static_cast<std::uint32_t>(more);
    return true;
}

// Takes the next slot from the space JsTryNote_allocate prepared and returns null if none is left;
// it does not grow the array. The range is passed as start and end but stored as start and length.
JsTryNote* JsTryNote_new(JsContext*, JsCodeGenerator* cg, std::int32_t start, std::int32_t end,
                         std::int32_t catchStart)
{
    if (cg->tryNotesBase == nullptr ||
        reinterpret_cast<std::uint8_t*>(cg->tryNotesNext + 1) >
            reinterpret_cast<std::uint8_t*>(cg->tryNotesBase) + cg->tryNotesCapacity)
        return nullptr;
    JsTryNote* tn = cg->tryNotesNext++;
    tn->start = start;
    tn->length = end - start;
    tn->catchStart = catchStart;
    return tn;
}

// Copies the notes and adds a closing entry, so buffer needs room for one more than the number of
// notes. With no notes, nothing is written, not even the closing entry.
void JsTryNote_finishTaking(JsContext*, JsCodeGenerator* cg, JsTryNote* buffer)
{
    std::ptrdiff_t n = cg->tryNotesNext - cg->tryNotesBase;
    if (cg->tryNotesBase == nullptr || n <= 0)
        return;
    std::memcpy(buffer, cg->tryNotesBase, sizeof(JsTryNote) * static_cast<std::size_t>(n));
    // The closing entry covers the whole main section and has catchStart 0. Its length is taken
    // from the code as it stands, so widening must be done before this.
    buffer[n].start = 0;
    buffer[n].length = static_cast<std::int32_t>(cg->mainSection.codeNext - cg->mainSection.codeStart);
    buffer[n].catchStart = 0;
}
