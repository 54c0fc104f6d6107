// PDF images: files of testdata/pdf/images (made by make_image_fixtures.py
// with reportlab, ghostscript's CCITT encoder, tiff2pdf and by hand) loaded
// through the importer; the page's image node is decoded in this thread and
// its pixels compared with what pdfimages extracted. Small PDFs written here
// cover the sample decoder's parameters and its faults; the CCITT decoder's
// core is also driven directly over hand-made code bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/document/document.h"
#include "engine/document/importer.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/layout/layout_box.h"
#include "fonts/font_engine.h"
#include "graphics/bitmap.h"
#include "image/image_internal.h"
#include "image/image_manager.h"
#include "net/url.h"
#include "net/vfs.h"
#include "pdf/pdf_ccitt.h"
#include "pdf/pdf_image.h"
#include "pdf/pdf_image_params.h"
#include "pdf/pdf_import.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/ui_loop.h"
#include "runtime/event.h"
#include "runtime/task.h"
#include "tests/pdf/pdf_layer.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/engine_settle.h"
#include "tests/support/temp_folders.h"

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A picture as RGB bytes.
struct Rgb {
    int width = 0, height = 0;
    std::vector<std::uint8_t> px;
};

// Reads pdfimages' PBM (P4, 1 black), PGM (P5) or PPM (P6) output.
bool readPnm(const std::string& bytes, Rgb* out)
{
    std::istringstream in(bytes);
    std::string magic;
    int maxval = 1;
    in >> magic >> out->width >> out->height;
    if (magic != "P4")
        in >> maxval;
    in.get();
    const std::size_t at = static_cast<std::size_t>(in.tellg());
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data()) + at;
    const std::size_t n = static_cast<std::size_t>(out->width) * out->height;
    out->px.resize(n * 3);
    if (magic == "P4") {
        const std::size_t row = (static_cast<std::size_t>(out->width) + 7) / 8;
        if (bytes.size() < at + row * out->height)
            return false;
        for (int y = 0; y < out->height; ++y)
            for (int x = 0; x < out->width; ++x) {
                const bool black = (p[y * row + x / 8] >> (7 - x % 8) & 1) != 0;
                std::memset(&out->px[(static_cast<std::size_t>(y) * out->width + x) * 3], black ? 0 : 255, 3);
            }
        return true;
    }
    const int depth = magic == "P5" ? 1 : 3;
    if (bytes.size() < at + n * depth || maxval != 255)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            out->px[i * 3 + c] = p[i * depth + (depth == 1 ? 0 : c)];
    return true;
}

std::uint16_t to565(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | (p[2] >> 3));
}

struct Decoded {
    bool found = false;
    ErrorNumber error = 0;
    std::int32_t width = 0, height = 0;
    std::uint32_t flags = 0;
    std::vector<std::uint16_t> colour;
    std::vector<std::uint8_t> mask;  // empty without a mask plane
    std::int32_t transform[6] = {};
    bool transformSet = false;
};

std::string pdfOf(const std::vector<std::string>& bodies);

// A PDF file of numbered objects: 1 catalogue, 2 pages, 3 the page (its
// resources naming /Im0 as object 4), 4 the image, 5 the content.
std::string onePage(const std::string& imageDict, const std::string& data,
                    const std::string& content = "q 40 0 0 20 10 10 cm /Im0 Do Q")
{
    std::vector<std::string> bodies = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources << /XObject << /Im0 4 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /XObject /Subtype /Image " + imageDict + " /Length " + std::to_string(data.size()) +
            " >>\nstream\n" + data + "\nendstream",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    return pdfOf(bodies);
}

