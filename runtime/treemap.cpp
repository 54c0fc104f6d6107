// Red-black tree map: insertion with rebalancing, lookup and destruction.
#include "runtime/treemap.h"

#include "platform/heap.h"

namespace {

// Keeps keys in compare order in a balanced binary tree framed by two black sentinel nodes, so
// walks end at nil instead of testing for null. TreeMap_create sets up both sentinels, which the
// other calls rely on. TreeMap_insert hangs a red node at the bottom, then insertFixup recolours
// and rotates upwards until no red node has a red parent. TreeMap_find follows the same
// comparisons down, and TreeMap_destroy passes the stored items to the caller's free functions. On
// a locked map these three calls take the map's lock.
constexpr int k_red = 1;
constexpr int k_black = 0;

TreeMapNode* newNode(TreeMapNode* nil, void* key, void* value, int colour)
{
    auto* node = static_cast<TreeMapNode*>(Heap_alloc(sizeof(TreeMapNode)));
    if (node == nullptr)
        return nullptr;
    node->key = key;
    node->value = value;
    // With no nil yet, the node being made is nil itself, so its links point back to it.
    node->left = nil != nullptr ? nil : node;
    node->right = nil != nullptr ? nil : node;
    node->parent = nil != nullptr ? nil : node;
    node->colour = colour;
    return node;
}

// Rotations keep the root sentinel as the parent of the real root: it is an
// ordinary node whose left child is the root, so no special case is needed.
void rotateLeft(TreeMap* map, TreeMapNode* x)
{
    // The right child must be a real node. For 10 with right child 20, whose left child is 15, 20
    // moves up, 10 becomes its left child and 15 becomes 10's right child, so the order 10, 15, 20
    // holds.
    TreeMapNode* y = x->right;
    x->right = y->left;
    if (y->left != map->nil)
        y->left->parent = x;
    y->parent = x->parent;
    if (x == x->parent->left)
        x->parent->left = y;
    else
        x->parent->right = y;
    y->left = x;
    x->parent = y;
}

void rotateRight(TreeMap* map, TreeMapNode* y)
{
    TreeMapNode* x = y->left;
    y->left = x->right;
    if (x->right != map->nil)
        x->right->parent = y;
    x->parent = y->parent;
    if (y == y->parent->left)
        y->parent->left = x;
    else
        y->parent->right = x;
    x->right = y;
    y->parent = x;
}

void insertFixup(TreeMap* map, TreeMapNode* z)
{
    // A red parent is never the real root, which every insertion leaves black, so grand is a real
    // node. Adding 10, 20, 30 turns 20 black and 10 red and rotates left, putting 20 on top.
    // Adding 40 then finds red uncle 10: 10 and 30 turn black, 20 turns red and the check moves up
    // to it.
    while (z->parent->colour == k_red) {
        TreeMapNode* parent = z->parent;
        TreeMapNode* grand = parent->parent;
        if (parent == grand->left) {
            TreeMapNode* uncle = grand->right;
            if (uncle->colour == k_red) {
                parent->colour = k_black;
                uncle->colour = k_black;
                grand->colour = k_red;
                z = grand;
            } else {
                // An inner grandchild is first turned into an outer one. The local parent is then
                // z itself, so the steps below read z->parent afresh.
                if (z == parent->right) {
                    z = parent;
                    rotateLeft(map, z);
                }
                z->parent->colour = k_black;
                z->parent->parent->colour = k_red;
                rotateRight(map, z->parent->parent);
            }
        } else {
            TreeMapNode* uncle = grand->left;
            if (uncle->colour == k_red) {
                parent->colour = k_black;
                uncle->colour = k_black;
                grand->colour = k_red;
                z = grand;
            } else {
                if (z == parent->left) {
                    z = parent;
                    rotateRight(map, z);
                }
                z->parent->colour = k_black;
                z->parent->parent->colour = k_red;
                rotateLeft(map, z->parent->parent);
            }
        }
    }
    // The loop can leave the real root red, as can a first insertion, which skips the loop.
    map->root->left->colour = k_black;
}

// Post-order without recursion: descend, free a node once both subtrees are
// gone. The tree is consumed, so parent links lead the way back up.
void freeTree(TreeMap* map, TreeMapNode* node)
{
    TreeMapNode* nil = map->nil;
    while (node != nil) {
        if (node->left != nil) {
            node = node->left;
            continue;
        }
        if (node->right != nil) {
            node = node->right;
            continue;
        }
        TreeMapNode* parent = node->parent;
        // The emptied child link must be cut, or the loop would descend into the freed node again.
        // Reaching the root sentinel ends the walk.
        if (parent != nil && parent != map->root) {
            if (parent->left == node)
                parent->left = nil;
            else
                parent->right = nil;
        } else {
            parent = nil;
        }
        if (map->keyFree != nullptr)
            map->keyFree(node->key);
        map->valueFree(node->value);
        Heap_free(node);
        node = parent;
    }
}

}  // namespace

