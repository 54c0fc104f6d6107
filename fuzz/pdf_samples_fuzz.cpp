// Fuzz target: the two PDF image decoders through the image manager's
// decode path in the calling thread. The input's head chooses the image
// parameters that the decoders ask through the parameter callback (size,
// bits, colour family, palette, Decode, colour key, predictor, the last
// filter, CCITT coding); the rest is the image's data. Sizes stay small so
// that each run is quick; the decoders' own limits are tested elsewhere.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "graphics/bitmap.h"
#include "image/image_manager.h"
#include "net/vfs.h"
#include "pdf/pdf_image.h"
#include "pdf/pdf_image_params.h"
#include "platform/heap.h"

namespace {

// Receives the sum of the sampled pixel bytes. Being volatile, it forces the store, so the
// compiler cannot drop the pixel reads as unused.
volatile std::uint32_t g_pixelSum;

// Built on the target's stack and reached by the decoders through the callback's data pointer, so
// it must outlive the image.
struct Params {
    std::int32_t width, height, bits, family, predictor, k, imageMask, kind;
    std::int32_t mask[8];
    bool hasMask;
    float decode[8];
    std::uint32_t decodeCount;
    std::uint8_t palette[12];
    bool released;
};

// Copies no more than the capacity passed in *size, then sets *size to the full length. With 4
// bytes of room, the 12-byte palette yields 4 bytes and a reported 12; a null out only asks for
// the length.
ErrorNumber answer(void* out, std::uint32_t* size, const void* value, std::uint32_t bytes)
{
    if (out != nullptr)
        std::memcpy(out, value, *size < bytes ? *size : bytes);
    *size = bytes;
    return 0;
}

// The result is 0 even for a parameter that is not there: absence travels in *size, and cases that
// break out of the switch end at that shared answer.
ErrorNumber callback(void* data, int id, void* out, std::uint32_t* size)
{
    auto* p = static_cast<Params*>(data);
    if (id == PdfImageParam_release) {
        p->released = true;
        return 0;
    }
    switch (id) {
    case PdfImageParam_width:
        return answer(out, size, &p->width, 4);
    case PdfImageParam_height:
        return answer(out, size, &p->height, 4);
    case PdfImageParam_isFax:
    case PdfImageParam_isRaw:
    case PdfImageParam_isLzw:
    case PdfImageParam_isFlate:
    case PdfImageParam_isRunLength: {
        // Indexed by the parameter id's numeric value, so it must change with the enum. Kind 3,
        // for example, matches id 6 alone; -1 matches no kind.
        static constexpr int k_kindOf[] = {-1, -1, -1, -1, 2, 0, 3, 4, 5};
        *size = k_kindOf[id] == p->kind ? 0 : PdfImageParam_absent;
        return 0;
    }
    case PdfImageParam_decode:
        if (p->decodeCount == 0)
            break;
        return answer(out, size, p->decode, 4 * p->decodeCount);
    case PdfImageParam_mask:
        if (!p->hasMask)
            break;
        return answer(out, size, p->mask, 32);
    case PdfImageParam_imageMask:
        return answer(out, size, &p->imageMask, 4);
    case PdfImageParam_predictor:
        return answer(out, size, &p->predictor, 4);
    case PdfImageParam_bits:
        return answer(out, size, &p->bits, 4);
    case PdfImageParam_family:
        return answer(out, size, &p->family, 4);
    case PdfImageParam_components: {
        // Derived from the family so that the two answers agree: 2 gives 3 components, 4 gives 4,
        // the rest 1.
        const std::int32_t n = p->family == 2 ? 3 : p->family == 4 ? 4 : 1;
        return answer(out, size, &n, 4);
    }
    case PdfImageParam_palette:
        if (p->family != PdfImageFamily_indexed)
            break;
        return answer(out, size, p->palette, sizeof p->palette);
    case PdfImageParam_k:
        return answer(out, size, &p->k, 4);
    default:
        break;
    }
    *size = PdfImageParam_absent;
    return 0;
}

}  // namespace

