// The compound-file reader over files laid out on purpose (make_compound.py:
// mini stream, big-endian fields, the directory last, 4096-byte sectors, a
// DIFAT chain) and files made by LibreOffice, over a seekable loader and one
// that only reads forward, also when the bytes arrive a few at a time; the
// header checks, reads and seeks at the edges of a stream, and hostile files
// (chains that loop or run short, huge sector numbers, broken directories),
// which fail with their errors under the sanitizers.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "office/compound_file.h"
#include "office_test_support.h"
#include "platform/heap.h"
#include "tests/support/alloc_failure.h"

using namespace office_test;

namespace {

// The streams of make_compound.py's standard set, by path: seed and size.
struct Expected {
    const char* path;
    std::uint32_t seed;
    std::size_t size;
    bool regular;  // in regular sectors (else in the mini stream)
};
const Expected k_standard[] = {
    {"Workbook", 1, 9000, true},
    {"\x05SummaryInformation", 2, 300, false},
    {"Small4095", 3, 4095, false},
    {"Exact4096", 4, 4096, true},
    {"Empty", 0, 0, false},
    {"ObjectPool/_1/Ole", 5, 20, false},
    {"ObjectPool/_1/Contents", 6, 5000, true},
};

// Checks the directory and every stream's bytes against the standard set.
void expectStandard(CompoundFile* file)
{
    std::map<std::string, const CompoundFileEntry*> byPath;
    for (std::uint32_t i = 0; i < file->entryCount; ++i)
        byPath[pathOf(file, file->entries[i])] = &file->entries[i];
    ASSERT_EQ(file->entryCount, 10u);
    ASSERT_TRUE(byPath.count("Root Entry"));
    EXPECT_EQ(byPath["Root Entry"]->objectType, CompoundFileObject_root);
    EXPECT_EQ(byPath["ObjectPool"]->objectType, CompoundFileObject_storage);
    EXPECT_EQ(byPath["ObjectPool/_1"]->objectType, CompoundFileObject_storage);
    for (const Expected& e : k_standard) {
        SCOPED_TRACE(e.path);
        ASSERT_TRUE(byPath.count(e.path));
        const CompoundFileEntry* entry = byPath[e.path];
        EXPECT_EQ(entry->objectType, CompoundFileObject_stream);
        EXPECT_EQ(entry->size, e.size);
        if (e.size > 0) {
            EXPECT_EQ(entry->regular != 0, e.regular);
        }
        ErrorNumber err = 0;
        const std::string bytes = readWhole(file, entry->index, &err, 777);
        EXPECT_EQ(err, 0u);
        EXPECT_TRUE(bytes == pattern(e.seed, e.size)) << "bytes differ";
    }
}

TEST(CompoundFileLayouts, EveryStreamReadsBackOverBothLoaders)
{
    const char* layouts[] = {"layout-mini.cfb", "layout-bigendian.cfb", "layout-directory-last.cfb",
                             "layout-sector4096.cfb", "layout-difat.cfb"};
    for (const char* name : layouts) {
        const std::string bytes = fixture(name);
        ASSERT_FALSE(bytes.empty()) << name;
        for (bool seekable : {true, false}) {
            SCOPED_TRACE(std::string(name) + (seekable ? " seekable" : " forward only"));
            OpenFile open(bytes, seekable);
            ASSERT_EQ(open.error, 0u);
            expectStandard(open.file);
        }
    }
}

// Long reads take runs of sectors that follow one another in the file in one
// loader read; a chain that jumps back and forth must still give its bytes in
// chain order. The Workbook of layout-mini.cfb is rechained so that its third
// and fourth sectors swap places in the file.
TEST(CompoundFileLayouts, WholeStreamsInOneReadAlsoWhereTheChainJumps)
{
    const std::string bytes = fixture("layout-mini.cfb");
    ASSERT_FALSE(bytes.empty());
    std::vector<std::uint32_t> chain;
    {
        OpenFile open(bytes, true);
        ASSERT_EQ(open.error, 0u);
        for (const Expected& e : k_standard) {
            SCOPED_TRACE(e.path);
            const CompoundFileEntry* entry = nullptr;
            for (std::uint32_t i = 0; i < open.file->entryCount; ++i) {
                if (pathOf(open.file, open.file->entries[i]) == e.path)
                    entry = &open.file->entries[i];
            }
            ASSERT_NE(entry, nullptr);
            ErrorNumber err = 0;
            EXPECT_TRUE(readWhole(open.file, entry->index, &err, 1 << 20) == pattern(e.seed, e.size));
            EXPECT_EQ(err, 0u);
        }
        const CompoundFileEntry* workbook = CompoundFile_findChild(open.file, 0, u"Workbook");
        ASSERT_NE(workbook, nullptr);
        chain.assign(workbook->chain, workbook->chain + workbook->chainKnown);
    }
    ASSERT_GE(chain.size(), 5u);
    std::string jumping = bytes;
    auto at = [&](std::uint32_t sector) { return std::size_t(512) + std::size_t(sector) * 512; };
    auto put32 = [&](std::size_t offset, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            jumping[offset + k] = char(v >> (8 * k));
    };
    const std::uint32_t fat = std::uint8_t(bytes[0x4C]) | std::uint32_t(std::uint8_t(bytes[0x4D])) << 8;
    ASSERT_LT(chain[4], 128u);  // all five in the first FAT sector
    const std::string third = bytes.substr(at(chain[2]), 512);
    jumping.replace(at(chain[2]), 512, bytes.substr(at(chain[3]), 512));
    jumping.replace(at(chain[3]), 512, third);
    put32(at(fat) + 4 * chain[1], chain[3]);
    put32(at(fat) + 4 * chain[3], chain[2]);
    put32(at(fat) + 4 * chain[2], chain[4]);
    for (bool seekable : {true, false}) {
        for (std::uint32_t step : {1u << 20, 1024u, 777u}) {
            SCOPED_TRACE(std::string(seekable ? "seekable" : "forward only") + ", step " + std::to_string(step));
            OpenFile open(jumping, seekable);
            ASSERT_EQ(open.error, 0u);
            const CompoundFileEntry* workbook = CompoundFile_findChild(open.file, 0, u"Workbook");
            ASSERT_NE(workbook, nullptr);
            ErrorNumber err = 0;
            EXPECT_TRUE(readWhole(open.file, workbook->index, &err, step) == pattern(1, 9000));
            EXPECT_EQ(err, 0u);
        }
    }
}

TEST(CompoundFileLayouts, BigEndianTwinListsTheSameDirectory)
{
    OpenFile little(fixture("layout-mini.cfb"), true);
    OpenFile big(fixture("layout-bigendian.cfb"), true);
    ASSERT_EQ(little.error, 0u);
    ASSERT_EQ(big.error, 0u);
    EXPECT_EQ(big.file->bigEndian, 1);
    EXPECT_EQ(little.file->bigEndian, 0);
    ASSERT_EQ(little.file->entryCount, big.file->entryCount);
    for (std::uint32_t i = 0; i < little.file->entryCount; ++i) {
        EXPECT_EQ(pathOf(little.file, little.file->entries[i]), pathOf(big.file, big.file->entries[i]));
        EXPECT_EQ(little.file->entries[i].size, big.file->entries[i].size);
    }
}

// Bytes that arrive a few at a time: every window the loader hands out is cut
// to at most 7 bytes, as a slow network would.
ErrorNumber shortWindows(VfsHandle*, std::size_t, std::size_t* length)
{
    if (*length > 7)
        *length = 7;
    return 0;
}

TEST(CompoundFileLayouts, BytesArrivingInSmallPiecesReadTheSame)
{
    EngineContext ctx;
    Vfs_setReadHook(&ctx, shortWindows);
    OpenFile open(fixture("layout-directory-last.cfb"), false, &ctx);
    ASSERT_EQ(open.error, 0u);
    expectStandard(open.file);
}

TEST(CompoundFileLayouts, ForwardOnlyLoaderReadsStreamsInAnyOrderFromKeptSectors)
{
    const std::string bytes = fixture("layout-mini.cfb");
    OpenFile open(bytes, false);
    ASSERT_EQ(open.error, 0u);
    // The last stream in the file first, then the first: the sectors passed on
    // the way were kept.
    const CompoundFileEntry* contents = nullptr;
    const CompoundFileEntry* workbook = CompoundFile_findChild(open.file, 0, u"Workbook");
    for (std::uint32_t i = 0; i < open.file->entryCount; ++i) {
        if (pathOf(open.file, open.file->entries[i]) == "ObjectPool/_1/Contents")
            contents = &open.file->entries[i];
    }
    ASSERT_NE(contents, nullptr);
    ASSERT_NE(workbook, nullptr);
    ErrorNumber err = 0;
    EXPECT_TRUE(readWhole(open.file, contents->index, &err) == pattern(6, 5000));
    EXPECT_EQ(err, 0u);
    EXPECT_TRUE(readWhole(open.file, workbook->index, &err) == pattern(1, 9000));
    EXPECT_EQ(err, 0u);
}

TEST(CompoundFileLayouts, FilesMadeByLibreOfficeListTheirStreams)
{
    struct Case {
        const char* file;
        std::vector<std::string> streams;
    };
    const Case cases[] = {
        {"sample.doc", {"WordDocument", "1Table", "\x01" "CompObj", "\x05SummaryInformation"}},
        {"sample.xls", {"Workbook", "\x01" "CompObj", "\x05SummaryInformation"}},
        {"sample.ppt", {"PowerPoint Document", "Current User", "Pictures"}},
    };
    for (const Case& c : cases) {
        const std::string bytes = readFile(std::string(OFFICE_TESTDATA) + "/" + c.file);
        ASSERT_FALSE(bytes.empty()) << c.file;
        for (bool seekable : {true, false}) {
            SCOPED_TRACE(std::string(c.file) + (seekable ? " seekable" : " forward only"));
            OpenFile open(bytes, seekable);
            ASSERT_EQ(open.error, 0u);
            for (const std::string& name : c.streams) {
                std::u16string wide(name.begin(), name.end());
                CompoundFileStream* stream = nullptr;
                EXPECT_EQ(CompoundFile_openStream(open.file, &stream, 0, wide.c_str()), 0u) << name;
                EXPECT_EQ(CompoundFile_closeStream(&stream), 0u);
            }
            // Every stream reads whole.
            for (std::uint32_t i = 0; i < open.file->entryCount; ++i) {
                ErrorNumber err = 0;
                const std::string data = readWhole(open.file, open.file->entries[i].index, &err);
                EXPECT_EQ(err, 0u) << pathOf(open.file, open.file->entries[i]);
                if (open.file->entries[i].objectType == CompoundFileObject_stream) {
                    EXPECT_EQ(data.size(), open.file->entries[i].size);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The header

TEST(CompoundFileHeader, ChecksInOrder)
{
    const std::string good = fixture("layout-mini.cfb");
    struct Case {
        const char* id;
        std::size_t offset;
        int width;  // 2 or 4 bytes, 0: cut the file to offset bytes
        std::uint32_t value;
        ErrorNumber error;
    };
    const Case cases[] = {
        {"minor 0x3E", 24, 2, 0x3E, 0},
        {"minor 0x3B", 24, 2, 0x3B, 0},
        {"minor 0x21", 24, 2, 0x21, 0},
        {"minor 0", 24, 2, 0, Err_cfbVersion},
        {"major 4", 26, 2, 4, Err_cfbVersion},
        {"bad signature", 0, 4, 0x12345678, Err_cfbSignature},
        {"byte order 0x1234", 28, 2, 0x1234, Err_cfbByteOrder},
        {"sector shift 0", 30, 2, 0, Err_cfbSectorShift},
        {"sector shift 40", 30, 2, 40, Err_cfbSectorShift},
        {"mini shift 0", 32, 2, 0, Err_cfbSectorShift},
        {"mini shift over the sector shift", 32, 2, 10, Err_cfbMiniShift},
        {"header of 511 bytes", 511, 0, 0, Err_cfbShortHeader},
        {"empty file", 0, 0, 0, Err_cfbShortHeader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::string bytes = good;
        if (c.width == 0)
            bytes.resize(c.offset);
        else if (c.width == 2)
            put16(&bytes, c.offset, std::uint16_t(c.value));
        else
            put32(&bytes, c.offset, c.value);
        for (bool seekable : {true, false}) {
            OpenFile open(bytes, seekable);
            EXPECT_EQ(open.error, c.error);
            EXPECT_EQ(open.file == nullptr, c.error != 0);
        }
    }
    // Version 4 files (4096-byte sectors) are refused.
    OpenFile v4(fixture("layout-version4.cfb"), true);
    EXPECT_EQ(v4.error, Err_cfbVersion);
}

TEST(CompoundFileHeader, LoaderMustBeAtItsStart)
{
    const std::string bytes = fixture("layout-mini.cfb");
    VfsHandle* loader = nullptr;
    ASSERT_EQ(Vfs_openMemory(bytes.data(), bytes.size(), 0, VfsOpen_read, &loader, nullptr, nullptr), 0u);
    std::uint8_t byte = 0;
    std::size_t got = 0;
    ASSERT_EQ(Vfs_readFully(loader, 1, &byte, &got), 0u);
    CompoundFile* file = reinterpret_cast<CompoundFile*>(1);
    EXPECT_EQ(CompoundFile_open(loader, &file), Err_cfbNotAtStart);
    EXPECT_EQ(file, nullptr);
    (void)Vfs_close(loader);
}

// ---------------------------------------------------------------------------
// Streams

// Names are found under their own storage, whole, and regardless of letter
// case (writers differ in the case of the names an importer asks for).
TEST(CompoundFileStreams, NamesMatchWholeAndCaselessUnderTheirStorage)
{
    OpenFile open(fixture("layout-mini.cfb"), true);
    ASSERT_EQ(open.error, 0u);
    CompoundFileStream* stream = nullptr;
    for (const char16_t* name : {u"workbook", u"WORKBOOK", u"wOrKbOoK"}) {
        ASSERT_EQ(CompoundFile_openStream(open.file, &stream, 0, name), 0u);
        EXPECT_EQ(CompoundFile_size(stream), 9000u);
        EXPECT_EQ(CompoundFile_closeStream(&stream), 0u);
    }
    EXPECT_EQ(CompoundFile_openStream(open.file, &stream, 0, u"Workboo"), Err_cfbNoStream);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(CompoundFile_openStream(open.file, &stream, 0, u"Workbooks"), Err_cfbNoStream);
    EXPECT_EQ(CompoundFile_openStream(open.file, &stream, 0, u"Ole"), Err_cfbNoStream);  // in a storage
    EXPECT_EQ(CompoundFile_openIndex(open.file, &stream, 4000), Err_cfbNoEntry);
    ASSERT_EQ(CompoundFile_openStream(open.file, &stream, 0, u"Workbook"), 0u);
    EXPECT_EQ(CompoundFile_size(stream), 9000u);
    EXPECT_EQ(CompoundFile_closeStream(&stream), 0u);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(CompoundFile_closeStream(&stream), 0u);  // null is fine
    // Streams still open are closed with the file (the sanitizer sees leaks).
    ASSERT_EQ(CompoundFile_openStream(open.file, &stream, 0, u"Small4095"), 0u);
}

TEST(CompoundFileStreams, ReadsAndSeeksAtTheEdges)
{
    for (bool seekable : {true, false}) {
        SCOPED_TRACE(seekable ? "seekable" : "forward only");
        OpenFile open(fixture("layout-mini.cfb"), seekable);
        ASSERT_EQ(open.error, 0u);
        // A mini stream (300 bytes) and a regular one (9000 bytes).
        for (const char16_t* name : {u"\x05SummaryInformation", u"Workbook"}) {
            CompoundFileStream* stream = nullptr;
            ASSERT_EQ(CompoundFile_openStream(open.file, &stream, 0, name), 0u);
            const std::uint32_t size = CompoundFile_size(stream);
            const std::string want = pattern(name[0] == u'W' ? 1 : 2, size);
            std::string buffer(200, '\0');
            std::uint32_t got = 0;
            // 100 asked when 40 are left: 40 read, 3599.
            EXPECT_EQ(CompoundFile_seek(stream, size - 40, 0), 0u);
            EXPECT_EQ(CompoundFile_read(stream, 100, &got, buffer.data()), Err_cfbReadPastEnd);
            EXPECT_EQ(got, 40u);
            EXPECT_EQ(buffer.substr(0, 40), want.substr(size - 40));
            EXPECT_EQ(CompoundFile_tell(stream), size);
            EXPECT_EQ(CompoundFile_seek(stream, size - 40, 0), 0u);
            EXPECT_EQ(CompoundFile_readExact(stream, buffer.data(), 100), Err_cfbReadPastEnd);
            // At the end: a read of 0 and one of more.
            EXPECT_EQ(CompoundFile_read(stream, 0, &got, buffer.data()), 0u);
            EXPECT_EQ(got, 0u);
            // Seeks: to the size exactly, one further (refused, position kept),
            // back by a two's complement, to the end.
            EXPECT_EQ(CompoundFile_seek(stream, 10, 0), 0u);
            EXPECT_EQ(CompoundFile_seek(stream, size + 1, 0), Err_cfbSeekPastEnd);
            EXPECT_EQ(CompoundFile_tell(stream), 10u);
            EXPECT_EQ(CompoundFile_seek(stream, size, 0), 0u);
            EXPECT_EQ(CompoundFile_seek(stream, std::uint32_t(-5), 1), 0u);
            EXPECT_EQ(CompoundFile_tell(stream), size - 5);
            EXPECT_EQ(CompoundFile_seek(stream, 0, 2), 0u);
            EXPECT_EQ(CompoundFile_tell(stream), size);
            // Read at an offset, across sector boundaries, and beyond the size.
            EXPECT_EQ(CompoundFile_readAt(stream, 60, 130, &got, buffer.data()), 0u);
            EXPECT_EQ(buffer.substr(0, 130), want.substr(60, 130));
            EXPECT_EQ(CompoundFile_readAt(stream, size + 1, 1, &got, buffer.data()), Err_cfbSeekPastEnd);
            EXPECT_EQ(CompoundFile_read2(stream, buffer.data()), 0u);
            EXPECT_EQ(buffer.substr(0, 2), want.substr(190, 2));
            EXPECT_EQ(CompoundFile_closeStream(&stream), 0u);
        }
    }
}

TEST(CompoundFileStreams, TheMiniStreamCutoffDecidesWhereDataLies)
{
    OpenFile open(fixture("layout-mini.cfb"), true);
    ASSERT_EQ(open.error, 0u);
    EXPECT_EQ(CompoundFile_findChild(open.file, 0, u"Small4095")->regular, 0);
    EXPECT_EQ(CompoundFile_findChild(open.file, 0, u"Small4095")->sectorSize, 64u);
    EXPECT_EQ(CompoundFile_findChild(open.file, 0, u"Exact4096")->regular, 1);
    EXPECT_EQ(CompoundFile_findChild(open.file, 0, u"Exact4096")->sectorSize, 512u);
}

TEST(CompoundFileStreams, ClosingAStreamOfAnotherFileIsRefused)
{
    const std::string bytes = fixture("layout-mini.cfb");
    OpenFile a(bytes, true);
    OpenFile b(bytes, true);
    ASSERT_EQ(a.error, 0u);
    ASSERT_EQ(b.error, 0u);
    CompoundFileStream* stream = nullptr;
    ASSERT_EQ(CompoundFile_openStream(a.file, &stream, 0, u"Workbook"), 0u);
    CompoundFileStream* kept = stream;
    stream->file = b.file;  // as a caller that mixed up its files would
    EXPECT_EQ(CompoundFile_closeStream(&stream), Err_cfbStreamNotOpen);
    EXPECT_EQ(stream, kept);
    stream->file = a.file;
    EXPECT_EQ(CompoundFile_closeStream(&stream), 0u);
}

// ---------------------------------------------------------------------------
// Hostile and damaged files

// layout-mini.cfb: FAT sector 0, directory sectors 1 to 3 (entry i at 1024 +
// 128 i), mini FAT sector 4, then the data.
constexpr std::size_t k_directory = 1024;
std::size_t entryAt(std::uint32_t i)
{
    return k_directory + 128 * i;
}

TEST(CompoundFileHostile, BrokenChainsAndDirectoriesFailWithTheirErrors)
{
    const std::string good = fixture("layout-mini.cfb");
    ASSERT_EQ(get32(good, 48), 1u);  // the first directory sector, as the offsets above assume
    struct Case {
        const char* id;
        std::string bytes;
        ErrorNumber error;
    };
    std::vector<Case> cases = {
        {"DIFAT chain one sector short", fixture("hostile-difat-short.cfb"), Err_cfbDifatChain},
        {"DIFAT chain that loops", fixture("hostile-difat-loop.cfb"), Err_cfbDifatChain},
        {"directory chain that loops", fixture("hostile-directory-loop.cfb"), Err_cfbDirectoryChain},
    };
    auto patched = [&](const char* id, std::size_t offset, std::uint32_t value, ErrorNumber error, int width = 4) {
        std::string bytes = good;
        if (width == 4)
            put32(&bytes, offset, value);
        else
            put16(&bytes, offset, std::uint16_t(value));
        cases.push_back({id, bytes, error});
    };
    patched("2^31 FAT sectors, no DIFAT", 44, 0x80000000u, Err_cfbNoDifat);
    {
        std::string bytes = good;
        put32(&bytes, 44, 0x80000000u);
        put32(&bytes, 72, 1);
        put32(&bytes, 68, 2);
        cases.push_back({"2^31 FAT sectors, one DIFAT sector", bytes, Err_cfbDifatChain});
    }
    patched("a FAT sector that is FREESECT", 76, CompoundFile_freeSect, Err_cfbBadSector);
    patched("FAT sector number 0x7FFFFFF0", 76, 0x7FFFFFF0u, Err_cfbBadSector);
    patched("first directory sector ENDOFCHAIN", 48, CompoundFile_endOfChain, Err_cfbBadSector);
    patched("first directory sector 0x7FFFFFF0", 48, 0x7FFFFFF0u, Err_cfbPartialSector);
    patched("directory chain into FREESECT", 512 + 4 * 1, CompoundFile_freeSect, Err_cfbNotInFat);
    patched("directory chain into FATSECT", 512 + 4 * 1, CompoundFile_fatSect, Err_cfbNotInFat);
    patched("directory chain into DIFSECT", 512 + 4 * 1, CompoundFile_difSect, Err_cfbDirectoryChain);
    patched("directory chain to a huge sector", 512 + 4 * 1, 0x7FFFFFF0u, Err_cfbPartialSector);
    patched("name length 66", entryAt(1) + 64, 66, Err_cfbNameLength, 2);
    patched("a child link beyond the directory", entryAt(0) + 76, 5000, Err_cfbBadLink);
    patched("a sibling link of 0xFFFFFFF0", entryAt(1) + 72, 0xFFFFFFF0u, Err_cfbBadLink);
    patched("root's mini stream at FATSECT", entryAt(0) + 116, CompoundFile_fatSect, Err_cfbBadSector);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_GE(c.bytes.size(), 512u);
        for (bool seekable : {true, false}) {
            OpenFile open(c.bytes, seekable);
            EXPECT_EQ(open.error, c.error) << (seekable ? "seekable" : "forward only");
            EXPECT_EQ(open.file, nullptr);
        }
    }
}

TEST(CompoundFileHostile, DirectoryLinksThatLoopAreWalkedOnce)
{
    std::string bytes = fixture("layout-mini.cfb");
    // Workbook's right sibling chain runs 1 -> 2 -> ... -> 6; make 6 point
    // back to 1, and 2's left to itself.
    put32(&bytes, entryAt(6) + 72, 1);
    put32(&bytes, entryAt(2) + 68, 2);
    for (bool seekable : {true, false}) {
        OpenFile open(bytes, seekable);
        ASSERT_EQ(open.error, 0u);
        EXPECT_EQ(open.file->entryCount, 10u);
    }
}

TEST(CompoundFileHostile, EntriesOfOtherTypesAreLeftOutButTheirLinksWalked)
{
    std::string bytes = fixture("layout-mini.cfb");
    bytes[entryAt(6) + 66] = 3;  // ObjectPool becomes a lock bytes entry
    OpenFile open(bytes, true);
    ASSERT_EQ(open.error, 0u);
    EXPECT_EQ(open.file->entryCount, 9u);
    EXPECT_EQ(CompoundFile_findEntry(open.file, 6), nullptr);
    EXPECT_NE(CompoundFile_findEntry(open.file, 9), nullptr);  // ObjectPool/_1/Contents
}

TEST(CompoundFileHostile, HugeSectorNumbersInAStreamFailItsReadsOnly)
{
    struct Case {
        const char* id;
        std::uint32_t entry;
        std::size_t offset;
        std::uint32_t value;
        ErrorNumber error;
    };
    // Workbook (entry 1) lies in regular sectors, Small4095 (entry 3) in the
    // mini stream; the FAT sector is 0, the mini FAT sector 4.
    const Case cases[] = {
        {"regular start sector 0x7FFFFFF0", 1, entryAt(1) + 116, 0x7FFFFFF0u, Err_cfbPartialSector},
        {"regular start sector ENDOFCHAIN", 1, entryAt(1) + 116, CompoundFile_endOfChain, Err_cfbChainEnds},
        {"regular start at the FAT sector", 1, entryAt(1) + 116, 0, Err_cfbSectorConsumed},
        {"a size of 4 GB - 1", 1, entryAt(1) + 120, 0xFFFFFFFFu, Err_cfbChainEnds},
        {"mini start sector 0x7FFFFFF0", 3, entryAt(3) + 116, 0x7FFFFFF0u, Err_cfbNotInFat},
        {"mini stream start 0x7FFFFFF0", 3, entryAt(0) + 116, 0x7FFFFFF0u, Err_cfbPartialSector},
        {"mini FAT sector 0x7FFFFFF0", 3, 60, 0x7FFFFFF0u, Err_cfbBadSector},
        {"no mini FAT", 3, 60, CompoundFile_endOfChain, Err_cfbNoMiniFat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::string bytes = fixture("layout-mini.cfb");
        put32(&bytes, c.offset, c.value);
        for (bool seekable : {true, false}) {
            OpenFile open(bytes, seekable);
            ASSERT_EQ(open.error, 0u);
            ErrorNumber err = 0;
            (void)readWhole(open.file, c.entry, &err, 4096);
            EXPECT_EQ(err, c.error) << (seekable ? "seekable" : "forward only");
            // The other streams still read.
            EXPECT_TRUE(readWhole(open.file, 9, &err) == pattern(6, 5000));
            EXPECT_EQ(err, 0u);
        }
    }
}

TEST(CompoundFileHostile, TruncatedFileReadsWhatArrived)
{
    const std::string good = fixture("layout-mini.cfb");
    OpenFile whole(good, true);
    ASSERT_EQ(whole.error, 0u);
    const CompoundFileEntry* contents = CompoundFile_findEntry(whole.file, 9);
    ASSERT_NE(contents, nullptr);
    // Cut the file 100 bytes into the last sector of ObjectPool/_1/Contents
    // (the last regular stream before the mini stream's sectors).
    CompoundFileStream* stream = nullptr;
    ASSERT_EQ(CompoundFile_openIndex(whole.file, &stream, 9), 0u);
    // Contents holds 5000 bytes in 10 sectors: its last sector holds 392.
    // Find that sector's file offset through the chain learnt by reading.
    std::string buffer(5000, '\0');
    ASSERT_EQ(CompoundFile_readExact(stream, buffer.data(), 5000), 0u);
    const std::uint32_t last = contents->chain[9];
    EXPECT_EQ(CompoundFile_closeStream(&stream), 0u);
    std::string cut = good.substr(0, 512 + std::size_t(last) * 512 + 100);
    for (bool seekable : {true, false}) {
        SCOPED_TRACE(seekable ? "seekable" : "forward only");
        OpenFile open(cut, seekable);
        ASSERT_EQ(open.error, 0u);
        ASSERT_EQ(CompoundFile_openIndex(open.file, &stream, 9), 0u);
        std::uint32_t got = 0;
        // Bytes before the cut read; a read that needs a byte after it fails.
        EXPECT_EQ(CompoundFile_readAt(stream, 4608, 100, &got, buffer.data()), 0u);
        EXPECT_EQ(buffer.substr(0, 100), pattern(6, 5000).substr(4608, 100));
        EXPECT_EQ(CompoundFile_readAt(stream, 4608, 101, &got, buffer.data()), Err_cfbPartialSector);
        EXPECT_EQ(CompoundFile_closeStream(&stream), 0u);
        // The mini stream's sectors lie after the cut.
        ErrorNumber err = 0;
        (void)readWhole(open.file, 2, &err);
        EXPECT_EQ(err, Err_cfbPartialSector);
    }
}

TEST(CompoundFileHostile, SuccessorGuessesDoNotMoveStreamsIntoOtherStorages)
{
    // A file of another writer whose directory has entries with both siblings
    // set right before a stream of a different storage.
    const std::string bytes =
        readFile(std::string(OFFICE_SHARED_TESTDATA) + "/xls/49931.xls");
    if (bytes.empty())
        GTEST_SKIP() << "shared test data missing";
    OpenFile open(bytes, true);
    ASSERT_EQ(open.error, 0u);
    std::map<std::string, int> paths;
    for (std::uint32_t i = 0; i < open.file->entryCount; ++i)
        paths[pathOf(open.file, open.file->entries[i])]++;
    EXPECT_EQ(paths.count("_VBA_PROJECT_CUR/PROJECTwm"), 1u);
    EXPECT_EQ(paths.count("_VBA_PROJECT_CUR/VBA/PROJECTwm"), 0u);
    EXPECT_EQ(paths.count("_VBA_PROJECT_CUR/VBA/dir"), 1u);
    EXPECT_EQ(open.file->entryCount, 25u);
}

// ---------------------------------------------------------------------------
// Allocation failures

TEST(CompoundFileAllocation, EveryFailureIsReportedAndLeavesNothing)
{
    for (const char* name : {"layout-mini.cfb", "layout-difat.cfb"}) {
        const std::string bytes = fixture(name);
        for (bool seekable : {true, false}) {
            SCOPED_TRACE(std::string(name) + (seekable ? " seekable" : " forward only"));
            VfsHandle* loader = nullptr;
            const std::uint32_t flags = seekable ? VfsOpen_read | VfsOpen_randomAccess : VfsOpen_read;
            long runs = AllocFailure_loop([&]() -> ErrorNumber {
                if (Vfs_openMemory(bytes.data(), bytes.size(), 0, flags, &loader, nullptr, nullptr) != 0)
                    return Err_outOfMemory;
                CompoundFile* file = nullptr;
                ErrorNumber err = CompoundFile_open(loader, &file);
                for (std::uint32_t i = 0; err == 0 && i < file->entryCount; ++i)
                    (void)readWhole(file, file->entries[i].index, &err, 4096);
                CompoundFile_close(&file);
                (void)Vfs_close(loader);
                return err;
            });
            EXPECT_GT(runs, 5);
        }
    }
}

}  // namespace
