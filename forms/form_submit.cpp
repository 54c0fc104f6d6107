// Form submission: the successful controls of a form as name and value
// fields, their encoding (application/x-www-form-urlencoded, multipart/
// form-data with a random boundary, text/plain) in the form's character set,
// and the request to the form's action in its target.
#include <cstdio>
#include <cstring>

#include "engine/document/doc_nav.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/engine_events.h"
#include "engine/document/node.h"
#include "engine/document/node_events.h"
#include "engine/document/node_ref.h"
#include "forms/form_controls.h"
#include "forms/form_record.h"
#include "forms/form_widgets.h"
#include "net/url.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "runtime/charset.h"
#include "runtime/ustr.h"

namespace {

// A node counts as a control here if it is a group of subtype 1 that is not being destroyed. The
// subtype has to be tested before the cast, because the object pointer of another group need not
// be a FormCtl. The object itself may still be null, so callers test the result.
FormCtl* controlOf(Umo_Node* node)
{
    if (node == nullptr || Umo_Node_getType(node) != Umo_Node_group || Umo_Node_getSubtype(node) != 1 ||
        (node->flags & Umo_NodeFlag_destroying) != 0)
        return nullptr;
    return static_cast<FormCtl*>(reinterpret_cast<Umo_GroupNode*>(node)->object);
}

// A growing array of fields; every text owned.
struct FieldList {
    // The first count of the capacity slots are filled. Umo_Form_fields hands the array to its
    // caller on success and frees it with Umo_Form_freeFields on failure.
    Umo_FormField* items = nullptr;
    std::size_t count = 0;
    std::size_t capacity = 0;
};

// Takes name and value over (both freed on failure).
ErrorNumber addField(FieldList* list, char16_t* name, char16_t* value)
{
    // Capacity goes 0, 16, 32, 64 and so on. When the reallocation fails the old block stays valid
    // and count is unchanged, so the fields already listed can still be freed by the owner of the
    // list.
    if (list->count == list->capacity) {
        const std::size_t grown = list->capacity == 0 ? 16 : list->capacity * 2;
        void* bigger = Heap_realloc(list->items, grown * sizeof(Umo_FormField));
        if (bigger == nullptr) {
            Heap_free(name);
            Heap_free(value);
            return Err_outOfMemory;
        }
        list->items = static_cast<Umo_FormField*>(bigger);
        list->capacity = grown;
    }
    list->items[list->count++] = {name, value};
    return Err_none;
}

// A null result can mean a null text or a failed copy, so the failure is reported through the
// flag. The flag is set but not cleared here: the caller must start it at false.
char16_t* dupOrNull(const char16_t* text, bool* failed)
{
    if (text == nullptr)
        return nullptr;
    char16_t* copy = UStr_dup(text);
    if (copy == nullptr)
        *failed = true;
    return copy;
}

// name + suffix ("x" alone without a name).
char16_t* suffixed(const char16_t* name, const char16_t* suffix)
{
    // An empty name is treated like a missing one, so no dot is written: "go" with "x" gives
    // "go.x", while "" with "x" gives "x".
    const std::size_t n = name != nullptr ? UStr_len(name) : 0;
    const std::size_t m = UStr_len(suffix);
    // Room for the name, the dot, the suffix and the terminator: "go" and "x" take 2 + 1 + 2 = 5
    // units. Without a name one unit stays spare.
    auto* text = static_cast<char16_t*>(Heap_alloc((n + m + 2) * sizeof(char16_t)));
    if (text == nullptr)
        return nullptr;
    std::size_t k = 0;
    if (n > 0) {
        std::memcpy(text, name, n * sizeof(char16_t));
        k = n;
        text[k++] = u'.';
    }
    // Copying m + 1 units brings the suffix's terminator along.
    std::memcpy(text + k, suffix, (m + 1) * sizeof(char16_t));
    return text;
}

// The fields one control adds.
ErrorNumber controlFields(FormCtl* c, Umo_FormSubmitter* submitter, FieldList* list)
{
    // The control that caused the submit counts as successful without asking FormCtl_isSuccessful;
    // the other controls have to pass that test. On failure the fields already in the list stay
    // there for the caller to free.
    int successful = 0;
    if (submitter != nullptr && submitter->control == c)
        successful = 1;
    else
        ERR_TRY(FormCtl_isSuccessful(c, &successful));
    if (successful == 0)
        return Err_none;
    bool failed = false;
    switch (c->type) {
    // A select adds one field for each selected option, all under the select's own name: "size"
    // with S and M selected gives size=S and size=M. An unnamed select adds nothing.
    case FormType_select: {
        if (c->name == nullptr)
            return Err_none;
        FormCtl* option = nullptr;
        ERR_TRY(Select_nextSelected(c, nullptr, &option));
        while (option != nullptr) {
            char16_t* value = nullptr;
            ERR_TRY(FormCtl_getValue(option, &value));
            // An option without a value submits its text instead.
            if (value == nullptr)
                ERR_TRY(Option_getText(option, &value));
            // addField takes its strings over, so each option needs its own copy of the name.
            char16_t* name = dupOrNull(c->name, &failed);
            if (failed) {
                Heap_free(value);
                return Err_outOfMemory;
            }
            ERR_TRY(addField(list, name, value));
            ERR_TRY(Select_nextSelected(c, option, &option));
        }
        return Err_none;
    }
    case 4:
    case FormType_image: {
        // The x and y fields exist only for a submit that carries a click position. A submit from
        // script passes none, so the control adds nothing then.
        if (submitter == nullptr || submitter->coordinates == nullptr)
            return Err_none;
        const char16_t* text = submitter->coordinates;
        const char16_t* comma = text;
        while (*comma != 0 && *comma != u',')
            ++comma;
        // For "12,34" the comma is at offset 2, so x becomes "12" and y "34". Text without a comma
        // gives "0" for both.
        char16_t* x = *comma != 0 ? UStr_dupN(text, static_cast<std::size_t>(comma - text)) : UStr_dup(u"0");
        char16_t* y = *comma != 0 ? UStr_dup(comma + 1) : UStr_dup(u"0");
        // Unlike the other cases, a missing name is no reason to skip the control: the fields are
        // then called plain "x" and "y".
        char16_t* nx = suffixed(c->name, u"x");
        char16_t* ny = suffixed(c->name, u"y");
        // The four copies are checked together, so whichever of them succeeded must be freed here
        // before any has been handed to addField.
        if (x == nullptr || y == nullptr || nx == nullptr || ny == nullptr) {
            Heap_free(x);
            Heap_free(y);
            Heap_free(nx);
            Heap_free(ny);
            return Err_outOfMemory;
        }
        // A failed addField has already freed nx and x, so just the second pair is released below.
        // If the second call fails, the first pair is already in the list and goes with it.
        ErrorNumber err = addField(list, nx, x);
        if (err != Err_none) {
            Heap_free(ny);
            Heap_free(y);
            return err;
        }
        return addField(list, ny, y);
    }
    default: {
        if (c->name == nullptr)
            return Err_none;
        char16_t* value = nullptr;
        // The value may be null. The field is still added, and convert later turns the null into
        // no bytes, so the control is sent as "name=".
        ERR_TRY(FormCtl_getValue(c, &value));
        char16_t* name = dupOrNull(c->name, &failed);
        if (failed) {
            Heap_free(value);
            return Err_outOfMemory;
        }
        return addField(list, name, value);
    }
    }
}

// ---- Encoding ----

struct Bytes {
    // Heap memory owned by this struct, or null for an empty text. The length leaves out the
    // terminator.
    char* data = nullptr;
    std::size_t length = 0;
};

// text in charset (an empty or null text is no bytes).
ErrorNumber convert(EngineContext* ctx, const char16_t* text, std::int32_t charset, Bytes* out)
{
    out->data = nullptr;
    out->length = 0;
    const std::size_t n = text != nullptr ? UStr_len(text) : 0;
    if (n == 0)
        return Err_none;
    // The converter reports no length here, so it is measured up to the terminating zero.
    ERR_TRY(Charset_fromUtf16(text, n, &out->data, charset, ctx));
    out->length = std::strlen(out->data);
    return Err_none;
}

// Makes room for more bytes plus a terminator, so a writer that reserved its worst case can store
// bytes without further checks. On failure the old body stays in place and Umo_Submission_free
// releases it.
ErrorNumber reserve(Umo_Submission* s, std::size_t more)
{
    if (s->length + more + 1 <= s->capacity)
        return Err_none;
    // Doubling keeps many small appends cheap, and a large one gets exactly what it needs. With
    // capacity 256, length 250 and 10 more, 261 bytes are needed and 512 are allocated; the first
    // small append allocates 256.
    std::size_t wanted = s->capacity * 2;
    if (wanted < s->length + more + 1)
        wanted = s->length + more + 1;
    if (wanted < 256)
        wanted = 256;
    void* bigger = Heap_realloc(s->body, wanted);
    if (bigger == nullptr)
        return Err_outOfMemory;
    s->body = static_cast<std::uint8_t*>(bigger);
    s->capacity = wanted;
    return Err_none;
}

// The body stays zero-terminated after every append, and length does not count that zero. The GET
// path of Umo_Form_submit copies the terminator together with the text.
ErrorNumber append(Umo_Submission* s, const char* bytes, std::size_t n)
{
    ERR_TRY(reserve(s, n));
    if (n > 0)
        std::memcpy(s->body + s->length, bytes, n);
    s->length += n;
    s->body[s->length] = 0;
    return Err_none;
}

ErrorNumber appendText(Umo_Submission* s, const char* text)
{
    return append(s, text, std::strlen(text));
}

// The test is on bytes of the converted text, not on characters: a non-ASCII letter such as é in
// UTF-8 becomes two escapes, %C3%A9.
bool keepsUnescaped(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '*' || c == '_';
}

ErrorNumber appendUrlEncoded(Umo_Submission* s, const Bytes& b)
{
    static const char k_hex[] = "0123456789ABCDEF";
    // One input byte can become three output bytes, so this single reservation covers the direct
    // writes of the whole loop and the final zero.
    ERR_TRY(reserve(s, b.length * 3));
    for (std::size_t i = 0; i < b.length; ++i) {
        const auto c = static_cast<unsigned char>(b.data[i]);
        if (keepsUnescaped(c)) {
            s->body[s->length++] = c;
        } else if (c == ' ') {
            s->body[s->length++] = '+';
        } else {
            // The high half of the byte comes first: '&' is 0x26, so it is written as '%', '2',
            // '6'. Thus "a b&" becomes "a+b%26", and a '&' or '=' in the data cannot be taken for
            // a separator.
            s->body[s->length++] = '%';
            s->body[s->length++] = static_cast<std::uint8_t>(k_hex[c >> 4]);
            s->body[s->length++] = static_cast<std::uint8_t>(k_hex[c & 15]);
        }
    }
    s->body[s->length] = 0;
    return Err_none;
}

// A name in a multipart disposition line: '"', CR and LF would end the
// quoted name or the header early, so they are written as %22, %0D, %0A.
ErrorNumber appendDispositionName(Umo_Submission* s, const Bytes& b)
{
    // An escape is three bytes long, so three times the input is the worst case: a name made of
    // quotes alone.
    ERR_TRY(reserve(s, b.length * 3));
    for (std::size_t i = 0; i < b.length; ++i) {
        const char c = b.data[i];
        const char* escape = c == '"' ? "%22" : c == '\r' ? "%0D" : c == '\n' ? "%0A" : nullptr;
        if (escape != nullptr) {
            std::memcpy(s->body + s->length, escape, 3);
            s->length += 3;
        } else {
            s->body[s->length++] = static_cast<std::uint8_t>(c);
        }
    }
    s->body[s->length] = 0;
    return Err_none;
}

// Compares raw bytes, so the needle needs no terminator. The length test also covers an empty
// text, whose data is null, before memcmp could read it.
bool contains(const Bytes& b, const char* needle, std::size_t n)
{
    if (b.length < n)
        return false;
    for (std::size_t i = 0; i + n <= b.length; ++i)
        if (std::memcmp(b.data + i, needle, n) == 0)
            return true;
    return false;
}

// A random boundary of letters and digits that none of the texts holds.
ErrorNumber makeBoundary(Umo_Submission* s, const Bytes* names, const Bytes* values, std::size_t count)
{
    static const char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // The boundary is compared with the converted bytes, since those are what the body will hold,
    // so all conversions must be done before this call. A clash draws a completely new boundary; a
    // failing random source ends the attempts at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char random[Umo_Form_boundaryLength];
        ERR_TRY(Pal_randomBytes(random, sizeof random));
        // The remainder picks one of the 62 letters and digits: byte 61 gives '9' and byte 62
        // starts again at 'A'. None of these characters needs escaping inside the quoted boundary
        // parameter.
        for (std::size_t i = 0; i < Umo_Form_boundaryLength; ++i)
            s->boundary[i] = k_alphabet[random[i] % 62];
        s->boundary[Umo_Form_boundaryLength] = 0;
        bool clash = false;
        for (std::size_t i = 0; i < count && !clash; ++i)
            clash = contains(names[i], s->boundary, Umo_Form_boundaryLength) ||
                    contains(values[i], s->boundary, Umo_Form_boundaryLength);
        if (!clash)
            return Err_none;
    }
    // 16 random boundaries of 190 bits all found in the data: the random
    // source cannot be trusted.
    return Err_randomSource;
}

}  // namespace

