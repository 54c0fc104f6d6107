// Fuzz target: scripts of a hostile page through the script host: the text
// runs as an inline script of a small page, as an event handler's text and
// as a timer's code, each in the page's window with its dialogs and
// timers. Every run must end (the runaway limit stops endless loops) and
// leave the page able to run the next one.
#include <cstdint>
#include <string>

#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/document/node_events.h"
#include "fuzz/fuzz_support.h"
#include "html/html_load.h"
#include "script/dom/script_host.h"

namespace {

constexpr HtmlScriptHost k_host = {ScriptHost_attachDocument, ScriptHost_runScript, ScriptHost_setWriteCallback,
                                   ScriptHost_clearWriteCallback};

// The dialogs answer at once: an alert is taken, a confirm says yes.
std::intptr_t answer(void*, ScriptUiRequest* request, ScriptHost*)
{
    request->answer = 1;
    return 1;
}

// Every read of the runaway clock moves it on a second, so that a loop
// without end stops after a few thousand turns instead of five seconds.
std::int64_t g_seconds = 0;
std::int64_t movingClock()
{
    return ++g_seconds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    EngineContext* ctx = Fuzz_engine();
    static const bool ready = [ctx] {
        ScriptUiCallbacks callbacks{nullptr, nullptr, answer, answer, nullptr, nullptr, nullptr};
        (void)ScriptHost_setUiCallbacks(ctx, &callbacks);
        ScriptHost_setClock(ctx, movingClock);
        return true;
    }();
    (void)ready;
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));

    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    if (Umo_Document_create(ctx, &doc, &root) != 0)
        return 0;
    static const char k_page[] = "<p id=a onclick='return 1'>x</p><script>var g = 1</script>";
    HtmlMemorySource memory{reinterpret_cast<const std::uint8_t*>(k_page), sizeof k_page - 1, 0, 0, u"utf-8"};
    HtmlSource source = HtmlMemorySource_make(&memory);
    HtmlLoadSettings settings{};
    settings.scriptsEnabled = 1;
    settings.scriptHost = &k_host;
    if (HtmlParser_run(ctx, &settings, &source, doc, root) == 0) {
        (void)ScriptHost_runScript(ctx, text.data(), text.size(), doc);
        Umo_HandlerRequest request{};
        request.document = doc;
        request.text = text.c_str();
        request.length = static_cast<std::uint32_t>(text.size());
        (void)ScriptHost_runHandler(ctx, &request);
        static const char16_t k_timer[] = u"setTimeout(g + '', 0); setInterval(function () {}, 5)";
        (void)ScriptHost_runScript(ctx, k_timer, sizeof k_timer / 2 - 1, doc);
    }
    Umo_Node_release(doc, root);
    // The close cancels the page's timers.
    Umo_Document_close(doc);
    return 0;
}
