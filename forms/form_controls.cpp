// Form controls: the engine-wide form-control module (set-up and end; the controls are built later).
#include "forms/form_controls.h"

ErrorNumber FormCtl_init(EngineContext*)
{
    return Err_none;
}

void FormCtl_final(EngineContext* ctx)
{
    if (ctx != nullptr)
        ctx->formControls = nullptr;
}

ErrorNumber FormCtl_destroy(FormControl*)
{
    return Err_none;
}
