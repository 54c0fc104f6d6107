// Display manager: turns laid-out pages into pixels of the host's views. Its
// record and settings, displays over views, the request queue with its
// coalescing, the display updater thread with its quick and full passes, the
// page buffer through which every page is drawn in strips, the display hooks
// of the document representation and the continuous-view scroller record.
#pragma once

#include <cstdint>

#include "engine/document/document.h"
#include "engine/layout/continuous_page.h"
#include "graphics/surface.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/pal_thread.h"
#include "runtime/list.h"
#include "runtime/rect.h"

struct View;
struct Umo_Document;
struct Umo_Node;
struct Umo_Page;
struct RenderSettings;
struct DispmanPageBuffer;

// Request classes.
enum : std::uint32_t {
    DispmanClass_repaint = 0,      // a device area of a display
    DispmanClass_areaChanged = 1,  // a document area changed
    DispmanClass_pan = 2,
    DispmanClass_zoom = 3,
    DispmanClass_scrollTo = 4,
    DispmanClass_showPage = 5,
    DispmanClass_nodeChanged = 6,
    DispmanClass_clearPending = 7,  // drop a display's dirty list (word 8: the display)
    DispmanClass_none = 255,  // a dropped entry, the end of a batch
};

// Repaint kinds.
enum : std::uint32_t {
    DispmanKind_full = 0,        // render now through the full renderer
    DispmanKind_quick = 2,       // render now by the quick-render choice
    DispmanKind_dirtyOnly = 3,   // only record the area for the full pass
    DispmanKind_dirtyQuick = 4,  // record it and render it now as kind 2
    DispmanKind_node = 13,       // class 6
};

// Sixteen words: class, kind, flush, interrupts, hold, extra, key, argument,
// then the target (words 8-15, by class). Pointers are kept in the words, so
// they are pointer-sized.
struct DispmanRequest {
    std::uintptr_t word[16];
};

// A target {document, page, sub-index, x0, y0, x1, y1, word} or a dirty entry
// (the last word is then the hold flag).
struct DispmanTarget {
    Umo_Document* document;
    std::int32_t page;
    std::int32_t subIndex;
    Rect rect;
    std::uintptr_t word;
};

struct DispmanQueue {
    std::uint32_t base;
    DispmanRequest* incoming;
    std::uint16_t incomingCapacity, incomingCount, incomingShrink;
    DispmanRequest* incomingPan;
    DispmanRequest* incomingZoom;
    DispmanRequest* working;
    std::uint16_t workingCapacity, workingCount, workingShrink;
    DispmanRequest* batchPan;
    DispmanRequest* batchZoom;
    std::uint16_t readIndex;
    PalLock lock;
};

struct DispmanDirtyList {
    std::uint32_t base;
    DispmanTarget* entries;
    std::uint16_t capacity, count, shrink;
};

// The quality, cost-limit and cost words, in the order of RenderSettings
// words 2 to 15.
struct DispmanRenderWords {
    std::uint32_t qualities[6];  // Box, Image, Path, Text, Ui, Wa
    std::uint32_t costLimit;
    std::uint32_t costs[7];      // Path, PathStroked, Image, ImageUncached, Glyph, GlyphUncached, Ui
};

struct DispmanDisplay {
    GfxSurface* surface;
    Umo_Document* hostDocument;
    Umo_Node* root;
    GfxTransform transform;  // host inches to view inches
    std::uint32_t frameLines;
    PalLock lock;
    View* view;
    Rect visible;
    void* holder;  // the view-holder node shown (Umo_SubDocumentNode), or null
    Rect bounds;
    Rect frame;
    Rect flushed;
    DispmanDirtyList dirty;
    std::uint16_t interruptCount;
    std::uint32_t panning, zooming;
    // While zooming: the picture the display showed when the zoom began and
    // where the page shown lay on it (device pixels), which previews scale
    // until the page is drawn at its new zoom; null when none was taken.
    GfxBitmap* zoomPicture;
    Rect zoomPictureFrame;
    Rect panClip, otherFrame, panExposed;
    std::int32_t panPageSize[2];
    std::int32_t zoomMin, zoomMax;
    GfxBitmap* bitmaps[6];  // [0] the background tile
    PalLock renderLock;
    DispmanDisplay* next;
    DispmanDisplay* previous;
    std::uint32_t repaintMode;
    DispmanRenderWords render;
};

