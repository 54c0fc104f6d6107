// PDF font dictionaries: simple and composite fonts, their encodings and
// widths, embedded TrueType programs, substitutes for fonts without a
// program, the BaseFont analysis and the decoding of strings.
#include "pdf/pdf_font.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fonts/alter_font.h"
#include "fonts/font.h"
#include "fonts/font_engine.h"
#include "fonts/sfnt.h"
#include "pdf/pdf_cff.h"
#include "pdf/pdf_cmap.h"
#include "pdf/pdf_doc.h"
#include "pdf/pdf_glyph_names.h"
#include "pdf/pdf_interp.h"
#include "pdf/pdf_object.h"
#include "pdf/pdf_stream.h"
#include "pdf/pdf_type1.h"
#include "pdf/pdf_type3.h"
#include "platform/heap.h"
#include "runtime/stream.h"
#include "runtime/ustr.h"

namespace {

// PdfFont_glyphNameToUnicode finds a name in k_glyphNames by halving the range with strcmp, so the
// rows must stay in ascending byte order; a row out of place makes names near it unfindable. The
// search key is cut at the first dot and at 63 characters, so a longer name or one with a dot in
// it cannot match.
struct GlyphNameEntry {
    const char* name;
    std::uint16_t unicode;
};

#include "pdf/pdf_encoding_tables.inc"

// Composite fonts' W arrays give at most this many widths: a few ranges
// over every CID would otherwise ask for unbounded memory.
constexpr std::uint32_t k_maxCidWidths = 1u << 18;

// TrueType character map preferences.
constexpr std::int32_t k_cmapWithEncoding = 58;
// Passed by loadTrueType when the font dictionary has no Encoding; with one, and for composite
// fonts, k_cmapWithEncoding is passed instead.
constexpr std::int32_t k_cmapMacRoman = 60;

// Keys under which a finished record is hung on its own font dictionary as a tag with a free
// function. PdfFont_load looks for them first, so a second Tf of the same dictionary skips the
// whole load. The slash sets them apart from the file's own entries, which this code asks for
// without one.
const char k_nativeKey[] = "/NativeFont";
const char k_type3Key[] = "/NativeType3";

// ---- Style analysis ----

struct WeightRow {
    // Any one of the words is enough for the row; unused places are null and skipped by
    // analyseStyle.
    const char* words[3];
    std::uint32_t flags;
    std::int32_t keyword;
};

// The first row with a word found anywhere in the name wins, so the order of the rows matters.
// "SemiBold" has to stand before "Bold": the name "SemiBold" contains both, and gets 4101 and 27
// here, where the later row would give 4102 and 28.
constexpr WeightRow k_weights[] = {
    {{"Black", "Extra", nullptr}, 4104, 30},
    {{"Ultra", "ExtraBold", "Heavy"}, 4103, 29},
    {{"SemiBold", nullptr, nullptr}, 4101, 27},
    {{"Bold", nullptr, nullptr}, 4102, 28},
    {{"Demi", nullptr, nullptr}, 4101, 27},
    {{"Medium", nullptr, nullptr}, 4100, 26},
    {{"Regular", "Roman", "Normal"}, 4099, 25},
    {{"Light", nullptr, nullptr}, 4097, 23},
};

// Derives style flags and the three keywords from the style part of a BaseFont, by case-sensitive
// substring search. Weight, capitals and slant are looked for independently, so they combine:
// "BoldItalic" takes the Bold row (4102, keyword 28), then gains 0x100 for a style of 4358 and the
// style keyword 78. Words that match nothing leave the values of the Regular row.
void analyseStyle(const char* words, PdfFont* font)
{
    font->style = 4099;
    font->weightKeyword = 25;
    for (const WeightRow& row : k_weights) {
        bool found = false;
        for (const char* w : row.words)
            found = found || (w != nullptr && std::strstr(words, w) != nullptr);
        if (found) {
            font->style = row.flags;
            font->weightKeyword = row.keyword;
            break;
        }
    }
    font->variantKeyword = PdfFont_keywordNormal;
    if (std::strstr(words, "SC") != nullptr || std::strstr(words, "Caps") != nullptr) {
        // The weight values 4097 to 4104 have the bits of 48 clear, so the addition acts as
        // setting those bits. It must run once at most per analysis, which the fresh assignment of
        // style above ensures.
        font->style += 48;
        font->variantKeyword = 125;
    }
    font->styleKeyword = PdfFont_keywordNormal;
    // Italic is tested first, so a name with both words gets 0x100 and not 0x200 as well.
    if (std::strstr(words, "Italic") != nullptr) {
        font->style |= 0x100;
        font->styleKeyword = 78;
    } else if (std::strstr(words, "Oblique") != nullptr || std::strstr(words, "Slanted") != nullptr) {
        font->style |= 0x200;
        font->styleKeyword = 104;
    }
}

ErrorNumber setFamilies(PdfFont* font, const char16_t* families)
{
    // The copy is made before the old string is freed. So families may point into font->families
    // itself, and when memory runs out the font still has its former families.
    char16_t* copy = UStr_dup(families);
    if (copy == nullptr)
        return Err_outOfMemory;
    Heap_free(font->families);
    font->families = copy;
    return Err_none;
}

// ---- Cache entries ----

void freeNative(void* data, int)
{
    auto* n = static_cast<PdfNativeFont*>(data);
    if (n == nullptr)
        return;
    // The record owns its code table, CMap, glyph names and metrics. The embedded or substitute
    // program is not released here: adoptProgram put it in doc->fonts, and it lives as long as the
    // document.
    Heap_free(n->codes);
    PdfCmap_free(n->cmap);
    PdfGlyphNameTable_free(n->glyphNames);
    Heap_free(n->verticalMetrics);
    // Gives back the reference that openInstance took for the record. Each PdfFont holds a
    // reference of its own, which PdfFont_free closes.
    FontEngine_closeFont(n->instance);
    Heap_free(n->instanceFamilies);
    Heap_free(n);
}

void freeType3(void* data, int)
{
    PdfType3_free(static_cast<PdfType3Font*>(data));
}

// A record with the defaults that hold until a loader says otherwise. The cleared memory matters:
// resolved is 0 (no program yet) and codes, cmap and instance are null, which the loaders test.
// The caller owns the record until storeNative takes it.
PdfNativeFont* newNative(std::int32_t encoding)
{
    auto* n = static_cast<PdfNativeFont*>(Heap_calloc(1, sizeof(PdfNativeFont)));
    if (n == nullptr)
        return nullptr;
    n->encoding = encoding;
    n->style = PdfFont_defaultStyle;
    n->weightKeyword = n->variantKeyword = n->styleKeyword = PdfFont_keywordNormal;
    n->verticalOrigin = PdfFont_defaultVerticalOrigin;
    n->verticalAdvance = PdfFont_defaultVerticalAdvance;
    return n;
}

// The tag under key, or null.
ErrorNumber cached(PdfDoc* doc, PdfObject* dict, const char* key, void** out)
{
    *out = nullptr;
    PdfObject* entry = nullptr;
    ERR_TRY(PdfDict_get(doc, key, dict, &entry));
    // A missing entry is no error: *out stays null, and PdfFont_load takes that as the first use
    // of the dictionary.
    if (entry == nullptr)
        return Err_none;
    return PdfObject_getTag(doc, entry, out);
}

// An optional name entry, null when absent or of another kind.
const char* optionalName(PdfDoc* doc, PdfObject* dict, const char* key)
{
    PdfObject* o = nullptr;
    const char* name = nullptr;
    // A failing lookup counts as an absent entry, so a damaged BaseFont or Subtype does not by
    // itself fail the font. A null dict is accepted too.
    if (dict == nullptr || PdfDict_get(doc, key, dict, &o) != Err_none || o == nullptr || o->kind != PdfKind_name)
        return nullptr;
    return PdfObject_getName(doc, o, &name) == Err_none ? name : nullptr;
}

// A program of the document gets a name of its own among the engine's
// embedded fonts: its own names (a subset's family) would find the
// installed face of that family instead, or another document's subset.
ErrorNumber nameProgram(PdfDoc* doc, Font* font)
{
    char name[64];
    // The address of the font makes the name unique among fonts alive at the same time. The name
    // has no comma, so PdfFont_splitFamilies later hands it to the engine as one family.
    std::snprintf(name, sizeof name, "torvexEmbedded:PDF:%p", static_cast<void*>(font));
    char16_t wide[64];
    std::size_t i = 0;
    for (; name[i] != 0; ++i)
        wide[i] = static_cast<unsigned char>(name[i]);
    wide[i] = 0;
    FontEngine_lock(doc->ctx);
    ErrorNumber e = Font_setNames(font, wide);
    FontEngine_unlock(doc->ctx);
    return e;
}

// The engine's name of a loaded program becomes the record's, and the
// document keeps the font to release it when it is freed. When the list
// cannot grow the font is released here: 1.
ErrorNumber adoptProgram(PdfDoc* doc, PdfNativeFont* n, Font* font)
{
    // The list grows 0, 4, 8, 16 and so on. Room is made before the font is recorded, so a failure
    // leaves count, capacity and the old items as they were.
    if (doc->fonts.count == doc->fonts.capacity) {
        std::uint32_t capacity = doc->fonts.capacity == 0 ? 4 : doc->fonts.capacity * 2;
        Font** grown = static_cast<Font**>(Heap_realloc(doc->fonts.items, capacity * sizeof(Font*)));
        if (grown == nullptr) {
            // Font is given up on this path too, so a caller must not release it after
            // adoptProgram has returned, whatever the result.
            FontEngine_releaseFont(doc->ctx, font);
            return Err_outOfMemory;
        }
        doc->fonts.items = grown;
        doc->fonts.capacity = capacity;
    }
    doc->fonts.items[doc->fonts.count++] = font;
    Font_getName(font, n->fontName, 256);
    n->fontName[255] = 0;
    // From here on the font is drawn by a program known to the engine under fontName.
    // PdfFont_setFamilyAndStyle then uses that name as the family, the loaders skip the width
    // substitute, and PdfFont_load marks the dictionary as kept. createSubstitute also ends here,
    // so a substitute made from widths counts as resolved.
    n->resolved = 1;
    return Err_none;
}

// An embedded TrueType program of a simple font: on any failure the font
// is substituted, without error.
ErrorNumber loadTrueType(PdfDoc* doc, PdfObject* descriptor, bool withEncoding, PdfNativeFont* n, Font** program)
{
    *program = nullptr;
    PdfObject* file = nullptr;
    ERR_TRY(PdfDict_get(doc, "FontFile2", descriptor, &file));
    if (file == nullptr || file->kind != PdfKind_stream)
        return Err_none;
    // Flags are a hint to the engine; when the entry is missing, 0 goes in and loading continues.
    std::int32_t flags = 0;
    PdfObject* f = nullptr;
    if (PdfDict_get(doc, "Flags", descriptor, &f) == Err_none && f != nullptr)
        (void)PdfObject_getInt(doc, f, &flags);
    std::uint8_t* data = nullptr;
    std::size_t length = 0;
    ErrorNumber e = PdfStream_readData(doc, file, &data, &length);
    if (e == Err_outOfMemory)
        return e;
    // An unreadable or empty stream is treated like a missing program: *program stays null,
    // n->resolved stays 0, and loadSimple goes on to the widths substitute.
    if (e != Err_none || length == 0) {
        Heap_free(data);
        return Err_none;
    }
    Font* font = nullptr;
    // After this call data is not freed here, on success or failure, so it must not be touched
    // again. Whether the dictionary has an Encoding decides which character map preference is
    // passed.
    e = FontEngine_createTrueTypeFont(data, length, doc->ctx, &font,
                                      withEncoding ? k_cmapWithEncoding : k_cmapMacRoman,
                                      static_cast<std::uint32_t>(flags));
    if (e == Err_none) {
        e = nameProgram(doc, font);
        if (e != Err_none)
            FontEngine_releaseFont(doc->ctx, font);
    }
    if (e == Err_outOfMemory)
        return e;
    if (e == Err_none) {
        // *program is set after the document has taken the font, so a non-null result means that
        // loadSimple may key the font without having to release it.
        ERR_TRY(adoptProgram(doc, n, font));
        *program = font;
    }
    return Err_none;
}

// A ToUnicode stream's table; a damaged one gives none.
ErrorNumber readToUnicode(PdfDoc* doc, PdfObject* stream, std::uint16_t** table)
{
    *table = nullptr;
    std::uint8_t* data = nullptr;
    std::size_t length = 0;
    ErrorNumber e = PdfStream_readData(doc, stream, &data, &length);
    if (e == Err_none && data != nullptr) {
        Stream* s = Stream_memory(data, length);
        e = s == nullptr ? ErrorNumber{Err_outOfMemory} : PdfCmap_parseToUnicode(s, table);
        // The stream reads from data, so it is closed before the buffer is freed.
        Stream_close(s);
    }
    Heap_free(data);
    // Just running out of memory is reported. For other errors the caller sees success, and a null
    // table makes keySimpleProgram fall back to the encoding.
    return e == Err_outOfMemory ? e : Err_none;
}

// The glyphs the program's own character map gives chars[0..n-1] (0 none).
ErrorNumber programGlyphs(PdfDoc* doc, Font* font, const char16_t* chars, std::uint32_t n, std::uint16_t* glyphs)
{
    FontInstance* instance = nullptr;
    // A temporary instance over a set of this one font lets the engine do the character lookup,
    // with the character map it chose for the program. The instance is closed again before
    // returning.
    ERR_TRY(FontEngine_openFontSet(doc->ctx, &font, 1, nullptr, &instance));
    FontEngine_lock(doc->ctx);
    GlyphRun run{};
    ErrorNumber e = FontEngine_buildRun(instance, 0, chars, n, &run);
    // A glyph counts when the run took it from the first font of the set (the low three bits of
    // fontIndex are 0) and it is not 0xFFFF. The loop also runs after a failure, so the caller's
    // array is filled with zeros and not left unset. It reads the run before the lock is released.
    for (std::uint32_t i = 0; i < n; ++i)
        glyphs[i] = e == Err_none && i < run.count && (run.fontIndex[i] & 7) == 0 && run.glyphs[i] != 0xFFFF
                        ? run.glyphs[i]
                        : 0;
    FontEngine_unlock(doc->ctx);
    FontEngine_closeFont(instance);
    return e;
}

// Characters that the engine's text layer can carry: a character below 32,
// or one that an earlier code already took, is replaced by the next free
// private-use character, so that every glyph keeps a character of its own.
struct CharPicker {
    // One bit for each 16-bit character, 8192 bytes in all. The users allocate the picker cleared
    // on the heap and must set nextPrivate to 0xE000 before the first pick.
    std::uint8_t taken[65536 / 8];
    std::uint32_t nextPrivate;
    std::uint16_t pick(std::uint32_t u)
    {
        // Private-use characters of the input are refused as well, because they could collide with
        // those handed out below; surrogates and values above 0xFFFF cannot stand as one 16-bit
        // unit. When two codes both ask for 0x41, the first gets 0x41 and the second 0xE000.
        if (u >= 32 && u <= 0xFFFF && !(u >= 0xE000 && u <= 0xF8FF) && !(u >= 0xD800 && u <= 0xDFFF) &&
            !(taken[u >> 3] & (1 << (u & 7)))) {
            taken[u >> 3] |= static_cast<std::uint8_t>(1 << (u & 7));
            return static_cast<std::uint16_t>(u);
        }
        // The private range holds 6400 characters. Once it is used up the result is 0, which the
        // key tables read as no character.
        return nextPrivate <= 0xF8FF ? static_cast<std::uint16_t>(nextPrivate++) : 0;
    }
};

// An embedded simple TrueType program draws the characters its string
// codes decode to: code c becomes the character of c (ToUnicode first, else
// the encoding), and the glyph the program's character map gives c (as a
// byte, or in the symbol page F0xx) is keyed by that character. A program
// whose chosen character map is a Unicode one, under an encoding of the
// dictionary, is looked up by the encoding's character of c first: its map
// knows the em dash of WinAnsi code 0x97 as U+2014, not as 0x97.
ErrorNumber keySimpleProgram(PdfDoc* doc, Font* font, const std::uint16_t* toUnicode, PdfNativeFont* n)
{
    // table is the encoding's own view of each code and may be null (PdfEncoding_identity, for
    // one). It can point at n->codes, so the old codes have to stay alive until the loop below is
    // done.
    const std::uint16_t* table = n->encoding == PdfEncoding_own ? n->codes : PdfFont_builtinTable(n->encoding);
    const bool byUnicode =
        table != nullptr && (font->cmapChoice == CmapChoice_windowsUnicode || font->cmapChoice == CmapChoice_unicode);
    char16_t chars[768];
    // Three candidates per code are looked up in a single run: the byte, its place in the symbol
    // page, and the encoding's character. For WinAnsi code 0x97 these are chars[0x97] = 0x97,
    // chars[0x197] = 0xF097 and chars[0x297] = 0x2014.
    for (std::uint32_t c = 0; c < 256; ++c) {
        chars[c] = static_cast<char16_t>(c);
        chars[256 + c] = static_cast<char16_t>(0xF000 + c);
        chars[512 + c] = byUnicode ? static_cast<char16_t>(table[c]) : u'\0';
    }
    std::uint16_t glyphs[768];
    // Without byUnicode the last 256 places of glyphs stay unset, so later reads of glyphs[512 +
    // c] must remain behind the byUnicode test.
    ERR_TRY(programGlyphs(doc, font, chars, byUnicode ? 768 : 512, glyphs));
    auto* own = static_cast<std::uint16_t*>(Heap_calloc(256, sizeof(std::uint16_t)));
    auto* byGlyph = static_cast<std::uint16_t*>(Heap_calloc(font->glyphCount + 1u, sizeof(std::uint16_t)));
    auto* picker = static_cast<CharPicker*>(Heap_calloc(1, sizeof(CharPicker)));
    ErrorNumber e = own == nullptr || byGlyph == nullptr || picker == nullptr ? Err_outOfMemory : Err_none;
    if (e == Err_none) {
        picker->nextPrivate = 0xE000;
        // Code 0 is left out and keeps own[0] at 0, so PdfFont_decodeByTable ends a string of such
        // a font at a zero byte.
        for (std::uint32_t c = 1; c < 256; ++c) {
            // A ToUnicode entry equal to its own code is taken as saying nothing, and the encoding
            // decides. This u settles the character in the text; the glyph is chosen separately
            // below, so a strange ToUnicode changes what the text says and not which glyph the
            // code stands for.
            std::uint32_t u = toUnicode != nullptr && toUnicode[c] != c ? toUnicode[c]
                              : table != nullptr                         ? table[c]
                                                                         : c;
            std::uint16_t g = byUnicode && table[c] != 0 && glyphs[512 + c] != 0 ? glyphs[512 + c]
                              : glyphs[c] != 0                                   ? glyphs[c]
                                                                                 : glyphs[256 + c];
            own[c] = picker->pick(u);
            // Glyph 0 and numbers beyond the font are left without a key, which also keeps the
            // index inside byGlyph. A glyph has one key: the character of the lowest code that
            // leads to it.
            if (g != 0 && g < font->glyphCount && byGlyph[g] == 0)
                byGlyph[g] = own[c];
        }
        FontEngine_lock(doc->ctx);
        e = Font_setCodeTable(font, byGlyph, font->glyphCount);
        FontEngine_unlock(doc->ctx);
    }
    Heap_free(byGlyph);
    Heap_free(picker);
    if (e != Err_none) {
        Heap_free(own);
        return e;
    }
    // The record changes only after the engine has accepted the keys, so characters decoded from
    // codes and the keys of the glyphs match. After a failure the former encoding is still in
    // place.
    Heap_free(n->codes);
    n->codes = own;
    n->encoding = PdfEncoding_own;
    return Err_none;
}

// The same for a composite font's TrueType program: every CID gets a
// character of its own (its Unicode value when it has a free one), the CMap
// decodes to those characters, and the glyph of each CID is keyed by it.
ErrorNumber keyCidProgram(PdfDoc* doc, Font* font, PdfObject* cidToGid, PdfCmap* cmap)
{
    std::uint8_t* map = nullptr;
    std::size_t mapLength = 0;
    if (cidToGid != nullptr && cidToGid->kind == PdfKind_stream)
        ERR_TRY(PdfStream_readData(doc, cidToGid, &map, &mapLength));
    // A CIDToGIDMap stream has two bytes per CID, so its length sets the number of CIDs, up to
    // 65536; an odd last byte is ignored. Without a stream the CID is the glyph number, and the
    // glyph count is the limit.
    std::uint32_t cids = map != nullptr ? static_cast<std::uint32_t>(std::min<std::size_t>(mapLength / 2, 65536))
                                        : font->glyphCount;
    std::uint16_t* unicode = nullptr;
    ErrorNumber e = PdfCmap_copyTable(&unicode, cmap->cidToUnicode);
    auto* chars = static_cast<std::uint16_t*>(Heap_calloc(PdfCmap_tableEntries, sizeof(std::uint16_t)));
    auto* byGlyph = static_cast<std::uint16_t*>(Heap_calloc(font->glyphCount + 1u, sizeof(std::uint16_t)));
    auto* picker = static_cast<CharPicker*>(Heap_calloc(1, sizeof(CharPicker)));
    if (e == Err_none && (chars == nullptr || byGlyph == nullptr || picker == nullptr))
        e = Err_outOfMemory;
    if (e == Err_none) {
        picker->nextPrivate = 0xE000;
        for (std::uint32_t c = 0; c < cids; ++c) {
            // The glyph number is stored high byte first: the bytes 0x01 0x2C for a CID give glyph
            // 300.
            std::uint32_t g = map != nullptr ? std::uint32_t{map[2 * c]} << 8 | map[2 * c + 1] : c;
            // CIDs of glyph 0 or of glyphs the font lacks get no character: chars[c] stays 0, and
            // no private-use character is spent on them.
            if (g == 0 || g >= font->glyphCount)
                continue;
            chars[c] = picker->pick(unicode != nullptr ? unicode[c] : c);
            if (byGlyph[g] == 0)
                byGlyph[g] = chars[c];
        }
        FontEngine_lock(doc->ctx);
        e = Font_setCodeTable(font, byGlyph, font->glyphCount);
        FontEngine_unlock(doc->ctx);
    }
    Heap_free(map);
    Heap_free(unicode);
    Heap_free(byGlyph);
    Heap_free(picker);
    if (e != Err_none) {
        Heap_free(chars);
        return e;
    }
    // The swap comes last, so a failed keying leaves the CMap decoding as before, which the
    // substitute then relies on. The CMap owns chars from here on.
    PdfCmap_freeTable(cmap->cidToUnicode);
    cmap->cidToUnicode = chars;
    return Err_none;
}

// The character of a Differences name: the key of an embedded program's
// glyph of that name first, so that names outside the glyph list reach the
// program's glyphs.
std::uint16_t differenceKey(const PdfNativeFont* n, const char* name)
{
    std::uint16_t key = 0;
    // The program must be loaded before the Differences are read: with glyphNames still null, a
    // name such as "g123", made up by a subset, would have no key to find here.
    if (n->glyphNames != nullptr && PdfGlyphName_lookup(n->glyphNames, name, 0, &key) == Err_none && key != 0)
        return key;
    return PdfFont_glyphNameToUnicode(name);
}

// An embedded Type 1 (FontFile) or CFF (FontFile3 of Subtype Type1C)
// program of a simple font becomes a Forge font whose glyphs are keyed by
// their names' characters; the font's encoding then maps codes to those
// keys, starting from the program's own Encoding. A program that cannot be
// loaded leaves the font substituted, without error.
ErrorNumber loadNameKeyedData(PdfDoc* doc, std::uint8_t* data, std::size_t length, bool isType1, bool ownEncoding,
                              PdfNativeFont* n);

ErrorNumber loadNameKeyedProgram(PdfDoc* doc, PdfObject* type1, PdfObject* cff, PdfNativeFont* n)
{
    // FontFile is preferred when it is a stream; otherwise FontFile3 is tried. The comparison file
    // == type1 below then tells the loader which format to parse.
    PdfObject* file = type1 != nullptr && type1->kind == PdfKind_stream ? type1 : cff;
    if (file == nullptr || file->kind != PdfKind_stream)
        return Err_none;
    std::uint8_t* data = nullptr;
    std::size_t length = 0;
    ErrorNumber e = PdfStream_readData(doc, file, &data, &length);
    if (e != Err_none || length == 0) {
        Heap_free(data);
        return e == Err_outOfMemory ? e : Err_none;
    }
    // The buffer belongs to loadNameKeyedData from here, which frees it on success and failure
    // alike.
    return loadNameKeyedData(doc, data, length, file == type1, true, n);
}

// Symbol, ZapfDingbats and the four Courier fonts without a program of
// their own are drawn by the CFF programs of the font folder's "pdf/" folder
// (setting "Fonts_Pdf" of "Paths"), keyed by their glyph names; the codes
// keep the font's encoding (or its Differences), whose characters are those
// keys. Courier so keeps the light strokes and narrow shapes that its
// metrics were made for, which no installed monospace face has. A missing
// or damaged program leaves the font substituted.
const char* standardProgram(const char* baseFont)
{
    static constexpr const char* k_programs[][2] = {
        {"Symbol", "symbol.cff"},
        {"ZapfDingbats", "zapfdingbats.cff"},
        {"Courier", "courier.cff"},
        {"Courier-Bold", "courier-bold.cff"},
        {"Courier-Oblique", "courier-oblique.cff"},
        {"Courier-BoldOblique", "courier-boldoblique.cff"},
    };
    // The name must match in full. "Courier,Bold" or a name with a subset prefix finds nothing,
    // and the font goes on to the ordinary substitution. A null name also gives null.
    for (const auto& p : k_programs)
        if (baseFont != nullptr && std::strcmp(baseFont, p[0]) == 0)
            return p[1];
    return nullptr;
}

ErrorNumber loadStandardProgram(PdfDoc* doc, const char* file, PdfNativeFont* n)
{
    std::uint8_t* data = nullptr;
    std::size_t length = 0;
    ERR_TRY(PdfCmap_readResource(doc->ctx, u"Fonts_Pdf", u"pdf/", file, &data, &length));
    // No data without an error means there is no such program: n stays unresolved and the caller
    // substitutes.
    if (data == nullptr)
        return Err_none;
    // The program's own encoding is refused (ownEncoding false), so the encoding that loadSimple
    // set, or will set, keeps mapping the codes; its characters are the keys of the glyphs.
    return loadNameKeyedData(doc, data, length, false, false, n);
}

// No installed face at all (a font folder without faces): every family is
// drawn by the standard Courier program of the font folder instead, so that
// the page keeps its text. Without that program the text is left out and
// the page goes on, the error deferred.
ErrorNumber substituteWithoutFaces(PdfDoc* doc, PdfFont* font)
{
    PdfNativeFont* n = font->native;
    // A record that already has a program is not given a second one. A font without a record, such
    // as one of unknown Subtype, goes straight to the deferred error.
    if (n != nullptr && !n->resolved)
        ERR_TRY(loadStandardProgram(doc, "courier.cff", n));
    if (n == nullptr || !n->resolved) {
        // Success with font->instance still null: the load carries on, and openInstance finds no
        // instance to keep in the record.
        PdfDoc_deferError(doc, Err_fontNoFaces);
        return Err_none;
    }
    // The program is opened by the name the engine knows it under, so the families must become
    // that name; openInstance then copies the changed families for its later comparison.
    ERR_TRY(setFamilies(font, n->fontName));
    const char16_t* name = n->fontName;
    return FontEngine_openFont(doc->ctx, &name, 1, font->style, nullptr, &font->instance);
}

// The engine instance of the font's families and style: the one its
// encoding record keeps when that was opened for the same families and
// style (a reference taken), else a new one, which the record then keeps.
ErrorNumber openInstance(PdfDoc* doc, PdfFont* font)
{
    // Style and families must both match, since the same record can be asked for with other
    // values. On a match the font gets its own reference, because PdfFont_free closes one for each
    // font.
    PdfNativeFont* n = font->native;
    if (n != nullptr && n->instance != nullptr && n->instanceStyle == font->style &&
        UStr_compare(n->instanceFamilies, font->families) == 0) {
        FontEngine_retainFont(n->instance);
        font->instance = n->instance;
        return Err_none;
    }
    const char16_t* names[2];
    char16_t buffer[256];
    std::uint32_t count = PdfFont_splitFamilies(font, names, buffer, 256);
    ErrorNumber e = FontEngine_openFont(doc->ctx, names, count, font->style, nullptr, &font->instance);
    if (e == Err_fontNoFaces)
        e = substituteWithoutFaces(doc, font);
    // A record that already keeps an instance for other families or another style is not changed;
    // the new instance then belongs to the font alone.
    if (e != Err_none || n == nullptr || n->instance != nullptr || font->instance == nullptr)
        return e;
    // Without a copy of the families the instance is not kept: the next Tf
    // opens its own.
    n->instanceFamilies = UStr_dup(font->families);
    if (n->instanceFamilies == nullptr)
        return Err_none;
    // Two references exist now, one for the font and one for the record. Without this one the
    // first PdfFont_free would close the instance that the record still points to.
    FontEngine_retainFont(font->instance);
    n->instance = font->instance;
    n->instanceStyle = font->style;
    return Err_none;
}

// Loads a name-keyed program from data (which it frees); with ownEncoding
// the program's encoding becomes the font's.
ErrorNumber loadNameKeyedData(PdfDoc* doc, std::uint8_t* data, std::size_t length, bool isType1, bool ownEncoding,
                              PdfNativeFont* n)
{
    ErrorNumber e = Err_none;
    PdfGlyphNameTable* names = PdfGlyphNameTable_create();
    Font* font = nullptr;
    std::uint16_t* map = nullptr;
    if (names == nullptr) {
        e = Err_outOfMemory;
    } else if (isType1) {
        Stream* s = Stream_memory(data, length);
        e = s == nullptr ? ErrorNumber{Err_outOfMemory} : PdfType1_load(s, doc->ctx, names, &font, &map);
        Stream_close(s);
    } else {
        // PdfCff works on data, so it is freed before the buffer is.
        PdfCff* program = nullptr;
        e = PdfCff_open(data, length, &program);
        if (e == Err_none)
            e = PdfCff_load(program, 0, doc->ctx, names, &font, &map, PdfCffKeys_byName);
        PdfCff_free(program);
    }
    // Reached on each path, also when no name table could be made, so the callers may forget the
    // buffer once they have passed it.
    Heap_free(data);
    if (e == Err_none) {
        e = nameProgram(doc, font);
        if (e != Err_none)
            FontEngine_releaseFont(doc->ctx, font);
    }
    // When the naming failed the font has been released above, so what remains to drop is the map
    // and the names. The record is untouched and still unresolved.
    if (e != Err_none) {
        Heap_free(map);
        PdfGlyphNameTable_free(names);
        // A damaged program: the font is substituted, the page goes on.
        return e == Err_outOfMemory ? e : Err_none;
    }
    e = adoptProgram(doc, n, font);
    if (e != Err_none) {
        Heap_free(map);
        PdfGlyphNameTable_free(names);
        return e;
    }
    // The record owns the names from here. encodingTable needs them after this function has
    // returned, when differenceKey looks up the names of a Differences array.
    n->glyphNames = names;
    if (!ownEncoding) {
        Heap_free(map);
        map = nullptr;
    }
    // The program's Encoding replaces the base encoding; an Encoding entry of the font dictionary,
    // which loadSimple reads afterwards, can still override it.
    if (map != nullptr) {
        Heap_free(n->codes);
        n->codes = map;
        n->encoding = PdfEncoding_own;
    }
    return Err_none;
}

// An embedded CFF program of a composite font: as for TrueType programs,
// every CID of the program gets a character of its own (its Unicode value
// when it has a free one), the CMap decodes to those characters, and each
// glyph is keyed by its CID's character. A program that cannot be loaded
// leaves the font substituted, without error.
ErrorNumber loadCidCff(PdfDoc* doc, PdfObject* file, PdfCmap* cmap, PdfNativeFont* n)
{
    std::uint8_t* data = nullptr;
    std::size_t length = 0;
    ErrorNumber e = PdfStream_readData(doc, file, &data, &length);
    PdfCff* program = nullptr;
    if (e == Err_none)
        e = length > 0 ? PdfCff_open(data, length, &program) : ErrorNumber{Err_pdfMalformed};
    std::uint16_t* ids = nullptr;
    std::uint32_t count = 0;
    if (e == Err_none)
        e = PdfCff_glyphIds(program, 0, &ids, &count);
    std::uint16_t* unicode = nullptr;
    std::uint16_t* chars = nullptr;
    CharPicker* picker = nullptr;
    if (e == Err_none) {
        e = PdfCmap_copyTable(&unicode, cmap->cidToUnicode);
        chars = static_cast<std::uint16_t*>(Heap_calloc(PdfCmap_tableEntries, sizeof(std::uint16_t)));
        picker = static_cast<CharPicker*>(Heap_calloc(1, sizeof(CharPicker)));
        if (e == Err_none && (chars == nullptr || picker == nullptr))
            e = Err_outOfMemory;
    }
    Font* font = nullptr;
    if (e == Err_none) {
        picker->nextPrivate = 0xE000;
        // Glyph 0 is skipped, and a CID shared by several glyphs gets its character at the first
        // of them. A CID without a Unicode table is offered as its own number: CID 5 is below 32,
        // so the picker gives it a private-use character.
        for (std::uint32_t g = 1; g < count; ++g)
            if (chars[ids[g]] == 0)
                chars[ids[g]] = picker->pick(unicode != nullptr ? unicode[ids[g]] : ids[g]);
        // The characters have to be complete before the load, since the loader keys the glyphs
        // with them. The TrueType way differs: there the keys are set on a font that already
        // exists.
        e = PdfCff_load(program, 0, doc->ctx, nullptr, &font, nullptr, PdfCffKeys_byNumber, chars);
        if (e == Err_none) {
            e = nameProgram(doc, font);
            if (e != Err_none)
                FontEngine_releaseFont(doc->ctx, font);
        }
    }
    PdfCff_free(program);
    Heap_free(data);
    Heap_free(ids);
    Heap_free(unicode);
    Heap_free(picker);
    if (e != Err_none) {
        Heap_free(chars);
        return e == Err_outOfMemory ? e : Err_none;
    }
    e = adoptProgram(doc, n, font);
    if (e != Err_none) {
        Heap_free(chars);
        return e;
    }
    // Replaced after adoption, so on every failure the CMap keeps its former table and chars is
    // freed here instead.
    PdfCmap_freeTable(cmap->cidToUnicode);
    cmap->cidToUnicode = chars;
    return Err_none;
}

// The 256-entry table of an Encoding dictionary.
ErrorNumber encodingTable(PdfDoc* doc, PdfObject* encoding, std::int32_t base, PdfNativeFont* n, bool* differences)
{
    *differences = false;
    auto* table = static_cast<std::uint16_t*>(Heap_alloc(256 * sizeof(std::uint16_t)));
    if (table == nullptr)
        return Err_outOfMemory;
    const char* baseName = optionalName(doc, encoding, "BaseEncoding");
    if (baseName != nullptr && std::strcmp(baseName, "WinAnsiEncoding") == 0)
        base = PdfEncoding_winAnsi;
    else if (baseName != nullptr && std::strcmp(baseName, "MacRomanEncoding") == 0)
        base = PdfEncoding_macRoman;
    // Without a BaseEncoding the codes already taken from an embedded program are the starting
    // point; otherwise it is the built-in table of base. A BaseEncoding of another name keeps the
    // caller's base but still sets the program's codes aside.
    const std::uint16_t* start = n->codes != nullptr && baseName == nullptr ? n->codes : PdfFont_builtinTable(base);
    // Where no built-in table exists, each code starts as its own character, as in Latin-1.
    for (int c = 0; c < 256; ++c)
        table[c] = start != nullptr ? start[c] : static_cast<std::uint16_t>(c);
    PdfObject* list = nullptr;
    ErrorNumber e = PdfDict_get(doc, "Differences", encoding, &list);
    std::uint32_t count = 0;
    if (e == Err_none && list != nullptr) {
        *differences = true;
        e = PdfObject_getCount(doc, list, &count);
    }
    // Wider than the file's integers, so counting on from the largest 32-bit number cannot
    // overflow.
    std::int64_t code = 0;
    for (std::uint32_t i = 0; e == Err_none && i < count; ++i) {
        PdfObject* item = nullptr;
        e = PdfArray_get(doc, i, list, &item);
        if (e != Err_none || item == nullptr)
            break;
        // A number sets the next code, and each name takes that code and moves on by one: [65 /A
        // /B 200 /bullet] fills 65, 66 and 200. Names that fall outside 1 to 255 are not stored
        // but still advance the code.
        if (item->kind == PdfKind_int) {
            code = item->value.integer;
        } else if (item->kind == PdfKind_name) {
            if (code >= 1 && code <= 255)
                table[code] = differenceKey(n, item->value.name);
            ++code;
        } else {
            e = Err_pdfBadDifferences;
        }
    }
    if (e != Err_none) {
        Heap_free(table);
        return e;
    }
    // start may point at n->codes, so the old table is freed after the new one is complete. On the
    // error path above it stays with the record.
    Heap_free(n->codes);
    n->codes = table;
    return Err_none;
}

ErrorNumber createSubstitute(PdfDoc* doc, PdfFont* font, PdfObject* widths, PdfObject* defaultWidth,
                             std::int32_t first, std::int32_t last, int simple);

ErrorNumber loadSimpleWidths(PdfDoc* doc, PdfObject* dict, PdfFont* font)
{
    PdfObject *widths = nullptr, *first = nullptr, *last = nullptr, *descriptor = nullptr, *missing = nullptr;
    ERR_TRY(PdfDict_get(doc, "Widths", dict, &widths));
    ERR_TRY(PdfDict_get(doc, "FirstChar", dict, &first));
    ERR_TRY(PdfDict_get(doc, "LastChar", dict, &last));
    ERR_TRY(PdfDict_get(doc, "FontDescriptor", dict, &descriptor));
    // MissingWidth becomes the default width of the substitute, for characters without an entry of
    // their own.
    if (descriptor != nullptr && descriptor->kind == PdfKind_dictionary)
        ERR_TRY(PdfDict_get(doc, "MissingWidth", descriptor, &missing));
    // All three entries are needed to tell which width belongs to which code. Without them no
    // substitute is made, and the font is drawn with the family's own widths.
    if (widths == nullptr || first == nullptr || last == nullptr)
        return Err_none;
    std::int32_t a = 0, b = 0;
    ERR_TRY(PdfObject_getInt(doc, first, &a));
    ERR_TRY(PdfObject_getInt(doc, last, &b));
    return createSubstitute(doc, font, widths, missing, a, b, 1);
}

// Hands the record to the dictionary. It takes n over in both cases, since a failure frees it, so
// callers set font->native after success and must not free n again.
ErrorNumber storeNative(PdfDoc* doc, PdfObject* dict, PdfNativeFont* n)
{
    ErrorNumber e = PdfDict_addTag(doc, dict, k_nativeKey, freeNative, n);
    if (e != Err_none)
        freeNative(n, 0);
    return e;
}

ErrorNumber loadSimple(PdfDoc* doc, PdfObject* dict, PdfFont* font, int code)
{
    // PdfFont_load passes 1 for Type1, 2 for MMType1 and 3 for TrueType. The value picks the
    // encoding used when the file gives none, and which kinds of embedded program are looked for.
    std::int32_t kind = code == 1 || code == 2 ? PdfEncoding_standard
                        : code == 3           ? PdfEncoding_macRoman
                                              : PdfEncoding_none;
    PdfNativeFont* n = newNative(kind);
    if (n == nullptr)
        return Err_outOfMemory;
    PdfObject *encoding = nullptr, *descriptor = nullptr;
    ErrorNumber e = PdfDict_get(doc, "Encoding", dict, &encoding);
    if (e == Err_none)
        e = PdfDict_get(doc, "FontDescriptor", dict, &descriptor);
    // A descriptor of another kind is treated as missing, which leaves the font without an
    // embedded program.
    if (descriptor != nullptr && descriptor->kind != PdfKind_dictionary)
        descriptor = nullptr;
    const char* baseFont = optionalName(doc, dict, "BaseFont");
    bool dingbats = baseFont != nullptr && std::strcmp(baseFont, "ZapfDingbats") == 0;
    bool symbol = baseFont != nullptr && std::strcmp(baseFont, "Symbol") == 0;
    std::int32_t defaultKind = kind;
    Font* program = nullptr;
    if (e == Err_none && (code == 1 || code == 2)) {
        PdfObject *type1 = nullptr, *cff = nullptr;
        if (descriptor != nullptr) {
            e = PdfDict_get(doc, "FontFile", descriptor, &type1);
            if (e == Err_none)
                e = PdfDict_get(doc, "FontFile3", descriptor, &cff);
        }
        if (e == Err_none)
            e = loadNameKeyedProgram(doc, type1, cff, n);
        // The order is the embedded program, then the standard program of that name, then the
        // substitute from widths further down. The special encodings are set before the standard
        // program is loaded, because that load leaves the encoding alone.
        if (e == Err_none && !n->resolved) {
            if (dingbats)
                n->encoding = PdfEncoding_zapfDingbats;
            else if (symbol)
                n->encoding = PdfEncoding_symbol;
            if (const char* file = standardProgram(baseFont); file != nullptr && e == Err_none)
                e = loadStandardProgram(doc, file, n);
        }
    } else if (e == Err_none && code == 3 && descriptor != nullptr) {
        e = loadTrueType(doc, descriptor, encoding != nullptr, n, &program);
        // Identity stands in until the Encoding entry is read below; without one, keySimpleProgram
        // uses the codes themselves and then stores a table of its own.
        if (e == Err_none && n->resolved)
            n->encoding = PdfEncoding_identity;
    }
    // The Encoding is applied after the program is loaded, so that it overrides the program's own
    // and Differences can find the program's glyph names. A name not recognised here leaves the
    // encoding as it is.
    if (e == Err_none && encoding != nullptr && encoding->kind == PdfKind_name) {
        const char* name = encoding->value.name;
        if (std::strcmp(name, "WinAnsiEncoding") == 0)
            n->encoding = PdfEncoding_winAnsi;
        else if (std::strcmp(name, "MacRomanEncoding") == 0)
            n->encoding = PdfEncoding_macRoman;
        else if (code == 1 && dingbats)
            n->encoding = PdfEncoding_zapfDingbats;
        else if (code == 1 && symbol)
            n->encoding = PdfEncoding_symbol;
    } else if (e == Err_none && encoding != nullptr && encoding->kind == PdfKind_dictionary) {
        std::int32_t base = code == 1 && dingbats ? PdfEncoding_zapfDingbats
                            : code == 1 && symbol ? PdfEncoding_symbol
                                                  : defaultKind;
        bool differences = false;
        e = encodingTable(doc, encoding, base, n, &differences);
        // The table gives characters that a Unicode character map of an
        // embedded TrueType program finds as well as a substitute does.
        if (e == Err_none)
            n->encoding = PdfEncoding_own;
    }
    // Keying waits for the final encoding: it reads n->encoding and n->codes, and replaces both
    // with the characters the glyphs were keyed by.
    if (e == Err_none && program != nullptr) {
        std::uint16_t* toUnicode = nullptr;
        PdfObject* stream = nullptr;
        e = PdfDict_get(doc, "ToUnicode", dict, &stream);
        if (e == Err_none && stream != nullptr && stream->kind == PdfKind_stream)
            e = readToUnicode(doc, stream, &toUnicode);
        if (e == Err_none)
            e = keySimpleProgram(doc, program, toUnicode, n);
        PdfCmap_freeTable(toUnicode);
    }
    // The record is still ours here. A program adopted before the error stays in doc->fonts and is
    // released with the document.
    if (e != Err_none) {
        freeNative(n, 0);
        return e;
    }
    ERR_TRY(storeNative(doc, dict, n));
    font->native = n;
    // From here the dictionary owns n, so an error returns without freeing it. Families and style
    // must be set before the widths, because createSubstitute opens a face of exactly those.
    ERR_TRY(PdfFont_setFamilyAndStyle(doc, dict, font));
    if (!n->resolved)
        ERR_TRY(loadSimpleWidths(doc, dict, font));
    return Err_none;
}

// A number of a metrics array as an integer (thousandths of the font size).
ErrorNumber metricNumber(PdfDoc* doc, PdfObject* o, std::int32_t* out)
{
    float v = 0;
    // Fractions are cut towards zero, so 880.7 gives 880. Huge values and NaN fail the range test
    // and give 0, since converting them to an integer would be undefined.
    ERR_TRY(PdfObject_getReal(doc, o, &v));
    *out = v > -1e6f && v < 1e6f ? static_cast<std::int32_t>(v) : 0;
    return Err_none;
}

// The W2 entries of a vertical font keyed by their CIDs' characters:
// "c [w1 vx vy ...]" gives consecutive CIDs from c their triples, "c1 c2
// w1 vx vy" one triple to each CID of the range. At most k_maxCidWidths
// entries are kept.
ErrorNumber readVerticalWidths(PdfDoc* doc, const std::uint16_t* table, PdfObject* w2, PdfNativeFont* n)
{
    std::uint32_t count = 0;
    ERR_TRY(PdfObject_getCount(doc, w2, &count));
    std::uint32_t capacity = 0;
    ErrorNumber e = Err_none;
    // Appends one entry. CIDs outside 0 to 65535, and entries above the limit, are dropped
    // silently. A failed allocation is reported through the captured e, which the loops test, as
    // the lambda itself returns nothing.
    auto add = [&](std::int64_t cid, const std::int32_t m[3]) {
        if (cid < 0 || cid > 65535 || n->verticalMetricCount >= k_maxCidWidths)
            return;
        if (n->verticalMetricCount == capacity) {
            std::uint32_t grown = capacity == 0 ? 64 : capacity * 2;
            auto* p = static_cast<PdfVerticalMetric*>(
                Heap_realloc(n->verticalMetrics, std::size_t{grown} * sizeof(PdfVerticalMetric)));
            if (p == nullptr) {
                e = Err_outOfMemory;
                return;
            }
            n->verticalMetrics = p;
            capacity = grown;
        }
        std::uint32_t c = table != nullptr ? table[cid] : static_cast<std::uint32_t>(cid);
        // The stored order is character, advance, horizontal origin, vertical origin, the same as
        // in the default that PdfFont_verticalMetric builds.
        n->verticalMetrics[n->verticalMetricCount++] = PdfVerticalMetric{c, m[0], m[1], m[2]};
    };
    for (std::uint32_t i = 0; e == Err_none && i + 1 < count;) {
        PdfObject *first = nullptr, *next = nullptr;
        std::int32_t c = 0;
        ERR_TRY(PdfArray_get(doc, i, w2, &first));
        ERR_TRY(PdfObject_getInt(doc, first, &c));
        ERR_TRY(PdfArray_get(doc, i + 1, w2, &next));
        if (next != nullptr && next->kind == PdfKind_array) {
            std::uint32_t k = 0;
            ERR_TRY(PdfObject_getCount(doc, next, &k));
            // Three numbers per CID: in 10 [-900 500 880 -1000 500 880], j = 0 gives CID 10 its
            // triple and j = 3 gives CID 11 the second. One or two numbers left over at the end
            // are ignored.
            for (std::uint32_t j = 0; e == Err_none && j + 2 < k; j += 3) {
                std::int32_t m[3];
                for (std::uint32_t t = 0; t < 3; ++t) {
                    PdfObject* v = nullptr;
                    ERR_TRY(PdfArray_get(doc, j + t, next, &v));
                    ERR_TRY(metricNumber(doc, v, &m[t]));
                }
                add(std::int64_t{c} + j / 3, m);
            }
            i += 2;
        } else {
            // The range form takes five items, so the last of them, i + 4, must exist. Entries
            // added before this error stay in the record, and readVertical still sorts and uses
            // them.
            if (i + 4 >= count)
                return Err_pdfBadWidths;
            std::int32_t last = 0, m[3];
            ERR_TRY(PdfObject_getInt(doc, next, &last));
            for (std::uint32_t t = 0; t < 3; ++t) {
                PdfObject* v = nullptr;
                ERR_TRY(PdfArray_get(doc, i + 2 + t, w2, &v));
                ERR_TRY(metricNumber(doc, v, &m[t]));
            }
            // Clamping to 0 and 65535 keeps a range with absurd limits from running for billions
            // of steps; the 64-bit counter cannot wrap when last is the largest 32-bit number.
            for (std::int64_t k = c < 0 ? 0 : c; e == Err_none && k <= last && k <= 65535; ++k)
                add(k, m);
            i += 5;
        }
    }
    return e;
}

// Vertical writing: a CMap named "-V" (Identity-V among them) or an
// embedded CMap of WMode 1 (in its stream's dictionary or in the CMap's own
// "/WMode 1 def"); its DW2 and W2 from the descendant. Damaged
// metrics leave the defaults (the error deferred); only running out of
// memory fails the font.
ErrorNumber readVertical(PdfDoc* doc, PdfObject* encoding, PdfObject* cid, PdfNativeFont* n)
{
    bool vertical = false;
    if (encoding->kind == PdfKind_name) {
        // Just the ending counts, so "UniJIS-UCS2-V" is vertical and "UniJIS-UCS2-H" is not.
        std::size_t length = std::strlen(encoding->value.name);
        vertical = length >= 2 && std::strcmp(encoding->value.name + length - 2, "-V") == 0;
    } else if (encoding->kind == PdfKind_stream) {
        PdfObject* mode = nullptr;
        std::int32_t wmode = 0;
        if (PdfDict_get(doc, "WMode", encoding, &mode) == Err_none && mode != nullptr &&
            PdfObject_getInt(doc, mode, &wmode) == Err_none)
            vertical = wmode == 1;
        vertical = vertical || (n->cmap != nullptr && n->cmap->writingMode == 1);
    }
    if (!vertical)
        return Err_none;
    // Set before the metrics are read, so the text still runs vertically when DW2 or W2 is
    // damaged.
    n->vertical = 1;
    if (cid == nullptr)
        return Err_none;
    PdfObject *dw2 = nullptr, *w2 = nullptr;
    ErrorNumber e = PdfDict_get(doc, "DW2", cid, &dw2);
    if (e == Err_none && dw2 != nullptr) {
        PdfObject *origin = nullptr, *advance = nullptr;
        // Both numbers are read before either is stored: a DW2 with one bad number leaves both
        // defaults in place. In [880 -1000] the first is the origin's height and the second the
        // advance.
        std::int32_t m[2] = {0, 0};
        e = PdfArray_get(doc, 0, dw2, &origin);
        if (e == Err_none)
            e = PdfArray_get(doc, 1, dw2, &advance);
        if (e == Err_none)
            e = origin != nullptr && advance != nullptr ? metricNumber(doc, origin, &m[0]) : Err_pdfBadWidths;
        if (e == Err_none)
            e = metricNumber(doc, advance, &m[1]);
        if (e == Err_none) {
            n->verticalOrigin = m[0];
            n->verticalAdvance = m[1];
        }
    }
    if (e == Err_none)
        e = PdfDict_get(doc, "W2", cid, &w2);
    if (e == Err_none && w2 != nullptr)
        e = readVerticalWidths(doc, PdfCmap_cidToUnicodeTable(n->cmap), w2, n);
    // Sorted for the lookup, also what a damaged W2 gave before its fault.
    std::stable_sort(n->verticalMetrics, n->verticalMetrics + n->verticalMetricCount,
                     [](const PdfVerticalMetric& a, const PdfVerticalMetric& b) { return a.character < b.character; });
    if (e == Err_outOfMemory)
        return e;
    PdfDoc_deferError(doc, e);
    return Err_none;
}

ErrorNumber loadType0(PdfDoc* doc, PdfObject* dict, PdfFont* font)
{
    PdfObject *encoding = nullptr, *descendants = nullptr, *cid = nullptr, *info = nullptr, *descriptor = nullptr,
              *cidToGid = nullptr, *toUnicode = nullptr;
    ERR_TRY(PdfDict_get(doc, "Encoding", dict, &encoding));
    ERR_TRY(PdfDict_get(doc, "DescendantFonts", dict, &descendants));
    if (descendants != nullptr)
        ERR_TRY(PdfArray_get(doc, 0, descendants, &cid));
    // A descendant that is no dictionary counts as missing. The strings can still be decoded
    // through the CMap, but there is no program, no widths and no metrics.
    if (cid != nullptr && cid->kind != PdfKind_dictionary)
        cid = nullptr;
    PdfCidSystemInfo system{nullptr, nullptr, 0};
    char registry[64] = "", ordering[64] = "";
    if (cid != nullptr) {
        ERR_TRY(PdfDict_get(doc, "CIDSystemInfo", cid, &info));
        ERR_TRY(PdfDict_get(doc, "FontDescriptor", cid, &descriptor));
        ERR_TRY(PdfDict_get(doc, "CIDToGIDMap", cid, &cidToGid));
        if (descriptor != nullptr && descriptor->kind != PdfKind_dictionary)
            descriptor = nullptr;
        // A name in place of a stream is dropped: keyCidProgram takes null as CID equal to glyph
        // number.
        if (cidToGid != nullptr && cidToGid->kind == PdfKind_name)
            cidToGid = nullptr;
    }
    if (info != nullptr && info->kind == PdfKind_dictionary) {
        PdfObject* o = nullptr;
        PdfString* s = nullptr;
        ERR_TRY(PdfDict_get(doc, "Registry", info, &o));
        // Registry and Ordering are cut to 63 characters and end with a zero, as the file's
        // strings carry a length. The two local buffers outlive the CMap calls below that read
        // them through system.
        if (o != nullptr && PdfObject_getString(doc, o, &s) == Err_none)
            std::snprintf(registry, sizeof registry, "%.*s", static_cast<int>(s->length),
                          reinterpret_cast<const char*>(PdfString_bytes(s)));
        ERR_TRY(PdfDict_get(doc, "Ordering", info, &o));
        if (o != nullptr && PdfObject_getString(doc, o, &s) == Err_none)
            std::snprintf(ordering, sizeof ordering, "%.*s", static_cast<int>(s->length),
                          reinterpret_cast<const char*>(PdfString_bytes(s)));
        ERR_TRY(PdfDict_get(doc, "Supplement", info, &o));
        if (o != nullptr)
            (void)PdfObject_getInt(doc, o, &system.supplement);
        system.registry = registry;
        system.ordering = ordering;
    }
    // The unsupported encoding stands until a CMap is loaded. If none can be, the record is still
    // stored, so the next Tf does not try again while the dictionary keeps it.
    PdfNativeFont* n = newNative(PdfEncoding_unsupported);
    if (n == nullptr)
        return Err_outOfMemory;
    ErrorNumber e = Err_none;
    // Passed as null when the descendant has no usable CIDSystemInfo dictionary; ordering is set
    // just in that case above.
    const PdfCidSystemInfo* systemInfo = system.ordering != nullptr ? &system : nullptr;
    if (encoding != nullptr && encoding->kind == PdfKind_name) {
        std::uint8_t* data = nullptr;
        std::size_t length = 0;
        e = PdfDict_get(doc, "ToUnicode", dict, &toUnicode);
        if (e == Err_none && toUnicode != nullptr && toUnicode->kind == PdfKind_stream) {
            e = PdfStream_readData(doc, toUnicode, &data, &length);
            // A damaged ToUnicode costs the font its table and nothing more: the error is
            // deferred, and the named CMap is loaded with what there is.
            if (e != Err_none && e != Err_outOfMemory) {
                PdfDoc_deferError(doc, e);
                e = Err_none;
            }
        }
        if (e == Err_none)
            e = PdfCmap_load(doc->ctx, systemInfo, encoding->value.name, data, length, &n->cmap);
        Heap_free(data);
    } else if (encoding != nullptr && encoding->kind == PdfKind_stream) {
        std::uint8_t* data = nullptr;
        std::size_t length = 0;
        e = PdfStream_readData(doc, encoding, &data, &length);
        if (e == Err_none) {
            Stream* s = Stream_memory(data != nullptr ? data : reinterpret_cast<const std::uint8_t*>(""), length);
            e = s == nullptr ? ErrorNumber{Err_outOfMemory} : PdfCmap_parseEmbedded(doc->ctx, systemInfo, s, &n->cmap);
            Stream_close(s);
        }
        Heap_free(data);
    }
    if (e == Err_outOfMemory) {
        freeNative(n, 0);
        return e;
    }
    // A CMap that cannot be loaded (missing, refused or damaged) leaves the
    // font unable to decode: its strings show as "?" and the page goes on.
    PdfDoc_deferError(doc, e);
    e = Err_none;
    // The keys and metrics below all depend on the CMap's table from CIDs to characters, so
    // without a CMap none of this is tried.
    if (n->cmap != nullptr) {
        n->encoding = PdfEncoding_cmapUnicode;
        PdfObject* program = nullptr;
        PdfObject* cff = nullptr;
        if (descriptor != nullptr) {
            e = PdfDict_get(doc, "FontFile3", descriptor, &cff);
            // FontFile2 is looked at when there is no FontFile3 entry at all. A FontFile3 that
            // fails to load does not lead back to it; the font is substituted.
            if (e == Err_none && cff == nullptr)
                e = PdfDict_get(doc, "FontFile2", descriptor, &program);
        }
        if (e == Err_none && cff != nullptr && cff->kind == PdfKind_stream)
            e = loadCidCff(doc, cff, n->cmap, n);
        if (e == Err_none && program != nullptr && program->kind == PdfKind_stream) {
            std::uint8_t* data = nullptr;
            std::size_t length = 0;
            // A result of its own, apart from e: a damaged program must not fail the font, and
            // just running out of memory is copied to e below.
            ErrorNumber r = PdfStream_readData(doc, program, &data, &length);
            Font* loaded = nullptr;
            if (r == Err_none && length > 0) {
                r = FontEngine_createTrueTypeFont(data, length, doc->ctx, &loaded, k_cmapWithEncoding, 0);
                if (r == Err_none)
                    r = nameProgram(doc, loaded);
                if (r != Err_none && loaded != nullptr) {
                    FontEngine_releaseFont(doc->ctx, loaded);
                    loaded = nullptr;
                }
                if (r == Err_none) {
                    // Keying comes before adoption, because a font that could not be keyed must
                    // not stay in the document's list; it is released here instead. Once
                    // adoptProgram is called the font is no longer released here.
                    r = keyCidProgram(doc, loaded, cidToGid, n->cmap);
                    if (r == Err_none) {
                        r = adoptProgram(doc, n, loaded);
                    } else {
                        FontEngine_releaseFont(doc->ctx, loaded);
                    }
                }
            } else {
                // The buffer is freed here because the engine was not given it; in the other
                // branch it was handed over with the call.
                Heap_free(data);
            }
            if (r == Err_outOfMemory)
                e = r;
        }
        // Has to follow the programs: loading one replaces the CMap's table, and the W2 entries
        // are stored under the characters of the final one.
        if (e == Err_none)
            e = readVertical(doc, encoding, cid, n);
    }
    if (e != Err_none) {
        freeNative(n, 0);
        return e;
    }
    ERR_TRY(storeNative(doc, dict, n));
    font->native = n;
    ERR_TRY(PdfFont_setFamilyAndStyle(doc, dict, font));
    // The widths matter just when no program was loaded; an embedded program is drawn with its
    // own.
    if (!n->resolved && n->encoding != PdfEncoding_unsupported && cid != nullptr) {
        // The dictionary gained an entry: read the descendant again.
        PdfObject *widths = nullptr, *dw = nullptr;
        ERR_TRY(PdfDict_get(doc, "DescendantFonts", dict, &descendants));
        ERR_TRY(PdfArray_get(doc, 0, descendants, &cid));
        ERR_TRY(PdfDict_get(doc, "W", cid, &widths));
        ERR_TRY(PdfDict_get(doc, "DW", cid, &dw));
        // DW alone is enough for a substitute: widths is then null, no entries are made, and just
        // the default width is set.
        if (widths != nullptr || dw != nullptr)
            ERR_TRY(createSubstitute(doc, font, widths, dw, 0, 0, 0));
    }
    return Err_none;
}

// The CID widths of a W array: with null entries only counts.
ErrorNumber readCidWidths(PdfDoc* doc, const std::uint16_t* table, PdfObject* w, AlterWidth* entries,
                          std::uint32_t* count)
{
    *count = 0;
    if (w == nullptr)
        return Err_none;
    std::uint32_t n = 0;
    ERR_TRY(PdfObject_getCount(doc, w, &n));
    std::uint32_t made = 0;
    // Both passes go through this function, so the counting pass skips exactly what the filling
    // pass skips. That agreement keeps entries[made] inside the array the caller sized from the
    // first pass.
    auto add = [&](std::int32_t cid, std::int32_t width) {
        if (made >= k_maxCidWidths || cid < 0 || cid > 65535)
            return;
        if (entries != nullptr) {
            std::uint16_t c = table != nullptr ? table[cid] : static_cast<std::uint16_t>(cid);
            entries[made] = AlterWidth{c, width, 0};
        }
        ++made;
    };
    for (std::uint32_t i = 0; i < n;) {
        PdfObject* first = nullptr;
        ERR_TRY(PdfArray_get(doc, i, w, &first));
        std::int32_t c = 0;
        ERR_TRY(PdfObject_getInt(doc, first, &c));
        PdfObject* next = nullptr;
        ERR_TRY(PdfArray_get(doc, i + 1, w, &next));
        // A CID at the end with nothing after it is ignored, and the widths before it stand.
        if (next == nullptr)
            break;
        // The list form: 1 [500 600] gives CID 1 the width 500 and CID 2 the width 600.
        if (next->kind == PdfKind_array) {
            std::uint32_t m = 0;
            ERR_TRY(PdfObject_getCount(doc, next, &m));
            for (std::uint32_t k = 0; k < m; ++k) {
                PdfObject* v = nullptr;
                std::int32_t width = 0;
                ERR_TRY(PdfArray_get(doc, k, next, &v));
                ERR_TRY(PdfObject_getInt(doc, v, &width));
                add(static_cast<std::int32_t>(c + k), width);
            }
            i += 2;
        } else if (next->kind == PdfKind_int) {
            // The range form: 10 20 1000 gives the eleven CIDs from 10 to 20 the width 1000. The
            // limits are clamped as for W2, and the loop also stops at the width limit, so that it
            // does not go on calling add for nothing.
            std::int32_t last = next->value.integer, width = 0;
            PdfObject* v = nullptr;
            ERR_TRY(PdfArray_get(doc, i + 2, w, &v));
            ERR_TRY(PdfObject_getInt(doc, v, &width));
            for (std::int64_t k = c < 0 ? 0 : c; k <= last && k <= 65535 && made < k_maxCidWidths; ++k)
                add(static_cast<std::int32_t>(k), width);
            i += 3;
        } else if (next->kind == PdfKind_real) {
            std::int32_t ignored = 0;
            return PdfObject_getInt(doc, next, &ignored);
        } else {
            return Err_pdfBadWidths;
        }
    }
    *count = made;
    return Err_none;
}

// Makes a font that draws the family's glyphs with the widths the file lists, registers it and
// makes it the font's family. With simple set, widths is indexed by code from first to last;
// otherwise it is a W array and first and last are ignored.
ErrorNumber createSubstitute(PdfDoc* doc, PdfFont* font, PdfObject* widths, PdfObject* defaultWidth,
                             std::int32_t first, std::int32_t last, int simple)
{
    PdfNativeFont* n = font->native;
    const char16_t* names[2] = {nullptr, nullptr};
    char16_t buffer[256];
    std::uint32_t count = PdfFont_splitFamilies(font, names, buffer, 256);
    // Without families there is nothing to follow, and the font stays as it is.
    if (count == 0)
        return Err_none;
    Font* alter = nullptr;
    ErrorNumber opened = FontEngine_createAlterForFamily(doc->ctx, names, count, font->style, &alter);
    if (opened == Err_fontNoFaces)
        return Err_none;  // no face to follow the widths: see substituteWithoutFaces
    ERR_TRY(opened);
    ErrorNumber e = AlterFont_setName(alter, names[0]);
    AlterWidth* entries = nullptr;
    std::uint32_t made = 0;
    if (e == Err_none && simple) {
        std::uint32_t n256 = 0;
        // A range outside 0 to 255, or a reversed one, is made empty, so that no listed width is
        // used and the default width alone applies.
        if (first < 0 || last > 255 || first > last) {
            first = 0;
            last = -1;
        }
        e = PdfObject_getCount(doc, widths, &n256);
        // One place for each of the 256 codes is enough, since a code adds one entry at most.
        entries = static_cast<AlterWidth*>(Heap_calloc(256, sizeof(AlterWidth)));
        if (e == Err_none && entries == nullptr)
            e = Err_outOfMemory;
        const std::uint16_t* table = n->encoding == PdfEncoding_own ? n->codes : PdfFont_builtinTable(n->encoding);
        for (std::int32_t c = first; e == Err_none && c <= last; ++c) {
            // Widths are filed under the character that PdfFont_decodeByTable will produce, so the
            // table is chosen by the same encoding. Codes without a character are passed over.
            std::uint32_t character = n->encoding == PdfEncoding_identity ? static_cast<std::uint32_t>(c)
                                      : table != nullptr                   ? table[c]
                                                                           : 0;
            // The index counts from FirstChar: with first at 32, code 65 reads Widths[33]. Codes
            // beyond the end of a short array get no entry.
            if (character == 0 || static_cast<std::uint32_t>(c - first) >= n256)
                continue;
            PdfObject* v = nullptr;
            float width = 0;
            e = PdfArray_get(doc, static_cast<std::uint32_t>(c - first), widths, &v);
            if (e == Err_none)
                e = PdfObject_getReal(doc, v, &width);
            const std::int32_t w = width > -1e6f && width < 1e6f ? static_cast<std::int32_t>(width) : 0;
            // A width of 0 is treated as not given. After an error the continue leads back to the
            // loop's test of e, which ends the loop.
            if (e != Err_none || w == 0)
                continue;
            // Widths are kept per character: of two codes with one character
            // the higher one's width stands, so that WinAnsi's bullet at 0x95
            // is not given the width a file lists for the unused code 0x7F.
            std::uint32_t at = 0;
            while (at < made && entries[at].code != character)
                ++at;
            entries[at] = AlterWidth{static_cast<std::uint16_t>(character), w, 0};
            if (at == made)
                ++made;
        }
    } else if (e == Err_none) {
        const std::uint16_t* table = PdfCmap_cidToUnicodeTable(n->cmap);
        // Counted first with no array, then read again into one of exactly that size.
        e = readCidWidths(doc, table, widths, nullptr, &made);
        if (e == Err_none && made > 0) {
            entries = static_cast<AlterWidth*>(Heap_calloc(made, sizeof(AlterWidth)));
            e = entries == nullptr ? ErrorNumber{Err_outOfMemory} : readCidWidths(doc, table, widths, entries, &made);
        }
    }
    if (e == Err_none && made > 0)
        e = AlterFont_addWidths(alter, entries, made);
    Heap_free(entries);
    if (e == Err_none && defaultWidth != nullptr) {
        std::int32_t w = 0;
        e = PdfObject_getInt(doc, defaultWidth, &w);
        AlterWidth record{0, w, 0};
        if (e == Err_none)
            e = AlterFont_setDefaultWidth(alter, &record);
    }
    if (e == Err_none)
        e = FontEngine_registerAlterFont(doc->ctx, alter);
    // Until the registration has succeeded the font is ours alone and is destroyed directly. After
    // it, adoptProgram takes over, and its failure path releases the font through the engine.
    if (e != Err_none) {
        Font_destroy(alter);
        return e;
    }
    ERR_TRY(adoptProgram(doc, n, alter));
    // The family becomes the substitute's engine name, so openInstance opens this font and not the
    // plain face. Later uses of the dictionary get the same name from the record.
    return setFamilies(font, n->fontName);
}

}  // namespace

