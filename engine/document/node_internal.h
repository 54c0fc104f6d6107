// Node internals shared by the document and node modules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/document/node.h"

// A zeroed node of the type and body size with the changed bit set and
// reference count 0; null when out of memory.
Umo_Node* Node_alloc(std::uint32_t type, std::size_t size);
// Adds one reference without taking the document lock (caller holds it or
// the node is still private). A count at its limit stays there for good.
void Node_addRefLocked(Umo_Node* node);
