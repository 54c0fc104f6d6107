// JPEG bit reader, Huffman decoding tables and the sequential MCU decoder, with restart handling and
// the checkpoints that let a later decode resume in the middle of a single-scan image.
#include <cstring>

#include "image/jpeg/jpeg_internal.h"
#include "image/jpeg/jpeg_huff.h"

// ---------------------------------------------------------------- derived tables

void JpegHuff_makeDerivedTable(JpegDecompressor* d, int isDc, int number, JpegDerivedTable** slot)
{
    // Turns the 16 code-length counts and the symbol list of a table into three ways of decoding:
    // limits per length for the bit-by-bit search, an 8-bit lookup, and the fast table that also
    // resolves the value bits. Bad counts or DC symbols end in Jpeg_error.
    if (number < 0 || number > 3)
        Jpeg_error(d, JpegMsg_noHuffTable, number);
    JpegHuffTable* table = isDc ? d->dcHuffTables[number] : d->acHuffTables[number];
    if (!table)
        Jpeg_error(d, JpegMsg_noHuffTable, number);
    // A slot is normally reused from scan to scan. In row mode each call gets a fresh table, so
    // one built for an earlier scan keeps its contents.
    if (!*slot || d->progressiveRowMode)
        *slot = static_cast<JpegDerivedTable*>(d->mem->allocSmall(d, JpegPool_image, sizeof(JpegDerivedTable)));
    JpegDerivedTable* dt = *slot;
    // The table is referenced, not copied: JpegBits_decodeSlow reads the symbols through it, so it
    // must stay unchanged while dt is in use.
    dt->table = table;

    // Room for 256 codes and the closing 0 that ends the loops below.
    std::uint8_t sizes[257];
    int p = 0;
    for (int l = 1; l <= 16; l++) {
        int n = table->counts[l];
        if (p + n > 256)
            Jpeg_error(d, JpegMsg_badHuffTable);
        while (n--)
            sizes[p++] = static_cast<std::uint8_t>(l);
    }
    sizes[p] = 0;
    int numSymbols = p;

    // Codes of one length count upwards, and the next length starts at the following code doubled.
    // One 2-bit code and two 3-bit codes give 00, 010 and 011.
    std::uint32_t codes[257];
    std::uint32_t code = 0;
    int si = sizes[0];
    p = 0;
    while (sizes[p]) {
        while (sizes[p] == si) {
            codes[p++] = code;
            code++;
        }
        // After the last code of length si, the next one must still fit in si bits, so the
        // all-ones code is refused as well. Two 1-bit codes leave code at 2, which is not below 1
        // << 1. This also keeps the lookup indices below inside their tables.
        if (code >= (1u << si))
            Jpeg_error(d, JpegMsg_badHuffTable);
        code <<= 1;
        si++;
    }

    p = 0;
    for (int l = 1; l <= 16; l++) {
        if (table->counts[l]) {
            // code + valOffset[l] is the symbol's index. In the example above the 3-bit codes
            // start at 2 with p = 1, so the offset is -1 and code 011 finds symbol 2.
            dt->valOffset[l] = p - static_cast<std::int32_t>(codes[p]);
            p += table->counts[l];
            dt->maxCode[l] = static_cast<std::int32_t>(codes[p - 1]);
        } else {
            dt->valOffset[l] = 0;
            // No code is as low as -1, so the search passes over a length that has no codes.
            dt->maxCode[l] = -1;
        }
    }
    dt->valOffset[0] = 0;
    dt->maxCode[0] = -1;
    dt->maxCode[17] = 0xFFFFF;

    std::memset(dt->lookNbits, 0, sizeof dt->lookNbits);
    std::memset(dt->lookSym, 0, sizeof dt->lookSym);
    p = 0;
    for (int l = 1; l <= 8; l++) {
        for (int i = 0; i < table->counts[l]; i++, p++) {
            // A short code owns every 8-bit index that begins with it: 010 fills the 32 entries
            // from 64 to 95. A length of 0 is left where no code of up to 8 bits matches.
            int look = static_cast<int>(codes[p] << (8 - l));
            for (int c = 1 << (8 - l); c > 0; c--, look++) {
                dt->lookNbits[look] = static_cast<std::uint8_t>(l);
                dt->lookSym[look] = table->symbols[p];
            }
        }
    }
    // An entry packs a code and its value bits together: the total length in bits 0 to 4, the zero
    // run in bits 8 to 11, 0x1000 for a symbol without value bits, and the signed value from bit
    // 16 up. Symbol 0x12 with a 3-bit code and value bits 10 gives 0x20105: 5 bits, run 1, value
    // 2. Entries have a length of at least 1, so 0 can mean that there is none.
    std::memset(dt->fast, 0, sizeof dt->fast);
    p = 0;
    for (int l = 1; l <= JpegBits_fastBits; l++) {
        for (int i = 0; i < table->counts[l]; i++, p++) {
            int sym = table->symbols[p];
            int size = isDc ? sym : sym & 15;
            int run = isDc ? 0 : sym >> 4;
            if (isDc && size > 15)
                continue;  // refused below
            if (l + size > JpegBits_fastBits)
                continue;
            int spare = JpegBits_fastBits - l - size;
            for (int v = 0; v < (1 << size); v++) {
                // The same mapping as extend: for size 2, the bits 0, 1, 2, 3 stand for -3, -2, 2,
                // 3.
                int value = 0;
                if (size)
                    value = v < (1 << (size - 1)) ? v - ((1 << size) - 1) : v;
                std::uint32_t e = std::uint32_t(l + size) | std::uint32_t(run) << 8 | (size == 0 ? 0x1000u : 0u) |
                                  std::uint32_t(value) << 16;
                int index = int((codes[p] << size | unsigned(v)) << spare);
                for (int c = 0; c < (1 << spare); c++)
                    dt->fast[index + c] = static_cast<std::int32_t>(e);
            }
        }
    }
    // A DC symbol is used whole as a bit count. AC symbols need no such test, since their size is
    // masked to 4 bits.
    if (isDc) {
        for (int i = 0; i < numSymbols; i++) {
            if (table->symbols[i] > 15)
                Jpeg_error(d, JpegMsg_badHuffTable);
        }
    }
}

