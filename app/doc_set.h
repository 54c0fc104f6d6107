// The document set: every document the user has opened, in most-recently-
// used order (slot 0 is the one on show), and the layout controller that
// fits the front document to the view. Every pan, zoom, scroll, page change,
// coordinate mapping and link look-up of the application goes through the
// set, which turns it into the engine's view requests on the front slot's
// view holder (a sub-document node of the display's own document).
//
// Units: positions given and returned are pixels with y downward unless the
// caller asks for raw values (16.16 inches, y downward); the engine's view
// offsets are 16.16 inches with y upward. Every conversion goes through the
// helpers below, which compute in 64 bits (a large document at a high zoom
// passes 32 bits) and keep the sign change of y in one place.
//
// Throttling: during a drag the first pan step goes to the display manager
// at once; later steps are merged until the frame painter has shown new page
// content (DocumentSet_markDisplayed), so the display manager is never asked
// for more than it has shown. Interim zooms are dropped likewise; final
// requests always go out.
#pragma once

#include <cstdint>

#include "app/ui/ui_image.h"
#include "platform/context.h"
#include "platform/error.h"

struct AppObject;
struct Disposable;
struct SkinImageSet;
struct UiElement;
struct DispmanDisplay;
struct EngineEvent;
struct PendingLoad;
struct ProgressMeter;
struct Umo_Document;
struct Umo_Node;
struct Url;

enum : std::int32_t {
    DocumentSet_maxSlots = 100,
};

enum : std::uint32_t {
    FitMode_none = 0,
    FitMode_width = 1,
    FitMode_page = 2,
};

enum : std::uint32_t {
    ViewLock_x = 1,
    ViewLock_y = 2,
    ViewLock_zoom = 4,
};

// Request codes of pan, zoom, go-to-page and repaint.
enum : std::uint32_t {
    DocRequest_dragStep = 0,    // pan: a drag step (merged while the display lags)
    DocRequest_finalTwice = 1,  // zoom: a final zoom sent as two requests
    DocRequest_final = 2,       // pan: the end of a gesture; repaint; scroll
    DocRequest_interim = 3,     // zoom: an interim zoom (dropped while the display lags)
    DocRequest_finalZoom = 4,   // zoom: a final zoom
    DocRequest_quick = 5,
};

// Zoom limits (16.16): 1/16 to 10.
constexpr std::int32_t k_zoomMinimum = 0x1000;
constexpr std::int32_t k_zoomMaximum = 0xA0000;

struct DocumentSetSlot {
    Umo_Node* viewHolder;  // only the front slot has one
    Umo_Document* document;
    Umo_Node* root;
    Url* url;
    std::int32_t pendingPanX, pendingPanY;
    std::uint32_t secure;
    std::uint32_t fitMode;
    std::uint32_t locks;
    std::int32_t minimumZoom;
    std::int32_t savedX, savedY, savedZoom;  // savedY upward, as the engine keeps it
    std::uint32_t laidOut;
    std::uint32_t loadStartTick;
    // The document and its frame documents count into it (channels 2 and
    // 3: loaded, laid out).
    ProgressMeter* progress;
};

// What the set asked of the engine, for observers (tests, benchmarks).
enum : std::uint32_t {
    DocSetRequest_pan = 1,     // a, b: pixels, y upward
    DocSetRequest_zoom = 2,    // a: zoom; b, c: centre pixels
    DocSetRequest_scroll = 3,  // a, b: 16.16 inches, y upward
    DocSetRequest_page = 4,    // a: page index
    DocSetRequest_repaint = 5,
};
struct DocSetRequest {
    std::uint32_t kind;
    std::int32_t a, b, c;
    std::uint32_t mode;  // the display manager's update mode
};
using DocSetObserverFn = void (*)(void* data, const DocSetRequest* request);

struct DocumentSet {
    EngineContext* engine;
    DispmanDisplay* display;
    Umo_Document* displayDocument;
    Umo_Node* displayRoot;
    std::int32_t pixelsPerInch;
    DocumentSetSlot** slots;
    std::int32_t slotCount;
    std::uint32_t displayCaughtUp;
    Url* pendingUrl;
    DocSetObserverFn observer;
    void* observerData;
    // The tick clock for loadStartTick; null: Pal_tickCount.
    std::uint32_t (*clock)(void* data);
    void* clockData;
};

