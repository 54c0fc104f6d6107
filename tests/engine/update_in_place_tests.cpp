// Style changes patched in place: after a change of background-color, color
// or visibility of one element, the patched items equal those a fresh layout
// of the changed page makes; changes the items cannot take ask for a whole
// pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/document/doc_manager.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/importer.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/document/style.h"
#include "engine/layout/layout.h"
#include "engine/layout/layout_item.h"
#include "tests/engine/engine_layers.h"
#include "net/url.h"
#include "net/vfs.h"
#include "runtime/name_dict.h"

namespace {

constexpr char k_suiteName[] = "inplace";

constexpr char k_page[] =
    "<html><head><style>"
    "body { font-family: DejaVu Sans; font-size: 12px; }"
    "#box { background: #e0e0ff; border: 2px solid; padding: 4px; }"
    ".mark { background: #ffe060; border: 1px solid #808080; }"
    "</style></head><body>"
    "<p id=\"plain\">Plain words <b>bold words</b> and more plain words that wrap onto a second line.</p>"
    "<div id=\"box\">A box whose border takes the text colour, with <i>some italics</i> inside.</div>"
    "<p>A <span id=\"span\" class=\"mark\">marked span <i>that</i> runs across the end of the line</span> here.</p>"
    "<ul id=\"list\"><li>one</li><li>two <b>three</b></li></ul>"
    "<table id=\"grid\" style=\"color: #000080\"><col style=\"color: #c00000\"><col>"
    "<tr><td>first <b>cell</b></td><td>second</td></tr></table>"
    "</body></html>";

class InPlace : public EngineDocumentSuite<k_suiteName> {
protected:
    void SetUp() override
    {
        DocumentSuite::SetUp();
        path = suite.temp + "/page.html";
        std::ofstream(path) << k_page;
    }

    // Loads the page into the current document and lays it out.
    void loadAndLayOut()
    {
        Url* url = nullptr;
        ASSERT_EQ(Url_fromSystemPath(path.c_str(), &url), 0u);
        VfsHandle* stream = nullptr;
        ErrorNumber e = Vfs_open(url, VfsOpen_read, &stream, nullptr, ctx);
        Url_destroy(url);
        ASSERT_EQ(e, 0u);
        const char16_t* mime = nullptr;
        Importer* importer = nullptr;
        ASSERT_EQ(Importer_choose(ctx, stream, &mime, &importer), 0u);
        ASSERT_EQ(importer->load(ctx, importer, nullptr, stream, doc, root), 0u);
        layOut();
    }

    void layOut()
    {
        Umo_readLock(doc);
        ASSERT_EQ(Layout_document(doc), 0u);
        Umo_readUnlock(doc);
    }

    // The element whose id attribute is id.
    Umo_Node* byId(const char16_t* id)
    {
        std::u16string key = std::u16string(u"#") + id;
        std::uint16_t want = NameDict_lookup(Umo_Document_getNameDict(doc), key.c_str());
        std::vector<Umo_Node*> stack{root};
        while (!stack.empty()) {
            Umo_Node* n = stack.back();
            stack.pop_back();
            auto* g = reinterpret_cast<Umo_GroupNode*>(n);
            if (want != 0 && g->extras != nullptr && g->extras->idKey == want)
                return n;
            for (Umo_Node* c = Umo_Node_firstChildLink(n); c != nullptr; c = Umo_Node_nextLink(c))
                if (Umo_Node_isGroup(c))
                    stack.push_back(c);
        }
        return nullptr;
    }

    // Sets one declaration in the element's style attribute rule.
    void setStyle(Umo_Node* element, const Umo_Property& property)
    {
        ASSERT_EQ(Umo_writeLock(doc), 0u);
        Umo_Rule* rule = nullptr;
        ASSERT_EQ(Umo_Group_copyRuleSlot(doc, element, 2, &rule), 0u);
        if (rule == nullptr) {
            ASSERT_EQ(Umo_Rule_create(&rule), 0u);
        }
        int changed = 0;
        ASSERT_EQ(Umo_Rule_setProperty(rule, &property, &changed), 0u);
        ASSERT_EQ(Umo_Group_putRuleSlot(doc, element, 2, rule), 0u);
        Umo_writeUnlock(doc);
    }

