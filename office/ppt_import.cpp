// PowerPoint importer: its registration, the sniff of a presentation's
// current user, and the load that reads the presentation and keeps its state
// with the document while slides load on demand.
#include "office/ppt_import.h"

#include <cstdio>

#include "engine/document/doc_props.h"
#include "engine/document/engine_events.h"
#include "engine/document/importer.h"
#include "engine/document/load_job.h"
#include "net/doc_kind.h"
#include "net/vfs.h"
#include "office/compound_file.h"
#include "office/ppt/ppt_state.h"
#include "platform/context.h"
#include "platform/heap.h"

// Connects the PowerPoint reader to the engine's importer table. Sniffing opens the compound file
// just to check the current user's token and version, then closes it and rewinds the stream.
// Loading opens the file again and builds a PptState holding the stream, the file and its
// substreams, then lets PptImport_readDocument do the reading. If slides are to load on demand,
// the state stays with the document, where PptImport_loadPage and PptImport_dropState find it;
// otherwise it is freed before the load returns.
ErrorNumber PptImport_readCurrentUser(RecordStream* stream, PptCurrentUser* user);
ErrorNumber PptImport_readDocument(PptState* state);

namespace {

constexpr std::uint16_t k_currentUserAtom = 4086;
constexpr std::uint32_t k_tokenPlain = 0xE391C05F;
constexpr std::uint32_t k_tokenEncrypted = 0xF3D1C4DF;

// Shared by sniff and load, so both accept exactly the same version.
bool knownVersion(const PptCurrentUser& user)
{
    return user.fileVersion == 1012 && user.majorVersion == 3 && user.minorVersion == 0;
}

// The current-user atom of an open compound file.
ErrorNumber readCurrentUser(CompoundFile* file, CompoundFileStream** stream, PptCurrentUser* user)
{
    ErrorNumber e = CompoundFile_openStream(file, stream, 0, u"Current User");
    // The general error for an absent stream becomes one that says which part of the presentation
    // is missing.
    if (e == Err_cfbNoStream)
        return Err_pptNoCurrentUser;
    ERR_TRY(e);
    RecordStream records;
    RecordStream_initCompoundFile(&records, *stream);
    OfficeArtRecordHeader header{};
    e = OfficeArt_readHeader(&records, &header);
    if (e == Err_none && header.type != k_currentUserAtom)
        e = Err_pptStructure;
    if (e == Err_none)
        e = PptImport_readCurrentUser(&records, user);
    return e;
}

}  // namespace

// Works from the difference between skipped and told slides: with 5 skipped and 3 told, the notice
// speaks of 2. It returns without posting when there is nothing new.
ErrorNumber PptImport_tellSkipped(PptState* s)
{
    const std::uint32_t slides = s->skippedSlides - s->toldSkipped;
    const bool master = s->skippedMasterError != Err_none && s->toldMaster == 0;
    if (slides == 0 && !master)
        return Err_none;
    // Counted as told before the post, so these slides are not announced again even if there is no
    // queue or the post fails.
    s->toldSkipped = s->skippedSlides;
    s->toldMaster = 1;
    if (s->ctx == nullptr || s->ctx->mainQueue == nullptr)
        return Err_none;
    char text[200];
    int n = 0;
    if (slides == 1)
        n = std::snprintf(text, sizeof text, "slide %u is drawn without its shapes: its drawing could not be read",
                          unsigned(s->firstSkipped));
    else if (slides > 1)
        n = std::snprintf(text, sizeof text,
                          "%u slides, from slide %u, are drawn without their shapes: their drawings could not be read",
                          unsigned(slides), unsigned(s->firstSkipped));
    // snprintf returns the length the text would have had, so n is checked against the buffer
    // before it is used as an offset; otherwise the remaining size could wrap. With no slides to
    // tell, n is 0 and the separator is left out.
    if (master && n >= 0 && std::size_t(n) < sizeof text)
        std::snprintf(text + n, sizeof text - std::size_t(n), "%sthe master's drawing could not be read: the slides "
                      "are drawn without it", n > 0 ? "; " : "");
    std::size_t length = 0;
    while (text[length] != 0)
        ++length;
    auto* text16 = static_cast<char16_t*>(Heap_alloc((length + 1) * sizeof(char16_t)));
    if (text16 == nullptr)
        return Err_outOfMemory;
    // The bound includes the terminator.
    for (std::size_t i = 0; i <= length; ++i)
        text16[i] = char16_t(static_cast<unsigned char>(text[i]));
    // A notice carries a single error; the slides' error takes precedence when the master is told
    // as well.
    const ErrorNumber error = slides != 0 ? s->skippedError : s->skippedMasterError;
    Umo_LoadResultPost notice{Umo_LoadResult_contentSkipped, error, nullptr, text16};
    return Umo_postLoadResult(s->document, s->ctx->mainQueue, &notice);
}

