// The regular-expression matcher: a backtracking interpreter of the program
// bytes with a stack of state frames (open alternations, quantifiers and
// lookaheads) and a stack of backtrack entries, both in the execution's
// "RegExpPool" arena. Also the build pass of bracket classes, the result
// array and the context's statics of the last match.
#include "script/engine/regexp.h"

#include "script/engine/arena.h"
#include "script/engine/atom.h"
#include "script/engine/class_api.h"
#include "script/engine/interp.h"
#include "script/engine/js_char_info.h"
#include "script/engine/js_string.h"
#include "script/engine/object.h"

#include <cstring>

// ===========================================================================
// Char sets: the build pass

void JsRegExp_addCharToSet(JsCharSet* set, char16_t unit)
{
    if (unit > set->size)
        return;
    set->bits[unit >> 3] |= static_cast<std::uint8_t>(1u << (unit & 7));
}

void JsRegExp_addRangeToSet(JsCharSet* set, char16_t first, char16_t last)
{
    if (last > set->size)
        last = set->size;
    if (first > last)
        return;
    std::uint32_t a = first, b = last;
    while (a <= b && (a & 7) != 0)
        JsRegExp_addCharToSet(set, static_cast<char16_t>(a++));
    // Whole bytes at once: a negated class ("[^<]") fills nearly all 8 KiB.
    if (a + 7 <= b) {
        std::uint32_t bytes = (b - a + 1) >> 3;
        std::memset(set->bits + (a >> 3), 0xFF, bytes);
        a += bytes << 3;
    }
    while (a <= b)
        JsRegExp_addCharToSet(set, static_cast<char16_t>(a++));
}

namespace {

bool isWordUnit(char16_t c)
{
    return c < 128 && ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_');
}

bool isLineTerminator(char16_t c)
{
    return c == 0x0A || c == 0x0D || c == 0x2028 || c == 0x2029;
}

void addMember(JsCharSet* set, char16_t unit, bool ignoreCase)
{
    JsRegExp_addCharToSet(set, unit);
    if (ignoreCase) {
        JsRegExp_addCharToSet(set, JsRegExp_upcase(unit));
        JsRegExp_addCharToSet(set, JsRegExp_downcase(unit));
    }
}

// The units above 255 whose upper or lower case form is below 256, in
// order; overflow when there are more than the table holds.
struct WideFolds {
    char16_t units[64];
    std::uint32_t count;
    bool overflow;
};

// Made from the character table at compile time: a class that ignores case
// does not walk the whole table when a process first builds one.
constexpr WideFolds makeWideFolds()
{
    WideFolds f{};
    for (std::uint32_t u = 256; u <= 0xFFFF; ++u) {
        auto unit = static_cast<char16_t>(u);
        if (JsRegExp_upcase(unit) >= 256 && JsRegExp_downcase(unit) >= 256)
            continue;
        if (f.count == sizeof f.units / sizeof f.units[0]) {
            f.overflow = true;
            break;
        }
        f.units[f.count++] = unit;
    }
    return f;
}

constexpr WideFolds k_wideFolds = makeWideFolds();

const WideFolds& wideFolds()
{
    return k_wideFolds;
}

// A range of a class that ignores case: each unit with its case forms, up to
// the set's size. Beyond a size below 256 only the few wide units that fold
// below 256 can add anything, so a range such as "\0-\uffff" costs those
// instead of a step per unit.
void addIgnoreCaseRange(JsCharSet* set, char16_t first, char16_t last)
{
    std::uint32_t size = set->size;
    std::uint32_t a = first, b = last;
    const WideFolds* folds = size <= 255 && b > 255 ? &wideFolds() : nullptr;
    if (folds == nullptr || folds->overflow) {
        for (std::uint32_t u = a; u <= b; ++u)
            addMember(set, static_cast<char16_t>(u), true);
        return;
    }
    for (std::uint32_t u = a; u <= 255; ++u)
        addMember(set, static_cast<char16_t>(u), true);
    for (std::uint32_t k = 0; k < folds->count; ++k) {
        if (folds->units[k] >= a && folds->units[k] <= b)
            addMember(set, folds->units[k], true);
    }
}

// The members of \s and \w as sorted, disjoint ranges of units, so that a
// class escape (or its complement, \S and \W, which reach to the set's
// highest unit) costs a few range fills instead of a test of every unit up
// to 65535. The space ranges come from the character table at compile time.
struct UnitRange {
    char16_t first, last;
};

struct UnitRanges {
    UnitRange ranges[32];
    std::uint32_t count;
};

constexpr UnitRanges spaceRanges()
{
    UnitRanges r{};
    for (std::uint32_t u = 0; u <= 0xFFFF; ++u) {
        if (!JsChar_isSpace(static_cast<char16_t>(u)))
            continue;
        if (r.count != 0 && r.ranges[r.count - 1].last + 1u == u)
            r.ranges[r.count - 1].last = static_cast<char16_t>(u);
        else
            r.ranges[r.count++] = {static_cast<char16_t>(u), static_cast<char16_t>(u)};
    }
    return r;
}

constexpr UnitRanges k_spaceRanges = spaceRanges();
constexpr UnitRanges k_wordRanges = {{{u'0', u'9'}, {u'A', u'Z'}, {u'_', u'_'}, {u'a', u'z'}}, 4};

// Adds the ranges, or (complement) every unit up to the set's size outside them.
void addRanges(JsCharSet* set, const UnitRanges& ranges, bool complement)
{
    std::uint32_t next = 0;  // complement: the first unit not yet added or skipped
    for (std::uint32_t i = 0; i < ranges.count; ++i) {
        const UnitRange& r = ranges.ranges[i];
        if (!complement) {
            JsRegExp_addRangeToSet(set, r.first, r.last);
            continue;
        }
        if (r.first > next)
            JsRegExp_addRangeToSet(set, static_cast<char16_t>(next), static_cast<char16_t>(r.first - 1));
        next = r.last + 1u;
    }
    if (complement && next <= set->size)
        JsRegExp_addRangeToSet(set, static_cast<char16_t>(next), set->size);
}

void addClassEscape(JsCharSet* set, char16_t letter)
{
    std::uint32_t size = set->size;
    switch (letter) {
    case u'd':
        JsRegExp_addRangeToSet(set, u'0', u'9');
        break;
    case u'D':
        JsRegExp_addRangeToSet(set, 0, 47);
        if (size >= 58)
            JsRegExp_addRangeToSet(set, 58, static_cast<char16_t>(size));
        break;
    case u's':
    case u'S':
        addRanges(set, k_spaceRanges, letter == u'S');
        break;
    case u'w':
    case u'W':
        addRanges(set, k_wordRanges, letter == u'W');
        break;
    default:
        break;
    }
}

}  // namespace

