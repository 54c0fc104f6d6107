// The bookmark and history lists and their store files: entries, ordering,
// the text store (versions 4 and 5) and the older binary one (2 and 3),
// crash-safe saving, thumbnails, categories, expiry, the history's updates
// and the back-forward list.
#include "app/bookmark_store.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "app/app.h"
#include "app/app_settings.h"
#include "app/doc_set.h"
#include "app/ui/ui_scene.h"
#include "app/ui/ui_skin.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/heap.h"
#include "platform/pal_file.h"
#include "platform/pal_time.h"
#include "runtime/ustr.h"

namespace {

// A store bigger than this is not read (a history of 10,000 entries takes
// about 2 MB).
constexpr std::size_t k_maxStoreBytes = 64u << 20;

const char16_t* const k_sortLines[4] = {u"Sort by label", u"Sort by url", u"Sort by date", u"Sort by category"};

// ---------------------------------------------------------------------------
// A growing UTF-16 buffer

struct Text16 {
    char16_t* data = nullptr;
    std::size_t length = 0, capacity = 0;
    bool failed = false;

    ~Text16() { Heap_free(data); }
    bool reserve(std::size_t more)
    {
        if (failed)
            return false;
        if (length + more <= capacity)
            return true;
        std::size_t wanted = std::max<std::size_t>(capacity * 2, length + more + 256);
        auto* grown = static_cast<char16_t*>(Heap_realloc(data, wanted * sizeof(char16_t)));
        if (grown == nullptr) {
            failed = true;
            return false;
        }
        data = grown;
        capacity = wanted;
        return true;
    }
    void put(char16_t c)
    {
        if (reserve(1))
            data[length++] = c;
    }
    // A field's text: TAB, CR and LF would split the record, so they are
    // written as spaces.
    void putField(const char16_t* s, std::size_t n)
    {
        if (!reserve(n))
            return;
        for (std::size_t i = 0; i < n; ++i) {
            char16_t c = s[i];
            data[length++] = c == u'\t' || c == u'\r' || c == u'\n' ? u' ' : c;
        }
    }
    void putRaw(const char16_t* s, std::size_t n)
    {
        if (!reserve(n))
            return;
        std::memcpy(data + length, s, n * sizeof(char16_t));
        length += n;
    }
    void putAscii(const char* s)
    {
        while (*s != 0)
            put(static_cast<char16_t>(*s++));
    }
    void putNumber(std::int64_t v)
    {
        char digits[24];
        int n = 0;
        bool negative = v < 0;
        std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (negative)
            put(u'-');
        while (n > 0)
            put(static_cast<char16_t>(digits[--n]));
    }
};

// TAB, CR and LF would split a record: a label keeps spaces in their place
// from the start, so that the list sorts as its store will.
void blankSeparators(char16_t* s)
{
    for (; s != nullptr && *s != 0; ++s)
        if (*s == u'\t' || *s == u'\r' || *s == u'\n')
            *s = u' ';
}

// ---------------------------------------------------------------------------
// Paths

std::int64_t nowSeconds(const BookmarkList* list)
{
    return list != nullptr && list->clock != nullptr ? list->clock(list->clockData) : PalTime_nowSeconds();
}

// "file://localhost/" + base + suffix (+ number + ".bmp" when number is given).
char16_t* fileUrlText(const BookmarkList* list, const char16_t* suffix, const std::uint32_t* number)
{
    Text16 t;
    t.putAscii("file://localhost/");
    const char16_t* base = list->base != nullptr ? list->base : u"";
    t.putField(base, UStr_len(base));
    t.putField(suffix, UStr_len(suffix));
    if (number != nullptr) {
        t.putNumber(*number);
        t.putAscii(".bmp");
    }
    t.put(0);
    if (t.failed)
        return nullptr;
    char16_t* out = t.data;
    t.data = nullptr;
    return out;
}

// The file system path (UTF-8) of one of the list's files.
ErrorNumber localPath(const BookmarkList* list, const char16_t* suffix, const std::uint32_t* number, char** path)
{
    *path = nullptr;
    char16_t* text = fileUrlText(list, suffix, number);
    if (text == nullptr)
        return Err_outOfMemory;
    Url* url = Url_create(text);
    Heap_free(text);
    if (url == nullptr)
        return Err_outOfMemory;
    char16_t* path16 = nullptr;
    ErrorNumber err = Vfs_localPath(list->ctx, url, &path16);
    Url_destroy(url);
    if (err != Err_none)
        return err;
    *path = PalFile_nameToUtf8(path16);
    Heap_free(path16);
    return *path == nullptr ? Err_outOfMemory : Err_none;
}

// Makes the folder that holds path.
void makeFolderOf(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr || slash == path)
        return;
    std::size_t n = static_cast<std::size_t>(slash - path);
    char* folder = static_cast<char*>(Heap_alloc(n + 1));
    if (folder == nullptr)
        return;
    std::memcpy(folder, path, n);
    folder[n] = 0;
    (void)PalFile_makeDirectories(folder);
    Heap_free(folder);
}

void deleteThumbnailFile(const BookmarkList* list, std::uint32_t id)
{
    char16_t* text = fileUrlText(list, u"-", &id);
    Url* url = text != nullptr ? Url_create(text) : nullptr;
    Heap_free(text);
    if (url != nullptr)
        (void)Vfs_delete(list->ctx, url);
    Url_destroy(url);
}

// ---------------------------------------------------------------------------
// Entries in the array

void releaseThumbnail(BookmarkEntry* entry)
{
    if (entry->thumbnail != nullptr)
        UiElement_release(&entry->thumbnail);
    entry->thumbnail = nullptr;
}

ErrorNumber insertAt(BookmarkList* list, std::uint32_t index, BookmarkEntry* entry)
{
    if (list->count == list->capacity) {
        std::uint32_t wanted = list->capacity < 16 ? 16 : list->capacity * 2;
        auto* grown =
            static_cast<BookmarkEntry**>(Heap_realloc(list->entries, static_cast<std::size_t>(wanted) * sizeof(void*)));
        if (grown == nullptr)
            return Err_outOfMemory;
        list->entries = grown;
        list->capacity = wanted;
    }
    std::memmove(list->entries + index + 1, list->entries + index,
                 static_cast<std::size_t>(list->count - index) * sizeof(void*));
    list->entries[index] = entry;
    ++list->count;
    return Err_none;
}

// Takes entry's reference into the list, before the first entry that sorts
// after it (equal entries keep their arrival order).
ErrorNumber insertSorted(BookmarkList* list, BookmarkEntry* entry)
{
    BookmarkEntry** end = list->entries + list->count;
    BookmarkEntry** at = std::upper_bound(list->entries, end, entry, [list](const BookmarkEntry* a, const BookmarkEntry* b) {
        return BookmarkList_compare(list->sortMode, a, b) < 0;
    });
    return insertAt(list, static_cast<std::uint32_t>(at - list->entries), entry);
}

