// Checked entry points of the JPEG decompressor: returning error exit, memory source, whole-image decode.
#include "image/jpeg/jpeg_decode.h"

#include <cstring>

#include "platform/heap.h"

namespace {

const std::uint8_t kEndOfImage[2] = {0xFF, 0xD9};

// Replaces the standard error exit. The cast back from d->err works because pub is the first
// member of JpegExitManager. The message goes out first, then the jump abandons every frame
// between here and JpegDecode_run, so code running inside a step must not rely on destructors or
// on cleanup after a failing call.
[[noreturn]] void exitByJump(JpegDecompressor* d)
{
    auto* err = reinterpret_cast<JpegExitManager*>(d->err);
    err->pub.outputMessage(d);
    std::longjmp(err->exitTo, 1);
}

JpegMemorySource* memSrc(JpegDecompressor* d) { return reinterpret_cast<JpegMemorySource*>(d->src); }

// Nothing to do at either end: JpegMemorySource_init has set every field, and the source does not
// own the bytes.
void srcInit(JpegDecompressor*) {}
void srcTerm(JpegDecompressor*) {}

// Hands out the next window and moves pos to its end. With size 10 and window 4 the fills deliver
// 4, 4 and 2 bytes, leaving pos at 4, 8 and 10; later fills deliver the end marker and leave pos
// alone.
void srcFill(JpegDecompressor* d)
{
    JpegMemorySource* s = memSrc(d);
    s->fills++;
    if (s->pos >= s->size) {
        // Past the end: an end-of-image marker, as often as asked.
        s->pub.nextInputByte = kEndOfImage;
        s->pub.bytesInBuffer = 2;
        return;
    }
    std::size_t n = s->size - s->pos;
    if (s->window && n > s->window)
        n = s->window;
    s->pub.nextInputByte = s->data + s->pos;
    s->pub.bytesInBuffer = n;
    s->pos += n;
}

unsigned srcTell(JpegDecompressor* d)
{
    // pos is the end of the window, so the read position is pos less what is still unread: pos 8
    // with 3 bytes left gives 5.
    JpegMemorySource* s = memSrc(d);
    std::size_t at;
    if (s->pub.nextInputByte >= s->data && s->pub.nextInputByte <= s->data + s->size)
        at = s->pos - s->pub.bytesInBuffer;
    else
        at = s->size;  // inside the fabricated end marker
    // Asking for the position also gives up the current window. pos goes back to the read
    // position, so the next fill delivers the unread bytes again and none are lost.
    s->pos = at;
    s->pub.bytesInBuffer = 0;
    return static_cast<unsigned>(at);
}

void srcSeek(JpegDecompressor* d, unsigned offset)
{
    JpegMemorySource* s = memSrc(d);
    s->pos = offset < s->size ? offset : s->size;
    s->pub.bytesInBuffer = 0;
}

void srcSkip(JpegDecompressor* d, long count)
{
    JpegMemorySource* s = memSrc(d);
    while (count > 0) {
        // A skip may span windows: with 64-byte windows, skipping 100 takes 64 bytes, refills,
        // then takes 36.
        if (s->pub.bytesInBuffer == 0)
            s->pub.fill(d);
        std::size_t n = s->pub.bytesInBuffer < std::size_t(count) ? s->pub.bytesInBuffer : std::size_t(count);
        s->pub.nextInputByte += n;
        s->pub.bytesInBuffer -= n;
        count -= long(n);
        if (s->pos >= s->size && s->pub.nextInputByte == kEndOfImage)
            break;  // nothing left to skip over
    }
}

}  // namespace

void JpegExit_init(JpegExitManager* err)
{
    // The standard setup comes first, because the next line replaces one of its handlers.
    Jpeg_stdErrorManager(&err->pub);
    err->pub.errorExit = exitByJump;
    err->armed = 0;
}

void JpegMemorySource_init(JpegDecompressor* d, JpegMemorySource* src, const std::uint8_t* data, std::size_t size,
                           std::size_t window)
{
    // Zeroing leaves pos and bytesInBuffer at 0, so the first read has to go through srcFill.
    std::memset(src, 0, sizeof *src);
    src->data = data;
    src->size = size;
    src->window = window;
    src->pub.init = srcInit;
    src->pub.fill = srcFill;
    src->pub.skip = srcSkip;
    src->pub.resync = Jpeg_resyncToRestart;
    src->pub.term = srcTerm;
    src->pub.tell = srcTell;
    src->pub.seek = srcSeek;
    d->src = &src->pub;
}

ErrorNumber JpegDecode_run(JpegDecompressor* d, void (*step)(JpegDecompressor* d, void* arg), void* arg)
{
    auto* err = reinterpret_cast<JpegExitManager*>(d->err);
    // setjmp returns 0 on the direct call and 1 when exitByJump comes back. The jump target is
    // valid only until this function returns, so decompressor calls that can raise an error belong
    // inside step. Message 41, for example, is returned as 0x2800 + 41 = 0x2829.
    if (setjmp(err->exitTo) != 0)
        return JpegError_make(err->pub.msgCode);
    step(d, arg);
    return 0;
}

