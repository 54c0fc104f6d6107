// The image manager: set-up and end (ImageManager_init ... _final), the
// "imageJob" decode threads and their restart, opening, sharing and
// releasing image objects, and one decode run (ImageObject_decode).
#include "image/image_manager.h"

#include <algorithm>
#include <atomic>

#include "image/image_internal.h"
#include "net/url.h"
#include "net/vfs.h"
#include "net/vfs_stream.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace {

// Keeps one manager per engine context, whose image list feeds a small pool of decode threads. An
// open either joins an image already on the list or appends a new one. A new asynchronous image
// adds one count to the jobs semaphore, and a woken thread scans the list for it, decodes it into
// a base variant, tells the observers and then publishes the final state. Synchronous images are
// never queued and are decoded on demand by whoever locks their bitmaps. The manager lock guards
// the list and the thread slots and is taken before an image lock. Shutdown runs in the order
// stop, join, final, and takes effect once the last reference is gone.
void imageJob_run(void* argument);

// The caller holds the manager lock, and that matters to the new thread: it finds its own slot by
// comparing itself with the slots under the same lock, so it cannot look before the slot has been
// filled.
ErrorNumber startThread(EngineContext* ctx, ImageManager* m, int index)
{
    return PalThread_create(ctx, &m->threads[index], 1, imageJob_run, ctx, "imageJob");
}

// Manager lock held: starts the decode threads once, with the first image
// queued for them, so an engine that decodes no picture (a page without
// any, most tool runs) never starts them; never once the manager is
// stopping. On failure the threads started so far stay (joined at the end)
// and the next image tries the rest again.
ErrorNumber startThreadsOnce(EngineContext* ctx, ImageManager* m)
{
    // With no references left the manager is stopping. The call then reports success without
    // starting anything, so a late open still gets its image object, which stays queued.
    if (m->threadsStarted || m->references == 0)
        return Err_none;
    // Slots already filled are skipped, which lets a call after a partial failure start just the
    // missing threads. The early return of a failed start leaves threadsStarted false, so the next
    // queued image comes back here.
    for (int i = 0; i < m->threadCount; ++i)
        if (m->threads[i] == nullptr)
            ERR_TRY(startThread(ctx, m, i));
    m->threadsStarted = true;
    return Err_none;
}

// Manager lock held: whether a thread is left to decode queued images (the
// animation thread decodes none). A manager without decode threads decodes
// on demand and is not asked.
bool decodeThreadLeft(const ImageManager* m)
{
    // The role values -1 and -2 match no index, so before an animation thread is appointed every
    // filled slot counts. With role 2 and only slot 2 filled the answer is false, since that
    // thread takes no more queued images.
    for (int i = 0; i < m->threadCount; ++i)
        if (m->threads[i] != nullptr && i != m->animationRole)
            return true;
    return false;
}

// Manager lock held: an image that no thread will ever take fails now
// (Err_threadCreate), drawn with the placeholder of a corrupt image, instead
// of waiting in the queue for ever.
void failUntaken(ImageObject* image)
{
    // The image lock is taken inside the manager lock, the order used throughout. Setting
    // targetState along with state keeps a later look at either from treating the image as still
    // pending.
    PalLockGuard guard(&image->lock);
    image->state = image->targetState = ImageState_failed;
    image->reason = ImageReason_corrupt;
    image->error = Err_threadCreate;
}

// Manager lock held: replaces the thread of a slot whose image was released
// mid-decode, then (lock released) waits for the old one, which ends its run
// with 46 at its next stop check. A thread that cannot be started leaves its
// slot empty; when no decode thread is left, the queued images fail.
void imageJob_restart(EngineContext* ctx, ImageManager* m, int index)
{
    // The old thread is taken out of its slot first, because startThread writes the new thread to
    // the same place and the pointer is still needed for the join.
    PalThread* old = m->threads[index];
    m->threads[index] = nullptr;
    if (old != nullptr)
        (void)PalThread_stop(old);
    if (startThread(ctx, m, index) != Err_none) {
        m->threads[index] = nullptr;
        if (!decodeThreadLeft(m))
            for (ImageObject* i = m->head; i != nullptr; i = i->next)
                if (i->state == ImageState_queuedLocal || i->state == ImageState_queuedNetwork)
                    failUntaken(i);
    }
    // The old thread takes the manager lock twice at the end of its run, so joining it with the
    // lock held would wait for ever. After the join it no longer touches the image, and the caller
    // may destroy it.
    PalLock_leave(&m->lock);
    if (old != nullptr)
        (void)PalThread_join(old);
}

// The decoded state also tells who holds the image lock during a decode. Synchronous images start
// in it, so their decodes run under the caller's lock, while a decode thread's image is in the
// decoding state.
bool inDecodedState(const ImageObject* image)
{
    return image->state == ImageState_decoded;
}

// The image lock unless a re-decoder (decoded state) holds it already.
PalLock* lockUnlessDecoded(ImageObject* image)
{
    return inDecodedState(image) ? nullptr : &image->lock;
}

// The image must be off the manager's list, with no decode thread working on it and no image lock
// held by the caller. The animation parts go first, so that neither the animation thread nor the
// clock's timer can reach the decoder state, variants and stream freed after them.
void destroyImage(EngineContext* ctx, ImageManager* m, ImageObject* image)
{
    ImageManager_unpark(ctx, image);
    ImageObject_freeAnimation(image);
    // A finished run destroys its own decoder state, so what is left here belongs to a run that
    // was parked for the animation thread. The slot is checked as well, because -1 means no
    // decoder was chosen.
    if (image->decoderSlot >= 0 && image->decoderState != nullptr) {
        ImageDecoder* d = m->decoders[image->decoderSlot];
        if (d != nullptr && d->destroyState != nullptr)
            d->destroyState(image, image->decoderState, image->decoderSlot);
        image->decoderState = nullptr;
    }
    ImageObject_freeVariants(ctx, image);
    Stream_close(image->stream);
    image->stream = nullptr;
    if (image->source != nullptr)
        image->source->close(image->source);
    GfxBitmap_release(image->colourStrip);
    GfxBitmap_release(image->maskStrip);
    PalLock_destroy(&image->lock);
    ImageObject_destroyNoticeLocks(image);
    // Query 0 with null value and size is the call that gives infoData back to its owner. The
    // failure paths of the opens make the same call, so the data is given back there when no image
    // comes to own it.
    if (image->info != nullptr && image->infoData != nullptr)
        (void)image->info(image->infoData, 0, nullptr, nullptr);
    Heap_free(image);
}

