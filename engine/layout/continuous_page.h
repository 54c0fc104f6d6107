// The page of a document laid out as one continuous view (reflow mode 3):
// one page record whose content is not an item list but a ContinuousView
// (the chunk tree of the first flow, laid out lazily as it is scrolled).
// The page carries a scroller record that ties the view to the display
// that shows it; the display manager sets it up and draws through it, the
// layout makes and frees it, and the item walks of hit testing go through
// it. Page coordinates of such a page have their top edge (y = 0) at the
// top of the view: the content shown at distance d below the view's top
// lies at y = -d.
#pragma once

#include <cstdint>

#include "graphics/transform.h"
#include "platform/error.h"
#include "runtime/rect.h"

struct ContinuousView;
struct RenderItem;
struct Umo_Node;
struct Umo_Document;
struct Umo_Page;

struct DispmanScroller {
    ContinuousView* chunk;   // owned
    std::uint32_t valid;     // 1 once set up for a view
    std::uint32_t resolution;
    Rect origin;             // device rectangle of the page at the last set-up
    GfxTransform transform;  // page transform of the last set-up
    std::int32_t offset;     // the view's height in page inches at the last set-up
    // Scrolled since the last set-up: in pixels, and in page inches as the
    // chunk tree moved. The tree is always moved to the inches of the whole
    // pixel count, so one pixel position always shows the same content.
    std::int64_t pixels;
    std::int64_t inches;
};

// A scroller over chunk (taken over: freed with the record, also when the
// record cannot be made). 1 out of memory (*out null).
[[nodiscard]] ErrorNumber DispmanScroller_create(ContinuousView* chunk, DispmanScroller** out);
// Frees the view and the record; null accepted. The caller holds the
// document's read lock or knows nobody draws the page.
void DispmanScroller_free(DispmanScroller* scroller);

// The height and width of a continuous-view page's rectangle: far more than
// any view shows, so that every area of a view meets it at any zoom (the
// content is laid out as wide as the view, whatever its zoom), and small
// enough that device rectangles of it fit 32 bits at any resolution and
// zoom in use.
constexpr std::int32_t ContinuousPage_height = 0x4000000;  // 1024 inches
constexpr std::int32_t ContinuousPage_width = ContinuousPage_height;
// The largest zoom (16.16) of a continuous-view page, just under 32: its
// rectangle still fits 16.16 inches in the document that shows it.
constexpr std::int32_t ContinuousPage_zoomMax = static_cast<std::int32_t>((std::int64_t{INT32_MAX} << 16) /
                                                                          ContinuousPage_height);

// Makes the continuous-view page of a document's first flow, first laid
// out at a view width (16.16 inches): a page record {document, 0, 0} with
// rectangle {0, -ContinuousPage_height, ContinuousPage_width, 0} and a
// scroller over a new ContinuousView. 0 with *out null when the document
// has no loaded flow.
// The caller holds the document's read lock.
[[nodiscard]] ErrorNumber ContinuousPage_create(Umo_Document* document, std::int32_t width, Umo_Page** out);

// Called for each chunk in the view with its first item and the offset that
// moves the chunk's items into page coordinates (x unchanged, y down by the
// chunk's distance below the view top).
using ContinuousChunkFn = ErrorNumber (*)(void* data, Umo_Page* chunkPage, const RectPoint* offset);
// The chunks of the scroller's view, top to bottom, laying out what it
// reaches; the caller holds the document's read lock.
[[nodiscard]] ErrorNumber DispmanScroller_forLines(DispmanScroller* scroller, ContinuousChunkFn fn, void* data);
// The same for every chunk the view holds laid out at its width, above and
// below the view, laying out nothing more (LineChunk_forAllLines).
[[nodiscard]] ErrorNumber DispmanScroller_forAllLines(DispmanScroller* scroller, ContinuousChunkFn fn, void* data);
// The same for every chunk of the view's document, above and below the
// view, laying out all of it (the focus walks go through the whole view).
[[nodiscard]] ErrorNumber DispmanScroller_forEveryChunk(DispmanScroller* scroller, ContinuousChunkFn fn, void* data);

// The place a continuous view shows: the node (and, in text, the
// character) at the top of its view, and how far the top of the item that
// shows it lies above the view's top, with the view's size. A view never
// scrolled (or at the top of its content) has no node.
struct ContinuousPlace {
    Umo_Node* node;
    std::int32_t character;  // -1: the node as a whole
    std::int32_t above;
    std::int32_t viewWidth, viewHeight;
    // The display's set-up of the page the place was taken from (chunk
    // null; valid 0 when none): a page laid out again at the same place
    // takes it over, so that pans go on over the same pixel positions.
    DispmanScroller setup;
};
// The place of a continuous-view page that a display has shown; node null
// for any other page. The caller holds the document's read lock (the node
// stays valid while it does).
void ContinuousPage_place(Umo_Page* page, ContinuousPlace* out);
// What a view's place rests on: the display's set-up of the page's
// scroller (chunk null), the chunk tree's position and its view size. A
// page whose stamp is unchanged shows the same place. The caller holds the
// page (or the page list) so that the page stays.
struct ContinuousStamp {
    DispmanScroller setup;
    std::int32_t mode;
    const void* block;
    std::uint32_t index;
    std::int32_t offset;
    std::int32_t viewWidth, viewHeight;
};
void ContinuousPage_stamp(const Umo_Page* page, ContinuousStamp* out);
// Whether the page's view moved (or was set up, or changed size) since the
// stamp was taken.
bool ContinuousPage_movedSince(const Umo_Page* page, const ContinuousStamp* stamp);
// The same for the chunk tree of a view (null: no node).
struct ChunkTree;
void ContinuousTree_place(ChunkTree* tree, ContinuousPlace* out);
// Scrolls the tree so that the place is at the top of its view (laying out
// the blocks that hold its node), pulled back onto the content; a place
// whose node the tree does not show leaves the position alone.
[[nodiscard]] ErrorNumber ContinuousTree_seekPlace(ChunkTree* tree, const ContinuousPlace* place);
// Lays a new continuous-view page out at the place's view size and scrolls
// it so that the place is at the top of its view again, as far as the
// content still holds the node; a place without node leaves the page at
// its top. The caller holds the document's read lock and not its style
// sheets' locks.
[[nodiscard]] ErrorNumber ContinuousPage_restorePlace(Umo_Page* page, const ContinuousPlace* place);
