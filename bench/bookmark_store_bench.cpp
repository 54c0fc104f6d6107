// Loading and saving a history of 10,000 entries (typical titles and
// addresses, about 2 MB of UTF-16 store): the load reads, parses, sorts and
// rewrites the store as the application does at start; the save writes the
// "-temp" file, flushes it and renames it over the store. Goal: each under
// 50 ms. The parse and the format alone are measured beside them.
#include <benchmark/benchmark.h>

#include <string>

#include "app/bookmark_store.h"
#include "bench/bench_engine.h"
#include "net/url.h"
#include "platform/heap.h"

namespace {

constexpr int k_entries = 10000;
const char16_t* const k_base = u"nimbo_dir/history/bench";

// Returns a list that the caller owns, sorted by date and not yet saved.
BookmarkList* makeHistory(EngineContext* ctx)
{
    BookmarkList* list = nullptr;
    if (BookmarkList_createWithContext(ctx, nullptr, &list, k_base, 4) != 0)
        std::abort();
    list->sortMode = BookmarkSort_date;
    for (int i = 0; i < k_entries; ++i) {
        std::string url = "https://www.site" + std::to_string(i % 700) + ".example/articles/2026/" +
                          std::to_string(i) + "/a-page-about-something?ref=home&page=" + std::to_string(i % 9);
        std::string title = "Article " + std::to_string(i) + ": a typical page title of a news site - Site " +
                            std::to_string(i % 700);
        // Copying char by char into UTF-16 is right only because these texts are plain ASCII.
        std::u16string url16(url.begin(), url.end()), title16(title.begin(), title.end());
        Url* u = Url_create(url16.c_str());
        BookmarkEntry* e = nullptr;
        if (u == nullptr || BookmarkList_add(nullptr, list, &e, u, title16.c_str(), nullptr, 0, 0) != 0)
            std::abort();
        // Dates rise by 37 seconds per entry, so entry 100 gets 1700003700. They are set after the
        // add, which is why the list is sorted once at the end.
        e->date = 1700000000 + i * 37;
        BookmarkEntry_setView(e, i * 3, -i, 0x10000);
        BookmarkEntry_release(&e);
        Url_destroy(u);
    }
    BookmarkList_sort(list);
    return list;
}

BookmarkList* sharedHistory()
{
    // Built and saved once per process, outside the timed loops when called before them, so that
    // the load benchmark finds a store to read.
    static BookmarkList* list = [] {
        BookmarkList* l = makeHistory(BenchEngine_shared());
        if (BookmarkList_save(nullptr, l) != 0)
            std::abort();
        return l;
    }();
    return list;
}

void BM_HistorySave(benchmark::State& state)
{
    BookmarkList* list = sharedHistory();
    for (auto _ : state)
        if (BookmarkList_save(nullptr, list) != 0)
            state.SkipWithError("save failed");
    state.SetItemsProcessed(state.iterations() * k_entries);
}
BENCHMARK(BM_HistorySave)->Unit(benchmark::kMillisecond);

void BM_HistoryLoad(benchmark::State& state)
{
    // Called for its side effect: the store must be on disk before the loop starts.
    sharedHistory();
    for (auto _ : state) {
        BookmarkList* list = nullptr;
        // The count is checked too, so that a load that succeeds with entries missing is not
        // measured as a good one.
        if (BookmarkList_createWithContext(BenchEngine_shared(), nullptr, &list, k_base, 4) != 0 ||
            BookmarkList_load(nullptr, list, 0) != 0 || list->count != k_entries)
            state.SkipWithError("load failed");
        // Inside the timed loop, so the measured time includes freeing the list.
        BookmarkList_destroy(&list);
    }
    state.SetItemsProcessed(state.iterations() * k_entries);
}
BENCHMARK(BM_HistoryLoad)->Unit(benchmark::kMillisecond);

void BM_HistoryFormatAndParse(benchmark::State& state)
{
    BookmarkList* list = sharedHistory();
    for (auto _ : state) {
        std::uint8_t* bytes = nullptr;
        std::size_t length = 0;
        BookmarkList* again = nullptr;
        // The tests run in order: the format fills bytes and length, then the parse reads them
        // into a second list, leaving the shared one for the next round.
        if (BookmarkStore_format(list, &bytes, &length) != 0 ||
            BookmarkList_createWithContext(BenchEngine_shared(), nullptr, &again, k_base, 4) != 0 ||
            BookmarkStore_parse(again, bytes, length) != 0)
            state.SkipWithError("failed");
        Heap_free(bytes);
        BookmarkList_destroy(&again);
    }
}
BENCHMARK(BM_HistoryFormatAndParse)->Unit(benchmark::kMillisecond);

}  // namespace
