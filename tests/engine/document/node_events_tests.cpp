// Node events through a document's queue: capture, target and bubble order
// of the element handlers (run by a recording stand-in of the script host),
// stopped propagation, prevented defaults, clicks made from presses and
// releases, link clicks that post navigation requests with the right
// referrer; window-target names and id/name lookup.
#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "docprops_fixture.h"
#include "engine/document/doc_nav.h"
#include "engine/document/doc_props.h"
#include "engine/document/document_internal.h"
#include "engine/document/group_attrs.h"
#include "engine/document/module_hooks.h"
#include "engine/document/node_events.h"
#include "net/url.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "runtime/name_dict.h"

namespace {

// The stand-in script host: a handler text "NAME" is recorded as
// "NAME:CODE"; "NAME;false" also returns false, "NAME;stop" also stops
// propagation. Scripts run as "script:TEXT".
struct ScriptLog {
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(const std::string& s)
    {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back(s);
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
};
ScriptLog g_log;

std::string narrow(const char16_t* text, std::uint32_t length)
{
    std::string s;
    for (std::uint32_t i = 0; i < length; ++i)
        s += static_cast<char>(text[i]);
    return s;
}

ErrorNumber runHandler(EngineContext*, Umo_HandlerRequest* request)
{
    std::string text = narrow(request->text, request->length);
    std::string name = text.substr(0, text.find(';'));
    if (text.find(";false") != std::string::npos)
        request->returnedFalse = 1;
    if (text.find(";stop") != std::string::npos)
        request->stopPropagation = 1;
    g_log.add(name + ":" + std::to_string(request->code));
    return Err_none;
}

ErrorNumber runScript(EngineContext*, const char16_t* text, std::uint32_t length, Umo_Document*)
{
    g_log.add("script:" + narrow(text, length));
    return Err_none;
}

constexpr Umo_ScriptHooks k_recordingHost = {
    .detachDocument = nullptr,
    .runHandler = runHandler,
    .runScript = runScript,
    .runTimer = nullptr,
};

std::uint32_t g_now = 0;
std::uint32_t testClock()
{
    return g_now;
}

struct Navigation {
    std::string url;
    std::string referrer;
    std::uint32_t kind;
    std::uint32_t flags;
};

struct NavigationLog {
    std::mutex mutex;
    std::vector<Navigation> seen;
    static void listener(EngineContext*, EngineEvent* event, void* data, int*)
    {
        auto* log = static_cast<NavigationLog*>(data);
        auto* r = static_cast<Umo_NavigationRequest*>(event->payload);
        char* text = Url_toUtf8(r->url, 31);
        const char* referrer = Url_getReferrer(r->url);
        std::lock_guard<std::mutex> guard(log->mutex);
        log->seen.push_back({text != nullptr ? text : "", referrer != nullptr ? referrer : "", r->target.kind,
                             r->flags});
        Heap_free(text);
    }
};

class NodeEventTest : public DocFixture {
protected:
    void SetUp() override
    {
        DocFixture::SetUp();
        g_log.take();
        giveNames(doc);
        ASSERT_EQ(Umo_registerScript(ctx, &k_recordingHost), 0u);
        ASSERT_EQ(EventQueue_addListener(ctx, ctx->mainQueue, EventType_navigationRequest, NavigationLog::listener,
                                         &navigations),
                  0u);
    }
    void TearDown() override
    {
        Umo_Event_setClock(ctx, nullptr);
        for (Umo_Node* n : held)
            Umo_Node_release(doc, n);
        EventQueue_drain(ctx->mainQueue);
        (void)EventQueue_removeListener(ctx->mainQueue, EventType_navigationRequest, NavigationLog::listener,
                                        &navigations);
        DocFixture::TearDown();
    }

