// Document requests, view switching, address completion, the prompt queues,
// the script UI callbacks and the host entry points, in the off-screen
// application over the recording host. The application runs on the test's
// thread, frame by frame, on the clock of the steps.
#include <gtest/gtest.h>

#include <sanitizer/asan_interface.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_documents.h"
#include "app/app_screen.h"
#include "app/app_settings.h"
#include "app/cmdline.h"
#include "app/completion.h"
#include "app/doc_requests.h"
#include "app/doc_set.h"
#include "app/headless_steps.h"
#include "app/history_view.h"
#include "app/host_entry.h"
#include "app/pen_input.h"
#include "app/radial_menu.h"
#include "app/pending_load.h"
#include "app/prompt_queue.h"
#include "app/script_ui.h"
#include "app/toolbar.h"
#include "app/view_switch.h"
#include "engine/dispman/dispman.h"
#include "engine/document/node_events.h"
#include "engine/document/node_ref.h"
#include "engine/document/document_internal.h"
#include "engine/document/page_list.h"
#include "engine/document/node.h"
#include "engine/document/umo_event.h"
#include "engine/engine.h"
#include "engine/engine_api.h"
#include "runtime/event.h"
#include "host/host.h"
#include "net/http/http_prompt.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/config.h"
#include "platform/context.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"
#include "runtime/ustr.h"
#include "script/dom/script_host.h"
#include "tests/support/alloc_failure.h"
#include "tests/platform/socket_test_support.h"
#include "tests/support/recording_host.h"

namespace fs = std::filesystem;

namespace {

std::string narrow(const char16_t* text)
{
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return out;
}

std::string narrow(const std::u16string& text)
{
    return narrow(text.c_str());
}

char16_t* heapText(const char* text)
{
    std::u16string wide(text, text + std::strlen(text));
    return UStr_dup(wide.c_str());
}

class SteppedApp {
public:
    explicit SteppedApp(const char* page, const EngineOptions* engineOptions = nullptr)
    {
        const std::string path = fs::absolute(page).string();
        std::u16string text(path.begin(), path.end());
        CmdLineOptions* options = CmdLine_parse(text.c_str());
        ok = App_createChecked(nullptr, options, HeadlessHost_callback, 0, nullptr, 0, engineOptions, nullptr,
                               &app) == Err_none;
        if (!ok)
            return;
        app->clock = HeadlessSteps_clock;
        app->clockData = HeadlessSteps_clockData();
        App_runFirst(app);
    }
    ~SteppedApp()
    {
        if (app != nullptr)
            App_destroy(app);
    }
    // One frame: a step, the prompt queues (as "App_run" serves them), the
    // UI loop.
    void frame()
    {
        HeadlessSteps_frame(app, host.loop);
        (void)AuthPromptQueue_run(app, app->lists->authPrompts);
    }
    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            frame();
    }
    template <typename Done>
    bool until(Done done, int limit = 3000)
    {
        for (int i = 0; i < limit; ++i) {
            frame();
            App_lock(app);
            const bool held = done();
            App_unlock(app);
            if (held)
                return true;
        }
        return false;
    }
    bool displayed()
    {
        return until([&] {
                   Umo_Document* front = AppDocuments_front(app);
                   std::uint32_t status = 0;
                   std::int32_t pages = 0;
                   return front != nullptr &&
                          PendingLoad_getStatus(front, &status, &app->documents->pending) != 0 &&
                          status == PendingStatus_finished && Umo_PageList_count(front, &pages) == Err_none &&
                          pages > 0;
               }) &&
               Dispman_waitIdle(app->engine, 10000) == Err_none;
    }
    std::string frontUrl()
    {
        App_lock(app);
        const Url* url = DocumentSet_getUrl(app->documents->set, 0);
        char* text = url != nullptr ? Url_toUtf8(url, UrlPart_whole) : nullptr;
        App_unlock(app);
        std::string out = text != nullptr ? text : "";
        Heap_free(text);
        return out;
    }
    // Navigates the top-level window as a link would.
    void navigate(const std::string& text, std::uint32_t flags = 1)
    {
        std::u16string wide(text.begin(), text.end());
        Umo_navigate(app->engine, nullptr, Url_create(wide.c_str()), NodeRef_constant(NodeRef_topLevel), flags,
                     nullptr);
    }
    std::vector<HeadlessCall> calls(std::uint32_t code)
    {
        std::vector<HeadlessCall> out;
        for (const HeadlessCall& c : HeadlessHost_calls(&host.host))
            if (c.code == code)
                out.push_back(c);
        return out;
    }
    std::string message()
    {
        App_lock(app);
        std::string text = app->message.shown != 0 ? narrow(app->message.text) : "";
        App_unlock(app);
        return text;
    }

    RecordingHost host;
    AppObject* app = nullptr;
    bool ok = false;
};

constexpr const char* k_hello = "testdata/app/hello.html";
constexpr const char* k_anchor = "testdata/app/nav/anchor.html";

std::string fileUrl(const char* relative)
{
    return "file://root" + fs::absolute(relative).string();
}

}  // namespace

// ---- Address completion ----

struct CompletionCase {
    const char* id;
    const char* text;
    std::int32_t selStart, selEnd, caret;
    const char* fragment;
    const char* out;
    std::int32_t outStart, outEnd, outCaret;
};

class Completion : public ::testing::TestWithParam<CompletionCase> {};

