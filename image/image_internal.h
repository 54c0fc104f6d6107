// Records shared by the image manager's files: the manager, image objects,
// sources, handles and variants. Nothing outside image/ includes this.
#pragma once

#include <atomic>
#include <cstdint>

#include "graphics/bitmap.h"
#include "image/anim_timer.h"
#include "image/image_decoder.h"
#include "image/image_manager.h"
#include "platform/pal_thread.h"
#include "runtime/lru_store.h"
#include "runtime/rect.h"
#include "runtime/stream.h"

constexpr int ImageManager_threadCount = 4;

// Where an image's bytes come from. compare null: never shared.
struct ImageSource {
    int (*compare)(EngineContext* ctx, const ImageSource* a, const ImageSource* b);
    int (*isNetwork)(EngineContext* ctx, const ImageSource* source);
    ErrorNumber (*prepare)(EngineContext* ctx, ImageSource* source);
    ErrorNumber (*open)(EngineContext* ctx, ImageSource* source, Stream** stream);
    void (*close)(ImageSource* source);  // frees the record too
    Url* url;                           // URL sources
    VfsHandle* handle;                  // stream sources, until opened
};

struct ImageObserverWait;

struct ImageManager {
    PalLock lock;  // image list, threads, registry
    ImageObject* head;
    ImageObject* tail;
    PalThread* threads[ImageManager_threadCount];
    int threadCount;  // 0 when synchronous
    bool threadsStarted;  // the decode threads start with the first image queued for them
    std::uint32_t serial;
    std::uint32_t references;
    std::uint32_t flags;  // bit 0 synchronous, bit 2 still pictures, bit 30 threshold subsampling
    PixelFormat colourFormat;
    PixelFormat maskFormat;
    PalSyncObject jobs;  // one count per queued image
    GfxBitmap* placeholders[4];  // unloaded, corrupt, missing, unsupported
    // The registry has a lock of its own: a synchronous decode chooses its
    // decoder under the image lock, after which the manager lock may not be taken.
    PalLock registryLock;
    ImageDecoder* decoders[ImageDecoder_slotCount];
    char16_t* resourceDirectory;
    PalLock animationLock;
    // Animation: the role (-1 no thread has it, -2 a thread must take it,
    // else the index of the animation thread), the parked images, the event
    // that wakes the animation thread, and the threads that wait for the
    // animation lock (the walk stops early for them).
    int animationRole;
    ImageObject* parked;
    PalSyncObject animationEvent;
    bool animationEventMade;
    std::atomic<int> animationWaiters;
    std::int32_t suspendCount;
    std::int32_t subsampleThreshold;
    std::int32_t maxAnimationLoops;
    bool cacheAcquired;
};

constexpr std::uint32_t ImageManager_synchronous = 1u << 0;
constexpr std::uint32_t ImageManager_thresholdSubsampling = 1u << 30;
// Opens drop request flag bit 3: every animation shows its first frame only.
constexpr std::uint32_t ImageManager_stillPictures = 1u << 2;

// Image states.
enum : int {
    ImageState_queuedLocal = 1,
    ImageState_queuedNetwork = 2,
    ImageState_decoding = 3,
    ImageState_runEnded = 4,
    ImageState_decoded = 5,
    ImageState_failed = 6,
    ImageState_animating = 7,
};

// Failure reasons: which placeholder a failed image shows.
enum : int {
    ImageReason_none = -1,
    ImageReason_corrupt = 1,
    ImageReason_missing = 2,
    ImageReason_unsupported = 3,
};

// One frame buffer of an animated image's pool (image lock).
struct ImageFrame {
    bool queued;         // in the display list
    bool waiter;         // a decoder waits for it to leave the display list
    std::int32_t uses;   // the decoder filling it, clients holding it locked
    std::uint32_t due;   // clock time at which it goes on show
    ImageFrame* next;    // display list or free list
    std::int32_t last;   // the decoder's last-frame word
    GfxBitmap* colour;
    GfxBitmap* mask;
};

