// Document properties: URL and base URL, title, default target, character
// set, MIME type, content size and date, kind, flags, quirks, what the
// stream layer reports (stream and security information, the kept source),
// the frame node, the name dictionary, hidden groups, font ids, the object
// table that attaches shared objects to nodes, and image-node load states.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct NameDict;
struct Umo_Document;
struct Umo_Node;
struct Url;
struct VfsHandle;

// Document flags.
enum : std::uint32_t {
    Umo_DocFlag_reflowable = 1,
    Umo_DocFlag_textDocument = 2,
    Umo_DocFlag_pagesOnDemand = 4,
};

// Document kinds.
enum : std::uint32_t {
    Umo_DocKind_other = 176,
    Umo_DocKind_initial = 222,
    Umo_DocKind_word = 223,
    Umo_DocKind_html = 224,
    Umo_DocKind_excel = 225,
    Umo_DocKind_pdf = 226,
    Umo_DocKind_powerPoint = 227,
    Umo_DocKind_metafile = 228,
};

// What the stream layer reports for a secure connection, in its order.
struct Umo_SecurityInfo {
    char16_t* text[4];
    std::uint32_t value[2];
};

struct Umo_ObjectEntry;
// Called when the last node sharing object lets go of it. The release is
// optional: an entry registered without one is simply dropped.
using Umo_ObjectRelease = void (*)(void* object, Umo_Node* node, Umo_ObjectEntry* entry);

struct Umo_ObjectEntry {
    Umo_Node* node;  // null for a free entry
    void* object;
    std::uint32_t shareCount;
    Umo_ObjectRelease release;
    // The next entry (index + 1) that holds the same object; for a free
    // entry, the next free one. 0 ends the chain.
    std::uint32_t next;
};

// The nodes' objects: entries in an array (free ones reused), found through
// two open-addressed hash indexes, one by node and one by object (the head
// of the object's chain of sharers), so lookups and registrations do not
// depend on how many nodes have objects.
struct Umo_ObjectTable {
    Umo_ObjectEntry* entries;
    std::uint32_t count;     // entries in use or free; the array's high mark
    std::uint32_t capacity;
    std::uint32_t live;      // entries in use
    std::uint32_t freeHead;  // index + 1 of the first free entry, 0 when none
    std::uint32_t* byNode;   // entry index + 1 per slot, 0 for an empty slot
    std::uint32_t* byObject;
    std::uint32_t slots;     // a power of two, at least twice live
};

// ---- URLs (setters: write lock; getters: read lock) ----

// Stores a clone of url (null clears), destroying the previous one. 1 when
// the clone cannot be made.
[[nodiscard]] ErrorNumber Umo_Document_setUrl(Umo_Document* document, const Url* url);
// The same with the stream's final URL.
[[nodiscard]] ErrorNumber Umo_Document_setUrlFromStream(Umo_Document* document, VfsHandle* stream);
// A clone (the caller destroys it) or null. 1 when the clone fails.
[[nodiscard]] ErrorNumber Umo_Document_getUrl(Umo_Document* document, Url** url);
// Stores a clone of url as the base URL; in the same write-locked section
// every group's link URL is resolved again against it (replaced when that
// succeeds). 1 when the clone cannot be made.
[[nodiscard]] ErrorNumber Umo_Document_setBaseUrl(Umo_Document* document, const Url* url);
// A clone of the base URL, else of the URL, else null; 1 when null.
[[nodiscard]] ErrorNumber Umo_Document_getBaseUrl(Umo_Document* document, Url** url);
// Whether the document has a base URL or a URL (what getBaseUrl would clone):
// tells a document without an address from a clone that failed for memory.
bool Umo_Document_hasBaseUrl(Umo_Document* document);
// url resolved against the base URL, else the URL; a clone of url when the
// document has neither. 1 when the result is null. The caller destroys it.
[[nodiscard]] ErrorNumber Umo_Document_resolveUrl(Umo_Document* document, const Url* url, Url** result);
// The same for callers that hold a document lock.
[[nodiscard]] ErrorNumber Umo_Document_resolveUrlNoLock(Umo_Document* document, const Url* url, Url** result);
// url resolved as above; when the document has a URL the result gets it as
// referrer and takes its load flags. 1 when out of memory.
[[nodiscard]] ErrorNumber Umo_Document_makeUrl(Umo_Document* document, const Url* url, Url** result);

