// The identity page and the About text.
#include "app/identity_page.h"

#include <algorithm>
#include <cstring>

#include "app/app.h"
#include "app/app_screen.h"
#include "app/app_util.h"
#include "app/ui/ui_image.h"
#include "app/ui/ui_skin.h"
#include "engine/render/view_registry.h"
#include "fonts/font.h"
#include "fonts/font_engine.h"
#include "fonts/glyph_run.h"
#include "graphics/bitmap.h"
#include "graphics/pixel_format.h"
#include "graphics/surface.h"
#include "image/image_manager.h"
#include "net/url.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "runtime/task.h"
#include "runtime/ustr.h"
#include "runtime/version.h"

#ifndef TORVEX_ISSUE
#define TORVEX_ISSUE "1"
#endif

namespace {

// The build's texts as UTF-16, made once from the 8-bit ones.
template <std::size_t N>
struct Wide {
    char16_t text[N] = {};
    explicit Wide(const char* s)
    {
        for (std::size_t i = 0; i + 1 < N && s[i] != 0; ++i)
            text[i] = static_cast<unsigned char>(s[i]);
    }
};

struct LogoPlace {
    const char16_t* file;
    std::int32_t heightPercent;
    std::int32_t centrePercent;  // of the display height, from the bottom
};

constexpr LogoPlace k_identityLogo{u"torvex-ident.gif", 45, 70};
constexpr LogoPlace k_customLogo{u"custom-logo.gif", 15, 25};

bool stopAsked(const AppObject* app)
{
    return PalThread_stopRequested(app->engine) != 0 || app->stopIdentRequest != 0;
}

// The style of a pixel size at the display's resolution, in 16.16 points.
std::int32_t pointsOfPixels(std::int32_t pixels, std::uint32_t resolution)
{
    if (resolution == 0)
        resolution = 96;
    return static_cast<std::int32_t>((static_cast<std::int64_t>(pixels) * 72 * 65536) / resolution);
}

// Draws the logo file fitted to its height percentage and centred at its
// place; the picture's error, or 1.
ErrorNumber drawLogo(AppObject* app, GfxSurface* surface, View* display, const LogoPlace& place, int which)
{
    char16_t* url = nullptr;
    if (Ident_logoUrl(app, &url, which) != Err_none)
        return Err_none;  // no URL: as if drawn
    GfxBitmap* colour = nullptr;
    GfxBitmap* mask = nullptr;
    ErrorNumber err = Image_loadBitmaps(app->engine, url, &colour, &mask);
    Heap_free(url);
    if (err == Err_none && colour == nullptr)
        err = Err_appEmptyBitmap;
    UiImage* image = nullptr;
    if (err == Err_none) {
        image = UiImage_create(app->engine, colour, mask, 0);  // takes the bitmaps
        if (image == nullptr)
            err = Err_outOfMemory;
        else
            colour = mask = nullptr;
    }
    GfxBitmap_release(colour);
    GfxBitmap_release(mask);
    UiImage* scaled = nullptr;
    if (err == Err_none) {
        std::int32_t h = display->height * place.heightPercent / 100;
        UiSizeRule rule{UiSizeRule_minHeight | UiSizeRule_maxHeight, 1, 0, h, 0, h};
        err = UiImage_scaledCopy(image, &scaled, &rule);
    }
    if (err == Err_none && scaled != nullptr) {
        std::int32_t w = 0, h = 0, sx = 0, sy = 0;
        UiImage_getGeometry(scaled, &w, &h, &sx, &sy);
        std::int32_t centreFromTop = display->height - display->height * place.centrePercent / 100;
        (void)View_beginUpdate(display);
        err = UiImage_draw(nullptr, scaled, surface, nullptr, (display->width - w) / 2, centreFromTop - h / 2);
        View_endUpdate(display);
        View_flush(display);
    }
    UiImage_free(&scaled);
    UiImage_free(&image);
    return err;
}

// The identity logo's two events: its size reported, new pixels.
struct LogoWatch {
    PalSyncObject sized;
    PalSyncObject pixels;
};

void onLogoPixels(void* data, std::int32_t, std::int32_t, std::int32_t, std::int32_t)
{
    PalSync_signal(&static_cast<LogoWatch*>(data)->pixels);
}

void onLogoSize(void* data, std::int32_t, std::int32_t, std::int32_t)
{
    PalSync_signal(&static_cast<LogoWatch*>(data)->sized);
}

// The request flags of the identity logo: decoded by the decode threads
// (rows reported as they come), animated, threshold subsampling.
constexpr std::uint32_t k_decodingLogoRequest = 540;
// How long a wait for new pixels lasts before the image's state is read
// again: the end of a decode is not always followed by a notice.
constexpr int k_logoRecheckMs = 200;

// The page under the decoding logo, put back before every draw: a draw
// over the last one would keep what an early interlaced pass filled and
// the finished picture leaves transparent, and blend soft edges again, by
// as many draws as notices came.
struct LogoBackdrop {
    GfxBitmap* saved;  // the page under the logo, at (x, y); null: none kept
    std::int32_t x, y;
};

// The display's pixels as the surface sees them now (an indirect display
// may have moved them since the surface was made).
GfxBitmap screenOf(GfxSurface* surface)
{
    return GfxBitmap{surface->width,  surface->height, surface->stride,    GfxSurface_pixels(surface),
                     0,               surface->format, surface->resolution};
}

// Keeps the part of the display under w x h at (x, y); without memory the
// logo is drawn without it.
void LogoBackdrop_save(LogoBackdrop* b, GfxSurface* surface, View* display, std::int32_t x, std::int32_t y,
                       std::int32_t w, std::int32_t h)
{
    *b = LogoBackdrop{};
    const std::int32_t x0 = std::max(0, x), y0 = std::max(0, y);
    const std::int32_t x1 = std::min(surface->width, x + w), y1 = std::min(surface->height, y + h);
    if (x0 >= x1 || y0 >= y1 ||
        GfxBitmap_create(&b->saved, x1 - x0, y1 - y0, static_cast<PixelFormat>(surface->format),
                         surface->resolution) != Err_none)
        return;
    b->x = x0;
    b->y = y0;
    // The pixels are read inside the update: a host's display hands its
    // buffer out (or none, while it is off) only then.
    const bool drawable = View_beginUpdate(display) == 0;
    const GfxBitmap screen = screenOf(surface);
    if (drawable && screen.pixels != nullptr)
        GfxBitmap_blitAt(&screen, b->saved, -x0, -y0);
    View_endUpdate(display);
    if (!drawable || screen.pixels == nullptr) {
        GfxBitmap_release(b->saved);
        *b = LogoBackdrop{};
    }
}

// Puts the kept page back (inside the display's update).
void LogoBackdrop_restore(const LogoBackdrop* b, GfxSurface* surface)
{
    GfxBitmap screen = screenOf(surface);
    if (b->saved != nullptr && screen.pixels != nullptr)
        GfxBitmap_blitAt(b->saved, &screen, b->x, b->y);
}

void LogoBackdrop_free(LogoBackdrop* b)
{
    GfxBitmap_release(b->saved);
    *b = LogoBackdrop{};
}

// Draws the image's pixels as they are now, scaled to w x h, at (x, y),
// over the page kept in backdrop. 46 when stopped; 0 when it has no pixels
// yet.
ErrorNumber drawLogoNow(AppObject* app, ImageHandle* handle, GfxSurface* surface, View* display,
                        const LogoBackdrop* backdrop, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                        bool complete)
{
    const ImageScaleRequest scale{w, h, 0, 0, 0, w, h};
    GfxBitmap* colour = nullptr;
    GfxBitmap* mask = nullptr;
    ImageAccessToken* token = nullptr;
    // While it decodes, what the decode thread has so far; once complete,
    // the pixels are decoded here when they were let go meanwhile.
    ErrorNumber err = Image_lockBitmaps(handle, nullptr, nullptr, complete ? 0u : std::uint32_t{ImageLock_noDecode},
                                        &scale, &colour, &mask, nullptr, &token);
    if (err == Err_imageFullDecodeRefused)
        return Err_none;
    ERR_TRY(err);
    if (colour != nullptr) {
        UiImage* image = UiImage_create(app->engine, colour, mask, 1);
        if (image == nullptr) {
            err = Err_outOfMemory;
        } else {
            (void)View_beginUpdate(display);
            LogoBackdrop_restore(backdrop, surface);
            err = UiImage_draw(nullptr, image, surface, nullptr, x, y);
            View_endUpdate(display);
            UiImage_free(&image);
        }
    }
    Image_unlockBitmaps(handle, token);
    View_flush(display);
    return err;
}

// The identity logo drawn row by row while it decodes: fitted to its
// height percentage once its size is known, drawn again at every notice
// of new pixels and once more when it is complete. Every wait ends when
// the page is asked to stop.
ErrorNumber drawDecodingLogo(AppObject* app, GfxSurface* surface, View* display, const LogoPlace& place)
{
    char16_t* text = nullptr;
    if (Ident_logoUrl(app, &text, 0) != Err_none)
        return Err_none;  // no URL: as if drawn
    Url* url = Url_create(text);
    Heap_free(text);
    if (url == nullptr)
        return Err_outOfMemory;
    LogoWatch watch{};
    ErrorNumber err = PalSync_create(app->engine, &watch.sized, 0, 1);
    const bool sizedMade = err == Err_none;
    if (err == Err_none)
        err = PalSync_create(app->engine, &watch.pixels, 0, 1);
    const bool pixelsMade = sizedMade && err == Err_none;
    ImageHandle* handle = nullptr;
    if (err == Err_none)
        err = Image_createFromUrlWithClass(app->engine, url, 0, nullptr, nullptr, 0, 0, k_decodingLogoRequest, 0,
                                           &handle);
    Url_destroy(url);
    if (err == Err_none)
        Image_setObserver(handle, onLogoPixels, onLogoSize, nullptr, &watch);
    // Its size: the first reports may be the placeholder's.
    ImageInfo info{};
    std::uint32_t flags = 0;
    while (err == Err_none) {
        if (stopAsked(app)) {
            err = Err_stopped;
            break;
        }
        err = Image_getInfo(handle, &info, nullptr, &flags);
        if (err != Err_none || info.sizeFinal != 0 || (flags & ImageInfo_complete) != 0)
            break;
        err = PalSync_timedWaitOrStop(&watch.sized, k_logoRecheckMs);
        if (err == Err_wait)
            err = Err_none;
    }
    if (err == Err_none && (Image_isUsable(handle) == 0 || info.width <= 0 || info.height <= 0))
        err = Image_getError(handle) != Err_none ? Image_getError(handle) : Err_appEmptyBitmap;
    const std::int32_t h = display->height * place.heightPercent / 100;
    const std::int32_t w =
        info.height > 0 ? static_cast<std::int32_t>(static_cast<std::int64_t>(h) * info.width / info.height) : 0;
    const std::int32_t x = (display->width - w) / 2;
    const std::int32_t y = display->height - display->height * place.centrePercent / 100 - h / 2;
    if (err == Err_none && (w <= 0 || h <= 0))
        err = Err_appEmptyBitmap;
    LogoBackdrop backdrop{};
    if (err == Err_none)
        LogoBackdrop_save(&backdrop, surface, display, x, y, w, h);
    while (err == Err_none) {
        if (stopAsked(app)) {
            err = Err_stopped;
            break;
        }
        err = PalSync_timedWaitOrStop(&watch.pixels, k_logoRecheckMs);
        if (err == Err_wait)
            err = Err_none;
        if (err != Err_none || (err = Image_getInfo(handle, nullptr, nullptr, &flags)) != Err_none)
            break;
        const bool complete = (flags & ImageInfo_complete) != 0;
        err = drawLogoNow(app, handle, surface, display, &backdrop, x, y, w, h, complete);
        if (complete)
            break;
    }
    LogoBackdrop_free(&backdrop);
    // The observers are not called once the handle is gone.
    Image_release(handle);
    if (pixelsMade)
        PalSync_destroy(&watch.pixels);
    if (sizedMade)
        PalSync_destroy(&watch.sized);
    return err;
}

void drawPage(AppObject* app, IdentPageJob* job)
{
    View* display = app->screen != nullptr ? app->screen->currentView : nullptr;
    if (display == nullptr || display->pixels == nullptr)
        return;
    GfxSurface* surface = nullptr;
    (void)View_beginUpdate(display);
    ErrorNumber err = GfxSurface_create(app->engine, &surface, display->width, display->height, display->pixelFormat,
                                        display->resolution, display->pixels,
                                        (display->flags & View_indirectPixels) != 0
                                            ? std::uint32_t{GfxSurface_indirectPixels}
                                            : 0u);
    if (err == Err_none)
        err = GfxSurface_fillColour(surface, GfxColour_make(0, 0, 0));
    View_endUpdate(display);
    View_flush(display);
    FontInstance* font = nullptr;
    if (err == Err_none && !stopAsked(app)) {
        const char16_t* families[] = {u"tahoma"};
        err = FontEngine_openFont(app->engine, families, 1, FontStyle_regular, nullptr, &font);
    }
    if (err == Err_none && !stopAsked(app)) {
        ProductTexts product = App_productTexts();
        AppTextPart parts[] = {{true, u"Version "}, {true, product.version}, {true, u" Issue "},
                               {true, product.issue}};
        char16_t* version = App_concatTexts(4, parts);
        (void)View_beginUpdate(display);
        if (app->productName != nullptr)
            (void)Ident_drawText(app->productName, font, surface, 24, 40, display);
        if (version != nullptr)
            (void)Ident_drawText(version, font, surface, 35, 35, display);
        if (job->texts[0] != nullptr)
            (void)Ident_drawText(job->texts[0], font, surface, 42, 6, display);
        if (job->texts[1] != nullptr)
            (void)Ident_drawText(job->texts[1], font, surface, 42, 3, display);
        View_endUpdate(display);
        View_flush(display);
        Heap_free(version);
    }
    FontEngine_closeFont(font);
    // The custom logo; a page whose custom logo cannot be drawn ends here.
    if (err == Err_none && !stopAsked(app))
        err = drawLogo(app, surface, display, k_customLogo, 1);
    // The identity logo, drawn as it decodes.
    if (err == Err_none && !stopAsked(app))
        (void)drawDecodingLogo(app, surface, display, k_identityLogo);
    GfxSurface_destroy(surface);
}

void freeJob(IdentPageJob* job)
{
    if (job == nullptr)
        return;
    if (job->doneMade)
        PalSync_destroy(&job->doneEvent);
    Heap_free(job->texts[0]);
    Heap_free(job->texts[1]);
    job->~IdentPageJob();
    Heap_free(job);
}

}  // namespace

