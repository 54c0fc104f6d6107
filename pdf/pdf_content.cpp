// PDF content: the resource stack, the joined stream of content streams,
// contents run through the interpreter, Form XObjects and Do.
#include "pdf/pdf_content.h"

#include <cstring>

#include "pdf/pdf_doc.h"
#include "pdf/pdf_image.h"
#include "pdf/pdf_interp.h"
#include "pdf/pdf_lexer.h"
#include "pdf/pdf_object.h"
#include "pdf/pdf_page.h"
#include "pdf/pdf_stream.h"
#include "platform/heap.h"
#include "runtime/stream.h"

// ---- Resource stack ----------------------------------------------------------

ErrorNumber PdfResources_push(PdfDoc* doc, PdfObject* resources)
{
    // Null resources or a missing page count as success but add no cell, so a pop belongs only to
    // a push that had both.
    if (resources == nullptr || doc->page == nullptr)
        return Err_none;
    auto* cell = static_cast<PdfResourceCell*>(Heap_alloc(sizeof(PdfResourceCell)));
    if (cell == nullptr)
        return Err_outOfMemory;
    cell->resources = resources;
    cell->next = doc->page->resources;
    doc->page->resources = cell;
    return Err_none;
}

// Frees the cell alone; the resources dictionary it points to is not owned by the stack. An empty
// stack is left as it is.
void PdfResources_pop(PdfDoc* doc)
{
    if (doc->page == nullptr || doc->page->resources == nullptr)
        return;
    PdfResourceCell* top = doc->page->resources;
    doc->page->resources = top->next;
    Heap_free(top);
}

void PdfResources_popAll(PdfDoc* doc)
{
    while (doc->page != nullptr && doc->page->resources != nullptr)
        PdfResources_pop(doc);
}

// Searches from the innermost resources outwards, so a form's own entry hides one of the same name
// further out, and a name the form lacks is still found in the content around it. Not finding the
// name is no error: out is null and callers must test it. A getter error ends the search at once.
ErrorNumber PdfResources_find(PdfDoc* doc, const char* category, const char* name, PdfObject** out)
{
    *out = nullptr;
    if (doc == nullptr || doc->page == nullptr)
        return Err_none;
    for (PdfResourceCell* c = doc->page->resources; c != nullptr; c = c->next) {
        PdfObject* dictionary = nullptr;
        ERR_TRY(PdfDict_get(doc, category, c->resources, &dictionary));
        if (dictionary == nullptr)
            continue;
        PdfObject* value = nullptr;
        ERR_TRY(PdfDict_get(doc, name, dictionary, &value));
        if (value != nullptr) {
            *out = value;
            return Err_none;
        }
    }
    return Err_none;
}

// ---- Joined content streams ---------------------------------------------------

