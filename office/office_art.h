// Office drawings: the record format that Word, Excel and PowerPoint share for
// their drawings. Record headers and the walk over a container's children;
// the drawing group of a document with its drawing-group record and picture
// (BLIP) store; drawings read into flat shape lists with their properties,
// anchors and the client records only the importer understands.
#pragma once

#include <cstdint>

#include "office/record_stream.h"
#include "platform/context.h"
#include "platform/error.h"

struct CompoundFileStream;
struct ImageHandle;
struct Umo_Node;
struct Umo_Rule;

// ---------------------------------------------------------------------------
// Records

// Record types the reader knows.
enum OfficeArtRecordType : std::uint16_t {
    OfficeArt_dggContainer = 0xF000,
    OfficeArt_bstoreContainer = 0xF001,
    OfficeArt_dgContainer = 0xF002,
    OfficeArt_spgrContainer = 0xF003,
    OfficeArt_spContainer = 0xF004,
    OfficeArt_fdgg = 0xF006,
    OfficeArt_fbse = 0xF007,
    OfficeArt_fdg = 0xF008,
    OfficeArt_fspgr = 0xF009,
    OfficeArt_fsp = 0xF00A,
    OfficeArt_fopt = 0xF00B,
    OfficeArt_clientTextbox = 0xF00D,
    OfficeArt_childAnchor = 0xF00F,
    OfficeArt_clientAnchor = 0xF010,
    OfficeArt_clientData = 0xF011,
    OfficeArt_tertiaryFopt = 0xF122,
};

// A decoded 8-byte record header (little-endian on file).
struct OfficeArtRecordHeader {
    std::uint8_t version;    // byte 0 bits 0-3
    std::uint16_t instance;  // 12 bits: byte 1 * 16 + byte 0 bits 4-7
    std::uint16_t type;
    std::uint32_t length;    // of the data, the 8 header bytes not included
};

void OfficeArt_parseHeader(const std::uint8_t bytes[8], OfficeArtRecordHeader* header);
// Reads 8 bytes at the stream's position and decodes them.
[[nodiscard]] ErrorNumber OfficeArt_readHeader(RecordStream* stream, OfficeArtRecordHeader* header);

// The state of one child walk, handed to its callback.
struct OfficeArtChildWalk {
    RecordStream* stream;
    bool stop;
};
// Called for each child with its header and the bytes of the container used
// so far, this child included (more than the container's length when the
// child runs past its end). A non-zero result ends the walk with it.
using OfficeArtChildCallback = ErrorNumber (*)(void* data, OfficeArtChildWalk* walk,
                                               const OfficeArtRecordHeader* header, std::uint64_t used);
// Walks the child records filling the next length bytes of stream: after each
// child the stream is put at the next one, whatever the callback read; after
// the walk, at the container's end. The callback's last result, or the
// error of a header read or seek.
[[nodiscard]] ErrorNumber OfficeArt_forEachChild(RecordStream* stream, std::uint32_t length,
                                                 OfficeArtChildCallback callback, void* data);
// Ends the walk after the current child, without error.
void OfficeArt_stopIteration(OfficeArtChildWalk* walk);

// ---------------------------------------------------------------------------
// Drawing groups

struct OfficeArtShape;
struct OfficeArtShapeList;

// A shape's anchor in the document: 16.16 inches.
struct OfficeArtAnchor {
    std::int32_t x;
    std::int32_t y;
    std::int32_t width;
    std::int32_t height;
};

// Raw bytes of a client record (client anchor, client data, client text box,
// tertiary properties), a heap block owned by the shape entry.
struct OfficeArtClientBytes {
    std::uint8_t* data;
    std::uint32_t length;
};

// The importer's part, each with its user data first. The rule callback adds
// a style rule built by the drawing code to the document's style sheet and
// answers its style id (it takes the rule over, also when it fails); the
// shape callback runs after each shape or group is
// drawn so that the importer adds its text and client content; the client
// callback fills a client record of length 0 from what the importer keeps
// outside the drawing (a heap block that the shape entry then owns).
using OfficeArtRuleCallback = ErrorNumber (*)(void* user, Umo_Rule* rule, std::uint32_t* styleId);
using OfficeArtShapeCallback = ErrorNumber (*)(void* user, Umo_Node* node, OfficeArtShape* shape,
                                               OfficeArtAnchor* anchor, std::int32_t rotation);
using OfficeArtClientCallback = ErrorNumber (*)(void* user, OfficeArtClientBytes* record);

// One drawing cluster of the drawing-group record, with the slot for the
// shape list of its drawing, which the importer fills and the group frees.
struct OfficeArtDggCluster {
    std::uint32_t drawingId;       // dgid
    std::uint32_t currentShapeId;  // cspidCur
    OfficeArtShapeList* shapes;
};

