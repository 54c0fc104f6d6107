// HTML attributes: the vocabulary and by-tag tables, value readers and
// length parsing, address cleaning, the dispatch of presentational
// attributes into rules (through whole parses), refused resources, meta
// refresh, conditional sections and the document mode of a DOCTYPE.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "forms/form_classes.h"
#include "forms/form_controls.h"
#include "forms/form_record.h"
#include "css/css_parser.h"
#include "html/html_attrs.h"
#include "html/html_load.h"
#include "html/html_tags.h"
#include "net/url.h"
#include "platform/heap.h"
#include "runtime/charset.h"
#include "runtime/event.h"
#include "tests/engine/document/engine_fixture.h"
#include "tests/support/alloc_failure.h"

namespace {

std::u16string wide(const char* s)
{
    std::u16string w;
    for (; *s != 0; ++s)
        w.push_back(static_cast<unsigned char>(*s));
    return w;
}

// Spans of a tag written as "<name a=v b ...>": values unquoted or double-quoted.
struct Tag {
    std::u16string text;
    std::vector<HtmlAttrSpan> spans;
    explicit Tag(const char* markup) : text(wide(markup))
    {
        std::size_t i = 1;
        auto word = [&] {
            std::size_t s = i;
            while (i < text.size() && text[i] != u' ' && text[i] != u'=' && text[i] != u'>')
                ++i;
            return s;
        };
        std::size_t s = word();
        spans.push_back({static_cast<std::int32_t>(s), static_cast<std::int32_t>(i - s), -1, 0});
        while (i < text.size() && text[i] != u'>') {
            if (text[i] == u' ') {
                ++i;
                continue;
            }
            s = word();
            HtmlAttrSpan span{static_cast<std::int32_t>(s), static_cast<std::int32_t>(i - s), -1, 0};
            if (i < text.size() && text[i] == u'=') {
                ++i;
                bool quoted = text[i] == u'"';
                if (quoted)
                    ++i;
                std::size_t v = i;
                while (i < text.size() && (quoted ? text[i] != u'"' : text[i] != u' ' && text[i] != u'>'))
                    ++i;
                span.valueOffset = static_cast<std::int32_t>(v);
                span.valueLength = static_cast<std::int32_t>(i - v);
                if (quoted)
                    ++i;
            }
            spans.push_back(span);
        }
        spans.push_back({-1, 0, -1, 0});
    }
    std::u16string value(std::uint32_t id) const
    {
        std::size_t n = 0;
        const char16_t* v = HtmlAttr_getValue(text.c_str(), spans.data(), id, &n);
        return v == nullptr ? u"(absent)" : std::u16string(v, n);
    }
};

TEST(HtmlAttrTables, NamesAndTagsOfTheVocabulary)
{
    EXPECT_EQ(HtmlAttr_lookupName(u"HREF", 4), 63u);
    EXPECT_EQ(HtmlAttr_lookupName(u"http-equiv", 10), 66u);
    EXPECT_EQ(HtmlAttr_lookupName(u"abbr", 4), 1u);
    EXPECT_EQ(HtmlAttr_lookupName(u"zindex", 6), 157u);
    EXPECT_EQ(HtmlAttr_lookupName(u"None", 4), 0u);
    EXPECT_EQ(HtmlAttr_lookupName(u"hrefx", 5), 0u);
    EXPECT_EQ(HtmlAttr_valueClass(HtmlAttrId_bgcolor), 3);
    EXPECT_EQ(HtmlAttr_valueClass(HtmlAttrId_width), 1);
    EXPECT_EQ(HtmlAttr_valueClass(HtmlAttrId_title), 8);
    struct {
        std::uint32_t attribute;
        const char* tag;
        bool applied;
    } const k_cases[] = {
        {HtmlAttrId_align, "img", true},        {HtmlAttrId_align, "font", false},
        {HtmlAttrId_align, "center", true},     {HtmlAttrId_size, "font", true},
        {HtmlAttrId_onclick, "span", true},     {HtmlAttrId_onclick, "body", false},
        {HtmlAttrId_dir, "span", true},         {HtmlAttrId_dir, "area", false},
        {HtmlAttrId_dir, "bdo", true},          {HtmlAttrId_ie, "!--[if", true},
        {HtmlAttrId_bgcolor, "td", true},       {HtmlAttrId_bgcolor, "div", false},
        {HtmlAttrId_datetime, "ins", false},    {HtmlAttrId_class, "head", false},
        {HtmlAttrId_src, "img", true},          {HtmlAttrId_href, "link", true},
    };
    for (const auto& c : k_cases) {
        std::u16string name = wide(c.tag);
        std::uint32_t tag = HtmlTag_lookup(name.c_str(), name.size());
        EXPECT_EQ(HtmlAttr_appliesTo(c.attribute, tag), c.applied) << HtmlAttr_name(c.attribute) << " on " << c.tag;
    }
}

// Every name of the vocabulary, in any case, looks up its own id, and
// nothing one unit off does: the dispatch finds an element's attributes
// through this lookup alone.
TEST(HtmlAttrTables, EveryNameLooksUpItsIdInAnyCase)
{
    for (std::uint32_t id = 1; id < HtmlAttrId_count; ++id) {
        std::string name = HtmlAttr_name(id);
        std::u16string lower = wide(name.c_str());
        std::u16string upper = lower;
        std::u16string mixed = lower;
        for (std::size_t i = 0; i < upper.size(); ++i) {
            if (upper[i] >= u'a' && upper[i] <= u'z') {
                upper[i] = static_cast<char16_t>(upper[i] - 32);
                if (i % 2 == 0)
                    mixed[i] = upper[i];
            }
        }
        for (const std::u16string& form : {lower, upper, mixed})
            EXPECT_EQ(HtmlAttr_lookupName(form.c_str(), form.size()), id) << name;
        std::u16string longer = lower + u"q";
        EXPECT_NE(HtmlAttr_lookupName(longer.c_str(), longer.size()), id) << name << "q";
        EXPECT_NE(HtmlAttr_lookupName(lower.c_str(), lower.size() - 1), id) << name << " less its last unit";
    }
}

TEST(HtmlAttrValues, BareFirstTrimmedAndNumbers)
{
    Tag input("<input checked href value=\"a\" value=\"b\" width=\" 12 \" size=0.5 maxlength=32768>");
    EXPECT_EQ(input.value(HtmlAttrId_checked), u"checked");  // a bare boolean is its own name
    EXPECT_EQ(input.value(HtmlAttrId_href), u"");            // any other bare attribute is empty
    EXPECT_EQ(input.value(HtmlAttrId_value), u"a");          // the first of a name wins
    EXPECT_EQ(input.value(HtmlAttrId_alt), u"(absent)");
    EXPECT_EQ(HtmlAttr_getUnsigned(input.text.c_str(), input.spans.data(), HtmlAttrId_width), 12u);
    EXPECT_EQ(HtmlAttr_getPixels(input.text.c_str(), input.spans.data(), HtmlAttrId_width), (12 << 16) / 96);
    EXPECT_EQ(HtmlAttr_getPixels(input.text.c_str(), input.spans.data(), HtmlAttrId_size), -1);
    EXPECT_EQ(HtmlAttr_getPixels(input.text.c_str(), input.spans.data(), HtmlAttrId_maxlength), -1);
    EXPECT_TRUE(HtmlAttr_isPresent(input.text.c_str(), input.spans.data(), HtmlAttrId_href));
    EXPECT_FALSE(HtmlAttr_isPresent(input.text.c_str(), nullptr, HtmlAttrId_href));
    Tag one("<img width=1>");
    EXPECT_EQ(HtmlAttr_getPixels(one.text.c_str(), one.spans.data(), HtmlAttrId_width), 682);
}

TEST(HtmlAttrValues, LengthsByUnitAndTheFontScale)
{
    struct {
        const char* text;
        std::uint32_t mode;
        std::int32_t value;
        std::uint16_t type;
    } const k_cases[] = {
        {"50%", HtmlTag_Td, 3276800, UmoType_percent}, {"2.5em", HtmlTag_Td, 163842, UmoType_em},
        {"12pt", HtmlTag_Td, 10922, UmoType_length},   {"1in", HtmlTag_Td, 65536, UmoType_length},
        {"1cm", HtmlTag_Td, 25801, UmoType_length},    {"10mm", HtmlTag_Td, 25801, UmoType_length},
        {" 7 ", HtmlTag_Td, 4778, UmoType_length},     {"-7", HtmlTag_Td, 4778, UmoType_length},
        {"3", HtmlTag_Font, 10922, UmoType_length},    {"+1", HtmlTag_Font, 12288, UmoType_length},
        {"-1", HtmlTag_Font, 8874, UmoType_length},    {"9", HtmlTag_Font, 32768, UmoType_length},
        {"0", HtmlTag_Font, 6826, UmoType_length},     {"2.5", HtmlTag_Font, 10922, UmoType_length},
        {"99999999px", HtmlTag_Td, (32767 << 16) / 96, UmoType_length},
    };
    for (const auto& c : k_cases) {
        std::u16string t = wide(c.text);
        std::uint16_t type = 0;
        EXPECT_EQ(HtmlLength_parse(t.c_str(), t.size(), &type, c.mode), c.value) << c.text;
        EXPECT_EQ(type, c.type) << c.text;
    }
}

TEST(HtmlAttrValues, AddressesNeverCarryControlCharacters)
{
    // "&#13;&#10;" in an href reaches the value as CR LF: a request line must never get them.
    const char16_t text[] = u" a\r\nb\tc\x01\x7F\\d\x0B\x0C e";
    char16_t* clean = HtmlUrl_clean(text, sizeof text / sizeof text[0] - 1);
    ASSERT_NE(clean, nullptr);
    EXPECT_EQ(std::u16string(clean), u" abc/d e");
    Heap_free(clean);
    char16_t* name = HtmlCharset_normaliseName(u"x-sjis", 6);
    EXPECT_EQ(std::u16string(name), u"sjis");
    Heap_free(name);
    name = HtmlCharset_normaliseName(u"ISO-2022-JP-1998", 16);
    EXPECT_EQ(std::u16string(name), u"ISO-2022-JP");
    Heap_free(name);
}

TEST(HtmlAttrResources, RefusedByOriginAndSecurity)
{
    Url* https = Url_create(u"https://example.org/page.html");
    Url* http = Url_create(u"http://example.org/page.html");
    Url* file = Url_create(u"file://root/tmp/page.html");
    Url* httpScript = Url_create(u"http://example.org/a.js");
    Url* httpsScript = Url_create(u"https://example.org/a.js");
    Url* fileResource = Url_create(u"file://root/etc/passwd");
    ASSERT_TRUE(https && http && file && httpScript && httpsScript && fileResource);
    HtmlAttrState state{};
    // An https page takes no script, sheet or frame from http, and never asks.
    EXPECT_EQ(HtmlAttr_allowResource(&state, https, httpScript, 1), 0);
    EXPECT_EQ(HtmlAttr_allowResource(&state, https, httpsScript, 1), 1);
    EXPECT_EQ(HtmlAttr_allowResource(&state, http, httpScript, 1), 1);
    // A picture is asked about once; the first answer stands.
    EXPECT_EQ(HtmlAttr_allowResource(&state, https, httpScript, 0), 1);
    state.insecureAnswer = 1;
    EXPECT_EQ(HtmlAttr_allowResource(&state, https, httpScript, 0), 0);
    // Only a local document loads file URLs.
    EXPECT_EQ(HtmlAttr_allowResource(&state, http, fileResource, 0), 0);
    EXPECT_EQ(HtmlAttr_allowResource(&state, https, fileResource, 1), 0);
    EXPECT_EQ(HtmlAttr_allowResource(&state, file, fileResource, 1), 1);
    for (Url* u : {https, http, file, httpScript, httpsScript, fileResource})
        Url_destroy(u);
}

TEST(HtmlConditions, ByCompatibilityMode)
{
    struct {
        const char* opener;
        bool mode0, mode1, mode3;
    } const k_cases[] = {
        {"<!--[if IE]>", true, true, false},          {"<!--[if lt IE 5]>", false, false, false},
        {"<!--[if gte IE 4]>", true, true, false},    {"<!--[if gt IE 3.01]>", true, true, false},
        {"<!--[if IE 6]>", false, true, false},       {"<!--[if IE 5.5]>", false, false, false},
        {"<!--[if lte IE 5.5]>", true, false, false}, {"<!--[if !gte IE 6]>", true, false, false},
        {"<!--[if !vml]>", true, true, true},         {"<!--[if foo]>", false, false, false},
    };
    for (const auto& c : k_cases) {
        std::string opener = c.opener;
        opener.replace(0, 6, "<!--[if ");  // the tokenizer's spans: the name, then the words
        Tag tag(opener.c_str());
        tag.spans.front() = {1, 6, -1, 0};
        tag.spans.erase(tag.spans.begin() + 1);  // "[if" counted in the name
        HtmlCondition condition{};
        HtmlCondition_parse(&condition, tag.text.c_str(), tag.spans.data());
        EXPECT_EQ(HtmlCondition_holds(&condition, 0), c.mode0) << c.opener;
        EXPECT_EQ(HtmlCondition_holds(&condition, 1), c.mode1) << c.opener;
        EXPECT_EQ(HtmlCondition_holds(&condition, 3), c.mode3) << c.opener;
    }
}

TEST(HtmlDoctype, QuirksOrStandards)
{
    struct {
        const char* doctype;
        int quirks;
    } const k_cases[] = {
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">", 1},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
         "\"http://www.w3.org/TR/html4/loose.dtd\">", 0},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">", 0},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\">", 1},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">", 0},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\">", 1},
        {"<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">", 0},  // "HTML" alone is too short to name a version
        // The short doctype of current pages is a standards-mode one; a
        // short one of another root changes nothing.
        {"<!DOCTYPE html>", 0},
        {"<!doctype HTML >", 0},
        {"<!DOCTYPE svg>", -1},
        {"<!DOCTYPE html SYSTEM \"about:legacy-compat\">", 0},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01", -1},
        // "public" and "system" are whole words: anything else names no identifier.
        {"<!DOCTYPE HTML PUBLICATION \"-//W3C//DTD HTML 4.01 Transitional//EN\">", 0},
        {"<!DOCTYPE HTML public\"-//W3C//DTD HTML 4.01 Transitional//EN\">", 1},
    };
    for (const auto& c : k_cases) {
        std::u16string t = wide(c.doctype);
        EXPECT_EQ(HtmlDoctype_quirksMode(t.c_str(), t.size()), c.quirks) << c.doctype;
    }
}

