// MIME archives: an open stream holding a MIME message (a web archive or a
// mail message) parsed into a part tree whose parts URLs can name. URLs bound
// to an archive open on the Mime scheme, which serves a part's decoded bytes
// as a memory stream; "cid:" URLs always go there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/url.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/pal_thread.h"

struct MimePart;
struct VfsHandle;
struct VfsScheme;

// An archive with more parts than this is refused (Err_mimeTooManyParts).
constexpr std::uint32_t MimeArchive_maxParts = 10000;

// One archive. Its first member is the UrlBinding that every bound URL holds
// a reference through.
struct MimeArchive {
    UrlBinding binding;          // addRef, release, schemeIndex 4
    std::uint32_t references;    // starts at 1; under lock
    PalLock lock;                // guards the count, the source and its position
    VfsHandle* source;           // owned; null once released
    int decodeAtOpen;            // the source seeks: bodies are decoded when a part opens
    MimePart* root;              // the part tree
    Url* sourceUrl;              // clone of the source's final URL, or null
    EngineContext* context;
};

// Takes over source in all cases (closed on failure) and parses it whole
// into a new archive (*archive, one reference). 0; Err_outOfMemory; the
// lock's error; a read error of the source; the parser's errors
// (Err_mimeNoBoundary, Err_mimeTooDeep, ...); Err_mimeTooManyParts; 46 when
// the thread was asked to stop. On failure *archive is null and nothing is
// left.
[[nodiscard]] ErrorNumber MimeArchive_open(EngineContext* ctx, VfsHandle* source, MimeArchive** archive);
void MimeArchive_addRef(MimeArchive* archive);
// The last release frees the tree, the URL, closes the source and frees the
// record. Null accepted.
void MimeArchive_release(MimeArchive* archive);

// The archive behind a binding, or null when the binding is not an archive.
MimeArchive* MimeArchive_fromBinding(UrlBinding* binding);

// The URL of the root part in *url (new, bound to the archive). preferredType
// (may be null) picks the first part of that type inside a multipart
// ("text/html" for web archives). Err_vfsNoRootPart when no part qualifies
// or its URL is not usable; Err_outOfMemory.
[[nodiscard]] ErrorNumber MimeArchive_rootUrl(MimeArchive* archive, Url** url, const char* preferredType,
                                              EngineContext* ctx);

// The URL text of a part (new UTF-16): its Content-Location, else
// "cid:" and its Content-ID without the angle brackets, else "cid:Nimbo"
// and its number; encoded words decoded. Err_outOfMemory, or a character-set
// error of the header text.
[[nodiscard]] ErrorNumber MimeArchive_partUrl(const MimePart* part, char16_t** text, EngineContext* ctx);
// The first part of the subtree (depth first, part included) whose URL equals
// url: over scheme and path for file URLs, over the whole URL otherwise.
// *found is null when none. Err_outOfMemory.
[[nodiscard]] ErrorNumber MimeArchive_findPart(MimePart* part, const Url* url, MimePart** found,
                                               EngineContext* ctx);
// The first part under part (children first, then each child's subtree)
// whose Content-Type begins with prefix (case counts); part itself is not
// tested. *found is null when none. Err_outOfMemory.
[[nodiscard]] ErrorNumber MimeArchive_findByType(MimePart* part, const char* prefix, MimePart** found);
// For a URL bound to an archive: 1 when the archive holds it, else the
// binding is removed and 0 returned; 0 for an unbound URL (and when memory
// fails, the binding then kept).
int MimeArchive_bindUrl(Url* url, EngineContext* ctx);

// The Mime scheme record, put into the engine's stream layer by
// MimeArchive_registerScheme (a second call is 0).
const VfsScheme* MimeScheme_record();
[[nodiscard]] ErrorNumber MimeArchive_registerScheme(EngineContext* ctx);
