// JPEG decompressor record: creation and destruction, header reading, defaults, output dimensions,
// assembly of the stages and the output pass operations.
#include <cstring>

#include "image/jpeg/jpeg_internal.h"

// Runs a JPEG decompressor record from creation to destruction, with globalState deciding which
// call is legal next. Jpeg_readHeader drives Jpeg_consumeInput to the first scan and fills in the
// defaults; the caller may then change them before Jpeg_startDecompress, where JpegMaster_select
// builds the stages. Rows then come from Jpeg_readScanlines, or, with progressiveDisplay, from
// repeated passes between Jpeg_startOutput and Jpeg_finishOutput. Jpeg_finishDecompress reads to
// the end of the image and returns the record to its start state, so one record can decode several
// images. A call in a wrong state leaves through Jpeg_error, which does not return.
const int Jpeg_naturalOrder[64 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,
};

// Row indices select entries in the two pointer arrays, and width counts bytes. The copy uses
// memcpy, so a source row must not overlap its destination row.
void Jpeg_copySampleRows(JpegSampleArray src, int srcRow, JpegSampleArray dst, int dstRow, int rows, unsigned width)
{
    for (int i = 0; i < rows; i++)
        std::memcpy(dst[dstRow + i], src[srcRow + i], width);
}

void Jpeg_zeroBytes(void* p, std::size_t count) { std::memset(p, 0, count); }

// ---------------------------------------------------------------- creation

void Jpeg_createDecompressor(JpegDecompressor* d, int version, std::size_t size)
{
    // Cleared before the checks, because either may leave through Jpeg_error while the record
    // still holds garbage; Jpeg_destroy then finds no memory manager and frees nothing.
    d->mem = nullptr;
    if (version != Jpeg_version)
        Jpeg_error(d, JpegMsg_badLibVersion, Jpeg_version, version);
    if (size != sizeof(JpegDecompressor))
        Jpeg_error(d, JpegMsg_badStructSize, static_cast<int>(sizeof(JpegDecompressor)), static_cast<int>(size));
    // The caller sets these two before creation, so they are carried across the memset; the checks
    // above already depend on err.
    JpegErrorManager* err = d->err;
    void* clientData = d->clientData;
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    d->err = err;
    d->clientData = clientData;
    d->isDecompressor = 1;
    JpegMem_init(d);
    JpegMarker_init(d);
    JpegInput_init(d);
    d->checkpoints = nullptr;
    d->rowWindowStart = 0;
    d->rowWindowEnd = Jpeg_maxDimension;
    d->colWindowStart = 0;
    d->colWindowEnd = Jpeg_maxDimension;
    d->globalState = JpegState_start;
}

void Jpeg_destroy(JpegDecompressor* d)
{
    // A second call finds mem null and only sets the state again. The record's own storage stays
    // with the caller.
    if (d->mem)
        d->mem->selfDestruct(d);
    d->mem = nullptr;
    d->globalState = JpegState_destroyed;
}

void Jpeg_abort(JpegDecompressor* d)
{
    // A destroyed record keeps state 0 here, so it cannot be taken for one that is ready to start.
    if (!d->mem)
        return;
    // Only the image pool goes. Quantisation and Huffman tables sit in the permanent pool, so a
    // later image can rely on tables sent earlier. The pointers below led into the freed pool and
    // must not outlive it.
    d->mem->freePool(d, JpegPool_image);
    // Everything built for the image is gone with the pool.
    d->master = nullptr;
    d->main = nullptr;
    d->coef = nullptr;
    d->post = nullptr;
    d->idct = nullptr;
    d->upsample = nullptr;
    d->cconvert = nullptr;
    d->entropy = nullptr;
    d->compInfo = nullptr;
    d->clampTable = nullptr;
    d->globalState = JpegState_start;
    d->markerList = nullptr;
}

void Jpeg_destroyDecompressor(JpegDecompressor* d) { Jpeg_destroy(d); }
void Jpeg_abortDecompressor(JpegDecompressor* d) { Jpeg_abort(d); }

JpegQuantTable* Jpeg_allocQuantTable(JpegDecompressor* d)
{
    // Permanent pool, so the table survives Jpeg_abort and is released with the whole record.
    auto* t = static_cast<JpegQuantTable*>(d->mem->allocSmall(d, JpegPool_permanent, sizeof(JpegQuantTable)));
    std::memset(t, 0, sizeof *t);
    return t;
}

