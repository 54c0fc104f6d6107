// The plain-text importer: scores "text/plain" and text-looking bytes, and
// loads a stream as one preformatted monospace group of text nodes, decoded
// window by window to UTF-16.
#include "html/text_import.h"

#include <cstring>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/importer.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "fonts/font_engine.h"
#include "runtime/charset_detect.h"
#include "net/doc_kind.h"
#include "net/vfs.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "runtime/charset.h"
#include "runtime/event.h"
#include "runtime/name_dict.h"

namespace {

// Fills an importer record with functions that score a stream and then build the document from it.
// Sniffing gives its window back unconsumed, so a later load still starts at the first byte. The
// load turns its options into margins, sets the document flags, runs the read and closes the
// stream. The read adds the style rule, then a group tied to it by style id 1, then a text node
// for each window that yields text. One converter, picked from the first window, and its state
// serve the whole loop, so windows must be decoded in order.
constexpr std::size_t k_sniffBytes = 1024;
constexpr std::size_t k_window = 4096;
constexpr std::int32_t k_defaultTabWidth = 52434;
// Engine keyword: spaces and line breaks kept; lines wrap only in reflow mode.
constexpr std::uint16_t k_preformattedKeyword = 206;

bool hasUtf8Mark(const std::uint8_t* p, std::size_t n)
{
    // The length test comes first, so input shorter than the mark is never read past its end.
    return n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF;
}

bool hasUtf16Mark(const std::uint8_t* p, std::size_t n)
{
    return n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF));
}

// Latin-1 letters, digits, punctuation, white space (TAB, LF, VT, FF, CR,
// space, no-break space) and ESC.
bool isTextByte(std::uint8_t c)
{
    // DEL (0x7F) and the control codes 0x80 to 0x9F fall through to a refusal.
    if (c >= 0x20 && c < 0x7F)
        return true;
    // UTF-8 without a mark passes only by its byte values: C3 A9 is accepted because both bytes
    // are at least 0xA0, while C3 89 is refused because of 0x89.
    if (c >= 0xA0)
        return true;
    return (c >= 9 && c <= 13) || c == 27;
}

// Adds the property to rule; false when memory failed.
bool add(Umo_Rule* rule, const Umo_Property& p)
{
    return Umo_Rule_addProperty(rule, &p) == Err_none;
}

// The width of "01234567" in the monospace font at 8 points, the tab stop
// distance of the text (eight columns).
std::int32_t measureTabWidth(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->fontManager == nullptr)
        return k_defaultTabWidth;
    const char16_t* families[] = {u"monospace"};
    FontInstance* font = nullptr;
    // A font that can't be opened is not an error for the import; the text just gets the default
    // tab width.
    if (FontEngine_openFont(ctx, families, 1, 0, nullptr, &font) != Err_none)
        return k_defaultTabWidth;
    std::int32_t box[4] = {};
    // The size is 16.16 fixed point: 8 << 16 is 8 points.
    ErrorNumber err = FontEngine_measureText(font, 8 << 16, 0, nullptr, 0x8451F, u"01234567", 8, 0, 0, nullptr, box);
    // Closed before the result is looked at, so a failed measurement gives the font back too.
    FontEngine_closeFont(font);
    std::int32_t width = box[2] - box[0];
    // A zero or negative extent is refused as well, so the tab stop distance is always positive.
    return err == Err_none && width > 0 ? width : k_defaultTabWidth;
}

}  // namespace

ErrorNumber TextImport_mimeScore(EngineContext*, Importer*, const char16_t* mimeType, std::int32_t* score)
{
    *score = Importer_mimeTypeScore(mimeType, "text/plain");
    return Err_none;
}

ErrorNumber TextImport_sniff(EngineContext*, Importer*, VfsHandle* stream, std::int32_t* score, std::uint32_t* kind)
{
    const std::uint8_t* window = nullptr;
    std::size_t length = 0;
    ERR_TRY(Importer_sniffWindow(stream, k_sniffBytes, &window, &length));
    TextImport_sniffBytes(window, length, score, kind);
    // Consuming 0 bytes gives the window back and leaves the stream at its start for the load.
    return Vfs_consume(stream, 0);
}

// Registration stores a null privateData, so there is no importer state to free.
void TextImport_release(EngineContext*, Importer*) {}

void TextImport_sniffBytes(const std::uint8_t* bytes, std::size_t length, std::int32_t* score, std::uint32_t* kind)
{
    *score = 0;
    *kind = 0;
    // Marks are tested before the byte scan because marked text can fail it: FE FF 00 41 is UTF-16
    // text, but its 00 is no text byte.
    if (hasUtf8Mark(bytes, length) || hasUtf16Mark(bytes, length)) {
        *score = 50;
        *kind = DocKind_text;
        return;
    }
    // Without this test an empty stream would pass the loop below unchecked and score 50.
    if (length == 0)
        return;
    for (std::size_t i = 0; i < length; ++i)
        if (!isTextByte(bytes[i]))
            return;
    *score = 50;
    *kind = DocKind_text;
}

