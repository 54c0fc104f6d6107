// Scopes and the shared property tree, over a stand-in object layer: table
// thresholds, sharing, middle deletes, duplicates, slots, sealed scopes, the
// sweep, random runs against a reference, and failing allocations.
#include "engine_fixture.h"
#include "script/engine/runtime.h"
#include "script/engine/scope.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

using namespace enginetest;

namespace {

// ---------------------------------------------------------------------------
// Stand-in runtime, context, atoms and objects

struct alignas(8) FakeAtom {
    // An atom's address serves as its JsId, and the struct's alignment of 8 keeps the low three
    // bits of each such id zero. The number is what the atomNumber hook reads back through that
    // address.
    std::uint32_t number;
};

// Passed around as a JsObject* through asObject and cast back inside the hooks. A null map means
// the object has no scope for TearDown or collect to visit.
struct FakeObject {
    JsObjectMap* map = nullptr;
    const JsClass* cls = nullptr;
};

// The scopes reach their tables through the context's runtime: the stand-in
// begins with a context whose runtime knows only its tables.
struct FakeContext {
    // Must stay the first member: asContext hands out its address, and fake casts that address
    // straight back to the whole FakeContext.
    JsContext context{};
    JsRuntime runtime{};
    JsPropertyTree tree{};
    // The hooks bump this counter and the two below, so a test can check that a failure was
    // reported, and how often.
    int outOfMemory = 0;
    int readOnly = 0;
    std::size_t mallocBytes = 0;
    // Looked up by the hasWatchpoint hook; the object and the id must both match.
    std::set<std::pair<JsObject*, JsId>> watchpoints;
};

// Undoes asContext, so the pointer must come from a FakeContext. A plain JsContext would be read
// past its end.
FakeContext* fake(JsContext* cx)
{
    return reinterpret_cast<FakeContext*>(cx);
}

// Installed as the propertyStub hook. A scope stores this operation as a null getter or setter,
// which the stub test checks.
bool stubOp(JsContext*, JsObject*, JsId, JsValue*)
{
    return true;
}
bool getterA(JsContext*, JsObject*, JsId, JsValue*)
{
    return true;
}
bool watchSetter(JsContext*, JsObject*, JsId, JsValue*)
{
    return true;
}

// The lambdas capture nothing, so they convert to plain function pointers; per-test state is
// reached through the context argument instead.
const JsScopeHooks kHooks = {
    .propertyTree = [](JsContext* cx) { return &fake(cx)->tree; },
    .reportOutOfMemory = [](JsContext* cx) { ++fake(cx)->outOfMemory; },
    .reportReadOnly = [](JsContext* cx, JsScope*) { ++fake(cx)->readOnly; },
    .countMallocBytes = [](JsContext* cx, std::size_t bytes) { fake(cx)->mallocBytes += bytes; },
    .atomNumber = [](JsId atom) { return reinterpret_cast<const FakeAtom*>(atom)->number; },
    .initMap =
        [](JsObjectMap* map, std::uintptr_t referenceCount, const JsObjectOps* ops, const JsClass*) {
            map->referenceCount = referenceCount;
            map->ops = ops;
            map->slotCapacity = 5;
            // The first property of a fresh scope therefore takes slot 3, and the slot numbers
            // expected in the tests count from there.
            map->firstFreeSlot = 3;
        },
    .getMap = [](JsObject* object) { return reinterpret_cast<FakeObject*>(object)->map; },
    .setMap = [](JsObject* object, JsObjectMap* map) { reinterpret_cast<FakeObject*>(object)->map = map; },
    .getClass = [](JsContext*, JsObject* object) { return reinterpret_cast<FakeObject*>(object)->cls; },
    .holdMap =
        [](JsContext*, JsObjectMap* map) {
            ++map->referenceCount;
            return map;
        },
    .dropMap =
        [](JsContext* cx, JsObjectMap* map, JsObject* object) -> JsObjectMap* {
            // The last reference destroys the scope, and null tells the caller that the map is
            // gone. The cast from map to scope relies on the map sitting at the start of JsScope.
            if (--map->referenceCount == 0) {
                JsScope_destroy(cx, reinterpret_cast<JsScope*>(map));
                return nullptr;
            }
            // Others still hold the scope. If the departing object was its owner, the back pointer
            // is cleared so that it cannot dangle.
            auto* scope = reinterpret_cast<JsScope*>(map);
            if (scope->object == object)
                scope->object = nullptr;
            return map;
        },
    .allocSlot =
        [](JsContext*, JsObject* object, std::uint32_t* slot) {
            // A plain counter that does not look at slotCapacity, so slots may run past 5; these
            // objects have no slot storage to overrun.
            JsObjectMap* map = reinterpret_cast<FakeObject*>(object)->map;
            *slot = map->firstFreeSlot++;
            return true;
        },
    .freeSlot =
        [](JsContext*, JsObject* object, std::uint32_t slot) {
            JsObjectMap* map = reinterpret_cast<FakeObject*>(object)->map;
            // Only the newest slot can be given back. With firstFreeSlot at 6, freeing 5 lowers it
            // to 5, while freeing 3 changes nothing and leaves a hole.
            if (slot + 1 == map->firstFreeSlot)
                --map->firstFreeSlot;
        },
    .hasWatchpoint =
        [](JsContext* cx, JsObject* object, JsId id) { return fake(cx)->watchpoints.count({object, id}) != 0; },
    .wrapWatchpointSetter = [](JsContext*, JsId, unsigned, JsPropertyOp) -> JsPropertyOp { return watchSetter; },
    .propertyStub = stubOp,
};

JsContext* asContext(FakeContext* cx)
{
    return &cx->context;
}

JsObject* asObject(FakeObject* object)
{
    return reinterpret_cast<JsObject*>(object);
}

// Each FakeObject owns its scope through its map pointer, and all scopes of a test share the one
// property tree in context_. No two objects may still share a map when a test ends, because
// TearDown destroys the scope of each object that has one.
class Scopes : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        JsScope_setHooks(tables_, &kHooks);
        // Gives each atom a different number: atom 0 gets 1, atom 1 gets 8, atom 2 gets 15.
        for (std::uint32_t i = 0; i < atoms_.size(); ++i)
            atoms_[i].number = i * 7 + 1;
        context_.runtime.moduleTables = tables_;
        context_.context.runtime = &context_.runtime;
        ASSERT_TRUE(JsPropertyTree_init(tables_, &context_.tree));
        cx_ = asContext(&context_);
    }
    void TearDown() override
    {
        // Scopes go before the tree, since their chains point at nodes the tree holds. A null map
        // means that creating the scope failed or that dropScope already destroyed it.
        for (auto& object : objects_) {
            if (object->map != nullptr)
                JsScope_destroy(cx_, reinterpret_cast<JsScope*>(object->map));
        }
        JsPropertyTree_finish(&context_.tree);
        // Counted after the scopes and the tree are gone, so a block still live here is a leak. It
        // has to run before the base class takes the fixture down.
        EXPECT_EQ(liveSmallBlocks(pool()), 0u);
        EngineFixture::TearDown();
    }
    // The id is the address of the element, so atoms_ must not be resized during a test and i must
    // stay below 64.
    JsId atom(std::size_t i) { return reinterpret_cast<JsId>(&atoms_[i]); }
    // A new object owning a fresh scope.
    JsScope* newScope()
    {
        // The object is recorded before the scope exists. If JsScope_new fails, it stays in the
        // list with a null map, which is why the loops over objects_ test for null.
        objects_.push_back(std::make_unique<FakeObject>());
        FakeObject* object = objects_.back().get();
        JsScope* scope = JsScope_new(cx_, 1, nullptr, nullptr, asObject(object));
        if (scope != nullptr)
            object->map = &scope->map;
        return scope;
    }
    // With JsSlot_none the scope picks the slot itself; tests that need identical nodes in several
    // scopes pass explicit slots. The setter is null and the short id 0.
    JsPropertyNode* add(JsScope* scope, JsId id, unsigned attributes = 1, unsigned flags = 0,
                        JsPropertyOp getter = nullptr, std::uint32_t slot = JsSlot_none)
    {
        return JsScope_addProperty(cx_, scope, id, getter, nullptr, slot, attributes, flags, 0);
    }
    // Walks from the newest property to the root through the parent links, then reverses, so the
    // result runs oldest first. While JsScope_middleDelete is set, the chain may still hold
    // removed properties, and the result shows them too.
    static std::vector<JsId> chainIds(const JsScope* scope)
    {
        std::vector<JsId> ids;
        for (JsPropertyNode* node = scope->lastProp; node != nullptr; node = node->parent)
            ids.push_back(node->id);
        std::reverse(ids.begin(), ids.end());
        return ids;
    }
    // hashShift is 32 minus the base-2 logarithm of the table size: a shift of 28 gives 1 << 4 =
    // 16 entries, and 27 gives 32.
    std::uint32_t capacity(const JsScope* scope) const { return 1u << (32 - scope->hashShift); }
    // Marks what live scopes use, as the collector does, then sweeps.
    void collect()
    {
        // Each chain is marked up to its root, because a node is needed by every scope whose chain
        // passes through it. A live scope left out here would keep pointers to swept nodes.
        for (auto& object : objects_) {
            if (object->map == nullptr)
                continue;
            for (JsPropertyNode* node = reinterpret_cast<JsScope*>(object->map)->lastProp; node != nullptr;
                 node = node->parent)
                node->flags |= JsNode_mark;
        }
        JsPropertyTree_sweep(&context_.tree);
    }
    void dropScope(JsScope* scope)
    {
        // The map is unhooked first so that neither collect nor TearDown touches the destroyed
        // scope. The nodes it used stay in the tree until the next sweep.
        for (auto& object : objects_) {
            if (object->map == &scope->map)
                object->map = nullptr;
        }
        JsScope_destroy(cx_, scope);
    }

    std::vector<FakeAtom> atoms_ = std::vector<FakeAtom>(64);
    // Held by pointer so that an object keeps its address when the vector grows; scope->object
    // refers to it.
    std::vector<std::unique_ptr<FakeObject>> objects_;
    FakeContext context_;
    JsContext* cx_ = nullptr;
};

}  // namespace

