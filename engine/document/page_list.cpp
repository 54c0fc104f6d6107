// The page list: entries in ascending (page number, sub-index) order under
// the document's page-list lock, with the notifications and hooks its
// changes raise once the lock is released.
// Umo_Document_ here: viewState.
#include "engine/document/page_list.h"

#include <atomic>
#include <climits>

#include "engine/document/doc_manager.h"
#include "engine/document/document.h"
#include "engine/document/engine_records.h"
#include "engine/document/module_hooks.h"
#include "engine/document/node.h"
#include "engine/document/umo_event.h"
#include "engine/document/document_internal.h"
#include "graphics/bitmap.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/lock_rank.h"

namespace {

// Written 0xRRGGBBAA like the page background, so the low FF is alpha: this is opaque green, and
// k_aqua is opaque green plus blue. Both serve as fallbacks when the settings hold no focus or
// active colour.
constexpr std::uint32_t k_lime = 0x00FF00FFu;
constexpr std::uint32_t k_aqua = 0x00FFFFFFu;

// Each of red, green and blue halved, alpha 64.
std::uint32_t dimmed(std::uint32_t colour)
{
    // For k_lime, 0x00FF00FF, green 255 halves to 127, so the result is 0x007F0040. The alpha
    // passed in is dropped, not scaled.
    std::uint32_t r = (colour >> 24) / 2, g = ((colour >> 16) & 0xFF) / 2, b = ((colour >> 8) & 0xFF) / 2;
    return r << 24 | g << 16 | b << 8 | 64;
}

// Document colour 0xRRGGBBAA as a graphics colour (red in the low byte).
GfxColour toGfxColour(std::uint32_t c)
{
    // The byte order is reversed: 0x11223344 becomes 0x44332211.
    return (c >> 24) | ((c >> 16) & 0xFF) << 8 | ((c >> 8) & 0xFF) << 16 | (c & 0xFF) << 24;
}

// The view state is made by the first put, under the list's write lock,
// while other threads may ask for it without the lock: the word is
// published whole and read atomically.
Umo_ViewState* viewStateOf(Umo_Document* document)
{
    // The acquire load pairs with the release store in putPage, so a thread that sees the pointer
    // also sees the filled-in record behind it. The document must not be null.
    return static_cast<Umo_ViewState*>(
        std::atomic_ref<void*>(document->pageState->viewState).load(std::memory_order_acquire));
}

// Only the view state pointer is published atomically. The chain itself is plain data, so callers
// hold the page-list lock, for reading at least, for as long as they walk it.
Umo_PageEntry* firstEntry(Umo_Document* document)
{
    Umo_ViewState* view = viewStateOf(document);
    return view != nullptr ? view->firstEntry : nullptr;
}

// Lexicographic order: (2,5) is below (3,0) and (2,0) is below (2,1). An equal key is not below,
// which lets putPage stop its walk exactly on an entry to replace.
bool keyBelow(const Umo_PageEntry* e, std::int32_t page, std::int32_t subIndex)
{
    return e->pageNumber < page || (e->pageNumber == page && e->subIndex < subIndex);
}

Umo_PageEntry* find(Umo_Document* document, std::int32_t page, std::int32_t subIndex)
{
    for (Umo_PageEntry* e = firstEntry(document); e != nullptr; e = e->next) {
        if (e->pageNumber == page && e->subIndex == subIndex)
            return e;
        // The chain ascends, so the first entry that is neither a match nor below the key ends the
        // search. With (1,0), (1,1), (3,0) in the list, a search for (2,0) stops at (3,0) and
        // gives null.
        if (!keyBelow(e, page, subIndex))
            break;
    }
    return nullptr;
}

// The tree lock is ranked where a page look-up takes it: a thread that
// holds a later ranked lock (a picture's handle list, say) and asks for it
// as a new reader can wait behind a queued writer for ever.
void leaveTree(Umo_Document* document, int mode)
{
    // The mode must be the one the lock was taken with, since it alone chooses between the write
    // and the read unlock. A tryRead mode has no write bit and so takes the read path.
    if ((mode & Umo_PageLock_documentWrite) != 0)
        Umo_writeUnlock(document);
    else
        Umo_readUnlock(document);
    LockRank_leave(&document->treeLock);
}

// Takes the tree lock first and the page-list lock second, the order the queries that need both
// also follow. Taking them the other way round elsewhere could deadlock two threads. On each error
// return nothing is held and the rank entry has been taken back.
ErrorNumber lockBoth(Umo_Document* document, int mode)
{
    if ((mode & Umo_PageLock_tryRead) != 0) {
        if ((mode & (Umo_PageLock_documentWrite | Umo_PageLock_listWrite)) != 0)
            return Err_badArgument;
        // Neither waits: ranked once held, as the blocking forms are.
        if (!Umo_tryReadLock(document))
            return Err_pageListBusy;
        LockRank_enter(&document->treeLock, LockRank_tree, document);
        if (!Umo_PageList_tryReadLock(document)) {
            leaveTree(document, mode);
            return Err_pageListBusy;
        }
        return Err_none;
    }
    // A blocking take is ranked before it waits, so the order is registered even if the thread
    // then has to wait. The failure path below must therefore leave the rank again.
    LockRank_enter(&document->treeLock, LockRank_tree, document);
    if ((mode & Umo_PageLock_documentWrite) != 0) {
        ErrorNumber err = Umo_writeLock(document);
        if (err != Err_none) {
            LockRank_leave(&document->treeLock);
            return err;
        }
    } else {
        Umo_readLock(document);
    }
    if ((mode & Umo_PageLock_listWrite) != 0) {
        ErrorNumber err = Umo_PageList_writeLock(document);
        if (err != Err_none) {
            // The tree lock is already held here, so it goes back in the form it was taken, rank
            // included, before the error is passed on.
            leaveTree(document, mode);
            return err;
        }
    } else {
        Umo_PageList_readLock(document);
    }
    return Err_none;
}

void unlockBoth(Umo_Document* document, int mode)
{
    if ((mode & Umo_PageLock_listWrite) != 0)
        Umo_PageList_writeUnlock(document);
    else
        Umo_PageList_readUnlock(document);
    leaveTree(document, mode);
}

// The result of the post is dropped: the list has already changed by the time this runs, and a
// failed notice does not undo that.
void postNotice(Umo_Document* document, std::uint32_t code)
{
    EngineContext* ctx = document->engine;
    Umo_Notification n{code, document, nullptr, 0};
    (void)Umo_postEvent(ctx != nullptr ? ctx->mainQueue : nullptr, &n);
}

// Moves old's raster to replacement when it fits the replacement's
// thumbnail size (cropped when its size differs).
void handOverRaster(EngineContext* ctx, Umo_Page* old, Umo_Page* replacement)
{
    // Called by putPage under the list's write lock, so no reader can see a page while its raster
    // moves. Without a raster, or when the replacement has no usable thumbnail size, both pages
    // stay as they are.
    if (old->raster == nullptr)
        return;
    Rect size{};
    if (!Umo_Page_thumbSize(ctx, replacement, &size))
        return;
    std::int32_t w = size.x1, h = size.y1;
    GfxBitmap* raster = old->raster;
    // The raster is cropped, not scaled, to the new size. A 68 by 88 raster handed to a page whose
    // thumbnail is 68 by 44 gives a crop from 44 to 88 in height; the old page's background colour
    // goes along with the call.
    if (raster->width != w || raster->height != h) {
        GfxRect crop{0, raster->height - h, w, raster->height};
        if (GfxBitmap_crop(ctx, &raster, &crop, toGfxColour(old->background)) != Err_none)
            return;
    }
    // The old page lets go of the raster before the new one takes it, because putPage frees the
    // old page afterwards and Umo_Page_freeList would release the raster with it.
    old->raster = nullptr;
    GfxBitmap_release(replacement->raster);
    replacement->raster = raster;
}

}  // namespace

