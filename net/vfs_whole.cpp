// Whole-buffer helpers over the window protocol: read or write a count of
// bytes through windows of at most 4096 bytes, and read a whole resource
// into one buffer.
#include <cstdint>
#include <cstring>

#include "net/vfs.h"
#include "platform/heap.h"

ErrorNumber Vfs_readFully(VfsHandle* handle, std::size_t count, void* buffer, std::size_t* got)
{
    *got = 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (*got < count) {
        const std::size_t wanted = count - *got < Vfs_maxWindow ? count - *got : Vfs_maxWindow;
        const std::uint8_t* window = nullptr;
        std::size_t length = 0;
        ERR_TRY(Vfs_read(handle, wanted, &window, &length));
        // A window may hold more than was asked for: only what is still
        // wanted is taken and consumed.
        const std::size_t take = length < wanted ? length : wanted;
        if (take > 0)
            std::memcpy(out + *got, window, take);
        ERR_TRY(Vfs_consume(handle, take));
        if (take == 0)
            break;
        *got += take;
    }
    return Err_none;
}

ErrorNumber Vfs_writeFully(VfsHandle* handle, std::size_t count, const void* bytes)
{
    const auto* in = static_cast<const std::uint8_t*>(bytes);
    while (count > 0) {
        const std::size_t piece = count < Vfs_maxWindow ? count : Vfs_maxWindow;
        std::uint8_t* window = nullptr;
        std::size_t room = 0;
        ERR_TRY(Vfs_write(handle, piece, &window, &room));
        if (room < piece) {
            (void)Vfs_commit(handle, 0);
            return Err_outOfMemory;
        }
        std::memcpy(window, in, piece);
        ERR_TRY(Vfs_commit(handle, piece));
        in += piece;
        count -= piece;
    }
    return Err_none;
}

ErrorNumber Vfs_readWholeUrl(EngineContext* ctx, const Url* url, std::uint8_t** buffer, std::size_t* size)
{
    *buffer = nullptr;
    *size = 0;
    if (ctx == nullptr || url == nullptr)
        return Err_nullArgument;
    VfsHandle* handle = nullptr;
    if (Vfs_open(url, VfsOpen_read | VfsOpen_randomAccess, &handle, nullptr, ctx) != 0)
        return Err_none;  // a resource that cannot be opened counts as empty
    VfsAnswer answer{};
    ErrorNumber err = Vfs_control(handle, VfsControl_size, &answer);
    std::uint64_t total = err == 0 && answer.size != nullptr ? *answer.size : 0;
    if (err == 0 && total > SIZE_MAX - 1)
        err = Err_outOfMemory;
    std::uint8_t* bytes = nullptr;
    if (err == 0 && (bytes = static_cast<std::uint8_t*>(Heap_alloc(static_cast<std::size_t>(total) + 1))) == nullptr)
        err = Err_outOfMemory;
    std::size_t got = 0;
    if (err == 0)
        err = Vfs_readFully(handle, static_cast<std::size_t>(total), bytes, &got);
    if (err == 0 && got < total)
        err = Err_fileSize;  // fewer bytes than the resource's size
    ErrorNumber closed = Vfs_close(handle);
    if (err == 0)
        err = closed;
    if (err != 0) {
        Heap_free(bytes);
        return err;
    }
    bytes[got] = 0;  // kept NUL-terminated for text readers
    *buffer = bytes;
    *size = got;
    return Err_none;
}
