// The bytecode instruction set: one-byte opcodes 0 to 191 with big-endian
// immediates, the constant table that describes each of them, the walker
// that finds instruction lengths and a disassembler for finished code.
#pragma once

#include <cstddef>
#include <cstdint>

struct JsContext;
struct JsScript;

enum JsOp : std::uint8_t {
    JsOp_noOperation = 0,
    JsOp_pushUndefined = 1,
    JsOp_popToResult = 2,
    JsOp_pushWithScope = 3,
    JsOp_popWithScope = 4,
    JsOp_returnTopValue = 5,
    JsOp_jump = 6,
    JsOp_jumpIfFalse = 7,
    JsOp_jumpIfTrue = 8,
    JsOp_pushArguments = 9,
    JsOp_nextKeyToArgument = 10,
    JsOp_nextKeyToLocal = 11,
    JsOp_duplicate = 12,
    JsOp_duplicatePair = 13,
    JsOp_initConstant = 14,
    JsOp_bitwiseOr = 15,
    JsOp_bitwiseXor = 16,
    JsOp_bitwiseAnd = 17,
    JsOp_looseEqual = 18,
    JsOp_looseNotEqual = 19,
    JsOp_lessThan = 20,
    JsOp_lessOrEqual = 21,
    JsOp_greaterThan = 22,
    JsOp_greaterOrEqual = 23,
    JsOp_shiftLeft = 24,
    JsOp_shiftRightSigned = 25,
    JsOp_shiftRightUnsigned = 26,
    JsOp_addValues = 27,
    JsOp_subtractValues = 28,
    JsOp_multiplyValues = 29,
    JsOp_divideValues = 30,
    JsOp_remainderValues = 31,
    JsOp_logicalNot = 32,
    JsOp_bitwiseNot = 33,
    JsOp_negateValue = 34,
    JsOp_constructObject = 35,
    JsOp_deleteName = 36,
    JsOp_deleteProperty = 37,
    JsOp_deleteElement = 38,
    JsOp_typeNameOf = 39,
    JsOp_discardToUndefined = 40,
    JsOp_preIncrementName = 41,
    JsOp_preIncrementProperty = 42,
    JsOp_preIncrementElement = 43,
    JsOp_preDecrementName = 44,
    JsOp_preDecrementProperty = 45,
    JsOp_preDecrementElement = 46,
    JsOp_postIncrementName = 47,
    JsOp_postIncrementProperty = 48,
    JsOp_postIncrementElement = 49,
    JsOp_postDecrementName = 50,
    JsOp_postDecrementProperty = 51,
    JsOp_postDecrementElement = 52,
    JsOp_getProperty = 53,
    JsOp_setProperty = 54,
    JsOp_getElement = 55,
    JsOp_setElement = 56,
    JsOp_pushBaseObject = 57,
    JsOp_callFunction = 58,
    JsOp_getName = 59,
    JsOp_pushNumberConstant = 60,
    JsOp_pushStringConstant = 61,
    JsOp_pushZero = 62,
    JsOp_pushOne = 63,
    JsOp_pushNull = 64,
    JsOp_pushThis = 65,
    JsOp_pushFalse = 66,
    JsOp_pushTrue = 67,
    JsOp_orJump = 68,
    JsOp_andJump = 69,
    JsOp_jumpByTable = 70,
    JsOp_jumpByLookup = 71,
    JsOp_strictEqual = 72,
    JsOp_strictNotEqual = 73,
    JsOp_defineNestedFunction = 74,
    JsOp_exportAllVariables = 75,
    JsOp_exportVariable = 76,
    JsOp_importAllFrom = 77,
    JsOp_importNamed = 78,
    JsOp_importKeyed = 79,
    JsOp_pushObjectConstant = 80,
    JsOp_popValue = 81,
    JsOp_toNumber = 82,
    JsOp_debuggerTrap = 83,
    JsOp_getArgument = 84,
    JsOp_setArgument = 85,
    JsOp_getLocal = 86,
    JsOp_setLocal = 87,
    JsOp_pushInteger16 = 88,
    JsOp_beginInitialiser = 89,
    JsOp_endInitialiser = 90,
    JsOp_initialiseProperty = 91,
    JsOp_initialiseElement = 92,
    JsOp_recordSharpObject = 93,
    JsOp_pushSharpObject = 94,
    JsOp_preIncrementArgument = 95,
    JsOp_preIncrementLocal = 96,
    JsOp_preDecrementArgument = 97,
    JsOp_preDecrementLocal = 98,
    JsOp_postIncrementArgument = 99,
    JsOp_postIncrementLocal = 100,
    JsOp_postDecrementArgument = 101,
    JsOp_postDecrementLocal = 102,
    JsOp_convertToObject = 103,
    JsOp_nextKeyToName = 104,
    JsOp_nextKeyToProperty = 105,
    JsOp_nextKeyToElement = 106,
    JsOp_popTwo = 107,
    JsOp_findNameScope = 108,
    JsOp_assignName = 109,
    JsOp_throwValue = 110,
    JsOp_hasProperty = 111,
    JsOp_testInstance = 112,
    JsOp_reserved113 = 113,
    JsOp_callFinally = 114,
    JsOp_returnFromFinally = 115,
    JsOp_pushException = 116,
    JsOp_resetStack = 117,
    JsOp_caseChainMarker = 118,
    JsOp_caseJump = 119,
    JsOp_defaultJump = 120,
    JsOp_callEval = 121,
    JsOp_assignForInElement = 122,
    JsOp_reserved123 = 123,
    JsOp_reserved124 = 124,
    JsOp_declareFunction = 125,
    JsOp_declareConstant = 126,
    JsOp_declareVariable = 127,
    JsOp_pushFunctionObject = 128,
    JsOp_pushNamedFunctionObject = 129,
    JsOp_bindCatchVariable = 130,
    JsOp_parenthesisMarker = 131,
    JsOp_callAsReference = 132,
    JsOp_tryBlockMarker = 133,
    JsOp_finallyBlockMarker = 134,
    JsOp_swapTop = 135,
    JsOp_getArgumentsElement = 136,
    JsOp_getArgumentsLength = 137,
    JsOp_storeLocalFunction = 138,
    JsOp_jumpWide = 139,
    JsOp_jumpIfFalseWide = 140,
    JsOp_jumpIfTrueWide = 141,
    JsOp_orJumpWide = 142,
    JsOp_andJumpWide = 143,
    JsOp_callFinallyWide = 144,
    JsOp_caseJumpWide = 145,
    JsOp_defaultJumpWide = 146,
    JsOp_jumpByTableWide = 147,
    JsOp_jumpByLookupWide = 148,
    JsOp_placeholderJump = 149,
    JsOp_placeholderPopJump = 150,
    JsOp_resumeThrowing = 151,
    JsOp_storeReturnValue = 152,
    JsOp_returnStoredValue = 153,
    JsOp_readGlobalSlot = 154,
    JsOp_writeGlobalSlot = 155,
    JsOp_preIncrementGlobalSlot = 156,
    JsOp_preDecrementGlobalSlot = 157,
    JsOp_postIncrementGlobalSlot = 158,
    JsOp_postDecrementGlobalSlot = 159,
    JsOp_pushRegExp = 160,
    JsOp_reserved161 = 161,
    JsOp_reserved162 = 162,
    JsOp_reserved163 = 163,
    JsOp_reserved164 = 164,
    JsOp_reserved165 = 165,
    JsOp_reserved166 = 166,
    JsOp_reserved167 = 167,
    JsOp_reserved168 = 168,
    JsOp_reserved169 = 169,
    JsOp_reserved170 = 170,
    JsOp_reserved171 = 171,
    JsOp_reserved172 = 172,
    JsOp_reserved173 = 173,
    JsOp_reserved174 = 174,
    JsOp_reserved175 = 175,
    JsOp_reserved176 = 176,
    JsOp_reserved177 = 177,
    JsOp_reserved178 = 178,
    JsOp_reserved179 = 179,
    JsOp_reserved180 = 180,
    JsOp_reserved181 = 181,
    JsOp_reserved182 = 182,
    JsOp_reserved183 = 183,
    JsOp_reserved184 = 184,
    JsOp_reserved185 = 185,
    JsOp_reserved186 = 186,
    JsOp_reserved187 = 187,
    JsOp_pushInteger24 = 188,
    JsOp_pushConstant24 = 189,
    JsOp_findNameScope24 = 190,
    JsOp_atomIndex24Prefix = 191,
};