// ---- Tables and decoding ----

const std::uint16_t* PdfFont_builtinTable(std::int32_t kind)
{
    // Null stands for every encoding without a fixed table, and the callers read it differently:
    // PdfFont_decodeByTable passes the bytes through, while createSubstitute treats the codes as
    // having no character unless the encoding is identity.
    switch (kind) {
    case PdfEncoding_standard: return k_standardEncoding;
    case PdfEncoding_winAnsi: return k_winAnsiEncoding;
    case PdfEncoding_macRoman: return k_macRomanEncoding;
    case PdfEncoding_zapfDingbats: return k_zapfDingbatsEncoding;
    case PdfEncoding_symbol: return k_symbolEncoding;
    default: return nullptr;
    }
}

std::uint16_t PdfFont_glyphNameToUnicode(const char* name)
{
    // The name is cut at its first dot, so a variant such as "a.sc" gives the character of "a".
    // Names over 63 characters are cut to fit.
    char base[64];
    std::size_t n = 0;
    while (name[n] != 0 && name[n] != '.' && n + 1 < sizeof base) {
        base[n] = name[n];
        ++n;
    }
    base[n] = 0;
    std::size_t lo = 0, hi = sizeof k_glyphNames / sizeof k_glyphNames[0];
    while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        int c = std::strcmp(k_glyphNames[mid].name, base);
        if (c == 0)
            return k_glyphNames[mid].unicode;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    // uniXXXX and uXXXX to uXXXXXX name their character (the first of
    // several); only the basic plane is kept.
    auto hex = [](const char* p, std::size_t len, std::uint32_t* out) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < len; ++i) {
            char c = p[i];
            // Capital digits alone are accepted, so a name like "uniform" or "udead" is not taken
            // for a number.
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0)
                return false;
            v = v << 4 | static_cast<std::uint32_t>(d);
        }
        *out = v;
        return true;
    };
    std::uint32_t v = 0;
    // "uni20AC0308" gives 0x20AC: four digits are read and the rest is ignored. The "u" form must
    // use up the whole name, so "u20AC" gives 0x20AC, while "u1F600" is read but lies above 0xFFFF
    // and gives 0.
    if (n >= 7 && std::strncmp(base, "uni", 3) == 0 && hex(base + 3, 4, &v) && v <= 0xFFFF)
        return static_cast<std::uint16_t>(v);
    if (n >= 5 && n <= 7 && base[0] == 'u' && hex(base + 1, n - 1, &v) && v <= 0xFFFF)
        return static_cast<std::uint16_t>(v);
    // 0 means the name is unknown; in an encoding table it makes the code a character that decodes
    // to U+FFFD.
    return 0;
}

