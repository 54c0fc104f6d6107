// View motion (see view_motion.h).
#include "app/view_motion.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/app.h"
#include "app/app_settings.h"
#include "app/app_util.h"
#include "app/doc_set.h"
#include "platform/heap.h"

namespace {

constexpr std::uint32_t k_flickGlide = 0x200;  // UserFlags: a flick keeps the view moving
// Marks the countdown as not running; it starts when a pan or zoom sets settle to k_settleMs.
constexpr std::uint32_t k_settled = 0xFFFFFFFFu;

// Gives null when any link of the chain is missing, so the steps need not check app and documents
// themselves.
DocumentSet* setOf(AppObject* app)
{
    return app != nullptr && app->documents != nullptr ? app->documents->set : nullptr;
}

std::uint32_t userFlags(AppObject* app)
{
    return app != nullptr && app->settings != nullptr ? app->settings->UserFlags : 0;
}

void dropTracker(ViewMotion* motion)
{
    PenTracker_free(motion->tracker);
    // Cleared so that the next start or ViewMotion_destroy does not free the same tracker again.
    motion->tracker = nullptr;
}

// The settle countdown of a still pen: true once when it runs out.
bool settleRunsOut(ViewMotion* motion, std::uint32_t elapsed)
{
    if (motion->settle == k_settled)
        return false;
    // Running out takes strictly more time than is left. From 100, steps of 40 leave 60 and then
    // 20, and the third returns true; a step of exactly 20 would leave 0 and wait for the next
    // one.
    if (motion->settle < elapsed) {
        // Parking the countdown makes it fire once per pause; only further movement arms it again.
        motion->settle = k_settled;
        return true;
    }
    motion->settle -= elapsed;
    return false;
}

}  // namespace

ErrorNumber ViewMotion_create(ViewMotion** motion, std::int32_t slot)
{
    if (motion == nullptr)
        return Err_appNull;
    *motion = static_cast<ViewMotion*>(Heap_calloc(1, sizeof(ViewMotion)));
    if (*motion == nullptr)
        return Err_outOfMemory;
    (*motion)->slot = slot;
    return Err_none;
}

// Clears the caller's pointer, so a second call does nothing.
void ViewMotion_destroy(ViewMotion** motion)
{
    if (motion == nullptr || *motion == nullptr)
        return;
    dropTracker(*motion);
    Heap_free(*motion);
    *motion = nullptr;
}

void ViewMotion_startDrag(ViewMotion* motion, std::int32_t x, std::int32_t y)
{
    if (motion == nullptr)
        return;
    dropTracker(motion);
    motion->state = ViewMotion_drag;
    motion->startX = x;
    motion->startY = y;
    // The offset from the start point that has already been panned; ViewMotion_stepDrag sends only
    // the difference from it.
    motion->appliedX = motion->appliedY = 0;
    motion->moved = 0;
    motion->settle = k_settled;
    motion->tracker = PenTracker_create();  // without one the drag has no flick
}

// Moves the start point to where the view has already followed, so nothing is panned twice. With
// start 100, applied 30 and the pen at 130, the start becomes 130 and the next offset is 0.
// Movement not yet applied is still pending.
void ViewMotion_rebaseDrag(ViewMotion* motion)
{
    if (motion == nullptr)
        return;
    motion->startX += motion->appliedX;
    motion->startY += motion->appliedY;
    motion->appliedX = motion->appliedY = 0;
}

void ViewMotion_startZoomDrag(ViewMotion* motion, std::int32_t x, std::int32_t y, std::int32_t zoom,
                              std::int32_t needsDirection)
{
    if (motion == nullptr)
        return;
    dropTracker(motion);
    motion->state = ViewMotion_zoomDrag;
    // The press point is also kept as the zoom centre, which stays fixed while the pen moves.
    motion->startX = motion->centreX = x;
    motion->startY = motion->centreY = y;
    motion->startZoom = zoom;
    motion->moved = 0;
    motion->settle = k_settled;
    // When a direction is needed, nothing is zoomed until the pen has moved clearly up or down.
    motion->directionConfirmed = needsDirection == 0 ? 1 : 0;
}

// Speed is in 16.16 pixels per millisecond, deceleration in the same per millisecond, and the
// direction a 16.16 unit vector. Negative magnitudes count as 0. With all zeros this serves as a
// stop: the next ViewMotion_stepGlide moves nothing and goes idle.
void ViewMotion_startGlide(ViewMotion* motion, std::int64_t speed, std::int64_t deceleration,
                           std::int32_t directionX, std::int32_t directionY)
{
    if (motion == nullptr)
        return;
    dropTracker(motion);
    motion->state = ViewMotion_glide;
    motion->speed = std::max<std::int64_t>(speed, 0);
    motion->deceleration = std::max<std::int64_t>(deceleration, 0);
    motion->directionX = directionX;
    motion->directionY = directionY;
    motion->fractionX = motion->fractionY = 0;
}