TEST_F(Scopes, TableAtTheSixthPropertyAndGrowthAtTheThirteenth)
{
    JsScope* scope = newScope();
    ASSERT_NE(scope, nullptr);
    // Five properties are still found by walking the chain, so no table exists yet.
    for (int i = 0; i < 5; ++i)
        ASSERT_NE(add(scope, atom(i)), nullptr);
    EXPECT_EQ(scope->table, nullptr);
    ASSERT_NE(add(scope, atom(5)), nullptr);
    ASSERT_NE(scope->table, nullptr);
    EXPECT_EQ(capacity(scope), 16u);
    EXPECT_EQ(context_.mallocBytes, 16 * sizeof(JsScopeEntry));
    // Twelve of 16 entries is three quarters full and still fits; the thirteenth property doubles
    // the table.
    for (int i = 6; i < 12; ++i)
        ASSERT_NE(add(scope, atom(i)), nullptr);
    EXPECT_EQ(capacity(scope), 16u);
    ASSERT_NE(add(scope, atom(12)), nullptr);
    EXPECT_EQ(capacity(scope), 32u);
    // Looking up all thirteen after the growth shows that no entry was lost when the table was
    // rebuilt.
    for (int i = 0; i < 13; ++i) {
        JsPropertyNode* node = JsScope_lookup(cx_, scope, atom(i));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->slot, 3u + i);  // slots in order from the first free one
    }
}

