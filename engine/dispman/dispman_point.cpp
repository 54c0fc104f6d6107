// Point queries on a display.
#include "engine/dispman/dispman_point.h"

#include "engine/dispman/dispman_internal.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/node_focus.h"
#include "engine/document/page_list.h"
#include "engine/layout/focus.h"
#include "engine/layout/hit_test.h"
#include "net/url.h"
#include "platform/heap.h"

namespace {

// Calls of descend at depths 0 to 8 search their chain and depth 9 returns at once, so up to nine
// nested holders can be entered. Without the bound, documents that show each other could recurse
// for as long as the point kept falling inside the shown page.
constexpr int k_maxHolderDepth = 8;
constexpr std::uint32_t k_linkTextProperty = 142;

// Gives 16.16 fixed-point inches: at resolution 96, pixel 48 becomes 48 * 65536 / 96 = 32768, half
// an inch. resolution is the divisor and must not be zero; hitTest sees to that.
RectPoint toInches(std::int32_t x, std::int32_t y, std::uint32_t resolution)
{
    // The product is formed in 64 bits because a coordinate of 32768 or more, shifted left by 16,
    // no longer fits a signed 32-bit integer.
    return {static_cast<std::int32_t>((static_cast<std::int64_t>(x) << 16) / resolution),
            static_cast<std::int32_t>((static_cast<std::int64_t>(y) << 16) / resolution)};
}

// Descends from the page chain into the holder record that shows a page
// holding point (host-page coordinates of the chain); the last such holder
// wins, as it is drawn last.
void descend(Umo_Page* chain, const GfxTransform* chainTransform, const RectPoint& point,
             DispmanPointTarget* target, int depth)
{
    if (depth > k_maxHolderDepth)
        return;
    for (Umo_Page* r = chain; r != nullptr; r = r->next) {
        if (r->kind != Umo_Page_embeddedView)
            continue;
        Umo_SubDocumentNode* holder = DispmanHolder_payload(r);
        if (holder == nullptr || holder->child == nullptr)
            continue;
        // This transform covers a single level, from the shown page to the chain's coordinates, so
        // its inverse carries the point one step inward. The one that includes chainTransform is
        // built after the page is known to hold the point.
        GfxTransform local;
        DispmanHolder_transform(r, holder, nullptr, &local);
        GfxPoint p = GfxTransform_applyInverse(point.x, point.y, &local);
        Umo_PageEntryHold entry;
        // A page that can't be got counts as not hit: the search goes on with the next record and
        // target keeps what it had.
        if (Umo_PageList_get(&entry, holder->child, holder->page, holder->subIndex, 0) != Err_none)
            continue;
        // shown is reached through entry and the recursion walks its chain, so the entry stays
        // held until the nested search has returned.
        Umo_Page* shown = Umo_PageList_pageOf(entry.get());
        if (Rect_containsPoint(&shown->rect, p.x, p.y) != 0) {
            GfxTransform t;
            DispmanHolder_transform(r, holder, chainTransform, &t);
            target->document = holder->child;
            target->page = holder->page;
            target->subIndex = holder->subIndex;
            target->point = {p.x, p.y};
            target->transform = t;
            descend(shown, &t, target->point, target, depth + 1);
        }
        entry.reset();
    }
}

}  // namespace

void Dispman_findSubDocumentAt(DispmanDisplay* display, Umo_Page* hostPage, const RectPoint* point,
                               DispmanPointTarget* target)
{
    // The host's page 0 is filled in first as the answer for a point in no holder; descend
    // overwrites the fields when a holder's page contains the point.
    target->document = display->hostDocument;
    target->page = 0;
    target->subIndex = 0;
    target->point = *point;
    target->transform = display->transform;
    descend(hostPage, &display->transform, *point, target, 0);
}

