// URL parsing, typed text, resolution, comparison, hashing, printing and the
// document-kind table.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "net/doc_kind.h"
#include "net/url.h"
#include "platform/heap.h"
#include "runtime/format.h"
#include "tests/support/url_guard.h"

namespace {

// Drives the URL calls through their public functions: text goes in through the strict or the
// typed parser, and the tests read back the struct's fields, the printed text, the hash or an
// error code. Two parameterised suites run tables of named rows, while the plain tests loop over
// local tables or follow one URL through several calls. UrlPtr releases URLs at the end of their
// scope; strings that a call hands out go back through Heap_free. The print conversion letter is
// shared by the whole process, so its test has to leave it free. The document-kind tests at the
// end use no URL.
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& param)
{
    return param.param.id;
}

std::string opt(const char* s)
{
    return s != nullptr ? s : "(null)";
}

// The converted string is a temporary that lives until the whole expression ends, so the pointer
// from c_str() is valid during the call but must not be kept after it.
UrlPtr typed(const char* text)
{
    return UrlPtr(Url_createFromUserText(TestStr_u16(text).c_str()));
}

// ---------------------------------------------------------------------------
// Parsing

struct ParseCase {
    // Becomes the test's name through caseName. googletest wants such names unique within one
    // instantiation and made of letters, digits and underscores, so a new row needs an id of that
    // form.
    const char* id;
    const char* text;
    bool typedText;  // Url_createFromUserText instead of Url_create
    std::uint32_t scheme;
    // Non-null in this table only for scheme id 11, where the scheme's own spelling is kept
    // ("Foo"). The other ids, and 0 for no scheme, expect null.
    const char* schemeText;
    const char* authority;
    const char* path;
    const char* query;
    const char* fragment;
};

class UrlParse : public testing::TestWithParam<ParseCase> {};

// Sends the text through one of the two parsers and compares the six results. The null check is an
// ASSERT because the following lines read the struct.
TEST_P(UrlParse, Parts)
{
    const ParseCase& c = GetParam();
    UrlPtr url = c.typedText ? typed(c.text) : TestUrl_parse(c.text);
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->schemeId, c.scheme);
    EXPECT_EQ(TestStr_utf8(url->schemeText), opt(c.schemeText));
    EXPECT_EQ(TestStr_utf8(url->authority), opt(c.authority));
    EXPECT_EQ(TestStr_utf8(url->path), opt(c.path));
    EXPECT_EQ(TestStr_utf8(url->query), opt(c.query));
    EXPECT_EQ(TestStr_utf8(url->fragment), opt(c.fragment));
}

// Pairs of rows show where the two parsers part. mailto:a@b?subject=x keeps "?subject=x" in its
// path when strict and splits it off when typed; \\srv\share\f is a plain path when strict and
// host srv with path /share/f when typed. Typed text also gains a "/" path if it names only a
// host. A drive path turns into a file URL under "root" with '?' and '#' escaped, but the bare D:/
// is read as scheme "D".
const ParseCase k_parseCases[] = {
    {"http", "http://h/a/b?q=1#f", false, 5, nullptr, "h", "/a/b", "q=1", "f"},
    {"schemeCaseFolded", "HTTP://Host/A", false, 5, nullptr, "Host", "/A", nullptr, nullptr},
    {"emptyAuthority", "file:///tmp/x", false, 3, nullptr, "", "/tmp/x", nullptr, nullptr},
    {"noPath", "https://h", false, 6, nullptr, "h", "", nullptr, nullptr},
    {"authorityStopsAtQuery", "http://h?x#y", false, 5, nullptr, "h", "", "x", "y"},
    {"dosBackslash", "D:\\docs\\a.htm", false, 3, nullptr, "root", "/D:\\docs\\a.htm", nullptr, nullptr},
    {"dosSlash", "c:/x?y#z", false, 3, nullptr, "root", "/c:/x%3Fy%23z", nullptr, nullptr},
    {"shortIsNotDos", "D:/", false, 11, "D", nullptr, "/", nullptr, nullptr},
    {"aboutOpaque", "about:blank?x#y", false, 1, nullptr, nullptr, "blank?x#y", nullptr, nullptr},
    {"mailtoOpaque", "mailto:a@b?subject=x", false, 8, nullptr, nullptr, "a@b?subject=x", nullptr, nullptr},
    {"mailtoTypedSplitsQuery", "mailto:a@b?subject=x", true, 8, nullptr, nullptr, "a@b", "subject=x", nullptr},
    {"otherSchemeOpaque", "Foo:bar/baz", false, 11, "Foo", nullptr, "bar/baz", nullptr, nullptr},
    {"relative", "../x?q", false, 0, nullptr, nullptr, "../x", "q", nullptr},
    {"fragmentOnly", "#top", false, 0, nullptr, nullptr, "", nullptr, "top"},
    {"colonAfterSlashIsPath", "a/b:c", false, 0, nullptr, nullptr, "a/b:c", nullptr, nullptr},
    {"emptyScheme", ":x", false, 11, "", nullptr, "x", nullptr, nullptr},
    {"uncStrict", "\\\\srv\\share\\f", false, 0, nullptr, nullptr, "\\\\srv\\share\\f", nullptr, nullptr},
    {"uncTyped", "\\\\srv\\share\\f", true, 5, nullptr, "srv", "/share/f", nullptr, nullptr},
    {"typedWww", "www.example.com", true, 5, nullptr, "www.example.com", "/", nullptr, nullptr},
    {"typedFtp", "ftphost/pub", true, 4, nullptr, "ftphost", "/pub", nullptr, nullptr},
    {"typedFtpCase", "FTP.example.org", true, 4, nullptr, "FTP.example.org", "/", nullptr, nullptr},
    {"typedHostPort", "intranet:8080/x", true, 5, nullptr, "intranet:8080", "/x", nullptr, nullptr},
    {"typedHostPortNoPath", "localhost:8080", true, 5, nullptr, "localhost:8080", "/", nullptr, nullptr},
    {"typedHttpEmptyPath", "http://h", true, 5, nullptr, "h", "/", nullptr, nullptr},
    {"typedAbout", "about:blank", true, 1, nullptr, nullptr, "blank", nullptr, nullptr},
    {"typedJavascript", "javascript:go(1)", true, 7, nullptr, nullptr, "go(1)", nullptr, nullptr},
    {"typedOtherWithAuthorityKept", "foo://bar/x", true, 11, "foo", "bar", "/x", nullptr, nullptr},
    {"typedAbsolutePathStays", "/etc/hostname", true, 0, nullptr, nullptr, "/etc/hostname", nullptr, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, UrlParse, testing::ValuesIn(k_parseCases),
                         caseName<ParseCase>);

// Null text acts like empty text: a URL still comes back, without scheme or authority, and its
// path is an empty string and not null, so path[0] can be read.
TEST(Url, NullTextGivesEmptyPath)
{
    UrlPtr url(Url_create(nullptr));
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->schemeId, 0u);
    ASSERT_NE(url->path, nullptr);
    EXPECT_EQ(url->path[0], 0);
    EXPECT_EQ(url->authority, nullptr);
}

