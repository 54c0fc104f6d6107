// HTML attributes: the attribute vocabulary and the tags each attribute is
// applied on, the readers of attribute values (text, numbers, lengths), the
// cleaning of address text, and the dispatch that turns a start tag's
// attributes into the element's rules (the attributes as written, and the
// style properties of presentational attributes), identity, images, linked
// and embedded style sheets, and meta data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "html/html_parser.h"
#include "platform/context.h"
#include "platform/error.h"

struct Umo_Document;
struct Umo_Node;
struct Umo_Property;
struct Umo_Rule;
struct Umo_StyleSheet;
struct Url;
struct HtmlArea;
struct HtmlFrameContext;
struct HtmlMapState;
struct HtmlObjectStack;

enum HtmlAttrId : std::uint32_t {
    HtmlAttrId_none = 0,
#define HTML_ATTR(id, ident, name, valueClass) HtmlAttrId_##ident = id,
#include "html/html_attrs.def"
#undef HTML_ATTR
    // Rows of the attribute tables (0 to 157).
    HtmlAttrId_count = 158,
};

// Id of an attribute name (ASCII case ignored), 0 when it is not in the table.
std::uint32_t HtmlAttr_lookupName(const char16_t* name, std::size_t length);
// Name (static text) of an id, null for 0 and ids out of range.
const char* HtmlAttr_name(std::uint32_t id);
// Value class of an id (0 not stored, 1 length, 2 flag, 3 colour, 5 number,
// 7 address, 8 text); 0 out of range.
int HtmlAttr_valueClass(std::uint32_t id);
// True when the attribute is applied on the tag (the attribute-by-tag table).
bool HtmlAttr_appliesTo(std::uint32_t id, std::uint32_t tag);
// The ids of the attributes applied on tag, ascending (the ids for which
// HtmlAttr_appliesTo is true); *count of them. None for tags out of range.
const std::uint8_t* HtmlAttr_idsFor(std::uint32_t tag, std::uint32_t* count);
// True for the attributes whose bare form has their own name as value.
bool HtmlAttr_isBoolean(std::uint32_t id);
// Writing attribute properties back as text: the name of the attribute whose
// id is the property's id, and the attribute keyword whose id is the
// property's value type ("None" for the placeholder rows), each as a new
// NUL-terminated text (Heap_free); null when there is none or memory runs
// out.
char16_t* HtmlAttr_nameOfProperty(const Umo_Property* property);
char16_t* HtmlAttr_keywordOfProperty(const Umo_Property* property);

// The value of attribute id in a tag: spans as the tokenizer made them
// (span 0 the tag name, ended by a span of name offset -1), relative to
// tagText. The first span of that name wins. A bare boolean attribute gives
// its own name, any other bare attribute an empty value. Null when absent,
// when spans is null, or for ids outside 1 to 157.
const char16_t* HtmlAttr_getValue(const char16_t* tagText, const HtmlAttrSpan* spans, std::uint32_t id,
                                  std::size_t* length);
// The same without white space (TAB, LF, VT, FF, CR, space) at either end.
const char16_t* HtmlAttr_getTrimmedValue(const char16_t* tagText, const HtmlAttrSpan* spans, std::uint32_t id,
                                         std::size_t* length);
bool HtmlAttr_isPresent(const char16_t* tagText, const HtmlAttrSpan* spans, std::uint32_t id);
// The trimmed value as an unsigned decimal filling it, else 0.
std::uint32_t HtmlAttr_getUnsigned(const char16_t* tagText, const HtmlAttrSpan* spans, std::uint32_t id);
// The trimmed value as pixels in 16.16 inches ((pixels << 16) / 96); -1 when
// absent, empty, not an unsigned decimal, or 32768 and above.
std::int32_t HtmlAttr_getPixels(const char16_t* tagText, const HtmlAttrSpan* spans, std::uint32_t id);