TEST_F(Scopes, SameDescriptionReturnsTheSameNode)
{
    JsScope* scope = newScope();
    JsPropertyNode* a = add(scope, atom(1));
    ASSERT_NE(a, nullptr);
    // The old slot is taken over, so the description is the same.
    EXPECT_EQ(add(scope, atom(1)), a);
    EXPECT_EQ(scope->entryCount, 1u);
    // The first add took slot 3. A count of 4 rather than 5 shows that the second add did not
    // consume another slot.
    EXPECT_EQ(scope->map.firstFreeSlot, 4u);
}

TEST_F(Scopes, TheTreeIsSharedByInsertionOrder)
{
    JsScope* first = newScope();
    JsScope* second = newScope();
    JsScope* third = newScope();
    JsPropertyNode* a1 = add(first, atom(1));
    JsPropertyNode* b1 = add(first, atom(2));
    JsPropertyNode* a2 = add(second, atom(1));
    JsPropertyNode* b2 = add(second, atom(2));
    // Both scopes start at slot 3 and add the same ids in the same order, so the descriptions
    // agree at each level and lead to the same nodes.
    EXPECT_EQ(a1, a2);
    EXPECT_EQ(b1, b2);
    // Slots 3 and 4 are what this order would be given anyway. Atom 2 now sits at the root with
    // slot 3, not below atom 1 with slot 4, so it needs a node of its own.
    JsPropertyNode* b3 = add(third, atom(2), 1, 0, nullptr, 3);
    JsPropertyNode* a3 = add(third, atom(1), 1, 0, nullptr, 4);
    EXPECT_NE(b3, b1);
    EXPECT_NE(a3, a1);
    // Twelve kids under one node go through two kids chunks.
    JsScope* many[12];
    for (int i = 0; i < 12; ++i) {
        many[i] = newScope();
        ASSERT_NE(add(many[i], atom(1)), nullptr);
        ASSERT_NE(add(many[i], atom(10 + i)), nullptr);
    }
    // Repeating each pair in a new scope must find the existing kid, whichever chunk holds it,
    // rather than create a second one.
    for (int i = 0; i < 12; ++i) {
        JsScope* again = newScope();
        add(again, atom(1));
        EXPECT_EQ(add(again, atom(10 + i)), many[i]->lastProp);
    }
}

