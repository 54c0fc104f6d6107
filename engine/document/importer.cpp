// Importer registry: registration in order and release at the end.
#include "engine/document/importer.h"

#include <cstring>

#include "platform/heap.h"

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
    entry->importer = record;
    entry->next = nullptr;
    PalLockGuard guard(&ctx->importers->lock);
    ImporterEntry** link = &ctx->importers->first;
    while (*link != nullptr)
        link = &(*link)->next;
    *link = entry;
    return Err_none;
}

namespace {

ErrorNumber placeholderMimeScore(EngineContext*, Importer*, const char16_t*, std::int32_t* score)
{
    if (score != nullptr)
        *score = 0;
    return Err_none;
}

ErrorNumber placeholderSniff(EngineContext*, Importer*, Stream*, std::int32_t* score, std::uint32_t* kind)
{
    if (score != nullptr)
        *score = 0;
    if (kind != nullptr)
        *kind = 0;
    return Err_none;
}

ErrorNumber placeholderLoad(EngineContext*, Importer*, void*, Stream*, Umo_Document*, Umo_Node*)
{
    return Err_badArgument;
}

void placeholderRelease(EngineContext*, Importer*) {}

}  // namespace

void Importer_fillPlaceholder(Importer* record)
{
    record->mimeScore = placeholderMimeScore;
    record->sniff = placeholderSniff;
    record->load = placeholderLoad;
    record->release = placeholderRelease;
}
