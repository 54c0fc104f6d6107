// The computed boxes of nodes outside a layout pass (in-place style updates,
// the document layer's box of a node), made as the pass makes them: from
// the root down, the root's box with the reflow flag of a reflowed layout
// and the root's style nodes before the node's flow applied, each element
// counted as its parent's first child only when no element comes before
// it, and a table cell given its column's style as the table's grid gives
// it (the cell's own values first, then the column element's rules).
#pragma once

#include <cstdint>

#include "platform/error.h"

struct LayoutBox;
struct Umo_Document;
struct Umo_Node;

// Boxes made so far, each held once, with the tables whose cells were
// given their column styles.
struct NodeBoxes {
    struct Entry {
        Umo_Node* node;
        LayoutBox* box;
    };
    Umo_Document* document;
    Entry* entries;
    std::uint32_t count, capacity;
};

void NodeBoxes_init(NodeBoxes* boxes, Umo_Document* document);
// Releases every box and frees the arrays. Null accepted.
void NodeBoxes_free(NodeBoxes* boxes);
// The box of node (an element), made with those of its ancestors when not
// known yet; *box is held by boxes (null on failure). The caller holds the
// document's read lock. 5122 for a node that is not an element or lies
// deeper than 4096 elements; 1 out of memory; errors of the cascade.
[[nodiscard]] ErrorNumber NodeBoxes_get(NodeBoxes* boxes, Umo_Node* node, LayoutBox** box);

// The box of node as above, with one reference for the caller (null for a
// null node, or on failure), detached from its ancestors' boxes: it holds
// no parent and stays valid on its own. The style sheets are entered (and
// a rule index older than a change of a sheet dropped) while the boxes are
// made. The document layer's Umo_Node_findLayoutBox; the caller holds the
// document's read lock. 5122 for a node that is not an element or lies
// deeper than 4096 elements; 1 out of memory; errors of the cascade.
[[nodiscard]] ErrorNumber Layout_findNodeBox(Umo_Document* document, Umo_Node* node, LayoutBox** box);
