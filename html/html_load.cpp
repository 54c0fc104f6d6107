// The HTML load driver (windows, character sets, the meta restart, inserted
// text, end of input) and the tree builder that the tokenizer calls for
// every tag and text run.
#include "html/html_load.h"

#include <cstring>

#include "engine/document/redirect.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/doc_nav.h"
#include "engine/document/engine_events.h"
#include "engine/document/group_attrs.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "engine/document/node.h"
#include "runtime/charset_detect.h"
#include "html/content_model.h"
#include "html/html_default_style.h"
#include "runtime/entities.h"
#include "html/html_attrs.h"
#include "html/html_tokenizer.h"
#include "html/html_tree.h"
#include "html/html_maps.h"
#include "html/html_objects.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "runtime/event.h"
#include "platform/pal_thread.h"
#include "runtime/charset.h"
#include "net/http/navigator.h"
#include "net/url.h"
#include "runtime/name_dict.h"

namespace {

constexpr std::size_t k_initialUnits = 4096;   // 8192 bytes
constexpr std::size_t k_window = 4096;
// The undecoded bytes are kept for a meta restart only while the head is
// open; a page whose head never ends stops keeping them here.
constexpr std::size_t k_maxRawBytes = std::size_t{1} << 20;

struct HtmlLoad {
    EngineContext* ctx;
    HtmlParser parser;
    HtmlSource* source;
    const HtmlScriptHost* scriptHost;
    int scriptsEnabled;
    int autoDetect;
    int fragment;  // markup parsed into an element: the document keeps its character set
    std::size_t maxUnits;

    Umo_Node* rootSection;           // one reference held
    Umo_Node* html;                  // references held, or null
    Umo_Node* head;
    Umo_Node* body;
    std::uint8_t seen[(HtmlTag_count + 7) / 8];
    Umo_StyleSheet* defaultSheet;    // the document's default sheet (borrowed), or null
    HtmlDefaultMask defaultMask;     // tags whose default rule that sheet holds

    // Character set and decoding
    CharsetConverter converter;
    std::uint32_t converterState;
    int charset;
    int protocolNamed;               // the protocol's set wins over meta
    int bomSeen;                     // so does a byte-order mark
    int firstChunk;
    int keepRaw;
    int restartDone;
    int pendingCharset;              // set asked for by meta, -1 none
    std::uint32_t restarts;          // restarts so far: a restart re-decodes every byte read
    std::uint8_t* raw;               // the bytes read so far, while keepRaw
    std::size_t rawLength;
    std::size_t rawCapacity;
    std::uint8_t leftover[16];       // a character cut by the end of a window
    std::size_t leftoverLength;
    CharsetDetector* detector;

    // Form and raw-text state
    int insideSelect;
    int insideOption;
    int insideButton;
    int insideTextarea;
    int titleSet;
    char16_t* rawText;               // the content of the raw-text element just closed
    int insertBlocked;               // a tag cut off by '<' is being handled: no text may be inserted
    std::size_t rawTextLength;

    // Attributes, style sheets and conditional sections
    HtmlAttrState attrs;
    int styleApplies;                // the open style element's media list applies
    HtmlCondition condition;         // of the open conditional section
    std::uint32_t compatMode;        // for conditional sections
    char16_t* loadedScript;          // the text of the open script's src, run in place of its content
    std::size_t loadedScriptLength;
    char16_t* loadedScriptSource;    // the address loadedScript came from (its errors name it)
    int scriptFromSource;            // the open script has a src: its content is not run

    // The tokenizer run's scope of deferred pass requests, or null
    Umo_DeferredPasses* deferredPasses;

