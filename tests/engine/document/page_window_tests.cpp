// The thumbnail window: which page positions it covers around the chosen
// one, and which thumbnails the display manager is told to drop and make.
#include <string>
#include <vector>

#include "docprops_fixture.h"
#include "engine/document/document_internal.h"
#include "engine/document/load_job.h"
#include "engine/document/page_list.h"
#include "engine/document/page_window.h"

namespace {

struct HookLog {
    std::vector<std::string> calls;
    static ErrorNumber hook(void* context, const void* page, std::uint32_t mode)
    {
        auto* log = static_cast<HookLog*>(context);
        const auto* p = static_cast<const Umo_AreaTarget*>(page);
        log->calls.push_back((mode == 0 ? "make " : "drop ") + std::to_string(p->page));
        return Err_none;
    }
};

class PageWindowTest : public DocFixture {
protected:
    void SetUp() override
    {
        DocFixture::SetUp();
        for (std::int32_t n = 0; n < 10; ++n) {
            Rect rect{0, -65536, 65536, 0};
            ASSERT_EQ(Umo_PageList_put(doc, n, 0, 0, Umo_Page_create(doc, n, 0, &rect), 0, 0), 0u);
        }
        PalLockGuard guard(&doc->hookLock);
        doc->hookContext = &log;
        doc->thumbnailHook = HookLog::hook;
    }
    void TearDown() override
    {
        {
            PalLockGuard guard(&doc->hookLock);
            doc->thumbnailHook = nullptr;
        }
        DocFixture::TearDown();
    }
    void setMax(std::int32_t n)
    {
        Umo_ViewState* vs = nullptr;
        Umo_Document_viewState(doc, &vs);
        ASSERT_NE(vs, nullptr);
        vs->thumbnailsMax = n;
    }
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(log.calls);
        return out;
    }
    HookLog log;
};

TEST_F(PageWindowTest, WindowStaysInsideThePagesAndReportsOnlyWhatChanged)
{
    setMax(3);
    ASSERT_EQ(Umo_Document_setPageWindow(doc, 0), 0u);
    EXPECT_EQ(take(), (std::vector<std::string>{"make 0", "make 1", "make 2"}));
    ASSERT_EQ(Umo_Document_setPageWindow(doc, 9), 0u);
    EXPECT_EQ(take(), (std::vector<std::string>{"drop 0", "drop 1", "drop 2", "make 7", "make 8", "make 9"}));
    ASSERT_EQ(Umo_Document_setPageWindow(doc, 7), 0u);  // 6 to 8
    EXPECT_EQ(take(), (std::vector<std::string>{"drop 9", "make 6"}));
    // A page inside the window is made on request; one outside is not.
    ASSERT_EQ(Umo_Document_requestThumbnail(doc, 8, 0), 0u);
    ASSERT_EQ(Umo_Document_requestThumbnail(doc, 2, 0), 0u);
    EXPECT_EQ(take(), (std::vector<std::string>{"make 8"}));
    EXPECT_EQ(Umo_Document_requestThumbnail(doc, 42, 0), Err_pageNotFound);
    // Choosing a page of the document moves the window there too.
    ASSERT_EQ(Umo_Document_requestPage(doc, nullptr, 1), 0u);  // 0 to 2
    EXPECT_EQ(take(), (std::vector<std::string>{"drop 6", "drop 7", "drop 8", "make 0", "make 1", "make 2"}));
    // No maximum: every page.
    setMax(0);
    ASSERT_EQ(Umo_Document_setPageWindow(doc, 5), 0u);
    EXPECT_EQ(take().size(), 7u);  // positions 3 to 9 were not in 0..2
}

}  // namespace