TEST_F(Scopes, MiddleDeleteAndChainRebuild)
{
    JsScope* scope = newScope();
    // Adds the same three properties and so shares all three nodes; it shows whether a removal in
    // one scope leaks into another.
    JsScope* witness = newScope();
    for (int i = 1; i <= 3; ++i) {
        add(scope, atom(i));
        add(witness, atom(i));
    }
    JsPropertyNode* c = JsScope_lookup(cx_, scope, atom(3));
    ASSERT_TRUE(JsScope_removeProperty(cx_, scope, atom(2)));
    // The removed node has a newer one below it, so it cannot simply be cut from a shared chain.
    // The scope drops its table entry, sets the flag and leaves lastProp on c.
    EXPECT_NE(scope->flags & JsScope_middleDelete, 0u);
    ASSERT_NE(scope->table, nullptr);  // a middle removal needs a table
    EXPECT_EQ(JsScope_lookup(cx_, scope, atom(2)), nullptr);
    EXPECT_EQ(scope->lastProp, c);
    // The next add first rebuilds the chain without atom 2: atom 3 gets a different node directly
    // under atom 1, and atom 4 goes below that.
    ASSERT_NE(add(scope, atom(4)), nullptr);
    EXPECT_EQ(scope->flags & JsScope_middleDelete, 0u);
    EXPECT_EQ(chainIds(scope), (std::vector<JsId>{atom(1), atom(3), atom(4)}));
    // The tree forked below the removed node: the other scope is untouched.
    EXPECT_NE(JsScope_lookup(cx_, scope, atom(3)), c);
    EXPECT_EQ(JsScope_lookup(cx_, witness, atom(3)), c);
    EXPECT_EQ(chainIds(witness), (std::vector<JsId>{atom(1), atom(2), atom(3)}));
}

TEST_F(Scopes, FailedChainRebuildLeavesTheScopeAsItWas)
{
    // Another scope already has a and c (same slots), and a kid below c, so
    // the rebuild below finds c's replacement without memory and then needs
    // a kids chunk for d's.
    JsScope* other = newScope();
    add(other, atom(1), 1, 0, nullptr, 10);
    add(other, atom(3), 1, 0, nullptr, 12);
    add(other, atom(5), 1, 0, nullptr, 14);
    JsScope* scope = newScope();
    add(scope, atom(1), 1, 0, nullptr, 10);
    add(scope, atom(2), 1, 0, nullptr, 11);
    JsPropertyNode* c = add(scope, atom(3), 1, 0, nullptr, 12);
    add(scope, atom(4), 1, 0, nullptr, 13);
    // The chain still reads 1, 2, 3, 4 with the flag set. The add of atom 6 must first rebuild it
    // as 1, 3, 4, and that is where the refusal strikes.
    ASSERT_TRUE(JsScope_removeProperty(cx_, scope, atom(2)));
    Js_free(nullptr, Js_alloc(nullptr, 8));  // the rebuild's list then needs no new chunk
    {
        FailNth fail(1);
        EXPECT_EQ(add(scope, atom(6), 1, 0, nullptr, 15), nullptr);
        EXPECT_TRUE(fail.reached());
    }
    EXPECT_EQ(context_.outOfMemory, 1);
    EXPECT_EQ(JsScope_lookup(cx_, scope, atom(3)), c);  // still the node on its own chain
    // Atoms 1, 3 and 4 remain: neither the rebuild nor the new property has left a trace in the
    // count.
    EXPECT_EQ(scope->entryCount, 3u);
    // The refusal ended with the block above, so the same call now completes the rebuild and
    // appends atom 6.
    ASSERT_NE(add(scope, atom(6), 1, 0, nullptr, 15), nullptr);
    EXPECT_EQ(chainIds(scope), (std::vector<JsId>{atom(1), atom(3), atom(4), atom(6)}));
    // The rebuilt chain reaches atom 3 directly under atom 1 with slot 12, which is exactly the
    // node the other scope already had.
    EXPECT_EQ(JsScope_lookup(cx_, scope, atom(3)), JsScope_lookup(cx_, other, atom(3)));
}

