// What page scripts ask of controls and form records: the forms module's
// record for the script host, which sits below this module and reaches the
// controls only through it.
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/layout/focus.h"
#include "forms/form_controls.h"
#include "forms/form_record.h"
#include "forms/form_widgets.h"
#include "script/dom/dom_form.h"

namespace {

// Fits the forms module's functions to the table of calls the script host makes, and hands that
// table over at registration. Functions whose signature and results already suit the host are
// entered directly. The small adapters here climb from an option to its select, fill in arguments
// that scripts do not supply, and decide how a missing form or form record is answered.
ErrorNumber selectOption(FormCtl* option, std::uint32_t index)
{
    // An option's list is its parent control (an option group hands the
    // selection on to the select above it).
    FormCtl* select = option != nullptr ? FormCtl_getParent(option) : nullptr;
    while (select != nullptr && !FormCtl_isOfClass(select, FormClass_select))
        select = FormCtl_getParent(select);
    if (select == nullptr)
        return Err_notFound;
    return FormCtl_selectIndex(select, index);
}

ErrorNumber getFormFields(Umo_Document* document, Umo_Node* form, Url** action, std::uint32_t* method,
                          std::uint32_t* encoding)
{
    return Umo_Form_getAttributes(document, form, action, method, encoding, nullptr);
}

// A form without a record has nothing to update and counts as success, while submit answers the
// same state with an error.
ErrorNumber updateFormFields(Umo_Document* document, Umo_Node* form, const Url* action, std::uint32_t method)
{
    if (Umo_Form_recordOf(form) == nullptr)
        return Err_none;
    return Umo_Form_setAttributesOf(document, form, action, method, 0, nullptr);
}

ErrorNumber submit(Umo_Document* document, Umo_Node* form)
{
    if (Umo_Form_recordOf(form) == nullptr)
        return 1545;
    return Umo_Form_submitFromScript(document, form, nullptr);
}

ErrorNumber reset(Umo_Document* document, Umo_Node* form)
{
    return Umo_Form_resetControls(document, form);
}

// Code 1545 from the lookup becomes success, so callers must test *form for null as well as the
// result. Other errors pass through.
ErrorNumber formOf(Umo_Document* document, Umo_Node* control, Umo_Node** form)
{
    *form = nullptr;
    ErrorNumber err = Umo_Form_getFormNode(document, control, form);
    return err == 1545 ? Err_none : err;
}

// Any lookup error comes back as null, the same answer as for a control without a form.
Umo_Node* controlForm(Umo_Node* control)
{
    Umo_Node* form = nullptr;
    return Umo_Form_findOwner(control, &form) == Err_none ? form : nullptr;
}

// The host is handed the address of this table; at namespace scope it has static storage, so the
// pointer stays valid.
constexpr ScriptFormHooks k_hooks = {
    .controlType = FormCtl_getType,
    .getValue = FormCtl_getValue,
    .setValue = FormCtl_setValue,
    .isChecked = FormCtl_isChecked,
    .isDefaultChecked = FormCtl_isDefaultChecked,
    .setChecked = FormCtl_setChecked,
    .initChecked = FormCtl_initChecked,
    .getFlags = FormCtl_getFlags,
    .getOptionText = FormCtl_getOptionText,
    .setOptionText = FormCtl_setOptionText,
    .selectOption = selectOption,
    .createControl = FormCtl_createForElement,
    .getFormFields = getFormFields,
    .updateFormFields = updateFormFields,
    .getTarget = Umo_Form_getTarget,
    .setTarget = Umo_Form_setTarget,
    .submit = submit,
    .reset = reset,
    .formOf = formOf,
    .controlForm = controlForm,
    .refreshFocus = Umo_Focus_refresh,
};

}  // namespace

ErrorNumber FormCtl_registerScript(EngineContext* ctx)
{
    return ScriptHost_setFormHooks(ctx, &k_hooks);
}
