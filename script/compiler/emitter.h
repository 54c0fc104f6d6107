// The code generator: bytecode sections, the modelled stack depth, statement
// records with their jump chains, source notes, try notes, jump widening and
// the tree emitter that turns parse trees into bytecode; and the compile
// entries that make scripts and function bodies from text.
#pragma once

#include "script/compiler/parser.h"

#include <cstdint>

struct JsScript;

// ---------------------------------------------------------------------------
// Code generator

// Pools "code" and "note" are the caller's (1024-byte arenas, alignment 1).
bool JsCodeGenerator_init(JsContext* cx, JsCodeGenerator* cg, ArenaPool* codeArena, ArenaPool* noteArena,
                          const char* fileName, unsigned firstLine, JsPrincipals* principals);
// Gives the pools and the context's temporary pool back to the marks taken
// at initialisation.
void JsCodeGenerator_finish(JsContext* cx, JsCodeGenerator* cg);

inline JsCodeSection* JsEmitter_section(JsCodeGenerator* cg)
{
    return cg->currentSection;
}
inline std::int32_t JsEmitter_offset(const JsCodeGenerator* cg)
{
    return static_cast<std::int32_t>(cg->currentSection->codeNext - cg->currentSection->codeStart);
}
inline std::uint8_t* JsEmitter_code(JsCodeGenerator* cg, std::int32_t offset)
{
    return cg->currentSection->codeStart + offset;
}

std::int32_t JsEmitter_ensureSpace(JsContext* cx, JsCodeGenerator* cg, unsigned op, std::uint32_t n);
std::int32_t JsEmitter_emit1(JsContext* cx, JsCodeGenerator* cg, unsigned op);
std::int32_t JsEmitter_emit3(JsContext* cx, JsCodeGenerator* cg, unsigned op, unsigned b1, unsigned b2);
std::int32_t JsEmitter_emitN(JsContext* cx, JsCodeGenerator* cg, unsigned op, std::uint32_t n);
void JsEmitter_updateStackDepth(JsContext* cx, JsCodeGenerator* cg, std::int32_t offset);

void JsEmitter_pushStatement(JsCodeGenerator* cg, JsStatementInfo* info, JsStatementType kind, std::int32_t start);
void JsEmitter_popStatement(JsCodeGenerator* cg);
bool JsEmitter_popStatementAndPatch(JsContext* cx, JsCodeGenerator* cg);
const char* JsEmitter_statementName(JsCodeGenerator* cg);
void JsEmitter_reportStatementTooLarge(JsContext* cx, JsCodeGenerator* cg);

std::int32_t JsEmitter_emitJump(JsContext* cx, JsCodeGenerator* cg, unsigned op, std::int32_t offset);
std::int32_t JsEmitter_emitBackPatchOp(JsContext* cx, JsCodeGenerator* cg, unsigned op, std::int32_t* chain);
bool JsEmitter_backPatch(JsContext* cx, JsCodeGenerator* cg, std::int32_t head, std::int32_t target, unsigned op);
std::int32_t JsEmitter_getJumpOffset(JsCodeGenerator* cg, std::int32_t pc);
bool JsEmitter_setJumpOffset(JsContext* cx, JsCodeGenerator* cg, std::int32_t pc, std::int32_t offset);
bool JsEmitter_setBackPatchDelta(JsContext* cx, JsCodeGenerator* cg, std::int32_t pc, std::int32_t delta);

// ---------------------------------------------------------------------------
// Source notes (write side; the types and readers are script.h's)

enum : unsigned {
    JsNote_if = 1,
    JsNote_ifElse = 2,
    JsNote_while = 3,
    JsNote_for = 4,
    JsNote_continue = 5,
    JsNote_var = 6,
    JsNote_pcdelta = 7,
    JsNote_assignop = 8,
    JsNote_cond = 9,
    JsNote_hidden = 11,
    JsNote_label = 13,
    JsNote_labelbrace = 14,
    JsNote_endbrace = 15,
    JsNote_break2label = 16,
    JsNote_continue2label = 17,
    JsNote_switch = 18,
    JsNote_catch = 20,
    JsNote_const = 21,
};

// Name, arity, offset bias and span dependence (1 forward, -1 backward) of a
// note type.
struct JsSourceNoteSpec {
    char name[9];
    std::int8_t arity;
    std::int8_t offsetBias;
    std::int8_t spanDependent;
};
extern const JsSourceNoteSpec SourceNoteSpecTable[JsNote_typeCount];

std::int32_t JsSourceNote_new(JsContext* cx, JsCodeGenerator* cg, unsigned type);
std::int32_t JsSourceNote_newWithOperand(JsContext* cx, JsCodeGenerator* cg, unsigned type, std::uint32_t op0);
std::int32_t JsSourceNote_newWithOperands(JsContext* cx, JsCodeGenerator* cg, unsigned type, std::uint32_t op0,
                                          std::uint32_t op1);
