// View switching and navigation commands: see view_switch.h.
#include "app/view_switch.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app/app.h"
#include "app/app_documents.h"
#include "app/app_screen.h"
#include "app/app_settings.h"
#include "app/app_util.h"
#include "app/bookmark_store.h"
#include "app/doc_set.h"
#include "app/folder_view.h"
#include "app/history_view.h"
#include "app/pending_load.h"
#include "app/toolbar.h"
#include "app/ui/ui_scene.h"
#include "engine/dispman/dispman.h"
#include "engine/document/node_events.h"
#include "engine/document/node_ref.h"
#include "net/url.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/pal_file.h"
#include "runtime/ustr.h"
#include "platform/pal_time.h"

namespace {

constexpr std::uint32_t k_stringNoDocument = 223;
constexpr std::uint32_t k_stringCannotUpdateBookmarks = 224;
constexpr std::uint32_t k_stringTooManyBookmarks = 267;
constexpr std::int32_t k_reloadEntry = 5;  // the toolbar's Reload entry

// Closes the view now current.
void closeView(AppObject* app)
{
    // currentView still names the old view here: App_rotate changes it only after App_openView has
    // succeeded.
    switch (app->currentView) {
    case AppView_document:
        // The chrome lives as long as the application (its pane shows the
        // document under every view); only its panel's controls go.
        Toolbar_setEntryEnabled(app, k_reloadEntry, 0);
        break;
    case AppView_folder:
        Toolbar_setEntryEnabled(app, k_reloadEntry, 0);
        FolderView_destroy(app);
        break;
    case AppView_bookmarks: ListView_destroy(app, &app->lists->bookmarkView); break;
    case AppView_history: ListView_destroy(app, &app->lists->historyView); break;
    default: break;
    }
}

// Any UTF-16 unit above 0x7F fails the text, so both halves of a surrogate pair do too; an empty
// text passes.
bool allAscii(const char16_t* text)
{
    for (; *text != 0; ++text)
        if (*text > 0x7F)
            return false;
    return true;
}

// An address that is the path of a file: absolute ("/home/me/doc.pdf") or
// under the home folder ("~/doc.pdf", "~"), blanks around it ignored. Its
// file URL, as the command line makes one, or null for any other address.
Url* pathAddress(const char16_t* text)
{
    while (*text == u' ' || *text == u'\t')
        ++text;
    std::u16string path(text);
    while (!path.empty() && (path.back() == u' ' || path.back() == u'\t'))
        path.pop_back();
    if (path.empty())
        return nullptr;
    // Only "~" alone or "~/" stands for the home folder. "~bob/doc.pdf" stays as it is, fails the
    // leading slash test below and gives null.
    if (path[0] == u'~' && (path.size() == 1 || path[1] == u'/')) {
        const char* home = Pal_getenv("HOME");
        if (home == nullptr || home[0] == 0)
            return nullptr;
        char16_t* wide = PalFile_nameToUtf16(home, std::strlen(home));
        if (wide == nullptr)
            return nullptr;
        // substr(1) drops the tilde and keeps the slash: with HOME "/home/me", "~/doc.pdf" becomes
        // "/home/me/doc.pdf" and "~" becomes "/home/me". The string has its own copy, so wide can
        // be freed next.
        path = std::u16string(wide) + path.substr(1);
        Heap_free(wide);
    }
    // Tested after the tilde is replaced, so a HOME that is not absolute gives null as well.
    if (path[0] != u'/')
        return nullptr;
    char16_t* urlText = App_localPathToUrl(path.c_str(), App_rootHome);
    Url* url = urlText != nullptr ? Url_create(urlText) : nullptr;
    Heap_free(urlText);
    return url;
}

}  // namespace

Url* App_urlOfTypedText(const char16_t* text)
{
    if (text == nullptr)
        return nullptr;
    // Null covers both a text that is no path and a path that could not be turned into a URL (no
    // HOME, no memory); either way the text gets a second reading as user text.
    Url* url = pathAddress(text);
    return url != nullptr ? url : Url_createFromUserText(text);
}

