// torvex --headless: the application over the headless host and an
// off-screen display: it opens the document of its command
// line, waits until the document is displayed and exits 0, or exits 1 with
// what failed in words.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_documents.h"
#include "app/app_events.h"
#include "app/app_screen.h"
#include "app/cmdline.h"
#include "app/doc_set.h"
#include "app/folder_model.h"
#include "app/folder_view.h"
#include "app/headless_host.h"
#include "app/headless_steps.h"
#include "app/identity_page.h"
#include "app/pending_load.h"
#include "app/torvex_headless.h"
#include "engine/dispman/dispman.h"
#include "engine/document/doc_manager.h"
#include "engine/document/document.h"
#include "engine/document/page_list.h"
#include "runtime/event.h"
#include "runtime/task.h"
#include "graphics/png_file.h"
#include "platform/error.h"
#include "platform/heap.h"
#include "platform/pal_file.h"
#include "platform/ui_loop.h"

namespace {

constexpr int k_seconds = 120;

int usage()
{
    std::fprintf(stderr,
                 "usage: torvex --headless [--size WxH] [--png OUT.png] [--steps FILE] DOCUMENT [-libs V] [-fonts V] "
                 "[-start V] [-img V] [-gx] [-landscape]\n"
                 "  DOCUMENT is a path or an http, https or file URL; the other options are the browser's own. The\n"
                 "  \"--\" options may also follow the document.\n"
                 "  --steps FILE plays pen and key steps once the document is displayed, one a line, writing\n"
                 "  OUT-00.png before the first and OUT-NN.png after each: \"pan DX DY\" (the view moves DX right,\n"
                 "  DY down, by a pen drag), \"zoom PERCENT [CX CY]\", \"tap X Y\", \"doubletap X Y\", \"down X Y\",\n"
                 "  \"move X Y\", \"up\", \"key NAME [MS]\" (up down left right action tab backtab pagedown pageup\n"
                 "  panup pandown panleft panright zoomin zoomout), \"wait MS\", \"address TEXT\" (typed in the address\n"
                 "  dialog), \"open TEXT\" (a second start's command line), \"goto TEXT\" (the\n"
                 "  window's address key); \"#\" starts a comment.\n");
    return 2;
}

void sayError(const char* what, ErrorNumber err)
{
    const char* name = nullptr;
    const char* meaning = nullptr;
    if (Error_describe(err, &name, &meaning))
        std::fprintf(stderr, "torvex: %s: error %u (%s) %s\n", what, static_cast<unsigned>(err), name, meaning);
    else
        std::fprintf(stderr, "torvex: %s: error %u\n", what, static_cast<unsigned>(err));
}

void sayRefusedCertificate(const std::string& document, const std::string& findings)
{
    const char* name = nullptr;
    const char* meaning = nullptr;
    (void)Error_describe(Err_httpCertRefused, &name, &meaning);
    std::fprintf(stderr, "torvex: %s: error %u (%s) %s: %s\n", document.c_str(),
                 static_cast<unsigned>(Err_httpCertRefused), name != nullptr ? name : "",
                 meaning != nullptr ? meaning : "", findings.c_str());
}

std::string toUtf8(const char16_t* text)
{
    char* bytes = text != nullptr ? PalFile_nameToUtf8(text) : nullptr;
    std::string out = bytes != nullptr ? bytes : "";
    Heap_free(bytes);
    return out;
}

// An error number in words: "780 (files and streams: Err_vfsCannotOpen)
// cannot be opened (...)".
std::string errorWords(ErrorNumber err)
{
    const char* name = nullptr;
    const char* meaning = nullptr;
    const char* module = Error_module(err);
    char text[512];
    if (Error_describe(err, &name, &meaning))
        std::snprintf(text, sizeof text, "%u (%s%s%s) %s", static_cast<unsigned>(err), module != nullptr ? module : "",
                      module != nullptr ? ": " : "", name, meaning);
    else
        std::snprintf(text, sizeof text, "%u, not a known error number", static_cast<unsigned>(err));
    return text;
}

// The message the user was shown, on one line: its lines joined by ": ",
// and the error of a failed load in words.
std::string messageLine(const AppMessage& message)
{
    if (message.memoryBox != 0)
        return "Close document?  Memory is full.";
    std::string line = toUtf8(message.text);
    for (std::size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at))
        line.replace(at, 1, ": ");
    if (message.error != Err_none)
        line += ": error " + errorWords(message.error);
    return line;
}

}  // namespace

