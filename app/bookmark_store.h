// The bookmark and history lists: sorted arrays of reference-counted
// entries kept in UTF-16 store files (text versions 4 and 5; the binary
// versions 2 and 3 are read and rewritten), one BMP thumbnail per entry,
// bookmark categories, and the back-forward list over the history.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "app/ui/ui_image.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/pal_thread.h"

struct AppObject;
struct SkinImageSet;
struct UiElement;
struct Url;

// Sort modes.
enum : std::uint32_t {
    BookmarkSort_label = 0,
    BookmarkSort_url = 1,
    BookmarkSort_date = 2,
    BookmarkSort_category = 3,
};

// Skin slots the store gives entries.
enum : std::int32_t {
    BookmarkSkin_category = 192,  // a category record's picture
    BookmarkSkin_noThumbnail = 69,
};

// A record line is at most this many UTF-16 units, its LF included. The
// writer never writes a longer one; the reader skips one.
constexpr std::size_t BookmarkStore_lineLimit = 4096;

struct BookmarkEntry {
    Url* url;                // no binding; null for none
    UiElement* thumbnail;    // an image element held by the entry, or null
    char16_t* label;         // null for none
    std::int32_t date;       // seconds since 1970
    std::int32_t viewX, viewY;
    std::int32_t zoom;       // 16.16
    std::uint32_t hasView;
    std::uint32_t thumbnailDirty;
    std::uint32_t id;        // from 1; names the thumbnail file
    std::int32_t category;   // 0 "Default"
    std::atomic<std::uint32_t> refCount;
};

struct BookmarkList {
    PalLock lock;
    bool lockMade;
    BookmarkEntry** entries;
    std::uint32_t count, capacity;
    std::uint32_t sortMode;
    char16_t* base;          // the store's path without "-store"
    std::uint32_t nextId;
    std::uint32_t version;   // the version written
    std::int32_t nextCategory;
    Url* categoryUrl;
    EngineContext* ctx;
    SkinImageSet* skin;      // thumbnails come from it; null: entries keep none
    // The wall clock in seconds since 1970; null: the real one. Tests give their own.
    std::int64_t (*clock)(void* data);
    void* clockData;
};

struct BackForwardNode {
    std::uint32_t id;
    BackForwardNode* next;
    BackForwardNode* previous;
};

struct BackForwardList {
    BookmarkList* history;
    BackForwardNode* head;
    BackForwardNode* tail;
    BackForwardNode* current;
    std::uint32_t count;
};

// ---- Entries ----

// A new entry with one reference, everything empty; null out of memory.
BookmarkEntry* BookmarkEntry_create();
BookmarkEntry* BookmarkEntry_addRef(BookmarkEntry* entry);
// Drops the caller's reference and clears *entry; at 0 the thumbnail, URL
// and label are freed. Null accepted.
void BookmarkEntry_release(BookmarkEntry** entry);
const Url* BookmarkEntry_url(const BookmarkEntry* entry);
UiElement* BookmarkEntry_thumbnail(const BookmarkEntry* entry);
const char16_t* BookmarkEntry_label(const BookmarkEntry* entry);
std::int32_t BookmarkEntry_date(const BookmarkEntry* entry);
std::uint32_t BookmarkEntry_id(const BookmarkEntry* entry);
std::int32_t BookmarkEntry_category(const BookmarkEntry* entry);
// A copy of url without its binding (null clears). 1 out of memory.
[[nodiscard]] ErrorNumber BookmarkEntry_setUrl(BookmarkEntry* entry, const Url* url);
// A copy of label (null clears). 1 out of memory.
[[nodiscard]] ErrorNumber BookmarkEntry_setLabel(BookmarkEntry* entry, const char16_t* label);
void BookmarkEntry_setView(BookmarkEntry* entry, std::int32_t x, std::int32_t y, std::int32_t zoom);
void BookmarkEntry_setCategory(BookmarkEntry* entry, std::int32_t category);
// Takes the element over (the old one released) and marks it to be written.
void BookmarkEntry_setThumbnail(BookmarkEntry* entry, UiElement* thumbnail);
void BookmarkEntry_setDateNow(const BookmarkList* list, BookmarkEntry* entry);