bool JsRegExp_buildCharSet(JsContext* cx, JsRegExp* re, JsCharSet* set)
{
    if (set->converted != 0)
        return true;
    std::size_t bytes = (set->size >> 3) + 1;
    auto* bits = static_cast<std::uint8_t*>(Js_alloc(cx, bytes));
    if (bits == nullptr)
        return false;
    std::memset(bits, 0, bytes);
    set->bits = bits;
    set->converted = 1;
    if (set->size != 0)
        JsRegExp_fillCharSet(set, JsString_chars(re->source) + set->textStart, (re->flags & JsRegExp_ignoreCase) != 0);
    return true;
}

void JsRegExp_fillCharSet(JsCharSet* set, const char16_t* text, bool ignoreCase)
{
    std::size_t end = set->textLength;
    std::size_t i = 0;
    if (end != 0 && text[0] == u'^')
        i = 1;
    while (i < end) {
        JsRegExpClassMember m = JsRegExp_readClassMember(text, end, &i, true);
        if (m.classEscape) {
            addClassEscape(set, m.value);
            continue;
        }
        addMember(set, m.value, ignoreCase);
        if (i + 1 < end && text[i] == u'-') {
            std::size_t j = i + 1;
            JsRegExpClassMember last = JsRegExp_readClassMember(text, end, &j, true);
            if (last.classEscape)
                continue;  // the "-" is a member of its own
            i = j;
            if (m.value > last.value)
                continue;  // an inverted range holds nothing
            if (!ignoreCase)
                JsRegExp_addRangeToSet(set, m.value, last.value);
            else
                addIgnoreCaseRange(set, m.value, last.value);
        }
    }
}

// ===========================================================================
// The matcher