    // An empty name dictionary, as an importer gives its documents.
    static void giveNames(Umo_Document* d)
    {
        NameDict* names = NameDict_create(nullptr);
        ASSERT_NE(names, nullptr);
        ASSERT_EQ(Umo_Document_setNameDict(d, names), 0u);
    }
    Umo_Node* element(Umo_Node* parent, std::uint32_t tag)
    {
        Umo_Node* n = nullptr;
        EXPECT_EQ(Umo_Node_create(doc, parent, Umo_Insert_lastChild, tag, &n), 0u);
        held.push_back(n);
        return n;
    }
    Umo_Node* text(Umo_Node* parent, const char16_t* chars)
    {
        Umo_Node* n = nullptr;
        EXPECT_EQ(Umo_Node_createText(doc, parent, Umo_Insert_lastChild, &n, chars,
                                      static_cast<std::uint32_t>(std::char_traits<char16_t>::length(chars))),
                  0u);
        held.push_back(n);
        return n;
    }
    void handler(Umo_Node* group, std::uint32_t code, std::uint32_t phase, const char16_t* script)
    {
        ASSERT_EQ(Umo_Group_addHandler(doc, group, code, phase, nullptr, script,
                                       static_cast<std::uint32_t>(std::char_traits<char16_t>::length(script)), 0,
                                       Umo_AddHandler_append),
                  0u);
    }
    void raise(Umo_Node* node, std::uint32_t cls, std::uint32_t code)
    {
        Umo_InputRecord input{};
        input.word[Umo_Input_class] = cls;
        input.word[Umo_Input_code] = code;
        ASSERT_EQ(Umo_Document_raiseAndWait(doc, node, &input), 0u);
    }
    void setUrl(Umo_Document* d, const char16_t* text)
    {
        Url* url = Url_create(text);
        ASSERT_NE(url, nullptr);
        ASSERT_EQ(Umo_Document_setUrl(d, url), 0u);
        Url_destroy(url);
    }
    void setLink(Umo_Node* group, const char16_t* text)
    {
        Url* url = Url_create(text);
        ASSERT_NE(url, nullptr);
        ASSERT_EQ(Umo_Group_setLinkUrl(doc, group, url), 0u);
        Url_destroy(url);
    }
    std::vector<Navigation> takeNavigations()
    {
        EventQueue_drain(ctx->mainQueue);
        std::lock_guard<std::mutex> guard(navigations.mutex);
        std::vector<Navigation> out;
        out.swap(navigations.seen);
        return out;
    }

    std::vector<Umo_Node*> held;
    NavigationLog navigations;
};

TEST_F(NodeEventTest, CaptureRunsDownThenTargetThenBubbleUp)
{
    Umo_Node* a = element(root, 10);
    Umo_Node* b = element(a, 11);
    Umo_Node* c = element(b, 12);
    Umo_Node* t = text(c, u"x");
    handler(a, Umo_Event_onclick, Umo_Phase_targetAndBubble, u"a-bubble");
    handler(a, Umo_Event_onclick, Umo_Phase_capture, u"a-capture");
    handler(b, Umo_Event_onclick, Umo_Phase_capture, u"b-capture");
    handler(b, Umo_Event_onclick, Umo_Phase_targetAndBubble, u"b-bubble");
    handler(c, Umo_Event_onclick, Umo_Phase_capture, u"c-capture");  // the target's own capture never runs
    handler(c, Umo_Event_onclick, Umo_Phase_targetAndBubble, u"javascript:c-target");
    handler(c, Umo_Event_onfocus, Umo_Phase_targetAndBubble, u"c-focus");
    handler(b, Umo_Event_onfocus, Umo_Phase_targetAndBubble, u"b-focus");

    // An event on a text goes to its element.
    raise(t, Umo_InputClass_pointer, Umo_Event_onclick);
    EXPECT_EQ(g_log.take(),
              (std::vector<std::string>{"a-capture:20", "b-capture:20", "c-target:20", "b-bubble:20", "a-bubble:20"}));

    // focus does not propagate: the target only.
    raise(c, Umo_InputClass_key, Umo_Event_onfocus);
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"c-focus:8"}));

    // A handler that stops propagation ends the bubbling there.
    ASSERT_EQ(Umo_Group_addHandler(doc, b, Umo_Event_onclick, Umo_Phase_targetAndBubble, nullptr, u"b-stop;stop", 11,
                                   0, Umo_AddHandler_replace),
              0u);
    raise(c, Umo_InputClass_pointer, Umo_Event_onclick);
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"a-capture:20", "b-capture:20", "c-target:20", "b-stop:20"}));
    // Stopped during capture: neither the target nor anything after it runs.
    ASSERT_EQ(Umo_Group_addHandler(doc, a, Umo_Event_onclick, Umo_Phase_capture, nullptr, u"a-stop;stop", 11, 0,
                                   Umo_AddHandler_replace),
              0u);
    raise(c, Umo_InputClass_pointer, Umo_Event_onclick);
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"a-stop:20", "c-target:20"}));
}

