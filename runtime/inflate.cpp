// Inflate glue: drives zlib's inflate with the engine heap as its allocator,
// reads and checks the gzip framing itself and maps zlib's results.
#include "runtime/inflate.h"

#include <zlib.h>

#include <climits>
#include <cstring>

#include "platform/heap.h"

// Header phases of gzip data; zlib and raw data start in Phase_data.
enum : std::uint32_t {
    Phase_fixed = 0,     // ten bytes: magic, method, flags, time, extra flags, system
    Phase_extra = 1,     // FEXTRA: two length bytes (low first), then that many bytes
    Phase_name = 2,      // FNAME: bytes up to and including a zero byte
    Phase_comment = 3,   // FCOMMENT: the same
    Phase_headerCrc = 4, // FHCRC: two bytes
    Phase_data = 5,      // deflate data through zlib
    Phase_trailer = 6,   // gzip only: CRC-32 and length of the data, low byte first
    Phase_done = 7,
    Phase_between = 8,   // gzip only: after a member; another may follow
    Phase_trailing = 9,  // gzip only: bytes after the last member that are not one
};

enum : std::uint8_t {
    Gzip_flagHeaderCrc = 0x02,
    Gzip_flagExtra = 0x04,
    Gzip_flagName = 0x08,
    Gzip_flagComment = 0x10,
    Gzip_flagsReserved = 0xE0,
};

struct Inflater {
    z_stream zs;
    std::uint32_t phase;
    std::uint8_t gzipFlags;
    std::uint32_t phaseCount;  // bytes read in the current header or trailer phase
    std::uint32_t extraLength;
    int mode;
    ErrorNumber failure;       // sticky result once the data proved bad
    std::uint32_t crc;         // gzip: CRC-32 of the bytes produced so far
    std::uint32_t length;      // gzip: bytes produced so far, modulo 2^32
    std::uint32_t members;     // gzip: members read whole
    std::uint8_t trailer[8];
};

void* Inflater_zalloc(void*, unsigned count, unsigned size)
{
    std::uint64_t bytes = std::uint64_t(count) * size;
    if (bytes == 0 || bytes > Heap_maxRequest)
        return nullptr;
    return Heap_alloc(std::size_t(bytes));
}

void Inflater_zfree(void*, void* block)
{
    Heap_free(block);
}

ErrorNumber Inflater_start(EngineContext*)
{
    return 0;
}

void Inflater_stop(EngineContext*) {}

