// User queries and notices: answers from the queue's thread, default answers,
// stop requests, copies that keep the asker waiting, redirect policies.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/config.h"
#include "platform/pal.h"
#include "platform/pal_thread.h"
#include "runtime/event.h"
#include "runtime/user_query.h"

namespace {

// A queue drained by the test's own thread.
class UserQueryTest : public ::testing::Test {
protected:
    // The redirect functions take a context and no queue, so the context must name this queue as
    // its main queue for their questions to reach the test's listeners.
    void SetUp() override
    {
        ASSERT_EQ(EventQueue_createWithFlags(&ctx_, &queue_, EventQueue_ownerDrains), 0u);
        ctx_.mainQueue = queue_;
    }
    // ctx_ is a member and outlives the queue, so the pointer is cleared and does not dangle while
    // the fixture is torn down.
    void TearDown() override
    {
        EventQueue_destroy(queue_);
        ctx_.mainQueue = nullptr;
    }

    // Runs fn on another thread and drains the queue here until fn returned.
    template <class Fn>
    void askWhileDraining(Fn fn)
    {
        // UserQuery_ask blocks its caller until the event has been dealt with. Asking and draining
        // on one thread would therefore wait forever, which is why fn gets its own thread and the
        // listeners run on this one.
        std::atomic<bool> done{false};
        std::thread asker([&] {
            fn();
            // Set after fn has returned, so the drain loop cannot stop while a question is still
            // waiting for its answer.
            done = true;
        });
        while (!done) {
            EventQueue_drain(queue_);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // After the join, everything fn wrote to the test's plain variables, such as answer and
        // result, can be read without locks.
        asker.join();
    }

    EngineContext ctx_;
    EventQueue* queue_ = nullptr;
};

// Record and script of answeringListener. It is filled on the thread that drains, which is the
// test's own, so plain fields are enough.
struct Seen {
    int calls = 0;
    std::uint32_t kind = 0;
    std::vector<std::string> texts;
    // Addresses as the listener saw them, for comparing with the asker's buffers. The texts
    // themselves belong to the event, so their content is kept separately in texts.
    std::vector<const char*> pointers;
    std::intptr_t values[2] = {};
    // Written as the answer unless keep is set. The default 0 is a refusal in the redirect tests.
    std::uint32_t answerWith = 0;
    EngineEvent* kept = nullptr;  // a copy of the event, when asked to keep one
    bool keep = false;
};

// Copies what the question holds, then either answers at once or, with keep set, takes a copy of
// the event and leaves the answer to the test. The caller must release that copy, since the asker
// waits for it.
void answeringListener(EngineContext*, EngineEvent* event, void* data, int*)
{
    auto* seen = static_cast<Seen*>(data);
    auto* question = static_cast<UserQuery*>(event->payload);
    seen->calls++;
    seen->kind = question->kind;
    seen->texts.clear();
    seen->pointers.clear();
    // Goes over the whole array and turns null into an empty string, so texts has one entry per
    // slot and an index means the same slot in every test.
    for (const char* text : question->texts) {
        seen->texts.push_back(text != nullptr ? text : "");
        seen->pointers.push_back(text);
    }
    seen->values[0] = question->values[0];
    seen->values[1] = question->values[1];
    if (seen->keep) {
        ASSERT_EQ(EngineEvent_copy(event, &seen->kept), 0u);
        // Returns before the answer is written, so the asker's default stays until the test writes
        // through the kept copy.
        return;
    }
    *question->answer = seen->answerWith;
}

TEST_F(UserQueryTest, AnswerComesFromTheHandlerOnTheQueuesThread)
{
    Seen seen;
    seen.answerWith = 7;
    ASSERT_EQ(EventQueue_addListener(&ctx_, queue_, EventType_userQuery, answeringListener, &seen), 0u);
    char cookie[] = "name=value";
    char domain[] = "example.test";
    char path[] = "/";
    // Starts at a value other than the 7 the listener gives, and result starts at 99, so both
    // checks fail if the call does not set them.
    std::uint32_t answer = 1;
    ErrorNumber result = 99;
    askWhileDraining([&] {
        UserQuery question{};
        question.kind = UserQuery_cookie;
        question.answer = &answer;
        question.texts[0] = cookie;
        question.texts[1] = domain;
        question.texts[2] = path;
        question.values[0] = 3600;
        question.values[1] = -1;
        result = UserQuery_ask(queue_, &question);
    });
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(answer, 7u);
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.kind, UserQuery_cookie);
    EXPECT_EQ(seen.texts, (std::vector<std::string>{"name=value", "example.test", "/"}));
    // The event carried its own copies of the texts.
    EXPECT_NE(seen.pointers[0], cookie);
    EXPECT_EQ(seen.values[0], 3600);
    EXPECT_EQ(seen.values[1], -1);
    // seen is a local, while the queue lives until TearDown. The listener has to be removed here
    // or the queue would keep a pointer to a dead object.
    EXPECT_EQ(EventQueue_removeListener(queue_, EventType_userQuery, answeringListener, &seen), 0u);
}

TEST_F(UserQueryTest, WithoutHandlerTheDefaultAnswerStays)
{
    std::uint32_t answer = 5;
    ErrorNumber result = 99;
    char text[] = "Continue?";
    // With no listener, draining releases the event unhandled. That ends the wait, and the call
    // reports success with the asker's own 5 still in place.
    askWhileDraining([&] {
        UserQuery question{};
        question.kind = UserQuery_question3;
        question.answer = &answer;
        question.texts[0] = text;
        result = UserQuery_ask(queue_, &question);
    });
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(answer, 5u);
}

TEST_F(UserQueryTest, ClosedQueueAnswersAtOnceWithTheDefault)
{
    EventQueue_close(queue_);
    std::uint32_t answer = 3;
    char text[] = "Continue?";
    UserQuery question{};
    question.kind = UserQuery_question3;
    question.answer = &answer;
    question.texts[0] = text;
    // Called directly on the test thread, with nobody draining. If a closed queue still made the
    // asker wait, this line would not return.
    EXPECT_EQ(UserQuery_ask(queue_, &question), 0u);
    EXPECT_EQ(answer, 3u);
}

TEST_F(UserQueryTest, StopRequestEndsTheWait)
{
    std::uint32_t answer = 4;
    std::atomic<ErrorNumber> result{99};
    std::atomic<std::uint64_t> endedAt{0};
    // Carries the locals into the thread function. That function is passed as a plain function
    // pointer, so its lambda cannot capture them.
    struct Run {
        EventQueue* queue;
        std::uint32_t* answer;
        std::atomic<ErrorNumber>* result;
        std::atomic<std::uint64_t>* endedAt;
    } run{queue_, &answer, &result, &endedAt};
    // A PalThread and not a std::thread, because the stop request is made through PalThread_stop.
    PalThread* thread = nullptr;
    ASSERT_EQ(PalThread_create(
                  &ctx_, &thread, 1,
                  [](void* arg) {
                      auto* r = static_cast<Run*>(arg);
                      // The texts live on the asker's stack and are gone once the stopped call
                      // returns, yet the event is still queued then. It depends on its own copies
                      // when it is drained at the end.
                      char from[] = "https://a.test/";
                      char to[] = "http://b.test/";
                      UserQuery question{};
                      question.kind = UserQuery_redirect;
                      question.answer = r->answer;
                      question.texts[0] = from;
                      question.texts[1] = to;
                      *r->result = UserQuery_ask(r->queue, &question);
                      *r->endedAt = Pal_tickCount64();
                  },
                  &run, "asker"),
              0u);
    // Gives the asker time to post the question and start waiting. The queue is not drained
    // meanwhile, so no answer can end the wait before the stop does.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::uint64_t stoppedAt = Pal_tickCount64();
    PalThread_stop(thread);
    ASSERT_EQ(PalThread_join(thread), 0u);
    EXPECT_EQ(result.load(), Err_stopped);
    // Both ticks are unsigned. Had the call ended before the stop, say 10 ms earlier, the
    // difference would wrap to a huge number and fail the limit too, so this checks both sides.
    EXPECT_LT(endedAt.load() - stoppedAt, 1000u);
    // A stopped question leaves the default answer untouched; the caller learns of the stop from
    // the result only.
    EXPECT_EQ(answer, 4u);
    // The event still holds the reply; handling it now frees everything.
    EventQueue_drain(queue_);
}

TEST_F(UserQueryTest, AKeptCopyHoldsTheAskerUntilReleased)
{
    Seen seen;
    seen.keep = true;
    ASSERT_EQ(EventQueue_addListener(&ctx_, queue_, EventType_userQuery, answeringListener, &seen), 0u);
    std::uint32_t answer = 1;
    std::atomic<bool> answered{false};
    std::atomic<ErrorNumber> result{99};
    // Not run through askWhileDraining, because the test has to look at the asker while it is
    // still waiting and then release it by hand.
    std::thread asker([&] {
        char a[] = "first";
        char b[] = "second";
        UserQuery question{};
        question.kind = UserQuery_question1;
        question.answer = &answer;
        question.texts[0] = a;
        question.texts[1] = b;
        result = UserQuery_ask(queue_, &question);
        answered = true;
    });
    // Handle the event: the listener keeps a copy, the original is released.
    while (seen.calls == 0) {
        // The listener runs inside this call, on this thread, so seen.calls can be read in the
        // loop condition without being atomic.
        EventQueue_drain(queue_);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EventQueue_drain(queue_);
    // Time for a wrongly released asker to return and set answered. The original event is already
    // gone here, so only the kept copy can be holding it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(answered.load()) << "the copy still holds the reply";
    ASSERT_NE(seen.kept, nullptr);
    // The copy's payload is still a full question after the original was released: its texts can
    // be read and its answer written.
    auto* question = static_cast<UserQuery*>(seen.kept->payload);
    EXPECT_STREQ(question->texts[1], "second");
    *question->answer = 0;
    // Releasing the last copy lets the asker go on. The answer has to be written before this, and
    // the payload must not be touched afterwards.
    EngineEvent_release(seen.kept);
    asker.join();
    EXPECT_EQ(result.load(), 0u);
    EXPECT_EQ(answer, 0u);
    EXPECT_EQ(EventQueue_removeListener(queue_, EventType_userQuery, answeringListener, &seen), 0u);
}

// One redirect and what it should lead to. asks says whether the listener must be called;
// leavingSecure is the flag expected in values[0] and is only checked when asks is true.
struct RedirectCase {
    const char* id;
    std::int32_t policy;
    const char* from;
    const char* to;
    bool asks;
    bool leavingSecure;
};

// Adds the case parameter to the fixture, so each case gets a fresh context and queue.
class RedirectPolicy : public UserQueryTest, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(RedirectPolicy, AsksAsThePolicySays)
{
    const RedirectCase& c = GetParam();
    // The handler refuses, so a redirect that was asked about is not followed.
    Seen seen;
    seen.answerWith = 0;
    ASSERT_EQ(EventQueue_addListener(&ctx_, queue_, EventType_userQuery, answeringListener, &seen), 0u);
    // -1 is neither of the two results, so a call that returned nothing useful cannot pass as
    // followed or refused.
    int follow = -1;
    askWhileDraining([&] { follow = UserQuery_confirmRedirectWithPolicy(&ctx_, c.policy, c.from, c.to, 302); });
    EXPECT_EQ(seen.calls, c.asks ? 1 : 0);
    // The listener answers 0, so an asked redirect gives 0. One that is not asked about gives 1,
    // which tells the two paths apart even without the call count.
    EXPECT_EQ(follow, c.asks ? 0 : 1);
    if (c.asks) {
        EXPECT_EQ(seen.kind, UserQuery_redirect);
        EXPECT_EQ(seen.texts[0], c.from);
        EXPECT_EQ(seen.texts[1], c.to);
        // values[0] tells the handler that the redirect goes from https to something else, and
        // values[1] passes on the status given to the call.
        EXPECT_EQ(seen.values[0], c.leavingSecure ? 1 : 0);
        EXPECT_EQ(seen.values[1], 302);
    }
    EXPECT_EQ(EventQueue_removeListener(queue_, EventType_userQuery, answeringListener, &seen), 0u);
}

// Policy 2 asks only when an https address leads to another scheme: https to ftp asks, http to
// https does not. Schemes compare without regard to case, so HTTPS counts as secure on either
// side. Policy 1 asks about every redirect here, and the flag then still depends on the schemes.
// Policies 0 and 3 follow without asking, even when leaving https.
INSTANTIATE_TEST_SUITE_P(
    Cases, RedirectPolicy,
    ::testing::Values(RedirectCase{"LeavingSecureAsks", 2, "https://a.test/x", "http://b.test/y", true, true},
                      RedirectCase{"LeavingSecureOtherCase", 2, "HTTPS://a.test/x", "http://b.test/y", true, true},
                      RedirectCase{"LeavingSecureForFtp", 2, "https://a.test/x", "ftp://b.test/y", true, true},
                      RedirectCase{"IntoSecureDoesNotAsk", 2, "http://a.test/x", "https://b.test/y", false, false},
                      RedirectCase{"SecureToSecureDoesNotAsk", 2, "https://a.test/", "HTTPS://b.test/", false, false},
                      RedirectCase{"PolicyOneAlwaysAsks", 1, "http://a.test/", "http://b.test/", true, false},
                      RedirectCase{"PolicyOneLeavingSecure", 1, "https://a.test/", "http://b.test/", true, true},
                      RedirectCase{"PolicyZeroNeverAsks", 0, "https://a.test/", "http://b.test/", false, false},
                      RedirectCase{"PolicyThreeNeverAsks", 3, "https://a.test/", "http://b.test/", false, false}),
    [](const ::testing::TestParamInfo<RedirectCase>& p) { return p.param.id; });

TEST_F(UserQueryTest, RedirectWithoutHandlerIsFollowed)
{
    int follow = -1;
    // Nobody listens, so a question would keep its default, and for redirects the default is to
    // follow.
    askWhileDraining(
        [&] { follow = UserQuery_confirmRedirect(&ctx_, "https://a.test/", "http://b.test/", 301); });
    EXPECT_EQ(follow, 1);
}

TEST_F(UserQueryTest, RedirectPolicyComesFromTheSettings)
{
    // mkdtemp replaces the six X in place, so this has to be a writable array and not a pointer to
    // a literal.
    char folder[] = "/tmp/nimbo-userquery-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // Must be set before the settings are opened, so that they are placed under the temporary
    // folder and not in the user's own configuration.
    setenv("XDG_CONFIG_HOME", folder, 1);
    ctx_.config = PalConfig_open(&ctx_, u"Torvex Browser");
    ASSERT_NE(ctx_.config, nullptr);
    Seen seen;  // refuses whatever it is asked
    ASSERT_EQ(EventQueue_addListener(&ctx_, queue_, EventType_userQuery, answeringListener, &seen), 0u);
    int follow = -1;
    // Policy 1: even a plain redirect is asked about, and refused.
    PalConfig_setInt(&ctx_, ctx_.config, nullptr, u"Torvex_httpRedirectionPolicy", 1);
    askWhileDraining([&] { follow = UserQuery_confirmRedirect(&ctx_, "http://a.test/", "http://b.test/", 301); });
    // Both addresses are http, so policy 2 would not have asked. The call shows that the stored 1
    // was used.
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(follow, 0);
    // Policy 0: nothing is asked.
    PalConfig_setInt(&ctx_, ctx_.config, nullptr, u"Torvex_httpRedirectionPolicy", 0);
    askWhileDraining([&] { follow = UserQuery_confirmRedirect(&ctx_, "https://a.test/", "http://b.test/", 301); });
    // Still 1 from the step before. This redirect leaves https, which policies 1 and 2 would ask
    // about, so the new setting is read at each call.
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(follow, 1);
    EXPECT_EQ(EventQueue_removeListener(queue_, EventType_userQuery, answeringListener, &seen), 0u);
    // The settings are closed before their folder is removed, and the variable is unset because it
    // belongs to the whole process and would point later tests at a deleted folder.
    PalConfig_close(&ctx_, ctx_.config);
    ctx_.config = nullptr;
    unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(folder);
}

// Record of noticeListener. text keeps the content after the notice is gone, while pointer is kept
// to tell a copy from the caller's own buffer.
struct NoticeSeen {
    int calls = 0;
    std::uint32_t kind = 0, code = 0;
    std::string text;
    const char* pointer = nullptr;
};

void noticeListener(EngineContext*, EngineEvent* event, void* data, int*)
{
    auto* seen = static_cast<NoticeSeen*>(data);
    auto* notice = static_cast<UserNotice*>(event->payload);
    seen->calls++;
    seen->kind = notice->kind;
    seen->code = notice->code;
    seen->text = notice->text != nullptr ? notice->text : "";
    seen->pointer = notice->text;
}

TEST_F(UserQueryTest, NoticesCopyTheirTextOnlyForKindZero)
{
    NoticeSeen seen;
    ASSERT_EQ(EventQueue_addListener(&ctx_, queue_, EventType_textNotice, noticeListener, &seen), 0u);
    char text[] = "Download finished";
    // Kind 0 with code 12. The notice gets its own copy of the text, so the listener sees the same
    // words at another address.
    UserNotice owned{0, 12, text};
    ASSERT_EQ(UserQuery_notify(queue_, &owned), 0u);
    // UserQuery_notify returns without waiting, unlike UserQuery_ask, so one thread can post first
    // and drain afterwards.
    EventQueue_drain(queue_);
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.text, "Download finished");
    EXPECT_EQ(seen.code, 12u);
    EXPECT_NE(seen.pointer, text);

    // With kind 1 the pointer travels as it is. The caller's buffer must therefore stay alive
    // until the queue has been drained.
    UserNotice borrowed{1, 13, text};
    ASSERT_EQ(UserQuery_notify(queue_, &borrowed), 0u);
    EventQueue_drain(queue_);
    ASSERT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.pointer, text);  // neither copied nor freed
    EXPECT_EQ(EventQueue_removeListener(queue_, EventType_textNotice, noticeListener, &seen), 0u);

    // Without a listener the notice is dropped (and freed).
    ASSERT_EQ(UserQuery_notify(queue_, &owned), 0u);
    EventQueue_drain(queue_);
    EXPECT_EQ(UserQuery_notify(nullptr, &owned), Err_nullArgument);
}

}  // namespace
