// The host over its in-memory backend: every service code, dialogs from
// other threads run one at a time on the UI thread, the single-instance
// hand-over between processes, and the process entry's early exits.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/app_host.h"
#include "app/app_screen.h"
#include "app/app_documents.h"
#include "app/cmdline.h"
#include "app/doc_set.h"
#include "app/headless_host.h"
#include "app/headless_steps.h"
#include "app/history_view.h"
#include "app/bookmark_store.h"
#include "app/controls/scroll_pane.h"
#include "app/host_entry.h"
#include "app/pen_input.h"
#include "app/pending_load.h"
#include "app/toolbar.h"
#include "engine/dispman/dispman.h"
#include "engine/document/page_list.h"
#include "host/headless_backend.h"
#include "host/host_dialogs.h"
#include "host/host.h"
#include "host/host_records.h"
#include "host/screen_driver.h"
#include "host/single_instance.h"
#include "engine/render/view_registry.h"
#include "graphics/surface.h"
#include "platform/context.h"
#include "net/url.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"
#include "runtime/ustr.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/recording_host.h"

namespace {

// The host record over a headless window, as Host_main leaves it while the
// window loop runs (without an application).
struct HostFixture {
    HeadlessWindowBackend window;
    HostDisplayRecord* displayRecord = nullptr;

    HostFixture()
    {
        HeadlessWindowBackend_init(&window);
        HostState* h = Host_state();
        h->backend = &window.backend;
        EXPECT_EQ(window.backend.createWindow(window.backend.data, "t", 480, 640), Err_none);
        h->windowExists = 1;
        h->inputPanelCount = 0;
        h->shellBarHidden = 1;
        h->shellBarShows = 0;
        h->firstRepaintPending = 1;
        h->resizeRequests = 0;
        h->languageId = 1033;
        h->uiThread = 0;
        EXPECT_EQ(PalSync_create(nullptr, &h->dialogDone, 0, 1), Err_none);
        EXPECT_EQ(PalLock_init(nullptr, &h->dialogLock), Err_none);
        h->dialogMade = true;
    }
    ~HostFixture()
    {
        HostState* h = Host_state();
        h->dialogMade = false;
        PalLock_destroy(&h->dialogLock);
        PalSync_destroy(&h->dialogDone);
        h->windowExists = 0;
        h->backend = nullptr;
        h->display = nullptr;
        window.backend.destroyWindow(window.backend.data);
    }
    std::vector<HeadlessWindowBackend::Message> queued()
    {
        std::lock_guard<std::mutex> guard(window.lock);
        return {window.queue.begin(), window.queue.end()};
    }
};

// Runs the window loop on a thread of its own (the UI thread).
struct UiThread {
    HostFixture* f;
    std::thread thread;
    explicit UiThread(HostFixture* fixture) : f(fixture)
    {
        std::atomic<bool> started{false};
        thread = std::thread([this, &started] {
            Host_state()->uiThread = static_cast<std::uint64_t>(pthread_self());
            started = true;
            f->window.backend.run(f->window.backend.data, nullptr);
        });
        while (!started)
            std::this_thread::yield();
    }
    ~UiThread()
    {
        f->window.backend.quit(f->window.backend.data, 0);
        thread.join();
        Host_state()->uiThread = 0;
    }
};

// ---- Service codes ----

TEST(HostCallback, DialogCodesRunOnTheUiThreadAndAnswerInTheRecord)
{
    HostFixture f;
    std::atomic<std::uint64_t> ranOn{0};
    f.window.entryAnswer = [&](const std::u16string& title) -> const char16_t* {
        ranOn = static_cast<std::uint64_t>(pthread_self());
        return title == u"cancel" ? nullptr : u"example.org";
    };
    f.window.addressAnswer = [&](HostAddressForm* form) {
        ranOn = static_cast<std::uint64_t>(pthread_self());
        if (form->title == u"cancel")
            return 0;
        form->text = u"example.org";
        return 1;
    };
    f.window.boxAnswer = [](const std::u16string& text, std::uint32_t kind) {
        return kind == HostBox_yesNo && text == u"no?" ? 0 : 1;
    };
    UiThread ui(&f);

    // 0: the address dialog; the preset is consumed, OK gives the text.
    HostAddressRequest address{u"Go To Address", UStr_dup(u"old")};
    Host_eventCallback(0, &address);
    ASSERT_NE(address.text, nullptr);
    EXPECT_EQ(std::u16string(address.text), u"example.org");
    EXPECT_EQ(ranOn.load(), Host_state()->uiThread.load());
    Heap_free(address.text);
    // Cancel answers null even with a preset.
    HostAddressRequest cancelled{u"cancel", UStr_dup(u"preset")};
    Host_eventCallback(0, &cancelled);
    EXPECT_EQ(cancelled.text, nullptr);
    // 1: the title dialog.
    HostTextRequest title{UStr_dup(u"Title")};
    Host_eventCallback(1, &title);
    ASSERT_NE(title.text, nullptr);
    EXPECT_EQ(std::u16string(title.text), u"example.org");
    Heap_free(title.text);
    // 7: message box (kind 0), yes/no (kind 1), text prompt (kind 2).
    HostPromptRequest box{0, u"T", u"hello", nullptr, 0};
    Host_eventCallback(7, &box);
    EXPECT_EQ(box.result, 1);
    HostPromptRequest no{1, u"T", u"no?", nullptr, 7};
    Host_eventCallback(7, &no);
    EXPECT_EQ(no.result, 0);
    HostPromptRequest prompt{2, nullptr, u"Name", nullptr, 0};
    Host_eventCallback(7, &prompt);
    EXPECT_EQ(prompt.result, 1);
    ASSERT_NE(prompt.value, nullptr);
    Heap_free(prompt.value);
    // 6: a login cancelled clears the name and password.
    HostLoginRequest login{0, {0, 0, 0}, u"realm", UStr_dup(u"user"), nullptr, 9};
    Host_eventCallback(6, &login);
    EXPECT_EQ(login.answered, 0u);
    EXPECT_EQ(login.user, nullptr);
    // 60: the memory box.
    Host_eventCallback(60, nullptr);
    std::lock_guard<std::mutex> guard(f.window.lock);
    ASSERT_FALSE(f.window.boxes.empty());
    EXPECT_EQ(f.window.boxes.back(), u"Memory full.");
}

TEST(HostCallback, ShellBarShownAroundDialogsButNotAroundMessageBoxes)
{
    HostFixture f;
    UiThread ui(&f);
    HostState* h = Host_state();
    struct Case {
        std::intptr_t kind;
        std::uint32_t shows;
    };
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{5, 0}, Case{2, 1}, Case{3, 1}, Case{-1, 1}}) {
        SCOPED_TRACE(c.kind);
        h->shellBarShows = 0;
        HostPromptRequest r{c.kind, u"t", u"x", nullptr, 0};
        Host_eventCallback(7, &r);
        EXPECT_EQ(h->shellBarShows.load(), c.shows);
        EXPECT_EQ(h->shellBarHidden.load(), 1u);
        Heap_free(r.value);
    }
}

