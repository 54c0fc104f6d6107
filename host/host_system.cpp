// The host's system work without a window: proxy, sounds, the temporary
// folder, help (see host_system.h).
#include "host/host_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "app/host_entry.h"
#include "host/host_records.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "runtime/str.h"
#include "runtime/ustr.h"

// Reads the proxy from the environment into the configuration, plays sound files through an
// external program, empties the temporary folder, and builds and opens the help address. The sound
// functions share one HostSound record: its lock guards the single path awaiting deletion, and
// lockMade tells whether that lock exists, so HostSound_create has to run before the others touch
// the record. Playing a sound resolves its URL to a local path, starts the player, then deletes
// the file left pending by the previous call. The remaining functions keep no state between calls.
extern char** environ;

// ---- Proxy ----

void Host_getProxySettings(EngineContext* ctx, PalConfig* config)
{
    // The lower-case name wins; an empty value counts as unset. When neither variable has text,
    // the configuration is left untouched.
    const char* proxy = Pal_getenv("http_proxy");
    if (proxy == nullptr || proxy[0] == 0)
        proxy = Pal_getenv("HTTP_PROXY");
    if (proxy == nullptr || proxy[0] == 0)
        return;
    char16_t* text = UStr_dupNarrow(proxy);
    if (text == nullptr)
        return;
    PalConfig_setString(ctx, config, nullptr, u"HttpProxy", text);
    Heap_free(text);
    PalConfig_setInt(ctx, config, nullptr, u"HttpProxyEnable", 1);
}

void Host_setProxyEnabled(EngineContext* ctx, PalConfig* config, std::uint32_t enabled)
{
    PalConfig_setInt(ctx, config, nullptr, u"HttpProxyEnable", enabled != 0 ? 1 : 0);
}

std::uint32_t Host_isProxyEnabled(EngineContext* ctx, PalConfig* config, std::uint32_t fallback)
{
    // Only a stored 1 counts as enabled, so a stored 2 answers 0. The fallback is reduced to 0 or
    // 1 first so that any nonzero fallback passes this test.
    return PalConfig_getInt(ctx, config, nullptr, u"HttpProxyEnable", fallback != 0 ? 1 : 0) == 1 ? 1 : 0;
}

// ---- Sounds ----

ErrorNumber HostSound_create(HostSound* sound)
{
    sound->pending = nullptr;
    sound->lockMade = false;
    const ErrorNumber err = PalLock_init(nullptr, &sound->lock);
    if (err == Err_none)
        sound->lockMade = true;
    return err;
}

void HostSound_deletePending(HostSound* sound)
{
    if (sound == nullptr || !sound->lockMade)
        return;
    PalLock_enter(&sound->lock);
    if (sound->pending != nullptr) {
        (void)unlink(sound->pending);
        Heap_free(sound->pending);
        // Clearing the pointer makes a repeated call do nothing instead of freeing the path twice.
        sound->pending = nullptr;
    }
    PalLock_leave(&sound->lock);
}

void HostSound_destroy(HostSound* sound)
{
    if (sound == nullptr || !sound->lockMade)
        return;
    // This has to come before the lock is destroyed, because it enters that lock.
    HostSound_deletePending(sound);
    PalLock_destroy(&sound->lock);
    sound->lockMade = false;
}

std::uint32_t Host_isWaveUrl(const Url* url)
{
    char16_t* path = nullptr;
    if (url == nullptr || Url_getPart(url, UrlPart_path, &path) == 0 || path == nullptr)
        return 0;
    const std::size_t n = UStr_len(path);
    // The path needs at least six characters: "/a.wav" passes, while "/.wav", with five, is
    // refused. Letter case is ignored.
    const std::uint32_t wave = n > 5 && UStr_compareNarrowNoCase(path + n - 4, ".wav") == 0 ? 1 : 0;
    Heap_free(path);
    return wave;
}

namespace {

// Starts program with the one argument path; its end is waited for on a
// thread of its own so that it leaves no zombie. 0 when it started.
int spawnPlayer(const char* program, const char* path)
{
    // The path is passed as one argument with no shell between, so blanks in it need no quoting.
    char* argv[] = {const_cast<char*>(program), const_cast<char*>(path), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0)
        return 1;
    // pid is captured by value because this function returns while the thread may still be
    // waiting. The loop repeats waitpid only when a signal interrupted it.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 0;
}

}  // namespace

