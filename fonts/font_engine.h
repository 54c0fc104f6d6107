// The font engine: the one service through which text is measured and
// drawn. Its record (FontManager) hangs on the engine context; callers hold
// FontInstances (a font set under a transform) and measure runs of UTF-16
// text with them; documents register fonts of their own (Forge fonts,
// TrueType data in memory).
#pragma once

struct Url;

#include <cstddef>
#include <cstdint>

#include "fonts/font.h"
#include "graphics/transform.h"
#include "platform/pal_thread.h"

struct EngineContext;
struct FontMap;
struct GfxPath;
struct GlyphCache;
struct StandardMetrics;
struct FontLatinAdvances;

constexpr std::uint32_t FontInstance_maxFonts = 8;

// One font in use by instances, shared between them.
struct FontEntry {
    std::int32_t useCount;  // instance slots that hold it
    std::int32_t ownsFont;  // a font made by matching for it: destroyed with the entry
    Font* font;
    void* paintState;       // glyph painting record (text drawing)
    void* decoration;       // text decoration record (text drawing)
};

// A standard-metrics service that matching calls for styles with bit 0x1000
// in place of the engine's own standard metrics (base14.h), which answer
// when none is installed (tests install their own).
// make answers whether family is one of the 14 standard PostScript fonts
// that the standard metrics know; if so it makes a font of kind 52 over
// base in *out (raising the metrics' use count), else *out stays null.
// release lowers that use count and destroys such a font.
struct FontStandardHooks {
    ErrorNumber (*make)(EngineContext* ctx, const char16_t* family, std::uint32_t style, Font* base, Font** out);
    void (*release)(EngineContext* ctx, Font* font);
};
// Installs a standard-metrics service on the engine (null hooks go back to
// the engine's own); nothing happens without an engine.
void FontEngine_setStandardHooks(EngineContext* ctx, const FontStandardHooks* hooks);

struct FontManager {
    PalLock lock;  // serialises every font operation
    Url* fontDirectory;  // the font directory given to FontEngine_configure
    FontMap* fontMap;    // faces of the font map and the directory scans
    FontStandardHooks standardHooks;
    struct {
        std::uint32_t capacity, count;
        Font** fonts;
    } registeredFonts;
    Font* spacesFont;
    StandardMetrics* standardMetrics;  // metrics of the 14 standard fonts (base14.h)
    FontEntry** entries;
    std::uint32_t entryCount, entryCapacity;
    GlyphCache* pathCache;      // converted glyph outlines (null: none)
    GlyphCache* clipMaskCache;  // glyph coverage masks (null: none)
    std::uint32_t cachesFixed;  // nonzero: both caches 256 (kilobytes) whatever the settings
    std::size_t scratchCapacity;
    std::uint8_t* scratch;  // the glyph-run work buffer
};

struct FontInstance {
    FontManager* manager;
    GfxTransform transform;
    FontEntry* entries[FontInstance_maxFonts];
    std::uint32_t entryCount;
    Font* alterFont;
    std::int32_t refCount;
    // The advances of the characters below 256 read once, made on the first
    // measurement (null until then, or when they cannot be made).
    FontLatinAdvances* latin;
    std::uint32_t latinState;  // 0 not tried, 1 made, 2 not possible
};

// Run flags of measuring and drawing.
enum : std::uint32_t {
    RunFlag_underline = 1,
    RunFlag_overline = 2,
    RunFlag_lineThrough = 4,
    RunFlag_kerning = 8,
    RunFlag_collapseSpace = 16,
    RunFlag_rightToLeft = 32,
    RunFlag_skipUnmapped = 64,
    RunFlag_noMaskCache = 128,
};

// The caller's decoration record.
struct TextDecoration {
    std::int32_t underlineCount;
    std::int32_t thickness;   // 1/65536 inch; 0 or less = the font's
    std::int32_t continuous;  // 0 = lines stop at spaces
};

