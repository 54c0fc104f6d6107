// Load progress meters: weighted channels, change reporting and the
// download limit.
// Umo_Document_ here: getProgress, setProgress, progressOf.
#include "engine/document/progress.h"

#include <cstdlib>

#include "engine/document/document.h"
#include "engine/document/umo_event.h"
#include "engine/document/document_internal.h"
#include "platform/config.h"
#include "platform/heap.h"

// Counts load progress in four channels and posts a notification when the figures have moved far
// enough. Progress_add, Progress_setTotal and Progress_addTotal change a channel under the meter's
// lock, then call Progress_update, which compares the channels with the snapshot taken at the last
// report and posts once the lock is released. The weighted percentage comes from combine, which
// lets the documents channel decide how much of the image-byte share is already earned. Meters are
// reference counted, and a document holds one reference to its meter.
const std::uint32_t Progress_weights[Progress_channelCount] = {30, 50, 10, 10};

namespace {

bool validChannel(int channel)
{
    return channel >= 0 && channel < Progress_channelCount;
}

// done x 256 / total in unsigned arithmetic (0 for a zero total).
std::uint32_t fraction(std::int32_t done, std::int32_t total)
{
    auto t = static_cast<std::uint32_t>(total);
    return t == 0 ? 0 : static_cast<std::uint32_t>(done) * 256u / t;
}

// A total of 0 or -1 gives 0 instead of a division. The product is formed in 64 bits because done
// * 100 can pass the 32-bit range.
std::int32_t percentOf(const ProgressChannel& c)
{
    return c.total > 0 ? static_cast<std::int32_t>(static_cast<std::int64_t>(c.done) * 100 / c.total) : 0;
}

// Fractions run from 0 to 256, so each share is weight * fraction >> 8. A meter with all counts 0
// gives 30 + 10 for complete documents and 50 for no images, 90 in all; the last 10 need a
// finished frames channel.
std::int32_t combine(const ProgressChannel* c, const std::uint32_t* w)
{
    const ProgressChannel& c0 = c[0];
    const ProgressChannel& c1 = c[1];
    const ProgressChannel& c2 = c[2];
    const ProgressChannel& c3 = c[3];
    if (c2.done == -1 || c2.total == -1)
        return -1;
    bool documentsComplete = !(c2.done < c2.total);
    std::uint32_t sum;
    if (!documentsComplete) {
        std::uint32_t k = fraction(c2.done, c2.total);
        // At 5 of 10 documents k is 128, so 15 of the 30 and 5 of the 10 are earned. Image bytes
        // can only add to the remaining 15: an unknown total adds half of that, 7, for a sum of
        // 27.
        std::uint32_t a = (k * w[0]) >> 8;
        sum = a + ((k * w[2]) >> 8);
        if (c0.total == -1)
            sum += ((w[0] - a) * 128) >> 8;
        else if (c0.total != 0 && c0.done != -1)
            sum += (fraction(c0.done, c0.total) * (w[0] - a)) >> 8;
    } else {
        sum = w[0] + w[2];
    }
    // No images counts as finished only once the documents are complete, since a later document
    // may still bring some.
    if (c1.total == 0) {
        if (documentsComplete)
            sum += w[1];
    } else if (c1.total != -1 && c1.done != -1 && c1.done != 0) {
        sum += (fraction(c1.done, c1.total) * w[1]) >> 8;
    }
    if (c3.total == -1)
        return -1;
    if (c3.total == 0 || c3.done == -1 || c3.done == 0)
        return static_cast<std::int32_t>(sum);
    return static_cast<std::int32_t>(sum + ((fraction(c3.done, c3.total) * w[3]) >> 8));
}

}  // namespace

ErrorNumber Progress_create(EngineContext* ctx, ProgressMeter** meter)
{
    *meter = nullptr;
    // The zeroed block gives channels, snapshot, lastPercent and limitReported their starting
    // values.
    auto* m = static_cast<ProgressMeter*>(Heap_calloc(1, sizeof(ProgressMeter)));
    if (m == nullptr)
        return Err_outOfMemory;
    ErrorNumber err = PalLock_init(ctx, &m->lock);
    if (err != Err_none) {
        Heap_free(m);
        return err;
    }
    m->owner = ctx;
    m->refs = 1;
    PalConfig* config = ctx != nullptr ? ctx->config : nullptr;
    if (config != nullptr) {
        m->downloadLimit = PalConfig_getInt(ctx, config, nullptr, u"Torvex_downloadLimit", 0);
        // The setting is inverted: a nonzero value turns on the filtering in Progress_update,
        // while 0 or no configuration reports every change.
        m->reportEveryChange = PalConfig_getInt(ctx, config, nullptr, u"ProgressNoDuplicates", 0) != 0 ? 0 : 1;
    } else {
        m->reportEveryChange = 1;
    }
    if (ctx != nullptr)
        __atomic_add_fetch(&ctx->progressMeters, 1u, __ATOMIC_RELAXED);
    *meter = m;
    return Err_none;
}

void Progress_addRef(ProgressMeter* meter)
{
    if (meter == nullptr)
        return;
    PalLockGuard guard(&meter->lock);
    ++meter->refs;
}

void Progress_release(ProgressMeter* meter)
{
    if (meter == nullptr)
        return;
    PalLock_enter(&meter->lock);
    // Whether this was the last reference is decided under the lock, but the lock must be left
    // before it is destroyed below.
    bool last = meter->refs-- == 1;
    PalLock_leave(&meter->lock);
    if (!last)
        return;
    if (meter->owner != nullptr)
        __atomic_sub_fetch(&meter->owner->progressMeters, 1u, __ATOMIC_RELAXED);
    PalLock_destroy(&meter->lock);
    Heap_free(meter);
}