TEST_P(Completion, MergesTheFragment)
{
    const CompletionCase& c = GetParam();
    char16_t* text = heapText(c.text);
    std::int32_t start = c.selStart, end = c.selEnd, caret = c.caret;
    std::u16string fragment(c.fragment, c.fragment + std::strlen(c.fragment));
    ASSERT_EQ(App_completeUrl(fragment.c_str(), &text, &start, &end, &caret), 0);
    EXPECT_EQ(narrow(text), c.out);
    EXPECT_EQ(start, c.outStart);
    EXPECT_EQ(end, c.outEnd);
    EXPECT_EQ(caret, c.outCaret);
    Heap_free(text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Completion,
    ::testing::Values(
        // An empty text takes the pattern with only its star selected.
        CompletionCase{"patternEmpty", "", -1, -1, -1, "www.*.com", "www.*.com", 4, 5, 5},
        // A pattern wraps the host part after the scheme, or the selection.
        CompletionCase{"patternWrapsHost", "http://torvex", -1, -1, -1, "www.*.com", "http://www.torvex.com", -1, -1,
                       21},
        CompletionCase{"patternWrapsSelection", "abc", 1, 2, 2, "www.*.com", "awww.b.comc", -1, -1, 11},
        // A plain fragment at the caret, over the selection, or appended.
        CompletionCase{"plainAtCaret", "abc", -1, -1, 2, ".com", "ab.comc", -1, -1, 6},
        CompletionCase{"plainOverSelection", "abc", 0, 1, 1, "www.", "www.bc", -1, -1, 4},
        CompletionCase{"plainAppended", "abc", -1, -1, -1, ".org", "abc.org", -1, -1, 7},
        // A scheme replaces the text's own, or goes in front.
        CompletionCase{"schemeReplaces", "ftp://x", -1, -1, 7, "http://", "http://x", -1, -1, 8},
        CompletionCase{"schemeInFrontNoCaret", "x", -1, -1, -1, "http://", "http://x", -1, -1, 8},
        CompletionCase{"schemeKeepsLoneStar", "www.*.com", 4, 5, 5, "https://", "https://www.*.com", 12, 13, 13},
        CompletionCase{"schemeOverSelection", "abc", 0, 2, 2, "https://", "https://c", -1, -1, 9},
        // "://" alone is no scheme; an empty fragment changes nothing.
        CompletionCase{"shortSchemeIsPlain", "x", -1, -1, 1, "://", "x://", -1, -1, 4},
        CompletionCase{"emptyFragment", "abc", -1, -1, 1, "", "abc", -1, -1, 1},
        // Positions past the text are clamped, never written outside it.
        CompletionCase{"caretPastEnd", "ab", -1, -1, 99, ".com", "ab.com", -1, -1, 6}),
    [](const ::testing::TestParamInfo<CompletionCase>& row) { return std::string(row.param.id); });

TEST(Completion, SpliceRemovesThenInserts)
{
    char16_t* text = heapText("abcdef");
    ASSERT_EQ(TextEdit_splice(&text, 1, 3, 1, u"XY"), 0);
    EXPECT_EQ(narrow(text), "aXYdef");
    ASSERT_EQ(TextEdit_splice(&text, -1, 0, 100, u"!"), 0);
    EXPECT_EQ(narrow(text), "aXYdef!");
    EXPECT_EQ(TextEdit_schemePrefix(u"https://a"), 8);
    EXPECT_EQ(TextEdit_schemePrefix(u"1http://a"), 0);
    Heap_free(text);
}

// Out of memory, completion and splicing leave the text as it was.
TEST(Completion, AllocationFailures)
{
    const long failed = AllocFailure_loop([] {
        char16_t* text = UStr_dup(u"ftp://x");
        if (text == nullptr)
            return ErrorNumber{Err_outOfMemory};
        std::int32_t start = -1, end = -1, caret = 7;
        int r = App_completeUrl(u"http://", &text, &start, &end, &caret);
        if (r == 0)
            r = TextEdit_splice(&text, 0, 1, 0, u"H");
        const bool same = r == 0 || narrow(text) == "ftp://x" || narrow(text) == "http://x";
        EXPECT_TRUE(same) << narrow(text);
        Heap_free(text);
        return ErrorNumber(r != 0 ? Err_outOfMemory : Err_none);
    });
    EXPECT_GE(failed, 1);
}

// ---- Host entry points ----

TEST(HostEntry, ArrowKeysAndSizes)
{
    // Up pressed: 0x80 + 52 unturned; a quarter turn makes it left.
    EXPECT_EQ(App_turnArrows(0xB4, 0), 0xB4u);
    EXPECT_EQ(App_turnArrows(0xB4, 1), 0x434u);
    EXPECT_EQ(App_turnArrows(0x100 | 0x34, 1), 0x80u | 0x34);
    EXPECT_EQ(App_turnArrows(0x80 | 0x200, 2), 0x200u | 0x80);
    EXPECT_EQ(App_turnArrows(0x80, 3), 0x100u);
    AppObject app{};
    const std::int32_t odd[5] = {3, 0, 0, 239, 320};
    App_setScreenSize(&app, odd);
    EXPECT_EQ(app.newSize[3], 240);
    EXPECT_EQ(app.sizeChanged.load(), 1u);
    const std::int32_t kind2[5] = {2, 0, 0, 239, 320};
    App_setScreenSize(&app, kind2);
    EXPECT_EQ(app.newSize[3], 239);
    // Nothing to rotate between without two displays.
    App_requestRotate(&app);
    EXPECT_EQ(app.rotateRequest.load(), 0u);
}

// The host's page commands: a page of the front document shown.
TEST(HostEntry, PagesOfTheFrontDocument)
{
    SteppedApp s("testdata/pdf/ten-pages.pdf");
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    EXPECT_EQ(App_getPageCount(s.app), 10);
    App_goToPage(s.app, 3);
    ASSERT_TRUE(s.until([&] { return DocumentSet_getCurrentPage(s.app->documents->set, 0) == 3; }));
    EXPECT_EQ(App_getCurrentPage(s.app), 3);
    App_goToPage(s.app, 99);
    ASSERT_TRUE(s.until([&] { return DocumentSet_getCurrentPage(s.app->documents->set, 0) == 9; }));
}

// Keys and characters from the host wait in the input queue and reach the
// application's step one at a time: a page key turns the page of the
// document view; the toolbar key opens the menu, whose opening animation
// runs in the scene's per-frame step; while the menu is open the keys are
// its own and the page stays.
TEST(HostEntry, KeysGoThroughTheInputQueueToTheViewOrTheOpenMenu)
{
    SteppedApp s("testdata/pdf/ten-pages.pdf");
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    const auto page = [&] { return DocumentSet_getCurrentPage(s.app->documents->set, 0); };
    App_lock(s.app);
    ASSERT_EQ(page(), 0);
    App_unlock(s.app);
    const std::uint32_t nextPage = KeyFlag_pageDown | KeyFlag_arrow | KeyFlag_firstPress | KeyFlag_pressed;
    App_postKey(s.app, nextPage);
    App_postKey(s.app, KeyFlag_pageDown | KeyFlag_arrow | KeyFlag_release);
    App_postChar(s.app, u'a');  // to the page, which has nothing to type into
    ASSERT_TRUE(s.until([&] { return page() == 1; }));
    s.frames(3);  // one event a step
    App_lock(s.app);
    EXPECT_EQ(AppEventQueue_take(s.app->events->inputQueue).type, 0u);
    RadialMenu* menu = s.app->toolbar->menu;
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->state, RadialMenu_closed);
    App_unlock(s.app);

    App_postKey(s.app, static_cast<std::uint32_t>(AppEvent_openToolbarKey));
    ASSERT_TRUE(s.until([&] { return menu->state == RadialMenu_open; }));
    App_postKey(s.app, nextPage);
    s.frames(20);
    App_lock(s.app);
    EXPECT_EQ(page(), 1);
    App_unlock(s.app);
}

