// The HTML importer record (MIME score, sniff, load over a stream); the
// MHTML importer is mhtml_import.cpp.
#include "html/html_import.h"

#include "html/html_default_style.h"

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/importer.h"
#include "engine/document/engine_events.h"
#include "engine/document/node.h"
#include "engine/document/node_events.h"

#include <bit>
#include <string>
#include "html/html_load.h"
#include "html/html_serialise.h"
#include "net/doc_kind.h"
#include "net/vfs.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "runtime/charset.h"
#include "css/css_serialise.h"
#include "script/dom/dom_style.h"

namespace {

// The importer's own record, kept in Importer::privateData.
struct HtmlImportTables {
    std::uint32_t magic;
    const HtmlScriptHost* scriptHost;
};

constexpr std::uint32_t k_magic = 0x48544d4c;  // "HTML"
constexpr std::size_t k_sniffBytes = 1024;

bool bytesEqualNoCase(const std::uint8_t* p, const char* ascii, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t c = p[i] >= 'A' && p[i] <= 'Z' ? static_cast<std::uint8_t>(p[i] + 32) : p[i];
        if (c != static_cast<unsigned char>(ascii[i]))
            return false;
    }
    return true;
}

ErrorNumber mimeScore(EngineContext*, Importer*, const char16_t* mimeType, std::int32_t* score)
{
    *score = Importer_mimeTypeScore(mimeType, "text/html");
    return Err_none;
}

ErrorNumber sniff(EngineContext*, Importer*, VfsHandle* stream, std::int32_t* score, std::uint32_t* kind)
{
    const std::uint8_t* window = nullptr;
    std::size_t length = 0;
    ERR_TRY(Importer_sniffWindow(stream, k_sniffBytes, &window, &length));
    for (std::size_t i = 0; i < length; ++i) {
        if (window[i] != '<')
            continue;
        std::size_t left = length - i;
        if ((left >= 5 && (bytesEqualNoCase(window + i, "<html", 5) || bytesEqualNoCase(window + i, "<head", 5) ||
                           bytesEqualNoCase(window + i, "<body", 5))) ||
            (left >= 9 && bytesEqualNoCase(window + i, "<!doctype", 9))) {
            *score = 90;
            *kind = DocKind_html;
            break;
        }
    }
    return Vfs_consume(stream, 0);
}

// A page has loaded: its own load event goes to its window's and body's
// handlers (the first flow), and for a page shown in a frame the element
// that shows it in the parent page gets one too (control class, code 0,
// "onload"). The page itself loaded whatever becomes of the events (the
// element may be gone, the parent closing).
void postFrameLoaded(Umo_Document* document)
{
    if (Umo_Node* flow = Umo_Document_flowLink(document, 0); flow != nullptr) {
        Umo_InputRecord own{};
        own.word[Umo_Input_class] = Umo_InputClass_control;
        own.word[Umo_Input_code] = Umo_Event_onload;
        (void)Umo_postNodeEvent(document, flow, own);
    }
    Umo_Document* parent = nullptr;
    Umo_Node* element = nullptr;
    if (Umo_Document_getFrameElement(document, &parent, &element) == Err_none && parent != nullptr &&
        element != nullptr) {
        Umo_InputRecord input{};
        input.word[Umo_Input_class] = Umo_InputClass_control;
        input.word[Umo_Input_code] = Umo_Event_onload;
        (void)Umo_postNodeEvent(parent, element, input);
    }
    Umo_Node_release(parent, element);
    Umo_Document_close(parent);
}

// The stream as the load driver's source, ending for the driver at the
// document's text limit.
struct StreamSource {
    VfsHandle* stream;
    std::uint64_t used;   // bytes consumed so far
    std::uint64_t limit;  // Importer_maxDocumentText
    bool overLimit;       // the stream went on past the limit
    bool windowOut;       // the last read gave a window of the stream
};

