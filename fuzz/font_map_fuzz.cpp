// Fuzz target: the font map file "map" of a font directory ([Library],
// [Defaults], [Supplements], [Buffered]), then the aliases over its faces.
#include <cstdint>
#include <filesystem>
#include <string>

#include "fonts/font_map.h"
#include "fuzz/fuzz_support.h"
#include "net/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    EngineContext* ctx = Fuzz_engine();
    static Url* directory = [] {
        std::string folder = Fuzz_path("device/fonts");
        std::filesystem::create_directories(folder);
        return Url_create(u"file://localhost/fonts/");
    }();
    FUZZ_CHECK(directory != nullptr);
    Fuzz_writeFile(Fuzz_path("device/fonts/map"), data, size);
    FontMap* map = nullptr;
    if (FontMap_create(&map) != 0)
        return 0;
    if (FontMap_read(ctx, map, directory) == 0)
        (void)FontMap_assignAliases(map);
    FontMap_destroy(map);
    return 0;
}