// A node handler: called as function(ctx, argument, phase) with phase 0
// before and 1 after the area of a node-changed request that names its key
// (hold 2) is rendered; a failure ends that request.
using DispmanHandlerFn = ErrorNumber (*)(EngineContext* ctx, void* argument, std::uint32_t phase);
struct DispmanHandler {
    ListLink link;
    DispmanHandlerFn function;
    void* data;
    std::uintptr_t key;
};

struct Dispman {
    EngineContext* context;
    DispmanPageBuffer* pageBuffer;
    List* handlers;
    PalLock handlerLock;  // guards the handler list
    DispmanDisplay* displays;
    PalLock displayListLock;
    Umo_Document* settledDocument;
    Umo_Document* abandonedDocument;
    void* thumbRequests;
    PalLock thumbLock;
    std::uint32_t thumbLockReady;
    Umo_Document* awaitedDocument;
    PalSyncObject layoutDone;
    DispmanQueue queue;
    PalThread* updaterThread;
    PalThread* thumbThread;
    PalSyncObject updaterWake;
    PalSyncObject thumbWake;
    // Set each time the updater goes idle and when it is stopped: what
    // Dispman_waitIdle sleeps on.
    PalSyncObject idleWake;
    std::uint32_t running;
    PalLock runningLock;
    std::uint32_t runningLockReady;
    std::uint32_t updaterState;  // 0 idle, 1 quick pass, 2 full pass, 3 full pass interrupted
    PalLock stateLock;
    std::int32_t pendingNavigations;
    PalLock navigationLock;
    std::uint32_t savedFullPassPending;
    std::uint32_t fullPassPending;
    std::uint32_t interruptsAllowed;
    std::uint32_t maxHqInterrupts;
    void* pageBufferMemory;
    std::uint32_t pageBufferSize;
    void* thumbBufferMemory;
    std::uint32_t thumbBufferSize;
    std::uint32_t borderWidth;
    std::uint32_t repaintMode;
    DispmanRenderWords render;
    std::uint32_t thumbnailsEnabled;
    // Made-step bookkeeping for a partial set-up's teardown.
    std::uint32_t made;
    std::uint32_t listenersAdded;
    std::uint32_t passesRun;  // full passes completed, for tools and tests
    std::uint32_t quickPasses;  // quick passes run, for tools and tests
    std::uint32_t pendingCleared;  // clear requests served, for tools and tests
};

// Updater states.
enum : std::uint32_t {
    DispmanState_idle = 0,
    DispmanState_quick = 1,
    DispmanState_full = 2,
    DispmanState_interrupted = 3,
};

// How long Dispman_setScreenSize waits for the host document's layout pass.
constexpr int Dispman_layoutWaitMs = 5000;
// The largest view side a display takes, pixels.
constexpr std::int32_t Dispman_maxViewSide = 32767;

// ---------------------------------------------------------------------------
// Set-up and teardown

// Creates the display manager into ctx->dispman (nothing when it exists):
// settings, both buffers, the page-buffer record, the queue, the listeners,
// the two threads and the display hooks. 1 when memory fails; lock, event
// and thread errors (everything made is undone).
[[nodiscard]] ErrorNumber Dispman_initialise(EngineContext* ctx);
// Asks both threads to stop; nothing without a record.
void Dispman_stopThreads(EngineContext* ctx);

// Node handlers. Dispman_addHandler registers function with its data under
// key (a non-zero word of the caller's choice): 1 out of memory, Err_badArgument
// for key 0, a null function or a key already registered. Dispman_removeHandler
// drops it (nothing when unknown); a call already under way finishes, so data
// must stay valid until Dispman_waitIdle. Dispman_callHandler calls the handler
// of a request's words 4 to 7 (key in word 6; argument word 7, else the
// handler's data): 0 when no handler has the key, else its result.
[[nodiscard]] ErrorNumber Dispman_addHandler(EngineContext* ctx, DispmanHandlerFn function, void* data,
                                             std::uintptr_t key);
void Dispman_removeHandler(EngineContext* ctx, std::uintptr_t key);
[[nodiscard]] ErrorNumber Dispman_callHandler(EngineContext* ctx, const std::uintptr_t words[4], std::uint32_t phase);
void Dispman_joinThreads(EngineContext* ctx);
// Frees the record with its displays, queue and buffers; clears the field.
void Dispman_finalise(EngineContext* ctx);

