// nimbo jpeg FILE-OR-URL|- [-o OUT.png] [--scale N] [--window BYTES]: decodes a JPEG file through the engine's
// decompressor to RGB565 and writes it as an 8-bit RGB PNG (until the image manager's own verb exists).
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/png_file.h"
#include "image/jpeg/jpeg_decode.h"
#include "platform/context.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {

// Writes the rows top to bottom as 8-bit RGB, whatever the pixel size of the source. False means
// the file could not be opened, libpng raised an error or the closing flush failed. The image
// still belongs to the caller.
bool writePng(const char* path, const JpegImage& image)
{
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports an error by jumping back to this setjmp, so a failure in a png_ call further
    // down lands in this branch, which releases the structs and the file. The null tests come
    // first because png_jmpbuf needs a valid png.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    GfxPng_setFastWrite(png);
    png_write_info(png, info);
    // Source rows are padded to a multiple of 4 bytes: 5 pixels of 2 bytes make 10, plus 3 is 13,
    // masked to 12.
    std::size_t stride = (std::size_t(image.width) * image.bytesPerPixel + 3) & ~std::size_t(3);
    std::vector<png_byte> row(std::size_t(image.width) * 3);
    for (unsigned y = 0; y < image.height; y++) {
        const std::uint8_t* src = image.pixels + stride * y;
        for (unsigned x = 0; x < image.width; x++) {
            std::uint8_t r, g, b;
            // One byte per pixel is a gray level and goes to all three channels; any other size is
            // read as 16-bit RGB565.
            if (image.bytesPerPixel == 1) {
                r = g = b = src[x];
            } else {
                std::uint16_t p;
                std::memcpy(&p, src + 2 * x, 2);
                // Multiplying before dividing stretches 5 bits over the full range: 31 gives 255
                // and 16 gives 131, where a plain shift by 3 would stop at 248. Green has 6 bits,
                // hence 63.
                r = std::uint8_t(((p >> 11) & 31) * 255 / 31);
                g = std::uint8_t(((p >> 5) & 63) * 255 / 63);
                b = std::uint8_t((p & 31) * 255 / 31);
            }
            row[3 * x] = r;
            row[3 * x + 1] = g;
            row[3 * x + 2] = b;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only at the close, so a full disk can first show here.
    return std::fclose(f) == 0;
}

}  // namespace

int Verb_jpeg(int argc, char** argv)
{
    const char* in = nullptr;
    const char* out = nullptr;
    JpegDecodeOptions options;
    for (int i = 0; i < argc; i++) {
        const bool valued = std::strcmp(argv[i], "-o") == 0 || std::strcmp(argv[i], "--scale") == 0 ||
                            std::strcmp(argv[i], "--window") == 0;
        // Checked once for the three options with a value, so that argv[++i] in the branches below
        // stays inside the array.
        if (valued && i + 1 >= argc)
            return NimboArg_bad("jpeg", "%s needs a value", argv[i]);
        long long value = 0;
        if (std::strcmp(argv[i], "-o") == 0) {
            out = argv[++i];
        } else if (std::strcmp(argv[i], "--scale") == 0) {
            if (!NimboArg_integer("jpeg", "--scale", argv[++i], 1, 8, &value))
                return 2;
            // The range check lets 3, 5, 6 and 7 through; they are refused here. argv[i] is
            // already the value, not the option.
            if (value != 1 && value != 2 && value != 4 && value != 8)
                return NimboArg_bad("jpeg", "--scale '%s' is not 1, 2, 4 or 8", argv[i]);
            options.scaleDenom = static_cast<unsigned>(value);
        } else if (std::strcmp(argv[i], "--window") == 0) {
            if (!NimboArg_integer("jpeg", "--window", argv[++i], 0, 1ll << 30, &value))
                return 2;
            options.window = static_cast<std::size_t>(value);
        } else if (std::strcmp(argv[i], "--gray") == 0) {
            options.outColourSpace = JpegCs_gray;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            // A lone "-" does not match and becomes the input name.
            return NimboArg_bad("jpeg", "unknown option '%s'", argv[i]);
        } else if (!in) {
            in = argv[i];
        } else {
            return NimboArg_bad("jpeg", "takes one FILE, not also '%s'", argv[i]);
        }
    }
    if (!in)
        return NimboArg_bad("jpeg", "give a JPEG file");
    std::string data;
    EngineContext streams;
    ErrorNumber err = NimboStreams_start(&streams);
    // The 1 only marks that nothing was read; a failed start is reported from err before read is
    // looked at.
    int read = err == 0 ? NimboInput_readAll(&streams, "jpeg", in, &data) : 1;
    NimboStreams_stop(&streams);
    if (err != 0)
        return NimboError_report("jpeg", "starting the stream layer", err);
    if (read != 0)
        return read;
    JpegImage image;
    err = JpegDecode_memory(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), options, &image);
    if (err)
        return NimboError_report("jpeg", (std::string("decoding ") + in).c_str(), err);
    // Only a warning: the partial picture is still written and the exit status stays as it is.
    if (NimboImage_lacksEnd(data))
        std::fprintf(stderr, "nimbo jpeg: %s: warning: the data ends before the picture's end: the picture is "
                             "partial\n", in);
    std::printf("%s: %ux%u, colour space %d, %ld warnings\n", in, image.width, image.height, image.colourSpace,
                image.numWarnings);
    int rc = 0;
    if (out && !writePng(out, image))
        rc = NimboOutput_reportWrite("jpeg", out, Err_fileWrite);
    JpegImage_free(&image);
    return rc;
}