void Progress_getChannel(ProgressMeter* meter, int channel, std::int32_t* done, std::int32_t* total)
{
    std::int32_t d = 0, t = 0;
    if (meter != nullptr && validChannel(channel)) {
        PalLockGuard guard(&meter->lock);
        d = meter->channels[channel].done;
        t = meter->channels[channel].total;
    }
    if (done != nullptr)
        *done = d;
    if (total != nullptr)
        *total = t;
}

ErrorNumber Progress_add(ProgressMeter* meter, int channel, std::int32_t amount)
{
    if (meter == nullptr || !validChannel(channel))
        return Err_badArgument;
    ErrorNumber result = Err_none;
    bool reportLimit = false;
    PalLock_enter(&meter->lock);
    ProgressChannel& c = meter->channels[channel];
    if (c.done != -1) {
        // The sum is made unsigned because signed overflow is undefined. A done count of -1 is
        // left alone.
        c.done = static_cast<std::int32_t>(static_cast<std::uint32_t>(c.done) + static_cast<std::uint32_t>(amount));
        // The limit is tested before the cap: with limit 1000, total 900 and done 800, adding 300
        // gives 1100 and the error, and done is then stored as 900. Later calls past the limit
        // return the error again, but limitReported keeps the notification to one.
        if (meter->downloadLimit != 0 && channel == Progress_imageBytes && c.done > meter->downloadLimit) {
            result = Err_downloadLimit;
            if (meter->limitReported == 0) {
                meter->limitReported = 1;
                reportLimit = true;
            }
        }
        // A total of 0 caps done back to 0, so the total has to be raised, or be -1, before counts
        // are added.
        if (c.total != -1 && c.done > c.total)
            c.done = c.total;
    }
    PalLock_leave(&meter->lock);
    if (reportLimit && meter->owner != nullptr) {
        Umo_Notification n{Umo_Notify_downloadLimit, nullptr, nullptr, 0};
        (void)Umo_postEvent(meter->owner->mainQueue, &n);
    }
    ErrorNumber err = Progress_update(meter);
    return err != Err_none ? err : result;
}

ErrorNumber Progress_setTotal(ProgressMeter* meter, int channel, std::int32_t total)
{
    if (meter == nullptr || !validChannel(channel))
        return Err_badArgument;
    PalLock_enter(&meter->lock);
    meter->channels[channel].total = total;
    PalLock_leave(&meter->lock);
    return Progress_update(meter);
}

ErrorNumber Progress_addTotal(ProgressMeter* meter, int channel, std::int32_t amount)
{
    if (meter == nullptr || !validChannel(channel))
        return Err_badArgument;
    PalLock_enter(&meter->lock);
    ProgressChannel& c = meter->channels[channel];
    if (c.total != -1)
        c.total = static_cast<std::int32_t>(static_cast<std::uint32_t>(c.total) + static_cast<std::uint32_t>(amount));
    PalLock_leave(&meter->lock);
    return Progress_update(meter);
}

ErrorNumber Progress_update(ProgressMeter* meter)
{
    if (meter == nullptr)
        return Err_none;
    if (meter->reportEveryChange != 0)
        return Progress_post(meter->owner);
    // The figures are read under the lock, so a pair is never seen in the
    // middle of a change; the post happens after it.
    PalLock_enter(&meter->lock);
    bool changed = false;
    for (int i = 0; i < Progress_channelCount; ++i) {
        // The snapshot moves only when a report is made, so small steps add up until a channel has
        // shifted by 5 points or the combined figure by 1.
        if (std::abs(percentOf(meter->channels[i]) - percentOf(meter->snapshot[i])) >= 5)
            changed = true;
    }
    std::int32_t percent = combine(meter->channels, Progress_weights);
    bool report = changed || std::abs(meter->lastPercent - percent) >= 1;
    if (report) {
        for (int i = 0; i < Progress_channelCount; ++i)
            meter->snapshot[i] = meter->channels[i];
        meter->lastPercent = percent;
    }
    PalLock_leave(&meter->lock);
    return report ? Progress_post(meter->owner) : Err_none;
}

std::int32_t Progress_combine(const ProgressMeter* meter, const std::uint32_t* weights)
{
    return combine(meter->channels, weights);
}

ErrorNumber Progress_post(EngineContext* ctx)
{
    Umo_Notification n{Umo_Notify_progress, nullptr, nullptr, 0};
    return Umo_postEvent(ctx != nullptr ? ctx->mainQueue : nullptr, &n);
}

void Umo_Document_setProgress(Umo_Document* document, ProgressMeter* meter)
{
    if (document == nullptr)
        return;
    // The new reference is taken before the old one is dropped, so setting the same meter again
    // cannot free it: one reference goes to two and back. The release comes after the document's
    // lock is left.
    Progress_addRef(meter);
    PalLock_enter(&document->lock);
    ProgressMeter* old = document->progress;
    document->progress = meter;
    PalLock_leave(&document->lock);
    Progress_release(old);
}

ProgressMeter* Umo_Document_getProgress(Umo_Document* document)
{
    return document != nullptr ? document->progress : nullptr;
}

ProgressMeter* Umo_Document_progressOf(Umo_Document* document)
{
    return Umo_Document_getProgress(document);
}