TEST(HostCallback, EveryCodeOnTheHeadlessBackend)
{
    HostFixture f;
    HostState* h = Host_state();
    HostDisplayRecord* display = reinterpret_cast<HostDisplayRecord*>(&f);  // only tested for null
    // 3: mode 1 shows the bar, 0 hides it, others change nothing.
    std::uint32_t mode = 1;
    Host_eventCallback(3, &mode);
    EXPECT_EQ(h->shellBarHidden.load(), 0u);
    mode = 7;
    Host_eventCallback(3, &mode);
    EXPECT_EQ(h->shellBarHidden.load(), 0u);
    mode = 0;
    Host_eventCallback(3, &mode);
    EXPECT_EQ(h->shellBarHidden.load(), 1u);
    // 5: minimise.
    Host_eventCallback(5, nullptr);
    EXPECT_EQ(f.window.minimised, 1u);
    // 8 and 9: the input-panel count; 9 at 0 changes nothing.
    HostFormRecord form{};
    Host_eventCallback(9, &form);
    EXPECT_EQ(h->inputPanelCount.load(), 0);
    Host_eventCallback(8, &form);
    Host_eventCallback(8, &form);
    EXPECT_EQ(h->inputPanelCount.load(), 2);
    EXPECT_EQ(h->shellBarHidden.load(), 0u);
    Host_eventCallback(9, &form);
    Host_eventCallback(9, &form);
    Host_eventCallback(9, &form);
    EXPECT_EQ(h->inputPanelCount.load(), 0);
    EXPECT_EQ(h->shellBarHidden.load(), 1u);
    // 10: done.
    HostAllowRequest allow{5, 0};
    Host_eventCallback(10, &allow);
    EXPECT_EQ(allow.done, 1u);
    EXPECT_EQ(allow.unused, 5u);
    // 12 answers only with the display record; 13 always.
    std::uint32_t value = 9;
    Host_eventCallback(12, &value);
    EXPECT_EQ(value, 9u);
    h->display = display;
    Host_eventCallback(12, &value);
    EXPECT_EQ(value, 0u);
    value = 9;
    Host_eventCallback(13, &value);
    EXPECT_EQ(value, 0u);
    // 16: the default stands; 17: not the host's.
    std::uint32_t proxy = 0x2000;  // one word: the default in, the answer out
    Host_eventCallback(16, &proxy);
    EXPECT_EQ(proxy, 0x2000u);
    HostQueryRequest handle{0, 0};
    Host_eventCallback(17, &handle);
    EXPECT_EQ(handle.answer, 0u);
    // 29: no partial window without a parent screen.
    HostPartialWindowRequest partial{0, nullptr, reinterpret_cast<void*>(1), 0, 0, 10, 10, 3};
    Host_eventCallback(29, &partial);
    EXPECT_EQ(partial.result, nullptr);
    // 31: two thirds of a 16-pixel text, 16.16.
    std::int32_t height = 0;
    Host_eventCallback(31, &height);
    EXPECT_EQ(height, 10 * 65536);
    // 41: the language as four hexadecimal digits.
    HostLanguageRecord language{nullptr, u"0409"};
    h->languageId = 1033;
    Host_eventCallback(41, &language);
    ASSERT_NE(language.text, nullptr);
    EXPECT_EQ(std::u16string(language.text), u"0409");
    Heap_free(language.text);
    // Codes without an effect leave their records alone, in range or not.
    for (std::uint32_t code : {11u, 14u, 23u, 32u, 33u, 38u, 44u, 47u, 48u, 54u, 55u, 56u, 58u, 61u, 63u, 64u,
                               66u, 67u, 68u, 100u}) {
        SCOPED_TRACE(code);
        std::uintptr_t words[4] = {11, 22, 33, 44};
        Host_eventCallback(code, words);
        EXPECT_EQ(words[0], 11u);
        EXPECT_EQ(words[1], 22u);
        EXPECT_EQ(words[3], 44u);
    }
    // 53 and 65 post a message that runs no dialog.
    std::uint32_t toolbar = 1;
    Host_eventCallback(53, &toolbar);
    std::uint32_t sixtyFive = 42;
    Host_eventCallback(65, &sixtyFive);
    auto q = f.queued();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].message, 1028u);
    EXPECT_EQ(q[0].wParam, 53u);
    EXPECT_EQ(q[0].lParam, 0u);
    EXPECT_EQ(q[1].message, 1028u);
    EXPECT_EQ(q[1].wParam, 65u);
    EXPECT_EQ(q[1].lParam, 42u);
}

TEST(HostCallback, FirstRepaintPostsAResizeOnlyAfterAnOddCount)
{
    for (std::uint32_t count : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(count);
        HostFixture f;
        HostState* h = Host_state();
        for (std::uint32_t i = 0; i < count; ++i)
            Host_onResize();  // before the first repaint: only counted
        EXPECT_EQ(h->resizeRequests.load(), count);
        Host_eventCallback(28, nullptr);
        EXPECT_EQ(h->firstRepaintPending.load(), 0u);
        auto q = f.queued();
        EXPECT_EQ(q.size(), count % 2);
        if (!q.empty()) {
            EXPECT_EQ(q[0].message, 1030u);
        }
    }
}

TEST(HostCallback, DialogsFromThreeThreadsRunOneAtATimeOnTheUiThread)
{
    HostFixture f;
    std::atomic<int> inside{0}, most{0}, onUi{0};
    f.window.addressAnswer = [&](HostAddressForm* form) {
        const int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        if (static_cast<std::uint64_t>(pthread_self()) == Host_state()->uiThread.load())
            ++onUi;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        --inside;
        const char16_t first = form->title[0];
        form->text = first == u'A' ? u"a" : first == u'B' ? u"b" : u"c";
        return 1;
    };
    UiThread ui(&f);
    const char16_t* titles[3] = {u"A", u"B", u"C"};
    std::u16string answers[3];
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                HostAddressRequest r{titles[t], nullptr};
                Host_eventCallback(0, &r);
                if (r.text != nullptr) {
                    answers[t] = r.text;
                    Heap_free(r.text);
                }
            }
        });
    }
    for (std::thread& c : callers)
        c.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(onUi.load(), 9);
    EXPECT_EQ(answers[0], u"a");
    EXPECT_EQ(answers[1], u"b");
    EXPECT_EQ(answers[2], u"c");
}

TEST(HostCallback, ADialogAskedOnTheUiThreadRunsThere)
{
    HostFixture f;
    f.window.addressAnswer = [](HostAddressForm* form) {
        form->text = u"inline";
        return 1;
    };
    Host_state()->uiThread = static_cast<std::uint64_t>(pthread_self());
    HostAddressRequest r{u"t", nullptr};
    Host_eventCallback(0, &r);  // no loop runs: a posted dialog would never end
    ASSERT_NE(r.text, nullptr);
    EXPECT_EQ(std::u16string(r.text), u"inline");
    Heap_free(r.text);
    Host_state()->uiThread = 0;
}

// ---- Window procedure ----

// An application record with nothing but its pen input: what the window
// procedure hands it shows in the input state.
struct PenApp {
    AppObject* app;
    PenApp()
    {
        app = static_cast<AppObject*>(Heap_calloc(1, sizeof(AppObject)));
        EXPECT_EQ(PenInput_create(app), Err_none);
        app->penDown = 1;  // every down is taken as processed at once
        Host_state()->app = app;
    }
    ~PenApp()
    {
        Host_state()->app = nullptr;
        Heap_free(app->input);
        Heap_free(app);
    }
};

TEST(HostWindow, PenDeadZoneAndDoubleTapAfterAMove)
{
    HostFixture f;
    PenApp pa;
    HostState* h = Host_state();
    PenInput* input = pa.app->input;
    auto at = [](int x, int y) { return static_cast<std::uintptr_t>((y & 0xFFFF) << 16 | (x & 0xFFFF)); };
    Host_wndProc(HostMsg_penDown, 0, at(100, 100));
    EXPECT_EQ(h->penOriginX, 100);
    EXPECT_EQ(input->down, 1);
    // Exactly 8 pixels in both axes stays inside the dead zone; 9 leaves it.
    Host_wndProc(HostMsg_penMove, 0, at(108, 92));
    EXPECT_EQ(h->penMoved, 0u);
    Host_wndProc(HostMsg_penMove, 0, at(109, 100));
    EXPECT_EQ(h->penMoved, 1u);
    Host_wndProc(HostMsg_penUp, 0, at(109, 100));
    EXPECT_EQ(h->penOriginX, 109);
    EXPECT_EQ(input->down, 0);
    // A double tap after a stroke that moved is a plain down.
    Host_wndProc(HostMsg_penDoubleTap, 0, at(109, 100));
    EXPECT_EQ(input->down, 1);
    EXPECT_EQ(input->doubleTap, 0);
    EXPECT_EQ(h->penMoved, 0u);
    Host_wndProc(HostMsg_penUp, 0, at(109, 100));
    Host_wndProc(HostMsg_penDoubleTap, 0, at(109, 100));
    EXPECT_EQ(input->doubleTap, 1);
    Host_wndProc(HostMsg_penUp, 0, at(109, 100));
    // Negative coordinates keep their sign.
    Host_wndProc(HostMsg_penDown, 0, at(-5, 7));
    EXPECT_EQ(h->penOriginX, -5);
    EXPECT_EQ(h->penOriginY, 7);
}

