// nimbo doctext FILE-OR-URL|- [--props]: the main text of a Word document
// (Word 6/95 or 97-2003) as the Word importer reads it, one paragraph a line
// (8-bit text in the code page of the document's language);
// with --props each paragraph's and each run's properties before its text.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "net/url.h"
#include "net/vfs.h"
#include "office/compound_file.h"
#include "office/word/doc_reader.h"
#include "platform/heap.h"
#include "runtime/charset.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {

constexpr const char* k_verb = "doctext";

// The Windows code page of 8-bit text in a language (a Word language id):
// the charset id of runtime/charset.h.
int codePageOf(std::uint16_t lid)
{
    switch (lid & 0x3FF) {
    case 0x02: case 0x19: case 0x22: case 0x23: case 0x2F: return Charset_windows1250 + 1;  // Cyrillic
    case 0x05: case 0x0E: case 0x15: case 0x18: case 0x1B: case 0x1C: case 0x24: return Charset_windows1250;
    case 0x08: return Charset_windows1250 + 3;  // Greek
    case 0x1F: return Charset_windows1250 + 4;  // Turkish
    case 0x0D: return Charset_windows1250 + 5;  // Hebrew
    case 0x01: return Charset_windows1250 + 6;  // Arabic
    case 0x25: case 0x26: case 0x27: return Charset_windows1250 + 7;  // Baltic
    case 0x2A: return Charset_windows1250 + 8;  // Vietnamese
    case 0x1E: return Charset_windows874;
    default: return Charset_windows1252;
    }
}

// The code page of a font's character set (chs), or 0 when the set names none.
int codePageOfChs(std::uint8_t chs)
{
    switch (chs) {
    case 204: return Charset_windows1250 + 1;
    case 238: return Charset_windows1250;
    case 161: return Charset_windows1250 + 3;
    case 162: return Charset_windows1250 + 4;
    case 177: return Charset_windows1250 + 5;
    case 178: return Charset_windows1250 + 6;
    case 186: return Charset_windows1250 + 7;
    case 163: return Charset_windows1250 + 8;
    case 222: return Charset_windows874;
    default: return 0;
    }
}

// The 256 characters of 8-bit text in one code page; Latin-1 where the
// code page cannot be read.
struct ByteTable {
    char16_t map[256];
    bool filled = false;
    void fill(EngineContext* ctx, int codePage)
    {
        filled = true;
        for (int i = 0; i < 256; ++i)
            map[i] = char16_t(i);
        std::uint8_t bytes[256];
        for (int i = 0; i < 256; ++i)
            bytes[i] = std::uint8_t(i == 0 ? ' ' : i);
        char16_t* text = nullptr;
        if (Charset_toUtf16(bytes, 256, &text, codePage, ctx) == 0 && text != nullptr) {
            std::size_t n = 0;
            while (n < 256 && text[n] != 0)
                ++n;
            if (n == 256)  // one unit per byte (no surrogates in these code pages)
                for (int i = 32; i < 256; ++i)
                    map[i] = text[i];
        }
        Heap_free(text);
    }
};

// 8-bit text is in the code page of the run's font, or of the document's
// language (the FIB's lid) when the font names none.
struct CodePages {
    EngineContext* ctx;
    DocReader* reader;
    ByteTable tables[Charset_windows1250 + 9];
    const ByteTable& forRun(const DocChp* chp)
    {
        int page = 0;
        if (chp != nullptr && chp->ftc < reader->fontCount)
            page = codePageOfChs(reader->fonts[chp->ftc].chs);
        if (page == 0)
            page = codePageOf(reader->fib.lid);
        ByteTable& table = tables[page];
        if (!table.filled)
            table.fill(ctx, page);
        return table;
    }
};

// What the text shows of the document's characters: paragraph marks, line,
// page and column breaks end a line, a cell mark is a tab and the mark that
// ends a table row (right after the last cell's) ends the line; field
// instructions are left out and their results kept; anchors of pictures,
// notes and drawn objects and other control characters are left out.
struct TextShaper {
    std::u16string out;
    std::uint32_t fieldDepth = 0;
    std::uint64_t hidingLevels = 0;  // bit k: level k is in its instructions
    char16_t previous = 0;

    // Bits above the depth are clear: a level's bit goes when its field ends.
    bool hiding() const { return hidingLevels != 0; }

