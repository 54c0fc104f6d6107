// The JPEG decompressor as an image manager decoder (format 7).
#pragma once

#include "image/image_decoder.h"

// Largest JPEG file the decoder reads into memory (the decompressor reads
// from one buffer).
constexpr std::size_t JpegImageDecoder_maxBytes = std::size_t{64} << 20;

// A new JPEG descriptor for ImageDecoder_register; null when out of memory.
ImageDecoder* JpegImageDecoder_create();