namespace {

void navigateTop(AppObject* app, Url* url, std::uint32_t flags)
{
    // The URL goes with the call: callers destroy it only on the paths that do not navigate, and
    // must not touch it afterwards.
    Umo_navigate(app->engine, nullptr, url, NodeRef_constant(NodeRef_topLevel), flags, nullptr);
}

}  // namespace

// Opens the view but leaves currentView alone; the caller sets it once this returns Err_none.
// closeView undoes what is done here, so a new view needs a case in both.
ErrorNumber App_openView(AppObject* app, std::uint32_t view)
{
    switch (view) {
    case AppView_document:
        Toolbar_setEntryEnabled(app, k_reloadEntry, 1);
        // The document view is not created here, only requested through this flag, so this case
        // cannot fail.
        app->lists->viewModeRequest = 1;
        return Err_none;
    case AppView_folder:
        Toolbar_setEntryEnabled(app, k_reloadEntry, 1);
        return FolderView_create(app);
    case AppView_bookmarks:
        return ListView_create(app, &app->lists->bookmarkView, app->lists->bookmarks, AppView_bookmarks);
    // The history is expired before the list view is created over it. The result of expiring is
    // ignored, so a failure there does not keep the view from opening.
    case AppView_history:
        (void)History_expire(app, 0);
        return ListView_create(app, &app->lists->historyView, app->lists->history, AppView_history);
    default: return Err_appBadArgument;
    }
}

void App_scaleFrontZoom(AppObject* app, std::int32_t oldWidth, std::int32_t newWidth)
{
    DocumentSet* set = app != nullptr && app->documents != nullptr ? app->documents->set : nullptr;
    // A width of 0 or less must stop here because oldWidth is the divisor below.
    if (set == nullptr || DocumentSet_getDocument(set, 0) == nullptr || oldWidth <= 0 || newWidth == oldWidth)
        return;
    // The zoom grows with the screen: 30000 on a width going from 600 to 800 becomes 40000, before
    // the clamp to the allowed range.
    const std::int32_t zoom = DocUnits_mulDiv(DocumentSet_getZoom(set, 0), newWidth, oldWidth);
    DocumentSet_zoom(set, 0, std::clamp(zoom, k_zoomMinimum, k_zoomMaximum), 0, 0, DocRequest_finalTwice);
}

