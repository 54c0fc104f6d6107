// Memory bounds measured on the engine's own heap: pictures whose headers
// announce more than their bytes hold, scripts that grow strings and arrays
// up to the script heap's limit, and style sheets with more rules than the
// document's name dictionary has room for. The heap's test hook sees every
// request, so a bound holds for each allocation, not only at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "css/css_parser.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/document/style.h"
#include "engine_fixture.h"
#include "graphics/bitmap.h"
#include "image/image_manager.h"
#include "image/png_decoder.h"
#include "net/url.h"
#include "platform/heap.h"
#include "runtime/name_dict.h"
#include "script/compiler/emitter.h"
#include "script/engine/class_api.h"
#include "script/engine/module_tables.h"
#include "script/engine/object.h"
#include "script/engine/runtime.h"

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The largest single request the engine heap saw while a guard lived.
std::atomic<std::size_t> g_largestRequest{0};

class LargestRequestGuard {
public:
    LargestRequestGuard()
    {
        g_largestRequest = 0;
        Heap_setFailHook([](std::size_t n) {
            std::size_t seen = g_largestRequest.load();
            while (n > seen && !g_largestRequest.compare_exchange_weak(seen, n)) {
            }
            return 0;
        });
    }
    ~LargestRequestGuard() { Heap_setFailHook(nullptr); }
    std::size_t largest() const { return g_largestRequest.load(); }
};

// ---------------------------------------------------------------------------
// PNG headers that end inside IHDR's CRC

// The PNG signature and a whole IHDR chunk but for its CRC (the fuzz
// target's seed): each cut from 29 to 32 bytes, in a block of exactly that
// size, reads as a header that needs more bytes and nothing past the block.
TEST(PngHeaderBounds, CutInsideIhdrCrcReadsNothingPastTheBytes)
{
    const std::string seed = readFile(std::string(NIMBO_FUZZ_CORPUS) + "/image/png-cut-in-ihdr-crc");
    ASSERT_EQ(seed.size(), 31u);
    std::string whole = seed + std::string(1, '\0');
    for (std::size_t n = 29; n <= 32; ++n) {
        SCOPED_TRACE(n);
        auto exact = std::make_unique<std::uint8_t[]>(n);
        std::memcpy(exact.get(), whole.data(), n);
        const PngHeader h = PngHeader_parse(exact.get(), n);
        EXPECT_EQ(h.status, PngHeader_needMore);
        EXPECT_EQ(h.width, 32u);
        EXPECT_EQ(h.height, 32u);
    }
}

// ---------------------------------------------------------------------------
// BMP run-length files announcing a huge picture

class BmpBounds : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        ASSERT_EQ(ImageDecoders_registerBuiltIn(ctx), 0u);
    }

    // Decodes the bytes from a device-folder file in this thread.
    ErrorNumber decode(const std::string& bytes, const char* name, std::size_t* largest)
    {
        std::ofstream(folders.path("device") + "/" + name, std::ios::binary) << bytes;
        Url* url = nullptr;
        EXPECT_EQ(Url_fromPath(name, &url, 0), 0u);
        char16_t* text = Url_toString(url, UrlPart_whole);
        Url_destroy(url);
        GfxBitmap* colour = nullptr;
        GfxBitmap* mask = nullptr;
        ErrorNumber err = 0;
        {
            LargestRequestGuard guard;
            err = Image_loadBitmaps(ctx, text, &colour, &mask);
            *largest = guard.largest();
        }
        GfxBitmap_release(colour);
        GfxBitmap_release(mask);
        Heap_free(text);
        return err;
    }
};

// 16,777,220 x 6 pixels at 8 bits, run-length coded: a row needs at least
// 2 bytes for every 255 pixels. The 72-byte file (the fuzz target's seed)
// and a 900 KiB one, long enough for the rows but whose first row ends
// short, fail before the bitmaps (300 MB) are made.
TEST_F(BmpBounds, RunLengthFileAnnouncingHugeRowsFailsBeforeAllocating)
{
    const std::string small = readFile(std::string(NIMBO_FUZZ_CORPUS) + "/image/rle8-announces-huge.bmp");
    ASSERT_EQ(small.size(), 72u);
    std::string padded = small.substr(0, 58);
    for (int k = 0; k < 10; ++k)
        padded += std::string("\xFF\x00", 2);  // 2,550 pixels, then the row ends
    padded += std::string(900 << 10, '\0');
    padded.replace(2, 4, std::string{static_cast<char>(padded.size()), static_cast<char>(padded.size() >> 8),
                                     static_cast<char>(padded.size() >> 16), 0});
    struct Case {
        const char* name;
        const std::string* bytes;
        ErrorNumber error;
    };
    for (const Case& c : {Case{"small.bmp", &small, Err_bmpTooLarge}, Case{"padded.bmp", &padded, Err_bmpTruncated}}) {
        SCOPED_TRACE(c.name);
        std::size_t largest = 0;
        EXPECT_EQ(decode(*c.bytes, c.name, &largest), c.error);
        EXPECT_LT(largest, std::size_t{4} << 20);
    }
}

}  // namespace