// ---- Locked access ----

ErrorNumber Umo_PageList_get(Umo_PageEntry** entry, Umo_Document* document, std::int32_t page,
                             std::int32_t subIndex, int mode)
{
    *entry = nullptr;
    if (document == nullptr)
        return Err_nullArgument;
    ErrorNumber err = lockBoth(document, mode);
    if (err != Err_none)
        return err;
    // The look-up runs with both locks held and they stay held on success, so the entry and its
    // page remain valid until Umo_PageList_release is called with the same mode. When the key is
    // absent, the locks go back here and the timer is never paused.
    Umo_PageEntry* e = find(document, page, subIndex);
    if (e == nullptr) {
        unlockBoth(document, mode);
        return Err_pageNotFound;
    }
    // No relayout starts while a reader holds the page.
    (void)Umo_Manager_pauseTimer(document);
    *entry = e;
    return Err_none;
}

ErrorNumber Umo_PageList_get(Umo_PageEntryHold* entry, Umo_Document* document, std::int32_t page, std::int32_t subIndex,
                             int mode)
{
    // What the holder still has is released first, with its old mode, before new locks are taken.
    // The new mode must then be in the deleter before the new entry goes in, as the deleter later
    // unlocks by it.
    entry->reset();
    Umo_PageEntry* got = nullptr;
    ErrorNumber err = Umo_PageList_get(&got, document, page, subIndex, mode);
    entry->get_deleter().mode = mode;
    entry->reset(got);
    return err;
}

