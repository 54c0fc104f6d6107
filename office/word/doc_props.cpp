// Word property records: their defaults, the walk of a property-modifier
// list, the appliers of the paragraph, character, section and table groups,
// the operand readers and the Word 6 code table.
#include "office/word/doc_props.h"

#include <array>
#include <cstring>

#include "office/compound_file.h"
#include "office/word/doc_reader.h"
#include "platform/heap.h"

namespace {

std::uint16_t get16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

std::uint32_t get32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// One modifier's operand.
struct Operand {
    // Points into the modifier list being walked, so an Operand must not outlive that list.
    const std::uint8_t* p;
    std::uint16_t code;
    std::uint32_t size;
    // The readers fall back to the next smaller width when bytes are missing, and an empty operand
    // reads as 0. A caller for which that would be wrong has to test size itself.
    std::uint8_t u8() const { return size >= 1 ? p[0] : 0; }
    std::uint16_t u16() const { return size >= 2 ? get16(p) : u8(); }
    // The 16 bits are taken as signed: 0xFFFF becomes -1. A one-byte operand of 0xFF stays 255,
    // because u16 has widened it without a sign.
    std::int16_t s16() const { return std::int16_t(u16()); }
    std::uint32_t u32() const { return size >= 4 ? get32(p) : u16(); }
};

// The Word 6 one-byte codes and the Word 97 codes they become.
constexpr std::array<std::uint16_t, 256> makeWord6Table()
{
    std::array<std::uint16_t, 256> t{};
    // 0xFFFF marks a byte without a known code. Doc_applyGrpprl ends its walk there, since the
    // operand's size is unknown too.
    for (auto& v : t)
        v = 0xFFFF;
    // Fills consecutive bytes with consecutive codes: range(5, 11, 0x2403) gives byte 7 the code
    // 0x2405.
    const auto range = [&](int from, int to, std::uint16_t first) {
        for (int i = from; i <= to; ++i)
            t[std::size_t(i)] = std::uint16_t(first + (i - from));
    };
    // Fills consecutive bytes with codes that do not follow each other. The place in the list is
    // what counts, so a code left out or added would shift the ones after it.
    const auto list = [&](int from, std::initializer_list<std::uint16_t> codes) {
        int i = from;
        for (std::uint16_t c : codes)
            t[std::size_t(i++)] = c;
    };
    list(2, {0x4600, 0xC601, 0x2602});
    range(5, 11, 0x2403);
    list(12, {0xC63E, 0x260A, 0x240C, 0xC60D, 0x840E, 0x840F, 0x4610, 0x8411, 0x6412, 0xA413, 0xA414, 0xC615,
              0x2416, 0x2417, 0x8418, 0x8419, 0x841A, 0x261B});
    range(30, 36, 0x461C);
    t[37] = 0x2423;
    range(38, 42, 0x4424);
    list(43, {0x4629, 0x242A, 0x442B, 0x442C, 0x442D, 0x842E, 0x842F, 0x2430, 0x2431});
    list(63, {0xC7FE, 0xA7FF, 0x0800, 0x0801, 0x0802});
    list(68, {0xCA03, 0x4804, 0x6805, 0x0806, 0x4807, 0xEA08, 0xCA09, 0x080A});
    t[77] = 0xCA0C;
    t[79] = 0xCBFB;
    list(80, {0x4A30, 0xCA31, 0x2A32, 0x2A33});
    // Byte 85 becomes 0x0835 and byte 92 becomes 0x083C. anldToLevel in doc_lists.cpp writes both
    // forms of these codes and relies on the same pairs.
    range(85, 92, 0x0835);
    list(93, {0x4A3D, 0x2A3E, 0xEA3F, 0x8840, 0x4A41, 0x2A42, 0x4A43, 0x2A44, 0x4845, 0x2A46, 0xCA47, 0x2A48,
              0xCA49, 0xCA4A, 0x484B, 0xCA4C, 0x4A4D, 0x484E});
    list(111, {0xCBFC, 0xCBFD});
    list(115, {0xCBFE, 0xCBFF, 0x0855, 0x0856, 0x2E00, 0xCE01});
    range(121, 124, 0x4C02);
    list(131, {0x3000, 0x3001, 0xD202});
    list(136, {0xF203, 0xF204});
    list(138, {0x3005, 0x3006, 0x5007, 0x5008, 0x3009, 0x300A, 0x500B, 0x900C, 0x300D, 0x300E, 0xB00F, 0xB010,
               0x3011, 0x3012, 0x3013, 0x3014, 0x5015, 0x9016, 0xB017, 0xB018, 0x3019, 0x301A, 0x501B, 0x501C,
               0x301D, 0x301E, 0xB01F, 0xB020, 0xB021, 0xB022, 0x9023, 0x9024, 0xB025, 0x5026});
    list(179, {0xD3FE});
    list(181, {0xD3FF});
    list(182, {0x5400, 0x9601, 0x9602, 0x3403, 0x3404, 0xD66F, 0xD606, 0x9407, 0xD66E, 0xD609, 0x740A, 0xD620,
               0x7621, 0x5622, 0x7623, 0x5624, 0x5625, 0xD626, 0x7627});
    return t;
}

// Has an entry for each of the 256 byte values, so a lookup by a byte needs no range check.
constexpr std::array<std::uint16_t, 256> k_word6Codes = makeWord6Table();

// The single-property codes a Word 97 PRM can name by index (0: none).
constexpr std::array<std::uint16_t, 128> makePrmTable()
{
    std::array<std::uint16_t, 128> t{};
    const std::pair<int, std::uint16_t> rows[] = {
        {0x04, 0x2602}, {0x05, 0x2461}, {0x07, 0x2405}, {0x08, 0x2406}, {0x09, 0x2407}, {0x0C, 0x260A},
        {0x0D, 0x2470}, {0x0E, 0x240C}, {0x18, 0x2416}, {0x19, 0x2417}, {0x1D, 0x261B}, {0x25, 0x2423},
        {0x2C, 0x242A}, {0x32, 0x2430}, {0x33, 0x2431}, {0x35, 0x2433}, {0x36, 0x2434}, {0x37, 0x2435},
        {0x38, 0x2436}, {0x39, 0x2437}, {0x3A, 0x2438}, {0x41, 0x0800}, {0x42, 0x0801}, {0x43, 0x0802},
        {0x47, 0x0806}, {0x4B, 0x080A}, {0x4D, 0x2A0C}, {0x4E, 0x0858}, {0x4F, 0x2859}, {0x53, 0x2A33},
        {0x55, 0x0835}, {0x56, 0x0836}, {0x57, 0x0837}, {0x58, 0x0838}, {0x59, 0x0839}, {0x5A, 0x083A},
        {0x5B, 0x083B}, {0x5C, 0x083C}, {0x5E, 0x2A3E}, {0x62, 0x2A42}, {0x68, 0x2A48}, {0x73, 0x2A53},
        {0x74, 0x0854}, {0x75, 0x0855}, {0x76, 0x0856}, {0x78, 0x2640},
    };
    // Entries that no row names stay zero, which Doc_applyPrm takes as having nothing to apply.
    for (const auto& [index, code] : rows)
        t[std::size_t(index)] = code;
    return t;
}

constexpr std::array<std::uint16_t, 128> k_prmCodes = makePrmTable();

// Converts points to 1/65536 inch: 72 points give 65536. The callers pass at most 31, so the
// product stays within 32 bits.
std::uint32_t points(std::uint32_t pts)
{
    return pts * 65536u / 72u;
}

// Borders.
DocBrc brc80(const std::uint8_t* p)
{
    DocBrc b{};
    // All bits set means no border. Type 255 is also what the default records use for it.
    if (get16(p) == 0xFFFF) {
        b.type = 255;
        return b;
    }
    // The width is in eighths of a point: a value of 4 is half a point and gives 455.
    b.width = std::uint32_t(p[0]) * 65536u / (8u * 72u);
    // Types above 25 are drawn as a plain single line, type 1, and an unknown colour falls back to
    // 0.
    b.type = p[1] > 25 ? 1 : p[1];
    b.colour = p[2] > 16 ? 0 : p[2];
    b.space = points(p[3] & 31u);
    return b;
}

// The older border packs everything into 16 bits: width in bits 0 to 2, type in 3 and 4, colour in
// 6 to 10 and space in 11 to 15.
DocBrc brc6(const std::uint8_t* p)
{
    DocBrc b{};
    const std::uint16_t v = get16(p);
    if (v == 0xFFFF) {
        b.type = 255;
        return b;
    }
    // The width counts in steps of three quarters of a point: a value of 2 is 1.5 points and gives
    // 1365.
    b.width = (v & 7u) * 3u * 65536u / (4u * 72u);
    b.type = std::uint8_t((v >> 3) & 3);
    b.colour = std::uint8_t((v >> 6) & 31);
    b.space = points((v >> 11) & 31u);
    return b;
}

// The oldest form describes a border as two lines and the gap between them, three bits each. The
// type is derived from their sum and the width from the second line.
DocBrc brcOld(const std::uint8_t* p)
{
    DocBrc b{};
    const std::uint16_t v = get16(p);
    if (v == 0xFFFF) {
        b.type = 255;
        return b;
    }
    const std::uint32_t line1 = v & 7u;
    const std::uint32_t gap = (v >> 3) & 7u;
    std::uint32_t line2 = (v >> 6) & 7u;
    // Example: lines of 1 and 2 with a gap of 1 make 4, hence type 2 with a width of 2 points, or
    // 1820.
    const std::uint32_t total = line1 + gap + line2;
    if (total <= 3) {
        b.type = std::uint8_t(total);
    } else if (total == 4) {
        b.type = 2;
    } else if (total == 6) {
        b.type = 6;
        line2 = 1;
    } else if (total == 7) {
        b.type = 5;
        line2 = 1;
    } else {
        b.type = 0;
    }
    b.width = points(line2);
    b.space = points((v >> 9) & 31u);
    // This form stores no colour, so a fixed one is used.
    b.colour = 1;
    return b;
}

DocShd shd80(std::uint16_t v)
{
    // Splits 5, 5 and 6 bits from the low end up: 0x0422 gives 2, 1 and 1.
    return DocShd{std::uint8_t(v & 31), std::uint8_t((v >> 5) & 31), std::uint8_t((v >> 10) & 63)};
}

// The Word 97 PAPX of a paragraph page: where its istd starts and how many
// bytes (istd and modifiers) follow, within available.
bool papxLayout(const DocReader* reader, const std::uint8_t* block, std::uint32_t available, std::uint32_t* start,
                std::uint32_t* length)
{
    // The first byte counts 16-bit words, not bytes, and the two versions count differently.
    if (available < 1)
        return false;
    std::uint32_t cw = block[0];
    if (reader->version == DocVersion_word97) {
        // A zero count in Word 97 means that the real count is in the second byte, so the data
        // start one byte later. A nonzero count includes the count byte itself: 5 gives 9 bytes,
        // where Word 6 gives 10.
        if (cw == 0) {
            if (available < 2)
                return false;
            *start = 2;
            *length = 2u * block[1];
        } else {
            *start = 1;
            *length = 2 * cw - 1;
        }
    } else {
        *start = 1;
        *length = 2 * cw;
    }
    if (*start > available)
        return false;
    // A block that claims more than the page has is cut to what is there. Callers must still check
    // that the two bytes of the istd fit.
    if (*length > available - *start)
        *length = available - *start;
    return true;
}

// Toggle operand: below 128 the value, 128 the style's, 129 its opposite.
std::uint8_t toggle(std::uint8_t operand, std::uint8_t styleValue)
{
    if (operand < 128)
        return operand;
    // In a bold style 128 keeps bold and 129 turns it off. Values above 129 act like 129.
    return operand == 128 ? styleValue : std::uint8_t(styleValue ? 0 : 1);
}

// Tab stop changes (0xC60D without tolerances, 0xC615 with them).
ErrorNumber changeTabs(const Operand& op, DocPap* pap)
{
    // The operand holds a count of deletions, their positions, with 0xC615 also their tolerances,
    // then a count of additions, their positions and one descriptor byte for each.
    const bool tolerances = op.code == 0xC615;
    std::uint32_t at = 0;
    if (op.size < 1)
        return Err_docModifierShort;
    const std::uint32_t d = op.p[at++];
    const std::uint32_t delBytes = d * (tolerances ? 4 : 2);
    // The 1 stands for the count of additions, which must be there even if it is zero.
    if (op.size - at < delBytes + 1)
        return Err_docModifierShort;
    for (std::uint32_t i = 0; i < d; ++i) {
        const std::int32_t position = std::int16_t(get16(op.p + at + 2 * i));
        // The tolerances form an array of their own behind all the positions, hence the 2 * d.
        const std::int32_t tolerance = tolerances ? std::int16_t(get16(op.p + at + 2 * d + 2 * i)) : 0;
        std::int16_t kept = 0;
        for (std::int16_t j = 0; j < pap->itbdMac; ++j) {
            const std::int32_t x = pap->rgdxaTab[j];
            // Stops inside the tolerance on either side go: position 720 with tolerance 25 removes
            // those from 695 to 745. Without tolerances the position has to match exactly.
            if (x >= position - tolerance && x <= position + tolerance)
                continue;
            // The stops that remain move down in the same arrays, which keeps their order and
            // needs no second buffer.
            pap->rgdxaTab[kept] = pap->rgdxaTab[j];
            pap->rgtbd[kept] = pap->rgtbd[j];
            ++kept;
        }
        pap->itbdMac = kept;
    }
    at += delBytes;
    const std::uint32_t a = op.p[at++];
    // Each addition takes two bytes of position and one of descriptor.
    if (op.size - at < 3 * a)
        return Err_docModifierShort;
    // Additions beyond the room in the record are dropped without an error, so that the other
    // modifiers still apply.
    for (std::uint32_t i = 0; i < a && pap->itbdMac < DocPap_maxTabs; ++i) {
        const std::int16_t position = std::int16_t(get16(op.p + at + 2 * i));
        const std::uint8_t descriptor = op.p[at + 2 * a + i];
        DocTabStop stop{std::uint8_t(descriptor & 7), std::uint8_t((descriptor >> 3) & 7)};
        // The three-bit fields can hold up to 7, but values above 4 are replaced by 0.
        if (stop.jc > 4)
            stop.jc = 0;
        if (stop.tlc > 4)
            stop.tlc = 0;
        std::int16_t j = 0;
        // Keeps the stops in ascending order. A stop at a position that is already there goes
        // behind the existing one.
        while (j < pap->itbdMac && pap->rgdxaTab[j] <= position)
            ++j;
        // Runs from the end downwards, so that no stop is overwritten before it has been moved.
        for (std::int16_t k = pap->itbdMac; k > j; --k) {
            pap->rgdxaTab[k] = pap->rgdxaTab[k - 1];
            pap->rgtbd[k] = pap->rgtbd[k - 1];
        }
        pap->rgdxaTab[j] = position;
        pap->rgtbd[j] = stop;
        ++pap->itbdMac;
    }
    return Err_none;
}

// The istd a permutation operand gives for istd, or istd when the operand
// does not reach its entry.
std::uint16_t permute(const Operand& op, std::uint16_t istd)
{
    if (op.size < 6)
        return istd;
    const std::uint16_t first = get16(op.p + 2);
    const std::uint16_t last = get16(op.p + 4);
    // Both bounds are left alone, so the subtraction below cannot go negative.
    if (istd <= first || istd >= last)
        return istd;
    // The new numbers start at byte 6, two bytes each, beginning with the one for first. With
    // first 15 and istd 17 the entry is at byte 10.
    const std::uint32_t at = 6 + 2u * (istd - first);
    if (at + 2 > op.size)
        return istd;
    return get16(op.p + at);
}

// Replaces the whole record, including tabs and numbering, so it has to come before the modifiers
// that are meant to stay. An unknown style gives the defaults.
void setPapFromStyle(DocReader* reader, std::uint16_t istd, DocPap* pap)
{
    if (const DocPap* style = Doc_stylePap(reader, istd); style != nullptr)
        *pap = *style;
    else
        DocPap_setDefaults(pap);
}

// Returns "not handled" or "not applicable" for modifiers that the walk in Doc_applyGrpprl may
// pass over; other errors end the walk. tap is needed only to pass it on to a huge property list.
ErrorNumber applyParagraph(const Operand& op, DocPap* pap, DocTap* tap, DocReader* reader)
{
    switch (op.code) {
    case 0x4600:
        setPapFromStyle(reader, op.u16(), pap);
        return Err_none;
    case 0xC601:
        if (op.size == 0)
            return Err_docModifierShort;
        // The record is reloaded only if the style number really changes. Otherwise the direct
        // formatting set so far would be lost.
        if (const std::uint16_t istd = permute(op, pap->istd); istd != pap->istd)
            setPapFromStyle(reader, istd, pap);
        return Err_none;
    case 0x2403: pap->jc = op.u8(); return Err_none;
    case 0x2404: pap->fSideBySide = op.u8(); return Err_none;
    case 0x2405: pap->fKeep = op.u8(); return Err_none;
    case 0x2406: pap->fKeepFollow = op.u8(); return Err_none;
    case 0x2407: pap->fPageBreakBefore = op.u8(); return Err_none;
    case 0x2408: pap->brcl = 0; return Err_none;
    case 0x2409: pap->brcp = 0; return Err_none;
    case 0x260A: pap->ilvl = op.u8(); return Err_none;
    case 0x460B: pap->ilfo = op.u16(); return Err_none;
    case 0x240C: pap->fNoLnn = op.u8(); return Err_none;
    case 0x261B:
        // Two bits for each direction, where 3 means leave as it is: 0x0D sets pcHorz to 1 and
        // keeps pcVert.
        if ((op.u8() & 3) != 3)
            pap->pcHorz = op.u8() & 3;
        if (((op.u8() >> 2) & 3) != 3)
            pap->pcVert = (op.u8() >> 2) & 3;
        return Err_none;
    case 0x2416: pap->fInTable = op.u8(); return Err_none;
    case 0x2417: pap->fTtp = op.u8(); return Err_none;
    case 0x2431: pap->fWidowControl = op.u8(); return Err_none;
    case 0x2441: pap->fBiDi = op.u8(); return Err_none;
    case 0x2640:
        // Takes effect only while the paragraph has one of the styles 1 to 9, so a style change in
        // the same list must stand before it.
        if (pap->istd >= 1 && pap->istd <= 9)
            pap->outlineLevel = std::int8_t(op.u8());
        return Err_none;
    // The indents and the justification come in the Word 97 forms and in
    // the later ones, which newer writers use alone.
    case 0x840E:
    case 0x845D: pap->dxaRight = op.s16(); return Err_none;
    case 0x840F:
    case 0x845E: pap->dxaLeft = op.s16(); return Err_none;
    case 0x8411:
    case 0x8460: pap->dxaLeft1 = op.s16(); return Err_none;
    case 0x2461: pap->jc = op.u8(); return Err_none;
    case 0x6412:
        pap->dyaLine = op.s16();
        // The first two bytes are the spacing; bit 0 of the third says whether it is a multiple of
        // lines or a distance.
        pap->fMultLinespace = op.size >= 3 ? op.p[2] & 1 : 0;
        return Err_none;
    case 0xA413: pap->dyaBefore = op.u16(); return Err_none;
    case 0xA414: pap->dyaAfter = op.u16(); return Err_none;
    case 0x8418: pap->dxaAbs = op.s16(); return Err_none;
    case 0x8419: pap->dyaAbs = op.s16(); return Err_none;
    case 0x841A: pap->dxaWidth = op.s16(); return Err_none;
    case 0x842E: pap->dyaFromText = op.s16(); return Err_none;
    case 0x842F:
    case 0x4622: pap->dxaFromText = op.s16(); return Err_none;
    case 0xC60D:
    case 0xC615: return changeTabs(op, pap);
    case 0xC63E: {
        // The sizes are those that parseAnld in doc_lists.cpp expects for each version. The length
        // is kept with the bytes, as the record has room for the larger form.
        const std::uint32_t need = reader->version == DocVersion_word97 ? 84 : 52;
        if (op.size < need)
            return Err_docModifierShort;
        std::memcpy(pap->anld, op.p, need);
        pap->anldLength = std::uint8_t(need);
        return Err_none;
    }
    case 0x6646: {
        // A huge property list kept in the data stream. One inside another
        // is not followed: each level could name the next without end.
        if (reader->dataStream == nullptr || reader->hugePapxDepth != 0)
            return Err_docModifierNotApplicable;
        if (op.size < 4)
            return Err_docModifierShort;
        std::uint8_t sizeBytes[2];
        std::uint32_t got = 0;
        // The list begins with its own 16-bit size, which has to be read first to know how much to
        // load.
        if (ErrorNumber err = CompoundFile_readAt(reader->dataStream, op.u32(), 2, &got, sizeBytes); err != 0)
            return err;
        std::uint8_t* list = nullptr;
        // The size bytes are loaded again with the list, because Doc_applyPropertyBlock expects
        // them at the front.
        const std::uint32_t length = get16(sizeBytes) + 2u;
        if (ErrorNumber err = Doc_readTable(reader->dataStream, std::int32_t(op.u32()), length, &list); err != 0)
            return err;
        // While the depth is nonzero, another 0x6646 inside the list is refused as not applicable,
        // and the walk goes on behind it. The counter must come down again on every way out, so
        // there is no return between the two lines.
        ++reader->hugePapxDepth;
        ErrorNumber err =
            Doc_applyPropertyBlock(nullptr, pap, nullptr, tap, DocBlock_paragraphList, list, length, reader);
        --reader->hugePapxDepth;
        Heap_free(list);
        return err;
    }
    default:
        if ((op.code >= 0x4424 && op.code <= 0x4427) || (op.code >= 0x461C && op.code <= 0x461F) ||
            (op.code >= 0x6424 && op.code <= 0x6427))
            return Err_none;  // paragraph borders are not shown
        return Err_docModifierNotHandled;
    }
}

// Returns a reference to the style's record or to fallback, so the fallback must live as long as
// the result is used.
const DocChp& styleChpOf(const DocReader* reader, const DocChp* chp, const DocChp& fallback)
{
    const DocChp* style = Doc_styleChp(reader, chp->istd);
    return style != nullptr ? *style : fallback;
}

// The operand is itself a modifier list. It is applied to a scratch record, and each property of
// chp that equals the scratch value goes back to the value of the character style. If the list
// sets bold and the run is bold, the run takes the style's bold; if they differ, the run's stays.
void majority(const Operand& op, DocChp* chp, DocReader* reader)
{
    // The comparison also covers properties the list does not mention, so the start values of this
    // record affect the result.
    DocChp scratch{};
    scratch.istd = 10;
    scratch.hps = 20;
    scratch.lid = scratch.lidFE = 1024;
    scratch.ftc = 4;
    // The list's count is the byte before the operand.
    (void)Doc_applyGrpprl(nullptr, nullptr, &scratch, nullptr, DocBlock_chpx, op.size, op.p, reader);
    DocChp defaults;
    DocChp_setDefaults(&defaults);
    const DocChp& style = styleChpOf(reader, chp, defaults);
// Written as a macro because the same comparison runs over fields of different types and names.
#define NIMBO_DOC_MAJORITY(field) \
    if (chp->field == scratch.field) \
        chp->field = style.field;
    NIMBO_DOC_MAJORITY(fBold)
    NIMBO_DOC_MAJORITY(fItalic)
    NIMBO_DOC_MAJORITY(fStrike)
    NIMBO_DOC_MAJORITY(fOutline)
    NIMBO_DOC_MAJORITY(fShadow)
    NIMBO_DOC_MAJORITY(fSmallCaps)
    NIMBO_DOC_MAJORITY(fCaps)
    NIMBO_DOC_MAJORITY(ftc)
    NIMBO_DOC_MAJORITY(hps)
    NIMBO_DOC_MAJORITY(hpsPos)
    NIMBO_DOC_MAJORITY(kul)
    NIMBO_DOC_MAJORITY(ico)
#undef NIMBO_DOC_MAJORITY
}

ErrorNumber applyCharacter(const Operand& op, DocChp* chp, DocReader* reader)
{
    // Serves as the style for toggles and resets when chp->istd has no style record.
    DocChp defaults;
    DocChp_setDefaults(&defaults);
    switch (op.code) {
    // The eight toggles look at the style and not at the run's present value, so applying the same
    // modifier twice gives the same result.
    case 0x0835: chp->fBold = toggle(op.u8(), styleChpOf(reader, chp, defaults).fBold); return Err_none;
    case 0x0836: chp->fItalic = toggle(op.u8(), styleChpOf(reader, chp, defaults).fItalic); return Err_none;
    case 0x0837: chp->fStrike = toggle(op.u8(), styleChpOf(reader, chp, defaults).fStrike); return Err_none;
    case 0x0838: chp->fOutline = toggle(op.u8(), styleChpOf(reader, chp, defaults).fOutline); return Err_none;
    case 0x0839: chp->fShadow = toggle(op.u8(), styleChpOf(reader, chp, defaults).fShadow); return Err_none;
    case 0x083A: chp->fSmallCaps = toggle(op.u8(), styleChpOf(reader, chp, defaults).fSmallCaps); return Err_none;
    case 0x083B: chp->fCaps = toggle(op.u8(), styleChpOf(reader, chp, defaults).fCaps); return Err_none;
    case 0x083C: chp->hidden = toggle(op.u8(), styleChpOf(reader, chp, defaults).hidden); return Err_none;
    case 0x0800: chp->fRMarkDel = op.u8(); return Err_none;
    case 0x0801: chp->fRMark = op.u8(); return Err_none;
    case 0x0802: chp->fFldVanish = op.u8(); return Err_none;
    case 0x0806: chp->fData = op.u8(); return Err_none;
    case 0x080A: chp->fOle2 = op.u8(); return Err_none;
    case 0x0854: chp->fImprint = op.u8(); return Err_none;
    case 0x0855: chp->fSpec = op.u8(); return Err_none;
    case 0x0856: chp->fObj = op.u8(); return Err_none;
    case 0x0858: chp->fEmboss = op.u8(); return Err_none;
    case 0x085A: chp->fBiDi = op.u8(); return Err_none;
    case 0x0868: chp->fUsePgsuSettings = op.u8(); return Err_none;
    case 0x2A53: chp->fDStrike = op.u8(); return Err_none;
    case 0x6A03:
    case 0xCA03:
        // fSpec marks a character that stands for something else, here a picture at the offset
        // that follows.
        chp->fSpec = 1;
        chp->fcPic = op.u32();
        return Err_none;
    case 0x680E: chp->fcObj = op.u32(); return Err_none;
    case 0x6A09:
        chp->fSpec = 1;
        chp->ftcSym = op.u16();
        // Both forms start with the font. This one has a 16-bit character behind it, while 0xCA09
        // has a single byte; a missing character reads as 0.
        chp->xchSym = op.size >= 4 ? get16(op.p + 2) : 0;
        return Err_none;
    case 0xCA09:
        chp->fSpec = 1;
        chp->ftcSym = op.u16();
        chp->xchSym = op.size >= 3 ? op.p[2] : 0;
        return Err_none;
    case 0x2A0C:
    case 0xCA0C:
        chp->icoHighlight = op.code == 0x2A0C ? op.u8() & 0x1F : op.u8();
        // Derived from the colour, so a highlight colour of 0 switches the highlight off.
        chp->fHighlight = chp->icoHighlight != 0;
        return Err_none;
    case 0x4A30:
        // Set before the style is applied, and later toggles in the same list are resolved against
        // this new style.
        chp->istd = op.u16();
        return Doc_applyCharacterStyle(reader, op.u16(), chp);
    case 0xCA31: {
        const std::uint16_t istd = permute(op, chp->istd);
        // As for paragraphs, an unchanged style number must not reset the run's direct formatting.
        if (istd == chp->istd)
            return Err_none;
        if (const DocChp* style = Doc_styleChp(reader, istd); style != nullptr)
            *chp = *style;
        return Err_none;
    }
    case 0x2A32:
        chp->fBold = chp->fItalic = chp->fOutline = chp->fStrike = chp->fShadow = 0;
        chp->fSmallCaps = chp->fCaps = chp->hidden = chp->kul = chp->ico = 0;
        return Err_none;
    case 0x2A33: {
        // Saved across the reset because fSpec belongs to what the character is and not to how it
        // looks. Losing it would turn a picture or symbol into plain text.
        const std::uint8_t fSpec = chp->fSpec;
        *chp = styleChpOf(reader, chp, defaults);
        chp->fSpec = fSpec;
        return Err_none;
    }
    case 0x4A3D:
    case 0x4A4F: chp->ftc = op.u16(); return Err_none;
    case 0x4A50: chp->ftcFE = op.u16(); return Err_none;
    case 0x4A51: chp->ftcOther = op.u16(); return Err_none;
    case 0x2A3E: chp->kul = op.u8(); return Err_none;
    case 0x2A42: chp->ico = op.u8(); return Err_none;
    case 0x2A48: chp->iss = op.u8(); return Err_none;
    case 0x4A43:
    case 0xCA49: chp->hps = op.u16(); return Err_none;
    case 0x4A4D: {
        // The operand is a percentage: 20 half-points at 150 give 30. The result is held to 0 to
        // 65535 before it goes back into 16 bits.
        const std::int32_t hps = std::int32_t(chp->hps) * op.s16() / 100;
        chp->hps = std::uint16_t(hps < 0 ? 0 : hps > 0xFFFF ? 0xFFFF : hps);
        return Err_none;
    }
    case 0x4845: chp->hpsPos = op.s16(); return Err_none;
    case 0x484B: chp->hpsKern = op.u16(); return Err_none;
    case 0x8840: chp->dxaSpace = op.s16(); return Err_none;
    case 0x4A41:
    case 0x486D: chp->lid = op.u16(); return Err_none;
    case 0x486E: chp->lidFE = op.u16(); return Err_none;
    case 0x6870:
        chp->red = op.size >= 1 ? op.p[0] : 0;
        chp->green = op.size >= 2 ? op.p[1] : 0;
        chp->blue = op.size >= 3 ? op.p[2] : 0;
        // 255 is no palette index: it tells that the colour is in red, green and blue. A later
        // 0x2A42 puts an index back.
        chp->ico = 255;
        return Err_none;
    case 0xEA08:
        chp->fChsDiff = op.u8();
        chp->chs = op.size >= 3 ? get16(op.p + 1) : 0;
        return Err_none;
    case 0x4866: chp->shd = shd80(op.u16()); return Err_none;
    case 0x4804:
    case 0x4863: (op.code == 0x4804 ? chp->ibstRMark : chp->ibstRMarkDel) = op.u16(); return Err_none;
    case 0x6805:
    case 0x6864: (op.code == 0x6805 ? chp->dttmRMark : chp->dttmRMarkDel) = op.u32(); return Err_none;
    case 0x4807:
    case 0x4867: chp->idslRMark = op.u16(); return Err_none;
    case 0xCA57:
        // One byte for the flag, two for the author's index and four for the date.
        if (op.size < 7)
            return Err_docModifierShort;
        chp->fPropRMark = op.p[0];
        chp->ibstPropRMark = get16(op.p + 1);
        chp->dttmPropRMark = get32(op.p + 3);
        return Err_none;
    case 0xCA62:
        // The seven bytes of the mark are followed by 16 units of text, which makes 39.
        if (op.size < 39)
            return Err_docModifierShort;
        chp->fDispFldRMark = op.p[0];
        chp->ibstDispFldRMark = get16(op.p + 1);
        chp->dttmDispFldRMark = get32(op.p + 3);
        for (int i = 0; i < 16; ++i)
            chp->xstDispFldRMark[i] = char16_t(get16(op.p + 7 + 2 * i));
        // The last unit is overwritten with zero, so the text is closed even if the data fill all
        // 16 units; 15 characters remain at most.
        chp->xstDispFldRMark[15] = 0;
        return Err_none;
    case 0x2859: chp->sfxText = op.u8(); return Err_none;
    case 0x286F: chp->idctHint = op.u8(); return Err_none;
    // Nothing is stored; only the operand's length is checked.
    case 0x6865: return op.size < 4 ? Err_docModifierShort : Err_none;
    case 0xCA47:
    case 0xCA4C: majority(op, chp, reader); return Err_none;
    default: return Err_docModifierNotHandled;
    }
}

ErrorNumber applySection(const Operand& op, DocSep* sep)
{
    switch (op.code) {
    case 0x3009: sep->bkc = op.u8(); return Err_none;
    case 0x300A: sep->titlePage = op.u8(); return Err_none;
    case 0x300E: sep->nfcPgn = op.u8(); return Err_none;
    case 0x3014: sep->grpfIhdt = op.u8(); return Err_none;
    case 0xB01F: sep->xaPage = op.u16(); return Err_none;
    case 0xB020: sep->yaPage = op.u16(); return Err_none;
    case 0xB021: sep->dxaLeft = op.u16(); return Err_none;
    case 0xB022: sep->dxaRight = op.u16(); return Err_none;
    case 0x9023: sep->dyaTop = op.s16(); return Err_none;
    case 0x9024: sep->dyaBottom = op.s16(); return Err_none;
    case 0xB017: sep->dyaHdrTop = op.u16(); return Err_none;
    case 0xB018: sep->dyaHdrBottom = op.u16(); return Err_none;
    case 0x500B: sep->ccolM1 = op.u16(); return Err_none;
    case 0x3005: sep->fEvenlySpaced = op.u8(); return Err_none;
    case 0x900C: sep->dxaColumns = op.s16(); return Err_none;
    case 0x3019: sep->fLBetween = op.u8(); return Err_none;
    case 0xF203:
    case 0xF204: {
        // One byte for the column and two for its width or spacing.
        if (op.size < 3)
            return Err_docModifierShort;
        // The top bit is not part of the column number. A column beyond the record is skipped, and
        // the rest of the list still applies.
        const std::uint32_t column = op.p[0] & 0x7Fu;
        if (column >= DocSep_maxColumns)
            return Err_docModifierNotApplicable;  // no room for it
        (op.code == 0xF203 ? sep->columns[column].width : sep->columns[column].spacing) = get16(op.p + 1);
        return Err_none;
    }
    case 0x702B:
    case 0x702C:
    case 0x702D:
    case 0x702E:
        if (op.size < 4)
            return Err_docModifierShort;
        // The four codes follow each other, so 0x702B fills border 0 and 0x702E border 3.
        sep->borders[op.code - 0x702B] = brc80(op.p);
        return Err_none;
    case 0xD202:
        // Must be complete: DocList_sectionOutline in doc_lists.cpp takes the data only from a
        // length of 212 upwards.
        if (op.size < 212)
            return Err_docModifierShort;
        std::memcpy(sep->olstAnm, op.p, 212);
        sep->olstLength = 212;
        return Err_none;
    case 0x3000: sep->cnsPgn = op.u8(); return Err_none;
    case 0x3001: sep->iHeadingPgn = op.u8(); return Err_none;
    case 0x3006: sep->fUnlocked = op.u8(); return Err_none;
    case 0x300D: sep->fAutoPgn = op.u8(); return Err_none;
    case 0x3011: sep->fPgnRestart = op.u8(); return Err_none;
    case 0x3012: sep->fEndnote = op.u8(); return Err_none;
    case 0x3013: sep->lnc = op.u8(); return Err_none;
    case 0x301A: sep->vjc = op.u8(); return Err_none;
    case 0x301D: sep->dmOrientPage = op.u8(); return Err_none;
    case 0x3228: sep->fBiDi = op.u8(); return Err_none;
    case 0x322A: sep->fRTLGutter = op.u8(); return Err_none;
    case 0x5007: sep->dmBinFirst = op.u16(); return Err_none;
    case 0x5008: sep->dmBinOther = op.u16(); return Err_none;
    case 0x5015: sep->nLnnMod = op.u16(); return Err_none;
    case 0x501B: sep->lnnMin = op.u16(); return Err_none;
    case 0x501C: sep->pgnStart = op.u16(); return Err_none;
    case 0x5026: sep->dmPaperReq = op.u16(); return Err_none;
    case 0x5033: sep->wTextFlow = op.u16(); return Err_none;
    case 0x522F: sep->pgbProp = op.u16(); return Err_none;
    case 0xB00F: sep->dyaPgn = op.u16(); return Err_none;
    case 0xB010: sep->dxaPgn = op.u16(); return Err_none;
    case 0x9016: sep->dxaLnn = op.s16(); return Err_none;
    case 0x9031: sep->dyaLinePitch = op.s16(); return Err_none;
    case 0xB025: sep->dzaGutter = op.s16(); return Err_none;
    case 0x7030: sep->dxtCharSpace = std::int32_t(op.u32()); return Err_none;
    case 0xD227: return op.size < 7 ? Err_docModifierShort : Err_none;
    default: return Err_docModifierNotHandled;
    }
}

// sprmTDefTable and its older forms: cell count, boundaries, cells.
void defineTable(const Operand& op, DocTap* tap)
{
    if (op.size < 1)
        return;
    std::uint32_t cells = op.p[0];
    if (cells > DocTap_maxCells)
        cells = DocTap_maxCells;  // the record holds 64 cells
    // Set after the limit, so loops that run to itcMac stay inside the arrays.
    tap->itcMac = std::int16_t(cells);
    std::uint32_t at = 1;
    // There is one boundary more than cells. If the data end early, the remaining entries keep
    // what they had. at does not pass op.size, so the subtraction cannot wrap.
    for (std::uint32_t i = 0; i <= cells && op.size - at >= 2; ++i, at += 2)
        tap->rgdxaCenter[i] = std::int16_t(get16(op.p + at));
    // A 20-byte cell has two bytes of flags, two unused and four borders of four bytes; a 10-byte
    // cell has two of flags and four borders of two.
    const std::uint32_t cellSize = op.code == 0xD608 ? 20 : 10;
    for (std::uint32_t i = 0; i < cells && op.size - at >= cellSize; ++i, at += cellSize) {
        DocCell& cell = tap->rgtc[i];
        const std::uint8_t* p = op.p + at;
        if (op.code == 0xD608) {
            cell.flags = get16(p) & 0x1FF;
            for (int b = 0; b < 4; ++b)
                cell.borders[b] = brc80(p + 4 + 4 * b);
        } else {
            cell.flags = get16(p) & 3;
            // 0xD606 and 0xD66E share the cell layout but not the border form, so the code has to
            // choose the decoder.
            for (int b = 0; b < 4; ++b)
                cell.borders[b] = op.code == 0xD606 ? brcOld(p + 2 + 2 * b) : brc6(p + 2 + 2 * b);
        }
    }
}

ErrorNumber applyTable(const Operand& op, DocTap* tap)
{
    switch (op.code) {
    case 0x5400: tap->jc = op.u16(); return Err_none;
    case 0x9601: {
        // Moves the row so that its first boundary plus half the gap lands on the operand. Operand
        // 0, half gap 108 and first boundary -50 give a shift of -58 and a new boundary of -108.
        const std::int32_t shift = op.s16() - tap->dxaGapHalf - tap->rgdxaCenter[0];
        // itcMac is signed and limited here once more, because one boundary more than the cells is
        // moved.
        const std::int32_t cells = tap->itcMac < 0 ? 0 : tap->itcMac > DocTap_maxCells ? DocTap_maxCells : tap->itcMac;
        for (std::int32_t i = 0; i <= cells; ++i)
            tap->rgdxaCenter[i] = std::int16_t(tap->rgdxaCenter[i] + shift);
        return Err_none;
    }
    case 0x9602:
        // Only the first boundary moves, so that the text edge, boundary plus half gap, stays put:
        // -108 with 108 changed to 70 gives -70. The old half gap is needed here and must be
        // replaced afterwards.
        tap->rgdxaCenter[0] = std::int16_t(tap->rgdxaCenter[0] + tap->dxaGapHalf - op.s16());
        tap->dxaGapHalf = op.s16();
        return Err_none;
    case 0x3403: tap->fCantSplit = op.u8(); return Err_none;
    case 0x3404: tap->fTableHeader = op.u8(); return Err_none;
    case 0x9407: tap->dyaRowHeight = op.s16(); return Err_none;
    case 0x740A:
        if (op.size < 4)
            return Err_docModifierShort;
        tap->itl = std::int16_t(get16(op.p));
        tap->grfatl = get16(op.p + 2) & 0x1FF;
        return Err_none;
    case 0x560B: tap->fBiDi = op.u16(); return Err_none;
    case 0xD608:
    case 0xD606:
    case 0xD66E: defineTable(op, tap); return Err_none;
    case 0xD605:
        // Six borders of four bytes.
        if (op.size < 24)
            return Err_docModifierShort;
        for (int b = 0; b < 6; ++b)
            tap->borders[b] = brc80(op.p + 4 * b);
        return Err_none;
    case 0xD66F:
        // The same six borders in the two-byte form.
        if (op.size < 12)
            return Err_docModifierShort;
        for (int b = 0; b < 6; ++b)
            tap->borders[b] = brc6(op.p + 2 * b);
        return Err_none;
    case 0xD609:
        // Two bytes for each cell. Cells the operand does not reach keep their shading.
        for (std::uint32_t i = 0; i < DocTap_maxCells && 2 * i + 2 <= op.size; ++i)
            tap->rgshd[i] = shd80(get16(op.p + 2 * i));
        return Err_none;
    case 0xD612:
        // Ten bytes for each cell: four of foreground, four of background and two of the older
        // shading. An incomplete last entry is left out.
        for (std::uint32_t i = 0; i < DocTap_maxCells && 10 * i + 10 <= op.size; ++i) {
            const std::uint8_t* p = op.p + 10 * i;
            DocCellColour& colour = tap->colours[i];
            // Red, green, blue and the inverted top byte: the automatic
            // colour 0xFF000000 becomes four zero bytes.
            for (int k = 0; k < 3; ++k) {
                colour.fore[k] = p[k];
                colour.back[k] = p[4 + k];
            }
            colour.fore[3] = std::uint8_t(~p[3]);
            colour.back[3] = std::uint8_t(~p[7]);
            if (get32(p) == 0xFF000000u)
                std::memset(colour.fore, 0, 4);
            if (get32(p + 4) == 0xFF000000u)
                std::memset(colour.back, 0, 4);
            colour.shd = shd80(get16(p + 8));
        }
        tap->fullColour = 1;
        return Err_none;
    default: return Err_docModifierNotHandled;
    }
}

}  // namespace