namespace {

struct Group {
    std::uint32_t start;  // JsRegExpSpan_none: not matched
    std::uint32_t length;
};

struct StateFrame {
    std::uint32_t continuationPc;
    std::uint32_t continuationOp;
    std::uint32_t position;
    std::uint32_t groupsSoFar;
    std::uint32_t a;  // quantifiers: min; lookaheads: backtrack stack top
    std::uint32_t b;  // quantifiers: max; lookaheads: current entry size
};

struct BacktrackHeader {
    std::uint32_t previousSize;
    std::uint32_t lowest;  // single-unit loops: the fewest units they may give back to
    std::uint32_t resumePc;
    std::uint32_t resumeOp;
    std::uint32_t position;
    std::uint32_t firstGroup;
    std::uint32_t groupCount;
    std::uint32_t frameCount;
};

constexpr std::uint32_t kUnbounded = 0xFFFFFFFF;
// Resume op of the one entry a greedy loop over a single-unit op keeps: the
// loop gives back one unit per backtrack instead of keeping an entry per
// iteration. Never an op of a program.
constexpr std::uint32_t kGiveBackOp = 0x100;
// Resume op of an alternation's backtrack entry: its pc is the table entry
// of the alternative to run next (the alternation's frame is open).
constexpr std::uint32_t kAltNextOp = 0x101;

// Ops that match exactly one unit when they match.
bool isSingleUnitOp(unsigned op)
{
    return (op >= JsReOp_anyChar && op <= JsReOp_notSpace) || op == JsReOp_char || op == JsReOp_charIgnoreCase ||
           op == JsReOp_wideChar || op == JsReOp_wideCharIgnoreCase || op == JsReOp_charSet ||
           op == JsReOp_notCharSet;
}

struct Matcher {
    JsContext* cx;
    JsRegExp* re;
    bool ok;
    bool stopped;
    std::uint32_t startIndex;
    std::uint32_t skipped;
    const char16_t* text;
    std::uint32_t textLength;
    const char16_t* source;
    bool multiline;
    StateFrame* frames;
    std::uint32_t top;
    std::uint32_t limit;
    std::uint8_t* backtrack;
    std::size_t backtrackTop;
    std::size_t backtrackCapacity;
    std::size_t currentSize;
    std::size_t memory;
    std::uint32_t backtracks;
    ArenaPool* pool;  // the context's; released to poolMark at the end
    void* poolMark;
    Group* groups;
    std::uint32_t position;
};

std::uint32_t read16(const std::uint8_t* program, std::uint32_t pc)
{
    return (static_cast<std::uint32_t>(program[pc]) << 8) | program[pc + 1];
}

// A compact index at *pc, moved past it; most fit in one byte.
inline std::uint32_t readIndex(const std::uint8_t* program, std::uint32_t* pc)
{
    std::uint8_t byte = program[*pc];
    if (byte < 128) {
        ++*pc;
        return byte;
    }
    std::uint32_t n;
    *pc = static_cast<std::uint32_t>(JsRegExp_readCompactIndex(program + *pc, &n) - program);
    return n;
}

// The target of the offset at fixup; a far one is looked up.
inline std::uint32_t offsetTarget(const JsRegExp* re, std::uint32_t fixup)
{
    std::uint32_t distance = (static_cast<std::uint32_t>(re->program[fixup]) << 8) | re->program[fixup + 1];
    return distance != 0 ? fixup + distance : JsRegExp_offsetTarget(re, fixup);
}

bool outOfMemory(Matcher* m)
{
    Js_reportOutOfMemory(m->cx);
    m->ok = false;
    return false;
}

bool openFrame(Matcher* m, const StateFrame& frame)
{
    if (m->top == m->limit) {
        std::size_t size = m->limit * sizeof(StateFrame);
        if (m->memory + size > JsRegExp_maxMatcherBytes)
            return outOfMemory(m);
        void* p = JsArena_growInline(m->pool, m->frames, size, size);
        if (p == nullptr)
            return outOfMemory(m);
        m->memory += size;
        m->frames = static_cast<StateFrame*>(p);
        m->limit *= 2;
    }
    m->frames[m->top++] = frame;
    return true;
}

bool pushBacktrack(Matcher* m, std::uint32_t op, std::uint32_t pc, std::uint32_t position, std::uint32_t firstGroup,
                   std::uint32_t groupCount, std::uint32_t lowest = 0)
{
    std::size_t size =
        sizeof(BacktrackHeader) + m->top * sizeof(StateFrame) + static_cast<std::size_t>(groupCount) * sizeof(Group);
    if (m->backtrackTop + size > m->backtrackCapacity) {
        std::size_t need = m->backtrackTop + size;
        std::size_t grown = m->backtrackCapacity * ((need + m->backtrackCapacity - 1) / m->backtrackCapacity);
        std::size_t increment = grown - m->backtrackCapacity;
        if (m->memory + increment > JsRegExp_maxMatcherBytes)
            return outOfMemory(m);
        void* p = JsArena_growInline(m->pool, m->backtrack, m->backtrackCapacity, increment);
        if (p == nullptr)
            return outOfMemory(m);
        m->memory += increment;
        m->backtrack = static_cast<std::uint8_t*>(p);
        m->backtrackCapacity = grown;
    }
    std::uint8_t* entry = m->backtrack + m->backtrackTop;
    BacktrackHeader header{static_cast<std::uint32_t>(m->currentSize), lowest, pc, op, position, firstGroup,
                           groupCount, m->top};
    std::memcpy(entry, &header, sizeof header);
    std::uint8_t* p = entry + sizeof header;
    std::memcpy(p, m->frames, m->top * sizeof(StateFrame));
    p += m->top * sizeof(StateFrame);
    if (groupCount != 0) {
        std::memcpy(p, m->groups + firstGroup, groupCount * sizeof(Group));
        for (std::uint32_t i = 0; i < groupCount; ++i)
            m->groups[firstGroup + i] = {JsRegExpSpan_none, 0};
    }
    m->backtrackTop += size;
    m->currentSize = size;
    return true;
}

char16_t fold(char16_t c, bool ignoreCase)
{
    return ignoreCase ? JsRegExp_upcase(c) : c;
}

bool charSetHas(const JsCharSet* set, char16_t c)
{
    return set->size != 0 && c <= set->size && (set->bits[c >> 3] & (1u << (c & 7))) != 0;
}

// One single-position op at the current position; *pc is past the op byte
// and is moved past its operands. move false keeps the position.
bool matchSimpleOp(Matcher* m, unsigned op, std::uint32_t* pc, bool move)
{
    const std::uint8_t* program = m->re->program;
    std::uint32_t pos = m->position;
    bool atEnd = pos >= m->textLength;
    char16_t c = atEnd ? 0 : m->text[pos];
    std::uint32_t consumed = 1;
    bool ok = false;
    switch (op) {
    case JsReOp_lineStart:
        ok = pos == 0 || (m->multiline && isLineTerminator(m->text[pos - 1]));
        consumed = 0;
        break;
    case JsReOp_lineEnd:
        ok = atEnd || (m->multiline && isLineTerminator(c));
        consumed = 0;
        break;
    case JsReOp_wordBoundary:
    case JsReOp_notWordBoundary: {
        bool before = pos > 0 && isWordUnit(m->text[pos - 1]);
        bool after = !atEnd && isWordUnit(c);
        ok = (before != after) == (op == JsReOp_wordBoundary);
        consumed = 0;
        break;
    }
    case JsReOp_anyChar:
        ok = !atEnd && !isLineTerminator(c);
        break;
    case JsReOp_digit:
    case JsReOp_notDigit:
        ok = !atEnd && ((JsChar_category(c) == JsChar_Nd) == (op == JsReOp_digit));
        break;
    case JsReOp_wordChar:
    case JsReOp_notWordChar:
        ok = !atEnd && (isWordUnit(c) == (op == JsReOp_wordChar));
        break;
    case JsReOp_space:
    case JsReOp_notSpace:
        ok = !atEnd && (JsChar_isSpace(c) == (op == JsReOp_space));
        break;
    case JsReOp_backRef: {
        std::uint32_t n = readIndex(program, pc);
        consumed = 0;
        ok = true;
        if (n < m->re->parenCount && m->groups[n].start != JsRegExpSpan_none) {
            const Group& g = m->groups[n];
            if (g.length > m->textLength - pos) {
                ok = false;
            } else {
                bool ignoreCase = (m->re->flags & JsRegExp_ignoreCase) != 0;
                for (std::uint32_t i = 0; i < g.length && ok; ++i)
                    ok = fold(m->text[g.start + i], ignoreCase) == fold(m->text[pos + i], ignoreCase);
                consumed = g.length;
            }
        }
        break;
    }
    case JsReOp_sourceRun:
    case JsReOp_sourceRunIgnoreCase: {
        std::uint32_t at = readIndex(program, pc);
        std::uint32_t length = readIndex(program, pc);
        consumed = length;
        ok = length <= m->textLength - pos;
        const char16_t* run = m->source + at;
        if (ok && op == JsReOp_sourceRun) {
            ok = std::memcmp(run, m->text + pos, length * sizeof(char16_t)) == 0;
        } else {
            for (std::uint32_t i = 0; i < length && ok; ++i)
                ok = JsRegExp_upcase(run[i]) == JsRegExp_upcase(m->text[pos + i]);
        }
        break;
    }
    case JsReOp_char:
    case JsReOp_charIgnoreCase: {
        char16_t want = program[(*pc)++];
        ok = !atEnd && (op == JsReOp_char ? c == want : JsRegExp_upcase(c) == JsRegExp_upcase(want));
        break;
    }
    case JsReOp_wideChar:
    case JsReOp_wideCharIgnoreCase: {
        auto want = static_cast<char16_t>(read16(program, *pc));
        *pc += 2;
        ok = !atEnd && (op == JsReOp_wideChar ? c == want : JsRegExp_upcase(c) == JsRegExp_upcase(want));
        break;
    }
    case JsReOp_charSet:
    case JsReOp_notCharSet: {
        std::uint32_t index = readIndex(program, pc);
        if (atEnd || index >= m->re->charSetCount)
            break;
        JsCharSet* set = &m->re->charSets[index];
        if (set->converted == 0 && !JsRegExp_buildCharSet(m->cx, m->re, set)) {
            m->ok = false;
            return false;
        }
        ok = charSetHas(set, c) == (op == JsReOp_charSet);
        break;
    }
    default:
        break;
    }
    if (ok && move)
        m->position = pos + consumed;
    return ok;
}

void clearGroups(Matcher* m, std::uint32_t from, std::uint32_t to)
{
    for (std::uint32_t i = from; i < to && i < m->re->parenCount; ++i)
        m->groups[i] = {JsRegExpSpan_none, 0};
}

// How many units in a row from the position the single-unit op (its
// operands at *pc) matches, at most max; the position moves past them and
// *pc past the operands. The common ops are decoded once for the run.
std::uint32_t matchRun(Matcher* m, unsigned op, std::uint32_t* pc, std::uint32_t max)
{
    const std::uint8_t* program = m->re->program;
    std::uint32_t start = m->position;
    std::uint32_t available = m->textLength - start;
    std::uint32_t limit = max < available ? max : available;
    const char16_t* text = m->text + start;
    std::uint32_t n = 0;
    std::uint32_t operands = *pc;
    switch (op) {
    case JsReOp_charSet:
    case JsReOp_notCharSet: {
        std::uint32_t index = readIndex(program, pc);
        if (index >= m->re->charSetCount)
            return 0;
        const JsCharSet* set = &m->re->charSets[index];
        if (set->converted == 0)
            break;  // not built: the general loop builds it
        bool sense = op == JsReOp_charSet;
        while (n < limit && charSetHas(set, text[n]) == sense)
            ++n;
        m->position = start + n;
        return n;
    }
    case JsReOp_anyChar:
        while (n < limit && !isLineTerminator(text[n]))
            ++n;
        m->position = start + n;
        return n;
    case JsReOp_char: {
        char16_t want = program[(*pc)++];
        while (n < limit && text[n] == want)
            ++n;
        m->position = start + n;
        return n;
    }
    default:
        break;
    }
    for (*pc = operands; n < max;) {
        std::uint32_t p = operands;
        if (!matchSimpleOp(m, op, &p, true)) {
            *pc = p;
            break;
        }
        *pc = p;
        ++n;
    }
    return n;
}

// Decodes a quantifier's bounds; *pc moves to its offset field.
void readBounds(const std::uint8_t* program, unsigned op, std::uint32_t* pc, std::uint32_t* min, std::uint32_t* max)
{
    switch (op) {
    case JsReOp_star:
    case JsReOp_lazyStar:
        *min = 0;
        *max = kUnbounded;
        break;
    case JsReOp_plus:
    case JsReOp_lazyPlus:
        *min = 1;
        *max = kUnbounded;
        break;
    case JsReOp_optional:
    case JsReOp_lazyOptional:
        *min = 0;
        *max = 1;
        break;
    default: {
        std::uint32_t maxPlusOne;
        const std::uint8_t* p = JsRegExp_readCompactIndex(program + *pc, min);
        p = JsRegExp_readCompactIndex(p, &maxPlusOne);
        *pc = static_cast<std::uint32_t>(p - program);
        *max = maxPlusOne == 0 ? kUnbounded : maxPlusOne - 1;
        break;
    }
    }
}

// The branch callback's turn: false when it asks to stop.
bool countBacktrack(Matcher* m)
{
    if (++m->backtracks % JsRegExp_branchCallbackPeriod != 0)
        return true;
    JsContext* cx = m->cx;
    if (cx->branchCallback == nullptr)
        return true;
    void* script = cx->frame != nullptr ? static_cast<void*>(cx->frame->script) : nullptr;
    if (cx->branchCallback(cx, script))
        return true;
    m->ok = false;
    m->stopped = true;
    return false;
}

// ---------------------------------------------------------------------------
// The run: a loop over the program's ops with a backtrack stack. Each stage
// below runs one op (or a family of them) on the run's registers and says
// how the run goes on.

// The run's registers: the program counter, the op at hand (already read),
// the groups the match has reached, and whether the op was reached by a
// backtrack.
struct RunRegisters {
    std::uint32_t pc;
    unsigned op;
    std::uint32_t groupsSoFar;
    bool arrivedByBacktrack;
};

enum class Step {
    next,     // read the op at pc
    resume,   // run op at pc now (set by the stage)
    fail,     // backtrack
    matched,  // the run matched
    stop,     // no match, or a fatal failure (m->ok cleared)
};

// Whether a first-unit test (JsRegExpFirst at test) admits the position.
bool firstAdmits(const JsRegExp* re, const std::uint8_t* test, const Matcher* m, std::uint32_t position)
{
    unsigned kind = test[0];
    if (kind == JsReFirst_any)
        return true;
    if (position >= m->textLength)
        return false;
    char16_t c = m->text[position];
    if (kind == JsReFirst_units)
        return c == ((test[1] << 8) | test[2]) || c == ((test[3] << 8) | test[4]);
    if (c >= 256)
        return kind == JsReFirst_bitsOrWide;
    const std::uint8_t* bits = re->program + re->firstBitmapsAt + ((test[1] << 8) | test[2]) * 32u;
    return (bits[c >> 3] & (1u << (c & 7))) != 0;
}

// The first entry of an alternation's table from entry on whose test admits
// the position; null when none does. The tests of firstAdmits, with the
// position's unit read once for the whole table: a highlighter's alternation
// of a dozen token kinds is scanned at every position of its text.
const std::uint8_t* nextAlternative(const Matcher* m, const std::uint8_t* entry)
{
    const bool atEnd = m->position >= m->textLength;
    const unsigned c = atEnd ? 0 : m->text[m->position];
    const std::uint8_t* bitmaps = m->re->program + m->re->firstBitmapsAt;
    auto word = [](const std::uint8_t* at) { return (static_cast<unsigned>(at[0]) << 8) | at[1]; };
    for (; *entry != JsReFirst_end; entry += JsRegExp_chainEntryBytes) {
        const unsigned kind = entry[0];
        if (kind == JsReFirst_any)
            return entry;
        if (atEnd)
            continue;
        if (kind == JsReFirst_units) {
            if (c == word(entry + 1) || c == word(entry + 3))
                return entry;
        } else if (c >= 256) {
            if (kind == JsReFirst_bitsOrWide)
                return entry;
        } else if ((bitmaps[word(entry + 1) * 32u + (c >> 3)] & (1u << (c & 7))) != 0) {
            return entry;
        }
    }
    return nullptr;
}

// An alternative of an alternation (entry, its table entry): a backtrack
// entry for the next alternative that may match here, then its body.
Step runAlternative(Matcher* m, RunRegisters& r, const std::uint8_t* entry)
{
    const std::uint8_t* program = m->re->program;
    const std::uint8_t* next = nextAlternative(m, entry + JsRegExp_chainEntryBytes);
    if (next != nullptr &&
        !pushBacktrack(m, kAltNextOp, static_cast<std::uint32_t>(next - program), m->position, 0, 0))
        return Step::stop;
    r.pc = offsetTarget(m->re, static_cast<std::uint32_t>(entry - program) + JsRegExp_firstBytes);
    return Step::next;
}

// An alternation: the first alternative that may match here runs, within a
// frame that its ending jump closes.
Step alternation(Matcher* m, RunRegisters& r)
{
    const std::uint8_t* entry = nextAlternative(m, m->re->program + r.pc);
    if (entry == nullptr)
        return Step::fail;
    if (!openFrame(m, {0, 0, m->position, r.groupsSoFar, 0, 0}))
        return Step::stop;
    return runAlternative(m, r, entry);
}

// Greedy loops (star, plus, optional, counted): the first iteration.
Step greedyLoop(Matcher* m, RunRegisters& r)
{
    const std::uint8_t* program = m->re->program;
    std::uint32_t min, max;
    readBounds(program, r.op, &r.pc, &min, &max);
    std::uint32_t offsetField = r.pc;
    std::uint32_t skip = offsetTarget(m->re, offsetField);
    if (max == 0) {
        r.pc = skip;
        return Step::next;
    }
    std::uint32_t childPc = offsetField + 2;
    unsigned first = program[childPc];
    std::uint32_t remembered = m->position;
    std::uint32_t p = childPc + 1;
    bool simpleMatched = false;
    if (isSingleUnitOp(first)) {
        // A child of one single-unit op: take as many units as it matches,
        // then give them back one at a time from a single backtrack entry.
        // The order of attempts is the iteration order of the general loop.
        p = childPc + 1;
        std::uint32_t count = matchRun(m, first, &p, max);
        if (!m->ok)
            return Step::stop;
        if (program[p] == JsReOp_childEnd) {
            if (count < min)
                return Step::fail;
            std::uint32_t lowest = remembered + min;
            if (m->position > lowest &&
                !pushBacktrack(m, kGiveBackOp, skip, m->position, r.groupsSoFar, 0, lowest))
                return Step::stop;
            r.pc = skip;
            return Step::next;
        }
        // A longer child: start again from the first unit.
        m->position = remembered;
        p = childPc + 1;
    } else if (first == JsReOp_groupStart) {
        // A child that opens groups and then needs a single-position op:
        // when that op fails here the child cannot match.
        std::uint32_t q = childPc;
        while (program[q] == JsReOp_groupStart) {
            std::uint32_t n;
            q = static_cast<std::uint32_t>(JsRegExp_readCompactIndex(program + q + 1, &n) - program);
        }
        unsigned inner = program[q];
        if (JsRegExp_isSimpleOp(inner)) {
            ++q;
            if (!matchSimpleOp(m, inner, &q, false)) {
                if (!m->ok)
                    return Step::stop;
                if (min != 0)
                    return Step::fail;
                r.pc = skip;
                return Step::next;
            }
        }
    }
    if (JsRegExp_isSimpleOp(first)) {
        if (!matchSimpleOp(m, first, &p, true)) {
            if (!m->ok)
                return Step::stop;
            if (min != 0)
                return Step::fail;
            r.pc = skip;
            return Step::next;
        }
        simpleMatched = true;
    }
    if (!openFrame(m, {offsetField, JsReOp_greedyContinue, remembered, r.groupsSoFar, min, max}))
        return Step::stop;
    if (min == 0 && !pushBacktrack(m, JsReOp_greedyContinue, offsetField, remembered, 0, 0))
        return Step::stop;
    r.pc = simpleMatched ? p : childPc;
    return Step::next;
}

// The end of a greedy loop's child: the next iteration, or (reached by a
// backtrack) what follows the loop.
Step greedyContinue(Matcher* m, RunRegisters& r)
{
    const std::uint8_t* program = m->re->program;
    if (m->top == 0)
        return Step::fail;
    StateFrame f = m->frames[--m->top];
    std::uint32_t offsetField = r.pc;
    std::uint32_t skip = offsetTarget(m->re, offsetField);
    if (r.arrivedByBacktrack) {
        if (f.a != 0)
            return Step::fail;
        r.pc = skip;
        return Step::next;
    }
    for (;;) {
        if (m->position == f.position && f.a == 0)
            return Step::fail;
        if (f.a > 0)
            --f.a;
        if (f.b != kUnbounded)
            --f.b;
        if (f.b == 0) {
            r.pc = skip;
            return Step::next;
        }
        std::uint32_t childPc = offsetField + 2;
        unsigned first = program[childPc];
        std::uint32_t remembered = m->position;
        std::uint32_t p = childPc + 1;
        bool simpleMatched = false;
        if (JsRegExp_isSimpleOp(first)) {
            if (!matchSimpleOp(m, first, &p, true)) {
                if (!m->ok)
                    return Step::stop;
                if (f.a != 0)
                    return Step::fail;
                r.pc = skip;
                return Step::next;
            }
            simpleMatched = true;
        }
        f.position = remembered;
        if (!openFrame(m, f))
            return Step::stop;
        // The entry keeps the last iteration's groups and clears them for
        // this one (each iteration starts with its groups unset). Below
        // the minimum it is kept only for them: reached by a backtrack it
        // gives them back and fails on.
        std::uint32_t inner = r.groupsSoFar > f.groupsSoFar ? r.groupsSoFar - f.groupsSoFar : 0;
        if ((f.a == 0 || inner != 0) &&
            !pushBacktrack(m, JsReOp_greedyContinue, offsetField, remembered, f.groupsSoFar, inner))
            return Step::stop;
        if ((simpleMatched && program[p] == JsReOp_childEnd) || first == JsReOp_childEnd) {
            // The child is that one op, or empty: the next iteration
            // follows at once.
            --m->top;
            if (!countBacktrack(m))
                return Step::stop;
            continue;
        }
        r.groupsSoFar = f.groupsSoFar;
        r.pc = simpleMatched ? p : childPc;
        return Step::next;
    }
}

// Lazy loops: what follows first, the child from a backtrack entry (at once
// while the minimum is not reached).
Step lazyLoop(Matcher* m, RunRegisters& r)
{
    std::uint32_t min, max;
    readBounds(m->re->program, r.op, &r.pc, &min, &max);
    std::uint32_t offsetField = r.pc;
    StateFrame f{offsetField, JsReOp_lazyContinue, m->position, r.groupsSoFar, min, max};
    if (!openFrame(m, f))
        return Step::stop;
    if (min == 0) {
        if (!pushBacktrack(m, JsReOp_lazyContinue, offsetField, m->position, 0, 0))
            return Step::stop;
        --m->top;
        r.pc = offsetTarget(m->re, offsetField);
        return Step::next;
    }
    r.pc = offsetField + 2;
    return Step::next;
}

Step lazyContinue(Matcher* m, RunRegisters& r)
{
    if (m->top == 0)
        return Step::fail;
    StateFrame f = m->frames[--m->top];
    std::uint32_t offsetField = r.pc;
    if (!r.arrivedByBacktrack) {
        if (m->position == f.position && f.a == 0)
            return Step::fail;
        if (f.a > 0)
            --f.a;
        if (f.b != kUnbounded)
            --f.b;
        if (f.a == 0) {
            f.position = m->position;
            f.groupsSoFar = r.groupsSoFar;
            if (!openFrame(m, f) || !pushBacktrack(m, JsReOp_lazyContinue, offsetField, m->position, 0, 0))
                return Step::stop;
            --m->top;
            r.pc = offsetTarget(m->re, offsetField);
            return Step::next;
        }
    } else if (f.b == 0) {
        return Step::fail;
    }
    clearGroups(m, f.groupsSoFar, r.groupsSoFar);
    f.position = m->position;
    if (!openFrame(m, f))
        return Step::stop;
    r.pc = offsetField + 2;
    return Step::next;
}

// Look-aheads: the body runs with the position and the backtrack stack
// saved in a frame; its end restores them.
Step lookAhead(Matcher* m, RunRegisters& r)
{
    const std::uint8_t* program = m->re->program;
    std::uint32_t offsetField = r.pc;
    std::uint32_t target = offsetTarget(m->re, offsetField);
    std::uint32_t bodyPc = offsetField + 2;
    unsigned first = program[bodyPc];
    if (JsRegExp_isSimpleOp(first)) {
        std::uint32_t p = bodyPc + 1;
        bool matched = matchSimpleOp(m, first, &p, false);
        if (!m->ok)
            return Step::stop;
        if (r.op == JsReOp_lookAhead && !matched)
            return Step::fail;
        if (r.op == JsReOp_negativeLookAhead && matched && program[p] == JsReOp_negativeLookAheadEnd)
            return Step::fail;
    }
    StateFrame f{0, 0, m->position, r.groupsSoFar, static_cast<std::uint32_t>(m->backtrackTop),
                 static_cast<std::uint32_t>(m->currentSize)};
    if (!openFrame(m, f))
        return Step::stop;
    unsigned end = r.op == JsReOp_lookAhead ? JsReOp_lookAheadEnd : JsReOp_negativeLookAheadEnd;
    if (!pushBacktrack(m, end, target, m->position, 0, 0))
        return Step::stop;
    r.pc = bodyPc;
    return Step::next;
}

Step lookAheadEnd(Matcher* m, RunRegisters& r)
{
    if (m->top == 0)
        return Step::fail;
    StateFrame f = m->frames[--m->top];
    m->position = f.position;
    m->backtrackTop = f.a;
    m->currentSize = f.b;
    bool matched = !r.arrivedByBacktrack;
    if (r.op == JsReOp_negativeLookAheadEnd)
        matched = !matched;
    return matched ? Step::next : Step::fail;
}

// The newest backtrack entry: its position, frames and groups back, and the
// op it names to resume (Step::resume); a give-back entry resumes what
// follows its loop one unit earlier (Step::next). Step::stop when none is
// left or the branch callback stops the run.
Step restoreGroups(Matcher* m, RunRegisters& r, const BacktrackHeader& header, const std::uint8_t* entry);

// The position at most *position and at least lowest where a loop's
// give-back resumes: the first one from the top where the op after the
// loop (at pc), when it tests one position, matches. False when none does.
bool giveBackTo(Matcher* m, std::uint32_t pc, std::uint32_t lowest, std::uint32_t* position)
{
    unsigned next = m->re->program[pc];
    if (!JsRegExp_isSimpleOp(next) || next == JsReOp_backRef)
        return true;
    for (;;) {
        m->position = *position;
        std::uint32_t operands = pc + 1;
        if (matchSimpleOp(m, next, &operands, false) || !m->ok)
            return true;
        if (*position == lowest)
            return false;
        --*position;
    }
}

Step backtrack(Matcher* m, RunRegisters& r)
{
    for (;;) {
        if (!m->ok || m->currentSize == 0 || !countBacktrack(m))
            return Step::stop;
        const std::uint8_t* entry = m->backtrack + m->backtrackTop - m->currentSize;
        BacktrackHeader header;
        std::memcpy(&header, entry, sizeof header);
        m->backtrackTop -= m->currentSize;
        m->currentSize = header.previousSize;
        m->position = header.position;
        r.pc = header.resumePc;
        r.op = header.resumeOp;
        m->top = header.frameCount;
        std::memcpy(m->frames, entry + sizeof header, header.frameCount * sizeof(StateFrame));
        if (r.op != kGiveBackOp)
            return restoreGroups(m, r, header, entry);
        // Fewer units for the loop, down to where what follows can match;
        // the rest of the pattern runs again from there.
        clearGroups(m, header.firstGroup, r.groupsSoFar);
        r.groupsSoFar = header.firstGroup;
        std::uint32_t position = header.position - 1;
        if (!giveBackTo(m, r.pc, header.lowest, &position))
            continue;  // nowhere: the entry before
        if (position > header.lowest &&
            !pushBacktrack(m, kGiveBackOp, r.pc, position, r.groupsSoFar, 0, header.lowest))
            return Step::stop;
        m->position = position;
        return Step::next;
    }
}

// The groups of a popped entry (not a give-back) and its op to resume.
Step restoreGroups(Matcher* m, RunRegisters& r, const BacktrackHeader& header, const std::uint8_t* entry)
{
    if (header.groupCount != 0) {
        // The kept groups come back; groups the abandoned path reached
        // beyond them are cleared.
        std::uint32_t restoredEnd = header.firstGroup + header.groupCount;
        clearGroups(m, restoredEnd, r.groupsSoFar);
        std::memcpy(m->groups + header.firstGroup, entry + sizeof header + header.frameCount * sizeof(StateFrame),
                    header.groupCount * sizeof(Group));
        r.groupsSoFar = restoredEnd;
    } else if (m->top > 0) {
        std::uint32_t frameGroups = m->frames[m->top - 1].groupsSoFar;
        clearGroups(m, frameGroups, r.groupsSoFar);
        r.groupsSoFar = frameGroups;
    }
    return Step::resume;
}

// The op at r.op (its operands at r.pc).
Step runOp(Matcher* m, RunRegisters& r)
{
    const std::uint8_t* program = m->re->program;
    if (JsRegExp_isSimpleOp(r.op))
        return matchSimpleOp(m, r.op, &r.pc, true) ? Step::next : Step::fail;
    switch (r.op) {
    case JsReOp_empty:
        return Step::next;
    case JsReOp_altChain:
        return alternation(m, r);
    case kAltNextOp:
        return runAlternative(m, r, program + r.pc);
    case JsReOp_jump:
        if (m->top > 0)
            --m->top;
        r.pc = offsetTarget(m->re, r.pc);
        return Step::next;
    case JsReOp_groupStart: {
        std::uint32_t n = readIndex(program, &r.pc);
        if (n < m->re->parenCount) {
            if (n + 1 > r.groupsSoFar)
                r.groupsSoFar = n + 1;
            m->groups[n] = {m->position, 0};
        }
        return Step::next;
    }
    case JsReOp_groupEnd: {
        std::uint32_t n = readIndex(program, &r.pc);
        if (n < m->re->parenCount && m->groups[n].start != JsRegExpSpan_none)
            m->groups[n].length = m->position - m->groups[n].start;
        return Step::next;
    }
    case JsReOp_star:
    case JsReOp_plus:
    case JsReOp_optional:
    case JsReOp_quantified:
        return greedyLoop(m, r);
    case JsReOp_childEnd: {
        // Back to the op that owns the child (its continuation).
        if (m->top == 0)
            return Step::fail;
        const StateFrame& f = m->frames[m->top - 1];
        r.op = f.continuationOp;
        r.pc = f.continuationPc;
        return Step::resume;
    }
    case JsReOp_greedyContinue:
        return greedyContinue(m, r);
    case JsReOp_lazyStar:
    case JsReOp_lazyPlus:
    case JsReOp_lazyOptional:
    case JsReOp_lazyQuantified:
        return lazyLoop(m, r);
    case JsReOp_lazyContinue:
        return lazyContinue(m, r);
    case JsReOp_lookAhead:
    case JsReOp_negativeLookAhead:
        return lookAhead(m, r);
    case JsReOp_lookAheadEnd:
    case JsReOp_negativeLookAheadEnd:
        return lookAheadEnd(m, r);
    case JsReOp_end:
        return Step::matched;
    default:
        return Step::fail;
    }
}

// One run from the current position; true on a match (m->position at its
// end). False with m->ok cleared on a fatal failure.
bool run(Matcher* m)
{
    const std::uint8_t* program = m->re->program;
    RunRegisters r{0, 0, 0, false};
    r.op = program[r.pc++];
    if (JsRegExp_isSimpleOp(r.op)) {
        // A first op of one position: find where it matches before the run
        // starts (the positions skipped count for the caller).
        std::uint32_t operands = r.pc;
        for (;;) {
            if (m->position > m->textLength)
                return false;
            std::uint32_t p = operands;
            if (matchSimpleOp(m, r.op, &p, true)) {
                r.pc = p;
                break;
            }
            if (!m->ok)
                return false;
            ++m->skipped;
            ++m->position;
        }
        r.op = program[r.pc++];
    }
    bool backtracked = false;
    for (;;) {
        r.arrivedByBacktrack = backtracked;
        backtracked = false;
        Step step = runOp(m, r);
        if (step == Step::fail) {
            step = backtrack(m, r);
            backtracked = step == Step::resume;
        }
        switch (step) {
        case Step::next:
            r.op = program[r.pc++];
            break;
        case Step::resume:
            break;
        case Step::matched:
            return true;
        case Step::fail:
        case Step::stop:
            return false;
        }
    }
}

bool matchFrom(Matcher* m)
{
    const std::uint8_t* first = m->re->first;
    bool skipping = first[0] != JsReFirst_any;
    for (std::uint32_t p = m->startIndex;;) {
        if (skipping) {
            // Positions whose unit cannot begin a match are not tried.
            while (p < m->textLength && !firstAdmits(m->re, first, m, p))
                ++p;
            if (p >= m->textLength)
                return false;
        }
        if (p > m->textLength)
            return false;
        m->skipped = p - m->startIndex;
        m->position = p;
        clearGroups(m, 0, m->re->parenCount);
        if (run(m))
            return true;
        if (!m->ok)
            return false;
        m->backtrackTop = 0;
        m->currentSize = 0;
        m->top = 0;
        p = m->startIndex + m->skipped + 1;
    }
}

bool initMatcher(Matcher* m)
{
    // A word kept at the pool's start holds its first arena, so that the
    // release at the end keeps that arena for the next match.
    m->pool = &m->cx->regExpPool;
    if (m->pool->current == &m->pool->first && JsArena_allocateInline(m->pool, sizeof(void*)) == nullptr)
        return outOfMemory(m);
    m->poolMark = JsArena_mark(m->pool);
    m->backtrackCapacity = 8000;
    m->backtrack = static_cast<std::uint8_t*>(JsArena_allocateInline(m->pool, m->backtrackCapacity));
    m->limit = 100;
    m->frames = static_cast<StateFrame*>(JsArena_allocateInline(m->pool, m->limit * sizeof(StateFrame)));
    std::size_t groupBytes = (static_cast<std::size_t>(m->re->parenCount) + 1) * sizeof(Group);
    m->groups = static_cast<Group*>(JsArena_allocateInline(m->pool, groupBytes));
    if (m->backtrack == nullptr || m->frames == nullptr || m->groups == nullptr)
        return outOfMemory(m);
    m->memory = m->backtrackCapacity + m->limit * sizeof(StateFrame);
    // Each class is built once, by the first match that needs the record.
    for (std::uint32_t i = 0; i < m->re->charSetCount; ++i) {
        if (m->re->charSets[i].converted == 0 && !JsRegExp_buildCharSet(m->cx, m->re, &m->re->charSets[i])) {
            m->ok = false;
            return false;
        }
    }
    return true;
}

// Gives back what the match took of the context's pool (null pool: the
// matcher never set up).
void releaseMatcher(Matcher* m)
{
    if (m->pool != nullptr && m->poolMark != nullptr)
        JsArena_release(m->pool, m->poolMark);
}

bool growMoreParens(JsContext* cx, JsRegExpStatics* res, std::uint32_t need)
{
    if (need <= res->moreParenCapacity)
        return true;
    std::uint32_t capacity = res->moreParenCapacity;
    while (capacity < need)
        capacity += 10;
    if (capacity > 0xFFFF)
        capacity = 0xFFFF;
    void* p = Js_realloc(cx, res->moreParens, capacity * sizeof(JsRegExpSpan));
    if (p == nullptr)
        return false;
    res->moreParens = static_cast<JsRegExpSpan*>(p);
    res->moreParenCapacity = static_cast<std::uint16_t>(capacity);
    return true;
}

bool defineResult(JsContext* cx, JsObject* array, JsId id, JsValue v)
{
    return array->map->ops->defineProperty(cx, array, id, v, nullptr, nullptr, JsProp_enumerate, nullptr);
}

}  // namespace