// The host's fit and reflow requests: fit page shows a whole page, fit
// width comes back to the width's zoom; reflow is refused for a PDF and
// taken for a page. (The host's key mapper that makes them is tested with
// the host.)
TEST(HostEntry, FitAndReflowRequestsFromTheHost)
{
    SteppedApp s("testdata/pdf/ten-pages.pdf");
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    DocumentSet* set = s.app->documents->set;
    const auto zoom = [&] { return DocumentSet_getZoom(set, 0); };
    App_lock(s.app);
    const std::int32_t fitted = zoom();
    App_unlock(s.app);
    ASSERT_NE(fitted, 0x20000);
    const auto zoomTo = [&](std::int32_t z) {
        App_lock(s.app);
        DocumentSet_zoom(set, 0, z, 10, 10, 4);
        App_unlock(s.app);
        return s.until([&] { return zoom() == z; });
    };
    // A whole page is shown: it fits the view both ways.
    ASSERT_TRUE(zoomTo(0x20000));
    App_fitPage(s.app);
    ASSERT_TRUE(s.until([&] { return zoom() != 0x20000; })) << "fit page did nothing";
    App_lock(s.app);
    std::int32_t w = 0, h = 0;
    DocumentSet_getPageSize(set, 0, -1, &w, &h, 0);
    EXPECT_LE(zoom(), fitted);
    EXPECT_LE(static_cast<std::int64_t>(w) * zoom() / 0x10000, s.app->screenWidth);
    EXPECT_LE(static_cast<std::int64_t>(h) * zoom() / 0x10000, s.app->screenHeight);
    App_unlock(s.app);
    ASSERT_TRUE(zoomTo(0x20000));
    App_fitWidth(s.app);
    EXPECT_TRUE(s.until([&] { return zoom() == fitted; }));

    EXPECT_EQ(App_setReflow(s.app, 1), 0u);
    EXPECT_EQ(App_isReflow(s.app), 0u);

    SteppedApp page(k_hello);
    ASSERT_TRUE(page.ok);
    ASSERT_TRUE(page.displayed());
    EXPECT_EQ(App_setReflow(page.app, 1), 1u);
    EXPECT_EQ(App_isReflow(page.app), 1u);
    EXPECT_EQ(App_setReflow(page.app, 0), 0u);
    EXPECT_EQ(App_isReflow(page.app), 0u);
}

// An application made without a toolbar: the menu key opens nothing and
// no corner button is made.
TEST(HostEntry, EngineOptionsWithoutAToolbar)
{
    EngineOptions options{0, 0};
    options.noToolbar = 1;
    SteppedApp s(k_hello, &options);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    EXPECT_EQ(s.app->noToolbar, 1u);
    App_postKey(s.app, static_cast<std::uint32_t>(AppEvent_openToolbarKey));
    s.frames(20);
    EXPECT_EQ(App_isToolbarActive(s.app), 0);
    App_openToolbar(s.app);
    s.frames(20);
    EXPECT_EQ(App_isToolbarActive(s.app), 0);
}

// The toolbar's panel in the history view holds its sort buttons.
TEST(HostEntry, TheHistoryViewsPanelHoldsItsSortButtons)
{
    SteppedApp s(k_hello);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    App_switchView(s.app, AppView_history);
    ASSERT_TRUE(s.until([&] { return s.app->currentView == AppView_history && ListView_current(s.app) != nullptr; }));
    App_postKey(s.app, static_cast<std::uint32_t>(AppEvent_openToolbarKey));
    ASSERT_TRUE(s.until([&] { return s.app->toolbar->panelState == ToolbarPanel_open; }));
    App_lock(s.app);
    ListViewRecord* view = ListView_current(s.app);
    ASSERT_NE(view, nullptr);
    for (UiButton* b : view->sortButtons)
        EXPECT_NE(b, nullptr);
    App_unlock(s.app);
}

// ---- Document requests ----

// A link to the page shown with a fragment scrolls to it and loads nothing.
TEST(DocumentRequests, FragmentJumpScrolls)
{
    SteppedApp s(k_anchor);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    App_lock(s.app);
    Umo_Document* before = AppDocuments_front(s.app);
    std::int32_t x0 = 0, y0 = 0;
    DocumentSet_getViewOffset(s.app->documents->set, 0, &x0, &y0, 0);
    App_unlock(s.app);
    s.navigate(fileUrl(k_anchor) + "#far");
    ASSERT_TRUE(s.until([&] { return s.frontUrl().find("#far") != std::string::npos; }));
    s.frames(60);
    App_lock(s.app);
    std::int32_t x1 = 0, y1 = 0;
    DocumentSet_getViewOffset(s.app->documents->set, 0, &x1, &y1, 0);
    EXPECT_EQ(AppDocuments_front(s.app), before);
    App_unlock(s.app);
    EXPECT_NE(y1, y0) << "the view did not move to the anchor";
}

// A link opens its page in the view; the host hears a request start (58)
// and a request done (33).
TEST(DocumentRequests, NavigationOpensThePage)
{
    SteppedApp s(k_hello);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    s.navigate(fileUrl("testdata/app/second.html"));
    ASSERT_TRUE(s.until([&] { return s.frontUrl().find("second.html") != std::string::npos; }));
    ASSERT_TRUE(s.displayed());
    EXPECT_FALSE(s.calls(HostCode_documentRequestStart).empty());
    EXPECT_FALSE(s.calls(HostCode_documentRequested).empty());
}

