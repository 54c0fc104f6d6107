// Compound files: the header, the sector store (FAT and mini FAT learnt on
// demand, sectors kept or read again), the directory walk and stream reads.
#include "office/compound_file.h"

#include <cstdio>
#include <cstring>

#include "engine/document/importer.h"
#include "net/vfs.h"
#include "platform/heap.h"
#include "runtime/format.h"
#include "runtime/ustr.h"

// ---------------------------------------------------------------------------
// The sector store

namespace {

constexpr std::uint32_t k_headerSize = 512;
constexpr std::uint32_t k_entrySize = 128;
constexpr std::uint32_t k_headerDifatEntries = 109;
constexpr std::uint8_t k_signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// A file whose size the loader cannot tell holds at most this many bytes of
// sectors: the sector tables never grow past it.
constexpr std::uint64_t k_unknownSizeBytes = std::uint64_t(1) << 31;

enum SlotFlags : std::uint8_t {
    Slot_consumed = 1,     // content used up as FAT or mini FAT data, or split into mini sectors
    Slot_fatSector = 2,    // a sector of the FAT itself (its own FAT value is FATSECT)
    Slot_dirVisited = 4,   // passed by the directory chain
    Slot_difatVisited = 8, // passed by the DIFAT chain
};

// A sector (or mini sector) slot: its FAT value (0xFFFFFFFD while the FAT has
// not described it), its flags and its content when cached.
struct SectorSlot {
    std::uint8_t* content;
    std::uint32_t next;
    std::uint8_t flags;
};

// Slots indexed by sector number. count is what the file's FAT knowledge
// covers; limit the most sectors the file can hold.
struct SectorTable {
    SectorSlot* slots;
    std::uint32_t count;
    std::uint32_t capacity;
    std::uint32_t limit;
};

}  // namespace

struct CompoundFileSectors {
    VfsHandle* loader;
    bool seekable;
    bool bigEndian;
    std::uint8_t* spare;  // one sector buffer kept for reads
    bool spareInUse;
    SectorTable regular;
    SectorTable mini;
    std::uint32_t sectorShift;
    std::uint32_t sectorSize;
    std::uint32_t miniShift;
    std::uint32_t miniSize;
    std::uint32_t miniCutoff;
    std::uint64_t baseOffset;
    // FAT sector k of the FAT, in DIFAT order.
    std::uint32_t* fatSectors;
    std::uint32_t fatCount;
    // The mini FAT's sectors as far as their chain is learnt, and how many of
    // them were decoded into the mini table.
    std::uint32_t firstMiniFat;
    std::uint32_t* miniFatSectors;
    std::uint32_t miniFatKnown;
    std::uint32_t miniFatCapacity;
    std::uint32_t miniFatDecoded;
    std::uint32_t miniStreamStart;
    std::uint32_t firstDirectory;
    // The root entry, whose chain is the mini stream's.
    CompoundFileEntry* root;
    // Regular sectors split into mini sectors: the mini slots point into them.
    std::uint8_t** miniBlocks;
    std::uint32_t miniBlockCount;
    std::uint32_t miniBlockCapacity;
};