ErrorNumber streamRead(void* data, std::size_t maximum, const std::uint8_t** window, std::size_t* length)
{
    auto* source = static_cast<StreamSource*>(data);
    if (source->used >= source->limit) {
        *window = nullptr;
        *length = 0;
        // Only a stream with more to give is over the limit.
        const std::uint8_t* more = nullptr;
        std::size_t n = 0;
        if (Vfs_read(source->stream, 1, &more, &n) == Err_none && n > 0)
            source->overLimit = true;
        (void)Vfs_consume(source->stream, 0);
        source->windowOut = false;
        return Err_none;
    }
    ErrorNumber err = Vfs_read(source->stream, maximum, window, length);
    source->windowOut = err == Err_none;
    if (err == Err_none && *length > source->limit - source->used)
        *length = static_cast<std::size_t>(source->limit - source->used);
    return err;
}

ErrorNumber streamConsume(void* data, std::size_t count)
{
    auto* source = static_cast<StreamSource*>(data);
    if (!source->windowOut)
        return count == 0 ? Err_none : Err_vfsNoWindow;  // past the limit: no window was given
    source->windowOut = false;
    source->used += count;
    return Vfs_consume(source->stream, count);
}

const char16_t* streamCharset(void* data)
{
    VfsAnswer answer{};
    if (Vfs_control(static_cast<StreamSource*>(data)->stream, VfsControl_charset, &answer) != Err_none)
        return nullptr;
    return answer.text;
}

ErrorNumber load(EngineContext* ctx, Importer* importer, void* options, VfsHandle* stream, Umo_Document* document,
                 Umo_Node* node)
{
    // The frames a page makes are counted from its load's start.
    Umo_Document_resetFrameCount(document);
    // The stream's information, the kind, the flags and the stream's final
    // URL, set together.
    Umo_ImportStart start;
    start.stream = stream;
    start.urlFromStream = true;
    start.kind = Umo_DocKind_html;
    start.flags = Umo_DocFlag_reflowable | Umo_DocFlag_textDocument;
    ErrorNumber err = Umo_Document_beginImport(document, &start);
    if (err == Err_none) {
        HtmlLoadSettings settings{};
        HtmlLoadSettings_read(ctx, &settings);
        // The load options' body box (a viewer's width, a child document's margins).
        HtmlLoadSettings_readOptions(static_cast<const Disposable*>(options), &settings);
        auto* tables = static_cast<HtmlImportTables*>(importer->privateData);
        settings.scriptHost = tables != nullptr ? tables->scriptHost : nullptr;
        StreamSource streamSource{stream, 0, Importer_maxDocumentText(ctx), false, false};
        HtmlSource source{streamRead, streamConsume, streamCharset, &streamSource};
        err = HtmlParser_run(ctx, &settings, &source, document, node);
        // The page is built from the text up to the limit; the load says why
        // it stops there.
        if (err == Err_none && streamSource.overLimit)
            err = Err_loadDecodedTooLarge;
    }
    if (err == Err_none && Pal_getenv("NIMBO_DISABLEHTTP") == nullptr)
        postFrameLoaded(document);
    ErrorNumber closed = Vfs_close(stream);
    return err != Err_none ? err : closed;
}

// The script support slots: markup and text of an element's content, text
// appended to an element, one attribute's value.
ErrorNumber HtmlImport_serialiseMarkup(EngineContext*, Importer*, Umo_Document* document, Umo_Node* group,
                                       char16_t** text)
{
    return HtmlSerialise_markup(document, group, text);
}

ErrorNumber HtmlImport_serialiseText(EngineContext*, Importer*, Umo_Document* document, Umo_Node* group,
                                     char16_t** text)
{
    return HtmlSerialise_text(document, group, text);
}

ErrorNumber HtmlImport_setTextContent(EngineContext*, Importer*, Umo_Document* document, Umo_Node* group,
                                      const char16_t* text, std::uint32_t length)
{
    if (document == nullptr || group == nullptr)
        return Err_badArgument;
    if (text == nullptr || length == 0)
        return Err_none;
    return Umo_Node_createText(document, group, Umo_Insert_lastChild, nullptr, text, length);
}