// Appends the encoded fields to s, which must come in zeroed. It first converts all texts, then
// picks the boundary if one is needed, then writes the fields in order. On failure s may hold part
// of a body, which the caller frees with Umo_Submission_free.
ErrorNumber Umo_Submission_encode(EngineContext* ctx, Umo_Submission* s, std::uint32_t encoding, std::int32_t charset,
                                  const Umo_FormField* fields, std::size_t count)
{
    s->boundary[0] = 0;
    // Zeroed entries let the cleanup below free texts that were never converted. At least one
    // entry is requested, so that a null result means out of memory even when there are no fields.
    auto* names = static_cast<Bytes*>(Heap_calloc(count > 0 ? count : 1, sizeof(Bytes)));
    auto* values = static_cast<Bytes*>(Heap_calloc(count > 0 ? count : 1, sizeof(Bytes)));
    ErrorNumber err = names != nullptr && values != nullptr ? Err_none : Err_outOfMemory;
    for (std::size_t i = 0; err == Err_none && i < count; ++i) {
        err = convert(ctx, fields[i].name, charset, &names[i]);
        if (err == Err_none)
            err = convert(ctx, fields[i].value, charset, &values[i]);
    }
    if (err == Err_none && encoding == Umo_FormEncoding_multipart)
        err = makeBoundary(s, names, values, count);
    for (std::size_t i = 0; err == Err_none && i < count; ++i) {
        switch (encoding) {
        // Plain text writes a line "name=value" per field, ended by CR LF, with no escaping of
        // either part.
        case Umo_FormEncoding_plain:
            err = append(s, names[i].data, names[i].length);
            if (err == Err_none)
                err = appendText(s, "=");
            if (err == Err_none)
                err = append(s, values[i].data, values[i].length);
            if (err == Err_none)
                err = appendText(s, "\r\n");
            break;
        // A part is the boundary line, the disposition header with the escaped name, an empty
        // line, then the value's bytes unchanged. The CR LF after the value belongs to the next
        // delimiter, not to the value.
        case Umo_FormEncoding_multipart:
            err = appendText(s, "--");
            if (err == Err_none)
                err = appendText(s, s->boundary);
            if (err == Err_none)
                err = appendText(s, "\r\nContent-Disposition: form-data; name=\"");
            if (err == Err_none)
                err = appendDispositionName(s, names[i]);
            if (err == Err_none)
                err = appendText(s, "\"\r\n\r\n");
            if (err == Err_none)
                err = append(s, values[i].data, values[i].length);
            if (err == Err_none)
                err = appendText(s, "\r\n");
            break;
        default:
            // A separator is needed once something has been written. Even a field with empty name
            // and value writes "=", so the length tells this reliably: a=1 and b=2 give "a=1&b=2".
            if (s->length > 0)
                err = appendText(s, "&");
            if (err == Err_none)
                err = appendUrlEncoded(s, names[i]);
            if (err == Err_none)
                err = appendText(s, "=");
            if (err == Err_none)
                err = appendUrlEncoded(s, values[i]);
            break;
        }
    }
    // The closing delimiter is the boundary with two dashes on both sides. A form without fields
    // has no parts to close, so its body stays empty.
    if (err == Err_none && encoding == Umo_FormEncoding_multipart && s->length > 0) {
        err = appendText(s, "--");
        if (err == Err_none)
            err = appendText(s, s->boundary);
        if (err == Err_none)
            err = appendText(s, "--\r\n");
    }
    // Runs on success and failure alike. The null checks are for the case where just one of the
    // two arrays could be allocated.
    for (std::size_t i = 0; i < count; ++i) {
        if (names != nullptr)
            Heap_free(names[i].data);
        if (values != nullptr)
            Heap_free(values[i].data);
    }
    Heap_free(names);
    Heap_free(values);
    return err;
}