bool JsRegExp_execute(JsContext* cx, JsRegExp* re, JsString* text, std::size_t* index, bool test, JsValue* result)
{
    std::size_t length = JsString_length(text);
    const char16_t* chars = JsString_chars(text);
    std::size_t start = *index < length ? *index : length;
    Matcher m{};
    m.cx = cx;
    m.re = re;
    m.ok = true;
    m.startIndex = static_cast<std::uint32_t>(start);
    m.text = chars;
    m.textLength = static_cast<std::uint32_t>(length);
    m.source = JsString_chars(re->source);
    JsRegExpStatics* res = JsRegExpStatics_get(cx);
    m.multiline = (re->flags & JsRegExp_multiline) != 0 || res->multiline != 0;
    bool matched = initMatcher(&m) && matchFrom(&m);
    if (!m.ok) {
        releaseMatcher(&m);
        return false;
    }
    if (!matched) {
        releaseMatcher(&m);
        *result = JsValue_null;
        return true;
    }
    std::uint32_t end = m.position;
    std::uint32_t matchStart = m.startIndex + m.skipped;
    *index = end;

    // The statics.
    std::uint32_t parens = re->parenCount;
    if (parens > 9 && !growMoreParens(cx, res, parens - 9)) {
        releaseMatcher(&m);
        return false;
    }
    res->input = JsValue_fromString(text);
    res->text = JsValue_fromString(text);
    res->parenCount = static_cast<std::uint16_t>(parens > 0xFFFF ? 0xFFFF : parens);
    res->parenTotal = parens;
    for (std::uint32_t i = 0; i < parens; ++i) {
        JsRegExpSpan span{m.groups[i].start, m.groups[i].start == JsRegExpSpan_none ? 0 : m.groups[i].length};
        if (i < 9)
            res->parens[i] = span;
        else
            res->moreParens[i - 9] = span;
    }
    if (parens > 0 && m.groups[parens - 1].start != JsRegExpSpan_none)
        res->lastParen = {m.groups[parens - 1].start, m.groups[parens - 1].length};
    else
        res->lastParen = {0, 0};
    res->lastMatch = {matchStart, end - matchStart};
    res->leftContext = {0, matchStart};
    res->rightContext = {end, static_cast<std::uint32_t>(length) - end};

    if (test) {
        releaseMatcher(&m);
        *result = JsValue_true;
        return true;
    }
    JsTempValueRoot root{};
    root.count = -1;
    root.value = JsValue_null;
    JsContext_pushTempRoot(cx, &root);
    bool ok = false;
    JsObject* array = Js_newArrayObject(cx, 0, nullptr);
    if (array != nullptr) {
        root.value = JsValue_fromObject(array);
        JsString* whole = JsString_newCopyN(cx, chars + matchStart, end - matchStart, 0);
        ok = whole != nullptr && defineResult(cx, array, JsId_fromInt(0), JsValue_fromString(whole));
        for (std::uint32_t i = 0; ok && i < parens; ++i) {
            JsValue v = JsValue_void;
            if (m.groups[i].start != JsRegExpSpan_none) {
                JsString* s = JsString_newCopyN(cx, chars + m.groups[i].start, m.groups[i].length, 0);
                if (s == nullptr) {
                    ok = false;
                    break;
                }
                v = JsValue_fromString(s);
            }
            ok = defineResult(cx, array, JsId_fromInt(static_cast<std::intptr_t>(i) + 1), v);
        }
        JsAtomState& atoms = cx->runtime->atomState;
        ok = ok && defineResult(cx, array, JsId_fromAtom(atoms.indexAtom), JsValue_fromInt(matchStart)) &&
             defineResult(cx, array, JsId_fromAtom(atoms.inputAtom), JsValue_fromString(text));
    }
    JsContext_popTempRoot(cx, &root);
    releaseMatcher(&m);
    if (!ok) {
        cx->newborn[JsGcKind_object] = JsValue_null;
        cx->newborn[JsGcKind_string] = JsValue_null;
        return false;
    }
    *result = JsValue_fromObject(array);
    return true;
}