ErrorNumber PdfFont_decodeByTable(const PdfNativeFont* native, const std::uint8_t* bytes, std::uint32_t count,
                                  char16_t** text, std::uint32_t* length)
{
    *text = nullptr;
    *length = 0;
    std::int32_t kind = native != nullptr ? native->encoding : PdfEncoding_none;
    // A null native, or an encoding without a table, leaves table null, and each byte becomes the
    // character of the same number. The text is allocated for the caller, with one unit more for
    // the final zero.
    const std::uint16_t* table = kind == PdfEncoding_own ? native->codes : PdfFont_builtinTable(kind);
    auto* out = static_cast<char16_t*>(Heap_alloc((std::size_t{count} + 1) * sizeof(char16_t)));
    if (out == nullptr)
        return Err_outOfMemory;
    // A zero byte ends the string, except in a font whose own table gives
    // code 0 a glyph: TeX's math fonts draw their minus with it.
    const bool zeroDrawn = kind == PdfEncoding_own && table != nullptr && table[0] != 0;
    std::uint32_t n = 0;
    for (; n < count && (bytes[n] != 0 || zeroDrawn); ++n) {
        std::uint16_t c = table != nullptr ? table[bytes[n]] : bytes[n];
        // A code without a character still gives one, U+FFFD, so each byte read yields exactly one
        // unit of text. The length returned can be smaller than count when a zero byte ended the
        // string.
        out[n] = static_cast<char16_t>(c == 0 ? 0xFFFD : c);
    }
    out[n] = 0;
    *text = out;
    *length = n;
    return Err_none;
}

