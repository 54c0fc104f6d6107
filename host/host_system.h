// The host's work on the system outside its window that needs no windowing
// system: the proxy taken from the environment into the configuration,
// sounds handed to a player program, the temporary folder, and the help
// pages opened in the browser itself.
#pragma once

#include <cstdint>

#include "platform/context.h"
#include "platform/pal_thread.h"

struct AppObject;
struct PalConfig;
struct Url;

// ---- Proxy ----

// Host code 10: the environment's proxy ("http_proxy", else "HTTP_PROXY")
// copied into the configuration: "HttpProxy" the address and
// "HttpProxyEnable" 1. An environment without a proxy changes nothing.
// Listeners of both are told.
void Host_getProxySettings(EngineContext* ctx, PalConfig* config);
// Host code 15: "HttpProxyEnable" = (enabled != 0).
void Host_setProxyEnabled(EngineContext* ctx, PalConfig* config, std::uint32_t enabled);
// Host code 16: 1 when "HttpProxyEnable" (default: fallback != 0) is 1.
std::uint32_t Host_isProxyEnabled(EngineContext* ctx, PalConfig* config, std::uint32_t fallback);

// ---- Sounds ----

// The file of the last sound played from a temporary copy, deleted at the
// user's next action.
struct HostSound {
    PalLock lock;
    bool lockMade;
    char* pending;  // UTF-8 path (heap) or null
};

// 0, or the lock's error.
[[nodiscard]] ErrorNumber HostSound_create(HostSound* sound);
// Deletes the pending file and frees the record's members.
void HostSound_destroy(HostSound* sound);
void HostSound_deletePending(HostSound* sound);
// Host code 17: 1 when url's path is longer than 5 characters and ends in
// ".wav" in any letter case.
std::uint32_t Host_isWaveUrl(const Url* url);
// Host code 18: the file of url handed to the sound player, started with an
// argument vector (the program, then the path; never a shell). The player
// is "TORVEX_SOUND_PLAYER" when set, else "paplay" found on the PATH. With
// deleteLater the file becomes the pending file (a previous one is deleted).
// A player that cannot be started leaves the file's deletion as it is.
void Host_playSound(EngineContext* ctx, HostSound* sound, const Url* url, std::uint32_t deleteLater);

// ---- The temporary folder ----

// The folder of the temporary copies handed to the host: "Temp/Torvex" in
// the device folder (a new UTF-8 text, or null).
char* Host_tempFolder();
// Deletes the regular files of the temporary folder; links, folders and
// anything else in it stay, and no link is followed (the folder itself
// included). The number of files deleted.
std::uint32_t Host_cleanTempFolder();

// ---- Storage notices ----

// The milliseconds to wait after a storage device arrived (inserted) or
// left before the folder view is refreshed: the settings
// "MemCardInsertedDelay" (500 when unset) and "MemCardRemovedDelay" (4000);
// 0 without a settings handle.
std::uint32_t Host_getCardDelay(EngineContext* ctx, PalConfig* config, int inserted);

// ---- Help ----

// Opens the help pages, "help/TorvexBrowser<language>.htm#Main_Contents"
// among the resources (the English pages when the language has none), in
// the browser's window (the pages are the browser's own documents, so the
// screen stays active).
void Host_showHelp(AppObject* app, std::uint32_t languageId);
// The help address for languageId (a new UTF-16 text, or null).
char16_t* Host_helpUrl(std::uint32_t languageId);
