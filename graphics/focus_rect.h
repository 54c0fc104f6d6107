// Focus rectangle lists: the boxes a focused item covers, pruning to the
// boxes connected to one item, and the outline around their union.
#pragma once

#include <cstdint>

#include "graphics/gfx.h"
#include "graphics/path.h"

// One entry of the chain; the list is addressed by its first entry, which
// lives as long as the list. Coordinates are 16.16 page units, y upward.
struct FocusRectList {
    std::int32_t x0, y0, x1, y1;
    FocusRectList* next;
    FocusRectList* previous;
    std::uint32_t mark;  // work flag of the algorithms
    std::uint32_t used;  // 1 when the entry holds a rectangle (only the first can be unused)
    std::uint32_t kind;  // the caller's tag
};

// Called for each used entry; a non-zero result stops the walk.
using FocusRectCallback = std::int32_t (*)(FocusRectList* entry, std::uint32_t kind, void* argument,
                                           std::uint32_t used);

// *list = one zeroed, unused entry. 16 for a null list pointer, 1 when out
// of memory (*list null).
[[nodiscard]] ErrorNumber FocusRectList_create(FocusRectList** list);
// Frees every entry after the first and marks the first unused.
void FocusRectList_clear(FocusRectList** list);
// Clears, frees the first entry and sets *list to null; null accepted.
void FocusRectList_free(FocusRectList** list);
// Fills the first entry when unused, else appends an entry. 1 when out of
// memory, 16 for a null list.
[[nodiscard]] ErrorNumber FocusRectList_add(FocusRectList* list, std::uint32_t kind, std::int32_t x0, std::int32_t y0,
                                            std::int32_t x1, std::int32_t y1);
// The union box of all entries, starting from the first entry's rectangle;
// zeros for a null list.
void FocusRectList_bounds(const FocusRectList* list, GfxRect* bounds);
// Calls callback for each used entry in order until one returns non-zero,
// and returns that value (0 for a null list or callback).
std::int32_t FocusRectList_forEach(FocusRectList* list, FocusRectCallback callback, void* argument);
// Keeps only the entries of the kind and those that touch them directly or
// through other kept entries; nothing changes when no entry has the kind.
void FocusRectList_keepConnected(FocusRectList** list, std::uint32_t kind);
// The closed outline of the union (counter-clockwise, y upward) as a new
// path of resolution 0x10000 owned by the caller, or null for an empty list.
// When the walk does not close within its limits the union box is used. 1
// when out of memory (*path null).
[[nodiscard]] ErrorNumber FocusRectList_outline(const FocusRectList* list, GfxPath** path);
