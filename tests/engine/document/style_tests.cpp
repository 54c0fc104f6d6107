// Rules and style sheets: declaration setting, specificity and origin
// priorities, clones, change notification and out-of-memory behaviour.
#include <gtest/gtest.h>

#include <pthread.h>

#include <thread>
#include <vector>

#include "engine/document/style.h"
#include "platform/heap.h"
#include "runtime/ustr.h"
#include "tests/support/alloc_failure.h"

namespace {

// Test names from the cases' ids.
constexpr auto caseName = [](const auto& param) { return std::string(param.param.id); };

// Builds an integer declaration that owns no heap data, so it needs no free. The flags are
// assigned last because the setter clears them.
Umo_Property integer(std::uint32_t id, std::int32_t v, std::uint16_t flags = 0)
{
    Umo_Property p{};
    Umo_Property_setInteger(&p, id, v);
    p.flags = flags;
    return p;
}

// Lists the ids of a rule's declarations in order, which lets a test check contents and position
// with one comparison.
std::vector<std::uint32_t> ids(const Umo_Rule* rule)
{
    std::vector<std::uint32_t> out;
    Umo_Property* current = nullptr;
    for (Umo_Property* p = Umo_Rule_firstProperty(rule); p != nullptr;) {
        // The call stores the record it was given in current and returns the one after it, so
        // current, not p, is the record to read here. This is also why the loop has no step of its
        // own.
        p = Umo_Property_next(p, &current);
        out.push_back(current->id);
    }
    return out;
}

// Owns a rule for the length of a test, including one that ends early at a failed ASSERT. A rule
// handed to a sheet must not be kept in a holder, since the sheet takes it over.
struct RuleHolder {
    Umo_Rule* rule = nullptr;
    RuleHolder() { EXPECT_EQ(Umo_Rule_create(&rule), 0u); }
    ~RuleHolder() { Umo_Rule_free(rule); }
};

// Keeps the context and the sheet together. The sheet is released in the destructor body, while
// the context it was created with still exists.
struct SheetHolder {
    EngineContext ctx{};
    Umo_StyleSheet* sheet = nullptr;
    explicit SheetHolder(std::uint32_t origin) { EXPECT_EQ(Umo_StyleSheet_create(&ctx, origin, &sheet), 0u); }
    ~SheetHolder() { Umo_StyleSheet_release(sheet); }
};

// ----------------------------------------------------------------- declarations

struct SetCase {
    // One row: the declaration already in the rule, the one being set, the changed result expected
    // and the value left afterwards.
    const char* id;
    std::uint16_t oldFlags;
    std::int32_t oldValue;
    std::uint16_t newFlags;
    std::int32_t newValue;
    int changed;
    std::int32_t kept;  // the value the rule holds afterwards
};

class RuleSetProperty : public ::testing::TestWithParam<SetCase> {};

TEST_P(RuleSetProperty, ImportanceAndEquality)
{
    const SetCase& c = GetParam();
    RuleHolder r;
    // Neighbours on both sides of the width declaration make it visible if a replacement were
    // appended at the end instead of put in the old place.
    Umo_Property before = integer(UmoProp_top, 1);
    Umo_Property old = integer(UmoProp_width, c.oldValue, c.oldFlags);
    Umo_Property after = integer(UmoProp_left, 2);
    ASSERT_EQ(Umo_Rule_addProperty(r.rule, &before), 0u);
    ASSERT_EQ(Umo_Rule_addProperty(r.rule, &old), 0u);
    ASSERT_EQ(Umo_Rule_addProperty(r.rule, &after), 0u);
    // The address is remembered to tell a record left alone from one replaced by an equal copy. It
    // is only compared, not read, because a replacement may have freed the record.
    Umo_Property* oldRecord = Umo_Rule_findProperty(r.rule, UmoProp_width);

    Umo_Property v = integer(UmoProp_width, c.newValue, c.newFlags);
    // Starting at -1 shows that the call writes the result in either case, as 0 or 1.
    int changed = -1;
    ASSERT_EQ(Umo_Rule_setProperty(r.rule, &v, &changed), 0u);
    EXPECT_EQ(changed, c.changed);
    Umo_Property* now = Umo_Rule_findProperty(r.rule, UmoProp_width);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->data0, c.kept);
    if (!c.changed) {
        EXPECT_EQ(now, oldRecord);  // the old record stays
    }
    // Replacement keeps the place in the list.
    EXPECT_EQ(ids(r.rule), (std::vector<std::uint32_t>{UmoProp_top, UmoProp_width, UmoProp_left}));
}

