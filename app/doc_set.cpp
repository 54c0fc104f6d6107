// The document set and the layout controller (see doc_set.h).
#include "app/doc_set.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "app/pending_load.h"
#include "engine/dispman/dispman.h"
#include "engine/dispman/dispman_point.h"
#include "engine/document/document.h"
#include "engine/document/load_job.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/document/page_window.h"
#include "engine/document/progress.h"
#include "engine/document/deferred.h"
#include "engine/document/doc_props.h"
#include "engine/document/engine_events.h"
#include "engine/document/node_events.h"
#include "engine/document/umo_event.h"
#include "engine/engine_api.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "runtime/event.h"
#include "runtime/ustr.h"

namespace {

// One in 16.16 fixed point. It stands both for a zoom of 100% and for one inch of document length,
// so inches and zoom factors share the same shifts below.
constexpr std::int32_t k_one = 0x10000;

// Saturates instead of wrapping, so a sum or product too large for 32 bits ends at the nearest
// limit: 3,000,000,000 becomes 2,147,483,647.
std::int32_t clamp32(std::int64_t v)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Takes the 64-bit quotient before it is narrowed, so an extreme ratio of view to page ends at a
// zoom limit. Only the fit calculations pass through here; DocumentSet_zoom applies just the
// slot's own minimum.
std::int32_t clampZoom(std::int64_t zoom)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(zoom, k_zoomMinimum, k_zoomMaximum));
}

// Tells the observer of a request before the engine gets it, and also when the slot has no view.
// The record lives on this stack frame, so an observer that needs it later must copy it.
void observe(DocumentSet* set, std::uint32_t kind, std::int32_t a, std::int32_t b, std::int32_t c, std::uint32_t mode)
{
    if (set->observer != nullptr) {
        DocSetRequest r{kind, a, b, c, mode};
        set->observer(set->observerData, &r);
    }
}

// A clock installed in the set replaces the platform's tick count, which lets a host supply its
// own time for loadStartTick.
std::uint32_t now(const DocumentSet* set)
{
    return set->clock != nullptr ? set->clock(set->clockData) : Pal_tickCount();
}

// Posts the display document, not the slot's document, as the subject: the notice says that what
// is embedded in the display has changed. The post's result is dropped, since the view is already
// in place.
void postShown(DocumentSet* set)
{
    if (set->engine == nullptr || set->engine->mainQueue == nullptr)
        return;
    Umo_Notification n{Umo_Notify_embeddedView, set->displayDocument, nullptr, 0};
    (void)Umo_postEvent(set->engine->mainQueue, &n);
}

// The view holder's group (the engine puts the holder in a group of its own
// under the display's root) leaves the display document.
void removeHolder(DocumentSet* set, DocumentSetSlot* slot)
{
    if (slot->viewHolder == nullptr)
        return;
    // The parent has to be read while the holder is still referenced; after the release below the
    // holder must not be touched.
    Umo_Node* group = Umo_Node_parentLink(slot->viewHolder);
    Umo_Node_release(set->displayDocument, slot->viewHolder);
    slot->viewHolder = nullptr;
    // A holder lying directly under the display root has the root as its parent, and removing that
    // would take down the whole display tree.
    if (group != nullptr && group != set->displayRoot)
        (void)Umo_Node_remove(set->displayDocument, group);
}

// create 1 makes the front slot's view holder at its saved position;
// create 0 keeps the view's position and removes the holder.
void showView(DocumentSet* set, std::int32_t index, bool create)
{
    DocumentSetSlot* slot = DocumentSet_slotAt(set, index);
    if (slot == nullptr)
        return;
    // savedX and savedY stay in the engine's own sign, as Engine_getViewOffset gives them and
    // Engine_createDocumentView takes them, so neither branch flips y.
    if (create) {
        // An existing holder is kept, so asking for a view that is already there changes nothing
        // but still posts the notice for the front slot.
        if (slot->viewHolder == nullptr && slot->document != nullptr)
            (void)Engine_createDocumentView(set->engine, set->displayDocument, set->displayRoot, &slot->viewHolder,
                                            slot->document, 0, 0, slot->savedZoom, slot->savedX, slot->savedY);
    } else if (slot->viewHolder != nullptr) {
        // Offset and zoom can only be read while the holder exists, so they are saved before
        // removeHolder.
        Engine_getViewOffset(set->engine, set->displayDocument, slot->viewHolder, &slot->savedX, &slot->savedY);
        slot->savedZoom = Engine_getViewZoom(set->engine, set->displayDocument, slot->viewHolder);
        removeHolder(set, slot);
    }
    if (index == 0)
        postShown(set);
}

void computeSecure(DocumentSet* set, DocumentSetSlot* slot)
{
    // Judged by the URL alone, so it must run again whenever the slot's URL changes.
    // DocumentSet_onLoadResult may clear the flag afterwards.
    slot->secure = slot->url != nullptr && Vfs_isSecureNetworkUrl(set->engine, slot->url) != 0 ? 1 : 0;
}

// A new slot at the first empty entry (the array grows by one when none is
// empty); the least recently used occupied slot is closed first when the
// set is full.
ErrorNumber newSlot(DocumentSet* set, std::int32_t* index, const DocViewPosition* position)
{
    // Slots are ordered with the most recently shown first and DocumentSet_close closes up the
    // array, so the last occupied index is the count less one: with 8 open, index 7 goes.
    if (DocumentSet_countOpen(set) >= DocumentSet_maxSlots)
        DocumentSet_close(set, DocumentSet_countOpen(set) - 1);
    // The zeroed record matters: a null holder, document, root and meter are what freeSlot and
    // showView test for.
    auto* slot = static_cast<DocumentSetSlot*>(Heap_calloc(1, sizeof(DocumentSetSlot)));
    if (slot == nullptr)
        return Err_outOfMemory;
    std::int32_t at = -1;
    for (std::int32_t i = 0; i < set->slotCount; ++i)
        if (set->slots[i] == nullptr) {
            at = i;
            break;
        }
    if (at < 0) {
        // The grown array goes to a local first. When the reallocation fails the old array is
        // still valid and still owned by the set, and only the new slot is freed.
        auto* grown = static_cast<DocumentSetSlot**>(
            Heap_realloc(set->slots, sizeof(DocumentSetSlot*) * (static_cast<std::size_t>(set->slotCount) + 1)));
        if (grown == nullptr) {
            Heap_free(slot);
            return Err_outOfMemory;
        }
        set->slots = grown;
        // The old count is the new entry's index: with slotCount 3 the slot goes to index 3 and
        // the count becomes 4.
        at = set->slotCount++;
    }
    if (position != nullptr) {
        slot->savedX = position->x;
        // Callers count y in the opposite direction to the engine. The saved position is in the
        // engine's form, so y is flipped once here and showView can hand it on as it is.
        slot->savedY = DocUnits_flipY(position->y);
        slot->savedZoom = position->zoom;
    } else {
        // Half of k_one, a zoom of 50%, with the offset left at 0,0 until a fit or a request
        // changes it.
        slot->savedZoom = 0x8000;
    }
    set->slots[at] = slot;
    *index = at;
    return Err_none;
}

// The document counts into the slot's meter: one more document to load
// (channel 2) and to lay out (channel 3).
void countInto(ProgressMeter* meter, Umo_Document* document)
{
    if (meter == nullptr)
        return;
    // The meter is attached before the totals grow. The frames total is what DocumentSet_isLoading
    // compares, so from here on the slot counts as loading until that document is laid out.
    Umo_Document_setProgress(document, meter);
    (void)Progress_addTotal(meter, Progress_documents, 1);
    (void)Progress_addTotal(meter, Progress_frames, 1);
}

