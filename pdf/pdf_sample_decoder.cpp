// The PDF sample-data image decoder. Every row is read packed from the
// last filter, reconstructed by its predictor, split into one byte per
// sample, converted into a row of colour words (and mask bytes) and then
// into the output bitmap's format. The converters are chosen once per
// image so that the common cases (8-bit samples with the identity Decode,
// 1-bit masks) run without floating point.
#include "pdf/pdf_sample_decoder.h"

#include <cstring>

#include "graphics/bitmap.h"
#include "image/image_decoder.h"
#include "pdf/pdf_image_params.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"
#include "runtime/filters.h"
#include "runtime/stream.h"

namespace {

// The colour of pixels that a mask leaves transparent: light grey for
// stencils and colour keys, white for image masks.
constexpr GfxColour k_keyedColour = GfxColour_make(0xE8, 0x7C, 0x78);
constexpr GfxColour k_white = GfxColour_make(0xFF, 0xFF, 0xFF);

// How samples become 0..255 values: taken as they are, multiplied by a whole number (4-bit samples
// with the default Decode use 17, since 255 / 15 = 17), or scaled in floating point.
enum DecodeClass { Class_identity, Class_integer, Class_general };

// The whole state of one decode, living on sampleDecode's stack. It starts zeroed, so a buffer
// that was never allocated is still null at cleanup. The palette and the row buffers belong to it;
// the two bitmaps are lent by the image sink.
struct SampleDecode {
    ImageObject* image;
    Stream* data;
    Stream* filtered;  // the stream after the last filter (data itself without one)
    std::int32_t width;
    std::int32_t height;
    std::int32_t components;
    std::int32_t bits;
    std::int32_t kind;
    bool imageMask;
    bool hasMask;
    bool colourKey;
    bool invert;          // image masks and stencils: the first Decode value is not 0
    DecodeClass decodeClass;
    // Offset and scale already include the factor 255, so sample * scale + offset is directly a
    // colour byte before rounding.
    float offset[4];
    float scale[4];
    std::int32_t intScale[4];
    // Inclusive colour-key bounds, compared with raw samples before Decode is applied.
    std::int32_t keyMin[4];
    std::int32_t keyMax[4];
    GfxColour fill;
    std::uint8_t* palette;
    std::uint32_t entries;
    // 1 means none, 2 the TIFF predictor, 10 and above PNG rows that each start with their own
    // type byte.
    std::int32_t predictor;
    std::size_t packedBytes;
    // One row as read from the filter; PNG prediction is undone in place here.
    std::uint8_t* packed;
    // The rebuilt bytes of the row above, allocated for PNG predictors only.
    std::uint8_t* previous;
    std::uint8_t* samples;
    GfxColour* colours;
    std::uint8_t* maskRow;
    PixelRowConverter convert;
    GfxBitmap* colour;
    GfxBitmap* mask;
    // The window is the run of rows lent by the sink: the image row it starts at, how many rows it
    // holds, and how many are filled.
    std::int32_t windowFirst;
    std::int32_t windowRows;
    std::int32_t windowUsed;
};

// Reads n bytes exactly; data that ends first gives the stream's error, or
// the decoder's own when it has none (a run-length end counts as none).
ErrorNumber readExact(Stream* s, std::uint8_t* out, std::size_t n)
{
    // A refill may offer fewer bytes than wanted, so the copy goes on piece by piece. The cursor
    // moves only past the bytes used, and the rest stays for the next call.
    while (n > 0) {
        const std::ptrdiff_t have = Stream_refill(s, 0);
        if (have <= 0) {
            const ErrorNumber e = Stream_takeError(s);
            return e != Err_none && e != Err_filterRunLengthEnd ? e : Err_pdfSamplesBad;
        }
        const std::size_t take = static_cast<std::size_t>(have) < n ? static_cast<std::size_t>(have) : n;
        std::memcpy(out, s->cursor, take);
        s->cursor += take;
        out += take;
        n -= take;
    }
    return Err_none;
}

// Picks whichever of left (a), above (b) and upper left (c) lies nearest to a + b - c; ties prefer
// a, then b. With a = 10, b = 20, c = 15 the estimate is 15, so c is returned.
std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c)
{
    // Plain ints, because the estimate ranges from -255 to 510.
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Rebuilds a PNG-predicted row in place over its packed bytes.
ErrorNumber unpredictPng(SampleDecode* d, int type)
{
    // Distance in bytes to the matching byte of the pixel on the left, rounded up so it is at
    // least 1: 8-bit RGB gives 3, 1-bit grey gives 1.
    const std::size_t bpp = (static_cast<std::size_t>(d->components) * static_cast<std::size_t>(d->bits) + 7) / 8;
    std::uint8_t* row = d->packed;
    const std::uint8_t* up = d->previous;
    const std::size_t n = d->packedBytes;
    // The type is the byte read in front of this row, not the image's predictor parameter.
    switch (type) {
    case 0:
        break;
    case 1:
        // The first pixel has no left neighbour and stays as it is. Going upwards matters, since
        // each byte adds one that has already been rebuilt.
        for (std::size_t i = bpp; i < n; ++i)
            row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
        break;
    case 2:
        // For the first row the row above is all zeros, so the bytes stay unchanged.
        for (std::size_t i = 0; i < n; ++i)
            row[i] = static_cast<std::uint8_t>(row[i] + up[i]);
        break;
    case 3:
        for (std::size_t i = 0; i < n; ++i) {
            // The sum is formed in unsigned arithmetic and can reach 510; in a byte it would wrap
            // before being halved. 200 and 100 average to 150.
            const unsigned left = i >= bpp ? row[i - bpp] : 0;
            row[i] = static_cast<std::uint8_t>(row[i] + ((left + up[i]) >> 1));
        }
        break;
    case 4:
        for (std::size_t i = 0; i < n; ++i) {
            // Left of the row's start both neighbours count as zero, while the byte above is still
            // used.
            const std::uint8_t left = i >= bpp ? row[i - bpp] : 0;
            const std::uint8_t corner = i >= bpp ? up[i - bpp] : 0;
            row[i] = static_cast<std::uint8_t>(row[i] + paeth(left, up[i], corner));
        }
        break;
    default:
        return Err_pdfSamplesBad;
    }
    return Err_none;
}

// One byte per sample, most significant bits first.
void unpack(SampleDecode* d)
{
    // Counts samples without the padding bits that fill up a row's last byte, so the padding never
    // reaches the output.
    const std::size_t count = static_cast<std::size_t>(d->width) * static_cast<std::size_t>(d->components);
    const std::uint8_t* in = d->packed;
    std::uint8_t* out = d->samples;
    switch (d->bits) {
    case 8:
        std::memcpy(out, in, count);
        break;
    case 4:
        // Even samples come from the high half: 0xA5 gives 10, then 5.
        for (std::size_t i = 0; i < count; ++i)
            out[i] = static_cast<std::uint8_t>((in[i >> 1] >> ((i & 1) != 0 ? 0 : 4)) & 0x0F);
        break;
    case 2:
        // Byte 0x1B, bits 00 01 10 11, gives 0, 1, 2, 3.
        for (std::size_t i = 0; i < count; ++i)
            out[i] = static_cast<std::uint8_t>((in[i >> 2] >> (6 - 2 * (i & 3))) & 0x03);
        break;
    // Only 1 bit is left here, since setUp accepts no depths other than 1, 2, 4 and 8.
    default:
        for (std::size_t i = 0; i < count; ++i)
            out[i] = static_cast<std::uint8_t>((in[i >> 3] >> (7 - (i & 7))) & 0x01);
        break;
    }
    // Undone after unpacking, so that samples narrower than a byte can be added one by one.
    if (d->predictor == 2) {
        // TIFF predictor: each sample adds the one a pixel before it.
        const std::size_t step = static_cast<std::size_t>(d->components);
        // Sums wrap at the sample's own width: with 4 bits, 12 + 7 = 19 becomes 3.
        const unsigned modMask = (1u << d->bits) - 1;
        for (std::size_t i = step; i < count; ++i)
            out[i] = static_cast<std::uint8_t>((out[i] + out[i - step]) & modMask);
    }
}

// Maps one raw sample to a colour byte by the class setUp chose for the whole image.
inline std::uint8_t componentValue(const SampleDecode* d, int c, std::uint8_t sample)
{
    switch (d->decodeClass) {
    case Class_identity:
        return sample;
    case Class_integer:
        // For example, a 4-bit sample of 10 becomes 10 * 17 = 170.
        return static_cast<std::uint8_t>(sample * d->intScale[c]);
    default: {
        // The added half rounds to nearest. With 8 bits and Decode [1 0] the offset is 255 and the
        // scale -1, so sample 55 gives 200.5 and is cut to 200.
        float v = static_cast<float>(sample) * d->scale[c] + d->offset[c] + 0.5f;
        // Written as a negated test so that NaN also ends here; converting it to an integer would
        // be undefined.
        if (!(v > 0.0f))
            return 0;
        if (v >= 255.0f)
            return 255;
        return static_cast<std::uint8_t>(v);
    }
    }
}

inline GfxColour convertPixel(const SampleDecode* d, const std::uint8_t* s)
{
    switch (d->kind) {
    case PdfImageFamily_gray: {
        const std::uint8_t v = componentValue(d, 0, s[0]);
        return GfxColour_make(v, v, v);
    }
    case PdfImageFamily_rgb:
        return GfxColour_make(componentValue(d, 0, s[0]), componentValue(d, 1, s[1]), componentValue(d, 2, s[2]));
    case PdfImageFamily_cmyk: {
        const int c = componentValue(d, 0, s[0]), m = componentValue(d, 1, s[1]);
        const int y = componentValue(d, 2, s[2]), k = componentValue(d, 3, s[3]);
        // Black is subtracted along with each ink and the result is held at 0: cyan 100 with black
        // 50 leaves red 105, with black 200 it leaves 0.
        const auto sub = [k](int v) { return static_cast<unsigned>(255 - k - v > 0 ? 255 - k - v : 0); };
        return GfxColour_make(sub(c), sub(m), sub(y));
    }
    default: {  // indexed: the raw sample picks the entry, Decode is not applied
        std::uint32_t i = s[0];
        // A sample past the palette takes the last entry: with 4 entries, 9 reads entry 3. setUp
        // guarantees at least one entry, so the subtraction does not wrap.
        if (i >= d->entries)
            i = (d->entries - 1) & 0xFF;
        const std::uint8_t* p = d->palette + 3 * static_cast<std::size_t>(i);
        return GfxColour_make(p[0], p[1], p[2]);
    }
    }
}

// The samples of one row into colour words and mask bytes.
void convertRow(SampleDecode* d)
{
    const std::int32_t w = d->width;
    const std::uint8_t* s = d->samples;
    GfxColour* out = d->colours;
    std::uint8_t* mask = d->maskRow;
    // Both one-bit kinds share this path, and the raw bit alone decides. With Decode [0 1] a 0 bit
    // is painted, with [1 0] a 1 bit.
    if (d->imageMask || d->kind == PdfImageFamily_none) {
        // One bit per pixel: the painted value takes the fill colour.
        const std::uint8_t paint = d->invert ? 1 : 0;
        const GfxColour clear = d->imageMask ? k_white : k_keyedColour;
        for (std::int32_t x = 0; x < w; ++x) {
            const bool painted = s[x] == paint;
            out[x] = painted ? d->fill : clear;
            mask[x] = painted ? 255 : 0;
        }
        return;
    }
    const std::int32_t n = d->components;
    // Keying looks at the raw samples, and every component must lie in its range. Keyed pixels get
    // mask 0, the others are converted and get 255.
    if (d->colourKey) {
        for (std::int32_t x = 0; x < w; ++x, s += n) {
            bool inside = true;
            for (std::int32_t c = 0; c < n && inside; ++c)
                inside = s[c] >= d->keyMin[c] && s[c] <= d->keyMax[c];
            out[x] = inside ? k_keyedColour : convertPixel(d, s);
            mask[x] = inside ? 0 : 255;
        }
        return;
    }
    // The two common cases write samples straight to colour words; everything else goes through
    // convertPixel pixel by pixel.
    if (d->decodeClass == Class_identity && d->kind == PdfImageFamily_gray) {
        for (std::int32_t x = 0; x < w; ++x)
            out[x] = GfxColour_make(s[x], s[x], s[x]);
    } else if (d->decodeClass == Class_identity && d->kind == PdfImageFamily_rgb) {
        for (std::int32_t x = 0; x < w; ++x, s += 3)
            out[x] = GfxColour_make(s[0], s[1], s[2]);
    } else {
        for (std::int32_t x = 0; x < w; ++x, s += n)
            out[x] = convertPixel(d, s);
    }
    if (mask != nullptr && d->hasMask)
        std::memset(mask, 255, static_cast<std::size_t>(w));
}

// Claims an image by its parameters alone: the data bytes are ignored, and the score is 100 as
// soon as one of the four filter tests says yes.
ErrorNumber sampleSniff(int* score, ImageInfoFn info, void* holder, const std::uint8_t*, std::size_t,
                        std::uint32_t flags)
{
    *score = 0;
    // Without the decode flag or the parameter callback there is nothing to ask, so the score
    // stays 0 and other decoders may take the image.
    if ((flags & ImageRequest_decode) == 0 || info == nullptr)
        return Err_none;
    static constexpr int k_ids[] = {PdfImageParam_isRaw, PdfImageParam_isFlate, PdfImageParam_isLzw,
                                    PdfImageParam_isRunLength};
    for (int id : k_ids) {
        bool yes = false;
        ERR_TRY(PdfImageParam_test(info, holder, id, &yes));
        if (yes) {
            *score = 100;
            break;
        }
    }
    return Err_none;
}

// Width and height, refused when absent or beyond what a bitmap may hold
// (computed in 64 bits so that no product wraps).
ErrorNumber readSize(ImageInfoFn info, void* holder, std::int32_t* width, std::int32_t* height)
{
    bool hasW = false, hasH = false;
    ERR_TRY(PdfImageParam_int(info, holder, PdfImageParam_width, width, &hasW));
    ERR_TRY(PdfImageParam_int(info, holder, PdfImageParam_height, height, &hasH));
    if (!hasW || !hasH || *width <= 0 || *height <= 0)
        return Err_pdfSamplesBad;
    // In 32 bits 65536 x 65536 would wrap to 0 and pass this test.
    if (static_cast<std::int64_t>(*width) * static_cast<std::int64_t>(*height) > GfxBitmap_maxPixels)
        return Err_pdfSamplesBad;
    return Err_none;
}

// Answers from the parameters without reading the stream. The values match those sampleDecode
// reports later, so header and decoded image agree.
ErrorNumber sampleReadHeader(EngineContext*, Stream*, ImageObject* image, ImageInfoFn info, void* holder)
{
    std::int32_t width = 0, height = 0;
    ERR_TRY(readSize(info, holder, &width, &height));
    return ImageDecodeSink_setInfo(image, width, height, 72, 1, 3, nullptr);
}

// Reads every parameter and sets the decode up (before any bitmap exists).
ErrorNumber setUp(SampleDecode* d, ImageInfoFn info, void* holder)
{
    // An early return may leave the palette allocated; sampleDecode frees it on every path.
    ERR_TRY(readSize(info, holder, &d->width, &d->height));
    bool present = false;
    std::int32_t flag = 0;
    ERR_TRY(PdfImageParam_int(info, holder, PdfImageParam_imageMask, &flag, &present));
    d->imageMask = present && flag != 0;
    // An image mask is one bit and one component by definition, so those parameters are not even
    // asked for.
    if (d->imageMask) {
        d->bits = 1;
        d->components = 1;
        d->kind = PdfImageFamily_none;
        d->hasMask = true;
    } else {
        ERR_TRY(PdfImageParam_int(info, holder, PdfImageParam_bits, &d->bits, &present));
        if (!present || (d->bits != 1 && d->bits != 2 && d->bits != 4 && d->bits != 8))
            return Err_pdfSamplesBad;
        bool hasComponents = false, hasKind = false;
        ERR_TRY(PdfImageParam_int(info, holder, PdfImageParam_components, &d->components, &hasComponents));
        ERR_TRY(PdfImageParam_int(info, holder, PdfImageParam_family, &d->kind, &hasKind));
        if (!hasComponents || !hasKind)
            return Err_pdfSamplesBad;
        static constexpr std::int32_t k_components[] = {1, 1, 3, 1, 4};
        // The family is range-checked before it indexes the table. Requiring the matching count
        // also keeps components at 4 or less, which the four-element arrays of SampleDecode depend
        // on.
        if (d->kind < 0 || d->kind > 4 || d->components != k_components[d->kind])
            return Err_pdfSamplesBad;
        if (d->kind == PdfImageFamily_none) {
            if (d->bits != 1)
                return Err_pdfSamplesBad;
            d->hasMask = true;
        }
        if (d->kind == PdfImageFamily_indexed) {
            std::uint32_t size = 0;
            ERR_TRY(PdfImageParam_size(info, holder, PdfImageParam_palette, &size));
            // At least one RGB triple, at most 4096 of them.
            if (size == PdfImageParam_absent || size < 3 || size > 3 * 4096)
                return Err_pdfSamplesBad;
            d->palette = static_cast<std::uint8_t*>(Heap_alloc(size));
            if (d->palette == nullptr)
                return Err_outOfMemory;
            ERR_TRY(info(holder, PdfImageParam_palette, d->palette, &size));
            // Leftover bytes that do not make a full triple are not counted: 770 bytes give 256
            // entries.
            d->entries = size / 3;
        }
    }
    // Decode: a pair per component.
    float decode[8] = {0, 1, 0, 1, 0, 1, 0, 1};
    if (d->kind == PdfImageFamily_indexed)
        decode[1] = static_cast<float>(d->entries);
    std::uint32_t size = 0;
    ERR_TRY(PdfImageParam_size(info, holder, PdfImageParam_decode, &size));
    if (size != PdfImageParam_absent && size > 0) {
        float given[64];
        // The values arrive as 4-byte floats, so the size must be a multiple of 4 and fit the
        // local array.
        if (size > sizeof given || size % 4 != 0)
            return Err_pdfSamplesBad;
        ERR_TRY(info(holder, PdfImageParam_decode, given, &size));
        // Values beyond two per component are ignored; an array that is too short leaves the
        // defaults above for the remaining ones.
        const std::uint32_t n = size / 4 < 2u * static_cast<std::uint32_t>(d->components)
                                    ? size / 4
                                    : 2u * static_cast<std::uint32_t>(d->components);
        for (std::uint32_t i = 0; i < n; ++i)
            decode[i] = given[i];
    }
    // Used by convertRow for one-bit masks only; other images express inversion through offset and
    // scale.
    d->invert = decode[0] != 0.0f;
    const float maxSample = static_cast<float>((1 << d->bits) - 1);
    bool identity = true, integer = true;
    for (std::int32_t c = 0; c < d->components; ++c) {
        // Decode maps 0..maxSample linearly onto its pair. For 2 bits and [0 1] the scale is 255 /
        // 3 = 85, so samples 0 to 3 become 0, 85, 170 and 255.
        d->offset[c] = 255.0f * decode[2 * c];
        d->scale[c] = 255.0f * (decode[2 * c + 1] - decode[2 * c]) / maxSample;
        if (d->offset[c] != 0.0f || d->scale[c] != 1.0f)
            identity = false;
        const auto whole = static_cast<std::int32_t>(d->scale[c]);
        d->intScale[c] = whole;
        // Whole-number scaling needs a zero offset and a scale that is a non-negative integer in
        // every component; one exception moves the whole image to floating point.
        if (d->offset[c] != 0.0f || static_cast<float>(whole) != d->scale[c] || whole < 0)
            integer = false;
    }
    // Identity is tested first because a scale of 1 also qualifies as integer.
    d->decodeClass = identity ? Class_identity : integer ? Class_integer : Class_general;
    // Colour-key ranges.
    ERR_TRY(PdfImageParam_size(info, holder, PdfImageParam_mask, &size));
    // One-bit masks already carry their own transparency, so colour keys apply only to the other
    // families.
    if (!d->imageMask && d->kind != PdfImageFamily_none && size != PdfImageParam_absent && size > 0) {
        std::int32_t ranges[8];
        for (int c = 0; c < 4; ++c) {
            // Components without a range never match.
            d->keyMin[c] = 1;
            d->keyMax[c] = 0;
        }
        if (size <= sizeof ranges && size % 4 == 0) {
            ERR_TRY(info(holder, PdfImageParam_mask, ranges, &size));
            // Each pair of 32-bit integers is a minimum and a maximum. Because all components must
            // match, a missing pair means that no pixel is keyed.
            for (std::uint32_t c = 0; c < size / 8 && c < static_cast<std::uint32_t>(d->components); ++c) {
                d->keyMin[c] = ranges[2 * c];
                d->keyMax[c] = ranges[2 * c + 1];
            }
        }
        d->colourKey = true;
        d->hasMask = true;
    }
    // Fill colour for masks.
    std::int32_t fill = 0;
    ERR_TRY(PdfImageParam_int(info, holder, PdfImageParam_fillColour, &fill, &present));
    // The low 24 bits are the colour and the top byte is forced to 0xFF; without the parameter
    // masks are painted black.
    d->fill = present ? (static_cast<std::uint32_t>(fill) & 0xFFFFFFu) | 0xFF000000u : GfxColour_make(0, 0, 0);
    // Predictor.
    d->predictor = 1;
    // Only read here; decodeRows refuses values it cannot handle.
    ERR_TRY(PdfImageParam_int(info, holder, PdfImageParam_predictor, &d->predictor, &present));
    if (!present)
        d->predictor = 1;
    return Err_none;
}

// Puts the one filter that the parameters name on top of the data; an image that names none of the
// four fails.
ErrorNumber openFilter(SampleDecode* d, ImageInfoFn info, void* holder)
{
    bool yes = false;
    ERR_TRY(PdfImageParam_test(info, holder, PdfImageParam_isRaw, &yes));
    if (yes) {
        // Raw data is read directly. The equal pointers later tell sampleDecode that there is no
        // filter of its own to close.
        d->filtered = d->data;
        return Err_none;
    }
    ERR_TRY(PdfImageParam_test(info, holder, PdfImageParam_isLzw, &yes));
    if (yes)
        return Stream_lzw(d->data, &d->filtered, 1);
    ERR_TRY(PdfImageParam_test(info, holder, PdfImageParam_isFlate, &yes));
    if (yes)
        return Stream_flate(d->data, &d->filtered);
    ERR_TRY(PdfImageParam_test(info, holder, PdfImageParam_isRunLength, &yes));
    if (yes)
        return Stream_runLength(d->data, &d->filtered);
    return Err_pdfSamplesFilter;
}

// Hands the filled rows of the current window to the image and reports the area they cover, then
// leaves an empty window so that the next row asks for a new one.
ErrorNumber commitWindow(SampleDecode* d)
{
    // Makes the call harmless before the first window and after a window that has already been
    // committed.
    if (d->windowUsed == 0)
        return Err_none;
    (void)ImageDecodeSink_commitRows(d->image, d->colour, d->mask);
    // Only the rows filled are reported, which may be fewer than the window holds.
    const ErrorNumber e = ImageDecodeSink_updated(d->image, 0, d->windowFirst, d->width, d->windowUsed);
    d->windowFirst += d->windowUsed;
    d->windowRows = d->windowUsed = 0;
    return e;
}

// Runs each row through read, prediction, unpacking and conversion into the window. Needs the
// buffers, the converter and the filter that sampleDecode set up.
ErrorNumber decodeRows(SampleDecode* d, EngineContext* ctx)
{
    // All values from 10 up are treated alike, because the type byte of each row names the real
    // prediction.
    const bool png = d->predictor >= 10;
    if (d->predictor != 1 && d->predictor != 2 && !png)
        return Err_pdfSamplesBad;
    for (std::int32_t y = 0; y < d->height; ++y) {
        // True for the first row, when both are 0, and whenever the window is full. With a 16-row
        // window, row 16 commits rows 0 to 15 and fetches the next rows.
        if (d->windowRows == d->windowUsed) {
            ERR_TRY(commitWindow(d));
            std::int32_t count = 0;
            ERR_TRY(ImageDecodeSink_getRows(d->image, &d->colour, d->hasMask ? &d->mask : nullptr, y, &count));
            // A mask bitmap is demanded only when the image has a mask; otherwise d->mask stays
            // null and the mask copy below is skipped.
            if (d->colour == nullptr || count <= 0 || (d->hasMask && d->mask == nullptr))
                return Err_imageNoBitmap;
            d->windowFirst = y;
            d->windowRows = count;
            d->windowUsed = 0;
        }
        // Asked once a row, so that a stop request ends a long decode early.
        ERR_TRY(PalThread_stopRequested(ctx));
        if (png) {
            std::uint8_t type = 0;
            // The type byte comes before the row and is not part of packedBytes.
            ERR_TRY(readExact(d->filtered, &type, 1));
            ERR_TRY(readExact(d->filtered, d->packed, d->packedBytes));
            ERR_TRY(unpredictPng(d, type));
        } else {
            ERR_TRY(readExact(d->filtered, d->packed, d->packedBytes));
        }
        unpack(d);
        convertRow(d);
        // Bitmap rows count from the start of the window, not from the top of the image.
        const std::int32_t dest = d->windowUsed;
        // Checks the target row against the real bitmap heights before writing, whatever count the
        // sink returned.
        if (dest >= d->colour->height || (d->mask != nullptr && dest >= d->mask->height))
            return Err_imageNoBitmap;
        d->convert(d->colours, d->width, d->colour->pixels + static_cast<std::size_t>(dest) * d->colour->stride);
        if (d->mask != nullptr)
            std::memcpy(d->mask->pixels + static_cast<std::size_t>(dest) * d->mask->stride, d->maskRow,
                        static_cast<std::size_t>(d->width));
        // Counted only once the row is complete, so a read that fails midway leaves no half row to
        // be committed.
        ++d->windowUsed;
        // The next row predicts from rebuilt bytes, so this copy has to come after unpredictPng.
        if (png)
            std::memcpy(d->previous, d->packed, d->packedBytes);
    }
    return Err_none;
}

// Runs the steps in sequence, each one only if no earlier step failed, and then falls through to a
// single cleanup. Parameters are checked before the sink is started, and buffers are sized from
// the checked values.
ErrorNumber sampleDecode(EngineContext* ctx, void*, Stream* stream, ImageObject* image, const ImageDecodeBlock* block)
{
    // The zeroing matters: the cleanup and commitWindow both read members that an early failure
    // never set.
    SampleDecode d{};
    d.image = image;
    d.data = stream;
    ErrorNumber err = setUp(&d, block->info, block->infoData);
    if (err == Err_none) {
        // Rows are built as 32-bit colour words; this converter turns them into the bitmap's
        // native format.
        d.convert = PixelFormat_rgb32RowConverter(ctx, PixelFormat_native(block->colourFormat));
        if (d.convert == nullptr)
            err = Err_gfxBadFormat;
    }
    if (err == Err_none)
        err = ImageDecodeSink_setInfo(image, d.width, d.height, 72, 1, 3, nullptr);
    // Tells the sink whether mask rows will be wanted; decodeRows later asks for them by the same
    // flag.
    if (err == Err_none)
        err = ImageDecodeSink_begin(image, PixelFormat_native(block->colourFormat), block->maskFormat,
                                    d.hasMask ? 1 : 0, 0);
    if (err == Err_none) {
        // Sizes in 64 bits: width x components x bits is bounded by the
        // pixel limit readSize enforced, times 32.
        const std::uint64_t samples =
            static_cast<std::uint64_t>(d.width) * static_cast<std::uint64_t>(d.components);
        // Rounded up to whole bytes per row: 10 RGB pixels of 4 bits are 120 bits or 15 bytes, 5
        // one-bit pixels take 1 byte.
        d.packedBytes = static_cast<std::size_t>((samples * static_cast<std::uint64_t>(d.bits) + 7) / 8);
        d.samples = static_cast<std::uint8_t*>(Heap_alloc(static_cast<std::size_t>(samples)));
        d.packed = static_cast<std::uint8_t*>(Heap_alloc(d.packedBytes));
        d.colours = static_cast<GfxColour*>(Heap_alloc(static_cast<std::size_t>(d.width) * sizeof(GfxColour)));
        d.maskRow = static_cast<std::uint8_t*>(Heap_alloc(static_cast<std::size_t>(d.width)));
        // Zero-filled because PNG prediction treats the row above the first as zeros.
        if (d.predictor >= 10)
            d.previous = static_cast<std::uint8_t*>(Heap_calloc(1, d.packedBytes));
        // One test for all allocations; those that succeeded are released by the common cleanup.
        if (d.samples == nullptr || d.packed == nullptr || d.colours == nullptr || d.maskRow == nullptr ||
            (d.predictor >= 10 && d.previous == nullptr))
            err = Err_outOfMemory;
    }
    if (err == Err_none)
        err = openFilter(&d, block->info, block->infoData);
    if (err == Err_none)
        err = decodeRows(&d, ctx);
    // Rows already written stay in the image.
    const ErrorNumber committed = commitWindow(&d);
    // An error from decoding takes precedence over one from the final commit.
    if (err == Err_none)
        err = committed;
    // A masked image is complete once its decode returns without error:
    // finishing it would drop its mask.
    if (err == Err_none && !d.hasMask)
        ImageDecodeSink_finish(image);
    // For raw data both pointers name the caller's stream, which is not closed here.
    if (d.filtered != d.data)
        Stream_close(d.filtered);
    Heap_free(d.previous);
    Heap_free(d.maskRow);
    Heap_free(d.colours);
    Heap_free(d.packed);
    Heap_free(d.samples);
    Heap_free(d.palette);
    return err;
}

std::int32_t sampleFormatId()
{
    return PdfSampleDecoder_formatId;
}

}  // namespace

// Builds the decoder's function table on the heap, or returns null when memory runs out. Members
// not assigned below stay zero.
ImageDecoder* PdfImageDecoder_create()
{
    auto* d = static_cast<ImageDecoder*>(Heap_calloc(1, sizeof(ImageDecoder)));
    if (d == nullptr)
        return nullptr;
    // Setting up and shutting down have nothing to do: all state lives in the SampleDecode of a
    // single call.
    d->init = [](EngineContext*) -> ErrorNumber { return Err_none; };
    d->final = [] {};
    d->sniff = sampleSniff;
    d->readHeader = sampleReadHeader;
    d->decode = sampleDecode;
    d->formatId = sampleFormatId;
    return d;
}
