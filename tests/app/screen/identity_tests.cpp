// The identity page drawn by its task into a test display (a reviewed
// golden), its end without a display, the logo addresses, and the About
// text in both forms.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/identity_page.h"
#include "platform/config.h"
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
// badge low and the product's mark high (the build tree's logos). The mark
// is drawn again at every notice of its interlaced decode, whose early
// passes fill rows that end up transparent: each drawing goes over the page
// as it was, so its rows (24 to 168) come out the same whatever the number
// of drawings, exactly as reviewed.
TEST_F(IdentityTest, DrawsThePageIntoTheDisplay)
{
    addDisplays({{240, 320, true, 0}});
    makeApp();
    app->productName = UStr_dup(u"Torvex Browser");
    makeScreen(false);
    runPage();
    EXPECT_GE(display(0).flushes, 4);
    const TestImage page = toImage(display(0).bitmap);
    EXPECT_TRUE(Golden_compare("identity-page", page, "testdata/app/identity.png", GoldenTolerance{0.5, 48, 0.002}));
    TestImage reviewed;
    ASSERT_TRUE(TestImage_readPng("testdata/app/identity.png", &reviewed));
    ASSERT_EQ(reviewed.width, page.width);
    const auto logoRows = [](const TestImage& image) {
        const std::size_t row = static_cast<std::size_t>(image.width) * 3;
        return std::vector<std::uint8_t>(image.rgb.begin() + 24 * row, image.rgb.begin() + 168 * row);
    };
    EXPECT_TRUE(logoRows(page) == logoRows(reviewed)) << "the mark's rows differ from the reviewed page";
    Ident_stop(app);
    EXPECT_EQ(app->identPage, nullptr);
    EXPECT_TRUE(Ident_isDone(app));
}

// Serves one picture as both logos over HTTP on 127.0.0.1, one connection
// per thread: the custom logo whole, the identity logo's first head bytes
// at once and the rest only once let go (or never, when the server closes
// first).
class LogoServer {
public:
    LogoServer(std::string body, std::size_t head) : body_(std::move(body)), head_(head)
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        port = ntohs(a.sin_port);
        accepter_ = std::thread([this] {
            for (;;) {
                const int c = accept(listener_, nullptr, nullptr);
                if (c < 0)
                    return;
                std::lock_guard<std::mutex> guard(lock_);
                connections_.emplace_back([this, c] { serve(c); });
            }
        });
    }
    ~LogoServer()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            closing_ = true;
        }
        changed_.notify_all();
        shutdown(listener_, SHUT_RDWR);
        if (accepter_.joinable())
            accepter_.join();
        close(listener_);
        for (std::thread& t : connections_)
            t.join();
    }
    void letGo()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            letGo_ = true;
        }
        changed_.notify_all();
    }
    // The rest of the identity logo was let go to the page (once the
    // server is past the wait, just before its bytes are sent).
    bool restSent() const { return restSent_; }
    int port = 0;

