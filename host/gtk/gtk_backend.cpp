// The GTK 3 backend of the host.
#include "host/gtk/gtk_backend.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include "host/gtk/gtk_dialogs.h"
#include "host/gtk/xdg_integration.h"
#include "host/screen_driver.h"
#include "platform/heap.h"
#include "platform/ui_loop.h"
#include "runtime/ustr.h"

namespace {

// Holds the state of the one window, which the GTK callbacks and the backend's slots share through
// g_gtk. GTK events become Host_wndProc calls, either straight from a callback or through post,
// which queues them on GTK's main loop. post and present confine themselves to exists, the fields
// under presentLock and GLib's idle queue, so they can be called off the UI thread; the other
// slots use widgets or unguarded fields and belong on it.
struct GtkHost {
    GtkWidget* window = nullptr;
    GtkWidget* area = nullptr;
    GtkIMContext* im = nullptr;
    // Set last in createWindow, cleared first in destroyWindow and also in quit; while it is
    // false, post and present refuse work.
    std::atomic<bool> exists{false};
    int quitCode = 0;
    UiLoop* loop = nullptr;
    guint loopWatch = 0;
    // Source id of the single pending one-shot timer, or 0 when none is armed.
    guint loopTimer = 0;
    std::int32_t width = 0, height = 0;
    // Holds hardware key codes, not key symbols, so a press and its release match even if Shift
    // changed in between.
    std::set<guint> keysDown;  // for auto-repeat
    std::set<guint> commandKeys;  // keys down that were window commands: their release is theirs
    GVolumeMonitor* volumes = nullptr;  // storage mounted and unmounted
    bool penDown = false;
    // A terminate or interrupt signal came: dialogs open are answered as
    // cancelled, and new ones are not shown.
    bool ending = false;
    // The rectangle to present, gathered until the UI thread draws it.
    std::mutex presentLock;
    // True from the first rectangle until runPresent takes it; the bounds below have a meaning
    // only in that span.
    bool presentQueued = false;
    std::int32_t px0 = 0, py0 = 0, px1 = 0, py1 = 0;
    HostBackend backend{};
};

GtkHost g_gtk;

// ---- Text ----

char* toUtf8(const char16_t* text)
{
    // The result must be freed with g_free and is not null: a null pointer or malformed UTF-16
    // yields an empty string, so callers can hand it straight to GTK.
    if (text == nullptr)
        return g_strdup("");
    gchar* out = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text), -1, nullptr, nullptr, nullptr);
    return out != nullptr ? out : g_strdup("");
}

// A heap (Heap_alloc) UTF-16 copy of UTF-8 text, or null.
char16_t* toUtf16(const char* text)
{
    glong count = 0;
    gunichar2* wide = g_utf8_to_utf16(text, -1, nullptr, &count, nullptr);
    if (wide == nullptr)
        return nullptr;
    // count excludes the terminator. The text moves from GLib's allocator to the host's heap, so
    // the caller frees it with Heap_free, as onCommit does.
    char16_t* out = UStr_dupN(reinterpret_cast<const char16_t*>(wide), static_cast<std::size_t>(count));
    g_free(wide);
    return out;
}

// ---- Posted messages ----

struct Posted {
    // A message is allocated by post and owned by the queued source until runPosted deletes it.
    std::uint32_t message;
    std::uintptr_t wParam, lParam;
};

gboolean runPosted(gpointer data)
{
    auto* p = static_cast<Posted*>(data);
    (void)Host_wndProc(p->message, p->wParam, p->lParam);
    delete p;
    return G_SOURCE_REMOVE;
}

// Queues a message for runPosted instead of delivering it inside the call. The result is 0 when
// queued and 1 when there is no window; windowCommand relies on that to tell whether a key was
// taken.
int post(void*, std::uint32_t message, std::uintptr_t wParam, std::uintptr_t lParam)
{
    if (!g_gtk.exists)
        return 1;
    g_idle_add_full(G_PRIORITY_DEFAULT, runPosted, new Posted{message, wParam, lParam}, nullptr);
    return 0;
}

