// Golden-image comparison of the test support, over libpng's simplified API.
#include "tests/support/golden.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Reads and writes tightly packed RGB images as PNG and judges a rendered image against a stored
// one. The comparison either rewrites the golden and stops, or reads it, checks the sizes, and
// walks both pixel arrays once, gathering the statistics and painting a difference image together.
// Image files go to the output folder only on a mismatch. A failed read may leave the pixel buffer
// resized beside the old width and height, so the image is usable only after true.
bool TestImage_readPng(const std::string& path, TestImage* image)
{
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        return false;
    png.format = PNG_FORMAT_RGB;
    image->rgb.assign(PNG_IMAGE_SIZE(png), 0);
    if (!png_image_finish_read(&png, nullptr, image->rgb.data(), 0, nullptr)) {
        png_image_free(&png);
        return false;
    }
    image->width = static_cast<int>(png.width);
    image->height = static_cast<int>(png.height);
    return true;
}

bool TestImage_writePng(const std::string& path, const TestImage& image)
{
    // The writer reads width x height x 3 bytes from the buffer, so the size must match exactly; a
    // 2 x 2 image needs 12.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3)
        return false;
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr) != 0;
}

std::string TestOutput_folder()
{
    const char* env = std::getenv("NIMBO_TEST_OUTPUT");
    // An empty variable counts as unset.
    const std::string folder = env != nullptr && *env != '\0' ? env : NIMBO_TEST_OUTPUT_DIR;
    ::mkdir(folder.c_str(), 0755);
    return folder;
}

testing::AssertionResult Golden_compare(const std::string& name, const TestImage& image,
                                        const std::string& goldenPath, const GoldenTolerance& tolerance,
                                        bool rewritable)
{
    const char* update = std::getenv("NIMBO_UPDATE_GOLDENS");
    if (rewritable && update != nullptr && std::strcmp(update, "1") == 0) {
        if (!TestImage_writePng(goldenPath, image))
            return testing::AssertionFailure() << "cannot rewrite " << goldenPath;
        std::printf("[ golden ] %s rewritten: review it before committing\n", goldenPath.c_str());
        return testing::AssertionSuccess();
    }
    TestImage golden;
    if (!TestImage_readPng(goldenPath, &golden))
        return testing::AssertionFailure() << "cannot read " << goldenPath;
    const std::string base = TestOutput_folder() + "/" + name;
    // Must come before the pixel loop, which indexes both images by the same offset.
    if (golden.width != image.width || golden.height != image.height) {
        TestImage_writePng(base + ".png", image);
        return testing::AssertionFailure() << name << ": " << image.width << " x " << image.height << " against "
                                           << golden.width << " x " << golden.height << " of " << goldenPath
                                           << "; see " << base << ".png";
    }
    TestImage diff = image;
    double sum = 0;
    std::size_t outliers = 0;
    const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* a = &image.rgb[3 * i];
        const std::uint8_t* b = &golden.rgb[3 * i];
        // The largest of the three channel differences: (10, 20, 30) against (12, 20, 25) gives 5.
        int d = 0;
        for (int c = 0; c < 3; ++c)
            d = std::max(d, std::abs(int{a[c]} - int{b[c]}));
        sum += d;
        // Adds 0 or 1. A d equal to the limit is no outlier but still raises the mean.
        outliers += d > tolerance.outlier;
        std::uint8_t* o = &diff.rgb[3 * i];
        static constexpr std::uint8_t red[3] = {255, 0, 0}, orange[3] = {255, 165, 0};
        // The faded value runs from 192 for 0 to 192 + 63 = 255 for 255, so it fits a byte.
        for (int c = 0; c < 3; ++c)
            o[c] = d > tolerance.outlier ? red[c] : d > 0 ? orange[c] : static_cast<std::uint8_t>(192 + a[c] / 4);
    }
    // A PNG has no zero width or height, so after the size check pixels is not 0.
    const double mean = sum / static_cast<double>(pixels);
    const double share = static_cast<double>(outliers) / static_cast<double>(pixels);
    std::printf("[ golden ] %s: mean difference %.3f, %zu pixels beyond %d (%.4f%%)\n", name.c_str(), mean, outliers,
                tolerance.outlier, share * 100);
    // Both limits are inclusive and both must hold: one pixel in 100 off by 50 gives a mean of 0.5
    // and, with outlier below 50, a share of 0.01.
    if (mean <= tolerance.meanLimit && share <= tolerance.outlierShare)
        return testing::AssertionSuccess();
    TestImage_writePng(base + ".png", image);
    TestImage_writePng(base + "-FAILED.png", diff);
    return testing::AssertionFailure() << name << " differs from " << goldenPath << ": mean " << mean << " (limit "
                                       << tolerance.meanLimit << "), " << share * 100 << "% of the pixels beyond "
                                       << tolerance.outlier << " (limit " << tolerance.outlierShare * 100
                                       << "%); see " << base << "-FAILED.png";
}
