// nimbo load: loads a URL or path into a new document through the engine's
// load job and prints the engine events the document receives, in order.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/document/doc_manager.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/engine.h"
#include "engine/engine_api.h"
#include "engine/document/importer.h"
#include "engine/document/load_job.h"
#include "engine/document/node.h"
#include "engine/document/umo_event.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/pal_file.h"
#include "platform/ui_loop.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {

// Loads a document through the engine and prints the events it receives until the load settles or
// 120 seconds pass. onEvent turns events into lines and flags in an EventLog, while Verb_load runs
// the UI loop and, under the same lock, prints new lines and copies the flags. The wait ends when
// an updates-done notice follows the outcome. With --any, an importer made of the any functions is
// registered first and takes a stream's bytes as plain text.
struct EventLog {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> lines;
    Umo_Document* document = nullptr;
    bool outcome = false;  // load finished or load result seen
    bool settled = false;  // updates done (34 or 35) after the outcome
    bool finished = false; // the load finished (code 32)
    ErrorNumber error = 0; // the error of a failed load's result
};

const char* codeName(std::uint32_t code)
{
    switch (code) {
    case Umo_Notify_loadStarted: return "load started";
    case 2: return "page added";
    case 3: return "pages removed";
    case Umo_Notify_documentDestroyed: return "document destroyed";
    case Umo_Notify_loadFinished: return "load finished";
    case Umo_Notify_layoutDone: return "layout pass done";
    case Umo_Notify_updatesDone: return "updates done";
    case Umo_Notify_updatesDoneStopped: return "updates done, stopped";
    case Umo_Notify_busyBegan: return "busy";
    case Umo_Notify_busyEnded: return "not busy";
    case Umo_Notify_relayoutTimer: return "relayout timer";
    // An unlisted code still shows in the log by its number, with no name after it.
    default: return "";
    }
}

// Handles both event types the verb listens for and ignores events of other documents. The line is
// formatted before the lock is taken, so Verb_load is held up only for the update of the log.
void onEvent(EngineContext*, EngineEvent* event, void* data, int*)
{
    auto* log = static_cast<EventLog*>(data);
    char line[512];
    if (event->type == EventType_loadResult) {
        const auto* r = static_cast<const Umo_LoadResult*>(event->payload);
        if (r->document != log->document)
            return;
        // The engine's text for a number is one fixed text with its
        // placeholders unfilled: the error in words says more.
        std::string text = NimboText_toUtf8(r->text);
        const std::string fixed = NimboText_toUtf8(Pal_errorText(r->error));
        // The temporary strings behind the c_str() calls live until this call ends. A text too
        // long for the buffer is cut off, not written past its end.
        std::snprintf(line, sizeof line, "load result: kind %u, error %s%s%s%s", r->kind,
                      r->error != 0 ? NimboError_text(r->error).c_str() : "0 (none)",
                      text.empty() || text == fixed ? "" : ", text \"", text.empty() || text == fixed ? "" : text.c_str(),
                      text.empty() || text == fixed ? "" : "\"");
        std::lock_guard<std::mutex> guard(log->lock);
        // An error number that comes with a notice is printed but not kept, so it cannot pass for
        // the cause of a failed load.
        if (!Umo_LoadResult_isNotice(r->kind) && r->error != 0)
            log->error = r->error;
        log->lines.push_back(line);
        // A notice (an unknown default character set, a part left out) is no
        // outcome of the load.
        if (!Umo_LoadResult_isNotice(r->kind))
            log->outcome = true;
    } else if (event->type == EventType_documentNotification) {
        const auto* n = static_cast<const Umo_NotificationPayload*>(event->payload);
        if (n->document != log->document)
            return;
        std::snprintf(line, sizeof line, "notification %u %s", n->code, codeName(n->code));
        std::lock_guard<std::mutex> guard(log->lock);
        log->lines.push_back(line);
        // A finished load is an outcome by itself, with or without a load result; finished alone
        // decides the exit status.
        if (n->code == Umo_Notify_loadFinished)
            log->outcome = log->finished = true;
        // Updates done before the outcome do not count. With the codes 34, 32, 34 in that order,
        // the first 34 settles nothing and the second one does.
        if (log->outcome && (n->code == Umo_Notify_updatesDone || n->code == Umo_Notify_updatesDoneStopped))
            log->settled = true;
    } else {
        return;
    }
    log->changed.notify_all();
}

