// Edges and backgrounds of inline elements across line breaks. An inline
// element with margins, borders, paddings or a background is handed to the
// line builder twice, where its content starts and where it ends; those
// entries advance the line by the element's start and end edges. Every line
// the element's content touches gets one box item behind the content: the
// first fragment carries the start edge (left in left-to-right text), the
// last one the end edge, and fragments in between only the top and bottom.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct ItemList;
struct LayoutBox;
struct LayoutFlow;
struct RenderItem;
struct Umo_Node;

// Words of BoxItem::creator for the items made here.
enum : std::uint32_t {
    BoxCreator_inlineFragment = 0x494E4C31,  // a line's fragment of an inline element: not part of line metrics
    BoxCreator_inlineSpacer = 0x494E4C32,    // an edge's place holder; gone when the line is finished
};

// 1 when box is an inline element in the flow (display inline, position
// static, not floated) with a horizontal margin, a border, a padding or a
// background: such an element gets start and end entries and box items.
int InlineEdges_has(const LayoutBox* box);

// The place holder of an element's start (end 0) or end (end 1) edge: a
// hidden item as wide as the margin, border and padding of that side (the
// left side for the start of left-to-right content, the right for its end,
// mirrored in right-to-left). base: the percentage base. Null *out when the
// edge has no width. 1 out of memory.
[[nodiscard]] ErrorNumber InlineEdges_spacer(Umo_Node* element, const LayoutBox* box, int end, std::int32_t base,
                                             RenderItem** out, std::int32_t* width);

// The text of an inline element in the flow stands in the element's line
// height: when box is such an element's with a line-height taller than
// height (the text's own box), *above and *below get the two halves of the
// difference (the odd unit below); otherwise both are 0.
void InlineEdges_halfLeading(const LayoutBox* box, std::int32_t height, std::int32_t* above, std::int32_t* below);

struct InlineFragment;
struct InlineMember;

// The fragments of inline elements on one line and the items placed in each.
struct InlineFragments {
    InlineFragment* fragments;
    std::uint32_t count, capacity;
    InlineMember* members;
    std::uint32_t memberCount, memberCapacity;
};

// Records item (placed for content whose nearest element is element, with
// box its box) as part of every decorated inline element from element
// outward; a spacer counts for its own element's edge. 1 out of memory.
[[nodiscard]] ErrorNumber InlineFragments_add(InlineFragments* fragments, RenderItem* item, Umo_Node* element,
                                              const LayoutBox* box);
// After the line's items are in their places: removes (and frees) the
// spacers from line and puts one box item per fragment in front of the
// line's items, outer elements first. base: the percentage base. 1 out of
// memory (the line keeps what it has).
[[nodiscard]] ErrorNumber InlineFragments_finish(InlineFragments* fragments, LayoutFlow* flow, ItemList* line,
                                                 std::int32_t base);
// Takes a start or end place holder placed on the line back: unlinks it from
// line, frees it and forgets it as a member of its fragments.
void InlineFragments_dropSpacer(InlineFragments* fragments, ItemList* line, RenderItem* spacer);
// Frees the records (not the items). Null accepted.
void InlineFragments_free(InlineFragments* fragments);
