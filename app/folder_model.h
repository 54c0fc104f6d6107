// The folder model: the folder the folder view shows, kept as a URL text
// ending in "/", listed through the stream layer (directories and files of
// known document types), entered, left upwards and turned into the escaped
// URLs of its entries.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct AppObject;

// The application's folder state.
struct FolderModelState {
    char16_t* folder;       // the current folder (owned, unescaped, ends in "/")
    std::int32_t allowEnum; // "AllowEnum": bit 32 lets system folders be entered
};

// Entry flags.
enum : std::uint32_t {
    FolderEntry_noUrl = 1,      // no URL can be made of the path (set alone)
    FolderEntry_directory = 2,
    FolderEntry_notFile = 8,    // served by a scheme other than file
    FolderEntry_up = 16,        // opening it goes to the parent folder
    FolderEntry_system = 32,
    FolderEntry_readOnly = 128,
};

struct FolderEntry {
    char16_t* name;  // owned
    std::uint32_t flags;
    std::uint32_t sizeLow, sizeHigh;
    std::uint32_t date;
};

// The folder every failure falls back to when the setting "Start" of
// "Paths" is not given.
inline constexpr const char16_t* FolderModel_homeFolder = u"file://home/";

// Makes the state on app with the start folder and "AllowEnum". 0, or 1
// when memory runs out (nothing left).
[[nodiscard]] ErrorNumber FolderModel_create(AppObject* app);
// Frees the state; null app or state accepted.
void FolderModel_destroy(AppObject* app);
// *folder becomes a new text of the start folder (the old one freed). 1 when
// memory runs out (*folder then null).
[[nodiscard]] ErrorNumber FolderModel_resetToStart(AppObject* app, char16_t** folder);
// The current folder text (borrowed), or null.
const char16_t* FolderModel_current(const AppObject* app);
// Makes text the current folder ("/" added when missing). 1 out of memory,
// the folder unchanged.
[[nodiscard]] ErrorNumber FolderModel_setCurrent(AppObject* app, const char16_t* text);
// A new text with "%", "#" and "?" written as "%25", "%23" and "%3F", so that
// a name holding them stays one path; null for null or out of memory.
char16_t* FolderModel_escape(const char16_t* text);
// The entry flags of the path (a folder text and a name), with its size and
// date when asked (null outputs accepted).
std::uint32_t FolderModel_stat(AppObject* app, const char16_t* path, std::uint64_t* size, std::uint32_t* date);
// FolderModel_stat that tells a lack of memory (1) from a path the scheme
// does not know (0 with flags 0): what a listing must not take as an answer.
[[nodiscard]] ErrorNumber FolderModel_statChecked(AppObject* app, const char16_t* path, std::uint32_t* flags,
                                                  std::uint64_t* size, std::uint32_t* date);
// Lists *folder: its directories (unless filesOnly) and the files of known
// document types, in the order read, in a new array (FolderEntries_free).
// A folder that cannot be opened falls back to the start folder (written to
// *folder) once, except inside a ".zip/" folder, whose error is returned.
// Err_appNoFolder without a folder text; any failure after the open resets
// *folder to the start folder and gives nothing. atHome (may be null) is 1
// when the folder is "file://home/".
[[nodiscard]] ErrorNumber FolderModel_list(AppObject* app, char16_t** folder, FolderEntry** entries,
                                           std::uint32_t* count, std::uint32_t* atHome, int filesOnly);
// FolderModel_list of the current folder, with files and folders.
[[nodiscard]] ErrorNumber FolderModel_listCurrent(AppObject* app, FolderEntry** entries, std::uint32_t* count,
                                                  std::uint32_t* atHome);
// The escaped URL text of the folder and entry index's name (a new text), or
// null (no state, index out of range, out of memory).
char16_t* FolderModel_entryUrl(const FolderModelState* state, const FolderEntry* entries, std::uint32_t count,
                               std::uint32_t index);
// Opens name in the current folder: ".." goes to the parent folder (not
// above a top folder such as "file://home/"); a directory is entered unless
// it is a system folder and "AllowEnum" lacks bit 32. *moved (may be null)
// is 1 when the folder changed. 0, or 1 out of memory.
[[nodiscard]] ErrorNumber FolderModel_open(AppObject* app, const char16_t* name, std::uint32_t* moved);
// When text is the URL of a folder of the file scheme: makes it the
// current folder and asks for the folder view (wantedView); true then.
bool App_openFolderUrl(AppObject* app, const char16_t* text);
// Adds a copy of entry (its name copied) to the array, which grows by 16
// entries at a time. 1 out of memory (the array unchanged).
[[nodiscard]] ErrorNumber FolderEntries_append(FolderEntry** entries, std::uint32_t* count, const FolderEntry* entry);
// Frees the names and the array; null accepted.
void FolderEntries_free(FolderEntry* entries, std::uint32_t count);
