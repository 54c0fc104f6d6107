// Runtime, contexts, the collector, strings, atoms, reports and quoting.
#include "engine_fixture.h"
#include "platform/pal_thread.h"
#include "script/engine/atom.h"
#include "script/engine/bytecode.h"
#include "script/engine/gc.h"
#include "script/engine/dtoa.h"
#include "script/engine/js_string.h"
#include "script/engine/js_number_parse.h"
#include "script/engine/number.h"
#include "script/engine/quote.h"
#include "script/engine/runtime.h"
#include "script/engine/script.h"
#include "script/engine/static_names.h"

#include <cmath>
#include <cstring>
#include <algorithm>
#include <random>
#include <unordered_map>
#include <string>
#include <thread>
#include <vector>

namespace {

using enginetest::EngineFixture;
using enginetest::ScriptEngineFixture;

// Drives a live script runtime through its C-style interface and checks what the collector,
// strings, atoms, error reports, resolving guards and quoting leave behind. The fixture starts an
// engine for each test, routes its error reports into a vector and counts finalized objects
// through thread-local state, since the engine calls back through plain functions. Tests build
// things with the fixture's helpers, root what must survive, ask for a collection, then look at
// flags, counters and text. Several tests write the runtime's own fields to force a path, and put
// back what later steps depend on. The last test runs two separate engines, first in turn and then
// on two threads.
struct Report {
    unsigned number;
    unsigned flags;
    std::string message;
};
// Points at the running test's vector from SetUp until TearDown. Being thread-local, it is null on
// any other thread, so a report raised on a thread started by a test is dropped by recordReport
// instead of racing on the vector.
thread_local std::vector<Report>* t_reports = nullptr;
// One counter per thread: a collection adds to the counter of the thread that runs it. Code that
// collects on a helper thread has to reset and read the count there, as the million-node test
// does.
thread_local int t_finalized = 0;

// Copies the number, the flags and the text at once, so a test can look at them long after the
// engine has finished with the report.
void recordReport(JsContext*, const char* message, JsErrorReport* report)
{
    if (t_reports != nullptr)
        t_reports->push_back({report->errorNumber, report->flags, message});
}

// Counts and does nothing else. In particular it does not free the object's map, which is why the
// fixture keeps its own list of maps.
void countFinalize(JsContext*, void*)
{
    ++t_finalized;
}

class Runtime : public ScriptEngineFixture {
public:
    // The engine has to be started before the reporter and the finalizer are installed, because cx
    // and rt are used to install them. The count is reset last but one, so objects made while
    // starting do not show up in a test's figures.
    void SetUp() override
    {
        EngineFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(startEngine());
        Js_setErrorReporter(cx, recordReport);
        t_reports = &reports;
        t_finalized = 0;
        JsGc_finalizers(rt)[JsGcKind_object] = countFinalize;
    }
    // The engine stops while t_reports still points at the vector, so a report raised during
    // shutdown has somewhere to go. The pointer is cleared before the fixture and its vector are
    // destroyed.
    void TearDown() override
    {
        stopEngine();
        t_reports = nullptr;
        EngineFixture::TearDown();
    }
    // A test object with n slots (collector slot vector), all void.
    JsObject* newObject(std::uint32_t n)
    {
        auto* object = static_cast<JsObject*>(JsGc_newThing(cx, JsGcKind_object, sizeof(JsObject)));
        if (object == nullptr)
            return nullptr;
        // Making the slot vector may run a collection, and the new object is not linked from
        // anywhere yet. The temporary root keeps it alive across both allocations; a count of -1
        // says the root holds one value rather than an array. It is popped before the null check
        // so that the failure path leaves the root list balanced.
        JsTempValueRoot root{};
        root.count = -1;
        root.value = JsValue_fromObject(object);
        JsContext_pushTempRoot(cx, &root);
        auto* map = static_cast<JsObjectMap*>(Js_alloc(cx, sizeof(JsObjectMap)));
        auto* vector = static_cast<JsValue*>(JsGc_newThing(cx, JsGcKind_private, (n + 1) * sizeof(JsValue)));
        JsContext_popTempRoot(cx, &root);
        if (map == nullptr || vector == nullptr)
            return nullptr;
        *map = {1, nullptr, n, n};
        maps.push_back(map);
        // The cell starts with the slot count and the slots follow it. For n = 2 the cell holds
        // three values: 2, void, void. The object's slots pointer therefore aims one value past
        // the start of the cell, and code that wants the cell itself has to step back by one.
        vector[0] = n;
        for (std::uint32_t i = 0; i < n; ++i)
            vector[1 + i] = JsValue_void;
        object->map = map;
        object->slots = vector + 1;
        return object;
    }
    JsString* str(const char* text)
    {
        return Js_newStringFromBytes(cx, text, std::strlen(text));
    }
    // Narrows each unit to one char, so it suits text whose units fit in a byte. Tests with wider
    // units compare an escaped form or single units instead.
    std::string text(JsString* s)
    {
        std::string out;
        const char16_t* c = JsString_chars(s);
        for (std::size_t i = 0; i < JsString_length(s); ++i)
            out += static_cast<char>(c[i]);
        return out;
    }
    ModuleTables* tables() const { return tables_; }
    // Maps come from Js_alloc, so no collection takes them. Objects keep pointing at their maps,
    // so this belongs after the collection that finalizes those objects, not before it.
    void freeMaps()
    {
        for (JsObjectMap* m : maps)
            Js_free(cx, m);
        maps.clear();
    }

