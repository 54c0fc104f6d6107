// Word documents: the character and paragraph bin tables with their property
// pages (FKPs), the paragraph and run ends, the section table, and the
// properties in force at a CP.
#include <cstring>

#include "office/compound_file.h"
#include "office/word/doc_reader.h"
#include "platform/heap.h"

namespace {

constexpr std::uint32_t k_page = 512;

std::uint16_t get16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

std::uint32_t get32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The run count of a page, when its positions and entries fit in it (0 otherwise).
std::uint32_t pageRuns(const std::uint8_t* page, std::uint32_t entrySize)
{
    const std::uint32_t crun = page[k_page - 1];
    if (crun == 0 || (crun + 1) * 4 + crun * entrySize > k_page - 1)
        return 0;
    return crun;
}

std::uint32_t entrySizeOf(const DocReader* reader, const DocBinTable* bins)
{
    if (bins == &reader->chpBins)
        return 1;
    return reader->version == DocVersion_word6 ? 7 : 13;
}

ErrorNumber readPage(DocReader* reader, std::uint32_t pageNumber, std::uint8_t* into)
{
    const std::uint32_t size = CompoundFile_size(reader->mainStream);
    if (pageNumber >= size / k_page)
        return Err_docShortTable;
    std::uint32_t got = 0;
    ErrorNumber err = CompoundFile_readAt(reader->mainStream, pageNumber * k_page, k_page, &got, into);
    if (err == 0 && got != k_page)
        err = Err_docShortTable;
    return err;
}

ErrorNumber readBins(DocReader* reader, int pair, std::uint32_t* fibCount, std::int32_t firstPage, DocBinTable* bins)
{
    const std::uint32_t width = reader->version == DocVersion_word6 ? 2 : 4;
    const std::uint32_t lcb = reader->fib.lcb[pair];
    const std::uint32_t listed = lcb >= 4 ? (lcb - 4) / (width + 4) : 0;
    std::uint32_t count = listed;
    // Every page is a page of the main stream: a count beyond the pages it
    // holds, the FIB's or the table's, is refused before anything is sized
    // from it.
    const std::uint32_t streamPages = CompoundFile_size(reader->mainStream) / k_page;
    if (listed < *fibCount) {
        // The FIB counts more pages than the table lists (Word 6 files): the
        // missing ones follow the last listed page in the main stream.
        count = *fibCount;
    } else {
        *fibCount = listed;
    }
    if (count > streamPages)
        return Err_docShortTable;
    if (count == 0)
        return Err_none;
    std::uint8_t* table = nullptr;
    if (listed != 0) {
        if (ErrorNumber err = Doc_readTable(reader->tableStream, reader->fib.fc[pair], lcb, &table); err != 0)
            return err;
    }
    bins->positions = static_cast<std::uint32_t*>(Heap_alloc((count + 1) * sizeof(std::uint32_t)));
    bins->pages = static_cast<std::uint8_t*>(Heap_alloc(std::size_t(count) * k_page));
    if (bins->positions == nullptr || bins->pages == nullptr) {
        Heap_free(table);
        return Err_outOfMemory;
    }
    bins->count = count;
    ErrorNumber err = Err_none;
    std::uint32_t pageNumber = 0;
    for (std::uint32_t i = 0; i <= listed && i <= count && table != nullptr; ++i)
        bins->positions[i] = get32(table + 4 * i);
    for (std::uint32_t i = 0; i < listed && err == 0; ++i) {
        const std::uint8_t* entry = table + 4 * (listed + 1) + width * i;
        pageNumber = width == 2 ? get16(entry) : get32(entry);
        err = readPage(reader, pageNumber, bins->pages + std::size_t(i) * k_page);
    }
    Heap_free(table);
    if (err != 0)
        return err;
    const std::uint32_t entrySize = entrySizeOf(reader, bins);
    for (std::uint32_t i = listed; i < count; ++i) {
        pageNumber = listed == 0 && i == 0 ? std::uint32_t(firstPage) : pageNumber + 1;
        std::uint8_t* page = bins->pages + std::size_t(i) * k_page;
        if (ErrorNumber readErr = readPage(reader, pageNumber, page); readErr != 0)
            return readErr;
        const std::uint32_t crun = pageRuns(page, entrySize);
        if (crun == 0)
            return Err_docBadTables;
        bins->positions[i] = get32(page);
        bins->positions[i + 1] = get32(page + 4 * crun);
    }
    for (std::uint32_t i = 0; i < count; ++i)
        if (bins->positions[i] > bins->positions[i + 1])
            return Err_docBadTables;
    bins->runsRise = true;
    for (std::uint32_t i = 0; i < count && bins->runsRise; ++i) {
        const std::uint8_t* page = bins->pages + std::size_t(i) * k_page;
        const std::uint32_t crun = pageRuns(page, entrySize);
        for (std::uint32_t j = 0; j < crun && bins->runsRise; ++j)
            bins->runsRise = get32(page + 4 * j) <= get32(page + 4 * (j + 1));
    }
    return Err_none;
}

// The page of a bin table that covers file position fc (the last page also
// its end). False when none.
bool findBin(const DocBinTable& bins, std::uint32_t fc, std::uint32_t* index)
{
    if (bins.count == 0 || fc < bins.positions[0] || fc > bins.positions[bins.count])
        return false;
    std::uint32_t lo = 0;
    std::uint32_t hi = bins.count;
    while (hi - lo > 1) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (bins.positions[mid] <= fc)
            lo = mid;
        else
            hi = mid;
    }
    if (fc == bins.positions[bins.count] && lo + 1 != bins.count)
        return false;
    *index = lo;
    return true;
}

