// Text styles of laid-out runs: the document's layout cache (opened fonts by
// family list and style, interned text styles), the text style of a computed
// box, text-transform, page-number text, list marker items and tab stops.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/layout/layout_box.h"
#include "engine/render/render_item.h"
#include "fonts/font_engine.h"
#include "platform/error.h"
#include "platform/pal_thread.h"

struct EngineContext;
struct GfxTransform;
struct InlineEntry;
struct LayoutFlow;
struct LayoutContext;
struct Umo_Document;
struct Umo_TextNode;

// The nine words of a text style; also the key of the text-style cache.
struct TextStyle {
    std::uint32_t fontFlags;  // weight step 0-8, bits 4-5 variant, bit 8 italic, bit 9 oblique, bit 12
    std::uint32_t runFlags;   // RunFlag_* (starts at 24)
    std::int32_t size;        // 16.16 points
    FontInstance* instance;   // borrowed from the font cache
    std::int32_t letterSpacing, wordSpacing;  // 16.16 inches
    TextDecoration decoration;
};

// An interned text style. The renderer's TextFont comes first so that a text
// item's font pointer leads back to its entry.
struct TextStyleEntry {
    TextFont font;
    TextDecoration decoration;
    std::uint32_t fontFlags;
    TextStyleEntry* next;
    std::atomic<std::int32_t> uses;  // text items holding the entry
};

struct FontCacheRecord {
    FontInstance* instance;
    std::uint32_t flags;
    char16_t* family;  // owned copy, may be null
    std::uint32_t familyHash;  // of family's text, 0 for null: a lookup compares the text only on an equal hash
    std::uint32_t used;
    FontCacheRecord* next;
};

// One per document (kept by the document, freed after its pages). Layout
// passes and the display's lazy layout of a continuous view use it at once
// (each under the document's read lock): lock guards the two lists and the
// records' marks. It is a leaf lock: nothing is taken or called under it.
struct LayoutCache {
    PalLock lock;
    FontCacheRecord* fonts;
    TextStyleEntry* styles;
    // The reflow mode and width the document's pages were last laid out
    // with: a change lays every flow out again.
    std::uint32_t reflowMode;
    std::int32_t reflowWidth;
    std::uint32_t flowsLaidOut;  // by every pass so far, for tools and tests
};

// The document's layout cache, made on first use; null when out of memory.
LayoutCache* LayoutCache_get(Umo_Document* document);
// An empty cache of no document; null when out of memory.
LayoutCache* LayoutCache_create();
// Closes every font and frees every record. Null accepted.
void LayoutCache_free(void* cache);

// Finds or opens the font of a family list (null: the default faces) and
// style flags; the instance stays the cache's. Font engine errors, 1.
[[nodiscard]] ErrorNumber FontCache_open(EngineContext* ctx, LayoutCache* cache, const char16_t* family,
                                         std::uint32_t flags, FontInstance** out);
void FontCache_clearMarks(LayoutCache* cache);
// Closes every font of the cache and frees its records (the document's
// close, through LayoutCache_free). Null accepted.
void FontCache_free(LayoutCache* cache);
// Splits a font-family list into at most 8 names (surrounding white space
// and one pair of quotes dropped, empty names skipped) into buffer; returns
// the count. names point into buffer, which holds the list's length + 1.
std::uint32_t FontCache_splitFamilies(const char16_t* family, char16_t* buffer, const char16_t* names[8]);

// The entry equal to style with one more use (frequent entries drift to the
// front); 1 out of memory.
[[nodiscard]] ErrorNumber TextStyleCache_intern(LayoutCache* cache, const TextStyle* style, TextStyleEntry** out);
// One use fewer (never below 0).
void TextStyleCache_unref(const TextFont* font);
// Unlinks every entry without uses.
void TextStyleCache_purge(LayoutCache* cache);

// The text style of a box: size, font flags, run flags, font, script size,
// spacing. The font comes from the layout cache of context (the document's
// when the context names none). Font cache errors; 1 when there is no cache
// (out of memory).
[[nodiscard]] ErrorNumber TextStyle_fromBox(LayoutContext* context, const LayoutBox* box, TextStyle* out);
// Whether TextStyle_fromBox gives a and b the same style in one context:
// each value it reads is alike in both (a text value the same text object),
// and so is the reflow flag. Null boxes are never alike.
bool TextStyle_sameSource(const LayoutBox* a, const LayoutBox* b);
// The font ascent and descent (descent negative) of a style.
void TextStyle_metrics(const TextStyle* style, std::int32_t* ascent, std::int32_t* descent);