// Removes index from the array and gives back its reference.
BookmarkEntry* takeAt(BookmarkList* list, std::uint32_t index)
{
    BookmarkEntry* entry = list->entries[index];
    std::memmove(list->entries + index, list->entries + index + 1,
                 static_cast<std::size_t>(list->count - index - 1) * sizeof(void*));
    if (--list->count == 0) {
        Heap_free(list->entries);
        list->entries = nullptr;
        list->capacity = 0;
    }
    return entry;
}

std::int32_t indexOfId(const BookmarkList* list, std::uint32_t id)
{
    for (std::uint32_t i = 0; i < list->count; ++i)
        if (list->entries[i]->id == id)
            return static_cast<std::int32_t>(i);
    return -1;
}

bool isCategoryRecord(const BookmarkList* list, const BookmarkEntry* e)
{
    if (e == nullptr || e->category == 0 || e->url == nullptr || list->categoryUrl == nullptr)
        return false;
    return Url_compare(e->url, list->categoryUrl, UrlPart_path) == 0;
}

bool hasCategories(const BookmarkList* list)
{
    for (std::uint32_t i = 0; i < list->count; ++i)
        if (list->entries[i]->category != 0)
            return true;
    return false;
}

// The version a save writes: the list's (at least 4), and 5 whenever an
// entry carries a category, which version 4 has no field for.
std::uint32_t versionToWrite(const BookmarkList* list)
{
    std::uint32_t v = list->version < 4 ? 4 : list->version;
    if (v == 4 && hasCategories(list))
        v = 5;
    return v;
}

// ---------------------------------------------------------------------------
// The text format

// One record line (LF included) in version; nothing when even without its
// label the line would pass the line limit.
void formatRecord(Text16& out, const BookmarkEntry* e, std::uint32_t version)
{
    Text16 tail;  // everything after the label
    tail.put(u'\t');
    if (e->url != nullptr) {
        char16_t* url = Url_toString(e->url, UrlPart_whole);
        if (url == nullptr) {
            out.failed = true;
            return;
        }
        tail.putField(url, UStr_len(url));
        Heap_free(url);
    }
    const std::int64_t numbers[] = {e->date, e->id, e->viewX, e->viewY, e->zoom, e->category};
    const std::size_t fields = version >= 5 ? 6 : 5;
    for (std::size_t i = 0; i < fields; ++i) {
        tail.put(u'\t');
        tail.putNumber(numbers[i]);
    }
    tail.put(u'\n');
    if (tail.failed) {
        out.failed = true;
        return;
    }
    if (tail.length > BookmarkStore_lineLimit)
        return;  // an address this long cannot be kept
    std::size_t labelLength = e->label != nullptr ? UStr_len(e->label) : 0;
    labelLength = std::min(labelLength, BookmarkStore_lineLimit - tail.length);
    // A shortened label does not end inside a surrogate pair.
    if (labelLength > 0 && e->label[labelLength - 1] >= 0xD800 && e->label[labelLength - 1] < 0xDC00 &&
        labelLength < UStr_len(e->label))
        --labelLength;
    out.putField(e->label != nullptr ? e->label : u"", labelLength);
    out.putRaw(tail.data, tail.length);
}

void formatHeader(Text16& out, const BookmarkList* list, std::uint32_t version)
{
    out.put(0xFEFF);
    out.putNumber(version);
    out.put(u'\n');
    std::uint32_t mode = list->sortMode;
    out.putAscii("Sort by ");
    out.putAscii(mode == BookmarkSort_label ? "label" : mode == BookmarkSort_url ? "url"
                                                      : mode == BookmarkSort_category ? "category"
                                                                                      : "date");
    out.put(u'\n');
}

