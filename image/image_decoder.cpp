// The decoder registry (ImageDecoder_*), the choice of a decoder for an
// image (ImageObject_chooseDecoder, ImageManager_sniffStream) and the
// single-bitmap decode sink (ImageDecodeSink_*).
#include "image/image_decoder.h"

#include <algorithm>
#include <cstring>

#include "graphics/scale.h"
#include "image/image_internal.h"
#include "net/doc_kind.h"
#include "net/vfs.h"
#include "platform/heap.h"
#include "platform/pal.h"

// ---- Registry ----

ErrorNumber ImageDecoder_register(EngineContext* ctx, ImageDecoder* decoder)
{
    // A null decoder counts as a failed allocation, so callers can pass on the result of one
    // unchecked.
    if (decoder == nullptr)
        return Err_outOfMemory;
    ImageManager* m = ImageManager_of(ctx);
    // From here on the decoder belongs to this function: every path either stores it in a slot or
    // frees it.
    if (m == nullptr || decoder->sniff == nullptr || decoder->decode == nullptr) {
        Heap_free(decoder);
        return m == nullptr ? Err_nullArgument : Err_badArgument;
    }
    // Id 0 stands for a decoder that names no format; such decoders are never treated as
    // duplicates.
    const std::int32_t id = decoder->formatId != nullptr ? decoder->formatId() : 0;
    PalLockGuard guard(&m->registryLock);
    int free = -1;
    // The loop goes on past the first free slot, because a duplicate may sit behind it. A
    // duplicate also ends without error when the table is full.
    for (int i = 0; i < ImageDecoder_slotCount; ++i) {
        ImageDecoder* d = m->decoders[i];
        if (d == nullptr) {
            if (free < 0)
                free = i;
            continue;
        }
        if (id != 0 && d->formatId != nullptr && d->formatId() == id) {
            Heap_free(decoder);  // the first registration of a format wins
            return Err_none;
        }
    }
    if (free < 0) {
        Heap_free(decoder);
        return Err_imageRegistryFull;
    }
    // Runs last, so that only a decoder sure of a slot is initialised. It runs under the registry
    // lock, which it must therefore not need itself.
    if (decoder->init != nullptr) {
        ErrorNumber err = decoder->init(ctx);
        if (err != Err_none) {
            Heap_free(decoder);
            return err;
        }
    }
    m->decoders[free] = decoder;
    return Err_none;
}

// Formats not listed give 31, the same value ImageManager_sniffStream reports when nothing
// matched.
std::uint32_t ImageDecoder_mimeId(std::int32_t formatId)
{
    switch (formatId) {
    case ImageFormat_bmp: return 4;
    case ImageFormat_gif: return 10;
    case ImageFormat_jpeg: return 12;
    case ImageFormat_png: return 19;
    case ImageFormat_wbmp: return 29;
    default: return 31;
    }
}

// Gives 1 when the image failed or has no decoder, and 0 when its decoder names no format, so
// callers can tell the two apart.
std::int32_t ImageObject_formatId(const ImageObject* image)
{
    if (image->state == ImageState_failed || image->decoderSlot < 0)
        return 1;
    ImageManager* m = ImageManager_of(image->ctx);
    if (m == nullptr)
        return 1;
    PalLockGuard guard(&m->registryLock);
    const ImageDecoder* d = m->decoders[image->decoderSlot];
    if (d == nullptr)
        return 1;
    return d->formatId != nullptr ? d->formatId() : 0;
}