// A run built for an instance: arrays of count entries in the manager's
// scratch buffer (valid until the next run), and the mask of fonts used.
struct GlyphRun {
    std::uint32_t count;
    char16_t* characters;
    std::uint16_t* glyphs;     // 0 unmapped, 0xFFFF removed
    std::int16_t* sideBearings;
    std::uint16_t* advances;   // font units
    std::uint8_t* fontIndex;   // low 3 bits: the instance's font
    std::uint32_t usedMask;
};

// How a run of text is set: size (16.16 points), run flags, decoration
// record (null: one line of the font's thickness), letter and word spacing
// (1/65536 inch).
struct TextRunStyle {
    std::int32_t size;
    std::uint32_t flags;
    const TextDecoration* decoration;
    std::int32_t letterSpacing;
    std::int32_t wordSpacing;
};

// A run built once, then measured and drawn as often as needed (a line of
// layout is measured to find its break, then drawn): the glyph run in the
// record's own buffer, the instance it was built for (borrowed: it must
// outlive every use of the record) and the style it was built with.
// Zero-initialise it; building again reuses the buffer, and
// FontEngine_releaseMeasuredRun frees it.
struct MeasuredRun {
    FontInstance* instance;
    TextRunStyle style;
    GlyphRun run;
    std::uint8_t* storage;
    std::size_t capacity;
};

// ---------------------------------------------------------------------------
// Life cycle

// Makes the manager (lock, spaces font) on ctx->fontManager. 1 or the
// lock's error; on failure nothing is left.
[[nodiscard]] ErrorNumber FontEngine_init(EngineContext* ctx);
// Frees everything the engine holds; null context or manager accepted.
void FontEngine_final(EngineContext* ctx);
// Reads the font map file "map" of the font directory fontsDirectory (a
// directory URL, cloned; null for none), scans the directory's font files
// and opens the standard-font metrics ("psbase14.bfm" there). A missing
// map, metrics file or directory is no error, nor is a font file the engine
// cannot read. On failure the engine is finalised: 2304 for a malformed map
// line, 2309 for a damaged metrics file, 1, stream errors.
[[nodiscard]] ErrorNumber FontEngine_configure(EngineContext* ctx, const Url* fontsDirectory);
// Sizes the two glyph caches from the settings "cache.path.size" and
// "cache.clipmask.size" of section "Font Engine" (default 256 each).
[[nodiscard]] ErrorNumber FontEngine_configureCaches(EngineContext* ctx);
// Makes FontEngine_configureCaches size both caches 256 whatever the
// settings say (the engine options' fontCachesFixed).
void FontEngine_fixCacheSizes(EngineContext* ctx);
// Replaces the glyph caches by new ones for the setting values (kilobytes
// below 1024, else bytes; 0 = no cache); the cached glyphs are dropped. 1.
[[nodiscard]] ErrorNumber FontEngine_setCacheSizes(EngineContext* ctx, std::int64_t pathSize, std::int64_t maskSize);
// Scans one more font directory into the font map (under the engine lock).
// 2309 when some file there was no readable font (the others were added),
// 1, stream errors.
[[nodiscard]] ErrorNumber FontEngine_scanDirectory(EngineContext* ctx, const Url* directoryUrl);
// Enter and leave the engine lock (nothing without an engine).
void FontEngine_lock(EngineContext* ctx);
void FontEngine_unlock(EngineContext* ctx);
// The built-in spaces font "%TorvexFont{Spaces}%".
Font* FontEngine_spacesFont(EngineContext* ctx);

// ---------------------------------------------------------------------------
// Instances

// An instance over fonts[0..count-1] in this order (at most 8; the first
// answers first), transform copied (identity when null). The fonts stay the
// caller's and must outlive the instance. 8 for no fonts or too many, 1.
[[nodiscard]] ErrorNumber FontEngine_openFontSet(EngineContext* ctx, Font* const* fonts, std::uint32_t count,
                                                 const GfxTransform* transform, FontInstance** out);
