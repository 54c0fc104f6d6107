// Animated GIFs in pages and under the image settings: a page showing an
// ImageMagick animation through the display manager changes its pixels at
// each frame; the "Torvex_maxAnimLoops" setting caps endless and long loops;
// an animation whose plays are over becomes complete; freezing an image
// whose later frames are already queued holds the frame on show; a display
// tiles its background picture.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_api.h"
#include "engine/dispman/dispman.h"
#include "engine/document/doc_manager.h"
#include "engine/document/document.h"
#include "engine/document/document_internal.h"
#include "engine/document/engine_events.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/document/umo_event.h"
#include "engine/layout/layout.h"
#include "engine/render/view_registry.h"
#include "graphics/bitmap.h"
#include "image/image_internal.h"
#include "image/image_manager.h"
#include "net/url.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/ui_loop.h"
#include "runtime/event.h"
#include "tests/image/engine_time.h"

namespace {

bool run(const std::string& command)
{
    return std::system((command + " 2>/dev/null").c_str()) == 0;
}

using Rgb = std::array<unsigned, 3>;

// Red, green and blue of a pixel of a view's bitmap (RGB565 or 32-bit
// RGBA); {1000, 1000, 1000} for another format.
Rgb rgbAt(const GfxBitmap* bitmap, int x, int y)
{
    const auto* row = static_cast<const std::uint8_t*>(bitmap->pixels) + std::size_t(y) * bitmap->stride;
    if (PixelFormat_native(bitmap->format) == PixelFormat_rgb565) {
        std::uint16_t v = 0;
        std::memcpy(&v, row + x * 2, 2);
        return {((v >> 11) & 31u) * 255 / 31, ((v >> 5) & 63u) * 255 / 63, (v & 31u) * 255 / 31};
    }
    if (bitmap->format == PixelFormat_rgba32)
        return {row[x * 4], row[x * 4 + 1], row[x * 4 + 2]};
    return {1000, 1000, 1000};
}

struct LoadWatch {
    std::mutex lock;
    std::condition_variable changed;
    Umo_Document* document = nullptr;
    bool finished = false;
    bool settled = false;
};

void onEvent(EngineContext*, EngineEvent* event, void* data, int*)
{
    auto* w = static_cast<LoadWatch*>(data);
    std::lock_guard<std::mutex> guard(w->lock);
    if (event->type != EventType_documentNotification)
        return;
    const auto* n = static_cast<const Umo_NotificationPayload*>(event->payload);
    if (n->document != w->document)
        return;
    if (n->code == Umo_Notify_loadFinished)
        w->finished = true;
    if (w->finished && (n->code == Umo_Notify_updatesDone || n->code == Umo_Notify_updatesDoneStopped))
        w->settled = true;
    w->changed.notify_all();
}

// A page loaded, settled and shown through the display manager into an
// 80x60 view (the page's first page, embedded in the display's document).
// Hidden when it goes, whether or not the test got that far: the watch's
// listener is taken off the main queue first, waiting for a call running on
// the event worker, so that no call reaches a watch that is gone.
struct ShownPage {
    ShownPage() = default;
    ShownPage(const ShownPage&) = delete;
    ShownPage& operator=(const ShownPage&) = delete;
    ~ShownPage() { hide(); }

    // Takes the page off its display and closes it; what was never made is
    // skipped, and a second call does nothing.
    void hide()
    {
        if (listening != nullptr)
            (void)Engine_removeEventListener(listening, EventType_documentNotification, onEvent, &watch);
        listening = nullptr;
        if (holder != nullptr)
            Umo_Node_release(host, holder);
        holder = nullptr;
        if (display != nullptr)
            Dispman_destroyDisplay(ctx, &display);
        display = nullptr;
        if (view != nullptr)
            View_destroy(view);
        view = nullptr;
        if (document != nullptr) {
            Umo_Node_release(document, root);
            Engine_closeDocument(document);
        }
        document = nullptr;
        root = nullptr;
    }

