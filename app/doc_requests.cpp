// Document requests and the file hand-off: see doc_requests.h.
#include "app/doc_requests.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "app/app_documents.h"
#include "app/app_settings.h"
#include "app/app_util.h"
#include "app/bookmark_store.h"
#include "app/doc_set.h"
#include "app/doc_view.h"
#include "app/host_entry.h"
#include "app/pending_load.h"
#include "app/prompt_queue.h"
#include "engine/document/doc_nav.h"
#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/document/node_ref.h"
#include "engine/layout/focus.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/config.h"
#include "platform/error.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"
#include "runtime/event.h"
#include "runtime/rect.h"
#include "runtime/task.h"
#include "runtime/ustr.h"

namespace {

constexpr std::uint32_t k_userFlagConfirmInsecure = 0x1000;
constexpr std::uint32_t k_stringUnableToConnect = 275;
constexpr std::uint32_t k_stringConfirmTitle = 257;
constexpr std::uint32_t k_stringConfirmText = 258;
// Counted in characters after the clean-up and including the extension, so a longer name loses its
// end.
constexpr std::size_t k_maxTempName = 64;

std::uint32_t userFlags(const AppObject* app)
{
    return app->settings != nullptr ? app->settings->UserFlags : 0;
}

// Opens url in the frame that target names; 0 when it was opened.
ErrorNumber openInFrame(AppObject* app, Url* url, const NodeRef* target, Disposable* extra)
{
    Umo_Document* resolved = nullptr;
    Umo_Node* found = nullptr;
    const ErrorNumber got = NodeRef_resolve(target, &resolved, &found);
    // The owners take the results before the test, so node and document are given back on each
    // return, also when only one was found.
    const Umo_DocumentOpen document(resolved);
    const Umo_NodeRef node(found, Umo_NodeReleaser{resolved});
    // url and extra are given up here just as the load would take them. The caller can then drop
    // both pointers whatever the result.
    if (got != Err_none || document == nullptr || node == nullptr) {
        Url_destroy(url);
        Disposable_release(&extra);
        return Err_appNull;
    }
    Umo_Document* loaded = nullptr;
    return DocumentSet_loadIntoFrame(app->documents->set, document.get(), node.get(), &loaded, url, extra);
}

}  // namespace

// ---- Requests ----

