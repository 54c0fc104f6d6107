// HTML forms: the record of each form group (subtype 4), the controls tied
// to it (also those outside the form element), radio groups while the form
// is parsed, reset, submission in the three encodings and the activation
// callbacks that submit or reset from a control.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct FormCtl;
struct FormCtlMessage;
struct Umo_Document;
struct Umo_Node;
struct Url;

enum : std::uint32_t {
    Umo_FormMethod_get = 1,
    Umo_FormMethod_post = 2,
    Umo_FormEncoding_urlencoded = 1,
    Umo_FormEncoding_multipart = 2,
    Umo_FormEncoding_plain = 3,
};

// One distinct non-empty radio name of a form while it is parsed, with the
// radio that stays checked (only compared, never followed after the parse).
struct Umo_RadioGroup {
    Umo_RadioGroup* next;
    char16_t* name;  // owned
    FormCtl* checked;
};

struct Umo_FormRecord {
    Umo_Node* formNode;
    Url* action;             // owned; null: the document's base URL
    char16_t* target;        // owned window-target name, or null
    std::uint32_t method;    // Umo_FormMethod_*; 0 until closed
    std::uint32_t encoding;  // Umo_FormEncoding_*; 0 until closed
    char16_t* acceptCharset;  // owned, or null
    std::int32_t charset;     // character set of the submission (runtime/charset.h)
    std::uint32_t controlCount;
    Umo_Node** controls;  // controls registered from outside the form element; emptied slots null
    std::uint32_t capacity;
    Umo_RadioGroup* radioGroups;
};

// The control that submits: a button, an image with its click coordinates
// ("x,y", owned and consumed by the submit; null without), or none.
struct Umo_FormSubmitter {
    FormCtl* control;
    std::uint32_t code;
    char16_t* coordinates;
};

// One name and value pair to encode (UTF-16; a null value counts as empty).
struct Umo_FormField {
    char16_t* name;
    char16_t* value;
};

// What one submission sends: the request header line ("Content-Type: ...\r\n",
// null for GET), the body (NUL-terminated, the NUL not counted) and the
// multipart boundary.
struct Umo_Submission {
    char* header;
    std::uint8_t* body;
    std::size_t capacity;
    std::size_t length;
    char boundary[41];
};

// Length of a multipart boundary: random letters and digits, never found in
// the encoded names and values.
constexpr std::size_t Umo_Form_boundaryLength = 32;

// ---- Records ----

// A zeroed record for formNode (made a form group of subtype 4), which
// becomes the document's active form. 1 out of memory.
[[nodiscard]] ErrorNumber Umo_Form_create(Umo_Document* document, Umo_Node* formNode, Umo_FormRecord** out);
// Sets the non-null or non-zero arguments (the URL copied, the text
// duplicated). 1 when a copy fails.
[[nodiscard]] ErrorNumber Umo_Form_setFields(Umo_FormRecord* record, const Url* action, std::uint32_t method,
                                             std::uint32_t encoding, const char16_t* acceptCharset);
// The same on the active form (nothing without one) or on formNode's record
// (nothing for a node that is no form group); under the write lock.
[[nodiscard]] ErrorNumber Umo_Form_setAttributes(Umo_Document* document, const Url* action, std::uint32_t method,
                                                 std::uint32_t encoding, const char16_t* acceptCharset);
[[nodiscard]] ErrorNumber Umo_Form_setAttributesOf(Umo_Document* document, Umo_Node* formNode, const Url* action,
                                                   std::uint32_t method, std::uint32_t encoding,
                                                   const char16_t* acceptCharset);
// Copies of the attributes (null outputs skipped); 1545 for a node that is no
// form group, 1 when the URL copy fails.
[[nodiscard]] ErrorNumber Umo_Form_getAttributes(Umo_Document* document, Umo_Node* formNode, Url** action,
                                                 std::uint32_t* method, std::uint32_t* encoding,
                                                 char16_t** acceptCharset);
