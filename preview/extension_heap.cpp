// The memory layer of the file-browser programs. The runtime sources they
// reuse (bitmaps, tables, fonts, the data-file loader, the sd_ layer and the
// host file table) allocate through the runtime's memory entries; here every
// entry goes straight to the C library's allocator. There is no game heap,
// no pool, no allocation log and no lock, and no caller is ever a system
// game, so the file layer treats each request like an ordinary game's.
#include <stdlib.h>
#include <string.h>

#include "base/mem.h"
#include "platform/platform.h"

extern "C" {

void* qv_malloc(size_t size) { return malloc(size); }

void* qv_calloc(size_t count, size_t size) { return calloc(count, size); }

void* qv_realloc(void* ptr, size_t size) { return realloc(ptr, size); }

void qv_free(void* ptr) { free(ptr); }

// The most one file may ask for: the game heap's default ceiling, so a file
// that declares a huge body is refused before anything is allocated.
uint64_t qv_heapLimit(void) { return kQVDefaultHostHeapLimit; }

char* qv_strdup(const char* text)
{
    if (text == nullptr) return nullptr;
    size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(n));
    if (copy != nullptr) memcpy(copy, text, n);
    return copy;
}

int qv_isSystemGame(void) { return 0; }

}  // extern "C"
