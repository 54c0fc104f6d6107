// Forms and their submission: the fields a page's form sends (successful
// controls, radios of one name, selects, controls outside the form element,
// image coordinates), the three encodings with the random multipart
// boundary and escaped names, the request a submit posts (query, header,
// body, target), reset, implicit submission from a text field.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "engine/document/doc_props.h"
#include "engine/document/document_internal.h"
#include "engine/document/module_hooks.h"
#include "engine/document/node_events.h"
#include "engine/document/engine_events.h"
#include "engine/document/group_attrs.h"
#include "forms/form_classes.h"
#include "forms/form_record.h"
#include "forms/form_widgets.h"
#include "forms_fixture.h"
#include "html/html_tags.h"
#include "net/url.h"
#include "platform/ui_loop.h"
#include "runtime/charset.h"
#include "runtime/event.h"
#include "runtime/ustr.h"

namespace formtest {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string narrow(const char16_t* text)
{
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

struct Sent {
    std::string url;
    std::string header;
    std::string body;
};

class Submit : public Forms {
protected:
    // The form a group belongs to (its reference dropped again), or null.
    Umo_Node* owner(Umo_Node* node)
    {
        Umo_Node* got = nullptr;
        (void)Umo_Form_getFormNode(document, node, &got);
        if (got != nullptr)
            Umo_Node_release(document, got);
        return got;
    }

    // Whether a form's array of outside parts lists the group.
    static bool listed(Umo_Node* formNode, Umo_Node* node)
    {
        const Umo_FormRecord* record = Umo_Form_recordOf(formNode);
        bool found = false;
        for (std::uint32_t i = 0; i < record->controlCount; ++i)
            found = found || record->controls[i] == node;
        return found;
    }

    void SetUp() override
    {
        Forms::SetUp();
        ASSERT_EQ(Charset_installTables(ctx()), 0u);
        ASSERT_EQ(EventQueue_addListener(ctx(), ctx()->mainQueue, EventType_navigationRequest, onRequest, this), 0u);
        Url* url = Url_create(u"http://forms.test/dir/page.html");
        ASSERT_NE(url, nullptr);
        ASSERT_EQ(Umo_Document_setUrl(document, url), 0u);
        Url_destroy(url);
    }
    void TearDown() override
    {
        (void)EventQueue_removeListener(ctx()->mainQueue, EventType_navigationRequest, onRequest, this);
        Forms::TearDown();
    }

    static void onRequest(EngineContext*, EngineEvent* event, void* data, int*)
    {
        auto* self = static_cast<Submit*>(data);
        const auto* r = static_cast<const Umo_NavigationRequest*>(event->payload);
        Sent s;
        char16_t* text = Url_toString(r->url, 31);
        s.url = narrow(text);
        Heap_free(text);
        const char* type = nullptr;
        const std::uint8_t* body = nullptr;
        std::uint32_t length = 0;
        if (Url_getPostData(r->url, 32, &type, &body, &length) != 0) {
            s.header = type != nullptr ? type : "";
            s.body.assign(reinterpret_cast<const char*>(body), body != nullptr ? length : 0);
        }
        std::lock_guard<std::mutex> guard(self->lock);
        self->sent.push_back(s);
    }

    // The requests posted so far, once the main queue delivered expected of
    // them (or a quiet moment when none is expected).
    std::vector<Sent> drained(std::size_t expected)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(expected == 0 ? 200 : 10000);
        while (std::chrono::steady_clock::now() < until) {
            (void)UiLoop_runOnce(suite().loop, 5);
            std::lock_guard<std::mutex> guard(lock);
            if (expected > 0 && sent.size() >= expected)
                break;
        }
        std::lock_guard<std::mutex> guard(lock);
        return sent;
    }

    Umo_Node* form(int index = 0)
    {
        int seen = 0;
        Umo_Node* n = root;
        while (n != nullptr) {
            if (Umo_Form_recordOf(n) != nullptr && seen++ == index)
                return n;
            if (Umo_Node_getType(n) == Umo_Node_group && reinterpret_cast<Umo_GroupNode*>(n)->firstChild != nullptr) {
                n = reinterpret_cast<Umo_GroupNode*>(n)->firstChild;
                continue;
            }
            while (n != nullptr && n != root && n->next == nullptr)
                n = n->parent;
            n = n != nullptr && n != root ? n->next : nullptr;
        }
        return nullptr;
    }

    Pairs fields(Umo_Node* f, Umo_FormSubmitter* submitter = nullptr)
    {
        Umo_FormField* items = nullptr;
        std::size_t count = 0;
        EXPECT_EQ(Umo_Form_fields(document, f, submitter, &items, &count), 0u);
        Pairs out;
        for (std::size_t i = 0; i < count; ++i)
            out.emplace_back(narrow(items[i].name), narrow(items[i].value));
        Umo_Form_freeFields(items, count);
        return out;
    }

    // The group of the nth element of tag in document order.
    Umo_Node* element(std::uint32_t tag, int index = 0)
    {
        int seen = 0;
        Umo_Node* n = root;
        while (n != nullptr) {
            if (Umo_Node_getType(n) == Umo_Node_group && reinterpret_cast<Umo_GroupNode*>(n)->tag == tag &&
                seen++ == index)
                return n;
            if (Umo_Node_getType(n) == Umo_Node_group && reinterpret_cast<Umo_GroupNode*>(n)->firstChild != nullptr) {
                n = reinterpret_cast<Umo_GroupNode*>(n)->firstChild;
                continue;
            }
            while (n != nullptr && n != root && n->next == nullptr)
                n = n->parent;
            n = n != nullptr && n != root ? n->next : nullptr;
        }
        return nullptr;
    }

    static FormCtl* controlOf(Umo_Node* group)
    {
        return static_cast<FormCtl*>(reinterpret_cast<Umo_GroupNode*>(group)->object);
    }

    // Lays out every top-level control at 9 points, so played input reaches it.
    void layOut(const std::vector<FormCtl*>& controls)
    {
        for (FormCtl* c : controls) {
            if (c->parent != nullptr)
                continue;
            FormLayoutRequest request{};
            ASSERT_EQ(FormCtl_getDefaultFont(ctx(), &request.style.font), 0u);
            request.style.size = 9 << 16;
            request.autoSize = 1;
            ASSERT_EQ(FormCtl_layout(ctx(), c, &request), 0u);
        }
    }

