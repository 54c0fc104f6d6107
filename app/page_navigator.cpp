// The page navigator control.
#include "app/page_navigator.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "app/app.h"
#include "app/app_documents.h"
#include "app/app_screen.h"
#include "app/controls/ui_button.h"
#include "app/controls/ui_scrollbar.h"
#include "app/doc_set.h"
#include "app/pen_input.h"
#include "app/ui/ui_image.h"
#include "app/ui/ui_node.h"
#include "app/ui/ui_scene.h"
#include "app/ui/ui_skin.h"
#include "app/ui/ui_text.h"
#include "engine/document/engine_events.h"
#include "engine/document/umo_event.h"
#include "engine/engine_api.h"
#include "platform/heap.h"
#include "runtime/event.h"

namespace {

// Shows a strip of page thumbnails that grows towards its middle, with a slider, first and last
// page buttons, a page number bubble and a marker of the visible part of the page. The strip is
// placed from nav->position, a page number in 16.16 fixed point, so drawing and hit testing agree.
// Buttons, pen and slider ask the document set for a page, and PageNavigator_tick glides the
// position to whatever page is current. Engine events only set bits in nav->pending; the tick
// takes them and rebuilds elements. Layout must come before the thumbnails and the slider, which
// use its sizes.
void panToPicturePoint(PageNavigator* nav, std::int32_t x, std::int32_t y);

// Scale of pages at least one page from the middle, in 16.16: 40000 / 65536 is about 0.61.
// PageNavigator_scale subtracts up to 25536, which is 65536 - 40000, so the two numbers must
// change together.
constexpr std::int32_t k_smallScale = 40000;
constexpr std::uint32_t k_listenedTypes[3] = {EventType_thumbnailReady, EventType_documentNotification,
                                              EventType_loadResult};

// The cast holds only while control is the first member of PageNavigator.
PageNavigator* asNavigator(UiControl* control)
{
    return reinterpret_cast<PageNavigator*>(control);
}

DocumentSet* setOf(const PageNavigator* nav)
{
    AppObject* app = nav->control.application;
    return app != nullptr && app->documents != nullptr ? app->documents->set : nullptr;
}

// Gives 0 without a document set, for a slot that is not open and for a negative count, so callers
// must cope with an empty strip.
std::int32_t pageCount(const PageNavigator* nav)
{
    DocumentSet* set = setOf(nav);
    return set != nullptr && DocumentSet_countOpen(set) > nav->setup.slot
               ? std::max(DocumentSet_getPageCount(set, nav->setup.slot), 0)
               : 0;
}

std::int32_t currentPage(const PageNavigator* nav)
{
    DocumentSet* set = setOf(nav);
    return set != nullptr && DocumentSet_countOpen(set) > nav->setup.slot
               ? std::max(DocumentSet_getCurrentPage(set, nav->setup.slot), 0)
               : 0;
}

// On the main queue's event task: only the pending bits and a wake.
void onEngineEvent(EngineContext*, EngineEvent* event, void* data, int*)
{
    auto* nav = static_cast<PageNavigator*>(data);
    if (event == nullptr || event->payload == nullptr)
        return;
    std::uint32_t bits = 0;
    if (event->type == EventType_thumbnailReady) {
        if (static_cast<const Umo_ThumbnailReady*>(event->payload)->document == nav->document)
            bits = PageNavigatorPending_thumbnails;
    } else if (event->type == EventType_loadResult) {
        if (static_cast<const Umo_LoadResult*>(event->payload)->document == nav->document)
            bits = PageNavigatorPending_thumbnails;
    } else if (event->type == EventType_documentNotification) {
        const auto* n = static_cast<const Umo_NotificationPayload*>(event->payload);
        if (n->document == nav->document && (n->code == 2 || n->code == 33 || n->code == 38))
            bits = PageNavigatorPending_thumbnails | PageNavigatorPending_slider;
    }
    // The bits are stored before the wake, so the tick it causes finds them; several events before
    // one tick merge into a single rebuild.
    if (bits != 0) {
        nav->pending.fetch_or(bits);
        App_wake(nav->control.application);
    }
}

void goToPage(PageNavigator* nav, std::int32_t page, std::uint32_t code)
{
    if (DocumentSet* set = setOf(nav); set != nullptr && DocumentSet_countOpen(set) > nav->setup.slot)
        (void)DocumentSet_goToPage(set, nav->setup.slot, page, code);
}

void onPageButton(UiControl* control, void* arg, std::int32_t released)
{
    auto* nav = static_cast<PageNavigator*>(arg);
    if (released == 0)
        return;
    if (nav->firstButton != nullptr && control == &nav->firstButton->control)
        goToPage(nav, 0, 1);
    else
        goToPage(nav, pageCount(nav) - 1, 1);
}

void onSlider(void* arg, std::int32_t phase, std::int32_t value)
{
    auto* nav = static_cast<PageNavigator*>(arg);
    if (phase == UiScrollBar_dragStarted)
        nav->dragging = 1;
    // The strip follows the raw slider value, while the page is the nearest whole one: 2.6 pages
    // is 0x2999A, plus 0x8000 is 0x3199A, so page 3. The dragging flag keeps the tick from pulling
    // the strip back; after the release it glides from 2.6 to the current page.
    nav->position = value;
    const std::int32_t page = (value + 0x8000) >> 16;
    goToPage(nav, page, 0);
    if (phase == UiScrollBar_released) {
        nav->dragging = 0;
        if (DocumentSet* set = setOf(nav); set != nullptr)
            DocumentSet_repaint(set, 2);
    }
}

void releaseSlider(PageNavigator* nav)
{
    if (nav->slider == nullptr)
        return;
    UiControl* c = &nav->slider->control;
    nav->slider = nullptr;
    UiControl_release(&c);
}

ErrorNumber makeSlider(AppObject* app, PageNavigator* nav)
{
    releaseSlider(nav);
    if ((nav->setup.options & 2) == 0)
        return Err_none;
    const std::int32_t thickness = UiScrollBar_thickness(app, 0);
    std::int32_t w31 = 0, w32 = 0;
    Skin_slotSize(app->skin, 31, &w31, nullptr);
    Skin_slotSize(app->skin, 32, &w32, nullptr);
    // The widths of slots 31 and 32 are kept free at both ends even when the setup asks for no
    // buttons.
    const std::int32_t length = nav->setup.width - w31 - w32;
    // At least one page, so that the range given to the slider is not empty. Range, page size and
    // value are all in 16.16 pages.
    const std::int32_t pages = std::max(pageCount(nav), 1);
    ErrorNumber err = UiScrollBar_create(app, &nav->slider, 0, nav->sliderBox, onSlider, nav, 0,
                                         (nav->rowHeight - thickness) / 2, length, thickness, 0, pages << 16,
                                         0x10000, currentPage(nav) << 16, 0);
    if (err != Err_none)
        nav->slider = nullptr;
    return err;
}

void releaseButton(UiButton** button)
{
    if (*button == nullptr)
        return;
    UiControl* c = &(*button)->control;
    *button = nullptr;
    UiControl_release(&c);
}

ErrorNumber makeButton(AppObject* app, PageNavigator* nav, UiElement* box, std::int32_t slot, const char16_t* text,
                       UiButton** button)
{
    std::int32_t w = 0, h = 0;
    Skin_slotSize(app->skin, slot, &w, &h);
    ERR_TRY(UiButton_createFromSlot(app, button, box, 0, (nav->rowHeight - h) / 2, slot, text));
    UiButton_setOnClick(*button, onPageButton, nav);
    return Err_none;
}

UiElement* boxElement(AppObject* app, UiElement* parent, std::int32_t x, std::int32_t y)
{
    UiElement* e = UiElement_create(app->engine, parent, x, y);
    // The reference from the creation is dropped, so the box pointers kept in nav are borrowed and
    // navigatorDestroy does not release them.
    if (e != nullptr)
        UiNode_dropRef(UiElement_node(e));
    return e;
}

ErrorNumber layOut(AppObject* app, PageNavigator* nav)
{
    const PageNavigatorSetup& s = nav->setup;
    std::int32_t w31 = 0, h31 = 0, w32 = 0, h32 = 0;
    Skin_slotSize(app->skin, 31, &w31, &h31);
    Skin_slotSize(app->skin, 32, &w32, &h32);
    // The bottom row takes the height of its tallest part and the thumbnails get the rest. For a
    // height of 200 and a row of 20 the area is 180 high, the middle box 180 square and a small
    // one 180 * 40000 / 65536 = 109.
    nav->rowHeight = std::max({UiScrollBar_thickness(app, 0), h31, h32});
    const std::int32_t rowY = s.height - nav->rowHeight;
    nav->areaWidth = s.width;
    nav->areaHeight = std::max(rowY, 0);
    nav->bigWidth = nav->bigHeight = nav->areaHeight;
    nav->smallWidth = nav->smallHeight =
        static_cast<std::int32_t>(static_cast<std::int64_t>(nav->areaHeight) * k_smallScale / 65536);
    UiElement* e = nav->control.element;
    if ((nav->firstButtonBox = boxElement(app, e, 0, rowY)) == nullptr ||
        (nav->lastButtonBox = boxElement(app, e, s.width - w32, rowY)) == nullptr ||
        (nav->sliderBox = boxElement(app, e, w31, rowY)) == nullptr ||
        (nav->thumbnailArea = boxElement(app, e, 0, 0)) == nullptr ||
        (nav->frame = boxElement(app, nav->thumbnailArea, 0, 0)) == nullptr)
        return Err_outOfMemory;
    const GfxRect area{0, 0, nav->areaWidth, nav->areaHeight};
    return UiElement_setClip(nav->thumbnailArea, &area);
}

void releasePopup(PageNavigator* nav)
{
    UiElement_release(&nav->pageNumberPopup);
    nav->pageNumberShown = -1;
}

void showPageNumber(PageNavigator* nav, std::int32_t page)
{
    if (page == nav->pageNumberShown && nav->pageNumberPopup != nullptr)
        return;
    releasePopup(nav);
    AppObject* app = nav->control.application;
    if (app->screen == nullptr || app->screen->uiFont == nullptr)
        return;
    char16_t text[12];
    std::int32_t n = 0;
    char16_t digits[12];
    // The digits come out lowest first and are then copied in reverse: page index 41 is shown as
    // 42, held as 2, 4. The limit of 11 leaves room in text for the closing zero.
    std::int32_t v = page + 1, d = 0;
    do {
        digits[d++] = static_cast<char16_t>(u'0' + v % 10);
        v /= 10;
    } while (v > 0 && d < 11);
    while (d > 0)
        text[n++] = digits[--d];
    text[n] = 0;
    UiTextStyle style = UiTextStyle_make(app->screen->uiFont, 0xA0000, 0xFFFFFF, app->screen->resolution);
    nav->pageNumberPopup = UiText_createBubble(app->skin, nav->thumbnailArea, 0xC00000, 0xC0C0C0, text, nullptr,
                                               &style);
    if (nav->pageNumberPopup == nullptr)
        return;
    GfxRect b{};
    UiElement_bounds(nav->pageNumberPopup, &b);
    const std::int32_t left = PageNavigator_boxLeft(nav, page);
    // The shift by 17 is 16 for the fixed-point scale and one more to halve. That gives the top of
    // the page's box, which is centred in the area; the bubble sits right above it.
    const std::int32_t top = nav->areaHeight / 2 - ((nav->bigHeight * PageNavigator_scale((page << 16) - nav->position)) >> 17);
    UiElement_setPosition(nav->pageNumberPopup, left + nav->smallWidth / 2 - (b.x1 - b.x0) / 2, top - (b.y1 - b.y0));
    nav->pageNumberShown = page;
}

void navigatorPen(UiControl* control, std::int32_t phase, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
                  std::int32_t notFirst)
{
    if (notFirst != 0)
        return;
    PageNavigator* nav = asNavigator(control);
    const std::int32_t pages = pageCount(nav);
    const std::int32_t current = currentPage(nav);
    // While the strip still glides, the current page is not at rest in the middle, so a press on
    // it counts as picking a page and not as panning.
    const bool settled = nav->position == current << 16;
    const std::int32_t under = y >= 0 && y < nav->areaHeight ? PageNavigator_pageAt(nav, x, pages) : -1;
    if (phase == PenPhase_down) {
        nav->pressedIndex = under;
    } else if (phase == PenPhase_move) {
        if (nav->pressedIndex == current && settled) {
            panToPicturePoint(nav, x, y);
        } else if (under >= 0 && under != current) {
            showPageNumber(nav, under);
        } else {
            releasePopup(nav);
        }
    } else if (phase == PenPhase_up) {
        releasePopup(nav);
        if (nav->pressedIndex == current && settled) {
            if (DocumentSet* set = setOf(nav); set != nullptr && pages > 0)
                DocumentSet_pan(set, nav->setup.slot, 0, 0, 2);
        } else if (under >= 0) {
            // The page under the pen at the release counts, not the one first pressed, so the pen
            // can slide along the strip and read the numbers before choosing.
            goToPage(nav, under, 1);
        }
        nav->pressedIndex = -1;
    }
}

void navigatorDestroy(UiControl* control)
{
    PageNavigator* nav = asNavigator(control);
    AppObject* app = control->application;
    // Listeners go first, because onEngineEvent gets nav as its data and must not be called once
    // nav is freed. This also runs for a navigator that PageNavigator_create gave up halfway,
    // hence the null checks.
    if (nav->listening != 0 && app != nullptr && app->engine != nullptr)
        for (std::uint32_t type : k_listenedTypes)
            (void)Engine_removeEventListener(app->engine, type, onEngineEvent, nav);
    for (std::int32_t i = 0; nav->thumbnails != nullptr && i < nav->count; ++i)
        UiElement_release(&nav->thumbnails[i]);
    Heap_free(nav->thumbnails);
    releaseSlider(nav);
    releaseButton(&nav->firstButton);
    releaseButton(&nav->lastButton);
    releasePopup(nav);
    UiElement_release(&nav->viewOverlay);
    nav->~PageNavigator();
    Heap_free(nav);
}

void updateButtons(PageNavigator* nav)
{
    const std::int32_t pages = pageCount(nav), current = currentPage(nav);
    AppObject* app = nav->control.application;
    if (nav->firstButton != nullptr)
        (void)UiControl_setStateSimple(app, &nav->firstButton->control,
                                       current <= 0 ? UiControlState_disabled : UiControlState_normal);
    if (nav->lastButton != nullptr)
        (void)UiControl_setStateSimple(app, &nav->lastButton->control,
                                       current >= pages - 1 ? UiControlState_disabled : UiControlState_normal);
}

// The strip's window of pages: the array follows the position.
void fillThumbnails(PageNavigator* nav)
{
    const std::int32_t pages = pageCount(nav);
    // Starts one page further left than half the area holds. With an area of 500 pixels and small
    // boxes of 109, position 10 gives 10 - 250 / 113 - 1 = 7; count is then 500 / 113 + 3 = 7, so
    // the window is pages 7 to 13.
    std::int32_t first = (nav->position >> 16) - (nav->areaWidth / 2) / (nav->smallWidth + 4) - 1;
    // The end limit comes first: with fewer pages than entries it is negative, and the second
    // limit brings it back to 0.
    first = std::min(first, pages - nav->count);
    first = std::max(first, 0);
    const std::int32_t shift = first - nav->firstShown;
    if (shift != 0 && nav->thumbnails != nullptr) {
        // The entries that fall out of the window go; the others move along.
        for (std::int32_t i = 0; i < nav->count; ++i)
            if ((shift > 0 && i < shift) || (shift < 0 && i >= nav->count + shift))
                UiElement_release(&nav->thumbnails[i]);
        // Rotating carries the emptied entries to the end that needs new pages and keeps the
        // pictures already made. From 7 to 9 the shift is 2: entries 0 and 1 were released and end
        // up last. With a shift of count or more every entry was released and the order no longer
        // matters.
        if (shift > 0 && shift < nav->count)
            std::rotate(nav->thumbnails, nav->thumbnails + shift, nav->thumbnails + nav->count);
        else if (shift < 0 && -shift < nav->count)
            std::rotate(nav->thumbnails, nav->thumbnails + nav->count + shift, nav->thumbnails + nav->count);
    }
    nav->firstShown = first;
    AppObject* app = nav->control.application;
    DocumentSet* set = setOf(nav);
    for (std::int32_t i = 0; nav->thumbnails != nullptr && i < nav->count; ++i) {
        const std::int32_t page = first + i;
        if (page >= pages)
            break;
        UiElement*& image = nav->thumbnails[i];
        // Released entries are null and get a new picture, asked for at the size of the middle
        // box; PageNavigator_place scales it down for the other places.
        if (image == nullptr && set != nullptr) {
            // The page given; a blank page until the display manager has
            // drawn its picture. One that cannot be made is asked for again
            // after the next reload.
            const DocThumbnailRequest request{DocThumb_pageGiven | DocThumb_blankPage, nav->setup.slot, page,
                                              {15, 0, 4, 4, nav->bigWidth, nav->bigHeight}};
            if (DocumentSet_pageThumbnail(app->skin, set, &request, &image) != Err_none)
                image = nullptr;
            else
                UiElement_appendTo(image, nav->thumbnailArea);
        }
        if (image != nullptr)
            PageNavigator_place(nav, image, page);
    }
    // The frame over the current page's box stays above the pictures.
    UiNode_bringToFront(UiElement_node(nav->frame));
    UiElement_setPosition(nav->frame, PageNavigator_boxLeft(nav, currentPage(nav)), 0);
}

// The current page's picture, its size and its offset in its box; null
// when the strip has none.
UiElement* currentPicture(const PageNavigator* nav, std::int32_t* width, std::int32_t* height, std::int32_t* cx,
                          std::int32_t* cy)
{
    // The offsets are those of a picture at full scale, so they fit only when the current page is
    // at rest in the middle; both uses are limited to that case.
    const std::int32_t index = currentPage(nav) - nav->firstShown;
    if (nav->thumbnails == nullptr || index < 0 || index >= nav->count || nav->thumbnails[index] == nullptr)
        return nullptr;
    UiElement* image = nav->thumbnails[index];
    UiImage_getGeometry(UiImageElement_image(image), width, height, nullptr, nullptr);
    *cx = (nav->bigWidth - *width) / 2;
    *cy = (nav->bigHeight - *height) / 2;
    return image;
}

// What the view shows of the current page: its size at the zoom (16.16
// pixels) and the view's offset (pixels); false without a page size.
bool pageView(const PageNavigator* nav, std::int64_t* pw, std::int64_t* ph, std::int32_t* vx, std::int32_t* vy)
{
    DocumentSet* set = setOf(nav);
    if (set == nullptr)
        return false;
    std::int32_t w = 0, h = 0;
    DocumentSet_getPageSize(set, nav->setup.slot, -1, &w, &h, 0);
    const std::int64_t zoom = DocumentSet_getZoom(set, nav->setup.slot);
    *pw = w * zoom;
    *ph = h * zoom;
    DocumentSet_getViewOffset(set, nav->setup.slot, vx, vy, 0);
    return *pw > 0 && *ph > 0;
}

// The translucent rectangle over the current page's picture that shows
// the part of the page on the screen; none unless the strip is settled on
// a page with a picture and a size.
void drawViewOverlay(PageNavigator* nav)
{
    AppObject* app = nav->control.application;
    std::int32_t tw = 0, th = 0, cx = 0, cy = 0, vx = 0, vy = 0;
    std::int64_t pw = 0, ph = 0;
    if (nav->position != currentPage(nav) << 16 || currentPicture(nav, &tw, &th, &cx, &cy) == nullptr ||
        tw <= 0 || th <= 0 || !pageView(nav, &pw, &ph, &vx, &vy)) {
        UiElement_release(&nav->viewOverlay);
        return;
    }
    const auto cut = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -0x40000000, 0x40000000));
    };
    // The picture stands for the whole page and the rectangle for the screen's share of it: a
    // picture of 120, a page of 1600 pixels and a screen of 800 give 60. With a view offset of
    // -400 the left edge is cx + 30. At least one pixel is kept at a high zoom.
    std::int32_t w = std::max(cut((static_cast<std::int64_t>(tw) * app->screenWidth << 16) / pw), 1);
    std::int32_t h = std::max(cut((static_cast<std::int64_t>(th) * app->screenHeight << 16) / ph), 1);
    std::int32_t left = cut(cx - static_cast<std::int64_t>(vx) * tw * 65536 / pw);
    std::int32_t top = cut(cy - static_cast<std::int64_t>(vy) * th * 65536 / ph);
    // Clipped to the picture.
    const std::int32_t x0 = std::max(left, cx), y0 = std::max(top, cy);
    const std::int32_t x1 = std::min(left + w, cx + tw), y1 = std::min(top + h, cy + th);
    if (x1 <= x0 || y1 <= y0) {
        UiElement_release(&nav->viewOverlay);
        return;
    }
    // The tick calls this each time, so an unchanged rectangle keeps its element. The pointer is
    // tested too, because the remembered values outlive a released overlay.
    if (nav->viewOverlay != nullptr && nav->overlayX == x0 && nav->overlayY == y0 &&
        nav->overlayWidth == x1 - x0 && nav->overlayHeight == y1 - y0)
        return;
    UiElement_release(&nav->viewOverlay);
    // A child of the frame, so x0 and y0 count from the current page's box and not from the strip.
    nav->viewOverlay = Skin_createTranslucentElement(app->skin, nav->frame, x1 - x0, y1 - y0, 0x0000A0, 160);
    if (nav->viewOverlay != nullptr)
        UiElement_setPosition(nav->viewOverlay, x0, y0);
    nav->overlayX = x0;
    nav->overlayY = y0;
    nav->overlayWidth = x1 - x0;
    nav->overlayHeight = y1 - y0;
}

