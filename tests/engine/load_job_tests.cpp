// Importer choice and load jobs: the choice as a table, loads that complete,
// fail, are cancelled mid-stream or are over the size limit, and the job's
// cancel function called exactly once.
#include <cstring>
#include <fstream>
#include <memory>

#include "engine/document/document_internal.h"
#include "engine/document/importer_internal.h"
#include "engine/document/doc_manager.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/engine_api.h"
#include "engine/document/node.h"
#include "net/url.h"
#include "platform/heap.h"
#include "runtime/ustr.h"
#include "tests/engine/load_fixture.h"

namespace {

// ---- Importer choice ----

struct FormatSpec {
    // The fields follow the order of the braces in the table: {100, 11, 0, nullptr, 0, 1} sniffs
    // with score 100 and kind 11, reports no error, matches no mime type and is enabled.
    std::int32_t sniff;
    std::uint32_t kind;
    ErrorNumber sniffError;
    const char16_t* mime;
    std::int32_t mimeScore;
    std::uint32_t enabled;
};

struct ChoiceCase {
    const char* id;
    std::vector<FormatSpec> formats;
    const char16_t* streamMime;  // null: the memory stream has none
    const char* fileName;        // non-null: a file stream of that name instead
    int winner;                  // index, -1 for none
    ErrorNumber error;
    const char16_t* mimeOut;     // expected *mimeType (null: none)
    std::vector<int> sniffCalls; // expected sniff calls per format (-1 unchecked)
};

// Both kinds of score compete. In mime_type_beats_a_weak_sniff the first format sniffs 20, the
// second sniffs 0 but scores 90 for text/x-b, so index 1 wins. In the disabled case 80 by mime
// type beats a sniff of 10 although the first format is never sniffed. A winner's mimeOut is null
// unless its kind names a type: 11 gives text/html, 21 gives text/plain.
const ChoiceCase k_choiceCases[] = {
    {"highest_score_wins", {{30, 0, 0, nullptr, 0, 1}, {60, 0, 0, nullptr, 0, 1}, {40, 0, 0, nullptr, 0, 1}},
     u"application/x-test", nullptr, 1, 0, nullptr, {1, 1, 1}},
    {"tie_goes_to_the_earlier", {{50, 0, 0, nullptr, 0, 1}, {50, 0, 0, nullptr, 0, 1}}, u"application/x-test",
     nullptr, 0, 0, nullptr, {1, 1}},
    {"score_100_stops_the_search", {{10, 0, 0, nullptr, 0, 1}, {100, 11, 0, nullptr, 0, 1},
                                    {100, 0, 0, nullptr, 0, 1}},
     nullptr, nullptr, 1, 0, u"text/html", {1, 1, 0}},
    {"disabled_never_sniffs_but_wins_by_mime", {{100, 0, 0, u"text/x-a", 80, 0}, {10, 0, 0, nullptr, 0, 1}},
     u"text/x-a", nullptr, 0, 0, nullptr, {0, 1}},
    {"mime_type_beats_a_weak_sniff", {{20, 0, 0, nullptr, 0, 1}, {0, 0, 0, u"text/x-b", 90, 1}}, u"text/x-b",
     nullptr, 1, 0, nullptr, {1, 1}},
    {"no_sniff_no_mime_type", {{0, 0, 0, u"text/x-a", 100, 1}}, nullptr, nullptr, -1, Err_importerNoMimeType,
     nullptr, {1}},
    {"sniffed_without_mime_type", {{40, 21, 0, nullptr, 0, 1}}, nullptr, nullptr, 0, 0, u"text/plain", {1}},
    {"none_takes_it", {{0, 0, 0, u"text/x-a", 100, 1}}, u"application/x-none", nullptr, -1, Err_importerNone,
     u"application/x-none", {1}},
    {"type_from_the_file_extension", {{0, 0, 0, u"text/html", 70, 1}}, nullptr, "page.html", 0, 0, nullptr, {1}},
    {"unknown_extension", {{0, 0, 0, u"text/html", 70, 1}}, nullptr, "data.qqq", -1, Err_importerNone,
     u"application/octet-stream", {1}},
    {"sniff_error_skips_the_importer", {{90, 0, 99, nullptr, 0, 1}, {20, 0, 0, nullptr, 0, 1}}, nullptr, nullptr,
     1, 0, nullptr, {1, 1}},
    {"sniff_stop_ends_the_choice", {{90, 0, Err_stopped, nullptr, 0, 1}, {20, 0, 0, nullptr, 0, 1}}, nullptr,
     nullptr, -1, Err_stopped, nullptr, {1, 0}},
    {"sniff_out_of_memory_ends_the_choice", {{90, 0, Err_outOfMemory, nullptr, 0, 1}}, nullptr, nullptr, -1,
     Err_outOfMemory, nullptr, {1}},
};

class ImporterChoice : public LoadFixture, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(ImporterChoice, ChoosesAsTheRulesSay)
{
    const ChoiceCase& c = GetParam();
    // The importers hold bare pointers to the formats, so each one gets a heap address that stays
    // put while the vector grows. The formats go at the end of the body, before TearDown;
    // testRelease does not read them.
    std::vector<std::unique_ptr<TestFormat>> formats;
    for (const FormatSpec& s : c.formats) {
        auto f = std::make_unique<TestFormat>();
        f->sniffScore = s.sniff;
        f->kind = s.kind;
        f->sniffError = s.sniffError;
        f->mimeType = s.mime;
        f->mimeScore = s.mimeScore;
        f->enabled = s.enabled;
        // Registered in table order, which makes the index in the row the order of the search as
        // well; the tie case and the score of 100 depend on it.
        ASSERT_EQ(TestImporter_register(ctx, f.get()), 0u);
        formats.push_back(std::move(f));
    }
    VfsHandle* stream = nullptr;
    if (c.fileName != nullptr) {
        std::string path = folders.path("home") + "/" + c.fileName;
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before it is opened below.
        std::ofstream(path) << "<p>some bytes</p>";
        Url* url = nullptr;
        ASSERT_EQ(Url_fromSystemPath(path.c_str(), &url), 0u);
        ASSERT_EQ(Vfs_open(url, VfsOpen_read, &stream, nullptr, ctx), 0u);
        Url_destroy(url);
    } else {
        static const char k_bytes[] = "some bytes of no known format";
        // The size leaves out the terminating zero of the literal. The third argument is 0 here,
        // with bytes in static memory.
        ASSERT_EQ(Vfs_openMemory(k_bytes, sizeof k_bytes - 1, 0, VfsOpen_read, &stream, nullptr, ctx), 0u);
        if (c.streamMime != nullptr) {
            ASSERT_EQ(Vfs_setOption(stream, 1, reinterpret_cast<std::uintptr_t>(UStr_dup(c.streamMime))), 0u);
        }
    }
    // A marker that no row expects: where mimeOut is null, the check passes only if
    // Importer_choose wrote null itself instead of leaving the variable alone.
    const char16_t* mimeType = u"untouched";
    Importer* importer = nullptr;
    ErrorNumber err = Importer_choose(ctx, stream, &mimeType, &importer);
    EXPECT_EQ(err, c.error);
    if (c.winner < 0) {
        EXPECT_EQ(importer, nullptr);
    } else {
        ASSERT_NE(importer, nullptr);
        // Every test importer has the same callbacks, so the winner is recognised by the format it
        // carries.
        EXPECT_EQ(importer->privateData, formats[c.winner].get());
    }
    if (c.mimeOut == nullptr)
        EXPECT_EQ(mimeType, nullptr);
    else
        EXPECT_EQ(std::u16string(mimeType != nullptr ? mimeType : u"(null)"), std::u16string(c.mimeOut));
    // Shows which importers were asked at all. After a score of 100, or a sniff that returns
    // Err_stopped, the later formats must stay at 0 calls.
    for (std::size_t i = 0; i < c.sniffCalls.size(); ++i)
        EXPECT_EQ(formats[i]->sniffCalls.load(), c.sniffCalls[i]) << "format " << i;
    EXPECT_EQ(Vfs_close(stream), 0u);
}

// The id becomes part of the test's name, so ids must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, ImporterChoice, ::testing::ValuesIn(k_choiceCases),
                         [](const ::testing::TestParamInfo<ChoiceCase>& row) { return row.param.id; });

