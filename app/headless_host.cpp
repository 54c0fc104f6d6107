// The headless host: recorded service codes, answers from the caller, and
// off-screen displays registered as engine views.
#include "app/headless_host.h"

#include "app/app.h"
#include "app/app_settings.h"
#include "app/prompt_queue.h"
#include "engine/render/view_registry.h"
#include "graphics/bitmap.h"
#include "net/url.h"
#include "platform/heap.h"
#include "platform/pal_file.h"

namespace {

// Runs the application without a real host: hands it a table of service functions, answers its
// codes and gives the engine displays in memory. HeadlessHost_start publishes the host in the
// pointer below, since the callback gets a code and an argument but no host. A code goes to the
// caller's answer first; then toolbar ticks are counted and other codes are described and appended
// to the call log under the lock. registerDisplays attaches an OffscreenView to each view it
// makes, and the view functions and HeadlessHost_bitmap cast the view's data back to it.
std::atomic<HeadlessHost*> g_host{nullptr};

struct OffscreenView {
    HeadlessHost* host;
    GfxBitmap* bitmap;
    std::uint32_t state;  // control 0 and 1: bit 0 active
};

void viewUpdate(View*, void* data, std::int32_t phase, std::uintptr_t)
{
    // Other phases need no work: the view's pixels are the bitmap's own memory.
    if (phase == ViewUpdate_flush)
        static_cast<OffscreenView*>(data)->host->flushes.fetch_add(1);
}

// registerDisplays also calls this with a null View when no view has taken the data over, so the
// View parameter must stay unused.
void viewDestroy(View*, void* data)
{
    auto* v = static_cast<OffscreenView*>(data);
    GfxBitmap_release(v->bitmap);
    Heap_free(v);
}

std::intptr_t viewControl(View*, void* data, std::uint32_t code, std::uintptr_t argument)
{
    auto* v = static_cast<OffscreenView*>(data);
    // The argument is an address to write to for code 0, but the new state itself for code 1. The
    // result is 1 for a code taken and 0 for one that is not.
    switch (code) {
    case 0: *reinterpret_cast<std::uint32_t*>(argument) = v->state; return 1;
    case 1: v->state = static_cast<std::uint32_t>(argument); return 1;
    case 7: return 1;  // the rotate direction: nothing to turn off-screen
    default: return 0;
    }
}

ErrorNumber registerDisplays(void* data, EngineContext* ctx, std::uint32_t)
{
    auto* host = static_cast<HeadlessHost*>(data);
    for (const HeadlessDisplay& d : host->displays) {
        // Zeroed memory, so that v->bitmap is null for viewDestroy if the bitmap cannot be made.
        auto* v = static_cast<OffscreenView*>(Heap_calloc(1, sizeof(OffscreenView)));
        if (v == nullptr)
            return Err_outOfMemory;
        v->host = host;
        v->state = 1;
        ErrorNumber err = GfxBitmap_create(&v->bitmap, d.width, d.height, PixelFormat_rgb565, 96);
        View* view = nullptr;
        if (err == Err_none)
            err = View_create(ctx, &view);
        if (err != Err_none) {
            viewDestroy(nullptr, v);
            return err;
        }
        view->name = "Headless";
        view->flags = View_hostDriver;
        view->pixelFormat = PixelFormat_rgb565;
        view->resolution = 96;
        view->width = d.width;
        view->height = d.height;
        // Shared with the bitmap, not copied: what is drawn in the view shows in
        // HeadlessHost_bitmap at once, and the bitmap must live as long as the view.
        view->pixels = v->bitmap->pixels;
        view->update = viewUpdate;
        view->destroy = viewDestroy;
        view->control = viewControl;
        view->data = v;
        if ((err = ViewRegistry_add(ctx, view)) != Err_none) {
            // The view now carries v and its destroy function, so the cleanup goes through the
            // view and v is not freed separately.
            View_destroy(view);
            return err;
        }
        // Added in the order of displays, which gives HeadlessHost_bitmap its index. An error on a
        // later display leaves the earlier ones registered and listed.
        host->views.push_back(view);
    }
    return Err_none;
}

std::uint32_t getOrientation(void* data)
{
    return static_cast<HeadlessHost*>(data)->orientation;
}

void setOrientation(void* data, std::uint32_t orientation)
{
    // Stores the value only; landscape is a separate field and does not follow it.
    static_cast<HeadlessHost*>(data)->orientation = orientation;
}

int isLandscape(void* data, std::uint32_t)
{
    return static_cast<HeadlessHost*>(data)->landscape ? 1 : 0;
}

// The word a code's record starts with, and a text it carries.
void describe(std::uint32_t code, void* argument, HeadlessCall* call)
{
    // Without a record the word stays 0 and the text empty.
    if (argument == nullptr)
        return;
    switch (code) {
    case HostCode_formInputPanel:
    case HostCode_formNotice: call->word = static_cast<HostFormRecord*>(argument)->word[5]; break;
    case HostCode_formNotice10:
    case HostCode_formNotice11: call->word = static_cast<HostPairRecord*>(argument)->b; break;
    case HostCode_documentTitle:
        if (const char16_t* t = static_cast<HostTitleRecord*>(argument)->title; t != nullptr)
            call->text = t;
        break;
    case HostCode_question: {
        const auto* r = static_cast<HostPromptRequest*>(argument);
        call->word = static_cast<std::uintptr_t>(r->kind);
        if (r->text != nullptr)
            call->text = r->text;
        break;
    }
    // These are logged by code alone, with nothing taken from their records.
    case HostCode_goToAddress:
    case HostCode_bookmarkTitle:
    case HostCode_login: break;
    case HostCode_allowNetwork:
    case HostCode_handleUrl:
    case HostCode_fileHandedOff: {
        const auto* r = static_cast<HostUrlRequest*>(argument);
        call->word = r->answer;
        // Url_toString's text is copied into the call and then freed here.
        if (char16_t* t = r->url != nullptr ? Url_toString(r->url, UrlPart_whole) : nullptr; t != nullptr) {
            call->text = t;
            Heap_free(t);
        }
        break;
    }
    case HostCode_preferences: call->word = static_cast<AppSettings*>(argument)->UserFlags; break;
    // Here the argument's own value is logged, not something it points at.
    case HostCode_engineCreated: call->word = reinterpret_cast<std::uintptr_t>(argument); break;
    case HostCode_userFlagsDefault:
    case HostCode_helpLanguage: break;
    // Reads 32 bits through the argument, so a new code whose argument is not the address of such
    // a word needs a case above.
    default: call->word = *static_cast<std::uint32_t*>(argument); break;
    }
}

}  // namespace

