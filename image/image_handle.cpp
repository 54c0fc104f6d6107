// Image handles: observers and their notices, information, locking the
// decoded bitmaps (base, colour-transformed and scaled copies), waiting for
// the size, still copies, and the helpers of ImageObject_ the sink uses.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "graphics/scale.h"
#include "image/image_internal.h"
#include "net/url.h"
#include "platform/heap.h"
#include "platform/lock_rank.h"

namespace {

// Its address tells the thread that calls an observer apart.
thread_local char t_threadTag;

// The handle's image under its own lock (the pointer moves to still copies).
ImageObject* imageOf(ImageHandle* handle)
{
    // The handle's lock covers just the read of the pointer. Once this returns, another thread may
    // move the handle to a still copy. moveToStill does that under the manager lock, so a caller
    // that needs the handle to stay on the image it was given holds the manager lock across the
    // call and its use, as Image_cloneHandle does.
    if (handle == nullptr)
        return nullptr;
    PalLockGuard guard(handle->hasLock ? &handle->lock : nullptr);
    return handle->image;
}

// Judges one half of a transform: the first three channels when colour is true, the fourth when it
// is false. Null counts as identity for both halves. With mul {0x10000, 0x10000, 0x8000, 0x10000}
// and every add 0, the colour half is not identity but the mask half is, so just the colour bitmap
// needs a transformed copy.
bool isIdentity(const ImageColourTransform* t, bool colour)
{
    if (t == nullptr)
        return true;
    if (colour) {
        for (int i = 0; i < 3; ++i)
            if (t->mul[i] != 0x10000 || t->add[i] != 0)
                return false;
        return true;
    }
    return t->mul[3] == 0x10000 && t->add[3] == 0;
}

// Compares one half of two transforms, split as in isIdentity, so that Image_lockBitmaps can keep
// a cached colour bitmap when just the fourth channel differs, and the other way round.
bool sameColourWords(const ImageColourTransform& a, const ImageColourTransform& b, bool colour)
{
    if (colour) {
        for (int i = 0; i < 3; ++i)
            if (a.mul[i] != b.mul[i] || a.add[i] != b.add[i])
                return false;
        return true;
    }
    return a.mul[3] == b.mul[3] && a.add[3] == b.add[3];
}

// A negative largest means no upper limit. The range {0, -1} takes every shift from 0 up, {1, 2}
// takes 1 and 2 but not 3, and {0, 0} takes full size alone.
bool inRange(std::int32_t shift, const ImageShiftRange& range)
{
    return shift >= range.smallest && (range.largest < 0 || shift <= range.largest);
}

GfxColourTransform toGfx(const ImageColourTransform& t)
{
    return GfxColourTransform{t.mul[0], t.mul[1], t.mul[2], t.mul[3], t.add[0], t.add[1], t.add[2], t.add[3]};
}

// The observer lock must be held. A second call for the same handle does nothing, because linked
// is cleared at the end, and Image_release relies on that. Neither handle->image nor handleCount
// is touched here: the image stays counted for this handle until the caller lowers the count.
void unlinkFromList(ImageObject* image, ImageHandle* handle)
{
    if (!handle->linked)
        return;
    // A notice walking the list goes on past the handle.
    if (image->walkNext == handle)
        image->walkNext = handle->next;
    for (ImageHandle** p = &image->handles; *p != nullptr; p = &(*p)->next) {
        if (*p == handle) {
            *p = handle->next;
            break;
        }
    }
    handle->next = nullptr;
    handle->linked = false;
}

// Observer lock held: returns once no notice runs an observer of handle (the
// lock is let go while it waits). A call on the calling thread's own stack
// is not waited for: it is the caller.
void waitForCall(ImageObject* image, ImageHandle* handle)
{
    // The test is a loop because the lock is let go during the wait. A handle that is still
    // linked, as in moveToStill and Image_setObserver, may be picked by the next notice before
    // this thread has the lock back. An unlinked handle can't be picked again.
    while (image->calling == handle && image->callingThread != &t_threadTag) {
        // The record lives on this thread's stack and is pushed at the head of image->waits, so
        // several threads can wait at once, each with an event of its own.
        ImageObserverWait wait{handle, {}, image->waits};
        if (PalSync_create(image->ctx, &wait.done, 0, 1) != Err_none) {
            // No event to be had: the call ends within its notice, so wait
            // for the notice.
            ImageObject_unlockObservers(image);
            PalLock_enter(&image->noticeLock);
            PalLock_leave(&image->noticeLock);
            ImageObject_lockObservers(image);
            continue;
        }
        image->waits = &wait;
        ImageObject_unlockObservers(image);
        PalSync_wait(&wait.done);
        // The lock must be taken again before the event is destroyed. endCall signals while it
        // holds this lock, so once the lock is back the signalling thread has left PalSync_signal
        // and no longer uses the record.
        ImageObject_lockObservers(image);
        // The notice took the record off the list before it signalled.
        PalSync_destroy(&wait.done);
    }
}

// Observer lock held: the call on handle has returned; the removals waiting
// for it go on.
void endCall(ImageObject* image, ImageHandle* handle)
{
    // The call is marked as over before the waiters are signalled, so a woken waitForCall finds
    // its loop condition false unless a new call on the handle has begun.
    image->calling = nullptr;
    image->callingThread = nullptr;
    // Records for other handles stay on the list. p moves on just when a record stays; after a
    // removal *p already names the next record, and stepping as well would skip one.
    for (ImageObserverWait** p = &image->waits; *p != nullptr;) {
        ImageObserverWait* w = *p;
        if (w->handle == handle) {
            *p = w->next;
            PalSync_signal(&w->done);
        } else {
            p = &w->next;
        }
    }
}

// The observers of one handle as read under the observer lock.
struct Observers {
    ImageRectObserver rect;
    ImageSizeObserver size;
    ImageProgressObserver progress;
    void* data;
};

// Calls call(observers) for each linked handle that pick accepts, in list
// order, with the observer lock let go around each call; call returns false
// to end the walk. Notice lock held. A handle removed meanwhile is skipped,
// and its removal waits for a call on it in progress (waitForCall).
template <typename Pick, typename Call>
void walkObservers(ImageObject* image, Pick pick, Call call)
{
    // The walk keeps its position in image->walkNext rather than in a local, because the list may
    // change while the lock is let go. Image_cloneHandle puts new handles at the head, so a handle
    // added during a call is not reached by the walk in progress.
    ImageObject_lockObservers(image);
    // An observer must not notify its own image; should one do so anyway,
    // the outer walk goes on where it was.
    ImageHandle* const outerCalling = image->calling;
    const void* const outerThread = image->callingThread;
    ImageHandle* const outerNext = image->walkNext;
    for (ImageHandle* h = image->handles; h != nullptr;) {
        if (!pick(h)) {
            h = h->next;
            continue;
        }
        // The functions and their data are copied while the lock is held, so the call gets a
        // matching set even if the observer replaces its own observers or releases its handle from
        // inside the call.
        const Observers observers{h->rectObserver, h->sizeObserver, h->progressObserver, h->observerData};
        image->calling = h;
        image->callingThread = &t_threadTag;
        // unlinkFromList moves this on when the next handle is removed. With the list A, B, C and
        // a call on A in progress, walkNext is B; if B is removed meanwhile it becomes C, and the
        // walk goes from A to C without touching B.
        image->walkNext = h->next;
        ImageObject_unlockObservers(image);
        const bool more = call(observers);
        ImageObject_lockObservers(image);
        // h may already be freed here, since an observer can release its own handle and
        // waitForCall does not wait on the calling thread. endCall just compares the pointer, and
        // the next step reads image->walkNext and not h->next.
        endCall(image, h);
        h = more ? image->walkNext : nullptr;
    }
    image->calling = outerCalling;
    image->callingThread = outerThread;
    image->walkNext = outerNext;
    ImageObject_unlockObservers(image);
}

// A copy of an image that never decodes: the handle's view of it frozen.
// Manager, observer and image locks of old held. null when out of memory.
ImageObject* createStill(EngineContext* ctx, ImageManager* m, ImageObject* old, bool copyPixels)
{
    // The record is zeroed, so what is not set below, such as source, info and display, stays
    // null. Null is returned just when the record or its locks can't be made; a failed copy of the
    // pixels still gives a still image, in the failed state.
    auto* still = static_cast<ImageObject*>(Heap_calloc(1, sizeof(ImageObject)));
    if (still == nullptr)
        return nullptr;
    if (ImageObject_initNoticeLocks(ctx, still) != Err_none) {
        Heap_free(still);
        return nullptr;
    }
    if (PalLock_init(ctx, &still->lock) != Err_none) {
        ImageObject_destroyNoticeLocks(still);
        Heap_free(still);
        return nullptr;
    }
    still->ctx = ctx;
    still->serial = m->serial++;
    still->flags = 0x301;
    still->stillCopy = true;
    still->classWord = old->classWord;
    still->reason = 0;
    still->decoderSlot = -1;
    still->unfilledFrom = INT32_MAX;
    still->threadIndex = -1;
    still->fullWidth = old->fullWidth;
    still->fullHeight = old->fullHeight;
    still->resolution = old->resolution;
    still->outWidth = old->outWidth;
    still->outHeight = old->outHeight;
    still->storedWidth = old->storedWidth;
    still->storedHeight = old->storedHeight;
    still->storedResolution = old->storedResolution;
    still->decoderShift = old->decoderShift;
    still->sinkShift = old->sinkShift;
    still->totalShift = old->totalShift;
    still->sizeFinal = old->sizeFinal;
    still->sizeFromDecoder = old->sizeFromDecoder;
    still->targetState = old->targetState;
    still->error = old->error;
    still->transparent = old->transparent;
    bool copied = false;
    // During a decode run the pixels are in the output variant. Otherwise the base variant is
    // taken, the one with neither transform nor scaling.
    ImageVariant* from = old->output != nullptr ? old->output : ImageObject_findVariant(old, false, false);
    const GfxBitmap* fromColour = from != nullptr ? from->colour : nullptr;
    const GfxBitmap* fromMask = from != nullptr ? from->mask : nullptr;
    if (old->outputMode == 2) {  // the frame on show
        fromColour = old->display != nullptr ? old->display->colour : nullptr;
        fromMask = old->display != nullptr ? old->display->mask : nullptr;
    }
    if (copyPixels && fromColour != nullptr) {
        ImageVariant* v = ImageVariant_create(still);
        if (v != nullptr && GfxBitmap_copy(fromColour, &v->colour) == Err_none &&
            (fromMask == nullptr || GfxBitmap_copy(fromMask, &v->mask) == Err_none)) {
            // A frame counts as shift 0, the same value Image_lockBitmaps delivers for frames.
            // Pixels from a variant keep that variant's shift, so later range checks on the copy
            // judge them correctly.
            v->shift = from != nullptr && old->outputMode != 2 ? from->shift : 0;
            still->variants = v;
            still->outputMode = 1;
            copied = true;
        } else if (v != nullptr) {
            // The colour copy may have succeeded before the mask copy failed. Both go, so that the
            // still image has either the whole picture or none.
            ImageVariant_freeBitmaps(v);
            Heap_free(v);
        }
    }
    // A copy with pixels counts as decoded even when the old image was halfway through a run: it
    // shows what had been written so far. Without pixels, as for a queued image, it is failed and
    // keeps just its sizes and error.
    still->state = copied ? ImageState_decoded : ImageState_failed;
    still->opaque = still->variants == nullptr || still->variants->mask == nullptr;
    still->previous = m->tail;
    if (m->tail != nullptr)
        m->tail->next = still;
    else
        m->head = still;
    m->tail = still;
    return still;
}

// Moves the handle from its image to a still copy when the image is in one
// of the states asked for; the old image is then released.
ErrorNumber moveToStill(ImageHandle* handle, bool freeze)
{
    // The locks are taken in the order manager, observer, image, handle. Err_none also comes back
    // when the handle stays where it was, either because the image is in none of the wanted states
    // or because no still copy could be made.
    EngineContext* ctx = handle != nullptr ? handle->ctx : nullptr;
    ImageManager* m = ImageManager_of(ctx);
    if (m == nullptr)
        return Err_nullArgument;
    PalLock_enter(&m->lock);
    ImageObject* image = imageOf(handle);
    if (image == nullptr) {
        PalLock_leave(&m->lock);
        return Err_none;
    }
    ImageObject* still = nullptr;
    bool sizeWasFinal = true;
    bool animating = false;
    {
        ImageObserverGuard observerGuard(image);
        // A call on the handle ends first: it may take the image lock.
        waitForCall(image, handle);
        PalLockGuard guard(&image->lock);
        // An animation in frame mode stops its clock: no frame goes on show
        // any more (stopped outside the image lock, which a due callback
        // that the stop waits for takes).
        const int state = image->state;
        animating = state == ImageState_animating && image->outputMode == 2;
        const bool queued = state == ImageState_queuedLocal || state == ImageState_queuedNetwork;
        // Freezing also holds the picture of an image whose pixels may still
        // change: one being decoded, parked outside frame mode, between runs
        // on its way to the parked list, or decoded or between runs with
        // frames queued after the one on show.
        const bool framesAhead = image->display != nullptr && image->display->next != nullptr;
        const bool changing = state == ImageState_decoding || state == ImageState_animating ||
                              (state == ImageState_runEnded && (image->parkRequested || framesAhead)) ||
                              (state == ImageState_decoded && framesAhead);
        // A queued image is left by both callers and its copy gets no pixels. An image whose
        // pixels may still change is left just on a freeze. So Image_cancelPending on an image
        // being decoded changes nothing, while Image_freeze moves the handle to a copy of the rows
        // present.
        if (!animating && (queued || (freeze && changing))) {
            sizeWasFinal = image->sizeFinal;
            still = createStill(ctx, m, image, !queued);
        }
        if (still != nullptr) {
            unlinkFromList(image, handle);
            // The handle's count on the old image goes in the same locked stretch as the move, so
            // no other holder of the observer lock sees the handle counted on one image and linked
            // to another.
            image->handleCount--;
            PalLockGuard handleGuard(handle->hasLock ? &handle->lock : nullptr);
            handle->image = still;
            handle->next = nullptr;
            still->handles = handle;
            // The handle's, and this call's until it has told the observers.
            still->handleCount = 2;
            handle->linked = true;
        }
    }
    if (animating)
        ImageObject_stopAnimation(image);
    if (still == nullptr) {
        PalLock_leave(&m->lock);
        return Err_none;
    }
    ImageManager_releaseImage(ctx, image);  // releases the manager lock
    // The observers hear of the copy without the manager lock: one may wait
    // for its document's lock while a reader of that document clones a
    // handle, which takes the manager lock.
    {
        // walkObservers needs the notice lock. The rectangle covers the full picture, so observers
        // redraw from the copy; the size is told again just when the old image's size was not yet
        // final.
        PalLockGuard noticeGuard(&still->noticeLock);
        if (!sizeWasFinal)
            ImageObject_notifySize(still);
        ImageObject_notifyRect(still, Rect{0, 0, still->fullWidth, still->fullHeight});
    }
    PalLock_enter(&m->lock);
    {
        ImageObserverGuard observerGuard(still);
        // An observer may have released the handle during the notices above. The second count kept
        // the copy in place until here, and giving it back may make it the last one.
        still->handleCount--;
    }
    ImageManager_releaseImage(ctx, still);  // releases the manager lock
    return Err_none;
}

}  // namespace

