// The opcode table, instruction lengths and the disassembler.
#include "script/engine/bytecode.h"

#include "script/engine/atom.h"
#include "script/engine/js_printf.h"
#include "script/engine/js_string.h"
#include "script/engine/runtime.h"
#include "script/engine/script.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Short names for the table's mode and flag columns.
constexpr std::uint32_t kName = JsOpMode_name;
constexpr std::uint32_t kProp = JsOpMode_property;
// Element mode has both mode bits set (0x10 | 0x20 = 0x30), so a mode is told by comparing the
// field under JsOpMode_mask, not by testing one bit.
constexpr std::uint32_t kElem = JsOpMode_element;
constexpr std::uint32_t kAssign = JsOpFlag_assigning;
constexpr std::uint32_t kDel = JsOpFlag_delete;
constexpr std::uint32_t kDec = JsOpFlag_decrement;
constexpr std::uint32_t kInc = JsOpFlag_increment;
constexpr std::uint32_t kPost = JsOpFlag_postfix;
constexpr std::uint32_t kImport = JsOpFlag_import;
constexpr std::uint32_t kForIn = JsOpFlag_forIn;
constexpr std::uint32_t kDetect = JsOpFlag_detecting;
constexpr std::uint32_t kPlace = JsOpFlag_placeholder;
constexpr std::uint32_t kLeft = JsOpFlag_leftAssoc;
constexpr std::uint32_t kDecl = JsOpFlag_declaring;
constexpr std::uint32_t kBit17 = JsOpFlag_bit17;

}  // namespace

// The same opcodes.def rows number the JsOp enum, so the row at index i describes opcode i and the
// order of the rows is the encoding. The family column is dropped here, and the stored name is the
// bare one without the JsOp_ prefix.
const JsOpcodeSpec OpcodeSpecTable[JsOp_count] = {
#define JSOP(name, length, uses, defs, precedence, format, family) {length, uses, defs, precedence, format, #name},
#include "script/engine/opcodes.def"
#undef JSOP
};

// The numbers the instruction set fixes, checked at a spread of rows: a row
// added or lost in opcodes.def moves one of them.
static_assert(JsOp_noOperation == 0 && JsOp_pushArguments == 9 && JsOp_looseEqual == 18 &&
              JsOp_looseNotEqual == 19 && JsOp_addValues == 27 && JsOp_constructObject == 35 &&
              JsOp_getProperty == 53 && JsOp_getName == 59 && JsOp_jumpByTable == 70 &&
              JsOp_pushObjectConstant == 80 && JsOp_getLocal == 86 && JsOp_convertToObject == 103 &&
              JsOp_reserved113 == 113 && JsOp_declareFunction == 125 && JsOp_jumpWide == 139 &&
              JsOp_readGlobalSlot == 154 && JsOp_pushRegExp == 160 && JsOp_reserved187 == 187 &&
              JsOp_pushInteger24 == 188 && JsOp_atomIndex24Prefix == 191);