namespace {

// Lives in JpegDecode_memory's frame, outside the frames a jump discards, so pixels can still be
// freed after an error.
struct WholeDecode {
    const std::uint8_t* data;
    std::size_t size;
    const JpegDecodeOptions* options;
    JpegMemorySource src;
    JpegImage* out;
    std::uint8_t* pixels;
};

void wholeDecode(JpegDecompressor* d, void* arg)
{
    auto* w = static_cast<WholeDecode*>(arg);
    Jpeg_createDecompressor(d, Jpeg_version, sizeof(JpegDecompressor));
    JpegMemorySource_init(d, &w->src, w->data, w->size, w->options->window);
    if (w->options->maxMemory)
        d->mem->maxMemoryToUse = w->options->maxMemory;
    Jpeg_readHeader(d, 1);
    // Has to sit between reading the header, which finds the colour space, and starting the
    // decompressor. The changed value is also what out->colourSpace reports.
    if (w->options->swapInvertedCmyk) {
        if (d->jpegColourSpace == JpegCs_cmyk)
            d->jpegColourSpace = JpegCs_cmykNormal;
        else if (d->jpegColourSpace == JpegCs_ycck)
            d->jpegColourSpace = JpegCs_ycckNormal;
    }
    d->outColourSpace = w->options->outColourSpace;
    d->idctMethod = 1;
    d->scaleDenom = w->options->scaleDenom;
    d->progressiveRowMode = d->progressiveMode && w->options->progressiveRowMode;
    Jpeg_calcOutputDimensions(d);
    // Tested on the scaled size and before the pixel buffer is allocated. The default limit is
    // 67108864, so 8192 x 8192 just passes.
    if (std::uint64_t(d->outputWidth) * d->outputHeight > w->options->maxPixels)
        Jpeg_error(d, JpegMsg_imageTooBig, int(Jpeg_maxDimension));
    Jpeg_startDecompress(d);
    unsigned bpp = unsigned(d->outColourComponents);
    // Rows are rounded up to a multiple of 4 bytes: 5 RGB565 pixels take 10 bytes and get a stride
    // of 12.
    std::size_t stride = (std::size_t(d->outputWidth) * bpp + 3) & ~std::size_t(3);
    std::size_t bytes = stride * d->outputHeight;
    // The rows the decompressor writes may run to a whole output group past the width.
    std::size_t slack = 64;
    // Zeroed, so that the row padding is the same whatever the decoder leaves there.
    w->pixels = static_cast<std::uint8_t*>(Heap_calloc(1, bytes + slack));
    if (!w->pixels)
        Jpeg_error(d, JpegMsg_outOfMemory, 4);
    JpegImage* out = w->out;
    out->width = d->outputWidth;
    out->height = d->outputHeight;
    out->bytesPerPixel = bpp;
    out->colourSpace = d->jpegColourSpace;
    while (d->outputScanline < d->outputHeight) {
        JpegSampleRow row = w->pixels + stride * d->outputScanline;
        Jpeg_readScanlines(d, &row, 1);
    }
    Jpeg_finishDecompress(d);
    // Read after finishing, so that warnings raised by the last step are counted too.
    out->numWarnings = d->err->numWarnings;
    out->lastMessage = d->err->msgCode;
}

}  // namespace

ErrorNumber JpegDecode_memory(const std::uint8_t* data, std::size_t size, const JpegDecodeOptions& options,
                              JpegImage* out)
{
    *out = JpegImage{};
    // Null data with size 0 goes on to the decoder, where the first fill delivers the end marker.
    if (!data && size)
        return Err_nullArgument;
    JpegExitManager err;
    JpegExit_init(&err);
    JpegDecompressor d;
    // The destroy call below runs even if creation fails early, so the record must not hold
    // indeterminate fields.
    std::memset(static_cast<void*>(&d), 0, sizeof d);
    d.err = &err.pub;
    WholeDecode w{data, size, &options, {}, out, nullptr};
    ErrorNumber e = JpegDecode_run(&d, wholeDecode, &w);
    Jpeg_destroyDecompressor(&d);
    if (e) {
        // A jump may have come after the buffer was allocated and out partly filled in, so both
        // are undone here. On success the buffer passes to the caller.
        Heap_free(w.pixels);
        *out = JpegImage{};
        return e;
    }
    out->pixels = w.pixels;
    return 0;
}

void JpegImage_free(JpegImage* image)
{
    if (!image)
        return;
    Heap_free(image->pixels);
    image->pixels = nullptr;
}

// The decoder's errors are lines of the engine's error table (block 40).
static_assert(JpegError_make(JpegMsg_noSoi) == Err_jpegNoSoi);
static_assert(JpegError_make(JpegMsg_tooLittleData) == Err_jpegTooLittleData);
static_assert(JpegError_make(JpegMsg_widthOverflow) == Err_jpegWidthOverflow);
