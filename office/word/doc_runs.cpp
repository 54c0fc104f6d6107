// Word conversion of runs of text: character properties, 8-bit text in the
// code page of its language, special characters (breaks, page numbers,
// symbols) and fields, whose codes are hidden and whose results are shown.
#include <cstring>

#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "office/word/doc_convert.h"
#include "office/word/doc_reader.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"
#include "runtime/charset.h"

namespace {

// The number of characters writeRunPart takes in one pass. It limits each fetch and also sizes the
// UTF-16 buffer in units, so the two uses must keep the same value: a full fetch is widened or
// decoded into that buffer in one go.
constexpr std::uint32_t k_chunk = 4096;

// The run being written: its group is made when something is first written.
struct RunContext {
    DocParagraph* paragraph;
    // An owned reference, null until ensureGroup makes the node and null again after finishGroup.
    // Null therefore means there is nothing to style, and a run that writes nothing leaves no
    // empty group behind.
    Umo_Node* group;
    // A working copy, read when finishGroup styles the group and not when text is written. A
    // change made on the way, such as the font set by symbolCharacter, thus reaches the whole open
    // group.
    DocChp chp;
    std::uint32_t chunkCp;  // the CP of the first character handed to writeRun
};

// The character set of 8-bit text in a font whose character set (chs)
// names a script of its own, else 0: Cyrillic text in a font of the Cyrillic
// set is written in its code page whatever language the text is marked as.
int codePageOfFont(const DocReader* reader, std::uint16_t ftc)
{
    // Also covers an empty font table, where fontCount is 0 and every index is out of range; the
    // language then decides.
    if (ftc >= reader->fontCount)
        return 0;
    // The character sets are reached as offsets from Charset_windows1250, so those ids have to
    // stay consecutive. A font with chs 204 gives offset 1, the same id codePageOf gives for
    // Russian (1049).
    switch (reader->fonts[ftc].chs) {
    case 161: return Charset_windows1250 + 3;
    case 162: return Charset_windows1250 + 4;
    case 163: return Charset_windows1250 + 8;
    case 177: return Charset_windows1250 + 5;
    case 178: return Charset_windows1250 + 6;
    case 186: return Charset_windows1250 + 7;
    case 204: return Charset_windows1250 + 1;
    case 222: return Charset_windows874;
    case 238: return Charset_windows1250;
    default: return 0;
    }
}

// The character set of 8-bit text in a language.
int codePageOf(std::uint32_t lid)
{
    // Asked only when codePageOfFont returned 0. Languages not listed here share the Western set.
    switch (lid) {
    case 1025: case 1056: case 1057: case 1065: return Charset_windows1250 + 6;
    case 1026: case 1049: case 1052: case 1058: case 1059: case 1071: case 1086: return Charset_windows1250 + 1;
    case 1029: case 1038: case 1045: case 1048: case 1050: case 1051: case 1060: return Charset_windows1250;
    case 1032: return Charset_windows1250 + 3;
    case 1037: return Charset_windows1250 + 5;
    case 1054: return Charset_windows874;
    case 1055: return Charset_windows1250 + 4;
    case 1061: case 1062: case 1063: return Charset_windows1250 + 7;
    default: return Charset_windows1252;
    }
}

// Maps a number format to the keyword for page numbers; 0 and formats not listed come out as
// decimal.
std::uint16_t numberKeyword(std::uint32_t nfc)
{
    switch (nfc) {
    case 1: return UmoKw_upperRoman;
    case 2: return UmoKw_lowerRoman;
    case 3: return UmoKw_upperAlpha;
    case 4: return UmoKw_lowerAlpha;
    default: return UmoKw_decimal;
    }
}

// Called only for a non-zero kul, since characterProperties leaves the property out for 0. The
// default therefore stands for kul 1 and for values not listed.
std::uint16_t underlineKeyword(std::uint32_t kul)
{
    switch (kul) {
    case 2: return 160;
    case 3: return UmoKw_double;
    case 4: case 8: return UmoKw_dotted;
    case 5: case 6: return UmoKw_thick;
    case 7: return UmoKw_dashed;
    case 9: return 161;
    case 10: return 162;
    case 11: return 163;
    default: return UmoKw_solid;
    }
}

// The property list of a run's character properties.
ErrorNumber characterProperties(DocChp chp, DocConverter* c, DocPropertyList* list)
{
    // chp is passed by value, so the revision mark adjustments below stay out of the caller's run
    // properties.
    const DocReader* reader = c->reader;
    // Deleted text is struck through when revisions are shown and hidden otherwise. It has to be
    // settled before the strike and display properties are added further down.
    if (chp.fRMarkDel != 0) {
        if (reader->dop.fRMView != 0)
            chp.fStrike = 1;
        else
            chp.hidden = 1;
    }
    // Inserted text is underlined only while revisions are shown; this replaces an underline the
    // run has of its own.
    if (chp.fRMark != 0 && reader->dop.fRMView != 0)
        chp.kul = 1;
    if (chp.fBold != 0)
        ERR_TRY(DocStyle_addKeyword(c, list, UmoProp_fontWeight, UmoKw_bold));
    if (chp.fItalic != 0)
        ERR_TRY(DocStyle_addKeyword(c, list, UmoProp_fontStyle, UmoKw_italic));
    if (chp.fSmallCaps != 0)
        ERR_TRY(DocStyle_addKeyword(c, list, UmoProp_fontVariant, UmoKw_smallCaps));
    if (chp.fCaps != 0)
        ERR_TRY(DocStyle_addKeyword(c, list, UmoProp_textTransform, UmoKw_uppercase));
    if (chp.hidden != 0)
        ERR_TRY(DocStyle_addKeyword(c, list, UmoProp_display, 0));
    if (chp.fStrike != 0)
        ERR_TRY(DocStyle_addKeyword(c, list, UmoProp_textDecoration, UmoKw_lineThrough));
    // The family is written only when it differs from the document's first default font. The index
    // test comes before the access to fonts, as an index from the file may lie past the table.
    if (chp.ftc != reader->defaultFonts[0] && chp.ftc < reader->fontCount && reader->fonts[chp.ftc].name != nullptr) {
        const char16_t* name = reader->fonts[chp.ftc].name;
        std::uint32_t n = 0;
        while (name[n] != 0)
            ++n;
        ERR_TRY(DocStyle_addText(c, list, UmoProp_fontFamily, name, n));
    }
    // Sizes are in half-points, 144 to the inch, and become 16.16 fixed-point inches: 24 (12 pt)
    // gives 24 × 65536 / 144 = 10922. 20 is the size left unwritten. The 64-bit product is needed
    // because 32768 × 65536 already exceeds a signed 32-bit value.
    if (chp.hps != 20)
        ERR_TRY(DocStyle_addLength(c, list, UmoProp_fontSize, std::int32_t(std::int64_t(chp.hps) * 65536 / 144)));
    // Superscript and subscript win over a raised or lowered position: hpsPos counts only when iss
    // is 0. It is scaled like the font size, so 6 half-points give 2730, and a negative value
    // keeps its sign.
    if (chp.iss == 1)
        ERR_TRY(DocStyle_addKeyword(c, list, UmoProp_verticalAlign, UmoKw_super));
    else if (chp.iss == 2)
        ERR_TRY(DocStyle_addKeyword(c, list, UmoProp_verticalAlign, UmoKw_sub));
    else if (chp.iss == 0 && chp.hpsPos != 0)
        ERR_TRY(DocStyle_addLength(c, list, UmoProp_verticalAlign, std::int32_t(chp.hpsPos) * 65536 / 144));
    if (chp.kul != 0)
        ERR_TRY(DocStyle_addKeyword(c, list, UmoProp_engine95, underlineKeyword(chp.kul)));
    // An ico of 0 writes no colour at all. 255 means the run carries its own red, green and blue;
    // other values are looked up by Doc_icoColour, which replaces the colour set here.
    if (chp.ico != 0) {
        std::uint8_t rgba[4] = {chp.red, chp.green, chp.blue, 255};
        if (chp.ico != 255)
            Doc_icoColour(chp.ico, rgba);
        ERR_TRY(DocStyle_addColour(c, list, UmoProp_color, rgba));
    }
    if (chp.fHighlight != 0) {
        std::uint8_t rgba[4];
        Doc_icoColour(chp.icoHighlight, rgba);
        ERR_TRY(DocStyle_addColour(c, list, UmoProp_backgroundColor, rgba));
    }
    // Only the innermost open field is recorded, as it stands when the style is built. Its code
    // text and type become part of the style, so runs alike in formatting but in different fields
    // get different property lists.
    if (c->fieldDepth != 0) {
        const DocField& top = c->fields[c->fieldDepth - 1];
        ERR_TRY(DocStyle_addText(c, list, UmoProp_engine153, top.instruction, top.instructionLength));
        ERR_TRY(DocStyle_addInteger(c, list, UmoProp_engine154, top.type));
    }
    return Err_none;
}

// Turns run properties into a style id. The list is freed on success and failure alike; on failure
// *styleId is not to be relied on.
ErrorNumber chpStyle(const DocChp& chp, DocConverter* c, std::uint32_t* styleId)
{
    DocPropertyList list{};
    ErrorNumber err = characterProperties(chp, c, &list);
    if (err == Err_none)
        err = DocStyle_idOf(c, &list, styleId);
    DocStyle_freeList(&list);
    return err;
}

// Makes the run's group on first use, as the last child of the current paragraph node. It must be
// called after writeNumber, which closes the open group.
ErrorNumber ensureGroup(RunContext* run)
{
    if (run->group != nullptr)
        return Err_none;
    DocConverter* c = run->paragraph->story->converter;
    return Umo_Node_create(c->document, run->paragraph->node, Umo_Insert_lastChild, 0, &run->group);
}

// Styles and lets go of the run group.
ErrorNumber finishGroup(RunContext* run)
{
    if (run->group == nullptr)
        return Err_none;
    DocConverter* c = run->paragraph->story->converter;
    std::uint32_t styleId = 0;
    // On an error the group is still released and cleared, so a caller may go straight on to its
    // own clean-up without holding a stale node.
    ErrorNumber err = chpStyle(run->chp, c, &styleId);
    if (err == Err_none)
        err = DocStyle_setNode(c, run->group, DocTag_textGroup, styleId);
    Umo_Node_release(c->document, run->group);
    run->group = nullptr;
    return err;
}

// Writes the paragraph's list number once, just before its first visible output. A paragraph whose
// text is all hidden so far keeps its number pending.
ErrorNumber writeNumber(RunContext* run)
{
    DocParagraph* paragraph = run->paragraph;
    if (paragraph->numberText == nullptr || paragraph->numberWritten != 0)
        return Err_none;
    // Set before writing, so the number is not tried a second time if the write fails.
    paragraph->numberWritten = 1;
    // The open group is closed first: the number gets a group of its own, and the run's text then
    // starts a new group after it.
    ERR_TRY(finishGroup(run));
    return Doc_writeTextWithChp(paragraph->numberChp, paragraph, paragraph->numberText, paragraph->numberLength);
}

// The direction a character writes in: right to left for the Hebrew and
// Arabic letters, none of its own for spaces, punctuation and symbols
// (they go with the text around them), left to right for the rest, digits
// included (a number reads left to right inside right-to-left text).
enum class Strong : std::uint8_t { none, ltr, rtl };

// Works on single UTF-16 units. Both halves of a surrogate pair fall through to ltr, so a pair is
// never cut between two stretches.
Strong strongOf(char16_t ch)
{
    if ((ch >= 0x0590 && ch <= 0x08FF) || (ch >= 0xFB1D && ch <= 0xFDFF) || (ch >= 0xFE70 && ch <= 0xFEFF))
        return Strong::rtl;
    if (ch < 0x80) {
        const bool alnum = (ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z');
        return alnum ? Strong::ltr : Strong::none;
    }
    if ((ch >= 0x00A0 && ch <= 0x00BF) || ch == 0x00D7 || ch == 0x00F7 || (ch >= 0x2000 && ch <= 0x2BFF) ||
        (ch >= 0x3000 && ch <= 0x303F))
        return Strong::none;
    return Strong::ltr;
}

// The stretch of text from i that reads in one direction, in a paragraph
// of direction base: characters of their own direction, and those without
// (spaces, punctuation) that stand between two of one direction; others
// without take the base. Returns the stretch's end, *direction its
// direction; before: the direction of the last character that had one.
std::uint32_t stretchAt(const char16_t* text, std::uint32_t count, std::uint32_t i, Strong base, Strong* before,
                        Strong* direction)
{
    // i must be less than count. Each call then moves on by at least one character, which the loop
    // in writeText relies on to end.
    std::uint32_t j = i;
    Strong own = Strong::none;
    while (j < count && (own = strongOf(text[j])) == Strong::none)
        ++j;
    // In a left-to-right paragraph, a space between two Hebrew words has rtl on both sides and
    // becomes rtl; a space between a Hebrew and a Latin word has two different neighbours and
    // takes ltr. At the end of the text the base stands in for the missing neighbour.
    if (j > i) {
        // Characters without a direction up to j.
        const Strong after = j < count ? own : base;
        *direction = *before == after ? after : base;
        return j;
    }
    // own is now the direction of text[i] itself, as no undirected character was skipped.
    while (j < count && strongOf(text[j]) == own)
        ++j;
    *before = own;
    *direction = own;
    return j;
}

// A text node in the run group; text against the paragraph's direction
// goes into a group of its own with that direction, so that the line lays
// its words out in their order.
ErrorNumber writeDirected(RunContext* run, const char16_t* text, std::uint32_t count, Strong direction)
{
    DocConverter* c = run->paragraph->story->converter;
    const Strong base = run->paragraph->pap.fBiDi != 0 ? Strong::rtl : Strong::ltr;
    // Needs run->group, which writeText makes beforehand. Text in the paragraph's own direction
    // needs no extra group and goes straight into the run's.
    if (direction == base)
        return Umo_Node_createText(c->document, run->group, Umo_Insert_lastChild, nullptr, text, count);
    DocPropertyList list{};
    std::uint32_t styleId = 0;
    ErrorNumber err =
        DocStyle_addKeyword(c, &list, UmoProp_direction, direction == Strong::rtl ? UmoKw_rtl : UmoKw_ltr);
    if (err == Err_none)
        err = DocStyle_idOf(c, &list, &styleId);
    DocStyle_freeList(&list);
    // Checked only after the list is freed, so that a failure does not leak it.
    ERR_TRY(err);
    Umo_Node* group = nullptr;
    ERR_TRY(Umo_Node_create(c->document, run->group, Umo_Insert_lastChild, 0, &group));
    err = DocStyle_setNode(c, group, 0, styleId);
    if (err == Err_none)
        err = Umo_Node_createText(c->document, group, Umo_Insert_lastChild, nullptr, text, count);
    Umo_Node_release(c->document, group);
    return err;
}

// Writes visible text only; inside a field code, or for an empty span, it does nothing and leaves
// the number pending.
ErrorNumber writeText(RunContext* run, const char16_t* text, std::uint32_t count)
{
    DocConverter* c = run->paragraph->story->converter;
    if (count == 0 || c->visible == 0)
        return Err_none;
    // The number must come before ensureGroup: writeNumber closes the run's group, and with the
    // order reversed the text below would have no group to go into.
    ERR_TRY(writeNumber(run));
    ERR_TRY(ensureGroup(run));
    // Word keeps text in reading order: stretches written the other way
    // than the paragraph (Hebrew in a left-to-right paragraph, a number or
    // a Latin word in a right-to-left one) are cut out with their direction.
    const Strong base = run->paragraph->pap.fBiDi != 0 ? Strong::rtl : Strong::ltr;
    // A right-to-left paragraph always takes the stretch path, as even plain Latin text or digits
    // go against it. A left-to-right one takes it only when a right-to-left character turns up, so
    // ordinary text is written as one node.
    bool mixed = base == Strong::rtl;
    for (std::uint32_t i = 0; i < count && !mixed; ++i)
        mixed = strongOf(text[i]) == Strong::rtl;
    if (!mixed) {
        ERR_TRY(Umo_Node_createText(c->document, run->group, Umo_Insert_lastChild, nullptr, text, count));
    } else {
        // Stretches of one direction are joined before they are written.
        Strong before = base, direction = base, pending = base;
        std::uint32_t from = 0, i = 0;
        while (i < count) {
            const std::uint32_t end = stretchAt(text, count, i, base, &before, &direction);
            // On the first pass i equals from, so the first stretch only sets pending. After that
            // a change of direction writes what has gathered: with Hebrew, space, Hebrew, then "
            // x" in a left-to-right paragraph, the first three stretches go out as one rtl piece
            // and " x" as one ltr piece.
            if (i > from && direction != pending) {
                ERR_TRY(writeDirected(run, text + from, i - from, pending));
                from = i;
            }
            pending = direction;
            i = end;
        }
        // Never empty: count is above 0 and from is at most the start of the last stretch.
        ERR_TRY(writeDirected(run, text + from, count - from, pending));
    }
    run->paragraph->textWritten = 1;
    return Err_none;
}

// Adds an empty node with the given tag to the run's group. On success the caller owns the
// reference in *out and must release it; on failure *out is null.
ErrorNumber appendTagged(RunContext* run, std::uint32_t tag, Umo_Node** out)
{
    DocConverter* c = run->paragraph->story->converter;
    ERR_TRY(ensureGroup(run));
    ERR_TRY(Umo_Node_create(c->document, run->group, Umo_Insert_lastChild, 0, out));
    ErrorNumber err = Umo_Node_setPayload(c->document, *out, tag);
    if (err != Err_none) {
        Umo_Node_release(c->document, *out);
        *out = nullptr;
    }
    return err;
}

// Adds a page number node in the number format of the current section. text is the result stored
// in the document for a PAGE field; without one, as for the page number character, the node holds
// "0".
ErrorNumber pageNumber(RunContext* run, const char16_t* text, std::uint32_t length)
{
    DocConverter* c = run->paragraph->story->converter;
    Umo_Node* node = nullptr;
    ERR_TRY(appendTagged(run, DocTag_pageNumber, &node));
    DocPropertyList list{};
    ErrorNumber err =
        DocStyle_addKeyword(c, &list, UmoProp_engine123, numberKeyword(run->paragraph->story->sep.nfcPgn));
    std::uint32_t styleId = 0;
    if (err == Err_none)
        err = DocStyle_idOf(c, &list, &styleId);
    DocStyle_freeList(&list);
    if (err == Err_none)
        err = DocStyle_setNode(c, node, 0, styleId);
    if (err == Err_none) {
        if (text == nullptr || length == 0)
            err = Umo_Node_createText(c->document, node, Umo_Insert_lastChild, nullptr, u"0", 1);
        else
            err = Umo_Node_createText(c->document, node, Umo_Insert_lastChild, nullptr, text, length);
    }
    Umo_Node_release(c->document, node);
    return err;
}

// The node carries only its tag, so the reference can be released as soon as it is in the tree.
ErrorNumber breakNode(RunContext* run, std::uint32_t tag)
{
    Umo_Node* node = nullptr;
    ERR_TRY(appendTagged(run, tag, &node));
    Umo_Node_release(run->paragraph->story->converter->document, node);
    return Err_none;
}

// A page break: the rest of the paragraph continues in a new paragraph node
// after the break.
ErrorNumber pageBreak(RunContext* run)
{
    DocParagraph* paragraph = run->paragraph;
    DocConverter* c = paragraph->story->converter;
    ERR_TRY(breakNode(run, DocTag_pageBreak));
    // The group keeps the run's style: text of the run may stand before the break.
    ERR_TRY(finishGroup(run));
    // The new paragraph is added as the last child of the same parent, so the text that follows
    // the break comes after everything already written there.
    Umo_NodeRef parent;
    ERR_TRY(Umo_Node_getParent(c->document, paragraph->node, &parent));
    Umo_Node* next = nullptr;
    ErrorNumber err = Umo_Node_create(c->document, parent.get(), Umo_Insert_lastChild, DocTag_paragraph, &next);
    parent.reset();
    ERR_TRY(err);
    // The continuation takes firstStyleId, so it looks like the paragraph it was split from.
    err = DocStyle_setNode(c, next, 0, paragraph->firstStyleId);
    // paragraph->node is an owned reference: the old one is released and the new one stored even
    // if styling failed, so it never points at a released node. The run's group was closed above,
    // and its next text makes a group under the new node.
    Umo_Node_release(c->document, paragraph->node);
    paragraph->node = next;
    return err;
}

// Appends the field code text to the open field's instruction, or shows a
// page number for the result of a PAGE field.
ErrorNumber collect(RunContext* run, const char16_t* text, std::uint32_t count)
{
    DocConverter* c = run->paragraph->story->converter;
    if (c->fieldDepth == 0 || count == 0)
        return Err_none;
    DocField& top = c->fields[c->fieldDepth - 1];
    // The kind of the field tells which half is being read: 19 while its code is open, 20 after
    // the separator. Only the innermost field collects, so the code of a nested field does not end
    // up in the outer instruction.
    if (top.kind == 19) {
        // Room for the old text, the new text and a terminating 0: 5 units and 3 more need 9
        // units, or 18 bytes. instructionLength leaves out the terminator.
        auto* grown = static_cast<char16_t*>(
            Heap_realloc(top.instruction, (std::size_t(top.instructionLength) + count + 1) * sizeof(char16_t)));
        // The field still owns its old block here, and Doc_clearFields can free it.
        if (grown == nullptr)
            return Err_outOfMemory;
        std::memcpy(grown + top.instructionLength, text, count * sizeof(char16_t));
        top.instructionLength += count;
        grown[top.instructionLength] = 0;
        top.instruction = grown;
    } else if (top.kind == 20 && top.type == DocField_typePage) {
        return pageNumber(run, text, count);
    }
    return Err_none;
}

// Each span of text takes this path. collect sees it first, even when hidden, since a field code
// is hidden text that must be gathered; writeText then drops what is not visible.
ErrorNumber flush(RunContext* run, const char16_t* text, std::uint32_t count)
{
    ERR_TRY(collect(run, text, count));
    return writeText(run, text, count);
}

// Handles a field's begin (19), separator (20) or end (21) and keeps the field stack and
// c->visible in step. The field table of the current story names the kind and type.
ErrorNumber fieldMark(RunContext* run, std::uint32_t cp, char16_t ch)
{
    DocConverter* c = run->paragraph->story->converter;
    DocReader* reader = c->reader;
    std::uint8_t kind = 0, data = 0;
    ErrorNumber err = Doc_fieldMark(reader, cp, reader->currentStory, &kind, &data);
    // A mark without an entry in the table is taken at face value from the text, with 255 as its
    // type.
    if (err == Err_docFieldMissing) {
        kind = std::uint8_t(ch);
        data = 255;
    } else if (err != Err_none) {
        return err;
    }
    if (kind != 19 && kind != 20 && kind != 21)
        return Err_none;
    // Table and text must agree on the mark; otherwise the nesting could not be relied on.
    if (kind != ch)
        return Err_docFieldOrder;
    if (kind == 19) {
        if (c->fieldDepth >= DocField_maxDepth)
            return Err_docFieldsTooDeep;
        // The current visibility is saved with the field, and its end puts it back. Text up to the
        // separator is the code and is hidden.
        c->fields[c->fieldDepth++] = DocField{19, data, c->visible, nullptr, 0};
        c->visible = 0;
    } else if (kind == 20) {
        if (c->fieldDepth == 0)
            return Err_docFieldSeparator;
        DocField& top = c->fields[c->fieldDepth - 1];
        top.kind = 20;
        // The stored result of a PAGE field stays hidden as text, because collect writes it as a
        // page number node; left visible, it would appear twice.
        c->visible = top.type == DocField_typePage ? 0 : 1;
    } else if (c->fieldDepth > 0) {
        DocField& top = c->fields[--c->fieldDepth];
        Heap_free(top.instruction);
        c->visible = top.visible;
        // Clears the pointer to the freed instruction along with the rest of the entry.
        top = DocField{};
    }
    return Err_none;
}

// The character of a symbol run (its font becomes the symbol's font).
char16_t symbolCharacter(RunContext* run)
{
    const DocReader* reader = run->paragraph->story->converter->reader;
    run->chp.ftc = run->chp.ftcSym;
    // For the two known symbol fonts only the low byte counts: an xchSym of 0xF0B7 is looked up as
    // 0xB7. In other fonts the whole value is used as the character.
    const std::uint8_t low = std::uint8_t(run->chp.xchSym);
    CharsetConverter convert = nullptr;
    if (run->chp.ftcSym == reader->symbolFont)
        convert = Charset_symbolToUtf16;
    else if (run->chp.ftcSym == reader->wingdingsFont)
        convert = Charset_dingbatsToUtf16;
    if (convert == nullptr)
        return char16_t(run->chp.xchSym);
    char16_t out[2] = {};
    std::size_t consumed = 0, produced = 0;
    std::uint32_t state = 0;
    // A byte that has no mapping, or fails to convert, shows as the replacement character instead
    // of stopping the document.
    if (convert(&low, 1, out, sizeof out, &consumed, &produced, &state, reader->ctx) != Err_none || produced == 0)
        return u'\uFFFD';
    return out[0];
}

// Tells which characters of a special run leave nothing in the output. The field marks 0x13 to
// 0x15 are not among them, as the switch in writeRun has to see them, nor is 0x28, the symbol
// character.
bool isDroppedSpecial(char16_t ch, DocVersion version)
{
    if (ch >= 0x02 && ch <= 0x07)
        return true;
    // In Word 97 files writeRun has already taken 0x08 as a drawn object, so the version matters
    // only for Word 6.
    if (ch == 0x08)
        return version == DocVersion_word6;
    if (ch == 0x0A || ch == 0x0B || ch == 0x0C || ch == 0x0E || ch == 0x0F || ch == 0x10)
        return true;
    if (ch >= 0x16 && ch <= 0x1E)
        return true;
    return (ch >= 0x21 && ch <= 0x27) || ch == 0x29;
}

// Writes count UTF-16 characters of the run starting at run->chunkCp.
ErrorNumber writeRun(RunContext* run, const char16_t* chars, std::uint32_t count)
{
    DocParagraph* paragraph = run->paragraph;
    DocConverter* c = paragraph->story->converter;
    DocReader* reader = c->reader;
    // [spanStart, i) is ordinary text not yet written. Each character with a meaning first flushes
    // that span and then moves spanStart past itself: "ab", 0x0B, "cd" gives "ab", a line break,
    // and "cd" from the flush after the loop.
    std::uint32_t spanStart = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const char16_t ch = chars[i];
        // Holds only while each unit of chars stands for exactly one CP, which writeRunPart
        // ensures.
        const std::uint32_t cp = run->chunkCp + i;
        // While text is hidden, special characters are not acted on here. They go on to the
        // switch, where field marks still work and can end the hidden part.
        if (run->chp.fSpec != 0 && c->visible != 0) {
            if (ch == 0x00) {
                ERR_TRY(flush(run, chars + spanStart, i - spanStart));
                spanStart = i + 1;
                // pageNumber does not write the list number itself, so it is done here to keep the
                // number in front.
                ERR_TRY(writeNumber(run));
                ERR_TRY(pageNumber(run, nullptr, 0));
                continue;
            }
            if (ch == 0x01 || (ch == 0x08 && reader->version != DocVersion_word6)) {
                ERR_TRY(flush(run, chars + spanStart, i - spanStart));
                spanStart = i + 1;
                // The character is dropped in each case; for 0x01 a picture is written only when
                // the run is not marked fOle2.
                if (ch == 0x08)
                    ERR_TRY(Doc_drawnObject(paragraph, cp));
                else if (run->chp.fOle2 == 0)
                    ERR_TRY(Doc_inlinePicture(paragraph, run->chp));
                continue;
            }
            if (ch == 0x28) {
                ERR_TRY(flush(run, chars + spanStart, i - spanStart));
                spanStart = i + 1;
                const char16_t symbol = symbolCharacter(run);
                ERR_TRY(flush(run, &symbol, 1));
                continue;
            }
            if (isDroppedSpecial(ch, reader->version)) {
                ERR_TRY(flush(run, chars + spanStart, i - spanStart));
                spanStart = i + 1;
                continue;
            }
        }
        switch (ch) {
        case 0x07:
            ERR_TRY(flush(run, chars + spanStart, i - spanStart));
            spanStart = i + 1;
            paragraph->cellEnd = 1;
            break;
        case 0x0B:
            ERR_TRY(flush(run, chars + spanStart, i - spanStart));
            spanStart = i + 1;
            if (c->visible != 0)
                ERR_TRY(breakNode(run, DocTag_hardLineBreak));
            break;
        case 0x0C:
            ERR_TRY(flush(run, chars + spanStart, i - spanStart));
            spanStart = i + 1;
            // The 0x0C that ends a section is its mark and not a page break: with sectionEnd at
            // 500, the one at CP 499 is passed over. Nor is a break written from the text box
            // stories on.
            if (c->visible != 0 && cp + 1 != paragraph->story->sectionEnd &&
                cp < reader->storyCp[DocStory_textBoxes])
                ERR_TRY(pageBreak(run));
            break;
        case 0x0D:
            ERR_TRY(flush(run, chars + spanStart, i - spanStart));
            spanStart = i + 1;
            // The paragraph mark writes no text, but its formatting is kept for the paragraph.
            paragraph->markChp = run->chp;
            break;
        case 0x0E:
            ERR_TRY(flush(run, chars + spanStart, i - spanStart));
            spanStart = i + 1;
            if (c->visible != 0 && cp < reader->storyCp[DocStory_textBoxes])
                ERR_TRY(breakNode(run, DocTag_columnBreak));
            break;
        case 0x13:
        case 0x14:
        case 0x15:
            // The span before the mark still belongs to the field's state
            // before it: a code that shares a run with its separator stays
            // hidden and becomes the instruction, a result shares its end.
            ERR_TRY(flush(run, chars + spanStart, i - spanStart));
            spanStart = i + 1;
            ERR_TRY(fieldMark(run, cp, ch));
            break;
        case 0x1E:
        case 0x1F: {
            ERR_TRY(flush(run, chars + spanStart, i - spanStart));
            spanStart = i + 1;
            static constexpr char16_t k_hyphen = u'-';
            // Goes through flush like other text, so within a field code the hyphen lands in the
            // instruction.
            ERR_TRY(flush(run, &k_hyphen, 1));
            break;
        }
        default:
            break;
        }
    }
    return flush(run, chars + spanStart, count - spanStart);
}

// Writes [cp, end), which must lie in one run and one piece: the properties are read once at cp
// and hold for the whole range. Doc_convertRuns cuts the text accordingly.
ErrorNumber writeRunPart(std::uint32_t cp, std::uint32_t end, DocParagraph* paragraph)
{
    if (paragraph->node == nullptr)
        return Err_none;  // a row end writes nothing
    DocConverter* c = paragraph->story->converter;
    DocReader* reader = c->reader;
    RunContext run{};
    run.paragraph = paragraph;
    ERR_TRY(Doc_runProperties(reader, cp, paragraph->pap, &run.chp));
    if (paragraph->numberText != nullptr && paragraph->numberWritten == 0) {
        // The number takes the run's formatting but keeps its font, and its colour unless highlighted.
        DocChp& number = paragraph->numberChp;
        // Saved before the run's modifiers are applied to the number, since those may change the
        // font and colour. This is repeated for each part until the number has been written.
        const std::uint16_t ftc = number.ftc;
        const std::uint8_t ico = number.ico, red = number.red, green = number.green, blue = number.blue;
        const std::uint8_t keepColour = number.fHighlight != 1;
        const std::uint8_t* block = nullptr;
        std::uint32_t available = 0;
        // The same order as for a run: the CHPX first, then the PRM of the piece on top.
        ERR_TRY(Doc_chpxAt(reader, cp, &block, &available));
        if (block != nullptr)
            ERR_TRY(Doc_applyPropertyBlock(nullptr, nullptr, &number, nullptr, DocBlock_chpx, block, available,
                                           reader));
        std::uint32_t first = 0, after = 0, index = 0;
        bool wide = false;
        if (Doc_pieceOf(reader, cp, &first, &after, &wide, &index) == Err_none)
            ERR_TRY(Doc_applyPrm(nullptr, nullptr, &number, nullptr, DocBlock_characterList,
                                 Doc_piecePrm(reader, index), reader));
        number.ftc = ftc;
        if (keepColour) {
            number.ico = ico;
            number.red = red;
            number.green = green;
            number.blue = blue;
        }
    }
    char16_t* buffer = nullptr;
    ErrorNumber err = Err_none;
    // The font's character set is asked first, then the run's language if it has one of its own,
    // and last the language of the document. The result matters for 8-bit text only.
    int codePage = codePageOfFont(reader, run.chp.ftc);
    if (codePage == 0)
        codePage = codePageOf(run.chp.fChsDiff != 0 ? run.chp.lid : reader->fib.lid);
    CharsetConverter decode = Charset_decoderForId(codePage);
    if (decode == nullptr)
        decode = Charset_decoderForId(Charset_windows1252);
    while (err == Err_none && cp < end) {
        // Compared as a difference, so that cp + k_chunk is computed only when it cannot pass end
        // and so cannot overflow.
        const std::uint32_t limit = end - cp > k_chunk ? cp + k_chunk : end;
        std::uint32_t reached = 0;
        const std::uint8_t* chars = nullptr;
        bool wide = false;
        err = Doc_fetchText(reader, cp, limit, &reached, &chars, &wide);
        // A fetch that makes no progress ends the loop, which would otherwise never finish.
        if (err != Err_none || reached <= cp)
            break;
        const std::uint32_t n = reached - cp;
        if (buffer == nullptr) {
            buffer = static_cast<char16_t*>(Heap_alloc(k_chunk * sizeof(char16_t)));
            if (buffer == nullptr) {
                err = Err_outOfMemory;
                break;
            }
        }
        std::uint32_t units = n;
        if (wide) {
            // 16-bit text is stored low byte first: the bytes D0 05 give 0x05D0.
            for (std::uint32_t i = 0; i < n; ++i)
                buffer[i] = char16_t(chars[2 * i] | chars[2 * i + 1] << 8);
        } else {
            std::size_t consumed = 0, produced = 0;
            std::uint32_t state = 0;
            err = decode(chars, n, buffer, k_chunk * sizeof(char16_t), &consumed, &produced, &state, reader->ctx);
            // These two results are let through, as the count check below makes up for output that
            // came out short.
            if (err == Err_charsetIncomplete || err == Err_charsetOutputFull)
                err = Err_none;
            units = std::uint32_t(produced / sizeof(char16_t));
            if (units != n) {
                // Single-byte sets give one unit a byte; keep the CPs in step.
                for (std::uint32_t i = 0; i < n; ++i)
                    buffer[i] = char16_t(chars[i]);
                units = n;
            }
        }
        if (err != Err_none)
            break;
        // Set anew for each chunk, as writeRun works out the CP of every character from it.
        run.chunkCp = cp;
        err = writeRun(&run, buffer, units);
        cp = reached;
    }
    Heap_free(buffer);
    // Runs after an error as well, so the group is always released; the earlier error is the one
    // reported.
    ErrorNumber finished = finishGroup(&run);
    return err != Err_none ? err : finished;
}

}  // namespace

