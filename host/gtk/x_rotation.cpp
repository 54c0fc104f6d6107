// The X screen's rotation, read through the RandR extension: kept apart
// from the backend because the X headers define short macro names.
#include "host/gtk/gtk_backend.h"

#include <gtk/gtk.h>

#ifdef NIMBO_HAVE_XRANDR
#include <gdk/gdkx.h>
#include <X11/extensions/Xrandr.h>
#endif

std::uint32_t GtkBackend_screenRotation()
{
#ifdef NIMBO_HAVE_XRANDR
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display))
        return 0;
    ::Display* x = GDK_DISPLAY_XDISPLAY(display);
    int eventBase = 0, errorBase = 0;
    if (XRRQueryExtension(x, &eventBase, &errorBase) == 0)
        return 0;
    XRRScreenConfiguration* config = XRRGetScreenInfo(x, DefaultRootWindow(x));
    if (config == nullptr)
        return 0;
    Rotation current = 0;
    (void)XRRConfigRotations(config, &current);
    XRRFreeScreenConfigInfo(config);
    // A quarter turn either way; a half turn shows the same shape upright.
    switch (current & (RR_Rotate_0 | RR_Rotate_90 | RR_Rotate_180 | RR_Rotate_270)) {
    case RR_Rotate_90: return 1;
    case RR_Rotate_270: return 2;
    default: return 0;
    }
#else
    return 0;  // without RandR the screen counts as upright
#endif
}
