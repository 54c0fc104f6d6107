// Configuration handle, typed getters and setters over the settings store,
// and the change listeners keyed by "section.name".
#include "platform/config.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/config_internal.h"
#include "platform/heap.h"
#include "platform/pal.h"

namespace {

// Reads and writes settings in a per-user store folder and tells registered listeners when one is
// set. A handle holds the product name and the folder; getters and setters turn them into key
// paths, then go through readValue or writeValue to the store. Numbers and strings are stored low
// byte first. Setters leave their outcome in the handle's lastWrite and then notify the listeners
// of "section.name", which live in a registry on the engine context that must be created before
// listeners can be added. Opening, reading and writing also refresh a cached memory reserve that
// the heap reads without a lock.
constexpr char16_t k_companyPath[] = u"software\\Torvex Technologies Ltd\\";

// Counts 16-bit units, not characters: a surrogate pair counts as two. The pointer must not be
// null.
std::size_t unitLength(const char16_t* s)
{
    std::size_t n = 0;
    while (s[n] != 0)
        n++;
    return n;
}

// The caller frees the copy with Heap_free; null means the allocation failed.
char16_t* dupUnits(const char16_t* s, std::size_t n)
{
    auto* copy = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
    if (copy != nullptr) {
        std::memcpy(copy, s, n * sizeof(char16_t));
        copy[n] = 0;
    }
    return copy;
}

// Orders by unit value, so case matters: "a.B" sorts before "a.b" (66 against 98). The listener
// index is kept in this order and searched with it, so a change here must suit both.
int compareUnits(const char16_t* a, const char16_t* b)
{
    while (*a != 0 && *a == *b) {
        a++;
        b++;
    }
    return static_cast<int>(*a) - static_cast<int>(*b);
}

// The key paths of a setting: the product key and, for a section, the
// section key below it. Valid only when both are storable.
struct KeyPaths {
    char16_t* product = nullptr;
    // Stays null when no section is named; the setting then sits in the product key itself.
    char16_t* section = nullptr;
    bool valid = false;
    ErrorNumber error = Err_badArgument;  // why not valid: 1 out of memory, 8 a bad path

