// The Image class: image elements of the page and the free-standing images
// of new Image(). It reads the element's image node (address, size, whether
// its load has ended); assigning src puts a new image node in the element,
// which starts loading at once, unless images are switched off.
#include <cstring>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "runtime/ustr.h"
#include "script/dom/dom_classes.h"
#include "script/dom/dom_node.h"
#include "script/dom/script_context.h"
#include "script/dom/script_host.h"
#include "script/engine/class_api.h"
#include "script/engine/js_string.h"
#include "script/engine/number.h"

namespace {

constexpr std::uint8_t E = JsProp_enumerate;
constexpr std::uint8_t R = JsProp_readOnly;

// Type_image marks the records made here, by DomImage_wrap as well as by imageConstruct. Tag_img
// is the element kind initImage asks for when it has no element to start from.
enum : std::uint32_t {
    Type_image = 8,
    Tag_img = 63,
};

// The id ties a name in k_imageProperties to its case in imageGet. The engine hands it over as an
// int id, so ids of another kind pass through the getter and the setter without effect.
enum ImageProperty : std::int8_t {
    Img_name = -1,
    Img_src = -2,
    Img_lowsrc = -3,
    Img_x = -4,
    Img_y = -5,
    Img_height = -6,
    Img_width = -7,
    Img_border = -8,
    Img_vspace = -9,
    Img_hspace = -10,
    Img_complete = -11,
};

// The shared part has to stay first: DomNode_makeWrapper learns no more of this record than its
// size, and DomNode_finalizeWrapper gets just the object, so both have to find that part at the
// start.
struct ImagePrivate {
    WrapperPrivate base;  // type 8, the element
    Umo_Node* image;      // the element's image node (one reference), or null
};

// Declared ahead because k_imageClass names them, while imageOf, which the getter and setter call,
// needs the address of k_imageClass.
bool imageGet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
bool imageSet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
void imageFinalize(JsContext* cx, JsObject* obj);

const JsClass k_imageClass = DomNode_wrapperClass(
    u"Image", {.getProperty = imageGet, .setProperty = imageSet, .finalize = imageFinalize});

constexpr JsPropertySpec k_imageProperties[] = {
    {u"name", Img_name, E | R, nullptr, nullptr},     {u"src", Img_src, E, nullptr, nullptr},
    {u"lowsrc", Img_lowsrc, E, nullptr, nullptr},     {u"x", Img_x, E | R, nullptr, nullptr},
    {u"y", Img_y, E | R, nullptr, nullptr},           {u"height", Img_height, E | R, nullptr, nullptr},
    {u"width", Img_width, E | R, nullptr, nullptr},   {u"border", Img_border, E | R, nullptr, nullptr},
    {u"vspace", Img_vspace, E | R, nullptr, nullptr}, {u"hspace", Img_hspace, E | R, nullptr, nullptr},
    {u"complete", Img_complete, E | R, nullptr, nullptr}, {nullptr, 0, 0, nullptr, nullptr},
};

// Gives null for an object of another class or without a record. The getter and setter take that
// as nothing to do and succeed; initImage takes it as a failure.
ImagePrivate* imageOf(JsContext* cx, JsObject* obj)
{
    return static_cast<ImagePrivate*>(Js_getInstancePrivate(cx, obj, &k_imageClass, nullptr));
}

// Takes over text and frees it. A missing and an empty text both become the empty string, so an
// image without a name reads as "" and not as null; null is left for a string that cannot be made.
JsValue takeText(JsContext* cx, char16_t* text)
{
    const std::size_t n = text != nullptr ? UStr_len(text) : 0;
    JsString* s = n > 0 ? JsString_newCopyN(cx, text, n, 0) : Js_getEmptyString(cx);
    Heap_free(text);
    return s != nullptr ? JsValue_fromString(s) : JsValue_null;
}

// The image node's body under the read lock, or null for another kind.
const Umo_ImageNode* imageNodeOf(Umo_Node* node)
{
    // The type test must come before the cast: initImage stores an element's first child without
    // looking at its kind, so the node here need not be an image.
    return node != nullptr && Umo_Node_getType(node) == Umo_Node_image ? reinterpret_cast<Umo_ImageNode*>(node)
                                                                        : nullptr;
}

// Reads work on the image node kept in the record, not on a fresh search of the element. An
// unknown id leaves *vp as it came in and succeeds; a refused origin fails before anything about
// the image is read.
bool imageGet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    ImagePrivate* data = imageOf(cx, obj);
    if (!JsValue_isInt(id) || data == nullptr)
        return true;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr)
        return false;
    switch (JsValue_toInt(id)) {
    case Img_name: {
        if (data->base.base.node == nullptr)
            return false;
        // The name takes two steps: the element gives a key, and the document turns the key into
        // text. Key 0 or a failed call leaves text null, which takeText turns into "".
        std::uint16_t key = 0;
        char16_t* text = nullptr;
        if (Umo_Group_getName(sd->document, data->base.base.node, &key) == Err_none && key != 0)
            (void)Umo_Document_nameOf(sd->document, key, &text);
        *vp = takeText(cx, text);
        return true;
    }
    case Img_src: {
        char16_t* text = nullptr;
        {
            // The address belongs to the node, so its text is copied while the lock is held. The
            // inner scope ends the lock before takeText allocates a script string.
            Umo_ReadLockGuard lock(sd->document);
            if (const Umo_ImageNode* image = imageNodeOf(data->image); image != nullptr && image->url != nullptr)
                text = Url_toString(image->url, 31);
        }
        *vp = takeText(cx, text);
        return true;
    }
    case Img_lowsrc:
        *vp = JsValue_fromString(Js_getEmptyString(cx));
        return true;
    case Img_width:
    case Img_height: {
        // No image node at all reads as "", while a node of another kind reads as 0 further down.
        // A new Image() whose src was not yet assigned is in the first state, so its width is "".
        if (data->image == nullptr) {
            *vp = JsValue_fromString(Js_getEmptyString(cx));
            return true;
        }
        std::int32_t size = 0;
        {
            Umo_ReadLockGuard lock(sd->document);
            const Umo_ImageNode* image = imageNodeOf(data->image);
            size = image == nullptr                      ? 0
                   : JsValue_toInt(id) == Img_width ? image->width
                                                    : image->height;
        }
        *vp = JsValue_fromInt(size);
        return true;
    }
    case Img_complete: {
        bool done = false;
        {
            Umo_ReadLockGuard lock(sd->document);
            const Umo_ImageNode* image = imageNodeOf(data->image);
            // Either of the two low bits counts as ended: a loadState of 1, 2 or 3 gives true, 4
            // gives false (4 & 3 is 0). Without an image node the answer is false.
            done = image != nullptr && (image->loadState & 3) != 0;
        }
        *vp = JsValue_fromBoolean(done);
        return true;
    }
    case Img_x:
    case Img_y:
    case Img_border:
    case Img_vspace:
    case Img_hspace:
        *vp = JsValue_fromInt(0);
        return true;
    default:
        return true;
    }
}

