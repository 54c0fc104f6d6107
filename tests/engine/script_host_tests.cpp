// The script host over a started engine: pages load through the HTML loader
// with the host installed, dialogs reach a recording stand-in of the
// application, the runaway check runs on a clock the test moves, timers
// fire on engine time the test moves, and scripts of one origin may not
// touch windows of another.
#include "tests/engine/script_fixture.h"

namespace {

using namespace scripttest;

// ---- Inline scripts and dialogs ----

TEST_F(ScriptHostTest, InlineScriptsRunAndTheirDialogsReachTheApplication)
{
    Umo_Document* doc = load("<p>x</p><script>alert(1+1)</script><script>var c = confirm('sure?');"
                             "var p = prompt('name', 'anon'); alert(typeof c + ' ' + c + ' ' + p);"
                             "prompt('three', 'a', 'b')</script>");
    EXPECT_EQ(recorder.take(), (Lines{"alert:2", "confirm:sure?", "prompt:name|anon", "alert:number 1 typed",
                                      "prompt:three|none"}));
    // Globals of one script are there for the next one of the page.
    recorder.confirmAnswer = 0;
    recorder.promptAnswer = nullptr;
    EXPECT_EQ(run(doc, "alert(c + ' ' + confirm('again') + ' ' + prompt('q'))"), 0u);
    EXPECT_EQ(recorder.take(), (Lines{"confirm:again", "prompt:q|none", "alert:1 0 undefined"}));
}

TEST_F(ScriptHostTest, WindowPropertiesAnswerAsAWindowDoes)
{
    Umo_Document* doc = load("<p>x</p>");
    EXPECT_EQ(run(doc, "alert([window == self, self == this, closed, innerWidth, innerHeight, top == window,"
                       "parent == window, typeof setTimeout, status, escape('a b')].join())"),
              0u);
    EXPECT_EQ(recorder.take(), (Lines{"alert:true,true,false,792,653,true,true,function,,a%20b"}));
    // A property the window does not list is kept as assigned; status and
    // the window's own name are kept as strings.
    EXPECT_EQ(run(doc, "window.mine = 5; status = 'busy'; name = 'w1'; alert(mine + status + name)"), 0u);
    EXPECT_EQ(recorder.take(), (Lines{"alert:5busyw1"}));
}

TEST_F(ScriptHostTest, ScriptErrorsFailTheRunAndReachTheErrorCallbackWithTheirLine)
{
    Umo_Document* doc = load("<p>x</p>");
    EXPECT_EQ(run(doc, "var a = 1;\nnosuch();"), ScriptErr_scriptFailed);
    EXPECT_EQ(run(doc, "var a = ;"), ScriptErr_scriptFailed);
    Lines seen = recorder.take();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].rfind("error:2:", 0), 0u) << seen[0];
    EXPECT_EQ(seen[1].rfind("error:1:", 0), 0u) << seen[1];
    // setTimeout with a number is a useless call: it fails the script.
    EXPECT_EQ(run(doc, "setTimeout(5, 10)"), ScriptErr_scriptFailed);
    EXPECT_EQ(recorder.take().size(), 1u);
    // The page still runs scripts afterwards.
    EXPECT_EQ(run(doc, "alert(a)"), 0u);
    EXPECT_EQ(recorder.take(), (Lines{"alert:1"}));
}

TEST_F(ScriptHostTest, DocumentsWithoutAScriptRecordRunNothing)
{
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
    Umo_Node_release(doc, root);
    documents.push_back(doc);
    EXPECT_EQ(run(doc, "alert(1)"), ScriptErr_noDocument);
    EXPECT_EQ(ScriptHost_runTimer(ctx, doc, 1), ScriptErr_noDocument);
    EXPECT_TRUE(recorder.take().empty());
    // A second attach keeps the first record.
    ASSERT_EQ(ScriptHost_attachDocument(ctx, 1, doc), 0u);
    ScriptDocument* first = ScriptHost_scriptDocumentOf(doc);
    ASSERT_EQ(ScriptHost_attachDocument(ctx, 1, doc), 0u);
    EXPECT_EQ(ScriptHost_scriptDocumentOf(doc), first);
    EXPECT_EQ(ScriptHost_attachDocument(ctx, 2, nullptr), Err_nullArgument);
}

// ---- The runaway check ----

struct RunawayCase {
    const char* id;
    const char* script;
    std::int64_t secondsPerRead;  // the clock moves this much at every read
    ErrorNumber expected;
};