    void add(char16_t c)
    {
        const char16_t before = previous;
        previous = c;
        if (c == 0x13) {
            if (fieldDepth < 64)
                hidingLevels |= 1ull << fieldDepth;
            ++fieldDepth;
            return;
        }
        if (c == 0x14) {
            if (fieldDepth != 0 && fieldDepth <= 64)
                hidingLevels &= ~(1ull << (fieldDepth - 1));
            return;
        }
        if (c == 0x15) {
            if (fieldDepth != 0) {
                --fieldDepth;
                if (fieldDepth < 64)
                    hidingLevels &= ~(1ull << fieldDepth);
            }
            return;
        }
        if (hiding())
            return;
        switch (c) {
        case 0x0D:
        case 0x0B:
        case 0x0C:
        case 0x0E: out += u'\n'; return;
        case 0x07:
            if (before == 0x07 && !out.empty() && out.back() == u'\t')
                out.back() = u'\n';
            else
                out += u'\t';
            return;
        case 0x09: out += u'\t'; return;
        case 0x1E: out += u'-'; return;
        default:
            if (c >= 0x20)
                out += c;
        }
    }
};

// Moves the shaper's text to out as UTF-8 once it has grown past a chunk and
// ends a line: nothing before a line's end changes later (a row's end mark
// looks back at the cell's tab), so the whole text never waits as UTF-16.
void flushText(TextShaper* shaper, std::string* out)
{
    constexpr std::size_t k_chunk = 16384;
    if (shaper->out.size() < k_chunk || shaper->out.back() != u'\n')
        return;
    NimboText_appendUtf8(shaper->out.data(), shaper->out.size(), out);
    shaper->out.clear();
}

char16_t widen(const ByteTable& bytes, const std::uint8_t* chars, std::uint32_t i, bool wide)
{
    if (wide)
        return char16_t(chars[2 * i] | chars[2 * i + 1] << 8);
    return bytes.map[chars[i]];
}

// The text of [from, to) into shaper.
ErrorNumber addText(DocReader* reader, const ByteTable& bytes, std::uint32_t from, std::uint32_t to,
                    TextShaper* shaper)
{
    for (std::uint32_t cp = from; cp < to;) {
        std::uint32_t reached = 0;
        const std::uint8_t* chars = nullptr;
        bool wide = false;
        if (ErrorNumber err = Doc_fetchText(reader, cp, to, &reached, &chars, &wide); err != 0)
            return err;
        if (reached <= cp)
            return Err_docCpNotInPiece;
        // Printable characters outside field instructions go straight to
        // the text, a batch at a time; the rest through the shaper.
        char16_t batch[256];
        std::size_t n = 0;
        for (std::uint32_t i = 0; i < reached - cp; ++i) {
            const char16_t c = widen(bytes, chars, i, wide);
            if (c >= 0x20 && !shaper->hiding()) {
                batch[n++] = c;
                if (n < sizeof batch / sizeof batch[0])
                    continue;
            }
            if (n != 0) {
                shaper->out.append(batch, n);
                shaper->previous = batch[n - 1];
                n = 0;
            }
            if (c < 0x20 || shaper->hiding())
                shaper->add(c);
        }
        if (n != 0) {
            shaper->out.append(batch, n);
            shaper->previous = batch[n - 1];
        }
        cp = reached;
    }
    return Err_none;
}

// The --props line of a paragraph.
void paragraphLine(std::uint32_t cp, std::uint32_t after, const DocPap& pap, const DocTap& tap, std::string* out)
{
    char line[256];
    std::snprintf(line, sizeof line,
                  "paragraph %u-%u style %u jc %u left %d right %d first %d before %d after %d line %d%s%s",
                  unsigned(cp), unsigned(after), unsigned(pap.istd), unsigned(pap.jc), int(pap.dxaLeft),
                  int(pap.dxaRight), int(pap.dxaLeft1), int(pap.dyaBefore), int(pap.dyaAfter), int(pap.dyaLine),
                  pap.fInTable ? " in-table" : "", pap.fTtp ? " row-end" : "");
    *out += line;
    if (pap.fTtp) {
        std::snprintf(line, sizeof line, " cells %d", int(tap.itcMac));
        *out += line;
        for (int i = 0; i <= tap.itcMac && i <= DocTap_maxCells; ++i) {
            std::snprintf(line, sizeof line, " %d", int(tap.rgdxaCenter[i]));
            *out += line;
        }
    }
    *out += "\n";
}

