// The application's entry points for the host: see host_entry.h.
#include "app/host_entry.h"
#include "app/view_switch.h"

#include "app/app.h"
#include "app/app_documents.h"
#include "app/app_screen.h"
#include "app/app_settings.h"
#include "app/doc_chrome.h"
#include "app/doc_input.h"
#include "app/doc_set.h"
#include "app/folder_view.h"
#include "app/history_view.h"
#include "app/identity_page.h"
#include "app/pen_input.h"
#include "app/pending_load.h"
#include "app/toolbar.h"
#include "engine/document/node_events.h"
#include "engine/document/node_ref.h"
#include "engine/render/view_registry.h"
#include "net/url.h"
#include "platform/heap.h"

// ---- Input ----

std::uint32_t App_rotation(const AppObject* app)
{
    if (app == nullptr || app->screen == nullptr || app->screen->currentView == nullptr)
        return 0;
    // The rotation sits in bits 10 and 11 of the view's flags, so the mask keeps the result within
    // 0 to 3.
    return (app->screen->currentView->flags >> 10) & 3;
}

// The arrow bits stand in clockwise order in the table, so a turn is a step back through it. With
// code 0xB4 (up, 0x80, plus 0x34) and r 1, the clearing leaves 0x34, index 0 moves to (0 + 4 - 1)
// % 4 = 3, and the result is 0x434: left, with the low bits as they were.
std::uint32_t App_turnArrows(std::uint32_t code, std::uint32_t r)
{
    static constexpr std::uint32_t cycle[4] = {0x80, 0x100, 0x200, 0x400};
    // 0x780 is the four arrow bits together. They are cleared before the loop, which tests code
    // and not out, so a turned arrow is never turned a second time.
    std::uint32_t out = code & ~0x780u;
    // Adding 4 before taking off r % 4 keeps the index from going negative: i 0 with r 3 gives 1.
    for (int i = 0; i < 4; ++i)
        if ((code & cycle[i]) != 0)
            out |= cycle[(i + 4 - static_cast<int>(r % 4)) % 4];
    return out;
}

void App_postChar(AppObject* app, std::uint32_t character)
{
    if (app == nullptr)
        return;
    // Only the low 16 bits are queued, one UTF-16 unit. Without an event queue the character is
    // dropped, yet the application is still woken.
    if (app->events != nullptr)
        AppEventQueue_post(app->events->inputQueue, AppEvent_character, character & 0xFFFF);
    App_wake(app);
}

void App_postKey(AppObject* app, std::uint32_t code)
{
    if (app == nullptr)
        return;
    // The arrows are turned here, by the rotation in force when the key is posted; App_takeInput
    // hands the code on as it finds it.
    if (app->events != nullptr)
        AppEventQueue_post(app->events->inputQueue, AppEvent_key, App_turnArrows(code, App_rotation(app)));
    App_wake(app);
}

// Builds a key code from an arrow bit and a phase value, then goes through App_postKey, so these
// arrows are turned by the rotation as well. Direction 1 with phase 1 gives 0x80 + 52 = 0xB4.
void App_postArrowKey(AppObject* app, std::uint32_t direction, std::uint32_t phase)
{
    // Indexed by direction (left, up, right, down), which is not the order of the table in
    // App_turnArrows. The phase values all lie below 0x80, so adding one cannot disturb the arrow
    // bit.
    static constexpr std::uint32_t arrows[4] = {0x400, 0x80, 0x100, 0x200};
    static constexpr std::uint32_t phases[3] = {36, 52, 12};
    // Both arguments are unsigned, so these two tests are enough to keep the table indexes in
    // range.
    if (direction > 3 || phase > 2)
        return;
    App_postKey(app, arrows[direction] + phases[phase]);
}

void App_openToolbar(AppObject* app)
{
    if (app == nullptr || app->noToolbar != 0)
        return;
    (void)Toolbar_openMenu(app, 1, 0);
    App_wake(app);
}