    // Objects, framesets and image maps
    HtmlObjectStack objects;
    HtmlFrameContext* frames;
    HtmlMapState maps;
};

HtmlLoad* loadOf(HtmlParser* parser) { return static_cast<HtmlLoad*>(parser->hookData); }

bool bitOf(const std::uint8_t* mask, std::uint32_t tag) { return (mask[tag >> 3] >> (tag & 7)) & 1; }
void setBit(std::uint8_t* mask, std::uint32_t tag) { mask[tag >> 3] = static_cast<std::uint8_t>(mask[tag >> 3] | 1 << (tag & 7)); }

bool isSingleton(std::uint32_t t)
{
    return t == HtmlTag_Doctype || t == HtmlTag_Xml || t == HtmlTag_Body || t == HtmlTag_Head || t == HtmlTag_Html;
}

bool isSelfClosable(std::uint32_t t)
{
    switch (t) {
    case HtmlTag_Xml: case HtmlTag_A: case HtmlTag_Area: case HtmlTag_Base: case HtmlTag_Basefont: case HtmlTag_Br:
    case HtmlTag_Col: case HtmlTag_Frame: case HtmlTag_Hr: case HtmlTag_Img: case HtmlTag_Input:
    case HtmlTag_Isindex: case HtmlTag_Link: case HtmlTag_Meta: case HtmlTag_Nobr: case HtmlTag_Param:
        return true;
    default:
        return false;
    }
}

bool isFormControlTag(std::uint32_t t)
{
    return t == HtmlTag_Button || t == HtmlTag_Input || t == HtmlTag_Optgroup || t == HtmlTag_Option ||
           t == HtmlTag_Select || t == HtmlTag_Textarea;
}

bool isHeading(std::uint32_t t) { return t >= HtmlTag_H1 && t <= HtmlTag_H6; }

bool closesCurrent(std::uint32_t current, std::uint32_t t)
{
    return current == t || (current == HtmlTag_CondOpen && t == HtmlTag_EndIfComment) ||
           (current == HtmlTag_If && t == HtmlTag_EndIf) ||
           ((current == HtmlTag_Cdata || current == HtmlTag_Ignore || current == HtmlTag_Include) &&
            t == HtmlTag_SectionEnd);
}

bool isOpen(const HtmlParser* p, std::uint32_t t)
{
    if (t == HtmlTag_EndIfComment)
        return HtmlParser_openCount(p, HtmlTag_CondOpen) > 0;
    if (t == HtmlTag_EndIf)
        return HtmlParser_openCount(p, HtmlTag_If) > 0;
    if (t == HtmlTag_SectionEnd)
        return HtmlParser_openCount(p, HtmlTag_Cdata) > 0 || HtmlParser_openCount(p, HtmlTag_Ignore) > 0 ||
               HtmlParser_openCount(p, HtmlTag_Include) > 0;
    if (isHeading(t)) {
        for (std::uint32_t h = HtmlTag_H1; h <= HtmlTag_H6; ++h)
            if (HtmlParser_openCount(p, h) > 0)
                return true;
        return false;
    }
    return HtmlParser_openCount(p, t) > 0;
}

std::uint32_t tagOf(Umo_Node* node)
{
    return Umo_Node_isGroup(node) ? reinterpret_cast<Umo_GroupNode*>(node)->tag : 0;
}

bool equalsNoCase(const char16_t* text, std::size_t n, const char* ascii)
{
    std::size_t i = 0;
    for (; i < n; ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
        if (ascii[i] == 0 || c != static_cast<unsigned char>(ascii[i]))
            return false;
    }
    return ascii[i] == 0;
}

// The value of the named attribute of the tag being started, or null.
const char16_t* attributeValue(const char16_t* text, const HtmlAttrSpan* spans, std::int32_t lastSpan,
                               const char* name, std::size_t* length)
{
    for (std::int32_t i = 1; i <= lastSpan; ++i) {
        const HtmlAttrSpan& s = spans[i];
        if (s.valueOffset >= 0 && equalsNoCase(text + s.nameOffset, static_cast<std::size_t>(s.nameLength), name)) {
            *length = static_cast<std::size_t>(s.valueLength);
            return text + s.valueOffset;
        }
    }
    return nullptr;
}

void releaseRef(HtmlLoad* L, Umo_Node** slot)
{
    Umo_Node_release(L->parser.document, *slot);
    *slot = nullptr;
}

// ---------------------------------------------------------------------------
// Input buffer

ErrorNumber flushTextHook(HtmlParser* parser, char16_t* text, std::size_t length);

ErrorNumber flushCutText(void* data, char16_t* text, std::size_t length)
{
    return flushTextHook(static_cast<HtmlParser*>(data), text, length);
}

// Room for units more units. A pending text run that fills the largest
// buffer is handed on in pieces; markup that does fails.
ErrorNumber makeRoom(HtmlLoad* L, std::size_t units)
{
    std::uint32_t state = L->parser.tokenizerState;
    bool textMayCut = (state == HtmlTok_text || state == HtmlTok_start) && !HtmlParser_isRawText(L->parser.currentTag);
    return HtmlInput_makeRoom(&L->parser.input, units, L->maxUnits, textMayCut, flushCutText, &L->parser);
}

// The nodes a run of the tokenizer inserts ask the document's manager for
// one pass, at the end of the run, rather than one each (runScript lets
// the request go before a script runs).
ErrorNumber tokenize(HtmlLoad* L)
{
    int exhausted = 0;
    Umo_DeferredPasses scope;
    Umo_DeferredPasses* outer = L->deferredPasses;
    Umo_Node_beginDeferredPasses(&scope, L->parser.document);
    L->deferredPasses = &scope;
    ErrorNumber err = HtmlTokenizer_run(L->ctx, &L->parser.input, &L->parser, &exhausted);
    Umo_Node_endDeferredPasses(&scope);
    L->deferredPasses = outer;
    return err;
}

// Converts bytes into the buffer; a character cut at the end goes to the
// leftover (tokenize: run the tokenizer after each chunk, so the buffer keeps
// only what is pending).
ErrorNumber decodeBytes(HtmlLoad* L, const std::uint8_t* bytes, std::size_t length, bool run)
{
    HtmlInput* in = &L->parser.input;
    std::size_t used = 0;
    while (used < length) {
        std::size_t chunk = length - used;
        if (chunk > 16384)
            chunk = 16384;
        if (chunk > L->maxUnits / 4)
            chunk = L->maxUnits / 4;
        ERR_TRY(makeRoom(L, chunk + 2));  // never more units than bytes, plus a pair
        std::size_t consumed = 0;
        std::size_t produced = 0;
        ErrorNumber result = L->converter(bytes + used, chunk, in->buffer + in->writeEnd,
                                          (in->capacity - in->writeEnd) * sizeof(char16_t), &consumed, &produced,
                                          &L->converterState, L->ctx);
        if (result == Err_charsetUnknown || result == Err_charsetNoTable) {
            L->converter = Charset_latin1ToUtf16;  // for good
            continue;
        }
        if (produced % 2 != 0)
            return Err_htmlOddOutput;
        if (result != 0 && result != Err_charsetIncomplete && result != Err_charsetOutputFull)
            return result;
        in->writeEnd += produced / sizeof(char16_t);
        used += consumed;
        if (run) {
            std::uint32_t restarts = L->restarts;
            ERR_TRY(tokenize(L));
            if (L->restarts != restarts)
                return Err_none;  // the restart decoded these bytes again, the cut character too
        }
        if (consumed == 0 && produced == 0) {
            // Some converters stop before a cut unit without saying so.
            if ((result == Err_charsetIncomplete || result == Err_none) && length - used <= sizeof L->leftover - 1)
                break;  // the rest waits for the next window
            if (result == Err_charsetOutputFull)
                continue;  // makeRoom gives more room
            return Err_badArgument;  // the converter makes no progress
        }
    }
    std::size_t rest = length - used;
    if (rest > sizeof L->leftover - L->leftoverLength)
        return Err_badArgument;
    std::memcpy(L->leftover + L->leftoverLength, bytes + used, rest);
    L->leftoverLength += rest;
    return Err_none;
}

// Decodes a window: first the bytes that finish a character cut by the
// previous window, one at a time, then the rest.
ErrorNumber decodeWindow(HtmlLoad* L, const std::uint8_t* bytes, std::size_t length, bool run)
{
    while (L->leftoverLength > 0 && length > 0) {
        std::uint8_t pending[sizeof L->leftover];
        std::size_t n = L->leftoverLength;
        std::memcpy(pending, L->leftover, n);
        pending[n++] = *bytes++;
        --length;
        L->leftoverLength = 0;
        std::uint32_t restarts = L->restarts;
        ERR_TRY(decodeBytes(L, pending, n, run));
        if (L->restarts != restarts)
            return Err_none;
        if (L->leftoverLength >= sizeof L->leftover - 1) {
            // Not a character more bytes can finish: read it as Latin-1.
            L->converter = Charset_latin1ToUtf16;
        }
    }
    return decodeBytes(L, bytes, length, run);
}

ErrorNumber keepRawBytes(HtmlLoad* L, const std::uint8_t* bytes, std::size_t length)
{
    // An empty window adds nothing (and the buffer may not exist yet).
    if (!L->keepRaw || length == 0)
        return Err_none;
    if (L->rawLength + length > k_maxRawBytes) {
        L->keepRaw = 0;
        L->restartDone = 1;
        Heap_free(L->raw);
        L->raw = nullptr;
        L->rawLength = L->rawCapacity = 0;
        return Err_none;
    }
    if (L->rawLength + length > L->rawCapacity) {
        std::size_t capacity = L->rawCapacity == 0 ? 8192 : L->rawCapacity;
        while (capacity < L->rawLength + length)
            capacity *= 2;
        auto* grown = static_cast<std::uint8_t*>(Heap_realloc(L->raw, capacity));
        if (grown == nullptr)
            return Err_outOfMemory;
        L->raw = grown;
        L->rawCapacity = capacity;
    }
    std::memcpy(L->raw + L->rawLength, bytes, length);
    L->rawLength += length;
    return Err_none;
}

void switchCharset(HtmlLoad* L, int id)
{
    if (id == L->charset)
        return;
    CharsetConverter converter = Charset_decoderForId(id);
    if (converter == nullptr)
        return;
    L->converter = converter;
    L->converterState = 0;
    L->charset = id;
    if (L->fragment == 0)
        (void)Umo_Document_setCharset(L->parser.document, static_cast<std::uint32_t>(id));
}

// The first window chooses the character set: a byte-order mark, else the
// set the protocol names, else (with auto-detect) the detector's verdict.
void chooseCharset(HtmlLoad* L, const std::uint8_t** bytesIn, std::size_t* lengthIn)
{
    const std::uint8_t* bytes = *bytesIn;
    std::size_t n = *lengthIn;
    int chosen = L->charset;
    if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        chosen = Charset_utf8;
        bytes += 3, n -= 3;
        L->bomSeen = 1;
    } else if (n >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        // A UTF-16 mark says more than any label: the bytes cannot be read otherwise.
        chosen = bytes[0] == 0xFF ? Charset_utf16le : Charset_utf16be;
        bytes += 2, n -= 2;
        L->bomSeen = 1;
    } else {
        const char16_t* named = L->source->charset != nullptr ? L->source->charset(L->source->data) : nullptr;
        int id = 0;
        if (named != nullptr && named[0] != 0 && Charset_idFromName(named, &id) == Err_none &&
            Charset_decoderForId(id) != nullptr) {
            chosen = id;
            L->protocolNamed = 1;
        } else if (L->autoDetect) {
            CharsetDetector_feed(L->detector, bytes, n);
            chosen = CharsetDetector_verdict(L->detector, L->charset);
        }
    }
    switchCharset(L, chosen);
    if (L->bomSeen || L->protocolNamed) {
        // Nothing a meta element says can change the set now.
        L->keepRaw = 0;
        L->restartDone = 1;
    }
    *bytesIn = bytes;
    *lengthIn = n;
}

ErrorNumber takeBytes(HtmlLoad* L, const std::uint8_t* bytes, std::size_t n)
{
    ERR_TRY(keepRawBytes(L, bytes, n));
    return decodeWindow(L, bytes, n, true);
}

// Reads and decodes one window; an empty window, and only an empty one,
// ends the input. The first block is gathered up to a full window, however
// short the windows the stream lends, so that the character set is chosen
// on as many bytes as a window holds.
ErrorNumber readInput(HtmlLoad* L, int* exhausted)
{
    ERR_TRY(PalThread_stopRequested(L->ctx));
    const std::uint8_t* window = nullptr;
    std::size_t length = 0;
    if (L->firstChunk) {
        L->firstChunk = 0;
        auto* block = static_cast<std::uint8_t*>(Heap_alloc(k_window));
        if (block == nullptr)
            return Err_outOfMemory;
        std::size_t have = 0;
        ErrorNumber err = Err_none;
        while (err == Err_none && have < k_window) {
            err = L->source->read(L->source->data, k_window - have, &window, &length);
            if (err != Err_none)
                break;
            if (length > k_window - have)
                length = k_window - have;
            // A stream at its end may give no window at all.
            if (length > 0)
                std::memcpy(block + have, window, length);
            have += length;
            err = L->source->consume(L->source->data, length);
            if (length == 0) {
                *exhausted = 1;
                break;
            }
        }
        const std::uint8_t* bytes = block;
        std::size_t n = have;
        if (err == Err_none) {
            chooseCharset(L, &bytes, &n);
            err = takeBytes(L, bytes, n);
        }
        Heap_free(block);
        return err;
    }
    ERR_TRY(L->source->read(L->source->data, k_window, &window, &length));
    if (length == 0) {
        *exhausted = 1;
        return L->source->consume(L->source->data, 0);
    }
    ErrorNumber err = takeBytes(L, window, length);
    ErrorNumber given = L->source->consume(L->source->data, length);
    return err != Err_none ? err : given;
}

// ---------------------------------------------------------------------------
// Tree builder