// An important declaration gives way only to another important one. Without that protection the
// new value wins, except that an equal value counts as no change, so the record stays and changed
// is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, RuleSetProperty,
    ::testing::Values(SetCase{"normalOverImportant", UmoFlag_important, 5, 0, 6, 0, 5},
                      SetCase{"importantOverNormal", 0, 5, UmoFlag_important, 6, 1, 6},
                      SetCase{"importantOverImportant", UmoFlag_important, 5, UmoFlag_important, 6, 1, 6},
                      SetCase{"normalOverNormal", 0, 5, 0, 6, 1, 6},
                      SetCase{"equalValue", 0, 5, 0, 5, 0, 5}),
    caseName);

TEST(RuleDeclarations, NeverEqualTypesAlwaysReplaceAndAbsentIdsAppend)
{
    RuleHolder r;
    Umo_Property block{};
    // Even a block value with a null pointer compares unequal to itself, so setting it twice
    // reports a change twice. The list must still hold one entry, because the replacement is found
    // by id and not by value.
    Umo_Property_setPointer(&block, UmoProp_engine93, nullptr);
    int changed = 0;
    ASSERT_EQ(Umo_Rule_setProperty(r.rule, &block, &changed), 0u);
    EXPECT_EQ(changed, 1);
    ASSERT_EQ(Umo_Rule_setProperty(r.rule, &block, &changed), 0u);
    EXPECT_EQ(changed, 1);  // a block never compares equal
    EXPECT_EQ(ids(r.rule), (std::vector<std::uint32_t>{UmoProp_engine93}));
    Umo_Property w = integer(UmoProp_width, 3);
    ASSERT_EQ(Umo_Rule_setProperty(r.rule, &w, &changed), 0u);
    EXPECT_EQ(changed, 1);
    // An id that is not in the rule yet goes to the end, and the last pointer has to follow it.
    EXPECT_EQ(r.rule->lastProperty, Umo_Rule_findProperty(r.rule, UmoProp_width));
    // Replacing the last declaration moves the last pointer to the copy.
    w.data0 = 4;
    // The rule holds its own copy, so altering w changed nothing until this call. The last pointer
    // is checked because replacing the final record could leave it pointing at the old one.
    ASSERT_EQ(Umo_Rule_setProperty(r.rule, &w, &changed), 0u);
    EXPECT_EQ(r.rule->lastProperty->data0, 4);
}

