// The JPEG image decoder: sniffing, header information, and decoding into a sink strip by strip, with
// reduced decodes, progressive display passes and decode ranges.
#include "image/jpeg/jpeg_image.h"

#include <cmath>
#include <cstring>

#include "image/jpeg/jpeg_internal.h"
#include "platform/heap.h"

namespace {

constexpr int kMsgStreamError = 36;  // an error of the stream or the sink, stored beside the record

// Per-run state reached through clientData. The rows waiting to be reported are
// firstUnreported..lastDecoded inclusive; first greater than last means there are none.
struct StreamState {
    JpegMemorySource src;        // first: the decompressor's source points here
    void (*memFill)(JpegDecompressor* d);
    JpegDecodeSink* sink;
    unsigned firstUnreported;    // first decoded row not yet reported
    unsigned lastDecoded;        // last decoded row
    ErrorNumber error;           // a sink error raised through the decompressor
    std::uint8_t (*ranges)[256]; // one table per component, or none
    int rangeCount;
};

StreamState* state(JpegDecompressor* d) { return static_cast<StreamState*>(d->clientData); }

// Feeds the next window, first reporting the rows decoded since the last window.
void fill(JpegDecompressor* d)
{
    StreamState* s = state(d);
    // A header run has no sink and so reports nothing.
    if (s->sink && s->firstUnreported <= s->lastDecoded && s->lastDecoded < d->outputHeight) {
        ErrorNumber e = s->sink->updated(s->sink->context, 0, s->firstUnreported, d->outputWidth,
                                         s->lastDecoded - s->firstUnreported + 1);
        // Empties the range with a first row beyond the picture, so the minimum and maximum taken
        // in commitStrip start afresh with the next strip.
        s->firstUnreported = d->outputHeight + 1;
        s->lastDecoded = 0;
        if (e) {
            // Jpeg_error is given just a general message number, so the sink's own error is kept
            // here for result to return.
            s->error = e;
            Jpeg_error(d, kMsgStreamError);
        }
    }
    s->memFill(d);
}

// Callers set d->err beforehand. The source's fill function is read after JpegMemorySource_init
// and then replaced, so that each refill passes through fill above before reaching the memory
// source.
void setUp(JpegDecompressor* d, StreamState* s, const std::uint8_t* data, std::size_t size)
{
    Jpeg_createDecompressor(d, Jpeg_version, sizeof(JpegDecompressor));
    d->clientData = s;
    JpegMemorySource_init(d, &s->src, data, size, JpegDecoder_feedBytes);
    s->memFill = s->src.pub.fill;
    s->src.pub.fill = fill;
    // 1 and 0 form an empty range, so a refill before the first committed strip reports nothing.
    s->firstUnreported = 1;
    s->lastDecoded = 0;
}

// Maps every sample of each component through its decode-range table.
void applyRanges(JpegDecompressor* d, JpegSampleImage colourBuf, int firstRow, int rowCount)
{
    StreamState* s = state(d);
    for (int r = firstRow; r < firstRow + rowCount; r++)
        for (int k = 0; k < s->rangeCount; k++) {
            JpegSampleRow row = colourBuf[k][r];
            const std::uint8_t* t = s->ranges[k];
            for (unsigned x = 0; x < d->outputWidth; x++)
                row[x] = t[row[x]];
        }
}

// Returns 0 for a space not listed, which matches no range tables, as these exist only with a
// count above 0.
int componentsOf(int space)
{
    switch (space) {
    case JpegCs_gray:
        return 1;
    case JpegCs_rgb:
    case JpegCs_ycbcr:
        return 3;
    case JpegCs_cmyk:
    case JpegCs_ycck:
        return 4;
    default:
        return 0;
    }
}

struct HeaderRun {
    StreamState s;
    const std::uint8_t* data;
    std::size_t size;
    JpegHeaderInfo* out;
};

// Sets the same output format and transform as decodeStep but asks for no scaling, so the size
// given is the one before any reduction a sink may choose.
void headerStep(JpegDecompressor* d, void* arg)
{
    auto* h = static_cast<HeaderRun*>(arg);
    setUp(d, &h->s, h->data, h->size);
    Jpeg_readHeader(d, 1);
    d->outColourSpace = JpegCs_rgb565;
    d->idctMethod = 1;
    d->progressiveDisplay = 0;
    Jpeg_calcOutputDimensions(d);
    h->out->width = d->outputWidth;
    h->out->height = d->outputHeight;
    h->out->dpi = JpegDecoder_resolution(d);
    Jpeg_abort(d);
}

// begun and stripOpen outlive an error raised in the middle of decodeStep, and tell
// JpegDecoder_decode which sink calls are still owed.
struct DecodeRun {
    StreamState s;
    const std::uint8_t* data;
    std::size_t size;
    const JpegDecoderInfo* info;
    JpegDecodeSink* sink;
    int begun;
    int stripOpen;
    unsigned stripFirst;  // first row of the open strip
    unsigned written;     // rows of the open strip decoded so far
};

// Hands the open strip's decoded rows to the sink. They count as decoded (to
// be reported) only from here: until the sink has them, its output does not
// show them.
void commitStrip(DecodeRun* r)
{
    // Called even with no rows written, so that a strip obtained from getRows is still handed
    // back.
    r->sink->commitRows(r->sink->context, r->written);
    r->stripOpen = 0;
    if (r->written == 0)
        return;
    unsigned last = r->stripFirst + r->written - 1;
    // Widens the pending range to cover this strip. Strips 0-15 and 16-31 merge into 0-31; rows
    // 40-47 of one pass followed by 0-7 of the next become 0-47.
    if (r->s.firstUnreported > r->stripFirst)
        r->s.firstUnreported = r->stripFirst;
    if (r->s.lastDecoded < last)
        r->s.lastDecoded = last;
    r->written = 0;
}

// Order matters: the header gives the size, setInfo may answer with a reduction, begin follows
// with the size settled, and then decompression starts. Rows are decoded straight into memory the
// sink lends, strip by strip, once per displayed pass.
void decodeStep(JpegDecompressor* d, void* arg)
{
    auto* r = static_cast<DecodeRun*>(arg);
    JpegDecodeSink* sink = r->sink;
    setUp(d, &r->s, r->data, r->size);
    r->s.sink = sink;
    Jpeg_readHeader(d, 1);
    if (r->info->fourComponentContainer) {
        if (d->jpegColourSpace == JpegCs_ycck)
            d->jpegColourSpace = JpegCs_ycckNormal;
        else if (d->jpegColourSpace == JpegCs_cmyk)
            d->jpegColourSpace = JpegCs_cmykNormal;
    }
    // Tables whose count does not fit are ignored: three tables with a gray picture leave its
    // samples as they are.
    if (r->s.ranges && r->s.rangeCount == componentsOf(d->jpegColourSpace))
        d->sampleHook = applyRanges;
    if (Jpeg_hasMultipleScans(d)) {
        // Sizes are rounded up to whole 8x8 blocks: 313 x 313 counts as 320 x 320 = 102400 and
        // just reaches the threshold, while 312 x 320 gives 99840 and does not.
        std::uint64_t w = std::min<std::uint64_t>((d->imageWidth + 7u) & ~7u, 32768);
        std::uint64_t h = std::min<std::uint64_t>((d->imageHeight + 7u) & ~7u, 32768);
        if (w * h >= 102400 && d->progressiveMode) {
            // Large progressive pictures: one band of coefficients, shown as it is decoded.
            d->progressiveDisplay = 1;
            d->progressiveRowMode = 1;
        } else {
            d->progressiveDisplay = r->info->background;
        }
    } else {
        d->progressiveDisplay = 0;
    }
    d->outColourSpace = JpegCs_rgb565;
    d->idctMethod = 1;
    Jpeg_calcOutputDimensions(d);
    unsigned shift = JpegDecoder_maxSinkShift;
    ErrorNumber e = sink->setInfo(sink->context, d->outputWidth, d->outputHeight, JpegDecoder_resolution(d),
                                  JpegDecoder_stripRows, JpegDecoder_maxSinkShift, &shift);
    if (!e && shift > 0) {
        d->scaleNum = 1;
        // The reduction stops at 1/8, so a shift of 2 gives 1/4 and a shift of 5 still gives 1/8.
        // The output size has to be computed again, as the row loop and the sink reports use it.
        d->scaleDenom = 1u << (shift > 3 ? 3 : shift);
        Jpeg_calcOutputDimensions(d);
    }
    if (!e)
        e = sink->begin(sink->context, r->info->background);
    if (e) {
        r->s.error = e;
        Jpeg_error(d, kMsgStreamError);
    }
    // Set once begin has succeeded; from here on finish is owed whatever happens.
    r->begun = 1;
    Jpeg_startDecompress(d);
    std::uint8_t* pixels = nullptr;
    std::uint8_t* mask = nullptr;
    std::size_t stride = 0, maskStride = 0;
    unsigned left = 0;
    // Each round is one output pass. Without progressive display there is a single round, ended by
    // the break after the rows.
    for (;;) {
        if (d->progressiveDisplay) {
            if (Jpeg_inputComplete(d))
                break;
            Jpeg_startOutput(d, d->inputScanNumber);
        }
        while (d->outputScanline < d->outputHeight) {
            if (left == 0) {
                unsigned rows = 0;
                e = sink->getRows(sink->context, d->outputScanline, &pixels, &stride, &rows, &mask, &maskStride);
                // No rows is treated as an error, because left would otherwise wrap below zero at
                // the decrement.
                if (!e && rows == 0)
                    e = JpegDecoder_noConverter;
                if (e) {
                    r->s.error = e;
                    Jpeg_error(d, kMsgStreamError);
                }
                left = rows;
                r->stripOpen = 1;
                r->stripFirst = d->outputScanline;
                r->written = 0;
            }
            Jpeg_readScanlines(d, &pixels, 1);
            pixels += stride;
            if (mask) {
                std::memset(mask, 0xFF, maskStride);
                mask += maskStride;
            }
            // Counted after the row and its mask are done, so a row interrupted by an error is not
            // committed.
            r->written++;
            if (--left == 0)
                commitStrip(r);
        }
        // The last strip may be longer than the picture: 16 rows lent at row 96 of 100 leave 12
        // over. Clearing left makes the next pass ask for a new strip at its own first row.
        if (left) {
            commitStrip(r);
            left = 0;
        }
        if (!d->progressiveDisplay)
            break;
        Jpeg_finishOutput(d);
    }
    Jpeg_finishDecompress(d);
    // The last rows are reported here: no further fill will.
    if (r->s.firstUnreported <= r->s.lastDecoded && r->s.lastDecoded < d->outputHeight)
        sink->updated(sink->context, 0, r->s.firstUnreported, d->outputWidth,
                      r->s.lastDecoded - r->s.firstUnreported + 1);
}

// A stored sink error replaces the general one, but does not turn a successful run into a failure.
ErrorNumber result(ErrorNumber e, const StreamState& s) { return e && s.error ? s.error : e; }

}  // namespace

