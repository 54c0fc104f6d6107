// Token streams: opening and closing, reading units line by line (line
// terminators folded to a line feed, format controls dropped), push-back of
// units and tokens, the token buffer, the keyword table and its atom links,
// and compile-error reports (JsTokenizer_ except getToken, JsKeywordTable_,
// JsScanner_).
#include "script/compiler/token_stream.h"
#include "script/compiler/parser.h"

#include "script/engine/arena.h"
#include "script/engine/atom.h"
#include "script/engine/gc.h"
#include "script/engine/js_char_info.h"
#include "script/engine/js_printf.h"
#include "script/engine/js_string.h"
#include "script/engine/interp.h"
#include "script/engine/script.h"

#include <cstdarg>
#include <cstring>

namespace {

// Every keyword name, NUL-separated, in one static text: the collector
// leaves the characters of atoms made over it alone.
constexpr char16_t keywordText[] = u"break\0case\0continue\0default\0delete\0do\0else\0export\0false\0for\0function\0if\0in\0new\0null\0return\0switch\0this\0true\0typeof\0var\0void\0while\0with\0const\0try\0catch\0finally\0throw\0instanceof\0abstract\0boolean\0byte\0char\0class\0double\0extends\0final\0float\0goto\0implements\0import\0int\0interface\0long\0native\0package\0private\0protected\0public\0short\0static\0super\0synchronized\0throws\0transient\0volatile\0enum\0debugger";

// Each offset is the one before it plus that name's length and its NUL: break starts at 0 and
// takes five units and a NUL, so case starts at 6 and continue at 11. Inserting or renaming a
// keyword shifts every offset after it. Loops over the table stop at the last record's null name,
// so it must stay last.
constexpr JsKeyword staticKeywords[JsKeyword_count + 1] = {
    {keywordText + 0, TokBreak, 0, 0},  // break
    {keywordText + 6, TokCase, 0, 0},  // case
    {keywordText + 11, TokContinue, 0, 0},  // continue
    {keywordText + 20, TokDefault, 0, 0},  // default
    {keywordText + 28, TokDelete, 0, 0},  // delete
    {keywordText + 35, TokDo, 0, 0},  // do
    {keywordText + 38, TokElse, 0, 0},  // else
    {keywordText + 43, TokExport, 0, 120},  // export
    {keywordText + 50, TokValueKeyword, 66, 0},  // false
    {keywordText + 56, TokFor, 0, 0},  // for
    {keywordText + 60, TokFunction, 0, 0},  // function
    {keywordText + 69, TokIf, 0, 0},  // if
    {keywordText + 72, TokIn, 111, 0},  // in
    {keywordText + 75, TokNew, 35, 0},  // new
    {keywordText + 79, TokValueKeyword, 64, 0},  // null
    {keywordText + 84, TokReturn, 0, 0},  // return
    {keywordText + 91, TokSwitch, 0, 0},  // switch
    {keywordText + 98, TokValueKeyword, 65, 0},  // this
    {keywordText + 103, TokValueKeyword, 67, 0},  // true
    {keywordText + 108, TokUnary, 39, 0},  // typeof
    {keywordText + 115, TokVar, 127, 0},  // var
    {keywordText + 119, TokUnary, 40, 0},  // void
    {keywordText + 124, TokWhile, 0, 0},  // while
    {keywordText + 130, TokWith, 0, 0},  // with
    {keywordText + 135, TokVar, 126, 0},  // const
    {keywordText + 141, TokTry, 0, 0},  // try
    {keywordText + 145, TokCatch, 0, 0},  // catch
    {keywordText + 151, TokFinally, 0, 0},  // finally
    {keywordText + 159, TokThrow, 0, 0},  // throw
    {keywordText + 165, TokInstanceof, 112, 140},  // instanceof
    {keywordText + 176, TokReserved, 0, 0},  // abstract
    {keywordText + 185, TokReserved, 0, 0},  // boolean
    {keywordText + 193, TokReserved, 0, 0},  // byte
    {keywordText + 198, TokReserved, 0, 0},  // char
    {keywordText + 203, TokReserved, 0, 0},  // class
    {keywordText + 209, TokReserved, 0, 0},  // double
    {keywordText + 216, TokReserved, 0, 0},  // extends
    {keywordText + 224, TokReserved, 0, 0},  // final
    {keywordText + 230, TokReserved, 0, 0},  // float
    {keywordText + 236, TokReserved, 0, 0},  // goto
    {keywordText + 241, TokReserved, 0, 0},  // implements
    {keywordText + 252, TokImport, 0, 0},  // import
    {keywordText + 259, TokReserved, 0, 0},  // int
    {keywordText + 263, TokReserved, 0, 0},  // interface
    {keywordText + 273, TokReserved, 0, 0},  // long
    {keywordText + 278, TokReserved, 0, 0},  // native
    {keywordText + 285, TokReserved, 0, 0},  // package
    {keywordText + 293, TokReserved, 0, 0},  // private
    {keywordText + 301, TokReserved, 0, 0},  // protected
    {keywordText + 311, TokReserved, 0, 0},  // public
    {keywordText + 318, TokReserved, 0, 0},  // short
    {keywordText + 324, TokReserved, 0, 0},  // static
    {keywordText + 331, TokReserved, 0, 0},  // super
    {keywordText + 337, TokReserved, 0, 0},  // synchronized
    {keywordText + 350, TokReserved, 0, 0},  // throws
    {keywordText + 357, TokReserved, 0, 0},  // transient
    {keywordText + 367, TokReserved, 0, 0},  // volatile
    {keywordText + 376, TokReserved, 0, 130},  // enum
    {keywordText + 381, TokReserved, 0, 130},  // debugger
    {nullptr, 0, 0, 0},
};

bool isLineTerminator(char16_t c)
{
    // The mask is a quick reject: it is zero for all four terminators, while a letter such as u'a'
    // (0x61) leaves 0x40 and fails at once. Units that pass it by chance, such as a space, are
    // sorted out by the comparisons.
    return (c & 0xDFD0) == 0 && (c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029);
}

// Refills the line buffer; false at the end of the text.
bool fillLine(JsTokenStream* ts)
{
    // One call delivers one line, or one piece of a line too long for lineStorage. The text itself
    // is never changed; terminators are folded in the copy.
    JsUnitRange& src = ts->sourceBuffer;
    if (src.next >= src.limit) {
        ts->flags |= JsStream_endOfInput;
        return false;
    }
    // A non-null savedLineEnd means an earlier call delivered only part of this line, so the
    // search for its end is not repeated.
    const char16_t* lineEnd = ts->savedLineEnd;
    if (lineEnd == nullptr) {
        const char16_t* p = src.next;
        for (; p < src.limit; ++p) {
            if (isLineTerminator(*p)) {
                // CR LF is one terminator: stepping onto the line feed makes lineEnd fall after
                // both units, so the pair does not count as two lines.
                if (*p == u'\r' && p + 1 < src.limit && p[1] == u'\n')
                    ++p;
                break;
            }
        }
        // The last line may have no terminator; it then ends at the limit of the text.
        lineEnd = p < src.limit ? p + 1 : src.limit;
    }
    std::size_t count = static_cast<std::size_t>(lineEnd - src.next);
    // A piece holds at most 255 units. A line of 600 units comes out as 255, 255 and 90, with
    // savedLineEnd kept until the last piece is taken.
    if (count >= JsTokenStream_lineStorage) {
        ts->savedLineEnd = lineEnd;
        count = JsTokenStream_lineStorage - 1;
    } else {
        ts->savedLineEnd = nullptr;
    }
    std::memcpy(ts->lineStorage, src.next, count * sizeof(char16_t));
    src.next += count;
    // Only the piece that reaches lineEnd can hold the line's terminator in its last unit, so
    // folding is tried there alone.
    bool wholeLine = src.next == lineEnd;
    if (wholeLine && count != 0) {
        char16_t last = ts->lineStorage[count - 1];
        // "ab" with CR LF arrives as four units and becomes "ab" and a line feed, count 3. A lone
        // CR, U+2028 or U+2029 is replaced in place and leaves count as it is.
        if (last == u'\n' && count >= 2 && ts->lineStorage[count - 2] == u'\r') {
            ts->lineStorage[count - 2] = u'\n';
            --count;
        } else if (isLineTerminator(last)) {
            ts->lineStorage[count - 1] = u'\n';
        }
    }
    ts->lineBuffer.base = ts->lineStorage;
    ts->lineBuffer.next = ts->lineStorage;
    ts->lineBuffer.limit = ts->lineStorage + count;
    // linePosition is the column at which this piece starts. It must be worked out before the flag
    // and lineLength are overwritten below, since both still describe the previous piece: pieces
    // of 255, 255 and 90 units start at columns 0, 255 and 510.
    if ((ts->flags & JsStream_lastFillEndedLine) != 0)
        ts->linePosition = 0;
    else
        ts->linePosition += ts->lineLength;
    // Records for the next call whether it starts a new line or continues this one.
    if (count != 0 && ts->lineStorage[count - 1] == u'\n')
        ts->flags |= JsStream_lastFillEndedLine;
    else
        ts->flags &= ~JsStream_lastFillEndedLine;
    ts->lineLength = static_cast<std::uint32_t>(count);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Keywords

void JsKeywordTable_build(JsKeyword* table)
{
    // Copies the closing null record too. The names are copied as pointers, so a built table still
    // refers to keywordText.
    std::memcpy(static_cast<void*>(table), staticKeywords, sizeof staticKeywords);
}

const JsKeyword* JsKeywordTable_get(JsContext* cx)
{
    // Any missing link in the chain, including a null context, leads to the static table, so the
    // result is never null. The two tables hold equal records at different addresses, which
    // matters wherever record addresses are compared.
    ModuleTables* tables = cx != nullptr && cx->runtime != nullptr ? cx->runtime->moduleTables : nullptr;
    if (tables != nullptr && tables->slots[ModuleSlot_scanner] != nullptr)
        return static_cast<const JsKeyword*>(tables->slots[ModuleSlot_scanner]);
    return staticKeywords;
}

bool JsScanner_buildModuleBlock(ModuleTables* tables, ModuleBlockAlloc alloc)
{
    // The extra record is the closing one that ends loops over the table. When the allocation
    // fails the slot is left as it was.
    auto* block = static_cast<JsKeyword*>(alloc(sizeof(JsKeyword) * (JsKeyword_count + 1)));
    if (block == nullptr)
        return false;
    JsKeywordTable_build(block);
    tables->slots[ModuleSlot_scanner] = block;
    return true;
}

void JsScanner_freeModuleBlock(ModuleTables* tables, ModuleBlockFree free)
{
    free(tables->slots[ModuleSlot_scanner]);
    // With the slot empty, JsKeywordTable_get goes back to the static table instead of returning
    // the freed block.
    tables->slots[ModuleSlot_scanner] = nullptr;
}

bool JsTokenizer_atomizeKeywords(JsContext* cx)
{
    // The range is registered before any atom is made, because JsAtom_noCopy lets the atoms use
    // the characters of keywordText directly. The length is in UTF-16 units, not bytes.
    if (!JsGc_addStaticStringRange(cx->runtime, keywordText, sizeof keywordText / sizeof keywordText[0])) {
        Js_reportOutOfMemory(cx);
        return false;
    }
    const JsKeyword* table = JsKeywordTable_get(cx);
    for (const JsKeyword* kw = table; kw->name != nullptr; ++kw) {
        JsAtom* atom = JsAtom_atomizeCharsZ(cx, kw->name, JsAtom_pinned | JsAtom_noCopy);
        if (atom == nullptr)
            return false;
        // The atom keeps the address of the record, not a copy, so the table has to live as long
        // as these links are used.
        atom->entry.value = const_cast<JsKeyword*>(kw);
    }
    return true;
}

namespace {

// Whether the runtime's keyword atoms are linked to the current table.
bool keywordsLinked(JsContext* cx)
{
    // Comparing the address of the first record, break, tells a link to the current table from
    // none at all or from one to another copy of the table. A failure to make the atom counts as
    // not linked, and the caller then tries the whole linking.
    const JsKeyword* table = JsKeywordTable_get(cx);
    JsAtom* atom = JsAtom_atomizeCharsZ(cx, table[0].name, JsAtom_pinned | JsAtom_noCopy);
    return atom != nullptr && atom->entry.value == static_cast<const void*>(&table[0]);
}

}  // namespace

// ---------------------------------------------------------------------------
// Streams

JsTokenStream* JsTokenizer_allocateStream(JsContext* cx, const char16_t* chars, std::size_t length)
{
    auto* ts = static_cast<JsTokenStream*>(JsArena_allocateInline(&cx->tempPool, sizeof(JsTokenStream)));
    if (ts == nullptr) {
        Js_reportOutOfMemory(cx);
        return nullptr;
    }
    // Later code relies on these zeros: no flags, no units or tokens given back, a null
    // savedLineEnd, column 0 for the first fill, and a null tokenBuffer.base that makes the first
    // growth allocate.
    std::memset(static_cast<void*>(ts), 0, sizeof *ts);
    ts->lineNumber = 1;
    // An empty line buffer (next equal to limit) makes the first read call fillLine.
    ts->lineBuffer = {ts->lineStorage, ts->lineStorage, ts->lineStorage};
    // The order is base, limit, next. The stream reads chars in place, so the text must outlive
    // it.
    ts->sourceBuffer = {chars, chars + length, chars};
    ts->tokenBuffer.context = cx;
    ts->tokenBuffer.grow = JsTokenizer_growTokenBuffer;
    return ts;
}

JsTokenStream* JsTokenizer_newStream(JsContext* cx, const char16_t* chars, std::size_t length, const char* fileName,
                                     unsigned lineNumber, JsPrincipals* principals)
{
    // The links are checked for each new stream and made only when they do not match the current
    // table.
    if (!keywordsLinked(cx) && !JsTokenizer_atomizeKeywords(cx))
        return nullptr;
    JsTokenStream* ts = JsTokenizer_allocateStream(cx, chars, length);
    if (ts == nullptr)
        return nullptr;
    ts->fileName = fileName;
    ts->lineNumber = lineNumber;
    // The reference taken here is given up only in JsTokenizer_closeStream; releasing the temp
    // pool does not drop it.
    if (principals != nullptr) {
        ++principals->referenceCount;
        ts->principals = principals;
    }
    return ts;
}

bool JsTokenizer_closeStream(JsContext* cx, JsTokenStream* ts)
{
    // The name is freed only when the flag says the stream owns it; JsTokenizer_newStream does not
    // set that flag, so a name passed there stays the caller's.
    if ((ts->flags & JsStream_ownsFileName) != 0)
        Js_free(cx, const_cast<char*>(ts->fileName));
    ts->fileName = nullptr;
    if (ts->principals != nullptr) {
        // The count falls first, and destroy runs only for the last reference and only if there is
        // one. Clearing the pointer afterwards keeps a second close from dropping the reference
        // twice.
        if (--ts->principals->referenceCount == 0 && ts->principals->destroy != nullptr)
            ts->principals->destroy(cx, ts->principals);
        ts->principals = nullptr;
    }
    return true;
}

int JsTokenizer_getCharSlow(JsTokenStream* ts)
{
    // Given-back units come before the line buffer, last in, first out. A line feed is counted
    // again here because JsTokenizer_ungetChar took it off the count.
    if (ts->ungetCount != 0) {
        char16_t c = ts->ungetBuffer[--ts->ungetCount];
        if (c == u'\n')
            ++ts->lineNumber;
        return c;
    }
    for (;;) {
        // The loop is needed because skipped format controls can use up the buffer, so another
        // fill may be due before a unit can be returned.
        if (ts->lineBuffer.next == ts->lineBuffer.limit && !fillLine(ts))
            return -1;
        char16_t c = *ts->lineBuffer.next++;
        // The comparison spares most units the call. JsTokenizer_getChar uses the same bound for
        // its fast path, so the two must change together.
        if (c >= 0x200C && JsChar_isFormatControl(c))
            continue;
        if (c == u'\n')
            ++ts->lineNumber;
        return c;
    }
}

void JsTokenizer_ungetChar(JsTokenStream* ts, int unit)
{
    // The end marker -1 is ignored, so a caller can give back whatever it read without testing for
    // the end.
    if (unit < 0)
        return;
    if (unit == u'\n')
        --ts->lineNumber;
    // There is room for six units. Several units must be given back in reverse order of reading,
    // as JsTokenizer_peekChars does.
    if (ts->ungetCount < JsTokenStream_ungetSize)
        ts->ungetBuffer[ts->ungetCount++] = static_cast<char16_t>(unit);
}

int JsTokenizer_peekChar(JsTokenStream* ts)
{
    int c = JsTokenizer_getChar(ts);
    JsTokenizer_ungetChar(ts, c);
    return c;
}

bool JsTokenizer_peekChars(JsTokenStream* ts, int n, char16_t* buffer)
{
    // Stops before a line feed or the end of the text, so a peek never crosses a line. With "ab"
    // and a line feed left and n of 5, buffer gets a and b and the result is false; only the first
    // i entries are written. n must not exceed the push-back room of six.
    int i = 0;
    for (; i < n; ++i) {
        int c = JsTokenizer_getChar(ts);
        if (c < 0)
            break;
        if (c == u'\n') {
            JsTokenizer_ungetChar(ts, c);
            break;
        }
        buffer[i] = static_cast<char16_t>(c);
    }
    // Backward, so that the first unit read is on top and comes out first again.
    for (int j = i - 1; j >= 0; --j)
        JsTokenizer_ungetChar(ts, buffer[j]);
    return i == n;
}

void JsTokenizer_skipChars(JsTokenStream* ts, int n)
{
    // Goes through JsTokenizer_getChar so that given-back units are used up first and line feeds
    // are counted.
    while (n-- > 0)
        JsTokenizer_getChar(ts);
}

bool JsTokenizer_matchChar(JsTokenStream* ts, int unit)
{
    int c = JsTokenizer_getChar(ts);
    if (c == unit)
        return true;
    JsTokenizer_ungetChar(ts, c);
    return false;
}

int JsTokenizer_getUnicodeEscape(JsTokenStream* ts)
{
    // Expects the backslash to have been read already. The five units are u and four hex digits,
    // and they are only peeked at, so a failed match consumes nothing and the backslash is
    // returned as an ordinary unit.
    char16_t units[5];
    if (JsTokenizer_peekChars(ts, 5, units) && units[0] == u'u') {
        int value = 0;
        bool hex = true;
        for (int i = 1; i < 5 && hex; ++i) {
            char16_t c = units[i];
            int digit = c >= u'0' && c <= u'9' ? c - u'0'
                        : c >= u'a' && c <= u'f' ? c - u'a' + 10
                        : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                  : -1;
            hex = digit >= 0;
            // For u0041 the value runs 0, 0, 4, 65. After a bad digit the value is meaningless,
            // but hex is then false and it is not returned.
            value = value * 16 + digit;
        }
        if (hex) {
            JsTokenizer_skipChars(ts, 5);
            return value;
        }
    }
    return u'\\';
}

JsToken* JsTokenizer_newToken(JsTokenStream* ts, std::ptrdiff_t adjust)
{
    // The ring has four slots, so a new token overwrites the one made four tokens earlier.
    ts->cursor = (ts->cursor + 1) % JsTokenStream_ringSize;
    JsToken* tp = &ts->tokens[ts->cursor];
    // A negative adjust moves the start back over units already read. The pointer refers to
    // lineStorage, whose contents change at the next fill.
    tp->text = ts->lineBuffer.next + adjust;
    // Column of the piece plus offset within it, less the units given back. With linePosition 510,
    // next at offset 5, adjust -1 and nothing given back, the index is 514.
    tp->begin.index = static_cast<std::uint16_t>(ts->linePosition + (tp->text - ts->lineBuffer.base) - ts->ungetCount);
    tp->begin.line = static_cast<std::uint16_t>(ts->lineNumber);
    tp->end.line = tp->begin.line;
    return tp;
}

bool JsTokenizer_growTokenBuffer(JsTokenBuffer* buffer)
{
    JsContext* cx = buffer->context;
    ArenaPool* pool = &cx->tempPool;
    // The first growth: 128 bytes are 64 units, and limit is set at 63, leaving one allocated unit
    // beyond it.
    if (buffer->base == nullptr) {
        void* p = JsArena_allocateInline(pool, 128);
        if (p == nullptr) {
            Js_reportOutOfMemory(cx);
            // The marker makes both append functions return without writing, so they need no
            // result. They test it before calling grow, which must not run on a marked buffer.
            buffer->base = reinterpret_cast<char16_t*>(1);
            return false;
        }
        buffer->base = static_cast<char16_t*>(p);
        buffer->next = buffer->base;
        buffer->limit = buffer->base + 63;
        return true;
    }
    // The 1 adds the unit kept beyond limit, giving the full block in bytes: 64 units, 128 bytes.
    // Passing size as the increment too doubles it, and the new limit is 256 / 2 - 1 = 127.
    std::size_t size = static_cast<std::size_t>(buffer->limit - buffer->base + 1) * sizeof(char16_t);
    // The fill is saved as a count because the block may move, and next is rebuilt from it.
    std::size_t used = static_cast<std::size_t>(buffer->next - buffer->base);
    void* p = JsArena_growInline(pool, buffer->base, size, size);
    if (p == nullptr) {
        Js_reportOutOfMemory(cx);
        buffer->base = reinterpret_cast<char16_t*>(1);
        return false;
    }
    buffer->base = static_cast<char16_t*>(p);
    buffer->next = buffer->base + used;
    buffer->limit = buffer->base + (2 * size) / sizeof(char16_t) - 1;
    return true;
}

void JsTokenizer_appendToTokenBuffer(JsTokenBuffer* buffer, char16_t unit)
{
    if (buffer->base == reinterpret_cast<char16_t*>(1))
        return;
    // A fresh buffer has next and limit both null, so this test also triggers the first
    // allocation.
    if (buffer->next >= buffer->limit && !buffer->grow(buffer))
        return;
    *buffer->next++ = unit;
}

void JsTokenizer_appendUnitsToTokenBuffer(JsTokenBuffer* buffer, const char16_t* units, std::size_t n)
{
    while (n != 0) {
        if (buffer->base == reinterpret_cast<char16_t*>(1))
            return;
        if (buffer->next >= buffer->limit && !buffer->grow(buffer))
            return;
        // Copies what fits and grows again for the rest. For 100 units into a fresh buffer, 63 go
        // in first, the limit rises to 127, and the other 37 follow.
        std::size_t room = static_cast<std::size_t>(buffer->limit - buffer->next);
        std::size_t k = n < room ? n : room;
        std::memcpy(buffer->next, units, k * sizeof(char16_t));
        buffer->next += k;
        units += k;
        n -= k;
    }
}

JsTokenType JsTokenizer_peekToken(JsContext* cx, JsTokenStream* ts)
{
    // A token given back is still in the ring, so its type is read without scanning again: with
    // cursor 3 and lookahead 1 it is in slot 0.
    if (ts->lookahead != 0)
        return static_cast<JsTokenType>(ts->tokens[(ts->cursor + ts->lookahead) % JsTokenStream_ringSize].type);
    JsTokenType type = JsTokenizer_getToken(cx, ts);
    JsTokenizer_ungetToken(ts);
    return type;
}

JsTokenType JsTokenizer_peekTokenSameLine(JsContext* cx, JsTokenStream* ts)
{
    // Only this one bit is put back afterwards. Other flags set during the peek, such as
    // JsStream_error, must survive.
    std::uint32_t saved = ts->flags & JsStream_newlinesSignificant;
    ts->flags |= JsStream_newlinesSignificant;
    JsTokenType type = JsTokenizer_peekToken(cx, ts);
    ts->flags = (ts->flags & ~JsStream_newlinesSignificant) | saved;
    return type;
}

void JsTokenizer_ungetToken(JsTokenStream* ts)
{
    // After an error the cursor stays on the current token, so giving it back has no effect.
    if ((ts->flags & JsStream_error) != 0)
        return;
    ++ts->lookahead;
    // Adding the ring size before subtracting keeps the unsigned sum from passing below zero:
    // cursor 0 steps back to 3.
    ts->cursor = (ts->cursor + JsTokenStream_ringSize - 1) % JsTokenStream_ringSize;
}

bool JsTokenizer_matchToken(JsContext* cx, JsTokenStream* ts, JsTokenType type)
{
    if (JsTokenizer_getToken(cx, ts) == type)
        return true;
    // A token of another type is given back for the next read, so only a match consumes it.
    JsTokenizer_ungetToken(ts);
    return false;
}

// ---------------------------------------------------------------------------
// Compile-error reports

namespace {

bool deliverCompileReport(JsContext* cx, void* source, unsigned flags, unsigned errorNumber, bool bytes,
                          va_list arguments)
{
    JsErrorReport report{};
    report.flags = flags;
    report.errorNumber = errorNumber;
    char* message = nullptr;
    bool warning = false;
    // If the message cannot be expanded, nothing is delivered and the stream's error flag is not
    // set here. The bytes argument tells whether the texts in arguments are 8-bit or UTF-16.
    if (!JsContext_expandErrorArguments(cx, JsContext_lookupErrorMessage, nullptr, errorNumber, &message, &report,
                                        &warning, bytes, arguments))
        return false;
    JsValue lineValue = JsValue_null;
    // The line string is reachable only from this local value, so it is rooted to keep the
    // collector from taking it while the report points into it.
    bool rooted = Js_addRootWithName(cx, &lineValue, "error line buffer");
    unsigned sourceKind = flags & (JsReport_sourceCodeGenerator | JsReport_sourceNone);
    if (sourceKind == 0 && source != nullptr) {
        auto* ts = static_cast<JsTokenStream*>(source);
        report.fileName = ts->fileName;
        report.line = ts->lineNumber;
        // Copies the piece now in the line buffer; for a long line that is not the whole line. If
        // the copy fails the report still goes out, with null line and token pointers.
        JsString* line = JsString_newCopyN(cx, ts->lineBuffer.base,
                                           static_cast<std::size_t>(ts->lineBuffer.limit - ts->lineBuffer.base), 0);
        if (line != nullptr) {
            lineValue = JsValue_fromString(line);
            report.lineText = Js_getStringBytes(cx, line);
            report.utf16Line = JsString_chars(line);
        }
        // Adding lookahead reaches the token scanned last even when it has been given back, as
        // after a peek.
        const JsToken& tp = ts->tokens[(ts->cursor + ts->lookahead) % JsTokenStream_ringSize];
        std::size_t index = 0;
        // A column is only usable when the token lies on one line and starts in the current piece:
        // with linePosition 255 and begin.index 260 it is 5. Otherwise the report points at the
        // start of the piece.
        if (tp.begin.line == tp.end.line && tp.begin.index >= ts->linePosition)
            index = tp.begin.index - ts->linePosition;
        std::size_t lineLength = line != nullptr ? JsString_length(line) : 0;
        // Keeps the token pointers within the copied line, or at its end.
        if (index > lineLength)
            index = lineLength;
        report.token = report.lineText != nullptr ? report.lineText + index : nullptr;
        report.utf16Token = report.utf16Line != nullptr ? report.utf16Line + index : nullptr;
    } else if (sourceKind == JsReport_sourceCodeGenerator && source != nullptr) {
        const auto* cg = static_cast<const JsCodeGenerator*>(source);
        report.fileName = cg->fileName;
        report.line = cg->currentSection != nullptr ? cg->currentSection->lineNumber : cg->firstLineNumber;
    } else {
        // No source: the place is where the innermost running script is.
        report.fileName = nullptr;
        report.line = 0;
        for (JsFrame* fp = cx->frame; fp != nullptr; fp = fp->down) {
            if (fp->script != nullptr && fp->pc != nullptr) {
                report.fileName = fp->script->fileName;
                report.line = JsScript_pcToLineNumber(cx, fp->script, fp->pc);
                break;
            }
        }
    }
    JsContext_reportErrorAgain(cx, message, &report);
    // Freed only after delivery, because the message is passed to the reporter by pointer.
    Js_tablesFree(cx->runtime->moduleTables, message);
    // The root refers to a local variable, so it must be removed before this function returns.
    if (rooted)
        Js_removeRoot(cx, &lineValue);
    // Only errors in a token stream set the flag, not warnings; from then on
    // JsTokenizer_ungetToken does nothing for this stream.
    if (sourceKind == 0 && source != nullptr && (flags & JsReport_warning) == 0)
        static_cast<JsTokenStream*>(source)->flags |= JsStream_error;
    return warning;
}

}  // namespace

bool JsTokenizer_reportCompileError(JsContext* cx, void* source, unsigned flags, unsigned errorNumber, ...)
{
    // A strict report without the strict option ends here, before any message is built, and true
    // tells the caller to carry on as after a warning.
    if ((flags & JsReport_strict) != 0 && (cx->options & JsOption_strict) == 0)
        return true;
    va_list arguments;
    va_start(arguments, errorNumber);
    bool warning = deliverCompileReport(cx, source, flags, errorNumber, true, arguments);
    va_end(arguments);
    return warning;
}

bool JsTokenizer_reportRegExpCompileError(JsContext* cx, JsTokenStream* ts, unsigned flags, unsigned errorNumber, ...)
{
    if ((flags & JsReport_strict) != 0 && (cx->options & JsOption_strict) == 0)
        return true;
    va_list arguments;
    va_start(arguments, errorNumber);
    // Without a stream, JsReport_sourceNone is added, so the place comes from the innermost
    // running script, and the flag is also seen in report.flags. The false marks the arguments as
    // UTF-16.
    bool warning = deliverCompileReport(cx, ts, ts != nullptr ? flags : (flags | JsReport_sourceNone), errorNumber,
                                        false, arguments);
    va_end(arguments);
    return warning;
}
