// The cookie jar: the "Set-Cookie" and date parsers on tables of cases, the
// domain, path, secure, expiry and limit rules of the jar, and httpbin's
// cookie pages on 127.0.0.1 reached under other host names through httpbin
// used as the proxy (no system file changes).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "net/http/cookie.h"
#include "net/http/cookie_files.h"
#include "net/http/http_auth.h"
#include "net/http/http_prompt.h"
#include "net/mime/mime.h"
#include "net/http/navigator.h"
#include "net/http/net_http.h"
#include "net/mime/mime_archive.h"
#include "net/vfs.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/pal_file.h"
#include "platform/pal.h"
#include "platform/socket.h"
#include "runtime/event.h"
#include "runtime/md5.h"
#include "runtime/task.h"
#include "runtime/user_query.h"
#include "tests/net/http_test_servers.h"
#include "tests/support/strings.h"
#include "tests/support/url_guard.h"

using httptest::freePort;
using httptest::ServerProcess;
using httptest::TempDir;

namespace {

std::string str(const char* s)
{
    return s == nullptr ? "(null)" : s;
}

// ---------------------------------------------------------------------------
// Parsers (pure functions of bytes)

TEST(CookieParse, ItemsAttributesAndRefusals)
{
    struct Case {
        const char* line;
        ErrorNumber error;
        const char* name;
        const char* value;
        const char* domain;
        const char* path;
        int secure;
        int httpOnly;
    };
    const Case cases[] = {
        {"Set-Cookie: a=1", 0, "a", "1", nullptr, nullptr, 0, 0},
        {"a=b=c; Path=/x; Secure; HttpOnly", 0, "a", "b=c", nullptr, "/x", 1, 1},
        {"  ;; a=1 ;domain=.Example.COM; domain=other.org", 0, "a", "1 ", "example.com", nullptr, 0, 0},
        {"flag", 0, "flag", nullptr, nullptr, nullptr, 0, 0},
        {"a=; path=", 0, "a", "", nullptr, nullptr, 0, 0},
        {"a=1; b=2", 0, "a", "1", nullptr, nullptr, 0, 0},  // later pairs are ignored
        {"a=1; Comment=hi; Version=1", 0, "a", "1", nullptr, nullptr, 0, 0},
        {"a=1; Version=0", Err_cookieRefused, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"Set-Cookie2: a=1", Err_cookieRefused, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"; Path=/; Secure", Err_cookieRefused, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"=1", Err_cookieRefused, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"", Err_cookieRefused, nullptr, nullptr, nullptr, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        CookieRecord r;
        EXPECT_EQ(Cookie_parseSetCookie(c.line, std::strlen(c.line), 1000, &r), c.error) << c.line;
        if (c.error == 0) {
            EXPECT_EQ(str(r.name), str(c.name)) << c.line;
            EXPECT_EQ(str(r.value), str(c.value)) << c.line;
            EXPECT_EQ(str(r.domain), str(c.domain)) << c.line;
            EXPECT_EQ(str(r.path), str(c.path)) << c.line;
            EXPECT_EQ(r.secure, c.secure) << c.line;
            EXPECT_EQ(r.httpOnly, c.httpOnly) << c.line;
        }
        CookieRecord_clear(&r);
    }
    // A value over 4096 bytes refuses the cookie; 4096 is kept.
    for (std::size_t n : {std::size_t{4096}, std::size_t{4097}}) {
        std::string line = "a=" + std::string(n, 'v');
        CookieRecord r;
        EXPECT_EQ(Cookie_parseSetCookie(line.data(), line.size(), 0, &r), n == 4096 ? 0u : Err_cookieRefused);
        CookieRecord_clear(&r);
    }
    // Bytes after a NUL are still within the given length, never read past it.
    const char embedded[] = {'a', '=', '1', ';', 'x', '\0', 'y'};
    CookieRecord r;
    EXPECT_EQ(Cookie_parseSetCookie(embedded, 3, 0, &r), 0u);
    EXPECT_EQ(str(r.value), "1");
    CookieRecord_clear(&r);
    // A NUL within the line refuses it: the texts kept would be cut short
    // (an empty name, a shorter domain).
    for (const std::string& line : {std::string("\0a=1", 4), std::string("a=1\0x", 5),
                                   std::string("a=1; Domain=example.com\0.evil.org", 33)}) {
        EXPECT_EQ(Cookie_parseSetCookie(line.data(), line.size(), 0, &r), Err_cookieRefused);
        EXPECT_EQ(r.name, nullptr);
        CookieRecord_clear(&r);
    }
}

TEST(CookieParse, ExpiresWinsOverMaxAgeInEitherOrder)
{
    struct Case {
        const char* line;
        std::uint32_t expiry;
    };
    const Case cases[] = {
        {"a=1; Max-Age=60", 1060},
        {"a=1; Max-Age=0", 1},          // expired now
        {"a=1; Max-Age=-5", 1},
        {"a=1; Max-Age=12x", 0},        // not a number: ignored
        {"a=1; Max-Age=60; Expires=Wed, 09 Jun 2021 10:18:14 GMT", 1623233894},
        {"a=1; Expires=Wed, 09 Jun 2021 10:18:14 GMT; Max-Age=60", 1623233894},
        {"a=1; Expires=nonsense; Max-Age=60", 1060},
    };
    for (const Case& c : cases) {
        CookieRecord r;
        ASSERT_EQ(Cookie_parseSetCookie(c.line, std::strlen(c.line), 1000, &r), 0u) << c.line;
        EXPECT_EQ(r.expiry, c.expiry) << c.line;
        CookieRecord_clear(&r);
    }
}

// Every way servers write a cookie date reads as the same UTC moment, and
// whatever does not read as a date (a part missing or out of range, stray
// dashes) reads as 0: no expiry, never a crash.
TEST(CookieDate, FormatsAreReadAsUtc)
{
    struct Case {
        const char* text;
        std::uint32_t seconds;
    };
    const Case cases[] = {
        // The usual forms, with and without the weekday.
        {"Wed, 09 Jun 2021 10:18:14 GMT", 1623233894},
        {"Wednesday, 09-Jun-21 10:18:14 GMT", 1623233894},
        {"Wed, 09-Jun-2021 10:18:14 GMT", 1623233894},
        {"Wed Jun  9 10:18:14 2021", 1623233894},
        {"Wed Jun 9 10:18:14 DST 2021", 1623233894},
        {"09 Jun 2021 10:18:14 GMT", 1623233894},
        {"9 June 2021 10:18:14", 1623233894},
        // Tokens in any order, any delimiters, case ignored, one-digit fields.
        {"10:18:14 2021 jun 9", 1623233894},
        {"2021-JUN-09 10:18:14", 1623233894},
        {"Wed,09/Jun/2021;10:18:14+0000", 1623233894},
        {"  \t09 Jun 2021 10:18:14 GMT  ", 1623233894},
        {"Wed, 9 Jun 2021 1:2:3 GMT", 1623200523},
        {"Wed, 09 Jun 2021 10:18:14GMT", 1623233894},  // a time may run into the zone
        // Years: two digits 70-99 are 19xx, 0-69 20xx; four digits from 1601.
        {"Sun, 06 Nov 94 08:49:37 GMT", 784111777},
        {"Sat, 01-Jan-69 00:00:00 GMT", 3124224000u},
        {"Thu, 01-Jan-1970 00:00:00 GMT", 1},  // the usual deletion date: expired, not a session cookie
        {"Thu, 01 Jan 1970 00:00:01 GMT", 1},
        {"Mon, 01 Jan 1601 00:00:00 GMT", 1},
        {"Fri, 31 Dec 1999 23:59:59 GMT", 946684799},
        {"Tue, 19 Jan 2038 03:14:08 GMT", 2147483648u},
        {"Fri, 01 Jan 2100 00:00:00 GMT", 4102444800u},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 0xFFFFFFFFu},  // clamped
        {"Thu, 29 Feb 2024 00:00:00 GMT", 1709164800},
        // Malformed: stray dashes and signs, parts missing or out of range.
        {"Wed, 1 -1:2:3", 0},
        {"1 -1:2:3", 0},
        {"Wed, 1-", 0},
        {"Wed, 1--", 0},
        {"-", 0},
        {"Wed, 09 Foo 2021 10:18:14 GMT", 0},
        {"Wed, 32 Jun 2021 10:18:14 GMT", 0},
        {"Wed, 00 Jun 2021 10:18:14 GMT", 0},
        {"Wed, 31 Jun 2021 10:18:14 GMT", 0},   // June has 30 days
        {"Thu, 29 Feb 2023 00:00:00 GMT", 0},   // not a leap year
        {"Wed, 09 Jun 2021 24:00:00 GMT", 0},
        {"Wed, 09 Jun 2021 10:60:00 GMT", 0},
        {"Wed, 09 Jun 2021 10:18:60 GMT", 0},
        {"Wed, 09 Jun 1600 10:18:14 GMT", 0},
        {"Wed, 09 Jun 12021 10:18:14 GMT", 0},  // five-digit year
        {"Wed, 009 Jun 2021 10:18:14 GMT", 0},  // a three-digit day reads as the year: no day
        {"Wed, 09 Jun 2021 10:18 GMT", 0},
        {"Wed, 09 Jun 2021 100:18:14 GMT", 0},
        {"Wed, 09 Jun 2021", 0},
        {"Wed,", 0},
        {"", 0},
    };
    // Whatever the machine's zone says.
    const char* old = std::getenv("TZ");
    std::string saved = old != nullptr ? old : "";
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
    for (const Case& c : cases)
        EXPECT_EQ(Cookie_parseDate(c.text, std::strlen(c.text)), c.seconds) << c.text;
    if (old != nullptr)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    std::string longText = "Wed, " + std::string(300, '1');
    EXPECT_EQ(Cookie_parseDate(longText.data(), longText.size()), 0u);
    // The length is the date's end: a valid date past it is not read.
    const char cut[] = "Wed, 09 Jun 2021 10:18:14 GMT";
    EXPECT_EQ(Cookie_parseDate(cut, 16), 0u);

    // A date that does not read leaves the cookie without an expiry, where
    // it sits in the line.
    for (const char* line : {"a=1; expires=Wed, 1 -1:2:3", "a=1; expires=Wed, 1 -1:2:3; Path=/",
                             "a=1; Expires=-; Max-Age=", "Set-Cookie: a=1; expires=1-"}) {
        CookieRecord r;
        ASSERT_EQ(Cookie_parseSetCookie(line, std::strlen(line), 1000, &r), 0u) << line;
        EXPECT_EQ(r.expiry, 0u) << line;
        EXPECT_STREQ(r.name, "a");
        CookieRecord_clear(&r);
    }
}

TEST(CookieDomain, MatchingNeedsADotBoundaryAndSharedSuffixesAreRefused)
{
    EXPECT_TRUE(Cookie_domainMatches("a.example.com", "example.com"));
    EXPECT_TRUE(Cookie_domainMatches("example.com", "example.com"));
    EXPECT_FALSE(Cookie_domainMatches("xa.example.com", "a.example.com"));
    EXPECT_FALSE(Cookie_domainMatches("badexample.com", "example.com"));
    EXPECT_FALSE(Cookie_domainMatches("1.2.3.4", "2.3.4"));
    for (const char* shared : {"com", "test", "co.uk", "com.au"})
        EXPECT_TRUE(Cookie_isPublicSuffix(shared)) << shared;
    for (const char* own : {"example.com", "example.test", "bbc.co.uk", "ab.cd"})
        EXPECT_FALSE(Cookie_isPublicSuffix(own)) << own;
}

// ---------------------------------------------------------------------------
// The jar without a server

class CookieJarTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The jar's files go to a device folder of the test's own.
        ::setenv("NIMBO_DIRECTORY", device_.path().c_str(), 1);
        ASSERT_EQ(Pal_init(&ctx_), 0u);
        ASSERT_EQ(CookieJar_init(&ctx_), 0u);
    }
    void TearDown() override
    {
        CookieJar_final(&ctx_);
        Pal_final(&ctx_);
    }
    ErrorNumber store(const std::string& url, const std::string& line, int ask = 1)
    {
        UrlPtr u = TestUrl_parse(url);
        return CookieJar_storeResponse(&ctx_, u.get(), line.c_str(), ask);
    }
    std::string header(const std::string& url, int secure = 0, int ask = 1)
    {
        UrlPtr u = TestUrl_parse(url);
        char* value = nullptr;
        EXPECT_EQ(CookieJar_header(&ctx_, u.get(), secure, ask, &value), 0u);
        std::string out = value != nullptr ? value : "";
        Heap_free(value);
        return out;
    }
    std::size_t count()
    {
        std::size_t n = 0;
        CookieJar_forEach(&ctx_, [](void* data, const CookieRecord*) { ++*static_cast<std::size_t*>(data); }, &n);
        return n;
    }
    // Stops the jar and starts it again over the same files.
    void restart()
    {
        CookieJar_final(&ctx_);
        ASSERT_EQ(CookieJar_init(&ctx_), 0u);
    }
    std::string file(const char* name) const { return device_.path() + "/nimbo_dir/" + name; }
    TempDir device_;
    EngineContext ctx_;
};