ErrorNumber appendText(HtmlLoad* L, const char16_t* text, std::size_t length)
{
    if (length == 0)
        return Err_none;
    if (length > 0xFFFFFFFFu)
        length = 0xFFFFFFFFu;
    // The text of an option, a text area or a button goes to its control;
    // a button's label also takes the text of elements inside it
    // ("<button><b>Go</b></button>").
    const HtmlFormHost* forms = HtmlForm_getHost(L->ctx);
    Umo_Node* control = L->parser.current;
    if (L->insideButton && !Umo_Node_isFormControl(control)) {
        for (Umo_Node* n = Umo_Node_parentLink(control); n != nullptr; n = Umo_Node_parentLink(n)) {
            if (Umo_Node_isFormControl(n)) {
                control = n;
                break;
            }
        }
    }
    if (forms != nullptr && forms->elementText != nullptr && Umo_Node_isFormControl(control)) {
        int taken = 0;
        ERR_TRY(forms->elementText(L->parser.document, control, text, length, &taken));
        if (taken != 0)
            return Err_none;
    }
    return Umo_Node_createText(L->parser.document, L->parser.current, Umo_Insert_lastChild, nullptr, text,
                               static_cast<std::uint32_t>(length));
}

// A text run of the page: entities decoded in place, NUL units removed.
ErrorNumber flushTextHook(HtmlParser* parser, char16_t* text, std::size_t length)
{
    HtmlLoad* L = loadOf(parser);
    if (length == 0 || (L->frames != nullptr && L->frames->framesetMode))
        return Err_none;
    Entity_decodeInPlace(text, length, &length);
    // NUL units are rare: nothing is moved before the first one.
    std::size_t k = 0;
    while (k < length && text[k] != 0)
        ++k;
    for (std::size_t i = k; i < length; ++i) {
        if (text[i] != 0)
            text[k++] = text[i];
    }
    length = k;
    if (L->insideSelect && !L->insideOption)
        return Err_none;
    if (L->insideOption) {
        // White-space runs become one space, the ends are trimmed; the
        // option's control takes the text (appendText).
        std::size_t j = 0;
        bool space = true;
        for (std::size_t i = 0; i < length; ++i) {
            char16_t c = text[i];
            bool isSpace = c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
            if (isSpace) {
                if (!space)
                    text[j++] = u' ';
                space = true;
            } else {
                text[j++] = c;
                space = false;
            }
        }
        if (j > 0 && text[j - 1] == u' ')
            --j;
        return appendText(L, text, j);
    }
    // A button's control takes its text as its label (appendText).
    return appendText(L, text, length);
}

ErrorNumber endTagImpl(EngineContext* ctx, HtmlParser* parser, std::uint32_t tag);

// A script with a src: its text is loaded now (when scripts run) and runs at
// the script's end in place of the element's content.
ErrorNumber loadScriptSource(HtmlLoad* L, const char16_t* text, const HtmlAttrSpan* spans)
{
    Heap_free(L->loadedScript);
    L->loadedScript = nullptr;
    L->loadedScriptLength = 0;
    Heap_free(L->loadedScriptSource);
    L->loadedScriptSource = nullptr;
    std::size_t n = 0;
    const char16_t* src = HtmlAttr_getTrimmedValue(text, spans, HtmlAttrId_src, &n);
    L->scriptFromSource = src != nullptr && n > 0;
    std::size_t ln = 0;
    const char16_t* language = HtmlAttr_getTrimmedValue(text, spans, HtmlAttrId_language, &ln);
    int code = language != nullptr && ln > 0 ? HtmlAttr_scriptLanguage(language, ln) : HtmlScript_javascript;
    if (!L->scriptFromSource || !L->scriptsEnabled || L->scriptHost == nullptr || code == HtmlScript_vbscript)
        return Err_none;
    char16_t* clean = HtmlUrl_clean(src, n);
    if (clean == nullptr)
        return Err_outOfMemory;
    Url* url = Url_create(clean);
    Heap_free(clean);
    if (url == nullptr)
        return Err_outOfMemory;
    Umo_Document* doc = L->parser.document;
    Url* resolved = nullptr;
    Url* documentUrl = nullptr;
    ErrorNumber err = Umo_Document_resolveUrl(doc, url, &resolved);
    Url_destroy(url);
    if (err == Err_none)
        err = Umo_Document_getUrl(doc, &documentUrl);
    if (err == Err_none && HtmlAttr_allowResource(&L->attrs, documentUrl, resolved, 1)) {
        int charset = L->charset >= 0 ? L->charset : 0;
        std::size_t cn = 0;
        const char16_t* name = HtmlAttr_getTrimmedValue(text, spans, HtmlAttrId_charset, &cn);
        char16_t label[48];
        int id = 0;
        if (name != nullptr && cn > 0 && cn < sizeof label / sizeof label[0]) {
            std::memcpy(label, name, cn * sizeof(char16_t));
            label[cn] = 0;
            charset = Charset_idFromName(label, &id) == Err_none ? id : 0;
        }
        if (code == HtmlScript_kvdx)
            charset = 0;  // its bytes are kept as they are, one to a unit
        err = HtmlAttr_loadScriptText(L->ctx, doc, resolved, charset, &L->loadedScript, &L->loadedScriptLength);
        if (err == Err_none && L->loadedScript != nullptr &&
            (L->loadedScriptSource = Url_toString(resolved, UrlPart_whole)) == nullptr)
            err = Err_outOfMemory;
    }
    Url_destroy(documentUrl);
    Url_destroy(resolved);
    return err;
}

// Makes node (with a reference) the current node.
void makeCurrent(HtmlLoad* L, Umo_Node* node)
{
    Umo_Node_moveRef(L->parser.document, L->parser.current, node);
    L->parser.current = node;
    L->parser.currentTag = tagOf(node);
}

// A frame, or a nested frameset, takes the next place of the open
// frameset: the frames of one row share a holder element.
ErrorNumber takeFramePlace(HtmlLoad* L, HtmlFrameset* f)
{
    Umo_Document* doc = L->parser.document;
    Umo_Node* parent = nullptr;
    if (f->placed == 0 || L->parser.currentTag != HtmlTag_Nimbofh) {
        parent = L->parser.current;
    } else if (f->placed < f->columns) {
        ++f->placed;
        return Err_none;
    } else {
        // The row is full: back to the frameset (made current, so that it
        // is referenced while it takes the new holder).
        parent = Umo_Node_parentLink(L->parser.current);
        if (parent == nullptr)
            return Err_none;
        makeCurrent(L, parent);
    }
    Umo_Node* holder = nullptr;
    ERR_TRY(HtmlDefaultStyle_addForTag(L->defaultSheet, &L->defaultMask, HtmlTag_Nimbofh, L->ctx));
    ERR_TRY(Umo_Node_create(doc, parent, Umo_Insert_lastChild, HtmlTag_Nimbofh, &holder));
    makeCurrent(L, holder);
    Umo_Node_release(doc, holder);
    f->placed = 1;
    return Err_none;
}

ErrorNumber framesetTag(EngineContext* ctx, HtmlLoad* L, const char16_t* text, std::uint32_t tag,
                        const HtmlAttrSpan* spans)
{
    HtmlParser* parser = &L->parser;
    Umo_Document* doc = parser->document;
    HtmlFrameContext* fc = L->frames;
    HtmlFrameset* open = HtmlFrameContext_frameset(fc);
    if (tag == HtmlTag_Frame && open == nullptr)
        return Err_none;
    if (open != nullptr && (parser->currentTag == HtmlTag_Frameset || parser->currentTag == HtmlTag_Nimbofh))
        ERR_TRY(takeFramePlace(L, open));
    if (tag == HtmlTag_Frameset) {
        ERR_TRY(HtmlDefaultStyle_addForTag(L->defaultSheet, &L->defaultMask, HtmlTag_Nimbofh, ctx));
        HtmlFrameContext_enterFrameset(fc);
        ERR_TRY(HtmlFrameContext_pushFrameset(fc));
    }
    Umo_Node* node = nullptr;
    ERR_TRY(Umo_Node_create(doc, parser->current, Umo_Insert_lastChild, tag, &node));
    L->attrs.freshElement = 1;
    ErrorNumber err = HtmlAttr_dispatch(&L->attrs, text, tag, node, spans);
    L->attrs.freshElement = 0;
    if (err == Err_none && tag == HtmlTag_Frameset) {
        // Without rows and cols the frameset is one cell of the current one.
        HtmlFrameset* f = HtmlFrameContext_frameset(fc);
        if (f != nullptr && f->firstCell == nullptr)
            err = HtmlFrameContext_divide(fc, nullptr, 0, nullptr, 0);
        HtmlParser_countOpen(parser, tag);
        makeCurrent(L, node);
    } else if (err == Err_none) {
        HtmlFrameContext_nextCell(fc);
    }
    Umo_Node_release(doc, node);
    return err;
}

