// Tests of the byte streams: memory, lookahead, concatenation and shared
// readers, and the common operations.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>

#include "platform/context.h"
#include "runtime/filters.h"
#include "runtime/stream.h"
#include "tests/runtime/stream_test_util.h"

namespace {

Bytes counting(std::size_t n)
{
    Bytes b(n);
    // The i / 251 term breaks the 256-byte period that i * 7 alone would have: b[0] is 0 but
    // b[256] is 1. Data displaced by a whole period therefore still compares unequal.
    for (std::size_t i = 0; i < n; i++)
        b[i] = std::uint8_t(i * 7 + i / 251);
    return b;
}

// ---- common operations and the memory stream --------------------------------

TEST(MemoryStream, ReadsItsBytesAndAnswersOnlyTheInMemoryQuery)
{
    const Bytes data = bytesOf("0123456789");
    Stream* s = Stream_memory(data.data(), data.size());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Stream_size(s), 10u);
    EXPECT_EQ(readAllBytewise(s), data);
    // The plain end of the data reads as -1 and leaves no error; callers tell an end from a
    // failure through Stream_takeError.
    EXPECT_EQ(Stream_read(s), -1);
    EXPECT_EQ(Stream_takeError(s), 0u);

    std::uint32_t inMemory = 0;
    EXPECT_EQ(Stream_control(s, StreamControl_inMemory, &inMemory), 0u);
    EXPECT_EQ(inMemory, 1u);
    std::uint32_t position = 0;
    // The memory stream refuses the position query. The test of a shared reader over a filter
    // further down depends on this refusal.
    EXPECT_EQ(Stream_control(s, StreamControl_position, &position), Err_streamBadControl);
    Stream_close(s);
    Stream_close(nullptr);
}

TEST(MemoryStream, SeeksUpToItsEndAndNoFurther)
{
    const Bytes data = bytesOf("0123456789");
    Stream* s = Stream_memory(data.data(), data.size());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Stream_seek(s, 4), 0u);
    EXPECT_EQ(Stream_read(s), '4');
    // Seeking to the size itself is allowed and leaves the stream at its end; one byte further is
    // refused.
    EXPECT_EQ(Stream_seek(s, 10), 0u);
    EXPECT_EQ(Stream_read(s), -1);
    EXPECT_EQ(Stream_seek(s, 11), Err_streamSeekBeyondEnd);
    // A refused seek and an earlier read at the end must not leave the stream stuck.
    EXPECT_EQ(Stream_seek(s, 0), 0u);
    EXPECT_EQ(Stream_read(s), '0');
    Stream_close(s);
}

TEST(StreamRefill, KeepsBufferedBytesAndReportsTheEnd)
{
    const Bytes data = bytesOf("abcdef");
    Stream* s = Stream_memory(data.data(), data.size());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Stream_read(s), 'a');
    // The result is the number of unread bytes in the window, here b to f. While some remain,
    // nothing is fetched and the cursor stays where it is.
    EXPECT_EQ(Stream_refill(s, 0), 5);  // nothing lost
    EXPECT_EQ(Stream_read(s), 'b');
    // Moving the cursor to the end is how a caller that took the window directly marks it as
    // consumed.
    s->cursor = s->end;
    EXPECT_EQ(Stream_refill(s, 0), 0);
    Stream_close(s);

    // Over a stream that must fill: the byte fill produced stays buffered.
    TrickleStream t(bytesOf("xyz"), 2);
    // fillFn returns x and leaves the cursor behind it, so the refill must make x unread again to
    // answer 2.
    EXPECT_EQ(Stream_refill(t.stream(), 0), 2);
    EXPECT_EQ(Stream_read(t.stream()), 'x');
    EXPECT_EQ(Stream_refill(t.stream(), 0), 1);
    EXPECT_EQ(Stream_read(t.stream()), 'y');
    // Six calls share two fills: the window xy has just run out, and the second fill can supply
    // only z.
    EXPECT_EQ(Stream_refill(t.stream(), 0), 1);
    EXPECT_EQ(Stream_read(t.stream()), 'z');
    EXPECT_EQ(Stream_refill(t.stream(), 0), 0);
}