private:
    void send(int c, const char* bytes, std::size_t n)
    {
        while (n > 0) {
            const ssize_t sent = ::send(c, bytes, n, MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            bytes += sent;
            n -= static_cast<std::size_t>(sent);
        }
    }
    void serve(int c)
    {
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = recv(c, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        const bool ident = request.find("torvex-ident.gif") != std::string::npos;
        const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n"
                                   "Content-Length: " +
                                   std::to_string(body_.size()) + "\r\n\r\n";
        send(c, header.data(), header.size());
        send(c, body_.data(), ident ? head_ : body_.size());
        if (ident) {
            std::unique_lock<std::mutex> guard(lock_);
            changed_.wait(guard, [this] { return letGo_ || closing_; });
            const bool rest = letGo_ && !closing_;
            guard.unlock();
            // Marked before the bytes go: the page may read them, finish the
            // logo and end before send returns here.
            if (rest) {
                restSent_ = true;
                send(c, body_.data() + head_, body_.size() - head_);
            }
        }
        close(c);
    }

    std::string body_;
    std::size_t head_;
    int listener_ = -1;
    std::thread accepter_;
    std::vector<std::thread> connections_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool letGo_ = false, closing_ = false;
    std::atomic<bool> restSent_{false};
};

// Whether a row of the display has a pixel other than black between x0 and x1.
bool rowDrawn(const GfxBitmap* bitmap, std::int32_t y, std::int32_t x0, std::int32_t x1)
{
    const auto* row = reinterpret_cast<const std::uint16_t*>(bitmap->pixels + static_cast<std::size_t>(y) * bitmap->stride);
    for (std::int32_t x = x0; x < x1; ++x)
        if (row[x] != 0)
            return true;
    return false;
}

// The identity logo is drawn row by row as it arrives: with the first part
// of the picture sent and the rest held back, its top rows show and its
// bottom ones are still black. Asked to stop then, the page ends without
// waiting for the rest; let go, the whole logo is drawn. The picture
// (testdata/app/ident-rows.png, 160 x 240 random bright colours, large
// enough that its first half fills several reads) was made with
// python3-pil: a "P" image of 64 palette colours (colour i: 96 + 37i,
// 96 + 71i, 96 + 113i, each mod 160), pixels from random.seed(87)
// random.randrange(64), saved without interlacing.
class SlowLogoTest : public IdentityTest {
protected:
    void run(bool stop)
    {
        for (const char* http : {"http_proxy", "https_proxy", "no_proxy"})
            unsetenv(http);
        std::ifstream file("testdata/app/ident-rows.png", std::ios::binary);
        const std::string picture((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_GT(picture.size(), 1000u);
        // On the 240 x 320 display the logo is 96 x 144 at (72, 24).
        constexpr std::int32_t left = 72, right = 168, top = 24, bottom = 168;
        LogoServer server(picture, picture.size() / 2);
        ASSERT_NE(server.port, 0);
        addDisplays({{240, 320, true, 0}});
        makeApp();
        makeScreen(false);
        app->config = PalConfig_open(ctx, u"IdentTest");
        ASSERT_NE(app->config, nullptr);
        const std::string folder = "http://127.0.0.1:" + std::to_string(server.port) + "/";
        const std::u16string wide(folder.begin(), folder.end());
        PalConfig_setString(ctx, app->config, u"Paths", u"Img", wide.c_str());
        ASSERT_EQ(Ident_start(app), 0u);
        // The screen is read under the display's lock, between the page's
        // updates, and looked at again after each flush.
        const auto topDrawn = [&](const GfxBitmap* screen) { return rowDrawn(screen, top + 2, left, right); };
        const auto bottomDrawn = [&](const GfxBitmap* screen) { return rowDrawn(screen, bottom - 2, left, right); };
        EXPECT_TRUE(waitForPixels(0, topDrawn)) << "the top rows were drawn";
        EXPECT_FALSE(server.restSent());
        EXPECT_FALSE(checkPixels(0, bottomDrawn)) << "the bottom rows wait for their bytes";
        EXPECT_FALSE(Ident_isDone(app));
        if (stop) {
            // The stop, on a thread of its own: a page that kept waiting for
            // the rest would hold it until the server lets the rest go.
            std::promise<void> stopped;
            std::thread stopper([&] {
                Ident_stop(app);
                stopped.set_value();
            });
            EXPECT_EQ(stopped.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready)
                << "the page waited for the rest of the picture";
            server.letGo();
            stopper.join();
            EXPECT_EQ(app->identPage, nullptr);
        } else {
            server.letGo();
            PalSync_wait(&app->identPage->doneEvent);
            EXPECT_TRUE(server.restSent());
            EXPECT_TRUE(checkPixels(0, bottomDrawn)) << "the whole logo was drawn";
            EXPECT_TRUE(checkPixels(0, topDrawn));
            Ident_stop(app);
        }
        PalConfig_close(ctx, app->config);
        app->config = nullptr;
    }
};

TEST_F(SlowLogoTest, StoppedWhileTheLogoArrives)
{
    run(true);
}

TEST_F(SlowLogoTest, TheWholeLogoOnceItHasArrived)
{
    run(false);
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