TEST(Url, HostileTextParses)
{
    // Units above 255 stop the scheme scan; lone surrogates and controls are kept.
    const char16_t text[] = {u'h', 0x100, u':', 0xD800, u'/', u'?', u'#', 0x1, 0};
    UrlPtr url(Url_create(text));
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->schemeId, 0u);
    // The '?' is followed at once by '#', so the query is present but empty. Reading query[0]
    // relies on it not being null.
    EXPECT_EQ(url->query[0], 0);
    // After "http:" the first two slashes open the authority and the third ends it straight away,
    // so it is empty and the other slashes belong to the path.
    std::u16string huge(200000, u'/');
    huge = u"http:" + huge;
    UrlPtr big(Url_create(huge.c_str()));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(TestStr_utf8(big->authority), "");
}

// ---------------------------------------------------------------------------
// Resolution: RFC 3986 section 5.4 with base http://a/b/c/d;p?q

struct ResolveCase {
    const char* id;
    const char* base;
    const char* rel;
    const char* expected;
};

class UrlResolve : public testing::TestWithParam<ResolveCase> {};

// Parses base and reference separately with the strict parser, so a relative reference arrives
// with scheme 0, and then merges them. Comparing the result's hash with that of its reparsed text
// shows that merging leaves the hash matching the new parts.
TEST_P(UrlResolve, Result)
{
    const ResolveCase& c = GetParam();
    UrlPtr base = TestUrl_parse(c.base);
    UrlPtr rel = TestUrl_parse(c.rel);
    UrlPtr result(Url_resolve(base.get(), rel.get()));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(TestUrl_text(result.get()), c.expected);
    // The result's hash matches a fresh parse of its own text.
    UrlPtr reparsed = TestUrl_parse(TestUrl_text(result.get()).c_str());
    // Results of another scheme or without a hierarchy, such as g:h or about:x, are checked by
    // their text alone.
    if (result->schemeId != UrlScheme_other && Url_isHierarchical(result->schemeId)) {
        EXPECT_EQ(result->hash, reparsed->hash);
    }
}

constexpr const char* k_rfcBase = "http://a/b/c/d;p?q";

// A reference path replaces what follows the base's last '/': with ../g, /b/c/d;p becomes
// /b/c/../g and then /b/g. Without a path the base's path stays, and so does its query unless the
// reference brings one: ?y gives d;p?y, but #s gives d;p?q#s.
const ResolveCase k_rfcNormal[] = {
    {"gh", k_rfcBase, "g:h", "g:h"},
    {"g", k_rfcBase, "g", "http://a/b/c/g"},
    {"dotG", k_rfcBase, "./g", "http://a/b/c/g"},
    {"gSlash", k_rfcBase, "g/", "http://a/b/c/g/"},
    {"slashG", k_rfcBase, "/g", "http://a/g"},
    {"slashSlashG", k_rfcBase, "//g", "http://g"},
    {"queryY", k_rfcBase, "?y", "http://a/b/c/d;p?y"},
    {"gQueryY", k_rfcBase, "g?y", "http://a/b/c/g?y"},
    {"fragmentS", k_rfcBase, "#s", "http://a/b/c/d;p?q#s"},
    {"gFragmentS", k_rfcBase, "g#s", "http://a/b/c/g#s"},
    {"gQueryFragment", k_rfcBase, "g?y#s", "http://a/b/c/g?y#s"},
    {"semicolonX", k_rfcBase, ";x", "http://a/b/c/;x"},
    {"gSemicolonX", k_rfcBase, "g;x", "http://a/b/c/g;x"},
    {"gSemicolonAll", k_rfcBase, "g;x?y#s", "http://a/b/c/g;x?y#s"},
    {"empty", k_rfcBase, "", "http://a/b/c/d;p?q"},
    {"dot", k_rfcBase, ".", "http://a/b/c/"},
    {"dotSlash", k_rfcBase, "./", "http://a/b/c/"},
    {"dotDot", k_rfcBase, "..", "http://a/b/"},
    {"dotDotSlash", k_rfcBase, "../", "http://a/b/"},
    {"dotDotG", k_rfcBase, "../g", "http://a/b/g"},
    {"dotDotTwice", k_rfcBase, "../..", "http://a/"},
    {"dotDotTwiceSlash", k_rfcBase, "../../", "http://a/"},
    {"dotDotTwiceG", k_rfcBase, "../../g", "http://a/g"},
};