// ---- Helpers of the image object ----

void ImageObject_setUnscaledSize(ImageObject* image, std::int32_t width, std::int32_t height, std::int32_t resolution)
{
    // Full, output and stored size all become the same and every shift 0. A 640 by 480 picture is
    // then 640 by 480 in all three, with no halving by decoder or sink.
    image->fullWidth = image->outWidth = image->storedWidth = width;
    image->fullHeight = image->outHeight = image->storedHeight = height;
    image->resolution = image->storedResolution = resolution;
    image->decoderShift = image->sinkShift = image->totalShift = 0;
}

// Asks twice: first with a null buffer to learn the length of the answer, then for the value. An
// answer that is not exactly 4 bytes long is refused before the second call, because value has
// room for just one 32-bit integer.
bool ImageObject_queryInt(const ImageObject* image, int query, std::int32_t* value)
{
    if (image->info == nullptr)
        return false;
    std::uint32_t size = 0;
    if (image->info(image->infoData, query, nullptr, &size) != Err_none || size != 4)
        return false;
    return image->info(image->infoData, query, value, &size) == Err_none;
}

// Either both locks exist afterwards or neither does, so a caller that gets an error has nothing
// to destroy here and frees just the record.
ErrorNumber ImageObject_initNoticeLocks(EngineContext* ctx, ImageObject* image)
{
    ERR_TRY(PalLock_init(ctx, &image->noticeLock));
    ErrorNumber err = PalLock_init(ctx, &image->observerLock);
    if (err != Err_none)
        PalLock_destroy(&image->noticeLock);
    return err;
}

