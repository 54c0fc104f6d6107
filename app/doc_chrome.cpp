// The document view's chrome and its zoom slider.
#include "app/doc_chrome.h"

#include <cmath>
#include <new>

#include "app/app.h"
#include "app/bookmark_store.h"
#include "app/controls/ui_button.h"
#include "app/controls/ui_scrollbar.h"
#include "app/doc_requests.h"
#include "app/doc_set.h"
#include "app/doc_view.h"
#include "app/page_navigator.h"
#include "app/toolbar.h"
#include "app/ui/ui_scene.h"
#include "app/ui/ui_skin.h"
#include "engine/document/node_ref.h"
#include "engine/document/node_events.h"
#include "engine/engine_api.h"
#include "net/url.h"
#include "platform/heap.h"

namespace {

// The public functions that work on an existing chrome start from this lookup and do nothing when
// it gives null.
DocumentViewChrome* chromeOf(const AppObject* app)
{
    return app != nullptr && app->documents != nullptr ? app->documents->chrome : nullptr;
}

// Reads app->documents unchecked, so call it only after chromeOf has returned a chrome.
bool hasDocument(const AppObject* app)
{
    return app->documents->set != nullptr && DocumentSet_countOpen(app->documents->set) > 0;
}

void releaseButton(UiButton** button)
{
    if (*button == nullptr)
        return;
    // The caller's pointer is cleared before the release, so nothing that runs during it can find
    // the dying button through the chrome.
    UiControl* c = &(*button)->control;
    *button = nullptr;
    UiControl_release(&c);
}

// Shared path of the two fit modes: the pane's position and size go to the layout as the area to
// fit into. Without a pane, a layout or an open document nothing happens.
void fit(AppObject* app, std::uint32_t mode)
{
    DocumentViewChrome* c = chromeOf(app);
    if (c == nullptr || c->pane == nullptr || app->documents->layout == nullptr || !hasDocument(app))
        return;
    const DocFitRequest request{mode, c->pane->header.x, c->pane->header.y, c->pane->width, c->pane->height};
    DocumentLayout_fit(app->documents->layout, 0, &request);
}

// Serves both fit buttons and tells them apart by control address. It acts on the call with
// released 0 and ignores the other. The slider is updated afterwards because the fit may have
// changed the zoom.
void onFit(UiControl* control, void* arg, std::int32_t released)
{
    auto* app = static_cast<AppObject*>(arg);
    DocumentViewChrome* c = chromeOf(app);
    if (released != 0 || c == nullptr)
        return;
    if (c->fitPageButton != nullptr && control == &c->fitPageButton->control)
        DocumentViewChrome_fitPage(app);
    else
        DocumentViewChrome_fitWidth(app);
    DocumentViewChrome_updateSlider(app);
}

// Stacks the slider above the two fit buttons. With a length of 600 and a slot height of 32, the
// slider takes 0 to 536 and the buttons start at 536 and 568. On failure the buttons are released,
// so they never stand without a slider; the layout call tries again while c->slider is null.
void makeSlider(AppObject* app, DocumentViewChrome* c, UiElement* sliderParent, std::int32_t length)
{
    std::int32_t h = 0;
    Skin_slotSize(app->skin, 29, nullptr, &h);
    // The buttons exist as a pair: if either is missing, both are made anew and grouped.
    if (c->fitPageButton == nullptr || c->fitWidthButton == nullptr) {
        releaseButton(&c->fitPageButton);
        releaseButton(&c->fitWidthButton);
        if (UiButton_createFromSlot(app, &c->fitPageButton, sliderParent, 0, length - 2 * h, 29, u"Fit to page") !=
                Err_none ||
            UiButton_createFromSlot(app, &c->fitWidthButton, sliderParent, 0, length - h, 30, u"Fit to width") !=
                Err_none) {
            releaseButton(&c->fitPageButton);
            releaseButton(&c->fitWidthButton);
            return;
        }
        UiButton_setOnClick(c->fitPageButton, onFit, app);
        UiButton_setOnClick(c->fitWidthButton, onFit, app);
        UiControl* both[2] = {&c->fitPageButton->control, &c->fitWidthButton->control};
        (void)UiControl_makeGroup(2, both);
    }
    // A node left from an earlier attempt whose slider failed is used again.
    if (c->sliderNode == nullptr && (c->sliderNode = UiElement_create(app->engine, sliderParent, 0, 0)) == nullptr) {
        releaseButton(&c->fitPageButton);
        releaseButton(&c->fitWidthButton);
        return;
    }
    std::int32_t w = 0;
    Skin_slotSize(app->skin, 164, &w, nullptr);
    const std::int32_t zoom = DocumentSet_getZoom(app->documents->set, 0);
    // The bounds are those of ZoomScale_make with the sign turned: its low is -559 and its high
    // 465. The top of the bar is thus the largest zoom. With a page of 1 the greatest value is
    // 558. Changing the scale's limits means changing these two numbers as well.
    if (UiScrollBar_create(app, &c->slider, 1, c->sliderNode, DocumentViewChrome_onSlider, app, 0, 0, w,
                           length - 2 * h, -465, 559, 1, ZoomScale_valueOf(&c->scale, zoom), 0) != Err_none) {
        c->slider = nullptr;
        releaseButton(&c->fitPageButton);
        releaseButton(&c->fitWidthButton);
    }
}

// Looks up the neighbouring entry, moves the list to it and opens its address. If there is no
// entry or the address cannot be copied, the list stays where it is and nothing is opened.
void goToEntry(AppObject* app, std::int32_t delta)
{
    BackForwardList* list = app->lists->backForward;
    if (list == nullptr)
        return;
    // Page scripts read the list under the history's lock.
    BookmarkList_lock(app->lists->history);
    BookmarkEntry* entry = delta > 0 ? BackForward_next(list) : BackForward_previous(list);
    // The address is copied under the lock because it is used after the unlock. The move happens
    // under the same lock, so the list cannot change between finding the entry and stepping to it.
    Url* url = entry != nullptr && entry->url != nullptr ? Url_clone(entry->url) : nullptr;
    if (url != nullptr)
        (void)BackForward_move(list, delta);
    BookmarkList_unlock(app->lists->history);
    BookmarkEntry_release(&entry);
    // Opened only after the unlock, so the history's lock is not held during the request.
    if (url != nullptr)
        (void)App_openRequest(app, url, NodeRef_constant(NodeRef_topLevel), 1, nullptr, nullptr);
}

void onDocumentButton(UiControl* control, void* arg, std::int32_t released)
{
    auto* app = static_cast<AppObject*>(arg);
    DocumentViewChrome* c = chromeOf(app);
    if (released != 0 || c == nullptr)
        return;
    // A control other than the next button counts as the previous one.
    goToEntry(app, c->nextButton != nullptr && control == &c->nextButton->control ? 1 : -1);
}

// Gives null when there is no entry, no thumbnail or no scaled copy; that side of the bar then has
// no button.
UiButton* thumbnailButton(AppObject* app, DocumentViewChrome* c, const BookmarkEntry* entry, bool next)
{
    if (entry == nullptr || entry->thumbnail == nullptr)
        return nullptr;
    UiElement* copy = nullptr;
    const UiSizeRule rule{15, 0, 4, 4, 32, 32};
    if (UiImageElement_scaledCopy(app->skin, entry->thumbnail, &copy, &rule) != Err_none || copy == nullptr)
        return nullptr;
    const UiImage* image = UiImageElement_image(copy);
    const std::int32_t w = image != nullptr ? image->width : 0, h = image != nullptr ? image->height : 0;
    // Centres the picture in a 32-pixel cell at either end of the bar. With a width of 20 on a bar
    // of 800, the previous button starts at 6 and the next one at 774, so their centres lie at 16
    // and 784.
    const std::int32_t x = next ? c->barWidth - (w + 32) / 2 : (32 - w) / 2;
    UiButton* b = UiButton_createWithShape(app, c->barParent, x, (c->barHeight - h) / 2, w, h,
                                           next ? u"Next document" : u"Previous document", copy, nullptr, 1);
    if (b != nullptr)
        UiButton_setOnClick(b, onDocumentButton, app);
    return b;
}

void rebuildDocumentButtons(AppObject* app, DocumentViewChrome* c)
{
    // Both old buttons go before the checks, so a missing list, bar or skin leaves none behind
    // that shows an outdated neighbour.
    releaseButton(&c->nextButton);
    releaseButton(&c->previousButton);
    if (app->lists->backForward == nullptr || c->barParent == nullptr || app->skin == nullptr)
        return;
    // The two entries are needed only while the buttons are made and are released below.
    BookmarkEntry* previous = BackForward_previous(app->lists->backForward);
    BookmarkEntry* next = BackForward_next(app->lists->backForward);
    c->previousButton = thumbnailButton(app, c, previous, false);
    c->nextButton = thumbnailButton(app, c, next, true);
    BookmarkEntry_release(&previous);
    BookmarkEntry_release(&next);
}

}  // namespace

