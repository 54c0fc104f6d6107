// Helpers of the JPEG tests (see the header).
#include "tests/image/jpeg_test_support.h"

#include <cmath>
#include <functional>
#include <string_view>
#include <cstdio>
#include <cstring>

namespace jpegtest {

// Returns the whole file as bytes. A file that can't be opened and an empty file both give an
// empty result, so callers test `empty()` or the size: the photo tests skip on it, and
// ffmpegDecode takes it as a cache miss.
Bytes readFile(const std::string& path)
{
    Bytes out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

std::string fixture(const char* name) { return std::string(NIMBO_JPEG_TESTDATA) + "/" + name; }

// Success means the shell found the program and it exited with 0. Each call starts a process, as
// the answer isn't kept.
bool haveFfmpeg() { return std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") == 0; }

namespace {

// The frame size from the SOF segment, to know how many bytes ffmpeg's raw output must hold.
bool frameSize(const Bytes& b, unsigned* w, unsigned* h)
{
    // Starts after the two bytes of SOI and hops from marker to marker, so an embedded 0xFFC0 pair
    // inside a segment's payload isn't mistaken for a frame header. The bound keeps all nine bytes
    // read below inside the buffer.
    for (std::size_t i = 2; i + 9 < b.size();) {
        if (b[i] != 0xFF)
            return false;
        int m = b[i + 1];
        // C0 to CF are the frame headers, except C4 (Huffman tables), C8 (reserved) and CC
        // (arithmetic conditioning), which share the range.
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            *h = unsigned(b[i + 5] << 8 | b[i + 6]);
            *w = unsigned(b[i + 7] << 8 | b[i + 8]);
            return true;
        }
        // A segment's length field counts its own two bytes but not the marker, hence the extra 2.
        i += 2 + std::size_t(b[i + 2] << 8 | b[i + 3]);
    }
    return false;
}

}  // namespace

// Gives ffmpeg's decode as tightly packed rows, 1 byte per pixel for gray and 3 for RGB, from the
// cache if it is there. Every failure returns an empty result; width and height are left untouched
// only if no frame header was found, so callers must check the result before relying on them.
Bytes ffmpegDecode(const Bytes& jpeg, bool gray, unsigned* width, unsigned* height)
{
    unsigned w = 0, h = 0;
    if (!frameSize(jpeg, &w, &h))
        return {};
    *width = w;
    *height = h;
    std::size_t want = std::size_t(w) * h * (gray ? 1 : 3);
    // Reference decodes are kept in the build's test cache, keyed by the bytes.
    std::string dir = std::string(NIMBO_TEST_CACHE_DIR) + "/jpeg-ref";
    char key[64];
    // Hash, length and output format together name the entry, so the gray and RGB decodes of one
    // stream don't collide.
    std::snprintf(key, sizeof key, "/%016zx-%zu.%s",
                  std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size())),
                  jpeg.size(), gray ? "gray" : "rgb");
    std::string cached = dir + key;
    Bytes out = readFile(cached);
    // The size check doubles as the validity check: a missing entry reads as empty and a short one
    // is decoded again.
    if (out.size() == want)
        return out;
    out.clear();
    std::string mk = "mkdir -p " + dir;
    if (std::system(mk.c_str()) != 0)
        return {};
    std::string in = cached + ".jpg";
    FILE* f = std::fopen(in.c_str(), "wb");
    if (!f)
        return {};
    bool ok = std::fwrite(jpeg.data(), 1, jpeg.size(), f) == jpeg.size();
    // Buffered bytes may only reach the disk in fclose, so its result counts as part of the write.
    // It stands first in the condition so that the file is closed even after a failed fwrite.
    ok = std::fclose(f) == 0 && ok;
    if (ok) {
        std::string tmp = cached + ".part";
        // The explicit `-f rawvideo` is needed because the `.part` suffix tells ffmpeg nothing
        // about the output format.
        std::string cmd = "ffmpeg -v error -y -i " + in +
                          " -sws_flags bilinear+full_chroma_int+accurate_rnd -f rawvideo -pix_fmt " +
                          (gray ? "gray " : "rgb24 ") + tmp;
        if (std::system(cmd.c_str()) == 0) {
            out = readFile(tmp);
            // The entry gets its final name only once it has the full size, so an interrupted or
            // failed run leaves nothing under the name that later lookups read.
            if (out.size() == want)
                std::rename(tmp.c_str(), cached.c_str());
            else
                out.clear();
        }
        std::remove(tmp.c_str());
    }
    std::remove(in.c_str());
    return out;
}

