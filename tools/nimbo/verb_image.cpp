// nimbo image FILE-OR-URL [-o OUT.png] [--scale N]: opens the image through
// the image manager, waits for its decode threads to finish it and writes
// what a view would draw (the bitmap, reduced N times) as a PNG.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/png_file.h"
#include "image/gif.h"
#include "image/image_manager.h"
#include "net/url.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"
#include "runtime/stream.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {

struct Done {
    ImageHandle* handle;
    PalSyncObject event;
};

// Any notice may be the last: the image is done once it reports complete.
void onRect(void* data, std::int32_t, std::int32_t, std::int32_t, std::int32_t)
{
    auto* done = static_cast<Done*>(data);
    std::uint32_t flags = 0;
    if (Image_getInfo(done->handle, nullptr, nullptr, &flags) == 0 && (flags & ImageInfo_complete) != 0)
        PalSync_signal(&done->event);
}

struct FrameWriter {
    EngineContext* ctx;
    std::string dir;
};

// Writes one composed frame as DIR/frame-NNN.png and prints when it shows.
ErrorNumber writeFrame(void* data, const GifFrame* frame)
{
    auto* w = static_cast<FrameWriter*>(data);
    GfxBitmap* bitmap = nullptr;
    ERR_TRY(GfxBitmap_wrap(&bitmap, frame->screenWidth, frame->screenHeight, PixelFormat_rgba32, 72,
                           const_cast<std::uint32_t*>(frame->canvas),
                           static_cast<std::uint32_t>(frame->screenWidth) * 4));
    char name[32];
    std::snprintf(name, sizeof name, "frame-%03d.png", frame->index);
    const std::string path = w->dir + "/" + name;
    const ErrorNumber err = GfxBitmap_writePng(w->ctx, bitmap, path.c_str());
    GfxBitmap_release(bitmap);
    if (err == 0)
        std::printf("%s: due %u ms, shows %u ms%s\n", path.c_str(), frame->dueMs, frame->delayMs,
                    frame->complete ? "" : " (cut short)");
    return err;
}

// nimbo image --frames DIR FILE: every frame of a GIF as shown, with its due
// time from the start of a pass.
int writeFrames(const char* dir, const char* in)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "nimbo image: %s: %s\n", dir, ec.message().c_str());
        return 1;
    }
    EngineContext* ctx = nullptr;
    UiLoop* loop = nullptr;
    if (NimboEngine_start("image", &ctx, &loop) != 0)
        return 1;
    int status = 1;
    Stream* stream = nullptr;
    ErrorNumber err = NimboInput_open(ctx, in, &stream);
    if (err != 0) {
        status = NimboInput_reportOpen("image", in, err);
    } else {
        std::vector<std::uint8_t> bytes;
        while (Stream_refill(stream, 0) > 0) {
            bytes.insert(bytes.end(), stream->cursor, stream->end);
            stream->cursor = stream->end;
        }
        err = Stream_takeError(stream);
        Stream_close(stream);
        FrameWriter writer{ctx, dir};
        if (err == 0)
            err = GifFile_decode(bytes.data(), bytes.size(), 0, writeFrame, &writer);
        status = err == 0 ? 0 : NimboError_report("image", in, err);
    }
    NimboEngine_stop(ctx, loop);
    return status;
}

// The 8-bit red, green and blue of a pixel of a colour bitmap (formats 4,
// 2 and 6; grey for 0).
void rgbAt(const GfxBitmap* b, std::int32_t x, const std::uint8_t* row, std::uint8_t rgb[3])
{
    switch (b->format) {
    case PixelFormat_alpha8: rgb[0] = rgb[1] = rgb[2] = row[x]; break;
    case PixelFormat_rgba32:
        rgb[0] = row[4 * x];
        rgb[1] = row[4 * x + 1];
        rgb[2] = row[4 * x + 2];
        break;
    default: {
        std::uint16_t p;
        std::memcpy(&p, row + 2 * x, 2);
        const unsigned r = p >> 11, g = (p >> 5) & 63, bl = p & 31;
        rgb[0] = static_cast<std::uint8_t>(r << 3 | r >> 2);
        rgb[1] = static_cast<std::uint8_t>(g << 2 | g >> 4);
        rgb[2] = static_cast<std::uint8_t>(bl << 3 | bl >> 2);
        break;
    }
    }
}

