// torvex --headless --steps (see headless_steps.h).
#include "app/headless_steps.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/app.h"
#include "app/app_documents.h"
#include "app/app_host.h"
#include "app/cmdline.h"
#include "app/doc_set.h"
#include "app/doc_view.h"
#include "app/folder_model.h"
#include "app/headless_host.h"
#include "app/host_entry.h"
#include "app/identity_page.h"
#include "app/pen_input.h"
#include "app/pending_load.h"
#include "app/view_switch.h"
#include "engine/dispman/dispman.h"
#include "engine/engine.h"
#include "graphics/png_file.h"
#include "net/url.h"
#include "platform/heap.h"
#include "platform/pal_file.h"
#include "platform/ui_loop.h"
#include "runtime/event.h"
#include "runtime/ustr.h"

namespace {

// Plays a script of pen, key and navigation steps against the application, writing a picture and a
// line of state before the first step and after each one. HeadlessSteps_parse checks the script
// and turns it into steps; HeadlessSteps_run hands them one by one to play, then lets settle wait
// for the drawing before the picture is taken. Time is simulated: HeadlessSteps_frame moves g_now
// on by 40 ms and runs one application step and one turn of the loop, so holds and drags are
// measured in frames, not real time. The frames run without the application lock, which is taken
// just around input and reads of state.
constexpr std::uint32_t k_frameMs = 40;
// One frame per move, so a drag's motion takes 6 * 40 = 240 ms of simulated time.
constexpr std::int32_t k_dragMoves = 6;
constexpr std::int32_t k_defaultKeyMs = 200;

// Shared by the whole process and not reset by HeadlessSteps_run, so a second run goes on from the
// time the first one reached.
std::uint32_t g_now = 1000;

// Under the steps every message is answered OK, as a reader would.
void okToMessages(std::uint32_t code, void* argument)
{
    // Other codes pass through untouched, so a request for an address, for example, stays
    // unfilled.
    if (code == HostCode_question)
        static_cast<HostPromptRequest*>(argument)->result = 1;
}

struct KeyName {
    const char* name;
    std::uint32_t word;
};

// The words name the key alone; key() adds the press and release flags. tab and backtab are not
// here because play sends them as characters.
constexpr KeyName k_keys[] = {
    {"up", KeyFlag_arrow | KeyFlag_up},
    {"down", KeyFlag_arrow | KeyFlag_down},
    {"left", KeyFlag_arrow | KeyFlag_left},
    {"right", KeyFlag_arrow | KeyFlag_right},
    {"action", KeyFlag_arrow | KeyFlag_action},
    {"pagedown", KeyFlag_pageDown},
    {"pageup", KeyFlag_pageUp},
    {"screendown", KeyFlag_screenDown},
    {"screenup", KeyFlag_screenUp},
    {"home", KeyFlag_documentStart},
    {"end", KeyFlag_documentEnd},
    {"panup", KeyFlag_pan | KeyFlag_up},
    {"pandown", KeyFlag_pan | KeyFlag_down},
    {"panleft", KeyFlag_pan | KeyFlag_left},
    {"panright", KeyFlag_pan | KeyFlag_right},
    {"zoomin", KeyFlag_zoom | KeyFlag_up},
    {"zoomout", KeyFlag_zoom | KeyFlag_down},
};

// Leaves *word as it was when the name is unknown.
bool keyWord(const std::string& name, std::uint32_t* word)
{
    for (const KeyName& k : k_keys)
        if (name == k.name) {
            *word = k.word;
            return true;
        }
    return false;
}

std::string framePath(const char* out, std::size_t n)
{
    std::string base = out;
    std::string ext = ".png";
    const std::size_t dot = base.rfind('.');
    const std::size_t slash = base.rfind('/');
    // A dot counts as an extension only after the last slash: for n 3, "a/shot.png" gives
    // "a/shot-03.png", while "out.d/shot" keeps its directory and gives "out.d/shot-03.png".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        ext = base.substr(dot);
        base.resize(dot);
    }
    char suffix[16];
    // Two digits at least, more when needed: 100 gives "-100".
    std::snprintf(suffix, sizeof suffix, "-%02zu", n);
    return base + suffix + ext;
}

