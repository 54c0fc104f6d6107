// The Mem scheme (a memory block as a read-only stream, shared by several
// readers) and the About scheme, whose one page "blank" is a memory block.
#include <cstring>

#include "net/vfs_internal.h"
#include "platform/heap.h"
#include "platform/pal_file.h"
#include "platform/pal_thread.h"
#include "runtime/ustr.h"

namespace {

// Serves a block of memory through the stream interface without copying it. Handles opened by
// duplication share one counted MemBlock, while each has its own MemCursor; the close that drops
// the last reference frees the block. MemScheme_read lends a pointer into the block and sets
// VfsOpen_windowOut on the handle, and MemScheme_consume must give that window back before the
// next read, tell or seek. The About scheme finds its page by path, opens it with
// MemScheme_openBlock and then runs on the same functions.
struct MemBlock {
    const std::uint8_t* data;
    std::size_t length;
    // A 64-bit copy of length, kept in the block because control hands out a pointer to it that
    // has to outlive the call.
    std::uint64_t size;      // answer of control code 0
    char16_t* mimeType;      // owned (option 1)
    char16_t* charset;       // owned (option 2)
    int owned;               // the last reader frees data
    PalLock lock;            // guards references
    // One for each cursor that points here, starting at 1 in MemScheme_openBlock.
    std::uint32_t references;
};

// The state of one handle. position stays within 0 to block->length, so the subtractions in read
// and consume cannot wrap.
struct MemCursor {
    MemBlock* block;
    std::size_t position;
};

// An open request with a flag outside this mask is refused with Err_vfsNoOperation.
constexpr std::uint32_t k_allowedFlags = 0x7C31;

inline MemCursor* cursorOf(VfsHandle* handle)
{
    return static_cast<MemCursor*>(handle->state);
}

ErrorNumber MemScheme_close(VfsHandle* handle)
{
    MemCursor* cursor = cursorOf(handle);
    if (cursor == nullptr)
        return 0;
    // A window still out is reported, but the handle is closed all the same, so the caller must
    // not close it again to recover.
    ErrorNumber err = (handle->flags & VfsOpen_windowOut) ? Err_vfsWindowOut : 0;
    handle->flags &= ~static_cast<std::uint32_t>(VfsOpen_windowOut);
    MemBlock* block = cursor->block;
    PalLock_enter(&block->lock);
    // The new count is copied while the lock is held. After the lock is left, only the closer that
    // saw 0 may touch the block, as another one may already be freeing it.
    std::uint32_t left = --block->references;
    PalLock_leave(&block->lock);
    if (left == 0) {
        if (block->owned)
            Heap_free(const_cast<std::uint8_t*>(block->data));
        Heap_free(block->mimeType);
        Heap_free(block->charset);
        // The lock lives inside the block, so it is destroyed before the block's memory goes.
        PalLock_destroy(&block->lock);
        Heap_free(block);
    }
    Heap_free(cursor);
    // A second close then finds no cursor and returns 0.
    handle->state = nullptr;
    return err;
}

ErrorNumber MemScheme_read(VfsHandle* handle, std::size_t, const std::uint8_t** window, std::size_t* length)
{
    *window = nullptr;
    *length = 0;
    // A requested stop ends the read before a window is lent, so there is nothing to consume
    // afterwards.
    ErrorNumber err = PalThread_stopRequested(handle->context);
    if (err != 0)
        return err;
    if (handle->flags & VfsOpen_windowOut)
        return Err_vfsWindowOut;
    // With 100 bytes and position 30 the window is 70 bytes long. At the end of the block the read
    // succeeds with length 0, and that window too must be consumed.
    MemCursor* cursor = cursorOf(handle);
    // The whole rest of the block, whatever was asked: nothing is copied.
    *window = cursor->block->data + cursor->position;
    *length = cursor->block->length - cursor->position;
    handle->flags |= VfsOpen_windowOut;
    return 0;
}

ErrorNumber MemScheme_consume(VfsHandle* handle, std::size_t count)
{
    if ((handle->flags & VfsOpen_windowOut) == 0)
        return Err_vfsNoWindow;
    MemCursor* cursor = cursorOf(handle);
    std::size_t rest = cursor->block->length - cursor->position;
    // Limited to the rest of the block: at position 30 of 100 a count of 200 moves to 100. A count
    // of 0 only returns the window, and the next read lends the same bytes.
    cursor->position += count < rest ? count : rest;
    handle->flags &= ~static_cast<std::uint32_t>(VfsOpen_windowOut);
    return 0;
}

ErrorNumber MemScheme_tell(VfsHandle* handle, std::uint64_t* position)
{
    *position = 0;
    if (handle->flags & VfsOpen_windowOut)
        return Err_vfsWindowOut;
    *position = cursorOf(handle)->position;
    return 0;
}

ErrorNumber MemScheme_seek(VfsHandle* handle, std::uint32_t low, std::uint32_t high)
{
    // Any offset of 4 GiB or more is an error, whereas a low half beyond the block is merely
    // clamped below.
    if (high != 0)
        return Err_fileSeek;
    if (handle->flags & VfsOpen_windowOut)
        return Err_vfsWindowOut;
    MemCursor* cursor = cursorOf(handle);
    // A position beyond the block is taken as its end, as consume does.
    cursor->position = low < cursor->block->length ? low : cursor->block->length;
    return 0;
}

// The answers point into the shared block and are not copies. A text is null until set, and stays
// valid only until setOption replaces it or the last handle closes.
ErrorNumber MemScheme_control(VfsHandle* handle, std::uint32_t code, VfsAnswer* answer)
{
    MemBlock* block = cursorOf(handle)->block;
    switch (code) {
    case VfsControl_size:
        answer->size = &block->size;
        return 0;
    case VfsControl_mimeType:
        answer->text = block->mimeType;
        return 0;
    case VfsControl_charset:
        answer->text = block->charset;
        return 0;
    default:
        return Err_vfsBadControl;
    }
}

// Takes ownership of the text for the two known codes and frees the one it replaces. As the text
// sits in the block, all duplicated handles see the change. With an unknown code the caller keeps
// the text.
ErrorNumber MemScheme_setOption(VfsHandle* handle, std::uint32_t code, std::uintptr_t value)
{
    MemBlock* block = cursorOf(handle)->block;
    auto* text = reinterpret_cast<char16_t*>(value);
    switch (code) {
    case 1:
        Heap_free(block->mimeType);
        block->mimeType = text;
        return 0;
    case 2:
        Heap_free(block->charset);
        block->charset = text;
        return 0;
    default:
        return Err_vfsBadOption;
    }
}

ErrorNumber MemScheme_duplicate(VfsHandle* old, VfsHandle* copy)
{
    // The cursor is allocated before the count is raised, so a failure leaves no reference behind.
    auto* cursor = static_cast<MemCursor*>(Heap_calloc(1, sizeof(MemCursor)));
    if (cursor == nullptr)
        return Err_outOfMemory;
    MemBlock* block = cursorOf(old)->block;
    PalLock_enter(&block->lock);
    ++block->references;
    PalLock_leave(&block->lock);
    // The position stays 0 from the calloc: the copy reads from the start, wherever the old handle
    // stands.
    cursor->block = block;
    copy->state = cursor;
    return 0;
}

// ---------------------------------------------------------------------------
// About

struct AboutPage {
    char16_t name[9];
    // Nonzero in the final row, which is what ends the search.
    int last;
};

constexpr AboutPage k_aboutPages[] = {{u"blank", 1}};
const std::uint8_t k_blankPage[1] = {0};

ErrorNumber AboutScheme_open(VfsHandle* handle, const Url* url, std::uint32_t flags, std::uint32_t* effective,
                      EngineContext* ctx)
{
    *effective = 0;
    const char16_t* path = (url != nullptr && url->path != nullptr) ? url->path : u"";
    for (const AboutPage& page : k_aboutPages) {
        if (UStr_compare(path, page.name) == 0) {
            // The page is static storage, so it is passed as not owned and the last close leaves
            // it alone.
            ErrorNumber err = MemScheme_openBlock(ctx, handle, k_blankPage, sizeof k_blankPage, 0, flags, effective);
            if (err != 0)
                return err;
            const char16_t* html = nullptr;
            Vfs_mimeFromKind(DocKind_html, &html);
            char16_t* type = UStr_dup(html);
            if (type == nullptr) {
                // The block is already open here, so closing it undoes the open and clears the
                // handle's state.
                MemScheme_close(handle);
                *effective = 0;
                return Err_outOfMemory;
            }
            (void)MemScheme_setOption(handle, 1, reinterpret_cast<std::uintptr_t>(type));
            return 0;
        }
        if (page.last)
            break;
    }
    return Err_vfsCannotOpen;
}

}  // namespace