// Manager lock held. The head and tail are changed only when they really point at this image, so
// unlinking an image that is already off the list changes nothing. From A, B, C, unlinking A sets
// head to B and clears B's previous link.
void unlinkImage(ImageManager* m, ImageObject* image)
{
    if (image->previous != nullptr)
        image->previous->next = image->next;
    else if (m->head == image)
        m->head = image->next;
    if (image->next != nullptr)
        image->next->previous = image->previous;
    else if (m->tail == image)
        m->tail = image->previous;
    image->next = image->previous = nullptr;
}

// One run of a decode thread on the image it took (steps after the pick).
void decodeThreadRun(EngineContext* ctx, ImageManager* m, ImageObject* image)
{
    // The serial is noted at the start and handed to the release of the variants at the end, which
    // acts only if the image is still live under that same number.
    const std::uint32_t serial = image->serial;
    // Pinning comes before the search, so that the cache cannot drop the base variant between
    // finding it and decoding into it. The pin function takes the cache and image locks itself,
    // hence no lock is held here.
    ImageObject_pinVariants(ctx, image);
    ImageVariant* base = nullptr;
    {
        PalLockGuard guard(&image->lock);
        base = ImageObject_findVariant(image, false, false);
    }
    if (base == nullptr) {
        // A first decode finds no base. The new variant is linked through ImageObject_addVariant,
        // which pins it as deep as the rest of the list, so the single unpin at the end of the run
        // balances it too.
        base = ImageVariant_create(image);
        if (base != nullptr)
            ImageObject_addVariant(ctx, image, base);
    }
    int reason = ImageReason_corrupt;
    // The arguments 0 and -1 start at full size and set no upper limit on the halvings tried when
    // memory runs short.
    if (base != nullptr) {
        (void)ImageObject_decode(ctx, image, &reason, 0, -1, base);
    } else {
        // The out-of-memory error is recorded on the image, not just the failed state: a later
        // open looks for exactly this pair and decodes afresh instead of sharing the image.
        PalLockGuard guard(&image->lock);
        image->targetState = ImageState_failed;
        image->error = Err_outOfMemory;
        reason = ImageReason_corrupt;
    }
    Rect whole{};
    {
        // Both locks are held for the change of state, manager lock first. The size is copied out
        // here so that the notice below can use it after the locks are left.
        PalLockGuard managerGuard(&m->lock);
        PalLockGuard guard(&image->lock);
        // The run has ended but the thread still needs the image for the notices. Because
        // threadIndex is still set, a release in this phase stops and joins the thread, just as it
        // does during decoding.
        image->state = ImageState_runEnded;
        image->reason = image->targetState == ImageState_failed ? reason : ImageReason_none;
        image->output = nullptr;
        whole = Rect{0, 0, image->fullWidth, image->fullHeight};
    }
    {
        // The notice lock is taken before the image lock, and the image lock is left again before
        // the observers run. The manager lock was given up above, so an observer runs with neither
        // of them held.
        PalLockGuard noticeGuard(&image->noticeLock);
        {
            PalLockGuard guard(&image->lock);
            image->changeCount++;
        }
        ImageObject_notifyRect(image, whole);
    }
    {
        // Held to the end of the run. A release needs this lock too, so it either sees the thread
        // index still set and joins this thread, or sees -1 when the run is completely over.
        // Without it the image could be destroyed between clearing the index and releasing the
        // variants.
        PalLockGuard managerGuard(&m->lock);
        bool complete = false;
        bool park;
        {
            PalLockGuard guard(&image->lock);
            park = image->targetState == ImageState_animating;
        }
        // An animation goes on on the animation thread.
        if (park)
            ImageManager_park(ctx, image);
        {
            PalLockGuard guard(&image->lock);
            image->threadIndex = -1;
            // A parked image's state is not written here, as it belongs to the animation side from
            // then on. A targetState of 0 means no outcome was recorded and counts as decoded.
            if (!park)
                image->state = image->targetState != 0 ? image->targetState : ImageState_decoded;
            // Images shown as frames keep their pictures in the frame pool, so only single-bitmap
            // output with a colour bitmap is passed on for cache accounting.
            complete = image->state == ImageState_decoded && image->outputMode == 1 && base != nullptr &&
                       base->colour != nullptr;
        }
        // Every run gives its pins back; only a complete bitmap is accounted.
        ImageVariant* const accounted = complete ? base : nullptr;
        ImageObject_releaseVariants(ctx, image, serial, &accounted, 1);
    }
}

// Each pass waits for one count of the jobs semaphore, picks one image under the manager lock and
// decodes it with that lock released. The thread ends on a stop request, when it finds itself in
// no slot, or when the animation loop it has taken over returns.
void imageJob_run(void* argument)
{
    auto* ctx = static_cast<EngineContext*>(argument);
    ImageManager* m = ImageManager_of(ctx);
    int index = -1;
    for (;;) {
        if (PalSync_waitOrStop(&m->jobs) != Err_none)
            return;
        PalLock_enter(&m->lock);
        // The slot is looked up once and then remembered, since the slot may be handed to a
        // replacement while this thread is finishing its last run.
        if (index < 0) {
            PalThread* self = PalThread_current(ctx);
            for (int i = 0; i < ImageManager_threadCount; ++i)
                if (self != nullptr && m->threads[i] == self)
                    index = i;
            // The thread was taken out of the slots before its first look, by a restart or by
            // ImageManager_joinThreads, so it leaves without picking an image.
            if (index < 0) {
                PalLock_leave(&m->lock);
                return;
            }
        }
        // The first parked image makes one thread the animation thread for good.
        if (m->animationRole == -2) {
            // The role is claimed under the manager lock, so only one thread can see -2. The lock
            // is then left before the loop, which does not return to decoding queued images.
            m->animationRole = index;
            PalLock_leave(&m->lock);
            (void)ImageManager_animationLoop(ctx);
            return;
        }
        ImageObject* image = nullptr;
        // Only this pick (under the manager lock) moves an image out of the
        // queued states and sets the thread index (read under the manager
        // lock), so no image lock is taken: a drawer may hold one while it
        // waits for the manager lock.
        for (ImageObject* i = m->head; i != nullptr && image == nullptr; i = i->next) {
            // New images are appended at the tail, so the oldest queued one is taken, local or
            // network alike. With A decoded, B queued for the network and C queued locally, the
            // thread takes B.
            const int state = i->state;
            if (state == ImageState_queuedLocal || state == ImageState_queuedNetwork) {
                i->state = ImageState_decoding;
                i->threadIndex = index;
                image = i;
            }
        }
        PalLock_leave(&m->lock);
        // A queued image that is released before any thread takes it leaves the list, but its
        // count stays in the semaphore. The thread that gets this count finds nothing and waits
        // again.
        if (image == nullptr)
            continue;
        decodeThreadRun(ctx, m, image);
        // A restart or shutdown may have asked for a stop during the run. A replaced thread must
        // leave here, because its slot already belongs to another one.
        if (PalThread_stopRequested(ctx) != Err_none)
            return;
    }
}