// ---------------------------------------------------------------------------
// Displays

// A display over view with its own host document sized to the view. visible
// null: the whole view. background is the host's colour word (R in the low
// byte). 4354 when the page buffer cannot hold one tile, 4356 for a view of
// no or more than Dispman_maxViewSide pixels a side, 1, surface and document
// errors. backgroundUrl (null: none): a picture tiled where no page is
// drawn, loaded through the picture loader; a picture that cannot be
// loaded leaves the display without a tile.
[[nodiscard]] ErrorNumber Dispman_createDisplay(EngineContext* ctx, DispmanDisplay** display, View* view,
                                                const Rect* visible, std::uint32_t background,
                                                const char16_t* backgroundUrl);
// Loads a picture into bitmaps the caller owns (mask null when none): the
// image manager's, installed on the engine by it (null removes it).
using DispmanPictureLoader = ErrorNumber (*)(EngineContext* ctx, const char16_t* url, GfxBitmap** colour,
                                             GfxBitmap** mask);
void Dispman_setPictureLoader(EngineContext* ctx, DispmanPictureLoader loader);
// After the view's buffer or size changed. 0 without work when nothing did.
[[nodiscard]] ErrorNumber Dispman_retargetDisplay(EngineContext* ctx, DispmanDisplay* display, View* view,
                                                  const Rect* visible);
// Waits for a drawing updater, frees the display and clears *display. Null accepted.
void Dispman_destroyDisplay(EngineContext* ctx, DispmanDisplay** display);
void Dispman_getDisplayDocument(DispmanDisplay* display, Umo_Document** document, Umo_Node** root);
void Dispman_resetFrame(DispmanDisplay* display);
// The host document's "screensize" sheet: width, height, background, block,
// for the root (style id 1, ".screensize"); the dictionary also names style
// id 2 (".viewholder"), which a document view's group carries.
[[nodiscard]] ErrorNumber Dispman_addScreenSizeStyle(EngineContext* ctx, Umo_Document* document, Umo_Node* root,
                                                     std::int32_t width, std::int32_t height, std::uint32_t colour);
// Writes the new size into the host's sheet and waits for its layout pass:
// at most Dispman_layoutWaitMs, and never past the thread's stop request.
// 8 when the sheet or its rule is missing; 45 when the pass did not end in
// time; 46 when the caller was asked to stop.
[[nodiscard]] ErrorNumber Dispman_setScreenSize(EngineContext* ctx, Umo_Document* document, std::int32_t width,
                                                std::int32_t height);

// ---------------------------------------------------------------------------
// Coordinates

// The transform from document's inches to the display's, and the surface
// resolution. 4355 when the document is not shown, 4097 without host page.
[[nodiscard]] ErrorNumber Dispman_docTransform(DispmanDisplay* display, Umo_Document* document,
                                               GfxTransform* transform, std::uint32_t* resolution);
[[nodiscard]] ErrorNumber Dispman_docToScreen(RectPoint* pixels, DispmanDisplay* display, Umo_Document* document,
                                              RectPoint* point);
[[nodiscard]] ErrorNumber Dispman_screenToDocPoints(DispmanDisplay* display, Umo_Document* document, int count,
                                                    const RectPoint* in, RectPoint* out);
[[nodiscard]] ErrorNumber Dispman_screenRectToDoc(DispmanDisplay* display, Umo_Document* document,
                                                  const Rect* device, Rect* rect);
void Dispman_nullHook(EngineContext* ctx);
void Dispman_nullHook2(void* record);

// Device rectangle of rect through transform: mode 0 rounded with at least
// one pixel, 1 floored and two pixels larger, 2 all rounded.
void Dispman_rectToDevice(Rect* out, const Rect* rect, const GfxTransform* transform, const GfxSurface* surface,
                          int mode);
// The parts of rect outside hole (at most four): above, below, right, left.
int Rect_subtract(Rect pieces[4], const Rect* rect, const Rect* hole);

// ---------------------------------------------------------------------------
// Requests (any thread; each wakes the updater)

[[nodiscard]] ErrorNumber Dispman_requestRepaint(EngineContext* ctx, std::uint32_t kind, std::uint32_t mode,
                                                 const std::uintptr_t* area);
