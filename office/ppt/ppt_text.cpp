// PowerPoint text records: the property records of characters and paragraphs
// in their several field orders, the master text styles and how they complete
// each other, style runs, rulers and header/footer settings.
#include "office/ppt/ppt_text.h"

#include <cstring>
#include <initializer_list>

#include "platform/heap.h"

namespace {

// Turns the bytes of text property records, style runs, rulers and header/footer containers into
// structs. Each property record opens with a mask announcing which fields follow, and the record
// readers return the bytes used so that a caller can step to the next record; 0 means failure. The
// master styles have to be read before PptImport_inheritMasterStyles fills their gaps, and a ruler
// can only be applied to runs already read. The out structs have masks of their own, and merging
// fills only fields whose bit is unset, so the order of the merges decides which source wins.
std::uint16_t read16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

// Each byte is widened before the shift: p[3] << 24 on a plain int would run into the sign bit for
// bytes of 0x80 and above.
std::uint32_t read32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// What a paragraph field holds.
enum Field : std::uint8_t {
    F_char,
    F_font,
    F_size,
    F_colour,
    F_align,
    F_spacing,
    F_before,
    F_after,
    F_margin,
    F_indent,
    F_tab,
    F_direction,
    F_skip,
    F_tabs,
    // One 2-byte value for this bit and for each set bit directly above it, up to the first clear
    // one.
    F_group,
    F_skipBoth,  // 2 bytes skipped when every bit of the entry is set
};

// One step of a field order. An entry of several bits stands for a single value that is present
// when at least one of them is set, except for F_skipBoth.
struct FieldEntry {
    std::uint32_t bit;
    Field field;
};

// Style runs of slide text: the fields in the order the records hold them
// (alignment and spacing come before the margins, which the ruler gives;
// the tab stops are a counted list).
constexpr FieldEntry k_styleRunOrder[] = {
    {0x80, F_char},       {0x10, F_font},      {0x40, F_size},    {0x20, F_colour},
    {0x800, F_align},     {0x1000, F_spacing}, {0x2000, F_before}, {0x4000, F_after},
    {0x100, F_skip},      {0x400, F_skip},     {0x200, F_skip},   {0x100000, F_tabs},
    {0x10000, F_skip},    {0xE0000, F_skip},   {0x200000, F_direction},
};

// The position in the table is the position in the record, so reordering entries misreads all that
// follows. Here 0x8000 and 0x10000 announce the margin and the indent, and the counted tab list
// comes before the values of the lower bits 0x40000 to 0x100000.
constexpr FieldEntry k_masterFirstOrder[] = {
    {0x80, F_char},     {0x10, F_font},      {0x40, F_size},     {0x20, F_colour},
    {0xF00, F_align},   {0x1000, F_spacing}, {0x2000, F_before}, {0x4000, F_after},
    {0x8000, F_margin}, {0x10000, F_indent}, {0x20000, F_tab},   {0x200000, F_tabs},
    {0x40000, F_skip},  {0x80000, F_skip},   {0x100000, F_skip}, {0x400000, F_group},
};

// The same bits mean other things than at the first level: the margin is at 0x100 and the indent
// at 0x400, 0x8000 is skipped, and 0x200000 is a plain 2-byte value instead of a list. A mask with
// both 0x100000 and 0x200000 skips 6 bytes, 2 for each bit and 2 more for the pair.
constexpr FieldEntry k_masterLevelOrder[] = {
    {0x80, F_char},        {0x10, F_font},       {0x40, F_size},       {0x20, F_colour},     {0x800, F_align},
    {0x1000, F_spacing},   {0x2000, F_before},   {0x4000, F_after},    {0x8000, F_skip},     {0x100, F_margin},
    {0x400, F_indent},     {0x200, F_skip},      {0x20000, F_tab},     {0x40000, F_skip},    {0x80000, F_skip},
    {0x100000, F_skip},    {0x200000, F_skip},   {0x300000, F_skipBoth},   {0x400000, F_skip},   {0x800000, F_skip},
    {0x10000000, F_skip},  {0x20000000, F_skip}, {0x40000000, F_skip}, {0x80000000, F_skip},
};

// Follows the further-level order up to 0x40000 and ends there, so higher mask bits take up no
// bytes in these records.
constexpr FieldEntry k_masterCentreOrder[] = {
    {0x80, F_char},      {0x10, F_font},    {0x40, F_size},     {0x20, F_colour},  {0x800, F_align},
    {0x1000, F_spacing}, {0x2000, F_before}, {0x4000, F_after}, {0x8000, F_skip},  {0x100, F_margin},
    {0x400, F_indent},   {0x200, F_skip},   {0x20000, F_tab},   {0x40000, F_skip},
};

// Walks the order table and consumes the bytes of the entries the mask announces, storing the
// known fields and stepping over the rest. Skipped fields must be consumed too, or later ones
// would be read from the wrong place. On false, pos and out may already have advanced part of the
// way.
template <std::size_t N>
bool readFields(const FieldEntry (&order)[N], std::uint32_t mask, const std::uint8_t* data, std::uint32_t length,
                std::uint32_t* pos, PptParaProps* out)
{
    for (const FieldEntry& entry : order) {
        if ((mask & entry.bit) == 0 || (entry.field == F_skipBoth && (mask & entry.bit) != entry.bit))
            continue;
        if (entry.field == F_group) {
            // Shifting the mask brings the next higher bit under the entry's bit: 0x1C00000 has
            // three set bits from 0x400000 up and skips 6 bytes. The mask is spoilt for other
            // entries afterwards, so F_group has to be the last of its table.
            while ((mask & entry.bit) != 0) {
                if (length - *pos < 2)
                    return false;
                *pos += 2;
                mask >>= 1;
            }
            continue;
        }
        const std::uint32_t size = entry.field == F_colour ? 4 : 2;
        // pos never passes length, so the unsigned difference cannot wrap; comparing it also
        // avoids an overflow of pos + size.
        if (length - *pos < size)
            return false;
        const std::uint8_t* p = data + *pos;
        *pos += size;
        const std::uint16_t v = read16(p);
        switch (entry.field) {
        case F_char: out->bulletChar = v; out->mask |= PptPara_bulletChar; break;
        case F_font: out->bulletFont = v; out->mask |= PptPara_bulletFont; break;
        case F_size: out->bulletSize = v; out->mask |= PptPara_bulletSize; break;
        case F_colour: out->bulletColour = read32(p); out->mask |= PptPara_bulletColour; break;
        // Only the two low bits are kept, which limits the result to the four alignments.
        case F_align: out->align = v & 3; out->mask |= PptPara_align; break;
        case F_spacing: out->lineSpacing = std::int16_t(v); out->mask |= PptPara_lineSpacing; break;
        case F_before: out->spaceBefore = std::int16_t(v); out->mask |= PptPara_spaceBefore; break;
        case F_after: out->spaceAfter = std::int16_t(v); out->mask |= PptPara_spaceAfter; break;
        case F_margin: out->leftMargin = v; out->mask |= PptPara_leftMargin; break;
        case F_indent: out->indent = v; out->mask |= PptPara_indent; break;
        case F_tab: out->tab = v; out->mask |= PptPara_tab; break;
        case F_direction: out->direction = v; out->mask |= PptPara_direction; break;
        case F_tabs: {
            // v is the number of tab stops at 4 bytes each: a count of 3 takes 2 + 12 bytes in
            // all. The stops themselves are not kept.
            const std::uint32_t bytes = std::uint32_t(v) * 4;
            if (length - *pos < bytes)
                return false;
            *pos += bytes;
            break;
        }
        default: break;
        }
    }
    return true;
}

// Makes room for one more element, with capacities of 4, 8, 16 and so on. A null array with
// capacity 0 is a valid start. On failure the caller's pointer and capacity are left as they were.
template <typename T>
bool grow(T** array, std::uint32_t count, std::uint32_t* capacity)
{
    if (count < *capacity)
        return true;
    const std::uint32_t more = *capacity == 0 ? 4 : *capacity * 2;
    auto* grown = static_cast<T*>(Heap_realloc(*array, sizeof(T) * more));
    if (grown == nullptr)
        return false;
    *array = grown;
    *capacity = more;
    return true;
}

// Copies 16-bit characters and adds the terminator. An odd last byte is dropped: 7 bytes give 3
// characters.
ErrorNumber copyText(const std::uint8_t* data, std::uint32_t length, char16_t** out)
{
    const std::uint32_t n = length / 2;
    auto* text = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
    if (text == nullptr)
        return Err_outOfMemory;
    for (std::uint32_t i = 0; i < n; ++i)
        text[i] = char16_t(read16(data + 2 * i));
    text[n] = 0;
    // The old text goes only after the new one is complete, so running out of memory leaves the
    // former text in place, and a repeated atom replaces the earlier text without leaking it.
    Heap_free(*out);
    *out = text;
    return Err_none;
}

}  // namespace

