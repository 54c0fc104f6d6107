// Form controls: the control object (FormCtl) that the HTML tree builder and
// scripts create, the form code reads and submits, layout measures and the
// renderer draws; the class records copied into every control as its class
// chain, the engine-wide module with the class registry and default font;
// values, checked state, submission and the delivery of events.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "forms/form_list.h"
#include "graphics/pixel_format.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/pal_thread.h"
#include "runtime/rect.h"

struct FontInstance;
struct FormCtl;
struct FormCtlClass;
struct FormCtlEvent;
struct FormLayoutRequest;
struct FormTextStyle;
struct FormVisual;
struct FormControlItem;
struct FormReport;
struct GfxTransform;
struct RenderSettings;
struct RenderTarget;
struct Umo_Document;
struct Umo_Node;
struct Url;

// Control flags.
enum : std::uint32_t {
    FormCtlFlag_constructed = 0x1,
    FormCtlFlag_realised = 0x2,
    FormCtlFlag_placed = 0x4,
    FormCtlFlag_laidOut = 0x8,
    FormCtlFlag_fixedSize = 0x10,
    FormCtlFlag_shown = 0x100,
    FormCtlFlag_enabled = 0x200,
    FormCtlFlag_input = 0x400,
    FormCtlFlag_listOption = 0x800,
    FormCtlFlag_activation = 0x1000,
    FormCtlFlag_lookPlain = 0x10000,
    FormCtlFlag_lookChecked = 0x20000,
    FormCtlFlag_lookSecond = 0x40000,
    FormCtlFlag_lookMask = 0xFF0000,
};

// Type codes: the HTML kind of a control.
enum : std::uint16_t {
    FormType_none = 0,
    FormType_buttonPlain = 2,   // button element of type reset or button
    FormType_buttonSubmit = 3,  // button element of type submit or without a type
    FormType_text = 16,
    FormType_password = 32,
    FormType_checkbox = 48,
    FormType_radio = 64,
    FormType_submit = 80,
    FormType_reset = 96,
    FormType_file = 112,
    FormType_hidden = 128,
    FormType_image = 144,
    FormType_button = 160,
    FormType_select = 256,
    FormType_option = 768,
    FormType_textarea = 1024,
};

// Class ids (FormCtlClassId).
enum : std::uint32_t {
    FormClass_root = 1,
    FormClass_override = 2,
    FormClass_base = 10,
    FormClass_toggle = 11,
    FormClass_pushButton = 12,
    FormClass_radio = 13,
    FormClass_checkBox = 14,
    FormClass_scrollBar = 15,
    FormClass_textField = 16,
    FormClass_select = 18,
    FormClass_option = 21,
};

// The record {control, code, value} a control hands its owner: codes 0
// checked, 1 unchecked, 2 scroll position changed, 3 option key event, 4
// activated.
struct FormCtlMessage {
    FormCtl* control;
    std::uint32_t code;
    std::uintptr_t value;
};
using FormCtlNotifyFn = ErrorNumber (*)(FormCtlMessage* message, std::uintptr_t* result);

struct FormCtl {
    Umo_Document* owner;
    Umo_Node* element;  // no reference held
    // Written under the lock of the control's root; the document reads it
    // without (focus walks, event dispatch) while a layout pass sets the
    // placement bits.
    std::atomic<std::uint32_t> flags;
    std::uint32_t partIndex;
    Umo_Node* form;
    std::uint16_t type;
    char16_t* name;
    char16_t* label;
    char16_t* valueAttribute;
    char16_t* currentValue;
    FormList* classData;  // the control's class chain, own class first
    FontInstance* font;
    std::int32_t fontSize;  // 16.16 points
    GfxColour background;   // drawn when enabled; 0: none
    GfxColour fill;         // drawn when not enabled
    Rect rect;
    std::uint32_t delegateToParent;
    FormCtl* parent;
    FormCtlNotifyFn notify;
    FormList* children;
    PalLock lock;
};