[[nodiscard]] ErrorNumber Dispman_onAreaChanged(EngineContext* ctx, std::uint32_t kind, std::uint32_t mode,
                                                const void* area, std::uint32_t thumbnail, std::uint32_t interrupts,
                                                const std::uintptr_t* extra);
[[nodiscard]] ErrorNumber Dispman_onNodeChanged(EngineContext* ctx, const DispmanTarget* page, Umo_Node* node,
                                                const std::uintptr_t* extra);
[[nodiscard]] ErrorNumber Dispman_requestPan(EngineContext* ctx, std::uint32_t mode, DispmanDisplay* display,
                                             Umo_Document* document, std::int32_t page, std::int32_t subIndex,
                                             Umo_Node* node, std::int32_t dx, std::int32_t dy);
[[nodiscard]] ErrorNumber Dispman_requestZoom(EngineContext* ctx, std::uint32_t kind, DispmanDisplay* display,
                                              Umo_Document* document, std::int32_t page, std::int32_t subIndex,
                                              Umo_Node* node, std::int32_t zoom, std::int32_t x, std::int32_t y);
[[nodiscard]] ErrorNumber Dispman_requestScrollTo(EngineContext* ctx, std::uint32_t kind, DispmanDisplay* display,
                                                  Umo_Document* document, std::int32_t page, std::int32_t subIndex,
                                                  Umo_Node* node, std::int32_t x, std::int32_t y);
[[nodiscard]] ErrorNumber Dispman_requestShowPage(EngineContext* ctx, std::uint32_t kind, DispmanDisplay* display,
                                                  Umo_Document* document, std::int32_t page, std::int32_t subIndex,
                                                  Umo_Node* node, Umo_Document* other, std::int32_t otherPage,
                                                  std::int32_t otherSubIndex);
// Drops what display still has to draw in the full pass (its dirty list,
// which the updater alone touches): a request through the queue, served in
// posting order, so areas recorded by requests posted before it are dropped
// too. Err_nullArgument without a display manager or display, 1 when the
// request cannot be queued.
[[nodiscard]] ErrorNumber Dispman_clearDisplayPending(EngineContext* ctx, DispmanDisplay* display);
void Dispman_wakeUpdater(Dispman* dispman, const DispmanRequest* request);

// Waits until the queue is empty, no pass runs and no full pass is pending;
// for tools and tests. Woken by the updater as it goes idle, not by a clock.
// 45 after timeoutMs; 46 when the display manager is stopped (or the calling
// thread asked to stop) before it was idle.
[[nodiscard]] ErrorNumber Dispman_waitIdle(EngineContext* ctx, int timeoutMs);

// ---------------------------------------------------------------------------
// Queue and dirty lists (the updater's side)

[[nodiscard]] ErrorNumber DispmanQueue_init(DispmanQueue* queue, EngineContext* ctx, std::uint32_t base);
// The queue's lock, the innermost of the ranked locks: a thread that holds it
// takes no document's hook, page-list or style-sheet lock.
void DispmanQueue_lock(DispmanQueue* queue);
void DispmanQueue_unlock(DispmanQueue* queue);
[[nodiscard]] ErrorNumber DispmanQueue_post(DispmanQueue* queue, const DispmanRequest* request);
bool DispmanQueue_takeBatch(Dispman* dispman);
void DispmanQueue_next(DispmanQueue* queue, DispmanRequest* request);
[[nodiscard]] ErrorNumber DispmanQueue_pushFront(DispmanQueue* queue, const DispmanRequest* request);
void DispmanQueue_coalesce(DispmanQueue* queue);
void DispmanQueue_free(DispmanQueue* queue);
void DispmanRequest_release(DispmanRequest* request);

[[nodiscard]] ErrorNumber DispmanDirtyList_init(DispmanDirtyList* list, std::uint32_t base);
void DispmanDirtyList_free(DispmanDirtyList* list);
[[nodiscard]] ErrorNumber DispmanDirtyList_add(Dispman* dispman, DispmanDirtyList* list, const DispmanTarget* entry,
                                               const DispmanRequest* request);
DispmanTarget* DispmanDirtyList_last(DispmanDirtyList* list);
void DispmanDirtyList_pop(DispmanDirtyList* list);
bool DispmanDirtyList_prepare(DispmanDirtyList* list);
void DispmanDirtyList_compact(DispmanDirtyList* list);

