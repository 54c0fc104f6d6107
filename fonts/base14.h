// Metrics of the 14 standard PostScript fonts: built-in vertical metrics,
// advance widths and kerning from the metrics file "psbase14.bfm", and the
// synthesised-metrics fonts that lay text out with them over a device face.
#pragma once

#include <cstdint>

#include "fonts/font.h"

struct EngineContext;
struct StandardFont;
struct StandardMetrics;
struct Url;

constexpr std::int32_t StandardFont_count = 14;
// Advance of every Courier glyph, of control characters and of codes the
// tables do not hold: 600/1000 em in font units.
constexpr std::int32_t StandardFont_fixedAdvance = 9830;

// The index 0..13 of family among the standard names ("Courier" ..
// "ZapfDingbats", compared exactly), or -1 (also for null).
std::int32_t StandardMetrics_indexOf(const char16_t* family);
// The standard name of index (0..13), or null.
const char16_t* StandardMetrics_name(std::int32_t index);

// Makes the record on *out: resolves "psbase14.bfm" against fontDirectory
// (null: no file) and tries to open it once. A file that cannot be opened is
// no error; 46 (stopped) and 1 (memory) are. The caller frees the record
// with StandardMetrics_free.
[[nodiscard]] ErrorNumber StandardMetrics_open(EngineContext* ctx, const Url* fontDirectory, StandardMetrics** out);
// Frees the record with every table it loaded; null accepted.
void StandardMetrics_free(StandardMetrics* metrics);
// 1 when the metrics file could be opened at configuration.
int StandardMetrics_filePresent(const StandardMetrics* metrics);

// Sets up the standard font index (loading the file and the tables it needs
// on first use) and gives it in *out, or null when it cannot answer: a
// non-Courier font without the file, or an index outside 0..13. Errors:
// 1 memory, inflate errors, 2309 for a metrics file that is damaged, stream
// errors of reading it.
[[nodiscard]] ErrorNumber StandardMetrics_getFont(StandardMetrics* metrics, std::int32_t index, StandardFont** out);

// A synthesised-metrics font (kind 52) over face that takes glyphs from face
// and advances, kerning and vertical metrics from standard; the face's open
// count and the standard font's use count rise by one. Font_destroy of the
// new font gives both back (at use count 0 the standard font's tables are
// freed and set up again on the next request). 1 when out of memory.
[[nodiscard]] ErrorNumber StandardMetrics_createFont(EngineContext* ctx, StandardFont* standard, Font* face,
                                                     Font** out);

// The entry point of font matching: when family is a standard name whose
// metrics can answer, *out gets a new synthesised-metrics font over face
// (as StandardMetrics_createFont), else null with success. Takes the
// standard metrics of ctx's font manager; the caller holds the engine lock.
[[nodiscard]] ErrorNumber StandardMetrics_synthesise(EngineContext* ctx, const char16_t* family, Font* face,
                                                     Font** out);

// The standard font behind a synthesised-metrics font (null for another kind).
StandardFont* StandardMetrics_fontOf(const Font* font);
// Its use count (synthesised-metrics fonts over it).
std::int32_t StandardFont_useCount(const StandardFont* font);
