// Node and element objects, live node collections and the event object,
// over pages loaded through the HTML loader with scripts on.
#include "engine/document/doc_nav.h"
#include "engine/document/load_job.h"
#include "engine/document/node_array.h"
#include "engine/layout/layout.h"
#include "html/html_dump.h"
#include "html/html_tags.h"
#include "script/dom/dom_collection.h"
#include "tests/engine/script_fixture.h"

namespace {

using namespace scripttest;

// Fixture for scripts run against a loaded page. A test usually loads markup, runs a script
// through alerts() and compares the recorded lines, since a script's results come back as alert
// text. dump() checks the resulting tree instead, and handler() runs text with an element as its
// this.
class DomNodeTest : public ScriptHostTest {
protected:
    void SetUp() override
    {
        // The bundled fonts: pages with text are laid out.
        setenv("NIMBO_DIRECTORY_RO", NIMBO_RESOURCES_DIR, 1);
        // The variable goes in first, so whatever the base fixture starts already sees it. The
        // last setenv argument, 1, replaces a value inherited from the environment.
        ScriptHostTest::SetUp();
    }
    // A page loaded as the engine loads one: the HTML importer answers its
    // serialise and parse requests.
    Umo_Document* load(const std::string& markup, const char* url = "http://a.test/page.html")
    {
        // Qualified, because this load() hides the base one and would otherwise call itself.
        Umo_Document* doc = ScriptHostTest::load(markup, url);
        if (doc != nullptr) {
            // EXPECT rather than ASSERT: an ASSERT returns without a value, which a function
            // returning a pointer cannot do. A null document skips the step and goes back to the
            // caller as it is.
            EXPECT_EQ(Umo_Document_setImporter(doc, ctx->scriptHost->htmlImporter), 0u);
        }
        return doc;
    }
    // Taking the lines empties the recorder, so each call answers just what was recorded since the
    // last take. A test that runs handlers or failing scripts in between has to take those lines
    // itself, or they turn up in the next result.
    Lines alerts(Umo_Document* doc, const std::string& script, ErrorNumber expected = 0)
    {
        EXPECT_EQ(run(doc, script), expected) << script;
        return recorder.take();
    }

    // The tree dump of the element with that id (its subtree only).
    std::string dump(Umo_Document* doc, const char16_t* id)
    {
        // Starts as null so that a lookup finding nothing is noticed below and gives a readable
        // text instead of a dump of no node.
        Umo_Node* node = nullptr;
        EXPECT_EQ(DocNav_findByIdOrName(doc, &node, 0, id, 0), 0u);
        if (node == nullptr)
            return "(no element)";
        std::string out;
        // The lambda captures nothing, so it can serve as a plain callback; the string it fills
        // travels through the data pointer. Lines arrive without their end, and the newline added
        // here is what the search below counts on.
        EXPECT_EQ(HtmlDump_write(
                      doc, node,
                      [](void* data, const char* line, std::size_t length) {
                          static_cast<std::string*>(data)->append(line, length).push_back('\n');
                      },
                      &out),
                  0u);
        // The lookup handed over a reference, which is given back once the dump no longer needs
        // the node.
        Umo_Node_release(doc, node);
        // The title and character set lines come first; the subtree follows.
        const std::size_t at = out.find("\n", out.find("\n") + 1);
        // The inner find gives the first newline and the outer one the second. For "a\nb\nDIV\n"
        // these are 1 and 3, and "DIV\n" is returned. Output with fewer than two newlines is
        // returned whole: with none at all, npos + 1 wraps to 0 and the second search fails as
        // well.
        return at == std::string::npos ? out : out.substr(at + 1);
    }

