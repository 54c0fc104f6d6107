// Where the tests find the team's shared test data (read-only suites such as
// the Sputnik conformance tests): the NIMBO_SHARED_DIR folder, else
// ../shared beside the checkout (tests run in the source folder).
#pragma once

#include <cstdlib>
#include <filesystem>

inline std::filesystem::path TestData_sharedDir()
{
    const char* folder = std::getenv("NIMBO_SHARED_DIR");
    return folder != nullptr && folder[0] != '\0' ? std::filesystem::path(folder) : std::filesystem::path("../shared");
}
