// The JPEG decompressor's stage records and the module-internal entry points that assemble them.
#pragma once

#include "image/jpeg/jpeg.h"

struct JpegMaster {
    void (*prepareForOutputPass)(JpegDecompressor* d);
    void (*finishOutputPass)(JpegDecompressor* d);
    int passNumber;
};

struct JpegCheckpointState {
    unsigned sourcePosition;
    std::uint64_t bitBuffer;
    int bitsLeft;
    int lastDcVal[4];
    int unreadMarker;
    int insufficientData;
    unsigned restartsToGo;
    int nextRestartNum;
};

struct JpegCheckpoint {
    unsigned band;  // 0 marks an empty entry and ends the table
    JpegCheckpointState* state;
};

struct JpegEntropyDecoder {
    void (*startPass)(JpegDecompressor* d);
    int (*decodeMcu)(JpegDecompressor* d, JpegBlock** blocks);
    void (*saveScanState)(JpegDecompressor* d, int scan);
    void (*restoreScanState)(JpegDecompressor* d, int scan);
    JpegCheckpointState* (*saveCheckpoint)(JpegDecompressor* d);
    void (*restoreCheckpoint)(JpegDecompressor* d, const JpegCheckpointState* state);
};

struct JpegMarkerReader {
    void (*reset)(JpegDecompressor* d);
    int (*readMarkers)(JpegDecompressor* d);
    void (*readRestartMarker)(JpegDecompressor* d);
    int sawSoi;
    int sawSof;
    int nextRestartNum;
    unsigned discardedBytes;
    void (*processCom)(JpegDecompressor* d);
    void (*processAppn[16])(JpegDecompressor* d);
    unsigned lengthLimitCom;
    unsigned lengthLimitAppn[16];
    void* curMarker;
};

struct JpegInputController {
    int (*consumeInput)(JpegDecompressor* d);
    void (*resetInputController)(JpegDecompressor* d);
    void (*startInputPass)(JpegDecompressor* d);
    void (*finishInputPass)(JpegDecompressor* d);
    int hasMultipleScans;
    int eoiReached;
    int inHeaders;
};

struct JpegCoefController {
    void (*startInputPass)(JpegDecompressor* d);
    int (*consumeData)(JpegDecompressor* d);
    void (*startOutputPass)(JpegDecompressor* d);
    int (*decompressData)(JpegDecompressor* d, JpegSampleImage output);
    JpegVirtArray** coefArrays;
    unsigned mcuCtr;
    int mcuVertOffset;
    int mcuRowsPerBand;
    JpegBlock* mcuBuffer[Jpeg_maxBlocksInMcu];
    JpegVirtArray* wholeImage[Jpeg_maxComponents];
    JpegCheckpoint* nextCheckpoint;
    JpegCheckpoint* restorePoint;
};

struct JpegMainController {
    void (*startPass)(JpegDecompressor* d, int mode);
    void (*processData)(JpegDecompressor* d, JpegSampleArray rows, unsigned* rowCtr, unsigned rowsAvail);
    // Band buffers: one, or two alternating ones when the upsampler needs the rows around a row group.
    JpegSampleArray buffer[2][Jpeg_maxComponents];
    int bufferFull;
    unsigned rowgroupCtr;       // row group being output, counted from the top of the image
    JpegSampleArray xbuffer[Jpeg_maxComponents];  // per component: one row group with a row above and below
    int context;                // the upsampler reads the rows around each row group
    unsigned bandsDecoded;
    unsigned rowsSkipped;
    unsigned rowgroupsPerBand;  // minScaledSize
    unsigned rowgroupsTotal;
};

struct JpegPostController {
    void (*startPass)(JpegDecompressor* d, int mode);
    void (*postProcessData)(JpegDecompressor* d, JpegSampleImage input, unsigned* rowgroupCtr,
                            unsigned rowgroupsAvail, JpegSampleArray output, unsigned* outRowCtr,
                            unsigned outRowsAvail);
    void* wholeImage;
    JpegSampleArray buffer;
    unsigned stripHeight;
    unsigned startingRow;
    unsigned nextRow;
};

using JpegIdctFn = void (*)(JpegDecompressor* d, JpegComponent* comp, const JpegCoef* block, JpegSampleArray rows,
                            unsigned column);

struct JpegIdct {
    void (*startPass)(JpegDecompressor* d);
    JpegIdctFn inverseDct[Jpeg_maxComponents];
    int curMethod[Jpeg_maxComponents];
};

using JpegUpsampleFn = void (*)(JpegDecompressor* d, JpegComponent* comp, JpegSampleArray input,
                                JpegSampleArray* output);

struct JpegUpsampler {
    void (*startPass)(JpegDecompressor* d);
    void (*upsample)(JpegDecompressor* d, JpegSampleImage input, unsigned* rowgroupCtr, unsigned rowgroupsAvail,
                     JpegSampleArray output, unsigned* outRowCtr, unsigned outRowsAvail);
    int needContextRows;
    JpegSampleArray colourBuf[Jpeg_maxComponents];
    JpegUpsampleFn methods[Jpeg_maxComponents];
    int nextRowOut;
    unsigned rowsToGo;
    int rowgroupHeight[Jpeg_maxComponents];
    std::uint8_t hExpand[Jpeg_maxComponents];
    std::uint8_t vExpand[Jpeg_maxComponents];
};

struct JpegColourConverter {
    void (*startPass)(JpegDecompressor* d);
    void (*colourConvert)(JpegDecompressor* d, JpegSampleImage input, unsigned firstRow, JpegSampleArray output,
                          int rows);
    std::int32_t* crR;
    std::int32_t* cbB;
    std::int32_t* crG;
    std::int32_t* cbG;
};

// Module entry points (one file each).
void JpegMem_init(JpegDecompressor* d);
void JpegMarker_init(JpegDecompressor* d);
void JpegMarker_nextMarker(JpegDecompressor* d);
void JpegInput_init(JpegDecompressor* d);
void JpegHuff_init(JpegDecompressor* d);
void JpegProgHuff_init(JpegDecompressor* d);
// Scans whose state progressive row mode has saved, and the capacity of the state array (for tests).
int JpegProgHuff_savedScans(JpegDecompressor* d);
int JpegProgHuff_scanStateCapacity(JpegDecompressor* d);
void JpegCoef_init(JpegDecompressor* d, int needFullBuffer);
void JpegMain_init(JpegDecompressor* d, int needFullBuffer);
void JpegPost_init(JpegDecompressor* d, int needFullBuffer);
void JpegIdct_init(JpegDecompressor* d);
void JpegIdct_buildClampTable(JpegDecompressor* d);
// The full-size transform of one block, by the vector path where the machine has one (vector) or
// by the portable one; both give the same samples (exposed for its tests).
void JpegIdct_fast8x8(const JpegCoef* block, const std::int32_t* multipliers, const JpegSample* clamp,
                      JpegSampleArray rows, unsigned column, bool vector);
void JpegUpsample_init(JpegDecompressor* d);
void JpegColour_init(JpegDecompressor* d);
void JpegMaster_select(JpegDecompressor* d);
void Jpeg_setDefaults(JpegDecompressor* d);

// The fast YCbCr-to-RGB565 conversion of one pixel (exposed for its tests).
std::uint16_t JpegColour_yccPixel565(int y, int cb, int cr);
// A row of YCbCr samples to RGB565, each pixel as JpegColour_yccPixel565 gives it.
void JpegColour_yccRow565(const JpegSample* y, const JpegSample* cb, const JpegSample* cr, std::uint16_t* out,
                          unsigned width);
