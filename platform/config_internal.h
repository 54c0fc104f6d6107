// The file-backed settings store under the configuration handle: one text
// file per user in $XDG_CONFIG_HOME/torvex/, keys named by paths such as
// "software\Torvex Technologies Ltd\Torvex Browser\Core", value names and
// key paths compared case-insensitively, values typed as in a registry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

enum : std::uint8_t {
    SettingType_string = 1,
    SettingType_binary = 3,
    SettingType_integer = 4,
};

// A value as a registry would hand it out: its type and its byte image
// (strings: UTF-16 little-endian units followed by a 0 unit).
struct SettingValue {
    std::uint8_t type;
    std::uint8_t* bytes;   // heap, owned by the receiver
    std::size_t size;
};

// Largest settings file the store reads or writes.
constexpr std::size_t Store_maxFileSize = 8u << 20;

// Whether the settings file can be used: 0 (also when there is none yet),
// Err_storeTooLarge (said in the debug log too) or Err_storeUnreadable.
[[nodiscard]] ErrorNumber Store_status(const char* folder);

// Looks name up in the key at path (section may be null: the product key
// itself). *productFound / *sectionFound tell whether those keys exist.
// 0 with the value, 19 when the key or value is absent, 1,
// Err_storeTooLarge or Err_storeUnreadable.
[[nodiscard]] ErrorNumber Store_lookup(const char* folder, const char16_t* productPath,
                                       const char16_t* sectionPath, const char16_t* name, SettingValue* value,
                                       bool* productFound, bool* sectionFound);
// Creates the keys (null entries skipped) when missing.
[[nodiscard]] ErrorNumber Store_ensureKeys(const char* folder, const char16_t* productPath,
                                           const char16_t* sectionPath);
// Creates the keys when missing and stores the value under sectionPath (or
// productPath when null), replacing a value of the same name.
[[nodiscard]] ErrorNumber Store_write(const char* folder, const char16_t* productPath,
                                      const char16_t* sectionPath, const char16_t* name, std::uint8_t type,
                                      const std::uint8_t* bytes, std::size_t size);
// Whether a key path may be stored: no control characters, no unpaired
// surrogates, not empty.
bool Store_validKeyPath(const char16_t* path);
// Test hook: the key paths and value names the store has compared so far
// (every process-wide comparison of two names), to count the work of a read
// or a write.
std::uint64_t Store_nameComparisons();