// The two margins are judged separately, and 0 is a real margin, not a request for the default.
// For example, horizontal 0 with vertical -1 gives 0 at left and right and 0x10000 at top and
// bottom. Adding stops at the first failure, and properties added before it stay in the rule.
ErrorNumber TextImport_addMargins(Umo_Rule* rule, const TextMargins* margins)
{
    // In the order top, left, bottom, right.
    std::int32_t vertical = margins != nullptr && margins->vertical >= 0 ? margins->vertical : 0x10000;
    std::int32_t horizontal = margins != nullptr && margins->horizontal >= 0 ? margins->horizontal : 0x14000;
    bool ok = add(rule, Umo_Property_length(UmoProp_marginTop, vertical));
    ok = ok && add(rule, Umo_Property_length(UmoProp_marginLeft, horizontal));
    ok = ok && add(rule, Umo_Property_length(UmoProp_marginBottom, vertical));
    ok = ok && add(rule, Umo_Property_length(UmoProp_marginRight, horizontal));
    return ok ? Err_none : Err_outOfMemory;
}

ErrorNumber TextImport_addStyle(EngineContext* ctx, Umo_Document* document, const TextMargins* margins)
{
    // Style ids are names of the document's dictionary: id 1 must exist.
    static constexpr char names[] = ".plaintext\0";
    ERR_TRY(Umo_Document_ensureNameDict(document, names));
    Umo_StyleSheet* sheet = nullptr;
    ERR_TRY(Umo_StyleSheet_create(ctx, 2, &sheet));
    Umo_Rule* rule = nullptr;
    // From here on nothing returns early, since the sheet and the rule both need the cleanup at
    // the end. err holds failures of creating the rule and giving it its id; ok tells whether the
    // property steps may go on.
    ErrorNumber err = Umo_Rule_create(&rule);
    if (err == Err_none)
        err = Umo_Rule_addIdPart(rule, 1);
    bool ok = err == Err_none;
    ok = ok && add(rule, Umo_Property_length(UmoProp_width, 0x8451F));
    ok = ok && add(rule, Umo_Property_length(UmoProp_height, 0xC0000));
    ok = ok && add(rule, Umo_Property_length(UmoProp_engine102, measureTabWidth(ctx)));
    ok = ok && add(rule, Umo_Property_length(UmoProp_engine103, 0x14000));
    // 8 points in 16.16 inches: 8 / 72 * 65536 is 7281.8, cut to 7281.
    ok = ok && add(rule, Umo_Property_length(UmoProp_fontSize, 7281));
    ok = ok && TextImport_addMargins(rule, margins) == Err_none;
    if (ok) {
        static constexpr char16_t k_family[] = u"monospace";
        // The count leaves out the terminator: 10 array elements less 1 give 9. The allocation and
        // the copy below do include it.
        constexpr std::uint32_t n = sizeof k_family / sizeof k_family[0] - 1;
        auto* text = static_cast<char16_t*>(Heap_alloc(sizeof k_family));
        ok = text != nullptr;
        if (ok) {
            std::memcpy(text, k_family, sizeof k_family);
            Umo_Property p{};
            Umo_Property_setString(&p, UmoProp_fontFamily, text, n);
            ok = add(rule, p);  // the rule holds a copy
            Heap_free(text);
        }
    }
    if (ok) {
        static constexpr std::uint8_t white[4] = {255, 255, 255, 255};
        Umo_Property p{};
        Umo_Property_setColour(&p, UmoProp_backgroundColor, white);
        ok = add(rule, p);
    }
    if (ok) {
        Umo_Property p{};
        Umo_Property_set(&p, UmoProp_whiteSpace, k_preformattedKeyword);
        ok = add(rule, p);
    }
    if (ok) {
        Umo_Property p{};
        Umo_Property_set(&p, UmoProp_display, UmoKw_block);
        ok = add(rule, p);
    }
    if (ok) {
        Umo_LineSpacing* spacing = nullptr;
        ok = Umo_Property_newLineSpacing(&spacing, 1, 120 << 16, 100 << 16) == Err_none;
        if (ok) {
            Umo_Property p{};
            Umo_Property_setLineSpacing(&p, spacing);
            ok = add(rule, p);
            // Freed whether or not the add succeeded; like the family string, the spacing stays
            // owned here.
            Umo_LineSpacing_free(spacing);
        }
    }
    // A failed property step only clears ok, so it is turned into an error code here; otherwise a
    // rule lacking properties would be added to the sheet.
    if (err == Err_none && !ok)
        err = Err_outOfMemory;
    if (err == Err_none)
        err = Umo_StyleSheet_addRule(sheet, &rule);
    Umo_Rule_free(rule);
    if (err == Err_none)
        err = Umo_Document_addStyleSheet(document, sheet);  // on success the document takes the reference
    // The document took no reference on failure, so the one from the creation is dropped here.
    if (err != Err_none)
        Umo_StyleSheet_release(sheet);
    return err;
}

