// MIME messages: the incremental multipart parser that splits a message
// (a mail message or a web archive) into a tree of parts while its bytes
// arrive, header lines with their values and parameters, the transfer
// encodings (7bit, 8bit, binary, quoted-printable, base64) over whole buffers
// and as streams, encoded words in header texts, and the base64 encoder.
// Texts are 8-bit; nothing here needs an engine beyond its context word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

enum MimeMajorType : int {
    MimeMajor_message = 0,  // "Message"
    MimeMajor_multipart = 1,
    MimeMajor_text = 2,
    MimeMajor_tilq = 3,
    MimeMajor_image = 4,
    MimeMajor_application = 5,
    MimeMajor_unknown = 7,
};

enum MimeSubtype : int {
    MimeSub_mixed = 0,
    MimeSub_alternative = 1,
    MimeSub_related = 2,
    MimeSub_octetStream = 3,
    MimeSub_plain = 4,
    MimeSub_enriched = 5,
    MimeSub_html = 6,
    MimeSub_png = 7,
    MimeSub_gif = 8,
    MimeSub_jpeg = 9,
    MimeSub_bmp = 10,
    MimeSub_unknown = 12,
};

enum MimeEncoding : int {
    MimeEncoding_7bit = 0,
    MimeEncoding_8bit = 1,
    MimeEncoding_binary = 2,
    MimeEncoding_quotedPrintable = 3,
    MimeEncoding_base64 = 4,
};

// Header ids of Mime_getHeader; any other id names "Unknown".
enum MimeHeader : int {
    MimeHeader_contentDisposition = 1,
    MimeHeader_contentId = 2,
    MimeHeader_contentLocation = 3,
    MimeHeader_contentTransferEncoding = 4,
    MimeHeader_contentTransferLocation = 5,
    MimeHeader_contentType = 6,
};

// Parameter ids of Mime_getParameter; any other id names "Unknown".
enum MimeParameter : int {
    MimeParam_boundary = 1,
    MimeParam_charset = 2,
    MimeParam_filename = 3,
    MimeParam_name = 4,
    MimeParam_start = 5,
    MimeParam_type = 6,
};

// Nested multiparts deeper than this are refused (Err_mimeTooDeep).
constexpr int Mime_maxDepth = 64;

// One node of the part tree. Offsets count bytes of the whole source.
struct MimePart {
    std::uint64_t offset;     // of the body (of the line after the boundary until the headers end)
    std::uint64_t length;     // encoded body bytes, once hasLength is set
    std::uint32_t number;     // 0 for the root, then 1, 2, ... in order of appearance
    int majorType;            // MimeMajorType
    int subtype;              // MimeSubtype
    int encoding;             // MimeEncoding
    std::uint8_t* body;       // decoded body bytes when the parser keeps bodies, else null
    std::size_t bodyLength;
    std::size_t bodyCapacity;
    char* headers;            // the header lines as received, NUL-terminated (null for none)
    std::size_t headersLength;
    std::size_t headersCapacity;
    char* boundary;           // multipart boundary without the leading "--", or null
    std::size_t boundaryLength;
    MimePart* parent;         // enclosing multipart, null for the root
    MimePart* firstChild;
    MimePart* nextSibling;
    bool hasLength;
    int depth;                // 0 for the root
};

// One parse: the state between calls of MimeMultipart_parse.
struct MimeParser {
    bool keepBodies;
    int phase;                // 0 top headers, 1 part headers, 2 body, 3 after a boundary, 4 after a closing one
    MimePart* current;
    MimePart* root;
    std::uint32_t partCounter;
    bool midLine;             // the last call used part of a line as body
    std::size_t scanned;      // bytes the next call gets back that hold no line end
    char* collect;            // body lines of a root that has no parts (yet)
    std::size_t collectLength;
    std::size_t collectCapacity;
};

// The stream layer's start and stop hooks: nothing to set up.
[[nodiscard]] ErrorNumber Mime_init(EngineContext* ctx);
void Mime_finalHook(EngineContext* ctx);

// A new part: unknown type and subtype, encoding 7bit, the given number.
// Null when memory fails.
MimePart* MimePart_new(std::uint32_t number);
// Frees the part, its texts, its body and all its children (null accepted).
void MimePart_free(MimePart* part);

// A parser in phase 0 whose current part is a new root (number 0), stored in
// *root (owned by the caller, who frees it with MimePart_free). Null when
// memory fails (then *root is null too).
MimeParser* MimeParser_new(MimePart** root, bool keepBodies);
// Frees the parser and its collection buffer; not the part tree.
void MimeParser_free(MimeParser* parser);

// Feeds the next length bytes of the source, which start at offset in the
// whole source. *consumed gets the bytes used; the caller hands the rest
// again, followed by more, on the next call. final is 1 for the last bytes of
// the source: every part then gets its length, a single-part message gets
// its body (text/plain when its type is not known). 0, Err_outOfMemory (the
// tree stays as far as it was built), Err_mimeNoBoundary for a multipart
// part without a boundary, Err_mimeTooDeep, or a decoding error.
[[nodiscard]] ErrorNumber MimeMultipart_parse(const std::uint8_t* data, std::size_t length, std::size_t* consumed,
                                              std::uint64_t offset, int final, MimeParser* parser,
                                              EngineContext* ctx);