// A length of an attribute value in 16.16 units; *type gets 2 (inches), 3
// (em) or 7 (percent). mode is the tag id of the element: for "font" the
// value is a step of the HTML font scale (1 to 7, relative with + and -).
std::int32_t HtmlLength_parse(const char16_t* text, std::size_t length, std::uint16_t* type, std::uint32_t mode);

// A copy of address text without control characters (U+0000 to U+001F and
// U+007F), backslashes turned into slashes; null when memory fails. An
// address never carries CR or LF into a request.
char16_t* HtmlUrl_clean(const char16_t* text, std::size_t length);
// Percent-encodes the non-ASCII characters of an address (a Heap_alloc'd,
// NUL-terminated text, replaced in place) as the bytes of character set
// charset: every byte of such a character becomes "%" and two upper-case
// hexadecimal digits, so that a trail byte that happens to be ASCII (a
// Shift_JIS backslash) never reads as part of the address. A character the
// set cannot write is given as its UTF-8 bytes instead (never as "?",
// which would start a query). ASCII characters stay as they are. A set that
// cannot be written at all (ISO-2022-JP, an unknown id) leaves the text
// unchanged and returns 0; 1 when memory runs out (the text is unchanged).
[[nodiscard]] ErrorNumber HtmlUrl_escapeNonAscii(char16_t** text, int charset, EngineContext* ctx);
// The URL of an address attribute (href, action), not yet resolved, in
// *url (null for an empty value): the value without white space at its
// ends and without control characters; for the about, file, ftp, http,
// https and mailto schemes and for relative addresses backslashes become
// slashes, and for those six schemes non-ASCII characters are percent-encoded
// in the document's character set (HtmlUrl_escapeNonAscii; not for a UTF-16
// document, whose addresses go out as UTF-8). Another scheme (javascript:)
// keeps its text otherwise as written. 1 out of memory.
[[nodiscard]] ErrorNumber HtmlUrl_fromAddress(EngineContext* ctx, Umo_Document* document, const char16_t* value,
                                              std::size_t length, Url** url);
// A new normalised character-set name: leading characters that are not
// letters, digits, punctuation or space skipped, an "x-" prefix dropped, a
// "-19NN" year suffix dropped. Null when memory fails.
char16_t* HtmlCharset_normaliseName(const char16_t* text, std::size_t length);

// What the HTML importer needs of the style-sheet module below it: one
// fixed record of the style-sheet functions (html/css_html_host.cpp).
struct HtmlStyleHost {
    // Parses style-element text into sheet (keys interned in document).
    ErrorNumber (*parseSheet)(EngineContext* ctx, Umo_Document* document, const Url* baseUrl, const char16_t* text,
                              std::size_t length, Umo_StyleSheet* sheet);
    // Opens url (owned) and parses it into sheet.
    ErrorNumber (*parseLinkedSheet)(EngineContext* ctx, Umo_Document* document, Url* url, Umo_StyleSheet* sheet);
    // Opens the user style sheet's url (owned) and parses it into sheet; the
    // page's address neither refuses it nor becomes its referrer.
    ErrorNumber (*parseUserSheet)(EngineContext* ctx, Umo_Document* document, Url* url, Umo_StyleSheet* sheet);
    // A style attribute's declarations into rule.
    ErrorNumber (*parseStyleAttribute)(const char16_t* text, std::size_t length, Umo_Rule* rule);
    // 1 when a media list applies to this browser.
    int (*mediaApplies)(const char16_t* text, const char16_t* end);
    // The lenient HTML colour of a value, R G B A bytes.
    void (*parseHtmlColour)(const char16_t* text, std::size_t length, std::uint8_t* rgba);
    // The declarations of a rule as CSS text (a new text, Heap_free), or null.
    char16_t* (*declarationsText)(const Umo_Rule* rule);
};
const HtmlStyleHost* HtmlStyle_getHost();

