// Animated images: the frame pool and its sink operations
// (ImageDecodeSink_beginAnimation ... _maxLoops), the clock's callbacks
// (ImageObject_onFrameDue, ImageObject_onClockState), frame uses of locks,
// parking and the animation thread's loop (ImageManager_park ...
// ImageManager_animationLoop).
#include <algorithm>
#include <cstring>

#include "image/image_internal.h"
#include "platform/heap.h"

namespace {

// Image lock held: the image's animation thread, or its decode thread, is
// told that a frame came free.
void signalFree(ImageObject* image)
{
    // A parked image is served by the animation walk, which waits on the manager's event; before
    // parking, ImageDecodeSink_getFrame blocks on freeSemaphore. Signalling the wrong one would
    // leave the decoder asleep.
    if (image->state == ImageState_animating)
        ImageManager_wakeAnimation(image->ctx);
    else if (image->semaphoresMade)
        PalSync_signal(&image->freeSemaphore);
}

// Image lock held. The frame must be on neither list and have no uses, since its next link is
// overwritten here.
void pushFree(ImageObject* image, ImageFrame* frame)
{
    frame->due = 0;
    frame->next = image->freeFrames;
    image->freeFrames = frame;
    signalFree(image);
}

// Image lock held: a frame leaves the display list (already unlinked by
// the caller). In use, it waits for its last use to end.
void recycle(ImageObject* image, ImageFrame* frame)
{
    // Cleared before the uses test: if the frame is still in use, ImageObject_endFrameUse later
    // finds it unqueued and frees it then.
    frame->queued = false;
    frame->next = nullptr;
    if (frame->waiter) {
        frame->waiter = false;
        if (image->state == ImageState_animating)
            ImageManager_wakeAnimation(image->ctx);
        else if (image->semaphoresMade)
            PalSync_signal(&image->waiterSemaphore);
    }
    if (frame->uses <= 0)
        pushFree(image, frame);
}

// Frees the pool's bitmaps and records (image lock held, or the image dying).
void freePool(ImageObject* image)
{
    // The image's ImageFrame pointers are invalid after this, including those still on the display
    // list, so both list heads are cleared as well.
    for (std::int32_t i = 0; i < image->frameCount && image->frames != nullptr; ++i) {
        GfxBitmap_release(image->frames[i].colour);
        GfxBitmap_release(image->frames[i].mask);
    }
    Heap_free(image->frames);
    image->frames = nullptr;
    image->frameCount = 0;
    image->display = image->freeFrames = nullptr;
    // The flag is set once both semaphores exist; when only the first was made, makePool destroys
    // it itself.
    if (image->semaphoresMade) {
        PalSync_destroy(&image->freeSemaphore);
        PalSync_destroy(&image->waiterSemaphore);
        image->semaphoresMade = false;
    }
}

void fillMask(GfxBitmap* b, std::uint8_t value)
{
    // Goes row by row so that the padding between width and stride stays untouched. It assumes one
    // byte per pixel: width 5 and stride 8 write bytes 0-4, then 8-12.
    for (std::int32_t y = 0; y < b->height; ++y)
        std::memset(b->pixels + static_cast<std::size_t>(y) * b->stride, value, static_cast<std::size_t>(b->width));
}

// Image lock held: makes the pool (frame 0 takes the output's bitmaps when
// the first frame was decoded into them).
ErrorNumber makePool(ImageObject* image, bool wantsMasks, PixelFormat colourFormat, PixelFormat maskFormat,
                     std::int32_t count)
{
    // Counts below 3, zero and negative included, give 2 frames. The frame on show keeps its
    // buffer until a later one replaces it, so with a single buffer the decoder would wait for a
    // frame that cannot come free.
    const std::int32_t n = count >= 3 ? count : 2;
    const std::int32_t w = image->storedWidth, h = image->storedHeight, res = image->storedResolution;
    ImageVariant* v = image->output;
    // Checked before anything is allocated or moved, so a mismatch leaves the output's bitmaps
    // where they are.
    if (v != nullptr && v->colour != nullptr) {
        const auto fits = [&](const GfxBitmap* b, PixelFormat f) {
            return b->width == w && b->height == h && static_cast<PixelFormat>(b->format) == f;
        };
        if (!fits(v->colour, colourFormat) || (v->mask != nullptr && !fits(v->mask, maskFormat)))
            return Err_imageSizeChanged;
    }
    // Zeroed records matter: the loop below tests mask for null, and freePool may meet entries
    // that were not reached.
    auto* frames = static_cast<ImageFrame*>(Heap_calloc(static_cast<std::size_t>(n), sizeof(ImageFrame)));
    if (frames == nullptr)
        return Err_outOfMemory;
    image->frames = frames;
    image->frameCount = n;
    ErrorNumber err = Err_none;
    for (std::int32_t i = 0; i < n && err == Err_none; ++i) {
        ImageFrame* f = &frames[i];
        // Ownership moves to the pool, and the output's pointers are cleared so that the bitmaps
        // have one owner. If a later step here fails, freePool releases them too and the output is
        // left without any.
        if (i == 0 && v != nullptr && v->colour != nullptr) {
            f->colour = v->colour;
            f->mask = v->mask;
            v->colour = v->mask = nullptr;
        } else {
            err = GfxBitmap_create(&f->colour, w, h, colourFormat, static_cast<std::uint32_t>(res));
        }
        // Only a missing mask is made, so one taken from the output keeps its contents.
        if (err == Err_none && wantsMasks && f->mask == nullptr) {
            err = GfxBitmap_create(&f->mask, w, h, maskFormat, static_cast<std::uint32_t>(res));
            // A frame taken over without a mask showed every pixel.
            if (err == Err_none)
                fillMask(f->mask, i == 0 && f->colour != nullptr ? 0xFF : 0);
        }
    }
    // The count starts at n because all n frames go on the free list below; that is also why the
    // list is built without signalling.
    if (err == Err_none && (err = PalSync_create(image->ctx, &image->freeSemaphore, n, PalSync_semaphoreMaximum)) ==
                               Err_none) {
        err = PalSync_create(image->ctx, &image->waiterSemaphore, 1, PalSync_semaphoreMaximum);
        if (err != Err_none)
            PalSync_destroy(&image->freeSemaphore);
        else
            image->semaphoresMade = true;
    }
    if (err != Err_none) {
        freePool(image);
        return err;
    }
    // Linked from the back so that frame 0 is the head: with n = 3 the list runs 0, 1, 2, and the
    // first ImageDecodeSink_getFrame hands out frame 0.
    for (std::int32_t i = n - 1; i >= 0; --i) {
        frames[i].next = image->freeFrames;
        image->freeFrames = &frames[i];
    }
    image->display = nullptr;
    return Err_none;
}

void onFrameDue(AnimTimer* clock, void* data);
void onClockState(AnimTimer* clock, void* data, const AnimStateChange* change);

// Call without the image lock. The notice lock is taken first and the image lock inside it; the
// image lock is dropped before ImageObject_notifyRect runs, while the notice lock is still held.
void notifyWhole(ImageObject* image)
{
    PalLockGuard noticeGuard(&image->noticeLock);
    Rect whole{};
    {
        PalLockGuard guard(&image->lock);
        whole = Rect{0, 0, image->fullWidth, image->fullHeight};
        image->changeCount++;
    }
    ImageObject_notifyRect(image, whole);
}

// The clock's due callback (UI thread): the last frame whose time has come
// goes on show, the ones before it go back to the pool, and the clock is
// asked for the next one.
void onFrameDue(AnimTimer* clock, void* data)
{
    auto* image = static_cast<ImageObject*>(data);
    bool shown = false;
    {
        PalLockGuard guard(&image->lock);
        const std::uint32_t t = AnimTimer_now(clock);
        ImageFrame* show = nullptr;
        // The list is sorted by due, so the walk can end at the first later frame. With dues 0,
        // 100, 200, 300 and t = 210, the frame due at 200 is shown, 0 and 100 are recycled, and
        // the clock is asked for 300.
        for (ImageFrame* f = image->display; f != nullptr && f->due <= t; f = f->next)
            show = f;
        if (show != nullptr) {
            // Read by ImageManager_animationLoop, which passes over an image flagged
            // ImageRequest_skipLastFrame while its last frame shows.
            image->lastOnShow = show->last;
            // The shown frame itself stays queued as the head, which is where
            // ImageObject_useFrameOnShow looks for it.
            while (image->display != show) {
                ImageFrame* f = image->display;
                image->display = f->next;
                recycle(image, f);
            }
            shown = true;
            // With no successor nothing is requested; the next ImageDecodeSink_queueFrame arms the
            // clock.
            if (show->next != nullptr)
                AnimTimer_requestRearm(clock, show->next->due);
        } else if (image->display != nullptr) {
            // Fired before the head's time (a clock restarted meanwhile):
            // wait for it rather than stall.
            AnimTimer_requestRearm(clock, image->display->due);
        }
    }
    // Done after the guard's scope ends, because notifyWhole takes the image lock itself.
    if (shown)
        notifyWhole(image);
}

void onClockState(AnimTimer* clock, void* data, const AnimStateChange* change)
{
    auto* image = static_cast<ImageObject*>(data);
    {
        // The event bits are guarded by the clock's lock, not the image's; the animation walk
        // reads and clears them under the same lock.
        PalLockGuard guard(&clock->lock);
        // A stop cancels an unread start, but a start is only added to the bits, so an unread stop
        // survives a quick stop and start. Other transitions record nothing and just wake the
        // thread.
        if (change->oldState == AnimTimer_running && change->newState == AnimTimer_stopped) {
            image->animEvents = (image->animEvents & ~ImageAnim_clockStarted) | ImageAnim_clockLeftRunning |
                                ImageAnim_clockStopped;
            image->animEvents2 = 0;
        } else if (change->oldState == AnimTimer_stopped && change->newState == AnimTimer_running) {
            image->animEvents |= ImageAnim_clockLeftRunning | ImageAnim_clockStarted;
        }
    }
    ImageManager_wakeAnimation(image->ctx);
}

// Registers as a waiter for the animation lock (the walk stops early) and
// takes it.
void enterAnimation(ImageManager* m)
{
    // Raised before blocking, because the walk holds the lock through a whole decode and looks at
    // this count between images. The caller must leave the lock.
    m->animationWaiters++;
    PalLock_enter(&m->animationLock);
    m->animationWaiters--;
}

// Animation lock held. Does nothing for an image that is not parked, so callers need not check
// first.
void unlinkParked(ImageManager* m, ImageObject* image)
{
    if (!image->isParked)
        return;
    for (ImageObject** p = &m->parked; *p != nullptr; p = &(*p)->nextParked) {
        if (*p == image) {
            *p = image->nextParked;
            break;
        }
    }
    image->nextParked = nullptr;
    image->isParked = false;
}

}  // namespace

