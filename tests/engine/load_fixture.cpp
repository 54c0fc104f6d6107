// Test importers and the engine-event recorder of the load and manager tests.
#include "tests/engine/load_fixture.h"

#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/document/document_internal.h"
#include "platform/ui_loop.h"
#include "tests/support/strings.h"

namespace {

// Overwritten by each registration. A record that is already filled keeps its own format pointer
// in privateData, so several formats can be registered one after another.
TestFormat* g_nextFormat = nullptr;  // handed from TestImporter_register to its fill

TestFormat* formatOf(Importer* importer)
{
    return static_cast<TestFormat*>(importer->privateData);
}

// The comparison is exact and case-sensitive. A null type on either side, or a type that differs,
// leaves the score at 0, and the call still succeeds.
ErrorNumber testMimeScore(EngineContext*, Importer* importer, const char16_t* mimeType, std::int32_t* score)
{
    TestFormat* f = formatOf(importer);
    *score = 0;
    if (f->mimeType != nullptr && mimeType != nullptr && std::u16string(f->mimeType) == mimeType)
        *score = f->mimeScore;
    return 0;
}

ErrorNumber testSniff(EngineContext*, Importer* importer, VfsHandle* stream, std::int32_t* score,
                      std::uint32_t* kind)
{
    TestFormat* f = formatOf(importer);
    // Counted before the outcome is decided, so a sniff that goes on to report sniffError counts
    // as a call too.
    ++f->sniffCalls;
    *score = 0;
    *kind = 0;
    // Look at the first bytes without taking them, as every sniffer does.
    const std::uint8_t* window = nullptr;
    std::size_t length = 0;
    if (Vfs_read(stream, 16, &window, &length) == 0)
        (void)Vfs_consume(stream, 0);
    // Score and kind are still 0 here, so a failing sniff never hands out the configured values.
    if (f->sniffError != 0)
        return f->sniffError;
    *score = f->sniffScore;
    *kind = f->kind;
    return 0;
}

// Reads the stream window by window to its end, widens each byte to one char16_t and adds the
// whole as a single text node, the last child of node. The stream is closed on every way out of
// the loop, so the caller must not close it again.
ErrorNumber testLoad(EngineContext*, Importer* importer, void*, VfsHandle* stream, Umo_Document* document,
                     Umo_Node* node)
{
    TestFormat* f = formatOf(importer);
    ++f->loads;
    std::u16string text;
    ErrorNumber err = 0;
    bool first = true;
    for (;;) {
        const std::uint8_t* window = nullptr;
        std::size_t length = 0;
        if ((err = Vfs_read(stream, Vfs_maxWindow, &window, &length)) != 0)
            break;
        for (std::size_t i = 0; i < length; ++i)
            text += static_cast<char16_t>(window[i]);
        // An empty window marks the end of the stream. It is still consumed first, so that an
        // error from the consume reaches err.
        if ((err = Vfs_consume(stream, length)) != 0 || length == 0)
            break;
        // Blocks at most once, after the first window has been read. The semaphore starts at 0 and
        // nobody signals it, so only a stop or another error ends the wait; that error then ends
        // the load before any text is created.
        if (first && f->blockUntilStopped) {
            first = false;
            PalSync_signal(f->inside);
            PalSyncObject never;
            if ((err = PalSync_create(document->engine, &never, 0, 1)) == 0) {
                err = PalSync_waitOrStop(&never);
                PalSync_destroy(&never);
            }
            if (err != 0)
                break;
        }
    }
    (void)Vfs_close(stream);
    // An error from the stream or a stop wins over loadError. With either one set no text node is
    // added.
    if (err == 0 && f->loadError == 0)
        err = Umo_Node_createText(document, node, Umo_Insert_lastChild, nullptr, text.data(),
                                  static_cast<std::uint32_t>(text.size()));
    return err != 0 ? err : f->loadError;
}

void testRelease(EngineContext*, Importer*) {}

ErrorNumber fillTest(EngineContext*, Importer* record, void*)
{
    record->mimeScore = testMimeScore;
    record->sniff = testSniff;
    record->load = testLoad;
    record->release = testRelease;
    record->privateData = g_nextFormat;
    // Copied once, at registration: changing format->enabled later has no effect on the record.
    // The other fields are read through privateData at each call, so a test may still change them
    // after registering.
    record->enabled = g_nextFormat->enabled;
    return 0;
}

}  // namespace

// The record keeps the bare pointer, so format must stay alive for as long as the importer can be
// asked to score, sniff or load.
ErrorNumber TestImporter_register(EngineContext* ctx, TestFormat* format)
{
    g_nextFormat = format;
    return Importer_register(ctx, fillTest);
}