// Makes the slot's document and starts its load; a reused slot's document
// goes into the existing view holder.
ErrorNumber startDocument(DocumentSet* set, DocumentSetSlot* slot, Url* url, Disposable** loadData)
{
    // Takes url on every path: it is either destroyed here or passed to Engine_loadDocument.
    // loadData is set to null only when the load has taken it, so the caller can release whatever
    // is left. After an error the slot may be half filled, and the caller must close it.
    Umo_Document* document = nullptr;
    Umo_Node* root = nullptr;
    ErrorNumber err = Engine_createDocument(set->engine, &document, &root);
    if (err != Err_none) {
        Url_destroy(url);
        return err;
    }
    // Stored before the steps that can fail, so that closing the slot after an error also releases
    // the root and closes the document.
    slot->document = document;
    slot->root = root;
    if (slot->viewHolder != nullptr) {
        // Putting the new document into the old holder keeps the view's place in the display tree,
        // with no need to remove and rebuild it.
        err = Umo_Document_setFrameDocument(set->engine, set->displayDocument, slot->viewHolder, document, 0, 0);
        if (err != Err_none) {
            removeHolder(set, slot);
            Url_destroy(url);
            return err;
        }
    }
    slot->secure = 0;
    slot->laidOut = 0;
    Url_destroy(slot->url);
    // The load takes url itself, so the slot keeps a copy of its own for DocumentSet_getUrl and
    // the security check.
    slot->url = url != nullptr ? Url_clone(url) : nullptr;
    if (url != nullptr && slot->url == nullptr) {
        Url_destroy(url);
        return Err_outOfMemory;
    }
    computeSecure(set, slot);
    if (url != nullptr) {
        // Counted before the load starts, so the meter is in place when the load begins to report
        // and the slot cannot look finished too early.
        countInto(slot->progress, document);
        Engine_loadDocument(set->engine, document, root, url, *loadData);
        *loadData = nullptr;
        slot->loadStartTick = now(set);
    }
    return Err_none;
}

// Frees the slot record and all it owns. It leaves set->slots alone, so the caller must have taken
// the slot out of the array first.
void freeSlot(DocumentSet* set, DocumentSetSlot* slot)
{
    // The root is a node of the document and is released through it, so this must come before the
    // document is closed; the load is cancelled in between.
    if (slot->root != nullptr)
        Umo_Node_release(slot->document, slot->root);
    if (slot->document != nullptr) {
        (void)Umo_Document_cancelLoad(slot->document);
        Engine_closeDocument(slot->document);
    }
    Url_destroy(slot->url);
    // The holder belongs to the display document, not to the slot's, so it can still be removed
    // after the slot's document has been closed.
    removeHolder(set, slot);
    Progress_release(slot->progress);
    Heap_free(slot);
}

// Null for a bad index and also for a slot that is open but not shown. Callers treat both as
// having no view.
Umo_Node* holderOf(const DocumentSet* set, std::int32_t index)
{
    DocumentSetSlot* slot = DocumentSet_slotAt(set, index);
    return slot != nullptr ? slot->viewHolder : nullptr;
}

}  // namespace

// ---- Units -------------------------------------------------------------

std::int32_t DocUnits_toPixels(std::int64_t units, std::int32_t pixelsPerInch)
{
    // Units are 16.16 inches; adding 32768 before the shift rounds to the nearest pixel. At 96
    // pixels per inch, 65536 units give 96 pixels, 342 units give 1 and 341 give 0.
    return clamp32((static_cast<std::int64_t>(pixelsPerInch) * units + 32768) >> 16);
}

std::int32_t DocUnits_toInches(std::int64_t pixels, std::int32_t pixelsPerInch)
{
    // Guards the division. A resolution of zero or less gives 0 rather than a fault.
    if (pixelsPerInch <= 0)
        return 0;
    // Truncates toward zero instead of rounding: 48 pixels at 96 per inch are 48 * 65536 / 96 =
    // 32768, half an inch.
    return clamp32(pixels * k_one / pixelsPerInch);
}

std::int32_t DocUnits_flipY(std::int32_t y)
{
    // The smallest 32-bit value has no positive counterpart and negating it would overflow, so it
    // becomes the largest value, one short of its true opposite.
    return y == std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::max() : -y;
}

std::int32_t DocUnits_mulDiv(std::int64_t a, std::int64_t b, std::int64_t c)
{
    // The product is formed in 64 bits, so a * b must fit there; only the quotient is clamped. The
    // division truncates, so 10 * 3 / 4 gives 7, and a zero divisor gives 0.
    return c == 0 ? 0 : clamp32(a * b / c);
}

// Turns the callers' request codes into the display manager's update modes. DocumentSet_pan relies
// on code 2 giving mode 3, the end of a gesture, and DocumentSet_zoom sends 9 and 10 directly, the
// modes of codes 3 and 4. An unknown code is treated like code 1.
std::uint32_t DocumentSet_updateMode(std::uint32_t code)
{
    switch (code) {
    case 0: return 2;
    case 1: return 4;
    case 2: return 3;
    case 3: return 9;
    case 4: return 10;
    case 5: return 0;
    default: return 4;
    }
}

// ---- Life ----------------------------------------------------------------

DocumentSet* DocumentSet_create(EngineContext* engine, DispmanDisplay* display, std::int32_t pixelsPerInch)
{
    // A positive resolution is required because the set scales and divides by it in its unit
    // conversions.
    if (engine == nullptr || display == nullptr || pixelsPerInch <= 0)
        return nullptr;
    auto* set = static_cast<DocumentSet*>(Heap_calloc(1, sizeof(DocumentSet)));
    if (set == nullptr)
        return nullptr;
    set->engine = engine;
    set->display = display;
    set->pixelsPerInch = pixelsPerInch;
    // Must start at 1: with 0 the first drag step would be held back and the first interim zoom
    // dropped, as if an earlier request were still being drawn.
    set->displayCaughtUp = 1;
    Dispman_getDisplayDocument(display, &set->displayDocument, &set->displayRoot);
    return set;
}

void DocumentSet_destroy(DocumentSet* set)
{
    if (set == nullptr)
        return;
    // Closing the slots still needs the engine, the display document and the slot array, so it
    // comes before anything is freed.
    DocumentSet_closeAll(set);
    Heap_free(set->slots);
    Url_destroy(set->pendingUrl);
    Heap_free(set);
}

ErrorNumber DocumentSet_open(DocumentSet* set, std::int32_t* slotIndex, Url* url, const DocViewPosition* position,
                             std::uint32_t fitMode)
{
    return DocumentSet_openWithData(set, slotIndex, url, nullptr, position, fitMode);
}

