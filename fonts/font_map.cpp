// The font map file "map" with its [Library], [Defaults], [Supplements] and
// [Buffered] sections, scans of font directories and the aliases assigned
// after each scan.
#include "fonts/font_map.h"

#include <algorithm>
#include <cstring>

#include "fonts/font.h"
#include "fonts/font_engine.h"
#include "fonts/font_stream.h"
#include "fonts/sfnt.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/context.h"
#include "platform/heap.h"
#include "platform/pal_file.h"
#include "runtime/charset.h"
#include "runtime/ustr.h"

namespace {

// Builds and searches the table of font faces a FontMap owns. FontMap_read cuts the map file into
// lines and hands each to the reader of the current section, while FontMap_scanDirectory lists a
// folder first and opens its font files afterwards; both pass opened faces to addFaces, which
// takes them over. A scan ends by handing out the aliases anew, since they depend on the whole
// table. Lookups by name go through an index made on demand, so code that changes a name list or
// the table must call FontMap_namesChanged. FontEngine_scanSystemFonts runs the scans under the
// engine lock; the other functions take no lock themselves.
enum Section { Section_none, Section_buffered, Section_defaults, Section_library, Section_supplements };

// Makes room for one more item in a table of items of size bytes (doubling,
// at least 4 slots).
ErrorNumber growFor(void** items, std::uint32_t* capacity, std::uint32_t count, std::size_t size)
{
    // The caller raises count itself once the new slot is filled, so a failure between the two
    // leaves the table unchanged.
    if (count < *capacity)
        return 0;
    // Keeps both the doubled capacity and its size in bytes within 32 bits.
    if (*capacity > UINT32_MAX / 2 / size)
        return Err_outOfMemory;
    // A capacity of 0 or 1 becomes 4, then 8, 16 and so on.
    std::uint32_t wanted = *capacity * 2 < 4 ? 4 : *capacity * 2;
    void* grown = Heap_realloc(*items, static_cast<std::size_t>(wanted) * size);
    if (grown == nullptr)
        return Err_outOfMemory;
    *items = grown;
    *capacity = wanted;
    return 0;
}

// Works on any struct with items, capacity and count. The typed pointer goes through a void* local
// because growFor needs a void**; on failure the old pointer is written back unchanged.
template <typename Table>
ErrorNumber grow(Table& table)
{
    void* items = table.items;
    ErrorNumber e = growFor(&items, &table.capacity, table.count, sizeof *table.items);
    table.items = static_cast<decltype(table.items)>(items);
    return e;
}

bool isAsciiSpace(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// A new copy of [begin, end) without leading and trailing white space.
char16_t* dupTrimmed(const char16_t* begin, const char16_t* end)
{
    // Text of nothing but white space ends with begin equal to end and gives an empty copy, so a
    // null result means only that memory ran out.
    while (begin < end && isAsciiSpace(*begin))
        ++begin;
    while (end > begin && isAsciiSpace(end[-1]))
        --end;
    char16_t* copy = static_cast<char16_t*>(Heap_alloc((static_cast<std::size_t>(end - begin) + 1) * 2));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, begin, static_cast<std::size_t>(end - begin) * 2);
    copy[end - begin] = 0;
    return copy;
}

bool equalsNoCase(const char16_t* a, std::size_t length, const char* word)
{
    // The length test comes first because the comparison looks at length characters only: without
    // it "Bold" would also match the start of a longer word.
    return std::strlen(word) == length && UStr_compareNarrowNoCaseN(a, word, length) == 0;
}

// The last segment of a URL's path (a pointer into it) and its length.
const char16_t* lastSegment(const Url* url, std::size_t* length)
{
    // A path without "/" is taken whole, and one that ends in "/" gives an empty name. The pointer
    // lives as long as the URL does.
    const char16_t* path = url->path != nullptr ? url->path : u"";
    const char16_t* slash = UStr_findLastChar(path, u'/');
    const char16_t* name = slash != nullptr ? slash + 1 : path;
    *length = UStr_len(name);
    return name;
}

void destroyFaces(Font** faces, std::uint32_t from, std::uint32_t count)
{
    // Starts at from because earlier faces may already belong to the map; the array itself is
    // freed in either case.
    for (std::uint32_t i = from; i < count; ++i)
        Font_destroy(faces[i]);
    Heap_free(faces);
}

// Opens the font file at url. Every failure that is not about memory or a
// stop request means the file is no font the engine can use: 780 when
// there is no such local file, else 2309.
ErrorNumber openFontFile(EngineContext* ctx, const Url* url, Font*** faces, std::uint32_t* count)
{
    *faces = nullptr;
    *count = 0;
    char* path = nullptr;
    // This fails only with Err_outOfMemory or Err_vfsCannotOpen, so leaving early here keeps to
    // the error rule above.
    ERR_TRY(FontMap_localPath(ctx, url, &path));
    ErrorNumber e;
    // Checked before opening, so that a missing file keeps its own error apart from a file that is
    // no usable font.
    if (!PalFile_isRegularFile(path))
        e = Err_vfsCannotOpen;
    else
        e = Sfnt_openFile(ctx, path, faces, count);
    Heap_free(path);
    if (e != 0 && e != Err_outOfMemory && e != Err_stopped && e != Err_vfsCannotOpen)
        e = Err_fontUnsupported;
    return e;
}

// Compares with case, unlike the supplements. It is asked when faces are added, so a [Buffered]
// line affects only files opened after it was read.
bool isBuffered(const FontMap* map, const Url* url)
{
    std::size_t length;
    const char16_t* name = lastSegment(url, &length);
    for (std::uint32_t i = 0; i < map->buffered.count; ++i)
        if (UStr_len(map->buffered.items[i]) == length && UStr_compareN(name, map->buffered.items[i], length) == 0)
            return true;
    return false;
}

// Appends faces[0..count-1] of the file at url to the faces table, each
// with its own copy of the URL. The faces are taken over (destroyed on
// failure).
ErrorNumber addFaces(FontMap* map, const Url* url, Font** faces, std::uint32_t count)
{
    // Asked once, since all faces of one file share its name.
    bool buffered = isBuffered(map, url);
    for (std::uint32_t i = 0; i < count; ++i) {
        Url* copy = Url_clone(url);
        ErrorNumber e = copy != nullptr ? grow(map->faces) : Err_outOfMemory;
        if (e != 0) {
            Url_destroy(copy);
            // Faces before i are in the map already and stay there; only those from i on are still
            // ours to destroy.
            destroyFaces(faces, i, count);
            return e;
        }
        if (buffered && faces[i]->stream != nullptr)
            FontStream_setReadWhole(faces[i]->stream);
        map->faces.items[map->faces.count++] = {copy, faces[i]};
        // An index built earlier would not know the new face, so it is dropped and the next lookup
        // builds another.
        FontMap_namesChanged(map);
    }
    // Only the array goes; the fonts in it now belong to the map.
    Heap_free(faces);
    return 0;
}

// ---------------------------------------------------------------------------
// Section readers: line is the whole line (terminated), without its end.

// family, slant, -, weight, -, -, font file
ErrorNumber readLibrary(EngineContext* ctx, FontMap* map, const Url* directory, const char16_t* line)
{
    // field[k] is the start of field k. Each field ends one character before the next one starts,
    // at its comma or at the terminator.
    const char16_t* field[8];
    field[0] = line;
    int commas = 0;
    // Splitting stops at the sixth comma, so further commas belong to the font file's name.
    for (const char16_t* p = line; *p != 0 && commas < 6; ++p)
        if (*p == u',')
            field[++commas] = p + 1;
    if (commas < 6)
        return Err_fontMapSeparator;
    // A made-up start one past the terminator lets trimmed treat the last field like the others.
    // In "A,Italic,-,Bold,-,-,a.ttf" field 1 starts at 2 and field 2 at 9, so field 1 is [2, 8),
    // "Italic".
    field[7] = line + UStr_len(line) + 1;
    auto trimmed = [&](int k, std::size_t* length) {
        const char16_t* b = field[k];
        const char16_t* e = field[k + 1] - 1;
        while (b < e && isAsciiSpace(*b))
            ++b;
        while (e > b && isAsciiSpace(e[-1]))
            --e;
        *length = static_cast<std::size_t>(e - b);
        return b;
    };
    std::size_t n;
    const char16_t* slant = trimmed(1, &n);
    // A slant word that is neither of the two adds no bit, while an unknown or empty weight counts
    // as regular.
    std::uint32_t style = 0;
    if (equalsNoCase(slant, n, "Italic"))
        style = FontStyle_italic;
    else if (equalsNoCase(slant, n, "Oblique"))
        style = FontStyle_oblique;
    const char16_t* weight = trimmed(3, &n);
    if (equalsNoCase(weight, n, "Bold"))
        style |= FontStyle_bold;
    else if (equalsNoCase(weight, n, "Black"))
        style |= 8;
    else
        style |= FontStyle_regular;

    const char16_t* fileStart = trimmed(6, &n);
    char16_t* fileText = UStr_dupN(fileStart, n);
    if (fileText == nullptr)
        return Err_outOfMemory;
    Url* url = Url_create(fileText);
    Heap_free(fileText);
    if (url == nullptr)
        return Err_outOfMemory;
    // Only a URL with exactly these three parts is used as written; anything else, such as a bare
    // file name, is resolved against the font directory.
    if (Url_partsPresent(url) != (UrlPart_scheme | UrlPart_authority | UrlPart_path)) {
        Url* resolved = Url_resolve(directory, url);
        Url_destroy(url);
        if (resolved == nullptr)
            return Err_outOfMemory;
        url = resolved;
    }
    Font** faces;
    std::uint32_t count;
    ErrorNumber e = openFontFile(ctx, url, &faces, &count);
    if (e == 0 && count != 0) {
        // The family and style of the line go to the first face only; further faces of a
        // collection keep what their file gave them.
        const char16_t* family = trimmed(0, &n);
        char16_t* name = UStr_dupN(family, n);
        Font* first = faces[0];
        if (name == nullptr) {
            e = Err_outOfMemory;
        } else {
            // The family is added while the list stays short enough for it
            // and a separator to spare; the style is set in any case.
            if (n != 0 && UStr_len(first->names) + n + 3 < Font_nameCapacity)
                e = Font_appendNameWithin(first, name, 0);
            first->style = style;
            Heap_free(name);
        }
        // Until addFaces is called the faces are ours to destroy; from then on it owns them, even
        // when it fails.
        if (e != 0)
            destroyFaces(faces, 0, count);
        else
            e = addFaces(map, url, faces, count);
    } else if (e == 0) {
        // A file without faces is no error, but its array still has to be freed.
        Heap_free(faces);
    }
    Url_destroy(url);
    return e;
}

// key ":" value, split at the first ":"; the key is kept as written and
// the value trimmed.
ErrorNumber readPair(decltype(FontMap::defaults)& table, const char16_t* line)
{
    // Later colons stay in the value, so "a.ttf: X:Y" gives the key "a.ttf" and the value "X:Y",
    // which is itself a list of two names.
    const char16_t* colon = UStr_findChar(line, u':');
    if (colon == nullptr)
        return Err_fontMapSeparator;
    // Room is made before the copies, so a failure here has nothing to free.
    ERR_TRY(grow(table));
    char16_t* key = UStr_dupN(line, static_cast<std::size_t>(colon - line));
    char16_t* value = dupTrimmed(colon + 1, colon + 1 + UStr_len(colon + 1));
    // One of the two may have been made, so both are released.
    if (key == nullptr || value == nullptr) {
        Heap_free(key);
        Heap_free(value);
        return Err_outOfMemory;
    }
    table.items[table.count++] = {key, value};
    return 0;
}

ErrorNumber readBuffered(FontMap* map, const char16_t* line)
{
    ERR_TRY(grow(map->buffered));
    // The whole line is the file name, blanks included, because isBuffered compares it exactly.
    char16_t* name = UStr_dup(line);
    if (name == nullptr)
        return Err_outOfMemory;
    map->buffered.items[map->buffered.count++] = name;
    return 0;
}

// Handles one line of the map file (bytes [0, length), without the LF).
ErrorNumber handleLine(EngineContext* ctx, FontMap* map, const Url* directory, Section* section,
                       const std::uint8_t* bytes, std::size_t length)
{
    // Takes off the CR of a CR LF line end, so that a line holding only a CR counts as empty.
    if (length > 0 && bytes[length - 1] == '\r')
        --length;
    if (length == 0 || bytes[0] == '#')
        return 0;
    char16_t line[FontMap_lineCapacity];
    std::size_t consumed = 0, produced = 0;
    // The caller passes fewer than FontMap_lineCapacity bytes and UTF-8 never gives more UTF-16
    // units than it has bytes, so the line fits. The two bytes held back are for the terminator.
    ErrorNumber e = Charset_decodeUtf8(bytes, length, line, sizeof line - 2, &consumed, &produced);
    // A character cut off at the end of the line is tolerated: what was decoded before it is used.
    if (e != 0 && e != Err_charsetIncomplete)
        return e;
    std::size_t units = produced / 2;
    line[units] = 0;
    // At least two units are needed so that units - 2 below cannot wrap; "[]" gives an empty name,
    // which is no known section. The lines after an unknown header are ignored until the next
    // known one.
    if (line[0] == u'[' && units >= 2 && line[units - 1] == u']') {
        const char16_t* name = line + 1;
        std::size_t n = units - 2;
        *section = equalsNoCase(name, n, "Buffered")      ? Section_buffered
                   : equalsNoCase(name, n, "Defaults")    ? Section_defaults
                   : equalsNoCase(name, n, "Library")     ? Section_library
                   : equalsNoCase(name, n, "Supplements") ? Section_supplements
                                                          : Section_none;
        return 0;
    }
    switch (*section) {
    case Section_library:
        return readLibrary(ctx, map, directory, line);
    case Section_defaults:
        return readPair(map->defaults, line);
    case Section_supplements:
        return readPair(map->supplements, line);
    case Section_buffered:
        return readBuffered(map, line);
    case Section_none:
        break;
    }
    return 0;
}

// The URL of a directory with a final "/", so that names resolve inside it.
Url* directoryWithSlash(const Url* directory)
{
    Url* copy = Url_clone(directory);
    if (copy == nullptr)
        return nullptr;
    // Resolving a name replaces whatever follows the last "/": "map" against "/fonts" gives
    // "/map", against "/fonts/" it gives "/fonts/map".
    std::size_t n = UStr_len(copy->path);
    if (n == 0 || copy->path[n - 1] != u'/') {
        char16_t* path = UStr_append(copy->path, u"/");
        if (path == nullptr) {
            Url_destroy(copy);
            return nullptr;
        }
        // The appended text takes the place of the old path, so the URL still owns just one
        // string.
        copy->path = path;
    }
    return copy;
}

// The URL of the entry name of a directory ("%", "?" and "#" escaped, and
// "./" in front so that a ":" in the name is not taken for a scheme).
Url* entryUrl(EngineContext* ctx, const Url* directory, const char16_t* name)
{
    // Escaping comes before joining and resolving, else a file "a#b.ttf" would end at the "#" when
    // the URL is parsed.
    char16_t* escaped = UStr_escapeChars(name, u"%?#");
    if (escaped == nullptr)
        return nullptr;
    char16_t* relative = UStr_append(nullptr, u"./");
    char16_t* joined = relative != nullptr ? UStr_append(relative, escaped) : nullptr;
    Heap_free(escaped);
    // On success joined has taken over relative; on failure relative is still ours and is freed
    // here.
    if (joined == nullptr) {
        Heap_free(relative);
        return nullptr;
    }
    Url* url = Url_resolveText(ctx, joined, directory);
    Heap_free(joined);
    return url;
}

ErrorNumber applySupplements(const FontMap* map, const Url* url, Font** faces, std::uint32_t count)
{
    std::size_t length;
    const char16_t* name = lastSegment(url, &length);
    // At most 31 characters of the file name count, so for a longer name the key must be exactly
    // its first 31 characters. Case does not matter.
    if (length > 31)
        length = 31;
    for (std::uint32_t i = 0; i < map->supplements.count; ++i) {
        const FontMapPair& p = map->supplements.items[i];
        if (UStr_len(p.key) != length || UStr_compareNoCaseN(p.key, name, length) != 0)
            continue;
        // The first entry for a file applies; the aliases are appended
        // whatever the length of the list.
        for (std::uint32_t k = 0; k < count; ++k)
            ERR_TRY(Font_appendNameWithin(faces[k], p.value, 0));
        break;
    }
    return 0;
}

// Keeps a scan from adding a file again that a [Library] line or an earlier scan brought in, so
// the family and style given there stand.
bool alreadyMapped(const FontMap* map, const Url* url)
{
    for (std::uint32_t i = 0; i < map->faces.count; ++i)
        if (Url_equals(map->faces.items[i].url, url))
            return true;
    return false;
}

// Cuts the name list before "unicode" (at the ":" before that name).
void dropUnicode(Font* font)
{
    if (font->names == nullptr)
        return;
    const char16_t* found = UStr_find(font->names, u"unicode");
    if (found == nullptr)
        return;
    // Everything after that ":" goes too: "Arial:unicode:Symbol" becomes "Arial". When "unicode"
    // belongs to the first name the list becomes empty.
    std::size_t at = static_cast<std::size_t>(found - font->names);
    while (at > 0 && font->names[at] != u':')
        --at;
    font->names[at] = 0;
}

}  // namespace

