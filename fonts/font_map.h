// The font map: the faces the engine can offer, collected from the font map
// file "map" of the font directory and from scans of font directories, with
// the [Defaults], [Supplements] and [Buffered] tables of the map file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

struct EngineContext;
struct Font;
struct Url;

// One face: the URL of its font file (owned) and its font (owned).
struct FontFace {
    Url* url;
    Font* font;
};

// A {key, value} pair of UTF-16 strings (both owned).
struct FontMapPair {
    char16_t* key;
    char16_t* value;
};

struct FontMapNameIndex;

struct FontMap {
    struct {
        FontFace* items;
        std::uint32_t capacity, count;
    } faces;
    // The faces of each name of the faces' name lists, built by the first
    // lookup after the faces or their names changed (null until then).
    FontMapNameIndex* nameIndex;
    struct {
        FontMapPair* items;
        std::uint32_t capacity, count;
    } defaults, supplements;
    struct {
        char16_t** items;
        std::uint32_t capacity, count;
    } buffered;
};

// Longest line of the map file, its line end included.
constexpr std::size_t FontMap_lineCapacity = 256;

// A new empty map in *out. 1 when out of memory.
[[nodiscard]] ErrorNumber FontMap_create(FontMap** out);
// Destroys every face, frees every URL and string and the map; null accepted.
void FontMap_destroy(FontMap* map);

// Reads the file "map" of the font directory directoryUrl into map. A
// missing file is no error. Lines of the [Library] section whose font file
// is missing or not a readable font are skipped. 2304 for a line without its
// separator (reading stops there; what was read stays), 1, stream errors.
[[nodiscard]] ErrorNumber FontMap_read(EngineContext* ctx, FontMap* map, const Url* directoryUrl);

// Adds the faces of the ".ttf" and ".ttc" files of the directory at
// directoryUrl (a file already in the map is not added again), applies
// [Supplements] to them and then assigns the aliases "unicode", "Symbol"
// and "Wingdings" over all faces. A file that is not a readable font is
// skipped and the scan goes on; the result is then 2309. A missing
// directory scans nothing (0). 1, stream errors.
[[nodiscard]] ErrorNumber FontMap_scanDirectory(EngineContext* ctx, FontMap* map, const Url* directoryUrl);

// The alias assignment that follows every completed scan: "unicode" moves to
// the faces with the most glyphs, "Symbol" and "Wingdings" go to the first
// face whose Unicode ranges look like those fonts. 1 when out of memory.
[[nodiscard]] ErrorNumber FontMap_assignAliases(FontMap* map);

// True when the ":"-separated name list holds name (length units, whole
// name, letters compared without case).
bool FontMap_namesHold(const char16_t* names, const char16_t* name, std::size_t length);

// The faces whose name lists hold name (length units), as FontMap_namesHold
// tells, by their indices in the faces table and in its order: *faces
// points into the map's name index, valid until the map changes, and
// *count is their number (0: none). The index is built on the first call
// after the faces or their names changed; false when it cannot be (out of
// memory, or a name too long for it): the caller then asks
// FontMap_namesHold of every face. The caller serialises calls with every
// change of the map (the engine lock).
bool FontMap_facesNamed(FontMap* map, const char16_t* name, std::size_t length, const std::uint32_t** faces,
                        std::uint32_t* count);
// Drops the name index after a change of the faces or of their names; the
// map's own changes do it.
void FontMap_namesChanged(FontMap* map);

// New UTF-8 file system path of a "file:" URL (the caller frees it with
// Heap_free). 780 for a URL that names no local file, 1.
[[nodiscard]] ErrorNumber FontMap_localPath(EngineContext* ctx, const Url* url, char** path);

// Scans the system font folders into the engine's font map: each folder
// directly inside /usr/share/fonts/truetype and /usr/local/share/fonts (and
// those folders themselves), as the application scans its extra font
// directories. Files the map already names are not added again; folders
// that are missing or unreadable are passed over. 1, 46.
[[nodiscard]] ErrorNumber FontEngine_scanSystemFonts(EngineContext* ctx);
