// The script parser: parse nodes and their recycling, the parse context, the
// compile frames, the statement stack, the recursive-descent parser of
// programs, statements, expressions and function definitions, and the
// constant folder. Each finished top-level statement goes to the code
// generator's emit hook.
#pragma once

#include "script/compiler/token_stream.h"
#include "script/engine/atom.h"
#include "script/engine/bytecode.h"
#include "script/engine/interp.h"
#include "script/engine/runtime.h"
#include "script/engine/arena.h"
#include "script/engine/script.h"

#include <cstdint>

#include "platform/pal_thread.h"

struct JsObject;
struct JsFunction;
struct JsParseNode;
struct JsPrincipals;

// Whether the opcode's format carries the left-associative flag (a run of the
// same operator becomes one list node).
inline bool JsOp_isLeftAssociative(unsigned op)
{
    return op < JsOp_count && (OpcodeSpecTable[op].format & JsOpFlag_leftAssoc) != 0;
}

// ---------------------------------------------------------------------------
// Parse nodes

enum JsParseNodeArity : std::int8_t {
    JsArity_function = -3,
    JsArity_list = -2,
    JsArity_name = -1,
    JsArity_nullary = 0,
    JsArity_unary = 1,
    JsArity_binary = 2,
    JsArity_ternary = 3,
};

// List flags.
enum : std::uint32_t {
    JsList_hasString = 1,
    JsList_hasNonLiteral = 2,
    JsList_popsValue = 4,
    JsList_forInTarget = 8,
    JsList_endsWithComma = 16,
};

struct JsParseNode {
    std::uint16_t type;  // a token type
    std::uint8_t op;
    std::int8_t arity;
    JsTokenPos begin;
    JsTokenPos end;
    std::uint32_t offset;  // the code generator's
    union {
        struct {
            JsAtom* functionAtom;
            JsParseNode* body;
            std::uint32_t bodyFlags;
            std::uint32_t bodyTryCount;
        } function;
        struct {
            JsParseNode* head;
            JsParseNode** tail;
            std::uint32_t count;
            std::uint32_t listFlags;
        } list;
        struct {
            JsAtom* atom;
            JsParseNode* expr;
            std::int32_t slot;
            std::uint32_t attrs;
        } name;
        struct {
            JsAtom* atom;
        } nullary;
        struct {
            JsParseNode* kid;
            std::int32_t num;
        } unary;
        struct {
            JsParseNode* left;
            JsParseNode* right;
        } binary;
        struct {
            JsParseNode* kid1;
            JsParseNode* kid2;
            JsParseNode* kid3;
        } ternary;
        struct {
            double number;
        } number;
        struct {
            void* unused;
            std::int32_t num;  // a sharp-variable use
        } sharp;
    } u;
    JsParseNode* next;
};

// ---------------------------------------------------------------------------
// Compile frames are interpreter frames (function, scope chain, variables
// object, flags) linked through the context's current-frame word; the
// compiler fills only those fields.

inline JsFrame* JsParser_currentFrame(JsContext* cx)
{
    return cx->frame;
}

// ---------------------------------------------------------------------------
// Statement records: pushed by the parser while it reads a statement and by
// the tree emitter while it emits one (with its jump chains).

enum JsStatementType : std::uint16_t {
    JsStmt_block = 0,
    JsStmt_label = 1,
    JsStmt_if = 2,
    JsStmt_else = 3,
    JsStmt_switch = 4,
    JsStmt_with = 5,
    JsStmt_try = 6,
    JsStmt_catch = 7,
    JsStmt_finally = 8,
    JsStmt_subroutine = 9,  // a finally body being emitted
    JsStmt_doLoop = 10,
    JsStmt_forLoop = 11,
    JsStmt_forInLoop = 12,
    JsStmt_whileLoop = 13,
};

struct JsStatementInfo {
    std::int32_t kind;
    std::int32_t continueTarget;    // section offset a continue jumps to
    std::int32_t breakChain;        // last placeholder of the chain, -1 when empty
    std::int32_t continueChain;
    std::int32_t finallyCallChain;
    std::int32_t catchExitChain;
    JsAtom* labelAtom;              // a label's name, a catch block's variable
    JsStatementInfo* enclosing;
};

// ---------------------------------------------------------------------------
// Parse context

enum : std::uint16_t {
    JsParse_compileAndEmit = 1,
    JsParse_inFunction = 2,
    JsParse_returnsValue = 4,
    JsParse_returnsVoid = 8,
    JsParse_inForInit = 16,
    JsParse_functionVsVar = 32,
    JsParse_usesNonLocals = 64,
    JsParse_heavyweight = 128,
};
constexpr std::uint16_t JsParse_keptFlags = 0x1E0;

