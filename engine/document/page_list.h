// A document's page list: the laid-out pages keyed by (page number,
// sub-index) under the page-list lock, locked reads, put/replace/remove with
// their notifications, dirty pages, the view state and thumbnail sizes.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/error.h"
#include "platform/pal_thread.h"
#include "runtime/rect.h"

struct EngineContext;
struct GfxBitmap;
struct Umo_Document;
struct Umo_Node;
struct DispmanScroller;

// Page kinds. A page's records form a tree of item groups: a content
// record holds a chain of items, a group record (kind 4) the first of a
// chain of child records (its items word), and every record is linked to
// its next sibling.
enum : std::uint32_t {
    Umo_Page_content = 0,
    Umo_Page_embeddedView = 3,
    Umo_Page_group = 4,
};

// One laid-out page record; the page list owns it once put.
struct Umo_Page {
    Umo_Document* document;
    std::int32_t page;
    std::int32_t subIndex;
    Rect rect;                    // 16.16 inches, y upward, content at negative y
    std::uint32_t background;     // 0xRRGGBBAA
    GfxBitmap* raster;            // cached thumbnail raster or null
    void* clipChain;
    std::uint32_t kind;
    void* block;                  // kind 3: the view's transform block, freed with the record
    DispmanScroller* scroller;
    void* items;                  // kind 0: first display item; kind 3: the sub-document node; kind 4: first child record
    void* overlayItems;
    Umo_Page* next;               // next record of the page's chain
};

struct Umo_PageEntry {
    Umo_Page* page;
    std::int32_t subIndex;
    std::int32_t pageNumber;
    std::uint32_t sizeWord;
    std::uint32_t dirty;
    Umo_PageEntry* next;
};

struct Umo_ViewState {
    Umo_PageEntry* firstEntry;
    PalLock lock;
    Umo_Node* focusedNode;        // focus fields, kept by the focus module
    void* anchorItem;
    std::uint32_t activated;
    Rect focusRect;
    Rect measuredRect;
    std::int32_t focusPage;
    std::uint32_t focusBorderColour;
    std::uint32_t focusFillColour;
    std::uint32_t activeBorderColour;
    std::uint32_t activeFillColour;
    std::int32_t thumbnailsMax;
    std::int32_t windowFirst;
    std::int32_t windowLast;
    // Set (atomically) when the page list changes; the focus module clears
    // it when it puts the focus back on the pages. Between the two the
    // pages carry neither the highlight nor the focused states.
    std::uint32_t focusStale;
};

// Lock mode bits of Umo_PageList_get, getAt and release.
enum : int {
    Umo_PageLock_documentWrite = 1,
    Umo_PageLock_listWrite = 2,
    // Read locks taken only if free (never with the write bits): a thread a
    // writer of the document may be waiting for (a picture's observer, say)
    // gets 4103 at once, holding nothing, instead of waiting.
    Umo_PageLock_tryRead = 4,
};

// ---- Locked access ----

// Takes the tree lock, then the page-list lock (as mode says), and finds the
// entry. On success returns holding both, with the document manager's
// relayout timer paused until release; 4097 (nothing held) when absent; a
// lock error (46), or 4103 for Umo_PageLock_tryRead, with nothing held.
[[nodiscard]] ErrorNumber Umo_PageList_get(Umo_PageEntry** entry, Umo_Document* document, std::int32_t page,
                                           std::int32_t subIndex, int mode);
// The same for the n-th entry (n <= 0: the first).
[[nodiscard]] ErrorNumber Umo_PageList_getAt(Umo_PageEntry** entry, Umo_Document* document, std::int32_t n,
                                             int mode);
// Resumes the relayout timer and releases what get took for entry's
// document. Null entry ignored.
void Umo_PageList_release(Umo_PageEntry* entry, int mode);
// An entry and the locks get took for it, held for a scope: released
// (Umo_PageList_release with the mode it was got with) when the holder goes.
struct Umo_PageEntryReleaser {
    int mode = 0;
    void operator()(Umo_PageEntry* entry) const { Umo_PageList_release(entry, mode); }
};
using Umo_PageEntryHold = std::unique_ptr<Umo_PageEntry, Umo_PageEntryReleaser>;
// Umo_PageList_get and getAt into a holder (empty on failure).
[[nodiscard]] ErrorNumber Umo_PageList_get(Umo_PageEntryHold* entry, Umo_Document* document, std::int32_t page,
                                           std::int32_t subIndex, int mode);
[[nodiscard]] ErrorNumber Umo_PageList_getAt(Umo_PageEntryHold* entry, Umo_Document* document, std::int32_t n,
                                             int mode);
Umo_PageEntry* Umo_PageList_next(Umo_PageEntry* entry);
Umo_Page* Umo_PageList_pageOf(Umo_PageEntry* entry);

// ---- Queries (each takes and leaves its own locks) ----

[[nodiscard]] ErrorNumber Umo_PageList_indexOf(std::int32_t* index, Umo_Document* document, std::int32_t page,
                                               std::int32_t subIndex);
bool Umo_PageList_hasPages(Umo_Document* document);
[[nodiscard]] ErrorNumber Umo_PageList_keyAt(std::int32_t* page, std::int32_t* subIndex, Umo_Document* document,
                                             std::int32_t n);
