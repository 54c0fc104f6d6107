// The element stack: the content-model table and tag sets, counters and
// saved formatting elements, and the implied closes and re-opened formatting
// elements they give when markup is parsed with a small stand-in for the tree
// builder into a real document.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/document/doc_props.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "html/content_model.h"
#include "html/html_tokenizer.h"
#include "html/html_tree.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"
#include "runtime/name_dict.h"
#include "tests/html/html_layer.h"

namespace {

// ---------------------------------------------------------------------------
// Table and sets

int rowBits(std::uint32_t tag, bool endTag)
{
    int n = 0;
    // Tries each tag as the open element k, so the sum is the number of bits set in this tag's row
    // of the start or end table.
    for (std::uint32_t k = 0; k < HtmlTag_count; ++k)
        n += HtmlContentModel_closes(tag, k, endTag) ? 1 : 0;
    return n;
}

TEST(ContentModelTable, RowsAsListed)
{
    struct Row { std::uint32_t tag; bool endTag; int bits; };
    for (Row r : {Row{HtmlTag_A, false, 1}, Row{HtmlTag_P, false, 1}, Row{HtmlTag_H3, false, 1},
                  Row{HtmlTag_Td, false, 17}, Row{HtmlTag_Tr, false, 20}, Row{HtmlTag_Thead, false, 11},
                  Row{HtmlTag_Span, false, 0}, Row{HtmlTag_Td, true, 38}, Row{HtmlTag_Table, true, 33},
                  Row{HtmlTag_Tr, true, 37}, Row{HtmlTag_H2, true, 6}, Row{HtmlTag_SectionEnd, true, 3},
                  Row{HtmlTag_Script, true, 1}, Row{HtmlTag_Frameset, true, 1}, Row{HtmlTag_B, true, 0}})
        EXPECT_EQ(rowBits(r.tag, r.endTag), r.bits) << HtmlTag_name(r.tag) << (r.endTag ? " end" : " start");
    // The rows above hold 51 of the 108 start bits and 119 of the 311 end bits; the totals also
    // catch a bit gained or lost in a row not listed there.
    int startTotal = 0;
    int endTotal = 0;
    for (std::uint32_t t = 0; t < HtmlTag_count; ++t) {
        startTotal += rowBits(t, false);
        endTotal += rowBits(t, true);
    }
    // The bits the two tables list, counted from their rows.
    EXPECT_EQ(startTotal, 108);
    EXPECT_EQ(endTotal, 311);
    // Bit k of row t sits at byte t x 15 + k / 8 of its block.
    std::size_t at = HtmlContentModel_blockBytes + HtmlTag_Div * 15 + (HtmlTag_Form >> 3);
    // A row needs 118 bits, hence 15 bytes. Form's id is 47, so this reads byte 5, bit 7 of the
    // div row in the second block.
    EXPECT_TRUE((HtmlContentModel_table[at] >> (HtmlTag_Form & 7)) & 1);
    EXPECT_TRUE(HtmlContentModel_closes(HtmlTag_EndIfComment, HtmlTag_CondOpen, true));
    // The table alone does not let "</div>" close a span. The case endDivClosesSpan below shows
    // that the whole check still does it.
    EXPECT_FALSE(HtmlContentModel_closes(HtmlTag_Div, HtmlTag_Span, true));
    // HtmlTag_count is one past the last row, and such an id has to answer false instead of
    // indexing the table.
    EXPECT_FALSE(HtmlContentModel_closes(HtmlTag_count, 0, true));
}

TEST(ContentModelTable, TagSets)
{
    int voids = 0;
    int formatting = 0;
    for (std::uint32_t t = 0; t < HtmlTag_count; ++t) {
        voids += HtmlParser_isVoidTag(t) ? 1 : 0;
        formatting += HtmlParser_isFormattingTag(t) ? 1 : 0;
    }
    EXPECT_EQ(voids, 17);
    EXPECT_EQ(formatting, 12);
    int listed = 0;
    // HtmlTag_count ends the list, so a walk tests for it before using an entry. Twelve entries,
    // all members of a set of twelve, cover the set as long as none is listed twice.
    for (; HtmlParser_formattingList[listed] != HtmlTag_count; ++listed)
        EXPECT_TRUE(HtmlParser_isFormattingTag(HtmlParser_formattingList[listed]));
    EXPECT_EQ(listed, 12);
    EXPECT_EQ(HtmlParser_formattingList[0], HtmlTag_B);
    EXPECT_EQ(HtmlParser_formattingList[11], HtmlTag_Bdo);
    EXPECT_TRUE(HtmlParser_isFormTag(47));
    EXPECT_FALSE(HtmlParser_isFormTag(HtmlTag_Input));
}

TEST(TagTable, IdsAndLookup)
{
    // Id 0 stands for no tag, which leaves ids 1 to 117 for the names.
    EXPECT_EQ(HtmlTag_count, 118u);
    EXPECT_EQ(HtmlTag_lookup(u"a", 1), 11u);
    EXPECT_EQ(HtmlTag_lookup(u"XMP", 3), 117u);
    EXPECT_EQ(HtmlTag_lookup(u"NimboSection", 12), 43u);  // ids 42-44 break the byte order
    EXPECT_EQ(HtmlTag_lookup(u"fieldset", 8), 45u);
    EXPECT_EQ(HtmlTag_lookup(u"![CDATA", 7), 2u);
    EXPECT_EQ(HtmlTag_lookup(u"]]", 2), 10u);
    EXPECT_EQ(HtmlTag_lookup(u"form", 4), 47u);
    EXPECT_EQ(HtmlTag_lookup(u"blink", 4), 0u);   // a prefix of a name is not the name
    EXPECT_EQ(HtmlTag_lookup(u"aa", 2), 0u);
    // A null name of length 0 has to give 0 without the pointer being read.
    EXPECT_EQ(HtmlTag_lookup(nullptr, 0), 0u);
    for (std::uint32_t t = 1; t < HtmlTag_count; ++t) {
        std::string name = HtmlTag_name(t);
        std::u16string wide(name.begin(), name.end());
        EXPECT_EQ(HtmlTag_lookup(wide.data(), wide.size()), t) << name;
        std::u16string upper = wide;
        // Only a to z are shifted, so the punctuation in names such as "![CDATA" stays as it is
        // and the lookup has to match it exactly.
        for (char16_t& c : upper)
            c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
        EXPECT_EQ(HtmlTag_lookup(upper.data(), upper.size()), t) << name;
        // One unit more, one unit changed: another name or none, never this one.
        std::u16string longer = wide + u"q";
        EXPECT_NE(HtmlTag_lookup(longer.data(), longer.size()), t) << name;
        std::u16string changed = wide;
        changed.back() = static_cast<char16_t>(changed.back() + 0x100);
        EXPECT_EQ(HtmlTag_lookup(changed.data(), changed.size()), 0u) << name;
        // A unit outside ASCII whose low byte is the name's unit, and a NUL
        // after the name: neither may pass for the name.
        std::u16string wideFirst = wide;
        wideFirst.front() = static_cast<char16_t>(wideFirst.front() + 0x100);
        EXPECT_EQ(HtmlTag_lookup(wideFirst.data(), wideFirst.size()), 0u) << name;
        std::u16string withNul = wide + u'\0';
        // The added NUL is tried only while the longer name fits in 12 units, the length of
        // "NimboSection".
        if (withNul.size() <= 12) {
            EXPECT_EQ(HtmlTag_lookup(withNul.data(), withNul.size()), 0u) << name;
        }
    }
    // The packed list holds the 117 names in id order.
    int count = 0;
    // Names lie end to end, each closed by a NUL, and an empty name ends the list. The count is
    // raised before it is used, so the first name is compared with id 1.
    for (const char* p = HtmlTag_packedNames; *p != 0; p += std::strlen(p) + 1)
        EXPECT_STREQ(p, HtmlTag_name(static_cast<std::uint32_t>(++count)));
    EXPECT_EQ(count, 117);
}

// ---------------------------------------------------------------------------
// Parsing with a stand-in tree builder

bool isSelfClosable(std::uint32_t t)
{
    // The tags for which handleTag honours "/>" and which it still accepts in the cut-off mode. A
    // is listed though it is not void, so "<a/>x" closes the link before the text.
    switch (t) {
    case HtmlTag_Xml: case HtmlTag_A: case HtmlTag_Area: case HtmlTag_Base: case HtmlTag_Basefont: case HtmlTag_Br:
    case HtmlTag_Col: case HtmlTag_Frame: case HtmlTag_Hr: case HtmlTag_Img: case HtmlTag_Input:
    case HtmlTag_Isindex: case HtmlTag_Link: case HtmlTag_Meta: case HtmlTag_Nobr: case HtmlTag_Param:
        return true;
    default:
        return false;
    }
}

bool isPartOfTable(std::uint32_t t)
{
    // Table itself is left out: it is what opens the table stack, while these tags are dropped by
    // startTag when that stack is empty.
    return t == HtmlTag_Tbody || t == HtmlTag_Td || t == HtmlTag_Tfoot || t == HtmlTag_Th || t == HtmlTag_Thead ||
           t == HtmlTag_Tr;
}

// Relies on the six heading ids being consecutive, as does the loop in isOpen.
bool isHeading(std::uint32_t t) { return t >= HtmlTag_H1 && t <= HtmlTag_H6; }

// The element an end tag or end marker closes.
bool closesCurrent(std::uint32_t current, std::uint32_t t)
{
    // End markers have ids of their own, so each is paired with its opener here. A heading matches
    // only itself: for "<h2>a</h3>" the close has to reach endTag as h2, which is the
    // content-model check's work.
    return current == t || (current == HtmlTag_CondOpen && t == HtmlTag_EndIfComment) ||
           (current == HtmlTag_If && t == HtmlTag_EndIf) ||
           ((current == HtmlTag_Cdata || current == HtmlTag_Ignore || current == HtmlTag_Include) &&
            t == HtmlTag_SectionEnd);
}

bool isOpen(HtmlParser* p, std::uint32_t t)
{
    // startTag counts the opener, not the marker, so the question is put to the opener's counter.
    if (t == HtmlTag_EndIfComment)
        return HtmlParser_openCount(p, HtmlTag_CondOpen) > 0;
    if (t == HtmlTag_EndIf)
        return HtmlParser_openCount(p, HtmlTag_If) > 0;
    // One open heading of any level lets any heading end tag through. Without this handleTag would
    // drop the "</h3>" of "<h2>a</h3>b" before the content model saw it.
    if (isHeading(t)) {
        for (std::uint32_t h = HtmlTag_H1; h <= HtmlTag_H6; ++h)
            if (HtmlParser_openCount(p, h) > 0)
                return true;
        return false;
    }
    return HtmlParser_openCount(p, t) > 0;
}

// Valid for elements only. Callers rule out text nodes first or walk parent links, where text
// cannot occur.
std::uint32_t tagOf(Umo_Node* node) { return reinterpret_cast<Umo_GroupNode*>(node)->tag; }

// Appends the run as a new text node under the current element and never joins it to the one
// before, so "a</img>b" gives two nodes. An empty run makes no node.
ErrorNumber flush(HtmlParser* p, char16_t* text, std::size_t length)
{
    if (length == 0)
        return 0;
    return Umo_Node_createText(p->document, p->current, Umo_Insert_lastChild, nullptr, text,
                               static_cast<std::uint32_t>(length));
}

// Creates the element under the current one and, unless it is void, makes it current. The
// content-model check uses the same function through the hooks for elements it implies, such as
// the row in "<table><td>x</table>".
ErrorNumber startTag(EngineContext*, HtmlParser* p, const char16_t* text, std::size_t, std::uint32_t tag,
                     const HtmlAttrSpan* spans, std::int32_t lastSpan)
{
    // Only the tag is dropped, not what follows: "<td>x</td>" outside a table leaves the text "x".
    if (isPartOfTable(tag) && !HtmlTableStack_isOpen(p->tableStack))
        return 0;
    if (tag == HtmlTag_Table)
        ERR_TRY(HtmlTableStack_push(&p->tableStack));
    // An inner form makes no element but still raises the count, so "<form>a<form>b<form>c" takes
    // three end tags, and only the third closes the element.
    if (tag == HtmlTag_Form && HtmlParser_openCount(p, HtmlTag_Form) > 0) {
        HtmlParser_countOpen(p, tag);
        return 0;
    }
    Umo_Node* node = nullptr;
    ERR_TRY(Umo_Node_create(p->document, p->current, Umo_Insert_lastChild, tag, &node));
    HtmlParser_countOpen(p, tag);
    // Span 0 is the tag's name, so attributes begin at 1, and lastSpan is itself a valid index.
    // Offsets count from the start of the tag, and a negative valueOffset is skipped as having no
    // value.
    for (std::int32_t i = 1; i <= lastSpan; ++i) {
        // "id" is the one attribute the stand-in applies.
        if (spans[i].nameLength == 2 && text[spans[i].nameOffset] == u'i' && spans[i].valueOffset >= 0)
            ERR_TRY(Umo_Group_setIdText(p->document, node, text + spans[i].valueOffset,
                                        static_cast<std::uint32_t>(spans[i].valueLength)));
    }
    // The formatting stack takes a reference of its own, so the element can be closed and released
    // here and still serve as the model when it is reopened.
    if (HtmlParser_isFormattingTag(tag))
        ERR_TRY(HtmlParser_pushFormatting(p, tag, node));
    // A void element never becomes current: the creation reference is dropped and the tree keeps
    // the node. Its open count stays raised, because endTag returns early for void tags.
    if (HtmlParser_isVoidTag(tag)) {
        Umo_Node_release(p->document, node);
        return 0;
    }
    // The old current element gives up the parser's reference and the new one passes its creation
    // reference on, so p->current always owns exactly one.
    Umo_Node_release(p->document, p->current);
    p->current = node;
    p->currentTag = tag;
    return 0;
}

// Closes at most one element, the current one, and leaves everything alone when the tag does not
// match it. Closing several levels, as "</div>" does over an open span, takes one call for each
// element.
ErrorNumber endTag(EngineContext*, HtmlParser* p, const char16_t*, std::size_t, std::uint32_t tag)
{
    if (tag == HtmlTag_Table)
        HtmlTableStack_pop(&p->tableStack);
    // The section is the floor of the test's tree: refusing to close it keeps the parser from
    // climbing above the node that tree() starts from.
    if (HtmlParser_isVoidTag(tag) || p->currentTag == HtmlTag_Nimbosection)
        return 0;
    if (!closesCurrent(p->currentTag, tag))
        return 0;
    // Counts down the element, not the tag: for "<![endif]-->" the raised counter is that of the
    // opening condition.
    HtmlParser_countClose(p, p->currentTag);
    Umo_Node* parent = nullptr;
    // The parent is fetched before the child is released, since the child's link leads to it. The
    // reference obtained becomes the parser's.
    ERR_TRY(Umo_Node_getParent(p->document, p->current, &parent));
    Umo_Node_release(p->document, p->current);
    p->current = parent;
    p->currentTag = tagOf(parent);
    return 0;
}

// Runs for each tag the tokenizer finds: adds the text before it, drops end tags with nothing to
// close, lets the content model make implied closes, then opens or closes the element and reopens
// formatting.
ErrorNumber handleTag(EngineContext* ctx, HtmlParser* p, HtmlInput* in, int mode)
{
    char16_t* text = in->buffer + in->tagStart;
    const char16_t* name = text + p->spans[0].nameOffset;
    std::size_t length = static_cast<std::size_t>(p->spans[0].nameLength);
    int end = 0;
    // The slash is part of the name span, so "/br" of length 3 becomes "br" of length 2 before the
    // lookup.
    if (length > 0 && name[0] == u'/') {
        end = 1;
        ++name;
        --length;
    }
    std::uint32_t named = HtmlTag_lookup(name, length);
    // These markers carry no slash, yet they close something and have to take the end-tag path.
    if (named == HtmlTag_EndIf || named == HtmlTag_EndIfComment || named == HtmlTag_SectionEnd)
        end = 1;
    // The text belongs to the element open before this tag, so it has to be added before any close
    // or open changes p->current.
    ERR_TRY(flush(p, in->buffer + in->textStart, in->tagStart - in->textStart));
    // Moved past the tag before the early return below; otherwise the markup of an ignored tag
    // would be added as text.
    in->textStart = in->tagStart = in->tagEnd;
    std::uint32_t tag = named;
    // "</br>" is left to the content model, which takes it as "<br>".
    if (tag == 0 || (end && !isOpen(p, tag) && tag != HtmlTag_Br) || (mode == HtmlTag_cutOff && !isSelfClosable(tag)))
        return 0;
    // Tag and end go in by address because the check may rewrite them: "</br>" goes in as an end
    // tag and comes back as a start tag. A tag of 0 afterwards means nothing is left to do.
    ERR_TRY(HtmlParser_checkContentModel(ctx, text, in->tagEnd - in->tagStart, p->document, &tag, p, &end));
    if (tag != 0) {
        if (!end) {
            ERR_TRY(startTag(ctx, p, text, 0, tag, p->spans, p->lastSpan));
            if (mode == HtmlTag_selfClosed && isSelfClosable(tag))
                ERR_TRY(endTag(ctx, p, text, 0, tag));
        } else {
            ERR_TRY(endTag(ctx, p, text, 0, tag));
        }
    }
    // Puts back formatting that an implied close ended: in "<b>x<p>y</b>z" the paragraph closes
    // the first b, and a new b is opened inside it for "y".
    return HtmlParser_reopenFormatting(ctx, p);
}

// The check calls startTag and endTag through this table, so implied elements change the tree and
// the counters just as written ones do.
constexpr HtmlParserHooks k_hooks = {.handleTag = handleTag,
                                     .flushText = flush,
                                     .comment = nullptr,
                                     .restart = nullptr,
                                     .startTag = startTag,
                                     .endTag = endTag};

// Builds a parser by hand around a real document, with a section as the root of the test's tree.
// parse() replaces the input but keeps the element stack, so several calls in one test act as one
// continued page.
class ElementStack : public HtmlLayerFixture {
protected:
    void SetUp() override
    {
        HtmlLayerFixture::SetUp();
        ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
        // The parser gives the document a name dictionary over the tag names.
        if (!Umo_Document_hasNameDict(doc)) {
            ASSERT_EQ(Umo_Document_setNameDict(doc, NameDict_create(HtmlTag_packedNames)), 0u);
        }
        ASSERT_EQ(Umo_Node_create(doc, root, Umo_Insert_lastChild, HtmlTag_Nimbosection, &section), 0u);
        // One reference is for section and one for parser.current. startTag and endTag release the
        // latter as the parser moves, and TearDown releases both.
        Umo_Node_addRef(doc, section);
        parser.document = doc;
        parser.current = section;
        parser.currentTag = HtmlTag_Nimbosection;
        parser.hooks = &k_hooks;
        parser.input.commentRecovery = HtmlInput_noPosition;
        ASSERT_EQ(HtmlParser_initElementStack(&parser), 0u);
        ASSERT_EQ(HtmlTokenizer_init(&parser), 0u);
    }
    void TearDown() override
    {
        // The parser's parts go first: the formatting stack may still hold node references, which
        // have to be given back while the document is open.
        HtmlTokenizer_free(&parser);
        HtmlParser_freeElementStack(&parser);
        Heap_free(parser.input.buffer);
        Umo_Node_release(doc, parser.current);
        Umo_Node_release(doc, section);
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        HtmlLayerFixture::TearDown();
    }
    ErrorNumber parse(const std::string& markup)
    {
        HtmlInput& in = parser.input;
        // Frees the previous call's buffer before the assignment below overwrites the only pointer
        // to it.
        Heap_free(in.buffer);
        in = HtmlInput{};
        in.commentRecovery = HtmlInput_noPosition;
        in.buffer = static_cast<char16_t*>(Heap_alloc((markup.size() + 1) * sizeof(char16_t)));
        // Going through unsigned char keeps a byte such as 0xE9 at 0x00E9; a signed char would
        // widen to 0xFFE9.
        for (std::size_t i = 0; i < markup.size(); ++i)
            in.buffer[i] = static_cast<unsigned char>(markup[i]);
        in.capacity = markup.size() + 1;
        in.writeEnd = markup.size();
        int exhausted = 0;
        ErrorNumber err = HtmlTokenizer_run(ctx, &in, &parser, &exhausted);
        // Text after the last tag has no tag to trigger its flush: the "b" of "<p>a<p>b" is added
        // here.
        if (err == 0 && parser.tokenizerState == 26)
            err = flush(&parser, in.buffer + in.textStart, in.writeEnd - in.textStart);
        return err;
    }
    // The tree under the root section as "p(\"a\")p(b(\"c\"))".
    std::string tree(Umo_Node* node = nullptr)
    {
        std::string s;
        for (Umo_Node* c = Umo_Node_firstChildLink(node != nullptr ? node : section); c != nullptr; c = c->next) {
            // Tested first because tagOf may only be used on elements. Characters are narrowed to
            // char, so only ASCII text prints faithfully.
            if (Umo_Node_isText(c)) {
                auto* t = reinterpret_cast<Umo_TextNode*>(c);
                s += '"' + std::string(t->chars, t->chars + t->length) + '"';
                continue;
            }
            s += HtmlTag_name(tagOf(c));
            if (Umo_Node_hasChildren(c))
                s += "(" + tree(c) + ")";
        }
        return s;
    }
public:
    // Public because checkAtDepth is a free function and cannot reach the protected members.
    EngineContext* engine() { return ctx; }
    Umo_Document* document() { return doc; }
    HtmlParser* parserState() { return &parser; }

protected:
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    Umo_Node* section = nullptr;
    HtmlParser parser{};
};

struct TreeCase {
    // Becomes part of the test's name, so it has to be unique and made of letters and digits.
    const char* id;
    const char* markup;
    const char* tree;
};

class ImpliedCloses : public ElementStack, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(ImpliedCloses, Tree)
{
    ASSERT_EQ(parse(GetParam().markup), 0u);
    EXPECT_EQ(tree(), GetParam().tree) << GetParam().markup;
}

// In misnestedFormatting "</b>" ends both i and b, then only i is reopened for "y", as b was
// closed by its own end tag. Two adjacent strings in a tree, as in
// endOfBlockNotOpenLeavesLinkOpen, show that an ignored tag still splits the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImpliedCloses,
    ::testing::Values(
        TreeCase{"paragraphsAreSiblings", "<p>a<p>b", "p(\"a\")p(\"b\")"},
        TreeCase{"boldReopenedInParagraph", "<b>x<p>y</b>z", "b(\"x\")p(b(\"y\")\"z\")"},
        TreeCase{"endBrIsBr", "a</br>b", "\"a\"br\"b\""},
        TreeCase{"endImgDoesNothing", "a</img>b", "\"a\"\"b\""},
        TreeCase{"cellGetsImpliedRow", "<table><td>x</table>", "table(tr(td(\"x\")))"},
        TreeCase{"cellOutsideTableIgnored", "<td>x</td>", "\"x\""},
        TreeCase{"endHeadingClosesAnyHeading", "<h2>a</h3>b", "h2(\"a\")\"b\""},
        TreeCase{"endDivClosesSpan", "<div><span>a</div>b", "div(span(\"a\"))\"b\""},
        // A link left open in a list item ends with the item, the list and
        // the block around it, each end tag closing its own element.
        TreeCase{"unclosedLinkInListItem", "<div><ul><li><a href=x>Try it</li></ul></div>after",
                 "div(ul(li(a(\"Try it\"))))\"after\""},
        TreeCase{"endParagraphClosesNestedPhrases", "<p><a><em>x</p>y", "p(a(em(\"x\")))\"y\""},
        TreeCase{"endHeadingClosesPhraseInOtherHeading", "<h2><code>x</h3>y", "h2(code(\"x\"))\"y\""},
        TreeCase{"endOfBlockNotOpenLeavesLinkOpen", "<a>x</li>y", "a(\"x\"\"y\")"},
        TreeCase{"endCellClosesLink", "<table><tr><td><a>x</td><td>y</table>", "table(tr(td(a(\"x\"))td(\"y\")))"},
        TreeCase{"endTableClosesSpanAndCell", "<table><tr><td><span>a</table>b",
                 "table(tr(td(span(\"a\"))))\"b\""},
        TreeCase{"endOfUnopenedParagraphIgnored", "a</p>b", "\"a\"\"b\""},
        TreeCase{"listItemsAreSiblings", "<ul><li>a<li>b</ul>", "ul(li(\"a\")li(\"b\"))"},
        TreeCase{"misnestedFormatting", "<b><i>x</b>y", "b(i(\"x\"))i(\"y\")"},
        TreeCase{"startRowClosesRow", "<table><tr><td>a<tr><td>b</table>",
                 "table(tr(td(\"a\"))tr(td(\"b\")))"},
        TreeCase{"anchorClosesAnchor", "<a>x<a>y", "a(\"x\")a(\"y\")"},
        TreeCase{"selfClosedAnchor", "<a/>x", "a\"x\""},
        TreeCase{"conditionalSectionClosed", "<!--[if IE]>x<![endif]-->y", "!--[if(\"x\")\"y\""}),
    [](const ::testing::TestParamInfo<TreeCase>& caseInfo) { return std::string(caseInfo.param.id); });

