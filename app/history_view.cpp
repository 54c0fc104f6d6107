// The bookmark and history views: rows built into a scroll pane, the
// selection through the rows' icons, opening, deleting, sorting and keys.
#include "app/history_view.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "app/app.h"
#include "app/app_documents.h"
#include "app/app_screen.h"
#include "app/app_util.h"
#include "app/view_switch.h"
#include "app/bookmark_store.h"
#include "app/controls/scroll_pane.h"
#include "app/controls/ui_button.h"
#include "app/controls/ui_icon.h"
#include "app/pen_input.h"
#include "app/ui/ui_image.h"
#include "app/ui/ui_node.h"
#include "app/ui/ui_scene.h"
#include "app/ui/ui_skin.h"
#include "net/url.h"
#include "platform/heap.h"
#include "platform/pal_time.h"
#include "runtime/ustr.h"

namespace {

// Turns a sorted bookmark list into a scroll pane of rows and carries taps, keys and button clicks
// back to that list. ListView_build is the centre: creation, a new sort mode and the refresh flag
// seen by ListView_tick all lead to it, and it drops the old pane and the selection before it
// makes new rows. A row's icon carries its entry's index in the list; a toggle stores that index
// in the record, and deletion looks the entry up by it. A null list pane marks a view whose build
// failed, which the tick answers by asking for the document view.
constexpr std::int32_t k_titleHeight = 34;
constexpr std::int32_t k_thumbnailColumn = 64;
// Least height a row takes in the spacing, so that a small thumbnail does not let the next row run
// into the three text lines, the last of which starts 28 below the row's top.
constexpr std::int32_t k_minRow = 37;
constexpr std::int32_t k_padlockSlot = 26;
constexpr std::int32_t k_deleteSlot = 66;
// Runs parallel to k_sortModes and to the ids in ListView_layoutSortButtons: one index picks the
// picture, the mode and the text of a button, so a change of order must be made in all three.
constexpr std::int32_t k_sortSlots[3] = {34, 36, 35};  // date, address, name
constexpr std::uint32_t k_sortModes[3] = {BookmarkSort_date, BookmarkSort_url, BookmarkSort_label};

struct BuiltIn {
    std::uint32_t id;
    const char16_t* text;
};
constexpr BuiltIn k_texts[] = {
    {ListViewString_bookmarks, u"Bookmarks"},          {ListViewString_history, u"History"},
    {ListViewString_deleteBookmark, u"Delete bookmark"}, {ListViewString_areYouSure, u"Are you sure?"},
    {ListViewString_sortByDate, u"Sort by date"},      {ListViewString_sortByUrl, u"Sort by URL"},
    {ListViewString_sortByName, u"Sort by name"},
};

// The host's text of id, else the view's own English one.
const char16_t* text(AppObject* app, std::uint32_t id)
{
    const char16_t* t = App_string(app, id);
    if (t != nullptr && *t != 0)
        return t;
    for (const BuiltIn& b : k_texts)
        if (b.id == id)
            return b.text;
    return u"";
}

std::int32_t scaled(const AppObject* app, std::int32_t v)
{
    App_scaleToScreenMean(app, &v);
    return v;
}

// The entries shown: all, or in the bookmark view those of the category.
bool shown(const ListViewRecord* view, const BookmarkEntry* e)
{
    return view->kind != AppView_bookmarks || view->category == 0 || e->category == view->category;
}

// Returns the height and hands the width out through the optional pointer; a null picture measures
// 0 by 0.
std::int32_t thumbnailSize(const UiElement* picture, std::int32_t* width)
{
    std::int32_t w = 0, h = 0;
    if (picture != nullptr)
        UiImage_getGeometry(UiImageElement_image(picture), &w, &h, nullptr, nullptr);
    if (width != nullptr)
        *width = w;
    return h;
}

// Keeps three places in step: the record's flag, the button (which the history view does not have)
// and the host, which is told on each call even when nothing changed.
void setDeleteState(AppObject* app, ListViewRecord* view, std::int32_t on)
{
    view->deleteEnabled = on != 0 ? 1 : 0;
    if (view->deleteButton != nullptr)
        (void)UiControl_setStateSimple(app, reinterpret_cast<UiControl*>(view->deleteButton),
                                       on != 0 ? UiControlState_normal : UiControlState_disabled);
    std::uintptr_t word = static_cast<std::uintptr_t>(view->deleteEnabled);
    (void)App_callHost(HostCode_deleteState, &word, app);
}

// A label of text at (x, y) in the pane's content, shortened with an
// ellipsis to fit before the right edge.
ErrorNumber addText(AppObject* app, ListViewRecord* view, const char16_t* t, std::int32_t points, std::int32_t x,
                    std::int32_t y)
{
    UiTextStyle style = view->textStyle;
    // Sizes are 16.16 fixed point: 8 points become 8 << 16 = 0x80000.
    style.size = points << 16;
    style.alignX = UiAlign_left;
    style.alignY = UiAlign_top;
    // A private copy, because the shortening takes the pointer's address and may put another text,
    // or null, in its place.
    char16_t* copy = UStr_dup(t != nullptr ? t : u"");
    if (copy == nullptr)
        return Err_outOfMemory;
    const std::uint32_t resolution = app->screen != nullptr ? app->screen->resolution : 96;
    UiText_ellipsize(resolution, &style, &copy, view->width - x, u"\u2026", UiEllipsis_end);
    // Null after shortening means that there is no text to show: the row goes without this label
    // and the build carries on.
    if (copy == nullptr)
        return Err_none;
    UiElement* label = UiLabel_create(app->uiRoot, copy, &style, nullptr);
    Heap_free(copy);
    if (label == nullptr)
        return Err_outOfMemory;
    ScrollPane_addElement(view->listPane, label, x, y);
    return Err_none;
}

void rowToggledThrough(UiControl* control, void* arg, std::int32_t on);

// One row: the thumbnail's icon as an item, then the three lines.
ErrorNumber addRow(AppObject* app, ListViewRecord* view, BookmarkEntry* e, std::int32_t index, std::int32_t top,
                   std::int32_t s, std::uintptr_t dateFormat, UiControl** icon)
{
    *icon = nullptr;
    // The row gets a clone, so the entry keeps its own thumbnail when the pane is released. A
    // missing thumbnail or a failed clone falls back to the skin's placeholder; without a skin
    // that ends as out of memory.
    UiElement* picture = e->thumbnail != nullptr ? UiImageElement_clone(e->thumbnail) : nullptr;
    if (picture == nullptr && app->skin != nullptr)
        (void)Skin_createSlotElement(app->skin, &picture, BookmarkSkin_noThumbnail, 0, nullptr);
    if (picture == nullptr)
        return Err_outOfMemory;
    std::int32_t w = 0;
    thumbnailSize(picture, &w);
    UiIcon* i = UiIcon_create(app, nullptr, picture, 1, 0, 0);
    if (i == nullptr)
        return Err_outOfMemory;
    UiIcon_setOnToggle(i, rowToggledThrough, reinterpret_cast<void*>(static_cast<std::intptr_t>(index)));
    (void)UiIcon_setShadow(i, 4);
    // Centres the picture in the 64 wide column: with s = 32 and a picture 48 wide, x is 32 + (64
    // - 48) / 2 = 40. The caller's icon pointer is set only once the pane has taken the item, so a
    // failure up to here leaves it null.
    ERR_TRY(ScrollPane_addItem(view->listPane, &i->control, s + (k_thumbnailColumn - w) / 2, top));
    *icon = &i->control;
    // Text starts right of the column and a scaled gap: 32 + 64 + 40 = 136 where the scale is one
    // to one.
    const std::int32_t textX = s + k_thumbnailColumn + scaled(app, 40);
    ERR_TRY(addText(app, view, e->label != nullptr ? e->label : u"", 8, textX, top));
    std::int32_t detailX = textX;
    // Stays 0 for an entry without an address or when the check fails, so the padlock appears only
    // on a positive answer.
    int secure = 0;
    if (e->url != nullptr)
        (void)App_isSecureUrl(app->engine, e->url, &secure);
    if (secure != 0 && app->skin != nullptr) {
        UiElement* padlock = nullptr;
        // The padlock is optional: if it cannot be made the row is still built, and the address
        // and date keep the title's left edge. With a padlock 10 wide they move right by 14.
        if (Skin_createSlotElement(app->skin, &padlock, k_padlockSlot, 0, nullptr) == Err_none) {
            std::int32_t pw = 0;
            Skin_slotSize(app->skin, k_padlockSlot, &pw, nullptr);
            ScrollPane_addElement(view->listPane, padlock, textX, top + 16);
            detailX += pw + 4;
        }
    }
    char16_t* address = ListView_addressText(app, e->url);
    char16_t* date = App_formatDate(app, e->date, dateFormat);
    // From here errors are collected instead of returned, because both texts have to be freed on
    // every path.
    ErrorNumber err = address == nullptr || date == nullptr ? Err_outOfMemory : Err_none;
    if (err == Err_none)
        err = addText(app, view, address, 6, detailX, top + 16);
    if (err == Err_none)
        err = addText(app, view, date, 6, detailX, top + 28);
    Heap_free(address);
    Heap_free(date);
    return err;
}

void releasePane(ListViewRecord* view)
{
    if (view->listPane != nullptr) {
        UiControl* c = &view->listPane->control;
        UiControl_release(&c);
        // ListView_tick and ListView_onKey read null as "no rows", so the pointer must not outlive
        // the pane.
        view->listPane = nullptr;
    }
}

void onDelete(UiControl*, void* arg, std::int32_t released)
{
    if (released != 0)
        ListView_deleteSelected(static_cast<AppObject*>(arg));
}

// The argument points into the view's own sortArgs, so the record has to live as long as its sort
// buttons.
void onSort(UiControl*, void* arg, std::int32_t released)
{
    auto* s = static_cast<ListViewSortArg*>(arg);
    if (released != 0)
        (void)ListView_setSortMode(s->app, s->view, s->mode);
}

// The icon's toggle: the index rides in the argument; the view is found
// through the application the control belongs to.
void rowToggled(UiControl* control, std::int32_t index, std::int32_t on)
{
    AppObject* app = control->application;
    ListViewRecord* view = ListView_current(app);
    if (view == nullptr)
        return;
    // Switching on only selects: it records the list index and enables deletion. Switching off is
    // what opens the entry.
    if (on != 0) {
        view->selected = index;
        setDeleteState(app, view, 1);
        return;
    }
    // A second tap on the selected row (or the action key) opens it.
    BookmarkEntry* e = BookmarkList_entryAt(view->list, static_cast<std::uint32_t>(index));
    // The address is cloned so that the load flag set below does not change the stored entry, and
    // so that the entry's reference can be given back at once.
    Url* url = e != nullptr && e->url != nullptr ? Url_clone(e->url) : nullptr;
    BookmarkEntry_release(&e);
    if (url == nullptr)
        return;
    Url_setLoadFlags(url, 1);
    // Only a request for the switch: currentView is left alone here, and previousView keeps the
    // list view that the document was opened from.
    if (app->currentView != AppView_document) {
        app->previousView = app->currentView;
        app->wantedView = AppView_document;
    }
    (void)AppDocuments_open(app, url, nullptr);
}

// The row icons' toggle; the argument is the row's index.
void rowToggledThrough(UiControl* control, void* arg, std::int32_t on)
{
    rowToggled(control, static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(arg)), on);
}

}  // namespace

