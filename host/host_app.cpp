// The host's calls into the application: input handed to the application's
// input state, and request words set for its next step.
#include "app/app.h"
#include "app/app_screen.h"
#include "app/app_settings.h"
#include "app/folder_view.h"
#include "app/pen_input.h"
#include "engine/document/node_events.h"
#include "engine/document/node_ref.h"
#include "engine/render/view_registry.h"
#include "host/host_records.h"
#include "net/url.h"

namespace {

// The rotation (0 to 3) of the display the application draws on.
std::uint32_t rotation(const AppObject* app)
{
    // With no screen or no current view the rotation counts as 0, so keys and pen positions pass
    // through unturned.
    if (app->screen == nullptr || app->screen->currentView == nullptr)
        return 0;
    // The rotation sits in bits 10 and 11 of the view's flags: flags of 0x800 give 2.
    return (app->screen->currentView->flags >> 10) & 3;
}

// Each arrow bit moves r places along up, right, down, left towards the
// lower bits, up wrapping to left.
std::uint32_t turnArrows(std::uint32_t code, std::uint32_t r)
{
    // The order of this table is the turning order, and its four bits together make the 0x780
    // cleared below; all other bits of the code pass through.
    static constexpr std::uint32_t cycle[4] = {0x80, 0x100, 0x200, 0x400};
    std::uint32_t out = code & ~0x780u;
    // The added 4 keeps the index from going negative: with r = 1, right (index 1) becomes index
    // 0, up, and up (index 0) becomes index 3, left.
    for (int i = 0; i < 4; ++i)
        if ((code & cycle[i]) != 0)
            out |= cycle[(i + 4 - static_cast<int>(r % 4)) % 4];
    return out;
}

}  // namespace

void HostApp_postChar(AppObject* app, std::uint32_t character)
{
    if (app == nullptr)
        return;
    // The character goes in the middle word, cut to 16 bits, so 0x10041 is sent as 0x41.
    const std::int32_t record[3] = {0, static_cast<std::int32_t>(character & 0xFFFF), 0};
    App_lock(app);
    PenInput_sendChar(app, record);
    App_unlock(app);
    App_wake(app);
}

void HostApp_postKey(AppObject* app, std::uint32_t code)
{
    if (app == nullptr)
        return;
    App_lock(app);
    // The rotation is read under the lock, with the key sent in the same hold. Arrows turn the
    // same way as the coordinates in HostApp_setPenPosition: at rotation 1 a growing x lowers py,
    // and right likewise becomes up.
    PenInput_sendKey(app, turnArrows(code, rotation(app)));
    App_unlock(app);
    App_wake(app);
}

void HostApp_postArrowKey(AppObject* app, std::uint32_t direction, std::uint32_t phase)
{
    // Directions 0 to 3 are left, up, right and down. The phase values all lie below 0x80, so
    // adding one cannot disturb the arrow bit: direction 2 with phase 0 gives 0x100 + 36 = 0x124.
    static constexpr std::uint32_t arrows[4] = {0x400, 0x80, 0x100, 0x200};
    static constexpr std::uint32_t phases[3] = {36, 52, 12};
    if (direction > 3 || phase > 2)
        return;
    HostApp_postKey(app, arrows[direction] + phases[phase]);
}

void HostApp_setPenPosition(AppObject* app, std::int32_t x, std::int32_t y)
{
    if (app == nullptr)
        return;
    App_wake(app);
    // Width and height are those of the turned picture the application draws, so at rotation 1 the
    // incoming x runs along its height. The -1 keeps the result inside: with h = 320, the point
    // (0, 10) becomes (10, 319).
    const std::int32_t w = app->screenWidth, h = app->screenHeight;
    std::int32_t px = x, py = y;
    switch (rotation(app)) {
    case 1: px = y; py = h - x - 1; break;
    case 2: px = w - x - 1; py = h - y - 1; break;
    case 3: px = w - y - 1; py = x; break;
    default: break;
    }
    PenInput_setPosition(app, px, py);
}

void HostApp_postPointer(AppObject* app, std::uint32_t flags, std::int32_t x, std::int32_t y)
{
    if (app == nullptr)
        return;
    // The position is updated before the buttons, so that a press lands at its own point. With
    // neither bit 0 nor bit 3 set, x and y are ignored and the last position stands.
    if ((flags & 0x9) != 0)
        HostApp_setPenPosition(app, x, y);
    PenInput_setButtons(app, flags & (PenButton_down | PenButton_doubleTap));
    App_wake(app);
}