// When *slotIndex names an open slot, its document is replaced in place and the index stays.
// Otherwise a new slot is made and brought to the front, so the index returned is 0. url and
// loadData are consumed on every path. A failure closes the slot, a reused one too, and sets
// *slotIndex to -1.
ErrorNumber DocumentSet_openWithData(DocumentSet* set, std::int32_t* slotIndex, Url* url, Disposable* loadData,
                                     const DocViewPosition* position, std::uint32_t fitMode)
{
    if (set == nullptr || slotIndex == nullptr || url == nullptr) {
        Url_destroy(url);
        Disposable_release(&loadData);
        if (slotIndex != nullptr)
            *slotIndex = -1;
        return Err_appNull;
    }
    ErrorNumber err = Err_none;
    std::int32_t index = *slotIndex;
    DocumentSetSlot* slot = DocumentSet_slotAt(set, index);
    const bool reused = slot != nullptr;
    if (reused) {
        // The old document is taken down in the same order as in freeSlot, but the view holder
        // stays, so that startDocument can put the new document into it.
        if (slot->root != nullptr)
            Umo_Node_release(slot->document, slot->root);
        slot->root = nullptr;
        if (slot->document != nullptr) {
            (void)Umo_Document_cancelLoad(slot->document);
            Engine_closeDocument(slot->document);
        }
        slot->document = nullptr;
        Url_destroy(slot->url);
        slot->url = nullptr;
        if (position != nullptr) {
            // The zoom goes first and the scroll last, so the offset asked for is the one that
            // stands. Both go through the slot's locks and minimum zoom, which a reused slot
            // keeps.
            DocumentSet_zoom(set, index, position->zoom, 0, 0, DocRequest_finalTwice);
            DocumentSet_scrollTo(set, index, position->x, position->y, 1, DocRequest_final);
        }
    } else {
        // May close the last slot to make room, so slot indices held from before this call may no
        // longer be valid.
        err = newSlot(set, &index, position);
        if (err != Err_none) {
            Url_destroy(url);
            Disposable_release(&loadData);
            *slotIndex = -1;
            return err;
        }
        slot = set->slots[index];
    }
    // With a position the fitMode argument is ignored: a fit at the next finished update would
    // override the restored place. A new slot then has mode 0, and a reused one keeps the mode it
    // had.
    if (position == nullptr)
        slot->fitMode = fitMode;
    // A meter that cannot be made leaves the slot without one: the load
    // goes on uncounted.
    (void)DocumentSet_resetProgress(set, index);
    // url belongs to startDocument from here, whatever it returns. loadData comes back null if the
    // load took it, so the release below acts only on what was left over.
    err = startDocument(set, slot, url, &loadData);
    Disposable_release(&loadData);
    if (err == Err_none) {
        // A reused slot keeps its place in the order and its holder already shows the new
        // document, so a repaint is enough. A new slot has no holder yet and gets its view by
        // being brought to the front.
        if (reused) {
            DocumentSet_repaint(set, DocRequest_final);
            if (index == 0)
                postShown(set);
        } else {
            DocumentSet_bringToFront(set, index);
            index = 0;
        }
        *slotIndex = index;
        return Err_none;
    }
    // Also releases a document and root that startDocument had already stored. If the slot was the
    // front one, the next slot is shown in its place.
    DocumentSet_close(set, index);
    *slotIndex = -1;
    return err != Err_none ? err : Err_outOfMemory;
}

// Removing an entry moves every later slot down by one: closing index 1 of 0 to 3 turns 2 into 1
// and 3 into 2. Any index kept across this call has to be looked up again.
void DocumentSet_close(DocumentSet* set, std::int32_t index)
{
    DocumentSetSlot* slot = DocumentSet_slotAt(set, index);
    if (slot == nullptr)
        return;
    // The slot leaves the array before it is torn down, so a lookup by index or by document can no
    // longer find it while freeSlot works.
    for (std::int32_t i = index; i + 1 < set->slotCount; ++i)
        set->slots[i] = set->slots[i + 1];
    --set->slotCount;
    freeSlot(set, slot);
    // Only closing the front slot changes what is shown. The new front slot gets a holder at its
    // saved position.
    if (index == 0 && DocumentSet_slotAt(set, 0) != nullptr) {
        showView(set, 0, true);
        DocumentSet_repaint(set, DocRequest_final);
    }
}

void DocumentSet_closeAll(DocumentSet* set)
{
    if (set == nullptr)
        return;
    // Runs from the back, so the front slot goes last and finds no successor. From the front, each
    // close would build a view for the next slot just to destroy it.
    for (std::int32_t i = set->slotCount - 1; i >= 0; --i)
        DocumentSet_close(set, i);
}

void DocumentSet_bringToFront(DocumentSet* set, std::int32_t index)
{
    DocumentSetSlot* slot = DocumentSet_slotAt(set, index);
    if (slot == nullptr)
        return;
    // Already in front: only a missing view is made, with no reordering and no repaint.
    if (index == 0) {
        showView(set, 0, true);
        return;
    }
    DocumentSetSlot* former = set->slots[0];
    // Rotates the entries up to index by one and keeps the order of the rest: A, B, C with index 2
    // becomes C, A, B. This order is what newSlot relies on when it picks a slot to close.
    for (std::int32_t i = index; i > 0; --i)
        set->slots[i] = set->slots[i - 1];
    set->slots[0] = slot;
    if (former != nullptr && former->viewHolder != nullptr) {
        // Saved while the holder still shows the former document. Once the holder has changed
        // hands, its offset and zoom no longer belong to that slot.
        Engine_getViewOffset(set->engine, set->displayDocument, former->viewHolder, &former->savedX, &former->savedY);
        former->savedZoom = Engine_getViewZoom(set->engine, set->displayDocument, former->viewHolder);
        if (Umo_Document_setFrameDocument(set->engine, set->displayDocument, former->viewHolder, slot->document, 0,
                                          0) == Err_none) {
            slot->viewHolder = former->viewHolder;
            // A holder has one owning slot. Were it left here as well, closing the former slot
            // would remove the view now in use.
            former->viewHolder = nullptr;
            postShown(set);
            DocumentSet_repaint(set, DocRequest_final);
            return;
        }
        // The holder could not take the new document, so it is dropped and showView builds a fresh
        // one at the slot's saved position.
        removeHolder(set, former);
    }
    showView(set, 0, true);
    DocumentSet_repaint(set, DocRequest_final);
}

// ---- Getters ---------------------------------------------------------------

DocumentSetSlot* DocumentSet_slotAt(const DocumentSet* set, std::int32_t index)
{
    // The one bounds check behind the other functions. A null set, a bad index and an empty entry
    // all come out as null, so callers need a single test.
    if (set == nullptr || index < 0 || index >= set->slotCount)
        return nullptr;
    return set->slots[index];
}

Umo_Document* DocumentSet_getDocument(const DocumentSet* set, std::int32_t index)
{
    DocumentSetSlot* slot = DocumentSet_slotAt(set, index);
    return slot != nullptr ? slot->document : nullptr;
}

const Url* DocumentSet_getUrl(const DocumentSet* set, std::int32_t index)
{
    DocumentSetSlot* slot = DocumentSet_slotAt(set, index);
    return slot != nullptr ? slot->url : nullptr;
}

std::uint32_t DocumentSet_isSecure(const DocumentSet* set, std::int32_t index)
{
    DocumentSetSlot* slot = DocumentSet_slotAt(set, index);
    return slot != nullptr ? slot->secure : 0;
}

std::uint32_t DocumentSet_getFitMode(const DocumentSet* set, std::int32_t index)
{
    DocumentSetSlot* slot = DocumentSet_slotAt(set, index);
    return slot != nullptr ? slot->fitMode : 0;
}

std::uint32_t DocumentSet_isLaidOut(const DocumentSet* set, std::int32_t index)
{
    DocumentSetSlot* slot = DocumentSet_slotAt(set, index);
    return slot != nullptr ? slot->laidOut : 0;
}

// Counts occupied entries, which may be fewer than slotCount when the array has empty ones.
std::int32_t DocumentSet_countOpen(const DocumentSet* set)
{
    std::int32_t n = 0;
    if (set != nullptr)
        for (std::int32_t i = 0; i < set->slotCount; ++i)
            n += set->slots[i] != nullptr ? 1 : 0;
    return n;
}