JpegHuffTable* Jpeg_allocHuffTable(JpegDecompressor* d)
{
    auto* t = static_cast<JpegHuffTable*>(d->mem->allocSmall(d, JpegPool_permanent, sizeof(JpegHuffTable)));
    std::memset(t, 0, sizeof *t);
    return t;
}

// ---------------------------------------------------------------- header

void Jpeg_setDefaults(JpegDecompressor* d)
{
    switch (d->numComponents) {
    case 1:
        d->jpegColourSpace = JpegCs_gray;
        d->outColourSpace = JpegCs_gray;
        break;
    case 3:
        // A JFIF marker outranks an Adobe one: JFIF implies YCbCr, so the Adobe transform byte is
        // looked at only when no JFIF marker was seen.
        if (d->sawJfifMarker) {
            d->jpegColourSpace = JpegCs_ycbcr;
        } else if (d->sawAdobeMarker) {
            if (d->adobeTransform == 0) {
                d->jpegColourSpace = JpegCs_rgb;
            } else {
                if (d->adobeTransform != 1)
                    Jpeg_warn(d, JpegMsg_adobeXform, d->adobeTransform);
                d->jpegColourSpace = JpegCs_ycbcr;
            }
        } else {
            int id0 = d->compInfo[0].componentId, id1 = d->compInfo[1].componentId, id2 = d->compInfo[2].componentId;
            // Without either marker the component ids decide: 82, 71, 66 are the ASCII letters R,
            // G, B. Ids other than these and 1, 2, 3 are traced but still treated as YCbCr.
            if (id0 == 82 && id1 == 71 && id2 == 66) {
                d->jpegColourSpace = JpegCs_rgb;
            } else {
                if (!(id0 == 1 && id1 == 2 && id2 == 3))
                    Jpeg_trace(d, 1, JpegTrace_unknownIds, id0, id1, id2);
                d->jpegColourSpace = JpegCs_ycbcr;
            }
        }
        d->outColourSpace = JpegCs_rgb;
        break;
    case 4:
        if (d->sawAdobeMarker) {
            if (d->adobeTransform == 0) {
                d->jpegColourSpace = JpegCs_cmyk;
            } else {
                if (d->adobeTransform != 2)
                    Jpeg_warn(d, JpegMsg_adobeXform, d->adobeTransform);
                d->jpegColourSpace = JpegCs_ycck;
            }
        } else {
            d->jpegColourSpace = JpegCs_cmyk;
        }
        // Both four-component codings default to CMYK output, so YCCK data is converted unless the
        // caller chooses otherwise.
        d->outColourSpace = JpegCs_cmyk;
        break;
    default:
        d->jpegColourSpace = JpegCs_unknown;
        d->outColourSpace = JpegCs_unknown;
        break;
    }
    // These values are written once, when the header completes. Caller settings must therefore
    // come after Jpeg_readHeader, or they are overwritten, and before Jpeg_startDecompress, which
    // reads them.
    d->scaleNum = 1;
    d->scaleDenom = 1;
    d->outputGamma = 1.0;
    d->progressiveDisplay = 0;
    d->rawOutput = 0;
    d->idctMethod = 0;
    d->smoothUpsampling = 1;
    d->blockSmoothing = 1;
    d->quantizeColours = 0;
    d->ditherMode = 2;
    d->twoPassQuantize = 0;
    d->desiredNumberOfColours = 256;
    d->colourmap = nullptr;
    d->enableOnePassQuant = 0;
    d->enableExternalQuant = 0;
    d->enableTwoPassQuant = 0;
}

int Jpeg_consumeInput(JpegDecompressor* d)
{
    switch (d->globalState) {
    case JpegState_start:
        d->inputCtl->resetInputController(d);
        d->src->init(d);
        d->globalState = JpegState_inHeader;
        [[fallthrough]];
    case JpegState_inHeader: {
        int r = d->inputCtl->consumeInput(d);
        // 1 means the first scan has begun, so frame and markers are known and the colour space
        // can be chosen.
        if (r == 1) {
            Jpeg_setDefaults(d);
            d->globalState = JpegState_ready;
        }
        return r;
    }
    case JpegState_ready:
        // Nothing is read in this state: scan data waits until Jpeg_startDecompress has built the
        // stages that decode it.
        return 1;
    case JpegState_buffering:
    case JpegState_passSetup:
    case JpegState_scanning:
    case JpegState_raw:
    case JpegState_bufImage:
    case JpegState_bufPost:
    case JpegState_stopping:
        return d->inputCtl->consumeInput(d);
    default:
        Jpeg_error(d, JpegMsg_badState, d->globalState);
    }
}