// The run of page that holds fc: its number and end position; when
// atEnd, the end of the page's last run counts as part of it. False when none.
// When the page's positions rise (rising) the one run that can hold fc is
// found by a binary search; otherwise the first run that holds it.
bool findRun(const std::uint8_t* page, std::uint32_t entrySize, bool rising, std::uint32_t fc, bool atEnd,
             std::uint32_t* run, std::uint32_t* end)
{
    const std::uint32_t crun = pageRuns(page, entrySize);
    if (rising) {
        if (crun == 0 || fc < get32(page))
            return false;
        const std::uint32_t last = get32(page + 4 * crun);
        if (fc >= last) {
            if (!atEnd || fc != last)
                return false;
            *run = crun - 1;
            *end = last;
            return true;
        }
        std::uint32_t lo = 0;
        std::uint32_t hi = crun;  // position lo <= fc < position hi
        while (hi - lo > 1) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            if (get32(page + 4 * mid) <= fc)
                lo = mid;
            else
                hi = mid;
        }
        *run = lo;
        *end = get32(page + 4 * (lo + 1));
        return true;
    }
    for (std::uint32_t j = 0; j < crun; ++j) {
        const std::uint32_t from = get32(page + 4 * j);
        const std::uint32_t to = get32(page + 4 * (j + 1));
        if (from <= fc && (fc < to || (atEnd && j + 1 == crun && fc == to))) {
            *run = j;
            *end = to;
            return true;
        }
    }
    return false;
}

ErrorNumber blockAt(DocReader* reader, DocBinTable* bins, std::uint32_t cp, const std::uint8_t** block,
                    std::uint32_t* available)
{
    *block = nullptr;
    *available = 0;
    std::uint32_t fc = 0;
    bool wide = false;
    if (ErrorNumber err = Doc_cpToFc(reader, cp, &fc, &wide); err != 0)
        return err;
    // A position that no bin page covers (some writers leave gaps between
    // their pages' runs) has the default properties, as a run of offset 0
    // does, rather than refusing the document.
    std::uint32_t index = 0;
    if (!findBin(*bins, fc, &index))
        return Err_none;
    bins->pageInUse = index;
    const std::uint8_t* page = bins->pages + std::size_t(index) * k_page;
    const std::uint32_t entrySize = entrySizeOf(reader, bins);
    std::uint32_t run = 0, end = 0;
    if (!findRun(page, entrySize, bins->runsRise, fc, true, &run, &end))
        return Err_none;
    const std::uint32_t crun = page[k_page - 1];
    const std::uint32_t offset = 2u * page[(crun + 1) * 4 + run * entrySize];
    if (offset == 0)
        return Err_none;
    if (offset >= k_page - 1)
        return Err_docBadTables;
    *block = page + offset;
    *available = k_page - 1 - offset;
    return Err_none;
}