// Slots of a class record. Each runs on the control's own copy of the record.
using FormConstructFn = ErrorNumber (*)(FormCtl* control, FormCtlClass* record);
using FormRealiseFn = ErrorNumber (*)(FormCtl* control, FormCtlClass* record);
using FormDestroyFn = ErrorNumber (*)(FormCtl* control, FormCtlClass* record);
using FormDrawFn = ErrorNumber (*)(EngineContext* ctx, FormCtl* control, FormCtlClass* record,
                                   FormControlItem* item, const GfxTransform* transform, const RenderTarget* target,
                                   const RenderSettings* settings);
using FormLayoutFn = ErrorNumber (*)(EngineContext* ctx, FormCtl* control, FormCtlClass* record,
                                     FormLayoutRequest* request);
using FormEventFn = ErrorNumber (*)(FormCtlClass* record, FormCtlEvent* event, int* handled);
using FormIntrinsicSizeFn = ErrorNumber (*)(EngineContext* ctx, FormCtl* control, FormCtlClass* record,
                                            const FormTextStyle* style, std::int32_t* width, std::int32_t* height);

// A class record (18 words).
struct FormCtlClass {
    FormCtlClass* link;  // in a chain: the base class's record
    std::uint32_t baseId;
    std::uint32_t ownId;
    FormConstructFn construct;
    FormRealiseFn realise;
    FormDestroyFn destroy;
    void* reserved6;
    FormDrawFn draw;
    FormLayoutFn layout;
    FormEventFn event;
    FormIntrinsicSizeFn intrinsicSize;
    void* instance;  // the class's private state for one control
    std::int32_t shape[4];  // the box the templates are scaled into
    FormCtl* control;  // in a chain: the control whose chain holds this copy
    FormVisual* templates;  // linked through the visuals' next
};

// The engine-wide module record, in ctx->formControls.
struct FormCtlModule {
    FormList* classes;
    char16_t* defaultFamily;
    std::uint16_t defaultSize;  // points
    FontInstance* defaultFont;
    ErrorNumber (*getName)(FormCtl* control, char16_t** out);
    ErrorNumber (*getCurrentValue)(FormCtl* control, char16_t** out);
    ErrorNumber (*getLabel)(FormCtl* control, char16_t** out);
    ErrorNumber (*getFlags)(FormCtl* control, std::uint32_t* out);
    PalLock fontLock;  // guards the opening of the default font
    void (*observer)(void* data, const FormReport* report);
    void* observerData;
    FormCtl* focused;   // the control that has the input focus
    FormCtl* captured;  // the part that took the pointer on its way down
    FormCtl* clicked;   // the last control that posted a click
};

// ---- Module ----

// Makes the module, its class list and default font family, then registers
// the classes. 1 when out of memory (a class that cannot be registered
// included); the caller's FormCtl_final frees what was made.
[[nodiscard]] ErrorNumber FormCtl_init(EngineContext* ctx);
// Unregisters the classes and frees the module; safe when it is zero.
void FormCtl_final(EngineContext* ctx);
// Registers the payload class of form-control groups with the document
// representation; after Umo_Context_create.
[[nodiscard]] ErrorNumber FormCtl_register(EngineContext* ctx);
// Installs the renderer's and layout's form-control services; after
// Renderer_init.
[[nodiscard]] ErrorNumber FormCtl_registerServices(EngineContext* ctx);
// Gives an element a script made (input, button, select, option, textarea)
// the control of its start tag without attributes; other tags: 0.
[[nodiscard]] ErrorNumber FormCtl_createForElement(Umo_Document* document, Umo_Node* element, std::uint32_t tag);
// Hands the script host the forms module's record of control and form
// operations (after the host is made).
[[nodiscard]] ErrorNumber FormCtl_registerScript(EngineContext* ctx);

// Takes ownership of record (its own id must be set); an id already
// registered leaves the list unchanged and the record the caller's (15).
[[nodiscard]] ErrorNumber FormCtl_registerClass(EngineContext* ctx, std::uint32_t classId, FormCtlClass* record);
ErrorNumber FormCtl_unregisterClass(EngineContext* ctx, std::uint32_t classId);
// The first record of list whose own id is classId, else null.
ErrorNumber FormCtl_findClassData(const FormList* list, std::uint32_t classId, FormCtlClass** out);
ErrorNumber FormCtl_firstClassData(const FormList* list, FormCtlClass** out);
bool FormCtl_isOfClass(const FormCtl* control, std::uint32_t classId);
// Copies of the registered record of classId and its bases into a new list.
[[nodiscard]] ErrorNumber FormCtl_buildClassChain(EngineContext* ctx, std::uint32_t classId, FormList** out);