// Gives 0xFFFF for a byte without a known meaning; callers have to test for it before they take
// the code apart.
std::uint16_t Doc_word6Code(std::uint8_t code)
{
    return k_word6Codes[code];
}

void DocPap_setDefaults(DocPap* pap)
{
    *pap = DocPap{};
    pap->fWidowControl = 1;
    // 240 counted as a multiple is single line spacing.
    pap->dyaLine = 240;
    pap->fMultLinespace = 1;
    pap->outlineLevel = 9;
    // 255 is the mark for no border, as the border decoders set it. Zero from the cleared record
    // would be a different type.
    for (DocBrc& b : pap->borders)
        b.type = 255;
}

void DocChp_setDefaults(DocChp* chp)
{
    *chp = DocChp{};
    // In half-points, so 10 points.
    chp->hps = 20;
    chp->lid = chp->lidFE = 1024;
    chp->scale = 100;
    chp->istd = 10;
}

void DocSep_setDefaults(DocSep* sep)
{
    *sep = DocSep{};
    sep->bkc = 2;
    // Lengths are in twips, 1440 to the inch: a page of 8.5 by 11 inches with margins of 1.25
    // inches at the sides and 1 inch above and below.
    sep->xaPage = sep->xaPage2 = 12240;
    sep->yaPage = sep->yaPage2 = 15840;
    sep->dxaLeft = sep->dxaRight = 1800;
    sep->dyaTop = sep->dyaBottom = 1440;
    sep->dyaHdrTop = sep->dyaHdrBottom = 720;
    for (DocBrc& b : sep->borders)
        b.type = 255;
    sep->fEvenlySpaced = 1;
    sep->dxaColumns = 720;
    sep->fEndnote = 1;
    sep->dmOrientPage = 1;
    sep->pgnStart = 1;
    sep->dxaPgn = sep->dyaPgn = 720;
}