struct DocViewPosition {
    std::int32_t x, y, zoom;  // raw units, y downward
};

struct DocViewLocks {
    std::uint32_t locks;
    std::int32_t minimumZoom;
};

// ---- Units -------------------------------------------------------------

// pixels = (resolution x units + 32768) >> 16, in 64 bits, clamped to 32.
std::int32_t DocUnits_toPixels(std::int64_t units, std::int32_t pixelsPerInch);
// 16.16 inches of pixels: (pixels << 16) / resolution, in 64 bits, clamped.
std::int32_t DocUnits_toInches(std::int64_t pixels, std::int32_t pixelsPerInch);
// The one place where y changes sign between the application (downward)
// and the engine (upward); the most negative value maps to the most positive.
std::int32_t DocUnits_flipY(std::int32_t y);
// a x b / c in 64 bits, clamped to 32 (c 0 gives 0).
std::int32_t DocUnits_mulDiv(std::int64_t a, std::int64_t b, std::int64_t c);

// The display manager's update mode of a request code.
std::uint32_t DocumentSet_updateMode(std::uint32_t code);

// ---- Life ----------------------------------------------------------------

// Null on a missing argument or no memory.
DocumentSet* DocumentSet_create(EngineContext* engine, DispmanDisplay* display, std::int32_t pixelsPerInch);
void DocumentSet_destroy(DocumentSet* set);
// Opens url (taken; freed on failure) in *slotIndex (reused when it exists,
// else a new front slot); position in raw units or null. Err_appNull for a
// missing set, index or url; 1 out of memory; *slotIndex -1 on failure.
[[nodiscard]] ErrorNumber DocumentSet_open(DocumentSet* set, std::int32_t* slotIndex, Url* url,
                                           const DocViewPosition* position, std::uint32_t fitMode);
// The same with the load's options (taken; released on failure).
[[nodiscard]] ErrorNumber DocumentSet_openWithData(DocumentSet* set, std::int32_t* slotIndex, Url* url,
                                                   Disposable* loadData, const DocViewPosition* position,
                                                   std::uint32_t fitMode);
void DocumentSet_close(DocumentSet* set, std::int32_t index);
void DocumentSet_closeAll(DocumentSet* set);
void DocumentSet_bringToFront(DocumentSet* set, std::int32_t index);

// ---- Getters (0, or zoom 0x10000, for a missing set or slot) --------------

DocumentSetSlot* DocumentSet_slotAt(const DocumentSet* set, std::int32_t index);
Umo_Document* DocumentSet_getDocument(const DocumentSet* set, std::int32_t index);
const Url* DocumentSet_getUrl(const DocumentSet* set, std::int32_t index);
std::uint32_t DocumentSet_isSecure(const DocumentSet* set, std::int32_t index);
std::uint32_t DocumentSet_getFitMode(const DocumentSet* set, std::int32_t index);
std::uint32_t DocumentSet_isLaidOut(const DocumentSet* set, std::int32_t index);
std::int32_t DocumentSet_countOpen(const DocumentSet* set);
std::int32_t DocumentSet_indexOfDocument(const DocumentSet* set, const Umo_Document* document);
const Url* DocumentSet_getPendingUrl(const DocumentSet* set);
std::int32_t DocumentSet_getPageCount(const DocumentSet* set, std::int32_t index);
std::int32_t DocumentSet_getCurrentPage(const DocumentSet* set, std::int32_t index);
std::int32_t DocumentSet_getZoom(const DocumentSet* set, std::int32_t index);
void DocumentSet_getViewOffset(const DocumentSet* set, std::int32_t index, std::int32_t* x, std::int32_t* y,
                               std::int32_t raw);
// page -1: the current page. Pixels at zoom 1 (raw: 16.16 inches), truncated.
void DocumentSet_getPageSize(const DocumentSet* set, std::int32_t index, std::int32_t page, std::int32_t* width,
                             std::int32_t* height, std::int32_t raw);

