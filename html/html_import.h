// HTML and MHTML importers: their registration with the engine's importer
// registry (MHTML is built later; plain text is text_import.h).
#pragma once

#include "platform/context.h"
#include "platform/error.h"

struct Importer;
struct HtmlScriptHost;

// Fills the HTML importer record: MIME score ("text/html" 100), sniff
// ("<html", "<head", "<body" or "<!doctype" in the first 1024 bytes: 90),
// load, release. Installs the engine's double-byte character-set tables.
// 1 when memory fails.
[[nodiscard]] ErrorNumber HtmlImport_register(EngineContext* ctx, Importer* record, void* reserved);
[[nodiscard]] ErrorNumber MhtmlImport_register(EngineContext* ctx, Importer* record, void* reserved);

// Installs the script host an HTML importer's loads use (null removes it).
// The script modules call it once they exist; the record must outlive the
// importer. 8 for a record that is not the HTML importer's.
[[nodiscard]] ErrorNumber HtmlImport_setScriptHost(Importer* record, const HtmlScriptHost* host);