ErrorNumber startTagHook(EngineContext* ctx, HtmlParser* parser, const char16_t* text, std::size_t textLength,
                         std::uint32_t tag, const HtmlAttrSpan* spans, std::int32_t lastSpan)
{
    HtmlLoad* L = loadOf(parser);
    Umo_Document* doc = parser->document;
    ERR_TRY(HtmlDefaultStyle_addForTag(L->defaultSheet, &L->defaultMask, tag, ctx));
    if (!bitOf(L->seen, tag)) {
        setBit(L->seen, tag);
    } else if (isSingleton(tag)) {
        // A repeated html, head or body adds its attributes to the first element.
        Umo_Node* first = tag == HtmlTag_Body ? L->body : tag == HtmlTag_Head ? L->head : L->html;
        if (first == nullptr || parser->restartRequested)
            return Err_none;
        L->attrs.repeatedSingleton = 1;
        ErrorNumber err = HtmlAttr_dispatch(&L->attrs, text, tag, first, spans);
        L->attrs.repeatedSingleton = 0;
        return err;
    }
    // A frameset document takes only frame and frameset; a body seen first
    // makes them ignored.
    if (L->frames != nullptr) {
        HtmlFrameContext* fc = L->frames;
        if (tag == HtmlTag_Frameset || tag == HtmlTag_Frame)
            return fc->bodySeen ? Err_none : framesetTag(ctx, L, text, tag, spans);
        if (fc->framesetMode)
            return Err_none;
        if (tag == HtmlTag_Body)
            HtmlFrameContext_markBody(fc);
    }
    if (L->insideSelect && tag != HtmlTag_Option && tag != HtmlTag_Optgroup && tag != HtmlTag_Select &&
        tag != HtmlTag_Script)
        return Err_none;
    if (L->insideButton && !L->insideSelect && isFormControlTag(tag))
        return Err_none;
    switch (tag) {
    case HtmlTag_Td:
    case HtmlTag_Th:
        HtmlTableStack_setInCell(parser->tableStack);
        [[fallthrough]];
    case HtmlTag_Tfoot:
    case HtmlTag_Thead:
    case HtmlTag_Tr:
    case HtmlTag_Tbody:
        if (!HtmlTableStack_isOpen(parser->tableStack))
            return Err_none;
        break;
    case HtmlTag_Textarea:
        L->insideTextarea = 1;
        break;
    case HtmlTag_Button:
        L->insideButton = 1;
        break;
    case HtmlTag_Option:
        if (!L->insideSelect)
            return Err_none;
        L->insideOption = 1;
        break;
    case HtmlTag_Select:
        if (L->insideSelect)
            return endTagImpl(ctx, parser, HtmlTag_Select);  // a nested select closes the open one
        L->insideSelect = 1;
        break;
    case HtmlTag_Table:
        ERR_TRY(HtmlTableStack_push(&parser->tableStack));
        break;
    case HtmlTag_Optgroup:
        return Err_none;
    case HtmlTag_Doctype:
        // Only a DOCTYPE before any other markup decides the document mode.
        if (!parser->tagSeen) {
            int quirks = HtmlDoctype_quirksMode(text, textLength);
            if (quirks >= 0)
                ERR_TRY(Umo_Document_setQuirksMode(doc, static_cast<std::uint32_t>(quirks)));
        }
        break;
    case HtmlTag_Script:
        ERR_TRY(loadScriptSource(L, text, spans));
        break;
    case HtmlTag_CondOpen:
    case HtmlTag_If:
        HtmlCondition_parse(&L->condition, text, spans);
        break;
    case HtmlTag_Style: {
        std::size_t n = 0;
        const char16_t* media = HtmlAttr_getValue(text, spans, HtmlAttrId_media, &n);
        const HtmlStyleHost* host = HtmlStyle_getHost();
        L->styleApplies = media == nullptr || n == 0 ||
                          (host != nullptr && host->mediaApplies != nullptr && host->mediaApplies(media, media + n));
        break;
    }
    default:
        // Objects, map areas and frames are taken below, once their node exists.
        break;
    }
    if (tag == HtmlTag_Form && HtmlParser_openCount(parser, HtmlTag_Form) > 0) {
        HtmlParser_countOpen(parser, tag);
        return Err_none;
    }
    Umo_Node* node = nullptr;
    ERR_TRY(Umo_Node_create(doc, parser->current, Umo_Insert_lastChild, tag, &node));
    ErrorNumber err = Err_none;
    if (tag == HtmlTag_Q)
        err = Umo_Node_createText(doc, node, Umo_Insert_lastChild, nullptr, u"\"", 1);
    HtmlParser_countOpen(parser, tag);
    if (err == Err_none && HtmlParser_isFormattingTag(tag))
        err = HtmlParser_pushFormatting(parser, tag, node);
    std::size_t n = 0;
    const char16_t* value = nullptr;
    bool object = tag == HtmlTag_Object || tag == HtmlTag_Applet || tag == HtmlTag_Embed;
    if (err == Err_none && object) {
        Url* base = nullptr;
        err = Umo_Document_getBaseUrl(doc, &base);
        if (err == Err_outOfMemory && !Umo_Document_hasBaseUrl(doc))
            err = Err_none;  // a page without an address (read from memory): the object has no base
        if (err == Err_none)
            err = HtmlObjectStack_push(&L->objects, base);
        Url_destroy(base);
        if (err == Err_none)
            HtmlObject_setNode(&L->objects, HtmlObjectStack_top(&L->objects), node);
    }
    L->attrs.area = nullptr;
    if (err == Err_none && tag == HtmlTag_Area)
        err = HtmlMap_addArea(&L->maps, &L->attrs.area);
    if (err == Err_none) {
        L->attrs.freshElement = 1;
        err = HtmlAttr_dispatch(&L->attrs, text, tag, node, spans);
        L->attrs.freshElement = 0;
    }
    L->attrs.area = nullptr;
    if (object && tag == HtmlTag_Embed) {
        ErrorNumber popped = HtmlObjectStack_pop(&L->objects);  // an empty element ends at once
        if (err == Err_none)
            err = popped;
    }
    if (err == Err_none && tag == HtmlTag_Form) {
        const HtmlFormHost* forms = HtmlForm_getHost(ctx);
        if (forms != nullptr && forms->formStarted != nullptr)
            err = forms->formStarted(ctx, doc, node, text, spans);
    }
    if (err == Err_none && tag == HtmlTag_Fieldset) {
        // A fieldset is form-related: it belongs to a form (the one around
        // it, or the open one when a table closed the form element early)
        // without being submitted or reset itself.
        err = Umo_Group_setKind(doc, node, 2, nullptr);
        const HtmlFormHost* forms = HtmlForm_getHost(ctx);
        if (err == Err_none && forms != nullptr && forms->relatedCreated != nullptr)
            err = forms->relatedCreated(doc, node);
    }
    if (err == Err_none && isFormControlTag(tag) && tag != HtmlTag_Optgroup) {
        const HtmlFormHost* forms = HtmlForm_getHost(ctx);
        if (forms != nullptr && forms->elementCreated != nullptr)
            err = forms->elementCreated(ctx, doc, node, tag, text, spans);
    }
    if (err == Err_none && tag == HtmlTag_Meta && !L->restartDone) {
        // charset="..." or http-equiv="content-type" content="...; charset=..."
        const char16_t* name = attributeValue(text, spans, lastSpan, "charset", &n);
        std::size_t equivLength = 0;
        const char16_t* equiv = attributeValue(text, spans, lastSpan, "http-equiv", &equivLength);
        if (name == nullptr && equiv != nullptr && equalsNoCase(equiv, equivLength, "content-type") &&
            (value = attributeValue(text, spans, lastSpan, "content", &n)) != nullptr) {
            for (std::size_t i = 0; i + 8 <= n; ++i) {
                if (equalsNoCase(value + i, 7, "charset")) {
                    std::size_t j = i + 7;
                    while (j < n && (value[j] == u' ' || value[j] == u'='))
                        ++j;
                    if (j < n && (value[j] == u'"' || value[j] == u'\''))
                        ++j;
                    std::size_t k = j;
                    while (k < n && value[k] != u';' && value[k] != u' ' && value[k] != u'"' && value[k] != u'\'')
                        ++k;
                    name = value + j;
                    n = k - j;
                    break;
                }
            }
        }
        char16_t label[48];
        int id = 0;
        if (name != nullptr) {
            while (n > 0 && (*name == u' ' || *name == u'\t'))
                ++name, --n;
            while (n > 0 && (name[n - 1] == u' ' || name[n - 1] == u'\t'))
                --n;
        }
        if (name != nullptr && n > 0 && n < sizeof label / sizeof label[0]) {
            std::memcpy(label, name, n * sizeof(char16_t));
            label[n] = 0;
            if (Charset_idFromName(label, &id) == Err_none && Charset_decoderForId(id) != nullptr) {
                // UTF-16 labels in a page that decoded as ASCII bytes are wrong: the page is not UTF-16.
                if (id == Charset_utf16 || id == Charset_utf16le || id == Charset_utf16be)
                    id = Charset_utf8;
                if (id != L->charset && L->keepRaw) {
                    L->pendingCharset = id;
                    parser->restartRequested = 1;
                }
                // The first declaration decides: a later one changes nothing.
                L->restartDone = 1;
            }
        }
    }
    if (err != Err_none || parser->restartRequested) {
        Umo_Node_release(doc, node);
        return err;
    }
    if (HtmlParser_isVoidTag(tag)) {
        Umo_Node_release(doc, node);
        return Err_none;
    }
    Umo_Node_release(doc, parser->current);
    parser->current = node;
    parser->currentTag = tag;
    Umo_Node** keep = tag == HtmlTag_Body ? &L->body : tag == HtmlTag_Head ? &L->head
                      : tag == HtmlTag_Html ? &L->html : nullptr;
    if (keep != nullptr && *keep == nullptr) {
        Umo_Node_addRef(doc, node);
        *keep = node;
    }
    return Err_none;
}