ErrorNumber ImageObject_chooseDecoder(ImageObject* image)
{
    // The choice is made once; later calls keep the slot.
    if (image->decoderSlot >= 0)
        return Err_none;
    ImageManager* m = ImageManager_of(image->ctx);
    Stream* look = Stream_lookahead(image->stream, 0);
    if (look == nullptr)
        return Err_outOfMemory;
    std::size_t count = Stream_lookaheadEnsure(look, 12);
    // Fewer than 12 bytes is no error in itself, as a tiny image may simply end there. Only an
    // error of the stream stops the choice; otherwise the sniffers see the short count.
    if (count < 12) {
        ErrorNumber err = Stream_takeError(look);
        if (err != Err_none) {
            Stream_close(look);
            return err;
        }
    }
    const std::uint8_t* bytes = look->cursor;
    // Limits the count to what really lies between cursor and end, so no sniffer reads past the
    // buffer.
    count = std::min<std::size_t>(count, static_cast<std::size_t>(look->end - look->cursor));
    int bestScore = 0, best = -1;
    ErrorNumber err = Err_none;
    {
        PalLockGuard guard(&m->registryLock);
        // A score of 100 ends the search. Below that the highest score wins, and on a tie the
        // lower slot, because only a greater score replaces the best.
        for (int i = 0; i < ImageDecoder_slotCount && bestScore < 100; ++i) {
            ImageDecoder* d = m->decoders[i];
            if (d == nullptr)
                continue;
            int score = 0;
            err = d->sniff(&score, image->info, image->infoData, bytes, count, image->flags & 0x3FFu);
            // An error from one sniffer discards a match already found: the error is returned and
            // no slot is set.
            if (err != Err_none)
                break;
            if (score > bestScore) {
                bestScore = score;
                best = i;
            }
        }
    }
    // Closed only after the loop, since bytes points into the lookahead's buffer.
    Stream_close(look);
    if (err != Err_none)
        return err;
    // A score of 0 never counts as a match, so a decoder must give at least 1 to be chosen.
    if (best < 0)
        return Err_imageNoDecoder;
    image->decoderSlot = best;
    return Err_none;
}

ErrorNumber ImageManager_sniffStream(EngineContext* ctx, VfsHandle* handle, int* score, std::uint32_t* kind)
{
    // The results are set before the arguments are checked, so the caller finds score 0 and kind
    // 31 on the early failures too.
    if (score != nullptr)
        *score = 0;
    if (kind != nullptr)
        *kind = 31;
    ImageManager* m = ImageManager_of(ctx);
    if (m == nullptr || handle == nullptr)
        return Err_nullArgument;
    const std::uint8_t* window = nullptr;
    std::size_t length = 0;
    ERR_TRY(Vfs_read(handle, 12, &window, &length));
    ErrorNumber err = Err_none;
    // With fewer than 12 bytes no decoder is asked, and the call ends without error and without a
    // match.
    if (length >= 12) {
        int best = 0;
        PalLockGuard guard(&m->registryLock);
        // Unlike ImageObject_chooseDecoder this stops at the first empty slot, which relies on
        // registration filling the lowest free slot first.
        for (int i = 0; i < ImageDecoder_slotCount && m->decoders[i] != nullptr && best < 100; ++i) {
            ImageDecoder* d = m->decoders[i];
            int s = 0;
            err = d->sniff(&s, nullptr, nullptr, window, length, 28);
            if (err != Err_none)
                break;
            if (s > best) {
                // The results follow the best score as it rises, so after a sniffer's error they
                // still hold the best match before it.
                best = s;
                if (score != nullptr)
                    *score = s;
                if (kind != nullptr)
                    *kind = ImageDecoder_mimeId(d->formatId != nullptr ? d->formatId() : 0);
            }
        }
    }
    (void)Vfs_consume(handle, 0);
    return err;
}

EngineContext* ImageObject_engine(const ImageObject* image)
{
    return image != nullptr ? image->ctx : nullptr;
}

// ---- Sink ----

