// Fuzz target: the image manager's whole decode path in the calling thread
// (format sniffing, the WBMP, JPEG, GIF, BMP and PNG decoders, the decode sink and its
// bitmaps) over a file of the input's bytes, the WBMP and PNG header parsers, and
// for GIF bytes every frame of the animation decoder.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "graphics/bitmap.h"
#include "image/gif.h"
#include "image/image_manager.h"
#include "image/png_decoder.h"
#include "image/wbmp.h"
#include "net/url.h"
#include "platform/heap.h"

namespace {

// Where the canvas reads go, so they are not optimised away.
volatile std::uint32_t g_canvasSum;

// Checks each composed frame the GIF decoder hands over: its rectangle may
// lie anywhere, but the canvas is the screen's and due times never go back.
ErrorNumber checkGifFrame(void* data, const GifFrame* frame)
{
    auto* lastDue = static_cast<std::uint32_t*>(data);
    FUZZ_CHECK(frame->canvas != nullptr);
    FUZZ_CHECK(frame->screenWidth > 0 && frame->screenHeight > 0);
    FUZZ_CHECK(static_cast<std::uint64_t>(frame->screenWidth) * static_cast<std::uint64_t>(frame->screenHeight) <=
               Gif_maxPixels);
    FUZZ_CHECK(frame->delayMs >= Gif_minDelay * 10);
    FUZZ_CHECK(frame->dueMs >= *lastDue);
    *lastDue = frame->dueMs;
    // Touch the whole canvas so a short one shows under the sanitizer.
    std::uint32_t sum = 0;
    const std::size_t pixels = static_cast<std::size_t>(frame->screenWidth) * frame->screenHeight;
    for (std::size_t i = 0; i < pixels; i += 61)
        sum += frame->canvas[i];
    sum += frame->canvas[pixels - 1];
    g_canvasSum = sum;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    EngineContext* ctx = Fuzz_engine();
    // The shared engine starts without decoders: this target brings them all.
    static const bool registered = ImageDecoders_registerBuiltIn(ctx) == 0;
    if (!registered)
        Fuzz_fail("cannot register the image decoders", __FILE__, __LINE__);
    // The PNG header parser over exactly the input's bytes: a short file
    // must not make it read past them.
    const PngHeader png = PngHeader_parse(data, size);
    if (png.status != PngHeader_invalid)
        FUZZ_CHECK(png.width > 0 && png.height > 0);
    WbmpHeader header = WbmpHeader_parse(data, size);
    // A zero side passes the header; the decode sink refuses it.
    if (header.valid)
        FUZZ_CHECK(header.width >= 0 && header.width <= Wbmp_maxSide && header.height >= 0 &&
                   header.height <= Wbmp_maxSide && header.length <= size);

    // Later frames of an animation never reach the first-frame load below.
    if (size >= 6 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F') {
        std::uint32_t lastDue = 0;
        (void)GifFile_decode(data, size, 64, checkGifFrame, &lastDue);
    }

    // A new name each time: the manager may keep the image of a URL it saw.
    // The file goes to the device folder, where device-path URLs point.
    static unsigned serial = 0;
    const std::string name = "image" + std::to_string(serial++);
    const std::string path = Fuzz_path(("device/" + name).c_str());
    Fuzz_writeFile(path, data, size);
    Url* url = nullptr;
    if (Url_fromPath(name.c_str(), &url, 0) == 0) {
        char16_t* text = Url_toString(url, UrlPart_whole);
        GfxBitmap* colour = nullptr;
        GfxBitmap* mask = nullptr;
        if (text != nullptr && Image_loadBitmaps(ctx, text, &colour, &mask) == 0)
            FUZZ_CHECK(colour != nullptr);
        GfxBitmap_release(colour);
        GfxBitmap_release(mask);
        Heap_free(text);
        Url_destroy(url);
    }
    unlink(path.c_str());
    return 0;
}