int Jpeg_readHeader(JpegDecompressor* d, int requireImage)
{
    if (d->globalState != JpegState_start && d->globalState != JpegState_inHeader)
        Jpeg_error(d, JpegMsg_badState, d->globalState);
    int r = Jpeg_consumeInput(d);
    // The stream ended before a scan, as in a file carrying only tables. Jpeg_abort keeps those
    // tables and makes the record ready for the next stream.
    if (r == 2) {
        if (requireImage)
            Jpeg_error(d, JpegMsg_noImage);
        Jpeg_abort(d);
        return 2;
    }
    return 1;
}

int Jpeg_inputComplete(JpegDecompressor* d)
{
    // The range tests here and below rely on the numeric order of the state codes, so a new state
    // needs a number that fits its place in the sequence.
    if (d->globalState < JpegState_start || d->globalState > JpegState_stopping)
        Jpeg_error(d, JpegMsg_badState, d->globalState);
    return d->inputCtl->eoiReached;
}

int Jpeg_hasMultipleScans(JpegDecompressor* d)
{
    if (d->globalState < JpegState_ready || d->globalState > JpegState_stopping)
        Jpeg_error(d, JpegMsg_badState, d->globalState);
    return d->inputCtl->hasMultipleScans;
}

// ---------------------------------------------------------------- output dimensions

void Jpeg_calcOutputDimensions(JpegDecompressor* d)
{
    if (d->globalState != JpegState_ready)
        Jpeg_error(d, JpegMsg_badState, d->globalState);
    unsigned size;
    // Picks the block size, out of 8, as the smallest of 1, 2, 4 and 8 that is not below the
    // requested scale. A request of 1/3 fails the tests for 8 and 4 but passes 3 >= 2, giving size
    // 4, which is half size. Requests above 1 stay at 8, so nothing is enlarged.
    if (d->scaleDenom >= 8u * d->scaleNum)
        size = 1;
    else if (d->scaleDenom >= 4u * d->scaleNum)
        size = 2;
    else if (d->scaleDenom >= 2u * d->scaleNum)
        size = 4;
    else
        size = 8;
    // Rounded up so a partial last column or row is kept: width 1001 at size 4 gives 4004 / 8,
    // which becomes 501.
    d->outputWidth = static_cast<unsigned>(Jpeg_divRoundUp(long(d->imageWidth) * size, 8));
    d->outputHeight = static_cast<unsigned>(Jpeg_divRoundUp(long(d->imageHeight) * size, 8));
    d->minScaledSize = size;
    for (int ci = 0; ci < d->numComponents; ci++) {
        JpegComponent* c = &d->compInfo[ci];
        int s = static_cast<int>(size);
        // A subsampled component may use a larger transform instead of being upsampled later. With
        // 2x2 luma, 1x1 chroma and size 4, 1 * 4 * 2 <= 2 * 4 holds both ways, so chroma uses 8
        // and matches the output size. Both directions must fit: with 2x1 luma the vertical test
        // fails and chroma stays at 4.
        while (s < 8 && unsigned(c->hSampFactor * s * 2) <= d->maxHSampFactor * size &&
               unsigned(c->vSampFactor * s * 2) <= d->maxVSampFactor * size)
            s *= 2;
        c->scaledSize = s;
        c->downsampledWidth = static_cast<unsigned>(
            Jpeg_divRoundUp(long(d->imageWidth) * c->hSampFactor * s, long(d->maxHSampFactor) * 8));
        c->downsampledHeight = static_cast<unsigned>(
            Jpeg_divRoundUp(long(d->imageHeight) * c->vSampFactor * s, long(d->maxVSampFactor) * 8));
    }
    switch (d->outColourSpace) {
    case JpegCs_gray:
        d->outColourComponents = 1;
        break;
    case JpegCs_rgb:
    case JpegCs_ycbcr:
        d->outColourComponents = 3;
        break;
    case JpegCs_cmyk:
    case JpegCs_ycck:
        d->outColourComponents = 4;
        break;
    default:
        // Output codes without a case above, JpegCs_rgb565 among them, take the number of coded
        // components here.
        d->outColourComponents = d->numComponents;
        break;
    }
    d->outputComponents = d->quantizeColours ? 1 : d->outColourComponents;
    d->recOutbufHeight = 1;
}

