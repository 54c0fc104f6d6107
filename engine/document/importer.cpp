// Importer registry: registration in order and release at the end.
#include "engine/document/importer.h"

#include "platform/config.h"
#include "engine/document/importer_internal.h"

#include <cstring>

#include "net/vfs.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

// Keeps a linked list of document importers and picks the one that loads a given stream.
// Importer_register checks a record on its stack and appends a copy, so list order is registration
// order and settles ties. Importer_choose makes up to three passes over the list, by content, by
// the stream's MIME type and by its file name, carrying one best score through them until it
// reaches 100. Registration and choice need ctx->importers to be set, and Importer pointers handed
// out point into the list, so they end with Importer_destroyRegistry.
std::int32_t Importer_mimeTypeScore(const char16_t* mimeType, const char* handled)
{
    return mimeType != nullptr && UStr_compareNarrowNoCase(mimeType, handled) == 0 ? 100 : 0;
}

ErrorNumber Importer_sniffWindow(VfsHandle* stream, std::size_t most, const std::uint8_t** window,
                                 std::size_t* length)
{
    ERR_TRY(Vfs_read(stream, most, window, length));
    // The stream's window may hold more than was asked for, so the length is cut to keep the
    // promise of at most `most` bytes; a shorter stream keeps its own length.
    if (*length > most)
        *length = most;
    return Err_none;
}

ErrorNumber Importer_createRegistry(EngineContext* ctx, ImporterRegistry** slot)
{
    if (slot == nullptr)
        return Err_nullArgument;
    *slot = nullptr;
    auto* registry = static_cast<ImporterRegistry*>(Heap_calloc(1, sizeof(ImporterRegistry)));
    if (registry == nullptr)
        return Err_outOfMemory;
    ErrorNumber err = PalLock_init(ctx, &registry->lock);
    if (err != Err_none) {
        // The caller sees either a complete registry or null: *slot is set only once the lock
        // works, so a failed lock has only the bare allocation to give back.
        Heap_free(registry);
        return err;
    }
    *slot = registry;
    return Err_none;
}

void Importer_destroyRegistry(EngineContext* ctx, ImporterRegistry* registry)
{
    if (registry == nullptr)
        return;
    ImporterEntry* entry = registry->first;
    while (entry != nullptr) {
        // The link is read first because the entry that holds it is freed two steps later. The
        // walk takes no lock, so no other thread may still use the registry.
        ImporterEntry* next = entry->next;
        entry->importer.release(ctx, &entry->importer);
        Heap_free(entry);
        entry = next;
    }
    PalLock_destroy(&registry->lock);
    Heap_free(registry);
}

ErrorNumber Importer_register(EngineContext* ctx, ImporterFillFn fill)
{
    if (ctx == nullptr || fill == nullptr || ctx->importers == nullptr)
        return Err_nullArgument;
    Importer record;
    // Zeroing lets the check below tell a slot that fill left out from one it set. A fill that
    // fails gets no release call, so it has to undo its own work.
    std::memset(&record, 0, sizeof record);
    ErrorNumber err = fill(ctx, &record, nullptr);
    if (err != Err_none)
        return err;
    if (record.mimeScore == nullptr || record.sniff == nullptr || record.load == nullptr ||
        record.release == nullptr) {
        if (record.release != nullptr)
            record.release(ctx, &record);
        return Err_badArgument;
    }
    auto* entry = static_cast<ImporterEntry*>(Heap_alloc(sizeof(ImporterEntry)));
    if (entry == nullptr) {
        record.release(ctx, &record);
        return Err_outOfMemory;
    }
    // The importer lives on at the entry's address, not at the one fill was given, so fill must
    // not keep a pointer to its record.
    entry->importer = record;
    entry->next = nullptr;
    // The lock is taken only for the append; fill and release have run outside it. The walk to the
    // last link keeps registration order.
    PalLockGuard guard(&ctx->importers->lock);
    ImporterEntry** link = &ctx->importers->first;
    while (*link != nullptr)
        link = &(*link)->next;
    *link = entry;
    return Err_none;
}