// Assigning src is what changes an image. Other known names go to imageGet, which overwrites the
// value being assigned with the current one, so the assignment does not stick.
bool imageSet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    if (!JsValue_isInt(id))
        return true;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr)
        return false;
    ImagePrivate* data = imageOf(cx, obj);
    if (data == nullptr)
        return true;
    if (JsValue_toInt(id) != Img_src)
        return imageGet(cx, obj, id, vp);
    EngineContext* ctx = ScriptDocument_getEngine(sd);
    // The 1 is the value taken when the setting is absent, so images are on by default. With 0 the
    // assignment succeeds and the old image stays.
    if (ctx == nullptr || PalConfig_getInt(ctx, ctx->config, u"Core", u"EnableImages", 1) == 0)
        return true;
    // A step that fails leaves null for the next one: no string gives no text, no text gives no
    // Url, and the function ends in the cleanup below with the image unchanged.
    JsString* s = Js_valueToString(cx, *vp);
    char16_t* text = s != nullptr ? UStr_dupN(JsString_chars(s), JsString_length(s)) : nullptr;
    Url* url = text != nullptr ? Url_create(text) : nullptr;
    Heap_free(text);
    Url* resolved = nullptr;
    if (url != nullptr && Umo_Document_resolveUrl(sd->document, url, &resolved) == Err_none && resolved != nullptr) {
        // A page from the network never makes the browser read a local
        // file: such an address changes nothing.
        Url* page = nullptr;
        // The && order matters: page is used after Umo_Document_getUrl has succeeded. It is this
        // function's own copy and is destroyed whatever the answer.
        const bool allowed = Umo_Document_getUrl(sd->document, &page) == Err_none &&
                             Vfs_mayOpenFromDocument(page, resolved) != 0;
        Url_destroy(page);
        // The call gets the address of data->image so that the record can move on to the new node;
        // later reads of src, width and complete then describe the new load.
        if (allowed && data->base.base.node != nullptr)
            (void)Umo_Node_replaceWithImage(sd->document, data->base.base.node, &data->image, resolved, 96, 0, 0);
    }
    Url_destroy(resolved);
    Url_destroy(url);
    return true;
}

