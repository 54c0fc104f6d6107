// Engine event payloads that the document representation posts (load
// results, script notices, node events, navigation requests, thumbnails,
// script timers) with the one release, copy and coalesce function every such
// event carries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/document/node_ref.h"
#include "engine/document/umo_event.h"
#include "platform/error.h"

struct Disposable;
struct EngineEvent;
struct EventQueue;
struct Umo_Document;
struct Umo_Node;
struct Url;

// Load result kinds (type 0).
enum : std::uint32_t {
    Umo_LoadResult_noImporter = 0,
    Umo_LoadResult_failed = 1,
    Umo_LoadResult_encrypted = 2,
    Umo_LoadResult_aborted = 3,
    Umo_LoadResult_outOfMemory = 4,
    Umo_LoadResult_embedded = 7,
    // A notice, not an outcome: the default character set's name is unknown
    // (the page is read as Latin-1).
    Umo_LoadResult_unknownDefaultCharset = 13,
    // A notice, not an outcome: the importer left part of the document out
    // (a slide's drawing it could not read); the text says what.
    Umo_LoadResult_contentSkipped = 14,
};

// Whether a load result is a notice given during the load rather than its
// outcome.
constexpr bool Umo_LoadResult_isNotice(std::uint32_t kind)
{
    return kind == Umo_LoadResult_unknownDefaultCharset || kind == Umo_LoadResult_contentSkipped;
}

// Type 0. document holds a memory reference; text is owned (may be null).
struct Umo_LoadResult {
    std::uint32_t kind;
    ErrorNumber error;
    Umo_Document* document;
    char16_t* text;
};

// What Umo_postLoadResult is given: {kind, error, ignored, text}.
struct Umo_LoadResultPost {
    std::uint32_t kind;
    ErrorNumber error;
    void* ignored;
    char16_t* text;
};

// Type 2. document holds a memory reference for codes 3, 4 and 6 only; a
// focus request (code 3) holds a reference on its node (value1, when not
// null) as well, so the node it names is never freed before the notice is
// read or its document closes. That reference is given back only while the
// document is open (the close frees the tree with every node, referenced or
// not): a reader acquires the document before it looks at the node.
struct Umo_ScriptNotice {
    std::uint32_t code;
    Umo_Document* document;
    std::intptr_t value1;
    std::intptr_t value2;
    std::intptr_t value3;
};

// The input record of a node event: fourteen words, pointer-sized because
// some raisers pass blocks in them (word 4 of a code-14 event).
struct Umo_InputRecord {
    std::uintptr_t word[14];
};

enum : std::uint32_t {
    Umo_Input_class = 0,
    Umo_Input_code = 1,
    Umo_Input_hasRef = 2,
};

// Event code whose input may carry a block (key up).
constexpr std::uint32_t Umo_Input_codeWithBlock = 14;

// The block a code-14 input record carries in word 4 when the low half of
// word 3 is 1: a heap block that starts with its whole size in bytes, so
// that a copy of the event can have its own block. The event owns it.
struct Umo_InputBlock {
    std::size_t size;  // bytes of the block, this field included
};

// A new block holding length bytes of data after the size field; null when
// out of memory or when the size would overflow.
Umo_InputBlock* Umo_InputBlock_create(const void* data, std::size_t length);
// The bytes after the size field and their count.
const void* Umo_InputBlock_data(const Umo_InputBlock* block, std::size_t* length);
// True when the record's word 4 holds a block the event owns.
bool Umo_InputRecord_hasBlock(const Umo_InputRecord* input);

// Type 5: the input words, the two flags and the target node.
struct Umo_NodeEvent {
    Umo_InputRecord input;
    std::uint32_t stopPropagation;
    std::uint32_t defaultPrevented;
    Umo_Node* target;
};

// Type 6. Every field is owned: source holds a memory reference (or is
// null), url and extra are freed with the request, target holds its own
// references. Flag bits 0 to 2 go to the application's document opening.
struct Umo_NavigationRequest {
    Umo_Document* source;
    Url* url;
    NodeRef target;
    std::uint32_t flags;
    std::intptr_t value;
    Disposable* extra;
};

// Type 8. document holds a memory reference, or is null.
struct Umo_ThumbnailReady {
    std::intptr_t value1;
    Umo_Document* document;
    std::intptr_t value2;
    std::intptr_t value3;
};

// What Umo_postThumbnailReady is given: {value1, ignored, value2, value3}.
struct Umo_ThumbnailPost {
    std::intptr_t value1;
    void* ignored;
    std::intptr_t value2;
    std::intptr_t value3;
};

