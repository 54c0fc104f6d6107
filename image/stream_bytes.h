// Whole-stream reading for decoders that need the image's bytes in one block
// (the JPEG and GIF decoders read the file once, then decode from memory).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

struct Stream;

// One heap block of bytes, freed with the record.
struct ImageBytes {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    ImageBytes() = default;
    ImageBytes(const ImageBytes&) = delete;
    ImageBytes& operator=(const ImageBytes&) = delete;
    ~ImageBytes();
};

// Reads the stream to its end into out. tooLarge when the data pass maxBytes
// (nothing more is read), Err_outOfMemory, or the stream's own error.
[[nodiscard]] ErrorNumber ImageBytes_readAll(Stream* stream, ImageBytes* out, std::size_t maxBytes,
                                             ErrorNumber tooLarge);