// Leaving a secure page for an insecure one asks (code 7) when the user
// wants to be asked; a no stops the request, a yes goes on to the host's
// network veto (code 10), whose refusal shows "Unable to connect.".
TEST(DocumentRequests, InsecurePageAsksAndVetoStops)
{
    SteppedApp s(k_hello);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    int questionAnswer = 0;
    std::uintptr_t networkAnswer = 0;
    s.host.host.answer = [&](std::uint32_t code, void* argument) {
        if (code == HostCode_question)
            static_cast<HostPromptRequest*>(argument)->result = questionAnswer;
        if (code == HostCode_allowNetwork)
            static_cast<HostUrlRequest*>(argument)->answer = networkAnswer;
    };
    App_lock(s.app);
    s.app->settings->UserFlags |= 0x1000;
    DocumentSet_slotAt(s.app->documents->set, 0)->secure = 1;
    Umo_Document* before = AppDocuments_front(s.app);
    App_unlock(s.app);
    const std::string target = "http://127.0.0.1:9/insecure.html";
    s.navigate(target);
    ASSERT_TRUE(s.until([&] { return !s.calls(HostCode_question).empty(); }));
    s.frames(5);
    const auto asked = s.calls(HostCode_question);
    EXPECT_EQ(narrow(asked[0].text), "About to move from a secure page to an insecure one.  Proceed?");
    EXPECT_TRUE(s.calls(HostCode_allowNetwork).empty()) << "a declined page went on";
    questionAnswer = 1;
    s.navigate(target);
    ASSERT_TRUE(s.until([&] { return !s.calls(HostCode_allowNetwork).empty(); }));
    s.frames(5);
    EXPECT_EQ(narrow(s.calls(HostCode_allowNetwork)[0].text), target);
    EXPECT_EQ(s.message(), "Unable to connect.");
    App_lock(s.app);
    EXPECT_EQ(AppDocuments_front(s.app), before);
    App_unlock(s.app);
    // Without the user's flag nothing is asked (the messages' boxes are
    // questions to the host too: only the page's question is counted).
    const auto pageQuestions = [&] {
        std::size_t n = 0;
        for (const auto& c : s.calls(HostCode_question))
            n += narrow(c.text) == "About to move from a secure page to an insecure one.  Proceed?" ? 1 : 0;
        return n;
    };
    const std::size_t questions = pageQuestions();
    App_lock(s.app);
    s.app->settings->UserFlags &= ~0x1000u;
    App_unlock(s.app);
    s.navigate(target);
    ASSERT_TRUE(s.until([&] { return s.calls(HostCode_allowNetwork).size() == 2; }));
    EXPECT_EQ(pageQuestions(), questions);
}

// A resource the host plays itself never reaches the document set: its file
// is handed over (code 18), the task entry leaves the pending list.
TEST(DocumentRequests, SoundIsHandedToTheHost)
{
    SteppedApp s(k_hello);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    s.host.host.answer = [&](std::uint32_t code, void* argument) {
        if (code == HostCode_handleUrl) {
            auto* r = static_cast<HostUrlRequest*>(argument);
            char* text = Url_toUtf8(r->url, UrlPart_path);
            r->answer = text != nullptr && std::string(text).ends_with(".wav") ? 1 : 0;
            Heap_free(text);
        }
    };
    App_lock(s.app);
    Umo_Document* before = AppDocuments_front(s.app);
    App_unlock(s.app);
    s.navigate(fileUrl("testdata/app/nav/sound.wav"));
    ASSERT_TRUE(s.until([&] { return !s.calls(HostCode_fileHandedOff).empty(); }));
    const HeadlessCall done = s.calls(HostCode_fileHandedOff)[0];
    EXPECT_EQ(done.word, 0u) << "a file URL is handed over itself, not copied";
    EXPECT_NE(narrow(done.text).find("sound.wav"), std::string::npos);
    ASSERT_TRUE(s.until([&] {
        for (PendingLoad* e = s.app->documents->pending; e != nullptr; e = e->next)
            if (e->task != nullptr)
                return false;
        return true;
    }));
    App_lock(s.app);
    EXPECT_EQ(AppDocuments_front(s.app), before);
    App_unlock(s.app);
}

namespace {

std::atomic<std::size_t> g_shortWindow{0};
std::atomic<bool> g_failRead{false};
std::atomic<int> g_reads{0};

ErrorNumber shortWindows(VfsHandle*, std::size_t, std::size_t* length)
{
    ++g_reads;
    if (g_failRead && g_reads > 2)
        return Err_fileRead;
    if (g_shortWindow != 0 && *length > g_shortWindow)
        *length = g_shortWindow;
    return Err_none;
}

}  // namespace

// The temporary copy reads to the end of the data however short the
// windows, reports a broken read as a failure with no copy left, and names
// the copy so that no URL can place it outside the private folder.
TEST(DocumentRequests, TemporaryCopy)
{
    SteppedApp s(k_hello);
    ASSERT_TRUE(s.ok);
    const fs::path sourceDir = s.host.path("source");
    fs::create_directories(sourceDir);
    std::string bytes;
    for (int i = 0; i < 10000; ++i)
        bytes.push_back(static_cast<char>('a' + i % 26));
    std::ofstream(sourceDir / "tune.wav", std::ios::binary) << bytes;
    Url* source = nullptr;
    ASSERT_EQ(Url_fromSystemPath((sourceDir / "tune.wav").c_str(), &source), Err_none);
    const fs::path folder = fs::path(s.host.path("device")) / "Temp/Torvex";

    // Windows of 1000 bytes: all 10000 arrive.
    g_shortWindow = 1000;
    g_reads = 0;
    Vfs_setReadHook(s.app->engine, shortWindows);
    Url* local = nullptr;
    ASSERT_EQ(App_copyToTemp(s.app->engine, source, &local), Err_none);
    ASSERT_NE(local, nullptr);
    char* localText = Url_toUtf8(local, UrlPart_whole);
    EXPECT_EQ(std::string(localText), "file://localhost/Temp/Torvex/tune.wav");
    Heap_free(localText);
    Url_destroy(local);
    std::ifstream copied(folder / "tune.wav", std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(copied)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes) << "the copy differs from the source";
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A read that breaks off: a failure, and no partial copy.
    fs::remove(folder / "tune.wav");
    g_failRead = true;
    g_reads = 0;
    EXPECT_NE(App_copyToTemp(s.app->engine, source, &local), Err_none);
    EXPECT_EQ(local, nullptr);
    EXPECT_FALSE(fs::exists(folder / "tune.wav"));
    g_failRead = false;
    g_shortWindow = 0;
    Vfs_setReadHook(s.app->engine, nullptr);
    Url_destroy(source);
}