// ---------------------------------------------------------------- bit reader

void JpegBits_fill(JpegBitState* bs, int nbits)
{
    // Tops up the buffer as far as the data allows; nbits is what the caller cannot do without.
    // With nbits 0 it can come back short but does not pad. Once a marker is pending, no more
    // bytes are taken from the source until that marker has been dealt with.
    JpegDecompressor* d = bs->d;
    if (d->unreadMarker == 0) {
        while (bs->bits <= JpegBits_fillTarget - 8) {
            if (bs->left >= 8) {
                // Eight bytes at once when none of them is FF (no stuffing, no marker).
                std::uint64_t w;
                std::memcpy(&w, bs->next, 8);
                // On a little-endian host the swap puts the first byte of the stream on top, the
                // order the bit buffer uses.
                w = __builtin_bswap64(w);
                std::uint64_t inv = ~w;
                // An FF byte in w is a zero byte in inv, and this expression is nonzero exactly
                // when inv has a zero byte.
                if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) == 0) {
                    // Only whole bytes that fit in 63 bits are taken. An empty buffer takes 7, so
                    // neither shift reaches 64; the eighth byte is left for the next round.
                    int take = (63 - bs->bits) >> 3;
                    bs->buf = (bs->buf << (8 * take)) | (w >> (64 - 8 * take));
                    bs->bits += 8 * take;
                    bs->next += take;
                    bs->left -= std::size_t(take);
                    continue;
                }
            }
            int c = JpegBits_nextByte(bs);
            if (c == 0xFF) {
                // FF 00 is a data byte FF, and repeated FFs before a marker are fill. FF FF D9
                // therefore records marker D9 and adds no bits.
                do {
                    c = JpegBits_nextByte(bs);
                } while (c == 0xFF);
                if (c == 0) {
                    c = 0xFF;
                } else {
                    d->unreadMarker = c;
                    goto noMore;
                }
            }
            bs->buf = (bs->buf << 8) | static_cast<unsigned>(c);
            bs->bits += 8;
        }
        return;
    }
