// JPEG marker reading (SOI, SOF, SOS, DHT, DQT, DRI, APPn, restarts) and the input controller,
// which alternates between reading markers and handing a scan's data to the coefficient controller.
#include <cstring>

#include "image/jpeg/jpeg_internal.h"

namespace {

// Every value read from a segment comes through here: an empty window is filled first, and the
// source supplies FF D9 once its data ends, so a short file reads as one ending early.
inline int getByte(JpegDecompressor* d)
{
    JpegSource* s = d->src;
    if (s->bytesInBuffer == 0) {
        s->fill(d);
        if (s->bytesInBuffer == 0)
            Jpeg_error(d, JpegMsg_noImage);  // a source that delivers nothing breaks its contract
    }
    s->bytesInBuffer--;
    return *s->nextInputByte++;
}

// Reads a big-endian 16-bit value, so the bytes 01 2C give 300. The high byte is fetched in its
// own statement because C++ does not fix the order of two calls inside one expression.
inline unsigned get2(JpegDecompressor* d)
{
    unsigned hi = static_cast<unsigned>(getByte(d));
    return (hi << 8) | static_cast<unsigned>(getByte(d));
}

// Segment lengths include their own two bytes, so a stored length of 0 or 1 reaches here as a
// negative count; it is ignored instead of being passed to the source.
void skipBytes(JpegDecompressor* d, long count)
{
    if (count > 0)
        d->src->skip(d, count);
}

// Unlike JpegMarker_nextMarker, this does not search: the very first two bytes must be FF D8. It
// leaves D8 in unreadMarker, so the switch in readMarkers goes on to getSoi as for a marker found
// later.
void firstMarker(JpegDecompressor* d)
{
    int c = getByte(d);
    int c2 = getByte(d);
    if (c != 0xFF || c2 != 0xD8)
        Jpeg_error(d, JpegMsg_noSoi, c, c2);
    d->unreadMarker = c2;
}

void getSoi(JpegDecompressor* d)
{
    Jpeg_trace(d, 1, JpegTrace_soi);
    if (d->marker->sawSoi)
        Jpeg_error(d, JpegMsg_soiDuplicate);
    // Arithmetic conditioning starts at L = 0, U = 1, K = 5. readMarkers skips the segment that
    // could change these (CC), so nothing in the marker reader alters them afterwards.
    for (int i = 0; i < 16; i++) {
        d->arithDcL[i] = 0;
        d->arithDcU[i] = 1;
        d->arithAcK[i] = 5;
    }
    // A restart interval holds from scan to scan until a DRI segment replaces it, so a value left
    // by an earlier image has to be cleared here. The same goes for the colour and density fields
    // below, which a stream may leave unset.
    d->restartInterval = 0;
    d->jpegColourSpace = JpegCs_unknown;
    d->ccir601Sampling = 0;
    d->sawJfifMarker = 0;
    d->jfifMajorVersion = 1;
    d->jfifMinorVersion = 1;
    d->densityUnit = 0;
    d->xDensity = 1;
    d->yDensity = 1;
    d->sawAdobeMarker = 0;
    d->adobeTransform = 0;
    d->marker->sawSoi = 1;
}

// Reads the frame header into the decompressor and builds the component table. Sampling factors
// are stored as found; initialSetup checks their range once the first SOS has been read.
void getSof(JpegDecompressor* d, int progressive, int arith)
{
    d->progressiveMode = progressive;
    d->arithCode = arith;
    long length = static_cast<long>(get2(d));
    d->dataPrecision = getByte(d);
    d->imageHeight = get2(d);
    d->imageWidth = get2(d);
    d->numComponents = getByte(d);
    Jpeg_trace(d, 1, JpegTrace_sofHeader, d->unreadMarker, static_cast<int>(d->imageWidth),
               static_cast<int>(d->imageHeight), d->numComponents);
    if (d->marker->sawSof)
        Jpeg_error(d, JpegMsg_sofDuplicate);
    if (d->imageHeight == 0 || d->imageWidth == 0 || d->numComponents <= 0)
        Jpeg_error(d, JpegMsg_emptyImage);
    // The length covers itself (2), precision, height, width and component count (6), and 3 bytes
    // per component: a three-component frame must say 17.
    if (length != 8 + 3L * d->numComponents)
        Jpeg_error(d, JpegMsg_badLength);
    // The frame's own limit is checked at the first scan; refusing here keeps the table small.
    if (d->numComponents > Jpeg_maxComponents)
        Jpeg_error(d, JpegMsg_componentCount, d->numComponents, Jpeg_maxComponents);
    // markerReset clears this pointer, so each image gets a table sized by its own component
    // count. It lives in the image pool.
    if (!d->compInfo)
        d->compInfo = static_cast<JpegComponent*>(
            d->mem->allocSmall(d, JpegPool_image, sizeof(JpegComponent) * unsigned(d->numComponents)));
    for (int ci = 0; ci < d->numComponents; ci++) {
        JpegComponent* c = &d->compInfo[ci];
        std::memset(c, 0, sizeof *c);
        c->componentIndex = ci;
        c->componentId = getByte(d);
        // Both factors share a byte, horizontal in the high nibble: 0x21 means 2 across and 1
        // down.
        int s = getByte(d);
        c->hSampFactor = (s >> 4) & 15;
        c->vSampFactor = s & 15;
        c->quantTableNo = getByte(d);
        Jpeg_trace(d, 1, JpegTrace_sofComponent, c->componentId, c->hSampFactor, c->vSampFactor, c->quantTableNo);
    }
    d->marker->sawSof = 1;
}

// Reads a scan header and binds the scan's components to entries of the frame's table, which is
// why a SOF must have come first. On return the source stands at the scan's coded data.
void getSos(JpegDecompressor* d)
{
    if (!d->marker->sawSof)
        Jpeg_error(d, JpegMsg_sosNoSof);
    long length = static_cast<long>(get2(d));
    int n = getByte(d);
    Jpeg_trace(d, 1, JpegTrace_sos, n);
    // Two length bytes, one count byte, two per component and three parameter bytes: a
    // three-component scan must say 12. Bounding n also keeps the writes to curCompInfo within
    // Jpeg_maxCompsInScan.
    if (length != 6 + 2L * n || n < 1 || n > Jpeg_maxCompsInScan)
        Jpeg_error(d, JpegMsg_badLength);
    d->compsInScan = n;
    for (int i = 0; i < n; i++) {
        int id = getByte(d);
        int tables = getByte(d);
        JpegComponent* found = nullptr;
        // The first entry with a matching id wins if the frame repeats an id.
        for (int ci = 0; ci < d->numComponents; ci++) {
            if (d->compInfo[ci].componentId == id) {
                found = &d->compInfo[ci];
                break;
            }
        }
        if (!found)
            Jpeg_error(d, JpegMsg_badComponentId, id);
        d->curCompInfo[i] = found;
        // The table numbers are nibbles and may be as high as 15 here, although getDht fills slots
        // 0 to 3 only; nothing in this function checks them.
        found->dcTableNo = (tables >> 4) & 15;
        found->acTableNo = tables & 15;
        Jpeg_trace(d, 1, JpegTrace_sosComponent, id, found->dcTableNo, found->acTableNo);
    }
    d->Ss = getByte(d);
    d->Se = getByte(d);
    int a = getByte(d);
    d->Ah = (a >> 4) & 15;
    d->Al = a & 15;
    Jpeg_trace(d, 1, JpegTrace_sosParams, d->Ss, d->Se, d->Ah, d->Al);
    // Restart markers count from RST0 again in each scan.
    d->marker->nextRestartNum = 0;
    d->inputScanNumber++;
}

// Reads one or more Huffman tables from a segment. For a length of 31 and a table of 12 symbols,
// remaining goes 29, then 12 after the index and counts, then 0, which ends the loop.
void getDht(JpegDecompressor* d)
{
    long remaining = static_cast<long>(get2(d)) - 2;
    // A table needs at least 17 bytes, one for the index and sixteen for the counts. A shorter
    // tail is left in remaining and refused after the loop.
    while (remaining > 16) {
        int index = getByte(d);
        Jpeg_trace(d, 1, JpegTrace_dht, index);
        std::uint8_t counts[17];
        counts[0] = 0;
        int count = 0;
        for (int i = 1; i <= 16; i++) {
            counts[i] = static_cast<std::uint8_t>(getByte(d));
            count += counts[i];
        }
        Jpeg_trace(d, 2, JpegTrace_huffBits, counts[1], counts[2], counts[3], counts[4]);
        remaining -= 17;
        // The sixteen counts can add up to far more than 256, so this must come before the symbols
        // are read: it keeps the loop below inside symbols[256] and inside the segment.
        if (count > 256 || count > remaining)
            Jpeg_error(d, JpegMsg_badHuffTable);
        std::uint8_t symbols[256];
        // The whole array is copied into the table, so entries past count must have a defined
        // value.
        std::memset(symbols, 0, sizeof symbols);
        for (int i = 0; i < count; i++)
            symbols[i] = static_cast<std::uint8_t>(getByte(d));
        JpegHuffTable** slot;
        int number = index;
        // Bit 4 selects the AC set and the rest is the slot: 0x11 is AC table 1, 0x01 is DC table
        // 1. Other high bits leave a number above 3, as 0x20 gives 32, and are refused.
        if (index & 0x10) {
            number -= 0x10;
            if (number < 0 || number > 3)
                Jpeg_error(d, JpegMsg_dhtIndex, index);
            slot = &d->acHuffTables[number];
        } else {
            if (number < 0 || number > 3)
                Jpeg_error(d, JpegMsg_dhtIndex, index);
            slot = &d->dcHuffTables[number];
        }
        // In progressive row mode a redefinition gets a fresh table instead of overwriting the old
        // one, so a pointer taken earlier still sees the contents it was taken for.
        if (!*slot || d->progressiveRowMode)
            *slot = Jpeg_allocHuffTable(d);
        std::memcpy((*slot)->counts, counts, sizeof counts);
        std::memcpy((*slot)->symbols, symbols, sizeof symbols);
        remaining -= count;
    }
    if (remaining != 0)
        Jpeg_error(d, JpegMsg_badLength);
}

// Reads one or more quantisation tables. A redefined table is overwritten in place, so a component
// that has to keep the earlier values needs its own copy, which latchQuantTables makes.
void getDqt(JpegDecompressor* d)
{
    long remaining = static_cast<long>(get2(d)) - 2;
    while (remaining > 0) {
        int n = getByte(d);
        // A non-zero high nibble means 16-bit entries, zero means 8-bit ones.
        int precision = n >> 4;
        n &= 15;
        Jpeg_trace(d, 1, JpegTrace_dqt, n, precision);
        if (n > 3)
            Jpeg_error(d, JpegMsg_dqtIndex, n);
        if (!d->quantTables[n])
            d->quantTables[n] = Jpeg_allocQuantTable(d);
        JpegQuantTable* t = d->quantTables[n];
        for (int k = 0; k < 64; k++) {
            unsigned v = precision ? get2(d) : static_cast<unsigned>(getByte(d));
            // Entries arrive in zigzag order and are stored at their natural position in the
            // block.
            t->values[Jpeg_naturalOrder[k]] = static_cast<std::uint16_t>(v);
        }
        if (d->err->traceLevel >= 2) {
            for (int i = 0; i < 64; i += 8)
                Jpeg_trace(d, 2, JpegTrace_quantVals, t->values[i], t->values[i + 1], t->values[i + 2],
                           t->values[i + 3]);
        }
        // One index byte plus 64 or 128 bytes of values. A segment too short for its table drives
        // remaining below zero, for example 64 - 65 = -1, which ends the loop and fails the check
        // after it.
        remaining -= precision ? 129 : 65;
    }
    if (remaining != 0)
        Jpeg_error(d, JpegMsg_badLength);
}

void getDri(JpegDecompressor* d)
{
    // The length covers itself and the two-byte interval, so 4 is the one valid value.
    if (get2(d) != 4)
        Jpeg_error(d, JpegMsg_badLength);
    d->restartInterval = get2(d);
    Jpeg_trace(d, 1, JpegTrace_dri, static_cast<int>(d->restartInterval));
}

// Handles APP0 and APP14, the two slots JpegMarker_init gives it. Up to 14 bytes are read for
// inspection and the rest of the segment is skipped; an unrecognised signature is traced and is no
// error.
void getAppn(JpegDecompressor* d)
{
    long remaining = static_cast<long>(get2(d)) - 2;
    std::uint8_t b[14];
    // A short segment fills only the first n bytes of b, so the tests below check n before they
    // look at the bytes.
    long n = remaining < 0 ? 0 : (remaining > 14 ? 14 : remaining);
    for (long i = 0; i < n; i++)
        b[i] = static_cast<std::uint8_t>(getByte(d));
    remaining -= n;
    if (d->unreadMarker == 0xE0) {
        if (n >= 14 && b[0] == 'J' && b[1] == 'F' && b[2] == 'I' && b[3] == 'F' && b[4] == 0) {
            d->sawJfifMarker = 1;
            d->jfifMajorVersion = b[5];
            d->jfifMinorVersion = b[6];
            d->densityUnit = b[7];
            d->xDensity = static_cast<std::uint16_t>((b[8] << 8) | b[9]);
            d->yDensity = static_cast<std::uint16_t>((b[10] << 8) | b[11]);
            // Another major version draws a warning, but the density fields already stored are
            // kept.
            if (d->jfifMajorVersion != 1)
                Jpeg_warn(d, JpegMsg_jfifMajor, b[5], b[6]);
            Jpeg_trace(d, 1, JpegTrace_jfif, b[5], b[6], d->xDensity, d->yDensity);
            if (b[12] | b[13])
                Jpeg_trace(d, 1, JpegTrace_jfifThumb, b[12], b[13]);
            // remaining + n is the whole payload, so this compares what follows the 14 fixed bytes
            // with a thumbnail of 3 bytes per pixel. A mismatch is traced only, since the
            // thumbnail is skipped anyway.
            if (remaining + n - 14 != 3L * b[12] * b[13])
                Jpeg_trace(d, 1, JpegTrace_jfifBadThumb, static_cast<int>(remaining + n - 14));
        } else if (n >= 6 && b[0] == 'J' && b[1] == 'F' && b[2] == 'X' && b[3] == 'X' && b[4] == 0) {
            int code = b[5] == 0x10 ? JpegTrace_jfxxJpeg
                       : b[5] == 0x11 ? JpegTrace_jfxxPalette
                       : b[5] == 0x13 ? JpegTrace_jfxxRgb
                                      : JpegTrace_jfxxOther;
            Jpeg_trace(d, 1, code, static_cast<int>(remaining + n));
        } else {
            Jpeg_trace(d, 1, JpegTrace_app0, static_cast<int>(remaining + n));
        }
    } else {
        if (n >= 12 && b[0] == 'A' && b[1] == 'd' && b[2] == 'o' && b[3] == 'b' && b[4] == 'e') {
            Jpeg_trace(d, 1, JpegTrace_adobe, (b[5] << 8) | b[6], (b[7] << 8) | b[8], (b[9] << 8) | b[10], b[11]);
            d->sawAdobeMarker = 1;
            // Byte 11 is the colour transform code. It is recorded here together with
            // sawAdobeMarker, which tells a real 0 from the default set by getSoi.
            d->adobeTransform = b[11];
        } else {
            Jpeg_trace(d, 1, JpegTrace_app14, static_cast<int>(remaining + n));
        }
    }
    skipBytes(d, remaining);
}

// Steps over a segment that carries a length. It also serves as the default handler for comments
// and application segments.
void skipVariable(JpegDecompressor* d)
{
    long length = static_cast<long>(get2(d)) - 2;
    Jpeg_trace(d, 1, JpegTrace_miscMarker, d->unreadMarker, static_cast<int>(length));
    skipBytes(d, length);
}

// Processes markers until something the caller must act on: returns 1 after a scan header and 2 at
// the end of the image. unreadMarker is non-zero while a marker has been read but not dealt with,
// so a marker found by another stage is picked up here before more input is read.
int readMarkers(JpegDecompressor* d)
{
    JpegMarkerReader* m = d->marker;
    for (;;) {
        if (d->unreadMarker == 0) {
            if (!m->sawSoi)
                firstMarker(d);
            else
                JpegMarker_nextMarker(d);
        }
        int c = d->unreadMarker;
        switch (c) {
        case 0xD8:
            // unreadMarker stays D8 on this path, unlike the EOI path, which clears it.
            if (m->sawSoi)
                return 2;  // a second image in the stream ends the first
            getSoi(d);
            break;
        case 0xC0:
        case 0xC1:
            getSof(d, 0, 0);
            break;
        case 0xC2:
            getSof(d, 1, 0);
            break;
        case 0xC9:
            getSof(d, 0, 1);
            break;
        case 0xCA:
            getSof(d, 1, 1);
            break;
        case 0xC3:
        case 0xC5:
        case 0xC6:
        case 0xC7:
        case 0xCB:
        case 0xCD:
        case 0xCE:
        case 0xCF:
            // There is no break: the switch counts on Jpeg_error not returning, otherwise control
            // would run on into the Huffman table case.
            Jpeg_error(d, JpegMsg_sofUnsupported, c);
        case 0xC4:
            getDht(d);
            break;
        case 0xCC:
        case 0xDC:
            skipVariable(d);
            break;
        case 0xDB:
            getDqt(d);
            break;
        case 0xDD:
            getDri(d);
            break;
        case 0xFE:
            m->processCom(d);
            break;
        case 0xD0:
        case 0xD1:
        case 0xD2:
        case 0xD3:
        case 0xD4:
        case 0xD5:
        case 0xD6:
        case 0xD7:
        case 0x01:
            // These markers have no length field, so no bytes may be read after them.
            Jpeg_trace(d, 1, JpegTrace_parmlessMarker, c);
            break;
        case 0xD9:
            Jpeg_trace(d, 1, JpegTrace_eoi);
            d->unreadMarker = 0;
            return 2;
        case 0xDA:
            getSos(d);
            d->unreadMarker = 0;
            return 1;
        default:
            if (c >= 0xE0 && c <= 0xEF) {
                // The handler sees the marker in unreadMarker, which is therefore cleared only
                // after the switch; getAppn uses it to tell APP0 from APP14.
                m->processAppn[c - 0xE0](d);
                break;
            }
            Jpeg_error(d, JpegMsg_unknownMarker, c);
        }
        d->unreadMarker = 0;
    }
}

// Called where a restart marker is due. A marker already waiting in unreadMarker is used,
// otherwise the next one is searched for. With nextRestartNum 2 the match is D2; anything else
// goes to the source's resync function.
void readRestartMarker(JpegDecompressor* d)
{
    JpegMarkerReader* m = d->marker;
    if (d->unreadMarker == 0)
        JpegMarker_nextMarker(d);
    if (d->unreadMarker == 0xD0 + m->nextRestartNum) {
        Jpeg_trace(d, 3, JpegTrace_rst, m->nextRestartNum);
        d->unreadMarker = 0;
    } else {
        d->src->resync(d, m->nextRestartNum);
    }
    // The number advances whether the marker matched or not, and wraps from 7 to 0.
    m->nextRestartNum = (m->nextRestartNum + 1) & 7;
}

// Returns the reader to the state before an image. With sawSoi cleared, readMarkers demands a
// leading FF D8 again; with compInfo null, getSof allocates a new table. The installed handlers
// are kept.
void markerReset(JpegDecompressor* d)
{
    d->compInfo = nullptr;
    d->inputScanNumber = 0;
    d->unreadMarker = 0;
    d->marker->sawSoi = 0;
    d->marker->sawSof = 0;
    d->marker->discardedBytes = 0;
    d->marker->curMarker = nullptr;
}

}  // namespace