TEST(HostWindow, ACommandLineWithoutADocumentOpensNothing)
{
    HostFixture f;
    PenApp pa;
    const char16_t text[] = u"-landscape -img /tmp";
    HostCopyData data{1025, sizeof text, text};
    Host_wndProc(HostMsg_copyData, 0, reinterpret_cast<std::uintptr_t>(&data));
    EXPECT_EQ(pa.app->openPending.load(), 0u);
    // Another tag only wakes the application; a text without its zero is refused.
    HostCopyData other{7, sizeof text, text};
    Host_wndProc(HostMsg_copyData, 0, reinterpret_cast<std::uintptr_t>(&other));
    const char16_t unterminated[2] = {u'a', u'b'};
    HostCopyData cut{1025, sizeof unterminated, unterminated};
    Host_wndProc(HostMsg_copyData, 0, reinterpret_cast<std::uintptr_t>(&cut));
    EXPECT_EQ(pa.app->openPending.load(), 0u);
}

TEST(HostWindow, KeysAreTakenAndTheMapperTracksTheHeldKey)
{
    // Every device key is taken with nothing of the application but its
    // input state; the mapper's held-key filter follows presses and releases.
    HostFixture f;
    PenApp pa;
    HostState* h = Host_state();
    for (std::uintptr_t key : {8u, 9u, 12u, 13u, 35u, 36u, 37u, 38u, 39u, 40u}) {
        Host_wndProc(HostMsg_keyDown, key, HostKeyData_shift);
        Host_wndProc(HostMsg_keyUp, key, HostKeyData_repeat);
    }
    pa.app->currentView = AppView_document;
    App_keyMapper(0, HostKey_action, 0, HostMsg_keyDown, pa.app);
    EXPECT_EQ(h->keyHeld, 1u);
    EXPECT_EQ(h->heldKey, std::uint32_t{HostKey_action});
    // A key-down while another is held makes it the held one.
    App_keyMapper(0, 0x35, 0, HostMsg_keyDown, pa.app);
    EXPECT_EQ(h->heldKey, 0x35u);
    // A key-up without the repeat bit is dropped; with it, the key is let go.
    App_keyMapper(0, 0x35, 0, HostMsg_keyUp, pa.app);
    EXPECT_EQ(h->keyHeld, 1u);
    App_keyMapper(HostKeyData_repeat, HostKey_action, 0, HostMsg_keyUp, pa.app);
    EXPECT_EQ(h->keyHeld, 0u);
}

// The device's action key in the document view, with no focused element,
// fits the page width (the mapper's command 15); while the toolbar's menu
// is open the keys are the menu's and the zoom stays.
TEST(HostWindow, TheActionKeyFitsTheWidthUnlessTheMenuIsOpen)
{
    RecordingHost host;
    const std::string path = std::filesystem::absolute(NIMBO_SOURCE_DIR "/testdata/pdf/ten-pages.pdf").string();
    const std::u16string text(path.begin(), path.end());
    AppObject* app = nullptr;
    ASSERT_EQ(App_createChecked(nullptr, CmdLine_parse(text.c_str()), HeadlessHost_callback, 0, nullptr, 0, nullptr,
                                nullptr, &app),
              Err_none);
    app->clock = HeadlessSteps_clock;
    app->clockData = HeadlessSteps_clockData();
    App_runFirst(app);
    const auto until = [&](auto done) {
        for (int i = 0; i < 3000; ++i) {
            HeadlessSteps_frame(app, host.loop);
            App_lock(app);
            const bool held = done();
            App_unlock(app);
            if (held)
                return true;
        }
        return false;
    };
    DocumentSet* set = app->documents->set;
    const auto zoom = [&] { return DocumentSet_getZoom(set, 0); };
    // Shown: loaded, laid out, fitted to the width and drawn.
    ASSERT_TRUE(until([&] {
        Umo_Document* front = AppDocuments_front(app);
        std::uint32_t status = 0;
        std::int32_t pages = 0;
        return front != nullptr && PendingLoad_getStatus(front, &status, &app->documents->pending) != 0 &&
               status == PendingStatus_finished && Umo_PageList_count(front, &pages) == Err_none && pages > 0;
    }));
    ASSERT_EQ(Dispman_waitIdle(app->engine, 10000), Err_none);
    App_lock(app);
    const std::int32_t fitted = zoom();
    App_unlock(app);
    const auto zoomTo = [&](std::int32_t z) {
        App_lock(app);
        DocumentSet_zoom(set, 0, z, 10, 10, 4);
        App_unlock(app);
        return until([&] { return zoom() == z; });
    };
    const auto actionKey = [&] {
        App_keyMapper(0, HostKey_action, 0, HostMsg_keyDown, app);
        App_keyMapper(HostKeyData_repeat, HostKey_action, 0, HostMsg_keyUp, app);
    };
    ASSERT_NE(fitted, 0x20000);
    ASSERT_TRUE(zoomTo(0x20000));
    actionKey();
    EXPECT_TRUE(until([&] { return zoom() == fitted; })) << "the action key did not fit the width";

    App_postKey(app, static_cast<std::uint32_t>(AppEvent_openToolbarKey));
    EXPECT_TRUE(until([&] { return App_isToolbarActive(app) != 0; }));
    ASSERT_TRUE(zoomTo(0x20000));
    actionKey();
    for (int i = 0; i < 10; ++i)
        HeadlessSteps_frame(app, host.loop);
    App_lock(app);
    EXPECT_EQ(zoom(), 0x20000) << "the action key fitted the page under the open menu";
    App_unlock(app);
    App_destroy(app);
}

// An application on a page of the project's test data, run frame by frame
// on the test's thread under the steps' clock, as the host's application.
struct HostedApp {
    RecordingHost host;
    AppObject* app = nullptr;
    explicit HostedApp(const char* page)
    {
        const std::string path = std::filesystem::absolute(std::string(NIMBO_SOURCE_DIR "/") + page).string();
        const std::u16string text(path.begin(), path.end());
        if (App_createChecked(nullptr, CmdLine_parse(text.c_str()), HeadlessHost_callback, 0, nullptr, 0, nullptr,
                              nullptr, &app) != Err_none) {
            ADD_FAILURE() << "no application";
            return;
        }
        app->clock = HeadlessSteps_clock;
        app->clockData = HeadlessSteps_clockData();
        App_runFirst(app);
        Host_state()->app = app;
    }
    ~HostedApp()
    {
        Host_state()->app = nullptr;
        if (app != nullptr)
            App_destroy(app);
    }
    template <typename Done>
    bool until(Done done)
    {
        for (int i = 0; i < 3000; ++i) {
            HeadlessSteps_frame(app, host.loop);
            App_lock(app);
            const bool held = done();
            App_unlock(app);
            if (held)
                return true;
        }
        return false;
    }
    // Whether the front document is the file named and loaded.
    bool showing(const char* name)
    {
        return until([&] {
            const Url* url = DocumentSet_getUrl(app->documents->set, 0);
            char* text = url != nullptr ? Url_toUtf8(url, UrlPart_whole) : nullptr;
            const bool named = text != nullptr && std::string(text).ends_with(name);
            Heap_free(text);
            Umo_Document* front = AppDocuments_front(app);
            std::uint32_t status = 0;
            return named && app->currentView == AppView_document && front != nullptr &&
                   PendingLoad_getStatus(front, &status, &app->documents->pending) != 0 &&
                   status == PendingStatus_finished;
        });
    }
    void open(const char* page)
    {
        const std::string path = std::filesystem::absolute(std::string(NIMBO_SOURCE_DIR "/") + page).string();
        const std::u16string text(path.begin(), path.end());
        (void)App_openUrl(app, text.c_str());
    }
    void press(std::uintptr_t key)
    {
        Host_wndProc(HostMsg_keyDown, key, 0);
        Host_wndProc(HostMsg_keyUp, key, HostKeyData_repeat);
    }
};

