// The allocation log: record layout, the records each entry appends, Lua
// call chains through the frame hook, clearing and the address search.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <unordered_map>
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

// What the log shows of the blocks still live: address -> (size of the
// block's latest record, the call chain of its first), as the malloc window
// replays it.
struct Shown {
    uint64_t size;
    const AllocFrame* frames;
};

std::unordered_map<void*, Shown> liveInLog()
{
    AllocInstance* log = nullptr;
    int n = getMemoryPoolAllocs(&log);
    std::unordered_map<void*, Shown> live;
    for (int i = 0; i < n; ++i) {
        auto found = live.find(log[i].address);
        if (log[i].size == 0) {
            if (found != live.end()) live.erase(found);
        } else if (found != live.end()) {
            found->second.size = log[i].size;
        } else {
            live[log[i].address] = {log[i].size, log[i].frames};
        }
    }
    return live;
}

// Levels whose line depends on a counter the test moves, so blocks get
// call chains of their own.
int frameLine = 0;

int movingFrames(lua_State*, int level, QVHeapFrameInfo* info)
{
    if (level >= 3) return 0;
    static const char* const sources[] = {"@churn.lua", "@lib.lua", "@main.lua"};
    info->source = sources[level];
    info->name = level == 2 ? nullptr : "f";
    info->namewhat = "local";
    info->currentline = level == 0 ? frameLine : 100 + level;
    return 1;
}

TEST_F(FrameLogTest, AMillionPairsLeaveTheLiveBlocksAndABoundedHistory)
{
    qv_setHeapFrameHook(movingFrames);
    constexpr int kLive = 300;
    std::vector<std::pair<void*, size_t>> kept;
    for (int i = 0; i < kLive; ++i) {
        frameLine = 1000 + i;
        size_t size = 8 + static_cast<size_t>(i % 40);
        kept.push_back({qv_malloc(size), size});
        ASSERT_NE(kept.back().first, nullptr);
    }
    // Half the kept blocks resized in place, again and again: a live block's
    // row shows its first call chain and its latest size.
    for (int round = 0; round < 50; ++round)
        for (int i = 0; i < kLive; i += 2) ASSERT_EQ(qv_realloc(kept[i].first, kept[i].second - round % 4), kept[i].first);
    for (int i = 0; i < kLive; i += 2) kept[i].second -= 49 % 4;

    // The churn: alloc/free pairs from 64 call sites; the last pairs are the
    // history the log must still hold.
    constexpr int kPairs = 1000000;
    std::vector<std::pair<void*, uint64_t>> recent;  // (address, size) of the last records
    size_t steadyBytes = 0, peakBytes = 0;
    int peakRecords = 0;
    for (int i = 0; i < kPairs; ++i) {
        frameLine = i % 64;
        size_t size = 16 + static_cast<size_t>(i % 200);
        void* p = qv_malloc(size);
        ASSERT_NE(p, nullptr);
        qv_free(p);
        if (i >= kPairs - kQVMallocLogHistory) {
            recent.push_back({p, size});
            recent.push_back({p, 0});
        }
        if (i == kPairs / 10) steadyBytes = qv_mallocLogBytes();
        if (i > kPairs / 10 && i % 1000 == 0) {
            peakBytes = std::max(peakBytes, qv_mallocLogBytes());
            peakRecords = std::max(peakRecords, getMemoryPoolAllocs(nullptr));
        }
    }
    // The log's size is set by what it keeps, not by how much went by: the
    // last 90% of the run grew it no further than the first 10% had.
    EXPECT_LE(peakBytes, steadyBytes);
    const int liveRecords = kLive + kLive / 2;  // a first and a latest record for the resized ones
    EXPECT_LE(peakRecords, 2 * (liveRecords + 3 * kQVMallocLogHistory));

    AllocInstance* log = nullptr;
    int n = getMemoryPoolAllocs(&log);
    ASSERT_GE(n, static_cast<int>(recent.size()));
    // The most recent records are all there, in order.
    const AllocInstance* tail = log + (n - static_cast<int>(recent.size()));
    for (size_t i = 0; i < recent.size(); ++i) {
        ASSERT_EQ(tail[i].address, recent[i].first) << i;
        ASSERT_EQ(tail[i].size, recent[i].second) << i;
    }
    // Chains are shared: the same call site, the same frames.
    EXPECT_EQ(tail[0].frames, tail[2 * 64].frames);
    EXPECT_NE(tail[0].frames, tail[2].frames);
    EXPECT_EQ(tail[0].frames->next, tail[2].frames->next) << "the outer levels are shared too";

    // Every kept block is listed with its size and the chain it was
    // allocated with; nothing freed shows as live.
    std::unordered_map<void*, Shown> live = liveInLog();
    EXPECT_EQ(live.size(), kept.size());
    for (int i = 0; i < kLive; ++i) {
        auto found = live.find(kept[i].first);
        ASSERT_NE(found, live.end()) << i;
        EXPECT_EQ(found->second.size, kept[i].second) << i;
        const AllocFrame* f = found->second.frames;
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f->source, "@churn.lua");
        EXPECT_EQ(f->currentline, 1000 + i);
        ASSERT_NE(f->next, nullptr);
        EXPECT_STREQ(f->next->source, "@lib.lua");
        ASSERT_NE(f->next->next, nullptr);
        EXPECT_EQ(f->next->next->name, nullptr);
        EXPECT_EQ(f->next->next->next, nullptr);
    }

    for (auto& block : kept) qv_free(block.first);
    clearMallocLog();
    EXPECT_EQ(qv_mallocLogBytes(), 0u);
}