// The image reference goes first, while the object still leads to its document, which the release
// needs. DomNode_finalizeWrapper comes last because the record is not to be touched after it.
void imageFinalize(JsContext* cx, JsObject* obj)
{
    auto* data = static_cast<ImagePrivate*>(Js_getPrivate(cx, obj));
    if (data == nullptr)
        return;
    ScriptDocument* sd = ScriptHost_scriptDocumentOfObject(cx, obj);
    if (sd != nullptr && data->image != nullptr)
        Umo_Node_release(sd->document, data->image);
    data->image = nullptr;
    DomNode_finalizeWrapper(cx, obj);
}

// The image fields of a new wrapper: an element's first child, or for a
// free-standing image a new img element in no tree.
bool initImage(JsContext* cx, JsObject* obj, ScriptDocument* sd, Umo_Node* element)
{
    ImagePrivate* data = imageOf(cx, obj);
    if (data == nullptr)
        return false;
    if (element != nullptr) {
        // The child may be missing or of another kind; that is accepted here and sorted out by
        // imageNodeOf at each read.
        data->image = Umo_Node_getFirstChildRef(sd->document, element);
        return true;
    }
    // data->image stays null on this path, since a new element has no image node until src is
    // assigned.
    Umo_Node* made = nullptr;
    if (Umo_Node_create(sd->document, nullptr, Umo_Insert_discard, Tag_img, &made) != Err_none)
        return false;
    // The record holds its own reference; the creation one goes either way.
    const Umo_NodeRef image(made, Umo_NodeReleaser{sd->document});
    return ScriptHost_initNodePrivate(&data->base.base, Type_image, sd, image.get()) == Err_none;
}

// Serves new Image(); the arguments are ignored. The record must be attached before initImage
// runs, because initImage finds it through the object.
bool imageConstruct(JsContext* cx, JsObject* obj, unsigned, JsValue*, JsValue*)
{
    ScriptDocument* sd = ScriptContext_documentOf(cx);
    if (sd == nullptr || sd->context == nullptr)
        return false;
    auto* data = static_cast<ImagePrivate*>(Js_alloc(cx, sizeof(ImagePrivate)));
    if (data == nullptr)
        return false;
    // Cleared memory gives a null node and a null image, the state that the getter and the
    // finalizer test for.
    std::memset(data, 0, sizeof(*data));
    data->base.base.type = Type_image;
    data->base.base.serial = sd->serial;
    data->base.self = obj;
    if (!Js_setPrivate(cx, obj, data)) {
        Js_free(cx, data);
        return false;
    }
    // The record is detached before it is freed; otherwise imageFinalize would later find the
    // freed memory through the object and release it a second time.
    if (!initImage(cx, obj, sd, nullptr)) {
        (void)Js_setPrivate(cx, obj, nullptr);
        Js_free(cx, data);
        return false;
    }
    return true;
}

}  // namespace

// htmlElementProto must exist by now, as it becomes the parent prototype. The stored imageProto is
// what DomImage_wrap passes on, so this has to run before the first wrap.
bool DomImage_initClass(ScriptDocument* sd)
{
    ScriptContext* sc = sd->context;
    JsObject* proto = Js_initClass(sc->cx, sc->global, sc->htmlElementProto, &k_imageClass, imageConstruct, 0,
                                   k_imageProperties, nullptr, nullptr, nullptr);
    return ScriptContext_storeRooted(sc->cx, &sc->imageProto, proto, "script.proto.Image");
}

JsObject* DomImage_wrap(ScriptDocument* sd, JsObject* parent, Umo_Node* element)
{
    if (element == nullptr)
        return nullptr;
    JsObject* obj = DomNode_makeWrapper(sd, parent, element, &k_imageClass, sd->context->imageProto, Type_image,
                                        sizeof(ImagePrivate));
    // The result is not needed: with an element given, initImage fails just when the object has no
    // record, and the getters cope with that themselves.
    if (obj != nullptr)
        (void)initImage(sd->context->cx, obj, sd, element);
    return obj;
}
