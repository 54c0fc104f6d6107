// Word documents: the reader state, the streams, the FIB of both versions,
// the document properties, the piece table and the text fetch with its cache.
#include "office/word/doc_reader.h"

#include <cstring>
#include <initializer_list>

#include "office/word/doc_convert.h"
#include "office/compound_file.h"
#include "platform/heap.h"

namespace {

// Little-endian and read byte by byte, so p needs no alignment, but two bytes must be readable
// there.
std::uint16_t get16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

std::uint32_t get32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Readers that advance a cursor.
struct Cursor {
    // Nothing here checks a bound: whoever moves the cursor must know that the bytes are there.
    // The FIB readers do, since they use fixed offsets in buffers of fixed size.
    const std::uint8_t* p;
    std::uint16_t u16()
    {
        const std::uint16_t v = get16(p);
        p += 2;
        return v;
    }
    std::int16_t s16() { return std::int16_t(u16()); }
    std::uint32_t u32()
    {
        const std::uint32_t v = get32(p);
        p += 4;
        return v;
    }
    std::int32_t s32() { return std::int32_t(u32()); }
    void skip(std::uint32_t n) { p += n; }
};

// The Word 6 reader ends exactly here: from 0x18A (394) it passes 8 bytes of page numbers and 35
// eight-byte slots, read or skipped, and 394 + 8 + 280 = 682.
constexpr std::uint32_t k_fib6Size = 682;
// Leaves room for (898 − 0x9A) / 8 = 93 position and length pairs, so DocPair_count must not
// exceed 93.
constexpr std::uint32_t k_fib97Size = 898;
constexpr std::uint32_t k_cacheBytes = 32768;
// Without a CLX the text is cut into made-up pieces of this many characters.
constexpr std::uint32_t k_noClxPiece = 32768;

// A short read or a position past the end both mean the table is not all there.
ErrorNumber shortIsTable(ErrorNumber err)
{
    return err == Err_cfbSeekPastEnd || err == Err_cfbShortRead || err == Err_cfbReadPastEnd ? Err_docShortTable : err;
}

// Doc_parseFonts also calls this when an entry fails. The array comes from calloc, so names not
// yet parsed are null, and Heap_free has to accept that.
void freeFonts(DocReader* reader)
{
    for (std::uint32_t i = 0; i < reader->fontCount; ++i)
        Heap_free(reader->fonts[i].name);
    Heap_free(reader->fonts);
    reader->fonts = nullptr;
    reader->fontCount = 0;
}

// Returns the reader to the state without tables, leaving streams and FIB alone. Each pointer and
// count is reset with its block, so a second call finds nothing to free.
void freeTables(DocReader* reader)
{
    Doc_freeConversionTables(reader);
    freeFonts(reader);
    Heap_free(reader->pieces.clx);
    Heap_free(reader->pieces.groups);
    // cps and pcds point into clx, so they are dropped here and not freed on their own.
    reader->pieces = DocPieces{};
    for (DocBinTable* bins : {&reader->chpBins, &reader->papBins}) {
        Heap_free(bins->positions);
        Heap_free(bins->pages);
        *bins = DocBinTable{};
    }
    for (std::uint32_t i = 0; i < reader->sectionCount; ++i)
        Heap_free(reader->sections[i].block);
    Heap_free(reader->sections);
    reader->sections = nullptr;
    reader->sectionCount = 0;
    // cstd can be set while the styles array is not there, so the array is tested before the names
    // are walked. cstd is cleared only after this loop has used it.
    if (reader->styles != nullptr)
        for (std::uint32_t i = 0; i < reader->cstd; ++i)
            Heap_free(reader->styles[i].name);
    Heap_free(reader->styles);
    reader->styles = nullptr;
    Heap_free(reader->styleBytes);
    reader->styleBytes = nullptr;
    Heap_free(reader->styleOffsets);
    reader->styleOffsets = nullptr;
    reader->cstd = 0;
    Heap_free(reader->cache.buffer);
    reader->cache = DocTextCache{};
}

// The piece descriptor i: its decoded file position and width.
void pieceAt(const DocReader* reader, std::uint32_t i, std::uint32_t* cp0, std::uint32_t* cp1, std::uint32_t* fc,
             bool* wide)
{
    const DocPieces& pieces = reader->pieces;
    *cp0 = get32(pieces.cps + 4 * i);
    *cp1 = get32(pieces.cps + 4 * (i + 1));
    // A descriptor is 8 bytes: the file position stands at offset 2 and the PRM at offset 6. The
    // caller keeps i below pieceCount, since entry i + 1 of the CPs is read too.
    const std::uint32_t raw = get32(pieces.pcds + 8 * i + 2);
    // Word 6 text has one byte a character and a plain position. In Word 97 bit 30 marks one-byte
    // text, whose position is stored doubled: 0x40000800 gives 0x800 >> 1 = 0x400. Without that
    // bit the position is used as it is and characters take two bytes.
    if (reader->version == DocVersion_word6) {
        *fc = raw;
        *wide = false;
    } else if ((raw & 0x40000000u) != 0) {
        *fc = (raw & ~0xA0000000u & ~0x40000000u) >> 1;
        *wide = false;
    } else {
        *fc = raw;
        *wide = true;
    }
}

// The piece whose CPs hold cp (the last piece also holds its end). The CPs
// rise (checked when the table is read), so a binary search finds it.
bool findPiece(const DocReader* reader, std::uint32_t cp, std::uint32_t* index)
{
    const DocPieces& pieces = reader->pieces;
    const std::uint32_t n = pieces.pieceCount;
    // There is one more CP than there are pieces, so entry n is the end of the text. It is
    // accepted on purpose, as callers ask for the end position too.
    if (n == 0 || cp < get32(pieces.cps) || cp > get32(pieces.cps + 4 * n))
        return false;
    std::uint32_t lo = 0;
    std::uint32_t hi = n;  // cps[lo] <= cp < cps[hi], or cp == cps[n]
    while (hi - lo > 1) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        // Equal CPs send the search to the right, past empty pieces: with CPs 0, 10, 10, 25 and cp
        // 10 it ends at piece 2, which holds 10 to 24, not at the empty piece 1.
        if (get32(pieces.cps + 4 * mid) <= cp)
            lo = mid;
        else
            hi = mid;
    }
    // Empty pieces (equal CPs) are passed over to the one that holds cp.
    while (lo + 1 < n && get32(pieces.cps + 4 * (lo + 1)) <= cp)
        ++lo;
    *index = lo;
    return true;
}

}  // namespace

