// Progressive JPEG Huffman decoding: DC and AC first and refinement scans, and the per-scan states that
// let progressive row mode re-enter every scan once per band.
#include <cstring>

#include "image/jpeg/jpeg_huff.h"
#include "image/jpeg/jpeg_internal.h"

namespace {

using McuFn = int (*)(JpegDecompressor* d, JpegBlock** blocks);

// The decoder words a scan state saves and restores as a whole.
struct ProgWords {
    // Bits already taken from the source but not yet decoded. They match one source position only,
    // so the two are saved and restored together.
    std::uint64_t bitBuffer;
    int bitsLeft;
    // Blocks still covered by the current end-of-band run; while it is above zero, AC scans read
    // no new codes.
    unsigned eobRun;
    int lastDcVal[4];
    // MCUs left before the next restart marker; meaningful only when restartInterval is not zero.
    unsigned restartsToGo;
    JpegDerivedTable* derivedTables[4];
    JpegDerivedTable* acDerivedTable;
};

struct ScanState {
    unsigned sourcePosition;
    McuFn decodeMcu;
    int compsInScan;
    // Full copies, not pointers. After a restore, curCompInfo points at these entries.
    JpegComponent comps[Jpeg_maxCompsInScan];
    unsigned mcusPerRow;
    unsigned mcuRowsInScan;
    int blocksInMcu;
    int mcuMembership[Jpeg_maxBlocksInMcu];
    int Ss, Se, Ah, Al;
    int insufficientData;
    ProgWords words;
    int unreadMarker;
    int nextRestartNum;  // the restart marker expected next belongs to the scan too
    // Nonzero once the slot has been filled; fresh slots are zeroed, so restoreScanState can
    // refuse them.
    int saved;
};

struct ProgDecoder {
    // Must stay the first member, because pd() casts d->entropy back to ProgDecoder.
    JpegEntropyDecoder pub;
    int insufficientData;
    ProgWords w;
    int scanStateCapacity;
    ScanState* scanStates;
};

ProgDecoder* pd(JpegDecompressor* d) { return reinterpret_cast<ProgDecoder*>(d->entropy); }

// Turns s raw bits into a signed value: the lower half of the range stands for negatives. With s =
// 3, 5 stays 5 and 2 becomes 2 - 7 = -5. s must be at least 1, or the shift count goes negative.
inline int extend(unsigned v, int s)
{
    return v < (1u << (s - 1)) ? static_cast<int>(v) - ((1 << s) - 1) : static_cast<int>(v);
}

// A value scaled by 2^Al, stored as the 16-bit coefficient it becomes (hostile data wraps, never overflows).
inline JpegCoef scaled(int v, int al) { return static_cast<JpegCoef>(static_cast<std::uint16_t>(unsigned(v) << al)); }

// Begins a new restart interval: drops leftover bits, reads the marker, and resets the DC
// predictions and the end-of-band run, none of which carry across a restart.
void processRestart(JpegDecompressor* d)
{
    ProgDecoder* p = pd(d);
    // Whole bytes left in the bit buffer are counted as discarded; 19 leftover bits count as 2
    // bytes.
    d->marker->discardedBytes += static_cast<unsigned>(p->w.bitsLeft / 8);
    p->w.bitsLeft = 0;
    d->marker->readRestartMarker(d);
    for (int i = 0; i < d->compsInScan; i++)
        p->w.lastDcVal[i] = 0;
    p->w.eobRun = 0;
    p->w.restartsToGo = d->restartInterval;
    // If a marker is still pending there is no data to read yet, so a raised flag stays up and
    // decoding keeps being skipped.
    if (d->unreadMarker == 0)
        p->insufficientData = 0;
}

inline void need(JpegBitState* bs, int n)
{
    if (bs->bits < n)
        JpegBits_fill(bs, n);
}

// Decodes one DC difference per block and adds it to the prediction of that block's component.
// Once data has run out the blocks are left as they are, but the MCU still counts towards the
// restart interval.
int decodeDcFirst(JpegDecompressor* d, JpegBlock** blocks)
{
    ProgDecoder* p = pd(d);
    if (d->restartInterval && p->w.restartsToGo == 0)
        processRestart(d);
    if (!p->insufficientData) {
        JpegBitState bs;
        JpegBits_load(&bs, d, p->w.bitBuffer, p->w.bitsLeft, &p->insufficientData);
        for (int b = 0; b < d->blocksInMcu; b++) {
            int ci = d->mcuMembership[b];
            const JpegDerivedTable* t = p->w.derivedTables[d->curCompInfo[ci]->dcTableNo & 3];
            int s = JpegBits_decode(&bs, t);
            int diff = 0;
            if (s) {
                need(&bs, s);
                diff = extend(JpegBits_get(&bs, s), s);
            }
            // Wrapping to 16 bits stops the prediction from growing without bound on corrupt data:
            // 32767 plus 1 becomes -32768. The prediction is kept unscaled; only the stored
            // coefficient is shifted by Al.
            int dc = static_cast<std::int16_t>(static_cast<std::uint16_t>(p->w.lastDcVal[ci] + diff));
            p->w.lastDcVal[ci] = dc;
            (*blocks[b])[0] = scaled(dc, d->Al);
        }
        JpegBits_store(&bs, &p->w.bitBuffer, &p->w.bitsLeft);
    }
    // With no restart interval this unsigned counter simply wraps, which does no harm because it
    // is then never tested.
    p->w.restartsToGo--;
    return 1;
}

int decodeAcFirst(JpegDecompressor* d, JpegBlock** blocks)
{
    ProgDecoder* p = pd(d);
    if (d->restartInterval && p->w.restartsToGo == 0)
        processRestart(d);
    if (!p->insufficientData) {
        // This block lies inside an end-of-band run: it gets no new coefficients and uses no bits.
        if (p->w.eobRun > 0) {
            p->w.eobRun--;
        } else {
            JpegBitState bs;
            JpegBits_load(&bs, d, p->w.bitBuffer, p->w.bitsLeft, &p->insufficientData);
            // An AC scan has a single component, which startPass enforces, so one block per call
            // is enough.
            JpegCoef* block = *blocks[0];
            const JpegDerivedTable* t = p->w.acDerivedTable;
            const int se = d->Se;
            const int al = d->Al;
            for (int k = d->Ss; k <= se; k++) {
                // Code and value together from the next 9 bits when they hold both (not for EOB and ZRL).
                if (bs.bits < JpegBits_fastBits)
                    JpegBits_fill(&bs, 0);
                // The fill above asks for no minimum, so near the end of the data there may still
                // be too few bits to peek at; the general path then takes over.
                if (bs.bits >= JpegBits_fastBits) {
                    std::int32_t e = t->fast[JpegBits_peek(&bs, JpegBits_fastBits)];
                    // A usable entry packs the bits to consume in its low 5 bits, the zero run in
                    // bits 8 to 11 and the signed value from bit 16. Run 2, value 5 and length 7
                    // at k = 1 consumes 7 bits and stores 5 << al at k = 3.
                    if (e && !(e & 0x1000)) {
                        bs.bits -= e & 31;
                        k += (e >> 8) & 15;
                        if (k > se)
                            break;  // corrupt data, as below
                        block[Jpeg_naturalOrder[k]] = scaled(e >> 16, al);
                        continue;
                    }
                }
                int sym = JpegBits_decode(&bs, t);
                int r = sym >> 4;
                int s = sym & 15;
                if (s) {
                    k += r;
                    need(&bs, s);
                    int v = extend(JpegBits_get(&bs, s), s);
                    if (k > se)
                        break;  // corrupt data: a run past the end of the band; the value is dropped
                    block[Jpeg_naturalOrder[k]] = scaled(v, d->Al);
                } else if (r == 15) {
                    // Sixteen zeros are skipped: 15 here and one by the loop's own increment.
                    k += 15;
                } else {
                    // The run is 2^r plus r further bits and includes this block. With r = 3 and
                    // extra bits 5 it is 13, so 12 blocks remain for later calls.
                    unsigned run = 1u << r;
                    if (r) {
                        need(&bs, r);
                        run += JpegBits_get(&bs, r);
                    }
                    p->w.eobRun = run - 1;
                    break;
                }
            }
            JpegBits_store(&bs, &p->w.bitBuffer, &p->w.bitsLeft);
        }
    }
    p->w.restartsToGo--;
    return 1;
}

int decodeDcRefine(JpegDecompressor* d, JpegBlock** blocks)
{
    ProgDecoder* p = pd(d);
    if (d->restartInterval && p->w.restartsToGo == 0)
        processRestart(d);
    // Missing bits read as zeros, which change nothing: no need to stop at insufficient data.
    JpegBitState bs;
    JpegBits_load(&bs, d, p->w.bitBuffer, p->w.bitsLeft, &p->insufficientData);
    // startPass limits Al to 13, so this bit fits a 16-bit coefficient.
    const JpegCoef bit = static_cast<JpegCoef>(1 << d->Al);
    for (int b = 0; b < d->blocksInMcu; b++) {
        need(&bs, 1);
        // Setting the bit works for both signs in two's complement: with Al = 1, 12 becomes 14 and
        // -8 becomes -6.
        if (JpegBits_get(&bs, 1))
            (*blocks[b])[0] = static_cast<JpegCoef>((*blocks[b])[0] | bit);
    }
    JpegBits_store(&bs, &p->w.bitBuffer, &p->w.bitsLeft);
    p->w.restartsToGo--;
    return 1;
}

// One correction bit for a coefficient that already has a value: moves it away from zero by p.
inline void correct(JpegBitState* bs, JpegCoef* c, int p)
{
    need(bs, 1);
    // The bit test keeps a coefficient from being corrected twice. With p = 2, 12 becomes 14 and
    // -12 becomes -14, while 14 stays as it is.
    if (JpegBits_get(bs, 1) && (*c & p) == 0)
        *c = static_cast<JpegCoef>(*c >= 0 ? *c + p : *c - p);
}

// Refines one block by one bit. Coefficients that already have a value take correction bits, mixed
// in the stream with codes that place new values of plus or minus 2^Al among the zeros.
int decodeAcRefine(JpegDecompressor* d, JpegBlock** blocks)
{
    ProgDecoder* p = pd(d);
    if (d->restartInterval && p->w.restartsToGo == 0)
        processRestart(d);
    if (!p->insufficientData) {
        JpegBitState bs;
        JpegBits_load(&bs, d, p->w.bitBuffer, p->w.bitsLeft, &p->insufficientData);
        JpegCoef* block = *blocks[0];
        const int se = d->Se;
        const int p1 = 1 << d->Al;
        const int m1 = -p1;
        int k = d->Ss;
        if (p->w.eobRun == 0) {
            for (; k <= se; k++) {
                int sym = JpegBits_decode(&bs, p->w.acDerivedTable);
                int r = sym >> 4;
                int s = sym & 15;
                if (s) {
                    // A new coefficient in a refinement scan can only have size 1. Other sizes
                    // raise a warning and are then treated as 1.
                    if (s != 1)
                        Jpeg_warn(d, JpegMsg_hitMarker);
                    need(&bs, 1);
                    s = JpegBits_get(&bs, 1) ? p1 : m1;
                } else if (r != 15) {
                    unsigned run = 1u << r;
                    if (r) {
                        need(&bs, r);
                        run += JpegBits_get(&bs, r);
                    }
                    // Unlike decodeAcFirst this stores the full run, because the rest of this
                    // block is handled by the tail loop below, which then counts the block off.
                    p->w.eobRun = run;
                    break;
                }
                // Pass over coefficients: those with a value take a correction bit, zeros count the run down.
                for (; k <= se; k++) {
                    JpegCoef* c = &block[Jpeg_naturalOrder[k]];
                    if (*c != 0) {
                        correct(&bs, c, p1);
                    } else {
                        if (--r < 0)
                            break;
                    }
                }
                if (s && k <= se)
                    block[Jpeg_naturalOrder[k]] = static_cast<JpegCoef>(s);
            }
        }
        // Also reached straight from entry when a run is already active; k is then still Ss, so
        // the whole band gets its correction bits.
        if (p->w.eobRun > 0) {
            for (; k <= se; k++) {
                JpegCoef* c = &block[Jpeg_naturalOrder[k]];
                if (*c != 0)
                    correct(&bs, c, p1);
            }
            p->w.eobRun--;
        }
        JpegBits_store(&bs, &p->w.bitBuffer, &p->w.bitsLeft);
    }
    p->w.restartsToGo--;
    return 1;
}

// Checks the scan parameters, picks the MCU decoder, builds the Huffman tables and clears the
// decoding state. It must run before the first MCU of a scan, unless restoreScanState puts back a
// saved state.
void startPass(JpegDecompressor* d)
{
    ProgDecoder* p = pd(d);
    const bool dcScan = d->Ss == 0;
    // The scan parameters come from the file: refuse out-of-range ones before any of them indexes a table.
    bool bad = false;
    if (dcScan) {
        if (d->Se != 0)
            bad = true;
    } else {
        // AC scans cover a band within 1 to 63 and a single component; DC scans may hold several.
        if (d->Se < d->Ss || d->Se > 63 || d->compsInScan != 1)
            bad = true;
    }
    // A refinement scan adds exactly one bit: after Ah = 3, Al has to be 2.
    if (d->Ah != 0 && d->Al != d->Ah - 1)
        bad = true;
    if (d->Al > 13 || d->Ah > 13 || d->Ss < 0 || d->Ss > 63)
        bad = true;
    if (bad)
        Jpeg_error(d, JpegMsg_badProgression, d->Ss, d->Se, d->Ah, d->Al);

    for (int ci = 0; ci < d->compsInScan; ci++) {
        int cindex = d->curCompInfo[ci]->componentIndex;
        // Per coefficient, the Al of the last scan that covered it, or -1 for none. A mismatch
        // with Ah only raises a warning, and decoding goes on with the new values.
        int* bits = d->coefBits[cindex];
        if (!dcScan && bits[0] < 0)
            Jpeg_warn(d, JpegMsg_bogusProgression, cindex, 0);
        for (int k = d->Ss; k <= d->Se; k++) {
            int expected = bits[k] < 0 ? 0 : bits[k];
            if (d->Ah != expected)
                Jpeg_warn(d, JpegMsg_bogusProgression, cindex, k);
            bits[k] = d->Al;
        }
    }

    if (dcScan)
        p->pub.decodeMcu = d->Ah == 0 ? decodeDcFirst : decodeDcRefine;
    else
        p->pub.decodeMcu = d->Ah == 0 ? decodeAcFirst : decodeAcRefine;

    for (int ci = 0; ci < d->compsInScan; ci++) {
        JpegComponent* c = d->curCompInfo[ci];
        if (dcScan) {
            // DC refinement reads plain bits without Huffman codes, so it needs no table.
            if (d->Ah == 0)
                JpegHuff_makeDerivedTable(d, 1, c->dcTableNo, &p->w.derivedTables[c->dcTableNo & 3]);
        } else {
            JpegHuff_makeDerivedTable(d, 0, c->acTableNo, &p->w.derivedTables[c->acTableNo & 3]);
            p->w.acDerivedTable = p->w.derivedTables[c->acTableNo & 3];
        }
        p->w.lastDcVal[ci] = 0;
    }
    p->insufficientData = 0;
    p->w.bitBuffer = 0;
    p->w.bitsLeft = 0;
    p->w.eobRun = 0;
    p->w.restartsToGo = d->restartInterval;
}

void saveScanState(JpegDecompressor* d, int scan)
{
    ProgDecoder* p = pd(d);
    if (scan < 0)
        Jpeg_error(d, JpegMsg_virtualBug);
    if (scan >= p->scanStateCapacity) {
        // Capacity starts at 10 and doubles until the index fits: for scan 25 it goes 10, 20, 40.
        int capacity = p->scanStateCapacity ? p->scanStateCapacity * 2 : 10;
        while (capacity <= scan)
            capacity *= 2;
        auto* states = static_cast<ScanState*>(
            d->mem->allocLarge(d, JpegPool_image, std::size_t(capacity) * sizeof(ScanState)));
        std::memset(static_cast<void*>(states), 0, std::size_t(capacity) * sizeof(ScanState));
        if (p->scanStateCapacity)
            std::memcpy(static_cast<void*>(states), p->scanStates,
                        std::size_t(p->scanStateCapacity) * sizeof(ScanState));
        // The old array is not freed; it stays in the image pool. After a restore curCompInfo may
        // still point into it, and the copy of the components below reads through those pointers.
        p->scanStates = states;
        p->scanStateCapacity = capacity;
    }
    ScanState* s = &p->scanStates[scan];
    s->decodeMcu = p->pub.decodeMcu;
    s->words = p->w;
    s->Ss = d->Ss;
    s->Se = d->Se;
    s->Ah = d->Ah;
    s->Al = d->Al;
    s->sourcePosition = d->src->tell(d);
    s->compsInScan = d->compsInScan;
    for (int i = 0; i < d->compsInScan; i++)
        s->comps[i] = *d->curCompInfo[i];
    s->mcusPerRow = d->mcusPerRow;
    s->mcuRowsInScan = d->mcuRowsInScan;
    s->blocksInMcu = d->blocksInMcu;
    std::memcpy(s->mcuMembership, d->mcuMembership, sizeof s->mcuMembership);
    s->insufficientData = p->insufficientData;
    s->unreadMarker = d->unreadMarker;
    s->nextRestartNum = d->marker->nextRestartNum;
    s->saved = 1;
}

// Puts back everything saveScanState stored, so decoding resumes at the same bit. Slots that are
// out of range or were never saved are errors.
void restoreScanState(JpegDecompressor* d, int scan)
{
    ProgDecoder* p = pd(d);
    if (scan < 0 || scan >= p->scanStateCapacity || !p->scanStates[scan].saved)
        Jpeg_error(d, JpegMsg_virtualBug);
    ScanState* s = &p->scanStates[scan];
    p->pub.decodeMcu = s->decodeMcu;
    p->w = s->words;
    d->Ss = s->Ss;
    d->Se = s->Se;
    d->Ah = s->Ah;
    d->Al = s->Al;
    d->src->seek(d, s->sourcePosition);
    d->compsInScan = s->compsInScan;
    // Points into the slot itself, so changes made to a component while decoding also land in the
    // saved state.
    for (int i = 0; i < s->compsInScan; i++)
        d->curCompInfo[i] = &s->comps[i];
    d->mcusPerRow = s->mcusPerRow;
    d->mcuRowsInScan = s->mcuRowsInScan;
    d->blocksInMcu = s->blocksInMcu;
    std::memcpy(d->mcuMembership, s->mcuMembership, sizeof s->mcuMembership);
    p->insufficientData = s->insufficientData;
    d->unreadMarker = s->unreadMarker;
    d->marker->nextRestartNum = s->nextRestartNum;
}

}  // namespace

