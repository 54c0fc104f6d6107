// Whether a PNG or JPEG file reaches its end marker (see image_end.h).
#include "tools/nimbo/image_end.h"

#include <algorithm>
#include <cstring>

void NimboImageEnd_take(NimboImageEnd* e, const std::uint8_t* bytes, std::size_t count)
{
    if (count == 0)
        return;
    static const std::uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (std::size_t at = 0; e->total + at < sizeof e->head && at < count; ++at)
        e->head[e->total + at] = bytes[at];
    const std::uint64_t before = e->total;
    e->total += count;
    const std::uint64_t headBytes = std::min<std::uint64_t>(e->total, sizeof e->head);
    e->kind = headBytes >= 8 && std::memcmp(e->head, pngSignature, 8) == 0 ? 1
              : headBytes >= 2 && e->head[0] == 0xFF && e->head[1] == 0xD8 ? 2
                                                                           : 0;
    // The last bytes, for a PNG's IEND chunk.
    const std::size_t keep = sizeof e->tail;
    if (count >= keep) {
        std::memcpy(e->tail, bytes + count - keep, keep);
    } else {
        std::memmove(e->tail, e->tail + count, keep - count);
        std::memcpy(e->tail + keep - count, bytes, count);
    }
    // A JPEG's end-of-image marker starting anywhere after its start marker
    // (bytes after it may pad the file), across window edges too.
    if (!e->endMarker && before >= 3 && e->lastWasFF && bytes[0] == 0xD9)
        e->endMarker = true;
    for (std::size_t i = before < 2 ? 2 - before : 0; !e->endMarker && i + 1 < count; ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xD9)
            e->endMarker = true;
    e->lastWasFF = bytes[count - 1] == 0xFF;
}

bool NimboImageEnd_lacking(const NimboImageEnd* e)
{
    if (e->kind == 1)
        return e->total < 20 || std::memcmp(e->tail + sizeof e->tail - 8, "IEND", 4) != 0;
    if (e->kind == 2)
        return !e->endMarker;
    return false;
}

bool NimboImage_lacksEnd(const std::string& bytes)
{
    NimboImageEnd e{};
    NimboImageEnd_take(&e, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return NimboImageEnd_lacking(&e);
}