    // The texts of a select's options in its list.
    static std::string listed(FormCtl* select)
    {
        std::string out;
        std::uint32_t n = 0;
        EXPECT_EQ(Select_getOptionCount(select, &n), 0u);
        for (std::uint32_t i = 0; i < n; ++i) {
            FormCtl* o = nullptr;
            EXPECT_EQ(Select_optionAt(select, i, &o), 0u);
            const char16_t* text = nullptr;
            EXPECT_EQ(Option_getTextPointer(o, &text), 0u);
            int on = 0;
            EXPECT_EQ(FormCtl_isChecked(o, &on), 0u);
            out += (i > 0 ? " " : "") + narrow(text) + (on != 0 ? "*" : "");
        }
        return out;
    }

    std::mutex lock;
    std::vector<Sent> sent;
};

TEST_F(Submit, TheSuccessfulControlsOfAFormInDocumentOrder)
{
    std::vector<FormCtl*> c = load(
        "<form action=go><input name=user value=ada><input type=password name=pw value=s3>"
        "<input type=checkbox name=c1 value=yes checked><input type=checkbox name=c2>"
        "<input type=radio name=r value=a checked><input type=radio name=r value=b checked>"
        "<input name=off value=no disabled><input value=nameless><input type=hidden name=h value=tok>"
        "<select name=s multiple><option value=1 selected>One<option selected>Two<option>Three</select>"
        "<input type=submit name=go value=Send><input type=reset name=rs>"
        "<textarea name=t>Line</textarea></form>");
    ASSERT_FALSE(c.empty());
    Umo_Node* f = form();
    ASSERT_NE(f, nullptr);
    const Pairs expected = {{"user", "ada"}, {"pw", "s3"}, {"c1", "yes"}, {"r", "a"}, {"h", "tok"},
                            {"s", "1"},      {"s", "Two"}, {"t", "Line"}};
    EXPECT_EQ(fields(f), expected) << "the second checked radio of a name is unchecked by the markup";

    // The button that submits is sent with its value; the others are not.
    FormCtl* go = nullptr;
    for (FormCtl* x : c)
        if (x->type == FormType_submit)
            go = x;
    ASSERT_NE(go, nullptr);
    Umo_FormSubmitter submitter{go, 4, nullptr};
    Pairs withButton = fields(f, &submitter);
    ASSERT_EQ(withButton.size(), expected.size() + 1);
    EXPECT_EQ(withButton[7], (std::pair<std::string, std::string>{"go", "Send"}));
}

TEST_F(Submit, AControlAfterAFormClosedEarlyStillBelongsToIt)
{
    // A form start tag between a table and its rows: the rows and cells go
    // inside the form element, so the field in the cell is the form's; the
    // next form has its own.
    load("<table><form action=go><tr><td><input name=inside value=1></td></tr></form></table>"
         "<form action=other><input name=second value=2></form>");
    Umo_Node* f = form();
    ASSERT_NE(f, nullptr);
    const Pairs first = fields(f);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].first, "inside");
    Umo_Node* g = form(1);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(fields(g), (Pairs{{"second", "2"}}));
}

TEST_F(Submit, ImageCoordinatesBecomeTwoFields)
{
    load("<form><input type=image name=go src=x.png><input type=image src=y.png></form>");
    std::vector<FormCtl*> c;
    collect(root, &c);
    ASSERT_EQ(c.size(), 2u);
    struct Case {
        FormCtl* button;
        const char16_t* coordinates;
        Pairs expected;
    } cases[] = {
        {c[0], u"12,7", {{"go.x", "12"}, {"go.y", "7"}}},
        {c[0], u"5", {{"go.x", "0"}, {"go.y", "0"}}},
        {c[1], u"3,4", {{"x", "3"}, {"y", "4"}}},
    };
    for (const Case& k : cases) {
        Umo_FormSubmitter s{k.button, 4, UStr_dup(k.coordinates)};
        EXPECT_EQ(fields(form(), &s), k.expected) << narrow(k.coordinates);
        Heap_free(s.coordinates);
    }
}

TEST_F(Submit, EncodingsOfTheSameFields)
{
    char16_t n1[] = u"a", v1[] = u"x y", n2[] = u"b", v2[] = u"&", n3[] = u"e", v3[] = u"\u00e9~";
    const Umo_FormField f[] = {{n1, v1}, {n2, v2}, {n3, v3}};
    struct Case {
        std::uint32_t encoding;
        const char* body;
    } cases[] = {
        {Umo_FormEncoding_urlencoded, "a=x+y&b=%26&e=%C3%A9%7E"},
        {Umo_FormEncoding_plain, "a=x y\r\nb=&\r\ne=\xC3\xA9~\r\n"},
    };
    for (const Case& k : cases) {
        Umo_Submission s{};
        ASSERT_EQ(Umo_Submission_encode(ctx(), &s, k.encoding, Charset_utf8, f, 3), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(s.body), s.length), k.body);
        EXPECT_EQ(s.body[s.length], 0) << "the body stays NUL-terminated";
        Umo_Submission_free(&s);
    }
    // Latin-1: the accented letter is one byte.
    Umo_Submission s{};
    ASSERT_EQ(Umo_Submission_encode(ctx(), &s, Umo_FormEncoding_urlencoded, Charset_latin1, f + 2, 1), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.body), s.length), "e=%E9%7E");
    Umo_Submission_free(&s);
    // No fields: an empty body, no closing boundary line.
    ASSERT_EQ(Umo_Submission_encode(ctx(), &s, Umo_FormEncoding_multipart, Charset_utf8, nullptr, 0), 0u);
    EXPECT_EQ(s.length, 0u);
    Umo_Submission_free(&s);
}