namespace {

// A stream that reads several content streams as one. The base must stay the first member, because
// the callbacks and PdfContent_run cast between Stream and Concat.
struct Concat {
    Stream base;
    PdfLexer* lexer;
    // Owned by the caller of PdfStream_concat; the array and the streams in it must outlive this
    // object.
    PdfStreamInfo* segments;
    std::uint32_t count;
    std::uint32_t current;
    // The bytes run through this interpreter (its page's content and every
    // form it draws): past PdfStream_maxData the content ends with an error,
    // so that a small stream whose filters inflate it to gigabytes costs
    // bounded time. Null: no budget.
    std::uint64_t* budget;
    bool started;               // the lexer stands at the current segment's data
    std::uint8_t buffer[1024];
};

// Fill callback: gathers up to 1024 bytes from the current segment, returns the first and leaves
// the rest between cursor and end. It returns -1 when nothing was gathered, which means either the
// end or an error left in s->error.
int concatFill(Stream* s, int)
{
    auto* c = reinterpret_cast<Concat*>(s);
    std::size_t n = 0;
    while (s->error == Err_none && c->current < c->count && n < sizeof c->buffer) {
        PdfStreamInfo& segment = c->segments[c->current];
        if (!c->started) {
            // The segments share one lexer, so it is placed at a segment's data only when that
            // segment's turn comes.
            ErrorNumber e = PdfLexer_seek(c->lexer, segment.offset);
            if (e != Err_none) {
                s->error = e;
                break;
            }
            c->started = true;
        }
        Stream* in = segment.stream;
        std::ptrdiff_t got = Stream_refill(in, 0);
        if (got > 0) {
            std::size_t take = static_cast<std::size_t>(got);
            // What does not fit stays in the segment's stream for the next call: with 3000 bytes
            // available, the calls take 1024, 1024 and 952.
            if (take > sizeof c->buffer - n)
                take = sizeof c->buffer - n;
            if (c->budget != nullptr) {
                // Tested before the copy, so the total never passes the limit. Bytes gathered
                // earlier in this call are still delivered, and the next call ends at the loop
                // condition because the error is set.
                if (*c->budget + take > PdfStream_maxData) {
                    s->error = Err_pdfStreamTooLarge;
                    break;
                }
                *c->budget += take;
            }
            std::memcpy(c->buffer + n, in->cursor, take);
            in->cursor += take;
            n += take;
            // Counts the bytes of this segment without the separator; concatControl needs it to
            // map positions back.
            segment.delivered += static_cast<std::uint32_t>(take);
            continue;
        }
        // The segment ended: its error ends the joined data; a space
        // separates it from the next one.
        ErrorNumber e = Stream_takeError(in);
        if (e != Err_none) {
            s->error = e;
            break;
        }
        ++c->current;
        c->started = false;
        if (c->current < c->count) {
            // There is room for the space, since the loop runs only while n is below the buffer
            // size. Without it, a token ending one segment would merge with the first token of the
            // next.
            c->buffer[n++] = ' ';
        }
        // The separator goes out at once, before the next segment's data
        // moves the lexer.
        break;
    }
    if (n == 0)
        return -1;
    s->cursor = c->buffer + 1;
    s->end = c->buffer + n;
    return c->buffer[0];
}

// Control code 0: where position p of the joined bytes lies, as {offset in
// the segment, object number, generation}.
ErrorNumber concatControl(Stream* s, int code, void* argument)
{
    auto* c = reinterpret_cast<Concat*>(s);
    // Other codes go to the segment being read; after the last one there is no stream left to
    // answer them.
    if (code != PdfLexer_sourceInfoControl)
        return c->current < c->count ? Stream_control(c->segments[c->current].stream, code, argument)
                                     : Err_streamBadControl;
    auto* words = static_cast<std::uint32_t*>(argument);
    std::uint32_t p = words[0];
    for (std::uint32_t i = 0; i < c->count; ++i) {
        const PdfStreamInfo& segment = c->segments[i];
        // The last segment takes whatever position remains, so a position at the very end of the
        // data still gets an answer.
        if (p < segment.delivered || i + 1 == c->count) {
            words[0] = p;
            words[1] = static_cast<std::uint32_t>(segment.number);
            words[2] = static_cast<std::uint32_t>(segment.generation);
            return Err_none;
        }
        // The extra 1 is the separator. With 10 bytes delivered by the first segment, position 13
        // becomes offset 2 in the second.
        p -= segment.delivered + 1;
    }
    return Err_pdfMalformed;
}

// Frees only the joined stream's own record; the segments and their filter chains are closed by
// whoever opened them.
void concatClose(Stream* s)
{
    Heap_free(s);
}

}  // namespace

// Nothing is read or opened here, and each delivered count is reset. The budget stays null from
// the zeroed allocation, so a caller that wants a limit sets it afterwards.
ErrorNumber PdfStream_concat(Stream** out, PdfLexer* lexer, PdfStreamInfo* segments, std::uint32_t count)
{
    *out = nullptr;
    auto* c = static_cast<Concat*>(Heap_calloc(1, sizeof(Concat)));
    if (c == nullptr)
        return Err_outOfMemory;
    c->base.fill = concatFill;
    c->base.close = concatClose;
    c->base.control = concatControl;
    // Equal pointers mark the buffer as empty, so the first read has to go through concatFill.
    c->base.cursor = c->base.end = c->buffer;
    c->lexer = lexer;
    c->segments = segments;
    c->count = count;
    for (std::uint32_t i = 0; i < count; ++i)
        segments[i].delivered = 0;
    *out = &c->base;
    return Err_none;
}

