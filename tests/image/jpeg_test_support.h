// Helpers of the JPEG tests: files, ffmpeg reference decodes, PSNR, and a small baseline JPEG writer
// (forward DCT, flat Huffman tables, optional restart markers and Adobe marker) for streams ffmpeg cannot make.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/jpeg/jpeg_decode.h"

namespace jpegtest {

using Bytes = std::vector<std::uint8_t>;

Bytes readFile(const std::string& path);
std::string fixture(const char* name);
bool haveFfmpeg();

// ffmpeg's own decode of the bytes as 8-bit RGB (3 per pixel) or gray (1 per pixel); empty on failure.
Bytes ffmpegDecode(const Bytes& jpeg, bool gray, unsigned* width, unsigned* height);

// The decoded image as 8-bit RGB (or gray), RGB565 expanded by bit replication.
Bytes toRgb(const JpegImage& image);
// Box average of an RGB or gray image by factor s (partial boxes at the edges averaged over what they hold).
Bytes downscale(const Bytes& src, unsigned w, unsigned h, unsigned channels, unsigned s);
double psnr(const Bytes& a, const Bytes& b);

struct WriterComponent {
    int id;
    int h, v;
};

struct WriterOptions {
    unsigned width = 16, height = 16;
    std::vector<WriterComponent> comps = {{1, 1, 1}};
    int quant = 8;               // every quantiser value
    unsigned restartInterval = 0;
    int adobeTransform = -1;     // -1: no APP14
    bool jfif = false;
    int dcDiff = 0;              // non-zero: every block's DC difference, whatever the samples
    bool separateScans = false;  // one scan per component (a multi-scan sequential stream)
    bool progressive = false;    // DC first and refinement, then AC spectral bands per component
};

// Sample (component, x, y) of the image to encode, in component sample coordinates.
using SampleFn = int (*)(int comp, int x, int y, void* arg);

// A baseline stream of the image given by sample(); the component planes are
// ceil(width * h / maxH) by ceil(height * v / maxV) samples.
Bytes writeJpeg(const WriterOptions& o, SampleFn sample, void* arg);

// Decodes with the given options; returns the error (0 on success).
ErrorNumber decode(const Bytes& data, JpegImage* out, unsigned scale = 1, std::size_t window = 0,
                   int outSpace = JpegCs_rgb565);

}  // namespace jpegtest