ErrorNumber PptImport_mimeScore(EngineContext*, Importer*, const char16_t* mimeType, std::int32_t* score)
{
    *score = Importer_mimeTypeScore(mimeType, "application/powerpoint");
    if (*score == 0)
        *score = Importer_mimeTypeScore(mimeType, "application/vnd.ms-powerpoint");
    return Err_none;
}

// Failures other than running out of memory are no error here: the score stays 0 and other
// importers can have their turn. An encrypted presentation also scores 0.
ErrorNumber PptImport_sniff(EngineContext*, Importer*, VfsHandle* stream, std::int32_t* score, std::uint32_t* kind)
{
    *score = 0;
    *kind = 0;
    bool compound = false;
    ERR_TRY(CompoundFile_sniff(stream, &compound));
    if (!compound)
        return Err_none;
    CompoundFile* file = nullptr;
    CompoundFileStream* current = nullptr;
    PptCurrentUser user{};
    ErrorNumber e = CompoundFile_open(stream, &file);
    if (e == Err_none)
        e = readCurrentUser(file, &current, &user);
    if (e == Err_none && user.headerToken == k_tokenPlain && knownVersion(user)) {
        *score = 100;
        *kind = DocKind_powerPoint;
    }
    CompoundFile_close(&file);
    if (e == Err_outOfMemory)
        return e;
    // The content was read for the check, so the stream is put back to its start for whoever reads
    // it next.
    return Vfs_seek(stream, 0, 0);
}

// Prepares the document and then hands the stream to PptImport_load. Until that call the stream
// has to be closed here on failure.
ErrorNumber PptImport_loadSlot(EngineContext* ctx, Importer* record, void* loadData, VfsHandle* stream,
                               Umo_Document* document, Umo_Node* node)
{
    ErrorNumber e = Umo_Document_setFlags(document, Umo_DocFlag_textDocument);
    // Set before the load, which asks the document whether its pages come on demand.
    if (e == Err_none)
        e = Umo_Document_setFlags(document, Umo_DocFlag_pagesOnDemand);
    if (e == Err_none)
        e = Umo_Document_takeStreamInfo(document, stream);
    if (e != Err_none) {
        (void)Vfs_close(stream);
        return e;
    }
    return PptImport_load(ctx, record, loadData, stream, document, node);
}