// calloc leaves streams, tables and counts empty, so DocReader_free can be called after a failure
// at any later step. 0xFFFF in the two font fields means that no such font was found. The file is
// only kept here; DocReader_free does not close it.
ErrorNumber DocReader_create(EngineContext* ctx, CompoundFile* file, DocReader** reader)
{
    *reader = static_cast<DocReader*>(Heap_calloc(1, sizeof(DocReader)));
    if (*reader == nullptr)
        return Err_outOfMemory;
    (*reader)->ctx = ctx;
    (*reader)->file = file;
    (*reader)->symbolFont = 0xFFFF;
    (*reader)->wingdingsFont = 0xFFFF;
    return Err_none;
}

void DocReader_free(DocReader** reader)
{
    if (reader == nullptr || *reader == nullptr)
        return;
    DocReader* r = *reader;
    freeTables(r);
    // In a Word 6 file the three stream pointers are the same, so each stream is compared with the
    // others to close it once. The main stream goes last because both tests need its pointer.
    if (r->dataStream != r->mainStream && r->dataStream != r->tableStream)
        (void)CompoundFile_closeStream(&r->dataStream);
    if (r->tableStream != r->mainStream)
        (void)CompoundFile_closeStream(&r->tableStream);
    (void)CompoundFile_closeStream(&r->mainStream);
    Heap_free(r);
    *reader = nullptr;
}

ErrorNumber DocImport_readFib97(DocReader* reader)
{
    std::uint8_t bytes[k_fib97Size];
    std::uint32_t got = 0;
    if (ErrorNumber err = CompoundFile_readAt(reader->mainStream, 0, k_fib97Size, &got, bytes); err != 0)
        return err;
    DocFib& fib = reader->fib;
    fib = DocFib{};
    Cursor c{bytes};
    fib.wIdent = c.u16();
    fib.nFib = c.u16();
    fib.nProduct = c.u16();
    fib.lid = c.u16();
    fib.pnNext = c.s16();
    fib.flags = c.u16();
    fib.nFibBack = c.u16();
    fib.lKey = c.u32();
    // envr is a single byte; the skip that follows passes it and the byte after it.
    fib.envr = bytes[0x12];
    c.skip(2);
    fib.chse = c.u16();
    fib.chseTables = c.u16();
    fib.fcMin = c.s32();
    fib.fcMac = c.s32();
    fib.csw = c.u16();
    c.skip(28);  // the 14 words of FibRgW97
    c.skip(2);   // cslw
    fib.cbMac = c.u32();
    c.skip(8);
    for (std::int32_t& ccp : fib.ccp)
        ccp = c.s32();
    // The cursor stands at 0x6C after the story lengths; the skip brings it to 0x70, where the
    // page numbers start.
    c.skip(4);
    fib.pnChpFirst = c.s32();  // 0x70
    fib.cpnBteChp = c.u32();   // 0x74
    c.skip(4);
    fib.pnPapFirst = c.s32();  // 0x7C
    fib.cpnBtePap = c.u32();   // 0x80
    c.p = bytes + 0x9A;
    for (int i = 0; i < DocPair_count; ++i) {
        const std::int32_t fc = c.s32();
        const std::uint32_t lcb = c.u32();
        // The pair has been read by now, so the cursor is already on the next one. Entry 87 keeps
        // the zeros set above and looks like an absent table.
        if (i == 87)  // a date, not a table
            continue;
        fib.fc[i] = fc;
        fib.lcb[i] = lcb;
    }
    return Err_none;
}