// The order of the reads from the head is the input format: changing it gives saved inputs another
// meaning.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    EngineContext* ctx = Fuzz_engine();
    // The shared engine starts without decoders: this target brings the PDF ones.
    static const bool registered = PdfImage_registerDecoders(ctx) == 0;
    if (!registered)
        Fuzz_fail("cannot register the PDF image decoders", __FILE__, __LINE__);
    FuzzInput in{data, size};
    Params p{};
    // 3 and 0 are not valid PDF sample sizes and exercise the rejection of bad depths.
    static constexpr std::int32_t k_bits[] = {1, 2, 4, 8, 16, 3, 0, 8};
    static constexpr std::int32_t k_kinds[] = {0, 3, 4, 5, 2, 2, 0, 4};
    p.width = 1 + in.byte() % 64;
    p.height = 1 + in.byte() % 64;
    const std::uint8_t choice = in.byte();
    p.bits = k_bits[choice & 7];
    // Family and kind share the top three bits, so they do not vary independently: 0xA9 gives 2
    // bits, family 21 % 6 = 3 and kind k_kinds[5] = 2.
    p.family = (choice >> 3) % 6;
    p.kind = k_kinds[(choice >> 5) & 7];
    const std::uint8_t more = in.byte();
    p.imageMask = (more & 1) != 0;
    p.hasMask = (more & 2) != 0;
    // PNG predictors 10 to 15 take one more input byte, which shifts all that follows; 2 is the
    // TIFF predictor and 1 means none.
    p.predictor = (more & 4) != 0 ? 10 + in.byte() % 6 : (more & 8) != 0 ? 2 : 1;
    // The signed remainder keeps K within -3 to 3, covering Group 4 (negative), one-dimensional
    // Group 3 (zero) and mixed coding (positive).
    p.k = static_cast<std::int8_t>(in.byte()) % 4;
    // At most 8, the size of the decode array; 0 makes the callback report it absent.
    p.decodeCount = (more >> 4) % 9;
    for (std::uint32_t i = 0; i < p.decodeCount; ++i)
        p.decode[i] = static_cast<float>(static_cast<std::int8_t>(in.byte())) / 64.0f;
    for (std::int32_t& m : p.mask)
        m = in.byte();
    for (std::uint8_t& b : p.palette)
        b = in.byte();
    // The extra byte keeps the allocation non-empty when the head used up the input.
    void* copy = Heap_alloc(in.size + 1);
    if (copy == nullptr)
        return 0;
    if (in.size != 0)
        std::memcpy(copy, in.data, in.size);
    VfsHandle* handle = nullptr;
    if (Vfs_openMemory(copy, in.size, 1, VfsOpen_read | VfsOpen_randomAccess, &handle, nullptr, ctx) != 0)
        return 0;
    ImageHandle* image = nullptr;
    if (Image_createFromStream(ctx, handle, 72, callback, &p, p.width, p.height,
                               ImageRequest_synchronous | ImageRequest_decode, &image) != 0) {
        FUZZ_CHECK(p.released);
        return 0;
    }
    GfxBitmap* colour = nullptr;
    GfxBitmap* mask = nullptr;
    ImageAccessToken* token = nullptr;
    if (Image_lockBitmaps(image, nullptr, nullptr, 0, nullptr, &colour, &mask, nullptr, &token) == 0) {
        std::uint32_t sum = 0;
        if (colour != nullptr) {
            FUZZ_CHECK(colour->width == p.width && colour->height == p.height);
            for (std::int32_t y = 0; y < colour->height; ++y)
                sum += colour->pixels[static_cast<std::size_t>(y) * colour->stride];
        }
        if (mask != nullptr)
            sum += mask->pixels[0];
        g_pixelSum = sum;
        Image_unlockBitmaps(image, token);
    }
    Image_release(image);
    // Checked after the release because p dies on return, and the callback must not be needed any
    // more.
    FUZZ_CHECK(p.released);
    return 0;
}
