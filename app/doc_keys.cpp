// The document view's keys: arrows, pan and zoom keys (held keys repeat with
// acceleration), the action key with its long press, page keys, and the
// movement of the input focus between links and form controls.
#include <algorithm>
#include <climits>

#include "app/app.h"
#include "app/app_screen.h"
#include "app/app_settings.h"
#include "app/app_util.h"
#include "app/doc_input.h"
#include "app/doc_set.h"
#include "app/doc_view.h"
#include "app/pen_input.h"
#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/document/node_focus.h"
#include "engine/layout/focus.h"
#include "engine/layout/spatial_nav.h"
#include "platform/heap.h"

namespace {

constexpr std::uint32_t k_leftRightPages = 0x4;  // UserFlags: left and right arrows turn pages
constexpr std::uint32_t k_upDownZoom = 0x8;      // UserFlags: up and down arrows zoom
constexpr std::uint32_t k_linkFollow = 0x2;      // navigation mode: arrows move the focus
// The press has to last longer than this: keyTick compares with greater-than, so at exactly 700 ms
// it still counts as short.
constexpr std::uint32_t k_longPressMs = 700;
constexpr std::int32_t k_singleStep = 0x200000;  // 32 pixels

// {panAcceleration, zoomAcceleration, panMaximum, zoomMaximum}, 16.16.
constexpr std::int32_t k_accelerationDefaults[4] = {16384, 128, 0x400000, 32768};

// Null while the pane has no app or the app has no documents. In the set, index 0 is the front
// document, the one these keys act on.
DocumentSet* setOf(const DocumentViewPane* pane)
{
    return pane->app != nullptr && pane->app->documents != nullptr ? pane->app->documents->set : nullptr;
}

// Without settings no flag is set, so translateArrow turns the four arrows into pan keys. Unlike
// setOf this needs pane->app to be present.
std::uint32_t userFlags(const DocumentViewPane* pane)
{
    return pane->app->settings != nullptr ? pane->app->settings->UserFlags : 0;
}

// The table is allocated on first use and kept in the app, so the app's panes share it. If the
// allocation fails, the constants serve for this call and the next call tries again.
const std::int32_t* acceleration(DocumentViewPane* pane)
{
    AppObject* app = pane->app;
    if (app->keyAcceleration == nullptr) {
        app->keyAcceleration = static_cast<std::int32_t*>(Heap_calloc(1, sizeof k_accelerationDefaults));
        if (app->keyAcceleration == nullptr)
            return k_accelerationDefaults;
        std::copy(std::begin(k_accelerationDefaults), std::end(k_accelerationDefaults), app->keyAcceleration);
    }
    return app->keyAcceleration;
}

// Does nothing without a document set or an input object, so callers need not test for them. The
// code is 19 unless an arrow asks for a first element, when it comes from firstFocusCode.
void activate(DocumentViewPane* pane, std::int32_t on, std::uint32_t code = 19)
{
    DocumentSet* set = setOf(pane);
    if (set != nullptr && pane->app->docInput != nullptr)
        DocInput_activate(pane->app->docInput, set->display, DocumentSet_getDocument(set, 0), on, code);
}

// The direction of a focus move (left, right, up, down in that order), 0 none.
std::int32_t focusDirection(std::uint32_t key)
{
    // One direction wins when several bits are set: left, then right, up and down. A key with left
    // and up moves the focus left.
    if ((key & KeyFlag_left) != 0)
        return DocDirection_left;
    if ((key & KeyFlag_right) != 0)
        return DocDirection_right;
    if ((key & KeyFlag_up) != 0)
        return DocDirection_up;
    if ((key & KeyFlag_down) != 0)
        return DocDirection_down;
    return 0;
}

// The pane in document coordinates (16.16 inches, y upward), widened by a
// third in the direction of a focus move.
Rect paneInDocument(DocumentViewPane* pane, std::int32_t direction)
{
    // Two points are converted: the pane's origin corner and the one opposite.
    const std::int32_t corners[4] = {0, 0, pane->width, pane->height};
    std::int32_t doc[4] = {};
    (void)DocumentSet_screenToDoc(setOf(pane), 0, 2, corners, doc);
    // The document's y runs upward and the pane's downward, so the converted corners can come back
    // in either order. Taking minimum and maximum gives a rectangle with x0 <= x1 and y0 <= y1.
    Rect r{std::min(doc[0], doc[2]), std::min(doc[1], doc[3]), std::max(doc[0], doc[2]), std::max(doc[1], doc[3])};
    // Both thirds are taken before a side moves. A pane that shows 6 inches across reaches 2
    // inches further to the right for a right move, so elements just outside the view can be
    // found.
    const std::int32_t w = (r.x1 - r.x0) / 3, h = (r.y1 - r.y0) / 3;
    switch (direction) {
    case DocDirection_left: r.x0 -= w; break;
    case DocDirection_right: r.x1 += w; break;
    case DocDirection_up: r.y1 += h; break;
    case DocDirection_down: r.y0 -= h; break;
    default: break;
    }
    return r;
}

// A plain arrow becomes a page, zoom or pan key.
std::uint32_t translateArrow(const DocumentViewPane* pane, std::uint32_t key)
{
    const std::uint32_t flags = userFlags(pane);
    // The press and release bits survive the translation. The arrow bit goes, so later tests see a
    // plain page, zoom or pan key.
    const std::uint32_t keep = key & ~(KeyFlag_directions | KeyFlag_arrow);
    // A pan key names the way the page moves, so the left arrow pans right to uncover what lies to
    // the left. Zoom keys keep the arrow's own direction.
    if ((key & KeyFlag_left) != 0)
        return (flags & k_leftRightPages) != 0 ? keep | KeyFlag_pageUp : keep | KeyFlag_pan | KeyFlag_right;
    if ((key & KeyFlag_right) != 0)
        return (flags & k_leftRightPages) != 0 ? keep | KeyFlag_pageDown : keep | KeyFlag_pan | KeyFlag_left;
    if ((key & KeyFlag_up) != 0)
        return (flags & k_upDownZoom) != 0 ? keep | KeyFlag_zoom | KeyFlag_up : keep | KeyFlag_pan | KeyFlag_down;
    if ((key & KeyFlag_down) != 0)
        return (flags & k_upDownZoom) != 0 ? keep | KeyFlag_zoom | KeyFlag_down : keep | KeyFlag_pan | KeyFlag_up;
    return key;
}

// The way the page moves to follow a focus that moved with an arrow: the
// other way (the down arrow moves the page up).
std::uint32_t pageWay(std::uint32_t key)
{
    // Each bit is turned round separately, so a diagonal works too: up and left become down and
    // right.
    std::uint32_t way = 0;
    if ((key & KeyFlag_up) != 0)
        way |= KeyFlag_down;
    if ((key & KeyFlag_down) != 0)
        way |= KeyFlag_up;
    if ((key & KeyFlag_left) != 0)
        way |= KeyFlag_right;
    if ((key & KeyFlag_right) != 0)
        way |= KeyFlag_left;
    return (key & ~KeyFlag_directions) | way;
}

// The code with which the glue focuses a first element for an arrow: down
// 47, up 45, left 41, right 43 (tested in that order), else 19.
std::uint32_t firstFocusCode(std::uint32_t key)
{
    if ((key & KeyFlag_down) != 0)
        return 47;
    if ((key & KeyFlag_up) != 0)
        return 45;
    if ((key & KeyFlag_left) != 0)
        return 41;
    if ((key & KeyFlag_right) != 0)
        return 43;
    return 19;
}

// Brings the focused element into view after the input code has moved the focus. Outside
// link-follow mode the view goes straight to the element; in that mode it moves by at most a key
// step and the focus may be taken back.
void bringFocusIntoView(DocumentViewPane* pane, bool linkFollow, const DocFocusBefore* before, std::uint32_t key)
{
    DocumentSet* set = setOf(pane);
    Rect rect{};
    std::int32_t page = 0;
    Umo_Document* inner = nullptr;
    if (DocInput_focusRect(pane->app->docInput, DocumentSet_getDocument(set, 0), nullptr, &rect, &page, &inner) !=
        0) {
        // The page is changed before the view is moved, because the offsets worked out below are
        // read from the page then shown.
        if (page != DocumentSet_getCurrentPage(set, 0))
            (void)DocumentSet_goToPage(set, 0, page, DocRequest_finalTwice);
        if (!linkFollow)
            DocumentViewPane_showRect(pane, &rect);
        else if ((SpatialNav_getMode(pane->app->engine) & SpatialNav_directional) != 0)
            DocumentViewPane_moveFocusSpatial(pane, &rect, before, pageWay(key));
        else
            DocumentViewPane_moveFocusInOrder(pane, &rect, before, pageWay(key));
    }
    // The inner document is closed on both paths, with or without a rectangle.
    Umo_Document_close(inner);
}

// Whether the focus of document is still the node and item it had.
bool focusUnchanged(const DocFocusBefore* before)
{
    // With no earlier focus there is nothing to compare, and the focus counts as changed.
    if (before == nullptr || before->document == nullptr)
        return false;
    Umo_Node* node = nullptr;
    RenderItem* anchor = nullptr;
    // The node comes with a reference that has to be released; the comparison is done while it is
    // still held. The same node with a different anchor counts as a move.
    Umo_Focus_getNode(before->document, &node, &anchor, nullptr);
    const bool same = node == before->node && anchor == before->anchor;
    Umo_Node_release(before->document, node);
    return same;
}

// The focus goes back to the node it had before the move.
void focusBack(DocumentViewPane* pane, const DocFocusBefore* before)
{
    // Both callers test before->node for null first.
    DocInput_setFocusNode(pane->app->docInput, before->node, before->document);
}

// INT32_MIN has no positive counterpart in 32 bits, and negating it would overflow, so it gives
// INT32_MAX.
std::int32_t magnitude(std::int32_t v)
{
    return v < 0 ? (v == INT32_MIN ? INT32_MAX : -v) : v;
}

// The front document's page in view: its size at the view's zoom and
// where its top left corner is on the pane (pixels).
struct PageInView {
    std::int32_t page, count;
    // These are 64 bits wide so that sums of offset and size cannot overflow. A y of -300 means
    // that 300 rows of the page are above the pane.
    std::int64_t x, y, width, height;
};

// With page below 0 the current page is measured. The page affects the size only: x and y are the
// view's offset whichever page is asked for, so they belong to that page only while it is the one
// shown.
PageInView pageInView(DocumentViewPane* pane, std::int32_t page = -1)
{
    DocumentSet* set = setOf(pane);
    PageInView v{};
    v.count = DocumentSet_getPageCount(set, 0);
    v.page = page >= 0 ? page : DocumentSet_getCurrentPage(set, 0);
    std::int32_t w = 0, h = 0, x = 0, y = 0;
    DocumentSet_getPageSize(set, 0, v.page, &w, &h, 0);
    DocumentSet_getViewOffset(set, 0, &x, &y, 0);
    const std::int64_t zoom = DocumentSet_getZoom(set, 0);
    // Rounded up: a page that just fits is not taken for one a pixel narrower.
    v.width = (w * zoom + 0xFFFF) >> 16;
    // A height of 101 at zoom 0x18000 (1.5) is 151.5 and counts as 152.
    v.height = (h * zoom + 0xFFFF) >> 16;
    v.x = x;
    v.y = y;
    return v;
}

// Shows page from its top (bottom false) or with its bottom at the pane's
// bottom, the view's left edge kept.
void showPageEnd(DocumentViewPane* pane, std::int32_t page, bool bottom)
{
    DocumentSet* set = setOf(pane);
    // The indicator appears only when the page really changes, not when the view just jumps to an
    // end of the page already shown.
    if (page != DocumentSet_getCurrentPage(set, 0)) {
        (void)DocumentSet_goToPage(set, 0, page, DocRequest_final);
        DocumentViewPane_showPageIndicator(pane, page, 1);
    }
    // Read after the page change, so that the size and the left edge are those of the page now in
    // the view.
    const PageInView v = pageInView(pane, page);
    // In a pane 800 high, a page 1000 high gets y = -200, which puts its last row at the pane's
    // bottom. A page 600 high would get 200 and is held at 0, so a short page sits at the top.
    const std::int64_t y = bottom ? std::min<std::int64_t>(pane->height - v.height, 0) : 0;
    DocumentSet_scrollTo(set, 0, static_cast<std::int32_t>(v.x), static_cast<std::int32_t>(y), 0, DocRequest_final);
}

// A screen key: a screen (less a tenth, kept in view) further or back
// within the page, and at the page's end on to the next or previous page;
// or the document's first page's top or last page's bottom.
void screenKey(DocumentViewPane* pane, std::uint32_t key)
{
    const PageInView v = pageInView(pane);
    const std::int64_t h = pane->height;
    // A pane 800 high gives steps of 720, leaving 80 rows of the old screen in view. The lower
    // bound of 1 keeps the key moving in a pane without height.
    const std::int64_t step = std::max<std::int64_t>(h - h / 10, 1);
    if ((key & KeyFlag_documentStart) != 0) {
        showPageEnd(pane, 0, false);
    } else if ((key & KeyFlag_documentEnd) != 0) {
        // With no pages the target is page 0 rather than -1.
        showPageEnd(pane, std::max(v.count - 1, 0), true);
    } else if ((key & KeyFlag_screenDown) != 0) {
        const std::int64_t below = v.y + v.height - h;  // page rows below the pane
        // A pane of 800 over a page 1000 high at y = -100 has 100 rows left below, so the step of
        // 720 is cut to 100. Only the next press turns the page, so the page's end is shown first.
        if (below > 0)
            DocumentSet_pan(setOf(pane), 0, 0, static_cast<std::int32_t>(-std::min(step, below)), DocRequest_final);
        else if (v.page + 1 < v.count)
            showPageEnd(pane, v.page + 1, false);
    } else if ((key & KeyFlag_screenUp) != 0) {
        // The rows hidden above number -y, and the step is cut to them in the same way. At the top
        // of page 0 nothing happens.
        if (v.y < 0)
            DocumentSet_pan(setOf(pane), 0, 0, static_cast<std::int32_t>(std::min(step, -v.y)), DocRequest_final);
        else if (v.page > 0)
            showPageEnd(pane, v.page - 1, true);
    }
}

// A pan key moving the view down while its page's bottom is in view (or
// up while its top is) goes on to the next (previous) page instead of
// showing what lies past the page: a single step at once, a held key once
// it has moved on a quarter of the pane (step: its move, 16.16 pixels).
// Past the document's first or last page the key pans as ever. True when
// the key was used so.
bool continueOntoPage(DocumentViewPane* pane, std::uint32_t key, bool held, std::int32_t step)
{
    const std::uint32_t direction = key & KeyFlag_directions;
    // Sideways and diagonal pans do not turn pages. Each exit that leaves the page's end also
    // clears the count, so a later push against the end starts from nothing.
    if ((key & KeyFlag_pan) == 0 || (direction != KeyFlag_up && direction != KeyFlag_down)) {
        pane->pastPageEnd = 0;
        return false;
    }
    const PageInView v = pageInView(pane);
    // KeyFlag_up moves the page up, which brings on what lies below: that is forward in the
    // document.
    const bool forward = direction == KeyFlag_up;
    // A page shorter than the pane can be at both ends at once, so it can be left either way
    // without panning first.
    const bool atEnd = forward ? v.y + v.height <= pane->height : v.y >= 0;
    if (!atEnd || v.height <= 0) {
        pane->pastPageEnd = 0;
        return false;
    }
    const std::int32_t next = v.page + (forward ? 1 : -1);
    if (next < 0 || next >= v.count) {
        pane->pastPageEnd = 0;
        return false;
    }
    if (held) {
        // Each tick adds at least 1, so a slow hold gets there too. In a pane 800 high the limit
        // is 200: at 32 pixels a tick, six ticks make 192 and the seventh, 224, turns the page.
        // Until then the result is true, so the caller does not pan and the view stands still.
        pane->pastPageEnd += std::max(step >> 16, 1);
        if (pane->pastPageEnd < pane->height / 4)
            return true;
    }
    // The count is cleared before the turn, so a key still held has to push a full quarter again
    // at the new page's end.
    pane->pastPageEnd = 0;
    // Going forward shows the next page from its top, going back shows the previous page's bottom,
    // so reading carries on where it left off.
    showPageEnd(pane, next, !forward);
    return true;
}

}  // namespace

