// Forms and form controls for scripts: the Form class, the input class of
// every control, the Option and OptionArray classes of select lists, and
// the record through which the forms module (above this layer) serves
// their reads and writes of controls and form records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct FormCtl;
struct JsContext;
struct JsObject;
struct ScriptDocument;
struct Umo_Document;
struct Umo_Node;
struct Url;

// Caps on what one script may ask of a select list: options added by one
// assignment of length or of an index, and options a list may hold.
constexpr std::uint32_t DomOption_maxOptions = 10000;

// What the forms module does for scripts. Controls are the objects of
// form-control groups (Umo_Group_getKind subtype 1); the caller holds no
// lock unless a slot says so. Every slot must be set.
struct ScriptFormHooks {
    // The control's type code (16 text, 48 check box, 256 select, 768 option...).
    ErrorNumber (*controlType)(const FormCtl* control, std::uint16_t* type);
    // The current value as a new heap text (null for none); the caller holds
    // the document's read lock.
    ErrorNumber (*getValue)(FormCtl* control, char16_t** text);
    // The caller holds the document's write lock.
    ErrorNumber (*setValue)(FormCtl* control, const char16_t* text, std::size_t length);
    ErrorNumber (*isChecked)(FormCtl* control, int* on);
    ErrorNumber (*isDefaultChecked)(FormCtl* control, int* on);
    ErrorNumber (*setChecked)(FormCtl* control, int on);
    // Default and current state together.
    ErrorNumber (*initChecked)(FormCtl* control, int on);
    ErrorNumber (*getFlags)(FormCtl* control, std::uint32_t* flags);
    ErrorNumber (*getOptionText)(FormCtl* control, char16_t** text);
    ErrorNumber (*setOptionText)(FormCtl* control, const char16_t* text, std::size_t length);
    // Makes the option at index of the option's list the selected, current
    // and visible row; 19 when the option is in no list.
    ErrorNumber (*selectOption)(FormCtl* option, std::uint32_t index);
    // Gives an element made by a script (tag: input, button, select, option,
    // textarea) the control its markup would have given it; others: 0.
    ErrorNumber (*createControl)(Umo_Document* document, Umo_Node* element, std::uint32_t tag);
    // The form record of a form group: copies of its action (null outputs
    // skipped); 1545 for a node without a record.
    ErrorNumber (*getFormFields)(Umo_Document* document, Umo_Node* form, Url** action, std::uint32_t* method,
                                 std::uint32_t* encoding);
    // Sets the non-null action (copied) and the non-zero method.
    ErrorNumber (*updateFormFields)(Umo_Document* document, Umo_Node* form, const Url* action,
                                    std::uint32_t method);
    ErrorNumber (*getTarget)(Umo_Document* document, Umo_Node* form, char16_t** text);
    ErrorNumber (*setTarget)(Umo_Document* document, Umo_Node* form, const char16_t* text, std::size_t length);
    // Submits the whole form without a submitting control and without its
    // "onsubmit" handlers; 1545 without a record.
    ErrorNumber (*submit)(Umo_Document* document, Umo_Node* form);
    // Puts the controls back to their markup state, without "onreset".
    ErrorNumber (*reset)(Umo_Document* document, Umo_Node* form);
    // The form a control belongs to, with a reference; null when none.
    ErrorNumber (*formOf)(Umo_Document* document, Umo_Node* control, Umo_Node** form);
    // The form a control belongs to: the form it was given, else its nearest
    // form ancestor; null when none. The caller holds the read lock; no
    // reference is taken.
    Umo_Node* (*controlForm)(Umo_Node* control);
    // Applies the document's focus again, and that of the focused frames
    // inside it (what a control's blur asks for).
    ErrorNumber (*refreshFocus)(Umo_Document* document);
};

// Registers the forms module's record (kept by reference) with the engine's
// script host; 19968 without a host.
[[nodiscard]] ErrorNumber ScriptHost_setFormHooks(EngineContext* ctx, const ScriptFormHooks* hooks);
// The record, or null while the forms module has given none.
const ScriptFormHooks* ScriptHost_formHooks(const ScriptDocument* scriptDocument);

// ---- The classes ----

// Form, then input, Option and OptionArray; false when one cannot be made.
[[nodiscard]] bool DomForm_initClass(ScriptDocument* scriptDocument);
JsObject* DomForm_wrap(ScriptDocument* scriptDocument, JsObject* parent, Umo_Node* form);
// Null for an element whose control has no input kind (an option).
JsObject* DomInput_wrap(ScriptDocument* scriptDocument, JsObject* parent, Umo_Node* element);
JsObject* DomOption_wrap(ScriptDocument* scriptDocument, JsObject* parent, Umo_Node* option);
