// Script UI callbacks: see script_ui.h.
#include "app/script_ui.h"

#include "app/app.h"
#include "app/app_settings.h"
#include "app/bookmark_store.h"
#include "engine/document/node_events.h"
#include "engine/document/node_ref.h"
#include "net/url.h"
#include "platform/heap.h"
#include "runtime/ustr.h"
#include "script/dom/script_host.h"
#include "script/engine/runtime.h"

namespace {

// Answers what page scripts ask of the application: messages, questions, text entry, history
// look-ups and jumps, and script errors. Script_registerCallbacks hands the functions to the
// script host together with the application, which comes back as the user argument of each call.
// Questions go through one helper to the host callback, and answers are written into the request.
// A return of 1 generally means the request was dealt with, 0 that it was not.
constexpr std::uint32_t k_stringJavascript = 285;
constexpr std::uint32_t k_stringScriptMemory = 300;
constexpr std::uint32_t k_userFlagScriptMemory = 0x10000;

AppObject* appOf(void* user)
{
    return static_cast<AppObject*>(user);
}

// The prompt lives on the caller's stack and its result is read right after the return, so the
// host has to answer within the call. 0 means there is no host to ask, and nothing was changed.
std::intptr_t ask(AppObject* app, HostPromptRequest* prompt)
{
    if (app == nullptr || app->hostCallback == nullptr)
        return 0;
    app->hostCallback(HostCode_question, prompt);
    return 1;
}

// The whole address text of the back-forward list's entry delta places
// from the current one (0 the current page), or null.
char16_t* neighbourText(AppObject* app, std::int32_t delta)
{
    BackForwardList* list = app->lists != nullptr ? app->lists->backForward : nullptr;
    if (list == nullptr)
        return nullptr;
    // The script's thread is not the application's: the history's lock
    // keeps the list's nodes while they are read.
    BookmarkList* history = app->lists->history;
    BookmarkList_lock(history);
    // At the first entry a delta of -1 gives index -1, which is caught before the conversion to
    // unsigned.
    const std::int32_t at = BackForward_currentIndex(list) + delta;
    BookmarkEntry* entry = at >= 0 ? BackForward_at(list, static_cast<std::uint32_t>(at)) : nullptr;
    BookmarkList_unlock(history);
    // Read outside the lock: the reference held on the entry keeps it until the release below. The
    // text is passed to the caller.
    const Url* url = entry != nullptr ? BookmarkEntry_url(entry) : nullptr;
    char16_t* text = url != nullptr ? Url_toString(url, UrlPart_whole) : nullptr;
    BookmarkEntry_release(&entry);
    return text;
}

// The address belongs to a list entry that the callers release soon after, so the navigation is
// given a copy. When the copy fails, nothing happens.
void navigate(AppObject* app, const Url* url)
{
    Url* copy = Url_clone(url);
    if (copy != nullptr)
        Umo_navigate(app->engine, nullptr, copy, NodeRef_constant(NodeRef_topLevel), 1, nullptr);
}

}  // namespace

ErrorNumber Script_registerCallbacks(AppObject* app)
{
    if (app == nullptr)
        return Err_appNull;
    const ScriptUiCallbacks callbacks{Script_historyGo, Script_historyQuery, Script_alert, Script_confirm,
                                      nullptr,          Script_outOfMemory,  app};
    return ScriptHost_setUiCallbacks(app->engine, &callbacks);
}

std::intptr_t Script_alert(void* user, ScriptUiRequest* request, ScriptHost*)
{
    AppObject* app = appOf(user);
    if (request == nullptr || request->kind != ScriptUi_alert)
        return 0;
    // Without a title the alert is not shown and counts as unanswered.
    const char16_t* title = App_string(app, k_stringJavascript);
    if (title == nullptr || title[0] == 0)
        return 0;
    HostPromptRequest prompt{0, title, request->text != nullptr ? request->text : u"", nullptr, 0};
    return ask(app, &prompt);
}

std::intptr_t Script_confirm(void* user, ScriptUiRequest* request, ScriptHost*)
{
    AppObject* app = appOf(user);
    if (request == nullptr)
        return 0;
    const char16_t* text = request->text != nullptr ? request->text : u"";
    if (request->kind == ScriptUi_confirm) {
        HostPromptRequest prompt{1, nullptr, text, nullptr, 0};
        if (ask(app, &prompt) == 0)
            return 0;
        // Any non-zero result of the host becomes 1. Without a host the answer field is left
        // untouched.
        request->answer = prompt.result != 0 ? 1 : 0;
        return 1;
    }
    if (request->kind == ScriptUi_prompt) {
        // The dialog is given its own copy of the default text; the
        // request's stays the script host's to free.
        char16_t* value = request->defaultText != nullptr ? UStr_dup(request->defaultText) : nullptr;
        HostPromptRequest prompt{2, nullptr, text, value, 0};
        if (ask(app, &prompt) == 0) {
            // The prompt's value is used from here on, not the local pointer, since the host may
            // have put another text in its place.
            Heap_free(prompt.value);
            return 0;
        }
        if (prompt.result != 0) {
            request->answerText = prompt.value;  // the entered text, the script host's now
        } else {
            // Cancelled: the text is freed and the script gets null, yet the request counts as
            // answered.
            Heap_free(prompt.value);
            request->answerText = nullptr;
        }
        return 1;
    }
    return 0;
}

