// The scroll bar control.
#include "app/controls/ui_scrollbar.h"

#include <algorithm>
#include <new>

#include "app/app.h"
#include "app/pen_input.h"
#include "app/ui/ui_scene.h"
#include "app/ui/ui_skin.h"
#include "platform/heap.h"

namespace {

// Skin slots, vertical and horizontal.
struct BarSlots {
    // The tile fills the length of the trough or thumb; the start and end pieces are then drawn
    // over its two ends.
    std::int32_t troughTile, troughStart, troughEnd, thumbStart, thumbTile, thumbEnd;
};
// The values follow the field order, tile before start for the trough but start before tile for
// the thumb. UiScrollBar_thickness repeats the two trough tile numbers, 164 and 158, and must
// change with them.
constexpr BarSlots k_vertical{164, 163, 165, 166, 167, 168};
constexpr BarSlots k_horizontal{158, 157, 159, 160, 161, 162};

// Least thumb length in pixels, so that a tiny page in a long range still leaves something to
// grab.
constexpr std::int32_t k_minThumb = 20;

// The slot's length along the bar.
std::int32_t along(SkinImageSet* skin, std::int32_t slot, bool vertical)
{
    std::int32_t w = 0, h = 0;
    Skin_slotSize(skin, slot, &w, &h);
    return vertical ? h : w;
}

std::int32_t barLength(const UiScrollBar* b)
{
    return b->vertical != 0 ? b->height : b->width;
}

// Derives the position from the value, so b->value has to be set before the call.
void placeThumb(UiScrollBar* b)
{
    if (b->thumb == nullptr)
        return;
    std::int32_t r[4];
    UiScrollBar_thumbRect(b, r);
    UiElement_setPosition(b->thumb, r[0], r[1]);
}

// Also runs when creation fails after UiControl_init, with the trough or the thumb not yet made.
void barDestroy(UiControl* control)
{
    auto* b = reinterpret_cast<UiScrollBar*>(control);
    UiElement_release(&b->trough);
    UiElement_release(&b->thumb);
    b->~UiScrollBar();
    Heap_free(b);
}

// A press records where the thumb was grabbed, moves turn the pen position into a thumb position
// and a value, and the lift ends the drag. The callback comes last, once the bar's fields are up
// to date.
void barPen(UiControl* control, std::int32_t phase, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
            std::int32_t notFirst)
{
    auto* b = reinterpret_cast<UiScrollBar*>(control);
    if (b->thumb == nullptr || notFirst != 0)
        return;
    const bool vertical = b->vertical != 0;
    const std::int32_t origin = vertical ? b->originY : b->originX;
    const std::int32_t penAlong = vertical ? y : x;
    std::int32_t code = 0;
    if (phase == PenPhase_down) {
        std::int32_t r[4];
        UiScrollBar_thumbRect(b, r);
        const bool inside = x > r[0] && x < r[0] + r[2] && y > r[1] && y < r[1] + r[3];
        // On the thumb, the distance from its start is kept so that it does not jump under the
        // pen. Elsewhere half the thumb is used, which centres it on the pen with the next move. A
        // press at 70 on a thumb starting at 60 keeps 10.
        b->grabOffset = inside ? penAlong - (vertical ? r[1] : r[0]) : b->thumbLength / 2;
        b->dragging = 1;
        code = UiScrollBar_dragStarted;
    } else if (phase == PenPhase_move) {
        if (b->dragging == 0)
            return;
        const std::int32_t L = barLength(b);
        // The thumb keeps one pixel free at either end: a bar of 200 with a thumb of 20 allows
        // positions 1 to 179. A thumb nearly as long as the bar makes last drop below 1, and the
        // inner max then keeps the clamp's bounds in order.
        const std::int32_t last = L - b->thumbLength - 1;
        const std::int32_t pos = std::clamp(penAlong - origin - b->grabOffset, 1, std::max(last, 1));
        // The thumb is put where the pen is, not where the rounded value would place it, so it
        // moves smoothly even when few values span many pixels.
        if (vertical)
            UiElement_setPosition(b->thumb, b->originX, origin + pos);
        else
            UiElement_setPosition(b->thumb, origin + pos, b->originY);
        const std::int64_t range = std::int64_t{b->max} - b->page - b->min;
        const std::int64_t span = std::int64_t{last} - 1;
        // Inverse of the formula in UiScrollBar_thumbRect; change both together. With min 0, max
        // 100, page 10, a bar of 200 and a thumb of 20, range is 90 and span 178, so position 90
        // gives 89 * 90 / 178 = 45. The product is taken in 64 bits, and a span of 0 or less falls
        // back to min instead of dividing.
        const std::int64_t v = span > 0 ? b->min + (std::int64_t{pos} - 1) * range / span : b->min;
        b->value = static_cast<std::int32_t>(std::clamp<std::int64_t>(v, b->min, std::int64_t{b->max} - b->page));
        code = UiScrollBar_changing;
    } else if (phase == PenPhase_up) {
        b->dragging = 0;
        code = UiScrollBar_released;
    } else {
        return;
    }
    if (b->onChange != nullptr)
        b->onChange(b->changeArg, code, b->value);
}

}  // namespace