namespace {

// The hit test; pickDocument gives the document of a node picked in a
// direction too (whose reference the caller must release through it).
ErrorNumber hitTest(Umo_Node** node, Umo_Document** document, RectPoint* point, std::int32_t* part,
                    GfxTransform* transform, std::uintptr_t* extra, DispmanDisplay* display, std::int32_t x,
                    std::int32_t y, std::uint32_t flags, bool pickDocument)
{
    *node = nullptr;
    // node, document and part get their empty values before anything can fail. point, transform
    // and extra are written on a hit alone, so a caller must not read them when node comes back
    // null.
    if (document != nullptr)
        *document = nullptr;
    if (part != nullptr)
        *part = -1;
    // Each return of this function gives Err_none, this one included, so a miss shows as a null
    // node and not as an error.
    if (display == nullptr || display->surface == nullptr || display->hostDocument == nullptr)
        return Err_none;
    // A surface that reports no resolution is taken as 96, which also keeps the divisor in
    // toInches from being zero.
    std::uint32_t resolution = display->surface->resolution != 0 ? display->surface->resolution : 96;
    // Declared before the page holds, so on return they are given back while the display's lock is
    // still held.
    PalLockGuard guard(&display->lock);
    Umo_PageEntryHold hostEntry;
    if (Umo_PageList_get(&hostEntry, display->hostDocument, 0, 0, 0) != Err_none)
        return Err_none;
    // Any one of the centre bits drops the caller's x and y. With x1 = 800 and y1 = 600 the query
    // starts from pixel (400, 300).
    if ((flags & DispmanHit_centreMask) != 0) {
        x = display->visible.x1 / 2;
        y = display->visible.y1 / 2;
    }
    // The point goes from pixels to display inches, then through the inverse display transform to
    // host-page coordinates, which is what the sub-document search expects.
    RectPoint inches = toInches(x, y, resolution);
    GfxPoint host = GfxTransform_applyInverse(inches.x, inches.y, &display->transform);
    RectPoint hostPoint{host.x, host.y};
    DispmanPointTarget target{};
    Dispman_findSubDocumentAt(display, Umo_PageList_pageOf(hostEntry.get()), &hostPoint, &target);

    // The page hit: the host's, or a shown document's held beside it (given
    // back first, as it was got last).
    Umo_PageEntryHold shownEntry;
    Umo_PageEntry* entry = hostEntry.get();
    if (target.document != display->hostDocument) {
        if (Umo_PageList_get(&shownEntry, target.document, target.page, target.subIndex, 0) != Err_none)
            return Err_none;
        entry = shownEntry.get();
    }
    EngineContext* ctx = Umo_Document_getEngine(target.document);
    Umo_Node* found = nullptr;
    std::int32_t position = -1;
    // With no pick bit set this is a plain point test, and a failing one counts as a miss. A
    // directional pick has no text position, so position stays -1.
    if ((flags & DispmanHit_pickMask) == 0) {
        Umo_HitResult hit{};
        if (Umo_hitPoint(ctx, Umo_PageList_pageOf(entry), &target.point, &hit, display->surface,
                         &target.transform) == Err_none) {
            found = hit.node;
            position = hit.textPosition;
        }
    } else {
        const Rect& v = display->visible;
        // The pick compares items in the target document's coordinates, so the visible rectangle
        // is taken there by two opposite corners. Mapping can swap their order, for instance when
        // an axis is flipped, hence the bounding step afterwards.
        RectPoint corners[2] = {toInches(v.x0, v.y0, resolution), toInches(v.x1, v.y1, resolution)};
        for (RectPoint& c : corners) {
            GfxPoint p = GfxTransform_applyInverse(c.x, c.y, &target.transform);
            c = {p.x, p.y};
        }
        Rect area;
        Rect_boundPoints(&area, corners, 2, 1);
        // The mask 0x1FF lets the focusable, pick and centre bits through, which together make
        // 0x7F, along with the two bits above them.
        Umo_PickResult pick{};
        // The engine's navigation mode decides the directional scoring;
        // with the focusable flag only items that take the focus compete.
        Umo_pickItem(Umo_PageList_pageOf(entry), &target.point, &area, flags & 0x1FF,
                     static_cast<int>(SpatialNav_getMode(ctx) & SpatialNav_directional), &pick);
        found = pick.node;
    }
    // A node without a focusable ancestor turns into a null here and is reported as nothing found.
    if (found != nullptr && (flags & DispmanHit_focusable) != 0)
        found = Umo_Node_focusableAncestor(target.document, found);
    // The reference is taken before any output is written, so a node already being destroyed
    // leaves the outputs as they were set at the start.
    if (found != nullptr && Umo_Node_addRefUnlessDestroying(target.document, found) == Err_none) {
        *node = found;
        if (document != nullptr && ((flags & DispmanHit_pickMask) == 0 || pickDocument))
            Umo_Document_acquire(target.document, document);
        if (point != nullptr)
            *point = target.point;
        if (part != nullptr)
            *part = position;
        if (transform != nullptr)
            *transform = target.transform;
        if (extra != nullptr)
            *extra = 0;
    }
    return Err_none;
}

}  // namespace

// Passes false for pickDocument, so a directional pick returns a referenced node while *document
// stays null.
ErrorNumber Dispman_hitTest(Umo_Node** node, Umo_Document** document, RectPoint* point, std::int32_t* part,
                            GfxTransform* transform, std::uintptr_t* extra, DispmanDisplay* display, std::int32_t x,
                            std::int32_t y, std::uint32_t flags)
{
    return hitTest(node, document, point, part, transform, extra, display, x, y, flags, false);
}

// document serves for the focus refresh alone. The focus itself is set in the document the hit
// returns, which may be one shown inside it.
void Dispman_activateAt(DispmanDisplay* display, Umo_Document* document, std::int32_t x, std::int32_t y,
                        std::uint32_t flags, std::uint32_t keep)
{
    if (display == nullptr || document == nullptr)
        return;
    // The pages may have changed under the focus since it was put on them.
    (void)Umo_Focus_refresh(document);
    Umo_Node* hit = nullptr;
    Umo_Document* hitDocument = nullptr;
    const ErrorNumber err = hitTest(&hit, &hitDocument, nullptr, nullptr, nullptr, nullptr, display, x, y, flags, true);
    // Both results get owners before the first check, so every later return gives them back. node
    // is declared after owner and is therefore released first, while its document is still open;
    // the other queries below keep the same order.
    Umo_DocumentOpen owner(hitDocument);
    Umo_NodeRef node(hit, Umo_NodeReleaser{hitDocument});
    if (err != Err_none || node == nullptr || owner == nullptr)
        return;
    // The whole node takes the focus: an item found here may be gone by
    // the time the focus is put on the pages.
    (void)Umo_Focus_setNode(owner.get(), node.get(), nullptr, keep);
}

