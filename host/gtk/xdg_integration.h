// The browser as the desktop's handler of documents and web addresses (the
// XDG way): a "torvex.desktop" file among the user's applications, its
// defaults in the user's "mimeapps.list", and the handlers it replaced kept
// in the "FileClassCage" file of the browser's settings folder so that
// every switch can be undone. Every folder comes from the XDG_* names (the
// user's defaults when unset).
#pragma once

#include <string>
#include <vector>

#include "host/host_dialogs.h"

// The desktop file id that stands for the browser.
inline constexpr char Xdg_desktopId[] = "torvex.desktop";

struct FileTypeEntry {
    std::string extension;    // ".pdf"
    std::string mimeType;     // "application/pdf"
    std::string currentClass; // the desktop id that had the type before, or empty
    std::string description;  // that handler's name
    std::string openCommand;  // that handler's command
    bool checked = false;     // the browser handles it
    bool changeable = false;  // it had another handler, so the user may switch it
};

// Groups in reverse order of the extension list: ".doc" first, ".txt" last;
// a group's first entry stands for it.
struct FileTypeList {
    std::vector<std::vector<FileTypeEntry>> groups;
};

// Writes the desktop file when there is none, then reads each extension's
// handler; a type without one is given to the browser at once. 0, or 1 when
// the settings folder cannot be made.
int FileTypeList_build(FileTypeList* list, const char16_t* productName);
std::size_t FileTypeList_count(const FileTypeList* list);
// The group's first entry, or null.
const FileTypeEntry* FileTypeList_get(const FileTypeList* list, std::size_t index);
void FileTypeList_setChecked(FileTypeList* list, std::size_t index, bool checked);
// Writes the defaults by the groups' states: a checked type becomes the
// browser's (its handler kept in the cage), an unchecked one gets back the
// handler the cage kept. 0, or 1 when a file could not be written.
int FileTypeList_apply(FileTypeList* list);
void FileTypeList_free(FileTypeList* list);

// Makes the browser the handler of "http" and "https" addresses (make 1) or
// gives them back to the handlers it replaced (make 0). 1 on success, 0 when
// a file could not be read or written.
int Host_setDefaultBrowser(int make, const char16_t* productName);

// The default handler (desktop id) of mimeType as the desktop sees it: the
// user's "mimeapps.list" first, then the system's; empty when none.
std::string Xdg_defaultHandler(const std::string& mimeType);

// The preferences sheet's services over the above.
const HostPrefsServices* Xdg_prefsServices();
