// Opening a PDF file: the header, the end scan for startxref, the classic
// cross-reference tables and the trailer chain (bounded against loops and
// sizes the file cannot hold), the security handler and the catalogue; the
// caches trimmed after every page; the page conversion driver of a load.
#include "pdf/pdf_doc.h"

#include <cstring>

#include "engine/document/doc_props.h"
#include "engine/document/load_job.h"
#include "engine/document/node.h"
#include "fonts/font_engine.h"
#include "net/vfs.h"
#include "net/vfs_stream.h"
#include "pdf/pdf_crypt.h"
#include "pdf/pdf_image.h"
#include "pdf/pdf_lexer.h"
#include "pdf/pdf_page.h"
#include "pdf/pdf_tables.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "runtime/format.h"
#include "runtime/name_dict.h"
#include "runtime/stream.h"

namespace {

// The header and the end marker are looked for within this many bytes.
constexpr std::uint32_t k_scanBytes = 1032;

// Takes the space, the codes 9 to 13 and 0xA0. A negative value, as PdfLexer_getChar gives at the
// end of the data, is not whitespace, so loops that skip whitespace stop there.
bool isWhitespace(int c)
{
    return c == ' ' || (c >= 9 && c <= 13) || c == 0xA0;
}

// Reads up to n bytes from the source's absolute position into buffer.
ErrorNumber readAt(PdfLexer* lexer, std::uint32_t position, std::uint8_t* buffer, std::size_t n, std::size_t* got)
{
    *got = 0;
    ERR_TRY(PdfLexer_seekAbsolute(lexer, position));
    std::size_t left = n;
    ErrorNumber e = PdfLexer_readRaw(lexer, &left, buffer);
    *got = n - left;
    // The number of bytes got is set even when the read fails, and may be less than n.
    return e;
}

// The header: the first '%' within 1032 bytes followed by "PDF-" or by
// "!PS-Adobe-", anything, and "PDF-". The lexer ends after the pattern.
ErrorNumber readHeader(PdfDoc* doc)
{
    // The 64 extra bytes let a '%' near the end of the scanned range still be compared with what
    // follows it.
    std::uint8_t head[k_scanBytes + 64];
    std::size_t n = 0;
    ERR_TRY(readAt(doc->lexer, 0, head, sizeof head, &n));
    for (std::size_t at = 0; at < n && at < k_scanBytes; ++at) {
        if (head[at] != '%')
            continue;
        std::size_t end = 0;
        if (n - at >= 5 && std::memcmp(head + at + 1, "PDF-", 4) == 0) {
            end = at + 5;
        } else if (n - at >= 11 && std::memcmp(head + at + 1, "!PS-Adobe-", 10) == 0) {
            // The search for "PDF-" stays on the line of the PostScript marker, and its bounds
            // keep all four compared bytes inside what was read.
            for (std::size_t i = at + 11; i + 4 <= n && head[i] != '\n' && head[i] != '\r'; ++i) {
                if (std::memcmp(head + i, "PDF-", 4) == 0) {
                    end = i + 4;
                    break;
                }
            }
        }
        if (end == 0)
            continue;
        // The position of the '%', not of "PDF-", is kept; openStructure makes it the base from
        // which the file's offsets count. Junk of 10 bytes before the header gives 10.
        doc->headerOffset = static_cast<std::uint32_t>(at);
        ERR_TRY(PdfLexer_seekAbsolute(doc->lexer, static_cast<std::uint32_t>(end)));
        PdfObject version{};
        int more = 0;
        ErrorNumber e = PdfLexer_next(doc, doc->lexer, &version, &more);
        // The version must be written as a real number, such as 1.4. A bare integer or another
        // token makes the file malformed, and its contents are freed first.
        if (e != Err_none || version.kind != PdfKind_real) {
            PdfObject_freeContents(&version, 0);
            return e == Err_none || e == Err_pdfNotKeyword ? ErrorNumber{Err_pdfMalformed} : e;
        }
        doc->version = version.value.real;
        return Err_none;
    }
    return Err_pdfNoHeader;
}

// The end scan: backwards over %%EOF, whitespace, the offset's digits,
// whitespace and startxref within the last 1032 bytes; then startxref and
// its offset read forwards.
ErrorNumber readStartXref(PdfDoc* doc)
{
    std::uint64_t size = Stream_size(doc->source);
    // Positions are held in 32 bits, so a larger source is refused before its size is narrowed.
    if (size == 0 || size > 0xFFFFFFFFu)
        return Err_pdfNoEndMarker;
    // A file of 5000 bytes is read from 3968 on; a file shorter than the scan range is read whole.
    std::uint32_t n = size < k_scanBytes ? static_cast<std::uint32_t>(size) : k_scanBytes;
    std::uint32_t start = static_cast<std::uint32_t>(size) - n;
    std::uint8_t tail[k_scanBytes];
    std::size_t got = 0;
    ERR_TRY(readAt(doc->lexer, start, tail, n, &got));
    static constexpr char k_eof[] = "%%EOF";
    static constexpr char k_startxref[] = "startxref";
    std::int64_t i = static_cast<std::int64_t>(got) - 1;
    int k = 4;
    // Matches the marker from its last letter back. In "%%EOFF" the last F matches, the F before
    // it fails against O, and the match starts again at that second F without moving, which then
    // succeeds.
    while (i >= 0 && k >= 0) {
        if (tail[i] == k_eof[k]) {
            --k;
            --i;
        } else if (k != 4) {
            k = 4;  // a mismatch restarts the match at this byte
        } else {
            --i;
        }
    }
    if (k >= 0)
        return Err_pdfNoEndMarker;
    while (i >= 0 && isWhitespace(tail[i]))
        --i;
    // Remembers where the digits would end; if the loop does not move from here, there is no
    // offset and the end marker is not accepted.
    std::int64_t digits = i;
    while (i >= 0 && tail[i] >= '0' && tail[i] <= '9')
        --i;
    if (i == digits)
        return Err_pdfNoEndMarker;
    while (i >= 0 && isWhitespace(tail[i]))
        --i;
    for (k = 8; k >= 0; --k, --i) {
        if (i < 0 || tail[i] != k_startxref[k])
            return Err_pdfNoEndMarker;
    }
    // The loop stopped one byte before the "s", hence the added 1. With the tail starting at 3968
    // and the "s" at index 900, the seek goes to 4868.
    ERR_TRY(PdfLexer_seekAbsolute(doc->lexer, start + static_cast<std::uint32_t>(i + 1)));
    ERR_TRY(PdfLexer_match(doc->lexer, "startxref"));
    ERR_TRY(PdfLexer_readInt(doc->lexer, &doc->startXref));
    return Err_none;
}

// After a failed match of xref at offset: 7264 when a cross-reference
// stream (an indirect object) stands there, else the match's error.
ErrorNumber explainMissingXref(PdfDoc* doc, std::uint32_t offset, ErrorNumber matchError)
{
    // If even this seek fails, the caller still gets the error of the failed match, which tells
    // more about the cause.
    if (PdfLexer_seek(doc->lexer, offset) != Err_none)
        return matchError;
    PdfObject number{};
    PdfObject generation{};
    int more = 0;
    // The generation is read only after a whole number was found. Both objects start zeroed, so
    // they can be freed below whichever of them was read.
    bool header = PdfLexer_next(doc, doc->lexer, &number, &more) == Err_none && number.kind == PdfKind_int &&
                  PdfLexer_next(doc, doc->lexer, &generation, &more) == Err_none && generation.kind == PdfKind_int;
    // Whatever stands there instead (an array, a string) is freed.
    PdfObject_freeContents(&number, 0);
    PdfObject_freeContents(&generation, 0);
    // Two whole numbers and "obj", as in "12 0 obj", mark an indirect object.
    if (!header || !PdfLexer_noPending(doc->lexer) || PdfLexer_match(doc->lexer, "obj") != Err_none)
        return matchError;
    return Err_pdfXrefStream;
}

// One cross-reference table at offset and its trailer, which becomes
// *trailer.
ErrorNumber readTable(PdfDoc* doc, std::uint32_t offset, PdfObject** trailer)
{
    *trailer = nullptr;
    ERR_TRY(PdfLexer_seek(doc->lexer, offset));
    ErrorNumber e = PdfLexer_match(doc->lexer, "xref");
    if (e != Err_none)
        return explainMissingXref(doc, offset, e);
    int more = 1;
    // Subsections follow one another without a count; the loop ends when PdfDoc_readXrefSubsection
    // finds no further header or the data runs out. The keyword trailer must come next.
    while (more != 0)
        ERR_TRY(PdfDoc_readXrefSubsection(doc, &more));
    ERR_TRY(PdfLexer_match(doc->lexer, "trailer"));
    ERR_TRY(PdfObject_read(doc, doc->lexer, trailer));
    if (*trailer == nullptr)
        return Err_pdfMalformed;
    // The observer sees the trailer before the caller owns it; PdfDoc_readXref releases older
    // trailers as it goes on.
    if (doc->observer != nullptr && doc->observer->trailer != nullptr)
        doc->observer->trailer(doc->observer->data, doc, offset, *trailer);
    return Err_none;
}

// Releases the resolved objects with their tables and points the tail back at the head, so the
// list is empty but can be appended to again.
void freeSections(PdfDoc* doc)
{
    while (PdfXrefSection* s = doc->sections) {
        doc->sections = s->next;
        for (std::uint32_t i = 0; i < s->count; ++i)
            PdfObject_release(doc, s->entries[i].resolved);
        Heap_free(s->entries);
        Heap_free(s);
    }
    doc->sectionTail = &doc->sections;
}

// Everything an open made; the handle stays open.
void freeOpened(PdfDoc* doc)
{
    // Also runs for an open that failed halfway: the record was zeroed when allocated, so fields
    // not yet reached are null or zero.
    PdfItemCache_free(doc->itemCache, doc->document);
    PdfImageCache_free(doc->imageCache);
    PdfImage_freeInlineCache(doc);
    // The fonts go after the caches that drew with them; an instance still
    // open elsewhere keeps its font until it closes.
    for (std::uint32_t i = 0; i < doc->fonts.count; ++i)
        FontEngine_releaseFont(doc->ctx, doc->fonts.items[i]);
    Heap_free(doc->fonts.items);
    PdfCrypt_free(doc);
    PdfObject_release(doc, doc->trailer);
    doc->trailer = nullptr;
    freeSections(doc);
    PdfObject_emptyPool(doc);
    // The lexer goes before the source it was created on.
    PdfLexer_free(doc->lexer);
    Stream_close(doc->source);
    PdfNames_free(doc->names);
    Heap_free(doc);
}

// The order of steps matters. The header gives the base for offsets, startxref the newest table,
// and its trailer the older tables; the catalogue is looked up only when the tables are complete.
ErrorNumber openStructure(PdfDoc* doc)
{
    ERR_TRY(readHeader(doc));
    ERR_TRY(readStartXref(doc));
    // readStartXref works with absolute positions; from here on positions count from the header.
    PdfLexer_setBase(doc->lexer, doc->headerOffset);
    ERR_TRY(readTable(doc, doc->startXref, &doc->trailer));
    PdfObject* prev = nullptr;
    ERR_TRY(PdfDict_get(doc, "Prev", doc->trailer, &prev));
    if (prev != nullptr)
        ERR_TRY(PdfDoc_readXref(doc, prev));
    PdfObject* encrypt = nullptr;
    ERR_TRY(PdfDict_get(doc, "Encrypt", doc->trailer, &encrypt));
    // The handler must be ready before the catalogue and the objects below it are read, because
    // strings are decrypted as they are read.
    if (encrypt != nullptr)
        ERR_TRY(PdfCrypt_setup(doc, encrypt));
    PdfObject* root = nullptr;
    ERR_TRY(PdfDict_get(doc, "Root", doc->trailer, &root));
    if (root != nullptr) {
        // doc->catalogue is a plain pointer kept for the life of the document, so PdfDoc_trimCache
        // must not free the object behind it; it spares entries flagged PdfXref_keep. Without a
        // Root the open still succeeds, and PdfDoc_pageCount reports the missing catalogue.
        PdfObject_markKept(root);
        doc->catalogue = root;
        PdfObject* type = nullptr;
        const char* name = nullptr;
        ERR_TRY(PdfDict_get(doc, "Type", root, &type));
        ERR_TRY(PdfObject_getName(doc, type, &name));
        if (std::strcmp(name, "Catalog") != 0)
            return Err_pdfNotCatalog;
    }
    return Err_none;
}

}  // namespace

