// The generated entity table and C1 map (tools/gen/gen_html_entities.py).
#pragma once

#include <cstddef>
#include <cstdint>

// One entity: its name's offset in Entity_namePool, its code point, and
// whether it is recognised without a terminating ';'.
struct EntityRecord {
    std::uint16_t nameOffset;
    std::uint16_t codePoint;
    std::uint8_t legacy;
};

constexpr std::size_t Entity_count = 252;
constexpr std::size_t Entity_c1Count = 33;

// Names NUL-separated, sorted in byte order (capitals before small letters).
extern const char Entity_namePool[];
extern const EntityRecord Entity_table[Entity_count];
extern const char16_t Entity_c1Map[Entity_c1Count];
