// HTML and MHTML importers: their registration with the engine's importer
// registry (plain text is text_import.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct Importer;
struct HtmlScriptHost;

// Fills the HTML importer record: MIME score ("text/html" 100), sniff
// ("<html", "<head", "<body" or "<!doctype" in the first 1024 bytes: 90),
// load, release. Installs the engine's double-byte character-set tables.
// 1 when memory fails.
[[nodiscard]] ErrorNumber HtmlImport_register(EngineContext* ctx, Importer* record, void* reserved);
// Fills the MHTML importer record (mhtml_import.cpp): MIME score
// ("multipart/related" 100), sniff (in the first 256 bytes, without case:
// "content-type: multipart/related" 100, "multipart" 80, "mime" 40, "from:"
// within the first 5 bytes 25), and a load that opens the stream as a MIME
// archive and loads its root part (an HTML part first) into the document
// through that part's importer. The document keeps the archive's URL; the
// root part's URL, bound to the archive, becomes its base. 0.
[[nodiscard]] ErrorNumber MhtmlImport_register(EngineContext* ctx, Importer* record, void* reserved);
// The first occurrence of the NUL-terminated needle in length bytes, or null.
const std::uint8_t* Bytes_find(const std::uint8_t* bytes, std::size_t length, const char* needle);

// Installs the script host an HTML importer's loads use (null removes it).
// The script modules call it once they exist; the record must outlive the
// importer. 8 for a record that is not the HTML importer's.
[[nodiscard]] ErrorNumber HtmlImport_setScriptHost(Importer* record, const HtmlScriptHost* host);