// Writes 8-bit RGB or RGBA rows, top first, as a PNG to an open file; false
// when libpng fails.
bool writePngRows(FILE* f, const std::uint8_t* rows, std::int32_t width, std::int32_t height, bool alpha)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    GfxPng_setFastWrite(png);
    png_write_info(png, info);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * (alpha ? 4 : 3);
    for (std::int32_t y = 0; y < height; ++y)
        png_write_row(png, const_cast<std::uint8_t*>(rows) + rowBytes * static_cast<std::size_t>(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// A 16-bit picture under a mask of only 0 and 255 (a GIF's transparency)
// composed over white is a 16-bit picture again: its pixels, or white
// (0xFFFF widens to 255, 255, 255) where the mask is 0. Written as that
// picture, it goes through the bitmap writer, which stores a picture of at
// most 256 colours with a palette, a byte a pixel, and the file shows the
// same pixels as the composition by bytes below. Err_notFound when the mask
// has other values: the caller composes by bytes then.
ErrorNumber writeOverWhite565(EngineContext* ctx, const GfxBitmap* colour, const GfxBitmap* mask, const char* out)
{
    const auto w = static_cast<std::size_t>(colour->width);
    // A mask that hides nothing (a GIF whose transparent index no pixel
    // uses) leaves the picture as it is.
    bool opaque = true;
    for (std::int32_t y = 0; y < mask->height && opaque; ++y) {
        const std::uint8_t* m = mask->pixels + std::size_t{mask->stride} * static_cast<std::size_t>(y);
        unsigned all = 255;
        for (std::size_t x = 0; x < w; ++x)
            all &= m[x];
        opaque = all == 255;
    }
    if (opaque)
        return GfxBitmap_writePng(ctx, colour, out);
    const std::size_t stride = (2 * w + 3) & ~std::size_t{3};
    auto* pixels = static_cast<std::uint8_t*>(Heap_alloc(stride * static_cast<std::size_t>(colour->height)));
    if (pixels == nullptr)
        return Err_outOfMemory;
    ErrorNumber err = Err_none;
    for (std::int32_t y = 0; y < colour->height && err == Err_none; ++y) {
        const auto* c = reinterpret_cast<const std::uint16_t*>(colour->pixels + std::size_t{colour->stride} * static_cast<std::size_t>(y));
        const std::uint8_t* m = mask->pixels + std::size_t{mask->stride} * static_cast<std::size_t>(y);
        auto* d = reinterpret_cast<std::uint16_t*>(pixels + stride * static_cast<std::size_t>(y));
        unsigned partial = 0;
        for (std::size_t x = 0; x < w; ++x) {
            // 0 and 255 only: (m + 1) & 254 is 0 for both.
            partial |= (m[x] + 1u) & 254u;
            d[x] = m[x] != 0 ? c[x] : std::uint16_t{0xFFFF};
        }
        if (partial != 0)
            err = Err_notFound;
    }
    GfxBitmap* composed = nullptr;
    if (err == Err_none)
        err = GfxBitmap_wrap(&composed, colour->width, colour->height, PixelFormat_rgb565, colour->resolution, pixels,
                             static_cast<std::uint32_t>(stride));
    if (err == Err_none)
        err = GfxBitmap_writePng(ctx, composed, out);
    GfxBitmap_release(composed);
    Heap_free(pixels);
    return err;
}

// Writes colour with its transparency mask (alpha8, or null for an opaque
// picture or an rgba32 one with its own alpha) as a PNG: composed over white, as a page shows it, or with the
// mask as the file's alpha. 0, 1 when out of memory, 780 when the file
// cannot be made, 783 when writing fails.
ErrorNumber writeImage(EngineContext* ctx, const GfxBitmap* colour, const GfxBitmap* mask, bool keepAlpha,
                       const char* out)
{
    // An rgba32 picture carries its own alpha.
    const bool ownAlpha = mask == nullptr && colour->format == PixelFormat_rgba32;
    if (!ownAlpha && (mask == nullptr || mask->width != colour->width || mask->height != colour->height))
        return GfxBitmap_writePng(ctx, colour, out);
    if (!keepAlpha && !ownAlpha && (colour->format == PixelFormat_rgb565 || colour->format == PixelFormat_rgb565b)) {
        const ErrorNumber err = writeOverWhite565(ctx, colour, mask, out);
        if (err != Err_notFound)
            return err;
    }
    const auto w = static_cast<std::size_t>(colour->width);
    std::vector<std::uint8_t> rows(w * static_cast<std::size_t>(colour->height) * (keepAlpha ? 4 : 3));
    std::uint8_t* at = rows.data();
    for (std::int32_t y = 0; y < colour->height; ++y) {
        const std::uint8_t* c = colour->pixels + std::size_t{colour->stride} * static_cast<std::size_t>(y);
        const std::uint8_t* m =
            ownAlpha ? nullptr : mask->pixels + std::size_t{mask->stride} * static_cast<std::size_t>(y);
        for (std::int32_t x = 0; x < colour->width; ++x) {
            std::uint8_t rgb[3];
            rgbAt(colour, x, c, rgb);
            const unsigned a = ownAlpha ? c[4 * x + 3] : m[x];
            for (int k = 0; k < 3; ++k)
                *at++ = keepAlpha ? rgb[k] : static_cast<std::uint8_t>((rgb[k] * a + 255 * (255 - a) + 127) / 255);
            if (keepAlpha)
                *at++ = static_cast<std::uint8_t>(a);
        }
    }
    FILE* f = std::fopen(out, "wb");
    if (f == nullptr)
        return Err_vfsCannotOpen;
    const bool written = writePngRows(f, rows.data(), colour->width, colour->height, keepAlpha);
    return std::fclose(f) == 0 && written ? ErrorNumber{0} : ErrorNumber{Err_fileWrite};
}

// PNG and JPEG decoders show what arrived of data cut short as the picture:
// the file's own end marker (a PNG's IEND chunk, a JPEG's end-of-image
// marker) says whether the data is whole. True when the input is a PNG or a
// JPEG file without its end.
bool cutShort(const char* in)
{
    EngineContext streams;
    NimboImageEnd end{};
    ErrorNumber err = NimboStreams_start(&streams);
    int read = err == 0 ? NimboInput_readWindows(
                              &streams, "image", in,
                              [](void* data, const std::uint8_t* bytes, std::size_t count) {
                                  NimboImageEnd_take(static_cast<NimboImageEnd*>(data), bytes, count);
                              },
                              &end)
                        : 1;
    NimboStreams_stop(&streams);
    return read == 0 && NimboImageEnd_lacking(&end);
}

// A picture the image manager failed: a GIF whose data is cut or damaged
// still shows the frame it decoded so far, written with a warning (exit 0);
// nothing decodable fails with the decoder's error (exit 1).
int writePartial(EngineContext* ctx, const char* in, const char* out, bool keepAlpha, ErrorNumber failure)
{
    EngineContext streams;
    std::string bytes;
    ErrorNumber err = NimboStreams_start(&streams);
    int read = err == 0 ? NimboInput_readAll(&streams, "image", in, &bytes) : 1;
    NimboStreams_stop(&streams);
    struct FirstFrame {
        EngineContext* ctx;
        const char* out;
        bool keepAlpha;
        ErrorNumber written = Err_notFound;
        std::int32_t width = 0, height = 0;
    } first{ctx, out, keepAlpha};
    if (read == 0 && bytes.size() >= 6 && std::memcmp(bytes.data(), "GIF8", 4) == 0) {
        (void)GifFile_decode(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0,
            [](void* data, const GifFrame* frame) -> ErrorNumber {
                auto* f = static_cast<FirstFrame*>(data);
                if (f->written != Err_notFound)
                    return Err_none;
                GfxBitmap* bitmap = nullptr;
                ERR_TRY(GfxBitmap_wrap(&bitmap, frame->screenWidth, frame->screenHeight, PixelFormat_rgba32, 72,
                                       const_cast<std::uint32_t*>(frame->canvas),
                                       static_cast<std::uint32_t>(frame->screenWidth) * 4));
                f->written = writeImage(f->ctx, bitmap, nullptr, f->keepAlpha, f->out);
                f->width = frame->screenWidth;
                f->height = frame->screenHeight;
                GfxBitmap_release(bitmap);
                return f->written;
            },
            &first);
    }
    if (first.written == Err_notFound)
        return NimboError_report("image", (std::string("decoding ") + in).c_str(), failure);
    if (first.written != 0)
        return NimboOutput_reportWrite("image", out, first.written);
    std::fprintf(stderr, "nimbo image: %s: warning: the picture is partial: error %s\n", in,
                 NimboError_text(failure).c_str());
    std::printf("%s: %d x %d, partial -> %s\n", in, first.width, first.height, out);
    return 0;
}

}  // namespace

int Verb_image(int argc, char** argv)
{
    if (argc >= 1 && std::strcmp(argv[0], "--frames") == 0) {
        if (argc != 3)
            return NimboArg_bad("image", "--frames takes DIR and ANIMATION.gif");
        return writeFrames(argv[1], argv[2]);
    }
    const char* in = nullptr;
    const char* out = "image.png";
    long long scale = 1;
    bool keepAlpha = false;
    for (int i = 0; i < argc; ++i) {
        const bool valued = std::strcmp(argv[i], "-o") == 0 || std::strcmp(argv[i], "--scale") == 0;
        if (valued && i + 1 >= argc)
            return NimboArg_bad("image", "%s needs a value", argv[i]);
        if (std::strcmp(argv[i], "-o") == 0) {
            out = argv[++i];
        } else if (std::strcmp(argv[i], "--scale") == 0) {
            if (!NimboArg_integer("image", "--scale", argv[++i], 1, 64, &scale))
                return 2;
        } else if (std::strcmp(argv[i], "--alpha") == 0) {
            keepAlpha = true;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            return NimboArg_bad("image", "unknown option '%s'", argv[i]);
        } else if (in == nullptr) {
            in = argv[i];
        } else {
            return NimboArg_bad("image", "takes one FILE-OR-URL, not also '%s'", argv[i]);
        }
    }
    if (in == nullptr)
        return NimboArg_bad("image", "give the FILE-OR-URL of an image");
    EngineContext* ctx = nullptr;
    UiLoop* loop = nullptr;
    if (NimboEngine_start("image", &ctx, &loop) != 0)
        return 1;
    int status = 1;
    Url* url = nullptr;
    ErrorNumber err = NimboArg_toUrl(in, &url);
    Done done{};
    bool eventMade = false;
    if (err == 0)
        err = PalSync_create(ctx, &done.event, 0, 1);
    eventMade = err == 0;
    // The one picture's bitmaps are kept: one larger than the cache's budget
    // would otherwise be dropped after its decode and decoded again here.
    if (err == 0)
        err = Image_createFromUrl(ctx, url, 0, nullptr, nullptr, 0, 0, ImageRequest_decode | ImageRequest_keepBitmaps,
                                  &done.handle);
    if (err == 0) {
        Image_setObserver(done.handle, onRect, nullptr, nullptr, &done);
        PalSync_wait(&done.event);
        err = Image_getError(done.handle);
    }
    if (err != 0 && err / 256 == 3) {
        NimboInput_reportLoad("image", in, err);
    } else if (err != 0) {
        // What the decoder kept of damaged or cut data is still a picture.
        status = writePartial(ctx, in, out, keepAlpha, err);
    } else {
        ImageInfo info{};
        (void)Image_getInfo(done.handle, &info, nullptr, nullptr);
        const ImageScaleRequest request{static_cast<std::int32_t>((info.width + scale - 1) / scale),
                                        static_cast<std::int32_t>((info.height + scale - 1) / scale),
                                        0,
                                        0,
                                        0,
                                        static_cast<std::int32_t>((info.width + scale - 1) / scale),
                                        static_cast<std::int32_t>((info.height + scale - 1) / scale)};
        GfxBitmap* colour = nullptr;
        GfxBitmap* mask = nullptr;
        ImageAccessToken* token = nullptr;
        err = Image_lockBitmaps(done.handle, nullptr, nullptr, ImageLock_uncached, scale > 1 ? &request : nullptr,
                                &colour, &mask, nullptr, &token);
        if (err == 0) {
            if (colour == nullptr) {
                std::fprintf(stderr, "nimbo image: %s: the image has no pixels\n", in);
            } else if ((err = writeImage(ctx, colour, mask, keepAlpha, out)) != 0) {
                NimboOutput_reportWrite("image", out, err);
            } else {
                // "-" was read once, by the decoder.
                if (std::strcmp(in, "-") != 0 && cutShort(in))
                    std::fprintf(stderr, "nimbo image: %s: warning: the data ends before the picture's end: the "
                                         "picture is partial\n", in);
                std::printf("%s: %d x %d at %d dpi -> %s (%d x %d%s)\n", in, info.width, info.height,
                            info.resolution, out, colour->width, colour->height,
                            mask == nullptr ? "" : keepAlpha ? ", with its transparency" : ", over white");
                status = 0;
            }
            Image_unlockBitmaps(done.handle, token);
        } else {
            NimboError_report("image", (std::string("decoding ") + in).c_str(), err);
        }
    }
    Image_release(done.handle);
    if (eventMade)
        PalSync_destroy(&done.event);
    Url_destroy(url);
    NimboEngine_stop(ctx, loop);
    return status;
}
