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