ErrorNumber endTagImpl(EngineContext* ctx, HtmlParser* parser, std::uint32_t tag)
{
    HtmlLoad* L = loadOf(parser);
    Umo_Document* doc = parser->document;
    switch (tag) {
    case HtmlTag_Option:
        if (!L->insideOption)
            return Err_none;
        L->insideOption = 0;
        break;
    case HtmlTag_Button:
        if (!L->insideButton)
            return Err_none;
        L->insideButton = 0;
        break;
    case HtmlTag_Textarea:
        if (!L->insideTextarea)
            return Err_none;
        L->insideTextarea = 0;
        break;
    case HtmlTag_Head:
        // The character set is settled once the head ends.
        L->keepRaw = 0;
        L->restartDone = 1;
        Heap_free(L->raw);
        L->raw = nullptr;
        L->rawLength = L->rawCapacity = 0;
        break;
    case HtmlTag_Optgroup:
        return Err_none;
    case HtmlTag_Form: {
        const HtmlFormHost* forms = HtmlForm_getHost(ctx);
        if (forms != nullptr && forms->formEnded != nullptr)
            ERR_TRY(forms->formEnded(doc));
        break;
    }
    case HtmlTag_Object:
    case HtmlTag_Applet:
        ERR_TRY(HtmlObjectStack_pop(&L->objects));
        break;
    case HtmlTag_Map:
        HtmlMap_end(&L->maps);
        break;
    case HtmlTag_Frameset:
        if (L->frames == nullptr || !L->frames->framesetMode)
            break;
        HtmlFrameContext_endFrameset(L->frames);
        // The row holder open inside the frameset closes with it.
        while (parser->currentTag == HtmlTag_Nimbofh) {
            Umo_Node* up = Umo_Node_parentLink(parser->current);
            if (up == nullptr)
                break;
            Umo_Node_moveRef(doc, parser->current, up);
            parser->current = up;
            parser->currentTag = tagOf(up);
        }
        break;
    case HtmlTag_Q:
        ERR_TRY(Umo_Node_createText(doc, parser->current, Umo_Insert_lastChild, nullptr, u"\"", 1));
        break;
    case HtmlTag_Select:
        if (!L->insideSelect)
            return Err_none;
        L->insideSelect = 0;
        L->insideOption = 0;
        break;
    case HtmlTag_Table:
        HtmlTableStack_pop(&parser->tableStack);
        break;
    case HtmlTag_Td:
    case HtmlTag_Th:
        HtmlTableStack_clearInCell(parser->tableStack);
        break;
    default:
        break;
    }
    if (HtmlParser_isVoidTag(tag) || parser->current == L->rootSection)
        return Err_none;
    if (!closesCurrent(parser->currentTag, tag))
        return Err_none;
    HtmlParser_countClose(parser, parser->currentTag);
    if (parser->current == L->body)
        return Err_none;  // content never leaves the body
    Umo_Node* parent = Umo_Node_parentLink(parser->current);
    if (parent == nullptr)
        return Err_none;
    Umo_Node_moveRef(doc, parser->current, parent);
    parser->current = parent;
    parser->currentTag = tagOf(parent);
    return Err_none;
}

ErrorNumber endTagHook(EngineContext* ctx, HtmlParser* parser, const char16_t*, std::size_t, std::uint32_t tag)
{
    return endTagImpl(ctx, parser, tag);
}

// Inserts UTF-16 text at the read position and tokenizes it at once; the
// unread rest of the page follows it.
ErrorNumber insertText(HtmlLoad* L, const char16_t* text, std::size_t length)
{
    HtmlInput* in = &L->parser.input;
    // A tag cut off by '<' is handled while the tokenizer holds the position
    // of that '<': text cannot go in front of it then, and is dropped.
    if (L->insertBlocked)
        return Err_none;
    std::size_t tailLength = in->writeEnd - in->read;
    char16_t* tail = nullptr;
    if (tailLength > 0) {
        tail = static_cast<char16_t*>(Heap_alloc(tailLength * sizeof(char16_t)));
        if (tail == nullptr)
            return Err_outOfMemory;
        std::memcpy(tail, in->buffer + in->read, tailLength * sizeof(char16_t));
    }
    in->writeEnd = in->read;
    ErrorNumber err = Err_none;
    std::size_t done = 0;
    while (err == Err_none && done < length) {
        std::size_t chunk = length - done;
        if (chunk > 16384)
            chunk = 16384;
        err = makeRoom(L, chunk);
        if (err == Err_none) {
            std::memcpy(in->buffer + in->writeEnd, text + done, chunk * sizeof(char16_t));
            in->writeEnd += chunk;
            done += chunk;
            err = tokenize(L);
        }
    }
    if (err == Err_none && tailLength > 0 && (err = makeRoom(L, tailLength)) == Err_none) {
        std::memcpy(in->buffer + in->writeEnd, tail, tailLength * sizeof(char16_t));
        in->writeEnd += tailLength;
    }
    Heap_free(tail);
    return err;
}

ErrorNumber onDocumentWrite(EngineContext*, const char16_t* text, std::size_t length, void* data)
{
    return insertText(static_cast<HtmlLoad*>(data), text, length);
}

ErrorNumber runScriptFrom(HtmlLoad* L, const char16_t* text, std::size_t length, const char16_t* source)
{
    if (!L->scriptsEnabled || L->attrs.scriptLanguage == HtmlScript_vbscript)
        return Err_none;
    Umo_Document* doc = L->parser.document;
    if (L->attrs.scriptTarget != nullptr && L->attrs.scriptEvent < Umo_Event_codeCount) {
        // A script for another element's event: its text becomes that
        // element's handler (nothing when no element has the name).
        Umo_Node* target = nullptr;
        ErrorNumber err = DocNav_findByIdOrName(doc, &target, 0, L->attrs.scriptTarget,
                                                static_cast<std::uint32_t>(L->attrs.scriptTargetLength));
        if (err == Err_none && target != nullptr && length <= 0xFFFFFFu)
            err = Umo_Group_addHandler(doc, target, L->attrs.scriptEvent, 0, nullptr, text,
                                       static_cast<std::uint32_t>(length), 0, Umo_AddHandler_replace);
        if (target != nullptr)
            Umo_Node_release(doc, target);
        return err == Err_outOfMemory ? err : Err_none;
    }
    if (L->scriptHost == nullptr || L->scriptHost->runScript == nullptr)
        return Err_none;
    // A script may wait for a pass (a size it reads): the pass the nodes
    // before it owe is asked for first.
    Umo_DeferredPasses* scope = L->deferredPasses;
    if (scope != nullptr)
        Umo_Node_endDeferredPasses(scope);
    ErrorNumber err = source != nullptr && L->scriptHost->runScriptFrom != nullptr
                          ? L->scriptHost->runScriptFrom(L->ctx, text, length, doc, source)
                          : L->scriptHost->runScript(L->ctx, text, length, doc);
    if (scope != nullptr)
        Umo_Node_beginDeferredPasses(scope, doc);
    if (err == Err_outOfMemory || err == Err_stopped)
        return err;
    return Err_none;  // other failures of a script do not stop the page
}

// A script written in the page.
ErrorNumber runScript(HtmlLoad* L, const char16_t* text, std::size_t length)
{
    return runScriptFrom(L, text, length, nullptr);
}

// Keeps a copy of the raw text of the element being closed.
ErrorNumber takeRawText(HtmlLoad* L, const char16_t* text, std::size_t length)
{
    Heap_free(L->rawText);
    L->rawText = static_cast<char16_t*>(Heap_alloc((length + 1) * sizeof(char16_t)));
    L->rawTextLength = 0;
    if (L->rawText == nullptr)
        return Err_outOfMemory;
    std::memcpy(L->rawText, text, length * sizeof(char16_t));
    L->rawText[length] = 0;
    L->rawTextLength = length;
    return Err_none;
}

// Hands the raw text of the element just closed to use, which may parse
// more markup (inserted text, a script writing to the page): a raw-text
// element closed in there replaces L->rawText, so the text is taken out of
// L first and freed here.
ErrorNumber withRawText(HtmlLoad* L, ErrorNumber (*use)(HtmlLoad*, const char16_t*, std::size_t))
{
    char16_t* text = L->rawText;
    std::size_t length = L->rawTextLength;
    L->rawText = nullptr;
    L->rawTextLength = 0;
    ErrorNumber err = use(L, text, length);
    Heap_free(text);
    return err;
}