noMore:
    if (nbits > bs->bits) {
        // The data ran out: the bits still needed read as zeros.
        *bs->insufficient = 1;
        // The real bits stay on top, so a value that straddles the end keeps its leading bits. The
        // flag set above makes decodeMcu skip the MCUs that follow.
        bs->buf <<= JpegBits_fillTarget - bs->bits;
        bs->bits = JpegBits_fillTarget;
    }
}

int JpegBits_nextByteSlow(JpegBitState* bs)
{
    // bs works on its own copy of the read position, so the source gets it back before the fill
    // and the new window is copied out afterwards.
    JpegSource* s = bs->d->src;
    s->nextInputByte = bs->next;
    s->bytesInBuffer = 0;
    s->fill(bs->d);
    bs->next = s->nextInputByte;
    bs->left = s->bytesInBuffer;
    if (bs->left == 0) {
        // A source that delivers nothing: act as its end-of-data marker would.
        bs->d->unreadMarker = 0xD9;
        return 0xFF;
    }
    bs->left--;
    return *bs->next++;
}

int JpegBits_decodeSlow(JpegBitState* bs, const JpegDerivedTable* t, int l)
{
    // Only the bits the shortest code needs may be padded: asking for 16 here would flag the data as
    // exhausted (and drop the rest of the interval) when the last short codes sit just before a marker.
    if (bs->bits < 16)
        JpegBits_fill(bs, l);
    // Starts with l bits and adds one at a time until the code is within the limit for its length.
    // With the codes 00, 010 and 011 and l = 1, the input 011 goes 0, 1, 3 and stops at length 3,
    // where maxCode is 3.
    std::int32_t code = static_cast<std::int32_t>(JpegBits_get(bs, l));
    while (code > t->maxCode[l]) {
        if (bs->bits < 1)
            JpegBits_fill(bs, 1);
        code = (code << 1) | static_cast<std::int32_t>(JpegBits_get(bs, 1));
        l++;
        if (l > 16)
            break;
    }
    // Symbol 0 lets decoding go on: a DC difference of 0, or the end of the block for AC.
    if (l > 16)
        return 0;  // corrupt data: no code this long
    // The mask keeps the index within 0 to 255.
    return t->table->symbols[(code + t->valOffset[l]) & 0xFF];
}

// ---------------------------------------------------------------- sequential decoder