// The desktop's ways back and forward through the visited pages: the back
// key (backspace) in the document view with no text field being edited,
// and the window's back and forward commands (Alt+Left and Alt+Right, the
// mouse's side buttons).
TEST(HostWindow, TheBackKeyAndTheHistoryStepsGoBackAndForward)
{
    HostFixture f;
    HostedApp a("testdata/host/start.html");
    ASSERT_TRUE(a.showing("/start.html"));
    a.open("testdata/host/target.html");
    ASSERT_TRUE(a.showing("/target.html"));
    a.press(HostKey_back);
    EXPECT_TRUE(a.showing("/start.html")) << "the back key did not go back";
    Host_wndProc(HostMsg_history, HostHistory_forward, 0);
    EXPECT_TRUE(a.showing("/target.html")) << "forward did not go forward";
    Host_wndProc(HostMsg_history, HostHistory_back, 0);
    EXPECT_TRUE(a.showing("/start.html")) << "back did not go back";
}

// Enter in the history and bookmarks lists opens the selected row, as the
// device's action key does.
TEST(HostWindow, EnterOpensTheSelectedRowOfTheLists)
{
    HostFixture f;
    HostedApp a("testdata/host/start.html");
    ASSERT_TRUE(a.showing("/start.html"));
    a.open("testdata/host/target.html");
    ASSERT_TRUE(a.showing("/target.html"));
    Host_wndProc(HostMsg_command, 2103, 0);
    ASSERT_TRUE(a.until([&] { return a.app->currentView == AppView_history && ListView_current(a.app) != nullptr; }));
    // Down steps the focus row by row to the start page's row, and enter
    // opens it once the list stands still, as the action key does.
    std::int32_t row = -1;
    ASSERT_TRUE(a.until([&] {
        ListViewRecord* view = ListView_current(a.app);
        for (std::uint32_t i = 0; view != nullptr && i < BookmarkList_count(view->list); ++i) {
            BookmarkEntry* e = BookmarkList_entryAt(view->list, i);
            char* text = e != nullptr && e->url != nullptr ? Url_toUtf8(e->url, UrlPart_whole) : nullptr;
            if (text != nullptr && std::string(text).ends_with("/start.html"))
                row = static_cast<std::int32_t>(i);
            Heap_free(text);
            BookmarkEntry_release(&e);
        }
        return row >= 0;
    }));
    for (std::int32_t i = 0; i <= row; ++i) {
        a.press(HostKey_down);
        ASSERT_TRUE(a.until([&] {
            ListViewRecord* view = ListView_current(a.app);
            return view != nullptr && view->listPane->speed == 0 &&
                   ScrollPane_focusedControl(view->listPane) == view->listPane->items[i].control;
        })) << "down did not focus row " << i;
    }
    a.press(HostKey_enter);
    EXPECT_TRUE(a.showing("/start.html")) << "enter did not open the focused row";
}

// ---- Screen drivers ----

TEST(ScreenDriver, RotationTable)
{
    // Portrait screen, upright: the portrait driver does not turn, the
    // landscape one turns the whole view clockwise.
    EXPECT_EQ(ScreenDriver_rotations[0].rotation, 0);
    EXPECT_EQ(ScreenDriver_rotations[1].rotation, 2);
    EXPECT_EQ(ScreenDriver_rotations[1].orientationBits, 1);
    // Orientation code 2 on the portrait driver: rotation 1, bits 3.
    EXPECT_EQ(ScreenDriver_rotations[8].rotation, 1);
    EXPECT_EQ(ScreenDriver_rotations[8].orientationBits, 3);
    // A landscape screen, upright: the landscape driver does not turn.
    EXPECT_EQ(ScreenDriver_rotations[3].rotation, 0);
}