// Goes by currentView, not wantedView, so during a requested switch the old view still answers.
// Null in the document view or before the lists exist.
ListViewRecord* ListView_current(AppObject* app)
{
    if (app == nullptr || app->lists == nullptr)
        return nullptr;
    if (app->currentView == AppView_bookmarks)
        return app->lists->bookmarkView;
    if (app->currentView == AppView_history)
        return app->lists->historyView;
    return nullptr;
}

// The scheme is shown for http and https only; other addresses appear as authority and path. Null
// is kept for failure, so a caller can tell it from an address with nothing to show, which yields
// the "Invalid URL" text.
char16_t* ListView_addressText(AppObject* app, const Url* url)
{
    const char16_t* invalid = App_string(app, AppString_invalidUrl);
    if (invalid == nullptr || *invalid == 0)
        invalid = u"Invalid URL";
    if (url == nullptr)
        return UStr_dup(invalid);
    char16_t* t = nullptr;
    const std::uint32_t scheme = Url_getScheme(url);
    if (scheme == UrlScheme_http || scheme == UrlScheme_https) {
        t = Url_toString(url, UrlPart_scheme | UrlPart_authority | UrlPart_path);
    } else if (scheme == UrlScheme_file) {
        char16_t* authority = nullptr;
        char16_t* path = nullptr;
        // The authority may already have been fetched when the path fails, so both are freed.
        if (Url_getPart(url, UrlPart_authority, &authority) == 0 || Url_getPart(url, UrlPart_path, &path) == 0) {
            Heap_free(authority);
            Heap_free(path);
            return nullptr;
        }
        // These names stand for this machine and are dropped, whatever their case: authority
        // LOCALHOST with path /docs/a.htm is shown as /docs/a.htm.
        const bool local = authority != nullptr && (UStr_compareNoCase(authority, u"localhost") == 0 ||
                                                    UStr_compareNoCase(authority, u"root") == 0 ||
                                                    UStr_compareNoCase(authority, u"home") == 0);
        const char16_t* shownAuthority = authority == nullptr || local ? u"" : authority;
        const AppTextPart parts[] = {{true, shownAuthority}, {true, path}};
        t = App_concatTexts(2, parts);
        Heap_free(authority);
        Heap_free(path);
    } else {
        t = Url_toString(url, UrlPart_authority | UrlPart_path);
    }
    if (t != nullptr && *t == 0) {
        Heap_free(t);
        return UStr_dup(invalid);
    }
    return t;
}