ProductTexts App_productTexts()
{
    static const Wide<32> version(Version_text());
    static const Wide<32> issue(TORVEX_ISSUE);
    static const Wide<64> engine([] {
        static char text[64];
        std::size_t n = 0;
        for (const char* part : {Version_engineName(), " ", Version_text()})
            for (const char* c = part; *c != 0 && n + 1 < sizeof text; ++c)
                text[n++] = *c;
        text[n] = 0;
        return text;
    }());
    return {version.text, issue.text, engine.text};
}

// ---- The page ----

ErrorNumber Ident_start(AppObject* app)
{
    if (app == nullptr || app->engine == nullptr)
        return Err_appNull;
    void* block = Heap_calloc(1, sizeof(IdentPageJob));
    if (block == nullptr)
        return Err_outOfMemory;
    auto* job = new (block) IdentPageJob();
    ErrorNumber err = PalSync_create(app->engine, &job->doneEvent, 0, 1);
    job->doneMade = err == Err_none;
    const std::uint32_t ids[2] = {IdentString_tagLine, IdentString_copyright};
    for (int i = 0; err == Err_none && i < 2; ++i) {
        const char16_t* text = App_string(app, ids[i]);
        if (text != nullptr && text[0] != 0 && (job->texts[i] = UStr_dup(text)) == nullptr)
            err = Err_outOfMemory;
    }
    if (err == Err_none) {
        app->stopIdentRequest = 0;
        app->identPage = job;
        err = Task_submit(app->engine, &job->task, 2, Ident_run, app, nullptr, 8192, "Ident_run");
    }
    if (err != Err_none) {
        app->identPage = nullptr;
        freeJob(job);
        return err;
    }
    return Err_none;
}

