// The String methods that take a pattern: match, search, replace (dollar
// forms by language version, replacer functions) and split (strings,
// regexps, white space under version 1.2). The owner of String.prototype
// installs them with JsString_definePatternMethods, or puts the entries of
// JsString_patternMethodSpecs into its own method table.
#pragma once

#include "script/engine/js_string.h"
#include "script/engine/object.h"
#include "script/engine/regexp.h"

#include <cstddef>
#include <cstdint>

// The four specs (match nargs 1 with two extra slots, search 1, replace 2,
// split 2; all generic), ended by a null name. Static storage.
const JsFunctionSpec* JsString_patternMethodSpecs();
// Defines the four methods on proto (String.prototype) and their generic
// twins on its constructor; false after a report.
bool JsString_definePatternMethods(JsContext* cx, JsObject* proto);

bool JsString_match(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_search(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_replace(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsString_split(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);

// State of one match, search or replace.
enum : std::uint32_t {
    JsMatch_modeMatch = 0,
    JsMatch_modeTest = 1,
    JsMatch_modeSearch = 2,
    JsMatch_modeMask = 3,
    JsMatch_flat = 4,
    JsMatch_keepRegExp = 8,
    JsMatch_global = 16,
};

struct JsMatchState {
    std::uint32_t flags;
    std::uint32_t flagsArgument;
    JsString* subject;
    JsRegExp* regexp;
    JsValue* resultSlot;
};

// A replacement text read once for a whole replace: the runs of text
// between its dollar forms and the forms themselves, so that each match
// only looks up its parts. Only texts of up to JsReplacePlan_maxForms forms
// get one.
enum class JsDollarForm : std::uint8_t {
    dollar, lastMatch, rightContext, lastParen, leftContext, paren, empty,
};
struct JsDollarPiece {
    std::uint32_t literalStart;   // the text's units copied before the form
    std::uint32_t literalLength;
    JsDollarForm form;
    std::uint32_t paren;          // for JsDollarForm::paren
};
constexpr std::size_t JsReplacePlan_maxForms = 16;

struct JsReplaceState {
    JsMatchState base;
    JsObject* replacer;
    JsString* replacement;
    const char16_t* firstDollar;
    const char16_t* textEnd;
    char16_t* buffer;
    // Lengths are summed in 64 bits and refused past the string limit
    // before anything is allocated.
    std::uint64_t length;
    std::uint64_t writeIndex;
    std::uint64_t capacity;  // units the buffer has room for, its 0 included
    std::uint32_t leftIndex;
    JsSubString dollarPart;
    // The plan of the replacement text: 0 not made yet, 1 made, 2 none
    // (a replacer, or too many forms).
    std::uint32_t planState;
    std::uint32_t pieceCount;
    std::uint32_t tailStart;      // the text after the last form
    JsDollarPiece pieces[JsReplacePlan_maxForms];
};

using JsMatchStep = bool (*)(JsContext* cx, std::size_t count, JsMatchState* state);

bool JsString_matchOrReplace(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsMatchStep step,
                             JsMatchState* state, JsValue* rval);
bool JsString_collectMatch(JsContext* cx, std::size_t count, JsMatchState* state);
bool JsString_replaceStep(JsContext* cx, std::size_t count, JsMatchState* state);
bool JsString_findReplacementLength(JsContext* cx, JsReplaceState* rdata, std::uint64_t* length);
// The part a dollar form at dp stands for (false: no form); *skip units.
bool JsString_interpretDollar(JsContext* cx, const char16_t* dp, const char16_t* end, JsReplaceState* rdata,
                              std::size_t* skip, JsSubString* part);
void JsString_expandReplacement(JsContext* cx, JsReplaceState* rdata, char16_t* destination);
// The next split position from *position: a unit index, -1 (none) or -2 (a
// matcher failure).
std::int64_t JsString_findSplit(JsContext* cx, JsString* subject, JsRegExp* re, std::size_t* position,
                                JsSubString* separator);
