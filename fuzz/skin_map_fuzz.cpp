// Fuzz target: the skin's map file "image-map.txt". The input's first byte
// picks a window size; the map parsed in those windows must give the same
// lines as parsed whole. Then the whole skin is loaded from the map over
// two small strips (a.png 16 x 64, b.png 8 x 8), so that every piece the
// map asks for is checked against a real strip.
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "app/ui/ui_scene.h"
#include "app/ui/ui_skin.h"
#include "fuzz/fuzz_support.h"
#include "graphics/png_file.h"
#include "platform/context.h"

namespace {

bool sameRecords(const SkinMapParser& a, const SkinMapParser& b)
{
    if (a.count != b.count)
        return false;
    for (std::int32_t i = 0; i < a.count; ++i) {
        const SkinMapRecord &x = a.records[i], &y = b.records[i];
        if (x.complete != y.complete || x.bad != y.bad || x.pairCount != y.pairCount ||
            std::strcmp(x.name, y.name) != 0 ||
            std::memcmp(x.pairs, y.pairs, sizeof(SkinMapPair) * static_cast<std::size_t>(x.pairCount)) != 0)
            return false;
    }
    return true;
}

void writeStrip(EngineContext* ctx, const std::string& path, std::int32_t width, std::int32_t height)
{
    GfxBitmap* b = nullptr;
    FUZZ_CHECK(GfxBitmap_create(&b, width, height, PixelFormat_rgb565, 96) == 0);
    std::memset(b->pixels, 0x5A, static_cast<std::size_t>(b->stride) * height);
    FUZZ_CHECK(GfxBitmap_writePng(ctx, b, path.c_str()) == 0);
    GfxBitmap_release(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    EngineContext* ctx = Fuzz_engine();
    static const std::string folder = [ctx] {
        std::string f = Fuzz_path("resource/nimbo_dir/img");
        std::filesystem::create_directories(f);
        writeStrip(ctx, f + "/a.png", 16, 64);
        writeStrip(ctx, f + "/b.png", 8, 8);
        return f;
    }();
    FuzzInput in{data, size};
    const std::size_t window = 1 + in.byte() % 64;

    SkinMapParser whole, pieces;
    SkinMapParser_init(&whole);
    SkinMapParser_init(&pieces);
    if (SkinMapParser_feed(&whole, in.data, in.size) == 0) {
        bool fed = true;
        for (std::size_t at = 0; fed && at < in.size; at += window)
            fed = SkinMapParser_feed(&pieces, in.data + at, std::min(window, in.size - at)) == 0;
        if (fed)
            FUZZ_CHECK(sameRecords(whole, pieces));
        for (std::int32_t i = 0; i < whole.count; ++i)
            FUZZ_CHECK(whole.records[i].pairCount <= Skin_slotCount && std::strlen(whole.records[i].name) <= 127);
    }
    SkinMapParser_free(&whole);
    SkinMapParser_free(&pieces);

    Fuzz_writeFile(folder + "/image-map.txt", in.data, in.size);
    UiScene* scene = nullptr;
    FUZZ_CHECK(UiScene_create(ctx, &scene, 96) == 0);
    SkinImageSet* skin = nullptr;
    if (SkinImageSet_create(ctx, &skin, ctx->config, scene) == 0) {
        for (std::int32_t slot = 0; slot < Skin_slotCount; ++slot) {
            std::int32_t w = 0, h = 0;
            Skin_slotSize(skin, slot, &w, &h);
            FUZZ_CHECK((w == 0 && h == 0) || ((w == 16 || w == 8) && h >= 0 && h <= 64));
            UiElement* e = nullptr;
            if (Skin_createSlotElement(skin, &e, slot, 0, nullptr) == 0)
                UiElement_release(&e);
        }
        SkinImageSet_destroy(skin);
    }
    UiScene_destroy(scene);
    return 0;
}