    KeyPaths(const PalConfig* handle, const char16_t* sectionName)
    {
        std::size_t company = unitLength(k_companyPath);
        std::size_t name = unitLength(handle->productName);
        // The company path already ends in a backslash, so the product name follows it directly;
        // the extra unit is the terminator.
        product = static_cast<char16_t*>(Heap_alloc((company + name + 1) * sizeof(char16_t)));
        if (product == nullptr) {
            error = Err_outOfMemory;
            return;
        }
        std::memcpy(product, k_companyPath, company * sizeof(char16_t));
        std::memcpy(product + company, handle->productName, (name + 1) * sizeof(char16_t));
        // Returning here leaves error at its initial Err_badArgument, the result for a path the
        // store refuses.
        if (!Store_validKeyPath(product))
            return;
        if (sectionName != nullptr) {
            std::size_t s = unitLength(sectionName);
            // Product path, backslash, section and terminator: the 33-unit company path with
            // product "App" and section "View" needs 33 + 3 + 1 + 4 + 1 = 42 units.
            section = static_cast<char16_t*>(Heap_alloc((company + name + 1 + s + 1) * sizeof(char16_t)));
            if (section == nullptr) {
                error = Err_outOfMemory;
                return;
            }
            std::memcpy(section, product, (company + name) * sizeof(char16_t));
            section[company + name] = u'\\';
            std::memcpy(section + company + name + 1, sectionName, (s + 1) * sizeof(char16_t));
            if (!Store_validKeyPath(section))
                return;
        }
        valid = true;
        error = Err_none;
    }
    // The destructor frees both paths, so a copy would free them twice.
    KeyPaths(const KeyPaths&) = delete;
    KeyPaths& operator=(const KeyPaths&) = delete;
    ~KeyPaths()
    {
        Heap_free(product);
        Heap_free(section);
    }
};

bool usable(const PalConfig* handle, const char16_t* name)
{
    // The section is not tested, because a null section is a valid way to name the product key.
    return handle != nullptr && handle->productName != nullptr && handle->folder != nullptr && name != nullptr;
}

void refreshReserve(const char* folder);

// Reads a value, creating the product and section keys when they are
// missing (as opening them for reading does). 0 with the value, else an
// error and no value: 19 for a value that is not there, or why its missing
// keys could not be made (1 out of memory, the store's write error), which a
// caller must not take for a plain absence.
ErrorNumber readValue(PalConfig* handle, const char16_t* section, const char16_t* name, SettingValue* value)
{
    *value = SettingValue{};
    KeyPaths paths(handle, section);
    if (!paths.valid)
        return paths.error;
    bool productFound = false;
    bool sectionFound = false;
    ErrorNumber err =
        Store_lookup(handle->folder, paths.product, paths.section, name, value, &productFound, &sectionFound);
    // When the keys are made successfully the error stays Err_notFound, as the value itself is
    // still absent.
    if (err == Err_notFound && (!productFound || !sectionFound)) {
        const ErrorNumber made = Store_ensureKeys(handle->folder, paths.product, paths.section);
        if (made != Err_none)
            err = made;
    }
    // Done after the store calls, since creating keys may itself have changed the settings file.
    refreshReserve(handle->folder);
    return err;
}

void writeValue(EngineContext* ctx, PalConfig* handle, const char16_t* section, const char16_t* name,
                std::uint8_t type, const std::uint8_t* bytes, std::size_t size, bool write)
{
    if (!usable(handle, name)) {
        if (handle != nullptr)
            handle->lastWrite = Err_badArgument;
        return;
    }
    {
        // The block frees the paths before the listeners run.
        KeyPaths paths(handle, section);
        handle->lastWrite = paths.error;
        if (!paths.valid)
            return;  // the key cannot be opened: nothing happens
        handle->lastWrite = 0;
        if (write) {
            // A failed write is recorded here but does not stop the notification below, so a
            // listener that needs the outcome has to look at lastWrite.
            handle->lastWrite = Store_write(handle->folder, paths.product, paths.section, name, type, bytes, size);
            refreshReserve(handle->folder);
        }
    }
    PalConfig_notify(ctx, section, name);
}

// The store's folder: $XDG_CONFIG_HOME/torvex, or ~/.config/torvex.
char* storeFolder()
{
    const char* base = Pal_getenv("XDG_CONFIG_HOME");
    char path[4096];
    int n;
    // A relative XDG_CONFIG_HOME is ignored, so the folder does not depend on the current
    // directory.
    if (base != nullptr && base[0] == '/') {
        n = std::snprintf(path, sizeof path, "%s/torvex", base);
    } else {
        const char* home = Pal_getenv("HOME");
        if (home == nullptr || home[0] != '/')
            home = "/";
        n = std::snprintf(path, sizeof path, "%s/.config/torvex", home);
    }
    // snprintf returns the length it wanted, so a result of sizeof path or more means the path was
    // cut short.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path)
        return nullptr;
    auto* copy = static_cast<char*>(Heap_alloc(static_cast<std::size_t>(n) + 1));
    if (copy != nullptr)
        std::memcpy(copy, path, static_cast<std::size_t>(n) + 1);
    return copy;
}

// ---------------------------------------------------------------- the heap's reserve

// The heap asks for "MemLeftAside" whenever it wants more memory from the
// system, with its own locks held, where nothing may allocate: the value is
// kept in an atomic (-1: none) and loaded again from the store whenever the
// settings file has changed, which every open, read and write of a setting
// through this module checks.
constexpr char16_t k_browserPath[] = u"software\\Torvex Technologies Ltd\\Torvex Browser";
// 64 bits wide so that the whole unsigned 32-bit range fits beside -1: a stored 0xFFFFFFFF remains
// a valid positive reserve.
std::atomic<std::int64_t> g_reserve{-1};

// One atomic load, with no lock and no allocation, because the heap calls this while holding its
// own locks. Returns 0 and leaves *bytes alone when there is no reserve.
int readReserve(std::uint64_t* bytes)
{
    std::int64_t value = g_reserve.load(std::memory_order_acquire);
    if (value < 0)
        return 0;
    *bytes = static_cast<std::uint64_t>(value);
    return 1;
}

// Remembers which settings file g_reserve was last loaded from, so an unchanged file costs one
// stat and no parsing. The lock guards all the other fields.
struct ReserveSource {
    std::mutex lock;
    char folder[4096] = {};
    bool loaded = false;
    struct stat file {};
    bool fileExists = false;
};

ReserveSource& reserveSource()
{
    // Built on first use, which C++ makes thread-safe, so a setting read during static
    // initialisation finds it ready.
    static ReserveSource source;
    return source;
}

// A replaced file shows up by its inode, an edit in place by its size or its modification time
// down to the nanosecond.
bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Loads "MemLeftAside" of the browser's key from the store in folder when the
// file differs from the one last loaded, and installs the heap's reader.
void refreshReserve(const char* folder)
{
    ReserveSource& source = reserveSource();
    // Held across the store lookup, which may allocate. That cannot deadlock with the heap's
    // reader, as readReserve does not take this lock.
    std::lock_guard<std::mutex> guard(source.lock);
    char path[4200];
    int n = std::snprintf(path, sizeof path, "%s/settings", folder);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path || std::strlen(folder) >= sizeof source.folder)
        return;
    // Taken before the lookup and recorded afterwards: if the file changes in between, the
    // recorded state is the older one, and the next call sees a difference and loads again.
    struct stat st {};
    bool exists = stat(path, &st) == 0;
    bool sameFolder = std::strcmp(source.folder, folder) == 0;
    // A file that was absent and still is counts as unchanged too.
    if (source.loaded && sameFolder && exists == source.fileExists && (!exists || sameFile(st, source.file))) {
        Heap_setReserveReader(readReserve);
        return;
    }
    SettingValue value{};
    bool productFound = false;
    bool sectionFound = false;
    std::int64_t reserve = -1;
    ErrorNumber err = exists ? Store_lookup(folder, k_browserPath, nullptr, u"MemLeftAside", &value, &productFound,
                                            &sectionFound)
                             : ErrorNumber{Err_notFound};
    // Up to four bytes, low byte first: 00 00 10 00 gives 1048576. An empty value gives a reserve
    // of 0, while a longer one leaves -1, meaning none.
    if (err == Err_none && value.size <= 4) {
        std::uint32_t word = 0;
        for (std::size_t i = 0; i < value.size; i++)
            word |= static_cast<std::uint32_t>(value.bytes[i]) << (8 * i);
        reserve = word;
    }
    Heap_free(value.bytes);
    if (err == Err_outOfMemory)
        return;  // keep what was loaded and try again next time
    // Errors other than out of memory store -1 and are recorded as loaded, so the lookup is not
    // repeated until the file or folder changes.
    g_reserve.store(reserve, std::memory_order_release);
    std::memcpy(source.folder, folder, std::strlen(folder) + 1);
    source.file = st;
    source.fileExists = exists;
    source.loaded = true;
    Heap_setReserveReader(readReserve);
}

}  // namespace

