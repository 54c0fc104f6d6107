// View motion: turns pen movement over the document view into pan and zoom
// requests on the front document, and animates the view after the pen is
// lifted. A drag pans with the pen; a zoom drag zooms with vertical pen
// movement; a glide keeps the view moving and slows it down uniformly until
// it stops (after a flick, or to bring a target into view). The document view
// pane owns one record and calls the step functions once per application
// tick with the milliseconds elapsed. Per-tick arithmetic is 16.16 integers
// but for the pen tracker's velocity and the zoom factor; a glide carries its
// sub-pixel remainders so that slow glides still move.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct AppObject;
struct PenTracker;

enum : std::uint32_t {
    ViewMotion_idle = 0,
    ViewMotion_drag = 1,
    ViewMotion_zoomDrag = 2,
    ViewMotion_glide = 3,
};

// Results of the step functions.
enum : std::int32_t {
    ViewMotionStep_running = 0,
    ViewMotionStep_moved = 1,
    ViewMotionStep_tap = 2,
    ViewMotionStep_sideways = 3,  // a zoom drag turned out horizontal
};

// Pixels the pen must move (more than) before a press is a drag.
constexpr std::int32_t k_dragThreshold = 6;
// Milliseconds a still pen waits before the final-quality request.
constexpr std::uint32_t k_settleMs = 250;

struct ViewMotion {
    std::uint32_t state;
    std::int32_t slot;
    // drag and zoom drag
    std::int32_t startX, startY;
    std::int32_t appliedX, appliedY;
    PenTracker* tracker;
    std::uint32_t moved;
    std::uint32_t settle;
    std::int32_t startZoom;
    std::int32_t centreX, centreY;
    std::uint32_t directionConfirmed;
    // glide (16.16)
    std::int32_t directionX, directionY;
    std::int64_t speed, deceleration;
    std::int32_t fractionX, fractionY;
};

// 0, or 1 when memory fails (*motion null).
[[nodiscard]] ErrorNumber ViewMotion_create(ViewMotion** motion, std::int32_t slot);
void ViewMotion_destroy(ViewMotion** motion);
void ViewMotion_startDrag(ViewMotion* motion, std::int32_t x, std::int32_t y);
void ViewMotion_startZoomDrag(ViewMotion* motion, std::int32_t x, std::int32_t y, std::int32_t zoom,
                              std::int32_t needsDirection);
// A drag goes on from where the pen is, as if it had started there.
void ViewMotion_rebaseDrag(ViewMotion* motion);
// speed in 16.16 pixels per ms, deceleration in 16.16 pixels per ms per ms,
// direction a 16.16 unit vector.
void ViewMotion_startGlide(ViewMotion* motion, std::int64_t speed, std::int64_t deceleration,
                           std::int32_t directionX, std::int32_t directionY);
// The steps (x, y in pane pixels): see the results above; 1 without a record.
std::int32_t ViewMotion_stepDrag(AppObject* app, ViewMotion* motion, std::int32_t x, std::int32_t y,
                                 std::int32_t penDown, std::uint32_t elapsed);
std::int32_t ViewMotion_stepZoomDrag(AppObject* app, ViewMotion* motion, std::int32_t x, std::int32_t y,
                                     std::int32_t penDown, std::uint32_t elapsed);
// 1 while the glide goes on, 0 once it stopped (state idle) or without one.
std::int32_t ViewMotion_stepGlide(AppObject* app, ViewMotion* motion, std::uint32_t elapsed);
// The glide that moves the view by exactly (dx, dy) pixels in 250 ms.
void ViewMotion_startMoveBy(ViewMotion* motion, std::int32_t dx, std::int32_t dy);
// The zoom of a zoom drag d pixels up (negative: down) from startZoom.
std::int32_t ViewMotion_dragZoom(std::int32_t startZoom, std::int32_t d);
