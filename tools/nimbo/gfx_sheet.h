// Drawing sheets: a small text description of fills, strokes and masks
// drawn with the engine's drawing entry (the gfxdemo verb and the golden
// image tests share it; the reference script draws the same text with cairo).
#pragma once

#include <string>

#include "graphics/bitmap.h"

struct EngineContext;

// Draws the sheet described by text into a new format-4 bitmap at the given
// anti-aliasing level (-1: each item's own or the default). Returns 0 or the
// engine's error; *message tells which line failed. The caller releases
// *out.
ErrorNumber GfxSheet_draw(EngineContext* ctx, const std::string& text, int level, GfxBitmap** out,
                          std::string* message);