// Markup a script sets as an element's content, parsed into the element.
ErrorNumber HtmlImport_parseText(EngineContext* ctx, Importer* importer, Umo_Document* document, Umo_Node* group,
                                  const char16_t* text, std::uint32_t length)
{
    if (ctx == nullptr || document == nullptr || group == nullptr)
        return Err_badArgument;
    if (text == nullptr || length == 0)
        return Err_none;
    HtmlLoadSettings settings{};
    HtmlLoadSettings_read(ctx, &settings);
    settings.fragment = 1;
    settings.autoDetect = 0;
    auto* tables = static_cast<HtmlImportTables*>(importer->privateData);
    settings.scriptHost = tables != nullptr ? tables->scriptHost : nullptr;
    // The text as UTF-16 bytes of this machine's order.
    HtmlMemorySource memory{reinterpret_cast<const std::uint8_t*>(text), std::size_t{length} * sizeof(char16_t), 0, 0,
                            std::endian::native == std::endian::little ? u"utf-16le" : u"utf-16be"};
    HtmlSource source = HtmlMemorySource_make(&memory);
    return HtmlParser_run(ctx, &settings, &source, document, group);
}

// An element a script creates gets its tag's default rule, as the parser
// adds it for the first element of each tag it meets.
ErrorNumber prepareElement(EngineContext* ctx, Importer*, Umo_Document* document, std::uint32_t tag)
{
    Umo_StyleSheet* sheet = nullptr;
    HtmlDefaultMask mask{};
    ERR_TRY(HtmlDefaultStyle_openSheet(ctx, document, &sheet, &mask));
    return HtmlDefaultStyle_addForTag(sheet, &mask, tag, ctx);
}

ErrorNumber attribute(Umo_Document* document, Umo_Node* group, const char16_t* name, std::uint32_t,
                      char16_t** value)
{
    return HtmlImport_attribute(document, group, name, name != nullptr ? std::char_traits<char16_t>::length(name) : 0,
                                value);
}

void release(EngineContext* ctx, Importer* importer)
{
    Heap_free(importer->privateData);
    importer->privateData = nullptr;
    CssHooks_free(ctx);
}

}  // namespace

ErrorNumber HtmlImport_register(EngineContext* ctx, Importer* record, void*)
{
    auto* tables = static_cast<HtmlImportTables*>(Heap_calloc(1, sizeof(HtmlImportTables)));
    if (tables == nullptr)
        return Err_outOfMemory;
    tables->magic = k_magic;
    record->mimeScore = mimeScore;
    record->sniff = sniff;
    record->load = load;
    record->release = release;
    record->serialiseGroup = HtmlImport_serialiseMarkup;
    record->serialiseContent = HtmlImport_serialiseText;
    record->setText = HtmlImport_setTextContent;
    record->parseInto = HtmlImport_parseText;
    record->attribute = attribute;
    record->prepareElement = prepareElement;
    record->privateData = tables;
    record->enabled = 1;
    // Pages name the multi-byte sets; their tables are built in.
    ErrorNumber err = ctx != nullptr && ctx->charsets != nullptr ? Charset_installTables(ctx) : Err_none;
    if (err != Err_none) {
        Heap_free(tables);
        record->privateData = nullptr;
    }
    // Scripts read and write element styles through the CSS module's
    // functions, kept on the engine while this importer is registered.
    if (err == Err_none && ctx != nullptr) {
        auto* hooks = static_cast<CssHooks*>(Heap_alloc(sizeof(CssHooks)));
        if (hooks == nullptr) {
            Heap_free(tables);
            record->privateData = nullptr;
            return Err_outOfMemory;
        }
        *hooks = Css_styleHooks;
        CssHooks_install(ctx, hooks);
    }
    return err;
}

ErrorNumber HtmlImport_setScriptHost(Importer* record, const HtmlScriptHost* host)
{
    auto* tables = record != nullptr ? static_cast<HtmlImportTables*>(record->privateData) : nullptr;
    if (tables == nullptr || record->load != load || tables->magic != k_magic)
        return Err_badArgument;
    tables->scriptHost = host;
    return Err_none;
}
