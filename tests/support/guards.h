// Scoped releasers for the records tests make: a unique_ptr that calls the
// record's own release function (url_guard.h has the URL one).
#pragma once

#include <memory>

#include "platform/heap.h"

// Calls Release on the record when the owner goes (null skipped).
template <auto Release>
struct TestReleaser {
    template <typename T>
    void operator()(T* record) const
    {
        Release(record);
    }
};

template <typename T, auto Release>
using TestOwned = std::unique_ptr<T, TestReleaser<Release>>;

// A block of the engine heap.
template <typename T>
using HeapPtr = TestOwned<T, Heap_free>;