// Stores the page and its edges as they are when the drag begins. dragOntoPage adds its dy to
// these stored edges, so dy must count from the same moment and not from the last drag event.
void DocumentViewPane_startPageDrag(DocumentViewPane* pane)
{
    if (pane == nullptr)
        return;
    const PageInView v = pageInView(pane);
    pane->dragPage = v.height > 0 ? v.page : -1;  // without a page size the drag only pans
    pane->dragTop = v.y;
    pane->dragBottom = v.y + v.height;
}

bool DocumentViewPane_dragOntoPage(DocumentViewPane* pane, std::int32_t dy)
{
    if (pane == nullptr || dy == 0 || pane->dragPage < 0)
        return false;
    const PageInView v = pageInView(pane, pane->dragPage);
    // If the current page is no longer the one the drag began on, the stored edges mean nothing
    // and the drag does not turn a page.
    if (v.height <= 0 || v.page != DocumentSet_getCurrentPage(setOf(pane), 0))
        return false;
    const std::int64_t quarter = pane->height / 4;
    std::int32_t next = -1;
    // The page has to be pulled a quarter of the pane past its end. In a pane 800 high with the
    // page's bottom at 1000, the bottom must come to 600, a dy of -400. If the bottom began at
    // 500, inside the pane, it must come to 300, a dy of -200. The top works the same way the
    // other way up.
    if (dy < 0 && pane->dragBottom + dy <= std::min<std::int64_t>(pane->dragBottom, pane->height) - quarter)
        next = v.page + 1;
    else if (dy > 0 && pane->dragTop + dy >= std::max<std::int64_t>(pane->dragTop, 0) + quarter)
        next = v.page - 1;
    // This catches three cases: not pulled far enough (next is still -1), back from the first
    // page, and on from the last.
    if (next < 0 || next >= v.count)
        return false;
    // Dropped before the new page is placed, so that a pan still waiting for the old page does not
    // shift the new one.
    DocumentSet_dropPendingPan(setOf(pane), 0);
    showPageEnd(pane, next, dy > 0);
    const PageInView shown = pageInView(pane, next);
    pane->dragPage = next;
    // The same formula that showPageEnd uses to place the page. With the edges stored anew, the
    // drag can go on to a further page.
    pane->dragTop = dy > 0 ? std::min<std::int64_t>(pane->height - shown.height, 0) : 0;
    pane->dragBottom = pane->dragTop + shown.height;
    return true;
}