TEST_F(NodeEventTest, PressAndReleaseMakeClicksActivationsAndDoubleClicks)
{
    Umo_Event_setClock(ctx, testClock);
    Umo_Node* body = element(root, 10);
    Umo_Node* one = element(body, 11);
    Umo_Node* two = element(body, 11);
    for (Umo_Node* n : {one, two}) {
        handler(n, Umo_Event_onclick, Umo_Phase_targetAndBubble, u"click");
        handler(n, Umo_Event_onactivate, Umo_Phase_targetAndBubble, u"activate");
        handler(n, Umo_Event_ondblclick, Umo_Phase_targetAndBubble, u"double");
    }
    // Three taps 400 ms apart: three clicks and activations, two double clicks.
    for (std::uint32_t at : {1000u, 1400u, 1800u}) {
        g_now = at;
        raise(one, Umo_InputClass_pointer, Umo_Event_onmousedown);
        raise(one, Umo_InputClass_pointer, Umo_Event_onmouseup);
    }
    std::vector<std::string> calls = g_log.take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "click:20"), 3);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "activate:24"), 3);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "double:21"), 2);
    EXPECT_EQ(calls.front(), "click:20");

    // A tap 600 ms later is a single click again.
    g_now = 2400;
    raise(one, Umo_InputClass_pointer, Umo_Event_onmousedown);
    raise(one, Umo_InputClass_pointer, Umo_Event_onmouseup);
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"click:20", "activate:24"}));

    // A press on one element and a release on another make no click.
    g_now = 2500;
    raise(one, Umo_InputClass_pointer, Umo_Event_onmousedown);
    raise(two, Umo_InputClass_pointer, Umo_Event_onmouseup);
    raise(one, Umo_InputClass_pointer, Umo_Event_onmouseup);
    EXPECT_TRUE(g_log.take().empty());
}

TEST_F(NodeEventTest, LinkClickPostsNavigationWithTheReferrerTheRuleAllows)
{
    struct Case {
        const char16_t* page;
        const char16_t* link;
        const char* url;
        const char* referrer;
    };
    const Case cases[] = {
        {u"http://a.example/dir/page.html", u"next.html", "http://a.example/dir/next.html",
         "http://a.example/dir/page.html"},
        {u"https://a.example/p.html", u"https://b.example/x", "https://b.example/x", "https://a.example/p.html"},
        // A secure page's address never goes with a plain request.
        {u"https://a.example/p.html", u"http://b.example/x", "http://b.example/x", ""},
        // Only network addresses are referrers.
        {u"file://root/tmp/p.html", u"http://b.example/x", "http://b.example/x", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.page, static_cast<std::uint32_t>(std::char_traits<char16_t>::length(c.page))));
        setUrl(doc, c.page);
        Umo_Node* p = element(root, 10);
        Umo_Node* a = element(p, 11);
        Umo_Node* words = text(a, u"words");
        setLink(a, c.link);
        raise(words, Umo_InputClass_pointer, Umo_Event_onclick);
        std::vector<Navigation> seen = takeNavigations();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].url, c.url);
        EXPECT_EQ(seen[0].referrer, c.referrer);
        EXPECT_EQ(seen[0].kind, NodeRef_topLevel);
        EXPECT_EQ(seen[0].flags, 1u);
    }
}

