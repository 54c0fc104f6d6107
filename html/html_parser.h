// The state of one HTML parse that the tokenizer and the element stack keep:
// the input buffer and its positions, attribute spans, per-tag counters,
// saved formatting elements, the table stack, and the hooks through which
// they reach the tree builder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "html/html_tags.h"
#include "platform/context.h"
#include "platform/error.h"

struct Umo_Document;
struct Umo_Node;
struct HtmlTreeNode;
struct HtmlParser;

// The name (span 0) or one attribute of the tag being read. Offsets and
// lengths are UTF-16 units from the tag start; a missing value has offset -1.
// The span after the last one has name offset -1.
struct HtmlAttrSpan {
    std::int32_t nameOffset;
    std::int32_t nameLength;
    std::int32_t valueOffset;
    std::int32_t valueLength;
};

constexpr std::size_t HtmlInput_noPosition = static_cast<std::size_t>(-1);
// Most units the input buffer holds. A pending text run that fills it is
// handed on in pieces; markup that fills it fails with Err_htmlMarkupTooLong.
// Far below 2^31, so span offsets and lengths always fit their fields.
constexpr std::size_t HtmlInput_maxUnits = std::size_t{1} << 26;

// Decoded UTF-16 text and the tokenizer's positions in it (unit indexes).
struct HtmlInput {
    char16_t* buffer;              // heap block, capacity units
    std::size_t capacity;
    std::size_t read;              // next unit to tokenize
    std::size_t writeEnd;          // end of the decoded text
    std::size_t tagStart;          // the '<' of the tag being read (or the first ']' of "]]>")
    std::size_t textStart;         // first unit of the pending text run
    std::size_t commentRecovery;   // just past the first '>' inside an open comment, or noPosition
    std::size_t tagEnd;            // set before a dispatch: first unit after the dispatched tag
};

// Handle modes of a dispatched tag.
enum : int {
    HtmlTag_cutOff = 0,      // a '<' came before the tag's '>'
    HtmlTag_closed = 1,      // ended by '>'
    HtmlTag_selfClosed = 2,  // ended by "/>"
};

// The tree builder's entry points, as the tokenizer and the content model
// call them. A parse installs one record; slots marked optional may be null.
struct HtmlParserHooks {
    // Every complete or cut-off tag (spans in the parser, text in the input).
    ErrorNumber (*handleTag)(EngineContext* ctx, HtmlParser* parser, HtmlInput* input, int mode);
    // The pending text before a comment; text points into the input buffer.
    ErrorNumber (*flushText)(HtmlParser* parser, char16_t* text, std::size_t length);
    // Optional: a comment that closed outside raw text, '<' to '>' inclusive.
    ErrorNumber (*comment)(HtmlParser* parser, const char16_t* markup, std::size_t length);
    // Optional: the character-set restart, run once restartRequested is set.
    ErrorNumber (*restart)(EngineContext* ctx, HtmlParser* parser, HtmlInput* input, int* exhausted);
    // Opens an element of tag under the current element (attributes in spans
    // relative to text, lastSpan the index of the last; none when 0).
    ErrorNumber (*startTag)(EngineContext* ctx, HtmlParser* parser, const char16_t* text, std::size_t length,
                            std::uint32_t tag, const HtmlAttrSpan* spans, std::int32_t lastSpan);
    // Closes an element of tag: when it is the current one, its parent becomes
    // current and the tag's open counter goes down.
    ErrorNumber (*endTag)(EngineContext* ctx, HtmlParser* parser, const char16_t* text, std::size_t length,
                          std::uint32_t tag);
};

// One saved formatting element (a referenced node) on its tag's stack.
struct HtmlFormattingEntry {
    Umo_Node* node;
    HtmlFormattingEntry* next;
};

struct HtmlParser {
    Umo_Document* document;
    Umo_Node* current;               // receives new children; one reference held
    std::uint32_t currentTag;
    std::int16_t* openCounters;      // HtmlTag_count entries, heap block
    std::int16_t* reopenCounters;    // HtmlTag_count entries, heap block
    std::int32_t reopenPending;      // the sum of reopenCounters: 0 skips their scan
    HtmlFormattingEntry* formatting[HtmlTag_count];
    HtmlTreeNode* tableStack;        // top of the table stack, null when no table is open
    std::uint32_t tokenizerState;    // 0-26
    int tagSeen;                     // a '<' opened a tag in the text state
    int restartRequested;
    HtmlAttrSpan* spans;
    std::int32_t lastSpan;
    std::int32_t spanCapacity;       // the array holds spanCapacity + 2 spans
    const HtmlParserHooks* hooks;
    void* hookData;                  // the hooks' own state
    HtmlInput input;
};