// Applies text-transform of box ("uppercase", "lowercase", "capitalize")
// to (*text)[0..length). Shared text (a node's, which other runs and the
// document still read) is first copied: the copy, which the caller frees,
// goes to *copy and replaces *text. Text that is not shared is the caller's
// own writable buffer and changes in place. *copy is null when no copy was
// made (nothing applies, or the text is not shared). before is what the
// text before it in the same flow carries over (TextCase_carry; 0 at the
// start of a paragraph or after a line break): "capitalize" starts a word
// at the text's first letter only when that text ended a word. 1 when the
// copy cannot be made (the text is left as it was).
[[nodiscard]] ErrorNumber Text_transform(const LayoutBox* box, int shared, const char16_t** text,
                                         std::uint32_t length, char16_t** copy, char16_t before = 0);
// The text of a page-number field in the style of engine property 123 of
// box: a new zero-terminated buffer (caller frees). 1 out of memory.
[[nodiscard]] ErrorNumber TextItem_pageNumberText(std::int32_t number, const LayoutBox* box, char16_t** chars,
                                                  std::uint32_t* length);
// Sets a text item's box from measuring its whole text (x1 0x7FFFFFFF when
// the text does not fit an unlimited width).
[[nodiscard]] ErrorNumber TextItem_measure(TextItem* item);
// The text of the text node of item from the item's character offset on:
// *start the offset, *chars its first character, *remaining the characters
// left, *payload the node. 0 with *remaining 0 when there is none left, or
// when the box gives engine property 123 a value (a page-number field,
// whose text is TextItem_pageNumberText's); 1 otherwise. Any out pointer
// may be null.
int TextNode_text(const InlineEntry* item, std::int32_t* start, const char16_t** chars, std::uint32_t* remaining,
                  const Umo_TextNode** payload);

// The text item of a text node of fixed-layout content, or of a
// page-number field (engine property 123: the number pagesBefore +
// pageNumber + 1 of the page descriptor of context, 1 without one; owned by
// the item): style from the item's box (interned in the context's layout
// cache), hidden from visibility with the context's default, colour from
// color, measured. It is placed with its origin at (x, -y), shifted by
// text-align (center: minus half its width, right: minus its width) and
// vertical-align (bottom: its box's y0 down, middle: half its height,
// top: its y1); under a transform the shift goes through the transform's
// matrix and the transform is set on the item. *out null when there is no
// text. 1 out of memory, font errors; nothing is left on failure.
[[nodiscard]] ErrorNumber TextItem_makeGenerated(LayoutContext* context, const InlineEntry* item, RenderItem** out,
                                                 const GfxTransform* transform, std::int32_t x, std::int32_t y);

// The marker item of a list item box (display list-item), measured, its
// origin at 0; *out null when there is none. 1 out of memory, font errors.
[[nodiscard]] ErrorNumber ListMarker_make(LayoutContext* context, const LayoutBox* box, RenderItem** out);

struct TabStopsRecord {
    std::int32_t interval;  // 16.16 inches
    std::int32_t origin;
    const Umo_TabStops* stops;  // borrowed from the box, or null
    // Reflowed lines narrower than the stops: stop i stands at (i + 1) x
    // spread instead of its own position; 0 keeps the positions.
    std::int32_t spread = 0;
};
// 1 and the record when the box has a default tab interval (property 102).
// In reflow mode the origin is 0, the interval at most a quarter of the
// line width, and stops whose last one lies beyond the line width are
// spread evenly over it.
int TabStops_fromBox(const LayoutBox* box, TabStopsRecord* out, std::int32_t lineWidth, int reflow);
// The advance of a tab at x on a line from lineStart to lineEnd (16.16
// inches from the page's left edge; a right-to-left line starts at its
// right edge, lineStart > lineEnd, and x then counts leftward from it). An
// x before the line start advances to the line start. Otherwise the first
// stop beyond x gives the advance: stops count from the origin when the
// record has one (a page position, on left-to-right lines only), else from
// the line start; an aligned last stop (right, centre, decimal) gives 4096,
// so that its text follows closely. Past the last stop, or without stops,
// the next multiple of the interval (at least 1) beyond x counted the same
// way. The advance is at least 1 and is not cut at the line end: a stop
// beyond it is the caller's to handle (the line is full).
std::int32_t TabStops_advance(const TabStopsRecord* record, std::int32_t x, std::int32_t lineStart,
                              std::int32_t lineEnd);
