// Form-control objects: the class registry and chains, creation by HTML
// kind, children and destruction, rectangles, values, checked state, the
// successful-control rule, event delivery, visuals and the list module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/form_classes.h"
#include "forms/form_controls.h"
#include "forms/form_list.h"
#include "forms/form_text.h"
#include "forms/form_visual.h"
#include "forms_fixture.h"
#include "graphics/path.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace formtest {
namespace {

// A control made and freed by the test.
struct Made {
    // Stays null until a create call fills it in.
    FormCtl* control = nullptr;
    // Runs also when an assertion leaves the test early. If creation failed, it passes null, and
    // the result is dropped because a destructor has no way to end the test.
    ~Made() { (void)FormCtl_destroy(control); }
};

// Lists the class ids from the head of the control's chain, its most specific class, down to the
// root: a check box gives 14, 11, 10. A control without class data gives an empty list.
std::vector<std::uint32_t> chainOf(const FormCtl* control)
{
    std::vector<std::uint32_t> ids;
    for (FormListNode* n = control->classData != nullptr ? control->classData->head : nullptr; n != nullptr;
         n = n->next)
        ids.push_back(static_cast<FormCtlClass*>(n->value)->ownId);
    return ids;
}

class Controls : public Forms {};

TEST_F(Controls, RegisteringAClassTwiceKeepsTheFirst)
{
    FormCtlModule* m = ctx()->formControls;
    // Taken before the attempt, so that the refused registration can be shown to add no entry.
    const std::uint32_t before = FormList_count(m->classes);
    auto* r = static_cast<FormCtlClass*>(Heap_calloc(1, sizeof(FormCtlClass)));
    // The rival record names a different base from the real check box class, which lets the check
    // below tell which of the two was kept.
    r->baseId = FormClass_root;
    EXPECT_EQ(FormCtl_registerClass(ctx(), FormClass_checkBox, r), Err_slotTaken);
    EXPECT_EQ(FormList_count(m->classes), before);
    FormCtlClass* kept = nullptr;
    ASSERT_EQ(FormCtl_findClassData(m->classes, FormClass_checkBox, &kept), 0u);
    EXPECT_NE(kept, r);
    EXPECT_EQ(kept->baseId, FormClass_toggle);
    // A refused record is not taken over by the registry and remains the caller's to free.
    Heap_free(r);
}

// What one input type must look like right after creation. Null for the label or value attribute
// means the control has none.
struct InputCase {
    const char* name;
    std::uint16_t type;
    // Class ids, most specific first; each chain in the table ends in the root, 10.
    std::vector<std::uint32_t> chain;
    std::uint32_t flags;  // of 0x700
    const char16_t* label;
    const char16_t* valueAttribute;
};

// A hidden input has only the root class and one of the three flag bits. The check box alone
// starts with a value attribute, and type 7 stands for a number with no kind of its own.
const InputCase k_inputs[] = {
    {"text", FormType_text, {16, 10}, 0x700, nullptr, nullptr},
    {"password", FormType_password, {16, 10}, 0x700, nullptr, nullptr},
    {"checkbox", FormType_checkbox, {14, 11, 10}, 0x700, nullptr, u"on"},
    {"radio", FormType_radio, {13, 11, 10}, 0x700, nullptr, nullptr},
    {"submit", FormType_submit, {12, 11, 10}, 0x700, u"submit", nullptr},
    {"reset", FormType_reset, {12, 11, 10}, 0x700, u"reset", nullptr},
    {"file", FormType_file, {12, 11, 10}, 0x700, nullptr, nullptr},
    {"hidden", FormType_hidden, {10}, 0x200, nullptr, nullptr},
    {"image", FormType_image, {12, 11, 10}, 0x700, nullptr, nullptr},
    {"button", FormType_button, {12, 11, 10}, 0x700, u"button", nullptr},
    {"unknown", 7, {16, 10}, 0x700, nullptr, nullptr},
};

class Input : public Forms, public ::testing::WithParamInterface<InputCase> {};

// Creates each kind without markup and checks its class chain, flags and default texts before it
// is realised, then that realising it succeeds and sets its flag.
TEST_P(Input, MakesItsClassChain)
{
    const InputCase& c = GetParam();
    Made made;
    ASSERT_EQ(FormCtl_createInput(&made.control, c.type, document), 0u);
    FormCtl* f = made.control;
    EXPECT_EQ(chainOf(f), c.chain);
    // The mask selects the three bits the table states plus the constructed flag; other flags may
    // have any value.
    EXPECT_EQ(f->flags & 0x701, c.flags | FormCtlFlag_constructed);
    // The label belongs to the control, so owned() is given a duplicate. Null is compared as the
    // text "(null)", which keeps a missing label apart from an empty one.
    EXPECT_EQ(owned(f->label != nullptr ? UStr_dup(f->label) : nullptr), c.label != nullptr ? c.label : u"(null)");
    const char16_t* v = FormCtl_getValueAttribute(f);
    EXPECT_EQ(std::u16string(v != nullptr ? v : u"(null)"), c.valueAttribute != nullptr ? c.valueAttribute : u"(null)");
    if (c.type == 7) {
        EXPECT_EQ(f->type, FormType_text) << "an unknown kind is a text field";
    }
    if (c.type == FormType_password) {
        // Password and text fields have the same class chain, 16 then 10; the mask character on
        // the visual tells them apart.
        EXPECT_EQ(FormText_of(FormCtl_textVisual(f))->maskChar, u'*');
    }
    ASSERT_EQ(FormCtl_realise(f), 0u);
    EXPECT_NE(f->flags & FormCtlFlag_realised, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, Input, ::testing::ValuesIn(k_inputs),
                         [](const ::testing::TestParamInfo<InputCase>& i) { return std::string(i.param.name); });

TEST_F(Controls, ACheckBoxWithoutAValueSubmitsOn)
{
    Made made;
    ASSERT_EQ(FormCtl_createInput(&made.control, FormType_checkbox, document), 0u);
    (void)FormCtl_setType(made.control, FormType_checkbox);
    // The attribute is borrowed from the control and is duplicated before owned() takes it, unlike
    // the result of FormCtl_getValue below, which is passed on directly.
    EXPECT_EQ(owned(FormCtl_getValueAttribute(made.control) ? UStr_dup(FormCtl_getValueAttribute(made.control)) : nullptr),
              u"on");
    char16_t* value = nullptr;
    ASSERT_EQ(FormCtl_getValue(made.control, &value), 0u);
    EXPECT_EQ(owned(value), u"on");
}

TEST_F(Controls, ARectangleOfAControlNotShownIsOneByOneAtItsOrigin)
{
    Made made;
    ASSERT_EQ(FormCtl_createInput(&made.control, FormType_hidden, document), 0u);
    const Rect r{100, 200, 5000, 6000};
    // The full rectangle is set, yet while the shown flag is clear the reported one is 1 by 1: x1
    // is 100 + 1 and y1 is 200 + 1.
    FormCtl_setRect(made.control, &r);
    Rect got;
    ASSERT_EQ(FormCtl_getRect(made.control, &got), 0u);
    EXPECT_EQ(got.x0, 100);
    EXPECT_EQ(got.y0, 200);
    EXPECT_EQ(got.x1, 101);
    EXPECT_EQ(got.y1, 201);
    // The flag is set by hand, so that the next query reports the stored rectangle without the
    // control being laid out.
    made.control->flags |= FormCtlFlag_shown;
    // Left and right are both 100. Only the width is raised to 1, giving x1 = 101; the height
    // stays as set.
    const Rect flat{100, 200, 100, 6000};
    FormCtl_setRect(made.control, &flat);
    ASSERT_EQ(FormCtl_getRect(made.control, &got), 0u);
    EXPECT_EQ(got.x1, 101) << "a zero width becomes 1";
    EXPECT_EQ(got.y1, 6000);
    // The width is measured from the left edge, so x1 becomes 100 + 300 = 400.
    ASSERT_EQ(FormCtl_setWidth(made.control, 300), 0u);
    EXPECT_EQ(made.control->rect.x1, 400);
}

TEST_F(Controls, AControlCannotBeItsOwnChild)
{
    Made made;
    ASSERT_EQ(FormCtl_createSelect(&made.control, document), 0u);
    // A control that was its own child would make the tree circular. The refusal uses the same
    // number as a null argument, and the list of children must stay empty.
    EXPECT_EQ(FormCtl_addChild(made.control, made.control), Err_formNull);
    EXPECT_EQ(FormList_count(made.control->children), 0u);
}

TEST_F(Controls, DestroyingASelectListLeavesOptionsBoundElsewhereAliveAndDetached)
{
    std::vector<FormCtl*> controls =
        load("<select name=s><option>one<option value=2 selected>two</select>");
    // The controls come in document order, the list first and then its two options, and the
    // pointers below rely on that.
    ASSERT_EQ(controls.size(), 3u);
    FormCtl* select = controls[0];
    FormCtl* one = controls[1];
    FormCtl* two = controls[2];
    EXPECT_EQ(one->parent, select);
    EXPECT_EQ(FormList_count(select->children), 2u);
    // An option made by hand on no element of its own goes with its list.
    FormCtl* loose = nullptr;
    ASSERT_EQ(FormCtl_createOption(&loose, document), 0u);
    // The loose option is deliberately not held in a Made: it is destroyed with its list, and a
    // Made would destroy it a second time.
    ASSERT_EQ(FormCtl_appendOption(select, loose), 0u);
    // The element lets go of the control before the test destroys it, under
    // the tree's write lock: the document's event task reads the element's
    // control (its flags) under the read lock.
    Umo_Node* selectElement = select->element;
    ASSERT_EQ(Umo_writeLock(document), 0u);
    // The element is fetched from the control beforehand, while the control still exists. Clearing
    // its object pointer keeps it from referring to a control that is about to be freed.
    reinterpret_cast<Umo_GroupNode*>(selectElement)->object = nullptr;
    Umo_writeUnlock(document);
    ASSERT_EQ(FormCtl_destroy(select), 0u);
    // The surviving options must not keep a pointer to the destroyed list.
    EXPECT_EQ(one->parent, nullptr);
    EXPECT_EQ(two->parent, nullptr);
    char16_t* text = nullptr;
    // Reading the text and the value attribute shows that the option is still usable, not merely
    // present in memory.
    ASSERT_EQ(FormCtl_getOptionText(two, &text), 0u);
    EXPECT_EQ(owned(text), u"two");
    EXPECT_EQ(owned(FormCtl_getValueAttribute(two) ? UStr_dup(FormCtl_getValueAttribute(two)) : nullptr), u"2");
}

// ---- Values ----

TEST_F(Controls, SettingAValueChangesWhatEachKindShows)
{
    Made submit, field, check;
    ASSERT_EQ(FormCtl_createInput(&submit.control, FormType_submit, document), 0u);
    (void)FormCtl_setType(submit.control, FormType_submit);
    // The length counts characters without the terminator: "Send it" has 7. On a submit button the
    // value is also the label.
    ASSERT_EQ(FormCtl_setValue(submit.control, u"Send it", 7), 0u);
    EXPECT_EQ(std::u16string(submit.control->label), u"Send it");
    // Reused for each query below. Every string is handed to owned() before the next call
    // overwrites the pointer.
    char16_t* value = nullptr;
    ASSERT_EQ(FormCtl_getValue(submit.control, &value), 0u);
    EXPECT_EQ(owned(value), u"Send it");

    ASSERT_EQ(FormCtl_createInput(&field.control, FormType_text, document), 0u);
    (void)FormCtl_setType(field.control, FormType_text);
    ASSERT_EQ(FormCtl_setValue(field.control, u"typed", 5), 0u);
    ASSERT_EQ(FormCtl_getValue(field.control, &value), 0u);
    EXPECT_EQ(owned(value), u"typed");
    // A text field also keeps the value set on it in currentValue, besides what its text shows.
    EXPECT_EQ(std::u16string(field.control->currentValue), u"typed");
    // Null clears the stored value, so currentValue becomes null, while FormCtl_getValue still
    // answers with an empty string.
    ASSERT_EQ(FormCtl_setValue(field.control, nullptr, 0), 0u);
    ASSERT_EQ(FormCtl_getValue(field.control, &value), 0u);
    EXPECT_EQ(owned(value), u"") << "a null value empties the text";
    EXPECT_EQ(field.control->currentValue, nullptr);

    // The control in this variable is a reset button. Asking for its value succeeds but gives
    // null, which differs from the empty string of a cleared text field.
    ASSERT_EQ(FormCtl_createInput(&check.control, FormType_reset, document), 0u);
    (void)FormCtl_setType(check.control, FormType_reset);
    ASSERT_EQ(FormCtl_getValue(check.control, &value), 0u);
    EXPECT_EQ(value, nullptr) << "a reset button has no value";
}

TEST_F(Controls, CheckedStateKeepsTheDefaultAndTheSecondLook)
{
    Made made;
    ASSERT_EQ(FormCtl_createInput(&made.control, FormType_radio, document), 0u);
    FormCtl* c = made.control;
    // The checked state is stored with the toggle class, which a radio button has in its chain, so
    // its data is looked up by that class.
    auto* t = static_cast<FormToggleData*>(FormCtl_instanceOf(c, FormClass_toggle));
    ASSERT_NE(t, nullptr);
    // Setting the initial state changes both the current and the default one; FormCtl_setChecked
    // below changes only the current one.
    ASSERT_EQ(FormCtl_initChecked(c, 1), 0u);
    int on = 0, byDefault = 0;
    ASSERT_EQ(FormCtl_isChecked(c, &on), 0u);
    ASSERT_EQ(FormCtl_isDefaultChecked(c, &byDefault), 0u);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(byDefault, 1);
    EXPECT_NE(c->flags & FormCtlFlag_lookChecked, 0u);
    ASSERT_EQ(FormCtl_setChecked(c, 0), 0u);
    // 17 is 16 + 1: the low four bits hold the look, 1 for plain, and the bit worth 16 records
    // checked by default.
    EXPECT_EQ(t->state & 0xFFFF, 17u) << "plain, still checked by default";
    EXPECT_NE(c->flags & FormCtlFlag_lookPlain, 0u);
    EXPECT_EQ(c->flags & FormCtlFlag_lookChecked, 0u);
    // Only the low four bits are replaced, so the default bit survives the direct write.
    t->state = (t->state & ~15u) | 2;  // the second look
    ASSERT_EQ(FormCtl_setChecked(c, 0), 0u);
    // Unchecking does not always return to look 1: a control already in look 2 stays there.
    EXPECT_EQ(t->state & 15, 2u) << "unchecking in the second look keeps it";
    ASSERT_EQ(FormCtl_initChecked(c, 0), 0u);
    ASSERT_EQ(FormCtl_isDefaultChecked(c, &byDefault), 0u);
    EXPECT_EQ(byDefault, 0);
    Made field;
    ASSERT_EQ(FormCtl_createInput(&field.control, FormType_text, document), 0u);
    // The call succeeds on a control without toggle data and has no effect.
    ASSERT_EQ(FormCtl_setChecked(field.control, 1), 0u);
    ASSERT_EQ(FormCtl_isChecked(field.control, &on), 0u);
    EXPECT_EQ(on, 0) << "a text field has no checked state";
}

// ---- Successful controls ----

struct SuccessCase {
    const char* name;
    const char* markup;
    std::vector<int> successful;  // one per control in document order
};

// Options count as controls of their own, so a list with two options has three answers. The
// options answer 0 in each row, even when selected; the list answers for them.
const SuccessCase k_success[] = {
    {"textFields", "<input name=a value=x><input type=password name=b><textarea name=c>t</textarea>", {1, 1, 1}},
    {"disabledField", "<input name=a disabled>", {0}},
    {"hiddenInput", "<input type=hidden name=h value=1>", {1}},
    {"checkBoxes", "<input type=checkbox name=a checked><input type=checkbox name=b>", {1, 0}},
    {"radios", "<input type=radio name=r value=1><input type=radio name=r value=2 checked>", {0, 1}},
    {"buttonsNotPressed", "<input type=submit><input type=reset><input type=button value=b><button>go</button>",
     {0, 0, 0, 0}},
    {"fileAndImage", "<input type=file name=f><input type=image name=i>", {0, 0}},
    {"selectWithSelection", "<select name=s><option>a<option selected>b</select>", {1, 0, 0}},
    // A single-choice list chooses its first option until a selected one
    // comes; a multiple list may choose none.
    {"selectWithoutSelection", "<select name=s><option>a<option>b</select>", {1, 0, 0}},
    {"multipleWithoutSelection", "<select name=s multiple><option>a<option>b</select>", {0, 0, 0}},
    {"disabledCheckedBox", "<input type=checkbox name=a checked disabled>", {0}},
};

class Success : public Forms, public ::testing::WithParamInterface<SuccessCase> {};

// Loads the markup of a row and asks each control whether it would be submitted.
TEST_P(Success, FollowsTheKindAndState)
{
    const SuccessCase& c = GetParam();
    std::vector<FormCtl*> controls = load(c.markup);
    // Must hold before the loop, since it indexes the expected answers by control.
    ASSERT_EQ(controls.size(), c.successful.size());
    for (std::size_t i = 0; i < controls.size(); ++i) {
        // Starts at -1, which is neither valid answer, so a call that stores nothing is noticed.
        int answer = -1;
        ASSERT_EQ(FormCtl_isSuccessful(controls[i], &answer), 0u);
        EXPECT_EQ(answer, c.successful[i]) << "control " << i << " of type " << controls[i]->type;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Success, ::testing::ValuesIn(k_success),
                         [](const ::testing::TestParamInfo<SuccessCase>& i) { return std::string(i.param.name); });

TEST_F(Controls, APressedSubmitButtonIsSuccessful)
{
    std::vector<FormCtl*> controls = load("<input type=submit name=go value=Go>");
    ASSERT_EQ(controls.size(), 1u);
    // The table above expects 0 for a submit button that is not pressed, so the state is set
    // before the question is asked.
    FormToggle_setState(controls[0], 4, 1);
    int answer = 0;
    ASSERT_EQ(FormCtl_isSuccessful(controls[0], &answer), 0u);
    EXPECT_EQ(answer, 1);
}

// ---- Events ----

struct EventLog {
    // One entry per handler call, naming the class and the event kind, so that both the order and
    // the absence of calls can be compared.
    std::vector<std::string> calls;
    int handledBy = 0;  // 1: the list handles, 2: the option handles
};
// The handlers receive no pointer of the test's own, so they find the log here. It must be set
// before an event is dispatched and cleared before the log goes out of scope.
EventLog* g_log = nullptr;

// Stands in for the list's handler. It records the event and claims it only when the log says so;
// otherwise the dispatch goes on to the option.
ErrorNumber listEvent(FormCtlClass*, FormCtlEvent* event, int* handled)
{
    g_log->calls.push_back("list " + std::to_string(event->kind));
    *handled = g_log->handledBy == 1 ? 1 : 0;
    return Err_none;
}

// Stands in for the option's handler and always claims the event, which ends the dispatch before
// the option's built-in class.
ErrorNumber optionEvent(FormCtlClass*, FormCtlEvent* event, int* handled)
{
    g_log->calls.push_back("option " + std::to_string(event->kind));
    *handled = 1;
    return Err_none;
}

TEST_F(Controls, AnOptionDelegatesItsEventsToItsListFirst)
{
    std::vector<FormCtl*> controls = load("<select><option>a</select>");
    ASSERT_EQ(controls.size(), 2u);
    FormCtl* list = controls[0];
    FormCtl* option = controls[1];
    ASSERT_EQ(FormCtl_getDelegateToParent(option), 1u);
    FormCtlClass* over = nullptr;
    // The new class goes to the head of this list's chain, with the former head as its base: 18,
    // 10 becomes 2, 18, 10. Its handler is therefore asked before the built-in one.
    ASSERT_EQ(FormCtl_addOverrideClass(list, &over), 0u);
    EXPECT_EQ(over->baseId, FormClass_select);
    EXPECT_EQ(chainOf(list), (std::vector<std::uint32_t>{2, 18, 10}));
    over->event = listEvent;
    // The variable now refers to the option's override. The list's record stays in the list's
    // chain with the handler set above.
    ASSERT_EQ(FormCtl_addOverrideClass(option, &over), 0u);
    over->event = optionEvent;
    EventLog log;
    g_log = &log;
    FormCtlEvent event{};
    event.target = option;
    // A double click: the list's own class does not take it.
    event.kind = FormCtlEvent_kindOfCode(21);
    // Event codes and kinds are numbered separately: code 21 is kind 13, the number that appears
    // in the logged strings.
    ASSERT_EQ(event.kind, FormEvent_doubleClick);
    ASSERT_EQ(FormCtl_dispatchEvent(&event), 0u);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"list 13", "option 13"}));
    log.calls.clear();
    // Once the list claims the event, the option must not see it at all.
    log.handledBy = 1;
    ASSERT_EQ(FormCtl_dispatchEvent(&event), 0u);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"list 13"}));
    // The log is a local of this test, so the global pointer must not outlive it.
    g_log = nullptr;

    Made loose;
    ASSERT_EQ(FormCtl_createOption(&loose.control, document), 0u);
    // Starts at 1, so that the check below can see the failing call reset it to 0.
    int handled = 1;
    event.target = loose.control;
    EXPECT_EQ(FormCtl_handleEvent(loose.control, &event, &handled), Err_formNotPlaced);
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(FormCtl_dispatchEvent(nullptr), Err_formNull);
}

