// The allocation log: record layout, the records each entry appends, Lua
// call chains through the frame hook, clearing and the address search.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "heap_fixture.h"

namespace {

// The malloc window reads the records in place.
static_assert(offsetof(AllocInstance, frames) == 0);
static_assert(offsetof(AllocInstance, size) == 8 && sizeof(AllocInstance::size) == 8);
static_assert(offsetof(AllocInstance, address) == 16);
static_assert(offsetof(AllocInstance, frame) == 24 && sizeof(AllocInstance::frame) == 4);
static_assert(offsetof(AllocFrame, next) == 0 && offsetof(AllocFrame, source) == 8);
static_assert(offsetof(AllocFrame, name) == 16 && offsetof(AllocFrame, namewhat) == 24);
static_assert(offsetof(AllocFrame, currentline) == 32 && sizeof(AllocFrame::currentline) == 4);

struct Record {
    uint64_t size;
    void* address;
    bool hasFrames;
};

std::vector<Record> records()
{
    AllocInstance* log = nullptr;
    int n = getMemoryPoolAllocs(&log);
    std::vector<Record> out;
    for (int i = 0; i < n; ++i) out.push_back({log[i].size, log[i].address, log[i].frames != nullptr});
    return out;
}

struct LogTest : PoolHeapTest {
    void SetUp() override
    {
        PoolHeapTest::SetUp();
        clearMallocLog();
        setLogMemoryPoolAllocations(1);
    }
};

TEST_F(LogTest, EachEntryAppendsItsRecords)
{
    frameCount = 41;
    void* a = qv_malloc(100);
    void* b = qv_calloc(3, 7);
    qv_free(nullptr);
    qv_free(a);
    void* failed = qv_malloc(2 * kPoolSize);
    ASSERT_EQ(failed, nullptr);
    std::vector<Record> r = records();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0].size, 100u);
    EXPECT_EQ(r[0].address, a);
    EXPECT_EQ(r[1].size, 21u);
    EXPECT_EQ(r[1].address, b);
    EXPECT_EQ(r[2].size, 0u);  // free of null
    EXPECT_EQ(r[2].address, nullptr);
    EXPECT_EQ(r[3].size, 0u);
    EXPECT_EQ(r[3].address, a);
    EXPECT_EQ(r[4].size, 2u * kPoolSize);  // failed request: null address, size asked
    EXPECT_EQ(r[4].address, nullptr);
    AllocInstance* log = nullptr;
    getMemoryPoolAllocs(&log);
    EXPECT_EQ(log[0].frame, 41);
    EXPECT_EQ(log[0].frames, nullptr);  // no Lua state
    qv_free(b);
}

TEST_F(LogTest, ReallocLogsAFreeOnlyWhenTheBlockMoved)
{
    char* a = static_cast<char*>(qv_malloc(64));
    void* guard = qv_malloc(16);
    char* same = static_cast<char*>(qv_realloc(a, 40));  // shrinks in place
    ASSERT_EQ(same, a);
    char* moved = static_cast<char*>(qv_realloc(a, 3000));
    ASSERT_NE(moved, a);
    void* failed = qv_realloc(moved, 2 * kPoolSize);
    ASSERT_EQ(failed, nullptr);
    void* fresh = qv_realloc(nullptr, 8);
    std::vector<Record> r = records();
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[2].size, 40u);  // in place: only the new size
    EXPECT_EQ(r[2].address, a);
    EXPECT_EQ(r[3].size, 0u);  // moved: the old address freed ...
    EXPECT_EQ(r[3].address, a);
    EXPECT_EQ(r[4].size, 3000u);  // ... then the new block
    EXPECT_EQ(r[4].address, moved);
    // A failed resize leaves the old block live: no free record for it.
    EXPECT_EQ(r[5].size, 2u * kPoolSize);
    EXPECT_EQ(r[5].address, nullptr);
    EXPECT_EQ(r[6].size, 8u);
    EXPECT_EQ(r[6].address, fresh);
    qv_free(moved);
    qv_free(fresh);
    qv_free(guard);
}

