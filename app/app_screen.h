// The application screen: picks the portrait and landscape views among the
// host's registered displays, keeps the application's drawing surface over
// the current one, opens the UI font and the default text style, holds the
// page buffer into which the display manager renders documents (through a
// view and a display of its own), paints every frame of the scene into the
// current view (the frame painter), and carries out rotations and resizes
// by retargeting the display.
//
// The display manager's updater thread marks the page buffer busy between
// the begin and end of each update; the frame painter copies it only when
// not busy, under the screen lock, so that no frame shows half a page.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "app/ui/ui_text.h"
#include "graphics/transform.h"
#include "platform/error.h"
#include "platform/pal_thread.h"

struct AppObject;
struct DispmanDisplay;
struct FontInstance;
struct Umo_Document;
struct Umo_Node;
struct View;

// A resize request: {kind, x0, y0, x1, y1}.
struct AppScreenRect {
    std::int32_t kind;
    std::int32_t x0, y0, x1, y1;
};

struct AppScreen {
    View* currentView;  // the view the interface is drawn into (one of the two below)
    FontInstance* uiFont;
    GfxTransform fontTransform;  // the UI font drawn 12.5 % wider than high
    View* landscapeView;
    View* portraitView;
    std::uint32_t textOptions[4];  // 0, 0, opacity 255 in the low byte, 0
    std::int32_t width, height;    // of the current view
    std::uint32_t resolution;      // of the view chosen at set-up
    View* pageView;                // over the page buffer
    DispmanDisplay* display;       // renders into the page view
    Umo_Document* displayDocument;
    Umo_Node* displayRoot;
    std::uint8_t* buffer;  // RGB565, rows of (2 x width + 3) & ~3 bytes
    std::size_t bufferSize;
    std::int32_t displayBusy;  // under lock: the display manager is writing the buffer
    PalLock lock;              // guards displayBusy and the copy from the buffer
    bool lockMade;
    std::atomic<std::uint32_t> fullRepaintRequested;  // the display flushed new page content
    std::uint32_t forceFullRepaint;                   // the next frame repaints every pane
    UiTextStyle* defaultStyle;
};

// The bytes of one page-buffer row of width pixels.
constexpr std::size_t AppScreen_rowBytes(std::int32_t width)
{
    return (2 * static_cast<std::size_t>(width) + 3) & ~static_cast<std::size_t>(3);
}

// Chooses the views (a display driver beats another view of its shape,
// else the larger preference), makes the wanted orientation's view current
// (the other when it is missing, correcting app->wantedLandscape), opens
// the UI font and makes the default style; app->screen on success.
// Err_appNoView when no view fits, 1 when the view refuses to be selected
// or out of memory; on failure nothing is left.
[[nodiscard]] ErrorNumber AppScreen_setUp(AppObject* app);
// Makes view current with a new surface over its pixels as its application
// surface; 0, or 1 (the old current view's surface destroyed, no current view).
std::int32_t AppScreen_attachView(AppObject* app, View* view);
// The lock, the page buffer (sized for the portrait view's largest size),
// the page view and the display rendering into it.
[[nodiscard]] ErrorNumber AppScreen_createBufferView(AppObject* app);
// The page view's update callback (data: the application): begin and end
// mark the buffer busy, flush asks for a full repaint and wakes the
// application. Called on the display manager's updater thread.
void AppScreen_onPageViewUpdate(View* view, void* data, std::int32_t phase, std::uintptr_t argument);
// The frame painter: one frame of the scene into the current view, only
// the dirty panes with onlyDirty. Skipped while a resize is pending, and
// while the display manager writes the page buffer when a pane shows it.
ErrorNumber AppScreen_repaint(AppObject* app, std::int32_t onlyDirty);
// Points the display at the current orientation's view (a new surface, and
// a new page buffer unless the old one fits and keepBuffer or the view's
// maximum size allows); a failure leaves everything as it was.
[[nodiscard]] ErrorNumber AppScreen_retarget(AppObject* app, std::int32_t keepBuffer);
// Turns to the landscape (toLandscape) or portrait view; *done 1 when it
// happened. The caller sets app->landscape first.
[[nodiscard]] ErrorNumber AppScreen_rotate(AppObject* app, std::int32_t toLandscape, std::int32_t* done);
// Offers the rectangle to both views (control 2) and retargets; both views
// revert (control 3) when either refuses or the retarget fails.
[[nodiscard]] ErrorNumber AppScreen_resizeViews(AppObject* app, const AppScreenRect* rect);
// A resize request: Err_appCannotResize when no view can resize,
// Err_appSameSize for the current size; on success both views commit
// (control 4), on failure the host hears code 27 with the current size.
[[nodiscard]] ErrorNumber AppScreen_applyResize(AppObject* app, const AppScreenRect* rect);
void AppScreen_defaultTextStyle(UiTextStyle* style, const AppObject* app);
// Destroys the display and the page view, the buffer when freeBuffer, and
// the lock.
void AppScreen_destroyDisplay(AppObject* app, std::int32_t freeBuffer);
// Destroys the current view's surface, the style, the font and the record;
// clears app->screen. Null accepted.
void AppScreen_destroy(AppObject* app);
// The rotation code (0, 1 or 3) of the view in use.
std::uint32_t AppScreen_rotationCode(const AppObject* app);
