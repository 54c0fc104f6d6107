// The widgets' behaviour played through the input delivery: the toggle
// items' state machines, the scroll bar, the select list and the text field,
// each as a sequence of pointer, key and focus steps giving states and the
// notifications, document events and notices the controls report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/form_classes.h"
#include "forms/form_controls.h"
#include "forms/form_text.h"
#include "forms/form_visual.h"
#include "forms/form_widgets.h"
#include "forms_fixture.h"
#include "image/image_manager.h"
#include "platform/heap.h"

namespace formtest {
namespace {

// Lengths here are 16.16 fixed-point inches, so 0x10000 is one inch and 3 * k_inch / 96 = 2048 is
// three pixels at 96 dpi. Y grows upwards: rect.y1 is the top edge of a control and rect.y0 its
// bottom.
constexpr std::int32_t k_inch = 0x10000;

// Keeps the low byte of each UTF-16 unit, which is enough for the ASCII text the reports carry.
// The text must end in a zero unit and must not be null; record checks for null before calling.
std::string narrow(const char16_t* text)
{
    std::string out;
    for (; *text != 0; ++text)
        out += static_cast<char>(*text);
    return out;
}

// Ties the tests together: page loads markup and fills controls, play and key send input, and
// record, installed as the context's observer, turns each report into a short string in reports. A
// string begins with the control's index in controls, so "1 click" means controls[1]. Tests clear
// reports between phases and compare the whole list, which checks the order of reports and the
// absence of extra ones.
class Widgets : public Forms {
protected:
    void SetUp() override
    {
        Forms::SetUp();
        // The observer holds a raw pointer to this fixture, so TearDown has to detach it before
        // the fixture goes away.
        FormCtl_setObserver(ctx(), record, this);
    }
    void TearDown() override
    {
        // Detached before the focus is dropped, so that the reports of this last blur do not reach
        // record.
        FormCtl_setObserver(ctx(), nullptr, nullptr);
        (void)FormInput_focus(ctx(), nullptr);
        Forms::TearDown();
    }

    // Loads markup and lays out every top-level control at 9 points.
    std::vector<FormCtl*> page(const std::string& html)
    {
        // The index into the returned vector is what the tests and the report strings use. A
        // select comes directly before its options, so row i of a select at c[0] is c[i + 1].
        controls = load(html);
        // Controls with a parent, such as options, are left to the parent's layout. Laying them
        // out here would break the count of laid-out rows in the test with ten thousand options.
        for (FormCtl* c : controls)
            if (c->parent == nullptr)
                layout(c, nullptr);
        // Drops whatever loading and layout reported, so a test sees just the reports of its own
        // steps.
        reports.clear();
        return controls;
    }
    // With a null box the control chooses its own size; otherwise it gets the given rectangle. A
    // failed ASSERT here, as in play and key, returns from the helper alone, and the calling test
    // runs on.
    void layout(FormCtl* c, const Rect* box)
    {
        FormLayoutRequest request{};
        ASSERT_EQ(FormCtl_getDefaultFont(ctx(), &request.style.font), 0u);
        // The size is in 16.16 points.
        request.style.size = 9 << 16;
        request.autoSize = box == nullptr ? 1 : 0;
        if (box != nullptr)
            request.rect = *box;
        ASSERT_EQ(FormCtl_layout(ctx(), c, &request), 0u);
    }

    // A static function, since the observer is a plain function pointer; the fixture comes back
    // through data. A control missing from controls is named "part" if it has a parent, as with a
    // scroll bar inside a select, and "?" otherwise.
    static void record(void* data, const FormReport* r)
    {
        auto* self = static_cast<Widgets*>(data);
        std::string who = "?";
        for (std::size_t i = 0; i < self->controls.size(); ++i)
            if (self->controls[i] == r->control)
                who = std::to_string(i);
        if (who == "?" && r->control->parent != nullptr)
            who = "part";
        switch (r->what) {
        // Code 2 carries a number in value, the scroll position, giving "part notify 2 11". Code 4
        // may carry a pointer to UTF-16 text there, giving "0 notify 4 at 3,5"; a zero value means
        // no text and adds nothing.
        case FormReport_notify:
            self->reports.push_back(
                who + " notify " + std::to_string(r->code) + (r->code == 2 ? " " + std::to_string(r->value) : "") +
                (r->code == 4 && r->value != 0 ? " at " + narrow(reinterpret_cast<const char16_t*>(r->value)) : ""));
            break;
        // Category 3 is tested first, whatever the code. Outside it code 20 reads as a click, and
        // any other code reads as "select", so a new kind of event would also show up under that
        // word.
        case FormReport_event:
            self->reports.push_back(who + (r->category == 3 ? " change" : r->code == 20 ? " click" : " select"));
            break;
        default:
            self->reports.push_back(who + " notice " + std::to_string(r->code) + " flags " + std::to_string(r->value) +
                                    " max " + std::to_string(r->extra));
            break;
        }
    }

