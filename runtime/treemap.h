// Red-black tree map from opaque keys to opaque values, with caller-given
// compare and free functions and an optional built-in lock.
#pragma once

#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/pal_thread.h"

// 0 when equal, positive when a sorts after b.
using TreeMapCompareFn = int (*)(const void* a, const void* b);
using TreeMapFreeFn = void (*)(void* item);

struct TreeMapNode {
    void* key;
    void* value;
    TreeMapNode* left;
    TreeMapNode* right;
    TreeMapNode* parent;
    int colour;  // 1 red, 0 black
};

struct TreeMap {
    TreeMapCompareFn compare;
    TreeMapFreeFn keyFree;     // optional
    TreeMapFreeFn valueFree;   // required
    TreeMapNode* root;         // sentinel whose left child is the real root
    TreeMapNode* nil;          // sentinel leaf shared by all nodes
    std::uint32_t count;
    int locked;                // non-zero: lock guards insert, find and destroy
    PalLock lock;              // initialised only when locked
};

// Creates an empty map. 16 when compare, valueFree or map is null; 1 when
// out of memory; the lock's error (37) when locked and it cannot be made.
[[nodiscard]] ErrorNumber TreeMap_create(EngineContext* ctx, TreeMapCompareFn compare, TreeMapFreeFn keyFree,
                                         TreeMapFreeFn valueFree, int locked, TreeMap** map);
// Adds a node; an equal key is not replaced (a second node is added), so
// callers look the key up first. The map owns key and value from now on.
// 1 when out of memory, 16 for a null map or key.
[[nodiscard]] ErrorNumber TreeMap_insert(TreeMap* map, void* key, void* value);
// 0 with the value, or 19 with null when absent; 16 for a null map, key or
// result. The value stays owned by the map; its owner protects its use.
[[nodiscard]] ErrorNumber TreeMap_find(TreeMap* map, const void* key, void** value);
// Frees every node (keyFree then valueFree), the sentinels, the lock and the
// map. 16 for a null map.
ErrorNumber TreeMap_destroy(TreeMap* map);