// Only compares pointers and does not read the document, so it can be asked about one that may
// have closed since. It finds the slots' own documents only; for a document inside a frame use
// indexShowing.
std::int32_t DocumentSet_indexOfDocument(const DocumentSet* set, const Umo_Document* document)
{
    if (set == nullptr || document == nullptr)
        return -1;
    for (std::int32_t i = 0; i < set->slotCount; ++i)
        if (set->slots[i] != nullptr && set->slots[i]->document == document)
            return i;
    return -1;
}

const Url* DocumentSet_getPendingUrl(const DocumentSet* set)
{
    return set != nullptr ? set->pendingUrl : nullptr;
}

// An error from the page list also gives 0, so 0 does not prove that the document is empty.
std::int32_t DocumentSet_getPageCount(const DocumentSet* set, std::int32_t index)
{
    Umo_Document* document = DocumentSet_getDocument(set, index);
    std::int32_t count = 0;
    if (document == nullptr || Umo_PageList_count(document, &count) != Err_none)
        return 0;
    return count;
}

// Gives the page's position in the page list, counted from 0. A slot without a view and a page the
// list no longer knows also give 0, so use DocumentSet_showValidPage to tell whether the page
// exists.
std::int32_t DocumentSet_getCurrentPage(const DocumentSet* set, std::int32_t index)
{
    DocumentSetSlot* slot = DocumentSet_slotAt(set, index);
    if (slot == nullptr || slot->viewHolder == nullptr)
        return 0;
    const Umo_SubDocumentNode* view = Umo_Node_subDocumentPayload(slot->viewHolder);
    if (view == nullptr)
        return 0;
    // The display manager moves a view to another page on its own thread.
    auto* shown = const_cast<Umo_SubDocumentNode*>(view);
    // atomic_ref needs a non-const object, hence the cast above. Each load yields a whole value;
    // relaxed order is enough because no other memory is read on the strength of it.
    const std::int32_t key = std::atomic_ref<std::int32_t>(shown->page).load(std::memory_order_relaxed);
    const std::int32_t sub = std::atomic_ref<std::int32_t>(shown->subIndex).load(std::memory_order_relaxed);
    std::int32_t page = 0;
    if (Umo_PageList_indexOf(&page, slot->document, key, sub) != Err_none)
        return 0;
    return page;
}

// Asks the engine for the live zoom. A slot that is not shown reports 100%, not the zoom saved for
// it.
std::int32_t DocumentSet_getZoom(const DocumentSet* set, std::int32_t index)
{
    Umo_Node* holder = holderOf(set, index);
    return holder != nullptr ? Engine_getViewZoom(set->engine, set->displayDocument, holder) : k_one;
}

// With raw 0 the offset is in pixels, otherwise in 16.16 inches; without a view it is 0,0. At 96
// pixels per inch an engine y of -65536 is returned as 96, or as 65536 raw.
void DocumentSet_getViewOffset(const DocumentSet* set, std::int32_t index, std::int32_t* x, std::int32_t* y,
                               std::int32_t raw)
{
    std::int32_t vx = 0, vy = 0;
    if (Umo_Node* holder = holderOf(set, index); holder != nullptr)
        Engine_getViewOffset(set->engine, set->displayDocument, holder, &vx, &vy);
    vy = DocUnits_flipY(vy);
    if (raw == 0 && set != nullptr) {
        vx = DocUnits_toPixels(vx, set->pixelsPerInch);
        vy = DocUnits_toPixels(vy, set->pixelsPerInch);
    }
    if (x != nullptr)
        *x = vx;
    if (y != nullptr)
        *y = vy;
}

void DocumentSet_getPageSize(const DocumentSet* set, std::int32_t index, std::int32_t page, std::int32_t* width,
                             std::int32_t* height, std::int32_t raw)
{
    // Cleared first, so every early return leaves 0. DocumentLayout_fit and
    // DocumentLayout_fitWidthZoom take 0 to mean that there is no page to measure yet.
    if (width != nullptr)
        *width = 0;
    if (height != nullptr)
        *height = 0;
    Umo_Document* document = DocumentSet_getDocument(set, index);
    if (document == nullptr)
        return;
    // Any negative page number stands for the page now shown.
    if (page < 0)
        page = DocumentSet_getCurrentPage(set, index);
    std::int32_t key = 0, sub = 0;
    float h = 0, w = 0;
    if (Umo_PageList_keyAt(&key, &sub, document, page) != Err_none ||
        Umo_PageList_getSize(document, key, sub, &h, &w) != Err_none)
        return;
    // The page list gives sizes in inches as floats. A width of 8.5 becomes 816 pixels at 96 per
    // inch, or 557056 in raw units.
    const double scale = raw != 0 ? 65536.0 : static_cast<double>(set->pixelsPerInch);
    // Clamped before the cast, because converting a double outside the integer's range is
    // undefined in C++. A negative size becomes 0 and fractions are cut off.
    const auto cut = [](double v) {
        return static_cast<std::int32_t>(std::clamp(v, 0.0, static_cast<double>(std::numeric_limits<std::int32_t>::max())));
    };
    if (width != nullptr)
        *width = cut(static_cast<double>(w) * scale);
    if (height != nullptr)
        *height = cut(static_cast<double>(h) * scale);
}

std::uint32_t DocumentSet_canReflow(const DocumentSet* set, std::int32_t index)
{
    Umo_Document* document = DocumentSet_getDocument(set, index);
    // Without a document the answer is 1, so DocumentLayout_getMode goes on reporting the chosen
    // mode while nothing is open.
    return document == nullptr || Umo_Document_hasFlags(document, Umo_DocFlag_reflowable) ? 1 : 0;
}

std::uint32_t DocumentSet_isLoading(const DocumentSet* set, std::int32_t index)
{
    DocumentSetSlot* slot = DocumentSet_slotAt(set, index);
    if (slot == nullptr || slot->progress == nullptr)
        return 0;
    std::int32_t done = 0, total = 0;
    // The document and each frame loaded through DocumentSet_loadIntoFrame add one to this total,
    // so a page with two frames stays loading until three layouts are done. A slot without a meter
    // counts as not loading.
    Progress_getChannel(slot->progress, Progress_frames, &done, &total);
    return done < total ? 1 : 0;
}

namespace {

// A copy of text with its runs of white space made one space and its ends
// trimmed.
char16_t* collapsed(const char16_t* text)
{
    // The result is no longer than the source, so its length plus the terminator is enough room.
    const std::size_t n = UStr_len(text);
    auto* out = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
    if (out == nullptr)
        return nullptr;
    std::size_t k = 0;
    bool space = false;
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t c = text[i];
        const bool white = c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == 0xA0;
        if (white) {
            // White space is only remembered here and written before the next visible character.
            // With nothing written yet it is forgotten, and at the end it is not written, so both
            // ends are trimmed: "  a \n b " becomes "a b".
            space = k > 0;
            continue;
        }
        if (space)
            out[k++] = u' ';
        space = false;
        out[k++] = c;
    }
    out[k] = 0;
    return out;
}

// On the heap rather than a literal, so the caller can free every result of DocumentSet_getText
// the same way. Null only when memory runs out.
char16_t* emptyText()
{
    auto* out = static_cast<char16_t*>(Heap_calloc(1, sizeof(char16_t)));
    return out;
}

}  // namespace