// Animation events (ImageObject::animEvents).
constexpr std::uint32_t ImageAnim_clockLeftRunning = 1u << 0;
constexpr std::uint32_t ImageAnim_clockStarted = 1u << 1;
constexpr std::uint32_t ImageAnim_clockStopped = 1u << 2;

// One decoded copy of an image: the base, a colour-transformed or a scaled
// copy. Its header makes it an entry of the engine-wide image cache.
struct ImageVariant {
    LruEntry entry;  // first: the cache hands back this address
    ImageObject* image;
    GfxBitmap* colour;
    GfxBitmap* mask;
    std::int32_t shift;
    bool hasScale;
    ImageScaleRequest scale;
    bool hasTransform;
    ImageColourTransform transform;
    std::uint32_t changeCount;
    std::uint32_t flags;  // bit 0: leaves the cache's accounting when the use ends
    ImageVariant* next;
    ImageVariant* previous;
};

struct ImageObject {
    // Identity (manager lock).
    ImageObject* next;
    ImageObject* previous;
    std::int32_t threadIndex;  // -2 new, -1 none, else the decoding thread
    std::uint32_t serial;
    EngineContext* ctx;
    // Sharing key.
    ImageInfoFn info;
    void* infoData;
    std::uint32_t flags;
    ImageSource* source;
    bool hinted;
    std::uint32_t classWord;
    bool stillCopy;
    // Notices: noticeLock is held while a notice's observers are called, so
    // they hear one notice at a time, and it comes before the image lock.
    // The observer lock guards the handle list, the handles' observers and
    // the walk of the notice in progress; it is never held while an observer
    // runs (an observer may wait for its document's lock, whose holder may
    // be cloning or releasing another handle of this image).
    PalLock noticeLock;
    PalLock observerLock;  // handle list, observers, calling, walkNext, waits
    PalLock lock;          // everything else
    ImageHandle* handles;        // handles that hear notices
    std::uint32_t handleCount;  // every handle on the image, linked or not
    ImageHandle* calling;        // the handle whose observer runs now, null when none
    const void* callingThread;   // the thread that calls it
    ImageHandle* walkNext;       // where the notice's walk goes on
    ImageObserverWait* waits;    // removals waiting for the call on their handle to end
    Stream* stream;
    StreamDataCallback streamCallback;
    // Written under the image lock; read also by the decode threads' pick
    // under the manager lock alone (an image lock may be held by a drawer
    // that is about to take the manager lock).
    std::atomic<int> state;
    int targetState;
    int reason;
    ErrorNumber error;
    ErrorNumber runError;  // the last decode run's result (0, or why it made nothing)
    int decoderSlot;  // -1 not chosen
    void* decoderState;
    // Sizes (set by the sink).
    std::int32_t fullWidth, fullHeight, resolution;
    std::int32_t outWidth, outHeight;
    std::int32_t storedWidth, storedHeight, storedResolution;
    std::int32_t decoderShift, sinkShift, totalShift, maxSinkShift, wantedShift, stripRows;
    bool sizeFinal;
    bool sizeFromDecoder;
    // Output.
    int outputMode;  // 0 none yet, 1 single bitmap, 2 frames
    PixelFormat colourFormat, maskFormat;
    bool transparent;
    bool opaque;
    ImageVariant* output;
    GfxBitmap* colourStrip;
    GfxBitmap* maskStrip;
    std::int32_t stripFirstRow;
    // Rows of the output's colour bitmap from this one on still lack their
    // background: a decoder that writes every row in order from the top
    // leaves it to the end of its run (ImageDecodeSink_beginTopDown), their
    // mask rows hiding them meanwhile. INT32_MAX when none is left. Read and
    // written by the decoding thread alone.
    std::int32_t unfilledFrom;
    // Variants (cache lock and image lock).
    ImageVariant* variants;
    std::uint32_t pinDepth;
    // Progress.
    std::uint32_t changeCount;
    Rect pending;
    std::uint32_t updateCounter;
    std::uint32_t nextNotice;
    std::uint64_t progressDone;
    std::uint64_t progressTotal;
    std::uint64_t expectedSeen;  // the stream's expected total already added
    // Animation (image lock, unless said otherwise).
    ImageObject* nextParked;  // the manager's parked list (animation lock)
    bool isParked;            // on the parked list (animation lock)
    AnimTimer* clock;
    ImageFrame* frames;
    std::int32_t frameCount;
    ImageFrame* display;      // queued frames by due time; the head is on show
    ImageFrame* freeFrames;
    PalSyncObject freeSemaphore;    // one count per frame given back (unparked decoders wait)
    PalSyncObject waiterSemaphore;  // frame waiters
    bool semaphoresMade;
    std::uint32_t animEvents;   // clock's lock
    std::uint32_t animEvents2;  // clock's lock
    std::int32_t lastOnShow;
    bool loopDecoded;
    bool parkRequested;
    bool animationStopped;
    bool yieldToggle;
};