// ---- Texts and plain properties (setters: write lock; getters: read lock) ----

// A null text clears the title. 1 when the copy cannot be made.
[[nodiscard]] ErrorNumber Umo_Document_setTitle(Umo_Document* document, const char16_t* characters,
                                                std::uint32_t length);
// A new copy or null (no title). 1 when the copy fails.
[[nodiscard]] ErrorNumber Umo_Document_getTitle(Umo_Document* document, char16_t** text);
[[nodiscard]] ErrorNumber Umo_Document_setDefaultTarget(Umo_Document* document, const char16_t* characters,
                                                        std::uint32_t length);
[[nodiscard]] ErrorNumber Umo_Document_getDefaultTarget(Umo_Document* document, char16_t** text);
[[nodiscard]] ErrorNumber Umo_Document_setCharset(Umo_Document* document, std::uint32_t id);
[[nodiscard]] ErrorNumber Umo_Document_getCharset(Umo_Document* document, std::uint32_t* id);
[[nodiscard]] ErrorNumber Umo_Document_setMimeType(Umo_Document* document, const char16_t* text,
                                                   std::uint32_t mimeKind);
// Null outputs are skipped; the text is a new copy.
[[nodiscard]] ErrorNumber Umo_Document_getMimeType(Umo_Document* document, char16_t** text,
                                                   std::uint32_t* mimeKind);
// Records what the stream layer answered; a missing size is 0 and a missing
// date -1.
[[nodiscard]] ErrorNumber Umo_Document_setContentInfo(Umo_Document* document, std::uint64_t size,
                                                      std::uint32_t date);
[[nodiscard]] ErrorNumber Umo_Document_getContentSize(Umo_Document* document, std::uint64_t* size);
[[nodiscard]] ErrorNumber Umo_Document_getContentDate(Umo_Document* document, std::uint32_t* date);
[[nodiscard]] ErrorNumber Umo_Document_setKind(Umo_Document* document, std::uint32_t kind);
std::uint32_t Umo_Document_getKind(Umo_Document* document);
[[nodiscard]] ErrorNumber Umo_Document_setQuirksMode(Umo_Document* document, std::uint32_t value);
[[nodiscard]] ErrorNumber Umo_Document_getQuirksMode(Umo_Document* document, std::uint32_t* value);
bool Umo_Document_isStandardsMode(Umo_Document* document);
// ORs bits into the flags; 0 for a null document.
[[nodiscard]] ErrorNumber Umo_Document_setFlags(Umo_Document* document, std::uint32_t bits);
bool Umo_Document_hasFlags(Umo_Document* document, std::uint32_t bits);
[[nodiscard]] ErrorNumber Umo_Document_setImportWord(Umo_Document* document, std::uint32_t value);
// The import word (no lock, as for the kind; 0 for a null document). Set,
// it stops a layout pass after the document's first flow.
std::uint32_t Umo_Document_getImportWord(Umo_Document* document);
// The new-page word: layout sets it to 1 when it hands a page to the page
// list and asks for the page to be drawn, and back to 0 when that request
// fails. Atomic, without a lock (a pass sets it under the read lock).
void Umo_Document_setNewPageWord(Umo_Document* document, std::uint32_t value);
std::uint32_t Umo_Document_getNewPageWord(Umo_Document* document);

// ---- What the stream layer reports ----

// Size, MIME type (only when the document has none yet) and date of stream;
// "not supported" answers count as none (size 0, date -1); other errors are
// returned. Then, for a network document URL, Umo_Document_takeSecurityInfo.
[[nodiscard]] ErrorNumber Umo_Document_takeStreamInfo(Umo_Document* document, VfsHandle* stream);
// The secure flag (its error returned) and, when set, a copy of the
// certificate record (none when the stream cannot give one).
[[nodiscard]] ErrorNumber Umo_Document_takeSecurityInfo(Umo_Document* document, VfsHandle* stream);