void LoadFixture::SetUp()
{
    EngineFixture::SetUp();
    // The loads meet only the importers each test registers.
    Importer_destroyRegistry(ctx, ctx->importers);
    // Cleared before the create, so that the context does not point at the destroyed registry if
    // the create fails and the assertion ends SetUp.
    ctx->importers = nullptr;
    ASSERT_EQ(Importer_createRegistry(ctx, &ctx->importers), 0u);
    ASSERT_EQ(EventQueue_addListener(ctx, ctx->mainQueue, EventType_loadResult, onEvent, this), 0u);
    ASSERT_EQ(EventQueue_addListener(ctx, ctx->mainQueue, EventType_documentNotification, onEvent, this), 0u);
    uiThread_ = std::thread([this] {
        while (!stopUi_.load())
            (void)UiLoop_runOnce(loop, 20);
    });
}

void LoadFixture::TearDown()
{
    (void)EventQueue_removeListener(ctx->mainQueue, EventType_loadResult, onEvent, this);
    (void)EventQueue_removeListener(ctx->mainQueue, EventType_documentNotification, onEvent, this);
    // The UI thread still turns the loop while the engine shuts down. It is joined before the
    // context and the loop are freed, because it uses the loop until it sees stopUi_.
    Engine_destroy(ctx);
    stopUi_.store(true);
    uiThread_.join();
    Engine_freeContext(ctx);
    ctx = nullptr;
    UiLoop_destroy(loop);
    loop = nullptr;
}

// Copies what the tests need out of the payload, so they never read the event itself later. SetUp
// registers it for two event types only, so whatever is not a load result is read as a
// notification; its error stays 0 and its text empty.
void LoadFixture::onEvent(EngineContext*, EngineEvent* event, void* data, int*)
{
    auto* self = static_cast<LoadFixture*>(data);
    SeenEvent e{event->type, 0, 0, nullptr, {}};
    if (event->type == EventType_loadResult) {
        const auto* r = static_cast<const Umo_LoadResult*>(event->payload);
        e.code = r->kind;
        e.error = r->error;
        e.document = r->document;
        e.text = TestStr_utf8(r->text);
    } else {
        const auto* n = static_cast<const Umo_NotificationPayload*>(event->payload);
        e.code = n->code;
        e.document = n->document;
    }
    std::lock_guard<std::mutex> guard(self->lock_);
    self->seen_.push_back(e);
    self->changed_.notify_all();
}

// pred is checked before the first wait, so events recorded earlier count as well. It runs with
// lock_ held and must not call events(), sawCode() or loadResult(), which take the same
// non-recursive mutex.
bool LoadFixture::waitFor(const std::function<bool(const std::vector<SeenEvent>&)>& pred)
{
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(30), [&] { return pred(seen_); });
}

bool LoadFixture::waitForCode(Umo_Document* document, std::uint32_t code)
{
    return waitFor([&](const std::vector<SeenEvent>& seen) {
        for (const SeenEvent& e : seen)
            if (e.document == document && e.code == code && e.type == EventType_documentNotification)
                return true;
        return false;
    });
}

// pred runs without lock_, so unlike in waitFor it may call the locking members. It is tried at
// least once, before the deadline is looked at.
bool LoadFixture::waitUntil(const std::function<bool()>& pred)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Returns a copy made under the lock, so callers can walk it while new events arrive.
std::vector<SeenEvent> LoadFixture::events()
{
    std::lock_guard<std::mutex> guard(lock_);
    return seen_;
}

std::vector<SeenEvent> LoadFixture::eventsOf(Umo_Document* document)
{
    std::vector<SeenEvent> out;
    for (const SeenEvent& e : events())
        if (e.document == document)
            out.push_back(e);
    return out;
}

// Looks only at what has been recorded so far and does not wait, so wait for the outcome first;
// false means not seen yet.
bool LoadFixture::sawCode(Umo_Document* document, std::uint32_t code)
{
    for (const SeenEvent& e : eventsOf(document))
        if (e.type == EventType_documentNotification && e.code == code)
            return true;
    return false;
}

// Gives the earliest load result of document, or null if there is none. The pointer leads to one
// copy per thread, which the next successful call on that thread overwrites.
const SeenEvent* LoadFixture::loadResult(Umo_Document* document)
{
    static thread_local SeenEvent copy;
    for (const SeenEvent& e : eventsOf(document)) {
        if (e.type == EventType_loadResult) {
            copy = e;
            return &copy;
        }
    }
    return nullptr;
}