// Walks the modifiers one by one: finds the code, works out its operand's size and passes both to
// the applier of its group. A list that breaks off or holds an unknown Word 6 byte ends the walk
// without an error, and what was applied so far stays. Records passed as null make their group's
// modifiers be skipped.
ErrorNumber Doc_applyGrpprl(DocSep* sep, DocPap* pap, DocChp* chp, DocTap* tap, int kind, std::uint32_t length,
                            const std::uint8_t* modifiers, DocReader* reader)
{
    const bool word97 = reader->version == DocVersion_word97;
    if (!word97 && reader->version != DocVersion_word6)
        return Err_docModifierVersion;
    std::uint32_t at = 0;
    for (;;) {
        std::uint16_t code = 0;
        if (word97) {
            // The shortest step is a two-byte code and one operand byte. at stays at or below
            // length throughout, so the subtraction cannot wrap.
            if (length - at < 3)
                return Err_none;
            code = get16(modifiers + at);
            at += 2;
        } else {
            if (length - at < 2)
                return Err_none;
            code = Doc_word6Code(modifiers[at]);
            at += 1;
            if (code == 0xFFFF)
                return Err_none;
        }
        // A zero code is padding at the end of the list.
        if (code == 0)
            return Err_none;
        // Bits 10 to 12 name the group: 0x2403 gives 1 for paragraphs and 0x2A42 gives 2 for
        // characters.
        const std::uint32_t group = (code >> 10) & 7;
        if (group < 1 || group > 5)
            return Err_none;
        std::uint32_t size = 0;
        const std::uint32_t left = length - at;
        // The top three bits give the operand's size: 0x4A43 gives 2, which means two bytes. The
        // value 6 means a size that depends on the data.
        switch (code >> 13) {
        case 0:
        // 0x2A33 is the exception among the one-byte codes here: counting a byte for it would put
        // the walk one byte off for the rest of the list.
        case 1: size = code == 0x2A33 ? 0 : 1; break;
        case 2:
        case 4:
        case 5: size = 2; break;
        case 3: size = 4; break;
        case 7: size = 3; break;
        default:
            if (code == 0xD606 || code == 0xD608 || code == 0xD66E) {
                if (left < 2)
                    return Err_none;
                const std::uint32_t count = get16(modifiers + at);
                at += 2;
                // The 16-bit count is one larger than the bytes that follow it. Zero is caught so
                // that the subtraction does not wrap.
                size = count == 0 ? 0 : count - 1;
            } else if (code == 0xC615) {
                if (left < 1)
                    return Err_none;
                const std::uint32_t count = modifiers[at++];
                // 255 says that the size does not fit a byte; it then follows from the two counts
                // in the operand. With 10 deletions and 80 additions it is 40 + 240 + 2 = 282.
                if (count != 255) {
                    size = count;
                } else {
                    if (length - at < 1)
                        return Err_none;
                    const std::uint32_t d = modifiers[at];
                    if (length - at < 1 + 4 * d + 1)
                        return Err_none;
                    const std::uint32_t a = modifiers[at + 1 + 4 * d];
                    size = 4 * d + 3 * a + 2;
                }
            } else if (code == 0xD605) {
                if (left < 1)
                    return Err_none;
                // The count byte is passed over and the size is fixed at six borders of four
                // bytes.
                at += 1;
                size = 24;
            } else if (!word97 && (code == 0xD620 || code == 0xD626)) {
                // In Word 6 lists these two have no count byte in front of the operand, so the
                // size has to be known here.
                size = 5;
            } else if (code == 0xD66F) {
                size = 12;
            } else {
                if (left < 1)
                    return Err_none;
                size = modifiers[at++];
            }
        }
        // An operand that reaches past the list is not applied, not even in part.
        if (size > length - at)
            return Err_none;
        const Operand op{modifiers + at, code, size};
        // Moved on before the applier is called, so the walk keeps its place even when a modifier
        // is skipped or not handled.
        at += size;
        ErrorNumber err = Err_docModifierNotApplicable;
        // A modifier is applied only if its record was passed and the kind of block fits the
        // group. Table modifiers come in paragraph blocks, which is why groups 1 and 5 accept the
        // same kinds.
        if (group == 1 && pap != nullptr && kind >= 1 && kind <= 3)
            err = applyParagraph(op, pap, tap, reader);
        else if (group == 2 && chp != nullptr && kind >= 6 && kind <= 8)
            err = applyCharacter(op, chp, reader);
        else if (group == 4 && sep != nullptr && (kind == 11 || kind == 12))
            err = applySection(op, sep);
        else if (group == 5 && tap != nullptr && kind >= 1 && kind <= 3)
            err = applyTable(op, tap);
        // Group 3 (pictures): no conversion passes a picture record.
        if (err != Err_none && err != Err_docModifierNotApplicable && err != Err_docModifierNotHandled)
            return err;
    }
}