// ---- Sink operations of animating decoders ----

ErrorNumber ImageDecodeSink_beginAnimation(ImageObject* image, int wantsMasks, PixelFormat colourFormat,
                                           PixelFormat maskFormat, std::int32_t frameCount)
{
    if (image == nullptr || image->state == ImageState_decoded)
        return Err_badArgument;  // synchronous decodes show one frame
    // The clock stays private to this function until everything has succeeded; image->clock is set
    // last, under the image lock.
    AnimTimer* clock = nullptr;
    ERR_TRY(AnimTimer_create(image->ctx, &clock));
    AnimTimer_setDueCallback(clock, onFrameDue, image);
    AnimTimer_setStateCallback(clock, onClockState, image);
    ErrorNumber err = Err_none;
    {
        PalLockGuard guard(&image->lock);
        // A second call for the same image is refused and leaves the existing clock and pool
        // alone.
        if (image->clock != nullptr || image->frames != nullptr)
            err = Err_badArgument;
        if (err == Err_none)
            err = makePool(image, wantsMasks != 0, colourFormat, maskFormat, frameCount);
        // If ImageObject_stopAnimation came first, the pool and clock are still made, but the
        // clock is not started. The test and the publishing of the clock share one lock section,
        // so a stop either is seen here or finds the clock to stop.
        if (err == Err_none && !image->animationStopped) {
            err = AnimTimer_start(clock);
            if (err != Err_none)
                freePool(image);
        }
        if (err == Err_none) {
            image->clock = clock;
            // A leftover ImageAnim_clockLeftRunning would make the animation walk call the
            // decoder's restart before its first decode.
            image->animEvents = image->animEvents2 = 0;
            image->transparent = true;
            image->opaque = !wantsMasks;
            image->outputMode = 2;
            image->colourFormat = colourFormat;
            image->maskFormat = maskFormat;
            image->changeCount++;
        }
    }
    // Runs outside the image lock, since destroying a clock waits for a running due callback that
    // takes it. The state callback is removed first so that it cannot reach the image from here
    // on.
    if (err != Err_none) {
        AnimTimer_setStateCallback(clock, nullptr, nullptr);
        AnimTimer_destroy(clock);
    }
    return err;
}

