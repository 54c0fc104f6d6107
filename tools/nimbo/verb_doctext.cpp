// nimbo doctext FILE-OR-URL|- [--props]: the main text of a Word document
// (Word 6/95 or 97-2003) as the Word importer reads it, one paragraph a line;
// with --props each paragraph's and each run's properties before its text.
#include <cstdio>
#include <cstring>
#include <string>

#include "net/url.h"
#include "net/vfs.h"
#include "office/word/doc_reader.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {

constexpr const char* k_verb = "doctext";

// Windows-1252 at 0x80 to 0x9F, the code page of 8-bit Word text.
constexpr char16_t k_cp1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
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

    bool hiding() const { return (hidingLevels & (fieldDepth == 0 ? 0 : ~0ull >> (64 - (fieldDepth > 64 ? 64 : fieldDepth)))) != 0; }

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

char16_t widen(const std::uint8_t* chars, std::uint32_t i, bool wide)
{
    if (wide)
        return char16_t(chars[2 * i] | chars[2 * i + 1] << 8);
    const std::uint8_t b = chars[i];
    return b >= 0x80 && b < 0xA0 ? k_cp1252[b - 0x80] : char16_t(b);
}

// The text of [from, to) into shaper.
ErrorNumber addText(DocReader* reader, std::uint32_t from, std::uint32_t to, TextShaper* shaper)
{
    for (std::uint32_t cp = from; cp < to;) {
        std::uint32_t reached = 0;
        const std::uint8_t* chars = nullptr;
        bool wide = false;
        if (ErrorNumber err = Doc_fetchText(reader, cp, to, &reached, &chars, &wide); err != 0)
            return err;
        if (reached <= cp)
            return Err_docCpNotInPiece;
        for (std::uint32_t i = 0; i < reached - cp; ++i)
            shaper->add(widen(chars, i, wide));
        cp = reached;
    }
    return Err_none;
}

ErrorNumber writeProps(DocReader* reader, std::string* out)
{
    const std::uint32_t end = reader->storyCp[1];
    char line[256];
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
        for (std::uint32_t run = cp; run < after;) {
            std::uint32_t runEnd = 0;
            if (ErrorNumber err = Doc_runEnd(reader, run, &runEnd); err != 0)
                return err;
            if (runEnd <= run || runEnd > after)
                runEnd = after;
            DocChp chp;
            if (ErrorNumber err = Doc_runProperties(reader, run, pap, &chp); err != 0)
                return err;
            std::snprintf(line, sizeof line, "  run %u-%u size %u font %u%s%s%s%s: ", unsigned(run), unsigned(runEnd),
                          unsigned(chp.hps), unsigned(chp.ftc), chp.fBold ? " bold" : "",
                          chp.fItalic ? " italic" : "", chp.kul ? " underline" : "", chp.hidden ? " hidden" : "");
            *out += line;
            TextShaper shaper;
            if (ErrorNumber err = addText(reader, run, runEnd, &shaper); err != 0)
                return err;
            while (!shaper.out.empty() && (shaper.out.back() == u'\n' || shaper.out.back() == u'\t'))
                shaper.out.pop_back();
            *out += NimboText_toUtf8(shaper.out.c_str(), shaper.out.size());
            *out += "\n";
            run = runEnd;
        }
        cp = after;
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
    VfsHandle* loader = nullptr;
    std::string piped;
    ErrorNumber err = 0;
    const std::uint32_t flags = VfsOpen_read | VfsOpen_randomAccess;
    if (std::strcmp(input, "-") == 0) {
        if (NimboInput_readAll(&ctx, k_verb, input, &piped) != 0) {
            NimboStreams_stop(&ctx);
            return 1;
        }
        err = Vfs_openMemory(piped.data(), piped.size(), 0, flags, &loader, nullptr, &ctx);
    } else {
        Url* url = nullptr;
        err = NimboArg_toUrl(input, &url);
        if (err == 0)
            err = Vfs_open(url, flags, &loader, nullptr, &ctx);
        Url_destroy(url);
    }
    if (err != 0) {
        NimboStreams_stop(&ctx);
        return NimboInput_reportOpen(k_verb, input, err);
    }
    DocReader* reader = nullptr;
    err = DocReader_open(&ctx, loader, &reader);
    std::string text;
    if (err == 0 && props) {
        err = writeProps(reader, &text);
    } else if (err == 0) {
        TextShaper shaper;
        err = addText(reader, 0, reader->storyCp[1], &shaper);
        if (!shaper.out.empty() && shaper.out.back() != u'\n')
            shaper.out += u'\n';
        text = NimboText_toUtf8(shaper.out.c_str(), shaper.out.size());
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
