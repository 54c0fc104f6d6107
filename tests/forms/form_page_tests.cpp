// Controls made by the HTML importer: one per form element with the values,
// texts and states of its markup; the contents of text areas, options and
// buttons go to their controls; a password's text stays out of the dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/form_classes.h"
#include "forms/form_controls.h"
#include "forms/form_text.h"
#include "forms/form_visual.h"
#include "forms_fixture.h"
#include "html/html_dump.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace formtest {
namespace {

// Loads small pieces of HTML through the fixture and compares the controls that come back with the
// markup. The controls arrive in document order, so a test finds each by its place in the markup,
// and it asserts the count first because a wrong count would make those indexes meaningless. One
// helper turns the document tree into text, which lets a test prove that a string is absent from
// it; the other reads a control's value as a string. The password test goes on to lay out the
// control's text, since the masked characters are read from the finished layout.
class Page : public Forms {
protected:
    std::string dump()
    {
        std::string out;
        // The lambda captures nothing so that it can pass as a plain function pointer; the string
        // reaches it through the data argument, and each piece is appended to it.
        EXPECT_EQ(HtmlDump_write(
                      document, root,
                      [](void* data, const char* line, std::size_t length) {
                          static_cast<std::string*>(data)->append(line, length);
                      },
                      &out),
                  0u);
        return out;
    }
    static std::u16string value(FormCtl* c)
    {
        char16_t* v = nullptr;
        // EXPECT rather than ASSERT: a fatal assertion returns without a value and does not
        // compile in a function that returns one.
        EXPECT_EQ(FormCtl_getValue(c, &v), 0u);
        return owned(v);
    }
};

TEST_F(Page, EveryFormElementGetsAControlWithItsMarkup)
{
    std::vector<FormCtl*> c = load(
        "<form><input name=user value='Ada' size=12 maxlength=30 readonly>"
        "<input type=checkbox name=c checked><input type=RADIO name=r value=v>"
        "<input type=weird name=w value=odd>"
        "<button name=b>  Go   on </button>"
        "<select name=s size=3 multiple><option value=1>  One\n  item </option><optgroup><option selected>Two"
        "</select>"
        "<textarea name=t rows=4 cols=30>\nfirst\nsecond &amp; last</textarea></form>");
    // Five controls before the select, the select, its two options and the text area make nine;
    // the form and the optgroup get none.
    ASSERT_EQ(c.size(), 9u);
    FormCtl* user = c[0];
    EXPECT_EQ(user->type, FormType_text);
    EXPECT_EQ(value(user), u"Ada");
    EXPECT_EQ(std::u16string(user->name), u"user");
    EXPECT_EQ(user->flags & FormCtlFlag_input, 0u) << "read-only takes no input";
    auto* field = static_cast<FormTextFieldData*>(FormCtl_instanceOf(user, FormClass_textField));
    EXPECT_EQ(field->columns, 12);
    EXPECT_EQ(field->maxLength, 30u);
    EXPECT_EQ(field->editable, 0u);
    EXPECT_NE(user->flags & FormCtlFlag_placed, 0u);
    EXPECT_NE(user->flags & FormCtlFlag_realised, 0u);

    int on = 0;
    EXPECT_EQ(c[1]->type, FormType_checkbox);
    ASSERT_EQ(FormCtl_isChecked(c[1], &on), 0u);
    EXPECT_EQ(on, 1);
    // The markup gives this box no value, so it answers with the default "on".
    EXPECT_EQ(value(c[1]), u"on");
    EXPECT_EQ(c[2]->type, FormType_radio) << "the type is read without regard to case";
    EXPECT_EQ(value(c[2]), u"v");
    // An unknown type falls back to a text field and keeps its value.
    EXPECT_EQ(c[3]->type, FormType_text);
    EXPECT_EQ(value(c[3]), u"odd");

    EXPECT_EQ(c[4]->type, FormType_buttonSubmit);
    // Outer spaces go but the inner run of three stays, unlike an option's text below, where a run
    // with a line break becomes one space.
    EXPECT_EQ(std::u16string(c[4]->label), u"Go   on");

    FormCtl* select = c[5];
    EXPECT_EQ(select->type, FormType_select);
    EXPECT_EQ(FormCtl_getMultiple(select), 1);
    EXPECT_EQ(FormCtl_getVisibleRows(select), 3u);
    std::uint32_t count = 0;
    ASSERT_EQ(FormCtl_getOptionCount(select, &count), 0u);
    EXPECT_EQ(count, 2u) << "an option inside an optgroup belongs to the list";
    char16_t* text = nullptr;
    ASSERT_EQ(FormCtl_getOptionText(c[6], &text), 0u);
    EXPECT_EQ(owned(text), u"One item");
    EXPECT_EQ(value(c[6]), u"1");
    FormCtl* selected = nullptr;
    // The index counts selected options only: 0 gives c[7], although c[6] comes first in the list.
    ASSERT_EQ(FormCtl_getSelectedOption(select, 0, &selected), 0u);
    EXPECT_EQ(selected, c[7]);

    FormCtl* area = c[8];
    EXPECT_EQ(area->type, FormType_textarea);
    // The line break right after the start tag is dropped, the one between the lines is kept, and
    // the entity is decoded.
    EXPECT_EQ(value(area), u"first\nsecond & last");
    field = static_cast<FormTextFieldData*>(FormCtl_instanceOf(area, FormClass_textField));
    EXPECT_EQ(field->rows, 4);
    EXPECT_EQ(field->columns, 30);
    EXPECT_NE(FormText_of(field->text)->multiLine, 0u);

    const std::string tree = dump();
    EXPECT_EQ(tree.find("second"), std::string::npos) << "the text area's text is its control's";
    EXPECT_EQ(tree.find("One"), std::string::npos) << "option texts are their controls'";
}

TEST_F(Page, APasswordNeverReachesTheDumpOrTheScreenText)
{
    std::vector<FormCtl*> c = load("<p>Login <input type=password name=pw value=hunter2 maxlength=20></p>");
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0]->type, FormType_password);
    EXPECT_EQ(value(c[0]), u"hunter2") << "the control submits the real text";
    const std::string tree = dump();
    // Shows that the dump has the page's text, so the missing password below means something.
    EXPECT_NE(tree.find("Login"), std::string::npos);
    EXPECT_EQ(tree.find("hunter2"), std::string::npos);
    FormVisual* v = FormCtl_textVisual(c[0]);
    ASSERT_NE(v, nullptr);
    FormTextStyle s{};
    ASSERT_EQ(FormCtl_getDefaultFont(ctx(), &s.font), 0u);
    s.size = 10 << 16;
    // Lengths are in 65536ths of an inch: two inches by a quarter, wide enough for the seven
    // characters to stay on one line.
    const Rect r{0, 0, 0x20000, 0x4000};
    FormVisual_setRect(v, &r);
    ASSERT_EQ(FormText_layout(v, &s), 0u);
    FormText* t = FormText_of(v);
    ASSERT_EQ(t->layout->lineCount, 1);
    // One star for each of the seven characters of the value.
    EXPECT_EQ(std::u16string(t->layout->first->text), u"*******");
}

TEST_F(Page, AHiddenInputTakesNoRoomButIsSubmitted)
{
    std::vector<FormCtl*> c = load("<input type=hidden name=h value=secret-token>");
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0]->flags & (FormCtlFlag_shown | FormCtlFlag_input), 0u);
    // Must stay set, as a disabled control is left out of a form's fields.
    EXPECT_NE(c[0]->flags & FormCtlFlag_enabled, 0u);
    EXPECT_TRUE(FormCtl_isHidden(c[0]));
    EXPECT_EQ(value(c[0]), u"secret-token");
}

TEST_F(Page, AButtonsLabelTakesTheTextOfElementsInsideIt)
{
    std::vector<FormCtl*> c = load("<button><b>Bold</b> and <i>more <u>inside</u></i></button><button>plain</button>");
    ASSERT_EQ(c.size(), 2u);
    // The spaces around "and" come from the text between the elements, and the nested element's
    // text joins in its place.
    EXPECT_EQ(std::u16string(c[0]->label), u"Bold and more inside");
    EXPECT_EQ(std::u16string(c[1]->label), u"plain");
}

}  // namespace
}  // namespace formtest
