// Fuzz target: the image manager's whole decode path in the calling thread
// (format sniffing, the WBMP, JPEG, GIF, BMP and PNG decoders, the decode sink and its
// bitmaps) over a file of the input's bytes, and the WBMP header parser.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "graphics/bitmap.h"
#include "image/image_manager.h"
#include "image/wbmp.h"
#include "net/url.h"
#include "platform/heap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    EngineContext* ctx = Fuzz_engine();
    // The shared engine starts without decoders: this target brings them all.
    static const bool registered = ImageDecoders_registerBuiltIn(ctx) == 0;
    if (!registered)
        Fuzz_fail("cannot register the image decoders", __FILE__, __LINE__);
    WbmpHeader header = WbmpHeader_parse(data, size);
    // A zero side passes the header; the decode sink refuses it.
    if (header.valid)
        FUZZ_CHECK(header.width >= 0 && header.width <= Wbmp_maxSide && header.height >= 0 &&
                   header.height <= Wbmp_maxSide && header.length <= size);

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