struct JsParseContext {
    std::uint16_t flags;
    std::uint16_t globalVarCount;
    std::uint32_t tryCount;
    std::uint32_t globalUses;
    std::uint32_t loopyGlobalUses;
    JsStatementInfo* topStatement;
    JsAtomList declarations;
    JsParseNode* nodeFreeList;
    // Where this compile's stack measure starts (see JsParser_stackExhausted).
    std::uintptr_t stackBase;
};

// One growing bytecode section (prolog or main) with its source notes.
struct JsCodeSection {
    std::uint8_t* codeStart;  // null until the first instruction
    std::uint8_t* codeLimit;
    std::uint8_t* codeNext;
    std::uint8_t* noteBytes;  // null until the first note
    std::uint32_t noteCount;
    std::uint32_t noteCapacityMask;
    std::uint32_t lastNoteAt;
    std::uint32_t lineNumber;
};

struct JsSpanDependency;
struct JsJumpTarget;
struct JsCodeGenerator;
// Receives each finished top-level statement. The tree emitter is the
// normal one; tools and tests may set another to look at the folded trees
// (a null hook only parses and checks).
using JsEmitTreeHook = bool (*)(JsContext* cx, JsCodeGenerator* cg, JsParseNode* node);

struct JsCodeGenerator {
    JsParseContext parse;
    ArenaPool* codeArena;
    ArenaPool* noteArena;
    void* codeArenaMark;
    void* noteArenaMark;
    void* tempArenaMark;
    JsArena* codeArenaAt;  // the pools' current arenas at the marks
    JsArena* noteArenaAt;
    JsArena* tempArenaAt;
    JsCodeSection prologSection;
    JsCodeSection mainSection;
    JsCodeSection* currentSection;
    const char* fileName;
    std::uint32_t firstLineNumber;
    JsPrincipals* principals;
    JsAtomList atoms;
    std::int32_t currentDepth;
    std::uint32_t maxDepth;
    JsTryNote* tryNotesBase;
    JsTryNote* tryNotesNext;
    std::uint32_t tryNotesCapacity;
    JsSpanDependency* spanDependencies;
    JsJumpTarget* jumpTargetRoot;
    JsJumpTarget* jumpTargetFreeList;
    std::uint32_t spanDependencyCount;
    std::uint32_t jumpTargetCount;
    std::uint32_t unscannedOffset;
    std::uint32_t nestingLevel;
    JsAtomList compileTimeConstants;
    JsCodeGenerator* enclosing;
    JsEmitTreeHook emitTree;
    void* hookData;
};

// A generator that only hands the folded statements to emitTree (no pools,
// no code): for tools and tests that look at trees.
void JsCodeGenerator_init(JsCodeGenerator* cg, JsEmitTreeHook emitTree, void* hookData);

// Statement stack of a parse context.
void JsEmitter_pushStatement(JsParseContext* pc, JsStatementInfo* stmt, JsStatementType type);
void JsEmitter_popStatement(JsParseContext* pc);
bool JsEmitter_inWithStatement(JsParseContext* pc);
bool JsEmitter_inCatchBlock(JsParseContext* pc, JsAtom* atom);

// ---------------------------------------------------------------------------
// Errors of the parser (numbers of the compile-error reports).
enum : unsigned {
    JsError_tooMuchRecursion = 26,
    JsError_tooManyConstructorArguments = 44,
    JsError_tooManyArguments = 45,
    JsError_noNameAfterDot = 77,
    JsError_statementNotEnded = 109,
    JsError_tooManyCases = 115,
    JsError_badContinue = 123,
    JsError_returnOutsideFunction = 124,
    JsError_badAssignmentTarget = 129,
    JsError_badIncrementOperand = 130,
    JsError_syntaxError = 133,
    JsError_badSharp = 134,
    JsError_redeclaration = 155,
    JsError_constRedeclaresParameter = 164,
    JsError_tooManyLocals = 199,
    JsError_tooManyElements = 200,
};

// Stack bytes the parser, the folder and the emitter may use before they
// refuse with error 26. Sanitizer builds (the thread sanitizer's as the
// address sanitizer's, even at -O1) and unoptimised builds make every frame
// several times larger, so they get a proportionally larger budget (the
// engine's threads get stacks scaled likewise, PalThread_stackSize).
constexpr std::uint32_t JsParser_stackLimit = PalThread_buildScaled(92160, 6, 4);

// Whether stack use reached the limit: the thread's own measure when the
// thread has one, else the distance from the compile entry's mark.
bool JsParser_stackExhausted(const JsParseContext* pc);
// Reports error 26 when the stack is exhausted; false then.
bool JsParser_checkStack(JsContext* cx, JsTokenStream* ts, const JsParseContext* pc);

// ---------------------------------------------------------------------------
// Nodes

[[nodiscard]] JsParseNode* JsParser_allocateNode(JsContext* cx, JsParseContext* pc);
[[nodiscard]] JsParseNode* JsParser_newNode(JsContext* cx, JsTokenStream* ts, JsParseNodeArity arity,
                                            JsParseContext* pc);