// The drawing-group record (Dgg).
struct OfficeArtDggTable {
    std::uint32_t drawingCount;    // cdgSaved
    std::uint32_t clusterCount;    // cidcl - 1, as far as the record holds them
    std::uint32_t shapesSaved;     // cspSaved
    std::uint32_t largestShapeId;  // spidMax
    OfficeArtDggCluster* clusters;
};

// BLIP types (the FBSE's btWin32).
enum OfficeArtBlipType : std::uint8_t {
    OfficeArtBlip_none = 0,
    OfficeArtBlip_emf = 2,
    OfficeArtBlip_wmf = 3,
    OfficeArtBlip_pict = 4,
    OfficeArtBlip_jpeg = 5,
    OfficeArtBlip_png = 6,
    OfficeArtBlip_dib = 7,
};

// One entry of the BLIP store.
struct OfficeArtBlip {
    std::uint8_t blipType;   // OfficeArtBlipType, 0 when the entry holds no BLIP
    std::uint8_t kind;       // 1 JPEG, 2 PNG, 3 any other type
    std::uint32_t size;      // the FBSE's size: the BLIP record's size
    // The loaded data, null until loaded; the entry's own, except once an
    // image was made from it, when the image's memory stream owns it.
    std::uint8_t* content;
    std::uint32_t contentSize;
    RecordStream source;     // where the BLIP record lies, and its offset
    std::uint32_t offset;
    ImageHandle* image;      // made from JPEG or PNG content, else null
};

// The drawing group of one document (or of one Word inline picture).
struct OfficeArtDrawingGroup {
    EngineContext* engine;
    RecordStream main;        // the drawing-group container and the drawings
    RecordStream blipStream;  // where BLIPs lie at their FBSE offsets; type 2: inline after their FBSE
    OfficeArtShapeCallback shapeCallback;
    OfficeArtRuleCallback ruleCallback;
    OfficeArtClientCallback clientCallback;
    void* user;
    // XXX: the shape renderer adds its scratch style property here.
    OfficeArtDggTable* dgg;  // null until a Dgg record is read
    std::uint32_t blipCount;
    std::uint32_t blipCapacity;
    OfficeArtBlip* blips;
    // The shape list of a Word inline picture's one shape, else null; not
    // freed with the group.
    OfficeArtShapeList* ownShapes;
};

// Opens the drawing group whose container starts at the position of stream
// (read through a record stream over it); blipStream (may be null) is where
// the BLIPs lie at their FBSE offsets. Null callbacks get defaults (rule:
// 15873; shape and client: 0). 15872 without a stream. On failure *group is
// null and nothing stays allocated.
[[nodiscard]] ErrorNumber OfficeArt_openDrawingGroup(EngineContext* engine, CompoundFileStream* stream,
                                                     CompoundFileStream* blipStream, OfficeArtDrawingGroup** group,
                                                     OfficeArtRuleCallback rule, OfficeArtShapeCallback shape,
                                                     OfficeArtClientCallback client, void* user);
// The same over a memory buffer the caller keeps (no BLIP stream); 15872 for a
// null buffer or size 0.
[[nodiscard]] ErrorNumber OfficeArt_openDrawingGroupMem(EngineContext* engine, const void* buffer,
                                                        std::uint32_t size, OfficeArtDrawingGroup** group,
                                                        OfficeArtRuleCallback rule, OfficeArtShapeCallback shape,
                                                        OfficeArtClientCallback client, void* user);
// The common body of both: reads the drawing-group container at main's
// position (its Dgg record and BLIP store).
[[nodiscard]] ErrorNumber OfficeArt_newDrawingGroup(EngineContext* engine, const RecordStream* main,
                                                    const RecordStream* blipStream, OfficeArtDrawingGroup** group,
                                                    OfficeArtRuleCallback rule, OfficeArtShapeCallback shape,
                                                    OfficeArtClientCallback client, void* user);
// Frees the BLIP store, the shape list of every Dgg cluster, the Dgg table and
// the group; null accepted. The own shape list is its user's to free first.
void OfficeArt_dropDrawingGroup(OfficeArtDrawingGroup* group);

// Loads a BLIP's data and, for JPEG and PNG with makeImage, makes its image
// (whose memory stream then owns the data). 15875 when the BLIP record does
// not match its FBSE (instance, or a size its record cannot hold); errors of
// the streams and 1. On failure the entry is left without content.
[[nodiscard]] ErrorNumber OfficeArt_loadBlip(OfficeArtDrawingGroup* group, OfficeArtBlip* blip, int makeImage);
// Releases BLIP index's content or image, so that a later use loads it again.
void OfficeArt_releaseBlip(OfficeArtDrawingGroup* group, std::uint32_t index);
// Releases every BLIP, last first, and frees the store.
void OfficeArt_freeBlipStore(OfficeArtDrawingGroup* group);

// ---------------------------------------------------------------------------
// Drawings and shapes

// Property kinds.
enum OfficeArtPropertyKind : std::uint8_t {
    OfficeArtProperty_plain = 0,
    OfficeArtProperty_blipId = 1,
    OfficeArtProperty_complex = 2,
};