// ---- URL and stream sources ----

int urlCompare(EngineContext*, const ImageSource* a, const ImageSource* b)
{
    // A source without a URL equals nothing, not even another one without a URL, so it is not
    // shared.
    return a->url != nullptr && b->url != nullptr && Url_equals(a->url, b->url) ? 1 : 0;
}

// The answer decides between the two queued states when the image is created; the thread's pick
// treats both alike.
int urlIsNetwork(EngineContext* ctx, const ImageSource* source)
{
    return Vfs_isNetworkUrl(ctx, source->url) != 0 ? 1 : 0;
}

// The URL stays in the source, so the image can be opened again after its stream has been closed.
// A stream source can be opened only once.
ErrorNumber urlOpen(EngineContext* ctx, ImageSource* source, Stream** stream)
{
    VfsHandle* handle = nullptr;
    ERR_TRY(Vfs_openCached(source->url, 17, &handle, nullptr, ctx, 0));
    return Stream_openVfs(handle, stream, 1, 1);
}

void urlClose(ImageSource* source)
{
    Url_destroy(source->url);
    Heap_free(source);
}

// The first open hands the handle to the stream. A second one finds null and fails, which a decode
// reports as a missing picture.
ErrorNumber streamOpen(EngineContext*, ImageSource* source, Stream** stream)
{
    VfsHandle* handle = source->handle;
    if (handle == nullptr)
        return Err_nullArgument;
    source->handle = nullptr;  // the stream closes it from now on
    return Stream_openVfs(handle, stream, 1, 1);
}

// The handle is still here only if the source was never opened; after an open it belongs to the
// stream and must not be closed twice.
void streamClose(ImageSource* source)
{
    if (source->handle != nullptr)
        (void)Vfs_close(source->handle);
    Heap_free(source);
}

// Runs with the manager lock held, which covers the serial, the thread slots and the list. It
// takes over source and infoData at once: on success the image owns both, on failure both have
// been given back and the caller must not touch them again.
ErrorNumber createImage(EngineContext* ctx, ImageManager* m, ImageSource* source, ImageInfoFn info,
                        void* infoData, std::int32_t widthHint, std::int32_t heightHint, std::uint32_t flags,
                        std::uint32_t classWord, ImageObject** out)
{
    *out = nullptr;
    // Gives back what the image would have owned. The image record itself is freed by each failing
    // step, because how many of its locks exist differs from step to step.
    auto fail = [&](ErrorNumber err) {
        if (info != nullptr && infoData != nullptr)
            (void)info(infoData, 0, nullptr, nullptr);
        if (source != nullptr)
            source->close(source);
        return err;
    };
    auto* image = static_cast<ImageObject*>(Heap_calloc(1, sizeof(ImageObject)));
    if (image == nullptr)
        return fail(Err_outOfMemory);
    image->serial = m->serial++;
    if (source != nullptr && source->prepare != nullptr) {
        ErrorNumber err = source->prepare(ctx, source);
        if (err != Err_none) {
            Heap_free(image);
            return fail(err);
        }
    }
    image->ctx = ctx;
    image->info = info;
    image->infoData = infoData;
    image->flags = flags;
    image->source = source;
    image->classWord = classWord;
    image->hinted = widthHint > 0 || heightHint > 0;
    // Until the real size is known the hints stand in for it, and each side without a positive
    // hint becomes 30. A width hint of 0 with a height hint of 100 gives 30 by 100, at a
    // resolution of 72.
    ImageObject_setUnscaledSize(image, widthHint > 0 ? widthHint : 30, heightHint > 0 ? heightHint : 30, 72);
    // An image without a source is still made and linked. It is in the failed state from the
    // start, so callers get a handle that shows the placeholder for a missing picture.
    if (source == nullptr) {
        image->state = ImageState_failed;
        image->reason = ImageReason_missing;
    } else if ((flags & ImageRequest_synchronous) != 0) {
        // No pixel exists yet. The state means that decoding happens on demand under the caller's
        // image lock, and it keeps the image out of the queue.
        image->state = ImageState_decoded;
        // The test for threadsStarted is needed because before the first start every slot is
        // empty, which would otherwise look like having lost all the threads.
        image->reason = ImageReason_none;
    } else if (m->threadsStarted && m->threadCount > 0 && !decodeThreadLeft(m)) {
        // Every decode thread was lost to restarts that could not start one.
        image->state = ImageState_failed;
        image->reason = ImageReason_corrupt;
        image->error = Err_threadCreate;
    } else {
        image->state = source->isNetwork != nullptr && source->isNetwork(ctx, source) != 0
                           ? ImageState_queuedNetwork
                           : ImageState_queuedLocal;
        image->reason = ImageReason_none;
    }
    image->targetState = image->state;
    // The record was zeroed, and 0 is a valid decoder slot, so "none chosen" has to be written
    // explicitly. The same holds for the thread index below, where 0 is a real thread.
    image->decoderSlot = -1;
    image->unfilledFrom = INT32_MAX;
    image->threadIndex = -2;
    ErrorNumber err = ImageObject_initNoticeLocks(ctx, image);
    if (err == Err_none && (err = PalLock_init(ctx, &image->lock)) != Err_none)
        ImageObject_destroyNoticeLocks(image);
    if (err != Err_none) {
        Heap_free(image);
        return fail(err);
    }
    // The threads are started before the image is linked, so a failure only has to undo the locks
    // and the record, and no other thread has seen the image.
    const bool queued = image->state == ImageState_queuedLocal || image->state == ImageState_queuedNetwork;
    if (queued && (err = startThreadsOnce(ctx, m)) != Err_none) {
        PalLock_destroy(&image->lock);
        ImageObject_destroyNoticeLocks(image);
        Heap_free(image);
        return fail(err);
    }
    image->previous = m->tail;
    if (m->tail != nullptr)
        m->tail->next = image;
    else
        m->head = image;
    m->tail = image;
    // One count for one queued image. The signal comes after linking, and the manager lock is
    // still held by the caller, so the woken thread finds the image on the list.
    if (queued)
        PalSync_signal(&m->jobs);
    *out = image;
    return Err_none;
}

}  // namespace