ErrorNumber PdfFont_textToUtf16(PdfDoc*, PdfInterp* interp, const PdfString* string, char16_t** text,
                                std::uint32_t* length)
{
    *text = nullptr;
    *length = 0;
    const PdfFont* font = interp->gstate->font;
    const PdfNativeFont* n = font != nullptr ? font->native : nullptr;
    const std::uint8_t* bytes = PdfString_bytes(string);
    std::int32_t kind = n != nullptr ? n->encoding : PdfEncoding_none;
    // Composite fonts decode through their CMap, where a code can take several bytes. Success and
    // lack of memory return at once; any other failure falls into the "?" answer below.
    if (kind == PdfEncoding_cmapUnicode || kind == PdfEncoding_cmapGlyphKeys) {
        ErrorNumber e = n->cmap != nullptr ? PdfCmap_decode(n->cmap, kind == PdfEncoding_cmapUnicode ? 1 : 0, bytes,
                                                            string->length, text, length)
                                           : ErrorNumber{Err_pdfMalformed};
        if (e != Err_outOfMemory && e != Err_none)
            kind = PdfEncoding_unsupported;
        else
            return e;
    }
    // One "?" stands for the whole string, however long, since without a CMap the number of
    // characters in it is unknown.
    if (kind == PdfEncoding_unsupported) {
        auto* out = static_cast<char16_t*>(Heap_alloc(2 * sizeof(char16_t)));
        if (out == nullptr)
            return Err_outOfMemory;
        out[0] = u'?';
        out[1] = 0;
        *text = out;
        *length = 1;
        return Err_none;
    }
    if (kind < PdfEncoding_identity || kind > PdfEncoding_own || kind == PdfEncoding_cmapUnicode ||
        kind == PdfEncoding_cmapGlyphKeys)
        n = nullptr;  // Latin-1
    return PdfFont_decodeByTable(n, bytes, string->length, text, length);
}

