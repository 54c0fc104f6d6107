// The document tree as indented text lines.
#include "html/html_dump.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "html/html_tags.h"
#include "net/url.h"
#include "platform/heap.h"
#include "runtime/charset.h"

namespace {

// Builds the dump one line at a time in a growable byte buffer and hands each finished line to the
// caller's writer. HtmlDump_write sends the title and the character set through one buffer, then
// dumpNode walks the tree and dumpOne fills a fresh buffer for each node. A failed allocation is
// remembered in the buffer and turns into an error only in emit, so the appends in between need no
// checks. An error from emit ends the dump, and lines already written stay with the writer.
struct Line {
    char* text = nullptr;
    std::size_t length = 0;
    std::size_t capacity = 0;
    bool failed = false;

    ~Line() { Heap_free(text); }
    void append(const char* s, std::size_t n)
    {
        if (failed)
            return;
        if (length + n + 1 > capacity) {
            // The new size fits the piece whatever its length, because length never exceeds
            // capacity. A first append of 2 bytes to an empty buffer gives 0 * 2 + 2 + 64 = 66.
            std::size_t grown = capacity * 2 + n + 64;
            auto* p = static_cast<char*>(Heap_realloc(text, grown));
            if (p == nullptr) {
                failed = true;
                return;
            }
            // text changes only once the allocation has succeeded, so after a failure the
            // destructor still has the old pointer to free.
            text = p;
            capacity = grown;
        }
        std::memcpy(text + length, s, n);
        length += n;
    }
    void append(const char* s) { append(s, std::strlen(s)); }
};

void appendQuoted(Line& line, const char16_t* text, std::size_t n)
{
    // The lambda captures nothing, so it converts to the plain function pointer; the line travels
    // through the data argument.
    HtmlDump_appendQuoted(
        text, n, [](void* data, const char* s, std::size_t k) { static_cast<Line*>(data)->append(s, k); }, &line);
}

std::size_t length16(const char16_t* s)
{
    std::size_t n = 0;
    // A null string counts as length 0.
    while (s != nullptr && s[n] != 0)
        ++n;
    return n;
}

// Ends a line: a line that lost a piece is not written at all, and its error is returned instead.
ErrorNumber emit(Line& line, HtmlDumpWriter writer, void* data)
{
    ErrorNumber err = line.failed ? Err_outOfMemory : Err_none;
    // text is still null when nothing was appended, and the writer gets an empty string then.
    if (err == Err_none)
        writer(data, line.text != nullptr ? line.text : "", line.length);
    // The memory is kept, so the next line built in the same buffer can reuse it.
    line.length = 0;
    line.failed = false;
    return err;
}

// Writes one line for node at depth.
ErrorNumber dumpOne(Umo_Document* doc, Umo_Node* node, std::size_t depth, HtmlDumpWriter writer, void* data)
{
    // Indentation stops at 100 levels (a deeper line says its depth), so
    // that a deeply nested page gives a dump of its own size, not its square.
    constexpr std::size_t k_maxIndent = 100;
    Line line;
    for (std::size_t i = 0; i < depth && i < k_maxIndent; ++i)
        line.append("  ", 2);
    // Depth 100 gets 200 spaces and no mark; depth 101 gets the same 200 spaces and then "[depth
    // 101] ".
    if (depth > k_maxIndent) {
        char mark[32];
        std::snprintf(mark, sizeof mark, "[depth %zu] ", depth);
        line.append(mark);
    }
    if (Umo_Node_isText(node)) {
        auto* t = reinterpret_cast<Umo_TextNode*>(node);
        appendQuoted(line, t->chars, t->length);
        return emit(line, writer, data);
    }
    if (!Umo_Node_isGroup(node)) {
        line.append("(node)");
        return emit(line, writer, data);
    }
    const char* name = HtmlTag_name(reinterpret_cast<Umo_GroupNode*>(node)->tag);
    line.append(name != nullptr ? name : "?");
    char16_t* id = nullptr;
    // The id accessor asks for a node someone holds.
    Umo_Node_addRef(doc, node);
    ErrorNumber idErr = Umo_Group_getIdText(doc, node, &id);
    Umo_Node_release(doc, node);
    // An id that is missing or can't be read only leaves this part out; the node still gets its
    // line.
    if (idErr == Err_none && id != nullptr) {
        line.append(" id=");
        appendQuoted(line, id, length16(id));
    }
    Heap_free(id);
    Url* url = nullptr;
    if (Umo_Group_copyLinkUrl(doc, node, &url) == Err_none && url != nullptr) {
        char* text = Url_toUtf8(url, 31);
        if (text != nullptr) {
            line.append(" link=");
            line.append(text);
        }
        Heap_free(text);
        Url_destroy(url);
    }
    return emit(line, writer, data);
}

// Writes node, its following siblings and all their descendants in document
// order. The walk follows the links instead of recursing, so that a hostile
// page's nesting depth costs no stack.
ErrorNumber dumpNode(Umo_Document* doc, Umo_Node* node, HtmlDumpWriter writer, void* data)
{
    std::size_t depth = 0;
    while (node != nullptr) {
        ERR_TRY(dumpOne(doc, node, depth, writer, data));
        Umo_Node* child = Umo_Node_isGroup(node) ? Umo_Node_firstChildLink(node) : nullptr;
        if (child != nullptr) {
            node = child;
            ++depth;
            continue;
        }
        // Climbs from a finished subtree to the nearest ancestor with a following sibling. Depth 0
        // is the level the walk began on, so the climb never goes above it. With A holding B, B
        // holding C, and D after A, the walk goes from C at depth 2 up to A at depth 0 and on to
        // D.
        while (Umo_Node_nextLink(node) == nullptr && depth > 0) {
            node = Umo_Node_parentLink(node);
            --depth;
        }
        node = Umo_Node_nextLink(node);
    }
    return Err_none;
}

}  // namespace

