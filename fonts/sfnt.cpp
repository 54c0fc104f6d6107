// The sfnt reader: files and collections, sfnt data in memory, the table
// directory, the header tables (head, maxp, hhea, OS/2, kern header) and
// names and style from the name table.
#include "fonts/sfnt.h"

#include <cstring>

#include "fonts/sfnt_internal.h"
#include "platform/heap.h"
#include "runtime/format.h"
#include "runtime/ustr.h"

namespace {

// Turns sfnt data, from a file, a collection or memory, into Font objects ready for lazy glyph
// access. makeFont joins a font, a zeroed table directory and a reader; Sfnt_open then fills the
// directory and metrics and installs the callbacks that do later reads. The header readers share
// the font's one reader, each opening a window on its table and closing it when done. Their order
// matters: head gives the units per em that scale the other metrics, and OS/2 adjusts what hhea
// stored. Failed opens are cleaned up through Font_destroy, which reaches sfntDestroy once the
// directory is attached.
constexpr std::uint32_t tag(const char (&t)[5])
{
    // The first letter goes into the top byte, matching a tag read as a big-endian 32-bit value.
    // The inner casts keep a char from being sign-extended.
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(t[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(t[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(t[2])) << 8 | static_cast<std::uint8_t>(t[3]);
}

// Two orders must hold together: ascending numeric value for the binary search in findTag
// (capitals sort before small letters), and the order of the SfntTable enumerators, because the
// index found here is used directly as the index into the directory's arrays.
constexpr std::uint32_t knownTags[SfntTable_count] = {
    tag("GDEF"), tag("GSUB"), tag("OS/2"), tag("cmap"), tag("ffhm"), tag("ffst"), tag("glyf"), tag("head"),
    tag("hhea"), tag("hmtx"), tag("kern"), tag("loca"), tag("maxp"), tag("name"), tag("sloc"),
};

// Bounds the face count read from a collection header before it sizes any allocation or loop.
constexpr std::uint32_t maxCollectionFaces = 256;

// Index of a table tag by binary search, or -1 for a table the reader has no use for. With the 15
// entries above, "head" is found at the first probe, mid = (0 + 14) / 2 = 7.
int findTag(std::uint32_t t)
{
    int lo = 0, hi = SfntTable_count - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        if (knownTags[mid] == t)
            return mid;
        if (knownTags[mid] < t)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

// Records offset and length of each known table and checks that a usable set is present. Tables
// that are not listed keep the zero length from the directory's zeroed allocation, so zero length
// means absent everywhere in the reader.
ErrorNumber readDirectory(Font* font, SfntDirectory* dir, std::uint64_t faceOffset)
{
    FontStream* r = font->stream;
    // Only the 12-byte header can be asked for at first, as the table count inside it decides how
    // long the directory is.
    ERR_TRY(FontStream_beginWindow(r, faceOffset, 12));
    std::uint32_t version;
    ERR_TRY(FontStream_readU32(r, &version));
    // Only TrueType outlines are accepted; an OpenType file with CFF outlines starts with "OTTO"
    // and is refused here.
    if (version != 0x00010000u && version != tag("true"))
        return Err_fontUnsupported;
    std::uint16_t numTables;
    ERR_TRY(FontStream_readU16(r, &numTables));
    // Widens the window to header and records together: 10 tables make 10 * 16 + 12 = 172 bytes.
    ERR_TRY(FontStream_setWindowLength(r, static_cast<std::uint64_t>(numTables) * 16 + 12));
    // Passes the three 16-bit binary search hints; the records are scanned in sequence instead.
    ERR_TRY(FontStream_skip(r, 6));
    for (std::uint32_t i = 0; i < numTables; ++i) {
        std::uint32_t t, checksum, offset, length;
        ERR_TRY(FontStream_readU32(r, &t));
        ERR_TRY(FontStream_readU32(r, &checksum));
        ERR_TRY(FontStream_readU32(r, &offset));
        ERR_TRY(FontStream_readU32(r, &length));
        int k = findTag(t);
        // Unknown tags are ignored. Should a tag occur twice, the later record replaces the
        // earlier one.
        if (k >= 0) {
            dir->offset[k] = offset;
            dir->length[k] = length;
        }
    }
    FontStream_endWindow(r);
    auto has = [dir](SfntTable t) { return dir->length[t] != 0; };
    if (!has(SfntTable_head) || !has(SfntTable_maxp) || !has(SfntTable_hhea) || !has(SfntTable_glyf))
        return Err_fontTablesMissing;
    // Two layouts pass: one of sloc, ffst and ffhm present demands all three plus cmap, and
    // otherwise hmtx and loca are needed. A font of the first layout passes this check but is then
    // refused by Sfnt_open for its ffst table.
    if (has(SfntTable_sloc) || has(SfntTable_ffst) || has(SfntTable_ffhm)) {
        if (!has(SfntTable_cmap) || !has(SfntTable_sloc) || !has(SfntTable_ffst) || !has(SfntTable_ffhm))
            return Err_fontTablesMissing;
    } else if (!has(SfntTable_hmtx) || !has(SfntTable_loca)) {
        return Err_fontTablesMissing;
    }
    return 0;
}

// Must run before any reader that calls Sfnt_toFontUnits, which divides by the units per em set
// here.
ErrorNumber readHead(Font* font, SfntDirectory* dir)
{
    FontStream* r = font->stream;
    ERR_TRY(Sfnt_beginTable(font, SfntTable_head));
    ERR_TRY(FontStream_skip(r, 16));
    ERR_TRY(FontStream_readU16(r, &font->headFlags));
    ERR_TRY(FontStream_readU16(r, &font->unitsPerEm));
    // The reader stands at byte 20 after the units per em; the location format is at byte 50.
    ERR_TRY(FontStream_skip(r, 50 - 20));
    ERR_TRY(FontStream_readU16(r, &dir->indexToLocFormat));
    FontStream_endWindow(r);
    // Every value is divided by the units per em: a font without them is
    // not a font the engine can use.
    if (font->unitsPerEm == 0)
        return Err_fontUnsupported;
    return 0;
}

ErrorNumber readMaxp(Font* font)
{
    ERR_TRY(Sfnt_beginTable(font, SfntTable_maxp));
    ERR_TRY(FontStream_skip(font->stream, 4));
    ERR_TRY(FontStream_readU16(font->stream, &font->glyphCount));
    FontStream_endWindow(font->stream);
    return 0;
}

// Takes vertical metrics in font units and the count of full hmtx records. readOs2 builds on the
// ascent, descent and line gap left here, so it has to come later.
ErrorNumber readHhea(Font* font, SfntDirectory* dir)
{
    FontStream* r = font->stream;
    ERR_TRY(Sfnt_beginTable(font, SfntTable_hhea));
    std::uint16_t ascender, descender, lineGap;
    ERR_TRY(FontStream_skip(r, 4));
    ERR_TRY(FontStream_readU16(r, &ascender));
    ERR_TRY(FontStream_readU16(r, &descender));
    ERR_TRY(FontStream_readU16(r, &lineGap));
    // From byte 10, just after the line gap, to the metric count at byte 34.
    ERR_TRY(FontStream_skip(r, 34 - 10));
    ERR_TRY(FontStream_readU16(r, &dir->numberOfHMetrics));
    FontStream_endWindow(r);
    // An ascent or descent already set on the font is kept at this point. The cast restores the
    // sign: a descender read as 0xFF38 is -200, which at 1000 units per em becomes -3276.
    if (font->ascent == Font_unknown)
        font->ascent = Sfnt_toFontUnits(font, static_cast<std::int16_t>(ascender));
    if (font->descent == Font_unknown)
        font->descent = Sfnt_toFontUnits(font, static_cast<std::int16_t>(descender));
    font->lineGap = Sfnt_toFontUnits(font, static_cast<std::int16_t>(lineGap));
    return 0;
}

// The table is optional; without it the hhea metrics stand. Longer tables give more: the average
// advance first, then the Unicode ranges, then the Windows metrics.
ErrorNumber readOs2(Font* font, SfntDirectory* dir)
{
    if (dir->length[SfntTable_OS2] == 0)
        return 0;
    FontStream* r = font->stream;
    ERR_TRY(Sfnt_beginTable(font, SfntTable_OS2));
    std::uint16_t avg;
    ERR_TRY(FontStream_skip(r, 2));
    ERR_TRY(FontStream_readU16(r, &avg));
    // Kept in font units, like every other metric of the font.
    font->averageAdvance = Sfnt_toFontUnits(font, static_cast<std::int16_t>(avg));
    // The first version of the table ends before the Unicode ranges and the
    // Windows metrics: read what the table holds.
    if (FontStream_left(r) >= 58 - 4) {
        // From byte 4 to the Unicode ranges at byte 42, which end at byte 58; hence the length
        // test above.
        ERR_TRY(FontStream_skip(r, 42 - 4));
        for (std::uint32_t& range : font->unicodeRanges)
            ERR_TRY(FontStream_readU32(r, &range));
    }
    // The two Windows metrics occupy bytes 74 to 77. The length in the directory is tested so that
    // a shorter table skips them rather than failing.
    if (dir->length[SfntTable_OS2] >= 78) {
        std::uint16_t winAscent, winDescent;
        ERR_TRY(FontStream_seekInWindow(r, 74));
        ERR_TRY(FontStream_readU16(r, &winAscent));
        ERR_TRY(FontStream_readU16(r, &winDescent));
        std::int32_t a = static_cast<std::int16_t>(Sfnt_toFontUnits(font, winAscent));
        std::int32_t d = static_cast<std::int16_t>(Sfnt_toFontUnits(font, winDescent));
        // Keeps the line at least as tall as hhea asks, putting the surplus above the ascent. With
        // ascent 15000, descent -4000, gap 1000 and Windows values 15500 and 3500, extra is 20000
        // - 19000 = 1000, giving ascent 16500 and descent -3500. A negative surplus is dropped.
        std::int64_t extra = static_cast<std::int64_t>(font->ascent) - font->descent + font->lineGap - a - d;
        font->ascent = a + static_cast<std::int32_t>(extra > 0 ? extra : 0);
        // The Windows descent counts downwards as positive, while the font's descent is negative
        // below the baseline.
        font->descent = -d;
    }
    FontStream_endWindow(r);
    return 0;
}

// Finds the first subtable the kerning code can use and stores where its data lies, relative to
// the kern table. When none fits, kernLength stays 0 and Sfnt_open installs no kerning callback.
ErrorNumber readKernHeader(Font* font, SfntDirectory* dir)
{
    if (dir->length[SfntTable_kern] == 0)
        return 0;
    FontStream* r = font->stream;
    ERR_TRY(Sfnt_beginTable(font, SfntTable_kern));
    std::uint16_t version, nTables;
    ERR_TRY(FontStream_readU16(r, &version));
    if (version != 0) {  // the Apple form: no kerning
        FontStream_endWindow(r);
        return 0;
    }
    ERR_TRY(FontStream_readU16(r, &nTables));
    // Subtables start after the 16-bit version and count.
    std::uint64_t position = 4;
    for (std::uint32_t i = 0; i < nTables; ++i) {
        std::uint16_t subVersion, length, coverage;
        ERR_TRY(FontStream_seekInWindow(r, position));
        if (FontStream_left(r) < 6)
            break;
        ERR_TRY(FontStream_readU16(r, &subVersion));
        ERR_TRY(FontStream_readU16(r, &length));
        ERR_TRY(FontStream_readU16(r, &coverage));
        // Coverage 1 means plain horizontal kerning in format 0, the sorted pair list. The
        // smallest useful length is 20: 6 bytes of subtable header, 8 of pair list header and one
        // 6-byte pair.
        if (subVersion == 0 && length >= 20 && coverage == 1) {
            // Offset and length leave out the 6-byte subtable header, so a subtable of length 20
            // is stored with length 14.
            dir->kernOffset = static_cast<std::uint32_t>(position + 6);
            dir->kernLength = length - 6u;
            break;
        }
        // A length shorter than the subtable's own header cannot lead to the next subtable, so the
        // search ends without kerning.
        if (length < 6)
            break;
        position += length;
    }
    FontStream_endWindow(r);
    return 0;
}

bool isSpace(char16_t c)
{
    return c == u' ' || (c >= 9 && c <= 13);
}

// Names and style from the Windows English records of the name table.
ErrorNumber readNames(Font* font)
{
    SfntDirectory* dir = Sfnt_directory(font);
    // Style and names are reset first, so a font without a name table ends up regular and unnamed
    // instead of failing.
    font->style = FontStyle_regular;
    ERR_TRY(Font_setNames(font, nullptr));
    if (dir->length[SfntTable_name] == 0)
        return 0;
    FontStream* r = font->stream;
    ERR_TRY(Sfnt_beginTable(font, SfntTable_name));
    std::uint16_t format, count, stringOffset;
    ERR_TRY(FontStream_readU16(r, &format));
    ERR_TRY(FontStream_readU16(r, &count));
    ERR_TRY(FontStream_readU16(r, &stringOffset));
    std::uint32_t style = FontStyle_regular;
    char16_t text[256];
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint16_t rec[6];
        // Each record is sought afresh because reading the previous record's string moved the
        // reader. Records are 12 bytes after a 6-byte header: record 3 is at 42.
        ERR_TRY(FontStream_seekInWindow(r, 6 + static_cast<std::uint64_t>(i) * 12));
        for (std::uint16_t& w : rec)
            ERR_TRY(FontStream_readU16(r, &w));
        std::uint16_t platform = rec[0], encoding = rec[1], language = rec[2], nameId = rec[3];
        // Windows platform, symbol or Unicode BMP encoding, US English; the strings of such
        // records are UTF-16.
        if (platform != 3 || (encoding != 0 && encoding != 1) || language != 0x0409)
            continue;
        // 1 is the family, 2 the subfamily, 4 the full name and 6 the PostScript name. The
        // subfamily only sets style bits; the other three become names of the font.
        if (nameId != 1 && nameId != 2 && nameId != 4 && nameId != 6)
            continue;
        // The record gives a length in bytes. Longer strings are cut to 255 units to leave room
        // for the terminator in text.
        std::uint32_t units = rec[4] / 2u;
        if (units > 255)
            units = 255;
        // Errors from here to the end of the string are held in e and skip just this record,
        // unlike errors in the record itself, which fail the open.
        ErrorNumber e = FontStream_seekInWindow(r, static_cast<std::uint64_t>(stringOffset) + rec[5]);
        std::uint32_t n = 0;
        for (; e == 0 && n < units; ++n) {
            std::uint16_t u;
            e = FontStream_readU16(r, &u);
            text[n] = static_cast<char16_t>(u);
        }
        if (e != 0)
            continue;  // a record pointing outside the table names nothing
        text[n] = 0;
        if (nameId == 2) {
            if (UStr_findNarrow(text, "Italic"))
                style |= FontStyle_italic;
            if (UStr_findNarrow(text, "Oblique"))
                style |= FontStyle_oblique;
            // Slant bits add up, but a weight replaces the one before: "Bold Italic" gives bold
            // and italic. "Light" is tested first and wins if both words occur.
            if (UStr_findNarrow(text, "Light"))
                style = (style & ~FontStyle_weightMask) | FontStyle_light;
            else if (UStr_findNarrow(text, "Bold"))
                style = (style & ~FontStyle_weightMask) | FontStyle_bold;
            continue;
        }
        const char16_t* start = text;
        while (*start != 0 && isSpace(*start))
            ++start;
        // Names from files thus hold no colon, the separator in the names Font_createTrueType
        // makes up for memory fonts.
        for (char16_t* p = const_cast<char16_t*>(start); *p != 0; ++p)
            if (*p == u':')
                *p = u';';
        ERR_TRY(Font_appendName(font, start, font->style));
    }
    FontStream_endWindow(r);
    font->style = style;
    return 0;
}

// Frees the lazily made tables first, while the directory still exists, and the reader before the
// memory block it reads from. The directory's data is set only for memory fonts, which own their
// block.
void sfntDestroy(Font* font)
{
    TrueType_freeTables(font);
    Cmap_release(font);
    SfntDirectory* dir = Sfnt_directory(font);
    FontStream_destroy(font->stream);
    if (dir != nullptr) {
        Heap_free(dir->data);
        Heap_free(dir);
    }
    Heap_free(font);
}

// A font of kind over a fresh reader of path (or of memory).
ErrorNumber makeFont(EngineContext* ctx, std::int32_t kind, const char* path, const void* memory,
                     std::uint64_t length, Font** out)
{
    *out = nullptr;
    Font* font;
    ERR_TRY(Font_create(ctx, kind, 0, nullptr, &font));
    // Zeroed memory matters: readDirectory writes only the tables it finds, and a zero length
    // marks the rest as absent.
    SfntDirectory* dir = static_cast<SfntDirectory*>(Heap_calloc(1, sizeof(SfntDirectory)));
    if (dir == nullptr) {
        Font_destroy(font);
        return Err_outOfMemory;
    }
    // The directory and the destroy callback are attached before the reader is created, so that if
    // this fails Font_destroy releases the directory too.
    font->sharedOutlineTable = dir;
    font->destroy = sfntDestroy;
    ErrorNumber e = FontStream_create(ctx, path, memory, length, FontStream_bigEndian, &font->stream);
    if (e != 0) {
        Font_destroy(font);
        return e;
    }
    *out = font;
    return 0;
}

// Opens one face and closes its file again whether or not that worked, so that many fonts can
// exist without holding files open. With named false the name table is not read.
ErrorNumber openFace(EngineContext* ctx, std::int32_t kind, const char* path, std::uint64_t offset,
                     std::int32_t preference, bool named, Font** out)
{
    Font* font;
    ERR_TRY(makeFont(ctx, kind, path, nullptr, 0, &font));
    ErrorNumber e = Sfnt_open(font, offset, preference);
    if (e == 0 && named)
        e = readNames(font);
    FontStream_close(font->stream);
    if (e != 0) {
        Font_destroy(font);
        return e;
    }
    *out = font;
    return 0;
}

}  // namespace

// Converts a value in the font's own units to 16384 units per em, rounding towards zero: 1024 at
// 2048 units per em gives 8192. The product is formed in 64 bits so that it cannot overflow for
// any v.
std::int32_t Sfnt_toFontUnits(const Font* font, std::int32_t v)
{
    if (font->unitsPerEm == 0)
        return 0;
    return static_cast<std::int32_t>(static_cast<std::int64_t>(v) * 16384 / font->unitsPerEm);
}

// Opens a window on one table, in which positions count from the table's start. An absent table
// gives Err_notFound, so readers of optional tables test the length first and return success.
ErrorNumber Sfnt_beginTable(Font* font, SfntTable table)
{
    SfntDirectory* dir = Sfnt_directory(font);
    if (dir == nullptr || dir->length[table] == 0)
        return Err_notFound;
    return FontStream_beginWindow(font->stream, dir->offset[table], dir->length[table]);
}

std::int32_t Sfnt_fileKind(const char* path)
{
    const char* dot = path != nullptr ? std::strrchr(path, '.') : nullptr;
    // The length of 4 includes the dot. The slash test rejects a dot in a directory name: for
    // "a.b/c" the last dot starts ".b/c", which is also 4 long.
    if (dot == nullptr || std::strlen(dot) != 4 || std::strchr(dot, '/') != nullptr)
        return FontKind_notFont;
    char ext[4];
    for (int i = 0; i < 3; ++i) {
        char c = dot[1 + i];
        ext[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    ext[3] = 0;
    if (std::strcmp(ext, "ttf") == 0)
        return FontKind_trueType;
    if (std::strcmp(ext, "ttc") == 0)
        return FontKind_collectionFace;
    if (std::strcmp(ext, "ffs") == 0)
        return FontKind_compressed;
    if (std::strcmp(ext, "qvx") == 0)
        return FontKind_sfntMapped;
    return FontKind_notFont;
}

ErrorNumber Sfnt_openFile(EngineContext* ctx, const char* path, Font*** faces, std::uint32_t* count)
{
    *faces = nullptr;
    *count = 0;
    std::int32_t kind = Sfnt_fileKind(path);
    if (kind == FontKind_notFont || kind == FontKind_compressed)
        return Err_fontUnsupported;
    if (kind != FontKind_collectionFace) {
        Font** list = static_cast<Font**>(Heap_alloc(sizeof(Font*)));
        if (list == nullptr)
            return Err_outOfMemory;
        ErrorNumber e = openFace(ctx, kind, path, 0, CmapChoice_unicode, kind == FontKind_trueType, &list[0]);
        if (e != 0) {
            Heap_free(list);
            return e;
        }
        *faces = list;
        *count = 1;
        return 0;
    }
    // A collection: the header names each face's offset.
    FontStream* r;
    // This reader serves the collection header alone; each face gets a reader of its own in
    // openFace.
    ERR_TRY(FontStream_create(ctx, path, nullptr, 0, FontStream_bigEndian, &r));
    std::uint32_t n = 0;
    std::uint32_t* offsets = nullptr;
    ErrorNumber e = FontStream_beginWindow(r, 0, 12);
    // Passes the collection tag and version; the face count follows at byte 8.
    if (e == 0)
        e = FontStream_skip(r, 8);
    if (e == 0)
        e = FontStream_readU32(r, &n);
    if (e == 0 && (n == 0 || n > maxCollectionFaces))
        e = Err_fontUnsupported;
    // The window grows to take in one 32-bit offset per face: 3 faces need 12 + 12 = 24 bytes.
    if (e == 0)
        e = FontStream_setWindowLength(r, 12 + 4ull * n);
    if (e == 0) {
        offsets = static_cast<std::uint32_t*>(Heap_alloc(4ull * n));
        if (offsets == nullptr)
            e = Err_outOfMemory;
    }
    for (std::uint32_t i = 0; e == 0 && i < n; ++i)
        e = FontStream_readU32(r, &offsets[i]);
    FontStream_destroy(r);
    Font** list = nullptr;
    if (e == 0) {
        // Zeroed so that faces never opened are null entries when the clean-up below goes through
        // the whole list.
        list = static_cast<Font**>(Heap_calloc(n, sizeof(Font*)));
        if (list == nullptr)
            e = Err_outOfMemory;
    }
    std::uint32_t made = 0;
    // The first face that fails ends the loop and the whole collection is given up, including
    // faces already opened.
    for (; e == 0 && made < n; ++made)
        e = openFace(ctx, FontKind_collectionFace, path, offsets[made], CmapChoice_matchNothing, true, &list[made]);
    Heap_free(offsets);
    if (e != 0) {
        for (std::uint32_t i = 0; list != nullptr && i < n; ++i)
            Font_destroy(list[i]);
        Heap_free(list);
        return e;
    }
    *faces = list;
    *count = n;
    return 0;
}

// On failure the font is left partly filled, and the caller must destroy it; openFace and
// Font_createTrueType both do.
ErrorNumber Sfnt_open(Font* font, std::uint64_t faceOffset, std::int32_t cmapPreference)
{
    SfntDirectory* dir = Sfnt_directory(font);
    ERR_TRY(readDirectory(font, dir, faceOffset));
    if (dir->length[SfntTable_ffst] != 0)
        return Err_fontUnsupported;
    ERR_TRY(readHead(font, dir));
    ERR_TRY(readMaxp(font));
    ERR_TRY(Cmap_chooseSubtable(font, cmapPreference));
    ERR_TRY(readHhea(font, dir));
    ERR_TRY(readOs2(font, dir));
    ERR_TRY(readKernHeader(font, dir));
    font->outline = TrueType_outline;
    font->advance = TrueType_advance;
    font->glyphLocation = Sfnt_glyphLocation;
    // Installed only when readKernHeader found a usable subtable.
    if (dir->kernLength != 0)
        font->kerning = TrueType_kerning;
    // Without a chosen character map, codes go through the identity map; otherwise through the
    // lazy one.
    font->map = font->cmapChoice == CmapChoice_none ? Cmap_identityMap : Cmap_lazyMap;
    font->destroy = sfntDestroy;
    // Comes last, when the header tables have supplied all the metrics they hold.
    Font_completeMetrics(font);
    return 0;
}

ErrorNumber Font_createTrueType(EngineContext* ctx, void* data, std::size_t length, Font** out,
                                std::int32_t cmapPreference, std::uint32_t flags)
{
    *out = nullptr;
    Font* font;
    ErrorNumber e = makeFont(ctx, FontKind_sfntMemory, nullptr, data, length, &font);
    if (e != 0) {
        // The directory does not own the block yet, so Font_destroy inside makeFont could not have
        // freed it. Once it is stored in the directory below, destroying the font frees it, and
        // freeing it here as well would be a double free.
        Heap_free(data);
        return e;
    }
    Sfnt_directory(font)->data = data;
    e = Sfnt_open(font, 0, cmapPreference);
    // The symbol table needs a chosen subtable; it is built for a symbol subtable or when the flag
    // asks for it.
    if (e == 0 && font->cmapChoice != CmapChoice_none &&
        (font->cmapChoice == CmapChoice_symbol || (flags & TrueTypeFlag_symbolTable)))
        e = Cmap_buildSymbolTable(font);
    if (e == 0) {
        char name[64];
        // The font's address keeps the names of memory fonts that exist at the same time distinct.
        // Their name table is not read.
        Format_snprintf(name, sizeof name, "%s:TrueType:%p", "torvexEmbedded", static_cast<void*>(font));
        char16_t* wide = UStr_dupNarrow(name);
        e = wide != nullptr ? Font_setNames(font, wide) : Err_outOfMemory;
        Heap_free(wide);
    }
    if (e != 0) {
        Font_destroy(font);
        return e;
    }
    *out = font;
    return 0;
}
