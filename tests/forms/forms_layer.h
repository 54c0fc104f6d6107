// Test support: an engine context set up as far as the forms layer: the
// layers to the image manager (tests/image/image_layer.h), then the form
// controls' module, their payload classes and form records, the services
// they give the renderer and the HTML parser, the page input hooks, and
// layout's form-control items.
// The steps keep the order of the engine's own start; the teardown runs
// them back in reverse.
#pragma once

#include "engine/layout/line_box.h"
#include "forms/form_controls.h"
#include "forms/form_page_input.h"
#include "forms/form_visual.h"
#include "tests/image/image_layer.h"

inline ErrorNumber FormsLayer_start(EngineContext* ctx)
{
    ERR_TRY(ImageLayer_start(ctx));
    ERR_TRY(FormCtl_init(ctx));
    ERR_TRY(FormCtl_register(ctx));
    static constexpr LayoutServices k_services = {
        .fontMetrics = nullptr, .imageInfo = Image_layoutInfo, .referencePicture = nullptr, .formItem = FormCtl_layoutItem,
             .imageSizeKnown = Image_layoutSizeKnown};
    LayoutServices_set(ctx, &k_services);
    ERR_TRY(FormCtl_registerServices(ctx));
    return FormCtl_registerPageInput(ctx);
}

inline void FormsLayer_stop(EngineContext* ctx)
{
    // The documents go first, their controls with them, then the module.
    ImageManager_stopThreads(ctx);
    DocumentLayer_stopServices(ctx);
    ImageManager_joinThreads(ctx);
    Umo_Context_destroy(ctx);
    FormCtl_final(ctx);
    ImageLayer_stop(ctx);
}