// A copy handed to the desktop is bounded by "Torvex_maxHandOffCopy" (1 MiB
// here): an endless sound, or one announced larger, ends with its own error
// and leaves no file; an HTTP error answer typed as a sound is never copied
// nor handed over; the user is told why. A server on 127.0.0.1 streams the
// endless body (at most 256 MiB, whatever the client does).
TEST(DocumentRequests, HandOffCopiesAreBoundedAndErrorAnswersStay)
{
    ::unsetenv("http_proxy");
    ::unsetenv("no_proxy");
    sockettest::LoopbackServer server;
    ASSERT_TRUE(server.start({})) << server.error();
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.port("http"));
    SteppedApp s(k_hello);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    constexpr std::int32_t k_limit = 1 << 20;
    PalConfig_setInt(s.app->engine, s.app->engine->config, nullptr, u"Torvex_maxHandOffCopy", k_limit);
    const fs::path folder = fs::path(s.host.path("device")) / "Temp/Torvex";
    struct Case {
        const char* path;
        ErrorNumber error;
        const char* file;     // the copy's name
        std::uintmax_t size;  // its size when copied
    } cases[] = {
        {"/tune.wav", Err_none, "tune.wav", 4 + 256 * 8},
        {"/endless.wav", Err_appHandOffTooLarge, "endless.wav", 0},
        {"/announced.wav", Err_appHandOffTooLarge, "announced.wav", 0},
        {"/missing.wav", Err_appHandOffHttpError, "missing.wav", 0},
        {"/broken.wav", Err_appHandOffHttpError, "broken.wav", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::u16string wide;
        for (char ch : origin + c.path)
            wide.push_back(static_cast<char16_t>(ch));
        Url* source = Url_create(wide.c_str());
        ASSERT_NE(source, nullptr);
        Url* local = nullptr;
        EXPECT_EQ(App_copyToTemp(s.app->engine, source, &local), c.error);
        Url_destroy(source);
        EXPECT_EQ(local != nullptr, c.error == Err_none);
        Url_destroy(local);
        std::error_code missing;
        EXPECT_EQ(fs::exists(folder / c.file), c.error == Err_none);
        if (c.error == Err_none) {
            EXPECT_EQ(fs::file_size(folder / c.file, missing), c.size);
        }
    }

    // Through a navigation, as the desktop sees it: the copy that was
    // refused is never handed over, and the message says why.
    s.host.host.answer = [&](std::uint32_t code, void* argument) {
        if (code == HostCode_handleUrl) {
            auto* r = static_cast<HostUrlRequest*>(argument);
            char* text = Url_toUtf8(r->url, UrlPart_path);
            r->answer = text != nullptr && std::string(text).ends_with(".wav") ? 1 : 0;
            Heap_free(text);
        }
    };
    struct Told {
        const char* path;
        const char* message;  // null: handed over
    } told[] = {
        {"/endless.wav",
         "Document could not be displayed: the file is larger than a copy handed to the desktop may be (setting "
         "\"Torvex_maxHandOffCopy\")"},
        {"/missing.wav",
         "Document could not be displayed: the server answered with an error (HTTP status 400 or more): nothing "
         "is handed to the desktop"},
        {"/tune.wav", nullptr},
    };
    for (const Told& t : told) {
        SCOPED_TRACE(t.path);
        const std::size_t handed = s.calls(HostCode_fileHandedOff).size();
        App_lock(s.app);
        Heap_free(s.app->message.text);
        s.app->message = AppMessage{};
        App_unlock(s.app);
        s.navigate(origin + t.path);
        if (t.message != nullptr) {
            ASSERT_TRUE(s.until([&] { return s.app->message.shown != 0; }));
            EXPECT_EQ(s.message(), t.message);
            s.frames(5);
            EXPECT_EQ(s.calls(HostCode_fileHandedOff).size(), handed);
        } else {
            ASSERT_TRUE(s.until([&] { return s.calls(HostCode_fileHandedOff).size() > handed; }));
            const HeadlessCall done = s.calls(HostCode_fileHandedOff).back();
            EXPECT_EQ(done.word, 1u) << "a copy";
            EXPECT_EQ(narrow(done.text), "file://localhost/Temp/Torvex/tune.wav");
        }
    }
}

struct NameCase {
    const char* url;
    const char* name;
};

TEST(DocumentRequests, TemporaryNameOfAHostileUrl)
{
    const NameCase cases[] = {
        {"http://h/sounds/ring.wav", "ring.wav"},
        {"http://h/a/..%2F..%2F..%2Fetc%2Fevil.wav", "_2F.._2F.._2Fetc_2Fevil.wav"},
        {"http://h/a/..", "file"},
        {"http://h/a/...wav", "wav"},
        {"http://h/a\\..\\..\\x.wav", "x.wav"},
        {"http://h/", "file"},
        {"http://h/a%0Ab%00c.wav", "a_0Ab_00c.wav"},
        {"http://h/x%2F%2E%2E%2Fy.wav", "x_2F_2E_2E_2Fy.wav"},
    };
    for (const NameCase& c : cases) {
        std::u16string text(c.url, c.url + std::strlen(c.url));
        Url* url = Url_create(text.c_str());
        ASSERT_NE(url, nullptr) << c.url;
        char16_t* name = App_tempCopyName(url);
        // Percent signs are not kept either: the name never decodes to a
        // separator.
        const std::string got = narrow(name);
        EXPECT_EQ(got, c.name) << c.url;
        EXPECT_EQ(got.find('/'), std::string::npos);
        EXPECT_NE(got.substr(0, 1), ".");
        Heap_free(name);
        Url_destroy(url);
    }
    // Control characters in a file URL's decoded path.
    Url* url = Url_create(u"file://root/tmp/a%0A%01b.wav");
    char16_t* name = App_tempCopyName(url);
    EXPECT_EQ(narrow(name), "a__b.wav");
    Heap_free(name);
    Url_destroy(url);
}

// ---- View switching ----

// A bookmark view that cannot open for lack of memory leaves the document
// view with the memory box and one retry armed; the box's first button
// opens it.
TEST(ViewSwitch, RetryAfterFreeingMemory)
{
    SteppedApp s(k_hello);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    // The host answers the memory box's question with its first button.
    s.host.host.answer = [](std::uint32_t code, void* argument) {
        if (code == HostCode_question)
            static_cast<HostPromptRequest*>(argument)->result = 1;
    };
    App_lock(s.app);
    s.app->wantedView = AppView_bookmarks;
    AllocFailure_arm(1, true);
    ErrorNumber err = App_rotate(s.app, 0);
    AllocFailure_disarm();
    EXPECT_EQ(err, Err_none);
    EXPECT_EQ(s.app->currentView, AppView_document);
    EXPECT_EQ(s.app->message.memoryBox, 1u);
    App_unlock(s.app);
    ASSERT_TRUE(s.until([&] { return s.app->currentView == AppView_bookmarks; }));
    EXPECT_EQ(s.app->retryView, AppView_none);
    EXPECT_NE(s.app->lists->bookmarkView, nullptr);
    // The retry is consumed: a second failure arms no other.
    App_lock(s.app);
    s.app->retryView = AppView_history;  // as left by an earlier failure
    s.app->wantedView = AppView_history;
    AllocFailure_arm(1, true);
    err = App_rotate(s.app, 0);
    AllocFailure_disarm();
    EXPECT_EQ(s.app->currentView, AppView_document);
    EXPECT_EQ(s.app->retryView, AppView_none);
    App_unlock(s.app);
    const auto switched = s.calls(HostCode_viewSwitched);
    ASSERT_FALSE(switched.empty());
    EXPECT_EQ(switched.back().word, AppView_document);
}

