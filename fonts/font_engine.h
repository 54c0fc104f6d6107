// Font engine: the engine-wide font manager (its set-up and end; the engine itself is built later).
#pragma once

#include "platform/context.h"
#include "platform/error.h"

struct Url;

// Creates the font manager into ctx->fontManager. 0 while the font engine is
// not built yet (the field stays zero).
[[nodiscard]] ErrorNumber FontEngine_init(EngineContext* ctx);
// Reads the font directory fontsDirectory (a directory URL) into the font map.
[[nodiscard]] ErrorNumber FontEngine_configure(EngineContext* ctx, const Url* fontsDirectory);
// Frees the font manager and clears the field; safe when it is zero.
void FontEngine_final(EngineContext* ctx);