// ---- Creation and destruction ----

[[nodiscard]] ErrorNumber FormCtl_create(Umo_Document* document, std::uint32_t classId, FormCtl** out);
[[nodiscard]] ErrorNumber FormCtl_createInput(FormCtl** out, std::uint16_t type, Umo_Document* document);
[[nodiscard]] ErrorNumber FormCtl_createButton(FormCtl** out, std::uint16_t type, Umo_Document* document);
[[nodiscard]] ErrorNumber FormCtl_createOption(FormCtl** out, Umo_Document* document);
[[nodiscard]] ErrorNumber FormCtl_createSelect(FormCtl** out, Umo_Document* document);
[[nodiscard]] ErrorNumber FormCtl_createTextArea(FormCtl** out, Umo_Document* document);
ErrorNumber FormCtl_createOptGroup(FormCtl** out, Umo_Document* document);
ErrorNumber FormCtl_attachToOptGroup(FormCtl* group, FormCtl* option);
ErrorNumber FormCtl_destroy(FormCtl* control);
ErrorNumber FormCtl_destroyKeepChildren(FormCtl* control);
void FormCtl_callDestroySlots(FormCtl* control);

// ---- Children ----

[[nodiscard]] ErrorNumber FormCtl_addChild(FormCtl* parent, FormCtl* child);
[[nodiscard]] ErrorNumber FormCtl_insertChild(FormCtl* parent, FormCtl* child, std::uint32_t index);
ErrorNumber FormCtl_removeChild(FormCtl* parent, FormCtl* child);
ErrorNumber FormCtl_childAfter(const FormCtl* parent, const FormCtl* child, FormCtl** next);
ErrorNumber FormCtl_iterateChildren(const FormCtl* parent, FormListNode* cursor, FormListNode** nextCursor,
                                    FormCtl** child);
ErrorNumber FormCtl_childOfClass(const FormCtl* parent, std::uint32_t n, std::uint32_t classId, FormCtl** child);
FormCtl* FormCtl_getParent(const FormCtl* control);
FormCtl* FormCtl_getRoot(FormCtl* control);

// ---- Placing, realising ----

// Places a realised control: on element, or on a new element of tag made as
// the last child of parentElement; children get elements of their own.
[[nodiscard]] ErrorNumber FormCtl_bind(FormCtl* control, Umo_Document* document, Umo_Node* parentElement,
                                       Umo_Node* element, std::uint32_t tag);
[[nodiscard]] ErrorNumber FormCtl_realise(FormCtl* control);
// The intrinsic-size slot of the control's own record; 0 and 0 without one.
[[nodiscard]] ErrorNumber FormCtl_callIntrinsicSize(EngineContext* ctx, FormCtl* control, const FormTextStyle* style,
                                                    std::int32_t* width, std::int32_t* height);
// A zeroed record (own id 2) before the chain's first; 1 out of memory.
[[nodiscard]] ErrorNumber FormCtl_addOverrideClass(FormCtl* control, FormCtlClass** out);
ErrorNumber FormCtl_notify(FormCtlMessage* message, std::uintptr_t* result);
void FormCtl_lock(FormCtl* control);
void FormCtl_unlock(FormCtl* control);

// ---- Accessors ----