class Runaway : public ScriptHostTest, public ::testing::WithParamInterface<RunawayCase> {};

TEST_P(Runaway, LongScriptsAreStoppedAndThePageStaysUsable)
{
    const RunawayCase& c = GetParam();
    Umo_Document* doc = load("<p>x</p>");
    g_secondsStep = c.secondsPerRead;
    EXPECT_EQ(run(doc, c.script), c.expected);
    g_secondsStep = 0;
    // A stopped script is told of once, to the script-error callback with
    // the runaway's number; a script that ends is not.
    const Lines told = recorder.take();
    const std::string stopped = "error:0:" + std::to_string(ScriptUi_runawayStopped);
    EXPECT_EQ(std::count(told.begin(), told.end(), stopped), c.expected != 0 ? 1 : 0);
    EXPECT_EQ(run(doc, "alert('after')"), 0u);
    EXPECT_EQ(recorder.take().back(), "alert:after");
}

INSTANTIATE_TEST_SUITE_P(
    ScriptHost, Runaway,
    ::testing::Values(
        // The clock is read at the start and every 4096 backward jumps.
        RunawayCase{"endlessLoop", "while (1);", 1, ScriptErr_scriptFailed},
        RunawayCase{"endlessInFunction", "function f() { for (;;) {} } f()", 2, ScriptErr_scriptFailed},
        // Fewer than 16385 jumps in 9 seconds: not a runaway.
        RunawayCase{"slowButShort", "for (var i = 0; i < 13000; i++);", 3, 0},
        // Past 30 seconds any script stops.
        RunawayCase{"hardLimit", "for (var i = 0; i < 13000; i++);", 11, ScriptErr_scriptFailed},
        RunawayCase{"fastLoopEnds", "for (var i = 0; i < 100000; i++);", 0, 0}),
    [](const auto& p) { return std::string(p.param.id); });

TEST_F(ScriptHostTest, TimeInDialogsDoesNotCountAsRunning)
{
    Umo_Document* doc = load("<p>x</p>");
    // Each alert takes 20 seconds of the clock, of which 2 count as the
    // script's own; the loops in between take no time.
    recorder.duringAlert = [] { g_seconds += 20; };
    EXPECT_EQ(run(doc, "for (var k = 0; k < 2; k++) { alert(k); for (var i = 0; i < 9000; i++); }"), 0u);
    EXPECT_EQ(recorder.take(), (Lines{"alert:0", "alert:1"}));
    // A third dialog makes 6 seconds: with more than 16384 jumps made, the
    // script is a runaway at the next look at the clock.
    EXPECT_EQ(run(doc, "for (var k = 0; k < 3; k++) { alert(k); for (var i = 0; i < 9000; i++); }"),
              ScriptErr_scriptFailed);
}

TEST_F(ScriptHostTest, NewObjectsTakeThePrototypeOfTheConstructorTheWindowNamesNow)
{
    // String objects for method reads and object literals take the
    // prototype of the window's constructor of their class at the time:
    // reassigning, deleting and defining the name again are all seen, also
    // between two objects made right after each other.
    Umo_Document* doc = load("<p>x</p>");
    EXPECT_EQ(run(doc, "function F() {} F.prototype.foo = 'F'; function G() {} G.prototype.foo = 'G';"
                       "var S = String, O = Object, r = [];"
                       "r.push('a'.foo); String = F; r.push('b'.foo); String = G; r.push('c'.foo);"
                       "String = S; r.push('d'.foo + 'd'.charAt(0));"
                       "delete String; r.push(typeof 'e'.charAt); String = F; r.push('f'.foo);"
                       "String = S; r.push('g'.charAt(0));"
                       "Object = F; var o = {}; Object = O; var p = {}; r.push(o.foo, p.foo);"
                       "alert(r.join())"),
              0u);
    EXPECT_EQ(recorder.take(), (Lines{"alert:,F,G,undefinedd,undefined,F,g,F,"}));
}

// ---- Handlers and javascript: URLs ----