TEST_F(ElementStack, RandomTagSoupEndsAndKeepsCountsConsistent)
{
    // Misnested tags of the tables' rows in random order: every parse ends
    // without error, and the open counts match the elements on the path from
    // the current element up to the root section.
    static const char* const k_tags[] = {"p", "b", "i", "div", "span", "table", "tr", "td", "th", "tbody", "form",
                                         "li", "ul", "h1", "h3", "a", "font", "small", "dd", "dt", "br", "pre"};
    // A fixed seed gives the same markup on every run, so a failure can be repeated.
    std::uint32_t seed = 777;
    auto next = [&seed] {
        // Unsigned arithmetic wraps at 2^32, and the upper bits are used because the low ones
        // repeat quickly. The first draw is 8932, and 8932 % 3 is 1, so the first tag is a start
        // tag.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    // The parser is not reset between rounds: each one starts inside whatever the earlier ones
    // left open, so the markup in a failure message may not be enough to reproduce it alone.
    for (int round = 0; round < 40; ++round) {
        std::string markup;
        for (int i = 0; i < 60; ++i) {
            markup += next() % 3 == 0 ? "</" : "<";
            markup += k_tags[next() % (sizeof k_tags / sizeof k_tags[0])];
            markup += next() % 4 == 0 ? ">x" : ">";
        }
        ASSERT_EQ(parse(markup), 0u) << markup;
        int onPath[HtmlTag_count] = {};
        // Stops at the section, which SetUp created without counting it.
        for (Umo_Node* n = parser.current; n != nullptr && n != section; n = Umo_Node_parentLink(n))
            ++onPath[tagOf(n)];
        for (std::uint32_t t = 0; t < HtmlTag_count; ++t) {
            if (t == HtmlTag_Form || HtmlParser_isVoidTag(t))
                continue;  // nested forms and void elements are counted but never current
            EXPECT_EQ(HtmlParser_openCount(&parser, t), onPath[t]) << HtmlTag_name(t) << " after " << markup;
        }
    }
}

TEST_F(ElementStack, ReopenedFormattingCopiesAttributes)
{
    ASSERT_EQ(parse("<b id=first>x<p>y"), 0u);
    EXPECT_EQ(tree(), "b(\"x\")p(b(\"y\"))");
    // The section's children are the first b and then p, so next leads to the paragraph, whose
    // first child is the reopened b.
    Umo_Node* p = Umo_Node_firstChildLink(section)->next;
    Umo_Node* reopened = Umo_Node_firstChildLink(p);
    char16_t* id = nullptr;
    ASSERT_EQ(Umo_Group_getIdText(doc, reopened, &id), 0u);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(std::u16string(id), u"first");
    Heap_free(id);
    // Still 1 after two b elements: closing the first took the count down and reopening raised it
    // again. The zero below says no b is left waiting to be reopened.
    EXPECT_EQ(HtmlParser_openCount(&parser, HtmlTag_B), 1);
    EXPECT_EQ(parser.reopenCounters[HtmlTag_B], 0);
}

TEST_F(ElementStack, NestedFormsOnlyCountDown)
{
    ASSERT_EQ(parse("<form>a<form>b<form>c</form>"), 0u);
    EXPECT_EQ(HtmlParser_openCount(&parser, HtmlTag_Form), 2);
    EXPECT_EQ(parser.currentTag, static_cast<std::uint32_t>(HtmlTag_Form));
    // Continues inside the form the first call left open; only the count drops, from 2 to 1, and
    // the form stays current.
    ASSERT_EQ(parse("</form>"), 0u);
    EXPECT_EQ(HtmlParser_openCount(&parser, HtmlTag_Form), 1);
    EXPECT_EQ(parser.currentTag, static_cast<std::uint32_t>(HtmlTag_Form));
    ASSERT_EQ(parse("</form>d"), 0u);  // the third reaches the end-tag handler
    EXPECT_EQ(HtmlParser_openCount(&parser, HtmlTag_Form), 0);
    EXPECT_EQ(tree(), "form(\"a\"\"b\"\"c\")\"d\"");
}

TEST_F(ElementStack, FormattingStackHoldsReferences)
{
    Umo_Node* b = nullptr;
    ASSERT_EQ(Umo_Node_create(doc, section, Umo_Insert_lastChild, HtmlTag_B, &b), 0u);
    std::uint32_t before = Umo_Node_refCount(b);
    ASSERT_EQ(HtmlParser_pushFormatting(&parser, HtmlTag_B, b), 0u);
    // The same node again: each entry holds its own reference, so two pushes add two and one pop
    // gives back one.
    ASSERT_EQ(HtmlParser_pushFormatting(&parser, HtmlTag_B, b), 0u);
    EXPECT_EQ(Umo_Node_refCount(b), before + 2);
    HtmlParser_popFormatting(&parser, HtmlTag_B);
    EXPECT_EQ(Umo_Node_refCount(b), before + 1);
    HtmlParser_popFormatting(&parser, HtmlTag_I);  // empty: left alone
    Umo_Node_release(doc, b);
    // The element stack's teardown pops the remaining entry.
}

TEST_F(ElementStack, CountersSaturateInsteadOfWrapping)
{
    // 40,000 is past the signed 16-bit maximum of 32,767 and would wrap to -25,536. Openings
    // beyond the limit are forgotten, so 32,767 closes reach 0 and the remaining 7,233 have to
    // leave it there.
    for (int i = 0; i < 40000; ++i)
        HtmlParser_countOpen(&parser, HtmlTag_Div);
    EXPECT_EQ(HtmlParser_openCount(&parser, HtmlTag_Div), 32767);
    for (int i = 0; i < 40000; ++i)
        HtmlParser_countClose(&parser, HtmlTag_Div);
    EXPECT_EQ(HtmlParser_openCount(&parser, HtmlTag_Div), 0);
}

// Reports success while leaving p->current unchanged, so the check can learn only from the
// parser's state that nothing was closed.
ErrorNumber endTagClosingNothing(EngineContext*, HtmlParser*, const char16_t*, std::size_t, std::uint32_t) { return 0; }

TEST_F(ElementStack, HandlerThatClosesNothingEndsTheCheck)
{
    // A tree builder that refuses an implied close must not make the check
    // ask again forever.
    HtmlParserHooks hooks = k_hooks;
    hooks.endTag = endTagClosingNothing;
    // Uses the working hooks to leave a p open and current, which a second p start tag then wants
    // closed.
    ASSERT_EQ(parse("<p>a"), 0u);
    parser.hooks = &hooks;
    std::uint32_t tag = HtmlTag_P;
    int end = 0;
    EXPECT_EQ(HtmlParser_checkContentModel(ctx, u"<p>", 3, doc, &tag, &parser, &end), 0u);
    // Put back before the local hooks go out of scope, as TearDown still works on this parser.
    parser.hooks = &k_hooks;
}

// Carries the arguments in and the answer out through the thread's single pointer. The result
// starts at 99, which neither case expects, so a thread that never ran the check fails the test.
struct DeepCall {
    ElementStack* test;
    int depth;
    ErrorNumber result;
};

// Uses at least 1 KiB of stack per level before running the check at the bottom: about 5 KiB for
// depth 4 and over 200 KiB for depth 200.
__attribute__((noinline)) ErrorNumber checkAtDepth(DeepCall* call, int depth)
{
    // The frame's pad is read after the call, so an optimising build cannot
    // turn the recursion into a loop that reuses one frame.
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    if (depth > 0) {
        ErrorNumber result = checkAtDepth(call, depth - 1);
        return pad[0] == static_cast<char>(depth) ? result : result + 1;
    }
    std::uint32_t tag = HtmlTag_P;
    int end = 0;
    return HtmlParser_checkContentModel(call->test->engine(), u"<p>", 3, call->test->document(), &tag,
                                        call->test->parserState(), &end);
}

TEST_F(ElementStack, DeepStackEndsTheCheckWithError1)
{
    // On a thread of the platform layer the check measures the stack used
    // since the thread's entry: shallow calls pass, deep ones are refused.
    for (DeepCall call : {DeepCall{this, 4, 99}, DeepCall{this, 200, 99}}) {
        PalThread* thread = nullptr;
        ASSERT_EQ(PalThread_create(
                      ctx, &thread, 1,
                      [](void* arg) {
                          auto* c = static_cast<DeepCall*>(arg);
                          c->result = checkAtDepth(c, c->depth);
                      },
                      &call, "deep"),
                  0u);
        // The join comes before result is read and before call goes out of scope, as the thread
        // writes into that loop variable.
        ASSERT_EQ(PalThread_join(thread), 0u);
        EXPECT_EQ(call.result, call.depth < 10 ? 0u : 1u) << "depth " << call.depth;
    }
}

}  // namespace
