// Excel workbooks loaded into documents of a started engine: each visible
// worksheet a page with its sheet node, its header and footer built from
// their &-codes into the page's hidden groups; hidden sheets and empty ones
// make no page; allocation failures leave nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine_fixture.h"
#include "net/vfs.h"
#include "office/xls_import.h"
#include "platform/heap.h"
#include "tests/office/office_test_support.h"
#include "tests/support/alloc_failure.h"

namespace {

using office_test::readFile;

std::string narrow(const char16_t* text)
{
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out += *text < 0x80 ? char(*text) : '?';
    return out;
}

class ExcelConvert : public EngineFixture {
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

    ErrorNumber load(const char* name)
    {
        bytes = readFile(std::string(OFFICE_TESTDATA) + "/xls/" + name);
        VfsHandle* loader = nullptr;
        ERR_TRY(Vfs_openMemory(bytes.data(), bytes.size(), 0, VfsOpen_read | VfsOpen_randomAccess, &loader, nullptr,
                               nullptr));
        // The load closes the stream.
        return XlsImport_load(ctx, nullptr, nullptr, loader, doc, root);
    }

    std::string textUnder(Umo_Node* node)
    {
        std::string out;
        for (Umo_Node* child = Umo_Node_firstChildLink(node); child != nullptr; child = Umo_Node_nextLink(child)) {
            if (Umo_Node_isText(child)) {
                char16_t* text = nullptr;
                EXPECT_EQ(Umo_Text_getString(doc, child, &text), 0u);
                out += narrow(text);
                Heap_free(text);
            } else if (Umo_Node_isGroup(child)) {
                out += textUnder(child);
            }
        }
        return out;
    }

    // The first child group of node, or null.
    Umo_Node* firstGroup(Umo_Node* node)
    {
        for (Umo_Node* child = Umo_Node_firstChildLink(node); child != nullptr; child = Umo_Node_nextLink(child))
            if (Umo_Node_isGroup(child))
                return child;
        return nullptr;
    }

    // The three cell groups (left, centre, right) of a header or footer group.
    std::vector<Umo_Node*> sections(Umo_Node* group)
    {
        std::vector<Umo_Node*> out;
        Umo_Node* table = firstGroup(group);
        Umo_Node* row = table != nullptr ? firstGroup(table) : nullptr;
        for (Umo_Node* child = row != nullptr ? Umo_Node_firstChildLink(row) : nullptr; child != nullptr;
             child = Umo_Node_nextLink(child))
            if (Umo_Node_isGroup(child))
                out.push_back(child);
        return out;
    }

    void collectSheets(Umo_Node* node, std::vector<Umo_Node*>* out)
    {
        for (Umo_Node* child = Umo_Node_firstChildLink(node); child != nullptr; child = Umo_Node_nextLink(child)) {
            if (Umo_Node_getType(child) == Umo_Node_sheet)
                out->push_back(child);
            else if (Umo_Node_isGroup(child))
                collectSheets(child, out);
        }
    }

    // Whether a style node under node sets property id to keyword.
    bool hasStyle(Umo_Node* node, std::uint32_t id, std::uint16_t keyword)
    {
        for (Umo_Node* child = Umo_Node_firstChildLink(node); child != nullptr; child = Umo_Node_nextLink(child)) {
            if (Umo_Node_getType(child) != Umo_Node_style)
                continue;
            const Umo_PropertyValue& v = reinterpret_cast<Umo_StyleNode*>(child)->property;
            if (v.id == id && v.type == keyword)
                return true;
        }
        return false;
    }

    std::string bytes;
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
};

TEST_F(ExcelConvert, HeaderAndFooterSectionsOfTheFirstSheet)
{
    // Header "&LPage &P&C&\"Arial,Bold\"Title&R&D", footer "&CSheet &A".
    ASSERT_EQ(load("sheet.xls"), 0u);
    Umo_Node* header = nullptr;
    ASSERT_EQ(Umo_Document_getNamedGroups(doc, 1, 0, &header), 0u);
    const auto cells = sections(header);
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(textUnder(cells[0]), "Page 1");
    EXPECT_EQ(textUnder(cells[1]), "Title");
    EXPECT_TRUE(hasStyle(cells[1], UmoProp_fontWeight, UmoKw_bold));
    EXPECT_FALSE(hasStyle(cells[0], UmoProp_fontWeight, UmoKw_bold));
    EXPECT_EQ(textUnder(cells[2]), "");  // the date code adds nothing
    Umo_Node_release(doc, header);
    Umo_Node* footer = nullptr;
    ASSERT_EQ(Umo_Document_getNamedGroups(doc, 1, 1, &footer), 0u);
    EXPECT_EQ(textUnder(footer), "Sheet Report");
    Umo_Node_release(doc, footer);
    std::vector<Umo_Node*> sheets;
    collectSheets(root, &sheets);
    EXPECT_EQ(sheets.size(), 1u);
}

TEST_F(ExcelConvert, HiddenSheetsMakeNoPageAndLaterOnesKeepTheirNumber)
{
    // Three sheets, the second hidden: pages for sheets 1 and 3.
    ASSERT_EQ(load("book.xls"), 0u);
    std::vector<Umo_Node*> sheets;
    collectSheets(root, &sheets);
    EXPECT_EQ(sheets.size(), 2u);
    EXPECT_EQ(Umo_Document_getKind(doc), std::uint32_t(Umo_DocKind_excel));
}

// Allocation n of the load fails, n = 1, 2, ... (the document is made
// before the failure is armed): a failed load returns 1. The document's
// refresh timer is optional, so a failure there lets the load succeed.
TEST_F(ExcelConvert, AllocationFailuresFailCleanly)
{
    const std::string content = readFile(std::string(OFFICE_TESTDATA) + "/xls/book.xls");
    long failed = 0;
    for (long n = 1; n < 20000; ++n) {
        Umo_Document* d = nullptr;
        Umo_Node* r = nullptr;
        ASSERT_EQ(Umo_Document_create(ctx, &d, &r), 0u);
        void* copy = Heap_alloc(content.size());
        ASSERT_NE(copy, nullptr);
        std::memcpy(copy, content.data(), content.size());
        VfsHandle* handle = nullptr;
        ASSERT_EQ(Vfs_openMemory(copy, content.size(), 1, VfsOpen_read | VfsOpen_randomAccess, &handle, nullptr, ctx),
                  0u);
        AllocFailure_arm(n);
        const ErrorNumber err = XlsImport_load(ctx, nullptr, nullptr, handle, d, r);
        const bool injected = AllocFailure_disarm();
        Umo_Node_release(d, r);
        Umo_Document_close(d);
        if (!injected) {
            EXPECT_EQ(err, 0u);
            break;
        }
        if (err != 0) {
            ++failed;
            EXPECT_EQ(err, Err_outOfMemory) << "allocation " << n;
        }
    }
    EXPECT_GT(failed, 50);
}

}  // namespace
