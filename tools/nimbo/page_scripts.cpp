// Page scripts in the verbs that load pages: dialogs and script errors on
// standard error.
#include "tools/nimbo/page_scripts.h"

#include <cstdio>
#include <string>

#include "engine/engine.h"
#include "platform/heap.h"
#include "script/dom/script_host.h"
#include "script/engine/runtime.h"
#include "tools/nimbo/error_text.h"
#include "tools/nimbo/verb_support.h"

namespace {

// Tells a page's script dialogs and errors on standard error and answers them without a user. The
// start function either turns scripts off or installs the callbacks with the verb's
// NimboPageScripts as their user pointer. Each callback casts that pointer back and prints through
// one helper, which falls back to the page's name when the request has no file name.
void tell(const NimboPageScripts* s, const ScriptUiRequest* r, const std::string& what)
{
    std::fprintf(stderr, "%s:%u: %s\n", r->fileName != nullptr ? r->fileName : s->page, r->line, what.c_str());
}

std::intptr_t onAlert(void* user, ScriptUiRequest* r, ScriptHost*)
{
    tell(static_cast<NimboPageScripts*>(user), r, "alert: " + NimboText_toUtf8(r->text));
    return 1;
}

std::intptr_t onConfirmPrompt(void* user, ScriptUiRequest* r, ScriptHost*)
{
    auto* s = static_cast<NimboPageScripts*>(user);
    // One callback serves both kinds; what is not a confirm is handled as a prompt.
    if (r->kind == ScriptUi_confirm) {
        tell(s, r, "confirm: " + NimboText_toUtf8(r->text) + " (OK)");
        r->answer = 1;
        return 1;
    }
    // A prompt takes its default text, as a user who presses OK does.
    const char16_t* answer = r->defaultText != nullptr ? r->defaultText : u"";
    tell(s, r, "prompt: " + NimboText_toUtf8(r->text) + " (\"" + NimboText_toUtf8(answer) + "\")");
    std::size_t n = std::char_traits<char16_t>::length(answer);
    // The answer needs its own heap copy, as the text it comes from may belong to the request. The
    // extra character is the terminator, so "ab" takes 3.
    r->answerText = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
    if (r->answerText == nullptr)
        return 0;
    std::char_traits<char16_t>::copy(r->answerText, answer, n + 1);
    return 1;
}

std::intptr_t onError(void* user, ScriptUiRequest* r, ScriptHost*)
{
    // A stopped runaway script arrives through the error callback too, but has no error meaning to
    // look up.
    if (r->errorNumber == ScriptUi_runawayStopped) {
        tell(static_cast<NimboPageScripts*>(user), r, "stopped: " + NimboText_toUtf8(r->text));
        return 1;
    }
    std::string text = "error " + NimboScriptError_text(r->errorNumber);
    if (r->errorNumber == JsError_uncaughtException && r->text != nullptr)
        text += ": thrown \"" + NimboText_toUtf8(r->text) + "\"";
    tell(static_cast<NimboPageScripts*>(user), r, text);
    return 1;
}

}  // namespace

int NimboPageScripts_start(EngineContext* ctx, NimboPageScripts* scripts, bool on)
{
    ErrorNumber err = 0;
    if (!on) {
        err = Engine_setPageScripts(ctx, false);
    } else {
        // The slots are positional: the null ones stay without a callback, and the last is the
        // user pointer.
        ScriptUiCallbacks callbacks{nullptr, nullptr, onAlert, onConfirmPrompt, nullptr, onError, scripts};
        err = ScriptHost_setUiCallbacks(ctx, &callbacks);
    }
    if (err != 0) {
        NimboError_report(scripts->verb, "setting up page scripts", err);
        return 1;
    }
    return 0;
}