// ---- Open and free --------------------------------------------------------------

ErrorNumber PdfDoc_open(PdfDoc** out, EngineContext* ctx, VfsHandle* handle, Umo_Document* document,
                        Umo_Node* parent, const PdfOpenObserver* observer)
{
    *out = nullptr;
    if (document != nullptr) {
        const Url* url = nullptr;
        // A handle without a final URL is no error; the document then keeps the URL it had.
        if (Vfs_getFinalUrl(handle, &url) == Err_none && url != nullptr)
            ERR_TRY(Umo_Document_setUrl(document, url));
    }
    auto* doc = static_cast<PdfDoc*>(Heap_calloc(1, sizeof(PdfDoc)));
    if (doc == nullptr)
        return Err_outOfMemory;
    // The tail points at the list head, so the first section is appended like the later ones.
    doc->sectionTail = &doc->sections;
    doc->ctx = ctx;
    doc->document = document;
    doc->parent = parent;
    doc->handle = handle;
    doc->observer = observer;
    // Images are on without a context and on by default; only a configured 0 turns them off.
    doc->imagesEnabled = ctx == nullptr || PalConfig_getInt(ctx, ctx->config, u"Core", u"EnableImages", 1) != 0;
    doc->names = PdfNames_create();
    ErrorNumber e = doc->names == nullptr ? ErrorNumber{Err_outOfMemory} : Err_none;
    if (e == Err_none)
        e = Stream_openVfs(handle, &doc->source, 1, 0);
    if (e == Err_none)
        e = PdfLexer_create(&doc->lexer, doc->source);
    if (e == Err_none)
        e = openStructure(doc);
    if (e != Err_none) {
        // freeOpened does not close the handle, so after a failed open it still belongs to the
        // caller. Only PdfDoc_free closes it.
        doc->handle = nullptr;
        freeOpened(doc);
        return e;
    }
    *out = doc;
    return Err_none;
}

