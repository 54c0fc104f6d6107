// Word style sheet: the header, every style built once from its base and its
// own modifiers, the character styles applied to runs, and the style lookups
// with their Normal and Default Paragraph Font fallbacks.
#include <cstring>

#include "office/word/doc_props.h"
#include "office/word/doc_reader.h"
#include "platform/heap.h"

namespace {

constexpr std::uint16_t k_noBase = 4095;

std::uint16_t get16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

// One STD as found in the style sheet bytes; every part lies within them.
struct StdView {
    const std::uint8_t* start;  // the STD after its 16-bit size
    std::uint32_t size;         // bytes of it within the style sheet
    std::uint16_t sti;
    std::uint8_t sgc;
    std::uint16_t istdBase;
};

// 3864 beyond the styles, 3865 for an empty STD.
ErrorNumber findStd(const DocReader* reader, std::uint32_t istd, StdView* view)
{
    if (istd >= reader->cstd)
        return Err_docStyleIndex;
    const std::uint32_t at = reader->styleOffsets[istd];
    std::uint32_t size = get16(reader->styleBytes + at);
    if (size == 0)
        return Err_docStyleEmpty;
    const std::uint32_t left = reader->styleLength - at - 2;
    if (size > left)
        size = left;  // only the style sheet's own bytes belong to it
    view->start = reader->styleBytes + at + 2;
    view->size = size;
    view->sti = size >= 2 ? get16(view->start) & 0x0FFF : 0;
    view->sgc = size >= 4 ? view->start[2] & 0x0F : 0;
    view->istdBase = size >= 4 ? get16(view->start + 2) >> 4 : k_noBase;
    if (view->istdBase >= reader->cstd)
        view->istdBase = k_noBase;
    return Err_none;
}

// Reads the name into *name and finds UPX n (0 or 1): *upx points at its
// 16-bit size, *available bytes of the STD from there; null when the STD
// does not hold it.
void nameAndUpx(const DocReader* reader, const StdView& view, char16_t** name, std::uint32_t n,
                const std::uint8_t** upx, std::uint32_t* available)
{
    *upx = nullptr;
    *available = 0;
    std::uint32_t at = reader->cbSTDBaseInFile;
    std::uint32_t length = 0;
    std::uint32_t nameStart = 0;
    if (reader->version == DocVersion_word97) {
        if (at + 2 > view.size)
            return;
        length = get16(view.start + at);
        nameStart = at + 2;
        at = nameStart + 2 * length + 2;
    } else {
        if (at + 1 > view.size)
            return;
        length = view.start[at];
        nameStart = at + 1;
        at = nameStart + length + 1;
    }
    if (at > view.size)
        return;
    if (name != nullptr && *name == nullptr) {
        *name = static_cast<char16_t*>(Heap_alloc((length + 1) * sizeof(char16_t)));
        if (*name != nullptr) {
            for (std::uint32_t i = 0; i < length; ++i)
                (*name)[i] = reader->version == DocVersion_word97 ? char16_t(get16(view.start + nameStart + 2 * i))
                                                                  : char16_t(view.start[nameStart + i]);
            (*name)[length] = 0;
        }
    }
    for (std::uint32_t i = 0;; ++i) {
        at += at & 1;  // each UPX starts at an even offset from the STD's start
        if (at + 2 > view.size)
            return;
        if (i == n) {
            *upx = view.start + at;
            *available = view.size - at;
            return;
        }
        at += 2 + get16(view.start + at);
    }
}

// Builds one style whose base is built already, or is none, or is being built.
ErrorNumber buildOne(DocReader* reader, std::uint32_t istd)
{
    DocStyle& style = reader->styles[istd];
    StdView view{};
    ErrorNumber err = findStd(reader, istd, &view);
    if (err == Err_docStyleEmpty)
        return Err_none;  // stays not built; users take the Normal style
    if (err != 0)
        return err;
    const DocStyle* base = view.istdBase != k_noBase ? &reader->styles[view.istdBase] : nullptr;
    if (base != nullptr && base->built && !base->building && base != &style) {
        style.pap = base->pap;
        style.chp = base->chp;
    } else {
        DocPap_setDefaults(&style.pap);
        DocChp_setDefaults(&style.chp);
    }
    style.pap.istd = std::uint16_t(istd);
    style.chp.istd = std::uint16_t(istd);
    style.sgc = view.sgc;
    style.istdBase = view.istdBase;
    const std::uint8_t* upx = nullptr;
    std::uint32_t available = 0;
    nameAndUpx(reader, view, &style.name, 0, &upx, &available);
    if (style.name == nullptr)
        return Err_outOfMemory;
    if (view.sgc == 1) {
        err = Doc_applyPropertyBlock(nullptr, &style.pap, nullptr, nullptr, DocBlock_styleParagraph, upx, available,
                                     reader);
        if (err == 0) {
            nameAndUpx(reader, view, nullptr, 1, &upx, &available);
            err = Doc_applyPropertyBlock(nullptr, nullptr, &style.chp, nullptr, DocBlock_styleCharacter, upx,
                                         available, reader);
        }
    } else if (view.sgc == 2) {
        err = Doc_applyPropertyBlock(nullptr, nullptr, &style.chp, nullptr, DocBlock_styleCharacter, upx, available,
                                     reader);
    }
    if (err != 0)
        return err;
    style.sti = view.sti;
    style.built = 1;
    return Err_none;
}

}  // namespace