namespace {

// Holds the notice lock and the image lock unless the image is in the
// decoded state (its re-decoder holds them already).
class SinkLocks {
public:
    explicit SinkLocks(ImageObject* image) : image_(image->state == ImageState_decoded ? nullptr : image)
    {
        if (image_ != nullptr) {
            // The notice lock comes before the image lock, as in ImageDecodeSink_updated; both
            // places must keep this order.
            PalLock_enter(&image_->noticeLock);
            PalLock_enter(&image_->lock);
        }
    }
    ~SinkLocks() { release(); }
    // Releases the image lock, keeping the notice lock for notices.
    void dropImageLock()
    {
        if (image_ != nullptr && imageHeld_) {
            PalLock_leave(&image_->lock);
            imageHeld_ = false;
        }
    }
    void release()
    {
        // A null image means no lock is held, so the destructor may follow an explicit release.
        if (image_ == nullptr)
            return;
        dropImageLock();
        PalLock_leave(&image_->noticeLock);
        image_ = nullptr;
    }
    // Also true after release, which clears the pointer, so it has to be asked before that.
    bool decoded() const { return image_ == nullptr; }

private:
    ImageObject* image_;
    bool imageHeld_ = true;
};

// Rounds up at each step, so a positive size never reaches 0: 5 halved twice gives 3, then 2.
std::int32_t halve(std::int32_t v, int times)
{
    for (int i = 0; i < times; ++i)
        v = (v + 1) >> 1;
    return v;
}

// Whether the output bitmap already matches what a begin asks.
bool matches(const GfxBitmap* b, std::int32_t w, std::int32_t h, std::int32_t res, PixelFormat f)
{
    return b != nullptr && b->width == w && b->height == h && static_cast<std::int32_t>(b->resolution) == res &&
           static_cast<PixelFormat>(b->format) == f;
}

void fillWhite(GfxBitmap* b)
{
    std::uint32_t value;
    switch (b->format) {
    case PixelFormat_alpha8: value = 0xFF; break;
    case PixelFormat_rgb444: value = 0x0FFF; break;
    case PixelFormat_bgr555: value = 0x7FFF; break;
    case PixelFormat_rgb565b:
    case PixelFormat_rgb565: value = 0xFFFF; break;
    case PixelFormat_rgba32: value = 0x00FFFFFF; break;
    default: return;
    }
    const int bpp = PixelFormat_bytesPerPixel(b->format);
    // Goes row by row by the stride and leaves the padding alone. ImageDecodeSink_fillUnwritten
    // relies on this to fill just the lower part of a bitmap.
    for (std::int32_t y = 0; y < b->height; ++y) {
        std::uint8_t* row = b->pixels + static_cast<std::size_t>(y) * b->stride;
        if (bpp == 1) {
            std::memset(row, static_cast<int>(value), static_cast<std::size_t>(b->width));
        } else if (bpp == 2) {
            auto* p = reinterpret_cast<std::uint16_t*>(row);
            std::fill(p, p + b->width, static_cast<std::uint16_t>(value));
        } else {
            auto* p = reinterpret_cast<std::uint32_t*>(row);
            std::fill(p, p + b->width, value);
        }
    }
}

void clearBitmap(GfxBitmap* b)
{
    if (b != nullptr)
        std::memset(b->pixels, 0, static_cast<std::size_t>(b->stride) * static_cast<std::size_t>(b->height));
}

// The common part of begin and beginDirect (image lock held or decoded).
ErrorNumber beginOutput(ImageObject* image, PixelFormat colourFormat, PixelFormat maskFormat, bool wantsMask,
                        int transparent, bool direct, bool topDown = false)
{
    // A direct decoder writes straight into the output, which is smaller than the decoder's rows
    // once the sink reduces: 100 pixels wide becomes 50 at a sink shift of 1.
    if (direct && image->sinkShift != 0)
        return Err_imageDirectSubsampled;
    ImageVariant* v = image->output;
    if (v == nullptr)
        return Err_imageNoBitmap;
    image->outputMode = 1;
    image->transparent = transparent != 0;
    image->opaque = !wantsMask;
    image->updateCounter = 0;
    image->nextNotice = 0;
    // Inverted bounds stand for an empty area; ImageDecodeSink_updated sends no notice while x0 is
    // not below x1.
    image->pending = Rect{0x7FFFFFFF, 0x7FFFFFFF, static_cast<std::int32_t>(0x80000000),
                          static_cast<std::int32_t>(0x80000000)};
    GfxBitmap_release(image->colourStrip);
    GfxBitmap_release(image->maskStrip);
    image->colourStrip = image->maskStrip = nullptr;
    // INT32_MAX means that no background is owed to any row.
    image->unfilledFrom = INT32_MAX;
    image->colourFormat = colourFormat;
    image->maskFormat = maskFormat;
    std::int32_t background = 1;
    // White is the default: it is used when the query gives no answer, and left out only for an
    // explicit 0.
    const bool white = !ImageObject_queryInt(image, 34, &background) || background != 0;
    v->shift = image->totalShift;
    const std::int32_t w = image->storedWidth, h = image->storedHeight, res = image->storedResolution;
    // Bitmaps that already fit are reused. A missing mask does not prevent this, as it is created
    // below.
    const bool keep = matches(v->colour, w, h, res, colourFormat) &&
                      (!wantsMask || v->mask == nullptr || matches(v->mask, w, h, res, maskFormat));
    if (!keep)
        ImageVariant_freeBitmaps(v);
    if (!wantsMask) {
        GfxBitmap_release(v->mask);
        v->mask = nullptr;
    }
    ErrorNumber err = Err_none;
    // New bitmaps come zeroed: only kept ones are cleared again.
    const bool freshColour = v->colour == nullptr;
    // Noted before the creates below, after which the pointers no longer tell a new bitmap from a
    // kept one.
    const bool freshMask = v->mask == nullptr;
    if (v->colour == nullptr)
        err = GfxBitmap_create(&v->colour, w, h, colourFormat, static_cast<std::uint32_t>(res));
    if (err == Err_none && wantsMask && v->mask == nullptr)
        err = GfxBitmap_create(&v->mask, w, h, maskFormat, static_cast<std::uint32_t>(res));
    // When the sink reduces, the decoder writes into strips at its own width, and
    // ImageDecodeSink_commitRows shrinks them into the output.
    if (err == Err_none && image->sinkShift != 0) {
        err = GfxBitmap_create(&image->colourStrip, image->outWidth, image->stripRows, colourFormat,
                               static_cast<std::uint32_t>(res));
        if (err == Err_none && wantsMask)
            err = GfxBitmap_create(&image->maskStrip, image->outWidth, image->stripRows, maskFormat,
                                   static_cast<std::uint32_t>(res));
    }
    // All or nothing: after a failure neither strips nor output bitmaps remain, so no
    // half-prepared set is used later.
    if (err != Err_none) {
        ImageVariant_freeBitmaps(v);
        GfxBitmap_release(image->colourStrip);
        GfxBitmap_release(image->maskStrip);
        image->colourStrip = image->maskStrip = nullptr;
        return err;
    }
    if (!freshMask)
        clearBitmap(v->mask);
    if (!white) {
        if (!freshColour)
            clearBitmap(v->colour);
    } else if (topDown && v->mask != nullptr) {
        // The clear mask hides the rows until the decoder writes them; the
        // white goes only under those it never writes.
        image->unfilledFrom = 0;
    } else {
        fillWhite(v->colour);
    }
    // Copies made from the earlier pixels are out of date from here on.
    image->changeCount++;
    return Err_none;
}

// Rows up to end (stored rows) are written: the background is no longer
// due under them. Only a run of rows from the top counts.
void markWritten(ImageObject* image, std::int32_t first, std::int32_t end)
{
    // With the mark at 0, rows 0 to 8 move it to 8, while rows 16 to 24 leave it there. A top-down
    // decoder must therefore report its rows without gaps, as everything from the mark down is
    // filled with white at the end.
    if (image->unfilledFrom != INT32_MAX && first <= image->unfilledFrom && end > image->unfilledFrom)
        image->unfilledFrom = end;
}

}  // namespace