TEST_F(ScriptHostTest, HandlerTextsReportWhetherTheyCancelTheDefaultAction)
{
    Umo_Document* doc = load("<p>x</p>");
    struct Case {
        const char16_t* text;
        std::uint32_t cancelled;
        ErrorNumber result;
    };
    const Case cases[] = {
        {u"return false", 1, 0},
        {u"return true", 0, 0},
        {u"alert('h')", 0, 0},
        {u"return 0", 1, 0},
        {u"location = 'next.html'", 1, 0},  // a navigation cancels the default action
        {u"syntax error here", 0, ScriptErr_scriptFailed},
        {u"throw 1", 0, ScriptErr_handlerFailed},
    };
    for (const Case& c : cases) {
        Umo_HandlerRequest request{};
        request.document = doc;
        request.text = c.text;
        request.length = static_cast<std::uint32_t>(std::char_traits<char16_t>::length(c.text));
        request.code = Umo_Event_onclick;
        EXPECT_EQ(ScriptHost_runHandler(ctx, &request), c.result) << narrow(c.text);
        EXPECT_EQ(request.returnedFalse, c.cancelled) << narrow(c.text);
    }
    Lines seen = recorder.take();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "alert:h");
    EXPECT_EQ(seen[1].rfind("error:1:", 0), 0u) << "the handler that does not compile";
    EXPECT_EQ(seen[2], "error:1:147") << "the uncaught exception";
    EXPECT_EQ(navigations(), (Lines{"http://a.test/next.html"}));
}

TEST_F(ScriptHostTest, JavascriptUrlsRunInTheDocumentInsideTheHeldLock)
{
    Umo_Document* doc = load("<script>var v = 'page'</script>");
    // navigate with a javascript: URL runs at once, nested in the running
    // script on the same thread.
    EXPECT_EQ(run(doc, "navigate('javascript:alert(v)'); alert('outer')"), 0u);
    EXPECT_EQ(recorder.take(), (Lines{"alert:page", "alert:outer"}));
    EXPECT_FALSE(ScriptHost_holdsLock(ctx->scriptHost));
}

// ---- Origins ----

TEST_F(ScriptHostTest, WindowsOfAnotherOriginRefuseEveryAccess)
{
    Umo_Document* a = load("<p>a</p>", "http://a.test/a.html");
    Umo_Document* sameHost = load("<p>b</p>", "http://a.test/b.html");
    Umo_Document* otherPort = load("<p>c</p>", "http://a.test:8080/c.html");
    Umo_Document* otherHost = load("<p>d</p>", "http://evil.test/d.html");
    share(a, u"same", sameHost);
    share(a, u"port", otherPort);
    share(a, u"evil", otherHost);
    EXPECT_EQ(run(a, "same.status = 'x'; alert(same.status); same.navigate('b2.html')"), 0u);
    EXPECT_EQ(recorder.take(), (Lines{"alert:x"}));
    EXPECT_EQ(navigations(), (Lines{"http://a.test/b2.html"}));
    for (const char* script : {"port.status", "evil.status", "evil.status = 'x'", "evil.navigate('http://x.test/')",
                               "evil.open('http://x.test/', '_self')", "evil.alert('hi')", "evil.confirm('hi')",
                               "evil.setTimeout('alert(1)', 1)", "evil.location = 'javascript:alert(2)'",
                               // The caller's own methods called on the other window pass its gate too.
                               "navigate.call(evil, 'http://x.test/')", "alert.call(evil, 'hi')",
                               "confirm.call(evil, 'hi')", "prompt.call(evil, 'hi')",
                               "open.call(evil, 'javascript:alert(3)', '_self')",
                               "setTimeout.call(evil, 'alert(4)', 1)"}) {
        EXPECT_EQ(run(a, script), ScriptErr_scriptFailed) << script;
    }
    for (const std::string& s : recorder.take())  // only the error reports, no dialog
        EXPECT_EQ(s.rfind("error:", 0), 0u) << s;
    g_ms += 10;
    ui.pass();
    EXPECT_TRUE(navigations().empty());
}

TEST_F(ScriptHostTest, PagesFromTheNetworkMayNotNavigateToLocalFiles)
{
    Umo_Document* web = load("<p>x</p>", "http://a.test/page.html");
    EXPECT_EQ(run(web, "location = 'file:///etc/passwd'; navigate('file:///etc/hostname')"), 0u);
    EXPECT_TRUE(navigations().empty());
    Umo_Document* local = load("<p>x</p>", "file:///tmp/page.html");
    EXPECT_EQ(run(local, "location = 'other.html'"), 0u);
    EXPECT_EQ(navigations(), (Lines{"file:///tmp/other.html"}));
}

// ---- Timers ----

