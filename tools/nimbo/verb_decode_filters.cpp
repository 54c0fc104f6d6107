// nimbo decode FILTER FILE: runs a file through decode filters (or the
// inflate glue) and writes the decoded bytes to standard output.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/filters.h"
#include "runtime/inflate.h"
#include "runtime/stream.h"
#include "tools/nimbo/verbs.h"

namespace {

bool readFile(const char* path, std::vector<std::uint8_t>* data)
{
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        return false;
    std::uint8_t chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) != 0)
        data->insert(data->end(), chunk, chunk + n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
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

// gzip, raw deflate or zlib data straight through the inflate glue.
int inflateFile(int mode, const std::vector<std::uint8_t>& data)
{
    Inflater* inf = nullptr;
    ErrorNumber e = Inflater_create(&inf, mode);
    if (e != 0) {
        std::fprintf(stderr, "nimbo decode: cannot set up inflate (error %u)\n", e);
        return 1;
    }
    const std::uint8_t* in = data.data();
    std::size_t inLeft = data.size();
    std::uint8_t out[16384];
    int done = 0;
    while (e == 0 && !done) {
        std::size_t offered = inLeft;
        std::size_t outLeft = sizeof out;
        e = Inflater_run(in, &inLeft, out, &outLeft, &done, inf);
        in += offered - inLeft;
        if (!writeAll(out, sizeof out - outLeft)) {
            std::fprintf(stderr, "nimbo decode: write failed\n");
            (void)Inflater_free(inf);
            return 1;
        }
        if (e == 0 && !done && offered == 0 && outLeft == sizeof out)
            e = Err_inflateData;  // the input ended inside the gzip framing
    }
    (void)Inflater_free(inf);
    if (e != 0) {
        std::fprintf(stderr, "nimbo decode: error %u\n", e);
        return 1;
    }
    return 0;
}

}  // namespace

int Verb_decodeFilters(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr,
                     "usage: nimbo decode FILTER[,FILTER...] FILE\n"
                     "  filters, applied in order: ASCII85Decode (A85), ASCIIHexDecode (AHx),\n"
                     "  FlateDecode (Fl), LZWDecode (LZW; LZW:0 without early change),\n"
                     "  RunLengthDecode (RL); or one of gzip, deflate (raw), zlib alone\n");
        return 2;
    }
    std::vector<std::uint8_t> data;
    if (!readFile(argv[1], &data)) {
        std::fprintf(stderr, "nimbo decode: cannot read %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::string filters = argv[0];
    if (same(filters, {"gzip"}))
        return inflateFile(InflaterMode_gzip, data);
    if (same(filters, {"deflate", "raw"}))
        return inflateFile(InflaterMode_raw, data);
    if (same(filters, {"zlib"}))
        return inflateFile(InflaterMode_zlib, data);

    std::vector<Stream*> chain;
    Stream* memory = Stream_memory(data.data(), data.size());
    if (memory == nullptr) {
        std::fprintf(stderr, "nimbo decode: out of memory\n");
        return 1;
    }
    chain.push_back(memory);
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
    for (std::size_t i = chain.size(); i-- > 0;)
        Stream_close(chain[i]);
    if (std::fflush(stdout) != 0)
        status = 1;
    return status;
}