// ---------------------------------------------------------------------------
// Whole parses

class HtmlAttrParse : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        ASSERT_EQ(Charset_installTables(ctx), 0u);
        ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
    }
    void TearDown() override
    {
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        EngineFixture::TearDown();
    }
    // A fresh document in place of the fixture's, at the address given
    // (none for null).
    void freshDocument(const char16_t* address = nullptr)
    {
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
        if (address == nullptr)
            return;
        Url* page = Url_create(address);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(Umo_Document_setUrl(doc, page), 0u);
        Url_destroy(page);
    }
    void parse(const std::string& page, const Disposable* options = nullptr)
    {
        HtmlMemorySource memory{reinterpret_cast<const std::uint8_t*>(page.data()), page.size(), 0, 0, nullptr};
        HtmlSource source = HtmlMemorySource_make(&memory);
        HtmlLoadSettings settings{};
        HtmlLoadSettings_readOptions(options, &settings);
        ASSERT_EQ(HtmlParser_run(ctx, &settings, &source, doc, root), 0u);
    }
    // The first group of tag in document order.
    Umo_Node* find(std::uint32_t tag, Umo_Node* from = nullptr, int skip = 0)
    {
        Umo_Node* n = from != nullptr ? from : root;
        std::vector<Umo_Node*> stack{n};
        while (!stack.empty()) {
            Umo_Node* node = stack.back();
            stack.pop_back();
            if (Umo_Node_isGroup(node)) {
                auto* g = reinterpret_cast<Umo_GroupNode*>(node);
                if (g->tag == tag && skip-- == 0)
                    return node;
                std::vector<Umo_Node*> children;
                for (Umo_Node* c = g->firstChild; c != nullptr; c = c->next)
                    children.push_back(c);
                stack.insert(stack.end(), children.rbegin(), children.rend());
            }
        }
        return nullptr;
    }
    // "type:data0" of a property in a rule slot, or "-".
    std::string prop(Umo_Node* node, int slot, std::uint32_t id)
    {
        if (node == nullptr)
            return "no node";
        const Umo_GroupExtras* extras = reinterpret_cast<Umo_GroupNode*>(node)->extras;
        const Umo_Rule* rule = extras != nullptr ? extras->ruleSlot[slot] : nullptr;
        const Umo_Property* p = rule != nullptr ? Umo_Rule_findProperty(rule, id) : nullptr;
        if (p == nullptr)
            return "-";
        if (p->type == UmoType_colour) {
            char text[16];
            auto word = static_cast<std::uint32_t>(p->data0);
            std::snprintf(text, sizeof text, "#%02x%02x%02x", word & 255, (word >> 8) & 255, (word >> 16) & 255);
            return text;
        }
        if (p->type == UmoType_text)
            return "text";
        return std::to_string(p->type) + ":" + std::to_string(p->data0);
    }
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
};

