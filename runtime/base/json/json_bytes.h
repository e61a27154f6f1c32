// Byte helpers the JSON reader and writer share.
#ifndef QV_BASE_JSON_JSON_BYTES_H
#define QV_BASE_JSON_JSON_BYTES_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// memcpy for the short runs JSON is made of: up to 16 bytes as two
// overlapping loads and stores instead of a library call.
inline void json_copyShort(void* dst, const void* src, size_t n)
{
    char* d = static_cast<char*>(dst);
    const char* s = static_cast<const char*>(src);
    if (n > 16) {
        memcpy(d, s, n);
    } else if (n >= 8) {
        uint64_t a, b;
        memcpy(&a, s, 8);
        memcpy(&b, s + n - 8, 8);
        memcpy(d, &a, 8);
        memcpy(d + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        memcpy(&a, s, 4);
        memcpy(&b, s + n - 4, 4);
        memcpy(d, &a, 4);
        memcpy(d + n - 4, &b, 4);
    } else {
        for (size_t i = 0; i < n; ++i) d[i] = s[i];
    }
}

#endif
