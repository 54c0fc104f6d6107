// PDF images: opening image XObjects and inline images for the image
// manager, the parameter holder and its callback, and the drawing of
// images into the page.
#include "pdf/pdf_image.h"

#include <cstring>

#include "image/image_decoder.h"
#include "image/image_manager.h"
#include "net/vfs.h"
#include "pdf/pdf_ccitt.h"
#include "pdf/pdf_colour.h"
#include "pdf/pdf_content.h"
#include "pdf/pdf_doc.h"
#include "pdf/pdf_image_params.h"
#include "pdf/pdf_interp.h"
#include "pdf/pdf_lexer.h"
#include "pdf/pdf_object.h"
#include "pdf/pdf_paint.h"
#include "pdf/pdf_sample_decoder.h"
#include "pdf/pdf_stream.h"
#include "pdf/pdf_tables.h"
#include "platform/heap.h"
#include "runtime/stream.h"

namespace {

// ---- The parameter holder ----

// The first entry under key (or its abbreviation) of the holder, or null.
const PdfObject* lookup(const PdfObject* holder, const char* key, const char* shortKey = nullptr)
{
    // A holder that is no dictionary reads like one without entries, so callers need to handle
    // just the missing value.
    if (holder == nullptr || holder->kind != PdfKind_dictionary || holder->value.dict == nullptr)
        return nullptr;
    PdfDict* d = holder->value.dict;
    // The full name is searched through the whole dictionary before the abbreviation is tried:
    // with W 5 standing before Width 10 the answer is 10.
    for (int pass = 0; pass < 2; ++pass) {
        const char* wanted = pass == 0 ? key : shortKey;
        if (wanted == nullptr)
            break;
        for (std::uint32_t i = 0; i < d->count; ++i) {
            const PdfDictEntry& e = PdfDict_entries(d)[i];
            // An entry whose value is null counts as missing, and the search goes on behind it.
            if (e.key != nullptr && std::strcmp(e.key, wanted) == 0 && e.value.kind != PdfKind_null)
                return &e.value;
        }
    }
    return nullptr;
}

// Gives a value to the caller under the size protocol of the callback: size comes in as the room
// in out and goes out as the full size of the value, even when less was copied.
ErrorNumber answer(void* out, std::uint32_t* size, const void* value, std::uint32_t bytes)
{
    if (out != nullptr) {
        // The caller's buffer holds the size it asked for before.
        const std::uint32_t room = *size;
        // Cuts the value to the caller's room: 16 bytes for a room of 8 copy 8, and the size set
        // to 16 afterwards tells the caller that something is left over.
        std::memcpy(out, value, room < bytes ? room : bytes);
    }
    *size = bytes;
    return Err_none;
}

ErrorNumber answerInt(const PdfObject* o, void* out, std::uint32_t* size)
{
    // A real number is treated as absent too, so a Width of 10.0 gives no answer here. Absence is
    // told through the size alone, and out stays untouched.
    if (o == nullptr || (o->kind != PdfKind_int && o->kind != PdfKind_bool)) {
        *size = PdfImageParam_absent;
        return Err_none;
    }
    const std::int32_t v = o->value.integer;
    return answer(out, size, &v, 4);
}

// Unlike answerInt this never reports absence: a missing entry or one of another kind gives the
// fallback, and a nonzero integer counts as true.
ErrorNumber answerBool(const PdfObject* o, bool fallback, void* out, std::uint32_t* size)
{
    std::int32_t v = fallback ? 1 : 0;
    if (o != nullptr && (o->kind == PdfKind_bool || o->kind == PdfKind_int))
        v = o->value.integer != 0 ? 1 : 0;
    return answer(out, size, &v, 4);
}

float numberOf(const PdfObject& o)
{
    // Anything but a number becomes 0, so a stray name or null in an array does not stop the
    // reading of the others.
    return o.kind == PdfKind_real ? o.value.real : o.kind == PdfKind_int ? static_cast<float>(o.value.integer) : 0.0f;
}

// The colour space of the holder, parsed without a document (named spaces
// were replaced by their definitions when the holder was made).
ErrorNumber spaceOf(PdfObject* holder, PdfColour* colour, bool* present)
{
    const PdfObject* space = lookup(holder, "ColorSpace", "CS");
    *present = space != nullptr;
    if (space == nullptr)
        return Err_none;
    // The document is null here, so a name can no longer be looked up in the resources; makeHolder
    // has to put the definition in place first.
    return PdfColour_parseSpace(nullptr, colour, const_cast<PdfObject*>(space));
}

// Maps the parsed colour space to the family codes of the image interface. A missing colour space
// is an answer of its own and no error, since an image mask, for example, has none.
ErrorNumber family(PdfObject* holder, std::int32_t* out)
{
    PdfColour c{};
    bool present = false;
    ERR_TRY(spaceOf(holder, &c, &present));
    if (!present) {
        *out = PdfImageFamily_none;
        return Err_none;
    }
    switch (c.kind) {
    case PdfColour_gray:
        *out = PdfImageFamily_gray;
        return Err_none;
    case PdfColour_rgb:
        *out = PdfImageFamily_rgb;
        return Err_none;
    case PdfColour_cmyk:
        *out = PdfImageFamily_cmyk;
        return Err_none;
    case PdfColour_indexed:
        *out = PdfImageFamily_indexed;
        return Err_none;
    default:
        return Err_pdfBadPatternSpace;  // an image colour space outside the four families
    }
}

// Converts the lookup table of an indexed colour space to RGB triples, three bytes per entry,
// whatever its base space is. Images without an indexed space report the palette as absent.
ErrorNumber palette(PdfObject* holder, void* out, std::uint32_t* size)
{
    PdfColour c{};
    bool present = false;
    ERR_TRY(spaceOf(holder, &c, &present));
    if (!present || c.kind != PdfColour_indexed) {
        *size = PdfImageParam_absent;
        return Err_none;
    }
    const PdfObject* table = c.lookup;
    // A lookup table given as a stream is a dictionary here, with its data as a string under
    // "/StreamContents"; one given directly is already the string.
    if (table != nullptr && table->kind == PdfKind_dictionary) {
        PdfObject fake = *table;
        table = lookup(&fake, "/StreamContents");
    }
    // Refusing a negative hival here also keeps the conversion to an unsigned count below from
    // wrapping to a huge number.
    if (table == nullptr || table->kind != PdfKind_string || table->value.string == nullptr || c.hival < 0)
        return Err_pdfMalformed;
    // Bytes per entry in the base space, which is the step through the table below.
    std::uint32_t base = 0;
    switch (c.baseKind) {
    case PdfColour_gray:
        base = 1;
        break;
    case PdfColour_rgb:
        base = 3;
        break;
    case PdfColour_cmyk:
        base = 4;
        break;
    default:
        return Err_pdfMalformed;
    }
    // Samples have at most 8 bits: entries beyond 256 are never used.
    const std::uint32_t entries = c.hival > 255 ? 256u : static_cast<std::uint32_t>(c.hival) + 1;
    const PdfString* s = table->value.string;
    // The whole table must be there before it is read: hival 3 over an RGB base means 4 entries
    // and 12 bytes. Longer tables are accepted and their tail is ignored.
    if (s->length < entries * base)
        return Err_pdfMalformed;
    // A size query is answered after the checks, so a malformed palette fails at the query already
    // and not just when the data is fetched.
    if (out == nullptr) {
        *size = 3 * entries;
        return Err_none;
    }
    // Large enough because the entries were limited to 256 above; raising that limit means
    // enlarging this buffer.
    std::uint8_t rgb[3 * 256];
    const std::uint8_t* p = PdfString_bytes(s);
    for (std::uint32_t i = 0; i < entries; ++i, p += base) {
        std::uint8_t* q = rgb + 3 * i;
        if (base == 1) {
            // One gray byte is repeated for red, green and blue.
            q[0] = q[1] = q[2] = p[0];
        } else if (base == 3) {
            std::memcpy(q, p, 3);
        } else {
            // Subtracts ink and black from white and stops at 0: an ink of 100 with black 50 gives
            // 105, while 200 with 100 would be -45 and gives 0.
            const auto sub = [k = p[3]](int v) { return static_cast<std::uint8_t>(255 - v - k > 0 ? 255 - v - k : 0); };
            q[0] = sub(p[0]);
            q[1] = sub(p[1]);
            q[2] = sub(p[2]);
        }
    }
    return answer(out, size, rgb, 3 * entries);
}

// The colours of the two ends of Decode.
ErrorNumber decodeColours(PdfObject* holder, void* out, std::uint32_t* size)
{
    const PdfObject* decode = lookup(holder, "Decode", "D");
    if (decode == nullptr || decode->kind != PdfKind_array || decode->value.array == nullptr) {
        *size = PdfImageParam_absent;
        return Err_none;
    }
    const std::uint32_t n = decode->value.array->count;
    // Decode holds pairs of low and high, so an odd count is malformed. The limit of 16 numbers
    // matches the 8 components that low and high have room for.
    if (n % 2 != 0 || n > 16)
        return Err_pdfMalformed;
    PdfColour c{};
    bool present = false;
    ERR_TRY(spaceOf(holder, &c, &present));
    // Without a colour space the numbers cannot be turned into colours, so a Decode array alone is
    // an error for this question.
    if (!present)
        return Err_pdfMalformed;
    float low[8] = {}, high[8] = {};
    const PdfObject* items = PdfArray_items(decode->value.array);
    for (std::uint32_t i = 0; i < n / 2; ++i) {
        // Splits the pairs into the two ends: [0 1 0.2 0.8] gives low 0, 0.2 and high 1, 0.8.
        low[i] = numberOf(items[2 * i]);
        high[i] = numberOf(items[2 * i + 1]);
    }
    std::uint32_t words[2];
    // The same colour record serves both ends in turn, so the first word must be taken before the
    // components are replaced. For a gray image with Decode [1 0] the first word is the colour of
    // gray 1 and the second that of gray 0.
    PdfColour_setComponents(&c, n / 2, low);
    words[0] = PdfColour_toRgbWord(&c);
    PdfColour_setComponents(&c, n / 2, high);
    words[1] = PdfColour_toRgbWord(&c);
    return answer(out, size, words, 8);
}

// Answers one question of a decoder about the image from its holder. The kind is the codec the
// callback was made for and matters just to the questions that ask which codec it is; the others
// read the holder's entries. An unknown id is reported as absent and is no error.
ErrorNumber param(int kind, void* data, int id, void* out, std::uint32_t* size)
{
    auto* holder = static_cast<PdfObject*>(data);
    // Must come before the check of size, because a release passes neither buffer nor size. The
    // holder is gone after it, so no question may follow.
    if (id == PdfImageParam_release) {
        PdfObject_releaseCopy(nullptr, holder);
        return Err_none;
    }
    if (size == nullptr)
        return Err_nullArgument;
    if (out == nullptr)
        *size = 0xFFFFFFFFu;  // a size query: no room to copy into
    switch (id) {
    case PdfImageParam_width:
        return answerInt(lookup(holder, "Width", "W"), out, size);
    case PdfImageParam_height:
        return answerInt(lookup(holder, "Height", "H"), out, size);
    case PdfImageParam_resolution: {
        // A fixed resolution, the same 72 that openImage passes when it creates the image.
        const std::int32_t v = 72;
        return answer(out, size, &v, 4);
    }
    case PdfImageParam_isFax:
    case PdfImageParam_isRaw:
    case PdfImageParam_isLzw:
    case PdfImageParam_isFlate:
    case PdfImageParam_isRunLength:
    case PdfImageParam_isJbig2:
    case PdfImageParam_isJpx: {
        // Indexed by the parameter id, so its order has to follow the values of the ids. The -1
        // entries match no kind, since the callbacks are made for kinds 0 to 7. A yes is told as
        // size 0 with no data written, a no as absent.
        static constexpr int k_kindOf[] = {-1, -1, -1, -1, PdfImageCodec_ccitt, PdfImageCodec_raw, PdfImageCodec_lzw,
                                           PdfImageCodec_flate, PdfImageCodec_runLength, -1, -1,
                                           PdfImageCodec_jbig2, PdfImageCodec_jpx};
        *size = k_kindOf[id] == kind ? 0 : PdfImageParam_absent;
        return Err_none;
    }
    case PdfImageParam_fillColour:
        return answerInt(lookup(holder, "Color"), out, size);
    case PdfImageParam_decode: {
        const PdfObject* decode = lookup(holder, "Decode", "D");
        if (decode == nullptr || decode->kind != PdfKind_array || decode->value.array == nullptr) {
            *size = PdfImageParam_absent;
            return Err_none;
        }
        // At most 16 numbers are passed on, the size of the local buffer; further ones are dropped
        // without an error. With 4 numbers the answer has 16 bytes.
        const std::uint32_t n = decode->value.array->count < 16 ? decode->value.array->count : 16;
        float values[16];
        for (std::uint32_t i = 0; i < n; ++i)
            values[i] = numberOf(PdfArray_items(decode->value.array)[i]);
        return answer(out, size, values, 4 * n);
    }
    case PdfImageParam_decodeColours:
        return decodeColours(holder, out, size);
    case PdfImageParam_mask: {
        const PdfObject* mask = lookup(holder, "Mask");
        // Mask may also be something other than an array, such as a stream; that is no list of
        // colour ranges and is reported as absent.
        if (mask == nullptr || mask->kind != PdfKind_array || mask->value.array == nullptr) {
            *size = PdfImageParam_absent;
            return Err_none;
        }
        const std::uint32_t n = mask->value.array->count < 16 ? mask->value.array->count : 16;
        std::int32_t values[16];
        // Reals are cut towards zero: 254.9 becomes 254.
        for (std::uint32_t i = 0; i < n; ++i)
            values[i] = static_cast<std::int32_t>(numberOf(PdfArray_items(mask->value.array)[i]));
        return answer(out, size, values, 4 * n);
    }
    case PdfImageParam_imageMask:
        return answerBool(lookup(holder, "ImageMask", "IM"), false, out, size);
    case PdfImageParam_earlyChange:
        return answerInt(lookup(holder, "EarlyChange"), out, size);
    case PdfImageParam_predictor:
        return answerInt(lookup(holder, "Predictor"), out, size);
    case PdfImageParam_colors:
        return answerInt(lookup(holder, "Colors"), out, size);
    case PdfImageParam_columns:
        return answerInt(lookup(holder, "Columns"), out, size);
    case PdfImageParam_bits:
        return answerInt(lookup(holder, "BitsPerComponent", "BPC"), out, size);
    case PdfImageParam_family:
    case PdfImageParam_components: {
        std::int32_t f = 0;
        ERR_TRY(family(holder, &f));
        // Turns the family into a number of components: 3 for RGB, 4 for CMYK, and 1 for gray, for
        // indexed samples and for an image without a colour space.
        if (id == PdfImageParam_components)
            f = f == PdfImageFamily_rgb ? 3 : f == PdfImageFamily_cmyk ? 4 : 1;
        return answer(out, size, &f, 4);
    }
    case PdfImageParam_palette:
        return palette(holder, out, size);
    case PdfImageParam_k:
        return answerInt(lookup(holder, "K"), out, size);
    case PdfImageParam_endOfLine:
        return answerBool(lookup(holder, "EndOfLine"), false, out, size);
    case PdfImageParam_encodedByteAlign:
        return answerBool(lookup(holder, "EncodedByteAlign"), false, out, size);
    case PdfImageParam_endOfBlock:
        // The one flag here whose missing entry means true.
        return answerBool(lookup(holder, "EndOfBlock"), true, out, size);
    case PdfImageParam_blackIs1:
        return answerBool(lookup(holder, "BlackIs1"), false, out, size);
    case PdfImageParam_damagedRows:
        return answerInt(lookup(holder, "DamagedRowsBeforeError"), out, size);
    default:
        *size = PdfImageParam_absent;
        return Err_none;
    }
}

// The callback has no argument for the codec, so the kind is built into the function: one instance
// per kind, all of them sharing param.
template <int Kind>
ErrorNumber paramOf(void* holder, int id, void* out, std::uint32_t* size)
{
    return param(Kind, holder, id, out, size);
}

// The entry at index i must be the instance for kind i. A new kind needs an entry here and a
// higher bound in PdfImage_callback.
constexpr PdfImageParamFn k_callbacks[] = {paramOf<0>, paramOf<1>, paramOf<2>, paramOf<3>,
                                           paramOf<4>, paramOf<5>, paramOf<6>, paramOf<7>};

// The index of the holder's entry under key, or -1.
std::int32_t entryIndex(PdfObject* holder, const char* key)
{
    PdfDict* d = holder->value.dict;
    for (std::uint32_t i = 0; d != nullptr && i < d->count; ++i) {
        // Takes the exact spelling and does not fall back on the abbreviation; makeHolder passes
        // the key under which it found the space.
        if (std::strcmp(PdfDict_entries(d)[i].key, key) == 0)
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

// Names that makeHolder leaves as they are instead of looking them up in the ColorSpace resources.
bool deviceName(const char* name)
{
    static constexpr const char* k_names[] = {"DeviceGray", "DeviceRGB", "DeviceCMYK", "G", "RGB", "CMYK",
                                              "CalGray",    "CalRGB",    "Pattern"};
    for (const char* n : k_names) {
        if (std::strcmp(n, name) == 0)
            return true;
    }
    return false;
}

// The holder of an image: the codec's parameters, the fill colour, the
// image dictionary's entries, with the colour space copied again from its
// definition together with the data of its streams (an indexed lookup, an
// ICC profile's dictionary).
ErrorNumber makeHolder(PdfDoc* doc, PdfObject* image, PdfObject* codecParams, std::uint32_t fill, PdfObject** out)
{
    *out = nullptr;
    PdfObject* holder = nullptr;
    ERR_TRY(PdfDict_new(&holder));
    ErrorNumber e = PdfDict_merge(doc, holder, codecParams);
    if (e == Err_none)
        e = PdfDict_addInt(doc, holder, "Color", static_cast<std::int32_t>(fill), 1);
    // The image's own entries are merged last, after the codec's parameters and the colour. A
    // failed step skips those after it, and the shared exit below releases what was built.
    if (e == Err_none)
        e = PdfDict_merge(doc, holder, image);
    PdfObject* space = nullptr;
    // Remembers which spelling the image uses, because the entry in the holder is found again by
    // the same one.
    const char* key = "ColorSpace";
    if (e == Err_none) {
        e = PdfDict_get(doc, key, image, &space);
        if (e == Err_none && space == nullptr) {
            key = "CS";
            e = PdfDict_get(doc, key, image, &space);
        }
    }
    if (e == Err_none && space != nullptr) {
        // Just a name that is no device space needs the resources. If they lack it, the name
        // itself is copied.
        if (space->kind == PdfKind_name && !deviceName(space->value.name)) {
            PdfObject* named = nullptr;
            e = PdfResources_find(doc, "ColorSpace", space->value.name, &named);
            if (e == Err_none && named != nullptr)
                space = named;
        }
        PdfObject copy{};
        if (e == Err_none)
            e = PdfObject_copy(doc, &copy, space, 1);
        const std::int32_t at = entryIndex(holder, key);
        if (e == Err_none && at >= 0) {
            PdfObject* slot = &PdfDict_entries(holder->value.dict)[at].value;
            // The holder takes the fresh copy, and the entry it had before moves into the local
            // object, where the call below frees it. If the copy failed or no entry was found,
            // that call frees whatever the local object holds.
            PdfObject_swap(slot, &copy);
        }
        PdfObject_freeContents(&copy, 1);
    }
    if (e != Err_none) {
        // A half-built holder is released the same way as a finished one in param, without a
        // document.
        PdfObject_releaseCopy(nullptr, holder);
        return e;
    }
    PdfDict_shrink(holder);
    *out = holder;
    return Err_none;
}

// ---- Inline image data ----

bool isWhite(int c)
{
    // Zero, tab, line feed, form feed, carriage return and space. The vertical tab 0x0B is not
    // among them, and a negative value for the end of input is not white either.
    return c == 0 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// Most bytes an inline image may hold: they are meant for small images.
constexpr std::size_t k_maxInline = 16u << 20;

// The data of an inline image: from after the single white byte that ends
// ID up to the white byte before an EI that stands between white bytes (or
// before the end). 7251 beyond the limit, the lexer's error, 1.
ErrorNumber readInlineData(PdfLexer* lexer, std::uint8_t** data, std::size_t* length)
{
    *data = nullptr;
    *length = 0;
    std::size_t used = 0, capacity = 0;
    std::uint8_t* buffer = nullptr;
    int c = PdfLexer_getRawChar(lexer);
    // One white byte is dropped and no more, since a second one may already belong to the image
    // data.
    if (c >= 0 && isWhite(c))
        c = PdfLexer_getRawChar(lexer);
    ErrorNumber e = Err_none;
    for (;;) {
        if (c < 0) {
            // The end of the input is no error by itself: the lexer's own error decides, and
            // without one the bytes read so far are the data.
            e = PdfLexer_takeError(lexer);
            break;
        }
        // A white byte, E, I, then a white byte or the end: the data's end.
        if (isWhite(c)) {
            // The white byte in c is held back until it is known whether it starts the end mark.
            // If it does, it is dropped and does not become data.
            int e1 = PdfLexer_getRawChar(lexer);
            if (e1 == 'E') {
                int i1 = PdfLexer_getRawChar(lexer);
                if (i1 == 'I') {
                    int after = PdfLexer_getRawChar(lexer);
                    // The byte after EI has been consumed as well, so reading goes on behind it.
                    // The end of the input also completes the mark.
                    if (after < 0 || isWhite(after))
                        break;
                    // Not the end: keep what was read as data.
                    const std::uint8_t seen[] = {static_cast<std::uint8_t>(c), 'E', 'I'};
                    // Makes room for the whole group at once; one growth is enough, as it adds at
                    // least 1024. With 1022 bytes used of 1024, three more do not fit and the
                    // capacity becomes 2048.
                    if (used + 3 > capacity) {
                        const std::size_t grown = capacity == 0 ? 1024 : capacity * 2;
                        auto* bigger = static_cast<std::uint8_t*>(Heap_realloc(buffer, grown + 4));
                        if (bigger == nullptr) {
                            e = Err_outOfMemory;
                            break;
                        }
                        buffer = bigger;
                        capacity = grown;
                    }
                    std::memcpy(buffer + used, seen, 3);
                    used += 3;
                    // The byte after EI is examined anew and not stored yet: it cannot be white
                    // here, but the loop treats it like a fresh byte.
                    c = after;
                    continue;
                }
                if (used + 2 > capacity) {
                    const std::size_t grown = capacity == 0 ? 1024 : capacity * 2;
                    auto* bigger = static_cast<std::uint8_t*>(Heap_realloc(buffer, grown + 4));
                    if (bigger == nullptr) {
                        e = Err_outOfMemory;
                        break;
                    }
                    buffer = bigger;
                    capacity = grown;
                }
                buffer[used++] = static_cast<std::uint8_t>(c);
                buffer[used++] = 'E';
                // After a white byte and E without I, the byte read last goes back into the loop,
                // because it may be the white byte of the real end mark.
                c = i1;
                continue;
            }
            if (used + 1 > capacity) {
                const std::size_t grown = capacity == 0 ? 1024 : capacity * 2;
                auto* bigger = static_cast<std::uint8_t*>(Heap_realloc(buffer, grown + 4));
                if (bigger == nullptr) {
                    e = Err_outOfMemory;
                    break;
                }
                buffer = bigger;
                capacity = grown;
            }
            buffer[used++] = static_cast<std::uint8_t>(c);
            // The byte after the white one is still unexamined. In a run of white bytes each is
            // tried as the start of the mark: for two line feeds and EI the first is stored and
            // the second ends the data.
            c = e1;
            continue;
        }
        if (used + 1 > capacity) {
            const std::size_t grown = capacity == 0 ? 1024 : capacity * 2;
            auto* bigger = static_cast<std::uint8_t*>(Heap_realloc(buffer, grown + 4));
            if (bigger == nullptr) {
                e = Err_outOfMemory;
                break;
            }
            buffer = bigger;
            capacity = grown;
        }
        buffer[used++] = static_cast<std::uint8_t>(c);
        if (used > k_maxInline) {
            e = Err_pdfMalformed;
            break;
        }
        c = PdfLexer_getRawChar(lexer);
    }
    if (e != Err_none) {
        // After a failure the caller gets no partial data: both results keep the null and 0 set at
        // the start.
        Heap_free(buffer);
        return e;
    }
    *data = buffer;
    *length = used;
    return Err_none;
}

}  // namespace

// Maps a filter name, full or abbreviated, to the codec kind that decodes it. The answer is 0 for
// a null or unknown name, and for LZW and Flate unless the filter is the last one.
int PdfImage_codecFor(const char* name, bool last)
{
    struct Row {
        const char* name;
        const char* shortName;
        int kind;
        bool lastOnly;
    };
    // JBIG2 and JPX have no abbreviation here, hence the null and the test for it in the loop.
    static constexpr Row k_rows[] = {
        {"DCTDecode", "DCT", PdfImageCodec_dct, false},        {"CCITTFaxDecode", "CCF", PdfImageCodec_ccitt, false},
        {"RunLengthDecode", "RL", PdfImageCodec_runLength, false}, {"JBIG2Decode", nullptr, PdfImageCodec_jbig2, false},
        {"JPXDecode", nullptr, PdfImageCodec_jpx, false},      {"LZWDecode", "LZW", PdfImageCodec_lzw, true},
        {"FlateDecode", "Fl", PdfImageCodec_flate, true},
    };
    if (name == nullptr)
        return 0;
    for (const Row& r : k_rows) {
        if (std::strcmp(name, r.name) == 0 || (r.shortName != nullptr && std::strcmp(name, r.shortName) == 0))
            return r.lastOnly && !last ? 0 : r.kind;
    }
    return 0;
}

PdfImageParamFn PdfImage_callback(int kind)
{
    // The bound is the length of k_callbacks; a kind outside it gets no callback.
    return kind >= 0 && kind < 8 ? k_callbacks[kind] : nullptr;
}

namespace {

// PdfImage_open with an inline image's data already read (isInline, the
// data owned from here on, also on failure) or an image XObject's stream.
ErrorNumber openImage(PdfDoc* doc, PdfObject* image, bool isInline, std::uint8_t* inlineData, std::size_t inlineLength,
                      std::uint32_t fill, ImageHandle** handle, std::int32_t* width, std::int32_t* height)
{
    *handle = nullptr;
    *width = *height = 0;
    PdfStreamInfo info{};
    PdfStreamChain* chain = nullptr;
    const char* codecName = nullptr;
    PdfObject* codecParams = nullptr;
    PdfLexer* lexer = doc->lexer;
    // Opening an image XObject moves the document's lexer to the image's data. Its position is
    // kept here and restored below, so the caller goes on reading where it was.
    const std::uint32_t saved = PdfLexer_tell(lexer);
    bool seeked = false;
    ErrorNumber e = Err_none;
    if (isInline) {
        static const std::uint8_t k_empty = 0;
        // Empty data has no buffer, so the stream is given the address of a static byte with
        // length 0 instead of null.
        Stream* base = Stream_memory(inlineData != nullptr ? inlineData : &k_empty, inlineLength);
        if (base == nullptr)
            e = Err_outOfMemory;
        if (e == Err_none)
            e = PdfStream_openImage(doc, nullptr, base, image, 0, &info, &chain, &codecName, &codecParams);
    } else {
        PdfObject* lengthObject = nullptr;
        std::int32_t count = 0;
        e = PdfObject_resolve(doc, &image);
        // An image XObject has to be a stream; with any other object there would be no data to
        // read.
        if (e == Err_none && (image == nullptr || image->kind != PdfKind_stream))
            e = Err_pdfBadStreamKind;
        if (e == Err_none)
            e = PdfDict_get(doc, "Length", image, &lengthObject);
        if (e == Err_none)
            e = PdfObject_getInt(doc, lengthObject, &count);
        // A negative Length is passed on as 0, since the conversion to unsigned would turn -1 into
        // about four billion.
        if (e == Err_none)
            e = PdfStream_openImage(doc, lexer, nullptr, image, static_cast<std::uint32_t>(count < 0 ? 0 : count),
                                    &info, &chain, &codecName, &codecParams);
        if (e == Err_none) {
            // Set before the seek, so that the old position is restored even when the seek itself
            // fails.
            seeked = true;
            e = PdfLexer_seek(lexer, info.offset);
        }
    }
    PdfObject* value = nullptr;
    if (e == Err_none) {
        // The full key is asked first and the abbreviation of inline images just when it is
        // missing, the same preference as in lookup. Height below is read the same way.
        e = PdfDict_get(doc, "Width", image, &value);
        if (e == Err_none && value == nullptr)
            e = PdfDict_get(doc, "W", image, &value);
        if (e == Err_none)
            e = PdfObject_getInt(doc, value, width);
    }
    if (e == Err_none) {
        e = PdfDict_get(doc, "Height", image, &value);
        if (e == Err_none && value == nullptr)
            e = PdfDict_get(doc, "H", image, &value);
        if (e == Err_none)
            e = PdfObject_getInt(doc, value, height);
    }
    // With no codec named for the remaining data the samples are plain and go to the raw kind. The
    // name is looked up as that of the last filter, so LZW and Flate are recognised too.
    const int kind = codecName != nullptr ? PdfImage_codecFor(codecName, true) : PdfImageCodec_raw;
    PdfObject* holder = nullptr;
    if (e == Err_none)
        e = makeHolder(doc, image, codecParams, fill, &holder);
    std::uint8_t* data = nullptr;
    std::size_t length = 0;
    if (e == Err_none)
        e = PdfStream_readAll(info.stream, &data, &length);
    // An image without a byte of data is refused here, before anything is handed to the image
    // manager.
    if (e == Err_none && length == 0)
        e = Err_pdfImageNoData;
    // The chain reads from the inline bytes through the memory stream, so it is closed before they
    // are freed. Both lines run after failures too, which is how this function keeps its promise
    // to own the inline data.
    PdfStream_closeChain(chain);
    Heap_free(inlineData);
    if (seeked) {
        // The position is restored after a failure as well, but an earlier error is kept in
        // preference to one from this seek.
        const ErrorNumber back = PdfLexer_seek(lexer, saved);
        if (e == Err_none)
            e = back;
    }
    VfsHandle* memory = nullptr;
    if (e == Err_none) {
        e = Vfs_openMemory(data, length, 1, VfsOpen_read | VfsOpen_randomAccess, &memory, nullptr, doc->ctx);
        data = nullptr;  // the handle owns it, also when the open fails
    }
    if (e != Err_none) {
        Heap_free(data);
        if (holder != nullptr) {
            // The holder goes through the same release call that the image would have made. An
            // error from it is deferred, so that the caller still sees the one that stopped the
            // opening.
            const ErrorNumber released = param(kind, holder, PdfImageParam_release, nullptr, nullptr);
            if (released != Err_none)
                PdfDoc_deferError(doc, released);
        }
        *width = *height = 0;
        return e;
    }
    // The image owns the handle and the holder from here, also on failure.
    // It is decoded on the image manager's threads, and its node hears when.
    e = Image_createFromStream(doc->ctx, memory, 72, k_callbacks[kind], holder, *width, *height,
                               ImageRequest_decode, handle);
    if (e != Err_none)
        *width = *height = 0;
    return e;
}

}  // namespace

ErrorNumber PdfImage_open(PdfDoc* doc, PdfObject* image, PdfLexer* inlineLexer, std::uint32_t fill,
                          ImageHandle** handle, std::int32_t* width, std::int32_t* height)
{
    *handle = nullptr;
    *width = *height = 0;
    // No lexer means an image XObject, whose data is found through its own dictionary. With a
    // lexer the data follows in the content and is read first.
    if (inlineLexer == nullptr)
        return openImage(doc, image, false, nullptr, 0, fill, handle, width, height);
    std::uint8_t* data = nullptr;
    std::size_t length = 0;
    const ErrorNumber e = readInlineData(inlineLexer, &data, &length);
    if (e != Err_none) {
        Heap_free(data);
        return e;
    }
    // The buffer belongs to openImage from this call on, so it is not freed here whatever the
    // result.
    return openImage(doc, image, true, data, length, fill, handle, width, height);
}

ErrorNumber PdfXObject_drawImage(PdfDoc* doc, PdfInterp* interp, PdfObject* image)
{
    // With images switched off the XObject is left out without an error. It needs no skipping, as
    // its data does not stand in the content being read.
    if (!doc->imagesEnabled)
        return Err_none;
    const std::uint32_t fill = PdfColour_toRgbWord(&interp->gstate->fill);
    std::int32_t number = -1, generation = -1;
    ERR_TRY(PdfObject_getOwnerId(doc, image, &number, &generation));
    // An image mask is painted in the fill colour it was opened with: the
    // same mask drawn in another colour is another image, so the colour
    // is part of its cache key (the tag; 0 for every other image).
    PdfObject* maskFlag = nullptr;
    std::int32_t isMask = 0;
    ERR_TRY(PdfDict_get(doc, "ImageMask", image, &maskFlag));
    if (maskFlag != nullptr && maskFlag->kind == PdfKind_bool)
        isMask = maskFlag->value.integer;
    // The high bit keeps the key of a mask apart from the 0 of ordinary images even when the fill
    // word is 0: fill 0 gives 0x80000000, fill 0x12 gives 0x80000012.
    const std::uint32_t key = isMask != 0 ? fill | 0x80000000u : 0;
    // The search gets the address of a copy, so the key used for opening below stays as computed.
    std::uint32_t tag = key;
    ImageHandle* handle = nullptr;
    std::int32_t width = 0, height = 0;
    const auto first = static_cast<std::uint32_t>(number), second = static_cast<std::uint32_t>(generation);
    ERR_TRY(PdfImageCache_find(doc, &tag, first, second, &handle, &width, &height));
    // Opened just after a miss, under the same key and object numbers that were searched, so that
    // the next drawing can find it.
    if (handle == nullptr)
        ERR_TRY(PdfImageCache_open(doc, image, nullptr, fill, &handle, &width, &height, key, first, second));
    return PdfPaint_image(doc, interp, handle, width, height);
}

// ---- Small inline images by content ----

// One inline image kept by content: the fill colour, the key (its
// dictionary written out, then its data) and the image it opened.
struct PdfInlineImage {
    // The cache's own handle. Drawing code gets clones of it, and PdfImage_freeInlineCache
    // releases it.
    ImageHandle* handle;
    std::int32_t width, height;
    std::uint32_t fill;
    std::uint32_t keyLength;
    // A heap block of keyLength bytes, owned by this entry. It holds binary values with zero bytes
    // among them, so it is compared by length and memcmp and not as a string.
    std::uint8_t* key;
};

// The images of one document kept by content, in a single block with the entries behind the count.
// The first count entries are filled; entries are added at the end and go away together with the
// block.
struct PdfInlineImages {
    std::uint32_t count;
    PdfInlineImage items[1];  // PdfInlineImages_capacity of them
};

namespace {

// Most images kept, and the largest data and key kept: the images this is
// for (rules drawn as 1x1 masks, small glyph bitmaps) are a few bytes.
constexpr std::uint32_t k_inlineCapacity = 64;
constexpr std::size_t k_inlineMostData = 256;
// The limit is for dictionary, fill colour and data together, so an image with short data can
// still fail to fit if its dictionary is long.
constexpr std::size_t k_inlineMostKey = 1024;

// Collects the bytes of a key in a fixed buffer. Writing past the end sets full instead of
// failing, so the callers write everything and test the flag once at the end.
struct KeyWriter {
    std::uint8_t bytes[k_inlineMostKey];
    std::size_t length = 0;
    bool full = false;

    void put(const void* data, std::size_t n)
    {
        // Once full, later writes are refused even if they would fit, or the key would have a gap
        // and two different images could look alike. At length 1000 a write of 30 does not fit
        // into the remaining 24 and adds nothing.
        if (full || n > sizeof bytes - length) {
            full = true;
            return;
        }
        std::memcpy(bytes + length, data, n);
        length += n;
    }
    // The NUL is written too and separates neighbouring texts: "AB" then "C" differs from "A" then
    // "BC".
    void text(const char* t) { put(t, std::strlen(t) + 1); }
};

// The colour space names that mean the same in all resources. The list is shorter than that of
// deviceName: an image with CalRGB, for instance, is not kept by content.
bool deviceSpace(const char* name)
{
    static const char* const k_names[] = {"DeviceGray", "G", "DeviceRGB", "RGB", "DeviceCMYK", "CMYK"};
    for (const char* n : k_names) {
        if (std::strcmp(name, n) == 0)
            return true;
    }
    return false;
}

// Writes a value that means the same wherever it is met: numbers, booleans,
// names and arrays of them. False for anything else (strings, dictionaries,
// references), and for a colour space named by the resources, which a form
// may name otherwise.
bool writeValue(KeyWriter& w, const char* key, const PdfObject& v, int depth)
{
    const std::uint8_t kind = static_cast<std::uint8_t>(v.kind);
    // The kind goes in front of the value, so that the integer 1 and the boolean true, stored in
    // the same field, give different keys.
    w.put(&kind, 1);
    switch (v.kind) {
    case PdfKind_bool:
    case PdfKind_int:
        w.put(&v.value.integer, sizeof v.value.integer);
        return true;
    case PdfKind_real:
        w.put(&v.value.real, sizeof v.value.real);
        return true;
    case PdfKind_name:
        // The key is handed down into arrays, so their names are tested as well: a ColorSpace
        // array that starts with Indexed is refused by its first item.
        if ((std::strcmp(key, "CS") == 0 || std::strcmp(key, "ColorSpace") == 0) && !deviceSpace(v.value.name))
            return false;
        w.text(v.value.name);
        return true;
    case PdfKind_array: {
        // An array within an array is refused, which also bounds the recursion to one level.
        if (depth > 0)
            return false;
        const std::uint32_t n = v.value.array != nullptr ? v.value.array->count : 0;
        // The count comes before the items, so that the bytes of one array cannot be read as a
        // shorter array followed by something else.
        w.put(&n, sizeof n);
        const PdfObject* items = n != 0 ? PdfArray_items(v.value.array) : nullptr;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (!writeValue(w, key, items[i], depth + 1))
                return false;
        }
        return true;
    }
    default:
        return false;
    }
}

// The key of an inline image's dictionary: its entries in order and the
// fill colour. False when the image is not one to keep by content.
bool dictionaryKey(PdfObject* dict, std::uint32_t fill, KeyWriter& w)
{
    if (dict->kind != PdfKind_dictionary || dict->value.dict == nullptr)
        return false;
    PdfDict* d = dict->value.dict;
    const PdfDictEntry* entries = PdfDict_entries(d);
    w.put(&d->count, sizeof d->count);
    // The entries are written as they stand, without sorting. The same entries in another order
    // give another key, which costs a second opening but cannot mix up two images.
    for (std::uint32_t i = 0; i < d->count; ++i) {
        w.text(entries[i].key);
        if (!writeValue(w, entries[i].key, entries[i].value, 0))
            return false;
    }
    // The colour is part of the key for all inline images, not just for masks, so the same picture
    // drawn under two fill colours is kept twice.
    w.put(&fill, sizeof fill);
    return !w.full;
}

// The data after the dictionary's key; false when it is too long to keep.
bool dataKey(const std::uint8_t* data, std::size_t length, KeyWriter& w)
{
    if (length > k_inlineMostData)
        return false;
    // The length precedes the data and is written even when it is 0.
    w.put(&length, sizeof length);
    if (length != 0)
        w.put(data, length);
    return !w.full;
}

const PdfInlineImage* findInline(const PdfDoc* doc, const KeyWriter& w)
{
    const PdfInlineImages* kept = doc->inlineImages;
    if (kept == nullptr)
        return nullptr;
    for (std::uint32_t i = 0; i < kept->count; ++i) {
        const PdfInlineImage& item = kept->items[i];
        // The lengths are compared first, so memcmp stays within both keys. The whole key is
        // compared and not a hash, so a hit means equal dictionary, colour and data.
        if (item.keyLength == w.length && std::memcmp(item.key, w.bytes, w.length) == 0)
            return &item;
    }
    return nullptr;
}

// Keeps handle under the key; a full or failed cache keeps nothing (the
// caller's handle stays the caller's). Whether the handle was kept.
bool keepInline(PdfDoc* doc, const KeyWriter& w, ImageHandle* handle, std::int32_t width, std::int32_t height,
                std::uint32_t fill)
{
    if (doc->inlineImages == nullptr) {
        // Made at the first image worth keeping. The struct already has room for one entry, so 63
        // more are added, and the zeroed memory starts the count at 0.
        doc->inlineImages = static_cast<PdfInlineImages*>(
            Heap_calloc(1, sizeof(PdfInlineImages) + (k_inlineCapacity - 1) * sizeof(PdfInlineImage)));
        if (doc->inlineImages == nullptr)
            return false;
    }
    PdfInlineImages* kept = doc->inlineImages;
    // Nothing is thrown out to make room: after 64 entries further images are opened each time
    // they are met.
    if (kept->count == k_inlineCapacity)
        return false;
    auto* key = static_cast<std::uint8_t*>(Heap_alloc(w.length));
    if (key == nullptr)
        return false;
    std::memcpy(key, w.bytes, w.length);
    // Added last, when nothing can fail any more, so the count covers complete entries alone. From
    // here the handle belongs to the cache.
    kept->items[kept->count++] = PdfInlineImage{handle, width, height, fill, static_cast<std::uint32_t>(w.length), key};
    return true;
}

// The inline image whose data the lexer reads next, kept by content when
// it is small: the data is read first, and an image met before is shared
// (a clone of its handle) instead of being opened and decoded again.
// Others go through the page's image cache by position.
ErrorNumber openInline(PdfDoc* doc, PdfObject* dict, PdfLexer* lexer, std::uint32_t fill, ImageHandle** handle,
                       std::int32_t* width, std::int32_t* height)
{
    KeyWriter w;
    // The dictionary is judged before any data is read, because the page's cache gets the lexer
    // and needs it still standing at the start of the data.
    if (!dictionaryKey(dict, fill, w)) {
        std::uint32_t offset = 0, number = 0, generation = 0;
        (void)PdfLexer_sourceInfo(lexer, &offset, &number, &generation);
        // The position in the content serves as the tag. Adding 1 makes offset 0 give 1, apart
        // from the tag 0 that drawImage uses for images that are no masks.
        return PdfImageCache_open(doc, dict, lexer, fill, handle, width, height, offset + 1, number, generation);
    }
    std::uint8_t* data = nullptr;
    std::size_t length = 0;
    ErrorNumber e = readInlineData(lexer, &data, &length);
    if (e != Err_none) {
        Heap_free(data);
        return e;
    }
    // Too long to keep, but the data has already been taken from the lexer, so the image is opened
    // from the buffer, which openImage then owns.
    if (!dataKey(data, length, w))
        return openImage(doc, dict, true, data, length, fill, handle, width, height);
    if (const PdfInlineImage* seen = findInline(doc, w)) {
        // The data was needed just for the comparison; the image kept earlier has its own.
        Heap_free(data);
        e = Image_cloneHandle(doc->ctx, seen->handle, handle);
        if (e == Err_none) {
            *width = seen->width;
            *height = seen->height;
        }
        return e;
    }
    ImageHandle* opened = nullptr;
    ERR_TRY(openImage(doc, dict, true, data, length, fill, &opened, width, height));
    ImageHandle* clone = nullptr;
    // The clone is made before the handle is given to the cache. In the other order a failed clone
    // would leave the caller without a handle of its own while the cache owned the one that was
    // opened.
    if (Image_cloneHandle(doc->ctx, opened, &clone) != Err_none || !keepInline(doc, w, opened, *width, *height, fill)) {
        Image_release(clone);
        *handle = opened;
        // Failing to keep an image is no failure to open it: the caller gets the opened handle,
        // and the same image is simply opened again next time.
        return Err_none;
    }
    *handle = clone;
    return Err_none;
}

}  // namespace

void PdfImage_freeInlineCache(PdfDoc* doc)
{
    if (doc == nullptr || doc->inlineImages == nullptr)
        return;
    PdfInlineImages* kept = doc->inlineImages;
    for (std::uint32_t i = 0; i < kept->count; ++i) {
        // Releases the cache's handles; clones given out earlier are handles of their own.
        Image_release(kept->items[i].handle);
        Heap_free(kept->items[i].key);
    }
    Heap_free(kept);
    // With the pointer null again a search finds nothing, a second call does nothing, and
    // keepInline would start a new block.
    doc->inlineImages = nullptr;
}

// Draws the image whose dictionary lies on the operand stack and whose data the interpreter's
// lexer reads next. Both are used up on success, so the content goes on behind EI.
ErrorNumber PdfImage_drawInline(PdfDoc* doc, PdfInterp* interp)
{
    // The inline dictionary from the operands, popped in pairs (value, key).
    PdfObject* dict = nullptr;
    ErrorNumber e = PdfDict_new(&dict);
    while (e == Err_none && interp->operandCount >= 2) {
        // The value was pushed after its key and therefore comes off first. The pairs come off
        // from the last to the first, so the dictionary is filled in reverse order of the content.
        PdfObject* v = interp->operands[--interp->operandCount];
        PdfObject* k = interp->operands[--interp->operandCount];
        e = PdfDict_put(doc, dict, k, v);
    }
    // An odd operand without a partner is left by the loop above, as are the others after an
    // error; they are released so that the next operator starts with an empty stack.
    while (interp->operandCount > 0)
        PdfObject_release(doc, interp->operands[--interp->operandCount]);
    if (e == Err_none && !doc->imagesEnabled) {
        // The data is still skipped, so that it is not read as content.
        std::uint8_t* data = nullptr;
        std::size_t length = 0;
        e = readInlineData(interp->lexer, &data, &length);
        Heap_free(data);
        PdfObject_release(doc, dict);
        return e;
    }
    ImageHandle* handle = nullptr;
    std::int32_t width = 0, height = 0;
    if (e == Err_none) {
        const std::uint32_t fill = PdfColour_toRgbWord(&interp->gstate->fill);
        e = openInline(doc, dict, interp->lexer, fill, &handle, &width, &height);
    }
    // The dictionary is released on success and failure alike; the image has its own copy of the
    // entries in the holder.
    PdfObject_release(doc, dict);
    if (e != Err_none)
        return e;
    return PdfPaint_image(doc, interp, handle, width, height);
}

ErrorNumber PdfImage_registerDecoders(EngineContext* ctx)
{
    // The second decoder is registered even when the first fails, so one failure does not cost the
    // other formats. The first error is the one reported.
    ErrorNumber first = ImageDecoder_register(ctx, PdfImageDecoder_create());
    const ErrorNumber second = ImageDecoder_register(ctx, FaxDecoder_create());
    return first != Err_none ? first : second;
}
