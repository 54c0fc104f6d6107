// The image manager with a started engine: sharing, decode threads and their
// restart, observers, the cache budget and pins, the decoder registry, the
// sink's subsampling and throttling, and WBMP files made by netpbm.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <array>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folders.h"
#include "engine/engine.h"
#include "engine/document/deferred.h"
#include "engine/document/document.h"
#include "engine/document/node.h"
#include "graphics/bitmap.h"
#include "image/image_decoder.h"
#include "image/image_internal.h"
#include "image/image_manager.h"
#include "image/wbmp.h"
#include "net/url.h"
#include "platform/heap.h"
#include "platform/lock_rank.h"
#include "platform/rwlock.h"
#include "platform/pal_thread_hooks.h"
#include "platform/ui_loop.h"
#include "runtime/event.h"
#include "runtime/lru_store.h"

namespace {

// Fresh settings and device folders for one engine.
class TempRoot : public TempFolders {
public:
    TempRoot() : TempFolders("image", nullptr) {}
    std::string file(const std::string& name) const { return path(name); }
};

// A PBM picture (1 = black) and its WBMP made by netpbm's pbmtowbmp.
struct Picture {
    int width;
    int height;
    std::vector<std::uint8_t> black;  // one byte per pixel
};

Picture randomPicture(int width, int height, unsigned seed)
{
    Picture p{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height)};
    std::mt19937 rng(seed);
    for (auto& b : p.black)
        b = static_cast<std::uint8_t>(rng() & 1u);
    return p;
}

bool writeWbmp(const Picture& p, const std::string& path)
{
    const std::string pbm = path + ".pbm";
    {
        std::ofstream out(pbm);
        out << "P1\n" << p.width << " " << p.height << "\n";
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x)
                out << (p.black[static_cast<std::size_t>(y) * p.width + x] ? "1 " : "0 ");
            out << "\n";
        }
    }
    const std::string command = "pbmtowbmp '" + pbm + "' > '" + path + "' 2>/dev/null";
    return std::system(command.c_str()) == 0 && std::filesystem::file_size(path) > 0;
}

std::vector<std::uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Url* fileUrl(const std::string& path)
{
    Url* url = nullptr;
    EXPECT_EQ(Url_fromSystemPath(path.c_str(), &url), 0u);
    return url;
}

std::uint32_t infoFlags(ImageHandle* h)
{
    std::uint32_t flags = 0;
    EXPECT_EQ(Image_getInfo(h, nullptr, nullptr, &flags), 0u);
    return flags;
}