namespace {

bool isSpecial(std::uint32_t sector)
{
    return sector >= CompoundFile_difSect;
}

std::uint16_t read16(const std::uint8_t* p, bool bigEndian)
{
    return bigEndian ? std::uint16_t(p[0] << 8 | p[1]) : std::uint16_t(p[1] << 8 | p[0]);
}

std::uint32_t read32(const std::uint8_t* p, bool bigEndian)
{
    return bigEndian ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]
                     : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// Grows table to cover index (index below its limit): new slots hold
// 0xFFFFFFFD, no flags and no content. The capacity doubles, so that a FAT
// decoded sector by sector does not copy the table each time.
[[nodiscard]] ErrorNumber growTable(SectorTable* table, std::uint32_t index)
{
    if (index < table->count)
        return Err_none;
    if (index >= table->limit)
        return Err_cfbBadSector;
    if (index >= table->capacity) {
        std::uint64_t capacity = table->capacity < 64 ? 64 : std::uint64_t(table->capacity) * 2;
        if (capacity <= index)
            capacity = std::uint64_t(index) + 1;
        if (capacity > table->limit)
            capacity = table->limit;
        auto* slots = static_cast<SectorSlot*>(Heap_realloc(table->slots, capacity * sizeof(SectorSlot)));
        if (slots == nullptr)
            return Err_outOfMemory;
        table->slots = slots;
        table->capacity = std::uint32_t(capacity);
    }
    for (std::uint32_t i = table->count; i <= index; ++i)
        table->slots[i] = SectorSlot{nullptr, CompoundFile_fatSect, 0};
    table->count = index + 1;
    return Err_none;
}

std::uint8_t* takeBuffer(CompoundFileSectors* store)
{
    if (!store->spareInUse) {
        store->spareInUse = true;
        return store->spare;
    }
    return static_cast<std::uint8_t*>(Heap_alloc(store->sectorSize));
}

void releaseBuffer(CompoundFileSectors* store, std::uint8_t* buffer)
{
    if (buffer == store->spare)
        store->spareInUse = false;
    else
        Heap_free(buffer);
}

// Reads up to n bytes from the loader into buffer; *got says how many came
// (fewer only at the end of the loader's data).
[[nodiscard]] ErrorNumber loaderRead(CompoundFileSectors* store, std::uint32_t n, std::uint8_t* buffer,
                                     std::uint32_t* got)
{
    std::size_t count = 0;
    ErrorNumber err = Vfs_readFully(store->loader, n, buffer, &count);
    *got = std::uint32_t(count);
    return err;
}

// Sector read: brings the loader to the start of sector s (on a stream that
// cannot seek, keeping every whole sector passed on the way) and reads it into
// a buffer. A short read returns the buffer with *got bytes and 3614; any
// other failure leaves no buffer.
[[nodiscard]] ErrorNumber readSector(CompoundFileSectors* store, std::uint32_t s, std::uint8_t** buffer,
                                     std::uint32_t* got)
{
    *buffer = nullptr;
    *got = 0;
    if (s >= store->regular.limit)
        return Err_cfbPartialSector;  // wholly past the file's end
    const std::uint32_t size = store->sectorSize;
    const std::uint64_t offset = store->baseOffset + std::uint64_t(s) * size;
    std::uint64_t position = 0;
    ERR_TRY(Vfs_tell(store->loader, &position));
    if (store->seekable) {
        if (position != offset) {
            ERR_TRY(Vfs_seek(store->loader, std::uint32_t(offset), std::uint32_t(offset >> 32)));
            ERR_TRY(Vfs_tell(store->loader, &position));
            if (position != offset)
                return Err_cfbSeekMismatch;
        }
    } else {
        if (position < store->baseOffset)
            return Err_cfbNotAfterHeader;
        const std::uint64_t into = (position - store->baseOffset) % size;
        if (into != 0) {
            std::uint8_t* scratch = takeBuffer(store);
            if (scratch == nullptr)
                return Err_outOfMemory;
            const std::uint32_t drop = std::uint32_t(size - into);
            std::uint32_t dropped = 0;
            ErrorNumber err = loaderRead(store, drop, scratch, &dropped);
            releaseBuffer(store, scratch);
            ERR_TRY(err);
            if (dropped < drop)
                return Err_cfbPartialSector;
            Format_fprintf(stderr, "OLE: Potential leak of %u bytes\n", unsigned(drop));
            position += drop;
        }
        if (offset < position)
            return Err_cfbSectorGone;
        while (position < offset) {
            const std::uint32_t passed = std::uint32_t((position - store->baseOffset) / size);
            std::uint8_t* kept = takeBuffer(store);
            if (kept == nullptr)
                return Err_outOfMemory;
            std::uint32_t count = 0;
            ErrorNumber err = loaderRead(store, size, kept, &count);
            if (err == 0 && count < size)
                err = Err_cfbPartialSector;
            if (err == 0)
                err = growTable(&store->regular, passed);
            if (err != 0) {
                releaseBuffer(store, kept);
                return err;
            }
            SectorSlot& slot = store->regular.slots[passed];
            if (slot.content == nullptr && (slot.flags & Slot_consumed) == 0)
                slot.content = kept;
            else
                releaseBuffer(store, kept);
            position += size;
        }
    }
    std::uint8_t* data = takeBuffer(store);
    if (data == nullptr)
        return Err_outOfMemory;
    std::uint32_t count = 0;
    ErrorNumber err = loaderRead(store, size, data, &count);
    if (err != 0) {
        releaseBuffer(store, data);
        return err;
    }
    *buffer = data;
    *got = count;
    return count < size ? Err_cfbPartialSector : Err_none;
}

// Puts the FAT values of one decoded FAT (or mini FAT) sector into table:
// entry i describes sector first + i. Free and FAT-sector values are skipped,
// and so are sectors the file cannot hold.
[[nodiscard]] ErrorNumber decodeFatSector(CompoundFileSectors* store, SectorTable* table, const std::uint8_t* data,
                                          std::uint64_t first)
{
    const std::uint32_t entries = store->sectorSize / 4;
    std::uint64_t highest = 0;
    bool any = false;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint32_t value = read32(data + 4 * i, store->bigEndian);
        if (value == CompoundFile_fatSect || value == CompoundFile_freeSect || first + i >= table->limit)
            continue;
        highest = first + i;
        any = true;
    }
    if (!any)
        return Err_none;
    ERR_TRY(growTable(table, std::uint32_t(highest)));
    for (std::uint32_t i = 0; i < entries && first + i <= highest; ++i) {
        const std::uint32_t value = read32(data + 4 * i, store->bigEndian);
        if (value == CompoundFile_fatSect || value == CompoundFile_freeSect)
            continue;
        table->slots[first + i].next = value;
    }
    return Err_none;
}

// Decodes regular sector f (a FAT or mini FAT sector) into table, from its
// cached content or read from the loader, and marks it consumed.
[[nodiscard]] ErrorNumber decodeTableSector(CompoundFileSectors* store, SectorTable* table, std::uint32_t f,
                                            std::uint64_t first)
{
    if (f >= store->regular.count)
        return Err_cfbBadSector;
    SectorSlot* slot = &store->regular.slots[f];
    if (slot->flags & Slot_consumed)
        return Err_none;
    std::uint8_t* data = slot->content;
    if (data != nullptr) {
        slot->content = nullptr;
    } else {
        std::uint32_t got = 0;
        ErrorNumber err = readSector(store, f, &data, &got);
        if (err != 0) {
            if (data != nullptr)
                releaseBuffer(store, data);
            return err;
        }
    }
    ErrorNumber err = decodeFatSector(store, table, data, first);
    releaseBuffer(store, data);
    // The table may have moved while it grew.
    store->regular.slots[f].flags |= Slot_consumed;
    return err;
}

bool knownInTable(const SectorTable& table, std::uint32_t s)
{
    return s < table.count &&
           (table.slots[s].next != CompoundFile_fatSect || (table.slots[s].flags & Slot_fatSector) != 0);
}

// Makes sure the FAT value of regular sector s is known: decodes the FAT
// sector that describes it when it was not decoded yet.
[[nodiscard]] ErrorNumber loadFatEntry(CompoundFileSectors* store, std::uint32_t s)
{
    if (isSpecial(s))
        return Err_cfbBadSector;
    if (knownInTable(store->regular, s))
        return Err_none;
    const std::uint32_t perSector = store->sectorSize / 4;
    const std::uint32_t k = s / perSector;
    if (k >= store->fatCount)
        return Err_cfbBadSector;
    const std::uint32_t f = store->fatSectors[k];
    if (f >= store->regular.count)
        return Err_cfbBadSector;
    ERR_TRY(decodeTableSector(store, &store->regular, f, std::uint64_t(k) * perSector));
    if (!knownInTable(store->regular, s))
        return Err_cfbNotInFat;
    return Err_none;
}

