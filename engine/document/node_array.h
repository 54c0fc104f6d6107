// Node arrays: growable lists of nodes of one document, each listed node
// holding one node reference taken when it was added, so that a listed node
// stays valid (though it may have left the tree) until the array is freed.
// An array has no lock of its own: its owner uses it from one thread at a
// time and holds whatever lock its own data needs.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct Umo_Document;
struct Umo_Node;

struct NodeArray {
    Umo_Node** items;  // null while capacity is 0
    std::uint32_t count;
    std::uint32_t capacity;
};

// All three words zero.
void NodeArray_init(NodeArray* array);
// Takes a reference on node and appends it: a block of 16 nodes for the
// first, twice the capacity when full. 1 when the block cannot grow
// (nothing appended); 1550 when the node is being destroyed (not appended;
// a block grown for it stays grown).
[[nodiscard]] ErrorNumber NodeArray_append(Umo_Document* document, NodeArray* array, Umo_Node* node);
// Whether node is listed (searched from the last entry back).
bool NodeArray_contains(const NodeArray* array, const Umo_Node* node);
// Swaps a listed node into index (an index at or past the count: the last
// place); a node not listed leaves the array as it is.
void NodeArray_moveTo(NodeArray* array, const Umo_Node* node, std::uint32_t index);
// Releases the reference of every entry, the last first (none when
// document is null), frees the block and leaves the array empty. Null
// accepted.
void NodeArray_free(Umo_Document* document, NodeArray* array);

// Makes destination an independent copy of source, with its own references
// (taken under the read lock); capacity equals the source's count. On a
// failure (1, or 1550 for a node being destroyed) destination is empty.
[[nodiscard]] ErrorNumber NodeArray_copy(Umo_Document* document, const NodeArray* source, NodeArray* destination);
// Fills a fresh array with every element of tag in the document, each after
// the matching elements inside it (document order for elements that do not
// nest, such as frames). The caller frees the array, also on failure, when
// it holds what was found before the failure.
[[nodiscard]] ErrorNumber NodeArray_collectByTag(Umo_Document* document, std::uint32_t tag, NodeArray* array);

// A node array on the heap (made by NodeArray_create) with its nodes:
// NodeArray_free, then the record. Null accepted. The document's page
// state keeps one, its focus candidates, which goes with the document.
void Umo_NodeArray_destroy(Umo_Document* document, NodeArray* array);
// An empty node array on the heap; null when out of memory.
NodeArray* NodeArray_create();