// Fills the same DocFib as the Word 97 reader, so later code need not know which header it came
// from. Fields that Word 6 does not have keep the zeros set at the start.
ErrorNumber DocImport_readFib6(DocReader* reader)
{
    std::uint8_t bytes[k_fib6Size];
    std::uint32_t got = 0;
    if (ErrorNumber err = CompoundFile_readAt(reader->mainStream, 0, k_fib6Size, &got, bytes); err != 0)
        return err;
    DocFib& fib = reader->fib;
    fib = DocFib{};
    Cursor c{bytes};
    fib.wIdent = c.u16();
    fib.nFib = c.u16();
    fib.nProduct = c.u16();
    fib.lid = c.u16();
    fib.pnNext = c.s16();
    // Drops bits 9 and 13 to 15 of the flags, so code that tests them sees them clear for a Word 6
    // file.
    fib.flags = c.u16() & 0x1DFF;
    fib.nFibBack = c.u16();
    fib.lKey = c.u32();
    fib.envr = bytes[0x12];
    c.skip(2);
    fib.chse = c.u16();
    fib.chseTables = c.u16();
    fib.fcMin = c.s32();
    fib.fcMac = c.s32();
    // Not read from the file: 14 is the number of words the Word 97 header has at that place.
    fib.csw = 14;
    fib.cbMac = get32(bytes + 0x20);
    c.p = bytes + 0x34;
    for (std::int32_t& ccp : fib.ccp)
        ccp = c.s32();
    c.p = bytes + 0x58;
    // Takes the next position and length at the cursor into slot to, so the calls below must
    // follow the order of the file. Each c.skip between them passes pairs that are not kept, and
    // slots 40, 41, 50 and 55 stay 0.
    const auto pair = [&](int to) {
        fib.fc[to] = c.s32();
        fib.lcb[to] = c.u32();
    };
    for (int i = 0; i <= 37; ++i)
        pair(i);
    // The 38 pairs end at 0x188, two bytes before this. Word 6 keeps the page numbers here as
    // 16-bit values, between pairs 37 and 38.
    c.p = bytes + 0x18A;
    fib.pnChpFirst = c.s16();
    fib.pnPapFirst = c.s16();
    fib.cpnBteChp = c.u16();
    fib.cpnBtePap = c.u16();
    pair(38);
    pair(39);
    c.skip(16);
    for (int i = 42; i <= 49; ++i)
        pair(i);
    c.skip(8);
    for (int i = 51; i <= 54; ++i)
        pair(i);
    c.skip(8);
    for (int i = 56; i <= 59; ++i)
        pair(i);
    for (int i = 60; i <= 72; ++i)
        pair(i);
    return Err_none;
}