// ---- Registration ----

ErrorNumber fillWithoutLoad(EngineContext*, Importer* record, void*);
int g_released = 0;
void countRelease(EngineContext*, Importer*)
{
    ++g_released;
}
ErrorNumber zeroScore(EngineContext*, Importer*, const char16_t*, std::int32_t* score)
{
    *score = 0;
    return 0;
}
ErrorNumber zeroSniff(EngineContext*, Importer*, VfsHandle*, std::int32_t* score, std::uint32_t*)
{
    *score = 0;
    return 0;
}
// Sets the other callbacks but not load, which stays as the registry handed the record over.
ErrorNumber fillWithoutLoad(EngineContext*, Importer* record, void*)
{
    record->mimeScore = zeroScore;
    record->sniff = zeroSniff;
    record->release = countRelease;
    return 0;
}

using ImporterRegistration = LoadFixture;

// The record was already filled when it is refused, so its release must run once to let an
// importer give back what fill acquired. Nothing may remain in the registry, which SetUp left
// empty.
TEST_F(ImporterRegistration, AMissingLoadIsReleasedAndRefused)
{
    g_released = 0;
    EXPECT_EQ(Importer_register(ctx, fillWithoutLoad), Err_badArgument);
    EXPECT_EQ(g_released, 1);
    EXPECT_EQ(ctx->importers->first, nullptr);
}