void Ident_run(void* argument)
{
    auto* app = static_cast<AppObject*>(argument);
    IdentPageJob* job = app->identPage;
    drawPage(app, job);
    // Every end, a failed one too, lets the application go on.
    job->done = 1;
    App_wake(app);
    PalSync_signal(&job->doneEvent);
}

void Ident_stop(AppObject* app)
{
    if (app == nullptr || app->identPage == nullptr)
        return;
    IdentPageJob* job = app->identPage;
    app->stopIdentRequest = 1;
    (void)Task_cancel(job->task);
    Task_wait(job->task);  // frees the task
    job->task = nullptr;
    app->identPage = nullptr;
    freeJob(job);
}

bool Ident_isDone(const AppObject* app)
{
    return app == nullptr || app->identPage == nullptr || app->identPage->done != 0;
}

ErrorNumber Ident_logoUrl(AppObject* app, char16_t** url, int which)
{
    if (url == nullptr)
        return Err_nullArgument;
    *url = nullptr;
    if (which != 0 && which != 1)
        return Err_nullArgument;
    if (app == nullptr)
        return Err_appNull;
    char16_t* setting = PalConfig_getString(app->engine, app->config, u"Paths", u"Img", u"nimbo_dir/img/");
    char16_t* folder = Skin_directoryUrl(setting);
    Heap_free(setting);
    if (folder == nullptr)
        return Err_outOfMemory;
    std::size_t n = UStr_len(folder);
    const char16_t* separator = n > 0 && folder[n - 1] != u'/' ? u"/" : u"";
    AppTextPart parts[] = {{true, folder}, {true, separator},
                           {true, which == 0 ? k_identityLogo.file : k_customLogo.file}};
    *url = App_concatTexts(3, parts);
    Heap_free(folder);
    return *url != nullptr ? Err_none : Err_outOfMemory;
}