// The rectangle is copied and the flag cleared under one lock, so a concurrent present is either
// merged into this copy or queues a new run, and none is lost in between.
gboolean runPresent(gpointer)
{
    std::int32_t x0, y0, x1, y1;
    {
        std::lock_guard<std::mutex> guard(g_gtk.presentLock);
        g_gtk.presentQueued = false;
        x0 = g_gtk.px0;
        y0 = g_gtk.py0;
        x1 = g_gtk.px1;
        y1 = g_gtk.py1;
    }
    if (g_gtk.area != nullptr)
        gtk_widget_queue_draw_area(g_gtk.area, x0, y0, x1 - x0, y1 - y0);
    return G_SOURCE_REMOVE;
}

void present(void*, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height)
{
    if (!g_gtk.exists)
        return;
    std::lock_guard<std::mutex> guard(g_gtk.presentLock);
    if (!g_gtk.presentQueued) {
        g_gtk.px0 = x;
        g_gtk.py0 = y;
        g_gtk.px1 = x + width;
        g_gtk.py1 = y + height;
        g_gtk.presentQueued = true;
        // Drawn at once, before input waiting behind it.
        g_idle_add_full(G_PRIORITY_HIGH_IDLE, runPresent, nullptr, nullptr);
    } else {
        // Grows the waiting rectangle to cover both: (0, 0) sized 10 by 10 and (20, 5) sized 10 by
        // 10 become (0, 0) sized 30 by 15. The redraw already queued picks it up.
        g_gtk.px0 = std::min(g_gtk.px0, x);
        g_gtk.py0 = std::min(g_gtk.py0, y);
        g_gtk.px1 = std::max(g_gtk.px1, x + width);
        g_gtk.py1 = std::max(g_gtk.py1, y + height);
    }
}

// ---- The UI loop's timers inside GTK's loop ----

gboolean loopDue(gpointer);

// Arms one GTK timer for the UI loop's next deadline, replacing any earlier one. It has to follow
// a dispatch, which may have changed that deadline. A negative timeout leaves no timer armed.
void scheduleLoop()
{
    if (g_gtk.loopTimer != 0) {
        g_source_remove(g_gtk.loopTimer);
        g_gtk.loopTimer = 0;
    }
    const int timeout = UiLoop_nextTimeout(g_gtk.loop);
    if (timeout >= 0)
        g_gtk.loopTimer = g_timeout_add(static_cast<guint>(timeout), loopDue, nullptr);
}

gboolean loopDue(gpointer)
{
    // The id names the source now running, which ends with the return below; clearing it keeps
    // scheduleLoop from removing that source.
    g_gtk.loopTimer = 0;
    (void)UiLoop_dispatch(g_gtk.loop);
    scheduleLoop();
    return G_SOURCE_REMOVE;
}

gboolean loopWoken(gint, GIOCondition, gpointer)
{
    (void)UiLoop_dispatch(g_gtk.loop);
    scheduleLoop();
    return G_SOURCE_CONTINUE;
}

// ---- Window events ----

gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer)
{
    HostScreen* s = Host_state()->screen;
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    if (s == nullptr)
        return TRUE;
    HostScreen_lockImage(s);
    if (s->image != nullptr) {
        // The surface borrows the pixels and does not copy them, so the image lock is held until
        // painting is done and the surface is destroyed.
        cairo_surface_t* image = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(s->image), CAIRO_FORMAT_RGB16_565, s->imageWidth, s->imageHeight,
            static_cast<int>(s->imageStride));
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_surface_destroy(image);
    }
    HostScreen_unlockImage(s);
    return TRUE;
}

void onSize(GtkWidget*, GdkRectangle* allocation, gpointer)
{
    if (allocation->width == g_gtk.width && allocation->height == g_gtk.height)
        return;
    g_gtk.width = allocation->width;
    g_gtk.height = allocation->height;
    // Before the application exists the new size is just stored, where clientSize will find it.
    if (Host_state()->app.load() != nullptr)
        (void)Host_wndProc(HostMsg_sizeChanged, static_cast<std::uintptr_t>(g_gtk.width),
                           static_cast<std::uintptr_t>(g_gtk.height));
}