// A complex property that is neither of the strings: its elements copied.
struct OfficeArtArray {
    std::uint32_t count;
    std::uint32_t elementSize;
    std::uint8_t* elements;  // count * elementSize bytes, in the same block as the record
};

// One property. A plain or BLIP-id value is op; a complex one points (owned
// by the table) to a NUL-terminated UTF-16 string (ids 192, 197, 261, 272,
// 391, 454, 896, 897), a NUL-terminated 8-bit string (193) or an
// OfficeArtArray, or is null when its data were empty or did not fit.
struct OfficeArtProperty {
    std::uint16_t id;  // 14 bits
    std::uint8_t kind;
    std::uint32_t op;
    void* complex;
};

struct OfficeArtPropertyTable {
    std::uint32_t count;
    OfficeArtProperty* properties;  // in file order
};

struct OfficeArtTertiaryProperty {
    std::uint16_t idWord;
    std::uint32_t value;
};

// Shape flags (the FSP's bits 0 to 11).
enum OfficeArtShapeFlags : std::uint32_t {
    OfficeArtShape_group = 1,
    OfficeArtShape_child = 2,
    OfficeArtShape_patriarch = 4,
    OfficeArtShape_deleted = 8,
    OfficeArtShape_ole = 16,
    OfficeArtShape_hasMaster = 32,
    OfficeArtShape_flipH = 64,
    OfficeArtShape_flipV = 128,
    OfficeArtShape_connector = 256,
    OfficeArtShape_hasAnchor = 512,
    OfficeArtShape_background = 1024,
    OfficeArtShape_hasShapeType = 2048,
};

// One shape entry.
struct OfficeArtShape {
    std::uint16_t shapeType;   // the FSP's instance
    std::uint32_t shapeId;     // spid
    std::uint32_t flags;       // OfficeArtShapeFlags
    // Left, top, width, height as 16.16 fractions of the enclosing group's box.
    std::int32_t childAnchor[4];
    OfficeArtPropertyTable* properties;  // the FOPT, or null
    OfficeArtClientBytes clientTextbox;
    OfficeArtClientBytes clientData;
    OfficeArtClientBytes clientAnchor;
    OfficeArtClientBytes tertiaryData;  // the 0xF122 record raw
    std::uint32_t tertiaryCount;
    OfficeArtTertiaryProperty* tertiary;
    std::int32_t level;  // 0 for the topmost group, 1 for the shapes in it...
};

// A drawing's shapes in file order: entries[0] is the background shape (all
// zero when there is none), entries[1..count] the shapes of the group tree;
// shape i as rendering and the importers count is entries[i + 1].
struct OfficeArtShapeList {
    std::uint32_t capacity;  // the FDG's shape count clamped to 8..4000
    std::uint32_t count;
    OfficeArtShape* entries;  // capacity + 1
};

// Groups nested deeper than this are skipped with their shapes.
constexpr std::int32_t OfficeArt_maxGroupDepth = 32;

// Reads the drawing container at the group's main stream position into a new
// shape list (the caller frees it; empty, of capacity 8, when the drawing has
// no FDG record). 15874 for a shape or group before the FDG record, errors of
// the streams, 1; on failure *list is null.
[[nodiscard]] ErrorNumber OfficeArt_readDrawing(OfficeArtDrawingGroup* group, OfficeArtShapeList** list);
// A Word inline picture: one shape container and its FBSE with the BLIP
// inline, at the stream's position, into a new drawing group whose own shape
// list holds that one shape. 15872 without a stream.
[[nodiscard]] ErrorNumber OfficeArt_readInlineShape(EngineContext* engine, CompoundFileStream* stream,
                                                    OfficeArtDrawingGroup** group, OfficeArtRuleCallback rule,
                                                    OfficeArtShapeCallback shape, void* user);
// Frees every entry's properties and client records, then the list; null accepted.
void OfficeArt_freeShapeList(OfficeArtShapeList* list);
// The same, after releasing the BLIP each shape's pib property (260) names.
void OfficeArt_freeShapeListAndBlips(OfficeArtDrawingGroup* group, OfficeArtShapeList* list);

// The property of that id (the table's ids ascending), or null.
const OfficeArtProperty* OfficeArt_getProperty(std::uint32_t id, const OfficeArtPropertyTable* table);
// As OfficeArt_getProperty; when absent and list is given, looked up in the
// table of the shape its hspMaster property (769) names.
const OfficeArtProperty* OfficeArt_getPropertyWithMaster(std::uint32_t id, const OfficeArtPropertyTable* table,
                                                         const OfficeArtShapeList* list);
// Decodes an FOPT's data (count entries, then their complex data) into a new
// table; null when memory runs out. An array that does not fit in the data
// is left out (its property has no complex data).
OfficeArtPropertyTable* OfficeArt_parseProperties(const std::uint8_t* data, std::uint32_t length,
                                                  std::uint32_t count);
void OfficeArt_freePropertyTable(OfficeArtPropertyTable* table);
