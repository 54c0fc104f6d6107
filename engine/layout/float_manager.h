// The free space of a frame as maximal free rectangles: what floats, images,
// blocks and headers occupy is cut out, and line and float layout ask for the
// free rectangles top to bottom, from the left or from the right.
#pragma once

#include <cstdint>

#include "platform/error.h"
#include "runtime/rect.h"

struct FloatManager {
    Rect area;                 // the frame area (16.16 inches, y upward)
    Rect usable;               // the area less the margins
    Rect used;                 // union of the occupied rectangles, clipped to the area; empty when x0 >= x1
    Rect** rects;              // free rectangles, one block each; slots may be null until the next sort
    std::uint32_t capacity;
    std::uint32_t count;       // slots in use
    std::uint32_t sorted;
    std::uint32_t direction;   // of the last sort: 1 from the left, 2 from the right
    std::int32_t handedOut;    // iteration: rectangles handed out
    std::int32_t topGroup;     // iteration: size of the top group, -1 to be computed
    std::int32_t lastPick;     // iteration: index of the last pick in the top group, -1 none
    Rect out;                  // iteration: the rectangle handed out, clipped to the usable area
    std::uint32_t frameEmpty;  // 1 until the first occupation
    std::uint32_t sortedCount; // slots in the direction's order since the last sort (the rest were added after)
};

enum : std::uint32_t {
    FloatDirection_left = 1,
    FloatDirection_right = 2,
};

// The rectangle of the whole plane that a new manager starts with.
constexpr std::int32_t FloatManager_planeMin = -1431655764;
constexpr std::int32_t FloatManager_planeMax = 1431655764;

// A manager for the frame area with the whole plane free. 1 out of memory.
[[nodiscard]] ErrorNumber FloatManager_create(const Rect* area, FloatManager** out);
// Frees the rectangles and the record; null accepted.
void FloatManager_free(FloatManager* manager);
const Rect* FloatManager_area(const FloatManager* manager);
std::int32_t FloatManager_usableWidth(const FloatManager* manager);
void FloatManager_usedBounds(const FloatManager* manager, const Rect** out);
void FloatManager_setEmpty(FloatManager* manager, int flag);
int FloatManager_isEmpty(const FloatManager* manager);
// Whether the manager is in the state FloatManager_create(area) gives: no
// occupation, margin, iteration or sort left a trace (a manager reused for
// one free space after another, as a table's cells are).
bool FloatManager_isFresh(const FloatManager* manager, const Rect* area);
// Margins together wider than 0.95 of the area give up the excess half from
// each side.
void FloatManager_setMargins(FloatManager* manager, std::int32_t left, std::int32_t right, std::int32_t top,
                             std::int32_t bottom);
void FloatManager_getMargins(const FloatManager* manager, std::int32_t* left, std::int32_t* right, std::int32_t* top,
                             std::int32_t* bottom);
// Cuts o out of every free rectangle it overlaps. 1 out of memory.
[[nodiscard]] ErrorNumber FloatManager_occupy(FloatManager* manager, const Rect* o);
// The first free rectangle in the direction's order (clipped to the usable
// area, owned by the manager until the next call), or null.
void FloatManager_first(FloatManager* manager, const Rect** out, std::uint32_t direction);
void FloatManager_next(FloatManager* manager, const Rect** out);
// 1 when a free rectangle still to come reaches as high as the box and lies
// wholly beside it (right of it from the left, left of it from the right).
int FloatManager_hasSpaceBeside(const FloatManager* manager, const Rect* box);
// Occupies everything above the highest free space that reaches the area's
// left edge (side 0), right edge (1) or both (other values). 1 out of memory.
[[nodiscard]] ErrorNumber FloatManager_clear(FloatManager* manager, int side);
// Frees the first free rectangle and closes the gap.
void FloatManager_dropFirst(FloatManager* manager);