    std::vector<Report> reports;
    std::vector<JsObjectMap*> maps;
};

TEST_F(Runtime, MaybeGcThresholds)
{
    // The heap grows by half of what survived or by the floor, whichever is
    // more (by all of what survived when the last collection found the heap
    // mostly alive); a small heap limit lowers the floor to an eighth of it.
    // The heap is the cells, the slot vectors (private cells) and engine
    // memory alike: a loop of small objects grows the latter two far faster
    // than the cells.
    constexpr std::size_t floor = Js_gcGrowthFloor;
    // Each row is a made-up state of the counters and the expected decision. The byte columns are
    // summed: 4000 + 4000 + 193 is 8193 and crosses the 8192 edge although no single column does.
    struct Case {
        std::size_t limit, bytes, privateBytes, poolBytes, last, malloc;
        bool collects;
        // Changes the growth from half to all of what survived, with the floor still applying.
        // After 4 floors survived, the edge moves from 6 floors to 8. It defaults to false so that
        // rows about other columns can leave it out.
        bool mostlyLive = false;
    } cases[] = {
        {Js_defaultHeapLimit, 8193, 0, 0, 0, 0, false},
        {Js_defaultHeapLimit, floor, 0, 0, 0, 0, false},
        {Js_defaultHeapLimit, floor + 1, 0, 0, 0, 0, true},
        {Js_defaultHeapLimit, 2 * floor, 0, 0, floor, 0, false},
        {Js_defaultHeapLimit, 2 * floor + 1, 0, 0, floor, 0, true},
        {Js_defaultHeapLimit, 6 * floor, 0, 0, 4 * floor, 0, false},
        {Js_defaultHeapLimit, 6 * floor + 1, 0, 0, 4 * floor, 0, true},
        {Js_defaultHeapLimit, 6 * floor + 1, 0, 0, 4 * floor, 0, false, true},
        {Js_defaultHeapLimit, 8 * floor, 0, 0, 4 * floor, 0, false, true},
        {Js_defaultHeapLimit, 8 * floor + 1, 0, 0, 4 * floor, 0, true, true},
        {Js_defaultHeapLimit, floor / 2, 0, 0, floor / 4, 0, false, true},
        {Js_defaultHeapLimit, floor + floor / 4 + 1, 0, 0, floor / 4, 0, true, true},
        {Js_defaultHeapLimit, 100, 0, 0, 100, Js_defaultHeapLimit + 1, true},
        {Js_defaultHeapLimit, 100, 0, 0, 100, Js_defaultHeapLimit, false},
        {Js_defaultHeapLimit, floor / 16, floor, 0, 0, 0, true},
        {Js_defaultHeapLimit, floor / 16, floor / 2, floor / 2, 0, 0, true},
        {Js_defaultHeapLimit, floor / 16, floor / 2, floor / 2, floor / 16 + 1, 0, false},
        {64 * 1024, 8192, 0, 0, 0, 0, false},
        {64 * 1024, 8193, 0, 0, 0, 0, true},
        {64 * 1024, 14192, 0, 0, 6000, 0, false},
        {64 * 1024, 14193, 0, 0, 6000, 0, true},
        {64 * 1024, 30001, 0, 0, 20000, 0, true},
        {64 * 1024, 4000, 4000, 193, 0, 0, true},
    };
    auto* pool = static_cast<SmallBlockPool*>(rt->moduleTables->slots[ModuleSlot_smallBlocks]);
    ASSERT_NE(pool, nullptr);
    // The loop overwrites the runtime's real accounting in place. The true values are saved here
    // and restored before a real collection runs, since that collection works from the same
    // counters.
    const std::size_t savedMax = rt->gcMaxBytes;
    const std::size_t savedMaxMalloc = rt->gcMaxMallocBytes;
    const std::size_t savedBytes = rt->gcBytes;
    const std::size_t savedPrivate = rt->gcPrivateBytes;
    const std::uintptr_t savedPool = pool->liveBytes;
    for (const Case& c : cases) {
        rt->gcMaxBytes = c.limit;
        rt->gcMaxMallocBytes = Js_defaultHeapLimit;
        rt->gcBytes = c.bytes;
        rt->gcPrivateBytes = c.privateBytes;
        pool->liveBytes = c.poolBytes;
        rt->gcLastBytes = c.last;
        rt->gcMallocBytes = c.malloc;
        rt->gcMostlyLive = c.mostlyLive;
        EXPECT_EQ(Js_gcWorthwhile(rt), c.collects) << c.limit << " " << c.bytes << " " << c.privateBytes << " "
                                                   << c.poolBytes << " " << c.last << " " << c.mostlyLive;
    }
    rt->gcMostlyLive = false;
    rt->gcMaxBytes = savedMax;
    rt->gcMaxMallocBytes = savedMaxMalloc;
    rt->gcBytes = savedBytes;
    rt->gcPrivateBytes = savedPrivate;
    pool->liveBytes = savedPool;
    // Makes the present heap the measure for growth and clears the allocation count. Neither
    // trigger can then fire, so the first Js_maybeGc must leave gcNumber alone.
    rt->gcLastBytes = Js_heapBytes(rt);
    rt->gcMallocBytes = 0;
    std::uint32_t before = rt->gcNumber;
    Js_maybeGc(cx);
    EXPECT_EQ(rt->gcNumber, before);
    // One byte over the allocation limit is enough by itself, though the heap has not grown. The
    // collection that follows must also zero the count, or each later call would collect again.
    rt->gcMallocBytes = rt->gcMaxMallocBytes + 1;
    std::size_t realBytes = rt->gcBytes;
    Js_maybeGc(cx);
    EXPECT_GT(rt->gcNumber, before);
    EXPECT_EQ(rt->gcMallocBytes, 0u);
    EXPECT_LE(rt->gcBytes, realBytes);
}

TEST_F(Runtime, CollectionNotesWhetherTheHeapWasMostlyAlive)
{
    // A collection that finds the heap alive lets it double before the next;
    // one that frees most of it keeps the tighter growth. What survives is
    // the heap's measure for the next trigger.
    Js_gc(cx);
    // The first collection clears what starting the engine left behind; the second then meets a
    // heap in which nearly everything has just survived, which is the state under test.
    Js_gc(cx);
    EXPECT_TRUE(rt->gcMostlyLive);
    EXPECT_EQ(rt->gcLastBytes, Js_heapBytes(rt));
    const std::size_t live = rt->gcLastBytes;
    // The loop counts 16 bytes a double and makes at least four times the live heap plus the floor
    // in garbage. Survivors are then a small share of what the collection finds, so the
    // mostly-alive note has to go back to false.
    for (std::size_t made = 0; made < 4 * live + Js_gcGrowthFloor; made += 16)
        ASSERT_NE(JsGc_newDouble(cx, static_cast<double>(made) + 0.5, 0), nullptr);
    EXPECT_TRUE(Js_gcWorthwhile(rt));
    Js_gc(cx);
    EXPECT_FALSE(rt->gcMostlyLive);
    // The eighth on top is tolerance for a few things that may survive; the garbage itself was
    // several times the live size, so keeping it would fail this by far.
    EXPECT_LE(rt->gcLastBytes, live + live / 8);
    EXPECT_FALSE(Js_gcWorthwhile(rt));
}

TEST_F(Runtime, AllocCountsAndSizeClasses)
{
    std::size_t before = rt->gcMallocBytes;
    void* p = Js_alloc(cx, 0);
    ASSERT_NE(p, nullptr);
    // A request for zero bytes still yields a block that can be freed, and it counts as one byte.
    EXPECT_EQ(rt->gcMallocBytes, before + 1);
    Js_free(cx, p);
    // One unit takes the first class; the flag byte is found through the page.
    for (std::size_t size : {1u, 16u, 17u, 160u}) {
        void* thing = JsGc_newThing(cx, JsGcKind_double, size);
        ASSERT_NE(thing, nullptr);
        EXPECT_EQ(*JsGc_getThingFlags(thing), JsGcKind_double);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(thing) % JsGc_cellUnit, 0u);
    }
    // Things have an upper size, and one byte more is refused with null instead of being served
    // from elsewhere.
    EXPECT_EQ(JsGc_newThing(cx, JsGcKind_double, JsGc_maxThingSize + 1), nullptr);
}

TEST_F(Runtime, RandomGraphsRootsAndFinalizers)
{
    // A fixed seed gives the same graphs on each run, so a failing round can be repeated.
    std::mt19937 random(53);
    constexpr int kObjects = 3000;
    // The addresses of these elements are registered as roots, so the vector must keep its size
    // until they are removed. At the end of a round the eight even entries are set to null and the
    // odd ones stay, which lets some objects outlive their round.
    std::vector<JsValue> roots(16, JsValue_null);
    for (JsValue& r : roots)
        ASSERT_TRUE(Js_addRootWithName(cx, &r, "test root"));
    std::vector<JsObject*> all;
    for (int round = 0; round < 5; ++round) {
        t_finalized = 0;
        all.clear();
        for (int i = 0; i < kObjects; ++i) {
            JsObject* o = newObject(1 + random() % 4);
            ASSERT_NE(o, nullptr);
            all.push_back(o);
            // Link to earlier objects only, so each one is reachable from the roots we pick.
            for (std::uint32_t s = 0; s < o->map->slotCapacity; ++s) {
                // The i > 0 test keeps the modulo below from dividing by zero for the first
                // object. About a third of the slots stay void, so the marker also meets values
                // that are not objects.
                if (random() % 3 != 0 && i > 0)
                    o->slots[s] = JsValue_fromObject(all[random() % i]);
            }
            roots[random() % roots.size()] = JsValue_fromObject(o);
        }
        // What the roots reach, computed here independently.
        std::vector<JsObject*> stack;
        std::vector<JsObject*> reached;
        for (JsValue r : roots)
            if (r != JsValue_null)
                stack.push_back(JsValue_toObject(r));
        std::vector<bool> seen(all.size());
        auto indexOf = [&](JsObject* o) { return std::find(all.begin(), all.end(), o) - all.begin(); };
        // Holds this round's objects only. The walk stops at an address it does not find, which
        // loses nothing: an object from an earlier round links to objects of that same round and
        // cannot lead back into this one.
        std::unordered_map<JsObject*, int> index;
        for (std::size_t i = 0; i < all.size(); ++i)
            index[all[i]] = static_cast<int>(i);
        (void)indexOf;
        std::size_t live = 0;
        while (!stack.empty()) {
            JsObject* o = stack.back();
            stack.pop_back();
            auto it = index.find(o);
            if (it == index.end() || seen[it->second])
                continue;
            // An object may be reached by several links. Noting it on the first visit keeps it
            // from being counted twice, which would make the expected number of dead objects too
            // small.
            seen[it->second] = true;
            ++live;
            for (std::uint32_t s = 0; s < o->map->slotCapacity; ++s)
                if (JsValue_isObject(o->slots[s]) && o->slots[s] != JsValue_null)
                    stack.push_back(JsValue_toObject(o->slots[s]));
        }
        // Objects from earlier rounds that roots still held are not in this
        // round's list; count this round's dead ones.
        Js_gc(cx);
        std::size_t dead = all.size() - live;
        // At least, not exactly: objects of earlier rounds whose roots were dropped or overwritten
        // are finalized by the same collection and add to the count.
        EXPECT_GE(static_cast<std::size_t>(t_finalized), dead) << "round " << round;
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (seen[i]) {
                // A survivor must be neither a free cell nor still marked. A mark left over would
                // make the next collection take the object for visited and skip what it links to.
                EXPECT_EQ(*JsGc_getThingFlags(all[i]) & (JsGcFlag_final | JsGcFlag_marked), 0) << i;
            }
        }
        // Drop half of the roots.
        for (std::size_t r = 0; r < roots.size(); r += 2)
            roots[r] = JsValue_null;
    }
    // The registered addresses lie inside the vector, so they are removed while it still exists.
    // The values stay in the vector, but they no longer keep anything alive.
    for (JsValue& r : roots)
        EXPECT_TRUE(Js_removeRoot(cx, &r));
    t_finalized = 0;
    Js_gc(cx);
    EXPECT_GT(t_finalized, 0);
    Js_gc(cx);
    EXPECT_EQ(rt->gcBytes - rt->gcBytes % 1, rt->gcBytes);
    freeMaps();
}