TEST_F(LogTest, UnloggedEntriesAppendNothing)
{
    void* a = _malloc(10);
    void* b = _calloc(2, 2);
    a = _realloc(a, 1000);
    void* c = qv_mallocAligned(256, 10);
    _free(a);
    _free(b);
    EXPECT_TRUE(records().empty());
    setLogMemoryPoolAllocations(0);
    qv_free(c);
    qv_free(qv_malloc(5));
    EXPECT_TRUE(records().empty());
}

char frameSource[64];
char frameName[32];
int frameLevels = 0;

int fakeFrames(lua_State*, int level, QVHeapFrameInfo* info)
{
    if (level >= frameLevels) return 0;
    snprintf(frameSource, sizeof frameSource, "@main.lua#%d", level);
    snprintf(frameName, sizeof frameName, "fn%d", level);
    info->source = frameSource;
    info->name = level == 1 ? nullptr : frameName;
    info->namewhat = level == 1 ? "" : "local";
    info->currentline = 10 + level;
    return 1;
}

struct FrameLogTest : LogTest {
    int fakeState = 0;
    void SetUp() override
    {
        LogTest::SetUp();
        frameLevels = 3;
        qv_setHeapFrameHook(fakeFrames);
        L = reinterpret_cast<lua_State*>(&fakeState);
    }
};

TEST_F(FrameLogTest, AllocationsCarryTheCallChainInnermostFirst)
{
    void* a = qv_malloc(32);
    qv_free(a);
    frameLevels = 0;
    void* b = qv_malloc(32);
    AllocInstance* log = nullptr;
    ASSERT_EQ(getMemoryPoolAllocs(&log), 3);
    // The texts were copied: the hook's buffers have changed since.
    const AllocFrame* f = log[0].frames;
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->source, "@main.lua#0");
    EXPECT_STREQ(f->name, "fn0");
    EXPECT_STREQ(f->namewhat, "local");
    EXPECT_EQ(f->currentline, 10);
    f = f->next;
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->source, "@main.lua#1");
    EXPECT_EQ(f->name, nullptr);
    EXPECT_STREQ(f->namewhat, "");
    EXPECT_EQ(f->currentline, 11);
    f = f->next;
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->source, "@main.lua#2");
    EXPECT_EQ(f->next, nullptr);
    EXPECT_EQ(log[1].frames, nullptr);  // frees never carry frames
    EXPECT_EQ(log[2].frames, nullptr);  // the stack walk found no level
    qv_free(b);
}

TEST_F(FrameLogTest, ClearingFreesTheRecordsAndTheirFrames)
{
    for (int i = 0; i < 3000; ++i) qv_free(qv_malloc(static_cast<size_t>(i % 50)));
    EXPECT_EQ(getMemoryPoolAllocs(nullptr), 6000);
    clearMallocLog();
    AllocInstance* log = reinterpret_cast<AllocInstance*>(1);
    EXPECT_EQ(getMemoryPoolAllocs(&log), 0);
    EXPECT_EQ(log, nullptr);
    qv_free(qv_malloc(1));
    EXPECT_EQ(getMemoryPoolAllocs(nullptr), 2);
}

TEST_F(FrameLogTest, AddressSearchPrintsEveryRecordWhoseBlockHoldsIt)
{
    frameLevels = 2;
    frameCount = 7;
    char* a = static_cast<char*>(qv_malloc(100));
    frameLevels = 0;
    frameCount = 8;
    char* b = static_cast<char*>(qv_malloc(50));
    char expected[512];
    snprintf(expected, sizeof expected,
             "frame 7: 100 bytes alloced at %p\n\t@main.lua#0 fn0:10\n\t@main.lua#1 (null):11\n", static_cast<void*>(a));
    testing::internal::CaptureStdout();
    findAddressInMallocLog(a + 99);
    findAddressInMallocLog(a + 100);  // one past the block as asked for
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, expected);
    qv_free(a);
    qv_free(b);
}

}  // namespace
