// The tables the modules above the document representation register: the
// started engine has them in place, a node's module-owned payload goes to its
// class when the node is freed, and the checking wrappers refuse bad
// registrations and do the stand-in's work for a missing slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/document/module_hooks.h"
#include "engine/document/node.h"
#include "engine/document/stylesheet_list.h"
#include "engine/document/document_internal.h"
#include "engine/layout/layout_box.h"
#include "tests/engine/document/engine_fixture.h"
#include "office/doc_import.h"
#include "platform/heap.h"

namespace {

class ModuleHooksTest : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
    }
    void TearDown() override
    {
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        EngineFixture::TearDown();
    }
    // Removes node (dropping the caller's reference) and frees it as the
    // update pass does.
    void removeAndCollect(Umo_Node* node)
    {
        ASSERT_EQ(Umo_Node_remove(doc, node), 0u);
        Umo_Node* list = nullptr;
        ASSERT_EQ(Umo_Document_collectDiscarded(doc, &list), 0u);
        Umo_Node_destroyList(doc, list);
    }

    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
};

std::vector<void*> g_destroyed;

TEST_F(ModuleHooksTest, LayoutGivesTheBoxOfAnElement)
{
    // Computed afresh through the layout hooks, one reference to the caller.
    Umo_Node* g = nullptr;
    ASSERT_EQ(Umo_Node_create(doc, root, Umo_Insert_lastChild, 1, &g), 0u);
    LayoutBox* box = nullptr;
    EXPECT_EQ(Umo_Node_findLayoutBox(doc, g, &box), 0u);
    EXPECT_NE(box, nullptr);
    LayoutBox_release(box);
    box = reinterpret_cast<LayoutBox*>(1);
    EXPECT_EQ(Umo_Node_findLayoutBox(doc, nullptr, &box), 0u);
    EXPECT_EQ(box, nullptr);
    Umo_Node_release(doc, g);
}

TEST_F(ModuleHooksTest, TheStartedEngineHasEveryModuleRegistered)
{
    EXPECT_NE(ctx->umo->layoutHooks, nullptr);
    EXPECT_NE(ctx->umo->imageHooks, nullptr);
    EXPECT_NE(ctx->umo->scriptHooks, nullptr);
    for (std::uint32_t kind = 0; kind < Umo_Payload_count; ++kind)
        EXPECT_NE(ctx->umo->payloadClasses[kind], nullptr) << kind;
}

TEST_F(ModuleHooksTest, AFreedNodeHandsItsPayloadToTheOwningClass)
{
    // The Word importer's class frees a reference record and the data it owns
    // (the leak checker of the sanitizer builds sees it otherwise).
    auto* record = static_cast<WordReference*>(Heap_calloc(1, sizeof(WordReference)));
    ASSERT_NE(record, nullptr);
    record->data = Heap_alloc(32);
    record->ownsData = 1;
    Umo_Node* reference = nullptr;
    ASSERT_EQ(Umo_Node_createReference(doc, root, Umo_Insert_lastChild, &reference, record, 0, 0), 0u);
    removeAndCollect(reference);

    // A class registered in its place gets the sheet body when the node goes.
    static constexpr Umo_PayloadClass k_recording = {
        .destroy = [](Umo_Document*, void* payload) { g_destroyed.push_back(payload); },
        .release = nullptr,
        .clone = nullptr,
    };
    g_destroyed.clear();
    ASSERT_EQ(Umo_registerPayloadClass(ctx, Umo_Payload_sheet, &k_recording), 0u);
    int body = 0;
    Umo_Node* sheet = nullptr;
    ASSERT_EQ(Umo_Node_createSheet(doc, root, Umo_Insert_lastChild, &sheet, reinterpret_cast<Sheet*>(&body)), 0u);
    EXPECT_TRUE(g_destroyed.empty());
    removeAndCollect(sheet);
    ASSERT_EQ(g_destroyed.size(), 1u);
    EXPECT_EQ(g_destroyed[0], &body);
}

// A destroyed group's layout record goes back to the layout module, in a
// subtree as well as alone; a group that never held one costs it no call.
std::vector<Umo_Node*> g_linksFreed;

TEST_F(ModuleHooksTest, DestroyedGroupsGiveBackTheirLayoutRecords)
{
    static Umo_LayoutHooks layout{};
    layout.freeGroupLink = [](Umo_Document*, Umo_Node* group) {
        g_linksFreed.push_back(group);
        Umo_Node_setLayout(group, nullptr);
    };
    ASSERT_EQ(Umo_registerLayout(ctx, &layout), 0u);
    g_linksFreed.clear();
    int record = 0;
    auto* link = reinterpret_cast<Umo_LayoutLink*>(&record);
    Umo_Node* table = nullptr;
    Umo_Node* cell = nullptr;
    Umo_Node* plain = nullptr;
    ASSERT_EQ(Umo_Node_create(doc, root, Umo_Insert_lastChild, 1, &table), 0u);
    ASSERT_EQ(Umo_Node_create(doc, table, Umo_Insert_lastChild, 2, &cell), 0u);
    ASSERT_EQ(Umo_Node_create(doc, table, Umo_Insert_lastChild, 3, &plain), 0u);
    Umo_Node_setLayout(table, link);
    Umo_Node_setLayout(cell, link);
    Umo_Node_release(doc, cell);
    Umo_Node_release(doc, plain);
    removeAndCollect(table);
    std::sort(g_linksFreed.begin(), g_linksFreed.end());
    std::vector<Umo_Node*> linked{table, cell};
    std::sort(linked.begin(), linked.end());
    EXPECT_EQ(g_linksFreed, linked);
}

TEST_F(ModuleHooksTest, RegistrationIsChecked)
{
    static constexpr Umo_PayloadClass k_empty = {nullptr, nullptr, nullptr};
    EXPECT_EQ(Umo_registerPayloadClass(ctx, Umo_Payload_count, &k_empty), Err_badArgument);
    EXPECT_EQ(Umo_registerPayloadClass(ctx, Umo_Payload_image, nullptr), Err_nullArgument);
    EXPECT_EQ(Umo_registerLayout(nullptr, nullptr), Err_nullArgument);
    EngineContext bare{};
    static constexpr Umo_ScriptHooks k_script = {nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(Umo_registerScript(&bare, &k_script), Err_notFound);
}

TEST_F(ModuleHooksTest, MissingSlotsDoWhatTheStandInDid)
{
    static constexpr Umo_LayoutHooks k_noLayout = {};
    ASSERT_EQ(Umo_registerLayout(ctx, &k_noLayout), 0u);
    EXPECT_EQ(UmoLayout_document(doc), 0u);               // a pass succeeds at once
    EXPECT_EQ(UmoLayout_updateInPlace(doc, nullptr), 0);  // and nothing is patched in place
    UmoLayout_freeRuleIndex(doc, static_cast<RuleIndex*>(Heap_alloc(16)));  // one heap block
    static constexpr Umo_ImageHooks k_noImages = {};
    ASSERT_EQ(Umo_registerImages(ctx, &k_noImages), 0u);
    ImageHandle* handle = reinterpret_cast<ImageHandle*>(&handle);
    EXPECT_EQ(UmoImage_createHandle(doc, root, &handle), 0u);
    EXPECT_EQ(handle, nullptr);
    UmoScript_detachDocument(nullptr, doc);
}

}  // namespace