// Hands out a free frame with one use counted; the caller ends that use with
// ImageDecodeSink_releaseFrame, whether or not it queued the frame. An unparked image waits for a
// frame, while a parked one gets an error at once. On failure the outputs are null.
ErrorNumber ImageDecodeSink_getFrame(ImageObject* image, ImageFrame** frame, GfxBitmap** colour, GfxBitmap** mask)
{
    *frame = nullptr;
    if (colour != nullptr)
        *colour = nullptr;
    if (mask != nullptr)
        *mask = nullptr;
    bool parked;
    {
        PalLockGuard guard(&image->lock);
        if (image->frames == nullptr)
            return Err_badArgument;
        image->yieldToggle = !image->yieldToggle;
        parked = image->state == ImageState_animating;
        // A parked image yields every second call, so that one animation
        // cannot hold the animation thread.
        if (parked && image->yieldToggle)
            return Err_imageAnimYield;
    }
    if (PalThread_stopRequested(image->ctx) != Err_none)
        return Err_stopped;
    for (;;) {
        // Waited for without the image lock, because the threads that free frames need that lock
        // to do so.
        if (!parked)
            ERR_TRY(PalSync_waitOrStop(&image->freeSemaphore));
        PalLockGuard guard(&image->lock);
        ImageFrame* f = image->freeFrames;
        if (f == nullptr) {
            // The walk moves on to other images; signalFree wakes it when a frame of this one
            // comes back.
            if (parked)
                return Err_imageAnimNoFreeFrame;
            continue;  // a count of a frame a parked walk took meanwhile
        }
        image->freeFrames = f->next;
        f->next = nullptr;
        f->uses++;
        *frame = f;
        if (colour != nullptr)
            *colour = f->colour;
        if (mask != nullptr)
            *mask = f->mask;
        return Err_none;
    }
}