    // Steps: "f" focus, "b" blur (focus elsewhere), "d"/"u"/"m" pointer
    // down, up, move at the point, "c" a click (down and up).
    void play(FormCtl* c, const std::string& steps, std::int32_t x, std::int32_t y)
    {
        // The point is in the same coordinates as the controls' rects, and each pointer step of
        // one call uses the same point. A drag therefore takes several calls, with "d", "m" and
        // "u" at different places.
        for (char s : steps) {
            switch (s) {
            case 'f': ASSERT_EQ(FormInput_focus(ctx(), c), 0u); break;
            case 'b': ASSERT_EQ(FormInput_focus(ctx(), nullptr), 0u); break;
            case 'd': ASSERT_EQ(FormInput_pointer(c, FormEvent_pointerDown, x, y), 0u); break;
            case 'm': ASSERT_EQ(FormInput_pointer(c, FormEvent_pointerMove, x, y), 0u); break;
            case 'u': ASSERT_EQ(FormInput_pointer(c, FormEvent_pointerUp, x, y), 0u); break;
            case 'c':
                ASSERT_EQ(FormInput_pointer(c, FormEvent_pointerDown, x, y), 0u);
                ASSERT_EQ(FormInput_pointer(c, FormEvent_pointerUp, x, y), 0u);
                break;
            default: FAIL() << "step " << s;
            }
        }
    }
    // The centre is worked out from the rect as it is at the call, so the control must be laid out
    // first. Focus and blur steps ignore the point.
    void centre(FormCtl* c, const std::string& steps)
    {
        play(c, steps, (c->rect.x0 + c->rect.x1) / 2, (c->rect.y0 + c->rect.y1) / 2);
    }
    // Sends a key-down without text. Low codes act as editing or movement keys, while letters are
    // passed as their character codes.
    void key(FormCtl* c, std::uint32_t code) { ASSERT_EQ(FormInput_key(c, FormEvent_keyDown, code, nullptr), 0u); }
    void type(FormCtl* c, const char* text)
    {
        // The cast to unsigned char keeps a byte above 127 from turning into a huge code through
        // sign extension. Each byte is one key, so this suits ASCII text.
        for (const char* p = text; *p != 0; ++p)
            key(c, static_cast<unsigned char>(*p));
    }
    static std::u16string text(FormCtl* c)
    {
        char16_t* v = nullptr;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and would not compile
        // in a function that returns a string.
        EXPECT_EQ(FormCtl_getValue(c, &v), 0u);
        return owned(v);
    }
    // The low four bits hold the look. In these tests 1 is the plain look, 2 the focused one, 4
    // checked or pressed, and 8 the look in which a toggle ignores input. Higher bits carry other
    // state and are masked off.
    static std::uint32_t visual(FormCtl* c) { return Toggle_getState(c) & 15; }
    // Serves a textarea as well as an input, since both keep their data under the text field
    // class.
    static FormTextFieldData* field(FormCtl* c)
    {
        return static_cast<FormTextFieldData*>(FormCtl_instanceOf(c, FormClass_textField));
    }
    static FormSelectData* list(FormCtl* c)
    {
        return static_cast<FormSelectData*>(FormCtl_instanceOf(c, FormClass_select));
    }

