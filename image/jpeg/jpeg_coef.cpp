// JPEG coefficient controller (single-scan decoding with checkpoints and the column window), main
// controller (band buffers, context rows, the row window) and the pass-through post controller.
#include <cstring>

#include "image/jpeg/jpeg_internal.h"

// ---------------------------------------------------------------- coefficient controller

namespace {

// Whole-image coefficients refused above this many bytes unless the memory manager sets its own limit.
constexpr std::uint64_t kMaxCoefBytes = std::uint64_t(1) << 30;

void bandStart(JpegDecompressor* d)
{
    JpegCoefController* c = d->coef;
    if (d->compsInScan > 1) {
        c->mcuRowsPerBand = 1;
    } else {
        JpegComponent* comp = d->curCompInfo[0];
        c->mcuRowsPerBand = d->inputBand < d->totalBands - 1 ? comp->vSampFactor : comp->lastRowHeight;
    }
    c->mcuCtr = 0;
    c->mcuVertOffset = 0;
}

void startInputPass(JpegDecompressor* d)
{
    d->inputBand = 0;
    if (!d->progressiveRowMode)
        bandStart(d);
}

void startOutputPass(JpegDecompressor* d) { d->outputBand = 0; }

int consumeNothing(JpegDecompressor*) { return 0; }

int decompressOnePass(JpegDecompressor* d, JpegSampleImage output)
{
    JpegCoefController* c = d->coef;
    const unsigned lastCol = d->mcusPerRow - 1;
    const bool lastBand = d->inputBand == d->totalBands - 1;
    const unsigned mcuOutWidth = d->maxHSampFactor * d->minScaledSize;
    bool skipped = false;
    for (int y = c->mcuVertOffset; y < c->mcuRowsPerBand; y++) {
        if (c->restorePoint && c->restorePoint->state) {
            if (c->restorePoint->band > d->inputBand) {
                // Before the restore point nothing is read or transformed.
                skipped = true;
                continue;
            }
            d->entropy->restoreCheckpoint(d, c->restorePoint->state);
            c->restorePoint = nullptr;
        }
        for (unsigned col = c->mcuCtr; col < d->mcusPerRow; col++) {
            for (int b = 0; b < d->blocksInMcu; b++)
                std::memset(c->mcuBuffer[b], 0, sizeof(JpegBlock));
            d->entropy->decodeMcu(d, c->mcuBuffer);
            if (std::uint64_t(col + 1) * mcuOutWidth < d->colWindowStart ||
                std::uint64_t(col) * mcuOutWidth >= d->colWindowEnd)
                continue;  // decoded (the bit stream must be followed) but not transformed
            int blk = 0;
            for (int ci = 0; ci < d->compsInScan; ci++) {
                JpegComponent* comp = d->curCompInfo[ci];
                if (!comp->componentNeeded) {
                    blk += comp->mcuBlocks;
                    continue;
                }
                JpegIdctFn idct = d->idct->inverseDct[comp->componentIndex];
                int width = col < lastCol ? comp->mcuWidth : comp->lastColWidth;
                JpegSampleArray rows = output[comp->componentIndex] + y * comp->scaledSize;
                unsigned startCol = col * unsigned(comp->mcuSampleWidth);
                for (int by = 0; by < comp->mcuHeight; by++) {
                    if (lastBand && y + by >= comp->lastRowHeight) {
                        blk += comp->mcuWidth;
                        continue;
                    }
                    unsigned x = startCol;
                    for (int bx = 0; bx < width; bx++, x += unsigned(comp->scaledSize))
                        idct(d, comp, *c->mcuBuffer[blk + bx], rows + by * comp->scaledSize, x);
                    blk += comp->mcuWidth;
                }
            }
        }
        c->mcuCtr = 0;
    }
    d->outputBand++;
    d->inputBand++;
    if (d->inputBand < d->totalBands) {
        JpegCheckpoint* next = c->nextCheckpoint;
        if (next && next->band == d->inputBand) {
            // A checkpoint records the decoder exactly at the start of its band; a band that was
            // skipped has no decoder position to record.
            if (!next->state && !skipped)
                next->state = d->entropy->saveCheckpoint(d);
            c->nextCheckpoint = next + 1 < d->checkpoints + Jpeg_numCheckpoints && (next + 1)->band ? next + 1
                                                                                                    : nullptr;
        }
        bandStart(d);
        return 3;
    }
    d->inputCtl->finishInputPass(d);
    return 4;
}

// The arrays of the scan's components, `vSampFactor` block rows each, at block row band x vSampFactor.
void accessScanBands(JpegDecompressor* d, unsigned band, JpegBlockArray* arrays)
{
    JpegCoefController* c = d->coef;
    for (int ci = 0; ci < d->compsInScan; ci++) {
        JpegComponent* comp = d->curCompInfo[ci];
        unsigned v = unsigned(comp->vSampFactor);
        arrays[ci] = d->mem->accessVirtBlockArray(d, c->wholeImage[comp->componentIndex], band * v, v, 1);
    }
}

// One band of the current scan into the coefficient arrays (the input controller's consume step).
// Blocks are not zeroed: a progressive scan refines what earlier scans stored.
int consumeData(JpegDecompressor* d)
{
    JpegCoefController* c = d->coef;
    unsigned band = d->inputBand;
    if (d->progressiveRowMode) {
        if (d->inputBand > 0)
            d->entropy->restoreScanState(d, d->inputScanNumber - 1);
        bandStart(d);
        band = 0;
    }
    JpegBlockArray arrays[Jpeg_maxCompsInScan];
    accessScanBands(d, band, arrays);
    for (int y = c->mcuVertOffset; y < c->mcuRowsPerBand; y++) {
        for (unsigned col = c->mcuCtr; col < d->mcusPerRow; col++) {
            int blk = 0;
            for (int ci = 0; ci < d->compsInScan; ci++) {
                JpegComponent* comp = d->curCompInfo[ci];
                unsigned start = col * unsigned(comp->mcuWidth);
                for (int by = 0; by < comp->mcuHeight; by++) {
                    JpegBlockRow row = arrays[ci][y + by];
                    for (int bx = 0; bx < comp->mcuWidth; bx++)
                        c->mcuBuffer[blk++] = row + start + unsigned(bx);
                }
            }
            d->entropy->decodeMcu(d, c->mcuBuffer);
        }
        c->mcuCtr = 0;
    }
    if (d->progressiveRowMode) {
        d->entropy->saveScanState(d, d->inputScanNumber - 1);
        d->inputCtl->finishInputPass(d);
        return 4;
    }
    d->inputBand++;
    if (d->inputBand < d->totalBands) {
        bandStart(d);
        return 3;
    }
    d->inputCtl->finishInputPass(d);
    return 4;
}

// Progressive row mode: the one-band arrays hold band inputBand of every scan read so far. The first
// band is decoded while the stream is read through once; every later band re-enters each scan where
// its previous band ended.
void rowModeFill(JpegDecompressor* d)
{
    JpegCoefController* c = d->coef;
    if (!d->inputCtl->eoiReached) {
        while (d->inputCtl->consumeInput(d) != 2) {
        }
    } else if (d->inputBand > 0 && d->inputBand <= d->outputBand) {
        for (int ci = 0; ci < d->numComponents; ci++) {
            JpegComponent* comp = &d->compInfo[ci];
            JpegBlockArray a = d->mem->accessVirtBlockArray(d, c->wholeImage[ci], 0, unsigned(comp->vSampFactor), 1);
            for (int r = 0; r < comp->vSampFactor; r++)
                std::memset(static_cast<void*>(a[r]), 0,
                            std::size_t(Jpeg_roundUp(comp->widthInBlocks, comp->hSampFactor)) * sizeof(JpegBlock));
        }
        const int scans = d->inputScanNumber;
        const int saved = JpegProgHuff_savedScans(d);
        for (int i = 1; i <= scans && i <= saved; i++) {
            d->inputScanNumber = i;
            consumeData(d);
        }
        d->inputScanNumber = scans;
    }
    d->inputBand++;
}

// One band of output from the coefficient arrays: the band outputBand (band 0 of the one-band
// arrays in progressive row mode).
int decompressData(JpegDecompressor* d, JpegSampleImage output)
{
    JpegCoefController* c = d->coef;
    unsigned band = d->outputBand;
    if (d->progressiveRowMode) {
        rowModeFill(d);
        band = 0;
    } else {
        // The output never overtakes the input of the scan it shows.
        while (!d->inputCtl->eoiReached &&
               (d->inputScanNumber < d->outputScanNumber ||
                (d->inputScanNumber == d->outputScanNumber && d->inputBand <= d->outputBand))) {
            if (d->inputCtl->consumeInput(d) == 2)
                break;
        }
    }
    const bool lastBand = d->outputBand == d->totalBands - 1;
    for (int ci = 0; ci < d->numComponents; ci++) {
        JpegComponent* comp = &d->compInfo[ci];
        if (!comp->componentNeeded)
            continue;
        unsigned v = unsigned(comp->vSampFactor);
        JpegBlockArray a = d->mem->accessVirtBlockArray(d, c->wholeImage[ci], band * v, v, 0);
        unsigned rows = v;
        if (lastBand) {
            unsigned t = comp->heightInBlocks % v;
            rows = t ? t : v;
        }
        JpegIdctFn idct = d->idct->inverseDct[ci];
        JpegSampleArray out = output[ci];
        const unsigned step = unsigned(comp->scaledSize);
        for (unsigned br = 0; br < rows; br++) {
            JpegBlockRow row = a[br];
            for (unsigned bx = 0; bx < comp->widthInBlocks; bx++)
                idct(d, comp, row[bx], out + br * step, bx * step);
        }
    }
    d->outputBand++;
    return !d->progressiveRowMode && d->outputBand < d->totalBands ? 3 : 4;
}

}  // namespace