void App_takeInput(AppObject* app)
{
    if (app == nullptr || app->events == nullptr)
        return;
    // One event is taken per call. An event that is neither a key nor a character is used up
    // without effect.
    const AppEvent event = AppEventQueue_take(app->events->inputQueue);
    if (event.type == AppEvent_key) {
        const auto key = static_cast<std::uint32_t>(event.value);
        // The order of these tests sets the priority. An active toolbar gets every key, including
        // the one that would open it; that key in turn is tested before the views and so never
        // reaches them.
        if (App_isToolbarActive(app) != 0)
            (void)Toolbar_sendKey(app, key);
        else if ((event.value & AppEvent_openToolbarKey) != 0)
            App_openToolbar(app);
        else if (app->currentView == AppView_bookmarks || app->currentView == AppView_history)
            ListView_onKey(app, key);
        else if (app->currentView == AppView_folder)
            FolderView_sendKey(app, key);
        else if (app->currentView == AppView_document)
            DocumentViewChrome_sendKey(app, key);
        else
            PenInput_sendKey(app, key);
        // Set after any key, whoever received it; a character leaves it alone.
        app->runAgain = 2;
    } else if (event.type == AppEvent_character) {
        // The character travels in the middle word of the record, with the outer two zero.
        const std::int32_t record[3] = {0, static_cast<std::int32_t>(event.value & 0xFFFF), 0};
        if (app->currentView == AppView_document)
            DocumentViewChrome_sendChar(app, record);
        else
            PenInput_sendChar(app, record);
    }
}

namespace {

// Window pixels turned into the application's by the rotation.
void turnPoint(AppObject* app, std::int32_t* x, std::int32_t* y)
{
    // These are the application's sizes, already turned: at rotation 1 or 3 the window's width is
    // the application's height. For an application of 600 x 800 at rotation 1, window point (0, 0)
    // becomes (0, 799) and (799, 599) becomes (599, 0).
    const std::int32_t w = app->screenWidth, h = app->screenHeight;
    // Both inputs are copied first, since each case overwrites *x before *y is worked out.
    const std::int32_t px = *x, py = *y;
    switch (App_rotation(app)) {
    case 1: *x = py; *y = h - px - 1; break;
    case 2: *x = w - px - 1; *y = h - py - 1; break;
    case 3: *x = w - py - 1; *y = px; break;
    default: break;
    }
}

}  // namespace

void App_setPenPosition(AppObject* app, std::int32_t x, std::int32_t y)
{
    if (app == nullptr)
        return;
    App_wake(app);
    turnPoint(app, &x, &y);
    PenInput_setPosition(app, x, y);
}

void App_setMousePosition(AppObject* app, std::int32_t present, std::int32_t x, std::int32_t y)
{
    if (app == nullptr)
        return;
    turnPoint(app, &x, &y);
    PenInput_setHover(app, present, x, y);
    App_wake(app);
}

void App_postPointer(AppObject* app, std::uint32_t flags, std::int32_t x, std::int32_t y)
{
    if (app == nullptr)
        return;
    // The page counts as done once its drawing has ended, even a failed one, so the pointer works
    // again from then on, although identPage stays set until Ident_stop.
    if (app->identPage != nullptr && !Ident_isDone(app))
        return;
    // The position goes before the buttons, so that a press lands at the new point. With neither
    // bit set, x and y are ignored and the last position stands.
    if ((flags & 0x9) != 0)
        App_setPenPosition(app, x, y);
    PenInput_setButtons(app, flags & (PenButton_down | PenButton_doubleTap));
    App_wake(app);
}

// ---- Requests ----

void App_switchView(AppObject* app, std::uint32_t view)
{
    if (app == nullptr || app->events == nullptr || app->lists == nullptr)
        return;
    // A value outside the range is not refused: it asks for the layout toggle instead.
    if (view >= AppView_folder && view <= AppView_history) {
        app->wantedView = view;
        app->lists->viewModeRequest = 1;
    } else {
        app->events->layoutToggleRequest = 1;
    }
    App_wake(app);
}

int App_openUrl(AppObject* app, const char16_t* text)
{
    if (app == nullptr)
        return 0;
    // Set before the text is looked at, so it stays set when this returns 0. While it is set
    // App_requestRotate does nothing; App_stopLoading clears it.
    app->openPending = 1;
    if (text == nullptr)
        return 0;
    Url* url = App_urlOfTypedText(text);
    if (url == nullptr)
        return 0;
    Umo_navigate(app->engine, nullptr, url, NodeRef_constant(NodeRef_topLevel), 1, nullptr);
    // previousView is written only when another view is being left, so opening an address from the
    // document view keeps the earlier value.
    if (app->currentView != AppView_document) {
        app->previousView = app->currentView;
        app->wantedView = AppView_document;
    }
    App_wake(app);
    return 1;
}