// Tries the title first if its flag is set, then the text named by the remaining flags, and ends
// with an empty text. The caller frees the result.
char16_t* DocumentSet_getText(const DocumentSet* set, std::int32_t index, std::uint32_t flags)
{
    DocumentSetSlot* slot = DocumentSet_slotAt(set, index);
    if (slot == nullptr)
        return emptyText();
    if ((flags & DocText_title) != 0 && slot->document != nullptr) {
        char16_t* title = nullptr;
        if (Umo_Document_getTitle(slot->document, &title) == Err_none && title != nullptr) {
            char16_t* text = collapsed(title);
            Heap_free(title);
            // A title of nothing but white space collapses to an empty text. It is freed, and the
            // URL is used instead.
            if (text != nullptr && text[0] != 0)
                return text;
            Heap_free(text);
        }
    }
    const std::uint32_t kind = flags & ~DocText_title;
    const Url* url = slot->url;
    // When the URL is bound to another one, the name is taken from that. The bound URL is only
    // borrowed and is not freed here.
    const Url* bound = nullptr;
    if (url != nullptr && Vfs_getBoundUrl(set->engine, url, &bound) == Err_none && bound != nullptr)
        url = bound;
    if (url != nullptr && (kind == 2 || kind == 6)) {
        char16_t* path = nullptr;
        if (Url_getPart(url, 4, &path) != 0 && path != nullptr) {
            // Keeps what follows the last slash: "/a/b/report.pdf" gives "report.pdf". A path
            // ending in a slash gives an empty text.
            const char16_t* last = path;
            for (const char16_t* c = path; *c != 0; ++c)
                if (*c == u'/')
                    last = c + 1;
            char16_t* text = UStr_dup(last);
            Heap_free(path);
            if (text != nullptr)
                return text;
        }
    } else if (url != nullptr && kind == DocText_wholeUrl) {
        if (char16_t* text = Url_toString(url, 31); text != nullptr)
            return text;
    }
    return emptyText();
}

// ---- Setters ---------------------------------------------------------------

void DocumentSet_setUrl(DocumentSet* set, std::int32_t index, const Url* url)
{
    DocumentSetSlot* slot = DocumentSet_slotAt(set, index);
    if (slot == nullptr)
        return;
    // The old URL goes before the new one is copied, so url must not be the pointer that
    // DocumentSet_getUrl returned for this slot. If the copy fails the slot has no URL and counts
    // as not secure.
    Url_destroy(slot->url);
    slot->url = url != nullptr ? Url_clone(url) : nullptr;
    computeSecure(set, slot);
}

void DocumentSet_setPendingUrl(DocumentSet* set, const Url* url)
{
    if (set == nullptr)
        return;
    // As in DocumentSet_setUrl, url must not be the set's own pending URL, which is destroyed
    // before the copy is made. Null clears it.
    Url_destroy(set->pendingUrl);
    set->pendingUrl = url != nullptr ? Url_clone(url) : nullptr;
}

// Nothing moves yet: the mode is applied when the front document next reports finished updates,
// and a pan that is sent before then clears it.
void DocumentSet_setFitMode(DocumentSet* set, std::int32_t index, std::uint32_t fitMode)
{
    if (DocumentSetSlot* slot = DocumentSet_slotAt(set, index); slot != nullptr)
        slot->fitMode = fitMode;
}

void DocumentSet_setViewLocks(DocumentSet* set, std::int32_t index, const DocViewLocks* locks)
{
    // Only stores the values, so the view stays where it is. The locks act on later pans, zooms
    // and scrolls, and the minimum at the next DocumentSet_zoom.
    if (DocumentSetSlot* slot = DocumentSet_slotAt(set, index); slot != nullptr && locks != nullptr) {
        slot->locks = locks->locks;
        slot->minimumZoom = locks->minimumZoom;
    }
}

// The mark lasts until a new document is started in the slot or DocumentLayout_setMode asks for
// another layout.
void DocumentSet_setLaidOut(DocumentSet* set, std::int32_t index)
{
    if (DocumentSetSlot* slot = DocumentSet_slotAt(set, index); slot != nullptr && slot->document != nullptr)
        slot->laidOut = 1;
}

ErrorNumber DocumentSet_resetProgress(DocumentSet* set, std::int32_t index)
{
    DocumentSetSlot* slot = DocumentSet_slotAt(set, index);
    if (slot == nullptr)
        return Err_none;
    Progress_release(slot->progress);
    // Null before the new meter is made, so a failure leaves no stale pointer. countInto and
    // DocumentSet_isLoading both accept a slot without a meter.
    slot->progress = nullptr;
    return Progress_create(set->engine, &slot->progress);
}

namespace {

// Handed to Umo_Document_deferSetFrameDocument as the function that starts the load, so the child
// does not begin loading in DocumentSet_loadIntoFrame itself.
ErrorNumber startFrameLoad(EngineContext* ctx, Umo_Document* child, Umo_Node* childNode, Url* url,
                           Disposable* loadData)
{
    Engine_loadDocument(ctx, child, childNode, url, loadData);
    return Err_none;
}

// The slot of a document of the set, or of the document its frames lie in.
// The index of the slot showing the document, or the frame holding it, or
// the frame holding that...; -1 if none. Each parent comes opened and is
// closed again once the next step up is taken.
std::int32_t indexShowing(DocumentSet* set, Umo_Document* document)
{
    // The document passed in stays the caller's: held starts null, so only parents opened by this
    // walk are closed. For a frame within a frame of the front page the walk takes two steps up
    // and returns 0.
    std::int32_t index = DocumentSet_indexOfDocument(set, document);
    Umo_Document* held = nullptr;
    for (Umo_Document* d = document; index < 0 && d != nullptr;) {
        Umo_Document* parent = nullptr;
        Umo_Document_getParent(d, &parent);
        Umo_Document_close(held);
        held = parent;
        d = parent;
        index = DocumentSet_indexOfDocument(set, d);
    }
    Umo_Document_close(held);
    return index;
}

DocumentSetSlot* slotShowing(DocumentSet* set, Umo_Document* document)
{
    return DocumentSet_slotAt(set, indexShowing(set, document));
}

}  // namespace

// Creates an empty child document, counts it in the meter of the slot showing the parent, and
// leaves the frame change and the load to a deferred call. url and value are consumed on every
// path. The document returned carries no reference for the caller, who may use it only while the
// frame holds it.
ErrorNumber DocumentSet_loadIntoFrame(DocumentSet* set, Umo_Document* parentDocument, Umo_Node* frameNode,
                                      Umo_Document** document, Url* url, Disposable* value)
{
    if (document != nullptr)
        *document = nullptr;
    if (set == nullptr || parentDocument == nullptr || frameNode == nullptr || document == nullptr || url == nullptr) {
        Url_destroy(url);
        Disposable_release(&value);
        return Err_appNull;
    }
    // Null when the parent belongs to no slot of the set; the frame is then loaded without being
    // counted.
    DocumentSetSlot* slot = slotShowing(set, parentDocument);
    if (slot != nullptr && slot->progress == nullptr)
        (void)Progress_create(set->engine, &slot->progress);
    Umo_Document* child = nullptr;
    Umo_Node* root = nullptr;
    if (Engine_createDocument(set->engine, &child, &root) != Err_none) {
        Url_destroy(url);
        Disposable_release(&value);
        return Err_outOfMemory;
    }
    // Counted now, although the load is deferred, so the slot does not look finished in the time
    // between.
    if (slot != nullptr)
        countInto(slot->progress, child);
    const ErrorNumber err =
        Umo_Document_deferSetFrameDocument(parentDocument, frameNode, child, root, url, value, startFrameLoad);
    Umo_Node_release(child, root);
    if (err == Err_none)
        *document = child;
    Umo_Document_close(child);  // the frame holds it open
    return err;
}