void ImageObject_destroyNoticeLocks(ImageObject* image)
{
    // A notifier may still be leaving the notice lock after its last call.
    PalLock_enter(&image->noticeLock);
    PalLock_leave(&image->noticeLock);
    PalLock_destroy(&image->observerLock);
    PalLock_destroy(&image->noticeLock);
}

void ImageObject_lockObservers(ImageObject* image)
{
    // The rank is entered before the thread can block on the lock and left after the lock is let
    // go. ImageObject_unlockObservers mirrors this, so the two functions must be used as a pair
    // and not mixed with bare PalLock calls.
    LockRank_enter(&image->observerLock, LockRank_imageObservers, nullptr);
    PalLock_enter(&image->observerLock);
}

void ImageObject_unlockObservers(ImageObject* image)
{
    PalLock_leave(&image->observerLock);
    LockRank_leave(&image->observerLock);
}

// The caller holds the notice lock. The three values are read once, before the walk, so every
// observer in it hears the same size although the observer lock is let go around the calls.
void ImageObject_notifySize(ImageObject* image)
{
    // The size is the sink's, which holds the notice lock while it writes it.
    const std::int32_t width = image->fullWidth, height = image->fullHeight, resolution = image->resolution;
    walkObservers(
        image, [](const ImageHandle* h) { return h->sizeObserver != nullptr; },
        [&](const Observers& o) {
            o.size(o.data, width, height, resolution);
            return true;
        });
}

void ImageObject_notifyRect(ImageObject* image, const Rect& rect)
{
    walkObservers(
        image, [](const ImageHandle* h) { return h->rectObserver != nullptr; },
        [&](const Observers& o) {
            // Observers take a corner and a size, while Rect holds two corners: {10, 20, 110, 70}
            // is told as x 10, y 20, width 100, height 50.
            o.rect(o.data, rect.x0, rect.y0, rect.x1 - rect.x0, rect.y1 - rect.y0);
            return true;
        });
}

ErrorNumber ImageObject_onStreamProgress(void* data, std::uint64_t aboutToRead, std::uint64_t expected)
{
    auto* image = static_cast<ImageObject*>(data);
    // A re-decode in place runs under the image lock, which must not be
    // followed by the observer lock; and its bytes were counted before.
    if (image->state == ImageState_decoded)
        return Err_none;
    // The counts are the notice lock's: the replay of a new observer reads them.
    PalLockGuard noticeGuard(&image->noticeLock);
    image->progressDone += aboutToRead;
    // Just growth of the expected length is added, since a stream may report it on every read.
    // Reports of 1000, 1000 and 1500 add 1000, 0 and 500. expectedSeen is not cleared when an
    // observer takes the counts, so a length already told is not counted again.
    if (expected > image->expectedSeen) {
        image->progressTotal += expected - image->expectedSeen;
        image->expectedSeen = expected;
    }
    // The first observer that takes the progress has it; one that passes
    // leaves it to the next.
    ErrorNumber result = Err_none;
    walkObservers(
        image, [](const ImageHandle* h) { return h->progressObserver != nullptr; },
        [&](const Observers& o) {
            // Three outcomes: a pass goes on to the next observer, success clears both counts, and
            // any other error ends the walk and is returned as Err_imageObserverStopped. When
            // every observer passes, or there is none, the counts keep growing until a later
            // notice or the replay in Image_setObserver delivers them.
            ErrorNumber r = o.progress(o.data, image->progressDone, image->progressTotal);
            if (r == Err_imagePassProgress)
                return true;
            if (r != Err_none)
                result = Err_imageObserverStopped;
            else
                image->progressDone = image->progressTotal = 0;
            return false;
        });
    return result;
}