// ---- The zoom scale ----

void ZoomScale_make(ZoomScale* scale)
{
    // The scale is logarithmic, so equal slider steps multiply the zoom by equal factors. The
    // limits are 12 and about 19.32, a span of 7.32 spread over 1024 steps. That makes low -4 *
    // 1024 / 7.32 = -559 after truncation, high 465 and step about 0.00714.
    const double zmin = std::log2(4096.0), zmax = std::log2(655360.0);
    scale->low = static_cast<std::int32_t>((zmin - 16) * 1024 / (zmax - zmin));
    scale->high = scale->low + 1024;
    scale->step = (zmax - 16) / scale->high;
}

std::int32_t ZoomScale_zoomOf(const ZoomScale* scale, std::int32_t value)
{
    // The value counts against the zoom: 0 gives 65536, -465 gives ten times that, and 558 about
    // 4135.
    return static_cast<std::int32_t>(std::exp2(-value * scale->step) * 65536);
}

std::int32_t ZoomScale_valueOf(const ZoomScale* scale, std::int32_t zoom)
{
    // Zero and negative zooms have no finite logarithm, so a fixed value of 464 stands in for
    // them.
    if (zoom <= 0)
        return scale->high - 1;
    // Truncates towards 0, so a round trip is not exact: zoom 131072 gives -139, and -139 gives
    // back about 130,400.
    return -static_cast<std::int32_t>((std::log2(static_cast<double>(zoom)) - 16) / scale->step);
}

