// A started engine for the benchmarks that lay out or load documents: its
// settings, device and home folders in a new temporary folder, the project's
// resources as the read-only folder. The process aborts when it cannot be
// made (a benchmark has nothing to measure then).
#pragma once

#include <cstdint>

#include "engine/document/property.h"
#include "engine/engine.h"

// A new started engine and its UI loop; prefix names the temporary folder.
EngineContext* BenchEngine_start(const char* prefix, UiLoop** loop = nullptr);
// The process's one engine of BenchEngine_start, made on first use.
EngineContext* BenchEngine_shared();
// A property record with the value set.
Umo_Property BenchEngine_prop(std::uint32_t id, std::uint16_t type, std::intptr_t value = 0);