// Set uiLoop before the call, as it is copied here. The application gets the address of
// host->services, so host must stay in place until HeadlessHost_stop.
void HeadlessHost_start(HeadlessHost* host)
{
    host->services = AppHostServices{};
    host->services.uiLoop = host->uiLoop;
    host->services.data = host;
    host->services.getOrientation = getOrientation;
    host->services.setOrientation = setOrientation;
    host->services.isLandscape = isLandscape;
    host->services.registerDisplays = registerDisplays;
    g_host.store(host);
    App_setHostServices(&host->services);
}

void HeadlessHost_stop(HeadlessHost* host)
{
    HeadlessHost* expected = host;
    // Withdraws the services only if this host is still the current one; stopping an older host
    // leaves its successor running.
    if (g_host.compare_exchange_strong(expected, nullptr))
        App_setHostServices(nullptr);
    host->views.clear();  // the engine's registry destroyed them
}

std::intptr_t HeadlessHost_callback(std::uint32_t code, void* argument)
{
    HeadlessHost* host = g_host.load();
    if (host == nullptr)
        return 0;
    // Called before the lock is taken, so an answer may itself call HeadlessHost_calls, and before
    // describe, so the log shows what the answer filled in.
    if (host->answer)
        host->answer(code, argument);
    if (code == HostCode_toolbarTick) {
        host->toolbarTicks.fetch_add(1);
        return 0;
    }
    HeadlessCall call{code, 0, {}};
    describe(code, argument, &call);
    std::lock_guard<std::mutex> guard(host->lock);
    host->calls.push_back(std::move(call));
    return 0;
}

std::vector<HeadlessCall> HeadlessHost_calls(HeadlessHost* host)
{
    std::lock_guard<std::mutex> guard(host->lock);
    return host->calls;
}

std::string HeadlessHost_refusedCertificates(HeadlessHost* host, const AppObject* app)
{
    static constexpr std::uint32_t k_findings[] = {PromptString_untrustedIssuer, PromptString_certificateDates,
                                                   PromptString_certificateName};
    std::string out;
    for (const HeadlessCall& call : HeadlessHost_calls(host)) {
        if (call.code != HostCode_question)
            continue;
        for (std::uint32_t id : k_findings) {
            const char16_t* question = App_string(app, id);
            // An empty string is skipped because it would equal the empty text logged for a
            // question that had none.
            if (question == nullptr || question[0] == 0 || call.text != question)
                continue;
            // The finding without the "Proceed?" that follows it.
            const std::u16string finding = call.text.substr(0, call.text.find(u'\n'));
            char* words = PalFile_nameToUtf8(finding.c_str());
            if (words != nullptr) {
                out += (out.empty() ? "" : " ") + std::string(words);
                Heap_free(words);
            }
        }
    }
    return out;
}

GfxBitmap* HeadlessHost_bitmap(HeadlessHost* host, std::size_t index)
{
    // Also covers the time before the displays are registered and after HeadlessHost_stop, when
    // views is empty.
    if (index >= host->views.size())
        return nullptr;
    return static_cast<OffscreenView*>(host->views[index]->data)->bitmap;
}