ErrorNumber ListView_create(AppObject* app, ListViewRecord** out, BookmarkList* list, std::uint32_t kind)
{
    if (app == nullptr || out == nullptr || list == nullptr)
        return Err_appNull;
    *out = nullptr;
    void* block = Heap_calloc(1, sizeof(ListViewRecord));
    if (block == nullptr)
        return Err_outOfMemory;
    // Value initialisation clears every pointer, so ListView_destroy can take down a view that
    // failed halfway.
    auto* view = new (block) ListViewRecord();
    view->kind = kind;
    view->list = list;
    // Zero would mean the first entry, so "none" has to be set explicitly in the cleared record.
    view->selected = -1;
    view->parent = app->elements[0];
    view->width = app->screenWidth;
    view->height = app->screenHeight;
    if (view->parent != nullptr) {
        std::int32_t x = 0, y = 0;
        UiElement_geometry(view->parent, &x, &y, &view->width, &view->height, nullptr, nullptr);
    }
    // A parent without a usable size would give an empty pane, so the screen's size stands in for
    // both dimensions.
    if (view->width <= 0 || view->height <= 0) {
        view->width = app->screenWidth;
        view->height = app->screenHeight;
    }
    AppScreen_defaultTextStyle(&view->textStyle, app);
    // 18 points in 16.16 fixed point (0x12 = 18). The centred alignment makes the title's position
    // below the middle of the text, not its corner; addText overrides both for the rows.
    view->textStyle.size = 0x120000;
    view->textStyle.alignX = UiAlign_centre;
    view->textStyle.alignY = UiAlign_middle;
    // The category is taken once, at creation; later builds keep using the record's value.
    if (kind == AppView_bookmarks)
        view->category = static_cast<std::int32_t>(app->selectedCategory);
    ErrorNumber err = Err_none;
    view->titlePane = UiElement_create(app->engine, view->parent, 0, 0);
    if (view->titlePane == nullptr)
        err = Err_outOfMemory;
    if (err == Err_none) {
        const GfxRect clip{0, 0, view->width, k_titleHeight};
        err = UiElement_setClip(view->titlePane, &clip);
    }
    if (err == Err_none) {
        view->titleLabel = UiLabel_create(
            app->uiRoot, text(app, kind == AppView_bookmarks ? ListViewString_bookmarks : ListViewString_history),
            &view->textStyle, view->titlePane);
        if (view->titleLabel == nullptr)
            err = Err_outOfMemory;
        else
            UiElement_setPosition(view->titleLabel, view->width / 2, k_titleHeight / 2);
    }
    if (err == Err_none)
        err = ListView_build(app, view);
    if (err != Err_none) {
        ListView_destroy(app, &view);
        return err;
    }
    *out = view;
    return Err_none;
}

