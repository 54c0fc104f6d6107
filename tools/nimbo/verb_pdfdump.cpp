// nimbo pdfdump FILE [OBJ] [--stream] [--all]: opens a PDF file as the
// importer does and prints its structure (header, the cross-reference
// tables with their trailers newest first, encryption, page count), one
// object, the decoded data of a stream object, or every object.
#include <cstdio>
#include <cstring>
#include <string>

#include "net/url.h"
#include "net/vfs.h"
#include "pdf/pdf_crypt.h"
#include "pdf/pdf_doc.h"
#include "pdf/pdf_lexer.h"
#include "pdf/pdf_object.h"
#include "pdf/pdf_print.h"
#include "pdf/pdf_stream.h"
#include "platform/context.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "runtime/charset.h"
#include "runtime/stream.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {

// Opens a PDF file and prints its structure, one object, a stream's decoded data or all objects in
// use. Verb_pdfdump checks the arguments, starts an InputEngine and opens the document. During the
// open, showTrailer prints each trailer as it is met; showSummary follows once the open has
// succeeded. showObject and writeStream then work on cross-reference entries found by walking
// doc->sections, newest first. With --stream, the trailers and the summary are left out, so
// standard output carries nothing but the data.
constexpr const char* k_verb = "pdfdump";

// The platform and stream layer the verb's input needs; undone with it.
struct InputEngine {
    EngineContext ctx{};
    // Set only when both layers are up, so the destructor does not shut down what a failed start
    // has already undone.
    bool started = false;
    ErrorNumber start()
    {
        ErrorNumber err = Pal_init(&ctx);
        // The destructor does nothing after a failed start, so the platform layer must be undone
        // here.
        if (err == 0 && (err = Vfs_init(&ctx)) != 0)
            Pal_final(&ctx);
        started = err == 0;
        return err;
    }
    // Runs on every return of the verb once the engine exists; the platform layer, started first,
    // goes last.
    ~InputEngine()
    {
        if (started) {
            Charset_final(&ctx);
            Vfs_final(&ctx);
            Pal_final(&ctx);
        }
    }
};