// Whether file position fc begins a run of the bin table's pages.
bool isRunStart(const DocReader* reader, const DocBinTable& bins, std::uint32_t fc)
{
    std::uint32_t index = 0;
    if (!findBin(bins, fc, &index))
        return false;
    const std::uint8_t* page = bins.pages + std::size_t(index) * k_page;
    const std::uint32_t crun = pageRuns(page, entrySizeOf(reader, &bins));
    std::uint32_t run = 0, end = 0;
    if (bins.runsRise)  // the last run that starts at or before fc
        return findRun(page, entrySizeOf(reader, &bins), true, fc, true, &run, &end) && get32(page + 4 * run) == fc;
    for (std::uint32_t j = 0; j < crun; ++j)
        if (get32(page + 4 * j) == fc)
            return true;
    return false;
}

// The CP after the first paragraph mark (paragraph end 13, cell or row end 7,
// page or section break 12) in [from, to); 0 when there is none.
ErrorNumber afterParagraphMark(DocReader* reader, std::uint32_t from, std::uint32_t to, std::uint32_t* result)
{
    *result = 0;
    std::uint32_t x = from;
    while (x < to) {
        std::uint32_t reached = 0;
        const std::uint8_t* chars = nullptr;
        bool wide = false;
        if (ErrorNumber err = Doc_fetchText(reader, x, to, &reached, &chars, &wide); err != 0)
            return err;
        if (reached <= x)
            break;
        for (std::uint32_t i = 0; i < reached - x; ++i) {
            const std::uint32_t c = wide ? get16(chars + 2 * i) : chars[i];
            if (c == 13 || c == 7 || c == 12) {
                *result = x + i + 1;
                return Err_none;
            }
        }
        x = reached;
    }
    return Err_none;
}

ErrorNumber blockEnd(DocReader* reader, DocBinTable* bins, std::uint32_t cp, std::uint32_t* result)
{
    const std::uint32_t storyEnd = Doc_storyEnd(reader, cp);
    std::uint32_t x = cp;
    const std::uint32_t entrySize = entrySizeOf(reader, bins);
    // Each turn moves to the next piece, so the walk ends.
    for (;;) {
        if (x >= storyEnd) {
            *result = storyEnd;
            return Err_none;
        }
        std::uint32_t first = 0, after = 0, index = 0;
        bool wide = false;
        if (ErrorNumber err = Doc_pieceOf(reader, x, &first, &after, &wide, &index); err != 0)
            return err;
        std::uint32_t p = 0;
        if (ErrorNumber err = Doc_cpToFc(reader, x, &p, &wide); err != 0)
            return err;
        std::uint32_t bin = 0;
        bool covered = false;
        if (after > x && findBin(*bins, p, &bin)) {
            std::uint32_t q = 0;
            if (ErrorNumber err = Doc_cpToFc(reader, after - 1, &q, &wide); err != 0)
                return err;
            const std::uint8_t* page = bins->pages + std::size_t(bin) * k_page;
            std::uint32_t run = 0, e = 0;
            const std::uint32_t width = wide ? 2 : 1;
            // A position at the very end of the pages' runs is covered by
            // none: the walk goes on with the next piece.
            if (findRun(page, entrySize, bins->runsRise, p, false, &run, &e)) {
                covered = true;
                if (e <= q) {
                    const std::uint32_t end = x + (e - p + width - 1) / width;
                    *result = end < storyEnd ? end : storyEnd;
                    return Err_none;
                }
                if (isRunStart(reader, *bins, q + width)) {
                    *result = after < storyEnd ? after : storyEnd;
                    return Err_none;
                }
            }
        }
        if (after <= x) {
            *result = storyEnd;
            return Err_none;
        }
        // Text that no page's runs cover, in a document whose paragraph pages
        // cover some of it (a writer's positions that disagree with its piece
        // table), still ends its paragraphs at their marks rather than running
        // on to the story's end as one paragraph.
        if (!covered && bins == &reader->papBins && bins->count != 0) {
            std::uint32_t mark = 0;
            const std::uint32_t limit = after < storyEnd ? after : storyEnd;
            if (ErrorNumber err = afterParagraphMark(reader, x, limit, &mark); err != 0)
                return err;
            if (mark != 0) {
                *result = mark;
                return Err_none;
            }
        }
        x = after;
    }
}

}  // namespace