constexpr unsigned JsOp_count = 192;

// Immediate kinds (format bits 0-3).
inline constexpr std::uint32_t JsOpKind_none = 0;
inline constexpr std::uint32_t JsOpKind_jump16 = 1;
inline constexpr std::uint32_t JsOpKind_atom16 = 2;
inline constexpr std::uint32_t JsOpKind_u16 = 3;
inline constexpr std::uint32_t JsOpKind_table16 = 4;
inline constexpr std::uint32_t JsOpKind_lookup16 = 5;
inline constexpr std::uint32_t JsOpKind_argument16 = 6;
inline constexpr std::uint32_t JsOpKind_local16 = 7;
inline constexpr std::uint32_t JsOpKind_localAtom16 = 8;
inline constexpr std::uint32_t JsOpKind_jump32 = 9;
inline constexpr std::uint32_t JsOpKind_table32 = 10;
inline constexpr std::uint32_t JsOpKind_lookup32 = 11;
inline constexpr std::uint32_t JsOpKind_u24 = 12;
inline constexpr std::uint32_t JsOpKind_atom24Opcode = 13;
inline constexpr std::uint32_t JsOpKind_mask = 0xF;

// Addressing modes (bits 4-5) and flags.
inline constexpr std::uint32_t JsOpMode_name = 0x10;
inline constexpr std::uint32_t JsOpMode_property = 0x20;
inline constexpr std::uint32_t JsOpMode_element = 0x30;
inline constexpr std::uint32_t JsOpMode_mask = 0x30;
inline constexpr std::uint32_t JsOpFlag_assigning = 0x40;
inline constexpr std::uint32_t JsOpFlag_delete = 0x80;
inline constexpr std::uint32_t JsOpFlag_decrement = 0x100;
inline constexpr std::uint32_t JsOpFlag_increment = 0x200;
inline constexpr std::uint32_t JsOpFlag_postfix = 0x400;
inline constexpr std::uint32_t JsOpFlag_import = 0x800;
inline constexpr std::uint32_t JsOpFlag_forIn = 0x1000;
inline constexpr std::uint32_t JsOpFlag_detecting = 0x2000;
inline constexpr std::uint32_t JsOpFlag_placeholder = 0x4000;
inline constexpr std::uint32_t JsOpFlag_leftAssoc = 0x8000;
inline constexpr std::uint32_t JsOpFlag_declaring = 0x10000;
inline constexpr std::uint32_t JsOpFlag_bit17 = 0x20000;