// ---------------------------------------------------------------------------

ErrorNumber FontMap_create(FontMap** out)
{
    *out = static_cast<FontMap*>(Heap_calloc(1, sizeof(FontMap)));
    // The zeroed record is already an empty map: the tables have no slots, and a null nameIndex
    // means that no index is built.
    return *out != nullptr ? ErrorNumber{0} : Err_outOfMemory;
}

void FontMap_destroy(FontMap* map)
{
    if (map == nullptr)
        return;
    // The map owns each face and its URL, so font pointers taken from it end here.
    for (std::uint32_t i = 0; i < map->faces.count; ++i) {
        Font_destroy(map->faces.items[i].font);
        Url_destroy(map->faces.items[i].url);
    }
    Heap_free(map->faces.items);
    // Frees the name index; it reads nothing of the faces freed above.
    FontMap_namesChanged(map);
    for (auto* table : {&map->defaults, &map->supplements}) {
        for (std::uint32_t i = 0; i < table->count; ++i) {
            Heap_free(table->items[i].key);
            Heap_free(table->items[i].value);
        }
        Heap_free(table->items);
    }
    for (std::uint32_t i = 0; i < map->buffered.count; ++i)
        Heap_free(map->buffered.items[i]);
    Heap_free(map->buffered.items);
    Heap_free(map);
}