// Releases what s owns, not s itself. The pointers are reset, so a second call does no harm, and
// members set to null beforehand because another owner took them are left alone.
void Umo_Submission_free(Umo_Submission* s)
{
    if (s == nullptr)
        return;
    Heap_free(s->header);
    Heap_free(s->body);
    s->header = nullptr;
    s->body = nullptr;
    s->length = s->capacity = 0;
}

// Frees both texts of each field and then the array. A null array is accepted, which
// Umo_Form_submit relies on when collecting the fields failed.
void Umo_Form_freeFields(Umo_FormField* fields, std::size_t count)
{
    for (std::size_t i = 0; fields != nullptr && i < count; ++i) {
        Heap_free(fields[i].name);
        Heap_free(fields[i].value);
    }
    Heap_free(fields);
}

// Lists the fields in the order in which Umo_Form_collectControls returns the controls. On success
// the caller owns the array and frees it with Umo_Form_freeFields; on failure the outputs stay
// null and 0.
ErrorNumber Umo_Form_fields(Umo_Document* document, Umo_Node* formNode, Umo_FormSubmitter* submitter,
                            Umo_FormField** fields, std::size_t* count)
{
    *fields = nullptr;
    *count = 0;
    FieldList list;
    ErrorNumber err = Err_none;
    {
        // The read lock covers the record, the node array and the reading of the controls. The
        // fields are copies, so they can be used after it is released.
        Umo_ReadLockGuard lock(document);
        Umo_FormRecord* record = Umo_Form_recordOf(formNode);
        if (record == nullptr)
            return Err_umoNullNode;
        Umo_Node** nodes = nullptr;
        std::uint32_t n = 0;
        err = Umo_Form_collectControls(document, record, &nodes, &n);
        for (std::uint32_t i = 0; err == Err_none && i < n; ++i)
            if (FormCtl* c = controlOf(nodes[i]))
                err = controlFields(c, submitter, &list);
        Heap_free(nodes);
    }
    if (err != Err_none) {
        Umo_Form_freeFields(list.items, list.count);
        return err;
    }
    *fields = list.items;
    *count = list.count;
    return Err_none;
}

