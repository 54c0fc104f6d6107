// Rules looked up by an element's keys against the plain scan of every rule:
// real pages with their style sheets (Debian's Apache and Python manuals)
// give every element the same computed style both ways; the keyed index
// follows a dictionary that grows after it was built.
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

constexpr char k_suiteName[] = "rulelookup";

class RuleLookup : public EngineDocumentSuite<k_suiteName> {
protected:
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
        Umo_readLock(doc);
        walk(root, nullptr, out);
        Umo_readUnlock(doc);
    }

    void walk(Umo_Node* node, LayoutBox* parent, std::vector<std::string>* out)
    {
        LayoutBox* box = nullptr;
        if (!Umo_Node_isGroup(node))
            return;
        {
            ErrorNumber e = LayoutBox_create(doc, &box, parent, node);
            ASSERT_EQ(e, 0u);
            std::string line;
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

TEST_F(RuleLookup, keyedLookupGivesEveryElementOfRealPagesTheStyleOfTheFullScan)
{
    const char* pages[] = {
        "/usr/share/doc/python3.11/html/library/html.parser.html",
        "/usr/share/doc/python3.11/html/tutorial/introduction.html",
        "/usr/share/doc/python3.11/html/index.html",
        "/usr/share/doc/apache2-doc/manual/en/bind.html",
        "/usr/share/doc/apache2-doc/manual/en/howto/htaccess.html",
    };
    for (const char* page : pages) {
        SCOPED_TRACE(page);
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
        LayoutStyle_setLinearScan(0);
        styles(&keyed);
        ASSERT_NE(list->ruleIndex, nullptr);
        EXPECT_EQ(list->ruleIndex->keyed, 1u);
        LayoutStyle_setLinearScan(1);
        styles(&linear);
        ASSERT_GT(keyed.size(), 50u);
        ASSERT_EQ(keyed.size(), linear.size());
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
    std::ofstream(path) << "<html><head><style>* { word-spacing: 3px } p.late { color: #ff0000 } .later { text-indent: 7px }</style></head>"
                           "<body><p>one</p><p>two</p></body></html>";
    load(path);
    std::vector<std::string> before;
    styles(&before);
    ASSERT_NE(Umo_Document_getStyleSheets(doc)->ruleIndex, nullptr);
    // Give the second paragraph both classes, as a script would.
    ASSERT_EQ(Umo_writeLock(doc), 0u);
    NameDict* names = Umo_Document_getNameDict(doc);
    std::uint16_t late = NameDict_add(names, u".late");
    std::uint16_t later = NameDict_add(names, u".later");
    ASSERT_NE(late, 0u);
    Umo_Node* second = nullptr;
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
    std::uint32_t ids[3] = {std::min(late, later), std::max(late, later), 0};
    ASSERT_EQ(Umo_Group_putStyleIds(doc, second, ids, 3), 0u);
    Umo_writeUnlock(doc);
    std::vector<std::string> keyed, linear;
    styles(&keyed);
    LayoutStyle_setLinearScan(1);
    styles(&linear);
    EXPECT_EQ(keyed, linear);
    EXPECT_NE(keyed, before);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < keyed.size() && i < before.size(); ++i)
        changed += keyed[i] != before[i] ? 1 : 0;
    EXPECT_GE(changed, 1u);
}

}  // namespace