    std::vector<FormCtl*> controls;
    std::vector<std::string> reports;
};

using Reports = std::vector<std::string>;

// ---- Toggle items ----

struct ToggleCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    const char* markup;
    // Letters as understood by play, sent to the centre of the first control.
    const char* steps;
    std::uint32_t state;  // visual state afterwards
    // The exact list in order; an empty one demands that nothing was reported.
    Reports reports;
};

// Derives from Widgets, so each row of the table runs with a fresh fixture and its own page.
class ToggleTable : public Widgets, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(ToggleTable, StepsGiveStatesAndReports)
{
    const ToggleCase& k = GetParam();
    std::vector<FormCtl*> c = page(k.markup);
    // Stops before c[0] is read from an empty vector if the markup gave no control.
    ASSERT_FALSE(c.empty());
    centre(c[0], k.steps);
    EXPECT_EQ(visual(c[0]), k.state);
    EXPECT_EQ(reports, k.reports);
}

// The order inside each list matters. A check box sends notify 0 before its click because it
// checks on the way down, while a radio sends its click first and checks afterwards. The lambda at
// the end names each case after its row instead of a number.
INSTANTIATE_TEST_SUITE_P(
    Table, ToggleTable,
    ::testing::Values(
        // A check box gains the focused look, checks on the way down (and
        // says so at once), and posts a click on the way up.
        ToggleCase{"checkBoxChecks", "<input type=checkbox name=a>", "c", 4, {"0 notify 0", "0 click"}},
        // Unchecking shows the unchecked look on the way down without a
        // notification; the click then activates and posts a change.
        ToggleCase{"checkBoxUnchecks",
                   "<input type=checkbox name=a checked>",
                   "c",
                   2,
                   {"0 click", "0 notify 4", "0 change"}},
        ToggleCase{"checkBoxBlurredAfterUncheck", "<input type=checkbox checked>", "cb", 1,
                   {"0 click", "0 notify 4", "0 change"}},
        ToggleCase{"checkBoxStaysCheckedOnBlur", "<input type=checkbox>", "cb", 4, {"0 notify 0", "0 click"}},
        ToggleCase{"disabledCheckBox", "<input type=checkbox disabled>", "c", 1, {}},
        // A push button is pressed while the pointer is down; coming up it
        // posts a click, which activates it.
        // Coming up from the pressed look tells unchecked.
        ToggleCase{"buttonClicks", "<input type=submit value=Go>", "c", 1,
                   {"0 notify 0", "0 notify 1", "0 click", "0 notify 4"}},
        ToggleCase{"buttonHeld", "<input type=button value=Go>", "d", 4, {"0 notify 0"}},
        ToggleCase{"buttonFocusedLook", "<input type=reset>", "f", 2, {}},
        ToggleCase{"radioChecks", "<input type=radio name=r>", "c", 4, {"0 click", "0 notify 0", "0 notify 4", "0 change"}}),
    [](const ::testing::TestParamInfo<ToggleCase>& testCase) { return std::string(testCase.param.name); });

TEST_F(Widgets, ADisabledToggleIgnoresEveryEvent)
{
    std::vector<FormCtl*> c = page("<input type=checkbox><input type=submit><input type=radio name=r>");
    for (FormCtl* t : c) {
        // Replaces the four look bits with 8 and keeps bits 4 to 15. The reports are not cleared
        // afterwards, so the final check also shows that this call reports nothing.
        FormToggle_setState(t, (Toggle_getState(t) & 0xFFF0u) | 8, 0);
        centre(t, "fcb");
        EXPECT_EQ(visual(t), 8u);
    }
    EXPECT_EQ(reports, Reports{});
}

// A picture button draws its picture and tells where it was clicked, in
// 96-dpi pixels from its top-left corner.
TEST_F(Widgets, APictureButtonTellsTheClickPoint)
{
    const std::string src = std::string("file://root") + NIMBO_RESOURCES_DIR + "/image/placeholder.png";
    std::vector<FormCtl*> c = page("<input type=image name=go alt=Go src='" + src + "'>");
    auto* b = static_cast<FormButtonData*>(FormCtl_instanceOf(c[0], FormClass_pushButton));
    // The picture visual is dereferenced further down, so a missing one must end the test here.
    ASSERT_NE(b->pictureVisual, nullptr);
    EXPECT_EQ(FormCtl_ownRecord(c[0])->templates, b->pictureVisual) << "the picture replaces the shapes";
    EXPECT_EQ(std::u16string(c[0]->label), u"Go");
    auto* image = static_cast<FormImageRecord*>(FormVisual_getContentData(b->pictureVisual));
    // The picture's size is known only once its information has loaded. The layout done by page
    // may have come too early, hence the second layout below.
    ASSERT_EQ(Image_waitForInfo(image->image, 1), 0u);
    layout(c[0], nullptr);
    std::int32_t w = 0, h = 0, dpi = 0;
    ASSERT_EQ(Image_layoutInfo(image->image, &w, &h, &dpi), 0u);
    // Pixels divided by dpi give inches: 96 pixels at 96 dpi make 0x10000. A picture without a
    // usable dpi counts as 96.
    EXPECT_EQ(c[0]->rect.x1 - c[0]->rect.x0, (w << 16) / (dpi < 1 ? 96 : dpi)) << "as wide as its picture";
    reports.clear();
    // A pixel is about 683 units, so the extra 100 lands inside a pixel rather than on its edge: x
    // = 2148 gives 3, and 3513 below the top edge gives 5. The x is not offset by rect.x0, so the
    // button's left edge has to be at 0.
    play(c[0], "c", 3 * k_inch / 96 + 100, c[0]->rect.y1 - 5 * k_inch / 96 - 100);
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[3], "0 notify 4 at 3,5");
}

TEST_F(Widgets, ARadioUnchecksTheCheckedRadioOfItsGroupOnly)
{
    // c[0] to c[2] are in the first form and c[3] in the second; c[3] shares the name r but not
    // the group.
    std::vector<FormCtl*> c = page(
        "<form><input type=radio name=r checked><input type=radio name=r><input type=radio name=q checked></form>"
        "<form><input type=radio name=r checked></form>");
    centre(c[1], "c");
    EXPECT_EQ(visual(c[0]), 1u) << "the group's old choice";
    EXPECT_EQ(visual(c[1]), 4u);
    EXPECT_EQ(visual(c[2]), 4u) << "another name";
    EXPECT_EQ(visual(c[3]), 4u) << "another form";
    // The radio that lost the choice reports nothing, so no entry begins with 0.
    EXPECT_EQ(reports, (Reports{"1 click", "1 notify 0", "1 notify 4", "1 change"}));
}

