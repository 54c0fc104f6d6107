// The HTMLElement object: an element's markup and text, read and replaced
// through the document's importer; its tag name, id, class, title and
// language; its geometry from the laid-out pages; its children and
// descendants as live collections; handlers set from script; attributes.
#include <cstring>
#include <utility>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/module_hooks.h"
#include "engine/document/node.h"
#include "engine/document/node_events.h"
#include "platform/heap.h"
#include "runtime/ustr.h"
#include "script/dom/dom_collection.h"
#include "script/dom/dom_node.h"
#include "script/dom/dom_style.h"
#include "script/dom/script_context.h"
#include "script/engine/class_api.h"
#include "script/engine/js_string.h"
#include "script/engine/number.h"
#include "script/engine/runtime.h"

namespace {

// The values are ordered, not just distinct: code below tests them as ranges. Handlers fill -21
// down to -35, with the ones between onblur and onselect written as plain numbers in k_properties,
// and the integer geometry values lie between El_offsetHeight (-9) and El_offsetWidth (-13). A new
// id must not land inside a range it does not belong to, and the outer bounds tested in the getter
// and setter must still cover it.
enum ElementProperty : std::int8_t {
    El_all = -1,
    El_children = -2,
    El_className = -3,
    El_document = -4,
    El_id = -5,
    El_innerHTML = -6,
    El_innerText = -7,
    El_lang = -8,
    El_offsetHeight = -9,
    El_offsetLeft = -10,
    El_offsetParent = -11,
    El_offsetTop = -12,
    El_offsetWidth = -13,
    El_outerHTML = -14,
    El_outerText = -15,
    El_parentElement = -16,
    El_sourceIndex = -17,
    El_style = -18,
    El_tagName = -19,
    El_title = -20,
    El_onblur = -21,
    El_onselect = -35,
    El_scrollTop = -36,
    El_scrollLeft = -37,
};

// Property numbers of the texts kept in the element's attribute rule.
enum : std::uint32_t {
    // These numbers go to Umo_Node_findStyleString and Umo_Group_setRuleProperty. Prop_className
    // has a second role: setStyleString compares against it to decide whether the element's class
    // list must be rebuilt as well.
    Prop_className = 28,
    Prop_lang = 71,
    Prop_title = 142,
};

// Tags of the offset parents.
enum : std::uint32_t {
    // DomHTMLElement_getOffsetParentNode stops at the nearest ancestor with one of these tags, so
    // the set decides what offsetLeft and offsetTop are measured from.
    Tag_section = 43,
    Tag_table = 104,
    Tag_td = 106,
};

// The event type of each handler property, onblur (-21) to onselect (-35);
// 28 stands for none.
constexpr std::uint32_t k_noHandler = 28;
// Indexed by El_onblur minus the property id, so the order must follow the ids downwards. For
// onclick, -21 - (-23) = 2, which gives type 20. Entries 3 and 5, ondblclick (-24) and onhelp
// (-26), hold k_noHandler, so assigning to those registers nothing.
constexpr std::uint32_t k_handlerTypes[15] = {9, 5, 20, 28, 8, 28, 12, 13, 14, 15, 17, 19, 16, 18, 4};

constexpr std::uint8_t E = JsProp_enumerate;
constexpr std::uint8_t R = JsProp_readOnly;
constexpr std::uint8_t P = JsProp_permanent;

// Ties each script name to the negative id that DomHTMLElement_getProperty and
// DomHTMLElement_setProperty switch on. No row has accessors of its own, and the row with the null
// name ends the table.
constexpr JsPropertySpec k_properties[] = {
    {u"all", El_all, E | R, nullptr, nullptr},
    {u"children", El_children, E | R, nullptr, nullptr},
    {u"className", El_className, E, nullptr, nullptr},
    {u"document", El_document, E, nullptr, nullptr},
    {u"id", El_id, E, nullptr, nullptr},
    {u"innerHTML", El_innerHTML, E, nullptr, nullptr},
    {u"innerText", El_innerText, E, nullptr, nullptr},
    {u"lang", El_lang, E, nullptr, nullptr},
    {u"offsetHeight", El_offsetHeight, E | R, nullptr, nullptr},
    {u"offsetLeft", El_offsetLeft, E | R, nullptr, nullptr},
    {u"offsetParent", El_offsetParent, E | R, nullptr, nullptr},
    {u"offsetTop", El_offsetTop, E | R, nullptr, nullptr},
    {u"offsetWidth", El_offsetWidth, E | R, nullptr, nullptr},
    {u"outerHTML", El_outerHTML, E, nullptr, nullptr},
    {u"outerText", El_outerText, E, nullptr, nullptr},
    {u"parentElement", El_parentElement, E, nullptr, nullptr},
    {u"sourceIndex", El_sourceIndex, E | R, nullptr, nullptr},
    {u"style", El_style, E | R, nullptr, nullptr},
    {u"tagName", El_tagName, E | R, nullptr, nullptr},
    {u"title", El_title, E, nullptr, nullptr},
    {u"onblur", -21, E | P, nullptr, nullptr},
    {u"onchange", -22, E | P, nullptr, nullptr},
    {u"onclick", -23, E | P, nullptr, nullptr},
    {u"ondblclick", -24, E | P, nullptr, nullptr},
    {u"onfocus", -25, E | P, nullptr, nullptr},
    {u"onhelp", -26, E | P, nullptr, nullptr},
    {u"onkeydown", -27, E | P, nullptr, nullptr},
    {u"onkeypress", -28, E | P, nullptr, nullptr},
    {u"onkeyup", -29, E | P, nullptr, nullptr},
    {u"onmousedown", -30, E | P, nullptr, nullptr},
    {u"onmousemove", -31, E | P, nullptr, nullptr},
    {u"onmouseout", -32, E | P, nullptr, nullptr},
    {u"onmouseover", -33, E | P, nullptr, nullptr},
    {u"onmouseup", -34, E | P, nullptr, nullptr},
    {u"onselect", -35, E | P, nullptr, nullptr},
    {u"scrollTop", El_scrollTop, E | P, nullptr, nullptr},
    {u"scrollLeft", El_scrollLeft, E | P, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

JsValue emptyString(JsContext* cx)
{
    return JsValue_fromString(Js_getEmptyString(cx));
}

// A script string of a heap text, which is freed: the empty string for
// none, null when the string cannot be made.
JsValue takeText(JsContext* cx, char16_t* text)
{
    // Null and zero length take the same path, so callers can pass on a lookup that found nothing
    // without testing it. The text is freed after the string is made, and also when making it
    // failed, so a caller must not use or free it afterwards.
    const std::size_t n = text != nullptr ? UStr_len(text) : 0;
    JsString* s = n > 0 ? JsString_newCopyN(cx, text, n, 0) : Js_getEmptyString(cx);
    Heap_free(text);
    return s != nullptr ? JsValue_fromString(s) : JsValue_null;
}

// The wrapper of a node handed over with a reference (given back here).
JsValue wrapped(ScriptDocument* sd, Umo_Node* node)
{
    // Holding the reference until return keeps the node alive while its wrapper is looked up or
    // made, and gives it back on the failure path too. Callers must therefore pass a reference
    // they own, not a borrowed pointer such as data->node.
    const Umo_NodeRef held(node, Umo_NodeReleaser{sd->document});
    JsObject* wrapper = node != nullptr ? ScriptContext_wrapNode(sd, node) : nullptr;
    return wrapper != nullptr ? JsValue_fromObject(wrapper) : JsValue_null;
}

// A heap copy of a string's characters; null without memory.
char16_t* copyOf(JsString* s)
{
    return UStr_dupN(JsString_chars(s), JsString_length(s));
}

// Answers the four offset properties from the node's bounding box. Width and height are returned
// as they are, while left and top are made relative to the offset parent's box and never go below
// zero.
bool offset(ScriptDocument* sd, Umo_Node* node, std::intptr_t id, JsValue* vp)
{
    // The result of the layout call is discarded, so these zeros are the answer when it writes no
    // box.
    std::int32_t x = 0, y = 0, w = 0, h = 0;
    (void)UmoLayout_boundingBox(sd->document, node, &x, &y, &w, &h);
    std::int32_t value = id == El_offsetWidth ? w : id == El_offsetHeight ? h : id == El_offsetLeft ? x : y;
    if (id == El_offsetLeft || id == El_offsetTop) {
        // This lookup hands over a reference, which the holder gives back at the end of the block.
        // Without an offset parent the coordinate stays as the layout call reported it.
        const Umo_NodeRef parent(DomHTMLElement_getOffsetParentNode(sd->document, node),
                                 Umo_NodeReleaser{sd->document});
        if (parent != nullptr) {
            std::int32_t px = 0, py = 0, pw = 0, ph = 0;
            (void)UmoLayout_boundingBox(sd->document, parent.get(), &px, &py, &pw, &ph);
            value -= id == El_offsetLeft ? px : py;
        }
        // An element at x = 120 in a parent at x = 100 reads 20; at x = 90 the difference is -10
        // and it reads 0.
        if (value < 0)
            value = 0;
    }
    *vp = JsValue_fromInt(value);
    return true;
}

// A text through one of the importer's serialisers.
bool serialised(JsContext* cx, ScriptDocument* sd, Umo_Node* node, bool markup, JsValue* vp)
{
    char16_t* text = nullptr;
    // Markup selects between the two serialisers: innerHTML passes true and innerText passes
    // false. Both hand back a heap text that this function has to dispose of, through takeText or
    // directly.
    ErrorNumber err = markup ? Umo_Group_serialise(sd->document, node, &text)
                             : Umo_Group_serialiseInner(sd->document, node, &text);
    // ScriptDocument_setStopStatus is asked on success as well as on error, and its answer, not
    // err itself, decides whether the read fails. A text may already have been handed out by then,
    // hence the free.
    if (ScriptDocument_setStopStatus(sd, err)) {
        Heap_free(text);
        return false;
    }
    *vp = takeText(cx, text);
    return true;
}

// The found text goes straight to takeText, which frees it, so a property that is not set reads as
// the empty string and the read itself does not fail.
bool styleString(JsContext* cx, ScriptDocument* sd, Umo_Node* node, std::uint32_t property, JsValue* vp)
{
    *vp = takeText(cx, Umo_Node_findStyleString(sd->document, node, property));
    return true;
}

// Shared by the title, lang and className setters and by setAttribute for the class. The value is
// converted to a string first, so a failed conversion leaves the element unchanged.
bool setStyleString(JsContext* cx, ScriptDocument* sd, Umo_Node* node, std::uint32_t property, JsValue* vp)
{
    JsString* s = JsString_fromValue(cx, *vp);
    if (s == nullptr)
        return false;
    char16_t* text = copyOf(s);
    if (text == nullptr)
        return !ScriptDocument_setStopStatus(sd, Err_outOfMemory);
    ErrorNumber err = Umo_Group_setRuleProperty(sd->document, node, property, text);
    // The class names replace the element's classes, split as the class
    // attribute's are, from the text kept: the copy ends at a U+0000 in the
    // script's string, so its own length is the one to split.
    if (err == Err_none && property == Prop_className)
        err = Umo_Group_setClasses(sd->document, node, text, UStr_len(text));
    // The copy is freed whatever the calls above returned; err is kept and turned into the result
    // only after that.
    Heap_free(text);
    return !ScriptDocument_setStopStatus(sd, err);
}

// Takes exactly one argument and fails with any other count. An object without a node, and an
// attribute for which no text comes back, both give the empty string rather than null.
bool getAttribute(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr || argc != 1)
        return false;
    JsString* name = Js_valueToString(cx, argv[0]);
    if (name == nullptr)
        return false;
    // Putting the converted string back in the argument slot keeps it reachable from there while
    // its characters are still needed below.
    argv[0] = JsValue_fromString(name);
    NodePrivate* data = ScriptHost_nodePrivateOf(cx, obj);
    if (data == nullptr)
        return false;
    if (data->node == nullptr) {
        *rval = emptyString(cx);
        return true;
    }
    // The lookup takes the name without a length, so it gets a heap copy, which is freed right
    // after the call and before the error is examined.
    char16_t* key = copyOf(name);
    if (key == nullptr)
        return !ScriptDocument_setStopStatus(sd, Err_outOfMemory);
    char16_t* text = nullptr;
    ErrorNumber err = Umo_Group_getAttribute(sd->document, data->node, key, 0, &text);
    Heap_free(key);
    if (ScriptDocument_setStopStatus(sd, err)) {
        Heap_free(text);
        return false;
    }
    *rval = takeText(cx, text);
    return true;
}

// Runs a tag query below this element and wraps the resulting collection for the script. The node
// test comes before the origin and argument tests, so an object without a node succeeds with *rval
// untouched, whatever the arguments.
bool getElementsByTagName(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    NodePrivate* data = ScriptHost_nodePrivateOf(cx, obj);
    if (data == nullptr)
        return false;
    if (data->node == nullptr)
        return true;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr || argc != 1)
        return false;
    JsValue text = JsValue_void;
    // A successful conversion is not enough: the result must also be a string, because it is read
    // as one just below.
    if (!Js_convertValue(cx, argv[0], JsType_string, &text) || !JsValue_isString(text))
        return false;
    argv[0] = text;
    JsString* name = JsValue_toString(text);
    Umo_Node* node = nullptr;
    NodeCollection* narrowed = nullptr;
    ErrorNumber err = NodeCollection_query(sd->document, data->node, NodeFilter_tag, JsString_chars(name),
                                           JsString_length(name), 1, &node, &narrowed);
    if (ScriptDocument_setStopStatus(sd, err))
        return false;
    // On success the wrapper has charge of the collection. If no wrapper could be made, the
    // collection is freed here and the script gets null instead of a failed call.
    JsObject* result = DomCollection_wrap(sd, sd->context->global, narrowed, 0);
    if (result == nullptr)
        NodeCollection_free(narrowed);
    *rval = result != nullptr ? JsValue_fromObject(result) : JsValue_null;
    return true;
}

// Only A to Z in the script's string are folded, never the name passed in, so callers must write
// it in lower case. "ClassName" matches "classname", but nothing would match a name given as
// "className".
bool equalsNoCase(JsString* s, const char* name)
{
    const std::size_t n = std::strlen(name);
    // Equal lengths are required before the loop, which then indexes both texts by the same
    // counter without running past either end.
    if (JsString_length(s) != n)
        return false;
    const char16_t* c = JsString_chars(s);
    for (std::size_t i = 0; i < n; ++i) {
        char16_t a = c[i] >= u'A' && c[i] <= u'Z' ? static_cast<char16_t>(c[i] + 32) : c[i];
        if (a != static_cast<unsigned char>(name[i]))
            return false;
    }
    return true;
}

// setAttribute(name, value) for what scripts set this way: the class (as
// "class" or "className"), the id, the name and the inline style; other
// attributes are accepted and ignored.
bool setAttribute(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    *rval = JsValue_void;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    // Two cases share this exit: without a script document the call fails, while with fewer than
    // two arguments it succeeds and changes nothing.
    if (sd == nullptr || argc < 2)
        return sd != nullptr;
    NodePrivate* data = ScriptHost_nodePrivateOf(cx, obj);
    JsString* name = Js_valueToString(cx, argv[0]);
    if (name == nullptr)
        return false;
    argv[0] = JsValue_fromString(name);
    // The name has been converted by now, so a failing conversion is reported even for an object
    // without a node. The value is not converted in that case.
    if (data == nullptr || data->node == nullptr)
        return true;
    JsString* value = Js_valueToString(cx, argv[1]);
    if (value == nullptr)
        return false;
    argv[1] = JsValue_fromString(value);
    Umo_Node* node = data->node;
    // Both spellings lead to the same path as the className property, so the rule text and the
    // split class list change together.
    if (equalsNoCase(name, "class") || equalsNoCase(name, "classname"))
        return setStyleString(cx, sd, node, Prop_className, &argv[1]);
    ErrorNumber err = Err_none;
    if (equalsNoCase(name, "id")) {
        err = Umo_Group_setIdText(sd->document, node, JsString_chars(value),
                                  static_cast<std::uint32_t>(JsString_length(value)));
    } else if (equalsNoCase(name, "name")) {
        err = Umo_Group_setName(sd->document, node, JsString_chars(value),
                                static_cast<std::uint32_t>(JsString_length(value)));
    } else if (equalsNoCase(name, "style")) {
        ElementStyle* style = ElementStyle_create(sd->document, node);
        char16_t* text = copyOf(value);
        // Both are made before either is tested, so one branch covers either failure, and the two
        // frees at the end run on every path, possibly with null.
        if (style == nullptr || text == nullptr) {
            err = Err_outOfMemory;
        } else if (text[0] == 0) {
            // An empty style attribute leaves no declaration.
            err = Umo_Group_setRuleSlot(sd->document, node, Umo_RuleSlot_style, nullptr);
        } else {
            err = ElementStyle_setCssText(style, text);
        }
        Heap_free(text);
        ElementStyle_free(style);
    }
    // A name that matched no branch arrives here with Err_none, which is how other attributes are
    // accepted without effect.
    return !ScriptDocument_setStopStatus(sd, err);
}

// Each row gives the script name, the native function and the argument count. Only getAttribute,
// setAttribute and getElementsByTagName have a function of their own here; the other names share
// ScriptHost_doNothing, so scripts still find something to call.
constexpr JsFunctionSpec k_methods[] = {
    {u"contains", ScriptHost_doNothing, 1, 0, 0},
    {u"getAttribute", getAttribute, 1, 0, 0},
    {u"handleEvent", ScriptHost_doNothing, 1, 0, 0},
    {u"insertAdjacentHTML", ScriptHost_doNothing, 1, 0, 0},
    {u"insertAdjacentText", ScriptHost_doNothing, 1, 0, 0},
    {u"removeAttribute", ScriptHost_doNothing, 1, 0, 0},
    {u"scrollIntoView", ScriptHost_doNothing, 1, 0, 0},
    {u"setAttribute", setAttribute, 2, 0, 0},
    {u"getElementsByTagName", getElementsByTagName, 1, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

}  // namespace

// The table has static storage and ends with a null name, so a caller walks it without a count and
// must not free it.
const JsPropertySpec* DomHTMLElement_properties()
{
    return k_properties;
}

const JsFunctionSpec* DomHTMLElement_methods()
{
    return k_methods;
}

// Climbs from the node's parent, never testing the node itself: for a span in a paragraph in a
// table cell it returns the cell. The result carries a reference the caller must give back. Null
// means that no ancestor matched or that a lookup failed; the two are not told apart.
Umo_Node* DomHTMLElement_getOffsetParentNode(Umo_Document* document, Umo_Node* node)
{
    // The ancestor reached so far is held while its parent is looked up.
    Umo_NodeRef at;
    Umo_Node* from = node;
    for (;;) {
        Umo_NodeRef parent;
        ErrorNumber err = Umo_Node_getParent(document, from, &parent);
        // The previous ancestor may go only now, since from pointed to it during the lookup above.
        // On the first pass there is nothing to release, as the starting node belongs to the
        // caller.
        at.reset();
        if (err != Err_none || parent == nullptr)
            return nullptr;
        std::uint32_t tag = 0;
        if (Umo_Group_getTag(document, parent.get(), &tag) != Err_none)
            return nullptr;
        if (tag == Tag_section || tag == Tag_table || tag == Tag_td)
            return parent.release();
        // The raw pointer must be taken before the move, which empties parent. Moving the
        // reference into at keeps this ancestor alive into the next pass; otherwise it would be
        // released at the end of this one.
        from = parent.get();
        at = std::move(parent);
    }
}

// Returning true with *vp untouched leaves the value the engine already has, which is the answer
// for names without a number and for ids not handled here. False is kept for a failed origin check
// and for errors that must stop the script.
bool DomHTMLElement_getProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    if (!JsValue_isInt(id))
        return true;
    NodePrivate* data = ScriptHost_nodePrivateOf(cx, obj);
    if (data == nullptr)
        return true;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr)
        return false;
    const std::intptr_t n = JsValue_toInt(id);
    // Handler ids are left alone on purpose: reading onclick gives back the value held by the
    // property itself, not something rebuilt from the node's handler records.
    if (n < El_scrollLeft || n > El_all || (n <= El_onblur && n >= El_onselect))
        return true;
    Umo_Node* node = data->node;
    switch (n) {
    // These are constants, answered before the node is looked at. A script that writes scrollTop
    // still reads 0 afterwards, since the setter ignores that id.
    case El_scrollLeft:
    case El_scrollTop:
    case El_sourceIndex:
        *vp = JsValue_fromInt(0);
        return true;
    case El_outerHTML:
    case El_outerText:
        *vp = emptyString(cx);
        return true;
    case El_document:
        *vp = sd->context->document != nullptr ? JsValue_fromObject(sd->context->document) : JsValue_null;
        return true;
    // The collections are built from the object rather than the node, and these cases come before
    // the null test, so an object without a node reaches them too.
    case El_children:
        return DomNode_defineCollection(cx, obj, vp, u"children", NodeFilter_childElements);
    case El_all:
        return DomNode_defineCollection(cx, obj, vp, u"all", NodeFilter_all);
    case El_style: {
        // Made once, then an own property: later reads give the same object.
        if (node == nullptr) {
            *vp = JsValue_null;
            return true;
        }
        JsObject* style = DomStyle_create(sd, obj, node);
        *vp = style != nullptr ? JsValue_fromObject(style) : JsValue_null;
        // A failed definition is ignored: the script still gets this style object, but the next
        // read comes back here and makes another.
        if (style != nullptr)
            (void)Js_defineProperty(cx, obj, u"style", -1, *vp, nullptr, nullptr, JsProp_enumerate | JsProp_readOnly);
        return true;
    }
    default:
        break;
    }
    // The rest reads the element's node; an object without one (the
    // document's) gives the empty answer.
    if (node == nullptr) {
        *vp = n == El_offsetParent || n == El_parentElement ? JsValue_null
              : n <= El_offsetHeight && n >= El_offsetWidth ? JsValue_fromInt(0)
                                                            : emptyString(cx);
        return true;
    }
    switch (n) {
    case El_title:
        return styleString(cx, sd, node, Prop_title, vp);
    case El_lang:
        return styleString(cx, sd, node, Prop_lang, vp);
    case El_className:
        return styleString(cx, sd, node, Prop_className, vp);
    case El_tagName: {
        std::uint32_t tag = 0;
        ErrorNumber err = Umo_Group_getTag(sd->document, node, &tag);
        if (ScriptDocument_setStopStatus(sd, err))
            return false;
        char16_t* name = nullptr;
        // The name lookup takes a 16-bit tag, and the bound stops a larger one from being cut down
        // to a different tag: 0x10001 would become 1. Tag 0, a larger tag or a failed lookup
        // leaves name null, which reads as the empty string.
        if (tag != 0 && tag <= 0xFFFF)
            (void)Umo_Document_nameOf(sd->document, static_cast<std::uint16_t>(tag), &name);
        if (name != nullptr)
            UStr_toUpper(name);
        *vp = takeText(cx, name);
        return true;
    }
    // A failed lookup reads as null, like an element without a parent, and does not stop the
    // script. The reference obtained here is given back by wrapped.
    case El_parentElement: {
        Umo_Node* parent = nullptr;
        if (Umo_Node_getParent(sd->document, node, &parent) != Err_none)
            parent = nullptr;
        *vp = wrapped(sd, parent);
        return true;
    }
    case El_offsetWidth:
    case El_offsetHeight:
    case El_offsetTop:
    case El_offsetLeft:
        return offset(sd, node, n, vp);
    case El_offsetParent:
        *vp = wrapped(sd, DomHTMLElement_getOffsetParentNode(sd->document, node));
        return true;
    case El_innerText:
        return serialised(cx, sd, node, false, vp);
    case El_innerHTML:
        return serialised(cx, sd, node, true, vp);
    case El_id: {
        char16_t* text = nullptr;
        ErrorNumber err = Umo_Group_getIdText(sd->document, node, &text);
        if (ScriptDocument_setStopStatus(sd, err)) {
            Heap_free(text);
            return false;
        }
        *vp = takeText(cx, text);
        return true;
    }
    default:
        return true;
    }
}

