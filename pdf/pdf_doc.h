// The state of one opened PDF file (PdfDoc): the file's structure read at
// open (header, end scan, classic cross-reference tables and the trailer
// chain, security handler, catalogue), the caches trimmed after every page,
// the deferred error, and the page conversion driver of a load.
#pragma once

#include <cstdint>

#include "pdf/pdf_object.h"
#include "platform/context.h"
#include "platform/error.h"

struct Font;

struct PdfCrypt;
struct PdfImageCache;
struct PdfInlineImages;
struct PdfItemCache;
struct PdfNames;
struct PdfPageRecord;
struct Stream;
struct Umo_Document;
struct Umo_Node;
struct Umo_StyleSheet;
struct VfsHandle;

// One subsection of a cross-reference table.
struct PdfXrefSection {
    std::uint32_t first;
    std::uint32_t count;
    PdfXrefEntry* entries;
    PdfXrefSection* next;
};

// Told each trailer as the open reads it, newest first, with the offset of
// the cross-reference table it ends (for nimbo pdfdump).
struct PdfOpenObserver {
    void (*trailer)(void* data, PdfDoc* doc, std::uint32_t xrefOffset, PdfObject* trailer);
    void* data;
};

// Most spare object records the pool keeps.
constexpr int PdfDoc_poolLimit = 100;
// Resolved objects above which a trim drops those not kept.
constexpr int PdfDoc_resolvedLimit = 300;
// Most cross-reference tables a Prev chain may link.
constexpr int PdfDoc_maxSections = 4096;

struct PdfDoc {
    Stream* source;                 // random access over the handle
    PdfLexer* lexer;                // base at the header's '%'
    PdfCrypt* crypt;                // the standard security handler, or none
    PdfXrefSection* sections;       // newest first
    PdfXrefSection** sectionTail;
    std::int32_t resolvedCount;
    PdfObject* trailer;             // the newest trailer until the first trim
    float version;
    PdfObject* catalogue;           // Root, kept
    Umo_Document* document;
    Umo_Node* parent;               // page flows go under it (none: the root)
    Umo_StyleSheet* pageSheet;      // page-size rules, made by the first page
    PdfPageRecord* page;            // the page being converted
    EngineContext* ctx;
    std::int32_t poolCount;
    PdfObject* pool[PdfDoc_poolLimit];
    PdfImageCache* imageCache;
    PdfItemCache* itemCache;
    PdfInlineImages* inlineImages;  // small inline images by content
    bool imagesEnabled;             // "EnableImages" of "Core"
    ErrorNumber deferredError;
    std::int32_t pageHeight;        // 16.16 inches, of the page being converted
    std::int32_t pageNumber;        // 1-based, current
    VfsHandle* handle;
    PdfNames* names;
    std::uint32_t headerOffset;     // source position of the header's '%'
    std::uint32_t startXref;        // the offset after startxref
    std::int32_t pageCount;         // pages converted or placed at load
    const PdfOpenObserver* observer;
    // The fonts this document registered with the font engine, released
    // when the document is freed.
    struct {
        std::uint32_t count, capacity;
        Font** items;
    } fonts;
};

// Opens the file of handle into *out (cleared first): the document's URL
// (when document is given), the header, the end scan, the cross-reference
// tables and trailers, the security handler and the catalogue. On failure
// nothing stays allocated and the handle stays open. Errors: 7168, 7169,
// 7170, 7172, 7173, 7251, 7264 (a cross-reference stream), 7265, 7268,
// the security handler's 7253 and 7261, getters', the stream's; 1.
[[nodiscard]] ErrorNumber PdfDoc_open(PdfDoc** out, EngineContext* ctx, VfsHandle* handle, Umo_Document* document,
                                      Umo_Node* parent, const PdfOpenObserver* observer = nullptr);
// Trims, frees the handler, the sections with their objects, the source,
// the lexer, the names; closes the handle. Null ignored.
void PdfDoc_free(PdfDoc* doc, Umo_Document* document);
// Reads the older tables of the Prev chain from offset (an integer object).
[[nodiscard]] ErrorNumber PdfDoc_readXref(PdfDoc* doc, PdfObject* offset);
// Reads one subsection at the lexer's position and appends it; *more is 0
// when there was none left.
[[nodiscard]] ErrorNumber PdfDoc_readXrefSubsection(PdfDoc* doc, int* more);
// Empties the caches and the pool, releases the trailer, and (forced, or
// above 300 resolved objects) drops every resolved object not kept.
void PdfDoc_trimCache(PdfDoc* doc, Umo_Document* document, int force);
// Keeps error when none is kept yet; null doc ignored.
void PdfDoc_deferError(PdfDoc* doc, ErrorNumber error);
// The pages at load: the name dictionary, Root's Pages and Count, page 1
// (and, without pages on demand, every other page) converted, placeholders
// for the rest. The first error, else the deferred one (cleared).
[[nodiscard]] ErrorNumber PdfDoc_convertPages(PdfDoc* doc);
// Converts page (1-based) of a kept document later.
[[nodiscard]] ErrorNumber PdfDoc_convertKeptPage(PdfDoc* doc, std::int32_t page);
// Count of Root's Pages, as an integer (the getters' errors otherwise).
[[nodiscard]] ErrorNumber PdfDoc_pageCount(PdfDoc* doc, std::int32_t* count);
// Number of cross-reference entries in all sections.
std::uint64_t PdfDoc_entryCount(const PdfDoc* doc);
