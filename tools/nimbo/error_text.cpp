// Error numbers in words for the nimbo tool: the module of each block and
// the name and meaning of each number from the one error table.
#include "tools/nimbo/error_text.h"

#include <cstdio>

namespace {

// The numbers of the script engine's reports, from its own numbering (the
// compiler's, the regular-expression compiler's and the interpreter's).
struct ScriptError {
    // Serves as the lookup key. Each number appears once in the table, which matters because a
    // lookup stops at its first match.
    unsigned number;
    const char* name;
    // Ends the text line directly after the closing bracket, so it is worded as a fragment without
    // a full stop. Two entries may share a meaning, as 47 and 48 do; the name then tells them
    // apart.
    const char* meaning;
};

// Holds the numbers that have a wording of their own. Some lie inside the two ranges that
// NimboScriptError_known and NimboScriptError_text accept as a whole, such as 77 or 115, and there
// the entry gives the more exact words. A number added here is picked up by both functions without
// further change.
constexpr ScriptError k_scriptErrors[] = {
    {1, "JsError_notDefined", "a name that is not defined"},
    {8, "JsError_incompatibleClass", "a method called on an object of another class"},
    {13, "JsError_badAtomIndex", "an atom index out of range"},
    {16, "JsError_stackUnderflow", "the operand stack below zero"},
    {17, "JsError_tooLargeToEncode", "too large for its encoding"},
    {19, "JsError_readOnlyScope", "a change to a read-only scope"},
    {22, "JsError_notAFunction", "not a function"},
    {23, "JsError_notAConstructor", "not a constructor"},
    {24, "JsError_stackOverflow", "the interpreter's stack is exhausted"},
    {25, "JsError_notExported", "an import of a property that is not exported"},
    {26, "JsError_tooMuchRecursion", "too much recursion"},
    {27, "JsError_inNotObject", "the right operand of in is not an object"},
    {28, "JsError_primitiveConstructed", "a construction gave a primitive value"},
    {29, "JsError_sharpOnPrimitive", "a sharp variable defined on a value that is not an object"},
    {30, "JsError_sharpBeforeDefinition", "a sharp variable used before its definition"},
    {31, "JsError_badInstanceOf", "the right operand of instanceof cannot test instances"},
    {32, "JsError_badOpcode", "a bad opcode"},
    {33, "JsError_badRadix", "a radix out of range"},
    {39, "JsError_nullOrUndefined", "null or undefined where an object is needed"},
    {44, "JsError_tooManyConstructorArguments", "too many arguments"},
    {45, "JsError_tooManyArguments", "too many arguments or parameters"},
    {46, "JsError_reNothingToRepeat", "regular expression: nothing to repeat"},
    {47, "JsError_reMinTooBig", "regular expression: a repeat count too large"},
    {48, "JsError_reMaxTooBig", "regular expression: a repeat count too large"},
    {49, "JsError_reOutOfOrder", "regular expression: repeat counts out of order"},
    {54, "JsError_reUnterminatedGroup", "regular expression: an unterminated group"},
    {55, "JsError_reUnterminatedClass", "regular expression: an unterminated character class"},
    {56, "JsError_reTrailingBackslash", "regular expression: a backslash at the end"},
    {57, "JsError_reBadClassRange", "regular expression: a bad character range"},
    {58, "JsError_reBadFlag", "regular expression: a bad flag"},
    {59, "JsError_reNoInput", "regular expression: no input to match"},
    {61, "JsError_badEscapeMask", "a bad mask of escape"},
    {62, "JsError_reUnmatchedParen", "regular expression: an unmatched parenthesis"},
    {77, "JsError_noNameAfterDot", "syntax error: no name after a dot"},
    {109, "JsError_statementNotEnded", "syntax error: a statement not ended"},
    {115, "JsError_tooManyCases", "too many switch cases"},
    {123, "JsError_badContinue", "syntax error: continue outside a loop"},
    {124, "JsError_returnOutsideFunction", "syntax error: return outside a function"},
    {129, "JsError_badAssignmentTarget", "an assignment to a call that gave no reference"},
    {130, "JsError_badIncrementOperand", "syntax error: a bad increment operand"},
    {132, "JsError_reservedIdentifier", "a reserved word used as a name"},
    {133, "JsError_syntaxError", "syntax error: text after a complete program"},
    {134, "JsError_badSharp", "a bad sharp variable"},
    {136, "JsError_missingExponent", "a number without its exponent"},
    {137, "JsError_outOfMemory", "out of memory"},
    {138, "JsError_unterminatedString", "an unterminated string"},
    {139, "JsError_reTooManyParens", "too many regular-expression groups"},
    {140, "JsError_unterminatedComment", "an unterminated comment"},
    {141, "JsError_unterminatedRegExp", "an unterminated regular expression"},
    {142, "JsError_badRegExpFlag", "a bad regular-expression flag"},
    {143, "JsError_sharpTooLarge", "a sharp variable number too large"},
    {144, "JsError_illegalCharacter", "an illegal character"},
    {145, "JsError_badOctal", "a bad octal number"},
    {146, "JsError_indirectEval", "an indirect call of eval (strict)"},
    {147, "JsError_uncaughtException", "an uncaught exception"},
    {148, "JsError_reDeprecatedOctal", "an octal-looking regular-expression escape (strict)"},
    {149, "JsError_reBackrefOctal", "an octal-looking regular-expression back reference (strict)"},
    {150, "JsError_precisionRange", "a precision out of range"},
    {155, "JsError_redeclaration", "a conflicting redeclaration"},
    {156, "JsError_undeclaredName", "a name not found on the scope chain (strict)"},
    {157, "JsError_noReturnValue", "an anonymous function that does not always return a value (strict)"},
    {158, "JsError_deprecatedUsage", "a deprecated feature (strict)"},
    {159, "JsError_malformedUri", "malformed URI text"},
    {160, "JsError_getterOnly", "an assignment to a property that has only a getter"},
    {161, "JsError_trailingComma", "a comma before the closing brace of an object literal (strict)"},
    {163, "JsError_uselessExpression", "an expression statement without effect (strict)"},
    {164, "JsError_constRedeclaresParameter", "const redeclaring a formal parameter"},
    {199, "JsError_tooManyLocals", "too many local variables"},
    {200, "JsError_tooManyElements", "too many array-literal elements"},
    {201, "JsError_reTooComplex", "a regular expression too large or too deep"},
    {202, "JsError_wrongClassConstructed", "a constructor gave an object of another class"},
    {203, "JsError_regExpUnsupported", "a regular-expression literal this compiler does not take"},
};

// Returns a pointer into the constant table, so the result stays valid for the whole run and
// nobody frees it. Null means only that the table has no entry; the number may still belong to one
// of the ranges its callers test.
const ScriptError* findScriptError(unsigned number)
{
    // A plain scan from the top, so the lookup does not depend on the entries being sorted.
    for (const ScriptError& entry : k_scriptErrors) {
        if (entry.number == number)
            return &entry;
    }
    return nullptr;
}

}  // namespace