    int inPlace(Umo_Node* element, std::uint32_t propertyId)
    {
        // A request holds a reference of its node.
        Umo_Node_addRef(doc, element);
        Umo_ManagerRequest request{Umo_Request_nodeStyle, 0, element, propertyId};
        int done = Layout_updateInPlace(doc, &request);
        Umo_Node_release(doc, element);
        return done;
    }

    // What the page's items draw: class, place, hidden flag and colours.
    std::vector<std::string> items()
    {
        std::vector<std::string> out;
        Umo_PageEntry* entry = nullptr;
        EXPECT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
        if (entry == nullptr)
            return out;
        for (auto* it = static_cast<const RenderItem*>(entry->page->items); it != nullptr; it = it->next) {
            char b[200];
            std::snprintf(b, sizeof b, "%d %d %d %d %d %d h%u", it->box.x0, it->box.y0, it->box.x1, it->box.y1,
                          it->dx, it->dy, (it->flags & ItemFlag_hidden) != 0 ? 1u : 0u);
            std::string line = b;
            if (LayoutItem_is(it, &TextItem_class)) {
                std::snprintf(b, sizeof b, " text %08x", reinterpret_cast<const TextItem*>(it)->colour);
                line += b;
            } else if (LayoutItem_is(it, &BoxItem_class)) {
                const auto* box = reinterpret_cast<const BoxItem*>(it);
                std::snprintf(b, sizeof b, " box %u %lx %08x %08x %08x %08x", box->background.kind,
                              static_cast<unsigned long>(box->background.value), box->left.colour, box->top.colour,
                              box->bottom.colour, box->right.colour);
                line += b;
            }
            out.push_back(line);
        }
        Umo_PageList_release(entry, 0);
        return out;
    }