// Rows with a positive length give it directly; the switches work it out from their own operands.
// Each path checks that its header fits before reading it, and the last line checks the whole
// instruction.
std::size_t JsBytecode_instructionLength(const std::uint8_t* pc, const std::uint8_t* end)
{
    if (pc >= end)
        return 0;
    auto available = static_cast<std::size_t>(end - pc);
    const JsOpcodeSpec& row = OpcodeSpecTable[*pc];
    std::size_t length = 0;
    if (row.length > 0) {
        length = static_cast<std::size_t>(row.length);
        // The prefix is followed by a 24-bit index and then the real opcode at pc[4], so five
        // bytes must be there before that byte is read. With a two-byte slot behind it the total
        // is 1 + 3 + 1 + 2 = 7.
        if (*pc == JsOp_atomIndex24Prefix && available >= 5 && pc[4] == JsOp_storeLocalFunction)
            length = 7;  // the slot of storeLocalFunction follows the prefix
    } else {
        switch (JsOp_kind(row.format)) {
        case JsOpKind_table16:
        case JsOpKind_table32: {
            bool wide = JsOp_kind(row.format) == JsOpKind_table32;
            // Opcode, default jump (2 or 4 bytes), low and high (2 bytes each): 7 or 9 bytes
            // before the first entry.
            std::size_t fixed = wide ? 9 : 7;
            if (available < fixed)
                return 0;
            const std::uint8_t* bounds = pc + (wide ? 5 : 3);
            std::int32_t low = JsBytecode_s16(bounds);
            std::int32_t high = JsBytecode_s16(bounds + 2);
            if (high < low - 1)
                return 0;  // low 0, high -1 is the empty table of switch (x) {}
            // One jump for each value from low to high, both included. A narrow table with low 3
            // and high 5 takes 7 + 2 * 3 = 13 bytes; the empty table takes just 7.
            length = fixed + (wide ? 4u : 2u) * static_cast<std::size_t>(high - low + 1);
            break;
        }
        case JsOpKind_lookup16:
        case JsOpKind_lookup32: {
            bool wide = JsOp_kind(row.format) == JsOpKind_lookup32;
            std::size_t fixed = wide ? 7 : 5;
            if (available < fixed)
                return 0;
            // A pair is a two-byte atom index and a jump of 2 or 4 bytes. Three pairs take 5 + 4 *
            // 3 = 17 bytes in the narrow form and 7 + 6 * 3 = 25 in the wide one.
            length = fixed + (wide ? 6u : 4u) * JsBytecode_u16(pc + (wide ? 5 : 3));
            break;
        }
        default:
            return 0;
        }
    }
    // Truncated instructions of fixed length are caught here too, which lets the disassembler read
    // immediates without further bounds checks.
    return length <= available ? length : 0;
}

// There is no end parameter, so the caller must pass a complete instruction: with uses -1 the two
// bytes after the opcode are read. An immediate of 3 gives 5.
int JsBytecode_stackUses(const std::uint8_t* pc)
{
    const JsOpcodeSpec& row = OpcodeSpecTable[*pc];
    return row.uses >= 0 ? row.uses : static_cast<int>(JsBytecode_u16(pc + 1)) + 2;
}

namespace {

// One output line in a fixed buffer. Text that does not fit is cut off, and the buffer stays
// NUL-terminated after each add.
struct Line {
    char text[256];
    std::size_t used = 0;
    void add(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (used >= sizeof text)
            return;
        va_list arguments;
        va_start(arguments, format);
        int n = std::vsnprintf(text + used, sizeof text - used, format, arguments);
        va_end(arguments);
        if (n > 0) {
            auto written = static_cast<std::size_t>(n);
            // vsnprintf returns the length the text would have had, so a cut piece must count only
            // what was stored. With used at 250 and a piece of 20, five characters fit and used
            // becomes 255, the index of the NUL.
            used += written < sizeof text - used ? written : sizeof text - used - 1;
        }
    }
};

void addAtom(JsContext* cx, JsScript* script, Line& line, unsigned index)
{
    // A bad index is printed with a question mark instead of being followed, so a damaged operand
    // does not stop the listing.
    if (index >= script->atomCount || script->atomVector == nullptr) {
        line.add(" #%u(?)", index);
        return;
    }
    JsValue key = JsAtom_key(script->atomVector[index]);
    if (JsValue_isString(key)) {
        const char* bytes = Js_getStringBytes(cx, JsValue_toString(key));
        line.add(" \"%.64s\"", bytes);
    } else if (JsValue_isInt(key)) {
        line.add(" %ld", static_cast<long>(JsValue_toInt(key)));
    } else if (JsValue_isDouble(key)) {
        // Seventeen significant digits are enough to tell any two doubles apart.
        line.add(" %.17g", *JsValue_toDoublePointer(key));
    } else {
        line.add(" #%u", index);
    }
    (void)cx;
}

}  // namespace

