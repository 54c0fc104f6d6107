// The fixture of the script tests: a started engine whose pages load
// through the HTML loader with the script host installed, a recording
// stand-in of the application's dialogs, a runaway clock and engine time
// the test moves, and the navigation requests scripts post.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/engine_events.h"
#include "engine/document/node.h"
#include "engine/document/node_events.h"
#include "engine/engine.h"
#include "html/html_load.h"
#include "net/url.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"
#include "platform/ui_loop.h"
#include "runtime/event.h"
#include "runtime/timer.h"
#include "script/dom/dom_window.h"
#include "script/dom/script_context.h"
#include "script/dom/script_host.h"
#include "script/dom/script_timer.h"
#include "script/engine/class_api.h"
#include "script/engine/module_tables.h"
#include "script/engine/runtime.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/temp_folders.h"

namespace scripttest {

inline std::string narrow(const char16_t* text)
{
    std::string out;
    for (std::size_t i = 0; text != nullptr && text[i] != 0; ++i)
        out += text[i] < 128 ? static_cast<char>(text[i]) : '?';
    return out;
}

inline std::u16string widen(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// ---- The application's stand-in: records every dialog ----

struct Recorder {
    std::mutex lock;
    std::vector<std::string> seen;  // "alert:TEXT", "confirm:TEXT", "prompt:TEXT|DEFAULT", "error:LINE:NUMBER"
    std::intptr_t confirmAnswer = 1;
    const char16_t* promptAnswer = u"typed";
    // Called inside an alert, on the script's thread, while it holds the lock.
    std::function<void()> duringAlert;

    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> out;
        out.swap(seen);
        return out;
    }
    void add(std::string s)
    {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(std::move(s));
    }
};

inline std::intptr_t onAlert(void* user, ScriptUiRequest* r, ScriptHost*)
{
    auto* rec = static_cast<Recorder*>(user);
    rec->add("alert:" + narrow(r->text));
    if (rec->duringAlert)
        rec->duringAlert();
    return 1;
}

inline std::intptr_t onConfirmPrompt(void* user, ScriptUiRequest* r, ScriptHost*)
{
    auto* rec = static_cast<Recorder*>(user);
    if (r->kind == ScriptUi_confirm) {
        rec->add("confirm:" + narrow(r->text));
        r->answer = rec->confirmAnswer;
        return 1;
    }
    rec->add("prompt:" + narrow(r->text) + "|" + (r->defaultText != nullptr ? narrow(r->defaultText) : "none"));
    if (rec->promptAnswer == nullptr)
        return 0;
    std::size_t n = std::char_traits<char16_t>::length(rec->promptAnswer);
    r->answerText = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
    std::char_traits<char16_t>::copy(r->answerText, rec->promptAnswer, n + 1);
    return 1;
}

inline std::intptr_t onError(void* user, ScriptUiRequest* r, ScriptHost*)
{
    static_cast<Recorder*>(user)->add("error:" + std::to_string(r->line) + ":" + std::to_string(r->errorNumber));
    return 1;
}

// ---- Time the test moves ----

inline std::atomic<std::int64_t> g_seconds{1000};
inline std::atomic<std::int64_t> g_secondsStep{0};

// The runaway clock: every read moves it on by the step.
inline std::int64_t fakeSeconds()
{
    return g_seconds.fetch_add(g_secondsStep.load()) + g_secondsStep.load();
}

inline std::atomic<std::uint64_t> g_ms{0};
inline std::uint64_t fakeMs()
{
    return g_ms.load();
}

// The UI thread: runs the loop and fires the main queue's due timers when
// the test asks.
class UiThread {
public:
    void start(EngineContext* ctx, UiLoop* loop)
    {
        ctx_ = ctx;
        thread_ = std::thread([this, loop] {
            while (!stop_) {
                (void)UiLoop_runOnce(loop, 2);
                std::uint64_t asked = asked_.load();
                if (asked != done_.load()) {
                    if (ctx_->timerBinding != nullptr)
                        EngineTimer_proc(ctx_->timerBinding, EngineTimer_windowTimerId);
                    std::lock_guard<std::mutex> guard(lock_);
                    done_ = asked;
                    changed_.notify_all();
                }
            }
        });
    }
    void join()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // One firing pass of the main queue's timers on the UI thread, waited for.
    void pass()
    {
        std::unique_lock<std::mutex> guard(lock_);
        const std::uint64_t ticket = asked_.fetch_add(1) + 1;
        ASSERT_TRUE(changed_.wait_for(guard, std::chrono::seconds(60), [&] { return done_.load() >= ticket; }));
    }

private:
    EngineContext* ctx_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> asked_{0};
    std::atomic<std::uint64_t> done_{0};
    std::mutex lock_;
    std::condition_variable changed_;
};

// Navigation requests posted on the main queue, by URL.
struct Navigations {
    std::mutex lock;
    std::vector<std::string> urls;
};

inline void onNavigation(EngineContext*, EngineEvent* event, void* data, int*)
{
    auto* n = static_cast<Navigations*>(data);
    const auto* request = static_cast<const Umo_NavigationRequest*>(event->payload);
    char* text = request != nullptr ? Url_toUtf8(request->url, 31) : nullptr;
    std::lock_guard<std::mutex> guard(n->lock);
    n->urls.push_back(text != nullptr ? text : "?");
    Heap_free(text);
}

inline ErrorNumber noop(void*)
{
    return Err_none;
}

inline constexpr HtmlScriptHost k_host = {ScriptHost_attachDocument, ScriptHost_runScript, ScriptHost_setWriteCallback,
                                   ScriptHost_clearWriteCallback, ScriptHost_runScriptFrom};

class ScriptHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx = Engine_createContext();
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(UiLoop_create(ctx, &loop), 0u);
        EngineStart start{loop, nullptr, nullptr, nullptr, nullptr, nullptr};
        ASSERT_EQ(Engine_start(ctx, &start), 0u);
        ui.start(ctx, loop);
        g_ms = EngineTimer_now(ctx->mainQueue);
        EngineTimer_setClock(ctx->mainQueue, fakeMs);
        g_secondsStep = 0;
        ScriptHost_setClock(ctx, fakeSeconds);
        ScriptUiCallbacks callbacks{nullptr, nullptr, onAlert, onConfirmPrompt, nullptr, onError, &recorder};
        ASSERT_EQ(ScriptHost_setUiCallbacks(ctx, &callbacks), 0u);
        ASSERT_EQ(EventQueue_addListener(ctx, ctx->mainQueue, EventType_navigationRequest, onNavigation, &navs),
                  0u);
    }
    void TearDown() override
    {
        for (Umo_Document* d : documents)
            close(d);
        (void)EventQueue_removeListener(ctx->mainQueue, EventType_navigationRequest, onNavigation, &navs);
        Engine_destroy(ctx);
        ui.join();
        Engine_freeContext(ctx);
        UiLoop_destroy(loop);
    }

    void close(Umo_Document*& d)
    {
        if (d == nullptr)
            return;
        Umo_Document_close(d);
        d = nullptr;
    }

    // Loads markup as the page at url with the script host installed; the
    // load's error goes to *error.
    Umo_Document* load(const std::string& markup, const char* url = "http://a.test/page.html",
                       ErrorNumber* error = nullptr)
    {
        Umo_Document* doc = nullptr;
        Umo_Node* root = nullptr;
        EXPECT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
        if (doc == nullptr)
            return nullptr;
        std::u16string u = widen(url);
        Url* address = Url_create(u.c_str());
        EXPECT_EQ(address != nullptr ? Umo_Document_setUrl(doc, address) : 1u, 0u);
        Url_destroy(address);
        HtmlMemorySource memory{reinterpret_cast<const std::uint8_t*>(markup.data()), markup.size(), 0, 0, nullptr};
        HtmlSource source = HtmlMemorySource_make(&memory);
        HtmlLoadSettings settings{};
        settings.scriptsEnabled = 1;
        settings.scriptHost = &k_host;
        ErrorNumber err = HtmlParser_run(ctx, &settings, &source, doc, root);
        if (error != nullptr)
            *error = err;
        else
            EXPECT_EQ(err, 0u);
        Umo_Node_release(doc, root);
        documents.push_back(doc);
        return doc;
    }