// Clears the caller's pointer first, then releases the controls before the record, since the sort
// buttons' callbacks point into it. A null view is accepted, and so is one that was only partly
// built.
void ListView_destroy(AppObject* app, ListViewRecord** view)
{
    (void)app;
    if (view == nullptr || *view == nullptr)
        return;
    ListViewRecord* v = *view;
    *view = nullptr;
    for (UiButton*& b : v->sortButtons) {
        if (b != nullptr) {
            UiControl* c = reinterpret_cast<UiControl*>(b);
            UiControl_release(&c);
        }
    }
    if (v->deleteButton != nullptr) {
        UiControl* c = reinterpret_cast<UiControl*>(v->deleteButton);
        UiControl_release(&c);
    }
    releasePane(v);
    UiElement_release(&v->titleLabel);
    UiElement_release(&v->titlePane);
    v->~ListViewRecord();
    Heap_free(v);
}

// Safe to call again on a live view only in this order: old pane gone, selection reset, list
// sorted, then rows made. The delete button survives a rebuild, while the pane and its icons are
// always new.
ErrorNumber ListView_build(AppObject* app, ListViewRecord* view)
{
    if (app == nullptr || view == nullptr)
        return Err_appNull;
    releasePane(view);
    // The old index refers to a position in the former order and could name another entry after
    // sorting.
    view->selected = -1;
    if (view->kind == AppView_bookmarks && view->titleLabel != nullptr) {
        // Category 0 (all), or a category without a name, shows the general title. The history
        // title is set once in ListView_create.
        const char16_t* name = view->category != 0 ? BookmarkList_categoryName(view->list, view->category) : nullptr;
        ERR_TRY(UiLabel_setText(view->titleLabel, name != nullptr ? name : text(app, ListViewString_bookmarks)));
    }
    // Must come before the rows, because they store positions in the sorted list.
    BookmarkList_sort(view->list);
    const std::int32_t s = scaled(app, 32);
    const std::uintptr_t dateFormat = App_dateFormat(app);
    // Held across both passes, so the entries measured in the first are those built in the second.
    // Nothing in between may return early; failures go through err so that the unlock is reached.
    BookmarkList_lock(view->list);
    // The rows' tops, and the content's height.
    std::int32_t contentHeight = 0, top = s / 2, lastHeight = 0;
    bool any = false;
    for (std::uint32_t i = 0; i < view->list->count; ++i) {
        const BookmarkEntry* e = view->list->entries[i];
        if (!shown(view, e))
            continue;
        // A row starts below the previous one by that row's height, at least 37, plus the gap.
        // With s = 32 and thumbnails 48, 20 and 48 high the tops are 16, 16 + 48 + 32 = 96 and 96
        // + 37 + 32 = 165, and the content height is 165 + 16 + 48 = 229.
        if (any)
            top += std::max(lastHeight, k_minRow) + s;
        std::int32_t h = thumbnailSize(e->thumbnail, nullptr);
        // Without a thumbnail addRow shows the placeholder, so its slot height is what counts
        // here.
        if (e->thumbnail == nullptr && app->skin != nullptr)
            Skin_slotSize(app->skin, BookmarkSkin_noThumbnail, nullptr, &h);
        lastHeight = h;
        any = true;
    }
    if (any)
        contentHeight = top + s / 2 + lastHeight;
    const std::int32_t paneHeight = view->height - k_titleHeight;
    // The content is never lower than the pane, so a short or empty list still fills it.
    ScrollPaneSetup setup{ScrollPaneFlag_scrollable, 0, k_titleHeight, view->width, paneHeight, 0, 0, 1, 0, 0,
                        view->width, std::max(paneHeight, contentHeight), view->kind == AppView_bookmarks ? 1 : 0};
    view->listPane = ScrollPane_create(app, view->parent, &setup);
    ErrorNumber err = view->listPane == nullptr ? Err_outOfMemory : Err_none;
    if (err == Err_none) {
        UiControl_dropNodeRef(&view->listPane->control);
        ScrollPane_setPenDownCallback(view->listPane, ListView_onPenDown, view);
    }
    std::vector<UiControl*> icons;
    top = s / 2;
    lastHeight = 0;
    any = false;
    for (std::uint32_t i = 0; err == Err_none && i < view->list->count; ++i) {
        BookmarkEntry* e = view->list->entries[i];
        if (!shown(view, e))
            continue;
        if (any)
            top += std::max(lastHeight, k_minRow) + s;
        UiControl* icon = nullptr;
        // Passes the index in the whole list, not the number of the visible row: if a category
        // shows only entries 2 and 5, the second row carries 5, and lookups need no filter.
        err = addRow(app, view, e, static_cast<std::int32_t>(i), top, s, dateFormat, &icon);
        if (icon != nullptr) {
            icons.push_back(icon);
            // Measures the picture really placed, which is the placeholder when cloning the
            // thumbnail failed.
            lastHeight = thumbnailSize(reinterpret_cast<UiIcon*>(icon)->image, nullptr);
        }
        any = true;
    }
    BookmarkList_unlock(view->list);
    // A single row needs no group. A return of 0 from the grouping is the failure case.
    if (err == Err_none && icons.size() >= 2 && UiControl_makeGroup(static_cast<std::int32_t>(icons.size()), icons.data()) == 0)
        err = Err_outOfMemory;
    // Made once, on the first successful pass in the bookmark view; later builds find it and skip
    // this.
    if (err == Err_none && view->kind == AppView_bookmarks && view->deleteButton == nullptr && app->skin != nullptr) {
        std::int32_t w = 0, h = 0;
        Skin_slotSize(app->skin, k_deleteSlot, &w, &h);
        UiTextStyle style = view->textStyle;
        style.size = 8 << 16;
        UiElement* normal = Skin_createLabelledSlotElement(app->skin, k_deleteSlot, nullptr, 0,
                                                          text(app, ListViewString_deleteBookmark), &style);
        UiElement* focused = Skin_createLabelledSlotElement(app->skin, k_deleteSlot, nullptr, 1,
                                                           text(app, ListViewString_deleteBookmark), &style);
        if (normal == nullptr || focused == nullptr) {
            // One of the two pictures may exist although the other failed, and no button has taken
            // it over yet.
            UiElement_release(&normal);
            UiElement_release(&focused);
            err = Err_outOfMemory;
        } else {
            // The button's right edge ends one and a half widths from the view's right edge: for a
            // view 800 wide and w = 100, x is 800 - 150 - 100 = 550, so it spans 550 to 650. It
            // sits on the bottom edge.
            view->deleteButton = UiButton_create(app, view->parent, view->width - 3 * w / 2 - w, view->height - h,
                                                 nullptr, nullptr, normal, focused, 1);
            if (view->deleteButton == nullptr)
                err = Err_outOfMemory;
            else {
                UiControl_dropNodeRef(reinterpret_cast<UiControl*>(view->deleteButton));
                UiButton_setOnClick(view->deleteButton, onDelete, app);
            }
        }
    }
    if (err != Err_none) {
        releasePane(view);
        return err;
    }
    if (view->deleteButton != nullptr) {
        // The pane is newer than a button kept from an earlier build and would otherwise lie over
        // it.
        UiControl_bringToFront(reinterpret_cast<UiControl*>(view->deleteButton));
        (void)UiControl_setFocus(reinterpret_cast<UiControl*>(view->deleteButton), 0);
    }
    view->deleteFocused = 0;
    // The selection is gone, so deletion stays off until a row is toggled on or a key is handled.
    setDeleteState(app, view, 0);
    return Err_none;
}