std::int32_t ViewMotion_stepDrag(AppObject* app, ViewMotion* motion, std::int32_t x, std::int32_t y,
                                 std::int32_t penDown, std::uint32_t elapsed)
{
    if (motion == nullptr)
        return ViewMotionStep_moved;
    // The sample is added before the release is handled, so the last position counts towards the
    // flick.
    if (motion->tracker != nullptr)
        (void)PenTracker_addSample(motion->tracker, x, y, elapsed);
    const std::int32_t dx = x - motion->startX;
    const std::int32_t dy = y - motion->startY;
    // Once set, this stays set for the whole drag, so returning to the start point does not turn
    // it into a tap.
    if (motion->moved == 0 && (std::abs(dx) > k_dragThreshold || std::abs(dy) > k_dragThreshold))
        motion->moved = 1;
    if (motion->moved != 0) {
        DocumentSet* set = setOf(app);
        // The first pan past the threshold covers the full distance from the start point, since
        // nothing has been applied yet; the page then lies under the pen.
        if (dx != motion->appliedX || dy != motion->appliedY) {
            // Pans move the page on the screen: it follows the pen.
            DocumentSet_pan(set, motion->slot, dx - motion->appliedX, dy - motion->appliedY, DocRequest_dragStep);
            motion->appliedX = dx;
            motion->appliedY = dy;
            motion->settle = k_settleMs;
        } else if (settleRunsOut(motion, elapsed)) {
            // A pan by nothing, sent to get a final request once the pen has rested, although it
            // is still down.
            DocumentSet_pan(set, motion->slot, 0, 0, DocRequest_final);
        }
    }
    if (penDown != 0)
        return ViewMotionStep_running;
    if (motion->moved == 0) {
        ViewMotion_startGlide(motion, 0, 0, 0, 0);
        return ViewMotionStep_tap;
    }
    // These zeros stand when there is no tracker, which then counts as no flick.
    double ux = 0, uy = 0, speed = 0;
    if (motion->tracker != nullptr)
        (void)PenTracker_velocity(motion->tracker, &ux, &uy, &speed);
    // Very slow releases, up to a speed of 0.1, stop at once instead of gliding.
    if ((userFlags(app) & k_flickGlide) != 0 && speed - 0.1 > 2.220446049250313e-16) {
        // Dividing by 800 lets the glide last about 800 ms whatever its speed. A speed of 0.8
        // becomes 52428 with deceleration 65, which comes to rest after about 807 ms and 322
        // pixels.
        const auto speed16 = static_cast<std::int64_t>(speed * 65536.0);
        ViewMotion_startGlide(motion, speed16, speed16 / 800, static_cast<std::int32_t>(ux * 65536.0),
                              static_cast<std::int32_t>(uy * 65536.0));
    } else {
        ViewMotion_startGlide(motion, 0, 0, 0, 0);
    }
    return ViewMotionStep_moved;
}

std::int32_t ViewMotion_dragZoom(std::int32_t startZoom, std::int32_t d)
{
    const double a = std::abs(static_cast<double>(d));
    // Up to 80 pixels the factor grows linearly from 1 to 2, then in proportion to the distance;
    // both forms give 2 at 80. So 40 pixels give 1.5 and 160 give 4, while -80 halves the zoom.
    const double factor = a >= 80.0 ? a / 40.0 : a / 80.0 + 1.0;
    const double zoom = d > 0 ? startZoom * factor : startZoom / factor;
    // Clamping before the cast keeps even a huge drag within the integer range.
    return static_cast<std::int32_t>(std::clamp(std::trunc(zoom), static_cast<double>(k_zoomMinimum),
                                                static_cast<double>(k_zoomMaximum)));
}