ErrorNumber Doc_readBinTables(DocReader* reader)
{
    if (ErrorNumber err =
            readBins(reader, DocPair_plcfBteChpx, &reader->fib.cpnBteChp, reader->fib.pnChpFirst, &reader->chpBins);
        err != 0)
        return err;
    return readBins(reader, DocPair_plcfBtePapx, &reader->fib.cpnBtePap, reader->fib.pnPapFirst, &reader->papBins);
}

ErrorNumber Doc_chpxAt(DocReader* reader, std::uint32_t cp, const std::uint8_t** block, std::uint32_t* available)
{
    return blockAt(reader, &reader->chpBins, cp, block, available);
}

ErrorNumber Doc_papxAt(DocReader* reader, std::uint32_t cp, const std::uint8_t** block, std::uint32_t* available)
{
    return blockAt(reader, &reader->papBins, cp, block, available);
}

ErrorNumber Doc_paragraphEnd(DocReader* reader, std::uint32_t cp, std::uint32_t* end)
{
    return blockEnd(reader, &reader->papBins, cp, end);
}

ErrorNumber Doc_runEnd(DocReader* reader, std::uint32_t cp, std::uint32_t* end)
{
    return blockEnd(reader, &reader->chpBins, cp, end);
}

ErrorNumber Doc_readSections(DocReader* reader)
{
    const std::uint32_t lcb = reader->fib.lcb[DocPair_plcfSed];
    if (lcb == 0) {
        reader->sections = static_cast<DocSection*>(Heap_calloc(1, sizeof(DocSection)));
        if (reader->sections == nullptr)
            return Err_outOfMemory;
        reader->sections[0].endCp = reader->fib.ccp[0] > 0 ? std::uint32_t(reader->fib.ccp[0]) : 0;
        reader->sectionCount = 1;
        return Err_none;
    }
    if (lcb < 4 || (lcb - 4) % 16 != 0)
        return Err_docSectionTableSize;
    if (lcb - 4 < 16)
        return Err_docNoSection;
    std::uint8_t* table = nullptr;
    if (ErrorNumber err = Doc_readTable(reader->tableStream, reader->fib.fc[DocPair_plcfSed], lcb, &table); err != 0)
        return err;
    const std::uint32_t count = (lcb - 4) / 16;
    reader->sections = static_cast<DocSection*>(Heap_calloc(count, sizeof(DocSection)));
    if (reader->sections == nullptr) {
        Heap_free(table);
        return Err_outOfMemory;
    }
    reader->sectionCount = count;
    // The blocks of a real document are distinct bytes of the main stream,
    // so together they fit in it; a table whose entries all name one large
    // block is refused before it takes that block many times over.
    std::uint64_t total = 0;
    const std::uint32_t mainSize = CompoundFile_size(reader->mainStream);
    ErrorNumber err = Err_none;
    for (std::uint32_t i = 0; i < count && err == 0; ++i) {
        DocSection& section = reader->sections[i];
        section.firstCp = get32(table + 4 * i);
        section.endCp = get32(table + 4 * (i + 1));
        const std::uint32_t fcSepx = get32(table + 4 * (count + 1) + 12 * i + 2);
        if (fcSepx == 0xFFFFFFFFu)
            continue;
        std::uint8_t sizeBytes[2];
        std::uint32_t got = 0;
        err = CompoundFile_readAt(reader->mainStream, fcSepx, 2, &got, sizeBytes);
        if (err != 0) {
            err = err == Err_cfbSeekPastEnd || err == Err_cfbReadPastEnd ? Err_docShortTable : err;
            break;
        }
        const std::uint32_t size = get16(sizeBytes) + 2u;
        total += size;
        if (total > mainSize) {
            err = Err_docShortTable;
            break;
        }
        err = Doc_readTable(reader->mainStream, std::int32_t(fcSepx), size, &section.block);
    }
    Heap_free(table);
    return err;
}

