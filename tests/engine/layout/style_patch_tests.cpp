// In-place style updates over a laid-out hand-built document: a new
// background-color, color or visibility is patched into the items of every
// page and gives the items a new layout pass would give; the changes a
// patch cannot follow exactly (other properties, a gradient background, an
// element child inheriting the change, a visibility value that depends on
// the parent) are refused, so that the manager runs a whole pass.
#include <gtest/gtest.h>

#include <vector>

#include "engine/document/doc_manager.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/document/style.h"
#include "engine/layout/layout.h"
#include "engine/layout/layout_item.h"
#include "engine/layout/layout_box.h"
#include "engine/layout/layout_patch.h"
#include "tests/engine/layout/engine_suite.h"

namespace {

constexpr std::int32_t inch = 0x10000;

struct Decl {
    std::uint32_t id;
    std::uint16_t type;
    std::intptr_t value;
};

Decl colour(std::uint32_t id, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return Decl{id, UmoType_colour, static_cast<std::intptr_t>(r | g << 8 | b << 16 | 0xFFu << 24)};
}
Decl kw(std::uint32_t id, std::uint32_t keyword)
{
    return Decl{id, static_cast<std::uint16_t>(keyword), 0};
}

constexpr char k_suiteName[] = "stylepatch";

class StylePatch : public layouttest::DocumentSuite<k_suiteName> {
protected:
    Umo_Node* block(Umo_Node* parent, std::initializer_list<Decl> decls = {})
    {
        Umo_Node* g = nullptr;
        EXPECT_EQ(Umo_Node_create(doc, parent, Umo_Insert_lastChild, 1, &g), 0u);
        held.push_back(g);
        set(g, kw(UmoProp_display, UmoKw_block));
        for (const Decl& d : decls)
            set(g, d);
        return g;
    }
    void set(Umo_Node* g, const Decl& d)
    {
        ASSERT_EQ(Umo_writeLock(doc), 0u);
        Umo_Rule* rule = nullptr;
        EXPECT_EQ(Umo_Group_copyRuleSlot(doc, g, 2, &rule), 0u);
        if (rule == nullptr) {
            EXPECT_EQ(Umo_Rule_create(&rule), 0u);
        }
        Umo_Property p{};
        Umo_Property_setValue(&p, d.id, d.type, d.value);
        int changed = 0;
        EXPECT_EQ(Umo_Rule_setProperty(rule, &p, &changed), 0u);
        EXPECT_EQ(Umo_Group_putRuleSlot(doc, g, 2, rule), 0u);
        Umo_writeUnlock(doc);
    }
    Umo_Node* text(Umo_Node* parent, const std::u16string& s)
    {
        Umo_Node* t = nullptr;
        EXPECT_EQ(Umo_Node_createText(doc, parent, Umo_Insert_lastChild, &t, s.data(),
                                      static_cast<std::uint32_t>(s.size())),
                  0u);
        held.push_back(t);
        return t;
    }
    void layout()
    {
        ASSERT_EQ(Umo_Document_propagateChanges(doc), 0u);
        Umo_readLock(doc);
        ASSERT_EQ(Layout_document(doc), 0u);
        Umo_readUnlock(doc);
    }
    // A paged flow of 3 x 1 inch pages: paragraph p (with a background, in
    // red) on the first page, more paragraphs of the same node's text
    // pushed onto later pages.
    Umo_Node* flow()
    {
        Umo_Node* f = block(root, {Decl{UmoProp_width, UmoType_length, 3 * inch},
                                   Decl{UmoProp_height, UmoType_length, inch}});
        EXPECT_EQ(Umo_Group_setRuleProperty(doc, f, UmoProp_fontFamily, u"DejaVu Sans"), 0u);
        return f;
    }
    int apply(Umo_Node* node, std::uint32_t property)
    {
        Umo_ManagerRequest r{3, 0, node, property};
        return Layout_updateInPlace(doc, &r);
    }
    // The items of node on every page: (class, flags, colour) in order.
    struct Seen {
        const RenderItemClass* cls;
        std::uint32_t skip;
        std::uint32_t colour;
    };
    std::vector<Seen> itemsOf(std::initializer_list<Umo_Node*> nodes)
    {
        std::vector<Seen> out;
        std::int32_t count = 0;
        (void)Umo_PageList_count(doc, &count);
        for (std::int32_t n = 0; n < count; ++n) {
            Umo_PageEntry* entry = nullptr;
            if (Umo_PageList_getAt(&entry, doc, n, 0) != 0)
                continue;
            for (Umo_Page* p = Umo_PageList_pageOf(entry); p != nullptr; p = p->next)
                for (auto* it = static_cast<RenderItem*>(p->kind == 0 ? p->items : nullptr); it != nullptr;
                     it = it->next) {
                    bool mine = false;
                    for (Umo_Node* node : nodes)
                        mine = mine || it->node == node;
                    if (!mine)
                        continue;
                    std::uint32_t c = it->cls == &BoxItem_class
                                          ? static_cast<std::uint32_t>(reinterpret_cast<BoxItem*>(it)->background.value)
                                      : it->cls == &TextItem_class ? reinterpret_cast<TextItem*>(it)->colour
                                                                   : 0;
                    out.push_back({it->cls, it->flags & RenderItem_skip, c});
                }
            Umo_PageList_release(entry, 0);
        }
        return out;
    }
    static bool same(const std::vector<Seen>& a, const std::vector<Seen>& b)
    {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i].cls != b[i].cls || a[i].skip != b[i].skip || a[i].colour != b[i].colour)
                return false;
        return true;
    }
};