// Puts a decoded frame on the display list at its due time. The decoder's use is not ended here; a
// frame released while queued stays off the free list until recycle takes it.
ErrorNumber ImageDecodeSink_queueFrame(ImageObject* image, ImageFrame* frame, std::uint32_t due, std::int32_t last)
{
    PalLockGuard guard(&image->lock);
    // Linking a frame twice would corrupt the list.
    if (frame == nullptr || frame->queued)
        return Err_badArgument;
    frame->queued = true;
    frame->due = due;
    frame->last = last;
    // After every frame due no later: frames due together keep their order.
    ImageFrame** p = &image->display;
    // Example: with dues 0, 100, 200 queued, a new frame due at 100 goes between 100 and 200.
    while (*p != nullptr && (*p)->due <= due)
        p = &(*p)->next;
    frame->next = *p;
    *p = frame;
    if (last != 0)
        image->loopDecoded = true;
    // The frame is already linked at this point, so it stays queued even when arming fails.
    return image->clock != nullptr ? AnimTimer_arm(image->clock, due) : ErrorNumber{Err_none};
}

void ImageDecodeSink_releaseFrame(ImageObject* image, ImageFrame* frame)
{
    if (image == nullptr || frame == nullptr)
        return;
    PalLockGuard guard(&image->lock);
    ImageObject_endFrameUse(image, frame);
}

// Drops the frames waiting behind the head, for a decoder that starts over, and keeps the head so
// that there is still a picture to show.
void ImageDecodeSink_resetFrames(ImageObject* image)
{
    PalLockGuard guard(&image->lock);
    ImageFrame* head = image->display;
    if (head == nullptr)
        return;
    while (head->next != nullptr) {
        ImageFrame* f = head->next;
        head->next = f->next;
        recycle(image, f);
    }
    // Keeps the order valid for a new pass. A head left at 300 would let a new frame due at 100 be
    // inserted before it; with 0, new frames go behind it.
    head->due = 0;
}

void ImageDecodeSink_requestPark(ImageObject* image)
{
    PalLockGuard guard(&image->lock);
    image->parkRequested = true;
}

std::int32_t ImageDecodeSink_maxLoops(ImageObject* image)
{
    ImageManager* m = ImageManager_of(image != nullptr ? image->ctx : nullptr);
    return m != nullptr ? m->maxAnimationLoops : 0;
}

// ---- Frame uses and the end of an animation ----

ImageFrame* ImageObject_useFrameOnShow(ImageObject* image)
{
    // The caller holds the image lock and pairs this with ImageObject_endFrameUse. The use keeps
    // recycle from handing the bitmaps back to the decoder while they are read. Returns null when
    // no frame is queued.
    ImageFrame* f = image->display;
    if (f != nullptr)
        f->uses++;
    return f;
}

