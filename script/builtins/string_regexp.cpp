// String.prototype.match, search, replace and split.
#include "script/builtins/string_regexp.h"

#include "script/builtins/regexp_class.h"
#include "script/engine/bytecode.h"
#include "script/engine/class_api.h"
#include "script/engine/gc.h"
#include "script/engine/interp.h"
#include "script/engine/js_char_info.h"
#include "script/engine/number.h"
#include "script/engine/runtime.h"

#include <algorithm>
#include <cstring>

namespace {

// Runs the string methods that take a pattern. match, search and replace share
// JsString_matchOrReplace, which turns the arguments into a compiled regexp and calls a step
// function after each match of a global one; split has its own loop around JsString_findSplit.
// Steps get their data from the context's statics of the last match, so these must stay intact
// between a match and its step. replace builds its result in a growing buffer that becomes the new
// string. Older language versions change several rules along the way.
constexpr std::uint64_t kMaxResultLength = std::uint64_t{1} << 30;

unsigned versionOf(JsContext* cx)
{
    return cx->version & 0xFFF;
}

// Version 0 does not count as old, so it follows the rules of versions above 140.
bool isOldVersion(JsContext* cx)
{
    unsigned v = versionOf(cx);
    return v != 0 && v <= 140;
}

// The this value as a string, stored back into argv[-1].
JsString* thisString(JsContext* cx, JsObject* obj, JsValue* argv)
{
    // A string this is used directly; otherwise obj is converted, or argv[-1] when there is no
    // obj.
    JsValue self = JsValue_isString(argv[-1]) || obj == nullptr ? argv[-1] : JsValue_fromObject(obj);
    JsString* s = JsString_fromValue(cx, self);
    if (s != nullptr)
        argv[-1] = JsValue_fromString(s);
    return s;
}

bool isRegExpObject(JsContext* cx, JsValue v)
{
    return JsValue_isObject(v) && v != JsValue_null && JsObject_getClass(JsValue_toObject(v)) == JsRegExp_getClass(cx);
}

// Whether the running script only tests or drops the value of the call
// that is running (the instruction after it pops or branches).
bool resultOnlyTested(JsContext* cx)
{
    // Skips frames without a script or program counter, such as the native call itself, to reach
    // the calling script.
    for (JsFrame* fp = cx->frame; fp != nullptr; fp = fp->down) {
        if (fp->pc == nullptr || fp->script == nullptr)
            continue;
        unsigned op = *fp->pc;
        // The length is needed to find the next instruction. An unknown opcode, or one without a
        // fixed length, gives false, and the full result is built.
        if (op >= JsOp_count || OpcodeSpecTable[op].length <= 0)
            return false;
        unsigned next = fp->pc[OpcodeSpecTable[op].length];
        return next == JsOp_popValue || next == JsOp_jumpIfFalse || next == JsOp_jumpIfTrue ||
               next == JsOp_jumpIfFalseWide || next == JsOp_jumpIfTrueWide;
    }
    return false;
}

// Empty text gives the shared empty string without allocating; null means that the copy failed.
JsString* copyOf(JsContext* cx, const JsSubString& s)
{
    if (s.length == 0)
        return cx->runtime->emptyString;
    return JsString_newCopyN(cx, s.chars, s.length, 0);
}

JsSubString spanText(JsContext* cx, JsRegExpSpan span)
{
    return JsRegExpStatics_spanText(cx, JsRegExpStatics_get(cx), span);
}

// Plain search of pattern in text from start; the index or -1.
std::int64_t findText(const char16_t* text, std::size_t length, const char16_t* pattern, std::size_t patternLength,
                      std::size_t start)
{
    // pattern must not be empty, because its first unit is read; JsString_findSplit calls this
    // only for a separator with a length.
    if (patternLength > length)
        return -1;
    for (std::size_t i = start; i + patternLength <= length; ++i) {
        // The first unit is compared before memcmp, which spares the call at most positions.
        if (text[i] == pattern[0] && std::memcmp(text + i, pattern, patternLength * sizeof(char16_t)) == 0)
            return static_cast<std::int64_t>(i);
    }
    return -1;
}

// Ends with an all-null entry, since Js_defineFunctions is given no count.
const JsFunctionSpec kPatternMethods[] = {
    {u"match", JsString_match, 1, JsFun_generic, 2},
    {u"search", JsString_search, 1, JsFun_generic, 0},
    {u"replace", JsString_replace, 2, JsFun_generic, 0},
    {u"split", JsString_split, 2, JsFun_generic, 0},
    {nullptr, nullptr, 0, 0, 0},
};

}  // namespace

const JsFunctionSpec* JsString_patternMethodSpecs()
{
    return kPatternMethods;
}

bool JsString_definePatternMethods(JsContext* cx, JsObject* proto)
{
    return Js_defineFunctions(cx, proto, kPatternMethods);
}

// ===========================================================================
// The shared body of match, search and replace