// Applies a write to the element's node. Ids below El_onselect (the scroll positions) or above
// El_className (the two collections) are accepted without effect, as is any write to an object
// without a node.
bool DomHTMLElement_setProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    NodePrivate* data = ScriptHost_nodePrivateOf(cx, obj);
    if (!JsValue_isInt(id) || data == nullptr)
        return true;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr)
        return false;
    const std::intptr_t n = JsValue_toInt(id);
    Umo_Node* node = data->node;
    if (node == nullptr || n < El_onselect || n > El_className)
        return true;
    // The range test above has already ruled out ids below -35, so the index runs from 0 to 14 and
    // stays inside the table.
    if (n <= El_onblur) {
        const std::uint32_t type = k_handlerTypes[El_onblur - n];
        if (type == k_noHandler)
            return true;
        // Old handlers go first, whatever the new value is. Assigning a function therefore
        // replaces the earlier one instead of adding to it, and assigning null or any other
        // non-function just clears it.
        Umo_Group_removeHandlers(sd->document, node, type);
        if (Js_getValueType(cx, *vp) == JsType_function) {
            ErrorNumber err = Umo_Group_addHandler(sd->document, node, type, 0, nullptr, nullptr, 0, *vp, 1);
            if (ScriptDocument_setStopStatus(sd, err))
                return false;
            // The function lives in the node's handler record: the wrapper,
            // whose property keeps it reachable, lives as long as the context.
            (void)DomNode_keep(cx, obj);
        }
        return true;
    }
    switch (n) {
    case El_title:
        return setStyleString(cx, sd, node, Prop_title, vp);
    case El_lang:
        return setStyleString(cx, sd, node, Prop_lang, vp);
    case El_className:
        return setStyleString(cx, sd, node, Prop_className, vp);
    case El_innerText:
    case El_innerHTML: {
        // Unlike title, lang, className and id, these two do not convert the value: anything but a
        // string makes the assignment fail.
        if (!JsValue_isString(*vp))
            return false;
        char16_t* text = copyOf(JsValue_toString(*vp));
        if (text == nullptr)
            return !ScriptDocument_setStopStatus(sd, Err_outOfMemory);
        ErrorNumber err = n == El_innerHTML ? Umo_Group_setInnerText(sd->document, node, text)
                                            : Umo_Group_setTextContent(sd->document, node, text);
        return !ScriptDocument_setStopStatus(sd, err);
    }
    case El_id: {
        JsString* s = JsString_fromValue(cx, *vp);
        if (s == nullptr)
            return false;
        // The id is passed with its length straight from the script string, so no heap copy is
        // needed here.
        ErrorNumber err = Umo_Group_setIdText(sd->document, node, JsString_chars(s),
                                              static_cast<std::uint32_t>(JsString_length(s)));
        return !ScriptDocument_setStopStatus(sd, err);
    }
    // Ids inside the accepted range but without a case, such as tagName or parentElement, end
    // here: the write succeeds and the element stays as it was.
    default:
        return true;
    }
}