char16_t* Torvex_commandText(int argc, char** argv, int first)
{
    std::string text;
    for (int i = first; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument[0] != '-' && argument[0] != '/' && argument.find(':') == std::string::npos &&
            PalFile_isRegularFile(argv[i])) {
            if (char* folder = PalFile_currentDirectory(); folder != nullptr) {
                argument = std::string(folder) + "/" + argument;
                Heap_free(folder);
            }
        }
        if (!text.empty())
            text += ' ';
        bool quote = argument.find_first_of(" \t") != std::string::npos;
        text += quote ? "\"" + argument + "\"" : argument;
    }
    return PalFile_nameToUtf16(text.data(), text.size());
}

namespace {

std::atomic<int> g_ended{0};
std::atomic<int> g_failed{0};

void onExit(std::uint32_t failed)
{
    g_failed = failed != 0 ? 1 : 0;
    g_ended = 1;
}

enum class Outcome { waiting, displayed, folderShown, message, timedOut, ended };

// Under the application's lock: the application's screen shows everything
// the display has flushed. The display draws into its own page buffer; the
// application's next frame copies it onto the screen, so a drawing flushed
// since the last frame (the picture at the view's new zoom) is not yet on
// the screen the PNG is taken from.
bool screenCurrent(AppObject* app)
{
    return app->screen == nullptr || app->screen->fullRepaintRequested.load() == 0;
}

// Under the application's lock: the engine has handed the application every
// notice, the application has acted on them (the fit of a picture to the view
// that the last update asks for among them), no engine task runs (a picture
// drawn again at the view's new zoom), neither the front document nor the
// display's document has an update queued or being laid out, and the screen
// shows what the display drew.
bool enginesDone(AppObject* app, Umo_Document* front)
{
    if (!screenCurrent(app))
        return false;
    EngineContext* engine = App_getEngine(app);
    if (!EventQueue_isIdle(engine->mainQueue) || !WorkerPool_isIdle(engine))
        return false;
    AppEngineEvents* events = app->events->engineEvents;
    PalLock_enter(events->lock);
    const bool handled = events->count == 0;
    PalLock_leave(events->lock);
    if (!handled)
        return false;
    // The view's zoom and position are laid out in the display's own document.
    Umo_Document* display = app->documents->set != nullptr ? app->documents->set->displayDocument : nullptr;
    for (Umo_Document* document : {front, display})
        if (document != nullptr &&
            (!EventQueue_isIdle(Umo_Document_getEventQueue(document)) || !Umo_Manager_isIdle(document)))
            return false;
    return true;
}

// Writes what the display shows as a PNG file. The application's thread
// repaints its screen into the same picture (an animated picture goes on
// moving), so the picture is read under the application's lock.
ErrorNumber writeView(AppObject* app, HeadlessHost* host, const char* png)
{
    App_lock(app);
    const ErrorNumber e = GfxBitmap_writePng(App_getEngine(app), HeadlessHost_bitmap(host, 0), png);
    App_unlock(app);
    return e;
}

}  // namespace