// Converts the text [cp, end) of a paragraph, cut first into runs of equal character properties
// and then at piece boundaries. A stop request is looked for once per run, and its error ends the
// conversion.
ErrorNumber Doc_convertRuns(std::uint32_t cp, std::uint32_t end, DocParagraph* paragraph)
{
    DocReader* reader = paragraph->story->converter->reader;
    while (cp < end) {
        ERR_TRY(PalThread_stopRequested(reader->ctx));
        std::uint32_t runEnd = 0;
        ERR_TRY(Doc_runEnd(reader, cp, &runEnd));
        // A run end that does not move forward, or lies past the range, is replaced by end, so the
        // loop always advances and stays within the paragraph.
        if (runEnd <= cp || runEnd > end)
            runEnd = end;
        while (cp < runEnd) {
            std::uint32_t first = 0, after = 0, index = 0;
            bool wide = false;
            std::uint32_t partEnd = runEnd;
            // Pieces differ in character width and PRM, so a run is split where one ends: CPs 200
            // to 300 with a piece end at 250 are written as 200 to 250 and 250 to 300. If no piece
            // is found, the run stays whole.
            if (Doc_pieceOf(reader, cp, &first, &after, &wide, &index) == Err_none && after > cp && after < runEnd)
                partEnd = after;
            ERR_TRY(writeRunPart(cp, partEnd, paragraph));
            cp = partEnd;
        }
    }
    return Err_none;
}