TEST(RuleDeclarations, RemoveAddIfAbsentAndAddProperties)
{
    RuleHolder r, other;
    Umo_Property a = integer(UmoProp_top, 1), b = integer(UmoProp_left, 2), c = integer(UmoProp_width, 3);
    ASSERT_EQ(Umo_Rule_addProperty(r.rule, &a), 0u);
    ASSERT_EQ(Umo_Rule_addProperty(r.rule, &b), 0u);
    ASSERT_EQ(Umo_Rule_addProperty(r.rule, &c), 0u);
    EXPECT_FALSE(Umo_Rule_isEmpty(r.rule));

    int removed = -1;
    // An id that is not present is no error: the result is 0 and the list stays as it was.
    Umo_Rule_removeProperty(r.rule, UmoProp_height, &removed);
    EXPECT_EQ(removed, 0);
    Umo_Rule_removeProperty(r.rule, UmoProp_width, &removed);
    EXPECT_EQ(removed, 1);
    ASSERT_NE(r.rule->lastProperty, nullptr);
    EXPECT_EQ(r.rule->lastProperty->id, UmoProp_left);  // last pointer moved back
    Umo_Property d = integer(UmoProp_height, 4);
    // Appending right after the last record was removed shows that the last pointer and the list
    // agree; a stale pointer would lose this entry.
    ASSERT_EQ(Umo_Rule_addProperty(r.rule, &d), 0u);
    EXPECT_EQ(ids(r.rule), (std::vector<std::uint32_t>{UmoProp_top, UmoProp_left, UmoProp_height}));

    Umo_Property a2 = integer(UmoProp_top, 99);
    // The rule already has a top declaration, so the 99 is ignored and the value stays 1. Width
    // was removed above, so adding it brings the list to four.
    ASSERT_EQ(Umo_Rule_addPropertyIfAbsent(r.rule, &a2), 0u);
    EXPECT_EQ(Umo_Rule_findProperty(r.rule, UmoProp_top)->data0, 1);
    ASSERT_EQ(Umo_Rule_addPropertyIfAbsent(r.rule, &c), 0u);
    EXPECT_EQ(ids(r.rule).size(), 4u);

    // The declarations are copied in order. Both rules then own their records, which is why r can
    // be emptied below while the other rule is freed separately.
    ASSERT_EQ(Umo_Rule_addProperties(other.rule, r.rule), 0u);
    EXPECT_EQ(ids(other.rule), ids(r.rule));

    Umo_Rule_removeProperty(r.rule, UmoProp_top, &removed);
    EXPECT_EQ(removed, 1);
    // Removing the head has to move the first pointer, just as removing the tail moved the last
    // one.
    EXPECT_EQ(r.rule->firstProperty->id, UmoProp_left);
    Umo_Rule_clearProperties(r.rule);
    EXPECT_TRUE(Umo_Rule_isEmpty(r.rule));
    EXPECT_EQ(r.rule->lastProperty, nullptr);

    // Null-tolerant walkers.
    EXPECT_EQ(Umo_Rule_firstProperty(nullptr), nullptr);
    // The variable starts at a real record to show that a walk from null also resets it to null.
    Umo_Property* current = &a;
    EXPECT_EQ(Umo_Property_next(nullptr, &current), nullptr);
    EXPECT_EQ(current, nullptr);
    Umo_Property* slot = &b;
    // The function takes the address of a record pointer. A null address and a null pointer behind
    // it both give id 0, so callers need no check of their own.
    EXPECT_EQ(Umo_Property_idAt(&slot), UmoProp_left);
    slot = nullptr;
    EXPECT_EQ(Umo_Property_idAt(&slot), 0u);
    EXPECT_EQ(Umo_Property_idAt(nullptr), 0u);
    Umo_Rule_free(nullptr);
}

// ----------------------------------------------------------------- specificity and clones

TEST(RuleSpecificity, PartsAddTheirWeightsAndClonesKeepThePriority)
{
    RuleHolder r;
    ASSERT_EQ(Umo_Rule_addIdPart(r.rule, 7), 0u);
    ASSERT_EQ(Umo_Rule_addClassPart(r.rule, 8), 0u);
    ASSERT_EQ(Umo_Rule_addSelectorPart(r.rule, 9, 33, 100), 0u);
    // An id part weighs 10, a class part 1, and the general form takes its weight as an argument:
    // 10 + 1 + 100 = 111.
    EXPECT_EQ(r.rule->priority, 111);
    // Setting a priority replaces the sum of the weights. The clone must copy this 12 as it
    // stands; building its parts with the add calls and keeping their sum would give 111 or 123.
    Umo_Rule_setPriority(r.rule, 12);
    Umo_Property v = integer(UmoProp_width, 1);
    ASSERT_EQ(Umo_Rule_addProperty(r.rule, &v), 0u);

    Umo_Rule* clone = nullptr;
    ASSERT_EQ(Umo_Rule_clone(&clone, r.rule), 0u);
    EXPECT_EQ(clone->priority, 12);  // not 12 plus the weights again
    int parts = 0;
    const std::uint32_t kinds[] = {7, 8, 9};
    // The parts must keep their order as well as their number. If the clone had a fourth part, the
    // index would run past the three kinds.
    for (Umo_SelectorPart* p = clone->firstPart; p != nullptr; p = p->next, ++parts)
        EXPECT_EQ(p->kind, kinds[parts]);
    EXPECT_EQ(parts, 3);
    EXPECT_EQ(clone->firstPart->next->next->value, 33u);
    EXPECT_EQ(ids(clone), ids(r.rule));
    // The clone has records of its own, so it can be freed without touching the original.
    EXPECT_NE(clone->firstProperty, r.rule->firstProperty);
    Umo_Rule_free(clone);

    // The dummy pointer shows that cloning a null rule succeeds and writes null, so the result
    // must be checked even when the error is 0.
    clone = reinterpret_cast<Umo_Rule*>(1);
    EXPECT_EQ(Umo_Rule_clone(&clone, nullptr), 0u);
    EXPECT_EQ(clone, nullptr);
}