// The pen at (x, y): reported until the pen's filter holds it there.
void penAt(AppObject* app, std::int32_t x, std::int32_t y)
{
    for (int i = 0; i < 6; ++i)
        PenInput_setPosition(app, x, y);
}

// Null text, or text that cannot be converted, gives an empty string.
std::string utf8(const char16_t* text)
{
    char* bytes = text != nullptr ? PalFile_nameToUtf8(text) : nullptr;
    std::string out = bytes != nullptr ? bytes : "";
    Heap_free(bytes);
    return out;
}

void frames(AppObject* app, UiLoop* loop, std::int32_t ms)
{
    // Rounds up to whole frames: 120 ms is 3 frames, 50 ms is 2, and 0 runs none.
    for (std::int32_t t = 0; t < ms; t += static_cast<std::int32_t>(k_frameMs))
        HeadlessSteps_frame(app, loop);
}

// Presses, holds and releases one key. The lock covers each send but not the frames between them;
// with holdMs 0 no frame separates press from release, and one still follows the release.
void key(AppObject* app, UiLoop* loop, std::uint32_t word, std::int32_t holdMs)
{
    App_lock(app);
    PenInput_sendKey(app, word | KeyFlag_firstPress | KeyFlag_pressed);
    App_unlock(app);
    frames(app, loop, holdMs);
    App_lock(app);
    PenInput_sendKey(app, word | KeyFlag_release);
    App_unlock(app);
    HeadlessSteps_frame(app, loop);
}

void character(AppObject* app, UiLoop* loop, std::int32_t code)
{
    // The character goes in the middle word of the three.
    const std::int32_t record[3] = {0, code, 0};
    App_lock(app);
    PenInput_sendChar(app, record);
    App_unlock(app);
    HeadlessSteps_frame(app, loop);
}

void drag(AppObject* app, UiLoop* loop, std::int32_t x0, std::int32_t y0, std::int32_t dx, std::int32_t dy)
{
    penAt(app, x0, y0);
    PenInput_setButtons(app, PenButton_down);
    HeadlessSteps_frame(app, loop);
    for (std::int32_t i = 1; i <= k_dragMoves; ++i) {
        // Multiplying before dividing spreads the rounding and makes the last move land exactly on
        // the end: dx 100 gives 16, 33, 50, 66, 83, 100.
        penAt(app, x0 + dx * i / k_dragMoves, y0 + dy * i / k_dragMoves);
        HeadlessSteps_frame(app, loop);
    }
    // The pen rests before it lifts, still reporting where it is: no flick.
    for (std::int32_t t = 0; t < 320; t += static_cast<std::int32_t>(k_frameMs)) {
        // Eight frames at the end point, 320 ms of simulated time.
        penAt(app, x0 + dx, y0 + dy);
        HeadlessSteps_frame(app, loop);
    }
    PenInput_setButtons(app, 0);
    frames(app, loop, 120);
}

