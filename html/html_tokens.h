// A token dump of HTML: bytes are decoded to UTF-16, tokenized, and every
// text run, tag and comment is written as one line of UTF-8 text. The dump
// keeps the tree builder's view of raw-text elements (script, style, title,
// conditional and marked sections), so their content shows as text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct HtmlTokenDump;

// Receives one token line (UTF-8, no line end); line is only valid during the call.
using HtmlTokenWriter = void (*)(void* data, const char* line, std::size_t length);

// A new dump decoding from the character-set id (1 UTF-8; see runtime/charset.h).
// writer may be null: tokens are then only counted. 0, 8 for an id without a
// decoder, or 1 when memory fails.
[[nodiscard]] ErrorNumber HtmlTokenDump_create(EngineContext* ctx, int charsetId, HtmlTokenWriter writer, void* data,
                                               HtmlTokenDump** out);
// Decodes and tokenizes the next bytes of the input; a character cut by the
// end of the bytes waits for the next call. Errors of the tokenizer, 1 when
// memory fails, or Err_htmlMarkupTooLong.
[[nodiscard]] ErrorNumber HtmlTokenDump_feed(HtmlTokenDump* dump, const std::uint8_t* bytes, std::size_t length);
// Ends the input as the load driver does: an unclosed comment continues as
// text after its first '>', an unclosed raw-text element is closed and its
// content read again as markup, pending text is written, and an unfinished
// tag is dropped (the text before it is kept).
[[nodiscard]] ErrorNumber HtmlTokenDump_finish(HtmlTokenDump* dump);
// Lowers the most units the input buffer may hold (at least 4096; the default
// is HtmlInput_maxUnits), so that tools and tests can reach the limit.
void HtmlTokenDump_setMaxUnits(HtmlTokenDump* dump, std::size_t units);
// Tokens written so far.
std::uint64_t HtmlTokenDump_count(const HtmlTokenDump* dump);
// Frees the dump; null ignored.
void HtmlTokenDump_destroy(HtmlTokenDump* dump);