// The struct is zeroed afterwards, so it can be freed again or filled anew.
void PptRuns_free(PptRuns* runs)
{
    Heap_free(runs->paras);
    Heap_free(runs->chars);
    *runs = PptRuns{};
}

void PptHeadersFooters_clear(PptHeadersFooters* record)
{
    Heap_free(record->userDate);
    Heap_free(record->footer);
    Heap_free(record->header);
    *record = PptHeadersFooters{};
    // Zeroing alone would mark the settings as read.
    record->unread = 1;
}

// Reads the mask, one style word if a low 16 bit is set, then a value for each set bit from 16 up.
// Mask 0x00020001, for example, takes 4 bytes of mask, 2 of style and 2 of size, and returns 8.
std::uint32_t PptImport_readCharProps(const std::uint8_t* data, std::uint32_t length, bool centreOrder,
                                      PptCharProps* out)
{
    *out = PptCharProps{};
    if (length < 4)
        return 0;
    const std::uint32_t mask = read32(data);
    std::uint32_t pos = 4;
    if ((mask & 0xFFFF) != 0) {
        if (length - pos < 2)
            return 0;
        out->style = std::uint8_t(read16(data + pos));
        out->mask |= PptChar_style;
        pos += 2;
    }
    // The two orders differ only in where 21 to 23 stand: directly after 16 here, in plain
    // ascending order for the centre types. With bits 17 and 21 set, this order finds font2 before
    // the size.
    static constexpr std::uint8_t k_order[] = {16, 21, 22, 23, 17, 18, 19, 20, 24, 25, 26, 27, 28, 29, 30, 31};
    static constexpr std::uint8_t k_centre[] = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
    for (std::uint8_t bit : centreOrder ? k_centre : k_order) {
        if ((mask & (1u << bit)) == 0)
            continue;
        // The colour is the only 4-byte value; bits without a case below still take up 2 bytes.
        const std::uint32_t size = bit == 18 ? 4 : 2;
        if (length - pos < size)
            return 0;
        const std::uint8_t* p = data + pos;
        pos += size;
        switch (bit) {
        case 16: out->font = read16(p); out->mask |= PptChar_font; break;
        case 21: out->font2 = read16(p); out->mask |= 0x4; break;
        case 23: out->symbolFont = read16(p); out->mask |= PptChar_symbolFont; break;
        case 17: out->size = read16(p); out->mask |= PptChar_size; break;
        case 18: out->colour = read32(p); out->mask |= PptChar_colour; break;
        case 19: out->position = std::int16_t(read16(p)); out->mask |= PptChar_position; break;
        default: break;
        }
    }
    // font2 has no name in PptCharMask, so its bit is taken out and merging never carries it.
    out->mask &= std::uint8_t(~0x4);
    return pos;
}

