// The host's GTK 3 backend: the main window with a drawing area that
// paints the screen drivers' RGB565 image with cairo, mouse and keys turned
// into the window procedure's messages (characters through the input
// method), the UI loop's timers run inside GTK's main loop, and modal
// message boxes and text entries. GTK is called only on the UI thread:
// posts and presents from other threads are queued to it.
#pragma once

#include "host/host.h"

// Whether a display can be opened (gtk_init_check); call once, first.
bool GtkBackend_init(int* argc, char*** argv);
// The backend record (process-wide).
const HostBackend* GtkBackend_get();

// The window module: the backend and GTK live in a shared object beside the
// torvex executable, loaded only when a window is opened, so that a run
// without a window never loads GTK. Its one entry point opens the display
// (taking GTK's options out of argv) and answers the backend, or null
// without a display. The module's calls into the host and the application
// are resolved against the executable, which exports its symbols.
extern "C" const HostBackend* TorvexGtk_open(int* argc, char*** argv);
using TorvexGtkOpenFn = const HostBackend* (*)(int* argc, char*** argv);
inline constexpr char TorvexGtk_moduleName[] = "torvex-gtk.so";
inline constexpr char TorvexGtk_openSymbol[] = "TorvexGtk_open";