// An instance for the first of families[0..familyCount-1] (UTF-16 family
// names) that the faces answer in style, with the fallback families, an
// override face and the spaces font after it; transform copied (identity
// when null) and skewed for a slant the face lacks. 2307 when no face is
// known at all, 16, 1; on failure nothing is held.
[[nodiscard]] ErrorNumber FontEngine_openFont(EngineContext* ctx, const char16_t* const* families,
                                              std::uint32_t familyCount, std::uint32_t style,
                                              const GfxTransform* transform, FontInstance** out);
// Drops one reference; the last releases the entries. Null accepted.
void FontEngine_closeFont(FontInstance* instance);
// Adds a reference.
void FontEngine_retainFont(FontInstance* instance);
// Ascent and descent (1/65536 inch, descent negative) of the first font at
// size (16.16 points).
[[nodiscard]] ErrorNumber FontEngine_getMetrics(FontInstance* instance, std::int32_t size, std::int32_t* ascent,
                                                std::int32_t* descent);
// value scaled for sub- and superscripts: kinds 0 and 2 by 0.6, kind 1
// (drop) by 182/65536, kind 3 (rise) by 501/65536, others unchanged.
std::int32_t FontEngine_scriptMetric(FontInstance* instance, std::int32_t kind, std::int32_t value);
// Measures text (length code units) at size: the characters that fit in
// maxWidth (0x7FFFFFFF = no limit) go to *fitCount (null accepted) and their
// box {x0, y0, x1, y1} (1/65536 inch) to box. Errors of the font callbacks, 1.
[[nodiscard]] ErrorNumber FontEngine_measureText(FontInstance* instance, std::int32_t size, std::uint32_t flags,
                                                 const TextDecoration* decoration, std::int32_t maxWidth,
                                                 const char16_t* text, std::uint32_t length,
                                                 std::int32_t letterSpacing, std::int32_t wordSpacing,
                                                 std::uint32_t* fitCount, std::int32_t box[4]);
// What measuring a short text as a whole learnt, kept for a later measure
// of the same text in the same style (a table cell's text measured for the
// column widths, then again when the cell's line is filled): with a limit
// the whole text fits in, that measure gives the same fit and box.
constexpr std::uint32_t FontKeptMeasure_maxLength = 32;
struct FontKeptMeasure {
    FontInstance* instance;  // null: nothing kept
    std::int32_t size;
    std::uint32_t flags;
    TextDecoration decoration;
    std::int32_t letterSpacing, wordSpacing;
    std::uint32_t length;
    std::int64_t units;      // the whole width in the measuring pass's units
    std::int32_t box[4];
    char16_t text[FontKeptMeasure_maxLength];
};
// Measures text as FontEngine_measureText does with no limit and, when kept
// is given, the text is at most FontKeptMeasure_maxLength code units and no
// spacing is negative, keeps the measure in *kept (else kept->instance is
// null). Errors as FontEngine_measureText's.
[[nodiscard]] ErrorNumber FontEngine_measureAndKeep(FontInstance* instance, std::int32_t size, std::uint32_t flags,
                                                    const TextDecoration* decoration, const char16_t* text,
                                                    std::uint32_t length, std::int32_t letterSpacing,
                                                    std::int32_t wordSpacing, std::int32_t box[4],
                                                    FontKeptMeasure* kept);
// A part of a text: its characters from .. to (exclusive).
struct FontSpan {
    std::uint32_t from;
    std::uint32_t to;
};
// Measures each span of text as FontEngine_measureText measures that part
// alone with no limit: its box's width (at least 0) to widths[k] (0 for an
// empty span). With kept, the first span is measured and kept as
// FontEngine_measureAndKeep does. Many short parts of one style (the words
// of a table cell) cost one trip to the font manager. Errors as
// FontEngine_measureText's (every width 0, nothing kept).
[[nodiscard]] ErrorNumber FontEngine_measureSpans(FontInstance* instance, const TextRunStyle* style,
                                                  const char16_t* text, const FontSpan* spans, std::uint32_t count,
                                                  std::int32_t* widths, FontKeptMeasure* kept);