// Sets version, FIB, streams and story bounds, which the table readers depend on, so it must run
// before them. On an error the streams opened so far stay in the reader for DocReader_free to
// close.
ErrorNumber DocImport_openStreams(DocReader* reader)
{
    if (ErrorNumber err = CompoundFile_openStream(reader->file, &reader->mainStream, 0, u"WordDocument"); err != 0)
        return err;
    std::uint8_t magic[2];
    std::uint32_t got = 0;
    // A stream too short for the two identifying bytes is reported as not being a Word document.
    if (ErrorNumber err = CompoundFile_readAt(reader->mainStream, 0, 2, &got, magic); err != 0)
        return err == Err_cfbSeekPastEnd || err == Err_cfbReadPastEnd ? Err_docNotWord : err;
    const std::uint16_t ident = get16(magic);
    if (ident == DocFib_magic6) {
        reader->version = DocVersion_word6;
        if (ErrorNumber err = DocImport_readFib6(reader); err != 0)
            return err;
        // Word 6 keeps tables and data in the main stream, so these are aliases and not further
        // opened streams.
        reader->tableStream = reader->mainStream;
        reader->dataStream = reader->mainStream;
    } else if (ident == DocFib_magic97) {
        reader->version = DocVersion_word97;
        if (ErrorNumber err = DocImport_readFib97(reader); err != 0)
            return err;
        // A Word 97 file may hold both table streams; the flag in the FIB tells which one is
        // current. That stream is required, while the Data stream below may be missing.
        const char16_t* table = (reader->fib.flags & DocFib_table1) != 0 ? u"1Table" : u"0Table";
        if (ErrorNumber err = CompoundFile_openStream(reader->file, &reader->tableStream, 0, table); err != 0)
            return err;
        ErrorNumber err = CompoundFile_openStream(reader->file, &reader->dataStream, 0, u"Data");
        if (err == Err_outOfMemory)
            return err;
        if (err != 0)
            reader->dataStream = nullptr;  // pictures then have no data; no error here
    } else {
        return Err_docNotWord;
    }
    // Negative story lengths count as empty; the sums stay below 2^32.
    std::uint64_t sum = 0;
    // storyCp[k] is where story k starts and storyCp[k + 1] where it ends. Lengths 100, 0 and 20
    // give 0, 100, 100, 120. The 64-bit sum is capped at 0xFFFFFFFF, so the bounds never fall.
    reader->storyCp[0] = 0;
    for (int k = 0; k < 8; ++k) {
        const std::int32_t ccp = reader->fib.ccp[k];
        sum += ccp > 0 ? std::uint64_t(ccp) : 0;
        reader->storyCp[k + 1] = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : std::uint32_t(sum);
    }
    return Err_none;
}

// On success the caller owns *bytes and frees it. A length of 0 is no error and leaves *bytes
// null, so callers test the length or the pointer; after an error it is null too.
ErrorNumber Doc_readTable(CompoundFileStream* stream, std::int32_t fc, std::uint32_t lcb, std::uint8_t** bytes)
{
    *bytes = nullptr;
    if (lcb == 0)
        return Err_none;
    // The table must lie in the stream: nothing is allocated for bytes a
    // hostile length promises but the stream does not have.
    const std::uint32_t size = CompoundFile_size(stream);
    // fc is compared with the size first, so that the subtraction cannot wrap. With a stream of
    // 1000 bytes and fc 900, a length of 100 passes and 101 fails.
    if (fc < 0 || std::uint32_t(fc) > size || lcb > size - std::uint32_t(fc))
        return Err_docShortTable;
    auto* block = static_cast<std::uint8_t*>(Heap_alloc(lcb));
    if (block == nullptr)
        return Err_outOfMemory;
    std::uint32_t got = 0;
    ErrorNumber err = CompoundFile_readAt(stream, std::uint32_t(fc), lcb, &got, block);
    if (err == 0 && got != lcb)
        err = Err_docShortTable;
    if (err != 0) {
        Heap_free(block);
        return shortIsTable(err);
    }
    *bytes = block;
    return Err_none;
}

// A missing record is no error: the properties then stay 0.
ErrorNumber Doc_readDop(DocReader* reader)
{
    DocDop& dop = reader->dop;
    dop = DocDop{};
    const std::int32_t fc = reader->fib.fc[DocPair_dop];
    if (reader->fib.lcb[DocPair_dop] == 0 || fc < 0)
        return Err_none;
    // The size follows the file version: 84 bytes up to nFib 102, 88 for 103 to 105 and for 193,
    // and 500 for the others above 105. dop.bytes must have room for 500.
    std::uint32_t want = 84;
    if (reader->fib.nFib > 102)
        want += 4;
    if (reader->fib.nFib > 105 && reader->fib.nFib != 193)
        want += 412;
    // What the table stream holds of it is read; the rest stays 0.
    std::uint32_t got = 0;
    ErrorNumber err = CompoundFile_readAt(reader->tableStream, std::uint32_t(fc), want, &got, dop.bytes);
    if (err != 0 && err != Err_cfbReadPastEnd && err != Err_cfbSeekPastEnd)
        return err;
    dop.fFacingPages = dop.bytes[0] & 1;
    dop.grpfIhdt = dop.bytes[1];
    dop.fRMView = (get16(dop.bytes + 6) >> 11) & 1;
    dop.dxaTab = get16(dop.bytes + 10);
    return Err_none;
}