// What a document takes as its import starts. Umo_Document_beginImport
// sets it all under one write lock, so that a reader sees the document as
// it was before or as it is after, never half set; everything the stream
// is asked and every copy is made before the lock.
struct Umo_ImportStart {
    const Url* url = nullptr;            // copied as the document's URL; null keeps it
    bool urlFromStream = false;          // the stream's final URL instead (none clears)
    struct Importer* importer = nullptr; // the importer chosen; null keeps it
    const char16_t* mimeType = nullptr;  // copied, with its kind; null keeps it
    // The stream's size, date and MIME type (taken only when neither the
    // document nor mimeType gives one), as Umo_Document_takeStreamInfo
    // reads them, and for a network URL its security information.
    VfsHandle* stream = nullptr;
    std::uint32_t kind = 0;              // the document's kind; 0 keeps it
    std::uint32_t flags = 0;             // added to the document's flags
};
// Errors: a copy that cannot be made (1), a stream answer's error, the
// lock's; the document is left as it was.
[[nodiscard]] ErrorNumber Umo_Document_beginImport(Umo_Document* document, const Umo_ImportStart* start);
// The document keeps stream (a duplicate of its small source) and closes it
// at close; a source kept before is closed now. On an error the caller
// still owns stream.
[[nodiscard]] ErrorNumber Umo_Document_keepSource(Umo_Document* document, VfsHandle* stream);

// ---- The frame that shows the document ----

// The sub-document node of the parent that shows document, with a
// reference (taken under the parent's read lock) while that node still
// holds document; else null.
ErrorNumber Umo_Document_getFrameNode(Umo_Document* document, Umo_Node** node);
// The frame element as an opened document (the caller closes it) and a
// referenced node (the caller releases it); both null for a top-level
// document. 8 for a null argument; 1537 when the element is gone.
[[nodiscard]] ErrorNumber Umo_Document_getFrameElement(Umo_Document* document, Umo_Document** parent,
                                                       Umo_Node** node);

// ---- Security ----

// Stores the secure flag and, when secure and info is given, a copy of the
// record (the old one freed). 1 when the copy cannot be made.
[[nodiscard]] ErrorNumber Umo_Document_setSecurityInfo(Umo_Document* document, std::uint32_t secure,
                                                       const Umo_SecurityInfo* info);
// All outputs 0 unless secure with a record; texts are copies (the third and
// fourth come first). 1 when a copy fails (outputs cleared).
[[nodiscard]] ErrorNumber Umo_Document_getSecurityInfo(Umo_Document* document, std::uint32_t* secure,
                                                       char16_t** text3, char16_t** text4, char16_t** text1,
                                                       char16_t** text2, std::uint32_t* value1,
                                                       std::uint32_t* value2);
void Umo_SecurityInfo_free(Umo_SecurityInfo* info);

// ---- Names ----

[[nodiscard]] ErrorNumber Umo_Document_setNameDict(Umo_Document* document, NameDict* dict);
bool Umo_Document_hasNameDict(Umo_Document* document);
// Gives the document a dictionary made from the packed keywords (see
// NameDict_create) unless it has one; Err_outOfMemory, or the set's error
// with the new dictionary freed.
[[nodiscard]] ErrorNumber Umo_Document_ensureNameDict(Umo_Document* document, const char* keywords);
NameDict* Umo_Document_getNameDict(Umo_Document* document);
// Adds or finds a name; 1 without a dictionary or when the add fails.
[[nodiscard]] ErrorNumber Umo_Document_addName(Umo_Document* document, const char16_t* text, std::uint16_t* id);
[[nodiscard]] ErrorNumber Umo_Document_addNameN(Umo_Document* document, const char16_t* characters,
                                                std::uint32_t length, std::uint16_t* id);
// Adds or finds the class name "." letter number (".w16"), the style id a
// converter gives the groups its rule of that number styles.
[[nodiscard]] ErrorNumber Umo_Document_addClassName(Umo_Document* document, char16_t letter, std::uint32_t number,
                                                    std::uint16_t* id);