TEST_F(Submit, MultipartBoundaryIsRandomAndNamesCannotBreakTheHeader)
{
    char16_t n1[] = u"n", v1[] = u"v";
    char16_t hostile[] = u"a\"; filename=\"x\r\nContent-Type: text/evil\r\n\r\nb";
    char16_t value[] = u"line\r\n--not-the-boundary";
    const Umo_FormField f[] = {{n1, v1}, {hostile, value}};
    Umo_Submission a{}, b{};
    ASSERT_EQ(Umo_Submission_encode(ctx(), &a, Umo_FormEncoding_multipart, Charset_utf8, f, 2), 0u);
    ASSERT_EQ(Umo_Submission_encode(ctx(), &b, Umo_FormEncoding_multipart, Charset_utf8, f, 1), 0u);
    const std::string boundary = a.boundary;
    EXPECT_GE(boundary.size(), 24u);
    EXPECT_NE(boundary, std::string(b.boundary)) << "a boundary is never reused";
    const std::string body(reinterpret_cast<char*>(a.body), a.length);
    const std::string expectedStart = "--" + boundary +
                                      "\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\nv\r\n--" + boundary +
                                      "\r\nContent-Disposition: form-data; name=\"a%22; filename=%22x%0D%0A"
                                      "Content-Type: text/evil%0D%0A%0D%0Ab\"\r\n\r\nline\r\n--not-the-boundary\r\n";
    EXPECT_EQ(body, expectedStart + "--" + boundary + "--\r\n");
    // The boundary appears only where it delimits.
    std::size_t uses = 0;
    for (std::size_t p = body.find(boundary); p != std::string::npos; p = body.find(boundary, p + 1))
        ++uses;
    EXPECT_EQ(uses, 3u);
    Umo_Submission_free(&a);
    Umo_Submission_free(&b);
}

TEST_F(Submit, GetReplacesTheQueryAndPostCarriesHeaderAndBody)
{
    load("<form action='find?old=1#top'><input name=a value='x y'><input name=b value='&'></form>"
         "<form method=POST enctype=text/plain action=http://other.test/post target=_blank>"
         "<input name=q value=1></form>"
         "<form method=post enctype=multipart/form-data accept-charset='latin1, UTF-8'><input name=n value=v></form>"
         "<form method=get enctype=text/plain><input name=k value=v></form>");
    ASSERT_EQ(Umo_Form_submitFromScript(document, form(0), nullptr), 0u);
    ASSERT_EQ(Umo_Form_submitFromScript(document, form(1), nullptr), 0u);
    ASSERT_EQ(Umo_Form_submitFromScript(document, form(2), nullptr), 0u);
    ASSERT_EQ(Umo_Form_submitFromScript(document, form(3), nullptr), 0u);
    std::vector<Sent> s = drained(4);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].url, "http://forms.test/dir/find?a=x+y&b=%26#top");
    EXPECT_EQ(s[0].header, "");
    EXPECT_EQ(s[1].url, "http://other.test/post");
    EXPECT_EQ(s[1].header, "Content-Type: text/plain\r\n");
    EXPECT_EQ(s[1].body, "q=1\r\n");
    EXPECT_EQ(s[2].url, "http://forms.test/dir/page.html") << "no action: the document's address";
    const std::string prefix = "Content-type: multipart/form-data; boundary=\"";
    ASSERT_EQ(s[2].header.compare(0, prefix.size(), prefix), 0) << s[2].header;
    EXPECT_NE(s[2].header.find("; charset=UTF-8\r\n"), std::string::npos) << "[" << s[2].header << "]";
    const std::string boundary = s[2].header.substr(prefix.size(), Umo_Form_boundaryLength);
    EXPECT_EQ(s[2].body, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\nv\r\n--" + boundary +
                             "--\r\n");
    EXPECT_EQ(s[3].url, "http://forms.test/dir/page.html?k=v") << "GET forces URL encoding";
}

TEST_F(Submit, ResetBringsBackTheMarkupState)
{
    std::vector<FormCtl*> c = load(
        "<form><input name=t value=orig><input type=checkbox name=c checked>"
        "<input type=radio name=r value=a checked><input type=radio name=r value=b>"
        "<select name=s><option>One<option selected>Two</select>"
        "<textarea name=area>First line\nsecond &amp; last</textarea><textarea name=blank></textarea>"
        "<select name=u><option>P<option>Q</select></form>");
    ASSERT_EQ(c.size(), 12u);
    ASSERT_EQ(FormCtl_selectIndex(c[9], 1), 0u);
    ASSERT_EQ(FormCtl_setValue(c[0], u"changed", 7), 0u);
    ASSERT_EQ(FormCtl_setChecked(c[1], 0), 0u);
    ASSERT_EQ(FormCtl_setChecked(c[2], 0), 0u);
    ASSERT_EQ(FormCtl_setChecked(c[3], 1), 0u);
    ASSERT_EQ(FormCtl_selectIndex(c[4], 0), 0u);
    ASSERT_EQ(FormCtl_setValue(c[7], u"typed over", 10), 0u);
    ASSERT_EQ(FormCtl_setValue(c[8], u"typed", 5), 0u);
    EXPECT_EQ(fields(form()), (Pairs{{"t", "changed"},
                                     {"r", "b"},
                                     {"s", "One"},
                                     {"area", "typed over"},
                                     {"blank", "typed"},
                                     {"u", "Q"}}));
    ASSERT_EQ(Umo_Form_reset(document, form()), 0u);
    EXPECT_EQ(fields(form()), (Pairs{{"t", "orig"},
                                     {"c", "on"},
                                     {"r", "a"},
                                     {"s", "Two"},
                                     {"area", "First line\nsecond & last"},
                                     {"blank", ""},
                                     {"u", "P"}}))
        << "a text area goes back to its markup text, an empty one to nothing; a list that chose nothing "
           "chooses its first option";
}

TEST_F(Submit, EnterInTheOnlyTextFieldSubmits)
{
    load("<form action=one><input name=q value=hi></form>"
         "<form action=two><input name=a><input name=b></form>");
    std::vector<FormCtl*> c;
    collect(root, &c);
    ASSERT_EQ(c.size(), 3u);
    constexpr std::uint32_t k_enter = 9;
    ASSERT_EQ(FormInput_key(c[1], FormEvent_keyDown, k_enter, nullptr), 0u);
    EXPECT_TRUE(drained(0).empty()) << "two text fields and no button: nothing";
    ASSERT_EQ(FormInput_key(c[0], FormEvent_keyDown, k_enter, nullptr), 0u);
    std::vector<Sent> s = drained(1);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].url, "http://forms.test/dir/one?q=hi");
}

