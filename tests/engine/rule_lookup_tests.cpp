// Rules looked up by an element's keys against the plain scan of every rule:
// real pages with their style sheets (Debian's Apache and Python manuals)
// give every element the same computed style both ways; the keyed index
// follows a dictionary that grows after it was built; and a table of small
// pages gives the cascade's answer for specificity, order, importance,
// inheritance, the default sheet, selectors, late sheets and scripts.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/importer.h"
#include "engine/document/node.h"
#include "engine/document/stylesheet_list.h"
#include "engine/layout/cascade.h"
#include "engine/layout/layout_box.h"
#include "engine/layout/rule_index.h"
#include "tests/engine/engine_layers.h"
#include "net/url.h"
#include "net/vfs.h"
#include "runtime/name_dict.h"

namespace {

// Loads HTML pages into a document, computes the style of its elements as text and compares the
// texts. The fixture does the work: load fills the document, styles takes every property of every
// element, and valueOf takes one property of one element. LayoutStyle_setLinearScan chooses
// between the keyed lookup (0) and the full scan (1). It is not bound to a document, so the choice
// outlasts closeDocument, and each test has to set it before a pass that depends on it. The keyed
// pass runs first on each page, and the full scan then styles the same tree, so entry i of both
// lists is the same element.
constexpr char k_suiteName[] = "rulelookup";

// The suite name is a named array because a string literal cannot be a template argument. The
// helpers that assert return void, as the ASSERT macros demand, and hand their results back
// through pointers.
class RuleLookup : public EngineDocumentSuite<k_suiteName> {
protected:
    // The tests leave the full scan switched on when they end, so the switch goes back to 0 here.
    // Without that, the next test would begin with the full scan and its first pass would not
    // exercise the index.
    void TearDown() override
    {
        LayoutStyle_setLinearScan(0);
        DocumentSuite::TearDown();
    }

    // Loads the file through the importer its bytes choose.
    void load(const std::string& path)
    {
        Url* url = nullptr;
        ASSERT_EQ(Url_fromSystemPath(path.c_str(), &url), 0u) << path;
        VfsHandle* stream = nullptr;
        // The error is kept rather than asserted at once, so that the URL is destroyed whether or
        // not the open succeeded.
        ErrorNumber e = Vfs_open(url, VfsOpen_read, &stream, nullptr, ctx);
        Url_destroy(url);
        ASSERT_EQ(e, 0u) << path << " is missing: scripts/install-deps.sh installs apache2-doc and python3.11-doc";
        const char16_t* mime = nullptr;
        Importer* importer = nullptr;
        ASSERT_EQ(Importer_choose(ctx, stream, &mime, &importer), 0u);
        ASSERT_EQ(importer->load(ctx, importer, nullptr, stream, doc, root), 0u);
    }

    // Every element's computed values, in document order, as text.
    void styles(std::vector<std::string>* out)
    {
        // The read lock covers the whole walk, because the boxes are computed from the document's
        // nodes while the walk follows the links between them. Lines are appended to out and
        // nothing is cleared, so callers pass an empty vector.
        Umo_readLock(doc);
        walk(root, nullptr, out);
        Umo_readUnlock(doc);
    }

    // The value of prop ("type:data0:data1") of the element whose id is
    // idName ("#s"), its box computed under its ancestors' boxes; "none"
    // when no element has that id.
    std::string valueOf(const char16_t* idName, std::uint32_t prop)
    {
        std::string out = "none";
        Umo_readLock(doc);
        // Ids stand in the dictionary with their "#" in front, so the caller passes "#s" and not
        // "s".
        std::uint16_t key = NameDict_lookup(Umo_Document_getNameDict(doc), idName);
        // Key 0 means the dictionary does not hold the name. The search is then skipped, so 0 is
        // never compared with an element's idKey, and the answer stays "none".
        if (key != 0)
            find(root, nullptr, key, prop, &out);
        Umo_readUnlock(doc);
        return out;
    }