// The configured character set matters even with detection on: it is handed to the detector as its
// fallback, and it stands if no detector can be created. A null ctx skips the configuration and
// leaves windows-1252 with detection on.
CharsetConverter TextImport_chooseConverter(EngineContext* ctx, const std::uint8_t* bytes, std::size_t length)
{
    int fallback = Charset_windows1252;
    bool autoDetect = true;
    if (ctx != nullptr) {
        autoDetect = PalConfig_getInt(ctx, ctx->config, u"Core", u"EnableAutoDetect", 1) != 0;
        char16_t* name = PalConfig_getString(ctx, ctx->config, u"Core", u"DefaultCharacterSet", nullptr);
        int id = 0;
        // An unknown name leaves windows-1252 in place; the string is freed either way.
        if (name != nullptr && Charset_idFromName(name, &id) == Err_none)
            fallback = id;
        Heap_free(name);
    }
    int chosen = fallback;
    if (autoDetect) {
        CharsetDetector* detector = nullptr;
        if (CharsetDetector_create(ctx, &detector) == Err_none) {
            CharsetDetector_feed(detector, bytes, length);
            chosen = CharsetDetector_verdict(detector, fallback);
            CharsetDetector_destroy(detector);
        }
    }
    // Three tries in turn: the chosen set, the fallback if the chosen one has no decoder, then
    // windows-1252 if the configured fallback has none either.
    CharsetConverter converter = Charset_decoderForId(chosen);
    if (converter == nullptr)
        converter = Charset_decoderForId(fallback);
    if (converter == nullptr)
        converter = Charset_decoderForId(Charset_windows1252);
    return converter;
}

ErrorNumber TextImport_read(EngineContext* ctx, VfsHandle* stream, Umo_Document* document, Umo_Node* target,
                            const TextMargins* margins)
{
    // The rule comes before the group that names its id. A failure here or in creating the group
    // can return at once, as there is no group reference or buffer to release yet.
    ERR_TRY(TextImport_addStyle(ctx, document, margins));
    Umo_Node* group = nullptr;
    ERR_TRY(Umo_Node_create(document, target, Umo_Insert_lastChild, 0, &group));
    ErrorNumber err = Umo_Group_addStyleId(document, group, 1);
    if (err == Err_none)
        err = Umo_Document_takeStreamInfo(document, stream);

    char16_t* buffer = nullptr;
    std::size_t capacity = 0;  // code units
    CharsetConverter converter = nullptr;
    std::uint32_t state = 0;
    bool first = true;
    bool lineStart = true;
    bool last = false;
    // Tells the cleanup that no window is held, because the read itself failed.
    bool readFailed = false;
    // The text ends for the document at its limit; what came before stays.
    const std::uint64_t limit = Importer_maxDocumentText(ctx);
    std::uint64_t total = 0;
    bool overLimit = false;
    while (err == Err_none && !last) {
        const std::uint8_t* window = nullptr;
        std::size_t length = 0;
        err = Vfs_read(stream, k_window, &window, &length);
        if (err != Err_none) {
            readFailed = true;
            break;
        }
        // Caps a longer window at 4096 bytes; the rest is not consumed and comes with the next
        // read.
        if (length > k_window)
            length = k_window;
        // Bytes beyond the limit make the text too large, but a stream that ends exactly at it
        // reads an empty window here and finishes without error.
        if (total >= limit && length > 0) {
            overLimit = true;
            (void)Vfs_consume(stream, 0);
            break;
        }
        // With a limit of 10000, two full windows bring total to 8192, and a third full one is cut
        // to 1808 bytes. The subtraction can't wrap, since total never passes the limit.
        const bool cut = length > limit - total;
        if (cut)
            length = static_cast<std::size_t>(limit - total);
        // Only the UTF-8 mark is skipped, and only at the start of the stream. A UTF-16 mark stays
        // in the bytes for the detector and the converter to see.
        std::size_t mark = first && hasUtf8Mark(window, length) ? 3 : 0;
        // A short window means the end of the stream, unless it is short only because the limit
        // cut it.
        last = length < k_window && !cut;
        std::size_t consumed = 0;
        if (length > 0) {
            if (first)
                converter = TextImport_chooseConverter(ctx, window + mark, length - mark);
            // Room for one code unit per input byte, so 4096 ASCII bytes fit exactly. A converter
            // that needs more reports a full output, which is handled below.
            if (capacity < length) {
                auto* grown = static_cast<char16_t*>(Heap_realloc(buffer, length * sizeof(char16_t)));
                if (grown == nullptr) {
                    err = Err_outOfMemory;
                    break;
                }
                buffer = grown;
                capacity = length;
            }
            std::size_t produced = 0;
            ErrorNumber result = converter(window + mark, length - mark, buffer, capacity * sizeof(char16_t),
                                           &consumed, &produced, &state, ctx);
            // Neither result is a failure: what was decoded is used, and bytes left unconsumed
            // begin the next window. An incomplete character at the end of the stream is not tried
            // again.
            if (result == Err_charsetIncomplete || result == Err_charsetOutputFull) {
                // Input is left over, so even a short window is not the last one yet.
                if (result == Err_charsetOutputFull)
                    last = false;
            } else if (result != Err_none) {
                err = result;
                break;
            }
            std::size_t units = produced / sizeof(char16_t);
            for (std::size_t i = 0; i < units; ++i) {
                char16_t c = buffer[i];
                // Only the first space of a line is changed. lineStart lives outside the loop, so
                // a line break ending one window still affects a space that opens the next.
                if (lineStart && c == u' ')
                    buffer[i] = u'\u00A0';
                lineStart = c == u'\n' || c == u'\r';
            }
            if (units > 0)
                err = Umo_Node_createText(document, group, Umo_Insert_lastChild, nullptr, buffer,
                                          static_cast<std::uint32_t>(units));
            if (err != Err_none)
                break;
        }
        // The converter started after the mark, so the mark's bytes are added to what it consumed.
        err = Vfs_consume(stream, consumed + mark);
        total += consumed + mark;
        first = false;
        // Without this exit the loop would read the same cut window again and again, as total no
        // longer grows.
        if (cut && consumed + mark == 0) {
            overLimit = true;  // the limit falls inside a character
            break;
        }
    }
    // Reported only after the loop, so the text nodes up to the limit are already in the group.
    if (err == Err_none && overLimit)
        err = Err_loadDecodedTooLarge;
    if (err != Err_none && !readFailed && !last)
        (void)Vfs_consume(stream, 0);
    Umo_Node_release(document, group);
    Heap_free(buffer);
    return err;
}