// What the HTML importer needs of the form controls, which sit above it and
// install this record at engine start (FormCtl_registerServices).
struct HtmlFormHost {
    // Makes the control of a new input, button, select, option or textarea
    // element from its start tag and places it on the element.
    ErrorNumber (*elementCreated)(EngineContext* ctx, Umo_Document* document, Umo_Node* element, std::uint32_t tag,
                                  const char16_t* tagText, const HtmlAttrSpan* spans);
    // Gives the content text of a control element (an option's text, a text
    // area's text, a button's label) to its control; *taken 1 when it did,
    // else the text stays a text node.
    ErrorNumber (*elementText)(Umo_Document* document, Umo_Node* element, const char16_t* text, std::size_t length,
                               int* taken);
    // Opens the form record of a new form element from its start tag (its
    // action, method, encoding, accept-charset and target); it becomes the
    // document's active form. May be null.
    ErrorNumber (*formStarted)(EngineContext* ctx, Umo_Document* document, Umo_Node* element,
                               const char16_t* tagText, const HtmlAttrSpan* spans);
    // Closes the active form record (a form's end tag, the end of the page).
    // May be null.
    ErrorNumber (*formEnded)(Umo_Document* document);
    // Ties a new form-related element (a fieldset, already a group of kind 2)
    // to its form: none inside a form element (the element around it is its
    // form), the open form when it stands outside the form element. May be
    // null.
    ErrorNumber (*relatedCreated)(Umo_Document* document, Umo_Node* element);
};
// Installs the host on the engine (null removes it).
void HtmlForm_setHost(EngineContext* ctx, const HtmlFormHost* host);
// The engine's host; null for a null engine or before the forms module
// installed it.
const HtmlFormHost* HtmlForm_getHost(EngineContext* ctx);

// The state of one parse that the attribute handlers read and write.
// The class names a parse has made style ids, with their ids: a page's
// elements use a few names over and over, which then need neither the
// dictionary's lock nor its lookup. A table open-addressed by a hash of the
// name; once it holds `limit` names, later names go to the dictionary each
// time. Ids of a dictionary never change, so an entry holds while the
// document keeps that dictionary.
struct HtmlClassNames {
    static constexpr std::uint32_t count = 256;   // slots, a power of two
    static constexpr std::uint32_t limit = 192;   // names kept at most
    static constexpr std::uint32_t longest = 30;  // longer names are not kept
    const void* dictionary;                       // the entries' dictionary (null: none kept)
    std::uint32_t used;                           // entries held
    std::uint16_t ids[count];                     // 0: slot empty
    std::uint8_t lengths[count];
    char16_t names[count][longest];
};

struct HtmlAttrState {
    EngineContext* ctx;
    Umo_Document* document;
    Umo_StyleSheet* defaultSheet;   // receives body link colours (borrowed), or null
    Umo_Node* rootSection;          // receives body's class, id, second rule and style
    int imagesEnabled;
    int animationsEnabled;
    int insecureAnswer;             // mixed content of an https page: 0 not asked yet, 1 refused, 2 allowed
    int repeatedSingleton;          // set while a second body, head or html adds its attributes
    // Set while the element dispatched was made by the parser just now: it
    // has no rules yet, so none are read from it.
    int freshElement;
    int refreshSet;
    std::int32_t refreshMilliseconds;
    Url* refreshUrl;                // owned
    std::uint32_t styleSheets;      // author sheets added by style and link elements
    // The records of objects, frames and image maps the parse fills (null
    // when the parse keeps none).
    HtmlObjectStack* objects;
    HtmlFrameContext* frames;
    HtmlMapState* maps;
    HtmlArea* area;                 // the area element being started, or null
    // Of the open script element (reset at each script start tag and after
    // every script): its language code (HtmlScript_*), the handler it is for
    // (an event code, Umo_Event_codeCount for none) and the name of the
    // element that gets it (owned, or null).
    int scriptLanguage;
    std::uint32_t scriptEvent;
    char16_t* scriptTarget;
    std::size_t scriptTargetLength;
    HtmlClassNames classNames;
};