// Selects the field order by use. A successful record uses at least 4 bytes, so 0 is unambiguous
// as failure; out may then be partly filled.
std::uint32_t PptImport_readParaProps(const std::uint8_t* data, std::uint32_t length, PptParaUse use,
                                      PptParaProps* out)
{
    *out = PptParaProps{};
    // Records of the centre types have 2 bytes ahead of the mask, which are stepped over.
    std::uint32_t pos = use == PptParaUse_masterCentre ? 2 : 0;
    if (length < pos + 4)
        return 0;
    const std::uint32_t mask = read32(data + pos);
    pos += 4;
    // The four low bits share one flags word, stored whole if at least one of them is set.
    if ((mask & 0xF) != 0) {
        if (length - pos < 2)
            return 0;
        out->bulletFlags = read16(data + pos);
        out->mask |= PptPara_bulletFlags;
        pos += 2;
    }
    bool ok = false;
    switch (use) {
    case PptParaUse_styleRun: ok = readFields(k_styleRunOrder, mask, data, length, &pos, out); break;
    case PptParaUse_masterFirst: ok = readFields(k_masterFirstOrder, mask, data, length, &pos, out); break;
    case PptParaUse_masterLevel: ok = readFields(k_masterLevelOrder, mask, data, length, &pos, out); break;
    case PptParaUse_masterCentre: ok = readFields(k_masterCentreOrder, mask, data, length, &pos, out); break;
    }
    return ok ? pos : 0;
}

