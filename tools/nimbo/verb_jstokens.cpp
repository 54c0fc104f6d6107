// nimbo jstokens FILE: scans a script file (UTF-8) and prints its tokens, one
// a line: line, column, type and value. A "/" after an operand is a division,
// elsewhere it opens a regular-expression literal, listed as its source
// text between slashes and its flags.
#include <cstdio>
#include <string>

#include "script/compiler/token_stream.h"
#include "script/engine/class_api.h"
#include "script/engine/regexp.h"
#include "script/engine/atom.h"
#include "script/engine/dtoa.h"
#include "script/engine/js_string.h"
#include "script/engine/runtime.h"
#include "tools/nimbo/script_support.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {

// Scans a script token by token and prints a line for each, with no parser behind it. scanText
// drives the loop, and atomText and regExpText turn a token's atom into printable text. With no
// grammar to say what a slash means, scanText sets or clears JsStream_operandExpected after each
// token, before the next is read. report leaves the last error's number and line in the shared
// NimboScriptRun, where scanText finds them on TokError.
void report(JsContext* cx, const char*, JsErrorReport* r)
{
    NimboScriptRun* run = NimboScript_runOf(cx);
    if ((r->flags & JsReport_warning) != 0) {
        std::fprintf(stderr, "warning %s at line %u\n", NimboScriptError_text(r->errorNumber).c_str(), r->line);
        return;
    }
    run->lastError = r->errorNumber;
    run->lastLine = r->line;
}

std::string atomText(JsAtom* atom)
{
    JsValue key = JsAtom_key(atom);
    if (!JsValue_isString(key))
        return "";
    JsString* s = JsValue_toString(key);
    const char16_t* chars = JsString_chars(s);
    std::string out;
    for (std::size_t i = 0; i < JsString_length(s); ++i) {
        char16_t c = chars[i];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            // A 16-bit unit needs at most four hex digits, so an escape is six characters and its
            // terminator.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
            out += escape;
        }
    }
    return out;
}

// "/source/flags" of the RegExp object a literal's atom holds.
std::string regExpText(JsContext* cx, JsAtom* atom)
{
    // A missing atom is turned into the null value, so the one test below covers both.
    JsValue key = atom != nullptr ? JsAtom_key(atom) : JsValue_null;
    if (!JsValue_isObject(key) || key == JsValue_null)
        return "?";
    auto* re = static_cast<JsRegExp*>(Js_getPrivate(cx, JsValue_toObject(key)));
    if (re == nullptr)
        return "?";
    JsAtom* source = JsAtom_atomizeString(cx, re->source, 0);
    std::string out = std::string("/").append(source != nullptr ? atomText(source) : std::string("?")).append("/");
    if ((re->flags & JsRegExp_global) != 0)
        out += 'g';
    if ((re->flags & JsRegExp_ignoreCase) != 0)
        out += 'i';
    if ((re->flags & JsRegExp_multiline) != 0)
        out += 'm';
    return out;
}

int scanText(JsContext* cx, const std::u16string& text, const char* path)
{
    NimboScriptRun* run = NimboScript_runOf(cx);
    void* mark = JsArena_mark(&cx->tempPool);
    JsTokenStream* ts = JsTokenizer_newStream(cx, text.data(), text.size(), path, 1, nullptr);
    if (ts == nullptr)
        return 1;
    // A script may open with an expression, so a slash at the very start is scanned as a regular
    // expression.
    ts->flags |= JsStream_operandExpected;
    int status = 0;
    for (;;) {
        // Cleared for each token, so the number printed on TokError belongs to this token.
        run->lastError = 0;
        int type = JsTokenizer_getToken(cx, ts);
        JsToken* tp = JsTokenStream_current(ts);
        if (type == TokError) {
            std::fprintf(stderr, "nimbo jstokens: %s:%u: error %s\n", path, run->lastLine, NimboScriptError_text(run->lastError).c_str());
            status = 1;
            break;
        }
        if (type == TokEnd)
            break;
        std::string value;
        // The token type decides which member of tp->value is read. The tests below also rely on
        // the order of the token constants: a type added inside TokEquality to TokDivide, or above
        // TokValueKeyword, falls into that branch.
        if (type == TokNumber || type == TokSharpDefine || type == TokSharpUse) {
            char buffer[32];
            const char* number = JsDtoa_doubleToString(cx->runtime->moduleTables, buffer, sizeof buffer,
                                                       DtoaStyle_standard, 0, tp->value.number);
            value = number != nullptr ? number : "?";
        } else if (type == TokRegExp) {
            value = regExpText(cx, tp->value.s.atom);
        } else if (type == TokName || type == TokString || type >= TokValueKeyword) {
            value = tp->value.s.atom != nullptr ? atomText(tp->value.s.atom) : "";
        } else if (type == TokAssign || (type >= TokEquality && type <= TokDivide) || type == TokUnary) {
            value = "op " + std::to_string(tp->value.s.op);
        }
        std::printf("%u %u %s%s%s\n", tp->begin.line, tp->begin.index, JsToken_typeName(type),
                    value.empty() ? "" : " ", value.c_str());
        // These tokens can end an operand. In "a / b" the name clears the flag and the slash is a
        // division; in "= /b/" the assignment sets it and the slash opens a literal.
        bool operandEnds = type == TokName || type == TokNumber || type == TokString || type == TokRightParen ||
                           type == TokRightBracket || type == TokRightBrace || type == TokValueKeyword ||
                           type == TokIncrement || type == TokDecrement;
        if (operandEnds)
            ts->flags &= ~JsStream_operandExpected;
        else
            ts->flags |= JsStream_operandExpected;
    }
    // The stream is closed before the pool it was made from is released to the mark.
    JsTokenizer_closeStream(cx, ts);
    JsArena_release(&cx->tempPool, mark);
    return status;
}

}  // namespace

int Verb_jstokens(int argc, char** argv)
{
    NimboScriptRun run;
    return NimboScript_runFile("jstokens", argc, argv, report, &run, scanText);
}