void JpegCoef_init(JpegDecompressor* d, int needFullBuffer)
{
    auto* c = static_cast<JpegCoefController*>(d->mem->allocSmall(d, JpegPool_image, sizeof(JpegCoefController)));
    std::memset(c, 0, sizeof *c);
    c->startInputPass = startInputPass;
    c->startOutputPass = startOutputPass;
    d->coef = c;
    if (needFullBuffer) {
        // One virtual block array per component: the whole image, or one band in progressive row mode.
        std::uint64_t bytes = 0;
        for (int ci = 0; ci < d->numComponents; ci++) {
            JpegComponent* comp = &d->compInfo[ci];
            std::uint64_t width = std::uint64_t(Jpeg_roundUp(comp->widthInBlocks, comp->hSampFactor));
            std::uint64_t rows = d->progressiveRowMode
                                     ? std::uint64_t(comp->vSampFactor)
                                     : std::uint64_t(Jpeg_roundUp(comp->heightInBlocks, comp->vSampFactor));
            bytes += width * rows * sizeof(JpegBlock);
        }
        // The coefficients of a whole image are 2 bytes a sample: refuse what the memory limit cannot hold
        // before asking for it.
        std::uint64_t limit = d->mem->maxMemoryToUse > 0 ? std::uint64_t(d->mem->maxMemoryToUse) : kMaxCoefBytes;
        if (bytes > limit)
            Jpeg_error(d, JpegMsg_imageTooBig, int(d->imageWidth), int(d->imageHeight));
        for (int ci = 0; ci < d->numComponents; ci++) {
            JpegComponent* comp = &d->compInfo[ci];
            unsigned width = unsigned(Jpeg_roundUp(comp->widthInBlocks, comp->hSampFactor));
            unsigned rows = d->progressiveRowMode ? unsigned(comp->vSampFactor)
                                                  : unsigned(Jpeg_roundUp(comp->heightInBlocks, comp->vSampFactor));
            c->wholeImage[ci] = d->mem->requestVirtBlockArray(d, JpegPool_image, 1, width, rows,
                                                              unsigned(comp->vSampFactor));
        }
        c->coefArrays = c->wholeImage;
        c->consumeData = consumeData;
        c->decompressData = decompressData;
        return;
    }
    c->consumeData = consumeNothing;
    c->decompressData = decompressOnePass;
    auto* blocks = static_cast<JpegBlock*>(
        d->mem->allocLarge(d, JpegPool_image, Jpeg_maxBlocksInMcu * sizeof(JpegBlock)));
    for (int i = 0; i < Jpeg_maxBlocksInMcu; i++)
        c->mcuBuffer[i] = &blocks[i];

    unsigned target = d->rowWindowStart / (d->maxVSampFactor * d->minScaledSize);
    if (!d->checkpoints) {
        auto* table = static_cast<JpegCheckpoint*>(
            d->mem->allocSmall(d, JpegPool_permanent, Jpeg_numCheckpoints * sizeof(JpegCheckpoint)));
        unsigned step = d->totalBands / Jpeg_numCheckpoints;
        if (step == 0)
            step = 1;
        for (unsigned i = 0; i < unsigned(Jpeg_numCheckpoints); i++) {
            unsigned band = (i + 1) * step;
            table[i].band = band < d->totalBands ? band : 0;
            table[i].state = nullptr;
        }
        d->checkpoints = table;
    }
    for (int i = 0; i < Jpeg_numCheckpoints && d->checkpoints[i].band; i++) {
        JpegCheckpoint* e = &d->checkpoints[i];
        if (!e->state && !c->nextCheckpoint)
            c->nextCheckpoint = e;
        else if (e->band <= target)
            c->restorePoint = e;
    }
}

