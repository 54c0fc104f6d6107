// PowerPoint presentations read: the current user, the persist directory
// rebuilt from the chain of user edits, the document container with its
// fonts, master styles, drawing group and masters, and the slide list, whose
// slides are converted as they are met or, when slides load on demand, noted
// in a slide table and converted when asked for.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "engine/document/load_job.h"
#include "engine/document/node.h"
#include "net/vfs.h"
#include "office/compound_file.h"
#include "office/office_art.h"
#include "office/office_art_internal.h"
#include "office/ppt/ppt_state.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"

// Turns the records of a PowerPoint document stream into the state held in PptState.
// PptImport_readCurrentUser has to run first, because PptImport_readDocument starts at the edit
// offset it stores, builds the table from persist ids to stream offsets, and then walks the
// document container with callbacks that fill the state. The callbacks share one stream and one
// current slide record, which is emptied and refilled for each slide. With slides on demand,
// PptImport_loadSlide later returns to the positions noted during the walk. PptImport_freeState
// releases whatever was gathered, also after a failed load.
std::uint64_t* PptImport_recordCounter = nullptr;

namespace {

// Record types as compared with the type of a record header. The child callbacks pass over types
// they do not handle, except masterListChild, which refuses anything but a persist atom.
constexpr std::uint16_t k_documentContainer = 1000;
constexpr std::uint16_t k_documentAtom = 1001;
constexpr std::uint16_t k_slideContainer = 1006;
constexpr std::uint16_t k_slideAtom = 1007;
constexpr std::uint16_t k_environment = 1010;
constexpr std::uint16_t k_slidePersistAtom = 1011;
constexpr std::uint16_t k_mainMaster = 1016;
constexpr std::uint16_t k_drawingGroup = 1035;
constexpr std::uint16_t k_drawing = 1036;
constexpr std::uint16_t k_fontCollection = 2005;
constexpr std::uint16_t k_colorScheme = 2032;
constexpr std::uint16_t k_textHeader = 3999;
constexpr std::uint16_t k_textChars = 4000;
constexpr std::uint16_t k_styleTextProp = 4001;
constexpr std::uint16_t k_masterStyle = 4003;
constexpr std::uint16_t k_textRuler = 4006;
constexpr std::uint16_t k_textBytes = 4008;
constexpr std::uint16_t k_fontEntity = 4023;
constexpr std::uint16_t k_headersFooters = 4057;
constexpr std::uint16_t k_slideListWithText = 4080;
constexpr std::uint16_t k_userEdit = 4085;

// Persist ids are 20-bit numbers: no directory names a larger one.
constexpr std::uint32_t k_maxPersistEntries = 1u << 20;
// Slides noted in a slide table at most.
constexpr std::uint32_t k_maxSlides = 1u << 20;
// A persist id that no directory names.
constexpr std::uint32_t k_unknown = 0xFFFFFFFF;

std::uint32_t read32(const std::uint8_t* p)
{
    return OfficeArt_read32(p);
}

// A record header at the stream's position, counted for the tests, whose
// data must lie inside the stream.
ErrorNumber readHeader(PptState* s, OfficeArtRecordHeader* header)
{
    ERR_TRY(OfficeArt_readHeader(&s->stream, header));
    ++s->recordsRead;
    if (PptImport_recordCounter != nullptr)
        ++*PptImport_recordCounter;
    // The length is compared with what is left behind the header instead of being added to the
    // position, so a length near 2^32 cannot wrap around and pass.
    if (header->length > s->streamSize - RecordStream_tell(&s->stream))
        return Err_pptStructure;
    return Err_none;
}

ErrorNumber seekTo(PptState* s, std::uint32_t offset)
{
    // An offset equal to the stream size is let through; the read that follows then has to deal
    // with the end of the stream.
    if (offset > s->streamSize)
        return Err_pptStructure;
    return RecordStream_seek(&s->stream, offset, 0);
}

// The data of the record whose header was just read, in a new heap block.
ErrorNumber readBody(PptState* s, const OfficeArtRecordHeader& header, std::uint8_t** data)
{
    // The block belongs to the caller, who releases it with Heap_free.
    return OfficeArt_readData(&s->stream, header.length, data);
}

// Fills s->persist by walking the user edits from the newest back to the oldest. The first edit
// must already be in s->userEdit and its offset in s->currentUser. The table is left in the state
// on failure too, where PptImport_freeState releases it.
ErrorNumber readPersistDirectory(PptState* s)
{
    // Computed in 64 bits because a seed of 0xFFFFFFFF plus one would wrap to 0 in 32. A seed of 5
    // gives 6 entries, for the ids 0 to 5, and a huge seed is cut to the 20-bit limit.
    const std::uint64_t wanted = std::uint64_t(s->userEdit.persistIdSeed) + 1;
    s->persistCount = static_cast<std::uint32_t>(wanted < k_maxPersistEntries ? wanted : k_maxPersistEntries);
    s->persist = static_cast<std::uint32_t*>(Heap_alloc(std::size_t(s->persistCount) * sizeof(std::uint32_t)));
    if (s->persist == nullptr)
        return Err_outOfMemory;
    // Filling with 0xFF bytes makes each entry 0xFFFFFFFF, which is k_unknown.
    std::memset(s->persist, 0xFF, std::size_t(s->persistCount) * sizeof(std::uint32_t));
    // The offsets of the edits seen: a chain that comes back to one is refused.
    std::uint32_t visitedCount = 0, visitedCapacity = 0;
    std::uint32_t* visited = nullptr;
    std::uint32_t editOffset = s->currentUser.offsetToCurrentEdit;
    // A working copy: the walk overwrites its two offsets, while s->userEdit keeps the newest
    // edit, whose documentPersistId PptImport_readDocument still needs afterwards.
    PptUserEdit edit = s->userEdit;
    ErrorNumber e = Err_none;
    for (;;) {
        // Without this search a chain of edits that loops would never end, since only a zero
        // offset or an error stops it.
        for (std::uint32_t i = 0; i < visitedCount; ++i)
            if (visited[i] == editOffset)
                e = Err_pptStructure;
        if (e != Err_none)
            break;
        if (visitedCount == visitedCapacity) {
            // The list grows to 8, 16, 32 and so on. The old block stays in visited when growing
            // fails, so the release after the loop still covers it.
            const std::uint32_t more = visitedCapacity == 0 ? 8 : visitedCapacity * 2;
            auto* grown = static_cast<std::uint32_t*>(Heap_realloc(visited, more * sizeof(std::uint32_t)));
            if (grown == nullptr) {
                e = Err_outOfMemory;
                break;
            }
            visited = grown;
            visitedCapacity = more;
        }
        visited[visitedCount++] = editOffset;
        OfficeArtRecordHeader header{};
        std::uint8_t* body = nullptr;
        e = seekTo(s, edit.offsetPersistDirectory);
        if (e == Err_none)
            e = readHeader(s, &header);
        if (e == Err_none)
            e = readBody(s, header, &body);
        if (e != Err_none)
            break;
        // pos moves only over bytes already checked to be there, so it never passes header.length
        // and the subtraction cannot wrap.
        for (std::uint32_t pos = 0; header.length - pos >= 4;) {
            const std::uint32_t word = read32(body + pos);
            pos += 4;
            // Each group starts with a word holding the first id in its low 20 bits and a count in
            // the upper 12. The word 0x00300005 means that the next three offsets belong to the
            // ids 5, 6 and 7.
            std::uint32_t id = word & 0xFFFFF;
            const std::uint32_t count = word >> 20;
            for (std::uint32_t i = 0; i < count && header.length - pos >= 4; ++i, ++id) {
                const std::uint32_t offset = read32(body + pos);
                pos += 4;
                // The newest edit is read first, so an entry already filled is the more recent one
                // and must not be replaced by an older edit. Ids beyond the table are dropped, but
                // their offsets are still consumed.
                if (id < s->persistCount && s->persist[id] == k_unknown)
                    s->persist[id] = offset;
            }
        }
        Heap_free(body);
        // A zero offset marks the oldest edit and is the normal end of the walk.
        if (edit.offsetLastEdit == 0)
            break;
        editOffset = edit.offsetLastEdit;
        e = seekTo(s, editOffset);
        if (e == Err_none)
            e = readHeader(s, &header);
        // The length is checked before the fixed 26 bytes are read, so that the read stays within
        // the record.
        if (e == Err_none && (header.type != k_userEdit || header.length < 26))
            e = Err_pptStructure;
        std::uint8_t atom[26];
        if (e == Err_none)
            e = RecordStream_read(&s->stream, atom, sizeof atom);
        if (e != Err_none)
            break;
        // Only the two offsets that drive the walk are taken from older edits.
        edit.offsetLastEdit = read32(atom + 8);
        edit.offsetPersistDirectory = read32(atom + 12);
    }
    Heap_free(visited);
    return e;
}

// The stream offset of a persist id, or k_unknown.
std::uint32_t persistOffset(const PptState* s, std::uint32_t id)
{
    // An id past the table and an id that no edit filled give the same answer, so callers need
    // only one test.
    return id < s->persistCount ? s->persist[id] : k_unknown;
}

// Works in two passes over the same bytes: the first counts the fonts to size the array, the
// second fills it. Only the first collection that yields fonts is used; later ones are ignored.
ErrorNumber readFonts(PptState* s, const OfficeArtRecordHeader& header)
{
    if (s->fonts != nullptr)
        return Err_none;
    std::uint8_t* body = nullptr;
    ERR_TRY(readBody(s, header, &body));
    std::uint32_t count = 0;
    for (std::uint32_t pos = 0; header.length - pos >= 8;) {
        const std::uint32_t length = read32(body + pos + 4);
        if (OfficeArt_read16(body + pos + 2) == k_fontEntity)
            ++count;
        // Stops at a child that claims more than the collection holds. A font cut off like this
        // has been counted, but the second pass stops at the same place, so its slot is not filled
        // from it.
        if (length > header.length - pos - 8)
            break;
        pos += 8 + length;
    }
    ErrorNumber e = Err_none;
    if (count != 0) {
        // Zeroed memory, so a slot whose instance number never turns up stays empty instead of
        // holding garbage.
        s->fonts = static_cast<PptFont*>(Heap_calloc(count, sizeof(PptFont)));
        if (s->fonts == nullptr)
            e = Err_outOfMemory;
        else
            s->fontCount = count;
    }
    for (std::uint32_t pos = 0; e == Err_none && header.length - pos >= 8;) {
        OfficeArtRecordHeader child{};
        OfficeArt_parseHeader(body + pos, &child);
        if (child.length > header.length - pos - 8)
            break;
        if (child.type == k_fontEntity) {
            // The instance number is the index of the font, so with three fonts only 0 to 2 are
            // accepted; anything else would write past the array. The 68 bytes are 64 of face name
            // and 4 of attributes.
            if (child.length != 68 || child.instance >= count) {
                e = Err_pptStructure;
                break;
            }
            const std::uint8_t* p = body + pos + 8;
            PptFont& font = s->fonts[child.instance];
            for (int i = 0; i < 32; ++i)
                font.face[i] = char16_t(OfficeArt_read16(p + 2 * i));
            // A name may use all 32 units without a terminator, so the 33rd is set here.
            font.face[32] = 0;
            font.charset = p[64];
            font.flags = p[65];
            font.fontType = p[66];
            // One byte carries two values: 0x31 gives pitch 1 and family 3.
            font.pitch = p[67] & 0xF;
            font.family = p[67] >> 4;
        }
        pos += 8 + child.length;
    }
    Heap_free(body);
    return e;
}

ErrorNumber readMasterStyleRecord(PptState* s, const OfficeArtRecordHeader& header)
{
    // At most 300 bytes are accepted, and the refusal comes before anything is allocated.
    if (header.length >= 301)
        return Err_pptStructure;
    std::uint8_t* body = nullptr;
    ERR_TRY(readBody(s, header, &body));
    ErrorNumber e = PptImport_readMasterStyle(&s->masterStyles, header.instance, body, header.length);
    Heap_free(body);
    return e;
}

// Like the other child callbacks, it is called with the stream at the child's data, just behind
// the header passed in.
ErrorNumber environmentChild(void* data, OfficeArtChildWalk*, const OfficeArtRecordHeader* header, std::uint64_t)
{
    auto* s = static_cast<PptState*>(data);
    if (header->type == k_fontCollection)
        return readFonts(s, *header);
    if (header->type == k_masterStyle)
        return readMasterStyleRecord(s, *header);
    return Err_none;
}

// Opens the drawing group once; a second container is ignored. Drawings of masters and slides need
// it, so they can be read only after this has run.
ErrorNumber drawingGroupChild(void* data, OfficeArtChildWalk* walk, const OfficeArtRecordHeader* header,
                              std::uint64_t)
{
    auto* s = static_cast<PptState*>(data);
    if (header->type != OfficeArt_dggContainer || s->drawings != nullptr)
        return Err_none;
    // Goes back over the 8-byte header the walk has already read, so that the position is at the
    // start of the container record again. The offset is relative, and -8 is passed in its
    // unsigned form.
    ERR_TRY(RecordStream_seek(walk->stream, std::uint32_t(-8), 1));
    return OfficeArt_openDrawingGroup(s->ctx, s->documentStream, s->picturesStream, &s->drawings, PptImport_addRule,
                                      PptImport_shapeText, nullptr, s);
}

// The drawing of a Drawing record (its OfficeArt container) into *list,
// unless one was read already.
struct DrawingRead {
    PptState* state;
    OfficeArtShapeList** list;
};

// A drawing met while no drawing group is open is skipped without an error, leaving the list null.
ErrorNumber drawingChild(void* data, OfficeArtChildWalk* walk, const OfficeArtRecordHeader* header, std::uint64_t)
{
    auto* d = static_cast<DrawingRead*>(data);
    if (header->type != OfficeArt_dgContainer || *d->list != nullptr || d->state->drawings == nullptr)
        return Err_none;
    ERR_TRY(RecordStream_seek(walk->stream, std::uint32_t(-8), 1));
    return OfficeArt_readDrawing(d->state->drawings, d->list);
}

ErrorNumber readDrawing(PptState* s, const OfficeArtRecordHeader& header, OfficeArtShapeList** list)
{
    DrawingRead d{s, list};
    return OfficeArt_forEachChild(&s->stream, header.length, drawingChild, &d);
}

// Reads eight colours of four bytes each. The fourth byte of a colour is dropped and 255 stored
// instead, so the bytes 16, 32, 48, 0 become 16, 32, 48, 255.
ErrorNumber readScheme(PptState* s, const OfficeArtRecordHeader& header, std::uint8_t scheme[8][4])
{
    if (header.length < 32)
        return Err_pptStructure;
    std::uint8_t bytes[32];
    ERR_TRY(RecordStream_read(&s->stream, bytes, sizeof bytes));
    for (int i = 0; i < 8; ++i) {
        scheme[i][0] = bytes[4 * i];
        scheme[i][1] = bytes[4 * i + 1];
        scheme[i][2] = bytes[4 * i + 2];
        scheme[i][3] = 255;
    }
    return Err_none;
}

// What masterChild gets through its data pointer: the state and the master record that
// masterListChild chose to fill.
struct MasterRead {
    PptState* state;
    PptMaster* master;
};

ErrorNumber masterChild(void* data, OfficeArtChildWalk*, const OfficeArtRecordHeader* header, std::uint64_t)
{
    auto* m = static_cast<MasterRead*>(data);
    PptState* s = m->state;
    if (header->type == k_drawing && m->master->shapes == nullptr) {
        // A master whose drawing cannot be read leaves the slides without
        // its look, not the presentation without its slides.
        const ErrorNumber e = readDrawing(s, *header, &m->master->shapes);
        // These two end the load, because going on after a stop request or without memory would be
        // pointless; other errors are only noted.
        if (e == Err_outOfMemory || e == Err_stopped)
            return e;
        // Only the first error is kept, so later masters do not hide it.
        if (e != Err_none && s->skippedMasterError == Err_none)
            s->skippedMasterError = e;
        return Err_none;
    }
    // Only the scheme with instance 1 is used for a master, while slideChild takes a scheme of any
    // instance.
    if (header->type == k_colorScheme && header->instance == 1) {
        m->master->hasScheme = 1;
        return readScheme(s, *header, m->master->scheme);
    }
    // Text styles come from the main master alone; those inside a title master are passed over.
    if (header->type == k_masterStyle && m->master == &s->mainMaster)
        return readMasterStyleRecord(s, *header);
    return Err_none;
}

// Takes one entry of the master list: its persist atom gives the persist id at byte 0 and the
// slide id at byte 12, and the dword at byte 8 must be zero. The id is then followed to the
// master's own container elsewhere in the stream.
ErrorNumber masterListChild(void* data, OfficeArtChildWalk*, const OfficeArtRecordHeader* header, std::uint64_t)
{
    auto* s = static_cast<PptState*>(data);
    if (header->type != k_slidePersistAtom || header->length < 16)
        return Err_pptBadMaster;
    std::uint8_t atom[16];
    ERR_TRY(RecordStream_read(&s->stream, atom, sizeof atom));
    if (read32(atom + 8) != 0)
        return Err_pptBadMaster;
    const std::uint32_t offset = persistOffset(s, read32(atom));
    // A master that no directory names is left out, and the presentation still loads.
    if (offset == k_unknown)
        return Err_none;
    OfficeArtRecordHeader master{};
    ERR_TRY(seekTo(s, offset));
    ERR_TRY(readHeader(s, &master));
    MasterRead m{s, nullptr};
    // Main masters all go into one record, so a later one replaces the slide id while the first
    // drawing read is kept. Of the slide containers in this list only the first is taken, as the
    // title master.
    if (master.type == k_mainMaster) {
        m.master = &s->mainMaster;
    } else if (master.type == k_slideContainer && s->titleMaster.read == 0) {
        m.master = &s->titleMaster;
    } else {
        return Err_none;
    }
    m.master->read = 1;
    m.master->slideId = read32(atom + 12);
    return OfficeArt_forEachChild(&s->stream, master.length, masterChild, &m);
}

// ---- The slide list ----

ErrorNumber slideChild(void* data, OfficeArtChildWalk*, const OfficeArtRecordHeader* header, std::uint64_t)
{
    auto* s = static_cast<PptState*>(data);
    PptSlide& slide = s->slide;
    switch (header->type) {
    case k_slideAtom: {
        // Bytes 0 to 3 are the layout, 4 to 11 the placeholders, 12 to 15 the master id, 16 to 19
        // the notes id and 20 to 21 the flags.
        if (header->length < 22)
            return Err_pptStructure;
        std::uint8_t atom[22];
        ERR_TRY(RecordStream_read(&s->stream, atom, sizeof atom));
        slide.layout = read32(atom);
        std::memcpy(slide.placeholders, atom + 4, 8);
        slide.masterId = read32(atom + 12);
        slide.notesId = read32(atom + 16);
        slide.flags = OfficeArt_read16(atom + 20);
        slide.hasAtom = 1;
        return Err_none;
    }
    case k_drawing:
        if (slide.shapes != nullptr)
            return Err_none;
        // The walk hands over child headers without going through readHeader, so the drawing is
        // counted by hand here.
        ++s->recordsRead;
        if (PptImport_recordCounter != nullptr)
            ++*PptImport_recordCounter;
        return readDrawing(s, *header, &slide.shapes);
    case k_colorScheme:
        return readScheme(s, *header, slide.scheme);
    case k_headersFooters: {
        std::uint8_t* body = nullptr;
        ERR_TRY(readBody(s, *header, &body));
        ErrorNumber e = PptImport_readHeadersFooters(&slide.headersFooters, body, header->length);
        Heap_free(body);
        return e;
    }
    default:
        return Err_none;
    }
}

// Reads the slide container of a persist id into the current slide. Errors
// inside it (a drawing the drawing reader refuses, a broken header/footer
// container) end its walk only, and the slide is noted as skipped when its
// drawing was not read; a stop request ends the load.
ErrorNumber readSlide(PptState* s, std::uint32_t persistId)
{
    const std::uint32_t offset = persistOffset(s, persistId);
    // The slide then stays empty but still counts as a page, because walkSlideList finishes it all
    // the same.
    if (offset == k_unknown)
        return Err_none;
    OfficeArtRecordHeader header{};
    ERR_TRY(seekTo(s, offset));
    ERR_TRY(readHeader(s, &header));
    if (header.type != k_slideContainer)
        return Err_none;
    ErrorNumber e = OfficeArt_forEachChild(&s->stream, header.length, slideChild, s);
    if (e == Err_stopped)
        return e;
    if (e != Err_none && s->slide.shapes == nullptr) {
        // Records only the first skip beyond those already told. With 2 told and 2 skipped, this
        // third skip is noted; the next compares 3 with 2 and is only counted.
        if (s->skippedSlides++ == s->toldSkipped) {
            // The position counts from 1 whatever number the slides start at: with a first number
            // of 5, current slide 7 is noted as 3.
            s->firstSkipped = s->currentSlide - s->firstSlideNumber + 1;
            s->skippedError = e;
        }
    }
    return Err_none;
}

// Stores the text of a record in the block, either widening each byte to one unit or reading two
// bytes per unit. A record of 10 bytes gives 10 units in the first case and 5 in the second; an
// odd last byte is dropped.
ErrorNumber readText(PptState* s, const OfficeArtRecordHeader& header, bool bytes, PptTextBlock* block)
{
    std::uint8_t* body = nullptr;
    ERR_TRY(readBody(s, header, &body));
    const std::uint32_t n = bytes ? header.length : header.length / 2;
    auto* text = static_cast<char16_t*>(Heap_alloc((std::size_t(n) + 1) * sizeof(char16_t)));
    if (text == nullptr) {
        Heap_free(body);
        return Err_outOfMemory;
    }
    for (std::uint32_t i = 0; i < n; ++i)
        text[i] = bytes ? char16_t(body[i]) : char16_t(OfficeArt_read16(body + 2 * i));
    text[n] = 0;
    Heap_free(body);
    // The old text is released only once the new one is complete, so a failed read leaves the
    // block as it was.
    Heap_free(block->text);
    block->text = text;
    block->length = n;
    return Err_none;
}

// One text record of the slide list, for the slide's last text block.
ErrorNumber readTextRecord(PptState* s, const OfficeArtRecordHeader& header)
{
    PptSlide& slide = s->slide;
    if (header.type == k_textHeader) {
        if (slide.textCount == PptSlide_maxTextBlocks || header.length < 4)
            return Err_none;
        std::uint8_t type[4];
        ERR_TRY(RecordStream_read(&s->stream, type, 4));
        PptTextBlock& block = slide.texts[slide.textCount++];
        // The slot is overwritten without releasing anything, so it relies on
        // PptImport_clearSlideText having emptied it for the previous slide.
        block = PptTextBlock{};
        block.textType = read32(type);
        return Err_none;
    }
    // Text records ahead of the first text header have no block to go to.
    if (slide.textCount == 0)
        return Err_none;
    PptTextBlock* block = &slide.texts[slide.textCount - 1];
    switch (header.type) {
    case k_textChars:
        return readText(s, header, false, block);
    case k_textBytes:
        return readText(s, header, true, block);
    case k_styleTextProp: {
        // Style runs are read against the length of the text, so they mean nothing until the text
        // has arrived.
        if (block->text == nullptr)
            return Err_none;
        std::uint8_t* body = nullptr;
        ERR_TRY(readBody(s, header, &body));
        ErrorNumber e = PptImport_readStyleRuns(&block->runs, block->length, body, header.length);
        Heap_free(body);
        return e;
    }
    case k_textRuler: {
        std::uint8_t* body = nullptr;
        ERR_TRY(readBody(s, header, &body));
        PptImport_applyRuler(&block->runs, body, header.length);
        Heap_free(body);
        return Err_none;
    }
    default:
        return Err_none;
    }
}

// The pointer is cleared after the release, so that a second call does nothing. The drawing group
// must still be open, since the release goes through it.
void freeSlideShapes(PptState* s)
{
    if (s->slide.shapes != nullptr)
        OfficeArt_freeShapeListAndBlips(s->drawings, s->slide.shapes);
    s->slide.shapes = nullptr;
}

// Empties the slide record for the next slide.
void resetSlide(PptState* s)
{
    freeSlideShapes(s);
    PptImport_clearSlideText(&s->slide);
    PptSlide& slide = s->slide;
    slide.layout = 0;
    std::memset(slide.placeholders, 0, sizeof slide.placeholders);
    slide.masterId = slide.notesId = 0;
    slide.flags = 0;
    slide.hasAtom = 0;
    std::memset(slide.scheme, 0, sizeof slide.scheme);
}

// Adds an empty page at the end of the parent and marks it unloaded under its index from 0, the
// index by which PptImport_loadSlide looks it up later.
ErrorNumber appendPlaceholder(PptState* s)
{
    Umo_Node* flow = nullptr;
    ERR_TRY(Umo_Node_create(s->document, s->parent, Umo_Insert_lastChild, 0, &flow));
    ErrorNumber e = Umo_Node_setPayload(s->document, flow, 2);
    if (e == Err_none)
        e = Umo_Document_setFlowUnloaded(s->document, s->currentSlide - s->firstSlideNumber, 1);
    // The reference from creation is given back on success and failure alike.
    Umo_Node_release(s->document, flow);
    return e;
}

// Converts (or notes as unloaded) the slide just read.
ErrorNumber finishSlide(PptState* s)
{
    ErrorNumber e = Err_none;
    // Without loading on demand each slide is converted and its shapes released at once. On demand
    // only the first slide is converted now, and the others become placeholders.
    if (!s->onDemand) {
        e = PptImport_convertSlide(s, nullptr);
        freeSlideShapes(s);
    } else if (s->currentSlide == s->firstSlideNumber) {
        e = PptImport_convertSlide(s, nullptr);
        if (e == Err_none)
            Umo_Document_setCurrentPage(s->document, 0);
        // On demand, the shapes of the last converted slide stay alive in the table until another
        // slide is converted or the state is freed.
        if (s->table->keptShapes != nullptr)
            OfficeArt_freeShapeListAndBlips(s->drawings, s->table->keptShapes);
        s->table->keptShapes = s->slide.shapes;
        // Ownership has moved to the table; without this the next resetSlide would release the
        // same list.
        s->slide.shapes = nullptr;
    } else {
        // A slide without a drawing is a page all the same.
        e = appendPlaceholder(s);
        // Only placeholders are counted here. For converted slides the count depends on
        // PptImport_convertSlide.
        ++s->currentSlide;
    }
    PptImport_clearSlideText(&s->slide);
    return e;
}

// Notes where a slide can be found again: the offset just behind its persist atom, the bytes of
// the list left from there, and the size of the atom with its header.
ErrorNumber noteSlide(PptState* s, std::uint32_t position, std::uint32_t left, std::uint32_t atomLength)
{
    PptSlideTable* t = s->table;
    const std::uint32_t index = s->currentSlide - s->firstSlideNumber;
    if (index >= k_maxSlides)
        return Err_pptStructure;
    if (t->capacity <= index) {
        // Capacity goes 10, 20, 40 and so on. As the index stays below 2^20, it ends at 1310720 at
        // most and the size in bytes still fits 32 bits.
        std::uint32_t more = t->capacity == 0 ? 10 : t->capacity;
        while (more <= index)
            more *= 2;
        // Each new pointer is stored at once, but the capacity only after all three have grown. If
        // the second array fails, the first is merely larger than stated and no block is lost.
        for (std::uint32_t** array : {&t->position, &t->left, &t->atomLength}) {
            auto* grown = static_cast<std::uint32_t*>(Heap_realloc(*array, more * sizeof(std::uint32_t)));
            if (grown == nullptr)
                return Err_outOfMemory;
            *array = grown;
        }
        t->capacity = more;
    }
    t->position[index] = position;
    t->left[index] = left;
    t->atomLength[index] = atomLength;
    return Err_none;
}

// Goes through a flat list in which a persist atom opens a slide and the text records behind it
// belong to that slide until the next atom.
ErrorNumber walkSlideList(PptState* s, std::uint32_t start, std::uint32_t length)
{
    resetSlide(s);
    if (s->onDemand) {
        s->table = static_cast<PptSlideTable*>(Heap_calloc(1, sizeof(PptSlideTable)));
        if (s->table == nullptr)
            return Err_outOfMemory;
        s->table->start = start;
        s->table->length = length;
    }
    bool inSlide = false;
    std::uint32_t pos = start;
    const std::uint32_t end = start + length;
    while (end - pos >= 8) {
        OfficeArtRecordHeader header{};
        // Seeking anew in each round is necessary, because readSlide moves the stream to the
        // slide's container.
        ERR_TRY(seekTo(s, pos));
        ERR_TRY(readHeader(s, &header));
        // A record that claims more than the list holds ends the walk without an error, and the
        // slide in progress is still finished.
        if (header.length > end - pos - 8)
            break;
        const std::uint32_t next = pos + 8 + header.length;
        if (header.type == k_slidePersistAtom) {
            // The previous slide is complete only now, when the next atom shows that no more of
            // its text follows.
            if (inSlide)
                ERR_TRY(finishSlide(s));
            resetSlide(s);
            inSlide = true;
            if (header.length < 16)
                return Err_pptStructure;
            std::uint8_t atom[16];
            ERR_TRY(RecordStream_read(&s->stream, atom, sizeof atom));
            // For an atom of 20 bytes at offset 1000, the position noted is 1028 and the atom
            // length 28, from which PptImport_loadSlide gets back to 1000.
            if (s->onDemand)
                ERR_TRY(noteSlide(s, next, end - next, 8 + header.length));
            const std::uint32_t persistId = read32(atom);
            if (!s->onDemand || s->currentSlide == s->firstSlideNumber)
                ERR_TRY(readSlide(s, persistId));
        } else if (inSlide && (!s->onDemand || s->currentSlide == s->firstSlideNumber)) {
            ERR_TRY(readTextRecord(s, header));
        }
        pos = next;
    }
    // The last slide has no atom behind it to trigger this.
    if (inSlide)
        ERR_TRY(finishSlide(s));
    resetSlide(s);
    s->slideCount = s->currentSlide - s->firstSlideNumber;
    return Err_none;
}

ErrorNumber documentChild(void* data, OfficeArtChildWalk* walk, const OfficeArtRecordHeader* header, std::uint64_t)
{
    auto* s = static_cast<PptState*>(data);
    // Checked at each child of the document, so a stop request takes effect between records.
    ERR_TRY(PalThread_stopRequested(s->ctx));
    switch (header->type) {
    case k_documentAtom: {
        if (header->length < 40)
            return Err_pptStructure;
        std::uint8_t atom[40];
        ERR_TRY(RecordStream_read(walk->stream, atom, sizeof atom));
        s->slideWidth = static_cast<std::int32_t>(read32(atom));
        s->slideHeight = static_cast<std::int32_t>(read32(atom + 4));
        s->firstSlideNumber = OfficeArt_read16(atom + 32);
        s->slideSizeType = OfficeArt_read16(atom + 34);
        s->saveWithFonts = atom[36];
        s->omitTitlePlace = atom[37];
        s->rightToLeft = atom[38];
        s->showComments = atom[39];
        // Slide indexes are taken as the difference between the two, so both must be set before
        // the slide list is reached.
        s->currentSlide = s->firstSlideNumber;
        return Err_none;
    }
    case k_environment:
        return OfficeArt_forEachChild(walk->stream, header->length, environmentChild, s);
    case k_drawingGroup:
        return OfficeArt_forEachChild(walk->stream, header->length, drawingGroupChild, s);
    case k_headersFooters: {
        if (s->documentHeadersFooters.unread == 0)
            return Err_none;
        std::uint8_t* body = nullptr;
        ERR_TRY(readBody(s, *header, &body));
        ErrorNumber e = PptImport_readHeadersFooters(&s->documentHeadersFooters, body, header->length);
        Heap_free(body);
        return e;
    }
    case k_slideListWithText:
        // Instance 1 is the list of masters and instance 0 that of the slides; any other list is
        // passed over.
        if (header->instance == 1)
            return OfficeArt_forEachChild(walk->stream, header->length, masterListChild, s);
        if (header->instance != 0)
            return Err_none;
        // Has to wait until the slide list, because style records come both from the environment
        // and from the main master, and slides are converted during the walk below.
        PptImport_inheritMasterStyles(&s->masterStyles, s->rightToLeft);
        // No header and footer container came before the slides, so defaults apply: a user date
        // and a footer, but no slide number.
        if (s->documentHeadersFooters.unread != 0) {
            PptHeadersFooters& d = s->documentHeadersFooters;
            d.hasDate = 1;
            d.hasTodayDate = 0;
            d.hasUserDate = 1;
            d.hasSlideNumber = 0;
            d.hasFooter = 1;
            d.formatId = 0;
        }
        if (!s->stylesMade)
            ERR_TRY(PptImport_createStyles(s));
        {
            // The list is read no further than its stream holds.
            const std::uint32_t start = RecordStream_tell(walk->stream);
            // With 5000 bytes in the stream and the list starting at 4900, a stated length of 300
            // is cut to 100.
            const std::uint32_t left = start <= s->streamSize ? s->streamSize - start : 0;
            return walkSlideList(s, start, header->length < left ? header->length : left);
        }
    default:
        return Err_none;
    }
}

}  // namespace