// Makes sure the mini FAT value of mini sector m is known: decodes the mini
// FAT's sectors in chain order up to the one that describes m.
[[nodiscard]] ErrorNumber loadMiniFatEntry(CompoundFileSectors* store, std::uint32_t m)
{
    if (store->firstMiniFat == CompoundFile_endOfChain)
        return Err_cfbNoMiniFat;
    if (isSpecial(m))
        return Err_cfbBadSector;
    if (knownInTable(store->mini, m))
        return Err_none;
    const std::uint32_t perSector = store->sectorSize / 4;
    const std::uint32_t q = m / perSector;
    // The mini FAT cannot have more sectors than the file.
    if (m >= store->mini.limit || q >= store->regular.limit)
        return Err_cfbNotInFat;
    while (store->miniFatKnown <= q) {
        std::uint32_t next = store->firstMiniFat;
        if (store->miniFatKnown > 0) {
            const std::uint32_t last = store->miniFatSectors[store->miniFatKnown - 1];
            ERR_TRY(loadFatEntry(store, last));
            next = store->regular.slots[last].next;
        }
        if (isSpecial(next) || next >= store->regular.limit)
            return Err_cfbBadSector;
        if (store->miniFatKnown == store->miniFatCapacity) {
            const std::uint32_t capacity = store->miniFatCapacity < 16 ? 16 : store->miniFatCapacity * 2;
            auto* grown = static_cast<std::uint32_t*>(
                Heap_realloc(store->miniFatSectors, std::size_t(capacity) * sizeof(std::uint32_t)));
            if (grown == nullptr)
                return Err_outOfMemory;
            store->miniFatSectors = grown;
            store->miniFatCapacity = capacity;
        }
        store->miniFatSectors[store->miniFatKnown++] = next;
    }
    while (store->miniFatDecoded <= q) {
        const std::uint32_t f = store->miniFatSectors[store->miniFatDecoded];
        ERR_TRY(loadFatEntry(store, f));
        ERR_TRY(decodeTableSector(store, &store->mini, f, std::uint64_t(store->miniFatDecoded) * perSector));
        store->miniFatDecoded++;
    }
    if (!knownInTable(store->mini, m))
        return Err_cfbNotInFat;
    return Err_none;
}

[[nodiscard]] ErrorNumber chainLookup(CompoundFileSectors* store, CompoundFileEntry* entry, std::uint32_t j,
                                      std::uint32_t* sector);

// The content of regular sector s. With available, a sector that came only in
// part is handed out (not kept) with its count; without, that gives 3614.
[[nodiscard]] ErrorNumber getSector(CompoundFileSectors* store, std::uint32_t s, std::uint8_t** content,
                                    std::uint32_t* available)
{
    *content = nullptr;
    if (available != nullptr)
        *available = 0;
    if (isSpecial(s))
        return Err_cfbBadSector;
    if (s >= store->regular.limit)
        return Err_cfbPartialSector;
    ERR_TRY(loadFatEntry(store, s));
    SectorSlot* slot = &store->regular.slots[s];
    if (slot->flags & Slot_consumed)
        return Err_cfbSectorConsumed;
    if (slot->content != nullptr) {
        *content = slot->content;
        if (available != nullptr)
            *available = store->sectorSize;
        return Err_none;
    }
    std::uint8_t* data = nullptr;
    std::uint32_t got = 0;
    ErrorNumber err = readSector(store, s, &data, &got);
    if (err == Err_cfbPartialSector && data != nullptr) {
        if (available == nullptr) {
            releaseBuffer(store, data);
            return err;
        }
        *content = data;
        *available = got;
        return Err_none;
    }
    ERR_TRY(err);
    // Passing sectors on the way may have moved the table.
    store->regular.slots[s].content = data;
    *content = data;
    if (available != nullptr)
        *available = store->sectorSize;
    return Err_none;
}

[[nodiscard]] ErrorNumber addMiniBlock(CompoundFileSectors* store, std::uint8_t* block)
{
    if (store->miniBlockCount == store->miniBlockCapacity) {
        const std::uint32_t capacity = store->miniBlockCapacity < 16 ? 16 : store->miniBlockCapacity * 2;
        auto* grown =
            static_cast<std::uint8_t**>(Heap_realloc(store->miniBlocks, std::size_t(capacity) * sizeof(void*)));
        if (grown == nullptr)
            return Err_outOfMemory;
        store->miniBlocks = grown;
        store->miniBlockCapacity = capacity;
    }
    store->miniBlocks[store->miniBlockCount++] = block;
    return Err_none;
}

// The content of mini sector m: the regular sector of the mini stream that
// holds it is split into mini sectors on first use, and they all stay.
[[nodiscard]] ErrorNumber getMiniSector(CompoundFileSectors* store, std::uint32_t m, std::uint8_t** content)
{
    *content = nullptr;
    ERR_TRY(loadMiniFatEntry(store, m));
    if (store->mini.slots[m].content != nullptr) {
        *content = store->mini.slots[m].content;
        return Err_none;
    }
    if (store->root == nullptr)
        return Err_cfbMiniChainEnds;
    const std::uint32_t perSector = store->sectorSize / store->miniSize;
    const std::uint32_t j = m / perSector;
    std::uint32_t r = 0;
    ERR_TRY(chainLookup(store, store->root, j, &r));
    if (isSpecial(r))
        return Err_cfbMiniChainEnds;
    if (r >= store->regular.limit)
        return Err_cfbPartialSector;
    ERR_TRY(loadFatEntry(store, r));
    SectorSlot* slot = &store->regular.slots[r];
    if (slot->flags & Slot_consumed)
        return Err_cfbSectorConsumed;
    std::uint8_t* data = slot->content;
    slot->content = nullptr;
    if (data == nullptr) {
        std::uint32_t got = 0;
        ErrorNumber err = readSector(store, r, &data, &got);
        if (err != 0) {
            if (data != nullptr)
                releaseBuffer(store, data);
            if (err == Err_cfbPartialSector)
                store->regular.slots[r].flags |= Slot_consumed;
            return err;
        }
    }
    std::uint8_t* block = data;
    if (data == store->spare) {
        block = static_cast<std::uint8_t*>(Heap_alloc(store->sectorSize));
        if (block == nullptr) {
            releaseBuffer(store, data);
            return Err_outOfMemory;
        }
        std::memcpy(block, data, store->sectorSize);
        releaseBuffer(store, data);
    }
    const std::uint64_t first = std::uint64_t(j) * perSector;
    std::uint64_t last = first + perSector - 1;
    if (last >= store->mini.limit)
        last = store->mini.limit - 1;  // m itself is below the limit
    ErrorNumber err = growTable(&store->mini, std::uint32_t(last));
    if (err == 0)
        err = addMiniBlock(store, block);
    if (err != 0) {
        Heap_free(block);
        return err;
    }
    for (std::uint64_t i = first; i <= last; ++i) {
        if (store->mini.slots[i].content == nullptr)
            store->mini.slots[i].content = block + (i - first) * store->miniSize;
    }
    store->regular.slots[r].flags |= Slot_consumed;
    *content = store->mini.slots[m].content;
    return Err_none;
}