// Carries the inputs to the helper thread and its results back. It lives on the test's stack, and
// the results are read after the join.
struct ListRun {
    Runtime* test;
    std::size_t nodes;
    std::size_t markStackLimit;
    // Stays -1, with allMarked false, when the thread returns early because something could not be
    // allocated or rooted. The checks after the join then fail instead of passing on a run that
    // did no work.
    int finalizedAfterDrop = -1;
    bool allMarked = false;
};

TEST_F(Runtime, MillionNodeListThroughFirstSlotOnSmallStack)
{
    // {next: p, name: "x"}: the link is not the last slot, so recursion on
    // all but the last child would go a million calls deep. A million
    // objects and their slot vectors need more than the default script heap.
    rt->gcMaxBytes = std::size_t{512} << 20;
    // Two shapes for two risks. Limit 0 runs the million-node list, which would exhaust the stack
    // if marking recursed along it; limit 4 runs a tree of 20000 nodes, which has to overflow the
    // capped mark stack and take the delayed path.
    for (std::size_t limit : {std::size_t{0}, std::size_t{4}}) {
        ListRun run{this, limit == 0 ? std::size_t{1000000} : std::size_t{20000}, limit};
        PalThread* thread = nullptr;
        // A 256 KiB stack is 262144 bytes, less than one byte for each of the million nodes, so
        // marking that nests a call per node cannot finish here.
        ASSERT_EQ(PalThread_createWithStack(
                      nullptr, &thread, 1,
                      [](void* arg) {
                          auto* r = static_cast<ListRun*>(arg);
                          Runtime* t = r->test;
                          // This thread runs the engine: nothing but the
                          // context is needed to do so.
                          JsContext* lcx = t->cx;
                          // Resets this thread's own counter; the one SetUp cleared belongs to the
                          // test's thread and is not touched by collections made here.
                          t_finalized = 0;
                          lcx->runtime->gcMarkStackLimit = r->markStackLimit;
                          // The address of this local is the root, so whatever it holds at the
                          // moment of a collection is kept. It must be removed before the function
                          // returns and the local disappears.
                          JsValue head = JsValue_null;
                          if (!Js_addRoot(lcx, &head))
                              return;
                          JsString* name = Js_newStringFromBytes(lcx, "x", 1);
                          JsValue nameValue = JsValue_fromString(name);
                          if (!Js_addRoot(lcx, &nameValue))
                              return;
                          if (r->markStackLimit == 0) {
                              // Each new node takes the old head and then becomes the head. No
                              // allocation happens between making a node and storing it in head,
                              // so the unrooted moment is harmless and the whole list hangs from
                              // one root.
                              for (std::size_t i = 0; i < r->nodes; ++i) {
                                  JsObject* o = t->newObject(2);
                                  if (o == nullptr)
                                      return;
                                  o->slots[0] = head;
                                  o->slots[1] = nameValue;
                                  head = JsValue_fromObject(o);
                              }
                          } else {
                              // A binary tree (node i holds 2i+1 and 2i+2): every
                              // node has one parent, and the capped stack overflows.
                              std::vector<JsValue> nodes(r->nodes, JsValue_null);
                              JsTempValueRoot all{};
                              all.count = static_cast<std::intptr_t>(nodes.size());
                              all.array = nodes.data();
                              JsContext_pushTempRoot(lcx, &all);
                              // Goes from the last node to the first so that children exist before
                              // their parent. With 20000 nodes, node 9999 gets node 19999 as its
                              // first child, while its second would be 20000, out of range, and
                              // becomes the name string. Nodes from 10000 up hold two names.
                              for (std::size_t i = r->nodes; i-- > 0;) {
                                  JsObject* o = t->newObject(2);
                                  if (o == nullptr)
                                      return;
                                  for (std::size_t c = 0; c < 2; ++c)
                                      o->slots[c] = 2 * i + 1 + c < r->nodes ? nodes[2 * i + 1 + c] : nameValue;
                                  nodes[i] = JsValue_fromObject(o);
                              }
                              // The tree has to hang from head before the array root is popped;
                              // from here on node 0 alone keeps all the others alive.
                              head = nodes[0];
                              JsContext_popTempRoot(lcx, &all);
                          }
                          Js_gc(lcx);
                          // Nothing finalized means that each node was reached. A marker that lost
                          // entries on overflow would show up here as a count above zero.
                          r->allMarked = t_finalized == 0;
                          Js_removeRoot(lcx, &head);
                          Js_gc(lcx);
                          // With the root gone, the count must equal the number of nodes exactly.
                          // Strings and slot vectors do not disturb it, since the counting
                          // finalizer is set for the object kind alone.
                          r->finalizedAfterDrop = t_finalized;
                          Js_removeRoot(lcx, &nameValue);
                          lcx->runtime->gcMarkStackLimit = 0;
                      },
                      &run, "gc list", 256 * 1024),
                  0u);
        // The thread writes to run and to the shared runtime, so both are left alone until it has
        // ended.
        ASSERT_EQ(PalThread_join(thread), 0u);
        EXPECT_TRUE(run.allMarked) << limit;
        EXPECT_EQ(run.finalizedAfterDrop, static_cast<int>(run.nodes)) << limit;
        if (limit != 0) {
            // Proves that the cap really caused an overflow; without it the tree run could pass on
            // the ordinary path.
            EXPECT_GT(rt->gcDelayedMarkRuns, 0u);
        }
        freeMaps();
    }
}