// ---- Set-up and end ----

ErrorNumber ImageManager_init(EngineContext* ctx, const char16_t* resourceDirectory, int noDecodeThreads,
                              int pixelFormat)
{
    if (ctx == nullptr)
        return Err_nullArgument;
    // A further init only adds a reference. Its resource directory, thread choice and pixel format
    // are ignored, and each such call needs its own ImageManager_stopThreads.
    if (ctx->imageManager != nullptr) {
        PalLockGuard guard(&ctx->imageManager->lock);
        ctx->imageManager->references++;
        return Err_none;
    }
    ERR_TRY(LruStore_acquire(ctx));
    auto* m = static_cast<ImageManager*>(Heap_calloc(1, sizeof(ImageManager)));
    if (m == nullptr) {
        LruStore_release(ctx);
        return Err_outOfMemory;
    }
    m->cacheAcquired = true;
    m->references = 1;
    m->flags = noDecodeThreads != 0 ? ImageManager_synchronous : 0;
    // With no decode threads the open adds the synchronous flag to every request, so nothing is
    // ever put in a queue that no thread would serve.
    m->threadCount = noDecodeThreads != 0 ? 0 : ImageManager_threadCount;
    m->colourFormat = PixelFormat_native(pixelFormat);
    m->maskFormat = PixelFormat_alpha8;
    m->subsampleThreshold = 2048;
    // Index 0 is a real thread, so the zeroed record would name thread 0 as the animation thread.
    m->animationRole = -1;
    m->resourceDirectory = UStr_dup(resourceDirectory != nullptr ? resourceDirectory : u"");
    ErrorNumber err = m->resourceDirectory == nullptr ? ErrorNumber{Err_outOfMemory} : ErrorNumber{Err_none};
    // Counts how many of the five objects exist, in the order of creation. If the jobs semaphore
    // cannot be made, the count stays at 2 and the undo below destroys just the two locks.
    int made = 0;
    if (err == Err_none && (err = PalLock_init(ctx, &m->lock)) == Err_none)
        made = 1;
    if (err == Err_none && (err = PalLock_init(ctx, &m->animationLock)) == Err_none)
        made = 2;
    if (err == Err_none && (err = PalSync_create(ctx, &m->jobs, 0, PalSync_semaphoreMaximum)) == Err_none)
        made = 3;
    if (err == Err_none && (err = PalLock_init(ctx, &m->registryLock)) == Err_none)
        made = 4;
    if (err == Err_none && (err = PalSync_create(ctx, &m->animationEvent, 0, 1)) == Err_none) {
        made = 5;
        m->animationEventMade = true;
    }
    if (err == Err_none) {
        // The image settings (subsampling threshold, animation loops) are
        // read once here.
        if (ctx->config != nullptr) {
            // A negative setting becomes 0.
            m->subsampleThreshold =
                std::max(0, PalConfig_getInt(ctx, ctx->config, u"Image", u"subsample.threshold", 2048));
            // A setting that is absent reads as 0, so threshold subsampling is on unless the
            // setting turns it off; it is also on when there is no configuration.
            if (PalConfig_getInt(ctx, ctx->config, nullptr, u"DynamicSubsampling", 0) == 0)
                m->flags |= ImageManager_thresholdSubsampling;
            m->maxAnimationLoops = PalConfig_getInt(ctx, ctx->config, nullptr, u"Torvex_maxAnimLoops", 0);
        } else {
            m->flags |= ImageManager_thresholdSubsampling;
        }
        // The manager is published only when everything in it exists, so a failed init leaves the
        // context without one.
        ctx->imageManager = m;
    }
    if (err == Err_none)
        return Err_none;
    // Undo in reverse (no thread has started yet).
    if (made >= 5)
        PalSync_destroy(&m->animationEvent);
    if (made >= 4)
        PalLock_destroy(&m->registryLock);
    if (made >= 3)
        PalSync_destroy(&m->jobs);
    if (made >= 2)
        PalLock_destroy(&m->animationLock);
    if (made >= 1)
        PalLock_destroy(&m->lock);
    Heap_free(m->resourceDirectory);
    Heap_free(m);
    ctx->imageManager = nullptr;
    LruStore_release(ctx);
    return err;
}

