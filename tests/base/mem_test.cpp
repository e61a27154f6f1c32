/*
 * Checks the heap's string helpers, its clearing routine and its Lua allocator, mostly at their
 * edges: null input, zero size and failed allocation. Strings that the helpers return are released
 * with qv_free. The HeapOnSmallPool tests run on the PoolHeapTest fixture, where memory can run
 * out and use can be counted.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base/mem.h"
#include "heap_fixture.h"

TEST(HeapStrings, StrndupStopsAtCountOrEnd)
{
    char* two = qv_strndup("abc", 2);
    char* whole = qv_strndup("abc", 5);
    EXPECT_STREQ(two, "ab");
    EXPECT_STREQ(whole, "abc");
    EXPECT_EQ(qv_strndup(nullptr, 3), nullptr);
    qv_free(two);
    qv_free(whole);
}

TEST(HeapStrings, AsprintfWithoutFormatStoresNothing)
{
    // A marker that is never dereferenced: finding it unchanged shows that nothing was stored.
    char* out = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(qv_asprintf(&out, nullptr), 0);
    EXPECT_EQ(out, reinterpret_cast<char*>(0x1));
    EXPECT_EQ(qv_asprintf(&out, "%d-%s", 42, "x"), 4);
    EXPECT_STREQ(out, "42-x");
    qv_free(out);
}

TEST(HeapLuaAllocator, ZeroSizeWithNullDoesNothing)
{
    EXPECT_EQ(qv_luarealloc(nullptr, nullptr, 0, 0), nullptr);
}

TEST(HeapStrings, StrdupCopiesAndNullStaysNull)
{
    char* copy = qv_strdup("quorvane");
    EXPECT_STREQ(copy, "quorvane");
    EXPECT_EQ(qv_strdup(nullptr), nullptr);
    qv_free(copy);
}

TEST(HeapStrings, ZeroizeClearsTheBuffer)
{
    char secret[] = "token";
    qv_zeroize(secret, sizeof secret);
    for (char c : secret) EXPECT_EQ(c, 0);
    qv_zeroize(nullptr, 10);
}

struct HeapOnSmallPool : PoolHeapTest {};

TEST_F(HeapOnSmallPool, AsprintfReportsAFailedAllocation)
{
    // The field width asks for a string twice the size of the pool, so the allocation cannot
    // succeed.
    char* out = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(qv_asprintf(&out, "%*s", static_cast<int>(2 * kPoolSize), ""), -1);
    EXPECT_EQ(out, reinterpret_cast<char*>(0x1));
}

TEST_F(HeapOnSmallPool, LuaAllocatorFreesOnZeroAndResizesOtherwise)
{
    // Logging is switched on before the first allocation, so that allocating, resizing and freeing
    // give at least three records.
    setLogMemoryPoolAllocations(1);
    char* p = static_cast<char*>(qv_luarealloc(nullptr, nullptr, 0, 24));
    ASSERT_NE(p, nullptr);
    memcpy(p, "abc", 4);
    p = static_cast<char*>(qv_luarealloc(nullptr, p, 24, 4000));
    EXPECT_STREQ(p, "abc");
    EXPECT_EQ(qv_luarealloc(nullptr, p, 4000, 0), nullptr);
    int32_t used = -1;
    qv_getMemoryUsed(&used, nullptr);
    EXPECT_EQ(used, 0);
    AllocInstance* log = nullptr;
    int n = getMemoryPoolAllocs(&log);
    ASSERT_GE(n, 3);
    EXPECT_EQ(log[n - 1].size, 0u);  // the last record is the free
    EXPECT_EQ(log[n - 1].address, p);
}