// Does the rebuild that ListView_deleteSelected only requested; the one flag serves the history
// view as well. It is cleared only after a successful build, so a failed one leaves the request
// standing.
ErrorNumber ListView_tick(AppObject* app, ListViewRecord* view, AppTickRecord* record)
{
    if (app == nullptr || view == nullptr || record == nullptr)
        return Err_appNull;
    record->waitMode = 2;
    if (app->lists->bookmarkViewRefresh != 0) {
        ERR_TRY(ListView_build(app, view));
        app->lists->bookmarkViewRefresh = 0;
    }
    // Reached with no pane when a build outside the tick failed, such as one from a sort button,
    // whose click callback drops the error.
    if (view->listPane == nullptr) {
        app->wantedView = AppView_document;
        // The build failed: the memory box (a message without a text).
        App_showMessage(app, nullptr);
        record->waitMode = 0;
    }
    return Err_none;
}

// Turns deletion off but leaves the selected index as it is; a row's toggle or a key turns it on
// again. The application is found through the pane because the callback receives only the view.
void ListView_onPenDown(void* arg, std::int32_t)
{
    auto* view = static_cast<ListViewRecord*>(arg);
    if (view == nullptr)
        return;
    AppObject* app = view->listPane != nullptr ? view->listPane->control.application : nullptr;
    if (view->deleteButton != nullptr)
        (void)UiControl_setFocus(reinterpret_cast<UiControl*>(view->deleteButton), 0);
    view->deleteFocused = 0;
    if (app != nullptr)
        setDeleteState(app, view, 0);
}