ErrorNumber ImageManager_loadPlaceholders(EngineContext* ctx)
{
    ImageManager* m = ImageManager_of(ctx);
    if (m == nullptr)
        return Err_none;
    // Slot by reason: not loaded yet, corrupt, missing, unsupported. A
    // setting names the picture's URL; else the resource folder's own, its
    // path appended as it stands.
    static constexpr struct {
        const char16_t* key;
        const char16_t* path;
    } k_slots[4] = {
        {u"Torvex_unloadedImagePlaceholder", u"/image/placeholder.png"},
        {u"Torvex_corruptImagePlaceholder", u"/image/broken.png"},
        {u"Torvex_missingImagePlaceholder", u"/image/unreachable.png"},
        {u"Torvex_unsupportedImagePlaceholder", u"/image/unknown.png"},
    };
    for (int slot = 0; slot < 4; ++slot) {
        // The text belongs to this function whether it came from the setting or is built below,
        // which is why one free after loading serves both.
        char16_t* text = ctx->config != nullptr
                             ? PalConfig_getString(ctx, ctx->config, nullptr, k_slots[slot].key, nullptr)
                             : nullptr;
        if (text == nullptr) {
            const char16_t* folder = m->resourceDirectory != nullptr ? m->resourceDirectory : u"";
            const std::size_t a = UStr_len(folder), b = UStr_len(k_slots[slot].path);
            text = static_cast<char16_t*>(Heap_alloc((a + b + 1) * sizeof(char16_t)));
            if (text == nullptr)
                return Err_outOfMemory;
            // The second copy takes one unit more than the path's length to bring the terminator
            // along. A folder of 4 units and a path of 17 need 22 units: 4 copied to the front,
            // then 18 from index 4 on.
            std::copy_n(folder, a, text);
            std::copy_n(k_slots[slot].path, b + 1, text + a);
        }
        GfxBitmap* colour = nullptr;
        const ErrorNumber err = Image_loadBitmaps(ctx, text, &colour, nullptr);
        Heap_free(text);
        // Only a lack of memory ends the loading. Slots filled in earlier passes keep their
        // pictures, and the remaining slots stay as they were.
        if (err == Err_outOfMemory) {
            GfxBitmap_release(colour);
            return err;
        }
        // A picture that cannot be read leaves its slot empty.
        if (err != Err_none) {
            GfxBitmap_release(colour);
            colour = nullptr;
        }
        // The picture is loaded without the lock, which covers only the exchange. Releasing the
        // old bitmap lets the function run again and replace the pictures.
        PalLockGuard guard(&m->lock);
        GfxBitmap_release(m->placeholders[slot]);
        m->placeholders[slot] = colour;
    }
    return Err_none;
}

// Drops one reference. The last one asks the threads to stop but does not wait for them; from then
// on startThreadsOnce starts none either.
void ImageManager_stopThreads(EngineContext* ctx)
{
    ImageManager* m = ImageManager_of(ctx);
    if (m == nullptr)
        return;
    PalLockGuard guard(&m->lock);
    if (m->references > 0)
        m->references--;
    if (m->references > 0)
        return;
    for (PalThread* t : m->threads)
        if (t != nullptr)
            (void)PalThread_stop(t);
}

// Does nothing while references remain. Each slot is emptied as its thread is taken over, so the
// second call, made by ImageManager_final, finds nothing left to join.
void ImageManager_joinThreads(EngineContext* ctx)
{
    ImageManager* m = ImageManager_of(ctx);
    if (m == nullptr)
        return;
    PalThread* threads[ImageManager_threadCount] = {};
    {
        PalLockGuard guard(&m->lock);
        if (m->references > 0)
            return;
        for (int i = 0; i < ImageManager_threadCount; ++i) {
            threads[i] = m->threads[i];
            m->threads[i] = nullptr;
        }
    }
    // The joins run without the manager lock, because a thread ending its run still has to take
    // that lock.
    for (PalThread* t : threads)
        if (t != nullptr)
            (void)PalThread_join(t);
}

// Must follow ImageManager_stopThreads: while a reference is left it returns without freeing
// anything. After the join no manager thread is running, so the list is taken apart without the
// lock.
void ImageManager_final(EngineContext* ctx)
{
    ImageManager* m = ImageManager_of(ctx);
    if (m == nullptr)
        return;
    if (m->references > 0)
        return;
    ImageManager_joinThreads(ctx);
    // Images whose handles were never released go with the manager.
    while (m->head != nullptr) {
        ImageObject* image = m->head;
        unlinkImage(m, image);
        // The handle records belong to their holders and outlive the image, so the linked ones are
        // cut loose before the image is freed.
        for (ImageHandle* h = image->handles; h != nullptr; h = h->next)
            h->image = nullptr;
        destroyImage(ctx, m, image);
    }
    for (GfxBitmap*& b : m->placeholders) {
        GfxBitmap_release(b);
        b = nullptr;
    }
    // The decoders go after the images, since destroying an image may still call destroyState of
    // its decoder.
    for (ImageDecoder*& d : m->decoders) {
        if (d == nullptr)
            continue;
        if (d->final != nullptr)
            d->final();
        Heap_free(d);
        d = nullptr;
    }
    PalSync_destroy(&m->jobs);
    if (m->animationEventMade)
        PalSync_destroy(&m->animationEvent);
    m->animationEventMade = false;
    PalLock_destroy(&m->registryLock);
    PalLock_destroy(&m->animationLock);
    PalLock_destroy(&m->lock);
    Heap_free(m->resourceDirectory);
    // Copied out because the record is freed before the store is released. The store goes last,
    // since the variants freed with the images are entries of that cache.
    const bool cache = m->cacheAcquired;
    Heap_free(m);
    ctx->imageManager = nullptr;
    if (cache)
        LruStore_release(ctx);
}

// Calls nest: two suspends need two resumes. The count is kept under the animation lock, and the
// pick in imageJob_run does not look at it, so queued images go on being taken.
void ImageManager_suspendDecoding(EngineContext* ctx)
{
    ImageManager* m = ImageManager_of(ctx);
    if (m == nullptr)
        return;
    // Raised before waiting for the lock, so that the animation walk holding it notices and stops
    // early. It is lowered as soon as the lock is ours.
    m->animationWaiters++;
    PalLock_enter(&m->animationLock);
    m->animationWaiters--;
    m->suspendCount++;
    PalLock_leave(&m->animationLock);
    ImageManager_wakeAnimation(ctx);
}

void ImageManager_resumeDecoding(EngineContext* ctx)
{
    ImageManager* m = ImageManager_of(ctx);
    if (m == nullptr)
        return;
    m->animationWaiters++;
    PalLock_enter(&m->animationLock);
    m->animationWaiters--;
    // A resume without a matching suspend is ignored; a negative count would cancel out the next
    // suspend.
    if (m->suspendCount > 0)
        m->suspendCount--;
    PalLock_leave(&m->animationLock);
    // The walk goes on where it stopped.
    ImageManager_wakeAnimation(ctx);
}

// Affects later opens only, as the bit is applied to the request when an image is opened; existing
// images keep their flags. The lock is the one under which the open reads this bit.
void ImageManager_setStillPictures(EngineContext* ctx, int still)
{
    ImageManager* m = ImageManager_of(ctx);
    if (m == nullptr)
        return;
    PalLockGuard guard(&m->lock);
    if (still != 0)
        m->flags |= ImageManager_stillPictures;
    else
        m->flags &= ~ImageManager_stillPictures;
}

// ---- Opening and releasing ----