void PdfDoc_free(PdfDoc* doc, Umo_Document* document)
{
    if (doc == nullptr)
        return;
    // Trimming first frees the item cache with the document passed in and clears the cache fields,
    // so freeOpened finds them null.
    PdfDoc_trimCache(doc, document, 0);
    // Saved because freeOpened frees the record; the handle is closed after the source stream that
    // reads from it.
    VfsHandle* handle = doc->handle;
    freeOpened(doc);
    (void)Vfs_close(handle);
}

// ---- Cross-reference tables -----------------------------------------------------

ErrorNumber PdfDoc_readXrefSubsection(PdfDoc* doc, int* more)
{
    *more = 0;
    PdfLexer* lexer = doc->lexer;
    PdfObject first{};
    PdfObject count{};
    int going = 0;
    ErrorNumber e = PdfLexer_next(doc, lexer, &first, &going);
    if (e == Err_none && going != 0 && first.kind == PdfKind_int)
        e = PdfLexer_next(doc, lexer, &count, &going);
    // These two errors mean that something other than a number stands here, which ends the table
    // normally. Others, such as a read error, go to the caller.
    if (e != Err_none && e != Err_pdfNotKeyword && e != Err_pdfMalformed)
        return e;
    bool header = e == Err_none && going != 0 && first.kind == PdfKind_int && count.kind == PdfKind_int;
    if (!header) {
        PdfObject_freeContents(&first, 0);
        PdfObject_freeContents(&count, 0);
        return Err_none;  // the keyword trailer, say: no further subsection
    }
    if (count.value.integer < 1)
        return Err_none;
    auto firstNumber = static_cast<std::uint32_t>(first.value.integer);
    auto entries = static_cast<std::uint32_t>(count.value.integer);
    // An entry takes at least five bytes ("0 0 n" and a separator): a count
    // the rest of the file cannot hold is refused before it is allocated.
    std::uint64_t size = Stream_size(doc->source);
    // The lexer tells positions relative to the base, while the source's size is absolute.
    std::uint64_t at = std::uint64_t{lexer->base} + PdfLexer_tell(lexer);
    std::uint64_t rest = size > at ? size - at : 0;
    // With 100 bytes left, 21 entries are accepted and 22 refused. The sum of first number and
    // count is formed in 64 bits so that it cannot wrap.
    if (entries > rest / 5 + 1 || std::uint64_t{firstNumber} + entries > 0x100000000ULL)
        return Err_pdfXrefTooLarge;

    auto* section = static_cast<PdfXrefSection*>(Heap_calloc(1, sizeof(PdfXrefSection)));
    PdfXrefEntry* table = static_cast<PdfXrefEntry*>(Heap_calloc(entries, sizeof(PdfXrefEntry)));
    if (section == nullptr || table == nullptr) {
        Heap_free(section);
        Heap_free(table);
        return Err_outOfMemory;
    }
    section->first = firstNumber;
    section->count = entries;
    section->entries = table;
    // Numbers are set for the whole section in advance, so entries the file breaks off before are
    // still numbered: a header "5 3" gives 5, 6 and 7.
    for (std::uint32_t i = 0; i < entries; ++i)
        table[i].number = firstNumber + i;
    bool ended = false;
    e = Err_none;
    for (std::uint32_t i = 0; i < entries && e == Err_none && !ended; ++i) {
        PdfObject offset{};
        PdfObject generation{};
        e = PdfLexer_next(doc, lexer, &offset, &going);
        if (e == Err_none && going != 0)
            e = PdfLexer_next(doc, lexer, &generation, &going);
        if (e == Err_none && going == 0) {
            ended = true;  // the file ended: the rest of the entries stay free
            break;
        }
        if (e == Err_none && (offset.kind != PdfKind_int || generation.kind != PdfKind_int))
            e = Err_pdfMalformed;
        // Copied before the objects are freed. For a token of another kind the value means
        // nothing, but then the error set above leaves the loop first.
        const std::int32_t offsetValue = offset.value.integer;
        const std::int32_t generationValue = generation.value.integer;
        PdfObject_freeContents(&offset, 0);
        PdfObject_freeContents(&generation, 0);
        if (e != Err_none)
            break;
        // The type letter is read as a raw character, so the lexer must not be holding back
        // anything it has already read.
        if (!PdfLexer_noPending(lexer)) {
            e = Err_pdfXrefTooManyNumbers;
            break;
        }
        int type = PdfLexer_getChar(lexer);
        while (isWhitespace(type))
            type = PdfLexer_getChar(lexer);
        // The data ended before the type letter. Without a source error the section is kept, with
        // this entry and the rest marked free.
        if (type < 0) {
            e = lexer->source->error;
            ended = true;
            break;
        }
        if (type != 'n' && type != 'f') {
            e = Err_pdfXrefBadType;
            break;
        }
        table[i].flags = type == 'n' ? PdfXref_inUse : 0;
        table[i].generation = static_cast<std::uint16_t>(generationValue);
        table[i].offset = static_cast<std::uint32_t>(offsetValue);
    }
    // The section is not linked yet, so it is freed here and the document's list stays as it was.
    if (e != Err_none) {
        Heap_free(table);
        Heap_free(section);
        return e;
    }
    *doc->sectionTail = section;
    // Appending keeps the order of reading: sections of the newest table come first, those reached
    // through Prev after them.
    doc->sectionTail = &section->next;
    *more = ended ? 0 : 1;
    return Err_none;
}