ErrorNumber Doc_buildStyle(DocReader* reader, std::uint32_t istd)
{
    if (istd >= reader->cstd)
        return Err_docStyleIndex;
    if (reader->styles[istd].built)
        return Err_none;
    // The chain of bases not built yet, walked without recursion; the
    // building marks are its visited set, so a loop of bases ends it.
    auto* chain = static_cast<std::uint16_t*>(Heap_alloc(std::size_t(reader->cstd) * sizeof(std::uint16_t)));
    if (chain == nullptr)
        return Err_outOfMemory;
    std::uint32_t length = 0;
    std::uint32_t current = istd;
    for (;;) {
        DocStyle& style = reader->styles[current];
        style.building = 1;
        chain[length++] = std::uint16_t(current);
        StdView view{};
        if (findStd(reader, current, &view) != 0 || view.istdBase == k_noBase)
            break;
        const DocStyle& base = reader->styles[view.istdBase];
        if (base.built || base.building)
            break;
        current = view.istdBase;
    }
    ErrorNumber err = Err_none;
    // Bases first: each style then finds its base built, or a loop's
    // member still being built, which starts it from the defaults.
    for (std::uint32_t k = length; k-- > 0;) {
        if (err == 0)
            err = buildOne(reader, chain[k]);
        reader->styles[chain[k]].building = 0;
    }
    Heap_free(chain);
    return err;
}

ErrorNumber Doc_readStyleSheet(DocReader* reader)
{
    const std::uint32_t lcb = reader->fib.lcb[DocPair_stshf];
    if (lcb == 0)
        return Err_none;
    if (ErrorNumber err = Doc_readTable(reader->tableStream, reader->fib.fc[DocPair_stshf], lcb, &reader->styleBytes);
        err != 0)
        return err;
    reader->styleLength = lcb;
    return Doc_loadStyleSheet(reader);
}