// A PDF file whose object i + 1 is bodies[i] (1 the catalogue).
std::string pdfOf(const std::vector<std::string>& bodies)
{
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t o : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

class PdfImages : public PdfDecodersFixture {
protected:
    void SetUp() override
    {
        // The JPEG decoder comes with the built-in decoders; the importer
        // registers the two PDF ones.
        PdfDecodersFixture::SetUp();
        // The reportlab pages also hold text, which needs a face to draw with.
        Url* fonts = nullptr;
        ASSERT_EQ(Url_fromSystemPath(NIMBO_FONTS_DIR, &fonts), 0u);
        ASSERT_EQ(FontEngine_configure(ctx, fonts), 0u);
        Url_destroy(fonts);
        ASSERT_EQ(Umo_Document_createForApp(ctx, &doc, &root), 0u);
    }
    void TearDown() override
    {
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        PdfDecodersFixture::TearDown();
    }

    ErrorNumber load(const std::string& bytes)
    {
        // (The allocation-failure loop fails any of these steps.)
        void* copy = Heap_alloc(bytes.size());
        if (copy == nullptr)
            return Err_outOfMemory;
        std::memcpy(copy, bytes.data(), bytes.size());
        VfsHandle* handle = nullptr;
        ERR_TRY(Vfs_openMemory(copy, bytes.size(), 1, 1, &handle, nullptr, ctx));
        Importer record{};
        const ErrorNumber registered = PdfImport_register(ctx, &record, nullptr);
        if (registered != 0) {
            (void)Vfs_close(handle);
            return registered;
        }
        return record.load(ctx, &record, nullptr, handle, doc, nullptr);
    }

    // Images decode on the image manager's threads: waits until the image
    // is complete (decoded or failed) and its thread has let it go.
    static void waitDecoded(ImageHandle* h)
    {
        for (int i = 0; i < 60000; ++i) {
            std::uint32_t flags = 0;
            if (Image_getInfo(h, nullptr, nullptr, &flags) != 0)
                return;
            if ((flags & ImageInfo_complete) != 0) {
                ImageManager* m = h->ctx->imageManager;
                PalLockGuard guard(&m->lock);
                if (h->image->threadIndex < 0)
                    return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Calls f(handle, colour plane, mask plane or null) for each image node
    // of the page in order, decoded and locked for the call.
    template <typename F>
    void eachImage(F f)
    {
        Umo_Node* page = Umo_Document_getFlow(doc, 0);
        for (Umo_Node* c = page != nullptr ? Umo_Node_firstChildLink(page) : nullptr; c != nullptr;
             c = Umo_Node_nextLink(c)) {
            if (Umo_Node_getType(c) != Umo_Node_image)
                continue;
            ImageHandle* h = reinterpret_cast<Umo_ImageNode*>(c)->handle;
            waitDecoded(h);
            GfxBitmap* colour = nullptr;
            GfxBitmap* mask = nullptr;
            ImageAccessToken* token = nullptr;
            ASSERT_EQ(Image_lockBitmaps(h, nullptr, nullptr, 0, nullptr, &colour, &mask, nullptr, &token), 0u);
            f(h, colour, mask);
            Image_unlockBitmaps(h, token);
        }
    }

    // The page's first image node, decoded, with the transform in force
    // before it.
    Decoded firstImage()
    {
        Decoded d;
        Umo_Node* page = Umo_Document_getFlow(doc, 0);
        for (Umo_Node* c = page != nullptr ? Umo_Node_firstChildLink(page) : nullptr; c != nullptr;
             c = Umo_Node_nextLink(c)) {
            if (Umo_Node_getType(c) == Umo_Node_style) {
                const Umo_PropertyValue* p = Umo_Node_propertyPayload(c);
                if (p != nullptr && p->id == UmoProp_engine134) {
                    d.transformSet = p->type == UmoType_block && p->data[0] != 0;
                    if (d.transformSet)
                        std::memcpy(d.transform, reinterpret_cast<const void*>(p->data[0]), sizeof d.transform);
                }
                continue;
            }
            if (Umo_Node_getType(c) != Umo_Node_image)
                continue;
            d.found = true;
            ImageHandle* h = reinterpret_cast<Umo_ImageNode*>(c)->handle;
            waitDecoded(h);
            GfxBitmap* colour = nullptr;
            GfxBitmap* mask = nullptr;
            ImageAccessToken* token = nullptr;
            const ErrorNumber locked =
                Image_lockBitmaps(h, nullptr, nullptr, 0, nullptr, &colour, &mask, nullptr, &token);
            d.error = Image_getError(h);
            ImageInfo info{};
            EXPECT_EQ(Image_getInfo(h, &info, nullptr, &d.flags), 0u);
            d.width = info.width;
            d.height = info.height;
            if (locked == 0u) {
                const bool rgb565 =
                    colour != nullptr && colour->format == static_cast<std::uint32_t>(PixelFormat_rgb565);
                if (d.error == 0 && rgb565) {
                    for (int y = 0; y < colour->height; ++y)
                        for (int x = 0; x < colour->width; ++x) {
                            std::uint16_t v;
                            std::memcpy(&v, colour->pixels + static_cast<std::size_t>(y) * colour->stride + 2 * x, 2);
                            d.colour.push_back(v);
                            if (mask != nullptr)
                                d.mask.push_back(mask->pixels[static_cast<std::size_t>(y) * mask->stride + x]);
                        }
                }
                Image_unlockBitmaps(h, token);
            }
            break;
        }
        return d;
    }

    Decoded loadImage(const std::string& bytes, ErrorNumber expected = 0)
    {
        EXPECT_EQ(load(bytes), expected);
        return firstImage();
    }

    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
};

// Pixels whose 565 colour differs from the expected one by more than
// tolerance in a channel (-1 for another size).
int differences(const Decoded& d, const Rgb& want, int tolerance = 0)
{
    if (d.width != want.width || d.height != want.height ||
        d.colour.size() != static_cast<std::size_t>(want.width) * want.height)
        return -1;
    int wrong = 0;
    for (std::size_t i = 0; i < d.colour.size(); ++i) {
        const std::uint16_t want565 = to565(&want.px[i * 3]);
        const std::uint16_t got = d.colour[i];
        const int dr = ((got >> 11) & 31) - ((want565 >> 11) & 31);
        const int dg = ((got >> 5) & 63) - ((want565 >> 5) & 63);
        const int db = (got & 31) - (want565 & 31);
        if (std::abs(dr) * 8 > tolerance || std::abs(dg) * 4 > tolerance || std::abs(db) * 8 > tolerance)
            ++wrong;
    }
    return wrong;
}

struct FixtureCase {
    const char* name;
    int tolerance;  // 0: lossless, exact after the 565 output
};

class PdfImageFixtures : public PdfImages, public testing::WithParamInterface<FixtureCase> {};

TEST_P(PdfImageFixtures, DecodeAsPdfimagesExtractsThem)
{
    const std::string base = std::string("testdata/pdf/images/") + GetParam().name;
    const std::string pdf = readFile(base + ".pdf");
    ASSERT_FALSE(pdf.empty()) << base;
    std::string expected;
    for (const char* ext : {".ppm", ".pgm", ".pbm"}) {
        expected = readFile(base + ext);
        if (!expected.empty())
            break;
    }
    Rgb want;
    ASSERT_TRUE(readPnm(expected, &want)) << base;
    const Decoded d = loadImage(pdf);
    ASSERT_TRUE(d.found);
    EXPECT_EQ(d.error, 0u);
    EXPECT_NE(d.flags & ImageInfo_complete, 0u);
    EXPECT_EQ(differences(d, want, GetParam().tolerance), 0) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Pdf, PdfImageFixtures,
                         testing::Values(FixtureCase{"rl-rgb", 0}, FixtureCase{"rl-grey", 0},
                                         FixtureCase{"rl-dct", 24}, FixtureCase{"rl-smask", 0},
                                         FixtureCase{"fax-k0", 0}, FixtureCase{"fax-k0-eol", 0},
                                         FixtureCase{"fax-k2", 0}, FixtureCase{"fax-k4", 0},
                                         FixtureCase{"fax-km1", 0}, FixtureCase{"t2p-g4", 0},
                                         FixtureCase{"samples-png", 0}, FixtureCase{"samples-tiff4", 0},
                                         FixtureCase{"samples-indexed", 0}),
                         [](const testing::TestParamInfo<FixtureCase>& param) {
                             std::string n = param.param.name;
                             for (char& c : n)
                                 if (c == '-')
                                     c = '_';
                             return n;
                         });

// A colour-key Mask makes exactly the pixels whose three samples lie in
// 0..10 transparent; the image keeps its mask plane and is complete once
// its last row is decoded.
TEST_F(PdfImages, ColourKeyMaskIsAPlaneAndTheImageCompletes)
{
    Rgb want;
    ASSERT_TRUE(readPnm(readFile("testdata/pdf/images/rl-colourkey.ppm"), &want));
    const Decoded d = loadImage(readFile("testdata/pdf/images/rl-colourkey.pdf"));
    ASSERT_TRUE(d.found);
    EXPECT_EQ(d.error, 0u);
    EXPECT_NE(d.flags & ImageInfo_complete, 0u);
    EXPECT_NE(d.flags & ImageInfo_hasMask, 0u);
    ASSERT_EQ(d.mask.size(), static_cast<std::size_t>(want.width) * want.height);
    int keyed = 0, wrong = 0;
    for (std::size_t i = 0; i < d.mask.size(); ++i) {
        const std::uint8_t* p = &want.px[i * 3];
        const bool inside = p[0] <= 10 && p[1] <= 10 && p[2] <= 10;
        keyed += inside ? 1 : 0;
        if (d.mask[i] != (inside ? 0 : 255) || (!inside && d.colour[i] != to565(p)))
            ++wrong;
    }
    EXPECT_GT(keyed, 50);
    EXPECT_EQ(wrong, 0);
}

// A Group 4 image mask paints its 0 samples in the fill colour (red here)
// and leaves the others transparent.
TEST_F(PdfImages, FaxImageMaskPaintsTheFillColour)
{
    Rgb want;
    ASSERT_TRUE(readPnm(readFile("testdata/pdf/images/fax-mask.pbm"), &want));
    const Decoded d = loadImage(readFile("testdata/pdf/images/fax-mask.pdf"));
    ASSERT_TRUE(d.found);
    EXPECT_EQ(d.error, 0u);
    EXPECT_NE(d.flags & ImageInfo_complete, 0u);
    ASSERT_EQ(d.mask.size(), static_cast<std::size_t>(want.width) * want.height);
    int painted = 0, wrong = 0;
    for (std::size_t i = 0; i < d.mask.size(); ++i) {
        // pdfimages writes a stencil's samples: a 0 sample (white in the PBM) paints.
        const bool paints = want.px[i * 3] != 0;
        painted += paints ? 1 : 0;
        if (d.mask[i] != (paints ? 255 : 0) || (paints && d.colour[i] != 0xF800))
            ++wrong;
    }
    EXPECT_GT(painted, 1000);
    EXPECT_EQ(wrong, 0);
}

// CMYK samples (through RunLength here) convert as R = 255 - C - K and so
// on, clamped at 0.
TEST_F(PdfImages, CmykSamplesConvertByTheirComplement)
{
    const Decoded d = loadImage(readFile("testdata/pdf/images/samples-cmyk.pdf"));
    ASSERT_EQ(d.colour.size(), 200u);
    int wrong = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            int s[4];
            for (int c = 0; c < 4; ++c)
                s[c] = (x * 13 + c * 50 + y) % 256;  // as make_image_fixtures.py writes them
            std::uint8_t rgb[3];
            for (int c = 0; c < 3; ++c)
                rgb[c] = static_cast<std::uint8_t>(std::max(0, 255 - s[c] - s[3]));
            if (d.colour[static_cast<std::size_t>(y) * 20 + x] != to565(rgb))
                ++wrong;
        }
    EXPECT_EQ(wrong, 0);
}

// ---- The sample decoder's parameters, over images written here ----

std::string grey8(int w, int h, int seed)
{
    std::string s;
    for (int i = 0; i < w * h; ++i)
        s += static_cast<char>((i * 37 + seed) & 0xFF);
    return s;
}

TEST_F(PdfImages, DecodeOneZeroIsTheNegative)
{
    const std::string data = grey8(8, 4, 3);
    const Decoded plain = loadImage(onePage("/Width 8 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8", data));
    Umo_Node_release(doc, root);
    Umo_Document_close(doc);
    ASSERT_EQ(Umo_Document_createForApp(ctx, &doc, &root), 0u);
    const Decoded negative =
        loadImage(onePage("/Width 8 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0]", data));
    ASSERT_EQ(plain.colour.size(), 32u);
    ASSERT_EQ(negative.colour.size(), 32u);
    for (std::size_t i = 0; i < 32; ++i) {
        const std::uint8_t v = static_cast<std::uint8_t>(data[i]);
        const std::uint8_t p[3] = {v, v, v};
        const std::uint8_t n[3] = {static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(255 - v),
                                   static_cast<std::uint8_t>(255 - v)};
        EXPECT_EQ(plain.colour[i], to565(p)) << i;
        EXPECT_EQ(negative.colour[i], to565(n)) << i;
    }
}

// Image masks and stencils paint in the fill colour; an index beyond the
// palette takes its last entry.
TEST_F(PdfImages, MaskAndIndexedSamples)
{
    // 1-bit mask 8 x 1: samples 0 1 0 1 1 1 0 0 with Decode 0 1, fill green.
    Decoded d = loadImage(onePage("/Width 8 /Height 1 /ImageMask true", std::string(1, '\x5C'),
                                  "0 1 0 rg q 8 0 0 1 0 0 cm /Im0 Do Q"));
    ASSERT_EQ(d.mask.size(), 8u);
    const int paints[8] = {1, 0, 1, 0, 0, 0, 1, 1};
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(d.mask[x], paints[x] != 0 ? 255 : 0) << x;
        if (paints[x] != 0) {
            EXPECT_EQ(d.colour[x], 0x07E0) << x;
        }
    }
    EXPECT_NE(d.flags & ImageInfo_complete, 0u);
    Umo_Node_release(doc, root);
    Umo_Document_close(doc);
    ASSERT_EQ(Umo_Document_createForApp(ctx, &doc, &root), 0u);
    // Indexed, 4 RGB entries, samples 0 3 9.
    d = loadImage(onePage("/Width 3 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 3 "
                          "<FF0000 00FF00 0000FF 102030>]",
                          std::string("\x00\x03\x09", 3)));
    ASSERT_EQ(d.colour.size(), 3u);
    const std::uint8_t red[3] = {255, 0, 0}, last[3] = {0x10, 0x20, 0x30};
    EXPECT_EQ(d.colour[0], to565(red));
    EXPECT_EQ(d.colour[1], to565(last));
    EXPECT_EQ(d.colour[2], to565(last));
    Umo_Node_release(doc, root);
    Umo_Document_close(doc);
    ASSERT_EQ(Umo_Document_createForApp(ctx, &doc, &root), 0u);
    // A CMYK base: (0, 0, 0, 255) is black, (255, 0, 0, 0) cyan.
    d = loadImage(onePage("/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceCMYK 1 "
                          "<000000FF FF000000>]",
                          std::string("\x00\x01", 2)));
    ASSERT_EQ(d.colour.size(), 2u);
    EXPECT_EQ(d.colour[0], 0x0000);
    EXPECT_EQ(d.colour[1], 0x07FF);
}

// The same image mask drawn in two colours is two images: the second is
// not the cached first.
TEST_F(PdfImages, ImageMaskDrawnInTwoColours)
{
    ASSERT_EQ(load(onePage("/Width 8 /Height 1 /ImageMask true", std::string(1, '\x00'),
                           "1 0 0 rg /Im0 Do 0 0 1 rg /Im0 Do 1 0 0 rg /Im0 Do")),
              0u);
    std::vector<std::uint16_t> colours;
    eachImage([&](ImageHandle*, GfxBitmap* colour, GfxBitmap*) {
        std::uint16_t v = 0;
        std::memcpy(&v, colour->pixels, 2);
        colours.push_back(v);
    });
    EXPECT_EQ(colours, (std::vector<std::uint16_t>{0xF800, 0x001F, 0xF800}));
}

// Small inline images met again share the first one's image, but only when
// they are the same: the same dictionary, data and fill colour, and a
// colour space that means the same (a name of the resources does not: a
// form may name another space by it).
TEST_F(PdfImages, EqualInlineImagesShareOneImage)
{
    const std::string mask = "BI /IM true /W 8 /H 1 /BPC 1 ID ";
    const std::string named = "BI /W 1 /H 1 /CS /CS0 /BPC 8 ID \x01 EI\n";
    const std::string content = "1 0 0 rg " + mask + "\x0F EI\n" + mask + "\x0F EI\n" +  // red, twice
                                "0 0 1 rg " + mask + "\x0F EI\n" +                       // blue
                                "1 0 0 rg " + mask + "\xF0 EI\n" +                       // other samples
                                named + "/Fm0 Do";  // index 1: red here, blue in the form
    const std::string form = named;
    ASSERT_EQ(load(pdfOf({
                  "<< /Type /Catalog /Pages 2 0 R >>",
                  "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources << /ColorSpace << /CS0 "
                  "[/Indexed /DeviceRGB 1 <0000FF FF0000>] >> /XObject << /Fm0 5 0 R >> >> /Contents 4 0 R >>",
                  "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
                  "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /ColorSpace << /CS0 [/Indexed "
                  "/DeviceRGB 1 <FF0000 0000FF>] >> >> /Length " +
                      std::to_string(form.size()) + " >>\nstream\n" + form + "\nendstream",
              })),
              0u);
    struct Drawn {
        ImageObject* image;
        std::uint16_t colour;
        std::vector<std::uint8_t> mask;
    };
    std::vector<Drawn> drawn;
    eachImage([&](ImageHandle* h, GfxBitmap* colour, GfxBitmap* plane) {
        Drawn d{h->image, 0, {}};
        std::memcpy(&d.colour, colour->pixels, 2);
        for (int x = 0; plane != nullptr && x < plane->width; ++x)
            d.mask.push_back(plane->pixels[x]);
        drawn.push_back(d);
    });
    ASSERT_EQ(drawn.size(), 6u);
    EXPECT_EQ(drawn[1].image, drawn[0].image);  // the same mask in the same colour
    EXPECT_EQ(drawn[1].colour, 0xF800);
    EXPECT_NE(drawn[2].image, drawn[0].image);
    EXPECT_EQ(drawn[2].colour, 0x001F);
    EXPECT_NE(drawn[3].image, drawn[0].image);
    EXPECT_NE(drawn[3].mask, drawn[0].mask);
    EXPECT_EQ(drawn[4].colour, 0xF800);  // CS0 of the page
    EXPECT_EQ(drawn[5].colour, 0x001F);  // CS0 of the form
}

// Images the decoder refuses fail as images (the page still loads), and
// an image without data is the page's error.
struct BadImage {
    const char* id;
    std::string dict;
    std::string data;
    ErrorNumber loadError;   // what the page defers
    ErrorNumber imageError;  // what the decode gives
};

class PdfBadImages : public PdfImages, public testing::WithParamInterface<BadImage> {};

TEST_P(PdfBadImages, FailCleanly)
{
    const BadImage& c = GetParam();
    const Decoded d = loadImage(onePage(c.dict, c.data), c.loadError);
    if (c.loadError != 0) {
        EXPECT_FALSE(d.found);
        return;
    }
    ASSERT_TRUE(d.found);
    EXPECT_EQ(d.error, c.imageError);
    EXPECT_TRUE(d.colour.empty());
}

// data as a zlib stream of one stored deflate block.
std::string zlibStored(const std::string& data)
{
    std::string s = "\x78\x01";
    s += '\x01';
    const auto n = static_cast<std::uint16_t>(data.size());
    s += static_cast<char>(n & 0xFF);
    s += static_cast<char>(n >> 8);
    s += static_cast<char>(~n & 0xFF);
    s += static_cast<char>((~n >> 8) & 0xFF);
    s += data;
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    const std::uint32_t adler = b << 16 | a;
    for (int i = 3; i >= 0; --i)
        s += static_cast<char>((adler >> (8 * i)) & 0xFF);
    return s;
}

std::string pngRows(int rows, int rowBytes, std::uint8_t type)
{
    std::string s;
    for (int y = 0; y < rows; ++y) {
        s += static_cast<char>(type);
        s += std::string(static_cast<std::size_t>(rowBytes), '\x11');
    }
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Pdf, PdfBadImages,
    testing::Values(
        BadImage{"sixteenBits", "/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 16", std::string(8, 'a'),
                 0, Err_pdfSamplesBad},
        BadImage{"oneRowShort", "/Width 4 /Height 3 /ColorSpace /DeviceGray /BitsPerComponent 8", std::string(8, 'a'),
                 0, Err_pdfSamplesBad},
        BadImage{"predictorThree",
                 "/Width 4 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode "
                 "/DecodeParms << /Predictor 3 >>",
                 zlibStored(std::string(4, 'a')), 0, Err_pdfSamplesBad},
        BadImage{"pngFilterFive",
                 "/Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode "
                 "/DecodeParms << /Predictor 15 >>",
                 zlibStored(pngRows(2, 4, 5)), 0, Err_pdfSamplesBad},
        // 65535 x 65535 pixels are refused before anything is allocated.
        BadImage{"hostileSize", "/Width 65535 /Height 65535 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                 std::string(16, 'a'), 0, Err_pdfSamplesBad},
        BadImage{"hostileWidth", "/Width 2147483647 /Height 1 /ColorSpace /DeviceCMYK /BitsPerComponent 8",
                 std::string(16, 'a'), 0, Err_pdfSamplesBad},
        BadImage{"hostileFax",
                 "/Width 65535 /Height 65535 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode "
                 "/DecodeParms << /K -1 /Columns 65535 /Rows 65535 >>",
                 std::string(16, 'a'), 0, Err_faxBadData},
        BadImage{"labSpace", "/Width 1 /Height 1 /ColorSpace [/Lab << /WhitePoint [1 1 1] >>] /BitsPerComponent 8",
                 std::string(3, 'a'), 0, Err_pdfBadPatternSpace},
        BadImage{"noData", "/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", std::string(),
                 Err_pdfImageNoData, 0}),
    [](const testing::TestParamInfo<BadImage>& param) { return param.param.id; });

// A filter in front of the codec is decoded on the way in; the image is
// painted onto the unit square of the current transform.
TEST_F(PdfImages, DataFiltersBeforeTheCodecAndTheTransform)
{
    // Four samples as ASCIIHex in front of the raw data.
    const Decoded d = loadImage(
        onePage("/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /ASCIIHexDecode",
                "00FF80 40>"));
    ASSERT_EQ(d.colour.size(), 4u);
    const std::uint8_t grey80[3] = {0x80, 0x80, 0x80};
    EXPECT_EQ(d.colour[0], 0x0000);
    EXPECT_EQ(d.colour[1], 0xFFFF);
    EXPECT_EQ(d.colour[2], to565(grey80));
    // 40 x 20 points for 2 x 2 pixels: the transform's first term is the
    // current transform's (40 points of 910.2 units) times 72 / 2.
    ASSERT_TRUE(d.transformSet);
    EXPECT_NEAR(d.transform[0], 910.2222 * 40 * 36, 64);
}

TEST_F(PdfImages, ImagesTurnedOffDrawNothing)
{
    PalConfig_setInt(ctx, ctx->config, u"Core", u"EnableImages", 0);
    const Decoded d = loadImage(onePage("/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "a"));
    EXPECT_FALSE(d.found);
}

TEST_F(PdfImages, InlineImagesDecode)
{
    const std::string samples("\xff\x00\x00\x00\xff\x00\x00\x00\xff", 9);
    const Decoded d = loadImage(onePage("/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "a",
                                        "q 10 0 0 10 0 0 cm BI /W 3 /H 1 /CS /RGB /BPC 8 ID " + samples + " EI Q"));
    ASSERT_TRUE(d.found);
    ASSERT_EQ(d.colour.size(), 3u);
    EXPECT_EQ(d.colour[0], 0xF800);
    EXPECT_EQ(d.colour[1], 0x07E0);
    EXPECT_EQ(d.colour[2], 0x001F);
}

// Allocation failures anywhere in a load that opens an indexed image and in
// its decode leave nothing behind.
TEST_F(PdfImages, AllocationFailuresInOpenAndDecodeLeaveNothing)
{
    Umo_Node_release(doc, root);
    Umo_Document_close(doc);
    doc = nullptr;
    root = nullptr;
    const std::string bytes = readFile("testdata/pdf/images/samples-indexed.pdf");
    ASSERT_FALSE(bytes.empty());
    auto run = [&] {
        Umo_Document* d = nullptr;
        Umo_Node* r = nullptr;
        ErrorNumber e = Umo_Document_createForApp(ctx, &d, &r);
        if (e != 0)
            return e;
        std::swap(d, doc);
        std::swap(r, root);
        e = load(bytes);
        (void)firstImage();
        std::swap(d, doc);
        std::swap(r, root);
        Umo_Node_release(d, r);
        Umo_Document_close(d);
        EngineTest_settleAfterClose(ctx);
        return e;
    };
    // A first load makes what the engine keeps for every later one (decoders,
    // tables), and the layout's default box is made once, whether or not a
    // pass begins before the close, so that the loop sees only what a load
    // leaves behind.
    (void)LayoutBox_defaults();
    ASSERT_EQ(run(), 0u);
    const long failed = AllocFailure_loop(
        run,
        [](const AllocFailureStep& step) {
            SCOPED_TRACE(testing::Message() << "failing allocation " << step.n);
            EXPECT_EQ(step.blocksAfter, step.blocksBefore);
        });
    EXPECT_GT(failed, 20);
    ASSERT_EQ(Umo_Document_createForApp(ctx, &doc, &root), 0u);
}

// ---- The CCITT decoder's core over hand-made code bits ----

std::vector<std::uint8_t> bits(const std::string& text)
{
    std::vector<std::uint8_t> out;
    int n = 0;
    for (char c : text) {
        if (c != '0' && c != '1')
            continue;
        if (n % 8 == 0)
            out.push_back(0);
        if (c == '1')
            out.back() |= static_cast<std::uint8_t>(0x80 >> (n % 8));
        ++n;
    }
    return out;
}

struct Rows {
    std::vector<std::string> lines;
    static ErrorNumber add(void* data, std::int32_t, const std::uint8_t* line)
    {
        auto* r = static_cast<Rows*>(data);
        std::string s;
        for (int x = 0; x < 16 && x < r->width; ++x)
            s += line[x] != 0 ? '.' : '#';
        r->lines.push_back(s);
        return 0;
    }
    int width = 16;
};

const std::string k_eol = "000000000001";

TEST(Fax, DamagedRowRepeatsTheRowAboveWhenAllowed)
{
    // 16 pixels: white 4 (1011), black 8 (000101), white 4; then white 4 and
    // a black run of 20 that passes the row's end; then white 16 (101010).
    const std::string good = "1011 000101 1011";
    const std::string data =
        k_eol + good + k_eol + "1011 00001101000" + k_eol + "101010" + k_eol + k_eol + k_eol + k_eol + k_eol + k_eol;
    const std::vector<std::uint8_t> coded = bits(data);
    FaxParams params{0, true, false, true, 2, 16, 3};
    Rows rows;
    std::int32_t decoded = 0;
    ASSERT_EQ(Fax_decode(&params, coded.data(), coded.size(), Rows::add, &rows, &decoded), 0u);
    ASSERT_EQ(decoded, 3);
    EXPECT_EQ(rows.lines[0], "....########....");
    EXPECT_EQ(rows.lines[1], rows.lines[0]);
    EXPECT_EQ(rows.lines[2], "................");
    // Without a damaged-row allowance (or without EndOfLine) the row fails.
    for (FaxParams strict : {FaxParams{0, true, false, true, 0, 16, 3}, FaxParams{0, false, false, true, 2, 16, 3}}) {
        Rows none;
        EXPECT_EQ(Fax_decode(&strict, coded.data(), coded.size(), Rows::add, &none, &decoded),
                  ErrorNumber{Err_faxBadData});
        EXPECT_EQ(decoded, 1);
    }
}

TEST(Fax, GroupFourEndsAtTheEndOfBlockAndReadsUncompressedMode)
{
    // Row 0: extension 0000001 111, "1" (no white pixel, one black), the
    // exit 0000001 with colour bit 0, then V0 to the row's end. Row 1: VR1
    // (white up to 1, one right of the black pixel above), V0 (black to the
    // end, the row above having no later change).
    const std::string data = "0000001 111 1 0000001 0 1" + std::string("011 1") + k_eol + k_eol;
    const std::vector<std::uint8_t> coded = bits(data);
    FaxParams params{-1, false, false, true, 0, 16, 50};
    Rows rows;
    std::int32_t decoded = 0;
    ASSERT_EQ(Fax_decode(&params, coded.data(), coded.size(), Rows::add, &rows, &decoded), 0u);
    ASSERT_EQ(decoded, 2);  // not the 50 Rows promised
    EXPECT_EQ(rows.lines[0], "#...............");
    EXPECT_EQ(rows.lines[1], ".###############");
    // A first row coded two-dimensionally under K > 0 is refused.
    FaxParams g3{1, false, false, true, 0, 16, 1};
    const std::vector<std::uint8_t> twoD = bits("0 1");
    EXPECT_EQ(Fax_decode(&g3, twoD.data(), twoD.size(), Rows::add, &rows, &decoded), ErrorNumber{Err_faxBadData});
    // No rows at all.
    FaxParams empty{-1, false, false, true, 0, 16, 0};
    EXPECT_EQ(Fax_decode(&empty, twoD.data(), twoD.size(), Rows::add, &rows, &decoded), ErrorNumber{Err_faxNoHeight});
}

TEST(Fax, AllocationFailuresLeaveNothing)
{
    const std::string pdf = readFile("testdata/pdf/images/fax-km1.pdf");
    // The coded data sits between "stream\n" and "\nendstream" of object 4.
    const std::size_t at = pdf.find("stream\n") + 7;
    const std::size_t end = pdf.find("\nendstream", at);
    ASSERT_NE(end, std::string::npos);
    const auto* data = reinterpret_cast<const std::uint8_t*>(pdf.data()) + at;
    FaxParams params{-1, false, false, true, 0, 200, 90};
    AllocFailure_loop(
        [&] {
            Rows rows;
            rows.width = 200;
            std::int32_t decoded = 0;
            return Fax_decode(&params, data, end - at, Rows::add, &rows, &decoded);
        },
        AllocFailure_expectClean);
}

}  // namespace
