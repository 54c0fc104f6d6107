// The engine's default style: one value per property id, made once per
// engine and shared by every document's style-sheet list.
#pragma once

#include "platform/error.h"

struct Umo_Property;

// Fills the slots with the engine default style. 1 when out of memory.
[[nodiscard]] ErrorNumber DefaultStyle_init(Umo_Property** slots);
// Frees the values of the slots and clears them.
void DefaultStyle_free(Umo_Property** slots);
