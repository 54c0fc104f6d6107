// Node wrappers, the document object, location, navigator, screen and
// ActiveXObject, over pages loaded through the HTML loader with scripts on.
#include "engine/document/doc_nav.h"
#include "engine/document/importer.h"
#include "html/html_tags.h"
#include "net/http/cookie.h"
#include "net/http/navigator.h"
#include "net/vfs.h"
#include "script/dom/dom_document.h"
#include "script/engine/runtime.h"
#include "tests/net/http_test_servers.h"
#include "tests/engine/script_fixture.h"

namespace {

using namespace scripttest;

// Adds the steps these tests share. Helpers that return a value use EXPECT, because ASSERT works
// only in void functions, and a failure shows in what they return.
class DomDocumentTest : public ScriptHostTest {
protected:
    // A full collection of the document's context, as the engine makes
    // between two scripts.
    void collect(Umo_Document* doc)
    {
        ScriptHost* host = ctx->scriptHost;
        // Both the lookup of the context and the collection run under the host's lock, as Js_gc
        // must not meet a script at work in the same context.
        ASSERT_EQ(ScriptHost_lock(host), 0u);
        ScriptDocument* sd = ScriptHost_getDocumentContext(doc);
        ASSERT_NE(sd, nullptr);
        Js_gc(sd->context->cx);
        ScriptHost_unlock(host);
    }
    // Loads url through the stream layer and the importer the engine
    // chooses, as the application loads a page; null when it fails.
    Umo_Document* open(const std::string& url)
    {
        Umo_Document* doc = nullptr;
        Umo_Node* root = nullptr;
        EXPECT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
        if (doc == nullptr)
            return nullptr;
        // Goes on the fixture's list before the load can fail, so the document is on record there
        // even when this function returns null.
        documents.push_back(doc);
        std::u16string text = widen(url);
        Url* address = Url_create(text.c_str());
        VfsHandle* stream = nullptr;
        ErrorNumber err = Vfs_open(address, VfsOpen_read, &stream, nullptr, ctx);
        Url_destroy(address);
        const char16_t* mimeType = nullptr;
        Importer* importer = nullptr;
        // Until an importer has taken the stream, it must be closed here. load closes it itself,
        // so closing it again after that would be a double close. An importer is asked for only
        // when the open succeeded, which leaves err holding the first failure.
        if (err == Err_none && (err = Importer_choose(ctx, stream, &mimeType, &importer)) != Err_none)
            (void)Vfs_close(stream);
        if (err == Err_none)
            err = importer->load(ctx, importer, nullptr, stream, doc, root);  // closes the stream
        Umo_Node_release(doc, root);
        EXPECT_EQ(err, 0u) << url;
        return err == Err_none ? doc : nullptr;
    }
    // The navigation requests posted so far, waiting until there are count.
    Lines navigations(std::size_t count)
    {
        Lines all;
        // One call may bring only some of the requests, so they are gathered over at most 100
        // calls. If too few arrive, the shorter list is returned and the caller's comparison fails
        // instead of hanging.
        for (int i = 0; i < 100 && all.size() < count; ++i) {
            Lines more = ScriptHostTest::navigations();
            all.insert(all.end(), more.begin(), more.end());
        }
        return all;
    }
    using ScriptHostTest::navigations;
    // Runs each script and gives what its alerts showed.
    Lines alerts(Umo_Document* doc, const std::string& script, ErrorNumber expected = 0)
    {
        EXPECT_EQ(run(doc, script), expected) << script;
        return recorder.take();
    }
};

// ---- write and writeln ----

TEST_F(DomDocumentTest, WrittenTextBecomesPartOfTheLoadingPage)
{
    // The doubled backslash leaves one in the page, which keeps the HTML parser from ending the
    // outer script at the inner closing tag; the script engine then drops it. The alert gives true
    // because the inner script had written z by the time write returned. Once loaded, the page
    // holds four P elements in the order before, x, y, after, so only the second one matches x
    // further down.
    Umo_Document* doc = load("<body><p>before</p><script>document.write('<p id=x>hi</p>')</script>"
                             "<script>document.writeln('<p id=y>', 1, null, '</p>');"
                             "document.write('<script>document.write(\"<b id=z>nested</b>\")<\\/script>');"
                             "alert(document.getElementById('z') != null); document.write()</script>"
                             "<p id=after>after</p></body>");
    // A script inside written text runs at once, nested inside the writing one.
    EXPECT_EQ(recorder.take(), (Lines{"alert:true"}));
    Umo_Node* x = nullptr;
    ASSERT_EQ(DocNav_findByIdOrName(doc, &x, 0, u"x", 0), 0u);
    ASSERT_NE(x, nullptr);
    Umo_Node_release(doc, x);
    // The written nodes stand where the scripts were, in document order.
    EXPECT_EQ(alerts(doc, "var a = document.getElementsByTagName('P'); var s = '';"
                          "for (var i = 0; i < a.length; i++) s += (a[i] === document.getElementById(i == 0 ? "
                          "'none' : 'x') ? 'X' : '.'); alert(a.length + ' ' + s)"),
              (Lines{"alert:4 .X.."}));
    // After the load, write changes nothing and still succeeds.
    EXPECT_EQ(alerts(doc, "document.write('<p id=late>late</p>'); alert(document.getElementById('late'))"),
              (Lines{"alert:null"}));
    // write on another object fails the script.
    EXPECT_EQ(alerts(doc, "document.write.call(window, 'x')", ScriptErr_scriptFailed).size(), 1u);
}

// ---- Wrappers ----

TEST_F(DomDocumentTest, OneNodeGivesOneWrapperWhileItLives)
{
    Umo_Document* doc = load("<html><body><p id=p>x</p><form id=fm name=q></form><img id=i><table><tbody><tr><td id=c>c</td></tr>"
                             "</tbody></table></body></html>");
    // On objects === compares identity, so true means that both lookups gave the very same
    // wrapper, not two wrappers of one node. The pairs also show that ids match in any letter case
    // (P finds p) and that a name works like an id (q finds the form fm). An unknown id or tag
    // name gives null, not an error.
    EXPECT_EQ(alerts(doc, "alert(document.body === document.body);"
                          "alert(document.getElementById('p') === document.getElementById('P'));"
                          "alert(document.getElementById('q') === document.getElementById('fm'));"
                          "alert(document.documentElement != null && document.documentElement !== document.body);"
                          "alert(document.getElementById('missing'));"
                          "alert(document.createElement('DIV') != null);"
                          "alert(document.createElement('nosuchtag'));"
                          "alert(typeof document.createTextNode('t'));"
                          "alert(document.getElementsByTagName('td')[0] === document.getElementById('c'))"),
              (Lines{"alert:true", "alert:true", "alert:true", "alert:true", "alert:null", "alert:true",
                     "alert:null", "alert:object", "alert:true"}));
    // Wrong argument counts fail the call.
    EXPECT_EQ(run(doc, "document.getElementById()"), ScriptErr_scriptFailed);
    EXPECT_EQ(run(doc, "document.createElement('p', 'q')"), ScriptErr_scriptFailed);
    recorder.take();
}

TEST_F(DomDocumentTest, AHandlerSetThroughATemporaryWrapperSurvivesACollection)
{
    Umo_Document* doc = load("<body><button id=b>go</button><p id=plain>x</p></body>");
    // No script keeps the wrapper: only the property given to it does.
    ASSERT_EQ(run(doc, "document.getElementById('b').onclick = function () { alert('clicked') };"
                       "document.getElementById('b').expando = 7"),
              0u);
    // If the collector took the wrapper for garbage, the function and the expando would go with
    // it, and the next lookup would make a new wrapper without them. The second collection checks
    // that surviving the first does not use up the protection.
    collect(doc);
    collect(doc);
    EXPECT_EQ(alerts(doc, "var b = document.getElementById('b'); alert(typeof b.onclick + ' ' + b.expando);"
                          "b.onclick()"),
              (Lines{"alert:function 7", "alert:clicked"}));
    // A handler's this is its element's wrapper.
    Umo_Node* b = nullptr;
    // The request needs the node itself, so it is fetched here and not by a script. The reference
    // is held until the handler has run, since the request carries a plain pointer to the node.
    ASSERT_EQ(DocNav_findByIdOrName(doc, &b, 0, u"b", 0), 0u);
    ASSERT_NE(b, nullptr);
    Umo_HandlerRequest request{};
    request.document = doc;
    request.element = b;
    request.text = u"alert(this === document.getElementById('b'))";
    request.length = static_cast<std::uint32_t>(std::char_traits<char16_t>::length(request.text));
    request.code = Umo_Event_onclick;
    EXPECT_EQ(ScriptHost_runHandler(ctx, &request), 0u);
    Umo_Node_release(doc, b);
    EXPECT_EQ(recorder.take(), (Lines{"alert:true"}));
}

// ---- Document properties ----

TEST_F(DomDocumentTest, DocumentPropertiesAnswerAsADocumentDoes)
{
    Umo_Document* doc = load("<html><head><title>The title</title></head><body><form name=f></form>"
                             "<img name=pic><p id=para>p</p></body></html>",
                             "http://www.example.com:8080/dir/page.html?q=1#frag");
    // Assigning the title raises no error but changes nothing, so it reads the same twice.
    // 9#document is the node type joined to the node name. The form, the image and the paragraph
    // are members of document by name or id, and para is also a global. A name found nowhere reads
    // as undefined.
    EXPECT_EQ(alerts(doc, "alert(document.title); document.title = 'other'; alert(document.title);"
                          "alert(document.URL); alert(document.domain); alert(document.nodeType + document.nodeName);"
                          "alert(document.readyState + ' ' + document.uniqueID + ' ' + document.links.length);"
                          "alert(document.defaultCharset + ' ' + document.bgColor + ' ' + document.dir);"
                          "alert(document.location === location);"
                          "alert(document.f != null && document.pic != null && document.para != null);"
                          "alert(para === document.para); alert(typeof document.nothingcalledthis)"),
              (Lines{"alert:The title", "alert:The title", "alert:http://www.example.com:8080/dir/page.html?q=1#frag",
                     "alert:www.example.com", "alert:9#document", "alert:complete 195890605 0",
                     "alert:en-uk #0000FF ltr", "alert:true", "alert:true", "alert:true", "alert:undefined"}));
}

// An element whose id is the name of a document property or method leaves
// that member in place; any other id, however close to a member's name,
// reads as the element. The names cover both ends of the member list.
TEST_F(DomDocumentTest, ElementIdsNeverHideTheDocumentsMembers)
{
    const char* members[] = {"URL", "activeElement", "fileSize", "getElementById", "writeln"};
    // Mostly a member's name with one character more or less. A lookup that compared only a prefix
    // would take some of these for members and give false.
    const char* others[] = {"UR", "URLs", "activeElementx", "fileSiz", "writelnx", "a"};
    std::string markup = "<html><body>", script;
    for (const char* id : members) {
        markup += std::string("<p id=") + id + ">m</p>";
        // Brackets let the same string serve as property name and as id. Each id adds one alert,
        // members first, so the expected list is five times false, then six times true.
        script += std::string("alert(document['") + id + "'] === document.getElementById('" + id + "'));";
    }
    for (const char* id : others) {
        markup += std::string("<p id=") + id + ">o</p>";
        script += std::string("alert(document['") + id + "'] === document.getElementById('" + id + "'));";
    }
    Umo_Document* doc = load(markup + "</body></html>");
    Lines expected;
    for (std::size_t i = 0; i < std::size(members); ++i)
        expected.push_back("alert:false");
    for (std::size_t i = 0; i < std::size(others); ++i)
        expected.push_back("alert:true");
    EXPECT_EQ(alerts(doc, script), expected);
}

// ---- Cookies ----

TEST_F(DomDocumentTest, ScriptsSeeTheirCookiesWithoutHttpOnlyOnesAndSecureOnesOnlyOverHttps)
{
    httptest::TempDir dir;
    const int port = httptest::freePort();
    httptest::ServerProcess server;
    ASSERT_TRUE(server.start({"/usr/bin/python3", NIMBO_SOCKET_SERVER_SCRIPT, std::to_string(port)}, port,
                             dir.path() + "/server.log"))
        << httptest::readFile(dir.path() + "/server.log");
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
    // The page's answer sets plain, sec (Secure) and ho (HttpOnly); its
    // script adds js and may not replace ho.
    ASSERT_NE(open(base + "page.html"), nullptr);
    // sec is missing because the page came over plain HTTP, and ho because scripts do not see
    // HttpOnly cookies.
    EXPECT_EQ(recorder.take(), (Lines{"alert:page:plain=1; js=4"}));
    // Its location assignment asks for b.html, which the server answers
    // with the Cookie header it was sent: ho is still the server's own.
    const Lines next = navigations();
    ASSERT_EQ(next, (Lines{base + "b.html"}));
    ASSERT_NE(open(next[0]), nullptr);
    // Left of the bar is the Cookie header, right of it what document.cookie gave. ho=3 stands
    // only on the left: it is sent to the server but hidden from scripts. sec is on neither side,
    // as this request is plain HTTP too.
    EXPECT_EQ(recorder.take(), (Lines{"alert:b:plain=1; ho=3; js=4|plain=1; js=4"}));
}

TEST_F(DomDocumentTest, CookieReadsAndWritesUseTheAccessedDocumentsOwnAddress)
{
    // Same host, different scheme: the pages share their cookies, so a difference in what they
    // read comes from their own addresses.
    Umo_Document* plain = load("<p>x</p>", "http://secure.test/page.html");
    Umo_Document* secure = load("<p>x</p>", "https://secure.test/page.html");
    Url* https = Url_create(u"https://secure.test/");
    ASSERT_EQ(CookieJar_storeResponse(ctx, https, "s=1; Secure", 1), 0u);
    ASSERT_EQ(CookieJar_storeResponse(ctx, https, "h=2; HttpOnly", 1), 0u);
    Url_destroy(https);
    // The plain page sees its own p and nothing else, since s is Secure and h is HttpOnly.
    EXPECT_EQ(alerts(plain, "document.cookie = 'p=3'; alert(document.cookie)"), (Lines{"alert:p=3"}));
    // Over HTTPS s becomes visible as well, and p, set by the other page, is shared. h stays
    // hidden.
    EXPECT_EQ(alerts(secure, "alert(document.cookie)"), (Lines{"alert:s=1; p=3"}));
    // Assigning gives the whole cookie text back, not the assigned one.
    EXPECT_EQ(alerts(secure, "document.cookie = 'q=4'; alert(document.cookie)"), (Lines{"alert:s=1; p=3; q=4"}));
}

// ---- document.domain ----

TEST_F(DomDocumentTest, DomainAcceptsOnlyASuffixOfItsHostAfterADot)
{
    struct Case {
        const char* host;
        const char* domain;
        const char* result;  // what document.domain reads afterwards, or "refused"
    };
    const Case cases[] = {
        {"www.example.com", "example.com", "example.com"},
        {"www.example.com", "www.example.com", "www.example.com"},
        {"www.example.com", "ample.com", "refused"},        // not after a dot
        {"www.example.com", "com", "refused"},              // no dot
        {"www.example.com", "a.www.example.com", "refused"},  // longer than the host
        {"www.example.com", "Example.com", "refused"},      // other letter case
        {"www.example.co.uk", "co.uk", "refused"},          // a short last label needs a second dot
        {"www.example.co.uk", "example.co.uk", "example.co.uk"},
        {"10.1.2.3", "1.2.3", "refused"},                   // an address has no parent domain
    };
    // Each case gets a new document, so a domain set by one cannot affect the next.
    for (const Case& c : cases) {
        Umo_Document* doc = load("<p>x</p>", (std::string("http://") + c.host + "/page.html").c_str());
        // A refused assignment ends the script with an error, so the two alerts behind it do not
        // run. c.result is wrapped in a std::string to compare its text; == on two char pointers
        // would compare addresses.
        Lines seen = alerts(doc, std::string("document.domain = '") + c.domain + "'; alert(document.domain);"
                                     "alert(location.hostname + ' ' + document.URL)",
                            std::string(c.result) == "refused" ? ScriptErr_scriptFailed : Err_none);
        // An error alone is not enough: a second script checks that the domain still reads as the
        // full host.
        if (std::string(c.result) == "refused") {
            EXPECT_EQ(alerts(doc, "alert(document.domain)"), (Lines{std::string("alert:") + c.host})) << c.domain;
            continue;
        }
        // The document's own address does not change.
        EXPECT_EQ(seen, (Lines{std::string("alert:") + c.result,
                               std::string("alert:") + c.host + " http://" + c.host + "/page.html"}))
            << c.domain;
    }
}

TEST_F(DomDocumentTest, DomainOpensAccessOnlyWhenBothDocumentsSetIt)
{
    Umo_Document* a = load("<p>a</p>", "http://a.example.com/page.html");
    Umo_Document* b = load("<title>B</title>", "http://b.example.com/page.html");
    share(a, u"other", b);
    EXPECT_EQ(run(a, "alert(other.document.title)"), ScriptErr_scriptFailed);
    EXPECT_EQ(run(a, "document.domain = 'example.com'"), 0u);
    EXPECT_EQ(run(a, "alert(other.document.title)"), ScriptErr_scriptFailed);
    EXPECT_EQ(run(b, "document.domain = 'example.com'"), 0u);
    EXPECT_EQ(alerts(a, "alert(other.document.title)"), (Lines{"alert:B"}));
    // A same-host document that never set the domain is now out of reach.
    Umo_Document* c = load("<title>C</title>", "http://a.example.com/other.html");
    // a and c were loaded from the same host, but a has since set its domain and c has not.
    // Setting it therefore also cuts a off from documents it could otherwise reach.
    share(a, u"third", c);
    EXPECT_EQ(run(a, "alert(third.document.title)"), ScriptErr_scriptFailed);
    recorder.take();
}

// ---- Location ----

TEST_F(DomDocumentTest, LocationShowsItsPartsAndNavigatesToChangedCopies)
{
    Umo_Document* doc = load("<p>x</p>", "http://www.example.com:8080/dir/page.html?q=1#frag");
    // The parts keep their separators: http: with its colon, :8080, ?q=1 and #frag. host includes
    // the port, hostname does not.
    EXPECT_EQ(alerts(doc, "alert(location.href); alert(location.protocol + '|' + location.host + '|' +"
                          "location.hostname + '|' + location.port + '|' + location.pathname + '|' +"
                          "location.search + '|' + location.hash); alert(String(location) == location.href);"
                          "alert(location.toString())"),
              (Lines{"alert:http://www.example.com:8080/dir/page.html?q=1#frag",
                     "alert:http:|www.example.com:8080|www.example.com|:8080|/dir/page.html|?q=1|#frag",
                     "alert:true", "alert:http://www.example.com:8080/dir/page.html?q=1#frag"}));
    // Asking for a navigation leaves this document's location as it was, which is why href and
    // hash show their old values right after being set. The last two assignments, an empty search
    // and a port that is no number, have no request in the list below.
    EXPECT_EQ(alerts(doc, "location.href = 'b.html'; alert(location.href);"
                          "location.hash = 'other'; alert(location.hash); location.assign('c.html');"
                          "alert(location.replace('d.html')); location.reload(); location.search = '';"
                          "location.port = 'notaport'"),
              (Lines{"alert:http://www.example.com:8080/dir/page.html?q=1#frag", "alert:#frag", "alert:undefined"}));
    // A relative name replaces page.html and drops query and fragment, so b.html becomes
    // /dir/b.html. A new hash keeps the path and the query, and gets its # added. Reload asks for
    // the address unchanged.
    EXPECT_EQ(navigations(5), (Lines{"http://www.example.com:8080/dir/b.html",
                                    "http://www.example.com:8080/dir/page.html?q=1#other",
                                    "http://www.example.com:8080/dir/c.html", "http://www.example.com:8080/dir/d.html",
                                    "http://www.example.com:8080/dir/page.html?q=1#frag"}));
    // A location used as a number fails the script.
    EXPECT_EQ(run(doc, "var n = location * 1"), ScriptErr_scriptFailed);
    recorder.take();
    // Without an explicit port neither host nor port shows one.
    Umo_Document* plain = load("<p>x</p>", "http://www.example.com/");
    EXPECT_EQ(alerts(plain, "alert(location.host + '|' + location.port + '|')"), (Lines{"alert:www.example.com||"}));
}

// ---- Navigator, screen and ActiveXObject ----

TEST_F(DomDocumentTest, NavigatorFollowsTheCompatibilityModeOfTheNextDocument)
{
    Umo_Document* doc = load("<p>x</p>");
    // Assigning userAgent has no effect: its length stays 30, that of the text in the first alert,
    // and not 1. In the same way m.length stays 17 after being set to 3. Entry 2 of mimeTypes is
    // the same object when looked up by its type name.
    EXPECT_EQ(alerts(doc, "alert(navigator.userAgent); alert(navigator.appName + '|' + navigator.appCodeName + '|' +"
                          "navigator.appVersion); navigator.userAgent = 'x'; alert(navigator.userAgent.length);"
                          "alert(navigator.language + navigator.userLanguage + navigator.platform);"
                          "alert(navigator.cookieEnabled + ' ' + navigator.onLine + ' ' + navigator.javaEnabled() +"
                          "' ' + navigator.taintEnabled());"
                          "alert(navigator.plugins.length + ' ' + navigator.mimeTypes.length);"
                          "var m = navigator.mimeTypes; alert(m[2].type + ' ' + (m[2] === m['text/html']) + ' ' +"
                          "m[2].enabledPlugin + ' [' + m[2].description + m[2].suffixes + ']');"
                          "m.length = 3; alert(m.length + ' ' + (navigator.plugins === navigator.plugins))"),
              (Lines{"alert:Torvex/1.0 (Windows NT 5.1; U)", "alert:Torvex Nimbo Browser|Torvex|1.0 (Windows NT 5.1; U)",
                     "alert:30", "alert:en-uken-ukWinCE", "alert:true false false false", "alert:0 17",
                     "alert:text/html true null []", "alert:17 true"}));
    // The mode is set on the context and a document picks it up when it is made, so next has to be
    // loaded after this call.
    Navigator_setMode(ctx, 2, nullptr);
    Umo_Document* next = load("<p>x</p>");
    EXPECT_EQ(alerts(next, "alert(navigator.userAgent + '|' + navigator.appName + '|' + navigator.appCodeName)"),
              (Lines{"alert:Mozilla/5.0 (Windows NT 5.1; U) Torvex-Nimbo-Browser/1.0|Netscape|Mozilla"}));
    // The first document keeps the mode it was made with.
    EXPECT_EQ(alerts(doc, "alert(navigator.appName)"), (Lines{"alert:Torvex Nimbo Browser"}));
    Navigator_setMode(ctx, 3, nullptr);
}

TEST_F(DomDocumentTest, ScreenIsFixedAndActiveXObjectsAreEmpty)
{
    Umo_Document* doc = load("<p>x</p>");
    // Assigning to the screen has no effect: width is still 792 after being set to 5. The two
    // properties given to typeof do not exist. Creating the ActiveXObject succeeds, but the object
    // has no open method, so reading it gives undefined and no error.
    EXPECT_EQ(alerts(doc, "alert(screen.width + 'x' + screen.height + ' ' + screen.availWidth + 'x' +"
                          "screen.availHeight + ' ' + screen.colorDepth + ' ' + screen.bufferDepth);"
                          "alert(typeof screen.updateInterval + ' ' + typeof screen.fontSmoothingEnabled);"
                          "screen.width = 5; alert(screen.width);"
                          "var o = new ActiveXObject('Microsoft.XMLHTTP'); alert(typeof o + ' ' + o.open)"),
              (Lines{"alert:792x653 792x653 8 8", "alert:undefined undefined", "alert:792", "alert:object undefined"}));
}

// ---- Memory ----

TEST_F(DomDocumentTest, MemoryRunningOutWhileAScriptUsesTheDocumentLeavesNothingBehind)
{
    // Each run makes a document with an address, its context with every
    // class and fixed object, and a script that touches each of them.
    const char16_t* script =
        u"document.write('<p>x</p>'); var n = navigator.mimeTypes.length + navigator.userAgent.length +"
        u"navigator.plugins.length; var h = location.href + location.host + document.URL + document.title;"
        u"document.cookie = 'a=1'; document.domain = 'example.com'; document.getElementById('x');"
        u"document.getElementsByTagName('p'); var e = document.createElement('p'); e.kept = 1;"
        u"document.createTextNode('t'); alert(screen.width + ' ' + n)";
    // The first function is run repeatedly with an allocation made to fail, and the second looks
    // at each outcome. A run without an injected failure has to succeed.
    long failed = AllocFailure_loop(
        [&]() -> ErrorNumber {
            Umo_Document* doc = nullptr;
            Umo_Node* root = nullptr;
            ErrorNumber err = Umo_Document_create(ctx, &doc, &root);
            if (err != 0)
                return err;
            Umo_Node_release(doc, root);
            Url* address = Url_create(u"http://www.example.com/page.html");
            err = address != nullptr ? Umo_Document_setUrl(doc, address) : Err_outOfMemory;
            if (err == 0)
                err = Umo_Document_ensureNameDict(doc, HtmlTag_packedNames);
            // Umo_Document_setUrl does not take the address over, so it is freed here whether that
            // call worked or not.
            Url_destroy(address);
            if (err == 0)
                err = ScriptHost_attachDocument(ctx, 1, doc);
            if (err == 0)
                err = ScriptHost_runScript(ctx, script, std::char_traits<char16_t>::length(script), doc);
            // Reached after a failure in any step since the document was made, so a half-prepared
            // document is closed the same way as a complete one.
            Umo_Document_close(doc);
            return err;
        },
        [&](const AllocFailureStep& step) {
            // Emptied after each run, so lines from a failed one cannot mix into the next. What a
            // failed run showed is not checked, since its script may have stopped anywhere.
            Lines seen = recorder.take();
            if (!step.injected) {
                EXPECT_EQ(step.error, 0u);
                // 792 is the screen width. 47 is the sum of 17 MIME types, the 30 characters of
                // userAgent and 0 plugins.
                EXPECT_EQ(seen, (Lines{"alert:792 47"}));
            }
        });
    // A count above ten shows that failures really were injected; without them the loop would
    // prove nothing about running out of memory.
    EXPECT_GT(failed, 10);
}

}  // namespace
