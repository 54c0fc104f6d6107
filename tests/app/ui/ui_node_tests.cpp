// The UI node tree: events of visibility and moves, walk orders, references
// and the busy state that puts off a node's death until its callback ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ui/ui_node.h"

namespace {

// An owner that records what happens to it.
struct Owner {
    std::string name;
    std::vector<std::string>* log;
};

void record(UiNode*, void* owner, std::int32_t code)
{
    auto* o = static_cast<Owner*>(owner);
    o->log->push_back(o->name + ":" + std::to_string(code));
}

void recordDeath(void* owner)
{
    auto* o = static_cast<Owner*>(owner);
    o->log->push_back(o->name + ":dead");
}

void visit(void* owner, void* arg)
{
    static_cast<std::vector<std::string>*>(arg)->push_back(static_cast<Owner*>(owner)->name);
}

void visitPost(void* owner, void* arg)
{
    static_cast<std::vector<std::string>*>(arg)->push_back("/" + static_cast<Owner*>(owner)->name);
}

class UiNodeTest : public testing::Test {
protected:
    void SetUp() override { tree = UiTree_create(nullptr); }
    void TearDown() override { UiTree_destroy(tree); }

    // A node under parent (the root when null) whose reference goes to the tree.
    UiNode* add(const char* name, UiNode* parent = nullptr, bool keepRef = false)
    {
        owners.push_back(new Owner{name, &log});
        UiNode* node = UiNode_create(parent != nullptr ? parent : tree->root, owners.back(), recordDeath);
        UiNode_setCallback(node, record);
        if (!keepRef)
            UiNode_dropRef(node);
        return node;
    }
    std::vector<std::string> walk(UiNode* node, std::int32_t mode)
    {
        std::vector<std::string> seen;
        UiTree_walk(tree, node, mode, visit, visitPost, &seen);
        return seen;
    }
    ~UiNodeTest() override
    {
        for (Owner* o : owners)
            delete o;
    }

