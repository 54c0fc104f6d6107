// The host's service callback: the application's requests (dialogs, the
// shell bar and input panel, proxy, sounds, partial windows, a font height)
// served on the calling thread, except dialogs, which are run on the UI
// thread: the caller posts them to the window and waits until they end.
#include <pthread.h>

#include <cstdio>
#include <thread>

#include "app/app.h"
#include "app/host_entry.h"
#include "app/app_host.h"
#include "app/app_settings.h"
#include "host/host.h"
#include "host/host_dialogs.h"
#include "host/host_records.h"
#include "host/host_system.h"
#include "host/screen_driver.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace {

bool isDialogCode(std::uint32_t code)
{
    return code == 0 || code == 1 || code == 2 || code == 4 || code == 6 || code == 7;
}

// Codes around which the shell bar is shown and hidden again.
bool isShellBarCode(std::uint32_t code, void* argument)
{
    switch (code) {
    case 0: case 1: case 2: case 4: case 5: case 6: case 20: case 21: case 24: return true;
    case 7: {
        if (argument == nullptr)
            return false;
        const std::intptr_t kind = static_cast<HostPromptRequest*>(argument)->kind;
        return kind != 0 && kind != 1 && kind != 5;
    }
    default: return false;
    }
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Screen activity changes the window procedure and this callback make.
void touchActivity(HostState* h, std::uint32_t on, bool locked)
{
    AppObject* app = h->app.load();
    if (locked && h->hostLockMade)
        PalLock_enter(&h->hostLock);
    h->activityTouched = 1;
    App_setScreenActive(app, on);
    if (locked && h->hostLockMade)
        PalLock_leave(&h->hostLock);
}

void runAround(HostState* h, std::uint32_t code, void* record)
{
    AppObject* app = h->app.load();
    h->activityTouched = 1;
    App_setScreenActive(app, 0);
    switch (code) {
    case 0: {
        auto* request = static_cast<HostAddressRequest*>(record);
        (void)Host_urlDialog(app != nullptr ? app->settings : nullptr, &request->text, request->title);
        break;
    }
    case 1: (void)Host_textInputDialog(static_cast<HostTextRequest*>(record)); break;
    case 2: (void)Host_preferencesSheet(static_cast<AppSettings*>(record), app); break;
    case 6: (void)Host_loginDialog(static_cast<HostLoginRequest*>(record)); break;
    case 7: Host_promptDialog(static_cast<HostPromptRequest*>(record)); break;
    default: break;
    }
    h->activityTouched = 1;
    App_setScreenActive(app, 1);
}

// The language id as four lower-case hexadecimal digits (a new text).
char16_t* languageText(std::uint32_t id)
{
    char narrow[8];
    std::snprintf(narrow, sizeof narrow, "%04x", id & 0xFFFF);
    return UStr_dupNarrow(narrow);
}

}  // namespace

void Host_dialogDispatch(std::uint32_t code, void* record)
{
    HostState* h = Host_state();
    switch (code) {
    case 0:
    case 1:
    case 2:
        if (record != nullptr)
            runAround(h, code, record);
        break;
    case 4: Host_showHelp(h->app.load(), h->languageId); break;
    case 6:
    case 7:
        if (record != nullptr) {
            h->dialogActive = 1;
            runAround(h, code, record);
        }
        break;
    default: break;
    }
}

void Host_showShellBar(std::uint32_t hide)
{
    HostState* h = Host_state();
    // A desktop has no input-panel button or menu bar: the state is kept.
    if (hide == 0)
        h->shellBarShows.fetch_add(1);
    h->shellBarHidden = hide != 0 ? 1 : 0;
}

void Host_changeInputPanelCount(int raise)
{
    HostState* h = Host_state();
    std::int32_t count = h->inputPanelCount.load();
    if (raise != 0)
        ++count;
    else if (count > 0)
        --count;
    h->inputPanelCount = count;
    h->shellBarHidden = count != 0 ? 0 : 1;
    touchActivity(h, count == 0 ? 1 : 0, true);
}

