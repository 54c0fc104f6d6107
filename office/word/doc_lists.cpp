// Word lists and numbering: the list and override tables of Word 97 files,
// the four fixed lists that Word 6 numbering records fill as they come, the
// running numbers, the number text of each numbered paragraph and the list
// properties of list paragraphs.
#include <cstring>

#include "engine/document/property.h"
#include "engine/layout/list_marker.h"
#include "office/word/doc_convert.h"
#include "office/word/doc_reader.h"
#include "platform/heap.h"
#include "runtime/charset.h"

namespace {

// These three bits share DocListLevel::flags with bits 0 and 1, which readLevel takes from the
// data. makeWord6Lists sets this one, and the mask in anldToLevel leaves it standing when a level
// is refilled.
constexpr std::uint8_t k_levelWord6 = 0x10;
// Set from bit 2 of an ANLD's flags. It makes anldToLevel start the number text with a copy of the
// previous level's text.
constexpr std::uint8_t k_levelPrev = 0x04;
constexpr std::uint8_t k_levelPrevSpace = 0x08;

// Built byte by byte, low byte first, so p needs no alignment. The caller must know that two bytes
// are there.
std::uint16_t get16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

std::uint32_t get32(const std::uint8_t* p)
{
    // The casts come before the shifts because p[3] << 24 on a plain int could reach the sign bit.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// A null level is normal here: a one-level list leaves eight slots empty, and an override entry
// may carry no level of its own.
void freeLevel(DocListLevel* level)
{
    if (level == nullptr)
        return;
    Heap_free(level->chpx);
    Heap_free(level->papx);
    Heap_free(level->text);
    Heap_free(level);
}

// A property block of n modifier bytes: a 16-bit size, then the bytes.
std::uint8_t* makeBlock(const std::uint8_t* bytes, std::uint32_t n)
{
    // The two extra bytes hold the size, so a reader of the block passes get16(block) + 2 as its
    // length.
    auto* block = static_cast<std::uint8_t*>(Heap_alloc(n + 2));
    if (block == nullptr)
        return nullptr;
    // Low byte first, as get16 reads it back: for n = 300 the bytes are 0x2C and 0x01.
    block[0] = std::uint8_t(n);
    block[1] = std::uint8_t(n >> 8);
    // An empty block is still allocated and holds a size of zero, so that a null result means
    // failed memory and nothing else.
    if (n > 0)
        std::memcpy(block + 2, bytes, n);
    return block;
}

// Rebuilds the placeholder text from rgbxchNums.
void setPlaceholders(DocListLevel* level)
{
    // DocList_properties hands this copy to DocStyle_addText. It must be renewed whenever
    // rgbxchNums changes, which is why both fillers of a level call this last.
    for (int k = 0; k < 9; ++k)
        level->placeholders[k] = level->rgbxchNums[k];
}

// Each placeholder character of the number text holds its level + 1.
void raisePlaceholders(DocListLevel* level)
{
    // The positions count from 1 and a zero ends them. With positions {1, 3} and text units 0,
    // '.', 1 the units become 1, '.', 2, which DocList_number reads as the numbers of the first
    // and second level.
    for (int k = 0; k < 9 && level->rgbxchNums[k] != 0; ++k) {
        const std::uint32_t at = level->rgbxchNums[k] - 1u;
        // A position past the text is skipped, since the positions come straight from the data.
        if (at < level->cch)
            level->text[at] = char16_t(level->text[at] + 1);
    }
}

// One level definition at *at in bytes[0, length): LVLF, paragraph and
// character modifiers, number text. A level that overruns the data is a
// short list table (the document then has no lists), never a failed
// allocation: its counts are the file's.
ErrorNumber readLevel(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t* at, DocListLevel** out)
{
    *out = nullptr;
    // The caller's offset moves on success alone; until then the work is done on this copy.
    std::uint32_t p = *at;
    // The fixed part takes 28 bytes. Subtracting from length, after checking that it is at least
    // 28, avoids the wrap that p + 28 could have.
    if (length < 28 || p > length - 28)
        return Err_docListTableShort;
    auto* level = static_cast<DocListLevel*>(Heap_alloc(sizeof(DocListLevel)));
    if (level == nullptr)
        return Err_outOfMemory;
    // Zeroing matters for the failure path: freeLevel may meet a level whose blocks or text were
    // not made yet.
    std::memset(level, 0, sizeof *level);
    const std::uint8_t* f = bytes + p;
    level->iStartAt = std::int32_t(get32(f));
    level->nfc = f[4];
    const std::uint8_t flags = f[5] & 0x7F;
    level->jc = flags & 3;
    // Bits 2 and 3 of the byte move down to bits 0 and 1. A byte of 0x0C gives 3 here and a jc of
    // 0.
    level->flags = std::uint8_t(((flags >> 2) & 1) | ((flags >> 3) & 1) << 1);
    std::memcpy(level->rgbxchNums, f + 6, 9);
    level->ixchFollow = f[15];
    level->dxaIndent = std::int32_t(get32(f + 16));
    level->dxaSpace = std::int32_t(get32(f + 20));
    // The character count stands before the paragraph count, but the data that follow hold the
    // paragraph modifiers first.
    const std::uint32_t cbChpx = f[24];
    const std::uint32_t cbPapx = f[25];
    p += 28;
    ErrorNumber err = Err_none;
    // The 2 is for the text length after both blocks. Counts of 17 and 4 need 23 bytes. p is at
    // most length here, so the subtraction cannot wrap.
    if (cbPapx + cbChpx + 2 > length - p) {
        err = Err_docListTableShort;
    } else {
        level->papx = makeBlock(bytes + p, cbPapx);
        p += cbPapx;
        level->chpx = makeBlock(bytes + p, cbChpx);
        p += cbChpx;
        level->cch = get16(bytes + p);
        p += 2;
        // Memory is tested before the text length so that a failed block is reported as such and
        // not as a short table.
        if (level->papx == nullptr || level->chpx == nullptr)
            err = Err_outOfMemory;
        else if (std::uint64_t(level->cch) * 2 > length - p)
            err = Err_docListTableShort;  // a number text past the data read
    }
    if (err == Err_none) {
        // One unit more than cch, for the closing zero that cch does not count.
        level->text = static_cast<char16_t*>(Heap_alloc((std::size_t(level->cch) + 1) * sizeof(char16_t)));
        if (level->text == nullptr) {
            err = Err_outOfMemory;
        } else {
            for (std::uint32_t i = 0; i < level->cch; ++i)
                level->text[i] = char16_t(get16(bytes + p + 2 * i));
            level->text[level->cch] = 0;
            p += 2 * level->cch;
            // Must follow the copying of the text, whose placeholders hold levels 0 to 8 at this
            // point. DocList_number accepts 1 to 9.
            raisePlaceholders(level);
            setPlaceholders(level);
        }
    }
    if (err != Err_none) {
        freeLevel(level);
        return err;
    }
    *at = p;
    *out = level;
    return Err_none;
}

// Reads one stretch that holds a 16-bit count, 28-byte list records and, from offset lcbLst, the
// level definitions of the lists one after another. The levels vary in length, so they can be
// found only by reading them in order. A document with an empty table simply gets no lists.
ErrorNumber readWord97Lists(DocReader* reader, DocLists* lists)
{
    const DocFib& fib = reader->fib;
    const std::uint32_t lcbLst = fib.lcb[73];
    if (lcbLst == 0)
        return Err_none;
    // The level data follow the list table, up to the override table.
    const std::int64_t span = std::int64_t(fib.fc[74]) - fib.fc[73];
    // The stretch must at least cover the list table, which also rejects a negative span, and may
    // take up to 16 MiB.
    if (span < std::int64_t(lcbLst) || span > 0x1000000)
        return Err_docBadTables;
    std::uint8_t* bytes = nullptr;
    ERR_TRY(Doc_readTable(reader->tableStream, fib.fc[73], std::uint32_t(span), &bytes));
    const std::uint32_t length = std::uint32_t(span);
    ErrorNumber err = Err_none;
    const std::uint32_t count = length >= 2 ? get16(bytes) : 0;
    // Checked before the table is allocated, so the count is backed by bytes that were read. Three
    // lists need 86 bytes.
    if (count != 0 && std::uint64_t(count) * 28 + 2 > length)
        err = Err_docListTableShort;
    if (err == Err_none && count != 0) {
        lists->lists = static_cast<DocList*>(Heap_alloc(count * sizeof(DocList)));
        if (lists->lists == nullptr)
            err = Err_outOfMemory;
        else
            std::memset(lists->lists, 0, count * sizeof(DocList));
    }
    // Levels start where the list table ends; readLevel then moves this offset from level to
    // level.
    std::uint32_t at = lcbLst;
    for (std::uint32_t i = 0; err == Err_none && i < count; ++i) {
        const std::uint8_t* lstf = bytes + 2 + 28 * i;
        DocList& list = lists->lists[i];
        list.lsid = get32(lstf);
        list.tplc = get32(lstf + 4);
        for (int k = 0; k < 9; ++k)
            list.rgistdPara[k] = get16(lstf + 8 + 2 * k);
        list.flags = lstf[26] & 3;
        // Raised before the levels are read, so that after a failure in the middle Doc_freeLists
        // still reaches the levels this list already has.
        lists->listCount = i + 1;
        // Flag bit 0 marks a list with a single level record. Reading nine for it would take the
        // next lists' levels and shift everything after them.
        const int levels = (list.flags & 1) != 0 ? 1 : 9;
        for (int k = 0; k < levels && err == Err_none; ++k)
            err = readLevel(bytes, length, &at, &list.levels[k]);
    }
    // The levels hold copies of their modifiers and text, so the raw bytes can go before the
    // result is looked at.
    Heap_free(bytes);
    if (err != Err_none)
        return err;
    // Only now are the start values known from which the running numbers are set.
    for (std::uint32_t i = 0; i < lists->listCount; ++i)
        (void)DocList_reset(lists, i);
    return Err_none;
}

// Works in two passes, because the table holds the fixed 16-byte override records first and the
// level entries of variable length behind all of them. The first pass learns how many entries each
// override has, the second collects them in the same order.
ErrorNumber readWord97Overrides(DocReader* reader, DocLists* lists)
{
    const DocFib& fib = reader->fib;
    const std::uint32_t lcb = fib.lcb[74];
    if (lcb == 0)
        return Err_none;
    std::uint8_t* bytes = nullptr;
    ERR_TRY(Doc_readTable(reader->tableStream, fib.fc[74], lcb, &bytes));
    ErrorNumber err = Err_none;
    const std::uint32_t count = lcb >= 4 ? get32(bytes) : 0;
    // The product is taken in 64 bits because count is a full 32-bit value. A table of fewer than
    // four bytes has count 0 and fails here too, as 4 exceeds its length.
    if (std::uint64_t(count) * 16 + 4 > lcb)
        err = Err_docBadTables;
    if (err == Err_none && count != 0) {
        lists->overrides = static_cast<DocListOverride*>(Heap_alloc(count * sizeof(DocListOverride)));
        if (lists->overrides == nullptr)
            err = Err_outOfMemory;
        else
            std::memset(lists->overrides, 0, count * sizeof(DocListOverride));
    }
    for (std::uint32_t i = 0; err == Err_none && i < count; ++i) {
        const std::uint8_t* lfo = bytes + 4 + 16 * i;
        lists->overrides[i].lsid = get32(lfo);
        lists->overrides[i].count = lfo[12];
        // An override can name nine levels at most, and the second pass stores entry k in slot k.
        if (lfo[12] > 9)
            err = Err_docBadTables;
        lists->overrideCount = i + 1;
    }
    // The entries begin after the count and the records: with three overrides that is byte 52.
    std::uint32_t at = 4 + 16 * count;
    for (std::uint32_t i = 0; err == Err_none && i < count; ++i) {
        DocListOverride& o = lists->overrides[i];
        if (o.count == 0)
            continue;  // overrides without level entries have no record in the data
        if (at + 4 > lcb) {
            err = Err_docBadTables;
            break;
        }
        // Four bytes stand before an override's entries and are passed over unread.
        at += 4;
        for (std::uint32_t k = 0; err == Err_none && k < o.count; ++k) {
            // An entry has eight bytes: the start value, the flags and three that are not used.
            if (at + 8 > lcb) {
                err = Err_docBadTables;
                break;
            }
            auto* entry = static_cast<DocLevelOverride*>(Heap_alloc(sizeof(DocLevelOverride)));
            if (entry == nullptr) {
                err = Err_outOfMemory;
                break;
            }
            std::memset(entry, 0, sizeof *entry);
            entry->iStartAt = std::int32_t(get32(bytes + at));
            // The low four bits are the level, 0x10 says that a start value is given and 0x20 that
            // a whole level definition follows.
            entry->flags = bytes[at + 4] & 0x3F;
            // Stored before its level is read, so that Doc_freeLists can release the entry if that
            // reading fails.
            o.overrides[k] = entry;
            at += 8;
            if ((entry->flags & 0x20) != 0) {
                // The definition lies directly behind its entry, and readLevel moves the offset
                // past it. The next entry is found through that.
                if (readLevel(bytes, lcb, &at, &entry->level) != Err_none)
                    err = Err_docBadTables;
            }
        }
    }
    Heap_free(bytes);
    return err;
}

// Makes four lists with ids 1 to 4 and one override for each, so override n leads to list n. The
// levels start without text or modifiers; anldToLevel fills them as numbering records turn up.
// Since ixchFollow stays zero, a tab follows these numbers.
ErrorNumber makeWord6Lists(DocLists* lists)
{
    lists->lists = static_cast<DocList*>(Heap_alloc(4 * sizeof(DocList)));
    lists->overrides = static_cast<DocListOverride*>(Heap_alloc(4 * sizeof(DocListOverride)));
    if (lists->lists == nullptr || lists->overrides == nullptr)
        return Err_outOfMemory;
    // Both tables are cleared before the counts are set, so that a failure while making levels
    // leaves null slots that Doc_freeLists can pass over.
    std::memset(lists->lists, 0, 4 * sizeof(DocList));
    std::memset(lists->overrides, 0, 4 * sizeof(DocListOverride));
    lists->listCount = 4;
    lists->overrideCount = 4;
    for (std::uint32_t i = 0; i < 4; ++i) {
        lists->lists[i].lsid = i + 1;
        lists->overrides[i].lsid = i + 1;
        for (int k = 0; k < 9; ++k) {
            auto* level = static_cast<DocListLevel*>(Heap_alloc(sizeof(DocListLevel)));
            if (level == nullptr)
                return Err_outOfMemory;
            std::memset(level, 0, sizeof *level);
            level->iStartAt = 1;
            level->flags = 0x02 | k_levelWord6;
            lists->lists[i].levels[k] = level;
        }
        (void)DocList_reset(lists, i);
    }
    return Err_none;
}

// Takes the first list with the id if there are several. When none matches, the index is left as
// the caller set it.
ErrorNumber findList(const DocLists* lists, std::uint32_t lsid, std::uint32_t* index)
{
    for (std::uint32_t i = 0; i < lists->listCount; ++i) {
        if (lists->lists[i].lsid == lsid) {
            *index = i;
            return Err_none;
        }
    }
    return Err_docListNotFound;
}

// With started at 0 the next paragraph shows the start value itself, and the ones after it count
// up: a level starting at 5 gives 5, 6, 7.
void setLevelStart(DocList& list, std::uint32_t level, bool started)
{
    const DocListLevel* definition = list.levels[level];
    list.current[level] = definition != nullptr ? definition->iStartAt : 1;
    list.started[level] = started ? 1 : 0;
}

// An ANLD as the numbering records hold it.
struct Anld {
    // before and after are lengths in characters of the two parts of text.
    std::uint8_t nfc, before, after;
    std::uint32_t flags;  // 24 bits
    // Signed, as a negative font number means that the record names no font.
    std::int16_t ftc;
    std::uint16_t hps, iStartAt;
    std::int16_t dxaIndent;
    std::uint16_t dxaSpace;
    // Both parts lie here back to back, so together they have 32 characters at most.
    char16_t text[32];
};

// Converts n 8-bit characters in the font's code (Symbol, dingbats or Latin-1).
void narrowText(const DocReader* reader, std::int32_t ftc, const std::uint8_t* bytes, std::uint32_t n,
                char16_t* out)
{
    CharsetConverter convert = nullptr;
    // A negative number is ruled out before the cast, which would turn -1 into 0xFFFFFFFF.
    if (ftc >= 0 && std::uint32_t(ftc) == reader->symbolFont)
        convert = Charset_symbolToUtf16;
    else if (ftc >= 0 && std::uint32_t(ftc) == reader->wingdingsFont)
        convert = Charset_dingbatsToUtf16;
    for (std::uint32_t i = 0; i < n; ++i) {
        // The byte's own value stands unless the conversion below succeeds and yields a unit.
        out[i] = char16_t(bytes[i]);
        if (convert != nullptr) {
            char16_t unit[2] = {};
            std::size_t consumed = 0, produced = 0;
            // Each byte is converted by itself with a fresh state, so one that fails does not
            // affect its neighbours.
            std::uint32_t state = 0;
            if (convert(bytes + i, 1, unit, sizeof unit, &consumed, &produced, &state, reader->ctx) == Err_none &&
                produced > 0)
                out[i] = unit[0];
        }
    }
}

// The ANLD of a paragraph record (Word 97: 84 bytes, Word 6: 52).
Anld parseAnld(const DocReader* reader, const std::uint8_t* b, std::uint32_t length)
{
    Anld a{};
    // A record without its 20 leading bytes gives an all-zero ANLD: no text and nfc 0.
    if (length < 20)
        return a;
    a.nfc = b[0];
    a.before = b[1];
    a.after = b[2];
    a.flags = std::uint32_t(b[3]) | std::uint32_t(b[4]) << 8 | std::uint32_t(b[5]) << 16;
    a.ftc = std::int16_t(get16(b + 6));
    a.hps = get16(b + 8);
    a.iStartAt = get16(b + 10);
    a.dxaIndent = std::int16_t(get16(b + 12));
    a.dxaSpace = get16(b + 14);
    // A value below 32 in byte 16 cannot be printable text, so the text then starts at 20.
    // Otherwise byte 16 is its first character.
    std::uint32_t text = b[16] < 32 ? 20 : 16;
    if (reader->version == DocVersion_word97) {
        for (std::uint32_t i = 0; i < 32 && text + 2 * i + 1 < length; ++i)
            a.text[i] = char16_t(get16(b + text + 2 * i));
    } else {
        const std::uint32_t n = std::uint32_t(a.before) + a.after;
        const std::uint32_t room = length > text ? length - text : 0;
        // The length is the least of what the record announces, what it has room for and the 32
        // units of a.text. A 52-byte record with text at 20 has room for exactly 32.
        narrowText(reader, a.ftc, b + text, n < room ? (n < 32 ? n : 32) : (room < 32 ? room : 32), a.text);
    }
    return a;
}

// Turns an ANLD into level l of override n (1 to 4).
ErrorNumber anldToLevel(DocReader* reader, const Anld& a, std::uint32_t n, std::uint32_t l)
{
    // The level is rebuilt in place, so every paragraph that uses the same override sees the
    // latest record. The list's running numbers are not touched; DocList_number decides about
    // those.
    DocLists* lists = reader->lists;
    // A number outside the table is not an error; the record just has no effect. The test must
    // come before n - 1 is used as an index.
    if (n == 0 || n > lists->overrideCount || l > 8)
        return Err_none;
    std::uint32_t index = 0;
    ERR_TRY(findList(lists, lists->overrides[n - 1].lsid, &index));
    DocList& list = lists->lists[index];
    DocListLevel* level = list.levels[l];
    if (level == nullptr)
        return Err_none;
    Heap_free(level->chpx);
    Heap_free(level->papx);
    Heap_free(level->text);
    // The pointers and the length are cleared at once, so that a return for lack of memory leaves
    // a level that can still be freed and read.
    level->chpx = level->papx = nullptr;
    level->text = nullptr;
    level->cch = 0;
    level->iStartAt = a.iStartAt;
    level->nfc = a.nfc;
    level->jc = a.flags & 3;
    // Replaces the two bits for the previous level's text and keeps the others: 0x12 with bit 2
    // set in the ANLD becomes 0x16.
    level->flags = std::uint8_t((level->flags & ~(k_levelPrev | k_levelPrevSpace)) |
                                ((a.flags & 0x04) != 0 ? k_levelPrev : 0) |
                                ((a.flags & 0x400) != 0 ? k_levelPrevSpace : 0));
    level->dxaSpace = a.dxaSpace;
    level->dxaIndent = a.dxaIndent;
    // The character block of the number.
    std::uint8_t block[48];
    // The block cannot overflow: in the Word 97 form five toggles of 3 bytes and puts of 3, 3, 4
    // and 4 bytes make 29.
    std::uint32_t size = 0;
    const bool word97 = reader->version == DocVersion_word97;
    // One bit says whether the record sets the property, another gives its value. An unset
    // property writes nothing, so the style's value stays. The code has to be in the form of the
    // reader's version, because Doc_applyGrpprl walks the block by that version.
    auto toggle = [&](std::uint16_t code97, std::uint8_t code6, int setBit, int valueBit) {
        if ((a.flags & (1u << setBit)) == 0)
            return;
        if (word97) {
            block[size++] = std::uint8_t(code97);
            block[size++] = std::uint8_t(code97 >> 8);
        } else {
            block[size++] = code6;
        }
        block[size++] = (a.flags >> valueBit) & 1;
    };
    toggle(0x0835, 85, 4, 11);
    toggle(0x0836, 86, 5, 12);
    toggle(0x083A, 90, 6, 13);
    toggle(0x083B, 91, 7, 14);
    toggle(0x0837, 87, 8, 15);
    // The number of value bytes must match the operand size that the code implies in
    // Doc_applyGrpprl, or the walk would lose its place in the block.
    auto put = [&](std::uint16_t code97, std::uint8_t code6, std::uint32_t value, int bytes) {
        if (word97) {
            block[size++] = std::uint8_t(code97);
            block[size++] = std::uint8_t(code97 >> 8);
        } else {
            block[size++] = code6;
        }
        for (int k = 0; k < bytes; ++k)
            block[size++] = std::uint8_t(value >> (8 * k));
    };
    if ((a.flags & (1u << 9)) != 0)
        put(0x2A3E, 94, (a.flags >> 16) & 7, 1);
    put(0x2A42, 98, (a.flags >> 19) & 0x1F, 1);
    if (word97 ? a.ftc != -1 : a.ftc >= 0)
        put(0x4A3D, 93, std::uint16_t(a.ftc), 2);
    // A size of zero means none is given, and writing it would wipe out the size from the style.
    if (a.hps != 0)
        put(0x4A43, 99, a.hps, 2);
    level->chpx = makeBlock(block, size);
    // The number text: the previous level's, the text before, the placeholder, the text after.
    char16_t text[80];
    std::uint32_t cch = 0;
    std::uint8_t nums[9] = {};
    int numCount = 0;
    if ((level->flags & k_levelPrev) != 0 && l > 0 && list.levels[l - 1] != nullptr) {
        const DocListLevel* previous = list.levels[l - 1];
        // At most 40 units are taken over. With 32 of its own and one placeholder a text has 73 at
        // most, which fits the 80.
        for (std::uint32_t i = 0; i < previous->cch && cch < 40; ++i)
            text[cch++] = char16_t(previous->text[i] - 0);
        // Stops at eight so that the ninth slot stays free for this level's own placeholder.
        // Positions behind the part that was copied are dropped.
        for (int k = 0; k < 9 && previous->rgbxchNums[k] != 0 && numCount < 8; ++k)
            if (previous->rgbxchNums[k] <= cch)
                nums[numCount++] = previous->rgbxchNums[k];
        // The copied placeholders already hold their level + 1: lower them
        // so that raising all of them below gives each its level + 1 again.
        for (int k = 0; k < numCount; ++k)
            text[nums[k] - 1] = char16_t(text[nums[k] - 1] - 1);
    }
    std::uint32_t before = a.before < 32 ? a.before : 32;
    // What the text before leaves of the 32 characters: 20 before and 20 after become 20 and 12.
    std::uint32_t after = a.after < 32 - before ? a.after : 32 - before;
    for (std::uint32_t i = 0; i < before; ++i)
        text[cch++] = a.text[i];
    // Override 4 and nfc 255 get fixed text without a number. Otherwise the unit holds the level
    // from 0, to be raised below, and its position is noted after cch has moved on, hence counted
    // from 1. "(" and ")" around level 0 give position 2.
    if (n != 4 && a.nfc != 255 && numCount < 9) {
        text[cch++] = char16_t(l);
        nums[numCount++] = std::uint8_t(cch);
    }
    for (std::uint32_t i = 0; i < after; ++i)
        text[cch++] = a.text[before + i];
    level->text = static_cast<char16_t*>(Heap_alloc((cch + 1) * sizeof(char16_t)));
    if (level->text == nullptr || level->chpx == nullptr)
        return Err_outOfMemory;
    std::memcpy(level->text, text, cch * sizeof(char16_t));
    level->text[cch] = 0;
    level->cch = cch;
    // Old positions have to be cleared first, as the new ones may be fewer and a zero marks their
    // end.
    std::memset(level->rgbxchNums, 0, 9);
    std::memcpy(level->rgbxchNums, nums, std::size_t(numCount));
    raisePlaceholders(level);
    setPlaceholders(level);
    return Err_none;
}

const DocListLevel* definitionOf(const DocLists* lists, const DocListOverride& o, const DocList& list,
                                 std::uint32_t level, const DocLevelOverride** entry)
{
    *entry = nullptr;
    // The first entry for the level wins. It is passed back even if it has no definition, since it
    // may still give a start value.
    for (std::uint32_t k = 0; k < o.count && k < 9; ++k) {
        const DocLevelOverride* e = o.overrides[k];
        if (e != nullptr && (e->flags & 0x0F) == level) {
            *entry = e;
            break;
        }
    }
    (void)lists;
    if (*entry != nullptr && ((*entry)->flags & 0x20) != 0 && (*entry)->level != nullptr)
        return (*entry)->level;
    // The result is null where the list lacks this level, as for levels above the first in a
    // single-level list.
    return level < 9 ? list.levels[level] : nullptr;
}

}  // namespace

// The buffer needs room for ListMarker_maxLength units. A number kind not named below comes out as
// decimal.
std::uint32_t DocList_formatNumber(std::int32_t number, std::uint32_t nfc, char16_t* buffer)
{
    std::uint32_t style = UmoKw_decimal;
    switch (nfc) {
    case 1: style = UmoKw_upperRoman; break;
    case 2: style = UmoKw_lowerRoman; break;
    case 3: style = UmoKw_upperAlpha; break;
    case 4: style = UmoKw_lowerAlpha; break;
    case 11: style = UmoKw_cjkIdeographic; break;
    default: break;
    }
    return ListMarker_format(number, style, buffer);
}

ErrorNumber Doc_readLists(DocReader* reader)
{
    auto* lists = static_cast<DocLists*>(Heap_alloc(sizeof(DocLists)));
    if (lists == nullptr)
        return Err_outOfMemory;
    std::memset(lists, 0, sizeof *lists);
    // Attached before it is filled, so that whatever was read before a failure can be released
    // through the reader.
    reader->lists = lists;
    if (reader->version == DocVersion_word6)
        return makeWord6Lists(lists);
    ERR_TRY(readWord97Lists(reader, lists));
    return readWord97Overrides(reader, lists);
}

// Releases the contents and leaves the DocLists itself to its owner. It ends up empty, so a second
// call finds nothing to release.
void Doc_freeLists(DocLists* lists)
{
    if (lists == nullptr)
        return;
    for (std::uint32_t i = 0; i < lists->listCount; ++i)
        for (DocListLevel* level : lists->lists[i].levels)
            freeLevel(level);
    Heap_free(lists->lists);
    for (std::uint32_t i = 0; i < lists->overrideCount; ++i) {
        for (DocLevelOverride* entry : lists->overrides[i].overrides) {
            if (entry != nullptr)
                freeLevel(entry->level);
            Heap_free(entry);
        }
    }
    Heap_free(lists->overrides);
    *lists = DocLists{};
}

ErrorNumber DocList_reset(DocLists* lists, std::uint32_t index)
{
    if (lists == nullptr || index >= lists->listCount)
        return Err_docListIndex;
    DocList& list = lists->lists[index];
    for (std::uint32_t k = 0; k < 9; ++k)
        if (list.levels[k] != nullptr)
            setLevelStart(list, k, false);
    // The next paragraph with level properties then counts as the list's first and records its
    // indents anew.
    list.indentRecorded = 0;
    return Err_none;
}

ErrorNumber DocList_sectionOutline(DocReader* reader, const DocSep& sep)
{
    DocLists* lists = reader->lists;
    // 212 bytes are nine records of 16, the restart byte at 144 and 64 bytes of text from 148.
    if (lists == nullptr || sep.olstLength < 212)
        return Err_none;
    const std::uint8_t* o = sep.olstAnm;
    const bool restart = o[144] != 0;
    if (reader->version == DocVersion_word6) {
        // Nine ANLVs, then the text from byte 148, shared by the levels in turn.
        std::uint32_t textAt = 148;
        for (std::uint32_t i = 0; i < 9; ++i) {
            const std::uint8_t* v = o + 16 * i;
            // Each short record is widened to the 52 bytes that parseAnld expects, with its share
            // of the text put at 20.
            std::uint8_t anld[52] = {};
            std::memcpy(anld, v, 16);
            anld[5] &= 0x2F;
            anld[16] = 0;  // no fNumber1 bytes: the text follows at 20
            // The text is used up level by level: if the first level has no text before and one
            // character after, it takes byte 148 and the second level begins at 149.
            const std::uint32_t n = std::uint32_t(v[1]) + v[2];
            for (std::uint32_t k = 0; k < n && k < 32 && textAt + k < 212; ++k)
                anld[20 + k] = o[textAt + k];
            textAt += n;
            // Going upwards matters: a level that includes the previous one's text copies it from
            // the level filled just before.
            ERR_TRY(anldToLevel(reader, parseAnld(reader, anld, 52), 2, i));
        }
        if (restart) {
            std::uint32_t index = 0;
            if (findList(lists, lists->overrides[1].lsid, &index) == Err_none)
                (void)DocList_reset(lists, index);
        }
    } else if (o[144] != 1) {
        // In Word 97 files the byte at 144 serves only as the signal to restart, and the records
        // themselves are not used.
        return Err_none;
    }
    for (std::uint32_t i = 0; i < lists->listCount; ++i)
        (void)DocList_reset(lists, i);
    return Err_none;
}

// Advances the list and changes pap and chp as it goes, so it has to run once for each paragraph
// and in document order. An unnumbered paragraph gives null and length 0 without an error. The
// returned text belongs to the caller.
ErrorNumber DocList_number(DocReader* reader, DocPap* pap, char16_t** text, std::uint32_t* length, DocChp* chp)
{
    *text = nullptr;
    *length = 0;
    DocLists* lists = reader->lists;
    if (lists == nullptr)
        return Err_none;
    std::uint32_t overrideNumber = 0;
    std::uint32_t level = 0;
    if (reader->version == DocVersion_word97) {
        if (pap->ilfo == 0 || pap->ilvl == 255 || pap->ilvl > 8)
            return Err_none;
        overrideNumber = pap->ilfo;
        level = pap->ilvl;
    } else {
        // For Word 6 the same field selects the override: 1 to 9 are levels, 10 goes to override 3
        // and 11 to override 4.
        const std::uint32_t nLvl = pap->ilvl;
        if (nLvl == 0 || nLvl > 11)
            return Err_none;
        const Anld anld = parseAnld(reader, pap->anld, pap->anldLength);
        if (nLvl <= 9) {
            level = nLvl - 1;
            const DocStyle* style = pap->istd < reader->cstd && reader->styles != nullptr
                                        ? &reader->styles[pap->istd]
                                        : nullptr;
            // For these styles the level is rebuilt from the paragraph's own record. Other
            // paragraphs use override 2 as DocList_sectionOutline filled it.
            if (style != nullptr && style->sti >= 1 && style->sti <= 9) {
                ERR_TRY(anldToLevel(reader, anld, 1, level));
                overrideNumber = 1;
            } else {
                overrideNumber = 2;
            }
        } else if (nLvl == 10) {
            overrideNumber = 3;
            std::uint32_t index = 0;
            ERR_TRY(findList(lists, lists->overrides[2].lsid, &index));
            DocList& list = lists->lists[index];
            const DocListLevel* before = list.levels[0];
            char16_t keptText[80] = {};
            const std::uint32_t keptCch = before->cch < 80 ? before->cch : 80;
            // Copied because anldToLevel frees the text, and before and after point to the same
            // level.
            if (keptCch > 0)
                std::memcpy(keptText, before->text, keptCch * sizeof(char16_t));
            const std::uint8_t keptNfc = before->nfc;
            ERR_TRY(anldToLevel(reader, anld, 3, 0));
            const DocListLevel* after = list.levels[0];
            // A change of text or number kind begins a new run of numbers. The lengths are
            // compared first, so memcmp sees only texts of equal length.
            if (after->cch > 0 && (after->cch != keptCch || after->nfc != keptNfc ||
                                   std::memcmp(after->text, keptText, keptCch * sizeof(char16_t)) != 0))
                setLevelStart(list, 0, false);
        } else {
            overrideNumber = 4;
            ERR_TRY(anldToLevel(reader, anld, 4, 0));
        }
    }
    if (overrideNumber > lists->overrideCount)
        return Err_none;
    const DocListOverride& o = lists->overrides[overrideNumber - 1];
    std::uint32_t index = 0;
    ERR_TRY(findList(lists, o.lsid, &index));
    DocList& list = lists->lists[index];
    const DocLevelOverride* entry = nullptr;
    const DocListLevel* definition = definitionOf(lists, o, list, level, &entry);
    if (definition == nullptr)
        return Err_none;
    // The first numbered paragraph marks the whole list as started. If it is on the second level
    // as 1.1, a first-level paragraph after it counts on and gets 2.
    if (list.started[level] != 0) {
        ++list.current[level];
    } else {
        for (std::uint32_t k = 0; k < 9; ++k)
            list.started[k] = 1;
    }
    // The level's paragraph properties, with the paragraph's own indent kept
    // where the list's first paragraph set it apart.
    if (definition->papx != nullptr && get16(definition->papx) > 0) {
        // Saved because applying the level's block overwrites the paragraph's own indents.
        const std::int32_t keptLeft = pap->dxaLeft;
        const std::int32_t keptLeft1 = pap->dxaLeft1;
        ERR_TRY(Doc_applyPropertyBlock(nullptr, pap, nullptr, nullptr, DocBlock_paragraphList, definition->papx,
                                       get16(definition->papx) + 2u, reader));
        if (list.indentRecorded != 0) {
            // Example: the first paragraph had left indent 0 and the level 720. A later one with
            // its own 200 gets 720 - 0 + 200 = 920.
            if (pap->dxaLeft == list.recordedLevelIndent) {
                if (keptLeft - list.recordedParagraphIndent >= 0)
                    pap->dxaLeft = pap->dxaLeft - list.recordedParagraphIndent + keptLeft;
                else if (keptLeft != 0)
                    pap->dxaLeft = keptLeft;
            }
        } else {
            list.indentRecorded = 1;
            list.recordedParagraphIndent = keptLeft;
            list.recordedLevelIndent = pap->dxaLeft;
            // If the paragraph's first line starts further right than the level's, its own left
            // indent wins and the level's is recorded as the base. With 1440 against 720, a later
            // paragraph at 1440 gets 720 - 720 + 1440 = 1440.
            if (std::int64_t(keptLeft1) + keptLeft > std::int64_t(pap->dxaLeft1) + pap->dxaLeft) {
                list.recordedParagraphIndent = pap->dxaLeft;
                pap->dxaLeft = keptLeft;
            }
        }
    }
    // The number text with every placeholder replaced by its level's number.
    const std::uint32_t capacity = definition->cch * ListMarker_maxLength + 2;
    // Room for the worst case, in which every unit is a placeholder and a tab or space follows.
    auto* out = static_cast<char16_t*>(Heap_alloc(capacity * sizeof(char16_t)));
    if (out == nullptr)
        return Err_outOfMemory;
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < definition->cch; ++i) {
        bool placeholder = false;
        // The position decides, not the value: a small character code that is not listed as a
        // placeholder is copied as text.
        for (int k = 0; k < 9 && definition->rgbxchNums[k] != 0; ++k)
            if (definition->rgbxchNums[k] - 1u == i)
                placeholder = true;
        if (!placeholder) {
            out[n++] = definition->text[i];
            continue;
        }
        const std::uint32_t of = definition->text[i];
        // Numbers of outer levels are written in the number kind of the paragraph's own level.
        if (of >= 1 && of <= 9)
            n += DocList_formatNumber(list.current[of - 1], definition->nfc, out + n);
    }
    if (definition->ixchFollow == 0)
        out[n++] = u'\t';
    else if (definition->ixchFollow == 1)
        out[n++] = u' ';
    // The number's character properties: the paragraph style's, then the level's.
    if (const DocChp* styleChp = Doc_styleChp(reader, pap->istd); styleChp != nullptr)
        *chp = *styleChp;
    else
        DocChp_setDefaults(chp);
    ErrorNumber err = Err_none;
    if (definition->chpx != nullptr)
        err = Doc_applyPropertyBlock(nullptr, nullptr, chp, nullptr, DocBlock_characterList, definition->chpx,
                                     get16(definition->chpx) + 2u, reader);
    // This has to wait until the font is known from the style and the level. Word 6 text was
    // already converted in parseAnld.
    if (err == Err_none && reader->version == DocVersion_word97 &&
        (chp->ftc == reader->symbolFont || chp->ftc == reader->wingdingsFont)) {
        for (std::uint32_t i = 0; i < n; ++i) {
            // Symbol characters may be stored as 0xF000 plus the code, so the low byte is what
            // counts: 0xF0B7 gives 0xB7.
            const std::uint8_t byte = std::uint8_t(out[i]);
            if (out[i] == u'\t' || out[i] == u' ')
                continue;
            narrowText(reader, chp->ftc, &byte, 1, out + i);
        }
    }
    // Deeper levels start over after a number above them: after 1.3 and 2 comes 2.1.
    for (std::uint32_t k = level + 1; k < 9; ++k)
        setLevelStart(list, k, false);
    if (err != Err_none || n == 0) {
        Heap_free(out);
        return err;
    }
    *text = out;
    *length = n;
    return Err_none;
}

