// A format-4 canvas with its surface and engine context for the drawing
// tests: pixels read with y upward, paths built in pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "graphics/surface.h"
#include "platform/context.h"
#include "tests/support/guards.h"

struct Canvas {
    EngineContext ctx;
    GfxBitmap* bitmap = nullptr;
    GfxSurface* surface = nullptr;

    Canvas(int w, int h, GfxColour background = GfxColour_make(255, 255, 255), bool linearRamp = true)
    {
        EXPECT_EQ(Gfx_init(&ctx), 0u);
        if (linearRamp)
            Gfx_setTextEdgeTuning(&ctx, 1.0, 0, 0);
        EXPECT_EQ(GfxBitmap_create(&bitmap, w, h, PixelFormat_rgb565, 96), 0u);
        EXPECT_EQ(GfxSurface_createForBitmap(&ctx, &surface, bitmap), 0u);
        EXPECT_EQ(GfxSurface_fillColour(surface, background), 0u);
    }
    ~Canvas()
    {
        GfxSurface_destroy(surface);
        GfxBitmap_release(bitmap);
        Gfx_final(&ctx);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // Pixel (x, y) with y upward.
    std::uint16_t at(int x, int y) const
    {
        std::uint16_t v;
        std::memcpy(&v, bitmap->pixels + static_cast<std::size_t>(bitmap->height - 1 - y) * bitmap->stride + 2 * x,
                    2);
        return v;
    }
    // Draws the surface's draw state over the whole surface at origin (x, y).
    ErrorNumber draw(const GfxRect* clip = nullptr, int x = 0, int y = 0)
    {
        const RenderTarget t = {surface, clip, x, y};
        return Gfx_draw(surface->drawState, nullptr, nullptr, &t);
    }
    int count(std::uint16_t value) const
    {
        int n = 0;
        for (int y = 0; y < bitmap->height; ++y)
            for (int x = 0; x < bitmap->width; ++x)
                n += at(x, y) == value;
        return n;
    }
};

using PathPtr = TestOwned<GfxPath, GfxPath_free>;

// A path whose units are 1/16 pixel at the canvas's 96 dpi.
inline PathPtr newPath()
{
    GfxPath* p = nullptr;
    EXPECT_EQ(GfxPath_create(&p, 96 * 16), 0u);
    return PathPtr(p);
}

// Rectangle in pixels (fractions allowed) added to p.
inline void addRect(GfxPath* p, double x0, double y0, double x1, double y1)
{
    const GfxRect r = {static_cast<std::int32_t>(x0 * 16), static_cast<std::int32_t>(y0 * 16),
                       static_cast<std::int32_t>(x1 * 16), static_cast<std::int32_t>(y1 * 16)};
    ASSERT_EQ(GfxPath_addRect(p, &r), 0u);
}

constexpr std::uint16_t kWhite = 0xFFFF, kBlack = 0x0000;
