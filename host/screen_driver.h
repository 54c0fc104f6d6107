// The screen drivers: the two displays ("WinCE GX-P" portrait, "WinCE GX-L"
// landscape) the host registers as engine views. The engine draws RGB565
// pixels into the buffer a driver publishes between begin and end; a flush
// copies the view into the screen image (the window's pixels), turned a
// quarter when the view's shape does not match the screen's, and asks the
// backend to present it. The backend paints the screen image on the UI
// thread under its lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/pal_thread.h"

struct GfxBitmap;
struct GfxSurface;
struct HostState;
struct View;

struct HostScreen;
struct PartialWindow;

struct ScreenDriver {
    View* view;
    HostScreen* screen;
    std::uint32_t index;    // 0 portrait, 1 landscape
    std::uint8_t enabled;
    std::uint32_t rotation;  // 0 none, 1 quarter counter-clockwise of the dirty part, 2 quarter clockwise of all
    PalLock lock;
    bool lockMade;
    void* drawBuffer;        // published to the engine between begin and end
    std::int32_t savedWidth, savedHeight;
    std::uint8_t screenLandscape;
};

struct HostScreen {
    HostState* host;
    EngineContext* ctx;
    PalLock imageLock;       // the screen image and its size
    bool imageLockMade;
    std::uint16_t* image;    // the window's pixels, RGB565
    std::int32_t imageWidth, imageHeight;
    std::size_t imageStride;  // bytes
    std::uint16_t* staging;   // the views draw here
    std::size_t stagingBytes;
    ScreenDriver* drivers[2];
    View* views[2];
    std::uint32_t flushes;    // under imageLock
    // The window size the application was last given (at the displays'
    // opening, then by each resize it was sent).
    std::atomic<std::int32_t> shownWidth, shownHeight;
    // The partial windows in creation order, and the lock of the list and
    // of the re-copying of overlapping ones (taken before a driver's lock).
    PalLock partialLock;
    bool partialLockMade;
    PartialWindow* partials;
    std::uint32_t partialCounter;  // the next partial window's z
};

// A partial window: an off-screen bitmap of its own size at a position over
// an unrotated screen driver's window; its flush copies it onto the window
// and re-copies the partial windows stacked above it (higher z).
struct PartialWindow {
    View* view;
    HostScreen* screen;      // null once the screen is gone
    ScreenDriver* parent;    // null once the parent driver is closed
    std::int32_t x, y;       // on the parent's window; may be negative
    GfxBitmap* bitmap;
    GfxSurface* surface;
    std::uint8_t visible;    // 1 at creation
    std::uint8_t flushed;    // set by the first flush; nothing shows before
    std::uint8_t resizePending;  // a resize waits for commit or restore
    std::uint32_t z;         // creation number: higher is on top
    PalLock lock;            // held between begin and end of an update
    bool lockMade;
    // The state before the last resize.
    GfxBitmap* savedBitmap;
    GfxSurface* savedSurface;
    std::int32_t savedX, savedY, savedWidth, savedHeight;
    PartialWindow* next;     // in the screen's list
};

// Bytes of a row of width RGB565 pixels (rows are 4-byte aligned).
constexpr std::size_t HostScreen_stride(std::int32_t width)
{
    return (2 * static_cast<std::size_t>(width) + 3) & ~static_cast<std::size_t>(3);
}

// The rotation table, indexed by 4 x orientation kind + 2 x screen
// landscape + (1 for the landscape driver).
struct ScreenRotation {
    std::uint8_t rotation;
    std::uint8_t orientationBits;
};
inline constexpr ScreenRotation ScreenDriver_rotations[12] = {
    {0, 0}, {2, 1}, {2, 1}, {0, 0}, {2, 1}, {0, 0}, {2, 1}, {0, 0}, {1, 3}, {0, 0}, {1, 3}, {0, 0},
};

// Registers the two displays on ctx (the host's registerDisplays entry).
// Err_none when at least one was registered, else the last error.
[[nodiscard]] ErrorNumber Host_registerDisplays(HostState* host, EngineContext* ctx);
// Applies the orientation code to driver (its rotation and its view's
// orientation bits 10 and 11).
void ScreenDriver_setRotation(ScreenDriver* driver, std::uint32_t orientationCode, std::uint32_t landscape);
void Host_refreshDriverRotations(HostState* host);
// A partial window of width x height at (x, y) over parent, a screen
// driver's view that does not rotate; id is kept as the view's creator
// word. Null without such a parent, for an empty size or out of memory.
// The view is the caller's: View_destroy closes it.
View* Host_createPartialWindow(View* parent, std::int32_t x, std::int32_t y, std::int32_t width,
                               std::int32_t height, std::uint32_t id);
// The partial-window record of view, or null for any other view.
PartialWindow* PartialWindow_of(View* view);
// Copies the partial window onto its parent's window (when visible and
// flushed), then every overlapping partial window above it.
void PartialWindow_blit(PartialWindow* window);
// The screen driver of view, or null for any other view.
ScreenDriver* ScreenDriver_of(View* view);
// The screen image under its lock, of the window's size now: the backend
// paints it between these.
void HostScreen_lockImage(HostScreen* screen);
void HostScreen_unlockImage(HostScreen* screen);
// Frees the screen record (the views are the engine's and gone by then).
void HostScreen_free(HostScreen* screen);

// Copies of a rectangle turned by a quarter: (x, y) of src goes to
// (y, width - 1 - x) counter-clockwise, (height - 1 - y, x) clockwise;
// width and height are src's.
void ScreenDriver_rotateCounterClockwise(const std::uint16_t* src, std::size_t srcStride, std::int32_t width,
                                         std::int32_t left, std::int32_t top, std::int32_t right,
                                         std::int32_t bottom, std::uint16_t* dst, std::size_t dstStride);
void ScreenDriver_rotateClockwise(const std::uint16_t* src, std::size_t srcStride, std::int32_t width,
                                  std::int32_t height, std::uint16_t* dst, std::size_t dstStride);