ErrorNumber Ident_drawText(const char16_t* text, FontInstance* font, GfxSurface* surface, std::int32_t start,
                           std::int32_t yPercent, View* display)
{
    if (text == nullptr || font == nullptr || surface == nullptr || display == nullptr || start <= 0)
        return Err_appNull;
    const std::uint32_t length = static_cast<std::uint32_t>(UStr_len(text));
    const std::uint32_t resolution = display->resolution != 0 ? display->resolution : 96;
    // The size that fits: height / n, n raised from start.
    std::int32_t size = 0;
    std::int32_t width = 0;
    for (std::int32_t n = start; n < display->height; ++n) {
        size = pointsOfPixels(display->height / n, resolution);
        std::int32_t box[4] = {};
        ERR_TRY(FontEngine_measureText(font, size, 0, nullptr, 0x7FFFFFFF, text, length, 0, 0, nullptr, box));
        // The box is in 1/65536 inch.
        width = static_cast<std::int32_t>((static_cast<std::int64_t>(box[2] - box[0]) * resolution + 32768) >> 16);
        if (width <= display->width)
            break;
    }
    TextPaint paint;
    TextPaint_setSolid(&paint, surface, GfxColour_make(255, 255, 255), 255);
    paint.target.x = (display->width - width) / 2;
    paint.target.y = display->height * yPercent / 100;  // rows count upward
    GfxTransform identity;
    GfxTransform_setIdentity(&identity);
    return FontEngine_drawText(font, size, 0, nullptr, text, length, 0, 0, &identity, nullptr, &paint);
}