ErrorNumber PdfDoc_readXref(PdfDoc* doc, PdfObject* offset)
{
    auto* visited = static_cast<std::uint32_t*>(Heap_alloc(PdfDoc_maxSections * sizeof(std::uint32_t)));
    if (visited == nullptr)
        return Err_outOfMemory;
    int count = 0;
    // The table at startxref was read by openStructure, so a Prev that leads back to it is caught
    // in the first round.
    visited[count++] = doc->startXref;
    PdfObject* older = nullptr;
    ErrorNumber e = Err_none;
    while (offset != nullptr) {
        std::int32_t at = 0;
        e = PdfObject_getInt(doc, offset, &at);
        if (e != Err_none)
            break;
        auto position = static_cast<std::uint32_t>(at);
        // A chain that comes back to a table already read would be followed
        // for ever.
        bool seen = count >= PdfDoc_maxSections;
        // A full list counts as seen, which bounds the chain at PdfDoc_maxSections tables and
        // keeps the writes to visited inside the array.
        for (int i = 0; i < count && !seen; ++i)
            seen = visited[i] == position;
        if (seen) {
            e = Err_pdfPrevLoop;
            break;
        }
        visited[count++] = position;
        PdfObject* trailer = nullptr;
        e = readTable(doc, position, &trailer);
        // offset may point into the older trailer, so that trailer is released only after its
        // number was read; offset is set anew below before its next use. The new trailer is taken
        // over even on an error, and the release after the loop frees it.
        PdfObject_release(doc, older);
        older = trailer;
        if (e != Err_none)
            break;
        e = PdfDict_get(doc, "Prev", older, &offset);
        if (e != Err_none)
            break;
    }
    PdfObject_release(doc, older);
    Heap_free(visited);
    return e;
}