// The toolbar's Reload entry is enabled in the views that show a document
// or a folder, and disabled in the bookmark and history views.
TEST(ViewSwitch, TheReloadEntryFollowsTheView)
{
    SteppedApp s(k_hello);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    constexpr std::int32_t reload = 5;
    struct Step {
        std::uint32_t view;
        std::int32_t enabled;
    };
    App_lock(s.app);
    for (const Step& step : {Step{AppView_bookmarks, 0}, Step{AppView_document, 1}, Step{AppView_history, 0},
                             Step{AppView_folder, 1}, Step{AppView_bookmarks, 0}}) {
        s.app->wantedView = step.view;
        EXPECT_EQ(App_rotate(s.app, 0), Err_none);
        EXPECT_EQ(s.app->currentView, step.view);
        EXPECT_EQ(Toolbar_isEntryEnabled(s.app, reload), step.enabled) << "view " << step.view;
    }
    App_unlock(s.app);
}

// A screen of another width keeps the front document as wide on it: the
// zoom is scaled by the new width over the old one, within 1/16 to 10,
// as one final zoom.
TEST(ViewSwitch, AnotherScreenWidthScalesTheZoom)
{
    SteppedApp s(k_hello);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    // The zoom asked of the display manager.
    static std::vector<DocSetRequest> asked;
    asked.clear();
    App_lock(s.app);
    DocumentSet* set = s.app->documents->set;
    set->observer = [](void*, const DocSetRequest* r) { asked.push_back(*r); };
    struct Case {
        std::int32_t oldWidth, newWidth;
    };
    for (const Case& c : {Case{480, 640}, Case{640, 480}, Case{1, 100}, Case{1000, 1}}) {
        const std::int64_t scaled = static_cast<std::int64_t>(DocumentSet_getZoom(set, 0)) * c.newWidth / c.oldWidth;
        const std::int32_t expected = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(scaled, k_zoomMinimum, k_zoomMaximum));
        asked.clear();
        App_scaleFrontZoom(s.app, c.oldWidth, c.newWidth);
        ASSERT_EQ(asked.size(), 2u) << c.oldWidth << " -> " << c.newWidth;
        for (const DocSetRequest& r : asked) {
            EXPECT_EQ(r.kind, DocSetRequest_zoom);
            EXPECT_EQ(r.a, expected) << c.oldWidth << " -> " << c.newWidth;
        }
        EXPECT_EQ(asked[1].mode, 10u);  // the final rendering
    }
    asked.clear();
    App_scaleFrontZoom(s.app, 480, 480);  // the same width: nothing
    App_scaleFrontZoom(s.app, 0, 480);    // no old width: nothing
    EXPECT_TRUE(asked.empty());
    set->observer = nullptr;
    App_unlock(s.app);
}

// Back and forward move along the pages visited.
TEST(ViewSwitch, BackAndForward)
{
    SteppedApp s(k_hello);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    s.navigate(fileUrl("testdata/app/second.html"));
    ASSERT_TRUE(s.until([&] { return s.frontUrl().find("second.html") != std::string::npos; }));
    ASSERT_TRUE(s.displayed());
    s.app->backRequest = 1;
    ASSERT_TRUE(s.until([&] { return s.frontUrl().find("hello.html") != std::string::npos; }));
    ASSERT_TRUE(s.displayed());
    s.app->forwardRequest = 1;
    ASSERT_TRUE(s.until([&] { return s.frontUrl().find("second.html") != std::string::npos; }));
    ASSERT_TRUE(s.displayed());
    App_lock(s.app);
    EXPECT_EQ(App_goBackOrForward(s.app, 1), 0) << "nothing lies ahead";
    App_unlock(s.app);
}

// A typed address with a non-ASCII letter is refused for http and taken
// for a file.
TEST(ViewSwitch, GoToAddress)
{
    SteppedApp s(k_hello);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    std::u16string typed = u"http://b\u00e9.example/";
    s.host.host.answer = [&](std::uint32_t code, void* argument) {
        if (code == HostCode_goToAddress) {
            auto* r = static_cast<HostAddressRequest*>(argument);
            Heap_free(r->text);
            r->text = UStr_dup(typed.c_str());
        }
    };
    App_lock(s.app);
    App_goToAddress(s.app, 0, 0);
    EXPECT_EQ(narrow(s.app->message.text), "Invalid URL");
    App_unlock(s.app);
    const std::string second = fs::absolute("testdata/app/second.html").string();
    typed = std::u16string(second.begin(), second.end());
    App_lock(s.app);
    App_goToAddress(s.app, 0, 0);
    App_unlock(s.app);
    ASSERT_TRUE(s.until([&] { return s.frontUrl().find("second.html") != std::string::npos; }));
}

// ---- Prompt queues ----

TEST(PromptQueues, LoginAndCertificateQuestions)
{
    SteppedApp s(k_hello);
    ASSERT_TRUE(s.ok);
    std::vector<std::string> prompts;
    bool certificateYes = false;
    s.host.host.answer = [&](std::uint32_t code, void* argument) {
        if (code == HostCode_login) {
            auto* r = static_cast<HostLoginRequest*>(argument);
            prompts.push_back(narrow(r->prompt));
            Heap_free(r->user);
            r->user = UStr_dup(u"ann");
            Heap_free(r->password);
            r->password = UStr_dup(u"secret");
        }
        if (code == HostCode_question) {
            auto* r = static_cast<HostPromptRequest*>(argument);
            prompts.push_back(narrow(r->title) + ": " + narrow(r->text));
            r->result = certificateYes ? 1 : 0;
        }
    };
    HttpPromptRequest* login = nullptr;
    HttpPromptRequest* certificate = nullptr;
    ASSERT_EQ(HttpPrompt_create(s.app->engine, &login), Err_none);
    ASSERT_EQ(HttpPrompt_create(s.app->engine, &certificate), Err_none);
    AuthPromptQueue* queue = s.app->lists->authPrompts;
    AuthPromptQueue_add(queue, HttpPrompt_credentials, login);
    AuthPromptQueue_add(queue, HttpPrompt_certificateDates, certificate);
    EXPECT_EQ(AuthPromptQueue_count(queue), 2u);
    EXPECT_EQ(AuthPromptQueue_run(s.app, queue), 0);
    EXPECT_EQ(AuthPromptQueue_count(queue), 0u);
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[0], "Enter user name and password:");
    EXPECT_EQ(prompts[1], "Certificate Error: This certificate has expired or is not yet valid.\n\nProceed?");
    EXPECT_EQ(login->answer.load(), HttpPrompt_accepted);
    EXPECT_EQ(narrow(login->user), "ann");
    EXPECT_EQ(narrow(login->password), "secret");
    EXPECT_EQ(certificate->answer.load(), HttpPrompt_refused);
    // A kind no dialog serves is refused.
    AuthPromptQueue_add(queue, 9, certificate);
    EXPECT_EQ(AuthPromptQueue_run(s.app, queue), 0);
    EXPECT_EQ(certificate->answer.load(), HttpPrompt_refused);
    login->release(login);
    certificate->release(certificate);
}