void ListView_unfocus(AppObject* app, ListViewRecord* view)
{
    if (view == nullptr)
        return;
    if (view->listPane != nullptr)
        (void)UiControl_setFocus(&view->listPane->control, 0);
    setDeleteState(app, view, 0);
}

// Left and right move the focus between the rows and the delete button and are not passed on;
// other keys go to whichever of the two has the focus. Left from the rows, or right in a view
// without a button, drops the list's focus.
void ListView_onKey(AppObject* app, std::uint32_t key)
{
    ListViewRecord* view = ListView_current(app);
    if (view == nullptr || view->listPane == nullptr)
        return;
    const bool left = (key & KeyFlag_left) != 0, right = (key & KeyFlag_right) != 0;
    UiControl* pane = &view->listPane->control;
    UiControl* button = reinterpret_cast<UiControl*>(view->deleteButton);
    if (left && view->deleteFocused == 0) {
        ListView_unfocus(app, view);
        return;
    }
    if (right && button == nullptr) {
        ListView_unfocus(app, view);
        return;
    }
    // The button takes the focus only from a focused row, so that there is something to delete.
    if (right && view->deleteFocused == 0 && ScrollPane_focusedControl(view->listPane) != nullptr) {
        (void)UiControl_setFocus(button, 1);
        view->deleteFocused = 1;
        return;
    }
    if (left && view->deleteFocused != 0) {
        (void)UiControl_setFocus(button, 0);
        view->deleteFocused = 0;
        return;
    }
    // Right with the button already focused, or with no row focused, is swallowed.
    if (right)
        return;
    UiControl_sendKey(view->deleteFocused != 0 ? button : pane, key);
    // The key may have changed the selection, so the delete state is worked out afresh: an empty
    // list turns it off, bookmarks need a selected row, and history needs only one entry.
    std::int32_t on = 0;
    if (BookmarkList_count(view->list) != 0)
        on = view->kind == AppView_bookmarks ? (view->selected >= 0 ? 1 : 0) : 1;
    setDeleteState(app, view, on);
}

