// Installs the style services of the HTML importer (HtmlStyleHost).
#pragma once

#include "platform/context.h"
#include "platform/error.h"

// Process-wide, like the selector matcher; called at engine start. Always 0.
[[nodiscard]] ErrorNumber Css_registerHtmlStyleHost(EngineContext* ctx);