// ---- Choice ----

namespace {

// An importer's error during a pass: a stop request turns it into 46; 46 and
// 1 end the choice, anything else only skips the importer.
ErrorNumber passError(EngineContext* ctx, ErrorNumber err)
{
    // The stop request is tested before the error itself, so even an importer error that would
    // merely be skipped ends the choice once the thread is asked to stop.
    if (PalThread_stopRequested(ctx) != Err_none)
        return Err_stopped;
    return err == Err_stopped || err == Err_outOfMemory ? err : Err_none;
}

}  // namespace

std::uint64_t Importer_maxDocumentText(EngineContext* ctx)
{
    // Without a context or config the default of 64 << 20, which is 67108864 bytes, stands; a
    // setting of 0 or -5 also falls back to it.
    std::int32_t limit = Importer_defaultMaxDocumentText;
    if (ctx != nullptr && ctx->config != nullptr)
        limit = PalConfig_getInt(ctx, ctx->config, nullptr, u"Torvex_maxDocumentText", limit);
    return static_cast<std::uint64_t>(limit > 0 ? limit : Importer_defaultMaxDocumentText);
}

ErrorNumber Importer_scoreMime(EngineContext* ctx, const char16_t* mimeType, Importer** best,
                               std::int32_t* bestScore)
{
    if (ctx == nullptr || ctx->importers == nullptr || best == nullptr || bestScore == nullptr)
        return Err_nullArgument;
    // The caller's lead is the starting point, not reset here. With a lead of 50, a score of 50
    // changes nothing and 80 takes over; a lead of 100 skips the loop.
    for (ImporterEntry* e = ctx->importers->first; e != nullptr && *bestScore < 100; e = e->next) {
        std::int32_t score = 0;
        ErrorNumber err = e->importer.mimeScore(ctx, &e->importer, mimeType, &score);
        if (err != Err_none) {
            if ((err = passError(ctx, err)) != Err_none)
                return err;
            continue;
        }
        if (score > *bestScore) {
            *best = &e->importer;
            *bestScore = score;
        }
    }
    return Err_none;
}

