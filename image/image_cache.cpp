// Image variants as entries of the engine-wide image cache: their size,
// pins, accounting after a use and freeing (ImageVariant_*, the variant
// functions of ImageObject_*).
#include "image/image_internal.h"

#include "platform/heap.h"

namespace {

// Called by the cache (its lock held) when it evicts the variant.
void freeEvicted(EngineContext*, LruEntry* entry)
{
    // The cast back from the header requires the cache entry to be the first member of
    // ImageVariant.
    auto* v = reinterpret_cast<ImageVariant*>(entry);
    ImageObject* image = v->image;
    // Taken with the cache lock already held, the same order as in the ImageObject_ functions
    // below: cache lock first, then image lock. Reversing it in one place could deadlock.
    PalLockGuard guard(&image->lock);
    ImageVariant_freeBitmaps(v);
    // A decode writes through output, so it must not keep pointing at the variant freed below.
    if (image->output == v)
        image->output = nullptr;
    if (v->previous != nullptr)
        v->previous->next = v->next;
    else
        image->variants = v->next;
    if (v->next != nullptr)
        v->next->previous = v->previous;
    Heap_free(v);
}

std::size_t bitmapBytes(const GfxBitmap* b)
{
    if (b == nullptr)
        return 0;
    // Rows are counted padded to 4 bytes, in 64 bits so that the product cannot overflow 32: 5
    // pixels of 2 bytes give 10, counted as 12.
    const std::uint64_t row = (static_cast<std::uint64_t>(b->width) * PixelFormat_bytesPerPixel(b->format) + 3) & ~3ull;
    return static_cast<std::size_t>(row * static_cast<std::uint64_t>(b->height));
}

}  // namespace

// The zeroed allocation starts the variant without bitmaps or flags. It belongs to no list until
// ImageObject_addVariant links it; null means out of memory.
ImageVariant* ImageVariant_create(ImageObject* image)
{
    auto* v = static_cast<ImageVariant*>(Heap_calloc(1, sizeof(ImageVariant)));
    if (v == nullptr)
        return nullptr;
    LruStore_initEntry(&v->entry, freeEvicted);
    v->image = image;
    return v;
}

// Clears the pointers after the release, so a second call finds nothing left to release twice.
void ImageVariant_freeBitmaps(ImageVariant* variant)
{
    GfxBitmap_release(variant->colour);
    GfxBitmap_release(variant->mask);
    variant->colour = nullptr;
    variant->mask = nullptr;
}

std::size_t ImageVariant_bytes(const ImageVariant* variant)
{
    return bitmapBytes(variant->colour) + bitmapBytes(variant->mask);
}

void ImageObject_addVariant(EngineContext* ctx, ImageObject* image, ImageVariant* variant)
{
    LruStore_lock(ctx);
    {
        PalLockGuard guard(&image->lock);
        variant->previous = nullptr;
        variant->next = image->variants;
        if (image->variants != nullptr)
            image->variants->previous = variant;
        image->variants = variant;
        // A variant added while the image is in use catches up on the pins its siblings already
        // have: with pinDepth 2 it gets two, so the later unpins balance.
        for (std::uint32_t i = 0; i < image->pinDepth; ++i)
            LruStore_pin(ctx, &variant->entry);
    }
    LruStore_unlock(ctx);
}

void ImageObject_pinVariants(EngineContext* ctx, ImageObject* image)
{
    LruStore_lock(ctx);
    {
        PalLockGuard guard(&image->lock);
        // The depth is counted on the image as well as on the entries, because variants may still
        // be added before the matching unpin.
        image->pinDepth++;
        for (ImageVariant* v = image->variants; v != nullptr; v = v->next)
            LruStore_pin(ctx, &v->entry);
    }
    LruStore_unlock(ctx);
}

void ImageObject_unpinVariants(EngineContext* ctx, ImageObject* image)
{
    LruStore_lock(ctx);
    {
        PalLockGuard guard(&image->lock);
        // ImageObject_freeVariants resets the depth to 0, so an unpin that arrives after it does
        // nothing.
        if (image->pinDepth > 0) {
            image->pinDepth--;
            for (ImageVariant* v = image->variants; v != nullptr; v = v->next)
                LruStore_unpin(ctx, &v->entry);
        }
    }
    LruStore_unlock(ctx);
}

// Ends a use: each variant is accounted in the cache or dropped while this use still pins it, and
// only then is the pin taken back.
void ImageObject_releaseVariants(EngineContext* ctx, ImageObject* image, std::uint32_t serial,
                                 ImageVariant* const* variants, int count)
{
    ImageManager* m = ImageManager_of(ctx);
    if (m == nullptr || image == nullptr)
        return;
    PalLockGuard managerGuard(&m->lock);
    // The image may have been released (and freed) since the use began: it
    // is looked for by address and serial before it is touched.
    ImageObject* live = m->head;
    while (live != nullptr && live != image)
        live = live->next;
    // A new image can reuse the address of a freed one; the serial tells them apart.
    if (live == nullptr || live->serial != serial)
        return;
    for (int i = 0; i < count; ++i) {
        ImageVariant* v = variants[i];
        if (v == nullptr)
            continue;
        LruStore_lock(ctx);
        bool cacheable;
        std::size_t bytes;
        {
            PalLockGuard guard(&image->lock);
            // Still the image's? (an earlier entry of this call may have dropped it)
            ImageVariant* w = image->variants;
            while (w != nullptr && w != v)
                w = w->next;
            if (w == nullptr) {
                LruStore_unlock(ctx);
                continue;
            }
            // A flagged variant leaves the cache and is not put back by this call, but stays in
            // the image's list.
            if ((v->flags & 1u) != 0) {
                LruStore_remove(ctx, &v->entry);
                v->flags &= ~1u;
                cacheable = false;
            } else {
                cacheable = (image->flags & ImageRequest_keepBitmaps) == 0 && image->state == ImageState_decoded;
            }
            // Measured under the image lock, but the cache is updated after that lock is dropped,
            // since freeEvicted takes it itself.
            bytes = ImageVariant_bytes(v);
        }
        // A pin count of 1 is this use's own pin; with more, another use still needs the bitmaps
        // and the variant stays.
        if (cacheable && LruStore_update(ctx, &v->entry, bytes) == 0 && v->entry.pinCount == 1) {
            // Refused by the budget (or empty): dropped; the next lock decodes again.
            LruStore_remove(ctx, &v->entry);
            freeEvicted(ctx, &v->entry);
        }
        LruStore_unlock(ctx);
    }
    ImageObject_unpinVariants(ctx, image);
}

void ImageObject_freeVariants(EngineContext* ctx, ImageObject* image)
{
    LruStore_lock(ctx);
    {
        PalLockGuard guard(&image->lock);
        while (image->variants != nullptr) {
            ImageVariant* v = image->variants;
            image->variants = v->next;
            // Taken out of the cache before the memory goes, or the cache would keep a link to a
            // freed entry.
            LruStore_remove(ctx, &v->entry);
            ImageVariant_freeBitmaps(v);
            Heap_free(v);
        }
        image->output = nullptr;
        image->pinDepth = 0;
    }
    LruStore_unlock(ctx);
}

// Takes no lock, so the caller has to keep the list from changing while it searches and uses the
// result.
ImageVariant* ImageObject_findVariant(ImageObject* image, bool transform, bool scale)
{
    for (ImageVariant* v = image->variants; v != nullptr; v = v->next)
        if (v->hasTransform == transform && v->hasScale == scale)
            return v;
    return nullptr;
}