// Image lock held. Uses stop at zero, so a surplus release does not go negative; the scan below
// then keeps the frame from being pushed twice, which would make the free list loop.
void ImageObject_endFrameUse(ImageObject* image, ImageFrame* frame)
{
    if (frame->uses > 0)
        frame->uses--;
    if (frame->uses == 0 && !frame->queued) {
        // Not already free (a frame is on one list at most).
        for (ImageFrame* f = image->freeFrames; f != nullptr; f = f->next)
            if (f == frame)
                return;
        pushFree(image, frame);
    }
}

void ImageObject_freeAnimation(ImageObject* image)
{
    AnimTimer* clock = nullptr;
    {
        // Detached first, so that ImageDecodeSink_queueFrame finds no clock to arm while it is
        // being destroyed.
        PalLockGuard guard(&image->lock);
        clock = image->clock;
        image->clock = nullptr;
    }
    // Outside the image lock: the cancel waits for a running due callback,
    // which takes the image lock.
    AnimTimer_destroy(clock);
    // The pool goes only after the clock, because onFrameDue walks its frames.
    PalLockGuard guard(&image->lock);
    freePool(image);
    if (image->outputMode == 2)
        image->outputMode = 0;
}

// Frees nothing: the pool and the frame on show remain. The flag also keeps a later
// ImageDecodeSink_beginAnimation from starting its clock.
void ImageObject_stopAnimation(ImageObject* image)
{
    AnimTimer* clock = nullptr;
    {
        PalLockGuard guard(&image->lock);
        image->animationStopped = true;
        clock = image->clock;
    }
    if (clock != nullptr)
        AnimTimer_stop(clock);
}

// ---- Parking and the animation thread ----

void ImageManager_wakeAnimation(EngineContext* ctx)
{
    // Does nothing before the event is made. It may be called with the image lock held, as
    // signalFree does, so it must not take that lock.
    ImageManager* m = ImageManager_of(ctx);
    if (m != nullptr && m->animationEventMade)
        PalSync_signal(&m->animationEvent);
}

void ImageManager_park(EngineContext* ctx, ImageObject* image)
{
    ImageManager* m = ImageManager_of(ctx);
    enterAnimation(m);
    {
        // Lock order: the animation lock outside, the image lock inside. The new state turns
        // ImageDecodeSink_getFrame from waiting to returning errors and sends free-frame signals
        // to the animation event.
        PalLockGuard guard(&image->lock);
        image->state = ImageState_animating;
        image->threadIndex = -1;
    }
    if (!image->isParked) {
        image->nextParked = m->parked;
        m->parked = image;
        image->isParked = true;
    }
    // Leaving -1 makes this signal once, however many images are parked while the role keeps
    // another value.
    if (m->animationRole == -1) {
        m->animationRole = -2;
        PalSync_signal(&m->jobs);
    }
    PalLock_leave(&m->animationLock);
    // Needed for the new image's first decode, and to resume a walk that broke off early to let
    // this thread in.
    ImageManager_wakeAnimation(ctx);
}

// Once this returns, the walk is not inside the image's decoder and will not enter it again unless
// the image is parked anew, because the walk decodes under the animation lock.
void ImageManager_unpark(EngineContext* ctx, ImageObject* image)
{
    ImageManager* m = ImageManager_of(ctx);
    if (m == nullptr)
        return;
    enterAnimation(m);
    unlinkParked(m, image);
    PalLock_leave(&m->animationLock);
    ImageManager_wakeAnimation(ctx);
}

namespace {

// The end of a parked image's animation: decoded (err 0) or failed.
void endAnimation(EngineContext* ctx, ImageManager* m, ImageObject* image, ErrorNumber err)
{
    // Called from the walk with the animation lock held and the image lock free.
    unlinkParked(m, image);
    // On success the clock and pool are kept, so the last frame stays on show.
    // ImageObject_freeAnimation takes the image lock, so it has to run before the guard below.
    if (err != Err_none)
        ImageObject_freeAnimation(image);
    ImageDecoder* d = image->decoderSlot >= 0 ? m->decoders[image->decoderSlot] : nullptr;
    if (d != nullptr && d->destroyState != nullptr && image->decoderState != nullptr)
        d->destroyState(image, image->decoderState, image->decoderSlot);
    image->decoderState = nullptr;
    Stream* stream = nullptr;
    {
        PalLockGuard guard(&image->lock);
        image->parkRequested = false;
        if (err == Err_none) {
            image->state = ImageState_decoded;
            image->reason = ImageReason_none;
        } else {
            image->state = ImageState_failed;
            image->targetState = ImageState_failed;
            image->reason = ImageReason_corrupt;
            image->error = err;
            image->transparent = false;
            for (ImageVariant* v = image->variants; v != nullptr; v = v->next)
                ImageVariant_freeBitmaps(v);
        }
        // Taken from the image under the lock but closed after it is released.
        stream = image->stream;
        image->stream = nullptr;
    }
    Stream_close(stream);
    (void)ctx;
    notifyWhole(image);
}

}  // namespace