TEST(StreamCommon, SeekAndControlOfStreamsWithoutThem)
{
    const Bytes data = bytesOf("4142>");
    Stream* m = Stream_memory(data.data(), data.size());
    Stream* hex = nullptr;
    ASSERT_EQ(Stream_asciiHex(m, &hex), 0u);
    EXPECT_EQ(Stream_seek(hex, 0), Err_streamCannotSeek);
    EXPECT_EQ(Stream_size(hex), 0u);  // unknown: the memory stream has no size query
    // Closing the filter leaves the memory stream open, which is why m gets its own close
    // afterwards, once nothing reads from it.
    Stream_close(hex);
    Stream_close(m);
    EXPECT_EQ(Stream_takeError(nullptr), 0u);
}

// ---- lookahead stream ---------------------------------------------------------

TEST(LookaheadStream, EnsureGivesWhatTheDataHas)
{
    const Bytes three = bytesOf("abc");
    Stream* m = Stream_memory(three.data(), three.size());
    // The second argument of 1 makes the lookahead close its inner stream; with 0 the inner one
    // stays open.
    Stream* l = Stream_lookahead(m, 1);
    ASSERT_NE(l, nullptr);
    // Asking for more than the data holds is no failure: the answer is the number of bytes
    // available, and they lie side by side from the cursor on.
    EXPECT_EQ(Stream_lookaheadEnsure(l, 4), 3u);
    EXPECT_EQ(std::memcmp(l->cursor, "abc", 3), 0);
    Stream_close(l);  // closes the memory stream too

    Stream* e = Stream_memory(nullptr, 0);
    Stream* le = Stream_lookahead(e, 1);
    ASSERT_NE(le, nullptr);
    EXPECT_EQ(Stream_lookaheadEnsure(le, 4), 0u);
    EXPECT_EQ(Stream_takeError(le), 0u);
    Stream_close(le);
}

TEST(LookaheadStream, EnsureCollectsAcrossSmallInnerWindowsWithoutLosingBytes)
{
    const Bytes data = counting(5000);
    // Windows of 1 and 3 bytes force most requests to be pieced together from several fills, while
    // 4096 exceeds the largest request of 40 and reaches the end in a second, shorter window.
    for (std::size_t window : {1u, 3u, 64u, 4096u}) {
        SCOPED_TRACE(window);
        TrickleStream t(data, window);
        Stream* l = Stream_lookahead(t.stream(), 0);
        ASSERT_NE(l, nullptr);
        // Seeding with the window size gives each size its own request pattern, the same on each
        // run.
        std::mt19937 rng{unsigned(window)};
        Bytes got;
        while (got.size() < data.size()) {
            std::size_t want = 1 + rng() % 40;
            std::size_t have = Stream_lookaheadEnsure(l, want);
            // Either the whole request is met or everything left in the data is there. More than
            // requested may come back, so this is a lower bound.
            ASSERT_GE(have, std::min(want, data.size() - got.size()));
            // Take some of the contiguous bytes directly, then one by Stream_read.
            std::size_t take = rng() % (have + 1);
            // take may equal have, which empties the buffer and makes the following Stream_read
            // fetch new bytes.
            got.insert(got.end(), l->cursor, l->cursor + take);
            l->cursor += take;
            int c = Stream_read(l);
            // The direct copy may already have taken the last bytes, and then this read finds the
            // end.
            if (c < 0)
                break;
            got.push_back(std::uint8_t(c));
        }
        EXPECT_EQ(got, data);
        EXPECT_EQ(Stream_read(l), -1);
        Stream_close(l);
        EXPECT_EQ(t.closes, 0);  // close-inner not set
    }
}

TEST(LookaheadStream, PositionAfterCopyingIsInnerPositionLessUnreadBytes)
{
    TrickleStream t(counting(100), 4);
    Stream* l = Stream_lookahead(t.stream(), 1);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(Stream_read(l), int(counting(100)[0]));
    // Three bytes remain from the first window of 4; the second adds four and the third gives
    // three of its four. One byte stays unread in the inner stream.
    ASSERT_EQ(Stream_lookaheadEnsure(l, 10), 10u);  // spans three inner windows
    std::uint32_t position = 0;
    ASSERT_EQ(Stream_control(l, StreamControl_position, &position), 0u);
    // The inner stream stands at 12 - 1 = 11 and the lookahead still holds 10 unread bytes, so the
    // position is 11 - 10 = 1.
    EXPECT_EQ(position, 1u);
    // Bytes taken directly count as read without any call: four stay unread and 11 - 4 = 7.
    l->cursor += 6;
    ASSERT_EQ(Stream_control(l, StreamControl_position, &position), 0u);
    EXPECT_EQ(position, 7u);

    // Seeking goes to the inner stream and reads there afterwards.
    ASSERT_EQ(Stream_seek(l, 50), 0u);
    EXPECT_EQ(Stream_read(l), int(counting(100)[50]));
    ASSERT_EQ(Stream_control(l, StreamControl_position, &position), 0u);
    EXPECT_EQ(position, 51u);
    Stream_close(l);
    EXPECT_EQ(t.closes, 1);
}