bool JsString_matchOrReplace(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsMatchStep step,
                             JsMatchState* state, JsValue* rval)
{
    JsString* subject = thisString(cx, obj, argv);
    if (subject == nullptr)
        return false;
    state->subject = subject;
    JsObject* reObject = nullptr;
    JsRegExp* re = nullptr;
    if (isRegExpObject(cx, argv[0])) {
        reObject = JsValue_toObject(argv[0]);
        re = static_cast<JsRegExp*>(Js_getPrivate(cx, reObject));
        // A RegExp object with nothing compiled counts as no match. state->regexp stays null,
        // which JsString_replace tests before its release.
        if (re == nullptr) {
            *rval = JsValue_null;
            return true;
        }
    } else {
        // A missing pattern is converted from undefined, so it searches for that word.
        JsString* pattern = JsString_fromValue(cx, argc > 0 ? argv[0] : JsValue_void);
        if (pattern == nullptr)
            return false;
        argv[0] = JsValue_fromString(pattern);
        JsString* flags = nullptr;
        // Flags may follow a string pattern, at index 1 for match and search and index 2 for
        // replace.
        if (argc > state->flagsArgument) {
            flags = JsString_fromValue(cx, argv[state->flagsArgument]);
            if (flags == nullptr)
                return false;
            argv[state->flagsArgument] = JsValue_fromString(flags);
        }
        // The body owns the compiled record's reference (or hands it to
        // the caller with JsMatch_keepRegExp).
        re = JsRegExp_compileWithFlags(cx, nullptr, pattern, flags, (state->flags & JsMatch_flat) != 0);
        if (re == nullptr)
            return false;
    }
    state->regexp = re;
    // A second reference for the run. A replacer may compile the RegExp object anew, and that
    // would release the object's own reference.
    JsRegExp_hold(re);
    if ((re->flags & JsRegExp_global) != 0)
        state->flags |= JsMatch_global;

    std::size_t length = JsString_length(subject);
    std::size_t index = 0;
    bool ok = true;
    std::uint32_t mode = state->flags & JsMatch_modeMask;
    // Tested before the global flag, so search runs a single match even for a global regexp and
    // needs no step. The length of the text left of the match is its position: "cd" in "abcd"
    // gives 2.
    if (mode == JsMatch_modeSearch) {
        JsValue result = JsValue_null;
        ok = JsRegExp_execute(cx, re, subject, &index, true, &result);
        if (ok)
            *rval = result == JsValue_true ? JsValue_fromInt(JsRegExpStatics_get(cx)->leftContext.length)
                                           : JsValue_fromInt(-1);
    } else if ((state->flags & JsMatch_global) != 0) {
        if (reObject != nullptr)
            ok = JsRegExp_setLastIndex(cx, reObject, 0);
        *rval = JsValue_null;
        // index moves to the end of each match, and the next search starts there. index == length
        // still gets a try, for an empty match at the end.
        for (std::size_t count = 0; ok && index <= length; ++count) {
            JsValue result = JsValue_null;
            ok = JsRegExp_execute(cx, re, subject, &index, true, &result);
            if (!ok || result != JsValue_true)
                break;
            ok = step(cx, count, state);
            if (!ok)
                break;
            // An empty match does not move index, so it is moved by hand or the loop would not
            // end. An empty pattern on "abc" matches at 0, 1, 2 and 3, four steps in all. The
            // statics must still describe this match after the step, which is why a replacer's
            // call saves and restores them.
            if (JsRegExpStatics_get(cx)->lastMatch.length == 0) {
                if (index == length)
                    break;
                ++index;
            }
        }
    } else {
        // When the script only tests or drops the result of match, the matcher is spared building
        // the array.
        bool test = mode == JsMatch_modeTest || (mode == JsMatch_modeMatch && resultOnlyTested(cx));
        ok = JsRegExp_execute(cx, re, subject, &index, test, rval);
    }

    // Gives up the reference taken for the run; the one from compiling is settled below.
    JsRegExp_release(cx, re);
    if (reObject != nullptr) {
        // The regexp belongs to the RegExp object, so the caller must not release it. Clearing the
        // flag tells it so, while state->regexp stays set for reading.
        state->flags &= ~JsMatch_keepRegExp;
    } else if ((state->flags & JsMatch_keepRegExp) == 0) {
        state->regexp = nullptr;
        JsRegExp_release(cx, re);
    }
    return ok;
}

// The step of a global match. The array is made at the first match, so without one the slot stays
// null and match returns null.
bool JsString_collectMatch(JsContext* cx, std::size_t count, JsMatchState* state)
{
    JsValue* slot = state->resultSlot;
    JsObject* array;
    if (*slot == JsValue_null || !JsValue_isObject(*slot)) {
        array = Js_newArrayObject(cx, 0, nullptr);
        if (array == nullptr)
            return false;
        *slot = JsValue_fromObject(array);
    } else {
        array = JsValue_toObject(*slot);
    }
    JsString* copy = copyOf(cx, spanText(cx, JsRegExpStatics_get(cx)->lastMatch));
    if (copy == nullptr)
        return false;
    JsValue v = JsValue_fromString(copy);
    // count runs from 0, one per step, so it serves as the array index.
    return array->map->ops->writeProperty(cx, array, JsId_fromInt(static_cast<std::intptr_t>(count)), &v);
}