void ImageObject_fillInfo(const ImageObject* image, std::int32_t resolutionOverride, ImageInfo* info,
                          std::uint32_t* flags)
{
    if (info != nullptr) {
        info->width = image->fullWidth;
        info->height = image->fullHeight;
        info->resolution = image->resolution;
        // A positive override from the handle wins over the image's resolution, and the result is
        // at least 1 so that callers can divide by it. Override 96 on an image of 300 reports 96;
        // override 0 on an image of 0 reports 1. The resolution field keeps the image's own value.
        info->reportedResolution = std::max(1, resolutionOverride > 0 ? resolutionOverride : image->resolution);
        info->sizeFinal = image->sizeFinal ? 1 : 0;
        info->sizeFromDecoder = image->sizeFromDecoder ? 1 : 0;
    }
    if (flags == nullptr)
        return;
    // Just the low ten bits of the image's own word are passed on. Everything else in the result
    // is worked out from the present state, which is why Image_getInfo holds the image lock here.
    std::uint32_t f = image->flags & 0x3FFu;
    if (!image->opaque && image->outputMode != 0)
        f |= ImageInfo_hasMask;
    if (image->state != ImageState_decoded)
        f |= ImageInfo_notDecoded;
    if (image->transparent)
        f |= ImageInfo_transparent;
    if (image->stillCopy)
        f |= ImageInfo_stillCopy;
    const bool frames = image->outputMode == 2;
    const bool moreQueued = frames && image->display != nullptr && image->display->next != nullptr;
    // Between runs with a park requested the animation is only moving to
    // the animation thread: not complete.
    const bool betweenRuns = image->state == ImageState_runEnded && !image->parkRequested;
    // A failed image is complete, as nothing more will come. A decoded one, or one between runs,
    // is complete unless a frame is queued behind the one on show: with frames A and B on the
    // display list it is not, with B alone it is.
    if (image->state == ImageState_failed || ((image->state == ImageState_decoded || betweenRuns) && !moreQueued))
        f |= ImageInfo_complete;
    if (frames)
        f |= ImageInfo_frames;
    if (frames && image->loopDecoded)
        f |= ImageInfo_loopDecoded;
    if (image->parkRequested)
        f |= ImageInfo_parkRequested;
    // What makes an image lockable depends on its mode. In frame mode a frame must be on show, and
    // an image not yet decoded counts as lockable as it is. A decoded one needs a variant that
    // still holds a colour bitmap; without one, Image_lockBitmaps would have to decode again.
    if (frames) {
        if (image->display != nullptr)
            f |= ImageInfo_lockable;
    } else if (image->state != ImageState_decoded) {
        f |= ImageInfo_lockable;
    } else {
        for (const ImageVariant* v = image->variants; v != nullptr; v = v->next)
            if (v->colour != nullptr)
                f |= ImageInfo_lockable;
    }
    *flags = f;
}

// ---- Handles ----

ErrorNumber Image_cloneHandle(EngineContext* ctx, ImageHandle* handle, ImageHandle** out)
{
    // The copy shares the image and takes over the resolution override, but not the observers: the
    // record is zeroed, so it hears no notices until Image_setObserver is called on it. It gets a
    // lock of its own just when the original has one.
    if (out == nullptr)
        return Err_nullArgument;
    *out = nullptr;
    ImageManager* m = ImageManager_of(ctx);
    if (m == nullptr || handle == nullptr)
        return Err_nullArgument;
    auto* copy = static_cast<ImageHandle*>(Heap_calloc(1, sizeof(ImageHandle)));
    if (copy == nullptr)
        return Err_outOfMemory;
    if (handle->hasLock) {
        if (PalLock_init(ctx, &copy->lock) != Err_none) {
            Heap_free(copy);
            return Err_outOfMemory;
        }
        copy->hasLock = true;
    }
    copy->ctx = ctx;
    copy->resolutionOverride = handle->resolutionOverride;
    // Held from the reading of the image to the raising of its count. Without it moveToStill could
    // take the handle to another image in between, and the old one could lose its last count
    // before the copy is counted.
    PalLockGuard managerGuard(&m->lock);
    ImageObject* image = imageOf(handle);
    if (image == nullptr) {
        if (copy->hasLock)
            PalLock_destroy(&copy->lock);
        Heap_free(copy);
        return Err_imageNoImage;
    }
    ImageObserverGuard guard(image);
    copy->image = image;
    copy->next = image->handles;
    image->handles = copy;
    copy->linked = true;
    image->handleCount++;
    *out = copy;
    return Err_none;
}

// Afterwards no observer of the handle runs, except a call further up this thread's own stack. The
// image stays counted, so the handle must still go through Image_release. As this may wait for an
// observer, the caller must hold no lock that the observer could want, such as the image lock.
void Image_unlinkHandle(ImageHandle* handle)
{
    ImageObject* image = imageOf(handle);
    if (image == nullptr)
        return;
    ImageObserverGuard guard(image);
    unlinkFromList(image, handle);
    waitForCall(image, handle);
}

void Image_release(ImageHandle* handle)
{
    if (handle == nullptr)
        return;
    ImageManager* m = ImageManager_of(handle->ctx);
    if (m != nullptr) {
        // Unlinked first, so that a call on the handle in progress is waited
        // for without the manager lock, which a reader of the observer's
        // document may be asking for.
        Image_unlinkHandle(handle);
        PalLock_enter(&m->lock);
        // The image is looked up again, and unlinking and waiting are done a second time, because
        // moveToStill on another thread may have moved the handle to a still copy and linked it
        // there after the first unlink. Under the manager lock it can't move again. In the usual
        // case both repeated calls do nothing.
        ImageObject* image = imageOf(handle);
        if (image != nullptr) {
            {
                ImageObserverGuard guard(image);
                unlinkFromList(image, handle);
                waitForCall(image, handle);
                image->handleCount--;
            }
            ImageManager_releaseImage(handle->ctx, image);  // releases the manager lock
        } else {
            PalLock_leave(&m->lock);
        }
    }
    if (handle->hasLock)
        PalLock_destroy(&handle->lock);
    Heap_free(handle);
}