void printLine(const std::string& line)
{
    // Written by length, so a zero byte inside a PDF string does not cut the line short.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

// Each trailer as the open reads it, after the header's line.
void showTrailer(void* data, PdfDoc* doc, std::uint32_t offset, PdfObject* trailer)
{
    auto* headerShown = static_cast<bool*>(data);
    // The document's fields can first be read here, while the open is still running. The flag
    // lives in Verb_pdfdump and keeps the header to one line however many trailers follow.
    if (!*headerShown) {
        *headerShown = true;
        char version[32];
        // One decimal gives "1.4", where std::to_string would give "1.400000".
        std::snprintf(version, sizeof version, "%.1f", static_cast<double>(doc->version));
        printLine("header: PDF-" + std::string(version) + " at byte " + std::to_string(doc->headerOffset) +
                  ", startxref " + std::to_string(doc->startXref));
    }
    std::string line = "table at " + std::to_string(offset) + ": trailer ";
    PdfObject_print(trailer, &line);
    printLine(line);
}

// Prints what is known once the open is done: the subsections with their counts of used entries,
// the encryption and the number of pages.
void showSummary(PdfDoc* doc)
{
    for (PdfXrefSection* s = doc->sections; s != nullptr; s = s->next) {
        std::uint32_t used = 0;
        for (std::uint32_t i = 0; i < s->count; ++i)
            used += (s->entries[i].flags & PdfXref_inUse) != 0 ? 1 : 0;
        // The last number is worked out in 64 bits, because a damaged table can pass the 32-bit
        // range: first 4294967290 with count 10 ends at 4294967299, not at 3.
        printLine("subsection: objects " + std::to_string(s->first) + " to " +
                  std::to_string(std::uint64_t{s->first} + s->count - 1) + ", " + std::to_string(used) + " of " +
                  std::to_string(s->count) + " in use");
    }
    if (doc->crypt == nullptr) {
        printLine("encryption: none");
    } else {
        printLine("encryption: standard security handler, RC4, revision " + std::to_string(doc->crypt->revision) +
                  ", " + std::to_string(doc->crypt->keyBits) + "-bit key, opened with the empty password");
    }
    std::int32_t pages = 0;
    // A document whose page tree cannot be read still gets its other lines. The error is printed
    // in place of the number and does not change the exit status.
    ErrorNumber e = PdfDoc_pageCount(doc, &pages);
    if (e == 0)
        printLine("pages: " + std::to_string(pages));
    else
        printLine("pages: unknown: error " + NimboError_text(e));
}

// The object's value printed as "N G obj VALUE endobj"; a stream also with
// its data's length and offset. 0 or the resolution's error.
ErrorNumber showObject(PdfDoc* doc, PdfXrefEntry* entry, PdfObject** resolved)
{
    // A reference built on the stack lets PdfObject_resolve start from an entry as it would from a
    // reference in the file. value points at it until the resolution puts the real object there.
    PdfObject ref{PdfKind_indirect, PdfValue{}, nullptr};
    ref.value.entry = entry;
    PdfObject* value = &ref;
    *resolved = nullptr;
    ERR_TRY(PdfObject_resolve(doc, &value));
    *resolved = value;
    std::string line = std::to_string(entry->number) + " " + std::to_string(entry->generation) + " obj ";
    PdfObject_print(value, &line);
    // The resolved value can be null, so it is tested before its kind is read.
    if (value != nullptr && value->kind == PdfKind_stream)
        line += " (data at byte " + std::to_string(value->value.stream->offset) + ")";
    line += " endobj";
    printLine(line);
    return 0;
}

// The decoded data of a stream object to standard output, as it is read.
int writeStream(PdfDoc* doc, PdfObject* stream, const char* what)
{
    if (stream == nullptr || stream->kind != PdfKind_stream)
        return NimboError_report(k_verb, what, Err_pdfBadStreamKind);
    PdfObject* lengthObject = nullptr;
    std::int32_t length = 0;
    // PDF allows Length to be an indirect reference, so the number is fetched through the
    // document.
    ErrorNumber e = PdfDict_get(doc, "Length", stream, &lengthObject);
    if (e == 0)
        e = PdfObject_getInt(doc, lengthObject, &length);
    PdfStreamInfo info{};
    PdfStreamChain* chain = nullptr;
    // A negative length is passed as 0; cast as it stands, -1 would become 4294967295.
    if (e == 0)
        e = PdfStream_openFiltered(doc, doc->lexer, stream, length > 0 ? static_cast<std::uint32_t>(length) : 0,
                                   &info, &chain);
    // The offset is known only once the filters are open, and the lookups before may have moved
    // the lexer, so the seek has to come last.
    if (e == 0)
        e = PdfLexer_seek(doc->lexer, info.offset);
    while (e == 0) {
        // Zero or less means either the end or a failure, and the stream's stored error tells
        // which: 0 is the plain end.
        std::ptrdiff_t n = Stream_refill(info.stream, 0);
        if (n <= 0) {
            e = Stream_takeError(info.stream);
            break;
        }
        if (std::fwrite(info.stream->cursor, 1, static_cast<std::size_t>(n), stdout) != static_cast<std::size_t>(n))
            e = Err_fileWrite;
        // Marks the whole window as used, so the next refill brings new data.
        info.stream->cursor = info.stream->end;
    }
    PdfStream_closeChain(chain);
    // The run-length filter's end mark is a normal end of the data and not a failure.
    if (e == Err_filterRunLengthEnd)
        e = 0;
    if (e != 0)
        return NimboError_report(k_verb, what, e);
    // Output is buffered, so a full disk may show only at the flush.
    return std::fflush(stdout) == 0 ? 0 : NimboError_report(k_verb, "writing standard output", Err_fileWrite);
}

}  // namespace

