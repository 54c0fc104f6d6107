// Delayed redirection: a page's refresh instruction becomes the document's
// pending redirection, its timer fires on the UI loop and the task asks for
// the navigation of the document's frame; closing cancels it; two pages that
// refresh into each other stop after a bounded run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/document_internal.h"
#include "engine/document/engine_events.h"
#include "engine/document/node.h"
#include "engine/document/redirect.h"
#include "html/html_load.h"
#include "net/url.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/ui_loop.h"
#include "runtime/charset.h"
#include "runtime/event.h"
#include "runtime/user_query.h"
#include "tests/html/html_layer.h"

namespace {

std::u16string wide(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

std::string narrow(const char16_t* text)
{
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out += static_cast<char>(*text);
    return out;
}

class Refresh : public HtmlLayerFixture {
protected:
    void SetUp() override
    {
        HtmlLayerFixture::SetUp();
        ASSERT_EQ(Charset_installTables(ctx), 0u);
        ASSERT_EQ(EventQueue_addListener(ctx, ctx->mainQueue, EventType_navigationRequest, onRequest, this), 0u);
    }
    void TearDown() override
    {
        (void)EventQueue_removeListener(ctx->mainQueue, EventType_navigationRequest, onRequest, this);
        for (Umo_Document* d : open)
            Umo_Document_close(d);
        open.clear();
        HtmlLayerFixture::TearDown();
    }

    static void onRequest(EngineContext*, EngineEvent* event, void* data, int*)
    {
        auto* self = static_cast<Refresh*>(data);
        const auto* r = static_cast<const Umo_NavigationRequest*>(event->payload);
        char16_t* text = Url_toString(r->url, 31);
        std::lock_guard<std::mutex> guard(self->lock);
        self->requests.push_back(narrow(text));
        Heap_free(text);
    }

    // A new document at url made from html.
    Umo_Document* page(const std::string& html, const std::string& url)
    {
        Umo_Document* doc = nullptr;
        Umo_Node* root = nullptr;
        EXPECT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
        open.push_back(doc);
        Url* address = Url_create(wide(url).c_str());
        EXPECT_EQ(Umo_Document_setUrl(doc, address), 0u);
        Url_destroy(address);
        HtmlMemorySource memory{reinterpret_cast<const std::uint8_t*>(html.data()), html.size(), 0, 0, nullptr};
        HtmlSource source = HtmlMemorySource_make(&memory);
        HtmlLoadSettings settings{};
        EXPECT_EQ(HtmlParser_run(ctx, &settings, &source, doc, root), 0u);
        Umo_Node_release(doc, root);
        return doc;
    }

    // Runs the UI loop until count requests came (or ms passed).
    std::vector<std::string> pump(std::size_t count, int ms)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            (void)UiLoop_runOnce(loop, 2);
            std::lock_guard<std::mutex> guard(lock);
            if (requests.size() >= count)
                break;
        }
        std::lock_guard<std::mutex> guard(lock);
        return requests;
    }

    std::mutex lock;
    std::vector<std::string> requests;
    std::vector<Umo_Document*> open;
};

TEST_F(Refresh, ZeroDelayFiresOnTheNextTickAndOnlyTheLastInstructionCounts)
{
    Umo_Document* doc = page("<meta http-equiv=refresh content='0; url=first.html'>"
                             "<meta http-equiv=Refresh content=\"0;URL='second.html'\">",
                             "http://site.test/dir/a.html");
    EXPECT_EQ(Umo_Redirect_isPending(doc), 1);
    EXPECT_TRUE(requests.empty()) << "nothing happens before the loop runs the timer";
    {
        PalLockGuard guard(&doc->redirect->lock);
        EXPECT_EQ(doc->redirect->delay, 1) << "a refresh of 0 is armed for the next tick (1 ms)";
    }
    std::vector<std::string> seen = pump(1, 5000);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "http://site.test/dir/second.html");
    EXPECT_EQ(Umo_Redirect_isPending(doc), 0);
    EXPECT_EQ(pump(2, 100).size(), 1u) << "a redirection fires once";
}