void PptImport_mergeCharProps(PptCharProps* t, const PptCharProps* s)
{
    // Bits the source has and the target lacks; a value already set in the target is never
    // replaced.
    const std::uint8_t take = s->mask & std::uint8_t(~t->mask);
    if ((take & PptChar_style) != 0)
        t->style = s->style;
    if ((take & PptChar_font) != 0)
        t->font = s->font;
    if ((take & PptChar_symbolFont) != 0)
        t->symbolFont = s->symbolFont;
    if ((take & PptChar_size) != 0)
        t->size = s->size;
    if ((take & PptChar_colour) != 0)
        t->colour = s->colour;
    if ((take & PptChar_position) != 0)
        t->position = s->position;
    t->mask |= take;
}

void PptImport_mergeParaProps(PptParaProps* t, const PptParaProps* s)
{
    // As for characters, a field set to 0 still counts as set, because the mask decides and not
    // the value.
    const std::uint16_t take = s->mask & std::uint16_t(~t->mask);
    if ((take & PptPara_bulletFlags) != 0)
        t->bulletFlags = s->bulletFlags;
    if ((take & PptPara_bulletFont) != 0)
        t->bulletFont = s->bulletFont;
    if ((take & PptPara_bulletColour) != 0)
        t->bulletColour = s->bulletColour;
    if ((take & PptPara_bulletSize) != 0)
        t->bulletSize = s->bulletSize;
    if ((take & PptPara_bulletChar) != 0)
        t->bulletChar = s->bulletChar;
    if ((take & PptPara_align) != 0)
        t->align = s->align;
    if ((take & PptPara_lineSpacing) != 0)
        t->lineSpacing = s->lineSpacing;
    if ((take & PptPara_spaceBefore) != 0)
        t->spaceBefore = s->spaceBefore;
    if ((take & PptPara_spaceAfter) != 0)
        t->spaceAfter = s->spaceAfter;
    if ((take & PptPara_leftMargin) != 0)
        t->leftMargin = s->leftMargin;
    if ((take & PptPara_indent) != 0)
        t->indent = s->indent;
    if ((take & PptPara_tab) != 0)
        t->tab = s->tab;
    if ((take & PptPara_direction) != 0)
        t->direction = s->direction;
    t->mask |= take;
}

// Reads a level count, then a paragraph record and a character record for each level. Levels
// already stored stay in styles when a later one fails.
ErrorNumber PptImport_readMasterStyle(PptMasterStyles* styles, std::uint32_t type, const std::uint8_t* data,
                                      std::uint32_t length)
{
    if (length >= 301 || length < 2)
        return Err_pptStructure;
    const std::uint32_t count = read16(data);
    std::uint32_t pos = 2, level = 0;
    const bool centre = type >= 5;
    for (; level < count && length - pos > 4; ++level) {
        // Types and levels outside the table are still parsed, into scratch, because their length
        // is needed to reach the next level.
        PptMasterStyle scratch{};
        PptMasterStyle* target =
            type < PptText_typeCount && level < PptText_levelCount ? &styles->styles[type][level] : &scratch;
        const PptParaUse use = centre ? PptParaUse_masterCentre
                                      : (level == 0 ? PptParaUse_masterFirst : PptParaUse_masterLevel);
        std::uint32_t n = PptImport_readParaProps(data + pos, length - pos, use, &target->para);
        if (n == 0)
            return Err_pptStructure;
        pos += n;
        if (length - pos < 4)
            return Err_pptStructure;
        n = PptImport_readCharProps(data + pos, length - pos, centre, &target->chars);
        if (n == 0)
            return Err_pptStructure;
        pos += n;
    }
    // Data that ends before the announced number of levels is malformed; a count of 0 is accepted
    // and sets nothing.
    return level < count ? Err_pptStructure : Err_none;
}