int HostApp_openUrl(AppObject* app, const char16_t* text)
{
    if (app == nullptr)
        return 0;
    // Set before the text is looked at, so it also stands after a call that returns 0. While it is
    // set, HostApp_requestRotate does nothing.
    app->openPending = 1;
    if (text == nullptr)
        return 0;
    Url* url = Url_createFromUserText(text);
    if (url == nullptr)
        return 0;
    Umo_navigate(app->engine, nullptr, url, NodeRef_constant(NodeRef_topLevel), 1, nullptr);
    // The change of view is a request for the application's next step. If the document view is
    // already current, previousView keeps its older value.
    if (app->currentView != AppView_document) {
        app->previousView = app->currentView;
        app->wantedView = AppView_document;
    }
    App_wake(app);
    return 1;
}

void HostApp_setScreenSize(AppObject* app, std::int32_t width, std::int32_t height)
{
    if (app == nullptr)
        return;
    // Kind 3: an odd width is raised by one.
    if ((width & 1) != 0)
        ++width;
    app->newSize[0] = 3;
    app->newSize[1] = 0;
    app->newSize[2] = 0;
    app->newSize[3] = width;
    app->newSize[4] = height;
    // Raised after all five words are filled in, since it announces them.
    app->sizeChanged = 1;
    App_wake(app);
}

std::uint32_t HostApp_isScreenActive(AppObject* app)
{
    if (app == nullptr || app->screen == nullptr || app->screen->currentView == nullptr)
        return 0;
    // Starts at 0, so if the control call leaves the word untouched the screen is reported as
    // inactive.
    std::uint32_t word = 0;
    (void)View_control(app->screen->currentView, 0, reinterpret_cast<std::uintptr_t>(&word));
    return word & 1;
}

void HostApp_setScreenActive(AppObject* app, std::uint32_t on)
{
    if (app == nullptr || app->screen == nullptr || app->screen->currentView == nullptr)
        return;
    View* view = app->screen->currentView;
    // Control code 0 reads the word through a pointer and code 1 writes it by value. Reading first
    // keeps the bits other than bit 0 as they were.
    std::uint32_t word = 0;
    (void)View_control(view, 0, reinterpret_cast<std::uintptr_t>(&word));
    word = on != 0 ? (word | 1) : (word & ~1u);
    (void)View_control(view, 1, word);
}

void HostApp_repaintNow(AppObject* app)
{
    if (app == nullptr)
        return;
    // The repaint runs here, on the caller's thread and under the lock, and not as a request for
    // the next step.
    App_lock(app);
    if (app->screen != nullptr)
        (void)AppScreen_repaint(app, 0);
    App_unlock(app);
}

void HostApp_requestRotate(AppObject* app)
{
    if (app == nullptr || app->screen == nullptr || app->screen->portraitView == nullptr ||
        app->screen->landscapeView == nullptr || app->openPending != 0)
        return;
    // The target is worked out from the current state, so two requests made before the application
    // has turned ask for the same orientation and do not cancel out.
    app->wantedLandscape = app->landscape != 0 ? 0 : 1;
    app->rotateRequest = 1;
    App_wake(app);
}

void HostApp_requestBookmark(AppObject* app)
{
    if (app == nullptr)
        return;
    app->bookmarkRequest = 1;
    App_wake(app);
}

void HostApp_switchView(AppObject* app, std::uint32_t view)
{
    if (app == nullptr || app->events == nullptr || app->lists == nullptr)
        return;
    // A view from folder to history is asked for by number; any other value asks for a layout
    // toggle and leaves wantedView alone.
    if (view >= AppView_folder && view <= AppView_history) {
        app->wantedView = view;
        app->lists->viewModeRequest = 1;
    } else {
        app->events->layoutToggleRequest = 1;
    }
    App_wake(app);
}

void HostApp_requestCancelLoads(AppObject* app)
{
    if (app == nullptr || app->events == nullptr)
        return;
    app->events->cancelLoadsRequest = 1;
    App_wake(app);
}

void HostApp_requestMemoryTrim(AppObject* app)
{
    if (app == nullptr || app->events == nullptr)
        return;
    app->events->trimRequest = 1;
    App_wake(app);
}

namespace {

// Gives App_applyPreferences the untyped signature that the deferred call queue takes.
void applyPreferences(void* argument)
{
    (void)App_applyPreferences(static_cast<AppObject*>(argument));
}

}  // namespace

// The queue is given the bare app pointer, so app must still exist when the call runs.
void HostApp_queuePreferences(AppObject* app)
{
    if (app == nullptr || app->deferredCalls == nullptr)
        return;
    (void)DeferredCalls_post(app->deferredCalls, applyPreferences, app);
}

void HostApp_refreshFolder(AppObject* app)
{
    App_refreshFolder(app);
}
