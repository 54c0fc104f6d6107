// The built-in presentation of HTML elements: one default rule per tag, added
// to the document's default sheet the first time the tag is seen, and the
// link-state and frame-border rules.
#pragma once

#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct Umo_Document;
struct Umo_Node;
struct Umo_Rule;
struct Umo_StyleSheet;

// Kinds of a default-style row.
enum : std::uint16_t {
    HtmlStyleKind_bad = 0,        // a hole: logged and skipped
    HtmlStyleKind_integer = 1,
    HtmlStyleKind_keyword = 2,    // value is the keyword (value type)
    HtmlStyleKind_monospace = 3,  // the family "monospace" (font-family only)
    HtmlStyleKind_length = 4,     // 16.16 inches
    HtmlStyleKind_em = 5,         // 16.16 em
    HtmlStyleKind_colour = 6,     // 0xRRGGBBAA
};

struct HtmlStyleRow {
    std::uint16_t property;
    std::uint16_t kind;
    std::uint32_t value;
};

// One bit per tag id: set when the tag's default rule is in the sheet.
struct HtmlDefaultMask {
    std::uint8_t bits[15];
};

// The rows of tag's default rule (count 0 for a tag without one or an id of
// 118 and above).
const HtmlStyleRow* HtmlDefaultStyle_rows(std::uint32_t tag, std::uint32_t* count);

// Adds tag's default rule to sheet unless its mask bit is set; a form-control
// tag also brings the "nimbowidget" rule (display inherit) once. The bit is
// set before the rule is built, so a failure leaves the tag without a rule in
// this document. 1 out of memory, 13056 for a row of unknown kind.
[[nodiscard]] ErrorNumber HtmlDefaultStyle_addForTag(Umo_StyleSheet* sheet, HtmlDefaultMask* mask, std::uint32_t tag,
                                                     EngineContext* engine);
// Appends one row to rule unless rule already has that property; a bad row
// is logged and skipped; a monospace row of another property adds nothing.
// 1 out of memory, 13056 for an unknown kind.
[[nodiscard]] ErrorNumber HtmlDefaultStyle_addProperty(const HtmlStyleRow* row, Umo_Rule* rule, EngineContext* engine);
// Adds an "a" rule for a link state (8 link, 16 visited): colour and
// underline. 1 out of memory.
[[nodiscard]] ErrorNumber HtmlDefaultStyle_addLinkRule(Umo_StyleSheet* sheet, std::uint32_t state,
                                                       const std::uint8_t* rgba);
// Gives a frame holder node its 2-pixel frame border in its second
// attribute rule (added to what that rule already holds, such as an
// object's size). 1 out of memory.
[[nodiscard]] ErrorNumber HtmlDefaultStyle_addFrameBorder(Umo_Document* document, Umo_Node* node);
// Adds the frame border's widths, styles and colours to rule. 1 out of memory.
[[nodiscard]] ErrorNumber HtmlDefaultStyle_addFrameBorderTo(Umo_Rule* rule);

// The document's default sheet (origin 0), made and added when missing, with
// mask filled from the tag rules it already holds (so a second parse into the
// same document adds no rule twice). On a new sheet the link-state rules are
// added. *sheet is borrowed from the document. 1 out of memory.
[[nodiscard]] ErrorNumber HtmlDefaultStyle_openSheet(EngineContext* engine, Umo_Document* document,
                                                     Umo_StyleSheet** sheet, HtmlDefaultMask* mask);