std::string kw(std::uint16_t keyword) { return std::to_string(keyword) + ":0"; }

TEST_F(HtmlAttrParse, PresentationalAttributesBecomeStyle)
{
    parse("<body bgcolor=\"#e0f0ff\" text=navy leftmargin=10 marginwidth=20>"
          "<table border=3 align=center cellpadding=4 summary=s><tr><td valign=top bgcolor=red nowrap>x</td></tr></table>"
          "<table border frame=lhs><tr><td>y</td></tr></table>"
          "<img src=none.png align=absbottom width=0 hspace=5><img align=left>"
          "<font size=+1 color=\"#00ff00\" face=Arial>f</font><hr size=5 noshade>"
          "<ol type=i compact><li type=disc>r</li></ol><div align=center dir=rtl class=\"a  b\">c</div>"
          "<br clear=all><p style=\"color: red\" lang=en title=t>s</p></body>");
    Umo_Node* body = find(HtmlTag_Body);
    Umo_Node* section = find(HtmlTag_Nimbosection);
    // The body's style goes to the root section; its first margin attribute wins.
    EXPECT_EQ(prop(section, 1, UmoProp_backgroundColor), "#e0f0ff");
    EXPECT_EQ(prop(section, 1, UmoProp_color), "#000080");
    EXPECT_EQ(prop(section, 1, UmoProp_marginLeft), "2:" + std::to_string((10 << 16) / 96));
    EXPECT_EQ(prop(body, 1, UmoProp_backgroundColor), "-");
    Umo_Node* table = find(HtmlTag_Table);
    EXPECT_EQ(prop(table, 1, 99), "177:0");
    EXPECT_EQ(prop(table, 1, UmoProp_borderLeftWidth), "2:" + std::to_string((3 << 16) / 96));
    EXPECT_EQ(prop(table, 1, UmoProp_borderTopStyle), kw(UmoKw_ridge));
    EXPECT_EQ(prop(table, 1, UmoProp_marginLeft), kw(UmoKw_auto));
    EXPECT_EQ(prop(table, 1, 93), "2:" + std::to_string((4 << 16) / 96));
    EXPECT_EQ(prop(table, 0, HtmlAttrId_summary), "text");  // kept as written
    EXPECT_EQ(prop(table, 0, HtmlAttrId_border), "-");      // its handler stores style only
    Umo_Node* td = find(HtmlTag_Td);
    EXPECT_EQ(prop(td, 1, UmoProp_verticalAlign), kw(UmoKw_top));
    EXPECT_EQ(prop(td, 1, UmoProp_backgroundColor), "#ff0000");
    EXPECT_EQ(prop(td, 1, UmoProp_whiteSpace), kw(UmoKw_nowrap));
    Umo_Node* framed = find(HtmlTag_Table, nullptr, 1);
    EXPECT_EQ(prop(framed, 1, UmoProp_borderLeftStyle), kw(UmoKw_ridge));
    EXPECT_EQ(prop(framed, 1, UmoProp_borderLeftWidth), kw(UmoKw_medium));
    EXPECT_EQ(prop(framed, 1, UmoProp_borderTopStyle), "-");
    Umo_Node* img = find(HtmlTag_Img);
    EXPECT_EQ(prop(img, 1, UmoProp_verticalAlign), kw(UmoKw_bottom));
    EXPECT_EQ(prop(img, 1, UmoProp_width), "2:682");  // below 1 px becomes 1 px
    EXPECT_EQ(prop(img, 1, UmoProp_marginRight), "2:" + std::to_string((5 << 16) / 96));
    EXPECT_EQ(prop(find(HtmlTag_Img, nullptr, 1), 1, UmoProp_float), kw(UmoKw_left));
    Umo_Node* font = find(HtmlTag_Font);
    EXPECT_EQ(prop(font, 1, UmoProp_fontSize), "2:12288");
    EXPECT_EQ(prop(font, 1, UmoProp_color), "#00ff00");
    EXPECT_EQ(prop(font, 1, UmoProp_fontFamily), "text");
    Umo_Node* hr = find(HtmlTag_Hr);
    std::int32_t t = ((5 << 16) / 96) - 1364;
    EXPECT_EQ(prop(hr, 1, UmoProp_paddingTop), "2:" + std::to_string(t / 2));
    EXPECT_EQ(prop(hr, 1, UmoProp_paddingBottom), "2:" + std::to_string(t - t / 2));
    EXPECT_EQ(prop(hr, 1, UmoProp_borderBottomStyle), kw(UmoKw_solid));
    EXPECT_EQ(prop(find(HtmlTag_Ol), 1, UmoProp_listStyleType), kw(UmoKw_lowerRoman));
    EXPECT_EQ(prop(find(HtmlTag_Ol), 1, UmoProp_fontSize), "7:" + std::to_string(80 << 16));
    EXPECT_EQ(prop(find(HtmlTag_Li), 1, UmoProp_listStyleType), "-");
    Umo_Node* div = find(HtmlTag_Div);
    EXPECT_EQ(prop(div, 1, UmoProp_textAlign), kw(UmoKw_center));
    EXPECT_EQ(prop(div, 1, UmoProp_direction), kw(UmoKw_rtl));
    EXPECT_EQ(prop(div, 1, UmoProp_unicodeBidi), kw(UmoKw_embed));
    const std::uint32_t* ids = reinterpret_cast<Umo_GroupNode*>(div)->styleIds;
    ASSERT_NE(ids, nullptr);
    EXPECT_NE(ids[0], 0u);
    EXPECT_NE(ids[1], 0u);
    EXPECT_EQ(ids[2], 0u);
    EXPECT_EQ(prop(find(HtmlTag_Br), 1, UmoProp_clear), kw(UmoKw_both));
    Umo_Node* p = find(HtmlTag_P);
    EXPECT_EQ(prop(p, 2, UmoProp_color), "#ff0000");
    EXPECT_EQ(prop(p, 0, 71), "text");
    EXPECT_EQ(prop(p, 0, 142), "text");
    EXPECT_EQ(prop(p, 1, UmoProp_color), "-");
}