TEST_F(Refresh, ADelayIsWaitedForAndClosingCancels)
{
    page("<meta http-equiv=refresh content='0.3'>", "http://site.test/self.html");
    Umo_Document* closed = page("<meta http-equiv=refresh content='0.05; url=gone.html'>", "http://site.test/b.html");
    Umo_Document_close(closed);
    open.erase(open.end() - 1);
    const std::uint64_t start = Pal_tickCount64();
    std::vector<std::string> seen = pump(1, 3000);
    ASSERT_EQ(seen.size(), 1u) << "the closed document's redirection never fires";
    EXPECT_EQ(seen[0], "http://site.test/self.html") << "no address: the page itself";
    EXPECT_GE(Pal_tickCount64() - start, 250u);
}

TEST_F(Refresh, TwoPagesThatRefreshIntoEachOtherStop)
{
    const std::string a = "<meta http-equiv=refresh content='0; url=b.html'>A";
    const std::string b = "<meta http-equiv=refresh content='0; url=a.html'>B";
    // Stands in for the application: every request loads its page into a
    // new document, as a browser window would.
    Umo_Document* current = page(a, "http://loop.test/a.html");
    std::size_t handled = 0;
    // Up to the bound each request is waited for (a loaded machine may be
    // slow); past it, a quiet second shows that the loop ended.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        std::vector<std::string> seen = pump(handled + 1, handled < Umo_Redirect_maxRun ? 5000 : 1000);
        if (seen.size() == handled)
            break;  // quiet: the loop ended
        const std::string next = seen[handled++];
        Umo_Document_close(current);
        open.pop_back();
        current = page(next.find("a.html") != std::string::npos ? a : b, next);
    }
    EXPECT_EQ(handled, Umo_Redirect_maxRun) << "the run of quick redirections is bounded";
    EXPECT_EQ(Umo_Redirect_isPending(current), 0);
}

// The user's answer to redirection questions, and the questions asked.
struct Consent {
    std::mutex lock;
    std::uint32_t answer = 0;
    std::vector<std::string> asked;  // "from -> to"
    static void listener(EngineContext*, EngineEvent* event, void* data, int*)
    {
        auto* self = static_cast<Consent*>(data);
        auto* question = static_cast<UserQuery*>(event->payload);
        if (question->kind != UserQuery_redirect)
            return;
        std::lock_guard<std::mutex> guard(self->lock);
        self->asked.push_back(std::string(question->texts[0]) + " -> " + question->texts[1]);
        *question->answer = self->answer;
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> out;
        out.swap(asked);
        return out;
    }
};

TEST_F(Refresh, LeavingASecurePageAsksTheUserFirst)
{
    Consent consent;
    ASSERT_EQ(EventQueue_addListener(ctx, ctx->mainQueue, EventType_userQuery, Consent::listener, &consent), 0u);
    // Refused: nothing is requested and nothing stays pending.
    Umo_Document* refused = page("<meta http-equiv=refresh content='0; url=http://plain.test/no.html'>",
                                 "https://secure.test/a.html");
    // The question is waited for (a loaded machine may be slow), then a
    // moment more for a request that must not come.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < until;) {
        (void)UiLoop_runOnce(loop, 2);
        std::lock_guard<std::mutex> guard(consent.lock);
        if (!consent.asked.empty())
            break;
    }
    EXPECT_TRUE(pump(1, 400).empty());
    EXPECT_EQ(consent.take(), (std::vector<std::string>{"https://secure.test/a.html -> http://plain.test/no.html"}));
    EXPECT_EQ(Umo_Redirect_isPending(refused), 0);
    // Allowed: the navigation is requested; a move between secure pages asks nothing.
    {
        std::lock_guard<std::mutex> guard(consent.lock);
        consent.answer = 1;
    }
    page("<meta http-equiv=refresh content='0; url=http://plain.test/yes.html'>", "https://secure.test/b.html");
    page("<meta http-equiv=refresh content='0; url=https://secure.test/c.html'>", "https://secure.test/b2.html");
    std::vector<std::string> seen = pump(2, 3000);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"http://plain.test/yes.html", "https://secure.test/c.html"}));
    EXPECT_EQ(consent.take(), (std::vector<std::string>{"https://secure.test/b.html -> http://plain.test/yes.html"}));
    (void)EventQueue_removeListener(ctx->mainQueue, EventType_userQuery, Consent::listener, &consent);
}

}  // namespace