ErrorNumber TreeMap_create(EngineContext* ctx, TreeMapCompareFn compare, TreeMapFreeFn keyFree,
                           TreeMapFreeFn valueFree, int locked, TreeMap** map)
{
    if (map == nullptr)
        return Err_nullArgument;
    *map = nullptr;
    if (compare == nullptr || valueFree == nullptr)
        return Err_nullArgument;
    auto* m = static_cast<TreeMap*>(Heap_calloc(1, sizeof(TreeMap)));
    if (m == nullptr)
        return Err_outOfMemory;
    m->compare = compare;
    m->keyFree = keyFree;
    m->valueFree = valueFree;
    m->nil = newNode(nullptr, nullptr, nullptr, k_black);
    // Root stays null if either allocation fails, so one test covers both.
    m->root = m->nil != nullptr ? newNode(m->nil, nullptr, nullptr, k_black) : nullptr;
    if (m->root == nullptr) {
        Heap_free(m->nil);
        Heap_free(m);
        return Err_outOfMemory;
    }
    m->locked = locked;
    if (locked != 0) {
        ErrorNumber err = PalLock_init(ctx, &m->lock);
        if (err != 0) {
            Heap_free(m->root);
            Heap_free(m->nil);
            Heap_free(m);
            return err;
        }
    }
    *map = m;
    return 0;
}

ErrorNumber TreeMap_insert(TreeMap* map, void* key, void* value)
{
    if (map == nullptr || key == nullptr)
        return Err_nullArgument;
    PalLock* lock = map->locked != 0 ? &map->lock : nullptr;
    PalLockGuard guard(lock);
    // On failure the key and value are neither stored nor freed, so they stay with the caller.
    TreeMapNode* z = newNode(map->nil, key, value, k_red);
    if (z == nullptr)
        return Err_outOfMemory;
    TreeMapNode* parent = map->root;
    TreeMapNode* at = map->root->left;
    bool left = true;
    while (at != map->nil) {
        parent = at;
        // Equal keys go right.
        left = map->compare(at->key, key) > 0;
        at = left ? at->left : at->right;
    }
    z->parent = parent;
    if (left)
        parent->left = z;
    else
        parent->right = z;
    insertFixup(map, z);
    map->count++;
    return 0;
}

ErrorNumber TreeMap_find(TreeMap* map, const void* key, void** value)
{
    if (value != nullptr)
        *value = nullptr;
    if (map == nullptr || key == nullptr || value == nullptr)
        return Err_nullArgument;
    PalLock* lock = map->locked != 0 ? &map->lock : nullptr;
    PalLockGuard guard(lock);
    TreeMapNode* at = map->root->left;
    while (at != map->nil) {
        // Among equal keys, the one met first on the way down is returned; rotations can change
        // which that is.
        int c = map->compare(at->key, key);
        if (c == 0) {
            *value = at->value;
            return 0;
        }
        at = c > 0 ? at->left : at->right;
    }
    return Err_notFound;
}

ErrorNumber TreeMap_destroy(TreeMap* map)
{
    if (map == nullptr)
        return Err_nullArgument;
    PalLock* lock = map->locked != 0 ? &map->lock : nullptr;
    PalLock_enter(lock);
    freeTree(map, map->root->left);
    // The sentinels hold no key or value, so they bypass the free functions.
    Heap_free(map->root);
    Heap_free(map->nil);
    PalLock_leave(lock);
    PalLock_destroy(lock);
    // The lock lives inside the map, so the map's memory goes last.
    Heap_free(map);
    return 0;
}
