// Test helpers for the golden dumps of real pages: reading a file, the page
// cases and the comparison with testdata/html/ID.EXTENSION.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

inline bool readFile(const std::string& path, std::string* out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    *out = s.str();
    return true;
}

struct PageCase {
    const char* id;
    const char* path;
};

// The test name of a page case: its id with '-' as '_'.
inline std::string pageCaseName(const ::testing::TestParamInfo<PageCase>& caseInfo)
{
    std::string id = caseInfo.param.id;
    for (char& c : id)
        c = c == '-' ? '_' : c;
    return id;
}

// Compares dump with testdata/html/ID.EXTENSION (what names the dump in the
// message); a differing dump is written to /tmp/ID-FAILED.EXTENSION. With
// NIMBO_UPDATE_GOLDENS set, rewrites the golden and skips instead.
inline void expectGoldenDump(const char* id, const char* extension, const std::string& dump, const char* what)
{
    std::string golden_path = std::string("testdata/html/") + id + "." + extension;
    if (std::getenv("NIMBO_UPDATE_GOLDENS") != nullptr) {
        std::ofstream(golden_path, std::ios::binary) << dump;
        GTEST_SKIP() << "rewrote " << golden_path;
    }
    std::string golden;
    ASSERT_TRUE(readFile(golden_path, &golden)) << golden_path;
    if (dump != golden) {
        std::string failed = "/tmp/" + std::string(id) + "-FAILED." + extension;
        std::ofstream(failed, std::ios::binary) << dump;
        ADD_FAILURE() << what << " differs from " << golden_path << "; written to " << failed;
    }
}
