// Registers the layout entry points with the document representation, which
// calls them through its layout hooks.
#include "engine/document/module_hooks.h"
#include "engine/document/stylesheet_list.h"
#include "engine/layout/default_style.h"
#include "engine/layout/focus.h"
#include "engine/layout/hit_test.h"
#include "engine/layout/layout.h"
#include "engine/layout/node_box.h"
#include "engine/layout/node_record.h"
#include "engine/layout/rule_index.h"
#include "engine/layout/text_style.h"

namespace {

// Namespace-scope constexpr data lives as long as the program, so the address that Layout_register
// hands over stays valid however long it is kept.
constexpr Umo_LayoutHooks k_layoutHooks = {
    .layoutDocument = Layout_document,
    .updateInPlace = Layout_updateInPlace,
    .freeGroupLink = LayoutNodeRecord_drop,
    .freeRuleIndex = RuleIndex_free,
    .revalidateFocus = Umo_Focus_revalidate,
    .freePageItems = Layout_freePageItems,
    .freeLayoutCache = LayoutCache_free,
    .repaintNode = Umo_hitTest,
    .findLayoutBox = Layout_findNodeBox,
    .boundingBox = Umo_Node_boundingBox,
};

}  // namespace

ErrorNumber Layout_register(EngineContext* ctx)
{
    // The order matters for failures: an error from registering the hooks is returned at once and
    // the default style is not filled. The result of the fill becomes the result of the whole.
    ERR_TRY(Umo_registerLayout(ctx, &k_layoutHooks));
    return Umo_DefaultStyle_fill(ctx, DefaultStyle_init);
}
