// The memory layer of the file-browser programs. The runtime sources they
// reuse (bitmaps, tables, fonts, the data-file loader, the sd_ layer and the
// host file table) allocate through the runtime's memory entries; here every
// entry goes straight to the C library's allocator. There is no game heap,
// no pool, no allocation log and no lock, and no caller is ever a system
// game, so the file layer treats each request like an ordinary game's.
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "base/mem.h"
#include "platform/platform.h"

namespace {

// Every block the runtime's loaders take counts against one budget, the
// same 512 MiB the process limit gives: a small file that inflates to far
// more than it holds is refused at its allocation, whatever the process
// limit is (a sanitizer build has none).
constexpr size_t kBudget = size_t(512) << 20;
std::atomic<size_t> live{0};

bool take(size_t bytes)
{
    size_t now = live.load(std::memory_order_relaxed);
    do {
        if (bytes > kBudget - now) return false;
    } while (!live.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
    return true;
}

// Never below zero, whatever a caller hands back.
void give(size_t bytes)
{
    size_t now = live.load(std::memory_order_relaxed);
    while (!live.compare_exchange_weak(now, now > bytes ? now - bytes : 0, std::memory_order_relaxed)) {
    }
}

// A block's budget is what the allocator really holds for it.
void* counted(void* block)
{
    if (block != nullptr && !take(malloc_usable_size(block))) {
        free(block);
        return nullptr;
    }
    return block;
}

}  // namespace

extern "C" {

void* qv_malloc(size_t size) { return size > kBudget ? nullptr : counted(malloc(size)); }

void* qv_calloc(size_t count, size_t size)
{
    if (size != 0 && count > kBudget / size) return nullptr;
    return counted(calloc(count, size));
}

void* qv_realloc(void* ptr, size_t size)
{
    if (ptr == nullptr) return qv_malloc(size);
    if (size > kBudget) return nullptr;
    // The growth is taken from the budget before the block moves, so a
    // refusal leaves the old block as it was.
    const size_t before = malloc_usable_size(ptr);
    const size_t growth = size > before ? size - before : 0;
    if (growth > 0 && !take(growth)) return nullptr;
    void* grown = realloc(ptr, size);
    if (grown == nullptr) {
        give(growth);
        return nullptr;
    }
    const size_t after = malloc_usable_size(grown);
    if (after > before + growth)
        live.fetch_add(after - before - growth, std::memory_order_relaxed);
    else
        give(before + growth - after);
    return grown;
}

void qv_free(void* ptr)
{
    if (ptr == nullptr) return;
    give(malloc_usable_size(ptr));
    free(ptr);
}

// The most one file may ask for: the budget, so a file that declares a
// huge body is refused before anything is allocated.
uint64_t qv_heapLimit(void) { return kBudget; }

char* qv_strdup(const char* text)
{
    if (text == nullptr) return nullptr;
    size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(qv_malloc(n));
    if (copy != nullptr) memcpy(copy, text, n);
    return copy;
}

int qv_isSystemGame(void) { return 0; }

}  // extern "C"