void DocumentSet_onLoadResult(DocumentSet* set, const EngineEvent* event)
{
    if (set == nullptr || event == nullptr || event->type != EventType_loadResult || event->payload == nullptr)
        return;
    // Any load result of a slot's own document clears the secure flag, whatever the result says. A
    // frame's document has no slot index and leaves the flag alone. DocumentSet_setUrl or a new
    // load works it out again.
    const auto* result = static_cast<const Umo_LoadResult*>(event->payload);
    if (DocumentSetSlot* slot = DocumentSet_slotAt(set, DocumentSet_indexOfDocument(set, result->document));
        slot != nullptr)
        slot->secure = 0;
}

// ---- View operations -------------------------------------------------------

void DocumentSet_pan(DocumentSet* set, std::int32_t index, std::int32_t dx, std::int32_t dy, std::uint32_t code)
{
    // Panning works in two stages: drag steps that arrive before the display has caught up are
    // summed in the slot, and the next call let through sends the sum together with its own
    // movement.
    DocumentSetSlot* slot = DocumentSet_slotAt(set, index);
    if (slot == nullptr)
        return;
    // A locked axis loses its movement but the request still goes out, since the end of a gesture
    // has to reach the display manager.
    if ((slot->locks & ViewLock_x) != 0)
        dx = 0;
    if ((slot->locks & ViewLock_y) != 0)
        dy = 0;
    // Only drag steps wait; any other code goes through at once. Held steps touch neither the
    // engine nor the fit mode.
    if (set->displayCaughtUp == 0 && code == DocRequest_dragStep) {
        slot->pendingPanX = clamp32(static_cast<std::int64_t>(slot->pendingPanX) + dx);
        slot->pendingPanY = clamp32(static_cast<std::int64_t>(slot->pendingPanY) + dy);
        return;
    }
    // Adds what was held back, so no movement is lost: steps of 5 and 7 held, then one of 3, go
    // out as a single pan of 15.
    dx = clamp32(static_cast<std::int64_t>(dx) + slot->pendingPanX);
    dy = clamp32(static_cast<std::int64_t>(dy) + slot->pendingPanY);
    slot->pendingPanX = slot->pendingPanY = 0;
    // A pan by hand ends automatic fitting; otherwise the next finished update would move the view
    // back.
    slot->fitMode = FitMode_none;
    // A drag step that was sent blocks further ones until DocumentSet_markDisplayed or a request
    // of another kind.
    set->displayCaughtUp = code != DocRequest_dragStep ? 1 : 0;
    const std::uint32_t mode = DocumentSet_updateMode(code);
    const auto send = [&](std::int32_t x, std::int32_t y, std::uint32_t m) {
        observe(set, DocSetRequest_pan, x, DocUnits_flipY(y), 0, m);
        if (slot->viewHolder != nullptr)
            (void)Engine_requestViewPan(set->engine, set->displayDocument, slot->viewHolder, x, DocUnits_flipY(y), m);
    };
    if (mode == 3 && (dx != 0 || dy != 0)) {
        // The display manager ends a gesture without moving it: steps still
        // held back for a display that had not caught up go out as one more
        // step before the end, or the view would stop short of the pen.
        send(dx, dy, DocumentSet_updateMode(DocRequest_dragStep));
        dx = dy = 0;
    }
    send(dx, dy, mode);
}

// The zoom asked for is absolute. Interim zooms that come before the display has caught up are
// therefore dropped, not summed as pans are: the next one replaces them.
void DocumentSet_zoom(DocumentSet* set, std::int32_t index, std::int32_t zoom, std::int32_t centreX,
                      std::int32_t centreY, std::uint32_t code)
{
    DocumentSetSlot* slot = DocumentSet_slotAt(set, index);
    if (slot == nullptr || (slot->locks & ViewLock_zoom) != 0 ||
        (set->displayCaughtUp == 0 && code == DocRequest_interim))
        return;
    // Only the lower limit is applied here. Reflow mode sets it to 100%, so that the text laid out
    // to the view's width cannot become narrower than the view.
    if (zoom < slot->minimumZoom)
        zoom = slot->minimumZoom;
    const auto send = [&](std::uint32_t mode) {
        observe(set, DocSetRequest_zoom, zoom, centreX, centreY, mode);
        if (slot->viewHolder != nullptr)
            (void)Engine_requestViewZoom(set->engine, set->displayDocument, slot->viewHolder, zoom, mode, centreX,
                                         centreY);
    };
    if (code == DocRequest_finalTwice) {
        set->displayCaughtUp = 1;
        // Two passes of the same zoom, first in mode 9 and then in mode 10, each reported to the
        // observer.
        send(9);
        send(10);
        return;
    }
    send(DocumentSet_updateMode(code));
    set->displayCaughtUp = code == DocRequest_interim ? 0 : 1;
}

// Forgets the drag steps held back by DocumentSet_pan, which would otherwise be added to the
// slot's next pan.
void DocumentSet_dropPendingPan(DocumentSet* set, std::int32_t index)
{
    if (DocumentSetSlot* slot = DocumentSet_slotAt(set, index); slot != nullptr)
        slot->pendingPanX = slot->pendingPanY = 0;
}

void DocumentSet_scrollTo(DocumentSet* set, std::int32_t index, std::int32_t x, std::int32_t y, std::int32_t raw,
                          std::uint32_t code)
{
    DocumentSetSlot* slot = DocumentSet_slotAt(set, index);
    if (slot == nullptr)
        return;
    // The target ends up in 16.16 inches with the engine's sign for y. At 96 pixels per inch a y
    // of 96 becomes 65536 and is sent as -65536.
    std::int32_t tx = raw != 0 ? x : DocUnits_toInches(x, set->pixelsPerInch);
    std::int32_t ty = DocUnits_flipY(raw != 0 ? y : DocUnits_toInches(y, set->pixelsPerInch));
    if ((slot->locks & (ViewLock_x | ViewLock_y)) != 0 && slot->viewHolder != nullptr) {
        std::int32_t cx = 0, cy = 0;
        // A locked axis is sent its present offset, so the request moves the other axis alone. The
        // engine's values already have its sign and must not be flipped again.
        Engine_getViewOffset(set->engine, set->displayDocument, slot->viewHolder, &cx, &cy);
        if ((slot->locks & ViewLock_x) != 0)
            tx = cx;
        if ((slot->locks & ViewLock_y) != 0)
            ty = cy;
    }
    const std::uint32_t mode = DocumentSet_updateMode(code);
    observe(set, DocSetRequest_scroll, tx, ty, 0, mode);
    if (slot->viewHolder != nullptr)
        (void)Engine_requestViewScroll(set->engine, set->displayDocument, slot->viewHolder, tx, ty, mode);
}

ErrorNumber DocumentSet_goToPage(DocumentSet* set, std::int32_t index, std::int32_t page, std::uint32_t code)
{
    DocumentSetSlot* slot = DocumentSet_slotAt(set, index);
    if (slot == nullptr || slot->document == nullptr)
        return Err_none;
    const std::int32_t count = DocumentSet_getPageCount(set, index);
    // The inner max keeps the upper bound from falling to -1 for an empty document, as std::clamp
    // needs ordered bounds. With 5 pages, page 9 becomes 4; with none, every number becomes 0.
    page = std::clamp(page, 0, std::max(count - 1, 0));
    (void)Umo_Document_requestPage(slot->document, slot->root, page);
    // The document has been asked for the page before its key is looked up, so the request stands
    // even when the list has no such page yet and the error is returned.
    std::int32_t key = 0, sub = 0;
    ErrorNumber err = Umo_PageList_keyAt(&key, &sub, slot->document, page);
    if (err != Err_none)
        return err;
    const std::uint32_t mode = DocumentSet_updateMode(code);
    observe(set, DocSetRequest_page, page, 0, 0, mode);
    // Without a view there is nothing to turn, and this is not an error.
    if (slot->viewHolder == nullptr)
        return Err_none;
    return Dispman_requestShowPage(set->engine, mode, set->display, set->displayDocument, 0, 0, slot->viewHolder,
                                   slot->document, key, sub);
}