bool JsString_match(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsMatchState state{};
    state.flags = JsMatch_modeMatch;
    state.flagsArgument = 1;
    // argv[2] is written whatever argc is, so the call needs a slot there beyond its arguments. Of
    // the entries in kPatternMethods, only match has a nonzero last column.
    argv[2] = JsValue_null;
    state.resultSlot = &argv[2];
    if (!JsString_matchOrReplace(cx, obj, argc, argv, JsString_collectMatch, &state, rval))
        return false;
    // The slot holds an array only after a global match; otherwise *rval keeps what the matcher
    // gave.
    if (JsValue_isObject(argv[2]) && argv[2] != JsValue_null)
        *rval = argv[2];
    return true;
}

bool JsString_search(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsMatchState state{};
    state.flags = JsMatch_modeSearch;
    state.flagsArgument = 1;
    return JsString_matchOrReplace(cx, obj, argc, argv, nullptr, &state, rval);
}

// ===========================================================================
// replace

namespace {

// Which form the "$" at dp starts and how many units it covers; false when
// it starts none. The rules depend on the language version and the paren
// count only, which stay the same through one replace.
bool classifyDollar(JsContext* cx, const char16_t* dp, const char16_t* end, JsReplaceState* rdata,
                    std::size_t* skip, JsDollarForm* form, std::uint32_t* paren)
{
    // The number of groups in the last match decides how many digits belong to a form, so this has
    // to run after a match.
    JsRegExpStatics* res = JsRegExpStatics_get(cx);
    bool old = isOldVersion(cx);
    const char16_t* text = JsString_chars(rdata->replacement);
    // In old versions a backslash before "$" makes it plain text.
    if (old && dp > text && dp[-1] == u'\\')
        return false;
    if (dp + 1 >= end)
        return false;
    char16_t c = dp[1];
    if (c >= u'0' && c <= u'9') {
        std::uint32_t n;
        const char16_t* cp;
        if (old) {
            if (c == u'0')
                return false;
            n = 0;
            // Old versions read all digits that follow. A digit that would take the number past 32
            // bits ends it and stays as text.
            for (cp = dp + 1; cp < end && *cp >= u'0' && *cp <= u'9'; ++cp) {
                std::uint64_t next = std::uint64_t{n} * 10 + (*cp - u'0');
                if (next > 0xFFFFFFFFu)
                    break;
                n = static_cast<std::uint32_t>(next);
            }
        } else {
            // Newer versions read one digit, and a second only if such a group exists. With 3
            // groups "$12" is group 1 followed by the text "2"; with 12 groups it is group 12.
            // "$5" with 3 groups is plain text.
            n = c - u'0';
            if (n > res->parenTotal)
                return false;
            cp = dp + 2;
            if (cp < end && *cp >= u'0' && *cp <= u'9') {
                std::uint32_t two = n * 10 + (*cp - u'0');
                if (two <= res->parenTotal) {
                    n = two;
                    ++cp;
                }
            }
            // "$0" is plain text, but "$01" has become group 1 above if there is one.
            if (n == 0)
                return false;
        }
        *skip = static_cast<std::size_t>(cp - dp);
        *form = n > res->parenTotal ? JsDollarForm::empty : JsDollarForm::paren;
        *paren = n;
        return true;
    }
    *skip = 2;
    switch (c) {
    case u'$': *form = JsDollarForm::dollar; return true;
    case u'&': *form = JsDollarForm::lastMatch; return true;
    case u'\'': *form = JsDollarForm::rightContext; return true;
    case u'+': *form = JsDollarForm::lastParen; return true;
    case u'`': *form = JsDollarForm::leftContext; return true;
    default: return false;
    }
}

// The units a form stands for in the current match.
JsSubString formPart(JsContext* cx, JsReplaceState* rdata, JsDollarForm form, std::uint32_t paren)
{
    JsRegExpStatics* res = JsRegExpStatics_get(cx);
    switch (form) {
    case JsDollarForm::dollar: return rdata->dollarPart;
    case JsDollarForm::lastMatch: return spanText(cx, res->lastMatch);
    case JsDollarForm::rightContext: return spanText(cx, res->rightContext);
    case JsDollarForm::lastParen: return spanText(cx, res->lastParen);
    case JsDollarForm::leftContext: return spanText(cx, res->leftContext);
    case JsDollarForm::paren: {
        JsSubString part = spanText(cx, JsRegExpStatics_paren(res, paren));
        // A group that took no part in the match has no characters; it is replaced by empty text.
        if (part.chars == nullptr)
            part = *JsString_getEmptySubString(cx);
        return part;
    }
    case JsDollarForm::empty: break;
    }
    return *JsString_getEmptySubString(cx);
}

// Reads the replacement text into rdata's plan once; false when it has no
// plan (a replacer, or more forms than a plan holds).
bool makePlan(JsContext* cx, JsReplaceState* rdata)
{
    // 0 means not read yet, 1 a usable plan and 2 none, so the text is scanned for one replace
    // only once.
    if (rdata->planState != 0)
        return rdata->planState == 1;
    // Set first, so that both early returns below leave "no plan" behind.
    rdata->planState = 2;
    if (rdata->replacer != nullptr)
        return false;
    const char16_t* text = JsString_chars(rdata->replacement);
    const char16_t* end = text + JsString_length(rdata->replacement);
    const char16_t* cp = text;
    std::uint32_t count = 0;
    for (const char16_t* dp = rdata->firstDollar; dp != nullptr && dp < end;) {
        std::size_t skip = 0;
        JsDollarForm form{};
        std::uint32_t paren = 0;
        if (classifyDollar(cx, dp, end, rdata, &skip, &form, &paren)) {
            // Too many forms for the fixed array; JsString_replaceStep then scans the text again
            // for each match.
            if (count == JsReplacePlan_maxForms)
                return false;
            // A piece is the literal text before a form, then the form. "a$1b" gives one piece
            // with literal start 0 and length 1 for group 1, and tailStart 3 for the "b".
            rdata->pieces[count++] = {static_cast<std::uint32_t>(cp - text), static_cast<std::uint32_t>(dp - cp),
                                      form, paren};
            cp = dp + skip;
            dp = JsString_findCharInRange(cp, u'$', end);
        } else {
            dp = JsString_findCharInRange(dp + 1, u'$', end);
        }
    }
    rdata->pieceCount = count;
    // Without any form the tail is the whole replacement.
    rdata->tailStart = static_cast<std::uint32_t>(cp - text);
    rdata->planState = 1;
    return true;
}

}  // namespace

