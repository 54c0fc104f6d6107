// The folder view (view 2): the current folder's entries as large icons or
// as a list in a scrolled pane, under a bar of the folder's path components
// and an "Up folder" button; picking a folder enters it, picking a document
// opens it in the document view. Also the sort orders of the entries and
// the menu buttons of the toolbar's folder panel.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct AppObject;
struct AppTickRecord;
struct FolderEntry;
struct ScrollPane;
struct UiElement;

// "FileOrder" values; any other value sorts by name.
enum : std::int32_t {
    FolderOrder_name = 5,
    FolderOrder_date = 6,
    FolderOrder_type = 7,
    FolderOrder_size = 8,
};

// Layouts (the settings block's ExploreList).
enum : std::uint32_t {
    FolderLayout_largeIcons = 0,
    FolderLayout_list = 1,
};

// Sorts entries by order, ties broken by the name order: name (up entries,
// then directories, then names ignoring case), type (up entries, then
// directories, then the extension, names without one first), date
// (directories, then the date), size (the 64-bit size).
void FolderView_sort(FolderEntry* entries, std::uint32_t count, std::int32_t order);

// Makes the view on app (the up button, then a refresh); on failure
// nothing is left and the error comes back.
[[nodiscard]] ErrorNumber FolderView_create(AppObject* app);
// Releases the view; null app or view accepted.
void FolderView_destroy(AppObject* app);
// Lists the current folder again and rebuilds the list pane and the path
// bar. A folder that cannot be shown goes up one folder and gives its error.
[[nodiscard]] ErrorNumber FolderView_refresh(AppObject* app);
// Queues FolderView_refresh as a deferred call.
void App_refreshFolder(AppObject* app);
// The view's step: without a list pane, back to the document view with the
// message box; else the host hears of a finished refresh (code 48).
void FolderView_tick(AppObject* app, AppTickRecord* record);
// A key event word (arrow-class keys only) for the up button or the list.
void FolderView_sendKey(AppObject* app, std::uint32_t key);
// The four menu buttons of the toolbar's folder panel under parent.
[[nodiscard]] ErrorNumber FolderView_createMenuButtons(AppObject* app, UiElement* parent, std::int32_t width,
                                                       std::int32_t height);
// The number of entries the view shows (0 without a view).
std::uint32_t FolderView_entryCount(const AppObject* app);
// The scroll pane of the entries (null without a view).
ScrollPane* FolderView_listPane(const AppObject* app);
// The folder view does not take document events: 0.
int FolderView_wantsDocumentEvents();
// index >= 0 opens that entry; a negative index goes up that many folders.
[[nodiscard]] ErrorNumber FolderView_open(AppObject* app, std::int32_t index);