// A drag over the current page's picture: the page point under the pen
// moves to the middle of the screen.
void panToPicturePoint(PageNavigator* nav, std::int32_t x, std::int32_t y)
{
    AppObject* app = nav->control.application;
    std::int32_t tw = 0, th = 0, cx = 0, cy = 0, vx = 0, vy = 0;
    std::int64_t pw = 0, ph = 0;
    DocumentSet* set = setOf(nav);
    if (set == nullptr || currentPicture(nav, &tw, &th, &cx, &cy) == nullptr || tw <= 0 || th <= 0 ||
        !pageView(nav, &pw, &ph, &vx, &vy))
        return;
    const std::int32_t page = currentPage(nav);
    const std::int32_t left = PageNavigator_boxLeft(nav, page);
    const std::int32_t top = nav->areaHeight / 2 - ((nav->bigHeight * PageNavigator_scale((page << 16) - nav->position)) >> 17);
    // Turns picture pixels into page pixels: 30 pixels into a picture of 120, for a page 1600
    // wide, is 400. With a screen of 800 and a view offset of -200 the move is 400 - 400 + 200 =
    // 200, which brings that point to the middle of the screen.
    const std::int64_t pointX = (static_cast<std::int64_t>(x - left - cx) * pw / tw) >> 16;
    const std::int64_t pointY = (static_cast<std::int64_t>(y - top - cy) * ph / th) >> 16;
    const std::int64_t dx = app->screenWidth / 2 - pointX - vx;
    const std::int64_t dy = app->screenHeight / 2 - pointY - vy;
    DocumentSet_pan(set, nav->setup.slot, static_cast<std::int32_t>(std::clamp<std::int64_t>(dx, -0x40000000, 0x40000000)),
                    static_cast<std::int32_t>(std::clamp<std::int64_t>(dy, -0x40000000, 0x40000000)), 0);
}

}  // namespace