// Gives back the content of regular sector s after a read used it: cached
// content stays, except over a seekable loader, where sectors are read again
// when they are needed.
[[nodiscard]] ErrorNumber releaseSector(CompoundFileSectors* store, std::uint32_t s, std::uint8_t* content)
{
    if (s >= store->regular.count) {
        releaseBuffer(store, content);
        return Err_cfbNotInFat;
    }
    SectorSlot* slot = &store->regular.slots[s];
    if (slot->content == nullptr) {
        releaseBuffer(store, content);
        return Err_none;
    }
    if (slot->content != content)
        return Err_cfbWrongBuffer;
    if (store->seekable) {
        slot->content = nullptr;
        releaseBuffer(store, content);
    }
    return Err_none;
}

// Sector j of the entry's chain (0xFFFFFFFE past its end), learning the
// chain from the FAT or mini FAT as far as j.
ErrorNumber chainLookup(CompoundFileSectors* store, CompoundFileEntry* entry, std::uint32_t j, std::uint32_t* sector)
{
    *sector = CompoundFile_endOfChain;
    // A chain cannot have more sectors than the file (or the mini stream).
    const std::uint32_t cap = entry->regular ? store->regular.limit : store->mini.limit;
    if (j >= entry->sectorCount || j >= cap)
        return Err_none;
    if (j >= entry->chainKnown) {
        if (j >= entry->chainCapacity) {
            std::uint64_t capacity = entry->chainCapacity < 16 ? 16 : std::uint64_t(entry->chainCapacity) * 2;
            if (capacity <= j)
                capacity = std::uint64_t(j) + 1;
            const std::uint32_t most = entry->sectorCount < cap ? entry->sectorCount : cap;
            if (capacity > most)
                capacity = most;
            auto* grown = static_cast<std::uint32_t*>(Heap_realloc(entry->chain, capacity * sizeof(std::uint32_t)));
            if (grown == nullptr)
                return Err_outOfMemory;
            entry->chain = grown;
            entry->chainCapacity = std::uint32_t(capacity);
        }
        if (entry->chainKnown == 0)
            entry->chain[entry->chainKnown++] = entry->startSector;
        while (entry->chainKnown <= j) {
            const std::uint32_t previous = entry->chain[entry->chainKnown - 1];
            std::uint32_t next = previous;  // a chain that has ended stays ended
            if (!isSpecial(previous)) {
                if (entry->regular) {
                    ERR_TRY(loadFatEntry(store, previous));
                    next = store->regular.slots[previous].next;
                } else {
                    ERR_TRY(loadMiniFatEntry(store, previous));
                    next = store->mini.slots[previous].next;
                }
            }
            entry->chain[entry->chainKnown++] = next;
        }
    }
    *sector = entry->chain[j];
    return Err_none;
}

void freeSectors(CompoundFileSectors* store)
{
    if (store == nullptr)
        return;
    for (std::uint32_t i = 0; i < store->regular.count; ++i) {
        std::uint8_t* content = store->regular.slots[i].content;
        if (content != nullptr && content != store->spare)
            Heap_free(content);
    }
    for (std::uint32_t i = 0; i < store->miniBlockCount; ++i)
        Heap_free(store->miniBlocks[i]);
    Heap_free(store->miniBlocks);
    Heap_free(store->regular.slots);
    Heap_free(store->mini.slots);
    Heap_free(store->fatSectors);
    Heap_free(store->miniFatSectors);
    Heap_free(store->spare);
    Heap_free(store);
}

// ---------------------------------------------------------------------------
// Header and FAT-sector list

struct Header {
    std::uint32_t fatSectorCount;
    std::uint32_t firstDirectory;
    std::uint32_t miniCutoff;
    std::uint32_t firstMiniFat;
    std::uint32_t firstDifat;
    std::uint32_t difatCount;
    std::uint32_t sectorShift;
    std::uint32_t miniShift;
    std::uint32_t difat[k_headerDifatEntries];
};

[[nodiscard]] ErrorNumber readHeader(CompoundFile* file, Header* header)
{
    std::uint64_t position = 0;
    ERR_TRY(Vfs_tell(file->loader, &position));
    if (position != 0)
        return Err_cfbNotAtStart;
    std::uint8_t bytes[k_headerSize];
    std::size_t got = 0;
    ERR_TRY(Vfs_readFully(file->loader, sizeof bytes, bytes, &got));
    if (got < sizeof bytes)
        return Err_cfbShortHeader;
    if (std::memcmp(bytes, k_signature, sizeof k_signature) != 0)
        return Err_cfbSignature;
    const std::uint16_t order = read16(bytes + 28, false);
    if (order != 0xFFFE && order != 0xFEFF)
        return Err_cfbByteOrder;
    const bool be = order == 0xFEFF;
    file->bigEndian = be;
    file->minorVersion = read16(bytes + 24, be);
    file->majorVersion = read16(bytes + 26, be);
    if (file->majorVersion != 3 ||
        (file->minorVersion != 0x21 && file->minorVersion != 0x3B && file->minorVersion != 0x3E))
        return Err_cfbVersion;
    header->sectorShift = read16(bytes + 30, be);
    header->miniShift = read16(bytes + 32, be);
    if (header->sectorShift == 0 || header->miniShift == 0)
        return Err_cfbSectorShift;
    if (header->miniShift > header->sectorShift)
        return Err_cfbMiniShift;
    // Sectors from 128 bytes (one directory entry) to 64 KB; mini sectors of
    // at least 4 bytes.
    if (header->sectorShift < 7 || header->sectorShift > 16 || header->miniShift < 2)
        return Err_cfbSectorShift;
    header->fatSectorCount = read32(bytes + 44, be);
    header->firstDirectory = read32(bytes + 48, be);
    header->miniCutoff = read32(bytes + 56, be);
    header->firstMiniFat = read32(bytes + 60, be);
    header->firstDifat = read32(bytes + 68, be);
    header->difatCount = read32(bytes + 72, be);
    for (std::uint32_t i = 0; i < k_headerDifatEntries; ++i)
        header->difat[i] = read32(bytes + 76 + 4 * i, be);
    return Err_none;
}

