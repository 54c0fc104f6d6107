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

// {length, uses, defs, precedence, format, name}, by opcode.
const JsOpcodeSpec OpcodeSpecTable[JsOp_count] = {
    {1, 0, 0, 0, JsOpKind_none, "noOperation"},  // 0
    {1, 0, 1, 0, JsOpKind_none, "pushUndefined"},  // 1
    {1, 1, 0, 0, JsOpKind_none, "popToResult"},  // 2
    {1, 1, 1, 0, JsOpKind_none, "pushWithScope"},  // 3
    {1, 1, 0, 0, JsOpKind_none, "popWithScope"},  // 4
    {1, 1, 0, 0, JsOpKind_none, "returnTopValue"},  // 5
    {3, 0, 0, 0, JsOpKind_jump16, "jump"},  // 6
    {3, 1, 0, 0, JsOpKind_jump16 | kDetect, "jumpIfFalse"},  // 7
    {3, 1, 0, 0, JsOpKind_jump16, "jumpIfTrue"},  // 8
    {1, 0, 1, 12, JsOpKind_none, "pushArguments"},  // 9
    {3, 0, 1, 0, JsOpKind_argument16 | kName | kForIn, "nextKeyToArgument"},  // 10
    {3, 0, 1, 0, JsOpKind_local16 | kName | kForIn, "nextKeyToLocal"},  // 11
    {1, 1, 2, 0, JsOpKind_none, "duplicate"},  // 12
    {1, 2, 4, 0, JsOpKind_none, "duplicatePair"},  // 13
    {3, 1, 1, 1, JsOpKind_atom16 | kName | kAssign, "initConstant"},  // 14
    {1, 2, 1, 2, JsOpKind_none | kLeft, "bitwiseOr"},  // 15
    {1, 2, 1, 3, JsOpKind_none | kLeft, "bitwiseXor"},  // 16
    {1, 2, 1, 4, JsOpKind_none | kLeft, "bitwiseAnd"},  // 17
    {1, 2, 1, 5, JsOpKind_none | kDetect | kLeft, "looseEqual"},  // 18
    {1, 2, 1, 5, JsOpKind_none | kDetect | kLeft, "looseNotEqual"},  // 19
    {1, 2, 1, 6, JsOpKind_none | kLeft, "lessThan"},  // 20
    {1, 2, 1, 6, JsOpKind_none | kLeft, "lessOrEqual"},  // 21
    {1, 2, 1, 6, JsOpKind_none | kLeft, "greaterThan"},  // 22
    {1, 2, 1, 6, JsOpKind_none | kLeft, "greaterOrEqual"},  // 23
    {1, 2, 1, 7, JsOpKind_none | kLeft, "shiftLeft"},  // 24
    {1, 2, 1, 7, JsOpKind_none | kLeft, "shiftRightSigned"},  // 25
    {1, 2, 1, 7, JsOpKind_none | kLeft, "shiftRightUnsigned"},  // 26
    {1, 2, 1, 8, JsOpKind_none | kLeft, "addValues"},  // 27
    {1, 2, 1, 8, JsOpKind_none | kLeft, "subtractValues"},  // 28
    {1, 2, 1, 9, JsOpKind_none | kLeft, "multiplyValues"},  // 29
    {1, 2, 1, 9, JsOpKind_none | kLeft, "divideValues"},  // 30
    {1, 2, 1, 9, JsOpKind_none | kLeft, "remainderValues"},  // 31
    {1, 1, 1, 10, JsOpKind_none | kDetect, "logicalNot"},  // 32
    {1, 1, 1, 10, JsOpKind_none, "bitwiseNot"},  // 33
    {1, 1, 1, 10, JsOpKind_none, "negateValue"},  // 34
    {3, -1, 1, 10, JsOpKind_u16, "constructObject"},  // 35
    {3, 0, 1, 10, JsOpKind_atom16 | kName | kDel, "deleteName"},  // 36
    {3, 1, 1, 10, JsOpKind_atom16 | kProp | kDel, "deleteProperty"},  // 37
    {1, 2, 1, 10, JsOpKind_none | kElem | kDel, "deleteElement"},  // 38
    {1, 1, 1, 10, JsOpKind_none, "typeNameOf"},  // 39
    {1, 1, 1, 10, JsOpKind_none, "discardToUndefined"},  // 40
    {3, 0, 1, 10, JsOpKind_atom16 | kName | kInc, "preIncrementName"},  // 41
    {3, 1, 1, 10, JsOpKind_atom16 | kProp | kInc, "preIncrementProperty"},  // 42
    {1, 2, 1, 10, JsOpKind_none | kElem | kInc, "preIncrementElement"},  // 43
    {3, 0, 1, 10, JsOpKind_atom16 | kName | kDec, "preDecrementName"},  // 44
    {3, 1, 1, 10, JsOpKind_atom16 | kProp | kDec, "preDecrementProperty"},  // 45
    {1, 2, 1, 10, JsOpKind_none | kElem | kDec, "preDecrementElement"},  // 46
    {3, 0, 1, 10, JsOpKind_atom16 | kName | kInc | kPost, "postIncrementName"},  // 47
    {3, 1, 1, 10, JsOpKind_atom16 | kProp | kInc | kPost, "postIncrementProperty"},  // 48
    {1, 2, 1, 10, JsOpKind_none | kElem | kInc | kPost, "postIncrementElement"},  // 49
    {3, 0, 1, 10, JsOpKind_atom16 | kName | kDec | kPost, "postDecrementName"},  // 50
    {3, 1, 1, 10, JsOpKind_atom16 | kProp | kDec | kPost, "postDecrementProperty"},  // 51
    {1, 2, 1, 10, JsOpKind_none | kElem | kDec | kPost, "postDecrementElement"},  // 52
    {3, 1, 1, 11, JsOpKind_atom16 | kProp, "getProperty"},  // 53
    {3, 2, 1, 1, JsOpKind_atom16 | kProp | kAssign | kDetect, "setProperty"},  // 54
    {1, 2, 1, 11, JsOpKind_none | kElem | kLeft, "getElement"},  // 55
    {1, 3, 1, 1, JsOpKind_none | kElem | kAssign | kDetect, "setElement"},  // 56
    {1, 0, 1, 0, JsOpKind_none, "pushBaseObject"},  // 57
    {3, -1, 1, 11, JsOpKind_u16, "callFunction"},  // 58
    {3, 0, 1, 12, JsOpKind_atom16 | kName, "getName"},  // 59
    {3, 0, 1, 12, JsOpKind_atom16, "pushNumberConstant"},  // 60
    {3, 0, 1, 12, JsOpKind_atom16, "pushStringConstant"},  // 61
    {1, 0, 1, 12, JsOpKind_none, "pushZero"},  // 62
    {1, 0, 1, 12, JsOpKind_none, "pushOne"},  // 63
    {1, 0, 1, 12, JsOpKind_none, "pushNull"},  // 64
    {1, 0, 1, 12, JsOpKind_none, "pushThis"},  // 65
    {1, 0, 1, 12, JsOpKind_none, "pushFalse"},  // 66
    {1, 0, 1, 12, JsOpKind_none, "pushTrue"},  // 67
    {3, 1, 0, 0, JsOpKind_jump16 | kDetect, "orJump"},  // 68
    {3, 1, 0, 0, JsOpKind_jump16 | kDetect, "andJump"},  // 69
    {-1, 1, 0, 0, JsOpKind_table16 | kDetect, "jumpByTable"},  // 70
    {-1, 1, 0, 0, JsOpKind_lookup16 | kDetect, "jumpByLookup"},  // 71
    {1, 2, 1, 5, JsOpKind_none | kDetect, "strictEqual"},  // 72
    {1, 2, 1, 5, JsOpKind_none | kDetect, "strictNotEqual"},  // 73
    {3, 0, 0, 0, JsOpKind_atom16, "defineNestedFunction"},  // 74
    {1, 0, 0, 0, JsOpKind_none, "exportAllVariables"},  // 75
    {3, 0, 0, 0, JsOpKind_atom16 | kName, "exportVariable"},  // 76
    {1, 1, 0, 0, JsOpKind_none, "importAllFrom"},  // 77
    {3, 1, 0, 0, JsOpKind_atom16 | kProp | kImport, "importNamed"},  // 78
    {1, 2, 0, 0, JsOpKind_none | kElem | kImport, "importKeyed"},  // 79
    {3, 0, 1, 12, JsOpKind_atom16, "pushObjectConstant"},  // 80
    {1, 1, 0, 0, JsOpKind_none, "popValue"},  // 81
    {1, 1, 1, 10, JsOpKind_none, "toNumber"},  // 82
    {1, 0, 0, 0, JsOpKind_none, "debuggerTrap"},  // 83
    {3, 0, 1, 12, JsOpKind_argument16 | kName, "getArgument"},  // 84
    {3, 1, 1, 1, JsOpKind_argument16 | kName | kAssign, "setArgument"},  // 85
    {3, 0, 1, 12, JsOpKind_local16 | kName, "getLocal"},  // 86
    {3, 1, 1, 1, JsOpKind_local16 | kName | kAssign | kDetect, "setLocal"},  // 87
    {3, 0, 1, 12, JsOpKind_u16, "pushInteger16"},  // 88
    {1, 2, 1, 10, JsOpKind_none, "beginInitialiser"},  // 89
    {1, 0, 0, 0, JsOpKind_none, "endInitialiser"},  // 90
    {3, 1, 0, 0, JsOpKind_atom16 | kProp | kDetect, "initialiseProperty"},  // 91
    {1, 2, 0, 0, JsOpKind_none | kElem | kDetect, "initialiseElement"},  // 92
    {3, 0, 0, 0, JsOpKind_u16, "recordSharpObject"},  // 93
    {3, 0, 1, 0, JsOpKind_u16, "pushSharpObject"},  // 94
    {3, 0, 1, 10, JsOpKind_argument16 | kName | kInc, "preIncrementArgument"},  // 95
    {3, 0, 1, 10, JsOpKind_local16 | kName | kInc, "preIncrementLocal"},  // 96
    {3, 0, 1, 10, JsOpKind_argument16 | kName | kDec, "preDecrementArgument"},  // 97
    {3, 0, 1, 10, JsOpKind_local16 | kName | kDec, "preDecrementLocal"},  // 98
    {3, 0, 1, 10, JsOpKind_argument16 | kName | kInc | kPost, "postIncrementArgument"},  // 99
    {3, 0, 1, 10, JsOpKind_local16 | kName | kInc | kPost, "postIncrementLocal"},  // 100
    {3, 0, 1, 10, JsOpKind_argument16 | kName | kDec | kPost, "postDecrementArgument"},  // 101
    {3, 0, 1, 10, JsOpKind_local16 | kName | kDec | kPost, "postDecrementLocal"},  // 102
    {1, 1, 1, 0, JsOpKind_none, "convertToObject"},  // 103
    {3, 0, 1, 0, JsOpKind_atom16 | kName | kForIn, "nextKeyToName"},  // 104
    {3, 1, 1, 0, JsOpKind_atom16 | kProp | kForIn, "nextKeyToProperty"},  // 105
    {1, 2, 4, 0, JsOpKind_none | kElem | kForIn, "nextKeyToElement"},  // 106
    {1, 2, 0, 0, JsOpKind_none, "popTwo"},  // 107
    {3, 0, 1, 0, JsOpKind_atom16 | kName | kAssign, "findNameScope"},  // 108
    {3, 2, 1, 1, JsOpKind_atom16 | kName | kAssign | kDetect, "assignName"},  // 109
    {1, 1, 0, 0, JsOpKind_none, "throwValue"},  // 110
    {1, 2, 1, 6, JsOpKind_none | kLeft, "hasProperty"},  // 111
    {1, 2, 1, 6, JsOpKind_none | kLeft, "testInstance"},  // 112
    {1, 0, 0, 0, JsOpKind_none, "reserved113"},  // 113
    {3, 0, 0, 0, JsOpKind_jump16, "callFinally"},  // 114
    {1, 0, 0, 0, JsOpKind_none, "returnFromFinally"},  // 115
    {1, 0, 1, 0, JsOpKind_none, "pushException"},  // 116
    {3, 0, 0, 0, JsOpKind_u16, "resetStack"},  // 117
    {1, 0, 0, 0, JsOpKind_none, "caseChainMarker"},  // 118
    {3, 1, 0, 0, JsOpKind_jump16, "caseJump"},  // 119
    {3, 1, 0, 0, JsOpKind_jump16, "defaultJump"},  // 120
    {3, -1, 1, 11, JsOpKind_u16, "callEval"},  // 121
    {1, 3, 0, 1, JsOpKind_none | kAssign, "assignForInElement"},  // 122
    {1, 0, 0, 0, JsOpKind_none, "reserved123"},  // 123
    {1, 0, 0, 0, JsOpKind_none, "reserved124"},  // 124
    {3, 0, 0, 0, JsOpKind_atom16 | kDecl, "declareFunction"},  // 125
    {3, 0, 0, 0, JsOpKind_atom16 | kName | kDecl, "declareConstant"},  // 126
    {3, 0, 0, 0, JsOpKind_atom16 | kName | kDecl, "declareVariable"},  // 127
    {3, 0, 1, 12, JsOpKind_atom16, "pushFunctionObject"},  // 128
    {3, 0, 1, 12, JsOpKind_atom16, "pushNamedFunctionObject"},  // 129
    {3, 1, 0, 0, JsOpKind_atom16, "bindCatchVariable"},  // 130
    {1, 0, 0, 0, JsOpKind_none, "parenthesisMarker"},  // 131
    {3, -1, 2, 11, JsOpKind_u16 | kAssign, "callAsReference"},  // 132
    {1, 0, 0, 0, JsOpKind_none, "tryBlockMarker"},  // 133
    {1, 0, 0, 0, JsOpKind_none, "finallyBlockMarker"},  // 134
    {1, 2, 2, 0, JsOpKind_none, "swapTop"},  // 135
    {3, 0, 1, 12, JsOpKind_argument16 | kName, "getArgumentsElement"},  // 136
    {1, 0, 1, 12, JsOpKind_none, "getArgumentsLength"},  // 137
    {5, 0, 0, 0, JsOpKind_localAtom16 | kDecl, "storeLocalFunction"},  // 138
    {5, 0, 0, 0, JsOpKind_jump32, "jumpWide"},  // 139
    {5, 1, 0, 0, JsOpKind_jump32 | kDetect, "jumpIfFalseWide"},  // 140
    {5, 1, 0, 0, JsOpKind_jump32, "jumpIfTrueWide"},  // 141
    {5, 1, 0, 0, JsOpKind_jump32 | kDetect, "orJumpWide"},  // 142
    {5, 1, 0, 0, JsOpKind_jump32 | kDetect, "andJumpWide"},  // 143
    {5, 0, 0, 0, JsOpKind_jump32, "callFinallyWide"},  // 144
    {5, 1, 0, 0, JsOpKind_jump32, "caseJumpWide"},  // 145
    {5, 1, 0, 0, JsOpKind_jump32, "defaultJumpWide"},  // 146
    {-1, 1, 0, 0, JsOpKind_table32 | kDetect, "jumpByTableWide"},  // 147
    {-1, 1, 0, 0, JsOpKind_lookup32 | kDetect, "jumpByLookupWide"},  // 148
    {3, 0, 0, 0, JsOpKind_jump16 | kPlace, "placeholderJump"},  // 149
    {3, 1, 0, 0, JsOpKind_jump16 | kPlace, "placeholderPopJump"},  // 150
    {1, 0, 0, 0, JsOpKind_none, "resumeThrowing"},  // 151
    {1, 1, 0, 0, JsOpKind_none, "storeReturnValue"},  // 152
    {1, 0, 0, 0, JsOpKind_none, "returnStoredValue"},  // 153
    {3, 0, 1, 12, JsOpKind_atom16 | kName, "readGlobalSlot"},  // 154
    {3, 1, 1, 1, JsOpKind_atom16 | kName | kAssign | kDetect, "writeGlobalSlot"},  // 155
    {3, 0, 1, 10, JsOpKind_atom16 | kName | kInc, "preIncrementGlobalSlot"},  // 156
    {3, 0, 1, 10, JsOpKind_atom16 | kName | kDec, "preDecrementGlobalSlot"},  // 157
    {3, 0, 1, 10, JsOpKind_atom16 | kName | kInc | kPost, "postIncrementGlobalSlot"},  // 158
    {3, 0, 1, 10, JsOpKind_atom16 | kName | kDec | kPost, "postDecrementGlobalSlot"},  // 159
    {3, 0, 1, 12, JsOpKind_atom16, "pushRegExp"},  // 160
    {1, 1, 0, 0, JsOpKind_none, "reserved161"},  // 161
    {1, 0, 1, 12, JsOpKind_none | kBit17, "reserved162"},  // 162
    {3, 0, 1, 12, JsOpKind_atom16 | kBit17, "reserved163"},  // 163
    {3, 1, 1, 12, JsOpKind_atom16 | kBit17, "reserved164"},  // 164
    {1, 2, 1, 0, JsOpKind_none | kBit17, "reserved165"},  // 165
    {1, 1, 1, 12, JsOpKind_none | kBit17, "reserved166"},  // 166
    {1, 1, 1, 12, JsOpKind_none, "reserved167"},  // 167
    {1, 2, 1, 8, JsOpKind_none, "reserved168"},  // 168
    {1, 2, 1, 8, JsOpKind_none, "reserved169"},  // 169
    {1, 1, 2, 0, JsOpKind_none | kAssign | kBit17, "reserved170"},  // 170
    {1, 3, 1, 1, JsOpKind_none | kAssign | kDetect | kBit17, "reserved171"},  // 171
    {1, 1, 1, 12, JsOpKind_none | kBit17, "reserved172"},  // 172
    {1, 2, 1, 11, JsOpKind_none, "reserved173"},  // 173
    {3, 1, 1, 11, JsOpKind_jump16, "reserved174"},  // 174
    {1, 1, 0, 0, JsOpKind_none, "reserved175"},  // 175
    {1, 1, 1, 12, JsOpKind_none, "reserved176"},  // 176
    {1, 1, 1, 12, JsOpKind_none, "reserved177"},  // 177
    {1, 1, 1, 0, JsOpKind_none, "reserved178"},  // 178
    {1, 1, 1, 0, JsOpKind_none, "reserved179"},  // 179
    {3, 0, 1, 12, JsOpKind_atom16, "reserved180"},  // 180
    {3, 0, 1, 12, JsOpKind_atom16, "reserved181"},  // 181
    {3, 0, 1, 12, JsOpKind_atom16, "reserved182"},  // 182
    {3, 1, 1, 12, JsOpKind_atom16, "reserved183"},  // 183
    {3, 1, 1, 11, JsOpKind_atom16 | kProp, "reserved184"},  // 184
    {1, 0, 1, 12, JsOpKind_none, "reserved185"},  // 185
    {1, 0, 0, 0, JsOpKind_none, "reserved186"},  // 186
    {1, 2, 1, 10, JsOpKind_none | kElem | kDel, "reserved187"},  // 187
    {4, 0, 1, 12, JsOpKind_u24, "pushInteger24"},  // 188
    {4, 0, 1, 12, JsOpKind_u24, "pushConstant24"},  // 189
    {4, 0, 2, 0, JsOpKind_u24, "findNameScope24"},  // 190
    {5, 0, 0, 12, JsOpKind_atom24Opcode, "atomIndex24Prefix"},  // 191
};

