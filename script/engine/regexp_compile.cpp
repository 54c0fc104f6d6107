// The regular-expression compiler: an operator-precedence parse of the
// pattern into a tree of nodes in the context's temporary arena, and an
// emitter that writes the byte program from the tree with an explicit stack.
// Also the size pass of bracket classes, the case mappings of the i flag,
// compact indexes and JsRegExp_release.
#include "script/engine/regexp.h"

#include "script/engine/arena.h"
#include "script/engine/js_char_info.h"
#include "script/engine/js_string.h"
#include "script/engine/module_tables.h"

#include <algorithm>
#include <cstring>

// ===========================================================================
// Shared helpers

bool JsRegExp_hexDigitValue(char16_t unit, unsigned* value)
{
    // The output is written just for a hexadecimal digit; on false *value keeps its old content,
    // so the result has to be tested before the value is used. For u'b' the second branch gives 1
    // + 10 = 11.
    if (unit >= u'0' && unit <= u'9')
        *value = unit - u'0';
    else if (unit >= u'a' && unit <= u'f')
        *value = unit - u'a' + 10;
    else if (unit >= u'A' && unit <= u'F')
        *value = unit - u'A' + 10;
    else
        return false;
    return true;
}

// Counts seven payload bits to the byte: 0 to 127 take one byte, 128 takes two, and 268435456 (2
// to the 28th) is the first to take five. The parser and the emitter test for a length below 5 to
// decide whether a pattern position may be written as a source run.
unsigned JsRegExp_compactIndexLength(std::uint32_t n)
{
    unsigned length = 1;
    while (n >= 128) {
        n >>= 7;
        ++length;
    }
    return length;
}

// Writes the low seven bits first and sets bit 7 on a byte that has a successor, so 300 becomes
// 172 (44 | 128) and then 2. Nothing checks for room here: the caller must have reserved up to
// five bytes. The result points just past the last byte written.
std::uint8_t* JsRegExp_writeCompactIndex(std::uint8_t* p, std::uint32_t n)
{
    while (n >= 128) {
        *p++ = static_cast<std::uint8_t>((n & 127) | 128);
        n >>= 7;
    }
    *p++ = static_cast<std::uint8_t>(n);
    return p;
}

// The inverse of JsRegExp_writeCompactIndex: 172, 2 gives 44 + (2 << 7) = 300. Reading ends at the
// first byte with bit 7 clear and at nothing else, so p must stand on a complete index.
const std::uint8_t* JsRegExp_readCompactIndex(const std::uint8_t* p, std::uint32_t* n)
{
    std::uint64_t value = 0;
    unsigned shift = 0;
    for (;;) {
        std::uint8_t byte = *p++;
        // A shift by 64 or more is undefined for this type, so the payload of any byte that far
        // along is skipped while the cursor still moves over it.
        if (shift < 64)
            value |= static_cast<std::uint64_t>(byte & 127) << shift;
        shift += 7;
        if ((byte & 128) == 0)
            break;
    }
    *n = static_cast<std::uint32_t>(value);
    return p;
}

// Resolves the two-byte offset field that setOffset wrote at fixup. The distance is high byte
// first and counts from the field itself, not from the byte after it: 1 and 34 at position 10 mean
// 290, so the target is 300.
std::uint32_t JsRegExp_offsetTarget(const JsRegExp* re, std::uint32_t fixup)
{
    std::uint32_t distance = (static_cast<std::uint32_t>(re->program[fixup]) << 8) | re->program[fixup + 1];
    if (distance != 0)
        return fixup + distance;
    // A far offset: search the sorted pairs.
    std::uint32_t low = 0, high = re->farOffsetCount;
    // The pairs lie in the same block as the program, as raw bytes at farOffsetsAt, and are copied
    // out with memcpy so that the read needs no alignment. Halving works because compileFresh
    // sorted them by fixup.
    const std::uint8_t* pairs = re->program + re->farOffsetsAt;
    while (low < high) {
        std::uint32_t middle = (low + high) / 2;
        std::uint32_t pair[2];
        std::memcpy(pair, pairs + middle * sizeof pair, sizeof pair);
        if (pair[0] == fixup)
            return pair[1];
        if (pair[0] < fixup)
            low = middle + 1;
        else
            high = middle;
    }
    return fixup;  // not reached for a compiled program
}

// Drops one reference and frees the object when it was the last. A null argument is accepted,
// which lets JsRegExp_compile and JsRegExp_flushCache pass empty cache slots. The source string is
// not freed here; it belongs to the collector.
void JsRegExp_release(JsContext* cx, JsRegExp* re)
{
    if (re == nullptr || --re->referenceCount != 0)
        return;
    if (re->charSets != nullptr) {
        for (std::uint32_t i = 0; i < re->charSetCount; ++i) {
            // A set that is still unconverted has the null bits pointer compileFresh gave it, so
            // there is no bitmap to free.
            if (re->charSets[i].converted != 0)
                Js_free(cx, re->charSets[i].bits);
        }
        Js_free(cx, re->charSets);
    }
    // The program, the far offset pairs and the first-unit bitmaps trail the object in one
    // allocation, so this single call frees them too.
    Js_free(cx, re);
}

namespace {

constexpr JsErrorLookup kLookup = JsContext_lookupErrorMessage;

// The largest of a member and its case variants (under the i flag).
char16_t largestVariant(char16_t unit, bool ignoreCase)
{
    // Without the i flag the member stands for itself, and its own value is the largest the bitmap
    // has to hold.
    if (!ignoreCase)
        return unit;
    char16_t up = JsRegExp_upcase(unit);
    char16_t down = JsRegExp_downcase(unit);
    char16_t largest = unit;
    if (up > largest)
        largest = up;
    if (down > largest)
        largest = down;
    return largest;
}

char16_t largestVariantOfRange(char16_t first, char16_t last, bool ignoreCase)
{
    // With no folding the end of the range is its largest member, which saves walking it.
    if (!ignoreCase)
        return last;
    char16_t largest = last;
    // The counter is wider than a char16_t on purpose: with last at 0xFFFF a 16-bit counter would
    // wrap to 0 and the loop would not end. The walk is needed because a member in the middle of
    // the range can have a variant above last.
    for (std::uint32_t m = first; m <= last; ++m) {
        char16_t v = largestVariant(static_cast<char16_t>(m), true);
        if (v > largest)
            largest = v;
    }
    return largest;
}

bool isOctalDigit(char16_t c)
{
    return c >= u'0' && c <= u'7';
}

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool isAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

}  // namespace

// Reads one member of a class text at *ip and moves *ip past it. The caller must ensure *ip < end,
// as the first unit is read unchecked. A class escape such as \d comes back with classEscape set
// and the letter as its value. The size pass calls with build false; the flag changes just how \c
// is read.
JsRegExpClassMember JsRegExp_readClassMember(const char16_t* text, std::size_t end, std::size_t* ip, bool build)
{
    std::size_t i = *ip;
    char16_t c = text[i++];
    // A backslash that is the last unit has nothing to escape and is returned as an ordinary
    // member.
    if (c != u'\\' || i >= end) {
        *ip = i;
        return {false, c};
    }
    char16_t e = text[i++];
    JsRegExpClassMember member{false, e};
    switch (e) {
    case u'b': member.value = 8; break;
    case u'f': member.value = 12; break;
    case u'n': member.value = 10; break;
    case u'r': member.value = 13; break;
    case u't': member.value = 9; break;
    case u'v': member.value = 11; break;
    case u'd': case u'D': case u's': case u'S': case u'w': case u'W':
        member.classEscape = true;
        break;
    case u'c':
        // The low five bits make the control character: J is 0x4A, so \cJ gives 10. A digit or
        // underscore counts as a control letter just when build is set. The size pass then sees a
        // backslash and a c instead, and since c is 99 and the masked value at most 31, its size
        // still covers the member.
        if (i < end && (isAsciiLetter(text[i]) || (build && (isDigit(text[i]) || text[i] == u'_')))) {
            member.value = static_cast<char16_t>(text[i++] & 31);
        } else {
            // A lone backslash; the control letter is read as the next member.
            member.value = u'\\';
            i -= 1;
        }
        break;
    case u'x':
    case u'u': {
        unsigned digits = e == u'x' ? 2 : 4;
        unsigned value = 0;
        std::size_t first = i;
        bool bad = false;
        // Running into the end of the text is not an error: the digits read so far make the value,
        // so \x4 at the end of a class is 4. A unit that is no hexadecimal digit is what rejects
        // the escape.
        for (unsigned k = 0; k < digits && i < end; ++k) {
            unsigned d;
            if (!JsRegExp_hexDigitValue(text[i], &d)) {
                bad = true;
                break;
            }
            value = value * 16 + d;
            ++i;
        }
        if (bad) {
            // A backslash; reading resumes at the first digit position.
            member.value = u'\\';
            i = first;
        } else {
            member.value = static_cast<char16_t>(value);
        }
        break;
    }
    default:
        // Up to three octal digits are taken, the one in e included. Two digits reach 63 at most,
        // so the third alone can pass 255, and it is then left unread: \400 gives 32 (octal 40)
        // and the 0 becomes the next member. An 8 or 9 is not octal and stands for itself.
        if (isOctalDigit(e)) {
            unsigned value = e - u'0';
            for (unsigned k = 1; k < 3 && i < end && isOctalDigit(text[i]); ++k) {
                unsigned next = value * 8 + (text[i] - u'0');
                if (k == 2 && next > 255)
                    break;
                value = next;
                ++i;
            }
            member.value = static_cast<char16_t>(value);
        }
        break;
    }
    *ip = i;
    return member;
}