// Fixes the geometry that all later sink calls use. decoderShift carries the largest reduction the
// decoder can do on the way in, and the one it must apply on the way out; the sink does the rest
// in strips.
ErrorNumber ImageDecodeSink_setInfo(ImageObject* image, std::int32_t width, std::int32_t height,
                                    std::int32_t resolution, std::int32_t stripRows, std::int32_t maxSinkShift,
                                    std::int32_t* decoderShift)
{
    if (width <= 0 || height <= 0)
        return Err_imageZeroSize;
    if (resolution <= 0)
        resolution = 72;
    std::int32_t answer = 0;
    if (image->info != nullptr) {
        std::uint32_t size = 0;
        // Asked twice, first for the size of the answer and then for the answer itself. A positive
        // one overrides the decoder's resolution.
        ERR_TRY(image->info(image->infoData, 3, nullptr, &size));
        if (size == 4) {
            ERR_TRY(image->info(image->infoData, 3, &answer, &size));
            if (answer > 0)
                resolution = answer;
        }
    }
    ImageManager* m = ImageManager_of(image->ctx);
    SinkLocks locks(image);
    // A strip has to hold whole blocks of rows: at a sink shift of 3, eight rows become one. Zero
    // stays zero and means that the sink cannot reduce.
    if (stripRows > 0 && stripRows < 8)
        stripRows = 8;
    if (stripRows < 0)
        stripRows = 0;
    const bool threshold = (image->flags & ImageRequest_threshold) != 0;
    const std::int32_t maxSink = threshold ? std::max(0, maxSinkShift) : 3;
    const std::int32_t maxDecoder = decoderShift != nullptr ? std::max(0, *decoderShift) : 0;
    int dShift = 0, sShift = 0;
    if (threshold) {
        const std::int64_t t = m != nullptr ? m->subsampleThreshold : 2048;
        if (t > 0) {
            std::int64_t w = width, h = height;
            // The decoder's own reduction is used up before the sink's. With a threshold of 2048,
            // 5000 x 3000 exceeds 2048 x 2048 and is halved once to 2500 x 1500, which fits.
            while (dShift < maxDecoder && w * h > t * t) {
                w = (w + 1) >> 1;
                h = (h + 1) >> 1;
                dShift++;
            }
            while (stripRows != 0 && sShift < maxSink && w * h > t * t) {
                w = (w + 1) >> 1;
                h = (h + 1) >> 1;
                sShift++;
            }
        }
    } else {
        const int wanted = std::max(0, image->wantedShift);
        // A wanted shift of 4 with a decoder limit of 1 and a sink limit of 3 gives the decoder 1
        // and the sink 3. Without strips the sink's share is dropped and the image stays larger
        // than wanted.
        const int most = std::min(wanted, maxSink + maxDecoder);
        if (most > maxDecoder) {
            dShift = maxDecoder;
            sShift = stripRows != 0 ? most - maxDecoder : 0;
        } else {
            dShift = most;
        }
    }
    // Once a size is final, a different one is refused before any field changes, so existing
    // bitmaps still match the recorded geometry.
    if (image->sizeFinal &&
        (image->fullWidth != width || image->fullHeight != height || image->resolution != resolution))
        return Err_imageSizeChanged;
    const bool changed = image->fullWidth != width || image->fullHeight != height || image->resolution != resolution;
    image->fullWidth = width;
    image->fullHeight = height;
    image->resolution = resolution;
    image->stripRows = stripRows;
    image->maxSinkShift = maxSink;
    image->decoderShift = dShift;
    image->sinkShift = sShift;
    image->totalShift = dShift + sShift;
    // The out sizes are what the decoder delivers, the stored sizes what the output holds. A width
    // of 1001 with one halving in each gives 501, then 251.
    image->outWidth = halve(width, dShift);
    image->outHeight = halve(height, dShift);
    image->storedWidth = halve(image->outWidth, sShift);
    image->storedHeight = halve(image->outHeight, sShift);
    // Scaled with the pixels so that the physical size stays about the same; 72 at a total shift
    // of 2 becomes 18.
    image->storedResolution = std::max(1, halve(resolution, dShift + sShift));
    if (decoderShift != nullptr)
        *decoderShift = dShift;
    image->sizeFinal = true;
    image->sizeFromDecoder = true;
    // A new decode of an already decoded image sends no size notice.
    if (locks.decoded())
        return Err_none;
    // The notice goes out under the notice lock alone, so its receivers do not run inside the
    // image lock.
    locks.dropImageLock();
    if (changed || !image->hinted)
        ImageObject_notifySize(image);
    return Err_none;
}

