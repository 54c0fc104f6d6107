// Boxes of nodes computed outside a pass, as the pass computes them.
#include "engine/layout/node_box.h"

#include "engine/document/node.h"
#include "engine/layout/layout.h"
#include "engine/layout/layout_box.h"
#include "engine/layout/style_getters.h"
#include "engine/layout/table_layout.h"
#include "platform/heap.h"

namespace {

// Elements deeper than this give no box: layout refuses far shallower ones.
constexpr std::uint32_t maxDepth = 4096;

LayoutBox* find(const NodeBoxes* b, Umo_Node* node)
{
    for (std::uint32_t i = b->count; i > 0; --i)
        if (b->entries[i - 1].node == node)
            return b->entries[i - 1].box;
    return nullptr;
}

// Takes over one reference of box (released on failure).
ErrorNumber add(NodeBoxes* b, Umo_Node* node, LayoutBox* box)
{
    if (b->count == b->capacity) {
        std::uint32_t grown = b->capacity == 0 ? 16 : b->capacity * 2;
        auto* p = static_cast<NodeBoxes::Entry*>(Heap_realloc(b->entries, grown * sizeof(NodeBoxes::Entry)));
        if (p == nullptr) {
            LayoutBox_release(box);
            return Err_outOfMemory;
        }
        b->entries = p;
        b->capacity = grown;
    }
    b->entries[b->count++] = NodeBoxes::Entry{node, box};
    return Err_none;
}

bool isTable(const LayoutBox* box)
{
    std::uint32_t display = LayoutBox_getKeyword(box, UmoProp_display);
    return display == UmoKw_table || display == UmoKw_inlineTable;
}

// Whether an element comes before node among its siblings.
bool hasElementBefore(Umo_Node* node)
{
    for (Umo_Node* s = Umo_Node_previousLink(node); s != nullptr; s = Umo_Node_previousLink(s))
        if (Umo_Node_isGroup(s))
            return true;
    return false;
}

// The root's box as a pass gives it to flow (one of the root's children;
// null: after the last): the reflow flag when the engine lays the document
// out reflowed, and the root's style nodes that come before flow applied
// in order. A pass in pages sets the flag before it applies them, the
// continuous view after.
ErrorNumber rootBox(Umo_Document* document, Umo_Node* root, Umo_Node* flow, LayoutBox** out)
{
    *out = nullptr;
    LayoutBox* box = nullptr;
    ERR_TRY(LayoutBox_create(document, &box, nullptr, root));
    std::int32_t width = 0;
    std::uint32_t mode = Layout_reflowMode(document, &width);
    constexpr std::uint32_t continuousMode = 3;
    if (mode != 0 && mode != continuousMode)
        LayoutBox_setFlags(box, LayoutBoxFlag_reflow);
    ErrorNumber e = Err_none;
    for (Umo_Node* c = Umo_Node_firstChildLink(root); e == Err_none && c != nullptr && c != flow;
         c = Umo_Node_nextLink(c)) {
        if (Umo_Node_getType(c) == Umo_Node_style)
            e = LayoutBox_setProperty(box, Umo_Node_propertyPayload(c));
    }
    if (e != Err_none) {
        LayoutBox_release(box);
        return e;
    }
    if (mode == continuousMode)
        LayoutBox_setFlags(box, LayoutBoxFlag_reflow);
    *out = box;
    return Err_none;
}

// Counts node as its parent's first child (the parent box's flag bit 1)
// only when no element comes before it, as in a pass, where each element
// child's box clears the flag.
void markFirstChild(LayoutBox* parentBox, Umo_Node* node)
{
    if (hasElementBefore(node))
        parentBox->flags &= static_cast<std::uint16_t>(~LayoutBoxFlag_noChildYet);
    else
        parentBox->flags |= LayoutBoxFlag_noChildYet;
}

// The box the grid of table (whose box is tableBox) gives cell, with one
// reference for the caller; null when the grid has no such cell.
ErrorNumber gridCellBox(Umo_Document* document, Umo_Node* table, LayoutBox* tableBox, Umo_Node* cell,
                        LayoutBox** out)
{
    *out = nullptr;
    TableGrid grid{};
    ERR_TRY(Table_cellBoxes(document, table, tableBox, &grid));
    for (std::int32_t k = 0; k < grid.cellCount && *out == nullptr; ++k) {
        if (grid.cells[k].node == cell) {
            LayoutBox_addRef(grid.cells[k].box);
            *out = grid.cells[k].box;
        }
    }
    TableGrid_free(&grid);
    return Err_none;
}

// A table cell takes the box its table's grid gives it (its column's
// style merged in): the grid of the nearest table above it gives every
// cell of that table its box at once.
ErrorNumber cellFromGrid(NodeBoxes* b, Umo_Node* cell)
{
    Umo_Node* table = nullptr;
    for (Umo_Node* a = Umo_Node_parentLink(cell); a != nullptr && table == nullptr; a = Umo_Node_parentLink(a)) {
        LayoutBox* box = find(b, a);
        if (box != nullptr && isTable(box))
            table = a;
    }
    if (table == nullptr)
        return Err_none;
    TableGrid grid{};
    ERR_TRY(Table_cellBoxes(b->document, table, find(b, table), &grid));
    ErrorNumber e = Err_none;
    for (std::int32_t k = 0; k < grid.cellCount && e == Err_none; ++k) {
        const TableCell& c = grid.cells[k];
        LayoutBox_addRef(c.box);
        // The cell made plainly (the one that asked) takes the grid's box:
        // nothing below it has been made yet.
        NodeBoxes::Entry* known = nullptr;
        for (std::uint32_t i = 0; i < b->count && known == nullptr; ++i)
            if (b->entries[i].node == c.node)
                known = &b->entries[i];
        if (known != nullptr) {
            LayoutBox_release(known->box);
            known->box = c.box;
        } else {
            e = add(b, c.node, c.box);
        }
    }
    TableGrid_free(&grid);
    return e;
}

// Makes the box of node from its parent's (known).
ErrorNumber make(NodeBoxes* b, Umo_Node* node)
{
    Umo_Node* parent = Umo_Node_parentLink(node);
    LayoutBox* box = nullptr;
    if (parent == nullptr) {
        ERR_TRY(rootBox(b->document, node, nullptr, &box));
        return add(b, node, box);
    }
    LayoutBox* parentBox = find(b, parent);
    if (Umo_Node_parentLink(parent) == nullptr) {
        // A flow: the root's box as the pass gives it to this flow.
        LayoutBox* root = nullptr;
        ERR_TRY(rootBox(b->document, parent, node, &root));
        markFirstChild(root, node);
        ErrorNumber e = LayoutBox_create(b->document, &box, root, node);
        LayoutBox_release(root);
        ERR_TRY(e);
        return add(b, node, box);
    }
    markFirstChild(parentBox, node);
    ERR_TRY(LayoutBox_create(b->document, &box, parentBox, node));
    bool cell = LayoutBox_getKeyword(box, UmoProp_display) == UmoKw_tableCell;
    ERR_TRY(add(b, node, box));
    return cell ? cellFromGrid(b, node) : Err_none;
}

}  // namespace