// ---- Geometry ----

std::int32_t PageNavigator_scale(std::int32_t d)
{
    // Falls in a straight line from 1.0 in the middle to k_smallScale one page away, without a
    // jump: half a page off, 0x8000, gives 65536 - 12768 = 52768. The 64-bit absolute value also
    // holds for the lowest 32-bit number.
    const std::int64_t a = std::llabs(static_cast<std::int64_t>(d));
    if (a >= 0x10000)
        return k_smallScale;
    return 0x10000 - static_cast<std::int32_t>(a * 25536 / 65536);
}

std::int32_t PageNavigator_glide(std::int32_t* position, std::int32_t target, std::uint32_t ticks)
{
    // Each tick covers a quarter of what is left: from 0 to 65536 the first steps reach 16384 and
    // 28672. Closer than 1024, a 64th of a page, it snaps to the target; without that, a rest of 1
    // to 3 would shift to 0 and never arrive.
    for (std::uint32_t i = 0; i < ticks; ++i) {
        *position += (target - *position) >> 2;
        if (std::abs(*position - target) < 1024) {
            *position = target;
            return 0;
        }
    }
    return *position != target ? 1 : 0;
}

std::int32_t PageNavigator_boxLeft(const PageNavigator* nav, std::int32_t page)
{
    const std::int32_t position = nav->position;
    const std::int32_t d = (page << 16) - position;
    const std::int32_t step = nav->smallWidth + 4;
    // Up to one page from the middle, a box's centre moves by half a small and half a big box plus
    // 4 per page. With an area of 500, big 180 and small 109, the middle box spans 160 to 340 and
    // the next one starts at 250 + 148 - 54 = 344, leaving a gap of 4.
    if (d >= -0x10000 && d <= 0x10000) {
        const std::int32_t s = PageNavigator_scale(d);
        return nav->areaWidth / 2 +
               static_cast<std::int32_t>((static_cast<std::int64_t>(nav->smallWidth / 2 + nav->bigWidth / 2 + 4) * d) >> 16) -
               ((nav->bigWidth * s) >> 17);
    }
    if (d > 0x10000) {
        // This is the first page at or right of the position, less than one page away, so the
        // recursion ends after one call. x starts just past its box, and each further page adds
        // one small step: in the example above, with position 10, page 12 lies at 344 + 113 = 457.
        const std::int32_t q = (position + 0xFFFF) >> 16;
        const std::int32_t x = PageNavigator_boxLeft(nav, q) +
                               ((nav->bigWidth * PageNavigator_scale((q << 16) - position)) >> 16) + 4;
        return d >= 0x20000 ? x + ((d >> 16) - 1) * step : x;
    }
    // The same to the left, from the last page at or before the position; x is the box before it.
    const std::int32_t q = position >> 16;
    const std::int32_t x = PageNavigator_boxLeft(nav, q) - nav->smallWidth - 4;
    return d < -0x1FFFF ? x - (((position - (page << 16)) >> 16) - 1) * step : x;
}