// Whether the document can be laid out again at the view's width (1 when
// there is no slot or document).
std::uint32_t DocumentSet_canReflow(const DocumentSet* set, std::int32_t index);
// Whether the slot's document or one of its frames is still being laid out
// for the first time (its progress meter's channel 3 is not full).
std::uint32_t DocumentSet_isLoading(const DocumentSet* set, std::int32_t index);
// Text flags of DocumentSet_getText.
enum : std::uint32_t {
    DocText_title = 1,      // the title, when the document has one
    DocText_fileName = 2,   // the last segment of the URL's path (also 6)
    DocText_wholeUrl = 10,  // the whole URL
};
// A new text the caller frees, null only when memory fails: the title with
// its runs of white space collapsed and its ends trimmed (flag bit 0, when
// there is one), else by the other flags the last segment of the URL's path
// or the whole URL (the location of an archive part's archive stands for
// it), else empty.
char16_t* DocumentSet_getText(const DocumentSet* set, std::int32_t index, std::uint32_t flags);

// ---- Setters ---------------------------------------------------------------

void DocumentSet_setUrl(DocumentSet* set, std::int32_t index, const Url* url);
void DocumentSet_setPendingUrl(DocumentSet* set, const Url* url);
void DocumentSet_setFitMode(DocumentSet* set, std::int32_t index, std::uint32_t fitMode);
void DocumentSet_setViewLocks(DocumentSet* set, std::int32_t index, const DocViewLocks* locks);
void DocumentSet_setLaidOut(DocumentSet* set, std::int32_t index);
// Replaces the slot's progress meter by a new one (1 out of memory: the slot
// is then left without one).
[[nodiscard]] ErrorNumber DocumentSet_resetProgress(DocumentSet* set, std::int32_t index);
// Loads url (taken) with the load's options value (taken) into frameNode, a
// frame element (the group holding a sub-document node) of parentDocument, a
// document of the set or one of its frames: a new document (*document, not referenced) is put there and its
// load started when the parent next runs its deferred operations. Err_appNull
// for a missing argument, 1 when the document cannot be made; url and value
// are released on failure.
[[nodiscard]] ErrorNumber DocumentSet_loadIntoFrame(DocumentSet* set, Umo_Document* parentDocument, Umo_Node* frameNode,
                                                    Umo_Document** document, Url* url, Disposable* value);
// A load result (event type 0) of a document in the set clears its slot's
// secure flag; other events are ignored.
void DocumentSet_onLoadResult(DocumentSet* set, const EngineEvent* event);

// ---- View operations -------------------------------------------------------

void DocumentSet_pan(DocumentSet* set, std::int32_t index, std::int32_t dx, std::int32_t dy, std::uint32_t code);
// Drag steps held back for a display that had not caught up are dropped
// (the view has gone elsewhere: another page).
void DocumentSet_dropPendingPan(DocumentSet* set, std::int32_t index);
void DocumentSet_zoom(DocumentSet* set, std::int32_t index, std::int32_t zoom, std::int32_t centreX,
                      std::int32_t centreY, std::uint32_t code);
void DocumentSet_scrollTo(DocumentSet* set, std::int32_t index, std::int32_t x, std::int32_t y, std::int32_t raw,
                          std::uint32_t code);
// The page clamped to the document's pages; the page list's error (4097)
// passes up.
ErrorNumber DocumentSet_goToPage(DocumentSet* set, std::int32_t index, std::int32_t page, std::uint32_t code);
void DocumentSet_repaint(DocumentSet* set, std::uint32_t code);
void DocumentSet_showValidPage(DocumentSet* set, std::int32_t index);
// The pages that keep thumbnails centred on the page shown (after a layout:
// the first page shown is a page chosen too, and pages laid out since the
// last choice join a window of all pages).
void DocumentSet_followPageWindow(DocumentSet* set, std::int32_t index);
// The frame painter showed fresh page content.
void DocumentSet_markDisplayed(DocumentSet* set);

// ---- Mapping and hit testing (screen pixels, y downward) --------------------

// Document points (16.16 inches, y upward) to screen pixels (y upward, as
// the display addresses them) and back; without a slot the outputs are 0.
// 0, or the display manager's error.
ErrorNumber DocumentSet_docToScreen(DocumentSet* set, std::int32_t index, std::int32_t n, const std::int32_t* points,
                                    std::int32_t* out);