ErrorNumber ImageManager_openImage(EngineContext* ctx, ImageSource* source, std::int32_t resolution,
                                   ImageInfoFn info, void* infoData, std::int32_t widthHint, std::int32_t heightHint,
                                   std::uint32_t flags, std::uint32_t classWord, ImageHandle** out)
{
    *out = nullptr;
    ImageManager* m = ImageManager_of(ctx);
    // The open owns source and infoData from the call on, so both are given back even when there
    // is no manager.
    if (m == nullptr) {
        if (info != nullptr && infoData != nullptr)
            (void)info(infoData, 0, nullptr, nullptr);
        if (source != nullptr)
            source->close(source);
        return Err_nullArgument;
    }
    if ((m->flags & ImageManager_synchronous) != 0)
        flags |= ImageRequest_synchronous;
    if ((m->flags & ImageManager_thresholdSubsampling) != 0)
        flags |= ImageRequest_threshold;
    // Held across the search, the creation and the linking of the handle. Otherwise two opens of
    // one picture could each create an image, or a matched image could be released before it is
    // counted.
    PalLock_enter(&m->lock);
    if ((m->flags & ImageManager_stillPictures) != 0)
        flags &= ~std::uint32_t{ImageRequest_animate};
    ImageObject* image = nullptr;
    if ((flags & ImageRequest_noShare) == 0 && source != nullptr && source->compare != nullptr) {
        // The comparison is one-sided. A request without the keep-bitmaps flag may share an image
        // that has it, because the difference is masked out. A request with the flag needs an
        // image that has it too, as nothing is masked then.
        const std::uint32_t ignored = (flags & ImageRequest_keepBitmaps) != 0 ? 0u : ImageRequest_keepBitmaps;
        for (ImageObject* i = m->head; i != nullptr; i = i->next) {
            // Equal compare functions mean the same kind of source, so the function gets two
            // records it can read. Still copies and images without a source are passed over.
            if (i->stillCopy || i->source == nullptr || i->source->compare != source->compare)
                continue;
            // A decode may add flags (keep bitmaps) under the image lock.
            std::uint32_t shown;
            bool starved;
            {
                PalLockGuard guard(&i->lock);
                shown = i->flags;
                // An image that failed for lack of memory is not the
                // picture: a new open decodes afresh instead of sharing it.
                starved = i->state == ImageState_failed && i->error == Err_outOfMemory;
            }
            if (starved || i->info != info || i->infoData != infoData || ((shown ^ flags) & ~ignored) != 0)
                continue;
            // The source comparison comes after the cheaper tests and runs with the candidate's
            // image lock already left.
            if (source->compare(ctx, source, i->source) != 0) {
                image = i;
                break;
            }
        }
    }
    bool made = false;
    if (image != nullptr) {
        // Only the duplicate source is dropped. The infoData matched the pointer the image already
        // holds, so giving it back here would take it from under the image.
        source->close(source);
    } else {
        // A failed creation has already given back source and infoData, so only the manager lock
        // is left to release.
        ErrorNumber err = createImage(ctx, m, source, info, infoData, widthHint, heightHint, flags, classWord, &image);
        if (err != Err_none) {
            PalLock_leave(&m->lock);
            return err;
        }
        made = true;
    }
    auto* handle = static_cast<ImageHandle*>(Heap_calloc(1, sizeof(ImageHandle)));
    // Handles of synchronous images get no lock, and hasLock tells the other users of the handle
    // whether there is one.
    if (handle != nullptr && (image->flags & ImageRequest_synchronous) == 0) {
        if (PalLock_init(ctx, &handle->lock) == Err_none) {
            handle->hasLock = true;
        } else {
            Heap_free(handle);
            handle = nullptr;
        }
    }
    if (handle == nullptr) {
        // This call releases the manager lock. A newly made image has no handles and is destroyed;
        // a shared one has others and stays.
        ImageManager_releaseImage(ctx, image);
        return Err_outOfMemory;
    }
    handle->ctx = ctx;
    handle->image = image;
    handle->resolutionOverride = resolution;
    {
        // The handle list has its own lock because a notice may be walking it at this moment. The
        // count goes up under the same lock, and ImageManager_releaseImage reads it there.
        ImageObserverGuard guard(image);
        handle->next = image->handles;
        image->handles = handle;
        handle->linked = true;
        image->handleCount++;
    }
    std::uint32_t imageFlags;
    {
        PalLockGuard guard(&image->lock);
        imageFlags = image->flags;
    }
    PalLock_leave(&m->lock);
    *out = handle;
    // A synchronous image that keeps its bitmaps or subsamples by threshold is decoded now, by
    // locking and unlocking once, after the manager lock is left. A failure here does not fail the
    // open: the caller still gets the handle.
    if (made && (imageFlags & ImageRequest_synchronous) != 0 &&
        (imageFlags & (ImageRequest_keepBitmaps | ImageRequest_threshold)) != 0) {
        ImageAccessToken* token = nullptr;
        GfxBitmap* colour = nullptr;  // asked for, so that the lock decodes
        if (Image_lockBitmaps(handle, nullptr, nullptr, 0, nullptr, &colour, nullptr, nullptr, &token) == Err_none)
            Image_unlockBitmaps(handle, token);
    }
    return Err_none;
}

// The manager lock is given up on every path: at once when handles remain, inside imageJob_restart
// when a thread is busy with the image, and otherwise just before the image is destroyed.
void ImageManager_releaseImage(EngineContext* ctx, ImageObject* image)
{
    ImageManager* m = ImageManager_of(ctx);
    bool hasHandles;
    {
        ImageObserverGuard guard(image);
        hasHandles = image->handleCount != 0;
    }
    if (hasHandles) {
        PalLock_leave(&m->lock);
        return;
    }
    // Unlinked while the lock is still held, so that neither an open nor a thread's pick can find
    // the dying image.
    unlinkImage(m, image);
    int state, thread;
    {
        PalLockGuard guard(&image->lock);
        state = image->state;
        thread = image->threadIndex;
    }
    // Both states mean a thread is still inside its run. Replacing the thread ends with a join, so
    // afterwards nothing is using the image. An image that was only queued needs no more than the
    // unlinking above.
    if ((state == ImageState_decoding || state == ImageState_runEnded) && thread >= 0)
        imageJob_restart(ctx, m, thread);
    else
        PalLock_leave(&m->lock);
    destroyImage(ctx, m, image);
}