ErrorNumber Umo_PageList_getAt(Umo_PageEntryHold* entry, Umo_Document* document, std::int32_t n, int mode)
{
    entry->reset();
    Umo_PageEntry* got = nullptr;
    ErrorNumber err = Umo_PageList_getAt(&got, document, n, mode);
    entry->get_deleter().mode = mode;
    entry->reset(got);
    return err;
}

ErrorNumber Umo_PageList_getAt(Umo_PageEntry** entry, Umo_Document* document, std::int32_t n, int mode)
{
    *entry = nullptr;
    if (document == nullptr)
        return Err_nullArgument;
    ErrorNumber err = lockBoth(document, mode);
    if (err != Err_none)
        return err;
    Umo_PageEntry* e = firstEntry(document);
    for (std::int32_t i = 0; i < n && e != nullptr; ++i)
        e = e->next;
    if (e == nullptr) {
        unlockBoth(document, mode);
        return Err_pageNotFound;
    }
    (void)Umo_Manager_pauseTimer(document);
    *entry = e;
    return Err_none;
}

void Umo_PageList_release(Umo_PageEntry* entry, int mode)
{
    if (entry == nullptr || entry->page == nullptr)
        return;
    // The document is read from the page while the locks still protect it; after unlockBoth a
    // writer may free the entry. The page put into a list must therefore carry that list's
    // document, or the wrong locks would be released.
    Umo_Document* document = entry->page->document;
    (void)Umo_Manager_resumeTimer(document);
    unlockBoth(document, mode);
}

Umo_PageEntry* Umo_PageList_next(Umo_PageEntry* entry)
{
    return entry != nullptr ? entry->next : nullptr;
}

Umo_Page* Umo_PageList_pageOf(Umo_PageEntry* entry)
{
    return entry != nullptr ? entry->page : nullptr;
}

// ---- Queries ----

ErrorNumber Umo_PageList_indexOf(std::int32_t* index, Umo_Document* document, std::int32_t page,
                                 std::int32_t subIndex)
{
    *index = 0;
    if (document == nullptr)
        return Err_pageNotFound;
    Umo_PageList_readLock(document);
    std::int32_t i = 0;
    ErrorNumber err = Err_pageNotFound;
    // The position counts entries, not page numbers: with (1,0), (1,1), (3,0) the key (3,0) has
    // index 2. On failure the index is 0, which is also the first entry's index, so only the error
    // tells them apart.
    for (Umo_PageEntry* e = firstEntry(document); e != nullptr; e = e->next, ++i) {
        if (e->pageNumber == page && e->subIndex == subIndex) {
            *index = i;
            err = Err_none;
            break;
        }
    }
    Umo_PageList_readUnlock(document);
    return err;
}

bool Umo_PageList_hasPages(Umo_Document* document)
{
    if (document == nullptr)
        return false;
    Umo_PageList_readLock(document);
    bool any = firstEntry(document) != nullptr;
    Umo_PageList_readUnlock(document);
    return any;
}

ErrorNumber Umo_PageList_keyAt(std::int32_t* page, std::int32_t* subIndex, Umo_Document* document, std::int32_t n)
{
    *page = 0;
    *subIndex = 0;
    if (document == nullptr)
        return Err_pageNotFound;
    // Tree lock before list lock, as in lockBoth. The key is copied out under the locks, so the
    // caller holds nothing afterwards, and the entry at that position may change as soon as this
    // returns.
    Umo_readLock(document);
    Umo_PageList_readLock(document);
    Umo_PageEntry* e = firstEntry(document);
    for (std::int32_t i = 0; i < n && e != nullptr; ++i)
        e = e->next;
    if (e != nullptr) {
        *page = e->pageNumber;
        *subIndex = e->subIndex;
    }
    Umo_PageList_readUnlock(document);
    Umo_readUnlock(document);
    // After the unlock e is only compared with null, never followed, since another thread may have
    // freed the entry by now.
    return e != nullptr ? ErrorNumber{Err_none} : ErrorNumber{Err_pageNotFound};
}