// Moves to the next marker and leaves its code in unreadMarker. For the bytes 12 34 FF 00 FF FF
// D9, two stray bytes and the FF 00 pair count as 4 discarded, the repeated FF is fill and not
// counted, and D9 is the result.
void JpegMarker_nextMarker(JpegDecompressor* d)
{
    JpegMarkerReader* m = d->marker;
    int c;
    for (;;) {
        c = getByte(d);
        while (c != 0xFF) {
            m->discardedBytes++;
            c = getByte(d);
        }
        do {
            c = getByte(d);
        } while (c == 0xFF);
        if (c != 0)
            break;
        // FF 00 is a data byte FF with its stuffed zero, not a marker, so the search goes on.
        m->discardedBytes += 2;
    }
    // One warning covers the whole gap, and the count is cleared so that the next search starts
    // from zero.
    if (m->discardedBytes != 0) {
        Jpeg_warn(d, JpegMsg_extraneousData, static_cast<int>(m->discardedBytes), c);
        m->discardedBytes = 0;
    }
    d->unreadMarker = c;
}

// Chooses how to go on when the marker found is not the restart expected. Action 1 drops it and
// resumes decoding, 2 searches on for another marker, 3 leaves it in unreadMarker for later. With
// 3 expected, D4 and D5 (data was lost) give 3, D1 and D2 (late leftovers) give 2, and D3, D6, D7
// and D0 give 1.
int Jpeg_resyncToRestart(JpegDecompressor* d, int expected)
{
    int marker = d->unreadMarker;
    Jpeg_warn(d, JpegMsg_mustResync, marker, expected);
    for (;;) {
        int action;
        if (marker < 0xC0)
            action = 2;
        else if (marker < 0xD0 || marker > 0xD7)
            action = 3;
        else if (marker == 0xD0 + ((expected + 1) & 7) || marker == 0xD0 + ((expected + 2) & 7))
            action = 3;
        else if (marker == 0xD0 + ((expected - 1) & 7) || marker == 0xD0 + ((expected - 2) & 7))
            action = 2;
        else
            action = 1;
        Jpeg_trace(d, 4, JpegTrace_recoveryAction, marker, action);
        if (action == 1) {
            d->unreadMarker = 0;
            return 1;
        }
        if (action == 3)
            return 1;
        JpegMarker_nextMarker(d);
        marker = d->unreadMarker;
    }
}