TEST_F(FrameLogTest, AFreedBlockLeavesOnceItsFreeIsOutOfTheHistory)
{
    void* early = qv_malloc(40);
    qv_free(early);
    void* live = qv_malloc(50);
    AllocInstance* log = nullptr;
    ASSERT_EQ(getMemoryPoolAllocs(&log), 3);
    // Enough events to push the early free out of the history and make the
    // log compact, with nothing else live.
    for (int i = 0; i < 8 * kQVMallocLogHistory; ++i) qv_free(qv_malloc(24));
    int n = getMemoryPoolAllocs(&log);
    EXPECT_LT(n, 8 * kQVMallocLogHistory) << "the log was compacted";
    int liveRecords = 0;
    for (int i = 0; i < n; ++i) {
        if (log[i].address == live) {
            ++liveRecords;
            EXPECT_EQ(i, 0) << "the live block's record leads";
        }
        EXPECT_NE(log[i].size, 40u) << "the early block is gone";
    }
    EXPECT_EQ(liveRecords, 1);
    qv_free(live);
}

TEST_F(FrameLogTest, OtherThreadsLogWhileTheGameThreadReadsTheLog)
{
    // Threads that allocate and free with the log on while this (game)
    // thread reads the log as the malloc window does, under the heap's lock,
    // chains and texts included.
    qv_setHeapFrameHook(movingFrames);
    constexpr int kThreads = 3;
    std::atomic<int> running{kThreads};
    std::vector<void*> keptBy[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &running, &keptBy] {
            for (int i = 0; i < 20000; ++i) {
                void* p = qv_malloc(16 + static_cast<size_t>((i + t) % 64));
                if (i % 500 == 0)
                    keptBy[t].push_back(p);
                else
                    qv_free(p);
            }
            --running;
        });
    }
    size_t textBytes = 0;
    while (running.load() != 0) {
        qv_malloc_lock();
        AllocInstance* log = nullptr;
        int n = getMemoryPoolAllocs(&log);
        for (int i = 0; i < n; ++i)
            for (const AllocFrame* f = log[i].frames; f != nullptr; f = f->next) textBytes += strlen(f->source);
        qv_malloc_unlock();
        qv_free(qv_malloc(8));
    }
    for (auto& t : threads) t.join();
    EXPECT_GT(textBytes, 0u);
    std::unordered_map<void*, Shown> live = liveInLog();
    size_t keptCount = 0;
    for (const auto& kept : keptBy) {
        for (void* p : kept) {
            ASSERT_NE(live.find(p), live.end());
            EXPECT_STREQ(live[p].frames->source, "@churn.lua");
            ++keptCount;
        }
    }
    EXPECT_EQ(live.size(), keptCount);
    for (auto& kept : keptBy)
        for (void* p : kept) qv_free(p);
}

}  // namespace
