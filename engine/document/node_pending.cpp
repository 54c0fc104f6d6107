// Node operations that wait for the modules serving them (images, layout,
// recorded paths): each says so with Err_umoNotAvailable or
// answers only what it can know, and cleans up what it was handed.
#include <cstring>

#include "engine/document/document.h"
#include "engine/document/module_hooks.h"
#include "engine/document/node.h"
#include "runtime/stream.h"

ErrorNumber Umo_Node_createImageFromStream(Umo_Document*, Umo_Node*, int, Umo_Node** out, Stream* stream,
                                           std::intptr_t, Umo_ImageStreamCallback callback, void* callbackData,
                                           std::intptr_t, std::intptr_t, std::uint32_t)
{
    if (out != nullptr)
        *out = nullptr;
    if (stream != nullptr)
        Stream_close(stream);
    if (callback != nullptr)
        callback(callbackData, 0, nullptr, nullptr);
    return Err_umoNotAvailable;
}


ErrorNumber Umo_Node_findLayoutBox(Umo_Document* document, Umo_Node* node, LayoutBox** box)
{
    *box = nullptr;
    if (node == nullptr)
        return Err_none;
    return UmoLayout_findBox(document, node, box);
}

int Umo_GraphicItem_compareCb(const std::uint32_t* words, std::uint32_t count, const Umo_Node* node)
{
    if (node == nullptr || Umo_Node_getType(node) != Umo_Node_graphicItem)
        return 1;
    const Umo_GraphicItem* item = reinterpret_cast<const Umo_GraphicItemNode*>(node)->item;
    if (item == nullptr || item->wordCount != count)
        return 1;
    if (count == 0)
        return 0;
    return words != nullptr && std::memcmp(item->words, words, count * sizeof(std::uint32_t)) == 0 ? 0 : 2;
}