// ---------------------------------------------------------------- handle

PalConfig* PalConfig_open(EngineContext*, const char16_t* productName)
{
    if (productName == nullptr)
        return nullptr;
    // Zeroed memory lets PalConfig_close release a handle that was only partly built.
    auto* handle = static_cast<PalConfig*>(Heap_calloc(1, sizeof(PalConfig)));
    if (handle == nullptr)
        return nullptr;
    handle->productName = dupUnits(productName, unitLength(productName));
    handle->folder = storeFolder();
    if (handle->productName == nullptr || handle->folder == nullptr) {
        PalConfig_close(nullptr, handle);
        return nullptr;
    }
    refreshReserve(handle->folder);
    return handle;
}

void PalConfig_close(EngineContext*, PalConfig* handle)
{
    if (handle == nullptr)
        return;
    Heap_free(handle->productName);
    Heap_free(handle->folder);
    Heap_free(handle);
}

int PalConfig_flush(PalConfig*)
{
    // Nothing waits to be written here: writeValue hands its bytes to Store_write at once.
    return 1;
}

ErrorNumber PalConfig_storeStatus(PalConfig* handle)
{
    if (handle == nullptr || handle->folder == nullptr)
        return Err_nullArgument;
    return Store_status(handle->folder);
}

// ---------------------------------------------------------------- getters and setters