int App_openRequest(AppObject* app, Url* url, const NodeRef* target, std::uint32_t flags, Disposable* extra,
                    std::int32_t* slotOut)
{
    // The slot stays -1 whatever becomes of the request; the result alone tells whether it was
    // opened: 0 for yes, 1 for no.
    if (slotOut != nullptr)
        *slotOut = -1;
    // url and extra belong to this function from the call on, so the early returns have to give
    // them up too.
    if (app == nullptr || app->documents == nullptr) {
        Url_destroy(url);
        Disposable_release(&extra);
        return 1;
    }
    (void)App_callHost(HostCode_documentRequestStart, nullptr, app);
    // The host is told and the notice set before the URL is looked at, so a request without a URL
    // gets this far as well.
    app->requestNotice = 1;
    if (url == nullptr) {
        Disposable_release(&extra);
        return 1;
    }
    AppDocuments* docs = app->documents;
    // The pending URL is cleared again on both ways out below; in the fragment jump this comes
    // before url is destroyed.
    DocumentSet_setPendingUrl(docs->set, url);
    const bool topLevel = target == nullptr || NodeRef_isKind(target, NodeRef_topLevel);
    int result = 1;
    // A fragment of the page shown: a jump, no load. Leaving the page keeps
    // where it was viewed in its history entry.
    if (const Url* frontUrl = AppDocuments_front(app) != nullptr ? DocumentSet_getUrl(docs->set, 0) : nullptr;
        frontUrl != nullptr) {
        // The fragment is left out of the comparison, so two places in one page count as the same
        // page. The same URL without a fragment is not a jump and goes on to be loaded again.
        if (Url_compare(frontUrl, url, UrlPart_scheme | UrlPart_authority | UrlPart_path | UrlPart_query) != 0) {
            (void)History_storeSlot(app, app->lists->history, 0, HistoryWhat_view);
        } else if (topLevel && url->fragment != nullptr && url->fragment[0] != 0) {
            App_goToFragment(app, url->fragment, url, 1);
            DocumentSet_setPendingUrl(docs->set, nullptr);
            Url_destroy(url);
            Disposable_release(&extra);
            return 0;
        }
    }
    if (topLevel)
        VersionPromptQueue_forget(app->lists->versionPrompts);
    int handled = 0;
    ErrorNumber err = app->engineEventsOwner != nullptr ? App_handOffFile(app->engineEventsOwner, url, &handled)
                                                        : Err_none;
    // Once handled is set, App_handOffFile has taken url, even if it then failed, so it must not
    // be destroyed again here. A file handed off leaves result at 1, since no document was opened.
    if (handled != 0 || err != Err_none) {
        if (handled == 0)
            Url_destroy(url);
        url = nullptr;
    } else if (App_confirmInsecure(app, url) == 0) {
        // declined: nothing more
    } else {
        bool go = true;
        // The answer starts at 1, so a host that leaves it alone allows the access.
        if (Vfs_isNetworkUrl(app->engine, url) != 0) {
            HostUrlRequest ask{url, 1};
            (void)App_callHost(HostCode_allowNetwork, &ask, app);
            // The host may have asked the app to quit during the call; the request then ends
            // without a message.
            if (app->events != nullptr && app->events->quit != 0) {
                go = false;
            } else if (ask.answer == 0) {
                App_showStringMessage(app, k_stringUnableToConnect);
                go = false;
            }
        }
        if (go) {
            if (topLevel) {
                // Only a top-level load clears the list of pending loads; a load into a frame
                // leaves it as it is.
                PendingLoad_clear(&docs->pending);
                Umo_Document* document = nullptr;
                err = App_openInView(app, url, flags, &document, extra);
                // The open has taken extra, and url too, whether or not it succeeds. Clearing the
                // pointers keeps the shared exit from releasing them a second time.
                extra = nullptr;
            } else {
                err = openInFrame(app, url, target, extra);
                extra = nullptr;
            }
            url = nullptr;  // the document set's now
            if (err != Err_none) {
                App_showStringMessage(app, AppString_notDisplayed);
            } else {
                // openPending is set for a top-level document unless the front one is the app's
                // own.
                if (topLevel) {
                    Umo_Document* front = AppDocuments_front(app);
                    if (front == nullptr || Umo_Document_isAppDocument(front) == 0)
                        app->openPending = 1;
                }
                app->runAgain = 1;
                result = 0;
            }
        }
    }
    // The shared exit. url is still set here only if nobody took it: the user declined, the host
    // refused the network, or the app is quitting.
    DocumentSet_setPendingUrl(docs->set, nullptr);
    Url_destroy(url);
    Disposable_release(&extra);
    return result;
}

int App_openRequestFwd(AppObject* app, Url* url, const NodeRef* target, std::uint32_t flags, Disposable* extra,
                       std::int32_t* slotOut)
{
    return App_openRequest(app, url, target, flags, extra, slotOut);
}

// Gives 1 to go on and 0 if the user declined. The question is put only when a secure page would
// be left for a URL that is not secure and the user's flag asks for it.
int App_confirmInsecure(AppObject* app, const Url* url)
{
    if (app == nullptr || url == nullptr || app->documents == nullptr || AppDocuments_front(app) == nullptr)
        return 1;
    if ((userFlags(app) & k_userFlagConfirmInsecure) == 0 || DocumentSet_isSecure(app->documents->set, 0) == 0 ||
        Vfs_isSecureNetworkUrl(app->engine, url) != 0)
        return 1;
    // Unanswered (a host without dialogs), the question is answered no.
    HostPromptRequest ask{1, App_string(app, k_stringConfirmTitle), App_string(app, k_stringConfirmText), nullptr, 0};
    (void)App_callHost(HostCode_question, &ask, app);
    return ask.result != 0 ? 1 : 0;
}

ErrorNumber App_openInView(AppObject* app, Url* url, std::uint32_t, Umo_Document** document, Disposable* extra)
{
    if (document != nullptr)
        *document = nullptr;
    ERR_TRY(AppDocuments_open(app, url, extra));
    // Reset after a successful open only, so the notice can appear again for the new document.
    app->memoryNoticeShown = 0;
    if (document != nullptr)
        *document = AppDocuments_front(app);
    // The history records the document once its title is known (its
    // updates done), load flag 1 or not: every page shown is visited.
    return Err_none;
}

