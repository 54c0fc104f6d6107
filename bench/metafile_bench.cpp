// Playing a dense metafile into a document: the WMF of Inkscape's tiger
// (made by bench/metafile_render.sh, which also times `nimbo render` of it
// against wmf2svg with rsvg-convert). The file is $NIMBO_METAFILE, else
// $TMPDIR/nimbo-metafile/tiger.wmf; the benchmark is skipped without it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "bench_engine.h"
#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/document/style.h"
#include "office/metafile.h"

namespace {

std::string picturePath()
{
    // A path given here is taken as it stands: when it names no readable file there is no fall
    // back to the temporary directory, and the case is skipped.
    if (const char* p = std::getenv("NIMBO_METAFILE"))
        return p;
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr ? tmp : "/tmp") + "/nimbo-metafile/tiger.wmf";
}

ErrorNumber takeRule(void*, Umo_Rule** rule, std::uint32_t* id)
{
    // Frees each rule as it is handed over, so none pile up across iterations. The caller's
    // pointer is cleared so that it cannot reach the freed rule, and every rule gets the same id.
    Umo_Rule_free(*rule);
    *rule = nullptr;
    *id = 3;
    return 0;
}

void BM_MetafilePlay(benchmark::State& state)
{
    std::ifstream in(picturePath(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string data = bytes.str();
    // A file that did not open leaves the stream empty, so this one test covers both a missing and
    // an empty picture.
    if (data.empty()) {
        state.SkipWithError("no picture: run bench/metafile_render.sh first");
        return;
    }
    EngineContext* ctx = BenchEngine_shared();
    static constexpr std::int32_t k_output[4] = {0, 0, 557056, 412876};
    // Every pass plays into a new document, so content never builds up under one root. Making and
    // closing the document are part of the time.
    for (auto _ : state) {
        Umo_Document* doc = nullptr;
        Umo_Node* root = nullptr;
        if (Umo_Document_createForApp(ctx, &doc, &root) != 0) {
            state.SkipWithError("no document");
            return;
        }
        ErrorNumber e = Metafile_play(ctx, reinterpret_cast<const std::uint8_t*>(data.data()),
                                      static_cast<std::uint32_t>(data.size()), doc, root, k_output, nullptr, 1,
                                      takeRule, nullptr);
        // Released before e is looked at, so a failed play leaves no document behind.
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        if (e != 0) {
            state.SkipWithError("the picture did not play");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_MetafilePlay)->Unit(benchmark::kMillisecond);

}  // namespace