// Keeps the CLX as one block in pieces.clx, with cps, pcds and the group offsets referring into
// it, so that block must live as long as the piece table. The first pass checks the group sizes,
// so the second can walk them without checks.
ErrorNumber Doc_readPieceTable(DocReader* reader)
{
    DocPieces& pieces = reader->pieces;
    const std::uint32_t lcb = reader->fib.lcb[DocPair_clx];
    if (lcb == 0) {
        pieces.present = 0;
        return Err_none;
    }
    pieces.present = 1;
    if (ErrorNumber err = Doc_readTable(reader->tableStream, reader->fib.fc[DocPair_clx], lcb, &pieces.clx); err != 0)
        return err;
    pieces.clxLength = lcb;
    // Property groups: 1, a 16-bit size and that many bytes; then 2 and the
    // piece table. Only the CLX's own bytes count.
    std::uint32_t at = 0;
    std::uint32_t groups = 0;
    while (at < lcb && pieces.clx[at] == 1) {
        if (lcb - at < 3)
            return Err_docBadTables;
        const std::uint32_t size = get16(pieces.clx + at + 1);
        if (size > lcb - at - 3)
            return Err_docBadTables;
        at += 3 + size;
        ++groups;
    }
    // present stays 1 here while pieceCount is 0, which is what makes findPiece refuse each cp
    // instead of falling back to the text range of the FIB.
    if (at >= lcb || pieces.clx[at] != 2)
        return Err_none;  // no pieces: every lookup fails with 3840
    if (lcb - at < 5)
        return Err_docBadTables;
    const std::uint32_t length = get32(pieces.clx + at + 1);
    // n pieces take n + 1 CPs of 4 bytes and n descriptors of 8, so the length is 12n + 4. A
    // length of 28 means 2 pieces: 12 bytes of CPs, then 16 of descriptors.
    if (length < 4 || length > lcb - at - 5 || (length - 4) % 12 != 0)
        return Err_docBadTables;
    pieces.pieceCount = (length - 4) / 12;
    pieces.cps = pieces.clx + at + 5;
    pieces.pcds = pieces.cps + 4 * (pieces.pieceCount + 1);
    // findPiece and the subtraction of a piece's CPs rely on this order. Equal neighbours, meaning
    // an empty piece, are allowed.
    for (std::uint32_t i = 0; i < pieces.pieceCount; ++i)
        if (get32(pieces.cps + 4 * i) > get32(pieces.cps + 4 * (i + 1)))
            return Err_docBadTables;
    if (groups != 0) {
        pieces.groups = static_cast<std::uint32_t*>(Heap_alloc(groups * sizeof(std::uint32_t)));
        if (pieces.groups == nullptr)
            return Err_outOfMemory;
        at = 0;
        for (std::uint32_t g = 0; g < groups; ++g) {
            // The offset kept is that of the group's 16-bit size, just after the marker byte. If
            // the first group has 10 bytes, the offsets are 1 and 14.
            pieces.groups[g] = at + 1;
            at += 3 + get16(pieces.clx + at + 1);
        }
        pieces.groupCount = groups;
    }
    return Err_none;
}

ErrorNumber Doc_pieceOf(DocReader* reader, std::uint32_t cp, std::uint32_t* first, std::uint32_t* end, bool* wide,
                        std::uint32_t* index)
{
    if (!reader->pieces.present) {
        // Without a CLX the text is the one-byte range from fcMin to fcMac. The difference is
        // taken in 64 bits, as both ends are signed and may lie far apart.
        const std::int64_t textLength = std::int64_t(reader->fib.fcMac) - reader->fib.fcMin;
        if (textLength <= 0 || cp > std::uint64_t(textLength))
            return Err_docCpNotInPiece;
        *index = cp / k_noClxPiece;
        // The end of the text belongs to the last piece, not to an empty one after it. For 65536
        // characters, cp 65536 gives index 2, which becomes 1, the piece from 32768 to 65536.
        if (cp == std::uint64_t(textLength) && cp != 0 && cp % k_noClxPiece == 0)
            --*index;
        *first = *index * k_noClxPiece;
        const std::uint64_t after = std::uint64_t(*first) + k_noClxPiece;
        *end = after < std::uint64_t(textLength) ? std::uint32_t(after) : std::uint32_t(textLength);
        *wide = false;
        return Err_none;
    }
    std::uint32_t i = 0;
    if (!findPiece(reader, cp, &i))
        return Err_docCpNotInPiece;
    std::uint32_t fc = 0;
    pieceAt(reader, i, first, end, &fc, wide);
    *index = i;
    return Err_none;
}

// Returns the raw 16-bit PRM of the piece, or 0 when there is no piece table or the index is
// beyond it.
std::uint16_t Doc_piecePrm(const DocReader* reader, std::uint32_t index)
{
    if (!reader->pieces.present || index >= reader->pieces.pieceCount)
        return 0;
    return get16(reader->pieces.pcds + 8 * index + 6);
}