TEST_F(Submit, ASubmitButtonSubmitsItsOwnForm)
{
    load("<form action=first><input name=a value=1><input type=submit name=b value=B1></form>"
         "<form action=second><input name=a value=2><input type=submit name=b value=B2></form>");
    std::vector<FormCtl*> c;
    collect(root, &c);
    ASSERT_EQ(c.size(), 4u);
    FormCtlMessage activated{c[3], 4, 0};
    ASSERT_EQ(FormCtl_notify(&activated, nullptr), 0u);
    std::vector<Sent> s = drained(1);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].url, "http://forms.test/dir/second?a=2&b=B2");
}

TEST_F(Submit, AnImageButtonSendsThePointItWasClickedAt)
{
    std::vector<FormCtl*> c = load("<form action=go><input name=q value=1><input type=image name=pic></form>");
    ASSERT_EQ(c.size(), 2u);
    layOut(c);
    FormCtl* pic = c[1];
    ASSERT_GT(pic->rect.x1 - pic->rect.x0, 12 * 0x10000 / 96) << "the button is wide enough to click into";
    ASSERT_GT(pic->rect.y1 - pic->rect.y0, 6 * 0x10000 / 96);
    // 12 and 6 pixels from its top-left corner (96 dpi; y grows upward).
    const std::int32_t x = pic->rect.x0 + 12 * 0x10000 / 96;
    const std::int32_t y = pic->rect.y1 - 6 * 0x10000 / 96;
    ASSERT_EQ(FormInput_pointer(pic, FormEvent_pointerDown, x, y), 0u);
    ASSERT_EQ(FormInput_pointer(pic, FormEvent_pointerUp, x, y), 0u);
    std::vector<Sent> s = drained(1);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].url, "http://forms.test/dir/go?q=1&pic.x=12&pic.y=6");
    // Activated without a pointer it sends the point 0,0.
    FormCtlMessage activated{pic, 4, 0};
    ASSERT_EQ(FormCtl_notify(&activated, nullptr), 0u);
    s = drained(2);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].url, "http://forms.test/dir/go?q=1&pic.x=0&pic.y=0");
}

TEST_F(Submit, SelectListsFollowTheirOptionElements)
{
    load("<form><select name=one><option>A<option selected>B<option>C</select>"
         "<select name=two><option>X<option selected>Y</select>"
         "<select name=many multiple><option selected>M<option selected>N</select></form>");
    Umo_Node* one = element(HtmlTag_Select, 0);
    Umo_Node* two = element(HtmlTag_Select, 1);
    Umo_Node* many = element(HtmlTag_Select, 2);
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(listed(controlOf(one)), "A B* C");

    // The selected option leaves: the first remaining one is chosen.
    Umo_Node* b = element(HtmlTag_Option, 1);
    Umo_Node_addRef(document, b);
    ASSERT_EQ(Umo_Node_remove(document, b), 0u);
    EXPECT_EQ(listed(controlOf(one)), "A* C");
    EXPECT_EQ(fields(form()), (Pairs{{"one", "A"}, {"two", "Y"}, {"many", "M"}, {"many", "N"}}));

    // A selected option moved from the second list into the first, before
    // C: the first list chooses it, the second its first remaining option.
    Umo_Node* y = element(HtmlTag_Option, 3);
    ASSERT_EQ(narrow(controlOf(y)->name), "");
    Umo_Node* c = element(HtmlTag_Option, 1);
    Umo_Node_addRef(document, c);
    Umo_Node_addRef(document, y);
    ASSERT_EQ(Umo_Node_insert(document, c, Umo_Insert_before, y, nullptr), 0u);
    Umo_Node_release(document, y);
    Umo_Node_release(document, c);
    EXPECT_EQ(listed(controlOf(one)), "A Y* C");
    EXPECT_EQ(listed(controlOf(two)), "X*");

    // An option made and bound under a list later joins it at its place;
    // not selected, it leaves the choice alone.
    FormCtl* made = nullptr;
    ASSERT_EQ(FormCtl_createOption(&made, document), 0u);
    ASSERT_EQ(Option_setText(made, u"Z", 1), 0u);
    ASSERT_EQ(FormCtl_realise(made), 0u);
    Umo_Node_addRef(document, one);
    ASSERT_EQ(FormCtl_bind(made, document, one, nullptr, HtmlTag_Option), 0u);
    Umo_Node_release(document, one);
    EXPECT_EQ(listed(controlOf(one)), "A Y* C Z");

    // A multiple list loses a selected option and keeps the other.
    Umo_Node* m = element(HtmlTag_Option, 5);
    Umo_Node_addRef(document, m);
    ASSERT_EQ(Umo_Node_remove(document, m), 0u);
    EXPECT_EQ(listed(controlOf(many)), "N*");

    // The calls themselves: an option of another list, a list it is not in.
    Umo_writeLockWait(document);
    EXPECT_EQ(Umo_Select_addOption(two, element(HtmlTag_Option, 0)), Err_umoNotGroup);
    EXPECT_EQ(Umo_Select_removeOption(two, element(HtmlTag_Option, 0)), Err_umoNotGroup);
    EXPECT_EQ(Umo_Select_addOption(one, element(HtmlTag_Option, 0)), 0u) << "already listed: nothing";
    EXPECT_EQ(Umo_Select_addOption(form(), element(HtmlTag_Option, 0)), Err_umoNullNode);
    Umo_writeUnlock(document);
    EXPECT_EQ(listed(controlOf(one)), "A Y* C Z");
}

TEST_F(Submit, TheFormOfANode)
{
    load("<form id=f><p><input name=a><b>text</b></p></form><input name=out><p>alone</p>"
         "<form id=g></form>");
    struct Case {
        Umo_Node* node;
        Umo_Node* form;
    } cases[] = {
        {element(HtmlTag_Input, 0), form(0)},
        {element(HtmlTag_B, 0), form(0)},
        {element(HtmlTag_P, 1), nullptr},
        {element(HtmlTag_Input, 1), nullptr},
        {form(1), nullptr},
    };
    for (const Case& k : cases) {
        ASSERT_NE(k.node, nullptr);
        Umo_Node* got = nullptr;
        EXPECT_EQ(Umo_Form_getFormNode(document, k.node, &got), k.form != nullptr ? 0u : Err_umoNullNode);
        EXPECT_EQ(got, k.form);
        if (got != nullptr)
            Umo_Node_release(document, got);
    }
}