    // Runs text as element id's handler of code, as the document's event
    // processor does; input is the node event's record.
    Umo_HandlerRequest handler(Umo_Document* doc, const char16_t* id, const char16_t* text, std::uint32_t code,
                               const Umo_InputRecord& input = {})
    {
        Umo_Node* node = nullptr;
        EXPECT_EQ(DocNav_findByIdOrName(doc, &node, 0, id, 0), 0u);
        // Value-initialised, so the result fields, returnedFalse among them, start at zero and a
        // set flag must come from the run.
        Umo_HandlerRequest request{};
        request.input = input;
        request.document = doc;
        request.element = node;
        request.text = text;
        // Counted in 16-bit units, without the terminating zero.
        request.length = static_cast<std::uint32_t>(std::char_traits<char16_t>::length(text));
        request.code = code;
        EXPECT_EQ(ScriptHost_runHandler(ctx, &request), 0u);
        // Released after the run, which needs the element. The request returned still carries the
        // pointer but no reference, so callers should read its results and leave element alone.
        // What the handler alerted stays in the recorder until the test takes it.
        Umo_Node_release(doc, node);
        return request;
    }
};

// ---- Node ----

TEST_F(DomNodeTest, NodesTellTheirKindNameValueAndRelatives)
{
    Umo_Document* doc = load("<body><div id=d>one<b id=b>two</b><img id=i></div></body>");
    // The identity checks matter most: reaching a node by different routes must give the same
    // script object, or === fails. The namespace members read null, and setting prefix is ignored
    // without an error. hasChildNodes and cloneNode can be called but answer undefined; a missing
    // method would fail the script instead of giving "undefinedundefined".
    EXPECT_EQ(alerts(doc, "var d = document.getElementById('d'), t = d.firstChild, b = t.nextSibling;"
                          "alert(d.nodeName + ' ' + d.nodeType + ' ' + d.nodeValue);"
                          "alert(t.nodeName + ' ' + t.nodeType + ' ' + t.nodeValue);"
                          "alert(b === document.getElementById('b')); alert(b.previousSibling === t);"
                          "alert(t.previousSibling + ' ' + d.lastChild.nodeName + ' ' + (b.parentNode === d));"
                          "alert(d.attributes + ' ' + d.localName + ' ' + d.namespaceURI + ' ' + d.prefix);"
                          "d.prefix = 'x'; alert(d.prefix); alert(d.ownerDocument === document);"
                          "alert(typeof d.hasChildNodes() + typeof d.cloneNode(true))"),
              (Lines{"alert:DIV 1 null", "alert:#text 3 one", "alert:true", "alert:true", "alert:null IMG true",
                     "alert:null null null null", "alert:null", "alert:true", "alert:undefinedundefined"}));
}

TEST_F(DomNodeTest, TreeEditsMoveNodesAndRefuseImpossibleOnes)
{
    Umo_Document* doc = load("<body><div id=a><p id=p1>1</p><p id=p2>2</p></div><div id=b></div></body>");
    // An insert of a node already in the tree moves it, which is why the counts go from 2 and 0 to
    // 1 and 1. A null reference appends, and a node inserted before itself stays put. replaceChild
    // returns the node taken out. Removing p1 when it is no longer a child answers undefined
    // without failing, so the script goes on and ends with p2 alone in a.
    EXPECT_EQ(alerts(doc, "var a = document.getElementById('a'), b = document.getElementById('b');"
                          "var p1 = document.getElementById('p1'), p2 = document.getElementById('p2');"
                          "alert(b.appendChild(p1) === p1); alert(p1.parentNode === b);"
                          "alert(a.childNodes.length + ' ' + b.childNodes.length);"
                          "alert(a.insertBefore(p1, p2) === p1); alert(a.firstChild === p1);"
                          "alert(a.insertBefore(p2, null) === p2 && a.lastChild === p2);"
                          "alert(a.insertBefore(p2, p2) === p2);"
                          "var n = document.createElement('span');"
                          "alert(a.replaceChild(n, p1) === p1); alert(p1.parentNode + ' ' + (n.parentNode === a));"
                          "alert(typeof a.removeChild(p1)); alert(a.removeChild(n) === n);"
                          "alert(a.childNodes.length + ' ' + n.parentNode + ' ' + n.previousSibling)"),
              (Lines{"alert:true", "alert:true", "alert:1 1", "alert:true", "alert:true", "alert:true",
                     "alert:true", "alert:true", "alert:null true", "alert:undefined", "alert:true",
                     "alert:1 null null"}));
    // Relatives read by script could agree while the tree is wrong, so the subtree is also
    // compared with that of a page written with p2 alone.
    EXPECT_EQ(dump(doc, u"a"), dump(load("<body><div id=a><p id=p2>2</p></div></body>"), u"a"));
    // Putting a node below itself, a missing or non-child reference and
    // editing a node that is no element fail the running script.
    for (const char* script :
         {"var a = document.getElementById('a'); a.firstChild.appendChild(a)",
          "var a = document.getElementById('a'); a.appendChild(a)",
          "var a = document.getElementById('a'); a.replaceChild(document.createElement('i'), null)",
          "var a = document.getElementById('a'); a.insertBefore(document.createElement('i'), document.body)",
          "var a = document.getElementById('a'); a.firstChild.firstChild.appendChild(document.createElement('i'))",
          "document.getElementById('a').appendChild()", "document.getElementById('a').appendChild('text')"})
        EXPECT_EQ(run(doc, script), ScriptErr_scriptFailed) << script;
    // Drops whatever the failing scripts recorded; their return codes are what this part checks.
    recorder.take();
}

TEST_F(DomNodeTest, HostileTypesFailCleanly)
{
    Umo_Document* doc = load("<body><div id=d>x</div></body>");
    // A second page, so that a genuine node with the wrong owner can be tried as well as objects
    // that are no nodes.
    Umo_Document* other = load("<body><div id=o>y</div></body>", "http://a.test/other.html");
    // Makes the other page reachable by name from scripts in doc; the foreign node is then fetched
    // through otherDocument.document.
    share(doc, u"otherDocument", other);
    // Objects of other classes, prototypes and nodes of another document
    // are refused as nodes; methods called on the wrong this fail too.
    for (const char* script :
         {"document.getElementById('d').appendChild(/x/i)",
          "document.getElementById('d').appendChild(new Date)",
          "document.getElementById('d').appendChild(navigator.mimeTypes[0] || {})",
          "document.getElementById('d').insertBefore(document.createElement('p'), new Date)",
          "document.getElementById('d').replaceChild(Math, document.getElementById('d').firstChild)",
          "document.getElementById('d').appendChild(otherDocument.document.getElementById('o'))",
          "document.getElementById('d').appendChild(Node.prototype)",
          "document.createElement.call(new Date, 'p')",
          "document.getElementById.call(/x/, 'd')",
          "document.getElementById('d').appendChild.call(new Date, document.createElement('p'))",
          "document.getElementById('d').getAttribute.call(new Date, 'id')",
          "document.body.getElementsByTagName.call(Math, 'p')",
          "document.getElementById('d').childNodes.item.call(new Date, 0)",
          "document.getElementById('d').childNodes.tags.call(/x/, 'p')"}) {
        // One run per script, because a failure ends the script and would hide the cases after it.
        EXPECT_EQ(run(doc, script), ScriptErr_scriptFailed) << script;
        // Host methods fail without a message, or with the wrong-class
        // error (8); none fails for a missing method.
        for (const std::string& line : recorder.take())
            EXPECT_EQ(line, "error:1:8") << script;
    }
    // Reads through objects of other classes answer nothing, and
    // removeChild never fails for a bad argument.
    EXPECT_EQ(alerts(doc, "var d = document.getElementById('d'); alert(typeof d.removeChild(new Date));"
                          "alert(typeof d.removeChild(/x/) + ' ' + typeof d.removeChild());"
                          "alert(d.firstChild.nodeValue)"),
              (Lines{"alert:undefined", "alert:undefined undefined", "alert:x"}));
}

TEST_F(DomNodeTest, ANodeArgumentIsTheNodeItself)
{
    // A node handed to an edit is used as it is: its own valueOf (another
    // node, or a throw) plays no part.
    Umo_Document* doc = load("<body><div id=d><p id=p>1</p></div><div id=e></div></body>");
    // If valueOf were consulted, appending s would move e into d, and the check that e is still in
    // the body would fail; for t the throw would end the script. The last edit replaces t by s,
    // which is already a child of d, so s has to move from the end to the front.
    EXPECT_EQ(alerts(doc, "var d = document.getElementById('d'), e = document.getElementById('e');"
                          "var p = document.getElementById('p'), s = document.createElement('span');"
                          "s.valueOf = function () { return e; }; alert(d.appendChild(s) === s);"
                          "alert(s.parentNode === d && e.parentNode === document.body);"
                          "var t = document.createElement('b'); t.valueOf = function () { throw 1; };"
                          "alert(d.insertBefore(t, p) === t && d.firstChild === t);"
                          "alert(d.replaceChild(s, t) === t && d.firstChild === s && t.parentNode == null)"),
              (Lines{"alert:true", "alert:true", "alert:true", "alert:true"}));
}

TEST_F(DomNodeTest, NodeValueChangesOnlyTheTextNodeItself)
{
    Umo_Document* doc = load("<body><p id=p>before<b>bold</b>after</p></body>");
    // The longer text must fit without the node being replaced: t keeps its parent, its place and
    // its sibling. Setting nodeValue on the element p is ignored and leaves its three children.
    // The number 5 is converted to text, so innerText ends in "bold5".
    EXPECT_EQ(alerts(doc, "var p = document.getElementById('p'), t = p.firstChild;"
                          "t.nodeValue = 'changed and longer than before'; alert(t.nodeValue);"
                          "alert(p.childNodes.length + ' ' + (t.parentNode === p) + ' ' + (p.firstChild === t));"
                          "alert(t.nextSibling.nodeName); p.nodeValue = 'ignored'; alert(p.childNodes.length);"
                          "p.lastChild.nodeValue = 5; alert(p.innerText)"),
              (Lines{"alert:changed and longer than before", "alert:3 true true", "alert:B", "alert:3",
                     "alert:changed and longer than beforebold5"}));
    // Confirms that the bold element between the two changed text nodes was left as it was.
    EXPECT_EQ(dump(doc, u"p"), dump(load("<body><p id=p>changed and longer than before<b>bold</b>5</p></body>"), u"p"));
}

// ---- HTMLElement ----

TEST_F(DomNodeTest, ElementsReadAndReplaceTheirMarkupAndText)
{
    Umo_Document* doc = load("<body title=top><div id=d class=x><p>one <b>two</b></p></div><td id=c>c</td>"
                             "<span id=s lang=fr>s</span></body>");
    // An element without its own class or title answers with that of an element around it: the
    // paragraph reads "y" from d, and d reads "top" from the body until it gets its own title.
    // getAttribute on a missing name gives empty text. Markup set through innerHTML is parsed,
    // giving an element and a text node, while the same kind of text set through innerText stays
    // one text node with its angle brackets. outerHTML and outerText read empty and the three
    // numbers 0, hence "||000".
    EXPECT_EQ(alerts(doc, "var d = document.getElementById('d'); alert(d.tagName + ' ' + d.id); d.className = 'y'; alert(d.className + ' ' + d.firstChild.className);"
                          "alert(d.innerText); alert(d.innerHTML.toLowerCase());"
                          "alert(d.title + ' ' + document.getElementById('s').lang);"
                          "alert(d.outerHTML + '|' + d.outerText + '|' + d.scrollTop + d.scrollLeft + d.sourceIndex);"
                          "alert(document.body.getAttribute('title') + '|' + d.getAttribute('nothing') + '|');"
                          "alert(d.document === document && d.parentElement === document.body);"
                          "d.innerHTML = '<i id=new>made</i> here'; alert(document.getElementById('new').tagName);"
                          "alert(d.childNodes.length); d.innerText = '<b>plain</b>'; alert(d.childNodes.length);"
                          "alert(d.firstChild.nodeValue); d.id = 'renamed'; alert(document.getElementById('renamed') === d);"
                          "d.title = 'own'; alert(d.title); alert(typeof d.setAttribute('a', 'b'))"),
              (Lines{"alert:DIV d", "alert:y y", "alert:one two", "alert:<p>one <b>two</b></p>", "alert:top fr", "alert:||000",
                     "alert:top||", "alert:true", "alert:I", "alert:2", "alert:1", "alert:<b>plain</b>", "alert:true",
                     "alert:own", "alert:undefined"}));
    // Unlike nodeValue and className, which turn a number into text, innerHTML refuses one.
    EXPECT_EQ(run(doc, "document.getElementById('renamed').innerHTML = 5"), ScriptErr_scriptFailed);
    // Null is refused too, not written as the word "null".
    EXPECT_EQ(run(doc, "document.getElementById('renamed').innerText = null"), ScriptErr_scriptFailed);
    // A missing argument is an error, whereas an unknown attribute name is not.
    EXPECT_EQ(run(doc, "document.body.getAttribute()"), ScriptErr_scriptFailed);
}

// An element's classes are written as one class attribute, once, whether
// the markup or a script gave them: markup read back keeps only the first
// of two class attributes, and the class text is also kept apart from the
// classes that style sheets name.
TEST_F(DomNodeTest, MarkupWritesEachClassOnce)
{
    struct Case {
        const char* body;    // inside <div id=d>
        const char* script;  // run before reading d.innerHTML
        const char* markup;  // d.innerHTML
    };
    const Case cases[] = {
        {"<span class='typ' title=t>a</span>", "", "<span title='t' class='typ'>a</span>"},
        {"<p class='one two' lang=fr id=p>c</p>", "", "<p lang='fr' class='one two' id='p'>c</p>"},
        {"<b class=x></b>", "", "<b class='x'></b>"},
        {"", "var s = document.createElement('span'); s.className = 'z'; s.title = 'w'; d.appendChild(s)",
         "<span title='w' class='z'></span>"},
        // A script's class text replaces the classes the markup gave.
        {"<span id=s class='typ two'>a</span>", "document.getElementById('s').className = 'two more'",
         "<span class='two more' id='s'>a</span>"},
        {"<span id=s class='typ'>a</span>", "var s = document.getElementById('s'); s.className = 'one';"
         "s.setAttribute('class', 'two  three')", "<span class='two  three' id='s'>a</span>"},
        // Class text holding U+0000 ends there, as the text kept does: the
        // classes are split from that text, never read past it.
        {"<span id=s class='typ'>a</span>", "document.getElementById('s').className = 'one\\u0000 two three four'",
         "<span class='one' id='s'>a</span>"},
        {"<span id=s>a</span>", "document.getElementById('s').setAttribute('class', '\\u0000x y')",
         "<span id='s'>a</span>"},
    };
    for (const Case& c : cases) {
        // Names the markup in a failure message, since the comparison below is shared by the whole
        // table.
        SCOPED_TRACE(c.body);
        // A fresh page per case, as the cases reuse the ids d and s.
        Umo_Document* doc = load(std::string("<body><div id=d>") + c.body + "</div></body>");
        // The semicolon before alert ends the case's script, which is written without one; for an
        // empty script it is just an empty statement.
        EXPECT_EQ(alerts(doc, std::string("var d = document.getElementById('d');") + c.script +
                                  "; alert(d.innerHTML)"),
                  (Lines{std::string("alert:") + c.markup}));
    }
    // Written and read back, the classes and the class text stay.
    Umo_Document* doc = load("<body><div id=d><p id=p class='a b'>x</p></div></body>");
    // The paragraph is looked up after the assignment, because setting innerHTML builds new
    // children from the markup and the class has to survive that round trip.
    EXPECT_EQ(alerts(doc, "var d = document.getElementById('d'); d.innerHTML = d.innerHTML;"
                          "alert(document.getElementById('p').className); alert(d.innerHTML)"),
              (Lines{"alert:a b", "alert:<p class='a b' id='p'>x</p>"}));
}

// className reads back the text as it was set, white space and all, and a
// second set replaces the first.
TEST_F(DomNodeTest, ClassNameReadsBackTheTextAsSet)
{
    Umo_Document* doc = load("<body><div id=d class=x><p id=p>x</p></div></body>");
    // The tab and newline are escaped twice so that they reach the script as escapes. A number is
    // stored as text, so typeof gives "string" for 7. setAttribute with the name class and
    // className work on the same text: what one sets the other reads, double space included.
    EXPECT_EQ(alerts(doc, "var d = document.getElementById('d'), p = document.getElementById('p');"
                          "d.className = ' a\\tb\\n'; alert('[' + d.className + ']');"
                          "d.className = 'c'; alert(d.className); d.className = ''; alert('[' + d.className + ']');"
                          "p.className = 7; alert(typeof p.className + ' ' + p.className);"
                          "p.setAttribute('class', 'q  r'); alert(p.className)"),
              (Lines{"alert:[ a\tb\n]", "alert:c", "alert:[]", "alert:string 7", "alert:q  r"}));
}

TEST_F(DomNodeTest, AnOnloadScriptBuildsTheTreeAStaticPageHas)
{
    // The script's page and the static page give the same tree.
    Umo_Document* built = load("<body><div id=host></div><p id=note>x</p></body>");
    // ASSERT, since comparing dumps means nothing if the script stopped half way. The cells get
    // the texts 0.0, 0.1, 1.0 and 1.1 from r and c. The tbody is made explicitly because the
    // static page has one too, and the table joins the page last, once it is complete.
    ASSERT_EQ(run(built, "var t = document.createElement('table'); t.id = 't';"
                         "var body = document.createElement('tbody'); t.appendChild(body);"
                         "for (var r = 0; r < 2; r++) { var row = document.createElement('tr'); body.appendChild(row);"
                         "for (var c = 0; c < 2; c++) { var cell = document.createElement('td');"
                         "cell.appendChild(document.createTextNode(r + '.' + c)); row.appendChild(cell); } }"
                         "document.getElementById('host').appendChild(t);"
                         "document.getElementById('note').innerHTML = '<b>bold</b> text';"
                         "document.getElementById('note').className = 'c'"),
              0u);
    // The script gave the class after the content and the static page gives it in the tag; the
    // order must not show in the tree.
    EXPECT_EQ(dump(built, u"note"), dump(load("<body><p id=note class=c><b>bold</b> text</p></body>"), u"note"));
    const std::string fromScript = dump(built, u"host");
    Umo_Document* fixed = load("<body><div id=host><table id=t><tbody><tr><td>0.0</td><td>0.1</td></tr>"
                               "<tr><td>1.0</td><td>1.1</td></tr></tbody></table></div></body>");
    EXPECT_EQ(fromScript, dump(fixed, u"host"));
}

TEST_F(DomNodeTest, OffsetsComeFromTheLaidOutPage)
{
    Umo_Document* doc = load("<body><p id=top>top</p><table><tr><td id=c>cell<p id=p>in the cell</p></td></tr>"
                             "</table></body>");
    Umo_readLock(doc);
    // The offsets are read from the layout, so it has to exist before the script runs. The read
    // lock covers the layout and is dropped before the script starts.
    ASSERT_EQ(Layout_document(doc), 0u);
    Umo_readUnlock(doc);
    // Positions are checked as ranges because they depend on the fonts. The paragraph's offsets
    // count from the cell that holds it, not from the page. The new div is never put into the
    // tree, so it has no layout and its four offsets add up to 0.
    EXPECT_EQ(alerts(doc, "var p = document.getElementById('p'), c = document.getElementById('c');"
                          "alert(p.offsetParent === c); alert(p.offsetWidth > 0 && p.offsetHeight > 0);"
                          // Below the cell's first line, measured from the cell.
                          "alert(p.offsetTop >= c.offsetHeight && p.offsetTop < 100 && p.offsetLeft >= 0);"
                          "alert(document.getElementById('top').offsetParent.tagName);"
                          "var n = document.createElement('div');"
                          "alert(n.offsetLeft + n.offsetTop + n.offsetWidth + n.offsetHeight)"),
              (Lines{"alert:true", "alert:true", "alert:true", "alert:NIMBOSECTION", "alert:0"}));
}

// ---- Collections ----

TEST_F(DomNodeTest, CollectionsFollowTheTree)
{
    Umo_Document* doc = load("<body><form name=f id=f1></form><img name=i1><img id=i2 name=twice>"
                             "<div id=d>a<p>b</p><p id=twice>c</p></div></body>");
    // d holds a text and two paragraphs: childNodes counts 3, children 2, and all gives 3 because
    // it includes d itself. Past the end, item(5) answers null but [5] undefined. A name shared by
    // two members gives a collection, as document.all does for 'twice'; with one match, as in
    // images, the element itself comes back. kids and ps are fetched once and must follow the
    // later edits: 4 and 3 after the append. Renaming the form's id leaves it reachable by its
    // name f.
    EXPECT_EQ(alerts(doc, "var d = document.getElementById('d'), kids = d.childNodes, ps = d.getElementsByTagName('P');"
                          "alert(kids === d.childNodes); alert(kids.length + ' ' + d.children.length + ' ' + ps.length);"
                          "alert(d.all.length + ' ' + (d.all[0] === d) + ' ' + (d.all.item(0) === d));"
                          "alert(document.forms.length + ' ' + document.images.length + ' ' + document.forms.f.id);"
                          "alert(document.images.i2.id + ' ' + document.images.item(5) + ' ' + document.images[5]);"
                          "alert(document.images.item(-1) + ' ' + document.images.namedItem('none'));"
                          "alert(document.all.namedItem('twice').length + ' ' + document.images.namedItem('twice').id);"
                          "d.appendChild(document.createElement('p')); alert(kids.length + ' ' + ps.length);"
                          "d.removeChild(d.firstChild); alert(kids.length + ' ' + kids[0].nodeName);"
                          "alert(document.all.tags('TD').length + ' ' + document.all.tags('p').length);"
                          "alert(document.getElementsByTagName('img').length + ' ' + document.getElementsByName('twice')[0].id);"
                          "var f = document.forms.f; f.id = 'other'; alert(document.forms.length + ' ' + document.forms.f.id)"),
              (Lines{"alert:true", "alert:3 2 2", "alert:3 true true", "alert:1 2 f1", "alert:i2 null undefined",
                     "alert:null null", "alert:2 i2", "alert:4 3", "alert:3 P", "alert:0 3", "alert:2 i2",
                     "alert:1 other"}));
    // item needs its index; leaving it out fails and is not read as 0.
    EXPECT_EQ(run(doc, "document.images.item()"), ScriptErr_scriptFailed);
    // Too many arguments fail as well.
    EXPECT_EQ(run(doc, "document.images.namedItem(1, 2)"), ScriptErr_scriptFailed);
}

TEST_F(DomNodeTest, CollectionsStayLiveAfterExactly65536Edits)
{
    // A count kept in 16 bits comes back to the same value after 65,536
    // edits: the cached members would then be believed current.
    Umo_Document* doc = load("<body><div id=d><p>1</p></div><div id=spare></div></body>");
    // This round makes 65,535 edits: one append to d and 32,767 pairs under spare. That is one
    // short of a full turn of a 16-bit count. The pairs leave d's children alone, so the length
    // may grow by just one, from 1 to 2.
    EXPECT_EQ(alerts(doc, "var d = document.getElementById('d'), kids = d.childNodes; alert(kids.length);"
                          "var s = document.getElementById('spare'), n = document.createElement('i');"
                          "d.appendChild(document.createElement('p'));"
                          "for (var i = 0; i < 32767; i++) { s.appendChild(n); s.removeChild(n); }"
                          "alert(kids.length)"),
              (Lines{"alert:1", "alert:2"}));
    // The first read cached the length; 1 + 32767 * 2 + 1 more edits make
    // the count move by exactly 65,536 before the next read.
    EXPECT_EQ(alerts(doc, "var d = document.getElementById('d'), kids = d.childNodes; alert(kids.length);"
                          "var s = document.getElementById('spare'), n = document.createElement('i');"
                          "d.appendChild(document.createElement('p')); s.appendChild(n);"
                          "for (var i = 0; i < 32767; i++) { s.removeChild(n); s.appendChild(n); }"
                          "alert(kids.length + ' ' + kids[2].nodeName)"),
              (Lines{"alert:2", "alert:3 P"}));
}

TEST_F(DomNodeTest, NodeCollectionsFillOnlyAsFarAsAsked)
{
    Umo_Document* doc = load("<body><p>1</p><p>2</p><p>3</p><p>4</p></body>");
    NodeCollection* c = nullptr;
    ASSERT_EQ(NodeCollection_create(doc, nullptr, &c), 0u);
    // Tag names are matched with their length given separately, here 1 for "p".
    ASSERT_EQ(NodeCollection_addFilter(c, NodeFilter_tag, u"p", 1), 0u);
    Umo_Node* second = nullptr;
    // Indexes start at 0, so this asks for the second of four paragraphs, and the search can stop
    // there.
    ASSERT_EQ(NodeCollection_item(c, 1, &second), 0u);
    ASSERT_NE(second, nullptr);
    // Two members cached shows that the search did not run on to the third and fourth.
    EXPECT_EQ(c->items.count, 2u);
    // -1 stands for a length not yet known, because the end of the tree was not reached.
    EXPECT_EQ(c->knownLength, -1);
    std::uint32_t count = 0;
    // The limit caps the answer: 3 is returned although there are four, and the length stays
    // unknown since the search stopped early again.
    ASSERT_EQ(NodeCollection_countUpTo(c, &count, 3), 0u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(c->knownLength, -1);
    // Asking for the length forces the search to the end, and from then on 4 is remembered.
    ASSERT_EQ(NodeCollection_length(c, &count), 0u);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(c->knownLength, 4);
    std::int32_t index = -1;
    // The inverse of the item call above: the node fetched with index 1 must be found at 1.
    ASSERT_EQ(NodeCollection_indexOf(c, second, &index), 0u);
    EXPECT_EQ(index, 1);
    // A narrowed clone by a name no element has is empty; mode 2 gives the
    // one member itself.
    Umo_Node* node = nullptr;
    NodeCollection* narrowed = nullptr;
    // No match is a success with both results null, so there is neither a node nor a collection to
    // give back.
    ASSERT_EQ(NodeCollection_narrow(c, NodeFilter_id, u"none", 4, 2, &node, &narrowed), 0u);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(narrowed, nullptr);
    // A tree change empties the cache at the next read.
    ASSERT_EQ(Umo_Node_remove(doc, second), 0u);
    ASSERT_EQ(NodeCollection_length(c, &count), 0u);
    EXPECT_EQ(count, 3u);
    // Without its document a collection answers an error, touches nothing.
    NodeCollection_detachDocument(c);
    EXPECT_EQ(NodeCollection_length(c, &count), NodeCollection_errNoDocument);
    // The document is put back so that the collection is freed in the state it had before the
    // detach.
    c->document = doc;
    NodeCollection_free(c);
}

TEST_F(DomNodeTest, NodeArraysCopyAndCollectFrames)
{
    Umo_Document* doc = load("<body><p>1</p><p>2</p><p>3</p></body>");
    NodeArray ps;
    ASSERT_EQ(NodeArray_collectByTag(doc, HtmlTag_P, &ps), 0u);
    ASSERT_EQ(ps.count, 3u);
    // The baseline for the reference checks below, taken while ps already holds its own
    // references.
    const std::uint32_t before = Umo_Node_refCount(ps.items[0]);
    NodeArray copy;
    ASSERT_EQ(NodeArray_copy(doc, &ps, &copy), 0u);
    // The copy has room for exactly the three items it holds.
    EXPECT_EQ(copy.capacity, 3u);
    // The copy takes its own reference to a node instead of sharing the one ps has, so the two
    // arrays can be freed independently.
    EXPECT_EQ(Umo_Node_refCount(ps.items[0]), before + 1);
    NodeArray_free(doc, &copy);
    // Freeing twice is deliberate: the first call must leave the array empty. Otherwise the second
    // would give up references again and the count would fall below the baseline.
    NodeArray_free(doc, &copy);
    EXPECT_EQ(Umo_Node_refCount(ps.items[0]), before);
    NodeArray_free(doc, &ps);
    NodeArray none;
    // No match is a success with an empty array, which may be freed like a filled one.
    ASSERT_EQ(NodeArray_collectByTag(doc, HtmlTag_Frame, &none), 0u);
    EXPECT_EQ(none.count, 0u);
    NodeArray_free(doc, &none);
}

// ---- Event ----

TEST_F(DomNodeTest, TheEventDescribesTheRunningHandler)
{
    Umo_Document* doc = load("<body><a id=a href='next.html'>link</a><p id=p>p</p></body>");
    // Outside a handler the event still exists, with resting values. Writing keyCode has no effect
    // and it stays 0, while wheelData keeps the 5. returnValue turns what it is given into a
    // boolean, so 'yes' reads back as true.
    EXPECT_EQ(alerts(doc, "alert(event.srcElement + ' ' + event.clientX + ' ' + event.button + ' ' + event.returnValue);"
                          "event.keyCode = 13; event.wheelData = 5; alert(event.keyCode + ' ' + event.wheelData);"
                          "event.returnValue = 'yes'; alert(event.returnValue + ' ' + event.type + '|' + event.saveType);"
                          "alert(event.bookmarks === event.boundElements && event.bookmarks.length === 0);"
                          "alert(window.event === event); var e = new Event(); alert(typeof e)"),
              (Lines{"alert:null 0 0 true", "alert:0 5", "alert:true |HTML", "alert:true", "alert:true",
                     "alert:object"}));
    Umo_InputRecord pointer{};
    pointer.word[Umo_Input_class] = Umo_InputClass_pointer;
    // Words 3 and 4 of a pointer record come back as clientX and clientY: 40 and 7 here. The other
    // words stay zero.
    pointer.word[3] = 40;
    pointer.word[4] = 7;
    Umo_HandlerRequest r =
        handler(doc, u"a",
                u"alert((event.srcElement === this) + ' ' + event.clientX + ',' + event.clientY + ' ' + event.button);"
                u"return false",
                Umo_Event_onclick, pointer);
    // The flag comes from the handler's return statement; the first handler ends with return
    // false.
    EXPECT_EQ(r.returnedFalse, 1u);
    // A key record carries no position, so clientX and button must read 0 and not keep the 40 and
    // 1 of the click before.
    Umo_InputRecord key{};
    key.word[Umo_Input_class] = Umo_InputClass_key;
    r = handler(doc, u"p", u"alert(event.clientX + ' ' + event.button); event.returnValue = false", Umo_Event_onkeydown,
                key);
    // returnValue alone leaves the default action in place.
    EXPECT_EQ(r.returnedFalse, 0u);
    // Both handlers' lines are taken together, in the order they ran.
    EXPECT_EQ(recorder.take(), (Lines{"alert:true 40,7 1", "alert:0 0"}));
    // After the run the event is at rest again.
    EXPECT_EQ(alerts(doc, "alert(event.srcElement + ' ' + event.clientX + ' ' + event.returnValue)"),
              (Lines{"alert:null 0 true"}));
}

TEST_F(DomNodeTest, HandlerPropertiesInstallAndRemoveScriptHandlers)
{
    Umo_Document* doc = load("<body><p id=p onclick=\"alert('markup')\">p</p></body>");
    // The event code does not matter here: running the text as a handler is a way to get the
    // paragraph as this. A function given to onclick becomes the handler, while a plain number
    // given to ondblclick is merely kept and reads back as a number.
    handler(doc, u"p", u"this.onclick = function () { alert('script') }; this.ondblclick = 5;"
                       "alert(typeof this.ondblclick)",
            Umo_Event_onload);
    // Installing a handler must not run it, so the number is the one line recorded.
    EXPECT_EQ(recorder.take(), (Lines{"alert:number"}));
    Umo_Node* p = nullptr;
    ASSERT_EQ(DocNav_findByIdOrName(doc, &p, 0, u"p", 0), 0u);
    Umo_NodeEvent event{};
    event.input.word[Umo_Input_class] = Umo_InputClass_control;
    event.target = p;
    Umo_readLock(doc);
    // Sent through the document's own dispatch, not handler(), since the point is which handler
    // the element now has. A single "script" line shows that the function replaced the markup's
    // onclick and was not added to it.
    Umo_dispatchEvent(p, doc, Umo_Phase_targetAndBubble, Umo_Event_onclick, &event);
    Umo_readUnlock(doc);
    EXPECT_EQ(recorder.take(), (Lines{"alert:script"}));
    Umo_Node_release(doc, p);
}

// ---- Memory ----

TEST_F(DomNodeTest, MemoryRunningOutWhileAScriptEditsTheTreeLeavesNothingBehind)
{
    // The script mixes edits with live collections. On a full run d ends with the image, the text
    // and the new i element: 3 child nodes, 2 of them elements. The sum is 7: five elements (body,
    // div, img, p, b), one image and one b. d.firstChild is the image, so setting its nodeValue
    // changes nothing.
    const char16_t* script =
        u"var d = document.getElementById('d'), kids = d.childNodes, n = document.createElement('p');"
        u"d.appendChild(n); n.innerHTML = '<b>x</b>y'; n.className = 'c'; d.insertBefore(document.createTextNode('t'), n);"
        u"var all = document.all.length + document.images.length + d.getElementsByTagName('b').length;"
        u"d.firstChild.nodeValue = 'text'; d.replaceChild(document.createElement('i'), n);"
        u"alert(kids.length + ' ' + all + ' ' + event.returnValue + ' ' + d.children.length)";
    // The body is repeated with allocation failures injected, so it must build all it needs from
    // nothing and give all of it back on every path, whatever step failed.
    long failed = AllocFailure_loop(
        [&]() -> ErrorNumber {
            Umo_Document* doc = nullptr;
            Umo_Node* root = nullptr;
            ErrorNumber err = Umo_Document_create(ctx, &doc, &root);
            // Nothing has been handed over yet, so this is the one exit that skips the close.
            if (err != 0)
                return err;
            std::u16string markup = u"<body><div id=d><img></div></body>";
            Url* address = Url_create(u"http://www.example.com/page.html");
            err = address != nullptr ? Umo_Document_setUrl(doc, address) : Err_outOfMemory;
            // Destroyed at once, whether or not it was set, so the later steps have no address to
            // look after.
            Url_destroy(address);
            if (err == 0) {
                // Narrowing character by character is enough because the markup is plain ASCII.
                std::string bytes(markup.begin(), markup.end());
                // The source reads from this record, and the record points into bytes, so both
                // have to outlive the parser run; the enclosing block sees to that.
                HtmlMemorySource memory{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0, 0,
                                        nullptr};
                HtmlSource source = HtmlMemorySource_make(&memory);
                HtmlLoadSettings settings{};
                settings.scriptsEnabled = 1;
                settings.scriptHost = &k_host;
                err = HtmlParser_run(ctx, &settings, &source, doc, root);
            }
            // The root reference from the create call is given back before the script runs,
            // whether or not loading worked.
            Umo_Node_release(doc, root);
            if (err == 0)
                err = ScriptHost_runScript(ctx, script, std::char_traits<char16_t>::length(script), doc);
            // Reached after a failed load or script as well as after success, and the first error
            // is what gets returned.
            Umo_Document_close(doc);
            return err;
        },
        [&](const AllocFailureStep& step) {
            // Taken on each pass, so lines from one that failed half way do not show up in the
            // next.
            Lines seen = recorder.take();
            // A pass with an injected failure may stop anywhere, so its result is not fixed. The
            // pass without one must succeed and show the full answer.
            if (!step.injected) {
                EXPECT_EQ(step.error, 0u);
                EXPECT_EQ(seen, (Lines{"alert:3 7 true 2"}));
            }
        });
    // Guards against a loop that passes because hardly an allocation was made to fail.
    EXPECT_GT(failed, 10);
}

}  // namespace