void NodeBoxes_init(NodeBoxes* boxes, Umo_Document* document)
{
    *boxes = NodeBoxes{};
    boxes->document = document;
}

void NodeBoxes_free(NodeBoxes* boxes)
{
    if (boxes == nullptr)
        return;
    for (std::uint32_t i = 0; i < boxes->count; ++i)
        LayoutBox_release(boxes->entries[i].box);
    Heap_free(boxes->entries);
    *boxes = NodeBoxes{};
}

ErrorNumber NodeBoxes_get(NodeBoxes* boxes, Umo_Node* node, LayoutBox** box)
{
    *box = nullptr;
    if (node == nullptr || !Umo_Node_isGroup(node))
        return Err_layoutNotElement;
    if ((*box = find(boxes, node)) != nullptr)
        return Err_none;
    // The ancestors not known yet, nearest first.
    Umo_Node** chain = nullptr;
    std::uint32_t depth = 0, capacity = 0;
    ErrorNumber e = Err_none;
    for (Umo_Node* n = node; n != nullptr && find(boxes, n) == nullptr; n = Umo_Node_parentLink(n)) {
        if (depth == maxDepth) {
            e = Err_layoutNotElement;
            break;
        }
        if (depth == capacity) {
            capacity = capacity == 0 ? 32 : capacity * 2;
            auto* p = static_cast<Umo_Node**>(Heap_realloc(chain, capacity * sizeof(Umo_Node*)));
            if (p == nullptr) {
                e = Err_outOfMemory;
                break;
            }
            chain = p;
        }
        chain[depth++] = n;
    }
    for (std::uint32_t i = depth; e == Err_none && i > 0; --i) {
        // A cell of a table met higher up may be known already.
        if (find(boxes, chain[i - 1]) == nullptr)
            e = make(boxes, chain[i - 1]);
    }
    Heap_free(chain);
    ERR_TRY(e);
    *box = find(boxes, node);
    return *box != nullptr ? Err_none : Err_layoutNotElement;
}

