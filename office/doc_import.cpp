// Word importer: its registration (MIME score, sniff, load), and the
// reference record that reference nodes own.
#include "office/doc_import.h"

#include "engine/document/doc_props.h"
#include "engine/document/importer.h"
#include "engine/document/module_hooks.h"
#include "net/doc_kind.h"
#include "net/vfs.h"
#include "office/compound_file.h"
#include "office/word/doc_convert.h"
#include "office/word/doc_reader.h"
#include "platform/heap.h"

namespace {

// A reference node's record goes with the node, and its data when it owns it.
void destroyReference(Umo_Document*, void* payload)
{
    auto* record = static_cast<WordReference*>(payload);
    // The data pointer is read out of the record, so the data has to be freed before the record
    // itself.
    if (record->ownsData != 0)
        Heap_free(record->data);
    Heap_free(record);
}

constexpr Umo_PayloadClass k_referenceClass = {.destroy = destroyReference, .release = nullptr, .clone = nullptr};

}  // namespace

ErrorNumber DocImport_mimeScore(EngineContext*, Importer*, const char16_t* mimeType, std::int32_t* score)
{
    *score = Importer_mimeTypeScore(mimeType, "application/msword");
    return Err_none;
}

ErrorNumber DocImport_sniff(EngineContext* ctx, Importer*, VfsHandle* stream, std::int32_t* score,
                            std::uint32_t* kind)
{
    *score = 0;
    *kind = 0;
    // Only a compound file is opened: other streams are left where they are.
    bool compound = false;
    // A failure here returns at once, with score and kind already zeroed above.
    ERR_TRY(CompoundFile_sniff(stream, &compound));
    if (!compound)
        return Err_none;
    CompoundFile* file = nullptr;
    // On failure file stays null, and reader is still null, so the cleanup below runs the same way
    // on every path.
    ErrorNumber err = CompoundFile_open(stream, &file);
    DocReader* reader = nullptr;
    if (err == Err_none)
        err = DocReader_create(ctx, file, &reader);
    if (err == Err_none)
        err = DocImport_openStreams(reader);
    // The score is set only when all three steps succeed. Any error other than out of memory is
    // dropped, so a damaged compound file or one of another kind simply scores 0.
    if (err == Err_none) {
        *score = 100;
        *kind = DocKind_word;
    }
    // The reader was created over file, so it goes first; closing the file then also closes any
    // stream still open on it.
    DocReader_free(&reader);
    CompoundFile_close(&file);
    // Running out of memory says nothing about the file's type, so it is reported instead of
    // passing as a score of 0.
    if (err == Err_outOfMemory) {
        *score = 0;
        *kind = 0;
        return err;
    }
    // Opening the file moved the stream, and whoever reads it next expects its start. A failed
    // seek is returned even if the score is already 100.
    return Vfs_seek(stream, 0, 0);
}

ErrorNumber DocImport_load(EngineContext* ctx, Importer*, void*, VfsHandle* stream, Umo_Document* document,
                           Umo_Node* node)
{
    // From here each step runs only while err is Err_none. Nothing returns early, so the cleanup
    // at the end is reached from every path.
    DocReader* reader = nullptr;
    ErrorNumber err = DocReader_open(ctx, stream, &reader);
    if (err == Err_none)
        err = Doc_readConversionTables(reader);
    if (err == Err_none)
        err = Umo_Document_setFlags(document, Umo_DocFlag_reflowable);
    if (err == Err_none)
        err = Umo_Document_setFlags(document, Umo_DocFlag_textDocument);
    if (err == Err_none)
        err = Umo_Document_setKind(document, Umo_DocKind_word);
    DocConverter* converter = nullptr;
    if (err == Err_none)
        err = DocConverter_create(document, node, reader, &converter);
    if (err == Err_none) {
        // The reader gets the converter before drawings and sections are converted; the local
        // pointer is still the one that frees it.
        reader->converter = converter;
        err = Umo_Document_takeStreamInfo(document, stream);
    }
    if (err == Err_none)
        err = Doc_readDrawings(converter);
    if (err == Err_none)
        err = Doc_convertSections(converter);
    // Teardown runs against the order of creation: the converter was made from the reader, and the
    // reader from the stream, so the stream is closed last.
    DocConverter_free(&converter);
    DocReader_close(&reader);
    ErrorNumber closed = Vfs_close(stream);
    // The first conversion error wins; a failed close is reported only when everything before it
    // succeeded.
    return err != Err_none ? err : closed;
}

void DocImport_release(EngineContext*, Importer*) {}

ErrorNumber DocImport_register(EngineContext*, Importer* record, void*)
{
    record->mimeScore = DocImport_mimeScore;
    record->sniff = DocImport_sniff;
    record->load = DocImport_load;
    record->loadPage = nullptr;
    record->dropState = nullptr;
    record->release = DocImport_release;
    // None of the callbacks above uses its Importer argument, so there is no private state to
    // keep.
    record->privateData = nullptr;
    record->enabled = 1;
    return Err_none;
}

ErrorNumber DocImport_registerPayload(EngineContext* ctx)
{
    // The class record is a constant with static lifetime, so its address stays valid after this
    // call.
    return Umo_registerPayloadClass(ctx, Umo_Payload_reference, &k_referenceClass);
}