// A number counts as used if it has a table entry or falls in 46 to 58 or 69 to 134, both ends
// included. So 50 is known without an entry, 61 is known by its entry alone, and 60 is unknown.
// The same two ranges stand in NimboScriptError_text and must change together with these, or the
// two functions would disagree.
bool NimboScriptError_known(unsigned number)
{
    return findScriptError(number) != nullptr || (number >= 46 && number <= 58) ||
           (number >= 69 && number <= 134);
}

// Goes from the most exact wording to the least: table entry, then range, then the unknown text.
// For example, 50 has no entry and gives "50 (script) a regular-expression syntax error", while 60
// ends in the last branch.
std::string NimboScriptError_text(unsigned number)
{
    // snprintf cuts a longer line to 511 characters and still terminates it. The return copies the
    // text into a string, so nothing refers to this buffer afterwards.
    char text[512];
    // The table has to be asked before the ranges. 115 lies within 69 to 134, and with the range
    // first it would read "a syntax error" instead of "too many switch cases".
    if (const ScriptError* entry = findScriptError(number))
        std::snprintf(text, sizeof text, "%u (script: %s) %s", number, entry->name, entry->meaning);
    else if (number >= 46 && number <= 58)
        std::snprintf(text, sizeof text, "%u (script) a regular-expression syntax error", number);
    else if (number >= 69 && number <= 134)
        std::snprintf(text, sizeof text, "%u (script) a syntax error", number);
    else
        std::snprintf(text, sizeof text, "%u (script) not a known script error number", number);
    return text;
}

const char* NimboError_module(ErrorNumber error)
{
    return Error_module(error);
}

// Builds the line from two separate lookups, the block's module and the number's own description.
// Either can fail without the other, so a number without a description still shows its module and
// its code within the block.
std::string NimboError_text(ErrorNumber error)
{
    // Both stay null until Error_describe succeeds, and only the branch taken on success prints
    // them.
    const char* name = nullptr;
    const char* meaning = nullptr;
    const char* module = NimboError_module(error);
    // Declared outside the if below because module may point into it until the final line has been
    // formatted.
    char block[32];
    if (module == nullptr) {
        // A block spans 256 numbers, so the quotient is the block and the remainder the code
        // within it: 780 is 3 * 256 + 12, block 3 and code 12. The casts make the arguments match
        // %u.
        std::snprintf(block, sizeof block, "block %u", static_cast<unsigned>(error / 256));
        module = block;
    }
    char text[512];
    // Without a description the line falls back to the code in the block. If 1300 had neither a
    // module nor a description, it would read "1300 (block 5, code 20) not a known error number".
    if (Error_describe(error, &name, &meaning))
        std::snprintf(text, sizeof text, "%u (%s: %s) %s", static_cast<unsigned>(error), module, name, meaning);
    else
        std::snprintf(text, sizeof text, "%u (%s, code %u) not a known error number", static_cast<unsigned>(error),
                      module, static_cast<unsigned>(error % 256));
    return text;
}