// Packs a position into one word, x in the low 16 bits and y in the next 16, both signed: (10.7,
// -1) gives 0xFFFF000A. Clamping first keeps the conversion to 16 bits defined, since a drag can
// report positions far outside the area.
std::uintptr_t point(double x, double y)
{
    const auto ix = static_cast<std::int16_t>(std::clamp(x, -32768.0, 32767.0));
    const auto iy = static_cast<std::int16_t>(std::clamp(y, -32768.0, 32767.0));
    return (static_cast<std::uintptr_t>(static_cast<std::uint16_t>(iy)) << 16) | static_cast<std::uint16_t>(ix);
}

gboolean onButton(GtkWidget* widget, GdkEventButton* event, gpointer)
{
    // A mouse's back and forward buttons step through the visited pages.
    if ((event->button == 8 || event->button == 9) && event->type == GDK_BUTTON_PRESS) {
        (void)Host_wndProc(HostMsg_history, event->button == 8 ? HostHistory_back : HostHistory_forward, 0);
        return TRUE;
    }
    if (event->button != 1)
        return FALSE;
    // Key events go to the focused widget, so a click brings the keyboard back to the page area.
    gtk_widget_grab_focus(widget);
    switch (event->type) {
    case GDK_BUTTON_PRESS:
        g_gtk.penDown = true;
        (void)Host_wndProc(HostMsg_penDown, 1, point(event->x, event->y));
        break;
    // GTK reports a double click's second press as an ordinary press first, so the host has
    // already received HostMsg_penDown for it and penDown is true.
    case GDK_2BUTTON_PRESS: (void)Host_wndProc(HostMsg_penDoubleTap, 1, point(event->x, event->y)); break;
    case GDK_BUTTON_RELEASE:
        g_gtk.penDown = false;
        (void)Host_wndProc(HostMsg_penUp, 0, point(event->x, event->y));
        break;
    default: break;
    }
    return TRUE;
}

gboolean onMotion(GtkWidget*, GdkEventMotion* event, gpointer)
{
    // A pen moves only while it touches; a mouse also moves without a
    // button pressed, which shows the tooltips of what it rests on.
    if (g_gtk.penDown)
        (void)Host_wndProc(HostMsg_penMove, 1, point(event->x, event->y));
    else
        (void)Host_wndProc(HostMsg_hover, 1, point(event->x, event->y));
    return TRUE;
}

// Hover with 0 tells the host that the mouse has left; onMotion sends 1 with a position.
gboolean onLeave(GtkWidget*, GdkEventCrossing* event, gpointer)
{
    // A grab's or a dialog's crossing leaves the mouse where it was.
    if (event->mode == GDK_CROSSING_NORMAL)
        (void)Host_wndProc(HostMsg_hover, 0, 0);
    return FALSE;
}

// The device key of a GDK key, or 0.
std::uint32_t deviceKey(guint keyval)
{
    switch (keyval) {
    case GDK_KEY_BackSpace: return HostKey_back;
    // Shift+Tab usually arrives as ISO_Left_Tab, so it must map to the same key; onKey passes the
    // Shift state separately.
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_KP_Tab: return HostKey_tab;
    case GDK_KEY_Delete:
    case GDK_KEY_Clear: return HostKey_clear;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return HostKey_enter;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home: return HostKey_home;
    case GDK_KEY_End:
    case GDK_KEY_KP_End: return HostKey_end;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left: return HostKey_left;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up: return HostKey_up;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right: return HostKey_right;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down: return HostKey_down;
    case GDK_KEY_Select:
    case GDK_KEY_KP_Begin: return HostKey_action;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up: return HostKey_pageUp;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down: return HostKey_pageDown;
    case GDK_KEY_space: return HostKey_space;
    default: return 0;
    }
}