namespace {

struct VersionAnswers {
    int accepted = 0;
    int refused = 0;
};

void versionAccept(void* word)
{
    ++static_cast<VersionAnswers*>(word)->accepted;
}

void versionRefuse(void* word)
{
    ++static_cast<VersionAnswers*>(word)->refused;
}

}  // namespace

// A host that shows no dialog leaves every question unanswered: the
// certificate questions are refused (each asked with the words of its own
// problem), and so are the version question and leaving a secure page.
TEST(PromptQueues, QuestionsNobodyAnswersAreRefused)
{
    SteppedApp s(k_hello);
    ASSERT_TRUE(s.ok);
    std::vector<std::string> asked;
    s.host.host.answer = [&](std::uint32_t code, void* argument) {
        if (code == HostCode_question)
            asked.push_back(narrow(static_cast<HostPromptRequest*>(argument)->text));
    };
    struct Case {
        std::uint32_t kind;
        const char* text;
    } cases[] = {
        {HttpPrompt_certificateName, "The name on this certificate does not match the name of the site.\n\nProceed?"},
        {HttpPrompt_certificateIssuer,
         "This certificate was issued by a company you have not chosen to trust.\n\nProceed?"},
        {HttpPrompt_certificateDates, "This certificate has expired or is not yet valid.\n\nProceed?"},
        {HttpPrompt_certificateUnreadable,
         "This certificate was issued by a company you have not chosen to trust.\n\nProceed?"},
    };
    AuthPromptQueue* queue = s.app->lists->authPrompts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        asked.clear();
        HttpPromptRequest* certificate = nullptr;
        ASSERT_EQ(HttpPrompt_create(s.app->engine, &certificate), Err_none);
        AuthPromptQueue_add(queue, c.kind, certificate);
        EXPECT_EQ(AuthPromptQueue_run(s.app, queue), 0);
        EXPECT_EQ(asked, std::vector<std::string>{c.text});
        EXPECT_EQ(certificate->answer.load(), HttpPrompt_refused);
        certificate->release(certificate);
    }
    VersionAnswers answers;
    const VersionPromptRequest request{versionAccept, versionRefuse, &answers};
    VersionPromptQueue_add(s.app->lists->versionPrompts, &request);
    EXPECT_EQ(VersionPromptQueue_run(s.app, s.app->lists->versionPrompts), 0);
    EXPECT_EQ(answers.accepted, 0);
    EXPECT_EQ(answers.refused, 1);
    // Leaving a secure page for an insecure one, the user having asked to be asked.
    ASSERT_TRUE(s.displayed());
    App_lock(s.app);
    s.app->settings->UserFlags |= 0x1000;
    DocumentSet_slotAt(s.app->documents->set, 0)->secure = 1;
    App_unlock(s.app);
    Url* insecure = Url_create(u"http://127.0.0.1:9/insecure.html");
    ASSERT_NE(insecure, nullptr);
    asked.clear();
    EXPECT_EQ(App_confirmInsecure(s.app, insecure), 0);
    Url_destroy(insecure);
    EXPECT_EQ(asked, std::vector<std::string>{"About to move from a secure page to an insecure one.  Proceed?"});
}

// The version question is asked once per run; a new top-level page
// forgets the answer.
TEST(PromptQueues, VersionQuestionAskedOnce)
{
    SteppedApp s(k_hello);
    ASSERT_TRUE(s.ok);
    int asked = 0;
    s.host.host.answer = [&](std::uint32_t code, void* argument) {
        if (code == HostCode_question) {
            ++asked;
            static_cast<HostPromptRequest*>(argument)->result = 1;
        }
    };
    VersionAnswers answers;
    const VersionPromptRequest request{versionAccept, versionRefuse, &answers};
    VersionPromptQueue* queue = s.app->lists->versionPrompts;
    VersionPromptQueue_add(queue, &request);
    EXPECT_EQ(VersionPromptQueue_run(s.app, queue), 0);
    VersionPromptQueue_add(queue, &request);
    VersionPromptQueue_add(queue, &request);
    EXPECT_EQ(VersionPromptQueue_run(s.app, queue), 0);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(answers.accepted, 3);
    VersionPromptQueue_forget(queue);
    VersionPromptQueue_add(queue, &request);
    EXPECT_EQ(VersionPromptQueue_run(s.app, queue), 0);
    EXPECT_EQ(asked, 2);
}

// ---- Script UI callbacks ----

// A page's confirm, prompt and alert reach the host; its answers come back
// into the script.
TEST(ScriptUi, PageScriptAsksTheHost)
{
    std::vector<std::string> seen;
    auto answer = [&](std::uint32_t code, void* argument) {
        if (code != HostCode_question)
            return;
        auto* r = static_cast<HostPromptRequest*>(argument);
        seen.push_back(std::to_string(r->kind) + ":" + narrow(r->title) + ":" + narrow(r->text));
        if (r->kind == 1)
            r->result = 1;
        if (r->kind == 2) {
            EXPECT_EQ(narrow(r->value), "nobody");
            Heap_free(r->value);
            r->value = UStr_dup(u"Ann");
            r->result = 1;
        }
    };
    SteppedApp s(k_hello);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    s.host.host.answer = answer;
    s.navigate(fileUrl("testdata/app/nav/script.html"));
    ASSERT_TRUE(s.until([&] { return s.frontUrl().find("script.html") != std::string::npos; }));
    ASSERT_TRUE(s.displayed());
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "1::Go on?");
    EXPECT_EQ(seen[1], "2::Your name?");
    EXPECT_EQ(seen[2], "0:Javascript:answers yes Ann");
}