ErrorNumber Umo_PageList_count(Umo_Document* document, std::int32_t* count)
{
    // A null document is no error here and leaves the count unwritten, so callers should
    // initialise their variable.
    if (document == nullptr || count == nullptr)
        return Err_none;
    Umo_readLock(document);
    Umo_PageList_readLock(document);
    std::int32_t n = 0;
    for (Umo_PageEntry* e = firstEntry(document); e != nullptr; e = e->next)
        ++n;
    Umo_PageList_readUnlock(document);
    Umo_readUnlock(document);
    *count = n;
    return Err_none;
}

std::int32_t Umo_PageList_countBefore(Umo_Document* document, std::int32_t page)
{
    if (document == nullptr)
        return 0;
    Umo_PageList_readLock(document);
    std::int32_t n = 0;
    // Each sub-index counts as its own entry: with (1,0), (1,1), (3,0) the result for page 3 is 2,
    // which is also the position where that page starts. The ascending order lets the walk stop
    // early.
    for (Umo_PageEntry* e = firstEntry(document); e != nullptr && e->pageNumber < page; e = e->next)
        ++n;
    Umo_PageList_readUnlock(document);
    return n;
}

std::uint32_t Umo_PageList_getSizeWord(Umo_Document* document, std::int32_t page, std::int32_t subIndex)
{
    if (document == nullptr)
        return 0;
    Umo_PageList_readLock(document);
    Umo_PageEntry* e = find(document, page, subIndex);
    // An absent entry gives 0, the same answer as an entry whose stored word is 0.
    std::uint32_t size = e != nullptr ? e->sizeWord : 0;
    Umo_PageList_readUnlock(document);
    return size;
}

ErrorNumber Umo_PageList_getRect(Umo_Document* document, std::int32_t page, std::int32_t subIndex, Rect* rect)
{
    *rect = Rect{};
    if (document == nullptr)
        return Err_pageNotFound;
    Umo_PageList_readLock(document);
    Umo_PageEntry* e = find(document, page, subIndex);
    // The page needs no null test because putPage stores only non-null pages in entries. The
    // rectangle is copied, so it stays usable after the lock is gone.
    if (e != nullptr)
        *rect = e->page->rect;
    Umo_PageList_readUnlock(document);
    return e != nullptr ? ErrorNumber{Err_none} : ErrorNumber{Err_pageNotFound};
}

ErrorNumber Umo_PageList_getSize(Umo_Document* document, std::int32_t page, std::int32_t subIndex, float* height,
                                 float* width)
{
    *height = 0;
    *width = 0;
    // The subtraction is done in 64 bits because the edges may lie further apart than 32 bits can
    // hold. A page from y0 = -720896 to y1 = 0 is 720896 / 65536 = 11 inches high.
    Rect r{};
    ErrorNumber err = Umo_PageList_getRect(document, page, subIndex, &r);
    if (err != Err_none)
        return err;
    *height = static_cast<float>((static_cast<std::int64_t>(r.y1) - r.y0) / 65536.0);
    *width = static_cast<float>((static_cast<std::int64_t>(r.x1) - r.x0) / 65536.0);
    return Err_none;
}

bool Umo_Page_hasChunk(const Umo_Page* page)
{
    return page != nullptr && page->scroller != nullptr;
}

// ---- Changes ----