    // Walks the tree depth first and creates a box for each element on the way down, since an
    // element's inherited values come from its parent's box. The search does not stop at a match:
    // if two elements shared the id, the later one in document order would overwrite out.
    void find(Umo_Node* node, LayoutBox* parent, std::uint16_t key, std::uint32_t prop, std::string* out)
    {
        if (!Umo_Node_isGroup(node))
            return;
        LayoutBox* box = nullptr;
        ASSERT_EQ(LayoutBox_create(doc, &box, parent, node), 0u);
        // An element may have no extras at all, so the pointer is tested before the id key is
        // read.
        const Umo_GroupExtras* x = reinterpret_cast<Umo_GroupNode*>(node)->extras;
        if (x != nullptr && x->idKey == key) {
            std::uint32_t type = 0;
            // Both words start at zero, so a word the call leaves alone prints as 0 and two passes
            // can still be compared as text.
            std::intptr_t v[2] = {0, 0};
            LayoutBox_getProperty(box, prop, &type, v);
            *out = std::to_string(type) + ":" + std::to_string(v[0]) + ":" + std::to_string(v[1]);
        }
        for (Umo_Node* c = Umo_Node_firstChildLink(node); c != nullptr; c = Umo_Node_nextLink(c))
            find(c, box, key, prop, out);
        // Released only after the loop over the children, whose boxes were created with this one
        // as their parent.
        LayoutBox_release(box);
    }