TEST_F(CookieJarTest, DomainRulesKeepCookiesWithTheirSite)
{
    ASSERT_EQ(store("http://a.example.com/", "host=1"), 0u);
    ASSERT_EQ(store("http://a.example.com/", "wide=2; Domain=.example.com"), 0u);
    // Another site's domain is ignored.
    EXPECT_EQ(store("http://a.example.com/", "other=3; Domain=evil.org"), Err_cookieRefused);
    // Shared suffixes and other addresses are refused.
    EXPECT_EQ(store("http://a.example.com/", "tld=4; Domain=com"), Err_cookieRefused);
    EXPECT_EQ(store("http://a.example.co.uk/", "tld=4; Domain=co.uk"), Err_cookieRefused);
    EXPECT_EQ(store("http://127.0.0.1/", "ip=5; Domain=127.0.0.2"), Err_cookieRefused);
    EXPECT_EQ(store("http://127.0.0.1/", "ip=6; Domain=0.0.1"), Err_cookieRefused);
    ASSERT_EQ(store("http://127.0.0.1/", "ip=7; Domain=127.0.0.1"), 0u);

    EXPECT_EQ(header("http://a.example.com/page"), "host=1; wide=2");
    EXPECT_EQ(header("http://b.example.com/"), "wide=2");
    EXPECT_EQ(header("http://example.com/"), "wide=2");
    EXPECT_EQ(header("http://xa.example.com/"), "wide=2");      // no dot boundary, no host cookie
    EXPECT_EQ(header("http://badexample.com/"), "");
    EXPECT_EQ(header("http://evil.org/"), "");
    EXPECT_EQ(header("http://sub.a.example.com/"), "wide=2");   // host-only cookies skip subdomains
    EXPECT_EQ(header("http://127.0.0.1/"), "ip=7");
    EXPECT_EQ(header("http://127.0.0.2/"), "");
}

// A Domain attribute that the setting host does not domain-match (another
// site, a sibling, a subdomain of the host, a suffix without a dot before
// it) has the cookie ignored whole: it is neither kept for that domain nor
// as the host's own cookie.
TEST_F(CookieJarTest, ADomainTheHostDoesNotMatchIsIgnored)
{
    struct Case {
        const char* url;
        const char* domain;
        bool stored;
    } cases[] = {
        {"http://a.example.com/", "evil.org", false},
        {"http://a.example.com/", "b.example.com", false},
        {"http://a.example.com/", "sub.a.example.com", false},
        {"http://a.example.com/", "xample.com", false},
        {"http://a.example.com/", "ple.com", false},
        {"http://example.com/", "www.example.com", false},
        {"http://a.example.com/", "a.example.com.evil.org", false},
        {"http://a.example.com/", "example.com", true},
        {"http://a.example.com/", ".A.Example.COM", true},
        {"http://a.example.com/", "a.example.com", true},
        {"http://deep.a.example.com/", "example.com", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " Domain=" + c.domain);
        CookieJar_clear(&ctx_, nullptr);
        const ErrorNumber err = store(c.url, std::string("k=1; Domain=") + c.domain);
        EXPECT_EQ(err, c.stored ? 0u : ErrorNumber{Err_cookieRefused});
        EXPECT_EQ(count(), c.stored ? 1u : 0u);
        EXPECT_EQ(header(c.url), c.stored ? "k=1" : "");
    }
    // From a script as from an answer.
    CookieJar_clear(&ctx_, nullptr);
    EXPECT_EQ(store("http://a.example.com/", "k=1; Domain=evil.org", 0), Err_cookieRefused);
    EXPECT_EQ(count(), 0u);
}

TEST_F(CookieJarTest, PathSecureHttpOnlyAndExpiry)
{
    ASSERT_EQ(store("http://h.example.com/dir/page.html", "d=1"), 0u);  // default path "/dir/"
    ASSERT_EQ(store("http://h.example.com/", "p=2; Path=/other"), 0u);
    ASSERT_EQ(store("https://h.example.com/", "s=3; Secure"), 0u);
    ASSERT_EQ(store("http://h.example.com/", "j=4; HttpOnly"), 0u);
    ASSERT_EQ(store("http://h.example.com/", "n"), 0u);
    EXPECT_EQ(header("http://h.example.com/"), "j=4; n=");
    EXPECT_EQ(header("http://h.example.com/dir/x"), "d=1; j=4; n=");
    EXPECT_EQ(header("http://h.example.com/other/x"), "p=2; j=4; n=");
    EXPECT_EQ(header("https://h.example.com/", 1), "s=3; j=4; n=");
    // Scripts neither read nor set HttpOnly cookies.
    EXPECT_EQ(header("https://h.example.com/", 1, 0), "s=3; n=");
    EXPECT_EQ(store("http://h.example.com/", "j=5; HttpOnly", 0), Err_cookieRefused);
    EXPECT_EQ(store("http://h.example.com/", "j=5", 0), Err_cookieRefused);

    // Replacing and deleting by name, domain and path.
    ASSERT_EQ(store("http://h.example.com/", "n=again"), 0u);
    ASSERT_EQ(store("http://h.example.com/", "j=4; Expires=Thu, 01-Jan-1970 00:00:00 GMT; HttpOnly"), 0u);
    ASSERT_EQ(store("http://h.example.com/", "future=1; Max-Age=3600"), 0u);
    EXPECT_EQ(header("http://h.example.com/"), "n=again; future=1");
    EXPECT_EQ(count(), 5u);

    CookieJar_clear(&ctx_, u"h.example.com");
    EXPECT_EQ(count(), 0u);
}