void Image_setObserver(ImageHandle* handle, ImageRectObserver rect, ImageSizeObserver size,
                       ImageProgressObserver progress, void* data)
{
    ImageManager* m = ImageManager_of(handle != nullptr ? handle->ctx : nullptr);
    if (m == nullptr)
        return;
    ImageObject* image = nullptr;
    bool replay = false;
    {
        // The image is held for the replay by a count of its own: the
        // replay runs without the manager lock, as a notice does.
        PalLockGuard managerGuard(&m->lock);
        image = imageOf(handle);
        if (image == nullptr)
            return;
        // The decode thread sets its keep-bitmaps bit in the same word under
        // the picture's own lock: read the word whole.
        const std::uint32_t flags = std::atomic_ref<std::uint32_t>(image->flags).load(std::memory_order_relaxed);
        // A synchronous image gets no replay while the manager has threads; its size is read on
        // demand by Image_getInfo or Image_waitForInfo instead.
        replay = (flags & ImageRequest_synchronous) == 0 || m->threadCount == 0;
        ImageObserverGuard guard(image);
        image->handleCount++;
    }
    {
        // In turn with the notices: the new observers hear the present
        // state before anything newer.
        PalLockGuard noticeGuard(&image->noticeLock);
        ImageObject_lockObservers(image);
        waitForCall(image, handle);
        handle->rectObserver = rect;
        handle->sizeObserver = size;
        handle->progressObserver = progress;
        handle->observerData = data;
        // With the notice lock held, a call still recorded here belongs to this thread:
        // Image_setObserver was called from inside an observer. It is remembered because the
        // replay uses the same two fields, and put back after endCall has cleared them.
        ImageHandle* const outerCalling = image->calling;
        const void* const outerThread = image->callingThread;
        if (replay) {
            // A removal of the handle meanwhile waits for the replay.
            image->calling = handle;
            image->callingThread = &t_threadTag;
        }
        ImageObject_unlockObservers(image);
        if (replay) {
            // The size is copied under the image lock and told after it is let go, so the new
            // observer may take that lock or its document's lock without blocking a decoder that
            // waits for them.
            std::int32_t w, h, res;
            {
                PalLockGuard imageGuard(&image->lock);
                w = image->fullWidth;
                h = image->fullHeight;
                res = image->resolution;
            }
            if (size != nullptr)
                size(data, w, h, res);
            if (rect != nullptr)
                rect(data, 0, 0, w, h);
            // Counts gathered before there was a taker are handed over once. They start again from
            // zero whatever the observer returns, unlike in ImageObject_onStreamProgress, where a
            // pass keeps them.
            if (progress != nullptr && (image->progressDone != 0 || image->progressTotal != 0)) {
                (void)progress(data, image->progressDone, image->progressTotal);
                image->progressDone = image->progressTotal = 0;
            }
            ImageObject_lockObservers(image);
            endCall(image, handle);
            image->calling = outerCalling;
            image->callingThread = outerThread;
            ImageObject_unlockObservers(image);
        }
    }
    PalLock_enter(&m->lock);
    {
        ImageObserverGuard guard(image);
        image->handleCount--;
    }
    ImageManager_releaseImage(handle->ctx, image);  // releases the manager lock
}

ErrorNumber Image_getInfo(ImageHandle* handle, ImageInfo* info, std::int32_t* lastFrame, std::uint32_t* flags)
{
    ImageObject* image = imageOf(handle);
    if (image == nullptr)
        return Err_imageNoImage;
    PalLockGuard guard(&image->lock);
    // A decoded state without a final size means that no header has been read yet, so it is read
    // now, under the image lock. An error is not returned: the caller gets Err_none with the
    // fields as they stand and sees sizeFinal 0.
    if (image->state == ImageState_decoded && !image->sizeFinal)
        (void)ImageObject_readHeader(image);
    ImageObject_fillInfo(image, handle->resolutionOverride, info, flags);
    if (lastFrame != nullptr)
        *lastFrame = image->outputMode == 2 ? image->lastOnShow : 0;
    return Err_none;
}

ErrorNumber Image_getStoredSize(ImageHandle* handle, std::int32_t* width, std::int32_t* height,
                                std::int32_t* resolution)
{
    ImageObject* image = imageOf(handle);
    if (image == nullptr)
        return Err_imageNoImage;
    PalLockGuard guard(&image->lock);
    if (width != nullptr)
        *width = image->storedWidth;
    if (height != nullptr)
        *height = image->storedHeight;
    if (resolution != nullptr)
        *resolution = std::max(1, image->storedResolution);
    return Err_none;
}

int Image_isUsable(ImageHandle* handle)
{
    ImageObject* image = imageOf(handle);
    if (image == nullptr)
        return 0;
    PalLockGuard guard(&image->lock);
    // A failed target state counts as well as a failed state, so an image whose failure is
    // recorded but whose state has not followed yet is already reported as unusable.
    return image->targetState == ImageState_failed || image->state == ImageState_failed ? 0 : 1;
}

int Image_sameImage(ImageHandle* a, ImageHandle* b)
{
    ImageObject* image = imageOf(a);
    // Two handles without an image are not the same image: the null test comes first, so null
    // against null gives 0.
    return image != nullptr && image == imageOf(b) ? 1 : 0;
}

ErrorNumber Image_getError(ImageHandle* handle)
{
    ImageObject* image = imageOf(handle);
    if (image == nullptr)
        return Err_none;
    PalLockGuard guard(&image->lock);
    return image->error;
}

// The result is a copy that the caller frees with Url_destroy. Null stands for a handle without an
// image and for an image without a source URL, which includes every still copy made by
// createStill.
Url* Image_getUrl(ImageHandle* handle)
{
    ImageObject* image = imageOf(handle);
    if (image == nullptr || image->source == nullptr || image->source->url == nullptr)
        return nullptr;
    return Url_clone(image->source->url);
}

void Image_prioritise(ImageHandle* handle)
{
    ImageManager* m = ImageManager_of(handle != nullptr ? handle->ctx : nullptr);
    if (m == nullptr)
        return;
    PalLockGuard managerGuard(&m->lock);
    ImageObject* image = imageOf(handle);
    if (image == nullptr || m->head == image)
        return;
    {
        PalLockGuard guard(&image->lock);
        if (image->state != ImageState_queuedLocal && image->state != ImageState_queuedNetwork)
            return;
    }
    // The image is not the head, as tested above, so it has a previous one. From the list A, B, C,
    // prioritising C gives C, A, B and makes B the tail. The manager lock guards the links; the
    // image lock was needed just for the state.
    image->previous->next = image->next;
    if (image->next != nullptr)
        image->next->previous = image->previous;
    else
        m->tail = image->previous;
    image->previous = nullptr;
    image->next = m->head;
    m->head->previous = image;
    m->head = image;
}

ErrorNumber Image_cancelPending(ImageHandle* handle)
{
    return moveToStill(handle, false);
}

ErrorNumber Image_freeze(ImageHandle* handle)
{
    return moveToStill(handle, true);
}

ErrorNumber Image_abortQueued(ImageHandle* handle)
{
    // Differs from Image_cancelPending for a null handle alone: that returns Err_nullArgument,
    // this Err_none. Image_abort stands to Image_freeze in the same way.
    return handle != nullptr ? Image_cancelPending(handle) : ErrorNumber{Err_none};
}

