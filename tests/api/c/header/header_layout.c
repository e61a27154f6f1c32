/* The public header alone, compiled as strict C11: the layout of every
 * record it shares with the runtime, for the test to compare. */
#include "quorvane/quorvane.h"

#include "layout_entry.h"

#define QV_SIZE(p, r) {"sizeof " #p, (long)sizeof(p)},
#define QV_OFFSET(p, r, f) {"offsetof " #p "." #f, (long)offsetof(p, f)},
#define QV_PREFIX(p, r, f) {"prefix " #p, (long)sizeof(p)},
#define QV_VALUE(p, r) {"value " #p, (long)(p)},

const QVLayoutEntry qv_headerLayout[] = {
#include "layout_list.h"
    {NULL, 0},
};