std::int32_t PalConfig_getInt(EngineContext*, PalConfig* handle, const char16_t* section, const char16_t* name,
                              std::int32_t defaultValue)
{
    if (!usable(handle, name))
        return defaultValue;
    SettingValue value;
    // On failure readValue hands back no value, so there is nothing to free on this path.
    if (readValue(handle, section, name, &value) != 0)
        return defaultValue;
    std::int32_t result = defaultValue;
    // The stored type is not looked at, just the size. A single byte FF gives 255, not -1, because
    // short values are filled with zeros; the string "A", stored as 41 00 00 00, reads as 65. More
    // than four bytes gives the default.
    if (value.size <= 4) {
        std::uint32_t word = 0;
        for (std::size_t i = 0; i < value.size; i++)
            word |= static_cast<std::uint32_t>(value.bytes[i]) << (8 * i);
        result = static_cast<std::int32_t>(word);
    }
    Heap_free(value.bytes);
    return result;
}

// Returns a new copy in either case, the stored text or the default, which the caller frees with
// Heap_free. When copying a stored value runs out of memory the result is null, not the default.
char16_t* PalConfig_getString(EngineContext*, PalConfig* handle, const char16_t* section, const char16_t* name,
                              const char16_t* defaultValue)
{
    SettingValue value{};
    if (usable(handle, name) && readValue(handle, section, name, &value) == 0) {
        // Whatever was stored, the copy always ends in a terminator: a value
        // written without one must not run on into the heap.
        std::size_t units = (value.size + 1) / 2;
        // The unit count is rounded up: five bytes make three units, the last with a zero high
        // byte. A stored terminator is copied like any other unit and the added one follows it.
        auto* text = static_cast<char16_t*>(Heap_alloc((units + 1) * sizeof(char16_t)));
        if (text != nullptr) {
            for (std::size_t i = 0; i < units; i++) {
                unsigned lo = value.bytes[2 * i];
                unsigned hi = 2 * i + 1 < value.size ? value.bytes[2 * i + 1] : 0;
                text[i] = static_cast<char16_t>(lo | (hi << 8));
            }
            text[units] = 0;
        }
        Heap_free(value.bytes);
        return text;
    }
    return defaultValue != nullptr ? dupUnits(defaultValue, unitLength(defaultValue)) : nullptr;
}

ErrorNumber PalConfig_getType(EngineContext*, PalConfig* handle, const char16_t* section, const char16_t* name,
                              int* type)
{
    if (type == nullptr)
        return Err_nullArgument;
    *type = 0;
    if (!usable(handle, name))
        return Err_badArgument;
    SettingValue value{};
    // Fetches the whole value to learn its type, so it creates missing keys just as the other
    // getters do.
    ErrorNumber err = readValue(handle, section, name, &value);
    if (err == 0)
        *type = value.type;
    Heap_free(value.bytes);
    return err;
}

ErrorNumber PalConfig_copyBinary(EngineContext*, PalConfig* handle, const char16_t* section, const char16_t* name,
                                std::uint8_t** bytes, std::size_t* size)
{
    if (bytes == nullptr || size == nullptr)
        return Err_nullArgument;
    *bytes = nullptr;
    *size = 0;
    if (!usable(handle, name))
        return Err_nullArgument;
    SettingValue value;
    // On success the buffer passes to the caller, who must free it; a stored value of any type is
    // returned as raw bytes.
    ErrorNumber err = readValue(handle, section, name, &value);
    if (err != 0)
        return err;
    *bytes = value.bytes;
    *size = value.size;
    return 0;
}

void PalConfig_setInt(EngineContext* ctx, PalConfig* handle, const char16_t* section, const char16_t* name,
                      std::int32_t value)
{
    auto word = static_cast<std::uint32_t>(value);
    // Low byte first whatever the host's order, as getInt reads it back: 258 is stored as 02 01 00
    // 00.
    std::uint8_t bytes[4] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                             static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
    writeValue(ctx, handle, section, name, SettingType_integer, bytes, 4, true);
}