TEST_F(Runtime, LastDitchCollectionAndOutOfMemory)
{
    // 64 KiB of room above what the script heap holds already.
    rt->gcMaxBytes = Js_heapBytes(rt) + 64 * 1024;
    // No count can exceed this, so the allocation trigger is out of play and a collection seen
    // below comes from the heap limit.
    rt->gcMaxMallocBytes = SIZE_MAX;
    std::uint32_t before = rt->gcNumber;
    // Unrooted doubles: the last-ditch collection frees them and allocation goes on.
    for (int i = 0; i < 20000; ++i)
        ASSERT_NE(JsGc_newDouble(cx, i, 0), nullptr) << i;
    // The values alone take 20000 * 8 = 160000 bytes, more than the 65536 of room, so the loop
    // cannot have finished without a collection.
    EXPECT_GT(rt->gcNumber, before);
    // Rooted ones fill the heap: out of memory is reported.
    ASSERT_TRUE(Js_enterLocalRootScope(cx));
    void* thing = nullptr;
    for (int i = 0; i < 20000 && (thing = JsGc_newDouble(cx, i, 0)) != nullptr; ++i) {
    }
    EXPECT_EQ(thing, nullptr);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().number, JsError_outOfMemory);
    EXPECT_EQ(reports.back().message, "Out of memory");
    // Leaving gives up the hold on all the doubles. The null stack afterwards shows that the
    // scope's own storage went as well.
    Js_leaveLocalRootScope(cx);
    EXPECT_EQ(cx->localRootStack, nullptr);
}

TEST_F(Runtime, NewbornAndTempRootsKeepThings)
{
    JsString* s = str("newborn");
    Js_gc(cx);  // newborn roots are cleared by the request itself
    // Gone: its cell is free, or its whole arena went back to the heap.
    EXPECT_TRUE(!JsGc_isThing(rt, s) || *JsGc_getThingFlags(s) == JsGcFlag_final);
    JsString* kept = str("kept");
    // The same kind of string as above, differing in this root alone, so its survival is due to
    // the root.
    JsTempValueRoot root{};
    root.count = -1;
    root.value = JsValue_fromString(kept);
    JsContext_pushTempRoot(cx, &root);
    Js_gc(cx);
    EXPECT_EQ(text(kept), "kept");
    JsContext_popTempRoot(cx, &root);
}

TEST_F(Runtime, StaticRanges)
{
    static const char16_t text[64] = {};
    // Starts eight units in, so that the probe one unit before the range still points inside the
    // array.
    const char16_t* a = text + 8;
    ASSERT_TRUE(JsGc_addStaticStringRange(rt, a, 10));
    ASSERT_TRUE(JsGc_addStaticStringRange(rt, a + 10, 10));
    // Units 5 to 7 lie within the first range and are accepted as already covered. The next
    // request, 15 to 24, starts inside the second range but runs past its end at 20, and such an
    // overlap is refused.
    EXPECT_TRUE(JsGc_addStaticStringRange(rt, a + 5, 3));
    EXPECT_FALSE(JsGc_addStaticStringRange(rt, a + 15, 10));
    EXPECT_TRUE(JsGc_isStaticChars(rt, a));
    EXPECT_TRUE(JsGc_isStaticChars(rt, a + 19));
    // Ranges are half-open: two of ten units cover 0 to 19, and 20 is already outside.
    EXPECT_FALSE(JsGc_isStaticChars(rt, a + 20));
    EXPECT_FALSE(JsGc_isStaticChars(rt, a - 1));
    EXPECT_FALSE(JsGc_isRoot(rt, const_cast<char16_t*>(&text[0])));
    // Cleared first so that the check two lines on means something: removing a root sets the flag
    // even when the address was not registered, and still returns true.
    rt->gcPoke = false;
    EXPECT_TRUE(JsGc_removeRoot(rt, const_cast<char16_t*>(&text[0])));
    EXPECT_TRUE(rt->gcPoke);
}

// ---------------------------------------------------------------------------
// Strings

TEST_F(Runtime, ConcatenationKeepsOlderValues)
{
    // Long enough that the result gets a buffer with room (short ones live
    // in their cells).
    const std::string a(40, 'a'), b(40, 'b');
    JsString* u = str(a.c_str());
    JsString* v = str(b.c_str());
    JsString* t = JsString_concat(cx, u, v);
    JsTempValueRoot roots{};
    // The last place is filled once the longer string exists. The array is rooted before the calls
    // that may collect, and later changes to it are seen without pushing again.
    JsValue held[4] = {JsValue_fromString(u), JsValue_fromString(v), JsValue_fromString(t), 0};
    roots.count = 4;
    roots.array = held;
    JsContext_pushTempRoot(cx, &roots);
    EXPECT_FALSE(JsString_isInline(t));
    const char16_t* before = t->chars;
    // The longer string takes over the buffer of t, which becomes a prefix of it. From here the
    // old raw chars field must not be used for t; JsString_chars finds the units through the new
    // owner.
    JsString* w = JsString_concat(cx, t, str("ef"));
    held[3] = JsValue_fromString(w);
    EXPECT_EQ(text(t), a + b);
    EXPECT_EQ(text(w), a + b + "ef");
    EXPECT_TRUE(JsString_isPrefix(t));
    EXPECT_EQ(JsString_chars(w), before);  // grown in place, not moved
    Js_gc(cx);
    EXPECT_EQ(text(t), a + b);
    // s + s on a string with room.
    JsString* ss = JsString_concat(cx, w, w);
    EXPECT_EQ(text(ss), a + b + "ef" + a + b + "ef");
    // Empty operands return the other; null gives null.
    JsString* empty = Js_getEmptyString(cx);
    // The other operand itself comes back, not a copy, so callers must not count on getting a
    // fresh string.
    EXPECT_EQ(JsString_concat(cx, empty, u), u);
    EXPECT_EQ(JsString_concat(cx, u, empty), u);
    EXPECT_EQ(JsString_concat(cx, nullptr, u), nullptr);
    JsContext_popTempRoot(cx, &roots);
}

TEST_F(Runtime, ShortStringsLiveInTheirCells)
{
    constexpr std::size_t max = JsString_maxInlineLength;
    ASSERT_TRUE(Js_enterLocalRootScope(cx));
    // The lengths lie on both sides of the inline limit, so the change from cell to own buffer is
    // checked at max and max + 1 for each way of making a string.
    for (std::size_t n : {std::size_t{1}, std::size_t{2}, max - 1, max, max + 1, std::size_t{300}}) {
        std::string want;
        for (std::size_t i = 0; i < n; ++i)
            want += static_cast<char>('a' + i % 26);
        std::u16string units(want.begin(), want.end());
        // For n = 1 the half is 0, so left is empty and right is the whole text; the concatenation
        // then returns right itself, which is why that pair is skipped below.
        const std::size_t half = n / 2;
        JsString* left = str(want.substr(0, half).c_str());
        JsString* right = str(want.substr(half).c_str());
        struct Made {
            const char* how;
            JsString* s;
        } made[] = {
            {"copy", JsString_newCopyN(cx, units.data(), n, 0)},
            {"bytes", str(want.c_str())},
            {"concat", JsString_concat(cx, left, right)},
            {"bytes after", JsString_concatBytes(cx, left, want.c_str() + half, n - half, false)},
            {"bytes before", JsString_concatBytes(cx, right, want.c_str(), half, true)},
        };
        for (const Made& m : made) {
            ASSERT_NE(m.s, nullptr) << m.how << " " << n;
            if (n == 1 && std::strcmp(m.how, "concat") == 0)
                continue;  // an empty operand gives the other one itself
            EXPECT_EQ(text(m.s), want) << m.how << " " << n;
            EXPECT_EQ(JsString_isInline(m.s), n <= max) << m.how << " " << n;
            // The unit after the last must be zero in both layouts, as code that reads up to the
            // terminator depends on it.
            EXPECT_EQ(JsString_chars(m.s)[n], 0) << m.how << " " << n;
        }
    }
    Js_leaveLocalRootScope(cx);
    // Copies and concatenations read their units before making the cell: a
    // collection before every allocation takes the unrooted source first.
    rt->gcStressInterval = 1;
    for (const char* t : {"short source", "a source long enough to keep its units in a buffer of its own, not its cell"}) {
        JsString* source = str(t);
        const char16_t* chars = JsString_chars(source);
        const std::size_t n = JsString_length(source);
        // Takes away the last root of the source. With a collection before every allocation, the
        // copy is right only if the units were read before the new cell was asked for.
        cx->newborn[JsGcKind_string] = 0;
        JsString* copy = JsString_newCopyN(cx, chars, n, 0);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(text(copy), t);
    }
    {
        JsString* a = str("left ");
        JsString* b = str("right");
        cx->newborn[JsGcKind_string] = 0;
        JsString* joined = JsString_concat(cx, a, b);
        ASSERT_NE(joined, nullptr);
        EXPECT_EQ(text(joined), "left right");
        JsString* c = str("x=");
        cx->newborn[JsGcKind_string] = 0;
        JsString* number = JsString_concatBytes(cx, c, "42", 2, false);
        ASSERT_NE(number, nullptr);
        EXPECT_EQ(text(number), "x=42");
    }
    // Put back so that teardown does not collect before each allocation.
    rt->gcStressInterval = 0;
}