TEST_F(ScriptHostTest, TimersFireAfterTheLoadOnTheDocumentsTask)
{
    Umo_Document* doc = load("<script>var n = 0; setTimeout(\"alert('late')\", 100);"
                             "setTimeout(function (a, b, c) { alert([a, b, c].join('/')) }, 0, 'x', 'y');"
                             "var t = setTimeout('alert(\"never\")', 50); clearTimeout(t);"
                             "var i = setInterval(function () { if (++n == 3) clearInterval(i); alert('tick' + n) },"
                             " 30)</script>");
    EXPECT_TRUE(recorder.take().empty()) << "nothing runs before its time";
    advance(doc, 1);
    EXPECT_EQ(recorder.take(), (Lines{"alert:x/y/0"}));
    for (int k = 0; k < 4; ++k)
        advance(doc, 30);
    EXPECT_EQ(recorder.take(), (Lines{"alert:tick1", "alert:tick2", "alert:tick3", "alert:late"}));
    for (int k = 0; k < 3; ++k)
        advance(doc, 100);
    EXPECT_TRUE(recorder.take().empty()) << "a cleared interval stays quiet";
}

TEST_F(ScriptHostTest, ARepeatingTimerWhoseRunFailsEnds)
{
    Umo_Document* doc = load("<script>var n = 0; setInterval(function () { alert(++n); nosuch() }, 10)</script>");
    for (int k = 0; k < 4; ++k)
        advance(doc, 10);
    Lines seen = recorder.take();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], "alert:1");
    for (const std::string& s : seen)
        EXPECT_NE(s, "alert:2");
}

TEST_F(ScriptHostTest, ALateIntervalBacksOff)
{
    Umo_Document* doc = load("<script>setInterval('alert(1)', 100)</script>");
    ScriptDocument* sd = ScriptHost_scriptDocumentOf(doc);
    ASSERT_NE(sd, nullptr);
    // The host lock held here keeps the runs from being taken, so every
    // firing finds the last one pending.
    ASSERT_EQ(ScriptHost_lock(ctx->scriptHost), 0u);
    g_ms += 100;
    ui.pass();  // the first firing: 100 ms
    g_ms += 100;
    ui.pass();  // pending: the period becomes 210 ms from now
    g_ms += 209;
    ui.pass();
    g_ms += 1;
    ui.pass();  // pending again: 430 ms
    g_ms += 429;
    ui.pass();
    ScriptTimer* t = sd->context->timers;
    ASSERT_NE(t, nullptr);
    std::uint32_t period = 0;
    {
        EngineTimerList* list = &ctx->mainQueue->timers;
        PalLockGuard guard(&list->lock);
        for (EngineTimer* e = list->head; e != nullptr; e = e->next)
            if (e->id == t->schedulerId)
                period = e->period;
    }
    EXPECT_EQ(period, 430u);
    ScriptHost_unlock(ctx->scriptHost);
}

TEST_F(ScriptHostTest, DelaysAreClampedBeforeTheyBecomeIntegers)
{
    struct Case {
        double in;
        std::int32_t out;
    };
    const Case cases[] = {{100.9, 100},
                          {-3.5, -3},
                          {std::numeric_limits<double>::quiet_NaN(), 0},
                          {1e20, std::numeric_limits<std::int32_t>::max()},
                          {-1e20, std::numeric_limits<std::int32_t>::min()},
                          {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::max()}};
    for (const Case& c : cases)
        EXPECT_EQ(DomWindow_delayOf(c.in), c.out) << c.in;
    // A huge or negative delay makes a timer all the same.
    Umo_Document* doc = load("<p>x</p>");
    EXPECT_EQ(run(doc, "alert(setTimeout('1', 1e300) > 0 && setTimeout('alert(\"soon\")', -5) > 0)"), 0u);
    advance(doc, 1);
    EXPECT_EQ(recorder.take(), (Lines{"alert:true", "alert:soon"}));
}