// Expects the stream at the first field, not at a record header. The fixed 20 bytes are followed
// by the user name, which is skipped, and then by the release number.
ErrorNumber PptImport_readCurrentUser(RecordStream* stream, PptCurrentUser* user)
{
    std::uint8_t fields[20];
    ERR_TRY(RecordStream_read(stream, fields, sizeof fields));
    user->size = read32(fields);
    user->headerToken = read32(fields + 4);
    user->offsetToCurrentEdit = read32(fields + 8);
    user->userNameLength = OfficeArt_read16(fields + 12);
    user->fileVersion = OfficeArt_read16(fields + 14);
    user->majorVersion = fields[16];
    user->minorVersion = fields[17];
    // The name has a variable length, so the release number moves with it: a name of 5 bytes puts
    // it at byte 25.
    ERR_TRY(RecordStream_seek(stream, user->userNameLength, 1));
    std::uint8_t release[4];
    ERR_TRY(RecordStream_read(stream, release, sizeof release));
    user->releaseVersion = read32(release);
    if (user->releaseVersion < 8 || user->releaseVersion > 10)
        return Err_pptStructure;
    return Err_none;
}

ErrorNumber PptImport_readDocument(PptState* s)
{
    // Must come first, since seekTo and readHeader check against this size.
    s->streamSize = CompoundFile_size(s->documentStream);
    OfficeArtRecordHeader header{};
    ERR_TRY(seekTo(s, s->currentUser.offsetToCurrentEdit));
    ERR_TRY(readHeader(s, &header));
    if (header.length < 26)
        return Err_pptStructure;
    std::uint8_t atom[26];
    ERR_TRY(RecordStream_read(&s->stream, atom, sizeof atom));
    PptUserEdit& edit = s->userEdit;
    edit.lastSlideId = read32(atom);
    edit.version = OfficeArt_read16(atom + 4);
    edit.minorVersion = atom[6];
    edit.majorVersion = atom[7];
    edit.offsetLastEdit = read32(atom + 8);
    edit.offsetPersistDirectory = read32(atom + 12);
    edit.documentPersistId = read32(atom + 16);
    edit.persistIdSeed = read32(atom + 20);
    edit.lastView = OfficeArt_read16(atom + 24);
    ERR_TRY(readPersistDirectory(s));
    // The document is itself found through the directory; without an offset for it there is
    // nothing to load.
    const std::uint32_t offset = persistOffset(s, edit.documentPersistId);
    if (offset == k_unknown)
        return Err_pptStructure;
    ERR_TRY(seekTo(s, offset));
    ERR_TRY(readHeader(s, &header));
    if (header.type != k_documentContainer)
        return Err_pptStructure;
    return OfficeArt_forEachChild(&s->stream, header.length, documentChild, s);
}