// ---- Running contents ---------------------------------------------------------

namespace {

// Opens one content stream through its filters on the document's lexer. The chain handed back has
// to be closed by the caller after the joined stream is finished.
ErrorNumber openSegment(PdfDoc* doc, PdfObject* stream, PdfStreamInfo* info, PdfStreamChain** chain)
{
    PdfObject* lengthObject = nullptr;
    std::int32_t length = 0;
    ERR_TRY(PdfDict_get(doc, "Length", stream, &lengthObject));
    ERR_TRY(PdfObject_getInt(doc, lengthObject, &length));
    // A negative length would turn into a huge number in the unsigned conversion below, such as
    // 4294967295 for -1.
    if (length < 0)
        length = 0;
    return PdfStream_openFiltered(doc, doc->lexer, stream, static_cast<std::uint32_t>(length), info, chain);
}

}  // namespace

// Runs a page's contents or a form's stream. All segments are opened before the interpreter
// starts, so one bad element of the array stops the content before anything of it is run. Missing,
// null or empty contents succeed and do nothing.
ErrorNumber PdfContent_run(PdfDoc* doc, PdfObject* contents, PdfInterp* interp, const float* matrix, const float* box,
                           PdfObject* resources)
{
    if (contents == nullptr)
        return Err_none;
    ERR_TRY(PdfObject_resolve(doc, &contents));
    if (contents == nullptr || contents->kind == PdfKind_null)
        return Err_none;
    // A single stream is handled as an array of one, so the code below has one path for both.
    std::uint32_t count = 1;
    if (contents->kind == PdfKind_array)
        count = contents->value.array != nullptr ? contents->value.array->count : 0;
    else if (contents->kind != PdfKind_stream)
        return Err_pdfBadStreamKind;
    if (count == 0)
        return Err_none;
    // Zeroed, so that after a failure part way the entries not reached are null when the cleanup
    // loop passes over all of them.
    auto* infos = static_cast<PdfStreamInfo*>(Heap_calloc(count, sizeof(PdfStreamInfo)));
    auto* chains = static_cast<PdfStreamChain**>(Heap_calloc(count, sizeof(PdfStreamChain*)));
    ErrorNumber e = infos == nullptr || chains == nullptr ? Err_outOfMemory : Err_none;
    for (std::uint32_t i = 0; e == Err_none && i < count; ++i) {
        PdfObject* stream = contents;
        if (contents->kind == PdfKind_array)
            e = PdfArray_get(doc, i, contents, &stream);
        if (e == Err_none && (stream == nullptr || stream->kind != PdfKind_stream))
            e = Err_pdfBadStreamKind;
        if (e == Err_none)
            e = openSegment(doc, stream, &infos[i], &chains[i]);
    }
    if (e == Err_none) {
        // The segments move the document's lexer. A form runs while the content that draws it is
        // still partly read through the same lexer, so the position is put back afterwards.
        std::uint32_t saved = PdfLexer_tell(doc->lexer);
        Stream* joined = nullptr;
        PdfLexer* lexer = nullptr;
        e = PdfStream_concat(&joined, doc->lexer, infos, count);
        if (e == Err_none && interp != nullptr)
            reinterpret_cast<Concat*>(joined)->budget = &interp->contentBytes;
        if (e == Err_none)
            e = PdfLexer_create(&lexer, joined);
        if (e == Err_none)
            e = PdfContent_runStream(lexer, doc, interp, matrix, box, resources);
        // Torn down from the reader to the source: the lexer reads from the joined stream, which
        // reads from the chains and infos freed at the end.
        PdfLexer_free(lexer);
        Stream_close(joined);
        ErrorNumber back = PdfLexer_seek(doc->lexer, saved);
        // An error of the run itself takes precedence over a failed seek back.
        if (e == Err_none)
            e = back;
    }
    for (std::uint32_t i = 0; chains != nullptr && i < count; ++i)
        PdfStream_closeChain(chains[i]);
    Heap_free(chains);
    Heap_free(infos);
    return e;
}

