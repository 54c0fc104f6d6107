// Configuration: typed settings by section and value name with a default,
// over the per-user settings store, and change listeners keyed by
// "section.name" that run on the thread that wrote the setting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/pal_thread.h"

// The handle that names the product ("Torvex Browser").
struct PalConfig {
    char16_t* productName;  // owned copy
    char* folder;           // owned: the store's folder, fixed when opened
    ErrorNumber lastWrite;  // result of the last setter (PalConfig_lastWriteResult)
};

// Called with the joined key ("Core.EnableImages", ".name" for the product
// key itself); a non-zero result removes this listener.
using PalConfigListenerFn = int (*)(EngineContext* ctx, void* data, const char16_t* key);

struct PalConfigListenerPair {
    PalConfigListenerFn function;
    void* data;
};

struct PalConfigWalk;

struct PalConfigListenerEntry {
    PalLock lock;                  // held while the listeners of the key run
    PalConfigListenerPair* pairs;
    std::uint32_t count;
    std::uint32_t capacity;
    PalConfigWalk* walks;          // notifications running over pairs
};

struct PalConfigListeners {
    PalLock lock;                  // over the entry index
    char16_t** keys;               // sorted, exact comparison
    PalConfigListenerEntry** entries;
    std::uint32_t count;
    std::uint32_t capacity;
};

// The joined key with its terminator fits in this many units.
constexpr std::size_t PalConfig_maxKeyUnits = 100;

// A handle for productName (copied); its store lives in
// $XDG_CONFIG_HOME/torvex (default ~/.config/torvex). Null when out of memory
// or for a null name. Opening installs the heap's reader of the reserve
// "MemLeftAside" (the browser's key), which follows the store's file.
PalConfig* PalConfig_open(EngineContext* ctx, const char16_t* productName);
// Null ignored.
void PalConfig_close(EngineContext* ctx, PalConfig* handle);
// 1: every write is on disk when its setter returns.
int PalConfig_flush(PalConfig* handle);
// Whether the store's file can be used: 0 (also before it exists), 805 when
// it is larger than the store handles (8 MiB: settings then read as their
// defaults and writes are refused, the file is never replaced), 799 when it
// cannot be read; 16 for a null handle.
[[nodiscard]] ErrorNumber PalConfig_storeStatus(PalConfig* handle);

// The stored value of section (null: the product key) and name, whatever
// its type, when it fits in 4 bytes; otherwise, and whenever anything is
// missing, the default. Creates missing product and section keys.
std::int32_t PalConfig_getInt(EngineContext* ctx, PalConfig* handle, const char16_t* section, const char16_t* name,
                              std::int32_t defaultValue);
// New heap copy of the stored value, always terminated; when it cannot be
// read a copy of the default, or null for a null default. Caller frees.
char16_t* PalConfig_getString(EngineContext* ctx, PalConfig* handle, const char16_t* section, const char16_t* name,
                              const char16_t* defaultValue);
// The real-time clock, in seconds, with which the store's read cache compares
// file times (a file is cached only once it is two seconds old); tests give
// their own to move time on instead of waiting. Null: the system's clock.
using PalConfigClockFn = std::int64_t (*)();
void PalConfig_setCacheClock(PalConfigClockFn clock);

// Types of stored values (PalConfig_getType).
enum PalConfigType : int {
    PalConfigType_string = 1,
    PalConfigType_binary = 3,
    PalConfigType_integer = 4,
};
// The type of the stored value of section and name in *type; 19 when there
// is none (*type then 0), 8 for a key that cannot be opened, 1 when memory
// runs out (also while making the missing keys) or the store's write error
// when they cannot be made.
[[nodiscard]] ErrorNumber PalConfig_getType(EngineContext* ctx, PalConfig* handle, const char16_t* section,
                                           const char16_t* name, int* type);
// Stored bytes into a new heap block (*size bytes), 19 when absent, other
// errors as PalConfig_getType; the caller frees *bytes.
[[nodiscard]] ErrorNumber PalConfig_copyBinary(EngineContext* ctx, PalConfig* handle, const char16_t* section,
                                              const char16_t* name, std::uint8_t** bytes, std::size_t* size);

// Write the value, then notify the listeners of section.name (also when the
// write failed, as long as the key is a valid one). A null text writes
// nothing but still notifies.
void PalConfig_setInt(EngineContext* ctx, PalConfig* handle, const char16_t* section, const char16_t* name,
                      std::int32_t value);
void PalConfig_setString(EngineContext* ctx, PalConfig* handle, const char16_t* section, const char16_t* name,
                         const char16_t* text);
void PalConfig_setBinary(EngineContext* ctx, PalConfig* handle, const char16_t* section, const char16_t* name,
                         const std::uint8_t* bytes, std::size_t size);

// The result of the last PalConfig_set* call on handle: 0 when its value
// reached the store's file, else why not (8 for a key that cannot be opened
// or a value too large, 1 out of memory, or the store's write error such as
// 800 for a folder that cannot be written); 16 for a null handle.
[[nodiscard]] ErrorNumber PalConfig_lastWriteResult(const PalConfig* handle);

// Creates the listener registry on ctx->configListeners (null on failure).
[[nodiscard]] ErrorNumber PalConfig_createListeners(EngineContext* ctx);
// Frees the registry; a running notification of a key ends first.
void PalConfig_destroyListeners(EngineContext* ctx);
// Adds (function, data) for section.name (the same pair may be added twice).
// 0 doing nothing when there is no registry or name; 8 when the joined key
// would not fit in 100 units; 1 when out of memory.
[[nodiscard]] ErrorNumber PalConfig_addListener(EngineContext* ctx, const char16_t* section, const char16_t* name,
                                                PalConfigListenerFn function, void* data);
// Removes the first equal pair; 19 when the key has no entry, 8 for an
// over-long key, 0 otherwise (also when no pair was equal).
[[nodiscard]] ErrorNumber PalConfig_removeListener(EngineContext* ctx, const char16_t* section,
                                                   const char16_t* name, PalConfigListenerFn function, void* data);
// Calls the listeners of section.name in order on this thread.
void PalConfig_notify(EngineContext* ctx, const char16_t* section, const char16_t* name);
