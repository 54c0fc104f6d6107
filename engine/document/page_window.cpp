// The thumbnail window.
#include "engine/document/page_window.h"

#include "engine/document/document.h"
#include "engine/document/document_internal.h"
#include "engine/document/page_list.h"

namespace {

// Keeps a range of page-list positions in the view state and tells the document's thumbnail hook
// which positions enter or leave it. Umo_Document_setPageWindow swaps the range under the view
// state's lock and reports the differences after releasing it, while Umo_Document_requestThumbnail
// reads the same range to filter single requests. Both end in report, which turns a position into
// a page key and calls the hook between the enter and leave calls; without a hook it succeeds
// quietly.
ErrorNumber report(Umo_Document* document, std::int32_t position, std::uint32_t mode)
{
    Umo_AreaTarget page{document, 0, 0, {}, 0};
    ERR_TRY(Umo_PageList_keyAt(&page.page, &page.subIndex, document, position));
    Umo_Document_enterHooks(document);
    ErrorNumber err =
        document->thumbnailHook != nullptr ? document->thumbnailHook(document->hookContext, &page, mode) : Err_none;
    Umo_Document_leaveHooks(document);
    return err;
}

// A negative first stands for no window, so no position counts as inside it.
bool inside(std::int32_t position, std::int32_t first, std::int32_t last)
{
    return first >= 0 && position >= first && position <= last;
}

}  // namespace

ErrorNumber Umo_Document_setPageWindow(Umo_Document* document, std::int32_t centre)
{
    Umo_ViewState* vs = nullptr;
    Umo_Document_viewState(document, &vs);
    if (vs == nullptr)
        return Err_nullArgument;
    std::int32_t count = 0;
    ERR_TRY(Umo_PageList_count(document, &count));
    std::int32_t oldFirst, oldLast, first, last;
    {
        PalLockGuard guard(&vs->lock);
        std::int32_t n = vs->thumbnailsMax;
        if (n <= 0) {
            first = 0;
            last = count - 1;
        } else {
            // With n 4 and 10 pages, centre 5 gives 3 to 6. Centre 9 gives 7 to 10, which passes
            // the end and becomes 6 to 9.
            first = centre - n / 2 > 0 ? centre - n / 2 : 0;
            last = first + n - 1;
            if (last > count - 1) {
                last = count - 1;
                first = count - n > 0 ? count - n : 0;
            }
        }
        oldFirst = vs->windowFirst;
        oldLast = vs->windowLast;
        vs->windowFirst = first;
        vs->windowLast = last;
    }
    // Going from 3..6 to 6..9 drops 3, 4 and 5 here and makes 7, 8 and 9 below; 6 is reported by
    // neither loop.
    for (std::int32_t p = oldFirst; oldFirst >= 0 && p <= oldLast; ++p)
        if (!inside(p, first, last))
            ERR_TRY(report(document, p, 1));
    for (std::int32_t p = first; p <= last; ++p)
        if (!inside(p, oldFirst, oldLast))
            ERR_TRY(report(document, p, 0));
    return Err_none;
}

ErrorNumber Umo_Document_requestThumbnail(Umo_Document* document, std::int32_t page, std::int32_t subIndex)
{
    std::int32_t position = 0;
    ERR_TRY(Umo_PageList_indexOf(&position, document, page, subIndex));
    Umo_ViewState* vs = nullptr;
    Umo_Document_viewState(document, &vs);
    if (vs == nullptr)
        return Err_nullArgument;
    std::int32_t first, last;
    {
        PalLockGuard guard(&vs->lock);
        first = vs->windowFirst;
        last = vs->windowLast;
    }
    if (first >= 0 && !inside(position, first, last))
        return Err_none;
    return report(document, position, 0);
}