ErrorNumber Image_abort(ImageHandle* handle)
{
    return handle != nullptr ? Image_freeze(handle) : ErrorNumber{Err_none};
}

// ---- Waiting for the size ----

namespace {

// Lives on the waiting thread's stack and is the observers' data. The handle is a clone made for
// the wait, so the caller's own observers stay in place.
struct InfoWait {
    ImageHandle* handle;
    PalSyncObject event;
    std::uint32_t bits;
};

// Looks at the image's state rather than at what a notice says, so both observers and the waiting
// thread itself can call it at any point. It signals on failure as well as on a final size, or a
// waiter would hang on an image that never gets one.
void checkInfo(InfoWait* wait)
{
    ImageObject* image = imageOf(wait->handle);
    bool done = image == nullptr;
    if (image != nullptr) {
        PalLockGuard guard(&image->lock);
        done = image->sizeFinal || image->error != Err_none || image->state == ImageState_failed ||
               image->targetState == ImageState_failed;
    }
    if (done)
        PalSync_signal(&wait->event);
}

void waitOnSize(void* data, std::int32_t, std::int32_t, std::int32_t)
{
    checkInfo(static_cast<InfoWait*>(data));
}

void waitOnRect(void* data, std::int32_t, std::int32_t, std::int32_t, std::int32_t)
{
    checkInfo(static_cast<InfoWait*>(data));
}

}  // namespace

ErrorNumber Image_waitForInfo(ImageHandle* handle, std::uint32_t bits)
{
    // Just bit 0 asks for the size. Without it there is nothing to wait for and the call succeeds
    // at once, even on a handle without an image.
    if ((bits & 1u) == 0)
        return Err_none;
    ImageObject* image = imageOf(handle);
    if (image == nullptr)
        return Err_imageNoImage;
    {
        // A synchronous image learns its size on demand, here.
        PalLockGuard guard(&image->lock);
        if (image->state == ImageState_decoded && !image->sizeFinal)
            (void)ImageObject_readHeader(image);
        if (image->sizeFinal || image->state == ImageState_failed)
            return Err_none;
    }
    InfoWait wait{};
    ERR_TRY(PalSync_create(handle->ctx, &wait.event, 0, 1));
    ErrorNumber err = Image_cloneHandle(handle->ctx, handle, &wait.handle);
    if (err == Err_none) {
        wait.bits = bits;
        Image_setObserver(wait.handle, waitOnRect, waitOnSize, nullptr, &wait);
        // The size may have become final, or the image failed, before the observers were in place,
        // and Image_setObserver does not replay to every image. Without this check such a wait
        // could miss its last notice.
        checkInfo(&wait);
        err = PalSync_waitOrStop(&wait.event);
        // Must come before the event is destroyed and wait goes out of scope: Image_release waits
        // for a call in progress on the clone, so no observer uses wait afterwards. That also
        // holds when the wait was broken off by a stop.
        Image_release(wait.handle);
    }
    PalSync_destroy(&wait.event);
    return err;
}

ErrorNumber Image_getSourceStream(ImageHandle* handle, Stream** stream, std::int32_t* formatId, int* hasInfo)
{
    if (stream != nullptr)
        *stream = nullptr;
    if (formatId != nullptr)
        *formatId = 1;
    if (hasInfo != nullptr)
        *hasInfo = 0;
    ImageObject* image = imageOf(handle);
    if (image == nullptr)
        return Err_imageNoImage;
    // Done before the image lock is taken, since the decoder needs that lock to get as far as the
    // size. On an error the outputs keep the defaults set above: no stream, format id 1, no info.
    ERR_TRY(Image_waitForInfo(handle, 1));
    // The source bytes are read again from their source on each decode;
    // none is kept beside the image, so there is no reader to give.
    PalLockGuard guard(&image->lock);
    if (formatId != nullptr)
        *formatId = ImageObject_formatId(image);
    if (hasInfo != nullptr)
        *hasInfo = image->info != nullptr ? 1 : 0;
    return Err_none;
}

// ---- Pixels ----