TEST(ScreenDriver, QuarterTurnsMovePixelsWhereTheTableSays)
{
    // A 3 x 2 view: rows {1 2 3} {4 5 6}; the turned image is 2 x 3.
    const std::uint16_t src[2][4] = {{1, 2, 3, 0}, {4, 5, 6, 0}};  // rows of 8 bytes
    std::uint16_t cw[3][2] = {};
    ScreenDriver_rotateClockwise(&src[0][0], 8, 3, 2, &cw[0][0], 4);
    // (x, y) -> (height - 1 - y, x)
    const std::uint16_t wantCw[3][2] = {{4, 1}, {5, 2}, {6, 3}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(cw[y][x], wantCw[y][x]) << x << "," << y;
    std::uint16_t ccw[3][2] = {};
    ScreenDriver_rotateCounterClockwise(&src[0][0], 8, 3, 0, 0, 3, 2, &ccw[0][0], 4);
    // (x, y) -> (y, width - 1 - x)
    const std::uint16_t wantCcw[3][2] = {{3, 6}, {2, 5}, {1, 4}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(ccw[y][x], wantCcw[y][x]) << x << "," << y;
}

TEST(ScreenDriver, QuarterTurnsOfViewsLargerThanATile)
{
    // Sizes that are no multiple of the turns' tiles; rows padded to 4 bytes.
    for (const auto& [w, h] : {std::pair{70, 45}, std::pair{33, 1}, std::pair{1, 65}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const std::size_t ss = HostScreen_stride(w), ds = HostScreen_stride(h);
        std::vector<std::uint8_t> src(ss * h), cw(ds * w), ccw(ds * w);
        auto at = [](std::vector<std::uint8_t>& v, std::size_t stride, int x, int y) -> std::uint16_t& {
            return reinterpret_cast<std::uint16_t*>(v.data() + stride * y)[x];
        };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                at(src, ss, x, y) = static_cast<std::uint16_t>(y * 1000 + x);
        ScreenDriver_rotateClockwise(reinterpret_cast<std::uint16_t*>(src.data()), ss, w, h,
                                     reinterpret_cast<std::uint16_t*>(cw.data()), ds);
        ScreenDriver_rotateCounterClockwise(reinterpret_cast<std::uint16_t*>(src.data()), ss, w, 0, 0, w, h,
                                            reinterpret_cast<std::uint16_t*>(ccw.data()), ds);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                wrong += at(cw, ds, h - 1 - y, x) != at(src, ss, x, y);
                wrong += at(ccw, ds, y, w - 1 - x) != at(src, ss, x, y);
            }
        EXPECT_EQ(wrong, 0);
    }
}

// ---- Partial windows ----

// The two screen drivers of a 480 x 640 window (the portrait one upright,
// the landscape one turned) on an engine context of their own.
struct ScreenFixture {
    HostFixture f;
    EngineContext ctx;
    HostScreen* s = nullptr;
    ScreenFixture()
    {
        HostState* h = Host_state();
        h->workAreaWidth = 480;
        h->workAreaHeight = 640;
        h->startedLandscape = 0;
        h->orientationCode = 0;
        EXPECT_EQ(ViewRegistry_init(&ctx), Err_none);
        EXPECT_EQ(Host_registerDisplays(h, &ctx), Err_none);
        s = h->screen;
    }
    ~ScreenFixture()
    {
        ViewRegistry_final(&ctx);
        HostScreen_free(Host_state()->screen);
        Host_state()->screen = nullptr;
    }
    // A partial window asked for as the application does, through code 29.
    View* partial(View* parent, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint32_t id = 0)
    {
        HostPartialWindowRequest r{0, parent, nullptr, x, y, w, h, id};
        Host_eventCallback(29, &r);
        return static_cast<View*>(r.result);
    }
    std::uint16_t at(std::int32_t x, std::int32_t y)
    {
        HostScreen_lockImage(s);
        const std::uint16_t v = reinterpret_cast<const std::uint16_t*>(
            reinterpret_cast<const std::uint8_t*>(s->image) + s->imageStride * static_cast<std::size_t>(y))[x];
        HostScreen_unlockImage(s);
        return v;
    }
};

// Draws into view between begin and end as the engine does: each pixel
// gets value(x, y); then flushes.
template <typename Value>
void drawAndFlush(View* view, Value value, bool flush = true)
{
    ASSERT_EQ(View_beginUpdate(view), 0);
    auto* base = static_cast<std::uint8_t*>((view->flags & View_indirectPixels) != 0
                                                 ? *static_cast<void**>(view->pixels)
                                                 : view->pixels);
    const std::size_t stride = HostScreen_stride(view->width);
    for (std::int32_t y = 0; y < view->height; ++y)
        for (std::int32_t x = 0; x < view->width; ++x)
            reinterpret_cast<std::uint16_t*>(base + stride * y)[x] = value(x, y);
    View_endUpdate(view);
    if (flush)
        View_flush(view);
}

TEST(ScreenDriver, AWindowMadeWiderIsALargerScreenNotATurnedOne)
{
    // A portrait window made landscape: the portrait display stays upright
    // and takes the window's size; the landscape one stays turned.
    ScreenFixture sf;
    HostState* h = Host_state();
    View* portrait = sf.s->views[0];
    View* landscape = sf.s->views[1];
    EXPECT_EQ(portrait->width, 480);
    EXPECT_EQ(landscape->width, 640);
    h->workAreaWidth = 800;
    h->workAreaHeight = 500;
    h->firstRepaintPending = 0;
    Host_onResize();  // no application: the drivers only
    EXPECT_EQ(ScreenDriver_of(portrait)->rotation, 0u);
    EXPECT_EQ(ScreenDriver_of(landscape)->rotation, 2u);
    EXPECT_EQ((portrait->flags >> 10) & 3u, 0u);
    const std::int32_t size[5] = {3, 0, 0, 800, 500};
    EXPECT_EQ(View_control(portrait, 2, reinterpret_cast<std::uintptr_t>(size)), 1);
    EXPECT_EQ(View_control(landscape, 2, reinterpret_cast<std::uintptr_t>(size)), 1);
    EXPECT_EQ(portrait->width, 800);
    EXPECT_EQ(portrait->height, 500);
    EXPECT_EQ(landscape->width, 500);
    EXPECT_EQ(landscape->height, 800);
    // Drawn and flushed, the portrait display fills the window unturned.
    drawAndFlush(portrait, [](int x, int y) { return static_cast<std::uint16_t>(x == 799 && y == 0 ? 7 : 1); });
    EXPECT_EQ(sf.at(799, 0), 7u);
    EXPECT_EQ(sf.at(0, 499), 1u);
    // Restore gives the old size back.
    EXPECT_EQ(View_control(portrait, 3, 0), 1);
    EXPECT_EQ(portrait->width, 480);
    EXPECT_EQ(portrait->height, 640);
}

TEST(ScreenDriver, SizeChangesBeforeTheFirstRepaintAreAppliedWhenTheWindowEndsAtANewSize)
{
    // {changes, final width}: the window opened at 480 x 640; a screen
    // turned and back (two changes, the old size) needs nothing, two
    // resizes to a new size do.
    struct Case {
        int changes;
        std::int32_t width;
        std::size_t posted;
    };
    for (const Case c : {Case{2, 480, 0}, Case{2, 800, 1}, Case{1, 800, 1}, Case{3, 480, 1}, Case{0, 480, 0}}) {
        SCOPED_TRACE(testing::Message() << c.changes << " to " << c.width);
        ScreenFixture sf;
        HostState* h = Host_state();
        h->firstRepaintPending = 1;
        h->resizeRequests = 0;
        for (int i = 0; i < c.changes; ++i) {
            h->workAreaWidth = i + 1 == c.changes ? c.width : 600;
            Host_onResize();
        }
        Host_eventCallback(28, nullptr);
        auto q = sf.f.queued();
        EXPECT_EQ(q.size(), c.posted);
        if (!q.empty()) {
            EXPECT_EQ(q[0].message, 1030u);
        }
    }
}

// A resize reads the screen's rotation from the backend (here injected),
// keeps it as the orientation code, turns the screen drivers by it and,
// when it changed, asks an application with both a portrait and a
// landscape view to turn to the view that shows upright: on a portrait
// screen the landscape one for a quarter or three-quarter turn. A screen
// still upright (or a backend that cannot tell) switches no view.
TEST(ScreenDriver, AResizeTakesTheScreensRotation)
{
    struct Case {
        std::uint32_t rotation;
        bool told;  // the backend has the rotation function
        std::uint32_t code;
        std::uint8_t portraitTurn, landscapeTurn;
    };
    for (const Case c : {Case{1, true, 1, 2, 0}, Case{2, true, 2, 1, 0}, Case{0, true, 0, 0, 2},
                         Case{1, false, 0, 0, 2}}) {
        SCOPED_TRACE(testing::Message() << c.rotation << (c.told ? "" : " untold"));
        ScreenFixture sf;
        RecordingHost host;
        host.host.displays = {{480, 640}, {640, 480}};
        AppObject* app = nullptr;
        ASSERT_EQ(App_createChecked(nullptr, nullptr, HeadlessHost_callback, 0, nullptr, 0, nullptr, nullptr, &app),
                  Err_none);
        ASSERT_NE(app->screen->landscapeView, nullptr);
        ASSERT_NE(app->screen->portraitView, nullptr);
        HostState* h = Host_state();
        h->app = app;
        h->firstRepaintPending = 0;
        sf.f.window.rotation = c.rotation;
        if (!c.told)
            sf.f.window.backend.displayRotation = nullptr;
        App_lock(app);
        app->rotateRequest = 0;
        App_unlock(app);
        Host_onResize();
        App_lock(app);
        EXPECT_EQ(h->orientationCode, c.code);
        EXPECT_EQ(app->startOrientation, c.code);
        EXPECT_EQ(app->wantedLandscape, c.code != 0 ? 1u : 0u);
        EXPECT_EQ(app->rotateRequest.load(), c.code != 0 ? 1u : 0u);
        EXPECT_EQ(app->sizeChanged.load(), 1u);
        App_unlock(app);
        EXPECT_EQ(ScreenDriver_of(sf.s->views[0])->rotation, c.portraitTurn);
        EXPECT_EQ(ScreenDriver_of(sf.s->views[1])->rotation, c.landscapeTurn);
        h->app = nullptr;
        h->orientationCode = 0;
        App_destroy(app);
    }
}

TEST(PartialWindow, ShownAtItsPlaceFromItsFirstFlushAndDrawnThroughItsSurface)
{
    ScreenFixture sf;
    View* parent = sf.s->views[0];
    ASSERT_NE(parent, nullptr);
    View* w = sf.partial(parent, 20, 30, 40, 10, 7);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->name, "PartialWindow");
    EXPECT_EQ(w->creatorWord, 7u);
    EXPECT_EQ(w->width, 40);
    EXPECT_EQ(w->height, 10);
    EXPECT_EQ(w->pixelFormat, 4u);
    EXPECT_EQ(w->resolution, parent->resolution);
    EXPECT_EQ(w->flags & View_indirectPixels, 0u);
    ASSERT_NE(w->surface, nullptr);
    drawAndFlush(w, [](int, int) { return std::uint16_t{0xF800}; }, false);
    EXPECT_EQ(sf.at(25, 35), 0u) << "nothing shows before the first flush";
    const std::uint32_t presents = sf.f.window.presents;
    View_flush(w);
    EXPECT_GT(sf.f.window.presents, presents);
    EXPECT_EQ(sf.at(20, 30), 0xF800u);
    EXPECT_EQ(sf.at(59, 39), 0xF800u);
    for (auto [x, y] : {std::pair{19, 30}, {60, 30}, {20, 29}, {20, 40}})
        EXPECT_EQ(sf.at(x, y), 0u) << x << "," << y;
    // The engine's drawing surface is over the same pixels.
    ASSERT_EQ(View_beginUpdate(w), 0);
    ASSERT_EQ(GfxSurface_fillColour(w->surface, GfxColour_make(0, 255, 0)), Err_none);
    View_endUpdate(w);
    View_flush(w);
    EXPECT_EQ(sf.at(40, 35), 0x07E0u);
    View_destroy(w);
}

TEST(PartialWindow, ClippedAtTheScreenEdges)
{
    // Each pixel of a window holds its own row and column, so that the
    // screen shows which one landed where.
    struct Case {
        std::int32_t x, y, w, h;
    };
    for (const Case c : {Case{-10, 0, 30, 8}, Case{0, -5, 30, 8}, Case{-10, -5, 30, 8}, Case{470, 635, 30, 8},
                         Case{500, 10, 30, 8}, Case{-40, 10, 30, 8},
                         Case{INT32_MIN, INT32_MIN, 30, 8}, Case{INT32_MAX - 5, 3, 30, 8}}) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        ScreenFixture sf;
        View* w = sf.partial(sf.s->views[0], c.x, c.y, c.w, c.h);
        ASSERT_NE(w, nullptr);
        drawAndFlush(w, [](int x, int y) { return static_cast<std::uint16_t>(0x8000 | (y << 8) | x); });
        int wrong = 0, shown = 0;
        for (std::int32_t y = 0; y < 640; ++y)
            for (std::int32_t x = 0; x < 480; ++x) {
                const std::int64_t cx = c.x, cy = c.y;
                const bool inside = x >= cx && x < cx + c.w && y >= cy && y < cy + c.h;
                const std::uint16_t want =
                    inside ? static_cast<std::uint16_t>(0x8000 | ((y - cy) << 8) | (x - cx)) : 0;
                wrong += sf.at(x, y) != want;
                shown += inside;
            }
        EXPECT_EQ(wrong, 0);
        if (c.x == -10 && c.y == 0) {
            EXPECT_EQ(sf.at(0, 0), 0x8000u | 10u) << "source column 10 at screen column 0";
            EXPECT_EQ(shown, 20 * 8) << "the width reduced by 10";
        }
        View_destroy(w);
    }
}

