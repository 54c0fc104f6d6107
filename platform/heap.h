// The engine heap: pools for small records, a best-fit general heap in
// regions taken from the system, and separate system blocks for large ones.
#pragma once

#include <cstddef>
#include <cstdint>

// n bytes, not zeroed; null for 0 and for sizes of 2^31 or more (those raise
// the out-of-memory flag).
void* Heap_alloc(std::size_t n);
// n bytes from the general heap, never from the pools.
void* Heap_allocGeneral(std::size_t n);
// count * size zeroed bytes; null (flag raised) for a zero or overflowing product.
void* Heap_calloc(std::size_t count, std::size_t size);
// Null p allocates; n = 0 frees and gives null; on failure p stays valid.
void* Heap_realloc(void* p, std::size_t n);
void Heap_free(void* p);
// 1 when an allocation failed since the last call; clears the flag.
int Heap_takeOutOfMemoryFlag();
void Heap_initPools();
void Heap_trimPools();
void Heap_final();
// Whether the system may give the heap n more bytes (reserve "MemLeftAside").
int Heap_canGrow(std::size_t n);

// Test hook: when set, runs before every allocation with its size; a non-zero
// result fails that allocation as if memory were short. Null removes it.
using HeapFailHook = int (*)(std::size_t n);
void Heap_setFailHook(HeapFailHook hook);

// Largest request the heap serves.
constexpr std::size_t Heap_maxRequest = 0x7FFFFFFFu;