ErrorNumber ImageDecodeSink_begin(ImageObject* image, PixelFormat colourFormat, PixelFormat maskFormat,
                                  int wantsMask, int transparent)
{
    // No lock is taken in the decoded state, where the re-decoder holds it already.
    PalLockGuard guard(image->state == ImageState_decoded ? nullptr : &image->lock);
    return beginOutput(image, colourFormat, maskFormat, wantsMask != 0, transparent, false);
}

// Always asks for a mask, since the cleared mask is what hides the rows not yet written.
ErrorNumber ImageDecodeSink_beginTopDown(ImageObject* image, PixelFormat colourFormat, PixelFormat maskFormat,
                                        int transparent)
{
    PalLockGuard guard(image->state == ImageState_decoded ? nullptr : &image->lock);
    return beginOutput(image, colourFormat, maskFormat, true, transparent, false, true);
}

void ImageDecodeSink_fillUnwritten(ImageObject* image)
{
    if (image->unfilledFrom == INT32_MAX)
        return;
    PalLockGuard guard(image->state == ImageState_decoded ? nullptr : &image->lock);
    const std::int32_t from = image->unfilledFrom;
    // Reset at once, so a second call returns early and cannot paint over rows.
    image->unfilledFrom = INT32_MAX;
    GfxBitmap* colour = image->output != nullptr ? image->output->colour : nullptr;
    if (image->outputMode != 1 || colour == nullptr || from >= colour->height)
        return;
    // A borrowed view of the lower rows: with a height of 100 and the mark at 60 it covers rows 60
    // to 99. It is marked as not owning the pixels, which stay with the output.
    GfxBitmap rest = *colour;
    rest.pixels += static_cast<std::size_t>(from) * colour->stride;
    rest.height = colour->height - from;
    rest.ownsPixels = 0;
    fillWhite(&rest);
    image->changeCount++;
}