struct ImageHandle {
    PalLock lock;  // guards image, when hasLock
    bool hasLock;
    ImageObject* image;
    ImageHandle* next;
    bool linked;
    ImageRectObserver rectObserver;
    ImageSizeObserver sizeObserver;
    ImageProgressObserver progressObserver;
    void* observerData;
    std::int32_t resolutionOverride;
    EngineContext* ctx;
};

// A removal of a handle whose observer runs now: the notice signals done
// once the call has returned (the record lives on the waiter's stack).
struct ImageObserverWait {
    ImageHandle* handle;
    PalSyncObject done;
    ImageObserverWait* next;
};

struct ImageAccessToken {
    ImageObject* image;
    std::uint32_t serial;
    ImageFrame* frame;  // frame mode: the frame this use holds
    ImageVariant* base;
    ImageVariant* derived;
};

inline ImageManager* ImageManager_of(EngineContext* ctx)
{
    return ctx != nullptr ? ctx->imageManager : nullptr;
}

// ---- Between the files ----

// The common body of the opens; the manager owns source from the call on.
[[nodiscard]] ErrorNumber ImageManager_openImage(EngineContext* ctx, ImageSource* source, std::int32_t resolution,
                                                 ImageInfoFn info, void* infoData, std::int32_t widthHint,
                                                 std::int32_t heightHint, std::uint32_t flags,
                                                 std::uint32_t classWord, ImageHandle** out);
// Called with the manager lock held; releases it. Destroys the image when it
// has no handles left.
void ImageManager_releaseImage(EngineContext* ctx, ImageObject* image);
// One decode of the image into variant; 0 or 46. The state goes to the
// target state by the caller.
ErrorNumber ImageObject_decode(EngineContext* ctx, ImageObject* image, int* reason, std::int32_t smallest,
                               std::int32_t largest, ImageVariant* variant);
// Reads the size of a synchronously decoded image (image lock held).
ErrorNumber ImageObject_readHeader(ImageObject* image);
// Picks the decoder for the image's open stream (kept once chosen).
[[nodiscard]] ErrorNumber ImageObject_chooseDecoder(ImageObject* image);
// The format id of the image's decoder: 1 when the image failed or has no
// decoder chosen, 0 when the decoder has no id (image lock held).
std::int32_t ImageObject_formatId(const ImageObject* image);
// Information of an image whose locks the caller holds (or does not need).
void ImageObject_fillInfo(const ImageObject* image, std::int32_t resolutionOverride, ImageInfo* info,
                          std::uint32_t* flags);