// A placeholder importer (a format not read yet) is told apart from a real
// one; the registry's last entry is the importer registered last.
TEST_F(ImporterRegistration, PlaceholdersAreToldApart)
{
    // Captures nothing, so it converts to the plain function pointer that Importer_register takes.
    auto fillPlaceholder = [](EngineContext*, Importer* record, void*) -> ErrorNumber {
        Importer_fillPlaceholder(record);
        return Err_none;
    };
    EXPECT_EQ(Importer_last(ctx), nullptr);
    ASSERT_EQ(Importer_register(ctx, fillPlaceholder), Err_none);
    EXPECT_TRUE(Importer_isPlaceholder(Importer_last(ctx)));
    static TestFormat format;  // the registry keeps a pointer until the fixture ends
    ASSERT_EQ(TestImporter_register(ctx, &format), Err_none);
    EXPECT_FALSE(Importer_isPlaceholder(Importer_last(ctx)));
    // Registering the second importer left the placeholder in first place, so new entries go to
    // the end.
    EXPECT_TRUE(Importer_isPlaceholder(&ctx->importers->first->importer));
    EXPECT_FALSE(Importer_isPlaceholder(nullptr));
}

// ---- Load jobs ----

// A load-data record that counts its disposals.
struct CountedData {
    // Must stay the first member: disposeCounted casts the Disposable pointer back to the whole
    // record.
    Disposable base;
    std::atomic<int>* disposed;
};

void disposeCounted(Disposable* record)
{
    ++*reinterpret_cast<CountedData*>(record)->disposed;
}

// The record keeps only the counter's address, so the counter must outlive the load that gets the
// record.
Disposable* countedData(std::atomic<int>* counter)
{
    auto* d = static_cast<CountedData*>(Heap_calloc(1, sizeof(CountedData)));
    d->base.dispose = disposeCounted;
    d->disposed = counter;
    return &d->base;
}

// Fixture with one registered importer and one empty document. The importer reads format at each
// call, so a test sets its fields before starting the load.
class LoadJob : public LoadFixture {
protected:
    void SetUp() override
    {
        LoadFixture::SetUp();
        // A score of 100 makes this importer the choice for whatever file a test writes;
        // NoImporterReportsKind0WithTheMimeType sets it back to 0.
        format.sniffScore = 100;
        format.kind = 21;
        ASSERT_EQ(TestImporter_register(ctx, &format), 0u);
        ASSERT_EQ(Umo_Document_createForApp(ctx, &doc, &root), 0u);
    }
    // The document goes before the engine it belongs to. Closing it also waits for a load still
    // running, which could otherwise touch format and disposed.
    void TearDown() override
    {
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        LoadFixture::TearDown();
    }
    // Writes a file of the given size and returns a new URL for it. An existing file of that name
    // is overwritten, so loads that run at the same time need different names. Tests that pass the
    // URL to Engine_loadDocument do not destroy it afterwards.
    Url* fileUrl(const char* name, std::size_t bytes)
    {
        std::string path = folders.path("home") + "/" + name;
        std::ofstream(path) << std::string(bytes, 'a');
        Url* url = nullptr;
        EXPECT_EQ(Url_fromSystemPath(path.c_str(), &url), 0u);
        return url;
    }
    // An outcome is either a load result or the loadFinished notification; loadStarted does not
    // count. Earlier events count too, so for a second load of the same document it returns at
    // once unless seen_ was cleared.
    bool waitOutcome(Umo_Document* d)
    {
        return waitFor([d](const std::vector<SeenEvent>& seen) {
            for (const SeenEvent& e : seen)
                if (e.document == d && (e.type == EventType_loadResult || e.code == Umo_Notify_loadFinished))
                    return true;
            return false;
        });
    }

    TestFormat format;
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    std::atomic<int> disposed{0};
};

