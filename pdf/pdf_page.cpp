// PDF pages as flows: the placeholder flows of pages loaded on demand and
// the page conversion entry (its content comes with the page module).
#include "pdf/pdf_page.h"

#include "engine/document/load_job.h"
#include "engine/document/node.h"
#include "pdf/pdf_doc.h"

namespace {

// A new group (tag 0) appended under the parent node, or under the
// document's root when the load gave none.
ErrorNumber appendFlow(PdfDoc* doc, Umo_Node** flow)
{
    Umo_Node* root = nullptr;
    Umo_Node* parent = doc->parent;
    if (parent == nullptr) {
        ERR_TRY(Umo_Document_getRoot(doc->document, &root));
        parent = root;
    }
    ErrorNumber e = Umo_Node_create(doc->document, parent, Umo_Insert_lastChild, 0, flow);
    Umo_Node_release(doc->document, root);
    return e;
}

}  // namespace

ErrorNumber PdfPage_convert(PdfDoc* doc, std::int32_t page)
{
    Umo_Document* document = doc->document;
    // The placeholder flow of the page when there is one (borrowed), else a
    // new one (with a reference, released below).
    Umo_Node* made = nullptr;
    Umo_Node* flow = page >= 1 ? Umo_Document_getFlow(document, static_cast<std::uint32_t>(page - 1)) : nullptr;
    if (flow == nullptr)
        ERR_TRY(appendFlow(doc, &made));
    // The content of the page is not converted yet: the flow stays empty
    // and the load says so when it ends.
    PdfDoc_deferError(doc, Err_pdfContentNotRead);
    if (page == 1 && Umo_Document_isPagedOnDemand(document))
        Umo_Document_setCurrentPage(document, 0);
    Umo_Node_release(document, made);
    return Err_none;
}

ErrorNumber PdfPage_addPlaceholder(PdfDoc* doc, std::int32_t page)
{
    Umo_Document* document = doc->document;
    Umo_Node* flow = nullptr;
    ERR_TRY(appendFlow(doc, &flow));
    ErrorNumber e = Umo_Document_setFlowUnloaded(document, static_cast<std::uint32_t>(page - 1), 1);
    if (e == Err_none)
        e = Umo_Node_setPayload(document, flow, 1);
    Umo_Node_release(document, flow);
    return e;
}
