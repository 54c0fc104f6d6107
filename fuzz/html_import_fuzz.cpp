// Fuzz target: the HTML importer: the load driver (character-set choice,
// the detector and the meta restart), the tokenizer and the tree builder,
// over windows of every size (frames, objects and image maps included),
// then a dump of the tree that was built, and its markup written back by
// the serialiser and parsed again.
#include <cstdint>

#include "engine/document/document.h"
#include "engine/document/node.h"
#include "fuzz/fuzz_support.h"
#include "html/html_dump.h"
#include "html/html_load.h"
#include "html/html_serialise.h"
#include "platform/heap.h"
#include "runtime/charset.h"

namespace {

void countLine(void* data, const char*, std::size_t length)
{
    *static_cast<std::size_t*>(data) += length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    EngineContext* ctx = Fuzz_engine();
    FuzzInput in{data, size};
    const std::uint8_t mode = in.byte();
    const std::size_t window = 1 + in.byte() * 17u;
    static const char16_t* const k_declared[] = {nullptr, u"utf-8", u"shift_jis", u"x-unknown"};

    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    if (Umo_Document_create(ctx, &doc, &root) != 0)
        return 0;
    HtmlMemorySource memory{in.data, in.size, 0, window, k_declared[mode & 3]};
    HtmlSource source = HtmlMemorySource_make(&memory);
    HtmlLoadSettings settings{};
    settings.defaultCharset = (mode & 4) ? Charset_utf8 : Charset_latin1;
    settings.autoDetect = (mode >> 3) & 1;
    settings.maxUnits = (mode & 16) ? 4096 : 0;
    (void)HtmlParser_run(ctx, &settings, &source, doc, root);
    std::size_t written = 0;
    (void)HtmlDump_write(doc, root, countLine, &written);
    // The markup of the root section, written back and parsed again.
    char16_t* markup = nullptr;
    Umo_Node* section = Umo_Node_firstChildLink(root);
    if (section != nullptr && Umo_Node_isGroup(section) &&
        HtmlSerialise_markup(doc, section, &markup) == 0 && markup != nullptr) {
        std::size_t units = 0;
        while (markup[units] != 0)
            ++units;
        Umo_Document* again = nullptr;
        Umo_Node* againRoot = nullptr;
        if (Umo_Document_create(ctx, &again, &againRoot) == 0) {
            HtmlMemorySource copy{reinterpret_cast<const std::uint8_t*>(markup), units * 2, 0, 0, u"utf-16le"};
            HtmlSource copySource = HtmlMemorySource_make(&copy);
            HtmlLoadSettings plain{};
            (void)HtmlParser_run(ctx, &plain, &copySource, again, againRoot);
            Umo_Node_release(again, againRoot);
            Umo_Document_close(again);
        }
    }
    Heap_free(markup);
    Umo_Node_release(doc, root);
    Umo_Document_close(doc);
    return 0;
}