// ---------------------------------------------------------------- master

namespace {

void prepareForOutputPass(JpegDecompressor* d)
{
    d->idct->startPass(d);
    d->coef->startOutputPass(d);
    // With raw output JpegMaster_select leaves these four stages unbuilt, so their pointers are
    // null.
    if (!d->rawOutput) {
        d->cconvert->startPass(d);
        d->upsample->startPass(d);
        d->post->startPass(d, 0);
        d->main->startPass(d, 0);
    }
    if (d->progress) {
        d->progress->completedPasses = d->master->passNumber;
        d->progress->totalPasses = d->master->passNumber + 1;
        // While buffered display has not reached the end of the input, one further pass is
        // announced, since the current one may not be the last.
        if (d->progressiveDisplay && !d->inputCtl->eoiReached)
            d->progress->totalPasses++;
    }
}

void finishOutputPass(JpegDecompressor* d) { d->master->passNumber++; }

void outputPassSetup(JpegDecompressor* d)
{
    // The state changes only after the preparation has returned. A record already in passSetup
    // keeps its outputScanline and is not prepared twice.
    if (d->globalState != JpegState_passSetup) {
        d->master->prepareForOutputPass(d);
        d->outputScanline = 0;
        d->globalState = JpegState_passSetup;
    }
    d->globalState = d->rawOutput ? JpegState_raw : JpegState_scanning;
}

}  // namespace

void JpegMaster_select(JpegDecompressor* d)
{
    auto* m = static_cast<JpegMaster*>(d->mem->allocSmall(d, JpegPool_image, sizeof(JpegMaster)));
    std::memset(m, 0, sizeof *m);
    m->prepareForOutputPass = prepareForOutputPass;
    m->finishOutputPass = finishOutputPass;
    d->master = m;

    // Must run while the state is still ready, and before the stage set-up below, which works from
    // the sizes computed here.
    Jpeg_calcOutputDimensions(d);
    JpegIdct_buildClampTable(d);
    m->passNumber = 0;
    if (!(d->quantizeColours && d->progressiveDisplay)) {
        d->enableOnePassQuant = 0;
        d->enableExternalQuant = 0;
        d->enableTwoPassQuant = 0;
    }
    // Asking for colour quantisation always ends in an error, so the stages below are built only
    // for unquantised output.
    if (d->quantizeColours) {
        if (d->rawOutput)
            Jpeg_error(d, JpegMsg_notCompiled);
        Jpeg_error(d, JpegMsg_notAvailable);  // there is no colour quantiser
    }
    if (!d->rawOutput) {
        JpegColour_init(d);
        JpegUpsample_init(d);
        JpegPost_init(d, 0);
    }
    JpegIdct_init(d);
    if (d->arithCode)
        Jpeg_error(d, JpegMsg_arithNotSupported);
    if (d->progressiveMode)
        JpegProgHuff_init(d);
    else
        JpegHuff_init(d);
    // With several scans a block may be incomplete until a later scan, and buffered display shows
    // the same blocks repeatedly, so coefficients for the whole image are kept.
    int fullBuffer = d->inputCtl->hasMultipleScans || d->progressiveDisplay;
    JpegCoef_init(d, fullBuffer);
    if (!d->rawOutput)
        JpegMain_init(d, 0);
    // Comes after the stage set-up, so that virtual arrays requested there get their storage in
    // one step before input starts.
    d->mem->realizeVirtArrays(d);
    d->inputCtl->startInputPass(d);
    if (d->progress && !d->progressiveDisplay && d->inputCtl->hasMultipleScans) {
        d->progress->passCounter = 0;
        // An estimate, as the number of scans is not known yet: a progressive image with 3
        // components counts as 2 + 3 * 3 = 11 scans, so 100 bands give a limit of 1100.
        d->progress->passLimit =
            long(d->totalBands) * (d->progressiveMode ? 2 + 3 * d->numComponents : d->numComponents);
        d->progress->completedPasses = 0;
        d->progress->totalPasses = 2;
        // Absorbing the input counts as the first pass, so the output pass later reports 1 of 2
        // completed.
        m->passNumber++;
    }
}