void PalConfig_setString(EngineContext* ctx, PalConfig* handle, const char16_t* section, const char16_t* name,
                         const char16_t* text)
{
    if (text == nullptr) {
        // Null text writes nothing, yet the paths are still checked and the listeners still
        // notified.
        writeValue(ctx, handle, section, name, SettingType_string, nullptr, 0, false);
        return;
    }
    // The terminator is stored as part of the value: "Hi" becomes the six bytes 48 00 69 00 00 00.
    std::size_t units = unitLength(text) + 1;
    // Tested before the multiplication by two, so the byte count cannot overflow. Text that is too
    // long is neither written nor announced.
    if (units > Store_maxFileSize / 2) {
        if (handle != nullptr)
            handle->lastWrite = Err_badArgument;
        return;
    }
    auto* bytes = static_cast<std::uint8_t*>(Heap_alloc(units * 2));
    if (bytes == nullptr) {
        if (handle != nullptr)
            handle->lastWrite = Err_outOfMemory;
        return;
    }
    for (std::size_t i = 0; i < units; i++) {
        bytes[2 * i] = static_cast<std::uint8_t>(text[i]);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
    }
    writeValue(ctx, handle, section, name, SettingType_string, bytes, units * 2, true);
    Heap_free(bytes);
}

void PalConfig_setBinary(EngineContext* ctx, PalConfig* handle, const char16_t* section, const char16_t* name,
                         const std::uint8_t* bytes, std::size_t size)
{
    // A null pointer is accepted with size 0, which stores an empty value; with any other size
    // nothing is written and no listener runs.
    if (bytes == nullptr && size != 0) {
        if (handle != nullptr)
            handle->lastWrite = Err_nullArgument;
        return;
    }
    writeValue(ctx, handle, section, name, SettingType_binary, bytes, size, true);
}

ErrorNumber PalConfig_lastWriteResult(const PalConfig* handle)
{
    // Holds the outcome of the latest setter call on this handle; the getters leave it alone.
    return handle != nullptr ? handle->lastWrite : ErrorNumber{Err_nullArgument};
}

// ---------------------------------------------------------------- listeners

// A notification walking an entry's pairs; removals adjust its index.
struct PalConfigWalk {
    std::uint32_t index;
    // The walk that was already running on the same entry when this one began, as when a listener
    // sets the setting it is being told about; null for the outermost.
    PalConfigWalk* outer;
};