std::size_t JsBytecode_instructionLength(const std::uint8_t* pc, const std::uint8_t* end)
{
    if (pc >= end)
        return 0;
    auto available = static_cast<std::size_t>(end - pc);
    const JsOpcodeSpec& row = OpcodeSpecTable[*pc];
    std::size_t length = 0;
    if (row.length > 0) {
        length = static_cast<std::size_t>(row.length);
        if (*pc == JsOp_atomIndex24Prefix && available >= 5 && pc[4] == JsOp_storeLocalFunction)
            length = 7;  // the slot of storeLocalFunction follows the prefix
    } else {
        switch (JsOp_kind(row.format)) {
        case JsOpKind_table16:
        case JsOpKind_table32: {
            bool wide = JsOp_kind(row.format) == JsOpKind_table32;
            std::size_t fixed = wide ? 9 : 7;
            if (available < fixed)
                return 0;
            const std::uint8_t* bounds = pc + (wide ? 5 : 3);
            std::int32_t low = JsBytecode_s16(bounds);
            std::int32_t high = JsBytecode_s16(bounds + 2);
            if (high < low - 1)
                return 0;  // low 0, high -1 is the empty table of switch (x) {}
            length = fixed + (wide ? 4u : 2u) * static_cast<std::size_t>(high - low + 1);
            break;
        }
        case JsOpKind_lookup16:
        case JsOpKind_lookup32: {
            bool wide = JsOp_kind(row.format) == JsOpKind_lookup32;
            std::size_t fixed = wide ? 7 : 5;
            if (available < fixed)
                return 0;
            length = fixed + (wide ? 6u : 4u) * JsBytecode_u16(pc + (wide ? 5 : 3));
            break;
        }
        default:
            return 0;
        }
    }
    return length <= available ? length : 0;
}