// Runs in a fixed order: close the old view, turn the screen if asked, lay out the toolbar, open
// the wanted view or fall back to the document, then bring the request fields in line with what
// was reached.
ErrorNumber App_rotate(AppObject* app, std::int32_t resized)
{
    if (app == nullptr || app->lists == nullptr)
        return Err_appNull;
    // Read before it is cleared: App_onMemoryBoxOk leaves retryView set, which marks the next
    // switch as the retry. If history fails for memory, OK asks for it again; a second failure
    // finds isRetry true and arms nothing, so the box cannot loop.
    const bool isRetry = app->retryView != AppView_none;
    app->retryView = AppView_none;
    closeView(app);
    ErrorNumber kept = Err_none;
    if (app->landscape != app->wantedLandscape) {
        std::int32_t done = 0;
        // Taken before the rotation, because App_scaleFrontZoom needs the old width beside the new
        // one.
        const std::int32_t oldWidth = app->screenWidth;
        kept = AppScreen_rotate(app, app->wantedLandscape != 0 ? 1 : 0, &done);
        // done, not the error, tells whether the screen turned. If it did not, the wish is dropped
        // so that the next switch does not try the rotation again.
        if (done == 0) {
            app->wantedLandscape = app->landscape;
        } else {
            app->landscape = app->wantedLandscape;
            // The toolbar is laid out for the new screen; the front document
            // keeps its width on the screen.
            Toolbar_rebuild(app);
            App_scaleFrontZoom(app, oldWidth, app->screenWidth);
            PalConfig_setInt(app->engine, app->config, nullptr, u"screen orientation",
                             static_cast<std::int32_t>(app->landscape));
        }
    }
    // A resized screen gets its toolbar laid out again. The document view
    // takes its new size from the screen's resize.
    if (resized != 0)
        Toolbar_rebuild(app);
    const std::uint32_t wanted = app->wantedView;
    // Holds the rotation's error only. A view that was replaced by the document view is reported
    // to the user below and not returned.
    ErrorNumber result = kept;
    ErrorNumber err = App_openView(app, wanted);
    if (err == Err_none) {
        app->currentView = wanted;
    } else {
        // The document view is itself the fallback, so its failure has nothing left to try and
        // goes to the caller.
        if (wanted == AppView_document)
            return err;
        if (ErrorNumber fallback = App_openView(app, AppView_document); fallback != Err_none)
            return fallback;
        app->currentView = AppView_document;
        if (err == Err_outOfMemory && !isRetry)
            app->retryView = wanted;
        App_showInternalError(app, err);
    }
    app->rotateRequest = 0;
    Toolbar_showPanel(app, 0);
    // After a fallback this drops the request for the view that failed; otherwise the two fields
    // would still differ.
    app->wantedView = app->currentView;
    if (app->screen != nullptr)
        app->screen->forceFullRepaint = 1;
    // The host gets the address of a copy, so writing through it cannot change currentView.
    std::uint32_t view = app->currentView;
    (void)App_callHost(HostCode_viewSwitched, &view, app);
    return result;
}

// From another view this only asks for the document view. When the document view is already
// showing, it also asks for fit to width and toggles the layout mode.
void App_onDocumentViewRequest(AppObject* app)
{
    app->events->layoutToggleRequest = 0;
    app->wantedView = AppView_document;
    if (app->currentView == AppView_document && app->documents != nullptr) {
        Umo_Document* front = AppDocuments_front(app);
        PendingLoad_setValue(front, PendingValue_fitWidth, &app->documents->pending);
        app->lists->toolbarStateRequest = 1;
        DocumentLayout* layout = app->documents->layout;
        const std::uint32_t mode = DocumentLayout_getMode(layout);
        (void)DocumentLayout_setMode(layout, mode != 0 ? 0 : 1);
        // The mode is read back because the layout may not have taken the change; in that case the
        // front document gets the fitted request instead.
        if (DocumentLayout_getMode(layout) == mode)
            PendingLoad_setValue(front, PendingValue_fitted, &app->documents->pending);
    }
    app->lists->viewModeRequest = 1;
}

std::uintptr_t App_dateFormat(AppObject* app)
{
    // Stays 0, the system's format, when the host sets nothing.
    std::uintptr_t word = 0;
    (void)App_callHost(HostCode_dateFormat, &word, app);
    return word;
}

char16_t* App_formatDate(AppObject* app, std::int64_t seconds, std::uintptr_t word)
{
    // Indexed by the host's word, so the order of the entries must stay.
    static const char* const k_formats[4] = {"%x %H:%M", "%d/%m/%Y  %H:%M", "%m/%d/%y  %H:%M", "%Y-%m-%d  %H:%M"};
    PalTm tm{};
    char buffer[128];
    // The tests run left to right: the word is checked before it is used as an index, and tm is
    // filled before it is formatted. strftime gives 0 when the text does not fit the buffer, which
    // ends in the invalid date text.
    if (word < 4 && PalTime_localTime(seconds, &tm) && PalTime_strftime(buffer, sizeof buffer, k_formats[word], &tm) != 0)
        return UStr_dupNarrow(buffer);
    const char16_t* invalid = App_string(app, AppString_invalidDate);
    return UStr_dup(invalid != nullptr ? invalid : u"");
}