void PptImport_inheritMasterStyles(PptMasterStyles* m, std::uint8_t rightToLeft)
{
    auto take = [](PptMasterStyle* target, const PptMasterStyle* source) {
        PptImport_mergeParaProps(&target->para, &source->para);
        PptImport_mergeCharProps(&target->chars, &source->chars);
    };
    // The document's direction is given to type 4 first, so that the merges below hand it on to
    // title and body.
    PptParaProps& other = m->styles[4][0].para;
    if ((other.mask & PptPara_direction) == 0) {
        other.direction = rightToLeft;
        other.mask |= PptPara_direction;
    }
    take(&m->styles[1][0], &m->styles[4][0]);
    take(&m->styles[0][0], &m->styles[4][0]);
    // Levels are filled in ascending order, so a value set only at level 0 reaches level 4 through
    // the ones between. This comes after the merges from type 4, which touch level 0 alone.
    for (auto& type : m->styles)
        for (std::uint32_t n = 1; n < PptText_levelCount; ++n)
            take(&type[n], &type[n - 1]);
    for (std::uint32_t n = 0; n < PptText_levelCount; ++n) {
        // The half and quarter bodies prefer the centre body's margin. This must precede the
        // merges from the body below, which would otherwise fill the margin first.
        for (std::uint32_t t : {7u, 8u}) {
            PptParaProps& p = m->styles[t][n].para;
            const PptParaProps& centre = m->styles[5][n].para;
            if ((p.mask & PptPara_leftMargin) == 0 && (centre.mask & PptPara_leftMargin) != 0) {
                p.leftMargin = centre.leftMargin;
                p.mask |= PptPara_leftMargin;
            }
        }
        for (std::uint32_t t : {5u, 7u, 8u})
            take(&m->styles[t][n], &m->styles[1][n]);
        take(&m->styles[6][n], &m->styles[0][n]);
    }
}

// Reads the paragraph runs, then the character runs that follow them directly. Earlier contents of
// runs are freed first, so the struct must be initialised.
ErrorNumber PptImport_readStyleRuns(PptRuns* runs, std::uint32_t textLength, const std::uint8_t* data,
                                    std::uint32_t length)
{
    PptRuns_free(runs);
    std::uint32_t pos = 0, capacity = 0;
    // 64 bits, so that large 32-bit counts cannot wrap the sum.
    std::uint64_t covered = 0;
    // The comparison includes equality because runs may cover one character past the text: for a
    // length of 10, a run of 10 is followed by another read, while one of 11 ends the list.
    while (length - pos >= 2 && covered <= textLength) {
        if (length - pos < 6)
            return Err_none;
        PptParaRun run{};
        run.count = read32(data + pos);
        run.level = read16(data + pos + 4);
        const std::uint32_t n = PptImport_readParaProps(data + pos + 6, length - pos - 6, PptParaUse_styleRun,
                                                        &run.props);
        // Without this record's length the start of the next is unknown, so reading ends,
        // character runs included, and the runs collected so far are kept.
        if (n == 0)
            return Err_none;
        pos += 6 + n;
        if (!grow(&runs->paras, runs->paraCount, &capacity))
            return Err_outOfMemory;
        runs->paras[runs->paraCount++] = run;
        covered += run.count;
    }
    covered = 0;
    // The character array is separate and still null, so its capacity starts again from 0.
    capacity = 0;
    while (covered <= textLength && length - pos >= 4) {
        PptCharRun run{};
        run.count = read32(data + pos);
        const std::uint32_t n = PptImport_readCharProps(data + pos + 4, length - pos - 4, false, &run.props);
        if (n == 0)
            return Err_none;
        pos += 4 + n;
        if (!grow(&runs->chars, runs->charCount, &capacity))
            return Err_outOfMemory;
        runs->chars[runs->charCount++] = run;
        covered += run.count;
    }
    return Err_none;
}