namespace {

// What a put asks of the page it replaces, under the list's write lock.
struct PutCheck {
    // Both callbacks run under the list's write lock, so they must not take this document's
    // page-list lock themselves. A null callback means that check is skipped; a plain put leaves
    // both null.
    bool (*changed)(const Umo_Page* old, void* data);
    ErrorNumber (*prepare)(const Umo_Page* old, Umo_Page* newPage, void* data);
    void* data;
};

// Common body of the three put calls. Under the write lock it finds the place for the key, asks
// the checks, then links, replaces or unlinks, and only remembers in toFree the chain that has to
// go. Notices, the pages hook and the freeing wait until the lock is released. Apart from
// Err_pageChanged, each error return frees newPage, so a caller must not touch it after such a
// failure.
ErrorNumber putPage(Umo_Document* document, std::int32_t page, std::int32_t subIndex, std::uint32_t sizeWord,
                    Umo_Page* newPage, int keepLonger, int keepRaster, const PutCheck& check)
{
    if (document == nullptr) {
        (void)Umo_Page_freeList(newPage);
        return Err_nullArgument;
    }
    ErrorNumber err = Umo_PageList_writeLock(document);
    if (err != Err_none) {
        (void)Umo_Page_freeList(newPage);
        return err;
    }
    Umo_ViewState* view = viewStateOf(document);
    // The view state is made only when there is a page to store. Removing from a document without
    // one finds nothing and succeeds without a notice.
    if (view == nullptr && newPage != nullptr) {
        err = Umo_ViewState_create(document->engine, &view);
        if (err != Err_none) {
            Umo_PageList_writeUnlock(document);
            (void)Umo_Page_freeList(newPage);
            return err;
        }
        std::atomic_ref<void*>(document->pageState->viewState).store(view, std::memory_order_release);
    }
    Umo_Page* toFree = nullptr;
    bool found = false;
    if (view != nullptr) {
        std::atomic_ref<std::uint32_t>(view->focusStale).store(1);
        // Walking the address of the link instead of the entry makes insertion and removal the
        // same at the head, in the middle and at the end. Putting (2,0) between (1,0) and (3,0)
        // stops with link at the next field of (1,0) and e at (3,0).
        Umo_PageEntry** link = &view->firstEntry;
        while (*link != nullptr && keyBelow(*link, page, subIndex))
            link = &(*link)->next;
        Umo_PageEntry* e = *link;
        found = e != nullptr && e->pageNumber == page && e->subIndex == subIndex;
        // Asked for a removal too, when newPage is null, whereas prepare below needs a new page to
        // work on.
        if (found && check.changed != nullptr && check.changed(e->page, check.data)) {
            Umo_PageList_writeUnlock(document);
            return Err_pageChanged;
        }
        if (found && newPage != nullptr && check.prepare != nullptr) {
            err = check.prepare(e->page, newPage, check.data);
            if (err != Err_none) {
                Umo_PageList_writeUnlock(document);
                (void)Umo_Page_freeList(newPage);
                return err;
            }
        }
        if (newPage == nullptr) {
            if (found) {
                *link = e->next;
                toFree = e->page;
                Heap_free(e);
            }
        } else if (!found) {
            // The initialiser below follows the field order of Umo_PageEntry, where subIndex comes
            // before pageNumber. Both have the same type, so swapping them would compile and break
            // the list's order.
            auto* fresh = static_cast<Umo_PageEntry*>(Heap_calloc(1, sizeof(Umo_PageEntry)));
            if (fresh == nullptr) {
                Umo_PageList_writeUnlock(document);
                (void)Umo_Page_freeList(newPage);
                return Err_outOfMemory;
            }
            *fresh = Umo_PageEntry{newPage, subIndex, page, sizeWord, 0, e};
            *link = fresh;
        } else {
            // The mark is cleared even when the old page is kept: a put for this key means the
            // page still exists, so Umo_PageList_removeDirty must not take it out.
            e->dirty = 0;
            // Content lies at negative y, so a lower y0 means a longer page. An old page at
            // -720896 (11 inches) is kept over a new one at -524288 (8 inches), and the new one is
            // freed; the entry's size word stays too. At equal length the new page wins. A new y0
            // of INT32_MIN counts as no length, so the old page stays.
            if (keepLonger != 0 && (newPage->rect.y0 == INT32_MIN || e->page->rect.y0 < newPage->rect.y0)) {
                toFree = newPage;
            } else {
                toFree = e->page;
                // Zero lets the new page take over the old thumbnail raster. With another value
                // the old raster goes with its page and newPage keeps what it came with.
                if (keepRaster == 0)
                    handOverRaster(document->engine, toFree, newPage);
                e->page = newPage;
                e->sizeWord = sizeWord;
            }
        }
    }
    Umo_PageList_writeUnlock(document);

    // What toFree points to was unlinked, or never linked, while the write lock kept readers out,
    // so no list reader can still reach it. The hook runs before the old chain is freed, and also
    // when keepLonger kept the old page.
    if (newPage != nullptr && !found) {
        postNotice(document, Umo_Notify_pagePut);
    } else if (newPage != nullptr) {
        Umo_Document_callPagesHook(document);
        (void)Umo_Page_freeList(toFree);
    } else if (found) {
        postNotice(document, Umo_Notify_pagesRemoved);
        Umo_Document_callPagesHook(document);
        (void)Umo_Page_freeList(toFree);
    }
    return Err_none;
}

}  // namespace