int Jpeg_startDecompress(JpegDecompressor* d)
{
    if (d->globalState == JpegState_ready) {
        JpegMaster_select(d);
        // Buffered display returns before reading scan data; the caller then alternates input and
        // output passes itself.
        if (d->progressiveDisplay) {
            d->globalState = JpegState_bufImage;
            return 1;
        }
        d->globalState = JpegState_buffering;
    }
    if (d->globalState == JpegState_buffering) {
        // The whole input is consumed before the first row can be delivered, so this call may run
        // long; the progress monitor is called before each step.
        if (d->inputCtl->hasMultipleScans) {
            for (;;) {
                if (d->progress)
                    d->progress->progressMonitor(d);
                int r = d->inputCtl->consumeInput(d);
                if (r == 2)
                    break;
                if (d->progress && (r == 1 || r == 3)) {
                    // When the file has more scans than estimated, the limit grows by one scan's
                    // bands, keeping the counter below it.
                    if (++d->progress->passCounter >= d->progress->passLimit)
                        d->progress->passLimit += d->totalBands;
                }
            }
        }
        d->outputScanNumber = d->inputScanNumber;
    } else if (d->globalState != JpegState_passSetup) {
        Jpeg_error(d, JpegMsg_badState, d->globalState);
    }
    outputPassSetup(d);
    return 1;
}

unsigned Jpeg_readScanlines(JpegDecompressor* d, JpegSampleArray rows, unsigned maxLines)
{
    if (d->globalState != JpegState_scanning)
        Jpeg_error(d, JpegMsg_badState, d->globalState);
    // Reading past the last row is only a warning, and the zero result tells the caller's loop to
    // stop.
    if (d->outputScanline >= d->outputHeight) {
        Jpeg_warn(d, JpegMsg_tooMuchData);
        return 0;
    }
    if (d->progress) {
        d->progress->passCounter = d->outputScanline;
        d->progress->passLimit = d->outputHeight;
        d->progress->progressMonitor(d);
    }
    // Fewer rows than maxLines may come back, so callers loop until outputScanline reaches
    // outputHeight.
    unsigned count = 0;
    d->main->processData(d, rows, &count, maxLines);
    d->outputScanline += count;
    return count;
}

int Jpeg_startOutput(JpegDecompressor* d, int scanNumber)
{
    if (d->globalState != JpegState_bufImage && d->globalState != JpegState_passSetup)
        Jpeg_error(d, JpegMsg_badState, d->globalState);
    if (scanNumber <= 0)
        scanNumber = 1;
    // Once the input has ended, a higher number would name a scan that does not exist. Before
    // that, a scan not yet read is accepted.
    if (d->inputCtl->eoiReached && scanNumber > d->inputScanNumber)
        scanNumber = d->inputScanNumber;
    d->outputScanNumber = scanNumber;
    outputPassSetup(d);
    return 1;
}

int Jpeg_finishOutput(JpegDecompressor* d)
{
    // Unread rows are no error here, so a display pass can be cut short, unlike in
    // Jpeg_finishDecompress.
    if ((d->globalState == JpegState_scanning || d->globalState == JpegState_raw) && d->progressiveDisplay) {
        d->master->finishOutputPass(d);
        d->globalState = JpegState_bufPost;
    } else if (d->globalState != JpegState_bufPost) {
        Jpeg_error(d, JpegMsg_badState, d->globalState);
    }
    // Reads until the input has moved beyond the scan just shown: after showing scan 3 it stops
    // when inputScanNumber becomes 4, or at the end of the image.
    while (d->inputScanNumber <= d->outputScanNumber && !d->inputCtl->eoiReached) {
        if (d->inputCtl->consumeInput(d) == 2)
            break;
    }
    d->globalState = JpegState_bufImage;
    return 1;
}

void Jpeg_finishDecompress(JpegDecompressor* d)
{
    if ((d->globalState == JpegState_scanning || d->globalState == JpegState_raw) && !d->progressiveDisplay) {
        // Rows left unread are an error; a caller that wants to stop early uses
        // Jpeg_abortDecompressor instead.
        if (d->outputScanline < d->outputHeight)
            Jpeg_error(d, JpegMsg_tooLittleData);
        d->master->finishOutputPass(d);
        d->globalState = JpegState_stopping;
    } else if (d->globalState == JpegState_bufImage) {
        d->globalState = JpegState_stopping;
    } else if (d->globalState != JpegState_stopping) {
        Jpeg_error(d, JpegMsg_badState, d->globalState);
    }
    // Consumes the remaining input through the end marker before the source is told to finish.
    while (!d->inputCtl->eoiReached) {
        if (d->inputCtl->consumeInput(d) == 2)
            break;
    }
    d->src->term(d);
    Jpeg_abort(d);
}