// A null event makes this a pure question about focus. The focus test looks at the hit node's
// focusable ancestor, but the event is posted to the hit node itself.
int Dispman_sendEventAt(DispmanDisplay* display, std::int32_t x, std::int32_t y, const Umo_InputRecord* event,
                        GfxTransform* transform)
{
    Umo_Node* hit = nullptr;
    Umo_Document* document = nullptr;
    RectPoint point{};
    const ErrorNumber err = Dispman_hitTest(&hit, &document, &point, nullptr, transform, nullptr, display, x, y, 0);
    Umo_DocumentOpen open(document);
    Umo_NodeRef node(hit, Umo_NodeReleaser{document});
    if (err != Err_none || node == nullptr)
        return 0;
    // Only the focused node takes pen events.
    bool focused = false;
    {
        // The document's read lock is taken first and the view state's lock inside it. The block
        // ends before the event is posted, so neither is held during that call.
        Umo_ReadLockGuard lock(document);
        Umo_Node* focusable = Umo_Node_focusableAncestor(document, node.get());
        Umo_ViewState* vs = nullptr;
        Umo_Document_viewState(document, &vs);
        PalLock_enter(vs != nullptr ? &vs->lock : nullptr);
        focused = focusable != nullptr && vs != nullptr && vs->focusedNode == focusable;
        PalLock_leave(vs != nullptr ? &vs->lock : nullptr);
    }
    if (focused && event != nullptr) {
        Umo_InputRecord copy = *event;
        // Going through 32 unsigned bits avoids sign extension: -32768 is stored as 0xFFFF8000
        // even in a 64-bit word, so a reader must take the low 32 bits as signed.
        copy.word[5] = static_cast<std::uintptr_t>(static_cast<std::uint32_t>(point.x));
        copy.word[6] = static_cast<std::uintptr_t>(static_cast<std::uint32_t>(point.y));
        // The caller's record may have this word set; the copy is posted with it cleared.
        copy.word[Umo_Input_hasRef] = 0;
        (void)Umo_postNodeEvent(document, node.get(), copy);
    }
    return focused ? 1 : 0;
}

ErrorNumber Dispman_linkAt(std::uint32_t mode, char16_t** text, DispmanDisplay* display, std::int32_t x,
                           std::int32_t y)
{
    *text = nullptr;
    Umo_Node* hit = nullptr;
    Umo_Document* document = nullptr;
    ERR_TRY(Dispman_hitTest(&hit, &document, nullptr, nullptr, nullptr, nullptr, display, x, y, 0));
    Umo_DocumentOpen open(document);
    Umo_NodeRef node(hit, Umo_NodeReleaser{document});
    ErrorNumber err = Err_none;
    // Any mode other than 0 or 1 leaves *text null and returns Err_none, the same result as a node
    // without a link.
    if (node != nullptr && mode == 0) {
        Url* url = nullptr;
        err = Umo_Node_getLink(document, node.get(), &url);
        // A null url means there is no link and is no error; a null string made from a real url is
        // reported as out of memory.
        if (err == Err_none && url != nullptr && (*text = Url_toString(url, 31)) == nullptr)
            err = Err_outOfMemory;
        Url_destroy(url);
    } else if (node != nullptr && mode == 1) {
        *text = Umo_Node_findStyleString(document, node.get(), k_linkTextProperty);
    }
    return err;
}

int Dispman_imageUrlAt(DispmanDisplay* display, std::int32_t x, std::int32_t y, Url** url)
{
    *url = nullptr;
    Umo_Node* hit = nullptr;
    Umo_Document* document = nullptr;
    const ErrorNumber err = Dispman_hitTest(&hit, &document, nullptr, nullptr, nullptr, nullptr, display, x, y, 0);
    Umo_DocumentOpen open(document);
    Umo_NodeRef node(hit, Umo_NodeReleaser{document});
    if (err != Err_none || node == nullptr)
        return 0;
    // The type is checked before the cast, since the url field belongs to image nodes.
    if (Umo_Node_getType(node.get()) == Umo_Node_image) {
        // The read lock covers both reading the address and cloning it, so the caller gets its own
        // copy and no pointer into the node.
        Umo_ReadLockGuard lock(document);
        const Url* source = reinterpret_cast<Umo_ImageNode*>(node.get())->url;
        if (source != nullptr)
            *url = Url_clone(source);
    }
    // A failed clone also ends here as 0, indistinguishable from an image without an address.
    return *url != nullptr ? 1 : 0;
}
