// The engine heap: pools for small records, a best-fit general heap in
// regions taken from the system, and separate system blocks for large ones.
#pragma once

#include <cstddef>
#include <cstdint>

// n bytes, not zeroed (blocks of 16 KB and more are zeroed); payloads are
// 16-byte aligned. Null for 0 (flag untouched) and, with the out-of-memory
// flag raised, for sizes of 2^31 or more and when memory runs out.
void* Heap_alloc(std::size_t n);
// As Heap_alloc, but never from the pools (the general heap or a system block).
void* Heap_allocGeneral(std::size_t n);
// count * size zeroed bytes. Every null result raises the flag: a zero count
// or size, a product of 2^31 or more (overflow included), no memory.
void* Heap_calloc(std::size_t count, std::size_t size);
// Null p allocates; n = 0 frees p and gives null. On failure (flag raised,
// sizes of 2^31 or more included) gives null and p stays valid and unchanged.
void* Heap_realloc(void* p, std::size_t n);
// Accepts null and every block of the heap.
void Heap_free(void* p);
// 1 when an allocation failed since the last call, else 0; clears the flag.
int Heap_takeOutOfMemoryFlag();
// Prefills the pools and switches them on (end of engine initialisation).
void Heap_initPools();
// Releases surplus free pool blocks (the engine's 1000 ms timer).
void Heap_trimPools();
// Frees the free pool blocks and switches the pools off (engine finaliser).
void Heap_final();
// 1 when the system may give the heap n more bytes: n fits in the available
// physical memory and leaves at least the reserve "MemLeftAside" free.
int Heap_canGrow(std::size_t n);

// Test hook: when set, runs before every allocation with its size; a non-zero
// result fails that allocation as if memory were short. Null removes it.
using HeapFailHook = int (*)(std::size_t n);
void Heap_setFailHook(HeapFailHook hook);
// Reads the reserve "MemLeftAside": 1 with *bytes set when the value exists,
// 0 when it is absent (no reserve).
using Heap_ReserveReader = int (*)(std::uint64_t* bytes);
// Installs the reader Heap_canGrow asks at every call (the configuration
// module installs one over the settings store); null means no reserve, which
// is also the state before any reader is installed. The reader runs while the
// heap's locks are held: it must not allocate from the engine heap nor wait
// for a thread that does (keep the value in an atomic the store updates).
void Heap_setReserveReader(Heap_ReserveReader reader);

// Largest request the heap serves.
constexpr std::size_t Heap_maxRequest = 0x7FFFFFFFu;
