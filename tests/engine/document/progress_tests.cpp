// Progress meters: the weighted combination, change reporting with and
// without duplicates, the download limit and reference counting.
#include "docprops_fixture.h"
#include "engine/document/progress.h"
#include "platform/config.h"

namespace {

// Each test makes its meters through make() after any configuration it needs, and drops its own
// reference at the end, so that a meter does not outlive the fixture's context.
class ProgressTest : public DocFixture {
protected:
    // The caller owns one reference to the returned meter and gives it up with Progress_release.
    ProgressMeter* make()
    {
        ProgressMeter* m = nullptr;
        EXPECT_EQ(Progress_create(ctx, &m), 0u);
        return m;
    }
};

TEST_F(ProgressTest, CombinationCases)
{
    struct Case {
        const char* id;
        ProgressChannel c[4];
        std::int32_t percent;
    };
    // The rows show documents worth up to 40 percent, images 50 and frames 10, so one frame of
    // four adds 10 / 4, cut to 2, to the 90 before it. Half the image bytes beside half the
    // documents give 20 + (1920 >> 8) = 27. A -1 in the documents or frames channel makes the
    // whole result -1, while an unknown byte total does not.
    const Case cases[] = {
        {"fresh-meter", {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, 90},
        {"documents-half", {{0, 0}, {0, 0}, {1, 2}, {0, 0}}, 20},
        {"documents-to-come", {{0, 0}, {0, 0}, {-1, 1}, {0, 0}}, -1},
        {"frames-to-come", {{0, 0}, {0, 0}, {0, 0}, {0, -1}}, -1},
        {"bytes-unknown-total", {{0, -1}, {0, 0}, {1, 2}, {0, 0}}, 20 + ((30 - 15) * 128 >> 8)},
        {"bytes-half", {{50, 100}, {0, 0}, {1, 2}, {0, 0}}, 20 + (128 * 15 >> 8)},
        {"images-half", {{0, 0}, {1, 2}, {1, 1}, {0, 0}}, 40 + 25},
        {"images-none-done", {{0, 0}, {0, 4}, {1, 1}, {0, 0}}, 40},
        {"frames-quarter", {{0, 0}, {0, 0}, {1, 1}, {1, 4}}, 90 + 2},
        {"all-done", {{9, 9}, {3, 3}, {2, 2}, {4, 4}}, 100},
    };
    ProgressMeter* m = make();
    for (const Case& c : cases) {
        // All four channels are overwritten directly, so no row inherits counts from the one
        // before.
        for (int i = 0; i < 4; ++i)
            m->channels[i] = c.c[i];
        EXPECT_EQ(Progress_combine(m, Progress_weights), c.percent) << c.id;
    }
    Progress_release(m);
}

TEST_F(ProgressTest, EveryChangeIsReportedByDefault)
{
    ProgressMeter* m = make();
    settle();
    ASSERT_EQ(Progress_setTotal(m, Progress_imageBytes, 1000), 0u);
    ASSERT_EQ(Progress_add(m, Progress_imageBytes, 1), 0u);
    ASSERT_EQ(Progress_add(m, Progress_imageBytes, 1), 0u);
    settle();
    // The three posts are the setTotal and the two adds, although 2 of 1000 bytes barely moves the
    // percentage.
    EXPECT_EQ(log.count(Umo_Notify_progress), 3);  // one post per change
    std::int32_t done = 0, total = 0;
    Progress_getChannel(m, Progress_imageBytes, &done, &total);
    EXPECT_EQ(done, 2);
    EXPECT_EQ(total, 1000);
    // Done is capped at the total.
    ASSERT_EQ(Progress_add(m, Progress_imageBytes, 5000), 0u);
    // 2 + 5000 would be 5002, so the stored count stops at 1000. A null pointer skips the total.
    Progress_getChannel(m, Progress_imageBytes, &done, nullptr);
    EXPECT_EQ(done, 1000);
    Progress_release(m);
}

TEST_F(ProgressTest, NoDuplicatesReportsOnlyVisibleChanges)
{
    // The setting has to be in place before make(), because the new meter already carries it in
    // reportEveryChange.
    PalConfig_setInt(ctx, ctx->config, nullptr, u"ProgressNoDuplicates", 1);
    ProgressMeter* m = make();
    EXPECT_EQ(m->reportEveryChange, 0u);
    ASSERT_EQ(Progress_setTotal(m, Progress_imageBytes, 1000), 0u);  // 0 -> 90 percent: reported
    settle();
    int base = log.count(Umo_Notify_progress);
    EXPECT_EQ(base, 1);
    ASSERT_EQ(Progress_add(m, Progress_imageBytes, 1), 0u);
    settle();
    EXPECT_EQ(log.count(Umo_Notify_progress), base);
    // With the earlier byte this makes 50 of 1000, enough to move the combined percentage and
    // cause one more post.
    ASSERT_EQ(Progress_add(m, Progress_imageBytes, 49), 0u);  // 5 percent of the channel
    settle();
    EXPECT_EQ(log.count(Umo_Notify_progress), base + 1);

    // A channel whose done count is still to come is not counted but updates.
    m->channels[Progress_frames] = {-1, 3};
    // The -1 is a marker rather than a count: adding 2 succeeds but must not turn it into 1.
    ASSERT_EQ(Progress_add(m, Progress_frames, 2), 0u);
    std::int32_t done = 0;
    Progress_getChannel(m, Progress_frames, &done, nullptr);
    EXPECT_EQ(done, -1);
    Progress_release(m);
}

TEST_F(ProgressTest, DownloadLimitIsReportedOncePerMeter)
{
    PalConfig_setInt(ctx, ctx->config, nullptr, u"Torvex_downloadLimit", 100);
    ProgressMeter* m = make();
    // A total of -1 leaves the count uncapped, so it can pass the limit of 100. Reaching exactly
    // 100 is still accepted; 101 is the first count refused.
    ASSERT_EQ(Progress_setTotal(m, Progress_imageBytes, -1), 0u);
    EXPECT_EQ(Progress_add(m, Progress_imageBytes, 100), 0u);
    EXPECT_EQ(Progress_add(m, Progress_imageBytes, 1), Err_downloadLimit);
    EXPECT_EQ(Progress_add(m, Progress_imageBytes, 50), Err_downloadLimit);
    EXPECT_EQ(Progress_add(m, Progress_images, 500), 0u);  // only image bytes count
    std::int32_t done = 0;
    Progress_getChannel(m, Progress_imageBytes, &done, nullptr);
    EXPECT_EQ(done, 151);  // counting goes on
    settle();
    EXPECT_EQ(log.count(Umo_Notify_downloadLimit), 1);
    Progress_release(m);
}

TEST_F(ProgressTest, DocumentsHoldTheirMeter)
{
    unsigned before = ctx->progressMeters;
    ProgressMeter* m = make();
    EXPECT_EQ(ctx->progressMeters, before + 1);
    // The document takes a reference of its own, so releasing the test's leaves the meter alive
    // until the document's pointer is set to null.
    Umo_Document_setProgress(doc, m);
    EXPECT_EQ(Umo_Document_getProgress(doc), m);
    Progress_release(m);  // the document's reference keeps it
    EXPECT_EQ(ctx->progressMeters, before + 1);
    Umo_Document_setProgress(doc, nullptr);
    EXPECT_EQ(ctx->progressMeters, before);
    EXPECT_EQ(Umo_Document_progressOf(doc), nullptr);

    // A meter still attached when the document closes is released with it.
    Umo_Document* other = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &other, nullptr), 0u);
    ProgressMeter* kept = make();
    Umo_Document_setProgress(other, kept);
    Progress_release(kept);
    Umo_Document_close(other);
    EXPECT_EQ(ctx->progressMeters, before);
}

}  // namespace
