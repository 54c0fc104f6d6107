// The HTML tokenizer: a 27-state machine over the parser's UTF-16 buffer that
// finds tags with their attribute spans, comments, marked sections and
// conditional comments, and hands every tag to the tree builder's dispatcher.
#pragma once

#include "html/html_parser.h"

// Tokenizer states kept in HtmlParser::tokenizerState between calls.
enum : std::uint32_t {
    HtmlTok_comment = 0,
    HtmlTok_commentDash = 1,
    HtmlTok_commentDashDash = 2,
    HtmlTok_bangDash = 3,
    HtmlTok_bangDashDash = 4,
    HtmlTok_start = 5,
    HtmlTok_section = 6,
    HtmlTok_sectionBracket = 7,
    HtmlTok_sectionBrackets = 8,
    HtmlTok_sectionOpen = 9,
    HtmlTok_sectionKeyword = 10,
    HtmlTok_afterKeyword = 11,
    HtmlTok_keywordBracket = 12,
    HtmlTok_keywordBracketDash = 13,
    HtmlTok_keywordBracketDashDash = 14,
    HtmlTok_attrName = 15,
    HtmlTok_afterAttrName = 16,
    HtmlTok_tagName = 17,
    HtmlTok_bang = 18,
    HtmlTok_slash = 19,
    HtmlTok_inTag = 20,
    HtmlTok_lessThan = 21,
    HtmlTok_unquoted = 22,
    HtmlTok_doubleQuoted = 23,
    HtmlTok_singleQuoted = 24,
    HtmlTok_afterEquals = 25,
    HtmlTok_text = 26,
};

// Sets the tokenizer up in parser: the start state and a span array with
// room for two spans. 0, or 1 when memory fails.
[[nodiscard]] ErrorNumber HtmlTokenizer_init(HtmlParser* parser);
// Frees the span array; null parser ignored.
void HtmlTokenizer_free(HtmlParser* parser);

// Runs from input->read to input->writeEnd. Returns 0, 1 when the span array
// cannot grow, or the first error of the dispatcher, a text flush or a
// restart (the state is then left as it was). exhausted is passed to the
// restart hook, which may clear it.
[[nodiscard]] ErrorNumber HtmlTokenizer_run(EngineContext* ctx, HtmlInput* input, HtmlParser* parser, int* exhausted);

// Moves the text still needed (from the earlier of text start and tag start)
// to the buffer start.
void HtmlInput_compact(HtmlInput* input);

// Receives a piece of a pending text run that was cut off to make room.
using HtmlInputFlush = ErrorNumber (*)(void* data, char16_t* text, std::size_t length);

// Makes room for at least units more units, the buffer growing to maxUnits
// at most. When that is not enough and textMayCut (the tokenizer is in plain
// text) with everything read, the pending text run is handed to flush in
// pieces; otherwise the markup is too long: Err_htmlMarkupTooLong. 1 when
// memory fails, or flush's error.
[[nodiscard]] ErrorNumber HtmlInput_makeRoom(HtmlInput* input, std::size_t units, std::size_t maxUnits,
                                             bool textMayCut, HtmlInputFlush flush, void* data);
