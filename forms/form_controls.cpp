// Form controls: the engine-wide form-control module (set-up and end; the controls are built later).
#include "forms/form_controls.h"

#include "engine/document/module_hooks.h"

namespace {

constexpr Umo_PayloadClass k_controlClass = {
    .destroy = [](Umo_Document*, void* payload) { (void)FormCtl_destroy(static_cast<FormControl*>(payload)); },
    .release = nullptr,
    .clone = nullptr,
};

}  // namespace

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

ErrorNumber FormCtl_register(EngineContext* ctx)
{
    return Umo_registerPayloadClass(ctx, Umo_Payload_formControl, &k_controlClass);
}