namespace {

// pub must stay first, because hd casts the entropy pointer to this type. The bit buffer,
// predictors and flags carry over between MCUs; the derived tables are indexed by table number,
// the current ones by block within the MCU.
struct HuffDecoder {
    JpegEntropyDecoder pub;
    int insufficientData;
    std::uint64_t bitBuffer;
    int bitsLeft;
    int lastDcVal[4];
    unsigned restartsToGo;
    JpegDerivedTable* dcCurTables[Jpeg_maxBlocksInMcu];
    JpegDerivedTable* acCurTables[Jpeg_maxBlocksInMcu];
    JpegDerivedTable* dcDerivedTables[4];
    JpegDerivedTable* acDerivedTables[4];
    int dcNeeded[Jpeg_maxBlocksInMcu];
    int acNeeded[Jpeg_maxBlocksInMcu];
};

HuffDecoder* hd(JpegDecompressor* d) { return reinterpret_cast<HuffDecoder*>(d->entropy); }

void startPass(JpegDecompressor* d)
{
    HuffDecoder* h = hd(d);
    // Only a warning: decodeMcu goes through all 64 coefficients whatever these fields say.
    if (d->Ss != 0 || d->Se != 63 || d->Ah != 0 || d->Al != 0)
        Jpeg_warn(d, JpegMsg_notSequential);
    for (int i = 0; i < d->compsInScan; i++) {
        JpegComponent* c = d->curCompInfo[i];
        // The slot's address is formed before the callee checks the number, so the mask keeps it
        // inside the array. A number above 3 then ends in an error, and the unmasked indexing
        // below sees only 0 to 3.
        JpegHuff_makeDerivedTable(d, 1, c->dcTableNo, &h->dcDerivedTables[c->dcTableNo & 3]);
        JpegHuff_makeDerivedTable(d, 0, c->acTableNo, &h->acDerivedTables[c->acTableNo & 3]);
        h->lastDcVal[i] = 0;
    }
    // Resolves the tables once per scan. With 4:2:0 colour, an MCU has six blocks belonging to
    // components 0, 0, 0, 0, 1, 2.
    for (int b = 0; b < d->blocksInMcu; b++) {
        JpegComponent* c = d->curCompInfo[d->mcuMembership[b]];
        h->dcCurTables[b] = h->dcDerivedTables[c->dcTableNo];
        h->acCurTables[b] = h->acDerivedTables[c->acTableNo];
        h->dcNeeded[b] = c->componentNeeded;
        h->acNeeded[b] = c->componentNeeded && c->scaledSize > 1;
    }
    h->insufficientData = 0;
    h->bitBuffer = 0;
    h->bitsLeft = 0;
    h->restartsToGo = d->restartInterval;
}

void processRestart(JpegDecompressor* d)
{
    HuffDecoder* h = hd(d);
    // Bits left over before the marker are dropped, and whole bytes among them are counted as
    // discarded: 13 bits count as 1.
    d->marker->discardedBytes += static_cast<unsigned>(h->bitsLeft / 8);
    h->bitsLeft = 0;
    d->marker->readRestartMarker(d);
    for (int i = 0; i < d->compsInScan; i++)
        h->lastDcVal[i] = 0;
    h->restartsToGo = d->restartInterval;
    // If a marker is still pending there is no data for this interval, so the flag stays as it
    // was.
    if (d->unreadMarker == 0)
        h->insufficientData = 0;
}

// s must be at least 1. With s = 3, v = 5 stays 5 and v = 2 becomes -5.
inline int extend(unsigned v, int s)
{
    // T.81 F.12: a value below half its range is negative.
    return v < (1u << (s - 1)) ? static_cast<int>(v) - ((1 << s) - 1) : static_cast<int>(v);
}

int decodeMcu(JpegDecompressor* d, JpegBlock** blocks)
{
    // Coefficients that are zero are skipped, not written, so the blocks must arrive cleared. Once
    // the data has run out, MCUs leave their blocks untouched but still count towards the next
    // restart, where decoding can pick up again.
    HuffDecoder* h = hd(d);
    if (d->restartInterval && h->restartsToGo == 0)
        processRestart(d);
    if (!h->insufficientData) {
        JpegBitState bs;
        JpegBits_load(&bs, d, h->bitBuffer, h->bitsLeft, &h->insufficientData);
        for (int b = 0; b < d->blocksInMcu; b++) {
            JpegCoef* block = *blocks[b];
            const JpegDerivedTable* dct = h->dcCurTables[b];
            int diff = 0;
            // Asking for 0 bits avoids padding. Near the end of the data there may be too few bits
            // to peek at, and the slower path then takes just what it needs.
            if (bs.bits < JpegBits_fastBits)
                JpegBits_fill(&bs, 0);
            std::int32_t e = bs.bits >= JpegBits_fastBits ? dct->fast[JpegBits_peek(&bs, JpegBits_fastBits)] : 0;
            if (e) {
                // The length covers the code and its value bits, so both are consumed at once.
                bs.bits -= e & 31;
                diff = e >> 16;
            } else {
                int s = JpegBits_decode(&bs, dct);
                if (s) {
                    if (bs.bits < s)
                        JpegBits_fill(&bs, s);
                    diff = extend(JpegBits_get(&bs, s), s);
                }
            }
            int ci = d->mcuMembership[b];
            // The predictor wraps like the 16-bit coefficient it feeds, so hostile data cannot overflow it.
            int dc = static_cast<std::int16_t>(static_cast<std::uint16_t>(h->lastDcVal[ci] + diff));
            h->lastDcVal[ci] = dc;
            block[0] = static_cast<JpegCoef>(dc);
            const JpegDerivedTable* ac = h->acCurTables[b];
            for (int k = 1; k < 64; k++) {
                if (bs.bits < JpegBits_fastBits)
                    JpegBits_fill(&bs, 0);
                if (bs.bits >= JpegBits_fastBits) {
                    e = ac->fast[JpegBits_peek(&bs, JpegBits_fastBits)];
                    if (e) {
                        bs.bits -= e & 31;
                        int run = (e >> 8) & 15;
                        // Without value bits, run 15 means sixteen zeros: 15 are added here and
                        // one by the loop, so k goes from 5 to 21. Other runs end the block.
                        if (e & 0x1000) {
                            if (run != 15)
                                break;
                            k += 15;
                            continue;
                        }
                        // Corrupt data can carry k from 63 to 78, so Jpeg_naturalOrder must have
                        // entries that far.
                        k += run;
                        block[Jpeg_naturalOrder[k]] = static_cast<JpegCoef>(e >> 16);
                        continue;
                    }
                }
                // Reached when the code and its value are too long for a fast entry, or too few
                // bits remain.
                int sym = JpegBits_decode(&bs, ac);
                int run = sym >> 4;
                int s = sym & 15;
                if (s == 0) {
                    if (run != 15)
                        break;
                    k += 15;
                    continue;
                }
                k += run;
                if (bs.bits < s)
                    JpegBits_fill(&bs, s);
                block[Jpeg_naturalOrder[k]] = static_cast<JpegCoef>(extend(JpegBits_get(&bs, s), s));
            }
        }
        JpegBits_store(&bs, &h->bitBuffer, &h->bitsLeft);
    }
    // Wraps when there is no restart interval; the test at the top looks at restartInterval first.
    h->restartsToGo--;
    return 1;
}

JpegCheckpointState* saveCheckpoint(JpegDecompressor* d)
{
    HuffDecoder* h = hd(d);
    // Taken from the permanent pool, so it is not released with the image pool that holds the
    // decoder itself.
    auto* s = static_cast<JpegCheckpointState*>(
        d->mem->allocSmall(d, JpegPool_permanent, sizeof(JpegCheckpointState)));
    // The bit buffer holds bytes the source has already handed over, so the source position is of
    // use only together with these bits.
    s->bitBuffer = h->bitBuffer;
    s->bitsLeft = h->bitsLeft;
    s->sourcePosition = d->src->tell(d);
    for (int i = 0; i < 4; i++)
        s->lastDcVal[i] = h->lastDcVal[i];
    // A pending marker is part of the state: without it, a resumed decode would read on past the
    // end of its data.
    s->unreadMarker = d->unreadMarker;
    s->insufficientData = h->insufficientData;
    s->restartsToGo = h->restartsToGo;
    s->nextRestartNum = d->marker->nextRestartNum;
    return s;
}

void restoreCheckpoint(JpegDecompressor* d, const JpegCheckpointState* s)
{
    // Must follow startPass, which builds the derived tables that a checkpoint does not hold and
    // clears the fields set here.
    HuffDecoder* h = hd(d);
    h->bitBuffer = s->bitBuffer;
    h->bitsLeft = s->bitsLeft;
    d->src->seek(d, s->sourcePosition);
    for (int i = 0; i < 4; i++)
        h->lastDcVal[i] = s->lastDcVal[i];
    h->insufficientData = s->insufficientData;
    h->restartsToGo = s->restartsToGo;
    d->unreadMarker = s->unreadMarker;
    d->marker->nextRestartNum = s->nextRestartNum;
}

}  // namespace

void JpegHuff_init(JpegDecompressor* d)
{
    auto* h = static_cast<HuffDecoder*>(d->mem->allocSmall(d, JpegPool_image, sizeof(HuffDecoder)));
    // Zeroed slots make JpegHuff_makeDerivedTable allocate a table the first time each one is
    // used.
    std::memset(h, 0, sizeof *h);
    h->pub.startPass = startPass;
    h->pub.decodeMcu = decodeMcu;
    h->pub.saveScanState = nullptr;
    h->pub.restoreScanState = nullptr;
    h->pub.saveCheckpoint = saveCheckpoint;
    h->pub.restoreCheckpoint = restoreCheckpoint;
    d->entropy = &h->pub;
}