// The step is in 16.16 pixels and the direction bits say which way the page moves, y counting
// downward. Used for single presses and for the ticks of a held key, told apart by code.
void DocumentViewPane_keyPan(DocumentViewPane* pane, std::uint32_t key, std::int32_t step, std::uint32_t code)
{
    const std::int32_t s = step >> 16;
    // A diagonal moves three quarters of the step on both axes: 32 pixels become 24 and 24, about
    // 34 along the diagonal, so the speed stays nearly the same.
    const std::int32_t d = ((step >> 2) + (step >> 1)) >> 16;
    std::int32_t dx = 0, dy = 0;
    switch (key & KeyFlag_directions) {
    case KeyFlag_up: dy = -s; break;
    case KeyFlag_right: dx = s; break;
    case KeyFlag_down: dy = s; break;
    case KeyFlag_left: dx = -s; break;
    case KeyFlag_up | KeyFlag_right: dx = d, dy = -d; break;
    case KeyFlag_right | KeyFlag_down: dx = d, dy = d; break;
    case KeyFlag_up | KeyFlag_left: dx = -d, dy = -d; break;
    case KeyFlag_down | KeyFlag_left: dx = -d, dy = d; break;
    // No direction, or opposite ones together, such as left and right: no pan is sent.
    default: return;
    }
    // Sideways the page stops at the view's edges: a page as wide as the
    // view or narrower stays where it is, a wider one shows no margin
    // beside it.
    if (const PageInView v = dx != 0 ? pageInView(pane) : PageInView{}; v.width > 0) {
        const std::int64_t room = pane->width - v.width;
        // low and high bound the page's left edge. A page 600 wide in a pane of 480 may lie from
        // -120 to 0, a page 400 wide from 0 to 80.
        const std::int64_t low = std::min<std::int64_t>(room, 0), high = std::max<std::int64_t>(room, 0);
        // The view's offset lags the steps of a held key: the edge is
        // measured from the farther of it and where the steps sent the page.
        std::int64_t x = v.x;
        if (pane->keyPanTracked != 0)
            x = dx > 0 ? std::max<std::int64_t>(x, pane->keyPanX) : std::min<std::int64_t>(x, pane->keyPanX);
        // The move is cut to what is left before the edge: at x = -20 with high 0, a step of 32
        // becomes 20. If the page is already past the edge the result is 0, so the key does not
        // pull it back.
        if (dx > 0)
            dx = static_cast<std::int32_t>(std::clamp<std::int64_t>(high - x, 0, dx));
        else
            dx = static_cast<std::int32_t>(std::clamp<std::int64_t>(low - x, dx, 0));
        // Remembers where the steps sent so far will leave the page. Only drag steps keep this in
        // force; after a pan with another code the view's own offset is used again.
        pane->keyPanX = static_cast<std::int32_t>(x + dx);
        pane->keyPanTracked = code == DocRequest_dragStep ? 1 : 0;
    }
    DocumentSet_pan(setOf(pane), 0, dx, dy, code);
}