ErrorNumber Importer_choose(EngineContext* ctx, VfsHandle* stream, const char16_t** mimeType, Importer** importer)
{
    // Both results are cleared before the arguments are checked, so a caller that passed valid
    // slots never reads a stale pointer after a failure.
    if (mimeType != nullptr)
        *mimeType = nullptr;
    if (importer != nullptr)
        *importer = nullptr;
    if (ctx == nullptr || ctx->importers == nullptr || stream == nullptr || mimeType == nullptr ||
        importer == nullptr)
        return Err_nullArgument;

    // The first window is read once, here: every sniff then reads it again
    // from the stream's held bytes. A stream that cannot give it (a body cut
    // short, a server that stalls) fails the choice now, instead of being
    // asked again from its start by each importer's sniff.
    {
        const std::uint8_t* window = nullptr;
        std::size_t length = 0;
        ErrorNumber err = Vfs_read(stream, Vfs_maxWindow, &window, &length);
        (void)Vfs_consume(stream, 0);
        if (err != Err_none)
            return PalThread_stopRequested(ctx) != Err_none ? Err_stopped : err;
    }

    Importer* best = nullptr;
    std::int32_t bestScore = 0;
    std::uint32_t kind = 0;
    // The list only grows at engine start, before any load runs.
    for (ImporterEntry* e = ctx->importers->first; e != nullptr && bestScore < 100; e = e->next) {
        if (e->importer.enabled == 0)
            continue;
        std::int32_t score = 0;
        std::uint32_t k = 0;
        ErrorNumber err = e->importer.sniff(ctx, &e->importer, stream, &score, &k);
        if (err != Err_none) {
            if ((err = passError(ctx, err)) != Err_none)
                return err;
            continue;
        }
        // The comparison is strict and starts from 0, so an importer that scores 0, as a
        // placeholder does, can never be chosen, and an equal later score does not displace an
        // earlier one.
        if (score > bestScore) {
            best = &e->importer;
            bestScore = score;
            kind = k;
        }
    }

    const char16_t* streamType = nullptr;
    if (bestScore < 100) {
        VfsAnswer answer;
        ErrorNumber err = Vfs_control(stream, VfsControl_mimeType, &answer);
        // A stream that cannot tell its type still loads with what sniffing
        // recognised; only an unrecognised one fails here.
        if (err != Err_none || answer.text == nullptr) {
            // With no sniffed candidate the choice ends here, before the file name is tried: a
            // failed query and an answer without text get different errors.
            if (best == nullptr)
                return err != Err_none ? Err_importerNoMimeQuery : Err_importerNoMimeType;
        } else {
            streamType = answer.text;
            if ((err = Importer_scoreMime(ctx, streamType, &best, &bestScore)) != Err_none)
                return err;
        }
    }
    if (bestScore < 100) {
        VfsAnswer answer;
        ErrorNumber err = Vfs_control(stream, VfsControl_fileName, &answer);
        // These two errors are taken to mean that the stream has no file name to give, which
        // leaves the choice as it stands. Other errors fail it even when a candidate was found.
        if (err != Err_none && err != Err_vfsBadControl && err != Err_vfsNoOperation)
            return err;
        if (err == Err_none && answer.text != nullptr) {
            const char16_t* nameType = nullptr;
            kind = Vfs_mimeFromExtension(answer.text, &nameType);
            streamType = nameType;
            if ((err = Importer_scoreMime(ctx, nameType, &best, &bestScore)) != Err_none)
                return err;
        }
    }
    if (best == nullptr) {
        *mimeType = streamType;
        return Err_importerNone;
    }
    *importer = best;
    Vfs_mimeFromKind(kind, mimeType);
    return Err_none;
}

// ---- Placeholder ----

namespace {

ErrorNumber placeholderMimeScore(EngineContext*, Importer*, const char16_t*, std::int32_t* score)
{
    if (score != nullptr)
        *score = 0;
    return Err_none;
}

ErrorNumber placeholderSniff(EngineContext*, Importer*, VfsHandle*, std::int32_t* score, std::uint32_t* kind)
{
    if (score != nullptr)
        *score = 0;
    if (kind != nullptr)
        *kind = 0;
    return Err_none;
}

// Besides refusing the load, this function's address is the mark by which Importer_isPlaceholder
// knows a placeholder.
ErrorNumber placeholderLoad(EngineContext*, Importer*, void*, VfsHandle*, Umo_Document*, Umo_Node*)
{
    return Err_badArgument;
}

// It does nothing but must exist, since Importer_register refuses a record whose release is null.
void placeholderRelease(EngineContext*, Importer*) {}

}  // namespace

// Only the four required slots are written, so the record must arrive zeroed for the optional ones
// to read as null; Importer_register passes it that way.
void Importer_fillPlaceholder(Importer* record)
{
    record->mimeScore = placeholderMimeScore;
    record->sniff = placeholderSniff;
    record->load = placeholderLoad;
    record->release = placeholderRelease;
}

// Comparing the load pointer also works on the registry's copy of a record, because copying keeps
// the pointer.
bool Importer_isPlaceholder(const Importer* record)
{
    return record != nullptr && record->load == placeholderLoad;
}

Importer* Importer_last(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->importers == nullptr)
        return nullptr;
    PalLockGuard guard(&ctx->importers->lock);
    ImporterEntry* e = ctx->importers->first;
    // Stops on the entry without a successor rather than past it; an empty list leaves e null. The
    // lock covers the walk only, and the returned entry stays until the registry is destroyed.
    while (e != nullptr && e->next != nullptr)
        e = e->next;
    return e != nullptr ? &e->importer : nullptr;
}