ErrorNumber Doc_cpToFc(DocReader* reader, std::uint32_t cp, std::uint32_t* fc, bool* wide)
{
    if (!reader->pieces.present) {
        std::uint32_t first = 0, end = 0, index = 0;
        // Called for its range check and the character width; the piece itself is not needed,
        // since the text is one run from fcMin.
        if (ErrorNumber err = Doc_pieceOf(reader, cp, &first, &end, wide, &index); err != 0)
            return err;
        *fc = std::uint32_t(reader->fib.fcMin) + cp;
        return Err_none;
    }
    std::uint32_t i = 0;
    if (!findPiece(reader, cp, &i))
        return Err_docCpNotInPiece;
    std::uint32_t cp0 = 0, cp1 = 0, base = 0;
    pieceAt(reader, i, &cp0, &cp1, &base, wide);
    // pieceAt has set *wide by now. For a two-byte piece at 0x800 that starts at cp 100, cp 110
    // gives 0x800 + 20 = 0x814. The sum is made in 64 bits so that the next test can see an
    // overflow.
    const std::uint64_t at = std::uint64_t(base) + std::uint64_t(cp - cp0) * (*wide ? 2 : 1);
    if (at > 0xFFFFFFFFu)
        return Err_docCpNotInPiece;
    *fc = std::uint32_t(at);
    return Err_none;
}

ErrorNumber Doc_fcToCp(DocReader* reader, std::uint32_t fc, std::uint32_t* cp)
{
    if (!reader->pieces.present) {
        if (fc < std::uint32_t(reader->fib.fcMin))
            return Err_docFcNotInPiece;
        *cp = fc - std::uint32_t(reader->fib.fcMin);
        return Err_none;
    }
    // Pieces are in CP order and their file positions may come in any order, so they are searched
    // one by one and the first match wins.
    const std::uint32_t n = reader->pieces.pieceCount;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t cp0 = 0, cp1 = 0, base = 0;
        bool wide = false;
        pieceAt(reader, i, &cp0, &cp1, &base, &wide);
        const std::uint64_t end = std::uint64_t(base) + std::uint64_t(cp1 - cp0) * (wide ? 2 : 1);
        // A piece's end position is outside it, except for the last piece, so that the end of the
        // text can be converted as well.
        if (fc >= base && (fc < end || (i + 1 == n && fc == end))) {
            *cp = cp0 + (fc - base) / (wide ? 2 : 1);
            return Err_none;
        }
    }
    return Err_docFcNotInPiece;
}

// Gives the characters from cp up to *reached, which may stop short of limit, so a caller loops
// from there. *chars points into the cache: it is valid until a fetch outside the cached range or
// until the tables are freed.
ErrorNumber Doc_fetchText(DocReader* reader, std::uint32_t cp, std::uint32_t limit, std::uint32_t* reached,
                          const std::uint8_t** chars, bool* wide)
{
    DocTextCache& cache = reader->cache;
    if (cache.buffer == nullptr || cp < cache.firstCp || cp >= cache.firstCp + cache.count) {
        Heap_free(cache.buffer);
        // The cache is emptied before the lookups, so an error below leaves no pointer to the
        // freed buffer.
        cache = DocTextCache{};
        std::uint32_t first = 0, end = 0, index = 0;
        bool pieceWide = false;
        if (ErrorNumber err = Doc_pieceOf(reader, cp, &first, &end, &pieceWide, &index); err != 0)
            return err;
        std::uint32_t fc = 0;
        if (ErrorNumber err = Doc_cpToFc(reader, cp, &fc, &pieceWide); err != 0)
            return err;
        const std::uint32_t width = pieceWide ? 2 : 1;
        // A block never goes past the end of its piece, so one width holds for all its characters.
        // The limit is 32768 bytes: 32768 one-byte or 16384 two-byte characters.
        std::uint32_t count = end - cp;
        if (count > k_cacheBytes / width)
            count = k_cacheBytes / width;
        // Happens when cp is the very end of the text, which the piece lookup accepts although no
        // character is there.
        if (count == 0)
            return Err_docCpNotInPiece;
        auto* buffer = static_cast<std::uint8_t*>(Heap_alloc(count * width + width));
        if (buffer == nullptr)
            return Err_outOfMemory;
        std::uint32_t got = 0;
        ErrorNumber err = CompoundFile_readAt(reader->mainStream, fc, count * width, &got, buffer);
        if (err != 0) {
            Heap_free(buffer);
            return err;
        }
        cache.firstCp = cp;
        cache.count = count;
        cache.wide = pieceWide ? 1 : 0;
        cache.buffer = buffer;
    }
    // With 500 two-byte characters cached from cp 1000, a request for cp 1200 with limit 2000
    // gives *reached 1500 and *chars 400 bytes into the buffer. A limit below cp gives an empty
    // run.
    const std::uint32_t cacheEnd = cache.firstCp + cache.count;
    *reached = limit < cacheEnd ? limit : cacheEnd;
    if (*reached < cp)
        *reached = cp;
    *wide = cache.wide != 0;
    *chars = cache.buffer + (cp - cache.firstCp) * (cache.wide ? 2 : 1);
    return Err_none;
}

