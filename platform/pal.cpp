// Platform core over Linux: error text, fatal hook, environment with the
// per-user folder defaults, owner context, tick counts.
#include "platform/pal.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/heap.h"
#include "platform/pal_thread.h"

// Serves process-wide needs of the engine from Linux calls: lookups with computed folder defaults,
// a debug log, clocks, random bytes and an abrupt exit on fatal errors. Pal_init stores the owner
// context and hangs a heap record with a lock on it, and Pal_final takes that record down. The
// folder defaults are shared between threads and guarded by g_envLock, which is separate from the
// record's lock, so lookups work before Pal_init too.
struct PalPlatform {
    PalLock lock;
};

namespace {

EngineContext* g_owner = nullptr;

const char16_t k_unknownError[] = u"Unknown error (%1,%2,%3)";

// Defaults of the folder names, rebuilt on every lookup from the current
// environment; each name keeps its own buffer so a pointer handed out stays
// valid until the same name is asked again with another environment.
pthread_mutex_t g_envLock = PTHREAD_MUTEX_INITIALIZER;
std::string g_defaults[3];

const char* homeFolder()
{
    const char* home = std::getenv("HOME");
    return (home != nullptr && home[0] != '\0') ? home : "/";
}

std::string defaultFor(int which)
{
    switch (which) {
    case 0: {  // device folder
        const char* data = std::getenv("XDG_DATA_HOME");
        // A relative XDG_DATA_HOME is ignored. With HOME=/home/u and no XDG_DATA_HOME the answer
        // is /home/u/.local/share/torvex/device.
        std::string base = (data != nullptr && data[0] == '/') ? std::string(data)
                                                                : std::string(homeFolder()) + "/.local/share";
        return base + "/torvex/device";
    }
    case 1: {  // read-only resources beside the executable
        char exe[4096];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0)
            return "resources";
        // readlink writes no terminator, which is why one byte of the buffer was held back.
        exe[n] = '\0';
        std::string path(exe);
        std::string::size_type slash = path.rfind('/');
        // An executable /opt/app/bin/view gives /opt/app/bin, and so the folder
        // /opt/app/bin/resources.
        path = (slash == std::string::npos) ? std::string(".") : path.substr(0, slash);
        return path + "/resources";
    }
    default:  // the user's home folder
        return homeFolder();
    }
}

}  // namespace

const char16_t* Pal_errorText(ErrorNumber)
{
    return k_unknownError;
}

void Pal_fatalHook(ErrorNumber code)
{
    if (code == 0)
        return;
    std::fprintf(stderr, "ERROR: %s line %d: ", "platform/pal.cpp", __LINE__);
    std::fprintf(stderr, "abort() called\n");
    std::fflush(stderr);
    // _Exit runs no exit handlers or static destructors, which could touch state that is already
    // broken.
    std::_Exit(3);
}

void Pal_debugWrite(const char* text, std::size_t n)
{
    // This name has no default, so the lookup builds no string and an unset variable ends here.
    const char* path = Pal_getenv("NIMBO_DEBUG_LOG");
    if (path == nullptr || path[0] == 0 || n == 0)
        return;
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    while (n > 0) {
        const ssize_t w = write(fd, text, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        text += w;
        n -= static_cast<std::size_t>(w);
    }
    close(fd);
}

const char* Pal_getenv(const char* name)
{
    if (name == nullptr)
        return nullptr;
    const char* value = std::getenv(name);
    // A variable set to an empty string counts as set and gets no default.
    if (value != nullptr)
        return value;
    int which;
    if (std::strcmp(name, "NIMBO_DIRECTORY") == 0)
        which = 0;
    else if (std::strcmp(name, "NIMBO_DIRECTORY_RO") == 0)
        which = 1;
    else if (std::strcmp(name, "NIMBO_FSROOT") == 0)
        which = 2;
    else
        return nullptr;
    pthread_mutex_lock(&g_envLock);
    std::string fresh = defaultFor(which);
    // Assigned only on a change: an equal text leaves the buffer, and pointers given out earlier,
    // untouched.
    if (g_defaults[which] != fresh)
        g_defaults[which] = fresh;
    const char* result = g_defaults[which].c_str();
    pthread_mutex_unlock(&g_envLock);
    return result;
}

ErrorNumber Pal_init(EngineContext* ctx)
{
    g_owner = ctx;
    auto* platform = static_cast<PalPlatform*>(Heap_calloc(1, sizeof(PalPlatform)));
    if (platform == nullptr)
        return Err_outOfMemory;
    ctx->platform = platform;
    return PalLock_init(ctx, &platform->lock);
}

void Pal_final(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->platform == nullptr)
        return;
    PalLock_destroy(&ctx->platform->lock);
    Heap_free(ctx->platform);
    // Cleared so that a second call returns at once.
    ctx->platform = nullptr;
}

EngineContext* PalThread_owner(PalThread* thread)
{
    return thread != nullptr ? thread->owner : g_owner;
}

std::uint64_t Pal_tickCount64()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 2 s and 345678901 ns give 2000 + 345 = 2345.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

std::uint32_t Pal_tickCount()
{
    // Differences stay right across the wrap in unsigned arithmetic: from 4294967290 to 10 is 16
    // ms.
    return static_cast<std::uint32_t>(Pal_tickCount64());
}

__attribute__((noinline)) std::uintptr_t Pal_stackPointer()
{
    // The frame address is on the real stack even when a sanitizer moves
    // locals elsewhere.
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

ErrorNumber Pal_randomBytes(void* out, std::size_t length)
{
    auto* p = static_cast<unsigned char*>(out);
    while (length > 0) {
        // getrandom may give fewer bytes than asked, so the loop goes on with the rest; after a
        // failure the front of the buffer may already be filled.
        ssize_t n = getrandom(p, length, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Err_randomSource;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return Err_none;
}