    // Adds one line per element, a parent before its children, which gives document order. Nodes
    // that are not groups add nothing, so an index into the list counts elements and not nodes.
    void walk(Umo_Node* node, LayoutBox* parent, std::vector<std::string>* out)
    {
        LayoutBox* box = nullptr;
        if (!Umo_Node_isGroup(node))
            return;
        {
            ErrorNumber e = LayoutBox_create(doc, &box, parent, node);
            ASSERT_EQ(e, 0u);
            std::string line;
            // Takes every property id from 0 up to UmoProp_count, so a difference in any property
            // shows, not just in those the style sheets set. Each is written as "type:data0:data1"
            // and a space.
            for (std::uint32_t id = 0; id < UmoProp_count; ++id) {
                std::uint32_t type = 0;
                std::intptr_t v[2] = {0, 0};
                LayoutBox_getProperty(box, id, &type, v);
                line += std::to_string(type) + ":" + std::to_string(v[0]) + ":" + std::to_string(v[1]) + " ";
            }
            out->push_back(line);
        }
        for (Umo_Node* c = Umo_Node_firstChildLink(node); c != nullptr; c = Umo_Node_nextLink(c))
            walk(c, box, out);
        LayoutBox_release(box);
    }
};

// Each page is loaded once and styled twice. Only the lookup switch changes between the passes, so
// a differing line points at the rule lookup and not at the import.
TEST_F(RuleLookup, keyedLookupGivesEveryElementOfRealPagesTheStyleOfTheFullScan)
{
    const char* pages[] = {
        "/usr/share/doc/python3.11/html/library/html.parser.html",
        "/usr/share/doc/python3.11/html/tutorial/introduction.html",
        "/usr/share/doc/python3.11/html/index.html",
        "/usr/share/doc/apache2-doc/manual/en/bind.html",
        "/usr/share/doc/apache2-doc/manual/en/howto/htaccess.html",
        // The pages whose time to first screen is measured (bench/manual_pages.sh).
        "/usr/share/doc/apache2-doc/manual/en/index.html",
        "/usr/share/doc/apache2-doc/manual/en/mod/core.html",
        "/usr/share/doc/apache2-doc/manual/en/mod/quickreference.html",
        "/usr/share/doc/python3.11-doc/html/library/stdtypes.html",
        "/usr/share/doc/python3.11-doc/html/reference/datamodel.html",
    };
    for (const char* page : pages) {
        SCOPED_TRACE(page);
        // The fixture already holds a document when the loop begins, and on later rounds it holds
        // the previous page. It is closed first so that each page starts with its own tree, style
        // sheets and rule index.
        closeDocument();
        makeDocument();
        load(page);
        Umo_StyleSheetList* list = Umo_Document_getStyleSheets(doc);
        ASSERT_NE(list, nullptr);
        // The manuals' own sheets: far more rules than any element matches.
        std::uint32_t rules = 0;
        for (std::uint32_t s = 0; s < list->count; ++s)
            for (Umo_Rule* r = list->sheets[s]->firstRule; r != nullptr; r = r->next)
                ++rules;
        EXPECT_GT(rules, 100u);
        std::vector<std::string> keyed, linear;
        // The previous page left the full scan on, so the keyed lookup has to be chosen again in
        // each round.
        LayoutStyle_setLinearScan(0);
        styles(&keyed);
        // Checked after the keyed pass and before the full scan, so that the comparison below is
        // known to have had a keyed index on one side.
        ASSERT_NE(list->ruleIndex, nullptr);
        EXPECT_EQ(list->ruleIndex->keyed, 1u);
        LayoutStyle_setLinearScan(1);
        styles(&linear);
        // Two empty lists would be equal as well. The lower bound makes sure that a real page was
        // walked.
        ASSERT_GT(keyed.size(), 50u);
        // The loop below indexes linear by the positions of keyed, so the lengths must agree
        // first.
        ASSERT_EQ(keyed.size(), linear.size());
        // Compared line by line rather than as whole vectors, so that a failure names the first
        // element that differs and prints only its two lines.
        for (std::size_t i = 0; i < keyed.size(); ++i)
            ASSERT_EQ(keyed[i], linear[i]) << "element " << i;
    }
}

// A rule whose class name no element carried when the index was built (so
// the index files it under its tag) still selects the element that gets the
// class later; the dictionary's growth renews the kept pass.
TEST_F(RuleLookup, namesAddedAfterTheIndexWasBuiltStillMatch)
{
    std::string path = suite.temp + "/late.html";
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before load opens it.
    std::ofstream(path) << "<html><head><style>* { word-spacing: 3px } p.late { color: #ff0000 } .later { text-indent: 7px }</style></head>"
                           "<body><p>one</p><p>two</p></body></html>";
    load(path);
    std::vector<std::string> before;
    // This pass matters for more than its result: it makes the rule index exist while no element
    // yet has either class, which is the state the test needs before it adds them.
    styles(&before);
    ASSERT_NE(Umo_Document_getStyleSheets(doc)->ruleIndex, nullptr);
    // Give the second paragraph both classes, as a script would.
    ASSERT_EQ(Umo_writeLock(doc), 0u);
    NameDict* names = Umo_Document_getNameDict(doc);
    // Classes stand in the dictionary with a leading dot, as ids do with "#" and tags with nothing
    // in front.
    std::uint16_t late = NameDict_add(names, u".late");
    std::uint16_t later = NameDict_add(names, u".later");
    ASSERT_NE(late, 0u);
    Umo_Node* second = nullptr;
    // A walk with an explicit stack. The children of a node are met in forward order, and both
    // paragraphs are children of the body, so "one" is met first and "two" replaces it in second.
    std::vector<Umo_Node*> stack{root};
    while (!stack.empty()) {
        Umo_Node* n = stack.back();
        stack.pop_back();
        for (Umo_Node* c = Umo_Node_firstChildLink(n); c != nullptr; c = Umo_Node_nextLink(c)) {
            if (!Umo_Node_isGroup(c))
                continue;
            if ( reinterpret_cast<Umo_GroupNode*>(c)->tag == NameDict_lookup(names, u"p"))
                second = c;  // the last paragraph met in this walk order
            stack.push_back(c);
        }
    }
    ASSERT_NE(second, nullptr);
    // The keys go in ascending order, whichever of the two names received the smaller one. The
    // closing 0 is counted in the length of 3 passed below.
    std::uint32_t ids[3] = {std::min(late, later), std::max(late, later), 0};
    ASSERT_EQ(Umo_Group_putStyleIds(doc, second, ids, 3), 0u);
    // The write lock has to be given up before styles takes the read lock for the next passes.
    Umo_writeUnlock(doc);
    std::vector<std::string> keyed, linear;
    // The lookup switch has not been touched since the test began, so this pass is keyed like the
    // first one and has to find the new classes through the index.
    styles(&keyed);
    LayoutStyle_setLinearScan(1);
    styles(&linear);
    EXPECT_EQ(keyed, linear);
    // Agreement of the two lookups is not enough, since both could miss the new classes alike. The
    // styles must also differ from those taken before the change.
    EXPECT_NE(keyed, before);
    std::size_t changed = 0;
    // Only class keys were changed, not the tree, so position i is the same element in both lists.
    // The paragraph "two" should differ, with its red colour and its indent of 7px.
    for (std::size_t i = 0; i < keyed.size() && i < before.size(); ++i)
        changed += keyed[i] != before[i] ? 1 : 0;
    EXPECT_GE(changed, 1u);
}

// The cascade's answer for one element of a small page: the element "s"
// gets of prop what the element "r" gets from its style attribute (or, with
// none, from the defaults alone). Both lookups, keyed and full scan, agree
// on every element of the page too.
struct CascadeCase {
    // Shown as the trace of a failure, so it states the rule of the cascade that the case checks.
    const char* name;
    const char* style;  // the page's style sheet
    // Has to contain both id=s and id=r. A missing "s" is refused outright, and a missing "r"
    // gives "none", which cannot equal the value of "s".
    const char* body;
    // The one property in which "s" and "r" must agree. They may differ in others, as they often
    // have different tags.
    std::uint32_t prop;
};

// The "r" element is mostly a div or span beside "s", so that rules for p or a class pass it by.
// Where a rule does reach it, its style attribute wins: with "p { 1px } * { 4px }", the star also
// selects "r", yet "r" keeps the 1px of its attribute. Some cases turn on equal weight: "div *"
// counts one tag, as "p" does, so the later rule decides, giving 4px in one order and 1px in the
// other. Where a rule must not apply, "r" has no style attribute and shows the value "s" should be
// left with.
const CascadeCase k_cascadeCases[] = {
    {"an id beats a class and a tag", "#s { text-indent: 1px } p { text-indent: 2px } .c { text-indent: 3px }",
     "<p id=s class=c>x</p><div id=r style='text-indent: 1px'>y</div>", UmoProp_textIndent},
    {"equal classes: the later rule wins, not the attribute's order",
     ".a { text-indent: 1px } .b { text-indent: 2px }",
     "<p id=s class='b a'>x</p><div id=r style='text-indent: 2px'>y</div>", UmoProp_textIndent},
    {"equal classes, rules the other way round", ".b { text-indent: 2px } .a { text-indent: 1px }",
     "<p id=s class='b a'>x</p><div id=r style='text-indent: 1px'>y</div>", UmoProp_textIndent},
    {"a tag and id compound beats a later id", "p#s { text-indent: 2px } #s { text-indent: 1px }",
     "<p id=s>x</p><div id=r style='text-indent: 2px'>y</div>", UmoProp_textIndent},
    {"two classes beat one, wherever the rules sit", ".a.b { text-indent: 6px } .a { text-indent: 1px }",
     "<p id=s class='a b'>x</p><div id=r style='text-indent: 6px'>y</div>", UmoProp_textIndent},
    {"a tag rule beats a later universal one", "p { text-indent: 1px } * { text-indent: 4px }",
     "<p id=s>x</p><div id=r style='text-indent: 1px'>y</div>", UmoProp_textIndent},
    {"a class rule ties a universal class rule by order", ".a { text-indent: 1px } *.a { text-indent: 4px }",
     "<p id=s class=a>x</p><div id=r style='text-indent: 4px'>y</div>", UmoProp_textIndent},
    {"a tag rule and a universal one of equal weight: the later wins", "p { text-indent: 1px } div * { text-indent: 4px }",
     "<div><p id=s>x</p></div><div id=r style='text-indent: 4px'>y</div>", UmoProp_textIndent},
    {"the same, the other way round", "div * { text-indent: 4px } p { text-indent: 1px }",
     "<div><p id=s>x</p></div><div id=r style='text-indent: 1px'>y</div>", UmoProp_textIndent},
    {"a class rule and a universal pseudo-class one of equal weight", ".a { text-indent: 1px } *:first-child { text-indent: 4px }",
     "<div><p id=s class=a>x</p></div><div id=r style='text-indent: 4px'>y</div>", UmoProp_textIndent},
    {"an important tag rule beats an id rule", "p { text-indent: 5px !important } #s { text-indent: 1px }",
     "<p id=s>x</p><div id=r style='text-indent: 5px'>y</div>", UmoProp_textIndent},
    {"an important rule beats the style attribute", ".a { color: #00ff00 !important }",
     "<p id=s class=a style='color: #ff0000'>x</p><div id=r style='color: #00ff00'>y</div>", UmoProp_color},
    {"the style attribute beats an id rule", "#s { color: #ff0000 }",
     "<p id=s style='color: #0000ff'>x</p><div id=r style='color: #0000ff'>y</div>", UmoProp_color},
    {"values inherit from an ancestor's class rule", "div.outer { word-spacing: 6px }",
     "<div class=outer><span id=s>x</span></div><span id=r style='word-spacing: 6px'>y</span>", UmoProp_wordSpacing},
    {"inherit takes the parent's value", ".o { text-indent: 9px } #s { text-indent: inherit }",
     "<div class=o><p id=s>x</p></div><div id=r style='text-indent: 9px'>y</div>", UmoProp_textIndent},
    {"the body's rules reach its content", "body { word-spacing: 5px }",
     "<p id=s>x</p><div id=r style='word-spacing: 5px'>y</div>", UmoProp_wordSpacing},
    {"the default sheet makes b bold", "", "<b id=s>x</b><span id=r style='font-weight: bold'>y</span>",
     UmoProp_fontWeight},
    {"the default sheet makes em italic", "", "<em id=s>x</em><span id=r style='font-style: italic'>y</span>",
     UmoProp_fontStyle},
    {"an author rule beats the default sheet", "b { font-weight: normal }",
     "<b id=s>x</b><span id=r>y</span>", UmoProp_fontWeight},
    {"a class attribute selector after a class applies", ".a[class] { text-indent: 3px }",
     "<p id=s class=a>x</p><div id=r style='text-indent: 3px'>y</div>", UmoProp_textIndent},
    {"other attribute selectors select nothing", "p[title] { text-indent: 8px }",
     "<p id=s title=t>x</p><div id=r>y</div>", UmoProp_textIndent},
    {"first-child selects the first element", "p:first-child { text-indent: 4px }",
     "<div><p id=s>x</p><p>z</p></div><div id=r style='text-indent: 4px'>y</div>", UmoProp_textIndent},
    {"first-child passes over the second", "p:first-child { text-indent: 4px }",
     "<div><p>z</p><p id=s>x</p></div><div id=r>y</div>", UmoProp_textIndent},
    {"link selects an anchor with an address", "a:link { color: #00ff00 }",
     "<a id=s href='x.html'>x</a><span id=r style='color: #00ff00'>y</span>", UmoProp_color},
    {"link passes over a named anchor", "a:link { color: #00ff00 }", "<a id=s name=n>x</a><a id=r name=m>y</a>",
     UmoProp_color},
    {"+ selects the next element", "h3 + p { text-indent: 2px }",
     "<h3>t</h3><p id=s>x</p><div id=r style='text-indent: 2px'>y</div>", UmoProp_textIndent},
    {"+ passes over a later one", "h3 + p { text-indent: 2px }", "<h3>t</h3><div></div><p id=s>x</p><div id=r>y</div>",
     UmoProp_textIndent},
    {"> wants the parent", "div > p { text-indent: 3px }",
     "<div><blockquote><p id=s>x</p></blockquote></div><div id=r>y</div>", UmoProp_textIndent},
    {"a descendant rule reaches any depth", "div p { text-indent: 3px }",
     "<div><blockquote><p id=s>x</p></blockquote></div><div id=r style='text-indent: 3px'>y</div>",
     UmoProp_textIndent},
    {"ancestors by id and class", "#outer .x em { color: #0000ff }",
     "<div id=outer><span class=x><em id=s>x</em></span></div><span id=r style='color: #0000ff'>y</span>",
     UmoProp_color},
    {"an ancestor missing rejects the rule", "#outer .x em { color: #0000ff }",
     "<div id=outer><span><em id=s>x</em></span></div><span id=r>y</span>", UmoProp_color},
    {"a sheet late in the body applies to what came before", "",
     "<p id=s>x</p><div id=r style='text-indent: 7px'>y</div><style>#s { text-indent: 7px }</style>",
     UmoProp_textIndent},
    {"a later sheet wins a tie", ".a { text-indent: 1px }",
     "<p id=s class=a>x</p><div id=r style='text-indent: 4px'>y</div><style>.a { text-indent: 4px }</style>",
     UmoProp_textIndent},
    {"a script's style change", "",
     "<p id=s>x</p><div id=r style='text-indent: 7px'>y</div>"
     "<script>document.getElementById('s').style.textIndent = '7px'</script>",
     UmoProp_textIndent},
    {"a script's class change", ".late { text-indent: 7px }",
     "<p id=s>x</p><div id=r style='text-indent: 7px'>y</div>"
     "<script>document.getElementById('s').className = 'late'</script>",
     UmoProp_textIndent},
    // A script's class text is a list of names, as the class attribute's is,
    // and replaces the element's classes: in each sheet below, a class left
    // over from before would win over the one set last.
    {"a script's class text names each class", ".b { text-indent: 7px } .a.c { text-indent: 3px }",
     "<p id=s>x</p><div id=r style='text-indent: 7px'>y</div>"
     "<script>document.getElementById('s').className = 'a b'</script>",
     UmoProp_textIndent},
    {"any white space separates a script's classes", ".x.y { text-indent: 7px }",
     "<p id=s>x</p><div id=r style='text-indent: 7px'>y</div>"
     "<script>document.getElementById('s').className = '\\t x\\n\\f\\r  y\\n'</script>",
     UmoProp_textIndent},
    {"a second class text replaces the first", ".b { text-indent: 7px } .a { text-indent: 3px }",
     "<p id=s>x</p><div id=r style='text-indent: 7px'>y</div>"
     "<script>var s = document.getElementById('s'); s.className = 'a'; s.className = 'b'</script>",
     UmoProp_textIndent},
    {"a script's class text replaces the markup's classes", ".b { text-indent: 7px } .a { text-indent: 3px }",
     "<p id=s class='a c'>x</p><div id=r style='text-indent: 7px'>y</div>"
     "<script>document.getElementById('s').className = 'b'</script>",
     UmoProp_textIndent},
    {"an empty class text leaves no class", "p { text-indent: 7px } p.a { text-indent: 3px }",
     "<p id=s class=a>x</p><div id=r style='text-indent: 7px'>y</div>"
     "<script>document.getElementById('s').className = ''</script>",
     UmoProp_textIndent},
    {"setAttribute of the class replaces the classes too", ".b { text-indent: 7px } .a { text-indent: 3px }",
     "<p id=s class=a>x</p><div id=r style='text-indent: 7px'>y</div>"
     "<script>document.getElementById('s').setAttribute('class', 'c b')</script>",
     UmoProp_textIndent},
    {"a class no sheet names yet applies once one does", ".b { text-indent: 3px }",
     "<p id=s>x</p><div id=r style='text-indent: 7px'>y</div>"
     "<script>document.getElementById('s').className = 'later'</script>"
     "<style>.later { text-indent: 7px }</style>",
     UmoProp_textIndent},
};

// Each case is checked twice: "s" against "r" under the keyed lookup, which tests the value
// itself, then every element under both lookups, which tests that they agree.
TEST_F(RuleLookup, theCascadeGivesEachCaseItsValue)
{
    for (const CascadeCase& c : k_cascadeCases) {
        SCOPED_TRACE(c.name);
        closeDocument();
        makeDocument();
        // All cases use the same path. Opening the stream for output truncates the file, so
        // nothing of the previous case's page remains.
        std::string path = suite.temp + "/cascade.html";
        std::ofstream(path) << "<html><head><style>" << c.style << "</style></head><body>" << c.body
                            << "</body></html>";
        load(path);
        // The previous case ended with the full scan on. The values of "s" and "r" are to come
        // from the keyed lookup.
        LayoutStyle_setLinearScan(0);
        // Read straight after load, so the cases with a late sheet or a script rely on both having
        // taken effect by the time load returns.
        std::string subject = valueOf(u"#s", c.prop);
        std::string reference = valueOf(u"#r", c.prop);
        // If neither element were found, both strings would be "none" and the comparison below
        // would pass without having tested anything.
        EXPECT_NE(subject, "none");
        EXPECT_EQ(subject, reference);
        std::vector<std::string> keyed, linear;
        styles(&keyed);
        LayoutStyle_setLinearScan(1);
        styles(&linear);
        EXPECT_EQ(keyed, linear);
    }
}

}  // namespace
