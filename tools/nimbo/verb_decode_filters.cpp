// nimbo decode FILTER FILE: runs a file, read through a stream over its file
// URL, through decode filters (or the inflate glue) and writes the decoded
// bytes to standard output.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net/url.h"
#include "net/vfs.h"
#include "net/vfs_stream.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/pal_file.h"
#include "runtime/filters.h"
#include "runtime/inflate.h"
#include "runtime/stream.h"
#include "tools/nimbo/verbs.h"

namespace {

// A sequential stream over the file at path (or a URL with a scheme), which
// closes its handle with it.
ErrorNumber openInput(EngineContext* ctx, const char* arg, Stream** out)
{
    *out = nullptr;
    Url* url = nullptr;
    ErrorNumber err = 0;
    if (std::strstr(arg, "://") != nullptr) {
        char16_t* text = PalFile_nameToUtf16(arg, std::strlen(arg));
        url = text != nullptr ? Url_create(text) : nullptr;
        Heap_free(text);
        err = url != nullptr ? ErrorNumber{0} : ErrorNumber{Err_outOfMemory};
    } else {
        err = Url_fromSystemPath(arg, &url);
    }
    VfsHandle* handle = nullptr;
    if (err == 0)
        err = Vfs_open(url, VfsOpen_read, &handle, nullptr, ctx);
    Url_destroy(url);
    if (err == 0)
        err = Stream_openVfs(handle, out, 0, 1);
    return err;
}

bool writeAll(const std::uint8_t* p, std::size_t n)
{
    return n == 0 || std::fwrite(p, 1, n, stdout) == n;
}

bool same(const std::string& name, std::initializer_list<const char*> names)
{
    for (const char* n : names) {
        if (strcasecmp(name.c_str(), n) == 0)
            return true;
    }
    return false;
}

// Stacks one decode filter named by name on inner. 0 with *out set, or an
// error number; Err_badArgument for an unknown name.
ErrorNumber makeFilter(const std::string& filterText, Stream* inner, Stream** out)
{
    std::string name = filterText;
    int earlyChange = 1;
    std::size_t colon = filterText.find(':');
    if (colon != std::string::npos) {
        name = filterText.substr(0, colon);
        earlyChange = filterText.substr(colon + 1) == "0" ? 0 : 1;
    }
    if (same(name, {"ASCII85Decode", "A85"}))
        return Stream_ascii85(inner, out);
    if (same(name, {"ASCIIHexDecode", "AHx"}))
        return Stream_asciiHex(inner, out);
    if (same(name, {"FlateDecode", "Fl"}))
        return Stream_flate(inner, out);
    if (same(name, {"LZWDecode", "LZW"}))
        return Stream_lzw(inner, out, earlyChange);
    if (same(name, {"RunLengthDecode", "RL"}))
        return Stream_runLength(inner, out);
    *out = nullptr;
    return Err_badArgument;
}

// gzip, raw deflate or zlib data straight through the inflate glue, fed
// with the input stream's windows.
int inflateStream(int mode, Stream* input)
{
    Inflater* inf = nullptr;
    ErrorNumber e = Inflater_create(&inf, mode);
    if (e != 0) {
        std::fprintf(stderr, "nimbo decode: cannot set up inflate (error %u)\n", e);
        return 1;
    }
    std::uint8_t out[16384];
    int done = 0;
    bool outputFull = false;  // inflate may hold output back without new input
    // gzip data may hold more members after one is done: read to the end.
    while (e == 0) {
        std::ptrdiff_t available = Stream_refill(input, 0);
        if (available <= 0 && !outputFull) {
            e = Stream_takeError(input);
            if (e == 0 && !done)
                e = Err_inflateData;  // the input ended inside the compressed data
            break;
        }
        std::size_t inLeft = available > 0 ? static_cast<std::size_t>(available) : 0;
        std::size_t offered = inLeft;
        std::size_t outLeft = sizeof out;
        e = Inflater_run(input->cursor, &inLeft, out, &outLeft, &done, inf);
        input->cursor += offered - inLeft;
        outputFull = outLeft == 0;
        if (!writeAll(out, sizeof out - outLeft)) {
            std::fprintf(stderr, "nimbo decode: write failed\n");
            (void)Inflater_free(inf);
            return 1;
        }
        if (done && inLeft == offered && !outputFull)
            break;  // the end of zlib or raw data: what follows is not read
    }
    (void)Inflater_free(inf);
    if (e == Err_inflateTrailing) {
        std::fprintf(stderr, "nimbo decode: bytes after the last gzip member ignored\n");
        return 2;
    }
    if (e != 0) {
        std::fprintf(stderr, "nimbo decode: error %u\n", e);
        return 1;
    }
    return 0;
}

int decodeStream(const std::string& filters, Stream* input);

}  // namespace

