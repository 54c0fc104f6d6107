// nimbo image FILE-OR-URL [-o OUT.png] [--scale N]: opens the image through
// the image manager, waits for its decode threads to finish it and writes
// what a view would draw (the bitmap, reduced N times) as a PNG.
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

void printError(const char* what, ErrorNumber err)
{
    const char* name = nullptr;
    const char* meaning = nullptr;
    if (Error_describe(err, &name, &meaning))
        std::fprintf(stderr, "nimbo image: %s: %s (%u, %s)\n", what, meaning, static_cast<unsigned>(err), name);
    else
        std::fprintf(stderr, "nimbo image: %s: error %u\n", what, static_cast<unsigned>(err));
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

}  // namespace

int Verb_image(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[0], "--frames") == 0)
        return writeFrames(argv[1], argv[2]);
    const char* in = nullptr;
    const char* out = "image.png";
    long scale = 1;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            out = argv[++i];
        } else if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc) {
            char* end = nullptr;
            scale = std::strtol(argv[++i], &end, 10);
            if (end == nullptr || *end != '\0')
                scale = 0;
        } else if (in == nullptr) {
            in = argv[i];
        } else {
            in = nullptr;
            break;
        }
    }
    if (in == nullptr || scale < 1 || scale > 64) {
        std::fprintf(stderr, "usage: nimbo image FILE-OR-URL [-o OUT.png] [--scale N]  (N from 1 to 64)\n       nimbo image --frames DIR ANIMATION.gif\n");
        return 2;
    }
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
    if (err == 0)
        err = Image_createFromUrl(ctx, url, 0, nullptr, nullptr, 0, 0, ImageRequest_decode, &done.handle);
    if (err == 0) {
        Image_setObserver(done.handle, onRect, nullptr, nullptr, &done);
        PalSync_wait(&done.event);
        if ((err = Image_getError(done.handle)) != 0)
            printError(in, err);
    } else {
        printError(in, err);
    }
    if (err == 0) {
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
        ImageAccessToken* token = nullptr;
        err = Image_lockBitmaps(done.handle, nullptr, nullptr, ImageLock_uncached, scale > 1 ? &request : nullptr,
                                &colour, nullptr, nullptr, &token);
        if (err == 0) {
            if (colour == nullptr) {
                std::fprintf(stderr, "nimbo image: %s: the image has no pixels\n", in);
            } else if ((err = GfxBitmap_writePng(ctx, colour, out)) != 0) {
                printError(out, err);
            } else {
                std::printf("%s: %d x %d at %d dpi -> %s (%d x %d)\n", in, info.width, info.height,
                            info.resolution, out, colour->width, colour->height);
                status = 0;
            }
            Image_unlockBitmaps(done.handle, token);
        } else {
            printError(in, err);
        }
    }
    Image_release(done.handle);
    if (eventMade)
        PalSync_destroy(&done.event);
    Url_destroy(url);
    NimboEngine_stop(ctx, loop);
    return status;
}
