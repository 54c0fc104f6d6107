// The identity page drawn by its task into a test display (a reviewed
// golden), its end without a display, the logo addresses, and the About
// text in both forms.
#include <gtest/gtest.h>

#include "app/identity_page.h"
#include "platform/heap.h"
#include "runtime/ustr.h"
#include "tests/app/screen/screen_test_support.h"
#include "tests/support/golden.h"
#include "tests/support/strings.h"

namespace {

class IdentityTest : public ScreenTest {
protected:
    void TearDown() override
    {
        if (app != nullptr) {
            Ident_stop(app);
            Heap_free(app->productName);
        }
        ScreenTest::TearDown();
    }
    // Starts the page and waits for its task to end.
    void runPage()
    {
        ASSERT_EQ(Ident_start(app), 0u);
        ASSERT_NE(app->identPage, nullptr);
        PalSync_wait(&app->identPage->doneEvent);
        EXPECT_TRUE(Ident_isDone(app));
    }
};

// Black page, product name, version line, the two bottom lines, the engine
// badge low and the product's mark high (the build tree's logos).
TEST_F(IdentityTest, DrawsThePageIntoTheDisplay)
{
    addDisplays({{240, 320, true, 0}});
    makeApp();
    app->productName = UStr_dup(u"Torvex Browser");
    makeScreen(false);
    runPage();
    EXPECT_GE(display(0).flushes, 4);
    EXPECT_TRUE(Golden_compare("identity-page", toImage(display(0).bitmap), "testdata/app/identity.png",
                               GoldenTolerance{0.5, 48, 0.002}));
    Ident_stop(app);
    EXPECT_EQ(app->identPage, nullptr);
    EXPECT_TRUE(Ident_isDone(app));
}

TEST_F(IdentityTest, EndsAtOnceWithoutADisplay)
{
    makeApp();
    runPage();
    Ident_stop(app);
    EXPECT_EQ(app->identPage, nullptr);
}

TEST_F(IdentityTest, LogoAddresses)
{
    makeApp();
    char16_t* url = nullptr;
    ASSERT_EQ(Ident_logoUrl(app, &url, 0), 0u);
    EXPECT_EQ(TestStr_utf8(TestStr_take(url)), "file://resource/nimbo_dir/img/torvex-ident.gif");
    ASSERT_EQ(Ident_logoUrl(app, &url, 1), 0u);
    EXPECT_EQ(TestStr_utf8(TestStr_take(url)), "file://resource/nimbo_dir/img/custom-logo.gif");
    EXPECT_EQ(Ident_logoUrl(app, &url, 2), Err_nullArgument);
    EXPECT_EQ(url, nullptr);
}

TEST(AboutText, HtmlToText)
{
    struct Row {
        const char16_t* in;
        const char16_t* out;
    };
    const Row rows[] = {
        {u"a<p>b<hr>c<i>d", u"a\r\nb\r\n\r\ncd"},
        {u"<P>x<BR>y</p>", u"\r\nx\r\ny"},
        {u"&amp; stays", u"&amp; stays"},
        {u"one<b two", u"one<b two"},  // no ">": the rest as written
        {u"<>", u""},
        {u"", u""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(TestStr_take(App_htmlToText(r.in)), std::u16string(r.out)) << TestStr_utf8(r.in);
    EXPECT_EQ(App_htmlToText(nullptr), nullptr);
}

TEST(AboutText, VersionIssueAndEngine)
{
    ProductTexts product = App_productTexts();
    std::string version = TestStr_utf8(product.version);
    EXPECT_FALSE(version.empty());
    EXPECT_EQ(TestStr_utf8(product.engine), "Nimbo " + version);
    std::string html = TestStr_utf8(TestStr_take(App_buildAboutText(1, nullptr)));
    EXPECT_EQ(html, "<p><b>Torvex Browser</b></p><p>Version " + version + "<br>Issue " +
                        TestStr_utf8(product.issue) + "<br>Engine Nimbo " + version +
                        "</p><hr><p>Copyright Torvex Technologies Ltd</p>");
    std::string text = TestStr_utf8(TestStr_take(App_buildAboutText(0, nullptr)));
    EXPECT_EQ(text, "\r\nTorvex Browser\r\nVersion " + version + "\r\nIssue " + TestStr_utf8(product.issue) +
                        "\r\nEngine Nimbo " + version + "\r\n\r\n\r\nCopyright Torvex Technologies Ltd");
}

}  // namespace