// ---- Form XObjects and Do -------------------------------------------------------

ErrorNumber PdfForm_run(PdfDoc* doc, PdfInterp* interp, const float* target, PdfObject* form)
{
    // Resolving first matters for the check further down, which recognises a running form by its
    // object pointer.
    ERR_TRY(PdfObject_resolve(doc, &form));
    if (form == nullptr || form->kind != PdfKind_stream)
        return Err_pdfBadStreamKind;
    PdfObject* formType = nullptr;
    ERR_TRY(PdfDict_get(doc, "FormType", form, &formType));
    if (formType != nullptr) {
        std::int32_t type = 0;
        ERR_TRY(PdfObject_getInt(doc, formType, &type));
        // A missing FormType counts as 1; a form of another type is skipped without an error.
        if (type != 1)
            return Err_none;
    }
    PdfObject* bboxObject = nullptr;
    float bbox[4];
    ERR_TRY(PdfDict_get(doc, "BBox", form, &bboxObject));
    if (bboxObject == nullptr)
        return Err_pdfMalformed;
    ERR_TRY(PdfArray_getReals(doc, bboxObject, 4, bbox));
    float matrix[6] = {1, 0, 0, 1, 0, 0};
    PdfObject* matrixObject = nullptr;
    ERR_TRY(PdfDict_get(doc, "Matrix", form, &matrixObject));
    if (matrixObject != nullptr)
        ERR_TRY(PdfArray_getReals(doc, matrixObject, 6, matrix));
    float width = bbox[2] - bbox[0];
    float height = bbox[3] - bbox[1];
    // Scales the form to the target rectangle: a BBox 100 wide in a target 200 wide doubles
    // matrix[0]. An empty BBox would divide by zero, so the target is then ignored altogether.
    if (target != nullptr && width != 0 && height != 0) {
        matrix[0] *= (target[2] - target[0]) / width;
        matrix[3] *= (target[3] - target[1]) / height;
        matrix[4] += target[0];
        matrix[5] += target[1];
    }
    PdfObject* resources = nullptr;
    ERR_TRY(PdfDict_get(doc, "Resources", form, &resources));
    // A form that draws itself, directly or through other forms, would run
    // without end: the forms running are kept, and a form met again or a
    // nesting beyond the bound ends the stream.
    for (int i = 0; i < interp->formDepth; ++i) {
        if (interp->forms[i] == form)
            return Err_pdfNestedTooDeep;
    }
    if (interp->formDepth >= PdfInterp_maxFormDepth)
        return Err_pdfNestedTooDeep;
    interp->forms[interp->formDepth++] = form;
    // The result is kept rather than returned at once on failure, because the depth must drop
    // again either way; otherwise the form would still count as running and a later use would be
    // refused.
    ErrorNumber e = PdfContent_run(doc, form, interp, matrix, bbox, resources);
    --interp->formDepth;
    return e;
}

// Draws a named XObject of the current resources. Unlike PdfResources_find, it treats an unknown
// name as an error. Forms drawn this way have no target rectangle, so their own matrix applies
// unscaled.
ErrorNumber PdfXObject_do(PdfDoc* doc, PdfInterp* interp, const char* name)
{
    PdfObject* object = nullptr;
    ERR_TRY(PdfResources_find(doc, "XObject", name, &object));
    if (object == nullptr)
        return Err_pdfNoDictionary;
    PdfObject* subtype = nullptr;
    const char* kind = nullptr;
    ERR_TRY(PdfDict_get(doc, "Subtype", object, &subtype));
    ERR_TRY(PdfObject_getName(doc, subtype, &kind));
    if (std::strcmp(kind, "Form") == 0)
        return PdfForm_run(doc, interp, nullptr, object);
    if (std::strcmp(kind, "Image") == 0)
        return PdfXObject_drawImage(doc, interp, object);
    // PS and other subtypes are ignored.
    return Err_none;
}