// Reads a noted slide again and converts it into its placeholder page. It works only after a walk
// on demand, which made the table, and it reuses the current slide record.
ErrorNumber PptImport_loadSlide(PptState* s, std::int32_t index)
{
    PptSlideTable* t = s->table;
    if (t == nullptr || index < 0 || std::uint32_t(index) >= s->slideCount)
        return Err_badArgument;
    const auto n = std::uint32_t(index);
    s->currentSlide = s->firstSlideNumber + n;
    resetSlide(s);
    const std::uint32_t position = t->position[n];
    const std::uint32_t end = position + t->left[n];
    OfficeArtRecordHeader header{};
    // Returns to the persist atom itself, since the persist id was not kept in the table.
    ERR_TRY(seekTo(s, position - t->atomLength[n]));
    ERR_TRY(readHeader(s, &header));
    if (header.type != k_slidePersistAtom || header.length < 16)
        return Err_pptStructure;
    std::uint8_t atom[16];
    ERR_TRY(RecordStream_read(&s->stream, atom, sizeof atom));
    ERR_TRY(readSlide(s, read32(atom)));
    for (std::uint32_t pos = position; end - pos >= 8;) {
        ERR_TRY(seekTo(s, pos));
        ERR_TRY(readHeader(s, &header));
        // The bytes noted reach to the end of the whole list, so the next persist atom is what
        // ends this slide.
        if (header.type == k_slidePersistAtom || header.length > end - pos - 8)
            break;
        ERR_TRY(readTextRecord(s, header));
        pos += 8 + header.length;
    }
    Umo_Node* flow = Umo_Document_getFlow(s->document, n);
    if (flow == nullptr)
        return Err_badArgument;
    ErrorNumber e = PptImport_convertSlide(s, flow);
    Umo_Node_release(s->document, flow);
    // The shapes change hands even when the conversion failed, so the slide record never keeps a
    // list owned by the table.
    if (t->keptShapes != nullptr)
        OfficeArt_freeShapeListAndBlips(s->drawings, t->keptShapes);
    t->keptShapes = s->slide.shapes;
    s->slide.shapes = nullptr;
    PptImport_clearSlideText(&s->slide);
    return e;
}