TEST_F(Widgets, TheLooksFollowTheStateThroughTheShapeMasks)
{
    std::vector<FormCtl*> c = page("<input type=checkbox><input type=button value=x>");
    // The check mark (the last row, mask 4) is drawn only when checked.
    FormCtlClass* own = FormCtl_ownRecord(c[0]);
    // The shape rows form a linked list, and its end is where the check mark sits.
    FormVisual* mark = own->templates;
    while (mark->next != nullptr)
        mark = mark->next;
    EXPECT_EQ(mark->stateMask, 4u);
    EXPECT_EQ(c[0]->rect.x1 - c[0]->rect.x0, 0x238E) << "a check box is 0.139 in square";
    // An arrow button gets one more row: a black triangle in every state.
    FormCtl* arrow = nullptr;
    // A part made by hand is not in controls, so the test has to destroy it itself, here while its
    // parent is still alive.
    ASSERT_EQ(FormPart_create(c[1], FormClass_pushButton, &arrow), 0u);
    Toggle_setHasLabel(arrow, 0);
    ASSERT_EQ(PushButton_setArrow(arrow, 4), 0u);
    ASSERT_EQ(FormCtl_realise(arrow), 0u);
    int rows = 0;
    FormVisual* last = nullptr;
    for (FormVisual* v = FormCtl_ownRecord(arrow)->templates; v != nullptr; v = v->next, ++rows)
        last = v;
    // Nine rows of the ordinary button shape and the triangle.
    EXPECT_EQ(rows, 10);
    // 15 is 1 + 2 + 4 + 8, the masks of all four looks.
    EXPECT_EQ(last->stateMask, 15u);
    EXPECT_EQ(FormCtl_textVisual(arrow), nullptr) << "no label";
    FormPart_destroy(arrow);
}

// ---- Scroll bar ----

TEST_F(Widgets, TheScrollBarSizesItsButtonsAndThumbByItsShape)
{
    // The button serves just as a parent for the bar.
    std::vector<FormCtl*> c = page("<input type=button value=x>");
    FormCtl* bar = nullptr;
    ASSERT_EQ(FormPart_create(c[0], FormClass_scrollBar, &bar), 0u);
    ASSERT_EQ(FormCtl_realise(bar), 0u);
    FormScrollBarData* d = ScrollBar_of(bar);
    const Rect tall{0, 0, k_inch / 5, k_inch};
    layout(bar, &tall);
    // The arrow buttons are square as long as there is room: a bar 0.2 in wide and 1 in tall has
    // two of 0.2 in, with 0.6 in left for the track.
    EXPECT_EQ(d->decButton->rect.y1 - d->decButton->rect.y0, k_inch / 5);
    EXPECT_EQ(d->decButton->rect.y1, k_inch) << "the decrease arrow at the top";
    EXPECT_EQ(d->incButton->rect.y0, 0);
    EXPECT_EQ(d->thumbShown, 1u);
    const Rect shortBar{0, 0, k_inch / 5, k_inch / 2};
    layout(bar, &shortBar);
    // Two square buttons would leave 0.1 in of the 0.5 in bar, too little for a thumb. The thumb
    // goes, and the buttons share the length, 0.25 in each.
    EXPECT_EQ(d->decButton->rect.y1 - d->decButton->rect.y0, k_inch / 4);
    EXPECT_EQ(d->thumbShown, 0u);
    FormPart_destroy(bar);
}

TEST_F(Widgets, ScrollBarPositionsStayInTheirRange)
{
    std::vector<FormCtl*> c = page("<select size=4>" + std::string(20 * 1, ' ') +
                                   "<option>0<option>1<option>2<option>3<option>4<option>5<option>6<option>7"
                                   "<option>8<option>9<option>10<option>11</select>");
    FormCtl* select = c[0];
    FormCtl* bar = list(select)->vScroll;
    ASSERT_NE(bar, nullptr);
    FormScrollBarData* d = ScrollBar_of(bar);
    // Positions are row indexes, so twelve options give 0 to 11. A page is the four visible rows
    // less one, which keeps one old row in sight.
    EXPECT_EQ(d->maximum, 11);
    EXPECT_EQ(d->pageStep, 3);
    // The stored position is clamped (a position past the maximum would
    // scroll the rows past the list and the thumb past its track).
    ASSERT_EQ(ScrollBar_setPosition(bar, 1000), 0u);
    EXPECT_EQ(d->position, 11);
    ASSERT_EQ(ScrollBar_setPosition(bar, -5), 0u);
    EXPECT_EQ(d->position, 0);
    reports.clear();
    ASSERT_EQ(ScrollBar_setPosition(bar, 11), 0u);
    // The second argument 0 asks for a step of one line; 1 asks for a page.
    ASSERT_EQ(ScrollBar_increase(bar, 0), 0u);
    EXPECT_EQ(d->position, 11) << "at the maximum";
    EXPECT_EQ(reports, (Reports{"part notify 2 11", "part notify 2 11"})) << "still reported";
    // The maximum puts the thumb at the low end of the track, so its bottom edge is the one that
    // could leave it.
    EXPECT_GE(d->thumb->rect.y0, d->track.y0) << "the thumb stays on its track";
}

