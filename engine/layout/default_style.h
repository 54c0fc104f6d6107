// The engine's default style: the initial value of every property id, the
// values every computed box starts from.
#pragma once

#include "platform/error.h"

struct Umo_Property;

// Fills the 155 default values that slots point at (each already carries its
// id and no value): initial value types, lengths, colours, integers and the
// two default texts. 1 when out of memory (what was set stays for the
// caller's free).
[[nodiscard]] ErrorNumber DefaultStyle_init(Umo_Property** slots);