Umo_Document* FormCtl_getOwner(const FormCtl* control);
// The element with a reference added (null and 0 without one); 1550 while
// the element is being destroyed.
[[nodiscard]] ErrorNumber FormCtl_getNode(FormCtl* control, Umo_Node** out);
ErrorNumber FormCtl_setName(FormCtl* control, char16_t* text);
ErrorNumber FormCtl_setLabel(FormCtl* control, char16_t* text);
ErrorNumber FormCtl_setCurrentValue(FormCtl* control, char16_t* text);
[[nodiscard]] ErrorNumber FormCtl_appendLabel(FormCtl* control, char16_t* text);
[[nodiscard]] ErrorNumber FormCtl_getName(FormCtl* control, char16_t** out);
[[nodiscard]] ErrorNumber FormCtl_getCurrentValue(FormCtl* control, char16_t** out);
[[nodiscard]] ErrorNumber FormCtl_getLabel(FormCtl* control, char16_t** out);
ErrorNumber FormCtl_setPartIndex(FormCtl* control, std::uint32_t index);
std::uint32_t FormCtl_getPartIndex(const FormCtl* control);
ErrorNumber FormCtl_setForm(FormCtl* control, Umo_Node* form);
Umo_Node* FormCtl_getForm(const FormCtl* control);
ErrorNumber FormCtl_setType(FormCtl* control, std::uint16_t type);
ErrorNumber FormCtl_getType(const FormCtl* control, std::uint16_t* type);
ErrorNumber FormCtl_setDelegateToParent(FormCtl* control, std::uint32_t delegate);
std::uint32_t FormCtl_getDelegateToParent(const FormCtl* control);
ErrorNumber FormCtl_setNotify(FormCtl* control, FormCtlNotifyFn notify);
FormCtlNotifyFn FormCtl_getNotify(const FormCtl* control);
ErrorNumber FormCtl_addFlags(FormCtl* control, std::uint32_t flags);
ErrorNumber FormCtl_clearFlags(FormCtl* control, std::uint32_t flags);
ErrorNumber FormCtl_setFlags(FormCtl* control, std::uint32_t flags);
[[nodiscard]] ErrorNumber FormCtl_getFlags(FormCtl* control, std::uint32_t* flags);
bool FormCtl_isListOption(const FormCtl* control);
bool FormCtl_takesActivation(const FormCtl* control);
bool FormCtl_isHidden(const FormCtl* control);
void FormCtl_setRect(FormCtl* control, const Rect* rect);
// A shown control's rectangle (a zero width or height becomes 1); a 1 x 1
// box at x0, y0 for one that is not shown.
ErrorNumber FormCtl_getRect(const FormCtl* control, Rect* rect);
ErrorNumber FormCtl_setFont(FormCtl* control, FontInstance* font, std::int32_t size);

// ---- Module defaults ----

[[nodiscard]] ErrorNumber FormCtl_setDefaultFamily(EngineContext* ctx, const char16_t* family);
ErrorNumber FormCtl_getDefaultSize(EngineContext* ctx, std::uint16_t* size);
[[nodiscard]] ErrorNumber FormCtl_getDefaultFont(EngineContext* ctx, FontInstance** out);
// Measures text in the given font and size, else the control's, else the
// module's; box {x0, y0, x1, y1}.
[[nodiscard]] ErrorNumber FormCtl_measureText(EngineContext* ctx, const FormCtl* control, const char16_t* text,
                                              FontInstance* font, std::int32_t size, Rect* box);

// ---- Values, checked state, submission ----

[[nodiscard]] ErrorNumber FormCtl_getValue(FormCtl* control, char16_t** out);
[[nodiscard]] ErrorNumber FormCtl_setValue(FormCtl* control, const char16_t* text, std::size_t length);
[[nodiscard]] ErrorNumber FormCtl_setValueAttribute(FormCtl* control, const char16_t* text, std::size_t length);
const char16_t* FormCtl_getValueAttribute(const FormCtl* control);
// Appends text to the default value kept for a reset (a text area's markup
// text) without changing what the control shows. 1 out of memory.
[[nodiscard]] ErrorNumber FormCtl_appendDefaultText(FormCtl* control, const char16_t* text, std::size_t length);
[[nodiscard]] ErrorNumber FormCtl_setNameN(FormCtl* control, const char16_t* text, std::size_t length);
[[nodiscard]] ErrorNumber FormCtl_setLabelN(FormCtl* control, const char16_t* text, std::size_t length);
[[nodiscard]] ErrorNumber FormCtl_appendLabelN(FormCtl* control, const char16_t* text, std::size_t length);
[[nodiscard]] ErrorNumber FormCtl_setOptionText(FormCtl* control, const char16_t* text, std::size_t length);
[[nodiscard]] ErrorNumber FormCtl_appendOptionText(FormCtl* control, const char16_t* text, std::size_t length);
[[nodiscard]] ErrorNumber FormCtl_getOptionText(FormCtl* control, char16_t** out);
void FormCtl_dropLabelFor(FormCtl* control, char16_t* text);

