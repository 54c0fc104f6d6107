// A started engine with the bundled fonts for the form-control suites, and
// documents made from HTML text whose controls the tests read.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/document/document.h"
#include "engine/document/node.h"
#include "tests/engine/layout/layout_suite.h"
#include "tests/forms/forms_layer.h"
#include "forms/form_controls.h"
#include "html/html_load.h"
#include "platform/heap.h"

namespace formtest {

// Runs HTML text through the parser and hands tests the form controls it made. The engine context
// is started once per suite and shared, while each test gets its own document and root node. A
// load parses into that root, then walks the tree from there, so a second load in one test would
// collect from the same root again.
class Forms : public ::testing::Test {
protected:
    static void SetUpTestSuite() { suite().start("forms", FormsLayer_start, FormsLayer_stop); }
    static void TearDownTestSuite() { suite().stop(); }
    static layouttest::LayoutSuite& suite()
    {
        static layouttest::LayoutSuite s;
        return s;
    }
    EngineContext* ctx() const { return suite().ctx; }

    void SetUp() override { ASSERT_EQ(Umo_Document_create(ctx(), &document, &root), 0u); }
    void TearDown() override
    {
        // gtest runs TearDown even after a failed assertion in SetUp, so either pointer may still
        // be null. The root's reference goes back while its document is still open.
        if (root != nullptr)
            Umo_Node_release(document, root);
        if (document != nullptr)
            Umo_Document_close(document);
    }

    // Parses html into the document; its controls in document order.
    std::vector<FormCtl*> load(const std::string& html)
    {
        HtmlMemorySource memory{reinterpret_cast<const std::uint8_t*>(html.data()), html.size(), 0, 0, nullptr};
        HtmlSource source = HtmlMemorySource_make(&memory);
        HtmlLoadSettings settings{};
        // ASSERT_EQ needs a void function, so a failed parse is only recorded and the walk still
        // runs.
        EXPECT_EQ(HtmlParser_run(ctx(), &settings, &source, document, root), 0u);
        std::vector<FormCtl*> out;
        collect(root, &out);
        return out;
    }

    static void collect(Umo_Node* node, std::vector<FormCtl*>* out)
    {
        // The type check must precede the casts below, which read group fields.
        if (node == nullptr || Umo_Node_getType(node) != Umo_Node_group)
            return;
        if (Umo_Node_isFormControl(node))
            out->push_back(static_cast<FormCtl*>(reinterpret_cast<Umo_GroupNode*>(node)->object));
        for (Umo_Node* c = reinterpret_cast<Umo_GroupNode*>(node)->firstChild; c != nullptr; c = c->next)
            collect(c, out);
    }

    Umo_Document* document = nullptr;
    Umo_Node* root = nullptr;
};

// UTF-16 text of ASCII, for expectations.
inline std::u16string u16(const char* s)
{
    return std::u16string(s, s + std::char_traits<char>::length(s));
}

// Takes over text and frees it, so the caller must not use the pointer afterwards.
inline std::u16string owned(char16_t* text)
{
    std::u16string s = text != nullptr ? std::u16string(text) : u"(null)";
    Heap_free(text);
    return s;
}

}  // namespace formtest