// ---- Sources ----

ErrorNumber Image_createFromUrlWithClass(EngineContext* ctx, const Url* url, std::int32_t resolution,
                                         ImageInfoFn info, void* infoData, std::int32_t widthHint,
                                         std::int32_t heightHint, std::uint32_t flags, std::uint32_t classWord,
                                         ImageHandle** out)
{
    if (out == nullptr)
        return Err_nullArgument;
    *out = nullptr;
    auto* source = static_cast<ImageSource*>(Heap_calloc(1, sizeof(ImageSource)));
    // One null test covers three cases: no URL, no record, or no copy of the URL. The error is
    // chosen by whether a URL was given, and a record that was allocated is freed again.
    Url* copy = url != nullptr && source != nullptr ? Url_clone(url) : nullptr;
    if (copy == nullptr) {
        Heap_free(source);
        if (info != nullptr && infoData != nullptr)
            (void)info(infoData, 0, nullptr, nullptr);
        return url == nullptr ? ErrorNumber{Err_nullArgument} : ErrorNumber{Err_outOfMemory};
    }
    source->compare = urlCompare;
    source->isNetwork = urlIsNetwork;
    source->open = urlOpen;
    source->close = urlClose;
    source->url = copy;
    return ImageManager_openImage(ctx, source, resolution, info, infoData, widthHint, heightHint, flags, classWord,
                                  out);
}

// Uses class word 1 and removes the keep-decoding flag, so that flag can be passed only through
// the variant that takes a class.
ErrorNumber Image_createFromUrl(EngineContext* ctx, const Url* url, std::int32_t resolution, ImageInfoFn info,
                                void* infoData, std::int32_t widthHint, std::int32_t heightHint, std::uint32_t flags,
                                ImageHandle** out)
{
    return Image_createFromUrlWithClass(ctx, url, resolution, info, infoData, widthHint, heightHint,
                                        flags & ~ImageRequest_keepDecoding, 1, out);
}

ErrorNumber Image_createFromStream(EngineContext* ctx, VfsHandle* stream, std::int32_t resolution, ImageInfoFn info,
                                   void* infoData, std::int32_t widthHint, std::int32_t heightHint,
                                   std::uint32_t flags, ImageHandle** out)
{
    // The stream belongs to this function from the call on and is closed on failure, even when the
    // only thing missing is the place for the result.
    if (out == nullptr || stream == nullptr) {
        if (stream != nullptr)
            (void)Vfs_close(stream);
        if (out != nullptr)
            *out = nullptr;
        return Err_nullArgument;
    }
    *out = nullptr;
    auto* source = static_cast<ImageSource*>(Heap_calloc(1, sizeof(ImageSource)));
    if (source == nullptr) {
        (void)Vfs_close(stream);
        if (info != nullptr && infoData != nullptr)
            (void)info(infoData, 0, nullptr, nullptr);
        return Err_outOfMemory;
    }
    // Compare stays null, so such an image is never shared: its stream can be read by one image
    // only. Without isNetwork it is queued as local.
    source->open = streamOpen;
    source->close = streamClose;
    source->handle = stream;
    return ImageManager_openImage(ctx, source, resolution, info, infoData, widthHint, heightHint, flags, 1, out);
}

// ---- One decode run ----