// ---- Lists ----

// A new empty list over base (copied; the store is "file://localhost/" +
// base + "-store"). version is the format written (below 4 counts as 4).
// app gives the engine and the skin; it may be null for a list without
// thumbnails, with ctx then given. 1 out of memory.
[[nodiscard]] ErrorNumber BookmarkList_create(AppObject* app, BookmarkList** list, const char16_t* base,
                                              std::uint32_t version);
[[nodiscard]] ErrorNumber BookmarkList_createWithContext(EngineContext* ctx, SkinImageSet* skin,
                                                         BookmarkList** list, const char16_t* base,
                                                         std::uint32_t version);
// Releases every entry and frees the list; clears *list. Null accepted.
void BookmarkList_destroy(BookmarkList** list);
void BookmarkList_lock(BookmarkList* list);
void BookmarkList_unlock(BookmarkList* list);

// Reads the store (text or older binary format) into the list, then writes
// it again in the list's version. A missing store leaves the list empty and
// returns its open error; 0x150B for a text store of an unknown version, 1
// for an older store of one; 1 out of memory.
[[nodiscard]] ErrorNumber BookmarkList_load(AppObject* app, BookmarkList* list, int loadThumbnails);
// Writes the whole list to "-temp", flushes it and renames it over "-store".
[[nodiscard]] ErrorNumber BookmarkList_save(AppObject* app, BookmarkList* list);
[[nodiscard]] ErrorNumber BookmarkList_saveLocked(AppObject* app, BookmarkList* list);
// Appends entry's record line to the store (saving the whole list when the
// store cannot be opened).
[[nodiscard]] ErrorNumber BookmarkList_append(AppObject* app, BookmarkList* list, BookmarkEntry* entry);

// Parses store bytes into the list's entries (no files read or written):
// what the load does between reading the file and the thumbnails. Entries
// go in sort order. 0x150B / 1 as the load.
[[nodiscard]] ErrorNumber BookmarkStore_parse(BookmarkList* list, const std::uint8_t* bytes, std::size_t length);
// The store text of the list in its version (a new heap buffer of *length
// bytes the caller frees). 1 out of memory, 0x1519 for a version above 5.
[[nodiscard]] ErrorNumber BookmarkStore_format(const BookmarkList* list, std::uint8_t** bytes, std::size_t* length);

// The size of the pictures of bookmark and history entries: within 40 x 32
// to 64 x 72 pixels, smoothly scaled.
constexpr UiSizeRule k_entryThumbnailRule{15, 2, 40, 32, 64, 72};

// Adds a new entry (id nextId, date now, thumbnail to be written) in sort
// order; *entry gets a reference when given. With appendNow the record is
// appended to the store: a failure there returns 0x151C (the entry stays).
[[nodiscard]] ErrorNumber BookmarkList_add(AppObject* app, BookmarkList* list, BookmarkEntry** entry, const Url* url,
                                           const char16_t* label, UiElement* thumbnail, std::int32_t category,
                                           int appendNow);
// Adds a category record named label; *number gets its category number.
[[nodiscard]] ErrorNumber BookmarkList_addCategory(AppObject* app, BookmarkList* list, BookmarkEntry** entry,
                                                   const char16_t* label, std::int32_t* number, int appendNow);
// Deletes the entry's thumbnail file, removes it and saves the list.
// Err_noSuchEntry for an unknown id.
[[nodiscard]] ErrorNumber BookmarkList_removeById(AppObject* app, BookmarkList* list, std::uint32_t id);
// What the views' delete command does: a category record takes its
// entries with it and the higher categories move down by one.
[[nodiscard]] ErrorNumber BookmarkList_deleteEntry(AppObject* app, BookmarkList* list, std::uint32_t id);