// The page pictures the thumbnail thread owes are made and their events
// handled (the page navigator's strip then shows them in the next frame),
// at most 10 s. Waited for between frames, so the steps' clock never sees
// how long the thread took.
void awaitPagePictures(AppObject* app)
{
    EngineContext* engine = App_getEngine(app);
    EventQueue_drain(engine->mainQueue);
    for (int i = 0; i < 2000 && Dispman_thumbRequestsOwed(engine) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Drained again because pictures finished during the wait may have posted events since the
    // first drain.
    EventQueue_drain(engine->mainQueue);
}

// Every request is drawn, the frame painter has copied the page, and the
// identity page's task no longer draws on the screen.
void settle(AppObject* app, UiLoop* loop)
{
    // The result can be ignored: the loop below asks Ident_isDone again in each round.
    if (!Ident_isDone(app) && app->identPage->doneMade)
        (void)PalSync_timedWaitOrStop(&app->identPage->doneEvent, 10000);
    for (int round = 0; round < 200; ++round) {
        HeadlessSteps_frame(app, loop);
        // The display must be idle twice. The page pictures and the frame after them can ask for
        // more drawing, so one idle answer before them does not prove the screen final. After 200
        // rounds the picture is taken as things stand, without an error.
        if (Ident_isDone(app) && Dispman_waitIdle(App_getEngine(app), 50) == Err_none) {
            awaitPagePictures(app);
            HeadlessSteps_frame(app, loop);
            if (Dispman_waitIdle(App_getEngine(app), 50) == Err_none)
                break;
        }
    }
    HeadlessSteps_frame(app, loop);
}

// Frames until the application has taken the navigation request a step
// set off (or shown a message instead: an address refused) and every load
// it started has ended and been drawn (at most 3000).
void settleNavigation(AppObject* app, UiLoop* loop, std::uint32_t before)
{
    bool taken = false;
    for (int i = 0; i < 3000; ++i) {
        HeadlessSteps_frame(app, loop);
        App_lock(app);
        // Stays true once seen, as the load may take many more frames to end.
        taken = taken || app->navigationsHandled != before || app->message.shown != 0;
        // Looking at the pending loads alone would stop too early: before the request is taken, no
        // load has started and none is pending.
        const bool settled = taken && !PendingLoad_anyPending(&app->documents->pending);
        App_unlock(app);
        if (settled && Dispman_waitIdle(App_getEngine(app), 50) == Err_none)
            break;
    }
    // The 2 is milliseconds, which rounds up to one frame.
    frames(app, loop, 2);
}

int play(AppObject* app, HeadlessHost* host, UiLoop* loop, const HeadlessStep& s, std::int32_t width,
         std::int32_t height)
{
    if (s.verb == "pan") {
        // The page moves against the view.
        std::int32_t x0 = width / 2, y0 = height / 2;
        x0 -= s.a / 2;
        y0 -= s.b / 2;
        // The stroke is centred on the screen: with width 480 and a pan of 100, x0 is 190, so the
        // pen goes down at 290 and ends at 190.
        drag(app, loop, x0 + s.a, y0 + s.b, -s.a, -s.b);
    } else if (s.verb == "zoom") {
        App_lock(app);
        AppDocuments* d = app->documents;
        // Percent to 16.16 fixed point: 150 becomes 150 * 65536 / 100 = 98304, which is 1.5.
        const std::int32_t zoom = DocUnits_mulDiv(s.a, 0x10000, 100);
        DocumentLayout_zoom(d->layout, 0, zoom, s.hasCentre ? s.b : width / 2, s.hasCentre ? s.c : height / 2,
                            DocRequest_finalTwice);
        App_unlock(app);
        HeadlessSteps_frame(app, loop);
    } else if (s.verb == "tap" || s.verb == "doubletap") {
        // The position is set before the button, so that the press happens at the point and not
        // where the last step left the pen.
        penAt(app, s.a, s.b);
        PenInput_setButtons(app, PenButton_down);
        HeadlessSteps_frame(app, loop);
        PenInput_setButtons(app, 0);
        HeadlessSteps_frame(app, loop);
        if (s.verb == "doubletap") {
            PenInput_setButtons(app, PenButton_down | PenButton_doubleTap);
            HeadlessSteps_frame(app, loop);
        } else {
            frames(app, loop, 120);
        }
    } else if (s.verb == "down") {
        // Leaves the pen down at the end of the step, so the picture shows the pressed state and
        // later move and up steps carry the gesture on.
        penAt(app, s.a, s.b);
        PenInput_setButtons(app, PenButton_down);
        HeadlessSteps_frame(app, loop);
    } else if (s.verb == "move") {
        penAt(app, s.a, s.b);
        HeadlessSteps_frame(app, loop);
    } else if (s.verb == "hover") {
        App_setMousePosition(app, 1, s.a, s.b);
        HeadlessSteps_frame(app, loop);
    } else if (s.verb == "up") {
        PenInput_setButtons(app, 0);
        frames(app, loop, 120);
    } else if (s.verb == "wait") {
        frames(app, loop, s.a);
    } else if (s.verb == "settle") {
        // Frames until the front document's load has finished and the
        // display has drawn it (at most 3000).
        for (int i = 0; i < 3000; ++i) {
            HeadlessSteps_frame(app, loop);
            App_lock(app);
            Umo_Document* front = AppDocuments_front(app);
            std::uint32_t status = 0;
            // The status means something only when PendingLoad_getStatus returns nonzero; the busy
            // bit is masked off before the comparison. With no front document or no pending list
            // this stays false, and the step runs out its 3000 frames, 120 s of simulated time,
            // then goes on without an error.
            const bool settled = front != nullptr && app->documents->pending != nullptr &&
                                 PendingLoad_getStatus(front, &status, &app->documents->pending) != 0 &&
                                 (status & ~PendingStatus_busy) == PendingStatus_finished;
            App_unlock(app);
            if (settled && Dispman_waitIdle(App_getEngine(app), 50) == Err_none)
                break;
        }
        frames(app, loop, 2);
    } else if (s.verb == "wheel") {
        // One notch: a single step of the arrow, as the window's wheel gives.
        App_lock(app);
        // Sent without the first-press flag and with no release after it, unlike a key step.
        PenInput_sendKey(app, KeyFlag_arrow | KeyFlag_pressed | (s.name == "up" ? KeyFlag_up : KeyFlag_down));
        App_unlock(app);
        frames(app, loop, 120);
    } else if (s.verb == "address" || s.verb == "open" || s.verb == "goto") {
        App_lock(app);
        // Read before the request is made; read later, the count might already include it, and
        // settleNavigation would wait for a change that had passed.
        const std::uint32_t before = app->navigationsHandled;
        App_unlock(app);
        char16_t* text = PalFile_nameToUtf16(s.name.data(), s.name.size());
        if (text == nullptr)
            return 1;
        if (s.verb == "address") {
            // The address dialog answered with the text, as typed.
            host->answer = [text](std::uint32_t code, void* argument) {
                if (code == HostCode_goToAddress) {
                    auto* ask = static_cast<HostAddressRequest*>(argument);
                    // The record owns its text, so the old one is freed and a copy put in; text
                    // itself is freed below.
                    Heap_free(ask->text);
                    ask->text = UStr_dup(text);
                } else {
                    okToMessages(code, argument);
                }
            };
            App_lock(app);
            App_goToAddress(app, 0, 0);
            App_unlock(app);
            // The lambda holds text as a bare pointer and must be gone before text is freed. The
            // address therefore has to be asked for during App_goToAddress; a later request would
            // be left unfilled by okToMessages.
            host->answer = okToMessages;
        } else if (s.verb == "goto") {
            // The window's address key: the host's dialog hands the text on.
            (void)App_openUrl(app, text);
        } else {
            // A second start's command line, handed over as the host does.
            CmdLineOptions* options = CmdLine_parse(text);
            if (options != nullptr && options->document != nullptr)
                (void)App_openUrl(app, options->document);
            // Freed after App_openUrl, because the document passed to it belongs to the options.
            CmdLine_free(options);
        }
        Heap_free(text);
        settleNavigation(app, loop, before);
    } else if (s.verb == "key") {
        // These two go as characters 10 and 11, so a hold time given in the script has no effect
        // on them.
        if (s.name == "tab" || s.name == "backtab") {
            character(app, loop, s.name == "tab" ? 10 : 11);
        } else {
            // The parser has already looked the name up, so a parsed step finds its word here.
            std::uint32_t word = 0;
            (void)keyWord(s.name, &word);
            key(app, loop, word, s.a);
        }
    }
    return 0;
}

}  // namespace