// Surplus ".." segments stop at the root, so ../../../../g still gives /g. Only whole segments "."
// and ".." count, which leaves "g." and "..g" alone, and a segment is dropped with its parameters:
// g;x=1/../y gives y. Dots in the query or fragment are never resolved.
const ResolveCase k_rfcAbnormal[] = {
    {"threeUp", k_rfcBase, "../../../g", "http://a/g"},
    {"fourUp", k_rfcBase, "../../../../g", "http://a/g"},
    {"slashDotG", k_rfcBase, "/./g", "http://a/g"},
    {"slashDotDotG", k_rfcBase, "/../g", "http://a/g"},
    {"gDot", k_rfcBase, "g.", "http://a/b/c/g."},
    {"dotGName", k_rfcBase, ".g", "http://a/b/c/.g"},
    {"gDotDot", k_rfcBase, "g..", "http://a/b/c/g.."},
    {"dotDotGName", k_rfcBase, "..g", "http://a/b/c/..g"},
    {"dotUpG", k_rfcBase, "./../g", "http://a/b/g"},
    {"dotGDot", k_rfcBase, "./g/.", "http://a/b/c/g/"},
    {"gDotH", k_rfcBase, "g/./h", "http://a/b/c/g/h"},
    {"gUpH", k_rfcBase, "g/../h", "http://a/b/c/h"},
    {"paramDot", k_rfcBase, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {"paramUp", k_rfcBase, "g;x=1/../y", "http://a/b/c/y"},
    {"queryDotKept", k_rfcBase, "g?y/./x", "http://a/b/c/g?y/./x"},
    {"queryUpKept", k_rfcBase, "g?y/../x", "http://a/b/c/g?y/../x"},
    {"fragmentDotKept", k_rfcBase, "g#s/./x", "http://a/b/c/g#s/./x"},
    {"fragmentUpKept", k_rfcBase, "g#s/../x", "http://a/b/c/g#s/../x"},
};

// Where this resolver knowingly differs from the strict RFC reading.
const ResolveCase k_documentedDifferences[] = {
    // Same scheme as the base: resolved as a relative reference (the RFC's
    // backward-compatible reading; the strict one gives "http:g").
    {"sameSchemeRelative", k_rfcBase, "http:g", "http://a/b/c/g"},
    // A reference with its own authority keeps its path as written: no
    // dot-segment removal (the RFC gives http://g/x).
    {"authorityPathKept", k_rfcBase, "//g/./x/../y", "http://g/./x/../y"},
    // A non-hierarchical base takes the reference's text as its path.
    {"opaqueBase", "about:blank", "x", "about:x"},
    {"opaqueBaseKeepsQuery", "mailto:a@b", "c?d#e", "mailto:c?d#e"},
};

const ResolveCase k_engineExamples[] = {
    {"upFromDeep", "http://h/a/b/d", "../x", "http://h/a/x"},
    {"fragmentKeepsQuery", "http://h/p?q", "#top", "http://h/p?q#top"},
    {"queryReplaced", "http://h/p?q", "?n", "http://h/p?n"},
    {"emptyBasePath", "http://h", "x", "http://h/x"},
    {"otherScheme", "http://h/a", "https://k/b", "https://k/b"},
    {"fileBase", "file://root/tmp/a/b.html", "../c.png", "file://root/tmp/c.png"},
    {"schemeCaseSame", "http://h/a/b", "HTTP:c", "http://h/a/c"},
};

// The four tables share one test body; the prefix given here appears in the test's name and tells
// which table a failing row came from.
INSTANTIATE_TEST_SUITE_P(RfcNormal, UrlResolve, testing::ValuesIn(k_rfcNormal),
                         caseName<ResolveCase>);
INSTANTIATE_TEST_SUITE_P(RfcAbnormal, UrlResolve, testing::ValuesIn(k_rfcAbnormal),
                         caseName<ResolveCase>);
INSTANTIATE_TEST_SUITE_P(DocumentedDifferences, UrlResolve, testing::ValuesIn(k_documentedDifferences),
                         caseName<ResolveCase>);
INSTANTIATE_TEST_SUITE_P(Engine, UrlResolve, testing::ValuesIn(k_engineExamples),
                         caseName<ResolveCase>);

struct DotCase {
    const char* in;
    const char* out;
};

// An empty segment counts as a segment: in /a//../x the ".." removes the empty one between the two
// slashes, which leaves /a/x. A name that merely begins with dots, as in /a/..b/c, stays.
TEST(Url, RemoveDotSegments)
{
    const DotCase cases[] = {
        {"/a/b/../x", "/a/x"}, {"/a/../x", "/x"},     {"/../x", "/x"},   {"/a/b/..", "/a/"}, {"/a/..", "/"},
        {"/..", "/"},          {"/./././a", "/a"},    {"/a/.", "/a/"},   {"/.", "/"},        {"/a//../x", "/a/x"},
        {"", ""},              {"/a/b/c/../../x", "/a/x"}, {"/a/..b/c", "/a/..b/c"},
    };
    for (const DotCase& c : cases) {
        std::u16string text = TestStr_u16(c.in);
        Url_removeDotSegments(text.data());
        // The call shortens the text within its buffer, and the string object does not learn of it
        // and keeps its old size. Reading through c_str() stops at the new terminator.
        EXPECT_EQ(TestStr_utf8(text.c_str()), c.out) << c.in;
    }
}

TEST(Url, ResolveCarriesBindingBodyAndFlags)
{
    // The binding is the first member, so the pointer the callbacks receive can be cast back to
    // the enclosing Counted to reach the counter.
    struct Counted {
        UrlBinding base;
        int references;
    };
    // Static storage outlives the URLs that point to it, and the assignment below sets the count
    // back to 0 if the test runs again in the same process.
    static Counted binding;
    binding = {{[](UrlBinding* b) { ++reinterpret_cast<Counted*>(b)->references; },
                [](UrlBinding* b) { --reinterpret_cast<Counted*>(b)->references; }, 4},
               0};
    UrlPtr base = TestUrl_parse("http://h/a/b");
    Url_setBinding(base.get(), &binding.base);
    Url_setLoadFlags(base.get(), UrlLoad_revalidate);
    UrlPtr rel = TestUrl_parse("c");
    auto* body = static_cast<std::uint8_t*>(Heap_alloc(3));
    std::memcpy(body, "a=1", 3);
    auto* type = static_cast<char*>(Heap_alloc(5));
    std::memcpy(type, "x/y", 4);
    // The URL takes over both heap buffers, so the test does not free them. The type is copied
    // with its terminator; the body has none and is described by its length of 3.
    ASSERT_EQ(Url_setPostData(rel.get(), UrlPart_body, type, body, 3), 1);
    {
        UrlPtr r(Url_resolve(base.get(), rel.get()));
        ASSERT_NE(r, nullptr);
        // One reference is held by the base and one by the result; r2 below brings the count to 3.
        EXPECT_EQ(binding.references, 2);
        EXPECT_EQ(Url_getLoadFlags(r.get()), UrlLoad_revalidate);
        const char* t = nullptr;
        const std::uint8_t* b = nullptr;
        std::uint32_t n = 0;
        ASSERT_EQ(Url_getPostData(r.get(), UrlPart_body, &t, &b, &n), 1);
        EXPECT_EQ(n, 3u);
        EXPECT_NE(b, body);  // a copy
        EXPECT_EQ(std::memcmp(b, "a=1", 3), 0);
        EXPECT_EQ(Url_partsPresent(r.get()) & UrlPart_body, UrlPart_body);
        // Another scheme: a clone of the reference, with the base's binding.
        UrlPtr other = TestUrl_parse("https://k/");
        UrlPtr r2(Url_resolve(base.get(), other.get()));
        EXPECT_EQ(binding.references, 3);
    }
    EXPECT_EQ(binding.references, 1);
    // The base holds the last reference, so destroying it must bring the count to 0.
    base.reset();
    EXPECT_EQ(binding.references, 0);
}

TEST(Url, ResolveTextSetsReferrerAndFlags)
{
    UrlPtr base = TestUrl_parse("http://h/\u00e9/a");  // U+00E9 stays one Latin-1 byte
    Url_setLoadFlags(base.get(), UrlLoad_cachedAsIs);
    UrlPtr r(Url_resolveText(nullptr, u"b?x", base.get()));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(TestUrl_text(r.get()), "http://h/\u00e9/b?x");
    // The base's own text becomes the referrer, held as Latin-1 with the single byte E9 for
    // U+00E9. TestUrl_text gives UTF-8, so the same character is spelled differently in the two
    // expectations.
    EXPECT_STREQ(Url_getReferrer(r.get()), "http://h/\xe9/a");
    EXPECT_EQ(Url_getLoadFlags(r.get()), UrlLoad_cachedAsIs);
}

// ---------------------------------------------------------------------------
// Comparison and hashing

TEST(Url, CompareAndEquals)
{
    UrlPtr upper = TestUrl_parse("HTTP://Host/A");
    UrlPtr lower = TestUrl_parse("http://host/A");
    EXPECT_EQ(Url_compare(upper.get(), lower.get(), UrlPart_scheme | UrlPart_authority), 0);
    // The hash adds up the units as written, 'H' against 'h', so two URLs whose scheme and
    // authority compare as equal can still have different hashes, and Url_equals tells these two
    // apart.
    EXPECT_NE(upper->hash, lower->hash);
    EXPECT_EQ(Url_equals(upper.get(), lower.get()), 0);

    UrlPtr qa = TestUrl_parse("http://h/a?X");
    UrlPtr qb = TestUrl_parse("http://h/a?x");
    // Mask 15 is scheme 1, authority 2, path 4 and query 8 together, which is everything except
    // the fragment (16).
    EXPECT_EQ(Url_compare(qa.get(), qb.get(), 15), 0);  // query ignores case
    UrlPtr pa = TestUrl_parse("http://h/A");
    UrlPtr pb = TestUrl_parse("http://h/a");
    EXPECT_LT(Url_compare(pa.get(), pb.get(), 15), 0);  // path does not

    UrlPtr f1 = TestUrl_parse("http://h/a#x");
    UrlPtr f2 = TestUrl_parse("http://h/a#y");
    EXPECT_EQ(Url_equals(f1.get(), f2.get()), 1);  // the fragment does not count
    EXPECT_LT(Url_compare(f1.get(), f2.get(), UrlPart_whole), 0);

    UrlPtr noQuery = TestUrl_parse("http://h/a");
    UrlPtr emptyQuery = TestUrl_parse("http://h/a?");
    EXPECT_LT(Url_compare(noQuery.get(), emptyQuery.get(), UrlPart_query), 0);  // absent sorts first

    UrlPtr other = TestUrl_parse("HTTP2:x");
    UrlPtr http = TestUrl_parse("http:x");
    UrlPtr none = TestUrl_parse("x");
    EXPECT_GT(Url_compare(other.get(), http.get(), UrlPart_scheme), 0);  // "http2" > "http"
    EXPECT_LT(Url_compare(none.get(), other.get(), UrlPart_scheme), 0);
    // Schemes outside the known ids are compared by their text without regard to case, so HTTP2
    // and http2 count as one.
    UrlPtr other2 = TestUrl_parse("http2:y");
    EXPECT_EQ(Url_compare(other.get(), other2.get(), UrlPart_scheme), 0);
    UrlPtr spelledHttp = TestUrl_parse("HtTp://h/a");
    EXPECT_EQ(spelledHttp->schemeId, 5u);
    EXPECT_EQ(Url_compare(spelledHttp.get(), pb.get(), UrlPart_whole), 0);
}

TEST(Url, HashIsSchemeAndUnitSum)
{
    struct HashCase {
        const char* text;
        std::uint32_t hash;
    };
    const HashCase cases[] = {
        {"http://h/a", 5 + 'h' + '/' + 'a'},
        {"http://h/a#frag", 5 + 'h' + '/' + 'a'},
        {"about:blank", 1 + 'b' + 'l' + 'a' + 'n' + 'k'},
        {"x?y", 'x' + 'y'},
    };
    for (const HashCase& c : cases)
        EXPECT_EQ(TestUrl_parse(c.text)->hash, c.hash) << c.text;
    UrlPtr url = TestUrl_parse("http://h/a");
    // Url_setPart has to keep the hash in step: the query "z" adds 122 and makes 375, and changing
    // the scheme from 5 to 6 makes 376.
    ASSERT_EQ(Url_setPart(url.get(), UrlPart_query, u"z"), 1);
    EXPECT_EQ(url->hash, 5u + 'h' + '/' + 'a' + 'z');
    ASSERT_EQ(Url_setPart(url.get(), UrlPart_scheme, u"HTTPS"), 1);
    EXPECT_EQ(url->schemeId, 6u);
    EXPECT_EQ(url->hash, 6u + 'h' + '/' + 'a' + 'z');
}

// ---------------------------------------------------------------------------
// Printing and parts

TEST(Url, PrintByPartMask)
{
    UrlPtr url = TestUrl_parse("http://u:p@h:81/a/b?q#f");
    struct MaskCase {
        std::uint32_t mask;
        const char* text;
    };
    const MaskCase cases[] = {
        {31, "http://u:p@h:81/a/b?q#f"}, {1, "http:"},        {2, "//u:p@h:81"}, {4, "/a/b"},
        {8, "?q"},                       {16, "#f"},          {30, "//u:p@h:81/a/b?q#f"},
        {4 | 8, "/a/b?q"},               {1 | 64 | 4, "http:///a/b"},
        {0, ""},
    };
    for (const MaskCase& c : cases)
        EXPECT_EQ(TestUrl_text(url.get(), c.mask), c.text) << c.mask;
    EXPECT_EQ(TestUrl_text(TestUrl_parse("file:///tmp/x").get()), "file:///tmp/x");
    EXPECT_EQ(TestUrl_text(TestUrl_parse("Foo:bar").get()), "Foo:bar");
    // A query that is present but empty must keep its '?', or the printed text would read back as
    // a URL with no query.
    EXPECT_EQ(TestUrl_text(TestUrl_parse("http://h/?").get()), "http://h/?");
    char* utf8 = Url_toUtf8(TestUrl_parse("http://h/\u00e9").get(), UrlPart_path);
    EXPECT_STREQ(utf8, "/\xc3\xa9");
    Heap_free(utf8);
    const char16_t wide[] = {u'h', u't', u't', u'p', u':', u'/', u'/', u'h', u'/', 0xD83D, 0xDE00, 0xD800, u'x', 0};
    utf8 = Url_toUtf8(UrlPtr(Url_create(wide)).get(), UrlPart_path);
    EXPECT_STREQ(utf8, "/\xf0\x9f\x98\x80\xef\xbf\xbdx");  // a pair, then a lone surrogate
    Heap_free(utf8);
    // This conversion yields Latin-1, one byte for U+00E9 where Url_toUtf8 gives two. The caller
    // frees the returned text.
    char* latin1 = Url_formatConversion(TestUrl_parse("http://h/\u00e9").get());
    EXPECT_STREQ(latin1, "http://h/\xe9");
    Heap_free(latin1);
    EXPECT_EQ(Url_formatConversion(nullptr), nullptr);
}

// The letter is the process's: two engines share it, it stays while one
// holds it, and a letter another function holds refuses the start.
TEST(Url, PrintConversionLetter)
{
    EngineContext first, second;
    EXPECT_EQ(Url_init(nullptr), Err_nullArgument);
    ASSERT_EQ(Url_init(&first), 0u);
    ASSERT_EQ(Url_init(&first), 0u);  // again: already held
    ASSERT_EQ(Url_init(&second), 0u);
    UrlPtr url = TestUrl_parse("http://h/a b?\u00e9");
    char text[64];
    // A pointer passed through "..." is not converted to the type the formatter reads, so the cast
    // states it explicitly.
    Format_snprintf(text, sizeof text, "<%U>", static_cast<const void*>(url.get()));
    EXPECT_STREQ(text, "<http://h/a b?\xe9>");
    Url_final(&first);
    Url_final(&first);  // a second final finds nothing
    Format_snprintf(text, sizeof text, "<%U>", static_cast<const void*>(url.get()));
    EXPECT_STREQ(text, "<http://h/a b?\xe9>");  // the second engine still holds it
    Url_final(&second);
    auto other = [](const void*) -> char* { return nullptr; };
    ASSERT_EQ(Format_registerConversion('U', other), 1);  // free again after the last final
    // A letter held by someone else is reported as Err_outOfMemory. The start after the letter is
    // released succeeds, so a refused start does not spoil the context for a later one.
    EXPECT_EQ(Url_init(&first), Err_outOfMemory);
    Format_unregisterConversion('U', other);
    ASSERT_EQ(Url_init(&first), 0u);
    // Gives the letter back, since it belongs to the process and would otherwise stay taken for
    // the tests that run after this one.
    Url_final(&first);
}

TEST(Url, GetPartDecodesFilePathsOnly)
{
    struct PartCase {
        const char* url;
        std::uint32_t part;
        const char* text;
    };
    // Escapes are decoded in file paths and left as written in http paths. %00 stays because a
    // decoded zero would end the string early. Decoding does not resolve dots: %2e%2E comes back
    // as "..".
    const PartCase cases[] = {
        {"file://localhost/a%20b", 4, "/a b"},
        {"http://h/a%20b", 4, "/a%20b"},
        {"file://root/a%00b%2", 4, "/a%00b%2"},  // 0 and malformed stay
        {"file://root/%2e%2E", 4, "/.."},
        {"http://h/a", 1, "http"},
        {"Foo:x", 1, "Foo"},
        {"x", 1, "(null)"},
        {"http://h/a", 8, "(null)"},
        {"http://h/a?", 8, ""},
        {"http://h/a#f", 16, "f"},
    };
    for (const PartCase& c : cases) {
        // A junk value that is not null shows that the call writes its output even for an absent
        // part: for "x" the scheme comes back as null and the call still returns 1.
        char16_t* text = reinterpret_cast<char16_t*>(1);
        ASSERT_EQ(Url_getPart(TestUrl_parse(c.url).get(), c.part, &text), 1) << c.url;
        EXPECT_EQ(TestStr_utf8(text), c.text) << c.url << " part " << c.part;
        Heap_free(text);
    }
    char16_t* text = nullptr;
    // The part must be exactly one of the five bits. 3 names two parts, 31 names all five, and 32
    // below names none, so each call returns 0.
    EXPECT_EQ(Url_getPart(TestUrl_parse("http://h/").get(), 3, &text), 0);
    EXPECT_EQ(Url_getPart(TestUrl_parse("http://h/").get(), 31, &text), 0);
    EXPECT_EQ(Url_setPart(TestUrl_parse("http://h/").get(), 32, u"x"), 0);
}

// The path of a file URL names a file by its bytes: escapes are UTF-8 bytes,
// characters written out stand for their UTF-8 bytes, bytes that are not
// UTF-8 are kept as the file layer keeps them.
TEST(Url, FilePathsDecodeToTheFileNameBytes)
{
    struct NameCase {
        const char16_t* url;
        std::u16string name;
    };
    // Decoding runs once: in b%25c the escape becomes '%', and the resulting "%c" is not looked at
    // again. A byte that is not valid UTF-8 comes back as DC00 plus the byte, FF as DCFF and C3 as
    // DCC3, so the original byte can be recovered from the name.
    const NameCase cases[] = {
        {u"file://root/tmp/%C3%BC.txt", u"/tmp/\u00FC.txt"},
        {u"file:///tmp/%E6%97%A5%E6%9C%AC.txt", u"/tmp/\u65E5\u672C.txt"},
        {u"file://home/%F0%9F%98%80", u"/\U0001F600"},
        {u"file://home/\u00FC%C3%BC", u"/\u00FC\u00FC"},
        {u"file://home/\U0001F600", u"/\U0001F600"},
        {u"file://home/a%20b%25c%23d%3Fe", u"/a b%c#d?e"},
        {u"file://home/%FF%C3", u"/\xDCFF\xDCC3"},  // not UTF-8: one kept byte each
        {u"file://home/%", u"/%"},
    };
    for (const NameCase& c : cases) {
        char16_t* text = nullptr;
        ASSERT_EQ(Url_getPart(UrlPtr(Url_create(c.url)).get(), UrlPart_path, &text), 1);
        // Compares the UTF-16 units themselves, because a lone surrogate such as DCFF has no UTF-8
        // form to compare.
        EXPECT_EQ(std::u16string(text), c.name) << TestStr_utf8(c.url);
        Heap_free(text);
    }
}

// A DOS path starts with a drive letter; what follows is a file name, so
// '%', '?' and '#' in it are escaped.
TEST(Url, DosPathsTakeALetterOnly)
{
    // A digit, a slash, a colon and an accented letter in the drive's place. The check only rules
    // out the drive reading, a file URL under "root", and leaves open how the text parses
    // otherwise.
    const char* notDos[] = {"1:\\..\\etc", "/:/..", "::/x", "\u00e9:/x"};
    for (const char* text : notDos) {
        UrlPtr url = TestUrl_parse(text);
        EXPECT_FALSE(url->schemeId == UrlScheme_file && TestStr_utf8(url->authority) == "root") << text;
    }
    UrlPtr url = TestUrl_parse("S:/a?q#f%25");
    // The '%' of typed DOS text is part of the name, so "%25" is stored as "%2525". Url_getPart
    // below undoes one level and returns the name as it was written.
    EXPECT_EQ(TestStr_utf8(url->path), "/S:/a%3Fq%23f%2525");
    EXPECT_EQ(url->query, nullptr);
    char16_t* text = nullptr;
    ASSERT_EQ(Url_getPart(url.get(), UrlPart_path, &text), 1);
    EXPECT_EQ(TestStr_utf8(text), "/S:/a?q#f%25");
    Heap_free(text);
}

// Every URL prints as text that parses back to the same URL.
TEST(Url, PrintedUrlsParseBackToThemselves)
{
    const char* texts[] = {
        "S:/a?q",          "S:\\dir\\b#c",         "z:/100%.txt",      "c:/x?y#z",
        "file:///tmp/x",   "file://root/a%20b",    "file://home/%C3%BC", "file://localhost/a?q#f",
        "http://u:p@h:81/a/b?q#f", "https://h",   "http://h/?",        "about:blank",
        "mailto:a@b?subject=x",    "Foo:bar/baz", "../x?q",            "#top",
        "a/b:c",           "", "http://h/a%3Fb",    "file://home/a%23b%3Fc",
    };
    for (const char* text : texts) {
        UrlPtr first = TestUrl_parse(text);
        ASSERT_NE(first, nullptr);
        std::string printed = TestUrl_text(first.get());
        UrlPtr second = TestUrl_parse(printed.c_str());
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(TestUrl_text(second.get()), printed) << text;
        EXPECT_TRUE(Url_equals(first.get(), second.get())) << text << " -> " << printed;
        EXPECT_EQ(TestStr_utf8(first->path), TestStr_utf8(second->path)) << text;
        EXPECT_EQ(TestStr_utf8(first->query), TestStr_utf8(second->query)) << text;
        EXPECT_EQ(TestStr_utf8(first->fragment), TestStr_utf8(second->fragment)) << text;
        EXPECT_EQ(TestStr_utf8(first->authority), TestStr_utf8(second->authority)) << text;
    }
}

TEST(Url, PartsPresent)
{
    EXPECT_EQ(Url_partsPresent(TestUrl_parse("http://h/a?q#f").get()), 31u);
    EXPECT_EQ(Url_partsPresent(TestUrl_parse("file:///x").get()), 1u | 4u);
    EXPECT_EQ(Url_partsPresent(TestUrl_parse("mailto:a").get()), 1u | 4u);
    EXPECT_EQ(Url_partsPresent(TestUrl_parse("http://h/?#").get()), 1u | 2u | 4u);
}

TEST(Url, Authority)
{
    struct AuthCase {
        const char* url;
        ErrorNumber err;
        const char* user;
        const char* password;
        const char* host;
        std::uint16_t port;
    };
    // The last '@' ends the user, so a@b@host:2 has user a@b. Colons inside brackets do not start
    // a port. A missing or empty port reads as 0, while a written 0, a value above 65535 or a
    // non-digit is an error that yields no strings. The eleven-digit port does not fit 32 bits
    // either, so it must be refused and not wrapped round.
    const AuthCase cases[] = {
        {"http://user:pw@host:8080/", 0, "user", "pw", "host", 8080},
        {"http://host/", 0, nullptr, nullptr, "host", 0},
        {"http://u@host:1/", 0, "u", nullptr, "host", 1},
        {"http://host:65535/", 0, nullptr, nullptr, "host", 65535},
        {"http://host:/", 0, nullptr, nullptr, "host", 0},
        {"http://[::1]:8080/", 0, nullptr, nullptr, "[::1]", 8080},
        {"http://a@b@host:2/", 0, "a@b", nullptr, "host", 2},
        {"http://host:0/", Err_urlBadPort, nullptr, nullptr, nullptr, 0},
        {"http://host:65536/", Err_urlBadPort, nullptr, nullptr, nullptr, 0},
        {"http://host:8x/", Err_urlBadPort, nullptr, nullptr, nullptr, 0},
        {"http://host:99999999999/", Err_urlBadPort, nullptr, nullptr, nullptr, 0},
    };
    for (const AuthCase& c : cases) {
        char16_t *user = nullptr, *password = nullptr, *host = nullptr;
        // No row expects 7, so the port check also shows that the call writes 0 when there is no
        // port and when it fails.
        std::uint16_t port = 7;
        EXPECT_EQ(Url_getAuthority(TestUrl_parse(c.url).get(), &user, &password, &host, &port), c.err) << c.url;
        EXPECT_EQ(TestStr_utf8(user), opt(c.user)) << c.url;
        EXPECT_EQ(TestStr_utf8(password), opt(c.password)) << c.url;
        EXPECT_EQ(TestStr_utf8(host), opt(c.host)) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        Heap_free(user);
        Heap_free(password);
        Heap_free(host);
    }

    UrlPtr url = TestUrl_parse("http://host:81/p");
    // A null argument leaves that piece as it is: here the host and port stay, and in the next
    // call the user and password do.
    ASSERT_EQ(Url_setAuthority(url.get(), u"me", u"secret", nullptr, nullptr), 0u);
    EXPECT_EQ(TestStr_utf8(url->authority), "me:secret@host:81");
    ASSERT_EQ(Url_setAuthority(url.get(), nullptr, nullptr, u"other", u"82"), 0u);
    EXPECT_EQ(TestStr_utf8(url->authority), "me:secret@other:82");
    // A refused port changes nothing; the authority is still the one from the call before.
    EXPECT_EQ(Url_setAuthority(url.get(), nullptr, nullptr, nullptr, u"0"), Err_urlBadPort);
    EXPECT_EQ(TestStr_utf8(url->authority), "me:secret@other:82");
    UrlPtr plain = TestUrl_parse("http://h/");
    ASSERT_EQ(Url_setAuthority(plain.get(), nullptr, u"pw", nullptr, nullptr), 0u);
    EXPECT_EQ(TestStr_utf8(plain->authority), "h");  // a password without a user is dropped
    UrlPtr bad = TestUrl_parse("http://h:0/");
    // Only a user is given, yet the call fails because the authority already there has port 0. The
    // hash must still be that of an untouched parse.
    EXPECT_EQ(Url_setAuthority(bad.get(), u"u", nullptr, nullptr, nullptr), Err_urlBadPort);
    EXPECT_EQ(bad->hash, TestUrl_parse("http://h:0/")->hash);
}

TEST(Url, SetPartAndSchemeText)
{
    UrlPtr url = TestUrl_parse("http://h/a");
    ASSERT_EQ(Url_setPart(url.get(), UrlPart_scheme, u"Gopher"), 1);
    EXPECT_EQ(url->schemeId, 11u);
    EXPECT_EQ(TestUrl_text(url.get()), "Gopher://h/a");
    ASSERT_EQ(Url_setPart(url.get(), UrlPart_scheme, u"fILE"), 1);
    EXPECT_EQ(url->schemeId, 3u);
    // A known scheme is held by its id alone, so the text "Gopher" from the step before must be
    // gone; otherwise the URL would carry two schemes.
    EXPECT_EQ(url->schemeText, nullptr);
    ASSERT_EQ(Url_setPart(url.get(), UrlPart_scheme, nullptr), 1);
    EXPECT_EQ(url->schemeId, 0u);
    ASSERT_EQ(Url_setPart(url.get(), UrlPart_authority, nullptr), 1);
    EXPECT_EQ(TestUrl_text(url.get()), "/a");
}

TEST(Url, PostDataOwnership)
{
    UrlPtr url = TestUrl_parse("http://h/");
    auto* body = static_cast<std::uint8_t*>(Heap_alloc(4));
    // A body with length 0 is freed at once (the sanitizers would see a leak).
    ASSERT_EQ(Url_setPostData(url.get(), UrlPart_body, nullptr, body, 0), 1);
    EXPECT_EQ(url->postBody, nullptr);
    EXPECT_EQ(Url_setPostData(url.get(), 31, nullptr, nullptr, 0), 0);
    auto* kept = static_cast<std::uint8_t*>(Heap_alloc(2));
    // The URL now owns the buffer. Its bytes are never set, so the clone below is checked by
    // pointer and length and not by content.
    ASSERT_EQ(Url_setPostData(url.get(), UrlPart_body, nullptr, kept, 2), 1);
    UrlPtr copy(Url_clone(url.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->postBody, kept);
    EXPECT_EQ(copy->postLength, 2u);
    EXPECT_EQ(copy->hash, url->hash);
    // Taking the body out: read it, then clear the URL's fields.
    const std::uint8_t* taken = nullptr;
    ASSERT_EQ(Url_getPostData(url.get(), UrlPart_body, nullptr, &taken, nullptr), 1);
    // Clearing the field does not free the old body, so ownership passes to the test, which frees
    // it next. Freeing it before this call would leave the URL pointing at released memory.
    ASSERT_EQ(Url_setPostData(url.get(), UrlPart_body, nullptr, nullptr, 0), 1);
    Heap_free(const_cast<std::uint8_t*>(taken));
}

TEST(Url, Referrers)
{
    UrlPtr a = TestUrl_parse("http://h/a");
    UrlPtr b = TestUrl_parse("http://k/b");
    ASSERT_EQ(Url_setReferrer(a.get(), b.get(), nullptr), 0u);
    EXPECT_STREQ(Url_getReferrer(a.get()), "http://k/b");
    UrlPtr c = TestUrl_parse("x");
    ASSERT_EQ(Url_copyReferrer(c.get(), a.get()), 0u);
    EXPECT_STREQ(Url_getReferrer(c.get()), "http://k/b");
    EXPECT_EQ(Url_copyReferrer(nullptr, a.get()), Err_nullArgument);
}

TEST(Url, FromPath)
{
    struct PathCase {
        const char* path;
        int allowUrls;
        const char* url;
    };
    const PathCase cases[] = {
        {"/a/50%#1", 0, "file://localhost//a/50%25%231"},
        {"x?y", 0, "file://localhost/x%3Fy"},
        {"http://h/a?b", 1, "http://h/a?b"},
        {"HTTPS://h/", 1, "https://h/"},
        {"file://root/a%20b", 1, "file://root/a%2520b"},
        {"http://h/a?b", 0, "file://localhost/http://h/a%3Fb"},
    };
    for (const PathCase& c : cases) {
        Url* url = reinterpret_cast<Url*>(1);
        ASSERT_EQ(Url_fromPath(c.path, &url, c.allowUrls), 0u) << c.path;
        EXPECT_EQ(TestUrl_text(url), c.url) << c.path;
        Url_destroy(url);
    }
    Url* wide = nullptr;
    ASSERT_EQ(Url_fromPathW(u"/d\u00e9j\u00e0", &wide, 0), 0u);
    char* utf8 = Url_toUtf8(wide, UrlPart_path);
    EXPECT_STREQ(utf8, "//d\xc3\xa9j\xc3\xa0");
    Heap_free(utf8);
    Url_destroy(wide);

    Url* sys = nullptr;
    ASSERT_EQ(Url_fromSystemPath("/etc/host name%?#", &sys), 0u);
    // Unlike Url_fromPath, this uses "root" and adds no second slash. '%', '?' and '#' are escaped
    // and the space is not; decoding the path gives back the system path exactly.
    EXPECT_EQ(TestUrl_text(sys), "file://root/etc/host name%25%3F%23");
    char16_t* decoded = nullptr;
    ASSERT_EQ(Url_getPart(sys, UrlPart_path, &decoded), 1);
    EXPECT_EQ(TestStr_utf8(decoded), "/etc/host name%?#");
    Heap_free(decoded);
    Url_destroy(sys);
    EXPECT_EQ(Url_fromSystemPath("", &sys), Err_badArgument);
    // The URL sys pointed to was destroyed just above, so a failed call must overwrite the stale
    // pointer with null.
    EXPECT_EQ(sys, nullptr);
}

TEST(Url, CloneIsDeep)
{
    // "Foo" is used because a known scheme has no schemeText, which would leave nothing to
    // compare. The URL is then made its own referrer so that this string can be checked in the
    // copy too.
    UrlPtr url = TestUrl_parse("Foo://a/b?c#d");
    ASSERT_EQ(Url_setReferrer(url.get(), url.get(), nullptr), 0u);
    UrlPtr copy(Url_clone(url.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->schemeText, url->schemeText);
    EXPECT_NE(copy->path, url->path);
    EXPECT_EQ(TestUrl_text(copy.get()), TestUrl_text(url.get()));
    EXPECT_STREQ(copy->referrer, url->referrer);
    EXPECT_EQ(Url_equals(copy.get(), url.get()), 1);
}

// ---------------------------------------------------------------------------
// Document kinds

TEST(DocKind, TableShape)
{
    std::size_t count = 0;
    const DocKindRow* rows = Vfs_extensionTable(&count);
    ASSERT_EQ(count, 46u);
    EXPECT_STREQ(rows[45].extension, "");
    EXPECT_EQ(rows[45].kind, 31u);
    // Stops before the last row, the one with the empty extension and kind 31 that serves names
    // whose extension is not found.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        EXPECT_GE(rows[i].kind, 3u);
        EXPECT_LE(rows[i].kind, 30u);
        EXPECT_LE(std::strlen(rows[i].extension), 11u);
    }
}

TEST(DocKind, Lookups)
{
    struct ExtCase {
        const char16_t* name;
        std::uint32_t kind;
        const char* mime;
        std::uint32_t docClass;
    };
    // Only what follows the last dot counts, in any case, and only after the last slash:
    // archive.tar.gz is looked up as "gz", and the dot in /dir.pdf/file belongs to a directory. An
    // unknown, missing or empty extension gives kind 31.
    const ExtCase cases[] = {
        {u"a.XML", 26, "text/xml", 0x800},
        {u"slides.Ppt", 20, "application/powerpoint", 0x800},
        {u"archive.tar.gz", 31, "application/octet-stream", 0x800},
        {u"noextension", 31, "application/octet-stream", 0x800},
        {u"/dir.pdf/file", 31, "application/octet-stream", 0x800},
        {u"clip.MPEG", 16, "video/mpeg", 0x400},
        {u"x.htm", 11, "text/html", 0x800},
        {u"trailing.", 31, "application/octet-stream", 0x800},
    };
    for (const ExtCase& c : cases) {
        const char16_t* mime = nullptr;
        EXPECT_EQ(Vfs_mimeFromExtension(c.name, &mime), c.kind) << TestStr_utf8(c.name);
        EXPECT_EQ(TestStr_utf8(mime), c.mime) << TestStr_utf8(c.name);
        EXPECT_EQ(Vfs_classFromExtension(c.name), c.docClass) << TestStr_utf8(c.name);
    }
    EXPECT_EQ(Vfs_kindFromMimeType(u"text/html", 9), 11u);
    // Unlike extensions, MIME types are matched with their case. The last argument is the length
    // to compare, so 4 leaves just "text", which matches nothing, and 19 below cuts
    // image/x-windows-bmp off before its parameters.
    EXPECT_EQ(Vfs_kindFromMimeType(u"Text/HTML", 9), 31u);
    EXPECT_EQ(Vfs_kindFromMimeType(u"text/html", 4), 31u);
    EXPECT_EQ(Vfs_kindFromMimeType(u"image/x-windows-bmp; q=1", 19), 4u);
    EXPECT_EQ(Vfs_kindFromMimeType(u"application/octet-stream", 24), 31u);
    const char16_t* mime = u"x";
    // Several types can share a kind, so the way back need not return the type that led there:
    // image/x-windows-bmp gives kind 4, and kind 4 gives image/x-ms-bmp.
    Vfs_mimeFromKind(4, &mime);
    EXPECT_EQ(TestStr_utf8(mime), "image/x-ms-bmp");
    Vfs_mimeFromKind(31, &mime);
    // Kind 31 has no type here, although the lookup by extension reports application/octet-stream
    // for it. The pointer held a value before the call, so null shows that the call wrote it.
    EXPECT_EQ(mime, nullptr);
    Vfs_mimeOfKind(99, &mime);
    EXPECT_EQ(mime, nullptr);
}

}  // namespace