namespace {

// The request header of a POST submission ("Content-Type: ...\r\n").
ErrorNumber postHeader(const Umo_FormRecord* record, std::uint32_t documentCharset, const char* boundary, char** out)
{
    // The character set is named only when it differs from the document's; a form in the page's
    // own set sends no charset parameter. The plain text header below does not use the suffix.
    char suffix[80] = "";
    if (static_cast<std::uint32_t>(record->charset) != documentCharset)
        std::snprintf(suffix, sizeof suffix, "; charset=%s", Charset_nameFromId(record->charset));
    char line[256];
    switch (record->encoding) {
    case Umo_FormEncoding_multipart:
        std::snprintf(line, sizeof line, "Content-type: multipart/form-data; boundary=\"%s\"%s\r\n", boundary,
                      suffix);
        break;
    case Umo_FormEncoding_plain:
        std::snprintf(line, sizeof line, "Content-Type: text/plain\r\n");
        break;
    default:
        std::snprintf(line, sizeof line, "Content-Type: application/x-www-form-urlencoded%s\r\n", suffix);
        break;
    }
    const std::size_t n = std::strlen(line);
    *out = static_cast<char*>(Heap_alloc(n + 1));
    if (*out == nullptr)
        return Err_outOfMemory;
    std::memcpy(*out, line, n + 1);
    return Err_none;
}

// The address the form goes to: its action resolved against the document's
// base, else the base, else the document's own URL.
ErrorNumber actionUrl(Umo_Document* document, const Url* action, Url** out)
{
    *out = nullptr;
    if (action != nullptr)
        return Umo_Document_resolveUrl(document, action, out);
    // A failure to get the base is not passed on: the document's own URL is tried next, and an
    // error is returned if that is missing too.
    if (Umo_Document_getBaseUrl(document, out) == Err_none && *out != nullptr)
        return Err_none;
    ERR_TRY(Umo_Document_getUrl(document, out));
    return *out != nullptr ? Err_none : Err_umoNullNode;
}

}  // namespace

