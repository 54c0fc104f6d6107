// Helpers of the CSS tests: UTF-16 texts, token dumps, and a small term
// collector that reads a declaration value the way the style-sheet parser
// hands it to the dispatcher.
#pragma once

#include <string>
#include <vector>

#include "css/css_tokenizer.h"
#include "css/css_values.h"
#include "tests/support/strings.h"

struct Umo_Rule;

std::string narrow(const char16_t* text, std::size_t length);

// One line per token: its name (or the character in quotes), its text in
// quotes when it has one, its number as integer+fraction when numeric.
std::string tokenLine(const CssTokenizer* t);
// The dump of a whole text, whitespace kept, in declaration mode
// (selectorMode 0) or with selector mode switched by "{" and "}" as the
// parser does (sheetModes).
std::string dumpTokens(const std::string& text, bool sheetModes);
// The same dump of a tokenizer set up by the caller (text or stream), which
// it finalises.
std::string dumpTokensOf(CssTokenizer* tokenizer, bool sheetModes);

// The terms of a declaration value ("1px solid red", "12px/1.5 Georgia").
struct Terms {
    CssValuePart parts[15]{};
    int count = 0;
    Terms() = default;
    Terms(const Terms&) = delete;
    Terms& operator=(const Terms&) = delete;
    ~Terms();
};
void collectTerms(const std::string& value, Terms* terms);

// The declarations of a rule in order: "id=type:data" with data as a
// signed number, colours as #rrggbb, texts in quotes, keywords as their name;
// "!" after important ones. Joined by spaces.
std::string dumpRule(const Umo_Rule* rule);

// Test names from the cases' ids.
constexpr auto caseName = [](const auto& param) { return std::string(param.param.id); };