// The window's own keys: Ctrl+L (or F6) the address dialog, Ctrl+comma the
// preferences, F1 the help pages, Ctrl+plus and Ctrl+minus a zoom step,
// Alt+Left (or the keyboard's back key) back to the page before and
// Alt+Right (or its forward key) forward again. True when event was one.
bool windowCommand(GdkEventKey* event)
{
    // Releases are left to onKey, which matches them through commandKeys. The commands are posted,
    // so a dialog that one of them opens runs from the main loop and not inside this key handler.
    // When post refuses, the result is false and the key is treated as an ordinary one.
    if (event->type != GDK_KEY_PRESS)
        return false;
    const bool control = (event->state & GDK_CONTROL_MASK) != 0;
    const bool alt = (event->state & GDK_MOD1_MASK) != 0;
    if ((alt && (event->keyval == GDK_KEY_Left || event->keyval == GDK_KEY_KP_Left)) || event->keyval == GDK_KEY_Back)
        return post(nullptr, HostMsg_history, HostHistory_back, 0) == 0;
    if ((alt && (event->keyval == GDK_KEY_Right || event->keyval == GDK_KEY_KP_Right)) ||
        event->keyval == GDK_KEY_Forward)
        return post(nullptr, HostMsg_history, HostHistory_forward, 0) == 0;
    if ((control && (event->keyval == GDK_KEY_l || event->keyval == GDK_KEY_L)) || event->keyval == GDK_KEY_F6)
        return post(nullptr, HostMsg_goToAddress, 0, 0) == 0;
    if (control && event->keyval == GDK_KEY_comma)
        return post(nullptr, HostMsg_command, 2005, 0) == 0;
    if (event->keyval == GDK_KEY_F1)
        return post(nullptr, HostMsg_command, 2016, 0) == 0;
    // Ctrl+plus (or Ctrl+equal) zooms in a step, Ctrl+minus out.
    if (control && (event->keyval == GDK_KEY_plus || event->keyval == GDK_KEY_equal || event->keyval == GDK_KEY_KP_Add))
        return post(nullptr, HostMsg_wheel, HostKey_up, HostWheel_zoom) == 0;
    if (control && (event->keyval == GDK_KEY_minus || event->keyval == GDK_KEY_KP_Subtract))
        return post(nullptr, HostMsg_wheel, HostKey_down, HostWheel_zoom) == 0;
    return false;
}