bool JsString_interpretDollar(JsContext* cx, const char16_t* dp, const char16_t* end, JsReplaceState* rdata,
                              std::size_t* skip, JsSubString* part)
{
    JsDollarForm form{};
    std::uint32_t paren = 0;
    if (!classifyDollar(cx, dp, end, rdata, skip, &form, &paren))
        return false;
    *part = formPart(cx, rdata, form, paren);
    return true;
}

// Gives the units the replacement needs for the current match, so the buffer can grow before
// anything is written. With a replacer this is also where it is called, and rdata->replacement
// becomes its result.
bool JsString_findReplacementLength(JsContext* cx, JsReplaceState* rdata, std::uint64_t* length)
{
    if (rdata->replacer != nullptr) {
        JsRegExpStatics* res = JsRegExpStatics_get(cx);
        std::uint32_t parens = rdata->base.regexp->parenCount;
        // The whole match, the groups, the position and the subject. With 2 groups argc is 5, and
        // slots 5 and 6 hold the statics' strings.
        std::size_t argc = static_cast<std::size_t>(parens) + 3;
        // The arguments, then the saved statics' two strings: all rooted.
        std::size_t slots = argc + 2;
        auto* vector = static_cast<JsValue*>(Js_alloc(cx, slots * sizeof(JsValue)));
        if (vector == nullptr)
            return false;
        // Filled before it is rooted, because the collector reads all slots.
        for (std::size_t i = 0; i < slots; ++i)
            vector[i] = JsValue_void;
        JsTempValueRoot root{};
        root.count = static_cast<std::intptr_t>(slots);
        root.array = vector;
        JsContext_pushTempRoot(cx, &root);
        bool ok = true;
        JsString* whole = copyOf(cx, spanText(cx, res->lastMatch));
        ok = whole != nullptr;
        if (ok)
            vector[0] = JsValue_fromString(whole);
        for (std::uint32_t i = 1; ok && i <= parens; ++i) {
            // A group beyond those the match recorded stays undefined for the replacer.
            if (i > res->parenTotal)
                continue;  // void
            JsSubString text = spanText(cx, JsRegExpStatics_paren(res, i));
            JsString* copy = copyOf(cx, text);
            ok = copy != nullptr;
            if (ok)
                vector[i] = JsValue_fromString(copy);
        }
        if (ok) {
            vector[parens + 1] = JsValue_fromInt(res->leftContext.length);
            vector[parens + 2] = JsValue_fromString(rdata->base.subject);
            JsRegExpStatics saved;
            // The replacer may run matches of its own, which overwrite the statics that the rest
            // of this replace still reads.
            JsRegExpStatics_save(res, &saved);
            // The saved record lies outside the collector's view, so its two strings are also put
            // in the rooted array.
            vector[argc] = saved.input;
            vector[argc + 1] = saved.text;
            JsValue result = JsValue_void;
            JsObject* self = JsObject_getParentSlot(rdata->replacer);
            ok = JsInterp_internalCall(cx, self, JsValue_fromObject(rdata->replacer), 0, static_cast<unsigned>(argc),
                                       vector, &result);
            if (ok) {
                // Keep the result rooted while it converts.
                vector[0] = result;
                JsString* s = JsString_fromValue(cx, result);
                ok = s != nullptr;
                if (ok) {
                    rdata->replacement = s;
                    vector[0] = JsValue_fromString(s);
                    *length = JsString_length(s);
                }
            }
            // Done when the call failed too, so that the statics are put back on both paths.
            JsRegExpStatics_restore(cx, res, &saved);
        }
        // The root points into vector, so it must go before vector is freed.
        JsContext_popTempRoot(cx, &root);
        Js_free(cx, vector);
        return ok;
    }
    const char16_t* text = JsString_chars(rdata->replacement);
    std::uint64_t total = JsString_length(rdata->replacement);
    for (const char16_t* dp = rdata->firstDollar; dp != nullptr && dp < rdata->textEnd;) {
        std::size_t skip = 0;
        JsSubString part{};
        if (JsString_interpretDollar(cx, dp, rdata->textEnd, rdata, &skip, &part)) {
            // The form's own units are already in total, so they come off: "a$1b" with "xyz" for
            // $1 gives 4 + 3 - 2 = 5.
            total = total + part.length - skip;
            dp = JsString_findCharInRange(dp + skip, u'$', rdata->textEnd);
        } else {
            dp = JsString_findCharInRange(dp + 1, u'$', rdata->textEnd);
        }
    }
    (void)text;
    *length = total;
    return true;
}