void App_goToFragment(AppObject* app, const char16_t* fragment, const Url* url, int addToHistory)
{
    Umo_Document* front = AppDocuments_front(app);
    if (front == nullptr || fragment == nullptr)
        return;
    Umo_Node* node = nullptr;
    // A fragment that matches nothing does not scroll, but the URL and the history below are still
    // updated. The node found holds a reference, released once it has been measured.
    if (DocNav_findByIdOrName(front, &node, 0, fragment, 0) == Err_none && node != nullptr) {
        Rect rect{};
        if (Umo_Focus_measure(front, node, nullptr, &rect) == Err_none && app->documents->pane != nullptr)
            DocumentViewPane_showRect(app->documents->pane, &rect);
        Umo_Node_release(front, node);
    }
    if (addToHistory != 0 && url != nullptr) {
        // The URL is set before the history entry is added, because History_add is given only the
        // slot and not the URL.
        DocumentSet_setUrl(app->documents->set, 0, url);
        (void)History_add(app, app->lists->history, 0);
    }
    app->runAgain = 1;
}

// ---- File hand-off ----

ErrorNumber App_handOffFile(AppObject::EngineEventsOwner* owner, Url* url, int* handled)
{
    *handled = 0;
    AppObject* app = owner != nullptr ? owner->app : nullptr;
    // With handled left at 0, url stays the caller's.
    if (app == nullptr || app->hostCallback == nullptr || url == nullptr)
        return Err_none;
    // The answer starts at 0, so a host that does not know the question leaves the URL to be
    // opened here.
    HostUrlRequest ask{url, 0};
    app->hostCallback(HostCode_handleUrl, &ask);
    if (ask.answer == 0)
        return Err_none;
    *handled = 1;
    // There is one slot per owner, so a newer hand-off replaces a URL still waiting. The first
    // task to run takes the newest URL; the other finds the slot empty and ends as stopped.
    Url_destroy(owner->url);
    // The task empties this slot under the app lock. The lock is not taken here, so the caller has
    // to hold it.
    owner->url = url;
    Task* task = nullptr;
    // Counted before the submit, because the task may finish and count itself off before
    // Task_submit returns.
    app->handOffs.fetch_add(1);
    ErrorNumber err = Task_submit(
        app->engine, &task, 1, App_fileHandlerTask, owner,
        [](void* argument) {
            // The pool's last call for the task, whether it ran or was taken
            // out of the queue: the hand-off is over.
            auto* o = static_cast<AppObject::EngineEventsOwner*>(argument);
            o->app->handOffs.fetch_sub(1);
        },
        8192, "App_FileHandler");
    // The task was not accepted, so its end call is not relied on and the count is taken back
    // here. handled stays 1, which tells the caller that url is gone.
    if (err != Err_none) {
        app->handOffs.fetch_sub(1);
        Url_destroy(owner->url);
        owner->url = nullptr;
        return err;
    }
    if (PendingLoad_trackTask(&app->documents->pending, task) != Err_none)
        Task_release(task);  // runs all the same; its end finds no entry
    return Err_none;
}

void App_fileHandlerTask(void* argument)
{
    auto* owner = static_cast<AppObject::EngineEventsOwner*>(argument);
    AppObject* app = owner->app;
    // The lock covers just the taking of the URL. The copy below can last as long as a download
    // and runs without it.
    App_lock(app);
    Url* url = owner->url;  // taken whole: the slot is cleared
    owner->url = nullptr;
    App_unlock(app);
    Url* handed = nullptr;
    std::uint32_t isCopy = 0;
    // No URL: a later hand-off took its place before this task ran.
    ErrorNumber err = url == nullptr ? Err_stopped : Err_none;
    // A URL without a scheme is neither copied nor cloned; nothing is handed on, and
    // App_fileHandled then shows the message that it cannot be displayed.
    if (err == Err_none && (Url_partsPresent(url) & UrlPart_scheme) != 0) {
        // A local file can be given to the host where it is; anything else is first copied to the
        // temporary folder.
        if (Url_getScheme(url) != UrlScheme_file) {
            err = App_copyToTemp(app->engine, url, &handed);
            isCopy = 1;
        } else {
            handed = Url_clone(url);
            err = handed == nullptr ? Err_outOfMemory : Err_none;
        }
    }
    Url_destroy(url);
    App_fileHandled(handed, app, isCopy, err);
}

// Makes a file name from the last part of the URL's path; the caller frees it. The path "/docs/my
// file(1).pdf" gives "my_file_1_.pdf". Null means that the path could not be read or memory ran
// out.
char16_t* App_tempCopyName(const Url* url)
{
    char16_t* path = nullptr;
    if (url != nullptr && Url_getPart(url, UrlPart_path, &path) == 0)
        return nullptr;
    std::u16string name;
    if (path != nullptr) {
        const char16_t* start = path;
        // Both kinds of slash end a folder name, so the result holds no separator and stays within
        // the folder it is put in.
        for (const char16_t* p = path; *p != 0; ++p)
            if (*p == u'/' || *p == u'\\')
                start = p + 1;
        for (const char16_t* p = start; *p != 0 && name.size() < k_maxTempName; ++p) {
            const char16_t c = *p;
            const bool kept = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                              c == u'-' || c == u'_' || c == u'+' || c == u'.';
            if (c == u'.' && name.empty())
                continue;  // no hidden names, no "." or ".."
            name.push_back(kept ? c : u'_');
        }
        Heap_free(path);
    }
    // A path that ends in a slash, or whose last part is nothing but dots, leaves no name.
    if (name.empty())
        name = u"file";
    return UStr_dup(name.c_str());
}