// Turns the URL's local path into a newly allocated UTF-8 string that the caller frees.
ErrorNumber FontMap_localPath(EngineContext* ctx, const Url* url, char** path)
{
    *path = nullptr;
    char16_t* wide = nullptr;
    ErrorNumber e = Vfs_localPath(ctx, url, &wide);
    // Everything but lack of memory becomes Err_vfsCannotOpen, which the map reader and the scans
    // pass over.
    if (e != 0)
        return e == Err_outOfMemory ? e : Err_vfsCannotOpen;
    std::size_t units = UStr_len(wide);
    // One UTF-16 unit needs at most three bytes, and a surrogate pair needs four for its two
    // units, so this always suffices.
    char* narrow = static_cast<char*>(Heap_alloc(units * 3 + 1));
    if (narrow == nullptr) {
        Heap_free(wide);
        return Err_outOfMemory;
    }
    std::size_t o = 0;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t c = wide[i];
        // Joins a surrogate pair and steps over its second half: D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600. A half without its partner becomes U+FFFD below, so the output
        // stays valid UTF-8.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00u);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        if (c < 0x80) {
            narrow[o++] = static_cast<char>(c);
        } else if (c < 0x800) {
            // U+00E9 gives C3 A9: the upper bits 3 go into the first byte and the low six, 0x29,
            // into the second.
            narrow[o++] = static_cast<char>(0xC0 | c >> 6);
            narrow[o++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // U+20AC gives E2 82 AC, six bits in each of the last two bytes.
            narrow[o++] = static_cast<char>(0xE0 | c >> 12);
            narrow[o++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            narrow[o++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {  // a pair took two units, so four bytes fit
            narrow[o++] = static_cast<char>(0xF0 | c >> 18);
            narrow[o++] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
            narrow[o++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            narrow[o++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    narrow[o] = 0;
    Heap_free(wide);
    *path = narrow;
    return 0;
}

// Compares whole names between colons without case, so "Arial" is not found in "Arial Black".
bool FontMap_namesHold(const char16_t* names, const char16_t* name, std::size_t length)
{
    if (names == nullptr)
        return false;
    const char16_t* p = names;
    for (;;) {
        const char16_t* end = p;
        while (*end != 0 && *end != u':')
            ++end;
        // Length 0 matches an empty name, as in an empty list or between the colons of "A::B",
        // without reading name.
        if (static_cast<std::size_t>(end - p) == length && (length == 0 || UStr_compareNoCaseN(p, name, length) == 0))
            return true;
        if (*end == 0)
            return false;
        p = end + 1;
    }
}

// ---------------------------------------------------------------------------
// The name index: every name of every face's name list, lower-cased into
// one pool, grouped by name (sorted by hash, then by name), each name with
// the faces holding it in the faces table's order. A lookup so costs a
// binary search and one comparison instead of a walk over every name of
// every face.

struct FontMapNameKey {
    std::uint32_t hash;
    std::uint32_t offset, length;  // the lower-cased name in the pool
    std::uint32_t first, count;    // its faces in the faces array
};

// Owned by the map. Faces are held as positions in the faces table, not as pointers, so the table
// may move in memory. Pool names lie end to end without terminators; the offset and length in a
// key bound them.
struct FontMapNameIndex {
    FontMapNameKey* keys;
    std::uint32_t keyCount;
    char16_t* pool;
    std::uint32_t* faces;
};

namespace {

// The longest name a lookup lowers on the stack; longer ones are looked up
// by walking the faces.
constexpr std::size_t k_indexedNameLimit = 512;

// Building and lookup must both hash the lower-cased text with this function, or a name would not
// be found. Equal hashes do not prove equal names, so both also compare the characters.
std::uint32_t hashLowered(const char16_t* name, std::size_t length)
{
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < length; ++i)
        h = (h ^ name[i]) * 16777619u;
    return h;
}

// Calls each(face, name, length) for every name of every face's list.
template <typename Each>
void forEachName(const FontMap* map, Each each)
{
    for (std::uint32_t i = 0; i < map->faces.count; ++i) {
        const char16_t* p = map->faces.items[i].font->names;
        if (p == nullptr)
            continue;
        // Splits as FontMap_namesHold does, empty names included: an empty list gives one empty
        // name, "A::B" gives three names.
        for (;;) {
            const char16_t* end = p;
            while (*end != 0 && *end != u':')
                ++end;
            each(i, p, static_cast<std::size_t>(end - p));
            if (*end == 0)
                break;
            p = end + 1;
        }
    }
}

// Also takes a half-built index, whose missing arrays are null because the record was zeroed.
void freeNameIndex(FontMapNameIndex* index)
{
    if (index == nullptr)
        return;
    Heap_free(index->keys);
    Heap_free(index->pool);
    Heap_free(index->faces);
    Heap_free(index);
}

FontMapNameIndex* buildNameIndex(const FontMap* map)
{
    // The first walk only counts, so that each array can be allocated once at its final size.
    std::size_t names = 0, units = 0;
    forEachName(map, [&](std::uint32_t, const char16_t*, std::size_t length) {
        ++names;
        units += length;
    });
    // Offsets and counts are kept in 32 bits; a larger map gets no index, and lookups report that
    // they cannot answer.
    if (names >= UINT32_MAX / 2 || units >= UINT32_MAX / 2)
        return nullptr;
    struct Entry {
        std::uint32_t hash, offset, length, face;
    };
    auto* index = static_cast<FontMapNameIndex*>(Heap_calloc(1, sizeof(FontMapNameIndex)));
    // The spare element avoids an allocation of size 0 when there are no names; in the pool it
    // also holds the last terminator.
    auto* entries = static_cast<Entry*>(Heap_alloc((names + 1) * sizeof(Entry)));
    if (index != nullptr) {
        index->pool = static_cast<char16_t*>(Heap_alloc((units + 1) * sizeof(char16_t)));
        index->keys = static_cast<FontMapNameKey*>(Heap_alloc((names + 1) * sizeof(FontMapNameKey)));
        index->faces = static_cast<std::uint32_t*>(Heap_alloc((names + 1) * sizeof(std::uint32_t)));
    }
    if (index == nullptr || entries == nullptr || index->pool == nullptr || index->keys == nullptr ||
        index->faces == nullptr) {
        Heap_free(entries);
        freeNameIndex(index);
        return nullptr;
    }
    std::uint32_t count = 0, used = 0;
    char16_t* pool = index->pool;
    forEachName(map, [&](std::uint32_t face, const char16_t* name, std::size_t length) {
        for (std::size_t k = 0; k < length; ++k)
            pool[used + k] = name[k];
        // Needed only for UStr_toLower. used moves on by the length alone, so the next name
        // overwrites it: "Ab:C" leaves "abc" in the pool, with offsets 0 and 2.
        pool[used + length] = 0;
        UStr_toLower(pool + used);  // the lower-case mapping of the comparison without case
        auto n = static_cast<std::uint32_t>(length);
        entries[count++] = {hashLowered(pool + used, length), used, n, face};
        used += n;
    });
    auto sameName = [pool](const Entry& a, const Entry& b) {
        return a.length == b.length && std::memcmp(pool + a.offset, pool + b.offset, a.length * sizeof(char16_t)) == 0;
    };
    // Brings equal names together, ordered by face within a name. The order of names with equal
    // hashes is by bytes and means nothing; it must only be consistent for the grouping below.
    std::sort(entries, entries + count, [&](const Entry& a, const Entry& b) {
        if (a.hash != b.hash)
            return a.hash < b.hash;
        if (!sameName(a, b)) {
            std::uint32_t n = std::min(a.length, b.length);
            int c = std::memcmp(pool + a.offset, pool + b.offset, n * sizeof(char16_t));
            return c != 0 ? c < 0 : a.length < b.length;
        }
        return a.face < b.face;
    });
    std::uint32_t keys = 0, faces = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // A new key starts where the hash or the text differs from the last key's. Its faces begin
        // at the current end of the faces array.
        if (keys == 0 || entries[i].hash != index->keys[keys - 1].hash ||
            !sameName(entries[i], Entry{0, index->keys[keys - 1].offset, index->keys[keys - 1].length, 0}))
            index->keys[keys++] = {entries[i].hash, entries[i].offset, entries[i].length, faces, 0};
        FontMapNameKey& key = index->keys[keys - 1];
        // A face that holds a name twice, as in "Arial:ARIAL", is recorded once; its entries are
        // neighbours after the sort. The count test comes first because faces[faces - 1] may still
        // belong to the previous key.
        if (key.count == 0 || index->faces[faces - 1] != entries[i].face) {
            index->faces[faces++] = entries[i].face;
            ++key.count;
        }
    }
    index->keyCount = keys;
    Heap_free(entries);
    return index;
}

}  // namespace

// To be called after every change to the faces table or to a face's name list. It only drops the
// index, so calling it for many changes in a row costs little.
void FontMap_namesChanged(FontMap* map)
{
    if (map == nullptr)
        return;
    freeNameIndex(map->nameIndex);
    map->nameIndex = nullptr;
}

// True means that the index answered, with a count of 0 when no face has the name; false means
// that it could not and the caller must look itself. The faces returned point into the index and
// are valid until FontMap_namesChanged.
bool FontMap_facesNamed(FontMap* map, const char16_t* name, std::size_t length, const std::uint32_t** faces,
                        std::uint32_t* count)
{
    *faces = nullptr;
    *count = 0;
    // The limit leaves room for the terminator in lowered: at most 511 characters.
    if (map == nullptr || name == nullptr || length >= k_indexedNameLimit)
        return false;
    // Built on the first lookup after a change. If that fails the pointer stays null and the next
    // lookup tries again.
    if (map->nameIndex == nullptr && (map->nameIndex = buildNameIndex(map)) == nullptr)
        return false;
    char16_t lowered[k_indexedNameLimit];
    for (std::size_t k = 0; k < length; ++k)
        lowered[k] = name[k];
    lowered[length] = 0;
    UStr_toLower(lowered);
    const FontMapNameIndex* index = map->nameIndex;
    std::uint32_t hash = hashLowered(lowered, length);
    const FontMapNameKey* end = index->keys + index->keyCount;
    // Finds the first key with this hash; different names may share it, so the loop below checks
    // each of them.
    const FontMapNameKey* at = std::lower_bound(static_cast<const FontMapNameKey*>(index->keys), end, hash,
                                                [](const FontMapNameKey& k, std::uint32_t h) { return k.hash < h; });
    for (; at != end && at->hash == hash; ++at) {
        if (at->length == length && std::memcmp(index->pool + at->offset, lowered, length * sizeof(char16_t)) == 0) {
            *faces = index->faces + at->first;
            *count = at->count;
            break;
        }
    }
    return true;
}

ErrorNumber FontMap_read(EngineContext* ctx, FontMap* map, const Url* directoryUrl)
{
    if (map == nullptr || directoryUrl == nullptr)
        return Err_nullArgument;
    // Serves both to find the map file and to resolve the font files named in it, so it is kept
    // until the last line is handled.
    Url* directory = directoryWithSlash(directoryUrl);
    Url* url = directory != nullptr ? Url_resolveText(ctx, u"map", directory) : nullptr;
    if (url == nullptr) {
        Url_destroy(directory);
        return Err_outOfMemory;
    }
    VfsHandle* handle = nullptr;
    ErrorNumber e = Vfs_open(url, VfsOpen_read, &handle, nullptr, ctx);
    Url_destroy(url);
    if (e != 0) {
        Url_destroy(directory);
        // A directory without a map file leaves the map as it was.
        return e == Err_vfsCannotOpen ? ErrorNumber{0} : e;
    }
    // Lines longer than the line buffer are skipped whole; a last line
    // without its LF is ignored.
    std::uint8_t line[FontMap_lineCapacity];
    // fill, overlong and section live across reads, because a line may begin in one window and end
    // in a later one.
    std::size_t fill = 0;
    bool overlong = false;
    Section section = Section_none;
    while (e == 0) {
        const std::uint8_t* window = nullptr;
        std::size_t length = 0;
        e = Vfs_read(handle, FontMap_lineCapacity, &window, &length);
        if (e != 0 || length == 0)
            break;
        std::size_t i = 0;
        while (e == 0 && i < length) {
            const std::uint8_t* lf = static_cast<const std::uint8_t*>(std::memchr(window + i, '\n', length - i));
            // The bytes up to the LF, or the rest of the window. For "ab\ncd" the first take is 2;
            // after the LF the last two bytes wait in line for the next window.
            std::size_t take = (lf != nullptr ? static_cast<std::size_t>(lf - window) : length) - i;
            // Keeps fill below the capacity, as handleLine's buffer requires.
            if (!overlong && fill + take < FontMap_lineCapacity) {
                std::memcpy(line + fill, window + i, take);
                fill += take;
            } else {
                overlong = true;
            }
            i += take;
            if (lf == nullptr)
                break;
            ++i;
            if (!overlong) {
                e = handleLine(ctx, map, directory, &section, line, fill);
                // A font file that is missing or unusable costs only its own line. Other errors,
                // such as a missing separator or lack of memory, end the reading.
                if (e == Err_vfsCannotOpen || e == Err_fontTolerated || e == Err_fontUnsupported)
                    e = 0;
            }
            fill = 0;
            overlong = false;
        }
        // The start of an unfinished line has been copied to line, so the whole window can be
        // given up. An error of handleLine goes before one from here.
        ErrorNumber c = Vfs_consume(handle, length);
        if (e == 0)
            e = c;
    }
    Vfs_close(handle);
    Url_destroy(directory);
    return e;
}

ErrorNumber FontMap_scanDirectory(EngineContext* ctx, FontMap* map, const Url* directoryUrl)
{
    if (map == nullptr || directoryUrl == nullptr)
        return Err_nullArgument;
    Url* directory = directoryWithSlash(directoryUrl);
    if (directory == nullptr)
        return Err_outOfMemory;
    VfsHandle* handle = nullptr;
    // A missing directory counts as success and leaves the aliases as they are.
    ErrorNumber e = Vfs_open(directory, VfsOpen_directory, &handle, nullptr, ctx);
    if (e != 0) {
        Url_destroy(directory);
        return e == Err_vfsCannotOpen ? ErrorNumber{0} : e;
    }
    // The font files of the directory, in the order the listing gives.
    struct {
        Url** items;
        std::uint32_t capacity, count;
    } files = {};
    for (;;) {
        const char16_t* name = nullptr;
        e = Vfs_readDir(handle, &name);
        if (e != 0 || name == nullptr)
            break;
        const char16_t* dot = UStr_findLastChar(name, u'.');
        char ext[6] = "x";
        if (dot != nullptr && UStr_len(dot) == 4) {
            for (int k = 0; k < 4; ++k)
                ext[k + 1] = dot[k] < 0x80 ? static_cast<char>(dot[k]) : '?';
        }
        std::int32_t kind = Sfnt_fileKind(ext);
        if (kind != FontKind_trueType && kind != FontKind_collectionFace)
            continue;
        Url* url = entryUrl(ctx, directory, name);
        // When entryUrl fails e is still 0, and grow fails only for lack of memory, so one error
        // covers both.
        if (url == nullptr || (e = grow(files)) != 0) {
            Url_destroy(url);
            e = Err_outOfMemory;
            break;
        }
        files.items[files.count++] = url;
    }
    // The listing is closed before the first font file is opened.
    Vfs_close(handle);
    ErrorNumber skipped = 0;
    for (std::uint32_t i = 0; e == 0 && i < files.count; ++i) {
        if (alreadyMapped(map, files.items[i]))
            continue;
        Font** faces;
        std::uint32_t count;
        ErrorNumber o = openFontFile(ctx, files.items[i], &faces, &count);
        if (o == Err_fontUnsupported || o == Err_vfsCannotOpen) {
            // Remembered but not fatal: the other files are still added, and the caller learns of
            // it at the end.
            skipped = Err_fontUnsupported;
            continue;
        }
        e = o;
        if (e == 0) {
            // Done before the faces enter the map, so that on failure they can simply be destroyed
            // here.
            e = applySupplements(map, files.items[i], faces, count);
            if (e != 0)
                destroyFaces(faces, 0, count);
            else
                e = addFaces(map, files.items[i], faces, count);
        }
    }
    for (std::uint32_t i = 0; i < files.count; ++i)
        Url_destroy(files.items[i]);
    Heap_free(files.items);
    Url_destroy(directory);
    // Runs once, after all files are in, because the largest glyph count is taken over the whole
    // table.
    if (e == 0)
        e = FontMap_assignAliases(map);
    // An error that stopped the scan goes before the note that some file was unusable.
    return e != 0 ? e : skipped;
}

ErrorNumber FontMap_assignAliases(FontMap* map)
{
    // Both loops below change name lists, so the index must not outlive this point.
    FontMap_namesChanged(map);
    std::uint32_t largest = 0;
    for (std::uint32_t i = 0; i < map->faces.count; ++i) {
        Font* font = map->faces.items[i].font;
        // Faces with a name list of 248 characters or more do not set the mark. The length is
        // taken before dropUnicode shortens the list.
        if (UStr_len(font->names) < 248 && font->glyphCount > largest)
            largest = font->glyphCount;
        // Takes the alias of an earlier scan away, since a newly added face may now have more
        // glyphs.
        dropUnicode(font);
    }
    bool symbolGiven = false, wingdingsGiven = false;
    for (std::uint32_t i = 0; i < map->faces.count; ++i) {
        Font* font = map->faces.items[i].font;
        const std::uint32_t* r = font->unicodeRanges;
        // Faces with equally many glyphs all get the alias. This must be a second loop, as the
        // largest count is known only after the first.
        if (font->glyphCount == largest)
            ERR_TRY(Font_appendNameWithin(font, u"unicode", Font_nameCapacity));
        // All bits of both masks must be set: 0x1000001F passes the first test, 0x10000001 does
        // not. The first such face in table order gets the alias.
        if (!symbolGiven && (r[0] & 0x1000001D) == 0x1000001D && (r[1] & 0x6075) == 0x6075) {
            ERR_TRY(Font_appendNameWithin(font, u"Symbol", Font_nameCapacity));
            symbolGiven = true;
        }
        // Tested apart from Symbol, so one face may receive both aliases.
        if (!wingdingsGiven && (r[0] & 0x10001000) == 0x10001000 && (r[1] & 0x7250) == 0x7250) {
            ERR_TRY(Font_appendNameWithin(font, u"Wingdings", Font_nameCapacity));
            wingdingsGiven = true;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// System font folders

namespace {

// Scanned in this order, so faces of the first folder stand earlier in the table, and lookups list
// them first.
constexpr const char16_t* systemFontFolders[] = {
    u"file://root/usr/share/fonts/truetype/",
    u"file://root/usr/local/share/fonts/",
};

// Scans folder and every folder directly inside it.
ErrorNumber scanFolderAndChildren(EngineContext* ctx, FontMap* map, const char16_t* folder)
{
    Url* root = Url_create(folder);
    if (root == nullptr)
        return Err_outOfMemory;
    // Only lack of memory and a stop request end the whole scan; an unreadable folder or font file
    // is passed over.
    auto passable = [](ErrorNumber e) { return e != Err_outOfMemory && e != Err_stopped; };
    ErrorNumber e = FontMap_scanDirectory(ctx, map, root);
    if (passable(e))
        e = 0;
    VfsHandle* handle = nullptr;
    // A folder that cannot be opened simply has no children to scan.
    if (e == 0 && Vfs_open(root, VfsOpen_directory, &handle, nullptr, ctx) == 0) {
        // The names are gathered first: scanning a child opens the file layer
        // again while this listing would still be open.
        struct {
            Url** items;
            std::uint32_t capacity, count;
        } children = {};
        for (;;) {
            const char16_t* name = nullptr;
            // An error in the listing ends it quietly; the children found so far are still
            // scanned.
            if (Vfs_readDir(handle, &name) != 0 || name == nullptr)
                break;
            if (UStr_findChar(name, u'.') != nullptr)
                continue;  // font files and hidden entries; font folders have plain names
            Url* url = entryUrl(ctx, root, name);
            if (url == nullptr || grow(children) != 0) {
                Url_destroy(url);
                e = Err_outOfMemory;
                break;
            }
            children.items[children.count++] = url;
        }
        Vfs_close(handle);
        // Runs through all children even after an error, because each URL must be freed. Folders
        // inside a child are not visited.
        for (std::uint32_t i = 0; i < children.count; ++i) {
            if (e == 0) {
                e = FontMap_scanDirectory(ctx, map, children.items[i]);
                if (passable(e))
                    e = 0;
            }
            Url_destroy(children.items[i]);
        }
        Heap_free(children.items);
    }
    Url_destroy(root);
    return e;
}

}  // namespace

ErrorNumber FontEngine_scanSystemFonts(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->fontManager == nullptr)
        return Err_nullArgument;
    FontManager* m = ctx->fontManager;
    // Held for the whole scan and released on every return, the early one of ERR_TRY included. The
    // map functions below do not take the lock themselves.
    PalLockGuard guard(&m->lock);
    for (const char16_t* folder : systemFontFolders)
        ERR_TRY(scanFolderAndChildren(ctx, m->fontMap, folder));
    return 0;
}