int Torvex_headlessMain(int argc, char** argv)
{
    bool headless = false;
    const char* png = nullptr;
    const char* stepsPath = nullptr;
    HeadlessDisplay size{480, 640};
    // The run's own options ("--" and a name) may stand anywhere, before or
    // after the document; every other argument is the browser's command
    // line, in its order.
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "--", 2) != 0 && std::strcmp(a, "-h") != 0) {
            rest.push_back(argv[i]);
            continue;
        }
        const bool takesValue =
            std::strcmp(a, "--png") == 0 || std::strcmp(a, "--steps") == 0 || std::strcmp(a, "--size") == 0;
        if (takesValue && i + 1 >= argc) {
            std::fprintf(stderr, "torvex: %s wants a value after it\n", a);
            return 2;
        }
        if (std::strcmp(a, "--headless") == 0) {
            headless = true;
        } else if (std::strcmp(a, "--png") == 0) {
            png = argv[++i];
        } else if (std::strcmp(a, "--steps") == 0) {
            stepsPath = argv[++i];
        } else if (std::strcmp(a, "--size") == 0) {
            int w = 0, h = 0;
            if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w < 1 || h < 1 || w > 4096 || h > 4096) {
                std::fprintf(stderr, "torvex: --size wants WIDTHxHEIGHT, 1 to 4096 pixels a side\n");
                return 2;
            }
            size = {w, h};
        } else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            usage();
            return 0;
        } else {
            std::fprintf(stderr, "torvex: unknown option %s\n", a);
            return usage();
        }
    }
    if (!headless) {
        std::fprintf(stderr, "torvex: only --headless runs today (the window comes with the host)\n");
        return usage();
    }
    if (rest.size() < 2)
        return usage();
    std::vector<HeadlessStep> steps;
    if (stepsPath != nullptr) {
        if (png == nullptr) {
            std::fprintf(stderr, "torvex: --steps writes its pictures where --png OUT.png says\n");
            return 2;
        }
        if (int bad = HeadlessSteps_read(stepsPath, &steps); bad != 0)
            return bad;
    }

    char16_t* text = Torvex_commandText(static_cast<int>(rest.size()), rest.data(), 1);
    CmdLineOptions* options = text != nullptr ? CmdLine_parse(text) : nullptr;
    Heap_free(text);
    if (options == nullptr) {
        std::fprintf(stderr, "torvex: Invalid Command Line\n");
        return 1;
    }
    if (options->document == nullptr) {
        CmdLine_free(options);
        std::fprintf(stderr, "torvex: give a document (a path or a URL) to open\n");
        return 2;
    }
    const std::string document = toUtf8(options->document);

    UiLoop* loop = nullptr;
    if (ErrorNumber err = UiLoop_create(nullptr, &loop); err != Err_none) {
        CmdLine_free(options);
        sayError("cannot make the UI loop", err);
        return 1;
    }
    HeadlessHost host;
    host.uiLoop = loop;
    host.displays = {size};
    // Notices the user would read in a box (a page's alert, a script stopped
    // for running too long) go to standard error, one line each.
    host.answer = [](std::uint32_t code, void* argument) {
        const auto* r = static_cast<const HostPromptRequest*>(argument);
        if (code != HostCode_question || r == nullptr || r->kind != 0 || r->text == nullptr)
            return;
        std::string line = "torvex: ";
        if (r->title != nullptr && r->title[0] != 0)
            line += toUtf8(r->title) + ": ";
        line += toUtf8(r->text);
        std::fprintf(stderr, "%s\n", line.c_str());
    };
    HeadlessHost_start(&host);
    AppObject* app = nullptr;
    // Under steps the application runs on this thread, frame by frame, on a
    // clock the steps move.
    const bool stepping = stepsPath != nullptr;
    ErrorNumber err = App_createChecked(onExit, options, HeadlessHost_callback, 0, nullptr, stepping ? 0 : 1, nullptr,
                                        nullptr, &app);
    if (err != Err_none) {
        sayError("the application could not start", err);
        HeadlessHost_stop(&host);
        UiLoop_destroy(loop);
        return 1;
    }

    // Displayed: the document has settled (its pending entry finished) with
    // a laid-out page, and the display has drawn it and flushed the view.
    // The start-up screen must have gone, not only be drawn: the step that
    // takes it away asks for the whole screen to be drawn over it.
    Outcome outcome = Outcome::waiting;
    std::string message;
    std::int32_t pages = 0;
    // A folder shows in the folder view. The step that makes the view and
    // the frame that paints it run under one hold of the application's
    // lock, so a view seen under the lock has been drawn and flushed.
    std::uint32_t folderEntries = 0;
    int settledPasses = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(k_seconds);
    if (stepping) {
        app->clock = HeadlessSteps_clock;
        app->clockData = HeadlessSteps_clockData();
        App_runFirst(app);
    }
    while (outcome == Outcome::waiting) {
        if (stepping)
            HeadlessSteps_frame(app, loop);
        (void)UiLoop_runOnce(loop, 10);
        if (g_ended != 0) {
            outcome = Outcome::ended;
            break;
        }
        bool settled = false;
        App_lock(app);
        if (app->message.shown != 0) {
            message = messageLine(app->message);
            outcome = Outcome::message;
        }
        if (outcome == Outcome::waiting && app->currentView == AppView_folder && app->folderView != nullptr &&
            app->identPage == nullptr && host.flushes > 0) {
            outcome = Outcome::folderShown;
            folderEntries = FolderView_entryCount(app);
        }
        Umo_Document* front = AppDocuments_front(app);
        std::uint32_t status = 0;
        if (front != nullptr && PendingLoad_getStatus(front, &status, &app->documents->pending) != 0 &&
            (status & ~PendingStatus_busy) == PendingStatus_finished && app->documents->repaints > 0 &&
            app->identPage == nullptr && enginesDone(app, front)) {
            settled = true;
            (void)Umo_PageList_count(front, &pages);
        }
        App_unlock(app);
        if (outcome == Outcome::waiting && settled) {
            // What the display was asked to draw is drawn and flushed. This
            // thread is the UI thread: it waits only briefly and goes back
            // to its loop, whose timers and events the display may need.
            // The state must be seen settled again after the display was
            // idle: a notice handled on the way (the last update's fit to
            // the view) may have asked for another layout and drawing.
            // What the display flushed while this thread waited reaches the
            // screen only with the application's next frame.
            bool shown = Dispman_waitIdle(App_getEngine(app), 50) == Err_none && host.flushes > 0 && pages > 0;
            if (shown) {
                App_lock(app);
                shown = screenCurrent(app);
                App_unlock(app);
            }
            if (shown)
                ++settledPasses;
            else
                settledPasses = 0;
            if (settledPasses == 2)
                outcome = Outcome::displayed;
        } else {
            settledPasses = 0;
        }
        if (outcome == Outcome::waiting && std::chrono::steady_clock::now() > deadline)
            outcome = Outcome::timedOut;
    }
    int status = 1;
    switch (outcome) {
    case Outcome::displayed:
        std::printf("torvex: %s displayed: %d page%s laid out, %dx%d view flushed\n", document.c_str(), pages,
                    pages == 1 ? "" : "s", size.width, size.height);
        status = 0;
        if (stepping) {
            status = HeadlessSteps_run(app, &host, loop, steps, png);
        } else if (png != nullptr) {
            if (ErrorNumber e = writeView(app, &host, png); e != 0) {
                sayError("cannot write the view's picture", e);
                status = 1;
            }
        }
        break;
    case Outcome::folderShown:
        std::printf("torvex: %s displayed: folder view of %s, %u entr%s, %dx%d view flushed\n", document.c_str(),
                    toUtf8(FolderModel_current(app)).c_str(), folderEntries, folderEntries == 1 ? "y" : "ies",
                    size.width, size.height);
        status = 0;
        if (png != nullptr) {
            if (ErrorNumber e = writeView(app, &host, png); e != 0) {
                sayError("cannot write the view's picture", e);
                status = 1;
            }
        }
        break;
    case Outcome::message:
        // A certificate problem nobody could accept ends the load as it
        // ends nimbo's: the error and the problems in words.
        if (const std::string findings = HeadlessHost_refusedCertificates(&host, app); !findings.empty())
            sayRefusedCertificate(document, findings);
        else
            std::fprintf(stderr, "torvex: %s: %s\n", document.c_str(), message.c_str());
        break;
    case Outcome::timedOut:
        std::fprintf(stderr, "torvex: %s: not displayed within %d seconds\n", document.c_str(), k_seconds);
        break;
    default:
        std::fprintf(stderr, "torvex: %s: the application ended%s before the document was displayed\n",
                     document.c_str(), g_failed != 0 ? " with an error" : "");
        break;
    }
    std::fflush(stdout);
    App_destroy(app);
    HeadlessHost_stop(&host);
    UiLoop_destroy(loop);
    return status;
}