// ---- A stand-in importer (--any): every stream, as one text node ----

ErrorNumber anyMimeScore(EngineContext*, Importer*, const char16_t*, std::int32_t* score)
{
    *score = 0;
    return 0;
}

ErrorNumber anySniff(EngineContext*, Importer*, VfsHandle*, std::int32_t* score, std::uint32_t* kind)
{
    *score = 1;
    *kind = DocKind_text;
    return 0;
}

// Reads the stream window by window and adds the text as the last child of the node. Each byte
// becomes one UTF-16 unit with no character set applied, so the UTF-8 bytes C3 A9 give two
// characters. The stream is closed here on success and on failure alike.
ErrorNumber anyLoad(EngineContext*, Importer*, void*, VfsHandle* stream, Umo_Document* document, Umo_Node* node)
{
    std::u16string text;
    // As every importer does: the document learns its size, type and date.
    ErrorNumber err = Umo_Document_takeStreamInfo(document, stream);
    for (; err == 0;) {
        const std::uint8_t* window = nullptr;
        std::size_t length = 0;
        if ((err = Vfs_read(stream, Vfs_maxWindow, &window, &length)) != 0)
            break;
        // The text stops growing at 65536 units, but the loop goes on reading and consuming, so a
        // longer stream is still read to its end.
        for (std::size_t i = 0; i < length && text.size() < 65536; ++i)
            text += static_cast<char16_t>(window[i]);
        // The window is given back only after its bytes are copied; an empty one marks the end of
        // the stream.
        if ((err = Vfs_consume(stream, length)) != 0 || length == 0)
            break;
        // Asked once per window, so a stop request ends a long load between two reads.
        if ((err = PalThread_stopRequested(Umo_Document_getEngine(document))) != 0)
            break;
    }
    (void)Vfs_close(stream);
    // A read error or a stop leaves no partial text in the document, while an empty stream still
    // gets an empty node.
    if (err == 0)
        err = Umo_Node_createText(document, node, Umo_Insert_lastChild, nullptr, text.data(),
                                  static_cast<std::uint32_t>(text.size()));
    return err;
}

// fillAny sets only function pointers and a flag, so there is nothing to free.
void anyRelease(EngineContext*, Importer*) {}

ErrorNumber fillAny(EngineContext*, Importer* record, void*)
{
    record->mimeScore = anyMimeScore;
    record->sniff = anySniff;
    record->load = anyLoad;
    record->release = anyRelease;
    record->enabled = 1;
    return 0;
}

// What the document learnt from its stream.
void printDocument(Umo_Document* document)
{
    Url* url = nullptr;
    char16_t* mime = nullptr;
    std::uint32_t kind = 0;
    std::uint64_t size = 0;
    // The getters stop at the first failure. The URL and MIME text they hand over belong to this
    // function, which frees them on both paths.
    if (Umo_Document_getUrl(document, &url) != 0 || Umo_Document_getMimeType(document, &mime, &kind) != 0 ||
        Umo_Document_getContentSize(document, &size) != 0) {
        Url_destroy(url);
        Heap_free(mime);
        return;
    }
    char* urlText = url != nullptr ? Url_toUtf8(url, 31) : nullptr;
    std::printf("document: %s, type %s, %llu bytes\n", urlText != nullptr ? urlText : "(no URL)",
                mime != nullptr ? NimboText_toUtf8(mime).c_str() : "(none)", static_cast<unsigned long long>(size));
    Heap_free(urlText);
    Url_destroy(url);
    Heap_free(mime);
}

}  // namespace