TEST_F(LoadJob, CompletesWithLoadStartedThenLoadFinished)
{
    Engine_loadDocument(ctx, doc, root, fileUrl("a.txt", 100), countedData(&disposed));
    ASSERT_TRUE(waitOutcome(doc));
    std::vector<SeenEvent> seen = eventsOf(doc);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, EventType_documentNotification);
    EXPECT_EQ(seen[0].code, Umo_Notify_loadStarted);
    EXPECT_TRUE(sawCode(doc, Umo_Notify_loadFinished));
    // A load that finishes is reported by the notification alone; a load result is posted only for
    // the other outcomes.
    EXPECT_EQ(loadResult(doc), nullptr);
    EXPECT_EQ(format.loads.load(), 1);
    EXPECT_EQ(Umo_Document_getImporter(doc), &ctx->importers->first->importer);
    Umo_Node* text = nullptr;
    // testLoad adds its text as the last child, which under the empty root is also the first. The
    // call returns a reference, released below.
    ASSERT_EQ(Umo_Node_getFirstChild(doc, root, &text), 0u);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(Umo_Node_getType(text), Umo_Node_text);
    Umo_Node_release(doc, text);
    // The job is over once its outcome is posted; its data went exactly once.
    ASSERT_TRUE(waitUntil([&] { return disposed.load() == 1; }));
    // A document is loaded once: a second load is dropped, its data disposed.
    std::atomic<int> second{0};
    Engine_loadDocument(ctx, doc, root, fileUrl("b.txt", 10), countedData(&second));
    // Checked without waiting: the refused load disposes its data before Engine_loadDocument
    // returns.
    EXPECT_EQ(second.load(), 1);
    EXPECT_EQ(format.loads.load(), 1);
}

TEST_F(LoadJob, AFailingImporterIsReportedAsKind1)
{
    // Comes back unchanged as Err_badArgument in the load result.
    format.loadError = 8;
    Engine_loadDocument(ctx, doc, root, fileUrl("a.txt", 100), countedData(&disposed));
    ASSERT_TRUE(waitOutcome(doc));
    const SeenEvent* r = loadResult(doc);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->code, Umo_LoadResult_failed);
    EXPECT_EQ(r->error, Err_badArgument);
    EXPECT_FALSE(sawCode(doc, Umo_Notify_loadFinished));
}

TEST_F(LoadJob, AMissingFileIsReportedWithTheOpenError)
{
    Url* url = fileUrl("a.txt", 1);
    Url_destroy(url);
    std::string path = folders.path("home") + "/missing.txt";
    ASSERT_EQ(Url_fromSystemPath(path.c_str(), &url), 0u);
    Engine_loadDocument(ctx, doc, root, url, countedData(&disposed));
    ASSERT_TRUE(waitOutcome(doc));
    const SeenEvent* r = loadResult(doc);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->code, Umo_LoadResult_failed);
    EXPECT_EQ(r->error, Err_vfsCannotOpen);
    // The open failed, so no importer was run.
    EXPECT_EQ(format.loads.load(), 0);
}

TEST_F(LoadJob, NoImporterReportsKind0WithTheMimeType)
{
    // With no sniff score and no mime type of its own, the only importer scores 0 both ways and
    // nothing is chosen.
    format.sniffScore = 0;
    Engine_loadDocument(ctx, doc, root, fileUrl("a.txt", 10), nullptr);
    ASSERT_TRUE(waitOutcome(doc));
    const SeenEvent* r = loadResult(doc);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->code, Umo_LoadResult_noImporter);
    EXPECT_EQ(r->error, Err_importerNone);
    // For this kind of result the text carries the mime type found, here from the .txt extension.
    EXPECT_EQ(r->text, "text/plain");
}

TEST_F(LoadJob, CancelledMidStreamReportsAbortedNotAnError)
{
    PalSyncObject inside;
    ASSERT_EQ(PalSync_create(ctx, &inside, 0, PalSync_semaphoreMaximum), 0u);
    format.blockUntilStopped = true;
    format.inside = &inside;
    Engine_loadDocument(ctx, doc, root, fileUrl("big.txt", 20000), countedData(&disposed));
    // Returns once the importer has read its first window, so the cancel meets a load in
    // mid-stream and not one that has yet to start.
    PalSync_wait(&inside);
    EXPECT_EQ(Umo_Document_cancelLoad(doc), 0u);
    ASSERT_TRUE(waitOutcome(doc));
    const SeenEvent* r = loadResult(doc);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->code, Umo_LoadResult_aborted);
    EXPECT_EQ(r->error, Err_stopped);
    EXPECT_FALSE(sawCode(doc, Umo_Notify_loadFinished));
    // The data may be disposed after the result is posted, so the counter is polled. inside is
    // destroyed only after that, when the importer no longer uses it.
    ASSERT_TRUE(waitUntil([&] { return disposed.load() == 1; }));
    PalSync_destroy(&inside);
}