// Looks for the start-of-image marker and the first byte of the next marker. The answer is a
// score, 100 or 0; bit 2 of requestFlags must be set and at least 11 bytes supplied.
int JpegDecoder_sniff(const std::uint8_t* bytes, std::size_t count, unsigned requestFlags)
{
    if (!(requestFlags & 4u) || !bytes || count < 11)
        return 0;
    return bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF ? 100 : 0;
}

unsigned JpegDecoder_resolution(const JpegDecompressor* d)
{
    if (!d->sawJfifMarker)
        return 72;
    // Densities of at most 1 in both directions are taken as no real resolution and give 72.
    if (d->densityUnit == 1)
        return d->xDensity <= 1 && d->yDensity <= 1 ? 72 : d->xDensity;
    // Unit 2 is dots per centimetre; the result is cut, not rounded, so 118 gives 299.
    if (d->densityUnit == 2)
        return unsigned(d->xDensity * 2.54);
    return 72;
}

ErrorNumber JpegDecoder_readHeader(const std::uint8_t* data, std::size_t size, JpegHeaderInfo* out)
{
    if (!out || (!data && size))
        return Err_nullArgument;
    *out = JpegHeaderInfo{};
    JpegExitManager err;
    JpegExit_init(&err);
    JpegDecompressor d;
    // Must come before err is attached, since it would wipe the pointer.
    std::memset(static_cast<void*>(&d), 0, sizeof d);
    d.err = &err.pub;
    HeaderRun h{};
    h.data = data;
    h.size = size;
    h.out = out;
    ErrorNumber e = JpegDecode_run(&d, headerStep, &h);
    Jpeg_destroyDecompressor(&d);
    return result(e, h.s);
}