ErrorNumber handleTagHook(EngineContext* ctx, HtmlParser* p, HtmlInput* in, int mode)
{
    HtmlLoad* L = loadOf(p);
    L->insertBlocked = mode == HtmlTag_cutOff;
    const char16_t* name = in->buffer + in->tagStart + p->spans[0].nameOffset;
    std::size_t nameLength = static_cast<std::size_t>(p->spans[0].nameLength);
    int end = 0;
    if (nameLength > 0 && name[0] == u'/') {
        end = 1;
        ++name;
        --nameLength;
    } else if (nameLength > 0 && name[0] == u'!') {
        end = (nameLength >= 7 && equalsNoCase(name, 7, "![endif") &&
               (nameLength == 7 || equalsNoCase(name, nameLength, "![endif]") ||
                equalsNoCase(name, nameLength, "![endif]--")))
                  ? 1 : 0;
    } else if (nameLength == 2 && name[0] == u']' && name[1] == u']') {
        end = 1;
    }
    std::uint32_t tag = HtmlTag_lookup(name, nameLength);
    std::uint32_t cur = p->currentTag;
    bool hadRaw = false;

    if (HtmlParser_isRawText(cur)) {
        // Inside raw text only an end tag that closes the element counts.
        if (tag == 0 || !end || !HtmlParser_isRawText(tag) || !HtmlContentModel_closes(tag, cur, true))
            return Err_none;
        char16_t* raw = in->buffer + in->textStart;
        std::size_t rawLength = in->tagStart - in->textStart;
        switch (cur) {
        case HtmlTag_Plaintext:
        case HtmlTag_Xmp:
            ERR_TRY(flushTextHook(p, raw, rawLength));
            break;
        case HtmlTag_Textarea:
            // One trailing and one leading line end go; entities are decoded;
            // the text-area's control takes the text as its edit text (appendText).
            if (rawLength > 0 && raw[rawLength - 1] == u'\n')
                --rawLength;
            if (rawLength > 0 && raw[rawLength - 1] == u'\r')
                --rawLength;
            if (rawLength > 0 && raw[0] == u'\r')
                ++raw, --rawLength;
            if (rawLength > 0 && raw[0] == u'\n')
                ++raw, --rawLength;
            Entity_decodeInPlace(raw, rawLength, &rawLength);
            ERR_TRY(appendText(L, raw, rawLength));
            break;
        case HtmlTag_Style:
            // The text becomes an author sheet of the document, never page text.
            if (L->styleApplies)
                ERR_TRY(HtmlAttr_addStyleText(&L->attrs, raw, rawLength));
            break;
        case HtmlTag_Script:
        case HtmlTag_Title:
        case HtmlTag_Noscript:
        case HtmlTag_If:
        case HtmlTag_CondOpen:
            ERR_TRY(takeRawText(L, raw, rawLength));
            hadRaw = true;
            break;
        default:
            break;  // iframe, noembed, noframes and marked sections: dropped
        }
    } else if (in->tagStart > in->textStart) {
        ERR_TRY(flushTextHook(p, in->buffer + in->textStart, in->tagStart - in->textStart));
    }
    std::size_t tagAt = in->tagStart;
    in->textStart = in->tagStart = in->tagEnd;

    if (tag == 0 || tag >= HtmlTag_count)
        return Err_none;
    // "</br>" is left to the content model, which takes it as "<br>".
    if (end && !isOpen(p, tag) && tag != HtmlTag_Br)
        return Err_none;
    if (!end && mode == HtmlTag_cutOff && !isSelfClosable(tag))
        return Err_none;
    // The spans are relative to the tag's '<'; nothing moves the buffer until the tag is built.
    const char16_t* tagText = in->buffer + tagAt;
    std::size_t tagLength = in->tagEnd - tagAt;
    ERR_TRY(HtmlParser_checkContentModel(ctx, tagText, tagLength, p->document, &tag, p, &end));
    if (tag == 0)
        return Err_none;
    if (!end) {
        ERR_TRY(startTagHook(ctx, p, tagText, tagLength, tag, p->spans, p->lastSpan));
        if (p->restartRequested)
            return Err_none;
        if (mode == HtmlTag_selfClosed && isSelfClosable(tag))
            ERR_TRY(endTagImpl(ctx, p, tag));
    } else {
        ERR_TRY(endTagImpl(ctx, p, tag));
    }
    if (end && hadRaw) {
        switch (tag) {
        case HtmlTag_Script:
            if (L->scriptFromSource) {
                if (L->loadedScript != nullptr)
                    ERR_TRY(runScriptFrom(L, L->loadedScript, L->loadedScriptLength, L->loadedScriptSource));
            } else {
                ERR_TRY(withRawText(L, runScript));
            }
            Heap_free(L->loadedScript);
            L->loadedScript = nullptr;
            L->loadedScriptLength = 0;
            Heap_free(L->loadedScriptSource);
            L->loadedScriptSource = nullptr;
            L->scriptFromSource = 0;
            HtmlAttrState_endScript(&L->attrs);
            break;
        case HtmlTag_Title:
            if (!L->titleSet) {
                std::size_t n = L->rawTextLength;
                Entity_decodeInPlace(L->rawText, n, &n);
                ERR_TRY(Umo_Document_setTitle(p->document, L->rawText, static_cast<std::uint32_t>(n)));
                L->titleSet = 1;
            }
            break;
        case HtmlTag_Noscript:
            if (!L->scriptsEnabled || L->scriptHost == nullptr)
                ERR_TRY(withRawText(L, insertText));
            break;
        case HtmlTag_EndIf:
        case HtmlTag_EndIfComment:
            // A conditional section shows when its condition holds for the
            // browser version of the compatibility mode.
            if (HtmlCondition_holds(&L->condition, L->compatMode))
                ERR_TRY(withRawText(L, insertText));
            L->condition = HtmlCondition{};
            break;
        default:
            break;
        }
        Heap_free(L->rawText);
        L->rawText = nullptr;
        L->rawTextLength = 0;
    }
    if (tag != HtmlTag_Script && tag != HtmlTag_Style)
        ERR_TRY(HtmlParser_reopenFormatting(ctx, p));
    return Err_none;
}

ErrorNumber restartHook(EngineContext*, HtmlParser* parser, HtmlInput* in, int*);

constexpr HtmlParserHooks k_hooks = {
    .handleTag = handleTagHook,
    .flushText = flushTextHook,
    .comment = nullptr,
    .restart = restartHook,
    .startTag = startTagHook,
    .endTag = endTagHook,
};

// Throws away the tree built so far and decodes every byte read again with
// the set a meta element named; tokenizing goes on from the start.
ErrorNumber restartHook(EngineContext*, HtmlParser* parser, HtmlInput* in, int*)
{
    HtmlLoad* L = loadOf(parser);
    Umo_Document* doc = parser->document;
    parser->restartRequested = 0;
    ++L->restarts;
    L->restartDone = 1;
    L->keepRaw = 0;
    HtmlParser_freeElementStack(parser);
    releaseRef(L, &L->html);
    releaseRef(L, &L->head);
    releaseRef(L, &L->body);
    Umo_Node_release(doc, parser->current);
    Umo_Node_addRef(doc, L->rootSection);
    parser->current = L->rootSection;
    parser->currentTag = HtmlTag_Nimbosection;
    std::memset(L->seen, 0, sizeof L->seen);
    L->insideSelect = L->insideOption = L->insideButton = L->insideTextarea = 0;
    L->titleSet = 0;
    ERR_TRY(Umo_Document_setTitle(doc, nullptr, 0));
    ERR_TRY(Umo_Group_discardChildren(doc, L->rootSection));
    ERR_TRY(HtmlParser_initElementStack(parser));
    switchCharset(L, L->pendingCharset);
    L->leftoverLength = 0;
    in->read = in->writeEnd = in->tagStart = in->textStart = in->tagEnd = 0;
    in->commentRecovery = HtmlInput_noPosition;
    parser->tokenizerState = HtmlTok_start;
    parser->tagSeen = 0;
    std::uint8_t* raw = L->raw;
    std::size_t rawLength = L->rawLength;
    L->raw = nullptr;
    L->rawLength = L->rawCapacity = 0;
    ErrorNumber err = decodeWindow(L, raw, rawLength, false);
    Heap_free(raw);
    return err;
}