TEST_F(LoadJob, SizeLimitLetsTheLimitThroughAndRefusesOneMore)
{
    // The limit itself still passes: 1000 bytes load, 1001 are refused with Err_loadTooLarge.
    PalConfig_setInt(ctx, ctx->config, u"x", u"translateFileSize", 1000);
    Engine_loadDocument(ctx, doc, root, fileUrl("exact.txt", 1000), nullptr);
    ASSERT_TRUE(waitOutcome(doc));
    EXPECT_TRUE(sawCode(doc, Umo_Notify_loadFinished));

    // A document takes only one load, so the second file needs a document of its own.
    Umo_Document* big = nullptr;
    Umo_Node* bigRoot = nullptr;
    ASSERT_EQ(Umo_Document_createForApp(ctx, &big, &bigRoot), 0u);
    Engine_loadDocument(ctx, big, bigRoot, fileUrl("over.txt", 1001), countedData(&disposed));
    ASSERT_TRUE(waitOutcome(big));
    const SeenEvent* r = loadResult(big);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->code, Umo_LoadResult_failed);
    EXPECT_EQ(r->error, Err_loadTooLarge);
    // Still the one load of exact.txt: the larger file is refused before the importer's load runs.
    EXPECT_EQ(format.loads.load(), 1);
    Umo_Node_release(big, bigRoot);
    Umo_Document_close(big);
    // No polling is needed, since closing the document waits for its load to end.
    EXPECT_EQ(disposed.load(), 1);
}

TEST_F(LoadJob, ANullUrlOnlyDisposesTheData)
{
    Engine_loadDocument(ctx, doc, root, nullptr, countedData(&disposed));
    // The data is disposed within the call, as no job exists that could do it later.
    EXPECT_EQ(disposed.load(), 1);
    // Nothing started: the document can still be loaded.
    Engine_loadDocument(ctx, doc, root, fileUrl("a.txt", 5), nullptr);
    ASSERT_TRUE(waitOutcome(doc));
    EXPECT_TRUE(sawCode(doc, Umo_Notify_loadFinished));
}

// Every job's cancel function runs once however it ends, also when the
// document is closed while the load is still inside its importer.
TEST_F(LoadJob, CancelFunctionRunsOncePerJob)
{
    PalSyncObject inside;
    ASSERT_EQ(PalSync_create(ctx, &inside, 0, PalSync_semaphoreMaximum), 0u);
    format.blockUntilStopped = true;
    format.inside = &inside;
    constexpr int k_docs = 2;
    std::atomic<int> counts[k_docs] = {};
    Umo_Document* docs[k_docs];
    Umo_Node* roots[k_docs];
    // Each load reads a file of its own: writing the next document's file
    // over one a load is still reading would cut it short, and that load
    // would then never stop inside the importer.
    const char* names[k_docs] = {"big0.txt", "big1.txt"};
    for (int i = 0; i < k_docs; ++i) {
        ASSERT_EQ(Umo_Document_createForApp(ctx, &docs[i], &roots[i]), 0u);
        Engine_loadDocument(ctx, docs[i], roots[i], fileUrl(names[i], 9000), countedData(&counts[i]));
    }
    // Each load signals the shared semaphore once, so two waits mean that both are inside the
    // importer before the first document is closed. This needs the loads to run side by side: one
    // after the other, the first would block until stopped and the second would never signal.
    for (int i = 0; i < k_docs; ++i)
        PalSync_wait(&inside);
    for (int i = 0; i < k_docs; ++i) {
        Umo_Node_release(docs[i], roots[i]);
        Umo_Document_close(docs[i]);  // cancels the load and waits for it
        EXPECT_EQ(counts[i].load(), 1) << "document " << i;
    }
    // Both closes have returned by now, so no load can still signal it.
    PalSync_destroy(&inside);
}

// What the importer answered, and the kind and text the load result gives.
struct ResultCase {
    const char* id;
    ErrorNumber loadError;
    // When set, kind and text are not looked at; the test only checks that loadFinished came and
    // that there is no load result.
    bool finished;       // reported as a finished load instead
    std::uint32_t kind;
    const char* text;    // null: not checked
};