namespace {

ErrorNumber beginDirect(ImageObject* image, GfxBitmap** colour, PixelFormat colourFormat, GfxBitmap** mask,
                        PixelFormat maskFormat, int transparent, bool topDown)
{
    // Cleared before anything can fail, so the caller never keeps a stale bitmap after an error.
    if (colour != nullptr)
        *colour = nullptr;
    if (mask != nullptr)
        *mask = nullptr;
    PalLockGuard guard(image->state == ImageState_decoded ? nullptr : &image->lock);
    // Passing a mask pointer is also the request for a mask; null asks for an opaque image.
    ERR_TRY(beginOutput(image, colourFormat, maskFormat, mask != nullptr, transparent, true, topDown));
    if (colour != nullptr)
        *colour = image->output->colour;
    if (mask != nullptr)
        *mask = image->output->mask;
    return Err_none;
}

}  // namespace

// The returned bitmaps still belong to the image's output, so the decoder writes into them but
// must not release them.
ErrorNumber ImageDecodeSink_beginDirect(ImageObject* image, GfxBitmap** colour, PixelFormat colourFormat,
                                        GfxBitmap** mask, PixelFormat maskFormat, int transparent)
{
    return beginDirect(image, colour, colourFormat, mask, maskFormat, transparent, false);
}

// Without a mask pointer nothing can hide the unwritten rows, so the white is filled in at once as
// in the plain form.
ErrorNumber ImageDecodeSink_beginDirectTopDown(ImageObject* image, GfxBitmap** colour, PixelFormat colourFormat,
                                               GfxBitmap** mask, PixelFormat maskFormat, int transparent)
{
    return beginDirect(image, colour, colourFormat, mask, maskFormat, transparent, true);
}