// Writes text as given into a styled group of its own: control characters are not interpreted, the
// direction is not examined and field visibility is not asked. writeNumber uses it for the list
// number.
ErrorNumber Doc_writeTextWithChp(const DocChp& chp, DocParagraph* paragraph, const char16_t* text,
                                 std::uint32_t count)
{
    if (paragraph->node == nullptr || count == 0)
        return Err_none;
    DocConverter* c = paragraph->story->converter;
    Umo_Node* group = nullptr;
    ERR_TRY(Umo_Node_create(c->document, paragraph->node, Umo_Insert_lastChild, 0, &group));
    ErrorNumber err = Umo_Node_createText(c->document, group, Umo_Insert_lastChild, nullptr, text, count);
    std::uint32_t styleId = 0;
    if (err == Err_none)
        err = chpStyle(chp, c, &styleId);
    if (err == Err_none)
        err = DocStyle_setNode(c, group, DocTag_textGroup, styleId);
    Umo_Node_release(c->document, group);
    if (err == Err_none)
        paragraph->textWritten = 1;
    return err;
}

// Writes characters already in UTF-16 with properties from the caller, treating special characters
// and field marks like text read from the file. cp must be the position of chars[0], as field
// marks and breaks are judged by it.
ErrorNumber Doc_writeRun(DocParagraph* paragraph, const DocChp& chp, std::uint32_t cp, const char16_t* chars,
                         std::uint32_t count)
{
    RunContext run{};
    run.paragraph = paragraph;
    run.chp = chp;
    run.chunkCp = cp;
    ErrorNumber err = writeRun(&run, chars, count);
    ErrorNumber finished = finishGroup(&run);
    return err != Err_none ? err : finished;
}

// Drops fields left open and makes text visible again, so a field without an end mark does not
// hide what is converted next. The entries are not reset, but with the depth at 0 they are
// overwritten before they are used again.
void Doc_clearFields(DocConverter* converter)
{
    for (std::uint32_t i = 0; i < converter->fieldDepth; ++i)
        Heap_free(converter->fields[i].instruction);
    converter->fieldDepth = 0;
    converter->visible = 1;
}