TEST(PartialWindow, AFlushReCopiesTheWindowsAboveAndHidingReCopiesEveryOverlappingOne)
{
    ScreenFixture sf;
    View* parent = sf.s->views[0];
    View* low = sf.partial(parent, 0, 0, 50, 50);
    View* high = sf.partial(parent, 25, 25, 50, 50);
    View* apart = sf.partial(parent, 200, 200, 10, 10);
    ASSERT_TRUE(low != nullptr && high != nullptr && apart != nullptr);
    drawAndFlush(high, [](int, int) { return std::uint16_t{2}; }, false);
    drawAndFlush(low, [](int, int) { return std::uint16_t{1}; });
    EXPECT_EQ(sf.at(30, 30), 1u) << "a window never flushed is not shown";
    View_flush(high);
    EXPECT_EQ(sf.at(30, 30), 2u);
    View_flush(low);
    EXPECT_EQ(sf.at(10, 10), 1u);
    EXPECT_EQ(sf.at(30, 30), 2u) << "the higher window is copied again over the lower one";
    drawAndFlush(apart, [](int, int) { return std::uint16_t{3}; });
    // Hiding the higher one shows the lower one under it again.
    EXPECT_EQ(View_control(high, 6, 0), 0);
    EXPECT_EQ(sf.at(30, 30), 1u);
    // Hiding the lower one re-copies the higher one too, once it is shown.
    EXPECT_EQ(View_control(high, 6, 1), 0);
    drawAndFlush(low, [](int, int) { return std::uint16_t{4}; }, false);
    drawAndFlush(high, [](int, int) { return std::uint16_t{5}; }, false);
    EXPECT_EQ(View_control(low, 6, 0), 0);
    EXPECT_EQ(sf.at(30, 30), 5u);
    EXPECT_EQ(sf.at(10, 10), 1u) << "a hidden window's pixels stay until something covers them";
    EXPECT_EQ(sf.at(205, 205), 3u);
    // Closing a window exposes the ones under it as hiding does.
    View_destroy(high);
    EXPECT_EQ(View_control(low, 6, 1), 0);
    View_flush(low);
    EXPECT_EQ(sf.at(30, 30), 4u);
    View_destroy(low);
    View_destroy(apart);
}

TEST(PartialWindow, RefusedWithoutAnUnrotatedScreenDriverOrASize)
{
    ScreenFixture sf;
    View* portrait = sf.s->views[0];
    View* landscape = sf.s->views[1];
    ASSERT_EQ(ScreenDriver_of(landscape)->rotation, 2u) << "the landscape display of a portrait window turns";
    EXPECT_EQ(sf.partial(landscape, 0, 0, 10, 10), nullptr);
    EXPECT_EQ(sf.partial(nullptr, 0, 0, 10, 10), nullptr);
    EXPECT_EQ(sf.partial(portrait, 0, 0, 0, 10), nullptr);
    EXPECT_EQ(sf.partial(portrait, 0, 0, 10, -1), nullptr);
    View* w = sf.partial(portrait, 0, 0, 10, 10);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(sf.partial(w, 0, 0, 5, 5), nullptr) << "a partial window is not a screen";
    View_destroy(w);
    // Code 29 without a record does nothing.
    Host_eventCallback(29, nullptr);
}