// Overwrites values in the runs and sets their mask bits, so that a later merge does not replace
// them. It has to follow PptImport_readStyleRuns, which discards the runs present.
void PptImport_applyRuler(PptRuns* runs, const std::uint8_t* data, std::uint32_t length)
{
    if (length < 4)
        return;
    const std::uint32_t mask = read32(data);
    std::uint32_t pos = 4;
    if ((mask & 0x1) != 0)
        pos += 2;
    if ((mask & 0x4) != 0) {
        if (length < pos + 2)
            return;
        pos += 2 + std::uint32_t(read16(data + pos)) * 4;
    }
    std::int32_t margin[PptText_levelCount], indent[PptText_levelCount];
    for (std::uint32_t level = 0; level < PptText_levelCount; ++level) {
        // -1 lies outside the 16-bit range, so a stored 0 differs from a value that the ruler does
        // not give.
        margin[level] = indent[level] = -1;
        // Margin bits run from 0x8 to 0x80 and indent bits from 0x100 to 0x1000, and the values
        // alternate level by level.
        if ((mask & (0x8u << level)) != 0) {
            if (length < pos + 2 || pos + 2 < pos)
                break;
            margin[level] = read16(data + pos);
            pos += 2;
        }
        if ((mask & (0x100u << level)) != 0) {
            if (length < pos + 2 || pos + 2 < pos)
                break;
            indent[level] = read16(data + pos);
            pos += 2;
        }
    }
    for (std::uint32_t i = 0; i < runs->paraCount; ++i) {
        PptParaRun& run = runs->paras[i];
        // Deeper levels share the last one: a run of level 7 takes the values of level 4.
        const std::uint32_t level = run.level < PptText_levelCount ? run.level : PptText_levelCount - 1;
        if (indent[level] >= 0) {
            run.props.indent = std::uint16_t(indent[level]);
            run.props.mask |= PptPara_indent;
        }
        if (margin[level] >= 0) {
            run.props.leftMargin = std::uint16_t(margin[level]);
            run.props.mask |= PptPara_leftMargin;
        }
    }
}

ErrorNumber PptImport_readHeadersFooters(PptHeadersFooters* record, const std::uint8_t* data, std::uint32_t length)
{
    // The first child is an 8-byte header and 4 bytes of data, the format id and the flags, so the
    // texts start at byte 12. Its type is not checked, only its size.
    if (length < 8 || read32(data + 4) != 4 || length - 8 < 4)
        return Err_pptStructure;
    record->formatId = read16(data + 8);
    const std::uint16_t flags = read16(data + 10);
    record->hasDate = (flags & 0x1) != 0;
    record->hasTodayDate = (flags & 0x2) != 0;
    record->hasUserDate = (flags & 0x4) != 0;
    record->hasSlideNumber = (flags & 0x8) != 0;
    record->hasHeader = (flags & 0x10) != 0;
    record->hasFooter = (flags & 0x20) != 0;
    std::uint32_t pos = 12;
    while (length - pos >= 8) {
        // The instance is the upper 12 bits of the first word: 0x0020 gives 2, the footer.
        const std::uint16_t instance = std::uint16_t(read16(data + pos) >> 4);
        const std::uint16_t type = read16(data + pos + 2);
        const std::uint32_t size = read32(data + pos + 4);
        pos += 8;
        if (type != 4026 || size > length - pos)
            return Err_pptStructure;
        char16_t** slot = instance == 0 ? &record->userDate : instance == 2 ? &record->footer : &record->header;
        ERR_TRY(copyText(data + pos, size, slot));
        pos += size;
    }
    // Cleared only once every child was read, so a failed container still counts as unread.
    record->unread = 0;
    return Err_none;
}