void PageNavigator_place(PageNavigator* nav, UiElement* image, std::int32_t page)
{
    const std::int32_t s = PageNavigator_scale((page << 16) - nav->position);
    UiImage* picture = UiImageElement_image(image);
    std::int32_t w = 0, h = 0;
    UiImage_getGeometry(picture, &w, &h, nullptr, nullptr);
    UiImage_setScale(picture, s, s);
    const std::int32_t boxW = (nav->bigWidth * s) >> 16, boxH = (nav->bigHeight * s) >> 16;
    const std::int32_t imageW = static_cast<std::int32_t>((static_cast<std::int64_t>(w) * s) >> 16);
    const std::int32_t imageH = static_cast<std::int32_t>((static_cast<std::int64_t>(h) * s) >> 16);
    const std::int32_t top = nav->areaHeight / 2 - ((nav->bigHeight * s) >> 17);
    UiElement_setPosition(image, PageNavigator_boxLeft(nav, page) + (boxW - imageW) / 2, top + (boxH - imageH) / 2);
}

std::int32_t PageNavigator_pageAt(const PageNavigator* nav, std::int32_t x, std::int32_t pages)
{
    const std::int32_t centre = nav->position >> 16;
    // Looks at count pages on either side of the middle. The whole box is tested, so the margin
    // beside a narrow picture counts as its page, while the gap between boxes gives -1. Checking
    // the height is left to the caller.
    for (std::int32_t p = std::max(centre - nav->count, 0); p < pages && p <= centre + nav->count; ++p) {
        const std::int32_t left = PageNavigator_boxLeft(nav, p);
        const std::int32_t width = (nav->bigWidth * PageNavigator_scale((p << 16) - nav->position)) >> 16;
        if (x >= left && x < left + width)
            return p;
    }
    return -1;
}