// ---- The chrome ----

ErrorNumber DocumentViewChrome_create(AppObject* app)
{
    if (app == nullptr || app->documents == nullptr)
        return Err_outOfMemory;
    // A second call is a success and keeps the existing chrome.
    if (app->documents->chrome != nullptr)
        return Err_none;
    if (app->documents->pane == nullptr)
        return Err_outOfMemory;
    void* block = Heap_calloc(1, sizeof(DocumentViewChrome));
    if (block == nullptr)
        return Err_outOfMemory;
    auto* c = new (block) DocumentViewChrome();
    // The pane is borrowed from app->documents; destroying the chrome does not release it.
    c->pane = app->documents->pane;
    ZoomScale_make(&c->scale);
    app->documents->chrome = c;
    return Err_none;
}

void DocumentViewChrome_destroy(AppObject* app)
{
    DocumentViewChrome* c = chromeOf(app);
    if (c == nullptr)
        return;
    // Must come before the pointer is cleared, since it finds the chrome through the application
    // and would otherwise release nothing.
    DocumentViewChrome_destroyPanelControls(app);
    app->documents->chrome = nullptr;
    c->~DocumentViewChrome();
    Heap_free(c);
}

void DocumentViewChrome_layout(AppObject* app, UiElement* barParent, UiElement* sliderParent, std::int32_t width,
                               std::int32_t height)
{
    DocumentViewChrome* c = chromeOf(app);
    if (c == nullptr || barParent == nullptr || app->skin == nullptr)
        return;
    // The navigator is made once and keeps the size of that call. DocumentViewChrome_closePanel
    // drops it, and the next layout makes a new one.
    if (c->navigator == nullptr) {
        const PageNavigatorSetup setup{0, 6, 0, 38, 0, width - 76, height};
        if (PageNavigator_create(app, &c->navigator, barParent, &setup) != Err_none)
            c->navigator = nullptr;
    }
    // Without an open document there is no zoom to show, so the slider waits for a later layout
    // call.
    if (hasDocument(app) && c->slider == nullptr && sliderParent != nullptr)
        makeSlider(app, c, sliderParent, app->screenHeight - height);
    // Parent and size are stored before the rebuild, which reads them, and they also serve later
    // refreshes that come without a layout.
    c->barParent = barParent;
    c->barWidth = width;
    c->barHeight = height;
    rebuildDocumentButtons(app, c);
}