// Type 10. document holds a memory reference; text is owned.
struct Umo_ScriptTimer {
    Umo_Document* document;
    char16_t* text;
    std::intptr_t value;
};

// Node event codes and their names.
constexpr std::uint32_t Umo_Event_codeCount = 28;  // also "no name matched"
// The name of code ("onclick" for 20); null for a code out of range.
const char* Umo_Event_nameOf(std::uint32_t code);
// The code whose name has exactly length characters and matches name
// ignoring ASCII case; 28 when none.
std::uint32_t Umo_Event_indexOfName(const char16_t* name, std::uint32_t length);

// Frees what the event's payload owns, by type, then the payload; other
// types are left alone. The release function of every event posted here.
void Umo_Event_release(EngineEvent* event, void* data);
// Gives copy a new payload of source's type (copy->payload is cleared
// first). 1 when out of memory, 1537 for a focus request whose document is
// closing (its node goes with the tree), nothing left allocated. Types
// without a payload of this module: 0 and no payload.
[[nodiscard]] ErrorNumber Umo_Event_copy(const EngineEvent* source, EngineEvent* copy);
// Non-zero when pending is a document notification with the same code and
// document as incoming (page put and pages removed only carry it).
int Umo_Event_coalesce(const EngineEvent* incoming, const EngineEvent* pending);

// Type 0 on queue: a memory reference on document (null allowed); the text
// passes to the event (freed here when posting fails). 1 when out of memory.
[[nodiscard]] ErrorNumber Umo_postLoadResult(Umo_Document* document, EventQueue* queue,
                                             const Umo_LoadResultPost* result);
// Type 2; codes 3, 4 and 6 take a memory reference on the document, code 3
// a reference on its node too (the caller holds one, so the node is alive).
[[nodiscard]] ErrorNumber Umo_postScriptNotice(EventQueue* queue, const Umo_ScriptNotice* notice);
// Type 5 with a copy of the whole record (no references taken).
[[nodiscard]] ErrorNumber Umo_postNodeEventRecord(EventQueue* queue, const Umo_NodeEvent* nodeEvent);
// Raises input on node: 1544 when the document is closing; the node gets a
// reference unless the input already holds one; posted on the document's
// own queue.
[[nodiscard]] ErrorNumber Umo_postNodeEvent(Umo_Document* document, Umo_Node* node, Umo_InputRecord input);
// A change notice (class 5, code 26) once per node until the node's bit 27
// is cleared, or always when arg1 is non-zero. 0 when nothing is posted.
[[nodiscard]] ErrorNumber Umo_postNodeEventOnce(Umo_Document* document, Umo_Node* node, std::uintptr_t arg1,
                                                std::uintptr_t arg2, std::uintptr_t arg3);
[[nodiscard]] ErrorNumber Umo_postControlEvent(Umo_Document* document, Umo_Node* node, std::uintptr_t arg1,
                                               std::uintptr_t arg2, std::uintptr_t arg3);
// Raises input on the document's first flow; 0 without a flow, 1550 when
// the flow is being destroyed.
[[nodiscard]] ErrorNumber Umo_dispatchNodeEventUp(Umo_Document* document, Umo_InputRecord input);
// Type 6: what request holds passes to the event. When the event cannot be
// made everything request holds is given back here and 1 returned, so the
// caller never frees it twice.
[[nodiscard]] ErrorNumber Umo_postNavigationRequest(EventQueue* queue, const Umo_NavigationRequest* request);
// A new copy of request with its own URL, extra (through its clone), source
// reference and target references. 1 when an allocation or clone fails, or
// the target's copy error; nothing made is left then.
[[nodiscard]] ErrorNumber Umo_Event_copyNavigation(const Umo_NavigationRequest* request,
                                                   Umo_NavigationRequest** copy);
// Gives back everything the request holds and frees it. Null accepted.
void Umo_NavigationRequest_free(Umo_NavigationRequest* request);
// Type 8: a memory reference on document (null allowed).
[[nodiscard]] ErrorNumber Umo_postThumbnailReady(Umo_Document* document, EventQueue* queue,
                                                 const Umo_ThumbnailPost* ready);
// Type 10: the document reference and the text pass to the event; when it
// cannot be made the reference is dropped here, the text stays the
// caller's, and 1 is returned.
[[nodiscard]] ErrorNumber Umo_postScriptTimer(EventQueue* queue, const Umo_ScriptTimer* timer);
