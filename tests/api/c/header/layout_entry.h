/* One entry of the shared-record list: a description and a number. */
#ifndef QV_TESTS_API_C_LAYOUT_ENTRY_H
#define QV_TESTS_API_C_LAYOUT_ENTRY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QVLayoutEntry {
    const char* what;
    long value;
} QVLayoutEntry;

/* What the public header alone says, ending with a null description. */
extern const QVLayoutEntry qv_headerLayout[];

/* Compiled as C++20 against the header alone: sizeof(QVApi). */
size_t qv_headerCxxApiSize(void);

#ifdef __cplusplus
}
#endif

#endif
