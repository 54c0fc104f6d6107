// The width and height attributes of an input size its control when the
// page is parsed: absolute lengths only, and an image input's size is its
// style as well.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/document/group_attrs.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "forms/form_controls.h"
#include "forms_fixture.h"

namespace formtest {
namespace {

using Size = Forms;

constexpr std::int32_t px(int n) { return (n << 16) / 96; }

TEST_F(Size, WidthAndHeightAttributesSizeTheControl)
{
    struct {
        const char* markup;
        std::int32_t width, height;  // of the control's rectangle; 0: the size without the attributes
    } const k_cases[] = {
        {"<input width=120 height=30>", px(120), px(30)},
        {"<input type=submit value=Go width=\"80px\" height=\"1in\">", px(80), 65536},
        {"<input type=checkbox width=40>", px(40), 0},
        {"<input type=image alt=go width=64 height=48>", px(64), px(48)},
        {"<input width=50% height=2em>", 0, 0},  // shares of sizes not known yet
    };
    Rect plain{};
    {
        std::vector<FormCtl*> controls = load("<input>");
        ASSERT_EQ(controls.size(), 1u);
        ASSERT_EQ(FormCtl_getRect(controls[0], &plain), 0u);
    }
    for (const auto& c : k_cases) {
        SCOPED_TRACE(c.markup);
        TearDown();
        SetUp();
        std::vector<FormCtl*> controls = load(c.markup);
        ASSERT_EQ(controls.size(), 1u);
        Rect r{};
        ASSERT_EQ(FormCtl_getRect(controls[0], &r), 0u);
        if (c.width != 0) {
            EXPECT_EQ(r.x1 - r.x0, c.width);
        } else {
            EXPECT_EQ(r.x1 - r.x0, plain.x1 - plain.x0) << "a percentage is no length";
        }
        if (c.height != 0) {
            EXPECT_EQ(r.y1 - r.y0, c.height);
        } else if (c.width == 0) {
            EXPECT_EQ(r.y1 - r.y0, plain.y1 - plain.y0);
        }
    }
}

// Only an image input carries its size as style; other inputs leave their
// boxes to the control.
TEST_F(Size, OnlyAnImageInputTakesTheSizeAsStyle)
{
    load("<input width=120 height=30><input type=image alt=go width=64 height=48>");
    std::vector<Umo_Node*> inputs;
    std::vector<Umo_Node*> stack{root};
    while (!stack.empty()) {
        Umo_Node* n = stack.back();
        stack.pop_back();
        if (Umo_Node_getType(n) != Umo_Node_group)
            continue;
        if (Umo_Node_isFormControl(n))
            inputs.push_back(n);
        std::vector<Umo_Node*> children;
        for (Umo_Node* k = reinterpret_cast<Umo_GroupNode*>(n)->firstChild; k != nullptr; k = k->next)
            children.push_back(k);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    ASSERT_EQ(inputs.size(), 2u);
    auto width = [](Umo_Node* n) {
        const Umo_GroupExtras* x = reinterpret_cast<Umo_GroupNode*>(n)->extras;
        const Umo_Rule* rule = x != nullptr ? x->ruleSlot[1] : nullptr;
        const Umo_Property* p = rule != nullptr ? Umo_Rule_findProperty(rule, UmoProp_width) : nullptr;
        return p != nullptr ? static_cast<std::int32_t>(p->data0) : -1;
    };
    EXPECT_EQ(width(inputs[0]), -1);
    EXPECT_EQ(width(inputs[1]), px(64));
}

}  // namespace
}  // namespace formtest
