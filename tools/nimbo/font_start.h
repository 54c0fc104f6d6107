// The fonts every nimbo verb that lays out or draws text starts with: the
// program's font map and the system font folders, scanned once at start.
#pragma once

#include "platform/error.h"

struct EngineContext;

// The font engine of ctx (started, with its font directory configured)
// scans the system font folders: the one place every verb that draws text
// does it, once, at start. The scan's error.
[[nodiscard]] ErrorNumber NimboFonts_scanSystem(EngineContext* ctx);
// For verbs that start the font engine without an engine: configures the
// program's font directory (file://resource/fonts/) and scans the system
// font folders. The first error.
[[nodiscard]] ErrorNumber NimboFonts_configure(EngineContext* ctx);