namespace {

ErrorNumber fromInitResult(int r)
{
    if (r == Z_OK)
        return 0;
    return r == Z_MEM_ERROR ? Err_outOfMemory : Err_inflateSetup;
}

// Skips header phases whose flag bit is clear.
void skipAbsentPhases(Inflater* inf)
{
    for (;;) {
        std::uint8_t bit;
        switch (inf->phase) {
        case Phase_extra: bit = Gzip_flagExtra; break;
        case Phase_name: bit = Gzip_flagName; break;
        case Phase_comment: bit = Gzip_flagComment; break;
        case Phase_headerCrc: bit = Gzip_flagHeaderCrc; break;
        default: return;
        }
        if (inf->gzipFlags & bit)
            return;
        inf->phase++;
        inf->phaseCount = 0;
    }
}

void nextPhase(Inflater* inf)
{
    inf->phase++;
    inf->phaseCount = 0;
    skipAbsentPhases(inf);
}

// Feeds one byte of a gzip header. 6913 for a header that is not gzip with
// deflate data.
ErrorNumber headerByte(Inflater* inf, std::uint8_t b)
{
    std::uint32_t i = inf->phaseCount++;
    switch (inf->phase) {
    case Phase_fixed:
        if ((i == 0 && b != 0x1F) || (i == 1 && b != 0x8B) || (i == 2 && b != Z_DEFLATED))
            return Err_inflateData;
        if (i == 3) {
            if (b & Gzip_flagsReserved)
                return Err_inflateData;
            inf->gzipFlags = b;
        }
        if (i == 9)
            nextPhase(inf);
        break;
    case Phase_extra:
        if (i == 0)
            inf->extraLength = b;
        else if (i == 1)
            inf->extraLength |= std::uint32_t(b) << 8;
        if (i >= 1 && inf->phaseCount == 2 + inf->extraLength)
            nextPhase(inf);
        break;
    case Phase_name:
    case Phase_comment:
        if (b == 0)
            nextPhase(inf);
        break;
    case Phase_headerCrc:
        if (i == 1)
            nextPhase(inf);
        break;
    default:
        break;
    }
    return 0;
}

// Readies the inflater for the next gzip member.
ErrorNumber startMember(Inflater* inf)
{
    if (inflateReset(&inf->zs) != Z_OK)
        return Err_inflateData;
    inf->phase = Phase_fixed;
    inf->phaseCount = 0;
    inf->gzipFlags = 0;
    inf->extraLength = 0;
    inf->crc = std::uint32_t(crc32(0L, Z_NULL, 0));
    inf->length = 0;
    return 0;
}

// Whether b, the next byte after a whole member, cannot be part of the magic
// of another member: the data has ended with bytes that are not gzip.
bool notAMember(const Inflater* inf, std::uint8_t b)
{
    return inf->members != 0 && inf->phase == Phase_fixed &&
           ((inf->phaseCount == 0 && b != 0x1F) || (inf->phaseCount == 1 && b != 0x8B));
}

std::uint32_t readLe32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace

ErrorNumber Inflater_create(Inflater** out, int mode)
{
    if (out == nullptr)
        return Err_nullArgument;
    *out = nullptr;
    if (mode != InflaterMode_gzip && mode != InflaterMode_raw && mode != InflaterMode_zlib)
        return Err_badArgument;
    auto* inf = static_cast<Inflater*>(Heap_calloc(1, sizeof(Inflater)));
    if (inf == nullptr)
        return Err_outOfMemory;
    inf->zs.zalloc = Inflater_zalloc;
    inf->zs.zfree = Inflater_zfree;
    inf->zs.opaque = nullptr;
    inf->mode = mode;
    inf->phase = mode == InflaterMode_gzip ? Phase_fixed : Phase_data;
    inf->crc = std::uint32_t(crc32(0L, Z_NULL, 0));
    ErrorNumber e = fromInitResult(inflateInit2(&inf->zs, mode == InflaterMode_zlib ? MAX_WBITS : -MAX_WBITS));
    if (e != 0) {
        Heap_free(inf);
        return e;
    }
    *out = inf;
    return 0;
}

ErrorNumber Inflater_createZlib(Inflater** out)
{
    return Inflater_create(out, InflaterMode_zlib);
}

ErrorNumber Inflater_createGzip(Inflater** out)
{
    return Inflater_create(out, InflaterMode_gzip);
}

ErrorNumber Inflater_run(const std::uint8_t* input, std::size_t* inputLength, std::uint8_t* output,
                         std::size_t* outputLength, int* done, Inflater* inf)
{
    if (done != nullptr)
        *done = 1;
    if (inputLength == nullptr || outputLength == nullptr || done == nullptr || inf == nullptr)
        return Err_nullArgument;
    if (inf->failure != 0)
        return inf->failure;

    const std::uint8_t* in = input;
    std::size_t inLeft = *inputLength;
    ErrorNumber result = 0;
    *done = 0;

    if (inf->phase == Phase_trailing) {
        *done = 1;
        return Err_inflateTrailing;
    }
    if (inf->phase == Phase_between) {
        // After a whole member: more input is the next member.
        if (inLeft == 0) {
            *done = 1;
            goto out;
        }
        if ((result = startMember(inf)) != 0)
            goto fail;
    }

member:
    while (inf->phase < Phase_data) {
        if (inLeft == 0)
            goto out;
        if (notAMember(inf, *in)) {
            inf->phase = Phase_trailing;
            *inputLength = inLeft;
            *done = 1;
            return Err_inflateTrailing;
        }
        result = headerByte(inf, *in++);
        inLeft--;
        if (result != 0)
            goto fail;
    }

    // No room, or all input went into the header: nothing for zlib to do,
    // and no reason to fail (zlib answers a call without progress so).
    if (inf->phase == Phase_data && (*outputLength == 0 || (inLeft == 0 && *inputLength != 0)))
        goto out;
    if (inf->phase == Phase_data) {
        // zlib counts in unsigned int; larger spans are taken in parts by
        // the caller's next call.
        uInt inChunk = inLeft > UINT_MAX ? UINT_MAX : uInt(inLeft);
        uInt outChunk = *outputLength > UINT_MAX ? UINT_MAX : uInt(*outputLength);
        inf->zs.next_in = const_cast<Bytef*>(in);
        inf->zs.avail_in = inChunk;
        inf->zs.next_out = output;
        inf->zs.avail_out = outChunk;
        int r = inflate(&inf->zs, Z_SYNC_FLUSH);
        std::size_t produced = outChunk - inf->zs.avail_out;
        in += inChunk - inf->zs.avail_in;
        inLeft -= inChunk - inf->zs.avail_in;
        *outputLength -= produced;
        output += produced;
        if (inf->mode == InflaterMode_gzip && produced != 0) {
            inf->crc = std::uint32_t(crc32_z(inf->crc, output - produced, produced));
            inf->length += std::uint32_t(produced);
        }
        if (r == Z_STREAM_END) {
            inf->phase = inf->mode == InflaterMode_gzip ? Phase_trailer : Phase_done;
            inf->phaseCount = 0;
        } else if (r == Z_OK) {
            goto out;
        } else {
            result = r == Z_MEM_ERROR ? Err_outOfMemory : Err_inflateData;
            goto fail;
        }
    }

    if (inf->phase == Phase_trailer) {
        while (inf->phaseCount < 8 && inLeft != 0) {
            inf->trailer[inf->phaseCount++] = *in++;
            inLeft--;
        }
        if (inf->phaseCount < 8)
            goto out;
        if (readLe32(inf->trailer) != inf->crc || readLe32(inf->trailer + 4) != inf->length) {
            result = Err_inflateData;
            goto fail;
        }
        // gzip data may hold several members, one after another: the data
        // may end here, and what follows, in this call or a later one, is
        // the next member.
        inf->members++;
        inf->phase = Phase_between;
        if (inLeft == 0) {
            *done = 1;
            goto out;
        }
        if ((result = startMember(inf)) != 0)
            goto fail;
        goto member;
    }
    *done = 1;

out:
    *inputLength = inLeft;
    return 0;

fail:
    *inputLength = inLeft;
    *done = 1;
    inf->failure = result;
    return result;
}

ErrorNumber Inflater_free(Inflater* inf)
{
    if (inf == nullptr)
        return 0;
    int r = inflateEnd(&inf->zs);
    Heap_free(inf);
    return r == Z_OK ? 0 : Err_inflateRelease;
}

ErrorNumber Inflater_inflateBuffer(const std::uint8_t* input, std::size_t inputLength, std::uint8_t* output,
                                   std::size_t outputCapacity)
{
    if ((input == nullptr && inputLength != 0) || (output == nullptr && outputCapacity != 0))
        return Err_nullArgument;
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    zs.zalloc = Inflater_zalloc;
    zs.zfree = Inflater_zfree;
    ErrorNumber e = fromInitResult(inflateInit(&zs));
    if (e != 0)
        return e == Err_outOfMemory ? e : Err_inflateData;

    const std::uint8_t* in = input;
    std::size_t inLeft = inputLength;
    std::uint8_t none = 0;  // zlib wants an output pointer even for no room
    std::uint8_t* out = output != nullptr ? output : &none;
    std::size_t outLeft = outputCapacity;
    int r;
    for (;;) {
        uInt inChunk = inLeft > UINT_MAX ? UINT_MAX : uInt(inLeft);
        uInt outChunk = outLeft > UINT_MAX ? UINT_MAX : uInt(outLeft);
        zs.next_in = const_cast<Bytef*>(in);
        zs.avail_in = inChunk;
        zs.next_out = out;
        zs.avail_out = outChunk;
        bool last = inChunk == inLeft && outChunk == outLeft;
        r = inflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
        in += inChunk - zs.avail_in;
        inLeft -= inChunk - zs.avail_in;
        out += outChunk - zs.avail_out;
        outLeft -= outChunk - zs.avail_out;
        // Z_OK with nothing left to offer, Z_BUF_ERROR or worse: no way on.
        if (r != Z_OK || last)
            break;
    }
    int endResult = inflateEnd(&zs);
    if (r == Z_MEM_ERROR)
        return Err_outOfMemory;
    if (r != Z_STREAM_END || outLeft != 0 || endResult != Z_OK)
        return Err_inflateData;
    return 0;
}