class LoadResultKinds : public LoadJob, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(LoadResultKinds, MapTheImportersAnswer)
{
    const ResultCase& c = GetParam();
    format.loadError = c.loadError;
    Engine_loadDocument(ctx, doc, root, fileUrl("a.txt", 100), countedData(&disposed));
    ASSERT_TRUE(waitOutcome(doc));
    if (c.finished) {
        EXPECT_TRUE(sawCode(doc, Umo_Notify_loadFinished));
        EXPECT_EQ(loadResult(doc), nullptr);
        return;
    }
    const SeenEvent* r = loadResult(doc);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->code, c.kind);
    // The importer's error reaches the result unchanged, whichever kind it is mapped to.
    EXPECT_EQ(r->error, c.loadError);
    if (c.text != nullptr) {
        EXPECT_EQ(r->text, c.text);
    }
    EXPECT_FALSE(sawCode(doc, Umo_Notify_loadFinished));
}

// A non-zero answer is not a failure in itself: 7260 and 26112 must be reported as finished loads.
// testLoad adds no text for them, because it creates the node only when loadError is 0.
INSTANTIATE_TEST_SUITE_P(
    Importer, LoadResultKinds,
    ::testing::Values(ResultCase{"wordEncrypted", 3844, false, Umo_LoadResult_encrypted, nullptr},
                      ResultCase{"powerPointEncrypted", 7425, false, Umo_LoadResult_encrypted, nullptr},
                      ResultCase{"excelEncrypted", 13832, false, Umo_LoadResult_encrypted, nullptr},
                      ResultCase{"outOfMemory", Err_outOfMemory, false, Umo_LoadResult_outOfMemory, nullptr},
                      ResultCase{"noMimeType", Err_importerNoMimeType, false, Umo_LoadResult_failed,
                                 "No mimetype available"},
                      ResultCase{"otherError", 8, false, Umo_LoadResult_failed, nullptr},
                      ResultCase{"successOfAnotherModule", 7260, true, 0, nullptr},
                      ResultCase{"successOfAnotherModuleToo", 26112, true, 0, nullptr}),
    [](const ::testing::TestParamInfo<ResultCase>& p) { return std::string(p.param.id); });

// A network source below 204,800 bytes (and a document whose content is
// below that size) is kept with the document; at 204,800 it is not.
TEST_F(LoadJob, KeptSourceStopsAt204800Bytes)
{
    struct KeepCase {
        std::size_t source;
        std::uint64_t content;
        bool kept;
    };
    // Each size is tried on both sides of the limit while the other stays small. 204799 source
    // bytes are kept and 204800 are not; a source of 100 bytes is kept with a content size of
    // 204799 and dropped with 204800.
    const KeepCase cases[] = {
        {204799, 0, true}, {204800, 0, false}, {100, 204799, true}, {100, 204800, false},
    };
    Importer* importer = &ctx->importers->first->importer;
    for (const KeepCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " " << c.content);
        Umo_Document* d = nullptr;
        Umo_Node* r = nullptr;
        ASSERT_EQ(Umo_Document_createForApp(ctx, &d, &r), 0u);
        ASSERT_EQ(Umo_Document_setContentInfo(d, c.content, 0), 0u);
        // Taken from the heap and not freed in this test; the memory stream below is opened with 1
        // as its third argument, where the static bytes of the choice test used 0.
        auto* bytes = static_cast<std::uint8_t*>(Heap_alloc(c.source));
        ASSERT_NE(bytes, nullptr);
        std::memset(bytes, 'k', c.source);
        // A job built by hand and zeroed, so that Importer_loadDocument runs on the test's thread
        // and keptSource can be checked right after it.
        Umo_LoadJob job{};
        job.ctx = ctx;
        // Only the scheme matters: it makes the source a network one, while the bytes come from
        // the memory stream.
        job.url = Url_create(u"http://127.0.0.1/source.txt");
        job.document = d;
        job.node = r;
        job.importer = importer;
        ASSERT_EQ(Vfs_openMemory(bytes, c.source, 1, VfsOpen_read | VfsOpen_randomAccess, &job.stream, nullptr,
                                 ctx),
                  0u);
        EXPECT_EQ(Importer_loadDocument(&job), 0u);
        // The stream was used up by the load, and the job must not keep a pointer to it. URL, node
        // and document remain the test's to give back.
        EXPECT_EQ(job.stream, nullptr);
        EXPECT_EQ(d->keptSource != nullptr, c.kept);
        Url_destroy(job.url);
        Umo_Node_release(d, r);
        Umo_Document_close(d);
    }
}