ErrorNumber ImageObject_decode(EngineContext* ctx, ImageObject* image, int* reason, std::int32_t smallest,
                               std::int32_t largest, ImageVariant* variant)
{
    ImageManager* m = ImageManager_of(ctx);
    // Taken once at entry, since it decides three things: whether the caller already holds the
    // image lock, whether a passing failure leaves the image decodable, and whether the size is
    // announced at the end.
    const bool wasDecoded = inDecodedState(image);
    {
        PalLockGuard guard(lockUnlessDecoded(image));
        image->targetState = 0;
        image->output = variant;
    }
    int stepReason = ImageReason_corrupt;
    ErrorNumber err = Err_none;
    bool parked = false;
    // A stream left open by a header read or an earlier run is used again. Only a failed open
    // counts as missing; later failures count as corrupt.
    if (image->stream == nullptr) {
        err = image->source != nullptr ? image->source->open(ctx, image->source, &image->stream)
                                       : ErrorNumber{Err_nullArgument};
        if (err != Err_none) {
            image->stream = nullptr;
            stepReason = ImageReason_missing;
        } else {
            (void)ImageObject_onStreamProgress(image, 0, 0);
            // The callback record is a field of the image because the stream is given its address,
            // and a local variable would be gone before the stream.
            image->streamCallback = StreamDataCallback{ImageObject_onStreamProgress, image};
            (void)Stream_control(image->stream, StreamControl_setCallback, &image->streamCallback);
        }
    }
    if (err == Err_none)
        err = ImageObject_chooseDecoder(image);
    if (err == Err_none) {
        ImageDecoder* d = m->decoders[image->decoderSlot];
        image->wantedShift = std::max(0, smallest);
        const bool threshold = (image->flags & ImageRequest_threshold) != 0;
        for (;;) {
            parked = false;
            // The decoder choice, a header read or a failed earlier pass may have moved the
            // stream, so each pass begins at the start.
            err = Stream_seek(image->stream, 0);
            void* state = nullptr;
            if (err == Err_none && d->createState != nullptr)
                err = d->createState(ctx, image, image->flags & 0x3FFu, &state);
            if (err == Err_none) {
                image->decoderState = state;
                ImageDecodeBlock block{};
                ImageObject_fillInfo(image, 0, nullptr, &block.infoFlags);
                block.colourFormat = m->colourFormat;
                block.maskFormat = m->maskFormat;
                block.info = image->info;
                block.infoData = image->infoData;
                err = d->decode(ctx, state, image->stream, image, &block);
                ImageDecodeSink_fillUnwritten(image);
                // An observer ending the run is not a decode failure, so what was decoded so far
                // is kept.
                if (err == Err_imageObserverStopped)
                    err = Err_none;
                {
                    PalLockGuard guard(lockUnlessDecoded(image));
                    parked = err == Err_none && image->parkRequested;
                }
                // A parked animation keeps its decoder's state for the
                // animation thread.
                if (!parked) {
                    if (d->destroyState != nullptr)
                        d->destroyState(image, state, image->decoderSlot);
                    image->decoderState = nullptr;
                }
            }
            // A failed background run gives up its clock and frame pool. That function needs the
            // image lock to be free, which it is not when the caller is re-decoding, hence the
            // test.
            if (err != Err_none && !wasDecoded) {
                ImageObject_freeAnimation(image);
                PalLockGuard guard(&image->lock);
                image->parkRequested = false;
            }
            // A decoder may report success without having made a bitmap; in single-bitmap output
            // that counts as a failure.
            if (err == Err_none && image->outputMode == 1 && variant->colour == nullptr)
                err = Err_imageNoBitmap;
            // Short of memory: try again smaller, one halving more each time.
            if (err == Err_outOfMemory && !threshold && image->totalShift >= image->wantedShift &&
                (largest < 0 || image->totalShift < largest)) {
                // The failed pass must have reached the wanted shift, or halving further gains
                // nothing. With largest 2, passes at shifts 0, 1 and 2 are tried and then the
                // error stands. With no limit, a pass that wanted 3 but got only 2 ends the loop.
                PalLockGuard guard(lockUnlessDecoded(image));
                ImageVariant_freeBitmaps(variant);
                image->wantedShift = image->totalShift + 1;
                image->sizeFinal = false;
                continue;
            }
            break;
        }
    }
    int target;
    if (err == Err_none) {
        target = parked ? ImageState_animating : ImageState_decoded;
    } else if (err == Err_outOfMemory || err == Err_stopped) {
        // Lack of memory or a stop says nothing about the picture itself, so an image that was
        // decodable stays so and a later lock can try again. An image on a decode thread fails.
        target = wasDecoded ? ImageState_decoded : ImageState_failed;
        *reason = ImageReason_corrupt;
    } else if (err == Err_imageNoDecoder) {
        target = ImageState_failed;
        *reason = ImageReason_unsupported;
    } else {
        target = ImageState_failed;
        *reason = stepReason;
    }
    {
        PalLockGuard guard(lockUnlessDecoded(image));
        if (err != Err_none) {
            // A failed run leaves no partly filled bitmaps or strips behind, so the next run
            // starts without remains of this one.
            ImageVariant_freeBitmaps(variant);
            GfxBitmap_release(image->colourStrip);
            GfxBitmap_release(image->maskStrip);
            image->colourStrip = image->maskStrip = nullptr;
            image->transparent = false;
        }
        image->targetState = target;
        if (target == ImageState_failed)
            image->error = err;
    }
    if (target == ImageState_decoded && image->stream != nullptr) {
        (void)Stream_control(image->stream, StreamControl_stopTransfer, nullptr);
        // For threshold images the cheaper form is kept. If the stream's bytes are in memory and
        // outnumber the bitmaps' bytes, the bitmaps stay and the stream is closed below. A stream
        // of 900,000 bytes for bitmaps of 480,000 is closed; one of 100,000 is kept for decoding
        // again.
        std::uint32_t inMemory = 0;
        if ((image->flags & ImageRequest_threshold) != 0 &&
            Stream_control(image->stream, StreamControl_inMemory, &inMemory) == Err_none && inMemory != 0 &&
            Stream_sizeOf(image->stream) > ImageVariant_bytes(variant)) {
            PalLockGuard guard(lockUnlessDecoded(image));
            std::atomic_ref<std::uint32_t>(image->flags).fetch_or(ImageRequest_keepBitmaps, std::memory_order_relaxed);
        }
    }
    // An animating image keeps its stream whatever its flags say, because the animation thread
    // goes on reading from it.
    if (target == ImageState_failed ||
        ((image->flags & ImageRequest_keepBitmaps) != 0 && target != ImageState_animating)) {
        Stream_close(image->stream);
        image->stream = nullptr;
    }
    bool tell = false;
    {
        PalLockGuard guard(lockUnlessDecoded(image));
        image->runError = err;
        // A run cut short by memory or a stop on an image that stays
        // decodable learnt nothing final: the next run reads the size again
        // (the hinted size is not the picture's).
        const bool retryable = target == ImageState_decoded && err != Err_none;
        if (!image->sizeFinal && !retryable) {
            image->sizeFinal = true;
            tell = !wasDecoded;
        }
    }
    // The image lock has been left by now, as the notice lock must come before it. Re-decodes do
    // not get here, since their caller still holds the image lock.
    if (tell) {
        PalLockGuard noticeGuard(&image->noticeLock);
        ImageObject_notifySize(image);
    }
    // Only a stop is returned. Other failures are left in targetState, error and runError, where
    // the caller has to look.
    return err == Err_stopped ? ErrorNumber{Err_stopped} : ErrorNumber{Err_none};
}

// Unlike a decode it makes no bitmaps and does not retry at smaller sizes. On success the stream
// stays open for the decode that follows, which goes back to its start.
ErrorNumber ImageObject_readHeader(ImageObject* image)
{
    ImageManager* m = ImageManager_of(image->ctx);
    ErrorNumber err = Err_none;
    int reason = ImageReason_corrupt;
    if (image->stream == nullptr) {
        err = image->source != nullptr ? image->source->open(image->ctx, image->source, &image->stream)
                                       : ErrorNumber{Err_nullArgument};
        if (err != Err_none) {
            image->stream = nullptr;
            reason = ImageReason_missing;
        }
    }
    if (err == Err_none)
        err = ImageObject_chooseDecoder(image);
    if (err == Err_imageNoDecoder)
        reason = ImageReason_unsupported;
    if (err == Err_none) {
        ImageDecoder* d = m->decoders[image->decoderSlot];
        err = Stream_seek(image->stream, 0);
        if (err == Err_none && d->readHeader != nullptr)
            err = d->readHeader(image->ctx, image->stream, image, image->info, image->infoData);
    }
    // A stopped read leaves the state and sizeFinal as they were, so a later call can read the
    // header again.
    if (err == Err_stopped)
        return err;
    if (err != Err_none) {
        image->state = image->targetState = ImageState_failed;
        image->reason = reason;
        image->error = err;
        Stream_close(image->stream);
        image->stream = nullptr;
    }
    // Set after a failure too, so the hinted size then stands as the final one. The result is
    // still success, and the failure shows in the image's state.
    image->sizeFinal = true;
    return Err_none;
}