// ===========================================================================
// Statics

void JsRegExpStatics_clear(JsContext* cx, JsRegExpStatics* res)
{
    (void)cx;
    res->input = JsValue_null;
    res->text = JsValue_null;
    res->multiline = 0;
    res->parenCount = 0;
    res->parenTotal = 0;
    for (JsRegExpSpan& span : res->parens)
        span = {JsRegExpSpan_none, 0};
    res->lastMatch = res->lastParen = res->leftContext = res->rightContext = {0, 0};
}

bool JsRegExpStatics_init(JsContext* cx, JsRegExpStatics* res)
{
    std::memset(static_cast<void*>(res), 0, sizeof *res);
    JsRegExpStatics_clear(cx, res);
    if (!JsGc_addRootWithName(cx, &res->input, "res->input"))
        return false;
    if (!JsGc_addRootWithName(cx, &res->text, "res->text")) {
        JsGc_removeRoot(cx->runtime, &res->input);
        return false;
    }
    return true;
}

void JsRegExpStatics_finish(JsContext* cx, JsRegExpStatics* res)
{
    Js_free(cx, res->moreParens);
    res->moreParens = nullptr;
    res->moreParenCapacity = 0;
    JsGc_removeRoot(cx->runtime, &res->input);
    JsGc_removeRoot(cx->runtime, &res->text);
}