// Pushes the node alone on the free list; its kids are released when it is
// reused. Returns its old next; null accepted.
JsParseNode* JsParser_recycleTree(JsParseNode* node, JsParseContext* pc);
// left op right, flattening chains of one left-associative operator into a
// list and adding two number literals at once; null when either is null.
[[nodiscard]] JsParseNode* JsParser_newBinaryOrList(JsContext* cx, JsTokenType type, unsigned op,
                                                    JsParseNode* left, JsParseNode* right, JsParseContext* pc);
inline void JsParser_initList(JsParseNode* node)
{
    node->arity = JsArity_list;
    node->u.list.head = nullptr;
    node->u.list.tail = &node->u.list.head;
    node->u.list.count = 0;
    node->u.list.listFlags = 0;
}
inline void JsParser_append(JsParseNode* list, JsParseNode* kid)
{
    *list->u.list.tail = kid;
    list->u.list.tail = &kid->next;
    kid->next = nullptr;
    list->u.list.count++;
}

// ---------------------------------------------------------------------------
// Compile entries

// Parses a whole program over the scope chain, handing each top-level
// statement (folded) to cg->emitTree. False after a report.
[[nodiscard]] bool JsParser_compileTokenStream(JsContext* cx, JsObject* scopeChain, JsTokenStream* ts,
                                               JsCodeGenerator* cg);
// Compiles body text (no braces) into fun, whose parameters the caller has
// defined, and makes its script. With an emitTree hook the body is only
// parsed and checked, each statement going to the hook, and no script is
// made.
[[nodiscard]] bool JsParser_compileFunctionBody(JsContext* cx, JsTokenStream* ts, JsFunction* fun,
                                                JsEmitTreeHook emitTree, void* hookData);

// Statements (programs and bodies).
JsParseNode* JsParser_statements(JsContext* cx, JsTokenStream* ts, JsParseContext* pc);
JsParseNode* JsParser_statement(JsContext* cx, JsTokenStream* ts, JsParseContext* pc);
JsParseNode* JsParser_condition(JsContext* cx, JsTokenStream* ts, JsParseContext* pc);
bool JsParser_matchLabel(JsContext* cx, JsTokenStream* ts, JsParseNode* node);
JsParseNode* JsParser_importExpression(JsContext* cx, JsTokenStream* ts, JsParseContext* pc);
JsParseNode* JsParser_functionStatement(JsContext* cx, JsTokenStream* ts, JsParseContext* pc);

// Expressions.
JsParseNode* JsParser_expression(JsContext* cx, JsTokenStream* ts, JsParseContext* pc);
JsParseNode* JsParser_assignExpression(JsContext* cx, JsTokenStream* ts, JsParseContext* pc);
JsParseNode* JsParser_unaryExpression(JsContext* cx, JsTokenStream* ts, JsParseContext* pc);
JsParseNode* JsParser_memberExpression(JsContext* cx, JsTokenStream* ts, JsParseContext* pc, bool allowCall);
JsParseNode* JsParser_primaryExpression(JsContext* cx, JsTokenStream* ts, JsParseContext* pc);
JsParseNode* JsParser_functionExpression(JsContext* cx, JsTokenStream* ts, JsParseContext* pc);

// Functions and declarations.
JsParseNode* JsParser_functionDefinition(JsContext* cx, JsTokenStream* ts, JsParseContext* pc, bool isExpression);
JsParseNode* JsParser_functionBody(JsContext* cx, JsTokenStream* ts, JsFunction* fun, JsParseContext* pc);
JsParseNode* JsParser_variables(JsContext* cx, JsTokenStream* ts, JsParseContext* pc);
// 0 control falls through, 1 ends in return or throw, 2 ends in break.
int JsParser_hasFinalReturn(const JsParseNode* node);
bool JsParser_checkFinalReturn(JsContext* cx, JsTokenStream* ts, const JsParseNode* node);
bool JsParser_reportNoReturnValue(JsContext* cx, JsTokenStream* ts);

// ---------------------------------------------------------------------------
// Constant folding

[[nodiscard]] bool JsFolder_foldConstants(JsContext* cx, JsParseNode* node, JsParseContext* pc);
bool JsFolder_containsVarStatement(const JsParseNode* node);
[[nodiscard]] bool JsFolder_convertLiteral(JsContext* cx, JsParseNode* node, JsTokenType type);
[[nodiscard]] bool JsFolder_foldBinaryNumeric(JsContext* cx, unsigned op, JsParseNode* left, JsParseNode* right,
                                              JsParseNode* node, JsParseContext* pc);

// ---------------------------------------------------------------------------
// Tree dumps (the tool and tests): one line per node, indented two spaces a
// level: type, arity, op, then the atom or number, then begin-end positions.
// Appends to *out through the callback (text, length, data).
using JsParseDumpSink = void (*)(const char* text, std::size_t length, void* data);
void JsParser_dumpTree(JsContext* cx, const JsParseNode* node, int depth, JsParseDumpSink sink, void* data);