// Finds where the modifiers start in a block and how many bytes they take, since each kind has its
// own header, and then lets Doc_applyGrpprl walk them. Sizes larger than available are cut down.
ErrorNumber Doc_applyPropertyBlock(DocSep* sep, DocPap* pap, DocChp* chp, DocTap* tap, int kind,
                                   const std::uint8_t* block, std::uint32_t available, DocReader* reader)
{
    if (block == nullptr || (sep == nullptr && pap == nullptr && chp == nullptr && tap == nullptr))
        return Err_none;
    // skip is the number of bytes between the size and the modifiers, and less is how many of them
    // the size includes.
    const auto sized16 = [&](std::uint32_t skip, std::uint32_t less) -> ErrorNumber {
        if (available < 2)
            return Err_none;
        std::uint32_t size = get16(block);
        // A size smaller than the part it should include becomes 0 instead of wrapping.
        size = size < less ? 0 : size - less;
        if (2 + skip > available)
            return Err_none;
        if (size > available - 2 - skip)
            size = available - 2 - skip;
        return Doc_applyGrpprl(sep, pap, chp, tap, kind, size, block + 2 + skip, reader);
    };
    switch (kind) {
    case DocBlock_styleParagraph:
        // The size covers a two-byte style number in front of the modifiers: a size of 10 means 8
        // bytes of modifiers from byte 4 on.
        return sized16(2, 2);
    case DocBlock_papx: {
        std::uint32_t start = 0, length = 0;
        if (!papxLayout(reader, block, available, &start, &length) || length < 2)
            return Err_none;
        // The style comes first and the block's modifiers go on top of it; the other way round the
        // style would wipe them out.
        if (pap != nullptr)
            setPapFromStyle(reader, get16(block + start), pap);
        return Doc_applyGrpprl(sep, pap, chp, tap, kind, length - 2, block + start + 2, reader);
    }
    case DocBlock_paragraphList:
    case DocBlock_styleCharacter:
    case DocBlock_characterList:
    case DocBlock_sepx:
    case DocBlock_sectionList:
        return sized16(0, 0);
    case DocBlock_chpx: {
        if (available < 1)
            return Err_none;
        // This kind has a one-byte count, which is limited to what lies behind it.
        const std::uint32_t size = block[0] < available - 1 ? block[0] : available - 1;
        return Doc_applyGrpprl(sep, pap, chp, tap, kind, size, block + 1, reader);
    }
    default:
        return Err_docBlockKind;
    }
}

