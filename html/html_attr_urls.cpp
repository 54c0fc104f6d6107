// HTML attributes that are addresses: a value cleaned of control
// characters, escaped out of ASCII in the page's character set, and made a
// URL against the document's base.
#include "html/html_attrs.h"
#include "html/html_maps.h"
#include "html/html_objects.h"

#include <atomic>
#include <initializer_list>
#include <cstring>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/engine_events.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "html/html_default_style.h"
#include "html/html_tags.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/context.h"
#include "platform/heap.h"
#include "runtime/charset.h"
#include "runtime/name_dict.h"
#include "html/html_attr_text.h"

using namespace HtmlAttrText;

char16_t* HtmlUrl_clean(const char16_t* text, std::size_t length)
{
    auto* copy = static_cast<char16_t*>(Heap_alloc((length + 1) * sizeof(char16_t)));
    if (copy == nullptr)
        return nullptr;
    std::size_t k = 0;
    for (std::size_t i = 0; i < length; ++i) {
        char16_t c = text[i];
        if (c < 0x20 || c == 0x7F)
            continue;
        copy[k++] = c == u'\\' ? u'/' : c;
    }
    copy[k] = 0;
    return copy;
}

ErrorNumber HtmlUrl_escapeNonAscii(char16_t** text, int charset, EngineContext* ctx)
{
    if (text == nullptr || *text == nullptr)
        return Err_none;
    const char16_t* in = *text;
    std::size_t n = 0;
    bool wide = false;
    for (; in[n] != 0; ++n)
        wide = wide || in[n] >= 0x7F;
    if (!wide)
        return Err_none;
    // A unit gives at most four bytes (GB 18030), each written as three units.
    if (n >= Heap_maxRequest / (12 * sizeof(char16_t)))
        return Err_outOfMemory;
    auto* out = static_cast<char16_t*>(Heap_alloc((n * 12 + 1) * sizeof(char16_t)));
    if (out == nullptr)
        return Err_outOfMemory;
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::size_t o = 0;
    for (std::size_t i = 0; i < n;) {
        if (in[i] < 0x7F) {
            out[o++] = in[i++];
            continue;
        }
        // One character (a surrogate pair whole) converted by itself, so that
        // its bytes are known to be its own.
        std::size_t units = in[i] >= 0xD800 && in[i] <= 0xDBFF && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF ? 2 : 1;
        char* bytes = nullptr;
        ErrorNumber err = Charset_fromUtf16(in + i, units, &bytes, charset, ctx);
        if (err == Err_none && bytes != nullptr && bytes[0] == '?' && bytes[1] == 0) {
            // Not in the set: its UTF-8 bytes.
            Heap_free(bytes);
            bytes = nullptr;
            err = Charset_fromUtf16(in + i, units, &bytes, Charset_utf8, ctx);
        }
        if (err != Err_none || bytes == nullptr || bytes[0] == 0) {
            // A set without an encoder writes nothing: the text stays.
            Heap_free(bytes);
            Heap_free(out);
            return err == Err_outOfMemory ? Err_outOfMemory : Err_none;
        }
        for (const char* b = bytes; *b != 0; ++b) {
            auto byte = static_cast<unsigned char>(*b);
            out[o++] = u'%';
            out[o++] = static_cast<char16_t>(k_hex[byte >> 4]);
            out[o++] = static_cast<char16_t>(k_hex[byte & 15]);
        }
        Heap_free(bytes);
        i += units;
    }
    out[o] = 0;
    Heap_free(*text);
    *text = out;
    return Err_none;
}

ErrorNumber HtmlUrl_fromAddress(EngineContext* ctx, Umo_Document* document, const char16_t* value,
                                std::size_t length, Url** url)
{
    *url = nullptr;
    if (value == nullptr)
        return Err_none;
    while (length > 0 && isSpace(*value))
        ++value, --length;
    while (length > 0 && isSpace(value[length - 1]))
        --length;
    if (length == 0)
        return Err_none;
    char16_t* text = HtmlUrl_clean(value, length);
    if (text == nullptr)
        return Err_outOfMemory;
    Url* probe = Url_create(text);
    if (probe == nullptr) {
        Heap_free(text);
        return Err_outOfMemory;
    }
    const std::uint32_t scheme = Url_getScheme(probe);
    // The probe is the address itself unless the text changes below (an
    // escape out of ASCII, the backslashes of a script address): a plain
    // address is parsed once.
    const char16_t* const probed = text;
    bool reparse = false;
    ErrorNumber err = Err_none;
    switch (scheme) {
    case UrlScheme_about:
    case UrlScheme_file:
    case UrlScheme_ftp:
    case UrlScheme_http:
    case UrlScheme_https:
    case UrlScheme_mailto: {
        std::uint32_t charset = Charset_latin1;
        if (document != nullptr)
            (void)Umo_Document_getCharset(document, &charset);
        if (charset != Charset_utf16 && charset != Charset_utf16be && charset != Charset_utf16le)
            err = HtmlUrl_escapeNonAscii(&text, static_cast<int>(charset), ctx);
        break;
    }
    case UrlScheme_none:
        break;  // relative: resolved later, its non-ASCII characters sent as UTF-8
    default: {
        // A script or other address keeps its backslashes; only control
        // characters go.
        reparse = true;
        std::size_t k = 0;
        for (std::size_t i = 0; i < length; ++i)
            if (value[i] >= 0x20 && value[i] != 0x7F)
                text[k++] = value[i];
        text[k] = 0;
        break;
    }
    }
    if (err == Err_none && !reparse && text == probed) {
        *url = probe;
        probe = nullptr;
    } else if (err == Err_none && (*url = Url_create(text)) == nullptr) {
        err = Err_outOfMemory;
    }
    Url_destroy(probe);
    Heap_free(text);
    return err;
}