// Accepts null and a partly filled state, and frees the state itself last.
void PptImport_freeState(PptState* s)
{
    if (s == nullptr)
        return;
    // Comes before the drawing group is dropped, like the other shape lists below, because
    // releasing shapes needs the group.
    resetSlide(s);
    PptHeadersFooters_clear(&s->slide.headersFooters);
    if (s->table != nullptr) {
        if (s->table->keptShapes != nullptr)
            OfficeArt_freeShapeListAndBlips(s->drawings, s->table->keptShapes);
        Heap_free(s->table->position);
        Heap_free(s->table->left);
        Heap_free(s->table->atomLength);
        Heap_free(s->table);
    }
    for (PptMaster* m : {&s->mainMaster, &s->titleMaster})
        if (m->shapes != nullptr)
            OfficeArt_freeShapeListAndBlips(s->drawings, m->shapes);
    OfficeArt_dropDrawingGroup(s->drawings);
    Heap_free(s->fonts);
    Heap_free(s->persist);
    PptHeadersFooters_clear(&s->documentHeadersFooters);
    Heap_free(s->paraCache);
    Heap_free(s->charCache);
    Heap_free(s->recorded);
    (void)CompoundFile_closeStream(&s->picturesStream);
    (void)CompoundFile_closeStream(&s->documentStream);
    (void)CompoundFile_closeStream(&s->currentUserStream);
    // The streams are closed before the compound file they belong to, and the loader after it.
    CompoundFile_close(&s->file);
    if (s->loader != nullptr)
        (void)Vfs_close(s->loader);
    Heap_free(s);
}