ErrorNumber JpegDecoder_decode(const std::uint8_t* data, std::size_t size, const JpegDecoderInfo& info,
                               JpegDecodeSink* sink)
{
    if (!sink || (!data && size))
        return Err_nullArgument;
    // Checked up front, so the calls made later need no test of their own.
    if (!sink->setInfo || !sink->begin || !sink->getRows || !sink->commitRows || !sink->updated || !sink->finish)
        return JpegDecoder_noConverter;
    DecodeRun r{};
    r.data = data;
    r.size = size;
    r.info = &info;
    r.sink = sink;
    if (info.ranges && info.rangeCount > 0) {
        if (info.rangeCount > Jpeg_maxComponents)
            return Err_badArgument;
        r.s.ranges = static_cast<std::uint8_t(*)[256]>(Heap_alloc(std::size_t(info.rangeCount) * 256));
        if (!r.s.ranges)
            return Err_outOfMemory;
        r.s.rangeCount = info.rangeCount;
        for (int k = 0; k < info.rangeCount; k++) {
            double lo = info.ranges[2 * k], hi = info.ranges[2 * k + 1];
            for (int i = 0; i < 256; i++) {
                // Maps 0..255 linearly onto lo..hi, rounding by the added half. With lo = 1 and hi
                // = 0 the samples are inverted: 0 gives 255, 100 gives 155 and 255 gives 0.
                double v = std::trunc(255 * lo + i * (hi - lo) + 0.5);
                // Limited before the cast, because converting a double outside the target type's
                // range is undefined.
                r.s.ranges[k][i] = std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
    JpegExitManager err;
    JpegExit_init(&err);
    JpegDecompressor d;
    std::memset(static_cast<void*>(&d), 0, sizeof d);
    d.err = &err.pub;
    ErrorNumber e = JpegDecode_run(&d, decodeStep, &r);
    // An error can leave a strip open; its finished rows are handed over before finish is called.
    if (r.stripOpen)
        commitStrip(&r);
    // Also covers a sink that failed in setInfo or begin, where begun is still 0 but its error is
    // stored.
    if (r.begun || (e && r.s.error))
        sink->finish(sink->context);
    Jpeg_destroyDecompressor(&d);
    Heap_free(r.s.ranges);
    return result(e, r.s);
}
