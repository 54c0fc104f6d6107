// PDF stream chains: the counted reader over the file's lexer, the filter
// table with the predictor stage of Flate and LZW data, the chain builder
// and whole-stream reads.
#include "pdf/pdf_stream.h"

#include <cstring>

#include "pdf/pdf_crypt.h"
#include "pdf/pdf_doc.h"
#include "pdf/pdf_image.h"
#include "pdf/pdf_lexer.h"
#include "pdf/pdf_object.h"
#include "platform/heap.h"
#include "runtime/filters.h"
#include "runtime/stream.h"

namespace {

// ---- Counted reader ---------------------------------------------------------

struct CountedReader {
    // The Stream has to stay the first member: countedFill, countedControl and freeRecord cast
    // between Stream* and the whole record, which works only while both share one address.
    Stream base;
    // Borrowed: closing the reader leaves the lexer open. The reader keeps no file position of its
    // own, so moving the lexer between two fills changes which bytes come next.
    PdfLexer* lexer;
    // Bytes still to be read of the count given at creation; at 0 countedFill reports the end.
    std::uint32_t remaining;
    std::uint8_t buffer[1024];
};

// Fetches the next block of at most 1024 bytes. The first byte is the return value and the rest
// waits between cursor and end; -1 means the end or an error. A count of 2500 is read as 1024,
// 1024 and 452 bytes.
int countedFill(Stream* s, int)
{
    auto* r = reinterpret_cast<CountedReader*>(s);
    if (s->error != Err_none || r->remaining == 0)
        return -1;
    std::size_t want = r->remaining < sizeof r->buffer ? r->remaining : sizeof r->buffer;
    std::size_t left = want;
    // left goes in as the number of bytes wanted and comes back as the number not read: want 1024
    // with left 24 afterwards means that 1000 bytes arrived.
    ErrorNumber e = PdfLexer_readRaw(r->lexer, &left, r->buffer);
    std::size_t got = want - left;
    r->remaining -= static_cast<std::uint32_t>(got);
    if (left > 0)
        r->remaining = 0;  // the file ended before Length bytes
    // An error is recorded even when some bytes arrived. Those bytes are still handed out, and the
    // next fill stops at the test at the top.
    if (e != Err_none)
        s->error = e;
    if (got == 0)
        return -1;
    s->cursor = r->buffer + 1;
    s->end = r->buffer + got;
    return r->buffer[0];
}

// The reader has no controls of its own, so requests go on to the source under the lexer.
ErrorNumber countedControl(Stream* s, int code, void* argument)
{
    return Stream_control(reinterpret_cast<CountedReader*>(s)->lexer->source, code, argument);
}

// Frees one block, since the buffer is part of the record.
void freeRecord(Stream* s)
{
    Heap_free(s);
}

// ---- Predictors ----------------------------------------------------------------

// The PNG (10 to 15, a filter byte per row) and TIFF (2, 8-bit components)
// predictors undone row by row over the inner stream's bytes.
struct PredictorStream {
    // First member for the same reason as in CountedReader: the callbacks cast the Stream* back to
    // the record.
    Stream base;
    // Owned once addPredictor has succeeded; predictorClose closes it.
    Stream* inner;
    std::int32_t predictor;
    std::uint32_t pixelBytes;   // bytes of one pixel, at least 1
    std::uint32_t rowBytes;
    std::uint8_t* previous;     // rowBytes + pixelBytes, the last row decoded (zero before the first)
    std::uint8_t* row;          // the same size, the row being decoded
};

// The Paeth choice of PNG: of left (a), above (b) and corner (c), the one nearest to a + b - c,
// with ties going to a, then b. For a=50, b=60, c=40 the estimate is 70 and the distances are 20,
// 10 and 30, so b is returned.
int paeth(int a, int b, int c)
{
    int p = a + b - c;
    int pa = p > a ? p - a : a - p;
    int pb = p > b ? p - b : b - p;
    int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Decodes one row per call: reads its bytes into row, adds the prediction in place, then swaps the
// two buffers so that the finished row is both the output and the "above" row of the next call.
int predictorFill(Stream* s, int)
{
    auto* p = reinterpret_cast<PredictorStream*>(s);
    if (s->error != Err_none)
        return -1;
    Stream* in = p->inner;
    int type = 0;
    if (p->predictor >= 10) {
        // The type byte is not counted in rowBytes, so a PNG row takes rowBytes + 1 bytes from the
        // inner stream. Running out here is the normal end of the data; Stream_takeError tells it
        // apart from a failure.
        type = Stream_read(in);
        if (type < 0) {
            s->error = Stream_takeError(in);
            return -1;
        }
    }
    // The first pixelBytes bytes of both buffers come zeroed from Heap_calloc and are not written
    // afterwards, so left and corner of the first pixel read as 0 without a special case.
    std::uint8_t* row = p->row + p->pixelBytes;  // the pixel before the first is zero
    std::uint32_t n = 0;
    // Data that ends inside a row leaves n below rowBytes. The partial row is still decoded and
    // delivered.
    while (n < p->rowBytes) {
        int c = Stream_read(in);
        if (c < 0)
            break;
        row[n++] = static_cast<std::uint8_t>(c);
    }
    if (n == 0) {
        s->error = Stream_takeError(in);
        return -1;
    }
    const std::uint8_t* up = p->previous + p->pixelBytes;
    const std::uint32_t bpp = p->pixelBytes;
    for (std::uint32_t i = 0; i < n; ++i) {
        // The index is widened to a signed type because it is negative within the first pixel: i=0
        // with bpp=3 must give -3, where unsigned arithmetic would wrap to a huge offset.
        int left = row[static_cast<std::int64_t>(i) - bpp];
        int above = up[i];
        int corner = up[static_cast<std::int64_t>(i) - bpp];
        // row[i] still holds the encoded byte here, while the bytes to its left are already
        // decoded. The predictions need those decoded values, so the loop has to run from left to
        // right.
        int v = row[i];
        if (p->predictor == 2) {
            v += left;
        } else {
            // Types 1 to 4 are Sub, Up, Average and Paeth. Type 0 and unknown types leave the
            // bytes as they are.
            switch (type) {
            case 1: v += left; break;
            case 2: v += above; break;
            case 3: v += (left + above) / 2; break;
            case 4: v += paeth(left, above, corner); break;
            default: break;
            }
        }
        // The sum is taken modulo 256, as both predictors define it: 200 + 100 = 300 is stored as
        // 44.
        row[i] = static_cast<std::uint8_t>(v);
    }
    // Swapping pointers saves copying the row. From here on p->previous is the row just decoded,
    // and the older buffer is overwritten by the next call.
    std::uint8_t* swap = p->previous;
    p->previous = p->row;
    p->row = swap;
    // The cursor starts one byte in because the row's first byte is the return value. The output
    // stays valid until the following fill has swapped again and reused this buffer.
    s->cursor = p->previous + p->pixelBytes + 1;
    s->end = p->previous + p->pixelBytes + n;
    return p->previous[p->pixelBytes];
}

ErrorNumber predictorControl(Stream* s, int code, void* argument)
{
    return Stream_control(reinterpret_cast<PredictorStream*>(s)->inner, code, argument);
}

// The predictor and the filter below it fill a single slot of the chain, so the inner filter has
// to be closed here.
void predictorClose(Stream* s)
{
    auto* p = reinterpret_cast<PredictorStream*>(s);
    Stream_close(p->inner);
    Heap_free(p->previous);
    Heap_free(p->row);
    Heap_free(p);
}

// Reads an integer decode parameter. Without a dictionary or without the key, *out keeps the
// fallback; a failing lookup or conversion returns its error.
ErrorNumber paramInt(PdfDoc* doc, PdfObject* params, const char* key, std::int32_t fallback, std::int32_t* out)
{
    *out = fallback;
    if (params == nullptr)
        return Err_none;
    PdfObject* value = nullptr;
    ERR_TRY(PdfDict_get(doc, key, params, &value));
    if (value != nullptr)
        ERR_TRY(PdfObject_getInt(doc, value, out));
    return Err_none;
}

// Makes *added the predictor stage of params over *stream (which it then
// owns), when params names one.
ErrorNumber addPredictor(Stream** stream, PdfDoc* doc, PdfObject* params, Stream** added)
{
    *added = nullptr;
    std::int32_t predictor = 1;
    ERR_TRY(paramInt(doc, params, "Predictor", 1, &predictor));
    // Predictor 1, the default, means no prediction. *added stays null and the caller uses the
    // filter itself.
    if (predictor <= 1)
        return Err_none;
    std::int32_t colors = 1;
    std::int32_t bits = 8;
    std::int32_t columns = 1;
    ERR_TRY(paramInt(doc, params, "Colors", 1, &colors));
    ERR_TRY(paramInt(doc, params, "BitsPerComponent", 8, &bits));
    ERR_TRY(paramInt(doc, params, "Columns", 1, &columns));
    bool png = predictor >= 10 && predictor <= 15;
    // Checked before any arithmetic: with colors at most 32 and bits at most 16, colors * bits is
    // at most 512 and fits an int, and the 64-bit product with columns cannot overflow.
    if ((!png && !(predictor == 2 && bits == 8)) || colors < 1 || colors > 32 || columns < 1 ||
        (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16))
        return Err_pdfUnsupportedFilter;
    std::uint64_t rowBits = std::uint64_t(colors) * std::uint64_t(bits) * std::uint64_t(columns);
    // Bits are rounded up to whole bytes. 3 colors of 8 bits in 100 columns give 2400 bits, so 300
    // row bytes and 3 pixel bytes; 1 color of 1 bit in 10 columns gives 2 row bytes and 1 pixel
    // byte.
    std::uint64_t rowBytes = (rowBits + 7) / 8;
    std::uint32_t pixelBytes = static_cast<std::uint32_t>((colors * bits + 7) / 8);
    // Caps a row at 16 MiB, since Columns comes from the file and decides the size of two
    // allocations. It also keeps rowBytes within 32 bits for the cast below.
    if (rowBytes > (1u << 24))
        return Err_pdfUnsupportedFilter;
    auto* p = static_cast<PredictorStream*>(Heap_calloc(1, sizeof(PredictorStream)));
    if (p == nullptr)
        return Err_outOfMemory;
    std::size_t size = static_cast<std::size_t>(rowBytes) + pixelBytes;
    // Zeroed memory is required: the first row is predicted from an all-zero row above it, and the
    // leading pixelBytes stay zero for good.
    p->previous = static_cast<std::uint8_t*>(Heap_calloc(1, size));
    p->row = static_cast<std::uint8_t*>(Heap_calloc(1, size));
    if (p->previous == nullptr || p->row == nullptr) {
        Heap_free(p->previous);
        Heap_free(p->row);
        Heap_free(p);
        return Err_outOfMemory;
    }
    p->base.fill = predictorFill;
    p->base.close = predictorClose;
    p->base.control = predictorControl;
    // An empty window, so that the first read calls predictorFill.
    p->base.cursor = p->base.end = p->previous;
    // Ownership of the filter passes here, after the last step that can fail. On the earlier error
    // returns the caller still has to close it.
    p->inner = *stream;
    p->predictor = predictor;
    p->pixelBytes = pixelBytes;
    p->rowBytes = static_cast<std::uint32_t>(rowBytes);
    *added = &p->base;
    return Err_none;
}

// ---- Filter table -------------------------------------------------------------

struct FilterRow {
    char name[16];
    // Room for three characters and the terminating zero, which "AHx", "A85" and "LZW" use up; a
    // longer abbreviation needs a larger array.
    char abbreviation[4];
    // The case number in the switch of PdfFilter_create; the two must be changed together.
    int kind;
};

constexpr FilterRow k_filters[] = {
    {"ASCIIHexDecode", "AHx", 0},
    {"ASCII85Decode", "A85", 1},
    {"LZWDecode", "LZW", 2},
    {"FlateDecode", "Fl", 3},
};

ErrorNumber closeOnError(Stream* made, ErrorNumber e)
{
    Stream_close(made);
    return e;
}

}  // namespace

// Reads nothing yet. The lexer may be positioned after this call, as long as that happens before
// the first read.
ErrorNumber PdfStream_lengthReader(Stream** out, PdfLexer* lexer, std::uint32_t count)
{
    *out = nullptr;
    auto* r = static_cast<CountedReader*>(Heap_calloc(1, sizeof(CountedReader)));
    if (r == nullptr)
        return Err_outOfMemory;
    r->base.fill = countedFill;
    r->base.close = freeRecord;
    r->base.control = countedControl;
    // An empty window, so that the first read goes to countedFill.
    r->base.cursor = r->base.end = r->buffer;
    r->lexer = lexer;
    r->remaining = count;
    *out = &r->base;
    return Err_none;
}

ErrorNumber PdfFilter_create(Stream** out, Stream* inner, const char* name, PdfDoc* doc, PdfObject* params)
{
    *out = nullptr;
    int kind = -1;
    for (const FilterRow& row : k_filters) {
        if (std::strcmp(row.name, name) == 0)
            kind = row.kind;
    }
    // Abbreviations are tried only when no full name matched.
    for (const FilterRow& row : k_filters) {
        if (kind < 0 && std::strcmp(row.abbreviation, name) == 0)
            kind = row.kind;
    }
    switch (kind) {
    case 0:
        return Stream_asciiHex(inner, out);
    case 1:
        return Stream_ascii85(inner, out);
    case 2:
    case 3: {
        Stream* made = nullptr;
        if (kind == 2) {
            std::int32_t early = 1;
            // EarlyChange defaults to 1, as in the PDF format. Any nonzero value is passed on as
            // 1.
            ERR_TRY(paramInt(doc, params, "EarlyChange", 1, &early));
            ERR_TRY(Stream_lzw(inner, &made, early != 0 ? 1 : 0));
        } else {
            ERR_TRY(Stream_flate(inner, &made));
        }
        Stream* predicted = nullptr;
        ErrorNumber e = addPredictor(&made, doc, params, &predicted);
        // The LZW or Flate stream exists already but is not in the caller's chain yet, so it has
        // to be closed here or it would leak.
        if (e != Err_none)
            return closeOnError(made, e);
        // A predictor stage owns the filter it reads, so the chain keeps
        // one stream per stage.
        *out = predicted != nullptr ? predicted : made;
        return Err_none;
    }
    default:
        return Err_pdfUnsupportedFilter;
    }
}

// ---- Chains -----------------------------------------------------------------

void PdfStream_closeChain(PdfStreamChain* chain)
{
    if (chain == nullptr)
        return;
    // Closes from the decoded end back to the raw reader, so that a stage goes before the stream
    // it reads from. count covers just the stages that were opened, which lets openChain use this
    // for a half-built chain.
    for (std::uint32_t i = chain->count; i > 0; --i)
        Stream_close(chain->streams[i - 1]);
    Heap_free(chain);
}

namespace {

// The filter names of a Filter entry (a name or an array of names) and the
// matching DecodeParms (a dictionary, or an array of them with an array of
// filters).
struct FilterList {
    std::uint32_t count;
    PdfObject* filters;   // a Name, or an Array of names
    PdfObject* params;    // null, a Dictionary, or an Array
};

// Finds the filter entry and its parameters under the full keys first, then under F and DP, the
// short keys of inline images. Without a filter the list is empty and the parameters are ignored.
ErrorNumber readFilters(PdfDoc* doc, PdfObject* stream, FilterList* list)
{
    *list = FilterList{0, nullptr, nullptr};
    PdfObject* filter = nullptr;
    ERR_TRY(PdfDict_get(doc, "Filter", stream, &filter));
    if (filter == nullptr)
        ERR_TRY(PdfDict_get(doc, "F", stream, &filter));
    PdfObject* params = nullptr;
    ERR_TRY(PdfDict_get(doc, "DecodeParms", stream, &params));
    if (params == nullptr)
        ERR_TRY(PdfDict_get(doc, "DP", stream, &params));
    if (filter == nullptr)
        return Err_none;
    if (filter->kind == PdfKind_name) {
        list->count = 1;
    } else if (filter->kind == PdfKind_array) {
        list->count = filter->value.array != nullptr ? filter->value.array->count : 0;
        // Parameters are matched to an array of filters by index, so a lone dictionary beside a
        // non-empty array is refused.
        if (params != nullptr && params->kind != PdfKind_array && list->count > 0)
            return Err_pdfNotArray;
    } else {
        return Err_pdfBadStreamKind;
    }
    list->filters = filter;
    list->params = params;
    return Err_none;
}

// Gives the name and parameters of filter i. A single name ignores i, since its list has a count
// of 1.
ErrorNumber filterAt(PdfDoc* doc, const FilterList& list, std::uint32_t i, const char** name, PdfObject** params)
{
    *name = nullptr;
    *params = nullptr;
    if (list.filters->kind == PdfKind_name) {
        *name = list.filters->value.name;
        *params = list.params;
    } else {
        PdfObject* element = nullptr;
        ERR_TRY(PdfArray_get(doc, i, list.filters, &element));
        if (element == nullptr || element->kind != PdfKind_name)
            return Err_pdfBadStreamKind;
        *name = element->value.name;
        if (list.params != nullptr)
            ERR_TRY(PdfArray_get(doc, i, list.params, params));
    }
    // Parameters of another kind, such as a null entry or an array beside a single name, count as
    // none, so the filter runs with its defaults.
    if (*params != nullptr && (*params)->kind != PdfKind_dictionary && (*params)->kind != PdfKind_stream)
        *params = nullptr;
    return Err_none;
}

}  // namespace

namespace {

// The chain of a stream object, or of an inline image's dictionary over a
// given base stream. With codec set (image outputs) the chain ends before
// the first image codec of the filter list, whose name and parameters are
// returned (none when the data has no codec).
ErrorNumber openChain(PdfDoc* doc, PdfLexer* lexer, Stream* base, PdfObject* stream, std::uint32_t length,
                      PdfStreamInfo* info, PdfStreamChain** chain, const char** codec, PdfObject** codecParams,
                      bool* baseTaken)
{
    *chain = nullptr;
    *info = PdfStreamInfo{nullptr, -1, -1, 0, 0};
    if (codec != nullptr) {
        *codec = nullptr;
        *codecParams = nullptr;
    }
    if (stream == nullptr)
        return Err_pdfBadStreamKind;
    ERR_TRY(PdfObject_resolve(doc, &stream));
    // A plain dictionary is accepted only together with a base stream, as it has no data of its
    // own to read.
    const bool inlineDictionary = base != nullptr && stream != nullptr && stream->kind == PdfKind_dictionary;
    if (stream == nullptr || (stream->kind != PdfKind_stream && !inlineDictionary))
        return Err_pdfBadStreamKind;
    if (stream->owner != nullptr) {
        info->number = static_cast<std::int32_t>(stream->owner->number);
        info->generation = stream->owner->generation;
    }
    if (stream->kind == PdfKind_stream)
        info->offset = stream->value.stream->offset;
    FilterList list{};
    ERR_TRY(readFilters(doc, stream, &list));
    // A given base (inline image data) is already decrypted with its content.
    bool decrypt = doc->crypt != nullptr && base == nullptr;
    // One slot for the raw bytes, one for decryption if needed, one per filter. The struct already
    // contains the first, hence slots - 1 below: an encrypted stream with two filters has 4 slots
    // and allocates 3 extra.
    std::uint32_t slots = 1 + (decrypt ? 1 : 0) + list.count;
    auto* made = static_cast<PdfStreamChain*>(
        Heap_calloc(1, sizeof(PdfStreamChain) + (slots - 1) * sizeof(Stream*)));
    if (made == nullptr)
        return Err_outOfMemory;
    ErrorNumber e = Err_none;
    if (base != nullptr) {
        made->streams[0] = base;
        *baseTaken = true;
    }
    else
        e = PdfStream_lengthReader(&made->streams[0], lexer, length);
    // count is raised only after a stage has opened, so the cleanup at the end closes exactly what
    // exists.
    if (e == Err_none)
        made->count = 1;
    if (e == Err_none && decrypt) {
        // The number and generation of the owning object select the decryption. This stage sits
        // directly on the raw bytes, because the data was encrypted after its filters had been
        // applied.
        auto number = static_cast<std::uint32_t>(info->number);
        auto generation = static_cast<std::uint32_t>(info->generation);
        e = PdfCrypt_openStream(&made->streams[1], made->streams[0], doc, number, generation);
        if (e == Err_none)
            made->count = 2;
    }
    for (std::uint32_t i = 0; e == Err_none && i < list.count; ++i) {
        const char* name = nullptr;
        PdfObject* params = nullptr;
        e = filterAt(doc, list, i, &name, &params);
        // The codec test comes before PdfFilter_create, so the codec's data stays encoded and the
        // chain ends at its input. The second argument tells whether this is the last filter.
        if (e == Err_none && codec != nullptr && PdfImage_codecFor(name, i + 1 == list.count) != 0) {
            *codec = name;
            *codecParams = params;
            break;
        }
        if (e == Err_none)
            e = PdfFilter_create(&made->streams[made->count], made->streams[made->count - 1], name, doc, params);
        if (e == Err_none)
            ++made->count;
    }
    if (e != Err_none) {
        PdfStream_closeChain(made);
        return e;
    }
    // The last opened stage gives the output. With no filters, or a codec in first place, that is
    // the raw or decrypted data.
    info->stream = made->streams[made->count - 1];
    *chain = made;
    return Err_none;
}

}  // namespace

ErrorNumber PdfStream_openFiltered(PdfDoc* doc, PdfLexer* lexer, PdfObject* stream, std::uint32_t length,
                                   PdfStreamInfo* info, PdfStreamChain** chain)
{
    bool taken = false;
    return openChain(doc, lexer, nullptr, stream, length, info, chain, nullptr, nullptr, &taken);
}

ErrorNumber PdfStream_openImage(PdfDoc* doc, PdfLexer* lexer, Stream* base, PdfObject* image, std::uint32_t length,
                                PdfStreamInfo* info, PdfStreamChain** chain, const char** codec,
                                PdfObject** codecParams)
{
    bool taken = false;
    const ErrorNumber e = openChain(doc, lexer, base, image, length, info, chain, codec, codecParams, &taken);
    // taken is still false when opening failed before the chain got hold of base. Closing it here
    // means that a given base is consumed on success and on failure, and the caller must not close
    // it again.
    if (!taken)
        Stream_close(base);
    return e;
}

ErrorNumber PdfStream_readAll(Stream* stream, std::uint8_t** data, std::size_t* length)
{
    *data = nullptr;
    *length = 0;
    std::uint8_t* buffer = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
    for (;;) {
        // Works on whole blocks of the stream's own buffer instead of single bytes. A result of 0
        // or less ends the loop, and the stream's error is examined after it.
        std::ptrdiff_t n = Stream_refill(stream, 0);
        if (n <= 0)
            break;
        auto available = static_cast<std::size_t>(n);
        if (size + available > PdfStream_maxData) {
            Heap_free(buffer);
            return Err_pdfStreamTooLarge;
        }
        // Doubling keeps the number of reallocations small. A first block of 10000 bytes takes the
        // capacity from 4096 through 8192 to 16384.
        if (capacity - size < available) {
            std::size_t grown = capacity == 0 ? 4096 : capacity * 2;
            while (grown - size < available)
                grown *= 2;
            auto* bigger = static_cast<std::uint8_t*>(Heap_realloc(buffer, grown));
            if (bigger == nullptr) {
                Heap_free(buffer);
                return Err_outOfMemory;
            }
            buffer = bigger;
            capacity = grown;
        }
        std::memcpy(buffer + size, stream->cursor, available);
        // The copied bytes must be marked as consumed, or the next refill would find them again.
        stream->cursor += available;
        size += available;
    }
    ErrorNumber e = Stream_takeError(stream);
    // The run-length end code counts as a normal end of the data, not as a failure.
    if (e == Err_filterRunLengthEnd)
        e = Err_none;
    if (e != Err_none) {
        Heap_free(buffer);
        return e;
    }
    if (size == 0) {
        Heap_free(buffer);
        return Err_none;
    }
    // Trims the spare capacity. If that fails, the larger block is still intact and is returned
    // instead.
    auto* fitted = static_cast<std::uint8_t*>(Heap_realloc(buffer, size));
    *data = fitted != nullptr ? fitted : buffer;
    *length = size;
    return Err_none;
}

ErrorNumber PdfStream_readData(PdfDoc* doc, PdfObject* stream, std::uint8_t** data, std::size_t* length)
{
    *data = nullptr;
    *length = 0;
    if (stream == nullptr)
        return Err_pdfBadStreamKind;
    ERR_TRY(PdfObject_resolve(doc, &stream));
    if (stream == nullptr || stream->kind != PdfKind_stream)
        return Err_pdfBadStreamKind;
    PdfObject* lengthObject = nullptr;
    std::int32_t count = 0;
    ERR_TRY(PdfDict_get(doc, "Length", stream, &lengthObject));
    ERR_TRY(PdfObject_getInt(doc, lengthObject, &count));
    // A negative Length is read as empty data; the cast to unsigned would otherwise turn -1 into
    // about 4 GB.
    if (count < 0)
        count = 0;
    PdfLexer* lexer = doc->lexer;
    // The document's lexer is shared, so its position is put back below on success and on failure.
    std::uint32_t saved = PdfLexer_tell(lexer);
    PdfStreamInfo info{};
    PdfStreamChain* chain = nullptr;
    ErrorNumber e = PdfStream_openFiltered(doc, lexer, stream, static_cast<std::uint32_t>(count), &info, &chain);
    // The seek has to follow the open, which fills in info.offset, and come before the first read,
    // which starts wherever the lexer stands.
    if (e == Err_none)
        e = PdfLexer_seek(lexer, info.offset);
    if (e == Err_none)
        e = PdfStream_readAll(info.stream, data, length);
    PdfStream_closeChain(chain);
    ErrorNumber back = PdfLexer_seek(lexer, saved);
    if (e == Err_none)
        e = back;
    // Covers a failed seek back after a successful read too: the data is dropped, so an error
    // never comes with a buffer.
    if (e != Err_none) {
        Heap_free(*data);
        *data = nullptr;
        *length = 0;
    }
    return e;
}

ErrorNumber PdfStream_readString(PdfDoc* doc, PdfObject* stream, PdfString** out)
{
    *out = nullptr;
    std::uint8_t* data = nullptr;
    std::size_t length = 0;
    ERR_TRY(PdfStream_readData(doc, stream, &data, &length));
    // Header, bytes and a closing zero share one block. The zero is not counted in length, and the
    // data itself may contain zeros.
    auto* s = static_cast<PdfString*>(Heap_alloc(sizeof(PdfString) + length + 1));
    if (s == nullptr) {
        Heap_free(data);
        return Err_outOfMemory;
    }
    s->length = static_cast<std::uint32_t>(length);
    // Empty data comes back as a null pointer, which must not reach memcpy.
    if (length > 0)
        std::memcpy(PdfString_bytes(s), data, length);
    PdfString_bytes(s)[length] = 0;
    Heap_free(data);
    *out = s;
    return Err_none;
}