void DocumentViewPane_keyZoom(DocumentViewPane* pane, std::uint32_t key, std::int32_t numerator,
                              std::int32_t denominator, std::uint32_t code)
{
    // Up wins over the other bits, and right counts as zooming in unless down is pressed with it.
    // With no direction the zoom stays as it is.
    bool in = (key & KeyFlag_up) != 0 || ((key & KeyFlag_right) != 0 && (key & KeyFlag_down) == 0);
    bool out = !in && (key & (KeyFlag_down | KeyFlag_left)) != 0;
    // With rotation code 1 the same keys zoom the opposite way.
    if (pane->app->screen != nullptr && AppScreen_rotationCode(pane->app) == 1)
        std::swap(in, out);
    // Zooming out uses the fraction turned over, so one press in and one press out cancel, apart
    // from rounding and the limits. With 3 and 2, zoom 0x10000 goes to 0x18000.
    if (in)
        pane->keyZoom = std::min(DocUnits_mulDiv(pane->keyZoom, numerator, denominator), k_zoomMaximum);
    else if (out)
        pane->keyZoom = std::max(DocUnits_mulDiv(pane->keyZoom, denominator, numerator), k_zoomMinimum);
    // The request goes out even if the zoom has not changed: onKey relies on this when it ends a
    // held zoom with 1/1. The point kept in place is the middle of the pane.
    DocumentLayout_zoom(pane->app->documents->layout, 0, pane->keyZoom, pane->width / 2, pane->height / 2, code);
    if (code != DocRequest_interim)
        DocumentViewPane_showZoomIndicator(pane, pane->keyZoom);
}