// Lookup only: *id 0 when absent.
[[nodiscard]] ErrorNumber Umo_Document_findName(Umo_Document* document, const char16_t* text, std::uint16_t* id);
[[nodiscard]] ErrorNumber Umo_Document_findNameN(Umo_Document* document, const char16_t* characters,
                                                 std::uint32_t length, std::uint16_t* id);
// A new copy of the name of id, null for id 0 or without a dictionary.
[[nodiscard]] ErrorNumber Umo_Document_nameOf(Umo_Document* document, std::uint16_t id, char16_t** text);

// ---- Hidden groups and fonts ----

// The group of key for selector (1 or 2; anything else 0), made on first
// use, returned with a reference.
[[nodiscard]] ErrorNumber Umo_Document_getNamedGroups(Umo_Document* document, std::uint32_t key,
                                                      std::uint32_t selector, Umo_Node** group);
// *number 0 asks for a new number (1 + the first record's, or 1); the group
// of the number, made on first use, returned with a reference.
[[nodiscard]] ErrorNumber Umo_Document_getNumberedGroup(Umo_Document* document, std::uint32_t* number,
                                                        Umo_Node** group);
// The group of a number already made, null when none; no reference, no
// lock: the caller holds the document's read or write lock.
Umo_Node* Umo_Document_findNumberedGroupLocked(Umo_Document* document, std::uint32_t number);
// Frees the hidden-group records at close (the groups themselves sit on the
// discard list and are destroyed with it).
void Umo_Document_freeHiddenGroups(Umo_Document* document);
[[nodiscard]] ErrorNumber Umo_Document_addFontId(Umo_Document* document, std::uint32_t id);

// ---- Object table ----

// Callers hold the write lock. Every entry of the same object gets the new
// share count. 1 when out of memory.
[[nodiscard]] ErrorNumber Umo_Document_registerObject(Umo_Document* document, Umo_Node* node, void* object,
                                                      Umo_ObjectRelease release);
// The last sharer's release runs; others see their share count drop.
void Umo_Document_unregisterObjectNoLock(Umo_Document* document, Umo_Node* node);
void Umo_Document_unregisterObject(Umo_Document* document, Umo_Node* node);
[[nodiscard]] ErrorNumber Umo_Document_setObjectState(Umo_Document* document, Umo_Node* node, void* object,
                                                      Umo_ObjectRelease release);
// *object null unless the node has one.
ErrorNumber Umo_Document_lookupObject(Umo_Document* document, Umo_Node* node, void** object);
void Umo_Document_freeObjectTable(Umo_Document* document);

// ---- Image nodes ----

// Moves an image node's load state, keeping the document's progress meter
// (channel 1) and its update manager's busy phases and load-task count in
// step.
void Umo_Image_setLoadState(Umo_Node* node, std::uint32_t state);
// Adds total and done to channel 0 of the document's meter; 0 without one.
[[nodiscard]] ErrorNumber Umo_Image_progressCb(Umo_Node* node, std::int32_t done, std::int32_t total);
// *images = the image nodes made for the document and not yet destroyed (in
// its tree, its hidden groups: pictures of elements, background and marker
// pictures, or discarded and not yet freed), *loading = those whose load
// has begun and not ended (state 4). Both are counts the document keeps, no
// walk and no lock. A node's load ends (state 1 or 2) only after the update
// it asks for is queued, so a count of 0 read before the manager is seen
// idle means that the pass showing every ended picture has run. Null
// outputs are skipped.
[[nodiscard]] ErrorNumber Umo_Document_countImages(Umo_Document* document, std::uint32_t* images,
                                                   std::uint32_t* loading);
// An image node was made for the document, or went (its payload destroyed):
// the count Umo_Document_countImages reads. Null ignored.
void Umo_Document_imageNodeMade(Umo_Document* document);
void Umo_Document_imageNodeGone(Umo_Document* document);

// The form record being filled while its form is parsed (the forms module's
// record; null when none). Read and written under the tree's write lock.
void* Umo_Document_getActiveForm(Umo_Document* document);
void Umo_Document_setActiveForm(Umo_Document* document, void* record);