// With owned set, data belongs to this function from the call on: it is freed on failure too, and
// the caller must not free it in either case.
ErrorNumber MemScheme_openBlock(EngineContext* ctx, VfsHandle* handle, const void* data, std::size_t length,
                                int owned, std::uint32_t flags, std::uint32_t* effective)
{
    if (effective != nullptr)
        *effective = 0;
    ErrorNumber err = 0;
    MemBlock* block = nullptr;
    MemCursor* cursor = nullptr;
    if ((flags & ~k_allowedFlags) != 0 || handle == nullptr) {
        err = handle == nullptr ? Err_nullArgument : Err_vfsNoOperation;
    } else {
        block = static_cast<MemBlock*>(Heap_calloc(1, sizeof(MemBlock)));
        cursor = static_cast<MemCursor*>(Heap_calloc(1, sizeof(MemCursor)));
        // The lock is set up last, so the failure path below never has a lock to destroy.
        if (block == nullptr || cursor == nullptr)
            err = Err_outOfMemory;
        else if (PalLock_init(ctx, &block->lock) != 0)
            err = Err_lockInit;
    }
    if (err != 0) {
        Heap_free(block);
        Heap_free(cursor);
        if (owned)
            Heap_free(const_cast<void*>(data));
        return err;
    }
    block->data = static_cast<const std::uint8_t*>(data);
    // Null data makes an empty stream, whatever length says.
    block->length = data != nullptr ? length : 0;
    block->size = block->length;
    block->owned = owned;
    block->references = 1;
    cursor->block = block;
    handle->state = cursor;
    if (effective != nullptr)
        *effective = flags | VfsOpen_randomAccess | VfsOpen_inMemory;
    return 0;
}

// There is no open function here: a Mem stream is started by MemScheme_openBlock, which gets the
// memory directly.
const VfsScheme MemScheme_record = {
    .name = "Mem",
    .flags = 0,
    .close = MemScheme_close,
    .read = MemScheme_read,
    .consume = MemScheme_consume,
    .tell = MemScheme_tell,
    .seek = MemScheme_seek,
    .control = MemScheme_control,
    .setOption = MemScheme_setOption,
    .duplicate = MemScheme_duplicate,
};

// Seek, setOption and duplicate are not offered for About streams; AboutScheme_open sets the type
// by calling MemScheme_setOption itself.
const VfsScheme AboutScheme_record = {
    .name = "About",
    .flags = 0,
    .open = AboutScheme_open,
    .close = MemScheme_close,
    .read = MemScheme_read,
    .consume = MemScheme_consume,
    .tell = MemScheme_tell,
    .control = MemScheme_control,
};