// A cookie's path matches a request's whole path on segment boundaries:
// "/app" goes to "/app" and below it, never to a sibling path that only
// begins with the same letters.
TEST_F(CookieJarTest, PathsMatchOnSegmentBoundaries)
{
    struct Case {
        const char* request;
        const char* cookie;
        bool matches;
    } cases[] = {
        {"/app", "/app", true},         {"/app/", "/app", true},      {"/app/x/y", "/app", true},
        {"/applesauce/", "/app", false}, {"/appx", "/app", false},     {"/ap", "/app", false},
        {"/app/x", "/app/", true},      {"/app", "/app/", false},     {"/", "/", true},
        {"/anything", "/", true},       {"/App", "/app", false},      {"/dir/page.html", "/dir/", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Cookie_pathMatches(c.request, c.cookie), c.matches) << c.request << " against " << c.cookie;

    ASSERT_EQ(store("http://h.example.com/", "app=1; Path=/app"), 0u);
    ASSERT_EQ(store("http://h.example.com/", "slash=2; Path=/app/"), 0u);
    EXPECT_EQ(header("http://h.example.com/app"), "app=1");
    EXPECT_EQ(header("http://h.example.com/app?q=/x"), "app=1");
    EXPECT_EQ(header("http://h.example.com/app/page"), "app=1; slash=2");
    EXPECT_EQ(header("http://h.example.com/applesauce/"), "");
    EXPECT_EQ(header("http://h.example.com/"), "");
}

// A host written only with dots (or starting with one) cannot be named by
// the cookie files, which drop a domain's leading dots: its cookies are
// refused when set, never kept for this run and lost at the next start.
TEST_F(CookieJarTest, AHostOfDotsIsRefusedNotLostAtTheNextStart)
{
    for (const char* url : {"http://.../", "http://./x", "http://.example.com/"}) {
        EXPECT_EQ(store(url, "p=1; Max-Age=3600"), Err_cookieRefused) << url;
        EXPECT_EQ(store(url, "s=1"), Err_cookieRefused) << url;
    }
    EXPECT_EQ(count(), 0u);
    ASSERT_EQ(store("http://example.com./", "trailing=1; Max-Age=3600"), 0u);
    restart();
    EXPECT_EQ(count(), 1u);
    EXPECT_EQ(header("http://example.com./"), "trailing=1");
}

TEST_F(CookieJarTest, LimitsEvictTheLeastRecentlyUsed)
{
    for (int i = 0; i < 21; i++)
        ASSERT_EQ(store("http://one.example.com/", std::string("c").append(std::to_string(i)).append("=1")), 0u);
    EXPECT_EQ(count(), 20u);
    std::string sent = header("http://one.example.com/");
    EXPECT_EQ(sent.find("c0="), std::string::npos) << sent;
    EXPECT_NE(sent.find("c20=1"), std::string::npos) << sent;
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(store("http://h" + std::to_string(i) + ".example.org/", "x=1"), 0u);
    EXPECT_EQ(count(), 300u);
    EXPECT_EQ(header("http://one.example.com/"), "");  // the oldest went first
    EXPECT_EQ(header("http://h299.example.org/"), "x=1");
}

TEST_F(CookieJarTest, PoliciesBlockAndConfirmRefuse)
{
    EXPECT_EQ(CookieJar_setPolicy(&ctx_, u"a.b", CookiePolicy_block), Err_cookieBadPolicy);
    ASSERT_EQ(CookieJar_setPolicy(&ctx_, u"ads.example.com", CookiePolicy_block), 0u);
    ASSERT_EQ(CookieJar_setPolicy(&ctx_, u"ask.example.com", CookiePolicy_confirm), 0u);
    EXPECT_EQ(CookieJar_getPolicy(&ctx_, u"x.ads.example.com"), CookiePolicy_block);
    EXPECT_EQ(CookieJar_getPolicy(&ctx_, nullptr), CookiePolicy_accept);
    EXPECT_EQ(store("http://x.ads.example.com/", "a=1"), 0u);
    EXPECT_EQ(store("http://ask.example.com/", "a=1"), 0u);
    EXPECT_EQ(store("http://www.example.com/", "a=1"), 0u);
    EXPECT_EQ(count(), 1u);
    ASSERT_EQ(CookieJar_setPolicy(&ctx_, nullptr, CookiePolicy_block), 0u);
    EXPECT_EQ(CookieJar_getPolicy(&ctx_, u"www.example.com"), CookiePolicy_block);
    EXPECT_EQ(header("http://www.example.com/"), "");
}

namespace {

// Answers the cookie questions on the main queue from a list (no past its
// end) and notes each as "question|name|value|domain|replacing|answer".
struct CookieAnswers {
    std::vector<int> answers;
    std::size_t next = 0;
    std::vector<std::string> shown;
};

void answerCookie(EngineContext*, EngineEvent* event, void* data, int*)
{
    auto* script = static_cast<CookieAnswers*>(data);
    auto* question = static_cast<UserQuery*>(event->payload);
    if (question->kind != UserQuery_cookie)
        return;
    const int yes = script->next < script->answers.size() ? script->answers[script->next] : 0;
    script->next++;
    script->shown.push_back(std::to_string(question->values[0]) + "|" + question->texts[0] + "|" +
                            question->texts[1] + "|" + question->texts[2] + "|" +
                            std::to_string(question->values[1]) + "|" + std::to_string(yes));
    *question->answer = static_cast<std::uint32_t>(yes);
}

}  // namespace

TEST_F(CookieJarTest, ConfirmAsksTheUserBeforeStoringAndSending)
{
    ASSERT_EQ(CookieJar_setPolicy(&ctx_, u"ask.example.com", CookiePolicy_confirm), 0u);
    ASSERT_EQ(EventQueue_createWithFlags(&ctx_, &ctx_.mainQueue, EventQueue_ownerDrains), 0u);
    CookieAnswers script;
    ASSERT_EQ(EventQueue_addListener(&ctx_, ctx_.mainQueue, EventType_userQuery, answerCookie, &script), 0u);
    // The jar asks from a loading thread while the main queue is drained here.
    auto onLoader = [&](auto fn) {
        std::atomic<bool> done{false};
        std::thread loader([&] {
            fn();
            done = true;
        });
        while (!done) {
            EventQueue_drain(ctx_.mainQueue);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        loader.join();
    };
    const std::string site = "http://ask.example.com/";
    script.answers = {1, 1, 0, 1};
    onLoader([&] {
        EXPECT_EQ(store(site, "a=1"), 0u);
        EXPECT_EQ(store(site, "a=2"), 0u);  // replaces a=1
        EXPECT_EQ(store(site, "b=3"), 0u);  // declined
        EXPECT_EQ(store(site, "c=4"), 0u);
    });
    EXPECT_EQ(script.shown, (std::vector<std::string>{"0|a|1|ask.example.com|0|1", "0|a|2|ask.example.com|1|1",
                                                      "0|b|3|ask.example.com|0|0", "0|c|4|ask.example.com|0|1"}));
    EXPECT_EQ(count(), 2u);
    // Sending asks about each cookie; the declined one is left out.
    script = CookieAnswers{};
    script.answers = {0, 1};
    std::string sent;
    onLoader([&] { sent = header(site); });
    EXPECT_EQ(sent, "c=4");
    EXPECT_EQ(script.shown, (std::vector<std::string>{"1|a|2|ask.example.com|0|0", "1|c|4|ask.example.com|0|1"}));
    script = CookieAnswers{};
    onLoader([&] { sent = header(site); });
    EXPECT_EQ(sent, "");
    EXPECT_EQ(script.shown.size(), 2u);
    // Scripts go through the same questions: a refused write stores
    // nothing, and a read gives only the cookies the user lets go.
    script = CookieAnswers{};
    script.answers = {0, 1, 0, 1, 1};
    onLoader([&] {
        EXPECT_EQ(store(site, "d=5", 0), 0u);
        EXPECT_EQ(store(site, "e=6", 0), 0u);
        sent = header(site, 0, 0);
    });
    EXPECT_EQ(sent, "c=4; e=6");
    EXPECT_EQ(script.shown,
              (std::vector<std::string>{"0|d|5|ask.example.com|0|0", "0|e|6|ask.example.com|0|1",
                                        "1|a|2|ask.example.com|0|0", "1|c|4|ask.example.com|0|1",
                                        "1|e|6|ask.example.com|0|1"}));
    (void)EventQueue_removeListener(ctx_.mainQueue, EventType_userQuery, answerCookie, &script);
    EventQueue_destroy(ctx_.mainQueue);
    ctx_.mainQueue = nullptr;
}

// ---------------------------------------------------------------------------
// The cookie files in the device folder

std::string readBytes(const std::string& path)
{
    return httptest::readFile(path);
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    httptest::writeFile(path, bytes);
}

std::uint32_t word(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = v << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

void setWord(std::string& bytes, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; i++)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

int modeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

TEST(CookieBlockFile, ChainsAreLinkedReusedAndLoopsRefused)
{
    TempDir dir;
    const std::string path = dir.file("cdata.dat");
    BlockFile* file = BlockFile_open(path.c_str(), BlockFile_cookiePayload, nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(std::filesystem::exists(path));  // made by the first write
    // 151 bytes take three blocks of 64, 64 and 23 used bytes.
    std::string text(150, 'x');
    text[0] = 'a';
    text[149] = 'z';
    ASSERT_EQ(BlockFile_writeChain(file, text.c_str(), 151), 0u);
    std::string bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 4u + 3 * 76);
    EXPECT_EQ(bytes.substr(0, 4), "Cook");
    const std::uint32_t none = BlockFile_none;
    const std::uint32_t headers[3][3] = {{64, 1, none}, {64, 2, 0}, {23, none, 1}};
    for (int b = 0; b < 3; b++)
        for (int w = 0; w < 3; w++)
            EXPECT_EQ(word(bytes, 4 + 76 * static_cast<std::size_t>(b) + 4 * static_cast<std::size_t>(w)), headers[b][w])
                << "block " << b << " word " << w;
    EXPECT_EQ(modeOf(path), 0600);
    char* back = nullptr;
    std::size_t length = 0;
    ASSERT_EQ(BlockFile_readChain(file, 0, &back, &length), 0);
    EXPECT_EQ(length, 151u);
    EXPECT_EQ(std::string(back), text);
    Heap_free(back);
    ASSERT_EQ(BlockFile_writeChain(file, "b=1", 4), 3u);
    EXPECT_EQ(BlockFile_hasData(file, 3), 1);
    // Freed blocks are taken again, the first free one first.
    BlockFile_freeChain(file, 0);
    EXPECT_EQ(BlockFile_hasData(file, 0), 0);
    EXPECT_EQ(BlockFile_writeChain(file, std::string(70, 'c').c_str(), 70), 0u);
    bytes = readBytes(path);
    EXPECT_EQ(word(bytes, 4 + 4), 1u);
    EXPECT_EQ(word(bytes, 4 + 76 + 0), 6u);
    EXPECT_EQ(bytes.size(), 4u + 4 * 76);
    EXPECT_EQ(BlockFile_writeChain(file, "", 0), none);
    BlockFile_close(file);

    // Damaged chains read as errors, never past the file or round a loop.
    auto block = [](std::uint32_t used, std::uint32_t next, std::uint32_t prev) {
        std::string b(76, '\0');
        setWord(b, 0, used);
        setWord(b, 4, next);
        setWord(b, 8, prev);
        for (std::size_t i = 0; i < used && i < 64; i++)
            b[12 + i] = 'q';
        return b;
    };
    struct Case {
        const char* what;
        std::string data;
        std::uint32_t first;
        int result;
    };
    const Case cases[] = {
        {"one block", "Cook" + block(3, none, none), 0, 0},
        {"names itself", "Cook" + block(64, 0, none), 0, -1},
        {"a loop of two", "Cook" + block(64, 1, none) + block(64, 0, 0), 0, -1},
        {"next out of the file", "Cook" + block(64, 7, none), 0, -1},
        {"first out of the file", "Cook" + block(3, none, none), 1, -1},
        {"used over the payload", "Cook" + block(65, none, none), 0, -1},
        {"cut block", ("Cook" + block(64, 1, none) + block(3, none, 0)).substr(0, 4 + 76 + 40), 0, -1},
        {"no chain", "Cook", none, 0},
    };
    for (const Case& c : cases) {
        char* out = nullptr;
        std::size_t n = 0;
        EXPECT_EQ(BlockFile_chainOfBytes(reinterpret_cast<const std::uint8_t*>(c.data.data()), c.data.size(), 64,
                                         c.first, &out, &n),
                  c.result)
            << c.what;
        EXPECT_EQ(out == nullptr, c.result != 0 || c.first == none) << c.what;
        Heap_free(out);
    }
    // Another magic is not a block file.
    writeBytes(path, "Cake" + block(3, none, none));
    EXPECT_EQ(BlockFile_open(path.c_str(), 64, nullptr), nullptr);
}

TEST(CookieFilesParse, IndexSizesAndPolicyLines)
{
    CookieIndexEntry* entries = nullptr;
    std::uint32_t count = 0;
    std::string two(40, '\0');
    setWord(two, 0, 1);
    setWord(two, 4, 7);
    setWord(two, 20 + 12, 99);
    ASSERT_EQ(CookieIndex_parse(reinterpret_cast<const std::uint8_t*>(two.data()), two.size(), &entries, &count), 0u);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(entries[0].flags, 1u);
    EXPECT_EQ(entries[0].firstBlock, 7u);
    EXPECT_EQ(entries[1].expiry, 99u);
    Heap_free(entries);
    for (const std::string& bad : {std::string("empty"), two.substr(0, 39), two + "x"}) {
        EXPECT_EQ(CookieIndex_parse(reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size(), &entries, &count),
                  Err_cookieIndexDamaged)
            << bad.size();
        EXPECT_EQ(entries, nullptr);
    }
    EXPECT_EQ(CookieIndex_parse(nullptr, 0, &entries, &count), 0u);
    EXPECT_EQ(count, 0u);

    const std::string policies =
        "# BLOCK commented.example\n  confirm   intranet\r\n\tBLOCK ads.example.com\nBLOCKED x.example\nblock\n"
        "CONFIRM\t default";
    std::string seen;
    CookiePolicies_parse(
        policies.data(), policies.size(),
        [](void* data, int policy, const char* host, std::size_t n) {
            *static_cast<std::string*>(data) += std::to_string(policy) + ":" + std::string(host, n) + ";";
        },
        &seen);
    EXPECT_EQ(seen, "2:intranet;1:ads.example.com;2:default;");
    // The shared-suffix hash: "a.b.example.com" and "example.com" are one server.
    EXPECT_EQ(Cookie_serverHash("a.b.example.com"), Cookie_serverHash("example.com"));
    EXPECT_EQ(Cookie_serverHash("www.bbc.co.uk"), Cookie_serverHash("bbc.co.uk"));
    EXPECT_NE(Cookie_serverHash("example.com"), Cookie_serverHash("example.org"));
}

// Cases of the public http-state parser suite where these rules and that
// suite agree (names as there; dates moved past 2038 where they must be in
// the future; paths compare with the request's folder, so the suite's cases
// of a path naming the result page itself are left out). Each case stores its lines from
// http://home.example.org:8888/cookie-parser and asks for the header of
// http://home.example.org:8888/cookie-parser-result.
TEST_F(CookieJarTest, HttpStateParserCases)
{
    struct Case {
        const char* name;
        std::vector<const char*> lines;
        const char* sent;
    };
    const Case cases[] = {
        {"0001", {"foo=bar"}, "foo=bar"},
        {"0002", {"foo=bar; Expires=Fri, 07 Aug 2099 08:04:19 GMT"}, "foo=bar"},
        {"0003", {"foo=bar; Expires=Fri, 07 Aug 2007 08:04:19 GMT"}, ""},
        {"0005", {"foo=bar; max-age=10000;"}, "foo=bar"},
        {"0006", {"foo=bar; max-age=0;"}, ""},
        {"0007", {"foo=bar; version=1;"}, "foo=bar"},
        {"0010", {"foo=bar; customvalue=1000;"}, "foo=bar"},
        {"0011", {"foo=bar; customvalue=\"1000 or more\";"}, "foo=bar"},
        {"0012", {"foo=bar; customvalue=\"no trailing semicolon\""}, "foo=bar"},
        {"0013", {"foo=bar", "foo=qux"}, "foo=qux"},
        {"0014", {"foo1=bar", "foo2=qux"}, "foo1=bar; foo2=qux"},
        {"0019", {"foo=b;max-age=3600, c=d;path=/"}, "foo=b"},
        {"attribute0001", {"foo=bar; Secure"}, ""},
        {"attribute0002", {"foo=bar; seCURe"}, ""},
        {"attribute0004", {"foo=bar; secure=aaaaa"}, ""},
        {"attribute0011", {"foo=bar; HttpOnly"}, "foo=bar"},
        {"attribute0025", {"foo=bar; path=/somethingelse"}, ""},
        {"domain0001", {"foo=bar; domain=home.example.org"}, "foo=bar"},
        {"domain0002", {"foo=bar; domain=.home.example.org"}, "foo=bar"},
        {"domain0005", {"foo=bar; domain=.example.org"}, "foo=bar"},
        {"domain0017", {"foo=bar; domain=.org"}, ""},
        {"mozilla0001", {"foo=bar; max-age=-1"}, ""},
        {"mozilla0003", {"foo=bar; expires=Thu, 10 Apr 1980 16:33:12 GMT"}, ""},
        {"mozilla0005", {"foo=bar; max-age=0"}, ""},
        {"name0001", {"a=bb"}, "a=bb"},
        {"name0002", {"1=11"}, "1=11"},
        {"name0003", {"$=$"}, "$=$"},
        {"name0016", {"a b=c"}, "a b=c"},
        {"path0001", {"a=b; path=/", "x=y; path=/other"}, "a=b"},
        {"path0007", {"foo=bar; path=/cookie-parser-result/foo"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CookieJar_clear(&ctx_, nullptr);
        for (const char* line : c.lines)
            (void)store("http://home.example.org:8888/cookie-parser?" + std::string(c.name), line);
        EXPECT_EQ(header("http://home.example.org:8888/cookie-parser-result?" + std::string(c.name)), c.sent);
    }
}

std::atomic<std::uint64_t> g_jarClock{0};

// The cookies of one answer are saved in one save, and answers that follow
// within the save interval wait for the next save; every save leaves files
// that read back whole.
TEST_F(CookieJarTest, ChangesOfOneAnswerAndOfAShortIntervalAreSavedOnce)
{
    g_jarClock = 1000;
    CookieJar_setClock(&ctx_, [] { return g_jarClock.load(); });
    const std::uint32_t before = CookieJar_saveCount(&ctx_);
    // One answer of 500 persistent cookies on one server: the 20 newest stay.
    CookieJar_beginChanges(&ctx_);
    for (int i = 0; i < 500; i++)
        ASSERT_EQ(store("http://one.example.com/", "c" + std::to_string(i) + "=v; Max-Age=3600"), 0u);
    EXPECT_EQ(CookieJar_saveCount(&ctx_), before);  // nothing written within the answer
    CookieJar_endChanges(&ctx_);
    EXPECT_EQ(CookieJar_saveCount(&ctx_), before + 1);
    EXPECT_EQ(readBytes(file("cindex.dat")).size(), 20u * 20);
    // The next answer, 100 ms later, waits; so does sending cookies then.
    g_jarClock += 100;
    const std::string index = readBytes(file("cindex.dat"));
    CookieJar_beginChanges(&ctx_);
    ASSERT_EQ(store("http://two.example.com/", "later=1; Max-Age=3600"), 0u);
    CookieJar_endChanges(&ctx_);
    EXPECT_EQ(header("http://two.example.com/"), "later=1");
    EXPECT_EQ(CookieJar_saveCount(&ctx_), before + 1);
    EXPECT_EQ(readBytes(file("cindex.dat")), index);
    // Past the interval the next header saves what waited.
    g_jarClock += CookieJar_defaultSaveIntervalMs;
    EXPECT_EQ(header("http://two.example.com/"), "later=1");
    EXPECT_EQ(CookieJar_saveCount(&ctx_), before + 2);
    EXPECT_EQ(readBytes(file("cindex.dat")).size(), 21u * 20);
    // A change still waiting when the jar stops is saved then.
    CookieJar_beginChanges(&ctx_);
    ASSERT_EQ(store("http://three.example.com/", "last=1; Max-Age=3600"), 0u);
    CookieJar_endChanges(&ctx_);
    EXPECT_EQ(CookieJar_saveCount(&ctx_), before + 2);
    restart();
    EXPECT_EQ(count(), 22u);
    const std::string sent = header("http://one.example.com/");
    EXPECT_EQ(sent.find("c479="), std::string::npos) << sent;
    EXPECT_NE(sent.find("c480=v"), std::string::npos) << sent;
    EXPECT_NE(sent.find("c499=v"), std::string::npos) << sent;
    EXPECT_EQ(header("http://three.example.com/"), "last=1");
    // The evicted cookies' blocks were freed once the index no longer named
    // them: a new cookie takes one of them and the data file does not grow.
    const std::size_t dataSize = readBytes(file("cdata.dat")).size();
    ASSERT_EQ(store("http://four.example.com/", "x=1; Max-Age=3600"), 0u);
    EXPECT_EQ(readBytes(file("cdata.dat")).size(), dataSize);
}

TEST_F(CookieJarTest, PersistentCookiesSurviveARestartAndSessionOnesDoNot)
{
    ASSERT_EQ(store("https://a.example.com/dir/x", "p=1; Max-Age=3600; Secure; HttpOnly"), 0u);
    ASSERT_EQ(store("http://a.example.com/", "wide=2; Domain=example.com; Expires=Fri, 01 Jan 2100 00:00:00 GMT"), 0u);
    ASSERT_EQ(store("http://a.example.com/", "host=3; Max-Age=3600"), 0u);
    ASSERT_EQ(store("http://a.example.com/", "session=4"), 0u);
    ASSERT_EQ(CookieJar_setPolicy(&ctx_, u"ads.example.com", CookiePolicy_block), 0u);
    ASSERT_EQ(CookieJar_setPolicy(&ctx_, u"ok.example.com", CookiePolicy_accept), 0u);
    for (const char* name : {"cdata.dat", "cindex.dat", "cpolicy.dat"})
        EXPECT_EQ(modeOf(file(name)), 0600) << name;
    EXPECT_EQ(readBytes(file("cindex.dat")).size(), 60u);
    EXPECT_EQ(readBytes(file("cpolicy.dat")), "BLOCK ads.example.com\n");

    restart();
    EXPECT_EQ(count(), 3u);
    EXPECT_EQ(header("http://a.example.com/dir/"), "wide=2; host=3");
    EXPECT_EQ(header("https://a.example.com/dir/", 1), "p=1; wide=2; host=3");
    EXPECT_EQ(header("https://a.example.com/dir/", 1, 0), "wide=2; host=3");  // HttpOnly kept from scripts
    EXPECT_EQ(header("http://b.example.com/"), "wide=2");                     // host-only kept to its host
    EXPECT_EQ(CookieJar_getPolicy(&ctx_, u"x.ads.example.com"), CookiePolicy_block);

    // Storing the identical cookie again keeps its chain; a new value moves it.
    const std::string data = readBytes(file("cdata.dat"));
    ASSERT_EQ(store("http://a.example.com/", "host=3; Max-Age=3600"), 0u);
    EXPECT_EQ(readBytes(file("cdata.dat")), data);
    ASSERT_EQ(store("http://a.example.com/", "host=33; Max-Age=3600"), 0u);
    EXPECT_NE(readBytes(file("cdata.dat")), data);
    // Deleting removes it from the files too; no persistent cookie leaves "empty".
    ASSERT_EQ(store("http://a.example.com/", "host=; Expires=Thu, 01-Jan-1970 00:00:00 GMT"), 0u);
    CookieJar_clear(&ctx_, u"example.com");
    restart();
    EXPECT_EQ(count(), 1u);
    EXPECT_EQ(header("https://a.example.com/dir/", 1), "p=1");
    CookieJar_clear(&ctx_, nullptr);
    EXPECT_EQ(readBytes(file("cindex.dat")), "empty");
    restart();
    EXPECT_EQ(count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(file("cindex.dat")) && readBytes(file("cindex.dat")) != "empty");
}

TEST_F(CookieJarTest, DamagedFilesAreRefusedAndReplacedWithoutACrash)
{
    ASSERT_EQ(store("http://a.example.com/", "first=1; Max-Age=3600"), 0u);
    ASSERT_EQ(store("http://a.example.com/", "second=" + std::string(100, 'v') + "; Max-Age=3600"), 0u);
    CookieJar_final(&ctx_);
    const std::string index = readBytes(file("cindex.dat"));
    const std::string data = readBytes(file("cdata.dat"));
    ASSERT_EQ(index.size(), 40u);
    const std::uint32_t secondBlock = word(index, 20 + 4);
    struct Case {
        const char* what;
        std::string index;
        std::string data;
        const char* kept;  // the Cookie header afterwards
    };
    std::string selfLoop = data;
    setWord(selfLoop, 4 + 76 * secondBlock + 4, secondBlock);
    std::string outOfFile = index;
    setWord(outOfFile, 20 + 4, 999);
    std::string duplicated = index + index.substr(0, 20);
    std::string transient = index;
    setWord(transient, 20, 4);
    std::string garbage = data;
    garbage[4 + 76 * secondBlock + 12] = '=';  // "=econd=...": no name
    std::string badMagic = data;
    badMagic[0] = 'X';
    const Case cases[] = {
        {"index cut short", index.substr(0, 37), data, ""},
        {"index holding \"empty\"", "empty", data, ""},
        {"an entry beyond the data file", outOfFile, data, "first=1"},
        {"one chain counted twice", duplicated, data, "first=1; second=" },
        {"an entry marked transient", transient, data, "first=1"},
        {"data file cut in the second chain", index, data.substr(0, 4 + 76 * secondBlock + 30), "first=1"},
        {"a block naming itself", index, selfLoop, "first=1"},
        {"a chain that is no cookie", index, garbage, "first=1"},
        {"another magic", index, badMagic, ""},
        {"data file empty", index, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(file("cindex.dat"), c.index);
        writeBytes(file("cdata.dat"), c.data);
        ASSERT_EQ(CookieJar_init(&ctx_), 0u);
        std::string sent = header("http://a.example.com/");
        EXPECT_EQ(sent.substr(0, std::strlen(c.kept)), c.kept);
        if (std::strlen(c.kept) < 10) {
            EXPECT_EQ(sent, c.kept);
        }
        // The files were written anew: the index is whole entries again and
        // the data file starts with its magic; the jar keeps working.
        const std::string now = readBytes(file("cindex.dat"));
        EXPECT_TRUE(now == "empty" || (now.size() % 20 == 0 && now.size() / 20 == count())) << now.size();
        if (count() > 0) {
            EXPECT_EQ(readBytes(file("cdata.dat")).substr(0, 4), "Cook");
        }
        ASSERT_EQ(store("http://a.example.com/", "later=1; Max-Age=3600"), 0u);
        restart();
        EXPECT_NE(header("http://a.example.com/").find("later=1"), std::string::npos);
        CookieJar_final(&ctx_);
    }
    ASSERT_EQ(CookieJar_init(&ctx_), 0u);
}

// ---------------------------------------------------------------------------
// httpbin on 127.0.0.1, reached as other hosts through it as the proxy

class CookieHttpbinTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!std::filesystem::exists("/usr/lib/python3/dist-packages/httpbin/core.py"))
            return;
        dir_ = new TempDir;
        port_ = freePort();
        server_ = new ServerProcess;
        if (!server_->start({"/usr/bin/python3", "-m", "httpbin.core", "--port", std::to_string(port_)}, port_,
                            dir_->path() + "/httpbin.log"))
            port_ = 0;
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override
    {
        if (port_ == 0)
            GTEST_SKIP() << "python3-httpbin is not installed (scripts/install-deps.sh)";
        ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(port_)).c_str(), 1);
        ::unsetenv("no_proxy");
        ::setenv("NIMBO_DIRECTORY", device_.path().c_str(), 1);
        ok_ = Pal_init(&ctx_) == 0 && Vfs_init(&ctx_) == 0 && PalSocket_startup(&ctx_) == 0 &&
              NetHttp_registerSchemes(&ctx_) == 0 && NetHttp_start(&ctx_) == 0 && Navigator_init(&ctx_) == 0 &&
              CookieJar_init(&ctx_) == 0;
        ASSERT_TRUE(ok_);
    }
    void TearDown() override
    {
        if (port_ == 0)
            return;
        CookieJar_final(&ctx_);
        Navigator_final(&ctx_);
        NetHttp_stop(&ctx_);
        Vfs_final(&ctx_);
        PalSocket_cleanup(&ctx_);
        Pal_final(&ctx_);
        ::unsetenv("http_proxy");
    }
    std::string get(const std::string& url)
    {
        UrlPtr u = TestUrl_parse(url);
        VfsHandle* handle = nullptr;
        std::string body;
        if (Vfs_open(u.get(), VfsOpen_read, &handle, nullptr, &ctx_) != 0)
            return "(open failed)";
        for (;;) {
            const std::uint8_t* data = nullptr;
            std::size_t length = 0;
            if (Vfs_read(handle, Vfs_maxWindow, &data, &length) != 0) {
                (void)Vfs_close(handle);
                return "(read failed)";
            }
            if (length == 0)
                break;
            body.append(reinterpret_cast<const char*>(data), length);
            (void)Vfs_consume(handle, length);
        }
        (void)Vfs_close(handle);
        return body;
    }
    static std::string compact(std::string s)
    {
        std::string out;
        for (char c : s)
            if (c != ' ' && c != '\n' && c != '\r')
                out += c;
        return out;
    }
    TempDir device_;
    EngineContext ctx_;
    bool ok_ = false;
    static TempDir* dir_;
    static ServerProcess* server_;
    static int port_;
};

TempDir* CookieHttpbinTest::dir_ = nullptr;
ServerProcess* CookieHttpbinTest::server_ = nullptr;
int CookieHttpbinTest::port_ = 0;

TEST_F(CookieHttpbinTest, CookiesSetByOneHostReturnOnlyToIt)
{
    // /cookies/set answers with Set-Cookie and a redirect to /cookies, which
    // echoes what the request carried.
    std::string body = compact(get("http://a.example.test/cookies/set?k1=v1&k2=v2"));
    EXPECT_NE(body.find("\"k1\":\"v1\""), std::string::npos) << body;
    EXPECT_NE(body.find("\"k2\":\"v2\""), std::string::npos) << body;
    body = compact(get("http://a.example.test/cookies"));
    EXPECT_NE(body.find("\"k1\":\"v1\""), std::string::npos) << body;
    // Neither a sibling nor a host that merely ends in the same letters.
    EXPECT_EQ(compact(get("http://b.example.test/cookies")), "{\"cookies\":{}}");
    EXPECT_EQ(compact(get("http://xa.example.test/cookies")), "{\"cookies\":{}}");
    // /cookies/delete expires the cookie in the past.
    body = compact(get("http://a.example.test/cookies/delete?k1"));
    EXPECT_EQ(body.find("k1"), std::string::npos) << body;
    EXPECT_NE(body.find("\"k2\":\"v2\""), std::string::npos) << body;
}

// A page of a web archive that names a URL the archive lacks fetches it from
// the network without the site's cookies, and keeps none the site sets.
TEST_F(CookieHttpbinTest, ArchiveDocumentsSendAndStoreNoCookies)
{
    ASSERT_EQ(MimeArchive_registerScheme(&ctx_), 0u);
    (void)get("http://a.example.test/cookies/set?k1=v1");
    ASSERT_EQ(compact(get("http://a.example.test/cookies")), "{\"cookies\":{\"k1\":\"v1\"}}");
    static const char k_archive[] =
        "Content-Type: multipart/related; boundary=b\r\n\r\n--b\r\nContent-Type: text/html\r\n"
        "Content-Location: http://a.example.test/page.html\r\n\r\n<p>page\r\n--b--\r\n";
    VfsHandle* stream = nullptr;
    ASSERT_EQ(Vfs_openMemory(k_archive, sizeof k_archive - 1, 0, VfsOpen_read, &stream, nullptr, &ctx_), 0u);
    MimeArchive* archive = nullptr;
    ASSERT_EQ(MimeArchive_open(&ctx_, stream, &archive), 0u);
    auto getBound = [&](const std::string& text) {
        UrlPtr u = TestUrl_parse(text);
        Url_setBinding(u.get(), &archive->binding);
        VfsHandle* h = nullptr;
        std::string body;
        if (Vfs_open(u.get(), VfsOpen_read, &h, nullptr, &ctx_) != 0)
            return std::string("(open failed)");
        for (;;) {
            const std::uint8_t* data = nullptr;
            std::size_t length = 0;
            if (Vfs_read(h, Vfs_maxWindow, &data, &length) != 0 || length == 0)
                break;
            body.append(reinterpret_cast<const char*>(data), length);
            (void)Vfs_consume(h, length);
        }
        (void)Vfs_consume(h, 0);
        (void)Vfs_close(h);
        return body;
    };
    EXPECT_EQ(getBound("http://a.example.test/page.html"), "<p>page\r\n");
    EXPECT_EQ(compact(getBound("http://a.example.test/cookies")), "{\"cookies\":{}}");
    (void)getBound("http://a.example.test/cookies/set?k2=v2");
    EXPECT_EQ(compact(get("http://a.example.test/cookies")), "{\"cookies\":{\"k1\":\"v1\"}}");
    MimeArchive_release(archive);
}

TEST_F(CookieHttpbinTest, PersistentCookiesComeBackAfterARestartOfTheJar)
{
    (void)get("http://a.example.test/response-headers?Set-Cookie=kept%3D1%3B%20Max-Age%3D600");
    (void)get("http://a.example.test/cookies/set?session=2");
    std::string body = compact(get("http://a.example.test/cookies"));
    EXPECT_NE(body.find("\"kept\":\"1\""), std::string::npos) << body;
    EXPECT_NE(body.find("\"session\":\"2\""), std::string::npos) << body;
    CookieJar_final(&ctx_);
    ASSERT_EQ(CookieJar_init(&ctx_), 0u);
    EXPECT_EQ(compact(get("http://a.example.test/cookies")), "{\"cookies\":{\"kept\":\"1\"}}");
}

TEST_F(CookieHttpbinTest, ResponseHeadersCannotReachAnotherDomain)
{
    // httpbin's /response-headers sends any header we ask for.
    (void)get("http://a.example.test/response-headers?Set-Cookie=s%3D1%3B%20Domain%3Dother.test");
    (void)get("http://a.example.test/response-headers?Set-Cookie=t%3D2%3B%20Domain%3Dtest");
    (void)get("http://a.example.test/response-headers?Set-Cookie=u%3D3%3B%20Domain%3Dexample.test");
    EXPECT_EQ(compact(get("http://other.test/cookies")), "{\"cookies\":{}}");
    EXPECT_EQ(compact(get("http://z.test/cookies")), "{\"cookies\":{}}");
    EXPECT_EQ(compact(get("http://b.example.test/cookies")), "{\"cookies\":{\"u\":\"3\"}}");
    // Nor is a cookie for another domain kept as the host's own.
    EXPECT_EQ(compact(get("http://a.example.test/cookies")), "{\"cookies\":{\"u\":\"3\"}}");
}

}  // namespace

// ---------------------------------------------------------------------------
// HTTP authentication

TEST(HttpAuthChallengeParse, SchemesParametersAndRefusals)
{
    struct Case {
        const char* text;
        ErrorNumber error;
        int scheme;
        const char* realm;
        const char* nonce;
        int algorithm;
        int qop;
        int stale;
    };
    const Case cases[] = {
        {"Basic realm=\"Fake Realm\"", 0, 0, "Fake Realm", nullptr, 0, 0, 0},
        {" basic realm=plain", 0, 0, "plain", nullptr, 0, 0, 0},
        {"Digest realm=\"r\", nonce=\"n1\", qop=\"auth,auth-int\", algorithm=MD5, stale=TRUE", 0, 1, "r", "n1", 1, 1,
         1},
        {"Digest realm=\"r\",nonce=\"n\",qop=\"auth-int\",algorithm=MD5-sess", 0, 1, "r", "n", 2, 2, 0},
        {"Digest realm=\"a \\\"q\\\" b\", nonce=\"n\"", 0, 1, "a \"q\" b", "n", 0, 0, 0},
        {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", Err_httpAuthFailed, 0, nullptr, nullptr, 0, 0, 0},
        {"Digest realm=\"r\"", Err_httpAuthFailed, 0, nullptr, nullptr, 0, 0, 0},  // no nonce
        {"Bearer realm=\"r\"", Err_httpAuthFailed, 0, nullptr, nullptr, 0, 0, 0},
        {"", Err_httpAuthFailed, 0, nullptr, nullptr, 0, 0, 0},
        {"Basic realm=\"unterminated", 0, 0, "unterminated", nullptr, 0, 0, 0},
    };
    for (const Case& c : cases) {
        HttpAuthChallenge ch;
        EXPECT_EQ(HttpAuth_parseChallenge(c.text, std::strlen(c.text), &ch), c.error) << c.text;
        if (c.error == 0) {
            EXPECT_EQ(ch.scheme, c.scheme) << c.text;
            EXPECT_EQ(str(ch.realm), str(c.realm)) << c.text;
            EXPECT_EQ(str(ch.nonce), str(c.nonce)) << c.text;
            EXPECT_EQ(ch.algorithm, c.algorithm) << c.text;
            EXPECT_EQ(ch.qop, c.qop) << c.text;
            EXPECT_EQ(ch.stale, c.stale) << c.text;
        }
        HttpAuthChallenge_clear(&ch);
    }
    char* b = HttpAuth_base64("Aladdin:open sesame", 19);
    EXPECT_EQ(str(b), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    Heap_free(b);
}

class AuthHttpbinTest : public CookieHttpbinTest {};

TEST_F(AuthHttpbinTest, BasicFromTheUrlThenFromTheCacheKeyedByServer)
{
    ::unsetenv("http_proxy");
    const std::string base = "127.0.0.1:" + std::to_string(port_);
    // No credentials: the challenge cannot be answered.
    UrlPtr bare = TestUrl_parse("http://" + base + "/basic-auth/user/passwd");
    VfsHandle* handle = nullptr;
    ErrorNumber err = Vfs_open(bare.get(), VfsOpen_read, &handle, nullptr, &ctx_);
    if (err == 0) {
        const std::uint8_t* data = nullptr;
        std::size_t length = 0;
        err = Vfs_read(handle, Vfs_maxWindow, &data, &length);
        (void)Vfs_close(handle);
    }
    EXPECT_EQ(err, Err_httpAuthFailed);
    // Wrong then right credentials in the URL.
    EXPECT_EQ(get("http://user:wrong@" + base + "/basic-auth/user/passwd"), "(read failed)");
    std::string body = compact(get("http://user:passwd@" + base + "/basic-auth/user/passwd"));
    EXPECT_NE(body.find("\"authenticated\":true"), std::string::npos) << body;
    // The same server now gets them before any challenge, on any path.
    body = compact(get("http://" + base + "/basic-auth/user/passwd"));
    EXPECT_NE(body.find("\"authenticated\":true"), std::string::npos) << body;
    body = compact(get("http://" + base + "/headers"));
    EXPECT_NE(body.find("\"Authorization\":\"BasicdXNlcjpwYXNzd2Q=\""), std::string::npos) << body;
    // Another host name of the same server does not.
    body = compact(get("http://localhost:" + std::to_string(port_) + "/headers"));
    EXPECT_EQ(body.find("Authorization"), std::string::npos) << body;
}

TEST_F(AuthHttpbinTest, DigestWithQopAuthAndMd5)
{
    ::unsetenv("http_proxy");
    const std::string base = "127.0.0.1:" + std::to_string(port_);
    for (const char* path : {"/digest-auth/auth/user/passwd", "/digest-auth/auth/user/passwd/MD5"}) {
        std::string body = compact(get("http://user:passwd@" + base + path));
        EXPECT_NE(body.find("\"authenticated\":true"), std::string::npos) << path << " " << body;
    }
    EXPECT_EQ(get("http://user:bad@" + base + "/digest-auth/auth/user/passwd"), "(read failed)");
}

// ---------------------------------------------------------------------------
// Password prompts answered by a scripted listener on the main queue

namespace {

// The answers a listener gives, in order; past the last it refuses. It notes
// what each question showed.
struct PromptScript {
    struct Answer {
        std::string user, password;
        int remember;
    };
    std::vector<Answer> answers;
    std::size_t next = 0;
    std::vector<std::string> shown;  // "host|realm|user|password|remember" per question
};

std::string utf8(const char16_t* text)
{
    if (text == nullptr)
        return "";
    char* bytes = PalFile_nameToUtf8(text);
    std::string out = bytes != nullptr ? bytes : "";
    Heap_free(bytes);
    return out;
}

void scriptedAnswer(EngineContext*, EngineEvent* event, void* data, int*)
{
    std::uint32_t kind = 0;
    HttpPromptRequest* record = HttpPrompt_fromEvent(event, &kind);
    if (record == nullptr || kind != HttpPrompt_credentials)
        return;
    auto* script = static_cast<PromptScript*>(data);
    script->shown.push_back(std::string(record->host) + "|" + record->realm + "|" + utf8(record->user) + "|" +
                            utf8(record->password) + "|" + std::to_string(record->remember));
    if (script->next >= script->answers.size()) {
        record->refuse(record);
        return;
    }
    const PromptScript::Answer& a = script->answers[script->next++];
    if (HttpPrompt_setText(record->userField, a.user.c_str()) != 0 ||
        HttpPrompt_setText(record->passwordField, a.password.c_str()) != 0) {
        record->refuse(record);
        return;
    }
    record->remember = a.remember;
    record->accept(record);
}

}  // namespace

class PromptHttpbinTest : public CookieHttpbinTest {
protected:
    void SetUp() override
    {
        ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        CookieHttpbinTest::SetUp();
        if (port_ == 0)
            return;
        ::unsetenv("http_proxy");
        ctx_.config = PalConfig_open(&ctx_, u"Torvex Browser");
        ASSERT_NE(ctx_.config, nullptr);
        ASSERT_EQ(WorkerPool_create(&ctx_), 0u);
        ASSERT_EQ(EventQueue_create(&ctx_, &ctx_.mainQueue), 0u);
        ASSERT_EQ(EventQueue_addListener(&ctx_, ctx_.mainQueue, EventType_deferredCall, scriptedAnswer, &script_), 0u);
        base_ = "http://127.0.0.1:" + std::to_string(port_);
    }
    void TearDown() override
    {
        if (port_ != 0) {
            (void)EventQueue_removeListener(ctx_.mainQueue, EventType_deferredCall, scriptedAnswer, &script_);
            EventQueue_destroy(ctx_.mainQueue);
            ctx_.mainQueue = nullptr;
            WorkerPool_join(&ctx_);
            WorkerPool_destroy(&ctx_);
            PalConfig_close(&ctx_, ctx_.config);
            ctx_.config = nullptr;
        }
        CookieHttpbinTest::TearDown();
    }
    // Stops the HTTP client and starts it again: nothing of the last run's
    // cache of credentials is left, only the store.
    void restartClient()
    {
        NetHttp_stop(&ctx_);
        ASSERT_EQ(NetHttp_start(&ctx_), 0u);
    }
    std::string stored()
    {
        char16_t* text = PalConfig_getString(&ctx_, ctx_.config, nullptr, u"Authentication", u"");
        std::string out = utf8(text);
        Heap_free(text);
        return out;
    }
    TempDir config_;
    PromptScript script_;
    std::string base_;
};

TEST_F(PromptHttpbinTest, BasicAndDigestAnsweredThroughThePrompt)
{
    script_.answers = {{"user", "passwd", 0}};
    std::string body = compact(get(base_ + "/basic-auth/user/passwd"));
    EXPECT_NE(body.find("\"authenticated\":true"), std::string::npos) << body;
    ASSERT_EQ(script_.shown.size(), 1u);
    EXPECT_EQ(script_.shown[0], "127.0.0.1|\"Fake Realm\"|||0");
    // A wrong answer is asked again with it pre-filled; then refused.
    script_ = {};
    script_.answers = {{"user", "wrong", 0}};
    EXPECT_EQ(get(base_ + "/digest-auth/auth/user/passwd/MD5"), "(read failed)");
    ASSERT_EQ(script_.shown.size(), 2u);
    EXPECT_EQ(script_.shown[1], "127.0.0.1|\"me@kennethreitz.com\"|user|wrong|0");
    script_ = {};
    script_.answers = {{"user", "passwd", 0}};
    body = compact(get(base_ + "/digest-auth/auth/user/passwd/MD5"));
    EXPECT_NE(body.find("\"authenticated\":true"), std::string::npos) << body;
    EXPECT_EQ(script_.shown.size(), 1u);
    EXPECT_EQ(stored(), "");  // nothing remembered
}

TEST_F(PromptHttpbinTest, RememberedCredentialsPrefillTheNextPromptUnderTheKey)
{
    script_.answers = {{"user", "s3cret-pass", 1}};
    std::string body = compact(get(base_ + "/basic-auth/user/s3cret-pass"));
    EXPECT_NE(body.find("\"authenticated\":true"), std::string::npos) << body;
    // Stored enciphered: neither the password nor the user name in the clear,
    // in a settings file of mode 0600.
    const std::string text = stored();
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    std::size_t n = 0;
    std::uint8_t* raw = Base64_decode(text.data(), text.size(), &n);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), n).find("s3cret"), std::string::npos);
    Heap_free(raw);
    EXPECT_EQ(modeOf(config_.path() + "/torvex/settings"), 0600);
    char* user = nullptr;
    char* password = nullptr;
    ASSERT_TRUE(HttpAuth_loadCredentials(&ctx_, "127.0.0.1", "\"Fake Realm\"", &user, &password));
    EXPECT_EQ(str(user), "user");
    EXPECT_EQ(str(password), "s3cret-pass");
    Heap_free(user);
    Heap_free(password);

    // After a restart the prompt shows the stored values with remember set;
    // answering them unchanged forgets them.
    restartClient();
    script_ = {};
    script_.answers = {{"user", "s3cret-pass", 1}};
    body = compact(get(base_ + "/basic-auth/user/s3cret-pass"));
    EXPECT_NE(body.find("\"authenticated\":true"), std::string::npos) << body;
    ASSERT_EQ(script_.shown.size(), 1u);
    EXPECT_EQ(script_.shown[0], "127.0.0.1|\"Fake Realm\"|user|s3cret-pass|1");
    EXPECT_FALSE(HttpAuth_loadCredentials(&ctx_, "127.0.0.1", "\"Fake Realm\"", &user, &password));

    // Another key setting does not read what the old key wrote.
    HttpAuth_saveCredentials(&ctx_, "h.example", "\"r\"", "u", "p");
    ASSERT_TRUE(HttpAuth_loadCredentials(&ctx_, "H.EXAMPLE", "\"r\"", &user, &password));
    Heap_free(user);
    Heap_free(password);
    PalConfig_setString(&ctx_, ctx_.config, nullptr, u"Torvex_credentialsKey",
                        u"another key of sixty-four characters, another key of sixty-four!");
    EXPECT_FALSE(HttpAuth_loadCredentials(&ctx_, "h.example", "\"r\"", &user, &password));
    // Bad base64 in the setting counts as an empty store.
    PalConfig_setString(&ctx_, ctx_.config, nullptr, u"Authentication", u"not*base64");
    EXPECT_FALSE(HttpAuth_loadCredentials(&ctx_, "h.example", "\"r\"", &user, &password));
}