// A form-related group (subtype 2) keeps the form it was given as its
// owner, wherever it stands, and is listed with the form's outside parts
// (reset and submission pass over it); it leaves them when it becomes
// another kind. A control or a form cannot become form-related, and only a
// form can own one.
TEST_F(Submit, AFormRelatedGroupKeepsItsOwnerForm)
{
    load("<form id=f><p>in</p><input name=a></form><p>alone</p><form id=g><input name=b></form>");
    Umo_Node* alone = element(HtmlTag_P, 1);
    Umo_Node* inner = element(HtmlTag_P, 0);
    ASSERT_NE(alone, nullptr);
    // The accessors take groups their caller holds, as a script does.
    const std::vector<Umo_Node*> held = {alone, inner, element(HtmlTag_Input, 0), form(0), form(1)};
    for (Umo_Node* n : held)
        Umo_Node_addRef(document, n);
    // The form's array of outside parts lists the group while it is owned:
    // a form destroyed first clears the group's owner through it.
    EXPECT_EQ(owner(alone), nullptr);
    ASSERT_EQ(Umo_Group_setKind(document, alone, 2, form(1)), 0u);
    EXPECT_EQ(owner(alone), form(1));
    EXPECT_TRUE(listed(form(1), alone));
    std::uint32_t subtype = 0;
    void* object = nullptr;
    ASSERT_EQ(Umo_Group_getKind(document, alone, &subtype, &object), 0u);
    EXPECT_EQ(subtype, 2u);
    EXPECT_EQ(object, nullptr) << "the owner is no object of the group";
    // Given to the first form, it leaves the second.
    ASSERT_EQ(Umo_Group_setKind(document, alone, 2, form(0)), 0u);
    EXPECT_EQ(owner(alone), form(0));
    EXPECT_FALSE(listed(form(1), alone));
    EXPECT_TRUE(listed(form(0), alone));
    // The owner word wins over the form element around the group.
    ASSERT_EQ(Umo_Group_setKind(document, inner, 2, form(1)), 0u);
    EXPECT_EQ(owner(inner), form(1));
    // Submitting and resetting the form pass over its form-related parts.
    EXPECT_TRUE(listed(form(0), alone));
    ASSERT_EQ(Umo_Form_submitFromScript(document, form(0), nullptr), 0u);
    std::vector<Sent> s = drained(1);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].url, "http://forms.test/dir/page.html?a=");
    EXPECT_EQ(Umo_Form_resetControls(document, form(0)), 0u);
    // Another kind: no owner of its own any more.
    ASSERT_EQ(Umo_Group_setKind(document, alone, 0, nullptr), 0u);
    EXPECT_EQ(owner(alone), nullptr);
    EXPECT_FALSE(listed(form(0), alone));
    ASSERT_EQ(Umo_Group_setKind(document, inner, 0, nullptr), 0u);
    EXPECT_EQ(owner(inner), form(0));
    // Refused: a control or a form made form-related, a paragraph as owner.
    EXPECT_EQ(Umo_Group_setKind(document, element(HtmlTag_Input, 0), 2, form(1)), Err_umoNotGroup);
    EXPECT_EQ(Umo_Group_setKind(document, form(1), 2, form(0)), Err_umoNotGroup);
    EXPECT_EQ(Umo_Group_setKind(document, alone, 2, inner), Err_umoNullNode);
    EXPECT_EQ(owner(alone), nullptr);
    for (Umo_Node* n : held)
        Umo_Node_release(document, n);
}

// A fieldset is a form-related group (subtype 2). Inside a form element
// that form is its form; one after a form element that ended with its table
// cell has none, like the controls in it. A fieldset registered with a form
// from outside its element (as the DOM bindings do) keeps the form in its
// own word and is listed among the form's outside parts, until it leaves
// the tree. Submission and reset take the controls inside fieldsets and
// pass over the fieldsets themselves; "disabled" is no attribute of a
// fieldset, so its controls stay enabled.
TEST_F(Submit, FieldsetsBelongToTheirFormAndOnlyTheirControlsAreSent)
{
    std::vector<FormCtl*> c =
        load("<form action=one><fieldset disabled><legend>Who</legend><input name=a value=1>"
             "<input type=checkbox name=c checked></fieldset><input name=after value=2></form>"
             "<table><tr><td><form action=two><input name=b value=3></td>"
             "<td><fieldset><legend>Where</legend><input name=late value=4></fieldset></td></tr></table></form>"
             "<fieldset><input name=z value=9></fieldset>");
    ASSERT_EQ(c.size(), 6u);
    Umo_Node* inner = element(HtmlTag_Fieldset, 0);
    Umo_Node* late = element(HtmlTag_Fieldset, 1);
    Umo_Node* alone = element(HtmlTag_Fieldset, 2);
    ASSERT_NE(alone, nullptr);
    for (Umo_Node* f : {inner, late, alone}) {
        // The accessor takes a group its caller holds, as a script does.
        Umo_Node_addRef(document, f);
        std::uint32_t subtype = 0;
        void* object = nullptr;
        EXPECT_EQ(Umo_Group_getKind(document, f, &subtype, &object), 0u);
        EXPECT_EQ(subtype, 2u) << "a fieldset is form-related";
        Umo_Node_release(document, f);
    }
    EXPECT_EQ(owner(inner), form(0));
    EXPECT_FALSE(listed(form(0), inner)) << "inside its form element it needs no listing";
    EXPECT_EQ(owner(late), nullptr) << "the form ended with its cell";
    EXPECT_EQ(owner(alone), nullptr);

    EXPECT_EQ(fields(form(0)), (Pairs{{"a", "1"}, {"c", "on"}, {"after", "2"}}));
    EXPECT_EQ(fields(form(1)), (Pairs{{"b", "3"}}));
    std::uint32_t texts = 0, buttons = 0;
    FormCtl* last = nullptr;
    Umo_readLock(document);
    EXPECT_EQ(Umo_Form_countKinds(document, Umo_Form_recordOf(form(0)), &texts, &buttons, &last), 0u);
    Umo_readUnlock(document);
    EXPECT_EQ(texts, 2u) << "the fieldset counts as no field";

    // Registered with the second form from outside its element.
    ASSERT_EQ(Umo_Form_registerControl(document, form(1), late), 0u);
    EXPECT_EQ(owner(late), form(1));
    EXPECT_TRUE(listed(form(1), late));
    EXPECT_EQ(owner(element(HtmlTag_Legend, 1)), nullptr) << "the parts of a fieldset do not inherit its owner";
    EXPECT_EQ(fields(form(1)), (Pairs{{"b", "3"}})) << "nor do its controls";
    ASSERT_EQ(Umo_Form_registerControl(document, form(1), element(HtmlTag_Input, 4)), 0u);
    EXPECT_EQ(fields(form(1)), (Pairs{{"b", "3"}, {"late", "4"}}));
    EXPECT_EQ(Umo_Form_registerControl(document, form(1), element(HtmlTag_Legend, 1)), Err_umoNullNode)
        << "a legend is neither a control nor form-related";

    // Reset brings the controls back, those inside fieldsets too.
    ASSERT_EQ(FormCtl_setValue(c[0], u"x", 1), 0u);
    ASSERT_EQ(FormCtl_setChecked(c[1], 0), 0u);
    ASSERT_EQ(FormCtl_setValue(c[4], u"y", 1), 0u);
    ASSERT_EQ(Umo_Form_reset(document, form(0)), 0u);
    ASSERT_EQ(Umo_Form_reset(document, form(1)), 0u);
    EXPECT_EQ(fields(form(0)), (Pairs{{"a", "1"}, {"c", "on"}, {"after", "2"}}));
    EXPECT_EQ(fields(form(1)), (Pairs{{"b", "3"}, {"late", "4"}}));

    ASSERT_EQ(Umo_Form_submitFromScript(document, form(0), nullptr), 0u);
    std::vector<Sent> s = drained(1);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].url, "http://forms.test/dir/one?a=1&c=on&after=2");

    // Taken out of the tree, the fieldset leaves its form; it can be
    // unregistered by hand too.
    Umo_Node_addRef(document, late);
    Umo_Node_addRef(document, late);
    ASSERT_EQ(Umo_Node_remove(document, late), 0u);
    EXPECT_FALSE(listed(form(1), late));
    EXPECT_EQ(owner(late), nullptr);
    ASSERT_EQ(Umo_Form_registerControl(document, form(0), alone), 0u);
    EXPECT_EQ(owner(alone), form(0));
    Umo_Form_unregisterControl(document, alone);
    EXPECT_EQ(owner(alone), nullptr);
    EXPECT_FALSE(listed(form(0), alone));
    Umo_Node_release(document, late);
}