int Verb_load(int argc, char** argv)
{
    const char* target = nullptr;
    bool any = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--any") == 0)
            any = true;
        else if (argv[i][0] == '-' && argv[i][1] != '\0')
            return NimboArg_bad("load", "unknown option '%s'", argv[i]);
        else if (target == nullptr)
            target = argv[i];
        else
            return NimboArg_bad("load", "takes one URL or path, not also '%s'", argv[i]);
    }
    if (target == nullptr)
        return NimboArg_bad("load", "give a URL or path to load");
    EngineContext* ctx = nullptr;
    UiLoop* loop = nullptr;
    if (NimboEngine_start("load", &ctx, &loop) != 0)
        return 1;
    ErrorNumber err = any ? Importer_register(ctx, fillAny) : ErrorNumber{0};
    if (err != 0) {
        NimboEngine_stop(ctx, loop);
        return NimboError_report("load", "registering the stand-in importer", err);
    }

    Url* url = nullptr;
    err = NimboArg_toUrl(target, &url);
    EventLog log;
    Umo_Document* document = nullptr;
    Umo_Node* root = nullptr;
    if (err == 0)
        err = Umo_Document_createForApp(ctx, &document, &root);
    // Set before the listeners are added, because onEvent compares against it without taking the
    // lock.
    log.document = document;
    // Either both listeners stay or neither does. If the second cannot be added the first is
    // removed, since it would keep a pointer to the local log.
    if (err == 0 && (err = Engine_addEventListener(ctx, EventType_documentNotification, onEvent, &log)) == 0 &&
        (err = Engine_addEventListener(ctx, EventType_loadResult, onEvent, &log)) != 0)
        (void)Engine_removeEventListener(ctx, EventType_documentNotification, onEvent, &log);
    int status = 1;
    if (err == 0) {
        Engine_loadDocument(ctx, document, root, url, nullptr);
        // The load owns the URL from here on; clearing the pointer keeps the Url_destroy below
        // from freeing it again. When no load was started, that call frees it.
        url = nullptr;
        // The relayout timer fires on this thread's loop; the outcome and the
        // updates-done notice that follows it end the wait.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        std::size_t printed = 0;
        // Copies taken under the lock, so the loop condition and the code after the loop can read
        // them without it.
        bool settled = false, outcome = false, finished = false;
        ErrorNumber failure = 0;
        while (!settled && std::chrono::steady_clock::now() < deadline) {
            (void)UiLoop_runOnce(loop, 20);
            // Locked only after the loop step returns. An event delivered on this thread during
            // that step makes onEvent take the same mutex, which is not recursive.
            std::lock_guard<std::mutex> guard(log.lock);
            for (; printed < log.lines.size(); ++printed)
                std::printf("%s\n", log.lines[printed].c_str());
            settled = log.settled;
            outcome = log.outcome;
            finished = log.finished;
            failure = log.error;
        }
        // Only a finished load has its document details printed; a failed one is reported below
        // instead.
        if (finished)
            printDocument(document);
        std::fflush(stdout);
        // A load that finished but did not settle before the deadline still counts as a success.
        status = finished ? 0 : 1;
        if (!outcome)
            std::fprintf(stderr, "nimbo load: %s: no outcome within the time limit\n", target);
        else if (!finished)
            NimboInput_reportLoad("load", target, failure);
        (void)Engine_removeEventListener(ctx, EventType_documentNotification, onEvent, &log);
        (void)Engine_removeEventListener(ctx, EventType_loadResult, onEvent, &log);
    } else {
        // Reached when the URL, the document or the listeners failed; no listener is left at this
        // point.
        NimboError_report("load", (std::string("starting the load of ") + target).c_str(), err);
    }
    // The listeners are gone by now, so what closing the document sets off is not logged. The node
    // goes before its document, and the document before the engine.
    Url_destroy(url);
    Umo_Node_release(document, root);
    Engine_closeDocument(document);
    NimboEngine_stop(ctx, loop);
    return status;
}