std::uint32_t Doc_storyEnd(const DocReader* reader, std::uint32_t cp)
{
    // Bounds never fall, so the first one above cp ends its story, and empty stories are passed
    // over: with ends 100, 100, 120, cp 100 gives 120. A cp past them all gives the end of the
    // last story.
    for (int k = 0; k < 8; ++k)
        if (cp < reader->storyCp[k + 1])
            return reader->storyCp[k + 1];
    return reader->storyCp[8];
}

// The steps run in order and stop at the first error. The streams come first, since the other
// steps need the version and the FIB. On success the reader keeps the file, and DocReader_close
// releases both.
ErrorNumber DocReader_open(EngineContext* ctx, VfsHandle* loader, DocReader** reader)
{
    *reader = nullptr;
    CompoundFile* file = nullptr;
    if (ErrorNumber err = CompoundFile_open(loader, &file); err != 0)
        return err;
    DocReader* r = nullptr;
    ErrorNumber err = DocReader_create(ctx, file, &r);
    if (err == 0)
        err = DocImport_openStreams(r);
    // Tested before any table is read, because the tables of an encrypted file would not make
    // sense.
    if (err == 0 && (r->fib.flags & DocFib_encrypted) != 0)
        err = Err_docEncrypted;
    if (err == 0)
        err = Doc_readDop(r);
    if (err == 0)
        err = Doc_readSections(r);
    if (err == 0)
        err = Doc_readPieceTable(r);
    if (err == 0)
        err = Doc_readFonts(r);
    if (err == 0)
        err = Doc_readBinTables(r);
    if (err == 0)
        err = Doc_readStyleSheet(r);
    if (err != 0) {
        // The reader goes before the file, as its streams were opened from it. If DocReader_create
        // failed, r is still null and DocReader_free does nothing.
        DocReader_free(&r);
        CompoundFile_close(&file);
        return err;
    }
    *reader = r;
    return Err_none;
}

void DocReader_close(DocReader** reader)
{
    if (reader == nullptr || *reader == nullptr)
        return;
    // The file pointer is saved first because DocReader_free releases the structure that holds it.
    CompoundFile* file = (*reader)->file;
    DocReader_free(reader);
    CompoundFile_close(&file);
}

ErrorNumber Doc_readFonts(DocReader* reader)
{
    // Only the low 16 bits of the length are used.
    const std::uint32_t lcb = reader->fib.lcb[DocPair_sttbfFfn] & 0xFFFF;
    if (lcb == 0)
        return Err_none;
    std::uint8_t* bytes = nullptr;
    if (ErrorNumber err = Doc_readTable(reader->tableStream, reader->fib.fc[DocPair_sttbfFfn], lcb, &bytes); err != 0)
        return err;
    ErrorNumber err = Doc_parseFonts(reader, bytes, lcb);
    // The fonts hold their own copies of the names, so the raw table can go whether parsing worked
    // or not.
    Heap_free(bytes);
    return err;
}