// Complete, and the decode thread done with its bookkeeping (pins given
// back, pixels accounted).
bool waitComplete(ImageHandle* h)
{
    ImageManager* m = h->ctx->imageManager;
    for (int i = 0; i < 10000; ++i) {
        if ((infoFlags(h) & ImageInfo_complete) != 0) {
            PalLockGuard guard(&m->lock);
            if (h->image->threadIndex < 0)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A decoder of "SLOW" files that only reports progress until it is asked to
// stop: it keeps a decode thread busy for as long as a test wants.
std::atomic<int> g_slowRunning{0};
std::atomic<int> g_slowStopped{0};

ImageDecoder* slowDecoder()
{
    auto* d = static_cast<ImageDecoder*>(Heap_calloc(1, sizeof(ImageDecoder)));
    d->sniff = [](int* score, ImageInfoFn, void*, const std::uint8_t* bytes, std::size_t count,
                  std::uint32_t flags) -> ErrorNumber {
        *score = (flags & ImageRequest_decode) != 0 && count >= 4 && std::memcmp(bytes, "SLOW", 4) == 0 ? 100 : 0;
        return 0;
    };
    d->decode = [](EngineContext*, void*, Stream*, ImageObject* image, const ImageDecodeBlock*) -> ErrorNumber {
        g_slowRunning++;
        ErrorNumber err = 0;
        while ((err = ImageDecodeSink_updated(image, 0, 0, 1, 1)) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        g_slowStopped++;
        return err;
    };
    d->formatId = []() -> std::int32_t { return 901; };
    return d;
}

class ImageManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx = Engine_createContext();
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(UiLoop_create(ctx, &loop), 0u);
        EngineStart start{loop, nullptr, nullptr, nullptr, nullptr, ImageDecoders_registerBuiltIn};
        ASSERT_EQ(Engine_start(ctx, &start), 0u);
    }
    void TearDown() override
    {
        PalThread_setCreateHook(nullptr);
        Engine_destroy(ctx);
        Engine_freeContext(ctx);
        UiLoop_destroy(loop);
    }

    ImageHandle* open(const std::string& path, std::uint32_t flags = ImageRequest_decode)
    {
        Url* url = fileUrl(path);
        ImageHandle* h = nullptr;
        EXPECT_EQ(Image_createFromUrl(ctx, url, 0, nullptr, nullptr, 0, 0, flags, &h), 0u);
        Url_destroy(url);
        return h;
    }

    TempRoot root;
    EngineContext* ctx = nullptr;
    UiLoop* loop = nullptr;
};

// ---- WBMP ----

TEST(WbmpHeader, ParsesTheCasesOfTheFormat)
{
    struct Case {
        std::vector<std::uint8_t> bytes;
        bool valid;
        int width, height, length;
    } cases[] = {
        {{0x00, 0x00, 0x81, 0x00, 0x40}, true, 128, 64, 5},
        {{0x00, 0x00, 0x88, 0x01, 0x10}, false, 1, 1, 0},     // 1025 wide: above 1024
        {{0x00, 0x00, 0x88, 0x00, 0x10}, true, 1024, 16, 5},  // the largest side
        {{0x00, 0x00, 0x0A}, false, 1, 1, 0},                 // 3 bytes are never enough
        {{0x01, 0x00, 0x0A, 0x03}, false, 1, 1, 0},           // type 1
        {{0x00, 0x00, 0x81, 0x81, 0x01, 0x01}, false, 1, 1, 0},  // a third byte
        {{0x00, 0x00, 0x0A, 0x83}, false, 1, 1, 0},           // runs past the bytes
        {{0x00, 0x00, 0x0A, 0x03, 0xFF}, true, 10, 3, 4},
    };
    for (const Case& c : cases) {
        const WbmpHeader h = WbmpHeader_parse(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(h.valid, c.valid) << c.bytes.size();
        if (c.valid) {
            EXPECT_EQ(h.width, c.width);
            EXPECT_EQ(h.height, c.height);
            EXPECT_EQ(h.length, c.length);
        }
    }
}

TEST_F(ImageManagerTest, WbmpFilesMadeByNetpbmDecodeExactly)
{
    for (auto [w, h] : {std::pair{10, 3}, std::pair{1, 1}, std::pair{13, 17}, std::pair{64, 8}, std::pair{333, 47}}) {
        const Picture p = randomPicture(w, h, static_cast<unsigned>(w * 31 + h));
        const std::string path = root.file("p" + std::to_string(w) + "x" + std::to_string(h) + ".wbmp");
        ASSERT_TRUE(writeWbmp(p, path));
        ImageHandle* handle = open(path);
        ASSERT_NE(handle, nullptr);
        ASSERT_TRUE(waitComplete(handle));
        ImageInfo info{};
        std::uint32_t flags = 0;
        ASSERT_EQ(Image_getInfo(handle, &info, nullptr, &flags), 0u);
        EXPECT_EQ(info.width, w);
        EXPECT_EQ(info.height, h);
        EXPECT_EQ(info.resolution, 72);
        EXPECT_EQ(flags & ImageInfo_hasMask, 0u);
        EXPECT_EQ(Image_getError(handle), 0u);
        GfxBitmap* colour = nullptr;
        GfxBitmap* mask = nullptr;
        ImageAccessToken* token = nullptr;
        ASSERT_EQ(Image_lockBitmaps(handle, nullptr, nullptr, 0, nullptr, &colour, &mask, nullptr, &token), 0u);
        ASSERT_NE(colour, nullptr);
        EXPECT_EQ(mask, nullptr);  // opaque
        ASSERT_EQ(colour->width, w);
        ASSERT_EQ(colour->height, h);
        ASSERT_EQ(colour->format, static_cast<std::uint32_t>(PixelFormat_rgb565));
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint16_t v;
                std::memcpy(&v, colour->pixels + static_cast<std::size_t>(y) * colour->stride + 2 * x, 2);
                const std::uint16_t want = p.black[static_cast<std::size_t>(y) * w + x] ? 0x0000 : 0xFFFF;
                wrong += v != want;
            }
        EXPECT_EQ(wrong, 0) << w << "x" << h;
        Image_unlockBitmaps(handle, token);
        Image_release(handle);
    }
}

TEST_F(ImageManagerTest, CutWbmpFailsWithNothingDrawnAndNothingHeld)
{
    const Picture p = randomPicture(40, 30, 7);
    const std::string whole = root.file("whole.wbmp");
    ASSERT_TRUE(writeWbmp(p, whole));
    std::vector<std::uint8_t> bytes = readBytes(whole);
    // Cut after the header (4 bytes) and 12 of the 30 rows, mid-row.
    bytes.resize(4 + 12 * 5 + 2);
    const std::string cut = root.file("cut.wbmp");
    writeBytes(cut, bytes);
    ImageHandle* handle = open(cut);
    ASSERT_TRUE(waitComplete(handle));
    EXPECT_EQ(Image_getError(handle), Err_wbmpTruncated);
    EXPECT_EQ(Image_isUsable(handle), 0);
    ImageInfo info{};
    ASSERT_EQ(Image_getInfo(handle, &info, nullptr, nullptr), 0u);
    EXPECT_EQ(info.width, 40);  // the header was read
    GfxBitmap* colour = nullptr;
    ImageAccessToken* token = nullptr;
    ASSERT_EQ(Image_lockBitmaps(handle, nullptr, nullptr, 0, nullptr, &colour, nullptr, nullptr, &token), 0u);
    EXPECT_EQ(colour, nullptr);
    Image_unlockBitmaps(handle, token);
    // The failed run gave its pins back and left nothing in the cache.
    ImageObject* image = handle->image;
    EXPECT_EQ(image->pinDepth, 0u);
    EXPECT_EQ(LruStore_usedBytes(ctx), 0u);
    Image_release(handle);

    // A header that announces the largest size over two bytes of data.
    writeBytes(root.file("tiny.wbmp"), {0x00, 0x00, 0x88, 0x00, 0x88, 0x00, 0xFF, 0xFF});
    handle = open(root.file("tiny.wbmp"));
    ASSERT_TRUE(waitComplete(handle));
    EXPECT_EQ(Image_getError(handle), Err_wbmpTruncated);
    Image_release(handle);
}

TEST_F(ImageManagerTest, FailuresChooseTheirReason)
{
    writeBytes(root.file("text.wbmp"), {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
    ImageHandle* unsupported = open(root.file("text.wbmp"));
    ImageHandle* missing = open(root.file("absent.wbmp"));
    ImageHandle* notWanted = open(root.file("text.wbmp"), 0);  // no decoder scores without bit 2
    for (ImageHandle* h : {unsupported, missing, notWanted})
        ASSERT_TRUE(waitComplete(h));
    EXPECT_EQ(Image_getError(unsupported), Err_imageNoDecoder);
    EXPECT_EQ(unsupported->image->reason, 3);
    EXPECT_NE(Image_getError(missing), 0u);
    EXPECT_EQ(missing->image->reason, 2);
    EXPECT_EQ(Image_getError(notWanted), Err_imageNoDecoder);
    for (ImageHandle* h : {unsupported, missing, notWanted})
        Image_release(h);
}

ErrorNumber answerNothing(void*, int, void*, std::uint32_t* size)
{
    if (size != nullptr)
        *size = 0;
    return Err_none;
}

// What a client learns of an image's source once its size is known: the
// decoder's format (1 for an image that failed, before or after a decoder
// was chosen), whether it was opened with an info function, and no reader,
// as no image keeps its source bytes.
TEST_F(ImageManagerTest, TheSourceStreamQueryWaitsForTheSizeAndNamesTheFormat)
{
    const std::string picture = root.file("picture.wbmp");
    ASSERT_TRUE(writeWbmp(randomPicture(7, 3, 11), picture));
    writeBytes(root.file("text.wbmp"), {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
    writeBytes(root.file("cut.wbmp"), {0x00, 0x00, 0x88, 0x00, 0x88, 0x00, 0xFF, 0xFF});
    Url* url = fileUrl(picture);
    ImageHandle* withInfo = nullptr;
    ASSERT_EQ(Image_createFromUrl(ctx, url, 0, answerNothing, nullptr, 0, 0, ImageRequest_decode, &withInfo), 0u);
    Url_destroy(url);
    struct Case {
        ImageHandle* handle;
        std::int32_t format;
        int hasInfo;
    } const cases[] = {
        {open(picture), ImageFormat_wbmp, 0},
        {withInfo, 0, 1},  // the PDF sample decoder claims it: any format
        {open(picture, ImageRequest_decode | ImageRequest_synchronous), ImageFormat_wbmp, 0},
        {open(root.file("text.wbmp")), 1, 0},    // no decoder takes it
        {open(root.file("absent.wbmp")), 1, 0},  // the source cannot be opened
        {open(root.file("cut.wbmp")), 1, 0},     // the decoder chosen fails
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        ASSERT_NE(c.handle, nullptr);
        // A failing image is let finish its decode run.
        if (c.format != ImageFormat_wbmp) {
            ASSERT_TRUE(waitComplete(c.handle));
        }
        Stream* stream = reinterpret_cast<Stream*>(&answerNothing);  // not a stream: must be cleared
        std::int32_t format = -5;
        int hasInfo = -5;
        EXPECT_EQ(Image_getSourceStream(c.handle, &stream, &format, &hasInfo), 0u);
        EXPECT_EQ(stream, nullptr);
        if (c.format != 0) {
            EXPECT_EQ(format, c.format);
        }
        EXPECT_EQ(hasInfo, c.hasInfo);
        ImageInfo info{};
        EXPECT_EQ(Image_getInfo(c.handle, &info, nullptr, nullptr), 0u);
        if (c.format == ImageFormat_wbmp) {
            EXPECT_EQ(info.width, 7);  // the wait ended with the size final
        }
        Image_release(c.handle);
    }
    EXPECT_EQ(Image_getSourceStream(nullptr, nullptr, nullptr, nullptr), Err_imageNoImage);
}

// ---- Sharing, threads, observers ----

// The decode threads start with the first image queued for them: a started
// engine (its placeholders decoded in place) and a synchronous open have
// none; the first queued image starts every one and decodes.
TEST_F(ImageManagerTest, DecodeThreadsStartWithTheFirstQueuedImage)
{
    ImageManager* m = ctx->imageManager;
    ASSERT_EQ(m->threadCount, ImageManager_threadCount);
    auto started = [&] {
        int n = 0;
        for (PalThread* t : m->threads)
            n += t != nullptr ? 1 : 0;
        return n;
    };
    EXPECT_EQ(started(), 0);
    const std::string path = root.file("lazy.wbmp");
    ASSERT_TRUE(writeWbmp(randomPicture(9, 4, 5), path));
    ImageHandle* now = open(path, ImageRequest_decode | ImageRequest_synchronous);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(started(), 0);
    ImageHandle* queued = open(path, ImageRequest_decode | ImageRequest_noShare);
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(started(), ImageManager_threadCount);
    ASSERT_TRUE(waitComplete(queued));
    EXPECT_EQ(Image_getError(queued), 0u);
    Image_release(queued);
    Image_release(now);
}

TEST_F(ImageManagerTest, TwoOpensShareOneDecode)
{
    const std::string path = root.file("shared.wbmp");
    ASSERT_TRUE(writeWbmp(randomPicture(20, 20, 3), path));
    ImageHandle* a = open(path);
    ImageHandle* b = open(path);
    ImageHandle* c = open(path, ImageRequest_decode | ImageRequest_noShare);
    ASSERT_TRUE(waitComplete(a) && waitComplete(b) && waitComplete(c));
    EXPECT_EQ(a->image, b->image);
    EXPECT_NE(a->image, c->image);
    GfxBitmap* ca = nullptr;
    GfxBitmap* cb = nullptr;
    ImageAccessToken* token = nullptr;
    ASSERT_EQ(Image_lockBitmaps(a, nullptr, nullptr, 0, nullptr, &ca, nullptr, nullptr, &token), 0u);
    Image_unlockBitmaps(a, token);
    ASSERT_EQ(Image_lockBitmaps(b, nullptr, nullptr, 0, nullptr, &cb, nullptr, nullptr, &token), 0u);
    Image_unlockBitmaps(b, token);
    EXPECT_EQ(ca, cb);  // one decoded bitmap
    // Releasing one handle keeps the image for the other.
    Image_release(a);
    EXPECT_EQ(infoFlags(b) & ImageInfo_complete, ImageInfo_complete);
    // An image that failed for lack of memory is not shared: the next open
    // decodes the picture afresh.
    {
        PalLockGuard guard(&b->image->lock);
        b->image->state = ImageState_failed;
        b->image->error = Err_outOfMemory;
    }
    ImageHandle* d = open(path);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->image, b->image);
    ASSERT_TRUE(waitComplete(d));
    EXPECT_EQ(Image_getError(d), 0u);
    Image_release(d);
    Image_release(b);
    Image_release(c);
}

TEST_F(ImageManagerTest, ReleaseMidDecodeReplacesTheThread)
{
    ASSERT_EQ(ImageDecoder_register(ctx, slowDecoder()), 0u);
    writeBytes(root.file("slow.img"), {'S', 'L', 'O', 'W', 0, 0, 0, 0, 0, 0, 0, 0, 0});
    g_slowRunning = 0;
    g_slowStopped = 0;
    ImageHandle* slow = open(root.file("slow.img"));
    for (int i = 0; i < 5000 && g_slowRunning == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(g_slowRunning.load(), 1);
    ImageManager* m = ctx->imageManager;
    const int slot = slow->image->threadIndex;
    ASSERT_GE(slot, 0);
    PalThread* before = m->threads[slot];
    Image_release(slow);
    // The old thread ended its run (46) before the release returned.
    EXPECT_EQ(g_slowStopped.load(), 1);
    {
        PalLockGuard guard(&m->lock);
        EXPECT_NE(m->threads[slot], nullptr);
        EXPECT_NE(m->threads[slot], before);
    }
    // The four threads still decode.
    std::vector<ImageHandle*> handles;
    for (int i = 0; i < 6; ++i) {
        const std::string path = root.file("after" + std::to_string(i) + ".wbmp");
        ASSERT_TRUE(writeWbmp(randomPicture(8 + i, 8, static_cast<unsigned>(i)), path));
        handles.push_back(open(path));
    }
    for (ImageHandle* h : handles) {
        EXPECT_TRUE(waitComplete(h));
        EXPECT_EQ(Image_getError(h), 0u);
        Image_release(h);
    }
}

// Decode threads lost to restarts that cannot start a thread (a system out
// of threads): each slot stays empty, and once none is left the image still
// queued and every new one fail at once with Err_threadCreate instead of
// waiting for a thread that never comes.
TEST_F(ImageManagerTest, ImagesFailWhenTheirDecodeThreadsCannotBeStartedAgain)
{
    ASSERT_EQ(ImageDecoder_register(ctx, slowDecoder()), 0u);
    g_slowRunning = 0;
    g_slowStopped = 0;
    std::vector<ImageHandle*> slow;
    for (int i = 0; i < ImageManager_threadCount; ++i) {
        const std::string path = root.file("slow" + std::to_string(i) + ".img");
        writeBytes(path, {'S', 'L', 'O', 'W', 0, 0, 0, 0, 0, 0, 0, 0, 0});
        slow.push_back(open(path));
    }
    for (int i = 0; i < 5000 && g_slowRunning < ImageManager_threadCount; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(g_slowRunning.load(), ImageManager_threadCount);
    const std::string wbmp = root.file("queued.wbmp");
    ASSERT_TRUE(writeWbmp(randomPicture(8, 8, 1), wbmp));
    ImageHandle* queued = open(wbmp);
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(queued->image->state.load(), ImageState_queuedLocal);

    PalThread_setCreateHook([](const char* name) { return std::strcmp(name, "imageJob") == 0 ? 1 : 0; });
    ImageManager* m = ctx->imageManager;
    for (std::size_t i = 0; i < slow.size(); ++i) {
        int slot = -1;
        {
            PalLockGuard guard(&m->lock);
            slot = slow[i]->image->threadIndex;
        }
        ASSERT_GE(slot, 0);
        Image_release(slow[i]);
        PalLockGuard guard(&m->lock);
        EXPECT_EQ(m->threads[slot], nullptr);
        const bool last = i + 1 == slow.size();
        EXPECT_EQ(queued->image->state.load(), last ? ImageState_failed : ImageState_queuedLocal) << i;
    }
    EXPECT_EQ(g_slowStopped.load(), ImageManager_threadCount);
    EXPECT_EQ(Image_getError(queued), ErrorNumber{Err_threadCreate});
    ImageHandle* later = open(root.file("slow0.img"));
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->image->state.load(), ImageState_failed);
    EXPECT_EQ(Image_getError(later), ErrorNumber{Err_threadCreate});
    PalThread_setCreateHook(nullptr);
    Image_release(later);
    Image_release(queued);
}

// Notices come from the decode threads as well as from the replay on the
// test's thread: the lists are kept under a lock.
struct Seen {
    std::mutex lock;
    std::vector<std::array<std::int32_t, 3>> sizes;
    std::vector<std::array<std::int32_t, 4>> rects;
};

void seenSize(void* data, std::int32_t w, std::int32_t h, std::int32_t res)
{
    auto* seen = static_cast<Seen*>(data);
    std::lock_guard<std::mutex> guard(seen->lock);
    seen->sizes.push_back({w, h, res});
}

void seenRect(void* data, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h)
{
    auto* seen = static_cast<Seen*>(data);
    std::lock_guard<std::mutex> guard(seen->lock);
    seen->rects.push_back({x, y, w, h});
}

TEST_F(ImageManagerTest, ObserversHearTheStateReplayed)
{
    ASSERT_EQ(ImageDecoder_register(ctx, slowDecoder()), 0u);
    writeBytes(root.file("slow.img"), {'S', 'L', 'O', 'W', 0, 0, 0, 0, 0, 0, 0, 0, 0});
    g_slowRunning = 0;
    // Not decoded yet: the size of creation (30 x 30 at 72, or the hints).
    ImageHandle* slow = open(root.file("slow.img"));
    Seen early;
    Image_setObserver(slow, seenRect, seenSize, nullptr, &early);
    Image_unlinkHandle(slow);  // no more notices to this test's record
    {
        // The replay comes first; the slow decode may already have told
        // of its one-pixel rows after it.
        std::lock_guard<std::mutex> guard(early.lock);
        ASSERT_EQ(early.sizes.size(), 1u);
        EXPECT_EQ(early.sizes[0], (std::array<std::int32_t, 3>{30, 30, 72}));
        ASSERT_GE(early.rects.size(), 1u);
        EXPECT_EQ(early.rects[0], (std::array<std::int32_t, 4>{0, 0, 30, 30}));
        for (std::size_t i = 1; i < early.rects.size(); ++i)
            EXPECT_EQ(early.rects[i], (std::array<std::int32_t, 4>{0, 0, 1, 1}));
    }
    Image_release(slow);

    const std::string path = root.file("obs.wbmp");
    ASSERT_TRUE(writeWbmp(randomPicture(25, 9, 5), path));
    ImageHandle* h = open(path);
    ASSERT_TRUE(waitComplete(h));
    ImageHandle* clone = nullptr;
    ASSERT_EQ(Image_cloneHandle(ctx, h, &clone), 0u);
    Seen late;
    Image_setObserver(clone, seenRect, seenSize, nullptr, &late);
    ASSERT_EQ(late.sizes.size(), 1u);
    EXPECT_EQ(late.sizes[0], (std::array<std::int32_t, 3>{25, 9, 72}));
    EXPECT_EQ(late.rects.at(0), (std::array<std::int32_t, 4>{0, 0, 25, 9}));
    Image_release(clone);
    Image_release(h);
}

// ---- Observers and the locks around them ----

// A notice as the decode thread gives one: the whole picture changed, told
// under the image's notice lock.
void noticeWhole(ImageObject* image)
{
    PalLockGuard noticeGuard(&image->noticeLock);
    ImageObject_notifyRect(image, Rect{0, 0, image->fullWidth, image->fullHeight});
}

// Events of a test made and deleted with it.
struct Events {
    explicit Events(EngineContext* ctx, int count) : events(static_cast<std::size_t>(count))
    {
        for (PalSyncObject& e : events)
            EXPECT_EQ(PalSync_create(ctx, &e, 0, 1), 0u);
    }
    ~Events()
    {
        for (PalSyncObject& e : events)
            PalSync_destroy(&e);
    }
    PalSyncObject& operator[](int i) { return events[static_cast<std::size_t>(i)]; }
    std::vector<PalSyncObject> events;
};

// The bound on every wait of these tests: only reached when the code under
// test blocks where it must not.
constexpr int k_stuckMs = 10000;

// An observer that tells it runs, then waits (bounded) to be let go.
struct BlockingObserver {
    PalSyncObject* entered;
    PalSyncObject* go;
    std::atomic<bool> running{false};
    std::atomic<ErrorNumber> waited{0};
};

void blockingRect(void* data, std::int32_t, std::int32_t, std::int32_t, std::int32_t)
{
    auto* o = static_cast<BlockingObserver*>(data);
    o->running = true;
    PalSync_signal(o->entered);
    o->waited = PalSync_timedWaitOrStop(o->go, k_stuckMs);
    o->running = false;
}

// While an observer of a picture runs (and waits, say for its document's
// lock), other handles of the picture are cloned, read and released: none
// of them waits for the observer.
TEST_F(ImageManagerTest, HandlesAreClonedAndReleasedWhileAnObserverRuns)
{
    const std::string path = root.file("busy.wbmp");
    ASSERT_TRUE(writeWbmp(randomPicture(12, 5, 3), path));
    ImageHandle* h = open(path);
    ASSERT_TRUE(waitComplete(h));
    ImageHandle* other = nullptr;
    ASSERT_EQ(Image_cloneHandle(ctx, h, &other), 0u);
    Events ev(ctx, 2);
    BlockingObserver observer{&ev[0], &ev[1]};
    Image_setObserver(h, nullptr, nullptr, nullptr, nullptr);
    {
        // Set without its replay blocking: the replay is not what is tested.
        ImageObserverGuard guard(h->image);
        h->rectObserver = blockingRect;
        h->observerData = &observer;
    }
    std::thread decoder([&] { noticeWhole(h->image); });
    ASSERT_EQ(PalSync_timedWaitOrStop(&ev[0], k_stuckMs), 0u);
    ImageHandle* clone = nullptr;
    EXPECT_EQ(Image_cloneHandle(ctx, h, &clone), 0u);
    EXPECT_NE(infoFlags(clone) & ImageInfo_complete, 0u);
    Image_unlinkHandle(other);
    Image_release(other);
    Image_release(clone);
    EXPECT_TRUE(observer.running) << "the clone and the releases waited for the observer";
    PalSync_signal(&ev[1]);
    decoder.join();
    EXPECT_EQ(observer.waited.load(), 0u) << "the observer was held until its wait gave up";
    Image_release(h);
}

// The deadlock of three threads: a decode thread's observer asks for the
// document's read lock, a layout pass that holds that read lock clones a
// handle of the same picture, and a writer queued for the document keeps
// new readers out. Each step is ordered by events; the writer can be told
// to stop, so the test ends (and fails) if the three do block each other.
struct ThreeThreads {
    RwLock document;
    ImageHandle* handle;
    ImageHandle* clone = nullptr;
    PalSyncObject* readerIn;
    PalSyncObject* observerIn;
    PalSyncObject* cloned;
    std::atomic<ErrorNumber> writeResult{0};
    std::atomic<bool> observerRead{false};
};

void readingObserver(void* data, std::int32_t, std::int32_t, std::int32_t, std::int32_t)
{
    auto* t = static_cast<ThreeThreads*>(data);
    PalSync_signal(t->observerIn);
    RwLock_readLock(&t->document);  // as repaintNode's page-list look-up
    t->observerRead = true;
    RwLock_readUnlock(&t->document);
}

void queuedWriter(void* data)
{
    auto* t = static_cast<ThreeThreads*>(data);
    const ErrorNumber err = RwLock_writeLock(&t->document);
    t->writeResult = err;
    if (err == Err_none)
        RwLock_writeUnlock(&t->document);
}

int writersWaiting(RwLock* lock)
{
    PalLockGuard guard(&lock->section);
    return lock->writersWaiting;
}

TEST_F(ImageManagerTest, AnObserverWaitingForItsDocumentDoesNotHoldUpAReaderCloningAHandle)
{
    const std::string path = root.file("three.wbmp");
    ASSERT_TRUE(writeWbmp(randomPicture(9, 4, 8), path));
    ThreeThreads t{};
    t.handle = open(path);
    ASSERT_TRUE(waitComplete(t.handle));
    ASSERT_EQ(RwLock_init(ctx, &t.document), 0u);
    Events ev(ctx, 3);
    t.readerIn = &ev[0];
    t.observerIn = &ev[1];
    t.cloned = &ev[2];
    {
        ImageObserverGuard guard(t.handle->image);
        t.handle->rectObserver = readingObserver;
        t.handle->observerData = &t;
    }
    // The layout pass: in as a reader, then (once the observer runs) the
    // clone of its background picture's handle.
    std::thread layout([&] {
        RwLock_readLock(&t.document);
        PalSync_signal(t.readerIn);
        if (PalSync_timedWaitOrStop(t.observerIn, k_stuckMs) == Err_none &&
            Image_cloneHandle(ctx, t.handle, &t.clone) == Err_none)
            PalSync_signal(t.cloned);
        RwLock_readUnlock(&t.document);
    });
    ASSERT_EQ(PalSync_timedWaitOrStop(t.readerIn, k_stuckMs), 0u);
    PalThread* writer = nullptr;
    ASSERT_EQ(PalThread_create(ctx, &writer, 1, queuedWriter, &t, "writer"), 0u);
    while (writersWaiting(&t.document) == 0)
        std::this_thread::yield();
    // The decode thread's notice, now that new readers are held off.
    std::thread decoder([&] { noticeWhole(t.handle->image); });
    const ErrorNumber clonedInTime = PalSync_timedWaitOrStop(t.cloned, k_stuckMs);
    if (clonedInTime != Err_none)
        (void)PalThread_stop(writer);  // the three are stuck: the writer gives way
    layout.join();
    decoder.join();
    EXPECT_EQ(PalThread_join(writer), 0u);  // gives up the creator's reference
    EXPECT_EQ(clonedInTime, 0u) << "the reader's clone waited for the observer, which waited for the writer";
    EXPECT_EQ(t.writeResult.load(), 0u);
    EXPECT_TRUE(t.observerRead);
    Image_release(t.clone);
    Image_release(t.handle);
    RwLock_destroy(&t.document);
}

// What an observer takes is checked against the ranks: a document's lock
// taken while the picture's handle-list lock is held is reported, and an
// observer that takes its document's lock during a notice is not.
std::vector<std::pair<LockRank, LockRank>> g_rankBreaks;
char g_treeLock, g_document;

void treeTakingRect(void*, std::int32_t, std::int32_t, std::int32_t, std::int32_t)
{
    LockRank_enter(&g_treeLock, LockRank_tree, &g_document);
    LockRank_leave(&g_treeLock);
}

TEST_F(ImageManagerTest, ObserversRunOutsideTheRankOfTheHandleList)
{
    if (!LockRank_checked())
        GTEST_SKIP() << "release builds do not check the lock order";
    const std::string path = root.file("ranked.wbmp");
    ASSERT_TRUE(writeWbmp(randomPicture(6, 6, 2), path));
    ImageHandle* h = open(path);
    ASSERT_TRUE(waitComplete(h));
    g_rankBreaks.clear();
    LockRankHandler previous =
        LockRank_setHandler([](LockRank held, LockRank taken) { g_rankBreaks.emplace_back(held, taken); });
    {
        ImageObserverGuard guard(h->image);
        treeTakingRect(nullptr, 0, 0, 0, 0);
    }
    const std::vector<std::pair<LockRank, LockRank>> underList{{LockRank_imageObservers, LockRank_tree}};
    EXPECT_EQ(g_rankBreaks, underList);
    g_rankBreaks.clear();
    Image_setObserver(h, treeTakingRect, nullptr, nullptr, nullptr);  // the replay
    noticeWhole(h->image);
    EXPECT_TRUE(g_rankBreaks.empty());
    LockRank_setHandler(previous);
    Image_release(h);
}

// A removal that meets a call on its handle in progress returns only once
// the call has returned: the observer's data may be freed after it.
TEST_F(ImageManagerTest, RemovalsWaitForTheCallOnTheirHandle)
{
    const std::string path = root.file("removed.wbmp");
    ASSERT_TRUE(writeWbmp(randomPicture(7, 3, 4), path));
    ImageHandle* keep = open(path);
    ASSERT_TRUE(waitComplete(keep));
    for (const char* removal : {"unlink", "release", "setObserver"}) {
        SCOPED_TRACE(removal);
        ImageHandle* h = nullptr;
        ASSERT_EQ(Image_cloneHandle(ctx, keep, &h), 0u);
        Events ev(ctx, 2);
        BlockingObserver observer{&ev[0], &ev[1]};
        ImageObject* image = h->image;
        {
            ImageObserverGuard guard(image);
            h->rectObserver = blockingRect;
            h->observerData = &observer;
        }
        std::thread decoder([&] { noticeWhole(image); });
        ASSERT_EQ(PalSync_timedWaitOrStop(&ev[0], k_stuckMs), 0u);
        std::atomic<bool> returned{false};
        std::atomic<bool> runningAtReturn{false};
        std::thread remover([&] {
            if (std::strcmp(removal, "unlink") == 0)
                Image_unlinkHandle(h);
            else if (std::strcmp(removal, "release") == 0)
                Image_release(h);
            else
                Image_setObserver(h, nullptr, nullptr, nullptr, nullptr);
            runningAtReturn = observer.running.load();
            returned = true;
        });
        // The removal either waits for the call (a waiter on the image; the
        // setter waits for the notice itself) or has returned.
        for (;;) {
            bool waiting;
            {
                ImageObserverGuard guard(image);
                waiting = image->waits != nullptr;
            }
            if (waiting || returned)
                break;
            if (std::strcmp(removal, "setObserver") == 0)
                break;  // it waits for the notice lock, which the decoder holds
            std::this_thread::yield();
        }
        PalSync_signal(&ev[1]);
        remover.join();
        decoder.join();
        EXPECT_FALSE(runningAtReturn) << "the removal returned while its observer ran";
        EXPECT_EQ(observer.waited.load(), 0u);
        if (std::strcmp(removal, "release") != 0)
            Image_release(h);
    }
    Image_release(keep);
}

TEST_F(ImageManagerTest, WaitForInfoReturnsOnceTheSizeIsKnown)
{
    const std::string path = root.file("wait.wbmp");
    ASSERT_TRUE(writeWbmp(randomPicture(31, 7, 9), path));
    ImageHandle* h = open(path);
    ASSERT_EQ(Image_waitForInfo(h, 1), 0u);
    ImageInfo info{};
    ASSERT_EQ(Image_getInfo(h, &info, nullptr, nullptr), 0u);
    EXPECT_EQ(info.sizeFinal, 1);
    EXPECT_EQ(info.width, 31);
    Image_release(h);
    ImageHandle* missing = open(root.file("nothing.wbmp"));
    EXPECT_EQ(Image_waitForInfo(missing, 1), 0u);
    Image_release(missing);
}

// ---- Cache ----

TEST_F(ImageManagerTest, BudgetEvictsTheOldestUnpinnedPixels)
{
    // Four 1024 x 1024 pictures are 2 MiB each in RGB565; the budget is 6 MiB.
    const std::size_t budget = LruStore_budget(ctx);
    ASSERT_EQ(budget, 0x600000u);
    std::vector<ImageHandle*> handles;
    for (int i = 0; i < 4; ++i) {
        const std::string path = root.file("big" + std::to_string(i) + ".wbmp");
        ASSERT_TRUE(writeWbmp(randomPicture(1024, 1024, static_cast<unsigned>(100 + i)), path));
    }
    // The first is pinned (as a lock or a decode run pins it) while the
    // others decode.
    handles.push_back(open(root.file("big0.wbmp")));
    ASSERT_TRUE(waitComplete(handles[0]));
    ImageObject_pinVariants(ctx, handles[0]->image);
    for (int i = 1; i < 4; ++i) {
        handles.push_back(open(root.file("big" + std::to_string(i) + ".wbmp")));
        ASSERT_TRUE(waitComplete(handles.back()));
    }
    EXPECT_LE(LruStore_usedBytes(ctx), budget);
    // The pinned picture stayed; the oldest unpinned one (big1) went.
    EXPECT_NE(infoFlags(handles[0]) & ImageInfo_lockable, 0u);
    EXPECT_EQ(infoFlags(handles[1]) & ImageInfo_lockable, 0u);
    EXPECT_NE(infoFlags(handles[2]) & ImageInfo_lockable, 0u);
    EXPECT_NE(infoFlags(handles[3]) & ImageInfo_lockable, 0u);
    ImageObject_unpinVariants(ctx, handles[0]->image);

    // Without decoding, the evicted picture refuses; with it, it decodes
    // again in place, and the least recently used (big0) makes room.
    GfxBitmap* colour = nullptr;
    ImageAccessToken* token = nullptr;
    EXPECT_EQ(Image_lockBitmaps(handles[1], nullptr, nullptr, ImageLock_noDecode, nullptr, &colour, nullptr, nullptr,
                                &token),
              Err_imageFullDecodeRefused);
    EXPECT_EQ(token, nullptr);
    ASSERT_EQ(Image_lockBitmaps(handles[1], nullptr, nullptr, 0, nullptr, &colour, nullptr, nullptr, &token), 0u);
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->width, 1024);
    Image_unlockBitmaps(handles[1], token);
    EXPECT_LE(LruStore_usedBytes(ctx), budget);
    EXPECT_EQ(infoFlags(handles[0]) & ImageInfo_lockable, 0u);
    EXPECT_NE(infoFlags(handles[1]) & ImageInfo_lockable, 0u);
    for (ImageHandle* h : handles)
        Image_release(h);
    EXPECT_EQ(LruStore_usedBytes(ctx), 0u);
}

TEST_F(ImageManagerTest, ScaledCopiesAreKeptWhileTheImageDoesNotChange)
{
    const std::string path = root.file("scale.wbmp");
    ASSERT_TRUE(writeWbmp(randomPicture(64, 32, 11), path));
    ImageHandle* h = open(path);
    ASSERT_TRUE(waitComplete(h));
    const ImageScaleRequest request{16, 8, 0, 0, 0, 16, 8};
    GfxBitmap* first = nullptr;
    GfxBitmap* second = nullptr;
    ImageAccessToken* token = nullptr;
    ASSERT_EQ(Image_lockBitmaps(h, nullptr, nullptr, 0, &request, &first, nullptr, nullptr, &token), 0u);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width, 16);
    EXPECT_EQ(first->height, 8);
    Image_unlockBitmaps(h, token);
    ASSERT_EQ(Image_lockBitmaps(h, nullptr, nullptr, 0, &request, &second, nullptr, nullptr, &token), 0u);
    EXPECT_EQ(first, second);
    Image_unlockBitmaps(h, token);
    // An identity transform is none: the base bitmap itself.
    const ImageColourTransform identity{{0x10000, 0x10000, 0x10000, 0x10000}, {0, 0, 0, 0}};
    GfxBitmap* base = nullptr;
    ASSERT_EQ(Image_lockBitmaps(h, nullptr, &identity, 0, nullptr, &base, nullptr, nullptr, &token), 0u);
    EXPECT_EQ(base->width, 64);
    Image_unlockBitmaps(h, token);
    Image_release(h);
}

// ---- Registry ----

std::atomic<int> g_inits{0};

ImageDecoder* fakeDecoder(std::int32_t (*formatId)(), ErrorNumber (*init)(EngineContext*) = nullptr)
{
    auto* d = static_cast<ImageDecoder*>(Heap_calloc(1, sizeof(ImageDecoder)));
    d->init = init;
    d->sniff = [](int* score, ImageInfoFn, void*, const std::uint8_t*, std::size_t, std::uint32_t) -> ErrorNumber {
        *score = 0;
        return 0;
    };
    d->decode = [](EngineContext*, void*, Stream*, ImageObject*, const ImageDecodeBlock*) -> ErrorNumber {
        return 0;
    };
    d->formatId = formatId;
    return d;
}

TEST_F(ImageManagerTest, RegistryKeepsTheFirstOfAFormatAndHasFifteenSlots)
{
    ImageManager* m = ctx->imageManager;
    // The built-in decoders fill the first slots; find them and the WBMP one.
    int used = 0, wbmpSlot = -1;
    while (used < ImageDecoder_slotCount && m->decoders[used] != nullptr) {
        if (m->decoders[used]->formatId() == ImageFormat_wbmp)
            wbmpSlot = used;
        ++used;
    }
    ASSERT_GE(wbmpSlot, 0);
    ASSERT_LT(used, ImageDecoder_slotCount);
    ImageDecoder* wbmp = m->decoders[wbmpSlot];
    g_inits = 0;
    // A second WBMP decoder is dropped without its init being called.
    ASSERT_EQ(ImageDecoder_register(ctx, fakeDecoder([]() -> std::int32_t { return 12; },
                                                     [](EngineContext*) -> ErrorNumber {
                                                         g_inits++;
                                                         return 0;
                                                     })),
              0u);
    EXPECT_EQ(m->decoders[wbmpSlot], wbmp);
    EXPECT_EQ(m->decoders[used], nullptr);
    EXPECT_EQ(g_inits.load(), 0);
    // A refusing init is returned and nothing is registered.
    EXPECT_EQ(ImageDecoder_register(ctx, fakeDecoder([]() -> std::int32_t { return 500; },
                                                     [](EngineContext*) -> ErrorNumber { return Err_badArgument; })),
              Err_badArgument);
    EXPECT_EQ(m->decoders[used], nullptr);
    // The free slots fill up; the one after gets 8448.
    for (int i = used; i < ImageDecoder_slotCount; ++i)
        ASSERT_EQ(ImageDecoder_register(ctx, fakeDecoder(nullptr)), 0u) << i;
    EXPECT_EQ(ImageDecoder_register(ctx, fakeDecoder(nullptr)), Err_imageRegistryFull);
    EXPECT_EQ(ImageDecoder_register(ctx, nullptr), Err_outOfMemory);
}

// ---- Sink ----

// An image object of the manager's own kind, not in its list, for calling the
// sink directly.
struct LooseImage {
    explicit LooseImage(EngineContext* ctx)
    {
        image = static_cast<ImageObject*>(Heap_calloc(1, sizeof(ImageObject)));
        image->ctx = ctx;
        image->state = ImageState_decoding;
        image->decoderSlot = -1;
        EXPECT_EQ(ImageObject_initNoticeLocks(ctx, image), 0u);
        EXPECT_EQ(PalLock_init(ctx, &image->lock), 0u);
        variant = ImageVariant_create(image);
        image->output = variant;
    }
    ~LooseImage()
    {
        ImageVariant_freeBitmaps(variant);
        Heap_free(variant);
        GfxBitmap_release(image->colourStrip);
        GfxBitmap_release(image->maskStrip);
        PalLock_destroy(&image->lock);
        ImageObject_destroyNoticeLocks(image);
        Heap_free(image);
    }
    ImageObject* image;
    ImageVariant* variant;
};

TEST_F(ImageManagerTest, SinkChoosesTheDecoderAndSinkShifts)
{
    struct Case {
        std::int32_t width, height, stripRows, maxSink, decoderMax;
        std::int32_t wantDecoder, wantSink, wantStoredWidth;
    } cases[] = {
        {4096, 4096, 8, 3, 3, 1, 0, 2048},  // a large JPEG halves itself once
        {5000, 5000, 8, 3, 0, 0, 2, 1250},  // a PNG without reduction: the sink halves twice
        {4097, 1, 8, 3, 3, 0, 0, 4097},     // 4097 <= 2048 x 2048: never halved
        {5000, 5000, 0, 3, 0, 0, 0, 5000},  // no strips: the sink cannot halve
    };
    for (const Case& c : cases) {
        LooseImage loose(ctx);
        loose.image->flags = ImageRequest_threshold;
        std::int32_t shift = c.decoderMax;
        ASSERT_EQ(ImageDecodeSink_setInfo(loose.image, c.width, c.height, 0, c.stripRows, c.maxSink, &shift), 0u);
        EXPECT_EQ(shift, c.wantDecoder) << c.width;
        EXPECT_EQ(loose.image->sinkShift, c.wantSink) << c.width;
        EXPECT_EQ(loose.image->storedWidth, c.wantStoredWidth) << c.width;
        EXPECT_EQ(loose.image->resolution, 72);
    }
    LooseImage loose(ctx);
    EXPECT_EQ(ImageDecodeSink_setInfo(loose.image, 0, 5, 72, 0, 3, nullptr), Err_imageZeroSize);
    ASSERT_EQ(ImageDecodeSink_setInfo(loose.image, 10, 5, 72, 0, 3, nullptr), 0u);
    EXPECT_EQ(ImageDecodeSink_setInfo(loose.image, 10, 5, 72, 0, 3, nullptr), 0u);
    EXPECT_EQ(ImageDecodeSink_setInfo(loose.image, 11, 5, 72, 0, 3, nullptr), Err_imageSizeChanged);
    EXPECT_EQ(loose.image->fullWidth, 10);
}

TEST_F(ImageManagerTest, SinkRefusesHugeSizesBeforeAllocating)
{
    LooseImage loose(ctx);
    ASSERT_EQ(ImageDecodeSink_setInfo(loose.image, 100000, 100000, 72, 0, 3, nullptr), 0u);
    GfxBitmap* colour = nullptr;
    EXPECT_NE(ImageDecodeSink_beginDirect(loose.image, &colour, PixelFormat_rgb565, nullptr, PixelFormat_alpha8, 0),
              0u);
    EXPECT_EQ(colour, nullptr);
    EXPECT_EQ(loose.variant->colour, nullptr);
}

TEST_F(ImageManagerTest, SinkStripsAreReducedIntoTheStoredRows)
{
    LooseImage loose(ctx);
    loose.image->flags = ImageRequest_threshold;
    ctx->imageManager->subsampleThreshold = 4;  // anything above 4 x 4 halves
    std::int32_t shift = 0;
    ASSERT_EQ(ImageDecodeSink_setInfo(loose.image, 16, 16, 72, 8, 1, &shift), 0u);
    ctx->imageManager->subsampleThreshold = 2048;
    ASSERT_EQ(loose.image->sinkShift, 1);
    ASSERT_EQ(ImageDecodeSink_begin(loose.image, PixelFormat_rgb565, PixelFormat_alpha8, 0, 0), 0u);
    for (std::int32_t first = 0; first < 16; first += 8) {
        GfxBitmap* strip = nullptr;
        std::int32_t count = 0;
        ASSERT_EQ(ImageDecodeSink_getRows(loose.image, &strip, nullptr, first, &count), 0u);
        ASSERT_EQ(count, 8);
        // Rows alternate black and white: each reduced row is their average.
        for (std::int32_t r = 0; r < count; ++r) {
            auto* row = reinterpret_cast<std::uint16_t*>(strip->pixels + static_cast<std::size_t>(r) * strip->stride);
            std::fill(row, row + 16, (r & 1) ? 0xFFFF : 0x0000);
        }
        EXPECT_EQ(ImageDecodeSink_commitRows(loose.image, strip, nullptr), 0u);
    }
    const GfxBitmap* out = loose.variant->colour;
    ASSERT_EQ(out->width, 8);
    ASSERT_EQ(out->height, 8);
    for (std::int32_t y = 0; y < 8; ++y) {
        std::uint16_t v;
        std::memcpy(&v, out->pixels + static_cast<std::size_t>(y) * out->stride, 2);
        EXPECT_EQ(v >> 11, 16u) << y;  // red 31/2 rounded
    }
}

TEST_F(ImageManagerTest, SinkThrottlesRectangleNotices)
{
    LooseImage loose(ctx);
    ASSERT_EQ(ImageDecodeSink_setInfo(loose.image, 100, 1000, 72, 0, 3, nullptr), 0u);
    ImageHandle handle{};
    Seen seen;
    handle.rectObserver = seenRect;
    handle.observerData = &seen;
    loose.image->handles = &handle;
    ASSERT_EQ(ImageDecodeSink_beginDirect(loose.image, nullptr, PixelFormat_rgb565, nullptr, PixelFormat_alpha8, 0),
              0u);
    std::vector<int> noticeAt;
    for (int i = 0; i < 250; ++i) {
        const std::size_t before = seen.rects.size();
        ASSERT_EQ(ImageDecodeSink_updated(loose.image, 0, i, 100, 1), 0u);
        if (seen.rects.size() != before)
            noticeAt.push_back(i + 1);
    }
    // The first call (next notice time 0), then each 101st; all within 500 ms.
    EXPECT_EQ(noticeAt, (std::vector<int>{1, 102, 203}));
    // A union that reaches the whole image is told at once.
    const std::size_t before = seen.rects.size();
    ASSERT_EQ(ImageDecodeSink_updated(loose.image, 0, 0, 100, 1000), 0u);
    EXPECT_EQ(seen.rects.size(), before + 1);
    loose.image->handles = nullptr;
}

// A decoder of "STEP" files (16 x 16) that the test moves on one step at a
// time: step i draws rows 4i .. 4i + 3 black and reports them; the step
// after the last ends the decode.
struct Stepper {
    std::mutex lock;
    std::condition_variable changed;
    int allowed = 0;  // steps the test has let go
    int done = 0;     // steps the decoder has finished
    // Lets one more step go and waits until the decoder has made it.
    void step()
    {
        std::unique_lock<std::mutex> guard(lock);
        const int want = ++allowed;
        changed.notify_all();
        changed.wait(guard, [&] { return done >= want; });
    }
};
Stepper* g_stepper = nullptr;
constexpr int k_stepRows = 4, k_steps = 4;

ImageDecoder* stepDecoder()
{
    auto* d = static_cast<ImageDecoder*>(Heap_calloc(1, sizeof(ImageDecoder)));
    d->sniff = [](int* score, ImageInfoFn, void*, const std::uint8_t* bytes, std::size_t count,
                  std::uint32_t flags) -> ErrorNumber {
        *score = (flags & ImageRequest_decode) != 0 && count >= 4 && std::memcmp(bytes, "STEP", 4) == 0 ? 100 : 0;
        return 0;
    };
    d->decode = [](EngineContext*, void*, Stream*, ImageObject* image, const ImageDecodeBlock* block) -> ErrorNumber {
        ERR_TRY(ImageDecodeSink_setInfo(image, 16, 16, 72, 0, 0, nullptr));
        ERR_TRY(ImageDecodeSink_begin(image, block->colourFormat, block->maskFormat, 0, 0));
        for (int i = 0;; ++i) {
            {
                std::unique_lock<std::mutex> guard(g_stepper->lock);
                g_stepper->changed.wait(guard, [&] { return g_stepper->allowed > i; });
            }
            ErrorNumber err = Err_none;
            if (i < k_steps) {
                GfxBitmap* colour = nullptr;
                std::int32_t count = 0;
                err = ImageDecodeSink_getRows(image, &colour, nullptr, 0, &count);
                if (err == Err_none)
                    std::memset(colour->pixels + static_cast<std::size_t>(i * k_stepRows) * colour->stride, 0,
                                static_cast<std::size_t>(k_stepRows) * colour->stride);
                if (err == Err_none)
                    err = ImageDecodeSink_updated(image, 0, i * k_stepRows, 16, k_stepRows);
            }
            std::lock_guard<std::mutex> guard(g_stepper->lock);
            g_stepper->done = i + 1;
            g_stepper->changed.notify_all();
            if (err != Err_none || i == k_steps)
                return err;
        }
    };
    d->formatId = []() -> std::int32_t { return 902; };
    return d;
}

// Whether every byte of a bitmap row is 0 (black).
bool rowBlack(const GfxBitmap* b, std::int32_t y)
{
    const std::uint8_t* row = b->pixels + static_cast<std::size_t>(y) * b->stride;
    const std::size_t bytes = static_cast<std::size_t>(b->width) * PixelFormat_bytesPerPixel(b->format);
    return std::all_of(row, row + bytes, [](std::uint8_t v) { return v == 0; });
}

// A lock while the picture decodes gives the rows decoded so far, scaled or
// not, whether or not the sink has told its observers of them yet: the
// sink tells of the first rows at once and holds back the next ones (its
// notices come at most every 500 ms), and a decoder waiting for bytes may
// report nothing more for a long while.
TEST_F(ImageManagerTest, LocksWhileDecodingShowTheRowsNotToldYet)
{
    Stepper stepper;
    g_stepper = &stepper;
    ASSERT_EQ(ImageDecoder_register(ctx, stepDecoder()), 0u);
    writeBytes(root.file("step.img"), {'S', 'T', 'E', 'P', 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ImageHandle* h = open(root.file("step.img"));
    ASSERT_NE(h, nullptr);
    Seen seen;
    Image_setObserver(h, seenRect, nullptr, nullptr, &seen);
    const ImageScaleRequest half{8, 8, 0, 0, 0, 8, 8};
    for (int s = 0; s < k_steps; ++s) {
        stepper.step();
        for (const ImageScaleRequest* scale : {static_cast<const ImageScaleRequest*>(nullptr), &half}) {
            // Stored rows per output row; a scaled row next to the edge of
            // the drawn rows may blend both and is not asked about.
            const std::int32_t per = scale != nullptr ? 2 : 1, margin = per - 1, drawn = (s + 1) * k_stepRows;
            GfxBitmap* colour = nullptr;
            ImageAccessToken* token = nullptr;
            ASSERT_EQ(Image_lockBitmaps(h, nullptr, nullptr, ImageLock_noDecode, scale, &colour, nullptr, nullptr,
                                        &token),
                      0u);
            ASSERT_NE(colour, nullptr);
            for (std::int32_t y = 0; y < colour->height; ++y) {
                const char* what = scale != nullptr ? " scaled row " : " row ";
                if ((y + 1) * per + margin <= drawn) {
                    EXPECT_TRUE(rowBlack(colour, y)) << "step " << s << what << y;
                } else if (y * per - margin >= drawn) {
                    EXPECT_FALSE(rowBlack(colour, y)) << "step " << s << what << y;
                }
            }
            Image_unlockBitmaps(h, token);
        }
    }
    {
        std::lock_guard<std::mutex> guard(seen.lock);
        EXPECT_FALSE(seen.rects.empty());  // the first rows were told at once
    }
    stepper.step();
    EXPECT_TRUE(waitComplete(h));
    Image_release(h);
    g_stepper = nullptr;
}

TEST_F(ImageManagerTest, LoadBitmapsDecodesInTheCallingThread)
{
    const std::string path = root.file("load.wbmp");
    ASSERT_TRUE(writeWbmp(randomPicture(12, 5, 13), path));
    Url* url = fileUrl(path);
    char16_t* text = Url_toString(url, 31);
    Url_destroy(url);
    GfxBitmap* colour = nullptr;
    GfxBitmap* mask = nullptr;
    EXPECT_EQ(Image_loadBitmaps(ctx, text, &colour, &mask), 0u);
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->width, 12);
    EXPECT_EQ(mask, nullptr);
    GfxBitmap_release(colour);
    Heap_free(text);
}

// ---- Image nodes ----

TEST_F(ImageManagerTest, ImageNodesLoadThroughTheManager)
{
    const std::string path = root.file("node.wbmp");
    ASSERT_TRUE(writeWbmp(randomPicture(21, 13, 17), path));
    Umo_Document* doc = nullptr;
    Umo_Node* top = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &doc, &top), 0u);
    Url* url = fileUrl(path);
    Umo_Node* node = nullptr;
    ASSERT_EQ(Umo_Node_createImage(doc, top, Umo_Insert_lastChild, &node, url, 96, nullptr, 0, 0, 0,
                                   ImageRequest_decode, 0),
              0u);
    Url_destroy(url);
    Umo_Document_runDeferredNow(doc);
    auto* image = reinterpret_cast<Umo_ImageNode*>(node);
    ASSERT_NE(image->handle, nullptr);
    ASSERT_TRUE(waitComplete(image->handle));
    EXPECT_EQ(Image_getError(image->handle), 0u);
    // The node heard the size (its height) and the end of the load.
    {
        ImageObject* object = image->handle->image;
        PalLockGuard guard(&object->noticeLock);
        EXPECT_EQ(image->data, 13);
        EXPECT_EQ(image->loadState & 7, 1u);
    }
    ImageInfo info{};
    ASSERT_EQ(Image_getInfo(image->handle, &info, nullptr, nullptr), 0u);
    EXPECT_EQ(info.reportedResolution, 96);  // the node's resolution
    EXPECT_EQ(info.resolution, 72);
    Umo_Node_release(doc, node);
    Umo_Node_release(doc, top);
    Umo_Document_close(doc);
    EventQueue_drain(ctx->mainQueue);
}

TEST_F(ImageManagerTest, QueuedImagesWaitTheirTurnAndCanBeCancelled)
{
    ASSERT_EQ(ImageDecoder_register(ctx, slowDecoder()), 0u);
    g_slowRunning = 0;
    g_slowStopped = 0;
    // Four slow images keep the four threads busy.
    std::vector<ImageHandle*> slow;
    for (int i = 0; i < 4; ++i) {
        const std::string path = root.file("slow" + std::to_string(i) + ".img");
        writeBytes(path, {'S', 'L', 'O', 'W', static_cast<std::uint8_t>(i), 0, 0, 0, 0, 0, 0, 0});
        slow.push_back(open(path));
    }
    for (int i = 0; i < 5000 && g_slowRunning < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(g_slowRunning.load(), 4);
    const std::string path = root.file("queued.wbmp");
    ASSERT_TRUE(writeWbmp(randomPicture(9, 9, 21), path));
    ImageHandle* queued = open(path);
    ImageHandle* other = nullptr;
    ASSERT_EQ(Image_cloneHandle(ctx, queued, &other), 0u);
    EXPECT_EQ(queued->image->state.load(), ImageState_queuedLocal);
    EXPECT_EQ(infoFlags(queued) & ImageInfo_complete, 0u);
    // Cancelling gives this handle a still copy of nothing; the other handle
    // keeps the queued image.
    ASSERT_EQ(Image_cancelPending(queued), 0u);
    EXPECT_NE(queued->image, other->image);
    EXPECT_NE(infoFlags(queued) & ImageInfo_stillCopy, 0u);
    EXPECT_NE(infoFlags(queued) & ImageInfo_complete, 0u);
    EXPECT_EQ(Image_isUsable(queued), 0);
    // Releasing a slow image frees a thread (a fresh one) for the queued one.
    Image_release(slow[0]);
    EXPECT_TRUE(waitComplete(other));
    EXPECT_EQ(Image_getError(other), 0u);
    for (int i = 1; i < 4; ++i)
        Image_release(slow[i]);
    EXPECT_EQ(g_slowStopped.load(), 4);
    Image_release(queued);
    Image_release(other);
}

// An engine whose images decode in the threads that ask for them.
class SynchronousImageTest : public ImageManagerTest {
protected:
    void SetUp() override
    {
        ctx = Engine_createContext();
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(UiLoop_create(ctx, &loop), 0u);
        options.noDecodeThreads = 1;
        EngineStart start{loop, &options, nullptr, nullptr, nullptr, ImageDecoders_registerBuiltIn};
        ASSERT_EQ(Engine_start(ctx, &start), 0u);
    }
    EngineOptions options{0, 0};
};

TEST_F(SynchronousImageTest, ImagesDecodeOnDemandWithoutThreads)
{
    ImageManager* m = ctx->imageManager;
    EXPECT_EQ(m->threadCount, 0);
    for (PalThread* t : m->threads)
        EXPECT_EQ(t, nullptr);
    const std::string path = root.file("sync.wbmp");
    ASSERT_TRUE(writeWbmp(randomPicture(17, 6, 23), path));
    // 517 (threshold subsampling): decoded before the open returns.
    ImageHandle* now = open(path, 517);
    EXPECT_EQ(Image_getError(now), 0u);
    EXPECT_EQ(now->image->state.load(), ImageState_decoded);
    EXPECT_EQ(now->image->flags & 0x3FFu, 517u);
    {
        PalLockGuard guard(&now->image->lock);
        EXPECT_NE(ImageObject_findVariant(now->image, false, false), nullptr);
    }
    // Without threshold subsampling (the engine adds it unless the setting
    // asks for dynamic subsampling): only the size on demand, the pixels at
    // the first lock.
    ctx->imageManager->flags &= ~ImageManager_thresholdSubsampling;
    ImageHandle* later = open(path, ImageRequest_decode);
    EXPECT_NE(later->image, now->image);
    ImageInfo info{};
    ASSERT_EQ(Image_getInfo(later, &info, nullptr, nullptr), 0u);
    EXPECT_EQ(info.width, 17);
    EXPECT_EQ(info.sizeFinal, 1);
    EXPECT_EQ(infoFlags(later) & ImageInfo_lockable, 0u);
    GfxBitmap* colour = nullptr;
    ImageAccessToken* token = nullptr;
    ASSERT_EQ(Image_lockBitmaps(later, nullptr, nullptr, 0, nullptr, &colour, nullptr, nullptr, &token), 0u);
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->height, 6);
    Image_unlockBitmaps(later, token);
    Image_release(now);
    Image_release(later);
}

}  // namespace
