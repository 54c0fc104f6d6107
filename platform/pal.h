// Platform core: error text, fatal hook, environment, start and stop of the
// platform layer with its process-wide owner context, tick count, yield hook.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct PalThread;

// The same static text for every number, 0 included; never freed.
const char16_t* Pal_errorText(ErrorNumber error);

// Assertion hook: 0 returns; any other code writes the abort message to the
// debug console and ends the process at once.
void Pal_fatalHook(ErrorNumber code);

// Environment lookup. Answers from the real environment; the folder
// names NIMBO_DIRECTORY, NIMBO_DIRECTORY_RO and NIMBO_FSROOT
// get per-user defaults when unset. The result is not to be freed; it stays
// valid until the environment or the same name's default changes.
const char* Pal_getenv(const char* name);

// Appends n bytes to the debug log, the file NIMBO_DEBUG_LOG names (created
// with mode 0600); dropped when it is unset. Allocates nothing.
void Pal_debugWrite(const char* text, std::size_t n);

// Records ctx as the process-wide owner context and hangs the platform record
// on ctx->platform. 1 when out of memory, 37 when its lock fails.
[[nodiscard]] ErrorNumber Pal_init(EngineContext* ctx);
// Frees the platform record; safe when Pal_init never ran.
void Pal_final(EngineContext* ctx);

// Owner context of a thread record, or the process-wide one for null.
EngineContext* PalThread_owner(PalThread* thread);

// Milliseconds since an arbitrary start, wrapping after about 49.7 days.
std::uint32_t Pal_tickCount();
// Monotonic milliseconds that never wrap in practice; timers use these.
std::uint64_t Pal_tickCount64();

// Fills length bytes at out from the system's random source (getrandom,
// retried when interrupted). 0, or 45 when the source fails.
[[nodiscard]] ErrorNumber Pal_randomBytes(void* out, std::size_t length);

// Cheap hook that long loops call at intervals; does nothing here.
inline void Pal_yield(EngineContext*) {}

// Current stack pointer (address of a local of this call).
std::uintptr_t Pal_stackPointer();