// An object listed in several tables counts once for each, so the sum is an upper bound rather
// than the number of objects.
std::uint64_t PdfDoc_entryCount(const PdfDoc* doc)
{
    std::uint64_t n = 0;
    for (const PdfXrefSection* s = doc->sections; s != nullptr; s = s->next)
        n += s->count;
    return n;
}

// ---- Caches and errors ---------------------------------------------------------

void PdfDoc_trimCache(PdfDoc* doc, Umo_Document* document, int force)
{
    if (doc == nullptr)
        return;
    PdfImageCache_free(doc->imageCache);
    doc->imageCache = nullptr;
    PdfImage_freeInlineCache(doc);
    PdfItemCache_free(doc->itemCache, document);
    doc->itemCache = nullptr;
    // After the first trim the document has no trailer, so whatever needs one, such as ID, Encrypt
    // or Root, must be read during the open.
    PdfObject_release(doc, doc->trailer);
    doc->trailer = nullptr;
    PdfObject_emptyPool(doc);
    // Resolved objects are costly to read again, so they stay until their number passes the limit
    // or the caller forces the trim.
    if (force == 0 && doc->resolvedCount <= PdfDoc_resolvedLimit)
        return;
    for (PdfXrefSection* s = doc->sections; s != nullptr; s = s->next) {
        for (std::uint32_t i = 0; i < s->count; ++i) {
            PdfXrefEntry& entry = s->entries[i];
            if (entry.resolved == nullptr || (entry.flags & PdfXref_keep) != 0)
                continue;
            // Freed outright, not through PdfObject_release. The entry keeps its offset and a null
            // pointer, so it counts as not yet resolved.
            PdfObject_freeContents(entry.resolved, 0);
            Heap_free(entry.resolved);
            entry.resolved = nullptr;
            --doc->resolvedCount;
        }
    }
}