// Info-function value of 4 bytes; false when there is none.
bool ImageObject_queryInt(const ImageObject* image, int query, std::int32_t* value);
// Tells the size and rectangle observers of every handle (notice lock held;
// the observer lock is not held while an observer runs).
void ImageObject_notifySize(ImageObject* image);
void ImageObject_notifyRect(ImageObject* image, const Rect& rect);
// The image's two notice locks, made and deleted together; on failure
// nothing is left.
[[nodiscard]] ErrorNumber ImageObject_initNoticeLocks(EngineContext* ctx, ImageObject* image);
void ImageObject_destroyNoticeLocks(ImageObject* image);
// Enter and leave the observer lock, with its rank: nothing ranked below it
// (a document's locks) is taken while it is held.
void ImageObject_lockObservers(ImageObject* image);
void ImageObject_unlockObservers(ImageObject* image);

class ImageObserverGuard {
public:
    explicit ImageObserverGuard(ImageObject* image) : image_(image) { ImageObject_lockObservers(image_); }
    ~ImageObserverGuard() { ImageObject_unlockObservers(image_); }
    ImageObserverGuard(const ImageObserverGuard&) = delete;
    ImageObserverGuard& operator=(const ImageObserverGuard&) = delete;

private:
    ImageObject* image_;
};
// Sets the sizes as a report without subsampling (creation, still copies).
void ImageObject_setUnscaledSize(ImageObject* image, std::int32_t width, std::int32_t height,
                                 std::int32_t resolution);
// Data arrival on the image's stream: offers progress to the observers.
ErrorNumber ImageObject_onStreamProgress(void* image, std::uint64_t aboutToRead, std::uint64_t expected);

// Variants (image_cache.cpp). The pin functions take the cache lock and the
// image lock themselves unless the caller holds them (re-entrant).
ImageVariant* ImageVariant_create(ImageObject* image);
void ImageVariant_freeBitmaps(ImageVariant* variant);
std::size_t ImageVariant_bytes(const ImageVariant* variant);
// Links a variant into the image's list, pinned as deep as the list is.
void ImageObject_addVariant(EngineContext* ctx, ImageObject* image, ImageVariant* variant);
void ImageObject_pinVariants(EngineContext* ctx, ImageObject* image);
void ImageObject_unpinVariants(EngineContext* ctx, ImageObject* image);
// After a use: re-accounts the given variants (null skipped) and unpins the
// list once; only when image is still live with this serial.
void ImageObject_releaseVariants(EngineContext* ctx, ImageObject* image, std::uint32_t serial,
                                 ImageVariant* const* variants, int count);
// Frees every variant of a dying image (cache lock and image lock taken here).
void ImageObject_freeVariants(EngineContext* ctx, ImageObject* image);
// Finds the variant of a kind: transform and/or scale present.
ImageVariant* ImageObject_findVariant(ImageObject* image, bool transform, bool scale);

// Animation (image_anim.cpp).
// The frame on show gets one use more (image lock held); null when none.
ImageFrame* ImageObject_useFrameOnShow(ImageObject* image);
// Ends a use of a frame (image lock held): a frame neither queued nor used
// goes back to the free list.
void ImageObject_endFrameUse(ImageObject* image, ImageFrame* frame);
// Frees the clock and the frame pool of a dying or failed image (image lock
// not held: the clock's timer is cancelled first).
void ImageObject_freeAnimation(ImageObject* image);
// Stops the clock of an animating image and marks it stopped (freezing).
void ImageObject_stopAnimation(ImageObject* image);
// Puts an image whose run asked to be parked on the parked list, waking or
// appointing the animation thread. Manager lock held.
void ImageManager_park(EngineContext* ctx, ImageObject* image);
// Takes an image off the parked list (release, end of animation).
void ImageManager_unpark(EngineContext* ctx, ImageObject* image);
// Wakes the animation thread.
void ImageManager_wakeAnimation(EngineContext* ctx);
// The animation thread's loop; returns 46 when the thread is told to stop.
ErrorNumber ImageManager_animationLoop(EngineContext* ctx);
