// The layout record of a group node: what table layout keeps on an element
// between its steps, reached through the node's layout link
// (Umo_Node_getLayout / Umo_Node_setLayout). A table keeps its column
// styles there. (A cell's measured widths stay in the table's grid.)
//
// Records are made while the document is laid out, which may happen on
// more than one thread at once under the document's read lock (the
// manager's pass and a continuous view laying a deferred block out), so
// making, dropping and replacing the entries go through one lock. A record
// lives until its node is destroyed (the layout hook frees it) or it is
// dropped: once a table has been laid out or measured, the records of the
// elements inside it are dropped (Table_releaseRecords); a table keeps its
// own.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct ItemList;
struct LayoutBox;
struct RenderItem;
struct Umo_Document;
struct Umo_Node;

// One entry: a style with one reference, and flags.
struct LayoutNodeEntry {
    LayoutBox* box;
    std::uint32_t flags;
};

// Entry flags of a table's column styles.
enum : std::uint32_t {
    LayoutNodeEntry_firstOfGroup = 1,  // the first slot of a column group
    LayoutNodeEntry_lastOfGroup = 2,   // the last slot made by a group's columns
};

struct LayoutNodeRecord {
    RenderItem* boxItem;                 // owned; null none
    ItemList* lists[3];                  // owned (with their items); null none
    void* buffer;                        // heap block; null none
    LayoutNodeEntry* entries;            // heap array of count entries
    std::uint32_t count;
};

// The record of node, made (empty lists, no buffer, no entries) when it has
// none; null for a node that is not a group. 1 out of memory. The pointer
// stays valid only while no other layout of the document runs (one may
// drop the record): layout itself goes through the functions below.
[[nodiscard]] ErrorNumber LayoutNodeRecord_ensure(Umo_Document* document, Umo_Node* node,
                                                  LayoutNodeRecord** out);
// The record of node, or null (valid as LayoutNodeRecord_ensure's).
LayoutNodeRecord* LayoutNodeRecord_get(Umo_Node* node);
// Unlinks node's record (under the lock) and frees it. Layout drops the
// records inside a table it is done with while another layout of the
// document may run: every read and write of a record by layout takes the
// lock and keeps no pointer to it.
void LayoutNodeRecord_drop(Umo_Document* document, Umo_Node* node);
// LayoutNodeRecord_drop for every group below node (node's own stays).
void LayoutNodeRecord_dropBelow(Umo_Node* node);
// Frees a record: releases every entry's style, frees the buffer, the three
// lists with their items and the box item. Null accepted.
void LayoutNodeRecord_free(LayoutNodeRecord* record);
// Frees an item list with every item in it. Null accepted.
void LayoutNodeRecord_freeList(ItemList* list);
// Gives node's record the entries (count of them, a heap array whose styles
// hold one reference each), taking them over: the caller no longer touches
// those styles. The entries the record held before are released. On
// failure (1 out of memory) the entries are released.
[[nodiscard]] ErrorNumber LayoutNodeRecord_setEntries(Umo_Document* document, Umo_Node* node,
                                                      LayoutNodeEntry* entries, std::uint32_t count);
// Reads property id of the style of entry index of node's record as
// LayoutBox_getProperty does (type 0 when there is no such entry); *flags
// (null accepted) gets the entry's flags. The styles are read under the
// records' lock and never leave it: a later build may replace them.
void LayoutNodeRecord_entryProperty(Umo_Node* node, std::uint32_t index, std::uint32_t id, std::uint32_t* type,
                                    std::intptr_t value[2], std::uint32_t* flags = nullptr);
// The number of entries of node's record.
std::uint32_t LayoutNodeRecord_entryCount(Umo_Node* node);
// Releases the styles of count entries and frees the array. Null accepted.
void LayoutNodeEntry_freeArray(LayoutNodeEntry* entries, std::uint32_t count);