// Works in stages, taking the document's lock separately for each: finish a form still being
// parsed, copy what is needed from its record, collect the fields. Then it encodes them, builds
// the URL and navigates. Each stage runs only while err is Err_none, so cleanup can be left to one
// place.
ErrorNumber Umo_Form_submit(Umo_Document* document, Umo_Node* formNode, Umo_FormSubmitter* submitter)
{
    char16_t* coordinates = submitter != nullptr ? submitter->coordinates : nullptr;
    // Frees the submitter's coordinates on every return, also the early one for a null document,
    // so they must be heap memory or null. As a local of the outer scope it is destroyed after
    // Umo_Form_fields has read them. Without a submitter it points at the local null.
    struct Consume {
        char16_t** text;
        ~Consume()
        {
            Heap_free(*text);
            *text = nullptr;
        }
    } consume{submitter != nullptr ? &submitter->coordinates : &coordinates};
    if (document == nullptr)
        return Err_nullArgument;
    // A form still being parsed gets its defaults first. The write lock is
    // taken only then: a submit from an event handler runs under the read
    // lock, which must never ask for the write lock.
    Umo_FormRecord* record = nullptr;
    bool active = false;
    {
        Umo_ReadLockGuard lock(document);
        record = Umo_Form_recordOf(formNode);
        active = record != nullptr && Umo_Document_getActiveForm(document) == record;
    }
    ErrorNumber err = record == nullptr ? Err_umoNullNode : Err_none;
    if (active) {
        Umo_WriteLockGuard lock;
        lock.lockWait(document);
        // Between the two locks another thread may have ended or removed the form, so both
        // conditions are tested again. Only pointers are compared, and the old record is not read.
        if (Umo_Form_recordOf(formNode) == record && Umo_Document_getActiveForm(document) == record)
            err = Umo_Form_close(document, 0);
    }
    Url* action = nullptr;
    char16_t* target = nullptr;
    std::uint32_t method = 0, encoding = 0;
    std::int32_t charset = 0;
    Umo_FormRecord copy{};
    {
        Umo_ReadLockGuard lock(document);
        // The lock was released since the record was found, so the pointer is confirmed once more
        // before it is read.
        if (err == Err_none && Umo_Form_recordOf(formNode) != record)
            err = Err_umoNullNode;
        // Action and target are cloned so that resolving and navigating need not touch the record
        // after the lock ends. A missing action stays null, which actionUrl handles.
        if (err == Err_none && record->action != nullptr && (action = Url_clone(record->action)) == nullptr)
            err = Err_outOfMemory;
        if (err == Err_none && record->target != nullptr && (target = UStr_dup(record->target)) == nullptr)
            err = Err_outOfMemory;
        if (err == Err_none) {
            method = record->method;
            encoding = record->encoding;
            charset = record->charset;
            // The two members postHeader reads. The rest of the copy stays zero and owns nothing,
            // so it needs no cleanup.
            copy.encoding = encoding;
            copy.charset = charset;
        }
    }

    Umo_FormField* fields = nullptr;
    std::size_t count = 0;
    if (err == Err_none)
        err = Umo_Form_fields(document, formNode, submitter, &fields, &count);
    Umo_Submission s{};
    if (err == Err_none)
        err = Umo_Submission_encode(Umo_Document_getEngine(document), &s, encoding, charset, fields, count);
    Umo_Form_freeFields(fields, count);
    Url* url = nullptr;
    if (err == Err_none)
        err = actionUrl(document, action, &url);
    Url_destroy(action);
    std::uint32_t documentCharset = 0;
    (void)Umo_Document_getCharset(document, &documentCharset);
    // The header has to follow the encoding step, because the multipart boundary is chosen there.
    if (err == Err_none && method == Umo_FormMethod_post)
        err = postHeader(&copy, documentCharset, s.boundary, &s.header);
    // Without fields the URL is left as it is, including a query the action already had.
    if (err == Err_none && method != Umo_FormMethod_post && s.length > 0) {
        // The encoded fields (plain ASCII) become the URL's query.
        auto* query = static_cast<char16_t*>(Heap_alloc((s.length + 1) * sizeof(char16_t)));
        if (query == nullptr) {
            err = Err_outOfMemory;
        } else {
            // Widens byte by byte; running up to and including s.length copies the terminator.
            for (std::size_t i = 0; i <= s.length; ++i)
                query[i] = s.body[i];
            if (Url_setPart(url, 8, query) == 0)
                err = Err_outOfMemory;
            Heap_free(query);
        }
    }
    // The one failure exit after the stages above. What was not reached is still null or zero, so
    // everything can be released without asking which stage failed.
    if (err != Err_none) {
        Umo_Submission_free(&s);
        Url_destroy(url);
        Heap_free(target);
        return err;
    }
    if (method == Umo_FormMethod_post) {
        // The URL takes the header and body over.
        (void)Url_setPostData(url, 32, s.header, s.body, static_cast<std::uint32_t>(s.length));
        // The URL owns both now. Clearing them keeps the Umo_Submission_free below from freeing
        // them a second time; for a GET that call releases the body.
        s.header = nullptr;
        s.body = nullptr;
    }
    Umo_Submission_free(&s);
    EngineContext* ctx = Umo_Document_getEngine(document);
    NodeRef ref{};
    // The error for a missing target merely selects the fallback below; it is not returned.
    ErrorNumber found = target != nullptr
                            ? DocNav_resolveTarget(ctx, document, target, &ref)
                            : Err_umoNullNode;
    Heap_free(target);
    // When there is no target or it leads nowhere, the result goes to the frame element that holds
    // the document, or to the top window if there is none. The reference is released and cleared
    // before it is filled again.
    if (found != Err_none || NodeRef_isKind(&ref, NodeRef_empty)) {
        NodeRef_release(&ref);
        ref = NodeRef{};
        if (NodeRef_ofFrameElement(document, &ref) != Err_none)
            NodeRef_setTopWindow(&ref);
    }
    Umo_navigate(ctx, document, url, &ref, 1, nullptr);
    NodeRef_release(&ref);
    return Err_none;
}