void PdfFont_verticalMetric(const PdfNativeFont* n, char16_t character, PdfVerticalMetric* out)
{
    *out = PdfVerticalMetric{character, n->verticalAdvance, PdfFont_halfWidth, n->verticalOrigin};
    const PdfVerticalMetric* begin = n->verticalMetrics;
    const PdfVerticalMetric* end = begin + n->verticalMetricCount;
    // Needs the order by character that readVertical establishes. That sort is stable and this
    // search returns the first match, so of several entries for one character the one given first
    // in W2 counts.
    const PdfVerticalMetric* at =
        std::lower_bound(begin, end, static_cast<std::uint32_t>(character),
                         [](const PdfVerticalMetric& m, std::uint32_t c) { return m.character < c; });
    if (at != end && at->character == character)
        *out = *at;
}

// ---- Family and style ----

ErrorNumber PdfFont_setFamilyAndStyle(PdfDoc* doc, PdfObject* dict, PdfFont* font)
{
    PdfNativeFont* n = font->native;
    // A font with a program takes everything from its record: the engine name as family, and the
    // style that was worked out when the record was made. BaseFont is not analysed again.
    if (n != nullptr && n->resolved) {
        ERR_TRY(setFamilies(font, n->fontName));
        font->style = n->style;
        font->weightKeyword = n->weightKeyword;
        font->variantKeyword = n->variantKeyword;
        font->styleKeyword = n->styleKeyword;
        return Err_none;
    }
    const char* baseFont = optionalName(doc, dict, "BaseFont");
    if (baseFont == nullptr) {
        ERR_TRY(setFamilies(font, u"Times-Roman"));
    } else {
        // "ABCDEF+Arial-BoldMT" loses its subset prefix, gives the families "Arial-BoldMT,Arial"
        // and the style word "BoldMT". "Arial,Italic" gives the family "Arial" and the word
        // "Italic". The full name comes first so that an exact face is preferred to the bare
        // family.
        const char* plus = std::strrchr(baseFont, '+');
        const char* rest = plus != nullptr ? plus + 1 : baseFont;
        const char* comma = std::strchr(rest, ',');
        std::size_t partLength = comma != nullptr ? static_cast<std::size_t>(comma - rest) : std::strlen(rest);
        const char* dash = static_cast<const char*>(std::memchr(rest, '-', partLength));
        char16_t families[300];
        std::size_t k = 0;
        if (partLength > 1) {
            // The limits keep the text inside 300 units: at most 255 from the name, a comma, the
            // family up to 298 in all, and the final zero.
            for (std::size_t i = 0; i < partLength && k < 255; ++i)
                families[k++] = static_cast<unsigned char>(rest[i]);
            if (dash != nullptr) {
                families[k++] = u',';
                for (const char* p = rest; p < dash && k < 298; ++p)
                    families[k++] = static_cast<unsigned char>(*p);
            }
        } else {
            for (const char* p = "Times"; *p != 0; ++p)
                families[k++] = static_cast<unsigned char>(*p);
        }
        families[k] = 0;
        ERR_TRY(setFamilies(font, families));
        // The part after the dash is preferred, then the part after the comma. A name with neither
        // is searched as a whole, so "ArialBold" still counts as bold.
        const char* words = dash != nullptr ? dash + 1 : comma != nullptr ? comma + 1 : baseFont;
        analyseStyle(words, font);
    }
    // Kept in the record because createSubstitute may resolve it right after this call; from then
    // on the branch at the top answers from these fields.
    if (n != nullptr) {
        n->style = font->style;
        n->weightKeyword = font->weightKeyword;
        n->variantKeyword = font->variantKeyword;
        n->styleKeyword = font->styleKeyword;
    }
    return Err_none;
}

