// Language choice, language resource files and the process-wide locale code.
#include "platform/lang.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/config.h"
#include "platform/heap.h"
#include "platform/pal.h"

// Picks the interface language from the locale environment variables and the caller's settings,
// then loads its text file into a table of UTF-16 strings searched by number. PalLang_load drives
// the work: it turns locale names into 16-bit language ids, tries the file of the chosen id, then
// a redirect and related ids if the settings ask for them, and ends at English with no table. The
// result is also published in three process-wide variables that the small getters read, so a load
// has to come before those getters mean anything. Tables belong to the caller, who gives them back
// through PalLang_free.
struct PalLangEntry {
    std::uint32_t id;
    char16_t* text;
};

// Owns the entry array and, through it, one heap block per text; freeEntries releases both, and
// the record itself is freed apart. A file without entries still gives a valid library with count
// 0.
struct PalLangLibrary {
    PalLangEntry* entries;  // sorted by id
    std::uint32_t count;
};

namespace {

struct LocaleEntry {
    const char* code;
    std::uint16_t id;
};

// Searched from front to back by localeCodeOf, so the order is free. The codes are string
// literals, which lets g_localeCode hold a bare pointer to one without owning it.
constexpr LocaleEntry k_locales[] = {
    {"cs-cz", 0x0405}, {"da-dk", 0x0406}, {"de-de", 0x0407}, {"el-gr", 0x0408}, {"he-il", 0x040D}, {"en-gb", 0x0809},
    {"en-us", 0x0409}, {"es-co", 0x240A}, {"es-es", 0x0C0A}, {"zh-cn", 0x0804}, {"fi-fi", 0x040B}, {"fr-ca", 0x0C0C},
    {"fr-fr", 0x040C}, {"hr-hr", 0x041A}, {"hu-hu", 0x040E}, {"it-it", 0x0410}, {"ja-jp", 0x0411}, {"ko-kr", 0x0412},
    {"nl-nl", 0x0413}, {"no-no", 0x0414}, {"pl-pl", 0x0415}, {"pt-br", 0x0416}, {"pt-pt", 0x0816}, {"ro-ro", 0x0418},
    {"ru-ru", 0x0419}, {"sk-sk", 0x041B}, {"sv-se", 0x041D}, {"tr-tr", 0x041F}, {"uk-ua", 0x0422}, {"zh-tw", 0x0404},
};
static_assert(sizeof k_locales / sizeof k_locales[0] == 30);

struct PosixEntry {
    const char* name;
    std::uint16_t id;
};

// PalLang_fromPosixLocale searches this by halves with strcmp, so the names must be in ascending
// byte order and written as it normalises them: lower-case language, then an underscore and
// upper-case region.
constexpr PosixEntry k_posix[] = {
#include "platform/lang_ids.inc"
};

constexpr std::uint16_t k_english = 0x0409;
// Inclusive limit of 1048576 bytes. It also keeps the sizes computed in parseLibrary from file and
// line lengths far below the heap's largest request.
constexpr long k_maxFileSize = 1 << 20;

// Process-wide state: written by PalLang_load at start-up, read afterwards.
std::atomic<std::uint16_t> g_languageId{0};
std::atomic<const char*> g_localeCode{"en-us"};
// Four hex digits and the terminator. Unlike the two atomics this is a plain array, so a load must
// not overlap a reader of PalLang_currentText.
char g_languageText[5] = "0000";

const char* localeCodeOf(std::uint32_t id)
{
    for (const LocaleEntry& e : k_locales) {
        if (e.id == id)
            return e.code;
    }
    return nullptr;
}

// Writes exactly five chars, most significant digit first: 0x0407 is shifted by 12, 8, 4 and 0 and
// gives "0407". Bits above the low 16 are dropped.
void hexText(std::uint32_t id, char* text)
{
    static constexpr char k_hex[] = "0123456789abcdef";
    for (int k = 0; k < 4; k++)
        text[k] = k_hex[(id >> (12 - 4 * k)) & 15];
    text[4] = '\0';
}

// ---------------------------------------------------------------------------
// Resource files

// Strict UTF-8 to UTF-16 of n bytes into out (room for n units); -1 when invalid.
long decodeUtf8Strict(const unsigned char* s, std::size_t n, char16_t* out)
{
    std::size_t i = 0;
    long o = 0;
    while (i < n) {
        std::uint32_t c = s[i];
        int trails;
        std::uint32_t minimum;
        if (c < 0x80) {
            trails = 0;
            minimum = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            trails = 1;
            minimum = 0x80;
            c &= 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            trails = 2;
            minimum = 0x800;
            c &= 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            trails = 3;
            minimum = 0x10000;
            c &= 0x07;
        } else {
            return -1;
        }
        // Since i < n the subtraction cannot wrap; a sequence cut off by the end of the text is
        // refused before its trail bytes are read.
        if (n - i - 1 < static_cast<std::size_t>(trails))
            return -1;
        for (int k = 1; k <= trails; k++) {
            if ((s[i + k] & 0xC0) != 0x80)
                return -1;
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        // Refuses overlong forms (E0 80 80 gives 0, below 0x800), values past the Unicode range
        // and surrogates encoded as characters.
        if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return -1;
        i += 1 + trails;
        // Four bytes become two units here, for example U+1F600 becomes D83D DE00. No sequence
        // yields more units than it has bytes, which is why room for n units is enough.
        if (c >= 0x10000) {
            c -= 0x10000;
            out[o++] = static_cast<char16_t>(0xD800 + (c >> 10));
            out[o++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out[o++] = static_cast<char16_t>(c);
        }
    }
    return o;
}

void freeEntries(PalLangEntry* entries, std::uint32_t count)
{
    for (std::uint32_t k = 0; k < count; k++)
        Heap_free(entries[k].text);
    Heap_free(entries);
}

// Parses a whole resource file; null when it is malformed or memory runs out.
PalLangLibrary* parseLibrary(const char* data, std::size_t size)
{
    // Counts newlines plus one, an upper bound on the entries, so the array never has to grow
    // during parsing. Starting at 1 also keeps the request non-zero for an empty file, where
    // Heap_calloc would give null.
    std::uint32_t lines = 1;
    for (std::size_t k = 0; k < size; k++)
        lines += data[k] == '\n';
    auto* entries = static_cast<PalLangEntry*>(Heap_calloc(lines, sizeof(PalLangEntry)));
    auto* scratch = static_cast<unsigned char*>(Heap_alloc(size + 1));
    auto* library = static_cast<PalLangLibrary*>(Heap_calloc(1, sizeof(PalLangLibrary)));
    std::uint32_t count = 0;
    bool ok = entries != nullptr && scratch != nullptr && library != nullptr;
    for (std::size_t pos = 0; ok && pos < size;) {
        std::size_t end = pos;
        while (end < size && data[end] != '\n')
            end++;
        // Taken before the carriage return is trimmed, so the next line starts past the newline.
        // On a last line without a newline it is size + 1, which ends the loop as well.
        std::size_t next = end + 1;
        if (end > pos && data[end - 1] == '\r')
            end--;
        if (end == pos || data[pos] == '#') {
            pos = next;
            continue;
        }
        std::uint32_t id = 0;
        std::size_t p = pos;
        // Stopping once id passes 0xFFFF keeps it from overflowing: the largest value reached is
        // 65535 * 10 + 9. Such an id is then refused below.
        while (p < end && data[p] >= '0' && data[p] <= '9' && id <= 0xFFFF)
            id = id * 10 + static_cast<std::uint32_t>(data[p++] - '0');
        // A line needs at least one digit and then a space or tab; one bad line rejects the whole
        // file. With nothing after the separator the text is empty, which is allowed.
        if (p == pos || id > 0xFFFF || p >= end || (data[p] != ' ' && data[p] != '\t')) {
            ok = false;
            break;
        }
        // Skips just one separator; further blanks belong to the text.
        p++;
        // Undo the escapes into scratch, then widen.
        std::size_t n = 0;
        for (; p < end; p++) {
            char ch = data[p];
            if (ch == '\\') {
                if (++p >= end) {
                    ok = false;
                    break;
                }
                ch = data[p] == 'n' ? '\n' : data[p] == 't' ? '\t' : data[p] == '\\' ? '\\' : '\0';
                if (ch == '\0') {
                    ok = false;
                    break;
                }
            } else if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t') {
                ok = false;
                break;
            }
            scratch[n++] = static_cast<unsigned char>(ch);
        }
        if (!ok)
            break;
        // n bytes decode to at most n units, and the extra one holds the terminator.
        auto* text = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
        long units = text != nullptr ? decodeUtf8Strict(scratch, n, text) : -1;
        if (units < 0) {
            Heap_free(text);
            ok = false;
            break;
        }
        text[units] = 0;
        // Keep the entries sorted by id (files are usually in order already).
        std::uint32_t at = count;
        // Searches from the end, so a file in ascending order costs one comparison per line. With
        // ids 10, 20, 30 present, 25 stops at position 2 and 30 moves up one place.
        while (at > 0 && entries[at - 1].id > id)
            at--;
        // A repeated id rejects the file. The text is freed here because it is not yet in entries,
        // where the clean-up would find it.
        if (at > 0 && entries[at - 1].id == id) {
            Heap_free(text);
            ok = false;
            break;
        }
        std::memmove(entries + at + 1, entries + at, (count - at) * sizeof(PalLangEntry));
        entries[at] = {id, text};
        count++;
        pos = next;
    }
    Heap_free(scratch);
    if (!ok) {
        // Only the first count entries hold a text. The null test matters because freeEntries
        // reads the array whenever count is not zero.
        if (entries != nullptr)
            freeEntries(entries, count);
        Heap_free(library);
        return nullptr;
    }
    library->entries = entries;
    library->count = count;
    return library;
}

// Gives null for every kind of failure: no folder set, no such file, too large, a short read or
// malformed content. PalLang_load treats them all alike and goes on to its next candidate.
PalLangLibrary* loadLibrary(std::uint32_t id)
{
    const char* folder = Pal_getenv("NIMBO_DIRECTORY_RO");
    if (folder == nullptr)
        return nullptr;
    char name[16];
    std::snprintf(name, sizeof name, "lang%04x.txt", static_cast<unsigned>(id & 0xFFFF));
    std::size_t folderLength = std::strlen(folder);
    // The name takes 12 characters, as in "lang0407.txt", so this covers the folder, the slash,
    // the name and the terminator with room to spare.
    auto* path = static_cast<char*>(Heap_alloc(folderLength + sizeof name + 2));
    if (path == nullptr)
        return nullptr;
    std::memcpy(path, folder, folderLength);
    path[folderLength] = '/';
    std::strcpy(path + folderLength + 1, name);
    std::FILE* file = std::fopen(path, "rb");
    Heap_free(path);
    if (file == nullptr)
        return nullptr;
    PalLangLibrary* library = nullptr;
    char* data = nullptr;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        size = std::ftell(file);
    if (size >= 0 && size <= k_maxFileSize && std::fseek(file, 0, SEEK_SET) == 0) {
        data = static_cast<char*>(Heap_alloc(static_cast<std::size_t>(size) + 1));
        if (data != nullptr &&
            std::fread(data, 1, static_cast<std::size_t>(size), file) == static_cast<std::size_t>(size))
            library = parseLibrary(data, static_cast<std::size_t>(size));
    }
    Heap_free(data);
    std::fclose(file);
    return library;
}

// A variable set to an empty string counts as unset, so the next name gets its turn. The result
// points into the environment and is not to be freed.
const char* firstSet(const char* const* names, int count)
{
    for (int k = 0; k < count; k++) {
        const char* value = std::getenv(names[k]);
        if (value != nullptr && value[0] != '\0')
            return value;
    }
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Language ids of POSIX locales

std::uint16_t PalLang_fromPosixLocale(const char* name)
{
    if (name == nullptr)
        return k_english;
    // "ll_CC.codeset@modifier": keep "ll_CC", normalising the letter case.
    char key[16];
    std::size_t n = 0;
    for (const char* p = name; *p != '\0' && *p != '.' && *p != '@'; p++) {
        // Keeps room for the terminator: 15 characters fit, and a longer name falls back to
        // English rather than being cut.
        if (n + 1 >= sizeof key)
            return k_english;
        char c = *p;
        if (c == '-')
            c = '_';
        key[n++] = c;
    }
    key[n] = '\0';
    // Found after '-' has become '_', so "de-at.UTF-8" and "DE_AT" both end as "de_AT". Without an
    // underscore the whole key is treated as language and lowered.
    char* underscore = std::strchr(key, '_');
    for (char* p = key; *p != '\0'; p++) {
        bool region = underscore != nullptr && p > underscore;
        if (region && *p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 32);
        else if (!region && *p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p + 32);
    }
    auto find = [](const char* k) -> int {
        std::size_t lo = 0;
        std::size_t hi = sizeof k_posix / sizeof k_posix[0];
        while (lo < hi) {
            std::size_t mid = lo + (hi - lo) / 2;
            int order = std::strcmp(k_posix[mid].name, k);
            if (order == 0)
                return k_posix[mid].id;
            if (order < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        return -1;
    };
    int id = find(key);
    if (id < 0 && underscore != nullptr) {
        *underscore = '\0';  // a region without an id of its own: the language's default
        id = find(key);
    }
    return id < 0 ? k_english : static_cast<std::uint16_t>(id);
}

// Differs from PalLang_systemLanguage only when LC_MESSAGES is set and LC_ALL is not: with
// LC_MESSAGES=fr_FR and LANG=de_DE the user language comes from fr_FR, the system language from
// de_DE.
std::uint16_t PalLang_userLanguage()
{
    static const char* const k_names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    return PalLang_fromPosixLocale(firstSet(k_names, 3));
}

std::uint16_t PalLang_systemLanguage()
{
    static const char* const k_names[] = {"LC_ALL", "LANG"};
    return PalLang_fromPosixLocale(firstSet(k_names, 2));
}

// ---------------------------------------------------------------------------
// Choice and loading

int PalLang_load(const PalLangSettings* settings, PalLangLibrary** library, std::uint16_t* languageId)
{
    const PalLangSettings defaults;
    const PalLangSettings& s = settings != nullptr ? *settings : defaults;
    if (library != nullptr)
        *library = nullptr;
    if (languageId != nullptr)
        *languageId = 0;
    // The two options exclude each other. The outputs are already cleared by now, while the
    // process-wide language stays as it was.
    if (s.byLocaleId == 1 && s.autoSelect == 1)
        return 1;

    std::uint32_t user = PalLang_userLanguage();
    std::uint32_t system = PalLang_systemLanguage();
    std::uint32_t id;
    if (s.autoSelect == 1)
        id = (user & 0x3FF) == (system & 0x3FF) ? system : user;
    else
        id = s.byLocaleId == 1 ? system : user;

    PalLangLibrary* loaded = nullptr;
    // English (0x0409) needs no file, so a successful call can leave the library null; callers
    // must not read that as an error.
    if (id != 1033) {
        loaded = loadLibrary(id);
        if (loaded == nullptr && s.redirect != nullptr) {
            char name[5];
            hexText(id, name);
            std::uint32_t value = 0;
            if (s.redirect(s.redirectData, name, &value)) {
                // The new id replaces the old one even if its file does not load, so the nearest
                // match below searches the language redirected to.
                id = value & 0xFFFF;
                loaded = loadLibrary(id);
            }
        }
        if (loaded == nullptr && s.nearestMatch == 1) {
            std::uint32_t primary = id & 0x3FF;
            // Tries the regional forms of the same language in ascending order, and the first file
            // that loads wins. For 0x0C07 the primary is 7 and the candidates are 0x0407, 0x0807,
            // 0x0C07 and so on.
            for (std::uint32_t sub = 1; sub <= 63 && loaded == nullptr; sub++) {
                loaded = loadLibrary(primary + (sub << 10));
                if (loaded != nullptr)
                    id = primary + (sub << 10);
            }
        }
        if (loaded == nullptr)
            id = 1033;
    }
    g_languageId.store(static_cast<std::uint16_t>(id));
    hexText(id, g_languageText);
    const char* code = localeCodeOf(id);
    // A language can have a resource file but no row in k_locales; its id is then published
    // unchanged while the locale code is "en-us".
    g_localeCode.store(code != nullptr ? code : "en-us");
    if (library != nullptr)
        *library = loaded;
    else
        PalLang_free(&loaded);
    if (languageId != nullptr)
        *languageId = static_cast<std::uint16_t>(id);
    return 0;
}

namespace {

struct StoreReader {
    EngineContext* ctx;
    PalConfig* handle;
};

constexpr const char16_t* k_languagesSection = u"Languages";

// A value is present when two reads with different defaults agree.
int readStoreValue(const StoreReader& reader, const char16_t* name, std::uint32_t* value)
{
    // A missing value returns the defaults 0 and 1, which differ. In that case *value is left
    // untouched, so the caller's default survives.
    std::int32_t a = PalConfig_getInt(reader.ctx, reader.handle, k_languagesSection, name, 0);
    std::int32_t b = PalConfig_getInt(reader.ctx, reader.handle, k_languagesSection, name, 1);
    if (a != b)
        return 0;
    *value = static_cast<std::uint32_t>(a);
    return 1;
}

int readRedirect(void* data, const char* name, std::uint32_t* value)
{
    char16_t wide[5];
    // Five units, so the terminator of the four-digit name is copied too.
    for (int k = 0; k < 5; k++)
        wide[k] = static_cast<char16_t>(name[k]);
    return readStoreValue(*static_cast<const StoreReader*>(data), wide, value);
}

}  // namespace

int PalLang_loadFromStore(EngineContext* ctx, PalLangLibrary** library, std::uint16_t* languageId)
{
    PalLangSettings settings;
    StoreReader reader{ctx, PalConfig_open(ctx, u"Torvex File Viewer")};
    if (reader.handle != nullptr) {
        readStoreValue(reader, u"LangAutoSelect", &settings.autoSelect);
        readStoreValue(reader, u"LangByLocaleId", &settings.byLocaleId);
        readStoreValue(reader, u"LangNearestMatch", &settings.nearestMatch);
        settings.redirect = readRedirect;
        // Points at a local of this function. That holds because PalLang_load calls the redirect
        // only while it runs, and for the same reason the store is closed after it returns.
        settings.redirectData = &reader;
    }
    int result = PalLang_load(&settings, library, languageId);
    PalConfig_close(ctx, reader.handle);
    return result;
}

// Clears the caller's pointer, so a second call with the same variable does nothing. Strings
// obtained from PalLang_string die with the library.
void PalLang_free(PalLangLibrary** library)
{
    if (library == nullptr || *library == nullptr)
        return;
    freeEntries((*library)->entries, (*library)->count);
    Heap_free(*library);
    *library = nullptr;
}

// Halves the range on each step, relying on the ascending, unique ids parseLibrary ensures. The
// result belongs to the library; null means no library or no such id.
const char16_t* PalLang_string(const PalLangLibrary* library, std::uint32_t id)
{
    if (library == nullptr)
        return nullptr;
    std::uint32_t lo = 0;
    std::uint32_t hi = library->count;
    while (lo < hi) {
        std::uint32_t mid = lo + (hi - lo) / 2;
        if (library->entries[mid].id == id)
            return library->entries[mid].text;
        if (library->entries[mid].id < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

// Tells whether an id has a locale code, not whether a resource file exists. text must have room
// for five units and is written in either case: 0x0C07 gives "0c07" and 0, as k_locales lacks it.
int PalLang_isSupported(std::uint32_t languageId, char16_t* text)
{
    char hex[5];
    // Bits 10 to 15 may reach 31 and the low 10 bits 511. 0x8007 has 32 in the upper part, so the
    // text becomes "0000" and the result 0.
    bool valid = ((languageId >> 10) & 0x3F) <= 31 && (languageId & 0x3FF) <= 511 && languageId <= 0xFFFF;
    hexText(valid ? languageId : 0, hex);
    for (int k = 0; k < 5; k++)
        text[k] = static_cast<char16_t>(hex[k]);
    return valid && localeCodeOf(languageId) != nullptr ? 1 : 0;
}

std::uint16_t PalLang_currentId()
{
    return g_languageId.load();
}

const char* PalLang_currentText()
{
    return g_languageText;
}

const char* Pal_localeName()
{
    return g_localeCode.load();
}

// Index 0 is the only entry; null for any other index lets a caller count up until the list ends.
const char* Pal_defaultLocale(int index)
{
    return index == 0 ? "en-us" : nullptr;
}

// A constant, independent of the environment and of the language loaded.
int Pal_systemCharset()
{
    return 10;
}
