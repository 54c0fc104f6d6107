// Test support for the layout pieces: item classes whose bounds follow a
// natural size and the transform, hand-built node trees with element styles,
// and a counting heap hook.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/style.h"
#include "engine/layout/layout_box.h"
#include "engine/layout/layout_item.h"
#include "graphics/bitmap.h"
#include "graphics/transform.h"
#include "platform/heap.h"

namespace layouttest {

constexpr std::int32_t inch = 0x10000;

// A test reference record: its picture's natural size in 16.16 inches; the
// picture (96 pixels to the inch) is made on first use.
struct ImageRecord {
    std::int32_t width, height;
    GfxBitmap* bitmap = nullptr;
    ~ImageRecord() { GfxBitmap_release(bitmap); }
};

// The layout service slot that gives a reference record's picture.
inline ErrorNumber referencePicture(void* record, std::intptr_t, GfxBitmap** out, std::uint32_t* resolution)
{
    auto* r = static_cast<ImageRecord*>(record);
    if (r == nullptr)
        return Err_layoutNoItem;
    if (r->bitmap == nullptr)
        ERR_TRY(GfxBitmap_create(&r->bitmap, r->width * 96 / inch, r->height * 96 / inch, PixelFormat_rgba32, 96));
    *out = r->bitmap;
    *resolution = 96;
    return Err_none;
}

// A box item with a placed box.
inline RenderItem* boxItem(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1)
{
    auto* item = LayoutItem_new<BoxItem>(&BoxItem_class);
    item->header.box = Rect{x0, y0, x1, y1};
    return &item->header;
}

// A text item over text (not owned) in font.
inline RenderItem* textItem(const char16_t* text, std::uint32_t length, const TextFont* font)
{
    auto* item = LayoutItem_new<TextItem>(&TextItem_class);
    item->text = text;
    item->length = length;
    item->font = font;
    return &item->header;
}

// Node trees built by hand (no document): every node and rule lives until
// the builder goes.
class Tree {
public:
    ~Tree()
    {
        for (void* p : blocks_)
            std::free(p);
    }

    Umo_Node* element(Umo_Node* parent = nullptr)
    {
        auto* g = alloc<Umo_GroupNode>(sizeof(Umo_GroupNode));
        g->header.flags.store(Umo_Node_group);
        link(parent, &g->header);
        return &g->header;
    }
    Umo_Node* text(Umo_Node* parent, const char16_t* s)
    {
        std::size_t n = std::char_traits<char16_t>::length(s);
        auto* t = alloc<Umo_TextNode>(sizeof(Umo_TextNode) + (n + 1) * sizeof(char16_t));
        t->header.flags.store(Umo_Node_text);
        t->chars = t->storage;
        t->length = static_cast<std::uint32_t>(n);
        std::memcpy(t->storage, s, n * sizeof(char16_t));
        link(parent, &t->header);
        return &t->header;
    }
    Umo_Node* styleNode(Umo_Node* parent, std::uint32_t id, std::uint16_t type, std::intptr_t data0 = 0)
    {
        auto* s = alloc<Umo_StyleNode>(sizeof(Umo_StyleNode));
        s->header.flags.store(Umo_Node_style);
        s->property = Umo_PropertyValue{id, type, 0, {data0, 0}};
        link(parent, &s->header);
        return &s->header;
    }
    Umo_Node* reference(Umo_Node* parent, ImageRecord* record)
    {
        auto* r = alloc<Umo_ReferenceNode>(sizeof(Umo_ReferenceNode));
        r->header.flags.store(Umo_Node_reference);
        r->record = record;
        link(parent, &r->header);
        return &r->header;
    }
    // Sets a property in the element's style rule (rule slot 2).
    void set(Umo_Node* element, std::uint32_t id, std::uint16_t type, std::intptr_t data0 = 0)
    {
        auto* g = reinterpret_cast<Umo_GroupNode*>(element);
        if (g->extras == nullptr)
            g->extras = alloc<Umo_GroupExtras>(sizeof(Umo_GroupExtras));
        Umo_Rule*& rule = g->extras->ruleSlot[2];
        if (rule == nullptr)
            rule = alloc<Umo_Rule>(sizeof(Umo_Rule));
        auto* p = alloc<Umo_Property>(sizeof(Umo_Property));
        *p = Umo_Property{id, type, 0, data0, 0, nullptr};
        if (rule->lastProperty != nullptr)
            rule->lastProperty->next = p;
        else
            rule->firstProperty = p;
        rule->lastProperty = p;
    }

private:
    template <typename T>
    T* alloc(std::size_t n)
    {
        void* p = std::calloc(1, n);
        blocks_.push_back(p);
        return static_cast<T*>(p);
    }
    static void link(Umo_Node* parent, Umo_Node* child)
    {
        if (parent == nullptr)
            return;
        auto* g = reinterpret_cast<Umo_GroupNode*>(parent);
        child->parent = parent;
        if (g->lastChild != nullptr)
            g->lastChild->next = child;
        else
            g->firstChild = child;
        g->lastChild = child;
    }
    std::vector<void*> blocks_;
};

// Sets one own value on a box.
inline void setValue(LayoutBox* box, std::uint32_t id, std::uint16_t type, std::intptr_t data0 = 0)
{
    Umo_PropertyValue v{id, type, 0, {data0, 0}};
    ASSERT_EQ(LayoutBox_setOwnValue(box, &v), 0u);
}

// Counts engine heap allocations while alive; fails the nth when asked.
class HeapCounter {
public:
    explicit HeapCounter(long failAt = 0)
    {
        count_ = 0;
        failAt_ = failAt;
        Heap_setFailHook(hook);
    }
    ~HeapCounter()
    {
        Heap_setFailHook(nullptr);
        (void)Heap_takeOutOfMemoryFlag();
    }
    long count() const { return count_; }

private:
    static int hook(std::size_t)
    {
        long n = ++count_;
        return failAt_ > 0 && n == failAt_ ? 1 : 0;
    }
    static inline long count_ = 0;
    static inline long failAt_ = 0;
};

}  // namespace layouttest