// True, with *fitCount (null accepted) and box as FontEngine_measureText
// would give them, when kept holds the measure of the same text (compared
// character by character) with the same instance, size, flags, decoration
// and spacing, and the whole text fits in maxWidth; false (nothing written)
// otherwise: the caller measures.
bool FontEngine_useKept(const FontKeptMeasure* kept, FontInstance* instance, std::int32_t size, std::uint32_t flags,
                        const TextDecoration* decoration, std::int32_t maxWidth, const char16_t* text,
                        std::uint32_t length, std::int32_t letterSpacing, std::int32_t wordSpacing,
                        std::uint32_t* fitCount, std::int32_t box[4]);
// The box of the whole text, mapped through transform (null: as measured).
[[nodiscard]] ErrorNumber FontEngine_textBounds(FontInstance* instance, std::int32_t size, std::uint32_t flags,
                                                const TextDecoration* decoration, const char16_t* text,
                                                std::uint32_t length, std::int32_t letterSpacing,
                                                std::int32_t wordSpacing, const GfxTransform* transform,
                                                std::int32_t box[4]);
// Builds text (length code units) for the instance and style into run,
// replacing what it held: measuring and drawing the record then share one
// built run. On failure the record holds an empty run. 8 for a null
// instance, style or run, 1, errors of the font callbacks.
[[nodiscard]] ErrorNumber FontEngine_buildMeasuredRun(FontInstance* instance, const TextRunStyle* style,
                                                      const char16_t* text, std::uint32_t length, MeasuredRun* run);
// Measures a built run as FontEngine_measureText measures its text: the
// characters that fit in maxWidth (0x7FFFFFFF = no limit) to *fitCount
// (null accepted), the box of the characters that fit to box, from the
// fonts the whole run uses. 8 for a null or unbuilt run.
[[nodiscard]] ErrorNumber FontEngine_measureRun(const MeasuredRun* run, std::int32_t maxWidth,
                                                std::uint32_t* fitCount, std::int32_t box[4]);
// Frees the record's buffer and empties it; null accepted.
void FontEngine_releaseMeasuredRun(MeasuredRun* run);
// Builds the run of text for the instance's fonts into run (arrays in the
// scratch buffer). The caller holds the engine lock. 1, callback errors.
[[nodiscard]] ErrorNumber FontEngine_buildRun(FontInstance* instance, std::uint32_t flags, const char16_t* text,
                                              std::uint32_t length, GlyphRun* run);
// A new path of glyph of font in its design units (the caller frees it):
// the font's outline converted. Under the engine lock. Outline errors, 1.
[[nodiscard]] ErrorNumber FontEngine_glyphPath(EngineContext* ctx, Font* font, std::uint32_t glyph, GfxPath** out);

// ---------------------------------------------------------------------------
// Fonts made by documents

// Finishes a Forge font's tables and registers the font (the engine owns it
// from then on). 1, 8 for null.
[[nodiscard]] ErrorNumber FontEngine_registerFont(EngineContext* ctx, Font* font);
// Unregisters and destroys a registered font; null accepted.
void FontEngine_releaseFont(EngineContext* ctx, Font* font);
// A registered TrueType font over data (taken over; see
// Font_createTrueType). On failure the data is freed and nothing made.
[[nodiscard]] ErrorNumber FontEngine_createTrueTypeFont(void* data, std::size_t length, EngineContext* ctx,
                                                        Font** out, std::int32_t cmapPreference,
                                                        std::uint32_t flags);
// Replaces the font's client data (the old data goes to its release).
void FontEngine_setFontClientData(EngineContext* ctx, Font* font, void* data, std::size_t size,
                                  FontClientRelease release);
// Codes in a Forge or memory TrueType font's code table; -1 otherwise.
std::int32_t FontEngine_mappedCodeCount(const Font* font);
std::uint32_t FontEngine_mappedCodeAt(const Font* font, std::uint32_t index);