// data must be the pointer from HeadlessSteps_clockData, or another std::uint32_t holding
// milliseconds.
std::uint32_t HeadlessSteps_clock(void* data)
{
    return *static_cast<std::uint32_t*>(data);
}

void HeadlessSteps_frame(AppObject* app, UiLoop* loop)
{
    // The time moves first, so that the application step already sees the new frame's time.
    g_now += k_frameMs;
    (void)App_runStep(app);
    (void)UiLoop_runOnce(loop, 1);
}

// Returns 1 when the file cannot be read and otherwise the parser's result: 2 for a bad line, 0
// when all is well.
int HeadlessSteps_read(const char* path, std::vector<HeadlessStep>* steps)
{
    std::ifstream in(path, std::ios::binary);
    if (!in.good()) {
        std::fprintf(stderr, "torvex: cannot read the steps %s\n", path);
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return HeadlessSteps_parse(text.str(), path, steps);
}

int HeadlessSteps_parse(const std::string& text, const char* name, std::vector<HeadlessStep>* steps)
{
    const char* path = name;
    std::istringstream in(text);
    std::string line;
    // Blank lines and comments count too, so the number in an error message matches the file.
    for (int number = 1; std::getline(in, line); ++number) {
        // The cut is made before the line is split into words, so a # inside an address ends the
        // address there.
        if (std::size_t hash = line.find('#'); hash != std::string::npos)
            line.resize(hash);
        std::istringstream words(line);
        HeadlessStep s;
        s.line = number;
        if (!(words >> s.verb))
            continue;
        std::vector<std::string> rest;
        for (std::string w; words >> w;)
            rest.push_back(w);
        // Takes whole decimal numbers only: a missing word, "12x" or a value out of range fails
        // and leaves *out alone. The range is checked on the long before narrowing, and a number
        // too big for strtol comes back as the largest long, which is out of range as well.
        auto integer = [&](std::size_t i, std::int32_t low, std::int32_t high, std::int32_t* out) {
            if (i >= rest.size())
                return false;
            char* end = nullptr;
            const long v = std::strtol(rest[i].c_str(), &end, 10);
            if (end == rest[i].c_str() || *end != 0 || v < low || v > high)
                return false;
            *out = static_cast<std::int32_t>(v);
            return true;
        };
        bool good = false;
        // This bound also keeps the products in drag small: 100000 * 6 is far inside 32 bits.
        constexpr std::int32_t big = 100000;
        if (s.verb == "pan") {
            good = rest.size() == 2 && integer(0, -big, big, &s.a) && integer(1, -big, big, &s.b);
        } else if (s.verb == "zoom") {
            // Zoom takes a percentage alone or with both centre coordinates; two words are
            // refused.
            good = (rest.size() == 1 || rest.size() == 3) && integer(0, 1, 1000, &s.a);
            if (good && rest.size() == 3) {
                s.hasCentre = true;
                good = integer(1, 0, big, &s.b) && integer(2, 0, big, &s.c);
            }
        } else if (s.verb == "tap" || s.verb == "doubletap" || s.verb == "down" || s.verb == "move" ||
                   s.verb == "hover") {
            good = rest.size() == 2 && integer(0, 0, big, &s.a) && integer(1, 0, big, &s.b);
        } else if (s.verb == "up" || s.verb == "settle") {
            good = rest.empty();
        } else if (s.verb == "wait") {
            good = rest.size() == 1 && integer(0, 0, 60000, &s.a);
        } else if (s.verb == "wheel") {
            good = rest.size() == 1 && (rest[0] == "up" || rest[0] == "down");
            s.name = good ? rest[0] : "";
        } else if (s.verb == "address" || s.verb == "open" || s.verb == "goto") {
            good = !rest.empty();
            // The words are joined by single spaces, so a run of blanks inside a file name shrinks
            // to one.
            for (const std::string& w : rest)
                s.name += (s.name.empty() ? "" : " ") + w;
        } else if (s.verb == "key") {
            std::uint32_t word = 0;
            // word serves only to check the name here; play looks it up again.
            good = (rest.size() == 1 || rest.size() == 2) &&
                   (rest[0] == "tab" || rest[0] == "backtab" || keyWord(rest[0], &word));
            s.name = good ? rest[0] : "";
            s.a = k_defaultKeyMs;
            if (good && rest.size() == 2)
                good = integer(1, 0, 60000, &s.a);
        }
        if (!good) {
            std::fprintf(stderr, "torvex: --steps %s line %d: '%s' is not a step\n", path, number, line.c_str());
            return 2;
        }
        // Steps are appended as they are read, so after an error *steps still holds those from the
        // lines before it.
        steps->push_back(s);
    }
    return 0;
}

int HeadlessSteps_run(AppObject* app, HeadlessHost* host, UiLoop* loop, const std::vector<HeadlessStep>& steps,
                      const char* out)
{
    const std::int32_t width = app->screenWidth, height = app->screenHeight;
    host->answer = okToMessages;
    // Goes one past the step count: round 0 takes the picture before the first step and round n
    // follows steps[n - 1], so 3 steps give 4 pictures.
    for (std::size_t n = 0; n <= steps.size(); ++n) {
        // The messages of one step are its own.
        App_lock(app);
        // settleNavigation takes a shown message as a sign that the request was handled, so an old
        // one left here would end its wait too soon.
        Heap_free(app->message.text);
        app->message = AppMessage{};
        App_unlock(app);
        if (n > 0 && play(app, host, loop, steps[n - 1], width, height) != 0) {
            host->answer = nullptr;
            return 1;
        }
        settle(app, loop);
        const std::string path = framePath(out, n);
        if (ErrorNumber e = GfxBitmap_writePng(App_getEngine(app), HeadlessHost_bitmap(host, 0), path.c_str());
            e != Err_none) {
            std::fprintf(stderr, "torvex: cannot write %s: error %u\n", path.c_str(), static_cast<unsigned>(e));
            return 1;
        }
        // Held until the strings are built, since they are copied from the application's own
        // state.
        App_lock(app);
        const std::int32_t page = DocumentSet_getCurrentPage(app->documents->set, 0);
        const std::int32_t zoom = DocumentSet_getZoom(app->documents->set, 0);
        std::int32_t x = 0, y = 0;
        DocumentSet_getViewOffset(app->documents->set, 0, &x, &y, 0);
        // The front document's file name, which shows a followed link.
        std::string name;
        if (const Url* url = DocumentSet_getUrl(app->documents->set, 0); url != nullptr)
            if (char* text = Url_toUtf8(url, UrlPart_path); text != nullptr) {
                name = text;
                Heap_free(text);
                // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps
                // the whole name.
                name = name.substr(name.find_last_of('/') + 1);
            }
        // The folder view names its folder; a message shown during the
        // step is quoted, its lines joined by " | ".
        std::string shown;
        if (app->currentView == AppView_folder)
            shown += " [folder view of " + utf8(FolderModel_current(app)) + "]";
        if (app->message.shown != 0) {
            std::string text = app->message.memoryBox != 0 ? "(the memory box)" : utf8(app->message.text);
            // The search resumes at the replaced spot; this ends because " | " has no line break
            // in it.
            for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at))
                text.replace(at, 1, " | ");
            shown += " message \"" + text + "\"";
        }
        App_unlock(app);
        // Pages count from 0 and are printed from 1. The zoom goes from 16.16 back to percent with
        // half a unit added for rounding: 21626 prints as 33, where cutting off would print 32.
        // The product is made in 64 bits.
        std::printf("%s: %s (page %d, zoom %d%%, page corner at %d,%d) %s%s\n", path.c_str(),
                    n == 0 ? "before the first step" : steps[n - 1].verb.c_str(), page + 1,
                    static_cast<int>((static_cast<std::int64_t>(zoom) * 100 + 0x8000) >> 16), x, y, name.c_str(),
                    shown.c_str());
    }
    host->answer = nullptr;
    return 0;
}

// The g_now that HeadlessSteps_frame advances, to be passed as the data of HeadlessSteps_clock; it
// lives as long as the process.
std::uint32_t* HeadlessSteps_clockData()
{
    return &g_now;
}