// A key goes one of three ways: it is a window command, a device key sent as HostMsg_keyDown and
// HostMsg_keyUp, or text, which the input method sees first and which reaches the host as
// HostMsg_char.
gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer)
{
    if (windowCommand(event)) {
        g_gtk.commandKeys.insert(event->hardware_keycode);
        return TRUE;
    }
    // The release of a window command's key (its modifier may be up by
    // now) is not a key of the page.
    if (event->type == GDK_KEY_RELEASE && g_gtk.commandKeys.erase(event->hardware_keycode) != 0)
        return TRUE;
    std::uint32_t key = deviceKey(event->keyval);
    // Space with Ctrl or Alt is no paging key.
    if (key == HostKey_space && (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0)
        key = 0;
    const bool press = event->type == GDK_KEY_PRESS;
    if (key == 0) {
        // Characters come through the input method.
        if (g_gtk.im != nullptr && gtk_im_context_filter_keypress(g_gtk.im, event))
            return TRUE;
        if (press) {
            const gunichar c = gdk_keyval_to_unicode(event->keyval);
            // Zero (no character) and control codes fail the lower bound; the upper one keeps the
            // character to a single UTF-16 unit.
            if (c >= 32 && c < 0x10000 && (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) == 0) {
                (void)Host_wndProc(HostMsg_char, c, 0);
                return TRUE;
            }
        }
        return FALSE;
    }
    std::uintptr_t data = (event->state & GDK_SHIFT_MASK) != 0 ? HostKeyData_shift : 0;
    if (press) {
        // insert reports false when the code is already in the set, meaning a press with no
        // release in between: auto-repeat.
        if (!g_gtk.keysDown.insert(event->hardware_keycode).second)
            data |= HostKeyData_repeat;
        (void)Host_wndProc(HostMsg_keyDown, key, data);
    } else {
        g_gtk.keysDown.erase(event->hardware_keycode);
        // A key-up always follows a key that was down.
        (void)Host_wndProc(HostMsg_keyUp, key, data | HostKeyData_repeat);
    }
    return TRUE;
}

void onCommit(GtkIMContext*, const gchar* text, gpointer)
{
    // One commit may carry several characters, so the text is sent unit by unit; a character
    // beyond U+FFFF goes out as two surrogate messages.
    char16_t* wide = toUtf16(text);
    if (wide == nullptr)
        return;
    for (const char16_t* c = wide; *c != 0; ++c)
        if (*c >= 32)
            (void)Host_wndProc(HostMsg_char, *c, 0);
    Heap_free(wide);
}

gboolean onScroll(GtkWidget*, GdkEventScroll* event, gpointer)
{
    // Stays 0 for other directions such as GDK_SCROLL_SMOOTH; the event is then consumed without a
    // message.
    std::uint32_t key = 0;
    if (event->direction == GDK_SCROLL_UP)
        key = HostKey_up;
    else if (event->direction == GDK_SCROLL_DOWN)
        key = HostKey_down;
    else if (event->direction == GDK_SCROLL_LEFT)
        key = HostKey_left;
    else if (event->direction == GDK_SCROLL_RIGHT)
        key = HostKey_right;
    // With Ctrl held, the wheel zooms.
    const bool zoom = (event->state & GDK_CONTROL_MASK) != 0 && (key == HostKey_up || key == HostKey_down);
    if (key != 0)
        (void)Host_wndProc(HostMsg_wheel, key, zoom ? HostWheel_zoom : HostWheel_pan);
    return TRUE;
}

gboolean onFocus(GtkWidget*, GdkEventFocus* event, gpointer)
{
    if (g_gtk.im != nullptr) {
        if (event->in)
            gtk_im_context_focus_in(g_gtk.im);
        else
            gtk_im_context_focus_out(g_gtk.im);
    }
    // A desktop window that loses the focus stays in view: only a window
    // that is iconified or withdrawn is deactivated (below).
    if (event->in) {
        (void)Host_wndProc(HostMsg_activate, HostActivate_active, 0);
        (void)Host_wndProc(HostMsg_paint, 0, 0);
    }
    return FALSE;
}

gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer)
{
    const GdkWindowState gone = static_cast<GdkWindowState>(GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN);
    // Other state changes, such as maximising, would otherwise send a fresh activation and paint.
    if ((event->changed_mask & gone) == 0)
        return FALSE;
    if ((event->new_window_state & gone) != 0) {
        (void)Host_wndProc(HostMsg_activate, HostActivate_inactive, 0);
    } else {
        (void)Host_wndProc(HostMsg_activate, HostActivate_active, 0);
        (void)Host_wndProc(HostMsg_paint, 0, 0);
    }
    return FALSE;
}

gboolean onMap(GtkWidget*, GdkEvent*, gpointer)
{
    (void)Host_wndProc(HostMsg_paint, 0, 0);
    return FALSE;
}

void onMountAdded(GVolumeMonitor*, GMount*, gpointer)
{
    (void)Host_wndProc(HostMsg_deviceChange, HostDevice_arrived, 0);
}

void onMountRemoved(GVolumeMonitor*, GMount*, gpointer)
{
    (void)Host_wndProc(HostMsg_deviceChange, HostDevice_removed, 0);
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer)
{
    // The application ends first; its end destroys the window.
    (void)Host_wndProc(HostMsg_close, 0, 0);
    // TRUE stops GTK's default handling, which would destroy the window while g_gtk still points
    // to it.
    return TRUE;
}

// ---- Slots ----