void DocumentSet_repaint(DocumentSet* set, std::uint32_t code)
{
    if (set == nullptr)
        return;
    const std::uint32_t mode = DocumentSet_updateMode(code);
    observe(set, DocSetRequest_repaint, 0, 0, 0, mode);
    // The request's argument block is a single word holding the display, so the repaint covers the
    // whole display and not one slot.
    std::uintptr_t area[1] = {reinterpret_cast<std::uintptr_t>(set->display)};
    (void)Dispman_requestRepaint(set->engine, DispmanKind_full, mode, area);
}

void DocumentSet_showValidPage(DocumentSet* set, std::int32_t index)
{
    DocumentSetSlot* slot = DocumentSet_slotAt(set, index);
    if (slot == nullptr || slot->viewHolder == nullptr)
        return;
    const Umo_SubDocumentNode* view = Umo_Node_subDocumentPayload(slot->viewHolder);
    std::int32_t page = 0;
    // The page shown is still in the list, so the view stays. Otherwise the document has lost that
    // page and the view goes to the last one; an empty document passes -1, which
    // DocumentSet_goToPage raises to 0.
    if (view != nullptr && Umo_PageList_indexOf(&page, slot->document, view->page, view->subIndex) == Err_none)
        return;
    (void)DocumentSet_goToPage(set, index, DocumentSet_getPageCount(set, index) - 1, DocRequest_finalTwice);
}

void DocumentSet_followPageWindow(DocumentSet* set, std::int32_t index)
{
    DocumentSetSlot* slot = DocumentSet_slotAt(set, index);
    if (slot == nullptr || slot->document == nullptr || DocumentSet_getPageCount(set, index) <= 0)
        return;
    // Until a page is chosen the display manager makes no thumbnails of the
    // document: one shown from its first layout on and never paged through
    // would keep blank pictures in the page navigator and the history.
    (void)Umo_Document_setPageWindow(slot->document, DocumentSet_getCurrentPage(set, index));
}

// Lets the next drag step or interim zoom through. Steps already held back are not sent from here;
// they wait for the next pan.
void DocumentSet_markDisplayed(DocumentSet* set)
{
    if (set != nullptr)
        set->displayCaughtUp = 1;
}

// ---- Mapping ---------------------------------------------------------------

ErrorNumber DocumentSet_docToScreen(DocumentSet* set, std::int32_t index, std::int32_t n, const std::int32_t* points,
                                    std::int32_t* out)
{
    Umo_Document* document = DocumentSet_getDocument(set, index);
    // Cleared first, so out is defined on every return: after an error the points already
    // converted stand and the rest are 0. The two arrays must not overlap, since clearing would
    // wipe the input. Both hold n pairs of x and y.
    for (std::int32_t i = 0; i < 2 * n; ++i)
        out[i] = 0;
    if (document == nullptr)
        return Err_none;
    for (std::int32_t i = 0; i < n; ++i) {
        RectPoint in{points[2 * i], points[2 * i + 1]};
        RectPoint pixels{};
        if (ErrorNumber err = Dispman_docToScreen(&pixels, set->display, document, &in); err != Err_none)
            return err;
        out[2 * i] = pixels.x;
        out[2 * i + 1] = pixels.y;
    }
    return Err_none;
}

ErrorNumber DocumentSet_screenToDoc(DocumentSet* set, std::int32_t index, std::int32_t n, const std::int32_t* points,
                                    std::int32_t* out)
{
    Umo_Document* document = DocumentSet_getDocument(set, index);
    // As in DocumentSet_docToScreen, out must be separate from points and holds zeros wherever no
    // conversion was made.
    for (std::int32_t i = 0; i < 2 * n; ++i)
        out[i] = 0;
    if (document == nullptr || n <= 0)
        return Err_none;
    for (std::int32_t i = 0; i < n; ++i) {
        RectPoint in{points[2 * i], points[2 * i + 1]};
        RectPoint doc{};
        if (ErrorNumber err = Dispman_screenToDocPoints(set->display, document, 1, &in, &doc); err != Err_none)
            return err;
        out[2 * i] = doc.x;
        out[2 * i + 1] = doc.y;
    }
    return Err_none;
}

char16_t* DocumentSet_linkAt(DocumentSet* set, std::int32_t x, std::int32_t y)
{
    char16_t* text = nullptr;
    if (set == nullptr || Dispman_linkAt(0, &text, set->display, x, y) != Err_none)
        return nullptr;
    return text;
}

// Differs from DocumentSet_linkAt only in the selector passed to Dispman_linkAt, 1 instead of 0.
// Null when the call fails.
char16_t* DocumentSet_linkAttributeAt(DocumentSet* set, std::int32_t x, std::int32_t y)
{
    char16_t* text = nullptr;
    if (set == nullptr || Dispman_linkAt(1, &text, set->display, x, y) != Err_none)
        return nullptr;
    return text;
}

void DocumentSet_pointerEventAt(DocumentSet* set, std::int32_t x, std::int32_t y)
{
    if (set == nullptr)
        return;
    Umo_Node* node = nullptr;
    Umo_Document* document = nullptr;
    RectPoint point{};
    // Finds the node under the screen point and posts it a click through the event queue, so its
    // handlers have not necessarily run when this returns.
    if (Dispman_hitTest(&node, &document, &point, nullptr, nullptr, nullptr, set->display, x, y, 0) == Err_none &&
        node != nullptr && document != nullptr) {
        Umo_InputRecord input{};
        input.word[Umo_Input_class] = Umo_InputClass_pointer;
        input.word[Umo_Input_code] = Umo_Event_onclick;
        // Words 3 and 4 carry the screen point and 5 and 6 the point from the hit test. A negative
        // coordinate keeps its bits in the unsigned word.
        input.word[3] = static_cast<std::uint32_t>(x);
        input.word[4] = static_cast<std::uint32_t>(y);
        input.word[5] = static_cast<std::uint32_t>(point.x);
        input.word[6] = static_cast<std::uint32_t>(point.y);
        (void)Umo_postNodeEvent(document, node, input);
    }
    // Reached whether or not an event was posted, so references from the hit test are given back
    // on every path. The node goes first because its release needs the document.
    Umo_Node_release(document, node);
    Umo_Document_close(document);
}

// ---- The layout controller ---------------------------------------------------

DocumentLayout* DocumentLayout_create(EngineContext* engine, DocumentSet* set, std::int32_t width,
                                      std::int32_t height, std::int32_t pixelsPerInch)
{
    if (engine == nullptr || set == nullptr)
        return nullptr;
    auto* layout = static_cast<DocumentLayout*>(Heap_calloc(1, sizeof(DocumentLayout)));
    if (layout == nullptr)
        return nullptr;
    *layout = {engine, set, width, height, pixelsPerInch, 0, 0};
    return layout;
}