TEST(LookaheadStream, InnerErrorsBecomeItsErrors)
{
    TrickleStream t(bytesOf("abcdef"), 2);
    t.endError = 777;
    Stream* l = Stream_lookahead(t.stream(), 0);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(Stream_lookaheadEnsure(l, 4), 4u);
    // The inner error outranks the bytes already gathered: the answer is 0 and not 6, and the read
    // below gives -1 instead of a buffered byte.
    EXPECT_EQ(Stream_lookaheadEnsure(l, 10), 0u);  // the inner ended with an error
    EXPECT_EQ(Stream_read(l), -1);
    EXPECT_EQ(Stream_takeError(l), 777u);
    Stream_close(l);

    TrickleStream t2(bytesOf("ab"), 1);
    t2.endError = 778;
    Stream* l2 = Stream_lookahead(t2.stream(), 0);
    // With single reads the error shows only after the data before it has been delivered, so both
    // bytes arrive first.
    EXPECT_EQ(readAllBytewise(l2), bytesOf("ab"));
    EXPECT_EQ(Stream_takeError(l2), 778u);
    Stream_close(l2);

    // No seek on a lookahead over a stream that cannot seek.
    TrickleStream t3(bytesOf("ab"), 1, false);
    Stream* l3 = Stream_lookahead(t3.stream(), 0);
    EXPECT_EQ(Stream_seek(l3, 0), Err_streamCannotSeek);
    Stream_close(l3);
}

// ---- concatenation ------------------------------------------------------------

TEST(ConcatStream, ReadsFirstThenSecondAndClosesNeither)
{
    const Bytes four = bytesOf("head");
    Stream* first = Stream_memory(four.data(), four.size());
    TrickleStream second(bytesOf("-tail"), 2);
    Stream* c = Stream_concat(first, second.stream());
    ASSERT_NE(c, nullptr);
    // A size of 0 stands for unknown here, since the concatenation does have bytes to give.
    EXPECT_EQ(Stream_size(c), 0u);
    EXPECT_EQ(Stream_seek(c, 0), Err_streamCannotSeek);
    EXPECT_EQ(readAllBytewise(c), bytesOf("head-tail"));
    EXPECT_EQ(Stream_takeError(c), 0u);
    Stream_close(c);
    EXPECT_EQ(second.closes, 0);
    // The first stream is still open and usable.
    EXPECT_EQ(Stream_seek(first, 0), 0u);
    EXPECT_EQ(Stream_read(first), 'h');
    Stream_close(first);
}

TEST(ConcatStream, AnErrorInTheFirstStreamEndsIt)
{
    TrickleStream first(bytesOf("ab"), 1);
    first.endError = 779;
    TrickleStream second(bytesOf("cd"), 1);
    Stream* c = Stream_concat(first.stream(), second.stream());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(readAllWindows(c), bytesOf("ab"));
    EXPECT_EQ(Stream_takeError(c), 779u);
    // Only a clean end of the first stream may lead on to the second. After an error the second
    // must not even be asked for data.
    EXPECT_EQ(second.fills, 0);
    Stream_close(c);
}

// ---- shared readers -------------------------------------------------------------