void App_goToAddress(AppObject* app, std::uint32_t flag2, std::uint32_t flag4)
{
    if (app == nullptr || app->hostCallback == nullptr)
        return;
    HostAddressRequest ask{App_string(app, AppString_goToAddress), App_currentUrlText(app)};
    (void)App_callHost(HostCode_goToAddress, &ask, app);
    // No text means no address was given, and nothing changes. From here on the text belongs to
    // this function, and each path frees it.
    if (ask.text == nullptr)
        return;
    Url* url = App_urlOfTypedText(ask.text);
    if (url == nullptr) {
        Heap_free(ask.text);
        App_showMessage(app, nullptr);
        return;
    }
    // Characters beyond ASCII are accepted only for files, so "/home/me/é.pdf" passes while a web
    // address with é is refused. The typed text is tested, not the URL made from it.
    if (Url_getScheme(url) != UrlScheme_file && !allAscii(ask.text)) {
        App_showStringMessage(app, AppString_invalidUrl);
        Url_destroy(url);
    } else if (ask.text[0] != 0) {
        // Bit 1 is set in every case: flag2 alone gives 3, flag4 alone 5, both 7.
        navigateTop(app, url, 1 | (flag2 != 0 ? 2u : 0u) | (flag4 != 0 ? 4u : 0u));
        if (AppDocuments_front(app) != nullptr && app->currentView != AppView_document)
            app->wantedView = AppView_document;
    } else {
        Url_destroy(url);
    }
    Heap_free(ask.text);
}

int App_goBackOrForward(AppObject* app, int forward)
{
    BackForwardList* list = app != nullptr && app->lists != nullptr ? app->lists->backForward : nullptr;
    if (list == nullptr)
        return 0;
    // Page scripts read the list under the history's lock.
    BookmarkList_lock(app->lists->history);
    // The entry is used after the unlock and must be given back with BookmarkEntry_release.
    // Finding it and moving the position happen under one lock, so the two agree.
    BookmarkEntry* entry = forward != 0 ? BackForward_next(list) : BackForward_previous(list);
    if (entry != nullptr)
        (void)BackForward_move(list, forward != 0 ? 1 : -1);
    BookmarkList_unlock(app->lists->history);
    if (entry == nullptr)
        return 0;
    // Cloned because the navigation takes its URL, while the entry keeps its own and is released
    // below.
    Url* url = BookmarkEntry_url(entry) != nullptr ? Url_clone(BookmarkEntry_url(entry)) : nullptr;
    if (url != nullptr)
        navigateTop(app, url, 1);
    BookmarkEntry_release(&entry);
    if (app->currentView != AppView_document) {
        app->previousView = app->currentView;
        app->wantedView = AppView_document;
    }
    return 1;
}

// ---- Bookmarks ----

void App_onBookmarkRequest(AppObject* app)
{
    AppLists* lists = app->lists;
    if (app->currentView == AppView_bookmarks && lists->bookmarkView != nullptr)
        ListView_unfocus(app, lists->bookmarkView);
    const std::int32_t limit = app->settings != nullptr ? app->settings->bookmarkLimit : 0;
    // A limit of 0 means none. With a limit of 100, the 99th entry in the list still leaves room
    // for one more; at 100 the request is refused.
    if (limit != 0 && BookmarkList_count(lists->bookmarks) >= static_cast<std::uint32_t>(limit)) {
        App_showStringMessage(app, k_stringTooManyBookmarks);
        return;
    }
    // Remembered to tell later whether an entry was added. If it was 12 and is 13 after a failed
    // save, the new entry has id 12, which is 13 - 1, and is removed.
    const std::uint32_t nextId = BookmarkList_nextId(lists->bookmarks);
    ErrorNumber err = App_editBookmark(app);
    if (err == Err_none)
        return;
    // The entry this request added, if it did, goes again.
    if (BookmarkList_nextId(lists->bookmarks) != nextId)
        (void)BookmarkList_removeById(app, lists->bookmarks, BookmarkList_nextId(lists->bookmarks) - 1);
    if (err == Err_outOfMemory)
        App_showMessage(app, nullptr);
    else
        App_showStringMessage(app, k_stringCannotUpdateBookmarks);
}