ErrorNumber FormCtl_initChecked(FormCtl* control, int on);
ErrorNumber FormCtl_setChecked(FormCtl* control, int on);
ErrorNumber FormCtl_isChecked(FormCtl* control, int* answer);
ErrorNumber FormCtl_isDefaultChecked(FormCtl* control, int* answer);
ErrorNumber FormCtl_setEnabled(FormCtl* control, int enabled);
ErrorNumber FormCtl_isSuccessful(FormCtl* control, int* answer);

ErrorNumber FormCtl_setWidth(FormCtl* control, std::int32_t width);
ErrorNumber FormCtl_setHeight(FormCtl* control, std::int32_t height);

// Pass-through operations of the text field (16), push button (12) and
// select list (18); a control without the class is left unchanged.
ErrorNumber FormCtl_setEditable(FormCtl* control, int editable);
ErrorNumber FormCtl_setMaxLength(FormCtl* control, std::uint32_t n);
ErrorNumber FormCtl_setColumns(FormCtl* control, std::uint32_t n);
ErrorNumber FormCtl_setCols(FormCtl* control, std::uint32_t n);
ErrorNumber FormCtl_setRows(FormCtl* control, std::uint32_t n);
[[nodiscard]] ErrorNumber FormCtl_setEditText(FormCtl* control, char16_t* text);
ErrorNumber FormCtl_setImage(FormCtl* control, Url* url, std::uint32_t resolution);
[[nodiscard]] ErrorNumber FormCtl_addOption(FormCtl* select, FormCtl* option);
[[nodiscard]] ErrorNumber FormCtl_appendOption(FormCtl* select, FormCtl* option);
ErrorNumber FormCtl_removeOption(FormCtl* select, std::uint32_t index);
ErrorNumber FormCtl_getOptionCount(FormCtl* select, std::uint32_t* count);
ErrorNumber FormCtl_getSelectedOption(FormCtl* select, std::uint32_t start, FormCtl** option);
ErrorNumber FormCtl_setMultiple(FormCtl* select, int multiple);
int FormCtl_getMultiple(FormCtl* select);
ErrorNumber FormCtl_setVisibleRows(FormCtl* select, std::uint32_t rows);
std::uint32_t FormCtl_getVisibleRows(FormCtl* select);

// ---- Events ----

// Event kinds.
enum : std::uint32_t {
    FormEvent_select = 1,
    FormEvent_focus = 2,
    FormEvent_blur = 3,
    FormEvent_keyDown = 4,
    FormEvent_keyPress = 5,
    FormEvent_keyUp = 6,
    FormEvent_pointerDown = 7,
    FormEvent_pointerOver = 8,
    FormEvent_pointerMove = 9,
    FormEvent_pointerUp = 10,
    FormEvent_pointerOut = 11,
    FormEvent_click = 12,
    FormEvent_doubleClick = 13,
};

// The record handed to event slots (words of the node event it came from).
struct FormCtlEvent {
    FormCtl* target;
    std::uint32_t kind;
    std::uintptr_t reserved2;
    std::uint32_t value;  // 16 bits of the node event
    std::uint32_t key;
    std::intptr_t x;  // pointer x; for key events the key code or a text
    std::intptr_t y;  // pointer y; for key events the key state in the low 16 bits
    std::uintptr_t reserved[6];
    std::uintptr_t extra;  // word 13 of the node event
};

// The kind of a document node-event code (select 4, focus 8, blur 9, key
// down 12, press 13, up 14, pointer down 15, move 17, up 18, click 20,
// double click 21); 0 for any other code.
std::uint32_t FormCtlEvent_kindOfCode(std::uint32_t code);
// Walks the class-data records of a placed control (7938 when not placed).
[[nodiscard]] ErrorNumber FormCtl_handleEvent(FormCtl* control, FormCtlEvent* event, int* handled);
// The parent first when the target delegates to it, then the target.
[[nodiscard]] ErrorNumber FormCtl_dispatchEvent(FormCtlEvent* event);
// Asks the document to repaint (relayout 0, update 1) or lay out again
// (relayout 1) the control's element.
ErrorNumber FormCtl_postNodeEvent(FormCtl* control, std::uint32_t relayout, std::uint32_t update);