TEST_F(Scopes, RemovingTheNewestSkipsUnmappedNodes)
{
    JsScope* scope = newScope();
    for (int i = 1; i <= 4; ++i)
        add(scope, atom(i));
    ASSERT_TRUE(JsScope_removeProperty(cx_, scope, atom(4)));
    EXPECT_EQ(scope->lastProp->id, atom(3));
    ASSERT_TRUE(JsScope_removeProperty(cx_, scope, atom(2)));  // middle
    // The parent of atom 3 is atom 2, which is on the chain but no longer in the scope. Stopping
    // there would bring a removed property back as the newest.
    ASSERT_TRUE(JsScope_removeProperty(cx_, scope, atom(3)));  // newest: skips 2
    EXPECT_EQ(scope->lastProp->id, atom(1));
    EXPECT_EQ(scope->entryCount, 1u);
    ASSERT_TRUE(JsScope_removeProperty(cx_, scope, atom(1)));
    EXPECT_EQ(scope->lastProp, nullptr);
    EXPECT_TRUE(JsScope_removeProperty(cx_, scope, atom(9)));  // absent: true
}

TEST_F(Scopes, DuplicatesSharedAliasAndStubs)
{
    JsScope* scope = newScope();
    // Duplicate formal parameters: the same name with different short ids.
    JsPropertyNode* first = JsScope_addProperty(cx_, scope, atom(1), nullptr, nullptr, JsSlot_none, 1, 0, 0);
    // Without JsNode_duplicate this add would replace the first property; with it both stay on the
    // chain and lookup finds the newer one.
    JsPropertyNode* second =
        JsScope_addProperty(cx_, scope, atom(1), nullptr, nullptr, JsSlot_none, 1, JsNode_duplicate, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    // The older node was added without the flag, yet it carries it once a second property of the
    // same name exists.
    EXPECT_NE(first->flags & JsNode_duplicate, 0u);
    EXPECT_EQ(chainIds(scope), (std::vector<JsId>{atom(1), atom(1)}));
    EXPECT_EQ(JsScope_lookup(cx_, scope, atom(1)), second);

    // A shared property has no storage in the object, so the slot 9 asked for is discarded.
    JsPropertyNode* shared = add(scope, atom(2), JsProp_shared, 0, nullptr, 9);
    EXPECT_EQ(shared->slot, JsSlot_none);
    // An alias keeps the slot it is given, here 3, which the first property of this scope already
    // uses.
    JsPropertyNode* alias = add(scope, atom(3), 1, JsNode_alias, nullptr, 3);
    EXPECT_EQ(alias->slot, 3u);

    JsScope* other = newScope();
    JsPropertyNode* stubbed = JsScope_addProperty(cx_, other, atom(5), stubOp, stubOp, JsSlot_none, 1, 0, 0);
    EXPECT_EQ(stubbed->getter, nullptr);
    EXPECT_EQ(stubbed->setter, nullptr);
    JsScope* plain = newScope();
    // Stubs are stored as null, so adding with stubs and adding with nulls describe the same
    // property and reach one node.
    EXPECT_EQ(JsScope_addProperty(cx_, plain, atom(5), nullptr, nullptr, JsSlot_none, 1, 0, 0), stubbed);
}

TEST_F(Scopes, SealedScopes)
{
    JsScope* scope = newScope();
    add(scope, atom(1));
    scope->flags |= JsScope_sealed;
    EXPECT_EQ(add(scope, atom(2)), nullptr);
    EXPECT_FALSE(JsScope_removeProperty(cx_, scope, atom(1)));
    // One report for the refused add and one for the refused removal.
    EXPECT_EQ(context_.readOnly, 2);
    EXPECT_NE(JsScope_lookup(cx_, scope, atom(1)), nullptr);
    // Clearing is not stopped by the seal: the entries go, and the sealed flag alone survives.
    JsScope_clear(cx_, scope);
    EXPECT_EQ(scope->flags, JsScope_sealed);
    EXPECT_EQ(scope->entryCount, 0u);
}

TEST_F(Scopes, ChangeAttributesAndWatchpoints)
{
    JsScope* scope = newScope();
    JsPropertyNode* a = add(scope, atom(1));
    JsPropertyNode* b = add(scope, atom(2));
    // The request describes b as it already is, so the same node comes back and the chain does not
    // change.
    EXPECT_EQ(JsScope_changePropertyAttributes(cx_, scope, b, 1, 0xFF, nullptr, nullptr), b);  // no change
    JsPropertyNode* changedLast = JsScope_changePropertyAttributes(cx_, scope, b, 2, 0, getterA, nullptr);
    ASSERT_NE(changedLast, nullptr);
    EXPECT_EQ(changedLast->parent, a);  // the newest keeps its place
    EXPECT_EQ(changedLast->getter, getterA);
    // b has left the scope but not the tree, since nothing has been swept, so its slot can still
    // be read. The replacement takes over the slot.
    EXPECT_EQ(changedLast->slot, b->slot);
    // a is not the newest, so its replacement cannot take its place in the chain. It is removed
    // and added again at the end, turning the order 1, 2 into 2, 1.
    JsPropertyNode* changedFirst = JsScope_changePropertyAttributes(cx_, scope, a, 2, 0, nullptr, nullptr);
    ASSERT_NE(changedFirst, nullptr);
    EXPECT_EQ(changedFirst->attributes, 2);
    EXPECT_EQ(chainIds(scope), (std::vector<JsId>{atom(2), atom(1)}));
    EXPECT_EQ(JsScope_lookup(cx_, scope, atom(1)), changedFirst);

    FakeObject* owner = reinterpret_cast<FakeObject*>(scope->object);
    // The pair must name the object the scope belongs to; the add below then stores the wrapped
    // setter although it passed none.
    context_.watchpoints.insert({asObject(owner), atom(7)});
    JsPropertyNode* watched = add(scope, atom(7));
    EXPECT_EQ(watched->setter, watchSetter);
}

TEST_F(Scopes, GetMutableGivesASharingObjectItsOwnScope)
{
    JsScope* scope = newScope();
    add(scope, atom(1));
    objects_.push_back(std::make_unique<FakeObject>());
    FakeObject* sharer = objects_.back().get();
    // The count is now 2, but scope->object still names the first object, so the sharer does not
    // own what it uses.
    sharer->map = kHooks.holdMap(cx_, &scope->map);
    JsScope* own = JsScope_getMutable(cx_, asObject(sharer));
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, scope);
    EXPECT_EQ(sharer->map, &own->map);
    EXPECT_EQ(own->object, asObject(sharer));
    // The sharer gave back its reference when it got its own scope. The second call below finds it
    // owning one and changes nothing.
    EXPECT_EQ(scope->map.referenceCount, 1u);
    EXPECT_EQ(JsScope_getMutable(cx_, asObject(sharer)), own);
}