ErrorNumber DocList_properties(DocConverter* c, const DocPap& pap, DocPropertyList* out)
{
    const DocLists* lists = c->reader->lists;
    // Word 6 paragraphs have no override number of their own and get no list properties.
    if (lists == nullptr || c->reader->version != DocVersion_word97 || pap.ilfo == 0 ||
        pap.ilfo > lists->overrideCount)
        return Err_none;
    const DocListOverride& o = lists->overrides[pap.ilfo - 1];
    ERR_TRY(DocStyle_addInteger(c, out, UmoProp_engine147, std::int32_t(o.lsid)));
    ERR_TRY(DocStyle_addInteger(c, out, UmoProp_engine148, std::int32_t(pap.ilvl) + 1));
    std::uint32_t index = 0;
    // Here a missing list is tolerated, unlike in DocList_number: the properties are then written
    // with fallback values.
    const DocList* list = findList(lists, o.lsid, &index) == Err_none ? &lists->lists[index] : nullptr;
    const DocLevelOverride* entry = nullptr;
    const DocListLevel* definition = nullptr;
    if (list != nullptr && pap.ilvl < 9)
        definition = definitionOf(lists, o, *list, pap.ilvl, &entry);
    else
        for (std::uint32_t k = 0; k < o.count && k < 9; ++k)
            if (o.overrides[k] != nullptr && (o.overrides[k]->flags & 0x0F) == pap.ilvl)
                entry = o.overrides[k];
    ERR_TRY(DocStyle_addInteger(c, out, UmoProp_engine149, definition != nullptr ? definition->nfc : 0));
    std::int32_t start = 1;
    // The entry's start value counts if it is given without a level definition and is not -1.
    // Flags 0x12 with start 4 give 4 for the third level. Otherwise the list's own level decides,
    // and 1 is the last resort.
    if (entry != nullptr && (entry->flags & 0x30) == 0x10 && entry->iStartAt != -1)
        start = entry->iStartAt;
    else if (list != nullptr && pap.ilvl < 9 && list->levels[pap.ilvl] != nullptr)
        start = list->levels[pap.ilvl]->iStartAt;
    ERR_TRY(DocStyle_addInteger(c, out, UmoProp_engine152, start));
    // The positions end at the first zero, so their count is not stored anywhere and has to be
    // found.
    std::uint32_t placeholders = 0;
    while (definition != nullptr && placeholders < 9 && definition->placeholders[placeholders] != 0)
        ++placeholders;
    ERR_TRY(DocStyle_addText(c, out, UmoProp_engine150, definition != nullptr ? definition->placeholders : nullptr,
                             placeholders));
    return DocStyle_addText(c, out, UmoProp_engine151, definition != nullptr ? definition->text : nullptr,
                            definition != nullptr ? definition->cch : 0);
}
