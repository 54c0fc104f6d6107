// The document's entry into the controls: a control's flags, and the events
// of the page raised on a control's element (its default action) handed to
// the control as pointer, key, focus and click input.
#include "forms/form_page_input.h"

#include <cstring>

#include "engine/document/document.h"
#include "engine/document/engine_events.h"
#include "engine/document/module_hooks.h"
#include "engine/document/node.h"
#include "forms/form_controls.h"
#include "forms/form_record.h"
#include "forms/form_widgets.h"
#include "platform/heap.h"

namespace {

FormCtl* controlOf(Umo_Node* group)
{
    if (group == nullptr || !Umo_Node_isGroup(group) || Umo_Node_getSubtype(group) != 1)
        return nullptr;
    return static_cast<FormCtl*>(reinterpret_cast<Umo_GroupNode*>(group)->object);
}

std::uint32_t controlFlags(Umo_Document*, Umo_Node* group)
{
    FormCtl* c = controlOf(group);
    return c != nullptr ? c->flags.load() : 0;
}

std::int32_t coordinate(std::uintptr_t word)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(word));
}

// The words follow the control-event layout: w[0] the event kind, w[3] the
// key (or a text block), w[4] and w[5] the pointer's point in document
// coordinates (for keys the key code and the key state, whose low half is 1
// when w[3] holds a block of text).
void controlEvent(Umo_Document* document, Umo_Node* group, const std::uintptr_t w[13])
{
    FormCtl* c = controlOf(group);
    if (c == nullptr || (c->flags & FormCtlFlag_placed) == 0)
        return;
    const auto kind = static_cast<std::uint32_t>(w[0]);
    switch (kind) {
    case FormEvent_focus:
        (void)FormInput_focus(Umo_Document_getEngine(document), c);
        return;
    case FormEvent_blur: {
        // Only the control that holds the input focus gives it up.
        EngineContext* ctx = Umo_Document_getEngine(document);
        if (ctx != nullptr && ctx->formControls != nullptr && ctx->formControls->focused == c)
            (void)FormInput_focus(ctx, nullptr);
        return;
    }
    case FormEvent_pointerDown:
    case FormEvent_pointerMove:
    case FormEvent_pointerUp:
        (void)FormInput_pointer(c, kind, coordinate(w[4]), coordinate(w[5]));
        return;
    case FormEvent_keyDown:
    case FormEvent_keyPress:
    case FormEvent_keyUp: {
        if (kind == FormEvent_keyUp && (w[5] & 0xFFFF) == 1 && w[3] != 0) {
            std::size_t bytes = 0;
            const void* data = Umo_InputBlock_data(reinterpret_cast<const Umo_InputBlock*>(w[3]), &bytes);
            std::size_t length = bytes / sizeof(char16_t);
            auto* text = static_cast<char16_t*>(Heap_alloc((length + 1) * sizeof(char16_t)));
            if (text == nullptr)
                return;
            if (length != 0)
                std::memcpy(text, data, length * sizeof(char16_t));
            text[length] = 0;
            (void)FormInput_key(c, kind, 0, text);
            Heap_free(text);
            return;
        }
        (void)FormInput_key(c, kind, static_cast<std::uint32_t>(w[3]), nullptr);
        return;
    }
    default:
        // Select, click and double click events on a control are the ones
        // it raised itself (its pointer handling already gave it the click):
        // handing them back would act twice.
        return;
    }
}

ErrorNumber nodeInserted(Umo_Document*, Umo_Node* node)
{
    return Umo_Select_onOptionInserted(node);
}

ErrorNumber ownerChanged(Umo_Document*, Umo_Node* group, Umo_Node* form)
{
    return Umo_Form_setGroupOwner(group, form);
}

constexpr Umo_FormsHooks k_hooks = {
    .ownerChanged = ownerChanged,
    .nodeInserted = nodeInserted,
    .nodeRemoved = Umo_Select_onOptionRemoved,
    .controlEvent = controlEvent,
    .controlFlags = controlFlags,
};

}  // namespace

ErrorNumber FormCtl_registerPageInput(EngineContext* ctx)
{
    return Umo_registerForms(ctx, &k_hooks);
}