TEST_F(Scopes, SweepFreesUnusedNodesAndReattachesKids)
{
    JsScope* keep = newScope();
    JsScope* gone = newScope();
    add(keep, atom(1));
    add(gone, atom(1));
    JsPropertyNode* b = add(gone, atom(2));
    // Twelve chains 1, 2, 20 + i hang twelve kids under b, enough for two kids chunks. The scope
    // in keep holds only the node for atom 1.
    for (int i = 0; i < 12; ++i) {
        JsScope* child = newScope();
        add(child, atom(1));
        add(child, atom(2));
        ASSERT_NE(add(child, atom(20 + i)), nullptr);
    }
    // Only the scopes below b's kids stay: b itself goes unmarked when they
    // are dropped, so keep one object per kid that starts at the kid.
    dropScope(gone);
    collect();  // everything still used by the twelve
    EXPECT_NE(b->id, 0u);
    // Now drop every scope that passes through b, but keep nodes below it
    // alive through scopes that reach them directly.
    std::vector<JsPropertyNode*> kids;
    for (auto& object : objects_) {
        if (object->map == nullptr)
            continue;
        auto* scope = reinterpret_cast<JsScope*>(object->map);
        // Three properties single out the twelve child scopes, since keep has one.
        if (scope->entryCount == 3) {
            kids.push_back(scope->lastProp);
            // A scope whose chain is now only its newest node: clear it and
            // point it straight at the kid, as if the middle were gone.
            scope->lastProp = nullptr;
            JsScope_clear(cx_, scope);
        }
    }
    ASSERT_EQ(kids.size(), 12u);
    // No scope leads to the kids any more, so they are marked by hand. In the sweep that follows,
    // the node for atom 1 is marked through keep and b is left unmarked.
    for (JsPropertyNode* kid : kids)
        kid->flags |= JsNode_mark;
    collect();
    EXPECT_EQ(b->id, 0u);  // swept onto the free list
    for (JsPropertyNode* kid : kids) {
        EXPECT_NE(kid->id, 0u);
        // b was under the root node for atom 1: the kids moved up to it.
        ASSERT_NE(kid->parent, nullptr);
        EXPECT_EQ(kid->parent->id, atom(1));
        // Asking the parent for this description must return the kid itself. A new node here would
        // mean that the kid was not entered among the parent's kids when it moved.
        JsPropertyNode copy = *kid;
        copy.flags = 0;
        EXPECT_EQ(JsPropertyTree_getChild(cx_, kid->parent, &copy), kid);
    }
    // Freed nodes are reused before the arena grows.
    JsPropertyNode* reused = add(newScope(), atom(50));
    // b is the only node the two sweeps freed, so the free list can offer nothing else.
    EXPECT_EQ(reused, b);
}