ErrorNumber Layout_findNodeBox(Umo_Document* document, Umo_Node* node, LayoutBox** box)
{
    *box = nullptr;
    if (node == nullptr)
        return Err_none;
    if (!Umo_Node_isGroup(node))
        return Err_layoutNotElement;
    // The node and its ancestors, root first.
    std::uint32_t depth = 0;
    for (Umo_Node* n = node; n != nullptr && depth <= maxDepth; n = Umo_Node_parentLink(n))
        ++depth;
    if (depth > maxDepth)
        return Err_layoutNotElement;
    auto* chain = static_cast<Umo_Node**>(Heap_alloc(depth * sizeof(Umo_Node*)));
    if (chain == nullptr)
        return Err_outOfMemory;
    std::uint32_t i = depth;
    for (Umo_Node* n = node; n != nullptr; n = Umo_Node_parentLink(n))
        chain[--i] = n;
    // The sheets stay as they are while the boxes are made, and a rule
    // index older than a change of a sheet is not used; the sheets' marks
    // stay for the next pass.
    ErrorNumber e = LayoutStyles_prepare(document, nullptr);
    if (e != Err_none) {
        Heap_free(chain);
        return e;
    }
    // Each box is made from the one before and then detached from it, so
    // the box handed out holds no chain of ancestors. The nearest table's
    // box stays for the cells below it, which take the boxes its grid gives
    // them (their columns' styles merged in).
    LayoutBox* previous = nullptr;
    Umo_Node* table = nullptr;
    LayoutBox* tableBox = nullptr;
    for (i = 0; i < depth && e == Err_none; ++i) {
        Umo_Node* n = chain[i];
        LayoutBox* next = nullptr;
        if (i == 0) {
            e = rootBox(document, n, depth > 1 ? chain[1] : nullptr, &next);
        } else {
            markFirstChild(previous, n);
            e = LayoutBox_create(document, &next, previous, n);
            if (e == Err_none && tableBox != nullptr &&
                LayoutBox_getKeyword(next, UmoProp_display) == UmoKw_tableCell) {
                LayoutBox* cell = nullptr;
                e = gridCellBox(document, table, tableBox, n, &cell);
                if (cell != nullptr) {
                    LayoutBox_release(next);
                    next = cell;
                }
            }
        }
        if (e == Err_none)
            e = LayoutBox_detachParent(next);
        LayoutBox_release(previous);
        previous = next;
        if (e == Err_none && isTable(next)) {
            LayoutBox_release(tableBox);
            LayoutBox_addRef(next);
            table = n;
            tableBox = next;
        }
    }
    LayoutBox_release(tableBox);
    LayoutStyles_release(document);
    Heap_free(chain);
    if (e != Err_none) {
        LayoutBox_release(previous);
        return e;
    }
    *box = previous;
    return Err_none;
}