// A state attribute written with an empty value is not set; a bare one is.
TEST_F(Submit, StateAttributesWithEmptyValuesAreNotSet)
{
    std::vector<FormCtl*> c =
        load("<form><input type=checkbox name=a checked=''><input type=checkbox name=b checked>"
             "<input name=c value=1 disabled=\"\"><input name=d value=2 disabled>"
             "<input name=e value=3 readonly=''><input name=f value=4 readonly>"
             "<select name=s multiple=''><option>x<option>y</select>"
             "<select name=m multiple><option>p<option>q</select></form>");
    ASSERT_EQ(c.size(), 12u);
    EXPECT_EQ(fields(form()), (Pairs{{"b", "on"}, {"c", "1"}, {"e", "3"}, {"f", "4"}, {"s", "x"}}))
        << "an empty multiple leaves a one-choice list showing its first option; a multiple list may choose none";
    EXPECT_NE(c[4]->flags & FormCtlFlag_input, 0u) << "readonly=''";
    EXPECT_EQ(c[5]->flags & FormCtlFlag_input, 0u) << "readonly";
}

TEST_F(Submit, AClickOnARadioNeverHoldsItsLockWhileWaitingForTheTree)
{
    // Drawing holds the tree's read lock and then takes a control's lock. A
    // click that kept the radio's lock while it waited for the tree's write
    // lock (to uncheck the group) would wait for the drawing forever.
    std::vector<FormCtl*> c = load("<form><input type=radio name=r checked><input type=radio name=r></form>");
    ASSERT_EQ(c.size(), 2u);
    layOut(c);
    FormCtl* second = c[1];
    std::atomic<int> reading{0};
    std::atomic<int> drawn{0};
    std::thread drawer([&] {
        Umo_readLock(document);
        reading = 1;
        // Give the click time to start, then take the radio's lock as
        // drawing does, waiting at most two seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int i = 0; i < 200 && drawn == 0; ++i) {
            if (pthread_mutex_trylock(&second->lock.mutex) == 0) {
                pthread_mutex_unlock(&second->lock.mutex);
                drawn = 1;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        Umo_readUnlock(document);
    });
    while (reading == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::int32_t x = (second->rect.x0 + second->rect.x1) / 2;
    const std::int32_t y = (second->rect.y0 + second->rect.y1) / 2;
    ASSERT_EQ(FormInput_pointer(second, FormEvent_pointerDown, x, y), 0u);
    ASSERT_EQ(FormInput_pointer(second, FormEvent_pointerUp, x, y), 0u);
    drawer.join();
    EXPECT_EQ(drawn.load(), 1) << "the click held the radio's lock while it waited for the tree";
    int on = 0;
    ASSERT_EQ(FormCtl_isChecked(second, &on), 0u);
    EXPECT_EQ(on, 1);
    ASSERT_EQ(FormCtl_isChecked(c[0], &on), 0u);
    EXPECT_EQ(on, 0) << "the other radio of the name is unchecked once the reader is gone";
}

}  // namespace
}  // namespace formtest