TEST_F(Widgets, TheScrollBarPagesStepsAndDragsItsThumb)
{
    std::vector<FormCtl*> c = page(
        "<select size=4><option>0<option>1<option>2<option>3<option>4<option>5<option>6<option>7"
        "<option>8<option>9<option>10<option>11</select>");
    FormCtl* select = c[0];
    FormCtl* bar = list(select)->vScroll;
    FormScrollBarData* d = ScrollBar_of(bar);
    // Copied before any input. The pointer steps go to the select, which passes them on to the
    // part under the point.
    const Rect inc = d->incButton->rect, dec = d->decButton->rect;
    // The down arrow moves a line on the way down; the list follows.
    play(select, "c", (inc.x0 + inc.x1) / 2, (inc.y0 + inc.y1) / 2);
    EXPECT_EQ(d->position, 1);
    EXPECT_EQ(Select_getTopRow(select), 1u);
    EXPECT_EQ(Toggle_getState(d->incButton) & 15, 1u) << "released";
    play(select, "c", (dec.x0 + dec.x1) / 2, (dec.y0 + dec.y1) / 2);
    EXPECT_EQ(d->position, 0);
    // A press on the track below the thumb pages down, without a drag.
    const Rect thumb = d->thumb->rect;
    // Smaller y is lower, so 200 units under y0 lies on the track beneath the thumb.
    play(select, "d", (thumb.x0 + thumb.x1) / 2, thumb.y0 - 200);
    EXPECT_EQ(d->position, 3);
    EXPECT_EQ(d->dragging, 0u);
    play(select, "u", (thumb.x0 + thumb.x1) / 2, thumb.y0 - 200);
    // Dragging the thumb to the bottom of the track: the maximum.
    const Rect t2 = d->thumb->rect;
    const std::int32_t cx = (t2.x0 + t2.x1) / 2, cy = (t2.y0 + t2.y1) / 2;
    play(select, "d", cx, cy);
    EXPECT_EQ(d->dragging, 1u);
    EXPECT_EQ(Toggle_getState(d->thumb) & 15, 4u) << "pressed look";
    // 1000 units are about 0.015 in, inside the dead zone of 0.025 in (1638 units).
    play(select, "m", cx, cy - 1000);
    EXPECT_EQ(d->position, 3) << "within 0.025 in of the centre nothing moves";
    play(select, "m", cx, d->track.y0);
    EXPECT_EQ(d->position, 11);
    // The bar can bring the last row to the top, leaving one row in the window. Moving the current
    // row behaves differently: with twelve rows it stops at top row 8.
    EXPECT_EQ(Select_getTopRow(select), 11u);
    play(select, "u", cx, d->track.y0);
    EXPECT_EQ(d->dragging, 0u);
    EXPECT_EQ(Toggle_getState(d->thumb) & 15, 1u);
}

// ---- Select list ----

std::string options(int n, int selected = -1)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += std::string("<option") + (i == selected ? " selected" : "") + ">Row " + std::to_string(i);
    return s;
}

TEST_F(Widgets, TheCurrentRowBringsItsWindowIntoView)
{
    std::vector<FormCtl*> c = page("<select size=4>" + options(12) + "</select>");
    FormCtl* select = c[0];
    // Row 10 becomes the lowest of four visible rows, so the top is 10 - 3 = 7.
    ASSERT_EQ(Select_setCurrentRow(select, 10), 0u);
    EXPECT_EQ(Select_getTopRow(select), 7u) << "rows 7 to 10 show";
    for (std::uint32_t i = 0; i < 12; ++i) {
        FormCtl* option = nullptr;
        ASSERT_EQ(Select_optionAt(select, i, &option), 0u);
        // The shown flag is set for the rows of the window and cleared for the others, which makes
        // it a way to see the window.
        EXPECT_EQ((option->flags & FormCtlFlag_shown) != 0, i >= 7 && i <= 10) << i;
    }
    // Removing an option puts the current row back at 0 and keeps the last
    // page full.
    ASSERT_EQ(Select_setCurrentRow(select, 11), 0u);
    EXPECT_EQ(Select_getTopRow(select), 8u);
    ASSERT_EQ(FormCtl_removeOption(select, 5), 0u);
    EXPECT_EQ(Select_getCurrentRow(select), 0u);
    EXPECT_EQ(Select_getTopRow(select), 0u);
    std::int32_t position = -1;
    ASSERT_EQ(ScrollBar_getPosition(list(select)->vScroll, &position), 0u);
    EXPECT_EQ(position, 0);
    // Eleven options are left, so the last position is 10.
    EXPECT_EQ(ScrollBar_of(list(select)->vScroll)->maximum, 10);
}

