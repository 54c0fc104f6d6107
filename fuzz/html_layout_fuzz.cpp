// Fuzz target: an HTML page (its style elements and style attributes
// included) imported into a document and laid out by a whole layout pass,
// as "nimbo layout" does it, then every page and item walked by the layout
// dump. Option bytes: the width (byte 0: 1/16 to 16 inches), then the mode:
//   bit 0  the narrow reflow layout at that width instead of flows of that width
//   bit 1  a second pass at half the width (what the pass keeps is reused)
//   bit 2  one engine heap allocation of this thread fails: the next two
//          bytes give which, counted from the start of the import
// The page is an http address that is never fetched (NIMBO_DISABLEHTTP), so
// nothing it names is read: no file, no network. NIMBO_FUZZ_PRINT prints
// the dumps.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/layout/layout.h"
#include "engine/layout/layout_dump.h"
#include "fuzz/fuzz_support.h"
#include "html/html_load.h"
#include "net/url.h"
#include "platform/heap.h"

namespace {

// Larger pages only take longer; the paths are the same.
constexpr std::size_t k_maxInput = 64 * 1024;

// The allocation of this thread that fails: counts down to it, 0 when none.
EngineContext* engine()
{
    static EngineContext* ctx = [] {
        // The engine's resources (the font map) from the source tree; the
        // private folders of the fuzz support for the rest.
        (void)Fuzz_folder();
        setenv("NIMBO_DIRECTORY_RO", NIMBO_RESOURCES_DIR, 1);
        setenv("NIMBO_DISABLEHTTP", "1", 1);
        EngineContext* started = Fuzz_engineFailing();
        return started;
    }();
    return ctx;
}

// Counts the dump's bytes; prints the dump too when NIMBO_FUZZ_PRINT is
// set (to look at what a finding lays out).
void countLine(void* data, const char* line, std::size_t length)
{
    static const bool print = std::getenv("NIMBO_FUZZ_PRINT") != nullptr;
    if (print)
        std::fprintf(stderr, "%.*s\n", static_cast<int>(length), line);
    *static_cast<std::size_t*>(data) += length + 1;
}

// A whole pass under the read lock, then the dump of every page.
void layOut(Umo_Document* doc)
{
    Umo_readLock(doc);
    (void)Layout_document(doc);
    Umo_readUnlock(doc);
    std::size_t written = 0;
    (void)LayoutDump_write(doc, countLine, &written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > k_maxInput)
        return -1;  // not added to the corpus
    EngineContext* ctx = engine();
    FuzzInput in{data, size};
    const std::int32_t width = (in.byte() + 1) << 12;  // 16.16 inches
    const std::uint8_t mode = in.byte();
    const bool reflow = (mode & 1) != 0;
    long failAt = 0;
    if (mode & 4) {
        failAt = in.byte();
        failAt = 1 + (failAt << 8 | in.byte());
    }

    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    if (Umo_Document_create(ctx, &doc, &root) != 0)
        return 0;
    Url* address = Url_create(u"http://fuzz.invalid/page.html");
    FUZZ_CHECK(address != nullptr);
    ErrorNumber e = Umo_Document_setUrl(doc, address);
    Url_destroy(address);
    // What the HTML importer gives its documents before it parses.
    if (e == Err_none)
        e = Umo_Document_setKind(doc, Umo_DocKind_html);
    if (e == Err_none)
        e = Umo_Document_setFlags(doc, Umo_DocFlag_reflowable | Umo_DocFlag_textDocument);
    if (e == Err_none && reflow)
        e = Umo_setReflowMode(ctx, nullptr, 1, width);
    FUZZ_CHECK(e == Err_none);

    Fuzz_failAfter(failAt);
    HtmlMemorySource memory{in.data, in.size, 0, 0, nullptr};
    HtmlSource source = HtmlMemorySource_make(&memory);
    HtmlLoadSettings settings{};
    HtmlLoadSettings_read(ctx, &settings);
    // A page cut short (memory ran out) is laid out as far as it goes.
    (void)HtmlParser_run(ctx, &settings, &source, doc, root);
    if (reflow || Layout_setFlowWidth(doc, root, width) == Err_none)
        layOut(doc);
    if (mode & 2) {
        if (reflow)
            (void)Umo_setReflowMode(ctx, nullptr, 1, width / 2);
        if (reflow || Layout_setFlowWidth(doc, root, width / 2) == Err_none)
            layOut(doc);
    }
    Fuzz_failAfter(0);
    (void)Heap_takeOutOfMemoryFlag();

    if (reflow)
        (void)Umo_setReflowMode(ctx, nullptr, 0, 0);
    Umo_Node_release(doc, root);
    Umo_Document_close(doc);
    return 0;
}