int Verb_decodeFilters(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr,
                     "usage: nimbo decode FILTER[,FILTER...] FILE-OR-URL\n"
                     "  filters, applied in order: ASCII85Decode (A85), ASCIIHexDecode (AHx),\n"
                     "  FlateDecode (Fl), LZWDecode (LZW; LZW:0 without early change),\n"
                     "  RunLengthDecode (RL); or one of gzip, deflate (raw), zlib alone\n");
        return 2;
    }
    EngineContext ctx;
    if (Pal_init(&ctx) != 0 || Vfs_init(&ctx) != 0) {
        std::fprintf(stderr, "nimbo decode: the engine could not start\n");
        return 1;
    }
    Stream* input = nullptr;
    int status = 1;
    ErrorNumber err = openInput(&ctx, argv[1], &input);
    if (err != 0) {
        std::fprintf(stderr, "nimbo decode: cannot read %s (error %u)\n", argv[1], static_cast<unsigned>(err));
    } else {
        std::string filters = argv[0];
        if (same(filters, {"gzip"}))
            status = inflateStream(InflaterMode_gzip, input);
        else if (same(filters, {"deflate", "raw"}))
            status = inflateStream(InflaterMode_raw, input);
        else if (same(filters, {"zlib"}))
            status = inflateStream(InflaterMode_zlib, input);
        else
            status = decodeStream(filters, input);
    }
    Stream_close(input);
    Vfs_final(&ctx);
    Pal_final(&ctx);
    return status;
}

namespace {

// The input run through the comma-separated filters, to standard output.
int decodeStream(const std::string& filters, Stream* input)
{
    std::vector<Stream*> chain;
    chain.push_back(input);
    int status = 0;
    std::size_t start = 0;
    while (start <= filters.size()) {
        std::size_t comma = filters.find(',', start);
        std::string name = filters.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        Stream* filter = nullptr;
        ErrorNumber e = makeFilter(name, chain.back(), &filter);
        if (e != 0) {
            if (e == Err_badArgument)
                std::fprintf(stderr, "nimbo decode: unknown filter '%s'\n", name.c_str());
            else
                std::fprintf(stderr, "nimbo decode: cannot make filter %s (error %u)\n", name.c_str(), e);
            status = e == Err_badArgument ? 2 : 1;
            break;
        }
        chain.push_back(filter);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }

    if (status == 0) {
        Stream* s = chain.back();
        while (Stream_refill(s, 0) > 0) {
            if (!writeAll(s->cursor, std::size_t(s->end - s->cursor))) {
                std::fprintf(stderr, "nimbo decode: write failed\n");
                status = 1;
                break;
            }
            s->cursor = s->end;
        }
        ErrorNumber e = Stream_takeError(s);
        // RunLength records its normal end as an error of its own.
        if (status == 0 && e != 0 && e != Err_filterRunLengthEnd) {
            std::fprintf(stderr, "nimbo decode: error %u\n", e);
            status = 1;
        }
    }
    for (std::size_t i = chain.size(); i-- > 1;)  // the input is its owner's
        Stream_close(chain[i]);
    if (std::fflush(stdout) != 0)
        status = 1;
    return status;
}

}  // namespace
