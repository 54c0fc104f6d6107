// The engine's JPEG decompressor: records, stage slots and the operations the image decoder calls.
// Failures do not return: they go through the error manager's exit (see jpeg_decode.h for a checked entry).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

struct JpegDecompressor;
struct JpegMemoryManager;
struct JpegErrorManager;

constexpr int Jpeg_version = 62;
constexpr int Jpeg_maxComponents = 10;     // components of a frame
constexpr int Jpeg_maxCompsInScan = 4;     // components of one scan
constexpr int Jpeg_maxBlocksInMcu = 10;    // blocks of one MCU
constexpr unsigned Jpeg_maxDimension = 65500;
constexpr int Jpeg_numCheckpoints = 32;

// Colour space codes of the coded data and of the output.
enum : int {
    JpegCs_unknown = 0,
    JpegCs_gray = 1,
    JpegCs_rgb = 2,
    JpegCs_ycbcr = 3,
    JpegCs_cmyk = 4,        // samples stored inverted (0 = full ink)
    JpegCs_ycck = 5,        // samples stored inverted
    JpegCs_rgb565 = 6,      // output only: native 16-bit words
    JpegCs_rgbx = 8,        // output only: never converted (error 27)
    JpegCs_ycckNormal = 10, // set by the caller in place of 5
    JpegCs_cmykNormal = 11, // set by the caller in place of 4
};

// Decompressor states.
enum : int {
    JpegState_destroyed = 0,
    JpegState_start = 200,
    JpegState_inHeader = 201,
    JpegState_ready = 202,
    JpegState_buffering = 203,
    JpegState_passSetup = 204,
    JpegState_scanning = 205,
    JpegState_raw = 206,
    JpegState_bufImage = 207,
    JpegState_bufPost = 208,
    JpegState_stopping = 210,
};

// Message numbers raised through the error manager (errors, then warnings and traces).
enum : int {
    JpegMsg_arithNotSupported = 1,
    JpegMsg_badBufferMode = 4,
    JpegMsg_badComponentId = 5,
    JpegMsg_badDctSize = 7,
    JpegMsg_badHuffTable = 8,
    JpegMsg_badInColourSpace = 10,
    JpegMsg_badLength = 11,
    JpegMsg_badLibVersion = 12,
    JpegMsg_badMcuSize = 13,
    JpegMsg_badPoolId = 14,
    JpegMsg_badPrecision = 15,
    JpegMsg_badProgression = 16,
    JpegMsg_badSampling = 18,
    JpegMsg_badState = 20,
    JpegMsg_badStructSize = 21,
    JpegMsg_badVirtualAccess = 22,
    JpegMsg_cositedSampling = 25,
    JpegMsg_componentCount = 26,
    JpegMsg_conversionNotSupported = 27,
    JpegMsg_dhtIndex = 30,
    JpegMsg_dqtIndex = 31,
    JpegMsg_emptyImage = 32,
    JpegMsg_eoiExpected = 35,
    JpegMsg_fractSampleNotImpl = 38,
    JpegMsg_imageTooBig = 41,
    JpegMsg_notCompiled = 47,
    JpegMsg_notAvailable = 48,
    JpegMsg_noBackingStore = 49,
    JpegMsg_noHuffTable = 50,
    JpegMsg_noImage = 51,
    JpegMsg_noQuantTable = 52,
    JpegMsg_noSoi = 53,
    JpegMsg_outOfMemory = 54,
    JpegMsg_sofDuplicate = 58,
    JpegMsg_sofNoSos = 59,
    JpegMsg_sofUnsupported = 60,
    JpegMsg_soiDuplicate = 61,
    JpegMsg_sosNoSof = 62,
    JpegMsg_tooLittleData = 67,
    JpegMsg_unknownMarker = 68,
    JpegMsg_virtualBug = 69,
    JpegMsg_widthOverflow = 70,

    JpegMsg_adobeXform = 114,
    JpegMsg_bogusProgression = 115,
    JpegMsg_extraneousData = 116,
    JpegMsg_hitMarker = 118,
    JpegMsg_jfifMajor = 119,
    JpegMsg_mustResync = 121,
    JpegMsg_notSequential = 122,
    JpegMsg_tooMuchData = 123,