    std::string path;
};

Umo_Property colourProperty(std::uint32_t id, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    Umo_Property p{};
    p.id = id;
    p.type = UmoType_colour;
    p.data0 = static_cast<std::intptr_t>(r | g << 8 | b << 16 | 0xFFu << 24);
    return p;
}

Umo_Property keywordProperty(std::uint32_t id, std::uint32_t keyword)
{
    Umo_Property p{};
    p.id = id;
    p.type = keyword;
    return p;
}

struct Change {
    const char* name;
    const char16_t* element;
    Umo_Property property;
};

TEST_F(InPlace, patchedItemsEqualAFreshLayoutOfTheChangedPage)
{
    const Change changes[] = {
        {"colour inherited by nested text and a border", u"box", colourProperty(UmoProp_color, 200, 0, 0)},
        {"colour of a paragraph with a bold run", u"plain", colourProperty(UmoProp_color, 0, 120, 0)},
        {"background of a block", u"box", colourProperty(UmoProp_backgroundColor, 255, 200, 200)},
        {"background of an inline element on two lines", u"span",
         colourProperty(UmoProp_backgroundColor, 160, 255, 160)},
        {"list hidden with its markers", u"list", keywordProperty(UmoProp_visibility, UmoKw_hidden)},
        {"paragraph hidden", u"plain", keywordProperty(UmoProp_visibility, UmoKw_hidden)},
        {"inline element hidden with the element inside it", u"span",
         keywordProperty(UmoProp_visibility, UmoKw_hidden)},
        // The first column's colour stays on its cells, as in a pass.
        {"colour of a table whose column colours its cells", u"grid", colourProperty(UmoProp_color, 0, 150, 0)},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        closeDocument();
        makeDocument();
        loadAndLayOut();
        std::vector<std::string> before = items();
        Umo_Node* element = byId(c.element);
        ASSERT_NE(element, nullptr);
        setStyle(element, c.property);
        ASSERT_EQ(inPlace(element, c.property.id), 1);
        std::vector<std::string> patched = items();
        EXPECT_NE(patched, before);
        // The same change made before a fresh layout.
        closeDocument();
        makeDocument();
        loadAndLayOut();
        Umo_Node* again = byId(c.element);
        ASSERT_NE(again, nullptr);
        setStyle(again, c.property);
        layOut();
        std::vector<std::string> fresh = items();
        ASSERT_EQ(patched.size(), fresh.size());
        for (std::size_t i = 0; i < fresh.size(); ++i)
            EXPECT_EQ(patched[i], fresh[i]) << "item " << i;
    }
}

TEST_F(InPlace, changesTheItemsCannotTakeAskForAWholePass)
{
    loadAndLayOut();
    Umo_Node* plain = byId(u"plain");
    Umo_Node* box = byId(u"box");
    ASSERT_NE(plain, nullptr);
    std::vector<std::string> before = items();
    // Another property.
    Umo_Property size{};
    size.id = UmoProp_fontSize;
    size.type = UmoType_length;
    size.data0 = 0x10000 / 4;
    setStyle(plain, size);
    EXPECT_EQ(inPlace(plain, UmoProp_fontSize), 0);
    // A background for an element laid out without a box.
    setStyle(plain, colourProperty(UmoProp_backgroundColor, 10, 20, 30));
    EXPECT_EQ(inPlace(plain, UmoProp_backgroundColor), 0);
    // A background that goes away (the box would not be made at all).
    Umo_Property transparent = keywordProperty(UmoProp_backgroundColor, UmoKw_transparent);
    Umo_Node* span = byId(u"span");
    setStyle(span, transparent);
    EXPECT_EQ(inPlace(span, UmoProp_backgroundColor), 0);
    // Other kinds of request and no node.
    Umo_ManagerRequest other{Umo_Request_style, 0, box, UmoProp_color};
    EXPECT_EQ(Layout_updateInPlace(doc, &other), 0);
    Umo_ManagerRequest none{Umo_Request_nodeStyle, 0, nullptr, UmoProp_color};
    EXPECT_EQ(Layout_updateInPlace(doc, &none), 0);
    // Refusals leave the items as they were.
    EXPECT_EQ(items(), before);
}

// What LayoutBox_free leaves to others: a form-control item draws the
// control its node owns, and a frame's or object's placeholder box points at
// the page's record of the child document, which goes with the page. Passes
// that replace such pages, and closing the document, free everything once
// (the address sanitizer fails the test on a leak or a double free).
TEST_F(InPlace, formControlAndFrameItemsAreFreedWithTheirPages)
{
    std::ofstream(suite.temp + "/child.html") << "<p>child</p>";
    std::ofstream(path) << "<html><body><form><input type=text value=v> <input type=checkbox checked>"
                           "<select><option>one<option>two</select><textarea>t</textarea>"
                           "<button>b</button></form>"
                           "<iframe src=child.html width=60 height=40></iframe>"
                           "<object data=child.html width=60 height=40></object>"
                           "<p style=\"float: left\"><input type=text value=w></p></body></html>";
    loadAndLayOut();
    const auto count = [&](const RenderItemClass* cls, bool views) {
        int n = 0;
        Umo_PageEntry* entry = nullptr;
        EXPECT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
        for (Umo_Page* page = entry != nullptr ? entry->page : nullptr; page != nullptr; page = page->next) {
            if (page->kind != Umo_Page_content)
                continue;
            for (auto* it = static_cast<const RenderItem*>(page->items); it != nullptr; it = it->next)
                if (LayoutItem_is(it, cls) &&
                    (!views || reinterpret_cast<const BoxItem*>(it)->view != nullptr))
                    ++n;
        }
        Umo_PageList_release(entry, 0);
        return n;
    };
    EXPECT_GE(count(&FormControlItem_class, false), 5);
    EXPECT_GE(count(&BoxItem_class, true), 1);
    layOut();  // the pages of the first pass are freed with their items
    EXPECT_GE(count(&FormControlItem_class, false), 5);
    EXPECT_GE(count(&BoxItem_class, true), 1);
}

}  // namespace