TEST_F(NodeEventTest, PreventedClicksAndScriptLinksPostNothing)
{
    setUrl(doc, u"http://a.example/page.html");
    Umo_Node* p = element(root, 10);
    Umo_Node* a = element(p, 11);
    setLink(a, u"next.html");
    // A false result of a bubbling onclick handler prevents the navigation.
    handler(p, Umo_Event_onclick, Umo_Phase_targetAndBubble, u"veto;false");
    raise(a, Umo_InputClass_pointer, Umo_Event_onclick);
    EXPECT_TRUE(takeNavigations().empty());
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"veto:20"}));

    // A javascript: link runs its text and posts no request.
    Umo_Node* b = element(root, 10);
    setLink(b, u"javascript:go(1)");
    raise(b, Umo_InputClass_pointer, Umo_Event_onclick);
    EXPECT_TRUE(takeNavigations().empty());
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"script:go(1)"}));

    // Other classes than pointer events never follow links.
    Umo_Node* c = element(root, 10);
    setLink(c, u"other.html");
    raise(c, Umo_InputClass_key, Umo_Event_onclick);
    EXPECT_TRUE(takeNavigations().empty());
}

TEST_F(NodeEventTest, ReferrerPolicyKeepsFramesButTopLevelFollowsTheSetting)
{
    Url* current = Url_create(u"http://a.example/page.html");
    Url* next = Url_create(u"http://b.example/next.html");
    Url* secure = Url_create(u"https://a.example/page.html");
    NodeRef frame{NodeRef_node, nullptr, nullptr};
    const NodeRef* top = NodeRef_constant(NodeRef_topLevel);
    EXPECT_TRUE(Umo_allowReferrer(ctx, next, current, top));
    EXPECT_TRUE(Umo_allowReferrer(ctx, next, current, &frame));
    PalConfig_setInt(ctx, ctx->config, nullptr, u"Torvex_httpReferrerPolicy", 1);
    EXPECT_FALSE(Umo_allowReferrer(ctx, next, current, top));
    EXPECT_TRUE(Umo_allowReferrer(ctx, next, current, &frame));
    // Into a frame too, a secure address is never sent with a plain request.
    EXPECT_FALSE(Umo_allowReferrer(ctx, next, secure, &frame));
    EXPECT_TRUE(Umo_allowReferrer(ctx, secure, current, &frame));
    PalConfig_setInt(ctx, ctx->config, nullptr, u"Torvex_httpReferrerPolicy", 0);
    Url_destroy(current);
    Url_destroy(next);
    Url_destroy(secure);
}

// Window targets over three documents: page A with an inline frame "inner"
// that shows document C, and page B, another window, with a frame "other".
class TargetTest : public NodeEventTest {
protected:
    void SetUp() override
    {
        NodeEventTest::SetUp();
        ASSERT_EQ(Umo_Document_create(ctx, &other, &otherRoot), 0u);
        ASSERT_EQ(Umo_Document_create(ctx, &child, &childRoot), 0u);
        giveNames(other);
        giveNames(child);
        iframe = element(root, DocNav_tagIframe);
        ASSERT_EQ(Umo_Group_setName(doc, iframe, u"inner", 5), 0u);
        ASSERT_EQ(Umo_Node_createSubDocument(doc, iframe, Umo_Insert_lastChild, &holder, child, 0, 0, 0, 0, 0, 0, 0,
                                             0),
                  0u);
        ASSERT_EQ(Umo_Node_create(other, otherRoot, Umo_Insert_lastChild, DocNav_tagFrame, &frame), 0u);
        ASSERT_EQ(Umo_Group_setName(other, frame, u"other", 5), 0u);
        ASSERT_EQ(Umo_Node_create(child, childRoot, Umo_Insert_lastChild, 11, &link), 0u);
    }
    void TearDown() override
    {
        Umo_Node_release(child, link);
        Umo_Node_release(child, childRoot);
        Umo_Document_close(child);
        Umo_Node_release(other, frame);
        Umo_Node_release(other, otherRoot);
        Umo_Document_close(other);
        Umo_Node_release(doc, holder);
        NodeEventTest::TearDown();
    }

    // The kind, document and node of the reference a name resolves to from source.
    NodeRef resolve(Umo_Document* source, const char16_t* name)
    {
        NodeRef ref{};
        EXPECT_EQ(DocNav_resolveTarget(ctx, source, name, &ref), 0u);
        return ref;
    }

