// The process entry: the host's objects, the single-instance rule, the
// command line, the main window, the application with the host's
// callbacks, the window loop on this (the UI) thread, then the wait for
// the application thread and the teardown.
#include <pthread.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/app_host.h"
#include "app/cmdline.h"
#include "host/host.h"
#include "host/screen_driver.h"
#include "host/single_instance.h"
#include "platform/heap.h"
#include "platform/pal_file.h"
#include "platform/ui_loop.h"
#include "runtime/ustr.h"

// The display record: made at start, freed at exit; codes 11, 12 and 14
// only test that it exists.
struct HostDisplayRecord {
    std::uint32_t made;
};

namespace {

HostState g_state;

std::uint32_t getOrientation(void* data)
{
    return Host_getDisplayOrientation(static_cast<HostState*>(data));
}

void setOrientation(void* data, std::uint32_t orientation)
{
    Host_setDisplayOrientation(static_cast<HostState*>(data), orientation);
}

int isLandscape(void* data, std::uint32_t)
{
    auto* h = static_cast<HostState*>(data);
    return h->landscapeOption != 0 || h->workAreaWidth >= h->workAreaHeight ? 1 : 0;
}

ErrorNumber registerDisplays(void* data, EngineContext* ctx, std::uint32_t)
{
    return Host_registerDisplays(static_cast<HostState*>(data), ctx);
}

void box(HostState* h, const char16_t* text, const char16_t* caption)
{
    const HostBackend* b = h->backend;
    if (b != nullptr && b->messageBox != nullptr)
        (void)b->messageBox(b->data, text, caption, HostBox_ok);
}

bool isWakeup(const char16_t* commandLine)
{
    return commandLine != nullptr && UStr_compare(commandLine, Host_wakeupArgument) == 0;
}

}  // namespace

HostState* Host_state()
{
    return &g_state;
}

void Host_appExited(std::uint32_t failed)
{
    HostState* h = &g_state;
    if (failed != 0)
        h->errorFlag = 1;
    h->exitFlag = 1;
    const HostBackend* b = h->backend;
    if (h->windowExists != 0 && b != nullptr)
        (void)b->post(b->data, HostMsg_destroy, 0, 0);
}

