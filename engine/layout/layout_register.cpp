// Registers the layout entry points with the document representation, which
// calls them through its layout hooks.
#include "engine/document/module_hooks.h"
#include "engine/layout/layout.h"

namespace {

constexpr Umo_LayoutHooks k_layoutHooks = {
    .layoutDocument = Layout_document,
    .updateInPlace = Layout_updateInPlace,
    .freeGroupLink = nullptr,
    .freeRuleIndex = nullptr,
    .revalidateFocus = nullptr,
    .freePageItems = nullptr,
};

}  // namespace

ErrorNumber Layout_register(EngineContext* ctx)
{
    return Umo_registerLayout(ctx, &k_layoutHooks);
}