// Builds the sector store and the list of FAT sectors from the header and
// the DIFAT chain.
[[nodiscard]] ErrorNumber readFat(CompoundFile* file, const Header& header)
{
    auto* store = static_cast<CompoundFileSectors*>(Heap_calloc(1, sizeof(CompoundFileSectors)));
    if (store == nullptr)
        return Err_outOfMemory;
    file->sectors = store;
    store->loader = file->loader;
    store->bigEndian = file->bigEndian;
    store->sectorShift = header.sectorShift;
    store->sectorSize = 1u << header.sectorShift;
    store->miniShift = header.miniShift;
    store->miniSize = 1u << header.miniShift;
    store->miniCutoff = header.miniCutoff;
    store->baseOffset = k_headerSize;
    store->firstMiniFat = header.firstMiniFat;
    store->miniStreamStart = CompoundFile_endOfChain;
    store->firstDirectory = header.firstDirectory;
    store->spare = static_cast<std::uint8_t*>(Heap_alloc(store->sectorSize));
    if (store->spare == nullptr)
        return Err_outOfMemory;

    std::uint32_t flags = 0;
    (void)Vfs_getOpenFlags(file->loader, &flags);
    store->seekable = (flags & VfsOpen_randomAccess) != 0 && (flags & VfsOpen_network) == 0;
    std::uint64_t position = 0;
    ERR_TRY(Vfs_tell(file->loader, &position));
    if (position != k_headerSize)
        return Err_cfbNotAfterHeader;

    // The sector tables never grow past what the file can hold: its size
    // when the loader knows it, else a fixed bound.
    std::uint64_t fileBytes = k_unknownSizeBytes;
    VfsAnswer answer{};
    if (Vfs_control(file->loader, VfsControl_size, &answer) == 0 && answer.size != nullptr)
        fileBytes = *answer.size > k_headerSize ? *answer.size - k_headerSize : 0;
    std::uint64_t limit = (fileBytes + store->sectorSize - 1) / store->sectorSize;
    if (limit > CompoundFile_difSect)
        limit = CompoundFile_difSect;
    store->regular.limit = std::uint32_t(limit);

    // FAT sector numbers: the header's 109, then e - 1 from each DIFAT sector
    // in chain order. The list grows only with DIFAT sectors actually read.
    const std::uint32_t perSector = store->sectorSize / 4;
    std::uint32_t listCount = k_headerDifatEntries;
    std::uint32_t listCapacity = k_headerDifatEntries;
    auto* list = static_cast<std::uint32_t*>(Heap_alloc(listCapacity * sizeof(std::uint32_t)));
    if (list == nullptr)
        return Err_outOfMemory;
    store->fatSectors = list;
    std::memcpy(list, header.difat, sizeof header.difat);
    if (header.fatSectorCount > k_headerDifatEntries) {
        if (header.difatCount == 0)
            return Err_cfbNoDifat;
        std::uint32_t sector = header.firstDifat;
        std::uint32_t read = 0;
        while (!isSpecial(sector)) {
            // A chain longer than announced, or one that comes back to a
            // sector, is broken.
            if (read == header.difatCount)
                return Err_cfbDifatChain;
            if (sector < store->regular.limit) {
                ERR_TRY(growTable(&store->regular, sector));
                if (store->regular.slots[sector].flags & Slot_difatVisited)
                    return Err_cfbDifatChain;
                store->regular.slots[sector].flags |= Slot_difatVisited;
            }
            std::uint8_t* data = nullptr;
            std::uint32_t got = 0;
            ErrorNumber err = readSector(store, sector, &data, &got);
            if (err != 0) {
                if (data != nullptr)
                    releaseBuffer(store, data);
                return err;
            }
            if (listCount > 0xFFFFFFFFu - perSector) {
                releaseBuffer(store, data);
                return Err_cfbDifatChain;
            }
            if (listCount + perSector - 1 > listCapacity) {
                std::uint64_t capacity = std::uint64_t(listCapacity) * 2;
                if (capacity < std::uint64_t(listCount) + perSector - 1)
                    capacity = std::uint64_t(listCount) + perSector - 1;
                auto* grown = static_cast<std::uint32_t*>(Heap_realloc(list, capacity * sizeof(std::uint32_t)));
                if (grown == nullptr) {
                    releaseBuffer(store, data);
                    return Err_outOfMemory;
                }
                list = grown;
                store->fatSectors = list;
                listCapacity = std::uint32_t(capacity);
            }
            for (std::uint32_t i = 0; i + 1 < perSector; ++i)
                list[listCount++] = read32(data + 4 * i, store->bigEndian);
            sector = read32(data + 4 * (perSector - 1), store->bigEndian);
            releaseBuffer(store, data);
            ++read;
        }
        if (read != header.difatCount)
            return Err_cfbDifatChain;
    }
    if (header.fatSectorCount > listCount)
        return Err_cfbDifatChain;
    store->fatCount = header.fatSectorCount;
    for (std::uint32_t k = 0; k < store->fatCount; ++k) {
        const std::uint32_t f = list[k];
        if (isSpecial(f))
            return Err_cfbBadSector;
        // A FAT sector past the file's end fails when it is needed.
        if (f < store->regular.limit) {
            ERR_TRY(growTable(&store->regular, f));
            store->regular.slots[f].flags |= Slot_fatSector;
        }
    }
    if (store->firstMiniFat != CompoundFile_endOfChain && isSpecial(store->firstMiniFat))
        return Err_cfbBadSector;
    if (isSpecial(store->firstDirectory))
        return Err_cfbBadSector;
    return Err_none;
}

// ---------------------------------------------------------------------------
// Directory

[[nodiscard]] ErrorNumber readDirectoryBytes(CompoundFileSectors* store, std::uint8_t** bytes, std::uint32_t* count)
{
    *bytes = nullptr;
    *count = 0;
    std::uint32_t sector = store->firstDirectory;
    if (isSpecial(sector))
        return Err_cfbDirectoryChain;
    const std::uint32_t size = store->sectorSize;
    std::uint8_t* buffer = nullptr;
    std::uint32_t used = 0;
    std::uint32_t capacity = 0;
    ErrorNumber err = Err_none;
    while (sector != CompoundFile_endOfChain) {
        if (isSpecial(sector)) {
            err = Err_cfbDirectoryChain;
            break;
        }
        // A chain that comes back to a sector would never end.
        if (sector < store->regular.limit) {
            err = growTable(&store->regular, sector);
            if (err != 0)
                break;
            if (store->regular.slots[sector].flags & Slot_dirVisited) {
                err = Err_cfbDirectoryChain;
                break;
            }
            store->regular.slots[sector].flags |= Slot_dirVisited;
        }
        std::uint8_t* content = nullptr;
        err = getSector(store, sector, &content, nullptr);
        if (err != 0)
            break;
        if (used + size > capacity) {
            const std::uint64_t grown = capacity == 0 ? std::uint64_t(size) * 2 : std::uint64_t(capacity) * 2;
            auto* larger = static_cast<std::uint8_t*>(Heap_realloc(buffer, grown));
            if (larger == nullptr) {
                (void)releaseSector(store, sector, content);
                err = Err_outOfMemory;
                break;
            }
            buffer = larger;
            capacity = std::uint32_t(grown);
        }
        std::memcpy(buffer + used, content, size);
        used += size;
        err = releaseSector(store, sector, content);
        if (err == 0)
            err = loadFatEntry(store, sector);
        if (err != 0)
            break;
        sector = store->regular.slots[sector].next;
    }
    if (err != 0) {
        Heap_free(buffer);
        return err;
    }
    *bytes = buffer;
    *count = used / k_entrySize;
    return Err_none;
}

