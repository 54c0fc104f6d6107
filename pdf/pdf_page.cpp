// PDF pages as flows: the page tree walk, the page group with its size
// rule, the conversion of one page's content through the interpreter, and
// the placeholder flows of pages loaded on demand.
#include "pdf/pdf_page.h"

#include <cstdio>
#include <cstring>

#include "engine/document/group_attrs.h"
#include "engine/document/load_job.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "pdf/pdf_annot.h"
#include "pdf/pdf_content.h"
#include "pdf/pdf_doc.h"
#include "pdf/pdf_interp.h"
#include "pdf/pdf_object.h"
#include "pdf/pdf_paint.h"
#include "runtime/format.h"

namespace {

// A new group (tag 0) appended under the parent node, or under the
// document's root when the load gave none.
ErrorNumber appendFlow(PdfDoc* doc, Umo_Node** flow)
{
    // Declared outside the branch so that the root is still held when Umo_Node_create uses the raw
    // pointer taken from it.
    Umo_NodeRef root;
    Umo_Node* parent = doc->parent;
    if (parent == nullptr) {
        ERR_TRY(Umo_Document_getRoot(doc->document, &root));
        parent = root.get();
    }
    return Umo_Node_create(doc->document, parent, Umo_Insert_lastChild, 0, flow);
}

// A box is empty when neither extent is positive. The zeroed box of a key that was never found,
// {0, 0, 0, 0}, therefore counts as empty, which is how PdfPage_convert recognises missing boxes.
bool isEmptyBox(const float* box)
{
    return box[0] >= box[2] && box[1] >= box[3];
}

// An absent or Null entry leaves box as it was, so a value read from an ancestor stays in force.
ErrorNumber readBox(PdfDoc* doc, PdfObject* dictionary, const char* key, float* box)
{
    PdfObject* value = nullptr;
    ERR_TRY(PdfDict_get(doc, key, dictionary, &value));
    if (value != nullptr)
        ERR_TRY(PdfArray_getReals(doc, value, 4, box));
    return Err_none;
}

// The inherited attributes of a page or page tree node: later nodes
// override earlier ones; Resources are pushed.
ErrorNumber readAttributes(PdfDoc* doc, PdfObject* dictionary)
{
    PdfPageRecord* page = doc->page;
    ERR_TRY(readBox(doc, dictionary, "MediaBox", page->mediaBox));
    ERR_TRY(readBox(doc, dictionary, "CropBox", page->cropBox));
    ERR_TRY(readBox(doc, dictionary, "BleedBox", page->bleedBox));
    ERR_TRY(readBox(doc, dictionary, "TrimBox", page->trimBox));
    ERR_TRY(readBox(doc, dictionary, "ArtBox", page->artBox));
    PdfObject* value = nullptr;
    ERR_TRY(PdfDict_get(doc, "Resources", dictionary, &value));
    ERR_TRY(PdfResources_push(doc, value));
    // PdfDict_get sets value to null when there is no Rotate, so the Resources object left in it
    // is not mistaken for a rotation.
    ERR_TRY(PdfDict_get(doc, "Rotate", dictionary, &value));
    if (value != nullptr)
        ERR_TRY(PdfObject_getInt(doc, value, &page->rotate));
    return Err_none;
}

// The path from the tree's root to the node being visited: ancestors[0] to ancestors[depth - 1]
// are the nodes entered and not yet left. One instance is shared by all levels of the recursion.
struct Walk {
    int depth;
    PdfObject* ancestors[PdfPages_maxDepth];
};

// Finds a page by counting down. On entry *remaining is the 1-based position of the wanted page
// among those not yet passed, and the leaf that brings it to 0 is the page. With 5 remaining, a
// subtree whose Count is 3 is skipped and leaves 2; a following one with Count 4 is entered, and
// its second leaf is taken.
ErrorNumber walk(PdfDoc* doc, Walk& w, std::int32_t* remaining, PdfObject* node, PdfObject** page)
{
    // Resolving replaces a reference by the entry's own object, so the pointer comparison with the
    // ancestors below also catches a ring made of references.
    ERR_TRY(PdfObject_resolve(doc, &node));
    if (node == nullptr || (node->kind != PdfKind_dictionary && node->kind != PdfKind_stream))
        return Err_pdfNoDictionary;
    // Tested before the node is stored, which keeps the write to ancestors[w.depth] inside the
    // array.
    if (w.depth >= PdfPages_maxDepth)
        return Err_pdfNestedTooDeep;
    for (int i = 0; i < w.depth; ++i) {
        if (w.ancestors[i] == node)
            return Err_pdfNestedTooDeep;  // Kids that lead back to an ancestor
    }
    PdfObject* type = nullptr;
    PdfObject* kids = nullptr;
    ERR_TRY(PdfDict_get(doc, "Type", node, &type));
    ERR_TRY(PdfDict_get(doc, "Kids", node, &kids));
    // Without a Type the presence of Kids decides; a Type, when there is one, overrides that
    // guess.
    bool leaf = kids == nullptr;
    if (type != nullptr) {
        const char* name = nullptr;
        ERR_TRY(PdfObject_getName(doc, type, &name));
        if (std::strcmp(name, "Pages") == 0)
            leaf = false;
        else if (std::strcmp(name, "Page") == 0)
            leaf = true;
        else
            return Err_pdfBadPageNode;
    }
    if (leaf) {
        if (--*remaining == 0)
            *page = node;
        return Err_none;
    }
    PdfObject* countObject = nullptr;
    std::int32_t count = 0;
    ERR_TRY(PdfDict_get(doc, "Count", node, &countObject));
    ERR_TRY(PdfObject_getInt(doc, countObject, &count));
    // The wanted page lies behind this subtree, so its pages are passed without visiting them.
    // This comes before readAttributes so that a skipped branch leaves no boxes, rotation or
    // resources behind.
    if (count < *remaining) {
        *remaining -= count;
        return Err_none;
    }
    ERR_TRY(readAttributes(doc, node));
    w.ancestors[w.depth++] = node;
    // The loop stops once the page is found. A kid that was skipped or was another page leaves
    // *remaining at 1 or more, and the next one is tried.
    for (std::uint32_t i = 0; *remaining >= 1; ++i) {
        PdfObject* kid = nullptr;
        ErrorNumber e = PdfArray_get(doc, i, kids, &kid);
        if (e == Err_none && kid == nullptr)
            e = Err_pdfNoDictionary;  // fewer kids than Count
        if (e == Err_none)
            e = walk(doc, w, remaining, kid, page);
        // No ERR_TRY here, because the depth has to be restored on failure too.
        if (e != Err_none) {
            --w.depth;
            return e;
        }
    }
    --w.depth;
    return Err_none;
}

// The page group's size: a rule of the page's width and height (exchanged
// by a quarter turn), white background and block display.
ErrorNumber setupStyle(PdfDoc* doc, Umo_Node* node)
{
    const PdfPageRecord* page = doc->page;
    // PDF units are 1/72 inch, so this scales an inch to 65536. A width of 612 gives 8.5 * 65536 =
    // 557056; the 0.5 makes the later truncation round to nearest.
    const double K = 65536.0 / 72.0;
    double w = (static_cast<double>(page->mediaBox[2]) - page->mediaBox[0]) * K + 0.5;
    double h = (static_cast<double>(page->mediaBox[3]) - page->mediaBox[1]) * K + 0.5;
    // Converting a double too large for the integer is undefined, so such lengths are capped
    // first.
    auto length = [](double v) -> std::int32_t { return v >= 2147483647.0 ? INT32_MAX : static_cast<std::int32_t>(v); };
    std::int32_t width = length(w), height = length(h);
    std::int32_t r = page->rotate;
    if (r == 90 || r == 270 || r == -90 || r == -270) {
        std::int32_t t = width;
        width = height;
        height = t;
    }
    // Stored after the exchange, so it is the height of the page as turned.
    doc->pageHeight = height;
    Umo_Rule* rule = nullptr;
    ERR_TRY(Umo_Rule_create(&rule));
    Umo_Property p{};
    Umo_Property_setLength(&p, UmoProp_width, width);
    // From here errors are gathered in e instead of returned at once, so that the rule can be
    // freed at the single exit.
    ErrorNumber e = Umo_Rule_addProperty(rule, &p);
    Umo_Property_setLength(&p, UmoProp_height, height);
    if (e == Err_none)
        e = Umo_Rule_addProperty(rule, &p);
    Colour background{};
    Colour_fromPalette(&background, 16);
    std::uint8_t rgba[4] = {background.r, background.g, background.b, background.a};
    Umo_Property_setColour(&p, UmoProp_backgroundColor, rgba);
    if (e == Err_none)
        e = Umo_Rule_addProperty(rule, &p);
    Umo_Property_set(&p, UmoProp_display, UmoKw_block);
    if (e == Err_none)
        e = Umo_Rule_addProperty(rule, &p);
    if (e == Err_none)
        e = Umo_Group_setRuleSlot(doc->document, node, Umo_RuleSlot_style, rule);
    // On success the node's style slot holds the rule, so it is freed only when a step failed.
    if (e != Err_none)
        Umo_Rule_free(rule);
    return e;
}

// The content of the page, then its annotations, through its interpreter.
// 46 stands; every other error of the content and of the annotations is
// deferred.
ErrorNumber convertContent(PdfDoc* doc, Umo_Node* node, PdfObject* page, PdfObject* contents)
{
    PdfInterp* interp = nullptr;
    ERR_TRY(PdfInterp_create(doc, node, doc->page->mediaBox, doc->page->rotate, &interp));
    ErrorNumber e = PdfContent_run(doc, contents, interp, nullptr, nullptr, nullptr);
    if (e != Err_stopped) {
        // Also reached with Err_none. After a deferred content error the paths are still flushed
        // and the annotations still tried; a failed flush skips the annotations.
        PdfDoc_deferError(doc, e);
        e = PdfPaint_flushPaths(doc, interp);
        if (e == Err_none)
            e = PdfPage_annotations(doc, page, interp);
        if (e != Err_stopped) {
            PdfDoc_deferError(doc, e);
            e = Err_none;
        }
    }
    PdfInterp_destroy(doc, interp);
    return e;
}

}  // namespace