TEST_F(Widgets, ASingleSelectTellsOnlyTheChosenOption)
{
    std::vector<FormCtl*> c = page("<select size=3>" + options(3, 0) + "</select>");
    FormCtl* select = c[0];
    FormCtl* second = c[2];
    centre(second, "");  // nothing
    reports.clear();
    const Rect r = second->rect;
    // The press alone makes the choice, without waiting for the release.
    play(select, "d", (r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
    EXPECT_EQ(visual(c[1]), 1u);
    EXPECT_EQ(visual(second), 4u);
    EXPECT_EQ(Select_getCurrentRow(select), 1u);
    EXPECT_EQ(reports, (Reports{"2 notify 0"})) << "the old choice loses it quietly";
    // The blur after the row moved: change, then click.
    play(select, "ub", 0, 0);
    EXPECT_EQ(reports, (Reports{"2 notify 0", "0 change", "0 click"}));
    reports.clear();
    centre(select, "fb");
    EXPECT_EQ(reports, (Reports{"0 click"})) << "no move, no change";
}

TEST_F(Widgets, KeysMoveTheCurrentRowAndToggleInAMultipleSelect)
{
    std::vector<FormCtl*> c = page("<select multiple size=2>" + options(4, 1) + "</select>");
    FormCtl* select = c[0];
    EXPECT_EQ(Select_getCurrentRow(select), 1u) << "the selected option is current";
    // Key 4 goes down a row, from 1 to 2 to 3, and the third press stays at 3. With two visible
    // rows the top is then 2.
    key(select, 4);
    key(select, 4);
    key(select, 4);
    EXPECT_EQ(Select_getCurrentRow(select), 3u) << "not past the last";
    EXPECT_EQ(Select_getTopRow(select), 2u);
    // Moving the current row selects nothing in a multiple select. Key 1 selects the current row 3
    // (c[4]) and key 2 clears it, while row 1 (c[2]) stays selected throughout.
    key(select, 1);
    EXPECT_EQ(visual(c[4]), 4u);
    EXPECT_EQ(visual(c[2]), 4u) << "others kept";
    key(select, 2);
    EXPECT_EQ(visual(c[4]), 1u) << "toggled off";
    // More presses than rows above, to show that moving up stops at 0.
    for (int i = 0; i < 5; ++i)
        key(select, 3);
    EXPECT_EQ(Select_getCurrentRow(select), 0u);
    reports.clear();
    // A key-press event, unlike the key-down that key sends, so it is called directly.
    ASSERT_EQ(FormInput_key(select, FormEvent_keyPress, 9, nullptr), 0u);
    EXPECT_EQ(reports, (Reports{"0 notice 4 flags 0 max 0"})) << "the application's select dialog";
}

TEST_F(Widgets, ResettingASelectRestoresItsDefaultsAndShowsTheFirst)
{
    std::vector<FormCtl*> c = page("<select size=3 multiple>" + options(8, 6) + "</select>");
    FormCtl* select = c[0];
    // Moves up from default row 6 to row 5 and selects that too, so the reset has a selection to
    // undo. Selecting index 0 then scrolls to the top, so the reset has to scroll back as well.
    key(select, 3);
    key(select, 1);
    ASSERT_EQ(FormCtl_selectIndex(select, 0), 0u);
    EXPECT_EQ(Select_getTopRow(select), 0u);
    ASSERT_EQ(Select_resetToDefaults(select), 0u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(visual(c[static_cast<std::size_t>(i + 1)]), i == 6 ? 4u : 1u) << i;
    // With three visible rows, default row 6 gives the top row 6 - 2 = 4.
    EXPECT_EQ(Select_getTopRow(select), 4u) << "the default row is the last of the window";
}

TEST_F(Widgets, AnEmptySelectIsAsWideAsTheLetterW)
{
    // The second select is c[3], after the first select and its two empty options.
    std::vector<FormCtl*> c = page("<select><option><option></select><select><option>W</select>");
    EXPECT_EQ(c[0]->rect.x1 - c[0]->rect.x0, c[3]->rect.x1 - c[3]->rect.x0);
    EXPECT_EQ(c[0]->rect.y1 - c[0]->rect.y0, c[3]->rect.y1 - c[3]->rect.y0);
    // A lower bound of about 0.19 in, without which two selects of no width would pass as equal.
    EXPECT_GT(c[0]->rect.x1 - c[0]->rect.x0, 12378);
}

// A list of 10,000 options opens (is laid out) and scrolls through every
// row without laying out or drawing more than its window each step: the
// rows touched stay a window's worth, so the work is linear.
TEST_F(Widgets, TenThousandOptionsOpenAndScrollInBoundedWork)
{
    constexpr int n = 10000;
    std::vector<FormCtl*> c = page("<select size=8>" + options(n, 5000) + "</select>");
    ASSERT_EQ(c.size(), static_cast<std::size_t>(n + 1));
    FormCtl* select = c[0];
    std::uint32_t count = 0;
    ASSERT_EQ(FormCtl_getOptionCount(select, &count), 0u);
    EXPECT_EQ(count, static_cast<std::uint32_t>(n));
    EXPECT_EQ(Select_getCurrentRow(select), 5000u);
    // Row 5000 is the last of eight visible rows: 5000 - 7 = 4993.
    EXPECT_EQ(Select_getTopRow(select), 4993u);
    // Counts over the options alone, from index 1, since c[0] is the select.
    auto laidOut = [&] {
        int k = 0;
        for (int i = 1; i <= n; ++i)
            k += (c[static_cast<std::size_t>(i)]->flags & FormCtlFlag_laidOut) != 0 ? 1 : 0;
        return k;
    };
    EXPECT_EQ(laidOut(), 8) << "only the window is laid out when the list opens";
    // Every row once, by key.
    ASSERT_EQ(Select_setCurrentRow(select, 0), 0u);
    // Row 9999 is reached after n - 1 presses; the last press tries to go past the end and stays
    // there.
    for (int i = 0; i < n; ++i)
        key(select, 4);
    EXPECT_EQ(Select_getCurrentRow(select), static_cast<std::uint32_t>(n - 1));
    EXPECT_EQ(Select_getTopRow(select), static_cast<std::uint32_t>(n - 8));
    int shown = 0;
    for (int i = 1; i <= n; ++i)
        shown += (c[static_cast<std::size_t>(i)]->flags & FormCtlFlag_shown) != 0 ? 1 : 0;
    EXPECT_EQ(shown, 8);
    // Paging back to the top by the bar.
    FormCtl* bar = list(select)->vScroll;
    // A page is 7 rows, one less than the window. From top row 9992 it takes 1428 pages to reach
    // 0, and the loop does 1429, so the last one also checks the stop at 0.
    for (int i = 0; i < n / 7 + 1; ++i)
        ASSERT_EQ(ScrollBar_decrease(bar, 1), 0u);
    EXPECT_EQ(Select_getTopRow(select), 0u);
    // The rows laid out and shown above bound the work; its time is no
    // measure (a sanitizer build on a busy machine takes minutes).
}

// ---- Text field and area ----

TEST_F(Widgets, TypingStopsAtTheMaximumLengthAndPostsChanges)
{
    std::vector<FormCtl*> c = page("<input name=a maxlength=5>");
    FormCtl* f = c[0];
    centre(f, "f");
    EXPECT_EQ(reports, (Reports{"0 notice 0 flags 0 max 5"}));
    reports.clear();
    // Five letters fit and report a change each; the sixth is refused silently.
    type(f, "abcdef");
    EXPECT_EQ(text(f), u"abcde");
    EXPECT_EQ(reports.size(), 5u) << "no change for the refused sixth";
    reports.clear();
    key(f, 6);
    EXPECT_EQ(text(f), u"abcd");
    EXPECT_EQ(reports, (Reports{"0 change"}));
    // Key 7 puts the caret at the start, so X goes before the rest and fills the field to its
    // limit of five again.
    key(f, 7);
    type(f, "X");
    EXPECT_EQ(text(f), u"Xabcd");
    // Key 8 goes to the end, key 1 steps back between c and d, and key 5 removes the d after the
    // caret.
    key(f, 8);
    key(f, 1);
    key(f, 5);
    EXPECT_EQ(text(f), u"Xabc") << "delete forward at the caret";
}

TEST_F(Widgets, AReadOnlyFieldOnlyMovesItsCaret)
{
    std::vector<FormCtl*> c = page("<input value=fixed readonly>");
    FormCtl* f = c[0];
    FormVisual* v = FormCtl_textVisual(f);
    EXPECT_EQ(FormText_getSelectionEnd(v), 5u) << "the caret at the end";
    // Keys 1 and 3 each step back one place, 5 to 4 to 3; key 2 steps forward to 4.
    key(f, 1);
    key(f, 3);
    EXPECT_EQ(FormText_getSelectionEnd(v), 3u);
    key(f, 2);
    EXPECT_EQ(FormText_getSelectionEnd(v), 4u);
    // Both deleting keys, the jump to the start, Enter and a letter. None may change the text or
    // report anything, and Enter does not activate the field as it does in an editable one.
    for (std::uint32_t k : {5u, 6u, 7u, 9u, 65u})
        key(f, k);
    const std::u16string typed = u"whole";
    // Text that comes with a key-up replaces the whole value of an editable control, so the
    // read-only check has to cover this path too.
    ASSERT_EQ(FormInput_key(f, FormEvent_keyUp, 0, typed.c_str()), 0u);
    EXPECT_EQ(text(f), u"fixed");
    EXPECT_EQ(FormText_getSelectionEnd(v), 4u) << "home is not a caret key";
    EXPECT_EQ(reports, Reports{});
}

TEST_F(Widgets, EnterActivatesAFieldAndBreaksALineInAnArea)
{
    std::vector<FormCtl*> c = page("<input value=one><textarea rows=3 cols=10>two</textarea>");
    key(c[0], 9);
    EXPECT_EQ(text(c[0]), u"one");
    EXPECT_EQ(reports, (Reports{"0 notice 1 flags 0 max 0", "0 notify 4"}));
    reports.clear();
    // Puts the caret after "two", so the line break and the x land at the end. Moving the caret
    // posts nothing, which leaves one change for each of the two edits.
    key(c[1], 8);
    key(c[1], 9);
    type(c[1], "x");
    EXPECT_EQ(text(c[1]), u"two\nx");
    EXPECT_EQ(reports, (Reports{"1 change", "1 change"}));
}

TEST_F(Widgets, DraggingSelectsBetweenTheAnchorAndThePointer)
{
    std::vector<FormCtl*> c = page("<input value='abcdefghij' size=30>");
    FormCtl* f = c[0];
    FormVisual* v = FormCtl_textVisual(f);
    RectPoint top{}, bottom{};
    // Asks the layout where the caret stands before letters 6 and 2 instead of assuming letter
    // widths, so the test does not depend on the font.
    ASSERT_EQ(FormText_caretPosition(v, 6, &top, &bottom, 0), 0u);
    const std::int32_t x6 = top.x, y = (f->rect.y0 + f->rect.y1) / 2;
    ASSERT_EQ(FormText_caretPosition(v, 2, &top, &bottom, 0), 0u);
    const std::int32_t x2 = top.x;
    play(f, "d", x6, y);
    EXPECT_EQ(FormText_getSelectionStart(v), 6u);
    // Dragging backwards past the anchor still gives a start that is not above the end: 2 and 6.
    play(f, "m", x2, y);
    EXPECT_EQ(FormText_getSelectionStart(v), 2u);
    EXPECT_EQ(FormText_getSelectionEnd(v), 6u);
    reports.clear();
    play(f, "u", x2, y);
    EXPECT_EQ(reports, (Reports{"0 select"}));
    // A click without a drag selects nothing and posts nothing.
    reports.clear();
    play(f, "c", x2, y);
    EXPECT_EQ(reports, Reports{});
}

TEST_F(Widgets, FocusNoticesCarryTheInputFlagsAndTheTextEntryReplacesTheText)
{
    std::vector<FormCtl*> c = page("<input type=password maxlength=8><textarea>a</textarea>");
    centre(c[0], "f");
    centre(c[1], "f");
    // Moving the focus closes the old field with notice 1 before the new one opens with notice 0.
    // The flags are 1 for the password and 4 for the area, and max is 0 where no length is set.
    EXPECT_EQ(reports, (Reports{"0 notice 0 flags 1 max 8", "0 notice 1 flags 1 max 8", "1 notice 0 flags 4 max 0"}));
    const std::u16string entry = u"from the device";
    ASSERT_EQ(FormInput_key(c[1], FormEvent_keyUp, 0, entry.c_str()), 0u);
    EXPECT_EQ(text(c[1]), entry);
    EXPECT_EQ(FormText_getSelectionEnd(FormCtl_textVisual(c[1])), entry.size()) << "the caret at the end";
}

TEST_F(Widgets, ASmallFieldIsStillThreeLettersWideAndACrampedAreaHidesItsBar)
{
    std::vector<FormCtl*> c = page("<input size=2><input size=3><textarea rows=2 cols=8>x</textarea>");
    // A size of 2 is widened to that of 3. Comparing right edges compares widths as long as both
    // fields start at the same x.
    EXPECT_EQ(c[0]->rect.x1, c[1]->rect.x1);
    FormCtl* area = c[2];
    FormCtl* bar = field(area)->vScroll;
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->rect.x1 - bar->rect.x0, FormScrollBar_width);
    // 0x1000 is a sixteenth of an inch on each side.
    const Rect tiny{0, 0, 0x1000, 0x1000};
    layout(area, &tiny);
    EXPECT_EQ(bar->rect.x1 - bar->rect.x0, 0) << "a cramped area's bar has no width";
}

TEST_F(Widgets, AnAreaScrollsWithItsBarAndTheBarFollowsTheCaret)
{
    std::vector<FormCtl*> c = page("<textarea rows=2 cols=10>1\n2\n3\n4\n5\n6</textarea>");
    FormCtl* area = c[0];
    FormText* t = FormText_of(FormCtl_textVisual(area));
    FormCtl* bar = field(area)->vScroll;
    // Scroll positions in an area are line indexes, so the maximum is the last line.
    EXPECT_EQ(ScrollBar_of(bar)->maximum, t->layout->lineCount - 1);
    // Moves the caret to the end, which scrolls the text; the bar must then take over the first
    // visible line.
    key(area, 8);
    std::int32_t position = 0;
    ASSERT_EQ(ScrollBar_getPosition(bar, &position), 0u);
    EXPECT_EQ(position, t->layout->firstLine);
    // Rules out the case where nothing scrolled and both values agree at 0.
    EXPECT_GT(position, 0);
    reports.clear();
    // The other direction: setting the bar moves the text. The bar reports as "part", and the area
    // posts a click of its own after it.
    ASSERT_EQ(ScrollBar_setPosition(bar, 0), 0u);
    EXPECT_EQ(t->layout->firstLine, 0u);
    EXPECT_EQ(reports, (Reports{"part notify 2 0", "0 click"}));
}

}  // namespace
}  // namespace formtest
