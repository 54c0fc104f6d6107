// PDF stream objects as chains of byte Streams: the counted reader of a
// stream's raw bytes from the file, the decryption stage of an encrypted
// document and one stage per data filter; whole streams read into memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

struct PdfDoc;
struct PdfLexer;
struct PdfObject;
struct PdfString;
struct Stream;

// The streams of one chain: element 0 reads the raw bytes, the last gives
// the decoded data. Closing the chain closes every element.
struct PdfStreamChain {
    std::uint32_t count;
    Stream* streams[1];
};

// What an opened stream is: its decoded data, the stream object's number
// and generation (-1 without owner), its data offset and the bytes read.
struct PdfStreamInfo {
    Stream* stream;
    std::int32_t number;
    std::int32_t generation;
    std::uint32_t offset;
    std::uint32_t delivered;
};

// Most bytes PdfStream_readAll keeps: decoded data beyond it is refused
// with 7269 rather than grown without bound (a small compressed stream can
// expand a thousandfold).
constexpr std::size_t PdfStream_maxData = 256u << 20;

// Builds the chain of stream object over lexer (whose position the caller
// sets to the data offset before reading): a counted reader of length raw
// bytes, the decryption stage when the document is encrypted, then the
// data filters of Filter/DecodeParms. 7223 not a stream or a bad Filter,
// 7226 a filter that is not read, the getters' errors, 1.
[[nodiscard]] ErrorNumber PdfStream_openFiltered(PdfDoc* doc, PdfLexer* lexer, PdfObject* stream,
                                                 std::uint32_t length, PdfStreamInfo* info, PdfStreamChain** chain);
// The same for an image: the chain ends before the first image codec of
// the filter list (PdfImage_codecFor; LZW and Flate only as the last
// filter), whose name and parameters (or null) come back in *codec and
// *codecParams (*codec null: raw samples). With base set (the data of an
// inline image, image a Dictionary) the chain starts on base, which it then
// owns, and is never decrypted.
[[nodiscard]] ErrorNumber PdfStream_openImage(PdfDoc* doc, PdfLexer* lexer, Stream* base, PdfObject* image,
                                              std::uint32_t length, PdfStreamInfo* info, PdfStreamChain** chain,
                                              const char** codec, PdfObject** codecParams);
// Closes every stream and frees the chain; null ignored.
void PdfStream_closeChain(PdfStreamChain* chain);
// Reads stream to its end into a new heap buffer (none for empty data).
// The stream's error ends it with that error and no data; 7269 above
// PdfStream_maxData; 1.
[[nodiscard]] ErrorNumber PdfStream_readAll(Stream* stream, std::uint8_t** data, std::size_t* length);
// Length, the chain on the document's lexer, the data, the chain closed and
// the lexer's position restored.
[[nodiscard]] ErrorNumber PdfStream_readData(PdfDoc* doc, PdfObject* stream, std::uint8_t** data,
                                             std::size_t* length);
// The same as a String block.
[[nodiscard]] ErrorNumber PdfStream_readString(PdfDoc* doc, PdfObject* stream, PdfString** out);
// A stream that reads count raw bytes from the lexer; closing it frees only
// its record. 1.
[[nodiscard]] ErrorNumber PdfStream_lengthReader(Stream** out, PdfLexer* lexer, std::uint32_t count);
// The data filter named name (full name or abbreviation) over inner with
// its decode parameters (or null). 7226 for a name in no row; 1.
[[nodiscard]] ErrorNumber PdfFilter_create(Stream** out, Stream* inner, const char* name, PdfDoc* doc,
                                           PdfObject* params);