// Steps from instruction to instruction by the computed length, which never passes end, so the
// loop finishes exactly there. An empty script emits nothing and returns true.
bool JsBytecode_disassemble(JsContext* cx, JsScript* script, JsDisassemblyEmit emit, void* data)
{
    const std::uint8_t* end = script->code + script->length;
    for (const std::uint8_t* pc = script->code; pc < end;) {
        Line line;
        auto offset = static_cast<long>(pc - script->code);
        std::size_t length = JsBytecode_instructionLength(pc, end);
        // Without a length the start of the next instruction is unknown, so the walk has to stop
        // here.
        if (length == 0) {
            line.add("%05ld: malformed instruction (opcode %u)", offset, unsigned{*pc});
            emit(data, line.text);
            return false;
        }
        const JsOpcodeSpec& row = OpcodeSpecTable[*pc];
        line.add("%05ld:%4u  %s", offset, JsScript_pcToLineNumber(cx, script, pc), row.name);
        switch (JsOp_kind(row.format)) {
        case JsOpKind_jump16:
            // Jumps count from the first byte of their own instruction: at offset 10, an immediate
            // of -4 prints 6.
            line.add(" %ld", offset + JsBytecode_s16(pc + 1));
            break;
        case JsOpKind_jump32:
            line.add(" %ld", offset + JsBytecode_s32(pc + 1));
            break;
        case JsOpKind_atom16:
            addAtom(cx, script, line, JsBytecode_u16(pc + 1));
            break;
        case JsOpKind_u16:
        case JsOpKind_argument16:
        case JsOpKind_local16:
            line.add(" %u", JsBytecode_u16(pc + 1));
            break;
        case JsOpKind_localAtom16:
            line.add(" %u", JsBytecode_u16(pc + 1));
            addAtom(cx, script, line, JsBytecode_u16(pc + 3));
            break;
        case JsOpKind_u24:
            // This format has two meanings: pushInteger24 carries the number itself, the other
            // opcodes an atom index.
            if (*pc == JsOp_pushInteger24)
                line.add(" %u", JsBytecode_u24(pc + 1));
            else
                addAtom(cx, script, line, JsBytecode_u24(pc + 1));
            break;
        case JsOpKind_atom24Opcode:
            // The opcode behind the prefix is printed as an operand, since it is the one the
            // 24-bit index belongs to.
            line.add(" %s", OpcodeSpecTable[pc[4]].name);
            addAtom(cx, script, line, JsBytecode_u24(pc + 1));
            if (length == 7)
                line.add(" %u", JsBytecode_u16(pc + 5));
            break;
        case JsOpKind_table16:
        case JsOpKind_table32: {
            bool wide = JsOp_kind(row.format) == JsOpKind_table32;
            int width = wide ? 4 : 2;
            const std::uint8_t* p = pc + 1;
            auto read = [&](const std::uint8_t* at) { return wide ? JsBytecode_s32(at) : JsBytecode_s16(at); };
            line.add(" default %ld", offset + read(p));
            p += width;
            std::int32_t low = JsBytecode_s16(p);
            std::int32_t high = JsBytecode_s16(p + 2);
            p += 4;
            line.add(" low %d high %d", low, high);
            // Both bounds are widened from 16 bits, so the counter can pass a high of 32767
            // without overflow.
            for (std::int32_t i = low; i <= high; ++i, p += width) {
                std::int32_t jump = read(p);
                // A zero entry would lead back to the switch itself; it is left out of the text.
                if (jump != 0)
                    line.add(" %d:%ld", i, offset + jump);
            }
            break;
        }
        case JsOpKind_lookup16:
        case JsOpKind_lookup32: {
            bool wide = JsOp_kind(row.format) == JsOpKind_lookup32;
            int width = wide ? 4 : 2;
            const std::uint8_t* p = pc + 1;
            auto read = [&](const std::uint8_t* at) { return wide ? JsBytecode_s32(at) : JsBytecode_s16(at); };
            line.add(" default %ld", offset + read(p));
            p += width;
            unsigned count = JsBytecode_u16(p);
            p += 2;
            line.add(" pairs %u", count);
            // The atom index stays two bytes in both forms; only the jump widens, so the stride is
            // 4 or 6.
            for (unsigned i = 0; i < count; ++i, p += 2 + width) {
                addAtom(cx, script, line, JsBytecode_u16(p));
                line.add(":%ld", offset + read(p + 2));
            }
            break;
        }
        default:
            break;
        }
        // The text lives in this iteration's Line, so emit must copy whatever it wants to keep. A
        // long switch may arrive cut short, but pc still moves by its full length.
        emit(data, line.text);
        pc += length;
    }
    return true;
}
