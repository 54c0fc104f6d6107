// The UI loop over an eventfd and poll: window timers for the engine's
// timer list and, later, whatever the host marshals to its UI thread.
#include "platform/ui_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/heap.h"
#include "platform/pal.h"

namespace {

// Adds one to the eventfd counter, which keeps the descriptor readable until consumeWake runs.
// Wakes that pile up merge into one. A write cut short by a signal is tried again; other failures
// are dropped.
void wakeUp(UiLoop* loop)
{
    std::uint64_t one = 1;
    while (write(loop->wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// One read takes the whole counter and resets it to zero. With no wake pending, the nonblocking
// descriptor fails with EAGAIN, so the loop ends and the dispatch is not held up.
void consumeWake(UiLoop* loop)
{
    std::uint64_t value;
    while (read(loop->wake, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

// Milliseconds until the earliest timer (mutex held); -1 when none.
int timeoutLocked(const UiLoop* loop, std::uint64_t now)
{
    const UiTimer* first = nullptr;
    for (const UiTimer* t = loop->timers; t != nullptr; t = t->next) {
        if (first == nullptr || t->due < first->due)
            first = t;
    }
    if (first == nullptr)
        return -1;
    // Must come before the subtraction, which is unsigned and would wrap to a huge wait for an
    // overdue timer.
    if (first->due <= now)
        return 0;
    std::uint64_t wait = first->due - now;
    return wait > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(wait);
}

// The flag is tested first because uiThread holds no real thread id before the first dispatch.
bool onUiThread(const UiLoop* loop)
{
    return loop->hasUiThread.load(std::memory_order_acquire) &&
           pthread_equal(loop->uiThread.load(std::memory_order_acquire), pthread_self()) != 0;
}

}  // namespace

ErrorNumber UiLoop_create(EngineContext*, UiLoop** loop)
{
    if (loop == nullptr)
        return Err_nullArgument;
    *loop = nullptr;
    void* block = Heap_calloc(1, sizeof(UiLoop));
    if (block == nullptr)
        return Err_outOfMemory;
    auto* l = new (block) UiLoop{};
    if (pthread_mutex_init(&l->mutex, nullptr) != 0) {
        l->~UiLoop();
        Heap_free(block);
        return Err_lockInit;
    }
    if (pthread_cond_init(&l->idle, nullptr) != 0) {
        pthread_mutex_destroy(&l->mutex);
        l->~UiLoop();
        Heap_free(block);
        return Err_lockInit;
    }
    // Nonblocking because the dispatch reads it even when a timeout, not a wake, ended the poll.
    l->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (l->wake < 0) {
        pthread_cond_destroy(&l->idle);
        pthread_mutex_destroy(&l->mutex);
        l->~UiLoop();
        Heap_free(block);
        return Err_syncCreate;
    }
    *loop = l;
    return 0;
}

void UiLoop_destroy(UiLoop* loop)
{
    if (loop == nullptr)
        return;
    while (loop->timers != nullptr) {
        UiTimer* t = loop->timers;
        loop->timers = t->next;
        Heap_free(t);
    }
    close(loop->wake);
    pthread_cond_destroy(&loop->idle);
    pthread_mutex_destroy(&loop->mutex);
    loop->~UiLoop();
    Heap_free(loop);
}

ErrorNumber UiLoop_setTimer(UiLoop* loop, std::uint32_t id, std::uint32_t periodMs, UiTimerProc proc, void* data)
{
    if (loop == nullptr || proc == nullptr)
        return Err_nullArgument;
    pthread_mutex_lock(&loop->mutex);
    // An existing entry is reused, so an id is in the list at most once and UiLoop_killTimer can
    // stop at the first match.
    UiTimer* t = loop->timers;
    while (t != nullptr && t->id != id)
        t = t->next;
    if (t == nullptr) {
        t = static_cast<UiTimer*>(Heap_calloc(1, sizeof(UiTimer)));
        if (t == nullptr) {
            pthread_mutex_unlock(&loop->mutex);
            return Err_outOfMemory;
        }
        t->id = id;
        t->next = loop->timers;
        loop->timers = t;
    }
    t->period = periodMs;
    t->due = Pal_tickCount64() + periodMs;
    t->proc = proc;
    t->data = data;
    pthread_mutex_unlock(&loop->mutex);
    // A poll already running uses a wait worked out from the old list; the wake ends it so that
    // the next one counts this timer.
    wakeUp(loop);
    return 0;
}

ErrorNumber UiLoop_killTimer(UiLoop* loop, std::uint32_t id)
{
    if (loop == nullptr)
        return Err_nullArgument;
    pthread_mutex_lock(&loop->mutex);
    UiTimer** at = &loop->timers;
    while (*at != nullptr && (*at)->id != id)
        at = &(*at)->next;
    if (*at == nullptr) {
        pthread_mutex_unlock(&loop->mutex);
        return Err_noSuchEntry;
    }
    // Unlinked before the wait below, so the dispatch cannot pick the timer again. The entry may
    // go while its procedure runs, since the dispatch works from copies.
    UiTimer* t = *at;
    *at = t->next;
    Heap_free(t);
    // On the UI thread the running procedure is a caller further up the stack, so waiting for it
    // would never end.
    if (!onUiThread(loop)) {
        while (loop->callingId == id)
            pthread_cond_wait(&loop->idle, &loop->mutex);
    }
    pthread_mutex_unlock(&loop->mutex);
    wakeUp(loop);
    return 0;
}

void UiLoop_wake(UiLoop* loop)
{
    if (loop != nullptr)
        wakeUp(loop);
}

int UiLoop_dispatch(UiLoop* loop)
{
    if (loop == nullptr)
        return 0;
    loop->uiThread.store(pthread_self(), std::memory_order_release);
    loop->hasUiThread.store(true, std::memory_order_release);
    // Consumed before the timers are read: a wake that comes later stays pending and ends the next
    // poll.
    consumeWake(loop);
    int ran = 0;
    pthread_mutex_lock(&loop->mutex);
    std::uint64_t now = Pal_tickCount64();
    // Each due timer runs once per dispatch; the list may change under a
    // procedure, so the walk starts over after every call.
    std::uint64_t stamp = now;
    for (;;) {
        UiTimer* due = nullptr;
        for (UiTimer* t = loop->timers; t != nullptr; t = t->next) {
            if (t->due <= stamp && (due == nullptr || t->due < due->due))
                due = t;
        }
        if (due == nullptr)
            break;
        // A late loop skips the missed ticks, as window timers do.
        due->due += due->period;
        // A timer due at 1000 with period 100, reached at 1350, moves to 1100, which is still
        // past, so it becomes 1450. Period 0 counts as 1 here; otherwise the timer would stay due
        // and this loop would not end.
        if (due->due <= now)
            due->due = now + (due->period != 0 ? due->period : 1);
        // Once the mutex is released, the procedure or another thread may free the entry, so the
        // call uses these copies.
        std::uint32_t id = due->id;
        UiTimerProc proc = due->proc;
        void* data = due->data;
        loop->callingId = id;
        // Released because the procedure may itself set or kill timers, and those calls take the
        // same mutex.
        pthread_mutex_unlock(&loop->mutex);
        proc(data, id);
        ran++;
        pthread_mutex_lock(&loop->mutex);
        loop->callingId = 0;
        pthread_cond_broadcast(&loop->idle);
    }
    pthread_mutex_unlock(&loop->mutex);
    return ran;
}

int UiLoop_nextTimeout(UiLoop* loop)
{
    if (loop == nullptr)
        return -1;
    pthread_mutex_lock(&loop->mutex);
    int timeout = timeoutLocked(loop, Pal_tickCount64());
    pthread_mutex_unlock(&loop->mutex);
    return timeout;
}

int UiLoop_descriptor(const UiLoop* loop)
{
    return loop != nullptr ? loop->wake : -1;
}

bool UiLoop_isUiThread(const UiLoop* loop)
{
    return loop != nullptr && onUiThread(loop);
}

int UiLoop_runOnce(UiLoop* loop, int timeoutMs)
{
    if (loop == nullptr)
        return 0;
    int wait = UiLoop_nextTimeout(loop);
    // The shorter wait wins: a timer due in 500 ms with timeoutMs 100 waits 100. A negative
    // timeoutMs leaves the timer's wait, and with no timer that is -1, where poll blocks until a
    // wake.
    if (timeoutMs >= 0 && (wait < 0 || wait > timeoutMs))
        wait = timeoutMs;
    pollfd fd{loop->wake, POLLIN, 0};
    while (poll(&fd, 1, wait) < 0 && errno == EINTR) {
    }
    return UiLoop_dispatch(loop);
}

void UiLoop_run(UiLoop* loop)
{
    if (loop == nullptr)
        return;
    for (;;) {
        // Tested before the wait, so a quit asked before the run began ends it at once.
        pthread_mutex_lock(&loop->mutex);
        bool quit = loop->quit;
        loop->quit = false;  // a quit ends one run
        pthread_mutex_unlock(&loop->mutex);
        if (quit)
            return;
        (void)UiLoop_runOnce(loop, -1);
    }
}

void UiLoop_quit(UiLoop* loop)
{
    if (loop == nullptr)
        return;
    pthread_mutex_lock(&loop->mutex);
    // Set before the wake, so the loop finds the flag when its poll returns.
    loop->quit = true;
    pthread_mutex_unlock(&loop->mutex);
    wakeUp(loop);
}