    JpegTrace_adobe = 76,
    JpegTrace_app0 = 77,
    JpegTrace_app14 = 78,
    JpegTrace_dht = 80,
    JpegTrace_dqt = 81,
    JpegTrace_dri = 82,
    JpegTrace_eoi = 85,
    JpegTrace_huffBits = 86,
    JpegTrace_jfif = 87,
    JpegTrace_jfifBadThumb = 88,
    JpegTrace_jfxxOther = 89,
    JpegTrace_jfifThumb = 90,
    JpegTrace_miscMarker = 91,
    JpegTrace_parmlessMarker = 92,
    JpegTrace_quantVals = 93,
    JpegTrace_recoveryAction = 97,
    JpegTrace_rst = 98,
    JpegTrace_sofHeader = 100,
    JpegTrace_sofComponent = 101,
    JpegTrace_soi = 102,
    JpegTrace_sos = 103,
    JpegTrace_sosComponent = 104,
    JpegTrace_sosParams = 105,
    JpegTrace_jfxxJpeg = 108,
    JpegTrace_jfxxPalette = 109,
    JpegTrace_jfxxRgb = 110,
    JpegTrace_unknownIds = 111,
};

using JpegSample = std::uint8_t;
using JpegSampleRow = JpegSample*;
using JpegSampleArray = JpegSampleRow*;     // rows of one component
using JpegSampleImage = JpegSampleArray*;   // one array per component
using JpegCoef = std::int16_t;
using JpegBlock = JpegCoef[64];             // natural (row-major) order
using JpegBlockRow = JpegBlock*;
using JpegBlockArray = JpegBlockRow*;

// ---------------------------------------------------------------- error manager

struct JpegErrorManager {
    void (*errorExit)(JpegDecompressor* d);             // never returns
    void (*emitMessage)(JpegDecompressor* d, int level);
    void (*outputMessage)(JpegDecompressor* d);
    void (*formatMessage)(JpegDecompressor* d, char* buffer);
    void (*resetErrorManager)(JpegDecompressor* d);
    int msgCode;
    union {
        int i[8];
        char s[80];
    } msgParm;
    int traceLevel;
    long numWarnings;
    const char* const* messageTable;  // no texts: always none
    int lastMessage;
    const char* const* addonMessageTable;
    int firstAddonMessage;
    int lastAddonMessage;
};

// Fills err with the standard routines (whose exit stops the process) and returns it.
JpegErrorManager* Jpeg_stdErrorManager(JpegErrorManager* err);

// Raising helpers: store the code and parameters, then exit (errors) or emit (warnings, traces).
[[noreturn]] void Jpeg_error(JpegDecompressor* d, int code, int p1 = 0, int p2 = 0, int p3 = 0, int p4 = 0);
void Jpeg_warn(JpegDecompressor* d, int code, int p1 = 0, int p2 = 0);
void Jpeg_trace(JpegDecompressor* d, int level, int code, int p1 = 0, int p2 = 0, int p3 = 0, int p4 = 0);

// ---------------------------------------------------------------- memory manager

enum : int { JpegPool_permanent = 0, JpegPool_image = 1 };

struct JpegVirtArray;

struct JpegMemoryManager {
    void* (*allocSmall)(JpegDecompressor* d, int pool, std::size_t size);
    void* (*allocLarge)(JpegDecompressor* d, int pool, std::size_t size);
    JpegSampleArray (*allocSampleArray)(JpegDecompressor* d, int pool, unsigned width, unsigned rows);
    JpegBlockArray (*allocBlockArray)(JpegDecompressor* d, int pool, unsigned width, unsigned rows);
    JpegVirtArray* (*requestVirtSampleArray)(JpegDecompressor* d, int pool, int preZero, unsigned width,
                                             unsigned rows, unsigned maxAccess);
    JpegVirtArray* (*requestVirtBlockArray)(JpegDecompressor* d, int pool, int preZero, unsigned width,
                                            unsigned rows, unsigned maxAccess);
    void (*realizeVirtArrays)(JpegDecompressor* d);
    JpegSampleArray (*accessVirtSampleArray)(JpegDecompressor* d, JpegVirtArray* array, unsigned firstRow,
                                             unsigned rows, int writable);
    JpegBlockArray (*accessVirtBlockArray)(JpegDecompressor* d, JpegVirtArray* array, unsigned firstRow,
                                           unsigned rows, int writable);
    void (*freePool)(JpegDecompressor* d, int pool);
    void (*selfDestruct)(JpegDecompressor* d);
    long maxMemoryToUse;
    long maxAllocChunk;
};