ErrorNumber Umo_PageList_put(Umo_Document* document, std::int32_t page, std::int32_t subIndex,
                             std::uint32_t sizeWord, Umo_Page* newPage, int keepLonger, int keepRaster)
{
    return putPage(document, page, subIndex, sizeWord, newPage, keepLonger, keepRaster, PutCheck{});
}

ErrorNumber Umo_PageList_putUnlessChanged(Umo_Document* document, std::int32_t page, std::int32_t subIndex,
                                          std::uint32_t sizeWord, Umo_Page* newPage,
                                          bool (*changed)(const Umo_Page* old, void* data), void* data)
{
    return putPage(document, page, subIndex, sizeWord, newPage, 0, 0, PutCheck{changed, nullptr, data});
}

ErrorNumber Umo_PageList_putPrepared(Umo_Document* document, std::int32_t page, std::int32_t subIndex,
                                     std::uint32_t sizeWord, Umo_Page* newPage,
                                     ErrorNumber (*prepare)(const Umo_Page* old, Umo_Page* newPage, void* data),
                                     void* data)
{
    return putPage(document, page, subIndex, sizeWord, newPage, 0, 0, PutCheck{nullptr, prepare, data});
}

ErrorNumber Umo_PageList_markDirty(Umo_Document* document, std::int32_t page)
{
    if (document == nullptr)
        return Err_nullArgument;
    ErrorNumber err = Umo_PageList_writeLock(document);
    if (err != Err_none)
        return err;
    // Marking removes nothing. A later put under the same key clears the mark, and
    // Umo_PageList_removeDirty then takes out the entries that were not put again. The ascending
    // order ends the walk after the last sub-index of the page.
    for (Umo_PageEntry* e = firstEntry(document); e != nullptr && e->pageNumber <= page; e = e->next) {
        if (e->pageNumber == page)
            e->dirty = 1;
    }
    Umo_PageList_writeUnlock(document);
    return Err_none;
}

ErrorNumber Umo_PageList_removeDirty(Umo_Document* document)
{
    if (document == nullptr)
        return Err_nullArgument;
    ErrorNumber err = Umo_PageList_writeLock(document);
    if (err != Err_none)
        return err;
    Umo_PageEntry* removed = nullptr;
    // Dirty entries move to a private chain in their old order, with tail at its last next field.
    // From 1, 2, 3, 4 with 2 and 3 dirty, the list keeps 1, 4 and removed holds 2, 3. When an
    // entry is taken out, link stays put because it already refers to the following one.
    Umo_PageEntry** tail = &removed;
    if (Umo_ViewState* view = viewStateOf(document); view != nullptr) {
        std::atomic_ref<std::uint32_t>(view->focusStale).store(1);
        for (Umo_PageEntry** link = &view->firstEntry; *link != nullptr;) {
            Umo_PageEntry* e = *link;
            if (e->dirty != 0) {
                *link = e->next;
                e->next = nullptr;
                *tail = e;
                tail = &e->next;
            } else {
                link = &e->next;
            }
        }
    }
    Umo_PageList_writeUnlock(document);
    if (removed != nullptr) {
        // One notice covers the whole batch. The chain is private by now, so it is freed without
        // the lock.
        postNotice(document, Umo_Notify_pagesRemoved);
        (void)Umo_PageList_freeEntries(removed);
    }
    return Err_none;
}

ErrorNumber Umo_PageList_freeEntries(Umo_PageEntry* chain)
{
    while (chain != nullptr) {
        Umo_PageEntry* next = chain->next;
        (void)Umo_Page_freeList(chain->page);
        Heap_free(chain);
        chain = next;
    }
    return Err_none;
}

Umo_Page* Umo_Page_create(Umo_Document* document, std::int32_t page, std::int32_t subIndex, const Rect* rect)
{
    // The zeroed record is a content page without items or raster, and with an empty rectangle
    // when rect is null. The caller owns it until a put takes it over.
    auto* p = static_cast<Umo_Page*>(Heap_calloc(1, sizeof(Umo_Page)));
    if (p == nullptr)
        return nullptr;
    p->document = document;
    p->page = page;
    p->subIndex = subIndex;
    if (rect != nullptr)
        p->rect = *rect;
    return p;
}

