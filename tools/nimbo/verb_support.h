// Pieces several nimbo verbs share: reading a URL-or-path argument, writing
// dump lines and starting the whole engine.
#pragma once

#include <cstddef>

#include "platform/error.h"

struct EngineContext;
struct UiLoop;
struct Url;

// True when text names a file of this system: it starts with '/' or '.', or
// has no scheme before its first '/'.
bool NimboArg_isPlainPath(const char* text);

// The URL of a verb's URL-or-path argument; the caller owns *out (null on
// failure). 1 when memory fails, or the path conversion's error.
[[nodiscard]] ErrorNumber NimboArg_toUrl(const char* arg, Url** out);

// Writes one dump line to standard output with a line end.
void NimboArg_writeLine(void* data, const char* line, std::size_t length);

// Creates a context and a UI loop on this thread and starts the engine with
// the image decoders built so far. On failure prints "nimbo VERB: ..." to standard error,
// frees what it made and returns the error (*ctx and *loop null).
[[nodiscard]] ErrorNumber NimboEngine_start(const char* verb, EngineContext** ctx, UiLoop** loop);

// Stops the engine NimboEngine_start started and frees the context and loop.
void NimboEngine_stop(EngineContext* ctx, UiLoop* loop);
