// Whole-stream reading for decoders that decode from memory.
#include "image/stream_bytes.h"

#include <cstring>

#include "platform/heap.h"
#include "runtime/stream.h"

ImageBytes::~ImageBytes()
{
    Heap_free(data);
}

ErrorNumber ImageBytes_readAll(Stream* stream, ImageBytes* out, std::size_t maxBytes, ErrorNumber tooLarge)
{
    std::size_t capacity = 0;
    // A stream that knows its size is read into one block of that size, not
    // into blocks doubled (and copied) along the way.
    if (const std::uint64_t size = Stream_size(stream); out->data == nullptr && size > 0 && size <= maxBytes) {
        out->data = static_cast<std::uint8_t*>(Heap_alloc(static_cast<std::size_t>(size)));
        if (out->data == nullptr)
            return Err_outOfMemory;
        capacity = static_cast<std::size_t>(size);
    }
    for (;;) {
        const std::ptrdiff_t n = Stream_refill(stream, 0);
        if (n <= 0)
            break;
        const auto count = static_cast<std::size_t>(stream->end - stream->cursor);
        if (out->size + count > maxBytes)
            return tooLarge;
        if (out->size + count > capacity) {
            std::size_t grown = capacity == 0 ? 65536 : capacity * 2;
            while (grown < out->size + count)
                grown *= 2;
            auto* block = static_cast<std::uint8_t*>(Heap_realloc(out->data, grown));
            if (block == nullptr)
                return Err_outOfMemory;
            out->data = block;
            capacity = grown;
        }
        std::memcpy(out->data + out->size, stream->cursor, count);
        out->size += count;
        stream->cursor = stream->end;
    }
    return Stream_takeError(stream);
}
