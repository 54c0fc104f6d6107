// The three hash tables of a PdfDoc: the name table that interns every PDF
// name for the life of the document, and the graphic-item and image caches
// that share identical items and images within one page.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

struct ImageHandle;
struct PdfDoc;
struct PdfLexer;
struct PdfObject;
struct Umo_Document;
struct Umo_Node;

// ---- Name table ----

constexpr std::uint32_t PdfNames_chains = 1024;

struct PdfNameRecord {
    PdfNameRecord* next;
    // the name's bytes and a zero byte follow
};

struct PdfNames {
    PdfNameRecord* chains[PdfNames_chains];
};

// An empty table, null when memory runs out.
PdfNames* PdfNames_create();
// Frees every record and the table; null ignored.
void PdfNames_free(PdfNames* table);
// The shared text equal to the first length bytes of text, up to a zero
// byte; null when memory runs out. A name found down its chain moves to
// the front.
const char* PdfNames_intern(PdfNames* table, const char* text, std::size_t length);
const char* PdfNames_internText(PdfNames* table, const char* text);
// The chain index of a text (hash of its bytes up to the zero byte).
std::uint32_t PdfNames_chainOf(const char* text, std::size_t length);

// ---- Graphic-item cache ----

struct PdfItemEntry {
    Umo_Node* item;            // a graphic-item node, with a reference
    std::uint8_t digest[16];   // MD5 of the item's words
};

struct PdfItemCache {
    std::uint32_t count;
    std::uint32_t capacity;    // a power of two, 256 at first
    PdfItemEntry** slots;
};

// Computes the digest of the words into digest and returns the cached
// graphic item equal to them, or null (also without a table).
Umo_Node* PdfItemCache_find(PdfDoc* doc, const std::uint32_t* words, std::uint32_t count, std::uint8_t digest[16]);
// Enters item (the cache takes its reference) under the digest the find
// computed; when memory runs out the item's count is lowered and its
// reference released, and 1 returned.
[[nodiscard]] ErrorNumber PdfItemCache_add(PdfDoc* doc, Umo_Document* document, Umo_Node* item,
                                           const std::uint8_t digest[16]);
// Releases every entry's item and frees the table; null ignored.
void PdfItemCache_free(PdfItemCache* table, Umo_Document* document);

// ---- Image cache ----

struct PdfImageEntry {
    ImageHandle* handle;
    std::int32_t width;
    std::int32_t height;
    std::uint32_t tag;
    std::uint32_t extra;
    std::uint32_t firstKey;
    std::uint32_t secondKey;
};

struct PdfImageCache {
    std::uint32_t count;
    std::uint32_t capacity;
    PdfImageEntry** slots;
};

// On a hit: a new handle on the cached image (Image_cloneHandle), its size,
// and *tag replaced by the entry's extra word. On a miss *handle is null.
// 0 or the clone's error.
[[nodiscard]] ErrorNumber PdfImageCache_find(PdfDoc* doc, std::uint32_t* tag, std::uint32_t firstKey,
                                             std::uint32_t secondKey, ImageHandle** handle, std::int32_t* width,
                                             std::int32_t* height);
// Enters handle, which the cache takes (released when memory runs out: 1).
[[nodiscard]] ErrorNumber PdfImageCache_add(PdfDoc* doc, ImageHandle* handle, std::int32_t width, std::int32_t height,
                                            std::uint32_t tag, std::uint32_t extra, std::uint32_t firstKey,
                                            std::uint32_t secondKey);
// Opens the image of an image XObject or inline image and enters it; the
// caller receives a clone of the handle the cache keeps. An image XObject
// (content null) is entered under tag with extra = tag; an inline image
// (read from content) only when the content's position after its data
// still lies in the stream firstKey and secondKey name, with extra = that
// position, else its handle is returned uncached. PdfImage_open's errors.
[[nodiscard]] ErrorNumber PdfImageCache_open(PdfDoc* doc, PdfObject* image, PdfLexer* content, std::uint32_t fill,
                                             ImageHandle** handle, std::int32_t* width, std::int32_t* height,
                                             std::uint32_t tag, std::uint32_t firstKey, std::uint32_t secondKey);
// Releases every cached handle and frees the table; null ignored.
void PdfImageCache_free(PdfImageCache* table);