void App_flushDisplay(AppObject* app)
{
    View* display = app != nullptr && app->screen != nullptr ? app->screen->currentView : nullptr;
    if (display == nullptr)
        return;
    (void)View_beginUpdate(display);
    View_endUpdate(display);
    View_flush(display);
}

// ---- The About text ----

char16_t* App_buildAboutText(int asHtml, AppObject* app)
{
    ProductTexts product = App_productTexts();
    const char16_t* pieces[] = {App_string(app, AboutString_head), product.version,
                                App_string(app, AboutString_issue), product.issue,
                                App_string(app, AboutString_engine), product.engine,
                                App_string(app, AboutString_tail)};
    AppTextPart parts[7];
    for (int i = 0; i < 7; ++i) {
        if (pieces[i] == nullptr || pieces[i][0] == 0)
            return nullptr;
        parts[i] = {true, pieces[i]};
    }
    char16_t* html = App_concatTexts(7, parts);
    if (html == nullptr || asHtml != 0)
        return html;
    char16_t* text = App_htmlToText(html);
    Heap_free(html);
    return text;
}

char16_t* App_htmlToText(const char16_t* html)
{
    if (html == nullptr)
        return nullptr;
    std::size_t n = UStr_len(html);
    // Each tag of at least three units gives at most four.
    auto* out = static_cast<char16_t*>(Heap_alloc((2 * n + 5) * sizeof(char16_t)));
    if (out == nullptr)
        return nullptr;
    std::size_t o = 0;
    for (std::size_t i = 0; i < n;) {
        if (html[i] != u'<') {
            out[o++] = html[i++];
            continue;
        }
        std::size_t close = i + 1;
        while (close < n && html[close] != u'>')
            ++close;
        if (close >= n) {
            // No ">": the rest is copied as written.
            while (i < n)
                out[o++] = html[i++];
            break;
        }
        const char16_t* tag = html + i + 1;
        std::size_t tagLength = close - i - 1;
        auto is = [&](const char* name) {
            return std::strlen(name) == tagLength && UStr_compareNarrowNoCaseN(tag, name, tagLength) == 0;
        };
        if (is("p") || is("br")) {
            out[o++] = u'\r';
            out[o++] = u'\n';
        } else if (is("hr")) {
            for (int k = 0; k < 2; ++k) {
                out[o++] = u'\r';
                out[o++] = u'\n';
            }
        }
        i = close + 1;
    }
    out[o] = 0;
    return out;
}