// ---------------------------------------------------------------- main controller

namespace {

// Fetches bands from the coefficient controller until the one holding `band` is in its buffer.
void fillBands(JpegDecompressor* d, unsigned band)
{
    JpegMainController* m = d->main;
    if (band >= d->totalBands)
        band = d->totalBands - 1;
    while (m->bandsDecoded <= band) {
        d->coef->decompressData(d, m->buffer[m->context ? m->bandsDecoded & 1 : 0]);
        m->bandsDecoded++;
    }
}

// Per component: the rows of row group g, with one row above and one below (clamped to the
// component's rows) when the upsampler needs them. Returns the arrays the upsampler reads.
JpegSampleArray* rowgroupInput(JpegDecompressor* d, unsigned g, JpegSampleArray* simple)
{
    JpegMainController* m = d->main;
    const unsigned M = d->minScaledSize;
    for (int ci = 0; ci < d->numComponents; ci++) {
        JpegComponent* c = &d->compInfo[ci];
        unsigned rg = unsigned(c->vSampFactor * c->scaledSize) / M;  // rows per row group
        if (!c->componentNeeded) {
            simple[ci] = nullptr;
            continue;
        }
        if (!m->context) {
            simple[ci] = m->buffer[0][ci] + (g % M) * rg;
            continue;
        }
        unsigned bandRows = M * rg;
        long last = long(c->downsampledHeight) - 1;
        if (last < 0)
            last = 0;
        JpegSampleArray x = m->xbuffer[ci];
        for (long j = -1; j <= long(rg); j++) {
            long r = long(g) * rg + j;
            if (r < 0)
                r = 0;
            if (r > last)
                r = last;
            unsigned band = unsigned(r) / bandRows;
            x[j + 1] = m->buffer[band & 1][ci][unsigned(r) % bandRows];
        }
        simple[ci] = x + 1;
    }
    return simple;
}

void processData(JpegDecompressor* d, JpegSampleArray rows, unsigned* rowCtr, unsigned rowsAvail)
{
    JpegMainController* m = d->main;
    JpegUpsampler* up = d->upsample;
    const unsigned M = d->minScaledSize;
    const unsigned maxV = d->maxVSampFactor;
    while (*rowCtr < rowsAvail) {
        unsigned line = d->outputScanline + *rowCtr;
        if (line >= d->outputHeight)
            return;
        unsigned g = m->rowgroupCtr;
        fillBands(d, m->context ? (g + 1) / M : g / M);
        bool grouped = up->nextRowOut < int(maxV);  // row group g already upsampled
        if (line >= d->rowWindowStart && line < d->rowWindowEnd) {
            JpegSampleArray input[Jpeg_maxComponents];
            unsigned ctr = 0;
            up->rowsToGo = d->outputHeight - line;
            if (!grouped && m->rowsSkipped) {
                // The window starts inside the row group: upsample it, then start at the row reached.
                unsigned before = *rowCtr;
                d->post->postProcessData(d, rowgroupInput(d, g, input), &ctr, 1, rows, rowCtr, before);
                up->nextRowOut = int(m->rowsSkipped);
                m->rowsSkipped = 0;
            }
            d->post->postProcessData(d, rowgroupInput(d, g, input), &ctr, 1, rows, rowCtr, rowsAvail);
            if (ctr)
                m->rowgroupCtr++;
            continue;
        }
        // Outside the row window: count the rows without upsampling or converting them.
        unsigned pos = grouped ? unsigned(up->nextRowOut) : m->rowsSkipped;
        unsigned n = maxV - pos;
        if (n > rowsAvail - *rowCtr)
            n = rowsAvail - *rowCtr;
        *rowCtr += n;
        pos += n;
        if (grouped)
            up->nextRowOut = int(pos);
        else
            m->rowsSkipped = pos;
        if (pos >= maxV) {
            m->rowgroupCtr++;
            m->rowsSkipped = 0;
            up->nextRowOut = int(maxV);
        }
    }
}

void mainStartPass(JpegDecompressor* d, int mode)
{
    if (mode != 0)
        Jpeg_error(d, JpegMsg_badBufferMode);
    JpegMainController* m = d->main;
    m->processData = processData;
    m->bufferFull = 0;
    m->rowgroupCtr = 0;
    m->bandsDecoded = 0;
    m->rowsSkipped = 0;
}

void postStartPass(JpegDecompressor* d, int mode)
{
    if (mode != 0)
        Jpeg_error(d, JpegMsg_badBufferMode);
    d->post->postProcessData = d->upsample->upsample;
}

}  // namespace