TEST(PartialWindow, AResizeWaitsForCommitOrRestoreAndAMoveTakesEffectAtTheNextFlush)
{
    ScreenFixture sf;
    View* w = sf.partial(sf.s->views[0], 10, 10, 20, 20);
    ASSERT_NE(w, nullptr);
    PartialWindow* p = PartialWindow_of(w);
    ASSERT_NE(p, nullptr);
    void* firstPixels = w->pixels;
    GfxSurface* firstSurface = w->surface;
    drawAndFlush(w, [](int, int) { return std::uint16_t{1}; });
    // A new size: new pixels; while the resize is pending a flush shows nothing.
    const std::int32_t bigger[5] = {0, 100, 100, 140, 130};
    EXPECT_EQ(View_control(w, 2, reinterpret_cast<std::uintptr_t>(bigger)), 1);
    EXPECT_EQ(w->width, 40);
    EXPECT_EQ(w->height, 30);
    EXPECT_NE(w->pixels, firstPixels);
    EXPECT_EQ(p->resizePending, 1u);
    drawAndFlush(w, [](int, int) { return std::uint16_t{2}; });
    EXPECT_EQ(sf.at(110, 110), 0u);
    // Restore: the old pixels, size and place come back.
    EXPECT_EQ(View_control(w, 3, 0), 1);
    EXPECT_EQ(w->width, 20);
    EXPECT_EQ(w->pixels, firstPixels);
    EXPECT_EQ(w->surface, firstSurface);
    EXPECT_EQ(p->x, 10);
    EXPECT_EQ(p->resizePending, 0u);
    View_flush(w);
    EXPECT_EQ(sf.at(15, 15), 1u);
    // Resize and commit: the new one stays and shows.
    EXPECT_EQ(View_control(w, 2, reinterpret_cast<std::uintptr_t>(bigger)), 1);
    EXPECT_EQ(View_control(w, 4, 0), 1);
    EXPECT_EQ(p->resizePending, 0u);
    EXPECT_EQ(p->savedBitmap, nullptr);
    drawAndFlush(w, [](int, int) { return std::uint16_t{3}; });
    EXPECT_EQ(sf.at(139, 129), 3u);
    // The same size again changes nothing and leaves nothing pending.
    const std::int32_t same[5] = {0, 100, 100, 140, 130};
    EXPECT_EQ(View_control(w, 2, reinterpret_cast<std::uintptr_t>(same)), 1);
    EXPECT_EQ(p->resizePending, 0u);
    EXPECT_EQ(View_control(w, 3, 0), 1);
    EXPECT_EQ(w->width, 40);
    // An empty size is refused and nothing changes.
    const std::int32_t empty[5] = {0, 5, 5, 5, 9};
    EXPECT_EQ(View_control(w, 2, reinterpret_cast<std::uintptr_t>(empty)), 0);
    EXPECT_EQ(w->width, 40);
    EXPECT_EQ(View_control(w, 2, 0), 0);
    // A move.
    const std::int32_t to[2] = {300, 400};
    EXPECT_EQ(View_control(w, 5, reinterpret_cast<std::uintptr_t>(to)), 1);
    View_flush(w);
    EXPECT_EQ(sf.at(300, 400), 3u);
    EXPECT_EQ(View_control(w, 99, 0), 0);
    View_destroy(w);
}

TEST(PartialWindow, ResizedWhileTheWindowUnderItIsFlushedFromAnotherThread)
{
    // The display thread flushes the lower window, which re-copies the
    // upper one, while the UI thread resizes and restores the upper one:
    // the copy never reads pixels that the resize let go.
    ScreenFixture sf;
    View* low = sf.partial(sf.s->views[0], 0, 0, 64, 64);
    View* high = sf.partial(sf.s->views[0], 16, 16, 64, 64);
    ASSERT_TRUE(low != nullptr && high != nullptr);
    drawAndFlush(high, [](int, int) { return std::uint16_t{2}; });
    std::atomic<bool> stop{false};
    std::thread display([&] {
        while (!stop)
            View_flush(low);
    });
    const std::int32_t other[5] = {0, 20, 20, 120, 100};
    const std::int32_t back[5] = {0, 16, 16, 80, 80};
    for (int i = 0; i < 300; ++i) {
        // Resized, then restored or committed, and back to its first size.
        EXPECT_EQ(View_control(high, 2, reinterpret_cast<std::uintptr_t>(other)), 1);
        EXPECT_EQ(View_control(high, i % 2 == 0 ? 3 : 4, 0), 1);
        EXPECT_EQ(View_control(high, 2, reinterpret_cast<std::uintptr_t>(back)), 1);
        EXPECT_EQ(View_control(high, 4, 0), 1);
    }
    stop = true;
    display.join();
    EXPECT_EQ(high->width, 64);
    View_destroy(high);
    View_destroy(low);
}

TEST(PartialWindow, OutlivesItsScreenDriverWithoutCopying)
{
    ScreenFixture sf;
    View* w = sf.partial(sf.s->views[0], 0, 0, 8, 8);
    ASSERT_NE(w, nullptr);
    // The engine ends first: its displays close, then the screen goes.
    ViewRegistry_final(&sf.ctx);
    EXPECT_EQ(PartialWindow_of(w)->parent, nullptr);
    drawAndFlush(w, [](int, int) { return std::uint16_t{1}; });
    HostScreen_free(Host_state()->screen);
    Host_state()->screen = nullptr;
    View_flush(w);
    View_destroy(w);
}

TEST(PartialWindow, CreationWhenMemoryRunsOut)
{
    ScreenFixture sf;
    View* parent = sf.s->views[0];
    const long failed = AllocFailure_loop(
        [&] {
            View* w = sf.partial(parent, 5, 5, 30, 20);
            if (w == nullptr)
                return Err_outOfMemory;
            View_destroy(w);
            return Err_none;
        },
        [](const AllocFailureStep& step) { AllocFailure_expectClean(step); });
    EXPECT_GT(failed, 2);
    EXPECT_EQ(sf.s->partials, nullptr);
}

// ---- Single instance ----