// A page's script stopped for running too long is told of: the user sees a
// notice (a question of kind 0) saying so. The script clock moves a second
// at each read, so the loop is a runaway after a few thousand turns.
TEST(ScriptUi, RunawayScriptIsToldOf)
{
    SteppedApp s("testdata/app/nav/runaway.html");
    ASSERT_TRUE(s.ok);
    ScriptHost_setClock(s.app->engine, [] {
        static std::int64_t seconds = 0;
        return ++seconds;
    });
    auto told = [&] {
        for (const HeadlessCall& c : s.calls(HostCode_question))
            if (c.word == 0 && narrow(c.text).find("ran too long and was stopped") != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(s.until(told));
    ScriptHost_setClock(s.app->engine, nullptr);
}

// A cancelled prompt answers null; history queries answer from the
// back-forward list.
TEST(ScriptUi, CallbacksAnswerInPlace)
{
    SteppedApp s(k_hello);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    s.host.host.answer = [&](std::uint32_t code, void* argument) {
        if (code == HostCode_question) {
            auto* r = static_cast<HostPromptRequest*>(argument);
            Heap_free(r->value);
            r->value = nullptr;
            r->result = 0;
        }
    };
    ScriptUiRequest prompt{};
    prompt.kind = ScriptUi_prompt;
    prompt.text = u"Name?";
    prompt.defaultText = UStr_dup(u"default");
    EXPECT_EQ(Script_confirm(s.app, &prompt, nullptr), 1);
    EXPECT_EQ(prompt.answerText, nullptr);
    Heap_free(prompt.defaultText);  // the sender's, as the script host does
    ScriptUiRequest length{};
    length.kind = ScriptUi_historyLength;
    EXPECT_EQ(Script_historyQuery(s.app, &length, nullptr), 1);
    EXPECT_GE(length.answer, 1);
    ScriptUiRequest current{};
    current.kind = ScriptUi_historyCurrent;
    EXPECT_EQ(Script_historyQuery(s.app, &current, nullptr), 1);
    EXPECT_NE(narrow(current.answerText).find("hello.html"), std::string::npos);
    Heap_free(current.answerText);
    ScriptUiRequest previous{};
    previous.kind = ScriptUi_historyPrevious;
    EXPECT_EQ(Script_historyQuery(s.app, &previous, nullptr), 0);
    EXPECT_EQ(previous.answerText, nullptr);
    ScriptUiRequest other{};
    other.kind = ScriptUi_historyOther;
    EXPECT_EQ(Script_historyGo(s.app, &other, nullptr), 0);
}

// ---- Pages that navigate or reload themselves on each load ----

namespace {

// The page documents open in the engine, frames and held history included
// (the application's own screen documents and the view's holder, which has
// no address, left out).
int liveDocuments(AppObject* app)
{
    // The documents are taken (a reference each) under the context's
    // section and read after it under their own locks: a load writes a
    // document's address on a worker under the document's lock.
    Umo_Context* umo = app->engine->umo;
    std::vector<Umo_Document*> open;
    {
        PalLockGuard guard(&umo->lock);
        for (Umo_Document* d = umo->firstDocument; d != nullptr; d = d->nextDocument) {
            Umo_Document* taken = nullptr;
            Umo_Document_acquire(d, &taken);
            if (taken != nullptr)
                open.push_back(taken);
        }
    }
    int n = 0;
    for (Umo_Document* d : open) {
        {
            Umo_ReadLockGuard lock(d);
            n += d->isAppDocument == 0 && d->url != nullptr ? 1 : 0;
        }
        Umo_Document_close(d);
    }
    return n;
}

}  // namespace

// A page that goes to itself a thousand times in a row: each load's queued
// notices outlive the document they name, the run ends on the last page,
// and the documents open do not grow with the count.
TEST(SelfNavigation, AThousandLoadsLeaveOneDocument)
{
    SteppedApp s("testdata/app/nav/self-nav.html");
    ASSERT_TRUE(s.ok);
    // The documents open at any time: the page, the next one loading and
    // the last ones still closing on workers, never a pile growing with
    // the count.
    int most = 0;
    ASSERT_TRUE(s.until(
        [&] {
            most = std::max(most, liveDocuments(s.app));
            return s.frontUrl().find("?1000") != std::string::npos;
        },
        40000));
    ASSERT_TRUE(s.displayed());
    s.frames(20);
    App_lock(s.app);
    EXPECT_EQ(liveDocuments(s.app), 1);
    App_unlock(s.app);
    EXPECT_LE(most, 4);
}

// An update notice that waited in the queue while its document began to
// close: the document set drops it without reading the document's tree,
// whose teardown may be under way on a worker. The tree lock is poisoned
// for the address sanitizer to catch any read of it.
TEST(SelfNavigation, NoticeOfAClosingDocumentIsDropped)
{
    SteppedApp s(k_hello);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    ASSERT_EQ(Engine_createDocument(s.app->engine, &doc, &root), Err_none);
    Umo_Node_release(doc, root);
    Umo_Document_addRef(doc);  // the notice's reference
    Umo_NotificationPayload payload{Umo_Notify_updatesDone, doc, doc, 0};
    EngineEvent event{};
    event.type = EventType_documentNotification;
    event.payload = &payload;
    PalLock_enter(&doc->lock);
    doc->closing = 1;
    PalLock_leave(&doc->lock);
    ASAN_POISON_MEMORY_REGION(&doc->treeLock, sizeof doc->treeLock);
    App_lock(s.app);
    AppDocuments_onEvent(s.app, &event);
    App_unlock(s.app);
    ASAN_UNPOISON_MEMORY_REGION(&doc->treeLock, sizeof doc->treeLock);
    PalLock_enter(&doc->lock);
    doc->closing = 0;
    PalLock_leave(&doc->lock);
    Engine_closeDocument(doc);
    Umo_Document_release(doc);
}

// A page reloading itself for ever keeps one page document (a few while
// the next load replaces the last and the old ones close on workers)
// however long it goes on.
TEST(SelfNavigation, EndlessReloadKeepsOneDocument)
{
    SteppedApp s("testdata/app/nav/self-reload.html");
    ASSERT_TRUE(s.ok);
    int most = 0;
    for (int i = 0; i < 3000; ++i) {
        s.frame();
        App_lock(s.app);
        most = std::max(most, liveDocuments(s.app));
        App_unlock(s.app);
    }
    EXPECT_LE(most, 4) << "documents pile up while the page reloads";
}