// ---- The control ----

ErrorNumber PageNavigator_create(AppObject* app, PageNavigator** out, UiElement* parent,
                                 const PageNavigatorSetup* setup)
{
    if (out == nullptr)
        return Err_appNull;
    *out = nullptr;
    if (app == nullptr || setup == nullptr || app->skin == nullptr)
        return Err_appNull;
    void* block = Heap_calloc(1, sizeof(PageNavigator));
    if (block == nullptr)
        return Err_outOfMemory;
    auto* nav = new (block) PageNavigator();
    nav->setup = *setup;
    nav->pressedIndex = -1;
    nav->pageNumberShown = -1;
    UiShape* shape = UiShape_createRect(0, 0, setup->width, setup->height);
    if (shape == nullptr) {
        nav->~PageNavigator();
        Heap_free(nav);
        return Err_outOfMemory;
    }
    // Until this succeeds nav is freed by hand; afterwards UiControl_release takes it down through
    // navigatorDestroy, so freeing it here as well would do it twice.
    if (ErrorNumber err = UiControl_init(app, &nav->control, navigatorDestroy, parent, shape, setup->x, setup->y);
        err != Err_none) {
        nav->~PageNavigator();
        Heap_free(nav);
        return err;
    }
    UiControl* c = &nav->control;
    c->width = setup->width;
    c->height = setup->height;
    c->pen = navigatorPen;
    // Set before the listeners are added, because onEngineEvent compares against it.
    nav->document = AppDocuments_front(app);
    ErrorNumber err = Err_none;
    // One added listener is enough to set listening, so after a failure at the second or third
    // navigatorDestroy still removes those already added.
    for (std::uint32_t type : k_listenedTypes)
        if (err == Err_none && (err = Engine_addEventListener(app->engine, type, onEngineEvent, nav)) == Err_none)
            nav->listening = 1;
    if (err == Err_none)
        err = layOut(app, nav);
    if (err == Err_none) {
        nav->count = nav->areaWidth / (nav->smallWidth + 4) + 3;
        nav->thumbnails = static_cast<UiElement**>(Heap_calloc(static_cast<std::size_t>(nav->count), sizeof(UiElement*)));
        if (nav->thumbnails == nullptr)
            err = Err_outOfMemory;
    }
    if (err == Err_none && (setup->options & 4) != 0) {
        err = makeButton(app, nav, nav->firstButtonBox, 31, u"First page", &nav->firstButton);
        if (err == Err_none)
            err = makeButton(app, nav, nav->lastButtonBox, 32, u"Last page", &nav->lastButton);
    }
    if (err == Err_none)
        err = makeSlider(app, nav);
    if (err != Err_none) {
        UiControl_release(&c);
        return err;
    }
    nav->position = currentPage(nav) << 16;
    fillThumbnails(nav);
    updateButtons(nav);
    // Set last, so the tick first runs on a complete navigator.
    UiElement_setTick(c->element, PageNavigator_tick, nav);
    *out = nav;
    return Err_none;
}