// Shared by the page tests, hence reset by each of them. They are atomic because the load task
// writes them while the test's thread reads.
std::atomic<int> g_pageLoads{0};
std::atomic<int> g_lastPage{-1};
std::atomic<ErrorNumber> g_pageError{0};

// Stands for an importer's page loader: it notes the page, counts the call even when it is to
// fail, and returns the error the test has chosen.
ErrorNumber recordPageLoad(Umo_Document*, std::int32_t page)
{
    ++g_pageLoads;
    g_lastPage = page;
    return g_pageError.load();
}

// Pages on demand: a request for another page loads it on the load task,
// unloads the page shown before and makes the new one current; a page that
// fails to load stays unloaded and the current page stays.
TEST_F(LoadJob, PagesOnDemandLoadTheRequestedPageAndUnloadTheOldOne)
{
    Umo_Node* flows[3] = {};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Umo_Node_create(doc, root, Umo_Insert_lastChild, 10u + i, &flows[i]), 0u);
    // Three groups serve as the pages. Page 0 counts as loaded and is the current one; pages 1 and
    // 2 start out unloaded.
    ASSERT_EQ(Umo_Document_setFlowUnloaded(doc, 1, 1), 0u);
    ASSERT_EQ(Umo_Document_setFlowUnloaded(doc, 2, 1), 0u);
    Importer* importer = &ctx->importers->first->importer;
    importer->loadPage = recordPageLoad;
    g_pageLoads = 0;
    g_pageError = 0;
    ASSERT_EQ(Umo_Document_setImporter(doc, importer), 0u);
    int state = 0;
    // Points at a local variable, so it is set back to null before the test ends and the document
    // does not keep a dead pointer.
    Umo_Document_setImporterState(doc, &state);
    doc->pageOnDemand = 1;
    doc->docFlags |= 4;
    Umo_Document_setCurrentPage(doc, 0);
    ASSERT_TRUE(Umo_Document_isPagedOnDemand(doc));
    // The outcome is posted while the job may still own the document, and a request made then
    // would not start a load of its own. Waiting for loadBusy to reach 0, read under its lock,
    // lets each request start afresh.
    auto idle = [&] {
        return waitUntil([&] {
            PalLockGuard guard(&doc->taskLock);
            return doc->loadBusy == 0;
        });
    };

    ASSERT_EQ(Umo_Document_requestPage(doc, root, 2), 0u);
    ASSERT_TRUE(waitOutcome(doc));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(sawCode(doc, Umo_Notify_loadFinished));
    EXPECT_EQ(g_pageLoads.load(), 1);
    EXPECT_EQ(g_lastPage.load(), 2);
    EXPECT_EQ(Umo_Document_getCurrentPage(doc), 2);
    EXPECT_TRUE(Umo_Group_isUnloaded(doc, flows[0]));  // the old page
    EXPECT_TRUE(Umo_Group_isUnloaded(doc, flows[1]));
    EXPECT_FALSE(Umo_Group_isUnloaded(doc, flows[2]));

    // The page shown already: nothing to load.
    ASSERT_EQ(Umo_Document_requestPage(doc, root, 2), 0u);
    ASSERT_TRUE(idle());
    // The count stays at 1, so asking for the current page does not call the importer again.
    EXPECT_EQ(g_pageLoads.load(), 1);

    // A page whose load fails.
    g_pageError = 8;
    ASSERT_EQ(Umo_Document_requestPage(doc, root, 1), 0u);
    // waitOutcome would return at once here, because the loadFinished of the first request is
    // still recorded. Only a load result can come from the failing page.
    ASSERT_TRUE(waitFor([&](const std::vector<SeenEvent>& seen) {
        for (const SeenEvent& e : seen)
            if (e.document == doc && e.type == EventType_loadResult)
                return true;
        return false;
    }));
    ASSERT_TRUE(idle());
    const SeenEvent* r = loadResult(doc);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->code, Umo_LoadResult_failed);
    EXPECT_EQ(r->error, 8u);
    // Page 1 was really tried, yet page 2 stays current and loaded: the old page is given up only
    // after the new one has loaded.
    EXPECT_EQ(g_lastPage.load(), 1);
    EXPECT_EQ(Umo_Document_getCurrentPage(doc), 2);
    EXPECT_TRUE(Umo_Group_isUnloaded(doc, flows[1]));
    EXPECT_FALSE(Umo_Group_isUnloaded(doc, flows[2]));

    // The importer record and the document outlive this body, so both drop what the test lent
    // them.
    importer->loadPage = nullptr;
    Umo_Document_setImporterState(doc, nullptr);
    for (Umo_Node* f : flows)
        Umo_Node_release(doc, f);
}