// ---------------------------------------------------------------- source

// The caller's byte source. fill must make at least one byte available and
// supplies FF D9 at the end of the data; tell/seek serve the checkpoints.
struct JpegSource {
    const std::uint8_t* nextInputByte;
    std::size_t bytesInBuffer;
    void (*init)(JpegDecompressor* d);
    void (*fill)(JpegDecompressor* d);
    void (*skip)(JpegDecompressor* d, long count);
    int (*resync)(JpegDecompressor* d, int expected);
    void (*term)(JpegDecompressor* d);
    unsigned (*tell)(JpegDecompressor* d);
    void (*seek)(JpegDecompressor* d, unsigned offset);
};

// ---------------------------------------------------------------- tables and components

struct JpegQuantTable {
    std::uint16_t values[64];  // natural order
    int sentTable;
};

struct JpegHuffTable {
    std::uint8_t counts[17];   // [1..16] codes per length; [0] is 0
    std::uint8_t symbols[256]; // in code order
    int sentTable;
};

struct JpegComponent {
    int componentId;
    int componentIndex;
    int hSampFactor;
    int vSampFactor;
    int quantTableNo;
    int dcTableNo;
    int acTableNo;
    unsigned widthInBlocks;
    unsigned heightInBlocks;
    int scaledSize;
    unsigned downsampledWidth;
    unsigned downsampledHeight;
    int componentNeeded;
    int mcuWidth;
    int mcuHeight;
    int mcuBlocks;
    int mcuSampleWidth;
    int lastColWidth;
    int lastRowHeight;
    JpegQuantTable* quantTable;
    std::int32_t* multiplierTable;
};

struct JpegProgress {
    void (*progressMonitor)(JpegDecompressor* d);
    long passCounter;
    long passLimit;
    int completedPasses;
    int totalPasses;
};

struct JpegMaster;
struct JpegMainController;
struct JpegCoefController;
struct JpegPostController;
struct JpegInputController;
struct JpegMarkerReader;
struct JpegEntropyDecoder;
struct JpegIdct;
struct JpegUpsampler;
struct JpegColourConverter;
struct JpegCheckpoint;

using JpegSampleHookFn = void (*)(JpegDecompressor* d, JpegSampleImage colourBuf, int firstRow, int rowCount);

// ---------------------------------------------------------------- decompressor record

struct JpegDecompressor {
    JpegErrorManager* err;
    JpegMemoryManager* mem;
    JpegProgress* progress;
    void* clientData;
    int isDecompressor;
    int globalState;

    JpegSource* src;
    int unreadMarker;
    JpegEntropyDecoder* entropy;
    unsigned outputWidth;
    unsigned outputHeight;
    unsigned restartInterval;
    int blocksInMcu;
    int mcuMembership[Jpeg_maxBlocksInMcu];

    unsigned imageWidth;
    unsigned imageHeight;
    int numComponents;
    int jpegColourSpace;

    int outColourSpace;
    unsigned scaleNum;
    unsigned scaleDenom;
    double outputGamma;
    int progressiveDisplay;
    int rawOutput;
    int idctMethod;  // 0 accurate (not available at full size), 1 fast
    int smoothUpsampling;
    int blockSmoothing;
    int quantizeColours;
    int ditherMode;
    int twoPassQuantize;
    int desiredNumberOfColours;
    int enableOnePassQuant;
    int enableExternalQuant;
    int enableTwoPassQuant;
    int outColourComponents;
    int outputComponents;
    int recOutbufHeight;
    int actualNumberOfColours;
    JpegSampleArray colourmap;

    unsigned outputScanline;
    int inputScanNumber;
    unsigned inputBand;
    int outputScanNumber;
    unsigned outputBand;
    int (*coefBits)[64];