ErrorNumber Umo_Page_freeList(Umo_Page* page)
{
    while (page != nullptr) {
        Umo_Page* next = page->next;
        if (page->kind == Umo_Page_group && page->items != nullptr) {
            // A group's records go after it, before its next sibling.
            auto* child = static_cast<Umo_Page*>(page->items);
            // Child records are spliced in front of the group's next sibling, so nested groups
            // need no recursion. For a group G with children A and B and a sibling S, the order
            // freed is G, A, B, S. The items word is cleared first so that UmoLayout_freePageItems
            // is not given child records as display items.
            page->items = nullptr;
            Umo_Page* last = child;
            while (last->next != nullptr)
                last = last->next;
            last->next = next;
            next = child;
        }
        UmoLayout_freePageItems(page->document, page);
        if (page->kind == Umo_Page_embeddedView)
            Heap_free(page->block);
        GfxBitmap_release(page->raster);
        Heap_free(page);
        page = next;
    }
    return Err_none;
}

void Umo_PageList_forEachDeep(Umo_PageEntry* entry, Umo_PageVisitor callback, void* data)
{
    if (entry == nullptr)
        return;
    // The callback runs once per list reached, with the entry it was entered at and data in both
    // arguments. The later entries are only searched for embedded views. The caller must hold the
    // locks that keep entry and its successors alive.
    callback(entry, data, data);
    for (Umo_PageEntry* e = entry; e != nullptr; e = e->next) {
        for (Umo_Page* p = e->page; p != nullptr; p = p->next) {
            auto* node = static_cast<Umo_Node*>(p->items);
            // The items word is a node only for an embedded view, so the kind is tested before the
            // pointer is used for anything.
            if (p->kind != Umo_Page_embeddedView || node == nullptr || Umo_Node_isDestroying(node))
                continue;
            Umo_SubDocumentNode* sub = Umo_Node_subDocumentPayload(node);
            if (sub == nullptr || sub->child == nullptr)
                continue;
            // The holder keeps the child document's read locks through the whole recursion below
            // it and drops them at the end of each pass. A nested chain of views thus holds locks
            // at every level at once. A view whose page is not in the child's list is passed over.
            Umo_PageEntryHold inner;
            if (Umo_PageList_get(&inner, sub->child, sub->page, sub->subIndex, 0) == Err_none)
                Umo_PageList_forEachDeep(inner.get(), callback, data);
        }
    }
}

// ---- Page state ----

ErrorNumber Umo_Document_setLayoutHook(Umo_Document* document, Umo_LayoutHook hook)
{
    if (document == nullptr || document->pageState == nullptr)
        return Err_nullArgument;
    ERR_TRY(Umo_PageList_writeLock(document));
    document->pageState->layoutHook = reinterpret_cast<void*>(hook);
    Umo_PageList_writeUnlock(document);
    return Err_none;
}

void Umo_Document_getLayoutHook(Umo_Document* document, Umo_LayoutHook* hook)
{
    *hook = nullptr;
    if (document == nullptr || document->pageState == nullptr)
        return;
    Umo_PageList_readLock(document);
    *hook = reinterpret_cast<Umo_LayoutHook>(document->pageState->layoutHook);
    Umo_PageList_readUnlock(document);
}

void Umo_Document_viewState(Umo_Document* document, Umo_ViewState** viewState)
{
    *viewState = document != nullptr ? viewStateOf(document) : nullptr;
}

NodeArray* Umo_Document_replaceFocusCandidates(Umo_Document* document, NodeArray* candidates)
{
    // The caller destroys whatever comes back, be it the old candidates or its own rejected ones,
    // without having to tell them apart.
    if (document == nullptr || document->pageState == nullptr)
        return candidates;
    PalLockGuard guard(&document->lock);
    if (document->closing != 0)
        return candidates;
    NodeArray* old = document->pageState->focusCandidates;
    document->pageState->focusCandidates = candidates;
    return old;
}

