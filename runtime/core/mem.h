// The game heap: every allocation of the runtime, the Lua interpreter and
// games. A fixed pool when a pool size is configured, host memory otherwise.
#ifndef QV_CORE_MEM_H
#define QV_CORE_MEM_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void* qv_malloc(size_t size);
void* qv_calloc(size_t count, size_t size);
void* qv_realloc(void* ptr, size_t size);
void qv_free(void* ptr);
void* qv_luarealloc(void* userdata, void* ptr, size_t oldsize, size_t newsize);

char* qv_strdup(const char* text);
char* qv_strndup(const char* text, size_t n);
int qv_asprintf(char** out, const char* format, ...) __attribute__((format(printf, 2, 3)));
int qv_vasprintf(char** out, const char* format, va_list args);
void qv_zeroize(void* buffer, size_t length);

#ifdef __cplusplus
}
#endif

#endif