// A result of 1 means the key is used up; 0 tells onKey to go on and bring the focus into view.
// actionPressState is 0 when idle, 1 while the key is down, and 2 once keyTick has acted on the
// long press.
std::int32_t DocumentViewPane_onActionKey(DocumentViewPane* pane, std::uint32_t key)
{
    if ((key & KeyFlag_firstPress) != 0) {
        // The tick is taken on the first of these events only, so a repeated one does not start
        // the long-press time again.
        if (pane->actionPressState == 0) {
            pane->actionPressState = 1;
            pane->actionPressTick = App_now(pane->app);
        }
        return 1;
    }
    if ((key & KeyFlag_release) != 0) {
        if ((pane->heldKey & (KeyFlag_pan | KeyFlag_zoom)) != 0)
            return 1;
        const std::uint32_t was = pane->actionPressState;
        pane->actionPressState = 0;
        // A short press activates on release. After a long press the state is 2, and the release
        // must not activate as well.
        if (was == 1) {
            activate(pane, 1);
            return 0;
        }
        return 1;
    }
    // A press that is neither a first press nor a release acts at once: it ends editing if the
    // focus is being edited, and activates otherwise.
    if ((key & KeyFlag_pressed) != 0) {
        Umo_Document* front = DocumentSet_getDocument(setOf(pane), 0);
        activate(pane, DocInput_focusState(pane->app->docInput, front) == DocFocus_editing ? 0 : 1);
    }
    return 0;
}