TEST_F(StylePatch, PatchedItemsEqualWhatANewPassMakesOnEveryPage)
{
    closeDocument();
    makeDocument(Umo_DocKind_word);  // a paged document
    Umo_Node* f = flow();
    Umo_Node* p = block(f, {colour(UmoProp_backgroundColor, 250, 250, 200), colour(UmoProp_color, 200, 0, 0)});
    std::u16string words;
    for (int i = 0; i < 40; ++i)
        words += u"Many words of text that fill more than one page. ";
    Umo_Node* t = text(p, words);
    layout();
    std::int32_t pages = 0;
    ASSERT_EQ(Umo_PageList_count(doc, &pages), 0);
    ASSERT_GE(pages, 2) << "the paragraph runs over pages";
    struct Change {
        Decl decl;
        std::uint32_t property;
    };
    const Change changes[] = {
        {colour(UmoProp_backgroundColor, 10, 200, 30), UmoProp_backgroundColor},
        {colour(UmoProp_color, 0, 0, 180), UmoProp_color},
        {kw(UmoProp_visibility, UmoKw_hidden), UmoProp_visibility},
        {kw(UmoProp_visibility, UmoKw_visible), UmoProp_visibility},
    };
    for (const Change& c : changes) {
        set(p, c.decl);
        ASSERT_EQ(apply(p, c.property), 1) << c.property;
        std::vector<Seen> patched = itemsOf({p, t});
        ASSERT_FALSE(patched.empty());
        layout();
        std::vector<Seen> fresh = itemsOf({p, t});
        EXPECT_TRUE(same(patched, fresh)) << "property " << c.property;
    }
}

TEST_F(StylePatch, ChangesAPatchCannotFollowAskForAWholePass)
{
    Umo_Node* f = flow();
    Umo_Node* p = block(f, {colour(UmoProp_backgroundColor, 250, 250, 200)});
    text(p, u"Some words");
    Umo_Node* inner = block(p);
    text(inner, u"inside");
    Umo_Node* bare = block(f);  // no background, so no box item
    text(bare, u"plain");
    Umo_Node* quiet = block(f);  // no text at all
    layout();
    // Another property, a node that is not an element, no request.
    EXPECT_EQ(apply(p, UmoProp_fontSize), 0);
    Umo_ManagerRequest other{1, 0, p, UmoProp_color};
    EXPECT_EQ(Layout_updateInPlace(doc, &other), 0);
    EXPECT_EQ(Layout_updateInPlace(doc, nullptr), 0);
    // An element child inherits color and visibility.
    set(p, colour(UmoProp_color, 0, 0, 255));
    EXPECT_EQ(apply(p, UmoProp_color), 0);
    // A background with no box item to carry it needs a box made by a pass.
    set(bare, colour(UmoProp_backgroundColor, 255, 0, 0));
    EXPECT_EQ(apply(bare, UmoProp_backgroundColor), 0);
    // A visibility that is neither hidden, collapse nor visible depends on
    // the parent: refused, never the old hidden bit turned over.
    std::vector<Seen> before = itemsOf({bare});
    EXPECT_EQ(apply(bare, UmoProp_visibility), 0);
    EXPECT_TRUE(same(before, itemsOf({bare})));
    set(bare, kw(UmoProp_visibility, UmoKw_collapse));
    EXPECT_EQ(apply(bare, UmoProp_visibility), 0);
    EXPECT_TRUE(same(before, itemsOf({bare})));
    // A color change of a node without text items patches nothing and is done.
    set(quiet, colour(UmoProp_color, 0, 0, 255));
    EXPECT_EQ(apply(quiet, UmoProp_color), 1);
}

TEST_F(StylePatch, AGradientBackgroundRefusesTheColourPatch)
{
    BoxItem box{};
    box.header.cls = &BoxItem_class;
    box.background = {Paint_gradient, 0};
    LayoutBox* style = nullptr;
    ASSERT_EQ(LayoutBox_createDefault(doc, &style), 0u);
    EXPECT_EQ(Item_patchBackground(&box.header, style, UmoProp_backgroundColor, nullptr), 0);
    box.background = {Paint_solid, 0};
    EXPECT_EQ(Item_patchBackground(&box.header, style, UmoProp_backgroundColor, nullptr), 1);
    TextItem text{};
    text.header.cls = &TextItem_class;
    EXPECT_EQ(Item_patchBackground(&text.header, style, UmoProp_backgroundColor, nullptr), 0);
    // A box takes no colour, but one with a border may draw it in color.
    EXPECT_EQ(Item_patchColour(&box.header, style, UmoProp_color, nullptr), 1);
    box.top = BorderSide{4, 0, inch / 16};
    EXPECT_EQ(Item_patchColour(&box.header, style, UmoProp_color, nullptr), 0);
    LayoutBox_release(style);
}

}  // namespace
