// The record of the last successful regular-expression match that every
// script context keeps (RegExp.lastMatch, RegExp.$1, ...). Every span is
// (start, length) in the matched string, which the record holds rooted
// itself: assigning RegExp.input or a collection never leaves a span
// pointing at freed characters.
#pragma once

#include "script/engine/value.h"

#include <cstdint>

struct JsRegExpSpan {
    std::uint32_t start;  // JsRegExpSpan_none: took no part (no text)
    std::uint32_t length;
};
constexpr std::uint32_t JsRegExpSpan_none = 0xFFFFFFFF;

// The arena size of a context's matcher pool: room for the matcher's
// first backtrack stack, state frames and groups in one arena.
constexpr std::size_t JsRegExp_matchArenaSize = 16384;

struct JsRegExpStatics {
    JsValue input;            // a string value or null; root "res->input"
    std::uint32_t multiline;  // 0 or 1
    std::uint16_t parenCount;
    std::uint16_t moreParenCapacity;
    JsRegExpSpan parens[9];
    JsRegExpSpan* moreParens;  // paren 10 and up (engine memory)
    JsRegExpSpan lastMatch;
    JsRegExpSpan lastParen;
    JsRegExpSpan leftContext;
    JsRegExpSpan rightContext;
    JsValue text;             // the matched string, or null; root "res->text"
    std::uint32_t parenTotal; // the matched regexp's paren count (may pass 65535)
};

