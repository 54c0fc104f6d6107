// Load progress: a reference-counted meter with four weighted counting
// channels, the rule that decides when a change is reported, and the
// optional download limit.
#pragma once

#include <cstdint>

#include "platform/error.h"
#include "platform/pal_thread.h"

struct EngineContext;
struct Umo_Document;

// Channels: 0 image bytes, 1 image nodes, 2 and 3 the application's
// documents and frames. -1 in a count marks it as still to come.
enum : int {
    Progress_imageBytes = 0,
    Progress_images = 1,
    Progress_documents = 2,
    Progress_frames = 3,
    Progress_channelCount = 4,
};

struct ProgressChannel {
    std::int32_t done;
    std::int32_t total;
};

struct ProgressMeter {
    EngineContext* owner;
    PalLock lock;
    ProgressChannel channels[Progress_channelCount];
    std::int32_t refs;
    std::int32_t downloadLimit;     // "Torvex_downloadLimit", 0: none
    std::uint32_t limitReported;
    std::uint32_t reportEveryChange;
    std::int32_t lastPercent;
    ProgressChannel snapshot[Progress_channelCount];
};

// The channel weights (sum 100).
extern const std::uint32_t Progress_weights[Progress_channelCount];

// A new meter with one reference; ctx->progressMeters + 1. 1 when out of
// memory or the lock's error (nothing left).
[[nodiscard]] ErrorNumber Progress_create(EngineContext* ctx, ProgressMeter** meter);
void Progress_addRef(ProgressMeter* meter);
// Drops a reference; the last frees the meter. Null accepted.
void Progress_release(ProgressMeter* meter);
// Null outputs are skipped; both 0 for a bad channel.
void Progress_getChannel(ProgressMeter* meter, int channel, std::int32_t* done, std::int32_t* total);
// Adds amount to the channel's done count (capped at its total); 27904 once
// channel 0 passes the download limit (notification 67 posted the first
// time), else the update's result. 8 for a bad channel.
[[nodiscard]] ErrorNumber Progress_add(ProgressMeter* meter, int channel, std::int32_t amount);
[[nodiscard]] ErrorNumber Progress_setTotal(ProgressMeter* meter, int channel, std::int32_t total);
// Adds to the total unless it is still to come (-1).
[[nodiscard]] ErrorNumber Progress_addTotal(ProgressMeter* meter, int channel, std::int32_t amount);
// Posts notification 66 when the change is worth reporting.
[[nodiscard]] ErrorNumber Progress_update(ProgressMeter* meter);
// The weighted percentage, or -1 while a needed count is still to come.
std::int32_t Progress_combine(const ProgressMeter* meter, const std::uint32_t* weights);
// Posts notification 66 without a document on the main queue.
[[nodiscard]] ErrorNumber Progress_post(EngineContext* ctx);

// Attaches meter to the document (one reference added; the document's
// previous meter released). Null meter detaches.
void Umo_Document_setProgress(Umo_Document* document, ProgressMeter* meter);
// The document's meter (no reference added) or null.
ProgressMeter* Umo_Document_getProgress(Umo_Document* document);
ProgressMeter* Umo_Document_progressOf(Umo_Document* document);