ErrorNumber PptImport_load(EngineContext* ctx, Importer* record, void*, VfsHandle* stream, Umo_Document* document,
                           Umo_Node* node)
{
    ErrorNumber e = Umo_Document_setKind(document, Umo_DocKind_powerPoint);
    CompoundFile* file = nullptr;
    if (e == Err_none)
        e = CompoundFile_open(stream, &file);
    PptState* s = nullptr;
    if (e == Err_none) {
        // Zeroed memory leaves every pointer null, so the state can be given to
        // PptImport_freeState however early the load fails.
        s = static_cast<PptState*>(Heap_calloc(1, sizeof(PptState)));
        if (s == nullptr) {
            // No state exists yet to hold the file, so it is closed directly.
            CompoundFile_close(&file);
            e = Err_outOfMemory;
        }
    }
    if (e != Err_none) {
        (void)Vfs_close(stream);
        return e;
    }
    s->ctx = ctx;
    s->importer = record;
    s->document = document;
    s->parent = node;
    // From here the state holds both file and stream, and each later failure goes through
    // PptImport_freeState instead of closing them separately.
    s->file = file;
    s->loader = stream;
    RecordStream_initNone(&s->stream);
    RecordStream_initNone(&s->pictures);
    // A zero would mean that the settings had been read.
    s->documentHeadersFooters.unread = 1;
    s->slide.headersFooters.unread = 1;
    s->onDemand = Umo_Document_isPagedOnDemand(document);
    e = readCurrentUser(file, &s->currentUserStream, &s->currentUser);
    if (e == Err_none) {
        e = CompoundFile_openStream(file, &s->documentStream, 0, u"PowerPoint Document");
        if (e == Err_cfbNoStream)
            e = Err_pptNoDocumentStream;
    }
    if (e == Err_none) {
        RecordStream_initCompoundFile(&s->stream, s->documentStream);
        // Pictures are optional: without the stream, s->pictures stays the empty one set above.
        // Other errors end the load.
        const ErrorNumber pictures = CompoundFile_openStream(file, &s->picturesStream, 0, u"Pictures");
        if (pictures == Err_none)
            RecordStream_initCompoundFile(&s->pictures, s->picturesStream);
        else if (pictures != Err_cfbNoStream)
            e = pictures;
    }
    // The encrypted token is told apart only for the known version; with another version it ends
    // as a structure error like an unknown token.
    if (e == Err_none && knownVersion(s->currentUser) && s->currentUser.headerToken == k_tokenEncrypted)
        e = Err_pptEncrypted;
    else if (e == Err_none && (!knownVersion(s->currentUser) || s->currentUser.headerToken != k_tokenPlain))
        e = Err_pptStructure;
    if (e == Err_none)
        e = PptImport_readDocument(s);
    if (e == Err_none)
        e = PptImport_tellSkipped(s);
    // The state outlives the load only if there is a slide table to load from. In the other cases,
    // success included, it is freed below.
    if (e == Err_none && s->onDemand && s->table != nullptr) {
        Umo_Document_setImporterState(document, s);
        return Err_none;
    }
    PptImport_freeState(s);
    return e;
}

ErrorNumber PptImport_loadPage(Umo_Document* document, std::int32_t index)
{
    auto* s = static_cast<PptState*>(Umo_Document_getImporterState(document));
    // No state is attached when the whole presentation was loaded at once or the state was already
    // dropped.
    if (s == nullptr)
        return Err_nullArgument;
    ErrorNumber e = PptImport_loadSlide(s, index);
    if (e == Err_none)
        e = PptImport_tellSkipped(s);
    return e;
}

void PptImport_dropState(Umo_Document* document)
{
    auto* s = static_cast<PptState*>(Umo_Document_getImporterState(document));
    // Detached first, so the document never points to a freed state.
    Umo_Document_setImporterState(document, nullptr);
    PptImport_freeState(s);
}

// Nothing to release: privateData is null, and the state belongs to the single documents.
void PptImport_release(EngineContext*, Importer*) {}

ErrorNumber PptImport_register(EngineContext*, Importer* record, void*)
{
    record->mimeScore = PptImport_mimeScore;
    record->sniff = PptImport_sniff;
    // The slot function is registered, not PptImport_load, which does not set the document flags
    // itself.
    record->load = PptImport_loadSlot;
    record->loadPage = PptImport_loadPage;
    record->dropState = PptImport_dropState;
    record->release = PptImport_release;
    record->privateData = nullptr;
    record->enabled = 1;
    return Err_none;
}