    Umo_Document* other = nullptr;
    Umo_Node* otherRoot = nullptr;
    Umo_Document* child = nullptr;
    Umo_Node* childRoot = nullptr;
    Umo_Node* iframe = nullptr;
    Umo_Node* holder = nullptr;
    Umo_Node* frame = nullptr;
    Umo_Node* link = nullptr;
};

TEST_F(TargetTest, NamesResolveByKeywordOrFrameNameInTheSourcesWindow)
{
    struct Case {
        Umo_Document* source;
        const char16_t* name;
        std::uint32_t kind;
        Umo_Document* document;
        Umo_Node* node;
    };
    const Case cases[] = {
        {child, u"_SELF", NodeRef_node, doc, iframe},      // the element that shows the frame
        {doc, u"_self", NodeRef_topLevel, nullptr, nullptr},
        {child, u"_Top", NodeRef_topLevel, nullptr, nullptr},
        {child, u"_parent", NodeRef_topLevel, nullptr, nullptr},
        {child, u"_blank", NodeRef_topLevel, nullptr, nullptr},
        {child, u"inner", NodeRef_node, doc, iframe},      // an inline frame of its own window
        {doc, u"INNER", NodeRef_node, doc, iframe},  // the dictionary matches names without case
        {other, u"other", NodeRef_node, other, frame},
        // A page never reaches into another window's frames.
        {child, u"other", NodeRef_empty, nullptr, nullptr},
        {doc, u"other", NodeRef_empty, nullptr, nullptr},
        {child, u"_selfish", NodeRef_empty, nullptr, nullptr},  // a frame name, not a keyword
        {child, u"nowhere", NodeRef_empty, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.name, static_cast<std::uint32_t>(std::char_traits<char16_t>::length(c.name))));
        NodeRef ref = resolve(c.source, c.name);
        EXPECT_EQ(ref.kind, c.kind);
        EXPECT_EQ(ref.document, c.document);
        EXPECT_EQ(ref.node, c.node);
        NodeRef_release(&ref);
    }
}

TEST_F(TargetTest, LinkTargetsFallBackToTheTopLevelAndTheDefaultBlankMeansSelf)
{
    NodeRef ref{};
    // No target of its own and the default "_self": the frame's element.
    ASSERT_EQ(DocNav_linkTarget(ctx, child, link, &ref), 0u);
    EXPECT_EQ(ref.kind, NodeRef_node);
    EXPECT_EQ(ref.node, iframe);
    NodeRef_release(&ref);
    // A default target of "_blank" loads links where the page is.
    ASSERT_EQ(Umo_Document_setDefaultTarget(child, u"_BLANK", 6), 0u);
    ASSERT_EQ(DocNav_linkTarget(ctx, child, link, &ref), 0u);
    EXPECT_EQ(ref.node, iframe);
    NodeRef_release(&ref);
    // The link's own "_blank" stays: the top-level window.
    ASSERT_EQ(Umo_Group_setTarget(child, link, u"_blank", 6), 0u);
    ASSERT_EQ(DocNav_linkTarget(ctx, child, link, &ref), 0u);
    EXPECT_EQ(ref.kind, NodeRef_topLevel);
    NodeRef_release(&ref);
    // A frame name nobody in the window holds: the top-level window.
    ASSERT_EQ(Umo_Group_setTarget(child, link, u"other", 5), 0u);
    ASSERT_EQ(DocNav_linkTarget(ctx, child, link, &ref), 0u);
    EXPECT_EQ(ref.kind, NodeRef_topLevel);
    NodeRef_release(&ref);
}

TEST_F(NodeEventTest, IdOrNameFindsTheFirstInDocumentOrder)
{
    Umo_Node* byName = element(root, 10);
    Umo_Node* byId = element(root, 11);
    ASSERT_EQ(Umo_Group_setName(doc, byName, u"a", 1), 0u);
    ASSERT_EQ(Umo_Group_setIdText(doc, byId, u"a", 1), 0u);
    Umo_Node* found = nullptr;
    ASSERT_EQ(DocNav_findByIdOrName(doc, &found, 0, u"a", 0), 0u);
    EXPECT_EQ(found, byName);
    Umo_Node_release(doc, found);
    // With a tag only that element counts.
    ASSERT_EQ(DocNav_findByIdOrName(doc, &found, 11, u"a", 1), 0u);
    EXPECT_EQ(found, byId);
    Umo_Node_release(doc, found);
    // A name the dictionary never saw: nothing, and no error.
    ASSERT_EQ(DocNav_findByIdOrName(doc, &found, 0, u"zz", 0), 0u);
    EXPECT_EQ(found, nullptr);
}