namespace formtest {
namespace {

TEST_F(Submit, TogglePictureReplacesAButtonsShapes)
{
    std::vector<FormCtl*> c = load("<input type=button value=Go><input type=checkbox name=c>");
    ASSERT_EQ(c.size(), 2u);
    FormCtl* button = c[0];
    FormCtl* box = c[1];
    auto* t = static_cast<FormToggleData*>(FormCtl_instanceOf(button, FormClass_toggle));
    ASSERT_NE(t, nullptr);
    t->state |= FormToggle_useShapes;
    EXPECT_EQ(Toggle_hasPicture(button), 0);
    // A second picture replaces the first (the sanitizer build sees a leak
    // if the first is not freed).
    ASSERT_EQ(Toggle_setPicture(button, Url_create(u"http://forms.test/a.png"), 96), 0u);
    ASSERT_EQ(Toggle_setPicture(button, Url_create(u"http://forms.test/b.png"), 72), 0u);
    EXPECT_EQ(Toggle_hasPicture(button), 1);
    EXPECT_EQ(t->state & FormToggle_useShapes, 0u);
    // A check box has no picture: the address is freed and its shapes stay.
    auto* boxToggle = static_cast<FormToggleData*>(FormCtl_instanceOf(box, FormClass_toggle));
    ASSERT_NE(boxToggle, nullptr);
    const std::uint32_t before = boxToggle->state;
    ASSERT_EQ(Toggle_setPicture(box, Url_create(u"http://forms.test/c.png"), 96), 0u);
    EXPECT_EQ(Toggle_hasPicture(box), 0);
    EXPECT_EQ(boxToggle->state, before);
}

TEST_F(Submit, NamedToggleSelectAndOptionAccessors)
{
    std::vector<FormCtl*> c = load(
        "<input type=checkbox name=c><select name=one><option>A<option selected>B<option>C</select>"
        "<select name=many multiple><option selected>A<option>B<option selected>C</select>");
    ASSERT_EQ(c.size(), 9u);
    FormCtl* box = c[0];
    EXPECT_EQ(Toggle_isPressed(box), 0);
    Toggle_setPressed(box);
    Toggle_setArmed(box);
    EXPECT_EQ(Toggle_isPressed(box), 1);
    EXPECT_EQ(Toggle_isArmed(box), 1);
    Toggle_clearPressed(box);
    EXPECT_EQ(Toggle_isPressed(box), 0);
    EXPECT_EQ(Toggle_isArmed(box), 1);
    Toggle_clearArmed(box);
    EXPECT_EQ(Toggle_isArmed(box), 0);
    EXPECT_EQ(Toggle_isPressed(c[1]), 0) << "a control without toggle data answers 0";

    FormCtl* next = nullptr;
    ASSERT_EQ(Select_nextSelected(c[1], nullptr, &next), 0u);
    EXPECT_EQ(next, c[3]);
    ASSERT_EQ(Select_nextSelected(c[1], c[2], &next), 0u);
    EXPECT_EQ(next, nullptr) << "after an option a single-choice list has none";
    ASSERT_EQ(Select_nextSelected(c[5], nullptr, &next), 0u);
    EXPECT_EQ(next, c[6]);
    ASSERT_EQ(Select_nextSelected(c[5], c[6], &next), 0u);
    EXPECT_EQ(next, c[8]);
    ASSERT_EQ(Select_nextSelected(c[5], c[8], &next), 0u);
    EXPECT_EQ(next, nullptr);

    const char16_t* text = nullptr;
    ASSERT_EQ(Option_setText(c[2], u"Alpha!", 5), 0u);
    ASSERT_EQ(Option_getTextPointer(c[2], &text), 0u);
    EXPECT_EQ(std::u16string(text), u"Alpha");
    EXPECT_EQ(c[2]->flags & FormCtlFlag_input, 0u);
    ASSERT_EQ(Option_setFocusable(c[2], 1), 0u);
    EXPECT_NE(c[2]->flags & FormCtlFlag_input, 0u);
    ASSERT_EQ(Option_setFocusable(c[2], 0), 0u);
    EXPECT_EQ(c[2]->flags & FormCtlFlag_input, 0u);
}

TEST_F(Submit, TheRadioGroupWalkHoldsTheTreesWriteLock)
{
    std::vector<FormCtl*> c = load("<form><input type=radio name=r checked><input type=radio name=r></form>");
    ASSERT_EQ(c.size(), 2u);
    ASSERT_EQ(FormCtl_setChecked(c[1], 1), 0u);
    std::atomic<int> walked{0};
    std::atomic<int> locked{0};
    std::atomic<int> release{0};
    std::thread writer([&] {
        Umo_writeLockWait(document);
        locked = 1;
        while (release == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Umo_writeUnlock(document);
    });
    while (locked == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread clicker([&] {
        FormCtlMessage activated{c[1], 4, 0};
        std::uintptr_t result = 0;
        EXPECT_EQ(FormRadio_groupNotify(&activated, &result), 0u);
        walked = 1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(walked.load(), 0) << "the walk reads the tree only under its lock";
    release = 1;
    writer.join();
    clicker.join();
    int on = 1;
    ASSERT_EQ(FormCtl_isChecked(c[0], &on), 0u);
    EXPECT_EQ(on, 0) << "the other radio of the name is unchecked";

    // It changes other controls' states: a reader (drawing, a submission)
    // must not see that half done, so it waits for readers too.
    ASSERT_EQ(FormCtl_setChecked(c[0], 1), 0u);
    walked = 0;
    std::atomic<int> reading{0};
    std::thread reader([&] {
        Umo_readLock(document);
        reading = 1;
        while (release == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Umo_readUnlock(document);
    });
    while (reading == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread second([&] {
        FormCtlMessage activated{c[0], 4, 0};
        std::uintptr_t result = 0;
        EXPECT_EQ(FormRadio_groupNotify(&activated, &result), 0u);
        walked = 1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(walked.load(), 0) << "the walk changes states only under the tree's write lock";
    release = 0;
    reader.join();
    second.join();
    ASSERT_EQ(FormCtl_isChecked(c[1], &on), 0u);
    EXPECT_EQ(on, 0);
}

}  // namespace
}  // namespace formtest

namespace formtest {
namespace {

// What a control told its owner, and where: the recording notify function
// stands in front of the one the form installed.
struct Told {
    std::uint32_t code;
    bool onEventTask;
    std::thread::id thread;
};
std::mutex g_toldLock;
std::vector<std::pair<FormCtl*, FormCtlNotifyFn>> g_forwards;
std::vector<Told> g_told;

ErrorNumber recordingNotify(FormCtlMessage* message, std::uintptr_t* result)
{
    FormCtlNotifyFn forward = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_toldLock);
        g_told.push_back({message->code, Umo_Document_onEventTask(FormCtl_getOwner(message->control)),
                          std::this_thread::get_id()});
        for (const auto& f : g_forwards)
            if (f.first == message->control)
                forward = f.second;
    }
    return forward != nullptr ? forward(message, result) : Err_none;
}

// A stand-in for the script host's handler runner: records each handler's
// event code, text and thread; a handler whose text is "cancel" returns false.
struct HandlerRun {
    std::uint32_t code;
    std::string text;
    bool onEventTask;
};
std::mutex g_handlerLock;
std::vector<HandlerRun> g_handlers;

ErrorNumber runHandler(EngineContext*, Umo_HandlerRequest* request)
{
    std::string text(request->text, request->text + request->length);
    if (text == "cancel")
        request->returnedFalse = 1;
    std::lock_guard<std::mutex> guard(g_handlerLock);
    g_handlers.push_back({request->code, text, Umo_Document_onEventTask(request->document)});
    return Err_none;
}

constexpr Umo_ScriptHooks k_handlerRunner = {
    .detachDocument = nullptr, .runHandler = runHandler, .runScript = nullptr, .runTimer = nullptr};

class ControlCallbacks : public Submit {
protected:
    void SetUp() override
    {
        Submit::SetUp();
        hostHooks = ctx()->umo->scriptHooks;
        ASSERT_EQ(Umo_registerScript(ctx(), &k_handlerRunner), 0u);
        std::lock_guard<std::mutex> a(g_toldLock);
        std::lock_guard<std::mutex> b(g_handlerLock);
        g_forwards.clear();
        g_told.clear();
        g_handlers.clear();
    }
    void TearDown() override
    {
        if (hostHooks != nullptr)
            EXPECT_EQ(Umo_registerScript(ctx(), hostHooks), 0u);
        else
            ctx()->umo->scriptHooks = nullptr;
        Submit::TearDown();
    }
    static void watch(FormCtl* c)
    {
        std::lock_guard<std::mutex> guard(g_toldLock);
        g_forwards.emplace_back(c, FormCtl_getNotify(c));
        ASSERT_EQ(FormCtl_setNotify(c, recordingNotify), 0u);
    }
    static std::vector<HandlerRun> handlers()
    {
        std::lock_guard<std::mutex> guard(g_handlerLock);
        std::vector<HandlerRun> out;
        out.swap(g_handlers);
        return out;
    }
    static void click(FormCtl* c)
    {
        const std::int32_t x = (c->rect.x0 + c->rect.x1) / 2;
        const std::int32_t y = (c->rect.y0 + c->rect.y1) / 2;
        ASSERT_EQ(FormInput_pointer(c, FormEvent_pointerDown, x, y), 0u);
        ASSERT_EQ(FormInput_pointer(c, FormEvent_pointerUp, x, y), 0u);
    }

    const Umo_ScriptHooks* hostHooks = nullptr;
};

TEST_F(ControlCallbacks, InputPlayedFromAnyThreadReachesTheControlsOnTheDocumentsEventTask)
{
    std::vector<FormCtl*> c = load("<form action=go><input name=q value=1>"
                                   "<input type=radio name=r value=a checked><input type=radio name=r value=b>"
                                   "<input type=reset><input type=submit name=s value=S></form>");
    ASSERT_EQ(c.size(), 5u);
    layOut(c);
    for (FormCtl* k : c)
        watch(k);
    ASSERT_EQ(FormCtl_setValue(c[0], u"typed", 5), 0u);
    click(c[2]);
    ASSERT_EQ(FormInput_key(c[0], FormEvent_keyDown, 9, nullptr), 0u);  // Enter in the only text field
    click(c[3]);
    click(c[4]);
    std::vector<Sent> s = drained(2);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].url, "http://forms.test/dir/go?q=typed&r=b&s=S") << "Enter pressed the one button, before the reset";
    EXPECT_EQ(s[1].url, "http://forms.test/dir/go?q=1&r=a&s=S") << "the reset ran before the button's submit";

    std::lock_guard<std::mutex> guard(g_toldLock);
    std::size_t activations = 0;
    for (const Told& t : g_told) {
        EXPECT_TRUE(t.onEventTask) << "code " << t.code;
        EXPECT_NE(t.thread, std::this_thread::get_id()) << "code " << t.code;
        activations += t.code == 4 ? 1 : 0;
    }
    EXPECT_EQ(activations, 5u) << "radio, text field, the button Enter pressed, reset, the button clicked";
}

TEST_F(ControlCallbacks, SubmitAndResetRunTheFormsHandlersThroughTheScriptHost)
{
    std::vector<FormCtl*> c = load("<form action=no onsubmit=cancel onreset=cancel><input name=q value=1>"
                                   "<input type=submit></form>"
                                   "<form action=yes onsubmit=fine><input name=q value=2><input type=submit></form>");
    ASSERT_EQ(c.size(), 4u);
    layOut(c);
    ASSERT_EQ(FormCtl_setValue(c[0], u"typed", 5), 0u);

    // A false result cancels a submit; a reset is not cancellable.
    ASSERT_EQ(Umo_Form_submitWithEvent(document, form(0), nullptr), 0u);
    ASSERT_EQ(Umo_Form_reset(document, form(0)), 0u);
    EXPECT_EQ(fields(form(0)), (Pairs{{"q", "1"}}));
    std::vector<HandlerRun> h = handlers();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].code, static_cast<std::uint32_t>(Umo_Event_onsubmit));
    EXPECT_EQ(h[0].text, "cancel");
    EXPECT_EQ(h[1].code, 7u) << "onreset";
    EXPECT_TRUE(drained(0).empty()) << "the cancelled submit sent nothing";

    // A script's submit runs no handler.
    ASSERT_EQ(Umo_Form_submitFromScript(document, form(0), nullptr), 0u);
    EXPECT_TRUE(handlers().empty());
    std::vector<Sent> s = drained(1);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].url, "http://forms.test/dir/no?q=1");

    // A click on a submit button runs the handler on the document's event task.
    click(c[1]);
    click(c[3]);
    h = handlers();
    ASSERT_EQ(h.size(), 2u);
    for (const HandlerRun& r : h) {
        EXPECT_EQ(r.code, static_cast<std::uint32_t>(Umo_Event_onsubmit));
        EXPECT_TRUE(r.onEventTask) << r.text;
    }
    s = drained(2);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].url, "http://forms.test/dir/yes?q=2");
}

}  // namespace
}  // namespace formtest