void JpegMain_init(JpegDecompressor* d, int needFullBuffer)
{
    if (needFullBuffer)
        Jpeg_error(d, JpegMsg_badBufferMode);
    auto* m = static_cast<JpegMainController*>(d->mem->allocSmall(d, JpegPool_image, sizeof(JpegMainController)));
    std::memset(m, 0, sizeof *m);
    m->startPass = mainStartPass;
    m->processData = processData;
    d->main = m;
    const unsigned M = d->minScaledSize;
    m->context = d->upsample->needContextRows;
    if (m->context && M < 2)
        Jpeg_error(d, JpegMsg_notCompiled);
    m->rowgroupsPerBand = M;
    for (int ci = 0; ci < d->numComponents; ci++) {
        JpegComponent* c = &d->compInfo[ci];
        if (!c->componentNeeded)
            continue;
        unsigned rg = unsigned(c->vSampFactor * c->scaledSize) / M;
        unsigned width = c->widthInBlocks * unsigned(c->scaledSize);
        // Rows a band leaves unwritten (past the image, or skipped before a restore point) read as zero.
        for (int b = 0; b < (m->context ? 2 : 1); b++) {
            m->buffer[b][ci] = d->mem->allocSampleArray(d, JpegPool_image, width, M * rg);
            for (unsigned r = 0; r < M * rg; r++)
                std::memset(m->buffer[b][ci][r], 0, width);
        }
        if (m->context)
            m->xbuffer[ci] = static_cast<JpegSampleArray>(
                d->mem->allocSmall(d, JpegPool_image, (rg + 2) * sizeof(JpegSampleRow)));
    }
}

void JpegPost_init(JpegDecompressor* d, int needFullBuffer)
{
    if (needFullBuffer)
        Jpeg_error(d, JpegMsg_badBufferMode);
    auto* p = static_cast<JpegPostController*>(d->mem->allocSmall(d, JpegPool_image, sizeof(JpegPostController)));
    std::memset(p, 0, sizeof *p);
    p->startPass = postStartPass;
    d->post = p;
}