namespace {

struct Description {
    unsigned attributes;
    JsPropertyOp getter;
};

// A null node counts as a mismatch, so a property missing from the scope fails the check too.
// Setters and slots are not compared.
bool sameAs(const JsPropertyNode* node, const Description& d)
{
    return node != nullptr && node->attributes == d.attributes && node->getter == d.getter;
}

}  // namespace

TEST_F(Scopes, RandomOperationsMatchAReference)
{
    // The fixed seed and the plain remainders make the same sequence of operations on every run.
    std::mt19937 random(5);
    struct Live {
        JsScope* scope;
        std::vector<std::pair<JsId, Description>> properties;  // oldest first
    };
    std::vector<Live> live;
    auto position = [](Live& l, JsId id) {
        return std::find_if(l.properties.begin(), l.properties.end(), [&](auto& p) { return p.first == id; });
    };
    for (int step = 0; step < 20000; ++step) {
        if (live.size() < 6 || random() % 200 == 0) {
            JsScope* scope = newScope();
            ASSERT_NE(scope, nullptr);
            live.push_back({scope, {}});
        }
        Live& l = live[random() % live.size()];
        // Twenty-four ids are enough to take a scope past both table thresholds, yet few enough
        // that overwrites and removals often hit.
        JsId id = atom(random() % 24);
        auto it = position(l, id);
        switch (random() % 8) {
        case 0:
        case 1:
        case 2: {  // add or overwrite
            Description d{static_cast<unsigned>(1 + random() % 3), random() % 4 == 0 ? getterA : nullptr};
            JsPropertyNode* node = JsScope_addProperty(cx_, l.scope, id, d.getter, nullptr, JsSlot_none,
                                                       d.attributes, 0, 0);
            ASSERT_NE(node, nullptr);
            // An overwrite that changes the attributes or the getter makes the property the
            // newest, so the reference moves it to the end. An identical one keeps its place.
            if (it == l.properties.end()) {
                l.properties.push_back({id, d});
            } else if (!sameAs(JsScope_lookup(cx_, l.scope, id), it->second) ||
                       node->attributes != it->second.attributes || node->getter != it->second.getter) {
                l.properties.erase(it);
                l.properties.push_back({id, d});
            }
            break;
        }
        case 3: {  // change attributes
            if (it == l.properties.end())
                break;
            JsPropertyNode* node = JsScope_lookup(cx_, l.scope, id);
            unsigned attributes = 1 + random() % 3;
            // Has to be read before the change, which may replace lastProp.
            bool newest = node == l.scope->lastProp;
            bool same = attributes == node->attributes && node->getter == nullptr && node->setter == nullptr;
            ASSERT_NE(JsScope_changePropertyAttributes(cx_, l.scope, node, attributes, 0, nullptr, nullptr), nullptr);
            Description d{attributes, nullptr};
            // The newest property is replaced in place and an identical request does nothing.
            // Otherwise the property moves to the end: changing 1 in 1, 2, 3 gives 2, 3, 1.
            if (newest || same) {
                it->second = d;
            } else {
                l.properties.erase(it);
                l.properties.push_back({id, d});
            }
            break;
        }
        case 4:
        case 5:  // remove (middle ones too)
            ASSERT_TRUE(JsScope_removeProperty(cx_, l.scope, id));
            if (it != l.properties.end())
                l.properties.erase(it);
            break;
        case 6:
            if (random() % 20 == 0)
                collect();
            break;
        default:
            if (random() % 30 == 0 && live.size() > 1) {
                dropScope(l.scope);
                // The last record fills the gap, so l no longer describes the dropped scope. The
                // continue skips this step's comparison.
                l = live.back();
                live.pop_back();
                continue;
            }
            break;
        }
        // All live scopes are compared, not just the one touched, because they share nodes and a
        // wrong edit could surface in another scope.
        for (Live& check : live) {
            ASSERT_EQ(check.scope->entryCount, check.properties.size()) << step;
            for (auto& [pid, d] : check.properties)
                ASSERT_TRUE(sameAs(JsScope_lookup(cx_, check.scope, pid), d)) << step;
            // While the flag is set, the chain still contains removed properties, so its order can
            // be compared only after a rebuild.
            if ((check.scope->flags & JsScope_middleDelete) == 0) {
                std::vector<JsId> ids;
                for (auto& p : check.properties)
                    ids.push_back(p.first);
                ASSERT_EQ(chainIds(check.scope), ids) << step;
            }
        }
    }
}