// Adds 40 to the message code, so a result of 41 proves both that this handler ran and that it
// received code 1.
ErrorNumber countNotice(FormCtlMessage* message, std::uintptr_t* result)
{
    *result = 40 + message->code;
    return Err_none;
}

TEST_F(Controls, NoticesReachTheOwnerOnlyOnceRealised)
{
    Made made;
    ASSERT_EQ(FormCtl_createInput(&made.control, FormType_checkbox, document), 0u);
    ASSERT_EQ(FormCtl_setNotify(made.control, countNotice), 0u);
    FormCtlMessage message{made.control, 1, 0};
    std::uintptr_t result = 0;
    // Before the control is realised the notice is dropped but not refused: the call succeeds and
    // the result keeps its 0.
    ASSERT_EQ(FormCtl_notify(&message, &result), 0u);
    EXPECT_EQ(result, 0u);
    ASSERT_EQ(FormCtl_realise(made.control), 0u);
    ASSERT_EQ(FormCtl_notify(&message, &result), 0u);
    EXPECT_EQ(result, 41u);
    EXPECT_EQ(FormCtl_notify(nullptr, &result), Err_formNull);
}

// ---- Visuals and lists ----

TEST_F(Controls, ReleasingOneCopyOfAShapeKeepsTheSharedPath)
{
    FormVisual* v = nullptr;
    const Rect r{0, 0, 0x10000, 0x8000};
    ASSERT_EQ(FormVisual_createBox(&v, 15, &r, 1, 255), 0u);
    FormVisual* copy = nullptr;
    // Copying a shape shares its content and raises the count to 2. No path is duplicated.
    ASSERT_EQ(FormVisual_copy(v, &copy), 0u);
    EXPECT_EQ(copy->content, v->content);
    EXPECT_EQ(v->content->refCount, 2);
    FormVisual_release(v);
    // Releasing the first visual takes away one reference only. From here on the copy alone keeps
    // the content alive, and v must not be used.
    EXPECT_EQ(copy->content->refCount, 1);
    EXPECT_NE(FormVisual_getContentData(copy), nullptr);
    FormVisual* text = nullptr;
    ASSERT_EQ(FormVisual_create(&text), 0u);
    ASSERT_EQ(FormVisual_setText(text, UStr_dup(u"abc")), 0u);
    FormVisual* own = nullptr;
    // Unlike copying a shape, instantiating a text visual duplicates the content, so editing one
    // control's text cannot change the template or another control.
    ASSERT_EQ(FormVisual_instantiate(text, &own), 0u);
    EXPECT_NE(own->content, text->content) << "every control edits its own text";
    EXPECT_EQ(std::u16string(static_cast<char16_t*>(FormVisual_getContentData(own))), u"abc");
    FormVisual_release(own);
    FormVisual_release(text);
    FormVisual_release(copy);
}

