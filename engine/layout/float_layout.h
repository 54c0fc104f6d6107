// Boxes that leave the normal flow: floats placed in the free space of the
// page and flowed around by later lines, clear, absolutely positioned boxes
// against their containing rectangle and relative boxes shifted after
// layout. Each such box is laid out into its own item list, then moved to
// its place and merged into the page's list above the flow's content.
#pragma once

#include <cstdint>

#include "platform/error.h"
#include "runtime/rect.h"

struct FloatManager;
struct InlineCursor;
struct LayoutBox;
struct LayoutFlow;
struct MarginState;
struct Umo_Node;

// The offsets and sizes an absolutely or relatively positioned box asks for
// (16.16 inches). Widths and heights are border measures.
struct PositionedEdges {
    bool hasLeft, hasRight, hasTop, hasBottom, hasWidth, hasHeight;
    std::int32_t left, right, top, bottom, width, height;
    std::int32_t marginLeft, marginRight, marginTop, marginBottom;
};

// Reads left, right, top, bottom, width, height and the margins of a box;
// percentages against the given width and height.
void PositionedEdges_read(const LayoutBox* box, std::int32_t baseWidth, std::int32_t baseHeight,
                          PositionedEdges* out);

// The margin-box rectangle of a positioned box: against the containing
// rectangle for an absolute box, at the static position (the current line
// area) for a relative one. A containing bottom at or below the free-space
// manager's lower bound counts as unbounded.
void Layout_absoluteRect(const Rect* containing, const Rect* staticArea, const PositionedEdges* edges,
                         bool absolute, Rect* out);

// Finds the place of a float of w by h (its margin box) in the manager's
// free space inside [x0, x1], no higher than top: the first free area from
// the float's side (right when rightSide) wide enough, and tall enough when
// needTall. Everything above top is marked used first. On success *out is
// the placed margin box and the band beside it on its side is marked used.
// Err_layoutFull when no area fits; 1 out of memory.
[[nodiscard]] ErrorNumber Layout_placeFloat(FloatManager* manager, bool rightSide, std::int32_t x0,
                                            std::int32_t x1, std::int32_t top, std::int32_t w, std::int32_t h,
                                            bool needTall, Rect* out);

// The highest y at or below top where the free space reaches the manager's
// left edge (side UmoKw_left), right edge (UmoKw_right) or both (any other
// keyword): where content that clears the floats may start.
std::int32_t Layout_clearTop(FloatManager* manager, std::uint32_t side, std::int32_t top);

// The widest free run across [x0, x1] over the band from top down by
// height. *lower is the next y below top where the free space changes
// (a float's bottom), or top when nothing lies below.
void Layout_lineArea(FloatManager* manager, std::int32_t x0, std::int32_t x1, std::int32_t top,
                     std::int32_t height, std::int32_t* areaX0, std::int32_t* areaX1, std::int32_t* lower);

// Lays out a floated or absolutely positioned child of a block whose
// content spans the page's width less the insets, at the flow's current
// position, and merges its items into the page. 1 out of memory.
[[nodiscard]] ErrorNumber Layout_outOfFlowChild(LayoutFlow* flow, LayoutBox* box, Umo_Node* node,
                                                std::int32_t leftInset, std::int32_t rightInset,
                                                const MarginState* margins);

// Lays out a relatively positioned child in flow and shifts what it drew by
// its offsets (left, else minus right; minus top, else plus bottom).
// Percentages of top and bottom are of containingHeight, the content height
// the parent is given (0 when it has none).
[[nodiscard]] ErrorNumber Layout_relativeChild(LayoutFlow* flow, LayoutBox* box, Umo_Node* node,
                                               std::int32_t leftInset, std::int32_t rightInset,
                                               std::int32_t containingHeight, MarginState* margins,
                                               std::uint32_t suppression, Rect* bounds);

// Applies a box's clear: when the box's top border, with its top margin
// (topMargin, 0 for a line) collapsed into the margins pending above,
// would still be beside a float on that side, the flow moves so that the
// border lands just below the floats: the pending margins separate and the
// box's own top margin stays above its border. The clearing box (null for
// a line) keeps collapsing its first children's top margins with its own
// until it ends (MarginState_clear). In a paged flow a float on that side
// still waiting for the next page comes first: the flow goes on to the
// pages that take it, and the position is then below it. 1 out of memory,
// 46 stopped.
[[nodiscard]] ErrorNumber Layout_applyClear(LayoutFlow* flow, std::uint32_t side, MarginState* margins,
                                            std::int32_t topMargin, const LayoutBox* box);

// Places an in-flow box that must not overlap floats (a table, a block whose
// overflow is hidden) beside them: from the flow's position down, the first
// band where the box's border box, need wide, fits in a free run (or where
// nothing narrows its span). The border box keeps its margins from the
// insets' edges wherever that leaves it clear of the floats (the margins may
// run under a float, as a "margin-left" that makes room for a float beside
// the box does); else it moves just beside them. The insets narrow to that
// and the flow moves down to the band (the pending margin then separates).
// Nothing changes without floats. Returns true when the box was narrowed or
// moved. Negative margins count as 0.
bool Layout_besideFloats(LayoutFlow* flow, std::int32_t need, std::int32_t marginLeft, std::int32_t marginRight,
                         std::int32_t* leftInset, std::int32_t* rightInset, MarginState* margins);

// True for a style node that makes the rest of its group a positioned box:
// position "absolute" or a pair of offsets (a node with no parent, which
// the walker makes to cut an anchored run, is not one).
bool Layout_isPositionedStyleNode(Umo_Node* node);

// The box of a positioned style node just taken from cursor: the style
// nodes that follow (height, left, top, width; lengths, percentages of the
// containing rectangle) give it, from the containing rectangle's left edge
// plus left and its top less top, width wide (to the containing right edge
// when not given) and height high (unbounded when not given). A pair of
// offsets lays the group out as fixed-layout content instead. A box given
// no width or no height skips the rest of the group; otherwise the rest of
// the group is laid out as the box's content in a list of its own, drawn
// above the flow. box is the group's box. 1 out of memory.
[[nodiscard]] ErrorNumber Layout_positionedStyleBox(LayoutFlow* flow, InlineCursor* cursor, LayoutBox* box,
                                                    Umo_Node* node, std::int32_t leftInset, std::int32_t rightInset);
