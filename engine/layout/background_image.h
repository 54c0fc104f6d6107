// Background images of boxes (engine property 144): the picture a style
// sheet's preload put into a numbered hidden group, painted inside a box's
// padding box at its background position and repeat, over its colour.
#pragma once

#include <cstdint>

#include "engine/render/render_item.h"
#include "platform/error.h"
#include "runtime/rect.h"

struct ImageHandle;
struct LayoutBox;
struct LayoutFlow;
struct EngineContext;
struct Umo_Document;

// What layout needs of the image manager for background pictures, installed
// on the engine by the image module (null removes it).
struct BackgroundImageService {
    // A further handle on the same image, released with the box item.
    ErrorNumber (*clone)(ImageHandle* handle, ImageHandle** out);
    // The picture's pixels and resolution once its size is known (the
    // values given stay until then).
    ErrorNumber (*info)(ImageHandle* handle, std::int32_t* width, std::int32_t* height, std::int32_t* resolution);
    // 0 for an image that failed or will fail.
    int (*usable)(ImageHandle* handle);
};
void BackgroundImage_setService(EngineContext* ctx, const BackgroundImageService* service);

// The handle of the box's background picture: the first child of the
// numbered group of property 144 when it is an image node with a handle;
// null otherwise. The caller holds the document's read lock.
ImageHandle* BackgroundImage_handle(Umo_Document* document, const LayoutBox* box);

// When the box has a background picture whose size is known, sets paint to
// an image paint over colour (placed in the padding box inner: y upward,
// x0 y0 the bottom-left corner) and returns 1; 0 leaves paint alone. 1 as
// an error when out of memory. With background-attachment "fixed" and a
// view (the page's visible rectangle, null: none) the picture is placed
// against the view instead and stays there when the box moves; it still
// shows only inside the box.
[[nodiscard]] ErrorNumber BackgroundImage_paint(Umo_Document* document, const LayoutBox* box, const Rect* inner,
                                                const Rect* view, ItemColour colour, Paint* paint, int* made);

// The view of the flow's current page that fixed pictures are placed
// against: the page's top, as wide as the page and as high as a page of a
// paged flow, as the view the document is shown in (the flow box's height)
// or, without either, as an empty continuous page.
Rect BackgroundImage_view(const LayoutFlow* flow);