// A page asked for after the load job's body has read the request for the
// last time, while the job still owns the document (the request's own load
// is dropped then), is loaded all the same once the job ends; a page that
// has just failed is not tried again. The body and its end run here, on the
// test's thread, so that the request falls between them every time.
TEST_F(LoadJob, APageAskedForAsTheJobEndsIsLoadedAfterIt)
{
    Umo_Node* flows[3] = {};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Umo_Node_create(doc, root, Umo_Insert_lastChild, 10u + i, &flows[i]), 0u);
    Importer* importer = &ctx->importers->first->importer;
    importer->loadPage = recordPageLoad;
    g_pageLoads = 0;
    ASSERT_EQ(Umo_Document_setImporter(doc, importer), 0u);
    int state = 0;
    Umo_Document_setImporterState(doc, &state);
    doc->pageOnDemand = 1;
    doc->docFlags |= 4;
    Umo_Document_setCurrentPage(doc, 0);
    // Requested and current page are both 0, so the body of the first job finds no page to load.
    Umo_Document_setRequestedPage(doc, 0);
    auto idle = [&] {
        return waitUntil([&] {
            PalLockGuard guard(&doc->taskLock);
            return doc->loadBusy == 0;
        });
    };
    struct Case {
        ErrorNumber pageError;
        std::int32_t asked, current, loads;  // the page asked for, then the current page and loads after
    };
    // The first case asks for page 2 between body and end: one more load follows and page 2
    // becomes current. The second fails with 8 on page 1 inside the body: the end must load
    // nothing, and page 2 is still current from the first case, so the order of the rows matters.
    const Case cases[] = {{0, 2, 2, 1}, {8, 1, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pageError);
        g_pageError = c.pageError;
        // Marks the document as owned by a job and tells the manager that a load task has begun,
        // in place of a normal start. The claim is what makes the request below find the document
        // busy.
        ASSERT_EQ(Umo_Document_claimLoad(doc), 1);
        Umo_Manager_loadTaskStarted(doc);
        auto* job = static_cast<Umo_LoadJob*>(Heap_calloc(1, sizeof(Umo_LoadJob)));
        ASSERT_NE(job, nullptr);
        job->ctx = ctx;
        job->document = doc;
        // Zeroed memory would name page 0, which is a real page, so no failed page has to be set
        // as -1.
        job->failedPage = -1;
        // The job gets a reference of its own, apart from the one the fixture releases in
        // TearDown.
        ASSERT_EQ(Umo_Node_addRefWhenAlive(doc, root, &job->node), 0u);
        if (c.pageError != 0) {
            // The job itself fails on the page asked for.
            ASSERT_EQ(Umo_Document_setRequestedPage(doc, c.asked), 0u);
            Umo_LoadJob_run(job);
        } else {
            Umo_LoadJob_run(job);
            ASSERT_EQ(Umo_Document_requestPage(doc, root, c.asked), 0u);
        }
        // Taken after the body has run, so only loads started by the job's end are counted. In the
        // failing case the body's own attempt is left out, and the expected difference is 0.
        const int loadsBefore = g_pageLoads.load();
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Drops the outcomes of the previous case, which would satisfy waitOutcome below. This
            // has to happen before Umo_LoadJob_done, whose own outcome must be kept.
            seen_.clear();
        }
        Umo_LoadJob_done(job);
        ASSERT_TRUE(waitOutcome(doc));
        if (c.loads > 0) {
            // One loadFinished belongs to the job run here and the other to the load that follows
            // it. waitOutcome is content with the first, so without this the count could be read
            // before the second load has run.
            ASSERT_TRUE(waitFor([&](const std::vector<SeenEvent>& seen) {
                int finished = 0;
                for (const SeenEvent& e : seen)
                    finished += e.document == doc && e.code == Umo_Notify_loadFinished ? 1 : 0;
                return finished == 2;
            }));
        }
        ASSERT_TRUE(idle());
        EXPECT_EQ(g_pageLoads.load() - loadsBefore, c.loads);
        EXPECT_EQ(Umo_Document_getCurrentPage(doc), c.current);
    }
    // The error is shared with the other page tests and would make their page loads fail.
    g_pageError = 0;
    importer->loadPage = nullptr;
    Umo_Document_setImporterState(doc, nullptr);
    for (Umo_Node* f : flows)
        Umo_Node_release(doc, f);
}

}  // namespace