// Ends the input: an open comment goes on as text after its first '>', an
// open raw-text element is closed and its content read again as markup,
// pending text becomes a text node, and an unfinished tag is dropped.
ErrorNumber endOfInput(HtmlLoad* L)
{
    HtmlParser* p = &L->parser;
    HtmlInput* in = &p->input;
    if (L->leftoverLength > 0) {
        // A character cut by the end of the input: read as Latin-1.
        std::size_t n = L->leftoverLength;
        L->leftoverLength = 0;
        L->converter = Charset_latin1ToUtf16;
        ERR_TRY(decodeBytes(L, L->leftover, n, true));
    }
    for (int guard = 0; guard < 1000000; ++guard) {
        std::uint32_t state = p->tokenizerState;
        if (state <= HtmlTok_bangDashDash) {
            if (in->commentRecovery == HtmlInput_noPosition)
                return Err_none;  // the open comment is dropped
            in->read = in->tagStart = in->textStart = in->commentRecovery;
            in->commentRecovery = HtmlInput_noPosition;
            p->tokenizerState = HtmlTok_text;
            ERR_TRY(tokenize(L));
            continue;
        }
        if (state == HtmlTok_lessThan) {
            // A '<' that ends the input opens no tag: it is text.
            p->tokenizerState = HtmlTok_text;
            continue;
        }
        if (state != HtmlTok_text && state != HtmlTok_start) {
            // An unfinished tag is dropped; the text before it is kept.
            ErrorNumber err = Err_none;
            if (in->tagStart > in->textStart && !HtmlParser_isRawText(p->currentTag))
                err = flushTextHook(p, in->buffer + in->textStart, in->tagStart - in->textStart);
            in->textStart = in->tagStart;
            if (err != Err_none || !HtmlParser_isRawText(p->currentTag))
                return err;
            // Inside raw text the cut tag is part of the content read again below.
            in->tagStart = in->textStart;
            p->tokenizerState = HtmlTok_text;
            continue;
        }
        if (HtmlParser_isRawText(p->currentTag)) {
            // Close the element and read its content again as markup.
            std::size_t from = in->textStart;
            Umo_Node* before = p->current;
            ERR_TRY(endTagImpl(L->ctx, p, p->currentTag));
            if (p->current == before) {
                // Not closed (it cannot be): what is pending is text.
                ErrorNumber err = flushTextHook(p, in->buffer + in->textStart, in->writeEnd - in->textStart);
                in->textStart = in->tagStart = in->read = in->writeEnd;
                return err;
            }
            if (HtmlParser_isRawText(p->currentTag) && p->current != L->rootSection)
                continue;  // nested raw-text elements close one by one
            in->read = in->tagStart = in->textStart = from;
            p->tokenizerState = HtmlTok_text;
            ERR_TRY(tokenize(L));
            continue;
        }
        ErrorNumber err = flushTextHook(p, in->buffer + in->textStart, in->writeEnd - in->textStart);
        in->textStart = in->tagStart = in->read = in->writeEnd;
        return err;
    }
    return Err_none;
}

void finish(HtmlLoad* L)
{
    HtmlParser* p = &L->parser;
    Umo_Document* doc = p->document;
    // The quirks-mode table rule, the map areas, the pending objects and the
    // open form are placed by HtmlParser_run before this.
    releaseRef(L, &L->html);
    releaseRef(L, &L->head);
    releaseRef(L, &L->body);
    HtmlParser_freeElementStack(p);
    Umo_Node_release(doc, p->current);
    p->current = nullptr;
    releaseRef(L, &L->rootSection);
    HtmlTokenizer_free(p);
    Heap_free(p->input.buffer);
    p->input.buffer = nullptr;
    Heap_free(L->raw);
    L->raw = nullptr;
    Heap_free(L->rawText);
    L->rawText = nullptr;
    Heap_free(L->loadedScript);
    L->loadedScript = nullptr;
    Heap_free(L->loadedScriptSource);
    L->loadedScriptSource = nullptr;
    CharsetDetector_destroy(L->detector);
    L->detector = nullptr;
}

}  // namespace

void HtmlLoadSettings_readOptions(const Disposable* options, HtmlLoadSettings* s)
{
    if (options == nullptr)
        return;
    auto word = [&](int i) {
        auto v = reinterpret_cast<std::intptr_t>(options->word[i]);
        return static_cast<std::int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
    };
    s->bodyBox = 1;
    s->horizontalMargin = word(0);
    s->verticalMargin = word(1);
    s->width = word(2);
    s->height = word(3);
}

namespace {

// The body box of the load options as the root section's style.
// A child document's size may come negated (an absolute size): the box
// takes its magnitude. A frameset page has no margins of its own.
ErrorNumber applyBodyBox(const HtmlLoadSettings* given, Umo_Document* document, Umo_Node* section, bool frameset)
{
    HtmlLoadSettings box = *given;
    HtmlLoadSettings* s = &box;
    s->width = s->width < 0 ? (s->width == INT32_MIN ? INT32_MAX : -s->width) : s->width;
    s->height = s->height < 0 ? (s->height == INT32_MIN ? INT32_MAX : -s->height) : s->height;
    if (frameset) {
        s->horizontalMargin = s->verticalMargin = 0;
        if (!s->bodyBox)
            s->width = s->height = 0;
        s->bodyBox = 1;
    }
    if (!s->bodyBox || (s->width == 0 && s->height == 0 && s->horizontalMargin < 0 && s->verticalMargin < 0))
        return Err_none;
    Umo_Rule* rule = nullptr;
    ERR_TRY(Umo_Group_getRuleSlot(document, section, Umo_RuleSlot_extra, &rule));
    if (rule == nullptr)
        ERR_TRY(Umo_Rule_create(&rule));
    ErrorNumber err = Err_none;
    auto add = [&](std::uint32_t id, std::int32_t value) {
        if (err != Err_none)
            return;
        Umo_Property p{};
        Umo_Property_setLength(&p, id, value);
        err = Umo_Rule_addPropertyIfAbsent(rule, &p);
    };
    if (s->verticalMargin >= 0) {
        add(UmoProp_marginTop, s->verticalMargin);
        add(UmoProp_marginBottom, s->verticalMargin);
    }
    if (s->horizontalMargin >= 0) {
        add(UmoProp_marginLeft, s->horizontalMargin);
        add(UmoProp_marginRight, s->horizontalMargin);
    }
    if (s->width != 0)
        add(UmoProp_width, s->width);
    if (s->height != 0)
        add(UmoProp_height, s->height);
    if (err == Err_none)
        err = Umo_Group_setRuleSlot(document, section, Umo_RuleSlot_extra, rule);
    if (err != Err_none)
        Umo_Rule_free(rule);
    return err;
}

}  // namespace

void HtmlLoadSettings_read(EngineContext* ctx, HtmlLoadSettings* s)
{
    *s = HtmlLoadSettings{};
    s->autoDetect = 1;
    s->scriptsEnabled = 1;
    if (ctx == nullptr || ctx->config == nullptr)
        return;
    s->autoDetect = PalConfig_getInt(ctx, ctx->config, u"Core", u"EnableAutoDetect", 1) != 0;
    s->scriptsEnabled = PalConfig_getInt(ctx, ctx->config, u"Core", u"EnableJS", 1) != 0;
    s->imagesDisabled = PalConfig_getInt(ctx, ctx->config, u"Core", u"EnableImages", 1) == 0;
    s->compatMode = Navigator_getCompatMode(ctx, nullptr);
    s->animationsDisabled = PalConfig_getInt(ctx, ctx->config, u"Core", u"EnableAnimations", 1) == 0;
    char16_t* name = PalConfig_getString(ctx, ctx->config, u"Core", u"DefaultCharacterSet", nullptr);
    int id = 0;
    if (name != nullptr && name[0] != 0) {
        if (Charset_idFromName(name, &id) == Err_none)
            s->defaultCharset = id;
        else
            s->unknownDefaultCharset = 1;  // the load posts a notice (HtmlParser_run)
    }
    Heap_free(name);
}

namespace {

// The user style sheet: the "Core" setting "Torvex_userStyleSheet" names a
// path (or a URL) whose sheet joins the document with the user's origin. Only
// out of memory and a stop request end the load; a sheet that cannot be had
// is left out.
ErrorNumber addUserStyleSheet(EngineContext* ctx, Umo_Document* document)
{
    const HtmlStyleHost* host = HtmlStyle_getHost();
    if (ctx->config == nullptr || host == nullptr || host->parseUserSheet == nullptr)
        return Err_none;
    int type = 0;
    ErrorNumber err = PalConfig_getType(ctx, ctx->config, u"Core", u"Torvex_userStyleSheet", &type);
    if (err == Err_outOfMemory)
        return err;
    if (err != Err_none || type != PalConfigType_string)
        return Err_none;
    // The setting is there: no copy of it means no memory.
    char16_t* path = PalConfig_getString(ctx, ctx->config, u"Core", u"Torvex_userStyleSheet", nullptr);
    if (path == nullptr)
        return Err_outOfMemory;
    if (path[0] == 0) {
        Heap_free(path);
        return Err_none;
    }
    Url* url = nullptr;
    err = Url_fromPathW(path, &url, 1);
    Heap_free(path);
    if (err != Err_none || url == nullptr)
        return err == Err_outOfMemory ? err : Err_none;
    Umo_StyleSheet* sheet = nullptr;
    err = Umo_StyleSheet_create(ctx, UmoOrigin_user, &sheet);
    if (err != Err_none) {
        Url_destroy(url);
        return err;
    }
    err = host->parseUserSheet(ctx, document, url, sheet);
    if (err == Err_none)
        err = Umo_Document_addStyleSheet(document, sheet);
    if (err != Err_none)
        Umo_StyleSheet_release(sheet);
    return err == Err_outOfMemory || err == Err_stopped ? err : Err_none;
}

// In quirks mode tables and captions do not inherit the font of the text
// around them: a rule of the document's default sheet sets it anew.
ErrorNumber addQuirksTableRule(HtmlLoad* L)
{
    static constexpr char16_t k_rule[] =
        u"table, caption {font-size:12pt;font-weight: normal;font-style: normal;font-variant: normal;}"
        u"table{text-align:none}";
    Umo_Document* doc = L->parser.document;
    std::uint32_t quirks = 0;
    const HtmlStyleHost* host = HtmlStyle_getHost();
    if (L->defaultSheet == nullptr || host == nullptr || host->parseSheet == nullptr ||
        Umo_Document_getQuirksMode(doc, &quirks) != Err_none || quirks != 1)
        return Err_none;
    // The tags' own default rules go first, so that a later parse into this
    // document (which finds the tags it has rules for in the sheet) still
    // adds them.
    ERR_TRY(HtmlDefaultStyle_addForTag(L->defaultSheet, &L->defaultMask, HtmlTag_Table, L->ctx));
    ERR_TRY(HtmlDefaultStyle_addForTag(L->defaultSheet, &L->defaultMask, HtmlTag_Caption, L->ctx));
    Url* base = nullptr;
    ErrorNumber err = Umo_Document_getBaseUrl(doc, &base);
    if (err == Err_outOfMemory && !Umo_Document_hasBaseUrl(doc))
        err = Err_none;  // a document without an address
    if (err == Err_none)
        err = host->parseSheet(L->ctx, doc, base, k_rule, sizeof k_rule / sizeof k_rule[0] - 1, L->defaultSheet);
    Url_destroy(base);
    return err;
}

}  // namespace

