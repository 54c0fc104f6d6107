// nimbo render --drawings N: a stand-in importer that shows the Office
// drawing of a presentation's slide N on a page of the slide's size, drawn by
// the shape renderer (the presentation importer itself shows more).
#pragma once

#include "platform/context.h"
#include "platform/error.h"

// Registers the stand-in for slide (from 1); it claims every compound file.
[[nodiscard]] ErrorNumber NimboDrawings_register(EngineContext* ctx, int slide);