void JpegMarker_init(JpegDecompressor* d)
{
    auto* m = static_cast<JpegMarkerReader*>(d->mem->allocSmall(d, JpegPool_permanent, sizeof(JpegMarkerReader)));
    std::memset(m, 0, sizeof *m);
    m->reset = markerReset;
    m->readMarkers = readMarkers;
    m->readRestartMarker = readRestartMarker;
    m->processCom = skipVariable;
    // The default goes into all sixteen slots first; the two slots that carry useful fields are
    // then replaced.
    for (auto& fn : m->processAppn)
        fn = skipVariable;
    m->processAppn[0] = getAppn;
    m->processAppn[14] = getAppn;
    d->marker = m;
    // This must follow the assignment above, because markerReset reaches the reader through
    // d->marker.
    markerReset(d);
}

// ---------------------------------------------------------------- input controller

namespace {

// Checks the frame and derives the component geometry. It runs at the first SOS, not at the SOF,
// because hasMultipleScans depends on how many components that scan holds.
void initialSetup(JpegDecompressor* d)
{
    if (d->imageHeight > Jpeg_maxDimension || d->imageWidth > Jpeg_maxDimension)
        Jpeg_error(d, JpegMsg_imageTooBig, int(Jpeg_maxDimension));
    if (d->dataPrecision != 8)
        Jpeg_error(d, JpegMsg_badPrecision, d->dataPrecision);
    if (d->numComponents > Jpeg_maxComponents)
        Jpeg_error(d, JpegMsg_componentCount, d->numComponents, Jpeg_maxComponents);
    d->maxHSampFactor = 1;
    d->maxVSampFactor = 1;
    for (int ci = 0; ci < d->numComponents; ci++) {
        JpegComponent* c = &d->compInfo[ci];
        // The factors come from nibbles and can be 0 to 15; a zero would become a divisor in
        // perScanSetup.
        if (c->hSampFactor < 1 || c->hSampFactor > 4 || c->vSampFactor < 1 || c->vSampFactor > 4)
            Jpeg_error(d, JpegMsg_badSampling);
        if (unsigned(c->hSampFactor) > d->maxHSampFactor)
            d->maxHSampFactor = unsigned(c->hSampFactor);
        if (unsigned(c->vSampFactor) > d->maxVSampFactor)
            d->maxVSampFactor = unsigned(c->vSampFactor);
    }
    d->minScaledSize = 8;
    for (int ci = 0; ci < d->numComponents; ci++) {
        JpegComponent* c = &d->compInfo[ci];
        c->scaledSize = 8;
        // Rounds up to whole blocks. For a width of 100 and factors 2 and 1, the first component
        // has 200 / 16, so 13 blocks, and the second 100 / 16, so 7; their widths in samples are
        // 100 and 50.
        c->widthInBlocks = unsigned(
            Jpeg_divRoundUp(long(d->imageWidth) * c->hSampFactor, long(d->maxHSampFactor) * 8));
        c->heightInBlocks = unsigned(
            Jpeg_divRoundUp(long(d->imageHeight) * c->vSampFactor, long(d->maxVSampFactor) * 8));
        c->downsampledWidth = unsigned(Jpeg_divRoundUp(long(d->imageWidth) * c->hSampFactor, d->maxHSampFactor));
        c->downsampledHeight = unsigned(Jpeg_divRoundUp(long(d->imageHeight) * c->vSampFactor, d->maxVSampFactor));
        c->componentNeeded = 1;
        // Null marks the table as not yet latched, which latchQuantTables tests.
        c->quantTable = nullptr;
    }
    d->totalBands = unsigned(Jpeg_divRoundUp(d->imageHeight, long(d->maxVSampFactor) * 8));
    // One sequential scan holding all components can be decoded as it is read; otherwise the data
    // of a picture is spread over several scans.
    d->inputCtl->hasMultipleScans = d->compsInScan < d->numComponents || d->progressiveMode;
    d->progressiveRowMode = 0;
}

// Works out the MCU layout of the scan about to be read, from curCompInfo and the sizes set by
// initialSetup.
void perScanSetup(JpegDecompressor* d)
{
    // A scan of one component has one block per MCU whatever its sampling factors, and is not
    // padded to whole interleaved MCUs: 13 blocks across stay 13 here, while an interleaved scan
    // with factor 2 codes 7 MCUs, or 14 blocks.
    if (d->compsInScan == 1) {
        JpegComponent* c = d->curCompInfo[0];
        d->mcusPerRow = c->widthInBlocks;
        d->mcuRowsInScan = c->heightInBlocks;
        c->mcuWidth = 1;
        c->mcuHeight = 1;
        c->mcuBlocks = 1;
        c->mcuSampleWidth = c->scaledSize;
        c->lastColWidth = 1;
        // Block rows of this component in the last band: 13 block rows with factor 2 leave 1,
        // while 12 divide evenly and give the full 2, not 0.
        int t = int(c->heightInBlocks % unsigned(c->vSampFactor));
        c->lastRowHeight = t ? t : c->vSampFactor;
        d->blocksInMcu = 1;
        d->mcuMembership[0] = 0;
        return;
    }
    if (d->compsInScan <= 0 || d->compsInScan > Jpeg_maxCompsInScan)
        Jpeg_error(d, JpegMsg_componentCount, d->compsInScan, Jpeg_maxCompsInScan);
    d->mcusPerRow = unsigned(Jpeg_divRoundUp(d->imageWidth, long(d->maxHSampFactor) * 8));
    d->mcuRowsInScan = unsigned(Jpeg_divRoundUp(d->imageHeight, long(d->maxVSampFactor) * 8));
    d->blocksInMcu = 0;
    for (int i = 0; i < d->compsInScan; i++) {
        JpegComponent* c = d->curCompInfo[i];
        c->mcuWidth = c->hSampFactor;
        c->mcuHeight = c->vSampFactor;
        c->mcuBlocks = c->hSampFactor * c->vSampFactor;
        c->mcuSampleWidth = c->hSampFactor * c->scaledSize;
        int t = int(c->widthInBlocks % unsigned(c->mcuWidth));
        c->lastColWidth = t ? t : c->mcuWidth;
        t = int(c->heightInBlocks % unsigned(c->mcuHeight));
        c->lastRowHeight = t ? t : c->mcuHeight;
        // Tested before the component's blocks are entered, so mcuMembership and the arrays sized
        // by Jpeg_maxBlocksInMcu are not overrun.
        if (d->blocksInMcu + c->mcuBlocks > Jpeg_maxBlocksInMcu)
            Jpeg_error(d, JpegMsg_badMcuSize);
        // Maps each block of the MCU to its place in the scan, not in the frame. Factors 2x2, 1x1,
        // 1x1 give 0 0 0 0 1 2.
        for (int b = 0; b < c->mcuBlocks; b++)
            d->mcuMembership[d->blocksInMcu++] = i;
    }
}

// Gives each component in the scan a private copy of its quantisation table at its first scan. A
// DQT between scans may reuse the same slot, and the coefficients of this component must still be
// scaled by the values in force when it began.
void latchQuantTables(JpegDecompressor* d)
{
    for (int i = 0; i < d->compsInScan; i++) {
        JpegComponent* c = d->curCompInfo[i];
        if (c->quantTable)
            continue;
        int n = c->quantTableNo;
        if (n < 0 || n > 3 || !d->quantTables[n])
            Jpeg_error(d, JpegMsg_noQuantTable, n);
        auto* t = static_cast<JpegQuantTable*>(d->mem->allocSmall(d, JpegPool_image, sizeof(JpegQuantTable)));
        std::memcpy(t, d->quantTables[n], sizeof *t);
        c->quantTable = t;
    }
}

// Declared ahead because finishInputPass installs this function, which itself calls
// startInputPass.
int consumeMarkers(JpegDecompressor* d);

// Begins the coded data of a scan. The layout comes first since the entropy and coefficient stages
// start from it; the last step redirects consumeInput, so further input goes to the coefficient
// controller until finishInputPass switches it back.
void startInputPass(JpegDecompressor* d)
{
    perScanSetup(d);
    latchQuantTables(d);
    d->entropy->startPass(d);
    d->coef->startInputPass(d);
    d->inputCtl->consumeInput = d->coef->consumeData;
}

void finishInputPass(JpegDecompressor* d) { d->inputCtl->consumeInput = consumeMarkers; }

// The consumeInput step used between scans; passes on the result of readMarkers, 1 for a scan and
// 2 for the end.
int consumeMarkers(JpegDecompressor* d)
{
    JpegInputController* in = d->inputCtl;
    // Once the end has been seen, further calls repeat the answer without touching the source.
    if (in->eoiReached)
        return 2;
    int r = d->marker->readMarkers(d);
    if (r == 1) {
        if (in->inHeaders) {
            // The first scan is set up but not started: the caller gets 1 back and must call
            // startInputPass itself. Later scans are started below.
            initialSetup(d);
            in->inHeaders = 0;
        } else {
            if (!in->hasMultipleScans)
                Jpeg_error(d, JpegMsg_eoiExpected);
            startInputPass(d);
        }
    } else if (r == 2) {
        in->eoiReached = 1;
        if (in->inHeaders) {
            // An end before any frame header is let through with result 2; a frame without a scan
            // is an error.
            if (d->marker->sawSof)
                Jpeg_error(d, JpegMsg_sofNoSos);
        } else if (d->outputScanNumber > d->inputScanNumber) {
            // The output side may have asked for a scan that will now not arrive, so the request
            // is pulled back to the last scan begun.
            d->outputScanNumber = d->inputScanNumber;
        }
    }
    return r;
}

// Prepares for a new image by going back to marker reading in the header state, and resets the
// error manager and marker reader along with it.
void resetInputController(JpegDecompressor* d)
{
    JpegInputController* in = d->inputCtl;
    in->consumeInput = consumeMarkers;
    in->hasMultipleScans = 0;
    in->eoiReached = 0;
    in->inHeaders = 1;
    d->err->resetErrorManager(d);
    d->marker->reset(d);
    d->coefBits = nullptr;
}

}  // namespace

// Sets the starting state directly instead of calling resetInputController, so it does not depend
// on the marker reader or error manager being in place. The record is in the permanent pool and
// serves successive images.
void JpegInput_init(JpegDecompressor* d)
{
    auto* in =
        static_cast<JpegInputController*>(d->mem->allocSmall(d, JpegPool_permanent, sizeof(JpegInputController)));
    std::memset(in, 0, sizeof *in);
    in->consumeInput = consumeMarkers;
    in->resetInputController = resetInputController;
    in->startInputPass = startInputPass;
    in->finishInputPass = finishInputPass;
    in->inHeaders = 1;
    d->inputCtl = in;
}