[[nodiscard]] ErrorNumber addEntry(CompoundFile* file, std::uint32_t* capacity, const CompoundFileEntry& entry)
{
    if (file->entryCount == *capacity) {
        const std::uint32_t grown = *capacity < 8 ? 8 : *capacity * 2;
        auto* entries = static_cast<CompoundFileEntry*>(
            Heap_realloc(file->entries, std::size_t(grown) * sizeof(CompoundFileEntry)));
        if (entries == nullptr)
            return Err_outOfMemory;
        file->entries = entries;
        *capacity = grown;
    }
    file->entries[file->entryCount++] = entry;
    return Err_none;
}

// One pending visit of the directory walk: entry i under parent p, and how far
// its visit has gone.
struct WalkFrame {
    std::uint32_t index;
    std::uint32_t parent;
    std::uint32_t stage;
};

// Walks the directory's red-black tree links from entry 0, depth first, with
// an explicit stack: an entry is visited once (its name length is cleared in
// the buffer), so links that loop end and the stack never outgrows the
// directory.
[[nodiscard]] ErrorNumber walkDirectory(CompoundFile* file, std::uint8_t* bytes, std::uint32_t count)
{
    CompoundFileSectors* store = file->sectors;
    const bool be = file->bigEndian;
    std::uint32_t entryCapacity = 0;
    std::uint32_t stackCapacity = 16;
    std::uint32_t depth = 0;
    auto* stack = static_cast<WalkFrame*>(Heap_alloc(stackCapacity * sizeof(WalkFrame)));
    if (stack == nullptr)
        return Err_outOfMemory;
    // Successor guesses (below), taken once the links are walked; each entry
    // makes at most one, so they never outnumber the directory.
    WalkFrame* deferred = nullptr;
    std::uint32_t deferredCount = 0;
    std::uint32_t deferredCapacity = 0;
    ErrorNumber err = Err_none;
    auto push = [&](std::uint32_t index, std::uint32_t parent) -> ErrorNumber {
        if (depth == stackCapacity) {
            const std::uint32_t grown = stackCapacity * 2;
            auto* larger = static_cast<WalkFrame*>(Heap_realloc(stack, std::size_t(grown) * sizeof(WalkFrame)));
            if (larger == nullptr)
                return Err_outOfMemory;
            stack = larger;
            stackCapacity = grown;
        }
        stack[depth++] = WalkFrame{index, parent, 0};
        return Err_none;
    };
    err = push(0, 0);
    while (err == 0 && (depth > 0 || deferredCount > 0)) {
        if (depth == 0) {
            const WalkFrame next = deferred[--deferredCount];
            err = push(next.index, next.parent);
            if (err != 0)
                break;
        }
        WalkFrame& frame = stack[depth - 1];
        const std::uint32_t i = frame.index;
        const std::uint32_t p = frame.parent;
        const std::uint8_t* e = i < count ? bytes + std::size_t(i) * k_entrySize : nullptr;
        const std::uint32_t stage = frame.stage++;
        if (stage == 0) {
            if (e == nullptr) {
                err = Err_cfbBadLink;
                break;
            }
            const std::uint16_t nameLength = read16(e + 64, be);
            if (nameLength == 0) {
                --depth;  // unused, or visited already
                continue;
            }
            if (nameLength > 64) {
                err = Err_cfbNameLength;
                break;
            }
            // Keep the name's length in the frame's place: the entry's own
            // field is cleared to mark it visited.
            frame.stage = 1u | std::uint32_t(nameLength) << 8;
            std::memset(bytes + std::size_t(i) * k_entrySize + 64, 0, 2);
            const std::uint32_t left = read32(e + 68, be);
            if (left != CompoundFile_freeSect)
                err = push(left, p);
            continue;
        }
        const std::uint32_t step = stage & 0xFF;
        const std::uint32_t left = read32(e + 68, be);
        const std::uint32_t right = read32(e + 72, be);
        const std::uint32_t child = read32(e + 76, be);
        if (step == 1) {
            frame.stage = (stage & ~0xFFu) | 2;
            const std::uint8_t type = e[66];
            if (type != CompoundFileObject_root && type != CompoundFileObject_stream &&
                type != CompoundFileObject_storage)
                continue;
            CompoundFileEntry entry{};
            entry.index = i;
            entry.parentIndex = p;
            entry.objectType = type;
            const std::uint32_t units = (stage >> 8) / 2;
            std::uint32_t n = 0;
            while (n < units && n < 32) {
                const std::uint16_t unit = read16(e + 2 * n, be);
                if (unit == 0)
                    break;
                entry.name[n++] = char16_t(unit);
            }
            entry.name[n] = 0;
            entry.startSector = read32(e + 116, be);
            entry.size = read32(e + 120, be);
            if (i == 0) {
                if (entry.startSector != CompoundFile_endOfChain && isSpecial(entry.startSector)) {
                    err = Err_cfbBadSector;
                    break;
                }
                store->miniStreamStart = entry.startSector;
                entry.regular = 1;
            } else {
                entry.regular = entry.size >= store->miniCutoff ? 1 : 0;
            }
            entry.sectorSize = entry.regular ? store->sectorSize : store->miniSize;
            entry.sectorCount =
                type == CompoundFileObject_storage
                    ? 0
                    : std::uint32_t((std::uint64_t(entry.size) + entry.sectorSize - 1) / entry.sectorSize);
            err = addEntry(file, &entryCapacity, entry);
        } else if (step == 2) {
            frame.stage = (stage & ~0xFFu) | 3;
            if (right != CompoundFile_freeSect)
                err = push(right, p);
        } else if (step == 3) {
            frame.stage = (stage & ~0xFFu) | 4;
            if (child != CompoundFile_freeSect)
                err = push(child, i);
        } else if (step == 4) {
            frame.stage = (stage & ~0xFFu) | 5;
            // An entry with both siblings names its successor as one more
            // entry of the same storage. That guess waits until the links
            // are walked: taken at once it would file an entry that a later
            // link places in another storage under this one.
            if (left != CompoundFile_freeSect && right != CompoundFile_freeSect && i + 1 < count) {
                if (deferredCount == deferredCapacity) {
                    const std::uint32_t grown = deferredCapacity < 16 ? 16 : deferredCapacity * 2;
                    auto* larger =
                        static_cast<WalkFrame*>(Heap_realloc(deferred, std::size_t(grown) * sizeof(WalkFrame)));
                    if (larger == nullptr) {
                        err = Err_outOfMemory;
                        break;
                    }
                    deferred = larger;
                    deferredCapacity = grown;
                }
                deferred[deferredCount++] = WalkFrame{i + 1, p, 0};
            }
        } else {
            --depth;
        }
    }
    Heap_free(deferred);
    Heap_free(stack);
    return err;
}