// Counts saved slots from 0 up to the first unsaved one: with 0, 1 and 3 saved the result is 2.
int JpegProgHuff_savedScans(JpegDecompressor* d)
{
    ProgDecoder* p = pd(d);
    int n = 0;
    while (n < p->scanStateCapacity && p->scanStates[n].saved)
        n++;
    return n;
}

int JpegProgHuff_scanStateCapacity(JpegDecompressor* d) { return pd(d)->scanStateCapacity; }

// Allocates from the image pool, so the decoder and its tables are gone once that pool is freed.
// numComponents must be set before the call, as it sizes coefBits.
void JpegProgHuff_init(JpegDecompressor* d)
{
    auto* p = static_cast<ProgDecoder*>(d->mem->allocSmall(d, JpegPool_image, sizeof(ProgDecoder)));
    std::memset(static_cast<void*>(p), 0, sizeof *p);
    p->pub.startPass = startPass;
    // Null until startPass or restoreScanState chooses a decoder.
    p->pub.decodeMcu = nullptr;
    p->pub.saveScanState = saveScanState;
    p->pub.restoreScanState = restoreScanState;
    p->pub.saveCheckpoint = nullptr;
    p->pub.restoreCheckpoint = nullptr;
    d->entropy = &p->pub;
    auto* bits = static_cast<int(*)[64]>(
        d->mem->allocSmall(d, JpegPool_image, std::size_t(d->numComponents) * 64 * sizeof(int)));
    // -1 marks a coefficient no scan has covered yet; 0 would claim it is already at full
    // precision.
    for (int ci = 0; ci < d->numComponents; ci++)
        for (int k = 0; k < 64; k++)
            bits[ci][k] = -1;
    d->coefBits = bits;
}