void PageNavigator_release(PageNavigator** navigator)
{
    if (navigator == nullptr || *navigator == nullptr)
        return;
    UiControl* c = &(*navigator)->control;
    *navigator = nullptr;
    UiControl_release(&c);
}

std::int32_t PageNavigator_tick(void* arg, std::uint32_t ticks, std::uint32_t)
{
    auto* nav = static_cast<PageNavigator*>(arg);
    AppObject* app = nav->control.application;
    bool changed = false;
    // Reads and clears in one step; a bit set by an event after this waits for the next tick
    // instead of being lost.
    const std::uint32_t pending = nav->pending.exchange(0);
    if ((pending & PageNavigatorPending_thumbnails) != 0) {
        for (std::int32_t i = 0; i < nav->count; ++i)
            UiElement_release(&nav->thumbnails[i]);
        changed = true;
    }
    if ((pending & PageNavigatorPending_slider) != 0) {
        (void)makeSlider(app, nav);
        changed = true;
    }
    // Another document came to the front (one handed over, a link
    // followed while the panel is open): the strip, its slider and buttons
    // are made again for it.
    if (Umo_Document* front = AppDocuments_front(app); front != nav->document.load()) {
        nav->document = front;
        for (std::int32_t i = 0; i < nav->count; ++i)
            UiElement_release(&nav->thumbnails[i]);
        releasePopup(nav);
        UiElement_release(&nav->viewOverlay);
        nav->pressedIndex = -1;
        nav->dragging = 0;
        // Jumps to the new document's page at once, since the old position belonged to other
        // pages. The drag was ended above because its slider is replaced here.
        nav->position = currentPage(nav) << 16;
        (void)makeSlider(app, nav);
        changed = true;
    }
    std::int32_t moving = 0;
    const std::int32_t target = currentPage(nav) << 16;
    if (nav->position != target && nav->dragging == 0) {
        // Zero ticks count as one, so a glide moves on with every call.
        moving = PageNavigator_glide(&nav->position, target, ticks > 0 ? ticks : 1);
        if (nav->slider != nullptr)
            UiScrollBar_setValue(nav->slider, nav->position);
        changed = true;
    }
    // onSlider changes the position without setting changed, so the strip is also refilled during
    // a drag.
    if (changed || nav->dragging != 0)
        fillThumbnails(nav);
    // Comes after fillThumbnails, because it needs the current page's picture and hangs the
    // overlay on the frame placed there.
    drawViewOverlay(nav);
    updateButtons(nav);
    return moving;
}
