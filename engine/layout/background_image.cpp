// Background images of boxes: the numbered hidden group's picture placed in
// a box's padding box by background-position and background-repeat.
#include "engine/layout/background_image.h"

#include <algorithm>
#include <atomic>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/layout/flow_layout.h"
#include "engine/layout/style_getters.h"
#include "platform/context.h"
#include "platform/heap.h"

namespace {


// The height of an empty continuous page (11.69 inches).
constexpr std::int32_t k_emptyPageHeight = 766306;

// The picture's side in 16.16 inches, clamped to what a rectangle holds.
std::int32_t inches(std::int32_t pixels, std::int32_t resolution)
{
    const std::int64_t v = (std::int64_t{pixels} << 16) / resolution;
    return static_cast<std::int32_t>(std::min<std::int64_t>(v, 0x3FFFFFFF));
}

std::int32_t clampSum(std::int64_t v)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
}

}  // namespace

void BackgroundImage_setService(EngineContext* ctx, const BackgroundImageService* service)
{
    __atomic_store_n(&ctx->backgroundImages, service, __ATOMIC_RELEASE);
}

Rect BackgroundImage_view(const LayoutFlow* flow)
{
    std::int32_t h = flow->height;
    if (h <= 0 && (LayoutBox_getLength(flow->flowBox, UmoProp_height, &h) == 0 || h == 0))
        h = k_emptyPageHeight;
    h = h < 0 ? (h == INT32_MIN ? INT32_MAX : -h) : h;
    return Rect{0, -h, flow->width, 0};
}

ImageHandle* BackgroundImage_handle(Umo_Document* document, const LayoutBox* box)
{
    std::int32_t number = 0;
    if (document == nullptr || LayoutBox_getInteger(box, UmoProp_backgroundImageGroup, &number) == 0 || number <= 0)
        return nullptr;
    Umo_Node* group = Umo_Document_findNumberedGroupLocked(document, static_cast<std::uint32_t>(number));
    Umo_Node* child = group != nullptr ? Umo_Node_firstChildLink(group) : nullptr;
    if (child == nullptr || Umo_Node_getType(child) != Umo_Node_image)
        return nullptr;
    return reinterpret_cast<Umo_ImageNode*>(child)->handle;
}

ErrorNumber BackgroundImage_paint(Umo_Document* document, const LayoutBox* box, const Rect* inner, const Rect* view,
                                  ItemColour colour, Paint* paint, int* made)
{
    *made = 0;
    EngineContext* ctx = document != nullptr ? Umo_Document_getEngine(document) : nullptr;
    const BackgroundImageService* s = ctx != nullptr ? __atomic_load_n(&ctx->backgroundImages, __ATOMIC_ACQUIRE) : nullptr;
    if (s == nullptr || s->clone == nullptr || s->info == nullptr)
        return Err_none;
    if (inner->x0 >= inner->x1 || inner->y0 >= inner->y1)
        return Err_none;
    ImageHandle* handle = BackgroundImage_handle(document, box);
    if (handle == nullptr || (s->usable != nullptr && s->usable(handle) == 0))
        return Err_none;
    // A picture whose size is not known yet is left out: its size notice
    // lays the document out again.
    std::int32_t width = 0, height = 0, resolution = 0;
    if (s->info(handle, &width, &height, &resolution) != Err_none || width <= 0 || height <= 0)
        return Err_none;
    if (resolution <= 0)
        resolution = 96;
    const std::int32_t w = inches(width, resolution), h = inches(height, resolution);

    // The position: a length from the left (top) edge of the padding box,
    // or of the view for a fixed picture, or a percentage that puts the same
    // fraction of picture and area together.
    const bool fixed = view != nullptr && view->x0 < view->x1 && view->y0 < view->y1 &&
                       LayoutBox_getKeyword(box, UmoProp_backgroundAttachment) == UmoKw_fixed;
    const Rect* area = fixed ? view : inner;
    const std::int64_t boxW = std::int64_t{area->x1} - area->x0, boxH = std::int64_t{area->y1} - area->y0;
    std::int32_t offX = 0, offY = 0;
    (void)LayoutBox_getLengthOf(box, UmoProp_backgroundPositionX, &offX, clampSum(boxW - w));
    (void)LayoutBox_getLengthOf(box, UmoProp_backgroundPositionY, &offY, clampSum(boxH - h));
    std::uint32_t repeat = 0;
    switch (LayoutBox_getKeyword(box, UmoProp_backgroundRepeat)) {
    case UmoKw_repeat: repeat = Repeat_both; break;
    case UmoKw_repeatX: repeat = Repeat_x; break;
    case UmoKw_repeatY: repeat = Repeat_y; break;
    default: break;
    }

    auto* record = static_cast<ImagePaintRecord*>(Heap_calloc(1, sizeof(ImagePaintRecord)));
    if (record == nullptr)
        return Err_outOfMemory;
    ErrorNumber err = s->clone(handle, &record->image);
    if (err != Err_none || record->image == nullptr) {
        Heap_free(record);
        return err != Err_none ? err : ErrorNumber{Err_outOfMemory};
    }
    record->dx = clampSum(std::int64_t{area->x0} + offX);
    record->dy = clampSum(std::int64_t{area->y1} - offY - h);  // the picture's bottom edge
    record->fixed = fixed ? 1 : 0;
    record->repeat = repeat;
    record->colour = ItemColour_make(0, 0, 0, 255);
    record->width = width;
    record->height = height;
    record->resolution = static_cast<std::uint32_t>(resolution);
    record->under = colour;
    *paint = Paint{Paint_image, reinterpret_cast<std::uintptr_t>(record)};
    *made = 1;
    return Err_none;
}