namespace {

// ---------------------------------------------------------------------------
// Parse tree

struct ReNode {
    // A JsReOp value; it also decides which member of the union below is in use.
    std::uint32_t op;
    // The following node of the same sequence. A sequence is a list linked through next, so a
    // pointer to its first node stands for all of it.
    ReNode* next;
    // Null for characters whose value differs from the pattern text, such as \n or an octal
    // escape. Those have to be emitted by value, since a source run would match the text of the
    // escape instead.
    const char16_t* source;  // character nodes: the character in the pattern, or null
    // The body of a group, lookahead or quantifier, or the first alternative of an alternation.
    ReNode* kid;
    union {
        struct {
            char16_t ch;
            // How many pattern units the node covers, starting with ch. Above 1 the rest are found
            // through source alone.
            std::uint32_t length;
        } flat;
        struct {
            std::uint32_t start;
            std::uint32_t length;
            std::uint32_t index;
            std::uint16_t size;
            std::uint8_t sense;
        } cls;
        struct {
            std::uint32_t min;
            std::uint32_t max;  // 0xFFFFFFFF: no upper bound
            std::uint8_t greedy;
        } range;
        struct {
            std::uint32_t index;
        } paren;
        // The right-hand side of the alternation; a|b|c is held as a, then an alternation of b and
        // c, which the emitter flattens again.
        struct {
            ReNode* second;
        } alt;
    } u;
};

constexpr std::uint32_t kUnbounded = 0xFFFFFFFF;

// These share the 16-bit flags word with the pattern flags, which compileFresh masks to the low
// three bits, so the two cannot collide.
enum : std::uint16_t { Flag_nestedCount = 0x8000, Flag_nestedCountFailed = 0x4000 };

// Remembers the text of a class already seen, so that an equal class later in the pattern can take
// the same index. A null text marks a free entry. The text points into the pattern and is not
// owned.
struct CacheEntry {
    const char16_t* text;
    std::uint32_t length;
    std::uint32_t index;
};

// What the emitter keeps of a class by its index. compileFresh turns the records into JsCharSet
// entries after the program is written.
struct ClassRecord {
    std::uint32_t start;
    std::uint32_t length;
    std::uint16_t size;
    std::uint8_t sense;
};

// The state of one compilation. The parse functions work through it: each moves the cursor cp,
// leaves the node it built in result and answers false once a failure has been dealt with. Tree
// nodes live in the context's temporary pool, so nothing in the state may be used after
// compileFresh releases that pool to its mark.
struct ReCompiler {
    JsContext* cx;
    const JsRegExpReporter* reporter;
    const char16_t* start;
    const char16_t* end;
    const char16_t* cp;
    std::uint32_t parenCount;
    std::uint32_t classCount;
    // Raised by deeper for quantifiers, alternations and groups that get a node, and not lowered
    // again, so the limit bounds their sum over the pattern as well as the nesting.
    std::uint32_t treeDepth;
    std::uint32_t maxDepth;
    ReNode* result;
    // The bitmap sizes of the classes parsed so far, added up per occurrence, so a repeated class
    // counts again although it shares its index.
    std::size_t bitmapBytes;
    CacheEntry cache[4];
    // The pattern flags in the low bits, with the Flag_ values above them.
    std::uint16_t flags;
    std::int64_t totalParens;  // -1 until counted
    bool quiet;                // a nested count: nothing is reported
    // The members below 256 of each class (32 bytes a class, by index),
    // filled when first asked for; null when there was no room (each is
    // then filled at each asking).
    std::uint8_t* classUnits;
    // One byte a class, nonzero once its 32 bytes are filled. It points into the tail of the
    // classUnits block and is not freed on its own.
    std::uint8_t* classUnitsFilled;
};

// Returns false in every case, so that a caller can report and fail in one return statement. In a
// quiet parse it fails without a message, and the outer parse then goes on with its own answer.
bool reportAt(ReCompiler* c, unsigned number, const char16_t* where)
{
    if (c->quiet)
        return false;
    if (c->reporter != nullptr && c->reporter->report != nullptr)
        c->reporter->report(c->cx, c->reporter->tokenStream, JsReport_error, number, where);
    else
        Js_reportErrorNumberUtf16(c->cx, kLookup, nullptr, number, where != nullptr ? where : u"");
    return false;
}

// A strict warning; false when the report became an error.
bool warn(ReCompiler* c, unsigned number)
{
    // A quiet parse treats the warning as passed; a failure here would cut the group count short
    // on a pattern that is merely deprecated.
    if (c->quiet)
        return true;
    unsigned flags = JsReport_warning | JsReport_strict;
    if (c->reporter != nullptr && c->reporter->report != nullptr)
        return c->reporter->report(c->cx, c->reporter->tokenStream, flags, number, nullptr);
    return Js_reportErrorFlagsNumberUtf16(c->cx, flags, kLookup, nullptr, number, u"");
}

bool reportClassRange(ReCompiler* c)
{
    if (!c->quiet)
        Js_reportErrorNumber(c->cx, kLookup, nullptr, JsError_reBadClassRange);
    return false;
}

// Takes a node from the pool and clears it. The zero fill is relied on: next and kid start null,
// source starts null, and a quantifier starts lazy until parseQuantifier sets greedy. Nodes are
// not freed singly; they go when the pool is released to a mark.
ReNode* newNode(ReCompiler* c, std::uint32_t op)
{
    void* p = JsArena_allocateInline(&c->cx->tempPool, sizeof(ReNode));
    if (p == nullptr) {
        if (!c->quiet)
            Js_reportOutOfMemory(c->cx);
        return nullptr;
    }
    auto* node = static_cast<ReNode*>(p);
    std::memset(static_cast<void*>(node), 0, sizeof *node);
    node->op = op;
    return node;
}

// Called before a node that adds a level is put in the tree. It fails with an error once the limit
// is reached, which keeps a pattern from growing a tree of unbounded depth.
bool deeper(ReCompiler* c)
{
    if (c->treeDepth >= JsRegExp_maxTreeDepth)
        return reportAt(c, JsError_reTooComplex, nullptr);
    ++c->treeDepth;
    if (c->treeDepth > c->maxDepth)
        c->maxDepth = c->treeDepth;
    return true;
}

// Makes a one-unit literal. Pass the pattern position as source when the character there equals
// ch, which lets the emitter join neighbours into a run, and null when it does not.
ReNode* newCharNode(ReCompiler* c, char16_t ch, const char16_t* source)
{
    ReNode* node = newNode(c, JsReOp_sourceRun);
    if (node != nullptr) {
        node->u.flat.ch = ch;
        node->u.flat.length = 1;
        node->source = source;
    }
    return node;
}

// ---------------------------------------------------------------------------
// Size pass of a class text

bool sizeCharSet(ReCompiler* c, ReNode* node, const char16_t* text, std::size_t length)
{
    // The size is the largest member value, not a count: a bitmap for it needs (size >> 3) + 1
    // bytes, so [a-z], whose largest member is 122, needs 16. For the empty class [] the size
    // stays 0 and the sense stays 1.
    node->u.cls.size = 0;
    node->u.cls.sense = 1;
    if (length == 0)
        return true;
    bool ignoreCase = (c->flags & JsRegExp_ignoreCase) != 0;
    std::size_t i = 0;
    // A leading ^ inverts the class and is no member. The size still describes the listed members,
    // because the bitmap holds those and the sense is applied to the outcome.
    if (text[0] == u'^') {
        node->u.cls.sense = 0;
        i = 1;
    }
    std::uint32_t size = 0;
    while (i < length) {
        JsRegExpClassMember m = JsRegExp_readClassMember(text, length, &i, false);
        if (m.classEscape) {
            // \d is sized by the digit 9. The other class escapes take the full 16-bit range;
            // nothing later could raise that, so the scan ends.
            if (m.value != u'd') {
                size = 0xFFFF;
                break;
            }
            m.value = u'9';
        }
        char16_t first = m.value;
        // A hyphen makes a range just when something follows it. In [a-] the hyphen is the last
        // unit, so it is read as a member by the next turn of the loop.
        if (i + 1 < length && text[i] == u'-') {
            ++i;
            JsRegExpClassMember last = JsRegExp_readClassMember(text, length, &i, false);
            // A range must end in a single character that is not below its start: [z-a] and [a-\d]
            // are both refused here.
            if (last.classEscape || first > last.value)
                return reportClassRange(c);
            char16_t v = largestVariantOfRange(first, last.value, ignoreCase);
            if (v > size)
                size = v;
            continue;
        }
        char16_t v = largestVariant(first, ignoreCase);
        if (v > size)
            size = v;
    }
    node->u.cls.size = static_cast<std::uint16_t>(size);
    return true;
}

// ---------------------------------------------------------------------------
// Parser

bool parseAlternatives(ReCompiler* c);

int parseDecimalBounded(ReCompiler* c, std::int64_t limit, bool* overflow);

// Counts every capturing group of the whole pattern with a quiet copy of the
// compiler; -1 when that parse fails.
std::int64_t countAllParens(ReCompiler* c)
{
    // A count that is already running answers with the groups it has seen so far. Starting another
    // count here would parse the whole pattern again from every back reference, and from within
    // each of those parses in turn.
    if ((c->flags & Flag_nestedCount) != 0)
        return c->parenCount;
    if (c->totalParens >= 0)
        return c->totalParens;
    // The copy starts over at the beginning of the pattern with its own counters, so the outer
    // cursor, group numbers and class indexes stay as they are. The class cache is cleared because
    // its entries carry indexes of the outer parse.
    ReCompiler nested = *c;
    nested.cp = c->start;
    nested.parenCount = 0;
    nested.classCount = 0;
    nested.treeDepth = 0;
    nested.maxDepth = 0;
    nested.bitmapBytes = 0;
    std::memset(nested.cache, 0, sizeof nested.cache);
    nested.flags = static_cast<std::uint16_t>(c->flags | Flag_nestedCount);
    nested.quiet = true;
    // The pool may hold a whole script's parse below the mark: the release
    // starts from the mark's arena instead of the pool's first.
    void* mark = JsArena_mark(&c->cx->tempPool);
    JsArena* markArena = JsArena_markArena(&c->cx->tempPool);
    bool ok = parseAlternatives(&nested);
    // Frees the nested tree, which was built for its group count alone. The nodes of the outer
    // parse were allocated before the mark and survive.
    JsArena_releaseFrom(&c->cx->tempPool, markArena, mark);
    if (!ok) {
        c->flags |= Flag_nestedCountFailed;
        return -1;
    }
    // Kept for later back references, so a pattern that parses is counted once however many
    // forward references it has.
    c->totalParens = nested.parenCount;
    return c->totalParens;
}

// Reads the decimal number at the cursor (the first digit already checked);
// every digit is consumed. *overflow when it passes limit.
int parseDecimalBounded(ReCompiler* c, std::int64_t limit, bool* overflow)
{
    // Once the limit is passed the value is held at limit + 1, and a further digit brings it back
    // to the same number. A digit string of any length therefore cannot overflow the accumulator.
    std::int64_t value = 0;
    *overflow = false;
    while (c->cp < c->end && isDigit(*c->cp)) {
        value = value * 10 + (*c->cp - u'0');
        if (value > limit) {
            *overflow = true;
            value = limit + 1;
        }
        ++c->cp;
    }
    return static_cast<int>(value);
}

// {min,max} at the cursor (on "{"): 0 made the quantifier node around kid
// (*nodep), -1 not a quantifier (cursor back on "{"), or an error number.
int parseMinMax(ReCompiler* c, ReNode* kid, bool errors, ReNode** nodep)
{
    // The position is kept because an unfinished form such as {2,x must leave the cursor on the
    // brace, where the parser can read it as a literal.
    const char16_t* brace = c->cp;
    const char16_t* p = brace + 1;
    // At least one digit must come first, so {,5} is not a quantifier but literal text.
    if (p >= c->end || !isDigit(*p))
        return -1;
    c->cp = p;
    bool overflow = false;
    std::int64_t min = parseDecimalBounded(c, JsRegExp_maxQuantifier, &overflow);
    int error = 0;
    // An error is noted but not returned yet: without the closing brace the text is no quantifier
    // at all and the number does not matter.
    if (overflow && errors)
        error = JsError_reMinTooBig;
    // With no comma the two bounds are equal, so {3} means exactly three.
    std::int64_t max = min;
    if (c->cp < c->end && *c->cp == u',') {
        ++c->cp;
        if (c->cp < c->end && isDigit(*c->cp)) {
            bool maxOverflow = false;
            max = parseDecimalBounded(c, JsRegExp_maxQuantifier, &maxOverflow);
            // The first error wins, and the order of the bounds is compared just when both were
            // read in full, since a clamped value says nothing about which is larger.
            if (error == 0 && errors) {
                if (maxOverflow)
                    error = JsError_reMaxTooBig;
                else if (!overflow && min > max)
                    error = JsError_reOutOfOrder;
            }
        } else {
            // A comma with no digit after it, as in {2,}, leaves the count open.
            max = kUnbounded;
        }
    }
    if (c->cp >= c->end || *c->cp != u'}') {
        c->cp = brace;
        return -1;
    }
    if (error != 0) {
        c->cp = brace;
        return error;
    }
    // A null nodep asks for validity alone, as isQuantifierBrace does. The result -2 means the
    // node could not be allocated. On success the cursor rests on the closing brace, and the
    // caller has to step over it.
    if (nodep != nullptr) {
        ReNode* node = newNode(c, JsReOp_quantified);
        if (node == nullptr) {
            c->cp = brace;
            return -2;
        }
        node->u.range.min = static_cast<std::uint32_t>(min);
        node->u.range.max = static_cast<std::uint32_t>(max);
        node->kid = kid;
        *nodep = node;
    }
    return 0;
}

// Whether the "{" at the cursor starts a valid quantifier (nothing consumed).
bool isQuantifierBrace(ReCompiler* c)
{
    const char16_t* saved = c->cp;
    // Errors are switched off, so {5,2} still counts as a quantifier; at a place with nothing to
    // repeat it gets that message rather than being read as literal text.
    int r = parseMinMax(c, nullptr, false, nullptr);
    c->cp = saved;
    return r == 0;
}

// Wraps c->result in a quantifier when one follows.
bool parseQuantifier(ReCompiler* c)
{
    // Having no quantifier is success: result stays as the caller set it. Just one quantifier is
    // taken, so in a** the second star is left for parseAlternatives to refuse.
    if (c->cp >= c->end)
        return true;
    char16_t q = *c->cp;
    ReNode* node = nullptr;
    if (q == u'?' || q == u'*' || q == u'+') {
        node = newNode(c, JsReOp_quantified);
        if (node == nullptr)
            return false;
        // The three signs as bounds: ? is 0 to 1, * is 0 and up, + is 1 and up. The emitter
        // recognises the same bounds when they were spelled with braces, so a{0,1} and a? give the
        // same bytes.
        node->u.range.min = q == u'+' ? 1 : 0;
        node->u.range.max = q == u'?' ? 1 : kUnbounded;
        node->kid = c->result;
        if (!deeper(c))
            return false;
        ++c->cp;
    } else if (q == u'{') {
        const char16_t* brace = c->cp;
        int r = parseMinMax(c, c->result, true, &node);
        // The brace stays under the cursor and will be parsed as the next term, a literal.
        if (r == -1)
            return true;
        if (r == -2)
            return false;
        if (r != 0)
            return reportAt(c, static_cast<unsigned>(r), brace);
        if (!deeper(c))
            return false;
        ++c->cp;  // the "}"
    } else {
        return true;
    }
    // Greedy unless a ? follows directly. That ? has to be consumed here, or the operator phase
    // would take it for a second quantifier and report it.
    node->u.range.greedy = 1;
    if (c->cp < c->end && *c->cp == u'?') {
        ++c->cp;
        node->u.range.greedy = 0;
    }
    c->result = node;
    return true;
}

// An octal escape from the cursor (digits "0".."7"); a digit that would pass
// 255 is consumed and ends it.
char16_t parseOctal(ReCompiler* c, unsigned value)
{
    // There is no limit on the number of digits, just on the value: \400 runs 4, 32, then 256,
    // which is too large, so all three digits are consumed and the result is 32.
    // JsRegExp_readClassMember differs and leaves the last digit unread.
    while (c->cp < c->end && isOctalDigit(*c->cp)) {
        unsigned next = value * 8 + (*c->cp - u'0');
        ++c->cp;
        if (next > 255)
            break;
        value = next;
    }
    return static_cast<char16_t>(value);
}

// Parses a bracket class with the cursor just after the opening bracket. The members are not
// decoded into the tree; the node records where the text lies, how long it is, its index and its
// size, and the bitmap is filled from the text later.
bool parseClass(ReCompiler* c)
{
    const char16_t* text = c->cp;
    const char16_t* p = text;
    while (p < c->end && *p != u']') {
        // Skips the unit after a backslash so that an escaped ] does not end the class.
        if (*p == u'\\' && p + 1 < c->end)
            ++p;
        ++p;
    }
    if (p >= c->end)
        return reportAt(c, JsError_reUnterminatedClass, text);
    std::uint32_t length = static_cast<std::uint32_t>(p - text);
    ReNode* node = newNode(c, JsReOp_charSet);
    if (node == nullptr)
        return false;
    node->u.cls.start = static_cast<std::uint32_t>(text - c->start);
    node->u.cls.length = length;
    std::uint32_t index = c->classCount;
    bool found = false;
    // Equal text means equal members, so the class can share an index and with it one JsCharSet.
    // In /[a-z]x[a-z]/ both classes get index 0 and classCount ends at 1.
    for (CacheEntry& entry : c->cache) {
        if (entry.text != nullptr && entry.length == length &&
            std::memcmp(entry.text, text, length * sizeof(char16_t)) == 0) {
            index = entry.index;
            found = true;
            break;
        }
    }
    if (!found) {
        // The first four distinct texts are remembered and not replaced. When the cache is full a
        // new class still gets an index of its own; it just cannot be found again.
        for (CacheEntry& entry : c->cache) {
            if (entry.text == nullptr) {
                entry = {text, length, index};
                break;
            }
        }
        ++c->classCount;
    }
    node->u.cls.index = index;
    // The cursor moves past the closing bracket before the size pass, so that parseQuantifier
    // below starts on the right unit.
    c->cp = p + 1;
    if (!sizeCharSet(c, node, text, length))
        return false;
    // One bit per value from 0 to size, rounded up to bytes: size 122 adds 16 and size 0xFFFF adds
    // 8192. The total is checked as it grows, so a pattern full of wide classes is refused during
    // the parse.
    c->bitmapBytes += (node->u.cls.size >> 3) + 1;
    if (c->bitmapBytes > JsRegExp_maxBitmapBytes)
        return reportAt(c, JsError_reTooComplex, nullptr);
    c->result = node;
    return parseQuantifier(c);
}

// A back reference or octal escape at the cursor (on its first digit).
bool parseBackReference(ReCompiler* c, const char16_t* backslash)
{
    // Tries three readings in order: a group already opened, a group further on, and then an octal
    // escape or a literal backslash. The first digit is 1 to 9. With one group in the pattern, \12
    // is above both limits, so it becomes octal 12, the character 10.
    const char16_t* first = c->cp;
    bool overflow = false;
    int n = parseDecimalBounded(c, c->parenCount, &overflow);
    bool valid = !overflow;
    if (!valid) {
        // Not a group yet: maybe one further on.
        const char16_t* saved = c->cp;
        // The same digits are read again against the full group count. In /\2(a)(b)/ no group is
        // open yet at the escape, but the count gives 2, so it is a reference to the second group.
        // If the count fails, the text is not taken as a reference.
        c->cp = first;
        std::int64_t total = countAllParens(c);
        bool overflowTotal = true;
        if (total >= 0)
            n = parseDecimalBounded(c, total, &overflowTotal);
        c->cp = saved;
        valid = !overflowTotal;
    }
    if (valid && n > 0) {
        ReNode* node = newNode(c, JsReOp_backRef);
        if (node == nullptr)
            return false;
        // Groups are numbered from 1 in the pattern and from 0 in the program.
        node->u.paren.index = static_cast<std::uint32_t>(n - 1);
        c->result = node;
        return parseQuantifier(c);
    }
    char16_t digit = *first;
    if (!warn(c, digit <= u'7' ? JsError_reBackrefOctal : JsError_reDeprecatedOctal))
        return false;
    // Goes back to the first digit, because the octal reading may use fewer digits than the
    // decimal one consumed, and the literal reading uses none.
    c->cp = first;
    ReNode* node;
    if (digit <= u'7') {
        node = newCharNode(c, parseOctal(c, 0), nullptr);
    } else {
        // A literal backslash; the digits follow as literal terms.
        node = newCharNode(c, u'\\', backslash);
    }
    if (node == nullptr)
        return false;
    c->result = node;
    return parseQuantifier(c);
}

// Parses the escape whose backslash has just been consumed. It ends in one of three ways: a node
// for a one-unit class or assertion, a literal character, or a hand-over to parseBackReference for
// a digit from 1 to 9.
bool parseEscape(ReCompiler* c, const char16_t* backslash)
{
    if (c->cp >= c->end)
        return reportAt(c, JsError_reTrailingBackslash, nullptr);
    const char16_t* at = c->cp;
    char16_t e = *c->cp++;
    ReNode* node = nullptr;
    std::uint32_t simple = 0;
    switch (e) {
    case u'b': simple = JsReOp_wordBoundary; break;
    case u'B': simple = JsReOp_notWordBoundary; break;
    case u'd': simple = JsReOp_digit; break;
    case u'D': simple = JsReOp_notDigit; break;
    case u'w': simple = JsReOp_wordChar; break;
    case u'W': simple = JsReOp_notWordChar; break;
    case u's': simple = JsReOp_space; break;
    case u'S': simple = JsReOp_notSpace; break;
    case u'f': node = newCharNode(c, 12, nullptr); break;
    case u'n': node = newCharNode(c, 10, nullptr); break;
    case u'r': node = newCharNode(c, 13, nullptr); break;
    case u't': node = newCharNode(c, 9, nullptr); break;
    case u'v': node = newCharNode(c, 11, nullptr); break;
    case u'c':
        if (c->cp < c->end && isAsciiLetter(*c->cp)) {
            node = newCharNode(c, static_cast<char16_t>(*c->cp++ & 31), nullptr);
        } else {
            // Backing up makes the c a literal of its own. Its source directly follows that of the
            // backslash, so the emitter can join the two into one run.
            c->cp = at;  // the control letter is the next term
            node = newCharNode(c, u'\\', backslash);
        }
        break;
    case u'x':
    case u'u': {
        unsigned digits = e == u'x' ? 2 : 4;
        unsigned value = 0;
        bool bad = false;
        const char16_t* p = c->cp;
        // As in a class, the end of the pattern may cut the digits short without making the escape
        // bad.
        for (unsigned k = 0; k < digits && p < c->end; ++k) {
            unsigned d;
            if (!JsRegExp_hexDigitValue(*p, &d)) {
                bad = true;
                break;
            }
            value = value * 16 + d;
            ++p;
        }
        if (bad) {
            // The cursor was not moved over any digits, so \xg1 matches the text xg1. Inside a
            // class the same escape yields a backslash instead.
            node = newCharNode(c, e, at);  // the letter itself; parsing goes on after it
        } else {
            c->cp = p;
            node = newCharNode(c, static_cast<char16_t>(value), nullptr);
        }
        break;
    }
    case u'0':
        if (!warn(c, JsError_reDeprecatedOctal))
            return false;
        node = newCharNode(c, parseOctal(c, 0), nullptr);
        break;
    default:
        if (e >= u'1' && e <= u'9') {
            // parseBackReference expects the cursor on the first digit, which has already been
            // consumed here.
            c->cp = at;
            return parseBackReference(c, backslash);
        }
        // An escaped character of no special meaning stands for itself. Its source is the unit
        // after the backslash, so in \.x the dot and the x are adjacent and form one run.
        node = newCharNode(c, e, at);
        break;
    }
    if (simple != 0) {
        node = newNode(c, simple);
        if (node == nullptr)
            return false;
        c->result = node;
        // Assertions return without looking for a quantifier. One that follows, as in \b+, is then
        // met by the operator phase and reported as having nothing to repeat.
        if (simple == JsReOp_wordBoundary || simple == JsReOp_notWordBoundary)
            return true;
        return parseQuantifier(c);
    }
    if (node == nullptr)
        return false;
    c->result = node;
    return parseQuantifier(c);
}

// Whether the unit is a character of its own anywhere outside a class.
bool isPlainUnit(char16_t u)
{
    // The listed units end a literal run. That includes ] and }, which parseTerm does accept as
    // literals; they get a node of their own and the emitter joins it to its neighbours.
    switch (u) {
    case u'^': case u'$': case u'\\': case u'.': case u'*': case u'+': case u'?': case u'(': case u')':
    case u'[': case u']': case u'{': case u'}': case u'|':
        return false;
    default:
        return true;
    }
}

// The plain characters after the one just read that no quantifier follows
// are taken with it: one node of the run's length (counting the first) for
// what would be a node a character, which the emitter joins into the same
// run. The cursor ends on the first character not taken.
std::uint32_t takeLiteralRun(ReCompiler* c)
{
    const char16_t* p = c->cp;
    while (p < c->end && isPlainUnit(*p)) {
        // A quantifier binds to one character, so the last character before it must stay out of
        // the run: in abc* the run is ab, and c becomes a term of its own under the star. A brace
        // stops the run even when it turns out not to be a quantifier, which costs a node and
        // nothing else.
        if (p + 1 < c->end && (p[1] == u'*' || p[1] == u'+' || p[1] == u'?' || p[1] == u'{'))
            break;
        ++p;
    }
    auto taken = static_cast<std::uint32_t>(p - c->cp);
    c->cp = p;
    return taken + 1;
}

// Parses one term at the cursor, with any quantifier that follows it, and leaves the node in
// result. The caller has checked that the pattern is not at its end and that the unit is none of
// the group and alternation signs.
bool parseTerm(ReCompiler* c)
{
    const char16_t* at = c->cp;
    char16_t ch = *c->cp++;
    ReNode* node = nullptr;
    switch (ch) {
    case u'^':
    case u'$':
        node = newNode(c, ch == u'^' ? JsReOp_lineStart : JsReOp_lineEnd);
        if (node == nullptr)
            return false;
        c->result = node;
        // Returns before parseQuantifier for the same reason as \b: a line assertion cannot be
        // repeated.
        return true;
    case u'\\':
        return parseEscape(c, at);
    case u'[':
        return parseClass(c);
    case u'.':
        node = newNode(c, JsReOp_anyChar);
        break;
    case u'*':
    case u'+':
    case u'?':
        return reportAt(c, JsError_reNothingToRepeat, at);
    case u'{':
        // isQuantifierBrace wants the cursor on the brace, so it is put back for the test and
        // moved on again when the brace proves literal.
        c->cp = at;
        if (isQuantifierBrace(c))
            return reportAt(c, JsError_reNothingToRepeat, at);
        c->cp = at + 1;
        node = newCharNode(c, ch, at);
        break;
    default:
        node = newCharNode(c, ch, at);
        // A longer run can be emitted just as a position and a length, and the emitter does that
        // for positions whose index takes under five bytes. Further into the pattern each
        // character stays a node of its own.
        if (node != nullptr && JsRegExp_compactIndexLength(static_cast<std::uint32_t>(at - c->start)) < 5)
            node->u.flat.length = takeLiteralRun(c);
        break;
    }
    if (node == nullptr)
        return false;
    c->result = node;
    return parseQuantifier(c);
}

// An entry of the operator stack: an alternation, an implied concatenation or an opened group. The
// position serves the message for an unterminated group, and parenIndex is meaningful for
// capturing groups alone.
struct OperatorEntry {
    std::uint32_t op;
    const char16_t* position;
    std::uint32_t parenIndex;
};

// A growing array in raw memory. Items are moved by reallocation and assigned into uninitialised
// slots, so T must be trivially copyable. Pass the stack by reference, since a copy would own the
// same block. A push may move the block, which makes references into items stale.
template <typename T>
struct EngineStack {
    JsContext* cx;
    T* items = nullptr;
    std::size_t count = 0;
    std::size_t capacity = 0;
    bool quiet = false;
    bool push(const T& item)
    {
        if (count == capacity) {
            std::size_t n = capacity == 0 ? 128 : capacity * 2;
            void* p = quiet ? Js_tablesRealloc(cx->runtime->moduleTables, items, n * sizeof(T))
                            : Js_realloc(cx, items, n * sizeof(T));
            // On failure the old block and its count are kept, so the stack stays usable and is
            // still released at the end of its scope.
            if (p == nullptr)
                return false;
            items = static_cast<T*>(p);
            capacity = n;
        }
        items[count++] = item;
        return true;
    }
    ~EngineStack() { Js_free(cx, items); }
};

bool isOpenGroup(std::uint32_t op)
{
    return op == JsReOp_groupStart || op == JsReOp_nonCapturingGroup || op == JsReOp_lookAhead ||
           op == JsReOp_negativeLookAhead;
}

// Pops what one operator needs from the operand stack and pushes the combined sequence in its
// place. An opened group gets here just when the pattern ends before its closing parenthesis,
// since the handling of ) stops above the group's entry.
bool applyOperator(ReCompiler* c, EngineStack<ReNode*>& operands, const OperatorEntry& entry)
{
    if (isOpenGroup(entry.op))
        return reportAt(c, JsError_reUnterminatedGroup, entry.position);
    if (operands.count < 2)
        return true;  // cannot happen: every operator has its two operands
    ReNode* top = operands.items[--operands.count];
    ReNode* below = operands.items[operands.count - 1];
    if (entry.op == JsReOp_concat) {
        // The left operand may itself be a sequence, because a non-capturing group leaves its body
        // unwrapped: in (?:\d\w)c the c has to go after \w, not directly after \d.
        ReNode* tail = below;
        while (tail->next != nullptr)
            tail = tail->next;
        tail->next = top;
        return true;
    }
    // Alternation.
    ReNode* node = newNode(c, JsReOp_alt);
    if (node == nullptr || !deeper(c))
        return false;
    // The left side becomes kid and the right side second. Alternations are reduced from the
    // right, so a|b|c becomes a with an alternation of b and c, the nesting the emitter flattens.
    node->kid = below;
    node->u.alt.second = top;
    operands.items[operands.count - 1] = node;
    return true;
}

// Parses from the cursor to the end of the pattern with two explicit stacks, so nested groups use
// no native stack. It alternates between a phase that expects an operand and one that expects an
// operator. Of the operators, concatenation binds tighter than alternation. On success the whole
// tree is in result.
bool parseAlternatives(ReCompiler* c)
{
    if (c->cp >= c->end) {
        c->result = newNode(c, JsReOp_empty);
        return c->result != nullptr;
    }
    EngineStack<OperatorEntry> operators{c->cx};
    EngineStack<ReNode*> operands{c->cx};
    operators.quiet = operands.quiet = c->quiet;
    auto outOfMemory = [c] {
        if (!c->quiet)
            Js_reportOutOfMemory(c->cx);
        return false;
    };
    // Finds the innermost opened group. It returns -1 at top level, where a closing parenthesis is
    // an error.
    auto openGroupIndex = [&operators]() -> std::ptrdiff_t {
        for (std::size_t i = operators.count; i-- > 0;) {
            if (isOpenGroup(operators.items[i].op))
                return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    };
    for (;;) {
        // Operand phase.
        if (c->cp >= c->end) {
            // The end is reached here just after an alternation sign or an opening parenthesis,
            // and both still lack an operand. In a| there is one operator and one operand, so an
            // empty node is added for the right side.
            if (operators.count >= operands.count) {
                ReNode* empty = newNode(c, JsReOp_empty);
                if (empty == nullptr)
                    return false;
                if (!operands.push(empty))
                    return outOfMemory();
            }
        } else {
            char16_t ch = *c->cp;
            if (ch == u'(') {
                const char16_t* p = c->cp + 1;
                OperatorEntry entry{JsReOp_groupStart, nullptr, 0};
                // Without one of =, ! or : after the question mark the parenthesis opens a
                // capturing group, and the ? is then met as a term and reported.
                if (c->end - p >= 2 && p[0] == u'?' && (p[1] == u'=' || p[1] == u'!' || p[1] == u':')) {
                    entry.op = p[1] == u'=' ? JsReOp_lookAhead
                                            : p[1] == u'!' ? JsReOp_negativeLookAhead : JsReOp_nonCapturingGroup;
                    c->cp += 3;
                } else {
                    // Groups are numbered by their opening parenthesis, left to right from 0. The
                    // count is taken before it is raised, and a pattern whose count reaches 65535
                    // is refused.
                    entry.parenIndex = c->parenCount;
                    if (++c->parenCount >= 65535)
                        return reportAt(c, JsError_reTooManyParens, nullptr);
                    c->cp += 1;
                }
                entry.position = c->cp;
                if (!operators.push(entry))
                    return outOfMemory();
                // An opened group is no operand, so the operand phase runs again at the first unit
                // of its body.
                continue;
            }
            if (ch == u')') {
                if (openGroupIndex() < 0)
                    return reportAt(c, JsError_reUnmatchedParen, nullptr);
                // Stands for an empty body or an empty last alternative, as in () and (a|). The
                // parenthesis is not consumed here; the operator phase closes the group.
                ReNode* empty = newNode(c, JsReOp_empty);
                if (empty == nullptr)
                    return false;
                if (!operands.push(empty))
                    return outOfMemory();
            } else if (ch == u'|') {
                // An empty alternative before the sign, as in |a or a||b. The sign itself is left
                // for the operator phase.
                ReNode* empty = newNode(c, JsReOp_empty);
                if (empty == nullptr)
                    return false;
                if (!operands.push(empty))
                    return outOfMemory();
            } else {
                if (!parseTerm(c))
                    return false;
                if (!operands.push(c->result))
                    return outOfMemory();
            }
        }
        // Operator phase.
        for (;;) {
            if (c->cp >= c->end) {
                while (operators.count > 0) {
                    OperatorEntry entry = operators.items[--operators.count];
                    if (!applyOperator(c, operands, entry))
                        return false;
                }
                // With the operators all applied, one operand remains and it is the whole pattern.
                c->result = operands.items[0];
                return true;
            }
            char16_t ch = *c->cp;
            if (ch == u'|') {
                ++c->cp;
                // Finishes the sequence to the left before the alternation is pushed. Earlier
                // alternations stay on the stack, which is what makes them nest to the right.
                while (operators.count > 0 && operators.items[operators.count - 1].op == JsReOp_concat) {
                    if (!applyOperator(c, operands, operators.items[--operators.count]))
                        return false;
                }
                if (!operators.push({JsReOp_alt, c->cp, 0}))
                    return outOfMemory();
                break;
            }
            if (ch == u')') {
                std::ptrdiff_t open = openGroupIndex();
                if (open < 0)
                    return reportAt(c, JsError_reUnmatchedParen, nullptr);
                ++c->cp;
                // Reduces everything inside the group to a single operand and stops just above the
                // opening entry, which is then popped separately.
                while (operators.count > static_cast<std::size_t>(open) + 1) {
                    if (!applyOperator(c, operands, operators.items[--operators.count]))
                        return false;
                }
                OperatorEntry group = operators.items[--operators.count];
                ReNode*& top = operands.items[operands.count - 1];
                // A non-capturing group needs no node: its body takes the place of the group. The
                // other kinds wrap it, and parenIndex is carried over for the capturing one.
                if (group.op != JsReOp_nonCapturingGroup) {
                    ReNode* node = newNode(c, group.op);
                    if (node == nullptr || !deeper(c))
                        return false;
                    node->u.paren.index = group.parenIndex;
                    node->kid = top;
                    top = node;
                }
                c->result = top;
                // A quantifier after the parenthesis covers the group as a whole. The loop then
                // stays in the operator phase, because a closed group is a complete operand.
                if (!parseQuantifier(c))
                    return false;
                operands.items[operands.count - 1] = c->result;
                continue;
            }
            // The operand just read has already taken its quantifier or cannot have one, so
            // another is an error, as in a** or ^*. A brace that is not a valid quantifier passes
            // and becomes a literal.
            if (ch == u'?' || ch == u'*' || ch == u'+' || (ch == u'{' && isQuantifierBrace(c)))
                return reportAt(c, JsError_reNothingToRepeat, c->cp);
            // Two operands side by side are joined by an operator that has no sign in the pattern,
            // so the cursor does not move.
            if (!operators.push({JsReOp_concat, c->cp, 0}))
                return outOfMemory();
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// First units: which units a sequence of nodes can begin a match with, so
// that the matcher skips alternatives and start positions that cannot match.
// Every set over-approximates: a unit outside it cannot begin a match.

struct FirstUnits {
    std::uint8_t bits[32];  // units below 256
    bool wide;              // some unit of 256 or above
    bool any;               // no test: may match empty, or not known
    std::uint8_t unitCount; // exact: the set is units[0..unitCount) (at most 2)
    // Must be set by whoever creates the set, after zeroing it; from a zeroed false the short list
    // of units would not be kept.
    bool exact;
    char16_t units[2];
};

void FirstUnits_addUnit(FirstUnits* f, char16_t u)
{
    if (u < 256)
        f->bits[u >> 3] |= static_cast<std::uint8_t>(1u << (u & 7));
    else
        f->wide = true;
    // The bits are kept up to date along with the list, so when a third distinct unit ends the
    // exact form the set is still complete.
    if (f->exact) {
        for (std::uint8_t i = 0; i < f->unitCount; ++i) {
            if (f->units[i] == u)
                return;
        }
        if (f->unitCount < 2)
            f->units[f->unitCount++] = u;
        else
            f->exact = false;
    }
}

// Adds every unit below 256 that test admits, and (wide) the units above.
// The units below 256 of the one-unit escapes and of ".", and the i flag's
// folding of each, worked out once.
struct FirstUnitTables {
    std::uint8_t anyChar[32];
    std::uint8_t digit[32];
    std::uint8_t word[32];
    std::uint8_t space[32];
    char16_t upper[256];
};

const FirstUnitTables& firstUnitTables()
{
    // Built at the first call and shared from then on; the language makes the initialisation of a
    // local static happen once.
    static const FirstUnitTables tables = [] {
        FirstUnitTables t{};
        for (unsigned u = 0; u < 256; ++u) {
            auto c = static_cast<char16_t>(u);
            auto bit = static_cast<std::uint8_t>(1u << (u & 7));
            // Line feed and carriage return are the units below 256 that a dot refuses. What it
            // refuses above that is not recorded, since wide already admits those units.
            if (c != 0x0A && c != 0x0D)
                t.anyChar[u >> 3] |= bit;
            if (JsChar_category(c) == JsChar_Nd)
                t.digit[u >> 3] |= bit;
            if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_')
                t.word[u >> 3] |= bit;
            if (JsChar_isSpace(c))
                t.space[u >> 3] |= bit;
            t.upper[u] = JsRegExp_upcase(c);
        }
        return t;
    }();
    return tables;
}

// Adds the units of bits (or of its complement), and (wide) those above 255.
void FirstUnits_addBits(FirstUnits* f, const std::uint8_t* bits, bool complement, bool wide)
{
    // Works on the low 256 units alone, so a complement has to be given its wide answer by the
    // caller. Whole bitmaps are added without listing units, and the exact form is therefore given
    // up.
    for (unsigned i = 0; i < 32; ++i)
        f->bits[i] |= static_cast<std::uint8_t>(complement ? ~bits[i] : bits[i]);
    f->wide = f->wide || wide;
    f->exact = false;
}

// Nesting past this is not followed: the sequence gets no test.
constexpr unsigned kFirstUnitsDepth = 48;

// The units that can begin a match of the sequence from node (its next
// links); true when it can match empty (f then holds only the units of its
// non-empty matches), which also holds when f->any is set.
bool firstUnitsOf(ReCompiler* c, const ReNode* node, FirstUnits* f, unsigned depth)
{
    // Answering that there is no test is always correct, because it merely saves the matcher no
    // work. The limit keeps the recursion on kid within a small native stack.
    if (depth > kFirstUnitsDepth) {
        f->any = true;
        return true;
    }
    bool ignoreCase = (c->flags & JsRegExp_ignoreCase) != 0;
    for (; node != nullptr; node = node->next) {
        switch (node->op) {
        case JsReOp_empty:
        case JsReOp_lineStart:
        case JsReOp_lineEnd:
        case JsReOp_wordBoundary:
        case JsReOp_notWordBoundary:
        case JsReOp_lookAhead:
        case JsReOp_negativeLookAhead:
            continue;  // zero width: what follows gives the first unit
        case JsReOp_sourceRun: {
            char16_t want = node->u.flat.ch;
            if (!ignoreCase) {
                FirstUnits_addUnit(f, want);
            } else {
                // Units above 255 may fold onto one below: no exact set.
                const FirstUnitTables& t = firstUnitTables();
                char16_t folded = JsRegExp_upcase(want);
                // Marks the units whose upper case equals that of the wanted one: for a and for A
                // alike, both letters are marked.
                for (unsigned u = 0; u < 256; ++u) {
                    if (t.upper[u] == folded)
                        f->bits[u >> 3] |= static_cast<std::uint8_t>(1u << (u & 7));
                }
                f->wide = true;
                f->exact = false;
            }
            // A literal consumes a unit, so nothing after it can supply the first one and the walk
            // ends. The same holds for the other returns of false below.
            return false;
        }
        case JsReOp_anyChar:
            FirstUnits_addBits(f, firstUnitTables().anyChar, false, true);
            return false;
        case JsReOp_digit:
        case JsReOp_notDigit:
            // Wide is set for \d as well as \D, because the digit test goes by the Unicode
            // category and digits exist above 255 too. \w is limited to ASCII, so there just the
            // complement is wide.
            FirstUnits_addBits(f, firstUnitTables().digit, node->op == JsReOp_notDigit, true);
            return false;
        case JsReOp_wordChar:
        case JsReOp_notWordChar:
            FirstUnits_addBits(f, firstUnitTables().word, node->op == JsReOp_notWordChar,
                               node->op == JsReOp_notWordChar);
            return false;
        case JsReOp_space:
        case JsReOp_notSpace:
            FirstUnits_addBits(f, firstUnitTables().space, node->op == JsReOp_notSpace, true);
            return false;
        case JsReOp_charSet: {
            // The class's members below 256, as the matcher's bitmap holds
            // them (a set of size 0 holds nothing).
            std::uint8_t own[32] = {};
            std::uint8_t* bits = own;
            std::uint32_t index = node->u.cls.index;
            // Classes are analysed once for each alternation around them and once more for the
            // whole pattern, so the bits are kept by index. Without the block the local array is
            // filled afresh.
            bool cached = c->classUnits != nullptr && index < c->classCount;
            if (cached)
                bits = c->classUnits + index * 32;
            if (!cached || c->classUnitsFilled[index] == 0) {
                // The size is cut to 255 because bits has 32 bytes; members above that are covered
                // by the wide flag. The set is a temporary view and does not own the bits.
                JsCharSet set{1, node->u.cls.sense,
                              static_cast<std::uint16_t>(node->u.cls.size > 255 ? 255 : node->u.cls.size),
                              node->u.cls.start, node->u.cls.length, bits};
                if (set.size != 0)
                    JsRegExp_fillCharSet(&set, c->start + node->u.cls.start, ignoreCase);
                if (cached)
                    c->classUnitsFilled[index] = 1;
            }
            bool sense = node->u.cls.sense != 0;
            // The stored bits are the listed members, uninverted, and the complement is taken
            // here. An inverted class admits units above 255, and so may a plain one whose largest
            // member is above 255.
            FirstUnits_addBits(f, bits, !sense, !sense || node->u.cls.size > 255);
            return false;
        }
        case JsReOp_groupStart:
            // If the body can match empty, what follows the group can begin the match as well, so
            // the walk goes on.
            if (!firstUnitsOf(c, node->kid, f, depth + 1))
                return false;
            continue;
        case JsReOp_alt: {
            // The chain of alternatives, walked without recursing on it.
            bool empty = false;
            const ReNode* alternative = node;
            while (alternative->op == JsReOp_alt) {
                // The recursive call stands on the left of || so that it runs for each
                // alternative; the other way round, one empty alternative would skip the units of
                // the rest.
                empty = firstUnitsOf(c, alternative->kid, f, depth + 1) || empty;
                alternative = alternative->u.alt.second;
                // An alternation with something after it, as the second side of a|(?:b|c)d, is a
                // sequence and no further link of the chain. It is analysed as a whole, next links
                // included.
                if (alternative->op == JsReOp_alt && alternative->next != nullptr) {
                    empty = firstUnitsOf(c, alternative, f, depth + 1) || empty;
                    alternative = nullptr;
                    break;
                }
            }
            if (alternative != nullptr)
                empty = firstUnitsOf(c, alternative, f, depth + 1) || empty;
            if (f->any)
                return true;
            if (!empty)
                return false;
            continue;
        }
        case JsReOp_quantified:
            // The body's units are collected before min is looked at, since an optional body can
            // still begin the match. For a*b the a is added, the walk goes on because min is 0,
            // and b is added, giving the exact set of a and b.
            if (!firstUnitsOf(c, node->kid, f, depth + 1) && node->u.range.min != 0)
                return false;
            if (f->any)
                return true;
            continue;
        default:  // back references (may match empty) and anything else
            f->any = true;
            return true;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Emitter

struct ProgramBuffer {
    // The program under construction. The writers below do not check for room, so reserve must
    // come first with enough for everything written up to the next call. A reserve may move the
    // bytes, which is why positions are kept as offsets and not as pointers.
    JsContext* cx;
    std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
    std::size_t capacity = 0;
    bool reserve(std::size_t n)
    {
        if (length + n <= capacity)
            return true;
        std::size_t want = capacity == 0 ? 256 : capacity;
        while (want < length + n)
            want *= 2;
        void* p = Js_realloc(cx, bytes, want);
        if (p == nullptr)
            return false;
        bytes = static_cast<std::uint8_t*>(p);
        capacity = want;
        return true;
    }
    void byte(std::uint8_t b) { bytes[length++] = b; }
    // High byte first, the order setOffset and writeFirstTest use as well.
    void u16(std::uint32_t v)
    {
        bytes[length++] = static_cast<std::uint8_t>(v >> 8);
        bytes[length++] = static_cast<std::uint8_t>(v);
    }
    void index(std::uint32_t n) { length = JsRegExp_writeCompactIndex(bytes + length, n) - bytes; }
    ~ProgramBuffer() { Js_free(cx, bytes); }
};

// What is to be done once the body of a node has been emitted: the op that closes it, the offset
// field to fill in, and the node whose next link carries on the sequence.
struct EmitFrame {
    std::size_t nextFixup;
    ReNode* node;
    std::uint8_t continuation;
    // An alternation: its alternatives are chain items chainBase..+count,
    // the next to emit chainNext.
    std::size_t chainBase;
    std::size_t chainCount;
    std::size_t chainNext;
};

// One alternative of an alternation being emitted.
struct ChainItem {
    // The first node of the alternative's sequence.
    ReNode* body;
    std::size_t entryFixup;  // its offset field in the table
    std::size_t jumpFixup;   // the offset of the jump that ends it
};

// The test written for a set of first units (its bitmap, when it needs one,
// appended to bitmaps).
bool writeFirstTest(ReCompiler* c, const FirstUnits& f, std::uint8_t* at, EngineStack<std::uint8_t>& bitmaps)
{
    // The test is one kind byte and two 16-bit operands. For exact units the operands are the
    // units, a single one being repeated so that both can be compared without a count. For bitmaps
    // the first operand is the bitmap's number, counted in blocks of 32 bytes.
    std::uint8_t kind = JsReFirst_any;
    std::uint32_t a = 0, b = 0;
    if (f.any) {
        kind = JsReFirst_any;
    } else if (f.exact && f.unitCount > 0) {
        kind = JsReFirst_units;
        // Example: a set of a and b is written as the kind, then 0, 97, 0, 98.
        a = f.units[0];
        b = f.unitCount > 1 ? f.units[1] : f.units[0];
    } else {
        std::size_t index = bitmaps.count / 32;
        if (index > 0xFFFF) {
            kind = JsReFirst_any;  // too many bitmaps to number: no test
        } else {
            kind = f.wide ? JsReFirst_bitsOrWide : JsReFirst_bits;
            a = static_cast<std::uint32_t>(index);
            for (std::uint8_t byte : f.bits) {
                if (!bitmaps.push(byte)) {
                    Js_reportOutOfMemory(c->cx);
                    return false;
                }
            }
        }
    }
    at[0] = kind;
    at[1] = static_cast<std::uint8_t>(a >> 8);
    at[2] = static_cast<std::uint8_t>(a);
    at[3] = static_cast<std::uint8_t>(b >> 8);
    at[4] = static_cast<std::uint8_t>(b);
    return true;
}

struct FarOffset {
    std::uint32_t fixup;
    std::uint32_t target;
};

// Writes the offset from fixup to target; one beyond 16 bits is written 0
// and its target kept in far.
bool setOffset(ReCompiler* c, ProgramBuffer& out, EngineStack<FarOffset>& far, std::size_t fixup,
               std::size_t target)
{
    // The distance counts from the field itself: a field at 10 with target 300 gets 290, written
    // as 1 and 34. Targets must lie after their field, so a true distance is never 0 and that
    // value is free to mark a far offset.
    std::size_t distance = target - fixup;
    if (target <= fixup || target > 0xFFFFFFFFu)
        return reportAt(c, JsError_reTooComplex, nullptr);
    if (distance > 65535) {
        if (!far.push({static_cast<std::uint32_t>(fixup), static_cast<std::uint32_t>(target)})) {
            Js_reportOutOfMemory(c->cx);
            return false;
        }
        distance = 0;
    }
    out.bytes[fixup] = static_cast<std::uint8_t>(distance >> 8);
    out.bytes[fixup + 1] = static_cast<std::uint8_t>(distance);
    return true;
}

// Walks the tree without recursion. The inner loop emits nodes along next; a node with a body
// pushes a frame and descends, and when a sequence runs out the top frame is popped, its closing
// bytes are written and the walk resumes after its node. Offsets are left open on the way down and
// set when their target is known.
bool emitProgram(ReCompiler* c, ReNode* root, ProgramBuffer& out, ClassRecord* classes, EngineStack<FarOffset>& far,
                 EngineStack<std::uint8_t>& bitmaps)
{
    EngineStack<EmitFrame> stack{c->cx};
    EngineStack<ChainItem> chain{c->cx};
    auto outOfMemory = [c] {
        Js_reportOutOfMemory(c->cx);
        return false;
    };
    bool ignoreCase = (c->flags & JsRegExp_ignoreCase) != 0;
    ReNode* node = root;
    for (;;) {
        while (node != nullptr) {
            // Room for the largest single node: op, three compact indexes,
            // offsets and characters.
            if (!out.reserve(32))
                return outOfMemory();
            bool pushed = false;
            EmitFrame frame{0, node, 0, 0, 0, 0};
            switch (node->op) {
            case JsReOp_empty:
                break;
            case JsReOp_alt: {
                // The alternatives of a|b|c... (nested to the right) in one
                // table; an alternative that is itself an alternation with
                // something after it stays one alternative.
                frame.chainBase = chain.count;
                ReNode* alternative = node;
                for (;;) {
                    if (!chain.push({alternative->kid, 0, 0}))
                        return outOfMemory();
                    ReNode* second = alternative->u.alt.second;
                    // The chain is followed while the right side is nothing but an alternation. In
                    // a|(?:b|c)d the right side has d after it, so flattening it would lose the d
                    // for b and c.
                    if (second->op == JsReOp_alt && second->next == nullptr) {
                        alternative = second;
                        continue;
                    }
                    if (!chain.push({second, 0, 0}))
                        return outOfMemory();
                    break;
                }
                frame.chainCount = chain.count - frame.chainBase;
                // The 32 bytes above are not enough for a table that grows with the alternatives.
                // All of it must be reserved now, because writeFirstTest writes through a pointer
                // into the buffer.
                if (!out.reserve(1 + frame.chainCount * JsRegExp_chainEntryBytes + 1))
                    return outOfMemory();
                out.byte(JsReOp_altChain);
                for (std::size_t i = 0; i < frame.chainCount; ++i) {
                    ChainItem& item = chain.items[frame.chainBase + i];
                    FirstUnits f{};
                    f.exact = true;
                    if (firstUnitsOf(c, item.body, &f, 0))
                        f.any = true;  // it can match empty
                    if (!writeFirstTest(c, f, out.bytes + out.length, bitmaps))
                        return false;
                    // writeFirstTest wrote past the end without moving it, so the length is
                    // advanced here. The two bytes after it are the entry's offset, set when its
                    // alternative is reached.
                    out.length += JsRegExp_firstBytes;
                    item.entryFixup = out.length;
                    out.length += 2;
                }
                out.byte(JsReFirst_end);
                // The first alternative starts directly after the table. The others get their
                // offsets as the frame is popped and continued.
                if (!setOffset(c, out, far, chain.items[frame.chainBase].entryFixup, out.length))
                    return false;
                frame.chainNext = 1;
                frame.continuation = JsReOp_altChain;
                if (!stack.push(frame))
                    return outOfMemory();
                node = chain.items[frame.chainBase].body;
                continue;
            }
            case JsReOp_backRef:
                out.byte(JsReOp_backRef);
                out.index(node->u.paren.index);
                break;
            case JsReOp_groupStart:
                out.byte(JsReOp_groupStart);
                out.index(node->u.paren.index);
                frame.continuation = JsReOp_groupEnd;
                pushed = true;
                break;
            case JsReOp_sourceRun: {
                std::uint32_t runLength = node->u.flat.length;
                if (node->source != nullptr &&
                    JsRegExp_compactIndexLength(static_cast<std::uint32_t>(node->source - c->start)) < 5) {
                    // Joins neighbouring literals whose pattern text is adjacent and takes them
                    // out of the list. In a\.b the dot is at 2 and b at 3, so they form a run of
                    // 2; the a at 0 stays alone because the backslash lies between.
                    while (node->next != nullptr && node->next->op == JsReOp_sourceRun &&
                           node->next->source == node->source + runLength) {
                        runLength += node->next->u.flat.length;
                        node->next = node->next->next;
                    }
                    node->u.flat.length = runLength;
                }
                // A run is written as its position and length in the pattern, not as characters,
                // so the program depends on the source string staying available.
                if (node->source != nullptr && runLength >= 2) {
                    out.byte(ignoreCase ? JsReOp_sourceRunIgnoreCase : JsReOp_sourceRun);
                    out.index(static_cast<std::uint32_t>(node->source - c->start));
                    // Nodes without a source are always one unit long, which is why the
                    // single-character forms below suffice for them.
                    out.index(runLength);
                } else if (node->u.flat.ch >= 256) {
                    out.byte(ignoreCase ? JsReOp_wideCharIgnoreCase : JsReOp_wideChar);
                    out.u16(node->u.flat.ch);
                } else {
                    out.byte(ignoreCase ? JsReOp_charIgnoreCase : JsReOp_char);
                    out.byte(static_cast<std::uint8_t>(node->u.flat.ch));
                }
                break;
            }
            case JsReOp_charSet: {
                out.byte(node->u.cls.sense == 0 ? JsReOp_notCharSet : JsReOp_charSet);
                out.index(node->u.cls.index);
                // Classes that share an index write the same record again up to the position, and
                // their texts are equal, so either position serves.
                ClassRecord& record = classes[node->u.cls.index];
                record = {node->u.cls.start, node->u.cls.length, node->u.cls.size, node->u.cls.sense};
                break;
            }
            case JsReOp_quantified: {
                std::uint32_t min = node->u.range.min, max = node->u.range.max;
                bool greedy = node->u.range.greedy != 0;
                // The common bounds have ops of their own that need no counts in the program.
                if (min == 0 && max == kUnbounded) {
                    out.byte(greedy ? JsReOp_star : JsReOp_lazyStar);
                } else if (min == 0 && max == 1) {
                    out.byte(greedy ? JsReOp_optional : JsReOp_lazyOptional);
                } else if (min == 1 && max == kUnbounded) {
                    out.byte(greedy ? JsReOp_plus : JsReOp_lazyPlus);
                } else {
                    out.byte(greedy ? JsReOp_quantified : JsReOp_lazyQuantified);
                    out.index(min);
                    // The upper bound is stored one higher so that 0 can mean unbounded: {2,5}
                    // writes 2 and 6, {2,} writes 2 and 0, and {0} writes 0 and 1.
                    out.index(max == kUnbounded ? 0 : max + 1);
                }
                // The two bytes are an offset to just after the closing childEnd, which gives the
                // way past the body.
                frame.nextFixup = out.length;
                out.length += 2;
                frame.continuation = JsReOp_childEnd;
                pushed = true;
                break;
            }
            case JsReOp_lookAhead:
            case JsReOp_negativeLookAhead:
                out.byte(static_cast<std::uint8_t>(node->op));
                frame.nextFixup = out.length;
                out.length += 2;
                frame.continuation =
                    node->op == JsReOp_lookAhead ? JsReOp_lookAheadEnd : JsReOp_negativeLookAheadEnd;
                pushed = true;
                break;
            default:
                out.byte(static_cast<std::uint8_t>(node->op));
                break;
            }
            if (pushed) {
                if (!stack.push(frame))
                    return outOfMemory();
                node = node->kid;
            } else {
                node = node->next;
            }
        }
        if (stack.count == 0)
            return true;
        // The sequence that just ended was the body of the top frame.
        EmitFrame frame = stack.items[--stack.count];
        if (!out.reserve(8))
            return outOfMemory();
        switch (frame.continuation) {
        case JsReOp_altChain: {
            // The end of an alternative: a jump past the last one, then the
            // next alternative, or the jumps set when all are written.
            out.byte(JsReOp_jump);
            // chainNext is one ahead of the alternative that just ended, hence the - 1. The last
            // alternative gets a jump too, with the distance 2, which keeps the handling uniform.
            chain.items[frame.chainBase + frame.chainNext - 1].jumpFixup = out.length;
            out.length += 2;
            if (frame.chainNext < frame.chainCount) {
                ChainItem& item = chain.items[frame.chainBase + frame.chainNext];
                if (!setOffset(c, out, far, item.entryFixup, out.length))
                    return false;
                ++frame.chainNext;
                stack.items[stack.count++] = frame;  // room is left by the pop
                node = item.body;
                continue;
            }
            for (std::size_t i = 0; i < frame.chainCount; ++i) {
                if (!setOffset(c, out, far, chain.items[frame.chainBase + i].jumpFixup, out.length))
                    return false;
            }
            // Removes this alternation's items. Inner alternations have already removed theirs, so
            // the chain is back to what it was before this one.
            chain.count = frame.chainBase;
            break;
        }
        case JsReOp_groupEnd:
            out.byte(JsReOp_groupEnd);
            out.index(frame.node->u.paren.index);
            break;
        default:  // childEnd, lookAheadEnd, negativeLookAheadEnd
            out.byte(frame.continuation);
            if (!setOffset(c, out, far, frame.nextFixup, out.length))
                return false;
            break;
        }
        // Continues with what follows the finished group, quantifier or alternation. A null here
        // pops the next frame.
        node = frame.node->next;
    }
}

}  // namespace

// ===========================================================================
// Entry points

namespace {

JsRegExp* compileFresh(JsContext* cx, const JsRegExpReporter* reporter, JsString* pattern, unsigned flags,
                       bool flat);

}  // namespace

JsRegExp* JsRegExp_compile(JsContext* cx, const JsRegExpReporter* reporter, JsString* pattern, unsigned flags,
                           bool flat)
{
    // Literals (compiled with a reporter, once per parse) take a record of
    // their own: the emitter writes their clone slot into it.
    if (reporter != nullptr)
        return compileFresh(cx, reporter, pattern, flags, flat);
    const char16_t* chars = JsString_chars(pattern);
    const std::size_t length = JsString_length(pattern);
    JsRuntime* rt = cx->runtime;
    // The flat flag is part of the key because the same text compiles differently as a literal and
    // as a pattern.
    const unsigned key = (flags & 7) | (flat ? 8u : 0u);
    // The mask picks a slot correctly only for a power-of-two cache size. Different keys may share
    // a slot, and the newer entry then displaces the older.
    const unsigned slot = (JsString_hashChars(chars, length) * 16 + key) * 2654435761u >> 27 &
                          (JsRuntime_regExpCacheSize - 1);
    // The slot is no proof of equality, so flags, flat, length and characters are all compared.
    // The flat setting is kept in an array beside the cache, as the compiled object does not
    // record it.
    if (JsRegExp* cached = rt->regExpCache[slot]; cached != nullptr && cached->flags == (flags & 7) &&
                                                   rt->regExpCacheFlat[slot] == flat &&
                                                   JsString_length(cached->source) == length &&
                                                   std::memcmp(JsString_chars(cached->source), chars,
                                                               length * sizeof(char16_t)) == 0) {
        // The reference added here is the caller's; the cache keeps its own. Both have to be
        // released for the object to go.
        JsRegExp_hold(cached);
        return cached;
    }
    JsRegExp* re = compileFresh(cx, reporter, pattern, flags, flat);
    // A failed compile leaves the slot as it was.
    if (re == nullptr)
        return nullptr;
    // The new object comes with one reference, which goes to the caller, and the hold adds one for
    // the cache. Releasing the displaced entry frees it just when nobody else holds it.
    JsRegExp_release(cx, rt->regExpCache[slot]);
    JsRegExp_hold(re);
    rt->regExpCache[slot] = re;
    rt->regExpCacheFlat[slot] = flat;
    return re;
}

// The cache is no collector object, so the strings its entries point to are marked here. Without
// this a source string could be collected while a lookup still compares against it.
void JsRegExp_markCache(JsContext* cx)
{
    for (JsRegExp* re : cx->runtime->regExpCache) {
        if (re != nullptr && re->source != nullptr)
            Js_markGcThing(cx, re->source);
    }
}

void JsRegExp_flushCache(JsContext* cx)
{
    for (JsRegExp*& re : cx->runtime->regExpCache) {
        // Drops the cache's reference alone: an expression still in use elsewhere survives. The
        // slot is cleared so that it cannot be released twice.
        JsRegExp_release(cx, re);
        re = nullptr;
    }
}

namespace {

JsRegExp* compileFresh(JsContext* cx, const JsRegExpReporter* reporter, JsString* pattern, unsigned flags,
                       bool flat)
{
    // Released from the mark's arena: a literal compiled amid a long parse
    // would otherwise walk every arena of the parse.
    void* mark = JsArena_mark(&cx->tempPool);
    JsArena* markArena = JsArena_markArena(&cx->tempPool);
    const char16_t* chars = JsString_undepend(cx, pattern);
    if (chars == nullptr)
        return nullptr;
    std::size_t length = JsString_length(pattern);
    // Value initialisation zeroes the counters, the class cache and the classUnits pointers; just
    // the fields that start otherwise are set below.
    ReCompiler c{};
    c.cx = cx;
    c.reporter = reporter;
    c.start = chars;
    c.end = chars + length;
    c.cp = chars;
    c.flags = static_cast<std::uint16_t>(flags & 7);
    c.totalParens = -1;
    JsRegExp* re = nullptr;
    bool ok;
    // Flat text is one literal run over the whole pattern and skips the parser, so signs such as *
    // stand for themselves. An empty flat pattern goes to the parser, which gives it an empty
    // node.
    if (flat && length != 0) {
        c.result = newCharNode(&c, chars[0], chars);
        if (c.result != nullptr)
            c.result->u.flat.length = static_cast<std::uint32_t>(length);
        ok = c.result != nullptr;
    } else {
        ok = parseAlternatives(&c);
    }
    if (ok && c.classCount != 0) {
        // Room for the first-unit analysis's class members; without it the
        // analysis fills them again at each asking.
        c.classUnits = static_cast<std::uint8_t*>(Js_tablesRealloc(cx->runtime->moduleTables, nullptr, c.classCount * 33));
        if (c.classUnits != nullptr) {
            std::memset(c.classUnits, 0, c.classCount * 33);
            c.classUnitsFilled = c.classUnits + c.classCount * 32;
        }
    }
    if (ok) {
        ClassRecord* classes = nullptr;
        if (c.classCount != 0) {
            classes = static_cast<ClassRecord*>(Js_alloc(cx, c.classCount * sizeof(ClassRecord)));
            ok = classes != nullptr;
            if (ok)
                std::memset(classes, 0, c.classCount * sizeof(ClassRecord));
        }
        ProgramBuffer out{cx};
        EngineStack<FarOffset> far{cx};
        EngineStack<std::uint8_t> bitmaps{cx};
        std::uint8_t first[JsRegExp_firstBytes] = {};
        // The extra byte is for the closing JsReOp_end written further down without a check.
        ok = ok && emitProgram(&c, c.result, out, classes, far, bitmaps) && out.reserve(1);
        if (ok) {
            // The same analysis as for an alternative, now for the pattern as a whole; the matcher
            // can use it to skip start positions.
            FirstUnits f{};
            f.exact = true;
            if (firstUnitsOf(&c, c.result, &f, 0))
                f.any = true;
            ok = writeFirstTest(&c, f, first, bitmaps);
        }
        if (ok) {
            out.byte(JsReOp_end);
            // The block after the header holds the program, then the far pairs at a multiple of 4,
            // then the bitmaps. With 70001 program bytes and two pairs, the pairs start at 70004
            // and the bitmaps at 70020. Without pairs the bitmaps follow the program directly.
            std::size_t farAt = (out.length + 3) & ~std::size_t{3};
            std::size_t farBytes = far.count * sizeof(FarOffset);
            std::size_t bitmapsAt = far.count != 0 ? farAt + farBytes : out.length;
            re = static_cast<JsRegExp*>(Js_alloc(cx, offsetof(JsRegExp, program) + bitmapsAt + bitmaps.count));
            if (re != nullptr) {
                std::memset(static_cast<void*>(re), 0, offsetof(JsRegExp, program));
                re->referenceCount = 1;
                re->charSetCount = c.classCount;
                if (c.classCount != 0) {
                    re->charSets = static_cast<JsCharSet*>(Js_alloc(cx, c.classCount * sizeof(JsCharSet)));
                    if (re->charSets == nullptr) {
                        // Freed directly, as no other part of the object owns memory yet; the
                        // result is then null.
                        Js_free(cx, re);
                        re = nullptr;
                    } else {
                        for (std::uint32_t i = 0; i < c.classCount; ++i) {
                            JsCharSet& set = re->charSets[i];
                            // The sets start unconverted with no bits. They refer to the pattern
                            // by position, so nothing in them points into the pool that is
                            // released below.
                            set = {0, classes[i].sense, classes[i].size, classes[i].start, classes[i].length,
                                   nullptr};
                        }
                    }
                }
            }
            if (re != nullptr) {
                std::memcpy(re->program, out.bytes, out.length);
                re->programLength = static_cast<std::uint32_t>(out.length);
                if (far.count != 0) {
                    // Pairs are added when targets become known, so an inner construct comes
                    // before the outer one that encloses it although its field lies later.
                    // JsRegExp_offsetTarget needs them in order of fixup.
                    std::sort(far.items, far.items + far.count,
                              [](const FarOffset& a, const FarOffset& b) { return a.fixup < b.fixup; });
                    std::memcpy(re->program + farAt, far.items, farBytes);
                    re->farOffsetCount = static_cast<std::uint32_t>(far.count);
                    re->farOffsetsAt = static_cast<std::uint32_t>(farAt);
                }
                if (bitmaps.count != 0)
                    std::memcpy(re->program + bitmapsAt, bitmaps.items, bitmaps.count);
                // Bitmap numbers in the tests, both in the chain tables and in the first test,
                // count 32-byte blocks from here.
                re->firstBitmapsAt = static_cast<std::uint32_t>(bitmapsAt);
                std::memcpy(re->first, first, sizeof first);
                re->flags = static_cast<std::uint16_t>(flags & 7);
                re->parenCount = c.parenCount;
                // A plain pointer without a hold: whoever keeps the object must keep the string
                // marked, as JsRegExp_markCache does for the cached ones.
                re->source = pattern;
            }
        }
        Js_free(cx, classes);
    }
    Js_tablesFree(cx->runtime->moduleTables, c.classUnits);
    // Frees the tree. By now the result holds copies and positions alone.
    JsArena_releaseFrom(&cx->tempPool, markArena, mark);
    return re;
}

}  // namespace

// Turns the letters g, i and m into flag bits and compiles. A null flags text means no flags, a
// repeated letter sets the same bit again, and the first letter that is none of the three is
// reported and ends the call with null before the pattern is looked at.
JsRegExp* JsRegExp_compileWithFlags(JsContext* cx, const JsRegExpReporter* reporter, JsString* pattern,
                                    JsString* flagsText, bool flat)
{
    unsigned flags = 0;
    if (flagsText != nullptr) {
        const char16_t* chars = JsString_chars(flagsText);
        std::size_t n = JsString_length(flagsText);
        for (std::size_t i = 0; i < n; ++i) {
            switch (chars[i]) {
            case u'g': flags |= JsRegExp_global; break;
            case u'i': flags |= JsRegExp_ignoreCase; break;
            case u'm': flags |= JsRegExp_multiline; break;
            default: {
                char16_t text[2] = {static_cast<char16_t>(chars[i] & 0xFF), 0};
                if (reporter != nullptr && reporter->report != nullptr)
                    reporter->report(cx, reporter->tokenStream, JsReport_error, JsError_reBadFlag, text);
                else
                    Js_reportErrorNumberUtf16(cx, kLookup, nullptr, JsError_reBadFlag, text);
                return nullptr;
            }
            }
        }
    }
    return JsRegExp_compile(cx, reporter, pattern, flags, flat);
}
