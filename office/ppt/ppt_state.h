// The PowerPoint importer's state: what the reader of the presentation's
// records keeps (persist directory, document atom, fonts, masters, the slide
// being read and the slide table of slides loaded on demand) and what the
// slide conversion keeps across slides (styles and their caches).
#pragma once

#include <cstddef>
#include <cstdint>

#include "office/office_art.h"
#include "office/ppt/ppt_text.h"
#include "platform/context.h"
#include "platform/error.h"

struct CompoundFile;
struct CompoundFileStream;
struct Importer;
struct Umo_Document;
struct Umo_Node;
struct Umo_StyleSheet;
struct VfsHandle;

struct PptCurrentUser {
    std::uint32_t size;
    std::uint32_t headerToken;
    std::uint32_t offsetToCurrentEdit;
    std::uint16_t userNameLength;
    std::uint16_t fileVersion;
    std::uint8_t majorVersion;
    std::uint8_t minorVersion;
    std::uint32_t releaseVersion;
};

struct PptUserEdit {
    std::uint32_t lastSlideId;
    std::uint16_t version;
    std::uint8_t minorVersion;
    std::uint8_t majorVersion;
    std::uint32_t offsetLastEdit;
    std::uint32_t offsetPersistDirectory;
    std::uint32_t documentPersistId;
    std::uint32_t persistIdSeed;
    std::uint16_t lastView;
};

struct PptFont {
    std::uint8_t charset;
    std::uint8_t flags;
    std::uint8_t fontType;
    std::uint8_t pitch;
    std::uint8_t family;
    char16_t face[33];  // NUL-terminated
};

// One text block of the slide being read.
struct PptTextBlock {
    std::uint32_t textType;
    char16_t* text;  // owned, NUL-terminated, or null
    std::uint32_t length;
    PptRuns runs;
};

// The slides of a list loaded on demand: where each slide's persist atom
// ends in the slide list, the list's bytes left after it, and its length.
struct PptSlideTable {
    std::uint32_t start;
    std::uint32_t length;
    std::uint32_t capacity;
    std::uint32_t* position;
    std::uint32_t* left;
    std::uint32_t* atomLength;
    OfficeArtShapeList* keptShapes;  // the shapes of the slide last converted
};

struct PptMaster {
    std::uint32_t slideId;
    std::uint8_t read;
    OfficeArtShapeList* shapes;
    std::uint8_t scheme[8][4];
    std::uint8_t hasScheme;
};

// Text blocks kept for one slide.
constexpr std::uint32_t PptSlide_maxTextBlocks = 64;

struct PptSlide {
    std::uint32_t layout;
    std::uint8_t placeholders[8];
    std::uint32_t masterId;
    std::uint32_t notesId;
    std::uint16_t flags;  // 1 follow master objects, 2 master scheme, 4 master background
    std::uint8_t hasAtom;
    OfficeArtShapeList* shapes;
    std::uint8_t scheme[8][4];
    PptHeadersFooters headersFooters;
    std::uint32_t textCount;
    PptTextBlock texts[PptSlide_maxTextBlocks];
};

// The entries of the style caches.
struct PptParaCacheEntry {
    std::uint32_t styleId;
    std::uint32_t bulletStyleId;  // the bullet's tab to the hanging indent (0: none)
    PptParaProps props;
};
struct PptCharCacheEntry {
    std::uint32_t tag;
    PptCharProps props;
};

// A recorded scheme colour of a master shape, put back after the slide.
struct PptRecordedColour {
    OfficeArtProperty* property;
    std::uint32_t value;
};

struct PptState {
    EngineContext* ctx;
    Importer* importer;
    Umo_Document* document;
    Umo_Node* parent;

    CompoundFile* file;
    CompoundFileStream* currentUserStream;
    CompoundFileStream* documentStream;
    CompoundFileStream* picturesStream;
    RecordStream stream;    // over "PowerPoint Document"
    RecordStream pictures;  // over "Pictures", or none
    VfsHandle* loader;      // kept while slides load on demand
    std::uint32_t streamSize;

    PptCurrentUser currentUser;
    PptUserEdit userEdit;
    std::uint32_t persistCount;  // persist id seed + 1
    std::uint32_t* persist;      // stream offsets by persist id, all ones when unknown

    std::int32_t slideWidth;  // master units
    std::int32_t slideHeight;
    std::uint16_t firstSlideNumber;
    std::uint16_t slideSizeType;
    std::uint8_t saveWithFonts;
    std::uint8_t omitTitlePlace;
    std::uint8_t rightToLeft;
    std::uint8_t showComments;

    std::uint32_t currentSlide;  // slide number
    std::uint32_t slideCount;
    // Slides whose drawing could not be read: they are pages with the
    // master's look only. The first one's number and error are kept to be
    // told once the load ends.
    std::uint32_t skippedSlides;
    std::uint32_t firstSkipped;
    ErrorNumber skippedError;
    ErrorNumber skippedMasterError;  // a master's drawing that could not be read
    std::uint32_t toldSkipped;       // the skipped slides told so far
    std::uint8_t toldMaster;
    bool onDemand;
    PptSlideTable* table;

    std::uint32_t fontCount;
    PptFont* fonts;

    PptMasterStyles masterStyles;
    PptHeadersFooters documentHeadersFooters;
    PptMaster mainMaster;
    PptMaster titleMaster;
    PptSlide slide;
    bool inSlide;  // a slide's persist atom was met in the list

    OfficeArtDrawingGroup* drawings;
    Umo_StyleSheet* sheet;
    bool stylesMade;
    std::uint32_t nextStyle;  // the last style number handed out
    std::uint32_t paraCacheCount, paraCacheCapacity;
    PptParaCacheEntry* paraCache;
    std::uint32_t charCacheCount, charCacheCapacity;
    PptCharCacheEntry* charCache;
    std::uint32_t recordedCount, recordedCapacity;
    PptRecordedColour* recorded;
    const std::uint8_t (*scheme)[4];  // the colour scheme of the slide being converted

    // Date fields: the clock read for today's date (seconds since the epoch).
    std::int64_t (*clock)();
    // Counts the records read from the document stream (tests see how much
    // of a presentation a slide needs).
    std::uint64_t recordsRead;
};

// Test hook: when set, every new state counts its records here as well.
extern std::uint64_t* PptImport_recordCounter;

// Reader (importer) side.
[[nodiscard]] ErrorNumber PptImport_loadSlide(PptState* state, std::int32_t index);
// Posts a notice (a load result of kind Umo_LoadResult_contentSkipped) of the
// slides skipped, and the master, since the last one told.
[[nodiscard]] ErrorNumber PptImport_tellSkipped(PptState* state);
void PptImport_freeState(PptState* state);

// The slide conversion.
[[nodiscard]] ErrorNumber PptImport_createStyles(PptState* state);
[[nodiscard]] ErrorNumber PptImport_convertSlide(PptState* state, Umo_Node* flow);
[[nodiscard]] ErrorNumber PptImport_addRule(void* user, Umo_Rule* rule, std::uint32_t* id);
[[nodiscard]] ErrorNumber PptImport_shapeText(void* user, Umo_Node* node, OfficeArtShape* shape,
                                              OfficeArtAnchor* anchor, std::int32_t rotation);
// Today's date or time (the state's clock, local time) in the form of a
// header/footer format id, at most size - 1 bytes; 0 when the local time
// cannot be had.
std::uint32_t PptImport_formatDate(const PptState* state, std::uint32_t format, char* out, std::size_t size);
// Frees the slide's text blocks and header/footer texts (not its shapes).
void PptImport_clearSlideText(PptSlide* slide);