// Script language codes of the language attribute.
enum : int {
    HtmlScript_javascript = 0,
    HtmlScript_vbscript = 6,  // never run
    HtmlScript_kvdx = 7,      // its external text is kept as bytes
};
// The code of a language attribute's value, compared without case as a
// whole: "javascript" 0, "javascript 1.0" 1, "javascript 1.1" 2,
// "javascript 1.2" 3, "jscript" 4, "ecmascript" 5, "vbscript" 6, "kvdx" 7;
// anything else (and no value) 0.
int HtmlAttr_scriptLanguage(const char16_t* value, std::size_t length);
// Forgets the open script's target and event (the language stays).
void HtmlAttrState_endScript(HtmlAttrState* state);

// Applies every attribute of a start tag allowed on tag to element: rule
// slot 0 (attributes as written, property id = attribute id), slot 1 (style
// properties of presentational attributes), slot 2 (the style attribute),
// classes and id, link URLs, image nodes, linked sheets, base, meta refresh.
// Null spans return 0. 1 out of memory; other errors of the document.
[[nodiscard]] ErrorNumber HtmlAttr_dispatch(HtmlAttrState* state, const char16_t* tagText, std::uint32_t tag,
                                            Umo_Node* element, const HtmlAttrSpan* spans);

// Whether a document may load a resource: a non-local document never loads
// file URLs; an https page loads http scripts, style sheets and frames
// (active) never, and other http resources unless refused before. 1 allow.
int HtmlAttr_allowResource(HtmlAttrState* state, const Url* documentUrl, const Url* resourceUrl, int active);

// A meta http-equiv pair (refresh is recorded in the state; content-type is
// left to the load driver). 1 out of memory.
[[nodiscard]] ErrorNumber HtmlAttr_httpEquiv(HtmlAttrState* state, const char16_t* name, std::size_t nameLength,
                                             const char16_t* content, std::size_t contentLength);

// Parses the text of a style element into a new author sheet of the
// document (nothing without a style host). 1 out of memory.
[[nodiscard]] ErrorNumber HtmlAttr_addStyleText(HtmlAttrState* state, const char16_t* text, std::size_t length);

// Most bytes of a script loaded from its address.
constexpr std::size_t HtmlScript_maxBytes = std::size_t{8} << 20;

// Loads the text of a script from url (the document's URL as referrer)
// decoded from character set charset into *text (caller frees) and *length.
// A script that cannot be fetched, that fails to read, or that is longer than
// HtmlScript_maxBytes gives no text and 0; 1 out of memory.
[[nodiscard]] ErrorNumber HtmlAttr_loadScriptText(EngineContext* ctx, Umo_Document* document, const Url* url,
                                                  int charset, char16_t** text, std::size_t* length);

// Frees what the state owns.
void HtmlAttrState_free(HtmlAttrState* state);

// ---- Conditional comments and document mode ----

// The condition of "<!--[if ...]>" or "<![if ...]>": subject (0 none, 1 ie,
// 4 !vml), version index (0 to 10) and operator (0 equal, 1 less, 2 less or
// equal, 3 greater, 4 greater or equal).
struct HtmlCondition {
    std::uint32_t subject;
    std::uint32_t version;
    std::uint32_t op;
};
void HtmlCondition_parse(HtmlCondition* condition, const char16_t* tagText, const HtmlAttrSpan* spans);
// Whether the condition holds in compatibility mode (0 or 1; others false).
bool HtmlCondition_holds(const HtmlCondition* condition, std::uint32_t compatMode);

// The document mode a DOCTYPE declaration gives ("<!doctype" to ">"): 0
// standards, 1 quirks, -1 no change.
int HtmlDoctype_quirksMode(const char16_t* tagText, std::size_t length);
