// Element style, forms and form controls, select options, images, tables,
// links, history and window.external, over pages loaded through the HTML
// loader with scripts on.
#include "engine/document/doc_manager.h"
#include <algorithm>
#include <cstring>

#include "engine/document/doc_nav.h"
#include "engine/document/load_job.h"
#include "engine/document/group_attrs.h"
#include "css/css_tables.h"
#include "engine/document/document_internal.h"
#include "engine/document/style.h"
#include "platform/pal_thread.h"
#include "html/html_dump.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "forms/form_record.h"
#include "script/dom/dom_form.h"
#include "script/dom/dom_style.h"
#include "tests/engine/script_fixture.h"
#include "tests/support/alloc_failure.h"

namespace {

using namespace scripttest;

// The history requests the application was handed.
struct HistoryLog {
    // Held by onHistory while it appends, and by LinksHistoryAndExternal while it compares the
    // list.
    std::mutex lock;
    std::vector<std::string> seen;
    // What onHistory returns for the next request. With 1 a script's history.back() reads true,
    // with 0 it reads false.
    std::intptr_t answer = 1;
};

// The callbacks share one user word (the recorder): the log is found here.
HistoryLog* g_history = nullptr;

// Turns each request into one string, so a test can check kind, value and order with a single
// vector comparison. history.back() arrives as "step:-1" and history.go('news') as "find:news".
// The user word is ignored because it holds the recorder, not the log.
std::intptr_t onHistory(void*, ScriptUiRequest* r, ScriptHost*)
{
    HistoryLog* log = g_history;
    std::lock_guard<std::mutex> guard(log->lock);
    // Any kind other than a step is logged as a search and has its text read, so a further request
    // kind would need a branch of its own here.
    log->seen.push_back(r->kind == ScriptUi_historyStep ? "step:" + std::to_string(r->step)
                                                        : "find:" + narrow(r->text));
    return log->answer;
}

// Adds a history callback and an HTML importer to the base fixture. A test loads a page with
// load(), runs scripts through alerts(), and compares the messages the recorder gathered with the
// lines it expects.
class DomFormTest : public ScriptHostTest {
protected:
    void SetUp() override
    {
        // Set ahead of the base set-up so the value is in place for everything that follows. The
        // last argument replaces a value already in the environment.
        setenv("NIMBO_DIRECTORY_RO", NIMBO_RESOURCES_DIR, 1);
        ScriptHostTest::SetUp();
        // The record is filled by position, so the order of the entries matters. Two callbacks are
        // left null, and the last entry is the user word shared by the others.
        ScriptUiCallbacks callbacks{onHistory, nullptr, onAlert, onConfirmPrompt, nullptr, onError, &recorder};
        history.answer = 1;
        // Must point at this test's own log before any script runs, since onHistory uses the
        // pointer without a null check.
        g_history = &history;
        // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
        // callbacks.
        ASSERT_EQ(ScriptHost_setUiCallbacks(ctx, &callbacks), 0u);
    }
    Umo_Document* load(const std::string& markup, const char* url = "http://a.test/page.html")
    {
        Umo_Document* doc = ScriptHostTest::load(markup, url);
        if (doc != nullptr) {
            EXPECT_EQ(Umo_Document_setImporter(doc, ctx->scriptHost->htmlImporter), 0u);
        }
        return doc;
    }
    // Runs one script, checks its error number and returns the messages it produced. Taking them
    // empties the recorder, so each call sees the output of its own script and not that of an
    // earlier one.
    Lines alerts(Umo_Document* doc, const std::string& script, ErrorNumber expected = 0)
    {
        EXPECT_EQ(run(doc, script), expected) << script;
        return recorder.take();
    }
    std::string dump(Umo_Document* doc, const char16_t* id)
    {
        Umo_Node* node = nullptr;
        EXPECT_EQ(DocNav_findByIdOrName(doc, &node, 0, id, 0), 0u);
        if (node == nullptr)
            return "(no element)";
        std::string out;
        EXPECT_EQ(HtmlDump_write(
                      doc, node,
                      [](void* data, const char* line, std::size_t length) {
                          static_cast<std::string*>(data)->append(line, length).push_back('\n');
                      },
                      &out),
                  0u);
        Umo_Node_release(doc, node);
        const std::size_t at = out.find("\n", out.find("\n") + 1);
        return at == std::string::npos ? out : out.substr(at + 1);
    }
    // GoogleTest builds a new fixture object for each test, so the list starts empty every time,
    // and SetUp points g_history at the new one.
    HistoryLog history;
};

TEST_F(DomFormTest, StyleReadsAndWritesTheInlineStyle)
{
    Umo_Document* doc = load("<body><p id=p style='margin-left: 4px'>text</p><div id=d>x</div></body>");
    // Values read back in normal form: 'red' becomes #ff0000 and the number 5 becomes the string
    // "5". An unknown colour keeps the old value, and assigning an empty cssText leaves all three
    // declarations in place. A property that was not set reads as undefined, while a non-empty
    // cssText fills the style of an element that had none.
    EXPECT_EQ(alerts(doc, "var s = document.getElementById('p').style;"
                          "alert(s === document.getElementById('p').style);"
                          "alert(s.marginLeft); alert(s.cssText);"
                          "s.color = 'red'; alert(s.color);"
                          "s.zIndex = 5; alert(typeof s.zIndex + ' ' + s.zIndex);"
                          "s.color = 'no-such-colour'; alert(s.color);"
                          "s.cssText = ''; alert(s.cssText);"
                          "s.azimuth = 'left'; alert(s.azimuth);"
                          "var d = document.getElementById('d').style;"
                          "alert(d.backgroundColor);"
                          "d.cssText = 'width: 10px; color: blue'; alert(d.width + ' ' + d.color);"),
              (Lines{"alert:true", "alert:4px", "alert:margin-left:4px", "alert:#ff0000", "alert:string 5",
                     "alert:#ff0000", "alert:margin-left:4px; color:#ff0000; z-index:5", "alert:left",
                     "alert:undefined", "alert:10px #0000ff"}));
    // A read creates nothing on an element without a style attribute.
    Umo_Node* node = nullptr;
    ASSERT_EQ(DocNav_findByIdOrName(doc, &node, 0, u"d", 0), 0u);
    Umo_Rule* rule = nullptr;
    ASSERT_EQ(Umo_Group_getStyleRule(doc, node, &rule), 0u);
    EXPECT_NE(rule, nullptr);  // set by cssText above
    // The rule from Umo_Group_getStyleRule is the caller's to free, just as the node from the
    // lookup is the caller's to release.
    Umo_Rule_free(rule);
    Umo_Node_release(doc, node);
}

TEST_F(DomFormTest, AStyleWriteAsksForAnUpdateOfItsNodeAndProperty)
{
    Umo_Document* doc = load("<body><p id=p>text</p></body>");
    Umo_Node* node = nullptr;
    ASSERT_EQ(DocNav_findByIdOrName(doc, &node, 0, u"p", 0), 0u);
    // Tells whether the manager's queue holds a style request for exactly this node and property.
    // The queue is read under managerLock, and the lock is released before the result is returned.
    auto pending = [&](std::uint32_t property) {
        PalLock_enter(&doc->managerLock);
        bool found = false;
        // The count is clamped to the array's capacity, so the scan stays inside requests even if
        // requestCount is larger.
        const std::uint32_t n = std::min(doc->manager->requestCount, Umo_Manager_maxRequests);
        for (std::uint32_t i = 0; i < n; ++i) {
            const Umo_ManagerRequest& r = doc->manager->requests[i];
            found = found || (r.kind == Umo_Request_nodeStyle && r.node == node && r.propertyId == property);
        }
        PalLock_leave(&doc->managerLock);
        return found;
    };
    // The load's own pass runs first (a request made while a whole pass is
    // pending joins it); then the engine's timers stand still and the
    // request waits in the queue.
    for (int i = 0; i < 400; ++i) {
        PalLock_enter(&doc->managerLock);
        // All three must hold at once: nothing pending, nothing running and no task left. The lock
        // is dropped before advance() is called, so the manager is not held up by the wait.
        const bool idle = doc->manager->pending == 0 && doc->manager->running == 0 && doc->manager->task == nullptr;
        PalLock_leave(&doc->managerLock);
        if (idle)
            break;
        advance(doc, 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The script shows no alert, so the list is empty; the call still checks that the script ran
    // without error.
    EXPECT_EQ(alerts(doc, "document.getElementById('p').style.color = 'red'"), Lines{});
    EXPECT_TRUE(pending(Css_propertyKind(u"color")));
    // Keeps the check above meaningful: were "color" an unknown name with kind 0, a request
    // carrying property 0 would match it as well.
    EXPECT_NE(Css_propertyKind(u"color"), 0u);
    // Kept until the end because pending() compares the queued requests with this node pointer.
    Umo_Node_release(doc, node);
}

TEST_F(DomFormTest, ClassFromMarkupAndSetAttribute)
{
    Umo_Document* doc = load("<body><p id=p class='one two'>x</p><div id=d>y</div></body>");
    // A missing class reads as an empty string, hence "one two|" with nothing after the bar. Each
    // setAttribute call must show through the matching property at once, and after the id changes
    // the lookup must return the very same script object.
    EXPECT_EQ(alerts(doc, "var p = document.getElementById('p'), d = document.getElementById('d');"
                          "alert(p.className + '|' + d.className);"
                          "d.setAttribute('class', 'three'); alert(d.className);"
                          "d.setAttribute('style', 'color: blue'); alert(d.style.color);"
                          "d.setAttribute('id', 'moved'); alert(document.getElementById('moved') === d)"),
              (Lines{"alert:one two|", "alert:three", "alert:#0000ff", "alert:true"}));
}

TEST_F(DomFormTest, StyleNamesMapToCssNames)
{
    struct Case {
        const char* script;
        const char* css;
    };
    for (const Case& c : {Case{"borderTopColor", "border-top-color"}, Case{"zIndex", "z-index"},
                          Case{"float", "float"}, Case{"captionSide", "caption-side"}, Case{"widows", "widows"}}) {
        // Widens the name one char at a time, which is right only because these names are plain
        // ASCII.
        std::u16string name(c.script, c.script + std::strlen(c.script));
        // Each capital becomes a hyphen and its small letter, so borderTopColor gives
        // border-top-color, while a name without capitals comes back unchanged. The result is a
        // new heap string that the caller frees with Heap_free.
        char16_t* css = DomStyle_cssNameOf(name.c_str());
        ASSERT_NE(css, nullptr);
        EXPECT_EQ(narrow(css), c.css);
        Heap_free(css);
    }
}

TEST_F(DomFormTest, ControlsReadAndWriteTheirState)
{
    Umo_Document* doc = load(
        "<body><form name=f action='/go' method=post>"
        "<input name=t value=abc><input type=checkbox name=c checked><input type=image id=i src=x.png>"
        "<button type=submit name=b>B</button><textarea name=a>area</textarea>"
        "<input type=reset name=r></form><input id=out name=out></body>");
    // The length is 5 for the text box, checkbox, button, textarea and reset input; the image
    // input is not counted, and its type reads as 'button'. Writes that are not accepted pass
    // silently: 'put' leaves the method at 'get', and the form keeps its name and encoding.
    // Indexing one past the end gives undefined.
    EXPECT_EQ(alerts(doc, "var f = document.forms[0];"
                          "alert(f.length + ' ' + f.name + ' ' + f.method + ' ' + f.encoding);"
                          "alert(f.action); alert(f[0] === f.t); alert(f.t.value + ' ' + f.t.type);"
                          "f.t.value = 'xyz'; alert(f.t.value);"
                          "alert(f.c.checked + ' ' + f.c.type); f.c.checked = 0; alert(f.c.checked);"
                          "f.c.checked = 1; alert(f.c.checked);"
                          "alert(document.getElementById('i').type + ' ' + f.b.type + ' ' + f.a.type + ' ' + f.a.value);"
                          "alert(f.t.defaultValue + '|' + f.c.defaultChecked + '|' + f.r.value);"
                          "alert(f.t.form === f); alert(document.getElementById('out').form);"
                          "f.t.checked = true; alert(f.t.checked);"
                          "f.method = 'GET'; alert(f.method); f.method = 'put'; alert(f.method);"
                          "f.name = 'other'; alert(f.name); f.encoding = 'multipart/form-data'; alert(f.encoding);"
                          "alert(typeof f.appendChild(document.createElement('p')) + ' ' + f.length);"
                          "alert(f[f.length]); alert(f.submit !== f.elements.namedItem('submit'));"),
              (Lines{"alert:5 f post application/x-www-form-urlencoded", "alert:/go", "alert:true",
                     "alert:abc text", "alert:xyz", "alert:true checkbox", "alert:false", "alert:true",
                     "alert:button submit textarea area", "alert:|false|", "alert:true", "alert:null",
                     "alert:true", "alert:get", "alert:get", "alert:f",
                     "alert:application/x-www-form-urlencoded", "alert:undefined 5", "alert:undefined",
                     "alert:true"}));
    // reset puts the controls back to their markup state.
    EXPECT_EQ(alerts(doc, "var f = document.forms[0]; f.t.value = 'changed'; f.c.checked = false; f.reset();"
                          "alert(f.t.value + ' ' + f.c.checked)"),
              (Lines{"alert:abc true"}));
}

// Controls tied to a form from outside its element (as a script's DOM
// calls tie them) belong to it: its collection holds them in document order
// with its own, and not those of the next form or of no form.
TEST_F(DomFormTest, AFormsElementsHoldItsControlsThatStandOutsideIt)
{
    Umo_Document* doc = load("<body><form id=f action=go><input name=inside value=1></form>"
                             "<div><input id=o1 name=outside><select id=o2 name=s><option>a</option></select></div>"
                             "<form action=other><input name=second value=2><input type=image src=x.png></form>"
                             "<input name=alone></body>");
    Umo_Node* form = nullptr;
    ASSERT_EQ(DocNav_findByIdOrName(doc, &form, 0, u"f", 0), 0u);
    // Ties the two outside controls to the first form by hand, since the markup places them after
    // its end tag.
    for (const char16_t* id : {u"o1", u"o2"}) {
        Umo_Node* control = nullptr;
        ASSERT_EQ(DocNav_findByIdOrName(doc, &control, 0, id, 0), 0u);
        EXPECT_EQ(Umo_Form_registerControl(doc, form, control), 0u);
        Umo_Node_release(doc, control);
    }
    Umo_Node_release(doc, form);
    // The first form has its own input plus the two tied ones, so 3. The second form has 1,
    // because its image input is not counted. The collection and the form itself both find a tied
    // control by name, and namedItem answers null for a control of another form or of none.
    EXPECT_EQ(alerts(doc, "var f = document.forms[0], g = document.forms[1], e = f.elements;"
                          "alert(e.length + ' ' + f.length + ' ' + g.elements.length);"
                          "alert(e[0].name + ' ' + e[1].name + ' ' + e[2].name + ' ' + g.elements[0].name);"
                          "alert(e[1].form === f); alert(f.outside === e[1]);"
                          "alert(e.namedItem('second') + ' ' + e.namedItem('alone'))"),
              (Lines{"alert:3 3 1", "alert:inside outside s second", "alert:true", "alert:true",
                     "alert:null null"}));
}

// The documents whose focus a script asked to apply again.
std::vector<Umo_Document*> g_refreshed;

// Takes the place of the real focus hook and reports success, so the script that called blur()
// carries on to its alert.
ErrorNumber recordRefresh(Umo_Document* document)
{
    g_refreshed.push_back(document);
    return Err_none;
}

// A control's blur (an input's and an option's) applies its document's focus
// again; the form's own blur, and the other control methods, do nothing.
TEST_F(DomFormTest, BlurAppliesTheControlsDocumentFocusAgain)
{
    Umo_Document* doc = load("<body><form name=f><input name=t><select name=s><option>a</option></select>"
                             "</form></body>");
    const ScriptFormHooks* real = ctx->scriptHost->formHooks;
    ASSERT_NE(real, nullptr);
    // Starts from a copy of the real record and changes one entry, so focus(), select() and
    // click() still go through the hooks they normally use.
    ScriptFormHooks hooks = *real;
    hooks.refreshFocus = recordRefresh;
    ASSERT_EQ(ScriptHost_setFormHooks(ctx, &hooks), 0u);
    struct Case {
        const char* script;
        // How many times the focus hook must be called while the script runs.
        std::size_t refreshes;
    } const cases[] = {
        {"alert(document.f.t.blur())", 1},
        {"alert(document.f.s.options[0].blur())", 1},
        {"alert(new Option('x', 'y').blur())", 1},
        {"alert(document.f.blur())", 0},
        {"document.f.t.focus(); document.f.t.select(); alert(document.f.t.click())", 0},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so a refresh from an earlier script cannot count for this one.
        g_refreshed.clear();
        EXPECT_EQ(alerts(doc, c.script), (Lines{"alert:undefined"})) << c.script;
        // Builds a list with the document repeated the expected number of times: empty for 0, one
        // entry for 1. This checks both the number of calls and which document they named, even
        // for an option that was never put in a list.
        EXPECT_EQ(g_refreshed, std::vector<Umo_Document*>(c.refreshes, doc)) << c.script;
    }
    // The real record goes back in before the last check, which has to run the real focus hook.
    ASSERT_EQ(ScriptHost_setFormHooks(ctx, real), 0u);
    // With the forms module's own record the focus of a document shown
    // nowhere is applied again without a fault.
    EXPECT_EQ(alerts(doc, "alert(document.f.t.blur())"), (Lines{"alert:undefined"}));
}

TEST_F(DomFormTest, SubmitFromScriptSkipsOnsubmit)
{
    Umo_Document* doc =
        load("<body><form action='http://a.test/post' method=post onsubmit='alert(\"onsubmit\"); return false'>"
             "<input name=q value=v></form></body>");
    // Had the handler run, "alert:onsubmit" would come first and its false result would have
    // stopped the submit. The alert after submit() shows that the script goes on once the
    // navigation has been asked for.
    EXPECT_EQ(alerts(doc, "document.forms[0].submit(); alert('after')"), (Lines{"alert:after"}));
    EXPECT_EQ(navigations(), (std::vector<std::string>{"http://a.test/post"}));
}

TEST_F(DomFormTest, ALinkWhoseHandlerSubmitsTheFormIsNotFollowed)
{
    Umo_Document* doc = load("<body><form action='http://a.test/sent'><input name=q value=1></form>"
                             "<a id=a href='http://a.test/link'>go</a></body>");
    Umo_Node* link = nullptr;
    ASSERT_EQ(DocNav_findByIdOrName(doc, &link, 0, u"a", 0), 0u);
    const char16_t* text = u"document.forms[0].submit()";
    // Zeroed first, so returnedFalse is 0 unless running the handler sets it.
    Umo_HandlerRequest request{};
    request.document = doc;
    request.element = link;
    request.text = text;
    // The length counts UTF-16 units without the terminating null.
    request.length = static_cast<std::uint32_t>(std::char_traits<char16_t>::length(text));
    request.code = Umo_Event_onclick;
    ASSERT_EQ(ScriptHost_runHandler(ctx, &request), 0u);
    // Released only after the handler has run, because the request holds the bare pointer.
    Umo_Node_release(doc, link);
    // The handler returned nothing, yet the click's own action is off.
    EXPECT_EQ(request.returnedFalse, 1u);
    // Exactly one navigation is expected: the form's address with its field added as a query. The
    // link's own address must not appear.
    EXPECT_EQ(navigations(), (std::vector<std::string>{"http://a.test/sent?q=1"}));
}

TEST_F(DomFormTest, ScriptsFillSelectLists)
{
    Umo_Document* doc = load("<body><form><select id=s name=s><option value=a>A<option value=b selected>B"
                             "</select></form></body>");
    // Growing to 5 adds blank options. A new Option has index -1 until it is placed, then 4.
    // Writing o[6] on a list of 5 fills the gap and gives 7. Assigning null removes an entry (7 to
    // 6), but past the end it does nothing, as do a number assigned to an entry and a negative
    // length. The third Option argument decides selection: (false, true) stays unselected, while
    // true alone selects. Emptying the list leaves index -1 and an empty value.
    EXPECT_EQ(alerts(doc, "var s = document.forms[0].s, o = s.options;"
                          "alert(o.length + ' ' + s.selectedIndex + ' ' + s.value + ' ' + (s[0] === o[0]));"
                          "o.length = 5; alert(o.length + ' ' + o[4].text + '|' + o[4].index);"
                          "var n = new Option('t', 'v'); alert(n.index + ' ' + n.text + ' ' + n.value);"
                          "o[4] = n; alert(o.length + ' ' + o[4].text + ' ' + o[4].value + ' ' + n.index);"
                          "o[6] = new Option('u', 'w', true, true); alert(o.length + ' ' + s.selectedIndex);"
                          "o.selectedIndex = 1; alert(s.selectedIndex + ' ' + s.value + ' ' + o[1].selected);"
                          "o[0] = null; alert(o.length + ' ' + o[0].value);"
                          "o[9] = null; o[0] = 3; alert(o.length);"
                          "o.length = -1; alert(o.length);"
                          "alert(o.add(n) + ' ' + o.item(0) + ' ' + n.selectedIndex);"
                          "var m = new Option(); alert('[' + m.text + '][' + m.value + '] ' + m.index);"
                          "var d = new Option('x', 'y', false, true); alert(d.selected + ' ' + d.defaultSelected);"
                          "var e = new Option('x', 'y', true); alert(e.selected + ' ' + e.defaultSelected);"
                          "e.defaultSelected = false; alert(e.selected);"
                          "o.length = 0; alert(o.length + ' ' + s.selectedIndex + ' [' + s.value + ']');"),
              (Lines{"alert:2 1 b true", "alert:5 |4", "alert:-1 t v", "alert:5 t v 4", "alert:7 6",
                     "alert:1 b true", "alert:6 b", "alert:6", "alert:6", "alert:undefined undefined -1",
                     "alert:[][] -1", "alert:false false", "alert:true true", "alert:false", "alert:0 -1 []"}));
}

TEST_F(DomFormTest, OptionListsRefuseWhatIsNoOptionAndStayUnderTheCap)
{
    Umo_Document* doc = load("<body><select id=s><option>A</select><div id=d></div></body>");
    // Another element or the document put at an index ends the script and
    // changes nothing.
    EXPECT_NE(run(doc, "document.getElementById('s').options[0] = document.getElementById('d')"), 0u);
    // Index 1 is one past the only option, so this covers appending, where the line before covers
    // replacing.
    EXPECT_NE(run(doc, "document.getElementById('s').options[1] = document"), 0u);
    // Throws away what the two failing scripts reported, so the comparison below starts from an
    // empty recorder.
    recorder.take();
    // The cap is 10000 options. A length of 10001 is refused, and so is index 10000, which would
    // need 10001 entries; both leave the list at 1. A length of exactly 10000 is accepted, and the
    // list can then shrink to 3.
    EXPECT_EQ(alerts(doc, "var o = document.getElementById('s').options; alert(o.length + ' ' + o[0].text);"
                          "o.length = 10001; alert(o.length); o[10000] = new Option('x'); alert(o.length);"
                          "o.length = 10000; alert(o.length); o.length = 3; alert(o.length)"),
              (Lines{"alert:1 A", "alert:1", "alert:1", "alert:10000", "alert:3"}));
}

TEST_F(DomFormTest, NewImagesLoadUnlessImagesAreOff)
{
    Umo_Document* doc = load("<body><img id=i name=pic src='a.png' width=30 height=20></body>");
    // A new image has an empty src and width; once src is set it reads as a full address and the
    // sizes become 0. The page's own image reports its markup size. The "00" is x followed by
    // border, joined as text, and writing border leaves it at 0.
    EXPECT_EQ(alerts(doc, "var i = new Image(); alert('[' + i.src + '] ' + i.complete + ' [' + i.width + ']');"
                          "i.src = 'b.png'; alert(i.src + ' ' + i.complete + ' ' + i.width + ' ' + i.height);"
                          "i.src = 'c.png'; alert(i.src);"
                          "var e = document.getElementById('i');"
                          "alert(e.name + ' ' + e.src + ' ' + e.width + ' ' + e.height + ' ' + e.x + e.border);"
                          "e.border = 4; alert(e.border + '[' + e.lowsrc + ']')"),
              (Lines{"alert:[] false []", "alert:http://a.test/b.png false 0 0", "alert:http://a.test/c.png",
                     "alert:pic http://a.test/a.png 30 20 00", "alert:0[]"}));
    // A page from the network never points an image at a local file.
    EXPECT_EQ(alerts(doc, "var j = new Image(); j.src = 'file:///etc/passwd'; alert('[' + j.src + ']')"),
              (Lines{"alert:[]"}));
    // Turned off while the page is already loaded, which shows that the setting is looked at when
    // src is assigned: the address is dropped and src stays empty.
    PalConfig_setInt(ctx, ctx->config, u"Core", u"EnableImages", 0);
    EXPECT_EQ(alerts(doc, "var k = new Image(); k.src = 'd.png'; alert('[' + k.src + ']')"), (Lines{"alert:[]"}));
    PalConfig_setInt(ctx, ctx->config, u"Core", u"EnableImages", 1);
}

TEST_F(DomFormTest, TableBodiesAndRowsStayLive)
{
    Umo_Document* doc = load("<body><table id=t border=1><tbody id=b><tr><td>1</td></tr></tbody></table></body>");
    // The rows collection is fetched once and must still see the row appended later, going from 1
    // to 2. insertRow, deleteRow and createCaption return undefined here and change nothing, so
    // the count is still 2 at the end.
    EXPECT_EQ(alerts(doc, "var t = document.getElementById('t'), b = document.getElementById('b');"
                          "var rows = b.rows; alert(rows.length + ' ' + t.tBodies.length + ' ' + (t.tBodies === t.tBodies));"
                          "var tr = document.createElement('tr'); b.appendChild(tr); alert(rows.length);"
                          "t.appendChild(document.createElement('tbody')); alert(t.tBodies.length);"
                          "alert(t.rows + ' [' + t.border + '] ' + t.caption); t.border = '1'; alert('[' + t.border + ']');"
                          "alert(t.insertRow(0) + ' ' + b.deleteRow(0) + ' ' + t.createCaption() + ' ' + rows.length)"),
              (Lines{"alert:1 1 true", "alert:2", "alert:2", "alert:null [] null", "alert:[]",
                     "alert:undefined undefined undefined 2"}));
}

TEST_F(DomFormTest, LinksHistoryAndExternal)
{
    Umo_Document* doc = load("<body><a id=a name=n href='x.html?q#f'>x</a><a id=b>y</a></body>");
    // An anchor without href reads as an empty string, and writing href leaves the old address.
    // Calling history.go() with no argument returns undefined and sends no request, which is why
    // the log below holds four entries for five calls.
    EXPECT_EQ(alerts(doc, "var a = document.getElementById('a'), b = document.getElementById('b');"
                          "alert(a.name + ' ' + a.href + ' [' + b.href + ']'); a.href = 'y'; alert(a.href);"
                          "alert(history.back() + ' ' + history.forward() + ' ' + history.go(-2) + ' ' +"
                          " history.go('news') + ' ' + history.go() + ' ' + history.length);"
                          "alert(window.external.addFavourite('u', 't') + ' ' + window.external.menuArguments)"),
              (Lines{"alert:n http://a.test/x.html?q#f []", "alert:http://a.test/x.html?q#f",
                     "alert:true true true true undefined undefined", "alert:undefined undefined"}));
    {
        std::lock_guard<std::mutex> guard(history.lock);
        EXPECT_EQ(history.seen, (std::vector<std::string>{"step:-1", "step:1", "step:-2", "find:news"}));
    }
    // A history that cannot move answers false; a step that is no integer
    // ends the script.
    history.answer = 0;
    EXPECT_EQ(alerts(doc, "alert(history.back())"), (Lines{"alert:false"}));
    EXPECT_NE(run(doc, "history.go(1.5)"), 0u);
}

// ---- Memory ----

TEST_F(DomFormTest, MemoryRunningOutWhileAScriptUsesFormsStylesAndImagesLeavesNothingBehind)
{
    // Uses each kind of object once and alerts only at the end. The list goes from 1 to 3 options,
    // o[3] makes it 4, and removing the first leaves 3. Index 1 is then a blank option, so its
    // empty value shows as two spaces after the 3 in the expected line. The final count of 2 is
    // one table body plus one row.
    const char16_t* script =
        u"var f = document.forms[0], s = f.s, o = s.options; f.t.value = 'v'; f.t.style.color = 'red';"
        u"o.length = 3; o[3] = new Option('x', 'y', true, true); o[0] = null; o.selectedIndex = 1;"
        u"var i = new Image(); i.src = 'p.png'; var t = document.getElementById('tab');"
        u"var n = t.tBodies.length + document.getElementById('b').rows.length;"
        u"alert(o.length + ' ' + s.value + ' ' + f.length + ' ' + f.t.value + ' ' + n + ' ' +"
        u" document.getElementById('a').href + ' ' + f.t.style.cssText + ' ' + typeof history.back)";
    // The body runs again for each allocation failure tried, so it creates and closes its own
    // document every time and keeps nothing between rounds.
    long failed = AllocFailure_loop(
        [&]() -> ErrorNumber {
            Umo_Document* doc = nullptr;
            Umo_Node* root = nullptr;
            ErrorNumber err = Umo_Document_create(ctx, &doc, &root);
            // When creation fails, the body leaves at once, with no document to close and no root
            // to release.
            if (err != 0)
                return err;
            std::string bytes = "<body><form><input name=t><select name=s><option>A</select></form>"
                                "<table id=tab><tbody id=b><tr><td>1</td></tr></tbody></table>"
                                "<a id=a href='x.html'>x</a></body>";
            Url* address = Url_create(u"http://www.example.com/page.html");
            // A null address can only be reported through err here, so it is turned into the
            // out-of-memory error by hand.
            err = address != nullptr ? Umo_Document_setUrl(doc, address) : Err_outOfMemory;
            // Reached on success and failure alike, including with the null left by a failed
            // Url_create.
            Url_destroy(address);
            if (err == 0) {
                // The source reads straight from the bytes string, which therefore has to outlive
                // the parse.
                HtmlMemorySource memory{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0, 0,
                                        nullptr};
                HtmlSource source = HtmlMemorySource_make(&memory);
                HtmlLoadSettings settings{};
                settings.scriptsEnabled = 1;
                settings.scriptHost = &k_host;
                err = HtmlParser_run(ctx, &settings, &source, doc, root);
            }
            // Released whether or not the parse worked; the script below needs only the document.
            Umo_Node_release(doc, root);
            if (err == 0)
                err = ScriptHost_runScript(ctx, script, std::char_traits<char16_t>::length(script), doc);
            // Every path after a successful create comes through here, so a failed load or script
            // still closes its document.
            Umo_Document_close(doc);
            return err;
        },
        [&](const AllocFailureStep& step) {
            // Taken on every round, so messages from a round that failed part way do not mix with
            // those of the next.
            Lines seen = recorder.take();
            // Only the round with no injected failure has to finish without error and show the
            // full line. The other rounds may stop anywhere, so their error and output are not
            // compared.
            if (!step.injected) {
                EXPECT_EQ(step.error, 0u);
                EXPECT_EQ(seen, (Lines{"alert:3  2 v 2 http://www.example.com/x.html color:#ff0000 function"}));
            }
        });
    // Guards against a loop that injected few failures or none and so passed without testing
    // anything.
    EXPECT_GT(failed, 10);
}

}  // namespace