// Frees only the controller's record and clears the caller's pointer. The engine and the set are
// borrowed and must be ended by their owner.
void DocumentLayout_destroy(DocumentLayout** layout)
{
    if (layout == nullptr || *layout == nullptr)
        return;
    Heap_free(*layout);
    *layout = nullptr;
}

void DocumentLayout_resize(DocumentLayout* layout, std::int32_t width, std::int32_t height)
{
    // An unchanged size is ignored, because setting the mode again starts a new layout and, in
    // reflow mode, also sends the view back to the top at 100%.
    if (layout == nullptr || (layout->width == width && layout->height == height))
        return;
    layout->width = width;
    layout->height = height;
    (void)DocumentLayout_setMode(layout, layout->mode);
}

// Applies a mode to the front document: 1 lays it out to the view's width, any other restores its
// own layout. Returns 1 when applied, and 0, with the stored mode unchanged, when there is no
// document or it cannot be reflowed.
std::int32_t DocumentLayout_setMode(DocumentLayout* layout, std::uint32_t mode)
{
    if (layout == nullptr)
        return 0;
    DocumentSet* set = layout->set;
    DocumentSetSlot* slot = DocumentSet_slotAt(set, 0);
    if (slot == nullptr || slot->document == nullptr)
        return 0;
    if (mode == 1 && DocumentSet_canReflow(set, 0) == 0)
        return 0;
    layout->mode = mode;
    std::int32_t width = 0;
    DocViewLocks locks{0, 0};
    if (mode == 1) {
        // The layout width is handed over in 16.16 inches: 960 pixels at 96 per inch are 10
        // inches, 655360. In other modes it stays 0.
        width = DocUnits_toInches(layout->width, layout->pixelsPerInch);
        DocumentSet_zoom(set, 0, k_one, layout->width / 2, layout->height / 2, DocRequest_finalTwice);
        DocumentSet_scrollTo(set, 0, 0, 0, 0, DocRequest_final);
        locks.minimumZoom = k_one;
    }
    // Replaces both locks and minimum: reflow mode frees the axes and sets a floor of 100%, and
    // any other mode clears everything.
    DocumentSet_setViewLocks(set, 0, &locks);
    // Cleared before the new layout is requested, so the old layout's mark cannot pass for the new
    // one.
    slot->laidOut = 0;
    (void)Umo_setReflowMode(layout->engine, slot->document, mode == 1 ? 1 : 0, width);
    return 1;
}

std::uint32_t DocumentLayout_getMode(const DocumentLayout* layout)
{
    // A front document that cannot be reflowed reports 0 while the stored mode is kept, so the
    // choice returns with the next document that can.
    if (layout == nullptr || DocumentSet_canReflow(layout->set, 0) == 0)
        return 0;
    return layout->mode;
}

std::int32_t DocumentLayout_fitWidthZoom(DocumentLayout* layout, std::int32_t index, std::int32_t width)
{
    std::int32_t w = 0;
    // A null layout passes a null set, which gives a width of 0 and so the 100% below; this also
    // keeps the division from meeting a zero.
    DocumentSet_getPageSize(layout != nullptr ? layout->set : nullptr, index, -1, &w, nullptr, 0);
    if (w == 0)
        return k_one;
    // The page width is in pixels at 100%, so the ratio is the zoom: a view of 408 pixels and a
    // page of 816 give 32768, or 50%.
    return clampZoom((static_cast<std::int64_t>(width) << 16) / w);
}

void DocumentLayout_fit(DocumentLayout* layout, std::int32_t index, const DocFitRequest* fit)
{
    if (layout == nullptr || fit == nullptr)
        return;
    std::int32_t w = 0, h = 0;
    DocumentSet_getPageSize(layout->set, index, -1, &w, &h, 0);
    // Before the first page has a size there is nothing to fit. The slot keeps its fit mode, so a
    // later finished update can try again.
    if (w == 0 || h == 0)
        return;
    // A mode that is neither width nor page gets 50%, at the request's own corner.
    std::int32_t zoom = 0x8000;
    std::int64_t x = fit->x, y = fit->y;
    if (fit->mode == FitMode_width) {
        // A page shorter than the view starts at its top, as a page is read.
        zoom = DocumentLayout_fitWidthZoom(layout, index, fit->width);
    } else if (fit->mode == FitMode_page) {
        const std::int32_t zw = DocumentLayout_fitWidthZoom(layout, index, fit->width);
        const std::int32_t zh = clampZoom((static_cast<std::int64_t>(fit->height) << 16) / h);
        // The smaller zoom lets both sides fit. A page of 816 by 1056 in a view of 800 by 600
        // gives 64250 for the width and 37236 for the height, so 37236 is used.
        zoom = std::min(zw, zh);
        // Centres the page by half the space left over. At zoom 37236 the 816 pixels become 463,
        // so x grows by (800 - 463) / 2 = 168.
        x += (fit->width - ((static_cast<std::int64_t>(zoom) * w) >> 16)) / 2;
        y += (fit->height - ((static_cast<std::int64_t>(zoom) * h) >> 16)) / 2;
    }
    // The scroll follows the zoom, so the offset worked out for the new zoom is the last one
    // applied.
    DocumentSet_zoom(layout->set, index, zoom, 0, 0, DocRequest_finalTwice);
    DocumentSet_scrollTo(layout->set, index, clamp32(x), clamp32(y), 0, DocRequest_final);
}

void DocumentLayout_zoom(DocumentLayout* layout, std::int32_t index, std::int32_t zoom, std::int32_t centreX,
                         std::int32_t centreY, std::uint32_t code)
{
    if (layout != nullptr)
        DocumentSet_zoom(layout->set, index, zoom, centreX, centreY, code);
}

// Keeps the front document fitted while its pages arrive. Notices about other slots, or about
// documents outside the set, are ignored.
void DocumentLayout_onDocumentEvent(DocumentLayout* layout, const EngineEvent* event, PendingLoad** pending)
{
    if (layout == nullptr || event == nullptr || event->type != EventType_documentNotification)
        return;
    const auto* n = static_cast<const Umo_NotificationPayload*>(event->payload);
    if (n == nullptr)
        return;
    DocumentSet* set = layout->set;
    // Frames report their updates through their top document. The notice
    // may have waited in the queue while its document closed (a page that
    // navigates itself on each load): the document is opened before its
    // parents are read, and a notice whose document is closed or closing is
    // dropped, since its teardown may be under way on a worker.
    std::int32_t index = -1;
    if (n->code == Umo_Notify_updatesDone) {
        Umo_Document* open = nullptr;
        Umo_Document_acquire(n->documentRef, &open);
        if (open == nullptr)
            return;
        index = indexShowing(set, open);
        Umo_Document_close(open);
    } else {
        // Compared by pointer only, so the document need not be opened for this lookup.
        index = DocumentSet_indexOfDocument(set, n->document);
    }
    if (index != 0)
        return;
    if (n->code == Umo_Notify_updatesDone) {
        DocumentSetSlot* slot = DocumentSet_slotAt(set, 0);
        if (slot->fitMode != FitMode_none) {
            const std::uint32_t mode = slot->fitMode;
            // The fit uses the controller's whole area from 0,0, so the size given to
            // DocumentLayout_resize has to be current.
            const DocFitRequest fit{mode, 0, 0, layout->width, layout->height};
            DocumentLayout_fit(layout, 0, &fit);
            // Refitted as the pages grow, left alone once loaded.
            slot->fitMode = pending != nullptr && (PendingLoad_combined(pending) & 0x20) != 0 ? FitMode_none : mode;
        }
    } else if (n->code == Umo_Notify_layoutDone) {
        layout->firstPass = 1;
    }
}