ErrorNumber HtmlDump_write(Umo_Document* document, Umo_Node* node, HtmlDumpWriter writer, void* data)
{
    Line line;
    char16_t* title = nullptr;
    ERR_TRY(Umo_Document_getTitle(document, &title));
    line.append("title: ");
    if (title != nullptr)
        appendQuoted(line, title, length16(title));
    else
        line.append("(none)");
    // Freed before the line is emitted, as ERR_TRY may return from the function there.
    Heap_free(title);
    ERR_TRY(emit(line, writer, data));
    std::uint32_t charset = 0;
    ERR_TRY(Umo_Document_getCharset(document, &charset));
    line.append("charset: ");
    line.append(Charset_nameFromId(static_cast<int>(charset)));
    ERR_TRY(emit(line, writer, data));
    // The start node gets no line of its own; its children are written at depth 0.
    Umo_Node* start = node != nullptr ? node : Umo_Document_root(document);
    // The accessors of ids and links take the read lock themselves.
    return start != nullptr ? dumpNode(document, Umo_Node_firstChildLink(start), writer, data) : Err_none;
}

void HtmlDump_appendQuoted(const char16_t* text, std::size_t n, HtmlDumpAppend append, void* data)
{
    static const char k_hex[] = "0123456789abcdef";
    append(data, "\"", 1);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t c = text[i];
        char out[8];
        std::size_t k = 0;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200
            // = 0x1F600. The low half is then skipped.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c == '"' || c == '\\') {
            out[k++] = '\\';
            out[k++] = static_cast<char>(c);
        } else if (c == '\n') {
            out[k++] = '\\';
            out[k++] = 'n';
        } else if (c == '\t') {
            out[k++] = '\\';
            out[k++] = 't';
        } else if (c == '\r') {
            out[k++] = '\\';
            out[k++] = 'r';
        } else if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF)) {
            out[k++] = '\\';
            out[k++] = 'u';
            out[k++] = k_hex[(c >> 12) & 15];
            out[k++] = k_hex[(c >> 8) & 15];
            out[k++] = k_hex[(c >> 4) & 15];
            out[k++] = k_hex[c & 15];
        } else if (c < 0x80) {
            out[k++] = static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes carry 5 and 6 bits: U+00E9 becomes C3 A9.
            out[k++] = static_cast<char>(0xC0 | (c >> 6));
            out[k++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[k++] = static_cast<char>(0xE0 | (c >> 12));
            out[k++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[k++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Only joined pairs get here: U+1F600 becomes F0 9F 98 80.
            out[k++] = static_cast<char>(0xF0 | (c >> 18));
            out[k++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out[k++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[k++] = static_cast<char>(0x80 | (c & 0x3F));
        }
        append(data, out, k);
    }
    append(data, "\"", 1);
}