std::intptr_t Script_historyQuery(void* user, ScriptUiRequest* request, ScriptHost*)
{
    AppObject* app = appOf(user);
    if (app == nullptr || request == nullptr || app->lists == nullptr)
        return 0;
    switch (request->kind) {
    // The length counts the history list, while the three addresses below come from the
    // back-forward list.
    case ScriptUi_historyLength: request->answer = BookmarkList_count(app->lists->history); return 1;
    case ScriptUi_historyCurrent:
        request->answerText = neighbourText(app, 0);
        return 1;
    case ScriptUi_historyPrevious:
    case ScriptUi_historyNext:
        request->answerText = neighbourText(app, request->kind == ScriptUi_historyPrevious ? -1 : 1);
        // A missing neighbour is reported as 0, whereas the current page above gives 1 even with a
        // null text.
        return request->answerText != nullptr ? 1 : 0;
    default: return 0;
    }
}

std::intptr_t Script_historyGo(void* user, ScriptUiRequest* request, ScriptHost*)
{
    AppObject* app = appOf(user);
    if (app == nullptr || request == nullptr || app->lists == nullptr)
        return 0;
    BookmarkList* history = app->lists->history;
    if (request->kind == ScriptUi_historyStep) {
        // The step is used as a plain index into the history list, not as a distance from the
        // current page, so negative values have no meaning here.
        if (request->step < 0)
            return 0;
        BookmarkEntry* entry = BookmarkList_entryAt(history, static_cast<std::uint32_t>(request->step));
        const Url* url = entry != nullptr ? BookmarkEntry_url(entry) : nullptr;
        std::intptr_t answered = 0;
        if (url != nullptr) {
            char16_t* currentText = neighbourText(app, 0);
            Url* current = currentText != nullptr ? Url_create(currentText) : nullptr;
            Heap_free(currentText);
            // Only these parts are compared, so an entry that differs from the current page just
            // in its fragment counts as the same page: no navigation, and 0 is returned. If the
            // current address is unknown, the entry is opened.
            if (current == nullptr ||
                Url_compare(current, url, UrlPart_scheme | UrlPart_authority | UrlPart_path | UrlPart_query) != 0) {
                navigate(app, url);
                answered = 1;
            }
            Url_destroy(current);
        }
        BookmarkEntry_release(&entry);
        return answered;
    }
    if (request->kind == ScriptUi_historyFind) {
        if (request->text == nullptr)
            return 0;
        // Of the entries whose address holds the text, the one visited last.
        BookmarkEntry* best = nullptr;
        const std::uint32_t count = BookmarkList_count(history);
        for (std::uint32_t i = 0; i < count; ++i) {
            BookmarkEntry* entry = BookmarkList_entryAt(history, i);
            const Url* url = entry != nullptr ? BookmarkEntry_url(entry) : nullptr;
            char16_t* text = url != nullptr ? Url_toString(url, UrlPart_whole) : nullptr;
            const bool found = text != nullptr && UStr_find(text, request->text) != nullptr;
            Heap_free(text);
            // One reference is held at a time: a better entry replaces best, which is released
            // first, and the others are released at once. On equal dates the earlier index stays:
            // with dates 5, 9 and 9 the second entry is chosen.
            if (found && (best == nullptr || BookmarkEntry_date(entry) > BookmarkEntry_date(best))) {
                BookmarkEntry_release(&best);
                best = entry;
            } else {
                BookmarkEntry_release(&entry);
            }
        }
        if (best != nullptr && BookmarkEntry_url(best) != nullptr)
            navigate(app, BookmarkEntry_url(best));
        BookmarkEntry_release(&best);
        // Also 1 when no entry matched and nothing was opened.
        return 1;
    }
    return 0;
}

// Takes script errors of every number, not just lack of memory. The stopped script is handled
// first, so the user flag cannot silence that message.
std::intptr_t Script_outOfMemory(void* user, ScriptUiRequest* request, ScriptHost*)
{
    AppObject* app = appOf(user);
    if (app == nullptr || request == nullptr || request->kind != ScriptUi_scriptError)
        return 0;
    // A script stopped for running too long is always told of: the page
    // may no longer work as it should.
    if (request->errorNumber == ScriptUi_runawayStopped) {
        HostPromptRequest prompt{0, App_string(app, k_stringJavascript), request->text, nullptr, 0};
        (void)ask(app, &prompt);
        return 1;
    }
    const std::uint32_t flags = app->settings != nullptr ? app->settings->UserFlags : 0;
    // With the flag off, or without settings, every remaining error is taken as dealt with and
    // nothing is shown. With it on, errors other than lack of memory return 0.
    if ((flags & k_userFlagScriptMemory) == 0)
        return 1;
    // Only a script that ran out of memory is told of; other errors stay
    // the page's own.
    if (request->errorNumber != JsError_outOfMemory)
        return 0;
    const char16_t* title = App_string(app, k_stringJavascript);
    const char16_t* text = App_string(app, k_stringScriptMemory);
    HostPromptRequest prompt{0, title, text, nullptr, 0};
    (void)ask(app, &prompt);
    return 1;
}