TEST_F(Controls, ShapesScaleIntoTheClassRectangle)
{
    // Three x, y pairs forming a triangle in a field 0x10000 wide and high.
    static constexpr std::int32_t points[] = {0, 0, 0x10000, 0, 0x8000, 0x10000};
    const FormShape shape{3u << 8, 0x10000, 0x10000, points};
    const std::int32_t box[4] = {0, 0, 0x4000, 0x4000};
    GfxPath* path = nullptr;
    // Checks only that scaling into the smaller box succeeds; the resulting points are not
    // compared.
    ASSERT_EQ(FormShape_buildPath(&shape, box, &path), 0u);
    GfxPath_free(path);
    FormCtlClass record{};
    // The record starts zeroed, so the class rectangle runs from 0, 0 to 0x10000 in both
    // directions.
    record.shape[2] = record.shape[3] = 0x10000;
    ASSERT_EQ(FormClass_addShape(&record, 0x1F, &shape, 0x102030F0), 0u);
    ASSERT_NE(record.templates, nullptr);
    // 0x1F went in and 15 came out: only the low four bits are kept as the state mask.
    EXPECT_EQ(record.templates->stateMask, 15);
    EXPECT_EQ(record.templates->opacity, 0xF0);
    // In 0x102030F0 the lowest byte, 0xF0, is the opacity. Above it come red 0x30, green 0x20 and
    // blue 0x10. The comparison masks off the top byte of the colour.
    EXPECT_EQ(record.templates->colour & 0xFFFFFF, GfxColour_make(0x30, 0x20, 0x10) & 0xFFFFFF)
        << "blue, green, red from the word's bytes";
    // The record itself is a local, but the visuals added to it are not and have to be released
    // separately.
    FormVisual_releaseChain(record.templates);
}