void App_reload(AppObject* app)
{
    if (app == nullptr)
        return;
    if (app->currentView == AppView_document) {
        // The address is read back as text and parsed into a new Url, then navigated to as in
        // App_openUrl, but without touching openPending or the wanted view.
        char16_t* text = App_currentUrlText(app);
        Url* url = text != nullptr ? Url_create(text) : nullptr;
        Heap_free(text);
        if (url != nullptr)
            Umo_navigate(app->engine, nullptr, url, NodeRef_constant(NodeRef_topLevel), 1, nullptr);
    } else if (app->currentView == AppView_folder) {
        App_refreshFolder(app);
    }
}

void App_stopLoading(AppObject* app)
{
    if (app == nullptr || app->documents == nullptr)
        return;
    PendingLoad_cancelAll(&app->documents->pending, 1);
    if (app->lists != nullptr)
        app->lists->toolbarStateRequest = 1;
    Toolbar_setLoading(app, 1);
    // With no open pending, App_requestRotate is accepted again.
    app->openPending = 0;
}

void App_queueApplyPreferences(AppObject* app)
{
    // The posted call holds the bare app pointer, so the application must outlive the queued call.
    if (app == nullptr || app->deferredCalls == nullptr)
        return;
    (void)DeferredCalls_post(
        app->deferredCalls, [](void* argument) { (void)App_applyPreferences(static_cast<AppObject*>(argument)); },
        app);
}

void App_requestBookmark(AppObject* app)
{
    if (app == nullptr)
        return;
    app->bookmarkRequest = 1;
    App_wake(app);
}

void App_requestRotate(AppObject* app)
{
    if (app == nullptr || app->screen == nullptr || app->screen->portraitView == nullptr ||
        app->screen->landscapeView == nullptr || app->openPending != 0)
        return;
    // Worked out from the present orientation, not from the last request: two calls made before
    // landscape changes ask for the same turn and do not cancel out.
    app->wantedLandscape = app->landscape != 0 ? 0 : 1;
    app->rotateRequest = 1;
    App_wake(app);
}

void App_setScreenSize(AppObject* app, const std::int32_t* size)
{
    if (app == nullptr || size == nullptr)
        return;
    // Works on a copy, leaving the caller's record as it was. With kind 3, x 1 and width 240 the
    // difference is 239, so 241 is stored.
    std::int32_t width = size[3];
    if (size[0] == 3 && ((width - size[1]) & 1) != 0)
        ++width;
    app->newSize[0] = size[0];
    app->newSize[1] = size[1];
    app->newSize[2] = size[2];
    app->newSize[3] = width;
    app->newSize[4] = size[4];
    // Raised once all five words are in place.
    app->sizeChanged = 1;
    App_wake(app);
}

void App_requestCancelLoads(AppObject* app)
{
    if (app == nullptr || app->events == nullptr)
        return;
    app->events->cancelLoadsRequest = 1;
    App_wake(app);
}

void App_requestMemoryTrim(AppObject* app)
{
    if (app == nullptr || app->events == nullptr)
        return;
    app->events->trimRequest = 1;
    App_wake(app);
}

// ---- Immediate calls ----

void App_repaintNow(AppObject* app)
{
    if (app == nullptr)
        return;
    App_lock(app);
    if (app->screen != nullptr)
        (void)AppScreen_repaint(app, 0);
    App_unlock(app);
}

std::uint32_t App_documentHasFocus(AppObject* app)
{
    if (app == nullptr)
        return 0;
    App_lock(app);
    Umo_Document* front = AppDocuments_front(app);
    // Without a front document or document input the answer is 0; any non-zero focus state becomes
    // 1.
    const std::uint32_t focus =
        front != nullptr && app->docInput != nullptr && DocInput_focusState(app->docInput, front) != 0 ? 1 : 0;
    App_unlock(app);
    return focus;
}

std::int32_t App_getPageCount(AppObject* app)
{
    if (app == nullptr || app->documents == nullptr)
        return 0;
    App_lock(app);
    const std::int32_t count = DocumentSet_getPageCount(app->documents->set, 0);
    App_unlock(app);
    return count;
}

std::int32_t App_getCurrentPage(AppObject* app)
{
    if (app == nullptr || app->documents == nullptr)
        return 0;
    App_lock(app);
    const std::int32_t page = DocumentSet_getCurrentPage(app->documents->set, 0);
    App_unlock(app);
    return page;
}

void App_goToPage(AppObject* app, std::int32_t page)
{
    if (app == nullptr || app->documents == nullptr)
        return;
    App_lock(app);
    (void)DocumentSet_goToPage(app->documents->set, 0, page, 0);
    App_unlock(app);
    // Woken after the unlock, so that the step this starts does not find the lock still held here.
    App_wake(app);
}

