// The element stack of the HTML parser: per-tag open and reopen counters,
// saved formatting elements, the tag sets, the content-model table and the
// check that closes elements implicitly before a start or end tag.
#pragma once

#include <cstddef>
#include <cstdint>

#include "html/html_parser.h"

// The content-model table: two blocks (start tags, then end tags) of
// HtmlTag_count rows of 15 bytes; bit k of row t (byte k >> 3, bit k & 7) is
// set when tag t closes a current element of tag k implicitly.
constexpr std::size_t HtmlContentModel_rowBytes = 15;
constexpr std::size_t HtmlContentModel_blockBytes = HtmlTag_count * HtmlContentModel_rowBytes;
extern const std::uint8_t* const HtmlContentModel_table;  // 2 * HtmlContentModel_blockBytes bytes

// Whether tag closes a current element of current implicitly, as a start tag
// (endTag false) or an end tag. Ids out of range give false.
bool HtmlContentModel_closes(std::uint32_t tag, std::uint32_t current, bool endTag);

// The 12 formatting tags in the order they are tried when closed, ended by
// HtmlTag_count.
extern const std::uint32_t HtmlParser_formattingList[13];

// Tag sets: 17 tags that never become current, 12 formatting tags re-created
// after an implied close, and "form".
bool HtmlParser_isVoidTag(std::uint32_t tag);
bool HtmlParser_isFormattingTag(std::uint32_t tag);
bool HtmlParser_isFormTag(std::uint32_t tag);

// Allocates the zeroed open and reopen counters. 0, or 1 when memory fails.
[[nodiscard]] ErrorNumber HtmlParser_initElementStack(HtmlParser* parser);
// Pops every saved formatting entry, frees the counters and the table stack.
// Null accepted; safe after a failed or partial set-up.
void HtmlParser_freeElementStack(HtmlParser* parser);

// Counters. Counts saturate at the 16-bit limit instead of wrapping; closing
// never takes a count below 0.
void HtmlParser_countOpen(HtmlParser* parser, std::uint32_t tag);
void HtmlParser_countClose(HtmlParser* parser, std::uint32_t tag);
// The open count of a tag (0 for ids out of range).
int HtmlParser_openCount(const HtmlParser* parser, std::uint32_t tag);

// Pushes node, referenced, on the tag's saved formatting stack. The node's
// error when it is no longer alive; 1 when the entry cannot be allocated.
[[nodiscard]] ErrorNumber HtmlParser_pushFormatting(HtmlParser* parser, std::uint32_t tag, Umo_Node* node);
// Pops the top entry of the tag's stack and drops its reference; an empty
// stack is left alone.
void HtmlParser_popFormatting(HtmlParser* parser, std::uint32_t tag);

// Closes elements implicitly before tag (an end tag when *endTag) through the
// tree builder's hooks, and may open one implied "tr". On 0 the caller goes on
// with *tag and *endTag as left (an end tag "br" becomes a start tag). Fails
// with 1 when the thread's stack is too deep; hook errors pass up unchanged.
[[nodiscard]] ErrorNumber HtmlParser_checkContentModel(EngineContext* ctx, const char16_t* text, std::size_t length,
                                                       Umo_Document* document, std::uint32_t* tag,
                                                       HtmlParser* parser, int* endTag);

// Re-creates the elements that implied closes interrupted, as children of the
// current element, formatting ones with the attributes of their saved
// element. The first error ends the pass.
[[nodiscard]] ErrorNumber HtmlParser_reopenFormatting(EngineContext* ctx, HtmlParser* parser);
