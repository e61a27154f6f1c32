// Puts the process-wide game heap on a small pool for one test and back on
// host memory afterwards, with the hooks, the log and L cleared, so the
// tests that follow find the heap as they expect it.
#ifndef QV_TESTS_CORE_HEAP_FIXTURE_H
#define QV_TESTS_CORE_HEAP_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>

#include "base/mem.h"
#include "system/quorvane.h"

class PoolHeapTest : public ::testing::Test {
protected:
    static constexpr int64_t kPoolSize = 1 << 20;

    void SetUp() override
    {
        setMemoryPoolSize(kPoolSize);
        resetHeap();
        qv_heap_setGameThread();
    }

    void TearDown() override
    {
        qv_setHeapCollectHook(nullptr);
        qv_setHeapFrameHook(nullptr);
        L = nullptr;
        frameCount = 0;
        setLogMemoryPoolAllocations(0);
        clearMallocLog();
        setMemoryPoolSize(0);
    }

    // Bytes between the pool start and the first 4096 boundary.
    static size_t padding()
    {
        uintptr_t s = reinterpret_cast<uintptr_t>(getMemstart());
        return static_cast<size_t>(((s + 4095) & ~uintptr_t{4095}) - s);
    }
};

#endif