ErrorNumber Doc_applyPrm(DocSep* sep, DocPap* pap, DocChp* chp, DocTap* tap, int kind, std::uint16_t prm,
                         DocReader* reader)
{
    if (prm == 0)
        return Err_none;
    // Bit 0 tells the two forms apart. If set, the other 15 bits are the index of a property group
    // stored with the piece table; if clear, the value holds a single modifier.
    if ((prm & 1) != 0) {
        const std::uint32_t group = prm >> 1;
        const DocPieces& pieces = reader->pieces;
        // The index comes from the document, so it is tested before the table of offsets is read.
        if (group >= pieces.groupCount)
            return Err_docBadTables;
        const std::uint32_t at = pieces.groups[group];
        return Doc_applyPropertyBlock(sep, pap, chp, tap, kind, pieces.clx + at, pieces.clxLength - at, reader);
    }
    // One modifier with a one-byte operand.
    std::uint8_t list[3];
    std::uint32_t length = 0;
    // Bits 1 to 7 name the property and the high byte is its operand. 0x01AA gives index 0x55 and
    // value 1.
    const std::uint8_t index = (prm >> 1) & 0x7F;
    const std::uint8_t value = std::uint8_t(prm >> 8);
    if (reader->version == DocVersion_word6) {
        // For Word 6 the index already is the one-byte code, and the walk translates it: 0x55 is
        // 85 and becomes 0x0835.
        list[0] = index;
        list[1] = value;
        length = 2;
    } else {
        const std::uint16_t code = k_prmCodes[index];
        if (code == 0)
            return Err_none;
        // The modifier is written out as a small list, low byte of the code first, so that the
        // normal walk can apply it: index 0x55 with value 1 becomes 0x35, 0x08, 0x01.
        list[0] = std::uint8_t(code);
        list[1] = std::uint8_t(code >> 8);
        list[2] = value;
        length = 3;
    }
    return Doc_applyGrpprl(sep, pap, chp, tap, kind, length, list, reader);
}