[[nodiscard]] ErrorNumber Umo_Form_setTarget(Umo_Document* document, Umo_Node* formNode, const char16_t* text,
                                             std::size_t length);
[[nodiscard]] ErrorNumber Umo_Form_getTarget(Umo_Document* document, Umo_Node* formNode, char16_t** out);
// Closes the active form: method and encoding defaults (GET forces URL
// encoding), the submission charset from the accept-charset list, the radio
// groups of the parse freed; with detach the document has no active form
// any more. Umo_Form_end takes the write lock and detaches.
[[nodiscard]] ErrorNumber Umo_Form_close(Umo_Document* document, int detach);
[[nodiscard]] ErrorNumber Umo_Form_end(Umo_Document* document);
void Umo_Form_free(Umo_FormRecord* record);
// The record of a form group, else null (no lock taken).
Umo_FormRecord* Umo_Form_recordOf(Umo_Node* formNode);

// ---- Controls ----

// Ties a new control, or a form-related group (subtype 2, a fieldset), to
// its form: explicitForm's record, else the active form's; a node inside a
// form element belongs to it, one outside goes into the record's array (a
// form-related group also gets the form as its owner word). Installs the
// activation callback of a control's type. 1545 for a node that is neither;
// 1 when the array cannot grow.
[[nodiscard]] ErrorNumber Umo_Form_registerControl(Umo_Document* document, Umo_Node* explicitForm,
                                                   Umo_Node* controlNode);
// Installs the activation callback of the control's type (submit, reset,
// implicit submission, radio); a checked radio enters record's radio group of
// its name, and is unchecked when another radio of the name came first.
// Under the document's write lock; record may be null.
void Umo_Form_attachControl(Umo_FormRecord* record, FormCtl* control);
// The control (or form-related group) leaves its form's array and has no
// owner any more.
void Umo_Form_unregisterControl(Umo_Document* document, Umo_Node* controlNode);
// Forgets a control being destroyed (its slot in its form's array).
void Umo_Form_forgetControl(FormCtl* control);
// The form a node belongs to: a control's owner, else the nearest ancestor
// form group (not being destroyed); null when none (1545).
[[nodiscard]] ErrorNumber Umo_Form_findOwner(Umo_Node* node, Umo_Node** formNode);
void Umo_Form_setOwner(Umo_Node* controlNode, Umo_Node* formNode);
// Under the write lock: formNode (a form group, or null) becomes the owner
// of a form-related group (subtype 2, or about to become one), kept in the
// group's object word and listed in the form's array; 1539 for a control
// or form group, 1545 for a formNode that is no form, 1 when the array
// cannot grow (nothing changed).
[[nodiscard]] ErrorNumber Umo_Form_setGroupOwner(Umo_Node* group, Umo_Node* formNode);
// The form a node belongs to (as Umo_Form_findOwner, under the read lock),
// with a reference the caller releases (Umo_Node_release); 1545 when none.
[[nodiscard]] ErrorNumber Umo_Form_getFormNode(Umo_Document* document, Umo_Node* node, Umo_Node** formNode);
// The form's controls: the form-control groups of its subtree in document
// order, then the registered ones not already among them. *nodes is a new
// array (Heap_free), the caller holds the read lock while it uses it.
[[nodiscard]] ErrorNumber Umo_Form_collectControls(Umo_Document* document, Umo_FormRecord* record,
                                                   Umo_Node*** nodes, std::uint32_t* count);
// Text fields (16, 32, 1024) and submit buttons (3, 4, 80, 144) of the form.
[[nodiscard]] ErrorNumber Umo_Form_countKinds(Umo_Document* document, Umo_FormRecord* record,
                                              std::uint32_t* textFields, std::uint32_t* submitButtons,
                                              FormCtl** lastSubmit);

