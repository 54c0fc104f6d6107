// Office drawings: what the drawing-group and shape code share.
#pragma once

#include <cstdint>

#include "office/office_art.h"

inline std::uint32_t OfficeArt_read32(const std::uint8_t* p)
{
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

inline std::uint16_t OfficeArt_read16(const std::uint8_t* p)
{
    return std::uint16_t(p[1] << 8 | p[0]);
}

// Reads length bytes of record data into a new heap block (null for 0),
// after checking that the stream holds them.
[[nodiscard]] ErrorNumber OfficeArt_readData(RecordStream* stream, std::uint32_t length, std::uint8_t** data);
// Builds the BLIP store from a BStore record whose header was just read.
[[nodiscard]] ErrorNumber OfficeArt_readBlipStore(OfficeArtDrawingGroup* group, const OfficeArtRecordHeader& header);
// A drawing group with its streams and callbacks, nothing read.
[[nodiscard]] ErrorNumber OfficeArt_allocDrawingGroup(EngineContext* engine, const RecordStream* main,
                                                      const RecordStream* blipStream, OfficeArtDrawingGroup** group,
                                                      OfficeArtRuleCallback rule, OfficeArtShapeCallback shape,
                                                      OfficeArtClientCallback client, void* user);