// Every marquee element carries its settings (property 111) in the second
// rule: the defaults, changed by the attributes that read as a keyword (a
// leading part of one, without case) or a 16-bit decimal.
// Every element's rule slots, properties as "id:type:data" (text as its
// units), its classes and id, one element a line, in document order.
std::string ruleDump(Umo_Node* root)
{
    std::string out;
    std::vector<Umo_Node*> stack{root};
    while (!stack.empty()) {
        Umo_Node* node = stack.back();
        stack.pop_back();
        if (!Umo_Node_isGroup(node))
            continue;
        auto* g = reinterpret_cast<Umo_GroupNode*>(node);
        out += HtmlTag_name(g->tag) != nullptr ? HtmlTag_name(g->tag) : "?";
        for (const std::uint32_t* id = g->styleIds; id != nullptr && *id != 0; ++id)
            out += " style" + std::to_string(*id);
        if (g->extras != nullptr) {
            for (int slot = 0; slot < 3; ++slot) {
                out += " |";
                for (const Umo_Property* p = g->extras->ruleSlot[slot] != nullptr
                                                 ? g->extras->ruleSlot[slot]->firstProperty
                                                 : nullptr;
                     p != nullptr; p = p->next) {
                    out += " " + std::to_string(p->id) + ":" + std::to_string(p->type) + ":";
                    if (p->type == UmoType_text) {
                        const auto* text = reinterpret_cast<const char16_t*>(p->data0);
                        for (std::intptr_t i = 0; text != nullptr && i < p->data1; ++i)
                            out += static_cast<char>(text[i]);
                    } else {
                        out += std::to_string(p->data0);
                    }
                }
            }
        }
        out += "\n";
        std::vector<Umo_Node*> children;
        for (Umo_Node* c = g->firstChild; c != nullptr; c = c->next)
            children.push_back(c);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return out;
}

// The attributes of a varied page give the same rules whatever the case of
// their names, and a name written twice counts once (the first value).
TEST_F(HtmlAttrParse, AttributeNamesInAnyCaseGiveTheSameRules)
{
    const std::string page =
        "<body bgcolor=#ffeedd text=navy link=red>"
        "<table border=2 cellpadding=3 cellspacing=4 width=80% align=center bgcolor=silver frame=hsides rules=rows>"
        "<tr valign=top><td colspan=2 rowspan=3 nowrap width=50 bgcolor=#010203 class='c1 c2' id=cell>x</td></tr>"
        "</table>"
        "<p align=right class=note style='color: red' title='A title' lang=en dir=rtl>p</p>"
        "<font face=Arial size=+1 color=green>f</font><hr noshade size=4 width=50% color=blue>"
        "<img src=pic.png width=10 height=20 border=1 hspace=3 vspace=4 align=left alt='an image'>"
        "<ol type=i compact start=3><li value=2>l</ol><br clear=all>"
        "<a href=x.html target=_blank name=anchor onclick='f()'>a</a>"
        "<div align=justify>d</div>";
    auto recase = [](std::string markup, bool upper) {
        // Attribute names only: the units between a tag's name and each '='
        // or space, outside quotes.
        bool inTag = false, inName = false;
        char quote = 0;
        for (std::size_t i = 0; i < markup.size(); ++i) {
            char& c = markup[i];
            if (quote != 0) {
                if (c == quote)
                    quote = 0;
                continue;
            }
            if (c == '<') {
                inTag = true;
                inName = false;
            } else if (c == '>') {
                inTag = false;
            } else if (inTag && c == ' ') {
                inName = true;
            } else if (inTag && c == '=') {
                inName = false;
                if (i + 1 < markup.size() && (markup[i + 1] == '\'' || markup[i + 1] == '"'))
                    quote = markup[++i];
            } else if (inName && c >= 'a' && c <= 'z' && (upper || i % 2 == 0)) {
                c = static_cast<char>(c - 32);
            }
        }
        return markup;
    };
    parse(page);
    const std::string lower = ruleDump(root);
    ASSERT_NE(lower.find("|"), std::string::npos) << lower;
    for (bool upper : {true, false}) {
        freshDocument();
        parse(recase(page, upper));
        EXPECT_EQ(ruleDump(root), lower) << (upper ? "upper case" : "mixed case");
    }
    // Written twice: the first value counts, whatever the second's case.
    std::string dumps[3];
    const char* const twice[3] = {"<p align=right ALIGN=left>p</p>", "<p align=right>p</p>", "<p align=left>p</p>"};
    for (int i = 0; i < 3; ++i) {
        freshDocument();
        parse(twice[i]);
        dumps[i] = ruleDump(find(HtmlTag_P));
    }
    EXPECT_EQ(dumps[0], dumps[1]);
    EXPECT_NE(dumps[0], dumps[2]);
}

// Class names become the style ids the document's dictionary gives ".name",
// whatever white space separates them, however often a name comes back and
// however many names a page has (more than the parse keeps at hand) or one
// element has (more than it gathers before storing). A body's go to the root
// section with its other style.
TEST_F(HtmlAttrParse, ClassNamesGiveTheDictionaryIds)
{
    auto u16 = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
    std::vector<std::vector<std::string>> expected;
    std::string page = "<body class='  page\tmain '>";
    for (int i = 0; i < 300; ++i) {
        std::string a = "c" + std::to_string(i % 250), b = "t" + std::to_string(i % 3);
        // Tab, line feed, carriage return and form feed all separate names; a
        // name repeated in one list counts twice, as it was written.
        const char* gaps[] = {" ", "\t", "\r\n", "\f", "  \n "};
        page += "<div class=\"" + std::string(i % 2 ? " " : "") + a + gaps[i % 5] + "shared" + gaps[(i + 2) % 5] + b +
                (i % 7 == 0 ? " " + a : "") + "\">x</div>";
        std::vector<std::string> names{a, "shared", b};
        if (i % 7 == 0)
            names.push_back(a);
        expected.push_back(names);
    }
    std::string many = "<p class='";
    std::vector<std::string> manyNames;
    for (int i = 0; i < 45; ++i) {
        manyNames.push_back("m" + std::to_string(i));
        many += manyNames.back() + " ";
    }
    page += many + "'>p</p>";
    parse(page);
    auto idsOf = [&](const std::vector<std::string>& names) {
        std::vector<std::uint32_t> ids;
        for (const std::string& name : names) {
            std::u16string dotted = u"." + u16(name);
            std::uint16_t id = 0;
            EXPECT_EQ(Umo_Document_findNameN(doc, dotted.data(), static_cast<std::uint32_t>(dotted.size()), &id), 0u);
            EXPECT_NE(id, 0u) << name;
            ids.push_back(id);
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    auto held = [](Umo_Node* node) {
        std::vector<std::uint32_t> ids;
        for (const std::uint32_t* id = reinterpret_cast<Umo_GroupNode*>(node)->styleIds; id != nullptr && *id != 0; ++id)
            ids.push_back(*id);
        return ids;
    };
    for (int i = 0; i < 300; ++i) {
        Umo_Node* div = find(HtmlTag_Div, nullptr, i);
        ASSERT_NE(div, nullptr) << i;
        EXPECT_EQ(held(div), idsOf(expected[static_cast<std::size_t>(i)])) << "div " << i;
        EXPECT_EQ(prop(div, 0, 28), "text") << "div " << i;  // the list as written, for className
    }
    EXPECT_EQ(held(find(HtmlTag_P)), idsOf(manyNames));
    EXPECT_EQ(held(find(HtmlTag_Nimbosection)), idsOf({"page", "main"}));
    EXPECT_TRUE(held(find(HtmlTag_Body)).empty());
    // An element without attributes that make rules gets no rule record.
    EXPECT_EQ(reinterpret_cast<Umo_GroupNode*>(find(HtmlTag_Div, nullptr, 0))->extras->ruleSlot[1], nullptr);
}

// A parse that runs out of memory anywhere in the attributes of its tags
// reports it and frees what it held (the sanitizer sees no leak); the parse
// after it gives the rules of a parse that never failed.
TEST_F(HtmlAttrParse, OutOfMemoryInAttributesFailsCleanly)
{
    const std::string page = "<body class='p q' bgcolor=red><div class='a b\tc' align=center title=t>x</div>"
                             "<p class=a id=i style='color: red'>y</p><td class=z width=5>z</td>";
    parse(page);
    const std::string whole = ruleDump(root);
    auto run = [&]() -> unsigned {
        HtmlMemorySource memory{reinterpret_cast<const std::uint8_t*>(page.data()), page.size(), 0, 0, nullptr};
        HtmlSource source = HtmlMemorySource_make(&memory);
        HtmlLoadSettings settings{};
        return HtmlParser_run(ctx, &settings, &source, doc, root);
    };
    freshDocument();
    long failing = AllocFailure_loop(run, [&](const AllocFailureStep& step) {
        SCOPED_TRACE(step.n);
        // The document manager's wake-up timer may go without (a later
        // request arms it): such a run succeeds with the whole result.
        if (step.error != 0) {
            EXPECT_TRUE(step.injected);
            EXPECT_EQ(step.error, Err_outOfMemory);
        } else {
            EXPECT_EQ(ruleDump(root), whole);
        }
        freshDocument();
    });
    EXPECT_GT(failing, 20);
    EXPECT_EQ(run(), 0u);
    EXPECT_EQ(ruleDump(root), whole);
}

// A body just made has no rules of its own, but its second rule goes to
// the root section, which may hold one already: that rule takes the body's
// properties and keeps its own.
TEST_F(HtmlAttrParse, AFreshBodyJoinsTheRuleItsSectionHolds)
{
    parse("<p>x</p>");
    Umo_Node* section = find(HtmlTag_Nimbosection);
    ASSERT_NE(section, nullptr);
    Umo_Node_addRef(doc, section);  // held as the parse holds it
    Umo_Rule* held = nullptr;
    ASSERT_EQ(Umo_Rule_create(&held), 0u);
    Umo_Property width{};
    Umo_Property_setLength(&width, UmoProp_width, 5 << 16);
    ASSERT_EQ(Umo_Rule_addProperty(held, &width), 0u);
    ASSERT_EQ(Umo_Group_setRuleSlot(doc, section, Umo_RuleSlot_extra, held), 0u);
    Umo_Node* body = nullptr;
    ASSERT_EQ(Umo_Node_create(doc, section, Umo_Insert_lastChild, HtmlTag_Body, &body), 0u);
    const std::u16string text = u"<body bgcolor=red>";
    const HtmlAttrSpan spans[] = {{1, 4, -1, 0}, {6, 7, 14, 3}, {-1, 0, -1, 0}};
    HtmlAttrState state{};
    state.ctx = ctx;
    state.document = doc;
    state.rootSection = section;
    state.freshElement = 1;
    EXPECT_EQ(HtmlAttr_dispatch(&state, text.c_str(), HtmlTag_Body, body, spans), 0u);
    HtmlAttrState_free(&state);
    EXPECT_EQ(prop(section, 1, UmoProp_width), "2:" + std::to_string(5 << 16));
    EXPECT_EQ(prop(section, 1, UmoProp_backgroundColor), "#ff0000");
    Umo_Node_release(doc, body);
    Umo_Node_release(doc, section);
}

TEST_F(HtmlAttrParse, MarqueeSettingsFromItsAttributes)
{
    struct Case {
        const char* markup;
        Umo_Marquee want;
    };
    const Case cases[] = {
        {"<marquee>m</marquee>", {0, 1, 6, 85, 0}},
        {"<marquee behavior=alternate>m</marquee>", {1, 1, 6, 85, 0}},
        {"<marquee behavior=SL direction=u scrollamount=12 scrolldelay=40 loop=3>m</marquee>", {2, 2, 12, 40, 3}},
        {"<marquee direction=DOWN loop=65535>m</marquee>", {0, 3, 6, 85, 65535}},
        {"<marquee behavior=bounce direction=sideways scrollamount=1x scrolldelay=70000 loop=-1>m</marquee>",
         {0, 1, 6, 85, 0}},
        {"<marquee behavior= direction=lefty scrollamount=\" 7\">m</marquee>", {0, 1, 6, 85, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markup);
        freshDocument();
        parse(c.markup);
        Umo_Node* marquee = find(HtmlTag_Marquee);
        ASSERT_NE(marquee, nullptr);
        const Umo_GroupExtras* extras = reinterpret_cast<Umo_GroupNode*>(marquee)->extras;
        ASSERT_NE(extras, nullptr);
        const Umo_Property* p = Umo_Rule_findProperty(extras->ruleSlot[1], UmoProp_marquee);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->type, UmoType_marquee);
        const auto* m = reinterpret_cast<const Umo_Marquee*>(p->data0);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->behaviour, c.want.behaviour);
        EXPECT_EQ(m->direction, c.want.direction);
        EXPECT_EQ(m->amount, c.want.amount);
        EXPECT_EQ(m->delay, c.want.delay);
        EXPECT_EQ(m->loop, c.want.loop);
    }
    // loop on an image is an ordinary attribute, and no marquee settings.
    parse("<img src=a.png loop=2>");
    Umo_Node* img = find(HtmlTag_Img);
    EXPECT_EQ(prop(img, 0, HtmlAttrId_loop), "1:2");
    EXPECT_EQ(prop(img, 1, UmoProp_marquee), "-");
}

TEST_F(HtmlAttrParse, ImagesStyleSheetsAndHiddenText)
{
    parse("<html><head><style>p { color: red }</style><style media=print>p { color: blue }</style>"
          "<link rel=stylesheet href=\"data-none.css\"></head>"
          "<body><p>text<img src=\"pic.png\" width=30 height=20></p>"
          "<script>var hidden = 1;</script></body></html>");
    // The style element's text is a sheet, not page text; a print sheet is left out.
    Umo_Node* style = find(HtmlTag_Style);
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(reinterpret_cast<Umo_GroupNode*>(style)->firstChild, nullptr);
    EXPECT_EQ(reinterpret_cast<Umo_GroupNode*>(find(HtmlTag_Script))->firstChild, nullptr);
    std::uint32_t author = 0;
    Umo_StyleSheetList* list = Umo_Document_getStyleSheets(doc);
    for (Umo_StyleSheet* s = Umo_StyleSheetList_first(list); s != nullptr;) {
        author += Umo_StyleSheet_getOrigin(s) == 2 ? 1 : 0;
        Umo_StyleSheet* next = Umo_StyleSheetList_next(list, s);
        Umo_StyleSheet_release(s);  // each step hands a reference
        s = next;
    }
    EXPECT_EQ(author, 1u) << "one screen sheet; the missing linked sheet adds nothing";
    // The image element holds an image node of the resolved address and its size.
    Umo_Node* img = find(HtmlTag_Img);
    ASSERT_NE(img, nullptr);
    Umo_Node* child = reinterpret_cast<Umo_GroupNode*>(img)->firstChild;
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(Umo_Node_getType(child), static_cast<std::uint32_t>(Umo_Node_image));
    auto* image = reinterpret_cast<Umo_ImageNode*>(child);
    EXPECT_EQ(image->width, 30);
    EXPECT_EQ(image->height, 20);
    EXPECT_EQ(image->resolution, 96);
}

TEST_F(HtmlAttrParse, ConditionalSectionsAndDoctype)
{
    parse("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">"
          "<p><!--[if IE]><b>shown</b><![endif]--><!--[if foo]><i>hidden</i><![endif]--></p>");
    std::uint32_t quirks = 9;
    ASSERT_EQ(Umo_Document_getQuirksMode(doc, &quirks), 0u);
    EXPECT_EQ(quirks, 0u);
    // The default compatibility mode (3) hides "IE" sections.
    EXPECT_EQ(find(HtmlTag_B), nullptr);
    EXPECT_EQ(find(HtmlTag_I), nullptr);
}

TEST_F(HtmlAttrParse, LateDoctypeChangesNothing)
{
    parse("<p>x</p><!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">");
    std::uint32_t quirks = 9;
    ASSERT_EQ(Umo_Document_getQuirksMode(doc, &quirks), 0u);
    EXPECT_EQ(quirks, 1u);
}

TEST_F(HtmlAttrParse, MetaRefresh)
{
    Url* page = Url_create(u"http://example.org/dir/page.html");
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(Umo_Document_setUrl(doc, page), 0u);
    HtmlAttrState state{};
    state.ctx = ctx;
    state.document = doc;
    const char16_t content[] = u"5; url='next.html'";
    ASSERT_EQ(HtmlAttr_httpEquiv(&state, u"Refresh", 7, content, std::char_traits<char16_t>::length(content)), 0u);
    ASSERT_EQ(state.refreshSet, 1);
    EXPECT_EQ(state.refreshMilliseconds, 5000);
    char* text = Url_toUtf8(state.refreshUrl, 31);
    EXPECT_STREQ(text, "http://example.org/dir/next.html");
    Heap_free(text);
    ASSERT_EQ(HtmlAttr_httpEquiv(&state, u"refresh", 7, u"0", 1), 0u);
    EXPECT_EQ(state.refreshMilliseconds, 0);
    text = Url_toUtf8(state.refreshUrl, 31);
    EXPECT_STREQ(text, "http://example.org/dir/page.html");  // the document itself
    Heap_free(text);
    // Too long a delay, no delay and other names set nothing.
    ASSERT_EQ(HtmlAttr_httpEquiv(&state, u"refresh", 7, u"9999999", 7), 0u);
    ASSERT_EQ(HtmlAttr_httpEquiv(&state, u"set-cookie", 10, u"a=b", 3), 0u);
    EXPECT_EQ(state.refreshMilliseconds, 0);
    HtmlAttrState_free(&state);
    Url_destroy(page);
}

// A viewer's load options give the page its view's width; the body's own
// margin attributes still win over the options' margins.
TEST_F(HtmlAttrParse, LoadOptionsGiveTheRootSectionItsBox)
{
    Disposable* options = Disposable_newEmpty();
    ASSERT_NE(options, nullptr);
    options->word[0] = reinterpret_cast<void*>(std::intptr_t{6554});  // horizontal margin, 0.1 in
    options->word[1] = reinterpret_cast<void*>(std::intptr_t{-1});    // vertical: the page's own
    options->word[2] = reinterpret_cast<void*>(std::intptr_t{5 << 16});
    parse("<body leftmargin=0><p>x</p></body>", options);
    Disposable_release(&options);
    Umo_Node* section = find(HtmlTag_Nimbosection);
    EXPECT_EQ(prop(section, 1, UmoProp_width), "2:" + std::to_string(5 << 16));
    EXPECT_EQ(prop(section, 1, UmoProp_marginLeft), "2:0");
    EXPECT_EQ(prop(section, 1, UmoProp_marginRight), "2:0");
    EXPECT_EQ(prop(section, 1, UmoProp_marginTop), "-");
    EXPECT_EQ(prop(section, 1, UmoProp_height), "-");
}

TEST_F(HtmlAttrParse, LinkedAndImportedSheetsAreRefusedAcrossOrigins)
{
    parse("<p>x</p>");  // the document's name dictionary
    struct {
        const char16_t* page;
        const char16_t* sheet;
    } const k_cases[] = {
        {u"https://example.org/a.html", u"http://127.0.0.1:1/s.css"},  // insecure into secure
        {u"http://example.org/a.html", u"file://root/etc/hostname"},   // a file into a remote page
        {u"https://example.org/a.html", u"file://root/etc/hostname"},
    };
    for (const auto& c : k_cases) {
        Url* page = Url_create(c.page);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(Umo_Document_setUrl(doc, page), 0u);
        Url_destroy(page);
        Umo_StyleSheet* sheet = nullptr;
        ASSERT_EQ(Umo_StyleSheet_create(ctx, 2, &sheet), 0u);
        EXPECT_EQ(Css_parseLinkedSheet(ctx, doc, Url_create(c.sheet), sheet), Err_htmlResourceRefused);
        // An @import of the same address in an embedded sheet is refused alike: nothing joins the document.
        std::uint32_t before = Umo_StyleSheetList_count(Umo_Document_getStyleSheets(doc));
        std::u16string text = u"@import url(" + std::u16string(c.sheet) + u"); p { color: red }";
        Url* base = Url_create(c.page);
        EXPECT_EQ(Css_parseSheet(ctx, doc, base, text.c_str(), text.size(), sheet), 0u);
        EXPECT_EQ(Umo_StyleSheetList_count(Umo_Document_getStyleSheets(doc)), before);
        Url_destroy(base);
        Umo_StyleSheet_release(sheet);
    }
}


// Non-ASCII characters of an address go out as the bytes of the page's
// character set: every byte of such a character escaped (a Shift_JIS trail
// byte 0x5C never reads as a backslash), a character the set lacks as its
// UTF-8 bytes (never "?", which would start a query), and a set that cannot
// be written leaves the text as it is.
TEST_F(HtmlAttrParse, EscapeNonAsciiInTheCharacterSet)
{
    struct {
        int charset;
        const char16_t* text;
        const char16_t* want;
    } const k_cases[] = {
        {Charset_latin1, u"http://h/caf\u00E9?q=\u00E9", u"http://h/caf%E9?q=%E9"},
        {Charset_windows1252, u"http://h/\u20AC", u"http://h/%80"},
        {Charset_windows1252 - 1, u"http://h/\u0416", u"http://h/%C6"},  // windows-1251
        {Charset_koi8r, u"http://h/\u0416", u"http://h/%F6"},
        {Charset_utf8, u"http://h/\u00E9\U0001F600", u"http://h/%C3%A9%F0%9F%98%80"},
        {Charset_shiftJis, u"http://h/\u8868", u"http://h/%95%5C"},
        {Charset_eucJp, u"http://h/\u65E5", u"http://h/%C6%FC"},
        {Charset_gb18030, u"http://h/\u4E2D", u"http://h/%D6%D0"},
        {Charset_slot1, u"http://h/\u4E2D", u"http://h/%A4%A4"},  // Big5
        {Charset_latin1, u"http://h/\u0416?", u"http://h/%D0%96?"},  // not in the set: UTF-8
        {Charset_latin1, u"http://h/a b?c=d#e", u"http://h/a b?c=d#e"},  // ASCII stays
        {Charset_iso2022jp, u"http://h/\u65E5", u"http://h/\u65E5"},      // no encoder: unchanged
    };
    for (const auto& c : k_cases) {
        std::u16string in = c.text;
        auto* text = static_cast<char16_t*>(Heap_alloc((in.size() + 1) * sizeof(char16_t)));
        ASSERT_NE(text, nullptr);
        std::memcpy(text, in.c_str(), (in.size() + 1) * sizeof(char16_t));
        EXPECT_EQ(HtmlUrl_escapeNonAscii(&text, c.charset, ctx), 0u);
        EXPECT_EQ(std::u16string(text), std::u16string(c.want)) << "charset " << c.charset;
        Heap_free(text);
    }
}

// Links and form actions of pages in several character sets: absolute
// addresses of the about, file, ftp, http, https and mailto schemes carry
// the page's bytes; relative ones, UTF-16 pages and ISO-2022-JP pages keep
// the characters (sent as UTF-8); a script address keeps its backslashes;
// no address keeps a control character.
TEST_F(HtmlAttrParse, AddressesInThePagesCharacterSet)
{
    struct {
        const char* charset;
        std::string href;  // bytes of the page
        const char* link;  // the link URL as UTF-8
    } const k_cases[] = {
        {"iso-8859-1", "http://example.org/caf\xE9", "http://example.org/caf%E9"},
        {"windows-1251", "http://example.org/\xC6?q=\xC6", "http://example.org/%C6?q=%C6"},
        {"meta:koi8-r", "http://example.org/\xF6", "http://example.org/%F6"},  // declared by the page
        {"utf-8", "https://example.org/\xC3\xA9", "https://example.org/%C3%A9"},
        {"shift_jis", "http://example.org/\x95\x5C", "http://example.org/%95%5C"},
        {"euc-jp", "ftp://example.org/\xC6\xFC", "ftp://example.org/%C6%FC"},
        {"gb2312", "mailto:\xD6\xD0@example.org", "mailto:%D6%D0@example.org"},
        {"big5", "http://example.org/\xA4\xA4", "http://example.org/%A4%A4"},
        {"windows-1252", "http://example.org/&#1046;", "http://example.org/%D0%96"},
        {"iso-2022-jp", "http://example.org/\x1B$BF|\x1B(B", "http://example.org/\xE6\x97\xA5"},
        {"shift_jis", "a\x95\x5C.html", "http://example.org/dir/a\xE8\xA1\xA8.html"},
        {"iso-8859-1", "http://example.org/a&#13;&#10;b\tc", "http://example.org/abc"},
        {"iso-8859-1", "javascript:f('\\x41')&#10;", "javascript:f('\\x41')"},
    };
    for (const auto& c : k_cases) {
        SCOPED_TRACE(std::string(c.charset) + " " + c.href);
        freshDocument(u"http://example.org/dir/page.html");
        const bool declared = std::strncmp(c.charset, "meta:", 5) == 0;
        std::u16string label = wide(c.charset);
        std::string markup = "<a href=\"" + c.href + "\">x</a><form action=\"" + c.href + "\"></form>";
        if (declared)
            markup = std::string("<meta charset=") + (c.charset + 5) + ">" + markup;
        HtmlMemorySource memory{reinterpret_cast<const std::uint8_t*>(markup.data()), markup.size(), 0, 0,
                                declared ? nullptr : label.c_str()};
        HtmlSource source = HtmlMemorySource_make(&memory);
        HtmlLoadSettings settings{};
        settings.autoDetect = 1;
        ASSERT_EQ(HtmlParser_run(ctx, &settings, &source, doc, root), 0u);
        Url* link = nullptr;
        ASSERT_EQ(Umo_Group_copyLinkUrl(doc, find(HtmlTag_A), &link), 0u);
        ASSERT_NE(link, nullptr);
        char* text = Url_toUtf8(link, 31);
        EXPECT_STREQ(text, c.link);
        Heap_free(text);
        Url_destroy(link);
        Url* action = nullptr;
        ASSERT_EQ(Umo_Form_getAttributes(doc, find(HtmlTag_Form), &action, nullptr, nullptr, nullptr), 0u);
        ASSERT_NE(action, nullptr);
        Url* resolved = nullptr;
        ASSERT_EQ(Umo_Document_resolveUrl(doc, action, &resolved), 0u);
        text = Url_toUtf8(resolved, 31);
        EXPECT_STREQ(text, c.link) << "the form's action alike";
        Heap_free(text);
        Url_destroy(resolved);
        Url_destroy(action);
    }
    // A UTF-16 page keeps its characters too.
    freshDocument();
    std::u16string page16 = u"\uFEFF<a href=\"http://example.org/caf\u00E9\">x</a>";
    HtmlMemorySource memory{reinterpret_cast<const std::uint8_t*>(page16.data()), page16.size() * 2, 0, 0, nullptr};
    HtmlSource source = HtmlMemorySource_make(&memory);
    HtmlLoadSettings settings{};
    ASSERT_EQ(HtmlParser_run(ctx, &settings, &source, doc, root), 0u);
    Url* link = nullptr;
    ASSERT_EQ(Umo_Group_copyLinkUrl(doc, find(HtmlTag_A), &link), 0u);
    char* text = Url_toUtf8(link, 31);
    EXPECT_STREQ(text, "http://example.org/caf\xC3\xA9");
    Heap_free(text);
    Url_destroy(link);
}

// Rules of the dispatch checked line by line: event handlers need a text and
// a body's go to the root section (a repeated body adds none); an image's
// width and height are at least 1 px but its side margins may be 0; an
// isindex element's action is its link.
TEST_F(HtmlAttrParse, HandlersMarginsAndIsindex)
{
    Url* page = Url_create(u"http://example.org/dir/page.html");
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(Umo_Document_setUrl(doc, page), 0u);
    Url_destroy(page);
    parse("<body onload=\"a()\" onunload=\"\" text=navy><p onclick=\"\" ondblclick=\"d()\">x</p>"
          "<img src=a.png hspace=0 vspace=0 width=0 height=0><isindex action=\"search.cgi\">"
          "<body onload=\"b()\" onunload=\"u()\" bgcolor=red text=blue></body>");
    auto handlers = [&](Umo_Node* n) {
        char16_t* text = Umo_Group_formatHandlers(doc, n);
        std::u16string out = text != nullptr ? text : u"";
        Heap_free(text);
        return out;
    };
    EXPECT_EQ(handlers(find(HtmlTag_Nimbosection)), u" onload='a()'");
    EXPECT_EQ(handlers(find(HtmlTag_Body)), u"");
    EXPECT_EQ(handlers(find(HtmlTag_P)), u" ondblclick='d()'");
    // The repeated body's style still joins (the first value of each wins).
    EXPECT_EQ(prop(find(HtmlTag_Nimbosection), 1, UmoProp_color), "#000080");
    EXPECT_EQ(prop(find(HtmlTag_Nimbosection), 1, UmoProp_backgroundColor), "#ff0000");
    Umo_Node* img = find(HtmlTag_Img);
    EXPECT_EQ(prop(img, 1, UmoProp_width), "2:682");
    EXPECT_EQ(prop(img, 1, UmoProp_height), "2:682");
    EXPECT_EQ(prop(img, 1, UmoProp_marginLeft), "2:0");
    EXPECT_EQ(prop(img, 1, UmoProp_marginTop), "2:0");
    Url* link = nullptr;
    ASSERT_EQ(Umo_Group_copyLinkUrl(doc, find(HtmlTag_Isindex), &link), 0u);
    ASSERT_NE(link, nullptr);
    char* text = Url_toUtf8(link, 31);
    EXPECT_STREQ(text, "http://example.org/dir/search.cgi");
    Heap_free(text);
    Url_destroy(link);
}

// A page that is not a local file reads no file: its pictures (elements,
// background attributes, style sheets, image buttons) from files get no
// address. A local page keeps them.
TEST_F(HtmlAttrParse, RemotePagesLoadNoFiles)
{
    struct {
        const char16_t* page;
        bool kept;
    } const k_cases[] = {
        {u"http://example.org/a.html", false},
        {u"https://example.org/a.html", false},
        {u"file://root/tmp/a.html", true},
    };
    for (const auto& c : k_cases) {
        SCOPED_TRACE(std::string(c.page, c.page + std::char_traits<char16_t>::length(c.page)));
        freshDocument(c.page);
        parse("<body background=\"file:///etc/hostname\"><img src=\"file:///etc/hostname\">"
              "<p style=\"background-image: url(file:///etc/hostname)\">x</p>"
              "<input type=image src=\"file:///etc/hostname\" alt=go></body>");
        auto address = [](Umo_Node* image) {
            if (image == nullptr || Umo_Node_getType(image) != Umo_Node_image)
                return std::string("no image");
            char* text = Url_toUtf8(reinterpret_cast<Umo_ImageNode*>(image)->url, 31);
            std::string out = text != nullptr ? text : "";
            Heap_free(text);
            return out;
        };
        const std::string file = "file://root/etc/hostname";
        // The element and the attribute are refused outright.
        EXPECT_EQ(address(reinterpret_cast<Umo_GroupNode*>(find(HtmlTag_Img))->firstChild), c.kept ? file : "no image");
        EXPECT_EQ(prop(find(HtmlTag_Nimbosection), 1, UmoProp_backgroundImageGroup) != "-", c.kept);
        // The style sheet's picture is preloaded into a hidden group with no address.
        std::vector<std::string> hidden;
        for (std::uint32_t n = 1; n < 8; ++n) {
            Umo_Node* group = Umo_Document_findNumberedGroupLocked(doc, n);
            if (group != nullptr)
                hidden.push_back(address(reinterpret_cast<Umo_GroupNode*>(group)->firstChild));
        }
        EXPECT_NE(std::find(hidden.begin(), hidden.end(), c.kept ? file : ""), hidden.end());
        EXPECT_EQ(std::find(hidden.begin(), hidden.end(), c.kept ? "" : file), hidden.end());
        Umo_Node* input = find(HtmlTag_Input);
        ASSERT_NE(input, nullptr);
        auto* control = static_cast<FormCtl*>(reinterpret_cast<Umo_GroupNode*>(input)->object);
        ASSERT_NE(control, nullptr);
        auto* button = static_cast<FormButtonData*>(FormCtl_instanceOf(control, FormClass_pushButton));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->picture != nullptr, c.kept);
    }
}

// An https page takes no frame from http (nor a file from any remote
// page): such an inline frame gets no child document, so no frame border.
TEST_F(HtmlAttrParse, SecurePagesTakeNoInsecureFrames)
{
    struct {
        const char16_t* page;
        const char* src;
        bool framed;
    } const k_cases[] = {
        {u"https://example.org/a.html", "http://127.0.0.1:1/f.html", false},
        {u"https://example.org/a.html", "https://127.0.0.1:1/f.html", true},
        {u"http://example.org/a.html", "http://127.0.0.1:1/f.html", true},
        {u"http://example.org/a.html", "file:///etc/hostname", false},
    };
    for (const auto& c : k_cases) {
        SCOPED_TRACE(c.src);
        freshDocument(c.page);
        parse(std::string("<iframe src=\"") + c.src + "\" width=40 height=30></iframe>");
        EXPECT_EQ(prop(find(HtmlTag_Iframe), 1, UmoProp_borderTopStyle) != "-", c.framed);
    }
}

// An object's data names a local file: only a local page shows it.
TEST_F(HtmlAttrParse, RemotePagesShowNoLocalObjects)
{
    struct {
        const char16_t* page;
        bool shown;
    } const k_cases[] = {
        {u"http://example.org/a.html", false},
        {u"https://example.org/a.html", false},
        {u"file://root/tmp/a.html", true},
    };
    for (const auto& c : k_cases) {
        SCOPED_TRACE(std::string(c.page, c.page + std::char_traits<char16_t>::length(c.page)));
        freshDocument(c.page);
        parse("<object data=\"file:///etc/hostname\" type=\"text/plain\" width=40 height=30></object>");
        Umo_Node* object = find(HtmlTag_Object);
        ASSERT_NE(object, nullptr);
        bool shown = false;
        for (Umo_Node* n = reinterpret_cast<Umo_GroupNode*>(object)->firstChild; n != nullptr; n = n->next)
            shown = shown || Umo_Node_getType(n) == Umo_Node_subDocument;
        EXPECT_EQ(shown, c.shown);
    }
}

}  // namespace