// Apache's Digest module on 127.0.0.1, started with a configuration of its
// own in a temporary folder and stopped by pid.
class ApacheDigestTest : public PromptHttpbinTest {
protected:
    static void SetUpTestSuite()
    {
        CookieHttpbinTest::SetUpTestSuite();
        if (!std::filesystem::exists("/usr/sbin/apache2") ||
            !std::filesystem::exists("/usr/lib/apache2/modules/mod_auth_digest.so"))
            return;
        apacheDir_ = new TempDir;
        const std::string d = apacheDir_->path();
        // The server's children may run as another user: the folder is readable.
        ::chmod(d.c_str(), 0755);
        std::filesystem::create_directories(d + "/htdocs/digest");
        httptest::writeFile(d + "/htdocs/digest/index.html", "secret page\n");
        // htdigest's line: user, realm and MD5 of "user:realm:password".
        Md5 m;
        Md5_init(&m);
        const std::string a1 = "user:nimbo realm:passwd";
        Md5_update(&m, a1.data(), a1.size());
        std::uint8_t digest[16];
        Md5_final(digest, &m);
        char hexText[33];
        for (int i = 0; i < 16; i++)
            std::snprintf(hexText + 2 * i, 3, "%02x", digest[i]);
        httptest::writeFile(d + "/digest.pw", "user:nimbo realm:" + std::string(hexText) + "\n");
        apachePort_ = freePort();
        const std::string modules = "/usr/lib/apache2/modules/";
        std::string conf = "ServerRoot \"" + d + "\"\nServerName 127.0.0.1\nListen 127.0.0.1:" +
                           std::to_string(apachePort_) + "\nPidFile " + d + "/httpd.pid\nErrorLog " + d +
                           "/error.log\nDocumentRoot " + d + "/htdocs\nDirectoryIndex index.html\n";
        for (const char* name : {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_digest", "dir"})
            conf += std::string("LoadModule ") + name + "_module " + modules + "mod_" + name + ".so\n";
        conf += "<Location /digest/>\n AuthType Digest\n AuthName \"nimbo realm\"\n AuthDigestDomain /digest/\n"
                " AuthDigestProvider file\n AuthUserFile " + d + "/digest.pw\n Require valid-user\n</Location>\n";
        httptest::writeFile(d + "/httpd.conf", conf);
        for (const char* f : {"/httpd.conf", "/digest.pw", "/htdocs/digest/index.html"})
            ::chmod((d + f).c_str(), 0644);
        ::chmod((d + "/htdocs").c_str(), 0755);
        ::chmod((d + "/htdocs/digest").c_str(), 0755);
        apache_ = new ServerProcess;
        if (!apache_->start({"/usr/sbin/apache2", "-f", d + "/httpd.conf", "-DFOREGROUND"}, apachePort_,
                            d + "/out.log"))
            apachePort_ = 0;
    }
    static void TearDownTestSuite()
    {
        delete apache_;
        apache_ = nullptr;
        delete apacheDir_;
        apacheDir_ = nullptr;
        CookieHttpbinTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        if (apachePort_ == 0)
            GTEST_SKIP() << "apache2-bin is not installed (scripts/install-deps.sh)";
        PromptHttpbinTest::SetUp();
    }
    static TempDir* apacheDir_;
    static ServerProcess* apache_;
    static int apachePort_;
};

TempDir* ApacheDigestTest::apacheDir_ = nullptr;
ServerProcess* ApacheDigestTest::apache_ = nullptr;
int ApacheDigestTest::apachePort_ = 0;

TEST_F(ApacheDigestTest, DigestWithQopAuthThroughThePromptThenFromTheCache)
{
    const std::string base = "http://127.0.0.1:" + std::to_string(apachePort_);
    script_.answers = {{"user", "wrong", 0}, {"user", "passwd", 0}};
    EXPECT_EQ(get(base + "/digest/"), "secret page\n");
    ASSERT_EQ(script_.shown.size(), 2u);
    EXPECT_EQ(script_.shown[0], "127.0.0.1|\"nimbo realm\"|||0");
    EXPECT_EQ(script_.shown[1], "127.0.0.1|\"nimbo realm\"|user|wrong|0");
    // Later requests send the cached credentials with a fresh client nonce
    // and a rising nonce count; no question is asked.
    EXPECT_EQ(get(base + "/digest/index.html"), "secret page\n");
    EXPECT_EQ(get(base + "/digest/"), "secret page\n");
    EXPECT_EQ(script_.shown.size(), 2u);
    // Without an answer the load fails.
    restartClient();
    script_ = {};
    EXPECT_EQ(get(base + "/digest/"), "(read failed)");
    EXPECT_EQ(script_.shown.size(), 1u);
}