// Gives 0 only without a pane or a front document; with both the key counts as used even if it had
// no effect. Focus work comes first, and a key that did not move the focus goes on to pan, zoom or
// turn pages.
std::int32_t DocumentViewPane_onKey(DocumentViewPane* pane, std::uint32_t key)
{
    if (pane == nullptr)
        return 0;
    DocumentSet* set = setOf(pane);
    Umo_Document* front = DocumentSet_getDocument(set, 0);
    if (front == nullptr)
        return 0;
    const bool linkFollow = (SpatialNav_getMode(pane->app->engine) & k_linkFollow) != 0;
    // In link-follow mode the focus before the key (its innermost document
    // and node are released when the key is done).
    DocFocusBefore before{};
    if (linkFollow)
        Umo_Focus_get(front, nullptr, &before.rect, &before.document, &before.node, &before.anchor, nullptr);
    // A destructor does this because the function has many early returns. The node is released
    // before its document is closed, since the release needs the document.
    struct Release {
        DocFocusBefore* b;
        ~Release()
        {
            Umo_Node_release(b->document, b->node);
            Umo_Document_close(b->document);
        }
    } release{&before};
    DocumentViewPane_hideLinkTooltip(pane);
    // Screen keys leave the focus alone and are dropped during a gesture, but still count as used.
    if ((key & KeyFlag_screenKeys) != 0) {
        if ((key & KeyFlag_pressed) != 0 && pane->gestureState == Gesture_idle)
            screenKey(pane, key);
        return 1;
    }
    // Taken before the key has any effect; the editing test after the focus move means this
    // earlier state.
    const std::uint32_t focus = DocInput_focusState(pane->app->docInput, front);
    bool focusMarked = false;
    bool toStep5 = false;
    if ((key & KeyFlag_arrow) != 0 && (key & KeyFlag_action) != 0) {
        if (DocumentViewPane_onActionKey(pane, key) == 1)
            return 1;
        focusMarked = true;
        toStep5 = true;
    }
    if (!toStep5 && linkFollow && (key & KeyFlag_zoom) == 0) {
        // Panning in link-follow mode lets go of the focus first, then goes on as an ordinary pan.
        if ((key & KeyFlag_pan) != 0) {
            activate(pane, 0);
            toStep5 = true;
        } else if ((key & KeyFlag_pressed) != 0 && focus == DocFocus_none) {
            // The glue focuses a first element in the key's direction.
            activate(pane, 1, firstFocusCode(key));
            // Asked again because the document may have no element to focus. In that case
            // focusMarked stays false, and the arrow pans, zooms or turns pages instead.
            if (DocInput_focusState(pane->app->docInput, front) != DocFocus_none) {
                focusMarked = true;
                // Stops a pan or zoom in progress, which keyTick would otherwise carry on under
                // the new focus.
                pane->heldKey = 0;
            }
            toStep5 = true;
        }
    }
    if (!toStep5 && focus != DocFocus_none) {
        // Step 4: the focus moves.
        if ((key & KeyFlag_pressed) == 0 || (key & KeyFlag_arrow) == 0 ||
            (key & (KeyFlag_pan | KeyFlag_zoom)) != 0)
            return 1;
        const std::int32_t direction = focusDirection(key);
        if (direction == 0)
            return 1;
        // Only link-follow mode looks beyond the pane; elsewhere direction 0 leaves the area as
        // wide as the pane.
        const Rect area = paneInDocument(pane, linkFollow ? direction : 0);
        DocInputRecord r{DocInputKind_focusMove, {direction, area.x0, area.y0, area.x1, area.y1}};
        DocInput_event(set->display, front, pane->app->docInput, &r);
        // While a control is edited the arrow belongs to it, and the view does not follow.
        if (focus == DocFocus_editing)
            return 1;
        focusMarked = true;
    }
    // Step 5.
    if (!focusMarked) {
        if (pane->gestureState != Gesture_idle)
            return 1;
        if ((key & KeyFlag_arrow) != 0 && (key & (KeyFlag_pan | KeyFlag_zoom | KeyFlag_action)) == 0)
            key = translateArrow(pane, key);
    }
    if (focusMarked) {
        bringFocusIntoView(pane, linkFollow, &before, key);
        return 1;
    }
    const bool pageKey = (key & (KeyFlag_pageDown | KeyFlag_pageUp)) != 0;
    if (!pageKey) {
        // Read afresh for every key but the page keys, because the zoom can change by other means;
        // keyZoom and the ticks multiply from this value.
        pane->keyZoom = DocumentSet_getZoom(set, 0);
        const bool panOrZoom = (key & (KeyFlag_pan | KeyFlag_zoom)) != 0;
        if ((key & KeyFlag_firstPress) != 0 && panOrZoom) {
            // The first press starts the hold from standstill. A second pan key joins in, so up
            // and then right give a diagonal; zoom keys do not combine.
            if (pane->heldKey == 0) {
                pane->heldKey = key & (KeyFlag_pan | KeyFlag_zoom | KeyFlag_directions);
                pane->keyPanTracked = 0;
                pane->holdSpeed = 0;
            } else if ((pane->heldKey & KeyFlag_pan) != 0 && (key & KeyFlag_pan) != 0) {
                pane->heldKey |= key & KeyFlag_directions;
            }
        } else if ((key & KeyFlag_release) != 0 && panOrZoom) {
            const std::uint32_t directions = key & KeyFlag_directions;
            // A release takes away its own directions, so after up and right, letting go of up
            // goes on panning right. A release that names no direction ends them all.
            pane->heldKey &= directions != 0 ? ~directions : ~KeyFlag_directions;
            // The last direction is gone: a pan by nothing or a zoom by 1/1 carries the final code
            // that the interim steps lacked.
            if ((pane->heldKey & KeyFlag_directions) == 0 && pane->heldKey != 0) {
                if ((pane->heldKey & KeyFlag_pan) != 0)
                    DocumentSet_pan(set, 0, 0, 0, DocRequest_final);
                else
                    DocumentViewPane_keyZoom(pane, key, 1, 1, DocRequest_finalZoom);
                pane->heldKey = 0;
            }
        } else if ((key & KeyFlag_pressed) != 0 && (key & KeyFlag_firstPress) == 0 && panOrZoom) {
            // A press without a first-press bit is one step on its own. At the page's end it turns
            // the page at once, without the count a held key needs.
            if ((key & KeyFlag_pan) != 0 && continueOntoPage(pane, key, false, k_singleStep))
                return 1;
            if ((key & KeyFlag_pan) != 0)
                DocumentViewPane_keyPan(pane, key, k_singleStep, DocRequest_finalTwice);
            else
                DocumentViewPane_keyZoom(pane, key, 3, 2, DocRequest_finalTwice);
        }
        return 1;
    }
    if ((key & KeyFlag_pressed) != 0) {
        const std::int32_t count = DocumentSet_getPageCount(set, 0);
        const std::int32_t page = DocumentSet_getCurrentPage(set, 0);
        // Page down on the last page stays there, as page up does on the first. The inner maximum
        // keeps the clamp's bounds in order when there are no pages.
        const std::int32_t target =
            std::clamp(page + ((key & KeyFlag_pageDown) != 0 ? 1 : -1), 0, std::max(count - 1, 0));
        (void)DocumentSet_goToPage(set, 0, target, DocRequest_final);
        DocumentViewPane_showPageIndicator(pane, target, 1);
    }
    return 1;
}