// The main text, or with props each paragraph's and run's properties and
// the run's text. The reader's error.
ErrorNumber walkText(DocReader* reader, CodePages* pages, bool props, std::string* out)
{
    const std::uint32_t end = reader->storyCp[1];
    char line[256];
    TextShaper plain;
    // Mostly one byte a character; every character is at least a byte of
    // the main stream, which bounds what a broken count can ask for.
    if (!props)
        out->reserve(std::min<std::size_t>(end, CompoundFile_size(reader->mainStream)) + 64);
    for (std::uint32_t cp = 0; cp < end;) {
        std::uint32_t after = 0;
        if (ErrorNumber err = Doc_paragraphEnd(reader, cp, &after); err != 0)
            return err;
        if (after <= cp)
            after = cp + 1;
        DocPap pap;
        DocPap_setDefaults(&pap);
        DocTap tap{};
        if (ErrorNumber err = Doc_paragraphProperties(reader, cp, &pap, &tap); err != 0)
            return err;
        if (props)
            paragraphLine(cp, after, pap, tap, out);
        for (std::uint32_t run = cp; run < after;) {
            std::uint32_t runEnd = 0;
            if (ErrorNumber err = Doc_runEnd(reader, run, &runEnd); err != 0)
                return err;
            if (runEnd <= run || runEnd > after)
                runEnd = after;
            DocChp chp;
            if (ErrorNumber err = Doc_runProperties(reader, run, pap, &chp); err != 0)
                return err;
            const ByteTable& bytes = pages->forRun(&chp);
            if (!props) {
                if (ErrorNumber err = addText(reader, bytes, run, runEnd, &plain); err != 0)
                    return err;
                flushText(&plain, out);
                run = runEnd;
                continue;
            }
            std::snprintf(line, sizeof line, "  run %u-%u size %u font %u%s%s%s%s: ", unsigned(run), unsigned(runEnd),
                          unsigned(chp.hps), unsigned(chp.ftc), chp.fBold ? " bold" : "",
                          chp.fItalic ? " italic" : "", chp.kul ? " underline" : "", chp.hidden ? " hidden" : "");
            *out += line;
            TextShaper shaper;
            if (ErrorNumber err = addText(reader, bytes, run, runEnd, &shaper); err != 0)
                return err;
            while (!shaper.out.empty() && (shaper.out.back() == u'\n' || shaper.out.back() == u'\t'))
                shaper.out.pop_back();
            *out += NimboText_toUtf8(shaper.out.c_str(), shaper.out.size());
            *out += "\n";
            run = runEnd;
        }
        cp = after;
    }
    if (!props) {
        if (!plain.out.empty() && plain.out.back() != u'\n')
            plain.out += u'\n';
        NimboText_appendUtf8(plain.out.c_str(), plain.out.size(), out);
    }
    return Err_none;
}

}  // namespace

int Verb_doctext(int argc, char** argv)
{
    const char* input = nullptr;
    bool props = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--props") == 0)
            props = true;
        else if (argv[i][0] == '-' && argv[i][1] != '\0')
            return NimboArg_bad(k_verb, "unknown option '%s'", argv[i]);
        else if (input == nullptr)
            input = argv[i];
        else
            return NimboArg_bad(k_verb, "takes one FILE, not also '%s'", argv[i]);
    }
    if (input == nullptr)
        return NimboArg_bad(k_verb, "give a Word document (.doc)");
    EngineContext ctx;
    if (ErrorNumber err = NimboStreams_start(&ctx); err != 0) {
        NimboStreams_stop(&ctx);
        return NimboError_report(k_verb, "starting the stream layer", err);
    }
    const std::uint32_t flags = VfsOpen_read | VfsOpen_randomAccess;
    VfsHandle* loader = nullptr;
    std::string piped;
    if (int status = NimboInput_open(&ctx, k_verb, input, flags, &piped, &loader); status != 0) {
        NimboStreams_stop(&ctx);
        return status;
    }
    ErrorNumber err = 0;
    DocReader* reader = nullptr;
    err = DocReader_open(&ctx, loader, &reader);
    std::string text;
    if (err == 0) {
        CodePages pages{&ctx, reader, {}};
        err = walkText(reader, &pages, props, &text);
    }
    DocReader_close(&reader);
    (void)Vfs_close(loader);
    NimboStreams_stop(&ctx);
    if (err != 0)
        return NimboError_report(k_verb, (std::string("reading ") + input).c_str(), err);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        return NimboError_report(k_verb, "writing standard output", Err_fileWrite);
    return 0;
}