// ---------------------------------------------------------------------------
// The updater

[[nodiscard]] ErrorNumber Dispman_quickPass(EngineContext* ctx);
[[nodiscard]] ErrorNumber Dispman_fullPass(EngineContext* ctx);

// ---------------------------------------------------------------------------
// Page buffer

struct DispmanPageBuffer {
    EngineContext* context;
    void* buffer;
    std::uint32_t size;
    GfxBitmap* a;
    GfxBitmap* b;
    GfxBitmap* backdrop;
    GfxSurface* s1;
    GfxSurface* s2;
};

// Called with every strip drawn into a display, in device pixels.
using DispmanAreaFn = void (*)(void* data, const Rect* area);

[[nodiscard]] ErrorNumber DispmanPageBuffer_create(DispmanPageBuffer** record, EngineContext* ctx, void* buffer,
                                                   std::uint32_t size);
void DispmanPageBuffer_free(DispmanPageBuffer* record);
void DispmanPageBuffer_freeMasks(DispmanPageBuffer* record);
// Renders the device rectangle of page in strips through the buffer into
// surface. 24832 when the buffer cannot hold one row; 46 when stopped.
[[nodiscard]] ErrorNumber DispmanPageBuffer_renderArea(EngineContext* ctx, DispmanPageBuffer* buffer, Umo_Page* page,
                                                       const Rect* rect, View* view, GfxSurface* surface,
                                                       const Rect* origin, const GfxTransform* transform,
                                                       const RenderSettings* settings, DispmanAreaFn callback,
                                                       void* data, std::uint32_t* report);
[[nodiscard]] ErrorNumber Dispman_renderPreview(EngineContext* ctx, DispmanDisplay* display, Umo_Page* page,
                                                const Rect* rect, View* view, GfxSurface* surface,
                                                const Rect* origin, const GfxTransform* transform,
                                                const RenderSettings* settings, DispmanAreaFn callback, void* data,
                                                std::uint32_t* report);
[[nodiscard]] ErrorNumber Dispman_paintBackground(Umo_Page* page, const Rect* rect, DispmanDisplay* display);
// Fills clip of surface with the bitmap (a pattern at offset) or the page's
// colour, bracketed by the view's begin and end updates.
[[nodiscard]] ErrorNumber Dispman_blit(const GfxBitmap* bitmap, const RectPoint* offset, Umo_Page* page, View* view,
                                       GfxSurface* surface, const Rect* clip, DispmanAreaFn callback, void* data);
// Dispman_blit into the display's own surface, reporting to Dispman_onAreaDrawn.
[[nodiscard]] ErrorNumber Dispman_fillBackground(const GfxBitmap* bitmap, const RectPoint* offset, Umo_Page* page,
                                                 DispmanDisplay* display, const Rect* clip);
void Dispman_onAreaDrawn(void* display, const Rect* area);
// The grey one-pixel lines on the edges of the display's frame inside area.
void Dispman_drawFrame(DispmanDisplay* display, const Rect* area);
// Fills rect (null: the surface's first row) with the colour word 0xAARRGGBB.
void Dispman_drawFrameLine(GfxSurface* surface, const Rect* rect, std::uint32_t colour);

// ---------------------------------------------------------------------------
// Display hooks and continuous-view pages

// Stores the hook context and the three display hooks in the engine's
// document context; documents created afterwards copy them (null: none).
void Dispman_setHooks(EngineContext* ctx, void* hookContext, Umo_AreaHook area, Umo_NodeHook node,
                      Umo_ThumbnailHook thumbnail);
// The document representation's display hooks.
ErrorNumber Dispman_areaHook(void* hookContext, std::uint32_t kind, std::uint32_t mode, const void* area,
                             std::uint32_t thumbnail, std::uint32_t interrupts, const std::uintptr_t* extra);
ErrorNumber Dispman_nodeHook(void* hookContext, const void* page, Umo_Node* node, const std::uintptr_t* extra);
ErrorNumber Dispman_thumbnailHook(void* hookContext, const void* page, std::uint32_t mode);