// Little-endian bytes of the buffer.
std::uint8_t* toBytes(Text16& t, std::size_t* length)
{
    auto* bytes = static_cast<std::uint8_t*>(Heap_alloc(t.length * 2 + 1));
    if (bytes == nullptr)
        return nullptr;
    for (std::size_t i = 0; i < t.length; ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(t.data[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(t.data[i] >> 8);
    }
    *length = t.length * 2;
    return bytes;
}

// The reader's view of the store's UTF-16 units.
struct UnitReader {
    const std::uint8_t* bytes;
    std::size_t units;  // whole units in the buffer
    std::size_t at;     // next unit
    char16_t unit(std::size_t i) const
    {
        return static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
};

enum class LineKind { line, tooLong, end };

// The next line: [*start, *end) without its LF. A line must end within the
// line limit; a longer one is passed over whole. A last line without LF
// ends the store. Never reads past the buffer.
LineKind nextLine(UnitReader& r, std::size_t* start, std::size_t* end)
{
    if (r.at >= r.units)
        return LineKind::end;
    const std::size_t from = r.at;
    const std::size_t limit = std::min(r.units, from + BookmarkStore_lineLimit);
    for (std::size_t i = from; i < limit; ++i) {
        if (r.unit(i) == u'\n') {
            *start = from;
            *end = i;
            r.at = i + 1;
            return LineKind::line;
        }
    }
    if (limit == r.units)
        return LineKind::end;
    // Too long: go on after its LF, if it has one.
    for (std::size_t i = limit; i < r.units; ++i) {
        if (r.unit(i) == u'\n') {
            r.at = i + 1;
            return LineKind::tooLong;
        }
    }
    r.at = r.units;
    return LineKind::end;
}

// A numeric field: empty or not starting with a digit (after one "-") is 0;
// digits followed by anything else make the record bad (false).
bool parseNumber(const UnitReader& r, std::size_t from, std::size_t to, bool allowSign, std::int64_t* value)
{
    *value = 0;
    std::size_t i = from;
    bool negative = false;
    if (allowSign && i < to && r.unit(i) == u'-') {
        negative = true;
        ++i;
    }
    if (i >= to || r.unit(i) < u'0' || r.unit(i) > u'9')
        return true;
    std::uint64_t v = 0;
    for (; i < to; ++i) {
        char16_t c = r.unit(i);
        if (c < u'0' || c > u'9')
            return false;
        v = (v * 10 + static_cast<std::uint64_t>(c - u'0')) & 0xFFFFFFFFu;
    }
    *value = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
    return true;
}

char16_t* copyUnits(const UnitReader& r, std::size_t from, std::size_t to)
{
    auto* s = static_cast<char16_t*>(Heap_alloc((to - from + 1) * sizeof(char16_t)));
    if (s == nullptr)
        return nullptr;
    for (std::size_t i = from; i < to; ++i)
        s[i - from] = r.unit(i);
    s[to - from] = 0;
    return s;
}

void noteEntry(BookmarkList* list, const BookmarkEntry* e)
{
    if (e->id != 0xFFFFFFFFu && e->id >= list->nextId)
        list->nextId = e->id + 1;
    if (isCategoryRecord(list, e) && e->category >= list->nextCategory && e->category < 0x7FFFFFFF)
        list->nextCategory = e->category + 1;
}

// One record line into a new entry: 0 with *entry set, 0x151B for a bad
// record, 1 out of memory.
ErrorNumber parseRecord(const UnitReader& r, std::size_t from, std::size_t to, std::uint32_t fields,
                        BookmarkEntry** out)
{
    *out = nullptr;
    std::size_t bounds[9];
    std::uint32_t n = 0;
    bounds[n++] = from;
    for (std::size_t i = from; i < to && n <= fields; ++i)
        if (r.unit(i) == u'\t')
            bounds[n++] = i + 1;
    if (n < fields)
        return Err_appBadRecord;
    auto fieldEnd = [&](std::uint32_t k) { return k + 1 < n ? bounds[k + 1] - 1 : to; };
    std::int64_t numbers[6] = {};
    for (std::uint32_t k = 2; k < fields; ++k)
        if (!parseNumber(r, bounds[k], fieldEnd(k), k != 3, &numbers[k - 2]))
            return Err_appBadRecord;
    BookmarkEntry* e = BookmarkEntry_create();
    if (e == nullptr)
        return Err_outOfMemory;
    ErrorNumber err = Err_none;
    if (fieldEnd(0) > bounds[0] && (e->label = copyUnits(r, bounds[0], fieldEnd(0))) == nullptr)
        err = Err_outOfMemory;
    blankSeparators(e->label);
    if (err == Err_none && fieldEnd(1) > bounds[1]) {
        char16_t* text = copyUnits(r, bounds[1], fieldEnd(1));
        if (text == nullptr || (e->url = Url_create(text)) == nullptr)
            err = Err_outOfMemory;
        Heap_free(text);
    }
    if (err != Err_none) {
        BookmarkEntry_release(&e);
        return err;
    }
    e->date = static_cast<std::int32_t>(numbers[0]);
    e->id = static_cast<std::uint32_t>(numbers[1]);
    e->viewX = static_cast<std::int32_t>(numbers[2]);
    e->viewY = static_cast<std::int32_t>(numbers[3]);
    e->zoom = static_cast<std::int32_t>(numbers[4]);
    e->category = fields >= 8 ? static_cast<std::int32_t>(numbers[5]) : 0;
    e->hasView = e->viewX != 0 || e->viewY != 0 || e->zoom != 0 ? 1 : 0;
    *out = e;
    return Err_none;
}

ErrorNumber parseText(BookmarkList* list, const std::uint8_t* bytes, std::size_t length)
{
    if (list->version < 4)
        return Err_appStoreFormat;
    UnitReader r{bytes, length / 2, 0};
    if (r.units == 0 || r.unit(0) != 0xFEFF)
        return Err_appStoreFormat;
    r.at = 1;
    std::size_t start = 0, end = 0;
    if (nextLine(r, &start, &end) != LineKind::line)
        return Err_appStoreFormat;
    std::int64_t version = 0;
    if (!parseNumber(r, start, end, false, &version) || version < 4)
        return Err_appStoreFormat;
    const std::uint32_t fields = version == 4 ? 7 : 8;
    LineKind kind = nextLine(r, &start, &end);
    if (kind == LineKind::end)
        return Err_none;
    if (kind == LineKind::line) {
        for (std::uint32_t mode = 0; mode < 4; ++mode) {
            const std::size_t n = UStr_len(k_sortLines[mode]);
            bool same = end - start == n;
            for (std::size_t i = 0; same && i < n; ++i)
                same = r.unit(start + i) == k_sortLines[mode][i];
            if (same)
                list->sortMode = mode;
        }
    }
    while ((kind = nextLine(r, &start, &end)) != LineKind::end) {
        if (kind == LineKind::tooLong)
            continue;  // a bad record: the file goes on
        BookmarkEntry* e = nullptr;
        ErrorNumber err = parseRecord(r, start, end, fields, &e);
        if (err == Err_appBadRecord)
            continue;
        if (err != Err_none)
            return err;
        noteEntry(list, e);
        if ((err = insertAt(list, list->count, e)) != Err_none) {
            BookmarkEntry_release(&e);
            return err;
        }
    }
    return Err_none;
}

// ---------------------------------------------------------------------------
// The older binary format

std::uint32_t le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A NUL-terminated UTF-16 text at bytes[*at...]: a new text and *at past the
// NUL; false when the buffer ends first (*text null then).
bool binaryText(const std::uint8_t* bytes, std::size_t length, std::size_t* at, char16_t** text, bool* oom)
{
    *text = nullptr;
    std::size_t i = *at;
    while (i + 1 < length && (bytes[i] | bytes[i + 1]) != 0)
        i += 2;
    if (i + 1 >= length)
        return false;
    UnitReader r{bytes + *at, (i - *at) / 2, 0};
    *text = copyUnits(r, 0, r.units);
    *oom = *text == nullptr;
    *at = i + 2;
    return true;
}

ErrorNumber parseBinary(BookmarkList* list, const std::uint8_t* bytes, std::size_t length)
{
    if (length < 12)
        return Err_appStoreFormat;
    const std::uint32_t version = le32(bytes);
    if (version != 2 && version != 3)
        return Err_appStoreFormat;
    const std::uint32_t sortMode = le32(bytes + 4);
    const std::uint32_t headerNextId = le32(bytes + 8);
    if (sortMode <= BookmarkSort_category)
        list->sortMode = sortMode;
    if (headerNextId > list->nextId)
        list->nextId = headerNextId;
    const std::uint32_t complete = version == 2 ? 0x0E : 0x7E;  // tags 1-3, or 1-6
    std::size_t at = 12;
    BookmarkEntry* e = nullptr;
    std::uint32_t seen = 0;
    ErrorNumber err = Err_none;
    while (err == Err_none && at < length) {
        if (e == nullptr && (e = BookmarkEntry_create()) == nullptr) {
            err = Err_outOfMemory;
            break;
        }
        const std::uint8_t tag = bytes[at++];
        if (tag <= 1) {
            char16_t* text = nullptr;
            bool oom = false;
            if (!binaryText(bytes, length, &at, &text, &oom))
                break;
            if (oom) {
                err = Err_outOfMemory;
                break;
            }
            if (tag == 0) {
                Heap_free(e->label);
                e->label = text;
                blankSeparators(e->label);
            } else {
                Url_destroy(e->url);
                e->url = *text != 0 ? Url_create(text) : nullptr;
                bool failed = *text != 0 && e->url == nullptr;
                Heap_free(text);
                if (failed) {
                    err = Err_outOfMemory;
                    break;
                }
            }
        } else if (tag <= 6) {
            const std::size_t size = tag == 4 || tag == 5 ? 10 : 6;
            if (length - at < size)
                break;
            const std::uint32_t a = le32(bytes + at), b = size == 10 ? le32(bytes + at + 4) : 0;
            switch (tag) {
            case 2: e->date = static_cast<std::int32_t>(a); break;
            case 3: e->id = a; break;
            case 4: e->viewX = static_cast<std::int32_t>(a); e->viewY = static_cast<std::int32_t>(b); break;
            case 5: e->viewY = static_cast<std::int32_t>(a); e->zoom = static_cast<std::int32_t>(b); break;
            case 6:
                e->zoom = static_cast<std::int32_t>(a);
                if (e->zoom != 0 && e->viewX != 0 && e->viewY != 0)
                    e->hasView = 1;
                break;
            default: break;
            }
            at += size;
        } else {
            continue;  // an unknown tag is passed over
        }
        seen |= 1u << tag;
        if ((seen & complete) != complete)
            continue;
        seen = 0;
        if (e->url == nullptr || e->id == 0 || e->id >= headerNextId) {
            BookmarkEntry_release(&e);
            continue;
        }
        noteEntry(list, e);
        if ((err = insertAt(list, list->count, e)) == Err_none)
            e = nullptr;
    }
    BookmarkEntry_release(&e);
    return err;
}

// ---------------------------------------------------------------------------
// Thumbnails

// The entry's picture from its file or its skin slot. An entry whose file
// cannot be read loses the file and shows the empty picture; without even
// that it shows none but stays in the list.
void loadThumbnail(BookmarkList* list, BookmarkEntry* e)
{
    if (list->skin == nullptr)
        return;
    releaseThumbnail(e);
    if (isCategoryRecord(list, e)) {
        (void)Skin_createSlotElement(list->skin, &e->thumbnail, BookmarkSkin_category, 0, nullptr);
        return;
    }
    char16_t* url = e->id != 0 ? fileUrlText(list, u"-", &e->id) : nullptr;
    ErrorNumber err = url == nullptr ? Err_appRecordVersion
                                     : Skin_createUrlElement(list->skin, list->ctx, nullptr, &e->thumbnail, url);
    Heap_free(url);
    if (err == Err_none)
        return;
    e->thumbnail = nullptr;
    if (e->id != 0)
        deleteThumbnailFile(list, e->id);
    (void)Skin_createSlotElement(list->skin, &e->thumbnail, BookmarkSkin_noThumbnail, 0, nullptr);
}

// Writes a dirty thumbnail to its file; success clears the mark.
void saveThumbnail(BookmarkList* list, BookmarkEntry* e)
{
    if (e->thumbnailDirty == 0 || isCategoryRecord(list, e))
        return;
    if (e->thumbnail == nullptr || list->skin == nullptr) {
        e->thumbnailDirty = 0;
        return;
    }
    char16_t* url = fileUrlText(list, u"-", &e->id);
    if (url == nullptr)
        return;
    char* path = nullptr;
    if (localPath(list, u"-", &e->id, &path) == Err_none)
        makeFolderOf(path);
    Heap_free(path);
    if (UiImageElement_saveAsBmp(list->skin, list->ctx, e->thumbnail, 3, url) == Err_none)
        e->thumbnailDirty = 0;
    Heap_free(url);
}

// The empty picture in place of the entry's own, whose file goes.
void resetThumbnail(BookmarkList* list, BookmarkEntry* e)
{
    deleteThumbnailFile(list, e->id);
    releaseThumbnail(e);
    if (list->skin != nullptr)
        (void)Skin_createSlotElement(list->skin, &e->thumbnail, BookmarkSkin_noThumbnail, 0, nullptr);
    e->thumbnailDirty = 0;
}

// Removes index: its thumbnail file and the list's reference.
void removeAt(BookmarkList* list, std::uint32_t index)
{
    BookmarkEntry* e = takeAt(list, index);
    deleteThumbnailFile(list, e->id);
    BookmarkEntry_release(&e);
}

ErrorNumber readFile(const char* path, std::uint8_t** bytes, std::size_t* length)
{
    *bytes = nullptr;
    *length = 0;
    PalFile* file = nullptr;
    ErrorNumber err = PalFile_openPath(nullptr, &file, path, PalFile_modeRead);
    if (err != Err_none)
        return err;
    std::uint64_t size = 0;
    err = PalFile_size(file, &size);
    if (err == Err_none && size > k_maxStoreBytes)
        err = Err_appStoreFormat;
    if (err == Err_none && (*bytes = static_cast<std::uint8_t*>(Heap_alloc(size + 1))) == nullptr)
        err = Err_outOfMemory;
    if (err == Err_none) {
        std::size_t got = static_cast<std::size_t>(size);
        err = PalFile_read(file, *bytes, &got);
        *length = got;
    }
    (void)PalFile_close(file);
    if (err != Err_none) {
        Heap_free(*bytes);
        *bytes = nullptr;
        *length = 0;
    }
    return err;
}

void sortByDate(BookmarkList* list)
{
    std::stable_sort(list->entries, list->entries + list->count, [](const BookmarkEntry* a, const BookmarkEntry* b) {
        return BookmarkList_compare(BookmarkSort_date, a, b) < 0;
    });
}

}  // namespace

// ---- Entries ----

BookmarkEntry* BookmarkEntry_create()
{
    void* block = Heap_calloc(1, sizeof(BookmarkEntry));
    if (block == nullptr)
        return nullptr;
    auto* e = new (block) BookmarkEntry();
    e->refCount = 1;
    return e;
}

BookmarkEntry* BookmarkEntry_addRef(BookmarkEntry* entry)
{
    if (entry != nullptr)
        entry->refCount.fetch_add(1);
    return entry;
}

void BookmarkEntry_release(BookmarkEntry** entry)
{
    if (entry == nullptr || *entry == nullptr)
        return;
    BookmarkEntry* e = *entry;
    *entry = nullptr;
    if (e->refCount.fetch_sub(1) != 1)
        return;
    releaseThumbnail(e);
    Url_destroy(e->url);
    Heap_free(e->label);
    e->~BookmarkEntry();
    Heap_free(e);
}

const Url* BookmarkEntry_url(const BookmarkEntry* entry) { return entry != nullptr ? entry->url : nullptr; }
UiElement* BookmarkEntry_thumbnail(const BookmarkEntry* entry) { return entry != nullptr ? entry->thumbnail : nullptr; }
const char16_t* BookmarkEntry_label(const BookmarkEntry* entry) { return entry != nullptr ? entry->label : nullptr; }
std::int32_t BookmarkEntry_date(const BookmarkEntry* entry) { return entry != nullptr ? entry->date : 0; }
std::uint32_t BookmarkEntry_id(const BookmarkEntry* entry) { return entry != nullptr ? entry->id : 0; }
std::int32_t BookmarkEntry_category(const BookmarkEntry* entry) { return entry != nullptr ? entry->category : 0; }

ErrorNumber BookmarkEntry_setUrl(BookmarkEntry* entry, const Url* url)
{
    if (entry == nullptr)
        return Err_appNull;
    Url* copy = nullptr;
    if (url != nullptr) {
        if ((copy = Url_clone(url)) == nullptr)
            return Err_outOfMemory;
        Url_setBinding(copy, nullptr);
    }
    Url_destroy(entry->url);
    entry->url = copy;
    return Err_none;
}

ErrorNumber BookmarkEntry_setLabel(BookmarkEntry* entry, const char16_t* label)
{
    if (entry == nullptr)
        return Err_appNull;
    char16_t* copy = nullptr;
    if (label != nullptr && (copy = UStr_dup(label)) == nullptr)
        return Err_outOfMemory;
    blankSeparators(copy);
    Heap_free(entry->label);
    entry->label = copy;
    return Err_none;
}

void BookmarkEntry_setView(BookmarkEntry* entry, std::int32_t x, std::int32_t y, std::int32_t zoom)
{
    if (entry == nullptr)
        return;
    entry->viewX = x;
    entry->viewY = y;
    entry->zoom = zoom;
    entry->hasView = x != 0 || y != 0 || zoom != 0 ? 1 : 0;
}

void BookmarkEntry_setCategory(BookmarkEntry* entry, std::int32_t category)
{
    if (entry != nullptr)
        entry->category = category;
}

void BookmarkEntry_setThumbnail(BookmarkEntry* entry, UiElement* thumbnail)
{
    if (entry == nullptr) {
        if (thumbnail != nullptr)
            UiElement_release(&thumbnail);
        return;
    }
    releaseThumbnail(entry);
    entry->thumbnail = thumbnail;
    entry->thumbnailDirty = 1;
}

void BookmarkEntry_setDateNow(const BookmarkList* list, BookmarkEntry* entry)
{
    if (entry != nullptr)
        entry->date = static_cast<std::int32_t>(nowSeconds(list));
}

// ---- Lists ----

ErrorNumber BookmarkList_createWithContext(EngineContext* ctx, SkinImageSet* skin, BookmarkList** out,
                                           const char16_t* base, std::uint32_t version)
{
    if (out == nullptr)
        return Err_appNull;
    *out = nullptr;
    void* block = Heap_calloc(1, sizeof(BookmarkList));
    if (block == nullptr)
        return Err_outOfMemory;
    auto* list = new (block) BookmarkList();
    list->ctx = ctx;
    list->skin = skin;
    list->nextId = 1;
    list->nextCategory = 1;
    list->version = version < 4 ? 4 : version;
    ErrorNumber err = Err_none;
    if (base != nullptr && (list->base = UStr_dup(base)) == nullptr)
        err = Err_outOfMemory;
    if (err == Err_none && (list->categoryUrl = Url_create(u"/nimbo_dir/bookmarks/category")) == nullptr)
        err = Err_outOfMemory;
    if (err == Err_none && (err = PalLock_init(ctx, &list->lock)) == Err_none)
        list->lockMade = true;
    if (err != Err_none) {
        BookmarkList_destroy(&list);
        return err;
    }
    *out = list;
    return Err_none;
}

ErrorNumber BookmarkList_create(AppObject* app, BookmarkList** list, const char16_t* base, std::uint32_t version)
{
    if (app == nullptr)
        return Err_appNull;
    return BookmarkList_createWithContext(app->engine, app->skin, list, base, version);
}

void BookmarkList_destroy(BookmarkList** list)
{
    if (list == nullptr || *list == nullptr)
        return;
    BookmarkList* l = *list;
    *list = nullptr;
    for (std::uint32_t i = 0; i < l->count; ++i)
        BookmarkEntry_release(&l->entries[i]);
    Heap_free(l->entries);
    Heap_free(l->base);
    Url_destroy(l->categoryUrl);
    if (l->lockMade)
        PalLock_destroy(&l->lock);
    l->~BookmarkList();
    Heap_free(l);
}

void BookmarkList_lock(BookmarkList* list)
{
    if (list != nullptr && list->lockMade)
        PalLock_enter(&list->lock);
}

void BookmarkList_unlock(BookmarkList* list)
{
    if (list != nullptr && list->lockMade)
        PalLock_leave(&list->lock);
}

int BookmarkList_compare(std::uint32_t mode, const BookmarkEntry* a, const BookmarkEntry* b)
{
    switch (mode) {
    case BookmarkSort_label:
        if (a->label == nullptr || b->label == nullptr)
            return (a->label != nullptr ? 1 : 0) - (b->label != nullptr ? 1 : 0);
        return UStr_compare(a->label, b->label);
    case BookmarkSort_url:
        if (a->url == nullptr || b->url == nullptr)
            return (a->url != nullptr ? 1 : 0) - (b->url != nullptr ? 1 : 0);
        return Url_compare(a->url, b->url, UrlPart_scheme | UrlPart_authority | UrlPart_path | UrlPart_query);
    case BookmarkSort_category:
        if (a->category != b->category)
            return a->category < b->category ? -1 : 1;
        return BookmarkList_compare(BookmarkSort_url, a, b);
    default:
        return a->date == b->date ? 0 : a->date > b->date ? -1 : 1;
    }
}

ErrorNumber BookmarkStore_parse(BookmarkList* list, const std::uint8_t* bytes, std::size_t length)
{
    if (list == nullptr || (bytes == nullptr && length > 0))
        return Err_appNull;
    if (length < 4)
        return Err_appStoreFormat;
    // Every text store starts with U+FEFF, so its first word is large. The
    // records are appended and sorted once (stable: equal entries keep
    // their order in the file), which is what inserting each in order gives.
    ErrorNumber err = le32(bytes) >= 4 ? parseText(list, bytes, length) : parseBinary(list, bytes, length);
    BookmarkList_sort(list);
    return err;
}

ErrorNumber BookmarkStore_format(const BookmarkList* list, std::uint8_t** bytes, std::size_t* length)
{
    if (bytes == nullptr || length == nullptr)
        return Err_appNull;
    *bytes = nullptr;
    *length = 0;
    if (list == nullptr)
        return Err_appNull;
    const std::uint32_t version = versionToWrite(list);
    if (version > 5)
        return Err_appRecordVersion;
    Text16 t;
    formatHeader(t, list, version);
    for (std::uint32_t i = 0; i < list->count && !t.failed; ++i)
        formatRecord(t, list->entries[i], version);
    if (t.failed)
        return Err_outOfMemory;
    *bytes = toBytes(t, length);
    return *bytes == nullptr ? Err_outOfMemory : Err_none;
}

ErrorNumber BookmarkList_load(AppObject* app, BookmarkList* list, int loadThumbnails)
{
    (void)app;
    if (list == nullptr)
        return Err_appNull;
    PalLockGuard guard(list->lockMade ? &list->lock : nullptr);
    char* path = nullptr;
    ErrorNumber err = localPath(list, u"-store", nullptr, &path);
    std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
    if (err == Err_none)
        err = readFile(path, &bytes, &length);
    Heap_free(path);
    if (err == Err_none)
        err = BookmarkStore_parse(list, bytes, length);
    if (err != Err_none) {
        Heap_free(bytes);
        return err;
    }
    for (std::uint32_t i = 0; i < list->count; ++i) {
        if (loadThumbnails != 0)
            loadThumbnail(list, list->entries[i]);
        list->entries[i]->thumbnailDirty = 0;
    }
    // The store is written again in the list's own version. When that would
    // write the very bytes just read, the file holds them already: the
    // write, with its flushes to disk, would only slow every start down.
    std::uint8_t* again = nullptr;
    std::size_t againLength = 0;
    const bool same = BookmarkStore_format(list, &again, &againLength) == Err_none && againLength == length &&
                      std::memcmp(again, bytes, length) == 0;
    Heap_free(again);
    Heap_free(bytes);
    return same ? Err_none : BookmarkList_save(app, list);
}

ErrorNumber BookmarkList_save(AppObject*, BookmarkList* list)
{
    if (list == nullptr)
        return Err_appNull;
    PalLockGuard guard(list->lockMade ? &list->lock : nullptr);
    std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
    ErrorNumber err = BookmarkStore_format(list, &bytes, &length);
    char* storePath = nullptr;
    char* tempPath = nullptr;
    if (err == Err_none)
        err = localPath(list, u"-store", nullptr, &storePath);
    if (err == Err_none)
        err = localPath(list, u"-temp", nullptr, &tempPath);
    if (err == Err_none) {
        makeFolderOf(storePath);
        for (std::uint32_t i = 0; i < list->count; ++i)
            saveThumbnail(list, list->entries[i]);
        err = PalFile_replaceThrough(storePath, tempPath, bytes, length);
    }
    Heap_free(bytes);
    Heap_free(storePath);
    Heap_free(tempPath);
    return err;
}

ErrorNumber BookmarkList_saveLocked(AppObject* app, BookmarkList* list)
{
    return BookmarkList_save(app, list);
}

ErrorNumber BookmarkList_append(AppObject* app, BookmarkList* list, BookmarkEntry* entry)
{
    if (list == nullptr || entry == nullptr)
        return Err_appNull;
    PalLockGuard guard(list->lockMade ? &list->lock : nullptr);
    // An entry with a category needs the version with the category field:
    // appended to a store written without it, it would lose its category.
    if (entry->category != 0 || versionToWrite(list) != (list->version < 4 ? 4 : list->version))
        return BookmarkList_save(app, list);
    char* path = nullptr;
    ErrorNumber err = localPath(list, u"-store", nullptr, &path);
    if (err != Err_none)
        return err;
    if (!PalFile_isRegularFile(path)) {
        Heap_free(path);
        return BookmarkList_save(app, list);
    }
    Text16 t;
    formatRecord(t, entry, versionToWrite(list));
    std::size_t length = 0;
    std::uint8_t* bytes = t.failed ? nullptr : toBytes(t, &length);
    PalFile* file = nullptr;
    if (bytes == nullptr)
        err = Err_outOfMemory;
    else if (PalFile_openPath(nullptr, &file, path, PalFile_modeAppend) != Err_none)
        err = BookmarkList_save(app, list);
    else {
        err = PalFile_write(file, bytes, length);
        (void)PalFile_close(file);
        saveThumbnail(list, entry);
    }
    Heap_free(bytes);
    Heap_free(path);
    return err;
}

ErrorNumber BookmarkList_add(AppObject* app, BookmarkList* list, BookmarkEntry** out, const Url* url,
                             const char16_t* label, UiElement* thumbnail, std::int32_t category, int appendNow)
{
    if (out != nullptr)
        *out = nullptr;
    if (list == nullptr)
        return Err_appNull;
    PalLockGuard guard(list->lockMade ? &list->lock : nullptr);
    BookmarkEntry* e = BookmarkEntry_create();
    if (e == nullptr)
        return Err_outOfMemory;
    ErrorNumber err = BookmarkEntry_setUrl(e, url);
    if (err == Err_none)
        err = BookmarkEntry_setLabel(e, label);
    if (err == Err_none && thumbnail != nullptr && (e->thumbnail = UiImageElement_clone(thumbnail)) == nullptr)
        err = Err_outOfMemory;
    if (err == Err_none)
        err = insertSorted(list, e);
    if (err != Err_none) {
        BookmarkEntry_release(&e);
        return err;
    }
    e->id = list->nextId++;
    e->date = static_cast<std::int32_t>(nowSeconds(list));
    e->thumbnailDirty = 1;
    e->category = category;
    if (out != nullptr)
        *out = BookmarkEntry_addRef(e);
    if (appendNow != 0 && BookmarkList_append(app, list, e) != Err_none)
        return Err_appAppendFailed;
    return Err_none;
}

ErrorNumber BookmarkList_addCategory(AppObject* app, BookmarkList* list, BookmarkEntry** out,
                                     const char16_t* label, std::int32_t* number, int appendNow)
{
    if (out != nullptr)
        *out = nullptr;
    if (number != nullptr)
        *number = 0;
    if (list == nullptr)
        return Err_appNull;
    PalLockGuard guard(list->lockMade ? &list->lock : nullptr);
    UiElement* picture = nullptr;
    if (list->skin != nullptr)
        (void)Skin_createSlotElement(list->skin, &picture, BookmarkSkin_category, 0, nullptr);
    const std::int32_t category = list->nextCategory;
    BookmarkEntry* e = nullptr;
    ErrorNumber err = BookmarkList_add(app, list, &e, list->categoryUrl, label, picture, category, appendNow);
    if (picture != nullptr)
        UiElement_release(&picture);
    if (e == nullptr)
        return err;
    ++list->nextCategory;
    if (number != nullptr)
        *number = category;
    if (out != nullptr)
        *out = e;
    else
        BookmarkEntry_release(&e);
    return err;
}

ErrorNumber BookmarkList_removeById(AppObject* app, BookmarkList* list, std::uint32_t id)
{
    if (list == nullptr)
        return Err_appNull;
    PalLockGuard guard(list->lockMade ? &list->lock : nullptr);
    std::int32_t index = indexOfId(list, id);
    if (index < 0)
        return Err_noSuchEntry;
    removeAt(list, static_cast<std::uint32_t>(index));
    return BookmarkList_save(app, list);
}

ErrorNumber BookmarkList_deleteEntry(AppObject* app, BookmarkList* list, std::uint32_t id)
{
    if (list == nullptr)
        return Err_appNull;
    PalLockGuard guard(list->lockMade ? &list->lock : nullptr);
    if (app != nullptr && app->lists != nullptr &&
        (app->currentView == AppView_bookmarks || app->currentView == AppView_history))
        app->lists->bookmarkViewRefresh = 1;
    std::int32_t index = indexOfId(list, id);
    if (index < 0)
        return Err_noSuchEntry;
    BookmarkEntry* e = list->entries[index];
    if (!isCategoryRecord(list, e))
        return BookmarkList_removeById(app, list, id);
    const std::int32_t category = e->category;
    for (std::uint32_t i = list->count; i-- > 0;)
        if (list->entries[i]->category == category)
            removeAt(list, i);
    for (std::uint32_t i = 0; i < list->count; ++i)
        if (list->entries[i]->category > category)
            --list->entries[i]->category;
    if (list->nextCategory > 1)
        --list->nextCategory;
    if (app != nullptr) {
        if (app->selectedCategory == static_cast<std::uint32_t>(category))
            app->selectedCategory = 0;
        else if (app->selectedCategory > static_cast<std::uint32_t>(category))
            --app->selectedCategory;
    }
    return BookmarkList_save(app, list);
}

BookmarkEntry* BookmarkList_entryById(BookmarkList* list, std::uint32_t id)
{
    if (list == nullptr)
        return nullptr;
    PalLockGuard guard(list->lockMade ? &list->lock : nullptr);
    std::int32_t index = indexOfId(list, id);
    return index < 0 ? nullptr : BookmarkEntry_addRef(list->entries[index]);
}

BookmarkEntry* BookmarkList_entryByUrl(BookmarkList* list, const Url* url)
{
    if (list == nullptr || url == nullptr)
        return nullptr;
    PalLockGuard guard(list->lockMade ? &list->lock : nullptr);
    for (std::uint32_t i = 0; i < list->count; ++i) {
        const Url* u = list->entries[i]->url;
        if (u != nullptr && Url_compare(u, url, UrlPart_whole) == 0)
            return BookmarkEntry_addRef(list->entries[i]);
    }
    return nullptr;
}

BookmarkEntry* BookmarkList_entryAt(BookmarkList* list, std::uint32_t index)
{
    if (list == nullptr)
        return nullptr;
    PalLockGuard guard(list->lockMade ? &list->lock : nullptr);
    return index < list->count ? BookmarkEntry_addRef(list->entries[index]) : nullptr;
}

std::uint32_t BookmarkList_count(const BookmarkList* list) { return list != nullptr ? list->count : 0; }
std::uint32_t BookmarkList_sortMode(const BookmarkList* list) { return list != nullptr ? list->sortMode : 0; }
std::uint32_t BookmarkList_nextId(const BookmarkList* list) { return list != nullptr ? list->nextId : 0; }

void BookmarkList_setSortMode(BookmarkList* list, std::uint32_t mode)
{
    if (list != nullptr)
        list->sortMode = mode;
}

void BookmarkList_sort(BookmarkList* list)
{
    if (list == nullptr)
        return;
    PalLockGuard guard(list->lockMade ? &list->lock : nullptr);
    const std::uint32_t mode = list->sortMode;
    std::stable_sort(list->entries, list->entries + list->count, [mode](const BookmarkEntry* a, const BookmarkEntry* b) {
        return BookmarkList_compare(mode, a, b) < 0;
    });
}

void BookmarkList_setBase(BookmarkList* list, char16_t* base)
{
    if (list == nullptr) {
        Heap_free(base);
        return;
    }
    Heap_free(list->base);
    list->base = base;
}

bool BookmarkList_isCategory(const BookmarkList* list, const BookmarkEntry* entry)
{
    return list != nullptr && isCategoryRecord(list, entry);
}

const char16_t* BookmarkList_categoryName(BookmarkList* list, std::int32_t n)
{
    if (n == 0)
        return u"Default";
    if (list == nullptr)
        return nullptr;
    PalLockGuard guard(list->lockMade ? &list->lock : nullptr);
    for (std::uint32_t i = 0; i < list->count; ++i)
        if (list->entries[i]->category == n && isCategoryRecord(list, list->entries[i]))
            return list->entries[i]->label != nullptr ? list->entries[i]->label : u"";
    return nullptr;
}

ErrorNumber BookmarkList_trim(AppObject* app, BookmarkList* list, std::uint32_t keep, std::uint32_t keepThumbnails)
{
    if (list == nullptr)
        return Err_appNull;
    PalLockGuard guard(list->lockMade ? &list->lock : nullptr);
    sortByDate(list);  // newest first
    bool changed = false;
    while (list->count > keep) {
        removeAt(list, list->count - 1);
        changed = true;
    }
    for (std::uint32_t i = keepThumbnails; i < list->count; ++i) {
        resetThumbnail(list, list->entries[i]);
        changed = true;
    }
    BookmarkList_sort(list);
    return changed ? BookmarkList_save(app, list) : Err_none;
}

ErrorNumber BookmarkList_expire(AppObject* app, BookmarkList* list, std::int64_t dateLimit, std::int64_t thumbLimit)
{
    if (list == nullptr)
        return Err_appNull;
    PalLockGuard guard(list->lockMade ? &list->lock : nullptr);
    sortByDate(list);
    bool changed = false;
    while (list->count > 0 && list->entries[list->count - 1]->date <= dateLimit) {
        removeAt(list, list->count - 1);
        changed = true;
    }
    for (std::uint32_t i = list->count; i-- > 0 && list->entries[i]->date < thumbLimit;) {
        resetThumbnail(list, list->entries[i]);
        changed = true;
    }
    BookmarkList_sort(list);
    return changed ? BookmarkList_save(app, list) : Err_none;
}

// ---- History ----

namespace {

// Updates e from slot by the bits of what.
ErrorNumber updateFromSlot(AppObject* app, BookmarkList* list, BookmarkEntry* e, std::int32_t slot, std::uint32_t what)
{
    DocumentSet* set = app->documents != nullptr ? app->documents->set : nullptr;
    const Url* url = set != nullptr ? DocumentSet_getUrl(set, slot) : nullptr;
    ErrorNumber err = Err_none;
    if ((what & HistoryWhat_url) != 0 && url != nullptr)
        err = BookmarkEntry_setUrl(e, url);
    if (err == Err_none && (what & HistoryWhat_label) != 0 && set != nullptr) {
        char16_t* title = DocumentSet_getText(set, slot, DocText_title | DocText_wholeUrl);
        if (title == nullptr)
            return Err_outOfMemory;
        if (url != nullptr && url->fragment != nullptr && *url->fragment != 0) {
            Text16 t;
            t.putField(title, UStr_len(title));
            t.putAscii(" - ");
            t.putField(url->fragment, UStr_len(url->fragment));
            t.put(0);
            Heap_free(title);
            if (t.failed)
                return Err_outOfMemory;
            title = t.data;
            t.data = nullptr;
        }
        blankSeparators(title);
        Heap_free(e->label);
        e->label = title;
    }
    if (err == Err_none && (what & HistoryWhat_date) != 0)
        BookmarkEntry_setDateNow(list, e);
    if (err == Err_none && (what & HistoryWhat_thumbnail) != 0 && set != nullptr && list->skin != nullptr) {
        // The page's picture, framed; the type icon when it has none yet. An
        // entry whose picture cannot be made keeps the one it had.
        const DocThumbnailRequest request{DocThumb_typeIcon | DocThumb_frame, slot, 0, k_entryThumbnailRule};
        UiElement* thumbnail = nullptr;
        if (DocumentSet_pageThumbnail(list->skin, set, &request, &thumbnail) == Err_none)
            BookmarkEntry_setThumbnail(e, thumbnail);
    }
    if (err == Err_none && (what & HistoryWhat_view) != 0 && set != nullptr) {
        std::int32_t x = 0, y = 0;
        DocumentSet_getViewOffset(set, slot, &x, &y, 0);
        BookmarkEntry_setView(e, x, y, DocumentSet_getZoom(set, slot));
    }
    return err;
}

}  // namespace

ErrorNumber History_storeSlot(AppObject* app, BookmarkList* list, std::int32_t slot, std::uint32_t what)
{
    if (app == nullptr || list == nullptr || slot < 0)
        return Err_appNull;
    DocumentSet* set = app->documents != nullptr ? app->documents->set : nullptr;
    const Url* url = set != nullptr ? DocumentSet_getUrl(set, slot) : nullptr;
    if (url == nullptr)
        return Err_none;
    PalLockGuard guard(list->lockMade ? &list->lock : nullptr);
    BookmarkEntry* e = BookmarkList_entryByUrl(list, url);
    if (e == nullptr)
        return Err_none;
    ErrorNumber err = updateFromSlot(app, list, e, slot, what);
    BookmarkEntry_release(&e);
    if ((what & HistoryWhat_date) != 0)
        BookmarkList_sort(list);
    if (app->lists != nullptr)
        app->lists->bookmarkViewRefresh = 1;
    App_wake(app);
    ErrorNumber saved = BookmarkList_save(app, list);
    return err != Err_none ? err : saved;
}

ErrorNumber History_add(AppObject* app, BookmarkList* list, std::int32_t slot)
{
    if (slot == -1)
        return Err_none;
    if (app == nullptr || list == nullptr || slot < 0)
        return Err_appNull;
    DocumentSet* set = app->documents != nullptr ? app->documents->set : nullptr;
    const Url* url = set != nullptr ? DocumentSet_getUrl(set, slot) : nullptr;
    if (url == nullptr)
        return Err_none;
    PalLockGuard guard(list->lockMade ? &list->lock : nullptr);
    BookmarkEntry* e = BookmarkList_entryByUrl(list, url);
    ErrorNumber err = Err_none;
    if (e == nullptr)
        err = BookmarkList_add(app, list, &e, nullptr, nullptr, nullptr, 0, 0);
    if (err == Err_none)
        err = updateFromSlot(app, list, e, slot, HistoryWhat_all);
    if (err == Err_none)
        BookmarkList_sort(list);
    if (err == Err_none)
        err = History_expire(app, 0);
    if (err == Err_none)
        err = History_expire(app, 1);
    if (err == Err_none && app->lists != nullptr && app->lists->backForward != nullptr)
        err = BackForward_push(app->lists->backForward, e);
    if (app->lists != nullptr)
        app->lists->bookmarkViewRefresh = 1;
    ErrorNumber saved = BookmarkList_save(app, list);
    BookmarkEntry_release(&e);
    return err != Err_none ? err : saved;
}

ErrorNumber History_expire(AppObject* app, std::uint32_t mode)
{
    if (app == nullptr || app->lists == nullptr || app->settings == nullptr)
        return Err_appNull;
    BookmarkList* history = app->lists->history;
    if (history == nullptr)
        return Err_none;
    if (mode == 0) {
        const std::int64_t limit = nowSeconds(history) - static_cast<std::int64_t>(app->settings->HistoryLife) * 86400;
        return BookmarkList_expire(app, history, limit, limit);
    }
    if (app->settings->historyLimit != 0) {
        const auto n = static_cast<std::uint32_t>(app->settings->historyLimit);
        return BookmarkList_trim(app, history, n, n);
    }
    return Err_none;
}

char16_t* History_latestUrlText(AppObject* app)
{
    if (app == nullptr || app->lists == nullptr || app->lists->history == nullptr)
        return nullptr;
    BookmarkList* list = app->lists->history;
    PalLockGuard guard(list->lockMade ? &list->lock : nullptr);
    const BookmarkEntry* latest = nullptr;
    for (std::uint32_t i = 0; i < list->count; ++i)
        if (list->entries[i]->url != nullptr && (latest == nullptr || list->entries[i]->date > latest->date))
            latest = list->entries[i];
    return latest != nullptr ? Url_toString(latest->url, UrlPart_whole) : nullptr;
}

// ---- Back and forward ----

ErrorNumber BackForward_create(BackForwardList** list, BookmarkList* history)
{
    if (list == nullptr)
        return Err_appNull;
    *list = static_cast<BackForwardList*>(Heap_calloc(1, sizeof(BackForwardList)));
    if (*list == nullptr)
        return Err_outOfMemory;
    (*list)->history = history;
    return Err_none;
}

void BackForward_destroy(BackForwardList** list)
{
    if (list == nullptr || *list == nullptr)
        return;
    for (BackForwardNode* n = (*list)->head; n != nullptr;) {
        BackForwardNode* next = n->next;
        Heap_free(n);
        n = next;
    }
    Heap_free(*list);
    *list = nullptr;
}

ErrorNumber BackForward_push(BackForwardList* list, const BookmarkEntry* entry)
{
    if (list == nullptr || entry == nullptr)
        return Err_appNull;
    if (list->current != nullptr && list->current->id == entry->id)
        return Err_none;
    // The forward part goes.
    BackForwardNode* after = list->current != nullptr ? list->current->next : list->head;
    while (after != nullptr) {
        BackForwardNode* next = after->next;
        Heap_free(after);
        --list->count;
        after = next;
    }
    if (list->current != nullptr)
        list->current->next = nullptr;
    else
        list->head = nullptr;
    list->tail = list->current;
    auto* node = static_cast<BackForwardNode*>(Heap_calloc(1, sizeof(BackForwardNode)));
    if (node == nullptr)
        return Err_outOfMemory;
    node->id = entry->id;
    node->previous = list->current;
    if (list->current != nullptr)
        list->current->next = node;
    else
        list->head = node;
    list->current = list->tail = node;
    ++list->count;
    return Err_none;
}

namespace {

BookmarkEntry* entryOfNode(const BackForwardList* list, const BackForwardNode* node)
{
    return node != nullptr && list->history != nullptr ? BookmarkList_entryById(list->history, node->id) : nullptr;
}

}  // namespace

BookmarkEntry* BackForward_next(BackForwardList* list)
{
    return list != nullptr && list->current != nullptr ? entryOfNode(list, list->current->next) : nullptr;
}

BookmarkEntry* BackForward_previous(BackForwardList* list)
{
    return list != nullptr && list->current != nullptr ? entryOfNode(list, list->current->previous) : nullptr;
}

BookmarkEntry* BackForward_at(BackForwardList* list, std::uint32_t n)
{
    if (list == nullptr)
        return nullptr;
    BackForwardNode* node = list->head;
    while (node != nullptr && n-- > 0)
        node = node->next;
    return entryOfNode(list, node);
}

int BackForward_move(BackForwardList* list, std::int32_t delta)
{
    if (list == nullptr || list->current == nullptr)
        return 1;
    BackForwardNode* node = list->current;
    for (std::int32_t i = 0; node != nullptr && i < (delta < 0 ? -static_cast<std::int64_t>(delta) : delta); ++i)
        node = delta > 0 ? node->next : node->previous;
    if (node == nullptr)
        return 1;
    list->current = node;
    return 0;
}

std::uint32_t BackForward_count(const BackForwardList* list) { return list != nullptr ? list->count : 0; }

std::int32_t BackForward_currentIndex(const BackForwardList* list)
{
    if (list == nullptr || list->current == nullptr)
        return -1;
    std::int32_t i = 0;
    for (const BackForwardNode* n = list->head; n != list->current; n = n->next)
        ++i;
    return i;
}

void BackForward_removeEntry(BackForwardList* list, const BookmarkEntry* entry)
{
    if (list == nullptr || entry == nullptr)
        return;
    for (BackForwardNode* n = list->head; n != nullptr;) {
        BackForwardNode* next = n->next;
        if (n->id == entry->id) {
            if (list->current == n)
                list->current = n->next != nullptr ? n->next : n->previous;
            if (n->previous != nullptr)
                n->previous->next = n->next;
            else
                list->head = n->next;
            if (n->next != nullptr)
                n->next->previous = n->previous;
            else
                list->tail = n->previous;
            Heap_free(n);
            --list->count;
        }
        n = next;
    }
}