ErrorNumber Doc_loadStyleSheet(DocReader* reader)
{
    const std::uint32_t lcb = reader->styleLength;
    const std::uint8_t* bytes = reader->styleBytes;
    const std::uint32_t cbStshi = lcb >= 2 ? get16(bytes) : 0;
    if (cbStshi < 14)
        return Err_docStyleHeaderShort;
    if (cbStshi > lcb - 2)
        return Err_docStyleHeaderLong;
    std::uint16_t cstd = get16(bytes + 2);
    reader->cbSTDBaseInFile = get16(bytes + 4);
    reader->styleFlags = get16(bytes + 6) & 1;
    reader->stiMaxWhenSaved = get16(bytes + 8);
    reader->istdMaxFixedWhenSaved = get16(bytes + 10);
    reader->nVerBuiltInNamesWhenSaved = get16(bytes + 12);
    reader->defaultFonts[0] = get16(bytes + 14);
    if (cbStshi >= 18) {
        reader->defaultFonts[1] = get16(bytes + 16);
        reader->defaultFonts[2] = get16(bytes + 18);
    }
    if (reader->defaultFonts[0] >= reader->fontCount)
        reader->defaultFonts[0] = 0;
    reader->stylesStart = 2 + cbStshi;
    // The count may promise more STDs than the bytes hold: only those there
    // are styles.
    std::uint32_t present = 0;
    for (std::uint32_t at = reader->stylesStart; present < cstd && at + 2 <= lcb; ++present)
        at += 2 + get16(bytes + at);
    cstd = std::uint16_t(present);
    reader->styleOffsets = static_cast<std::uint32_t*>(Heap_alloc((cstd + 1u) * sizeof(std::uint32_t)));
    reader->styles = static_cast<DocStyle*>(Heap_calloc(cstd + 1u, sizeof(DocStyle)));
    if (reader->styleOffsets == nullptr || reader->styles == nullptr)
        return Err_outOfMemory;
    reader->cstd = cstd;
    std::uint32_t at = reader->stylesStart;
    for (std::uint32_t i = 0; i < cstd; ++i) {
        reader->styleOffsets[i] = at;
        at += 2 + get16(bytes + at);
    }
    if (cstd != 0) {
        DocPap_setDefaults(&reader->styles[0].pap);
        DocChp_setDefaults(&reader->styles[0].chp);
    }
    for (std::uint32_t i = 0; i < cstd; ++i)
        if (ErrorNumber err = Doc_buildStyle(reader, i); err != 0)
            return err;
    for (std::uint32_t i = 0; i < cstd; ++i) {
        if (!reader->styles[i].built)
            continue;
        if (reader->styles[i].sti == 0)
            reader->normalStyle = std::uint16_t(i);
        if (reader->styles[i].sti == 65)
            reader->defaultCharStyle = std::uint16_t(i);
    }
    return Err_none;
}

ErrorNumber Doc_applyCharacterStyle(DocReader* reader, std::uint32_t istd, DocChp* chp)
{
    if (reader->styles == nullptr)
        return Err_none;
    if (istd >= reader->cstd || !reader->styles[istd].built)
        istd = reader->defaultCharStyle;
    if (istd >= reader->cstd || reader->styles[istd].building)
        return Err_none;
    // The style and the bases it needs, nearest first; the building marks
    // are the visited set that ends a loop of bases.
    auto* chain = static_cast<std::uint16_t*>(Heap_alloc(std::size_t(reader->cstd) * sizeof(std::uint16_t)));
    if (chain == nullptr)
        return Err_outOfMemory;
    std::uint32_t length = 0;
    StdView view{};
    for (std::uint32_t current = istd;;) {
        if (findStd(reader, current, &view) != 0)
            break;
        reader->styles[current].building = 1;
        chain[length++] = std::uint16_t(current);
        if (view.istdBase == k_noBase || reader->styles[view.istdBase].built ||
            reader->styles[view.istdBase].building)
            break;
        current = view.istdBase;
    }
    ErrorNumber err = Err_none;
    for (std::uint32_t k = length; k-- > 0;) {
        reader->styles[chain[k]].building = 0;
        if (err != 0 || findStd(reader, chain[k], &view) != 0 || view.sgc != 2)
            continue;
        const std::uint8_t* upx = nullptr;
        std::uint32_t available = 0;
        nameAndUpx(reader, view, nullptr, 0, &upx, &available);
        err = Doc_applyPropertyBlock(nullptr, nullptr, chp, nullptr, DocBlock_styleCharacter, upx, available, reader);
    }
    Heap_free(chain);
    return err;
}

const DocPap* Doc_stylePap(const DocReader* reader, std::uint32_t istd)
{
    if (reader->styles == nullptr)
        return nullptr;
    if (istd < reader->cstd && reader->styles[istd].built)
        return &reader->styles[istd].pap;
    if (reader->normalStyle < reader->cstd && reader->styles[reader->normalStyle].built)
        return &reader->styles[reader->normalStyle].pap;
    return nullptr;
}

const DocChp* Doc_styleChp(const DocReader* reader, std::uint32_t istd)
{
    if (reader->styles == nullptr)
        return nullptr;
    if (istd < reader->cstd && reader->styles[istd].built)
        return &reader->styles[istd].chp;
    if (reader->defaultCharStyle < reader->cstd && reader->styles[reader->defaultCharStyle].built)
        return &reader->styles[reader->defaultCharStyle].chp;
    return nullptr;
}
