// Test support: the HTML layer's steps (tests/html/html_layer.h: the
// window timer, the network client and the HTML, MHTML and text importers)
// over the forms layer (forms_layer.h), for the suites of pages whose form
// controls are part of what they check: the parser's trees with their
// controls' content, and the layout of pages holding controls. The
// executable links forms and below, no engine.
#pragma once

#include "tests/forms/forms_layer.h"
#include "tests/html/html_layer.h"
#include "tests/html/html_page_fixture.h"

inline ErrorNumber FormsPageLayer_start(EngineContext* ctx)
{
    return HtmlLayer_startOn<FormsLayer_start>(ctx);
}

inline void FormsPageLayer_stop(EngineContext* ctx)
{
    HtmlLayer_stopOn<FormsLayer_stop>(ctx);
}

using FormsPageLayerFixture = LayersFixture<FormsPageLayer_start, FormsPageLayer_stop>;
// A document into which a page is parsed, over that context.
using FormsPageFixture = HtmlPageFixtureOn<FormsPageLayerFixture>;