// destination must have the room that JsString_findReplacementLength counted. Both walk the text
// through JsString_interpretDollar, and the two walks have to stay alike.
void JsString_expandReplacement(JsContext* cx, JsReplaceState* rdata, char16_t* destination)
{
    const char16_t* text = JsString_chars(rdata->replacement);
    const char16_t* end = text + JsString_length(rdata->replacement);
    // A replacer's result is copied as it is; "$" has no meaning in it.
    if (rdata->replacer != nullptr || rdata->firstDollar == nullptr) {
        std::memcpy(destination, text, static_cast<std::size_t>(end - text) * sizeof(char16_t));
        return;
    }
    // cp marks the start of text not copied yet. A "$" that starts no form leaves it in place, so
    // that "$" goes out with the next literal stretch.
    const char16_t* cp = text;
    for (const char16_t* dp = rdata->firstDollar; dp != nullptr && dp < end;) {
        std::size_t skip = 0;
        JsSubString part{};
        if (JsString_interpretDollar(cx, dp, end, rdata, &skip, &part)) {
            std::size_t before = static_cast<std::size_t>(dp - cp);
            std::memcpy(destination, cp, before * sizeof(char16_t));
            destination += before;
            if (part.length != 0)
                std::memcpy(destination, part.chars, part.length * sizeof(char16_t));
            destination += part.length;
            cp = dp + skip;
            dp = JsString_findCharInRange(cp, u'$', end);
        } else {
            dp = JsString_findCharInRange(dp + 1, u'$', end);
        }
    }
    std::memcpy(destination, cp, static_cast<std::size_t>(end - cp) * sizeof(char16_t));
}

namespace {

// Room for newLength units and the 0 after them. The buffer grows by half
// again each time, so that a result of many matches is copied a bounded
// number of times, not once a match; near the script heap's limit it grows
// by half the room left.
bool growBuffer(JsContext* cx, JsReplaceState* rdata, std::uint64_t newLength)
{
    // The limit also leaves one unit for the final 0, so newLength + 1 still fits the cap on
    // capacity below.
    if (newLength >= kMaxResultLength) {
        Js_reportOutOfMemory(cx);
        return false;
    }
    if (newLength + 1 <= rdata->capacity)
        return true;
    // From a capacity of 100, a length of 120 gives 150 units, not just the 121 needed.
    std::uint64_t capacity = std::max(newLength + 1, rdata->capacity + rdata->capacity / 2);
    capacity = std::min(capacity, kMaxResultLength);
    const std::size_t grown = static_cast<std::size_t>(capacity - rdata->capacity) * sizeof(char16_t);
    // Falls back to a smaller step only when spare room was asked for. The room is in bytes, so
    // dividing by two units' size gives half of it in units.
    if (capacity > newLength + 1 && !Js_heapHasRoom(cx->runtime, grown))
        capacity = std::max(newLength + 1, rdata->capacity + Js_heapRoom(cx->runtime) / (2 * sizeof(char16_t)));
    void* p = Js_realloc(cx, rdata->buffer, static_cast<std::size_t>(capacity) * sizeof(char16_t));
    // The old buffer stays in rdata here, and freeing it is left to the caller.
    if (p == nullptr)
        return false;
    rdata->buffer = static_cast<char16_t*>(p);
    rdata->capacity = capacity;
    return true;
}

}  // namespace