public:
    ErrorNumber runScript(Umo_Document* doc, const std::string& script) { return run(doc, script); }

protected:
    ErrorNumber run(Umo_Document* doc, const std::string& script)
    {
        std::u16string text = widen(script);
        return ScriptHost_runScript(ctx, text.data(), text.size(), doc);
    }

    // Moves engine time on, fires what is due and waits until the
    // document's queue has run what the firings posted.
    void advance(Umo_Document* doc, std::uint64_t ms)
    {
        g_ms += ms;
        ui.pass();
        ASSERT_EQ(Umo_Document_callOnEventTask(doc, noop, nullptr), 0u);
    }

    // Gives doc's window the property name holding the global object of other.
    void share(Umo_Document* doc, const char16_t* name, Umo_Document* other)
    {
        ScriptHost* host = ctx->scriptHost;
        ASSERT_EQ(ScriptHost_lock(host), 0u);
        JsObject* theirs = ScriptHost_getDocumentGlobal(other);
        ScriptDocument* mine = ScriptHost_getDocumentContext(doc);
        ASSERT_NE(theirs, nullptr);
        ASSERT_NE(mine, nullptr);
        EXPECT_TRUE(Js_defineProperty(mine->context->cx, mine->context->global, name, -1,
                                      JsValue_fromObject(theirs), nullptr, nullptr, JsProp_enumerate));
        ScriptHost_unlock(host);
    }

    std::vector<std::string> navigations()
    {
        // The main queue's listener runs on its event task: a deferred
        // call posted after the requests comes back once they are handled.
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard<std::mutex> guard(navs.lock);
                if (!navs.urls.empty())
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::lock_guard<std::mutex> guard(navs.lock);
        std::vector<std::string> out;
        out.swap(navs.urls);
        return out;
    }

    EngineContext* ctx = nullptr;
    UiLoop* loop = nullptr;
    UiThread ui;
    TempFolders folders{"scripthost"};
    Recorder recorder;
    Navigations navs;
    std::vector<Umo_Document*> documents;
};

using Lines = std::vector<std::string>;

}  // namespace scripttest