int Verb_pdfdump(int argc, char** argv)
{
    const char* file = nullptr;
    const char* objectArg = nullptr;
    bool stream = false;
    bool all = false;
    // Only arguments that begin with two dashes count as options, so "-x" is taken as a file name.
    // The first plain argument is the file and the second the object number.
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--stream") == 0)
            stream = true;
        else if (std::strcmp(argv[i], "--all") == 0)
            all = true;
        else if (argv[i][0] == '-' && argv[i][1] == '-')
            return NimboArg_bad(k_verb, "unknown option '%s'", argv[i]);
        else if (file == nullptr)
            file = argv[i];
        else if (objectArg == nullptr)
            objectArg = argv[i];
        else
            return NimboArg_bad(k_verb, "unexpected argument '%s'", argv[i]);
    }
    if (file == nullptr)
        return NimboArg_bad(k_verb, "takes a PDF file (a path or URL)");
    long long number = -1;
    // The range is that of an unsigned 32-bit number, so the cast further down loses nothing.
    if (objectArg != nullptr && !NimboArg_integer(k_verb, "OBJ", objectArg, 0, 0xFFFFFFFFLL, &number))
        return 2;
    if (stream && objectArg == nullptr)
        return NimboArg_bad(k_verb, "--stream takes an object number (OBJ)");
    if (all && objectArg != nullptr)
        return NimboArg_bad(k_verb, "--all prints every object: give no OBJ");

    // Declared before the document is opened, so it outlives it: PdfDoc_free runs while the stream
    // layer is still up.
    InputEngine engine;
    if (ErrorNumber e = engine.start(); e != 0)
        return NimboError_report(k_verb, "starting the stream layer", e);
    Url* url = nullptr;
    ErrorNumber e = NimboArg_toUrl(file, &url);
    VfsHandle* handle = nullptr;
    if (e == 0)
        e = Vfs_open(url, VfsOpen_read, &handle, nullptr, &engine.ctx);
    Url_destroy(url);
    if (e != 0)
        return NimboInput_reportOpen(k_verb, file, e);

    // The structure is printed as it is read, unless only data is wanted.
    bool headerShown = false;
    const PdfOpenObserver observer{showTrailer, &headerShown};
    PdfDoc* doc = nullptr;
    e = PdfDoc_open(&doc, &engine.ctx, handle, nullptr, nullptr, stream ? nullptr : &observer);
    // After a failed open the handle is still this function's to close; after a good one only
    // PdfDoc_free is called.
    if (e != 0) {
        (void)Vfs_close(handle);
        return NimboError_report(k_verb, (std::string("opening ") + file).c_str(), e);
    }
    if (!stream)
        showSummary(doc);

    int status = 0;
    if (objectArg != nullptr) {
        auto wanted = static_cast<std::uint32_t>(number);
        PdfXrefEntry* entry = nullptr;
        for (PdfXrefSection* s = doc->sections; s != nullptr && entry == nullptr; s = s->next) {
            // One unsigned comparison checks both ends. With first 10 and count 5, object 12 gives
            // 2 and matches, while object 7 wraps round to 4294967293 and does not.
            if (wanted - s->first < s->count)
                entry = &s->entries[wanted - s->first];  // the newest entry of the number
        }
        std::string what = std::string("object ") + objectArg;
        // The search stops at the newest entry even if that one is free, so a deleted object is
        // not found, although an older table may still list it.
        if (entry == nullptr || (entry->flags & PdfXref_inUse) == 0) {
            status = NimboError_report(k_verb, what.c_str(), Err_notFound);
        } else if (stream) {
            PdfObject ref{PdfKind_indirect, PdfValue{}, nullptr};
            ref.value.entry = entry;
            PdfObject* value = &ref;
            // Resolved here and not through showObject, which would print the object's text into
            // the data.
            e = PdfObject_resolve(doc, &value);
            status = e != 0 ? NimboError_report(k_verb, what.c_str(), e) : writeStream(doc, value, what.c_str());
        } else {
            PdfObject* value = nullptr;
            e = showObject(doc, entry, &value);
            if (e != 0)
                status = NimboError_report(k_verb, what.c_str(), e);
        }
    } else if (all) {
        // Every object in use, newest entries first; an object that fails
        // is reported and the walk goes on.
        std::uint32_t shown = 0;
        std::uint32_t failed = 0;
        for (PdfXrefSection* s = doc->sections; s != nullptr; s = s->next) {
            for (std::uint32_t i = 0; i < s->count; ++i) {
                PdfXrefEntry* entry = &s->entries[i];
                // An updated file can list one number in several sections. Only the entry that a
                // lookup by number and generation returns is shown, so replaced versions are
                // skipped.
                if ((entry->flags & PdfXref_inUse) == 0 || PdfDoc_findEntry(doc, entry->number, entry->generation) != entry)
                    continue;
                PdfObject* value = nullptr;
                e = showObject(doc, entry, &value);
                // The failure is printed in its place in the list and counted, but the exit status
                // stays as it was.
                if (e != 0) {
                    ++failed;
                    std::fprintf(stdout, "%u %u obj: error %s\n", entry->number, entry->generation,
                                 NimboError_text(e).c_str());
                } else {
                    ++shown;
                }
            }
            // Done between sections, when no resolved value is held any more, so the cache does
            // not keep growing over a large file.
            PdfDoc_trimCache(doc, nullptr, 0);
        }
        printLine("objects: " + std::to_string(shown) + " read, " + std::to_string(failed) + " failed");
    }
    PdfDoc_free(doc, nullptr);
    // A failed flush sets the status only when nothing went wrong before, so an earlier error
    // keeps its code.
    if (std::fflush(stdout) != 0 && status == 0)
        status = NimboError_report(k_verb, "writing standard output", Err_fileWrite);
    return status;
}
