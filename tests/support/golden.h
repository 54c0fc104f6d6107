// Golden images: a rendered image compared with a reviewed PNG checked in
// under testdata/, within a stated tolerance. On a mismatch the rendered
// image (NAME.png) and its differences (NAME-FAILED.png: red beyond the
// outlier limit, orange for small differences, the image faded elsewhere)
// are written to the test output folder in the build tree
// ($NIMBO_TEST_OUTPUT overrides it). With NIMBO_UPDATE_GOLDENS=1 in the
// environment the comparison rewrites the golden instead, to be reviewed
// before it is committed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// An 8-bit RGB image: height rows, top row first, of width x 3 bytes.
struct TestImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

// Per pixel d is the largest channel difference (0-255). The image matches
// when the mean of d stays at most meanLimit and at most outlierShare of
// the pixels have d above outlier. The default is an exact match.
struct GoldenTolerance {
    double meanLimit = 0;
    int outlier = 0;
    double outlierShare = 0;
};

// Reads an 8-bit PNG of any colour type as RGB; false when it cannot.
bool TestImage_readPng(const std::string& path, TestImage* image);
// Writes the image as an 8-bit RGB PNG; false when it cannot.
bool TestImage_writePng(const std::string& path, const TestImage& image);
// The folder for test outputs (made when missing), in the build tree.
std::string TestOutput_folder();

// Compares image with the golden PNG at goldenPath (relative to the source
// root, where the tests run) under the name (used for the output files).
// A golden made by another program (a reference, not the engine's own
// output) passes rewritable = false and is never rewritten.
testing::AssertionResult Golden_compare(const std::string& name, const TestImage& image,
                                        const std::string& goldenPath, const GoldenTolerance& tolerance,
                                        bool rewritable = true);