ErrorNumber createWindow(void*, const char* title, std::int32_t width, std::int32_t height)
{
    g_gtk.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (g_gtk.window == nullptr)
        return Err_outOfMemory;
    gtk_window_set_title(GTK_WINDOW(g_gtk.window), title);
    gtk_window_set_default_size(GTK_WINDOW(g_gtk.window), width, height);
    g_gtk.area = gtk_drawing_area_new();
    // A drawing area takes neither focus nor pointer and key events by default; without this flag
    // and the mask below, the input handlers would not be reached.
    gtk_widget_set_can_focus(g_gtk.area, TRUE);
    gtk_widget_add_events(g_gtk.area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                          GDK_LEAVE_NOTIFY_MASK |
                                          GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_SCROLL_MASK |
                                          GDK_FOCUS_CHANGE_MASK | GDK_STRUCTURE_MASK);
    gtk_container_add(GTK_CONTAINER(g_gtk.window), g_gtk.area);
    g_signal_connect(g_gtk.area, "draw", G_CALLBACK(onDraw), nullptr);
    g_signal_connect(g_gtk.area, "size-allocate", G_CALLBACK(onSize), nullptr);
    g_signal_connect(g_gtk.area, "button-press-event", G_CALLBACK(onButton), nullptr);
    g_signal_connect(g_gtk.area, "button-release-event", G_CALLBACK(onButton), nullptr);
    g_signal_connect(g_gtk.area, "motion-notify-event", G_CALLBACK(onMotion), nullptr);
    g_signal_connect(g_gtk.area, "leave-notify-event", G_CALLBACK(onLeave), nullptr);
    g_signal_connect(g_gtk.area, "key-press-event", G_CALLBACK(onKey), nullptr);
    g_signal_connect(g_gtk.area, "key-release-event", G_CALLBACK(onKey), nullptr);
    g_signal_connect(g_gtk.area, "scroll-event", G_CALLBACK(onScroll), nullptr);
    g_signal_connect(g_gtk.area, "focus-in-event", G_CALLBACK(onFocus), nullptr);
    g_signal_connect(g_gtk.area, "focus-out-event", G_CALLBACK(onFocus), nullptr);
    g_signal_connect(g_gtk.area, "map-event", G_CALLBACK(onMap), nullptr);
    g_signal_connect(g_gtk.window, "delete-event", G_CALLBACK(onDelete), nullptr);
    g_signal_connect(g_gtk.window, "window-state-event", G_CALLBACK(onWindowState), nullptr);
    g_gtk.im = gtk_im_multicontext_new();
    g_signal_connect(g_gtk.im, "commit", G_CALLBACK(onCommit), nullptr);
    g_gtk.volumes = g_volume_monitor_get();
    g_signal_connect(g_gtk.volumes, "mount-added", G_CALLBACK(onMountAdded), nullptr);
    g_signal_connect(g_gtk.volumes, "mount-removed", G_CALLBACK(onMountRemoved), nullptr);
    // Showing must come before the last steps: it realises the area, which until then has no
    // GdkWindow to give the input method.
    gtk_widget_show_all(g_gtk.window);
    gtk_widget_grab_focus(g_gtk.area);
    gtk_im_context_set_client_window(g_gtk.im, gtk_widget_get_window(g_gtk.area));
    g_gtk.width = width;
    g_gtk.height = height;
    // Set last, so post and present accept work only for a finished window.
    g_gtk.exists = true;
    return Err_none;
}

void destroyWindow(void*)
{
    // Cleared before anything is torn down so that post and present queue nothing more; the
    // draining loop at the end could otherwise keep finding new work.
    g_gtk.exists = false;
    if (g_gtk.volumes != nullptr) {
        // The volume monitor is shared and may outlive this reference, so dropping it would not by
        // itself disconnect the handlers.
        g_signal_handlers_disconnect_by_func(g_gtk.volumes, reinterpret_cast<gpointer>(onMountAdded), nullptr);
        g_signal_handlers_disconnect_by_func(g_gtk.volumes, reinterpret_cast<gpointer>(onMountRemoved), nullptr);
        g_object_unref(g_gtk.volumes);
        g_gtk.volumes = nullptr;
    }
    if (g_gtk.im != nullptr) {
        gtk_im_context_set_client_window(g_gtk.im, nullptr);
        g_object_unref(g_gtk.im);
        g_gtk.im = nullptr;
    }
    if (g_gtk.window != nullptr)
        gtk_widget_destroy(g_gtk.window);
    g_gtk.window = nullptr;
    g_gtk.area = nullptr;
    // Posted messages still queued run against no window: drain them.
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);
}

void clientSize(void*, std::int32_t* width, std::int32_t* height)
{
    // The size the window asked for until GTK has allocated it.
    *width = g_gtk.width;
    *height = g_gtk.height;
}