// Unpacks to the layout ffmpegDecode returns, without row padding, so that psnr can compare the
// two byte by byte. A one-byte image stays one byte per pixel despite the name; other images are
// read as RGB565.
Bytes toRgb(const JpegImage& image)
{
    Bytes out;
    // Rows are padded to a multiple of 4 bytes: 61 RGB565 pixels take 122 bytes and a stride of
    // 124.
    std::size_t stride = (std::size_t(image.width) * image.bytesPerPixel + 3) & ~std::size_t(3);
    for (unsigned y = 0; y < image.height; y++) {
        const std::uint8_t* row = image.pixels + stride * y;
        for (unsigned x = 0; x < image.width; x++) {
            if (image.bytesPerPixel == 1) {
                out.push_back(row[x]);
                continue;
            }
            std::uint16_t p;
            std::memcpy(&p, row + 2 * x, 2);
            unsigned r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
            // Copying the top bits into the low ones stretches the range to the full 0..255: 31
            // gives 248 | 7 = 255, where a plain shift would stop at 248 and cost PSNR on white.
            out.push_back(std::uint8_t((r << 3) | (r >> 2)));
            out.push_back(std::uint8_t((g << 2) | (g >> 4)));
            out.push_back(std::uint8_t((b << 3) | (b >> 2)));
        }
    }
    return out;
}

// Box filter over s x s squares, the reference for reduced decodes. The size is rounded up, so
// 1203 rows at 1/8 give 151, the last one made from the 3 rows left over.
Bytes downscale(const Bytes& src, unsigned w, unsigned h, unsigned channels, unsigned s)
{
    unsigned ow = (w + s - 1) / s, oh = (h + s - 1) / s;
    Bytes out(std::size_t(ow) * oh * channels);
    for (unsigned oy = 0; oy < oh; oy++)
        for (unsigned ox = 0; ox < ow; ox++)
            for (unsigned c = 0; c < channels; c++) {
                unsigned sum = 0, n = 0;
                for (unsigned y = oy * s; y < oy * s + s && y < h; y++)
                    for (unsigned x = ox * s; x < ox * s + s && x < w; x++, n++)
                        sum += src[(std::size_t(y) * w + x) * channels + c];
                // n counts only the pixels inside the image, so squares cut by the right or bottom
                // edge aren't darkened. It is at least 1, since rounding up creates no square that
                // starts past the edge. Adding n / 2 rounds to nearest.
                out[(std::size_t(oy) * ow + ox) * channels + c] = std::uint8_t((sum + n / 2) / n);
            }
    return out;
}

