// The page's events reaching its form controls: the forms module's record
// of hooks through which the document asks a control's flags and hands it
// the key, pointer, focus and click events raised on its element.
#pragma once

#include "platform/context.h"
#include "platform/error.h"

// Registers the hooks with the document representation (after
// Umo_Context_create).
[[nodiscard]] ErrorNumber FormCtl_registerPageInput(EngineContext* ctx);