JsRegExpStatics* JsRegExpStatics_get(JsContext* cx)
{
    return &cx->regExpStatics;
}

JsRegExpSpan JsRegExpStatics_paren(const JsRegExpStatics* res, std::uint32_t n)
{
    if (n == 0 || n > res->parenTotal)
        return {JsRegExpSpan_none, 0};
    if (n <= 9)
        return res->parens[n - 1];
    if (res->moreParens == nullptr || n - 10 >= res->moreParenCapacity)
        return {JsRegExpSpan_none, 0};
    return res->moreParens[n - 10];
}

JsSubString JsRegExpStatics_spanText(JsContext* cx, const JsRegExpStatics* res, JsRegExpSpan span)
{
    if (span.start == JsRegExpSpan_none)
        return {0, nullptr};
    const JsSubString* empty = JsString_getEmptySubString(cx);
    if (span.length == 0 || !JsValue_isString(res->text))
        return empty != nullptr ? *empty : JsSubString{0, u""};
    JsString* text = JsValue_toString(res->text);
    std::size_t length = JsString_length(text);
    if (span.start > length || span.length > length - span.start)
        return empty != nullptr ? *empty : JsSubString{0, u""};
    return {span.length, JsString_chars(text) + span.start};
}

void JsRegExpStatics_save(JsRegExpStatics* res, JsRegExpStatics* saved)
{
    *saved = *res;
    // The copy owns the further parens now; the statics start a new array.
    res->moreParens = nullptr;
    res->moreParenCapacity = 0;
}

void JsRegExpStatics_restore(JsContext* cx, JsRegExpStatics* res, JsRegExpStatics* saved)
{
    Js_free(cx, res->moreParens);
    *res = *saved;
    saved->moreParens = nullptr;
    saved->moreParenCapacity = 0;
}
