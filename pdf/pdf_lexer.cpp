// The PDF lexer: bytes of a Stream to PDF objects. Scalars read ahead while
// looking for a reference (an object number, a generation and R) wait in a
// small queue and come out in order; containers are read by recursive
// states bounded by a nesting depth.
#include "pdf/pdf_lexer.h"

#include <cstring>

#include "pdf/pdf_crypt.h"
#include "pdf/pdf_doc.h"
#include "pdf/pdf_tables.h"
#include "platform/heap.h"
#include "runtime/stream.h"

namespace {

// ---- Keywords ---------------------------------------------------------------

constexpr const char* k_keywords[PdfLexer_keywordCount] = {
    "S",     "Tr",    "J",     "TJ",       "s",    "Ts",       "v",     "CS",   "SC",       "SCN",  "c",   "Tc",
    "K",     "cs",    "sc",    "scn",      "cvi",  "cvr",      "d",     "Td",   "g",        "rg",   "n",   "d1",
    "add",   "gs",    "F",     "or",       "and",  "roll",     "round", "f",    "Tf",       "d0",   "i",   "ri",
    "cos",   "copy",  "false", "G",        "re",   "sin",      "B",     "BT",   "\"",       "TD",   "not", "RG",
    "h",     "ceiling", "div", "idiv",     "W",    "sh",       "sub",   "ge",   "index",    "M",    "ne",  "neg",
    "true",  "j",     "Tj",    "truncate", "atan", "ifelse",   "Tz",    "dup",  "'",        "Do",   "pop", "null",
    "b",     "ET",    "gt",    "m",        "Tm",   "abs",      "l",     "BX",   "xor",      "Q",    "cm",  "BDC",
    "w",     "Tw",    "q",     "T*",       "exp",  "exch",     "k",     "TL",   "BMC",      "sqrt", "y",   "ln",
    "mod",   "BI",    "log",   "ID",       "bitshift", "floor", "EX",  "le",   "f*",       "mul",  "eq",  "EMC",
    "B*",    "lt",    "DP",    "W*",       "MP",   "b*",
};

// Associated values of the characters that start keywords or stand second
// in them: key = length + value(second) + value(first), unique for every
// keyword but the three pairs of the same letters (CS SC, cs sc, cvi cvr).
constexpr int k_maxKey = 207;

// The sum stays small for real keywords: "Tf" gives 2 + 91 + 38 = 131, and "lt" gives 2 + 96 + 109
// = 207, which is k_maxKey. The default is large enough that one unlisted character lifts the key
// past k_maxKey, so the lookup refuses the word without touching the slots.
constexpr int associated(int c)
{
    switch (c) {
    case '"': return 136;
    case '\'': return 78;
    case '*': return 9;
    case '0': return 112;
    case '1': return 53;
    case 'B': return 11;
    case 'C': return 12;
    case 'D': return 77;
    case 'E': return 25;
    case 'F': return 105;
    case 'G': return 97;
    case 'I': return 76;
    case 'J': return 72;
    case 'K': return 141;
    case 'L': return 102;
    case 'M': return 49;
    case 'P': return 111;
    case 'Q': return 191;
    case 'R': return 61;
    case 'S': return 183;
    case 'T': return 91;
    case 'W': return 113;
    case 'X': return 158;
    case 'a': return 27;
    case 'b': return 27;
    case 'c': return 61;
    case 'd': return 65;
    case 'e': return 105;
    case 'f': return 38;
    case 'g': return 40;
    case 'h': return 15;
    case 'i': return 0;
    case 'j': return 35;
    case 'k': return 32;
    case 'l': return 96;
    case 'm': return 66;
    case 'n': return 80;
    case 'o': return 69;
    case 'p': return 111;
    case 'q': return 39;
    case 'r': return 19;
    case 's': return 12;
    case 't': return 109;
    case 'u': return 15;
    case 'v': return 16;
    case 'w': return 57;
    case 'x': return 85;
    case 'y': return 64;
    case 'z': return 82;
    default: return 1000;  // never a keyword
    }
}

// Written out as a constexpr loop because the keyword table is hashed while compiling.
constexpr std::size_t textLength(const char* s)
{
    std::size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

// Needs at least one character, since word[0] is read unconditionally. A one-letter word takes
// only its first value, so "Q" gives 1 + 191 = 192. The casts to unsigned char keep bytes above
// 127 from arriving as negative numbers.
constexpr int hashKey(const char* word, std::size_t length)
{
    int key = static_cast<int>(length) + associated(static_cast<unsigned char>(word[0]));
    if (length > 1)
        key += associated(static_cast<unsigned char>(word[1]));
    return key;
}

// Each slot holds up to two keyword indexes (-1 for none), tried in order.
struct KeywordSlots {
    short first[k_maxKey + 1];
    short second[k_maxKey + 1];
};

// Fills both slot arrays from the keyword table. "CS" (index 7) and "SC" (index 8) both hash to 2
// + 12 + 183 = 197, so first[197] becomes 7 and second[197] becomes 8. A third keyword with the
// same key would overwrite the second slot, which the check below turns into a compile error.
constexpr KeywordSlots makeSlots()
{
    KeywordSlots slots{};
    // Zero is a valid index (the keyword S), so an empty slot has to be marked with -1 and not
    // left at its zero initial value.
    for (int k = 0; k <= k_maxKey; ++k) {
        slots.first[k] = -1;
        slots.second[k] = -1;
    }
    for (int i = 0; i < PdfLexer_keywordCount; ++i) {
        int key = hashKey(k_keywords[i], textLength(k_keywords[i]));
        if (slots.first[key] < 0)
            slots.first[key] = static_cast<short>(i);
        else
            slots.second[key] = static_cast<short>(i);
    }
    return slots;
}

constexpr KeywordSlots k_slots = makeSlots();

// Every keyword must be found again by the hash (a clash would lose one).
constexpr bool slotsComplete()
{
    // Tests the finished table against the keyword list, so adding or renaming a keyword may
    // require new associated values before this compiles.
    for (int i = 0; i < PdfLexer_keywordCount; ++i) {
        int key = hashKey(k_keywords[i], textLength(k_keywords[i]));
        if (key > k_maxKey || (k_slots.first[key] != i && k_slots.second[key] != i))
            return false;
    }
    return true;
}
static_assert(slotsComplete(), "the keyword hash loses a keyword");

// Entry i holds ten to the power i - 37, so an exponent from -37 to 38 is looked up at exponent +
// 37. PdfLexer_parseReal checks that range before indexing.
constexpr float k_powersOfTen[76] = {
    1e-37f, 1e-36f, 1e-35f, 1e-34f, 1e-33f, 1e-32f, 1e-31f, 1e-30f, 1e-29f, 1e-28f, 1e-27f, 1e-26f, 1e-25f,
    1e-24f, 1e-23f, 1e-22f, 1e-21f, 1e-20f, 1e-19f, 1e-18f, 1e-17f, 1e-16f, 1e-15f, 1e-14f, 1e-13f, 1e-12f,
    1e-11f, 1e-10f, 1e-9f,  1e-8f,  1e-7f,  1e-6f,  1e-5f,  1e-4f,  1e-3f,  1e-2f,  1e-1f,  1e0f,   1e1f,
    1e2f,   1e3f,   1e4f,   1e5f,   1e6f,   1e7f,   1e8f,   1e9f,   1e10f,  1e11f,  1e12f,  1e13f,  1e14f,
    1e15f,  1e16f,  1e17f,  1e18f,  1e19f,  1e20f,  1e21f,  1e22f,  1e23f,  1e24f,  1e25f,  1e26f,  1e27f,
    1e28f,  1e29f,  1e30f,  1e31f,  1e32f,  1e33f,  1e34f,  1e35f,  1e36f,  1e37f,  1e38f,
};

// ---- Bytes ------------------------------------------------------------------

constexpr const char* k_invalidCharacter = "invalid character detected!";
constexpr const char* k_arrayNotInArray = "array ended not in array!";
constexpr const char* k_dictNotInDict = "dict ended not in dict!";
// Reported for an R that follows only one integer.
constexpr const char* k_badReference = "Bad reference";
// Concerns the number of characters, not the value: the digits filled the token buffer. An integer
// that is merely too large is clamped by convertInteger.
constexpr const char* k_numberTooBig = "Number too big!";

// TAB, LF, VT, FF, CR and space: what separates tokens.
bool isSpace(int c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

// The same and the byte 0xA0, where whitespace is skipped before a pattern.
bool isWhitespace(int c)
{
    return isSpace(c) || c == 0xA0;
}

bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}

// Answers -1 for a byte that is no hex digit, which includes the -1 that stands for the end of
// input.
int hexValue(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Of the digits only 0 and 1 count, because d0 and d1 are the keywords that contain digits. Any
// other digit ends the word.
bool isKeywordChar(int c)
{
    return c == '0' || c == '1' || c == '"' || c == '\'' || c == '*' || (c >= 'A' && c <= 'Z') ||
           (c >= 'a' && c <= 'z');
}

// The gaps are letters with which no keyword starts, such as A, H, u and z. Such a byte becomes a
// lexical error in readValue, while a word that starts plausibly but is unknown only gives
// Err_pdfNotKeyword. A new keyword with a new first letter has to be added here too.
bool startsKeyword(int c)
{
    return (c >= 'B' && c <= 'G') || (c >= 'I' && c <= 'K') || c == 'M' || (c >= 'Q' && c <= 'T') || c == 'W' ||
           (c >= 'a' && c <= 't') || (c >= 'v' && c <= 'y') || c == '"' || c == '\'';
}

// Bytes that end a name: TAB, LF, VT, CR, space and the delimiters.
bool endsName(int c)
{
    switch (c) {
    case 9: case 10: case 11: case 13: case ' ': case '/': case '%': case '(': case ')': case '<': case '>':
    case '[': case ']': case '{': case '}':
        return true;
    default:
        // The end of input (-1) ends a name as well, so the loop in nameState terminates there.
        return c < 0;
    }
}

// The next byte as it is: given-back bytes first, then the source.
int rawByte(PdfLexer* lx)
{
    int c;
    // unreadBytes is a stack: the byte given back last is read first. Code that gives back several
    // bytes must therefore do so in reverse order.
    if (lx->unread > 0)
        c = lx->unreadBytes[--lx->unread];
    else
        c = Stream_read(lx->source);
    // The end of input does not move the position, which matches unreadByte ignoring -1. The
    // position thus always counts the bytes consumed and not given back.
    if (c >= 0)
        ++lx->position;
    return c;
}

// Gives a byte back to be read again; -1 is not given back (the source
// answers it again).
void unreadByte(PdfLexer* lx, int c)
{
    if (c < 0 || lx->unread >= static_cast<int>(sizeof lx->unreadBytes))
        return;
    lx->unreadBytes[lx->unread++] = static_cast<std::uint8_t>(c);
    --lx->position;
}

// The next byte with a comment read as the LF, CR or end that ends it.
int byte(PdfLexer* lx)
{
    // Handing out the line end instead of the comment keeps the tokens on both sides apart. Names,
    // strings and the digits of a number read with rawByte instead, so there a '%' is not taken as
    // the start of a comment.
    int c = rawByte(lx);
    if (c != '%')
        return c;
    do
        c = rawByte(lx);
    while (c >= 0 && c != '\n' && c != '\r');
    return c;
}

// Room for one more byte in the token buffer, growing it up to limit
// bytes. 1 when memory runs out, 7251 at the limit.
ErrorNumber tokenRoom(PdfLexer* lx, std::size_t limit)
{
    // Both tests keep one slot spare so that a terminating zero fits after the token. With a
    // capacity of 8, a length of 6 is accepted and leaves index 7 for the zero; a length of 7
    // makes the buffer grow to 16.
    if (lx->tokenLength + 1 >= limit)
        return Err_pdfMalformed;
    if (lx->tokenLength + 1 < lx->tokenCapacity)
        return Err_none;
    std::uint32_t grown = lx->tokenCapacity * 2;
    auto* bigger = static_cast<std::uint8_t*>(Heap_realloc(lx->token, grown));
    // lx->token is replaced only after success, so on failure the lexer still owns its old buffer
    // and PdfLexer_free can release it.
    if (bigger == nullptr)
        return Err_outOfMemory;
    lx->token = bigger;
    lx->tokenCapacity = grown;
    return Err_none;
}

// A read that answers -1 can mean a plain end or a failed source. The source's own error takes
// precedence, and otherwise applies when the input simply stopped.
ErrorNumber sourceErrorOr(PdfLexer* lx, ErrorNumber otherwise)
{
    ErrorNumber e = lx->source->error;
    return e != Err_none ? e : otherwise;
}

// ---- Results ----------------------------------------------------------------

enum class Outcome { value, containerEnd, end };

// The index is not checked. It holds because readValue empties the queue before it starts a new
// number, so numberState begins with no scalars queued.
void enqueueInt(PdfLexer* lx, std::int32_t v)
{
    PdfObject& q = lx->queue[lx->queued++];
    q.kind = PdfKind_int;
    q.value = PdfValue{};
    q.value.integer = v;
}

void enqueueReal(PdfLexer* lx, float v)
{
    PdfObject& q = lx->queue[lx->queued++];
    q.kind = PdfKind_real;
    q.value = PdfValue{};
    q.value.real = v;
}

// Moves the first queued scalar into obj (keeping obj's owner).
void dequeue(PdfLexer* lx, PdfObject* obj)
{
    // The caller must know that something is queued. The rest moves down one place, so the scalars
    // leave in the order in which they were read.
    obj->kind = lx->queue[0].kind;
    obj->value = lx->queue[0].value;
    for (int i = 1; i < lx->queued; ++i)
        lx->queue[i - 1] = lx->queue[i];
    --lx->queued;
}

// A lexical error: the error state answers 7251 until the next seek. A
// scalar already read ahead is handed out first.
ErrorNumber lexError(PdfLexer* lx, PdfObject* obj, const char* message)
{
    // Because this can answer Err_none with a queued scalar in obj, a caller that goes on working
    // after the call has to look at errorState as well as at the returned error.
    lx->errorMessage = message;
    lx->errorState = true;
    if (lx->queued > 0) {
        dequeue(lx, obj);
        return Err_none;
    }
    return Err_pdfMalformed;
}

// Declared early because containers and values call each other: arrayState and dictionaryState
// read their contents through readValue, which opens nested containers.
ErrorNumber readValue(PdfDoc* doc, PdfLexer* lx, PdfObject* obj, Outcome* outcome);

// ---- Numbers ----------------------------------------------------------------

std::int32_t convertInteger(const std::uint8_t* text, std::uint32_t length)
{
    // The magnitude is clamped at 2147483648 after each digit, so the negated result always fits:
    // "-9999999999" gives -2147483648. Once clamped, a further digit exceeds the limit again, so
    // the value stays there. A lone '-' gives 0.
    if (length > 0 && text[0] == '-') {
        std::int64_t v = 0;
        for (std::uint32_t i = 1; i < length; ++i) {
            v = v * 10 + (text[i] - '0');
            if (v > 2147483648LL)
                v = 2147483648LL;
        }
        return static_cast<std::int32_t>(-v);
    }
    // Positive numbers use the full unsigned range and are returned as the same 32 bits.
    // "3000000000" comes out as -1294967296, and casting back to unsigned, as is done for object
    // numbers, restores 3000000000. Larger values clamp to 4294967295, which reads as -1 when
    // signed.
    std::uint64_t v = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > 4294967295ULL)
            v = 4294967295ULL;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

// Collects one number starting with c (a digit, '-' or '.') into the token
// buffer. *isReal tells a real; *after is the byte that ended it (read).
// 7251 when the buffer fills.
ErrorNumber collectNumber(PdfLexer* lx, int c, bool* isReal, std::int32_t* integer, float* real, int* after)
{
    lx->tokenLength = 0;
    bool fraction = c == '.';
    for (;;) {
        // The buffer is not grown for numbers. Stopping one byte early leaves room for the zero
        // that PdfLexer_parseReal needs.
        if (lx->tokenLength + 1 >= lx->tokenCapacity)
            return Err_pdfMalformed;
        // The first character is stored untested because the caller has checked it; '-' is
        // accepted only there. So "1-2" ends the first number at the '-', and the next one starts
        // with it.
        lx->token[lx->tokenLength++] = static_cast<std::uint8_t>(c);
        c = rawByte(lx);
        if (isDigit(c))
            continue;
        // A second point ends the number: "1.2.3" is read as 1.2 and then .3.
        if (c == '.' && !fraction) {
            fraction = true;
            continue;
        }
        break;
    }
    *after = c;
    *isReal = fraction;
    if (fraction) {
        lx->token[lx->tokenLength] = 0;
        *real = PdfLexer_parseReal(reinterpret_cast<const char*>(lx->token));
    } else {
        *integer = convertInteger(lx->token, lx->tokenLength);
    }
    return Err_none;
}

// The number state: a number starting with c and, while integers are
// pending, what follows them: a third number, R (a reference) or anything
// else. Everything read goes to the queue; the first comes out in obj.
// A number after two pending integers hands the first out at once and
// resumes from the second on the next call, so the queue never holds more
// than three scalars however many numbers stand in a row.
ErrorNumber numberState(PdfDoc* doc, PdfLexer* lx, PdfObject* obj, int c, const std::int32_t* resumed, int count)
{
    // Two places are enough: a digit after the second integer leaves the loop, so count is 0 or 1
    // whenever another integer is stored.
    std::int32_t pending[2];
    if (count > 0)
        pending[0] = resumed[0];
    for (;;) {
        bool isReal = false;
        std::int32_t integer = 0;
        float real = 0;
        int after = -1;
        // Integers already read are valid, so they are queued first. lexError then hands out the
        // first one, and the error shows once the queue is empty.
        if (collectNumber(lx, c, &isReal, &integer, &real, &after) != Err_none) {
            for (int i = 0; i < count; ++i)
                enqueueInt(lx, pending[i]);
            return lexError(lx, obj, k_numberTooBig);
        }
        // A real can't be part of a reference, so the look-ahead stops: "10 0.5" queues 10 and 0.5
        // and returns 10.
        if (isReal) {
            for (int i = 0; i < count; ++i)
                enqueueInt(lx, pending[i]);
            enqueueReal(lx, real);
            unreadByte(lx, after);
            break;
        }
        pending[count++] = integer;
        c = after;
        // The white space after an integer is consumed here and not given back, so the position
        // may already stand at the start of the next token when the integer is returned.
        while (isSpace(c))
            c = byte(lx);
        // For "1 2 3 0 R" the first call collects 1 and 2, meets the digit 3, returns 1 and keeps
        // 2 to resume. The second call collects 3, meets 0, returns 2 and keeps 3. The third
        // collects 0, meets R and returns the reference 3 0.
        if (isDigit(c)) {
            if (count < 2)
                continue;
            // The third number: the first goes out, the second pends and the
            // digit starts the next call's number.
            enqueueInt(lx, pending[0]);
            lx->resumeCount = 1;
            lx->resumeValue = pending[1];
            unreadByte(lx, c);
            break;
        }
        if (c == 'R') {
            // One more byte decides whether R stands alone. In "1 0 0 RG" the G follows, so the
            // integers come out as operands and RG is read as an operator.
            int next = rawByte(lx);
            if (isKeywordChar(next)) {  // R begins a keyword (RG, ...)
                for (int i = 0; i < count; ++i)
                    enqueueInt(lx, pending[i]);
                // The later byte goes back first, so that R is read again before it.
                unreadByte(lx, next);
                unreadByte(lx, 'R');
                break;
            }
            unreadByte(lx, next);
            if (count == 1) {
                // The integer is queued before the error is raised, so this call returns it with
                // Err_none and the following one reports the bad reference.
                enqueueInt(lx, pending[0]);
                return lexError(lx, obj, k_badReference);
            }
            PdfObject& q = lx->queue[lx->queued++];
            q.value = PdfValue{};
            auto number = static_cast<std::uint32_t>(pending[0]);
            auto generation = static_cast<std::uint32_t>(pending[1]);
            // Without a document, or without a matching entry, the reference keeps its two numbers
            // as an unresolved object. With an entry it points at the entry itself, and a
            // reference to an entry not marked in use reads as null.
            PdfXrefEntry* entry = doc != nullptr ? PdfDoc_findEntry(doc, number, generation) : nullptr;
            if (entry == nullptr) {
                q.kind = PdfKind_unresolved;
                q.value.ref.number = number;
                q.value.ref.generation = generation;
            } else if ((entry->flags & PdfXref_inUse) == 0) {
                q.kind = PdfKind_null;
            } else {
                q.kind = PdfKind_indirect;
                q.value.entry = entry;
            }
            break;
        }
        // A failed source drops the pending integers, because it is unknown what would have
        // followed them. At a plain end of input they are still delivered, and the end is reported
        // by a later call.
        if (c < 0 && lx->source->error != Err_none) {
            lx->queued = 0;
            return lx->source->error;
        }
        for (int i = 0; i < count; ++i)
            enqueueInt(lx, pending[i]);
        unreadByte(lx, c);
        break;
    }
    // Each way out of the loop by break has queued at least one scalar, which dequeue relies on.
    dequeue(lx, obj);
    return Err_none;
}

// ---- Keywords, names, strings ----------------------------------------------

ErrorNumber keywordState(PdfLexer* lx, PdfObject* obj, int c)
{
    // The longest keywords have 8 letters (truncate, bitshift), so a ninth character proves that
    // the word is none of them and reading stops.
    char word[9];
    std::size_t length = 0;
    while (isKeywordChar(c)) {
        word[length++] = static_cast<char>(c);
        if (length == 9)
            break;
        c = rawByte(lx);
    }
    int index = length <= 8 ? PdfLexer_lookupKeyword(word, length) : -1;
    // With nine characters collected, c is already stored as the last of them, so it must not be
    // given back as well.
    if (length <= 8)
        unreadByte(lx, c);  // the byte that ended the word is dispatched
    // Unlike lexError this leaves errorState clear, so reading can continue after the word. With
    // nine characters only those are replayed; the rest of a longer word is still in the source
    // and follows them.
    if (index < 0) {
        // The word stays readable by PdfLexer_match (the keyword trailer
        // ends the cross-reference subsections this way).
        std::memcpy(lx->token, word, length);
        lx->token[length] = 0;
        lx->tokenLength = static_cast<std::uint32_t>(length);
        lx->replay = static_cast<std::uint32_t>(length);
        lx->replayAt = 0;
        return Err_pdfNotKeyword;
    }
    lx->tokenLength = 0;
    obj->value = PdfValue{};
    // The index into k_keywords doubles as the PdfKeyword value, so the order of the table has to
    // agree with those constants. An operator carries the index as its integer, which
    // PdfLexer_keywordText turns back into text.
    if (index == PdfKeyword_true || index == PdfKeyword_false) {
        obj->kind = PdfKind_bool;
        obj->value.integer = index == PdfKeyword_true ? 1 : 0;
    } else if (index == PdfKeyword_null) {
        obj->kind = PdfKind_null;
    } else {
        obj->kind = PdfKind_operator;
        obj->value.integer = index;
    }
    return Err_none;
}

ErrorNumber nameState(PdfDoc* doc, PdfLexer* lx, PdfObject* obj)
{
    lx->tokenLength = 0;
    // The '/' has been consumed by readValue. A delimiter right after it gives an empty name.
    int c = rawByte(lx);
    while (!endsName(c)) {
        int b = c;
        if (c == '#') {
            int h = rawByte(lx);
            int hv = hexValue(h);
            // "A#Gb" becomes "AGb". In "A#/" the '/' ends the name, leaving "A".
            if (hv < 0) {  // the '#' is dropped, the byte taken as it comes
                if (endsName(h)) {
                    c = h;
                    break;
                }
                b = h;
            } else {
                int l = rawByte(lx);
                int lv = hexValue(l);
                if (lv >= 0) {
                    // Two hex digits make one byte: "#41" is 4 * 16 + 1 = 65, the letter A. A byte
                    // written this way isn't tested with endsName, so a name can contain a space
                    // or a '/'.
                    b = hv * 16 + lv;
                } else {
                    // After a single hex digit its value is stored as a byte of its own and the
                    // byte behind it is taken as ordinary: "#4G" gives the byte 4 and then G. The
                    // first is stored here, the second by the common code below.
                    b = hv;
                    if (ErrorNumber e = tokenRoom(lx, PdfLexer_maxTokenLength))
                        return e == Err_pdfMalformed ? lexError(lx, obj, k_invalidCharacter) : e;
                    lx->token[lx->tokenLength++] = static_cast<std::uint8_t>(b);
                    if (endsName(l)) {
                        c = l;
                        break;
                    }
                    b = l;
                }
            }
        }
        if (ErrorNumber e = tokenRoom(lx, PdfLexer_maxTokenLength))
            return e == Err_pdfMalformed ? lexError(lx, obj, k_invalidCharacter) : e;
        lx->token[lx->tokenLength++] = static_cast<std::uint8_t>(b);
        c = rawByte(lx);
    }
    // The delimiter may open the next token, as in "/A/B" or "/A[", so it goes back.
    unreadByte(lx, c);
    lx->token[lx->tokenLength] = 0;
    // Names live in the document's name table, so a name can't be read without a document, though
    // numbers, strings and operators can.
    if (doc == nullptr || doc->names == nullptr)
        return Err_pdfNoDocument;
    const char* text = PdfNames_intern(doc->names, reinterpret_cast<const char*>(lx->token), lx->tokenLength);
    if (text == nullptr)
        return Err_outOfMemory;
    obj->kind = PdfKind_name;
    obj->value = PdfValue{};
    obj->value.name = text;
    return Err_none;
}

// The token buffer's bytes as a new String in obj, decrypted when the
// object belongs to an indirect object of an encrypted document.
ErrorNumber makeString(PdfDoc* doc, PdfLexer* lx, PdfObject* obj)
{
    // Header, bytes and a closing zero share one allocation. The length is stored separately, so
    // the string may contain zero bytes.
    auto* s = static_cast<PdfString*>(Heap_alloc(sizeof(PdfString) + lx->tokenLength + 1));
    if (s == nullptr)
        return Err_outOfMemory;
    s->length = lx->tokenLength;
    std::memcpy(PdfString_bytes(s), lx->token, lx->tokenLength);
    PdfString_bytes(s)[lx->tokenLength] = 0;
    // The number and generation come from the owner that the caller set on the object before
    // reading. A string without an owner is left as read.
    if (doc != nullptr && doc->crypt != nullptr && obj->owner != nullptr)
        PdfCrypt_decryptString(doc, s, obj->owner->number, obj->owner->generation);
    obj->kind = PdfKind_string;
    obj->value = PdfValue{};
    obj->value.string = s;
    lx->tokenLength = 0;
    return Err_none;
}

// Can return Err_none although the token hit its limit, when lexError hands out a queued scalar.
// That's why the string states test errorState after each call.
ErrorNumber stringByte(PdfLexer* lx, PdfObject* obj, int b)
{
    if (ErrorNumber e = tokenRoom(lx, PdfLexer_maxTokenLength))
        return e == Err_pdfMalformed ? lexError(lx, obj, k_invalidCharacter) : e;
    lx->token[lx->tokenLength++] = static_cast<std::uint8_t>(b);
    return Err_none;
}

ErrorNumber literalState(PdfDoc* doc, PdfLexer* lx, PdfObject* obj)
{
    lx->tokenLength = 0;
    // Counts open parentheses, starting with the one readValue consumed. Balanced inner ones
    // belong to the text, so "(a(b)c)" gives a(b)c; only the one that brings the level to 0 ends
    // the string.
    int level = 1;
    for (;;) {
        int c = rawByte(lx);
        if (c < 0)
            return sourceErrorOr(lx, Err_pdfMalformed);
        if (c == '\n')
            continue;
        if (c == '(') {
            ++level;
        } else if (c == ')') {
            if (--level == 0)
                break;
        } else if (c == '\\') {
            c = rawByte(lx);
            if (c < 0)
                return sourceErrorOr(lx, Err_pdfMalformed);
            switch (c) {
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'b': c = '\b'; break;
            case 'f': c = '\f'; break;
            // A backslash before a line end joins the lines and adds no byte. CR followed by LF
            // counts as one line end, so the LF is consumed with it.
            case '\n': continue;
            case '\r': {
                int n = rawByte(lx);
                if (n != '\n')
                    unreadByte(lx, n);
                continue;
            }
            default:
                // Up to three octal digits: "\101" is 64 + 0 + 1 = 65, the letter A. A byte that
                // isn't an octal digit ends the number early and is given back. "\777" is 511 and
                // keeps only its low eight bits, 255.
                if (c >= '0' && c <= '7') {
                    int v = c - '0';
                    for (int i = 1; i < 3; ++i) {
                        int d = rawByte(lx);
                        if (d < '0' || d > '7') {
                            unreadByte(lx, d);
                            break;
                        }
                        v = v * 8 + (d - '0');
                    }
                    c = v & 0xFF;
                }
                // Any other escaped byte stands for itself. This is how "\(", "\)" and "\\" enter
                // the text without changing the level.
                break;
            }
        }
        if (ErrorNumber e = stringByte(lx, obj, c))
            return e;
        if (lx->errorState)
            return Err_pdfMalformed;
    }
    return makeString(doc, lx, obj);
}

ErrorNumber dictionaryState(PdfDoc* doc, PdfLexer* lx, PdfObject* obj);

// After '<' and the byte c that followed it.
ErrorNumber hexState(PdfDoc* doc, PdfLexer* lx, PdfObject* obj, int c)
{
    lx->tokenLength = 0;
    int high = -1;
    bool digits = false;
    for (;; c = rawByte(lx)) {
        if (isSpace(c))
            continue;
        // Only white space may have come between the two '<'. After a hex digit a '<' falls
        // through to the invalid character error.
        if (c == '<' && !digits)
            return dictionaryState(doc, lx, obj);
        if (c == '>')
            break;
        int v = hexValue(c);
        if (v < 0) {
            if (c < 0 && lx->source->error != Err_none)
                return lx->source->error;
            return lexError(lx, obj, k_invalidCharacter);
        }
        digits = true;
        // high holds the first digit of a pair, or -1 between pairs, so white space may also stand
        // inside a pair.
        if (high < 0) {
            high = v;
            continue;
        }
        if (ErrorNumber e = stringByte(lx, obj, high * 16 + v))
            return e;
        if (lx->errorState)
            return Err_pdfMalformed;
        high = -1;
    }
    // A missing last digit counts as 0: "<414>" gives the bytes 0x41 and 0x40.
    if (high >= 0) {
        if (ErrorNumber e = stringByte(lx, obj, high * 16))
            return e;
        if (lx->errorState)
            return Err_pdfMalformed;
    }
    return makeString(doc, lx, obj);
}

// ---- Containers -------------------------------------------------------------

// Opens a container level: the context saved, the depth checked.
ErrorNumber enter(PdfLexer* lx, std::uint32_t context, std::uint32_t* saved)
{
    // The depth bounds the recursion of readValue, so nested input can't exhaust the call stack.
    // The context is 1 in an array, 2 in a dictionary and 0 outside both; readValue uses it to
    // accept or refuse a closing bracket. Each successful call needs one leave with the saved
    // value.
    if (lx->depth >= PdfObject_maxDepth)
        return Err_pdfTooDeep;
    ++lx->depth;
    *saved = lx->context;
    lx->context = context;
    return Err_none;
}

void leave(PdfLexer* lx, std::uint32_t saved)
{
    --lx->depth;
    lx->context = saved;
}

ErrorNumber arrayState(PdfDoc* doc, PdfLexer* lx, PdfObject* obj)
{
    std::uint32_t saved = 0;
    // Returns before anything is allocated or changed, so this exit needs no leave.
    ERR_TRY(enter(lx, 1, &saved));
    std::uint32_t capacity = 4;
    std::uint32_t count = 0;
    auto* block = static_cast<PdfArray*>(Heap_alloc(sizeof(PdfArray) + capacity * sizeof(PdfObject)));
    ErrorNumber e = block == nullptr ? ErrorNumber{Err_outOfMemory} : Err_none;
    while (e == Err_none) {
        if (count == capacity) {
            std::uint32_t grown = capacity * 2;
            auto* bigger = static_cast<PdfArray*>(Heap_realloc(block, sizeof(PdfArray) + grown * sizeof(PdfObject)));
            if (bigger == nullptr) {
                e = Err_outOfMemory;
                break;
            }
            block = bigger;
            capacity = grown;
        }
        // The address is taken anew for each element, because growing may have moved the block.
        // The element inherits the owner, so strings at any depth are decrypted with the numbers
        // of the enclosing indirect object.
        PdfObject* element = &PdfArray_items(block)[count];
        element->kind = PdfKind_null;
        element->value = PdfValue{};
        element->owner = obj->owner;
        Outcome outcome = Outcome::value;
        e = readValue(doc, lx, element, &outcome);
        if (e != Err_none)
            break;
        // In this context only ']' can give containerEnd, since readValue refuses '>' outside a
        // dictionary. The element prepared for it isn't counted.
        if (outcome == Outcome::containerEnd)
            break;
        // The input ended before the ']'.
        if (outcome == Outcome::end) {
            e = Err_pdfMalformed;
            break;
        }
        ++count;
    }
    // Runs on success and on failure alike, so depth and context are right again for the enclosing
    // container.
    leave(lx, saved);
    if (e != Err_none) {
        if (block != nullptr) {
            // Only finished elements are freed. The one that failed isn't counted; the state that
            // read it has released its own memory.
            for (std::uint32_t i = 0; i < count; ++i)
                PdfObject_freeContents(&PdfArray_items(block)[i], 0);
            Heap_free(block);
        }
        return e;
    }
    block->count = count;
    // Gives back the unused places. If shrinking fails, the larger block is still valid and is
    // kept.
    if (count < capacity) {
        auto* fitted = static_cast<PdfArray*>(Heap_realloc(block, sizeof(PdfArray) + count * sizeof(PdfObject)));
        if (fitted != nullptr)
            block = fitted;
    }
    obj->kind = PdfKind_array;
    obj->value = PdfValue{};
    obj->value.array = block;
    return Err_none;
}

// Frees the values only; the keys point into the document's name table.
void freeDictBlock(PdfDict* block, std::uint32_t count)
{
    if (block == nullptr)
        return;
    for (std::uint32_t i = 0; i < count; ++i)
        PdfObject_freeContents(&PdfDict_entries(block)[i].value, 0);
    Heap_free(block);
}

// After "<<": the entries, ">>", then a possible stream keyword.
ErrorNumber dictionaryState(PdfDoc* doc, PdfLexer* lx, PdfObject* obj)
{
    std::uint32_t saved = 0;
    ERR_TRY(enter(lx, 2, &saved));
    std::uint32_t capacity = 4;
    std::uint32_t count = 0;
    auto* block = static_cast<PdfDict*>(Heap_alloc(sizeof(PdfDict) + capacity * sizeof(PdfDictEntry)));
    ErrorNumber e = block == nullptr ? ErrorNumber{Err_outOfMemory} : Err_none;
    while (e == Err_none) {
        // The key is read as an ordinary value, which gives it the same white space, comment and
        // escape handling. If it turns out not to be a name it may own memory, such as a string,
        // so it is freed before the dictionary is refused.
        PdfObject key{PdfKind_null, PdfValue{}, obj->owner};
        Outcome outcome = Outcome::value;
        e = readValue(doc, lx, &key, &outcome);
        if (e != Err_none)
            break;
        if (outcome == Outcome::containerEnd)
            break;
        if (outcome == Outcome::end || key.kind != PdfKind_name) {
            PdfObject_freeContents(&key, 0);
            e = Err_pdfMalformed;
            break;
        }
        if (count == capacity) {
            std::uint32_t grown = capacity * 2;
            auto* bigger =
                static_cast<PdfDict*>(Heap_realloc(block, sizeof(PdfDict) + grown * sizeof(PdfDictEntry)));
            if (bigger == nullptr) {
                e = Err_outOfMemory;
                break;
            }
            block = bigger;
            capacity = grown;
        }
        PdfDictEntry* entry = &PdfDict_entries(block)[count];
        entry->key = key.value.name;
        entry->value = PdfObject{PdfKind_null, PdfValue{}, obj->owner};
        e = readValue(doc, lx, &entry->value, &outcome);
        if (e != Err_none)
            break;
        // A key must be followed by a value: ">>" or the end of input in that place makes the
        // dictionary malformed. The entry isn't counted, so cleanup passes over it.
        if (outcome != Outcome::value) {
            e = Err_pdfMalformed;
            break;
        }
        ++count;
    }
    leave(lx, saved);
    // readValue consumed only the first '>' when it reported the end. The second has to follow
    // directly, with nothing between them.
    if (e == Err_none && rawByte(lx) != '>')
        e = Err_pdfMalformed;
    if (e != Err_none) {
        freeDictBlock(block, count);
        return e;
    }
    // The capacity is set for the shrunken block in advance and put back to the allocated number
    // if shrinking fails, so it always describes the real block.
    block->capacity = count;
    block->count = count;
    auto* fitted = static_cast<PdfDict*>(Heap_realloc(block, sizeof(PdfDict) + count * sizeof(PdfDictEntry)));
    if (fitted != nullptr)
        block = fitted;
    else
        block->capacity = capacity;

    // A stream keyword after the dictionary makes it a stream header.
    int c = byte(lx);
    // Every dictionary looks ahead like this, nested ones too. White space and comments behind it
    // are consumed; the first other byte is given back if no stream follows.
    while (isWhitespace(c))
        c = byte(lx);
    if (c == 's') {
        static constexpr char k_stream[] = "stream";
        int matched = 1;
        int b = -1;
        // matched counts the letters found, the 's' included, and so is also the index of the next
        // letter to compare.
        while (matched < 6) {
            b = rawByte(lx);
            if (b != k_stream[matched])
                break;
            ++matched;
        }
        if (matched == 6) {
            auto* value = static_cast<PdfStreamValue*>(Heap_alloc(sizeof(PdfStreamValue)));
            if (value == nullptr) {
                freeDictBlock(block, count);
                // The keyword is read again after a retry from a seek.
                return Err_outOfMemory;
            }
            // The data starts after the line end that follows the keyword. If this offset is 100,
            // CR LF makes it 102, and LF alone or CR alone makes it 101. It is relative to the
            // base, as PdfLexer_seek expects.
            std::uint32_t offset = PdfLexer_tell(lx);
            int n = rawByte(lx);
            if (n == '\r') {
                ++offset;
                n = rawByte(lx);
            }
            if (n == '\n')
                ++offset;
            else
                unreadByte(lx, n);
            // The stream value takes over the dictionary block, and obj becomes a stream instead
            // of a dictionary.
            value->dict = block;
            value->offset = offset;
            obj->kind = PdfKind_stream;
            obj->value = PdfValue{};
            obj->value.stream = value;
            return Err_none;
        }
        // Not the stream keyword: the bytes read start the next word.
        unreadByte(lx, b);
        // Pushed back last letter first so that they are read in order. For "scn" the c goes back,
        // then the s, and keywordState sees the whole word. As many as six bytes go back here, so
        // unreadBytes must have room for them.
        for (int i = matched - 1; i >= 0; --i)
            unreadByte(lx, k_stream[i]);
    } else {
        unreadByte(lx, c);
    }
    obj->kind = PdfKind_dictionary;
    obj->value = PdfValue{};
    obj->value.dict = block;
    return Err_none;
}

// ---- Main state -------------------------------------------------------------

ErrorNumber readValue(PdfDoc* doc, PdfLexer* lx, PdfObject* obj, Outcome* outcome)
{
    *outcome = Outcome::value;
    // Comes before the error test, so scalars read before a lexical error are still delivered.
    if (lx->queued > 0) {
        dequeue(lx, obj);
        return Err_none;
    }
    if (lx->errorState)
        return Err_pdfMalformed;
    // An integer was held back when a third number followed. The digit that starts that number was
    // given back, so the raw byte read here is that digit.
    if (lx->resumeCount > 0) {
        lx->resumeCount = 0;
        return numberState(doc, lx, obj, rawByte(lx), &lx->resumeValue, 1);
    }
    int c = byte(lx);
    while (isSpace(c))
        c = byte(lx);
    // A plain end returns Err_none with Outcome::end; a failed source returns its error with the
    // same outcome. Inside a container the caller turns the plain end into an error.
    if (c < 0) {
        lx->atEnd = true;
        *outcome = Outcome::end;
        return lx->source->error;
    }
    if (c == '<') {
        int n = rawByte(lx);
        if (n == '<')
            return dictionaryState(doc, lx, obj);
        return hexState(doc, lx, obj, n);
    }
    if (c == '(')
        return literalState(doc, lx, obj);
    if (c == '[')
        return arrayState(doc, lx, obj);
    if (c == '/')
        return nameState(doc, lx, obj);
    if (c == '-' || c == '.' || isDigit(c))
        return numberState(doc, lx, obj, c, nullptr, 0);
    if (c == '>') {
        // Consumes one '>' only; dictionaryState checks the second. Hex strings never get here
        // with their '>', because hexState reads it itself.
        if (lx->context != 2)
            return lexError(lx, obj, k_dictNotInDict);
        *outcome = Outcome::containerEnd;
        return Err_none;
    }
    if (c == ']') {
        if (lx->context != 1)
            return lexError(lx, obj, k_arrayNotInArray);
        *outcome = Outcome::containerEnd;
        return Err_none;
    }
    if (startsKeyword(c))
        return keywordState(lx, obj, c);
    return lexError(lx, obj, k_invalidCharacter);
}

}  // namespace

// ---- Interface ----------------------------------------------------------------

ErrorNumber PdfLexer_create(PdfLexer** out, Stream* source)
{
    *out = nullptr;
    // Zeroed memory is the starting state: nothing queued, given back or replayed, base and
    // position 0, and a context outside any container.
    auto* lx = static_cast<PdfLexer*>(Heap_calloc(1, sizeof(PdfLexer)));
    if (lx == nullptr)
        return Err_outOfMemory;
    lx->token = static_cast<std::uint8_t*>(Heap_alloc(PdfLexer_tokenBufferSize));
    if (lx->token == nullptr) {
        Heap_free(lx);
        return Err_outOfMemory;
    }
    lx->tokenCapacity = PdfLexer_tokenBufferSize;
    lx->source = source;
    *out = lx;
    return Err_none;
}

// The source stream is not released here; it remains the caller's.
void PdfLexer_free(PdfLexer* lexer)
{
    if (lexer == nullptr)
        return;
    Heap_free(lexer->token);
    Heap_free(lexer);
}

ErrorNumber PdfLexer_next(PdfDoc* doc, PdfLexer* lexer, PdfObject* object, int* more)
{
    *more = 1;
    // The owner is left as the caller set it. It must be set or null beforehand, because strings
    // are decrypted by it and container elements copy it.
    object->kind = PdfKind_null;
    object->value = PdfValue{};
    // Drops a word kept for replay, so a caller that wants to match an unknown keyword has to do
    // so before the next call.
    lexer->replay = 0;
    Outcome outcome = Outcome::value;
    ErrorNumber e = readValue(doc, lexer, object, &outcome);
    // Only the end of input clears *more. After an error it stays 1, so the returned error must be
    // checked too.
    if (outcome == Outcome::end)
        *more = 0;
    return e;
}

int PdfLexer_getRawChar(PdfLexer* lexer)
{
    // Replayed bytes come before the source. They don't advance the position, since it already
    // counted them when keywordState read the word.
    if (lexer->replayAt < lexer->replay)
        return lexer->token[lexer->replayAt++];
    lexer->replay = 0;
    lexer->replayAt = 0;
    return rawByte(lexer);
}

int PdfLexer_getChar(PdfLexer* lexer)
{
    int c = PdfLexer_getRawChar(lexer);
    if (c != '%')
        return c;
    do
        c = rawByte(lexer);
    while (c >= 0 && c != '\n' && c != '\r');
    return c;
}

ErrorNumber PdfLexer_readInt(PdfLexer* lexer, std::uint32_t* value)
{
    *value = 0;
    // An integer that PdfLexer_next read ahead is taken first, otherwise it would be skipped. A
    // queued object of another kind is consumed and reported as malformed.
    if (lexer->queued > 0) {
        PdfObject o{};
        dequeue(lexer, &o);
        if (o.kind != PdfKind_int)
            return Err_pdfMalformed;
        *value = static_cast<std::uint32_t>(o.value.integer);
        return Err_none;
    }
    // The integer held back is complete, so it can be returned directly. The digit given back
    // behind it starts the next number.
    if (lexer->resumeCount > 0) {
        lexer->resumeCount = 0;
        *value = static_cast<std::uint32_t>(lexer->resumeValue);
        return Err_none;
    }
    int c = PdfLexer_getChar(lexer);
    while (isWhitespace(c))
        c = PdfLexer_getChar(lexer);
    std::uint32_t digits = 0;
    std::uint64_t v = 0;
    while (isDigit(c)) {
        // The digits aren't stored, but their number is limited as in collectNumber.
        if (++digits >= lexer->tokenCapacity)
            return Err_pdfMalformed;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > 0xFFFFFFFFu)
            v = 0xFFFFFFFFu;
        c = PdfLexer_getChar(lexer);
    }
    // Only plain unsigned integers pass: a real, a sign or any other first byte is refused, and
    // that byte stays consumed.
    if (c == '.' || digits == 0)
        return sourceErrorOr(lexer, Err_pdfMalformed);
    // The byte behind the number is given back, so unlike numberState this leaves one white space
    // byte after the integer unread.
    unreadByte(lexer, c);
    *value = static_cast<std::uint32_t>(v);
    return Err_none;
}

// Skips white space, then compares byte by byte. A '*' in the pattern skips input up to the first
// occurrence of the character behind it, with no second try: "a*bc" matches "axxbc" but not
// "abxbc". After a mismatch only the last byte is given back, so a caller that wants to try
// another pattern must seek.
ErrorNumber PdfLexer_match(PdfLexer* lexer, const char* pattern)
{
    int c = PdfLexer_getChar(lexer);
    while (isWhitespace(c))
        c = PdfLexer_getChar(lexer);
    for (const char* p = pattern; *p != 0; ++p) {
        if (*p == '*') {
            ++p;
            if (*p == 0)
                break;
            for (int skipped = 0; c >= 0 && c != static_cast<unsigned char>(*p); ++skipped) {
                // Bounds the search, so a missing character doesn't make it read through the whole
                // input.
                if (skipped == PdfLexer_maxSkip) {
                    unreadByte(lexer, c);
                    return Err_pdfMalformed;
                }
                c = PdfLexer_getChar(lexer);
            }
        }
        if (c != static_cast<unsigned char>(*p)) {
            if (c < 0)
                return sourceErrorOr(lexer, Err_pdfMalformed);
            unreadByte(lexer, c);
            return Err_pdfMalformed;
        }
        // The next byte is read only while pattern remains, so after a match without a closing '*'
        // the input stands directly behind the last matched byte.
        if (p[1] != 0)
            c = PdfLexer_getChar(lexer);
    }
    return Err_none;
}

std::uint32_t PdfLexer_tell(const PdfLexer* lexer)
{
    // Bytes given back count as unread, but scalars waiting in the queue have been passed already.
    // With base 10 and position 110 the answer is 100.
    return lexer == nullptr ? 0 : lexer->position - lexer->base;
}

void PdfLexer_setBase(PdfLexer* lexer, std::uint32_t offset)
{
    // Moves nothing; it only changes what PdfLexer_tell and PdfLexer_seek count from.
    lexer->base = offset;
}

ErrorNumber PdfLexer_seekAbsolute(PdfLexer* lexer, std::uint32_t position)
{
    if (lexer == nullptr)
        return Err_none;
    // Whatever was read ahead belongs to the old place and would otherwise come out before the
    // bytes at the new one. This is also what ends the error state. The read-ahead is lost even if
    // the seek then fails, in which case the position keeps its old value.
    lexer->queued = 0;
    lexer->resumeCount = 0;
    lexer->unread = 0;
    lexer->replay = 0;
    lexer->replayAt = 0;
    lexer->tokenLength = 0;
    lexer->errorState = false;
    lexer->atEnd = false;
    ErrorNumber e = Stream_seek(lexer->source, position);
    if (e == Err_none)
        lexer->position = position;
    return e;
}

ErrorNumber PdfLexer_seek(PdfLexer* lexer, std::uint32_t offset)
{
    if (lexer == nullptr)
        return Err_none;
    // Added in 64 bits so the sum can't wrap: base 4294967000 plus 500 is 4294967500, which is
    // over the limit and refused.
    std::uint64_t position = static_cast<std::uint64_t>(lexer->base) + offset;
    if (position > 0xFFFFFFFFu)
        return Err_pdfMalformed;
    return PdfLexer_seekAbsolute(lexer, static_cast<std::uint32_t>(position));
}

ErrorNumber PdfLexer_seekEnd(PdfLexer* lexer)
{
    if (lexer == nullptr)
        return Err_none;
    // The size is counted from the start of the source, so the base isn't added.
    std::uint64_t end = Stream_size(lexer->source);
    if (end > 0xFFFFFFFFu)
        return Err_pdfMalformed;
    return PdfLexer_seekAbsolute(lexer, static_cast<std::uint32_t>(end));
}

ErrorNumber PdfLexer_seekRelative(PdfLexer* lexer, std::int32_t delta)
{
    if (lexer == nullptr)
        return Err_none;
    // Counts from the current position, which may lie beyond the last object returned while
    // scalars are queued. The 64-bit sum catches results below 0 as well as above the 32-bit
    // range.
    std::int64_t position = std::int64_t{lexer->position} + delta;
    if (position < 0 || position > 0xFFFFFFFFLL)
        return Err_pdfMalformed;
    return PdfLexer_seekAbsolute(lexer, static_cast<std::uint32_t>(position));
}

ErrorNumber PdfLexer_control(PdfLexer* lexer, int code, void* argument)
{
    if (lexer == nullptr)
        return Err_nullArgument;
    return Stream_control(lexer->source, code, argument);
}

ErrorNumber PdfLexer_sourceInfo(PdfLexer* lexer, std::uint32_t* offset, std::uint32_t* number,
                                std::uint32_t* generation)
{
    // The first word goes in as the current offset; all three words are read back after the
    // control call. On failure the three results are set to 0.
    std::uint32_t words[3] = {PdfLexer_tell(lexer), 0, 0};
    ErrorNumber e = PdfLexer_control(lexer, PdfLexer_sourceInfoControl, words);
    *offset = e == Err_none ? words[0] : 0;
    *number = e == Err_none ? words[1] : 0;
    *generation = e == Err_none ? words[2] : 0;
    return e;
}

ErrorNumber PdfLexer_skipTo(PdfLexer* lexer, std::uint32_t position)
{
    // Only moves forward; a position already passed does nothing. If the input ends early the
    // source's error is returned, which is Err_none at a plain end, so a caller that must arrive
    // has to compare the position.
    while (lexer->position < position) {
        if (rawByte(lexer) < 0)
            return lexer->source->error;
    }
    return Err_none;
}

ErrorNumber PdfLexer_readRaw(PdfLexer* lexer, std::size_t* count, std::uint8_t* buffer)
{
    // Bytes given back come before the source's buffer, or they would be skipped and the data
    // shifted.
    while (*count > 0 && lexer->unread > 0) {
        *buffer++ = static_cast<std::uint8_t>(rawByte(lexer));
        --*count;
    }
    Stream* s = lexer->source;
    while (*count > 0) {
        // On a short read *count keeps the number of bytes still missing. At a plain end the
        // returned error is Err_none, so *count must be checked as well.
        if (s->cursor == s->end && Stream_refill(s, 0) <= 0)
            return s->error;
        std::size_t n = static_cast<std::size_t>(s->end - s->cursor);
        if (n > *count)
            n = *count;
        std::memcpy(buffer, s->cursor, n);
        s->cursor += n;
        buffer += n;
        *count -= n;
        // The copy goes round rawByte, so the position has to be advanced here.
        lexer->position += static_cast<std::uint32_t>(n);
    }
    return Err_none;
}

ErrorNumber PdfLexer_takeError(PdfLexer* lexer)
{
    return Stream_takeError(lexer->source);
}

bool PdfLexer_noPending(const PdfLexer* lexer)
{
    // False while scalars read ahead are waiting, which means the position is further on than the
    // objects handed out so far.
    return lexer->queued == 0 && lexer->resumeCount == 0;
}

void PdfLexer_trimBuffer(PdfLexer* lexer)
{
    // Undoes the growth caused by a long name or string. The token and any word kept for replay
    // are dropped, so call it only between tokens.
    if (lexer == nullptr || lexer->tokenCapacity <= PdfLexer_tokenBufferSize)
        return;
    auto* smaller = static_cast<std::uint8_t*>(Heap_realloc(lexer->token, PdfLexer_tokenBufferSize));
    if (smaller != nullptr) {
        lexer->token = smaller;
        lexer->tokenCapacity = PdfLexer_tokenBufferSize;
    }
    lexer->tokenLength = 0;
    lexer->replay = 0;
    lexer->replayAt = 0;
}

int PdfLexer_lookupKeyword(const char* word, std::size_t length)
{
    // No keyword is longer than 8, and hashKey needs at least one character.
    if (length == 0 || length > 8)
        return -1;
    int key = hashKey(word, length);
    if (key > k_maxKey)
        return -1;
    for (int candidate : {k_slots.first[key], k_slots.second[key]}) {
        if (candidate < 0)
            continue;
        const char* text = k_keywords[candidate];
        // The hash sees only the length and the first two characters, so the full text must be
        // compared. It also tells apart pairs that share a key, such as cvi and cvr at 3 + 61 + 16
        // = 80.
        if (textLength(text) == length && std::memcmp(text, word, length) == 0)
            return candidate;
    }
    return -1;
}

const char* PdfLexer_keywordText(int index)
{
    return index >= 0 && index < PdfLexer_keywordCount ? k_keywords[index] : nullptr;
}

float PdfLexer_parseReal(const char* text)
{
    const char* p = text;
    while (isWhitespace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = *p == '-';
    if (negative)
        ++p;
    while (*p == '0')
        ++p;
    // Digits are taken while the mantissa is below 1048576, so it never exceeds 10485759 and
    // converts to a float exactly. Further digits before the point only raise the exponent:
    // "123456789" becomes 1234567 with exponent 2, or 123456700.
    std::uint32_t mantissa = 0;
    int exponent = 0;
    for (; isDigit(*p); ++p) {
        if (mantissa < 1048576)
            mantissa = mantissa * 10 + static_cast<std::uint32_t>(*p - '0');
        else
            ++exponent;
    }
    if (*p == '.') {
        for (++p; isDigit(*p); ++p) {
            // Each fraction digit taken lowers the exponent: "123.45" becomes 12345 with exponent
            // -2. Digits beyond the mantissa's limit are dropped and change nothing.
            if (mantissa < 1048576) {
                mantissa = mantissa * 10 + static_cast<std::uint32_t>(*p - '0');
                --exponent;
            }
        }
    }
    // Both exponent limits protect the table index. Below -37 the result is 0; above 38 it is the
    // largest finite float, with the sign still applied.
    if (exponent < -37)
        return 0.0f;
    float value;
    if (exponent > 38)
        value = 3.40282347e38f;
    else
        value = static_cast<float>(mantissa) * k_powersOfTen[exponent + 37];
    return negative ? -value : value;
}