ErrorNumber Image_lockBitmaps(ImageHandle* handle, ImageShiftRange* rangeInOut, const ImageColourTransform* transform,
                              std::uint32_t lockFlags, const ImageScaleRequest* scale, GfxBitmap** colourOut,
                              GfxBitmap** maskOut, GfxBitmap** placeholderOut, ImageAccessToken** tokenOut)
{
    // On success the image lock is still held when this returns, and the bitmaps handed out stay
    // the image's; both last until Image_unlockBitmaps gets the token. On an error no lock is kept
    // and the token is null. Success may come with null bitmaps, for instance while nothing has
    // been decoded yet.
    if (colourOut != nullptr)
        *colourOut = nullptr;
    if (maskOut != nullptr)
        *maskOut = nullptr;
    if (placeholderOut != nullptr)
        *placeholderOut = nullptr;
    if (tokenOut == nullptr)
        return Err_nullArgument;
    *tokenOut = nullptr;
    // A transform that changes nothing is treated as none, so it neither makes a derived copy nor
    // keeps a scaled one from being used.
    if (isIdentity(transform, true) && isIdentity(transform, false))
        transform = nullptr;
    EngineContext* ctx = handle != nullptr ? handle->ctx : nullptr;
    ImageManager* m = ImageManager_of(ctx);
    if (m == nullptr)
        return Err_nullArgument;
    // Allocated before any lock is taken, so running out of memory here leaves nothing to undo.
    auto* token = static_cast<ImageAccessToken*>(Heap_calloc(1, sizeof(ImageAccessToken)));
    if (token == nullptr)
        return Err_outOfMemory;
    ImageObject* image = imageOf(handle);
    if (image == nullptr) {
        Heap_free(token);
        return Err_imageNoImage;
    }
    // Cache lock, every variant pinned, image lock: the cache cannot evict
    // what this use holds.
    LruStore_lock(ctx);
    ImageObject_pinVariants(ctx, image);
    PalLock_enter(&image->lock);
    token->image = image;
    token->serial = image->serial;
    if (placeholderOut != nullptr)
        *placeholderOut = m->placeholders[0];
    // Frame mode: the frame on show, as it is (no transform, no scaling).
    if (image->outputMode == 2) {
        // The cache is not needed for a frame, so its lock goes early. The image lock stays, and
        // the token records the frame so that Image_unlockBitmaps can end its use. With no frame
        // on show the call still succeeds, with null bitmaps.
        LruStore_unlock(ctx);
        ImageFrame* frame = ImageObject_useFrameOnShow(image);
        token->frame = frame;
        if (frame != nullptr) {
            if (colourOut != nullptr)
                *colourOut = frame->colour;
            if (maskOut != nullptr && !image->opaque)
                *maskOut = frame->mask;
        }
        if (rangeInOut != nullptr)
            rangeInOut->delivered = 0;
        *tokenOut = token;
        return Err_none;
    }

    // Without a range from the caller, just full size will do, unless the picture is to be scaled
    // anyway or the image was requested with kept bitmaps or threshold subsampling. A base at
    // shift 1 is thus decoded again for a plain lock on other images, but is good enough as the
    // source of a scaled copy.
    ImageShiftRange range{0, 0, 0};
    if (rangeInOut != nullptr)
        range = *rangeInOut;
    else if (scale != nullptr || (image->flags & (ImageRequest_keepBitmaps | ImageRequest_threshold)) != 0)
        range = ImageShiftRange{0, -1, 0};

    const bool wantColour = colourOut != nullptr;
    const bool opaque = image->opaque;
    const bool wantMask = maskOut != nullptr && !opaque;
    const bool colourTransformed = wantColour && transform != nullptr && !isIdentity(transform, true);
    const bool maskTransformed = wantMask && transform != nullptr && !isIdentity(transform, false);
    const bool colourScaled = wantColour && !colourTransformed && scale != nullptr;
    const bool maskScaled = wantMask && !maskTransformed && scale != nullptr;
    // The base is wanted for itself when one of the bitmaps is handed out unchanged. Otherwise it
    // is needed just as the source for a derived copy that has to be rebuilt, which is found out
    // below; a valid derived copy saves the decode even if the base is gone.
    bool wantBase = (wantColour && !colourTransformed && !colourScaled) || (wantMask && !maskTransformed && !maskScaled);

    ErrorNumber err = Err_none;
    ImageVariant* derived = nullptr;
    bool rebuildColour = false, rebuildMask = false;
    const bool derivedTransform = colourTransformed || maskTransformed;
    const bool derivedScale = !derivedTransform && (colourScaled || maskScaled);
    if (derivedTransform || derivedScale) {
        // Variants are looked up by kind and not by their values, so a request with another
        // transform or size reuses the same variant and replaces its bitmaps. The values are
        // compared below to tell whether that is needed.
        derived = ImageObject_findVariant(image, derivedTransform, derivedScale);
        if (derived == nullptr) {
            derived = ImageVariant_create(image);
            if (derived == nullptr) {
                err = Err_outOfMemory;
            } else {
                derived->hasTransform = derivedTransform;
                derived->hasScale = derivedScale;
                ImageObject_addVariant(ctx, image, derived);
            }
        }
        if (derived != nullptr) {
            // A derived copy is out of date once the image's changeCount has passed the one it was
            // built at: built at 4 with the image now at 5, it is rebuilt, even if transform or
            // scale are the same.
            const bool fresh = derived->changeCount >= image->changeCount && derived->colour != nullptr;
            if (derivedTransform) {
                // Colour and mask are judged apart, so a request that differs just in the fourth
                // channel rebuilds the mask and leaves the colour bitmap alone.
                rebuildColour = colourTransformed && !(fresh && inRange(derived->shift, range) &&
                                                       sameColourWords(derived->transform, *transform, true));
                rebuildMask = maskTransformed && !(fresh && derived->mask != nullptr &&
                                                   sameColourWords(derived->transform, *transform, false));
            } else {
                const bool same = derived->scale.width == scale->width && derived->scale.height == scale->height &&
                                  derived->scale.reserved == scale->reserved &&
                                  derived->scale.clipX0 == scale->clipX0 && derived->scale.clipY0 == scale->clipY0 &&
                                  derived->scale.clipX1 == scale->clipX1 && derived->scale.clipY1 == scale->clipY1;
                rebuildColour = colourScaled && !(fresh && same);
                rebuildMask = maskScaled && !(fresh && same && derived->mask != nullptr);
            }
            if (rebuildColour || rebuildMask)
                wantBase = true;
        }
    }
    ImageVariant* base = nullptr;
    bool needDecode = false;
    if (err == Err_none && image->outputMode != 2) {
        base = ImageObject_findVariant(image, false, false);
        // Just a decoded image may be decoded again here. In other states the lock takes the base
        // as it is, perhaps partly written or missing, and leaves the pixels to the run that is on
        // its way.
        if (wantBase && image->state == ImageState_decoded) {
            if (base == nullptr) {
                base = ImageVariant_create(image);
                if (base == nullptr)
                    err = Err_outOfMemory;
                else
                    ImageObject_addVariant(ctx, image, base);
            }
            // Three reasons to decode: the colour bitmap is gone, a wanted mask is missing while
            // the image has no output mode yet, or the base was reduced by a shift outside the
            // range. With a range of {0, 0}, a base at shift 2 is decoded again.
            if (base != nullptr)
                needDecode = base->colour == nullptr || (wantMask && !image->opaque && base->mask == nullptr &&
                                                         image->outputMode == 0) ||
                             !inRange(base->shift, range);
        }
    }
    // The cache lock is not kept over the decode and the scaling, which may take long. The pins
    // taken above keep the variants from being evicted, and the image lock is still held.
    LruStore_unlock(ctx);
    token->base = base;
    token->derived = derived;
    if (err == Err_none && needDecode) {
        if ((lockFlags & ImageLock_noDecode) != 0) {
            err = Err_imageFullDecodeRefused;
        } else {
            int reason = ImageReason_corrupt;
            ErrorNumber run = ImageObject_decode(ctx, image, &reason, range.smallest, range.largest, base);
            image->output = nullptr;
            // A run that was told to stop may leave half-written bitmaps. Freeing them makes the
            // next lock find no colour bitmap and decode afresh, instead of taking the part for
            // the whole.
            if (run == Err_stopped) {
                ImageVariant_freeBitmaps(base);
                err = Err_stopped;
            } else if (image->targetState == ImageState_failed) {
                // From now on the state is no longer decoded, so later locks do not try again and
                // hand out the placeholder. Other errors of the run are not returned from here;
                // the caller may get null bitmaps, and Image_loadBitmaps then looks at runError.
                image->state = ImageState_failed;
                image->reason = reason;
            }
        }
    }
    if (err == Err_none && base != nullptr && (rebuildColour || rebuildMask) && base->colour != nullptr) {
        const GfxBitmap* src = base->colour;
        if (derivedTransform) {
            if (rebuildColour) {
                // The pointer is cleared before the copy is made, so a failed copy leaves null in
                // the variant and not a released bitmap. The copy provides a bitmap of the same
                // layout, which the transform then writes from the base.
                GfxBitmap_release(derived->colour);
                derived->colour = nullptr;
                err = GfxBitmap_copy(base->colour, &derived->colour);
                if (err == Err_none) {
                    const GfxColourTransform t = toGfx(*transform);
                    Gfx_applyColourTransform(derived->colour, base->colour, &t);
                }
            }
            if (err == Err_none && rebuildMask && base->mask != nullptr) {
                GfxBitmap_release(derived->mask);
                derived->mask = nullptr;
                err = GfxBitmap_copy(base->mask, &derived->mask);
                if (err == Err_none) {
                    const GfxColourTransform t = toGfx(*transform);
                    Gfx_applyColourTransform(derived->mask, base->mask, &t);
                }
            }
            if (err == Err_none)
                derived->transform = *transform;
        } else {
            const auto scaled = [&](const GfxBitmap* from, GfxBitmap** to, bool isMask) -> ErrorNumber {
                GfxBitmap_release(*to);
                *to = nullptr;
                ERR_TRY(GfxBitmap_create(to, scale->width, scale->height, static_cast<PixelFormat>(from->format),
                                         from->resolution));
                // Masks are scaled by nearest pixel, so that no in-between values arise that the
                // mask did not hold. Colours are scaled smoothly.
                ErrorNumber e = isMask ? Gfx_scaleNearest(from, scale->width, scale->height, *to, 0, 0)
                                       : Gfx_scaleSmooth(from, scale->width, scale->height, *to, 0, 0);
                // When smooth scaling fails for a reason other than memory, the nearest-pixel
                // method is tried in its place. Running out of memory is passed on at once.
                if (e != Err_none && e != Err_outOfMemory)
                    e = Gfx_scaleNearest(from, scale->width, scale->height, *to, 0, 0);
                return e;
            };
            if (scale->width <= 0 || scale->height <= 0)
                err = Err_badArgument;
            if (err == Err_none && rebuildColour)
                err = scaled(src, &derived->colour, false);
            if (err == Err_none && rebuildMask && base->mask != nullptr)
                err = scaled(base->mask, &derived->mask, true);
            if (err == Err_none)
                derived->scale = *scale;
        }
        if (err == Err_none) {
            derived->changeCount = image->changeCount;
            // The derived copy takes over the base's shift, so later calls can hold it against
            // their range and report it as delivered without having the base.
            derived->shift = base->shift;
        }
    }
    if (err != Err_none) {
        // Undoes the locks and pins in the order Image_unlockBitmaps uses. The output pointers are
        // still null for the bitmaps, as they are filled in just below.
        PalLock_leave(&image->lock);
        ImageVariant* const vs[2] = {base, derived};
        ImageObject_releaseVariants(ctx, image, token->serial, vs, 2);
        Heap_free(token);
        return err;
    }
    // Each bitmap is taken from its own source. With a transform that touches just the first three
    // channels, the colour comes from the derived copy and the mask from the base.
    ImageVariant* colourFrom = (colourTransformed || colourScaled) ? derived : base;
    ImageVariant* maskFrom = (maskTransformed || maskScaled) ? derived : base;
    if (colourOut != nullptr && colourFrom != nullptr)
        *colourOut = colourFrom->colour;
    if (maskOut != nullptr && maskFrom != nullptr && !image->opaque)
        *maskOut = maskFrom->mask;
    ImageVariant* returned = derived != nullptr ? derived : base;
    if (rangeInOut != nullptr)
        rangeInOut->delivered = returned != nullptr ? returned->shift : 0;
    // A failed image swaps the general placeholder set above for the one of its reason, 1 to 3. A
    // reason outside that range gives no placeholder.
    if (image->state == ImageState_failed && placeholderOut != nullptr) {
        const int r = image->reason;
        *placeholderOut = r >= 1 && r <= 3 ? m->placeholders[r] : nullptr;
    }
    if ((lockFlags & ImageLock_uncached) != 0 && returned != nullptr)
        returned->flags |= 1u;
    *tokenOut = token;
    return Err_none;
}