ErrorNumber PdfPages_walk(PdfDoc* doc, std::int32_t* remaining, PdfObject* node, PdfObject** page)
{
    *page = nullptr;
    // The zeroed depth starts an empty path. Success alone does not mean a page was found, so
    // callers must also check *remaining and *page.
    Walk w{};
    return walk(doc, w, remaining, node, page);
}

ErrorNumber PdfPage_convert(PdfDoc* doc, std::int32_t number)
{
    Format_fprintf(stderr, "Page %d\n", number);
    // Zeroed so that boxes not found in the tree read as empty and the rotation defaults to 0. The
    // record lives on this stack frame, so after this point failures go through e to the common
    // cleanup at the end.
    PdfPageRecord record{};
    doc->page = &record;
    Umo_Document* document = doc->document;
    PdfObject* pages = nullptr;
    PdfObject* page = nullptr;
    PdfObject* contents = nullptr;
    std::int32_t remaining = number;
    ErrorNumber e = PdfDict_get(doc, "Pages", doc->catalogue, &pages);
    if (e == Err_none && pages != nullptr) {
        PdfObject* type = nullptr;
        const char* name = nullptr;
        e = PdfDict_get(doc, "Type", pages, &type);
        if (e == Err_none && type != nullptr) {
            e = PdfObject_getName(doc, type, &name);
            if (e == Err_none && std::strcmp(name, "Pages") != 0)
                e = Err_pdfPagesNotPages;
        }
    }
    if (e == Err_none)
        e = PdfPages_walk(doc, &remaining, pages, &page);
    // Page 12 of a tree with Count 10 ends with 2 remaining. Number 0 ends with none remaining but
    // no page, hence both tests.
    if (e == Err_none && (remaining != 0 || page == nullptr))
        e = Err_pdfPageBeyondTree;
    if (e == Err_none) {
        PdfObject* type = nullptr;
        const char* name = nullptr;
        e = PdfDict_get(doc, "Type", page, &type);
        if (e == Err_none && type != nullptr) {
            e = PdfObject_getName(doc, type, &name);
            if (e == Err_none && std::strcmp(name, "Page") != 0)
                e = Err_pdfNotPage;
        }
    }
    // The walk has already read the ancestors from the root down; reading the page last lets its
    // own entries win.
    if (e == Err_none)
        e = readAttributes(doc, page);
    if (e == Err_none && isEmptyBox(record.mediaBox))
        e = Err_pdfEmptyMediaBox;
    if (e == Err_none) {
        // Runs after the media box was found not empty, so the fallback is usable. The size is
        // taken from mediaBox because box is only a pointer.
        for (float* box : {record.cropBox, record.bleedBox, record.trimBox, record.artBox}) {
            if (isEmptyBox(box))
                std::memcpy(box, record.mediaBox, sizeof record.mediaBox);
        }
        e = PdfDict_get(doc, "Contents", page, &contents);
    }
    // The placeholder flow of the page when there is one (borrowed), else a
    // new one (with a reference, released below).
    Umo_Node* made = nullptr;
    Umo_Node* flow = nullptr;
    if (e == Err_none) {
        // Flows count from 0 and pages from 1. The guard keeps number 0 from wrapping to a huge
        // unsigned index.
        flow = number >= 1 ? Umo_Document_getFlow(document, static_cast<std::uint32_t>(number - 1)) : nullptr;
        if (flow == nullptr) {
            e = appendFlow(doc, &made);
            flow = made;
        }
    }
    if (e == Err_none)
        e = setupStyle(doc, flow);
    if (e == Err_none)
        e = convertContent(doc, flow, page, contents);
    if (e == Err_none && number == 1 && Umo_Document_isPagedOnDemand(document))
        Umo_Document_setCurrentPage(document, 0);
    // Null when the flow was borrowed, so the placeholder's reference is not given up here.
    Umo_Node_release(document, made);
    // Done on failure as well, since a walk that broke off may already have pushed resources.
    PdfResources_popAll(doc);
    // The record ends with this function, and the pointer would otherwise dangle.
    doc->page = nullptr;
    return e;
}

ErrorNumber PdfPage_addPlaceholder(PdfDoc* doc, std::int32_t page)
{
    Umo_Document* document = doc->document;
    Umo_Node* flow = nullptr;
    ERR_TRY(appendFlow(doc, &flow));
    // The index comes from the page number, not from the flow just appended, so placeholders must
    // be added in page order for both to mean the same flow. PdfPage_convert later looks the flow
    // up by the same index.
    ErrorNumber e = Umo_Document_setFlowUnloaded(document, static_cast<std::uint32_t>(page - 1), 1);
    if (e == Err_none)
        e = Umo_Node_setPayload(document, flow, 1);
    Umo_Node_release(document, flow);
    return e;
}