// The scroller record of a continuous-view page (engine/layout/continuous_page.h)
// is made and freed with the page by layout; the display manager sets it up
// for a view and draws, clamps and scrolls through it. Its chunk tree is
// laid out as it is scrolled and drawn, so every call here takes the
// document's read lock.
std::int32_t DispmanScroller_offset(const DispmanScroller* scroller);
void Dispman_deviceToInches(RectPoint* point, std::uint32_t resolution, const GfxTransform* transform);
void Dispman_inchesToDevice(RectPoint* point, std::uint32_t resolution, const GfxTransform* transform);
// Ties the scroller to a view: the view's size in page inches (through the
// page transform) becomes the chunk tree's view size when the scroller is
// new or the size or zoom changed (the blocks are then laid out again for
// the new width as they are reached); a mere move keeps the tree as it is.
[[nodiscard]] ErrorNumber DispmanScroller_setup(DispmanScroller* scroller, Umo_Document* document, const View* view,
                                                const GfxSurface* surface, const GfxTransform* transform,
                                                const Rect* origin);
// Limits a pan of the page (pixels): dx becomes 0; dy is cut to what the
// content's extent allows (with its margins at both ends), in whole pixels
// of the view's position; a cut that leaves the content less than a pixel
// to move gives one pixel in the pan's direction, a cut to nothing gives 0.
void DispmanScroller_extent(DispmanScroller* scroller, Umo_Document* document, std::int32_t* dx, std::int32_t* dy);
// True when the content lies where the view's whole pixel position puts
// it: false after a move into the last part of a pixel at the content's end.
bool DispmanScroller_onWholePixels(const DispmanScroller* scroller);
// Scrolls the view of the page by dy pixels (already limited by
// DispmanScroller_extent); positive dy shows content further down.
[[nodiscard]] ErrorNumber DispmanScroller_scrollBy(DispmanScroller* scroller, Umo_Document* document,
                                                   std::int32_t dy);
// Draws a continuous-view page: the chunks in its view, strip by strip
// through the page buffer, then the page's highlights. 0 for a page
// without scroller.
[[nodiscard]] ErrorNumber Dispman_renderChunk(EngineContext* ctx, DispmanDisplay* display, Umo_Page* page,
                                              const Rect* rect, View* view, GfxSurface* surface, const Rect* origin,
                                              const GfxTransform* transform, const RenderSettings* settings,
                                              DispmanAreaFn callback, void* data, std::uint32_t* report);

// ---------------------------------------------------------------------------
// Thumbnails (the "DispMan_tnUpdater" thread)

// Queues the making (mode 0) or dropping (mode 1) of the thumbnail of page
// {document, page, sub-index} and wakes the thread unless a navigation is
// pending; mode 0 also renews the thumbnail of the parent document's page.
// Always 0.
[[nodiscard]] ErrorNumber Dispman_requestThumbnail(EngineContext* ctx, const DispmanTarget* page, std::uint32_t mode);
// Appends a request taking document's reference: 4352 (the reference stays
// the caller's) when a queued request of the page that is not being drawn
// took the new mode instead, 1 out of memory.
[[nodiscard]] ErrorNumber Dispman_addThumbRequest(Dispman* dispman, std::uint32_t mode, Umo_Document* document,
                                                  std::int32_t page, std::int32_t subIndex);
// Drops every request with its reference; posts notice 22 when there was one.
void Dispman_clearThumbRequests(EngineContext* ctx);
// Requests queued, for tools and tests.
std::uint32_t Dispman_thumbRequestCount(EngineContext* ctx);
// Requests the thread draws without waiting for anything else (started,
// marked ready, or of the document whose updates are done), for the
// headless steps that take a picture once the page pictures are made.
std::uint32_t Dispman_thumbRequestsOwed(EngineContext* ctx);
// One pass of the thread over the requests: 0 when the list is worked
// through, 1 or 46 when it was given up.
[[nodiscard]] ErrorNumber Dispman_thumbnailPass(EngineContext* ctx);
// Draws page (and the pages its view holders show) through the thumbnail
// buffer into context's surface.
[[nodiscard]] ErrorNumber Dispman_renderThumbnailTree(EngineContext* ctx, Umo_Page* page, const Rect* clip,
                                                      DispmanDisplay* context, const GfxTransform* transform);
[[nodiscard]] ErrorNumber Dispman_renderThumbnailTreeAt(EngineContext* ctx, Umo_Page* page, const Rect* clip,
                                                        DispmanDisplay* context, const GfxTransform* transform,
                                                        int depth);