// Interrupt and terminate close the window as its close button does. A
// dialog open at the time (each runs its own loop, in which this arrives)
// is closed as by its window's close button, so that whoever waits for its
// answer goes on to the end too.
gboolean onSignal(gpointer)
{
    // g_unix_signal_add delivers this from the main loop, not in signal context, so GTK calls are
    // allowed here. The flag is set before any dialog is answered, so code resumed by an answer is
    // refused its next dialog.
    g_gtk.ending = true;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next)
        if (GTK_IS_DIALOG(w->data))
            gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_DELETE_EVENT);
    g_list_free(windows);
    (void)Host_wndProc(HostMsg_close, 0, 0);
    return G_SOURCE_CONTINUE;
}

// Blocks in gtk_main until quit and returns quit's code. The UI loop is served from inside GTK's
// through loopWatch, for its descriptor, and loopTimer, for its deadlines; a null loop installs
// neither.
int run(void*, UiLoop* loop)
{
    g_gtk.loop = loop;
    const guint interrupt = g_unix_signal_add(SIGINT, onSignal, nullptr);
    const guint terminate = g_unix_signal_add(SIGTERM, onSignal, nullptr);
    if (loop != nullptr) {
        g_gtk.loopWatch = g_unix_fd_add(UiLoop_descriptor(loop), G_IO_IN, loopWoken, nullptr);
        scheduleLoop();
    }
    gtk_main();
    g_source_remove(interrupt);
    g_source_remove(terminate);
    if (g_gtk.loopWatch != 0)
        g_source_remove(g_gtk.loopWatch);
    if (g_gtk.loopTimer != 0)
        g_source_remove(g_gtk.loopTimer);
    g_gtk.loopWatch = g_gtk.loopTimer = 0;
    g_gtk.loop = nullptr;
    return g_gtk.quitCode;
}

void quit(void*, int code)
{
    // The code is stored before the loop is told to stop, since run reads it after gtk_main
    // returns. Clearing exists turns away messages posted between here and destroyWindow.
    g_gtk.quitCode = code;
    g_gtk.exists = false;
    gtk_main_quit();
}

// Shows a modal box and waits in a nested loop. Returns 1 for OK or Yes and 0 for everything else,
// including a box that was closed, or not shown because ending is set.
int messageBox(void*, const char16_t* text, const char16_t* caption, std::uint32_t kind)
{
    if (g_gtk.ending)
        return 0;
    char* body = toUtf8(text);
    char* title = toUtf8(caption);
    const GtkMessageType type = kind == HostBox_yesNo   ? GTK_MESSAGE_QUESTION
                                : kind == HostBox_info ? GTK_MESSAGE_INFO
                                : kind == HostBox_okCancel ? GTK_MESSAGE_OTHER
                                                           : GTK_MESSAGE_WARNING;
    const GtkButtonsType buttons = kind == HostBox_yesNo      ? GTK_BUTTONS_YES_NO
                                   : kind == HostBox_okCancel ? GTK_BUTTONS_OK_CANCEL
                                                              : GTK_BUTTONS_OK;
    // The body is passed as an argument of %s, so percent signs in it are shown as text and not
    // read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(g_gtk.window != nullptr ? GTK_WINDOW(g_gtk.window) : nullptr,
                                               GTK_DIALOG_MODAL, type, buttons, "%s", body);
    gtk_window_set_title(GTK_WINDOW(dialog), title);
    const gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    g_free(body);
    g_free(title);
    return answer == GTK_RESPONSE_OK || answer == GTK_RESPONSE_YES ? 1 : 0;
}

// Asks for one line of text in a modal dialog. Returns a heap copy that the caller owns, or null
// when cancelled or when ending is set.
char16_t* textEntry(void*, const char16_t* title, const char16_t* initial)
{
    if (g_gtk.ending)
        return nullptr;
    char* heading = toUtf8(title);
    GtkWidget* dialog = gtk_dialog_new_with_buttons(heading, g_gtk.window != nullptr ? GTK_WINDOW(g_gtk.window) : nullptr,
                                                    GTK_DIALOG_MODAL, "_Cancel", GTK_RESPONSE_CANCEL, "_OK",
                                                    GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new(heading));
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    // Room for a page's title or an address.
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 48);
    gtk_container_set_border_width(GTK_CONTAINER(box), 8);
    gtk_box_set_spacing(GTK_BOX(box), 6);
    char* preset = toUtf8(initial);
    gtk_entry_set_text(GTK_ENTRY(entry), preset);
    g_free(preset);
    gtk_container_add(GTK_CONTAINER(box), entry);
    gtk_widget_show_all(dialog);
    char16_t* out = nullptr;
    // The entry owns its text, so it is copied before the dialog is destroyed.
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK)
        out = toUtf16(gtk_entry_get_text(GTK_ENTRY(entry)));
    gtk_widget_destroy(dialog);
    g_free(heading);
    return out;
}