    UiTree* tree = nullptr;
    std::vector<std::string> log;
    std::vector<Owner*> owners;
};

using Log = std::vector<std::string>;

TEST_F(UiNodeTest, VisibilityCallsTheCallbackOnlyWhenItChanges)
{
    UiNode* n = add("n");
    struct Step {
        std::int32_t flag;
        Log events;
    };
    const Step steps[] = {{0, {"n:1"}}, {0, {}}, {1, {"n:0"}}, {5, {}}, {0, {"n:1"}}};
    for (const Step& s : steps) {
        log.clear();
        UiNode_setVisible(n, s.flag);
        EXPECT_EQ(log, s.events) << "flag " << s.flag;
        std::int32_t visible = -1;
        UiNode_isVisible(n, &visible);
        EXPECT_EQ(visible, s.flag);
    }
    std::int32_t none = -1;
    UiNode_isVisible(nullptr, &none);
    EXPECT_EQ(none, 0);
}

TEST_F(UiNodeTest, MovesSendDetachAttachAndBackEventsAndReorder)
{
    UiNode* p = add("p");
    UiNode* q = add("q");
    UiNode* r = add("r");
    UiNode* loose = add("loose");
    UiNode_unlink(loose);
    struct Step {
        const char* id;
        void (*op)(UiNode* p, UiNode* q, UiNode* r, UiNode* loose, UiNode* root);
        Log events;
        Log order;
    };
    const Step steps[] = {
        {"unlinked node", [](UiNode*, UiNode*, UiNode*, UiNode* l, UiNode*) { UiNode_unlink(l); }, {}, {"p", "q", "r"}},
        {"append loose", [](UiNode*, UiNode*, UiNode*, UiNode* l, UiNode* root) { UiNode_appendChild(l, root); },
         {"loose:4"}, {"p", "q", "r", "loose"}},
        {"to front", [](UiNode* a, UiNode*, UiNode*, UiNode*, UiNode*) { UiNode_bringToFront(a); },
         {"p:3", "p:4"}, {"q", "r", "loose", "p"}},
        {"to back", [](UiNode*, UiNode*, UiNode*, UiNode* l, UiNode*) { UiNode_sendToBack(l); },
         {"loose:3", "loose:2"}, {"loose", "q", "r", "p"}},
        {"move under q", [](UiNode*, UiNode* b, UiNode* c, UiNode*, UiNode*) { UiNode_appendChild(c, b); },
         {"r:3", "r:4"}, {"loose", "q", "r", "p"}},
        {"null parent", [](UiNode* a, UiNode*, UiNode*, UiNode*, UiNode*) { UiNode_appendChild(a, nullptr); }, {},
         {"loose", "q", "r", "p"}},
    };
    for (const Step& s : steps) {
        log.clear();
        s.op(p, q, r, loose, tree->root);
        EXPECT_EQ(log, s.events) << s.id;
        EXPECT_EQ(walk(nullptr, UiWalk_preOrder), s.order) << s.id;
    }
    EXPECT_EQ(UiNode_parent(r), q);
    EXPECT_EQ(UiNode_owner(r), owners[2]);
}

TEST_F(UiNodeTest, WalksVisitInTheirOrderAndSkipHiddenSubtrees)
{
    UiNode* p = add("P");
    UiNode* q = add("Q");
    add("R");
    add("Q1", q);
    UiNode* q2 = add("Q2", q);
    add("Q2a", q2);
    EXPECT_EQ(walk(nullptr, UiWalk_backToFront), (Log{"R", "Q2a", "Q2", "Q1", "Q", "P"}));
    EXPECT_EQ(walk(nullptr, UiWalk_prePost),
              (Log{"P", "/P", "Q", "Q1", "/Q1", "Q2", "Q2a", "/Q2a", "/Q2", "/Q", "R", "/R"}));
    EXPECT_EQ(walk(nullptr, 3), Log{});
    UiNode_setVisible(q2, 0);
    for (std::int32_t mode : {UiWalk_preOrder, UiWalk_backToFront})
        EXPECT_EQ(walk(q, mode).size(), 2u) << "mode " << mode;  // Q and Q1
    // A walk from a node visits that node even when it is hidden, not its
    // hidden children.
    UiNode_setVisible(q, 0);
    EXPECT_EQ(walk(q, UiWalk_preOrder), (Log{"Q", "Q1"}));
    EXPECT_EQ(walk(nullptr, UiWalk_preOrder), (Log{"P", "R"}));
    (void)p;
}

TEST_F(UiNodeTest, AReferencedChildOutlivesItsParentUnlinked)
{
    UiNode* parent = add("parent", nullptr, true);
    UiNode* kept = add("kept", parent, true);
    add("owned", parent);
    log.clear();
    UiNode_release(parent);
    EXPECT_EQ(log, (Log{"parent:3", "kept:3", "owned:3", "owned:dead", "parent:dead"}));
    EXPECT_EQ(UiNode_parent(kept), nullptr);
    EXPECT_EQ(kept->refs, 1);
    // Unlinked, it sends no detach event; the last release kills it.
    log.clear();
    UiNode_unlink(kept);
    UiNode_release(kept);
    EXPECT_EQ(log, (Log{"kept:dead"}));
}

// The pen dispatcher marks a node busy around its callback; a callback that
// releases its own node must not see it freed under it.
struct SelfReleasing {
    UiNode* node;
    bool aliveAfterRelease;
    std::vector<std::string>* log;
};

void releaseSelf(SelfReleasing* s)
{
    UiNode_release(s->node);
    // Still a valid record: the sanitizer build reports a use after free here otherwise.
    s->aliveAfterRelease = s->node->busy == UiNodeBusy_doomed && s->node->parent == nullptr;
}

TEST_F(UiNodeTest, ABusyNodeReleasedInItsOwnCallbackDiesWhenTheCallbackEnds)
{
    UiNode* n = add("n", nullptr, true);
    SelfReleasing s{n, false, &log};
    UiNode_beginBusy(n);
    log.clear();
    releaseSelf(&s);
    EXPECT_TRUE(s.aliveAfterRelease);
    EXPECT_EQ(log, (Log{"n:3"}));
    UiNode_endBusy(n);
    EXPECT_EQ(log, (Log{"n:3", "n:dead"}));

    // A busy state that ends without a release leaves the node alone, and a
    // second begin does not undo a pending death.
    UiNode* m = add("m");
    UiNode_beginBusy(m);
    UiNode_endBusy(m);
    EXPECT_EQ(m->busy, UiNodeBusy_idle);
    EXPECT_EQ(walk(nullptr, UiWalk_preOrder), (Log{"m"}));

    // A busy child of a parent destroyed meanwhile dies at the end of its busy state.
    UiNode* parent = add("parent", nullptr, true);
    UiNode* child = add("child", parent);
    UiNode_beginBusy(child);
    log.clear();
    UiNode_release(parent);
    EXPECT_EQ(log, (Log{"parent:3", "child:3", "parent:dead"}));
    UiNode_beginBusy(child);
    EXPECT_EQ(child->busy, UiNodeBusy_doomed);
    UiNode_endBusy(child);
    EXPECT_EQ(log.back(), "child:dead");
}

TEST(UiNodeNull, EveryFunctionAcceptsNull)
{
    UiNode_appendChild(nullptr, nullptr);
    UiNode_bringToFront(nullptr);
    UiNode_sendToBack(nullptr);
    UiNode_unlink(nullptr);
    UiNode_setVisible(nullptr, 1);
    UiNode_setCallback(nullptr, nullptr);
    UiNode_dropRef(nullptr);
    UiNode_release(nullptr);
    UiNode_beginBusy(nullptr);
    UiNode_endBusy(nullptr);
    UiNode_destroyChain(nullptr);
    UiTree_destroy(nullptr);
    UiTree_appendTopLevel(nullptr, nullptr);
    UiTree_walk(nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(UiNode_parent(nullptr), nullptr);
    EXPECT_EQ(UiNode_owner(nullptr), nullptr);
}

}  // namespace