void UiScrollBar_thumbRect(const UiScrollBar* b, std::int32_t rect[4])
{
    const std::int32_t L = barLength(b);
    const std::int64_t range = std::int64_t{b->max} - b->page - b->min;
    // The value's share of the range becomes a share of the free pixels, after the one-pixel
    // margin. With min 0, max 100, page 10, a bar of 200 and a thumb of 20, value 45 gives 1 + 45
    // * 178 / 90 = 90, and the greatest value, 90, gives 179.
    const std::int64_t offset =
        1 + (range > 0 ? (std::int64_t{b->value} - b->min) * (std::int64_t{L} - b->thumbLength - 2) / range : 0);
    const auto o = static_cast<std::int32_t>(offset);
    if (b->vertical != 0) {
        rect[0] = b->originX;
        rect[1] = b->originY + o;
        rect[2] = b->width;
        rect[3] = b->thumbLength;
    } else {
        rect[0] = b->originX + o;
        rect[1] = b->originY;
        rect[2] = b->thumbLength;
        rect[3] = b->height;
    }
}

ErrorNumber UiScrollBar_create(AppObject* app, UiScrollBar** out, std::int32_t vertical, UiElement* parent,
                               UiScrollBarChangeFn onChange, void* changeArg, std::int32_t x, std::int32_t y,
                               std::int32_t width, std::int32_t height, std::int32_t min, std::int32_t max,
                               std::int32_t page, std::int32_t value, std::int32_t)
{
    if (app == nullptr || out == nullptr)
        return Err_appNull;
    *out = nullptr;
    // A positive page also protects the thumb length below: page < range can then hold only for a
    // range above 0, so the division never meets a zero.
    if (width <= 2 || height <= 2 || min > max || page <= 0)
        return Err_appBadArgument;
    void* block = Heap_calloc(1, sizeof(UiScrollBar));
    if (block == nullptr)
        return Err_outOfMemory;
    auto* b = new (block) UiScrollBar();
    if (ErrorNumber err = UiControl_init(app, &b->control, barDestroy, parent, nullptr, x, y); err != Err_none) {
        Heap_free(b);
        return err;
    }
    UiControl* c = &b->control;
    b->vertical = vertical != 0 ? 1 : 0;
    b->onChange = onChange;
    b->changeArg = changeArg;
    b->width = width;
    b->height = height;
    b->min = min;
    b->max = max;
    b->page = page;
    // Written with min and max because max - page may lie below min when the page covers the
    // range; std::clamp requires ordered bounds.
    b->value = std::min(std::max(value, min), static_cast<std::int32_t>(std::int64_t{max} - page));
    c->width = width;
    c->height = height;
    const bool v = b->vertical != 0;
    const BarSlots& slots = v ? k_vertical : k_horizontal;
    SkinImageSet* skin = app->skin;
    b->trough = Skin_createTiledElement(skin, c->element, slots.troughTile, width, height, 0, 0);
    if (b->trough == nullptr) {
        // Releasing the control runs barDestroy, which frees the bar and whatever was made so far;
        // b must not be used afterwards, and *out is still null.
        UiControl_release(&c);
        return Err_outOfMemory;
    }
    Skin_paintSlot(skin, b->trough, slots.troughStart, 0, 0);
    const std::int32_t endLength = along(skin, slots.troughEnd, v);
    if (v)
        Skin_paintSlot(skin, b->trough, slots.troughEnd, 0, std::max(height - endLength, 0));
    else
        Skin_paintSlot(skin, b->trough, slots.troughEnd, std::max(width - endLength, 0), 0);
    const std::int32_t pieces = along(skin, slots.thumbStart, v) + along(skin, slots.thumbEnd, v);
    // The thumb must at least hold its two end pieces, even where they are longer than k_minThumb.
    const std::int32_t minThumb = std::max(pieces, k_minThumb);
    const std::int32_t L = v ? height : width;
    const std::int64_t range = std::int64_t{max} - min;
    if (page < range) {
        // The page's share of the range, applied to the bar less its two margin pixels: page 25 of
        // a range of 100 on a bar of 202 gives 25 * 200 / 100 = 50.
        b->thumbLength = static_cast<std::int32_t>(std::max<std::int64_t>(minThumb, page * (std::int64_t{L} - 2) / range));
    } else {
        b->thumbLength = 0;
        b->noThumb = 1;
    }
    UiElement_setPosition(b->trough, b->originX, b->originY);
    if (b->noThumb == 0) {
        std::int32_t r[4];
        UiScrollBar_thumbRect(b, r);
        b->thumb = Skin_createTranslucentElement(skin, c->element, r[2], r[3], 0, 255);
        if (b->thumb == nullptr) {
            UiControl_release(&c);
            return Err_outOfMemory;
        }
        // At least 1, or a slot without a size would keep the tiling loop from advancing.
        const std::int32_t tile = std::max(along(skin, slots.thumbTile, v), 1);
        // The tile fills what the two pieces leave (a skin whose pieces are
        // shorter than the 20-pixel least thumb would leave a black gap).
        if (b->thumbLength > pieces)
            for (std::int32_t at = 0; at < b->thumbLength; at += tile)
                Skin_pasteSlot(skin, b->thumb, slots.thumbTile, v ? 0 : at, v ? at : 0);
        // The end pieces are pasted after the tiles because the last tile may run into the end
        // piece's place.
        Skin_pasteSlot(skin, b->thumb, slots.thumbStart, 0, 0);
        const std::int32_t end = std::max(b->thumbLength - along(skin, slots.thumbEnd, v), 0);
        Skin_pasteSlot(skin, b->thumb, slots.thumbEnd, v ? 0 : end, v ? end : 0);
        placeThumb(b);
        // Set only along with a thumb; a bar whose page covers the range takes no pen input.
        c->pen = barPen;
    }
    *out = b;
    return Err_none;
}

void UiScrollBar_setValue(UiScrollBar* bar, std::int32_t value)
{
    if (bar == nullptr || bar->thumb == nullptr)
        return;
    // The bounds are in order here because a thumb exists only when page < max - min.
    bar->value = std::clamp(value, bar->min, static_cast<std::int32_t>(std::int64_t{bar->max} - bar->page));
    placeThumb(bar);
}

std::int32_t UiScrollBar_thickness(AppObject* app, std::int32_t vertical)
{
    if (app == nullptr || app->skin == nullptr)
        return 0;
    std::int32_t w = 0, h = 0;
    Skin_slotSize(app->skin, vertical != 0 ? 164 : 158, &w, &h);
    return vertical != 0 ? w : h;
}
