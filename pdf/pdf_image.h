// PDF images: an image XObject or inline image is opened by decoding the
// data filters in front of its codec, keeping the still-encoded data in
// memory and copying everything a decoder may ask about into a
// self-contained parameter holder; the image manager decodes it later on
// its own threads, with the two PDF decoders or its other ones (DCT data
// goes to the JPEG decoder), asking through the parameter callback.
#pragma once

#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct ImageHandle;
struct PdfDoc;
struct PdfInterp;
struct PdfLexer;
struct PdfObject;

// Codec kinds of an image's data.
enum PdfImageCodec : int {
    PdfImageCodec_raw = 0,
    PdfImageCodec_dct = 1,
    PdfImageCodec_ccitt = 2,
    PdfImageCodec_lzw = 3,
    PdfImageCodec_flate = 4,
    PdfImageCodec_runLength = 5,
    PdfImageCodec_jbig2 = 6,
    PdfImageCodec_jpx = 7,
};

// The codec kind of a filter name (full or abbreviated); LZW and Flate
// count only as the last filter. 0 for a data filter or an unknown name.
int PdfImage_codecFor(const char* name, bool last);

// The parameter callback of an image whose codec is kind: called as
// fn(holder, id, buffer or null, &size) with the ids of pdf_image_params.h.
// 7251 an odd Decode array, a bad indexed lookup; 7252 a colour space
// outside gray, RGB, CMYK and indexed; the getters' errors.
using PdfImageParamFn = ErrorNumber (*)(void* holder, int id, void* out, std::uint32_t* size);
PdfImageParamFn PdfImage_callback(int kind);

// Opens image (an image XObject's stream, or the dictionary of an inline
// image whose data the content lexer reads next, up to EI) with the fill
// colour (R | G << 8 | B << 16) that image masks paint in: a new image
// handle and the image's width and height. The document lexer's position
// is kept. 7257 no data, the getters' errors (7181 without an integer
// Width), the stream's errors, 1.
[[nodiscard]] ErrorNumber PdfImage_open(PdfDoc* doc, PdfObject* image, PdfLexer* inlineLexer, std::uint32_t fill,
                                        ImageHandle** handle, std::int32_t* width, std::int32_t* height);

// Draws an image XObject through the page's image cache; nothing when
// images are turned off.
[[nodiscard]] ErrorNumber PdfXObject_drawImage(PdfDoc* doc, PdfInterp* interp, PdfObject* image);

// Paints the inline image whose dictionary operands are on the
// interpreter's stack (pairs of key and value) and whose data the content
// lexer reads next. A small inline image equal to one opened before (the
// same dictionary, data and fill colour) shares that one's image: pages
// set by dvips draw every rule as the same 1x1 image mask.
[[nodiscard]] ErrorNumber PdfImage_drawInline(PdfDoc* doc, PdfInterp* interp);

// Releases the images the document keeps by content (with its other
// caches). Null-safe.
void PdfImage_freeInlineCache(PdfDoc* doc);

// Registers the sample-data and CCITT fax decoders with the image manager;
// the first error.
[[nodiscard]] ErrorNumber PdfImage_registerDecoders(EngineContext* ctx);