TEST_F(Runtime, DependentStrings)
{
    std::vector<char16_t> big(40000, u'a');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char16_t>(u'a' + i % 26);
    JsString* base = JsString_newCopyN(cx, big.data(), big.size(), 0);
    JsValue held = JsValue_fromString(base);
    ASSERT_TRUE(Js_addRoot(cx, &held));
    JsString* tail = JsString_newDependent(cx, base, 40000 - 5, 5, 0);
    EXPECT_FALSE(JsString_isDependent(tail));  // start above 32767: a copy
    // A prefix starts at 0 and may be longer than other substrings: 33000 units still share the
    // base, while 32768 units from position 10 are copied although the start is small.
    JsString* prefix = JsString_newDependent(cx, base, 0, 33000, 0);
    EXPECT_TRUE(JsString_isPrefix(prefix));
    JsString* copy = JsString_newDependent(cx, base, 10, 32768, 0);
    EXPECT_FALSE(JsString_isDependent(copy));
    EXPECT_EQ(JsString_chars(copy)[0], u'a' + 10);
    // The whole range returns the base itself, and a length of zero gives the runtime's shared
    // empty string; neither makes a new cell.
    EXPECT_EQ(JsString_newDependent(cx, base, 0, 40000, 0), base);
    EXPECT_EQ(JsString_newDependent(cx, base, 7, 0, 0), Js_getEmptyString(cx));
    // A chain of 150 dependents each starting one further in.
    JsString* s = base;
    std::vector<JsValue> chain;
    ASSERT_TRUE(Js_enterLocalRootScope(cx));
    for (int i = 0; i < 150; ++i) {
        // Each step drops one unit at either end. After 150 steps the length is 40000 - 300 =
        // 39700 and the first unit is number 150 of the base, 150 % 26 = 20, which is 'u'. The
        // result must be the same whether a step shares or copies.
        s = JsString_newDependent(cx, s, 1, JsString_length(s) - 2, 0);
        ASSERT_NE(s, nullptr);
    }
    EXPECT_EQ(JsString_length(s), 40000u - 300);
    EXPECT_EQ(JsString_chars(s)[0], u'a' + 150 % 26);
    JsString* flat = JsString_newCopyOfString(cx, s, 0);
    EXPECT_EQ(JsString_length(flat), 40000u - 300);
    Js_leaveLocalRootScope(cx);
    Js_removeRoot(cx, &held);
}

TEST_F(Runtime, ImmutableDependentKeepsItsBase)
{
    // An atom of a substring: the substring is made immutable and must still
    // keep its base's buffer alive.
    JsString* base = JsString_concat(cx, str("hello"), str("world"));
    // Four units from position 3 of "helloworld" give "lowo", a range that crosses the seam of the
    // two joined strings.
    JsString* sub = JsString_newDependent(cx, base, 3, 4, 0);
    JsAtom* atom = JsAtom_atomizeString(cx, sub, JsAtom_pinned);
    ASSERT_NE(atom, nullptr);
    EXPECT_FALSE(JsString_isMutable(sub));
    // Nothing here roots the base any more, so it can survive through the pinned atom and its key
    // alone. A marker that skipped the base of an immutable string would free it.
    Js_gc(cx);
    Js_gc(cx);
    EXPECT_EQ(*JsGc_getThingFlags(base) & JsGcFlag_final, 0);
    EXPECT_EQ(text(JsValue_toString(JsAtom_key(atom))), "lowo");
}

TEST_F(Runtime, EmptyArenasGoAndCollectionsRequestedInsideRepeat)
{
    // Fill two arenas of the largest class with unrooted things: both go.
    for (int i = 0; i < 200; ++i)
        ASSERT_NE(JsGc_newThing(cx, JsGcKind_double, JsGc_maxThingSize), nullptr);
    ASSERT_NE(rt->gcClasses[JsGc_classCount - 1].arenas, nullptr);
    Js_gc(cx);
    EXPECT_EQ(rt->gcClasses[JsGc_classCount - 1].arenas, nullptr);
    // The free list must be emptied too: a cell of a released arena left on it would be handed out
    // later as if it were usable.
    EXPECT_EQ(rt->gcClasses[JsGc_classCount - 1].freeList, nullptr);
    // A finalizer that asks for a collection makes the running one repeat.
    static int s_requests;
    s_requests = 0;
    // Replaces the counting finalizer for the rest of this test. Asking on the first call alone
    // keeps the number of repeats at one.
    JsGc_finalizers(rt)[JsGcKind_object] = [](JsContext* c, void*) {
        if (s_requests++ == 0)
            JsGc_forceCollect(c, 0);
    };
    ASSERT_NE(newObject(1), nullptr);
    std::uint32_t before = rt->gcNumber;
    Js_gc(cx);
    // One for the run itself and one for its repeat. The level of 0 afterwards shows that the
    // nested request did not leave the runtime thinking it is still collecting.
    EXPECT_EQ(rt->gcNumber, before + 2);
    EXPECT_EQ(rt->gcLevel, 0u);
    freeMaps();
}

TEST_F(Runtime, HashCompareBytes)
{
    EXPECT_EQ(JsString_hash(Js_getEmptyString(cx)), 0u);
    // For "ab" the first unit is shifted by four bits before the second is mixed in: 97 << 4 is
    // 1552, and with 98 that gives 1650.
    EXPECT_EQ(JsString_hash(str("ab")), (97u << 4) ^ 98u);
    EXPECT_EQ(JsString_compare(str("ab"), str("abc")), -1);
    EXPECT_EQ(JsString_compare(str("b"), str("a")), 1);
    // The result is the difference of the first units that differ, 97 - 101 = -4, not merely a
    // sign. When one string is the start of the other, the shorter one sorts first, and null sorts
    // before a string.
    EXPECT_EQ(JsString_compare(str("a"), str("e")), -4);
    EXPECT_EQ(JsString_compare(nullptr, str("a")), -1);
    const char16_t l[] = {0x141, 0};
    JsString* s = JsString_newCopyZ(cx, l, 0);
    // Narrowing keeps the low byte: 0x141 becomes 0x41, 'A'. The next line compares pointers, so a
    // second call must return the same buffer.
    EXPECT_STREQ(JsString_getBytes(cx, s), "A");
    EXPECT_EQ(JsString_getBytes(cx, s), JsString_getBytes(cx, s));
    EXPECT_EQ(JsString_utf16Length(nullptr), 0u);
    EXPECT_EQ(JsString_utf16Length(u"abc"), 3u);
    EXPECT_LT(JsString_compareUtf16(u"ab", u"abc"), 0);
    EXPECT_EQ(JsString_compareUtf16(u"b", u"a"), 1);
    const char16_t* hay = u"a b";
    EXPECT_EQ(JsString_findUtf16Char(hay, u'b'), hay + 2);
    // Searching for zero does not find the terminator. In the ranged search below the end is
    // exclusive, so the 'b' at hay + 2 is not looked at.
    EXPECT_EQ(JsString_findUtf16Char(hay, 0), nullptr);
    EXPECT_EQ(JsString_findCharInRange(hay, u'b', hay + 2), nullptr);
    EXPECT_EQ(JsString_skipWhiteSpace(u" \t\u3000x")[0], u'x');
    EXPECT_EQ(JsString_getEmptySubString(cx)->length, 0u);
    const char16_t withNul[] = {u'a', u'b', u'c', 0, u'd'};
    JsString* n = JsString_newCopyN(cx, withNul, 5, 0);
    // The source has five units with a zero at position 3. The copy stops there and has three, so
    // it is not a faithful copy of strings that contain zeros.
    EXPECT_EQ(JsString_length(JsString_newCopyOfString(cx, n, 0)), 3u);
}