TEST(SharedReaders, ReadIndependentlyEachFromItsOwnPosition)
{
    EngineContext ctx;
    const Bytes data = counting(3000);
    // closeFn only counts and frees nothing, so the record can be inspected after the last close
    // and is deleted by the test.
    auto* t = new TrickleStream(data, 700);
    StreamSharedSource* source = nullptr;
    ASSERT_EQ(Stream_sharedSource(&ctx, t->stream(), 0, &source), 0u);
    Stream* a = nullptr;
    Stream* b = nullptr;
    ASSERT_EQ(Stream_shared(source, &a), 0u);
    ASSERT_EQ(Stream_shared(source, &b), 0u);

    // Interleave: a reads runs, b single bytes, each sees the whole data.
    Bytes ga, gb;
    // Both readers draw on one stream with windows of 700 bytes. Whenever one has moved that
    // stream, the other has to get back to its own offset, and a reader that fails to do so
    // delivers wrong bytes here.
    while (ga.size() < data.size() || gb.size() < data.size()) {
        // Once a has everything, its refill gives 0 and only b goes on.
        if (Stream_refill(a, 0) > 0) {
            std::size_t k = std::min<std::size_t>(std::size_t(a->end - a->cursor), 100);
            ga.insert(ga.end(), a->cursor, a->cursor + k);
            a->cursor += k;
        }
        int c = Stream_read(b);
        if (c >= 0)
            gb.push_back(std::uint8_t(c));
        else if (ga.size() == data.size())
            break;
    }
    EXPECT_EQ(ga, data);
    EXPECT_EQ(gb, data);

    // Positions and seeks are per reader.
    ASSERT_EQ(Stream_seek(a, 1000), 0u);
    std::uint32_t pa = 0, pb = 0;
    ASSERT_EQ(Stream_control(a, StreamControl_position, &pa), 0u);
    ASSERT_EQ(Stream_control(b, StreamControl_position, &pb), 0u);
    EXPECT_EQ(pa, 1000u);
    EXPECT_EQ(pb, 3000u);
    EXPECT_EQ(Stream_read(a), int(data[1000]));
    ASSERT_EQ(Stream_control(a, StreamControl_position, &pa), 0u);
    EXPECT_EQ(pa, 1001u);
    // The data has 3000 bytes, so 5000 is refused, and the read below continues at 1001 as if no
    // seek had been tried.
    EXPECT_EQ(Stream_seek(a, 5000), Err_streamSeekBeyondEnd);  // refused, reader unchanged
    EXPECT_EQ(Stream_read(a), int(data[1001]));

    // Readers hold references: the stream is closed with the last one.
    Stream_close(a);
    // The creator of the source holds a reference of its own. After this release only b keeps the
    // stream open, so the count of closes must still be 0.
    Stream_releaseShared(source);
    EXPECT_EQ(t->closes, 0);
    Stream_close(b);
    EXPECT_EQ(t->closes, 1);
    delete t;
}

TEST(SharedReaders, LockedSourceServesReadersOnSeveralThreads)
{
    EngineContext ctx;
    const Bytes data = counting(200000);
    auto* t = new TrickleStream(data, 1000);
    StreamSharedSource* source = nullptr;
    // The third argument of 1 asks for a source with a lock, which readers on several threads
    // need; the test above passes 0 because it stays on one thread.
    ASSERT_EQ(Stream_sharedSource(&ctx, t->stream(), 1, &source), 0u);
    constexpr int k_threads = 4;
    Bytes got[k_threads];
    std::thread threads[k_threads];
    for (int i = 0; i < k_threads; i++) {
        // Each reader is created before its thread starts, so its reference exists before the
        // creator's is released below.
        Stream* r = nullptr;
        ASSERT_EQ(Stream_shared(source, &r), 0u);
        // r is captured by value because the loop variable ends with the iteration. out refers to
        // an element of got, which outlives the threads because they are joined below; each thread
        // writes only its own element.
        threads[i] = std::thread([r, &out = got[i]] {
            out = readAllWindows(r);
            Stream_close(r);
        });
    }
    // The threads may still be reading at this point. Their readers keep the source alive, and the
    // last one to close also closes the stream.
    Stream_releaseShared(source);
    // The results and the close count may be read only after the joins, which order them after the
    // threads' writes.
    for (auto& th : threads)
        th.join();
    for (const Bytes& g : got)
        EXPECT_EQ(g, data);
    EXPECT_EQ(t->closes, 1);
    delete t;
}

TEST(SharedReaders, ReaderOverAFilterThatCannotSeekFailsCleanly)
{
    EngineContext ctx;
    const Bytes data = bytesOf("41 42 43>");
    Stream* m = Stream_memory(data.data(), data.size());
    Stream* hex = nullptr;
    ASSERT_EQ(Stream_asciiHex(m, &hex), 0u);
    StreamSharedSource* source = nullptr;
    ASSERT_EQ(Stream_sharedSource(&ctx, hex, 0, &source), 0u);
    Stream* r = nullptr;
    ASSERT_EQ(Stream_shared(source, &r), 0u);
    // The filter passes the position query to the memory stream, which cannot
    // answer it; the reader then must seek, which a filter cannot.
    EXPECT_EQ(Stream_read(r), -1);
    EXPECT_EQ(Stream_takeError(r), Err_streamCannotSeek);
    Stream_close(r);
    Stream_releaseShared(source);  // closes the filter
    Stream_close(m);
}

}  // namespace