[[nodiscard]] ErrorNumber readDirectory(CompoundFile* file)
{
    std::uint8_t* bytes = nullptr;
    std::uint32_t count = 0;
    ERR_TRY(readDirectoryBytes(file->sectors, &bytes, &count));
    ErrorNumber err = walkDirectory(file, bytes, count);
    Heap_free(bytes);
    ERR_TRY(err);
    CompoundFileSectors* store = file->sectors;
    for (std::uint32_t i = 0; i < file->entryCount; ++i) {
        if (file->entries[i].index == 0)
            store->root = &file->entries[i];
    }
    // The mini stream is the root's data: no mini sector lies past its size.
    std::uint64_t miniBytes = 0;
    if (store->root != nullptr && store->miniStreamStart != CompoundFile_endOfChain) {
        miniBytes = store->root->size;
        const std::uint64_t fileBytes = std::uint64_t(store->regular.limit) * store->sectorSize;
        if (miniBytes > fileBytes)
            miniBytes = fileBytes;
    }
    store->mini.limit = std::uint32_t(miniBytes / store->miniSize);
    return Err_none;
}

}  // namespace

// ---------------------------------------------------------------------------
// Module

ErrorNumber CompoundFile_moduleInit()
{
    return Err_none;
}

void CompoundFile_moduleFinal() {}

// ---------------------------------------------------------------------------
// Files

ErrorNumber CompoundFile_open(VfsHandle* loader, CompoundFile** out)
{
    *out = nullptr;
    if (loader == nullptr)
        return Err_nullArgument;
    auto* file = static_cast<CompoundFile*>(Heap_calloc(1, sizeof(CompoundFile)));
    if (file == nullptr)
        return Err_outOfMemory;
    file->loader = loader;
    Header header{};
    ErrorNumber err = readHeader(file, &header);
    if (err == 0)
        err = readFat(file, header);
    if (err == 0)
        err = readDirectory(file);
    if (err != 0) {
        CompoundFile_close(&file);
        return err;
    }
    *out = file;
    return Err_none;
}

void CompoundFile_close(CompoundFile** handle)
{
    if (handle == nullptr || *handle == nullptr)
        return;
    CompoundFile* file = *handle;
    while (file->streams != nullptr) {
        CompoundFileStream* stream = file->streams;
        file->streams = stream->next;
        Heap_free(stream);
    }
    for (std::uint32_t i = 0; i < file->entryCount; ++i)
        Heap_free(file->entries[i].chain);
    Heap_free(file->entries);
    freeSectors(file->sectors);
    Heap_free(file);
    *handle = nullptr;
}

const CompoundFileEntry* CompoundFile_findEntry(const CompoundFile* file, std::uint32_t index)
{
    for (std::uint32_t i = 0; file != nullptr && i < file->entryCount; ++i) {
        if (file->entries[i].index == index)
            return &file->entries[i];
    }
    return nullptr;
}

// The entry of a storage's child by name: the one spelled exactly so, else
// one that differs only in letter case, as the format itself compares names
// (writers vary: "WordDocument" stored as "worddocument", "Book" as "BOOK").
const CompoundFileEntry* CompoundFile_findChild(const CompoundFile* file, std::uint32_t storage,
                                                const char16_t* name)
{
    const CompoundFileEntry* caseless = nullptr;
    for (std::uint32_t i = 0; file != nullptr && name != nullptr && i < file->entryCount; ++i) {
        const CompoundFileEntry& entry = file->entries[i];
        if (entry.parentIndex != storage || entry.index == 0)
            continue;
        std::uint32_t n = 0;
        while (entry.name[n] != 0 && entry.name[n] == name[n])
            ++n;
        if (entry.name[n] == name[n])
            return &entry;
        if (caseless == nullptr && UStr_compareNoCase(entry.name, name) == 0)
            caseless = &entry;
    }
    return caseless;
}

// ---------------------------------------------------------------------------
// Streams

ErrorNumber CompoundFile_openStream(CompoundFile* file, CompoundFileStream** out, std::uint32_t storage,
                                    const char16_t* name)
{
    *out = nullptr;
    if (file == nullptr || name == nullptr)
        return Err_nullArgument;
    const CompoundFileEntry* found = CompoundFile_findChild(file, storage, name);
    if (found == nullptr)
        return Err_cfbNoStream;
    return CompoundFile_openIndex(file, out, found->index);
}

ErrorNumber CompoundFile_openIndex(CompoundFile* file, CompoundFileStream** out, std::uint32_t index)
{
    *out = nullptr;
    if (file == nullptr)
        return Err_nullArgument;
    const CompoundFileEntry* found = CompoundFile_findEntry(file, index);
    if (found == nullptr)
        return Err_cfbNoEntry;
    auto* stream = static_cast<CompoundFileStream*>(Heap_calloc(1, sizeof(CompoundFileStream)));
    if (stream == nullptr)
        return Err_outOfMemory;
    stream->file = file;
    stream->entryIndex = found->index;
    stream->entry = const_cast<CompoundFileEntry*>(found);
    stream->next = file->streams;
    file->streams = stream;
    *out = stream;
    return Err_none;
}