    JpegQuantTable* quantTables[4];
    JpegHuffTable* dcHuffTables[4];
    JpegHuffTable* acHuffTables[4];
    int dataPrecision;
    JpegComponent* compInfo;
    int progressiveMode;
    int arithCode;
    std::uint8_t arithDcL[16];
    std::uint8_t arithDcU[16];
    std::uint8_t arithAcK[16];

    int sawJfifMarker;
    std::uint8_t jfifMajorVersion;
    std::uint8_t jfifMinorVersion;
    std::uint8_t densityUnit;
    std::uint16_t xDensity;
    std::uint16_t yDensity;
    int sawAdobeMarker;
    std::uint8_t adobeTransform;
    int ccir601Sampling;
    void* markerList;

    unsigned maxHSampFactor;
    unsigned maxVSampFactor;
    unsigned minScaledSize;
    unsigned totalBands;
    const JpegSample* clampTable;

    int compsInScan;
    JpegComponent* curCompInfo[Jpeg_maxCompsInScan];
    unsigned mcusPerRow;
    unsigned mcuRowsInScan;
    int Ss, Se, Ah, Al;

    JpegSampleHookFn sampleHook;
    int progressiveRowMode;

    JpegMaster* master;
    JpegMainController* main;
    JpegCoefController* coef;
    JpegPostController* post;
    JpegInputController* inputCtl;
    JpegMarkerReader* marker;
    JpegIdct* idct;
    JpegUpsampler* upsample;
    JpegColourConverter* cconvert;
    void* cquantize;

    JpegCheckpoint* checkpoints;
    unsigned rowWindowStart;
    unsigned rowWindowEnd;
    unsigned colWindowStart;
    unsigned colWindowEnd;
};

// ---------------------------------------------------------------- operations

// Creation: err (and clientData) must be set beforehand; version 62, size sizeof(JpegDecompressor).
void Jpeg_createDecompressor(JpegDecompressor* d, int version, std::size_t size);
// Frees everything; state 0. Safe when mem is already none.
void Jpeg_destroyDecompressor(JpegDecompressor* d);
// Frees the image pool; state 200. Tables and checkpoints survive.
void Jpeg_abortDecompressor(JpegDecompressor* d);
void Jpeg_abort(JpegDecompressor* d);
void Jpeg_destroy(JpegDecompressor* d);

// 1 header ready (state 202); 2 end of image without an image (only when requireImage is 0).
int Jpeg_readHeader(JpegDecompressor* d, int requireImage);
// 1 start of scan, 2 end of image, 3 band finished, 4 scan finished.
int Jpeg_consumeInput(JpegDecompressor* d);
int Jpeg_inputComplete(JpegDecompressor* d);
int Jpeg_hasMultipleScans(JpegDecompressor* d);
void Jpeg_calcOutputDimensions(JpegDecompressor* d);
int Jpeg_startDecompress(JpegDecompressor* d);
// Fills up to maxLines rows (each outputWidth x outColourComponents bytes, RGB565 as 16-bit words).
unsigned Jpeg_readScanlines(JpegDecompressor* d, JpegSampleArray rows, unsigned maxLines);
int Jpeg_startOutput(JpegDecompressor* d, int scanNumber);
int Jpeg_finishOutput(JpegDecompressor* d);
void Jpeg_finishDecompress(JpegDecompressor* d);
int Jpeg_resyncToRestart(JpegDecompressor* d, int expected);

JpegQuantTable* Jpeg_allocQuantTable(JpegDecompressor* d);
JpegHuffTable* Jpeg_allocHuffTable(JpegDecompressor* d);

inline long Jpeg_divRoundUp(long a, long b) { return (a + b - 1) / b; }
inline long Jpeg_roundUp(long a, long b) { return Jpeg_divRoundUp(a, b) * b; }
void Jpeg_copySampleRows(JpegSampleArray src, int srcRow, JpegSampleArray dst, int dstRow, int rows, unsigned width);
void Jpeg_zeroBytes(void* p, std::size_t count);

// The zigzag-to-natural order of T.81, with 16 extra entries of 63 so that a corrupt run stays in the block.
extern const int Jpeg_naturalOrder[64 + 16];
