// Form controls: the engine-wide form-control module (set-up and end; the controls are built later).
#pragma once

#include "platform/context.h"
#include "platform/error.h"

struct FormControl;

// Creates the module record into ctx->formControls. 0 while not built yet.
[[nodiscard]] ErrorNumber FormCtl_init(EngineContext* ctx);
// Frees the module and clears the field; safe when it is zero.
void FormCtl_final(EngineContext* ctx);
// Detaches the control from its owner and frees it. Null accepted; 0.
ErrorNumber FormCtl_destroy(FormControl* control);
// Registers the payload class of form-control groups with the document
// representation; after Umo_Context_create. Its registration errors.
[[nodiscard]] ErrorNumber FormCtl_register(EngineContext* ctx);
