// The WMF/EMF importer: a metafile opened by itself becomes a one-page
// document of a fixed size, whose page group receives the picture played by
// the metafile player. The whole stream is read into memory first.
#include "office/metafile.h"

#include <cstring>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/importer.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "net/doc_kind.h"
#include "net/vfs.h"
#include "office/metafile/metafile_internal.h"
#include "platform/heap.h"
#include "runtime/name_dict.h"
#include "runtime/ustr.h"

namespace {

// The page: 8.5 by 6.3 inches, in 16.16 inches.
constexpr std::int32_t k_pageWidth = 557056;
// 6.3 * 65536 is 412876.8, cut to a whole number.
constexpr std::int32_t k_pageHeight = 412876;
// Equals the place of "Page" in k_names counted from 1, so the two have to change together.
constexpr std::uint32_t k_tagPage = 2;
// Each name ends in a zero; the literal's own terminator then adds an empty name that ends the
// list.
constexpr char k_names[] = "Block\0Page\0";
// The furthest read of the sniffing code itself is the EMF byte count, four bytes at offset 48,
// which ends at 52.
constexpr std::size_t k_sniffBytes = 52;
// Also the end test of readAll: a read that brings less than this is taken as the last.
constexpr std::size_t k_window = 4096;

// The rule callback's context for one load.
struct RuleContext {
    Umo_Document* document;
    Umo_StyleSheet* sheet;
    // Points at the load's own counter, so the numbering goes on from one callback to the next.
    std::uint32_t* next;
};

// A WMF header gives its size at byte 6 in 16-bit words, hence the doubling: 500 words match a
// stream of 1000 bytes. With no known stream size the header check alone decides.
bool wmfHeaderAt(const std::uint8_t* p, bool haveSize, std::uint64_t size)
{
    if (!Metafile_isWmfHeader(p))
        return false;
    return !haveSize || static_cast<std::uint64_t>(Metafile_u32(p + 6)) * 2 == size;
}

}  // namespace

ErrorNumber Metafile_moduleInit()
{
    return Err_none;
}

void Metafile_moduleFinal() {}

ErrorNumber MetafileImport_mimeScore(EngineContext*, Importer*, const char16_t* mimeType, std::int32_t* score)
{
    *score = 0;
    // A missing type is no error; it leaves the score at 0.
    if (mimeType == nullptr)
        return Err_none;
    for (const char16_t* t : {u"application/x-msmetafile", u"image/x-wmf", u"image/x-emf"})
        if (UStr_compareNoCase(mimeType, t) == 0)
            *score = 100;
    return Err_none;
}

// Scores the first 52 bytes: 100 for a placeable or bare WMF header (a bare
// one's size must match the stream's when the stream knows its size), 100
// for an EMF whose byte count is the stream's size, 50 when it is not.
int MetafileImport_sniffBytes(const std::uint8_t* p, std::size_t length, bool haveSize, std::uint64_t size)
{
    if (length < k_sniffBytes)
        return 0;
    if (Metafile_u32(p) == 0x9AC6CDD7) {
        // The placeable header's checksum is the XOR of its first ten 16-bit words (bytes 0 to
        // 19), stored at byte 20. The handle and reserved fields must be 0 too. A mismatch does
        // not reject the data, it falls through to the tests below.
        std::uint16_t sum = 0;
        for (int i = 0; i < 10; ++i)
            sum ^= Metafile_u16(p + 2 * i);
        if (sum == Metafile_u16(p + 20) && Metafile_u16(p + 4) == 0 && Metafile_u16(p + 16) == 0)
            return 100;
    }
    // A bare header sits at 0; 8 and 16 skip a picture header in front of it.
    for (std::size_t at : {0, 8, 16})
        if (wmfHeaderAt(p + at, haveSize, size))
            return 100;
    // An EMF starts with record type 1 and has its signature at byte 40. Without a stream size it
    // scores 0. The shift keeps the cast honest: a stream of 4 GiB + 1000 bytes must not match a
    // count of 1000.
    if (Metafile_u32(p) == 1 && Metafile_u32(p + 40) == 0x464D4520 && haveSize)
        return Metafile_u32(p + 48) == static_cast<std::uint32_t>(size) && size >> 32 == 0 ? 100 : 50;
    return 0;
}

ErrorNumber MetafileImport_sniff(EngineContext*, Importer*, VfsHandle* stream, std::int32_t* score,
                                 std::uint32_t* kind)
{
    *score = 0;
    *kind = 0;
    VfsAnswer answer{};
    // The size is optional: when the stream cannot tell it, sniffing goes on with haveSize false.
    bool haveSize = Vfs_control(stream, VfsControl_size, &answer) == Err_none && answer.size != nullptr;
    std::uint64_t size = haveSize ? *answer.size : 0;
    const std::uint8_t* window = nullptr;
    std::size_t length = 0;
    ERR_TRY(Importer_sniffWindow(stream, k_sniffBytes, &window, &length));
    if (window != nullptr)
        *score = MetafileImport_sniffBytes(window, length, haveSize, size);
    if (*score != 0)
        *kind = DocKind_wmf;
    // Consumes nothing, so the bytes just examined are still there for the load.
    return Vfs_consume(stream, 0);
}

ErrorNumber MetafileImport_addRule(void* data, Umo_Rule** rule, std::uint32_t* id)
{
    auto* c = static_cast<RuleContext*>(data);
    // A style id is a class name of the document's dictionary (".m1"...),
    // which the style matcher finds among a group's style ids.
    std::uint16_t nameId = 0;
    // The counter moves on even when a later step fails, so a number is not used twice within a
    // load.
    ERR_TRY(Umo_Document_addClassName(c->document, u'm', (*c->next)++, &nameId));
    *id = nameId;
    ERR_TRY(Umo_Rule_addIdPart(*rule, *id));
    return Umo_StyleSheet_addRule(c->sheet, rule);
}