// Cuts the families at the first comma into at most two names: "Arial-BoldMT,Arial" gives 2. The
// names point into buffer, which must live as long as they are used. Text beyond capacity - 1
// units is dropped, and a further comma stays part of the second name.
std::uint32_t PdfFont_splitFamilies(const PdfFont* font, const char16_t* names[2], char16_t* buffer,
                                    std::uint32_t capacity)
{
    names[0] = names[1] = nullptr;
    if (font->families == nullptr || capacity == 0)
        return 0;
    std::uint32_t k = 0, count = 0;
    names[count++] = buffer;
    for (const char16_t* p = font->families; *p != 0 && k + 1 < capacity; ++p) {
        if (*p == u',' && count < 2) {
            buffer[k++] = 0;
            names[count++] = buffer + k;
        } else {
            buffer[k++] = *p;
        }
    }
    buffer[k] = 0;
    return count;
}

// ---- Loading and release ----

void PdfFont_free(PdfFont* font)
{
    // The native and type3 records are not freed here: they hang on the font dictionary as tags
    // and serve the next Tf.
    if (font == nullptr)
        return;
    FontEngine_closeFont(font->instance);
    Heap_free(font->families);
    Heap_free(font);
}

void PdfFont_release(PdfDoc*, PdfInterp* interp)
{
    PdfGState* g = interp->gstate;
    PdfFont* font = g->font;
    g->font = nullptr;
    // After a save the outer state may point to the same font; it is then just detached here, and
    // the outer state still needs it.
    if (font == nullptr || (g->saved != nullptr && g->saved->font == font))
        return;
    // The text state remembers the font it last styled for. Left in place, the pointer would
    // dangle, and a new font at the same address could be taken for the old one.
    if (interp->text.styledFont == font)
        interp->text.styledFont = nullptr;
    PdfFont_free(font);
}