std::uint32_t App_isScreenActive(AppObject* app)
{
    if (app == nullptr || app->screen == nullptr || app->screen->currentView == nullptr)
        return 0;
    // Control code 0 stores the word through the address passed as an integer. Starting from 0
    // gives "not active" if nothing is stored.
    std::uint32_t word = 0;
    (void)View_control(app->screen->currentView, 0, reinterpret_cast<std::uintptr_t>(&word));
    return word & 1;
}

void App_setScreenActive(AppObject* app, std::uint32_t on)
{
    if (app == nullptr || app->screen == nullptr || app->screen->currentView == nullptr)
        return;
    View* view = app->screen->currentView;
    std::uint32_t word = 0;
    (void)View_control(view, 0, reinterpret_cast<std::uintptr_t>(&word));
    // The word is read, changed in bit 0 and written back with control code 1, so the other bits
    // keep their values.
    word = on != 0 ? (word | 1) : (word & ~1u);
    (void)View_control(view, 1, word);
}

std::uint32_t App_canReflow(AppObject* app)
{
    return app != nullptr && app->documents != nullptr ? DocumentSet_canReflow(app->documents->set, 0) : 0;
}

std::uint32_t App_setReflow(AppObject* app, std::uint32_t on)
{
    if (app == nullptr || app->documents == nullptr)
        return 0;
    App_lock(app);
    DocumentLayout* layout = app->documents->layout;
    std::uint32_t mode = 0;
    if (app->currentView == AppView_document && layout != nullptr) {
        // Any non-zero request becomes 1, to be comparable with the layout's mode. A request for
        // the mode already in force changes nothing and queues no new fit.
        const std::uint32_t wanted = on != 0 ? 1 : 0;
        if (DocumentLayout_getMode(layout) != wanted && DocumentLayout_setMode(layout, wanted) != 0) {
            // The new layout is fitted to the width after its first pass.
            PendingLoad_setValue(AppDocuments_front(app), PendingValue_fitWidth, &app->documents->pending);
            app->lists->toolbarStateRequest = 1;
            app->lists->viewModeRequest = 1;
        }
        // Read back instead of returning wanted, because the layout may have refused the change.
        mode = DocumentLayout_getMode(layout);
    }
    App_unlock(app);
    App_wake(app);
    return mode;
}

std::uint32_t App_isReflow(AppObject* app)
{
    if (app == nullptr || app->documents == nullptr)
        return 0;
    App_lock(app);
    // Read whichever view is current, so this can give 1 where App_setReflow, called outside the
    // document view, gives 0.
    const std::uint32_t mode = DocumentLayout_getMode(app->documents->layout);
    App_unlock(app);
    return mode;
}

namespace {

// The frame shared by both fit calls: the fit and then the slider update run under one lock, so
// the slider follows the new fit. The wake comes in any view.
void fitRequest(AppObject* app, void (*fit)(AppObject*))
{
    if (app == nullptr)
        return;
    App_lock(app);
    if (app->currentView == AppView_document) {
        fit(app);
        DocumentViewChrome_updateSlider(app);
    }
    App_unlock(app);
    App_wake(app);
}

}  // namespace

void App_fitWidth(AppObject* app)
{
    fitRequest(app, DocumentViewChrome_fitWidth);
}

void App_fitPage(AppObject* app)
{
    fitRequest(app, DocumentViewChrome_fitPage);
}

std::uint32_t App_isPortrait(const AppObject* app)
{
    // A null application gives 0, the same answer as landscape.
    return app != nullptr && app->landscape == 0 ? 1 : 0;
}

void App_setKeyAcceleration(AppObject* app, const std::int32_t* record)
{
    if (app == nullptr || record == nullptr)
        return;
    // The four words are allocated once and then overwritten in place, so a pointer from
    // App_getKeyAcceleration sees later changes. If the allocation fails, the field stays null and
    // the record is dropped.
    if (app->keyAcceleration == nullptr &&
        (app->keyAcceleration = static_cast<std::int32_t*>(Heap_calloc(4, sizeof(std::int32_t)))) == nullptr)
        return;
    for (int i = 0; i < 4; ++i)
        app->keyAcceleration[i] = record[i];
}

const std::int32_t* App_getKeyAcceleration(const AppObject* app)
{
    // This is the application's own array, not a copy; the caller must not free it.
    return app != nullptr ? app->keyAcceleration : nullptr;
}
