// An address attribute's value made a URL and resolved against the page:
// relative, absolute and odd references give the addresses they always
// gave (the table was recorded from the resolver that parsed every value
// twice).
#include <gtest/gtest.h>

#include <string>

#include "engine/document/doc_props.h"
#include "html/html_attrs.h"
#include "html_page_fixture.h"
#include "net/url.h"
#include "platform/heap.h"

namespace {

// Takes an attribute's text through the two steps a link needs, making a Url and resolving it
// against the document, then narrows the result to ASCII so a table of plain strings can hold the
// expected addresses. The page has to be parsed before resolve() runs, because doc supplies the
// base address.
class AddressFixture : public HtmlPageFixture {
protected:
    // The value resolved against the page "http://example.org/dir/page.html",
    // written whole; "(none)" for no address.
    std::string resolve(const std::u16string& value)
    {
        Url* made = nullptr;
        EXPECT_EQ(HtmlUrl_fromAddress(ctx, doc, value.data(), value.size(), &made), 0u);
        // No Url with status 0 is a normal outcome, not a failure: the empty and the blank row
        // both end here.
        if (made == nullptr)
            return "(none)";
        Url* resolved = nullptr;
        EXPECT_EQ(Umo_Document_resolveUrl(doc, made, &resolved), 0u);
        Url_destroy(made);
        char16_t* text = resolved != nullptr ? Url_toString(resolved, UrlPart_whole) : nullptr;
        Url_destroy(resolved);
        std::string out;
        for (const char16_t* p = text; p != nullptr && *p != 0; ++p)
            out += *p < 128 ? static_cast<char>(*p) : '?';
        Heap_free(text);
        return out;
    }
};

struct AddressCase {
    const char16_t* value;
    const char* expected;
};

TEST_F(AddressFixture, ReferencesResolveAsTheyDid)
{
    ASSERT_NO_FATAL_FAILURE(parsePage("<p>x</p>", u"http://example.org/dir/page.html"));
    // Surplus ".." steps stop at the root, as in "./../../../../top". An address with its own
    // scheme keeps its dots and port, yet "http:rel" counts as relative because it names the
    // page's scheme without a host.
    const AddressCase cases[] = {
        {u"other.html", "http://example.org/dir/other.html"},
        {u"sub/deeper/x.html#part", "http://example.org/dir/sub/deeper/x.html#part"},
        {u"../up.html", "http://example.org/up.html"},
        {u"./../../../../top", "http://example.org/top"},
        {u"?q=1&r=2", "http://example.org/dir/page.html?q=1&r=2"},
        {u"#frag", "http://example.org/dir/page.html#frag"},
        {u"", "(none)"},
        {u"   ", "(none)"},
        {u"  spaced.html \t\n", "http://example.org/dir/spaced.html"},
        {u"//other.host/path", "http://other.host/path"},
        {u"/absolute/path", "http://example.org/absolute/path"},
        {u"http://Example.COM:80/a/./b/../c", "http://Example.COM:80/a/./b/../c"},
        {u"https://h/x y", "https://h/x y"},
        {u"HTTP://h/caf\u00e9", "http://h/caf%E9"},
        {u"caf\u00e9.html", "http://example.org/dir/caf?.html"},
        {u"back\\slash\\x.html", "http://example.org/dir/back/slash/x.html"},
        {u"http:\\\\h\\p", "http://h/p"},
        {u"javascript:a('\\n')", "javascript:a('\\n')"},
        {u"mailto:someone@example.org", "mailto:someone@example.org"},
        {u"file:///tmp/a%20b", "file:///tmp/a%20b"},
        {u"data:text/plain,hi", "data:text/plain,hi"},
        {u"ftp://f/x", "ftp://f/x"},
        {u"about:blank", "about:blank"},
        {u"a\tb\nc.html", "http://example.org/dir/abc.html"},
        {u"%41%zz", "http://example.org/dir/%41%zz"},
        {u"x:y", "x:y"},
        {u"http:rel", "http://example.org/dir/rel"},
    };
    for (const AddressCase& c : cases) {
        const std::u16string value = c.value;
        std::string shown;
        // The value is narrowed for the failure message only; resolve() gets the full UTF-16 text.
        for (char16_t ch : value)
            shown += ch < 128 ? static_cast<char>(ch) : '?';
        EXPECT_EQ(resolve(value), c.expected) << shown;
    }
}

}  // namespace