void PdfDoc_deferError(PdfDoc* doc, ErrorNumber error)
{
    // The first error wins; later ones are dropped until a conversion has reported it and cleared
    // the field.
    if (doc == nullptr || doc->deferredError != Err_none || error == Err_none)
        return;
    Format_fprintf(stderr, "Error deferred!\n");
    doc->deferredError = error;
}

// ---- Pages -----------------------------------------------------------------------

ErrorNumber PdfDoc_pageCount(PdfDoc* doc, std::int32_t* count)
{
    *count = 0;
    PdfObject* pages = nullptr;
    PdfObject* value = nullptr;
    if (doc->catalogue == nullptr)
        return Err_pdfNoDictionary;
    ERR_TRY(PdfDict_get(doc, "Pages", doc->catalogue, &pages));
    if (pages == nullptr)
        return Err_pdfNoDictionary;
    ERR_TRY(PdfDict_get(doc, "Count", pages, &value));
    return PdfObject_getInt(doc, value, count);
}

ErrorNumber PdfDoc_convertPages(PdfDoc* doc)
{
    NameDict* names = NameDict_create(nullptr);
    if (names == nullptr)
        return Err_outOfMemory;
    ErrorNumber e = Umo_Document_setNameDict(doc->document, names);
    // The document owns the dictionary once it is set; only a refused one is destroyed here.
    if (e != Err_none) {
        NameDict_destroy(names);
        return e;
    }
    std::int32_t count = 0;
    ERR_TRY(PdfDoc_pageCount(doc, &count));
    const bool onDemand = Umo_Document_isPagedOnDemand(doc->document);
    // Each page is an object of the file: a Count above the number of
    // entries names pages that cannot exist (and would only make empty
    // flows without end).
    const std::uint64_t possible = PdfDoc_entryCount(doc);
    e = Err_none;
    for (std::int32_t n = 1; n <= count && e == Err_none; ++n) {
        doc->pageNumber = n;
        // With a Count of 1000 and 40 entries, the loop stops with an error at page 41 at the
        // latest.
        if (static_cast<std::uint64_t>(n) > possible) {
            e = Err_pdfPageBeyondTree;
            break;
        }
        // On demand, only the first page is converted now; the others get placeholders, and
        // PdfDoc_convertKeptPage can convert a single page later.
        if (!onDemand || n == 1) {
            e = PdfPage_convert(doc, n);
            PdfLexer_trimBuffer(doc->lexer);
        } else {
            e = PdfPage_addPlaceholder(doc, n);
        }
        // Holds the last page that succeeded, so after an error it tells how far the conversion
        // came.
        if (e == Err_none)
            doc->pageCount = n;
    }
    Format_fprintf(stderr, "PDF Conversion complete\n");
    if (e != Err_none)
        return e;
    // A deferred error does not stop the pages; it becomes the result after the last one and is
    // cleared so that it is reported once. An error that ended the loop returns before this and
    // leaves it in place.
    e = doc->deferredError;
    doc->deferredError = Err_none;
    return e;
}

// Converts one page outside the loop of PdfDoc_convertPages, and leaves doc->pageCount alone.
ErrorNumber PdfDoc_convertKeptPage(PdfDoc* doc, std::int32_t page)
{
    doc->pageNumber = page;
    ErrorNumber e = PdfPage_convert(doc, page);
    PdfLexer_trimBuffer(doc->lexer);
    Format_fprintf(stderr, "PDF Conversion complete\n");
    if (e == Err_none) {
        e = doc->deferredError;
        doc->deferredError = Err_none;
    }
    // Runs after failures too. Running out of memory forces the trim, which then drops the
    // resolved objects not marked as kept, whatever their number.
    PdfDoc_trimCache(doc, doc->document, e == Err_outOfMemory ? 1 : 0);
    return e;
}