    LoadWatch watch;
    EngineContext* ctx = nullptr;
    EngineContext* listening = nullptr;  // the engine whose main queue calls onEvent with watch
    Umo_Document* document = nullptr;
    Umo_Node* root = nullptr;
    View* view = nullptr;
    DispmanDisplay* display = nullptr;
    Umo_Document* host = nullptr;
    Umo_Node* holder = nullptr;
};

class AnimPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/nimbo-animpage-XXXXXX";
        root_ = mkdtemp(pattern);
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    }
    void TearDown() override
    {
        if (ctx != nullptr) {
            Engine_destroy(ctx);
            ui_.join();
            Engine_freeContext(ctx);
            UiLoop_destroy(loop);
        }
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // Writes the loop cap into the settings the engine reads as it starts.
    void setMaxLoops(int loops)
    {
        EngineContext* pre = Engine_createContext();
        ASSERT_NE(pre, nullptr);
        pre->config = PalConfig_open(pre, u"Torvex Browser");
        ASSERT_NE(pre->config, nullptr);
        PalConfig_setInt(pre, pre->config, nullptr, u"Torvex_maxAnimLoops", loops);
        PalConfig_close(pre, pre->config);
        pre->config = nullptr;
        Engine_freeContext(pre);
    }

    void start()
    {
        ctx = Engine_createContext();
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(UiLoop_create(ctx, &loop), 0u);
        // The build tree's read-only folder: the font map and the fonts a
        // page's layout needs.
        const std::string resources = std::string("file://root") + NIMBO_BUILD_RESOURCES_DIR;
        fonts_ = widen(resources + "/fonts/");
        resources_ = widen(resources + "/");
        EngineStart s{loop, nullptr, nullptr, fonts_.c_str(), resources_.c_str(), ImageDecoders_registerBuiltIn};
        ASSERT_EQ(Engine_start(ctx, &s), 0u);
        ui_.start(ctx, loop);
    }

    std::string file(const std::string& name) const { return root_ + "/" + name; }

    // An ImageMagick animation of solid frames (xc: colour names), each
    // shown for delay hundredths, with the loop block's count.
    std::string animation(const std::string& name, const std::vector<std::string>& colours, int delay, int loops,
                          int width = 40, int height = 30)
    {
        std::string command = "convert -delay " + std::to_string(delay) + " -loop " + std::to_string(loops);
        for (const std::string& c : colours)
            command += " -size " + std::to_string(width) + "x" + std::to_string(height) + " xc:" + c;
        const std::string path = file(name);
        command += " '" + path + "'";
        EXPECT_TRUE(run(command)) << command;
        return path;
    }

    ImageHandle* open(const std::string& path, std::uint32_t flags)
    {
        Url* url = nullptr;
        EXPECT_EQ(Url_fromSystemPath(path.c_str(), &url), 0u);
        ImageHandle* h = nullptr;
        EXPECT_EQ(Image_createFromUrl(ctx, url, 0, nullptr, nullptr, 0, 0, flags, &h), 0u);
        Url_destroy(url);
        return h;
    }

    // The first pixel of what the handle shows, as the colour bitmap holds
    // it; 0 when nothing can be locked.
    static std::uint32_t shownPixel(ImageHandle* h)
    {
        GfxBitmap* colour = nullptr;
        ImageAccessToken* token = nullptr;
        if (Image_lockBitmaps(h, nullptr, nullptr, 0, nullptr, &colour, nullptr, nullptr, &token) != 0)
            return 0;
        std::uint32_t out = 0;
        if (colour != nullptr)
            std::memcpy(&out, colour->pixels, std::min<std::size_t>(4, PixelFormat_bytesPerPixel(colour->format)));
        Image_unlockBitmaps(h, token);
        return out;
    }

    // Waits until the handle shows its first frame (the decoder's work).
    static std::uint32_t firstPixel(ImageHandle* h)
    {
        std::uint32_t p = 0;
        for (int i = 0; i < 20000 && (p = shownPixel(h)) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_NE(p, 0u) << "no frame showed";
        return p;
    }

    // Plays an animation on engine time (stopped by the caller) and lists
    // the first pixel of each frame it shows, at most frames of them: each
    // frame after the first comes delayMs after the one before, not 1 ms
    // sooner.
    std::vector<std::uint32_t> play(ImageHandle* h, long long delayMs, std::size_t frames)
    {
        std::vector<std::uint32_t> seen{firstPixel(h)};
        while (seen.size() < frames) {
            const long long gap = enginetime::untilNextFrame(h);
            if (gap < 0)
                break;
            EXPECT_EQ(gap, delayMs) << "frame " << seen.size();
            if (gap > 0) {
                ui_.advance(static_cast<std::uint64_t>(gap - 1));
                EXPECT_EQ(shownPixel(h), seen.back()) << "frame " << seen.size() << " came early";
                ui_.advance(1);
            } else {
                ui_.pass();
            }
            seen.push_back(shownPixel(h));
        }
        return seen;
    }

    // Loads "<html>" body "</body></html>", lets it settle and shows it. Until
    // the load finishes, time moves 10 ms at each look (the load's timers
    // fire); then a millisecond at a time, as far as the document's manager
    // has work queued or due (far less than a frame's 300), while the
    // display settles.
    void showPage(const std::string& body, ShownPage& p)
    {
        const std::string page = file("page.html");
        std::ofstream(page) << "<html>" << body << "</body></html>\n";
        p.ctx = ctx;
        ASSERT_EQ(Umo_Document_createForApp(ctx, &p.document, &p.root), 0u);
        p.watch.document = p.document;
        ASSERT_EQ(Engine_addEventListener(ctx, EventType_documentNotification, onEvent, &p.watch), 0u);
        p.listening = ctx;
        Url* url = nullptr;
        ASSERT_EQ(Url_fromSystemPath(page.c_str(), &url), 0u);
        Engine_loadDocument(ctx, p.document, p.root, url, nullptr);
        ASSERT_EQ(Layout_requestPages(p.document, 1), 0u);
        bool settled = false;
        for (int look = 0; look < 3000 && !settled; ++look) {
            bool finished = false;
            {
                std::unique_lock<std::mutex> guard(p.watch.lock);
                settled =
                    p.watch.changed.wait_for(guard, std::chrono::milliseconds(100), [&] { return p.watch.settled; });
                finished = p.watch.finished;
            }
            if (settled)
                break;
            // Once loaded, work due on engine time (a relayout timer) is run
            // by moving the time as far as it needs, each step waiting for
            // the work it started: not one millisecond per look, since a look
            // waits for the notice in real time.
            if (finished)
                (void)settleManager(p.document, 1000);
            ui_.advance(finished ? 1 : 10);
        }
        ASSERT_TRUE(settled) << "the page did not settle";
        std::int32_t pageKey = 0, subIndex = 0;
        Rect pageRect{};
        ASSERT_EQ(Umo_PageList_keyAt(&pageKey, &subIndex, p.document, 0), 0u);
        ASSERT_EQ(Umo_PageList_getRect(p.document, pageKey, subIndex, &pageRect), 0u);

        constexpr std::int32_t w = 80, h = 60;
        Umo_Node* hostRoot = nullptr;
        ASSERT_EQ(PngView_create(ctx, w, h, 96, file("view.png").c_str(), &p.view), 0u);
        ASSERT_EQ(Dispman_createDisplay(ctx, &p.display, p.view, nullptr, 0xFFFFFFFFu, nullptr), 0u);
        Dispman_getDisplayDocument(p.display, &p.host, &hostRoot);
        ASSERT_EQ(Umo_Node_createSubDocument(p.host, hostRoot, Umo_Insert_lastChild, &p.holder, p.document, 65536, 0,
                                             0, 65536, -pageRect.x0, -pageRect.y1, pageKey, subIndex),
                  0u);
        const std::int32_t w16 = (w << 16) / 96, h16 = (h << 16) / 96;
        const ErrorNumber sized = Dispman_setScreenSize(ctx, p.host, w16, h16);
        ASSERT_TRUE(sized == 0u || sized == Err_wait);
        if (!Umo_PageList_hasPages(p.host)) {
            Rect rect{0, -h16, w16, 0};
            Umo_Page* hostPage = Umo_Page_create(p.host, 0, 0, &rect);
            Umo_Page* shown = Umo_Page_create(p.host, 0, 0, &rect);
            ASSERT_TRUE(hostPage != nullptr && shown != nullptr);
            hostPage->background = 0xFFFFFFFFu;
            shown->kind = Umo_Page_embeddedView;
            shown->items = p.holder;
            hostPage->next = shown;
            ASSERT_EQ(Umo_PageList_put(p.host, 0, 0, 0, hostPage, 0, 0), 0u);
        }
        std::uintptr_t area[1] = {reinterpret_cast<std::uintptr_t>(p.display)};
        ASSERT_EQ(Dispman_requestRepaint(ctx, DispmanKind_full, 1, area), 0u);
        ASSERT_EQ(Dispman_waitIdle(ctx, 20000), 0u);
        ASSERT_NE(PngView_bitmap(p.view), nullptr);
    }

    // The picture's middle, sampled as the display manager leaves it; a
    // pixel is red, lime or blue (0, 1, 2) by its largest channel, else -1.
    // The sample is read under the display's render lock: the updater may be
    // drawing the next frame meanwhile.
    static int sample(ShownPage& p)
    {
        Rgb c;
        {
            PalLockGuard drawing(&p.display->renderLock);
            c = rgbAt(PngView_bitmap(p.view), 20, 15);
        }
        const unsigned r = c[0], g = c[1], b = c[2];
        if (r > 200 && g < 60 && b < 60)
            return 0;
        if (g > 200 && r < 60 && b < 60)
            return 1;
        if (b > 200 && r < 60 && g < 60)
            return 2;
        return -1;
    }

    // The sample once the view shows the wanted frame, or what it shows
    // after a bounded wait.
    // A wanted of -1 takes any frame: the first one shows once the picture's
    // decoding, which runs on a worker, has reached the view.
    int waitForFrame(ShownPage& p, int wanted)
    {
        int s = -1;
        for (int i = 0; i < 4000; ++i) {
            (void)Dispman_waitIdle(ctx, 1000);
            s = sample(p);
            if (wanted < 0 ? s >= 0 : s == wanted)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return s;
    }

    static void hidePage(ShownPage& p) { p.hide(); }

    // Moves the engine's time on a millisecond at a time, at most ms of them,
    // until the document's manager has nothing queued, due or being laid
    // out. After each step the main queue's events (a relayout timer's
    // notice) are handled and the pass they started is waited for, however
    // slowly it runs: only the engine's time decides how far it moves.
    bool settleManager(Umo_Document* document, int ms)
    {
        for (int step = 0;; ++step) {
            EventQueue_drain(ctx->mainQueue);
            if (!enginetime::waitUntil([&] { return !passUnderWay(document); }, "the manager's pass"))
                return false;
            if (Umo_Manager_isIdle(document))
                return true;
            if (step == ms)
                return false;
            ui_.advance(1);
        }
    }

    // A pass of the document's manager is queued on a worker or running.
    static bool passUnderWay(Umo_Document* document)
    {
        PalLockGuard guard(&document->managerLock);
        const Umo_Manager* m = std::atomic_ref<Umo_Manager*>(document->manager).load(std::memory_order_acquire);
        return m != nullptr && (m->task != nullptr || m->running != 0);
    }

    static std::u16string widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

    std::string root_;
    std::u16string fonts_, resources_;
    EngineContext* ctx = nullptr;
    UiLoop* loop = nullptr;
    enginetime::UiThread ui_;
};

constexpr std::uint32_t k_animate = ImageRequest_decode | (1u << 3);

// Pages with an animated picture (an image, and a picture button sized to
// its picture), shown through the display manager into a view: after the
// first full render nothing but the picture asks for drawing, yet the
// view's pixels follow the frames, in their order.
//
// Background pictures take the same route: a block's, the page's own (the
// body's background attribute) and a row's picture that its cell inherits
// repaint their boxes at each frame.
TEST_F(AnimPageTest, PageRepaintsThePictureAtEachFrame)
{
    start();
    // The engine's time moves only by hand in this test, so that a slow
    // machine cannot keep the animation's frames coming faster than the
    // page settles.
    ui_.stopTime();
    const std::string gif = animation("rgb.gif", {"red", "lime", "blue"}, 30, 0);
    const char* const pages[] = {
        "<body style=\"margin:0\"><img src=\"rgb.gif\">",
        "<body style=\"margin:0\"><input type=image src=\"rgb.gif\" alt=go>",
        "<body style=\"margin:0\"><div style=\"width:40px;height:30px;background-image:url(rgb.gif)\"></div>",
        "<body style=\"margin:0\" background=\"rgb.gif\"><p style=\"margin:40px 0 0 60px\">x</p>",
        "<body style=\"margin:0\"><table cellspacing=0 cellpadding=0><tr style=\"background-image:url(rgb.gif)\">"
        "<td width=40 height=30></td></tr></table>",
    };
    for (const char* body : pages) {
        SCOPED_TRACE(body);
        ShownPage p;
        ASSERT_NO_FATAL_FAILURE(showPage(body, p));
        // From here the engine's time moves a frame of 300 ms at each step.
        // The display manager then draws the next frame, and nothing else,
        // until the next step.
        ui_.advance(0);
        ASSERT_EQ(Dispman_waitIdle(ctx, 20000), 0u);
        std::vector<int> seen{waitForFrame(p, -1)};
        ASSERT_GE(seen[0], 0) << "the first picture is no frame";
        for (int step = 0; step < 6; ++step) {
            ui_.advance(300);
            const int next = (seen.back() + 1) % 3;
            const int s = waitForFrame(p, next);
            ASSERT_EQ(s, next) << "step " << step << ": the view kept frame " << seen.back();
            ASSERT_EQ(Dispman_waitIdle(ctx, 20000), 0u);
            EXPECT_EQ(sample(p), next) << "step " << step << ": the drawn frame did not stay";
            seen.push_back(s);
        }
        hidePage(p);
    }
}

// "Torvex_maxAnimLoops" caps an endless loop and a long loop count at its
// plays; the animation then ends on its last frame.
TEST_F(AnimPageTest, MaxAnimLoopsCapsThePlays)
{
    setMaxLoops(2);
    start();
    ui_.stopTime();
    ASSERT_EQ(ctx->imageManager->maxAnimationLoops, 2);
    for (int count : {0, 5}) {
        SCOPED_TRACE(count);
        const std::string gif =
            animation("loop" + std::to_string(count) + ".gif", {"red", "lime", "blue"}, 10, count, 4, 4);
        ImageHandle* h = open(gif, k_animate);
        ASSERT_NE(h, nullptr);
        // Six frames (two plays) of 100 ms; the first shows at once.
        const std::vector<std::uint32_t> seen = play(h, 100, 12);
        ASSERT_EQ(seen.size(), 6u);
        EXPECT_EQ(seen[0], seen[3]);
        EXPECT_EQ(seen[2], seen[5]);
        EXPECT_NE(seen[0], seen[1]);
        // Over: the last frame stays (a third play would show frame 0 after
        // 100 ms).
        ui_.advance(1000);
        EXPECT_EQ(shownPixel(h), seen.back());
        std::uint32_t flags = 0;
        ASSERT_EQ(Image_getInfo(h, nullptr, nullptr, &flags), 0u);
        EXPECT_NE(flags & ImageInfo_loopDecoded, 0u);
        EXPECT_NE(flags & ImageInfo_complete, 0u);
        EXPECT_EQ(Image_getError(h), 0u);
        Image_release(h);
    }
}

// An animation whose plays are over ends as the image's decode does: once
// its last frame is on show the image is decoded, its handles see it
// complete (with the loop-decoded flag and no error) and their observers
// are told the whole picture; the last frame stays on show. ImageMagick's
// "-loop 2" writes the loop block's count 1: two plays, six frames of
// 100 ms.
TEST_F(AnimPageTest, AnEndedAnimationBecomesComplete)
{
    start();
    ui_.stopTime();
    const std::string gif = animation("twice.gif", {"red", "lime", "blue"}, 10, 2, 4, 4);
    // The notices that see the image complete, and the engine time of the
    // first (ms after the open).
    struct Notices {
        ImageHandle* handle = nullptr;
        std::uint64_t began = 0;
        std::atomic<int> complete{0};
        std::atomic<std::int64_t> firstMs{-1};
    } notices;
    notices.began = enginetime::g_now;
    ImageHandle* h = open(gif, k_animate);
    ASSERT_NE(h, nullptr);
    notices.handle = h;
    Image_setObserver(
        h,
        [](void* data, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
            auto* n = static_cast<Notices*>(data);
            std::uint32_t flags = 0;
            if (Image_getInfo(n->handle, nullptr, nullptr, &flags) != 0 || (flags & ImageInfo_complete) == 0)
                return;
            if (n->complete++ == 0)
                n->firstMs = static_cast<std::int64_t>(enginetime::g_now - n->began);
        },
        nullptr, nullptr, &notices);
    std::uint32_t flags = 0;
    ASSERT_EQ(Image_getInfo(h, nullptr, nullptr, &flags), 0u);
    EXPECT_EQ(flags & ImageInfo_complete, 0u);
    const std::vector<std::uint32_t> seen = play(h, 100, 12);
    EXPECT_EQ(seen.size(), 6u);
    ASSERT_EQ(Image_getInfo(h, nullptr, nullptr, &flags), 0u);
    EXPECT_NE(flags & ImageInfo_frames, 0u);
    ASSERT_NE(flags & ImageInfo_complete, 0u) << "the animation never ended";
    EXPECT_NE(flags & ImageInfo_loopDecoded, 0u);
    EXPECT_EQ(flags & ImageInfo_notDecoded, 0u);
    EXPECT_EQ(Image_getError(h), 0u);
    // The notice of the end may trail the state by a moment; it came once
    // the six frames had their time, not before.
    for (int i = 0; i < 20000 && notices.complete == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(notices.complete.load(), 0);
    EXPECT_GE(notices.firstMs.load(), 500);
    // The last frame (blue) stays.
    const std::uint32_t last = shownPixel(h);
    EXPECT_EQ(last, seen.back());
    ui_.advance(400);
    EXPECT_EQ(shownPixel(h), last);
    Image_setObserver(h, nullptr, nullptr, nullptr, nullptr);
    Image_release(h);
}

// Without the setting an endless loop keeps playing past two plays.
TEST_F(AnimPageTest, WithoutTheCapAnEndlessLoopGoesOn)
{
    start();
    ui_.stopTime();
    ASSERT_EQ(ctx->imageManager->maxAnimationLoops, 0);
    const std::string gif = animation("endless.gif", {"red", "lime", "blue"}, 10, 0, 4, 4);
    ImageHandle* h = open(gif, k_animate);
    ASSERT_NE(h, nullptr);
    const std::vector<std::uint32_t> seen = play(h, 100, 10);
    ASSERT_EQ(seen.size(), 10u);
    for (std::size_t i = 3; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], seen[i - 3]) << "frame " << i;
    std::uint32_t flags = 0;
    ASSERT_EQ(Image_getInfo(h, nullptr, nullptr, &flags), 0u);
    EXPECT_EQ(flags & ImageInfo_complete, 0u);
    Image_release(h);
}

// Freezing an image that has ended (decoded) while later frames still wait
// in its display list replaces it, for this handle, by a still copy of the
// frame on show: no queued frame shows afterwards. (An animation ends only
// once its last frame shows; the state of a decoder that ends it with
// frames still queued is set here by hand.)
TEST_F(AnimPageTest, FreezeHoldsAStillCopyOfAnEndedImageWithFramesQueued)
{
    start();
    // Engine time runs until the freeze: the decoder waits for the frames
    // the display hands back as they show, holding the animation thread,
    // and the freeze waits for that thread.
    const std::string gif = animation("once.gif", {"red", "lime", "blue", "white"}, 40, 1, 4, 4);
    ImageHandle* h = open(gif, k_animate);
    ASSERT_NE(h, nullptr);
    ImageObject* image = h->image;
    bool ready = false;
    for (int i = 0; i < 20000 && !ready; ++i) {
        {
            PalLockGuard managerGuard(&ctx->imageManager->lock);
            PalLockGuard guard(&image->lock);
            ready = image->state == ImageState_animating && image->outputMode == 2 && image->display != nullptr &&
                    image->display->next != nullptr;
            if (ready)
                image->state = ImageState_decoded;
        }
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(ready);
    const std::uint32_t onShow = shownPixel(h);
    ASSERT_NE(onShow, 0u);
    ASSERT_EQ(Image_freeze(h), 0u);
    ui_.stopTime();
    EXPECT_NE(h->image, image);
    std::uint32_t flags = 0;
    ASSERT_EQ(Image_getInfo(h, nullptr, nullptr, &flags), 0u);
    EXPECT_NE(flags & ImageInfo_stillCopy, 0u);
    EXPECT_NE(flags & ImageInfo_complete, 0u);
    // The queued frames (400 ms each) would have shown within this.
    for (int step = 0; step < 3; ++step) {
        ui_.advance(400);
        EXPECT_EQ(shownPixel(h), onShow) << "step " << step;
    }
    Image_release(h);
}

// A display made with a background picture tiles it where its host
// document shows no page content; a picture that cannot be read leaves the
// display without a tile (the page's colour shows).
TEST_F(AnimPageTest, DisplayTilesItsBackgroundPicture)
{
    start();
    // 8 x 4: the left half red, the right half blue.
    const std::string tile = file("tile.png");
    ASSERT_TRUE(run("convert -size 8x4 xc:red -fill blue -draw 'rectangle 4,0 7,3' '" + tile + "'"));
    for (bool readable : {true, false}) {
        SCOPED_TRACE(readable ? "tile" : "no tile");
        Url* url = nullptr;
        const std::string path = readable ? tile : file("missing.png");
        ASSERT_EQ(Url_fromSystemPath(path.c_str(), &url), 0u);
        char16_t* text = Url_toString(url, 31);
        Url_destroy(url);
        ASSERT_NE(text, nullptr);
        View* view = nullptr;
        DispmanDisplay* display = nullptr;
        ASSERT_EQ(PngView_create(ctx, 24, 8, 96, file("tile-view.png").c_str(), &view), 0u);
        const ErrorNumber made = Dispman_createDisplay(ctx, &display, view, nullptr, 0xFFFFFFFFu, text);
        Heap_free(text);
        ASSERT_EQ(made, 0u);
        Umo_Document* host = nullptr;
        Umo_Node* hostRoot = nullptr;
        Dispman_getDisplayDocument(display, &host, &hostRoot);
        const std::int32_t w16 = (24 << 16) / 96, h16 = (8 << 16) / 96;
        if (!Umo_PageList_hasPages(host)) {
            Rect rect{0, -h16, w16, 0};
            Umo_Page* hostPage = Umo_Page_create(host, 0, 0, &rect);
            ASSERT_NE(hostPage, nullptr);
            hostPage->background = 0xFFFFFFFFu;
            ASSERT_EQ(Umo_PageList_put(host, 0, 0, 0, hostPage, 0, 0), 0u);
        }
        std::uintptr_t area[1] = {reinterpret_cast<std::uintptr_t>(display)};
        ASSERT_EQ(Dispman_requestRepaint(ctx, DispmanKind_full, 1, area), 0u);
        ASSERT_EQ(Dispman_waitIdle(ctx, 20000), 0u);
        GfxBitmap* pixels = PngView_bitmap(view);
        ASSERT_NE(pixels, nullptr);
        const auto at = [&](int x, int y) { return rgbAt(pixels, x, y); };
        const Rgb red{255, 0, 0}, blue{0, 0, 255}, white{255, 255, 255};
        for (int x : {1, 9, 17})
            for (int y : {1, 5}) {
                EXPECT_EQ(at(x, y), readable ? red : white) << x << "," << y;
                EXPECT_EQ(at(x + 4, y), readable ? blue : white) << x + 4 << "," << y;
            }
        Dispman_destroyDisplay(ctx, &display);
        View_destroy(view);
    }
}

}  // namespace

namespace {

// Wraps an image node's rectangle observer: each call is announced (in),
// then, once the test lets it go on, made, and its return announced (out).
struct HeldObserver {
    ImageRectObserver inner;
    void* innerData;
    PalSyncObject* in;
    PalSyncObject* go;
    PalSyncObject* out;
};

void heldRect(void* data, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h)
{
    auto* held = static_cast<HeldObserver*>(data);
    PalSync_signal(held->in);
    (void)PalSync_timedWaitOrStop(held->go, 20000);
    held->inner(held->innerData, x, y, w, h);
    PalSync_signal(held->out);
}

ErrorNumber findImage(Umo_Node* node, int*, int*, void* data)
{
    if (Umo_Node_getType(node) == Umo_Node_image)
        *static_cast<Umo_ImageNode**>(data) = reinterpret_cast<Umo_ImageNode*>(node);
    return Err_none;
}

}  // namespace

// A frame that goes on show while a writer holds the document (a script
// removing the picture, the document torn down) cannot repaint the node at
// once: its observer must not wait for the document, since the writer that
// destroys the node waits for the observer's call. The observer returns at
// once, and the repaint it owes reaches the display on the manager's next
// pass, once the writer has left; a node the writer destroyed meanwhile is
// left alone.
TEST_F(AnimPageTest, AFrameShownUnderAWriterRepaintsOnceTheWriterLeaves)
{
    start();
    ui_.stopTime();
    (void)animation("rgb.gif", {"red", "lime", "blue"}, 30, 0);
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "the writer destroys the node" : "the writer only reads");
        ShownPage p;
        ASSERT_NO_FATAL_FAILURE(showPage("<body style=\"margin:0\"><img src=\"rgb.gif\">", p));
        Umo_Document* document = p.document;
        Umo_ImageNode* image = nullptr;
        ASSERT_EQ(Umo_Node_walkLocked(document, findImage, nullptr, &image, 0, p.root), 0u);
        ASSERT_NE(image, nullptr);
        ImageHandle* handle = image->handle;
        ASSERT_NE(handle, nullptr);
        // No pass of the manager is due (its new pages would show the next
        // frame whatever the observer does), and the next frame is not
        // shown yet.
        ui_.advance(0);
        ASSERT_TRUE(settleManager(document, 250)) << "the manager still had work 250 ms on";
        ASSERT_EQ(Dispman_waitIdle(ctx, 20000), 0u);
        const int before = sample(p);
        ASSERT_GE(before, 0) << "the first picture is no frame";
        const long long gap = enginetime::untilNextFrame(handle);
        ASSERT_GT(gap, 0);
        PalSyncObject events[3];
        for (PalSyncObject& e : events)
            ASSERT_EQ(PalSync_create(ctx, &e, 0, 1), 0u);
        HeldObserver held{nullptr, nullptr, &events[0], &events[1], &events[2]};
        {
            ImageObserverGuard guard(handle->image);
            held.inner = handle->rectObserver;
            held.innerData = handle->observerData;
            handle->rectObserver = heldRect;
            handle->observerData = &held;
        }

        // The writer is in before the next frame's notice; the observer's
        // call then goes into the node's repaint, and must come back while
        // the writer is still in. Should it wait for the writer instead, the
        // writer gives way, so that the test fails rather than hangs.
        ASSERT_EQ(Umo_writeLock(document), 0u);
        std::thread frame([&] { ui_.advance(static_cast<std::uint64_t>(gap)); });
        const ErrorNumber called = PalSync_timedWaitOrStop(&events[0], 20000);
        PalSync_signal(&events[1]);
        const ErrorNumber returned = PalSync_timedWaitOrStop(&events[2], 5000);
        EXPECT_EQ(called, 0u) << "no frame came";
        EXPECT_EQ(returned, 0u) << "the observer waited for the writer";
        // (The view is not sampled here: the display manager draws under
        // its render lock and reads the document inside it.)
        if (returned == Err_none) {
            EXPECT_EQ(std::atomic_ref<std::uint32_t>(image->repaintOwed).load(), 1u) << "the repaint was lost";
        }
        if (destroy) {
            // A script removing the picture: the node's handle leaves the
            // picture, waiting for a call in progress.
            Umo_Node_destroyPayloads(document, &image->header);
        }
        Umo_writeUnlock(document);
        frame.join();
        if (returned != Err_none)
            (void)PalSync_timedWaitOrStop(&events[2], 20000);

        // The manager's pass, after its 200 ms, owes the node its repaint,
        // long before the next frame (300 ms).
        ui_.advance(250);
        const int next = (before + 1) % 3;
        if (!destroy) {
            EXPECT_EQ(waitForFrame(p, next), next) << "the owed repaint did not reach the display";
            EXPECT_EQ(std::atomic_ref<std::uint32_t>(image->repaintOwed).load(), 0u);
            ImageObserverGuard guard(handle->image);
            handle->rectObserver = held.inner;
            handle->observerData = held.innerData;
        } else {
            ASSERT_EQ(Dispman_waitIdle(ctx, 20000), 0u);
        }
        for (PalSyncObject& e : events)
            PalSync_destroy(&e);
        hidePage(p);
    }
}
