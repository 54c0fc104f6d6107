// Engine heap entry points. This first version hands every request to the
// system allocator; the pooled heap replaces it.
#include "platform/heap.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<int> g_outOfMemory{0};
std::atomic<HeapFailHook> g_failHook{nullptr};

bool injectedFailure(std::size_t n)
{
    HeapFailHook hook = g_failHook.load(std::memory_order_acquire);
    return hook != nullptr && hook(n) != 0;
}

void* failed()
{
    g_outOfMemory.store(1, std::memory_order_relaxed);
    return nullptr;
}
}  // namespace

void* Heap_alloc(std::size_t n)
{
    if (n == 0)
        return nullptr;
    if (n > Heap_maxRequest || injectedFailure(n))
        return failed();
    void* p = std::malloc(n);
    return p != nullptr ? p : failed();
}

void* Heap_allocGeneral(std::size_t n)
{
    return Heap_alloc(n);
}

void* Heap_calloc(std::size_t count, std::size_t size)
{
    if (count == 0 || size == 0 || count > Heap_maxRequest / size || injectedFailure(count * size))
        return failed();
    void* p = std::calloc(count, size);
    return p != nullptr ? p : failed();
}

void* Heap_realloc(void* p, std::size_t n)
{
    if (p == nullptr)
        return Heap_alloc(n);
    if (n == 0) {
        std::free(p);
        return nullptr;
    }
    if (n > Heap_maxRequest || injectedFailure(n))
        return failed();
    void* q = std::realloc(p, n);
    return q != nullptr ? q : failed();
}

void Heap_free(void* p)
{
    std::free(p);
}

int Heap_takeOutOfMemoryFlag()
{
    return g_outOfMemory.exchange(0, std::memory_order_relaxed);
}

void Heap_initPools() {}
void Heap_trimPools() {}
void Heap_final() {}

int Heap_canGrow(std::size_t)
{
    return 1;
}

void Heap_setFailHook(HeapFailHook hook)
{
    g_failHook.store(hook, std::memory_order_release);
}