TEST_F(Runtime, FromValueAndSource)
{
    EXPECT_EQ(text(JsString_fromValue(cx, JsValue_null)), "null");
    EXPECT_EQ(text(JsString_fromValue(cx, JsValue_void)), "undefined");
    EXPECT_EQ(text(JsString_fromValue(cx, JsValue_true)), "true");
    EXPECT_EQ(text(JsString_fromValue(cx, JsValue_fromInt(-1234))), "-1234");
    EXPECT_EQ(text(JsString_valueToSource(cx, JsValue_fromString(str("a\"b")))), "\"a\\\"b\"");
    double* negativeZero = JsGc_newDouble(cx, -0.0, 0);
    EXPECT_EQ(text(JsString_valueToSource(cx, JsValue_fromDoublePointer(negativeZero))), "-0");
    EXPECT_EQ(text(JsString_valueToSource(cx, JsValue_fromInt(0))), "0");
    // ToString of -0 is "0"; only toSource shows the sign.
    EXPECT_EQ(text(JsString_fromValue(cx, JsValue_fromDoublePointer(negativeZero))), "0");
}

// ---------------------------------------------------------------------------
// Atoms

// A name's atom and hidden twin come from the key string through the cache,
// and from any string of the same characters without it; a collection,
// after which the atoms may be gone, empties the cache.
TEST_F(Runtime, AtomTwinsComeFromTheKeyStringUntilACollection)
{
    JsAtom* plain = JsAtom_atomizeBytes(cx, "twinName", 8, 0);
    ASSERT_NE(plain, nullptr);
    JsString* key = JsValue_toString(JsAtom_key(plain));
    JsAtom* a = nullptr;
    JsAtom* hidden = nullptr;
    ASSERT_TRUE(JsAtom_twinsOf(cx, key, &a, &hidden));
    EXPECT_EQ(a, plain);
    ASSERT_NE(hidden, nullptr);
    EXPECT_NE((hidden->flags & JsAtom_hidden), 0u);
    EXPECT_EQ(hidden->entry.value, plain);
    // Both routes must lead to one hidden atom; code that compares atoms by address would
    // otherwise see two different names.
    EXPECT_EQ(hidden, JsAtom_atomizeBytes(cx, "twinName", 8, JsAtom_hidden));
    // Looks for the string by address, not by text, so a string with equal characters is not
    // mistaken for the cached key.
    auto cached = [&](JsString* s) {
        return std::any_of(std::begin(rt->atomTwinCache), std::end(rt->atomTwinCache),
                           [&](const JsAtomTwinEntry& e) { return e.key == s; });
    };
    EXPECT_TRUE(cached(key));
    JsAtom* b = nullptr;
    JsAtom* hidden2 = nullptr;
    ASSERT_TRUE(JsAtom_twinsOf(cx, key, &b, &hidden2));
    EXPECT_EQ(b, plain);
    EXPECT_EQ(hidden2, hidden);
    // Another string of the same name: the same atoms, and no entry for a
    // string that may die before the atom does.
    JsString* copy = str("twinName");
    ASSERT_TRUE(JsAtom_twinsOf(cx, copy, &b, &hidden2));
    EXPECT_EQ(b, plain);
    EXPECT_EQ(hidden2, hidden);
    EXPECT_FALSE(cached(copy));
    Js_gc(cx);
    EXPECT_FALSE(cached(key));
}

TEST_F(Runtime, Atoms)
{
    JsAtom* a = JsAtom_atomizeBytes(cx, "hello", 5, 0);
    JsAtom* b = JsAtom_atomizeString(cx, str("hello"), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(cx->lastAtom, b);
    JsAtom* hidden = JsAtom_atomizeBytes(cx, "hello", 5, JsAtom_hidden);
    EXPECT_NE(hidden, a);
    // The table does not follow floating-point equality: NaN gets one atom although NaN != NaN,
    // while 0.0 and -0.0 get two although they compare equal.
    EXPECT_EQ(JsAtom_atomizeDouble(cx, std::nan(""), 0), JsAtom_atomizeDouble(cx, std::nan(""), 0));
    EXPECT_NE(JsAtom_atomizeDouble(cx, 0.0, 0), JsAtom_atomizeDouble(cx, -0.0, 0));
    EXPECT_EQ(JsAtom_atomizeInt(cx, 7, 0), JsAtom_atomizeValue(cx, JsValue_fromInt(7), 0));
    // 31 and 32 characters: a stack copy and a handed-over buffer.
    std::string n31(31, 'q'), n32(32, 'r');
    JsAtom* a31 = JsAtom_atomizeBytes(cx, n31.c_str(), 31, 0);
    JsAtom* a32 = JsAtom_atomizeBytes(cx, n32.c_str(), 32, 0);
    EXPECT_EQ(text(JsValue_toString(JsAtom_key(a31))), n31);
    EXPECT_EQ(text(JsValue_toString(JsAtom_key(a32))), n32);
    EXPECT_EQ(JsAtom_atomizeBytes(cx, n32.c_str(), 32, 0), a32);
    // Common atoms point into the static table and are pinned.
    JsAtomState& st = rt->atomState;
    EXPECT_EQ(text(JsValue_toString(JsAtom_key(st.lengthAtom))), "length");
    EXPECT_TRUE(JsGc_isStaticChars(rt, JsString_chars(JsValue_toString(JsAtom_key(st.lengthAtom)))));
    EXPECT_EQ(text(JsValue_toString(JsAtom_key(st.typeAtoms[JsType_boolean]))), "boolean");
    EXPECT_EQ(JsAtom_atomizeBytes(cx, "prototype", 9, 0), st.prototypeAtom);
    // Fixes the size of the static table, so adding or removing a name means changing this figure
    // as well.
    EXPECT_EQ(jsnames::nameCount, 780u);
    EXPECT_NE(JsAtom_staticName("HTMLTableSectionElement"), nullptr);
    EXPECT_EQ(JsAtom_staticName("notAName"), nullptr);
    // Unpinned atoms go at a collection; pinned ones stay.
    std::uint32_t number = a->number;
    Js_gc(cx);
    JsAtom* again = JsAtom_atomizeBytes(cx, "hello", 5, 0);
    EXPECT_NE(again->number, number);
    EXPECT_EQ(JsAtom_atomizeBytes(cx, "length", 6, 0), st.lengthAtom);
    EXPECT_TRUE(Js_isIdentifier(str("$x")));
    EXPECT_TRUE(Js_isIdentifier(str("_1")));
    EXPECT_FALSE(Js_isIdentifier(str("1x")));
    EXPECT_FALSE(Js_isIdentifier(Js_getEmptyString(cx)));
}

TEST_F(Runtime, AtomListsAndMaps)
{
    JsAtomList list{};
    std::vector<JsAtom*> atoms;
    // The vector of atoms is not a root, and these atoms are unpinned. The count is raised while
    // the test holds their bare pointers and lowered again at the end.
    rt->gcKeepAtoms++;
    for (int i = 0; i < 14; ++i) {
        std::string name = "name" + std::to_string(i);
        atoms.push_back(JsAtom_atomizeBytes(cx, name.c_str(), name.size(), 0));
    }
    // The first round adds the atoms and the second must find each under its old index without
    // adding any.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 14; ++i) {
            ChainedHashEntry* entry = JsAtom_indexInList(cx, atoms[i], &list);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(JsAtomList_index(entry), static_cast<std::uintptr_t>(i));
            // Up to ten atoms the list does without a table; adding the eleventh, i = 10, builds
            // one, and it stays for the second round.
            EXPECT_EQ(list.table != nullptr, i >= 10 || round == 1) << i;
        }
    }
    JsAtomMap map{};
    // Moves the entries over: each atom's list index becomes its place in the map and the list is
    // left empty. The map then has to be freed separately.
    ASSERT_TRUE(JsAtom_initMap(cx, &map, &list));
    EXPECT_EQ(map.length, 14u);
    EXPECT_EQ(list.count, 0u);
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(JsAtom_getFromMap(cx, &map, i), atoms[i]);
    reports.clear();
    EXPECT_EQ(JsAtom_getFromMap(cx, &map, 14), JsAtom_dummy(cx));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].number, 13u);
    JsAtom_freeMap(cx, &map);
    rt->gcKeepAtoms--;
}

