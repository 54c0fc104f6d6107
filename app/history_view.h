// The bookmark and history views: the entries of a bookmark list as a
// scrollable list of rows (thumbnail, title, address with a padlock for a
// secure one, date). A tap selects a row, a second tap or the action key
// opens its entry; the selected entry can be deleted; the list sorts by
// date, address or name. One code for both views; the kind tells them apart.
#pragma once

#include <cstdint>

#include "app/ui/ui_text.h"
#include "platform/error.h"

struct AppObject;
struct AppTickRecord;
struct BookmarkEntry;
struct BookmarkList;
struct ScrollPane;
struct UiButton;
struct UiElement;
struct Url;

// Resource texts of the views.
enum : std::uint32_t {
    ListViewString_bookmarks = 240,
    ListViewString_history = 241,
    ListViewString_deleteBookmark = 242,
    ListViewString_areYouSure = 243,
    ListViewString_sortByDate = 244,
    ListViewString_sortByUrl = 245,
    ListViewString_sortByName = 246,
};

// Host code telling the host whether a delete is possible now.
constexpr std::uint32_t HostCode_deleteState = 34;

struct ListViewRecord;
// What a sort button hands its click callback.
struct ListViewSortArg {
    AppObject* app;
    ListViewRecord* view;
    std::uint32_t mode;
};

struct ListViewRecord {
    std::uint32_t kind;  // AppView_bookmarks or AppView_history
    BookmarkList* list;
    std::int32_t width, height;
    UiTextStyle textStyle;  // the title's
    UiElement* parent;
    UiElement* titlePane;
    ScrollPane* listPane;
    UiButton* sortButtons[3];
    UiButton* deleteButton;
    std::int32_t deleteFocused;
    UiElement* titleLabel;
    std::int32_t category;  // bookmarks of this category, 0 all
    std::int32_t selected;  // index of the selected row, -1 none
    std::int32_t deleteEnabled;
    ListViewSortArg sortArgs[3];
};

// Makes the view of list (kind 3 bookmarks, 4 history) under the
// application's screen pane and builds its rows. On failure nothing is
// left: the build's error, or 1.
[[nodiscard]] ErrorNumber ListView_create(AppObject* app, ListViewRecord** view, BookmarkList* list,
                                          std::uint32_t kind);
// Releases the panes and buttons and frees the record; clears *view.
void ListView_destroy(AppObject* app, ListViewRecord** view);
// (Re)builds the rows in the list's order; a failure leaves no list pane.
[[nodiscard]] ErrorNumber ListView_build(AppObject* app, ListViewRecord* view);
// The view's step: rebuilds after a change of its list; without a list
// pane goes back to the document view.
[[nodiscard]] ErrorNumber ListView_tick(AppObject* app, ListViewRecord* view, AppTickRecord* record);
// An arrow-class key (the key word of the input queue) for the current view.
void ListView_onKey(AppObject* app, std::uint32_t key);
// A pen-down on the list: the delete button loses the focus.
void ListView_onPenDown(void* view, std::int32_t code);
void ListView_unfocus(AppObject* app, ListViewRecord* view);
// Deletes the selected entry after asking (bookmarks only).
void ListView_deleteSelected(AppObject* app);
// Sorts by mode (0 name, 1 address, 2 date) and rebuilds.
[[nodiscard]] ErrorNumber ListView_setSortMode(AppObject* app, ListViewRecord* view, std::uint32_t mode);
// The three sort buttons in parent (the toolbar's panel) of width x height.
[[nodiscard]] ErrorNumber ListView_layoutSortButtons(AppObject* app, UiElement* parent, std::int32_t width,
                                                     std::int32_t height, ListViewRecord* view);
// The selected row's entry with a new reference, or null.
BookmarkEntry* ListView_selectedEntry(AppObject* app);
// The text shown for an address (a new text the caller frees); "Invalid
// URL" when nothing is left; null out of memory.
char16_t* ListView_addressText(AppObject* app, const Url* url);
// The open list view of the current view, or null.
ListViewRecord* ListView_current(AppObject* app);