// Peak signal-to-noise ratio in dB over all bytes; an error of 1 in every byte gives about 48.1.
// Mismatched sizes or empty input give 0, which fails any positive lower limit in a test, and
// identical input gives 99 in place of infinity.
double psnr(const Bytes& a, const Bytes& b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double se = 0;
    for (std::size_t i = 0; i < a.size(); i++) {
        double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    if (se == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 / (se / double(a.size())));
}

ErrorNumber decode(const Bytes& data, JpegImage* out, unsigned scale, std::size_t window, int outSpace)
{
    JpegDecodeOptions o;
    o.scaleDenom = scale;
    o.window = window;
    o.outColourSpace = outSpace;
    return JpegDecode_memory(data.data(), data.size(), o, out);
}

// ---------------------------------------------------------------- writer

namespace {

// Packs entropy-coded bits, most significant first, onto the same byte vector the markers are
// pushed to. Up to 7 bits are held back in `acc`, so flush must run before a marker is appended or
// those bits would land after it.
struct BitWriter {
    Bytes* out;
    std::uint32_t acc = 0;
    int n = 0;
    void put(std::uint32_t bits, int count)
    {
        for (int i = count - 1; i >= 0; i--) {
            acc = (acc << 1) | ((bits >> i) & 1);
            if (++n == 8) {
                out->push_back(std::uint8_t(acc));
                // A 0xFF data byte must be followed by a zero, or a decoder would read it as the
                // start of a marker. Markers are pushed straight to the vector and so bypass this.
                if (acc == 0xFF)
                    out->push_back(0);
                acc = 0;
                n = 0;
            }
        }
    }
    void flush()
    {
        // Pads the last byte with one bits, as JPEG asks: pending bits 101 become 10111111. On a
        // byte boundary nothing is written.
        while (n)
            put(1, 1);
    }
};

void put16(Bytes& b, unsigned v)
{
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
}

// The number of bits in the magnitude, which is JPEG's size category: 0 gives 0, while 5 and -5
// both give 3.
int category(int v)
{
    int a = v < 0 ? -v : v, s = 0;
    while (a) {
        s++;
        a >>= 1;
    }
    return s;
}

void putValue(BitWriter& w, int v, int s)
{
    // Negative values are stored as v + 2^s - 1, so their first bit is 0: with s = 3, 5 is 101 and
    // -5 is 010. Category 0 has no extra bits.
    if (s)
        w.put(std::uint32_t(v < 0 ? v + (1 << s) - 1 : v), s);
}

// AC symbols of the flat AC table, in code order: EOB, ZRL, then run/size pairs.
int acCode(int symbol)
{
    if (symbol == 0x00)
        return 0;
    if (symbol == 0xF0)
        return 1;
    int run = symbol >> 4, size = symbol & 15;
    // The position in the symbol list that writeJpeg puts in the AC table. All codes have one
    // length, so position and code are equal: run 2, size 1 (0x21) gives 2 + 20 + 0 = 22. Changing
    // the order there means changing it here.
    return 2 + run * 10 + (size - 1);
}

}  // namespace

// Builds a complete JPEG stream in memory from a sample function. The headers are common to all
// modes; after them the code takes one of three paths, progressive, one scan per component or a
// single interleaved scan, each ending with its own EOI marker. `progressive` wins if
// `separateScans` is set too.
Bytes writeJpeg(const WriterOptions& o, SampleFn sample, void* arg)
{
    Bytes b = {0xFF, 0xD8};
    if (o.jfif) {
        Bytes app = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
        b.insert(b.end(), {0xFF, 0xE0});
        put16(b, unsigned(app.size() + 2));
        b.insert(b.end(), app.begin(), app.end());
    }
    // A negative value leaves the Adobe segment out; 0 and up is written as its transform byte.
    if (o.adobeTransform >= 0) {
        Bytes app = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, std::uint8_t(o.adobeTransform)};
        b.insert(b.end(), {0xFF, 0xEE});
        put16(b, unsigned(app.size() + 2));
        b.insert(b.end(), app.begin(), app.end());
    }
    // Length 67 is 2 for itself, 1 for precision and table number, and 64 entries. All entries are
    // equal, so their zigzag order doesn't matter.
    b.insert(b.end(), {0xFF, 0xDB, 0, 67, 0});
    for (int i = 0; i < 64; i++)
        b.push_back(std::uint8_t(o.quant));
    // DC: categories 0..11, all codes 4 bits long. AC: EOB, ZRL and run/size 1..10, all 8 bits long.
    b.insert(b.end(), {0xFF, 0xC4});
    put16(b, 2 + 17 + 12);
    b.push_back(0x00);
    for (int l = 1; l <= 16; l++)
        b.push_back(l == 4 ? 12 : 0);
    // Symbols are listed in ascending order under codes of equal length, so a category's 4-bit
    // code is the category itself. The DC writers below rely on this.
    for (int i = 0; i < 12; i++)
        b.push_back(std::uint8_t(i));
    b.insert(b.end(), {0xFF, 0xC4});
    put16(b, 2 + 17 + 162);
    b.push_back(0x10);
    for (int l = 1; l <= 16; l++)
        b.push_back(l == 8 ? 162 : 0);
    b.push_back(0x00);
    b.push_back(0xF0);
    for (int run = 0; run < 16; run++)
        for (int size = 1; size <= 10; size++)
            b.push_back(std::uint8_t(run << 4 | size));
    if (o.restartInterval) {
        b.insert(b.end(), {0xFF, 0xDD, 0, 4});
        put16(b, o.restartInterval);
    }
    int n = int(o.comps.size());
    b.insert(b.end(), {0xFF, std::uint8_t(o.progressive ? 0xC2 : 0xC0)});
    put16(b, unsigned(8 + 3 * n));
    b.push_back(8);
    put16(b, o.height);
    put16(b, o.width);
    b.push_back(std::uint8_t(n));
    int maxH = 1, maxV = 1;
    for (const auto& c : o.comps) {
        b.push_back(std::uint8_t(c.id));
        b.push_back(std::uint8_t(c.h << 4 | c.v));
        b.push_back(0);
        maxH = std::max(maxH, c.h);
        maxV = std::max(maxV, c.v);
    }
    double cosTable[8][8];
    for (int x = 0; x < 8; x++)
        for (int u = 0; u < 8; u++)
            cosTable[x][u] = std::cos((2 * x + 1) * u * 3.14159265358979323846 / 16);
    std::vector<int> pred(std::size_t(n), 0);
    BitWriter* wp = nullptr;
    // Forward DCT and quantisation of one block, with x0 and y0 in the component's own subsampled
    // grid. Coefficients are stored in natural order, row v by column u. Positions past the
    // component's edge repeat its last column or row, so padding blocks are well defined: for
    // width 61 and half-width chroma, cw is 31 and x stops at 30.
    auto quantize = [&](int ci, int x0, int y0, int* q) {
        const auto& c = o.comps[std::size_t(ci)];
        int cw = int((o.width * unsigned(c.h) + unsigned(maxH) - 1) / unsigned(maxH));
        int ch = int((o.height * unsigned(c.v) + unsigned(maxV) - 1) / unsigned(maxV));
        double s[8][8];
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                s[y][x] = sample(ci, std::min(x0 + x, cw - 1), std::min(y0 + y, ch - 1), arg) - 128;
        for (int v = 0; v < 8; v++)
            for (int u = 0; u < 8; u++) {
                double sum = 0;
                for (int y = 0; y < 8; y++)
                    for (int x = 0; x < 8; x++)
                        sum += s[y][x] * cosTable[x][u] * cosTable[y][v];
                double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
                q[v * 8 + u] = int(std::lround(sum * cu * cv / 4 / o.quant));
            }
    };
    // The AC coefficients Ss..Se of one block: run/size symbols, ZRL, and EOB when zeros end the band.
    auto encodeAc = [&](BitWriter& w, const int* q, int ss, int se) {
        int run = 0;
        for (int k = ss; k <= se; k++) {
            int v = q[Jpeg_naturalOrder[k]];
            if (v == 0) {
                run++;
                continue;
            }
            // A symbol holds a run of at most 15, so longer ones are cut by ZRL, worth 16 zeros
            // each: a run of 35 becomes two ZRLs and a run of 3. Doing this only when a nonzero
            // value follows keeps trailing zeros for EOB.
            while (run > 15) {
                w.put(std::uint32_t(acCode(0xF0)), 8);
                run -= 16;
            }
            // The table has no sizes above 10, so larger values are clamped to the biggest
            // magnitude of that size.
            int sz = std::min(category(v), 10);
            if (sz == 10)
                v = v < 0 ? -1023 : 1023;
            w.put(std::uint32_t(acCode(run << 4 | sz)), 8);
            putValue(w, v, sz);
            run = 0;
        }
        // A band whose last coefficient is nonzero gets no EOB: the decoder already knows the
        // block is full, and would read the code as part of the next block.
        if (run)
            w.put(0, 8);
    };
    auto encodeBlock = [&](int ci, int x0, int y0) {
        BitWriter& w = *wp;
        int q[64];
        quantize(ci, x0, y0, q);
        // A nonzero dcDiff replaces the picture's DC, so that every block codes exactly that
        // difference.
        int dc = o.dcDiff ? pred[std::size_t(ci)] + o.dcDiff : q[0];
        int diff = dc - pred[std::size_t(ci)];
        pred[std::size_t(ci)] = dc;
        int cat = category(diff);
        w.put(std::uint32_t(cat), 4);
        putValue(w, diff, cat);
        encodeAc(w, q, 1, 63);
    };
    // The trailing 0, 63, 0 (Ss, Se, Ah/Al) are the values of a sequential scan. Every component
    // uses DC and AC table 0.
    auto sos = [&](int first, int count) {
        b.insert(b.end(), {0xFF, 0xDA});
        put16(b, unsigned(6 + 2 * count));
        b.push_back(std::uint8_t(count));
        for (int ci = first; ci < first + count; ci++) {
            b.push_back(std::uint8_t(o.comps[std::size_t(ci)].id));
            b.push_back(0x00);
        }
        b.insert(b.end(), {0, 63, 0});
    };
    auto sosParams = [&](int ss, int se, int ahal) {
        // Patches the last three bytes of the stream, so it must directly follow sos, before any
        // scan data is written.
        b[b.size() - 3] = std::uint8_t(ss);
        b[b.size() - 2] = std::uint8_t(se);
        b[b.size() - 1] = std::uint8_t(ahal);
    };
    unsigned mcusX = (o.width + 8 * maxH - 1) / (8 * maxH), mcusY = (o.height + 8 * maxV - 1) / (8 * maxV);
    if (o.progressive) {
        // Every block's coefficients, in MCU coverage, then: DC first (Al 1, interleaved), DC refinement,
        // and per component AC first scans of bands 1-5 and 6-63 (spectral selection).
        std::vector<std::vector<int>> coefs(static_cast<std::size_t>(n));
        // bw and bh count blocks padded to whole MCUs, as interleaved scans code them; cwB and chB
        // count only blocks that hold image samples, as single-component scans do. For 40 pixels
        // at h = 2 of 2 there are 3 MCUs, so bw is 6 but cwB is 5. bw is also the row stride of
        // coefs.
        std::vector<unsigned> bw(coefs.size()), bh(coefs.size()), cwB(coefs.size()), chB(coefs.size());
        for (int ci = 0; ci < n; ci++) {
            const auto& c = o.comps[std::size_t(ci)];
            bw[std::size_t(ci)] = mcusX * unsigned(c.h);
            bh[std::size_t(ci)] = mcusY * unsigned(c.v);
            cwB[std::size_t(ci)] = ((o.width * unsigned(c.h) + unsigned(maxH) - 1) / unsigned(maxH) + 7) / 8;
            chB[std::size_t(ci)] = ((o.height * unsigned(c.v) + unsigned(maxV) - 1) / unsigned(maxV) + 7) / 8;
            auto& v = coefs[std::size_t(ci)];
            v.resize(std::size_t(bw[std::size_t(ci)]) * bh[std::size_t(ci)] * 64);
            for (unsigned by = 0; by < bh[std::size_t(ci)]; by++)
                for (unsigned bx = 0; bx < bw[std::size_t(ci)]; bx++)
                    quantize(ci, int(bx * 8), int(by * 8), &v[(std::size_t(by) * bw[std::size_t(ci)] + bx) * 64]);
        }
        auto block = [&](int ci, unsigned bx, unsigned by) {
            return &coefs[std::size_t(ci)][(std::size_t(by) * bw[std::size_t(ci)] + bx) * 64];
        };
        // Called before each unit, which is an MCU in interleaved scans and a block in
        // single-component ones. With an interval of 3, RST0 precedes unit 3 and RST1 unit 6; the
        // number wraps after 7. DC prediction restarts from 0, as it does in the decoder.
        auto restart = [&](BitWriter& w, unsigned unit, unsigned& rst) {
            if (o.restartInterval && unit && unit % o.restartInterval == 0) {
                w.flush();
                b.push_back(0xFF);
                b.push_back(std::uint8_t(0xD0 + (rst++ & 7)));
                std::fill(pred.begin(), pred.end(), 0);
            }
        };
        for (int refine = 0; refine < 2; refine++) {
            sos(0, n);
            // 0x01 sends DC without its lowest bit (Ah 0, Al 1); 0x10 then supplies that bit (Ah
            // 1, Al 0).
            sosParams(0, 0, refine ? 0x10 : 0x01);
            BitWriter w{&b};
            unsigned mcu = 0, rst = 0;
            std::fill(pred.begin(), pred.end(), 0);
            for (unsigned my = 0; my < mcusY; my++)
                for (unsigned mx = 0; mx < mcusX; mx++, mcu++) {
                    restart(w, mcu, rst);
                    for (int ci = 0; ci < n; ci++) {
                        const auto& c = o.comps[std::size_t(ci)];
                        for (int by = 0; by < c.v; by++)
                            for (int bx = 0; bx < c.h; bx++) {
                                int dc = block(ci, mx * unsigned(c.h) + unsigned(bx), my * unsigned(c.v) + unsigned(by))[0];
                                if (refine) {
                                    // The low bit fits the shifted value for negatives as well: -5
                                    // was sent as -3, its low bit is 1, and -3 * 2 + 1 = -5.
                                    // Refinement bits are raw, with no Huffman code or prediction.
                                    w.put(std::uint32_t(dc & 1), 1);
                                    continue;
                                }
                                int value = dc >> 1;  // the point transform of DC: an arithmetic shift
                                int diff = value - pred[std::size_t(ci)];
                                pred[std::size_t(ci)] = value;
                                int cat = category(diff);
                                w.put(std::uint32_t(cat), 4);
                                putValue(w, diff, cat);
                            }
                    }
                }
            w.flush();
        }
        for (int ci = 0; ci < n; ci++)
            for (auto band : {std::pair<int, int>{1, 5}, std::pair<int, int>{6, 63}}) {
                sos(ci, 1);
                // Ah and Al of 0 send these bands at full precision, so no AC refinement scan has
                // to follow.
                sosParams(band.first, band.second, 0);
                BitWriter w{&b};
                unsigned unit = 0, rst = 0;
                // Walks the unpadded block counts; using bw and bh here would code blocks the
                // decoder doesn't expect in a single-component scan.
                for (unsigned by = 0; by < chB[std::size_t(ci)]; by++)
                    for (unsigned bx = 0; bx < cwB[std::size_t(ci)]; bx++, unit++) {
                        restart(w, unit, rst);
                        encodeAc(w, block(ci, bx, by), band.first, band.second);
                    }
                w.flush();
            }
        b.push_back(0xFF);
        b.push_back(0xD9);
        return b;
    }
    if (o.separateScans) {
        // One scan per component, its blocks in raster order (restart markers are not written here).
        for (int ci = 0; ci < n; ci++) {
            const auto& c = o.comps[std::size_t(ci)];
            unsigned cw = (o.width * unsigned(c.h) + unsigned(maxH) - 1) / unsigned(maxH);
            unsigned ch = (o.height * unsigned(c.v) + unsigned(maxV) - 1) / unsigned(maxV);
            sos(ci, 1);
            BitWriter w{&b};
            // encodeBlock writes through wp, so it must be pointed at each scan's own writer
            // before the first block.
            wp = &w;
            pred[std::size_t(ci)] = 0;
            for (unsigned by = 0; by < (ch + 7) / 8; by++)
                for (unsigned bx = 0; bx < (cw + 7) / 8; bx++)
                    encodeBlock(ci, int(bx * 8), int(by * 8));
            w.flush();
        }
        b.push_back(0xFF);
        b.push_back(0xD9);
        return b;
    }
    sos(0, n);
    BitWriter w{&b};
    wp = &w;
    unsigned mcu = 0, rst = 0;
    for (unsigned my = 0; my < mcusY; my++)
        for (unsigned mx = 0; mx < mcusX; mx++, mcu++) {
            if (o.restartInterval && mcu && mcu % o.restartInterval == 0) {
                w.flush();
                b.push_back(0xFF);
                b.push_back(std::uint8_t(0xD0 + (rst++ & 7)));
                std::fill(pred.begin(), pred.end(), 0);
            }
            for (int ci = 0; ci < n; ci++) {
                const auto& c = o.comps[std::size_t(ci)];
                // Within an MCU a component's blocks go row by row. The pixel position is on the
                // component's own grid: with h = 2, mx = 1 and bx = 1 the block starts at x = 24.
                for (int by = 0; by < c.v; by++)
                    for (int bx = 0; bx < c.h; bx++)
                        encodeBlock(ci, int(mx) * c.h * 8 + bx * 8, int(my) * c.v * 8 + by * 8);
            }
        }
    w.flush();
    b.push_back(0xFF);
    b.push_back(0xD9);
    return b;
}

}  // namespace jpegtest