BookmarkEntry* ListView_selectedEntry(AppObject* app)
{
    ListViewRecord* view = ListView_current(app);
    if (view == nullptr || view->selected < 0)
        return nullptr;
    return BookmarkList_entryAt(view->list, static_cast<std::uint32_t>(view->selected));
}

// The reference from ListView_selectedEntry keeps the entry, and the id read from it, valid while
// it is taken out of the back and forward list and then out of its own list. It must be released
// on each way out.
void ListView_deleteSelected(AppObject* app)
{
    ListViewRecord* view = ListView_current(app);
    BookmarkEntry* e = ListView_selectedEntry(app);
    if (view == nullptr || e == nullptr) {
        BookmarkEntry_release(&e);
        return;
    }
    // Starts as yes, so history entries go without a question; for bookmarks the host's answer
    // replaces it, and only 1 deletes.
    std::int32_t yes = 1;
    if (view->kind == AppView_bookmarks) {
        HostPromptRequest request{1, text(app, ListViewString_deleteBookmark),
                                  text(app, ListViewString_areYouSure), nullptr, 1};
        (void)App_callHost(HostCode_question, &request, app);
        yes = static_cast<std::int32_t>(request.result);
    }
    if (yes == 1) {
        if (app->lists->backForward != nullptr)
            BackForward_removeEntry(app->lists->backForward, e);
        (void)BookmarkList_deleteEntry(app, view->list, e->id);
        // The rows are not rebuilt here, since this can run inside a control's callback; the next
        // tick does it.
        app->lists->bookmarkViewRefresh = 1;
    }
    BookmarkEntry_release(&e);
}