void Host_playSound(EngineContext* ctx, HostSound* sound, const Url* url, std::uint32_t deleteLater)
{
    if (url == nullptr || sound == nullptr)
        return;
    char16_t* wide = nullptr;
    if (Vfs_localPath(ctx, url, &wide) != Err_none || wide == nullptr)
        return;
    char* path = UStr_dupToNarrowN(wide, UStr_len(wide));
    Heap_free(wide);
    if (path == nullptr)
        return;
    const char* player = Pal_getenv("TORVEX_SOUND_PLAYER");
    (void)spawnPlayer(player != nullptr && player[0] != 0 ? player : "paplay", path);
    if (!sound->lockMade) {
        Heap_free(path);
        return;
    }
    // At most one file is pending, so the earlier one is deleted here before its slot is reused.
    PalLock_enter(&sound->lock);
    if (sound->pending != nullptr) {
        (void)unlink(sound->pending);
        Heap_free(sound->pending);
        sound->pending = nullptr;
    }
    if (deleteLater != 0) {
        sound->pending = path;
        // The record now owns the path; without this the Heap_free below would release a string
        // still in use.
        path = nullptr;
    }
    PalLock_leave(&sound->lock);
    Heap_free(path);
}

// ---- The temporary folder ----

char* Host_tempFolder()
{
    const char* device = Pal_getenv("NIMBO_DIRECTORY");
    if (device == nullptr || device[0] == 0)
        return nullptr;
    const std::string folder = std::string(device) + "/Temp/Torvex";
    return Str_dup(folder.c_str());
}

std::uint32_t Host_cleanTempFolder()
{
    char* folder = Host_tempFolder();
    if (folder == nullptr)
        return 0;
    // The folder is opened without following a link in its place, and each
    // entry is looked at where it is: only regular files go.
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    Heap_free(folder);
    if (fd < 0)
        return 0;
    // On success the stream owns fd and closedir closes it; on failure it must be closed here.
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return 0;
    }
    std::uint32_t deleted = 0;
    while (const dirent* entry = readdir(dir)) {
        struct stat st;
        // Links are not followed, so they fail the regular-file test, as do subfolders and the "."
        // and ".." entries.
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (unlinkat(fd, entry->d_name, 0) == 0)
            ++deleted;
    }
    closedir(dir);
    return deleted;
}

// ---- Storage notices ----

std::uint32_t Host_getCardDelay(EngineContext* ctx, PalConfig* config, int inserted)
{
    if (config == nullptr)
        return 0;
    const std::int32_t ms = inserted != 0 ? PalConfig_getInt(ctx, config, nullptr, u"MemCardInsertedDelay", 500)
                                          : PalConfig_getInt(ctx, config, nullptr, u"MemCardRemovedDelay", 4000);
    // A negative setting becomes 0 rather than wrapping to a huge unsigned delay.
    return ms > 0 ? static_cast<std::uint32_t>(ms) : 0;
}

// ---- Help ----

char16_t* Host_helpUrl(std::uint32_t languageId)
{
    char name[64];
    // The low 16 bits become four hex digits: 1033 gives "help/TorvexBrowser0409.htm".
    std::snprintf(name, sizeof name, "help/TorvexBrowser%04x.htm", languageId & 0xFFFF);
    const char* resources = Pal_getenv("NIMBO_DIRECTORY_RO");
    if (resources != nullptr && resources[0] != 0) {
        const std::string path = std::string(resources) + "/" + name;
        // Falls back to the 0409 page when the language's own page cannot be read. With no
        // resource folder set, nothing is checked and the name stays.
        if (access(path.c_str(), R_OK) != 0)
            std::snprintf(name, sizeof name, "help/TorvexBrowser0409.htm");
    }
    const std::string url = std::string("file://resource/") + name + "#Main_Contents";
    return UStr_dupNarrow(url.c_str());
}

void Host_showHelp(AppObject* app, std::uint32_t languageId)
{
    if (app == nullptr)
        return;
    char16_t* url = Host_helpUrl(languageId);
    if (url != nullptr)
        (void)App_openUrl(app, url);
    Heap_free(url);
}