int JsBytecode_stackUses(const std::uint8_t* pc)
{
    const JsOpcodeSpec& row = OpcodeSpecTable[*pc];
    return row.uses >= 0 ? row.uses : static_cast<int>(JsBytecode_u16(pc + 1)) + 2;
}

namespace {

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
            used += written < sizeof text - used ? written : sizeof text - used - 1;
        }
    }
};

void addAtom(JsContext* cx, JsScript* script, Line& line, unsigned index)
{
    if (index >= script->atomCount || script->atomVector == nullptr) {
        line.add(" #%u(?)", index);
        return;
    }
    JsValue key = JsAtom_key(script->atomVector[index]);
    if (JsValue_isString(key)) {
        const char* bytes = Js_getStringBytes(JsValue_toString(key));
        line.add(" \"%.64s\"", bytes);
    } else if (JsValue_isInt(key)) {
        line.add(" %ld", static_cast<long>(JsValue_toInt(key)));
    } else if (JsValue_isDouble(key)) {
        line.add(" %.17g", *JsValue_toDoublePointer(key));
    } else {
        line.add(" #%u", index);
    }
    (void)cx;
}

}  // namespace

bool JsBytecode_disassemble(JsContext* cx, JsScript* script, JsDisassemblyEmit emit, void* data)
{
    const std::uint8_t* end = script->code + script->length;
    for (const std::uint8_t* pc = script->code; pc < end;) {
        Line line;
        auto offset = static_cast<long>(pc - script->code);
        std::size_t length = JsBytecode_instructionLength(pc, end);
        if (length == 0) {
            line.add("%05ld: malformed instruction (opcode %u)", offset, unsigned{*pc});
            emit(data, line.text);
            return false;
        }
        const JsOpcodeSpec& row = OpcodeSpecTable[*pc];
        line.add("%05ld:%4u  %s", offset, JsScript_pcToLineNumber(cx, script, pc), row.name);
        switch (JsOp_kind(row.format)) {
        case JsOpKind_jump16:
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
            if (*pc == JsOp_pushInteger24)
                line.add(" %u", JsBytecode_u24(pc + 1));
            else
                addAtom(cx, script, line, JsBytecode_u24(pc + 1));
            break;
        case JsOpKind_atom24Opcode:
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
            for (std::int32_t i = low; i <= high; ++i, p += width) {
                std::int32_t jump = read(p);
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
            for (unsigned i = 0; i < count; ++i, p += 2 + width) {
                addAtom(cx, script, line, JsBytecode_u16(p));
                line.add(":%ld", offset + read(p + 2));
            }
            break;
        }
        default:
            break;
        }
        emit(data, line.text);
        pc += length;
    }
    return true;
}