// Work handed to a document's event task: where it runs, in order with the
// events posted before it, inline when already there, refused once the
// document closes, and run by the drainer of a queue its owner drains.
struct TaskProbe {
    Umo_Document* document;
    std::thread::id thread;
    bool onTask = false;
    std::vector<std::string>* order;
    int nested = 0;
};

ErrorNumber probe(void* data)
{
    auto* p = static_cast<TaskProbe*>(data);
    p->thread = std::this_thread::get_id();
    p->onTask = Umo_Document_onEventTask(p->document);
    g_log.add("probe");
    if (p->nested > 0) {
        // Already on the task: a second call runs at once, no deadlock.
        TaskProbe inner{p->document, {}, false, nullptr, p->nested - 1};
        if (Umo_Document_callOnEventTask(p->document, probe, &inner) != Err_notFound || !inner.onTask ||
            inner.thread != p->thread)
            return Err_nullArgument;
    }
    return Err_notFound;  // handed back to the caller as it is
}

TEST_F(NodeEventTest, WorkHandedToTheEventTaskRunsThereAfterTheEventsBeforeIt)
{
    Umo_Node* a = element(root, 10);
    handler(a, Umo_Event_onclick, Umo_Phase_targetAndBubble, u"click");
    Umo_InputRecord input{};
    input.word[Umo_Input_class] = Umo_InputClass_pointer;
    input.word[Umo_Input_code] = Umo_Event_onclick;
    ASSERT_EQ(Umo_postNodeEvent(doc, a, input), 0u);
    TaskProbe p{doc, {}, false, nullptr, 1};
    EXPECT_FALSE(Umo_Document_onEventTask(doc));
    EXPECT_EQ(Umo_Document_callOnEventTask(doc, probe, &p), Err_notFound);
    EXPECT_TRUE(p.onTask);
    EXPECT_NE(p.thread, std::this_thread::get_id());
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"click:20", "probe", "probe"}));

    // A queue its owner drains: the caller drains it and is the task.
    ctx->umo->flags |= 1;
    Umo_Document* drained = nullptr;
    Umo_Node* top = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &drained, &top), 0u);
    ctx->umo->flags &= ~1u;
    TaskProbe q{drained, {}, false, nullptr, 0};
    EXPECT_EQ(Umo_Document_callOnEventTask(drained, probe, &q), Err_notFound);
    EXPECT_TRUE(q.onTask);
    EXPECT_EQ(q.thread, std::this_thread::get_id());

    // From one document's task, work for another runs there and then: two
    // tasks never wait for each other.
    struct Across {
        Umo_Document* other;
        TaskProbe probe;
        ErrorNumber result;
    } across{drained, {drained, {}, true, nullptr, 0}, Err_none};
    ASSERT_EQ(Umo_Document_callOnEventTask(
                  doc,
                  [](void* data) -> ErrorNumber {
                      auto* hop = static_cast<Across*>(data);
                      hop->result = Umo_Document_callOnEventTask(hop->other, probe, &hop->probe);
                      return Err_none;
                  },
                  &across),
              0u);
    EXPECT_EQ(across.result, Err_notFound);
    EXPECT_FALSE(across.probe.onTask);
    EXPECT_NE(across.probe.thread, std::this_thread::get_id());

    // A closing document refuses the work.
    EventQueue_close(drained->events);
    TaskProbe r{drained, {}, false, nullptr, 0};
    EXPECT_EQ(Umo_Document_callOnEventTask(drained, probe, &r), Err_umoEditsRefused);
    EXPECT_FALSE(r.onTask);
    g_log.take();
    Umo_Node_release(drained, top);
    Umo_Document_close(drained);
}

}  // namespace