std::intptr_t Host_eventCallback(std::uint32_t code, void* argument)
{
    HostState* h = Host_state();
    if (code > 65)
        return 0;
    const bool shellBar = isShellBarCode(code, argument);
    if (shellBar) {
        sleepMs(1);
        Host_showShellBar(0);
    }
    const HostBackend* b = h->backend;
    AppObject* app = h->app.load();
    if (isDialogCode(code)) {
        if (h->uiThread == static_cast<std::uint64_t>(pthread_self())) {
            // On the UI thread a posted dialog would wait for itself.
            Host_dialogDispatch(code, argument);
        } else if (h->dialogMade && b != nullptr && h->windowExists != 0) {
            PalLock_enter(&h->dialogLock);
            if (b->post(b->data, HostMsg_dialog, code, reinterpret_cast<std::uintptr_t>(argument)) == 0)
                PalSync_wait(&h->dialogDone);
            PalLock_leave(&h->dialogLock);
        }
    } else {
        switch (code) {
        case 3:
            if (argument != nullptr) {
                const std::uint32_t mode = *static_cast<std::uint32_t*>(argument);
                if (mode == 0)
                    Host_showShellBar(1);
                else if (mode == 1)
                    Host_showShellBar(0);
            }
            break;
        case 5:
            if (app != nullptr)
                touchActivity(h, 0, true);
            if (b != nullptr && b->minimise != nullptr)
                b->minimise(b->data);
            Host_showShellBar(1);
            break;
        case 8:
            // Word completion belongs to the device's input panel; a
            // desktop's input method has none to switch.
            Host_changeInputPanelCount(1);
            break;
        case 9:
            if (h->inputPanelCount > 0)
                Host_changeInputPanelCount(0);
            break;
        case 10:
            if (argument != nullptr)
                static_cast<HostAllowRequest*>(argument)->done = 1;
            if (app != nullptr)
                Host_getProxySettings(app->engine, app->config);
            break;
        case 12:
            if (argument != nullptr && h->display != nullptr)
                *static_cast<std::uint32_t*>(argument) = 0;
            break;
        case 13:
            if (argument != nullptr)
                *static_cast<std::uint32_t*>(argument) = 0;
            break;
        case 15:
            if (argument != nullptr && app != nullptr)
                Host_setProxyEnabled(app->engine, app->config, *static_cast<std::uint32_t*>(argument));
            break;
        case 16:
            // The word in is the default and the word out the answer.
            if (argument != nullptr && app != nullptr) {
                auto* word = static_cast<std::uint32_t*>(argument);
                *word = Host_isProxyEnabled(app->engine, app->config, *word);
            }
            break;
        case 17:
            if (argument != nullptr) {
                auto* r = static_cast<HostQueryRequest*>(argument);
                r->answer = Host_isWaveUrl(reinterpret_cast<const Url*>(r->in));
            }
            break;
        case 18:
            if (argument != nullptr && app != nullptr) {
                auto* r = static_cast<HostQueryRequest*>(argument);
                Host_playSound(app->engine, &h->sound, reinterpret_cast<const Url*>(r->in),
                               static_cast<std::uint32_t>(r->answer));
            }
            break;
        case 28: {
            // Size changes held back until now are applied when their count
            // is odd (a screen turned and not back). A desktop window may
            // also have been resized twice to a new size: that is applied
            // too, or the application would keep drawing for the old one.
            h->firstRepaintPending = 0;
            const HostScreen* s = h->screen;
            const bool stale = s != nullptr && h->resizeRequests.load() != 0 &&
                               (s->shownWidth != h->workAreaWidth || s->shownHeight != h->workAreaHeight);
            if (((h->resizeRequests.load() & 1) != 0 || stale) && b != nullptr && h->windowExists != 0)
                (void)b->post(b->data, HostMsg_resize, 0, 0);
            break;
        }
        case 29:
            if (argument != nullptr) {
                auto* r = static_cast<HostPartialWindowRequest*>(argument);
                r->result = Host_createPartialWindow(static_cast<View*>(r->parent), r->x, r->y, r->width,
                                                     r->height, r->id);
            }
            break;
        case 30: sleepMs(1); break;
        case 31:
            if (argument != nullptr) {
                const std::int32_t text =
                    b != nullptr && b->textHeight != nullptr ? b->textHeight(b->data) : 16;
                *static_cast<std::int32_t*>(argument) = (2 * text / 3) * 65536;
            }
            break;
        case 41:
            if (argument != nullptr)
                static_cast<HostLanguageRecord*>(argument)->text = languageText(h->languageId);
            break;
        case 53:
            if (argument != nullptr && b != nullptr && h->windowExists != 0)
                (void)b->post(b->data, HostMsg_dialogNoSignal, 53, 0);
            break;
        case 60: {
            HostPromptRequest request{0, Host_productName, u"Memory full.", nullptr, 0};
            (void)Host_eventCallback(7, &request);
            break;
        }
        case 65:
            if (argument != nullptr && b != nullptr && h->windowExists != 0)
                (void)b->post(b->data, HostMsg_dialogNoSignal, 65, *static_cast<std::uint32_t*>(argument));
            break;
        default: break;  // 11, 14 and every code without a handler
        }
    }
    if (shellBar)
        Host_showShellBar(1);
    return 0;
}