// The bonus is what a sheet of this origin adds to the priority of a rule it takes.
struct OriginCase {
    const char* id;
    std::uint32_t origin;
    std::int32_t bonus;
};

class SheetOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(SheetOrigin, AddingARuleAddsTheBonusEachTime)
{
    const OriginCase& c = GetParam();
    SheetHolder s(c.origin);
    EXPECT_EQ(Umo_StyleSheet_getOrigin(s.sheet), c.origin);
    Umo_Rule* rule = nullptr;
    ASSERT_EQ(Umo_Rule_create(&rule), 0u);
    ASSERT_EQ(Umo_Rule_addIdPart(rule, 1), 0u);
    Umo_Rule* clone = nullptr;
    // The rule is passed by address so that the sheet can take it and clear the caller's pointer;
    // from here on the sheet frees it.
    ASSERT_EQ(Umo_StyleSheet_addRule(s.sheet, &rule), 0u);
    EXPECT_EQ(rule, nullptr);  // the sheet took it
    Umo_Rule* first = Umo_StyleSheet_firstRule(s.sheet);
    EXPECT_EQ(first->priority, 10 + c.bonus);
    // The clone starts with the bonus already included. For an author sheet the first rule has 10
    // + 2000 = 2010, and adding its clone to the same sheet gives 4010. Code that moves rules
    // between sheets this way must expect the priority to grow.
    ASSERT_EQ(Umo_Rule_clone(&clone, first), 0u);
    ASSERT_EQ(Umo_StyleSheet_addRule(s.sheet, &clone), 0u);
    Umo_Rule* second = Umo_StyleSheet_nextRule(s.sheet, first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->priority, 10 + 2 * c.bonus);
    EXPECT_EQ(second->previous, first);
    EXPECT_EQ(Umo_StyleSheet_nextRule(s.sheet, second), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Origins, SheetOrigin,
                         ::testing::Values(OriginCase{"default", UmoOrigin_default, 0},
                                           OriginCase{"user", UmoOrigin_user, 1000},
                                           OriginCase{"author", UmoOrigin_author, 2000}),
                         caseName);

TEST(SheetOrigin, AuthorOutranksUserOutranksDefaultForAnySpecificityBelow1000)
{
    // The most specific default-origin rule still ranks below the least
    // specific user rule, and so on up.
    SheetHolder def(UmoOrigin_default), user(UmoOrigin_user), author(UmoOrigin_author);
    Umo_Rule *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(Umo_Rule_create(&a), 0u);
    ASSERT_EQ(Umo_Rule_create(&b), 0u);
    ASSERT_EQ(Umo_Rule_create(&c), 0u);
    // 999 is the highest specificity the 1000 step can keep apart: the three rules end up at 999,
    // 1000 and 2000. At 1000 the default rule would tie with the user rule.
    Umo_Rule_setPriority(a, 999);
    Umo_Rule_setPriority(b, 0);
    Umo_Rule_setPriority(c, 0);
    ASSERT_EQ(Umo_StyleSheet_addRule(def.sheet, &a), 0u);
    ASSERT_EQ(Umo_StyleSheet_addRule(user.sheet, &b), 0u);
    ASSERT_EQ(Umo_StyleSheet_addRule(author.sheet, &c), 0u);
    EXPECT_LT(Umo_StyleSheet_firstRule(def.sheet)->priority, Umo_StyleSheet_firstRule(user.sheet)->priority);
    EXPECT_LT(Umo_StyleSheet_firstRule(user.sheet)->priority, Umo_StyleSheet_firstRule(author.sheet)->priority);
}

// ----------------------------------------------------------------- sheets

struct ChangeProbe {
    // Records what the callback saw. lockBusy starts at -1, so a test can tell a callback that did
    // not run from one that found the lock free, which gives 0.
    Umo_StyleSheet* sheet;
    int calls = 0;
    int lockBusy = -1;
    int rulesSeen = 0;
};

void onChange(void* data)
{
    auto* probe = static_cast<ChangeProbe*>(data);
    ++probe->calls;
    // Reset on each call, so the number describes the sheet at the latest change and does not add
    // up over calls.
    probe->rulesSeen = 0;
    for (Umo_Rule* r = Umo_StyleSheet_firstRule(probe->sheet); r != nullptr; r = r->next)
        ++probe->rulesSeen;
    // Another thread must find the sheet's lock free while the callback runs.
    std::thread other([probe] {
        // The attempt comes from a second thread because a recursive mutex could be taken again by
        // the thread that already holds it, which would hide a lock still held. If the attempt
        // succeeds, the same thread must unlock.
        int rc = pthread_mutex_trylock(&probe->sheet->lock.mutex);
        probe->lockBusy = rc != 0;
        if (rc == 0)
            pthread_mutex_unlock(&probe->sheet->lock.mutex);
    });
    // Joining before the return makes sure lockBusy is written before the test reads it.
    other.join();
}

TEST(StyleSheet, ChangeCallbackAndChangedFlag)
{
    SheetHolder s(UmoOrigin_author);
    // Taking the flag also clears it, so the second call in a row returns false. One reader
    // therefore uses up the change for all others.
    EXPECT_TRUE(Umo_StyleSheet_takeChanged(s.sheet));  // set at creation
    EXPECT_FALSE(Umo_StyleSheet_takeChanged(s.sheet));

    ChangeProbe probe{s.sheet};
    Umo_Rule* rule = nullptr;
    ASSERT_EQ(Umo_Rule_create(&rule), 0u);
    ASSERT_EQ(Umo_StyleSheet_addRule(s.sheet, &rule), 0u);  // no callback yet
    EXPECT_EQ(probe.calls, 0);
    // The flag is set even when no callback is installed, so polling works without one.
    EXPECT_TRUE(Umo_StyleSheet_takeChanged(s.sheet));

    Umo_StyleSheet_setChangeCallback(s.sheet, &probe, onChange);
    ASSERT_EQ(Umo_Rule_create(&rule), 0u);
    ASSERT_EQ(Umo_StyleSheet_addRule(s.sheet, &rule), 0u);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(probe.rulesSeen, 2);  // the rule is in place when the callback runs
    EXPECT_EQ(probe.lockBusy, 0);   // and the sheet's lock is not held
    EXPECT_TRUE(Umo_StyleSheet_takeChanged(s.sheet));

    // Null data switches the callback off even though a function is given, so a callback that
    // needs no data must still be registered with a non-null pointer.
    Umo_StyleSheet_setChangeCallback(s.sheet, nullptr, onChange);  // no data: no call
    ASSERT_EQ(Umo_Rule_create(&rule), 0u);
    ASSERT_EQ(Umo_StyleSheet_addRule(s.sheet, &rule), 0u);
    EXPECT_EQ(probe.calls, 1);

    Umo_Rule* none = nullptr;
    // Adding a null rule is accepted and does nothing.
    EXPECT_EQ(Umo_StyleSheet_addRule(s.sheet, &none), 0u);
}

TEST(StyleSheet, ReferencesKeepRulesAlive)
{
    // Counted before anything is made, so the check at the end covers the sheet, its rule, the
    // selector part and the text.
    std::size_t before = AllocFailure_liveBlocks();
    EngineContext ctx{};
    Umo_StyleSheet* sheet = nullptr;
    ASSERT_EQ(Umo_StyleSheet_create(&ctx, UmoOrigin_user, &sheet), 0u);
    Umo_Rule* rule = nullptr;
    ASSERT_EQ(Umo_Rule_create(&rule), 0u);
    Umo_Property text{};
    Umo_Property_setString(&text, UmoProp_fontFamily, UStr_dupNarrow("Serif"), 5);
    ASSERT_EQ(Umo_Rule_addProperty(rule, &text), 0u);
    // The rule has copied the text, so the test frees its own. Leaving this out would show up as a
    // leaked block in the last check.
    Umo_Property_free(&text);
    ASSERT_EQ(Umo_Rule_addClassPart(rule, 3), 0u);
    ASSERT_EQ(Umo_StyleSheet_addRule(sheet, &rule), 0u);

    // Two references exist after this call, and the release that follows drops one. The sheet and
    // its rules must still be usable after it.
    Umo_StyleSheet_addRef(sheet);
    Umo_StyleSheet_release(sheet);
    Umo_StyleSheet_lock(sheet);
    ASSERT_NE(Umo_StyleSheet_firstRule(sheet), nullptr);
    // The user origin's 1000 plus 1 for the class part.
    EXPECT_EQ(Umo_StyleSheet_firstRule(sheet)->priority, 1001);
    Umo_StyleSheet_unlock(sheet);
    EXPECT_EQ(Umo_StyleSheet_getBaseUrl(sheet), nullptr);
    EXPECT_EQ(Umo_StyleSheet_setBaseUrl(sheet, nullptr), 0u);
    // This is the last reference, and it takes the rules and everything they own with it.
    Umo_StyleSheet_release(sheet);
    Umo_StyleSheet_release(nullptr);
    EXPECT_EQ(AllocFailure_liveBlocks(), before);
}

// ----------------------------------------------------------------- out of memory

template <typename Op>
void expectCleanFailures(Op op)
{
    // The operation must return its error, since that is how the loop tells a failed run from a
    // successful one. Requiring more than zero failures keeps a test from passing because no
    // allocation was ever hit.
    long failing = AllocFailure_loop(op);
    EXPECT_GT(failing, 0);
}

TEST(StyleOutOfMemory, CloneSetAndCreateLeaveNothingBehind)
{
    RuleHolder source;
    ASSERT_EQ(Umo_Rule_addIdPart(source.rule, 1), 0u);
    ASSERT_EQ(Umo_Rule_addClassPart(source.rule, 2), 0u);
    Umo_Property text{};
    Umo_Property_setString(&text, UmoProp_fontFamily, UStr_dupNarrow("Sans"), 4);
    ASSERT_EQ(Umo_Rule_addProperty(source.rule, &text), 0u);
    Umo_Property w = integer(UmoProp_width, 5);
    ASSERT_EQ(Umo_Rule_addProperty(source.rule, &w), 0u);

    expectCleanFailures([&] {
        Umo_Rule* clone = nullptr;
        ErrorNumber err = Umo_Rule_clone(&clone, source.rule);
        // The pointer and the error must agree: a failed clone gives null and not a half-built
        // rule. The free below then works for both outcomes.
        EXPECT_EQ(clone == nullptr, err != 0);
        Umo_Rule_free(clone);
        return err;
    });

    // A failed set leaves the rule as it was.
    Umo_Property other{};
    Umo_Property_setString(&other, UmoProp_fontFamily, UStr_dupNarrow("Mono"), 4);
    expectCleanFailures([&] {
        Umo_Rule* rule = nullptr;
        // Each run works on a fresh clone because the set may change it. A failure while cloning
        // ends the run early, before there is anything to check.
        ErrorNumber cloned = Umo_Rule_clone(&rule, source.rule);
        if (cloned != 0)
            return cloned;
        int changed = -1;
        ErrorNumber err = Umo_Rule_setProperty(rule, &other, &changed);
        Umo_Property* now = Umo_Rule_findProperty(rule, UmoProp_fontFamily);
        EXPECT_EQ(now->data1, 4);
        // Both texts have four units, so the length cannot tell them apart and the units
        // themselves are compared. After a failure the old "Sans" must still be there, which means
        // the new copy has to be complete before the old record is given up.
        EXPECT_EQ(UStr_compareNarrowN(reinterpret_cast<const char16_t*>(now->data0), err != 0 ? "Sans" : "Mono", 4),
                  0);
        // A failed set reports 0 for changed, so a caller that looks only at this flag does not
        // act on a change that was not made.
        EXPECT_EQ(changed, err != 0 ? 0 : 1);
        EXPECT_EQ(ids(rule), ids(source.rule));
        Umo_Rule_free(rule);
        return err;
    });
    // Both texts still belong to the test, since the rules hold copies, and they can be freed only
    // after the last loop that uses them.
    Umo_Property_free(&other);
    Umo_Property_free(&text);

    expectCleanFailures([] {
        // Each run gets a new context, so a failed creation cannot affect the next attempt.
        EngineContext ctx{};
        Umo_StyleSheet* sheet = nullptr;
        ErrorNumber err = Umo_StyleSheet_create(&ctx, UmoOrigin_author, &sheet);
        EXPECT_EQ(sheet == nullptr, err != 0);
        Umo_StyleSheet_release(sheet);
        return err;
    });
}

}  // namespace