std::int32_t ViewMotion_stepZoomDrag(AppObject* app, ViewMotion* motion, std::int32_t x, std::int32_t y,
                                     std::int32_t penDown, std::uint32_t elapsed)
{
    if (motion == nullptr)
        return ViewMotionStep_moved;
    const std::int32_t adx = std::abs(x - motion->startX);
    const std::int32_t ady = std::abs(y - motion->startY);
    if (adx > k_dragThreshold || ady > k_dragThreshold)
        motion->moved = 1;
    if (motion->directionConfirmed == 0) {
        // Vertical movement must exceed 1.4 times the horizontal plus 6 pixels: with 10 across, 21
        // up or down confirm it. More than 20 across without that ends the step as sideways,
        // before any zoom.
        if (ady > adx * 28 / 20 + 6)
            motion->directionConfirmed = 1;
        else if (adx > 20)
            return ViewMotionStep_sideways;
    }
    if (motion->moved != 0 && motion->directionConfirmed != 0) {
        const std::int32_t zoom = ViewMotion_dragZoom(motion->startZoom, motion->startY - y);
        DocumentSet* set = setOf(app);
        // The release always sends a request, even at an unchanged zoom, because the earlier ones
        // were only interim.
        if (zoom != DocumentSet_getZoom(set, motion->slot) || penDown == 0) {
            motion->settle = k_settleMs;
            DocumentLayout_zoom(app != nullptr && app->documents != nullptr ? app->documents->layout : nullptr,
                                motion->slot, zoom, motion->centreX, motion->centreY,
                                penDown != 0 ? DocRequest_interim : DocRequest_finalZoom);
        } else if (settleRunsOut(motion, elapsed)) {
            DocumentSet_zoom(set, motion->slot, zoom, motion->centreX, motion->centreY, DocRequest_finalZoom);
        }
    }
    if (penDown != 0)
        return ViewMotionStep_running;
    // A zoom drag ends without a glide.
    motion->state = ViewMotion_idle;
    return motion->moved != 0 ? ViewMotionStep_moved : ViewMotionStep_tap;
}

std::int32_t ViewMotion_stepGlide(AppObject* app, ViewMotion* motion, std::uint32_t elapsed)
{
    if (motion == nullptr || motion->state != ViewMotion_glide)
        return 0;
    std::int64_t s = motion->speed;
    const std::int64_t a = motion->deceleration;
    const std::int64_t t = elapsed;
    // Distance under constant deceleration, s*t - a*t^2/2, in 16.16 pixels.
    std::int64_t d = s * t - (a * t * t) / 2;
    bool atRest = false;
    if (a > 0 && a * t >= s) {
        // The glide comes to rest within this step: it covers what is left
        // to rest (s^2 / 2a) and stops there. Whole milliseconds of time
        // left would leave a speed below one step's deceleration that never
        // runs out, and the view would creep on for ever.
        d = s * s / (2 * a);
        atRest = true;
    }
    // Adds the part of a pixel left over from earlier steps, so a slow glide still advances
    // instead of losing its fractions.
    const std::int64_t dx = ((d * motion->directionX) >> 16) + motion->fractionX;
    const std::int64_t dy = ((d * motion->directionY) >> 16) + motion->fractionY;
    // The mask fits the flooring shift below for negative movement too: -0.25 pixel is -16384,
    // which pans by -1 and carries 49152, or 0.75.
    motion->fractionX = static_cast<std::int32_t>(dx & 0xFFFF);
    motion->fractionY = static_cast<std::int32_t>(dy & 0xFFFF);
    s = atRest ? 0 : std::max<std::int64_t>(s - a * t, 0);
    motion->speed = s;
    // Steps that do not complete a whole pixel send no request.
    if ((dx >> 16) != 0 || (dy >> 16) != 0)
        DocumentSet_pan(setOf(app), motion->slot, static_cast<std::int32_t>(dx >> 16),
                        static_cast<std::int32_t>(dy >> 16), DocRequest_dragStep);
    if (s > 0)
        return 1;
    motion->state = ViewMotion_idle;
    return 0;
}

void ViewMotion_startMoveBy(ViewMotion* motion, std::int32_t dx, std::int32_t dy)
{
    // A zero distance would be divided by below.
    if (motion == nullptr || (dx == 0 && dy == 0))
        return;
    const double dist = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
    // Chosen to come to rest after the given distance in about 250 ms; 62500 is 250 squared and
    // 131072 is 2 in 16.16. For 100 pixels a is 209 and s is 26125 + 26214 = 52339, and s^2 / 2a
    // comes to almost exactly 100 pixels.
    const auto a = static_cast<std::int64_t>(dist * 131072.0 / 62500.0);
    const std::int64_t s = static_cast<std::int64_t>(static_cast<double>(a) * 250.0 / 2.0) -
                           static_cast<std::int64_t>(-dist * 65536.0 / 250.0);
    // The offset divided by its length gives the unit vector: (3, 4) becomes 39321 and 52428.
    ViewMotion_startGlide(motion, s, a, static_cast<std::int32_t>(dx / dist * 65536.0),
                          static_cast<std::int32_t>(dy / dist * 65536.0));
}