namespace {

// One entry of cbFfnM1 + 1 bytes at p into font.
ErrorNumber parseFont(const DocReader* reader, const std::uint8_t* p, DocFont* font)
{
    const bool word97 = reader->version == DocVersion_word97;
    const std::uint32_t cbFfnM1 = p[0];
    font->prq = p[1] & 3;
    font->fTrueType = (p[1] >> 2) & 1;
    font->ff = (p[1] >> 4) & 7;
    font->wWeight = get16(p + 2);
    font->chs = p[4];
    std::uint32_t alt = p[5];
    std::uint32_t units = 0;
    const std::uint8_t* name = nullptr;
    if (word97) {
        std::memcpy(font->panose, p + 6, 10);
        for (int i = 0; i < 6; ++i)
            font->signature[i] = get32(p + 16 + 4 * i);
        // The fixed part takes 40 bytes with the size byte, leaving cbFfnM1 − 39 for 16-bit
        // characters: 53 gives 7, enough for "Symbol" and its NUL. For Word 6 it is 6 bytes and
        // the rest are one-byte characters. The caller has checked the least size, so neither
        // subtraction wraps.
        name = p + 40;
        units = (cbFfnM1 - 39) / 2;
    } else {
        name = p + 6;
        units = cbFfnM1 - 5;
    }
    const auto unit = [&](std::uint32_t i) -> char16_t {
        return word97 ? char16_t(get16(name + 2 * i)) : char16_t(name[i]);
    };
    std::uint32_t first = 0;
    while (first < units && unit(first) == 0)
        ++first;
    if (first == units)
        return Err_docFontNoName;
    // alt is the index of the alternate name, counted from the start of the name field, so it
    // moves with the skipped zeros. 0 means there is none.
    alt = alt >= first ? alt - first : 0;
    const std::uint32_t length = units - first;
    if (alt != 0 && alt >= length)
        return Err_docBadFontTable;
    font->name = static_cast<char16_t*>(Heap_alloc((length + 1) * sizeof(char16_t)));
    if (font->name == nullptr)
        return Err_outOfMemory;
    std::uint32_t n = 0;
    for (; n < length; ++n) {
        char16_t c = unit(first + n);
        // Joins both names by turning the NUL before the alternate into a comma: "Arial", NUL,
        // "Helv" with alt 6 becomes "Arial,Helv". The next NUL ends the loop.
        if (alt != 0 && n + 1 == alt)
            c = u',';
        if (c == 0)
            break;
        font->name[n] = c;
    }
    font->name[n] = 0;
    return Err_none;
}

bool sameName(const char16_t* a, const char16_t* b)
{
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    // The loop stops at the first difference or at the end of a, so the names are equal only if
    // both end here. Case counts.
    return *a == *b;
}

}  // namespace

// Replaces the reader's fonts; after an error there are none. Word 97 states the number of
// entries, while Word 6 gives only the table's size in bytes, so its entries are counted in a
// first walk.
ErrorNumber Doc_parseFonts(DocReader* reader, const std::uint8_t* bytes, std::uint32_t length)
{
    freeFonts(reader);
    if (length < 2)
        return Err_docBadFontTable;
    const bool word97 = reader->version == DocVersion_word97;
    const std::uint32_t least = word97 ? 39 : 5;
    const std::uint32_t most = word97 ? 169 : 70;
    std::uint32_t at = 2;
    std::uint32_t count = 0;
    std::uint32_t end = length;
    if (word97) {
        count = get16(bytes);
        // 0xFFFF in the first word means that the real count is in the second.
        if (count == 0xFFFF) {
            if (length < 4)
                return Err_docBadFontTable;
            count = get16(bytes + 2);
            at = 4;
        }
        at += 2;  // extra data size
        // An entry takes at least 40 bytes, so a count the table cannot hold is refused before
        // memory is allocated for it.
        if (at > length || std::uint64_t(count) * 40 > length - at)
            return Err_docBadFontTable;
    } else {
        const std::uint32_t size = get16(bytes);
        end = size < length ? size : length;
        for (std::uint32_t walk = at; walk < end; ++count) {
            const std::uint32_t cb = bytes[walk];
            if (cb < least || cb + 1 > end - walk)
                return Err_docBadFontTable;
            walk += cb + 1;
        }
    }
    if (count == 0)
        return Err_none;
    reader->fonts = static_cast<DocFont*>(Heap_calloc(count, sizeof(DocFont)));
    if (reader->fonts == nullptr)
        return Err_outOfMemory;
    // Set before the entries are parsed, so that freeFonts reaches the names already made if a
    // later one fails.
    reader->fontCount = count;
    ErrorNumber err = Err_none;
    for (std::uint32_t i = 0; i < count && err == 0; ++i) {
        // Word 97 entries have not been walked yet, so the size byte is read only when at is
        // inside the table, and the whole entry must fit before parseFont sees it.
        const std::uint32_t cb = at < end ? bytes[at] : 0;
        if (at >= end || cb < least || cb > most || cb + 1 > end - at)
            err = Err_docBadFontTable;
        else
            err = parseFont(reader, bytes + at, &reader->fonts[i]);
        at += cb + 1;
    }
    if (err != 0) {
        freeFonts(reader);
        return err;
    }
    // If a name occurs twice, the last entry wins. The count is at most 0xFFFF, so an index can
    // never equal the 0xFFFF that stands for no font.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (sameName(reader->fonts[i].name, u"Symbol"))
            reader->symbolFont = std::uint16_t(i);
        if (sameName(reader->fonts[i].name, u"Wingdings"))
            reader->wingdingsFont = std::uint16_t(i);
    }
    return Err_none;
}