ErrorNumber PdfFont_load(PdfDoc* doc, PdfInterp* interp, PdfObject* dict)
{
    auto* font = static_cast<PdfFont*>(Heap_calloc(1, sizeof(PdfFont)));
    if (font == nullptr)
        return Err_outOfMemory;
    font->style = PdfFont_defaultStyle;
    font->weightKeyword = font->variantKeyword = font->styleKeyword = PdfFont_keywordNormal;
    ErrorNumber e = Err_none;
    void* tag = nullptr;
    if (dict == nullptr || dict->kind != PdfKind_dictionary)
        e = Err_pdfNotDictionary;
    if (e == Err_none)
        e = cached(doc, dict, k_type3Key, &tag);
    if (e == Err_none && tag != nullptr) {
        font->type3 = static_cast<PdfType3Font*>(tag);
    } else if (e == Err_none) {
        e = cached(doc, dict, k_nativeKey, &tag);
        // A cached record that cannot be read is no reason to fail: the error is deferred and the
        // font is loaded afresh from the dictionary.
        if (e != Err_none) {
            PdfDoc_deferError(doc, e);
            e = Err_none;
            tag = nullptr;
        }
        if (tag != nullptr) {
            font->native = static_cast<PdfNativeFont*>(tag);
            // The cached way: the encoding, CMap and program are ready in the record, and just the
            // families and style of this new PdfFont have to be filled in.
            e = PdfFont_setFamilyAndStyle(doc, dict, font);
        } else {
            const char* subtype = optionalName(doc, dict, "Subtype");
            subtype = subtype != nullptr ? subtype : "";
            if (std::strcmp(subtype, "Type0") == 0) {
                e = loadType0(doc, dict, font);
            } else if (std::strcmp(subtype, "Type1") == 0) {
                e = loadSimple(doc, dict, font, 1);
            } else if (std::strcmp(subtype, "MMType1") == 0) {
                e = loadSimple(doc, dict, font, 2);
            } else if (std::strcmp(subtype, "TrueType") == 0) {
                e = loadSimple(doc, dict, font, 3);
            } else if (std::strcmp(subtype, "Type3") == 0) {
                PdfType3Font* t3 = nullptr;
                e = PdfType3_load(doc, dict, &t3);
                if (e == Err_none) {
                    // Once tagged, the Type 3 record belongs to the dictionary. If tagging fails
                    // it is still ours and is freed at once.
                    e = PdfDict_addTag(doc, dict, k_type3Key, freeType3, t3);
                    if (e != Err_none)
                        PdfType3_free(t3);
                }
                if (e == Err_none) {
                    PdfType3_readResources(doc, dict, t3);
                    font->type3 = t3;
                }
            } else {
                // An unknown or missing Subtype still gives a usable font: it has no record, so
                // its strings are read as Latin-1 and drawn in the family of BaseFont.
                PdfDoc_deferError(doc, Err_pdfFontSubtype);
                e = PdfFont_setFamilyAndStyle(doc, dict, font);
            }
        }
    }
    // Objects not kept can be dropped by PdfDoc_trimCache, and the tag goes with its dictionary.
    // Keeping the dictionary saves parsing the program again and adding another copy to
    // doc->fonts; an unresolved record is cheap to build again.
    if (e == Err_none && font->native != nullptr && font->native->resolved)
        PdfObject_markKept(dict);
    if (e == Err_none && font->type3 != nullptr)
        PdfObject_markKept(dict);
    // Type 3 fonts have no face in the engine, so no instance is opened for them.
    if (e == Err_none && font->type3 == nullptr && font->families != nullptr)
        e = openInstance(doc, font);
    if (e != Err_none) {
        PdfFont_free(font);
        return e;
    }
    // The pointer is simply overwritten, so the caller has to call PdfFont_release before loading.
    // On failure this line is not reached and the graphics state is unchanged.
    interp->gstate->font = font;
    return Err_none;
}