ErrorNumber HtmlParser_run(EngineContext* ctx, const HtmlLoadSettings* settings, HtmlSource* source,
                           Umo_Document* document, Umo_Node* target)
{
    if (ctx == nullptr || settings == nullptr || source == nullptr || document == nullptr || target == nullptr)
        return Err_nullArgument;
    auto* L = static_cast<HtmlLoad*>(Heap_calloc(1, sizeof(HtmlLoad)));
    if (L == nullptr)
        return Err_outOfMemory;
    L->ctx = ctx;
    L->source = source;
    L->scriptHost = settings->scriptHost;
    L->scriptsEnabled = settings->scriptsEnabled;
    L->autoDetect = settings->autoDetect;
    L->fragment = settings->fragment ? 1 : 0;
    L->compatMode = settings->compatMode;
    L->maxUnits = settings->maxUnits >= k_initialUnits && settings->maxUnits <= HtmlInput_maxUnits
                      ? settings->maxUnits : HtmlInput_maxUnits;
    L->firstChunk = 1;
    L->keepRaw = 1;
    L->pendingCharset = -1;
    L->charset = -1;
    HtmlParser* p = &L->parser;
    p->document = document;
    p->hooks = &k_hooks;
    p->hookData = L;
    p->input.commentRecovery = HtmlInput_noPosition;
    int start = Charset_decoderForId(settings->defaultCharset) != nullptr ? settings->defaultCharset : 0;
    switchCharset(L, start);

    ErrorNumber err = Err_none;
    p->input.buffer = static_cast<char16_t*>(Heap_alloc(k_initialUnits * sizeof(char16_t)));
    p->input.capacity = k_initialUnits;
    if (p->input.buffer == nullptr)
        err = Err_outOfMemory;
    if (err == Err_none)
        err = HtmlTokenizer_init(p);
    p->tokenizerState = HtmlTok_start;
    if (err == Err_none)
        err = HtmlParser_initElementStack(p);
    if (err == Err_none)
        err = CharsetDetector_create(ctx, &L->detector);
    if (err == Err_none)
        err = Umo_Document_ensureNameDict(document, HtmlTag_packedNames);
    if (err == Err_none)
        err = Umo_Document_setQuirksMode(document, 1);
    if (err == Err_none)
        err = HtmlDefaultStyle_openSheet(ctx, document, &L->defaultSheet, &L->defaultMask);
    if (err == Err_none)
        err = HtmlDefaultStyle_addForTag(L->defaultSheet, &L->defaultMask, HtmlTag_Nimbosection, ctx);
    L->attrs.ctx = ctx;
    L->attrs.document = document;
    L->attrs.defaultSheet = L->defaultSheet;
    L->attrs.imagesEnabled = !settings->imagesDisabled;
    L->attrs.animationsEnabled = !settings->animationsDisabled;
    L->attrs.scriptEvent = Umo_Event_codeCount;
    HtmlObjectStack_init(document, &L->objects);
    L->maps.nextStyleId = 5000;
    if (err == Err_none) {
        // The page cell of framesets: the load options' size, else the default.
        Disposable box{};
        box.word[2] = reinterpret_cast<void*>(static_cast<std::intptr_t>(settings->bodyBox ? settings->width : 0));
        box.word[3] = reinterpret_cast<void*>(static_cast<std::intptr_t>(settings->bodyBox ? settings->height : 0));
        err = HtmlFrameContext_create(&box, &L->frames);
    }
    L->attrs.objects = &L->objects;
    L->attrs.frames = L->frames;
    L->attrs.maps = &L->maps;
    if (err == Err_none && settings->fragment) {
        // A fragment goes into the target group itself.
        if (!Umo_Node_isGroup(target))
            err = Err_badArgument;
        else
            Umo_Node_addRef(document, target);
        L->rootSection = err == Err_none ? target : nullptr;
    } else if (err == Err_none) {
        err = Umo_Node_create(document, target, Umo_Insert_lastChild, HtmlTag_Nimbosection, &L->rootSection);
    }
    if (err == Err_none) {
        L->attrs.rootSection = L->rootSection;
        Umo_Node_addRef(document, L->rootSection);
        p->current = L->rootSection;
        p->currentTag = settings->fragment ? tagOf(target) : std::uint32_t{HtmlTag_Nimbosection};
    }
    bool writeCallback = false;
    if (err == Err_none && L->scriptHost != nullptr) {
        if (L->scriptHost->attachDocument != nullptr)
            err = L->scriptHost->attachDocument(ctx, 1, document);
        if (err == Err_none && L->scriptHost->setWriteCallback != nullptr) {
            err = L->scriptHost->setWriteCallback(ctx, document, onDocumentWrite, L);
            writeCallback = err == Err_none;
        }
    }
    if (err == Err_none && !settings->fragment) {
        if (settings->unknownDefaultCharset && ctx->mainQueue != nullptr) {
            // "DefaultCharacterSet" names no set we know: Latin-1, and the application is told.
            Umo_LoadResultPost notice{Umo_LoadResult_unknownDefaultCharset, Err_none, nullptr, nullptr};
            err = Umo_postLoadResult(document, ctx->mainQueue, &notice);
        }
        if (err == Err_none)
            err = addUserStyleSheet(ctx, document);
    }
    int exhausted = 0;
    while (err == Err_none && !exhausted)
        err = readInput(L, &exhausted);
    if (err == Err_none)
        err = endOfInput(L);
    bool frameset = L->frames != nullptr && L->frames->framesetMode && !settings->fragment;
    if (err == Err_none && !settings->fragment)
        err = applyBodyBox(settings, document, L->rootSection, frameset);
    if (err == Err_none)
        err = HtmlMap_resolveAll(&L->maps, document, L->defaultSheet);
    if (err == Err_none)
        err = HtmlObjectStack_placeAll(&L->objects, ctx);
    if (err == Err_none && frameset)
        err = HtmlFrameContext_loadFrames(ctx, document, L->frames);
    if (writeCallback && L->scriptHost->clearWriteCallback != nullptr)
        L->scriptHost->clearWriteCallback(ctx, document);
    // A form left open at the end of the page is closed with it.
    if (const HtmlFormHost* forms = HtmlForm_getHost(ctx); forms != nullptr && forms->formEnded != nullptr) {
        ErrorNumber ended = forms->formEnded(document);
        if (err == Err_none)
            err = ended;
    }
    // A recorded refresh (the last one of the page) becomes the document's
    // delayed redirection; a fragment or a failed parse schedules nothing.
    if (err == Err_none && !settings->fragment && L->attrs.refreshSet && L->attrs.refreshUrl != nullptr) {
        Url* url = L->attrs.refreshUrl;
        L->attrs.refreshUrl = nullptr;
        L->attrs.refreshSet = 0;
        // A timer that cannot be armed leaves the page where it is.
        (void)Umo_scheduleRedirect(document, L->attrs.refreshMilliseconds, url);
    }
    if (err == Err_none && !settings->fragment)
        err = addQuirksTableRule(L);
    finish(L);
    HtmlObjectStack_free(&L->objects);
    HtmlMap_freeAll(&L->maps, document);
    HtmlFrameContext_free(&L->frames, document);
    HtmlAttrState_free(&L->attrs);
    Heap_free(L);
    return err;
}

namespace {

ErrorNumber memoryRead(void* data, std::size_t maximum, const std::uint8_t** window, std::size_t* length)
{
    auto* m = static_cast<HtmlMemorySource*>(data);
    std::size_t size = m->window == 0 ? k_window : m->window;
    if (size > maximum)
        size = maximum;
    std::size_t left = m->length - m->position;
    *length = left < size ? left : size;
    *window = m->bytes + m->position;
    return Err_none;
}

ErrorNumber memoryConsume(void* data, std::size_t count)
{
    auto* m = static_cast<HtmlMemorySource*>(data);
    std::size_t left = m->length - m->position;
    m->position += count < left ? count : left;
    return Err_none;
}

const char16_t* memoryCharset(void* data) { return static_cast<HtmlMemorySource*>(data)->charset; }

}  // namespace

HtmlSource HtmlMemorySource_make(HtmlMemorySource* memory)
{
    return HtmlSource{memoryRead, memoryConsume, memoryCharset, memory};
}