ErrorNumber CompoundFile_closeStream(CompoundFileStream** handle)
{
    if (handle == nullptr || *handle == nullptr)
        return Err_none;
    CompoundFileStream* stream = *handle;
    for (CompoundFileStream** link = &stream->file->streams; *link != nullptr; link = &(*link)->next) {
        if (*link == stream) {
            *link = stream->next;
            Heap_free(stream);
            *handle = nullptr;
            return Err_none;
        }
    }
    return Err_cfbStreamNotOpen;
}

namespace {

// Over a seekable loader, reads the longest run of whole regular sectors that
// follow one another both in the stream's chain (from chain index j, sector
// first) and in the file, at most most bytes, straight into out with one
// loader read: a long stream is then read in a few large reads instead of one
// per sector. Sectors with special states (cached content, consumed as table
// data) end the run; *got is 0 when no run of two or more sectors is there or
// the read came short, and the caller goes sector by sector, which reports
// any fault as before.
[[nodiscard]] ErrorNumber readSectorRun(CompoundFileSectors* store, CompoundFileEntry* entry, std::uint32_t j,
                                        std::uint32_t first, std::uint32_t most, std::uint8_t* out,
                                        std::uint32_t* got)
{
    *got = 0;
    const std::uint32_t size = store->sectorSize;
    std::uint32_t run = 0;
    while ((run + 1) * std::uint64_t(size) <= most) {
        std::uint32_t sector = 0;
        ERR_TRY(chainLookup(store, entry, j + run, &sector));
        if (sector != first + run || isSpecial(sector) || sector >= store->regular.limit)
            break;
        ERR_TRY(loadFatEntry(store, sector));
        const SectorSlot& slot = store->regular.slots[sector];
        if (slot.content != nullptr || (slot.flags & Slot_consumed) != 0)
            break;
        ++run;
    }
    if (run < 2)
        return Err_none;
    const std::uint64_t offset = store->baseOffset + std::uint64_t(first) * size;
    ERR_TRY(Vfs_seek(store->loader, std::uint32_t(offset), std::uint32_t(offset >> 32)));
    std::uint64_t position = 0;
    ERR_TRY(Vfs_tell(store->loader, &position));
    if (position != offset)
        return Err_cfbSeekMismatch;
    std::uint32_t count = 0;
    ERR_TRY(loaderRead(store, run * size, out, &count));
    if (count == run * size)
        *got = count;
    return Err_none;
}

}  // namespace

ErrorNumber CompoundFile_read(CompoundFileStream* stream, std::uint32_t n, std::uint32_t* count, void* buffer)
{
    *count = 0;
    if (n == 0)
        return Err_none;
    CompoundFileEntry* entry = stream->entry;
    CompoundFileSectors* store = stream->file->sectors;
    const std::uint32_t left = stream->position < entry->size ? entry->size - stream->position : 0;
    const std::uint32_t want = n < left ? n : left;
    const std::uint32_t size = entry->sectorSize;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t got = 0;
    ErrorNumber err = Err_none;
    while (got < want) {
        const std::uint32_t offset = stream->position + got;
        const std::uint32_t into = offset % size;
        std::uint32_t sector = 0;
        err = chainLookup(store, entry, offset / size, &sector);
        if (err == 0 && isSpecial(sector))
            err = Err_cfbChainEnds;
        if (err != 0)
            break;
        std::uint32_t take = size - into;
        if (take > want - got)
            take = want - got;
        if (entry->regular && store->seekable && into == 0 && want - got >= 2 * size) {
            std::uint32_t run = 0;
            err = readSectorRun(store, entry, offset / size, sector, want - got, out + got, &run);
            if (err != 0)
                break;
            if (run != 0) {
                got += run;
                continue;
            }
        }
        if (entry->regular) {
            std::uint8_t* content = nullptr;
            std::uint32_t available = 0;
            err = getSector(store, sector, &content, &available);
            if (err != 0)
                break;
            if (into + take > available) {
                (void)releaseSector(store, sector, content);
                err = Err_cfbPartialSector;
                break;
            }
            std::memcpy(out + got, content + into, take);
            err = releaseSector(store, sector, content);
        } else {
            std::uint8_t* content = nullptr;
            err = getMiniSector(store, sector, &content);
            if (err == 0)
                std::memcpy(out + got, content + into, take);
        }
        if (err != 0)
            break;
        got += take;
    }
    stream->position += got;
    *count = got;
    if (err != 0)
        return err;
    return n > left ? Err_cfbReadPastEnd : Err_none;
}

ErrorNumber CompoundFile_readAt(CompoundFileStream* stream, std::uint32_t offset, std::uint32_t n,
                                std::uint32_t* count, void* buffer)
{
    *count = 0;
    if (offset > stream->entry->size)
        return Err_cfbSeekPastEnd;
    stream->position = offset;
    return CompoundFile_read(stream, n, count, buffer);
}

ErrorNumber CompoundFile_readExact(CompoundFileStream* stream, void* buffer, std::uint32_t n)
{
    std::uint32_t count = 0;
    ERR_TRY(CompoundFile_read(stream, n, &count, buffer));
    return count < n ? Err_cfbShortRead : Err_none;
}

ErrorNumber CompoundFile_read2(CompoundFileStream* stream, void* buffer)
{
    return CompoundFile_readExact(stream, buffer, 2);
}

ErrorNumber CompoundFile_seek(CompoundFileStream* stream, std::uint32_t offset, int whence)
{
    std::uint32_t position = stream->position;
    if (whence == 0)
        position = offset;
    else if (whence == 1)
        position += offset;
    else if (whence == 2)
        position = stream->entry->size;
    else
        return Err_badArgument;
    if (position > stream->entry->size)
        return Err_cfbSeekPastEnd;
    stream->position = position;
    return Err_none;
}

std::uint32_t CompoundFile_tell(const CompoundFileStream* stream)
{
    return stream->position;
}

std::uint32_t CompoundFile_size(const CompoundFileStream* stream)
{
    return stream->entry->size;
}

ErrorNumber CompoundFile_sniff(VfsHandle* stream, bool* isCompound)
{
    *isCompound = false;
    const std::uint8_t* window = nullptr;
    std::size_t length = 0;
    ERR_TRY(Importer_sniffWindow(stream, sizeof k_signature, &window, &length));
    *isCompound = length >= sizeof k_signature && std::memcmp(window, k_signature, sizeof k_signature) == 0;
    return Vfs_consume(stream, 0);
}