void Image_unlockBitmaps(ImageHandle* handle, ImageAccessToken* token)
{
    if (token == nullptr)
        return;
    // Works on the token's image and not the handle's, since the handle may have moved to a still
    // copy in the meantime; a null handle will do too. The call must come from the thread that
    // locked the bitmaps, because that thread owns the image lock.
    ImageObject* image = token->image;
    EngineContext* ctx = handle != nullptr ? handle->ctx : image->ctx;
    if (token->frame != nullptr)
        ImageObject_endFrameUse(image, token->frame);
    // The reverse of the locking: the frame's use ends under the image lock, then the lock goes,
    // and the variants are released last, as they were pinned before the lock was taken.
    PalLock_leave(&image->lock);
    ImageVariant* const vs[2] = {token->base, token->derived};
    ImageObject_releaseVariants(ctx, image, token->serial, vs, 2);
    Heap_free(token);
}

ErrorNumber Image_loadBitmaps(EngineContext* ctx, const char16_t* text, GfxBitmap** colour, GfxBitmap** mask)
{
    if (colour != nullptr)
        *colour = nullptr;
    if (mask != nullptr)
        *mask = nullptr;
    if (text == nullptr || colour == nullptr)
        return Err_nullArgument;
    Url* url = Url_create(text);
    if (url == nullptr)
        return Err_outOfMemory;
    ImageHandle* handle = nullptr;
    ErrorNumber err = Image_createFromUrl(ctx, url, 0, nullptr, nullptr, 0, 0, 517, &handle);
    Url_destroy(url);
    if (err != Err_none)
        return err;
    GfxBitmap* c = nullptr;
    GfxBitmap* k = nullptr;
    ImageAccessToken* token = nullptr;
    // No range and no scale are given, so the default range in Image_lockBitmaps applies. The mask
    // is asked for just when the caller has room for it.
    err = Image_lockBitmaps(handle, nullptr, nullptr, 0, nullptr, &c, mask != nullptr ? &k : nullptr, nullptr, &token);
    if (err == Err_none) {
        // The locked bitmaps belong to the image and may go after the unlock, so the caller gets
        // copies of its own to release.
        if (c != nullptr)
            err = GfxBitmap_copy(c, colour);
        if (err == Err_none && k != nullptr)
            err = GfxBitmap_copy(k, mask);
        Image_unlockBitmaps(handle, token);
    }
    // Asked after the unlock, because a failed decode does not make Image_lockBitmaps return an
    // error: the image records it instead.
    if (err == Err_none)
        err = Image_getError(handle);
    // c is just tested for null here. The bitmap it names is no longer held after the unlock and
    // must not be read.
    if (err == Err_none && c == nullptr) {
        // A decode here that ran short of memory leaves the image decodable
        // later but gives nothing now: say why rather than succeed empty.
        ImageObject* image = imageOf(handle);
        PalLockGuard guard(image != nullptr ? &image->lock : nullptr);
        err = image != nullptr && image->runError != Err_none ? image->runError : ErrorNumber{Err_imageNoBitmap};
    }
    // The caller gets either a full result or null pointers. This also drops a colour copy that
    // succeeded before the mask copy failed, or before the image's own error was found.
    if (err != Err_none) {
        GfxBitmap_release(*colour);
        *colour = nullptr;
        if (mask != nullptr) {
            GfxBitmap_release(*mask);
            *mask = nullptr;
        }
    }
    Image_release(handle);
    return err;
}
