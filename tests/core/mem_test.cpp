/*
 * Checks the heap string helpers and the Lua allocator at their edges: a count past the end, null
 * input, a missing format and a zero size.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/mem.h"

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
    // A marker that is never dereferenced; finding it unchanged after the call shows that nothing
    // was stored.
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