// Submits without sending an onsubmit event. The given control still counts as the submitter, so
// it adds its own field, but with null coordinates an image control adds no x and y.
ErrorNumber Umo_Form_submitFromScript(Umo_Document* document, Umo_Node* formNode, FormCtl* control)
{
    Umo_FormSubmitter submitter{control, 4, nullptr};
    return Umo_Form_submit(document, formNode, &submitter);
}

// Sends onsubmit first and submits unless a handler cancels. The read lock ends with the inner
// block, before Umo_Form_submit, because that may wait for the write lock.
ErrorNumber Umo_Form_submitWithEvent(Umo_Document* document, Umo_Node* formNode, Umo_FormSubmitter* submitter)
{
    Umo_NodeEvent event{};
    event.target = formNode;
    event.input.word[Umo_Input_code] = Umo_Event_onsubmit;
    {
        Umo_ReadLockGuard lock(document);
        // A handler that returns false cancels the submit (the event is
        // cancellable). The handlers run through the script host's
        // runHandler hook (Umo_ScriptHooks).
        Umo_dispatchEvent(formNode, document, Umo_Phase_targetAndBubble, Umo_Event_onsubmit, &event);
    }
    // A cancelled submit does not reach Umo_Form_submit, which would have consumed the
    // coordinates, so they are freed here. Either way the caller must not use them afterwards.
    // Cancelling counts as success.
    if (event.defaultPrevented != 0) {
        if (submitter != nullptr) {
            Heap_free(submitter->coordinates);
            submitter->coordinates = nullptr;
        }
        return Err_none;
    }
    return Umo_Form_submit(document, formNode, submitter);
}