TEST_F(Scopes, EveryAllocationFailureRestoresTheScope)
{
    useOneBlockChunks();
    // Pass n refuses the nth allocation, so the failure moves one step further each time, until a
    // pass ends without reaching it.
    for (long n = 1;; ++n) {
        bool reached;
        {
            FailNth fail(n);
            JsScope* scope = newScope();
            std::map<JsId, unsigned> reference;
            if (scope != nullptr) {
                for (int round = 0; round < 3; ++round) {
                    for (int i = 0; i < 14; ++i) {
                        // Shifts with the round, so each overwrite changes something: atom 0 gets
                        // 1, 2 and then 3.
                        unsigned attributes = 1 + (i + round) % 3;
                        if (JsScope_addProperty(cx_, scope, atom(i), nullptr, nullptr, JsSlot_none, attributes, 0, 0))
                            reference[atom(i)] = attributes;
                        // A failed overwrite keeps the old property.
                        auto it = reference.find(atom(i));
                        JsPropertyNode* node = JsScope_lookup(cx_, scope, atom(i));
                        ASSERT_EQ(node != nullptr, it != reference.end()) << n;
                        if (node != nullptr) {
                            ASSERT_EQ(node->attributes, it->second) << n;
                        }
                        // Every property the scope maps is on its chain.
                        for (auto& mappedEntry : reference) {
                            JsPropertyNode* mapped = JsScope_lookup(cx_, scope, mappedEntry.first);
                            bool found = false;
                            for (JsPropertyNode* at = scope->lastProp; at != nullptr && !found; at = at->parent)
                                found = at == mapped;
                            ASSERT_TRUE(found) << n;
                        }
                    }
                    // Round 0 removes atoms 0, 3, 6, 9 and 12, round 1 starts at 1 and round 2 at
                    // 2. Most of these are middle removals, which can themselves need memory; a
                    // failed one must leave the property in place.
                    for (int i = round; i < 14; i += 3) {
                        if (JsScope_removeProperty(cx_, scope, atom(i)))
                            reference.erase(atom(i));
                    }
                    ASSERT_EQ(scope->entryCount, reference.size()) << n;
                }
            }
            reached = fail.reached();
        }
        // Runs after the injected failure has ended. Clearing objects_ leaves collect nothing to
        // mark, so the sweep empties the tree and the next pass starts afresh.
        for (auto& object : objects_) {
            if (object->map != nullptr)
                JsScope_destroy(cx_, reinterpret_cast<JsScope*>(object->map));
        }
        objects_.clear();
        collect();
        if (!reached) {
            // Ending at 3 or later means that at least the first two passes had an allocation
            // refused.
            EXPECT_GT(n, 2);  // the loop did refuse allocations
            break;
        }
    }
}

TEST(PropertyTree, InitFailsWithoutItsTable)
{
    ModuleTables* tables = ModuleTables_build();
    ASSERT_NE(tables, nullptr);
    ASSERT_TRUE(SmallBlockPool_setUp(tables));
    JsPropertyTree tree;
    {
        FailNth fail(1);
        EXPECT_FALSE(JsPropertyTree_init(tables, &tree));
    }
    // A null ops shows that the root table was not set up; finishing the tree in this state must
    // do nothing harmful.
    EXPECT_EQ(tree.rootHash.ops, nullptr);
    JsPropertyTree_finish(&tree);  // safe after a failed init
    // The same tree object can be initialised again after the failure.
    ASSERT_TRUE(JsPropertyTree_init(tables, &tree));
    JsPropertyTree_finish(&tree);
    // Taken down in the reverse order of setup: the tree first, then the pool, then the tables
    // that the pool was set up in.
    SmallBlockPool_tearDown(tables);
    ModuleTables_free(tables);
}