// Drives what goes on while a key is down: the long press and the repeating pan or zoom. elapsed
// is the time since the last tick in milliseconds, and both the speed and the move depend on it.
void DocumentViewPane_keyTick(DocumentViewPane* pane, std::uint32_t elapsed)
{
    if (pane->actionPressState == 1 &&
        App_tickDifference(pane->actionPressTick, App_now(pane->app)) > k_longPressMs) {
        // State 2 makes this happen once per press and tells the release that the press is spent.
        activate(pane, 0);
        pane->actionPressState = 2;
    }
    if (pane->heldKey == 0)
        return;
    const std::int32_t* a = acceleration(pane);
    const std::int64_t ms = elapsed;
    if ((pane->heldKey & KeyFlag_pan) != 0) {
        // The speed is in pixels per 100 ms and grows by a quarter of a pixel each millisecond.
        // After one tick of 100 ms it is 25 and the step is 25 pixels; after 256 ms it reaches the
        // limit of 64.
        pane->holdSpeed = static_cast<std::int32_t>(std::min<std::int64_t>(pane->holdSpeed + a[0] * ms, a[2]));
        const std::int32_t step = DocUnits_mulDiv(pane->holdSpeed, ms, 100);
        if (!continueOntoPage(pane, pane->heldKey, true, step))
            DocumentViewPane_keyPan(pane, pane->heldKey, step, DocRequest_dragStep);
    } else {
        // The same for zoom, as a growing fraction: a first tick of 100 ms gives about 0.195, so
        // the zoom is multiplied by about 1.195. The speed stops at 0.5 per 100 ms.
        pane->holdSpeed = static_cast<std::int32_t>(std::min<std::int64_t>(pane->holdSpeed + a[1] * ms, a[3]));
        DocumentViewPane_keyZoom(pane, pane->heldKey, DocUnits_mulDiv(pane->holdSpeed, ms, 100) + 0x10000, 0x10000,
                                 DocRequest_interim);
    }
    // The host's short pause between repeats, asked directly (the lock is
    // kept: the host only pauses); the tick goes on.
    if (pane->app->hostCallback != nullptr)
        (void)pane->app->hostCallback(HostCode_stepAgain, nullptr);
}

// ---- Focus navigation ----------------------------------------------------------

bool DocumentViewPane_keyStep(DocumentViewPane* pane, const DocStepLimits* limits, std::uint32_t key,
                              std::int32_t* dx, std::int32_t* dy)
{
    *dx = *dy = 0;
    // The two results are already zero here, so a caller that ignores the return value moves
    // nothing.
    if (pane == nullptr || limits == nullptr || limits->widthDivisor <= 0 || limits->heightDivisor <= 0)
        return false;
    std::int32_t across = 0, down = 0;
    // A diagonal counts as up or down only; the sideways part is dropped.
    switch (key & KeyFlag_directions) {
    case KeyFlag_right: across = 1; break;
    case KeyFlag_left: across = -1; break;
    case KeyFlag_up:
    case KeyFlag_up | KeyFlag_right:
    case KeyFlag_up | KeyFlag_left: down = -1; break;
    case KeyFlag_down:
    case KeyFlag_down | KeyFlag_right:
    case KeyFlag_down | KeyFlag_left: down = 1; break;
    default: return false;
    }
    const std::int64_t w = pane->width, h = pane->height;
    const std::int64_t stepX = w / limits->widthDivisor, stepY = h / limits->heightDivisor;
    // A limit of -1 stands for the whole side of the pane.
    const auto orPane = [](std::int32_t v, std::int64_t side) { return v == -1 ? side : std::int64_t{v}; };
    const std::int64_t bottomLimit = orPane(limits->bottomLimit, h), topMargin = orPane(limits->topMargin, h);
    const std::int64_t rightLimit = orPane(limits->rightLimit, w), leftMargin = orPane(limits->leftMargin, w);
    DocumentSet* set = setOf(pane);
    std::int32_t pageW = 0, pageH = 0, x32 = 0, y32 = 0;
    DocumentSet_getPageSize(set, 0, -1, &pageW, &pageH, 0);
    DocumentSet_getViewOffset(set, 0, &x32, &y32, 0);
    const std::int64_t zoom = DocumentSet_getZoom(set, 0);
    const std::int64_t contentW = (pageW * zoom) >> 16, contentH = (pageH * zoom) >> 16;
    const std::int64_t x = x32, y = y32;
    std::int64_t mx = 0, my = 0;
    // The step is cut so that the content's right edge does not pass the limit. With a limit of
    // 480, content 600 wide at x = -50 and a step of 120, the edge would come to 430, so the move
    // is -70. If the edge is already inside, the move is 0.
    if (across < 0)
        mx = x - stepX + contentW < rightLimit ? std::min<std::int64_t>(rightLimit - x - contentW, 0) : -stepX;
    else if (across > 0)
        mx = x + stepX > w - leftMargin ? std::max<std::int64_t>(w - leftMargin - x, 0) : stepX;
    // The same rule for height. Moving down, the page's top stops at h - topMargin; a margin of -1
    // gives 0, the pane's top.
    if (down < 0)
        my = y - stepY + contentH >= bottomLimit ? -stepY : std::min<std::int64_t>(bottomLimit - y - contentH, 0);
    else if (down > 0)
        my = y + stepY <= h - topMargin ? stepY : std::max<std::int64_t>(h - topMargin - y, 0);
    *dx = static_cast<std::int32_t>(std::clamp<std::int64_t>(mx, INT32_MIN, INT32_MAX));
    *dy = static_cast<std::int32_t>(std::clamp<std::int64_t>(my, INT32_MIN, INT32_MAX));
    return *dx != 0 || *dy != 0;
}

