// Pen input: the host thread reports stylus positions and button states;
// once per frame the application thread turns them into pen phases (0 down,
// 1 up, 2 move) delivered to the controls under the pen at pen-down, which
// stay the targets for the whole stroke, innermost first. The same hit sets
// the highlight list, where keys and characters go. Each axis passes a
// small filter that holds a jittering pen still. A tap that starts and ends
// between two frames is replayed as a down and an up.
//
// A mouse also moves with no button pressed: when it rests on a button for
// the button's hold time, the button's tooltip shows, as a pen held on it
// shows it; the tooltip goes when the mouse moves off the button, leaves
// the window or presses.
//
// Also the hit shapes of controls, and the eight-entry queue that carries
// keys and other small events from the host thread to the application.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/error.h"
#include "platform/pal_thread.h"

struct AppObject;
struct EngineContext;
struct UiButton;
struct UiControl;

// Pen phases.
enum : std::int32_t {
    PenPhase_down = 0,
    PenPhase_up = 1,
    PenPhase_move = 2,
};

// Pen button flags from the host.
enum : std::uint32_t {
    PenButton_down = 1,
    PenButton_doubleTap = 2,
};

// Key flags of the key word the host posts and controls receive.
enum : std::uint32_t {
    KeyFlag_arrow = 0x4,
    KeyFlag_release = 0x8,
    KeyFlag_firstPress = 0x10,
    KeyFlag_pressed = 0x20,  // a press and its repeats
    KeyFlag_action = 0x40,   // the select key
    KeyFlag_up = 0x80,
    KeyFlag_right = 0x100,
    KeyFlag_down = 0x200,
    KeyFlag_left = 0x400,
    KeyFlag_pageDown = 0x8000,
    KeyFlag_pageUp = 0x10000,
    KeyFlag_next = 0x40000,
    KeyFlag_previous = 0x80000,
    KeyFlag_command26 = 1u << 26,
    KeyFlag_command27 = 1u << 27,
};

// A hit shape: a rectangle in the element's coordinates.
struct UiShape {
    std::int32_t x, y, width, height;
};

// A negative width or height moves x or y by it and is made positive. Null
// when out of memory.
UiShape* UiShape_createRect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
// 1 when x <= px < x + width and y <= py < y + height (the element's shape test).
std::int32_t UiShape_contains(const void* shape, std::int32_t px, std::int32_t py);
void UiShape_free(UiShape* shape);

struct PenFilter {
    std::int32_t samples[6];  // a ring
    std::int32_t next;        // slot of the next sample
    std::int32_t count;       // 0..6
    std::int32_t smoothing;
};

// One position report through the filter: a steady movement passes, a
// jittering pen keeps *output until the mean drifts by more than 2 pixels.
void PenFilter_add(PenFilter* filter, std::int32_t sample, std::int32_t* output);

struct PenInput {
    UiControl** targets;  // the current stroke's, innermost first; entries of destroyed controls are null
    std::int32_t targetCount;
    UiControl** highlights;
    std::int32_t highlightCount;
    std::int32_t busy;  // a frame's pen processing runs
    std::int32_t injectPending, injectDoubleTap;
    std::int32_t x, y;  // filtered
    std::int32_t down;
    std::int32_t doubleTap;
    std::int32_t strokeDoubleTap;
    PenFilter xFilter, yFilter;
    // The mouse with no button pressed, as the host thread reports it: its
    // place (x in the low half, y in the high, PenHover_away when outside
    // the window) and a count of the reports.
    std::atomic<std::uint32_t> hoverPoint;
    std::atomic<std::uint32_t> hoverReports;
    // The application thread's: the reports seen, the button under the
    // mouse, the time the mouse came to rest on it, whether its tooltip is
    // shown, and a press since the mouse last moved (no tooltip until it
    // moves again).
    std::uint32_t hoverSeen;
    UiButton* hoverButton;
    std::uint32_t hoverSince;
    std::int32_t hoverShown;
    std::int32_t hoverQuiet;
};

constexpr std::uint32_t PenHover_away = 0xFFFFFFFFu;

// app->input; 1 when out of memory.
[[nodiscard]] ErrorNumber PenInput_create(AppObject* app);
// Clears the highlight list and the targets and frees the record.
void PenInput_destroy(AppObject* app);
// Host thread: a position (ignored while a down waits to be processed).
void PenInput_setPosition(AppObject* app, std::int32_t x, std::int32_t y);
// Host thread: the button flags (PenButton_*).
void PenInput_setButtons(AppObject* app, std::uint32_t flags);
void PenInput_injectClick(AppObject* app, std::int32_t doubleTap);
// Host thread: the mouse moved with no button pressed (present 1), or left
// the window (0).
void PenInput_setHover(AppObject* app, std::int32_t present, std::int32_t x, std::int32_t y);
// Once per frame on the application thread, after the frame's pen and
// scene steps: the tooltip of the button the mouse rests on, shown once it has rested for
// the button's hold time by the application's clock, taken away when the
// mouse moves off or a press comes. 1 while a rest is being timed (the
// frames must go on to see it end).
std::int32_t PenInput_hoverTick(AppObject* app);
// Once per frame on the application thread: the phases of the frame.
[[nodiscard]] ErrorNumber PenInput_process(AppObject* app);
// 1 when out of memory (the list then holds what was copied).
[[nodiscard]] ErrorNumber PenInput_setTargets(AppObject* app, UiControl* const* controls, std::int32_t count);
[[nodiscard]] ErrorNumber PenInput_setHighlights(AppObject* app, UiControl* const* controls, std::int32_t count);
// One control, or null to empty the list.
[[nodiscard]] ErrorNumber PenInput_setHighlight(AppObject* app, UiControl* control);
// To the first highlighted control.
void PenInput_sendChar(AppObject* app, const void* character);
void PenInput_sendKey(AppObject* app, std::uint32_t keyFlags);

// Input event types: a key word, a 16-bit character.
enum : std::uint32_t {
    AppEvent_key = 1,
    AppEvent_character = 2,
};
// A key word with this bit opens the toolbar instead of going to a view.
constexpr std::uintptr_t AppEvent_openToolbarKey = 0x4000000;

struct AppEvent {
    std::uint32_t type;  // 0: none, AppEvent_*
    std::uintptr_t value;
};

struct AppEventQueue {
    PalLock lock;
    AppEvent entries[8];
    std::uint32_t read, write, count;
};

// Null when out of memory or when the lock cannot be made.
void AppEventQueue_create(EngineContext* ctx, AppEventQueue** queue);
void AppEventQueue_destroy(AppEventQueue** queue);
// Any thread. A full queue loses its oldest entry.
void AppEventQueue_post(AppEventQueue* queue, std::uint32_t type, std::uintptr_t value);
// The oldest entry, or type 0 when empty.
AppEvent AppEventQueue_take(AppEventQueue* queue);