// One record per opcode. length -1: a switch whose length its operands
// give; uses -1: the u16 immediate plus 2 (arguments, callee, this).
struct JsOpcodeSpec {
    std::int8_t length;
    std::int8_t uses;
    std::int8_t defs;
    std::uint8_t precedence;  // nothing reads it; kept with the table
    std::uint32_t format;
    const char* name;
};

extern const JsOpcodeSpec OpcodeSpecTable[JsOp_count];

constexpr std::uint32_t JsOp_kind(std::uint32_t format) { return format & JsOpKind_mask; }

// Big-endian immediates.
inline unsigned JsBytecode_u16(const std::uint8_t* p) { return (unsigned{p[0]} << 8) | p[1]; }
inline std::int32_t JsBytecode_s16(const std::uint8_t* p) { return static_cast<std::int16_t>(JsBytecode_u16(p)); }
inline unsigned JsBytecode_u24(const std::uint8_t* p)
{
    return (unsigned{p[0]} << 16) | (unsigned{p[1]} << 8) | p[2];
}
inline std::int32_t JsBytecode_s32(const std::uint8_t* p)
{
    return static_cast<std::int32_t>((std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                     (std::uint32_t{p[2]} << 8) | p[3]);
}

// Length in bytes of the instruction at pc, reading no byte at or beyond
// end; 0 when it does not fit before end (truncated or malformed code).
std::size_t JsBytecode_instructionLength(const std::uint8_t* pc, const std::uint8_t* end);

// The stack values the instruction at pc consumes (uses -1 resolved).
int JsBytecode_stackUses(const std::uint8_t* pc);

// Disassembly of a script: one line per instruction, "offset:line  name
// operands" (atoms by index, jumps with their target offset), handed to emit
// (the text is only valid during the call). Returns false when the code is
// malformed (the last line then says where).
using JsDisassemblyEmit = void (*)(void* data, const char* line);
bool JsBytecode_disassemble(JsContext* cx, JsScript* script, JsDisassemblyEmit emit, void* data);