TEST_F(Controls, ListInsertionsBeyondTheEndStoreNothing)
{
    FormList* list = nullptr;
    ASSERT_EQ(FormList_create(ctx(), &list), 0u);
    int a = 1, b = 2, c = 3;
    void* got = nullptr;
    // An empty list has its own error number, distinct from an index beyond the end of a filled
    // list.
    EXPECT_EQ(FormList_getAt(list, 0, &got), Err_formListEmpty);
    ASSERT_EQ(FormList_insertAt(list, 0, &a), 0u);
    // An index equal to the count appends. The next call inserts before this item, so 1, 3 becomes
    // 1, 2, 3.
    ASSERT_EQ(FormList_insertAt(list, 1, &c), 0u);
    ASSERT_EQ(FormList_insertAt(list, 1, &b), 0u);
    // With three items, 3 is the last index that may be inserted at. Index 4 is refused and the
    // count stays 3.
    EXPECT_EQ(FormList_insertAt(list, 4, &b), Err_formListEnd);
    EXPECT_EQ(FormList_count(list), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(FormList_getAt(list, i, &got), 0u);
        EXPECT_EQ(*static_cast<int*>(got), static_cast<int>(i + 1));
    }
    EXPECT_EQ(FormList_getAt(list, 3, &got), Err_formListEnd);
    // Removes the last item, so the append that follows must link to the new last one.
    ASSERT_EQ(FormList_removeAt(list, 2), 0u);
    ASSERT_EQ(FormList_append(list, &a), 0u);
    ASSERT_EQ(FormList_getAt(list, 2, &got), 0u);
    EXPECT_EQ(got, &a) << "the tail follows a removal at the end";
    // The list holds only pointers to the items. These are locals of the test, and destroying the
    // list must leave them alone.
    EXPECT_EQ(FormList_destroy(list), 0u);
}

TEST_F(Controls, DrawingAControlNotLaidOutDrawsNothing)
{
    std::vector<FormCtl*> controls = load("<input value=x>");
    ASSERT_EQ(controls.size(), 1u);
    FormControlItem item{};
    // The box has a real size, so an empty area cannot be the reason that nothing is drawn.
    item.header.box = {0, 0, 0x10000, 0x4000};
    // The last three arguments are null, so the call has to return successfully before it needs
    // any of them.
    EXPECT_EQ(FormCtl_draw(ctx(), controls[0], &item, nullptr, nullptr, nullptr), 0u)
        << "no target is touched while flag 8 is clear";
}

}  // namespace
}  // namespace formtest