void DocumentViewChrome_closePanel(AppObject* app)
{
    DocumentViewChrome* c = chromeOf(app);
    if (c == nullptr)
        return;
    // A slider taken away under the pen never hears its release: its last
    // zoom is made final, or the display would wait in its interim zoom.
    if (c->sliderDragging != 0 && app->documents->layout != nullptr && hasDocument(app))
        DocumentLayout_zoom(app->documents->layout, 0, c->sliderZoom, app->screenWidth / 2, app->screenHeight / 2,
                            DocRequest_finalZoom);
    PageNavigator_release(&c->navigator);
    if (c->slider != nullptr) {
        UiControl* s = &c->slider->control;
        c->slider = nullptr;
        UiControl_release(&s);
    }
    // Released after the slider, whose element hangs under this node.
    UiElement_release(&c->sliderNode);
    releaseButton(&c->fitPageButton);
    releaseButton(&c->fitWidthButton);
    // Reset by hand, because a slider removed during a drag reports no release and
    // DocumentViewChrome_updateSlider would stay blocked.
    c->sliderDragging = 0;
}

void DocumentViewChrome_destroyPanelControls(AppObject* app)
{
    DocumentViewChrome* c = chromeOf(app);
    if (c == nullptr)
        return;
    DocumentViewChrome_closePanel(app);
    releaseButton(&c->nextButton);
    releaseButton(&c->previousButton);
    // The parent is borrowed. With it null, DocumentViewChrome_refreshDocumentButtons makes no
    // buttons until the next layout supplies a new one.
    c->barParent = nullptr;
}

// Only bit 0 of the flags triggers a rebuild.
void DocumentViewChrome_refreshDocumentButtons(AppObject* app, std::uint32_t flags)
{
    DocumentViewChrome* c = chromeOf(app);
    if (c != nullptr && (flags & 1) != 0 && hasDocument(app) && c->barParent != nullptr)
        rebuildDocumentButtons(app, c);
}

void DocumentViewChrome_updateSlider(AppObject* app)
{
    DocumentViewChrome* c = chromeOf(app);
    // During a drag the pen leads: setting the value from the current zoom would pull the thumb
    // away from under it, the more so as the conversion rounds.
    if (c == nullptr || c->slider == nullptr || c->sliderDragging != 0 || !hasDocument(app))
        return;
    UiScrollBar_setValue(c->slider, ZoomScale_valueOf(&c->scale, DocumentSet_getZoom(app->documents->set, 0)));
}

// Callback of the zoom slider. Moves send interim zooms and the release sends the final one, both
// about the middle of the screen. The zoom is kept in sliderZoom for
// DocumentViewChrome_closePanel.
void DocumentViewChrome_onSlider(void* arg, std::int32_t phase, std::int32_t value)
{
    auto* app = static_cast<AppObject*>(arg);
    DocumentViewChrome* c = chromeOf(app);
    if (c == nullptr)
        return;
    // Set before the early return below, so that the flag follows the pen even without a layout or
    // a document.
    c->sliderDragging = phase != UiScrollBar_released ? 1 : 0;
    // The slider stands beside the toolbar's panel: a pen on it touches the
    // panel, which stays open until the pen has let go.
    if (c->sliderDragging != 0)
        Toolbar_showPanel(app, 1);
    // A press has moved nothing yet; a press on the track moves the thumb
    // to the pen with the move that follows.
    if (app->documents->layout == nullptr || !hasDocument(app) || phase == UiScrollBar_dragStarted)
        return;
    c->sliderZoom = ZoomScale_zoomOf(&c->scale, value);
    DocumentLayout_zoom(app->documents->layout, 0, c->sliderZoom, app->screenWidth / 2, app->screenHeight / 2,
                        phase == UiScrollBar_released ? DocRequest_finalZoom : DocRequest_interim);
    DocumentViewPane_showZoomIndicator(c->pane, c->sliderZoom);
}

// The pane is itself a control, so keys and characters go through its common header; without a
// pane they are dropped.
void DocumentViewChrome_sendKey(AppObject* app, std::uint32_t key)
{
    DocumentViewChrome* c = chromeOf(app);
    if (c != nullptr && c->pane != nullptr)
        UiControl_sendKey(&c->pane->header, key);
}

void DocumentViewChrome_sendChar(AppObject* app, const void* character)
{
    DocumentViewChrome* c = chromeOf(app);
    if (c != nullptr && c->pane != nullptr)
        UiControl_sendChar(&c->pane->header, character);
}

void DocumentViewChrome_fitWidth(AppObject* app)
{
    fit(app, FitMode_width);
}

void DocumentViewChrome_fitPage(AppObject* app)
{
    fit(app, FitMode_page);
}

void DocumentViewChrome_showRect(AppObject* app, const Rect* rect)
{
    DocumentViewChrome* c = chromeOf(app);
    if (c != nullptr && c->pane != nullptr && rect != nullptr)
        DocumentViewPane_showRect(c->pane, rect);
}

void DocumentViewChrome_onProgress(AppObject*) {}