struct InstanceFolder {
    std::string path;
    std::string saved;
    bool had = false;
    InstanceFolder()
    {
        char pattern[] = "/tmp/torvex-host-XXXXXX";
        path = ::mkdtemp(pattern);
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"); old != nullptr) {
            had = true;
            saved = old;
        }
        ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
    }
    ~InstanceFolder()
    {
        if (had)
            ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// Runs Host_singleInstance in a child process; its answer is the exit code.
int secondInstance(const char16_t* commandLine)
{
    const pid_t child = ::fork();
    if (child == 0) {
        HostInstance* none = nullptr;
        const int handed = Host_singleInstance(commandLine, &none);
        ::_exit(none != nullptr ? 7 : handed);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The hand-overs the window has been posted, waited for up to 5 s.
std::vector<HeadlessWindowBackend::Message> waitQueued(HostFixture& f, std::size_t n)
{
    for (int i = 0; i < 500 && f.queued().size() < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return f.queued();
}

TEST(SingleInstance, ASecondProcessHandsOverItsCommandLineAndEnds)
{
    InstanceFolder folder;
    HostFixture f;
    HostInstance* first = nullptr;
    ASSERT_EQ(Host_singleInstance(u"/tmp/a.html", &first), 0);
    ASSERT_NE(first, nullptr);
    struct stat st{};
    ASSERT_EQ(::stat((folder.path + "/torvex").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(HostInstance_listen(first, Host_state()), Err_none);

    EXPECT_EQ(secondInstance(u"/tmp/b.html -landscape"), 1);
    auto q = waitQueued(f, 1);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].message, std::uint32_t{HostMsg_handOver});
    auto* data = reinterpret_cast<HostCopyData*>(q[0].lParam);
    EXPECT_EQ(data->tag, 1025u);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(data->data)), u"/tmp/b.html -landscape");
    EXPECT_EQ(data->bytes, (22u + 1u) * 2u);
    Heap_free(data);

    // The wake-up relaunch only asks for a repaint.
    EXPECT_EQ(secondInstance(u"AppRunAfterWakeup"), 1);
    q = waitQueued(f, 2);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[1].message, std::uint32_t{HostMsg_repaint});
    Host_releaseInstance(first);

    // With the first gone, the next start is the instance.
    HostInstance* next = nullptr;
    EXPECT_EQ(Host_singleInstance(u"/tmp/c.html", &next), 0);
    EXPECT_NE(next, nullptr);
    Host_releaseInstance(next);
}

TEST(SingleInstance, AStaleSocketIsTakenOver)
{
    InstanceFolder folder;
    HostFixture f;
    // An instance that died: its socket file is left, nobody listens.
    const std::string dir = HostInstance_folder();
    ASSERT_FALSE(dir.empty());
    const std::string socketPath = dir + "/instance.socket";
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    HostInstance* first = nullptr;
    ASSERT_EQ(Host_singleInstance(u"", &first), 0);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(HostInstance_listen(first, Host_state()), Err_none);
    EXPECT_EQ(secondInstance(u"/tmp/x.pdf"), 1);
    EXPECT_EQ(waitQueued(f, 1).size(), 1u);
    Heap_free(reinterpret_cast<void*>(f.queued()[0].lParam));
    Host_releaseInstance(first);
    EXPECT_FALSE(std::filesystem::exists(socketPath));
}

TEST(SingleInstance, AnInstanceThatDoesNotAnswerLetsTheSecondRunAlone)
{
    InstanceFolder folder;
    HostInstance* first = nullptr;
    ASSERT_EQ(Host_singleInstance(u"", &first), 0);
    ASSERT_NE(first, nullptr);  // holds the lock, not listening yet
    EXPECT_EQ(secondInstance(u"/tmp/y.html"), 0);
    Host_releaseInstance(first);
}

TEST(SingleInstance, AHandOverFromAnotherUserIsRefused)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    InstanceFolder folder;
    HostFixture f;
    HostInstance* first = nullptr;
    ASSERT_EQ(Host_singleInstance(u"", &first), 0);
    ASSERT_EQ(HostInstance_listen(first, Host_state()), Err_none);
    // A folder opened up by mistake: the socket itself still checks who calls.
    const std::string dir = HostInstance_folder();
    ASSERT_EQ(::chmod(folder.path.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0711), 0);
    ASSERT_EQ(::chmod((dir + "/instance.socket").c_str(), 0666), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s/instance.socket", dir.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(4);
        const char16_t text[] = u"http://evil.example/";
        const std::uint32_t header[2] = {1025, sizeof text};
        // The instance may drop the connection before the bytes are sent.
        if (::send(fd, header, sizeof header, MSG_NOSIGNAL) != sizeof header ||
            ::send(fd, text, sizeof text, MSG_NOSIGNAL) != sizeof text)
            ::_exit(0);
        std::uint32_t answer = 1;
        ::_exit(::read(fd, &answer, sizeof answer) == sizeof answer ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's hand-over was answered";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(f.queued().empty());
    ::chmod(dir.c_str(), 0700);
    Host_releaseInstance(first);
}

TEST(SingleInstance, ABadFolderIsRefused)
{
    InstanceFolder folder;
    const std::string dir = folder.path + "/torvex";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    EXPECT_EQ(HostInstance_folder(), "");
    HostInstance* none = nullptr;
    EXPECT_EQ(Host_singleInstance(u"", &none), 0);
    EXPECT_EQ(none, nullptr);
}

// A hand-over as bytes, served on one end of a socket pair.
ErrorNumber serveBytes(const std::string& bytes)
{
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_EQ(::send(fds[0], bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    ::shutdown(fds[0], SHUT_WR);
    const ErrorNumber err = HostInstance_serve(Host_state(), fds[1]);
    ::close(fds[0]);
    ::close(fds[1]);
    return err;
}

std::string handOverBytes(std::uint32_t tag, std::uint32_t count, const std::u16string& text)
{
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &tag, 4);
    std::memcpy(bytes.data() + 4, &count, 4);
    bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    return bytes;
}

// Runs what the window was posted and counts it.
std::size_t runQueued(HostFixture& f)
{
    std::size_t n = 0;
    for (;;) {
        HeadlessWindowBackend::Message m{};
        {
            std::lock_guard<std::mutex> guard(f.window.lock);
            if (f.window.queue.empty())
                return n;
            m = f.window.queue.front();
            f.window.queue.pop_front();
        }
        ++n;
        Host_wndProc(m.message, m.wParam, m.lParam);
    }
}

TEST(SingleInstance, OnlyWholeWellFormedHandOversAreTaken)
{
    HostFixture f;
    const std::u16string doc(u"/tmp/a.html\0", 12);
    struct Case {
        const char* id;
        std::string bytes;
        bool taken;
    };
    const Case cases[] = {
        {"command line", handOverBytes(1025, 24, doc), true},
        {"wake-up", handOverBytes(1026, 0, u""), true},
        {"no terminating zero (taken, opens nothing)", handOverBytes(1025, 2, u"x"), true},
        {"empty", "", false},
        {"half a header", std::string("\x01\x04\0", 3), false},
        {"odd byte count", handOverBytes(1025, 3, u"ab"), false},
        {"no text", handOverBytes(1025, 0, u""), false},
        {"text cut short", handOverBytes(1025, 40, doc), false},
        {"over the limit", handOverBytes(1025, 65538, doc), false},
        {"unknown tag", handOverBytes(7, 2, u"x"), false},
        {"wake-up with bytes", handOverBytes(1026, 2, u"x"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const ErrorNumber err = serveBytes(c.bytes);
        EXPECT_EQ(err == Err_none, c.taken) << err;
        EXPECT_EQ(runQueued(f), c.taken ? 1u : 0u);
    }
}

TEST(SingleInstance, ASenderThatStopsHalfWayIsDropped)
{
    HostFixture f;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const std::string bytes = handOverBytes(1025, 24, u"/tmp");  // the rest never comes; the socket stays open
    ASSERT_EQ(::send(fds[0], bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(HostInstance_serve(Host_state(), fds[1]), Err_badArgument);
    EXPECT_EQ(runQueued(f), 0u);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(SingleInstance, AHandOverWhenMemoryRunsOut)
{
    HostFixture f;
    const std::string bytes = handOverBytes(1025, 24, std::u16string(u"/tmp/a.html\0", 12));
    const long failed = AllocFailure_loop(
        [&] {
            const ErrorNumber err = serveBytes(bytes);
            const std::size_t posted = runQueued(f);
            EXPECT_EQ(posted, err == Err_none ? 1u : 0u);
            return err;
        },
        [](const AllocFailureStep& step) {
            // The record fails the hand-over; a failure in the window's
            // parse of the command line opens nothing. Nothing is left.
            SCOPED_TRACE(step.n);
            EXPECT_EQ(step.error, step.injected && step.n == 1 ? ErrorNumber{Err_outOfMemory} : ErrorNumber{0});
            EXPECT_EQ(step.blocksAfter, step.blocksBefore);
        });
    EXPECT_GE(failed, 2);
}

// ---- Process entry ----

TEST(HostMain, WakeupWithoutAnInstanceEndsWithOneAndNoWindow)
{
    InstanceFolder folder;
    HeadlessWindowBackend window;
    HeadlessWindowBackend_init(&window);
    std::atomic<bool> created{false};
    window.idle = [&] { created = true; };
    EXPECT_EQ(Host_main(&window.backend, u"AppRunAfterWakeup"), 1);
    EXPECT_FALSE(created.load());
    EXPECT_FALSE(window.windowExists);
}

TEST(HostMain, ASecondStartEndsWithZeroWithoutAWindow)
{
    InstanceFolder folder;
    HostFixture f;
    HostInstance* first = nullptr;
    ASSERT_EQ(Host_singleInstance(u"", &first), 0);
    ASSERT_EQ(HostInstance_listen(first, Host_state()), Err_none);
    const pid_t child = ::fork();
    if (child == 0) {
        HeadlessWindowBackend window;
        HeadlessWindowBackend_init(&window);
        const int code = Host_main(&window.backend, u"/tmp/doc.html");
        ::_exit(code == 0 && !window.windowExists ? 0 : 9);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    auto q = waitQueued(f, 1);
    ASSERT_EQ(q.size(), 1u);
    Heap_free(reinterpret_cast<void*>(q[0].lParam));
    Host_releaseInstance(first);
}

TEST(HostMain, AWindowThatCannotBeMadeIsSaid)
{
    InstanceFolder folder;
    HeadlessWindowBackend window;
    HeadlessWindowBackend_init(&window);
    window.failCreate = true;
    EXPECT_EQ(Host_main(&window.backend, u"/tmp/doc.html"), 0);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0], u"failed to init window");
}

}  // namespace