// Choosing the current mode again does nothing and so keeps the selection; a new mode rebuilds and
// clears it.
ErrorNumber ListView_setSortMode(AppObject* app, ListViewRecord* view, std::uint32_t mode)
{
    if (app == nullptr || view == nullptr)
        return Err_appNull;
    if (BookmarkList_sortMode(view->list) == mode)
        return Err_none;
    BookmarkList_setSortMode(view->list, mode);
    return ListView_build(app, view);
}

// May be called again after a size change: buttons that exist are only moved, and parent matters
// just for those still to be made. If one fails, the earlier ones stay in the view for the next
// call or for ListView_destroy.
ErrorNumber ListView_layoutSortButtons(AppObject* app, UiElement* parent, std::int32_t width, std::int32_t height,
                                       ListViewRecord* view)
{
    if (app == nullptr || view == nullptr || app->skin == nullptr)
        return Err_appNull;
    const std::uint32_t ids[3] = {ListViewString_sortByDate, ListViewString_sortByUrl, ListViewString_sortByName};
    UiControl* controls[3] = {};
    for (int i = 0; i < 3; ++i) {
        std::int32_t w = 0, h = 0;
        Skin_slotSize(app->skin, k_sortSlots[i], &w, &h);
        std::int32_t x, y;
        // A wide or square panel gets a row, a tall one a column, each button centred in its
        // third. In a panel 300 by 60 the middle button, 40 wide, gets x = 100 + (100 - 40) / 2 =
        // 130.
        if (width >= height) {
            x = width / 3 * i + (width / 3 - w) / 2;
            y = (height - h) / 2;
        } else {
            x = (width - w) / 2;
            y = height / 3 * i + (height / 3 - h) / 2;
        }
        if (view->sortButtons[i] == nullptr) {
            ERR_TRY(UiButton_createFromSlot(app, &view->sortButtons[i], parent, x, y, k_sortSlots[i], text(app, ids[i])));
            UiControl_dropNodeRef(reinterpret_cast<UiControl*>(view->sortButtons[i]));
            view->sortArgs[i] = {app, view, k_sortModes[i]};
            UiButton_setOnClick(view->sortButtons[i], onSort, &view->sortArgs[i]);
        } else {
            UiControl_move(reinterpret_cast<UiControl*>(view->sortButtons[i]), x, y);
        }
        controls[i] = reinterpret_cast<UiControl*>(view->sortButtons[i]);
    }
    return UiControl_makeGroup(3, controls) != 0 ? Err_none : Err_outOfMemory;
}