namespace {

// The device's "Temp/Torvex" folder, made private (0700) and checked to be
// a folder of this user reached through no link; its descriptor, or -1.
int openPrivateTempFolder(EngineContext* ctx)
{
    Url* folderUrl = Url_create(u"file://localhost/Temp/Torvex");
    char16_t* wide = nullptr;
    ErrorNumber err = folderUrl != nullptr ? Vfs_localPath(ctx, folderUrl, &wide) : Err_outOfMemory;
    Url_destroy(folderUrl);
    if (err != Err_none || wide == nullptr)
        return -1;
    char* path = UStr_dupToNarrowN(wide, UStr_len(wide));
    Heap_free(wide);
    if (path == nullptr)
        return -1;
    // "Temp" and then "Torvex" below the device folder.
    std::string torvex(path);
    Heap_free(path);
    // Without this a trailing slash would make the cut below return the same folder and not its
    // parent, and "Temp" might not be there when "Torvex" is made.
    while (!torvex.empty() && torvex.back() == '/')
        torvex.pop_back();
    const std::string temp = torvex.substr(0, torvex.find_last_of('/'));
    // A folder that already exists is no error. For "Torvex" the checks on the open descriptor
    // decide whether it can be used.
    if (mkdir(temp.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    if (mkdir(torvex.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    // O_NOFOLLOW makes the open fail if the last part is a link. The checks and the later file
    // calls use this descriptor, so they concern the same folder even if the path changes
    // meanwhile.
    const int fd = open(torvex.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    // The folder must belong to the effective user. If group or others have access, it is taken
    // away: mode 0755 has 0055 in the masked bits and is set to 0700. If that fails, the folder is
    // not used.
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        ((st.st_mode & 0077) != 0 && fchmod(fd, 0700) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

ErrorNumber writeAll(int fd, const std::uint8_t* bytes, std::size_t length)
{
    while (length > 0) {
        // write may take fewer bytes than it is given, so the loop goes on with the rest.
        const ssize_t n = write(fd, bytes, length);
        // A signal came before anything was written: the same bytes are tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as a failure too, or the loop might never end.
        if (n <= 0)
            return Err_fileWrite;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return Err_none;
}

}  // namespace

// Copies what url names into the private folder and gives a file URL for the copy, which the
// caller owns. From the open on, a step runs only while err is clear, so all failures meet in one
// clean-up at the end.
ErrorNumber App_copyToTemp(EngineContext* ctx, const Url* url, Url** localUrl)
{
    if (localUrl == nullptr)
        return Err_appNull;
    *localUrl = nullptr;
    if (url == nullptr)
        return Err_appNull;
    char16_t* name = App_tempCopyName(url);
    if (name == nullptr)
        return Err_outOfMemory;
    std::u16string text = u"file://localhost/Temp/Torvex/";
    text += name;
    char* narrowName = UStr_dupToNarrowN(name, UStr_len(name));
    Heap_free(name);
    if (narrowName == nullptr)
        return Err_outOfMemory;
    std::int64_t limit = App_defaultHandOffLimit;
    if (ctx->config != nullptr)
        limit = PalConfig_getInt(ctx, ctx->config, nullptr, u"Torvex_maxHandOffCopy", App_defaultHandOffLimit);
    // A setting of zero or less means no limit.
    if (limit <= 0)
        limit = INT64_MAX;
    VfsHandle* source = nullptr;
    ErrorNumber err = Vfs_open(url, VfsOpen_read, &source, nullptr, ctx);
    // An HTTP error answer is the server's page about the error, never the
    // file asked for; a size announced past the limit ends the copy before
    // it starts.
    VfsAnswer answer{};
    if (err == Err_none && Vfs_control(source, VfsControl_status, &answer) == Err_none && answer.word != nullptr &&
        *answer.word >= 400)
        err = Err_appHandOffHttpError;
    if (err == Err_none && Vfs_control(source, VfsControl_size, &answer) == Err_none && answer.size != nullptr &&
        *answer.size > static_cast<std::uint64_t>(limit))
        err = Err_appHandOffTooLarge;
    int folder = err == Err_none ? openPrivateTempFolder(ctx) : -1;
    if (err == Err_none && folder < 0)
        err = Err_fileWrite;
    int out = -1;
    if (err == Err_none) {
        // Opened relative to the checked folder and readable by this user only. An earlier copy
        // with the same name is overwritten.
        out = openat(folder, narrowName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0)
            err = Err_fileWrite;
    }
    // Every window until the empty one that ends the data; a short window
    // is only what the stream had at hand.
    std::int64_t copied = 0;
    while (err == Err_none) {
        const std::uint8_t* window = nullptr;
        std::size_t length = 0;
        if ((err = Vfs_read(source, Vfs_maxWindow, &window, &length)) != Err_none)
            break;
        if (length == 0)
            break;
        copied += static_cast<std::int64_t>(length);
        // Counted as the data arrives, since a server need not announce a size or keep to it. The
        // test comes before the write, so the file does not grow past the limit; a file of exactly
        // the limit passes.
        if (copied > limit) {
            err = Err_appHandOffTooLarge;
            break;
        }
        err = writeAll(out, window, length);
        // The window is given back even if the write failed, and the write's error is the one
        // kept.
        const ErrorNumber consumed = Vfs_consume(source, length);
        if (err == Err_none)
            err = consumed;
    }
    // Closing can report a write that failed late, so it counts as a failure of the copy.
    if (out >= 0 && close(out) != 0 && err == Err_none)
        err = Err_fileWrite;
    // A partial copy is removed. This needs the folder's descriptor, which is why that is closed
    // afterwards.
    if (err != Err_none && out >= 0)
        (void)unlinkat(folder, narrowName, 0);
    if (folder >= 0)
        close(folder);
    Heap_free(narrowName);
    (void)Vfs_close(source);
    if (err != Err_none)
        return err;
    *localUrl = Url_create(text.c_str());
    return *localUrl != nullptr ? Err_none : Err_outOfMemory;
}

// The end of a hand-off, good or bad: takes the task off the pending list, shows a message where
// one is due, and passes the file to the host. url is owned here; null means that there is nothing
// to hand over.
void App_fileHandled(Url* url, AppObject* app, std::uint32_t isCopy, ErrorNumber failure)
{
    if (app == nullptr) {
        Url_destroy(url);
        return;
    }
    App_lock(app);
    PendingLoad_untrackTask(&app->documents->pending);
    // Other loads may still be pending, so the loading state ends only when the list is empty.
    if (app->documents->pending == nullptr) {
        App_stopLoading(app);
        app->runAgain = 1;
        App_wake(app);
    }
    // These two failures get their reason after the general message. Err_stopped gets no message,
    // because a newer hand-off has taken over or the task was stopped.
    if (url == nullptr && (failure == Err_appHandOffTooLarge || failure == Err_appHandOffHttpError)) {
        // Why, in words: the file was too large, or the server answered
        // with an error.
        const char* meaning = nullptr;
        (void)Error_describe(failure, nullptr, &meaning);
        AppTextPart parts[] = {{true, App_string(app, AppString_notDisplayed)}, {false, ": "}, {false, meaning}};
        char16_t* text = App_concatTexts(3, parts);
        App_showMessage(app, text);
        Heap_free(text);
    } else if (url == nullptr && failure != Err_stopped) {
        App_showStringMessage(app, AppString_notDisplayed);
    }
    // The lock is released before the host is called, so the app is not held up for as long as the
    // host takes.
    App_unlock(app);
    if (url != nullptr && app->hostCallback != nullptr) {
        HostUrlRequest done{url, isCopy};
        app->hostCallback(HostCode_fileHandedOff, &done);
    }
    // url goes right after the call, so the host has to copy whatever it wants to keep.
    Url_destroy(url);
}

// Cancels the running hand-offs and waits until none is left, so that afterwards no task still
// uses the app.
void App_endHandOffs(AppObject* app)
{
    if (app == nullptr || app->documents == nullptr)
        return;
    // The lock keeps the list steady during the walk and is released before the wait: the tasks
    // take it themselves to finish, and holding it would leave both sides waiting for ever. The
    // caller must not hold it either.
    App_lock(app);
    for (PendingLoad* e = app->documents->pending; e != nullptr; e = e->next)
        if (e->task != nullptr)
            (void)Task_cancel(e->task);
    App_unlock(app);
    // A cancelled copy ends at its next read; a queued one is taken out.
    while (app->handOffs.load() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
