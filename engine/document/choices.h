// The choices file "choices.txt": a second source of settings, read once at
// engine start and written into the configuration store.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct PalConfig;
struct VfsHandle;

// Size of one read window.
constexpr std::size_t ChoicesFile_window = 4096;

// Loads resourceDirectory (a directory URL text) followed by "choices.txt".
// 1 when out of memory.
[[nodiscard]] ErrorNumber ChoicesFile_init(EngineContext* ctx, PalConfig* configuration,
                                           const char16_t* resourceDirectory);
// Tries "file://localhost/choices.txt", then path, and reads the first that
// opens. 0 when neither exists (780); another open error is returned, and 1
// when a URL cannot be made.
[[nodiscard]] ErrorNumber ChoicesFile_load(EngineContext* ctx, PalConfig* configuration, const char16_t* path);
// Reads every line of the stream layer's handle in windows of at most 4096
// bytes and closes it. Only an empty window ends the data, and a last line
// without a line end. A line longer than a window is skipped. The first
// read, parse, consume or close error, or 0.
[[nodiscard]] ErrorNumber ChoicesFile_readStream(EngineContext* ctx, PalConfig* configuration, VfsHandle* stream);
// Handles the complete lines of data[0, length); *end is the position after
// the last LF handled (data when there is none). *section (heap, owned by the
// caller) follows the section lines. 1 when out of memory.
[[nodiscard]] ErrorNumber ChoicesFile_parseBlock(EngineContext* ctx, PalConfig* configuration, const char* data,
                                                 const char** end, char** section, std::size_t length);
// Handles one line without its LF (a CR before the end is dropped here).
[[nodiscard]] ErrorNumber ChoicesFile_parseLine(EngineContext* ctx, PalConfig* configuration, const char* line,
                                                std::size_t length, char** section);
// New key (before the first "=") and value (after it) texts; both null for a
// line without "=". 1 when out of memory. The caller frees both.
[[nodiscard]] ErrorNumber ChoicesFile_splitLine(const char* line, std::size_t length, char** key, char** value);
// 1 with *number set when text is a number (decimal, 0 octal, 0x hexadecimal,
// optional sign, K or M multiplier), else 0 with *number 0.
int ChoicesFile_parseNumber(const char* text, std::int32_t* number);
// Writes section/key = value as an integer or a string (widened to UTF-16).
// 1 out of memory (widening, or the store could not keep the value); other
// write errors of the store are not reported here (the setting keeps its value).
[[nodiscard]] ErrorNumber ChoicesFile_apply(EngineContext* ctx, PalConfig* configuration, const char* section,
                                            const char* key, const char* value);