ErrorNumber ImageDecodeSink_getRows(ImageObject* image, GfxBitmap** colour, GfxBitmap** mask, std::int32_t firstRow,
                                    std::int32_t* count)
{
    PalLockGuard guard(image->state == ImageState_decoded ? nullptr : &image->lock);
    *colour = nullptr;
    if (mask != nullptr)
        *mask = nullptr;
    *count = 0;
    if (firstRow < 0 || firstRow >= image->outHeight)
        return Err_badArgument;
    // The same strip is handed out each time, so its rows must be committed before the next
    // request overwrites them.
    if (image->colourStrip != nullptr) {
        *colour = image->colourStrip;
        if (mask != nullptr)
            *mask = image->maskStrip;
        // Remembered for ImageDecodeSink_commitRows, which is not told the row. The last strip may
        // be short: row 96 of 100 with 16-row strips gives a count of 4.
        image->stripFirstRow = firstRow;
        *count = std::min(image->stripRows, image->outHeight - firstRow);
        return Err_none;
    }
    if (image->output == nullptr || image->output->colour == nullptr)
        return Err_imageNoBitmap;
    // Without strips the decoder writes the output itself, from the top.
    if (firstRow != 0)
        return Err_badArgument;
    *colour = image->output->colour;
    if (mask != nullptr)
        *mask = image->output->mask;
    *count = image->outHeight;
    return Err_none;
}

ErrorNumber ImageDecodeSink_commitRows(ImageObject* image, GfxBitmap* colour, GfxBitmap* mask)
{
    PalLockGuard guard(image->state == ImageState_decoded ? nullptr : &image->lock);
    // Without strips the decoder has written the output itself, so there is nothing to copy and
    // the call succeeds.
    if (image->colourStrip == nullptr || image->output == nullptr || colour != image->colourStrip)
        return Err_none;
    const int s = image->sinkShift;
    const std::int32_t first = image->stripFirstRow;
    const std::int32_t n = std::min(image->stripRows, image->outHeight - first);
    const auto copy = [&](GfxBitmap* strip, GfxBitmap* out, bool isMask) {
        if (strip == nullptr || out == nullptr)
            return;
        if (isMask)
            Gfx_subsample8(strip->pixels, strip->stride, strip->width, n, s);
        else
            Gfx_subsample565(strip->pixels, strip->stride, strip->width, n, s);
        const std::size_t bytes =
            static_cast<std::size_t>(out->width) * static_cast<std::size_t>(PixelFormat_bytesPerPixel(out->format));
        // The subsampling works inside the strip, and its result is read from every (1 << s)th
        // row. With s 1, first 16 and 8 rows, strip rows 0, 2, 4 and 6 go to output rows 8 to 11.
        for (std::int32_t r = 0; r < n; r += 1 << s) {
            const std::int32_t target = (first + r) >> s;
            if (target >= out->height)
                break;
            std::memcpy(out->pixels + static_cast<std::size_t>(target) * out->stride,
                        strip->pixels + static_cast<std::size_t>(r) * strip->stride, bytes);
        }
    };
    copy(colour, image->output->colour, false);
    copy(mask != nullptr ? mask : nullptr, image->output->mask, true);
    // Converted to stored rows, with the end one past the last row touched: first 16 and 8 rows at
    // s 1 mark 8 to 12.
    markWritten(image, first >> s, ((first + n - 1) >> s) + 1);
    return Err_none;
}

// The lock stays held on return. It must be given back with ImageDecodeSink_unlockRows before
// ImageDecodeSink_updated is called, which takes the notice lock first.
void ImageDecodeSink_lockRows(ImageObject* image)
{
    PalLock_enter(&image->lock);
}

