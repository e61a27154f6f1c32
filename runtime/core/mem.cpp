// Host-memory game heap. The pool allocator and the allocation log replace
// this file's bodies; the interface stays the same.
#include "core/mem.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" {

void* qv_malloc(size_t size) { return malloc(size); }
void* qv_calloc(size_t count, size_t size) { return calloc(count, size); }
void* qv_realloc(void* ptr, size_t size) { return realloc(ptr, size); }
void qv_free(void* ptr) { free(ptr); }

void* qv_luarealloc(void*, void* ptr, size_t, size_t newsize)
{
    // Lua's allocator contract: size 0 means free and return null, which plain realloc does not
    // guarantee.
    if (newsize == 0) {
        if (ptr != nullptr) qv_free(ptr);
        return nullptr;
    }
    return qv_realloc(ptr, newsize);
}

char* qv_strdup(const char* text)
{
    if (text == nullptr) return nullptr;
    size_t n = strlen(text);
    char* copy = static_cast<char*>(qv_malloc(n + 1));
    if (copy != nullptr) memcpy(copy, text, n + 1);
    return copy;
}

char* qv_strndup(const char* text, size_t n)
{
    if (text == nullptr) return nullptr;
    // Reads at most n bytes, so text needs no terminator within them: ("hello", 3) gives len 3 and
    // a zeroed 4-byte block that ends up as "hel".
    size_t len = strnlen(text, n);
    char* copy = static_cast<char*>(qv_calloc(1, len + 1));
    if (copy != nullptr) memcpy(copy, text, len);
    return copy;
}

int qv_vasprintf(char** out, const char* format, va_list args)
{
    if (out == nullptr || format == nullptr) return 0;
    va_list measure;
    // The first vsnprintf only measures but uses up its list, so it works on a copy and args stays
    // fresh for the second pass.
    va_copy(measure, args);
    int len = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (len < 0) return -1;
    // len leaves out the terminator, hence the extra byte; on failure *out is left untouched.
    char* buffer = static_cast<char*>(qv_malloc(static_cast<size_t>(len) + 1));
    if (buffer == nullptr) return -1;
    vsnprintf(buffer, static_cast<size_t>(len) + 1, format, args);
    *out = buffer;
    return len;
}

int qv_asprintf(char** out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int len = qv_vasprintf(out, format, args);
    va_end(args);
    return len;
}

void qv_zeroize(void* buffer, size_t length)
{
    if (buffer == nullptr) return;
    // Writing through volatile keeps the compiler from dropping the stores when the buffer is not
    // read afterwards.
    volatile unsigned char* p = static_cast<volatile unsigned char*>(buffer);
    while (length-- > 0) *p++ = 0;
}

}