bool DocumentViewPane_isVisibleAfter(DocumentViewPane* pane, const Rect* rect, std::int32_t dx, std::int32_t dy)
{
    if (pane == nullptr || rect == nullptr)
        return false;
    const std::int32_t corners[4] = {rect->x0, rect->y1, rect->x1, rect->y0};
    std::int32_t screen[4] = {};
    // A rectangle that cannot be converted counts as not visible.
    if (DocumentSet_docToScreen(setOf(pane), 0, 2, corners, screen) != Err_none)
        return false;
    const std::int64_t h = pane->height;
    std::int64_t left = static_cast<std::int64_t>(screen[0]) + dx, right = static_cast<std::int64_t>(screen[2]) + dx;
    std::int64_t top = h - screen[1] - 1 + dy, bottom = h - screen[3] - 1 + dy;
    // The corners may come back in either order, and the tests below need left <= right and top <=
    // bottom.
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    // Three pixels are taken off both sides of a box wider than 6, so a sliver at the pane's edge
    // does not pass for visible. A box of 6 or less is kept whole, as trimming would leave nothing
    // of it.
    if (right - left > 6) {
        left += 3;
        right -= 3;
    }
    if (bottom - top > 6) {
        top += 3;
        bottom -= 3;
    }
    const auto cut = [](std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); };
    if ((SpatialNav_getMode(pane->app->engine) & SpatialNav_directional) != 0) {
        const Rect area{0, 0, pane->width, pane->height};
        const Rect box{cut(left), cut(top), cut(right), cut(bottom)};
        return SpatialNav_isVisible(&area, &box);
    }
    // Outside directional mode an overlap is enough, but a box that merely touches the pane's edge
    // is out.
    return left < pane->width && right > 0 && top < pane->height && bottom > 0;
}

void DocumentViewPane_moveFocusSpatial(DocumentViewPane* pane, const Rect* newRect, const DocFocusBefore* before,
                                       std::uint32_t key)
{
    if (pane == nullptr || newRect == nullptr || before == nullptr)
        return;
    std::int32_t dx = 0, dy = 0, cx = 0, cy = 0;
    (void)DocumentViewPane_keyStep(pane, &DocStepLimits_focus, key, &dx, &dy);
    // Only the key's axis steps.
    if ((key & (KeyFlag_left | KeyFlag_right)) != 0 && (key & (KeyFlag_up | KeyFlag_down)) == 0)
        dy = 0;
    else
        dx = 0;
    (void)DocumentViewPane_centreOffsets(pane, newRect, &cx, &cy);
    // The view centres the new focus if that takes no more than a key step: an offset of 40 with a
    // step of 120 moves 40, an offset of 300 moves 120. Across the key's axis the step is 0, so
    // the view stays put there.
    std::int32_t h = magnitude(cx) > magnitude(dx) ? dx : cx;
    std::int32_t v = magnitude(cy) > magnitude(dy) ? dy : cy;
    // The key found no other element, so there is nothing to centre and the view takes the full
    // step.
    if (focusUnchanged(before)) {
        h = dx;
        v = dy;
    }
    // The new focus would still be out of sight after the move. The view takes the full step, and
    // the focus returns to the old element if that stays visible; otherwise it is let go.
    if (!DocumentViewPane_isVisibleAfter(pane, newRect, h, v)) {
        h = dx;
        v = dy;
        if (before->node != nullptr && DocumentViewPane_isVisibleAfter(pane, &before->rect, h, v))
            focusBack(pane, before);
        else
            activate(pane, 0);
    }
    ViewMotion_animateTo(pane, h, v);
}

void DocumentViewPane_moveFocusInOrder(DocumentViewPane* pane, const Rect* newRect, const DocFocusBefore* before,
                                       std::uint32_t key)
{
    if (pane == nullptr || newRect == nullptr || before == nullptr)
        return;
    std::int32_t dx = 0, dy = 0, cx = 0, cy = 0;
    (void)DocumentViewPane_keyStep(pane, &DocStepLimits_focus, key, &dx, &dy);
    (void)DocumentViewPane_centreOffsets(pane, newRect, &cx, &cy);
    // The key has been through pageWay, so down here means that the page moves down, after an up
    // arrow.
    const bool pageDown = (key & KeyFlag_down) != 0, pageUp = (key & KeyFlag_up) != 0;
    const Rect& old = before->rect;
    const bool oldProper = old.x0 < old.x1 && old.y0 < old.y1;
    // A focus that lies against the key's way (it wrapped round the
    // document) is not followed: the view steps and the focus goes back.
    const bool against = (cy < 0 && pageDown) || (cy > 0 && pageUp);
    bool back = against && before->node != nullptr;
    // When the focus has wrapped round, the old element is the one that must stay in view,
    // provided its rectangle is not empty.
    const Rect* target = against && oldProper ? &old : newRect;
    const std::int32_t v = against ? dy : magnitude(cy) > magnitude(dy) ? dy : cy;
    const std::int32_t h = magnitude(cx) > magnitude(dx) ? dx : cx;
    // What should hold the focus would be out of sight, so the focus is let go and not given back
    // either.
    if (!DocumentViewPane_isVisibleAfter(pane, target, h, v)) {
        activate(pane, 0);
        back = false;
    }
    const bool stepped = (dx != 0 && h == dx) || (dy != 0 && v == dy);
    if (cx != 0 || cy != 0 || stepped)
        ViewMotion_animateTo(pane, h, v);
    if (back) {
        focusBack(pane, before);
        // Giving the focus back may land in a control being edited; that is ended, so the next
        // arrows move the view and not the caret.
        if (DocInput_focusState(pane->app->docInput, before->document) == DocFocus_editing)
            activate(pane, 0);
    }
}