ErrorNumber App_editBookmark(AppObject* app)
{
    // Returns Err_none because the user has been told already; an error would make
    // App_onBookmarkRequest show a second message.
    if (AppDocuments_front(app) == nullptr) {
        App_showStringMessage(app, k_stringNoDocument);
        return Err_none;
    }
    HostTextRequest ask{App_currentTitle(app)};
    (void)App_callHost(HostCode_bookmarkTitle, &ask, app);
    if (ask.text == nullptr)
        return Err_none;
    ErrorNumber err = App_addBookmark(app, ask.text, static_cast<std::int32_t>(app->selectedCategory));
    Heap_free(ask.text);
    if (err == Err_none) {
        // The host hears of the bookmark only once it is saved. When saving fails, the entry is
        // still in the list, and App_onBookmarkRequest takes it out.
        err = BookmarkList_save(app, app->lists->bookmarks);
        if (err == Err_none)
            (void)App_callHost(HostCode_bookmarkAdded, nullptr, app);
    }
    return err;
}

ErrorNumber App_addBookmark(AppObject* app, const char16_t* label, std::int32_t category)
{
    const Url* url = app->documents != nullptr ? DocumentSet_getUrl(app->documents->set, 0) : nullptr;
    if (url == nullptr)
        return Err_outOfMemory;
    // The front page's picture (framed; the type icon when it has none)
    // becomes the entry's thumbnail; the entry keeps a copy of its own.
    const DocThumbnailRequest request{DocThumb_typeIcon | DocThumb_frame, 0, 0, k_entryThumbnailRule};
    // An entry without a picture is still a bookmark: the bookmark view shows
    // the unknown-type icon for it.
    UiElement* thumbnail = nullptr;
    (void)DocumentSet_pageThumbnail(app->skin, app->documents->set, &request, &thumbnail);
    // The error is held until the thumbnail is released, so that the failing path gives it up too.
    const ErrorNumber err =
        BookmarkList_add(app, app->lists->bookmarks, nullptr, url, label, thumbnail, category, 0);
    UiElement_release(&thumbnail);
    ERR_TRY(err);
    // Kept for the next App_editBookmark, which files its bookmark under the same category.
    app->selectedCategory = static_cast<std::uint32_t>(category);
    app->lists->bookmarkViewRefresh = 1;
    App_wake(app);
    return Err_none;
}

// ---- The memory box ----

void App_freeMemory(AppObject* app)
{
    AppDocuments_closeFront(app);
    // What the page-buffer display still had to draw goes too; the request
    // is served in order after the repaints the close queued.
    DispmanDisplay* display = app->documents != nullptr ? app->documents->display : nullptr;
    // Without a display from the documents, the screen's own is cleared.
    if (display == nullptr && app->screen != nullptr)
        display = app->screen->display;
    if (display != nullptr)
        (void)Dispman_clearDisplayPending(app->engine, display);
}

void App_onMemoryBoxOk(AppObject* app)
{
    if (app == nullptr)
        return;
    // Memory is freed before the view is asked for again, so that the retry has a better chance.
    App_freeMemory(app);
    if (app->events != nullptr)
        app->events->trimRequest = 1;
    if (app->documents != nullptr)
        PendingLoad_cancelAll(&app->documents->pending, 0);
    if (app->retryView != AppView_none) {
        // retryView stays set on purpose: App_rotate reads it to know that this switch is the
        // retry.
        app->wantedView = app->retryView;
        App_wake(app);
    }
}

void App_onMemoryBoxCancel(AppObject* app)
{
    // With this cleared, a later switch counts as a first try and can arm a retry again.
    if (app != nullptr)
        app->retryView = AppView_none;
}