// ---- Select lists and their option elements ----
// Called under the document's write lock (the node tree reports its changes
// with it held). The option's index is the number of option controls before
// it in the select element (also inside an optgroup of it).

// Lists the option group's control in the select group's list at its index;
// a selected option, or the first option of a single-choice list, becomes
// the selection. Nothing for an option already listed. 1539 when the option
// is not a child of the select element (nor of an optgroup child of it),
// 1545 when either group carries no control of its kind.
[[nodiscard]] ErrorNumber Umo_Select_addOption(Umo_Node* selectGroup, Umo_Node* optionGroup);
// Takes the option out of the list; when it was selected and the list
// chooses one option only, the first remaining option becomes selected.
// 1539 when the option is not listed in that select.
[[nodiscard]] ErrorNumber Umo_Select_removeOption(Umo_Node* selectGroup, Umo_Node* optionGroup);
// A node linked into the tree (or made a control): an option inside a select
// element joins its list.
[[nodiscard]] ErrorNumber Umo_Select_onOptionInserted(Umo_Node* node);
// A node about to be unlinked: a control or a form-related group leaves its
// form, an option leaves its list.
void Umo_Select_onOptionRemoved(Umo_Document* document, Umo_Node* node);

// ---- Actions ----

// Runs "onreset" (not cancellable), then resets every control to its markup
// state.
[[nodiscard]] ErrorNumber Umo_Form_reset(Umo_Document* document, Umo_Node* formNode);
[[nodiscard]] ErrorNumber Umo_Form_resetControls(Umo_Document* document, Umo_Node* formNode);
// Runs "onsubmit"; a handler that returned false drops the submit.
[[nodiscard]] ErrorNumber Umo_Form_submitWithEvent(Umo_Document* document, Umo_Node* formNode,
                                                   Umo_FormSubmitter* submitter);
// Submits at once, without the event, with control (may be null) as submitter.
[[nodiscard]] ErrorNumber Umo_Form_submitFromScript(Umo_Document* document, Umo_Node* formNode, FormCtl* control);
// Encodes the successful controls and asks for the navigation to the
// form's action in its target. submitter may be null; its coordinates are
// consumed. 1545 without a record.
[[nodiscard]] ErrorNumber Umo_Form_submit(Umo_Document* document, Umo_Node* formNode, Umo_FormSubmitter* submitter);
// The successful fields of the form, as Umo_Form_submit sends them (for
// tools and tests): a new array of fields (Umo_Form_freeFields).
[[nodiscard]] ErrorNumber Umo_Form_fields(Umo_Document* document, Umo_Node* formNode, Umo_FormSubmitter* submitter,
                                          Umo_FormField** fields, std::size_t* count);
void Umo_Form_freeFields(Umo_FormField* fields, std::size_t count);

// ---- Encoding ----

// Converts the fields to charset and encodes them (1 URL-encoded, 2
// multipart with a fresh random boundary, 3 plain text) into submission's
// body. 1 out of memory; a converter's error as it is.
[[nodiscard]] ErrorNumber Umo_Submission_encode(EngineContext* ctx, Umo_Submission* submission,
                                                std::uint32_t encoding, std::int32_t charset,
                                                const Umo_FormField* fields, std::size_t count);
void Umo_Submission_free(Umo_Submission* submission);

// ---- Activation callbacks (control notify callbacks; react to code 4) ----

ErrorNumber Umo_Form_onSubmitButton(FormCtlMessage* message, std::uintptr_t* result);
ErrorNumber Umo_Form_onResetButton(FormCtlMessage* message, std::uintptr_t* result);
ErrorNumber Umo_Form_onRadioChecked(FormCtlMessage* message, std::uintptr_t* result);
ErrorNumber Umo_Form_onTextEnter(FormCtlMessage* message, std::uintptr_t* result);

// Registers the payload class of form records; after Umo_Context_create.
[[nodiscard]] ErrorNumber Umo_Form_register(EngineContext* ctx);