ErrorNumber TextImport_load(EngineContext* ctx, Importer*, void* loadData, VfsHandle* stream, Umo_Document* document,
                            Umo_Node* node)
{
    // A child document's load options give the page its margins: the
    // record's third and fourth words, after its dispose and clone slots
    // (the Disposable's data words 0 and 1: the horizontal and vertical
    // margins; its words 2 and 3 are the width and height), negative for
    // the defaults.
    const auto* options = static_cast<const Disposable*>(loadData);
    TextMargins margins{-1, -1};
    if (options != nullptr) {
        // Option words are pointer-sized, so they are clamped before narrowing. A plain cast would
        // turn 0x100000000 into 0, a valid margin; here it becomes INT32_MAX. Values below -1
        // become -1, which later selects the default.
        auto word = [&](int i) {
            auto v = reinterpret_cast<std::intptr_t>(options->word[i]);
            return static_cast<std::int32_t>(v < -1 ? -1 : v > INT32_MAX ? INT32_MAX : v);
        };
        margins = TextMargins{word(0), word(1)};
    }
    // Plain text can be laid out again for any width from its first line:
    // the document is reflowable from the start (as an HTML page is), so
    // that a continuous view shows the text while the rest still loads.
    ErrorNumber err = Umo_Document_setFlags(document, Umo_DocFlag_textDocument | Umo_DocFlag_reflowable);
    if (err == Err_none)
        err = TextImport_read(ctx, stream, document, node, options != nullptr ? &margins : nullptr);
    // This call and the close run after a failed read too. The first error wins: the read's (or
    // that of the first flag call), then this one, then the close's.
    ErrorNumber flagged = Umo_Document_setFlags(document, Umo_DocFlag_reflowable);
    ErrorNumber closed = Vfs_close(stream);
    if (err == Err_none)
        err = flagged;
    return err != Err_none ? err : closed;
}

ErrorNumber TextImport_register(EngineContext*, Importer* record, void*)
{
    // These functions ignore their importer argument, so the record needs no private data.
    record->mimeScore = TextImport_mimeScore;
    record->sniff = TextImport_sniff;
    record->load = TextImport_load;
    record->release = TextImport_release;
    record->privateData = nullptr;
    record->enabled = 1;
    return Err_none;
}