ErrorNumber Umo_ViewState_create(EngineContext* ctx, Umo_ViewState** viewState)
{
    *viewState = nullptr;
    auto* v = static_cast<Umo_ViewState*>(Heap_calloc(1, sizeof(Umo_ViewState)));
    if (v == nullptr)
        return Err_outOfMemory;
    // The lock is set up before anything else that could need undoing, so a failure has only the
    // bare record to free.
    ErrorNumber err = PalLock_init(ctx, &v->lock);
    if (err != Err_none) {
        Heap_free(v);
        return err;
    }
    PalConfig* config = ctx != nullptr ? ctx->config : nullptr;
    // Colours pass through the signed settings call as plain 32-bit patterns, so one with its top
    // bit set goes out negative and comes back unchanged.
    auto colour = [&](const char16_t* name, std::uint32_t fallback) {
        return config != nullptr
                   ? static_cast<std::uint32_t>(PalConfig_getInt(ctx, config, nullptr, name, static_cast<std::int32_t>(fallback)))
                   : fallback;
    };
    v->focusBorderColour = colour(u"Torvex_FocusBorderColour", k_lime);
    v->focusFillColour = colour(u"Torvex_FocusFillColour", dimmed(k_lime));
    v->activeBorderColour = colour(u"Torvex_ActiveBorderColour", k_aqua);
    v->activeFillColour = colour(u"Torvex_ActiveFillColour", dimmed(k_aqua));
    v->thumbnailsMax = config != nullptr ? PalConfig_getInt(ctx, config, u"Core", u"Torvex_thumbnailsMax", 0) : 0;
    v->windowFirst = -1;
    v->windowLast = -1;
    *viewState = v;
    return Err_none;
}

// The caller must have made sure that no other thread still uses the record: its lock is destroyed
// here, and the document's pointer to it is not cleared.
void Umo_ViewState_free(Umo_ViewState* viewState)
{
    if (viewState == nullptr)
        return;
    PalLock_destroy(&viewState->lock);
    (void)Umo_PageList_freeEntries(viewState->firstEntry);
    Heap_free(viewState);
}

// ---- Thumbnails ----

bool Umo_Page_thumbSize(EngineContext* ctx, const Umo_Page* page, Rect* rect)
{
    *rect = Rect{};
    // 16.16 inches to eighths of an inch: a page of 8.5 by 11 inches gives 68 by 88. Height comes
    // from -y0 because content extends downward from 0. The 64-bit product keeps large pages, and
    // the negation of INT32_MIN, from overflowing.
    std::int32_t w = static_cast<std::int32_t>(static_cast<std::int64_t>(page->rect.x1) * 8 / 65536);
    std::int32_t h = static_cast<std::int32_t>(-static_cast<std::int64_t>(page->rect.y0) * 8 / 65536);
    if (w < 1)
        return false;
    rect->x1 = w;
    rect->y1 = h;
    if (h >= 1 && ctx != nullptr && ctx->thumbSettings != nullptr)
        Umo_fitSize(rect, ctx->thumbSettings->thumbMinSize, ctx->thumbSettings->thumbMaxSize);
    // Tested again after fitting, because scaling a very narrow page down to the maximum can round
    // its short side to 0.
    return rect->x1 - rect->x0 >= 1 && rect->y1 - rect->y0 >= 1;
}

void Umo_fitSize(Rect* rect, std::int32_t min, std::int32_t max)
{
    std::int32_t w = rect->x1 - rect->x0, h = rect->y1 - rect->y0;
    if ((min == 0 && max == 0) || w == 0 || h == 0)
        return;
    // Scaling the shorter side up to min brings the longer one to at least min as well. For 10 by
    // 40 with min 20 this gives 20 by 80.
    if (min != 0 && (w < min || h < min)) {
        if (w <= h) {
            h = static_cast<std::int32_t>(static_cast<std::int64_t>(h) * min / w);
            w = min;
        } else {
            w = static_cast<std::int32_t>(static_cast<std::int64_t>(w) * min / h);
            h = min;
        }
    }
    // Here the longer side decides, so both end up within max. With max 60 the 20 by 80 from above
    // becomes 15 by 60.
    if (max != 0 && (w > max || h > max)) {
        if (w >= h) {
            h = static_cast<std::int32_t>(static_cast<std::int64_t>(h) * max / w);
            w = max;
        } else {
            w = static_cast<std::int32_t>(static_cast<std::int64_t>(w) * max / h);
            h = max;
        }
    }
    // Shrinking may have pushed a side below min again. It is raised without touching the other,
    // so 15 by 60 ends as 20 by 60: for very long shapes the minimum wins over the aspect.
    if (min != 0) {
        if (w < min)
            w = min;
        if (h < min)
            h = min;
    }
    rect->x1 = rect->x0 + w;
    rect->y1 = rect->y0 + h;
}
