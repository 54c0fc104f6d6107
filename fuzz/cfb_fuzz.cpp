// Fuzz target: the compound-file reader over a seekable loader or one that
// only reads forward (in windows cut short as a slow network cuts them): the
// header, the DIFAT and directory chains, the directory walk, and every
// stream read whole in pieces of an input-chosen size, with seeks back. Every
// read ends; the bytes read are capped.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "net/vfs.h"
#include "office/compound_file.h"
#include "platform/context.h"

namespace {

constexpr std::uint32_t k_maxRead = 1u << 22;
std::size_t g_window = 0;

ErrorNumber cutWindows(VfsHandle*, std::size_t, std::size_t* length)
{
    if (g_window != 0 && *length > g_window)
        *length = g_window;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The options come from the last two bytes, so that real files are
    // seeds as they are (what follows a compound file's sectors is ignored).
    FuzzInput in{data, size};
    const std::uint8_t mode = size >= 1 ? data[size - 1] : 0;
    const bool seekable = (mode & 1) != 0;
    g_window = (mode >> 1) & 7;  // 0: whole windows
    const std::uint32_t step = 1 + (size >= 2 ? data[size - 2] : 0) * 61u;
    static EngineContext ctx;
    Vfs_setReadHook(&ctx, cutWindows);
    VfsHandle* loader = nullptr;
    const std::uint32_t flags = seekable ? VfsOpen_read | VfsOpen_randomAccess : VfsOpen_read;
    if (Vfs_openMemory(in.data, in.size, 0, flags, &loader, nullptr, &ctx) != 0)
        return 0;
    CompoundFile* file = nullptr;
    if (CompoundFile_open(loader, &file) == 0) {
        std::vector<std::uint8_t> buffer(step);
        std::uint32_t total = 0;
        for (std::uint32_t i = 0; i < file->entryCount && total < k_maxRead; ++i) {
            CompoundFileStream* stream = nullptr;
            if (CompoundFile_openIndex(file, &stream, file->entries[i].index) != 0)
                continue;
            for (;;) {
                std::uint32_t got = 0;
                const std::uint32_t before = CompoundFile_tell(stream);
                ErrorNumber err = CompoundFile_read(stream, step, &got, buffer.data());
                FUZZ_CHECK(got <= step && CompoundFile_tell(stream) == before + got);
                FUZZ_CHECK(CompoundFile_tell(stream) <= CompoundFile_size(stream));
                total += got;
                if (err != 0 || got == 0 || total >= k_maxRead)
                    break;
            }
            // Back to the start and one exact read: sectors kept or read again.
            if (CompoundFile_seek(stream, 0, 0) == 0)
                (void)CompoundFile_readExact(stream, buffer.data(), step);
            FUZZ_CHECK(CompoundFile_closeStream(&stream) == 0);
        }
        // A name that is there and one that is not.
        CompoundFileStream* stream = nullptr;
        if (CompoundFile_openStream(file, &stream, 0, u"Workbook") == 0)
            FUZZ_CHECK(CompoundFile_closeStream(&stream) == 0);
        CompoundFile_close(&file);
    }
    FUZZ_CHECK(file == nullptr);
    (void)Vfs_close(loader);
    return 0;
}