// The step of a global replace: adds the text between the last match and this one, then the
// replacement. In "a-b-c" with "-" replaced by "+", the steps add "a+" and "b+", and
// JsString_replace adds the "c" at the end.
bool JsString_replaceStep(JsContext* cx, std::size_t, JsMatchState* state)
{
    // Works because state points at the base member of the JsReplaceState that JsString_replace
    // passes.
    auto* rdata = reinterpret_cast<JsReplaceState*>(state);
    JsRegExpStatics* res = JsRegExpStatics_get(cx);
    std::uint32_t gapStart = rdata->leftIndex;
    std::uint32_t matchStart = res->lastMatch.start;
    std::uint32_t gapLength = matchStart >= gapStart ? matchStart - gapStart : 0;
    // The next gap starts at the end of this match. It is taken from the statics before any
    // replacer runs.
    rdata->leftIndex = matchStart + res->lastMatch.length;
    if (makePlan(cx, rdata)) {
        // The parts of this match are looked up once, for the length and
        // for the copy.
        JsSubString parts[JsReplacePlan_maxForms];
        std::uint64_t growth = gapLength;
        for (std::uint32_t i = 0; i < rdata->pieceCount; ++i) {
            const JsDollarPiece& piece = rdata->pieces[i];
            parts[i] = formPart(cx, rdata, piece.form, piece.paren);
            growth += std::uint64_t{piece.literalLength} + parts[i].length;
        }
        std::uint32_t tailLength = static_cast<std::uint32_t>(JsString_length(rdata->replacement)) - rdata->tailStart;
        growth += tailLength;
        // The whole growth is reserved at once, so the copies below need no further checks.
        if (!growBuffer(cx, rdata, rdata->length + growth)) {
            // Clearing the pointer after the free matters, because JsString_replace frees whatever
            // rdata.buffer holds at its end.
            Js_free(cx, rdata->buffer);
            rdata->buffer = nullptr;
            rdata->capacity = 0;
            return false;
        }
        char16_t* out = rdata->buffer + rdata->writeIndex;
        rdata->length += growth;
        rdata->writeIndex += growth;
        const char16_t* subject = JsString_chars(state->subject);
        std::memcpy(out, subject + gapStart, gapLength * sizeof(char16_t));
        out += gapLength;
        const char16_t* text = JsString_chars(rdata->replacement);
        for (std::uint32_t i = 0; i < rdata->pieceCount; ++i) {
            const JsDollarPiece& piece = rdata->pieces[i];
            std::memcpy(out, text + piece.literalStart, piece.literalLength * sizeof(char16_t));
            out += piece.literalLength;
            if (parts[i].length != 0)
                std::memcpy(out, parts[i].chars, parts[i].length * sizeof(char16_t));
            out += parts[i].length;
        }
        std::memcpy(out, text + rdata->tailStart, tailLength * sizeof(char16_t));
        return true;
    }
    std::uint64_t replacementLength = 0;
    // On failure the buffer is left alone; JsString_replace frees it.
    if (!JsString_findReplacementLength(cx, rdata, &replacementLength))
        return false;
    std::uint64_t growth = std::uint64_t{gapLength} + replacementLength;
    if (!growBuffer(cx, rdata, rdata->length + growth)) {
        Js_free(cx, rdata->buffer);
        rdata->buffer = nullptr;
        rdata->capacity = 0;
        return false;
    }
    std::uint64_t at = rdata->writeIndex;
    rdata->length += growth;
    rdata->writeIndex += growth;
    // length and writeIndex have moved on already, so the copy uses the position kept in at.
    const char16_t* subject = JsString_chars(state->subject);
    std::memcpy(rdata->buffer + at, subject + gapStart, gapLength * sizeof(char16_t));
    JsString_expandReplacement(cx, rdata, rdata->buffer + at + gapLength);
    return true;
}