// Waits for the animation event, then gives each parked image one decode call in list order,
// holding the animation lock throughout. It returns only when a stop is reported.
ErrorNumber ImageManager_animationLoop(EngineContext* ctx)
{
    ImageManager* m = ImageManager_of(ctx);
    bool again = false;
    for (;;) {
        // After a yield the wait is skipped, since no event need be pending for the frame still
        // owed.
        if (!again && PalSync_waitOrStop(&m->animationEvent) != Err_none)
            return Err_stopped;
        again = false;
        PalLock_enter(&m->animationLock);
        ErrorNumber stop = Err_none;
        ImageObject* next = nullptr;
        for (ImageObject* image = m->parked; image != nullptr && stop == Err_none; image = next) {
            // Read ahead, because endAnimation unlinks the image and clears its nextParked.
            next = image->nextParked;
            // Leaving early loses no work to a waiter: ImageManager_park and ImageManager_unpark
            // signal the event again when they are done.
            if (m->animationWaiters > 0 || m->suspendCount > 0)
                break;
            ImageDecodeBlock block{};
            bool skip;
            {
                PalLockGuard guard(&image->lock);
                skip = (image->flags & ImageRequest_skipLastFrame) != 0 && image->lastOnShow != 0;
                ImageObject_fillInfo(image, 0, nullptr, &block.infoFlags);
            }
            if (skip)
                continue;
            block.infoFlags |= ImageInfo_parkRequested;
            block.colourFormat = m->colourFormat;
            block.maskFormat = m->maskFormat;
            block.info = image->info;
            block.infoData = image->infoData;
            std::uint32_t events[2] = {0, 0};
            // Taken and cleared in one step, so each event is handled once; one that arrives later
            // is left for the next walk.
            if (image->clock != nullptr) {
                PalLockGuard guard(&image->clock->lock);
                events[0] = image->animEvents;
                events[1] = image->animEvents2;
                image->animEvents = image->animEvents2 = 0;
            }
            ImageDecoder* d = image->decoderSlot >= 0 ? m->decoders[image->decoderSlot] : nullptr;
            if (d == nullptr || image->decoderState == nullptr) {
                endAnimation(ctx, m, image, Err_imageNoBitmap);
                continue;
            }
            ErrorNumber err = Err_none;
            // onClockState sets ImageAnim_clockLeftRunning for a start as well as a stop, so
            // either one restarts the decoder.
            if ((events[0] & (ImageAnim_clockLeftRunning | ImageAnim_clockStopped)) != 0 && d->restart != nullptr) {
                {
                    PalLockGuard guard(&image->lock);
                    image->loopDecoded = true;
                }
                err = d->restart(ctx, image->decoderState, image, events);
            }
            // A failed restart skips the decode and its error goes through the same switch.
            if (err == Err_none)
                err = d->decode(ctx, image->decoderState, image->stream, image, &block);
            switch (err) {
            case Err_imageAnimNoFreeFrame:
                break;
            case Err_imageAnimYield:
                // The walk still visits the remaining images before coming back to this one.
                again = true;
                break;
            case Err_imageAnimLoopsDone: {
                // Every play is decoded. While frames still wait behind the
                // one on show the image stays parked (each frame that goes
                // on show frees a buffer and wakes this walk again); once
                // the last one shows, the animation is over and the image
                // becomes decoded, so its handles see it complete.
                bool over;
                {
                    PalLockGuard guard(&image->lock);
                    image->loopDecoded = true;
                    over = image->display == nullptr || image->display->next == nullptr;
                }
                if (over)
                    endAnimation(ctx, m, image, Err_none);
                else
                    notifyWhole(image);
                break;
            }
            case Err_stopped:
                stop = err;
                break;
            // This includes Err_none: a decode that returns success ends the animation as decoded,
            // and other errors end it as failed.
            default:
                endAnimation(ctx, m, image, err);
                break;
            }
        }
        // Released between walks even when going round again at once, so that threads in
        // enterAnimation can get in.
        PalLock_leave(&m->animationLock);
        if (stop != Err_none)
            return stop;
    }
}