namespace {

// The whole stream in one heap buffer.
ErrorNumber readAll(VfsHandle* stream, std::uint8_t** out, std::uint32_t* size)
{
    *out = nullptr;
    *size = 0;
    std::uint8_t* buffer = nullptr;
    std::size_t used = 0;
    // Each pass borrows a window, appends it to the buffer and then consumes it. A stream of 10000
    // bytes comes as 4096, 4096 and 1808; one of exactly 8192 needs a third, empty read to end. An
    // empty stream gives a null buffer and size 0.
    for (;;) {
        const std::uint8_t* window = nullptr;
        std::size_t length = 0;
        ErrorNumber e = Vfs_read(stream, k_window, &window, &length);
        if (e != Err_none) {
            Heap_free(buffer);
            return e;
        }
        if (length != 0) {
            // A picture the player's 32-bit lengths cannot hold is refused as
            // memory it would not get.
            auto* grown = used + length < UINT32_MAX ? static_cast<std::uint8_t*>(Heap_realloc(buffer, used + length))
                                                     : nullptr;
            // A failed realloc leaves the old block allocated, which is why buffer is replaced
            // only after this test.
            if (grown == nullptr) {
                (void)Vfs_consume(stream, 0);
                Heap_free(buffer);
                return Err_outOfMemory;
            }
            buffer = grown;
            std::memcpy(buffer + used, window, length);
            used += length;
        }
        e = Vfs_consume(stream, length);
        if (e != Err_none) {
            Heap_free(buffer);
            return e;
        }
        if (length < k_window)
            break;
    }
    *out = buffer;
    *size = static_cast<std::uint32_t>(used);
    return Err_none;
}

ErrorNumber pageRule(Umo_Rule** out)
{
    // Once the rule exists, a later failure leaves it in *out, and the caller has to free it.
    ERR_TRY(Umo_Rule_create(out));
    ErrorNumber e = Umo_Rule_addClassPart(*out, k_tagPage);
    Umo_Property p{};
    Umo_Property_setLength(&p, UmoProp_width, k_pageWidth);
    if (e == Err_none)
        e = Umo_Rule_addProperty(*out, &p);
    Umo_Property_setLength(&p, UmoProp_height, k_pageHeight);
    if (e == Err_none)
        e = Umo_Rule_addProperty(*out, &p);
    return e;
}

}  // namespace

ErrorNumber MetafileImport_load(EngineContext* ctx, Importer*, void*, VfsHandle* stream, Umo_Document* document,
                                Umo_Node* parent)
{
    Umo_StyleSheet* sheet = nullptr;
    Umo_Rule* rule = nullptr;
    Umo_Node* page = nullptr;
    std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    // From here each step runs only while e is Err_none, and the clean-up at the end runs on every
    // path, so a new step needs the same guard and must not return early.
    ErrorNumber e = Umo_Document_setKind(document, Umo_DocKind_metafile);
    if (e == Err_none) {
        NameDict* names = NameDict_create(k_names);
        if (names == nullptr) {
            e = Err_outOfMemory;
        } else {
            e = Umo_Document_setNameDict(document, names);
            // The document owns the dictionary only after a successful call, so a refused one is
            // destroyed here.
            if (e != Err_none)
                NameDict_destroy(names);
        }
    }
    if (e == Err_none)
        e = Umo_StyleSheet_create(ctx, 2, &sheet);
    if (e == Err_none) {
        e = Umo_Document_addStyleSheet(document, sheet);  // the document takes the reference
        if (e != Err_none) {
            Umo_StyleSheet_release(sheet);
            sheet = nullptr;
        }
    }
    if (e == Err_none)
        e = pageRule(&rule);
    // The node carries the tag that pageRule selects, which is how the page gets its width and
    // height.
    if (e == Err_none)
        e = Umo_Node_create(document, parent, Umo_Insert_lastChild, k_tagPage, &page);
    if (e == Err_none)
        e = Umo_StyleSheet_addRule(sheet, &rule);
    if (e == Err_none)
        e = readAll(stream, &data, &size);
    if (e == Err_none) {
        // Numbering starts at 1, so the first rule the player hands over gets the name "m1". The
        // counter and the context live on this stack frame and are valid only during
        // Metafile_play.
        std::uint32_t next = 1;
        RuleContext rules{document, sheet, &next};
        static constexpr std::int32_t k_output[4] = {0, 0, k_pageWidth, k_pageHeight};
        // No window is passed, so the picture's own bounds are fitted to the page, with the aspect
        // ratio kept.
        e = Metafile_play(ctx, data, size, document, page, k_output, nullptr, 1, MetafileImport_addRule, &rules);
    }
    // The player has finished reading the data by now. Pointers of steps that were not reached are
    // still null here.
    Heap_free(data);
    Umo_Node_release(document, page);
    Umo_Rule_free(rule);
    (void)Vfs_close(stream);
    return e;
}

void MetafileImport_release(EngineContext*, Importer*) {}

ErrorNumber MetafileImport_register(EngineContext*, Importer* record, void*)
{
    record->mimeScore = MetafileImport_mimeScore;
    record->sniff = MetafileImport_sniff;
    record->load = MetafileImport_load;
    record->release = MetafileImport_release;
    // The callbacks keep no state of their own between calls.
    record->privateData = nullptr;
    record->enabled = 1;
    return Err_none;
}
