// Private folders for one test's engine: a fresh temporary tree whose
// "config", "device", "resource" and "home" folders the settings store and
// the device folders point at, removed with the owner.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

class TempFolders {
public:
    // name tells the tests' trees apart in /tmp. readOnly is the read-only
    // resource folder: "" the tree's own empty "resource" folder, a path
    // that folder, null the variable left as it is.
    explicit TempFolders(const char* name = "engine", const char* readOnly = "")
    {
        std::string pattern = std::string("/tmp/torvex-") + name + "-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            root_ = pattern;
        for (const char* sub : {"config", "device", "resource", "home"})
            std::filesystem::create_directories(root_ + "/" + sub);
        setenv("XDG_CONFIG_HOME", path("config").c_str(), 1);
        setenv("NIMBO_DIRECTORY", path("device").c_str(), 1);
        setenv("NIMBO_FSROOT", path("home").c_str(), 1);
        if (readOnly != nullptr)
            setenv("NIMBO_DIRECTORY_RO", *readOnly != 0 ? readOnly : path("resource").c_str(), 1);
    }
    ~TempFolders()
    {
        std::error_code ec;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ec);
    }
    TempFolders(const TempFolders&) = delete;
    TempFolders& operator=(const TempFolders&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& sub) const { return root_ + "/" + sub; }

private:
    std::string root_;
};