// Names of header and parameter ids ("Unknown" for others). Static texts.
const char* Mime_headerName(int id);
const char* Mime_parameterName(int id);

// A copy of the first header line of the block that begins with name (ASCII
// letters compared without case, over name's length), with its continuation
// lines and line breaks; null when none (a last line without its line break
// does not count) or memory fails.
char* Mime_findHeaderLine(const char* headers, const char* name);
// The value of one header line as a new text: a quoted value without its
// quotes; for Content-Type the type token ("text/html"); else up to white
// space, folded continuations kept. Null for none.
char* Mime_headerValue(const char* line, int headerId);
// The value of a parameter of a header line as a new text: the first place
// the name stands in the line (case counts) must be followed by '='. Null
// for none.
char* Mime_parameterValue(const char* line, const char* name);
// Mime_headerValue of the part's header of that id, or null.
char* Mime_getHeader(const MimePart* part, int headerId);
// Mime_parameterValue of a parameter id in the part's header of that id.
char* Mime_getParameter(const MimePart* part, int headerId, int parameterId);
// The same three telling a missing header or value (0 with null) from a
// failed allocation (Err_outOfMemory).
[[nodiscard]] ErrorNumber Mime_findHeaderLineChecked(const char* headers, const char* name, char** line);
[[nodiscard]] ErrorNumber Mime_getHeaderChecked(const MimePart* part, int headerId, char** value);
[[nodiscard]] ErrorNumber Mime_getParameterChecked(const MimePart* part, int headerId, int parameterId,
                                                   char** value);

// Decodes the encoded words ("=?charset?B?...?=", "=?charset?Q?...?=") at the
// start of a header text and right after one another; the rest is Latin-1.
// *out is a new UTF-16 text, null for an empty text. 0, Err_outOfMemory, or
// the last character-set conversion's error.
[[nodiscard]] ErrorNumber Mime_decodeHeaderText(const char* text, char16_t** out, EngineContext* ctx);

// A new buffer holding the whole body decoded (encodings 0-2 copied, 3
// quoted-printable, 4 base64) in *out and *outLength. Err_mimeBadEncoding
// for another encoding or bytes that do not decode; Err_outOfMemory.
[[nodiscard]] ErrorNumber Mime_decodeBody(int encoding, const std::uint8_t* bytes, std::size_t length,
                                          std::uint8_t** out, std::size_t* outLength);

// A streaming decoder: reads at most length bytes of source, writes at most
// room bytes, reports what it used and wrote; what it did not use is handed
// again with more bytes (the quoted-printable decoder may use nothing of a
// source that ends inside an escape; the end of the data drops it). Never
// writes beyond room. 0.
using MimeStreamDecoder = ErrorNumber (*)(const std::uint8_t* source, std::size_t length, std::uint8_t* destination,
                                          std::size_t room, std::size_t* consumed, std::size_t* produced);
ErrorNumber Mime_copyStream(const std::uint8_t* source, std::size_t length, std::uint8_t* destination,
                            std::size_t room, std::size_t* consumed, std::size_t* produced);
ErrorNumber Base64_decodeStream(const std::uint8_t* source, std::size_t length, std::uint8_t* destination,
                                std::size_t room, std::size_t* consumed, std::size_t* produced);
ErrorNumber QuotedPrintable_decodeStream(const std::uint8_t* source, std::size_t length, std::uint8_t* destination,
                                         std::size_t room, std::size_t* consumed, std::size_t* produced);
// The streaming decoder of the part's encoding.
MimeStreamDecoder MimePart_decoderFor(const MimePart* part);
// The room a decoded body needs: length + 1, for base64 three quarters of it
// plus 5 (the length itself from 0x1FFFFFFF up).
std::uint64_t MimePart_decodedSizeEstimate(const MimePart* part);
// Decodes length more encoded bytes into the part's body (grown by length +
// 100 when short of room); *consumed gets what the decoder used.
[[nodiscard]] ErrorNumber MimePart_appendDecoded(MimePart* part, const std::uint8_t* bytes, std::size_t length,
                                                 std::size_t* consumed, EngineContext* ctx);

// Base64 (standard alphabet, '=' padding) of length bytes as a new NUL-ended
// text of *outLength characters (optional); one unbroken line whatever
// lineFlag says. Null when memory fails.
char* Base64_encodeLines(const void* bytes, std::size_t length, std::size_t* outLength, int lineFlag);
// The bytes of a base64 text of length characters (CR and LF skipped) in a
// new buffer of *outLength bytes; null for an incomplete last group, a '='
// followed by a symbol or four '=' in a group, or when memory fails.
std::uint8_t* Base64_decode(const char* text, std::size_t length, std::size_t* outLength);
// Base64_decode telling the two failures apart: Err_mimeBadEncoding for a
// text that does not decode, Err_outOfMemory.
[[nodiscard]] ErrorNumber Base64_decodeChecked(const char* text, std::size_t length, std::uint8_t** out,
                                               std::size_t* outLength);
// Quoted-printable of length bytes decoded into a new buffer. Null when
// memory fails.
std::uint8_t* QuotedPrintable_decode(const std::uint8_t* bytes, std::size_t length, std::size_t* outLength);