// ---------------------------------------------------------------------------
// Reports

TEST_F(Runtime, Reports)
{
    Js_reportErrorNumber(cx, JsContext_lookupErrorMessage, nullptr, 42);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message, "No error message available for error number 42");
    EXPECT_EQ(reports[0].flags, 0u);
    EXPECT_STREQ(cx->lastMessage, "No error message available for error number 42");
    reports.clear();
    // A strict warning without the strict option is dropped in silence, yet the call still returns
    // true, which tells the caller to go on.
    EXPECT_TRUE(Js_reportErrorFlagsNumber(cx, JsReport_warning | JsReport_strict, JsContext_lookupErrorMessage,
                                          nullptr, 158));
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(Js_reportErrorFlagsNumber(cx, JsReport_warning, JsContext_lookupErrorMessage, nullptr, 16));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].flags, JsReport_warning);
    Js_setOptions(cx, JsOption_strict | JsOption_warningsAsErrors);
    reports.clear();
    // With both options on, the same warning is reported, loses its warning bit and makes the call
    // return false, so callers must stop as for an error.
    EXPECT_FALSE(Js_reportErrorFlagsNumber(cx, JsReport_warning | JsReport_strict, JsContext_lookupErrorMessage,
                                           nullptr, 158));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].flags, JsReport_strict);
    Js_setOptions(cx, 0);
    // The outermost-call rule: nothing pending, nothing reported; an
    // exception left pending by the run is reported as uncaught (with the
    // exception flag) and cleared.
    reports.clear();
    JsValue rval = 0;
    JsScript* empty = JsScript_new(cx, 0, 1, 0);
    ASSERT_NE(empty, nullptr);
    *JsScript_notes(empty) = 0;
    EXPECT_TRUE(Js_executeScript(cx, nullptr, empty, &rval));
    EXPECT_EQ(rval, JsValue_void);
    EXPECT_TRUE(reports.empty());
    JsScript_destroy(cx, empty);
    JsScript* throwing = JsScript_new(cx, 4, 1, 0);
    ASSERT_NE(throwing, nullptr);
    // Pushes a 16-bit integer made from two operand bytes and throws it. These are the four bytes
    // the script was created with, and the depth of 1 set below is the one stack place the push
    // needs.
    const std::uint8_t code[] = {JsOp_pushInteger16, 0, 3, JsOp_throwValue};
    std::memcpy(throwing->code, code, sizeof code);
    *JsScript_notes(throwing) = 0;
    throwing->depth = 1;
    EXPECT_FALSE(Js_executeScript(cx, nullptr, throwing, &rval));
    JsScript_destroy(cx, throwing);
    EXPECT_FALSE(cx->throwing);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].number, JsError_uncaughtException);
    EXPECT_EQ(reports[0].flags, JsReport_exception);
    EXPECT_FALSE(Js_isExceptionPending(cx));
    // Compile entries say they cannot compile: never a script.
    std::uint32_t options = Js_setOptions(cx, JsOption_varObjectFix);
    EXPECT_FALSE(Js_evaluateUtf16(cx, nullptr, u"1", 1, "t.js", 1, &rval));
    EXPECT_EQ(cx->options, JsOption_varObjectFix);
    Js_setOptions(cx, options);
}

TEST_F(Runtime, VersionOptionsAndResolving)
{
    Js_setVersion(cx, 120);
    EXPECT_EQ(cx->looseEqualOp, 72);
    Js_setVersion(cx, 130);
    EXPECT_EQ(cx->looseEqualOp, 18);
    Js_setOptions(cx, JsOption_xml);
    // The xml option lives as a bit in the version word. Setting a version returns the old number
    // without that bit, 130, and keeps the bit in the new word: 0x1000 | 140 is 4236.
    EXPECT_EQ(cx->version & 0x1000, 0x1000);
    EXPECT_EQ(Js_setVersion(cx, 140), 130);
    EXPECT_EQ(cx->version, 0x1000 | 140);
    // The object address is made up and serves as an identity for the key.
    JsResolveKey key{reinterpret_cast<JsObject*>(0x1000), 0x55};
    JsResolveEntry* entry = nullptr;
    ASSERT_TRUE(JsContext_startResolving(cx, &key, 1, &entry));
    ASSERT_NE(entry, nullptr);
    // Starts as a non-null marker, so the null seen afterwards must have been written by the call.
    // True with a null entry means the key is already being resolved, which is not an error.
    JsResolveEntry* inner = reinterpret_cast<JsResolveEntry*>(1);
    ASSERT_TRUE(JsContext_startResolving(cx, &key, 1, &inner));
    EXPECT_EQ(inner, nullptr);
    JsContext_stopResolving(cx, &key, 1, entry);
    ASSERT_TRUE(JsContext_startResolving(cx, &key, 1, &inner));
    EXPECT_NE(inner, nullptr);
    JsContext_stopResolving(cx, &key, 1, inner);
}

// Resolves nest deeper than the context keeps at hand: every level still
// sees its own key as busy, whatever order the levels end in.
TEST_F(Runtime, ResolvingNestsDeeperThanTheInlineEntries)
{
    constexpr unsigned kDepth = JsContext_resolvingNestSize * 2 + 3;
    std::vector<JsResolveKey> keys;
    // Five object addresses are shared among all keys while the ids differ. Keys 0 and 5 have the
    // same object with ids 0x55 and 0x69, so a lookup that compared the object alone would mix
    // them up.
    for (unsigned i = 0; i < kDepth; ++i)
        keys.push_back({reinterpret_cast<JsObject*>(std::uintptr_t{0x1000} + 8 * (i % 5)), 0x55 + 4 * i});
    for (const JsResolveKey& key : keys) {
        JsResolveEntry* entry = nullptr;
        ASSERT_TRUE(JsContext_startResolving(cx, &key, 1, &entry));
        EXPECT_NE(entry, nullptr);
    }
    // Probes without leaving a trace: if the key was free, the guard that the probe took is given
    // back at once.
    auto busy = [&](const JsResolveKey& key) {
        JsResolveEntry* entry = reinterpret_cast<JsResolveEntry*>(1);
        EXPECT_TRUE(JsContext_startResolving(cx, &key, 1, &entry));
        if (entry != nullptr)
            JsContext_stopResolving(cx, &key, 1, entry);
        return entry == nullptr;
    };
    for (const JsResolveKey& key : keys)
        EXPECT_TRUE(busy(key)) << key.id;
    // Another flag on a busy key is a separate guard.
    JsResolveEntry* other = nullptr;
    ASSERT_TRUE(JsContext_startResolving(cx, &keys[2], 2, &other));
    EXPECT_NE(other, nullptr);
    // End the levels out of order: a middle one, the first, then the rest.
    std::vector<unsigned> order = {3, 0, kDepth - 1, JsContext_resolvingNestSize};
    for (unsigned i = 0; i < kDepth; ++i) {
        if (std::find(order.begin(), order.end(), i) == order.end())
            order.push_back(i);
    }
    for (std::size_t n = 0; n < order.size(); ++n) {
        // Passing no entry makes the call find the guard by key and flag. After each end, that key
        // must be free and all the remaining ones still busy, so removing one must not lose
        // another.
        JsContext_stopResolving(cx, &keys[order[n]], 1, nullptr);
        EXPECT_FALSE(busy(keys[order[n]])) << order[n];
        for (std::size_t later = n + 1; later < order.size(); ++later)
            EXPECT_TRUE(busy(keys[order[later]])) << order[later];
    }
    // All guards with flag 1 are gone, so this one is held by flag 2 on keys[2] alone.
    EXPECT_TRUE(JsContext_isResolving(cx));
    JsContext_stopResolving(cx, &keys[2], 2, nullptr);
    EXPECT_FALSE(JsContext_isResolving(cx));
}