namespace {

// section + "." + name into key (PalConfig_maxKeyUnits units); false when
// it does not fit.
bool joinKey(const char16_t* section, const char16_t* name, char16_t* key)
{
    // A null section and an empty one give the same key: name "Zoom" becomes ".Zoom" for both.
    std::size_t s = section != nullptr ? unitLength(section) : 0;
    std::size_t n = unitLength(name);
    // Both parts, the dot and the terminator must fit: "View" and "Zoom" take 4 + 1 + 4 + 1 = 10
    // units.
    if (s + 1 + n + 1 > PalConfig_maxKeyUnits)
        return false;
    if (s != 0)
        std::memcpy(key, section, s * sizeof(char16_t));
    key[s] = u'.';
    std::memcpy(key + s + 1, name, (n + 1) * sizeof(char16_t));
    return true;
}

// Position of key in the sorted index; true when present.
bool findKey(const PalConfigListeners* map, const char16_t* key, std::uint32_t* position)
{
    // Binary search that ends at the insertion point when the key is absent. Looking for ".d" in
    // ".a", ".c", ".e": middle 1 is smaller, so low becomes 2; middle 2 is larger, so high becomes
    // 2; position is 2.
    std::uint32_t low = 0;
    std::uint32_t high = map->count;
    while (low < high) {
        std::uint32_t middle = low + (high - low) / 2;
        int c = compareUnits(map->keys[middle], key);
        if (c == 0) {
            *position = middle;
            return true;
        }
        if (c < 0)
            low = middle + 1;
        else
            high = middle;
    }
    *position = low;
    return false;
}

PalConfigListenerEntry* lookupEntry(PalConfigListeners* map, const char16_t* key)
{
    // The lock covers just the search. The entry may be used after it is released because later
    // insertions move the pointer arrays, not the entries themselves.
    PalLockGuard guard(&map->lock);
    std::uint32_t position;
    return findKey(map, key, &position) ? map->entries[position] : nullptr;
}

void freeEntry(PalConfigListenerEntry* entry)
{
    // Nobody may hold or wait for this lock any more. The listeners' data pointers are not freed,
    // and the key is freed by the caller.
    PalLock_destroy(&entry->lock);
    Heap_free(entry->pairs);
    Heap_free(entry);
}

// Entry of key, made when missing (entries live as long as the registry).
ErrorNumber entryFor(EngineContext* ctx, PalConfigListeners* map, const char16_t* key,
                     PalConfigListenerEntry** entry)
{
    // Held from the search to the insertion, so two threads asking for the same new key cannot
    // both insert it.
    PalLockGuard guard(&map->lock);
    std::uint32_t position;
    if (findKey(map, key, &position)) {
        *entry = map->entries[position];
        return 0;
    }
    if (map->count == map->capacity) {
        std::uint32_t capacity = map->capacity < 8 ? 8 : map->capacity * 2;
        auto* keys = static_cast<char16_t**>(Heap_realloc(map->keys, capacity * sizeof(char16_t*)));
        if (keys == nullptr)
            return Err_outOfMemory;
        // Stored at once, because the old block may be gone. If the second reallocation fails,
        // capacity keeps its old value, which both arrays still satisfy.
        map->keys = keys;
        auto* entries = static_cast<PalConfigListenerEntry**>(
            Heap_realloc(map->entries, capacity * sizeof(PalConfigListenerEntry*)));
        if (entries == nullptr)
            return Err_outOfMemory;
        map->entries = entries;
        map->capacity = capacity;
    }
    char16_t* keyCopy = dupUnits(key, unitLength(key));
    auto* made = static_cast<PalConfigListenerEntry*>(Heap_calloc(1, sizeof(PalConfigListenerEntry)));
    // Everything that can fail comes before the arrays are shifted, so an error leaves the index
    // as it was.
    ErrorNumber err = keyCopy == nullptr || made == nullptr ? Err_outOfMemory : PalLock_init(ctx, &made->lock);
    if (err != 0) {
        Heap_free(keyCopy);
        Heap_free(made);
        return err;
    }
    // Both arrays shift alike, since keys[i] belongs to entries[i]: inserting at position 1 of 3
    // moves two pointers in each.
    std::memmove(map->keys + position + 1, map->keys + position, (map->count - position) * sizeof(char16_t*));
    std::memmove(map->entries + position + 1, map->entries + position,
                 (map->count - position) * sizeof(PalConfigListenerEntry*));
    map->keys[position] = keyCopy;
    map->entries[position] = made;
    map->count++;
    *entry = made;
    return 0;
}

// Removes pair i (entry lock held); running walks past it step back.
void removePairAt(PalConfigListenerEntry* entry, std::uint32_t i)
{
    // Closes the gap rather than swapping in the last pair, so listeners keep the order in which
    // they were added.
    std::memmove(entry->pairs + i, entry->pairs + i + 1, (entry->count - i - 1) * sizeof(PalConfigListenerPair));
    entry->count--;
    // A walk at or beyond the gap would otherwise skip a pair. At index 2 with pair 1 removed, the
    // index drops to 1 and the loop's ++ returns it to 2, where the former pair 3 now stands.
    for (PalConfigWalk* walk = entry->walks; walk != nullptr; walk = walk->outer) {
        if (i <= walk->index && walk->index != 0)
            walk->index--;
        else if (i <= walk->index)
            walk->index = UINT32_MAX;  // before the first pair: the walk's ++ brings it to 0
    }
}

}  // namespace

ErrorNumber PalConfig_createListeners(EngineContext* ctx)
{
    if (ctx == nullptr)
        return Err_nullArgument;
    auto* map = static_cast<PalConfigListeners*>(Heap_calloc(1, sizeof(PalConfigListeners)));
    if (map == nullptr)
        return Err_outOfMemory;
    ErrorNumber err = PalLock_init(ctx, &map->lock);
    if (err != 0) {
        Heap_free(map);
        return err;
    }
    // Published once the lock works. Until then PalConfig_addListener returns 0 without
    // registering anything.
    ctx->configListeners = map;
    return 0;
}

void PalConfig_destroyListeners(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->configListeners == nullptr)
        return;
    // The registry is taken apart without its own lock, so by now other threads must have stopped
    // adding and removing listeners and starting notifications.
    PalConfigListeners* map = ctx->configListeners;
    for (std::uint32_t i = 0; i < map->count; i++) {
        PalConfigListenerEntry* entry = map->entries[i];
        // A notification still running on another thread ends first.
        PalLock_enter(&entry->lock);
        PalLock_leave(&entry->lock);
        freeEntry(entry);
        Heap_free(map->keys[i]);
    }
    Heap_free(map->keys);
    Heap_free(map->entries);
    PalLock_destroy(&map->lock);
    Heap_free(map);
    // Makes a second call, or a later notification, return early.
    ctx->configListeners = nullptr;
}