ErrorNumber Umo_PageList_count(Umo_Document* document, std::int32_t* count);
std::int32_t Umo_PageList_countBefore(Umo_Document* document, std::int32_t page);
std::uint32_t Umo_PageList_getSizeWord(Umo_Document* document, std::int32_t page, std::int32_t subIndex);
[[nodiscard]] ErrorNumber Umo_PageList_getRect(Umo_Document* document, std::int32_t page, std::int32_t subIndex,
                                               Rect* rect);
// Height and width in inches; both 0 on failure.
[[nodiscard]] ErrorNumber Umo_PageList_getSize(Umo_Document* document, std::int32_t page, std::int32_t subIndex,
                                               float* height, float* width);
bool Umo_Page_hasChunk(const Umo_Page* page);

// ---- Changes ----

// Puts newPage (owned from now on) under (page, subIndex), replacing or
// keeping the old page as keepLonger says; newPage null removes the entry.
// A new key posts notification 2, a removal 3 (after the lock is released);
// a replacement or removal calls the pages hook and frees the old chain.
[[nodiscard]] ErrorNumber Umo_PageList_put(Umo_Document* document, std::int32_t page, std::int32_t subIndex,
                                           std::uint32_t sizeWord, Umo_Page* newPage, int keepLonger,
                                           int keepRaster);
// The same, unless the page the new one replaces changed since the caller
// read it: changed(old page, data) is asked under the list's write lock,
// where no reader holds the page, so the answer still holds when the new
// page goes in. A true answer puts nothing and returns Err_pageChanged;
// the caller keeps newPage then (on every other error it is freed, as by
// Umo_PageList_put). changed is not asked when no page is there.
[[nodiscard]] ErrorNumber Umo_PageList_putUnlessChanged(Umo_Document* document, std::int32_t page,
                                                        std::int32_t subIndex, std::uint32_t sizeWord,
                                                        Umo_Page* newPage,
                                                        bool (*changed)(const Umo_Page* old, void* data),
                                                        void* data);
// The same, where the page the new one replaces is first handed with it to
// prepare(old page, newPage, data) under the list's write lock: no reader
// holds either page then, so what prepare carries over from the old page
// (a display's pans) is still true when the new page goes in. An error of
// prepare puts nothing, frees newPage and comes back. prepare is not called
// when no page is there.
[[nodiscard]] ErrorNumber Umo_PageList_putPrepared(Umo_Document* document, std::int32_t page, std::int32_t subIndex,
                                                   std::uint32_t sizeWord, Umo_Page* newPage,
                                                   ErrorNumber (*prepare)(const Umo_Page* old, Umo_Page* newPage,
                                                                          void* data),
                                                   void* data);
// Marks every entry of page number page dirty.
[[nodiscard]] ErrorNumber Umo_PageList_markDirty(Umo_Document* document, std::int32_t page);
// Takes every dirty entry out and frees it; posts 3 when there was one.
[[nodiscard]] ErrorNumber Umo_PageList_removeDirty(Umo_Document* document);
// Frees a chain of entries with their page chains. Null accepted.
ErrorNumber Umo_PageList_freeEntries(Umo_PageEntry* chain);
// Frees a chain of page records, with the records of its groups. Null
// accepted.
ErrorNumber Umo_Page_freeList(Umo_Page* page);
// A zeroed page record for document; null when out of memory.
Umo_Page* Umo_Page_create(Umo_Document* document, std::int32_t page, std::int32_t subIndex, const Rect* rect);

using Umo_PageVisitor = void (*)(Umo_PageEntry* entry, void* data, void* data2);
// callback(entry) once, then the same for the pages of the embedded document
// views of entry and the entries after it.
void Umo_PageList_forEachDeep(Umo_PageEntry* entry, Umo_PageVisitor callback, void* data);

// ---- Page state ----

// Called by layout after each flow of the document it laid out (a document
// shown in another's page asks its parent for a new pass through it).
using Umo_LayoutHook = ErrorNumber (*)(Umo_Document* document);
// Sets the hook under the page-list write lock (null removes it): 8 for a
// null document, else the lock's error or 0.
[[nodiscard]] ErrorNumber Umo_Document_setLayoutHook(Umo_Document* document, Umo_LayoutHook hook);
// The hook, read under the page-list read lock; null when none.
void Umo_Document_getLayoutHook(Umo_Document* document, Umo_LayoutHook* hook);

// The document's view state (made with the page list), or null.
void Umo_Document_viewState(Umo_Document* document, Umo_ViewState** viewState);
// Makes candidates (a heap node array, or null) the page state's focus
// candidates under the document's lock and hands back the ones it held
// (the caller destroys them, Umo_NodeArray_destroy). A closing document
// keeps none: candidates are handed back at once.
struct NodeArray;
NodeArray* Umo_Document_replaceFocusCandidates(Umo_Document* document, NodeArray* candidates);
// Calloc'd, lock initialised, colours and thumbnailsMax read from settings.
[[nodiscard]] ErrorNumber Umo_ViewState_create(EngineContext* ctx, Umo_ViewState** viewState);
// Frees every entry with its pages, the lock and the record. Null accepted.
void Umo_ViewState_free(Umo_ViewState* viewState);

// ---- Thumbnails ----

// rect = {0, 0, w, h} in 1/8 inch fitted to the engine's thumbnail sizes;
// true when both are at least 1.
bool Umo_Page_thumbSize(EngineContext* ctx, const Umo_Page* page, Rect* rect);
// Fits rect between min and max keeping its aspect (0: no bound).
void Umo_fitSize(Rect* rect, std::int32_t min, std::int32_t max);
