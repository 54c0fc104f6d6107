// Animated GIFs played by the image manager over a context whose UI
// loop runs on a thread of the test: the frames that go on show (compared
// with the file's composed frames), their due times, disposal, loop counts,
// suspend and resume, freezing, the progressive first frame and the frame
// pool of a long animation.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/pixel_format.h"
#include "image/gif.h"
#include "image/image_internal.h"
#include "image/image_manager.h"
#include "net/url.h"
#include "platform/ui_loop.h"
#include "tests/image/engine_time.h"
#include "tests/image/image_core_layer.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool run(const std::string& command)
{
    return std::system((command + " 2>/dev/null").c_str()) == 0;
}

void writePpm(const std::string& path, int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<std::array<std::uint8_t, 3>> palette(8);
    for (auto& c : palette)
        c = {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())};
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.write(reinterpret_cast<const char*>(palette[(x / 3 + y / 2 + seed) % 8].data()), 3);
}

void put16(std::vector<std::uint8_t>* v, int n)
{
    v->push_back(static_cast<std::uint8_t>(n));
    v->push_back(static_cast<std::uint8_t>(n >> 8));
}

// Image data of minimum code size 2 that sends a clear code before every
// pixel, so the code size never grows.
std::vector<std::uint8_t> plainLzw(const std::vector<int>& pixels)
{
    std::vector<int> codes;
    for (int p : pixels) {
        codes.push_back(4);
        codes.push_back(p);
    }
    codes.push_back(5);
    std::vector<std::uint8_t> packed;
    std::uint32_t bits = 0;
    int count = 0;
    for (int c : codes) {
        bits |= static_cast<std::uint32_t>(c) << count;
        count += 3;
        while (count >= 8) {
            packed.push_back(static_cast<std::uint8_t>(bits));
            bits >>= 8;
            count -= 8;
        }
    }
    if (count > 0)
        packed.push_back(static_cast<std::uint8_t>(bits));
    std::vector<std::uint8_t> out{2};
    for (std::size_t at = 0; at < packed.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, packed.size() - at);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), packed.begin() + static_cast<std::ptrdiff_t>(at),
                   packed.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    out.push_back(0);
    return out;
}

// A hand-made animation on a w x h screen (4-colour global table): each
// frame {left, top, width, height, delay, colour}. A loop count below 0
// writes no loop block (one play); n gives n + 1 plays, 0 plays without end.
struct HandFrame {
    int left, top, width, height, delay, colour;
};
std::vector<std::uint8_t> handAnimation(int w, int h, const std::vector<HandFrame>& frames, int loopCount)
{
    std::vector<std::uint8_t> g{'G', 'I', 'F', '8', '9', 'a'};
    put16(&g, w);
    put16(&g, h);
    g.insert(g.end(), {0x81, 0, 0, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255});
    if (loopCount >= 0) {
        g.insert(g.end(), {'!', 255, 11});
        for (char c : std::string("NETSCAPE2.0"))
            g.push_back(static_cast<std::uint8_t>(c));
        g.insert(g.end(), {3, 1});
        put16(&g, loopCount);
        g.push_back(0);
    }
    for (const HandFrame& f : frames) {
        g.insert(g.end(), {'!', 249, 4, 0});
        put16(&g, f.delay);
        g.insert(g.end(), {0, 0});
        g.push_back(',');
        put16(&g, f.left);
        put16(&g, f.top);
        put16(&g, f.width);
        put16(&g, f.height);
        g.push_back(0);
        const auto data = plainLzw(std::vector<int>(static_cast<std::size_t>(f.width) * f.height, f.colour));
        g.insert(g.end(), data.begin(), data.end());
    }
    g.push_back(';');
    return g;
}

std::uint32_t infoFlags(ImageHandle* h)
{
    std::uint32_t flags = 0;
    EXPECT_EQ(Image_getInfo(h, nullptr, nullptr, &flags), 0u);
    return flags;
}

// Image_waitForInfo for the size, which waits with no limit: it is called
// once the size is known (or the decode failed), polled for at most
// enginetime::k_giveUp.
bool waitForSize(ImageHandle* h)
{
    const bool known = enginetime::waitUntil(
        [&] {
            ImageInfo info{};
            return (Image_getInfo(h, &info, nullptr, nullptr) == 0 && info.sizeFinal != 0) || Image_getError(h) != 0;
        },
        "the picture's size");
    return known && Image_waitForInfo(h, 1) == 0;
}

class GifAnimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/nimbo-gifanim-XXXXXX";
        root_ = mkdtemp(pattern);
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        ctx = ImageCoreLayer_createContext();
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(UiLoop_create(ctx, &loop), 0u);
        ctx->uiLoop = loop;
        ASSERT_EQ(ImageCoreLayer_start(ctx), 0u);
        ui_.start(ctx, loop);
    }
    void TearDown() override
    {
        ImageCoreLayer_stop(ctx);
        ui_.join();
        ImageCoreLayer_freeContext(ctx);
        UiLoop_destroy(loop);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::string file(const std::string& name) const { return root_ + "/" + name; }

    ImageHandle* open(const std::string& path, std::uint32_t flags, ImageInfoFn info = nullptr,
                      void* infoData = nullptr)
    {
        Url* url = nullptr;
        EXPECT_EQ(Url_fromSystemPath(path.c_str(), &url), 0u);
        ImageHandle* h = nullptr;
        EXPECT_EQ(Image_createFromUrl(ctx, url, 0, info, infoData, 0, 0, flags, &h), 0u);
        Url_destroy(url);
        return h;
    }

    // The frames of a file as the image shows them: colour and mask bytes of
    // each composed canvas in the engine's formats.
    std::vector<std::string> expectedFrames(const std::vector<std::uint8_t>& bytes)
    {
        struct Out {
            PixelAlphaRowConverter convert;
            PixelFormat format;
            std::vector<std::string> frames;
        } out{PixelFormat_rgb32AlphaRowConverter(ctx, ctx->imageManager->colourFormat, 0),
              ctx->imageManager->colourFormat, {}};
        EXPECT_NE(out.convert, nullptr);
        EXPECT_EQ(GifFile_decode(bytes.data(), bytes.size(), 0,
                                 [](void* data, const GifFrame* f) -> ErrorNumber {
                                     auto* o = static_cast<Out*>(data);
                                     const int bpp = PixelFormat_bytesPerPixel(o->format);
                                     std::string colour(std::size_t(f->screenWidth) * f->screenHeight * bpp, '\0');
                                     std::string mask(std::size_t(f->screenWidth) * f->screenHeight, '\0');
                                     for (int y = 0; y < f->screenHeight; ++y)
                                         o->convert(f->canvas + std::size_t(y) * f->screenWidth, f->screenWidth,
                                                    &colour[std::size_t(y) * f->screenWidth * bpp],
                                                    reinterpret_cast<std::uint8_t*>(&mask[std::size_t(y) * f->screenWidth]));
                                     o->frames.push_back(colour + mask);
                                     return Err_none;
                                 },
                                 &out),
                  0u);
        return out.frames;
    }

    // What a drawer sees: the colour and mask bytes of the locked bitmaps
    // (a missing mask counts as opaque).
    static std::string shown(ImageHandle* h)
    {
        GfxBitmap* colour = nullptr;
        GfxBitmap* mask = nullptr;
        ImageAccessToken* token = nullptr;
        if (Image_lockBitmaps(h, nullptr, nullptr, 0, nullptr, &colour, &mask, nullptr, &token) != 0)
            return {};
        std::string out;
        if (colour != nullptr) {
            const int bpp = PixelFormat_bytesPerPixel(colour->format);
            for (int y = 0; y < colour->height; ++y)
                out.append(reinterpret_cast<const char*>(colour->pixels) + std::size_t(y) * colour->stride,
                           std::size_t(colour->width) * bpp);
            for (int y = 0; y < colour->height; ++y) {
                if (mask != nullptr)
                    out.append(reinterpret_cast<const char*>(mask->pixels) + std::size_t(y) * mask->stride,
                               std::size_t(colour->width));
                else
                    out.append(std::size_t(colour->width), '\xFF');
            }
        }
        Image_unlockBitmaps(h, token);
        return out;
    }

    struct Shown {
        int index;     // into the expected frames
        double atMs;   // since the first frame showed
    };
    // Polls what the handle shows for ms milliseconds and lists each change
    // to one of the expected frames (states between them are skipped). With
    // enough > 0 the watch ends 400 ms after that many changes, or after 20 s
    // (slow sanitizer builds).
    static std::vector<Shown> watch(ImageHandle* h, const std::vector<std::string>& expected, int ms,
                                    std::size_t enough = 0)
    {
        std::vector<Shown> seen;
        auto begin = Clock::now();
        if (enough > 0)
            ms = 20000;
        Clock::time_point first{};
        std::string last;
        while (Clock::now() - begin < std::chrono::milliseconds(ms)) {
            if (enough > 0 && seen.size() >= enough) {
                enough = 0;
                begin = Clock::now();
                ms = 400;
            }
            const std::string now = shown(h);
            if (now != last) {
                last = now;
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    if (expected[i] != now)
                        continue;
                    if (seen.empty())
                        first = Clock::now();
                    const double at = std::chrono::duration<double, std::milli>(Clock::now() - first).count();
                    if (seen.empty() || seen.back().index != static_cast<int>(i))
                        seen.push_back({static_cast<int>(i), at});
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return seen;
    }

    // Plays an animation on engine time (stopped by the caller): the clock
    // moves to each frame's due time once the decoder has queued it. Lists
    // the frames shown (indices into the expected frames, -1 for none of
    // them) with their engine times since the first, at most frames of
    // them, checking that none shows 1 ms before its time.
    std::vector<Shown> play(ImageHandle* h, const std::vector<std::string>& expected, std::size_t frames)
    {
        const auto indexOf = [&](const std::string& now) {
            for (std::size_t i = 0; i < expected.size(); ++i) {
                if (expected[i] == now)
                    return static_cast<int>(i);
            }
            return -1;
        };
        // The first frame, once decoded whole.
        std::string now;
        if (!enginetime::waitUntil([&] { return indexOf(now = shown(h)) >= 0; }, "a whole first frame to show"))
            return {};
        std::vector<Shown> seen{{indexOf(now), 0.0}};
        long long at = 0;
        while (seen.size() < frames) {
            const long long gap = enginetime::untilNextFrame(h);
            if (gap < 0)
                break;
            if (gap > 0) {
                ui_.advance(static_cast<std::uint64_t>(gap - 1));
                EXPECT_TRUE(shown(h) == now) << "frame " << seen.size() << " came early";
                ui_.advance(1);
            } else {
                ui_.pass();
            }
            at += gap;
            now = shown(h);
            seen.push_back({indexOf(now), static_cast<double>(at)});
        }
        return seen;
    }

    static std::vector<int> indices(const std::vector<Shown>& seen)
    {
        std::vector<int> out;
        for (const Shown& s : seen)
            out.push_back(s.index);
        return out;
    }

    std::string root_;
    EngineContext* ctx = nullptr;
    UiLoop* loop = nullptr;
    enginetime::UiThread ui_;
};

// Pages that animate open their pictures with these flags.
constexpr std::uint32_t k_animate = ImageRequest_decode | (1u << 3);

// ImageMagick animations (transparency, each disposal) play every frame as
// the file composes it, in order, for the plays the loop block asks.
TEST_F(GifAnimTest, ImageMagickAnimationsPlayTheirFramesAndPlays)
{
    ui_.stopTime();
    std::string inputs;
    for (int i = 0; i < 4; ++i) {
        const std::string ppm = file("f" + std::to_string(i) + ".ppm");
        writePpm(ppm, 20 + 4 * i, 16 + 2 * i, 10 + static_cast<unsigned>(i));
        inputs += " '" + ppm + "'";
    }
    struct Case {
        const char* dispose;
        const char* loop;
        std::vector<int> order;  // the frames shown, in turn
    };
    const Case cases[] = {
        {"None", "1", {0, 1, 2, 3}},                       // no loop block: one play
        {"Background", "2", {0, 1, 2, 3, 0, 1, 2, 3}},     // count 1: two plays
        {"Previous", "2", {0, 1, 2, 3, 0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dispose);
        const std::string gif = file(std::string("a-") + c.dispose + ".gif");
        // Black is transparent, so the later frames leave holes.
        ASSERT_TRUE(run(std::string("convert -delay 12 -loop ") + c.loop + " -dispose " + c.dispose + inputs +
                        " -set page 32x24+0+0 -background none -transparent black '" + gif + "'"));
        const auto expected = expectedFrames(readBytes(gif));
        ASSERT_EQ(expected.size(), 4u);
        ImageHandle* h = open(gif, k_animate);
        ASSERT_NE(h, nullptr);
        // On engine time: every frame, no more plays than asked, each frame
        // on show for its delay (120 ms).
        const auto seen = play(h, expected, c.order.size() + 4);
        EXPECT_EQ(indices(seen), c.order);
        for (std::size_t i = 1; i < seen.size(); ++i)
            EXPECT_EQ(seen[i].atMs - seen[i - 1].atMs, 120.0) << "frame " << i;
        std::uint32_t flags = 0;
        std::int32_t lastFrame = -1;
        ASSERT_EQ(Image_getInfo(h, nullptr, &lastFrame, &flags), 0u);
        EXPECT_NE(flags & ImageInfo_frames, 0u);
        EXPECT_NE(flags & ImageInfo_loopDecoded, 0u);
        EXPECT_EQ(Image_getError(h), 0u);
        Image_release(h);
    }
}

// A delay of 0 plays at 100 ms; a frame reaching past the screen, or lying
// wholly outside it, is cut at the screen's edges.
TEST_F(GifAnimTest, ZeroDelaysAndFramesOutsideTheScreen)
{
    const auto bytes = handAnimation(6, 4,
                                     {{0, 0, 6, 4, 0, 1},
                                      {4, 2, 9, 9, 0, 2},         // across the right and bottom edges
                                      {60000, 60000, 5, 5, 0, 3},  // off the screen: nothing changes
                                      {1, 1, 2, 2, 0, 3}},
                                     -1);
    const std::string gif = file("edge.gif");
    std::ofstream(gif, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    const auto expected = expectedFrames(bytes);
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(expected[1], expected[2]);
    ui_.stopTime();
    ImageHandle* h = open(gif, k_animate);
    ASSERT_NE(h, nullptr);
    const auto seen = play(h, expected, 4);
    // Frames 1 and 2 look alike; each frame shows for 100 ms.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].index, 0);
    EXPECT_TRUE(seen[1].index == 1 || seen[1].index == 2) << seen[1].index;
    EXPECT_TRUE(seen[2].index == 1 || seen[2].index == 2) << seen[2].index;
    EXPECT_EQ(seen[3].index, 3);
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i].atMs, 100.0 * i) << "frame " << i;
    Image_release(h);
}

// Suspending stops the animation thread: the frames already queued play
// out, then the picture holds until decoding resumes. Freezing stops the
// clock for good; releasing an image with an armed clock is safe.
TEST_F(GifAnimTest, SuspendResumeAndFreeze)
{
    std::vector<HandFrame> frames;
    for (int i = 0; i < 6; ++i)
        frames.push_back({0, 0, 4, 4, 10, 1 + i % 3});
    const auto bytes = handAnimation(4, 4, frames, 0);  // loops without end
    const std::string gif = file("loop.gif");
    std::ofstream(gif, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    // Every frame differs from the one before; frames 0, 3 look alike, and so on.
    const auto expected = expectedFrames(bytes);
    ImageHandle* h = open(gif, k_animate);
    ASSERT_NE(h, nullptr);
    const auto before = watch(h, expected, 0, 5);
    EXPECT_GE(before.size(), 5u);
    ImageManager_suspendDecoding(ctx);
    // At most the pool's frames (3) are queued when the walk stops.
    (void)watch(h, expected, 500);
    const auto held = watch(h, expected, 400);
    EXPECT_LE(held.size(), 1u);
    ImageManager_resumeDecoding(ctx);
    const auto after = watch(h, expected, 0, 4);
    EXPECT_GE(after.size(), 4u);
    // Frozen: the clock stops, no frame goes on show any more.
    ASSERT_EQ(Image_freeze(h), 0u);
    (void)watch(h, expected, 150);
    const auto frozen = watch(h, expected, 400);
    EXPECT_LE(frozen.size(), 1u);
    EXPECT_NE(shown(h), "");
    Image_release(h);

    // Released while frames are due: the clock's timer goes with it.
    ImageHandle* again = open(gif, k_animate);
    ASSERT_NE(again, nullptr);
    (void)watch(again, expected, 250);
    Image_release(again);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

// The first frame fills progressively: an interlaced picture's first rows
// stand for the rows below them (the first notice covers 8 rows), a plain
// one reports the single row written.
struct FirstNotice {
    std::atomic<bool> ready{false};
    std::mutex lock;
    std::vector<std::array<int, 4>> rects;
};

ErrorNumber gateInfo(void* data, int query, void*, std::uint32_t* size)
{
    auto* n = static_cast<FirstNotice*>(data);
    if (query == 3) {  // asked as the size is reported: wait for the observer
        for (int i = 0; i < 2000 && !n->ready; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (size != nullptr)
        *size = 0;
    return Err_none;
}

void recordRect(void* data, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h)
{
    auto* n = static_cast<FirstNotice*>(data);
    std::lock_guard<std::mutex> guard(n->lock);
    n->rects.push_back({x, y, w, h});
}

TEST_F(GifAnimTest, InterlacedFirstFrameFillsProgressively)
{
    writePpm(file("p.ppm"), 40, 33, 5);
    for (bool interlaced : {true, false}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "plain");
        const std::string gif = file(interlaced ? "i.gif" : "s.gif");
        ASSERT_TRUE(run(std::string("convert '") + file("p.ppm") + "'" + (interlaced ? " -interlace GIF" : "") +
                        " '" + gif + "'"));
        FirstNotice notice;
        ImageHandle* h = open(gif, ImageRequest_decode, gateInfo, &notice);
        ASSERT_NE(h, nullptr);
        Image_setObserver(h, recordRect, nullptr, nullptr, &notice);
        notice.ready = true;
        ASSERT_TRUE(waitForSize(h));
        ASSERT_TRUE(enginetime::waitUntil([&] { return (infoFlags(h) & ImageInfo_complete) != 0; },
                                          "the picture to be decoded whole"));
        Image_setObserver(h, nullptr, nullptr, nullptr, nullptr);
        {
            std::lock_guard<std::mutex> guard(notice.lock);
            ASSERT_GE(notice.rects.size(), 2u);
            // The replay of the set-up, then the first rows decoded.
            EXPECT_EQ(notice.rects[1], (std::array<int, 4>{0, 0, 40, interlaced ? 8 : 1}));
        }
        Image_release(h);
    }
}

// Transparent pixels of an interlaced first frame show through once every
// pass is in: the rows copied down for the coarse picture do not stay under
// them, so the finished image equals the plain file's.
TEST_F(GifAnimTest, InterlacedTransparentFirstFrameEndsAsThePlainOne)
{
    writePpm(file("t.ppm"), 40, 33, 3);
    std::ifstream ppm(file("t.ppm"), std::ios::binary);
    std::string header;
    std::getline(ppm, header);
    std::getline(ppm, header);
    std::getline(ppm, header);
    unsigned char rgb[3] = {};
    ppm.read(reinterpret_cast<char*>(rgb), 3);
    char transparent[8];
    std::snprintf(transparent, sizeof transparent, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    std::vector<std::string> images;
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "plain");
        const std::string gif = file(interlaced ? "ti.gif" : "tp.gif");
        ASSERT_TRUE(run("convert '" + file("t.ppm") + "' -transparent '" + transparent + "'" +
                        (interlaced ? " -interlace GIF" : "") + " '" + gif + "'"));
        ImageHandle* h = open(gif, ImageRequest_decode);
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(waitForSize(h));
        ASSERT_TRUE(enginetime::waitUntil([&] { return (infoFlags(h) & ImageInfo_complete) != 0; },
                                          "the picture to be decoded whole"));
        images.push_back(shown(h));
        Image_release(h);
    }
    ASSERT_FALSE(images[0].empty());
    const std::string mask = images[0].substr(images[0].size() - 40 * 33);
    EXPECT_NE(mask.find('\0'), std::string::npos);  // some pixels are transparent
    EXPECT_EQ(images[1], images[0]);
}

// A 200-frame animation runs in a pool of three frame buffers.
TEST_F(GifAnimTest, LongAnimationsKeepThreeFrameBuffers)
{
    std::vector<HandFrame> frames;
    for (int i = 0; i < 200; ++i)
        frames.push_back({i % 20, 0, 20, 20, 10, 1 + i % 3});
    const auto bytes = handAnimation(40, 20, frames, -1);
    const std::string gif = file("long.gif");
    std::ofstream(gif, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    const auto expected = expectedFrames(bytes);
    ASSERT_EQ(expected.size(), 200u);
    ui_.stopTime();
    ImageHandle* h = open(gif, k_animate);
    ASSERT_NE(h, nullptr);
    const auto seen = play(h, expected, 4);
    ASSERT_EQ(seen.size(), 4u);
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i].index, static_cast<int>(i));
    {
        ImageObject* image = h->image;
        PalLockGuard guard(&image->lock);
        EXPECT_EQ(image->frameCount, 3);
        EXPECT_EQ(image->state.load(), ImageState_animating);
    }
    Image_release(h);
}

}  // namespace
