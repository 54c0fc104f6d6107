// The screen drivers: the two displays ("WinCE GX-P" portrait, "WinCE GX-L"
// landscape) the host registers as engine views. The engine draws RGB565
// pixels into the buffer a driver publishes between begin and end; a flush
// copies the view into the screen image (the window's pixels), turned a
// quarter when the view's shape does not match the screen's, and asks the
// backend to present it. The backend paints the screen image on the UI
// thread under its lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/pal_thread.h"

struct HostState;
struct View;

struct HostScreen;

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
// A partial window over parent, or null.
View* HostScreen_createPartialWindow(View* parent, std::int32_t x, std::int32_t y, std::int32_t width,
                                     std::int32_t height, std::uint32_t id);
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