bool JsSourceNote_setOffset(JsContext* cx, JsCodeGenerator* cg, std::int32_t index, unsigned which,
                            std::int64_t value);
std::int32_t JsSourceNote_allocate(JsContext* cx, JsCodeGenerator* cg);
bool JsSourceNote_grow(JsContext* cx, JsCodeGenerator* cg);
// Adds delta to the main-section note at index (inserting an "xdelta" head
// before it when the head's delta would overflow); the note's new index, or
// -1 after out of memory.
std::int32_t JsSourceNote_addToDelta(JsContext* cx, JsCodeGenerator* cg, std::int32_t index, unsigned delta);
// Bytes the joined stream takes (terminator included).
std::uint32_t JsSourceNote_finalCount(const JsCodeGenerator* cg);
bool JsSourceNote_finishTaking(JsContext* cx, JsCodeGenerator* cg, std::uint8_t* buffer);
bool JsEmitter_updateLineNumberNotes(JsContext* cx, JsCodeGenerator* cg, const JsParseNode* node);

bool JsTryNote_allocate(JsContext* cx, JsCodeGenerator* cg);
JsTryNote* JsTryNote_new(JsContext* cx, JsCodeGenerator* cg, std::int32_t start, std::int32_t end,
                         std::int32_t catchStart);
void JsTryNote_finishTaking(JsContext* cx, JsCodeGenerator* cg, JsTryNote* buffer);

// ---------------------------------------------------------------------------
// Jump widening

struct JsSpanDependency {
    std::uint32_t opcodeOffset;
    std::uint32_t operandOffset;
    std::uint32_t earlierOperandOffset;
    // Odd: 1 no target yet, else 2 * (target offset + 1) + 1. Even: twice a
    // backpatch-chain link.
    std::int64_t target;
};

bool JsEmitter_buildSpanDependencyTable(JsContext* cx, JsCodeGenerator* cg);
bool JsEmitter_addSpanDependency(JsContext* cx, JsCodeGenerator* cg, std::int32_t pc, std::int32_t operandPc,
                                 std::int32_t offset);
JsSpanDependency* JsEmitter_getSpanDependency(JsCodeGenerator* cg, std::int32_t operandPc);
bool JsEmitter_widenJumps(JsContext* cx, JsCodeGenerator* cg);

// ---------------------------------------------------------------------------
// Tree emitter

bool JsEmitter_emitTree(JsContext* cx, JsCodeGenerator* cg, JsParseNode* node);
bool JsEmitter_emitFunctionBody(JsContext* cx, JsCodeGenerator* cg, JsParseNode* body, JsFunction* fun);
bool JsEmitter_bindNameToSlot(JsContext* cx, JsCodeGenerator* cg, JsParseNode* node);
bool JsEmitter_emitAtomIndexOp(JsContext* cx, unsigned op, std::uint32_t index, JsCodeGenerator* cg);
bool JsEmitter_emitAtomOp(JsContext* cx, JsParseNode* node, unsigned op, JsCodeGenerator* cg);
bool JsEmitter_emitNumber(JsContext* cx, double value, JsCodeGenerator* cg);
bool JsEmitter_checkSideEffects(JsContext* cx, JsCodeGenerator* cg, JsParseNode* node, bool* answer);
bool JsEmitter_defineCompileTimeConstant(JsContext* cx, JsCodeGenerator* cg, JsAtom* atom, JsParseNode* value);
bool JsEmitter_lookupCompileTimeConstant(JsContext* cx, JsCodeGenerator* cg, JsAtom* atom, JsValue* value);
bool JsEmitter_emitSwitch(JsContext* cx, JsCodeGenerator* cg, JsParseNode* node, JsStatementInfo* info);

// ---------------------------------------------------------------------------
// Scripts and compile entries

JsScript* JsScript_newFromCodeGenerator(JsContext* cx, JsCodeGenerator* cg, JsFunction* fun);

// Compiles a whole program over the scope chain into a script (null after a
// report).
JsScript* JsCompiler_compileScript(JsContext* cx, JsObject* obj, JsPrincipals* principals, const char16_t* chars,
                                   std::size_t length, const char* fileName, unsigned line);
// Compiles body text into fun, whose parameters are defined.
bool JsCompiler_compileFunctionBody(JsContext* cx, JsFunction* fun, JsPrincipals* principals,
                                    const char16_t* chars, std::size_t length, const char* fileName, unsigned line);
// Registers the compiler with the runtime, so that the engine's compile
// entries (Js_compileUtf16Script and the rest) can reach it.
void JsCompiler_install(JsRuntime* rt);