void ImageDecodeSink_unlockRows(ImageObject* image)
{
    PalLock_leave(&image->lock);
}

ErrorNumber ImageDecodeSink_updated(ImageObject* image, std::int32_t x, std::int32_t y, std::int32_t width,
                                    std::int32_t height)
{
    // Only without a sink reduction are the decoder's rows also the stored rows; strips are marked
    // when they are committed.
    if (image->colourStrip == nullptr && image->sinkShift == 0)
        markWritten(image, y, y + height);
    // Asked on every update, so a long decode can be ended between rows. The rows just written are
    // marked by then.
    if (PalThread_stopRequested(image->ctx) != Err_none)
        return Err_stopped;
    if (image->state == ImageState_decoded)
        return Err_none;
    // Held until the notice is sent, so notices leave in order, while the image lock covers only
    // the bookkeeping.
    PalLockGuard noticeGuard(&image->noticeLock);
    Rect whole{0, 0, image->fullWidth, image->fullHeight};
    Rect pending;
    bool notify;
    {
        PalLockGuard guard(&image->lock);
        const int s = image->sinkShift;
        // Decoder output pixels to full-size pixels, 64-bit before clipping.
        const auto up = [s](std::int64_t v) {
            v <<= s;
            return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
        };
        // At a sink shift of 1, x 10 with width 20 becomes 20 to 60 in full-size pixels.
        Rect r{up(x), up(y), up(static_cast<std::int64_t>(x) + width), up(static_cast<std::int64_t>(y) + height)};
        Rect_intersect(&r, &whole);
        if (r.x0 < r.x1 && r.y0 < r.y1)
            Rect_union(&image->pending, &r);
        const std::uint32_t counter = image->updateCounter++;
        const std::uint32_t now = Pal_tickCount();
        // Notices are gathered to keep them few. One is due for the first update, when the whole
        // image is covered, after 100 quiet updates, or when the time has come. The signed
        // difference survives a wrap of the tick counter: now 5 against 0xFFFFFFF0 gives 21.
        notify = counter >= 100 || Rect_equal(&image->pending, &whole) ||
                 image->nextNotice == 0 || static_cast<std::int32_t>(now - image->nextNotice) >= 0;
        // Copied because the gathered area is reset below, while the notice goes out only after
        // the image lock is released.
        pending = image->pending;
        // New pixels, told or not: a copy made from the old ones (a scaled
        // lock) is out of date now, not at the next notice, which may be a
        // long way off when the decoder waits for bytes.
        image->changeCount++;
        if (notify) {
            image->updateCounter = 0;
            image->nextNotice = now + 500;
            image->pending = Rect{0x7FFFFFFF, 0x7FFFFFFF, static_cast<std::int32_t>(0x80000000),
                                  static_cast<std::int32_t>(0x80000000)};
        }
    }
    // An update wholly outside the image leaves the area empty, and then no notice is sent.
    if (notify && pending.x0 < pending.x1 && pending.y0 < pending.y1)
        ImageObject_notifyRect(image, pending);
    return Err_none;
}

void ImageDecodeSink_finish(ImageObject* image)
{
    // Must come before the mask is dropped, as the mask has hidden the unwritten rows until now.
    // It also takes the image lock itself, so it runs before the guard.
    ImageDecodeSink_fillUnwritten(image);
    PalLockGuard guard(image->state == ImageState_decoded ? nullptr : &image->lock);
    if (image->outputMode == 1 && image->output != nullptr) {
        GfxBitmap_release(image->output->mask);
        image->output->mask = nullptr;
    }
    // Set even when there was no output, so the image ends as opaque in every case.
    image->opaque = true;
    image->changeCount++;
}

// Replaces the flag given at begin, for a decoder that learns of transparency only later. The
// pixels are untouched, so the change counter stays.
void ImageDecodeSink_setTransparent(ImageObject* image, int flag)
{
    PalLockGuard guard(image->state == ImageState_decoded ? nullptr : &image->lock);
    image->transparent = flag != 0;
}