bool JsString_replace(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsReplaceState rdata{};
    if (argc >= 2 && Js_getValueType(cx, argv[1]) == JsType_function) {
        rdata.replacer = JsValue_toObject(argv[1]);
    } else {
        // A missing replacement is converted from undefined, so it inserts that word.
        if (!Js_convertValue(cx, argc >= 2 ? argv[1] : JsValue_void, JsType_string, &argv[1]))
            return false;
        rdata.replacement = JsValue_toString(argv[1]);
        const char16_t* chars = JsString_chars(rdata.replacement);
        rdata.textEnd = chars + JsString_length(rdata.replacement);
        rdata.firstDollar = JsString_findCharInRange(chars, u'$', rdata.textEnd);
    }
    // The regexp is kept past the shared body, because a replacer's call for a single match reads
    // its group count afterwards.
    rdata.base.flags = JsMatch_modeTest | JsMatch_keepRegExp;
    unsigned version = versionOf(cx);
    // Outside the old versions a string pattern is plain text: "." replaces a dot, not the first
    // character.
    if (version == 0 || version > 140)
        rdata.base.flags |= JsMatch_flat;
    rdata.base.flagsArgument = 2;
    rdata.dollarPart = {1, u"$"};
    JsValue answer = JsValue_void;
    bool ok = JsString_matchOrReplace(cx, obj, argc, argv, JsString_replaceStep, &rdata.base, &answer);
    // The replacement a replacer gave lives until the result is built.
    JsTempValueRoot root{};
    root.count = -1;
    root.value = rdata.replacement != nullptr ? JsValue_fromString(rdata.replacement) : JsValue_null;
    JsContext_pushTempRoot(cx, &root);
    JsRegExpStatics* res = JsRegExpStatics_get(cx);
    // A successful step leaves a buffer, even for an empty result. So with no buffer there was
    // either no match, and the subject is returned unchanged, or a single match of a regexp that
    // is not global, which is replaced here.
    if (ok && rdata.buffer == nullptr) {
        if ((rdata.base.flags & JsMatch_global) != 0 || answer != JsValue_true) {
            *rval = JsValue_fromString(rdata.base.subject);
        } else {
            std::uint64_t replacementLength = 0;
            ok = JsString_findReplacementLength(cx, &rdata, &replacementLength);
            // A replacer has just supplied a new string; it is rooted before growBuffer can
            // allocate.
            root.value = rdata.replacement != nullptr ? JsValue_fromString(rdata.replacement) : JsValue_null;
            // The text left of the match starts the result, followed by the replacement.
            std::uint32_t left = res->leftContext.length;
            std::uint64_t total = replacementLength + left;
            ok = ok && growBuffer(cx, &rdata, total);
            if (ok) {
                std::memcpy(rdata.buffer, JsString_chars(rdata.base.subject), left * sizeof(char16_t));
                JsString_expandReplacement(cx, &rdata, rdata.buffer + left);
                rdata.length = rdata.writeIndex = total;
            }
        }
    }
    if (ok && rdata.buffer != nullptr) {
        // Relies on the statics still describing the last match, also after the last, failed
        // search of a global replace.
        JsSubString right = spanText(cx, res->rightContext);
        std::uint64_t total = rdata.length + right.length;
        ok = growBuffer(cx, &rdata, total);
        if (ok) {
            if (right.length != 0)
                std::memcpy(rdata.buffer + rdata.length, right.chars, right.length * sizeof(char16_t));
            rdata.buffer[total] = 0;
            // The string keeps no spare room: the buffer shrinks to fit.
            if (total + 1 < rdata.capacity) {
                void* fitted = Js_tablesRealloc(cx->runtime->moduleTables, rdata.buffer,
                                                static_cast<std::size_t>(total + 1) * sizeof(char16_t));
                // If shrinking fails, the larger buffer is still valid and is used.
                if (fitted != nullptr)
                    rdata.buffer = static_cast<char16_t*>(fitted);
            }
            JsString* s = JsString_newFromChars(cx, rdata.buffer, static_cast<std::size_t>(total), 0);
            ok = s != nullptr;
            if (ok) {
                // The string owns the buffer now; clearing the pointer keeps the free below from
                // taking it away.
                rdata.buffer = nullptr;
                *rval = JsValue_fromString(s);
            }
        }
    }
    Js_free(cx, rdata.buffer);
    JsContext_popTempRoot(cx, &root);
    // The flag is still set only when the regexp was compiled here from a string; a RegExp object
    // keeps its own.
    if ((rdata.base.flags & JsMatch_keepRegExp) != 0 && rdata.base.regexp != nullptr)
        JsRegExp_release(cx, rdata.base.regexp);
    return ok;
}

// ===========================================================================
// split

std::int64_t JsString_findSplit(JsContext* cx, JsString* subject, JsRegExp* re, std::size_t* position,
                                JsSubString* separator)
{
    const char16_t* chars = JsString_chars(subject);
    std::size_t length = JsString_length(subject);
    std::size_t i = *position;
    unsigned version = versionOf(cx);
    // Ends the usual split. "a,b" gives a piece ending at 1, then one ending at 3 since no comma
    // follows; skipping one more unit makes the position 4, past the length of 3.
    if (i > length)
        return -1;
    // In version 120 a single space splits on runs of white space. Leading space is skipped once,
    // by moving *position, and the run's length becomes the separator's.
    if (version == 120 && re == nullptr && separator->chars != nullptr && separator->chars[0] == u' ' &&
        separator->chars[1] == 0) {
        if (i == 0) {
            while (i < length && JsChar_isSpace(chars[i]))
                ++i;
            *position = i;
        }
        if (i == length)
            return -1;
        std::size_t j = i;
        while (j < length && !JsChar_isSpace(chars[j]))
            ++j;
        std::size_t k = j;
        while (k < length && JsChar_isSpace(chars[k]))
            ++k;
        separator->length = k - j;
        return static_cast<std::int64_t>(j);
    }
    if (re != nullptr) {
        std::size_t start = i;
        for (;;) {
            std::size_t index = i;
            JsValue result = JsValue_null;
            if (!JsRegExp_execute(cx, re, subject, &index, true, &result))
                return -2;
            if (result != JsValue_true) {
                // No further match: the rest is the last piece, and a length of 1 carries the
                // caller past the end.
                separator->length = 1;
                return static_cast<std::int64_t>(length);
            }
            i = index;
            *separator = spanText(cx, JsRegExpStatics_get(cx)->lastMatch);
            // Characters that are not null tell JsString_split that there was a match whose groups
            // are to be added, so an empty match needs some too.
            if (separator->chars == nullptr)
                separator->chars = JsString_getEmptySubString(cx)->chars;
            if (separator->length != 0)
                return static_cast<std::int64_t>(i - separator->length);
            // An empty match at the piece's start would give an empty piece, so the search moves
            // on by one unit. "abc" with an empty pattern splits at 1, 2 and 3 into "a", "b" and
            // "c".
            if (i != start)
                break;
            if (i == length) {
                if (version == 120) {
                    separator->length = 1;
                    return static_cast<std::int64_t>(length);
                }
                return -1;
            }
            ++i;
        }
        // An empty match at the very end adds no groups.
        if (i == length)
            separator->chars = nullptr;
        return static_cast<std::int64_t>(i);
    }
    // In versions 1 to 129 an empty subject gives an empty array here.
    if (version >= 1 && version <= 129 && length == 0)
        return -1;
    if (separator->length != 0) {
        std::int64_t at = findText(chars, length, separator->chars, separator->length, i);
        return at >= 0 ? at : static_cast<std::int64_t>(length);
    }
    // An empty separator cuts after each unit; its length of 0 makes the next piece start right
    // there.
    if (i < length)
        return static_cast<std::int64_t>(i + 1);
    if (version == 120) {
        separator->length = 1;
        return static_cast<std::int64_t>(i);
    }
    return -1;
}

