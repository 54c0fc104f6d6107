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

const JsOpcodeSpec OpcodeSpecTable[JsOp_count] = {
    {1, 0, 0, 0, JsOpKind_none, "noOperation"},  // 0
    {1, 0, 1, 0, JsOpKind_none, "pushUndefined"},  // 1
    {1, 1, 0, 0, JsOpKind_none, "popToResult"},  // 2
    {1, 1, 1, 0, JsOpKind_none, "pushWithScope"},  // 3
    {1, 1, 0, 0, JsOpKind_none, "popWithScope"},  // 4
    {1, 1, 0, 0, JsOpKind_none, "returnTopValue"},  // 5
    {3, 0, 0, 0, JsOpKind_jump16, "jump"},  // 6
    {3, 1, 0, 0, JsOpKind_jump16 | JsOpFlag_detecting, "jumpIfFalse"},  // 7
    {3, 1, 0, 0, JsOpKind_jump16, "jumpIfTrue"},  // 8
    {1, 0, 1, 12, JsOpKind_none, "pushArguments"},  // 9
    {3, 0, 1, 0, JsOpKind_argument16 | JsOpMode_name | JsOpFlag_forIn, "nextKeyToArgument"},  // 10
    {3, 0, 1, 0, JsOpKind_local16 | JsOpMode_name | JsOpFlag_forIn, "nextKeyToLocal"},  // 11
    {1, 1, 2, 0, JsOpKind_none, "duplicate"},  // 12
    {1, 2, 4, 0, JsOpKind_none, "duplicatePair"},  // 13
    {3, 1, 1, 1, JsOpKind_atom16 | JsOpMode_name | JsOpFlag_assigning, "initConstant"},  // 14
    {1, 2, 1, 2, JsOpKind_none | JsOpFlag_leftAssoc, "bitwiseOr"},  // 15
    {1, 2, 1, 3, JsOpKind_none | JsOpFlag_leftAssoc, "bitwiseXor"},  // 16
    {1, 2, 1, 4, JsOpKind_none | JsOpFlag_leftAssoc, "bitwiseAnd"},  // 17
    {1, 2, 1, 5, JsOpKind_none | JsOpFlag_detecting | JsOpFlag_leftAssoc, "looseEqual"},  // 18
    {1, 2, 1, 5, JsOpKind_none | JsOpFlag_detecting | JsOpFlag_leftAssoc, "looseNotEqual"},  // 19
    {1, 2, 1, 6, JsOpKind_none | JsOpFlag_leftAssoc, "lessThan"},  // 20
    {1, 2, 1, 6, JsOpKind_none | JsOpFlag_leftAssoc, "lessOrEqual"},  // 21
    {1, 2, 1, 6, JsOpKind_none | JsOpFlag_leftAssoc, "greaterThan"},  // 22
    {1, 2, 1, 6, JsOpKind_none | JsOpFlag_leftAssoc, "greaterOrEqual"},  // 23
    {1, 2, 1, 7, JsOpKind_none | JsOpFlag_leftAssoc, "shiftLeft"},  // 24
    {1, 2, 1, 7, JsOpKind_none | JsOpFlag_leftAssoc, "shiftRightSigned"},  // 25
    {1, 2, 1, 7, JsOpKind_none | JsOpFlag_leftAssoc, "shiftRightUnsigned"},  // 26
    {1, 2, 1, 8, JsOpKind_none | JsOpFlag_leftAssoc, "addValues"},  // 27
    {1, 2, 1, 8, JsOpKind_none | JsOpFlag_leftAssoc, "subtractValues"},  // 28
    {1, 2, 1, 9, JsOpKind_none | JsOpFlag_leftAssoc, "multiplyValues"},  // 29
    {1, 2, 1, 9, JsOpKind_none | JsOpFlag_leftAssoc, "divideValues"},  // 30
    {1, 2, 1, 9, JsOpKind_none | JsOpFlag_leftAssoc, "remainderValues"},  // 31
    {1, 1, 1, 10, JsOpKind_none | JsOpFlag_detecting, "logicalNot"},  // 32
    {1, 1, 1, 10, JsOpKind_none, "bitwiseNot"},  // 33
    {1, 1, 1, 10, JsOpKind_none, "negateValue"},  // 34
    {3, -1, 1, 10, JsOpKind_u16, "constructObject"},  // 35
    {3, 0, 1, 10, JsOpKind_atom16 | JsOpMode_name | JsOpFlag_delete, "deleteName"},  // 36
    {3, 1, 1, 10, JsOpKind_atom16 | JsOpMode_property | JsOpFlag_delete, "deleteProperty"},  // 37
    {1, 2, 1, 10, JsOpKind_none | JsOpMode_element | JsOpFlag_delete, "deleteElement"},  // 38
    {1, 1, 1, 10, JsOpKind_none, "typeNameOf"},  // 39
    {1, 1, 1, 10, JsOpKind_none, "discardToUndefined"},  // 40
    {3, 0, 1, 10, JsOpKind_atom16 | JsOpMode_name | JsOpFlag_increment, "preIncrementName"},  // 41
    {3, 1, 1, 10, JsOpKind_atom16 | JsOpMode_property | JsOpFlag_increment, "preIncrementProperty"},  // 42
    {1, 2, 1, 10, JsOpKind_none | JsOpMode_element | JsOpFlag_increment, "preIncrementElement"},  // 43
    {3, 0, 1, 10, JsOpKind_atom16 | JsOpMode_name | JsOpFlag_decrement, "preDecrementName"},  // 44
    {3, 1, 1, 10, JsOpKind_atom16 | JsOpMode_property | JsOpFlag_decrement, "preDecrementProperty"},  // 45
    {1, 2, 1, 10, JsOpKind_none | JsOpMode_element | JsOpFlag_decrement, "preDecrementElement"},  // 46
    {3, 0, 1, 10, JsOpKind_atom16 | JsOpMode_name | JsOpFlag_increment | JsOpFlag_postfix, "postIncrementName"},  // 47
    {3, 1, 1, 10, JsOpKind_atom16 | JsOpMode_property | JsOpFlag_increment | JsOpFlag_postfix, "postIncrementProperty"},  // 48
    {1, 2, 1, 10, JsOpKind_none | JsOpMode_element | JsOpFlag_increment | JsOpFlag_postfix, "postIncrementElement"},  // 49
    {3, 0, 1, 10, JsOpKind_atom16 | JsOpMode_name | JsOpFlag_decrement | JsOpFlag_postfix, "postDecrementName"},  // 50
    {3, 1, 1, 10, JsOpKind_atom16 | JsOpMode_property | JsOpFlag_decrement | JsOpFlag_postfix, "postDecrementProperty"},  // 51
    {1, 2, 1, 10, JsOpKind_none | JsOpMode_element | JsOpFlag_decrement | JsOpFlag_postfix, "postDecrementElement"},  // 52
    {3, 1, 1, 11, JsOpKind_atom16 | JsOpMode_property, "getProperty"},  // 53
    {3, 2, 1, 1, JsOpKind_atom16 | JsOpMode_property | JsOpFlag_assigning | JsOpFlag_detecting, "setProperty"},  // 54
    {1, 2, 1, 11, JsOpKind_none | JsOpMode_element | JsOpFlag_leftAssoc, "getElement"},  // 55
    {1, 3, 1, 1, JsOpKind_none | JsOpMode_element | JsOpFlag_assigning | JsOpFlag_detecting, "setElement"},  // 56
    {1, 0, 1, 0, JsOpKind_none, "pushBaseObject"},  // 57
    {3, -1, 1, 11, JsOpKind_u16, "callFunction"},  // 58
    {3, 0, 1, 12, JsOpKind_atom16 | JsOpMode_name, "getName"},  // 59
    {3, 0, 1, 12, JsOpKind_atom16, "pushNumberConstant"},  // 60
    {3, 0, 1, 12, JsOpKind_atom16, "pushStringConstant"},  // 61
    {1, 0, 1, 12, JsOpKind_none, "pushZero"},  // 62
    {1, 0, 1, 12, JsOpKind_none, "pushOne"},  // 63
    {1, 0, 1, 12, JsOpKind_none, "pushNull"},  // 64
    {1, 0, 1, 12, JsOpKind_none, "pushThis"},  // 65
    {1, 0, 1, 12, JsOpKind_none, "pushFalse"},  // 66
    {1, 0, 1, 12, JsOpKind_none, "pushTrue"},  // 67
    {3, 1, 0, 0, JsOpKind_jump16 | JsOpFlag_detecting, "orJump"},  // 68
    {3, 1, 0, 0, JsOpKind_jump16 | JsOpFlag_detecting, "andJump"},  // 69
    {-1, 1, 0, 0, JsOpKind_table16 | JsOpFlag_detecting, "jumpByTable"},  // 70
    {-1, 1, 0, 0, JsOpKind_lookup16 | JsOpFlag_detecting, "jumpByLookup"},  // 71
    {1, 2, 1, 5, JsOpKind_none | JsOpFlag_detecting, "strictEqual"},  // 72
    {1, 2, 1, 5, JsOpKind_none | JsOpFlag_detecting, "strictNotEqual"},  // 73
    {3, 0, 0, 0, JsOpKind_atom16, "defineNestedFunction"},  // 74
    {1, 0, 0, 0, JsOpKind_none, "exportAllVariables"},  // 75
    {3, 0, 0, 0, JsOpKind_atom16 | JsOpMode_name, "exportVariable"},  // 76
    {1, 1, 0, 0, JsOpKind_none, "importAllFrom"},  // 77
    {3, 1, 0, 0, JsOpKind_atom16 | JsOpMode_property | JsOpFlag_import, "importNamed"},  // 78
    {1, 2, 0, 0, JsOpKind_none | JsOpMode_element | JsOpFlag_import, "importKeyed"},  // 79
    {3, 0, 1, 12, JsOpKind_atom16, "pushObjectConstant"},  // 80
    {1, 1, 0, 0, JsOpKind_none, "popValue"},  // 81
    {1, 1, 1, 10, JsOpKind_none, "toNumber"},  // 82
    {1, 0, 0, 0, JsOpKind_none, "debuggerTrap"},  // 83
    {3, 0, 1, 12, JsOpKind_argument16 | JsOpMode_name, "getArgument"},  // 84
    {3, 1, 1, 1, JsOpKind_argument16 | JsOpMode_name | JsOpFlag_assigning, "setArgument"},  // 85
    {3, 0, 1, 12, JsOpKind_local16 | JsOpMode_name, "getLocal"},  // 86
    {3, 1, 1, 1, JsOpKind_local16 | JsOpMode_name | JsOpFlag_assigning | JsOpFlag_detecting, "setLocal"},  // 87
    {3, 0, 1, 12, JsOpKind_u16, "pushInteger16"},  // 88
    {1, 2, 1, 10, JsOpKind_none, "beginInitialiser"},  // 89
    {1, 0, 0, 0, JsOpKind_none, "endInitialiser"},  // 90
    {3, 1, 0, 0, JsOpKind_atom16 | JsOpMode_property | JsOpFlag_detecting, "initialiseProperty"},  // 91
    {1, 2, 0, 0, JsOpKind_none | JsOpMode_element | JsOpFlag_detecting, "initialiseElement"},  // 92
    {3, 0, 0, 0, JsOpKind_u16, "recordSharpObject"},  // 93
    {3, 0, 1, 0, JsOpKind_u16, "pushSharpObject"},  // 94
    {3, 0, 1, 10, JsOpKind_argument16 | JsOpMode_name | JsOpFlag_increment, "preIncrementArgument"},  // 95
    {3, 0, 1, 10, JsOpKind_local16 | JsOpMode_name | JsOpFlag_increment, "preIncrementLocal"},  // 96
    {3, 0, 1, 10, JsOpKind_argument16 | JsOpMode_name | JsOpFlag_decrement, "preDecrementArgument"},  // 97
    {3, 0, 1, 10, JsOpKind_local16 | JsOpMode_name | JsOpFlag_decrement, "preDecrementLocal"},  // 98
    {3, 0, 1, 10, JsOpKind_argument16 | JsOpMode_name | JsOpFlag_increment | JsOpFlag_postfix, "postIncrementArgument"},  // 99
    {3, 0, 1, 10, JsOpKind_local16 | JsOpMode_name | JsOpFlag_increment | JsOpFlag_postfix, "postIncrementLocal"},  // 100
    {3, 0, 1, 10, JsOpKind_argument16 | JsOpMode_name | JsOpFlag_decrement | JsOpFlag_postfix, "postDecrementArgument"},  // 101
    {3, 0, 1, 10, JsOpKind_local16 | JsOpMode_name | JsOpFlag_decrement | JsOpFlag_postfix, "postDecrementLocal"},  // 102
    {1, 1, 1, 0, JsOpKind_none, "convertToObject"},  // 103
    {3, 0, 1, 0, JsOpKind_atom16 | JsOpMode_name | JsOpFlag_forIn, "nextKeyToName"},  // 104
    {3, 1, 1, 0, JsOpKind_atom16 | JsOpMode_property | JsOpFlag_forIn, "nextKeyToProperty"},  // 105
    {1, 2, 4, 0, JsOpKind_none | JsOpMode_element | JsOpFlag_forIn, "nextKeyToElement"},  // 106
    {1, 2, 0, 0, JsOpKind_none, "popTwo"},  // 107
    {3, 0, 1, 0, JsOpKind_atom16 | JsOpMode_name | JsOpFlag_assigning, "findNameScope"},  // 108
    {3, 2, 1, 1, JsOpKind_atom16 | JsOpMode_name | JsOpFlag_assigning | JsOpFlag_detecting, "assignName"},  // 109
    {1, 1, 0, 0, JsOpKind_none, "throwValue"},  // 110
    {1, 2, 1, 6, JsOpKind_none | JsOpFlag_leftAssoc, "hasProperty"},  // 111
    {1, 2, 1, 6, JsOpKind_none | JsOpFlag_leftAssoc, "testInstance"},  // 112
    {1, 0, 0, 0, JsOpKind_none, "reserved113"},  // 113
    {3, 0, 0, 0, JsOpKind_jump16, "callFinally"},  // 114
    {1, 0, 0, 0, JsOpKind_none, "returnFromFinally"},  // 115
    {1, 0, 1, 0, JsOpKind_none, "pushException"},  // 116
    {3, 0, 0, 0, JsOpKind_u16, "resetStack"},  // 117
    {1, 0, 0, 0, JsOpKind_none, "caseChainMarker"},  // 118
    {3, 1, 0, 0, JsOpKind_jump16, "caseJump"},  // 119
    {3, 1, 0, 0, JsOpKind_jump16, "defaultJump"},  // 120
    {3, -1, 1, 11, JsOpKind_u16, "callEval"},  // 121
    {1, 3, 0, 1, JsOpKind_none | JsOpFlag_assigning, "assignForInElement"},  // 122
    {1, 0, 0, 0, JsOpKind_none, "reserved123"},  // 123
    {1, 0, 0, 0, JsOpKind_none, "reserved124"},  // 124
    {3, 0, 0, 0, JsOpKind_atom16 | JsOpFlag_declaring, "declareFunction"},  // 125
    {3, 0, 0, 0, JsOpKind_atom16 | JsOpMode_name | JsOpFlag_declaring, "declareConstant"},  // 126
    {3, 0, 0, 0, JsOpKind_atom16 | JsOpMode_name | JsOpFlag_declaring, "declareVariable"},  // 127
    {3, 0, 1, 12, JsOpKind_atom16, "pushFunctionObject"},  // 128
    {3, 0, 1, 12, JsOpKind_atom16, "pushNamedFunctionObject"},  // 129
    {3, 1, 0, 0, JsOpKind_atom16, "bindCatchVariable"},  // 130
    {1, 0, 0, 0, JsOpKind_none, "parenthesisMarker"},  // 131
    {3, -1, 2, 11, JsOpKind_u16 | JsOpFlag_assigning, "callAsReference"},  // 132
    {1, 0, 0, 0, JsOpKind_none, "tryBlockMarker"},  // 133
    {1, 0, 0, 0, JsOpKind_none, "finallyBlockMarker"},  // 134
    {1, 2, 2, 0, JsOpKind_none, "swapTop"},  // 135
    {3, 0, 1, 12, JsOpKind_argument16 | JsOpMode_name, "getArgumentsElement"},  // 136
    {1, 0, 1, 12, JsOpKind_none, "getArgumentsLength"},  // 137
    {5, 0, 0, 0, JsOpKind_localAtom16 | JsOpFlag_declaring, "storeLocalFunction"},  // 138
    {5, 0, 0, 0, JsOpKind_jump32, "jumpWide"},  // 139
    {5, 1, 0, 0, JsOpKind_jump32 | JsOpFlag_detecting, "jumpIfFalseWide"},  // 140
    {5, 1, 0, 0, JsOpKind_jump32, "jumpIfTrueWide"},  // 141
    {5, 1, 0, 0, JsOpKind_jump32 | JsOpFlag_detecting, "orJumpWide"},  // 142
    {5, 1, 0, 0, JsOpKind_jump32 | JsOpFlag_detecting, "andJumpWide"},  // 143
    {5, 0, 0, 0, JsOpKind_jump32, "callFinallyWide"},  // 144
    {5, 1, 0, 0, JsOpKind_jump32, "caseJumpWide"},  // 145
    {5, 1, 0, 0, JsOpKind_jump32, "defaultJumpWide"},  // 146
    {-1, 1, 0, 0, JsOpKind_table32 | JsOpFlag_detecting, "jumpByTableWide"},  // 147
    {-1, 1, 0, 0, JsOpKind_lookup32 | JsOpFlag_detecting, "jumpByLookupWide"},  // 148
    {3, 0, 0, 0, JsOpKind_jump16 | JsOpFlag_placeholder, "placeholderJump"},  // 149
    {3, 1, 0, 0, JsOpKind_jump16 | JsOpFlag_placeholder, "placeholderPopJump"},  // 150
    {1, 0, 0, 0, JsOpKind_none, "resumeThrowing"},  // 151
    {1, 1, 0, 0, JsOpKind_none, "storeReturnValue"},  // 152
    {1, 0, 0, 0, JsOpKind_none, "returnStoredValue"},  // 153
    {3, 0, 1, 12, JsOpKind_atom16 | JsOpMode_name, "readGlobalSlot"},  // 154
    {3, 1, 1, 1, JsOpKind_atom16 | JsOpMode_name | JsOpFlag_assigning | JsOpFlag_detecting, "writeGlobalSlot"},  // 155
    {3, 0, 1, 10, JsOpKind_atom16 | JsOpMode_name | JsOpFlag_increment, "preIncrementGlobalSlot"},  // 156
    {3, 0, 1, 10, JsOpKind_atom16 | JsOpMode_name | JsOpFlag_decrement, "preDecrementGlobalSlot"},  // 157
    {3, 0, 1, 10, JsOpKind_atom16 | JsOpMode_name | JsOpFlag_increment | JsOpFlag_postfix, "postIncrementGlobalSlot"},  // 158
    {3, 0, 1, 10, JsOpKind_atom16 | JsOpMode_name | JsOpFlag_decrement | JsOpFlag_postfix, "postDecrementGlobalSlot"},  // 159
    {3, 0, 1, 12, JsOpKind_atom16, "pushRegExp"},  // 160
    {1, 1, 0, 0, JsOpKind_none, "reserved161"},  // 161
    {1, 0, 1, 12, JsOpKind_none | JsOpFlag_bit17, "reserved162"},  // 162
    {3, 0, 1, 12, JsOpKind_atom16 | JsOpFlag_bit17, "reserved163"},  // 163
    {3, 1, 1, 12, JsOpKind_atom16 | JsOpFlag_bit17, "reserved164"},  // 164
    {1, 2, 1, 0, JsOpKind_none | JsOpFlag_bit17, "reserved165"},  // 165
    {1, 1, 1, 12, JsOpKind_none | JsOpFlag_bit17, "reserved166"},  // 166
    {1, 1, 1, 12, JsOpKind_none, "reserved167"},  // 167
    {1, 2, 1, 8, JsOpKind_none, "reserved168"},  // 168
    {1, 2, 1, 8, JsOpKind_none, "reserved169"},  // 169
    {1, 1, 2, 0, JsOpKind_none | JsOpFlag_assigning | JsOpFlag_bit17, "reserved170"},  // 170
    {1, 3, 1, 1, JsOpKind_none | JsOpFlag_assigning | JsOpFlag_detecting | JsOpFlag_bit17, "reserved171"},  // 171
    {1, 1, 1, 12, JsOpKind_none | JsOpFlag_bit17, "reserved172"},  // 172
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
    {3, 1, 1, 11, JsOpKind_atom16 | JsOpMode_property, "reserved184"},  // 184
    {1, 0, 1, 12, JsOpKind_none, "reserved185"},  // 185
    {1, 0, 0, 0, JsOpKind_none, "reserved186"},  // 186
    {1, 2, 1, 10, JsOpKind_none | JsOpMode_element | JsOpFlag_delete, "reserved187"},  // 187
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
    const JsOpcodeSpec& spec = OpcodeSpecTable[*pc];
    std::size_t length = 0;
    if (spec.length > 0) {
        length = static_cast<std::size_t>(spec.length);
        if (*pc == JsOp_atomIndex24Prefix && available >= 5 && pc[4] == JsOp_storeLocalFunction)
            length = 7;  // the slot of storeLocalFunction follows the prefix
    } else {
        switch (JsOp_kind(spec.format)) {
        case JsOpKind_table16:
        case JsOpKind_table32: {
            bool wide = JsOp_kind(spec.format) == JsOpKind_table32;
            std::size_t fixed = wide ? 9 : 7;
            if (available < fixed)
                return 0;
            const std::uint8_t* bounds = pc + (wide ? 5 : 3);
            std::int32_t low = JsBytecode_s16(bounds);
            std::int32_t high = JsBytecode_s16(bounds + 2);
            if (high < low)
                return 0;
            length = fixed + (wide ? 4u : 2u) * static_cast<std::size_t>(high - low + 1);
            break;
        }
        case JsOpKind_lookup16:
        case JsOpKind_lookup32: {
            bool wide = JsOp_kind(spec.format) == JsOpKind_lookup32;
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
    const JsOpcodeSpec& spec = OpcodeSpecTable[*pc];
    return spec.uses >= 0 ? spec.uses : static_cast<int>(JsBytecode_u16(pc + 1)) + 2;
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
        if (n > 0)
            used += static_cast<std::size_t>(n) < sizeof text - used ? static_cast<std::size_t>(n) : sizeof text - used - 1;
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
        const JsOpcodeSpec& spec = OpcodeSpecTable[*pc];
        line.add("%05ld:%4u  %s", offset, JsScript_pcToLineNumber(cx, script, pc), spec.name);
        switch (JsOp_kind(spec.format)) {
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
            bool wide = JsOp_kind(spec.format) == JsOpKind_table32;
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
            bool wide = JsOp_kind(spec.format) == JsOpKind_lookup32;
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
