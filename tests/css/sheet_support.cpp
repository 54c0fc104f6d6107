// Helpers of the CSS sheet tests.
#include "tests/css/sheet_support.h"

#include "css/css_match.h"
#include "css/css_parser.h"
#include "css/css_serialise.h"
#include "engine/document/doc_props.h"
#include "engine/document/node.h"
#include "platform/heap.h"
#include "runtime/name_dict.h"
#include "tests/css/css_support.h"
#include "tests/support/strings.h"

// Gives each sheet test a document with its own name dictionary and turns parsed sheets back into
// comparable text. parse fills a new sheet and leaves its release to the caller; parsed also dumps
// and releases it. dumpSheet walks the rules and calls selectorText, which looks names up in the
// dictionary of doc, so a sheet must be dumped while the document that parsed it is still open.
void SheetFixture::SetUp()
{
    DocumentFixture::SetUp();
    ASSERT_EQ(Css_registerMatcher(ctx), 0u);
    ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
    NameDict* names = NameDict_create(nullptr);
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(Umo_Document_setNameDict(doc, names), 0u);
}

void SheetFixture::TearDown()
{
    // Undoes SetUp in reverse: releasing root needs doc, and both were made on the context that
    // the base class takes down last.
    Umo_Node_release(doc, root);
    Umo_Document_close(doc);
    DocumentFixture::TearDown();
}

Umo_StyleSheet* SheetFixture::parse(const std::string& css, std::uint32_t origin, ErrorNumber* error)
{
    Umo_StyleSheet* sheet = nullptr;
    EXPECT_EQ(Umo_StyleSheet_create(ctx, origin, &sheet), 0u);
    std::u16string text = TestStr_u16(css);
    ErrorNumber err = Css_parseSheet(ctx, doc, nullptr, text.data(), text.size(), sheet);
    // A caller that passes error takes over the check, so a failing parse is no test failure then.
    // The sheet is returned either way.
    if (error != nullptr)
        *error = err;
    else
        EXPECT_EQ(err, 0u) << css;
    return sheet;
}

std::string SheetFixture::parsed(const std::string& css)
{
    Umo_StyleSheet* sheet = parse(css);
    std::string out = dumpSheet(sheet);
    Umo_StyleSheet_release(sheet);
    return out;
}

std::string SheetFixture::selectorText(const Umo_Rule* rule)
{
    // The index is the bit number in part->value, so the order must follow the bits and the length
    // must equal the loop bound of 11 below.
    static const char* const kPseudo[] = {"first-child", "first-line", "first-letter", "link", "visited", "hover",
                                          "active",      "focus",      "lang",         "before", "after"};
    std::string out;
    // Remembers that the previous part was a name. Two names in a row have no combinator between
    // them, so a space is printed: "p b" against "p > b".
    bool lastWasKey = false;
    for (const Umo_SelectorPart* part = rule->firstPart; part != nullptr; part = part->next) {
        if (part->kind == CssCombinator_adjacent || part->kind == CssCombinator_child) {
            out += part->kind == CssCombinator_adjacent ? " + " : " > ";
            lastWasKey = false;
            continue;
        }
        if (lastWasKey)
            out += " ";
        // Once the two combinators are ruled out, kind is the name's number in the dictionary. A
        // number without a name prints as "?".
        char16_t* name = NameDict_nameOf(Umo_Document_getNameDict(doc), static_cast<std::uint16_t>(part->kind));
        out += name != nullptr ? narrow(name, std::char_traits<char16_t>::length(name)) : "?";
        Heap_free(name);
        // Several bits may be set: bits 0 and 5 together print ":first-child:hover".
        for (int bit = 0; bit < 11; ++bit)
            if (part->value & (1u << bit))
                out += std::string(":") + kPseudo[bit];
        lastWasKey = true;
    }
    return out;
}

std::string SheetFixture::dumpSheet(Umo_StyleSheet* sheet)
{
    std::string out;
    Umo_StyleSheet_lock(sheet);
    for (Umo_Rule* r = Umo_StyleSheet_firstRule(sheet); r != nullptr; r = Umo_StyleSheet_nextRule(sheet, r)) {
        // Null means the rule has nothing to print, which shows as empty braces.
        char16_t* decls = Css_declarationsText(r);
        out += selectorText(r) + " {" + (decls != nullptr ? narrow(decls, std::char_traits<char16_t>::length(decls)) : "") +
               "} " + std::to_string(r->priority) + "\n";
        Heap_free(decls);
    }
    Umo_StyleSheet_unlock(sheet);
    return out;
}