ErrorNumber PalConfig_addListener(EngineContext* ctx, const char16_t* section, const char16_t* name,
                                  PalConfigListenerFn function, void* data)
{
    if (ctx == nullptr || ctx->configListeners == nullptr || name == nullptr)
        return 0;
    char16_t key[PalConfig_maxKeyUnits];
    if (!joinKey(section, name, key))
        return Err_badArgument;
    PalConfigListenerEntry* entry = nullptr;
    ErrorNumber err = entryFor(ctx, ctx->configListeners, key, &entry);
    if (err != 0)
        return err;
    // The registry's lock is already released here. A listener runs under its entry's lock and may
    // take the registry's, so taking them in the opposite order could deadlock.
    PalLockGuard guard(&entry->lock);
    if (entry->count == entry->capacity) {
        std::uint32_t capacity = entry->capacity < 4 ? 4 : entry->capacity * 2;
        auto* pairs = static_cast<PalConfigListenerPair*>(
            Heap_realloc(entry->pairs, capacity * sizeof(PalConfigListenerPair)));
        if (pairs == nullptr)
            return Err_outOfMemory;
        entry->pairs = pairs;
        entry->capacity = capacity;
    }
    // Duplicates are not filtered: a pair added twice is called twice and takes two removals.
    entry->pairs[entry->count++] = PalConfigListenerPair{function, data};
    return 0;
}

ErrorNumber PalConfig_removeListener(EngineContext* ctx, const char16_t* section, const char16_t* name,
                                     PalConfigListenerFn function, void* data)
{
    if (ctx == nullptr || ctx->configListeners == nullptr || name == nullptr)
        return 0;
    char16_t key[PalConfig_maxKeyUnits];
    if (!joinKey(section, name, key))
        return Err_badArgument;
    PalConfigListenerEntry* entry = lookupEntry(ctx->configListeners, key);
    // Err_notFound means that the key has no entry at all; a key that has one but lacks this pair
    // gives 0.
    if (entry == nullptr)
        return Err_notFound;
    PalLockGuard guard(&entry->lock);
    for (std::uint32_t i = 0; i < entry->count; i++) {
        if (entry->pairs[i].function == function && entry->pairs[i].data == data) {
            removePairAt(entry, i);
            break;
        }
    }
    return 0;
}

void PalConfig_notify(EngineContext* ctx, const char16_t* section, const char16_t* name)
{
    if (ctx == nullptr || ctx->configListeners == nullptr || name == nullptr)
        return;
    char16_t key[PalConfig_maxKeyUnits];
    if (!joinKey(section, name, key))
        return;
    PalConfigListenerEntry* entry = lookupEntry(ctx->configListeners, key);
    if (entry == nullptr)
        return;
    // Held through all the calls, so other threads that change or notify this key wait until the
    // last listener returns.
    PalLockGuard guard(&entry->lock);
    PalConfigWalk walk{0, entry->walks};
    // Linked in so that removePairAt can correct this walk's index while listeners run.
    entry->walks = &walk;
    // The count is read again on each round, so a pair that a listener adds for this key is called
    // in the same walk.
    for (; walk.index < entry->count; walk.index++) {
        // Copied, because a listener that adds another may cause the pairs array to be
        // reallocated.
        PalConfigListenerPair pair = entry->pairs[walk.index];
        if (pair.function == nullptr)
            continue;
        // A non-zero result asks for the listener's removal. The key is a buffer on this stack, so
        // the listener must copy it to keep it.
        int remove = pair.function(ctx, pair.data, key);
        // The listener may have removed pairs (itself too): removals before
        // it moved the walk's index along with it.
        std::uint32_t at = walk.index;
        // Compared again because a listener that already removed itself has shifted the index,
        // which may now name another pair or lie outside the array.
        if (remove != 0 && at < entry->count && entry->pairs[at].function == pair.function &&
            entry->pairs[at].data == pair.data)
            removePairAt(entry, at);
    }
    // The walk is a local variable, so it must be unlinked before returning or the entry would
    // point into a dead stack frame.
    entry->walks = walk.outer;
}
