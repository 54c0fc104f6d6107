// What the UI toolkit tests share: an engine started over temporary folders
// (with the build tree's read-only program folder, its fonts and its skin),
// the UI font, and a scene whose one pane draws into an RGB565 bitmap
// through a view that records its update and control calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/ui_scene.h"
#include "app/ui/ui_skin.h"
#include "app/ui/ui_text.h"
#include "graphics/bitmap.h"
#include "tests/support/temp_folders.h"

struct EngineContext;
struct FontInstance;
struct GfxSurface;
struct UiLoop;
struct View;
struct TestImage;

// Everything a pane's view was asked, in order.
struct ViewLog {
    std::vector<std::int32_t> updates;               // ViewUpdate_* phases
    std::vector<std::pair<std::uint32_t, std::int64_t>> controls;  // code, argument (x for moves)
};

class UiEngineTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A pane of width x height at (x, y) under parent (top level when null),
    // drawing into a bitmap of that size that the fixture keeps.
    UiElement* makePane(UiElement* parent, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                        ViewLog* log = nullptr);
    // The bitmap of the n-th pane made.
    GfxBitmap* paneBitmap(int n = 0) { return panes_[static_cast<std::size_t>(n)].bitmap; }
    // Hands the creator's reference to the parent.
    static UiElement* own(UiElement* element);
    // The 565 pixel at column x, row y (from the top) of a bitmap.
    static std::uint16_t pixelAt(const GfxBitmap* bitmap, std::int32_t x, std::int32_t y);
    // A bitmap's pixels as an 8-bit RGB test image.
    static TestImage toImage(const GfxBitmap* bitmap);
    // A style of the UI font at size points in colour 0x00RRGGBB.
    UiTextStyle style(std::int32_t points, std::uint32_t colour) const;

    EngineContext* ctx = nullptr;
    UiLoop* loop = nullptr;
    UiScene* scene = nullptr;
    FontInstance* font = nullptr;
    SkinImageSet* skin = nullptr;  // destroyed after the scene when a test made one
    std::unique_ptr<TempFolders> folders;
    std::string root;  // the folders' root

private:
    struct Pane {
        GfxBitmap* bitmap;
        GfxSurface* surface;
    };
    std::vector<Pane> panes_;
};

constexpr std::uint16_t rgb565(unsigned r, unsigned g, unsigned b)
{
    return static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}
