// Shared set-up of the font map and matching tests: a private font
// directory with a map file and links to the installed Debian fonts, an
// engine context with the platform, the stream layer and the font engine.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "fonts/font_engine.h"
#include "fonts/font_map.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/context.h"
#include "platform/pal.h"
#include "runtime/ustr.h"
#include "tests/support/strings.h"
#include "tests/support/url_guard.h"

namespace fontmaptest {

inline const std::string fontsRoot = "/usr/share/fonts/truetype/";
inline const std::string dejavu = fontsRoot + "dejavu/DejaVuSans.ttf";
inline const std::string dejavuBold = fontsRoot + "dejavu/DejaVuSans-Bold.ttf";
inline const std::string liberationSans = fontsRoot + "liberation2/LiberationSans-Regular.ttf";
inline const std::string liberationItalic = fontsRoot + "liberation2/LiberationSans-Italic.ttf";
inline const std::string liberationSerif = fontsRoot + "liberation2/LiberationSerif-Regular.ttf";
inline const std::string liberationMono = fontsRoot + "liberation2/LiberationMono-Regular.ttf";
inline const std::string garuda = fontsRoot + "tlwg/Garuda.ttf";
inline const std::string droid = fontsRoot + "droid/DroidSansFallbackFull.ttf";
inline const std::string wqy = fontsRoot + "wqy/wqy-microhei.ttc";

// A font directory of its own under /tmp, removed afterwards.
class FontDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/nimbo-fontmap-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(Pal_init(&ctx), 0u);
        ASSERT_EQ(Vfs_init(&ctx), 0u);
        ASSERT_EQ(FontEngine_init(&ctx), 0u);
    }

    void TearDown() override
    {
        FontMap_destroy(map_);
        map_ = nullptr;
        FontEngine_final(&ctx);
        Vfs_final(&ctx);
        Pal_final(&ctx);
        std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    void write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream out(path(name), std::ios::binary);
        out << bytes;
    }

    void link(const std::string& name, const std::string& target) const
    {
        ASSERT_EQ(::symlink(target.c_str(), path(name).c_str()), 0) << name;
    }

    // The URL of a folder (dir_ itself for an empty name) with a final "/".
    UrlPtr folderUrl(const std::string& name = "") const
    {
        Url* url = nullptr;
        std::string folder = (name.empty() ? dir_ : path(name)) + "/";
        EXPECT_EQ(Url_fromSystemPath(folder.c_str(), &url), 0u);
        return UrlPtr(url);
    }

    // Reads the map file of the directory into a fresh map; faces() and
    // the tables then describe it.
    ErrorNumber readMap(const std::string& text)
    {
        write("map", text);
        FontMap_destroy(map_);
        map_ = nullptr;
        EXPECT_EQ(FontMap_create(&map_), 0u);
        return FontMap_read(&ctx, map_, folderUrl().get());
    }

    // Configures the engine on the directory (its map and its font files).
    ErrorNumber configure() { return FontEngine_configure(&ctx, folderUrl().get()); }

    const FontMap* engineMap() const { return ctx.fontManager != nullptr ? ctx.fontManager->fontMap : nullptr; }

    static std::vector<std::string> namesOf(const FontMap* map)
    {
        std::vector<std::string> out;
        for (std::uint32_t i = 0; map != nullptr && i < map->faces.count; ++i)
            out.push_back(TestStr_utf8(Font_names(map->faces.items[i].font)));
        return out;
    }

    EngineContext ctx;
    FontMap* map_ = nullptr;
    std::string dir_;
};

// The ":"-separated names of a list.
inline std::vector<std::string> split(const std::string& names)
{
    std::vector<std::string> out;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type colon = names.find(':', start);
        out.push_back(names.substr(start, colon - start));
        if (colon == std::string::npos)
            return out;
        start = colon + 1;
    }
}

inline bool hasName(const Font* font, const std::string& name)
{
    for (const std::string& n : split(TestStr_utf8(Font_names(font))))
        if (n == name)
            return true;
    return false;
}

}  // namespace fontmaptest
