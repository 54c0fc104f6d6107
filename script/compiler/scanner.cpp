// The scanner (JsTokenizer_getToken): names and keywords by language version,
// numbers, strings with every escape, comments with HTML openers and closers
// and "@line" directives, regular-expression literals, sharp variables and
// operators; and the token type names of dumps (JsToken_typeName).
#include "script/compiler/token_stream.h"

#include "script/builtins/regexp_class.h"
#include "script/engine/atom.h"
#include "script/engine/bytecode.h"
#include "script/engine/interp.h"
#include "script/engine/js_char_info.h"
#include "script/engine/js_number_parse.h"
#include "script/engine/js_printf.h"

#include <cstring>

namespace {

// Turns script source into tokens. JsTokenizer_getToken first replays tokens waiting in the
// stream's ring; with none waiting it skips white space, takes a ring slot and hands the first
// character to scanToken, which picks the stage for a name, number, string or operator. Stages
// that need the text gather it in the stream's one token buffer, so they clear it before they
// start. A stage fills the token's value and returns its type, or kCommentSkipped, on which the
// loop gives the slot back and reads on. Characters read too far are pushed back for the next
// token. A stage's TokError sets JsStream_error, and later calls then fail at once.
bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(int c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isAsciiLetter(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The caller must have checked isHexDigit first. Setting bit 0x20 folds upper case to lower: 'B'
// (0x42) becomes 'b' (0x62), giving 1 + 10 = 11.
int hexValue(int c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Negative values (end of input) pass through unchanged; the cast to char16_t would turn -1 into
// the unit 0xFFFF.
int lowerUnit(int c)
{
    return c < 0 ? c : JsChar_toLower(static_cast<char16_t>(c));
}

// Keeps the low 12 bits of the version word, so flags held above them cannot upset the comparisons
// with version numbers.
int versionOf(JsContext* cx)
{
    return cx->version & 0xFFF;
}

// Version 0 does not count as old, so it gets the full keyword set and line continuations in
// strings, just as 130 and above do.
bool oldVersion(JsContext* cx)
{
    int v = versionOf(cx);
    return v != 0 && v < 130;
}

// A base of 1 marks a buffer that failed to grow. It is left in place here, so the failure
// outlasts the token and bufferFailed still sees it later.
void clearBuffer(JsTokenStream* ts)
{
    if (ts->tokenBuffer.base != reinterpret_cast<char16_t*>(1))
        ts->tokenBuffer.next = ts->tokenBuffer.base;
}

// Callers pass real units, not the negative end-of-input value, since the cast keeps just 16 bits.
// Failure is not returned; the stages test bufferFailed once, after the text is gathered.
void append(JsTokenStream* ts, int c)
{
    JsTokenizer_appendToTokenBuffer(&ts->tokenBuffer, static_cast<char16_t>(c));
}

// Units read in a run straight from the line go to the token's text at once.
void appendUnits(JsTokenStream* ts, const char16_t* units, std::size_t n)
{
    if (n != 0)
        JsTokenizer_appendUnitsToTokenBuffer(&ts->tokenBuffer, units, n);
}

// The fast test for runs taken straight from the line. It covers ASCII alone; scanName puts other
// characters through JsChar_isIdentifierPart one at a time.
constexpr bool isAsciiNamePart(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'$';
}

// Compile errors of a regexp literal go to its token stream.
bool reportRegExpCompileError(JsContext* cx, void* ts, unsigned flags, unsigned number, const char16_t* text)
{
    return JsTokenizer_reportRegExpCompileError(cx, static_cast<JsTokenStream*>(ts), flags, number,
                                                text != nullptr ? text : u"");
}

// Must be asked before base is used as a pointer, because the failure mark 1 is not null and would
// pass a null check.
bool bufferFailed(const JsTokenStream* ts)
{
    return ts->tokenBuffer.base == reinterpret_cast<char16_t*>(1);
}

std::size_t bufferLength(const JsTokenStream* ts)
{
    return bufferFailed(ts) || ts->tokenBuffer.base == nullptr
               ? 0
               : static_cast<std::size_t>(ts->tokenBuffer.next - ts->tokenBuffer.base);
}

// Gives a readable, zero-terminated empty text for a buffer that is unallocated or failed,
// matching the length 0 that bufferLength reports for both.
const char16_t* bufferChars(const JsTokenStream* ts)
{
    static constexpr char16_t empty[1] = {0};
    return ts->tokenBuffer.base == nullptr || bufferFailed(ts) ? empty : ts->tokenBuffer.base;
}

// For warnings the result matters: false means the scan must stop with TokError. After an error
// report the callers return TokError whatever this gives.
bool reportOn(JsContext* cx, JsTokenStream* ts, unsigned flags, unsigned number, const char* argument = nullptr)
{
    return JsTokenizer_reportCompileError(cx, ts, flags, number, argument);
}

// Skips the rest of a line comment (up to a line feed, pushed back).
void skipLine(JsTokenStream* ts)
{
    int c;
    do {
        const char16_t* run = nullptr;
        // The run stops at a line feed and at units from 0x200C up, which are left to
        // JsTokenizer_getChar. The outer loop resumes the run after such a unit, so one in the
        // middle does not end the comment.
        JsTokenizer_takeWhile(ts, [](char16_t u) { return u != u'\n' && u < 0x200C; }, &run);
    } while ((c = JsTokenizer_getChar(ts)) != -1 && c != '\n');
    // Pushing the line feed back lets JsTokenizer_getToken meet it as white space, where it clears
    // JsStream_dirtyLine and may become an end-of-line token.
    JsTokenizer_ungetChar(ts, c);
}

// An "@line N "file"" directive at the start of a line comment (after "//");
// false only when the file name copy fails.
bool lineDirective(JsContext* cx, JsTokenStream* ts)
{
    char16_t look[5];
    // Peeking consumes nothing, so an ordinary comment is left whole for skipLine. From here on, a
    // malformed directive returns true with the stream's line number and name untouched, and the
    // caller skips what is left of it as comment text.
    if (!JsTokenizer_peekChars(ts, 5, look) || std::memcmp(look, u"@line", sizeof look) != 0)
        return true;
    JsTokenizer_skipChars(ts, 5);
    int c;
    // The line feed is tested before JsChar_isSpace so that the directive cannot run on into the
    // next line.
    while ((c = JsTokenizer_getChar(ts)) != '\n' && c >= 0 && JsChar_isSpace(static_cast<char16_t>(c))) {
    }
    if (!isDigit(c)) {
        JsTokenizer_ungetChar(ts, c);
        return true;
    }
    std::uint32_t line = 0;
    do {
        std::uint32_t next = line * 10 + static_cast<std::uint32_t>(c - '0');
        // Dividing back detects 32-bit overflow: after 429496730 a further digit 0 gives
        // 4294967300, which wraps to 4, and 4 / 10 is not 429496730.
        if (next / 10 != line) {  // wrapped: abandon
            JsTokenizer_ungetChar(ts, c);
            return true;
        }
        line = next;
        c = JsTokenizer_getChar(ts);
    } while (isDigit(c));
    while (c != '\n' && c >= 0 && JsChar_isSpace(static_cast<char16_t>(c)))
        c = JsTokenizer_getChar(ts);
    char name[1024];
    std::size_t length = 0;
    if (c == '"') {
        for (;;) {
            c = JsTokenizer_getChar(ts);
            if (c == '"' || c < 0)
                break;
            // The name is gathered in bytes, so units above 255 cannot be held, and one byte stays
            // free for the terminator: at most 1023 characters fit. Breaking either limit drops
            // the whole directive.
            if (c == '\n' || c > 255 || length + 1 >= sizeof name) {
                JsTokenizer_ungetChar(ts, c);
                return true;
            }
            name[length++] = static_cast<char>(c);
        }
        c = JsTokenizer_getChar(ts);
        while (c != '\n' && c >= 0 && JsChar_isSpace(static_cast<char16_t>(c)))
            c = JsTokenizer_getChar(ts);
    }
    name[length] = 0;
    JsTokenizer_ungetChar(ts, c);
    // Anything but a line feed after the number or name voids the directive, and so does the end
    // of input. Nothing in the stream's name or number has been changed up to this point.
    if (c != '\n')
        return true;
    // The file name is optional; without one, or with an empty one, the current name stays and
    // just the line number changes.
    if (length != 0) {
        char* copy = Js_strdup(cx, name);
        if (copy == nullptr)
            return false;
        // The old name is freed after the copy has succeeded, so a failed copy leaves the stream
        // with a valid name. A name the stream does not own belongs to someone else and is not
        // freed.
        if ((ts->flags & JsStream_ownsFileName) != 0)
            Js_free(cx, const_cast<char*>(ts->fileName));
        ts->fileName = copy;
        ts->flags |= JsStream_ownsFileName;
    }
    // The line feed still to be read raises the number to the given one.
    ts->lineNumber = line - 1;
    return true;
}

// ---------------------------------------------------------------------------
// Token stages: each reads one kind of token whose first character is c,
// fills tp and gives its type; TokError after a report, and
// kCommentSkipped when what it read was a comment.

constexpr int kCommentSkipped = -2;

// Names and keywords (escaped: the first character came from a \u escape,
// which makes the name never a keyword).
int scanName(JsContext* cx, JsTokenStream* ts, JsToken* tp, int c, bool escaped)
{
    // The first character is already checked by scanToken and appended as it is. The loop then
    // alternates fast ASCII runs with single characters, which may be escapes or non-ASCII
    // letters.
    clearBuffer(ts);
    append(ts, c);
    for (;;) {
        const char16_t* run = nullptr;
        const std::size_t taken = JsTokenizer_takeWhile(ts, isAsciiNamePart, &run);
        appendUnits(ts, run, taken);
        c = JsTokenizer_getChar(ts);
        if (c == '\\') {
            int decoded = JsTokenizer_getUnicodeEscape(ts);
            if (decoded != '\\' && JsChar_isIdentifierPart(static_cast<char16_t>(decoded))) {
                append(ts, decoded);
                escaped = true;
                continue;
            }
            c = decoded;
            break;
        }
        if (c < 0 || !JsChar_isIdentifierPart(static_cast<char16_t>(c)))
            break;
        append(ts, c);
    }
    JsTokenizer_ungetChar(ts, c);
    if (bufferFailed(ts))
        return TokError;
    JsAtom* atom = JsAtom_atomizeChars(cx, bufferChars(ts), bufferLength(ts), 0);
    if (atom == nullptr)
        return TokError;
    const JsKeyword* table = JsKeywordTable_get(cx);
    auto* kw = static_cast<const JsKeyword*>(atom->entry.value);
    // A keyword's atom has a value pointing into the keyword table, so a range test on the pointer
    // replaces a search by text. Atoms with other values fall outside the range and are plain
    // names.
    bool isKeyword = kw >= table && kw < table + JsKeyword_count;
    if (!escaped && isKeyword) {
        // A reserved word draws a strict warning and then goes on as an ordinary name, unless the
        // report returns false.
        if (kw->tokenType == TokReserved) {
            char name[32];
            JsPrintf_snprintf(name, sizeof name, "%hs", kw->name);
            // In an old version, a keyword introduced later is a plain name: with version 120, a
            // table entry marked 130 falls through to TokName. Versions that are not old accept
            // the whole table.
            if (!reportOn(cx, ts, JsReport_warning | JsReport_strict, JsError_reservedIdentifier, name))
                return TokError;
        } else if (!(oldVersion(cx) && kw->version > versionOf(cx))) {
            tp->value.s.op = static_cast<std::uint32_t>(kw->op);
            tp->value.s.atom = atom;
            return kw->tokenType;
        }
    }
    tp->value.s.op = JsOp_getName;
    tp->value.s.atom = atom;
    return TokName;
}

// Numbers: decimal with fraction and exponent, hexadecimal, and octal (a
// digit 8 or 9 makes it decimal, with a warning).
int scanNumber(JsContext* cx, JsTokenStream* ts, JsToken* tp, int c)
{
    int radix = 10;
    clearBuffer(ts);
    // The leading 0 and the x go into the buffer too, since the converter is given the text with
    // its prefix. A 0 followed by neither x nor a digit, as in 0.5, stays decimal.
    if (c == '0') {
        append(ts, c);
        c = JsTokenizer_getChar(ts);
        if (lowerUnit(c) == 'x') {
            append(ts, c);
            c = JsTokenizer_getChar(ts);
            radix = 16;
        } else if (isDigit(c)) {
            radix = 8;
        }
    }
    while (isHexDigit(c)) {
        // isHexDigit also accepts letters, so in decimal and octal they must end the digits here;
        // that leaves the e of 1e5 for the exponent step.
        if (radix < 16 && isAsciiLetter(c))
            break;
        // Digits already gathered are kept and reread as decimal: 018 starts as octal, warns at
        // the 8, and converts to 18. With the radix now 10, a later 8 or 9 gives no second
        // warning.
        if (radix == 8 && c >= '8') {
            if (!reportOn(cx, ts, JsReport_warning, JsError_badOctal, c == '8' ? "08" : "09"))
                return TokError;
            radix = 10;
        }
        append(ts, c);
        c = JsTokenizer_getChar(ts);
    }
    // Hexadecimal and octal numbers have no fraction or exponent, so a point after them is left
    // for the next token. A number such as .5 comes here directly, as its first character is the
    // point.
    if (radix == 10) {
        if (c == '.') {
            do {
                append(ts, c);
                c = JsTokenizer_getChar(ts);
            } while (isDigit(c));
        }
        if (lowerUnit(c) == 'e') {
            append(ts, c);
            c = JsTokenizer_getChar(ts);
            if (c == '+' || c == '-') {
                append(ts, c);
                c = JsTokenizer_getChar(ts);
            }
            // An exponent needs at least one digit after its optional sign, so 1e+ is an error,
            // not the number 1 followed by other tokens.
            if (!isDigit(c)) {
                JsTokenizer_ungetChar(ts, c);
                reportOn(cx, ts, JsReport_error, JsError_missingExponent);
                return TokError;
            }
            do {
                append(ts, c);
                c = JsTokenizer_getChar(ts);
            } while (isDigit(c));
        }
    }
    JsTokenizer_ungetChar(ts, c);
    // The converters take no length, so the text needs this terminating zero. It must be appended
    // before the bufferFailed test, because this append can fail as well.
    append(ts, 0);
    if (bufferFailed(ts))
        return TokError;
    const char16_t* end = nullptr;
    double d = 0;
    bool converted = radix == 10 ? JsNumber_stringToDouble(cx, bufferChars(ts), &end, &d)
                                 : JsNumber_stringToInteger(cx, bufferChars(ts), &end, radix, &d);
    if (!converted) {
        reportOn(cx, ts, JsReport_error, JsError_numberConversion);
        return TokError;
    }
    tp->value.number = d;
    return TokNumber;
}

// The character a backslash escape inside a string gives (c: the character
// after the backslash); kContinuation for a line continuation, -1 after the
// report of an unterminated string.
constexpr int kContinuation = -3;

// Handles what follows the backslash and returns the unit to append. The negative results,
// kContinuation and -1, cannot clash with a unit, so scanString can tell them apart; it must test
// kContinuation first, as both are below zero.
int stringEscape(JsContext* cx, JsTokenStream* ts, int c)
{
    switch (c) {
    case 'b': return 0x08;
    case 'f': return 0x0C;
    case 'n': return 0x0A;
    case 'r': return 0x0D;
    case 't': return 0x09;
    case 'v': return 0x0B;
    case '\n':
        // Old versions keep the escaped line feed in the string; others drop both backslash and
        // line feed, joining the lines.
        return oldVersion(cx) ? c : kContinuation;
    default:
        break;
    }
    if (c >= '0' && c <= '7') {
        // Up to three octal digits, while the value stays below 256.
        int value = c - '0';
        int next = JsTokenizer_peekChar(ts);
        if (next >= '0' && next <= '7') {
            JsTokenizer_getChar(ts);
            value = value * 8 + (next - '0');
            next = JsTokenizer_peekChar(ts);
            // The third digit is taken only if the result fits in a byte: \377 gives 255, while
            // \400 gives 4 * 8 + 0 = 32 and leaves the last 0 as ordinary text, since 32 * 8 is
            // 256.
            if (next >= '0' && next <= '7' && value * 8 + (next - '0') <= 255) {
                JsTokenizer_getChar(ts);
                value = value * 8 + (next - '0');
            }
        }
        return value;
    }
    if (c == 'u') {
        char16_t look[4];
        // The four units are peeked and taken only when they are all hex digits. Otherwise the
        // escape gives the letter u and the units after it are read as ordinary text. The \x case
        // below works the same way with two digits, so \x41 gives 4 * 16 + 1 = 65.
        if (JsTokenizer_peekChars(ts, 4, look) && isHexDigit(look[0]) && isHexDigit(look[1]) && isHexDigit(look[2]) &&
            isHexDigit(look[3])) {
            JsTokenizer_skipChars(ts, 4);
            return (hexValue(look[0]) << 12) | (hexValue(look[1]) << 8) | (hexValue(look[2]) << 4) | hexValue(look[3]);
        }
        return c;
    }
    if (c == 'x') {
        char16_t look[2];
        if (JsTokenizer_peekChars(ts, 2, look) && isHexDigit(look[0]) && isHexDigit(look[1])) {
            JsTokenizer_skipChars(ts, 2);
            return (hexValue(look[0]) << 4) | hexValue(look[1]);
        }
        return c;
    }
    if (c < 0) {
        JsTokenizer_ungetChar(ts, c);
        reportOn(cx, ts, JsReport_error, JsError_unterminatedString);
        return -1;
    }
    return c;  // any other escaped character stands for itself
}

// Alternates runs of plain ASCII with single characters until the opening quote character comes
// again; the other kind of quote is ordinary text. An unescaped line feed ends the string with an
// error.
int scanString(JsContext* cx, JsTokenStream* ts, JsToken* tp, int quote)
{
    clearBuffer(ts);
    auto plain = [quote](char16_t u) { return u < 0x80 && u != quote && u != u'\\' && u != u'\n'; };
    for (;;) {
        const char16_t* run = nullptr;
        const std::size_t taken = JsTokenizer_takeWhile(ts, plain, &run);
        appendUnits(ts, run, taken);
        int c = JsTokenizer_getChar(ts);
        if (c == quote)
            break;
        if (c == '\n' || c < 0) {
            JsTokenizer_ungetChar(ts, c);
            reportOn(cx, ts, JsReport_error, JsError_unterminatedString);
            return TokError;
        }
        if (c == '\\') {
            c = stringEscape(cx, ts, JsTokenizer_getChar(ts));
            if (c == kContinuation)
                continue;
            if (c < 0)
                return TokError;
        }
        append(ts, c);
    }
    if (bufferFailed(ts))
        return TokError;
    // The length is passed along, so a zero unit from an escape such as \0 stays part of the
    // string.
    JsAtom* atom = JsAtom_atomizeChars(cx, bufferChars(ts), bufferLength(ts), 0);
    if (atom == nullptr)
        return TokError;
    // Line continuations can carry a string over several lines, so the end line is taken again
    // from the stream once the closing quote has been read.
    tp->end.line = static_cast<std::uint16_t>(ts->lineNumber);
    tp->value.s.op = JsOp_pushStringConstant;
    tp->value.s.atom = atom;
    return TokString;
}

// A regular-expression literal after its opening slash: read whole, its
// flags, then compiled into the literal's object.
int scanRegExp(JsContext* cx, JsTokenStream* ts, JsToken* tp)
{
    clearBuffer(ts);
    bool inClass = false;
    int c;
    for (;;) {
        c = JsTokenizer_getChar(ts);
        if (c == '\n' || c < 0) {
            JsTokenizer_ungetChar(ts, c);
            reportOn(cx, ts, JsReport_error, JsError_unterminatedRegExp);
            return TokError;
        }
        if (c == '\\') {
            // The backslash is kept and the unit after it is appended without being examined, so
            // an escaped slash does not end the literal and an escaped bracket does not change
            // inClass. The regexp compiler decodes the escapes.
            append(ts, c);
            c = JsTokenizer_getChar(ts);
            if (c == '\n' || c < 0) {
                JsTokenizer_ungetChar(ts, c);
                reportOn(cx, ts, JsReport_error, JsError_unterminatedRegExp);
                return TokError;
            }
        } else if (c == '[') {
            inClass = true;
        } else if (c == ']') {
            // Inside brackets a slash is ordinary text, so /[/]/ is one literal whose pattern is
            // [/].
            inClass = false;
        } else if (c == '/' && !inClass) {
            break;
        }
        append(ts, c);
    }
    unsigned regExpFlags = 0;
    for (;;) {
        c = JsTokenizer_getChar(ts);
        // Flags may come in any order, and repeating one has no further effect: gi gives 2 | 1 =
        // 3.
        if (c == 'g')
            regExpFlags |= 2;
        else if (c == 'i')
            regExpFlags |= 1;
        else if (c == 'm')
            regExpFlags |= 4;
        else
            break;
    }
    // A letter right after the flags is an error, not the start of a new name; other characters
    // are pushed back for the next token.
    if (isAsciiLetter(c)) {
        reportOn(cx, ts, JsReport_error, JsError_badRegExpFlag);
        return TokError;
    }
    JsTokenizer_ungetChar(ts, c);
    if (bufferFailed(ts))
        return TokError;
    JsRegExpReporter reporter{ts, reportRegExpCompileError};
    JsObject* regExp = JsRegExp_newObjectFromChars(cx, &reporter, bufferChars(ts), bufferLength(ts), regExpFlags);
    // The object is wrapped in an atom so that the token can carry it in the same field as a name
    // or string. A failed compile skips this step and ends in TokError.
    JsAtom* atom = regExp != nullptr ? JsAtom_atomizeObject(cx, regExp, 0) : nullptr;
    if (atom == nullptr)
        return TokError;
    // The opcode depends on the frame being compiled for: with an eval or compile-and-go frame it
    // pushes this very object, otherwise, or with no frame, it is JsOp_pushRegExp.
    bool constant = cx->frame != nullptr && (cx->frame->flags & (JsFrame_evalCode | JsFrame_compileAndGo)) != 0;
    tp->value.s.op = constant ? JsOp_pushObjectConstant : JsOp_pushRegExp;
    tp->value.s.atom = atom;
    return TokRegExp;
}

// After a slash: a comment (skipped), a regular expression where an operand
// is expected, or division.
int scanSlash(JsContext* cx, JsTokenStream* ts, JsToken* tp)
{
    if (JsTokenizer_matchChar(ts, '/')) {
        // The directive is looked for only when the option is on, and before skipLine, which would
        // consume it.
        if ((cx->options & JsOption_atLine) != 0 && !lineDirective(cx, ts))
            return TokError;
        skipLine(ts);
        return kCommentSkipped;
    }
    if (JsTokenizer_matchChar(ts, '*')) {
        for (;;) {
            const char16_t* run = nullptr;
            JsTokenizer_takeWhile(ts, [](char16_t u) { return u != u'*' && u != u'\n' && u < 0x200C; }, &run);
            int c = JsTokenizer_getChar(ts);
            if (c < 0) {
                reportOn(cx, ts, JsReport_error, JsError_unterminatedComment);
                return TokError;
            }
            if (c == '*' && JsTokenizer_matchChar(ts, '/'))
                return kCommentSkipped;
        }
    }
    // Comments are tested first, so // cannot be an empty regular expression. The flag must be
    // right before the slash is read: it alone decides between a literal and division, and between
    // /= as a pattern's start and as an assignment.
    if ((ts->flags & JsStream_operandExpected) != 0)
        return scanRegExp(cx, ts, tp);
    tp->value.s.op = JsOp_divideValues;
    return JsTokenizer_matchChar(ts, '=') ? TokAssign : TokDivide;
}

// A sharp variable after its '#': "#n=" defines it, "#n#" uses it.
int scanSharp(JsContext* cx, JsTokenStream* ts, JsToken* tp)
{
    int c = JsTokenizer_getChar(ts);
    if (!isDigit(c)) {
        JsTokenizer_ungetChar(ts, c);
        reportOn(cx, ts, JsReport_error, JsError_illegalCharacter);
        return TokError;
    }
    std::uint32_t n = 0;
    do {
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit also rules out overflow: n is at most 8388607 before the next
        // step, and ten times that plus 9 fits easily in 32 bits.
        if (n >= (1u << 23)) {
            reportOn(cx, ts, JsReport_error, JsError_sharpTooLarge);
            return TokError;
        }
        c = JsTokenizer_getChar(ts);
    } while (isDigit(c));
    if ((cx->options & JsOption_strict) != 0 && (c == '=' || c == '#')) {
        char text[20];
        JsPrintf_snprintf(text, sizeof text, "#%u%c", n, c);
        if (!reportOn(cx, ts, JsReport_warning | JsReport_strict, JsError_deprecatedUsage, text))
            return TokError;
    }
    int type;
    if (c == '=') {
        type = TokSharpDefine;
    } else if (c == '#') {
        type = TokSharpUse;
    } else {
        reportOn(cx, ts, JsReport_error, JsError_illegalCharacter);
        return TokError;
    }
    tp->value.number = n;
    return type;
}

// After '<': "<!--" begins a comment to the end of the line; else a shift
// or a relational operator.
int scanLessThan(JsTokenStream* ts, JsToken* tp)
{
    if (JsTokenizer_matchChar(ts, '!')) {
        if (JsTokenizer_matchChar(ts, '-')) {
            if (JsTokenizer_matchChar(ts, '-')) {
                skipLine(ts);
                return kCommentSkipped;
            }
            // Pushed-back characters come out last in, first out, so the dash goes back before the
            // exclamation mark: for <!-x the next reads give !, then -, then x.
            JsTokenizer_ungetChar(ts, '-');
        }
        JsTokenizer_ungetChar(ts, '!');
    }
    if (JsTokenizer_matchChar(ts, '<')) {
        tp->value.s.op = JsOp_shiftLeft;
        // For an assignment such as <<= the token is TokAssign, and the opcode tells which
        // operation it combines with. The other compound operators follow the same pattern, and
        // plain = carries 0.
        return JsTokenizer_matchChar(ts, '=') ? TokAssign : TokShift;
    }
    tp->value.s.op = JsTokenizer_matchChar(ts, '=') ? JsOp_lessOrEqual : JsOp_lessThan;
    return TokRelational;
}

// Punctuators and operators; the operator's opcode goes in the token.
int scanOperator(JsContext* cx, JsTokenStream* ts, JsToken* tp, int c)
{
    switch (c) {
    case '\n': return TokEndOfLine;
    case ';': return TokSemicolon;
    case '[': return TokLeftBracket;
    case ']': return TokRightBracket;
    case '{': return TokLeftBrace;
    case '}': return TokRightBrace;
    case '(': return TokLeftParen;
    case ')': return TokRightParen;
    case ',': return TokComma;
    case '?': return TokQuestion;
    case '.': return TokDot;
    case ':':
        tp->value.s.op = 0;
        return TokColon;
    case '|':
        if (JsTokenizer_matchChar(ts, '|'))
            return TokLogicalOr;
        if (JsTokenizer_matchChar(ts, '=')) {
            tp->value.s.op = JsOp_bitwiseOr;
            return TokAssign;
        }
        return TokBitOr;
    case '^':
        if (JsTokenizer_matchChar(ts, '=')) {
            tp->value.s.op = JsOp_bitwiseXor;
            return TokAssign;
        }
        return TokBitXor;
    case '&':
        if (JsTokenizer_matchChar(ts, '&'))
            return TokLogicalAnd;
        if (JsTokenizer_matchChar(ts, '=')) {
            tp->value.s.op = JsOp_bitwiseAnd;
            return TokAssign;
        }
        return TokBitAnd;
    case '=':
        if (JsTokenizer_matchChar(ts, '=')) {
            // Three equals signs give the strict opcode; two take theirs from the context, so what
            // == means can differ between contexts.
            tp->value.s.op = JsTokenizer_matchChar(ts, '=') ? unsigned{JsOp_strictEqual} : cx->looseEqualOp;
            return TokEquality;
        }
        tp->value.s.op = 0;
        return TokAssign;
    case '!':
        if (JsTokenizer_matchChar(ts, '=')) {
            tp->value.s.op = JsTokenizer_matchChar(ts, '=') ? unsigned{JsOp_strictNotEqual} : cx->looseNotEqualOp;
            return TokEquality;
        }
        tp->value.s.op = JsOp_logicalNot;
        return TokUnary;
    case '<':
        return scanLessThan(ts, tp);
    case '>':
        if (JsTokenizer_matchChar(ts, '>')) {
            // The third > is tried before the =, so >>>= is read as one unsigned shift assignment.
            tp->value.s.op = JsTokenizer_matchChar(ts, '>') ? JsOp_shiftRightUnsigned : JsOp_shiftRightSigned;
            return JsTokenizer_matchChar(ts, '=') ? TokAssign : TokShift;
        }
        tp->value.s.op = JsTokenizer_matchChar(ts, '=') ? JsOp_greaterOrEqual : JsOp_greaterThan;
        return TokRelational;
    case '*':
        tp->value.s.op = JsOp_multiplyValues;
        return JsTokenizer_matchChar(ts, '=') ? TokAssign : TokStar;
    case '/':
        return scanSlash(cx, ts, tp);
    case '%':
        tp->value.s.op = JsOp_remainderValues;
        // Remainder shares the type TokDivide with division; the opcode tells them apart.
        return JsTokenizer_matchChar(ts, '=') ? TokAssign : TokDivide;
    case '~':
        tp->value.s.op = JsOp_bitwiseNot;
        return TokUnary;
    case '+':
        if (JsTokenizer_matchChar(ts, '=')) {
            tp->value.s.op = JsOp_addValues;
            return TokAssign;
        }
        if (JsTokenizer_matchChar(ts, '+'))
            return TokIncrement;
        // A lone + carries the unary opcode, while += above carries addition. Minus does the same
        // with JsOp_negateValue and JsOp_subtractValues.
        tp->value.s.op = JsOp_toNumber;
        return TokPlus;
    case '-':
        if (JsTokenizer_matchChar(ts, '=')) {
            tp->value.s.op = JsOp_subtractValues;
            return TokAssign;
        }
        if (JsTokenizer_matchChar(ts, '-')) {
            // The flag is clear only while no token has been read on the line, so x-->0 still
            // scans as a decrement and a greater-than. The > is merely peeked at, as skipLine
            // consumes it with the rest.
            if (JsTokenizer_peekChar(ts) == '>' && (ts->flags & JsStream_dirtyLine) == 0) {
                skipLine(ts);  // "-->" at the start of a line
                return kCommentSkipped;
            }
            return TokDecrement;
        }
        tp->value.s.op = JsOp_negateValue;
        return TokMinus;
    case '#':
        return scanSharp(cx, ts, tp);
    default:
        reportOn(cx, ts, JsReport_error, JsError_illegalCharacter);
        return TokError;
    }
}

// The token that begins with c: a \u escape may begin a name.
int scanToken(JsContext* cx, JsTokenStream* ts, JsToken* tp, int c)
{
    bool escaped = false;
    if (c == '\\') {
        int decoded = JsTokenizer_getUnicodeEscape(ts);
        // When no valid escape follows, the backslash comes back unchanged, is kept from the name
        // test below, and ends as an illegal character in scanOperator.
        escaped = decoded != '\\' && JsChar_isIdentifierStart(static_cast<char16_t>(decoded));
        c = decoded;
    }
    if (escaped || (c != '\\' && JsChar_isIdentifierStart(static_cast<char16_t>(c))))
        return scanName(cx, ts, tp, c, escaped);
    // A point starts a number only when a digit follows; otherwise it goes on to scanOperator as
    // TokDot.
    if (isDigit(c) || (c == '.' && isDigit(JsTokenizer_peekChar(ts))))
        return scanNumber(cx, ts, tp, c);
    if (c == '"' || c == '\'')
        return scanString(cx, ts, tp, c);
    return scanOperator(cx, ts, tp, c);
}

}  // namespace

JsTokenType JsTokenizer_getToken(JsContext* cx, JsTokenStream* ts)
{
    if ((ts->flags & JsStream_error) != 0)
        return TokError;
    // A replayed token keeps the type it was first scanned with, even if JsStream_operandExpected
    // has changed since. End-of-line tokens in the ring are dropped when newlines no longer
    // matter, so the loop may use up the lookahead and go on to scan.
    while (ts->lookahead != 0) {
        --ts->lookahead;
        ts->cursor = (ts->cursor + 1) % JsTokenStream_ringSize;
        int type = ts->tokens[ts->cursor].type;
        if (type != TokEndOfLine || (ts->flags & JsStream_newlinesSignificant) != 0)
            return static_cast<JsTokenType>(type);
    }
    JsToken* tp = nullptr;
    int type = TokError;
    for (;;) {
        // White space (line feeds too, unless they are tokens now).
        int c;
        for (;;) {
            const char16_t* run = nullptr;
            JsTokenizer_takeWhile(ts, [](char16_t u) { return u == u' ' || u == u'\t'; }, &run);
            c = JsTokenizer_getChar(ts);
            if (c == '\n') {
                // A new line starts clean even when its line feed is skipped as white space; the
                // --> test relies on this.
                ts->flags &= ~JsStream_dirtyLine;
                if ((ts->flags & JsStream_newlinesSignificant) != 0)
                    break;
            }
            if (c < 0 || !JsChar_isSpace(static_cast<char16_t>(c)))
                break;
        }
        // The slot is taken after the white space. Comments return it and start over, so they use
        // up no ring space and do not mark the line dirty.
        tp = JsTokenizer_newToken(ts, -1);
        if (c < 0) {
            type = TokEnd;
            break;
        }
        type = scanToken(cx, ts, tp, c);
        if (type != kCommentSkipped)
            break;
        // A comment: give the token back and read on.
        ts->cursor = (ts->cursor + JsTokenStream_ringSize - 1) % JsTokenStream_ringSize;
    }
    if (type == TokError)
        ts->flags |= JsStream_error;
    // This is reached after comments have been skipped, so a --> preceded on its line only by
    // comments and blanks still opens a comment.
    if (type != TokEndOfLine)
        ts->flags |= JsStream_dirtyLine;
    if (bufferFailed(ts))
        type = TokError;
    // The column counts what was consumed of the line, less the characters pushed back: with
    // linePosition 0, seven units read and one returned, the end is 6.
    tp->end.index = static_cast<std::uint16_t>(ts->linePosition + (ts->lineBuffer.next - ts->lineBuffer.base) -
                                               ts->ungetCount);
    tp->type = type;
    return static_cast<JsTokenType>(type);
}

// The table is indexed by token type, so its order must follow the JsTokenType values; a type
// added in the middle needs its name at the same place. Other values out of range give "?".
const char* JsToken_typeName(int type)
{
    static constexpr const char* names[] = {
        "end",        "eol",      "semicolon", "comma",    "assign",  "question", "colon",    "or",
        "and",        "bitor",    "bitxor",    "bitand",   "equality", "relational", "shift", "plus",
        "minus",      "star",     "divide",    "unary",    "increment", "decrement", "dot",    "lb",
        "rb",         "lc",       "rc",        "lp",       "rp",      "name",     "number",   "string",
        "regexp",     "primary",  "function",  "export",   "import",  "if",       "else",     "switch",
        "case",       "default",  "while",     "do",       "for",     "break",    "continue", "in",
        "var",        "with",     "return",    "new",      "delete",  "sharpdef", "sharpuse", "try",
        "catch",      "finally",  "throw",     "instanceof",
    };

    if (type == TokError)
        return "error";
    if (type == TokReserved)
        return "reserved";
    if (type < 0 || type >= static_cast<int>(sizeof names / sizeof names[0]))
        return "?";
    return names[type];
}
