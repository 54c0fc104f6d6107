// The plain-text importer: "text/plain" and text-looking streams shown as one
// preformatted monospace page (a group of text nodes under a rule of its own).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"
#include "runtime/charset.h"

struct Importer;
struct Umo_Document;
struct Umo_Node;
struct VfsHandle;

// Page margins of a text document, 16.16 inches; a negative value takes the
// default (1 inch vertically, 1.25 inches horizontally).
struct TextMargins {
    std::int32_t horizontal;
    std::int32_t vertical;
};

// Fills the importer record: MIME score ("text/plain" 100), sniff, load,
// release. Always 0.
[[nodiscard]] ErrorNumber TextImport_register(EngineContext* ctx, Importer* record, void* reserved);

// The importer's slots: 100 for "text/plain" (any case), else 0; the sniff
// of the stream's first window (at most 1024 bytes, given back unconsumed);
// a release that has nothing to do.
[[nodiscard]] ErrorNumber TextImport_mimeScore(EngineContext* ctx, Importer* importer, const char16_t* mimeType,
                                               std::int32_t* score);
[[nodiscard]] ErrorNumber TextImport_sniff(EngineContext* ctx, Importer* importer, VfsHandle* stream,
                                           std::int32_t* score, std::uint32_t* kind);
void TextImport_release(EngineContext* ctx, Importer* importer);

// The sniff verdict of the first bytes of a stream (at most 1024): score 50
// and kind 21 for a byte-order mark or bytes that are all Latin-1 text, else
// 0 and 0. A pure function of the bytes.
void TextImport_sniffBytes(const std::uint8_t* bytes, std::size_t length, std::int32_t* score, std::uint32_t* kind);

// Adds the document's text style sheet: one rule for style id 1 (page size,
// tab width, monospace 8 pt, margins, white background, preformatted, 120 %
// line spacing). margins may be null. 1 when memory fails.
[[nodiscard]] ErrorNumber TextImport_addStyle(EngineContext* ctx, Umo_Document* document, const TextMargins* margins);

// Appends the page margins to rule: top, left, bottom, right; a missing or
// negative margin takes 1 inch vertically and 1.25 inches horizontally. 1
// when memory fails.
struct Umo_Rule;
[[nodiscard]] ErrorNumber TextImport_addMargins(Umo_Rule* rule, const TextMargins* margins);

// The decoder to UTF-16 for a text starting with bytes: the detector's
// verdict when "EnableAutoDetect" is on, else "DefaultCharacterSet"
// (windows-1252 when unset or unknown). Never null.
CharsetConverter TextImport_chooseConverter(EngineContext* ctx, const std::uint8_t* bytes, std::size_t length);

// Reads the whole stream into a new group (style id 1) appended to target:
// one text node per 4096-byte window, a space that starts a line kept as a
// no-break space. The stream stays open. 1 when memory fails (what was built
// stays), read and converter errors.
[[nodiscard]] ErrorNumber TextImport_read(EngineContext* ctx, VfsHandle* stream, Umo_Document* document,
                                          Umo_Node* target, const TextMargins* margins);

// The load slot: flags 2, the read, flags 1; closes the stream in any case.
[[nodiscard]] ErrorNumber TextImport_load(EngineContext* ctx, Importer* importer, void* loadData, VfsHandle* stream,
                                          Umo_Document* document, Umo_Node* node);