int Host_main(const HostBackend* backend, const char16_t* commandLine)
{
    HostState* h = &g_state;
    const char16_t* line = commandLine != nullptr ? commandLine : u"";
    h->backend = backend;
    h->errorFlag = 0;
    h->exitFlag = 0;
    h->shellBarHidden = 1;
    h->firstRepaintPending = 1;
    h->resizeRequests = 0;
    h->inputPanelCount = 0;
    h->languageId = 1033;
    HostInstance* instance = nullptr;
    AppObject* app = nullptr;
    UiLoop* loop = nullptr;
    AppHostServices services{};
    bool windowMade = false;

    // 1. The dialog objects.
    if (PalSync_create(nullptr, &h->dialogDone, 0, 1) != Err_none)
        return h->errorFlag;
    if (PalLock_init(nullptr, &h->dialogLock) != Err_none) {
        PalSync_destroy(&h->dialogDone);
        return h->errorFlag;
    }
    h->dialogMade = true;
    do {
        // 2. One instance: a second start hands over and ends.
        if (Host_singleInstance(line, &instance) == 1) {
            h->errorFlag = isWakeup(line) ? 1 : 0;
            break;
        }
        // 3. A wake-up relaunch with no instance running ends at once.
        if (isWakeup(line)) {
            h->errorFlag = 1;
            break;
        }
        // 4. The command line (App_create takes the options over).
        CmdLineOptions* options = CmdLine_parse(line);
        if (options == nullptr) {
            box(h, line, u"Invalid Command Line");
            break;
        }
        if ((options->flags & CmdLineFlag_landscape) != 0)
            h->landscapeOption = 1;
        // 5. The main window, of the work area's size.
        if (h->workAreaWidth <= 0 || h->workAreaHeight <= 0) {
            h->workAreaWidth = 800;
            h->workAreaHeight = 600;
        }
        if (backend->createWindow(backend->data, "Torvex Browser", h->workAreaWidth, h->workAreaHeight) != Err_none) {
            CmdLine_free(options);
            box(h, u"failed to init window", nullptr);
            break;
        }
        windowMade = true;
        h->windowExists = 1;
        std::int32_t w = 0, hgt = 0;
        backend->clientSize(backend->data, &w, &hgt);
        if (w > 0 && hgt > 0) {
            h->workAreaWidth = w;
            h->workAreaHeight = hgt;
        }
        // 6. A desktop has no wake-up relaunch to register. 7. The display
        // record, the sound record, the temporary folder emptied of what an
        // earlier run left, and the UI loop.
        h->display = static_cast<HostDisplayRecord*>(Heap_calloc(1, sizeof(HostDisplayRecord)));
        (void)Host_cleanTempFolder();
        if (h->display == nullptr || HostSound_create(&h->sound) != Err_none ||
            UiLoop_create(nullptr, &loop) != Err_none) {
            CmdLine_free(options);
            box(h, u"Initialization failure", nullptr);
            break;
        }
        h->uiLoop = loop;
        // A running instance takes later starts' command lines.
        if (instance != nullptr)
            (void)HostInstance_listen(instance, h);
        // 8. - 10. The application.
        if (PalLock_init(nullptr, &h->hostLock) != Err_none) {
            CmdLine_free(options);
            box(h, u"Initialization failure", nullptr);
            break;
        }
        h->hostLockMade = true;
        PalLock_enter(&h->hostLock);
        h->startedLandscape = h->workAreaWidth >= h->workAreaHeight ? 1 : 0;
        services.uiLoop = loop;
        services.data = h;
        services.getOrientation = getOrientation;
        services.setOrientation = setOrientation;
        services.isLandscape = isLandscape;
        services.registerDisplays = registerDisplays;
        App_setHostServices(&services);
        // The start folders of a device ("file://root/Windows/" and its
        // "Fonts") do not exist here: the engine's own font folders serve.
        char16_t* error = App_create(Host_appExited, options, Host_eventCallback, 0, nullptr, 1, nullptr, nullptr, &app);
        Heap_free(error);
        h->app = app;
        PalLock_leave(&h->hostLock);
        if (app == nullptr) {
            box(h, u"Memory full.", Host_productName);
            break;
        }
        // 12. The window loop.
        h->uiThread = static_cast<std::uint64_t>(pthread_self());
        const int quitCode = backend->run(backend->data, loop);
        (void)quitCode;
        // 13. - 14. The window takes no more hand-overs; the application
        // thread ends, or is given 2.5 s.
        h->windowExists = 0;
        HostInstance_stopListening(instance);
        if (h->exitFlag == 0) {
            App_requestQuit(app);
            for (int i = 0; i < 250 && h->exitFlag == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // 15.
        if (h->errorFlag != 0)
            box(h, u"No system resources available.\nTorvex Browser will close.", nullptr);
        // 17.
        h->app = nullptr;
        App_destroyAll(app);
        app = nullptr;
    } while (false);
    App_setHostServices(nullptr);
    h->windowExists = 0;
    if (instance != nullptr) {
        Host_releaseInstance(instance);
        instance = nullptr;
    }
    if (windowMade)
        backend->destroyWindow(backend->data);
    if (h->hostLockMade) {
        PalLock_destroy(&h->hostLock);
        h->hostLockMade = false;
    }
    // 18. - 19.
    HostSound_destroy(&h->sound);
    if (windowMade)
        (void)Host_cleanTempFolder();
    h->dialogMade = false;
    PalLock_destroy(&h->dialogLock);
    PalSync_destroy(&h->dialogDone);
    Heap_free(h->display);
    h->display = nullptr;
    HostScreen_free(h->screen);
    h->screen = nullptr;
    UiLoop_destroy(loop);
    h->uiLoop = nullptr;
    h->backend = nullptr;
    h->landscapeOption = 0;
    return h->errorFlag;
}