bool JsString_split(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsString* subject = thisString(cx, obj, argv);
    if (subject == nullptr)
        return false;
    JsObject* array = Js_newArrayObject(cx, 0, nullptr);
    // The array goes into *rval as soon as it exists, so it can be reached while the pieces are
    // allocated.
    if (array == nullptr)
        return false;
    *rval = JsValue_fromObject(array);
    if (argc == 0) {
        JsValue v = JsValue_fromString(subject);
        return Js_setElement(cx, array, 0, &v);
    }
    JsRegExp* re = nullptr;
    JsSubString separator{0, nullptr};
    if (isRegExpObject(cx, argv[0])) {
        // If nothing is compiled, re stays null and the split works as with an empty separator.
        re = static_cast<JsRegExp*>(Js_getPrivate(cx, JsValue_toObject(argv[0])));
    } else {
        JsString* text = JsString_fromValue(cx, argv[0]);
        if (text == nullptr)
            return false;
        argv[0] = JsValue_fromString(text);
        // JsString_findSplit reads the unit after a lone space to test for the final 0, so it
        // needs the separator's characters in that form.
        const char16_t* chars = JsString_undepend(cx, text);
        if (chars == nullptr)
            return false;
        separator = {JsString_length(text), chars};
    }
    std::size_t length = JsString_length(subject);
    bool limited = argc >= 2 && argv[1] != JsValue_void;
    std::uint64_t limit = 0;
    if (limited) {
        double d = 0;
        if (!JsNumber_fromValue(cx, argv[1], &d))
            return false;
        limit = JsNumber_doubleToUint32(d);
        if (limit > length)
            limit = length + 1;
    }
    unsigned version = versionOf(cx);
    // Held after the last early return, so the single release below balances it.
    if (re != nullptr)
        JsRegExp_hold(re);
    std::size_t position = 0;
    std::uint64_t count = 0;
    std::int64_t at = 0;
    bool ok = true;
    for (;;) {
        at = JsString_findSplit(cx, subject, re, &position, &separator);
        if (at < 0)
            break;
        // Tested before a piece is added, so a limit of 0 gives an empty array.
        if (limited && count >= limit)
            break;
        std::size_t end = static_cast<std::size_t>(at);
        // The length is 0 if the end lies before the start, so the subtraction cannot wrap around.
        JsString* piece = JsString_newDependent(cx, subject, position, end >= position ? end - position : 0, 0);
        JsValue v = piece != nullptr ? JsValue_fromString(piece) : JsValue_null;
        ok = piece != nullptr && Js_setElement(cx, array, static_cast<std::int32_t>(count), &v);
        if (!ok)
            break;
        ++count;
        if (re != nullptr && separator.chars != nullptr) {
            JsRegExpStatics* res = JsRegExpStatics_get(cx);
            // Groups go between the pieces and count towards the limit: "a1b" split by /(\d)/
            // gives "a", "1", "b". A group without text gives an empty string.
            for (std::uint32_t p = 1; p <= res->parenTotal && (!limited || count < limit); ++p) {
                JsString* copy = copyOf(cx, spanText(cx, JsRegExpStatics_paren(res, p)));
                JsValue pv = copy != nullptr ? JsValue_fromString(copy) : JsValue_null;
                ok = copy != nullptr && Js_setElement(cx, array, static_cast<std::int32_t>(count), &pv);
                if (!ok)
                    break;
                ++count;
            }
            if (!ok)
                break;
            // Reset so that a final piece found without a match does not add the groups again.
            separator.chars = nullptr;
        }
        position = end + separator.length;
        // Without a limit, versions 1 to 129 drop the empty piece after a final separator: "a,"
        // split by "," gives just "a", where others give "a" and an empty string.
        if (version >= 1 && version <= 129 && !limited && position >= length)
            break;
    }
    if (re != nullptr)
        JsRegExp_release(cx, re);
    // -1 is the normal end; -2 means that the matcher failed, so the call fails too.
    return ok && at != -2;
}