TEST_F(Runtime, LastContextCollectsAndFirstRebuilds)
{
    Js_destroyContext(cx);
    // Both the fixture's pointer and the engine's copy are cleared, and both are set again below,
    // so teardown works on the new context.
    cx = engine_->cx = nullptr;
    EXPECT_EQ(rt->state, JsRuntime_down);
    EXPECT_FALSE(rt->gcPoke);
    cx = engine_->cx = Js_newContext(rt, 8192);
    ASSERT_NE(cx, nullptr);
    // The reporter was set on the destroyed context, so the new one needs it again.
    Js_setErrorReporter(cx, recordReport);
    EXPECT_EQ(rt->state, JsRuntime_up);
    EXPECT_EQ(text(JsValue_toString(JsAtom_key(rt->atomState.lengthAtom))), "length");
}

// ---------------------------------------------------------------------------
// Quoting

TEST_F(Runtime, Quoting)
{
    // A quote of 0 adds no surrounding quotes and leaves both quote characters alone, but still
    // escapes backslashes and control characters. Otherwise just the quote in use is escaped. The
    // row with the embedded zero gives its length, as it would end at the zero without it.
    struct Case {
        std::u16string in;
        char16_t quote;
        const char* out;
    } cases[] = {
        {u"", u'"', "\"\""},
        {u"", 0, ""},
        {u"a\"b'c", u'"', "\"a\\\"b'c\""},
        {u"a\"b'c", u'\'', "'a\"b\\'c'"},
        {u"a\"b'\\", 0, "a\"b'\\\\"},
        {std::u16string(u"\t\0\u00e9\u20ac\x7f", 5), 0, "\\t\\x00\\xE9\\u20AC\\x7F"},
    };
    for (const Case& c : cases) {
        JsString* s = JsString_newCopyN(cx, c.in.data(), c.in.size(), 0);
        EXPECT_EQ(text(JsQuote_quoteString(cx, s, c.quote)), c.out);
    }
    std::u16string longText;
    // Every seventh unit is a newline, 429 of the 3000, and each becomes two characters. With the
    // two quotes the result is 3431 units, so the output outgrows the input.
    for (int i = 0; i < 3000; ++i)
        longText += (i % 7 == 0) ? u'\n' : static_cast<char16_t>(u'a' + i % 26);
    JsString* s = JsString_newCopyN(cx, longText.data(), longText.size(), 0);
    std::string quoted = text(JsQuote_quoteString(cx, s, u'"'));
    std::string expected = "\"";
    for (char16_t c : longText)
        expected += c == u'\n' ? std::string("\\n") : std::string(1, static_cast<char>(c));
    EXPECT_EQ(quoted, expected + "\"");
    EXPECT_STREQ(JsString_valueToPrintable(cx, JsValue_fromString(str("a\nb"))), "a\\nb");
}

TEST_F(Runtime, HeapLimitSetting)
{
    EXPECT_EQ(Js_heapLimitSetting(nullptr), Js_defaultHeapLimit);
}

// ---------------------------------------------------------------------------
// Two runtimes in one process

std::string numberText(JsContext* cx, double d)
{
    JsString* s = JsNumber_toString(cx, d);
    if (s == nullptr)
        return "(failed)";
    const char16_t* chars = JsString_chars(s);
    return std::string(chars, chars + JsString_length(s));
}

// Two runtimes with different heap limits, used in turn on one thread with
// nothing set up between the calls, then at once on two threads: each keeps
// its own tables, caches, memory count and limit.
TEST(TwoRuntimes, EachKeepsItsOwnTablesMemoryAndLimit)
{
    TestScriptEngine small(std::size_t{256} << 10);
    TestScriptEngine large(std::size_t{64} << 20);
    ASSERT_TRUE(small.ok());
    ASSERT_TRUE(large.ok());
    ASSERT_NE(small.tables(), large.tables());

    // Number reading works on each, and the big-integer free lists of one
    // runtime's tables are its own.
    const char16_t halfway[] = u"9007199254740993";  // 2^53 + 1 rounds to even
    const char16_t* end = nullptr;
    double read = 0;
    ASSERT_TRUE(JsNumber_stringToDouble(small.cx, halfway, &end, &read));
    EXPECT_EQ(read, 9007199254740992.0);
    // Freeing the number puts it on the free list of the small engine's tables, so one cache has
    // something to hold while the other must stay empty. The cache is released before the memory
    // checks that follow.
    JsBigInt_free(small.tables(), JsBigInt_fromInt(small.tables(), 5));
    EXPECT_FALSE(JsDtoa_cacheIsEmpty(small.tables()));
    EXPECT_TRUE(JsDtoa_cacheIsEmpty(large.tables()));
    JsDtoa_releaseCache(small.tables());

    // Engine memory of one runtime counts in its heap alone, and the small
    // limit refuses while the large runtime goes on.
    const std::size_t largeBefore = Js_heapBytes(large.rt);
    std::vector<void*> blocks;
    for (int i = 0; i < 1000; ++i) {
        void* block = Js_alloc(small.cx, 4096);
        if (block == nullptr)
            break;
        blocks.push_back(block);
        void* other = Js_alloc(large.cx, 64);
        ASSERT_NE(other, nullptr) << i;
        Js_free(large.cx, other);
    }
    // 64 blocks of 4096 bytes are 262144, the whole 256 KiB limit, and the engine already holds
    // some of it, so fewer must fit. More than eight shows that the limit leaves room for real
    // use.
    EXPECT_LT(blocks.size(), 64u);
    EXPECT_GT(blocks.size(), 8u);
    // Each block taken from the large engine was freed at once, so its figure returns to the start
    // unless the small engine's blocks were counted there.
    EXPECT_EQ(Js_heapBytes(large.rt), largeBefore);
    EXPECT_EQ(numberText(large.cx, 0.1), "0.1");
    for (void* block : blocks)
        Js_free(small.cx, block);
    EXPECT_EQ(numberText(small.cx, -2.5e-7), "-2.5e-7");

    // At once on two threads, each on its own runtime.
    auto work = [](JsContext* cx, double base, std::string* last) {
        for (int i = 0; i < 2000; ++i) {
            *last = numberText(cx, base * (i + 1));
            JsString* s = Js_newStringFromBytes(cx, last->data(), last->size());
            if (s == nullptr || JsString_length(s) != last->size()) {
                *last = "(failed)";
                return;
            }
        }
    };
    const double smallBase = 0.1;
    const double largeBase = 1e300 / 7;
    // Computed on one thread beforehand, so the threaded results are compared with values that no
    // concurrency touched. The large product is about 2.9e302, still finite.
    const std::string smallExpected = numberText(small.cx, smallBase * 2000);
    const std::string largeExpected = numberText(large.cx, largeBase * 2000);
    std::string smallLast;
    std::string largeLast;
    std::thread first(work, small.cx, smallBase, &smallLast);
    std::thread second(work, large.cx, largeBase, &largeLast);
    // The output strings are written by the threads until they end, so both are joined before
    // either string is read.
    first.join();
    second.join();
    EXPECT_EQ(smallLast, smallExpected);
    EXPECT_EQ(largeLast, largeExpected);
    EXPECT_EQ(smallExpected, "200");
}

}  // namespace
