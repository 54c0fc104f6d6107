// What the compound-file and drawing tests share: fixture files, the stream
// bytes the fixture writer (make_compound.py) derives from its seeds, and a
// compound file opened over a memory loader that can seek or only go forward.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "net/vfs.h"
#include "office/compound_file.h"

namespace office_test {

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::string fixture(const char* name)
{
    return readFile(std::string(OFFICE_FIXTURES) + "/" + name);
}

// The bytes of a stream of the generated layouts (as make_compound.py's pattern).
inline std::string pattern(std::uint32_t seed, std::size_t size)
{
    std::string out(size, '\0');
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = char((x >> 16) & 0xFF);
    }
    return out;
}

inline void put32(std::string* bytes, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        (*bytes)[offset + i] = char(value >> (8 * i));
}

inline void put16(std::string* bytes, std::size_t offset, std::uint16_t value)
{
    (*bytes)[offset] = char(value);
    (*bytes)[offset + 1] = char(value >> 8);
}

inline std::uint32_t get32(const std::string& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | std::uint8_t(bytes[offset + i]);
    return value;
}

// A compound file over bytes held by the test: a seekable loader, or one that
// only reads forward as a network stream does.
struct OpenFile {
    std::string bytes;  // the loader reads these
    VfsHandle* loader = nullptr;
    CompoundFile* file = nullptr;
    ErrorNumber error = 0;

    // ctx (may be null) is the loader's context, whose read hook it takes.
    OpenFile(std::string content, bool seekable, EngineContext* ctx = nullptr) : bytes(std::move(content))
    {
        const std::uint32_t flags = seekable ? VfsOpen_read | VfsOpen_randomAccess : VfsOpen_read;
        error = Vfs_openMemory(bytes.data(), bytes.size(), 0, flags, &loader, nullptr, ctx);
        if (error == 0)
            error = CompoundFile_open(loader, &file);
    }
    ~OpenFile()
    {
        CompoundFile_close(&file);
        (void)Vfs_close(loader);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
};

// The whole of a stream by directory index, read in pieces of step bytes;
// the first error in *error.
inline std::string readWhole(CompoundFile* file, std::uint32_t index, ErrorNumber* error, std::uint32_t step = 1000)
{
    std::string out;
    CompoundFileStream* stream = nullptr;
    *error = CompoundFile_openIndex(file, &stream, index);
    if (*error != 0)
        return out;
    std::string buffer(step, '\0');
    for (;;) {
        const std::uint32_t left = CompoundFile_size(stream) - CompoundFile_tell(stream);
        if (left == 0)
            break;
        std::uint32_t got = 0;
        *error = CompoundFile_read(stream, left < step ? left : step, &got, buffer.data());
        out.append(buffer.data(), got);
        if (*error != 0)
            break;
    }
    EXPECT_EQ(CompoundFile_closeStream(&stream), 0u);
    return out;
}

// The path of an entry ("Storage/Name", UTF-16 narrowed: the fixtures' names are ASCII or control characters).
inline std::string pathOf(const CompoundFile* file, const CompoundFileEntry& entry)
{
    std::string path;
    for (const char16_t* p = entry.name; *p != 0; ++p)
        path += char(*p);
    std::uint32_t parent = entry.parentIndex;
    for (std::uint32_t hops = 0; parent != 0 && hops < 64; ++hops) {
        const CompoundFileEntry* up = CompoundFile_findEntry(file, parent);
        if (up == nullptr)
            break;
        std::string name;
        for (const char16_t* p = up->name; *p != 0; ++p)
            name += char(*p);
        path = name + "/" + path;
        parent = up->parentIndex;
    }
    return path;
}

}  // namespace office_test
