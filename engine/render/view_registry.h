// Views: pixel displays the engine draws into, with the callbacks through
// which it asks their owner to begin, end and flush drawing; the engine's
// registry of the host's displays with dense ids; and a view that writes
// PNG files, for tools and tests until the host's screen drivers exist.
#pragma once

#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct GfxSurface;
struct GfxBitmap;

enum : std::uint32_t {
    View_hostDriver = 1u << 2,      // set by the host's display drivers
    View_indirectPixels = 1u << 3,  // pixels points to the pixel pointer
    View_noFlush = 1u << 4,         // flush requests are ignored
};

enum : std::int32_t {
    ViewUpdate_begin = 0,
    ViewUpdate_end = 1,
    ViewUpdate_flush = 2,  // copy the dirty area to the screen
};

struct View {
    const char* name;  // "WinCE GX-P", "WinCE GX-L", "PartialWindow", ...
    std::uint32_t flags;
    std::uintptr_t creatorWord;
    std::uint32_t id;            // index in the registry, 0 to count - 1
    std::uint32_t pixelFormat;   // 4 (RGB565)
    std::uint32_t resolution;    // dpi
    std::int32_t width, height;  // pixels
    void* pixels;                // buffer, or with View_indirectPixels the address of its pointer
    GfxSurface* surface;         // of a partial window
    void (*update)(View* view, void* data, std::int32_t phase, std::uintptr_t argument);
    void (*destroy)(View* view, void* data);
    std::intptr_t (*control)(View* view, void* data, std::uint32_t code, std::uintptr_t argument);
    void* data;  // the creator's, handed to every callback
    EngineContext* owner;
    // What the application reads when it picks its portrait and landscape
    // views: the larger preference wins between views of one shape (the
    // display drivers leave it 0); the most the view may grow to (0 when not
    // given); select (0 select, 1 deselect) -> non-zero when accepted, null
    // accepting both.
    std::int32_t preference;
    std::int32_t maxWidth, maxHeight;
    std::intptr_t (*select)(View* view, void* data, std::uint32_t deselect);
};

struct ViewNode {
    View* view;
    ViewNode* next;
};

struct ViewRegistry {
    std::uint32_t count;
    ViewNode* first;
};

// A zeroed view owned by the caller, its owner set. 1 when out of memory.
[[nodiscard]] ErrorNumber View_create(EngineContext* owner, View** out);
// Calls destroy (when set) and frees the record; null accepted.
void View_destroy(View* view);
// Begins drawing: 1 when the view has no pixel buffer (skip drawing), else 0;
// 0 for a null view or one without update.
int View_beginUpdate(View* view);
void View_endUpdate(View* view);
// Asks the view to show what was drawn (not with View_noFlush).
void View_flush(View* view);
// The control callback's answer; 0 for a null view or without control.
std::intptr_t View_control(View* view, std::uint32_t code, std::uintptr_t argument);

// Creates the empty registry into ctx->viewRegistry and hands the text edge
// tuning settings to the graphics module. 1 when out of memory.
[[nodiscard]] ErrorNumber ViewRegistry_init(EngineContext* ctx);
// A later set-up step; nothing to do.
ErrorNumber ViewRegistry_start(EngineContext* ctx);
// Destroys every registered view and the registry; safe when it is null.
void ViewRegistry_final(EngineContext* ctx);
// Registers view at the tail with id = count (moved there when registered
// already); the registry owns it from then on. 8 for a null context or
// view, 1 when out of memory (the view stays the caller's).
[[nodiscard]] ErrorNumber ViewRegistry_add(EngineContext* ctx, View* view);
// Unregisters view (not destroyed); the views after it move down one id.
void ViewRegistry_remove(EngineContext* ctx, View* view);
// The view of id, or null.
View* ViewRegistry_find(EngineContext* ctx, std::uint32_t id);
std::uint32_t ViewRegistry_count(EngineContext* ctx);

// A view over an RGB565 bitmap of width x height at resolution that keeps
// the bitmap as each flush leaves it and writes the last one kept to the
// PNG file path when asked for the outcome (PngView_lastError) or when the
// view is destroyed: a display that flushes after every pass encodes the
// file once. The caller destroys it with View_destroy. 8 for bad sizes or a
// null path, 1, bitmap errors.
[[nodiscard]] ErrorNumber PngView_create(EngineContext* ctx, std::int32_t width, std::int32_t height,
                                         std::uint32_t resolution, const char* path, View** out);
// The drawing surface and bitmap of a PNG view (null for other views).
GfxSurface* PngView_surface(View* view);
GfxBitmap* PngView_bitmap(View* view);
// Starts writing the file of the last flush on one of the engine's workers
// (when a flush came since the last write and the engine has workers), so
// that the owner can go on with other work, such as closing the document
// shown, while it is encoded. PngView_lastError and the view's destroy wait
// for it (so the view goes before the engine's workers stop). 0, or 8 for a
// view that is not a PNG view.
ErrorNumber PngView_startWrite(View* view);
// Writes the file when a flush came since the last write (after a write
// started by PngView_startWrite has ended); that write's error (0 before
// any flush).
ErrorNumber PngView_lastError(View* view);