// Look-ups: a new reference the caller releases, or null.
BookmarkEntry* BookmarkList_entryById(BookmarkList* list, std::uint32_t id);
BookmarkEntry* BookmarkList_entryByUrl(BookmarkList* list, const Url* url);
BookmarkEntry* BookmarkList_entryAt(BookmarkList* list, std::uint32_t index);
std::uint32_t BookmarkList_count(const BookmarkList* list);
std::uint32_t BookmarkList_sortMode(const BookmarkList* list);
// Sets the mode without sorting.
void BookmarkList_setSortMode(BookmarkList* list, std::uint32_t mode);
void BookmarkList_sort(BookmarkList* list);
// Takes base over (the old one freed).
void BookmarkList_setBase(BookmarkList* list, char16_t* base);
std::uint32_t BookmarkList_nextId(const BookmarkList* list);
bool BookmarkList_isCategory(const BookmarkList* list, const BookmarkEntry* entry);
// "Default" for 0, the name of category record n, null for an unknown one.
const char16_t* BookmarkList_categoryName(BookmarkList* list, std::int32_t n);
// The ordering of mode: negative when a sorts before b.
int BookmarkList_compare(std::uint32_t mode, const BookmarkEntry* a, const BookmarkEntry* b);

// Removes the oldest entries until keep remain, then resets the thumbnails
// of all but the newest keepThumbnails; saves when anything changed.
[[nodiscard]] ErrorNumber BookmarkList_trim(AppObject* app, BookmarkList* list, std::uint32_t keep,
                                            std::uint32_t keepThumbnails);
// Removes every entry dated at or before dateLimit and resets the
// thumbnails of those before thumbLimit; saves when anything changed.
[[nodiscard]] ErrorNumber BookmarkList_expire(AppObject* app, BookmarkList* list, std::int64_t dateLimit,
                                              std::int64_t thumbLimit);

// ---- History ----

// What History_storeSlot updates.
enum : std::uint32_t {
    HistoryWhat_url = 1,
    HistoryWhat_label = 2,
    HistoryWhat_date = 4,
    HistoryWhat_thumbnail = 8,
    HistoryWhat_view = 16,
    HistoryWhat_all = 31,
};

// Records the document of slot (-1 does nothing): its entry, found by URL
// or made, updated with everything, the history expired and the entry
// pushed on the back-forward list.
[[nodiscard]] ErrorNumber History_add(AppObject* app, BookmarkList* list, std::int32_t slot);
// Updates the entry of slot's URL by the bits of what and saves.
[[nodiscard]] ErrorNumber History_storeSlot(AppObject* app, BookmarkList* list, std::int32_t slot,
                                            std::uint32_t what);
// Mode 0: drops entries older than the HistoryLife setting; mode 1: trims
// to historyLimit entries when it is not 0.
[[nodiscard]] ErrorNumber History_expire(AppObject* app, std::uint32_t mode);
// The URL text of the most recent history entry (a new text), or null.
char16_t* History_latestUrlText(AppObject* app);

// ---- Back and forward ----

[[nodiscard]] ErrorNumber BackForward_create(BackForwardList** list, BookmarkList* history);
void BackForward_destroy(BackForwardList** list);
// Drops the forward part and appends entry after the current node. 1 when
// the node cannot be made (the current node then becomes the tail).
[[nodiscard]] ErrorNumber BackForward_push(BackForwardList* list, const BookmarkEntry* entry);
// The entry after or before the current node (a new reference), or null.
BookmarkEntry* BackForward_next(BackForwardList* list);
BookmarkEntry* BackForward_previous(BackForwardList* list);
// The entry of the n-th node from the head, or null.
BookmarkEntry* BackForward_at(BackForwardList* list, std::uint32_t n);
// Moves the current node |delta| steps; off either end it stays. 0 moved, 1 not.
int BackForward_move(BackForwardList* list, std::int32_t delta);
std::uint32_t BackForward_count(const BackForwardList* list);
// The index of the current node from the head, -1 without one.
std::int32_t BackForward_currentIndex(const BackForwardList* list);
void BackForward_removeEntry(BackForwardList* list, const BookmarkEntry* entry);
