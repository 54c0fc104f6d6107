// The in-memory backend of the host.
#include "host/headless_backend.h"

#include <poll.h>

#include "platform/ui_loop.h"
#include "runtime/ustr.h"

namespace {

// Each slot gets back the record that HeadlessWindowBackend_init stored in data, so data must be
// that pointer and nothing else.
HeadlessWindowBackend* self(void* data)
{
    return static_cast<HeadlessWindowBackend*>(data);
}

// The requested title and size are ignored: clientSize goes on reporting the record's own.
// Clearing quit lets a record that has already run be run again.
ErrorNumber createWindow(void* data, const char*, std::int32_t, std::int32_t)
{
    HeadlessWindowBackend* w = self(data);
    if (w->failCreate)
        return Err_outOfMemory;
    w->windowExists = true;
    w->quit = false;
    return Err_none;
}

void destroyWindow(void* data)
{
    self(data)->windowExists = false;
}

void clientSize(void* data, std::int32_t* width, std::int32_t* height)
{
    *width = self(data)->width;
    *height = self(data)->height;
}

int post(void* data, std::uint32_t message, std::uintptr_t wParam, std::uintptr_t lParam)
{
    HeadlessWindowBackend* w = self(data);
    {
        std::lock_guard<std::mutex> guard(w->lock);
        // A message for a window that doesn't exist is refused with 1 and not queued, so the
        // caller still owns whatever lParam points to.
        if (!w->windowExists)
            return 1;
        w->queue.push_back({message, wParam, lParam});
    }
    w->changed.notify_all();
    return 0;
}

void quit(void* data, int code)
{
    HeadlessWindowBackend* w = self(data);
    {
        std::lock_guard<std::mutex> guard(w->lock);
        w->quit = true;
        w->quitCode = code;
    }
    w->changed.notify_all();
}

// Handles at most one message per pass, then the UI loop's timers, then idle, so a long queue
// can't hold up the other two.
int run(void* data, UiLoop* loop)
{
    HeadlessWindowBackend* w = self(data);
    if (w->idle)
        w->idle();
    for (;;) {
        HeadlessWindowBackend::Message m{};
        bool have = false;
        {
            std::unique_lock<std::mutex> guard(w->lock);
            if (w->queue.empty() && !w->quit) {
                // Timers of the UI loop run here too: wait at most until the next.
                int timeout = loop != nullptr ? UiLoop_nextTimeout(loop) : -1;
                // The cap brings the loop round about every 10 ms even when nothing is posted: -1
                // (no timer) and 250 both become 10, while 3 stays 3.
                if (timeout < 0 || timeout > 10)
                    timeout = 10;
                w->changed.wait_for(guard, std::chrono::milliseconds(timeout));
            }
            if (!w->queue.empty()) {
                m = w->queue.front();
                w->queue.pop_front();
                // Quit is looked at only once the queue is empty, so messages still queued are
                // handled first: with three waiting, three more passes run before the code is
                // returned.
                have = true;
            } else if (w->quit) {
                return w->quitCode;
            }
        }
        // Runs after the lock is released, because the window procedure may call post, quit or
        // present, which take the same non-recursive mutex.
        if (have)
            (void)Host_wndProc(m.message, m.wParam, m.lParam);
        if (loop != nullptr)
            (void)UiLoop_dispatch(loop);
        if (w->idle)
            w->idle();
    }
}

void present(void* data, std::int32_t, std::int32_t, std::int32_t, std::int32_t)
{
    HeadlessWindowBackend* w = self(data);
    std::lock_guard<std::mutex> guard(w->lock);
    ++w->presents;
}

int messageBox(void* data, const char16_t* text, const char16_t*, std::uint32_t kind)
{
    HeadlessWindowBackend* w = self(data);
    std::u16string t = text != nullptr ? text : u"";
    {
        std::lock_guard<std::mutex> guard(w->lock);
        w->boxes.push_back(t);
    }
    // The answer function is called outside the lock so that it may post messages or look at boxes
    // itself. When unset, the answer is 1, OK or yes.
    return w->boxAnswer ? w->boxAnswer(t, kind) : 1;
}

char16_t* textEntry(void* data, const char16_t* title, const char16_t*)
{
    HeadlessWindowBackend* w = self(data);
    std::u16string t = title != nullptr ? title : u"";
    {
        std::lock_guard<std::mutex> guard(w->lock);
        w->entries.push_back(t);
    }
    const char16_t* answer = w->entryAnswer ? w->entryAnswer(t) : nullptr;
    // The caller frees the result, so it gets a heap copy and the answer function keeps its own
    // string.
    return answer != nullptr ? UStr_dup(answer) : nullptr;
}

int addressDialog(void* data, HostAddressForm* form)
{
    HeadlessWindowBackend* w = self(data);
    return w->addressAnswer ? w->addressAnswer(form) : 0;
}

int loginDialog(void* data, HostLoginForm* form)
{
    HeadlessWindowBackend* w = self(data);
    return w->loginAnswer ? w->loginAnswer(form) : 0;
}

int listDialog(void* data, HostListForm* form)
{
    HeadlessWindowBackend* w = self(data);
    return w->listAnswer ? w->listAnswer(form) : 0;
}

int preferencesSheet(void* data, HostPrefsForm* form, AppSettings* settings)
{
    HeadlessWindowBackend* w = self(data);
    return w->sheetAnswer ? w->sheetAnswer(form, settings) : 0;
}

void minimise(void* data)
{
    ++self(data)->minimised;
}

void raise(void*) {}

std::int32_t textHeight(void*)
{
    return 16;
}

std::uint32_t displayRotation(void* data)
{
    return self(data)->rotation;
}

}  // namespace

// data points back at the record itself, so the record must stay at its address for as long as the
// backend is used.
void HeadlessWindowBackend_init(HeadlessWindowBackend* window)
{
    window->backend = HostBackend{
        .name = "headless",
        .data = window,
        .createWindow = createWindow,
        .destroyWindow = destroyWindow,
        .clientSize = clientSize,
        .run = run,
        .quit = quit,
        .post = post,
        .present = present,
        .messageBox = messageBox,
        .textEntry = textEntry,
        .minimise = minimise,
        .raise = raise,
        .textHeight = textHeight,
        .addressDialog = addressDialog,
        .loginDialog = loginDialog,
        .listDialog = listDialog,
        .preferencesSheet = preferencesSheet,
        .displayRotation = displayRotation,
    };
}