ErrorNumber Doc_sectionPropertiesOf(DocReader* reader, std::uint32_t index, DocSep* sep)
{
    if (index >= reader->sectionCount)
        return Err_docBadTables;
    const DocSection& section = reader->sections[index];
    if (section.block != nullptr) {
        const std::uint32_t available = get16(section.block) + 2u;
        if (ErrorNumber err =
                Doc_applyPropertyBlock(sep, nullptr, nullptr, nullptr, DocBlock_sepx, section.block, available, reader);
            err != 0)
            return err;
    }
    if ((reader->fib.flags & DocFib_complex) != 0 && reader->pieces.present) {
        std::uint32_t first = 0, after = 0, piece = 0;
        bool wide = false;
        // The piece of the section's last character; an empty section's
        // is the one its place starts.
        const std::uint32_t last = section.endCp > section.firstCp ? section.endCp - 1 : section.firstCp;
        if (Doc_pieceOf(reader, last, &first, &after, &wide, &piece) != 0)
            return Err_docBadTables;
        return Doc_applyPrm(sep, nullptr, nullptr, nullptr, DocBlock_sectionList, Doc_piecePrm(reader, piece), reader);
    }
    return Err_none;
}

ErrorNumber Doc_sectionProperties(DocReader* reader, std::uint32_t cp, DocSep* sep)
{
    for (std::uint32_t i = 0; i < reader->sectionCount; ++i) {
        const DocSection& section = reader->sections[i];
        if (cp >= section.firstCp && cp < section.endCp)
            return Doc_sectionPropertiesOf(reader, i, sep);
    }
    return Err_docBadTables;
}

ErrorNumber Doc_paragraphProperties(DocReader* reader, std::uint32_t cp, DocPap* pap, DocTap* tap)
{
    const std::uint8_t* block = nullptr;
    std::uint32_t available = 0;
    if (ErrorNumber err = Doc_papxAt(reader, cp, &block, &available); err != 0)
        return err;
    if (block != nullptr) {
        if (ErrorNumber err =
                Doc_applyPropertyBlock(nullptr, pap, nullptr, tap, DocBlock_papx, block, available, reader);
            err != 0)
            return err;
    } else if (const DocPap* normal = Doc_stylePap(reader, 0xFFFF); normal != nullptr) {
        *pap = *normal;
    } else {
        DocPap_setDefaults(pap);
    }
    // The piece's PRM belongs to the paragraph mark's piece.
    std::uint32_t end = 0;
    if (ErrorNumber err = Doc_paragraphEnd(reader, cp, &end); err != 0)
        return err;
    std::uint32_t first = 0, after = 0, index = 0;
    bool wide = false;
    if (end > 0 && Doc_pieceOf(reader, end - 1, &first, &after, &wide, &index) == 0)
        return Doc_applyPrm(nullptr, pap, nullptr, tap, DocBlock_paragraphList, Doc_piecePrm(reader, index), reader);
    return Err_none;
}

ErrorNumber Doc_runProperties(DocReader* reader, std::uint32_t cp, const DocPap& pap, DocChp* chp)
{
    if (const DocChp* style = Doc_styleChp(reader, pap.istd); style != nullptr && reader->styles != nullptr &&
                                                              pap.istd < reader->cstd &&
                                                              reader->styles[pap.istd].built)
        *chp = *style;
    else
        DocChp_setDefaults(chp);
    const std::uint8_t* block = nullptr;
    std::uint32_t available = 0;
    if (ErrorNumber err = Doc_chpxAt(reader, cp, &block, &available); err != 0)
        return err;
    if (block != nullptr) {
        if (ErrorNumber err =
                Doc_applyPropertyBlock(nullptr, nullptr, chp, nullptr, DocBlock_chpx, block, available, reader);
            err != 0)
            return err;
    }
    std::uint32_t first = 0, after = 0, index = 0;
    bool wide = false;
    if (Doc_pieceOf(reader, cp, &first, &after, &wide, &index) == 0)
        return Doc_applyPrm(nullptr, nullptr, chp, nullptr, DocBlock_characterList, Doc_piecePrm(reader, index),
                            reader);
    return Err_none;
}