TEST_F(ScriptHostTest, NoTimerOfAClosedDocumentRuns)
{
    Umo_Document* doc = load("<script>setInterval('alert(1)', 1); setTimeout('alert(2)', 1)</script>");
    // Firings race with the close on the UI thread.
    std::atomic<bool> done{false};
    std::thread mover([&] {
        while (!done) {
            g_ms += 1;
            ui.pass();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    documents.clear();
    close(doc);
    recorder.take();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    done = true;
    mover.join();
    g_ms += 10;
    ui.pass();
    EXPECT_TRUE(recorder.take().empty());
}

// Closing one of two documents collects its script objects then and there:
// its window, its data and the wrappers of its nodes (whose finalisers
// release the nodes) go with the close, not at some later collection of
// the other document.
TEST_F(ScriptHostTest, ClosingADocumentCollectsItsScriptObjectsWhileOthersStayOpen)
{
    Umo_Document* other = load("<script>var here = 1</script><p>stays</p>");
    ASSERT_NE(other, nullptr);
    JsRuntime* rt = ctx->scriptHost->runtime;
    ASSERT_NE(rt, nullptr);
    ASSERT_EQ(ScriptHost_lock(ctx->scriptHost), 0u);
    Js_gc(ScriptHost_getDocumentContext(other)->context->cx);
    const std::size_t before = rt->gcBytes;
    ScriptHost_unlock(ctx->scriptHost);

    Umo_Document* doc = load("<p id=a>a</p><p id=b>b</p>");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(run(doc, "var kept = []; for (var i = 0; i < 4000; i++)"
                       " kept.push({n: i, s: 'x' + i, p: document.getElementById(i % 2 ? 'a' : 'b')});"
                       " alert(kept.length)"),
              0u);
    EXPECT_EQ(recorder.take(), (Lines{"alert:4000"}));
    const std::size_t loaded = rt->gcBytes;
    ASSERT_GT(loaded, before + 4000 * 16);

    std::erase(documents, doc);
    close(doc);
    // What is left over the first level is far less than the closed page's objects.
    EXPECT_LT(rt->gcBytes, before + (loaded - before) / 4);
    EXPECT_EQ(run(other, "alert('still runs')"), 0u);
    EXPECT_EQ(recorder.take(), (Lines{"alert:still runs"}));
}

// ---- The lock ----

// The second script's thread: an engine thread, as every thread that runs
// scripts is (its stack is measured from its own start).
struct SecondRun {
    ScriptHostTest* test;
    Umo_Document* document;
    std::atomic<bool> started{false};
    ErrorNumber result = 1;
};

TEST_F(ScriptHostTest, ScriptsOfTwoThreadsRunOneAtATime)
{
    Umo_Document* a = load("<p>a</p>");
    Umo_Document* b = load("<p>b</p>");
    SecondRun second{this, b};
    std::atomic<bool> spawned{false};
    PalThread* other = nullptr;
    recorder.duringAlert = [&] {
        if (spawned.exchange(true))
            return;
        // The second thread asks while this script holds the lock.
        ASSERT_EQ(PalThread_create(
                      ctx, &other, 1,
                      [](void* data) {
                          auto* s = static_cast<SecondRun*>(data);
                          s->started = true;
                          s->result = s->test->runScript(s->document, "alert('second')");
                      },
                      &second, "secondScript"),
                  0u);
        while (!second.started)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        recorder.add("first-done");
    };
    EXPECT_EQ(run(a, "alert('first')"), 0u);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(PalThread_join(other), 0u);
    EXPECT_EQ(second.result, 0u);
    EXPECT_EQ(recorder.take(), (Lines{"alert:first", "first-done", "alert:second"}));
}

// ---- Memory running out ----

TEST_F(ScriptHostTest, MemoryRunningOutAnywhereInAPagesFirstScriptLeavesNothingBehind)
{
    // Each run makes a document, its script context (the runtime on the
    // first run), a timer and a dialog, and closes the document again.
    long failed = AllocFailure_loop(
        [&]() -> ErrorNumber {
            Umo_Document* doc = nullptr;
            Umo_Node* root = nullptr;
            ErrorNumber err = Umo_Document_create(ctx, &doc, &root);
            if (err != 0)
                return err;
            Umo_Node_release(doc, root);
            err = ScriptHost_attachDocument(ctx, 1, doc);
            if (err == 0)
                err = run(doc, "var t = setTimeout('alert(2)', 5); alert(t > 0)");
            Umo_Document_close(doc);
            return err;
        },
        [&](const AllocFailureStep& step) {
            Lines seen = recorder.take();
            if (!step.injected) {
                EXPECT_EQ(step.error, 0u);
                EXPECT_EQ(seen, (Lines{"alert:true"}));
            } else if (step.error == 0) {
                EXPECT_LE(seen.size(), 1u) << "run " << step.n;
            }
        });
    EXPECT_GT(failed, 10);
    // The engine still runs scripts.
    Umo_Document* doc = load("<script>alert('fine')</script>");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(recorder.take(), (Lines{"alert:fine"}));
}

}  // namespace
