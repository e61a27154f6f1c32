/*
 * Exercises the growable pointer, integer and rectangle arrays and the block-based object cache
 * through their C functions, checking both return values and the count, capacity and data fields.
 * Tests set up a structure of their own with init, drive it and release it with deinit, so no
 * state passes between them. The cache keeps its blocks, objects and free objects in such arrays,
 * so its tests read those fields the same way, and rely on the array behaviour checked before
 * them. Small helpers copy an array into a vector, so that one comparison covers length, order and
 * values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "base/datastructs.h"

namespace {

// Distinct fake pointers; the arrays never dereference their elements.
void* P(uintptr_t n) { return reinterpret_cast<void*>(n * 16); }

// Copies count elements, not capacity, so unused slots never reach a comparison. An array with
// null data and count 0 gives an empty vector.
std::vector<void*> contents(const QVPtrArray& a) { return std::vector<void*>(a.data, a.data + a.count); }
std::vector<int32_t> contents(const QVIntArray& a) { return std::vector<int32_t>(a.data, a.data + a.count); }

// The key is what the callbacks compare; the serial tells apart items with equal keys, which makes
// their relative order visible.
struct Keyed {
    int key;
    int serial;
};

// The arguments are the stored pointers themselves, not addresses of array slots as qsort would
// pass. The sign of the difference gives the order, which holds for the small keys used here; keys
// far apart could overflow the subtraction.
int compareKeys(const void* a, const void* b)
{
    return static_cast<const Keyed*>(a)->key - static_cast<const Keyed*>(b)->key;
}

int compareNothing(const void*, const void*) { return 0; }

// The two arguments have different types: first the int being looked for, then a stored element.
// Swapping them would read the wrong struct. Zero means a match, as in a compare function, and the
// order of unequal keys is not reported.
int matchesKey(const void* key, const void* element)
{
    return *static_cast<const int*>(key) == static_cast<const Keyed*>(element)->key ? 0 : 1;
}

// Compares bytes rather than float values, so 0.0f and -0.0f count as different. The tests expect
// rectangles back bit for bit.
bool sameRect(QVRect a, QVRect b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Growth and storage, the same for all three arrays

TEST(ArrayGrowth, CapacityZeroMeansOneAndDoublesWhenFull)
{
    QVPtrArray p;
    QVIntArray n;
    QVRectArray r;
    qv_ptrArray_init(&p, 0);
    qv_intArray_init(&n, 0);
    qv_rectArray_init(&r, 0);
    EXPECT_EQ(p.capacity, 1u);
    EXPECT_EQ(n.capacity, 1u);
    EXPECT_EQ(r.capacity, 1u);
    // Capacity after each add, starting from 1: the second add finds 1 full and doubles to 2, the
    // third doubles to 4, the fourth still fits, and the fifth doubles to 8.
    const uint32_t expected[] = {1, 2, 4, 4, 8};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(qv_ptrArray_add(&p, P(i + 1)), 1);
        EXPECT_EQ(qv_intArray_add(&n, static_cast<int32_t>(i)), 1);
        // Multiplying by 1.0f makes the value a float; brace initialization would reject the
        // unsigned counter as a narrowing conversion.
        EXPECT_EQ(qv_rectArray_add(&r, QVRect{1.0f * i, 0.0f, 0.0f, 0.0f}), 1);
        EXPECT_EQ(p.capacity, expected[i]);
        EXPECT_EQ(n.capacity, expected[i]);
        EXPECT_EQ(r.capacity, expected[i]);
    }
    EXPECT_EQ(p.count, 5u);
    qv_ptrArray_deinit(&p);
    qv_intArray_deinit(&n);
    qv_rectArray_deinit(&r);
    // Deinit also clears the fields, which leaves the structure in the no-storage state that the
    // next test starts from.
    EXPECT_EQ(p.data, nullptr);
    EXPECT_EQ(p.capacity, 0u);
}

TEST(ArrayGrowth, ArrayWithoutStorageAllocatesOnItsNextAdd)
{
    // What an array whose first allocation failed looks like: no storage.
    QVPtrArray p = {nullptr, 0, 0};
    EXPECT_EQ(qv_ptrArray_pop(&p), nullptr);
    // Index 0 equals the count of an empty array, so this insert is a valid append and has to
    // obtain storage first.
    EXPECT_EQ(qv_ptrArray_insertAtIndex(&p, P(1), 0), 1);
    EXPECT_EQ(qv_ptrArray_add(&p, P(2)), 1);
    EXPECT_EQ(contents(p), (std::vector<void*>{P(1), P(2)}));
    qv_ptrArray_deinit(&p);
    qv_ptrArray_deinit(&p);  // twice, and on null, is harmless
    qv_ptrArray_deinit(nullptr);
}

TEST(ArrayGrowth, ResetEmptiesAndSizesStorage)
{
    QVIntArray n;
    qv_intArray_init(&n, 2);
    // Nine adds outgrow the starting capacity of 2, so the reset to 3 below has to shrink the
    // storage as well as empty it.
    for (int i = 0; i < 9; ++i) qv_intArray_add(&n, i);
    qv_intArray_reset(&n, 3);
    EXPECT_EQ(n.count, 0u);
    EXPECT_EQ(n.capacity, 3u);
    // A reset to zero is raised to one, just as in init, and the array stays usable for the add
    // that follows.
    qv_intArray_reset(&n, 0);
    EXPECT_EQ(n.capacity, 1u);
    EXPECT_EQ(qv_intArray_add(&n, 42), 1);
    EXPECT_EQ(qv_intArray_valueAtIndex(&n, 0), 42);

    QVPtrArray p;
    qv_ptrArray_init(&p, 4);
    qv_ptrArray_add(&p, P(1));
    // Removing all elements keeps the storage at 4; a reset is what changes the capacity.
    qv_ptrArray_removeAll(&p);
    EXPECT_EQ(p.count, 0u);
    EXPECT_EQ(p.capacity, 4u);
    qv_ptrArray_reset(&p, 100);
    EXPECT_EQ(p.capacity, 100u);
    qv_ptrArray_deinit(&p);
    qv_intArray_deinit(&n);
}

// ---------------------------------------------------------------------------
// Pointer array

TEST(PtrArray, InsertAtIndexMovesLaterElementsUp)
{
    // Index 3 equals the count and appends, while 4 would leave a gap and is refused. A result of
    // 0 goes with unchanged contents.
    struct Case {
        int index;
        int result;
        std::vector<uintptr_t> after;
    } cases[] = {
        {0, 1, {9, 1, 2, 3}},  {1, 1, {1, 9, 2, 3}}, {3, 1, {1, 2, 3, 9}},
        {-1, 0, {1, 2, 3}},    {4, 0, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        QVPtrArray a;
        // Three elements fill this capacity exactly, so the successful inserts have to grow the
        // storage and shift elements in the same call.
        qv_ptrArray_init(&a, 3);
        for (uintptr_t v : {1, 2, 3}) qv_ptrArray_add(&a, P(v));
        EXPECT_EQ(qv_ptrArray_insertAtIndex(&a, P(9), c.index), c.result) << c.index;
        std::vector<void*> expected;
        for (uintptr_t v : c.after) expected.push_back(P(v));
        EXPECT_EQ(contents(a), expected) << c.index;
        qv_ptrArray_deinit(&a);
    }
}

TEST(PtrArray, RemovalByPointerAndByIndex)
{
    QVPtrArray a;
    qv_ptrArray_init(&a, 2);
    for (uintptr_t v : {1, 2, 3, 2, 4}) qv_ptrArray_push(&a, P(v));

    EXPECT_EQ(qv_ptrArray_remove(&a, P(2)), P(2));  // the first of two
    EXPECT_EQ(contents(a), (std::vector<void*>{P(1), P(3), P(2), P(4)}));
    EXPECT_EQ(qv_ptrArray_remove(&a, P(7)), nullptr);

    // Index 4 equals the count: valid for an insert, but there is no element there to remove.
    for (int bad : {-1, 4, 100}) EXPECT_EQ(qv_ptrArray_removeElementAtIndex(&a, bad), nullptr) << bad;
    EXPECT_EQ(a.count, 4u);
    EXPECT_EQ(qv_ptrArray_removeElementAtIndex(&a, 0), P(1));
    // The removal at 0 has shifted the rest down to 3, 2, 4, so index 2 now names the last
    // element.
    EXPECT_EQ(qv_ptrArray_removeElementAtIndex(&a, 2), P(4));
    EXPECT_EQ(contents(a), (std::vector<void*>{P(3), P(2)}));

    EXPECT_EQ(qv_ptrArray_pop(&a), P(2));
    EXPECT_EQ(qv_ptrArray_pop(&a), P(3));
    EXPECT_EQ(qv_ptrArray_pop(&a), nullptr);
    qv_ptrArray_deinit(&a);
}

TEST(PtrArray, LookupsFindTheFirstMatch)
{
    Keyed items[] = {{5, 0}, {7, 1}, {5, 2}};
    QVPtrArray a;
    qv_ptrArray_init(&a, 4);
    for (Keyed& k : items) qv_ptrArray_add(&a, &k);
    // The same pointer now sits at indexes 0 and 3, so a search from the end would return 3 where
    // 0 is expected.
    qv_ptrArray_add(&a, &items[0]);

    EXPECT_EQ(qv_ptrArray_indexOfElement(&a, &items[0]), 0);
    EXPECT_EQ(qv_ptrArray_indexOfElement(&a, &items[2]), 2);
    EXPECT_EQ(qv_ptrArray_indexOfElement(&a, nullptr), -1);
    EXPECT_EQ(qv_ptrArray_exists(&a, &items[1]), 1);
    EXPECT_EQ(qv_ptrArray_exists(&a, P(3)), 0);

    int seven = 7, five = 5, none = 6;
    EXPECT_EQ(qv_ptrArray_indexOfComparedElement(&a, &seven, matchesKey), 1);
    // Items 0 and 2 both have key 5; the lower index must win.
    EXPECT_EQ(qv_ptrArray_indexOfComparedElement(&a, &five, matchesKey), 0);
    EXPECT_EQ(qv_ptrArray_indexOfComparedElement(&a, &none, matchesKey), -1);
    // A missing compare function gives "not found", even though an element with key 5 is present.
    EXPECT_EQ(qv_ptrArray_indexOfComparedElement(&a, &five, nullptr), -1);
    qv_ptrArray_deinit(&a);
}

TEST(PtrArray, AddUniqueRefusesAPointerAlreadyPresent)
{
    QVPtrArray a;
    qv_ptrArray_init(&a, 1);
    EXPECT_EQ(qv_ptrArray_addUnique(&a, P(1)), 1);
    EXPECT_EQ(qv_ptrArray_addUnique(&a, P(2)), 1);
    EXPECT_EQ(qv_ptrArray_addUnique(&a, P(1)), 0);
    EXPECT_EQ(contents(a), (std::vector<void*>{P(1), P(2)}));
    qv_ptrArray_deinit(&a);
}

TEST(PtrArray, AddUniqueSortedPutsEqualsInArrivalOrder)
{
    Keyed items[] = {{3, 0}, {1, 1}, {3, 2}, {2, 3}, {0, 4}, {3, 5}};
    QVPtrArray a;
    qv_ptrArray_init(&a, 1);
    // Uniqueness goes by pointer, not by key: the three items with key 3 are all accepted.
    for (Keyed& k : items) EXPECT_EQ(qv_ptrArray_addUniqueSorted(&a, &k, compareKeys), 1);
    EXPECT_EQ(qv_ptrArray_addUniqueSorted(&a, &items[3], compareKeys), 0);
    std::vector<int> serials;
    for (void* e : contents(a)) serials.push_back(static_cast<Keyed*>(e)->serial);
    // Sorted by key, the serials are 4 (key 0), 1 (key 1), 3 (key 2), then 0, 2, 5, the three
    // items with key 3 in the order they were added.
    EXPECT_EQ(serials, (std::vector<int>{4, 1, 3, 0, 2, 5}));

    // A compare that finds everything equal appends at the end.
    QVPtrArray b;
    qv_ptrArray_init(&b, 1);
    for (uintptr_t v : {3, 1, 2}) qv_ptrArray_addUniqueSorted(&b, P(v), compareNothing);
    EXPECT_EQ(contents(b), (std::vector<void*>{P(3), P(1), P(2)}));
    qv_ptrArray_deinit(&a);
    qv_ptrArray_deinit(&b);
}

// ---------------------------------------------------------------------------
// Integer array

TEST(IntArray, AddSortedPlacesBeforeEqualValues)
{
    // The cases cover a value landing in the middle next to an equal one, in an empty array, at
    // the front, at the end, and before negative numbers.
    struct Case {
        std::vector<int32_t> before;
        int32_t value;
        std::vector<int32_t> after;
    } cases[] = {
        {{1, 5, 7}, 5, {1, 5, 5, 7}}, {{}, 4, {4}},          {{2, 3}, 1, {1, 2, 3}},
        {{2, 3}, 9, {2, 3, 9}},       {{-5, 0}, -7, {-7, -5, 0}},
    };
    for (const Case& c : cases) {
        QVIntArray a;
        qv_intArray_init(&a, 1);
        // Plain adds keep the listed order, so each before list must already be ascending for the
        // sorted insert to have a proper place.
        for (int32_t v : c.before) qv_intArray_add(&a, v);
        EXPECT_EQ(qv_intArray_addSorted(&a, c.value), 1);
        EXPECT_EQ(contents(a), c.after);
        qv_intArray_deinit(&a);
    }
}

TEST(IntArray, BadIndexesGiveZeroAndChangeNothing)
{
    QVIntArray a;
    qv_intArray_init(&a, 4);
    for (int32_t v : {10, 20, 30}) qv_intArray_push(&a, v);
    // With three elements, 3 is the first index past the end.
    for (int bad : {-1, 3, 50}) {
        EXPECT_EQ(qv_intArray_removeElementAtIndex(&a, bad), 0) << bad;
        EXPECT_EQ(qv_intArray_valueAtIndex(&a, bad), 0) << bad;
        // The setter's result is not looked at, so the contents check after the loop is what shows
        // that 99 was not written.
        qv_intArray_setValueAtIndex(&a, bad, 99);
    }
    EXPECT_EQ(contents(a), (std::vector<int32_t>{10, 20, 30}));

    qv_intArray_setValueAtIndex(&a, 1, 21);
    EXPECT_EQ(qv_intArray_removeElementAtIndex(&a, 0), 10);
    EXPECT_EQ(contents(a), (std::vector<int32_t>{21, 30}));
    EXPECT_EQ(qv_intArray_pop(&a), 30);
    qv_intArray_removeAll(&a);
    // An empty array pops 0, which is also a legal element; callers that store zeros need the
    // count to tell the two apart.
    EXPECT_EQ(qv_intArray_pop(&a), 0);
    EXPECT_EQ(a.capacity, 4u);
    qv_intArray_deinit(&a);
}

// ---------------------------------------------------------------------------
// Rect array

TEST(RectArray, RectsPassByValueAndBadIndexesGiveZero)
{
    const QVRect zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const QVRect r1 = {1.5f, -2.0f, 10.0f, 20.0f}, r2 = {3.0f, 4.0f, 5.0f, 6.0f}, r3 = {7.0f, 8.0f, 9.0f, 1.0f};
    QVRectArray a;
    qv_rectArray_init(&a, 1);
    // Starting from capacity 1, these adds make the array grow, so the checks below also show that
    // rectangles survive the move.
    for (QVRect r : {r1, r2, r3}) qv_rectArray_add(&a, r);

    EXPECT_TRUE(sameRect(qv_rectArray_valueAtIndex(&a, 1), r2));
    for (int bad : {-1, 3}) {
        EXPECT_TRUE(sameRect(qv_rectArray_valueAtIndex(&a, bad), zero)) << bad;
        EXPECT_TRUE(sameRect(qv_rectArray_removeElementAtIndex(&a, bad), zero)) << bad;
    }
    EXPECT_TRUE(sameRect(qv_rectArray_removeElementAtIndex(&a, 0), r1));
    // Removing r1 moved r2 down to index 0, leaving r2, r3; the pops then return r3, r2 and
    // finally the zero rectangle.
    EXPECT_TRUE(sameRect(qv_rectArray_valueAtIndex(&a, 0), r2));
    EXPECT_TRUE(sameRect(qv_rectArray_pop(&a), r3));
    EXPECT_TRUE(sameRect(qv_rectArray_pop(&a), r2));
    EXPECT_TRUE(sameRect(qv_rectArray_pop(&a), zero));
    qv_rectArray_add(&a, r1);
    qv_rectArray_removeAll(&a);
    EXPECT_EQ(a.count, 0u);
    qv_rectArray_reset(&a, 0);
    EXPECT_EQ(a.capacity, 1u);
    qv_rectArray_deinit(&a);
}

// ---------------------------------------------------------------------------
// Object cache

namespace {

// The members take 28 bytes, and alignment of the double can pad the struct beyond that. Address
// checks such as first + 3 hold only if the cache steps by the full sizeof(Thing).
struct Thing {
    double value;
    char name[20];
};

}  // namespace

TEST(ObjectCache, HandsOutEachBlockFromTheHighestAddressDown)
{
    QVObjectCache cache;
    qv_objectCache_init(&cache, 4, sizeof(Thing));
    // The first block exists right after init, before any object is asked for.
    ASSERT_EQ(cache.blocks.count, 1u);
    Thing* first = static_cast<Thing*>(cache.blocks.data[0]);

    std::vector<Thing*> taken;
    for (int i = 0; i < 4; ++i) taken.push_back(static_cast<Thing*>(qv_objectCache_dequeObject(&cache)));
    EXPECT_EQ(taken, (std::vector<Thing*>{first + 3, first + 2, first + 1, first}));
    EXPECT_EQ(cache.blocks.count, 1u);

    // The first block is used up, so this call adds a second block of four and starts at its
    // highest object.
    Thing* fifth = static_cast<Thing*>(qv_objectCache_dequeObject(&cache));
    ASSERT_EQ(cache.blocks.count, 2u);
    EXPECT_EQ(fifth, static_cast<Thing*>(cache.blocks.data[1]) + 3);
    // Every object is a whole Thing (the sanitizer checks the bounds).
    for (Thing* t : taken) std::memset(t, 0xAB, sizeof(Thing));

    // Three objects of the second block are still free, yet the one just released comes back
    // first: the latest release is reused before older free objects.
    qv_objectCache_releaseObject(&cache, first + 1);
    EXPECT_EQ(qv_objectCache_dequeObject(&cache), first + 1);
    qv_objectCache_deinit(&cache);
}

TEST(ObjectCache, ReleaseAllFreesEveryObjectLastBlockFirst)
{
    QVObjectCache cache;
    qv_objectCache_init(&cache, 4, sizeof(Thing));
    // Six objects use up the first block and half of the second, so two objects are already free
    // when everything is released.
    for (int i = 0; i < 6; ++i) qv_objectCache_dequeObject(&cache);
    ASSERT_EQ(cache.blocks.count, 2u);
    qv_objectCache_releaseAllObjects(&cache);

    Thing* second = static_cast<Thing*>(cache.blocks.data[1]);
    std::set<void*> seen;
    void* firstOut = qv_objectCache_dequeObject(&cache);
    EXPECT_EQ(firstOut, second + 3);
    seen.insert(firstOut);
    for (int i = 1; i < 8; ++i) seen.insert(qv_objectCache_dequeObject(&cache));
    // Eight different addresses show that no object was listed as free twice, which could happen
    // to the two that were never handed out. No third block was needed either.
    EXPECT_EQ(seen.size(), 8u);
    EXPECT_EQ(cache.blocks.count, 2u);
    qv_objectCache_deinit(&cache);
}

TEST(ObjectCache, ResetKeepsOnlyTheFirstBlock)
{
    QVObjectCache cache;
    qv_objectCache_init(&cache, 4, sizeof(Thing));
    Thing* first = static_cast<Thing*>(cache.blocks.data[0]);
    // Three blocks hold 12 objects, so the thirteenth forces a fourth.
    for (int i = 0; i < 13; ++i) qv_objectCache_dequeObject(&cache);
    ASSERT_EQ(cache.blocks.count, 4u);

    qv_objectCache_reset(&cache);
    EXPECT_EQ(cache.blocks.count, 1u);
    EXPECT_EQ(cache.blocks.data[0], first);
    // The object list runs upwards through the block, while objects are handed out downwards from
    // first + 3.
    EXPECT_EQ(contents(cache.allObjects), (std::vector<void*>{first, first + 1, first + 2, first + 3}));
    EXPECT_EQ(cache.freeObjects.capacity, 4u);
    for (int i = 3; i >= 0; --i) EXPECT_EQ(qv_objectCache_dequeObject(&cache), first + i);
    EXPECT_EQ(cache.blocks.count, 1u);
    qv_objectCache_deinit(&cache);
}

TEST(ObjectCache, CacheThatMakesNoObjectsHandsOutNull)
{
    struct Case {
        int perBlock, size;
    } cases[] = {{0, 16}, {-3, 16}, {4, 0}};
    for (const Case& c : cases) {
        QVObjectCache cache;
        qv_objectCache_init(&cache, c.perBlock, c.size);
        EXPECT_EQ(qv_objectCache_dequeObject(&cache), nullptr) << c.perBlock << "x" << c.size;
        EXPECT_EQ(cache.blocks.count, 0u);
        // Capacities are unsigned, so -3 carried straight into one would become a number in the
        // billions; this bound catches that.
        EXPECT_LE(cache.freeObjects.capacity, 16u);
        // Both calls must cope with a cache that has no first block to refill from or keep.
        qv_objectCache_releaseAllObjects(&cache);
        qv_objectCache_reset(&cache);
        EXPECT_EQ(qv_objectCache_dequeObject(&cache), nullptr);
        qv_objectCache_deinit(&cache);
    }
}