ErrorNumber DocumentSet_screenToDoc(DocumentSet* set, std::int32_t index, std::int32_t n, const std::int32_t* points,
                                    std::int32_t* out);
// The link address (mode 0) or its title text (mode 1) at a screen point
// (y upward): a new text the caller frees, or null.
char16_t* DocumentSet_linkAt(DocumentSet* set, std::int32_t x, std::int32_t y);
char16_t* DocumentSet_linkAttributeAt(DocumentSet* set, std::int32_t x, std::int32_t y);
// Posts a click (pointer event 20) to the node under a screen point (y
// upward) with the screen point and the point in the node's document.
void DocumentSet_pointerEventAt(DocumentSet* set, std::int32_t x, std::int32_t y);

// ---- Page pictures -------------------------------------------------------------

enum : std::uint32_t {
    DocThumb_pageGiven = 16,   // the request's page, else the current page
    DocThumb_blankPage = 64,   // a white page-shaped picture when the page has none
    DocThumb_typeIcon = 128,   // the document type icon when the page has none (before the blank page)
    DocThumb_frame = 256,      // a one-pixel black frame along the edge
};

struct DocThumbnailRequest {
    std::uint32_t flags;  // DocThumb_*
    std::int32_t slot;
    std::int32_t page;
    UiSizeRule rule;
};

// A new image element (no parent; the caller releases it) of the page's
// cached raster scaled by the rule. Err_appNull for a missing argument;
// without a document or page entry Err_appNoPage, for a page without a
// raster yet Err_appEmptyBitmap, each replaced by the fallback the flags
// ask for (the type icon of the slot's URL, skin slot 69 for an unknown
// type; or a white picture, Err_appNoPicture when the rule gives it no
// size). A page index above 0 past the last page gives the page list's
// Err_pageNotFound without fallback.
[[nodiscard]] ErrorNumber DocumentSet_pageThumbnail(SkinImageSet* skin, DocumentSet* set,
                                                    const DocThumbnailRequest* request, UiElement** image);

// ---- The layout controller ---------------------------------------------------

struct DocumentLayout {
    EngineContext* engine;
    DocumentSet* set;
    std::int32_t width, height;
    std::int32_t pixelsPerInch;
    std::uint32_t mode;  // 0 normal, 1 reflow
    std::uint32_t firstPass;
};

struct DocFitRequest {
    std::uint32_t mode;  // FitMode_*
    std::int32_t x, y, width, height;
};

DocumentLayout* DocumentLayout_create(EngineContext* engine, DocumentSet* set, std::int32_t width,
                                      std::int32_t height, std::int32_t pixelsPerInch);
void DocumentLayout_destroy(DocumentLayout** layout);
// The front document's layout: 0 normal, 1 reflowed to the view's width (at
// zoom 1, never zoomed out below it, from the top left). 1 when applied; 0
// without a front document, or for reflow when it cannot reflow (nothing
// changes then).
std::int32_t DocumentLayout_setMode(DocumentLayout* layout, std::uint32_t mode);
// The mode set, when the front document can reflow; else 0.
std::uint32_t DocumentLayout_getMode(const DocumentLayout* layout);
// A new view size re-applies the mode.
void DocumentLayout_resize(DocumentLayout* layout, std::int32_t width, std::int32_t height);
// The zoom that makes the current page width pixels wide (0x10000 for an
// empty page), within 1/16 to 10.
std::int32_t DocumentLayout_fitWidthZoom(DocumentLayout* layout, std::int32_t index, std::int32_t width);
void DocumentLayout_fit(DocumentLayout* layout, std::int32_t index, const DocFitRequest* fit);
void DocumentLayout_zoom(DocumentLayout* layout, std::int32_t index, std::int32_t zoom, std::int32_t centreX,
                         std::int32_t centreY, std::uint32_t code);
// Document notifications (event type 1): updates done (34) re-applies the
// front slot's fit while its load runs (combined pending status without
// bit 0x20), layout done (33) marks the first pass.
void DocumentLayout_onDocumentEvent(DocumentLayout* layout, const EngineEvent* event, PendingLoad** pending);
