// The bytecode instruction set: one-byte opcodes 0 to 191 with big-endian
// immediates, the constant table that describes each of them, the walker
// that finds instruction lengths and a disassembler for finished code.
#pragma once

#include <cstddef>
#include <cstdint>

struct JsContext;
struct JsScript;

// Opcodes, numbered by their rows in opcodes.def.
enum JsOp : std::uint8_t {
#define JSOP(name, length, uses, defs, precedence, format, family) JsOp_##name,
#include "script/engine/opcodes.def"
#undef JSOP
};

constexpr unsigned JsOp_count = 0
#define JSOP(name, length, uses, defs, precedence, format, family) +1
#include "script/engine/opcodes.def"
#undef JSOP
    ;
static_assert(JsOp_count == 192, "one-byte opcodes 0 to 191");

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