void minimise(void*)
{
    if (g_gtk.window != nullptr)
        gtk_window_iconify(GTK_WINDOW(g_gtk.window));
}

void raise(void*)
{
    if (g_gtk.window != nullptr)
        gtk_window_present(GTK_WINDOW(g_gtk.window));
}

GtkWindow* parent()
{
    return g_gtk.window != nullptr ? GTK_WINDOW(g_gtk.window) : nullptr;
}

// Once ending is set this answers 0 without showing the dialog, and the three slots after it do
// the same.
int addressDialog(void*, HostAddressForm* form)
{
    return g_gtk.ending ? 0 : GtkDialogs_address(parent(), form);
}

int loginDialog(void*, HostLoginForm* form)
{
    return g_gtk.ending ? 0 : GtkDialogs_login(parent(), form);
}

int listDialog(void*, HostListForm* form)
{
    return g_gtk.ending ? 0 : GtkDialogs_list(parent(), form);
}

int preferencesSheet(void*, HostPrefsForm* form, AppSettings* settings)
{
    return g_gtk.ending ? 0 : GtkDialogs_preferences(parent(), form, settings);
}

// Gives the size of the area's default font in pixels, or 16 when there is no area or no usable
// size.
std::int32_t textHeight(void*)
{
    if (g_gtk.area == nullptr)
        return 16;
    PangoContext* pango = gtk_widget_get_pango_context(g_gtk.area);
    const PangoFontDescription* font = pango_context_get_font_description(pango);
    const gint size = font != nullptr ? pango_font_description_get_size(font) : 0;
    if (size <= 0)
        return 16;
    // Points to pixels at 96 dpi.
    const double points = static_cast<double>(size) / PANGO_SCALE;
    // An 11 point font gives 11 * 96 / 72 + 0.5 = 15.17, so 15.
    return static_cast<std::int32_t>(points * 96.0 / 72.0 + 0.5);
}

}  // namespace

// Unlike gtk_init, gtk_init_check reports a failure to open the display instead of ending the
// process. It also removes the options GTK recognises from argc and argv.
bool GtkBackend_init(int* argc, char*** argv)
{
    return gtk_init_check(argc, argv) != FALSE;
}

// Fills in the slot table inside g_gtk and returns a pointer to it, valid for the life of the
// process. The slots ignore their data argument and use g_gtk directly, so the backend serves one
// window.
const HostBackend* GtkBackend_get()
{
    HostPrefs_setServices(Xdg_prefsServices());
    g_gtk.backend = HostBackend{
        .name = "gtk",
        .data = &g_gtk,
        .createWindow = createWindow,
        .destroyWindow = destroyWindow,
        .clientSize = clientSize,
        .run = run,
        .quit = quit,
        .post = post,
        .present = present,
        .messageBox = messageBox,
        .textEntry = textEntry,
        .minimise = minimise,
        .raise = raise,
        .textHeight = textHeight,
        .addressDialog = addressDialog,
        .loginDialog = loginDialog,
        .listDialog = listDialog,
        .preferencesSheet = preferencesSheet,
        // No displayRotation: the window system already turns a rotated
        // monitor's picture and hands the window an upright screen of the
        // turned size, which a resize brings in; passing its rotation on
        // would turn the picture a second time.
        .displayRotation = nullptr,
    };
    return &g_gtk.backend;
}

// Exported under its unmangled name so that it can be looked up in a shared library. Null means
// GTK could not start, and the preference services are then not set here.
extern "C" __attribute__((visibility("default"))) const HostBackend* TorvexGtk_open(int* argc, char*** argv)
{
    return GtkBackend_init(argc, argv) ? GtkBackend_get() : nullptr;
}
